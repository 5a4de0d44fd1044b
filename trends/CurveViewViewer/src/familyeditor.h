// The trend family editor: the page of a machine model that creates, copies ("Save as"), deletes
// and fills its trend families. The model's trend sources are offered in the object picker tree,
// the chosen family's trends in a list. On a model of a machine it only shows the families and
// their trends.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

#include "StoreObjectPickerDO/selectortree.h"
#include "StoreObjectPickerX/storeobjectpickerx.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qxcont/records.h"
#include "qxdao/curveview.h"
#include "qxfwui/forms.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

struct IObjectContainer;
struct IObjectRefCollectionInit;

DEFINE_GUID(CLSID_TrendsFamilyEditor, 0xFFDFF741, 0xD8E2, 0x46E4, 0x99, 0x26, 0x87, 0x51, 0x61, 0x95, 0xBA, 0xEB);

namespace curveviewer {

// The dialog that asks a new family's name: not empty, none of the characters a name may not
// hold, not the name of another family.
class TFamilyNameDialog : public QDialog {
 public:
  TFamilyNameDialog(QWidget* owner, const QStringList& families, const QString& name, const QString& prompt,
                    const QString& caption);
  void NameEditChange();
  QString GetName() const { return NameEdit->text(); }
  // Runs the dialog modally: QDialog::Accepted or Rejected. Tests replace the runner.
  int Run();
  static void SetRunner(std::function<int(TFamilyNameDialog&)> runner);

  QLabel* Label1;
  QLineEdit* NameEdit;
  QLabel* Label2;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 private:
  QStringList families_;
};

class TTrendsFamilyEditorForm : public TBaseViewerForm {
 public:
  TTrendsFamilyEditorForm(QWidget* owner, IObjectContainer* container);
  ~TTrendsFamilyEditorForm() override;

  // Creates the picker in OleContainer1 once; false without it.
  bool CreatePicker();
  void ActivatePicker();

  QFrame* Bevel1;
  QLabel* ParametersLabel;
  QLabel* FamiliesLabel;
  QLabel* FamilyParametersLabel;
  QComboBox* FamiliesComboBox;
  QPushButton* NewButton;
  QPushButton* DeleteButton;
  QPushButton* SaveAsButton;
  qx::fwui::TOleContainer* OleContainer1;
  QPushButton* AddButton;
  QPushButton* RemoveButton;
  QListWidget* TrendsListBox;
  QLabel* NoFamuliesPanel;
  QLabel* DataLoadingPanel;

  qx::ComPtr<IStoreObjectPickerX_Mgr> m_pPicker;
  bool m_bPickerCreated = false;
  bool m_bPickerActivated = false;
};

class TTrendsFamilyEditor final : public TBaseViewer {
 public:
  explicit TTrendsFamilyEditor(IUnknown* outer = nullptr);
  ~TTrendsFamilyEditor() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  // Writes the shown list into the shown family.
  HRESULT SaveData() override { return StoreFamily(); }

  // ---- the page's operations (the handlers call them) ----
  void ShowControls(bool shown);
  void UpdateButtons();
  HRESULT LoadFamilyList(bool selectLast);
  HRESULT SelectFamily(int index);
  HRESULT StoreFamily();
  HRESULT StoreFamilyInto(const OBJID& family);
  HRESULT AddSourceNode(ISelectorTreeNode* node);
  HRESULT RemoveFamilyAt(int index);
  // The node's name, or the visible name of its object's parameter properties.
  HRESULT GetSourceName(ISelectorObjectInfo* info, QString& name);

  void TrendsListBoxClick();
  void FamiliesComboBoxClick();
  void AddButtonClick();
  void RemoveButtonClick();
  void NewButtonClick();
  void SaveAsButtonClick();
  void DeleteButtonClick();

  TTrendsFamilyEditorForm* EditorForm() const { return m_pEditorForm; }
  bool ReadOnly() const { return m_bReadOnly != 0; }
  const std::vector<OBJID>& FamilyTrends() const { return m_FamilyTrends; }
  size_t NodeCount() const { return m_NodeByObject.size(); }
  // The source tree's node of an object (null when the tree has none).
  ISelectorTreeNode* SourceNode(const OBJID& id) const { return NodeOf(id); }

 private:
  struct ObjidLess {
    bool operator()(const OBJID& a, const OBJID& b) const;
  };
  void IndexSourceTree(ISelectorTreeNode* node);
  ISelectorTreeNode* NodeOf(const OBJID& id) const;
  void SetSelectable(ISelectorTreeNode* node, bool selectable);
  HRESULT FamilyAt(int index, OBJID& family);
  // Writes the shown list (and the references outside the source tree) into the collection.
  HRESULT WriteInto(IObjectRefCollectionInit* refs);
  void HookHandlers();

  TTrendsFamilyEditorForm* m_pEditorForm = nullptr;
  BYTE m_bReadOnly = 0;
  // The picker tree's node of each trend source (not owned; the tree holds them).
  std::map<OBJID, ISelectorTreeNode*, ObjidLess> m_NodeByObject;
  std::vector<OBJID> m_FamilyTrends;
  qx::ComPtr<IZeltCommon_ObjectRefArray> m_pFamilies;
  OBJID m_ModelOBJID = INVALID_OBJID;
  OBJID m_BoundOBJID = INVALID_OBJID;
  std::vector<qx::ObjRefRow> m_FamilyRefs;
  qx::ComPtr<IQXPL_RazAdid_FamilyFinder> m_pFamilyFinder;
  qx::ComPtr<ISelectorTreeNode> m_pSourceTree;
  qx::ComPtr<IObjectRefCollectionInit> m_pFamilyRefInit;
  OBJID m_ShownFamily = INVALID_OBJID;  // the family m_pFamilyRefInit was opened for
  HMODULE m_hResourceModule = nullptr;
  bool m_bHooked = false;
};

}  // namespace curveviewer
