// The spectrum graph: the element's spectrum mask and the point's bands over a spectrum, drawn
// after it and erased by copying back what lay under them; the band fill's raster operation.
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module.h"
#include "panes.h"
#include "signalarray.h"

namespace svo {

using namespace qx::chart;

namespace {

// Device pixels of the mask segments' save-under margin and the band lines' half width
// (logical units).
constexpr int kMaskMargin = 10;
constexpr int kBandLineHalf = 3;

double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// n device pixels in logical units, at least one unit a pixel.
SIZE logicalPixels(const ChartDC& dc, int n) {
  // One logical unit can cover several pixels, and the converted offset then falls below n; the
  // max keeps it at n or more. With n = 10 an offset of 4 gives 10, while one of 25 stays 25.
  const POINT p = OffsetPointLogical(dc, {0, 0}, {n, n});
  return {std::max(std::abs(p.x), n), std::max(std::abs(p.y), n)};
}

// Saves the screen under the rectangle into the box, into the pixels of `spare` when they have
// the size (a band is drawn over and over at one place: its buffers are kept between passes).
void saveBox(ChartDC* dc, SavedBox& box, const RECT& r, QImage& spare) {
  QImage* image = dc->image();
  const QRect dev = image ? dc->toDeviceRect(r).intersected(image->rect()) : QRect();
  // The fast path needs a spare with exactly the size and format of the clipped rectangle, and
  // four bytes a pixel. Otherwise the box makes its own copy and the spare is left as it was. A
  // null image gives an empty dev, so the later tests do not reach it.
  if (dev.isEmpty() || image->depth() != 32 || spare.size() != dev.size() || spare.format() != image->format()) {
    box.Save(dc, r);
    return;
  }
  box.rect = r;
  const uchar* base = image->constBits();
  const qsizetype stride = image->bytesPerLine();
  uchar* to = spare.bits();
  const qsizetype toStride = spare.bytesPerLine();
  for (int y = 0; y < dev.height(); ++y)
    std::memcpy(to + y * toStride, base + (dev.top() + y) * stride + dev.left() * 4,
                static_cast<size_t>(dev.width()) * 4);
  // The buffer moves into the box, and box.at keeps its top left corner in device pixels, which
  // restoreBox needs to put the rows back.
  box.pixels = std::move(spare);
  spare = QImage();
  box.at = dev.topLeft();
}

// Copies a saved box back: row by row straight into a 32-bit screen image, else by the box's own
// painter copy. The box is emptied; its pixels go to `spare` when one is given.
void restoreBox(ChartDC* dc, SavedBox& box, QImage* spare = nullptr) {
  QImage* image = dc->image();
  // Pixels are written straight only into an image that shares them with no other: a shared one
  // would be copied by the write and the context would go on drawing into the old pixels.
  if (!box.IsSaved() || !image || !image->isDetached() || image->depth() != 32 ||
      box.pixels.format() != image->format()) {
    // On this path spare is not filled, so the next saveBox for the same place may have to make a
    // copy of its own.
    box.Restore(dc);
    return;
  }
  // The image may have become smaller since the saving: rows and columns beyond it are cut off,
  // and the source pointer is offset to match.
  const QRect r = QRect(box.at, box.pixels.size()).intersected(image->rect());
  if (!r.isEmpty()) {
    uchar* base = image->bits();
    const qsizetype stride = image->bytesPerLine();
    for (int y = 0; y < r.height(); ++y)
      std::memcpy(base + (r.top() + y) * stride + r.left() * 4,
                  box.pixels.constScanLine(r.top() - box.at.y() + y) + (r.left() - box.at.x()) * 4,
                  static_cast<size_t>(r.width()) * 4);
    dc->Touch(r);
  }
  if (spare) *spare = std::move(box.pixels);
  box.Free();
}

// Logical y grows upwards, so top takes the larger y plus the margin. Points (10, 20) and (30, 5)
// with a margin of 2 give left 8, top 22, right 32 and bottom 3.
RECT boundsOf(POINT a, POINT b, SIZE margin) {
  return {std::min(a.x, b.x) - margin.cx, std::max(a.y, b.y) + margin.cy, std::max(a.x, b.x) + margin.cx,
          std::min(a.y, b.y) - margin.cy};
}

}  // namespace

void FillBandArea(QImage& image, const QRect& deviceRect, COLORREF fill, COLORREF brush) {
  const QRect r = deviceRect.intersected(image.rect());
  if (r.isEmpty()) return;
  // A format other than these three is converted to RGB32, which replaces the image the caller
  // passed in.
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
      image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_RGB32);
  // QRgb is 0xAARRGGBB; the operation works on the colour bits alike, so the brush and the fill
  // are put into the same layout.
  const uint32_t s = qRgb(GetRValue(fill), GetGValue(fill), GetBValue(fill)) & 0xFFFFFF;
  const uint32_t p = qRgb(GetRValue(brush), GetGValue(brush), GetBValue(brush)) & 0xFFFFFF;
  uchar* base = image.bits();
  const qsizetype stride = image.bytesPerLine();
  for (int y = r.top(); y <= r.bottom(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(base + y * stride);
    for (int x = r.left(); x <= r.right(); ++x) {
      const uint32_t d = line[x];
      // The top byte of the pixel is kept; the operation sees and changes the 24 colour bits.
      line[x] = (d & 0xFF000000u) | (BandFillRop(p, s, d & 0xFFFFFF) & 0xFFFFFF);
    }
  }
}

CSpectrumGraph::CSpectrumGraph(CAxe* axeX, CAxe* axeY, const float* data, int count, double start, double step,
                               CUIOptions* attributes)
    : CSimpleDataGraphT<float, double>(axeX, axeY, data, count, start, step, attributes) {}

CSpectrumGraph::~CSpectrumGraph() { FreeMaskBitmaps(); }

CSV_UIOptions* CSpectrumGraph::Options() const { return dynamic_cast<CSV_UIOptions*>(attrs_); }

const CSV_SpectrumAttr* CSpectrumGraph::Attr() const {
  CSV_UIOptions* o = Options();
  return o ? &o->CurrentSpectrumAttr() : nullptr;
}

// Null unless the mask has at least one point and both arrays, so callers may read entry 0 and
// entry count - 1 without checks of their own.
const ElementMask* CSpectrumGraph::Mask() const {
  CSV_UIOptions* o = Options();
  const CSV_DOSignal* s = Signal();
  const CSV_DOSignalArray* array = o ? o->GetSignalArray() : nullptr;
  const ElementMask* m = s && array ? array->FindElementMask(s->elementIdent()) : nullptr;
  return m && m->count >= 1 && m->frequencies && m->levels ? m : nullptr;
}

const std::array<SavedBox, 3>* CSpectrumGraph::BandSaved(int index) const {
  return index >= 0 && index < static_cast<int>(bandSaved_.size()) ? &bandSaved_[static_cast<size_t>(index)]
                                                                     : nullptr;
}

bool CSpectrumGraph::GetYRange(double x1, double x2, double* min, double* max) const {
  bool any = CSimpleDataGraphT<float, double>::GetYRange(x1, x2, min, max);
  const ElementMask* m = Mask();
  CSV_UIOptions* o = Options();
  // Mask levels in a unit other than the displayed one would distort the range, so they are left
  // out.
  if (!m || !o || m->unitIndex != o->unitIndex() || !min || !max) return any;
  for (int i = 0; i < m->count; ++i) {
    const double f = m->frequencies[i], v = m->levels[i];
    // Points exactly on x1 or x2 count. Without spectrum values in the range, the first mask point
    // sets both limits; with a spectrum from 0 to 2, a mask level of 5 raises the maximum to 5.
    if (f < x1 || f > x2) continue;
    *min = any ? std::min(*min, v) : v;
    *max = any ? std::max(*max, v) : v;
    any = true;
  }
  return any;
}

// Widens the limits it is given and does not initialise them: the caller passes in the spectrum's
// own extents. Bands extend the frequency range, the mask both ranges.
void CSpectrumGraph::GetExtents(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax) {
  if (!yMin || !yMax || !xMin || !xMax) return;
  if (const CSV_DOSignal* s = Signal())
    for (const BandInstance& b : s->bands()) {
      if (!b.valid || b.unitIndex != unitIndex) continue;
      *xMin = std::min(*xMin, b.low);
      *xMax = std::max(*xMax, b.high);
    }
  // The first and last mask frequencies are taken as its ends, which holds for a mask in ascending
  // order.
  const ElementMask* m = Mask();
  if (!m || m->unitIndex != unitIndex) return;
  *xMin = std::min(*xMin, static_cast<double>(m->frequencies[0]));
  *xMax = std::max(*xMax, static_cast<double>(m->frequencies[m->count - 1]));
  for (int i = 0; i < m->count; ++i) {
    *yMin = std::min(*yMin, static_cast<double>(m->levels[i]));
    *yMax = std::max(*yMax, static_cast<double>(m->levels[i]));
  }
}

void CSpectrumGraph::DrawExtra(ChartDC* dc, bool draw) {
  if (!dc) return;
  captions_.clear();
  const int n = Signal() ? static_cast<int>(Signal()->bands().size()) : 0;
  // A box saved later may contain what was drawn earlier, so erasing runs exactly backwards: the
  // mask first, then the bands from last to first. The captions are emptied in both cases and
  // filled again by drawing.
  if (draw) {
    for (int i = 0; i < n; ++i) DrawBand(dc, i, true);
    DrawMask(dc, true);
  } else {
    DrawMask(dc, false);
    for (int i = n - 1; i >= 0; --i) DrawBand(dc, i, false);
  }
}

void CSpectrumGraph::FreeMaskBitmaps() {
  for (SavedBox& b : maskSaved_) b.Free();
}

void CSpectrumGraph::SaveAndLine(ChartDC* dc, POINT a, POINT b) {
  SavedBox box;
  // The segments come back in the order they were put away, so the last spare is the one of the
  // same segment in the pass before (the same size while the view stays).
  QImage spare;
  if (!maskSpare_.empty()) {
    spare = std::move(maskSpare_.back());
    maskSpare_.pop_back();
  }
  // The pixels have to be saved before the line is drawn. The margin makes the box wider than the
  // bare segment, so that the width of the pen is covered as well.
  saveBox(dc, box, boundsOf(a, b, logicalPixels(*dc, kMaskMargin)), spare);
  maskSaved_.push_back(std::move(box));
  dc->MoveTo(a.x, a.y);
  dc->LineTo(b.x, b.y);
}

void CSpectrumGraph::DrawMask(ChartDC* dc, bool draw) {
  const CSV_SpectrumAttr* attr = Attr();
  const ElementMask* m = Mask();
  CSV_UIOptions* o = Options();
  if (!dc || !attr || !attr->Block().twoD || !attr->Block().mask || !m || !o || m->unitIndex != o->unitIndex())
    return;
  if (!draw) {
    maskSpare_.clear();
    // Neighbouring segments share corners, and a later box holds part of an earlier line;
    // restoring from the last to the first brings back the untouched picture.
    for (auto it = maskSaved_.rbegin(); it != maskSaved_.rend(); ++it)
      if (it->IsSaved()) restoreBox(dc, *it, &maskSpare_.emplace_back());
  }
  // A drawing pass starts from an empty list too: boxes left from before are dropped, not copied
  // back.
  FreeMaskBitmaps();
  maskSaved_.clear();
  if (!draw || !axeX_ || !axeY_) return;
  IGrLineAttr* la = GetLineAttr();
  CGrPen* pen = la ? la->GetSpectrumMaskPen() : nullptr;
  const LOGPEN old = dc->SelectPen(pen && pen->IsCreated() ? pen->GetLogPen() : LOGPEN{});
  const double f1 = axeX_->GetViewMin(), f2 = axeX_->GetViewMax();
  const double a1 = axeY_->GetViewMin(), a2 = axeY_->GetViewMax();
  auto at = [&](double f, double level) {
    int x = 0, y = 0;
    axeX_->ValueToPos(f, &x);
    axeY_->ValueToPos(level, &y);
    return POINT{x + xOffset_, y + yOffset_};
  };
  double curF = clampTo(m->frequencies[0], f1, f2);
  double prev = m->levels[0];
  // The mask is drawn as a staircase: a level holds until the next frequency, where a vertical
  // line leads to the new level. Points (10, 1) and (20, 3) give a horizontal at 1 from 10 to 20,
  // a vertical at 20 from 1 to 3, then a horizontal at 3 to the right edge of the view.
  for (int i = 1; i < m->count; ++i) {
    const double f = m->frequencies[i], level = m->levels[i];
    // Steps left of the view, or with both levels beyond the same edge, are not drawn. curF and
    // prev still advance, so the next step starts at the right place.
    const bool skip = f <= f1 || (prev >= a2 && level >= a2) || (prev <= a1 && level <= a1);
    if (!skip) {
      const double fc = clampTo(f, f1, f2), lc = clampTo(level, a1, a2);
      // A level outside the view gets no horizontal part; clamping it would draw a false line
      // along the edge.
      if (prev >= a1 && prev <= a2) SaveAndLine(dc, at(curF, prev), at(fc, prev));
      if (f >= f2) break;
      SaveAndLine(dc, at(fc, clampTo(prev, a1, a2)), at(fc, lc));
      if (i == m->count - 1) SaveAndLine(dc, at(fc, lc), at(f2, lc));
    }
    curF = clampTo(f, f1, f2);
    prev = level;
  }
  const double last = m->levels[m->count - 1];
  // The mask ends left of the view: its last level still holds and runs across the whole width.
  if (m->frequencies[m->count - 1] <= f1 && last > a1 && last < a2) SaveAndLine(dc, at(f1, last), at(f2, last));
  dc->SelectPen(old);
}

void CSpectrumGraph::DrawBand(ChartDC* dc, int index, bool draw) {
  const CSV_DOSignal* s = Signal();
  if (!dc || !s || index < 0 || index >= static_cast<int>(s->bands().size())) return;
  const CSV_SpectrumAttr* attr = Attr();
  CSV_UIOptions* o = Options();
  if (!attr || !o) return;
  const SpectrumBlock& blk = attr->Block();
  const BandInstance& band = s->bands()[static_cast<size_t>(index)];
  if (!blk.twoD || (!blk.absoluteBands && !blk.relativeBands) || band.unitIndex != o->unitIndex()) return;
  if (bandSaved_.size() < s->bands().size()) bandSaved_.resize(s->bands().size());
  if (bandSpare_.size() < s->bands().size()) bandSpare_.resize(s->bands().size());
  // Slot 0 holds the filled area, slot 1 the low line and slot 2 the high line. Drawing saves them
  // in the order 2, 1, 0, so restoring from 0 upwards undoes the last step first.
  std::array<SavedBox, 3>& saved = bandSaved_[static_cast<size_t>(index)];
  if (!draw) {
    std::array<QImage, 3>& spare = bandSpare_[static_cast<size_t>(index)];
    for (size_t k = 0; k < saved.size(); ++k)
      if (saved[k].IsSaved()) restoreBox(dc, saved[k], &spare[k]);
    return;
  }
  const CSV_DOSignalArray* array = o->GetSignalArray();
  bool shown = false;
  if (band.bandType == 1) {
    shown = blk.absoluteBands != 0;
  } else if (blk.relativeBands && band.valid) {
    // A band of another type needs valid limits; in rpm or orders it must also be of central type
    // 3 and tied to the active run speed.
    shown = blk.hz || (band.centralType == 3 && array && band.tachoIdent == array->activeRunSpeed());
  }
  if (!shown || !axeX_) return;
  if (band.low >= axeX_->GetViewMax() || band.high <= axeX_->GetViewMin()) return;
  int low = 0, high = 0;
  axeX_->ValueToPos(band.low, &low);
  axeX_->ValueToPos(band.high, &high);
  low += xOffset_;
  high += xOffset_;
  if (low == high) return;
  const int left = clip_.left, right = clip_.right;
  const int base = std::min(clip_.top, clip_.bottom);
  const int top = base + drawB_;
  const SIZE px = logicalPixels(*dc, 1);
  // The area stays one pixel off the left line, the base and the top. With a clip from 0 to 500, a
  // band from 100 to 600 and a pixel of one unit, it runs from 101 to 500.
  const RECT area{std::max(left, low) + px.cx, top - px.cy, std::min(high, right), base + px.cy};
  IGrLineAttr* la = GetLineAttr();
  auto* lines = dynamic_cast<CSV_LineAttr*>(la);
  CGrPen* bandPen = la ? la->GetBandLinePen() : nullptr;
  LOGPEN pen{PS_SOLID, {1, 0}, lines ? lines->v.BandLineColor : 0};
  if (bandPen && bandPen->IsCreated()) pen.lopnColor = bandPen->GetLogPen().lopnColor;
  const LOGPEN old = dc->SelectPen(pen);
  std::array<QImage, 3>& spare = bandSpare_[static_cast<size_t>(index)];
  auto line = [&](int x, SavedBox& box, QImage& buffer) {
    saveBox(dc, box, RECT{x - kBandLineHalf, area.top, x + kBandLineHalf, area.bottom}, buffer);
    dc->MoveTo(x, base);
    dc->LineTo(x, top);
  };
  if (high <= right) line(high, saved[2], spare[2]);
  if (low >= left) line(low, saved[1], spare[1]);
  dc->SelectPen(old);
  if (lines && lines->IsFillBand() && area.right > area.left && area.top > area.bottom) {
    saveBox(dc, saved[0], area, spare[0]);
    IPaneAttr* pane = PictAttr() ? PictAttr()->GetPaneAttr() : nullptr;
    const COLORREF back = pane ? pane->GetBackColor() : 0;
    QImage* image = dc->image();
    QPainter* p = dc->painter();
    const QRect dev = image ? dc->toDeviceRect(area).intersected(image->rect()) : QRect();
    if (!dev.isEmpty() && p && p->isActive()) {
      const QImage::Format f = image->format();
      if (image->isDetached() &&
          (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied)) {
        // The raster engine draws straight into the image's pixels: the operation works on them.
        FillBandArea(*image, dev, lines->GetFillBandColor(), back);
      } else {
        QImage part = image->copy(dev);
        FillBandArea(part, part.rect(), lines->GetFillBandColor(), back);
        p->save();
        // Source mode replaces the pixels instead of blending them; save and restore bring the
        // painter's own mode back.
        p->setCompositionMode(QPainter::CompositionMode_Source);
        p->drawImage(dev.topLeft(), part);
        p->restore();
      }
      dc->Touch(dev);
    }
  }
  // Only bands that are shown get an entry, so positions here differ from band indices. The text
  // may be empty, and FindCaptionAt skips such entries.
  captions_.push_back({area, GetBandCaption(band, array, o->GetLanguage())});
}

// Limits of 10.4 and 99.6 read "10 - 100" with the unit text. For central type 3, a central value
// of 2 on source N with ranges of 5 above and 3 below reads "2.0 x N  (+5 -3) %", or with the unit
// text instead of the percent sign for band type 2. An unknown source or definition gives an empty
// text.
QString CSpectrumGraph::GetBandCaption(const BandInstance& band, const CSV_DOSignalArray* array, LANGID language) {
  if (band.bandType == 1 || band.centralType == 2)
    return QString::asprintf("%.0f", band.low) + QStringLiteral(" - ") + QString::asprintf("%.0f", band.high) +
           u' ' + svoText(language, 2066);
  if (band.centralType != 3 || !array) return {};
  const RunSpeedTableEntry* source = nullptr;
  for (const RunSpeedTableEntry& e : array->runSpeedTable())
    if (e.ident == band.tachoIdent) source = &e;
  const BandDefinition* d = array->FindBandDefinition(band.ident);
  if (!source || !d) return {};
  return QString::asprintf("%.1f", static_cast<double>(d->centralValue)) + QStringLiteral(" x ") +
         QString::fromStdU16String(source->name) + QStringLiteral("  (+") +
         QString::asprintf("%.0f", static_cast<double>(d->highRange)) + QStringLiteral(" -") +
         QString::asprintf("%.0f", static_cast<double>(d->lowRange)) + QStringLiteral(") ") +
         (band.bandType == 2 ? svoText(language, 2066) : QStringLiteral("%"));
}

}  // namespace svo
