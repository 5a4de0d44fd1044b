// The inspection report: the data tree from the builder's records, the line formats, the band
// sequence of the layout, and showing, printing, exporting and closing it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <map>

#include "custprev.h"
#include "inspreport.h"
#include "pagefixture.h"
#include "pagecheck.h"
#include "qx/fakes/insprep.h"
#include "qx/screenshot.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/text.h"
#include "qxreport/rtf.h"

namespace pvtest {
namespace {

using namespace pageviewers;
using qx::fakes::FakeInspElements;
using qx::fakes::FakeInspParamItems;
using qx::fakes::FakeInspPoints;
using qx::fakes::FakeInspReport;
using qx::fakes::FakeInspRequest;
using qx::fakes::FakeInspRotItems;
using qx::fakes::setRecordText;

FILETIME fileTime(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }
// 2026-03-05 12:00 and 2026-03-09 08:00 as FILETIMEs.
constexpr uint64_t kMarch5 = 134171856000000000ull;
constexpr uint64_t kMarch9 = 134175168000000000ull;

TInspRep_ParamItem_tag param(std::u16string_view name, float value, int32_t state = 0) {
  TInspRep_ParamItem_tag p{};
  setRecordText(p.Name, name);
  p.Value = value;
  p.HasValue = 1;
  setRecordText(p.Unit, u"mm/s");
  p.State = state;
  p.Prognosis.Status = 1;
  setRecordText(p.Region1WarningText, u"4.5");
  setRecordText(p.Region1AlarmText, u"7.1");
  setRecordText(p.Region2Text, u"-");
  setRecordText(p.Region3Text, u"-");
  return p;
}

// A builder result put together by a test: machines with their lists.
struct Builder {
  qx::ComPtr<FakeInspReport> report = qx::makeObject<FakeInspReport>();
  qx::ComPtr<FakeInspRequest> request = qx::makeObject<FakeInspRequest>();

  // Adds a machine; returns its index.
  ULONG machine(std::u16string_view plant, std::u16string_view shop, std::u16string_view name,
                uint64_t from = kMarch5, uint64_t to = kMarch9) {
    TInspRep_Machine_tag m{};
    setRecordText(m.PlantName, u"Report title");
    setRecordText(m.Path, plant);
    setRecordText(m.SegmentName, shop);
    setRecordText(m.MachineName, name);
    m.TimeFrom = fileTime(from);
    m.TimeTo = fileTime(to);
    report->Add(&m);
    return static_cast<ULONG>(report->records.size() - 1);
  }
  // A point list of groups: each group a name and its parameters.
  template <class List>
  qx::ComPtr<List> groups(std::vector<std::pair<std::u16string, std::vector<TInspRep_ParamItem_tag>>> gs) {
    auto list = qx::makeObject<List>();
    for (auto& [name, params] : gs) {
      TInspRep_Point_tag p{};
      setRecordText(p.Name, name);
      list->Add(&p);
      if (params.empty()) continue;
      auto items = qx::makeObject<FakeInspParamItems>();
      for (auto& r : params) items->Add(&r);
      list->SetParamItems(static_cast<ULONG>(list->records.size() - 1), items.get());
    }
    return list;
  }
  qx::ComPtr<FakeInspRotItems> rotations(int n) {
    auto list = qx::makeObject<FakeInspRotItems>();
    for (int i = 0; i < n; ++i) {
      TInspRep_RotItem_tag r{};
      setRecordText(r.PointCode, u"5 N" + std::u16string(1, char16_t(u'1' + i)));
      setRecordText(r.Name, u"Shaft");
      r.Value = 1480.4f + float(i);
      r.HasValue = i != 1;
      setRecordText(r.Unit, u"rpm");
      list->Add(&r);
    }
    return list;
  }
};

class InspReportData : public PageTest {};

TEST_F(InspReportData, TreeFollowsPlantsShopsAndMachinesInOrder) {
  Builder b;
  b.machine(u"Plant", u"Shop A", u"M1");
  b.machine(u"Plant", u"Shop A", u"M2");
  b.machine(u"Plant", u"Shop B", u"M3");
  b.machine(u"plant", u"Shop A", u"M4", kMarch5, ~0ull);  // another plant by case; newest all ones
  const ULONG m = b.machine(u"Plant", u"Shop A", u"M5");
  b.report->SetLists(m, b.rotations(2).get(),
                     b.groups<FakeInspPoints>({{u"P1", {param(u"RMS", 1.f), param(u"Peak", 2.f), param(u"Env", 3.f)}},
                                               {u"P2", {}},
                                               {u"P3", {param(u"RMS", 4.f)}}})
                         .get(),
                     b.groups<FakeInspElements>({{u"E1", {param(u"F1", 5.f)}}}).get());
  b.request->composition = 6;
  b.request->filter = 1;
  b.report->type = 3;
  std::unique_ptr<TCommonReportData> tree;
  const OBJID plant = container->root();
  ASSERT_EQ(BuildReportData(tree, container.get(), &plant, b.report->unknown(), b.request.get()), S_OK);
  EXPECT_EQ(tree->title, "Report title");
  EXPECT_EQ(tree->reportKind, 3);
  EXPECT_EQ(tree->alarmOnly, 1);
  EXPECT_EQ(tree->contents, 6);
  ASSERT_EQ(tree->plants.size(), 2u);
  const TPlantData& p = *tree->plants[0];
  EXPECT_EQ(p.name, "Plant");
  ASSERT_EQ(p.shops.size(), 2u);
  ASSERT_EQ(p.shops[0]->machines.size(), 3u);
  EXPECT_EQ(p.shops[0]->machines[0]->name, "M1");
  EXPECT_EQ(p.shops[0]->machines[2]->name, "M5");
  EXPECT_EQ(p.shops[1]->machines[0]->name, "M3");
  EXPECT_EQ(tree->plants[1]->name, "plant");
  EXPECT_FALSE(tree->plants[1]->shops[0]->machines[0]->hasTimes);
  const TAgregatData& m1 = *p.shops[0]->machines[0];
  EXPECT_TRUE(m1.hasTimes);
  EXPECT_EQ(m1.firstTime.wYear, 2026);
  EXPECT_EQ(m1.firstTime.wMonth, 3);
  EXPECT_EQ(m1.firstTime.wDay, 5);
  EXPECT_EQ(m1.firstTime.wHour, 12);  // no time-zone conversion
  EXPECT_EQ(m1.lastTime.wDay, 9);
  const TAgregatData& m5 = *p.shops[0]->machines[2];
  ASSERT_EQ(m5.rotations.size(), 2u);
  EXPECT_EQ(inspRotationText(*m5.rotations[0]), "(5 N1) Shaft: 1480 rpm");
  EXPECT_EQ(inspRotationText(*m5.rotations[1]), QString::fromUtf8("(5 N2) Shaft: — rpm"));
  ASSERT_EQ(m5.points.size(), 4u);  // P2 has no parameters and adds no line
  const bool first[] = {true, false, false, true};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m5.points[i]->firstOfGroup, first[i]) << i;
  EXPECT_EQ(m5.points[3]->groupName, "P3");
  EXPECT_EQ(m5.points[1]->paramName, "Peak");
  EXPECT_EQ(m5.points[0]->warningLevel, "4.5");
  ASSERT_EQ(m5.formulas.size(), 1u);
  EXPECT_EQ(m5.formulas[0]->groupName, "E1");
}

TEST_F(InspReportData, EmptyReportTakesThePlantsNameAndBadInputLeavesAnEmptyTree) {
  Builder b;
  const OBJID plant = addObject(container->root(), u"North plant", CLSID_PlantNode, IID_IPlantTemplate, nullptr);
  std::unique_ptr<TCommonReportData> tree;
  ASSERT_EQ(BuildReportData(tree, container.get(), &plant, b.report->unknown(), b.request.get()), S_OK);
  EXPECT_EQ(tree->title, "North plant");
  EXPECT_TRUE(tree->plants.empty());
  // A name longer than the title's 256 units: a character of two units at the cut is left out whole.
  const std::u16string kept(255, u'p');
  const OBJID longPlant =
      addObject(container->root(), (kept + u"\U0001F600" + u"x").c_str(), CLSID_PlantNode, IID_IPlantTemplate, nullptr);
  ASSERT_EQ(BuildReportData(tree, container.get(), &longPlant, b.report->unknown(), b.request.get()), S_OK);
  EXPECT_EQ(tree->title.toStdU16String(), kept);

  b.machine(u"Plant", u"Shop", u"M1");
  const OBJID invalid = INVALID_OBJID;
  struct Case {
    const char* what;
    std::function<void(Builder&)> spoil;
    IObjectContainer* cont;
    const OBJID* id;
    bool noData, noRequest;
    HRESULT hr;
  };
  const Case cases[] = {
      {"no data", {}, container.get(), &plant, true, false, E_INVALIDARG},
      {"no request", {}, container.get(), &plant, false, true, E_INVALIDARG},
      {"no container", {}, nullptr, &plant, false, false, E_INVALIDARG},
      {"invalid plant", {}, container.get(), &invalid, false, false, E_INVALIDARG},
      {"negative count", [](Builder& x) { x.report->countOverride = -1; }, container.get(), &plant, false, false, E_FAIL},
      {"no records", [](Builder& x) { x.report->noRecords = true; }, container.get(), &plant, false, false, E_FAIL},
      {"no header", [](Builder& x) { x.report->noHeader = true; }, container.get(), &plant, false, false, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    Builder x;
    x.machine(u"Plant", u"Shop", u"M1");
    if (c.spoil) c.spoil(x);
    ASSERT_EQ(BuildReportData(tree, container.get(), &plant, x.report->unknown(), x.request.get()), c.spoil ? c.hr : S_OK);
    tree->title = QStringLiteral("stale");
    EXPECT_EQ(BuildReportData(tree, c.cont, c.id, c.noData ? nullptr : x.report->unknown(),
                              c.noRequest ? nullptr : x.request.get()),
              c.hr)
        << c.what;
    EXPECT_TRUE(tree->title.isEmpty() && tree->plants.empty()) << c.what;
  }
}

TEST_F(InspReportData, TextsEndAtTheirRoom) {
  Builder b;
  const ULONG m = b.machine(u"Plant", u"Shop", u"M1");
  TInspRep_Machine_tag& r = b.report->records[m];
  for (auto& ch : r.MachineName) ch = u'x';  // no terminator
  r.TimeFrom = fileTime(0);
  std::unique_ptr<TCommonReportData> tree;
  const OBJID plant = container->root();
  ASSERT_EQ(BuildReportData(tree, container.get(), &plant, b.report->unknown(), b.request.get()), S_OK);
  EXPECT_EQ(tree->plants[0]->shops[0]->machines[0]->name, QString(32, u'x'));
  EXPECT_FALSE(tree->plants[0]->shops[0]->machines[0]->hasTimes);
}

TEST(InspReportFormats, DaysBeforeFailureValueAndAlarmMarks) {
  struct Case {
    int32_t status;
    bool lo, up;
    float lower, upper;
    const char* text;
  };
  const Case cases[] = {{0, true, true, 1, 2, "--"},      {1, false, false, 0, 0, "--"},
                        {2, false, false, 0, 0, "--"},    {2, false, true, 0, 12.4f, "12 "},
                        {2, true, true, 12.7f, 12.2f, "12 "}, {2, true, true, 20, 12, "20..12"},
                        {2, true, false, 30, 0, "> 30 "}, {5, true, true, 1, 2, "?"}};
  for (const Case& c : cases) {
    TInspDataItem item;
    item.prognosisStatus = c.status;
    item.lowerPresent = c.lo;
    item.upperPresent = c.up;
    item.lower = c.lower;
    item.upper = c.upper;
    EXPECT_EQ(inspDaysBeforeFailure(item), QString::fromLatin1(c.text)) << c.status << " " << c.lower << " " << c.upper;
  }
  TInspDataItem v;
  v.value = 4.26f;
  EXPECT_EQ(inspValueText(v), QString::fromUtf8("—"));
  v.valuePresent = true;
  EXPECT_EQ(inspValueText(v), "4.3");
  EXPECT_EQ(inspAlarmMark(1), QString::fromUtf8("Α"));
  EXPECT_EQ(inspAlarmMark(3), QString::fromUtf8("Δ"));
  EXPECT_EQ(inspAlarmMark(4), QString::fromUtf8("δ"));
  EXPECT_EQ(inspAlarmMark(7), inspAlarmMark(0));
  EXPECT_EQ(inspAlarmBackground(7), 0xFFFFFFu);
  EXPECT_EQ(inspAlarmBackground(1), 0x808080u);
  SYSTEMTIME bad{};
  bad.wYear = 1601;
  bad.wMonth = 1;
  bad.wDay = 1;
  SYSTEMTIME good = bad;
  good.wYear = 2026;
  EXPECT_EQ(inspIntervalText(bad, good), ":  -");
  EXPECT_NE(inspIntervalText(good, good), ":  -");
}

// Records the bands of a layout in print order with the texts they print.
class BandRecorder : public qx::report::ExportFilter {
 public:
  QStringList seen;
  bool begin(const qx::report::Report&) override { return true; }
  void newPage(int n) override { seen << QStringLiteral("--page %1").arg(n); }
  void band(const qx::report::Band& b, int, const qx::report::PaintContext& ctx) override {
    QString line = b.name();
    const QString only = onlyName(b.name());
    for (const auto& p : b.printables()) {
      if (!p->enabled || (!only.isEmpty() && p->name != only)) continue;
      const QString t = p->text(ctx);
      if (!t.isNull() && !t.isEmpty()) line += u' ' + t;
    }
    seen << line;
  }
  bool end(bool) override { return true; }
  QString errorString() const override { return {}; }

 private:
  // The one printable a band's line shows (all when empty).
  static QString onlyName(const QString& band) {
    if (band == "QRChildBand2") return QStringLiteral("QRExpr1");
    if (band == "QRChildBand6") return QStringLiteral("QRLabel11");
    if (band == "QRStringsBand3" || band == "QRStringsBand4") return QStringLiteral("ParamName");
    if (band == "QRChildBand3") return QStringLiteral("Speed");
    return QStringLiteral("-");  // band name only
  }
};

class InspReportLayout : public PageTest {
 protected:
  std::unique_ptr<TCommonReportData> tree(Builder& b) {
    std::unique_ptr<TCommonReportData> t;
    const OBJID plant = container->root();
    EXPECT_EQ(BuildReportData(t, container.get(), &plant, b.report->unknown(), b.request.get()), S_OK);
    return t;
  }
};

TEST_F(InspReportLayout, BandSequence) {
  Builder b;
  // An empty plant name, a machine without lines, a machine with points and formulas.
  b.machine(u"", u"Shop A", u"Bare");
  const ULONG m = b.machine(u"Plant", u"Shop B", u"Pump");
  b.report->SetLists(m, b.rotations(1).get(), b.groups<FakeInspPoints>({{u"P1", {param(u"RMS", 1.f), param(u"Peak", 2.f)}}}).get(),
                     b.groups<FakeInspElements>({{u"E1", {param(u"F1", 5.f)}}}).get());
  for (LONG contents : {2, 6}) {
    b.request->composition = contents;
    // Every machine has the formulas heading when formulas are asked for, even without lines.
    const QStringList formulaHead =
        contents & 4 ? QStringList{"QRStringsBand5", "QRChildBand8"} : QStringList{};
    QStringList expected{"--page 1", "TitleBand1", "QRChildBand1",
                         // the first shop's bar follows the title block directly
                         "QRChildBand2 Shop A", "QRStringsBand2", "QRChildBand6 Bare", "QRChildBand3", "QRChildBand4",
                         "QRChildBand5"};
    expected << formulaHead;
    expected << QStringList{"QRStringsBand1", "QRChildBand2 Plant\\Shop B", "QRStringsBand2", "QRChildBand6 Pump",
                            "QRChildBand3 (5 N1) Shaft: 1480 rpm", "QRChildBand4", "QRChildBand5",
                            "QRStringsBand3 RMS", "QRStringsBand3 Peak"};
    expected << formulaHead;
    if (contents & 4) expected << "QRStringsBand4 F1";
    auto t = tree(b);
    TInspPreviewForm form(t.get());
    BandRecorder rec;
    ASSERT_TRUE(form.QuickRep1().exportTo(rec));
    // An export has no closing block and no page footer.
    EXPECT_EQ(rec.seen.join(u'|').toStdString(), expected.join(u'|').toStdString()) << contents;
  }
}

TEST_F(InspReportLayout, ShopWithoutMachinesPrintsNothingAndPagesBreakBeforeAMachine) {
  // A shop without machines cannot come from the builder; the tree is made by hand.
  TCommonReportData data;
  data.plants.push_back(std::make_unique<TPlantData>());
  data.plants[0]->name = QStringLiteral("Plant");
  for (const char* s : {"Empty", "Full"}) {
    data.plants[0]->shops.push_back(std::make_unique<TShopData>());
    data.plants[0]->shops.back()->name = QString::fromLatin1(s);
  }
  TShopData& full = *data.plants[0]->shops[1];
  for (int i = 0; i < 12; ++i) {
    full.machines.push_back(std::make_unique<TAgregatData>());
    full.machines.back()->name = QStringLiteral("M%1").arg(i + 1);
    for (int k = 0; k < 8; ++k) {
      auto line = std::make_unique<TInspDataItem>();
      line->groupName = QStringLiteral("P");
      line->firstOfGroup = k == 0;
      line->paramName = QStringLiteral("L%1").arg(k);
      full.machines.back()->points.push_back(std::move(line));
    }
  }
  TInspPreviewForm form(&data);
  BandRecorder rec;
  ASSERT_TRUE(form.QuickRep1().exportTo(rec));
  EXPECT_FALSE(rec.seen.contains("QRChildBand2 Plant\\Empty")) << rec.seen.join(u'|').toStdString();
  EXPECT_TRUE(rec.seen.contains("QRChildBand2 Plant\\Full"));
  // A machine's heading block never splits across pages, and a page starts with a machine's
  // header where the one before had no room for another heading block.
  int pages = 0, headerFirst = 0;
  const QStringList heading{"QRStringsBand2", "QRChildBand6", "QRChildBand3", "QRChildBand4"};
  for (qsizetype i = 1; i + 1 < rec.seen.size(); ++i) {
    if (!rec.seen[i].startsWith("--page")) continue;
    ++pages;
    EXPECT_FALSE(heading.contains(rec.seen[i - 1].section(u' ', 0, 0))) << rec.seen[i - 1].toStdString();
    if (rec.seen[i + 1].startsWith("QRChildBand6 M")) ++headerFirst;
  }
  EXPECT_GE(pages, 2);
  EXPECT_GE(headerFirst, 1);
  // The preview keeps the closing block and the page footer.
  std::vector<QPicture> pictures;
  ASSERT_TRUE(form.QuickRep1().render(qx::report::Target::Preview, pictures));
  EXPECT_GE(static_cast<int>(pictures.size()), pages + 1);
}

TEST_F(InspReportLayout, MachineHeaderKeepsItsDatesOnThePage) {
  // Full-length names push the header row past the band; the dates must stay whole and inside.
  struct Case {
    const char* shop;
    const char* machine;
    bool shortened;
  } cases[] = {{"Котлотурбинный цех №2 (турбинное отделение)", "Насос питательный центробежный ПЭН-1 (резервный)", true},
               {"КТЦ-2", "ПЭН-1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    TCommonReportData data;
    data.plants.push_back(std::make_unique<TPlantData>());
    data.plants[0]->name = QStringLiteral("ТЭЦ-3");
    data.plants[0]->shops.push_back(std::make_unique<TShopData>());
    data.plants[0]->shops[0]->name = QString::fromUtf8(c.shop);
    auto m = std::make_unique<TAgregatData>();
    m->name = QString::fromUtf8(c.machine);
    m->hasTimes = true;
    m->firstTime = {2026, 12, 1, 1, 12, 0, 0, 0};
    m->lastTime = {2026, 12, 1, 21, 12, 0, 0, 0};
    data.plants[0]->shops[0]->machines.push_back(std::move(m));
    TInspPreviewForm form(&data);
    std::vector<QPicture> pictures;
    ASSERT_TRUE(form.QuickRep1().render(qx::report::Target::Preview, pictures));
    const int band = form.QuickRep1().bandWidth();
    std::map<QString, const qx::report::Printable*> row;
    for (const auto& p : form.band("QRChildBand6")->printables()) row[p->name] = p.get();
    auto width = [&](const char* name) { return row.at(QString::fromLatin1(name))->geometry.width(); };
    auto full = [&](const char* name) {
      const auto* l = static_cast<const qx::report::Label*>(row.at(QString::fromLatin1(name)));
      return l->textWidth() + 1;
    };
    const QRect dates = row.at(QStringLiteral("QRLabel13"))->geometry;
    EXPECT_EQ(dates.width(), full("QRLabel13"));
    EXPECT_LE(dates.right() + 1 + 5, band);
    EXPECT_EQ(row.at(QStringLiteral("QRShape22"))->geometry.right() + 1, dates.right() + 1 + 5);
    EXPECT_EQ(width("QRLabel12"), full("QRLabel12"));
    if (c.shortened) {
      // The shop's name gives up room first, neither name goes below a fifth of the band.
      EXPECT_LT(width("QRLabel8"), full("QRLabel8"));
      EXPECT_GE(width("QRLabel8"), band / 5);
      EXPECT_GE(width("QRLabel11"), band / 5);
      EXPECT_LT(full("QRLabel11") - width("QRLabel11"), full("QRLabel8") - width("QRLabel8"));
    } else {
      EXPECT_EQ(width("QRLabel8"), full("QRLabel8"));
      EXPECT_EQ(width("QRLabel11"), full("QRLabel11"));
    }
  }
}

// The headings of the point and formula tables: no column line crosses the heading common to the
// four alarm level columns.
TEST_F(InspReportLayout, LevelsHeadingIsNotCrossedByColumnLines) {
  TCommonReportData data;
  TInspPreviewForm form(&data);
  for (const char* name : {"QRChildBand5", "QRChildBand8"}) {
    SCOPED_TRACE(name);
    const qx::report::Band* band = form.band(name);
    ASSERT_NE(band, nullptr);
    QRect levels;
    std::vector<QRect> lines;
    for (const auto& p : band->printables()) {
      if (p->name == QLatin1String("Levels")) levels = p->geometry;
      const auto* shape = dynamic_cast<const qx::report::Shape*>(p.get());
      if (shape && shape->kind == qx::report::Shape::Kind::VerticalLine) lines.push_back(p->geometry);
    }
    ASSERT_FALSE(levels.isNull());
    EXPECT_EQ(lines.size(), 9u);
    for (const QRect& l : lines) EXPECT_FALSE(l.intersects(levels)) << l.x();
  }
}

// The creation time stored with a report is printed as it stands, also one in the hour that the
// workstation's clock skips in spring (the report came from a workstation in another zone).
TEST_F(InspReportLayout, CreationTimeIsPrintedAsStored) {
  const qx::test::ScopedTimeZone zone("Europe/Berlin");
  const struct Case {
    SYSTEMTIME created;
    QDate date;
    QTime time;
  } cases[] = {{{2026, 3, 0, 29, 2, 30, 0, 0}, QDate(2026, 3, 29), QTime(2, 30)},
               {{2026, 10, 0, 25, 2, 30, 0, 0}, QDate(2026, 10, 25), QTime(2, 30)},
               {{2026, 6, 0, 14, 23, 59, 59, 0}, QDate(2026, 6, 14), QTime(23, 59, 59)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
    TCommonReportData data;
    data.created = c.created;
    TInspPreviewForm form(&data);
    BandRecorder rec;
    ASSERT_TRUE(form.QuickRep1().exportTo(rec));
    const qx::report::Label* created = nullptr;
    for (const auto& p : form.band("QRChildBand1")->printables())
      if (p->name == QStringLiteral("QRCreateDate")) created = static_cast<const qx::report::Label*>(p.get());
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->caption.contains(QLocale().toString(c.date, QLocale::ShortFormat)))
        << created->caption.toStdString();
    EXPECT_TRUE(created->caption.contains(QLocale().toString(c.time, QLocale::ShortFormat)))
        << created->caption.toStdString();
  }
}

class InspReportObject : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    parent.resize(900, 700);
    parent.show();
    b.machine(u"Plant", u"Shop", u"Pump");
    b.report->SetLists(0, b.rotations(2).get(),
                       b.groups<FakeInspPoints>({{u"P1", {param(u"RMS", 1.f, 1), param(u"Peak", 2.f, 2)}}}).get(), nullptr);
  }
  void TearDown() override {
    qx::ui::setFileDialogAutoAnswer(nullptr);
    qx::ui::setMessageBoxAutoAnswer(nullptr);
    qx::report::setDefaultPrinterFunction(nullptr);
    PageTest::TearDown();
  }
  HRESULT show() {
    const OBJID plant = container->root();
    return report.Show(container.get(), &plant, b.report->unknown(), b.request.get(), &parent);
  }
  Builder b;
  QWidget parent;
  TInspReport report;
};

TEST_F(InspReportObject, ShowPreviewsInTheParentAndCloseTwiceIsHarmless) {
  ASSERT_EQ(show(), S_OK);
  auto* w = dynamic_cast<TCustPreview*>(TQRCustomPreviewInterface::host().current());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), &parent);
  EXPECT_EQ(w->pageStatus(), "Page 1 of 1");
  EXPECT_FALSE(report.form()->QuickRep1().printer().showingPreview());
  QPointer<QWidget> window = w;
  EXPECT_EQ(report.Close(), S_OK);
  EXPECT_FALSE(window);
  EXPECT_EQ(report.form(), nullptr);
  EXPECT_EQ(report.Close(), S_OK);
  // A failed build shows nothing.
  b.report->countOverride = -1;
  EXPECT_EQ(show(), E_FAIL);
  EXPECT_EQ(report.form(), nullptr);
}

// A close or the report object's end that comes while the pages are rendered (the rendering turns
// the event loop: the page unbound, a new request) cancels the rendering; the display ends when
// the engine has stopped.
TEST_F(InspReportObject, CloseWhileRenderingEndsTheDisplayAfterwards) {
  HRESULT closed = E_FAIL;
  QTimer::singleShot(0, &parent, [&] { closed = report.Close(); });
  EXPECT_EQ(show(), E_ABORT);
  EXPECT_EQ(closed, S_OK);
  EXPECT_EQ(report.form(), nullptr);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
  // The next report shows as usual.
  ASSERT_EQ(show(), S_OK);
  EXPECT_NE(TQRCustomPreviewInterface::host().current(), nullptr);
  report.Close();
  // Another report shown meanwhile: it stays, the first one's rendering ends.
  HRESULT second = E_FAIL;
  QTimer::singleShot(0, &parent, [&] { second = show(); });
  EXPECT_EQ(show(), E_ABORT);
  EXPECT_EQ(second, S_OK);
  ASSERT_NE(report.form(), nullptr);
  EXPECT_EQ(report.form()->QuickRep1().printer().pageCount(), 1);
  EXPECT_NE(TQRCustomPreviewInterface::host().current(), nullptr);
  report.Close();
  // The report object deleted meanwhile (the page unbound): its rendering ends, its window goes.
  auto doomed = std::make_unique<TInspReport>();
  QTimer::singleShot(0, &parent, [&] { doomed.reset(); });
  const OBJID plant = container->root();
  EXPECT_EQ(doomed->Show(container.get(), &plant, b.report->unknown(), b.request.get(), &parent), E_ABORT);
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
}

TEST_F(InspReportObject, PrintAsksWithThePrinterName) {
  ASSERT_EQ(show(), S_OK);
  std::vector<std::u16string> asked;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    asked.push_back(o.caption + u"|" + o.text);
    return IDNO;
  });
  for (const char* printer : {"Office", ""}) {
    qx::report::setDefaultPrinterFunction([printer] { return QString::fromLatin1(printer); });
    report.form()->QuickRep1().printer().setPrinterName({});
    EXPECT_EQ(report.Print(), S_OK);
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], u"Print|Print report on \"Office\"?");
  EXPECT_EQ(asked[1], u"Print|Print report on ");
}

TEST_F(InspReportObject, ExportWritesRtfWithoutFooterOrReportsTheFailure) {
  ASSERT_EQ(show(), S_OK);
  QTemporaryDir dir;
  std::vector<std::u16string> boxes;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o.caption + u"|" + o.text);
    return IDOK;
  });
  std::optional<std::u16string> answer;
  qx::ui::FileDialogOptions asked;
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) {
    asked = o;
    return answer;
  });
  // Cancelled: nothing written, nothing shown.
  EXPECT_EQ(report.ExportRtf(), S_OK);
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(asked.defaultSuffix, u"rtf");
  EXPECT_EQ(asked.title, u"Save report");
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_TRUE(boxes.empty());
  // Written: the texts without page numbers or the closing block.
  const QString file = dir.filePath(QStringLiteral("report.rtf"));
  answer = qx::fromQString(file);
  EXPECT_EQ(report.ExportRtf(), S_OK);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray rtf = f.readAll();
  EXPECT_TRUE(rtf.contains("Peak"));
  EXPECT_FALSE(rtf.contains("Page #"));
  EXPECT_FALSE(rtf.contains("software"));
  EXPECT_TRUE(boxes.empty());
  // A folder that does not exist: the failure box, E_FAIL, and the report stays shown.
  answer = qx::fromQString(dir.filePath(QStringLiteral("missing/report.rtf")));
  EXPECT_EQ(report.ExportRtf(), E_FAIL);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"Inspection report|An error occurred while saving report into file.");
  EXPECT_NE(TQRCustomPreviewInterface::host().current(), nullptr);
}

using ScreenshotInspReport = InspReportObject;

// The report as a person reads it in the page: the preview's tool bar and counter, the title
// block, the plant and shop bar, the machine header, the shaft speeds, the points table with a
// line per parameter under its headings and the alarm marks on their grey backgrounds, the
// closing block and the page number, each below the one before.
TEST_F(ScreenshotInspReport, ReportInsideThePage) {
  b.report->type = 2;
  b.report->time = fileTime(kMarch9);
  ASSERT_EQ(show(), S_OK);
  const QImage shot = qx::test::screenshot(&parent, QStringLiteral("inspection-report"));
  auto* w = dynamic_cast<TCustPreview*>(TQRCustomPreviewInterface::host().current());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->geometry(), parent.rect());
  expectPreviewPanel(&parent, w->panel(), QStringLiteral("Page 1 of 1"));
  qx::report::PreviewControl* control = w->QRPreview1();
  const look::Drawing page = shownPage(control);
  expectDownThePage(page, {"Report title", "Report on machinery condition",
                           "According to the latest data from the machine", "All machine points are included",
                           "Plant\\Shop", " Machine: ", "Fundamental frequencies:", "Measurement points:", "Point code",
                           "RMS", "Peak", "The \"QX-Standard\" software", "Page #"});
  // The right of the title block: the creation time, the acknowledgement and the signature line.
  const look::DrawnText* created = page.text(QStringLiteral("Report created"));
  ASSERT_NE(created, nullptr);
  const QStringList createdLine = page.line(created->at.y());
  ASSERT_EQ(createdLine.size(), 2);
  EXPECT_TRUE(createdLine[1].contains(QStringLiteral("2026"))) << createdLine[1].toStdString();
  EXPECT_GT(created->at.x(), page.text(QStringLiteral("Report on machinery condition"))->at.x() + 300);
  expectDownThePage(
      page, {"Report created", "Took notice of the machinery condition", "______________________/", "Signature"});
  EXPECT_EQ(look::joined(page.line(page.text(QStringLiteral("Signature"))->at.y())),
            look::joined({"Signature", "Name"}));
  // The machine header: shop, machine (bold) and the interval in one line.
  const look::DrawnText* machine = page.text(QStringLiteral(" Machine: "));
  EXPECT_EQ(look::joined(page.line(machine->at.y())),
            look::joined({" Machine: ", "Shop", " \\ ", "Pump", ", table contains data within the interval ",
                          "5 Mar 2026 - 9 Mar 2026"}));
  EXPECT_TRUE(page.text(QStringLiteral("Pump"))->font.bold());
  EXPECT_EQ(look::joined(page.line(page.text(QStringLiteral("Fundamental frequencies:"))->at.y())),
            look::joined({"Fundamental frequencies:", "(5 N1) Shaft: 1480 rpm", "(5 N2) Shaft: \u2014 rpm"}));
  // The points table: the headings left to right; each line's values in the columns the
  // heading band's vertical lines mark, the group name once; the alarm marks as Greek letters.
  const look::DrawnText* code = page.text(QStringLiteral("Point code"));
  // ("Alarm level" may wrap in its narrow column, by the font.)
  const QStringList headingTexts = {"Point code", "Monitoring parameter", "Value", "Unit", "Alarm"};
  qreal headingX = 0;
  for (const QString& h : headingTexts) {
    const look::DrawnText* t = page.text(h);
    ASSERT_NE(t, nullptr) << h.toStdString();
    EXPECT_GT(t->at.x(), headingX) << h.toStdString();
    EXPECT_NEAR(t->at.y(), code->at.y(), 20) << h.toStdString();
    headingX = t->at.x();
  }
  const qreal rms = page.text(QStringLiteral("RMS"))->at.y();
  const qreal peak = page.text(QStringLiteral("Peak"))->at.y();
  EXPECT_EQ(look::joined(page.line(rms)),
            look::joined({"P1", "RMS", "1.0", "mm/s", "\u0391", "--", "4.5", "7.1", "-", "-"}));
  EXPECT_EQ(look::joined(page.line(peak)),
            look::joined({"Peak", "2.0", "mm/s", "\u03A0", "--", "4.5", "7.1", "-", "-"}));
  std::vector<qreal> columnLines;  // the vertical lines of the heading band, left to right
  for (const look::DrawnRect& f : page.fills)
    if (f.colour == QColor(Qt::black) && f.rect.width() <= 2 && f.rect.height() >= 40 && f.rect.left() > 40 &&
        f.rect.left() < 1080)
      columnLines.push_back(f.rect.left());
  std::sort(columnLines.begin(), columnLines.end());
  ASSERT_GE(columnLines.size(), 5u);
  auto column = [&](const QString& t, qreal y) {
    for (const look::DrawnText& d : page.texts)
      if (d.text == t && std::abs(d.at.y() - y) <= 2)
        return static_cast<int>(std::upper_bound(columnLines.begin(), columnLines.end(), d.at.x()) -
                                columnLines.begin());
    return -1;
  };
  auto headingColumn = [&](const QString& h) {
    const qreal x = page.text(h)->at.x();
    return static_cast<int>(std::upper_bound(columnLines.begin(), columnLines.end(), x) - columnLines.begin());
  };
  for (const auto& [heading, value] : {std::pair{"Point code", "P1"},
                                       {"Monitoring parameter", "RMS"},
                                       {"Value", "1.0"},
                                       {"Unit", "mm/s"},
                                       {"Alarm", "\u0391"}})
    EXPECT_EQ(column(QString::fromUtf8(value), rms), headingColumn(QString::fromUtf8(heading))) << heading;
  // Grey behind the plant and shop bar and the machine header; the alarm backgrounds by state
  // (failure 0x808080, warning 0xB0B0B0) behind value, unit and mark; all of it on the screen.
  struct Fill {
    const char* text;
    qreal y;
    QColor colour;
  } fills[] = {{"Plant\\Shop", page.text(QStringLiteral("Plant\\Shop"))->at.y(), QColor(0xF0, 0xF0, 0xF0)},
               {"Pump", machine->at.y(), QColor(0xF0, 0xF0, 0xF0)},
               {"1.0", rms, QColor(0x80, 0x80, 0x80)},
               {"\u0391", rms, QColor(0x80, 0x80, 0x80)},
               {"2.0", peak, QColor(0xB0, 0xB0, 0xB0)},
               {"\u03A0", peak, QColor(0xB0, 0xB0, 0xB0)}};
  for (const Fill& f : fills) {
    SCOPED_TRACE(f.text);
    const look::DrawnText* t = nullptr;
    for (const look::DrawnText& d : page.texts)
      if (d.text == QString::fromUtf8(f.text) && std::abs(d.at.y() - f.y) <= 2) t = &d;
    ASSERT_NE(t, nullptr);
    const QPointF inside = t->at - QPointF(0, 3);
    EXPECT_TRUE(page.filledAt(inside, f.colour));
    for (const look::DrawnRect& r : page.fills) {
      if (r.colour == f.colour && r.rect.contains(inside) && r.rect.height() > 4) {
        EXPECT_TRUE(fillOnScreen(shot, control, r, &parent));
      }
    }
    EXPECT_TRUE(textOnScreen(shot, control, *t, &parent));
  }
  EXPECT_FALSE(page.filledAt(page.text(QStringLiteral("RMS"))->at - QPointF(0, 3), QColor(0x80, 0x80, 0x80)));
  EXPECT_EQ(look::joined(page.line(page.text(QStringLiteral("Page #"))->at.y())), look::joined({"Page #", "1"}));
}

}  // namespace
}  // namespace pvtest
