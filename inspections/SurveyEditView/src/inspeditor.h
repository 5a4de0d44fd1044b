// SurveyEditView: the inspections page of a machine (the machine's inspections in its time
// interval, sortable by time, with their comments) and its two dialogs, the comment of one
// inspection and the values of the machine's parameters in it. All data goes through the
// machine's inspections data access (SurveyEditDAO).
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "SurveyEditDAO/SurveyEditDAO.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"
#include "qxfwui/viewer.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

// {2B8C6F0E-5E1D-4C51-9A7C-3D2F1B6E8A41}
DEFINE_GUID(CLSID_MachineInspectionsEditor, 0x2B8C6F0E, 0x5E1D, 0x4C51, 0x9A, 0x7C, 0x3D, 0x2F, 0x1B, 0x6E, 0x8A,
            0x41);

namespace surveyeditview {

std::span<const tagFactoryData> classTable();

// The registry value of the sort order under the product's work key (DWORD, 1: ascending).
inline constexpr const char16_t* kOrderValue = u"InspectionsOrderAscend";
inline constexpr int kMaxCommentLength = 1024;
inline constexpr double kValueLimit = 1e10;

// A value as the grid shows it: two decimals, the C locale's point, whatever the process locale.
QString FormatValue(double value);
// The text read as a number in the C locale (blanks around it allowed) and limited to
// -1e10..1e10; none when it is no number.
std::optional<double> ParseValue(const QString& text);
// An automation date as "<short date> <time>" of the page.
QString DateTimeText(DATE date);

// Runs a modal dialog; tests replace it to answer the dialog without showing it.
using DialogRunner = std::function<int(QDialog*)>;
void SetDialogRunner(DialogRunner runner);  // empty: QDialog::exec
int RunDialog(QDialog* dialog);

class TMachineInspectionsEditorForm : public TBaseViewerForm {
 public:
  explicit TMachineInspectionsEditorForm(QWidget* owner = nullptr, bool scale = false);

  QLabel* lblHeader1Beginning;
  QLabel* lblHeader2InspCount;
  QLabel* lblHeader3Middle;
  QLabel* lblHeader4TimeInterval;
  QTreeWidget* lvInspections;
  QPushButton* btnEditComments;
  QPushButton* btnEditParams;
  QIcon iconSortUp, iconSortDown;  // "ICON_SORT_UP", "ICON_SORT_DN" of the resource library
};

class TEditCommentsForm : public QDialog {
 public:
  explicit TEditCommentsForm(QWidget* parent = nullptr);
  QLabel* lblHeader1;
  QLabel* lblHeaderDate;
  QLabel* lblComments;
  QLineEdit* edtComments;
  QPushButton* btnSave;
  QPushButton* btnCancel;
};

class TEditParamValuesForm : public QDialog {
 public:
  explicit TEditParamValuesForm(QWidget* parent = nullptr);

  // One row per parameter of the first array, then of the second; false when both are empty.
  bool SetParameters(IZeltCommon_ObjectRefArray* first, IZeltCommon_ObjectRefArray* second);
  // The rule of a value cell the user left: empty -> the parameter's value; a number -> limited
  // and formatted; anything else -> the parameter's value.
  void ValueCellLeft(int row);
  // Every non-empty value cell read, limited and stored into its parameter (single precision).
  void StoreValues();
  qsizetype ParameterCount() const { return static_cast<qsizetype>(params_.size()); }

  QLabel* lblHeader1;
  QLabel* lblHeaderDate;
  QTableWidget* gridParams;
  QPushButton* btnSave;
  QPushButton* btnCancel;

 private:
  QString ParameterText(int row) const;
  std::vector<qx::ComPtr<IZeltDict_Parameter>> params_;
  bool updating_ = false;
};

class TMachineInspectionsEditor : public TBaseViewer {
 public:
  explicit TMachineInspectionsEditor(IUnknown* outer = nullptr);
  ~TMachineInspectionsEditor() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;

  // ---- the page's actions (the form's handlers) ----
  void FillPage();
  void ColumnClicked(int column);
  void EditComments();
  void EditParams();

  TMachineInspectionsEditorForm* Form() const { return form_; }
  bool Ascending() const { return ascending_; }
  IQXPL_SurveyEdit_MachineInspectionsDAO* Dao() const { return dao_.get(); }

 private:
  // The form; raises the framework's exception when it was not made yet.
  TMachineInspectionsEditorForm* RequireForm() const;
  void ShowSortIcon();
  LONG FocusedEventId(QTreeWidgetItem** item) const;

  qx::ComPtr<IQXPL_SurveyEdit_MachineInspectionsDAO> dao_;
  std::vector<qx::ComPtr<IZeltDict_DataAttributes>> rows_;  // the objects of the list's rows
  TMachineInspectionsEditorForm* form_ = nullptr;
  bool ascending_ = false;
  bool hooked_ = false;
};

}  // namespace surveyeditview
