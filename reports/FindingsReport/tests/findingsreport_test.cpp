// The diagnostic report: the model from real report objects, the time axis, the pictures pixel
// for pixel, the page keeping of shop blocks, and the report object's request, events,
// generation, preview, printing and freeing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPicture>
#include <QPointer>
#include <QPrinter>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <thread>

#include "FindingsReport/FindingsReport.h"
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"

namespace findingsreport {
namespace {

void registerComponents() {
  ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"FindingsRepDO", "FindingsRepDAO"}); }));
}

template <class I>
qx::ComPtr<I> create(const CLSID& clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

template <class I>
I* give(const qx::ComPtr<I>& p) {
  p->AddRef();
  return p.get();
}

template <size_t N>
void setText(char16_t (&dst)[N], std::u16string_view s) {
  for (size_t i = 0; i < N; ++i) dst[i] = i < s.size() ? s[i] : u'\0';
}

// Local time of a day in December 2026 as FILETIME.
FILETIME at(int day, int hour, int minute = 0) {
  SYSTEMTIME s{};
  s.wYear = 2026;
  s.wMonth = 12;
  s.wDay = static_cast<WORD>(day);
  s.wHour = static_cast<WORD>(hour);
  s.wMinute = static_cast<WORD>(minute);
  FILETIME f{};
  SystemTimeToFileTime(&s, &f);
  return f;
}

struct Point {
  FILETIME time;
  int value;
};

qx::ComPtr<IFindingsRep_TndItemsArray> seriesOf(std::initializer_list<std::vector<Point>> series) {
  auto a = create<IFindingsRep_TndItemsArray>(CLSID_FindingsRep_TndItemsArray);
  for (const auto& points : series) {
    auto s = create<IFindingsRep_TndItems>(CLSID_FindingsRep_TndItems);
    for (const Point& p : points) {
      FindingsRep_TndItem_tag it{p.time, p.value};
      EXPECT_EQ(s->Add(&it), S_OK);
    }
    EXPECT_EQ(a->Add(give(s)), S_OK);
  }
  return a;
}

struct Unit {
  int code;
  std::u16string name;
  int alarm = 0, warning = 0;
  std::vector<Point> states = {};
  std::vector<Point> regimes = {};
};

struct Shop {
  uint32_t shopCode;
  std::u16string shopName;
  std::u16string segment;
  std::vector<Unit> units;
};

qx::ComPtr<IUnknown> reportOf(const std::vector<Shop>& shops) {
  auto r = create<IFindingsRep_Shops>(CLSID_FindingsRep);
  for (const Shop& s : shops) {
    auto ms = create<IFindingsRep_Machines>(CLSID_FindingsRep_Machines);
    for (const Unit& u : s.units) {
      FindingsRep_Machine_tag m{};
      m.MachineCode = u.code;
      setText(m.MachineName, u.name);
      setText(m.ModelName, u"ГТК-10");
      m.RunHours = 1000 + u.code;
      m.Alarm = u.alarm;
      m.Warning = u.warning;
      setText(m.Recommendation, u"Осмотр");
      if (!u.states.empty()) m.States = give(seriesOf({u.states}));
      if (!u.regimes.empty()) m.Regimes = give(seriesOf({u.regimes}));
      EXPECT_EQ(ms->Add(&m), S_OK);
    }
    FindingsRep_Shop_tag rec{};
    rec.ShopCode = s.shopCode;
    setText(rec.ShopName, s.shopName);
    setText(rec.SegmentName, s.segment);
    rec.Machines = give(ms);
    EXPECT_EQ(r->Add(&rec), S_OK);
  }
  qx::ComPtr<IUnknown> u;
  r->QueryInterface(IID_IUnknown, u.put_void());
  return u;
}

class FindingsReportTest : public ::testing::Test {
 protected:
  void SetUp() override { registerComponents(); }
};

// ---- model ----

TEST_F(FindingsReportTest, ModelFromTheReportObjects) {
  const std::vector<Shop> shops = {
      {7, u"КС-1", u"Цех 1", {{1, u"ГПА-1", 1, 0, {{at(10, 8), 0}, {at(10, 9), 3}}, {{at(10, 8), 0x10002}}},
                              {2, u"ГПА-2"}}},
      {9, u"КС-2", u"Цех 5", {{3, u"ГПА-3", 0, 1, {{at(9, 22), 2}}}}},
      {7, u"КС-1", u"Цех 2", {{4, u"ГПА-4", 0, 0, {{at(11, 6), 1}}}}},
  };
  const auto data = reportOf(shops);
  struct Case {
    bool onlyAlarmed;
    std::vector<std::vector<QString>> units;  // per shop in print order
  } cases[] = {
      {false, {{QStringLiteral("ГПА-1"), QStringLiteral("ГПА-2")}, {QStringLiteral("ГПА-4")}, {QStringLiteral("ГПА-3")}}},
      {true, {{QStringLiteral("ГПА-1")}, {}, {QStringLiteral("ГПА-3")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onlyAlarmed);
    FILETIME from = at(10, 10), to = at(10, 12);
    std::unique_ptr<TCommonReportData> m;
    ASSERT_EQ(BuildCommonReportData(data.get(), QStringLiteral("Root"), c.onlyAlarmed, from, to, m), S_OK);
    // Plants by first shop code, named by the shop name; shops by segment, in record order.
    ASSERT_EQ(m->plants.size(), 2u);
    EXPECT_EQ(m->plants[0]->name, QStringLiteral("КС-1"));
    EXPECT_EQ(m->plants[1]->name, QStringLiteral("КС-2"));
    ASSERT_EQ(m->plants[0]->shops.size(), 2u);
    EXPECT_EQ(m->plants[0]->shops[1]->name, QStringLiteral("Цех 2"));
    std::vector<std::vector<QString>> seen;
    for (const auto& p : m->plants)
      for (const auto& s : p->shops) {
        seen.emplace_back();
        for (const auto& u : s->units) seen.back().push_back(u->name);
      }
    EXPECT_EQ(seen, c.units);
    const TAgregatData& u1 = *m->plants[0]->shops[0]->units[0];
    EXPECT_EQ(u1.alarmMark, QStringLiteral("A"));
    EXPECT_EQ(u1.warningMark, QString());
    EXPECT_EQ(u1.runHours, QStringLiteral("1001"));
    EXPECT_EQ(u1.type, QStringLiteral("ГТК-10"));
    ASSERT_EQ(u1.labels.size(), 4u);
    EXPECT_EQ(u1.labels[0].label, QStringLiteral("НДП"));
    EXPECT_EQ(u1.labels[3].label, QStringLiteral("НОБ"));
    ASSERT_EQ(u1.states.size(), 2u);
    EXPECT_EQ(u1.states[0].state, 1);  // 0 -> 1
    EXPECT_EQ(u1.states[1].state, 0);  // 3 -> 0
    EXPECT_EQ(u1.states[0].continued, 0u);
    EXPECT_EQ(u1.states[1].continued, 1u);
    ASSERT_EQ(u1.regimes.size(), 1u);
    EXPECT_EQ(u1.regimes[0].regime, 2);  // the low 16 bits
    // The running period grows shop by shop and is never reset: "Цех 1" 10th 08:00-12:00, "Цех 2"
    // adds the 11th 06:00, "Цех 5" (the other plant, last) adds the 9th 22:00.
    const TShopData& s1 = *m->plants[0]->shops[0];
    EXPECT_EQ(ftValue(s1.from), ftValue(at(10, 8)));
    EXPECT_EQ(ftValue(s1.to), ftValue(at(10, 12)));
    EXPECT_EQ(ftValue(u1.from), ftValue(s1.from));
    const TShopData& s2 = *m->plants[0]->shops[1];
    EXPECT_EQ(ftValue(s2.to), ftValue(c.onlyAlarmed ? at(10, 12) : at(11, 6)));
    const TShopData& s3 = *m->plants[1]->shops[0];
    EXPECT_EQ(ftValue(s3.from), ftValue(at(9, 22)));
    EXPECT_EQ(m->from.wDay, 9);
    EXPECT_EQ(m->to.wDay, c.onlyAlarmed ? 10 : 11);
    EXPECT_EQ(ftValue(from), ftValue(s3.from));
  }
}

TEST_F(FindingsReportTest, ModelRefusesStateFourAndAnEmptyReport) {
  FILETIME from = at(10, 10), to = at(10, 12);
  std::unique_ptr<TCommonReportData> m;
  const auto bad = reportOf({{7, u"КС", u"Цех", {{1, u"ГПА", 0, 0, {{at(10, 8), 2}, {at(10, 9), 4}}}}}});
  EXPECT_EQ(BuildCommonReportData(bad.get(), {}, false, from, to, m), E_FAIL);
  const auto empty = reportOf({});
  EXPECT_EQ(BuildCommonReportData(empty.get(), {}, false, from, to, m), E_FAIL);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->plants.empty());
  EXPECT_EQ(BuildCommonReportData(nullptr, {}, false, from, to, m), E_INVALIDARG);
}

// ---- time axis ----

TEST(FindingsReportAxis, DivisionsStepsAndLabels) {
  struct Case {
    const char* name;
    FILETIME from, to;
    uint64_t step;
    int n;
    bool time, date;
    uint64_t start;
  } cases[] = {
      // 6 h: hourly; 6 ticks give spans of 10, 12, 7, 8, 9, 10 h for n 5 ... 10: n 7.
      {"6 h", at(10, 8, 20), at(10, 14), kHour, 7, true, false, ftValue(at(10, 7))},
      // Across midnight: times and dates.
      {"midnight", at(10, 21), at(11, 3), kHour, 7, true, true, ftValue(at(10, 20))},
      // 9 ticks: 10 h for n 5 and for n 10; the larger n wins.
      {"equal spans", at(10, 8), at(10, 17), kHour, 10, true, false, ftValue(at(10, 7))},
      // 8 days: daily marks, dates only; 8 ticks give 10, 12, 14, 16, 9, 10 days: n 9.
      {"8 days", at(1, 0), at(9, 0), 24 * kHour, 9, false, true, ftValue(at(1, 0)) - 24 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTimeAxis a = ComputeTimeAxis(c.from, c.to);
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.step, c.step);
    EXPECT_EQ(a.n, c.n);
    EXPECT_EQ(a.showTime, c.time);
    EXPECT_EQ(a.showDate, c.date);
    EXPECT_EQ(a.end, ftValue(c.to) / c.step * c.step + (ftValue(c.to) % c.step ? c.step : 0));
    EXPECT_EQ(a.start, c.start);
    ASSERT_EQ(a.marks.size(), static_cast<size_t>(a.n) + 1);
    EXPECT_EQ(a.marks.front(), a.start);
    EXPECT_EQ(a.marks.back(), a.end);
  }
  // n stays 5 when no span is within twice the period: one hour rounds to a span of 5 h.
  const TTimeAxis one = ComputeTimeAxis(at(10, 8), at(10, 9));
  EXPECT_EQ(one.n, 5);
  EXPECT_EQ(one.end - one.start, 5 * kHour);
  EXPECT_FALSE(ComputeTimeAxis(at(10, 9), at(10, 9)).valid);
  EXPECT_EQ(AxisTimeText(ftValue(at(10, 7, 5))), QStringLiteral(" 7:05"));
  EXPECT_EQ(AxisDateText(ftValue(at(3, 7))), QStringLiteral("03-12-26"));
}

TEST(FindingsReportAxis, EqualDivisionsOfAnUnevenSpan) {
  // tk+1 = tk + (end - tk) / remaining: 7 h in 5 divisions -> 84, 84, 84, 84, 84 minutes.
  TTimeAxis a;
  a.valid = true;
  a = ComputeTimeAxis(at(10, 8), at(10, 10));  // 2 ticks: spans 5,6,7,8,9,10 h, 10 > 2*2: n 5
  EXPECT_EQ(a.n, 5);
  for (size_t k = 1; k < a.marks.size(); ++k) EXPECT_EQ(a.marks[k] - a.marks[k - 1], kHour);
  EXPECT_EQ(a.position(a.start, 32, 100), 32);
  EXPECT_EQ(a.position(a.end, 32, 100), 132);
  EXPECT_EQ(a.position(a.start + kHour, 32, 100), 52);
  // A century (the interval's dates reach from 1900 to 2099): ticks times pixels pass 64 bits.
  const TTimeAxis century = ComputeTimeAxis(ftOf(ftValue(at(1, 0)) - 100 * 365 * 24 * kHour), at(1, 0));
  ASSERT_TRUE(century.valid);
  EXPECT_EQ(century.position(century.start, 10, 1000), 10);
  EXPECT_EQ(century.position(century.end, 10, 1000), 1010);
  EXPECT_EQ(century.position(century.start + (century.end - century.start) / 4, 10, 1000), 260);
}

// ---- pictures ----

TEST(FindingsReportPictures, StatePicturePixels) {
  // Plot area 32..132 x 3..63 (width 100, height 60): levels every 20 pixels. One hour to 13:00
  // gives an axis of 5 h from 08:00, 20 pixels an hour.
  TAgregatData u;
  for (const char16_t* l : {u"НДП", u"ТПМ", u"НРМ", u"НОБ"}) u.labels.push_back({QString::fromUtf16(l)});
  u.from = at(10, 12);
  u.to = at(10, 13);
  u.states = {{at(10, 8), 1, 0, 0}, {at(10, 9), 3, 0, 1}, {at(10, 11), 2, 0, 0}};
  u.regimes = {{at(10, 10), 0, 5, 0}, {at(10, 12), 0, 0, 1}};
  const QImage img = DrawStatePicture(u, QSize(135, 67));
  const QRgb white = 0xFFFFFFFF, black = 0xFF000000, blue = 0xFF0000FF, silver = 0xFFC0C0C0;
  auto px = [&](int x, int y) { return img.pixel(x, y); };
  // Level line of "ТПМ" at y = 23 from x = 27, a dot every 3 pixels.
  EXPECT_EQ(px(27, 23), black);
  EXPECT_EQ(px(28, 23), white);
  EXPECT_EQ(px(30, 23), black);
  EXPECT_EQ(px(26, 23), white);
  // Grid at every division (every 20 px from 32), dotted from the top.
  EXPECT_EQ(px(112, 3), black);
  EXPECT_EQ(px(112, 4), white);
  EXPECT_EQ(px(112, 6), black);
  // Stopped strip from 10:00 (x 72) to 12:00 (x 112) after the regime 5.
  EXPECT_EQ(px(80, 10), silver);
  EXPECT_EQ(px(111, 50), silver);
  EXPECT_EQ(px(112, 50), white);
  EXPECT_EQ(px(71, 50), white);
  // State line: level 1 (y 43) from x 32 to x 52, then up to level 3 (y 3); 2 pixels wide.
  EXPECT_EQ(px(40, 43), blue);
  EXPECT_EQ(px(40, 44), blue);
  EXPECT_EQ(px(40, 45), white);
  EXPECT_EQ(px(52, 20), blue);
  EXPECT_EQ(px(53, 20), blue);
  EXPECT_EQ(px(54, 20), white);
  EXPECT_EQ(px(61, 3), white);  // nothing after the last point of the series
  // A first point of a series is a single dot: 11:00 at level 2 (x 92, y 23).
  EXPECT_EQ(px(92, 23), blue);
  EXPECT_EQ(px(93, 24), blue);
  EXPECT_EQ(px(94, 23), silver);
  // The labels stay left of x = 24.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 24; x < 27; ++x) EXPECT_EQ(px(x, y), white) << x << "," << y;
}

TEST(FindingsReportPictures, AxisPictureTicksAndNoDataPicture) {
  TShopData s;
  s.from = at(10, 12);
  s.to = at(10, 13);
  const QImage img = DrawAxisPicture(s, QSize(135, 30));
  EXPECT_EQ(img.pixel(32, 0), 0xFF000000u);
  EXPECT_EQ(img.pixel(33, 0), 0xFFFFFFFFu);
  EXPECT_EQ(img.pixel(35, 0), 0xFF000000u);
  // Ticks of 5 pixels dotted every 2 at x 52: y 0, 2, 4.
  EXPECT_EQ(img.pixel(52, 2), 0xFF000000u);
  EXPECT_EQ(img.pixel(52, 3), 0xFFFFFFFFu);
  EXPECT_EQ(img.pixel(52, 4), 0xFF000000u);
  EXPECT_EQ(img.pixel(52, 1), 0xFFFFFFFFu);
  // Without a period: level lines only.
  TAgregatData u;
  u.labels = {{QStringLiteral("a")}, {QStringLiteral("b")}};
  const QImage none = DrawStatePicture(u, QSize(135, 67));
  EXPECT_EQ(none.pixel(27, 3), 0xFF000000u);
  EXPECT_EQ(none.pixel(27, 63), 0xFF000000u);
  EXPECT_EQ(none.pixel(52, 10), 0xFFFFFFFFu);
}

// ---- layout ----

std::unique_ptr<TCommonReportData> modelOf(std::initializer_list<int> unitsPerShop) {
  auto m = std::make_unique<TCommonReportData>();
  m->rootName = QStringLiteral("Root");
  m->created = {2026, 12, 6, 19, 7, 5, 0, 0};
  m->from = {2026, 12, 6, 19, 0, 0, 0, 0};
  m->to = m->from;
  auto plant = std::make_unique<TPlantData>();
  plant->name = QStringLiteral("КС");
  int i = 0;
  for (int n : unitsPerShop) {
    auto s = std::make_unique<TShopData>();
    s->name = QStringLiteral("Цех %1").arg(++i);
    s->from = at(10, 8);
    s->to = at(10, 9);
    for (int k = 0; k < n; ++k) {
      auto u = std::make_unique<TAgregatData>();
      u->name = QStringLiteral("ГПА-%1").arg(k);
      u->from = s->from;
      u->to = s->to;
      s->units.push_back(std::move(u));
    }
    plant->shops.push_back(std::move(s));
  }
  m->plants.push_back(std::move(plant));
  return m;
}

// Records the page each band printed on.
std::vector<std::pair<std::string, int>> trace(TFindingsReportForm& f) {
  std::vector<std::pair<std::string, int>> out;
  for (const char* name : {"ShopLine", "UnitRow", "TimeAxis", "ClosingStrip", "ColumnHeader"}) {
    qx::report::Band* b = f.band(name);
    auto old = b->afterPrint;
    b->afterPrint = [&out, old, name](qx::report::Band& band, bool printed) {
      if (printed) out.emplace_back(name, band.report().pageNumber());
      old(band, printed);
    };
  }
  std::vector<QPicture> pages;
  f.setMeasuring(true);
  f.QuickRep1().render(qx::report::Target::Preview, pages);
  out.clear();
  f.setMeasuring(false);
  f.QuickRep1().render(qx::report::Target::Preview, pages);
  return out;
}

TEST(FindingsReportLayout, TextsOfTheTitle) {
  EXPECT_EQ(CreationText({2026, 12, 6, 9, 7, 5, 0, 0}), QStringLiteral("09.12.2026   07:05"));
  EXPECT_EQ(PeriodText({2026, 12, 0, 9, 0, 0, 0, 0}, {2026, 12, 0, 9, 23, 0, 0, 0}), QStringLiteral("09.12.2026"));
  EXPECT_EQ(PeriodText({2026, 12, 0, 9, 0, 0, 0, 0}, {2027, 1, 0, 2, 0, 0, 0, 0}),
            QStringLiteral("09.12.2026  -  02.01.2027"));
}

TEST(FindingsReportLayout, ShopBlocksKeptOnOnePage) {
  // Page 794 px long, content 38..756 minus the footer: a title of 116, then blocks of 22 + 26 +
  // 3 + n * 56 + 32 + 2 px. Blocks of 5 units (363) each: the second does not fit below the first.
  auto m = modelOf({5, 5, 0, 15});
  TFindingsReportForm f(m.get(), true);
  const auto seen = trace(f);
  ASSERT_EQ(f.measuredHeights().size(), 4u);
  const int unit = qx::report::mmToPixels(14.82);
  const int block5 = qx::report::mmToPixels(5.82) + qx::report::mmToPixels(6.88) + 5 * unit +
                     qx::report::mmToPixels(8.47) + qx::report::mmToPixels(0.53);
  EXPECT_EQ(f.measuredHeights()[0], block5);
  EXPECT_EQ(f.measuredHeights()[2], 0);  // the shop without units
  std::vector<int> shopPages;
  int axes = 0;
  for (const auto& [name, page] : seen) {
    if (name == "ShopLine") shopPages.push_back(page);
    if (name == "TimeAxis") ++axes;
  }
  // The empty shop prints nothing; the taller-than-a-page block starts a page and then breaks.
  EXPECT_EQ(shopPages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(axes, 3);
  EXPECT_EQ(seen.back().second, 4);
}

TEST(FindingsReportLayout, FixedTextsOfTheTitleFitTheirBoxes) {
  // A text wider or taller than its box is cut; the title's own texts never are, in either
  // language.
  const LANGID before = qx::resourceLanguage();
  for (LANGID lang : {LANGID(1049), LANGID(1033)}) {
    qx::setResourceLanguage(lang);
    auto m = modelOf({1});
    TFindingsReportForm f(m.get(), false);
    std::vector<QPicture> pages;
    ASSERT_TRUE(f.QuickRep1().render(qx::report::Target::Preview, pages));
    int checked = 0;
    for (const auto& p : f.band("Title")->printables()) {
      const auto* l = dynamic_cast<const qx::report::Label*>(p.get());
      if (!l || !l->enabled || l->caption.isEmpty() || l->name == QLatin1String("RootName") ||
          l->name == QLatin1String("Created") || l->name == QLatin1String("Period") || l->name == QLatin1String("Coverage"))
        continue;
      ++checked;
      EXPECT_LE(l->textWidth(), l->geometry.width()) << lang << " " << l->name.toStdString() << " " << l->caption.toStdString();
      // A whole line of its font, inside the band.
      QFont font = l->font();
      font.setPixelSize(static_cast<int>(std::lround(font.pointSizeF() * 96 / 72)));
      EXPECT_LE(QFontMetrics(font).height(), l->geometry.height()) << l->name.toStdString();
      EXPECT_LE(l->geometry.bottom(), f.band("Title")->height - 1) << l->name.toStdString();
    }
    EXPECT_GE(checked, 7);
  }
  qx::setResourceLanguage(before);
}

TEST(FindingsReportLayout, LongRecommendationMakesItsRowTallerAndShowsWhole) {
  auto m = modelOf({2});
  m->plants[0]->shops[0]->units[0]->recommendation = QStringLiteral(
      "Проверить центровку валов насоса и электродвигателя, затяжку фундаментных болтов, "
      "состояние подшипников качения и уровень масла; повторить измерения через 500 ч наработки");
  TFindingsReportForm f(m.get(), true);
  std::vector<int> rows;
  f.band("UnitRow")->afterPrint = [&rows, old = f.band("UnitRow")->afterPrint](qx::report::Band& b, bool printed) {
    rows.push_back(b.printedHeight());
    old(b, printed);
  };
  std::vector<QPicture> pages;
  ASSERT_TRUE(f.QuickRep1().render(qx::report::Target::Preview, pages));
  using qx::report::mmToPixels;
  const int unit = mmToPixels(14.82);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GE(rows[0], unit + 2 * 15);  // five lines or more of 10 pt
  EXPECT_EQ(rows[1], unit);
  // The shop block kept together on a page is measured with the taller row.
  EXPECT_EQ(f.measuredHeights().at(0),
            mmToPixels(5.82) + mmToPixels(6.88) + rows[0] + unit + mmToPixels(8.47) + mmToPixels(0.53));

  f.setMeasuring(false);
  ASSERT_TRUE(f.QuickRep1().render(qx::report::Target::Preview, pages));
  QImage page(f.QuickRep1().pageSizePixels(), QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPainter p(&page);
    p.drawPicture(0, 0, pages.at(0));
  }
  // Below the row's own height the recommendation goes on in its column.
  const int top = 38 + mmToPixels(30.69) + mmToPixels(5.82) + mmToPixels(6.88);
  const QRect rest(38 + mmToPixels(223.52) + 2, top + unit + 3, mmToPixels(52.92) - 4, rows[0] - unit - 6);
  bool inked = false;
  for (int y = rest.top(); y <= rest.bottom(); ++y)
    for (int x = rest.left(); x <= rest.right(); ++x) inked = inked || qGray(page.pixel(x, y)) < 128;
  EXPECT_TRUE(inked);
}

TEST(FindingsReportLayout, ColumnCaptionsFitTheirColumns) {
  const LANGID before = qx::resourceLanguage();
  for (LANGID lang : {LANGID(1049), LANGID(1033)}) {
    qx::setResourceLanguage(lang);
    auto m = modelOf({1});
    TFindingsReportForm f(m.get(), false);
    std::vector<QPicture> pages;
    ASSERT_TRUE(f.QuickRep1().render(qx::report::Target::Preview, pages));
    for (const auto& p : f.band("ColumnHeader")->printables()) {
      const auto* l = dynamic_cast<const qx::report::Label*>(p.get());
      if (!l) continue;
      EXPECT_LE(l->textWidth(), l->geometry.width()) << lang << " " << l->caption.toStdString();
    }
  }
  qx::setResourceLanguage(before);
}

TEST(FindingsReportLayout, PageCountAndFrames) {
  auto m = modelOf({2});
  TFindingsReportForm f(m.get(), false);
  qx::report::Band* footer = f.band("PageFooter");
  std::vector<QPicture> pages;
  ASSERT_TRUE(f.QuickRep1().render(qx::report::Target::Preview, pages));
  EXPECT_EQ(f.band("UnitRow")->frame.width, 2);
  bool countShown = true;
  for (const auto& p : footer->printables())
    if (p->name == QLatin1String("PageCount")) countShown = p->enabled;
  EXPECT_FALSE(countShown);
  f.setPageCount(static_cast<int>(pages.size()));
  ASSERT_TRUE(f.QuickRep1().render(qx::report::Target::Printer, pages));
  EXPECT_EQ(f.band("UnitRow")->frame.width, 1);
  EXPECT_EQ(f.band("Title")->frame.width, 1);
  for (const auto& p : footer->printables())
    if (p->name == QLatin1String("PageCount")) {
      EXPECT_TRUE(p->enabled);
      EXPECT_EQ(static_cast<qx::report::Label*>(p.get())->caption, QStringLiteral("1"));
    }
}

TEST(FindingsReportLayout, FooterReadsAsOneLineOfText) {
  // "Страница 1 из 12": the number, the count caption and the count follow one another with no
  // gap wider than the blanks of the text.
  const LANGID before = qx::resourceLanguage();
  for (LANGID lang : {LANGID(1049), LANGID(1033)}) {
    SCOPED_TRACE(lang);
    qx::setResourceLanguage(lang);
    auto m = modelOf({1});
    TFindingsReportForm f(m.get(), false);
    f.setPageCount(12);
    std::vector<QPicture> pages;
    ASSERT_TRUE(f.QuickRep1().render(qx::report::Target::Printer, pages));
    ASSERT_EQ(pages.size(), 1u);
    QImage page(f.QuickRep1().pageSizePixels(), QImage::Format_RGB32);
    page.fill(Qt::white);
    {
      QPainter p(&page);
      p.drawPicture(0, 0, pages[0]);
    }
    const QRect content = f.QuickRep1().contentRect();
    const int footerTop = content.bottom() + 1 - qx::report::mmToPixels(4.50);
    int first = -1, last = -1, widestGap = 0;
    for (int x = content.left() + qx::report::mmToPixels(200); x <= content.right(); ++x) {
      bool ink = false;
      for (int y = footerTop; y <= content.bottom(); ++y) ink = ink || qGray(page.pixel(x, y)) < 128;
      if (!ink) continue;
      if (last >= 0) widestGap = std::max(widestGap, x - last - 1);
      if (first < 0) first = x;
      last = x;
    }
    ASSERT_GE(first, 0);
    qx::report::Label space;
    space.labelFont = QFont(QStringLiteral("Arial"), 10);
    EXPECT_LE(widestGap, 3 * space.textWidth(QStringLiteral(" ")));
    EXPECT_GT(last - first, 6 * space.textWidth(QStringLiteral(" ")));  // the whole line was seen
  }
  qx::setResourceLanguage(before);
}

// ---- events ----

class RecordingSink final : public qx::ComObject<RecordingSink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown*) override {
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    types.push_back(type);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<DWORD> types;
};

void turnEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(FindingsReportEvents, ForwardersOfTwoReportsFromWorkers) {
  auto a = qx::makeObject<TReportEventForwarder>();
  auto b = qx::makeObject<TReportEventForwarder>();
  auto sa = qx::makeObject<RecordingSink>();
  auto sb = qx::makeObject<RecordingSink>();
  auto context = std::make_unique<QObject>();
  a->SetTarget(sa.get(), context.get());
  b->SetTarget(sb.get(), context.get());
  auto data = qx::makeObject<RecordingSink>();
  EXPECT_EQ(a->EvDataChanged(nullptr, 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->EvDataChanged(nullptr, 1, data.get()), E_FAIL);
  std::atomic<int> answered{0};
  std::thread worker([&] {
    // The worker is never held: the events are queued for the caller's thread.
    if (a->EvDataChanged(nullptr, 3, data.get()) == S_OK) ++answered;
    if (b->EvDataChanged(nullptr, 2, data.get()) == S_OK) ++answered;
    if (a->EvDataChanged(nullptr, 2, data.get()) == S_OK) ++answered;
  });
  worker.join();
  EXPECT_EQ(answered, 3);
  EXPECT_TRUE(sa->types.empty());
  turnEvents();
  EXPECT_EQ(sa->types, (std::vector<DWORD>{3, 2}));
  EXPECT_EQ(sb->types, (std::vector<DWORD>{2}));
  // Queued, then the target cleared: no one is called.
  EXPECT_EQ(a->EvDataChanged(nullptr, 2, data.get()), S_OK);
  a->SetTarget(nullptr, nullptr);
  EXPECT_EQ(b->EvDataChanged(nullptr, 3, data.get()), S_OK);
  context.reset();  // the caller's context goes with events still queued
  turnEvents();
  EXPECT_EQ(sa->types.size(), 2u);
  EXPECT_EQ(sb->types.size(), 1u);
  b->SetTarget(nullptr, nullptr);
}

// ---- the report object ----

// A data access object that records its calls.
class FakeDao final : public qx::ComObject<FakeDao, IFindingsRep_DAO, IObjectInterface> {
 public:
  HRESULT Advise(IEventHandler* sink, DWORD interval, DWORD* cookie, IUnknown*) override {
    this->sink = sink;
    this->interval = interval;
    if (adviseResult == S_OK) *cookie = 42;
    return adviseResult;
  }
  HRESULT Start(DWORD cookie, IUnknown* request) override {
    started = cookie;
    qx::ComPtr<IFindingsRep_ReqPrms> r;
    if (request) request->QueryInterface(IID_IFindingsRep_ReqPrms, r.put_void());
    if (r) r->GetAlarmFilter(&filter);
    return startResult;
  }
  HRESULT Cancel(DWORD) override { return S_OK; }
  HRESULT Unadvise(DWORD cookie) override {
    unadvised.push_back(cookie);
    return S_OK;
  }
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid != CLSID_FindingsRep_DAO) return REGDB_E_CLASSNOTREG;
    return QueryInterface(riid, ppv);
  }
  HRESULT adviseResult = S_OK, startResult = S_OK;
  IEventHandler* sink = nullptr;
  DWORD interval = 0, started = 0, filter = 99;
  std::vector<DWORD> unadvised;
};

struct ReportFixture : FindingsReportTest {
  void SetUp() override {
    FindingsReportTest::SetUp();
    container = qx::fakes::FakeContainer::create();
    root = container->root();
    plant = container->add(root, u"Компрессорная станция", CLSID_RootNode);
    dao = qx::makeObject<FakeDao>();
    container->setInstance(plant, static_cast<IFindingsRep_DAO*>(dao.get()));
    report = CreateDiagnostReport();
    ASSERT_NE(report, nullptr);
    parent = std::make_unique<QWidget>();
    parent->resize(800, 600);
  }
  void TearDown() override {
    ReleaseDiagnostReport(report);
    qx::ui::setMessageBoxAutoAnswer(nullptr);
  }
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID root{}, plant{};
  qx::ComPtr<FakeDao> dao;
  TDiagnostReportImpl* report = nullptr;
  std::unique_ptr<QWidget> parent;
  qx::ComPtr<RecordingSink> sink = qx::makeObject<RecordingSink>();
  int owner = 0;
};

TEST_F(ReportFixture, GetReportDataAdvisesAndStarts) {
  const OBJID bad = INVALID_OBJID;
  const FILETIME from = at(10, 8), to = at(10, 12);
  EXPECT_EQ(report->GetReportData(nullptr, container.get(), &root, &plant, sink.get(), from, to, 1), E_INVALIDARG);
  EXPECT_EQ(report->GetReportData(&owner, container.get(), &root, &bad, sink.get(), from, to, 1), E_INVALIDARG);
  EXPECT_EQ(report->GetReportData(&owner, container.get(), &root, &plant, nullptr, from, to, 1), E_INVALIDARG);
  // A positive Advise result is handed back as it is; the period is kept only on success.
  dao->adviseResult = S_FALSE;
  EXPECT_EQ(report->GetReportData(&owner, container.get(), &root, &plant, sink.get(), from, to, 1), S_FALSE);
  EXPECT_NE(ftValue(report->from()), ftValue(from));
  dao->adviseResult = S_OK;
  ASSERT_EQ(report->GetReportData(&owner, container.get(), &root, &plant, sink.get(), from, to, 1), S_OK);
  EXPECT_EQ(dao->interval, 1000u);
  EXPECT_EQ(dao->started, 42u);
  EXPECT_EQ(dao->filter, 3u);
  EXPECT_EQ(ftValue(report->from()), ftValue(from));
  EXPECT_TRUE(report->onlyAlarmed());
  // A second request lets the first go first.
  ASSERT_EQ(report->GetReportData(&owner, container.get(), &root, &plant, sink.get(), from, to, 0), S_OK);
  EXPECT_EQ(dao->filter, 0u);
  EXPECT_EQ(dao->unadvised, (std::vector<DWORD>{42}));
  // Events reach the caller's sink on its thread; after FreeReport or CancelAndUnadvise, none.
  auto data = reportOf({});
  std::thread([&] { dao->sink->EvDataChanged(nullptr, 3, data.get()); }).join();
  turnEvents();
  EXPECT_EQ(sink->types, (std::vector<DWORD>{3}));
  EXPECT_EQ(report->CancelAndUnadvise(), S_OK);
  EXPECT_EQ(dao->sink->EvDataChanged(nullptr, 2, data.get()), S_OK);
  turnEvents();
  EXPECT_EQ(sink->types.size(), 1u);
}

TEST_F(ReportFixture, MakeReportShowsOnePreviewAndFreesIt) {
  int context = 0;
  const auto empty = reportOf({});
  EXPECT_EQ(report->MakeReport(nullptr, parent.get(), &context), E_INVALIDARG);
  EXPECT_EQ(report->MakeReport(empty.get(), nullptr, &context), E_INVALIDARG);
  EXPECT_EQ(report->MakeReport(empty.get(), parent.get(), nullptr), E_INVALIDARG);
  // No shops: E_FAIL and no preview.
  EXPECT_EQ(report->MakeReport(empty.get(), parent.get(), &context), E_FAIL);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
  const auto data = reportOf({{7, u"КС", u"Цех", {{1, u"ГПА-1", 1, 0, {{at(10, 8), 0}, {at(10, 9), 2}}}}}});
  ASSERT_EQ(report->MakeReport(data.get(), parent.get(), &context), S_OK);
  QWidget* first = TQRCustomPreviewInterface::host().current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->parentWidget(), parent.get());
  EXPECT_EQ(first->geometry(), parent->contentsRect());
  ASSERT_NE(report->form(), nullptr);
  EXPECT_EQ(report->form()->pageCount(), 1);
  EXPECT_EQ(TQRCustomPreviewInterface::previewContext(), &context);
  auto* window = TQRCustomPreviewInterface::host().currentWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->pageStatus(), arText(13650) + QStringLiteral(" 1 ") + arText(13651) + QStringLiteral(" 1"));
  // A second report replaces the window: never more than one.
  QPointer<QWidget> old = first;
  ASSERT_EQ(report->MakeReport(data.get(), parent.get(), &context), S_OK);
  turnEvents();
  EXPECT_TRUE(old.isNull());
  int windows = 0;
  for (QObject* o : parent->children()) windows += dynamic_cast<qx::report::PreviewWindow*>(o) ? 1 : 0;
  EXPECT_EQ(windows, 1);
  // Another report object's window replaces this one's; freeing this one leaves it.
  TDiagnostReportImpl* other = CreateDiagnostReport();
  ASSERT_EQ(other->MakeReport(data.get(), parent.get(), &context), S_OK);
  QPointer<QWidget> others = TQRCustomPreviewInterface::host().current();
  EXPECT_EQ(report->FreeReport(), S_OK);
  EXPECT_FALSE(others.isNull());
  ReleaseDiagnostReport(other);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
  // State 4: E_FAIL.
  const auto bad = reportOf({{7, u"КС", u"Цех", {{1, u"ГПА-1", 1, 0, {{at(10, 8), 4}}}}}});
  EXPECT_EQ(report->MakeReport(bad.get(), parent.get(), &context), E_FAIL);
  EXPECT_EQ(report->FreeReport(), S_OK);
  EXPECT_EQ(report->form(), nullptr);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
  EXPECT_EQ(report->FreeReport(), S_OK);
  EXPECT_EQ(report->PrintReport(), S_OK);
}

TEST_F(ReportFixture, PrintAsksWithThePrinterAndAQuitCancels) {
  int context = 0;
  const auto data = reportOf({{7, u"КС", u"Цех", {{1, u"ГПА-1", 1, 0, {{at(10, 8), 0}}}}}});
  ASSERT_EQ(report->MakeReport(data.get(), parent.get(), &context), S_OK);
  report->form()->QuickRep1().printer().setPrinterName(QStringLiteral("Office"));
  std::vector<qx::ui::MessageBoxOptions> asked;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    asked.push_back(o);
    return IDNO;
  });
  EXPECT_EQ(report->PrintReport(), S_OK);
  ASSERT_EQ(asked.size(), 1u);
  // The printer object names its printer only when the system knows it.
  const bool known = report->form()->QuickRep1().printer().printerIndex() >= 0;
  EXPECT_EQ(asked[0].text, (arText(13663) + (known ? QStringLiteral("\"Office\"?") : QString())).toStdU16String());
  EXPECT_EQ(asked[0].caption, arText(13662).toStdU16String());
  // A quit while the report renders cancels it; the quit itself goes on.
  struct QuitSeen : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Quit) ++seen;
      return false;
    }
  } seen;
  qApp->installEventFilter(&seen);
  const auto big = reportOf({{7, u"КС", u"Цех 1", std::vector<Unit>(30, Unit{1, u"ГПА"})}});
  QTimer::singleShot(0, [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); });
  EXPECT_EQ(report->MakeReport(big.get(), parent.get(), &context), E_FAIL);
  qApp->removeEventFilter(&seen);
  EXPECT_EQ(seen.seen, 1);
  EXPECT_TRUE(report->form()->QuickRep1().printer().cancelled());
}

// A print that cannot be made is a failure: without a default printer the PDF stand-in's file is
// written, and a folder standing where that file goes makes the print fail.
TEST_F(ReportFixture, AFailedPrintIsNotTakenForDone) {
  int context = 0;
  const auto data = reportOf({{7, u"КС", u"Цех", {{1, u"ГПА-1", 1, 0, {{at(10, 8), 0}}}}}});
  ASSERT_EQ(report->MakeReport(data.get(), parent.get(), &context), S_OK);
  qx::report::setDefaultPrinterFunction([] { return QString(); });
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDYES; });
  const QString file = qx::report::pdfOutputFile(QStringLiteral("Diagnostic report"));
  QFile::remove(file);
  ASSERT_TRUE(QDir().mkpath(file));
  EXPECT_EQ(report->PrintReport(), E_FAIL);
  ASSERT_TRUE(QDir(file).removeRecursively());
  EXPECT_EQ(report->PrintReport(), S_OK);
  // The stand-in's file: the report's A4 landscape sheets (842 × 595 points).
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QRegularExpressionMatch box = QRegularExpression(QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)"))
                                          .match(QString::fromLatin1(f.readAll()));
  ASSERT_TRUE(box.hasMatch());
  EXPECT_NEAR(box.captured(1).toDouble(), 841.9, 1.0);
  EXPECT_NEAR(box.captured(2).toDouble(), 595.3, 1.0);
  f.close();
  QFile::remove(file);
  qx::report::setDefaultPrinterFunction({});
}

// A report whose data cannot be made (no shops) leaves nothing of the report shown before that
// could still be printed or laid out over the data it was made from.
TEST_F(ReportFixture, AFailedMakeAfterAShownReportLeavesNoForm) {
  int context = 0;
  const auto data = reportOf({{7, u"КС", u"Цех", {{1, u"ГПА-1", 1, 0, {{at(10, 8), 0}}}}}});
  ASSERT_EQ(report->MakeReport(data.get(), parent.get(), &context), S_OK);
  const auto empty = reportOf({});
  EXPECT_EQ(report->MakeReport(empty.get(), parent.get(), &context), E_FAIL);
  ASSERT_EQ(report->form(), nullptr);  // a form left here laid out over the freed model
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
}

// The printed report as a PDF file (what a PDF printer gets): a PDF with as many pages as the
// printer's layout, each an A4 landscape sheet, the shop that does not fit going on.
TEST_F(ReportFixture, PrintsIntoAPdfFile) {
  int context = 0;
  const auto data = reportOf({{7, u"КС", u"Цех 1", std::vector<Unit>(30, Unit{1, u"ГПА", 0, 0, {{at(10, 8), 1}}})},
                              {7, u"КС", u"Цех 2", {{2, u"ГПА-2", 1, 0, {{at(10, 9), 2}}}}}});
  ASSERT_EQ(report->MakeReport(data.get(), parent.get(), &context), S_OK);
  qx::report::Report& r = report->form()->QuickRep1();
  std::vector<QPicture> laidOut;
  ASSERT_TRUE(r.render(qx::report::Target::Printer, laidOut));
  ASSERT_GE(laidOut.size(), 2u);
  const QString file = QString::fromStdString((qx::test::home() / "report.pdf").string());
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setFullPage(true);
    ASSERT_TRUE(r.printTo(printer));
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-1."));
  EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
  const QString text = QString::fromLatin1(bytes);
  // Page objects, not the page tree ("/Type /Pages").
  EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![s])"))),
            static_cast<int>(laidOut.size()));
  const QRegularExpressionMatch box =
      QRegularExpression(QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)")).match(text);
  ASSERT_TRUE(box.hasMatch());
  // A4 landscape in points: 842 × 595.
  EXPECT_NEAR(box.captured(1).toDouble(), 841.9, 1.0);
  EXPECT_NEAR(box.captured(2).toDouble(), 595.3, 1.0);
}

}  // namespace
}  // namespace findingsreport
