// The transducer models editor (a modal dialog that lists the models by type, adds and deletes
// them, each change reaching the container at once) and the new transducer model dialog.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "trsmodels.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace pageviewers {

inline constexpr UINT IDS_OK = 10001;
inline constexpr UINT IDS_CANCEL = 10002;
inline constexpr UINT IDS_DELETE = 10007;
inline constexpr UINT IDS_ADD = 10012;
inline constexpr UINT IDS_EXIT = 1005;
inline constexpr UINT IDS_SENSITIVITY_UNIT = 12043;
inline constexpr UINT IDS_MODEL_NAME = 12044;
inline constexpr UINT IDS_UNIT = 12051;
inline constexpr UINT IDS_TRANSDUCER_TYPE = 12057;
inline constexpr UINT IDS_TRANSDUCER_MODEL_LIST = 12058;
inline constexpr UINT IDS_MODEL_NAME_TAKEN = 12169;
inline constexpr UINT IDS_MODELS_EDITOR = 12555;

// What the new transducer model dialog hands back.
struct TRSModel {
  LONG nUnit = -1;
  std::u16string sUnitName;
  LONG nOutputUnit = -1;
  std::u16string sOutputUnitName;
  std::u16string sName;  // as typed, blanks included
  LONG nType = -1;
};

class TNewTrsModel : public QDialog {
 public:
  // initialType: the place in `types` chosen at the start, -1 for none.
  TNewTrsModel(QWidget* owner, int initialType, const TPointTrsTypeList* types, IUnknown* container);
  // True, with the record filled, only after OK with valid input.
  bool GetResult(TRSModel& result) const;
  bool InputValid() const;

  void cbTypeChange();
  void edNameChange();
  void UpdateOK();

  QLabel* lbType;
  QComboBox* cbType;
  QLabel* lbName;
  QLineEdit* edName;
  QLabel* lbUnit;
  QComboBox* cbUnit;
  QLabel* lbMesUnit;
  QComboBox* cbMesUnit;
  QPushButton* bnOK;
  QPushButton* bnCancel;

 private:
  IUnknown* m_pContainer;
  const TPointTrsTypeList* m_pTypes;
  TNameList m_Units;
  TNameList m_OutputUnits;
};

class TTrsModelEditorFrm : public QDialog {
 public:
  explicit TTrsModelEditorFrm(QWidget* owner = nullptr);
  QGroupBox* GroupBox_Models;
  QLabel* lblNameTrsType;
  QListWidget* ListBox_Types;
  QLabel* LblTrsModels;
  // The model rows (grid row r of the design is table row r - 1; the header row is the table's
  // header).
  QTableWidget* StringGrid1;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnCancel;
};

// The controller of the models editor.
class TTrsModelEditor {
 public:
  TTrsModelEditor() = default;
  ~TTrsModelEditor();
  TTrsModelEditor(const TTrsModelEditor&) = delete;
  TTrsModelEditor& operator=(const TTrsModelEditor&) = delete;

  void Init(IObjectContainer* container);
  // Prepares the dialog for the type and the 0-based row, then shows it modally.
  void Execute(LONG type, LONG row);
  // What Execute does before the dialog is shown.
  void Prepare(LONG type, LONG row);

  void FillTypesList();
  void TypeSelected();
  void UpdateDeleteButton(int row);
  void AddModel();
  void DeleteModel();

  TTrsModelEditorFrm* Form() const { return m_pForm; }
  const TPointTrsTypeList& Types() const { return m_Types; }
  int RowsShown() const { return m_nRowsShown; }

  TPointTrsModelList* m_pModels = nullptr;  // the catalogue edited (not owned)
  // Runs the new model dialog; the default shows it modally. Tests answer it.
  std::function<int(TNewTrsModel&)> RunNewModel;

 private:
  // The list place of a type id; 0 when the list lacks it.
  int TypePlace(LONG type) const;
  // The catalogue again from the container, shown for the type.
  void ShowStoredModels(LONG type);

  IObjectContainer* m_pContainer = nullptr;
  TTrsModelEditorFrm* m_pForm = nullptr;
  TPointTrsTypeList m_Types;
  TNameList m_AllUnits;
  TNameList m_OutputUnits;
  LONG m_nType = -1;
  LONG m_nRow = -1;
  int m_nTypeCount = 0;
  int m_nRowsShown = 0;
};

// What the route editor keeps for one run of its transducer models command.
class TTrsEditor {
 public:
  void Init(IObjectContainer* container, void* context);
  void RunModelsEditor(TTrsModelEditor* editor);

  IObjectContainer* m_pContainer = nullptr;
  TPointTrsModelList m_Models;
  LONG m_nType = -1;
  LONG m_nRow = -1;
};

}  // namespace pageviewers
