// The printer functions, the printed page and the output commands of the trend chart control.
#include "output.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <optional>

#include "control.h"
#include "dialogs.h"
#include "init_var.h"
#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxchart/analysis.h"
#include "qxreport/printdevice.h"
#include "qxchart/dib.h"
#include "qxfwui/waitcursor.h"
#include "qxreport/report.h"
#include "tpict.h"

namespace curveview {

using qx::chart::ChartDC;

// ---- Printer functions ----

bool TPrinter::Refresh() {
  // The selected name is read before the list is replaced, so the selection can be found again by
  // name even if its position has changed.
  const QString previous = PrinterName();
  const std::optional<QStringList> names = qx::chart::availablePrinterNames();
  // A list that cannot be read empties the names and sets the index to -1, which is different from
  // a successful read that finds no printers.
  if (!names) {
    names_.clear();
    index_ = -1;
    return false;
  }
  names_ = *names;
  index_ = static_cast<int>(names_.indexOf(previous));
  // The system default is tried only when nothing was selected before. A selected printer that has
  // vanished falls through to the first entry instead, and an empty list leaves the index at -1.
  if (index_ < 0 && previous.isEmpty()) index_ = static_cast<int>(names_.indexOf(qx::report::defaultPrinterName()));
  if (index_ < 0 && !names_.isEmpty()) index_ = 0;
  return true;
}

// An index outside the list is refused and the current selection stays as it was.
bool TPrinter::SetPrinterIndex(int index) {
  if (index < 0 || index >= names_.size()) return false;
  index_ = index;
  return true;
}

// Modes are keyed by printer name, not by index, so paper settings stay with their printer when
// Refresh reorders the list. The index is valid only against the current list.
TPrinter::DevMode* TPrinter::GetDevMode(int index) {
  if (index < 0 || index >= names_.size()) return nullptr;
  return &modes_[names_[index]];
}

// One instance, created on the first call, serves the whole control: a printer chosen in page
// setup is the one that printing starts from.
TPrinter* Printer() {
  static TPrinter printer;
  return &printer;
}

// Either output pointer may be null when the caller does not need that value. On failure neither
// is written, so callers can preset defaults, as PrintPage does.
bool GetPrinterPaper(int index, int* paper, int* orientation) {
  TPrinter::DevMode* mode = Printer()->GetDevMode(index);
  if (!mode) return false;
  if (paper) *paper = mode->paper;
  if (orientation) *orientation = mode->orientation;
  return true;
}

// Storing the paper also makes this printer the selected one. Both checks come before the writes,
// so a bad index changes neither the selection nor a mode.
bool SetPrinterPaper(int index, int paper, int orientation) {
  TPrinter::DevMode* mode = Printer()->GetDevMode(index);
  if (!mode || !Printer()->SetPrinterIndex(index)) return false;
  mode->paper = paper;
  mode->orientation = orientation;
  return true;
}

// Sizes and offsets are in millimetres. The output pointers are not tested and must be valid; they
// are written only once the metrics have been obtained.
bool GetPaperMetrics(int index, int paper, int orientation, double* width, double* height, double* physicalWidth,
                     double* physicalHeight, int* offsetX, int* offsetY) {
  const QStringList& names = Printer()->Printers();
  if (index < 0 || index >= names.size()) return false;
  qx::chart::PaperMetrics m;
  if (!qx::chart::printerPaperMetrics(names[index], paper, orientation, m)) return false;
  *width = m.printableWidthMm;
  *height = m.printableHeightMm;
  *physicalWidth = m.widthMm;
  *physicalHeight = m.heightMm;
  *offsetX = m.offsetXMm;
  *offsetY = m.offsetYMm;
  return true;
}

// The result tells whether the system list could be read at this moment, not just whether the
// index was good: the three strings are already filled when the last line returns false. An index
// outside the list returns false with the strings untouched.
bool GetPrinterNames(int index, QString* device, QString* driver, QString* port) {
  const QStringList& names = Printer()->Printers();
  if (index < 0 || index >= names.size()) return false;
  *device = names[index];
  const std::optional<QStringList> system = qx::chart::availablePrinterNames();
  const bool standIn = names.size() == 1 && names[0] == qx::chart::pdfStandInName();
  *driver = standIn ? QStringLiteral("PDF") : QStringLiteral("CUPS");
  port->clear();
  return system.has_value();
}

// The same kind of data as GetPaperMetrics, but in device pixels and for an already opened device.
// Neither dc nor the outputs may be null.
void GetPageMetrics(const qx::chart::DeviceCaps* dc, int* horzRes, int* vertRes, int* physicalWidth,
                    int* physicalHeight, int* offsetX, int* offsetY) {
  const qx::chart::PageMetrics m = qx::chart::GetPageMetricsPx(*dc);
  *horzRes = m.printable.cx;
  *vertRes = m.printable.cy;
  *physicalWidth = m.physical.cx;
  *physicalHeight = m.physical.cy;
  *offsetX = m.offset.x;
  *offsetY = m.offset.y;
}

// Converts in place, so a second call on the same arrays would scale them twice. 25.4 / dpi is the
// millimetres per pixel: at 600 dpi a margin of 10 becomes 236.2 and is cut to 236. Null arrays
// are refused even when their count is zero.
bool MmToDevice(const qx::chart::DeviceCaps* dc, int* xs, int* ys, int xCount, int yCount) {
  if (!dc || !xs || !ys) return false;
  for (int i = 0; i < xCount; ++i) xs[i] = static_cast<int>(xs[i] / (25.4 / dc->dpiX));
  for (int i = 0; i < yCount; ++i) ys[i] = static_cast<int>(ys[i] / (25.4 / dc->dpiY));
  return true;
}

// ---- The page ----

TViewSizes ViewSizesOf(const TCurveViewX& view) {
  // Without a graph box the box sizes keep their initial values, while the list sizes are still
  // read.
  TViewSizes s;
  if (view.GraphBox()) {
    s.boxWidth = view.GraphBox()->width();
    s.boxHeight = view.GraphBox()->height();
  }
  s.listWidth = view.lbTrends->width();
  s.listHeight = view.lbTrends->height();
  s.listBottom = view.listBottom;
  return s;
}

// Shrinks the page so that picture plus legend keep the height-to-width ratio k they have on
// screen. With a box of 800 x 400 and a list 200 wide beside it, k is 400 / 1000 = 0.4. The band
// keeps its height and follows the page's new left and right edges.
void FitToScreenAspect(const TViewSizes& s, RECT& page, RECT& band) {
  double k = 0;
  if (s.listBottom)
    k = s.boxWidth > 0 ? static_cast<double>(s.boxHeight + s.listHeight) / s.boxWidth : 0;
  else
    k = s.boxWidth + s.listWidth > 0 ? static_cast<double>(s.boxHeight) / (s.boxWidth + s.listWidth) : 0;
  // With nothing measurable on screen both rectangles stay as given; this also keeps k from being
  // a zero divisor below.
  if (k <= 0) return;
  const int w = page.right - page.left, h = page.bottom - page.top, b = band.bottom - band.top;
  int width = w, pictureHeight = 0;
  // With k = 0.4, w = 1000 and b = 100, a page 1400 high has room for the full width, and the
  // picture gets 400. A page 300 high leaves just 200, so the width drops to 200 / 0.4 = 500.
  if (h - b >= w * k) {
    pictureHeight = static_cast<int>(w * k);
  } else {
    width = static_cast<int>((h - b) / k);
    pictureHeight = h - b;
  }
  // The result is centred across the page but stays at its top. The right edge is computed from
  // the left edge already moved, so the order of these two lines matters.
  page.left += (w - width) / 2;
  page.right = page.left + width;
  page.bottom = page.top + b + pictureHeight;
  band.left = page.left;
  band.right = page.right;
}

namespace {
// Gives the picture's share of the space it divides with the legend. The division is between
// integers: 800 and 200 give r = 4 and a share of 0.8. A part of zero or less means no legend
// extent, and the picture takes it all.
double Share(int whole, int part) {
  if (part <= 0) return 1.0;
  const double r = whole / part;
  return r / (r + 1);
}
}  // namespace

// Divides the page below a, the y where the text band ends. The legend goes under the picture or
// to its left, depending on listBottom. The picture is set first because the legend's edge is
// taken from it: on a page from 0 to 1000 with a share of 0.8, the picture starts at 200 and the
// legend ends there.
void SplitPrintedPage(const TViewSizes& s, const RECT& page, int a, RECT* picture, RECT* legend) {
  if (s.listBottom) {
    const double share = Share(s.boxHeight, s.listHeight);
    *picture = RECT{page.left, a, page.right, a + static_cast<int>((page.bottom - a) * share)};
    *legend = RECT{page.left, picture->bottom, page.right, page.bottom};
  } else {
    const double share = Share(s.boxWidth, s.listWidth);
    const int width = static_cast<int>((page.right - page.left) * share);
    *picture = RECT{page.right - width, a + 1, page.right, page.bottom + 1};
    *legend = RECT{page.left + 1, a, picture->left, page.bottom};
  }
}

// The bitmap counterpart of SplitPrintedPage: nothing is scaled, the on-screen sizes are used as
// pixels. Here the page is an output, and its height grows by the text height a.
void SplitBitmapPage(const TViewSizes& s, int a, RECT* page, RECT* picture, RECT* legend) {
  if (s.listBottom) {
    *page = RECT{0, 0, s.boxWidth, a + s.boxHeight + s.listHeight};
    *picture = RECT{0, a, s.boxWidth, a + s.boxHeight};
    *legend = RECT{0, a + s.boxHeight, s.listWidth, a + s.boxHeight + s.listHeight};
  } else {
    *page = RECT{0, 0, s.boxWidth + s.listWidth, a + s.boxHeight};
    *picture = RECT{s.listWidth - 1, a, s.listWidth + s.boxWidth, a + s.boxHeight + 1};
    *legend = RECT{0, a, s.listWidth, a + s.listHeight};
  }
}

// Joins neighbouring lines greedily while the result stays narrower than width, keeping their
// order. No separator is added, so the lines must bring their own spacing. A line that is too wide
// by itself is kept whole on its own row.
void PackTextLines(QStringList& lines, TCanvas& canvas, int width) {
  QStringList out;
  for (int i = 0; i < lines.size();) {
    QString line = lines[i++];
    while (i < lines.size() && canvas.TextWidth(line + lines[i]) < width) line += lines[i++];
    out.push_back(line);
  }
  lines = out;
}

namespace {

// The text mapping of a band: logical units of the page's size, y down, from the band's top-left corner.
struct BandMapping {
  double sx = 1, sy = 1;
  int saved = 0;
  BandMapping(ChartDC& dc, const RECT& band) {
    // The scales are read before the mapping changes, since they describe the page's mapping. The
    // floor of 1e-6 keeps the divisions below from dividing by zero.
    sx = std::max(1e-6, std::fabs(dc.scaleX()));
    sy = std::max(1e-6, std::fabs(dc.scaleY()));
    // There is no destructor to undo the mapping: whoever creates a BandMapping must pass saved to
    // RestoreDC.
    saved = dc.SaveDC();
    const int w = band.right - band.left, h = band.bottom - band.top;
    dc.SetMapMode(qx::chart::MM_ANISOTROPIC);
    // Dividing the band by the old scale keeps a logical unit the same size as on the page, so
    // fonts do not change size. A band 1200 pixels wide at a scale of 2 gets 600 units. The lower
    // limit of 1 avoids a zero extent.
    dc.SetWindowExt(std::max(1, static_cast<int>(w / sx)), std::max(1, static_cast<int>(h / sy)));
    dc.SetViewportExt(std::max(1, w), std::max(1, h));
    dc.SetViewportOrg(band.left, band.top);
  }
};

}  // namespace

// Draws the family lines and then the comment, shrinking the font until they fit the band. On
// return family holds the packed lines and band.bottom marks the height the text needs, which may
// be less or more than the band given. An empty band returns at once with both unchanged.
void DrawTextBlock(const QStringList& comment, QStringList& family, TCanvas& canvas, int minimumSize, RECT& band) {
  if (band.right <= band.left || band.bottom <= band.top) return;
  ChartDC& dc = canvas.dc();
  BandMapping map(dc, band);
  if (canvas.Font.Size() < minimumSize) canvas.Font.SetSize(minimumSize);
  const int width = static_cast<int>((band.right - band.left) / map.sx);
  const int height = static_cast<int>((band.bottom - band.top) / map.sy);
  const QStringList original = family;
  int textHeight = 0;
  // Each pass packs again from the original lines, because a smaller font lets more of them share
  // a row. The loop ends when the text fits or the font is down to minimumSize; in the second case
  // the text may be taller than the band.
  for (;;) {
    family = original;
    PackTextLines(family, canvas, width);
    textHeight = static_cast<int>(canvas.TextHeight(QStringLiteral("V")) * (family.size() + comment.size()) * 1.2);
    if (textHeight <= height || canvas.Font.Size() <= minimumSize) break;
    canvas.Font.SetSize(canvas.Font.Size() - 1);
  }
  // Measured again after the loop, because the font may have shrunk. Rows advance by 1.2 times
  // this height, the same spacing used in textHeight.
  const int v = canvas.TextHeight(QStringLiteral("V"));
  int y = std::max(1, static_cast<int>(v * 0.1));
  canvas.SetBkMode(qx::chart::TRANSPARENT);
  canvas.SetTextAlign(qx::chart::TA_LEFT | qx::chart::TA_TOP);
  for (const QStringList* list : {static_cast<const QStringList*>(&family), &comment})
    for (const QString& line : *list) {
      canvas.TextOut(0, y, line);
      y += static_cast<int>(v * 1.2);
    }
  dc.RestoreDC(map.saved);
  // Converts the text height back to device units with the scale saved at the start. Three rows of
  // height 10 need 36 units, or 72 pixels at a scale of 2. With no text the band collapses to zero
  // height.
  band.bottom = band.top + static_cast<int>(textHeight * map.sy);
}

// Reserves three rows at 1.2 spacing across the page's top, as a first guess that DrawTextBlock
// later corrects. A letter height of 10 gives 36 units, or 72 pixels at a vertical scale of 2. The
// font stays selected in the canvas.
void EstimateTextBand(const RECT& page, RECT& band, TCanvas& canvas, const TFont& font) {
  canvas.Font = font;
  const int k = static_cast<int>(canvas.TextHeight(QStringLiteral("K")) * 3 * 1.2);
  const int device = static_cast<int>(k * std::fabs(canvas.dc().scaleY()));
  band = RECT{page.left, page.top, page.right, page.top + device};
}

// Makes one line for each of six names in the family header. On failure it reports the error
// through OnDetailedError, if set, and returns false with lines empty.
bool BuildFamilyLines(TCurveViewX& view, QStringList& lines) {
  lines.clear();
  ITrendSets* family = view.FamilyOf ? view.FamilyOf() : nullptr;
  auto report = [&](UINT message, HRESULT hr) {
    if (view.OnDetailedError) view.OnDetailedError(TRENDVIEW_ERROR_USUAL, 1152, GUID_NULL, false, message, hr);
    return false;
  };
  if (!family) return report(1054, E_POINTER);
  qx::ComPtr<IFamilyHeader> header;
  const HRESULT hr = family->getHeader(IID_IFamilyHeader, header.put_void());
  // A call that succeeds but yields no header is reported as E_POINTER; otherwise the call's own
  // error code is passed on.
  if (FAILED(hr) || !header) return report(1054, FAILED(hr) ? hr : E_POINTER);
  const tFamilyHeader* h = header->getDataPtr();
  if (!h || !header->getTrendSetsHeaderPtr()) return report(1054, static_cast<HRESULT>(0x80001004));
  // These captions, the values below and the resource ids from 1157 to 1162 are matched by
  // position, so the three must keep the same order.
  const char* const defaults[] = {"Семейство", "Организация", "Предприятие", "Цех", "Модель агрегата", "Агрегат"};
  const char16_t* const values[] = {h->fFamilyName, h->fCompanyName, h->fPlantName,
                                    h->fShopName,   h->fModelName,   h->fMachineName};
  bool missing = false;
  for (int i = 0; i < 6; ++i) {
    QString label;
    if (!LoadResText(static_cast<UINT>(1157 + i), label)) {
      label = QString::fromUtf8(defaults[i]);
      missing = true;
    }
    // A name fills its field at most: one without a terminator ends at the field's end.
    qsizetype n = 0;
    while (n < kTrendNameLength && values[i][n]) ++n;
    QString value = QString::fromUtf16(values[i], n);
    if (value.isEmpty()) value = ResTextOr(1156, QStringLiteral("Не установлено"));
    // The leading spaces and the closing semicolon separate the entries once PackTextLines has
    // joined several of them into one row.
    lines.push_back(QStringLiteral("  ") + label + QStringLiteral(" : ") + value + u';');
  }
  // Reported once after the loop, however many captions had to use their built-in text.
  if (missing && view.OnDetailedError) view.ReportTextFailure();
  return true;
}

// Draws the legend in the list's own coordinates: the mapping stretches the visible list area onto
// rect, so LineRect can be used unchanged at whatever output size.
void DrawLegend(TCurveViewX& view, TCanvas& canvas, const TpictAttr& attributes, bool print, const RECT& rect) {
  const int lw = std::max(1, view.lbTrends->viewport()->width()), lh = std::max(1, view.lbTrends->viewport()->height());
  ChartDC& dc = canvas.dc();
  const int saved = dc.SaveDC();
  dc.SetMapMode(qx::chart::MM_ANISOTROPIC);
  dc.SetWindowExt(lw, lh);
  dc.SetViewportExt(std::max(1, static_cast<int>(rect.right - rect.left)),
                    std::max(1, static_cast<int>(rect.bottom - rect.top)));
  dc.SetViewportOrg(rect.left, rect.top);
  const QColor base = view.lbTrends->palette().color(QPalette::Base);
  // TColor holds red in the low byte and blue in the third, so a base colour of red 255, green
  // 240, blue 200 becomes 0xC8F0FF.
  canvas.Brush = TBrush{static_cast<TColor>(base.red() | (base.green() << 8) | (base.blue() << 16)), false};
  canvas.FillRect(RECT{0, 0, lw, lh});
  for (int i = 0; i < view.lbTrends->count(); ++i) {
    RECT r = view.LineRect(i);
    // Rows scrolled out above the visible area are skipped, so the output starts where the list on
    // screen does.
    if (r.bottom <= 0) continue;
    // A row reaching past the lower edge ends the printed legend, so no row is printed cut off.
    // For a bitmap the row is drawn with its bottom limited to the list's edge.
    if (r.bottom > lh) {
      if (print) break;
      r.bottom = lh;
    }
    view.DrawListItem(canvas, &attributes, view.lbTrends->item(i)->isSelected(), r, i);
  }
  canvas.Pen = TPen{0, 0, 1};
  // The frame is drawn last, over the rows, and needs a clear brush so that it does not paint them
  // over. The flag is then reset so that later fills work.
  canvas.Brush.Clear = true;
  canvas.Rectangle(0, 0, lw, lh);
  canvas.Brush.Clear = false;
  dc.RestoreDC(saved);
}

void DrawPicture(TCurveViewX& view, TCanvas& canvas, const TpictAttr& attributes, bool print, const RECT& rect) {
  if (!view.GraphBox()) return;
  Tpict& p = view.GraphBox()->Picture();
  p.Invalidate(print ? kStateNone : kStateComputed);
  // The current attributes are put back after both a normal return and an exception, so the
  // on-screen picture is not left pointing at the attributes used for this output.
  const TpictAttr* previous = p.current;
  try {
    p.Draw(canvas, attributes, rect);
  } catch (...) {
    p.current = previous;
    throw;
  }
  p.current = previous;
}

// Draws the text band first, because the height it really takes decides where the picture and
// legend go. When printing, the page is divided as given; for a bitmap, the page is an output
// computed from the screen sizes.
void ComposePage(TCurveViewX& view, RECT& page, RECT& band, bool print, TCanvas& canvas, RECT* picture,
                 RECT* legend) {
  QStringList family;
  // A family header that cannot be read does not stop the output: the page is composed without
  // those lines.
  if (view.printFamilyHeader && !BuildFamilyLines(view, family)) family.clear();
  QStringList comment;
  TFont font;
  TColor back = 0xFFFFFF;
  // The parameters are asked for only if they already exist. Otherwise there is no comment, a
  // default font and a white background.
  if (OutputParamsExist()) {
    TfmOutputParams* o = ModuleOutputParams(&view);
    comment = o->Comment();
    font = o->commentFont;
    back = o->commentBackColor;
  }
  canvas.Font = font;
  canvas.Brush = TBrush{back, false};
  {
    // The band is in device pixels, so it is filled with a plain pixel mapping and a zero origin.
    // Restoring the state brings back the page mapping that DrawTextBlock reads its scale from.
    ChartDC& dc = canvas.dc();
    const int saved = dc.SaveDC();
    dc.SetMapMode(qx::chart::MM_TEXT);
    dc.SetViewportOrg(0, 0);
    canvas.FillRect(RECT{band.left, band.top, band.right, band.bottom});
    dc.RestoreDC(saved);
  }
  // DrawTextBlock works on a copy and only the bottom edge is taken over, so the band now ends
  // where the text does.
  RECT drawn = band;
  DrawTextBlock(comment, family, canvas, 7, drawn);
  band.bottom = drawn.bottom;
  const TViewSizes s = ViewSizesOf(view);
  if (print) {
    SplitPrintedPage(s, page, band.bottom, picture, legend);
  } else {
    SplitBitmapPage(s, band.bottom - band.top, &page, picture, legend);
    band.right = page.right;
  }
}

// The shared path of printing and preview: estimate the text band, fit the page to the screen's
// proportions, compose, then draw legend and picture with the printer attributes. The caller's
// rectangle is copied and stays unchanged.
void RenderPage(TCurveViewX& view, TCanvas& canvas, const RECT& pageRect, bool pictureFlag) {
  if (!view.GraphBox()) return;
  Tpict& p = view.GraphBox()->Picture();
  TFont font;
  if (OutputParamsExist()) font = ModuleOutputParams(&view)->commentFont;
  RECT page = pageRect;
  // Needed before the estimate, which measures the font and reads the vertical scale under this
  // mapping. It is set again after the fit, because the page may have become smaller.
  Tpict::SetMapping(canvas.dc(), page);
  RECT band;
  EstimateTextBand(page, band, canvas, font);
  FitToScreenAspect(ViewSizesOf(view), page, band);
  Tpict::SetMapping(canvas.dc(), page);
  RECT picture{}, legend{};
  ComposePage(view, page, band, true, canvas, &picture, &legend);
  DrawLegend(view, canvas, p.printerAttr, true, legend);
  DrawPicture(view, canvas, p.printerAttr, pictureFlag, picture);
}

// Draws a scaled sheet with its content area and returns whether that area fits. Drawing goes to
// an image first and reaches target in one step; target may be null when just the answer is
// wanted. Content is set whenever the paper metrics are valid, even if the result is false.
bool DrawPageSample(QSize box, TColor boxColour, const TPageSample& m, const TRenderPage& render, QPainter* target,
                    RECT* content) {
  if (box.width() <= 0 || box.height() <= 0) return false;
  QImage image(box, QImage::Format_RGB32);
  bool fits = false;
  {
    ChartDC dc(&image);
    TCanvas canvas(dc);
    canvas.Brush = TBrush{boxColour, false};
    canvas.Pen = TPen{boxColour, 0, 1};
    canvas.FillRect(RECT{0, 0, box.width(), box.height()});
    if (m.metricsValid && m.paperWidth > 0 && m.paperHeight > 0) {
      const int w = box.width() - 2 * m.border, h = box.height() - 2 * m.border;
      // Keeps the paper's proportions inside the border. For 210 x 297 paper in a 220 x 320 box
      // with a border of 10, w is 200 and h is 300; the full width needs a height of 282, which
      // fits, so the sheet spans 10 to 210 across and 19 to 301 down.
      const double k = m.paperHeight / m.paperWidth;
      int pw = w, ph = h;
      if (w * k <= h)
        ph = static_cast<int>(w * k);
      else
        pw = static_cast<int>(h / k);
      const RECT paper{(box.width() - pw) / 2, (box.height() - ph) / 2, (box.width() + pw) / 2,
                       (box.height() + ph) / 2};
      canvas.Pen = TPen{0, 0, 1};
      canvas.Brush = TBrush{0xFFFFFF, false};
      canvas.Rectangle(paper);
      // Pixels per paper unit, 200 / 210 = 0.952 in that example. An offset of 5 and a left margin
      // of 20 put the content's left edge at 10 + 25 * 0.952, cut to 33. On the right and bottom,
      // the unprintable strip is what remains of the paper after offset and printable size.
      const double s = pw / m.paperWidth;
      RECT c{static_cast<int>(paper.left + (m.offsetX + m.left) * s),
             static_cast<int>(paper.top + (m.offsetY + m.top) * s),
             static_cast<int>(paper.right - ((m.paperWidth - m.offsetX - m.printableWidth) + m.right) * s),
             static_cast<int>(paper.bottom - ((m.paperHeight - m.offsetY - m.printableHeight) + m.bottom) * s)};
      if (content) *content = c;
      // The area must be non-empty and lie strictly inside the sheet: touching the paper's edge
      // already counts as not fitting.
      fits = c.left < c.right && c.top < c.bottom && c.left > paper.left && c.top > paper.top &&
             c.right < paper.right && c.bottom < paper.bottom;
      if (fits) {
        if (render) {
          render(canvas, c, m.changed);
          // The callback may leave its own mapping behind, so plain pixels are set again.
          dc.SetMapMode(qx::chart::MM_TEXT);
        } else {
          canvas.Pen = TPen{0, 1, 1};
          canvas.Brush = TBrush{0x808080, false};
          canvas.Rectangle(c);
        }
      }
    }
  }
  if (target) target->drawImage(0, 0, image);
  return fits;
}

// ---- Commands ----

namespace {

// Output needs at least one graph and a picture that has reached the drawn state.
bool PictureReady(TCurveViewX& view) {
  if (!view.GraphBox()) return false;
  const Tpict& p = view.GraphBox()->Picture();
  return p.GraphCount() > 0 && p.State() == kStateDrawn;
}

// The common guard of print, preview and page setup: a drawn picture and a readable printer list.
bool OutputGuard(TCurveViewX& view) {
  if (!PictureReady(view)) return false;
  // Refresh runs on each command, so the list and the selected index are current when the command
  // uses them.
  if (Printer()->Refresh() && !Printer()->Printers().isEmpty()) return true;
  QString text, caption;
  // The warning appears only if both its text and caption load; the command is refused either way.
  if (LoadResText(1111, text) && LoadResText(1112, caption))
    TextMessageBox(&view, caption, text, MB_OK | MB_ICONWARNING);
  return false;
}

// Output draws through the same picture object as the screen, so its state is dropped and the view
// drawn anew afterwards.
void Repaint(TCurveViewX& view) {
  if (!view.GraphBox()) return;
  view.GraphBox()->Picture().Invalidate(kStateNone);
  view.Redraw(false);
}

// The returned function keeps a bare pointer to the view, which must therefore outlive its use by
// the preview.
TRenderPage PreviewRender(TCurveViewX* view) {
  return [view](TCanvas& canvas, const RECT& rect, bool changed) {
    ModuleOutputParams(view);
    RenderPage(*view, canvas, rect, changed);
  };
}

}  // namespace

// Serves both printing and saving. Printing forces the printer attributes and locks the choice;
// saving leaves it open, and SaveToBmp reads rbPrinter afterwards. The dialog's result code is
// returned.
int ShowOutputParams(TCurveViewX& view, bool forPrint) {
  TfmOutputParams* o = ModuleOutputParams(&view);
  const UINT id = forPrint ? 58 : 1169;
  const char* fallback = forPrint ? "Параметры печати комментариев" : "Параметры сохранения в файл .bmp";
  QString caption;
  if (!LoadResText(id, caption)) {
    caption = QString::fromUtf8(fallback);
    if (view.OnDetailedError)
      view.OnDetailedError(TRENDVIEW_ERROR_USUAL, 1083, GUID_NULL, false, 1084, CURVEVIEW_E_NOTEXT);
  }
  o->setWindowTitle(caption);
  if (forPrint) o->rbPrinter->setChecked(true);
  o->rgGraphParams->setEnabled(!forPrint);
  o->Prepare();
  return ExecDialog(o);
}

// A refused guard or a cancelled dialog returns S_OK, since nothing failed; E_FAIL is for a device
// or file that could not be used. The preview passes false to skip the printer choice, but the
// output parameters are still asked for.
HRESULT PrintPage(TCurveViewX& view, bool showDialog) {
  if (!OutputGuard(view)) return S_OK;
  TPrinter* printer = Printer();
  if (showDialog) {
    qx::chart::PrinterSetup setup;
    setup.hasDevice = true;
    setup.printerName = printer->PrinterName();
    setup.pdf = printer->Printers().size() == 1 && setup.printerName == qx::chart::pdfStandInName();
    if (!qx::chart::chartDialogs().printDialog(setup, &view)) return S_OK;
    const int chosen = static_cast<int>(printer->Printers().indexOf(setup.printerName));
    // A name not found in the list leaves the earlier selection in place.
    if (chosen >= 0) printer->SetPrinterIndex(chosen);
  }
  if (ShowOutputParams(view, true) != QDialog::Accepted) return S_OK;
  // Runs on each way out from here on, exceptions included: the view is enabled again and the
  // screen picture, which printing has redrawn for the printer, is rebuilt.
  struct Restore {
    TCurveViewX& view;
    ~Restore() {
      view.setEnabled(true);
      Repaint(view);
      view.lbTrends->viewport()->update();
    }
  } restore{view};
  TWaitCursor wait;
  QCoreApplication::processEvents();
  view.setEnabled(false);
  // Fallback values that remain if the printer has no mode to read. Orientation 1 is portrait, as
  // PageSetup stores it.
  int paper = 9, orientation = 1;
  GetPrinterPaper(printer->PrinterIndex(), &paper, &orientation);
  std::unique_ptr<QPrinter> device = qx::chart::makeNamedPrinter(printer->PrinterName(), paper, orientation,
                                                                 QString::fromUtf8(kPrintDocumentName));
  if (!device) return E_FAIL;
  const qx::chart::DeviceCaps caps = qx::chart::deviceCaps(*device);
  Tpict& p = view.GraphBox()->Picture();
  int xs[2] = {p.printParams.marginLeft, p.printParams.marginRight};
  int ys[2] = {p.printParams.marginTop, p.printParams.marginBottom};
  if (!MmToDevice(&caps, xs, ys, 2, 2)) return E_FAIL;
  int horz = 0, vert = 0, pw = 0, ph = 0, ox = 0, oy = 0;
  GetPageMetrics(&caps, &horz, &vert, &pw, &ph, &ox, &oy);
  // Margins are taken off the printable area, not the sheet. With 236 pixels on each side and a
  // printable width of 4800, the page runs from 236 to 4564.
  const RECT page{xs[0], ys[0], horz - xs[1], vert - ys[1]};
  // The stand-in's file is replaced only by a PDF written whole.
  qx::report::PrintDevice target(*device);
  QPainter painter;
  if (!painter.begin(&target.get())) return E_FAIL;
  try {
    // Moves the origin from the sheet's corner to that of the printable area, which the page
    // rectangle is measured from.
    painter.translate(ox, oy);
    ChartDC dc(&painter);
    TCanvas canvas(dc);
    RenderPage(view, canvas, page, true);
  } catch (...) {
    // The painter is ended while its device still exists, and then the exception goes on to the
    // caller.
    painter.end();
    throw;
  }
  if (!painter.end()) return E_FAIL;
  // Finishing comes after painter.end(), when the drawing is complete. If it fails, the wait
  // cursor is paused and the view enabled first, so the message can be answered normally.
  if (!target.finish()) {
    wait.pause();
    view.setEnabled(true);
    TextMessageBox(&view, QString(), SaveErrorMessage(target.file()), MB_OK | MB_ICONERROR);
    return E_FAIL;
  }
  return S_OK;
}

void PrintPreview(TCurveViewX& view) {
  if (!OutputGuard(view)) return;
  TfmPreview* preview = nullptr;
  {
    TWaitCursor wait;
    preview = ModulePreview();
    // The preview gets a pointer to the picture's own print parameters, not a separate set.
    preview->Prepare(&view.GraphBox()->Picture().printParams, view.OnDetailedError);
    preview->renderPage = PreviewRender(&view);
    preview->printAction = [v = &view] { PrintPage(*v, false); };
  }
  preview->Showing();
  ExecDialog(preview);
  Repaint(view);
}

void PageSetup(TCurveViewX& view) {
  if (!OutputGuard(view)) return;
  Tpict& p = view.GraphBox()->Picture();
  TfmPageSetup* setup = nullptr;
  {
    TWaitCursor wait;
    QCoreApplication::processEvents();
    setup = ModulePageSetup();
    setup->ApplyTexts(view.OnDetailedError);
    // The sample shows just the chart, without text band or legend, and ignores the changed flag:
    // the picture is rebuilt at each call.
    setup->renderPage = [v = &view](TCanvas& canvas, const RECT& rect, bool) {
      DrawPicture(*v, canvas, v->GraphBox()->Picture().printerAttr, true, rect);
    };
    setup->SetMargins(p.printParams.marginLeft, p.printParams.marginRight, p.printParams.marginTop,
                      p.printParams.marginBottom);
    setup->cbPrinters->clear();
    setup->cbPrinters->addItems(Printer()->Printers());
    setup->cbPrinters->setCurrentIndex(Printer()->PrinterIndex());
    setup->PrinterChoice();
  }
  const int result = ExecDialog(setup);
  Repaint(view);
  // Accepted settings whose content area does not fit the sheet are dropped, and the earlier
  // margins, printer and paper remain.
  if (result == QDialog::Accepted && setup->fits) {
    // Margin counts top, bottom, left, right from 0, while SetMargins takes left, right, top,
    // bottom; keep the two orders apart when changing either.
    p.printParams.marginLeft = setup->Margin(2);
    p.printParams.marginRight = setup->Margin(3);
    p.printParams.marginTop = setup->Margin(0);
    p.printParams.marginBottom = setup->Margin(1);
    int index = setup->cbPrinters->currentIndex();
    if (index < 0 || index >= Printer()->Printers().size()) index = Printer()->PrinterIndex();
    const int paper = setup->cbPaper->currentIndex() >= 0 ? setup->cbPaper->currentData().toInt() : 9;
    // This also makes the printer chosen in the dialog the selected one.
    SetPrinterPaper(index, paper, setup->rbPortrait->isChecked() ? 1 : 2);
  }
  view.FocusBox();
}

void LineOptions(TCurveViewX& view, int tag, bool checked) {
  if (!view.GraphBox()) return;
  Tpict& p = view.GraphBox()->Picture();
  // Switches are ignored until a picture with an active graph has been drawn.
  if (p.GraphCount() == 0 || p.State() != kStateDrawn || !p.ActiveGraph()) return;
  switch (tag) {
    case 0:
      p.params.showApproximation = checked;
      // The approximation switch leaves the axis ranges alone, so dropping to the computed state
      // and redrawing is enough.
      p.Invalidate(kStateComputed);
      view.Redraw(false);
      break;
    case 1:
      p.params.showPrognosis = checked;
      // The prognosis switch reapplies the range rules on the argument axis, if there is one, and
      // on each value axis. Both scales are then reset through a step of 0.
      if (p.ArgumentAxis()) p.ArgumentAxis()->ApplyRangeRules();
      for (int i = 0; i < p.AxisCount(); ++i) p.ValueAxis(i)->ApplyRangeRules();
      view.resetScales = true;
      view.ScaleXStep(0);
      // Raised again before the second call, so that both steps start with it set whatever the
      // first does to it.
      view.resetScales = true;
      view.ScaleYStep(0);
      break;
    case 2:
      p.params.showLevelLines = checked;
      // Level lines concern the value axes, so the argument axis and its scale are left as they
      // are.
      for (int i = 0; i < p.AxisCount(); ++i) p.ValueAxis(i)->ApplyRangeRules();
      view.resetScales = true;
      view.ScaleYStep(0);
      p.Invalidate(kStateNone);
      view.Redraw(false);
      break;
    default:
      break;
  }
}

// Only the sign of trend matters here: it tells the dialog whether the call was made for a
// particular trend. With no list item selected, the first one is used.
void ViewProperties(TCurveViewX& view, int trend) {
  try {
    if (!view.GraphBox()) return;
    Tpict& p = view.GraphBox()->Picture();
    TfmGrOptions* dialog = ModuleGrOptions(&view);
    const int item = view.ItemIndex();
    dialog->Prepare(view.displayStorage.get(), p.screenAttr, p.printerAttr, p.IndexOf(p.ActiveGraph()),
                    item < 0 ? 0 : item, trend >= 0);
    if (ExecDialog(dialog) != QDialog::Accepted) return;
    // The dialog edits copies, so cancelling leaves the picture's attributes untouched. After
    // acceptance the layout, picture and legend are all refreshed, since each may depend on them.
    p.screenAttr = dialog->screenCopy;
    p.printerAttr = dialog->printerCopy;
    p.Invalidate(kStateNone);
    view.RefreshLayout();
    view.Redraw(false);
    view.lbTrends->viewport()->update();
  } catch (...) {
    if (view.OnShortError) view.OnShortError(TRENDVIEW_ERROR_USUAL, 1045, GUID_NULL, true);
  }
}

void SaveToBmp(TCurveViewX& view) {
  if (!view.GraphBox() || !view.FamilyOf || !view.FamilyOf() || !PictureReady(view)) return;
  Tpict& p = view.GraphBox()->Picture();
  if (ShowOutputParams(view, false) != QDialog::Accepted) return;
  TfmOutputParams* o = ModuleOutputParams(&view);
  // A reference to the picture's own attributes, chosen by the dialog that was just accepted.
  const TpictAttr& attributes = o->rbPrinter->isChecked() ? p.printerAttr : p.screenAttr;
  qx::ui::FileDialogOptions fo;
  QString title;
  if (!LoadResText(1154, title)) {
    title = QStringLiteral("Сохранить изображение в файл .bmp");
    view.ReportTextFailure();
  }
  fo.title = title.toStdU16String();
  fo.filter = u"Bitmaps (*.bmp)|*.bmp";
  fo.defaultSuffix = u"bmp";
  fo.mustExist = false;
  const std::optional<std::u16string> chosen = qx::ui::showSaveFileDialog(fo, &view);
  QString fileName;
  if (chosen) {
    const QFileInfo info(QString::fromStdU16String(*chosen));
    // The last suffix is replaced: "trend.png" becomes "trend.bmp" and "a.b.png" becomes
    // "a.b.bmp". A name without a suffix simply gets one added.
    fileName = info.path() + u'/' + info.completeBaseName() + QStringLiteral(".bmp");
    if (info.suffix().isEmpty()) fileName = info.filePath() + QStringLiteral(".bmp");
    try {
      // Declared inside the try block, so on an exception the view is enabled before the handler
      // shows its message.
      struct Restore {
        TCurveViewX& view;
        ~Restore() { view.setEnabled(true); }
      } restore{view};
      TWaitCursor wait;
      QCoreApplication::processEvents();
      view.setEnabled(false);
      const TViewSizes s = ViewSizesOf(view);
      const int w = s.listBottom ? s.boxWidth : s.boxWidth + s.listWidth;
      const int h = s.listBottom ? s.boxHeight + s.listHeight : s.boxHeight;
      qx::chart::CDibBitmap bitmap;
      // The text height is not known until the page is composed, so twice the height of picture
      // and legend is reserved for the working bitmap.
      if (!bitmap.Create(std::max(1, w), std::max(1, 2 * h))) throw std::runtime_error("bitmap");
      RECT page{0, 0, w, h}, picture{}, legend{};
      {
        TCanvas canvas(*bitmap.GetDC());
        canvas.Brush = TBrush{0xFFFFFF, false};
        canvas.FillRect(RECT{0, 0, w, 2 * h});
        TFont font = o->commentFont;
        RECT band{0, 0, w, 0};
        EstimateTextBand(page, band, canvas, font);
        // Replaces page with the composed size, and its bottom becomes the height of the final
        // bitmap.
        ComposePage(view, page, band, false, canvas, &picture, &legend);
        // The picture is drawn before the legend here. With the list at the side their rectangles
        // share a column, and the legend's frame ends up on top.
        DrawPicture(view, canvas, attributes, false, picture);
        DrawLegend(view, canvas, attributes, false, legend);
      }
      qx::chart::CDibBitmap out;
      // Cuts off the unused rows: with h = 600 and 72 rows of text, 672 of the 1200 working rows
      // are copied.
      const int composedHeight = std::max(1, static_cast<int>(page.bottom));
      if (!out.Create(std::max(1, w), composedHeight)) throw std::runtime_error("bitmap");
      if (QPainter* copy = out.GetDC()->painter()) copy->drawImage(0, 0, *bitmap.surface());
      // Written beside the name and renamed over it when whole: a failed save keeps the old file.
      qx::chart::CAutoWFile file(QFile::encodeName(fileName).toStdString());
      if (!file.IsOpen()) throw std::runtime_error("open");
      if (!out.WriteFile(file.Handle()) || !file.Commit()) throw std::runtime_error("write");
      wait.pause();
      view.setEnabled(true);
      TextMessageBox(&view, QString(), SavedMessage(fileName), MB_OK | MB_ICONINFORMATION);
    } catch (...) {
      // Failures in creating, opening, writing or committing all end here, with one message for
      // the user and one report to the host.
      TextMessageBox(&view, QString(), SaveErrorMessage(fileName), MB_OK | MB_ICONERROR);
      if (view.OnShortError) view.OnShortError(TRENDVIEW_ERROR_USUAL, 1152, GUID_NULL, true);
    }
  }
  // Also runs when the file dialog was cancelled.
  Repaint(view);
}

}  // namespace curveview
