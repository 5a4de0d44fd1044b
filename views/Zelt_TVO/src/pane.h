// What the panes of the amplitude-phase view (the Bode pane and the Nyquist pane) give the axes,
// graphs, labels and cursors drawn in them: picture, line and label attributes, the chart type,
// the Nyquist options, the revolutions-per-minute flag and the tolerance radius; and the track
// record of a graph (shown, base track, start date). The panes themselves implement these.
#pragma once

#include <QString>

#include "qx/types.h"
#include "qxchart/attrs.h"
#include "qxchart/drawing.h"

namespace tvo {

// A pen whose wide dashed styles are geometric pens with the view's dash table.
class CGrPen : public qx::chart::CGrPen {
 public:
  explicit CGrPen(int width = 1, COLORREF colour = 0, UINT style = qx::chart::PS_SOLID)
      : qx::chart::CGrPen(width, colour, style) {
    SetWideDashes(true);
  }
};
using qx::chart::CGrBrush;
using qx::chart::CGrFont;

// The axis attributes of one output (screen or printer): the framework's, with the colour of the
// highlighted label.
class ITV_AxisAttr : public qx::chart::IAxeAttr {
 public:
  virtual COLORREF GetHighlightColor() const = 0;
};

// The pane's picture attributes.
struct TV_PictAttr {
  CGrBrush paneBrush{0xFFFFFF};
  CGrPen panePen{1, 0};
  bool grid = true;
  bool readouts = true;
};

// One style of a graph: pen, marker kind (0 none .. 4 cross) and marker size.
struct TV_LineStyle {
  CGrPen pen{1, 0};
  int marker = 0;
  int markerSize = 1;
};

// The line attributes of a graph: the normal, active and base-track styles.
struct TV_LineAttr {
  TV_LineStyle normal;
  TV_LineStyle active;
  TV_LineStyle base;
  // The frame round the tile of the active graph.
  COLORREF activeChart = 0x0000FF;
};

// The cursor attributes: the line (width, colour, style), the colour of its marks on the axes, the
// pen of the difference to the base track and the base track's.
struct TV_CursorAttr {
  int width = 1;
  COLORREF colour = 0;
  UINT style = qx::chart::PS_SOLID;
  COLORREF axisMark = 0x0000FF;
  COLORREF columnMark = 0xFF0000;
  CGrPen difference{1, 0x00FF00};
  CGrPen base{1, 0x808080};
  // Marks sized from the height of "6" of the Y axis font (printouts) rather than device pixels.
  bool textSizedMarks = false;
};

// One label attribute set.
struct TV_LabelStyle {
  CGrFont font{nullptr, 8};
  COLORREF text = 0;
  COLORREF back = 0xFFFFFF;
  COLORREF activeBack = 0xC0FFFF;
};

// The label attributes: the first set (kind 0), the second (every other kind), the orientation
// (1 vertical text) and which texts are shown.
struct TV_LabelAttr {
  TV_LabelStyle first;
  TV_LabelStyle second;
  int orientation = 0;
  bool showValue = true;
  bool showFrequency = true;
};

// The Nyquist options: the frequency window of the display (Hz), the radius (the cursor's vector
// from the centre), start label, difference, base and circle flags and the frequency tolerance in
// percent.
struct TV_NyquistOptions {
  double lowFrequency = 0.0;
  double highFrequency = 1e30;
  bool radius = false;
  bool startLabel = false;
  bool difference = false;
  bool base = false;
  bool circle = false;
  double tolerancePercent = 0.0;
};

inline constexpr int kChartTypeBode = 1;
inline constexpr int kChartTypeNyquist = 2;

class CGraph;

class ITV_Pane {
 public:
  virtual ~ITV_Pane() = default;
  virtual TV_PictAttr* GetPictAttr() = 0;
  virtual TV_LineAttr* GetLineAttr(const CGraph* graph) = 0;
  virtual TV_LabelAttr* GetLabelAttr() = 0;
  // 2 for the Nyquist pane.
  virtual int GetChartType() const = 0;
  virtual const TV_NyquistOptions* GetNyquistOptions() const = 0;
  virtual bool IsRpm() const = 0;
  virtual double GetToleranceRadius() const = 0;
  virtual TV_CursorAttr* GetCursorAttr() { return nullptr; }
  // The graph the view wants active at the next build; the picture takes it over once.
  virtual CGraph* GetGraphToActivate() const { return nullptr; }
  virtual void SetGraphToActivate(CGraph*) {}
  // The background the exclusive-or marks are drawn against.
  COLORREF BackgroundColor() {
    TV_PictAttr* a = GetPictAttr();
    return a ? a->paneBrush.GetLogBrush().lbColor : 0xFFFFFF;
  }
};

// The track of a graph as the view keeps it.
class ITV_TrackRecord {
 public:
  virtual ~ITV_TrackRecord() = default;
  virtual bool IsShown() const = 0;
  virtual bool IsBase() const = 0;
  // The date and time of the track's start (0 for none).
  virtual DATE GetStartTime() const = 0;
};

// The number format of a unit for a precision code (a printf conversion of a double, such as
// "%.3f"); empty when the unit has none.
class ITV_UnitFormat {
 public:
  virtual ~ITV_UnitFormat() = default;
  virtual QString GetFormat(int precisionCode) const = 0;
};

// The value in the unit's format for the code, a blank before values of 0 or more; empty without
// a unit or a format, and for a format that is not one conversion of a double.
QString FormatNumber(const ITV_UnitFormat* unit, int precisionCode, double value);

}  // namespace tvo
