// The report model built from the report data, the time axis and the two pictures.
#include "FindingsReport/FindingsReport.h"

#include <QPainter>

#include <algorithm>
#include <limits>

#include "qxfw/registry.h"

namespace findingsreport {

// The resource text is copied into a string before the loader goes out of scope, so the result
// does not depend on the loader's lifetime.
QString arText(UINT id) {
  TResLoader loader(kResourceLibrary);
  return QString::fromStdU16String(std::u16string(loader.w(id).view()));
}

// Gives a null QImage when the module cannot be had, the resource is empty or its bytes do not
// decode, so a caller has to allow for a missing logo.
QImage arLogo(bool english) {
  TResLoader loader(kResourceLibrary);
  QImage img;
  if (HMODULE h = loader.Module()) {
    const std::vector<uint8_t> bytes = qx::loadResourceImage(h, english ? u"LOGO_EN" : u"LOGO_RU");
    if (!bytes.empty()) img.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  }
  return img;
}

namespace {

// Stops at the first zero or after n characters, whichever comes first, so a fixed-size field
// filled to its last character needs no terminator.
QString textOf(const char16_t* s, size_t n) {
  size_t len = 0;
  while (len < n && s[len]) ++len;
  return QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(len));
}

template <size_t N>
QString textOf(const char16_t (&s)[N]) {
  return textOf(s, N);
}

// The result stays all zero if the conversion fails. No time zone is applied: the fields show the
// time as it is stored.
SYSTEMTIME systemTimeOf(const FILETIME& t) {
  SYSTEMTIME s{};
  FileTimeToSystemTime(&t, &s);
  return s;
}

// Both ends are FILETIME values as 64-bit numbers. The period only ever grows, so a point inside
// it changes nothing.
struct Period {
  uint64_t from, to;
  void widen(const FILETIME& t) {
    const uint64_t v = ftValue(t);
    if (v < from) from = v;
    if (v > to) to = v;
  }
};

// The points of every series of a list, in order; false for a state code outside 0-3.
HRESULT addSeries(IFindingsRep_TndItemsArray* series, bool states, std::vector<TUnitData>& out, Period& period) {
  if (!series) return S_OK;
  const ULONG count = series->GetCount();
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<IFindingsRep_TndItems> items;
    const HRESULT hr = series->GetItem(i, items.put());
    if (FAILED(hr)) return hr;
    if (!items) continue;
    const ULONG n = items->GetCount();
    const FindingsRep_TndItem_tag* p = items->Ary();
    if (!p) continue;
    for (ULONG k = 0; k < n; ++k) {
      TUnitData d;
      d.time = p[k].Time;
      // All series of a list end up in one flat vector, and a 0 here marks where a new one begins.
      // DrawStatePicture relies on it to avoid joining the last point of one series to the first
      // of the next.
      d.continued = k == 0 ? 0 : 1;
      if (states) {
        // Stored codes 0 normal ... 3 not monitored as drawn levels 3 "НДП" at the top ... 0 "НОБ".
        switch (p[k].Value) {
          case 0: d.state = 1; break;
          case 1: d.state = 2; break;
          case 2: d.state = 3; break;
          case 3: d.state = 0; break;
          default: return E_FAIL;
        }
      } else {
        d.regime = static_cast<uint16_t>(static_cast<uint32_t>(p[k].Value) & 0xFFFFu);
      }
      period.widen(d.time);
      out.push_back(d);
    }
  }
  return S_OK;
}

}  // namespace

// Works in two passes: first the distinct plants, then the shops with their machines under each
// plant. from and to are in-out: they come back widened by the points read. When a series fails,
// out keeps the part built so far, and from and to keep the values of the last finished shop.
HRESULT BuildCommonReportData(IUnknown* data, const QString& rootName, bool onlyAlarmed, FILETIME& from,
                              FILETIME& to, std::unique_ptr<TCommonReportData>& out) {
  if (!data) return E_INVALIDARG;
  qx::ComPtr<IFindingsRep_Shops> shops;
  HRESULT hr = data->QueryInterface(IID_IFindingsRep_Shops, shops.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IFindingsRep_Header> header;
  hr = data->QueryInterface(IID_IFindingsRep_Header, header.put_void());
  if (FAILED(hr)) return hr;
  out = std::make_unique<TCommonReportData>();
  out->rootName = rootName;
  const ULONG count = shops->GetCount();
  const FindingsRep_Shop_tag* recs = shops->Ary();
  if (count == 0 || !recs) return E_FAIL;

  TCommonReportData& common = *out;
  std::vector<uint32_t> plantCodes;
  for (ULONG i = 0; i < count; ++i) {
    // The first record of a code decides the plant's name and place: codes 5, 7, 5 give two
    // plants, 5 then 7. plantCodes and common.plants grow together, so one index serves both.
    if (std::find(plantCodes.begin(), plantCodes.end(), recs[i].ShopCode) != plantCodes.end()) continue;
    plantCodes.push_back(recs[i].ShopCode);
    auto plant = std::make_unique<TPlantData>();
    plant->name = textOf(recs[i].ShopName);
    common.plants.push_back(std::move(plant));
  }
  GetLocalTime(&common.created);
  common.from = systemTimeOf(from);
  common.to = systemTimeOf(to);
  common.onlyAlarmed = onlyAlarmed;

  // The running period grows over the shops in print order and is not reset between them.
  Period period{ftValue(from), ftValue(to)};
  for (size_t pi = 0; pi < plantCodes.size(); ++pi) {
    TPlantData& plant = *common.plants[pi];
    for (ULONG i = 0; i < count; ++i) {
      const FindingsRep_Shop_tag& rec = recs[i];
      // Records of a plant need not be adjacent: with codes 5, 7, 5 the shops come out as records
      // 0 and 2, then 1.
      if (rec.ShopCode != plantCodes[pi]) continue;
      auto shop = std::make_unique<TShopData>();
      shop->name = textOf(rec.SegmentName);
      if (IFindingsRep_Machines* machines = rec.Machines) {
        const ULONG mc = machines->GetCount();
        const FindingsRep_Machine_tag* m = machines->Ary();
        for (ULONG k = 0; m && k < mc; ++k) {
          // A machine filtered out here is left before its points are read, so it does not widen
          // the period. A shop that loses all its machines is still added, with no units.
          if (onlyAlarmed && !m[k].Alarm && !m[k].Warning) continue;
          auto unit = std::make_unique<TAgregatData>();
          unit->id = m[k].MachineCode;
          unit->name = textOf(m[k].MachineName);
          unit->type = textOf(m[k].ModelName);
          unit->runHours = QString::number(m[k].RunHours);
          if (m[k].Alarm) unit->alarmMark = QStringLiteral("A");
          if (m[k].Warning) unit->warningMark = QStringLiteral("B");
          unit->recommendation = textOf(m[k].Recommendation);
          // Order matters: the labels run from the top line down, so the first belongs to level 3
          // and the last to level 0.
          for (const char16_t* l : {u"НДП", u"ТПМ", u"НРМ", u"НОБ"})
            unit->labels.push_back({QString::fromUtf16(l)});
          hr = addSeries(m[k].States, true, unit->states, period);
          if (FAILED(hr)) return hr;
          hr = addSeries(m[k].Regimes, false, unit->regimes, period);
          if (FAILED(hr)) return hr;
          shop->units.push_back(std::move(unit));
        }
      }
      // Each shop takes the period as grown so far. With 10:00-12:00 requested, a point at 9:00 in
      // the first shop and one at 13:00 in the second, the first gets 9:00-12:00 and the second
      // 9:00-13:00.
      from = ftOf(period.from);
      to = ftOf(period.to);
      common.from = systemTimeOf(from);
      common.to = systemTimeOf(to);
      shop->from = from;
      shop->to = to;
      // Units share their shop's period, so their state pictures and the shop's axis picture
      // compute the same time axis.
      for (auto& u : shop->units) {
        u->from = from;
        u->to = to;
      }
      plant.shops.push_back(std::move(shop));
    }
  }
  return S_OK;
}

// ---- time axis ----

int TTimeAxis::position(uint64_t t, int left, int width) const {
  // The fallback of 1 avoids a division by zero on an empty axis. The result is not clamped: a
  // time before start lands left of the left edge. With an axis of 10 hours, left 50 and width
  // 200, a time 3 hours in gives 110.
  const uint64_t range = end > start ? end - start : 1;
  const int64_t d = static_cast<int64_t>(t) - static_cast<int64_t>(start);
  // In 128 bits: ticks of some decades times the pixels of a picture pass 64 bits.
  return left + static_cast<int>(static_cast<__int128>(d) * width / static_cast<__int128>(range));
}

TTimeAxis ComputeTimeAxis(const FILETIME& fromFt, const FILETIME& toFt) {
  TTimeAxis a;
  const uint64_t from = ftValue(fromFt), to = ftValue(toFt);
  if (to <= from) return a;
  a.valid = true;
  // The period to the minute decides the step.
  const uint64_t minute = 600'000'000ull;
  // Seconds are dropped, so 168 hours and 59 seconds still gets hourly steps, while 168 hours and
  // 1 minute gets daily ones.
  const uint64_t period = (to - from) / minute * minute;
  a.step = period <= 168 * kHour ? kHour : 24 * kHour;
  // The start is rounded down and the end up to whole steps: 10:20-15:40 becomes 10:00-16:00.
  a.roundedFrom = from / a.step * a.step;
  a.roundedTo = (to + a.step - 1) / a.step * a.step;
  const uint64_t ticks = a.roundedTo / a.step - a.roundedFrom / a.step;
  const uint64_t limit = 2 * (a.roundedTo - a.roundedFrom);
  int best = 5;
  uint64_t bestSpan = (ticks / 5 + 1) * 5 * a.step;
  bool found = false;
  for (int n = 5; n <= 10; ++n) {
    // The span is the next multiple of n steps strictly above ticks. For 10:00-16:00, ticks is 6
    // and the limit 12 hours: n = 5 gives 10, n = 6 gives 12, n = 7 gives 7 and wins, so the axis
    // runs 9:00-16:00 with hourly marks.
    const uint64_t span = (ticks / static_cast<uint64_t>(n) + 1) * static_cast<uint64_t>(n) * a.step;
    if (span > limit) continue;
    // On equal spans the larger n wins, for finer marks: with 9 ticks, both 5 and 10 give a span
    // of 10, and 10 is taken.
    if (!found || span <= bestSpan) {
      best = n;
      bestSpan = span;
      found = true;
    }
  }
  // Reached for periods of one or two steps, where even five steps exceed the limit; the axis then
  // has five intervals of one step.
  if (!found) bestSpan = (ticks / 5 + 1) * 5 * a.step;
  a.n = best;
  a.end = a.roundedTo;
  // The end stays fixed and the spare room goes to the left. The check keeps the unsigned
  // subtraction from wrapping.
  a.start = bestSpan <= a.end ? a.end - bestSpan : 0;
  uint64_t t = a.start;
  a.marks.push_back(t);
  for (int k = 0; k < a.n; ++k) {
    // Dividing what is left by the intervals left makes the last mark fall exactly on end,
    // whatever the rounding before it.
    t += (a.end - t) / static_cast<uint64_t>(a.n - k);
    a.marks.push_back(t);
  }
  a.showTime = a.step < 24 * kHour;
  const SYSTEMTIME f = systemTimeOf(ftOf(a.roundedFrom)), e = systemTimeOf(ftOf(a.roundedTo));
  // Compares the rounded ends, so 22:10-23:30 shows dates because its end rounds to midnight of
  // the next day. With daily steps the ends always differ, so the marks are never without text.
  a.showDate = f.wYear != e.wYear || f.wMonth != e.wMonth || f.wDay != e.wDay;
  return a;
}

QString AxisTimeText(uint64_t t) {
  const SYSTEMTIME s = systemTimeOf(ftOf(t));
  return QString::asprintf("%2d:%02d", s.wHour, s.wMinute);
}

QString AxisDateText(uint64_t t) {
  const SYSTEMTIME s = systemTimeOf(ftOf(t));
  return QString::asprintf("%02d-%02d-%02d", s.wDay, s.wMonth, s.wYear % 100);
}

// ---- pictures ----

namespace {

using S = TPictureStyle;

// Dotted lines: one black pixel every step pixels from the first point on.
void dottedH(QPainter& p, int x0, int x1, int y, int step) {
  // x1 is included when a step lands on it. The step must be positive, or the loop does not end.
  for (int x = x0; x <= x1; x += step) p.fillRect(x, y, 1, 1, Qt::black);
}

void dottedV(QPainter& p, int x, int y0, int y1, int step) {
  for (int y = y0; y <= y1; y += step) p.fillRect(x, y, 1, 1, Qt::black);
}

QFont pictureFont() {
  QFont f(QStringLiteral("Sans Serif"));
  f.setPixelSize(S::fontPixels);
  f.setWeight(QFont::Normal);
  return f;
}

// The text with its right edge at right and its top at top.
void textAt(QPainter& p, int right, int top, const QString& text) {
  p.drawText(QRect(right - 200, top, 200, S::fontPixels + 4), Qt::AlignRight | Qt::AlignTop, text);
}

}  // namespace

QImage DrawStatePicture(const TAgregatData& unit, QSize size) {
  // At least 1 by 1 pixel, since a painter cannot work on a null image.
  QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  img.fill(Qt::white);
  const QRect plot(S::stateLeft, S::stateTop, size.width() - S::stateLeft - S::stateRight,
                   size.height() - S::stateTop - S::stateBottom);
  if (plot.width() <= 0 || plot.height() <= 0) return img;
  // right is one past the last plot pixel, unlike QRect::right(), so that it equals the position
  // of the axis end.
  const int left = plot.left(), right = plot.left() + plot.width(), top = plot.top(), height = plot.height();
  QPainter p(&img);
  p.fillRect(plot, Qt::white);
  const TTimeAxis axis = ComputeTimeAxis(unit.from, unit.to);
  auto xOf = [&](const FILETIME& t) { return std::clamp(axis.position(ftValue(t), left, plot.width()), left, right); };
  auto inside = [&](int prev, int cur) { return prev != cur && prev >= left && prev < right && cur > left && cur <= right; };
  if (axis.valid) {
    // Stopped intervals: from a point whose regime is not 0 to the next point of its series.
    for (size_t i = 1; i < unit.regimes.size(); ++i) {
      const TUnitData& cur = unit.regimes[i];
      const TUnitData& prev = unit.regimes[i - 1];
      // The last point of a series opens no interval, as there is no next point to close it.
      if (!cur.continued || prev.regime == 0) continue;
      const int x0 = xOf(prev.time), x1 = xOf(cur.time);
      if (inside(x0, x1)) p.fillRect(QRect(x0, top, x1 - x0, height), QColor::fromRgb(S::stoppedColor));
    }
  }
  // Level lines with their labels, "НДП" at the top.
  const int count = static_cast<int>(unit.labels.size());
  // The number of gaps between level lines, kept at 1 or more so that it can divide. Four labels
  // over a height of 90 give lines at 0, 30, 60 and 90.
  const int d = std::max(1, count - 1);
  p.setFont(pictureFont());
  p.setPen(Qt::black);
  for (int i = 0; i < count; ++i) {
    const int y = top + height * i / d;
    dottedH(p, left - 5, right, y, S::dotStep);
    textAt(p, S::labelRight, y - S::labelAbove, unit.labels[static_cast<size_t>(i)].label);
  }
  // A unit with an empty period still shows its level lines and labels.
  if (!axis.valid) return img;
  for (uint64_t m : axis.marks) dottedV(p, axis.position(m, left, plot.width()), top, top + height, S::dotStep);
  // The state line: steps horizontal then vertical, 2 pixels wide; a dot for a point that starts
  // a series or does not move.
  const QColor blue = QColor::fromRgb(S::stateColor);
  const int w = S::stateWidth;
  // Counts from the bottom, matching the labels: with d = 3 and a height of 90, level 3 is at top
  // and level 1 at top + 60.
  auto yOf = [&](int level) { return top + (d - level) * height / d; };
  for (size_t i = 0; i < unit.states.size(); ++i) {
    const TUnitData& cur = unit.states[i];
    const int x = xOf(cur.time), y = yOf(cur.state);
    if (i > 0 && cur.continued) {
      const TUnitData& prev = unit.states[i - 1];
      const int px = xOf(prev.time), py = yOf(prev.state);
      if (inside(px, x)) {
        // The previous level is held until the new point, then the line jumps. The extra w in both
        // rectangles fills the corner, whether the step goes up or down.
        p.fillRect(QRect(px, py, x - px + w, w), blue);
        p.fillRect(QRect(x, std::min(py, y), w, std::abs(y - py) + w), blue);
        continue;
      }
    }
    p.fillRect(QRect(x, y, w, w), blue);
  }
  return img;
}

QImage DrawAxisPicture(const TShopData& shop, QSize size) {
  QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  img.fill(Qt::white);
  const QRect plot(S::axisLeft, S::axisTop, size.width() - S::axisLeft - S::axisRight,
                   size.height() - S::axisTop - S::axisBottom);
  if (plot.width() <= 0) return img;
  const int left = plot.left(), right = plot.left() + plot.width(), top = plot.top();
  QPainter p(&img);
  dottedH(p, left, right, top, S::dotStep);
  const TTimeAxis axis = ComputeTimeAxis(shop.from, shop.to);
  if (!axis.valid) return img;
  p.setFont(pictureFont());
  p.setPen(Qt::black);
  const int line = S::fontPixels + 2;
  for (uint64_t m : axis.marks) {
    const int x = axis.position(m, left, plot.width());
    dottedV(p, x, top, top + S::tickLength - 1, S::tickDotStep);
    // The date moves up to the first row when no time is shown.
    int y = S::axisLabelTop;
    if (axis.showTime) {
      textAt(p, x + S::axisLabelGap, y, AxisTimeText(m));
      y += line;
    }
    if (axis.showDate) textAt(p, x + S::axisLabelGap, y, AxisDateText(m));
  }
  return img;
}

}  // namespace findingsreport
