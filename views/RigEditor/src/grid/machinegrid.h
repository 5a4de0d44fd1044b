// CMachineGridWnd: the machine grid on the grid kit. 42 columns (0 the hidden
// row header), rows laid out by the data objects, point blocks as joined cells
// filled from the element array, the regimes and cell colours, block selection,
// the column groups with their collapse buttons and adapted column resizing,
// and the stored grid layout record.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QTimer>

class QMenu;

#include "clipblock.h"
#include "gridcomment.h"
#include "gridundo.h"
#include "machine.h"
#include "qx/storage.h"
#include "qxgridkit/gridkit.h"
#include "typelists.h"

namespace rigeditor {

// Columns (_MACHINE_VW_COL_IDX).
enum MachineColumn : int {
  COL_ELEMENT = 1,
  COL_NUMBER,
  COL_POINT,
  COL_POINT_2,
  COL_POINT_3,
  COL_SENSOR,
  COL_SENSOR_1,
  COL_SENSOR_2,
  COL_SENSOR_3,
  COL_MEASURE,
  COL_MEASURE_1,
  COL_MEASURE_2,
  COL_MEASURE_3,
  COL_MEASURE_4,
  COL_AVERAGE,
  COL_AVERAGE_1,
  COL_AVERAGE_2,
  COL_SWND_1,
  COL_SWND_2,
  COL_SWND_3,
  COL_SWND_4,
  COL_SWND_5,
  COL_SWND_6,
  COL_CONTROL,
  COL_CONTROL_1,
  COL_CONTROL_2,
  COL_CONTROL_3,
  COL_CONTROL_41,
  COL_CONTROL_42,
  COL_CONTROL_5,
  COL_CONTROL_6,
  COL_CONTROL_7,
  COL_SETPOINT,
  COL_SETPOINT_1,
  COL_SETPOINT_2,
  COL_SETPOINT_3,
  COL_SETPOINT_4,
  COL_SETPOINT_5,
  COL_SETPOINT_6,
  COL_SETPOINT_7,
  COL_ROTATION,
  COL_COLUMNS_COUNT
};

// Cell types registered with the kit.
inline constexpr int kCellHeadButton = 2200, kCellPointName1 = 2201,
                     kCellPointName2 = 2202, kCellBandName = 2203,
                     kCellParamCount = 2204, kCellElement = 2207,
                     kCellParamName = 2208, kCellLevelCount = 2209,
                     kCellDropTree = 1083, kCellDropList = 1089;
// The cell of every filter row: one control hosting each row's sub-grid.
inline constexpr int kCellFilter = 3000;
// The clipboard format of the grid's rows, also the mark of its row drags.
inline constexpr char kGridClipboardFormat[] =
    "486EB48B-D5E3-46b1-AA99-7523CDCCAB2B";
// Cell-style user attributes.
inline constexpr int UA_EXPAND_STATE = 1065, UA_STATE_ICON = 1066,
                     UA_CELL_NOTE = 1359;

// Command ids of the tool bar, the context menu, the keys and the posted commands.
enum GridCommand : int {
  ID_ME_UNDO = 32775,
  ID_ME_REDO,
  ID_ME_ADD_POINT1,
  ID_ME_ADD_POINT2,
  ID_ME_DUP_POINT,
  ID_ME_ADD_BAND,
  ID_ME_DUP_BAND,
  ID_ME_COPY,
  ID_ME_PASTE,
  ID_ME_DELETE,
  ID_ME_REPLACE,
  ID_ME_MOVE_UP,
  ID_ME_MOVE_DOWN,
  ID_ME_CLONE_POINT,
  ID_ME_ADD_REMARK
};
// The limits of the data model.
inline constexpr size_t kMaxPointsInElement = 200, kMaxParametersInPoint = 48;
// The cell mask of a whole parameter (EN_TD_PARAMETER).
inline constexpr ULONG kParameterCellMask = 0x3FBFA;

// The block selection read as a command target: kind 1 a point, 2 a cell group of the point
// columns, 3 one point cell, 4 a parameter row, 5 the point's parameter list from the position,
// 6 one parameter cell; 0 none.
struct GridSelection {
  int kind = 0;
  ULONG mask = 0;
  LONG count = 0;
  int left = 0;
  UndoPos pos;
  CPoint *point = nullptr;
  CParameter *parameter = nullptr;
};

// What the grid needs of the control that owns it.
class MachineGridHost {
public:
  virtual ~MachineGridHost() = default;
  virtual CGridTypeLists &typeLists() = 0;
  virtual LANGID language() const = 0;
  // The host's callback (IMachineCallback::StateChanged).
  virtual void notify(ULONG state, IDispatch *object) = 0;
  // The enabled state of the tool-bar commands is to be checked again.
  virtual void updateCommands() = 0;
  virtual void setHint(const std::string &text) = 0;
};

class CMachineGridWnd;

// The editing rules of a control variant, owned by the grid. The defaults
// permit everything and change nothing.
class CMachineGridRules {
public:
  virtual ~CMachineGridRules() = default;
  void bind(CMachineGridWnd *grid) { grid_ = grid; }
  CMachineGridWnd *gridWnd() const { return grid_; }

  virtual void Reset() {}
  // Colours and choice lists of a composed cell style.
  virtual void AdjustStyle(int /*row*/, int /*column*/,
                           qx::grid::CellStyle & /*style*/) {}
  virtual bool IsEditable(int /*column*/, CPoint * /*point*/,
                          CParameter * /*parameter*/) {
    return true;
  }
  virtual bool CanAddBand(CPoint * /*point*/) { return true; }
  // Refresh flags (kRefresh...).
  virtual ULONG InitPoint(CPoint & /*point*/) { return 0; }
  virtual ULONG AfterChange(CPoint & /*point*/, int /*channel*/,
                            CParameter * /*parameter*/, ULONG /*bit*/,
                            bool /*parameterCell*/) {
    return 0;
  }
  // The unit ids the unit cell may offer; false for none.
  virtual bool CanOfferUnits(int /*row*/, int /*column*/,
                             std::vector<ULONG> & /*units*/) {
    return false;
  }
  // The description of a cell, shown as the control's hint.
  virtual std::string Describe(int /*row*/, int /*column*/) { return {}; }
  virtual void FilterChanged(CPoint & /*point*/) {}
  // Whether a change to the signal type removes the point's parameters (the
  // user is asked first and the host told of each).
  virtual bool RemovesParameters(ULONG /*signalType*/) { return false; }
  virtual bool Validate(int /*row*/, int /*column*/) { return true; }
  virtual bool CanReplace(const CPoint & /*source*/, CPoint & /*target*/,
                          ULONG /*bit*/) {
    return true;
  }
  virtual bool CheckLevels(const CParameter & /*parameter*/) { return true; }
  virtual bool CheckParameter(const CParameter & /*source*/,
                              const CParameter & /*target*/,
                              const CParameterArray * /*array*/,
                              ULONG /*bit*/) {
    return true;
  }

protected:
  CMachineGridWnd *grid_ = nullptr;
};

// The colour of a COLORREF (0x00BBGGRR).
inline QColor fromColorRef(COLORREF c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Refresh flags of the setters and rules, ORed.
inline constexpr ULONG kRefreshBlock = 1, kRefreshParameter = 2,
                       kRefreshSpans = 4, kRefreshAll = 8;

// The cell bit of a column (point columns: the point's changed mask; 24 to 40
// the parameter's), 0 for none.
ULONG columnBit(int column);

// A position in the machine: element, point within the element, parameter
// within the point.
class CMachinePos {
public:
  explicit CMachinePos(CElementArray *elements = nullptr) { bind(elements); }
  void bind(CElementArray *elements);
  bool firstPoint();
  bool nextPoint();
  CElement *element() const;
  CPointArray *points() const;
  CPoint *point() const;
  CParameterArray *parameters() const;
  CParameter *parameter() const;
  bool firstParameter();
  bool nextParameter();
  // The point whose block holds the row (the position stays on it), with its
  // channel; null when none.
  CPoint *pointAtRow(LONG row, int *channel = nullptr);
  CFilter *filterAtRow(LONG row);
  bool removePoint();

  LONG elementIndex = -1, pointIndex = -1, parameterIndex = -1;

private:
  CElementArray *elements_ = nullptr;
};

// The stored grid layout (stream "GridCfg").
struct GridCfgRecord {
  uint32_t magic;
  uint32_t version;
  uint32_t collapsed;
  int32_t widths[COL_COLUMNS_COUNT];
  uint32_t currentRow;
  uint32_t currentColumn;
};
static_assert(sizeof(GridCfgRecord) == 188);
inline constexpr uint32_t kGridCfgMagic = 0x4D454743, kGridCfgVersion = 257;
inline constexpr int kMaxColumnWidth = 4096;

// The block selection as a rectangle of grid cells.
struct BlockRect {
  int top = 0, left = 0, bottom = -1, right = -1;
  bool exists() const { return right >= left; }
};

class CMachineGridWnd : public qx::grid::GridView, private qx::grid::GridHooks {
public:
  explicit CMachineGridWnd(QWidget *parent = nullptr);
  ~CMachineGridWnd() override;

  // The grid side of Present: columns, headers, widths, cell types, and the
  // rows.
  void Attach(CElementArray *elements, MachineGridHost *host);
  // Rebuilds every row; in batch mode only lays the rows out again and answers
  // the row count.
  LONG Refill();
  void ActivateModels(CTransModelArray *models, bool refill);
  HRESULT HideGroups(ULONG mask);
  HRESULT CollapseGroups(ULONG mask);
  void SetRegime(ULONG regime, bool redraw);
  void SetCellsColor(ULONG kind, COLORREF colour);
  COLORREF GetCellsColor(ULONG kind) const;
  void DisableActions(ULONG actions) { disabledActions_ = actions; }
  // Ends an edit in progress; whether the grid's values are valid.
  bool Commit();
  void SetRules(std::unique_ptr<CMachineGridRules> rules);
  void SelectBlock(LONG row, LONG column);
  BlockRect blockSelection() const;
  void SetColumnWidth(ULONG column, int width);
  void Notify(ULONG state, IDispatch *object);

  // Editing: whether a cell may be edited in the regime, the setter of a
  // column (whether the text changed), the validation of the current cell.
  bool IsEditable(int row, int column);
  bool Apply(int row, int column, CPoint &point, int channel,
             CParameter *parameter);
  bool Validate();
  // Undo and redo of the recorded changes; both lists are emptied when other
  // data are presented.
  void Undo();
  void Redo();
  bool CanUndo() const { return !undo_.undo.empty(); }
  bool CanRedo() const { return !undo_.redo.empty(); }
  CGridUndoStack &undoStack() { return undo_; }
  // A cell edit is in progress (the commands 32775-32787 are off).
  bool editingCell() const { return editingCell_; }
  CGridTypeLists *typeLists() const {
    return host_ ? &host_->typeLists() : nullptr;
  }
  CMachineTemplate *machineTemplate() const;
  CTransModel *model(ULONG id) const { return findModel(id); }
  const NameIdList &rangeTypeNames() const { return rangeTypeNames_; }
  // The point, channel and parameter of a row.
  CPoint *pointAt(int row, int *channel = nullptr,
                  CParameter **parameter = nullptr, UndoPos *pos = nullptr);
  CMachineGridRules *rules() const { return rules_.get(); }
  void renewHint();
  // Hands a hint text to the control.
  void showHint(const std::string &text) {
    if (host_)
      host_->setHint(text);
  }
  // The enabled state of the tool-bar commands is to be checked again.
  void refreshCommands() {
    if (host_)
      host_->updateCommands();
  }

  // The layout record: filled from the grid, applied to it (S_OK also when the
  // stored row lies in no point and nothing is applied).
  void fillConfig(GridCfgRecord &record) const;
  HRESULT applyConfig(const GridCfgRecord &record);

  // Column groups.
  void setHeadState(int head, bool collapsed);
  bool isHeadCollapsed(int head) const;
  void applyHead(int head);
  void showGroup(int group, bool visible);
  bool groupVisible(int group) const {
    return group >= 0 && group < 10 && groupVisible_[group];
  }
  // The column a border drag on column starts to resize, or -1 (the kit's hook,
  // open to tests).
  int resizeColumnAt(int column) override;
  void columnResized(int column) override;

  // Fills one point block (spans and parameter rows only when asked).
  void fillPointBlock(CPoint &point, CElement &element, bool spans);
  // The filter sub-grids handed out by the last full fill.
  int filterGridCount() const;
  void setRowHeights();

  // The comment pop-up: the hover timer (500 ms), its expiry (open to tests),
  // the pop-up shown (null for none) and its closing (another cell, the
  // context menu).
  QTimer &commentTimer() { return commentTimer_; }
  void commentTimerFired();
  CCommentPopup *commentPopup() const { return commentPopup_.data(); }
  void closeComment();
  bool contextMenuOpen = false;

  // Row drag and drop. The grid takes drops once attached, of its own row
  // drags only (a drop acts on the drag state the grid keeps, which a drag
  // from another grid or process would not match); the cell under the
  // pointer must take what is dragged (none while no row drag is under way).
  struct DragState {
    int kind = 0; // the block-selection kind dragged, 0 for none
    UndoPos from;
    bool move = false;
  };
  DragState drag;
  // A press at the cell starts a row drag when it lies in a block selection
  // of kind 1, 4, or 5 with one parameter (Ctrl up: a move, down: a copy);
  // whether one started.
  bool StartRowDrag(int row, int column, Qt::KeyboardModifiers mods);
  bool CanDropAt(int row, int column);
  void DropAt(int row, int column);

  // Commands: the selection they act on, whether one may run (the tool-bar
  // state), running one (nothing when it may not), the context menu of the
  // available ones (null when none is; the caller owns it).
  GridSelection selection();
  bool CommandAvailable(int command);
  bool CommandEnabled(int command);
  void RunCommand(int command);
  QMenu *BuildContextMenu();
  // Adds a point of the channel count (a copy of source when given) to the
  // last element; the new point, null when none could be added.
  CPoint *AddPoint(ULONG channels, CPoint *source);
  CParameter *AddBand(CPoint &point, const CParameter *source);
  // The clipboard: its header alone, its whole decoded content (false for
  // none, a foreign or a malformed block), what a paste or a replace of it may
  // do on a selection, and the three commands.
  bool ClipboardHeader(ClipHeader &header) const;
  bool ReadClipboard(ClipContent &content) const;
  bool CanPaste(const ClipContent &content, const GridSelection &s);
  bool CanReplace(const ClipContent &content, const GridSelection &s);
  void Copy();
  void Paste();
  void Replace();

  ULONG regime() const { return regime_; }
  ULONG disabledActions() const { return disabledActions_; }
  bool attached() const { return elements_ != nullptr; }
  CElementArray *elements() const { return elements_; }
  bool batch = false;
  bool currentValid = true;

private:
  void composeStyle(int row, int column,
                    qx::grid::CellStyle &style) const override;
  bool startEditing(int row, int column) override;
  bool endEditing(int row, int column, const QString &text) override;
  bool currentCellChanging(int row, int column, int toRow,
                           int toColumn) override;
  void currentCellChanged(int fromRow, int fromColumn, int row,
                          int column) override;
  bool keyPressed(int key, Qt::KeyboardModifiers mods,
                  const QString &text) override;
  bool mouseSelecting(int row, int column, Qt::KeyboardModifiers mods) override;
  void buttonClicked(int row, int column, bool second) override;
  void cancelEditing(int row, int column) override;
  void topRowChanged(int row) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  QPoint dragStart_;
  bool commandKey(int key, Qt::KeyboardModifiers mods);
  void pushRecord(std::unique_ptr<CGridUndoRecord> record);
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  // The cell of a drop of the grid's own row drag that the grid takes.
  bool dropTarget(const QDropEvent *event, int &row, int &column);
  void hoverAt(const QPoint &pos);
  // The anchor of the cell under a viewport point, false for none.
  bool cellAt(const QPoint &pos, int &row, int &column) const;

  void fillAll();
  void rebuild();
  // The cell id of a point's filter row, with its filter sub-grid.
  int filterCell(CPoint &point, int filterRow);
  void setupColumns();
  void hideColumns(int first, int last, bool hide);
  bool headGroupShown(int head) const;
  int choiceControl(int column) const;
  qx::grid::CellStyle &cell(int row, int column, int control);
  std::string name(ULONG kind, ULONG id) const;
  CTransModel *findModel(ULONG id) const;
  void fillTransducer(CPoint &point, int channel, int row, ULONG notUsed);
  void fillParameters(CPoint &point, int firstRow, int perParameter);

  CElementArray *elements_ = nullptr;
  MachineGridHost *host_ = nullptr;
  CTransModelArray *models_ = nullptr;
  NameIdList modelNames_;
  NameIdList fallbackNames_;
  NameIdList rangeTypeNames_;
  ULONG regime_ = EN_REGIME_VIEW_DISABLE_TR_EDIT;
  ULONG disabledActions_ = ME_ALL_ACTIONS;
  COLORREF readOnlyColour_;
  COLORREF selectionColour_ = 0x00FF6464;
  COLORREF commentColour_ = 0x0000FFFF;
  std::array<bool, 10> groupVisible_;
  std::unique_ptr<CMachineGridRules> rules_;
  CGridUndoStack undo_;
  QTimer commentTimer_;
  QPointer<CCommentPopup> commentPopup_;
  int hoverRow_ = -1, hoverColumn_ = -1;
  QPoint hoverPos_;
  std::array<bool, COL_COLUMNS_COUNT> editStarted_{};
  bool editingCell_ = false;
  bool topRedraw_ = false;
  QString oldText_;
  ULONG applyColumnSetter(int column, const QString &text, CPoint &point,
                          int channel, CParameter *parameter,
                          CElement &element, bool &declined);
  void refresh(CPoint &point, CElement &element, ULONG flags,
               CParameter *parameter, int column);
};

// The number of spectrum averages the signal's settings make (column 23).
long spectrumAverages(const SignalRecord &signal);

// The storage file "rigeditor.stg" in the data folder, opened or created for
// writing and held exclusively until its last reference goes; E_FAIL (null)
// when it cannot be had.
HRESULT OpenStorage(IStorage **storage);
// The layout record in the stream "GridCfg" of the storage.
HRESULT SaveConfig(const CMachineGridWnd &grid, IStorage *storage);
HRESULT LoadConfig(CMachineGridWnd &grid, IStorage *storage);

} // namespace rigeditor
