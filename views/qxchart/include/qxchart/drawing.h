// The drawing space of the charts and its drawing objects. Every chart draws into a logical space
// of 800 x 600 units stretched over the device rectangle (origin bottom left, y up, integer
// units); a drawing context (`ChartDC`) is a QPainter on an image, a printer page or a bitmap with
// that mapping, the GDI-like selected pen, brush, font, text colour, alignment, background mode
// and raster operation, saved and restored as a whole. Coordinates are converted to device pixels
// by the context itself and drawn in device space, so exclusive-or and copies act pixel for pixel
// and text is drawn at the font's pixel size, never stretched.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qx/types.h"

namespace qx::chart {

inline constexpr int kChartWidth = 800;
inline constexpr int kChartHeight = 600;

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
inline QColor toQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF toColorRef(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Mapping modes, raster operations, background modes, text alignment and text drawing flags.
inline constexpr int MM_TEXT = 1;
inline constexpr int MM_ANISOTROPIC = 8;
inline constexpr int R2_XORPEN = 7;
inline constexpr int R2_COPYPEN = 13;
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT DT_TOP = 0;
inline constexpr UINT DT_LEFT = 0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_VCENTER = 0x4;
inline constexpr UINT DT_BOTTOM = 0x8;
inline constexpr UINT DT_WORDBREAK = 0x10;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_CALCRECT = 0x400;

// Pen and brush styles.
inline constexpr UINT PS_SOLID = 0;
inline constexpr UINT PS_DASH = 1;
inline constexpr UINT PS_DOT = 2;
inline constexpr UINT PS_DASHDOT = 3;
inline constexpr UINT PS_DASHDOTDOT = 4;
inline constexpr UINT PS_NULL = 5;
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE RUSSIAN_CHARSET = 204;
inline constexpr BYTE OUT_TT_ONLY_PRECIS = 7;
inline constexpr int LF_FACESIZE = 32;

struct LOGFONTA {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = FW_NORMAL;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char lfFaceName[LF_FACESIZE] = {};
};

// A pen; a geometric pen with a user dash pattern also carries its dash lengths (logical units,
// on and off in turn; dashCount 0 for the pens of the plain styles).
struct LOGPEN {
  UINT lopnStyle = PS_SOLID;
  POINT lopnWidth = {1, 0};
  COLORREF lopnColor = 0;
  int dashCount = 0;
  int dashes[6] = {};
};

struct LOGBRUSH {
  UINT lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  ULONG_PTR lbHatch = 0;
};

// The face drawn for a face name: Liberation Sans for "Arial", "MS Sans Serif", "Microsoft
// Sans Serif" and "Tahoma" (metric-compatible with Arial), the name itself otherwise.
QString drawnFace(const char* face);
// The Qt font of a logical font at a height of pixelHeight device pixels.
QFont makeQFont(const LOGFONTA& lf, int pixelHeight);

// Text measurement, one interface for the whole framework: Qt's font metrics by default, fixed
// metrics in tests. Extents are in device pixels of a font of the given pixel size.
class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  virtual QSize extent(const QFont& font, const QString& text) const = 0;
};
// Every character is 6/10 of the pixel size wide (at least 1) and the pixel size high.
class FixedTextMetrics : public TextMetrics {
 public:
  QSize extent(const QFont& font, const QString& text) const override;
};
const TextMetrics& textMetrics();
// Null: Qt's metrics again. The object must outlive its use.
void setTextMetrics(const TextMetrics* metrics);

// The character height of a logical font in its own units: -lfHeight for a negative height;
// for a positive one (the cell height, GDI's rule) the cell less the internal leading, from the
// text metrics of the face.
double charHeightOfCell(const LOGFONTA& lf);

// The process-wide screen-output flag: set at start; cleared while a print job or a preview page
// renders (CDoPrint), so that fonts are scaled for the printer.
namespace detail {
std::atomic<bool>& screenOutputFlag();
}
inline bool IsScreenOutput() { return detail::screenOutputFlag().load(std::memory_order_relaxed); }
void SetScreenOutput(bool screen);

// The resolution of the screen, the reference of printed font sizes (96 dpi without a screen).
int screenDpi();

class CGrFont;
class CGrPen;
class CGrBrush;

// A drawing context.
class ChartDC {
 public:
  // Paints onto the device (an image, a printer, a picture); the painter is begun and ended here.
  explicit ChartDC(QPaintDevice* device);
  // Paints with a painter that is already active on its device.
  explicit ChartDC(QPainter* painter);
  // Measures only: a device of this size and resolution that nothing is drawn on.
  ChartDC(QSize deviceSize, int dpiX, int dpiY);
  ~ChartDC();
  ChartDC(const ChartDC&) = delete;
  ChartDC& operator=(const ChartDC&) = delete;

  QPainter* painter() { return painter_; }
  // The image drawn on, or null when the device is no image.
  QImage* image() const { return image_; }
  QSize deviceSize() const { return size_; }
  int dpiX() const { return dpiX_; }
  int dpiY() const { return dpiY_; }

  // Mapping (window origin always 0, 0).
  int SetMapMode(int mode);
  int GetMapMode() const { return state_.mapMode; }
  SIZE SetWindowExt(int cx, int cy);
  SIZE SetViewportExt(int cx, int cy);
  POINT SetViewportOrg(int x, int y);
  SIZE GetWindowExt() const;
  SIZE GetViewportExt() const;
  POINT GetViewportOrg() const { return state_.viewportOrg; }
  // Device units per logical unit (signed: negative y while y grows upward).
  double scaleX() const { return sx_; }
  double scaleY() const { return sy_; }
  // 1 / |scaleY|: the scale of screen fonts on this context.
  double screenFontScale() const { return fontScale_; }
  void LPtoDP(POINT* points, int count) const;
  void DPtoLP(POINT* points, int count) const;
  POINT toDevice(int x, int y) const;
  // toDevice's device coordinates less the origin of the logical x and y 0 .. kScaleTable - 1, in
  // tables made once for the present scale (a walk over many points looks them up).
  static constexpr int kScaleTable = 1024;
  const int* DeviceGridX() {
    MakeScaleTables();
    return deviceX_.data();
  }
  const int* DeviceGridY() {
    MakeScaleTables();
    return deviceY_.data();
  }
  // A logical rectangle as a normalised device rectangle (right and bottom exclusive).
  QRect toDeviceRect(const RECT& r) const;

  // Selected objects; each returns the previous value.
  LOGPEN SelectPen(const LOGPEN& pen);
  LOGPEN SelectObject(const CGrPen& pen);
  LOGBRUSH SelectBrush(const LOGBRUSH& brush);
  LOGBRUSH SelectObject(const CGrBrush& brush);
  LOGFONTA SelectFont(const LOGFONTA& font);
  LOGFONTA SelectObject(const CGrFont& font);
  const LOGPEN& GetPen() const { return state_.pen; }
  const LOGBRUSH& GetBrush() const { return state_.brush; }
  const LOGFONTA& GetFont() const { return state_.font; }
  COLORREF SetTextColor(COLORREF c);
  COLORREF GetTextColor() const { return state_.textColor; }
  COLORREF SetBkColor(COLORREF c);
  COLORREF GetBkColor() const { return state_.bkColor; }
  int SetBkMode(int mode);
  int GetBkMode() const { return state_.bkMode; }
  UINT SetTextAlign(UINT align);
  UINT GetTextAlign() const { return state_.textAlign; }
  int SetROP2(int rop);
  int GetROP2() const { return state_.rop; }
  // The whole state (mapping, objects, colours, modes, position): SaveDC gives a level for
  // RestoreDC (negative: relative to the top, -1 the last saved).
  int SaveDC();
  bool RestoreDC(int level);

  // Drawing in logical units.
  POINT MoveTo(int x, int y);
  bool LineTo(int x, int y);
  bool Polyline(const POINT* points, int count);
  // Separate lines in one pass: pairs of points (ends[2i], ends[2i + 1]); the position ends at the
  // last point.
  bool PolySegments(const POINT* ends, int pairs);
  // Filled with the brush, framed with the pen.
  bool Rectangle(int left, int top, int right, int bottom);
  // The ellipse in the box and a closed polygon, both filled with the brush, framed with the pen.
  bool Ellipse(int left, int top, int right, int bottom);
  bool Polygon(const POINT* points, int count);
  bool FillRect(const RECT& r, const LOGBRUSH& brush);
  bool FillSolidRect(const RECT& r, COLORREF colour);
  bool TextOut(int x, int y, const QString& text);
  // Returns the height of the text in logical units; DT_CALCRECT only measures and sets the
  // rectangle's right and bottom edges.
  int DrawText(const QString& text, RECT* rect, UINT format);
  // Extent of a text in the current font, in logical units.
  SIZE GetTextExtent(const QString& text) const;
  // The same in a given font (currentQFont of an earlier selection), measured without a lookup.
  SIZE GetTextExtent(const QFont& font, const QString& text) const;
  // The device pixel height of the current font, and its Qt font.
  int fontPixelHeight() const;
  QFont currentQFont() const;
  // Copies device pixels of another image context (save-under): the logical rectangle of this
  // context from the source's logical point, pixel for pixel.
  bool BitBlt(int x, int y, int cx, int cy, const ChartDC& source, int sx, int sy);
  COLORREF GetPixel(int deviceX, int deviceY) const;

  // Whether opaque pixels of the colour may be written straight into the image drawn on (a 32-bit
  // image of this context's own painter, copy mode, no transform, one clip rectangle at most), and
  // the device box to keep them in.
  bool DirectPixels(const QColor& colour, QRect* box) const;

  // The device rectangle drawn on since the last TakeTouched (a window updates only that part).
  void Touch(const QRect& deviceRect) { touched_ |= deviceRect; }
  QRect TakeTouched() { return std::exchange(touched_, QRect()); }

 private:
  struct State {
    int mapMode = MM_TEXT;
    SIZE windowExt = {1, 1};
    SIZE viewportExt = {1, 1};
    POINT viewportOrg = {0, 0};
    LOGPEN pen;
    LOGBRUSH brush;
    LOGFONTA font;
    bool hasFont = false;
    double fontHeight = 0;  // logical; a CGrFont's size x scale, before truncation
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int rop = R2_COPYPEN;
    POINT pos = {0, 0};
  };
  void init(QPaintDevice* device);
  bool canPaint() const { return painter_ && painter_->isActive(); }
  QPen qpen() const;
  void applyRop();
  QPoint drawPoint(int x, int y) const;
  // The device ends of a line between logical points, cut at the reach of the device coordinates
  // where it goes beyond (the cut flags say which end was); false when none of it lies within.
  bool deviceLine(POINT from, POINT to, QPoint* a, QPoint* b, bool* cutFrom = nullptr, bool* cutTo = nullptr) const;
  // Whether all the points map within that reach.
  bool pointsWithinReach(const POINT* points, int count) const;
  std::vector<QString> wrapLines(const QString& text, int widthPx) const;

  std::unique_ptr<QPainter> ownPainter_;
  QPainter* painter_ = nullptr;
  QImage* image_ = nullptr;
  QSize size_;
  int dpiX_ = 96;
  int dpiY_ = 96;
  void recalc();

  State state_;
  std::vector<State> saved_;
  double sx_ = 1.0;
  double sy_ = 1.0;
  double fontScale_ = 1.0;
  // The device coordinates of the logical ones 0 .. kScaleTable - 1 at the present scale, made by
  // the first walk that needs them (emptied when the scale changes).
  void MakeScaleTables();
  std::vector<int> deviceX_, deviceY_;
  QRect touched_;
  // The Qt font of the last font and pixel height asked for (text is drawn box by box).
  mutable LOGFONTA cachedFont_{};
  mutable int cachedPixels_ = -1;
  mutable QFont cachedQFont_;
};

// Sets the chart mapping on the device rectangle: (0, 0) its bottom-left corner, (800, 600) its
// top-right corner, proportions not kept. size (optional) receives 800 x 600.
void SetChartMapMode(ChartDC& dc, const RECT& deviceRect, SIZE* size = nullptr);
// The same mapping with another logical window (a square chart space of 800 x 800).
void SetChartMapModeExt(ChartDC& dc, const RECT& deviceRect, SIZE window);
// The logical point plus an offset in device pixels (y downward).
POINT OffsetPointLogical(const ChartDC& dc, POINT point, SIZE deviceOffset);
// Width and height of a text in the context's current font (logical units, 16-bit).
int16_t GetTextWidth(const ChartDC& dc, const QString& text);
int16_t GetTextHeight(const ChartDC& dc, const QString& text);

// A font that knows its size before scaling and rescales itself to a device.
class CGrFont {
 public:
  CGrFont(const char* face = nullptr, int size = 10, COLORREF colour = 0, bool bold = false, bool italic = false,
          bool underline = false, bool strikeOut = false, int escapement = 0);
  CGrFont(const CGrFont& other);
  CGrFont& operator=(const CGrFont& other);
  ~CGrFont() = default;

  void Create(const char* face, int size, COLORREF colour, bool bold = false, bool italic = false,
              bool underline = false, bool strikeOut = false, int escapement = 0);
  // Idle while the scale is within 0.1 of the current one.
  void Rescale(double scale) {
    if (std::fabs(scale - scale_) > 0.1) rescaleTo(scale);
  }
  void SetEscapement(int degrees);
  void SetSize(int size);

  // The created font (none when creation failed), the logical font and the record's values.
  bool IsCreated() const { return created_; }
  const LOGFONTA& GetLogFont() const { return lf_; }
  // Replaces the logical font (the font dialog's choice) keeping size = height / scale.
  void SetLogFont(const LOGFONTA& lf);
  COLORREF GetColor() const { return colour_; }
  void SetColor(COLORREF c) { colour_ = c; }
  int GetSize() const { return size_; }
  double GetScale() const { return scale_; }
  // Times the font was made (tests and benchmarks see that repeated rescaling makes none).
  int createCount() const { return creates_; }

 private:
  void recreate();
  void rescaleTo(double scale);

  COLORREF colour_ = 0;
  LOGFONTA lf_;
  bool created_ = false;
  int size_ = 10;
  double scale_ = 1.0;
  int creates_ = 0;
};

class CGrPen {
 public:
  explicit CGrPen(int width = 1, COLORREF colour = 0, UINT style = PS_SOLID);
  CGrPen(const CGrPen& other);
  CGrPen& operator=(const CGrPen& other);
  void Create(int width, COLORREF colour, UINT style = PS_SOLID);
  bool IsCreated() const { return created_; }
  const LOGPEN& GetLogPen() const { return lp_; }
  // Wide dashes: a pen wider than 1 of a style other than solid is made geometric with the dash
  // pattern of its style (WideDashPattern) times its width; copies keep the option. Recreates.
  void SetWideDashes(bool on);
  bool HasWideDashes() const { return wideDashes_; }
  // Times the pen was made.
  int createCount() const { return creates_; }

 private:
  LOGPEN lp_;
  bool created_ = false;
  bool wideDashes_ = false;
  int creates_ = 0;
};

// The dash lengths of a style for wide dashed pens, in pen widths: 1 dash 16, 4; 2 dot 1, 4;
// 3 dash-dot 12, 4, 2, 4; 4 dash-dot-dot 12, 2, 2, 2, 2, 2; 5 4, 4. The count (0 for other styles).
int WideDashPattern(UINT style, int lengths[6]);

class CGrBrush {
 public:
  explicit CGrBrush(COLORREF colour = 0);
  void Create(COLORREF colour);
  // Makes the brush again only for another colour; the previous colour.
  COLORREF SetColor(COLORREF colour);
  bool IsCreated() const { return created_; }
  const LOGBRUSH& GetLogBrush() const { return lb_; }
  // Times the brush was made.
  int createCount() const { return creates_; }

 private:
  LOGBRUSH lb_;
  bool created_ = false;
  int creates_ = 0;
};

// The font rescaled for the context: with the screen-output flag set by 1 / |viewport y /
// window y| (a size s is s device pixels high on any pane), cleared by the width of "9" on the
// context over its width on the screen. Without a context the font is returned unchanged.
namespace detail {
CGrFont& printerFontForDC(const ChartDC& dc, CGrFont& font);
}
inline CGrFont& GetFontForDC(const ChartDC* dc, CGrFont& font) {
  if (!dc) return font;
  if (!IsScreenOutput()) return detail::printerFontForDC(*dc, font);
  font.Rescale(dc->screenFontScale());
  return font;
}

}  // namespace qx::chart
