// CFormulaGrid: the editing surface of the formula editor. Every calculated parameter is a block
// of rows (one a variable, at least one) from row 1 on; columns 1-13 are one joined cell over the
// block, columns 14-17 one row a variable. The number in column 1 is the only link from a row to
// the model. The grid shows what the model holds and hands every change to it.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "editorsite.h"
#include "gridcells.h"
#include "qx/comptr.h"
#include "qxgridkit/gridkit.h"

class QMenu;

namespace formulas {

class CFormulaEditModel;

// Columns.
enum FormulaColumn : int {
  kColNumber = 1,
  kColName = 2,
  kColUnit = 3,
  kColFormula = 4,
  kColLevels = 5,
  kColWarningHigh = 6,
  kColAlarmHigh = 7,
  kColWarningLow = 8,
  kColAlarmLow = 9,
  kColAbsChange = 10,
  kColRelChange = 11,
  kColDays = 12,
  kColVariables = 13,
  kColVarName = 14,
  kColVarType = 15,
  kColVarDimension = 16,
  kColSource = 17,
  kColumnCount = 17,
};
inline constexpr int kRowHeight = 20;

// Interiors (the editor's colours).
inline constexpr QRgb kReadOnlyInterior = 0xFFFFFBEF;   // red 255, green 251, blue 239
inline constexpr QRgb kSelectionInterior = 0xFFCEFFFF;  // red 206, green 255, blue 255
inline constexpr QRgb kErrorInterior = 0xFFFFFF00;      // yellow

// The number rules of the level and days cells.
// The leading decimal number of a text (blanks, a sign, digits, a point, an exponent; the rest
// ignored); none when, after the blanks and a sign, no digit follows.
std::optional<double> leadingNumber(const QString& text);
// A level: clamped to +-1e10, else floored to 3 decimals.
double levelOf(double x);
// Days: floored to 1 decimal, the integer part when above 0, else 0.
ULONG daysOf(double x);
// The column a model error code names (2-22), or 0.
int columnOfError(LONG code);

// Where a row lies: its parameter (model index), its variable (row - top) and its block.
struct RowInfo {
  LONG param = -1;
  LONG variable = 0;
  int top = 0, bottom = 0;
  bool valid() const { return param >= 0; }
};

class CFormulaGrid final : public qx::grid::GridView, public qx::grid::GridHooks, public IFormulaGridControl {
 public:
  explicit CFormulaGrid(QWidget* parent = nullptr);
  ~CFormulaGrid() override;

  // ---- IFormulaGridControl ----
  void Attach(IFormulaEditorSite* site) override { site_ = site; }
  HRESULT Initialize(IUnknown* unitTypeGroups, bool editing, HMODULE icons) override;
  void Reset() override;
  bool CommitCellText(const QString& text) override;
  bool SetDataSource(ISelectorTreeNode* node) override;

  // Stores the current cell and ends the open edits; false after a refusal (shown).
  bool FinishEditing();
  // The editor's language (headers, menu texts).
  void setLanguage(LANGID language) { language_ = language; }
  LANGID language() const { return language_; }
  bool editing() const { return editing_; }

  // ---- Commands ----
  void OnCommand(int command);
  bool CommandEnabled(int command);
  void RefreshCommandStates();
  // The context menu of the current state (the caller owns it).
  QMenu* BuildContextMenu();

  // ---- Selection, groups, toggles ----
  void Select(int row, int kind);
  int SelectionKind() const { return selKind_; }
  // Toggles the selection (columns 2, 13, 14) or a column group (headers 5, 13) at the cell.
  void Toggle(int row, int column);
  // Group 0: columns 6-12 (header 5); group 1: columns 14-17 (header 13).
  void SetGroupCollapsed(int group, bool collapsed);
  bool GroupCollapsed(int group) const;

  // ---- What the grid shows ----
  RowInfo RowAt(int row) const;
  bool ErrorMarked() const { return errorMark_; }
  int ErrorColumn() const { return errorColumn_; }
  bool ParamEditOpen() const { return paramEdit_; }
  LONG ParamEditIndex() const { return editParam_; }
  bool VariableEditOpen() const { return varEdit_; }
  CImageCache& images() { return images_; }
  // The unit type groups: names and units (id, name) in their order.
  struct UnitGroup {
    QString name;
    std::vector<std::pair<LONG, QString>> units;
  };
  const std::vector<UnitGroup>& unitGroups() const { return groups_; }
  // The dimension choice list ("\n"-joined) and the type names.
  const QString& dimensionChoices() const { return dimensionChoices_; }

  // Opens the edits for the cell and commits a chosen text (drop-down cells); false after a
  // refusal (shown).
  bool ChooseText(int row, int column, const QString& text);
  // The cell's image was clicked.
  void ImageClicked(int row, int column);
  // A header's group button was clicked (its state already flipped).
  void GroupButtonClicked(int column);

  // ---- GridHooks ----
  void composeStyle(int row, int column, qx::grid::CellStyle& style) const override;
  bool startEditing(int row, int column) override;
  bool endEditing(int row, int column, const QString& text) override;
  bool currentCellChanging(int fromRow, int fromColumn, int toRow, int toColumn) override;
  void currentCellChanged(int fromRow, int fromColumn, int row, int column) override;
  bool keyPressed(int key, Qt::KeyboardModifiers mods, const QString& text) override;
  int resizeColumnAt(int column) override;
  void columnResized(int column) override;
  bool mouseSelecting(int row, int column, Qt::KeyboardModifiers mods) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  CFormulaEditModel& model() const;
  QString text(UINT id) const;
  // Fills.
  HRESULT fillAll();
  HRESULT fillParam(LONG index, int top, bool add, bool select, bool insert);
  HRESULT fillLevels(int top);
  HRESULT fillVariable(LONG index, LONG variable, int top, int& bottom, bool add, bool select, bool insert);
  void clearVariableCells(int row);
  void renumber(LONG index, int top);
  void recover(int top, int bottom);
  void applyVariableGroup(int top, int bottom);
  // Makes the cell current, clears the selection and scrolls the cell into view.
  void focusCell(int row, int column);
  HRESULT setImage(int row, int column, const std::string& iconName);
  // Rows.
  void insertRows(int at, int count);
  void removeRows(int at, int count);
  // Edits.
  bool openEdits(int row, int column);
  bool closeEdits();
  void refillLevels(LONG param, int top);
  HRESULT commit(int row, int column, const QString& text, QString& shown);
  // Commits a text outside the cell's own edit and shows what it left in row `shownRow`; false
  // after a refusal (shown).
  bool commitShown(int row, int column, const QString& text, int shownRow);
  HRESULT commitLevel(int column, const QString& text, QString& shown);
  HRESULT commitDays(const QString& text, QString& shown);
  // A level or days text with no number that does not clear the cell: shown as refused (true).
  bool refuseNumberless(const QString& text, LONG code, int column);
  void showModelError(bool move);
  void showError(LONG code, const QString& message, bool move);
  void showFailure(HRESULT hr);
  void reopenRefused();
  // Commands.
  void addParam();
  void duplicateParam();
  void editFormula();
  void addVariable();
  void selectSource();
  void deleteSelection();
  bool deleteVariable(const RowInfo& info);
  void sendHint(int row, int column);
  bool ctrlOnly(Qt::KeyboardModifiers mods) const;
  void startDeleteEdit(int row, int column);

  IFormulaEditorSite* site_ = nullptr;
  CFormulaEditModel* model_ = nullptr;
  ICommandStateSink* commands_ = nullptr;
  IHintSink* hints_ = nullptr;
  bool editing_ = false;
  HMODULE icons_ = nullptr;
  LANGID language_ = 1033;
  qx::ComPtr<IFormulaObjectsEdit_UnitTypeGroups> unitTypes_;
  std::vector<UnitGroup> groups_;
  std::vector<std::pair<QString, LONG>> unitMap_, typeMap_, dimensionMap_;
  QString dimensionChoices_, typeChoices_;
  CImageCache images_;

  int selKind_ = 0;
  bool paramEdit_ = false, varEdit_ = false;
  LONG editParam_ = -1, editVar_ = -1;
  int editTop_ = 0, editBottom_ = 0;
  bool errorMark_ = false;
  int errorColumn_ = 0;
  // A refused commit: the cell and the typed text, to edit again.
  struct Refused {
    int row = 0, column = 0;
    QString text;
  };
  std::optional<Refused> refused_;
  bool filling_ = false;
};

}  // namespace formulas
