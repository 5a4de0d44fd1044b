// The trend drawing engine: the picture (`Tpict`) of one trend family on the logical page of
// 800 x 600 units (y up), its scale axes (`TgrAxe`: one argument axis, up to four value axes, one
// per measurement unit), the trend graphs (`TgrGraph`) reduced to one cell per logical column
// (`TgrArray`), the numeric and calendar tick steps and the tick texts.
//
// States of the picture, its axes and graphs share one scale: 0 nothing computed, 1 ranges
// computed (axes), 2 everything computed, 4 drawn; the time steps may answer 5 (the range was
// widened or restored, prepare again). The picture's owner (the graph box) and the layout fill
// the zone geometry; everything runs on the thread of the control's window.
#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TrendSets/TrendSets.h"
#include "canvas.h"
#include "graphattr.h"
#include "qx/comptr.h"
#include "qx/storage.h"

namespace curveview {

// The value of a raw integer argument of a picture (see Tpict::RawArgument).
struct TRawArgumentMap {
  bool time;
  double base, scale, offset;
  double operator()(ULONG raw) const { return time ? trendArgumentDays(base, raw) : raw * scale + offset; }
};

class Tpict;
class TgrAxe;
class TgrGraph;

inline constexpr int kPageWidth = 800;
inline constexpr int kPageHeight = 600;
inline constexpr int kColumnCount = 800;
inline constexpr int kMaxValueAxes = 4;
inline constexpr int kMaxGraphs = 32;

inline constexpr int8_t kStateNone = 0;
inline constexpr int8_t kStateRange = 1;
inline constexpr int8_t kStateComputed = 2;
inline constexpr int8_t kStateDrawn = 4;
inline constexpr int8_t kStateRestart = 5;

// The zone geometry: indexes of Tpict::geometry.
enum ZoneGeometry : int {
  kZoneWidth = 0,        // argument divisions x argument step
  kZoneHeight = 1,       // value divisions x value step
  kArgAxisY = 2,         // y of the argument axis line
  kArgStep = 3,          // logical x units per argument division
  kValueStep = 4,        // logical y units per value division
  kZoneLeft = 5,         // zone left x
  kZoneBottom = 6,       // zone bottom y
  kArgCaptionRight = 7,  // right end of the argument caption
  kValueCaptionY = 8,    // y of the value-axis caption line
  kArgAxisRight = 9,     // right end of the argument axis line and of the value grid
  kValueAxisTop = 10,    // top of the value axis lines and of the argument grid lines
  kGeometryCount = 11,
};

// Scale steps of the control's scale interface.
enum eScaleType : int { estAuto = 0, estMicro = 1, estMacro = 2, estInsert = 3 };

// Calendar units of a time argument axis.
enum TimeUnit : uint8_t {
  tuFraction = 1,  // fractions of a second
  tuSecond = 2,
  tuMinute = 3,
  tuHour = 4,
  tuDay = 5,
  tuMonth = 6,
  tuYear = 7,
};

// The shortest view of a time argument: one millisecond, in days.
inline constexpr double kMinTimeWidthSeconds = 0.001;
// The shortest view of any other axis and the least height of a range.
inline constexpr double kMinValueWidth = 1e-12;

// The lines and texts of the engine reach the page through integers: a double is truncated
// towards zero and clamped to [-2147483647, 2147483646]; NaN gives 0.
int TruncToPos(double v);

// The scale-change event of the axes: called with the axis kind (0 argument, 1 value).
using TScaleChangeEvent = std::function<void(uint8_t kind)>;
// The owner's error event: kind (0 usual), operation text id, message text id, HRESULT; answers
// the HRESULT to return.
using TErrorEvent = std::function<HRESULT(int kind, UINT operation, UINT message, HRESULT hr)>;

// The vertical cursor: it stands on the current cell of the active graph's column buffer. It is
// an exclusive-or overlay: drawing it twice leaves the picture as it was.
class T_cursor {
 public:
  explicit T_cursor(Tpict* picture) : picture_(picture) {}
  // how: 0 re-place by argument, 1 nearest to column n, 2 home, 3 left by n, 4 centre, 5 right by
  // n, 6 end; true when the column changed.
  bool Move(int how, int n);
  // Draws the cursor when the visibility changes.
  void Show(bool visible);
  void Draw(TCanvas& canvas);

  bool visible = false;
  int column = -1;
  double argument = 0.0;

 private:
  Tpict* picture_;
};

// One label of a graph: the value and/or argument of one column, placed on the page (left,
// bottom, right, top in page units). Labels are drawn in full (no overlay); hiding one asks the
// owner to repaint its rectangle.
class TgrLabel {
 public:
  TgrLabel(TgrGraph* graph, int column, double value, double argument, uint8_t kind, bool vertical);
  QString Text(const TpictAttr* attributes) const;
  TFont Font(const TpictAttr& attributes) const;
  bool Place(TCanvas& canvas, const TpictAttr& attributes);
  void Draw(TCanvas& canvas, const TpictAttr& attributes);
  void Show(const TpictAttr& attributes, bool show);
  const TlabelAttr& Attributes(const TpictAttr& attributes) const {
    return kind == 1 ? attributes.handLabels : attributes.autoLabels;
  }

  bool vertical = false;
  int left = 0, bottom = 0, right = 0, top = 0;
  double value = 0.0;
  double argument = 0.0;
  TgrGraph* graph = nullptr;
  uint8_t kind = 1;  // 1 hand label, 0 extremum label
  int tickWidth = 2;
  int tickLength = 6;
  bool shown = false;
};

// One candidate of the extremum search.
struct tGrExtremum {
  uint8_t kind = 1;  // 1 maximum, 0 minimum
  double value = 0.0;
  int column = 0;
};

// The saved view of one axis.
struct TUnitOptSave {
  uint32_t unitId = 0;
  uint8_t mode = 0;
  double viewMin = 0.0, viewMax = 0.0;
};

// A copy of one value axis's options, edited by the ranges dialog.
struct tUnitOptions {
  uint32_t unitId = 0;
  std::string name;
  double unitMin = 0.0, unitMax = 0.0;
  double dataMin = 0.0, dataMax = 0.0;
  double propMin = 0.0, propMax = 0.0;
  bool hasLowerLevel = false, hasUpperLevel = false;
  double lowestLowerLevel = 0.0, highestUpperLevel = 0.0;
  double fullMin = 0.0, fullMax = 0.0;
  double viewMin = 0.0, viewMax = 0.0;
  uint16_t unitFields = 0;
  TColor colour = 255;
};

// x (y) moved by dx (dy, downward) device pixels of the canvas, at least one unit that way.
int OffsetX(TCanvas& canvas, int x, int dx);
int OffsetY(TCanvas& canvas, int y, int dy);

// The grid colour on a background: clGray for an average of 0..96 and 176..207, else clSilver.
TColor GridColour(TColor background);
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;

// One shared argument of a format-3 family as placed on the argument axis.
struct TSharedArgument {
  int x = 0;
  bool inside = false;
  double argument = 0.0;
};

// The nice division search of the tick steps: over n = lo..hi divisions, the step s raised to a
// nice value (unit 0: numeric steps, 1..7: the calendar steps of that time unit) and the first
// tick aligned on it, the n whose ticks waste the least of [first, last]; ties keep the smaller
// n. first >= last leaves everything unchanged (0 divisions).
struct NiceDivisions {
  int divisions = 0;
  int step = 0;
  int first = 0;
  int last = 0;
};
NiceDivisions SearchNiceDivisions(int lo, int hi, int first, int last, int unit);
// Nice steps of a numeric axis: b x m for the first m of 1, 2, 2.5, 4, 5, 10 with s <= b x m,
// b = 10^floor(log10 s).
int NumericNiceStep(int step);
// Calendar nice steps of a time unit: b^k x t for the first allowed step t of the unit that
// reaches s; a step of 0 or less, or a unit outside 1..7, is left unchanged.
int CalendarNiceStep(int unit, int step);

// The text of one tick of a time axis (offset = i x step, previous offset = (i - 1) x step);
// units 1 to 4 carry the date on a second line at the first tick and where the date changes.
QString TimeTickText(int unit, double displayedMin, int first, int last, int offset, int previousOffset,
                     int scaleExponent);
// The date-time of the tick at that offset.
double TimeTickTime(int unit, double displayedMin, int first, int offset, int scaleExponent);
// The caption of a time axis: the word of the unit from the control's texts; empty for another unit.
QString TimeUnitWord(int unit);

// The regression line y = slope x + intercept between x1 and x2 cut to the band [bottom, top]; false
// when nothing of it is drawn (a flat line, |slope| <= 1e-6, outside the band; a line whose ends
// both lie on one side of it).
bool ClipLineToBand(int& x1, int& x2, int bottom, int top, double slope, double intercept, int& y1, int& y2);

// ---- Scale axis ----
class TgrAxe {
 public:
  TgrAxe(Tpict* owner, uint8_t kind);

  // Mode 0 automatic (the effective range is the full range), 1 user (the view range).
  void SetMode(uint8_t mode);
  // A user range, kept inside the full range with its length where it can; the previous view
  // range is kept.
  void SetViewRange(double a, double b);
  void Zoom(int scaleType);

  // Page position of a value: floor((v - lo) / step) + origin, clamped; stored even when the value
  // lies outside the displayed range (false). False without size or step (pos unchanged) and for
  // NaN.
  bool ValueToPos(double v, int* pos) const;
  double PosToValue(int pos) const;

  // Numeric scale steps (the range step of a value axis goes on with its tick step).
  int8_t ComputeRange(TCanvas& canvas);
  int8_t ComputeTicks(TCanvas& canvas);
  // Calendar steps of a time argument axis.
  int8_t ComputeTimeRange();
  int8_t ComputeTimeTicks(TCanvas& canvas);

  // Texts: tick i (a multiple of the tick step) and the one before it.
  QString TickText(int i, int previous) const;
  // The value of tick i (a multiple of the step): numeric or date-time.
  double TickValue(int i) const;
  // The axis name, or the unit word of a time argument axis; the exponent is drawn apart.
  QString Caption() const;
  int CaptionWidth(TCanvas& canvas) const;
  int TickTextWidth(TCanvas& canvas) const;
  int TickCount() const { return tickStep > 0 ? (lastTick - firstTick) / tickStep + 1 : 0; }

  // Drawing (state 4 afterwards).
  void DrawArgumentAxis(TCanvas& canvas, const TpictAttr& attributes);
  void DrawValueAxis(TCanvas& canvas, const TpictAttr& attributes, bool full);

  // Value axes: the data and level range of the unit's graphs; the full range from it.
  void CollectDataRange();
  void AutoRange(bool includeLevels, bool margins);
  void ApplyRangeRules();
  // The argument axis: its range from the first and last argument (E_FAIL on a value axis).
  HRESULT Reset(double first, double last, bool automatic);

  bool IsTimeAxis() const;
  uint8_t Kind() const { return kind_; }
  Tpict* Owner() const { return owner_; }

  // Fields (the loader, the layout and the dialogs read and set them).
  uint32_t unitId = 0;
  std::string name;
  double unitMin = 0.0, unitMax = 1000.0;
  double dataMin = 0.0, dataMax = kMinValueWidth;
  double propMin = 0.0, propMax = 1000.0;
  bool hasLowerLevel = false, hasUpperLevel = false;
  double lowestLowerLevel = 0.0, highestUpperLevel = 0.0;
  double fullMin = 0.0, fullMax = 1.0;
  double viewMin = 0.0, viewMax = 1.0;
  uint16_t unitFields = 0;
  TColor colour = 255;
  int index = 0;
  int8_t state = kStateNone;
  double displayedMin = 0.0, displayedMax = 0.0;
  int position = 0;
  double effectiveMin = 0.0, effectiveMax = 1.0;
  double previousViewMin = 0.0, previousViewMax = 1.0;
  int firstTick = 0, lastTick = 0, tickStep = 0;
  int decimals = 0;
  int exponent = 0;
  int scaleExponent = 0;
  uint8_t mode = 0;
  uint8_t timeUnit = 0;
  TScaleChangeEvent OnScaleChange;

 private:
  void EffectiveRangeChanged();
  void ApplyMinimumWidth(double& lo, double& hi) const;

  Tpict* owner_;
  uint8_t kind_;
};

// ---- Column buffer ----
class TgrArray {
 public:
  struct Cell {
    double minimum = 0.0;
    double maximum = 0.0;
    double argumentSum = 0.0;
    int32_t count = 0;  // 0: the column is empty
  };

  TgrArray() { Clear(); }
  void Clear();
  // Adds a point to column x (0..799; another column is refused): true for its first point.
  bool Add(double value, double argument, int column);
  // Finds the first and last filled cells and makes the first one current.
  void Seal();
  const Cell* First();
  const Cell* Last();
  const Cell* Next();
  const Cell* Previous();
  const Cell* Current() const { return current_ < 0 ? nullptr : &cells_[static_cast<size_t>(current_)]; }
  int CurrentIndex() const { return current_ < 0 ? 0 : current_; }
  // The nearest filled cell to x (clamped to 0..799); on a tie the next one; null without cells.
  const Cell* GoTo(int x);
  // The value at column x, empty columns interpolated between their filled neighbours.
  bool ValueAt(int x, bool maximum, double* value) const;
  const Cell& At(int x) const { return cells_[static_cast<size_t>(x)]; }
  // The cell of column x to fill in place (the walk keeps it in registers); null outside 0..799.
  Cell* CellAt(int x) { return x < 0 || x >= kColumnCount ? nullptr : &cells_[static_cast<size_t>(x)]; }
  int FirstIndex() const { return first_; }
  int LastIndex() const { return last_; }

 private:
  std::array<Cell, kColumnCount> cells_;
  int first_ = -1, last_ = -1, current_ = -1;
};

// A point just outside the argument view: one value and its argument.
struct TNeighbour {
  double value = 0.0;
  double argument = 0.0;
};

// One column of a graph on the page.
struct TScreenColumn {
  int x = 0;
  int yMin = 0;
  bool minOutside = false;
  int yMax = 0;
  bool maxOutside = false;
  bool outside = false;
};

// ---- Trend graph ----
class TgrGraph {
 public:
  TgrGraph() = default;
  TgrGraph(const TgrGraph&) = delete;
  TgrGraph& operator=(const TgrGraph&) = delete;

  // E_INVALIDARG without trend, axis or picture; 0x80001023 without tag header.
  HRESULT Init(ITrend* trend, TgrAxe* axis, Tpict* picture);
  int8_t BuildColumns();
  // normal false erases (the same lines in the background colour).
  void Draw(TCanvas& canvas, const TpictAttr& attributes, bool normal);
  void DrawLevelLines(TCanvas& canvas, const TpictAttr& attributes);
  void DrawApproximation(TCanvas& canvas, const TpictAttr& attributes, bool normal);
  void DrawPrognosis(TCanvas& canvas, const TpictAttr& attributes, bool normal);
  void SetVisible(bool visible);

  bool ValueAtColumn(int x, bool maximum, double* value) const;
  bool CellMaximum(int x, double* value) const;
  bool YAtColumn(int x, int* y) const;
  // Over all points / over the points whose argument lies in the argument view.
  bool DataRange(double* min, double* max) const;
  bool ViewRange(double* min, double* max) const;
  // The arguments of the first and the last point (formats 1 and 2); false without points.
  bool ArgumentEnds(double* first, double* last) const;
  // The trend pen of the attributes at the graph's index; null when it is not in the list.
  const TgrAttr* Pen(const TpictAttr& attributes) const;

  // Labels (the picture's feedback canvas draws them). AddLabel answers the index or -1; the
  // label shows the maximum of the column's points, or their minimum (a minimum found by the
  // extremum search).
  int AddLabel(const TpictAttr& attributes, int column, uint8_t kind, bool vertical, bool minimum = false);
  void AddExtremumLabels(const TpictAttr& attributes, const std::vector<tGrExtremum>& candidates, int count);
  int DeleteLabel(const TpictAttr* attributes, int index);
  void DeleteLabels(const TpictAttr* attributes, bool extremumOnly);
  TgrLabel* NearestLabel(double argument) const;
  int LabelCount() const { return static_cast<int>(labels_.size()); }
  TgrLabel* Label(int i) const { return labels_[static_cast<size_t>(i)].get(); }
  void ShowLabels(const TpictAttr& attributes, bool show);
  void RedirectLabels(const TpictAttr& attributes);
  bool FindExtremums(std::vector<tGrExtremum>* candidates, bool maxima, int count) const;
  // The column buffer whose current cell is the cursor's.
  TgrArray& MutableCells() { return cells_; }

  ITrend* Trend() const { return trend_.get(); }
  TgrAxe* Axis() const { return axis_; }
  Tpict* Picture() const { return picture_; }
  bool Visible() const { return visible_; }
  const std::vector<TScreenColumn>& Columns() const { return columns_; }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const TgrArray& Cells() const { return cells_; }
  bool HasLeftNeighbour() const { return hasLeft_; }
  bool HasRightNeighbour() const { return hasRight_; }
  const TNeighbour& LeftNeighbour() const { return left_; }
  const TNeighbour& RightNeighbour() const { return right_; }
  double Slope() const { return slope_; }
  double Intercept() const { return intercept_; }

  int8_t state = kStateNone;
  double valueScale = 1.0, valueOffset = 0.0;  // formats 2 and 3: value = raw x scale + offset
  bool warningHigh = false, warningLow = false, alarmHigh = false, alarmLow = false;
  double lowerLevel = 0.0, upperLevel = 0.0;
  double dataMin = 0.0, dataMax = kMinValueWidth;
  bool hasData = false;  // dataMin and dataMax come from values (a trend without any has none)
  std::string name;

 private:
  struct Source;
  bool OpenSource(Source& s) const;
  void Fill(const Source& s);
  void FillShared(const Source& s);
  void Regression();
  void DrawNeighbourSegments(TCanvas& canvas, int bottom, int top);
  void DrawPolyline(TCanvas& canvas, int bottom, int top);
  void LinePen(TCanvas& canvas, const TPen& pen, const TpictAttr& attributes, bool normal) const;

  qx::ComPtr<ITrend> trend_;
  TgrArray cells_;
  TgrAxe* axis_ = nullptr;
  Tpict* picture_ = nullptr;
  bool visible_ = true;
  std::vector<TScreenColumn> columns_;
  bool hasLeft_ = false, hasRight_ = false;
  TNeighbour left_, right_;
  double slope_ = 0.0, intercept_ = 0.0;
  std::vector<POINT> line_;  // the polyline being drawn
  std::vector<std::unique_ptr<TgrLabel>> labels_;
};

// ---- Picture ----
class Tpict {
 public:
  Tpict();
  ~Tpict();
  Tpict(const Tpict&) = delete;
  Tpict& operator=(const Tpict&) = delete;

  // The logical page of 800 x 600 units over the rectangle of the device.
  static void SetMapping(qx::chart::ChartDC& dc, const RECT& rect);
  void Invalidate(int8_t value);
  int8_t State() const;
  HRESULT ReportError(UINT operation, HRESULT hr, UINT message) const;

  // Axes and graphs. The argument axis is made when a family is loaded; a value axis gets the
  // next index; a graph is initialised for its trend and axis (null and *hr on failure).
  TgrAxe* CreateArgumentAxis(uint32_t unitId);
  TgrAxe* AddValueAxis(uint32_t unitId);
  TgrGraph* BindGraph(ITrend* trend, TgrAxe* axis, HRESULT* hr = nullptr);
  TgrAxe* ArgumentAxis() const { return argAxis_.get(); }
  TgrAxe* AxisByUnit(uint32_t unitId) const;
  TgrGraph* GraphByTag(ULONG tagId) const;
  int IndexOf(const TgrGraph* graph) const;
  int GraphCount() const { return static_cast<int>(graphs_.size()); }
  int AxisCount() const { return static_cast<int>(axes_.size()); }
  TgrAxe* ValueAxis(int i) const { return axes_[static_cast<size_t>(i)].get(); }
  TgrGraph* Graph(int i) const { return graphs_[static_cast<size_t>(i)].get(); }
  TgrGraph* ActiveGraph() const { return activeGraph_; }
  void SetActiveGraphField(TgrGraph* graph) { activeGraph_ = graph; }

  // Preparing and drawing. Prepare answers the picture state (2 when everything is computed).
  int8_t Prepare(TCanvas& canvas);
  void Draw(TCanvas& canvas, const TpictAttr& attributes, const RECT& rect);
  bool LayoutVertical(TCanvas& canvas);
  void LayoutHorizontal(TCanvas& canvas);
  // The innermost value axes left and right of the zone (-1: none; the right one is -1 with a
  // single axis, whose grid ends at geometry 9).
  int InnermostLeft() const;
  int InnermostRight() const;

  // The active graph and the axis modes.
  void SetActiveGraph(TgrGraph* graph);
  int ActivateTrend(ULONG tagId);
  void SetAllUserMode();
  bool SetAllAutomatic();

  // Labels, cursor and graph pick.
  int AddHandLabel(int column, uint8_t kind);
  void DeleteNearestLabel();
  void DeleteAllLabels(bool extremumOnly);
  void RedirectAllLabels();
  double CursorValue() const;
  double CursorArgument() const;
  void RefreshCursor();
  TgrGraph* NearestGraph(int x, int y) const;
  // Runs f on the feedback canvas (the output canvas of a drawing under way, else the owner's
  // screen canvas) with the mapping of the clip rectangle; nothing without either.
  void WithFeedbackCanvas(const std::function<void(TCanvas&)>& f);
  // Asks the owner to repaint a page rectangle (left, bottom, right, top) / the whole box.
  void InvalidateRect(int left, int bottom, int right, int top);
  void InvalidateOwner();

  // Loading a family (Algorithms of the loader); codes of the loader's error table.
  HRESULT ValidateFamily(ITrendSets* f);
  HRESULT LoadFamily(ITrendSets* f, IUnitPropArray* properties);
  HRESULT AddTrend(ITrend* trend);
  HRESULT AddGraph(ITrend* trend);
  HRESULT DeleteTrend(ITrend* trend);
  void Clear();
  HRESULT ArgumentRange(bool resetMode);
  // The saved views of the axes ("propCurrentSettingsStream2").
  HRESULT SaveCurrentSettings(IStorage* storage);
  HRESULT LoadCurrentSettings(IStorage* storage);
  void CopyAxisOptions(std::vector<tUnitOptions>& list);
  void RestoreAxisOptions(const std::vector<tUnitOptions>& list);

  // The greatest number of ticks of an axis kind with the axis font of the current attributes
  // (1: nothing fits, else 3..17), and the height reserved below the zone.
  int MaxTicks(TCanvas& canvas, int kind);
  int BottomReserve(TCanvas& canvas);
  // Whether some value axis has its ticks (state above 1).
  bool ValueTicksComputed() const;

  // Format 3: the shared arguments placed on the argument axis.
  HRESULT ComputeSharedArguments();
  // The smallest and greatest value in the argument view of the graphs on the active graph's
  // value axis.
  bool ActiveUnitViewRange(double* min, double* max) const;

  // The value of a raw integer argument (formats 2 and 3): days after the base time, or scaled;
  // the map a copy of the picture's fields for a walk over many records.
  TRawArgumentMap RawArgumentMap() const { return {argType == kTrendArgTime, baseTime, argScale, argOffset}; }
  double RawArgument(ULONG raw) const { return RawArgumentMap()(raw); }

  // Fields.
  qx::ComPtr<ITrendSets> family;
  qx::ComPtr<IUnitPropArray> unitProps;
  uint16_t dataFormat = 0;  // 1, 2 or 3
  uint16_t argType = 0;     // 1 time, 2 value
  int sharedArgCount = 0;
  std::vector<TSharedArgument> sharedArgs;
  TpictAttr screenAttr{kScreenAttr};
  TpictAttr printerAttr{kPrinterAttr};
  const TpictAttr* current = &screenAttr;
  TpictParams params;
  TprintParams printParams;
  uint8_t argTickCount = 0;
  uint8_t valueTickCount = 0;
  std::array<int, kGeometryCount> geometry{};
  bool cursorJump = false;
  TgrGraph* previousActive = nullptr;
  int8_t state = kStateNone;
  T_cursor cursor{this};
  RECT clipRect{0, 0, 0, 0};
  int unitNameWidth = 6;
  double argScale = 0.0, argOffset = 0.0;
  int zoneWidthAvailable = 0;
  double baseTime = 0.0;  // days
  TScaleChangeEvent scaleChangeEvent;
  TErrorEvent OnError;
  // The owner box: data-change event (flag 1 cursor moved, 0 active graph changed), its screen
  // canvas for feedback drawing, repaint requests (a device rectangle / everything).
  std::function<void(int flag, double value, double argument)> OnDataChange;
  std::function<void(const std::function<void(TCanvas&)>&)> OnOwnerCanvas;
  std::function<void(const QRect& deviceRect)> OnInvalidateRect;
  std::function<void()> OnInvalidateOwner;
  // The canvas of a drawing under way; cursor and labels draw on it while set.
  TCanvas* output = nullptr;

 private:
  std::unique_ptr<TgrAxe> argAxis_;
  std::vector<std::unique_ptr<TgrAxe>> axes_;
  std::vector<std::unique_ptr<TgrGraph>> graphs_;
  TgrGraph* activeGraph_ = nullptr;
  int8_t PrepareOnce(TCanvas& canvas, bool* restart);
  HRESULT CreateValueAxis(const tTagHeader& tag, TgrAxe** made);
  HRESULT ReadDataHeader(UINT operation);
  void UpdateUnitNameWidth();
};

inline constexpr const char16_t* kCurrentSettingsStream = u"propCurrentSettingsStream2";
// Prepare starts again on a restart answer of the argument axis at most this many times.
inline constexpr int kPrepareRestarts = 4;

}  // namespace curveview
