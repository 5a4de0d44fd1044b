// CMachineGridWnd: the machine grid on the grid kit. 42 columns (0 the hidden
// row header), rows laid out by the data objects, point blocks as joined cells
// filled from the element array, the regimes and cell colours, block selection,
// the column groups with their collapse buttons and adapted column resizing,
// and the stored grid layout record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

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
// Cell-style user attributes.
inline constexpr int UA_EXPAND_STATE = 1065, UA_STATE_ICON = 1066,
                     UA_CELL_NOTE = 1359;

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

// The editing rules of a control variant, owned by the grid.
class CMachineGridRules {
public:
  virtual ~CMachineGridRules() = default;
  virtual void reset() {}
  virtual bool isEditable(int /*row*/, int /*column*/) { return true; }
  // Adjusts a composed cell style (colours, notes).
  virtual void composeStyle(int /*row*/, int /*column*/,
                            qx::grid::CellStyle & /*style*/) {}
  // The description of a cell, shown as the control's hint.
  virtual std::string description(int /*row*/, int /*column*/) { return {}; }
  // The end of an edit with the text typed; false when the value failed
  // validation.
  virtual bool endEdit(int /*row*/, int /*column*/, const QString & /*text*/) {
    return true;
  }
};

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
  void setRowHeights();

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
  void buttonClicked(int row, int column) override;

  void fillAll();
  void rebuild();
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
  int filterGridCount_ = 0;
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
