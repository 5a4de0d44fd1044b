// The run-up/coast-down page over a real container of the plant tree, its archive on SQLite and on
// PostgreSQL: the numbers, the path and the channel the page reads from the container's own
// objects, bound (with its container subscription) and unbound before the container closes. The
// viewer control is the recording stand-in (qx/fakes/bboxview.h), its machine and point objects
// the real ones; or the real control with its trend chart over black-box files of the machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QTabBar>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "pagefixture.h"
#include "Brem2BBoxView/Brem2BBoxView.h"
#include "CurveView/CurveView.h"
#include "TrendSets/TrendSets.h"
#include "bboxsink.h"
#include "bboxwrite.h"
#include "qx/fakes/bboxview.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxfw/registry.h"
#include "rampviewer.h"

namespace rampview_realtest {
namespace {

using qxclass_test::ArchiveRowsTest;
using rampview::TRampViewer_Point;

// A page over a real container: the message boxes it shows answered and their details kept.
class PageOnContainer : public ArchiveRowsTest {
 protected:
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      details.push_back(qx::toUtf8(o.details));
      return IDOK;
    });
    unsetenv(rampview::kEncodingVariable);
  }
  void TearDown() override {
    // As the host does: the page is unbound before it goes, and before the container closes.
    if (viewer) viewer->UnbindFromObject();
    viewer = nullptr;
    page.reset();
    qx::ui::setMessageBoxAutoAnswer({});
    ArchiveRowsTest::TearDown();
  }

  // The plant "7" (identifier 7) below the plants root.
  OBJID plant() {
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    const OBJID p = add(plants, u"7", CLSID_PlantNode);
    code(p, u"7");
    return p;
  }
  // Gives the object the identifier (its text code).
  void code(const OBJID& id, const std::u16string& text) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    ASSERT_TRUE(tp);
    EXPECT_EQ(tp->SetTextProperty((u"\"db_text_code\"=\"" + text + u"\"\r\n").c_str()), S_OK);
    EXPECT_EQ(update(id), S_OK);
  }
  struct Tree {
    OBJID segment{}, machine{}, point{}, wave{}, bands{};
  };
  // Below the plant: segment "<shop>" (its data-source text in user property 0, 0) [station "21"]
  // machine "<machine> Pump", point (channel 5, direction 9, code "ab") with its waveform and the
  // waveform's calculated band set. The identifiers are the numbers the names begin with.
  Tree build(const OBJID& plant, const std::u16string& shop, bool station, const std::u16string& machine,
             const char16_t* source) {
    Tree t;
    t.segment = add(plant, shop, CLSID_SegmentNode);
    code(t.segment, shop);
    OBJID at = t.segment;
    if (station) code(at = add(at, u"21", CLSID_StationNode), u"21");
    if (source) {
      qx::ComPtr<IIntEnum> text;
      EXPECT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, text.put_void()), S_OK);
      std::u16string copy = source;
      text->SetDescription(copy.data());
      auto props = openObject<IUserPropStorage>(t.segment, IID_IUserPropStorage);
      EXPECT_TRUE(props);
      if (props) {
        EXPECT_EQ(props->SetUserProp(0, 0, CLSID_IntEnum, text.get()), S_OK);
      }
    }
    t.machine = add(at, machine + u" Pump", CLSID_MachineNode);
    code(t.machine, machine);
    t.point = add(t.machine, u"Bearing", CLSID_PointNode);
    auto ds = openObject<IDataStorage>(t.point, IID_IDataStorage);
    qx::ComPtr<IPtLinkTemplate> place;
    EXPECT_EQ(ds->GetDataTemplate(IID_IPtLinkTemplate, place.put_void()), S_OK);
    if (place) {
      place->GetPtr()->point_number = 5;
      place->SetChanged(CH_PTLINK_point_number);
      EXPECT_EQ(ds->SetDataTemplate(place.get()), S_OK);
    }
    auto tp = openObject<ITextProperty>(t.point, IID_ITextProperty);
    EXPECT_EQ(tp->SetTextProperty(u"\"direction_type_id\"=int: 9\r\n\"db_text_code\"=\"ab\"\r\n"), S_OK);
    EXPECT_EQ(update(t.point), S_OK);
    t.wave = add(t.point, u"Wave", CLSID_RetentionWave);
    t.bands = add(t.wave, u"Bands", CLSID_CalcBandsSet);
    return t;
  }

  qx::ComPtr<IUnknown> page;
  TRampViewer_Point* viewer = nullptr;  // the page's object
  std::vector<std::string> details;
};

class RealRampPage : public PageOnContainer {
 protected:
  RealRampPage() { extraLibraries_ = {"Brem2BBoxView"}; }

  void SetUp() override {
    PageOnContainer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(control.result(), S_OK);
  }

  // A page of the class table bound to the object and loaded.
  TRampViewer_Point* open(const OBJID& id, HRESULT bound = S_FALSE) {
    if (viewer) viewer->UnbindFromObject();
    viewer = nullptr;
    page.reset();
    return rampview_testing::openPage(c_.get(), id, bound, page, viewer);
  }
  static QString label(TRampViewer_Point* v) {
    return v->Form() && !v->Form()->Panel2->isVisibleTo(v->Form()) ? v->Form()->lblNoData->text() : QString();
  }

  qx::fakes::FakeBBoxViewClass control;
};

TEST_P(RealRampPage, ThePageOfABandSetHandsTheTreesNumbersPathAndChannelToTheControl) {
  const OBJID works = plant();
  const Tree flat = build(works, u"3", false, u"12", u"/data/runs\b/data/daily");
  const Tree stationed = build(works, u"4", true, u"13", u"/data/runs/../st");
  for (const Tree* t : {&flat, &stationed}) {
    const bool station = t == &stationed;
    SCOPED_TRACE(station ? "with station" : "without station");
    control.log() = {};
    TRampViewer_Point* v = open(t->bands);
    ASSERT_TRUE(v->Form());
    EXPECT_TRUE(label(v).isEmpty()) << label(v).toStdString();
    auto& log = control.log();
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.path, station ? u"/data/st" : u"/data/runs");
    EXPECT_EQ(log.machine, station ? 13u : 12u);
    EXPECT_EQ(log.shop, station ? 4u : 3u);
    EXPECT_EQ(log.plant, station ? 21u : 7u);
    EXPECT_EQ(log.company, 7u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"Initialize", "DoVerb -4", "OpenMachineView", "OpenPointView"}));
    EXPECT_EQ(log.logicNum, 5);
    EXPECT_EQ(log.direction, 9u);
    EXPECT_EQ(qx::toUtf8(log.suffix), "ab");
    EXPECT_TRUE(details.empty());

    log.calls.clear();
    EXPECT_EQ(v->UnbindFromObject(), S_OK);
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"ClosePointView", "CloseMachineView", "Finalize", "DoVerb -3", "Close"}));
    EXPECT_FALSE(v->Form());
    control.forgetLast();
    EXPECT_EQ(log.alive, 0);
  }
}

TEST_P(RealRampPage, BindingAnswersForAMachineAndASegmentWithoutPathShowsTheText) {
  const OBJID works = plant();
  const Tree bare = build(works, u"3", false, u"12", nullptr);
  open(bare.machine, S_OK);
  EXPECT_EQ(viewer->BindToObject(c_.get(), &bare.machine, 0), S_OK);
  EXPECT_EQ(viewer->BindToObject(c_.get(), &bare.point, 0), S_FALSE);
  TRampViewer_Point* v = open(bare.bands);
  ASSERT_TRUE(v->Form());
  EXPECT_EQ(label(v), ResString(17807));
  EXPECT_FALSE(v->Control());
  EXPECT_EQ(control.log().made, 0);
  // A relative text is no path either.
  const Tree relative = build(works, u"4", false, u"13", u"runs\b/data/daily");
  v = open(relative.bands);
  EXPECT_EQ(label(v), ResString(17807));
  EXPECT_EQ(control.log().made, 0);
}

// A tree as users number it: names of words, the numbers in the objects' identifiers (their text
// codes), as the collectors and the black-box files know the machine. An identifier that holds no
// number leaves the number the name begins with.
TEST_P(RealRampPage, NumbersAreTheIdentifiersNotTheNames) {
  const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
  const OBJID works = add(plants, u"Demo works", CLSID_PlantNode);
  code(works, u"12");
  const Tree t = build(works, u"Demo shop", false, u"Main", u"/data/runs");
  code(t.segment, u"7");
  code(t.machine, u"300");
  open(t.bands);
  const auto& log = control.log();
  EXPECT_EQ(log.machine, 300u);
  EXPECT_EQ(log.shop, 7u);
  EXPECT_EQ(log.plant, 12u);
  EXPECT_EQ(log.company, 12u);

  const Tree named = build(works, u"4", false, u"13", u"/data/runs");
  code(named.machine, u"K-1");
  open(named.bands);
  EXPECT_EQ(log.machine, 13u);
  EXPECT_EQ(log.shop, 4u);
}

QXCLASS_BACKENDS(RealRampPage);

// The page hosting the real black-box viewer control (no stand-in): what each expects of the other,
// from the control's creation to its closing, over a data folder the control reads as empty.
class RealControlRampPage : public PageOnContainer {
 protected:
  RealControlRampPage() { extraLibraries_ = {"Brem2BBoxView", "brem2tndfile", "curvesrvdo", "TrendSets", "CurveView"}; }

  // Two black-box files of machine 12 in a new folder: the speed n1 and the parameter A1 of the
  // point (channel 5, direction 9), five records each. The newest: A1 raw 1013 + 370 i on the
  // scale 1000...5000 for 0...100 mm/s (0.325 + 9.25 i mm/s); the older: raw 2000 + 1234 i on
  // 0...10000 (20 + 12.34 i mm/s).
  static std::filesystem::path writeFiles() {
    using bbox::test::FileSpec;
    const std::filesystem::path folder = qx::test::makeTempDir("bbox");
    auto spec = [](USHORT rawMin, USHORT rawMax, std::function<WORD(uint32_t)> parameter) {
      FileSpec f;
      f.machine = 12;
      TTndFileTagMInfo speed = bbox::test::tagInfo(205, 0, 1000, 0.f, 6000.f);
      std::u16string name = u"n1";
      std::copy(name.begin(), name.end(), speed.m_wszTagName);
      speed.unitCode = 202;
      TTndFileTagMInfo amplitude = bbox::test::tagInfo(300, rawMin, rawMax, 0.f, 100.f);
      name = u"A1";
      std::copy(name.begin(), name.end(), amplitude.m_wszTagName);
      amplitude.logicalNumber = 5;  // the point's channel and direction
      amplitude.directionId = 9;
      amplitude.unitCode = 102;
      f.tags = {speed, amplitude};
      f.value = [parameter](uint32_t i, uint32_t j) { return j == 0 ? WORD(100 * i) : parameter(i); };
      return f;
    };
    EXPECT_EQ(bbox::test::writeBBoxFile(folder, "BBD-run_20210102_0800_12.zip",
                                        spec(1000, 5000, [](uint32_t i) { return WORD(1013 + 370 * i); })),
              S_OK);
    EXPECT_EQ(bbox::test::writeBBoxFile(folder, "BBD-run_20210101_0800_12.zip",
                                        spec(0, 10000, [](uint32_t i) { return WORD(2000 + 1234 * i); })),
              S_OK);
    return folder;
  }
  // Marks every file of the control's list, as Space on the selected rows does.
  static void markAll(QListView* list) {
    list->setCurrentIndex(list->model()->index(0, 0));
    list->selectAll();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(list, &space);
  }
};

TEST_P(RealControlRampPage, ThePageInitialisesOpensAndClosesTheRealControl) {
  const std::filesystem::path folder = qx::test::makeTempDir("bbox");
  const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
  const OBJID works = add(plants, u"7", CLSID_PlantNode);
  const OBJID shop = add(works, u"3", CLSID_SegmentNode);
  {
    qx::ComPtr<IIntEnum> text;
    ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, text.put_void()), S_OK);
    std::u16string source = qx::toUtf16(folder.string());
    text->SetDescription(source.data());
    auto props = openObject<IUserPropStorage>(shop, IID_IUserPropStorage);
    ASSERT_TRUE(props);
    ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntEnum, text.get()), S_OK);
  }
  const OBJID machine = add(shop, u"12 Pump", CLSID_MachineNode);
  const OBJID point = add(machine, u"Bearing", CLSID_PointNode);
  const OBJID wave = add(point, u"Wave", CLSID_RetentionWave);
  const OBJID bands = add(wave, u"Bands", CLSID_CalcBandsSet);

  TRampViewer_Point* v = rampview_testing::openPage(c_.get(), bands, S_FALSE, page, viewer);
  ASSERT_TRUE(v && v->Form());
  EXPECT_TRUE(details.empty()) << details.front();
  // Created, initialised in the interface's language (handed over in the variable the control
  // reads before it starts its threads) and shown.
  ASSERT_TRUE(v->Control());
  ASSERT_TRUE(v->Manager());
  const char* encoding = std::getenv(rampview::kEncodingVariable);
  ASSERT_TRUE(encoding);
  EXPECT_EQ(std::string(encoding), std::to_string(TResLoader().Language()));
  EXPECT_EQ(v->Manager()->Initialize(nullptr, nullptr, TResLoader().Language()), BBOX_E_INITIALIZED);
  // The machine and the point are open in the control: a second opening of either is refused.
  qx::ComPtr<IBrem2BBoxView_Machine> otherMachine;
  ASSERT_EQ(CoCreateInstance(CLSID_Brem2BBoxView_Machine, nullptr, CLSCTX_INPROC_SERVER, IID_IBrem2BBoxView_Machine,
                             otherMachine.put_void()),
            S_OK);
  EXPECT_EQ(v->Manager()->OpenMachineView(otherMachine.get(), nullptr), BBOX_E_MACHINE_OPEN);
  qx::ComPtr<IBrem2BBoxView_Point> otherPoint;
  ASSERT_EQ(CoCreateInstance(CLSID_Brem2BBoxView_Point, nullptr, CLSCTX_INPROC_SERVER, IID_IBrem2BBoxView_Point,
                             otherPoint.put_void()),
            S_OK);
  EXPECT_EQ(v->Manager()->OpenPointView(otherPoint.get(), nullptr), BBOX_E_POINT_OPEN);
  // The page listens to the control's events: one connection on its event interface.
  qx::ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(v->Control()->QueryInterface(IID_IConnectionPointContainer, points.put_void()), S_OK);
  qx::ComPtr<IConnectionPoint> events;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IBrem2BBoxViewEvents, events.put()), S_OK);
  qx::ComPtr<IEnumConnections> connections;
  ASSERT_EQ(events->EnumConnections(connections.put()), S_OK);
  CONNECTDATA cd[2] = {};
  ULONG fetched = 0;
  connections->Next(2, cd, &fetched);
  EXPECT_EQ(fetched, 1u);
  for (ULONG i = 0; i < fetched; ++i)
    if (cd[i].pUnk) cd[i].pUnk->Release();
  connections.reset();
  events.reset();
  points.reset();
  // Closing: the views closed, the control finalised and let go, with the form.
  qx::ComPtr<IBrem2BBoxViewMgr> kept(v->Manager());
  EXPECT_EQ(v->UnbindFromObject(), S_OK);
  EXPECT_FALSE(v->Form());
  EXPECT_FALSE(v->Control());
  EXPECT_EQ(kept->OpenMachineView(otherMachine.get(), nullptr), BBOX_E_NOT_INITIALIZED);
  kept.reset();
  EXPECT_TRUE(details.empty());
}

// The page's machine with two black-box files in the segment's folder, the real control showing
// them: the newest file's configuration is the scale (its parameter's raw range 1000...5000 for
// 0...100 mm/s), the older file's samples (0...10000 for the same range) are rescaled to it. The
// engineer marks both files in the control's list and reads the parameter's trends over time in
// the chart of the F(t) page, in the page's language.
TEST_P(RealControlRampPage, TheRealControlShowsTheMachinesFilesRescaledInThePagesLanguage) {
  const std::filesystem::path folder = writeFiles();
  const std::map<std::u16string, std::function<double(uint32_t)>> expected = {
      {u"2021.01.02 08:00", [](uint32_t i) { return 0.325 + 9.25 * i; }},
      {u"2021.01.01 08:00", [](uint32_t i) { return 20 + 12.34 * i; }},
  };
  const Tree t = build(plant(), u"3", false, u"12", qx::toUtf16(folder.string()).c_str());
  // The other language left in the variable by an earlier viewer: the page sets its own first.
  const bool russian = TResLoader().Language() == 1049;
  setenv(rampview::kEncodingVariable, russian ? "1033" : "1049", 1);

  TRampViewer_Point* v = rampview_testing::openPage(c_.get(), t.bands, S_FALSE, page, viewer);
  ASSERT_TRUE(v && v->Form() && v->Control());
  // The control's events, seen beside the page's own sink.
  qx::ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(v->Control()->QueryInterface(IID_IConnectionPointContainer, points.put_void()), S_OK);
  qx::ComPtr<IConnectionPoint> events;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IBrem2BBoxViewEvents, events.put()), S_OK);
  auto sink = qx::ComPtr<bbox::test::RecordingSink>::attach(new bbox::test::RecordingSink);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(sink.get(), &cookie), S_OK);

  // The search finds both files, newest first, and the configuration is read.
  auto* list = v->Form()->findChild<QListView*>();
  ASSERT_TRUE(list);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return sink->Count("state 0") >= 1 && list->model()->rowCount() == 2; }));
  EXPECT_EQ(list->model()->index(0, 0).data().toString().toStdString(), "2021.01.02 08:00");
  EXPECT_EQ(list->model()->index(1, 0).data().toString().toStdString(), "2021.01.01 08:00");
  EXPECT_EQ(sink->Count("error"), 0u) << ::testing::PrintToString(sink->Events());
  EXPECT_EQ(sink->bad, 0);
  // The page answers every event of the control as its host contract says: it acts on none.
  VARIANT state{};
  state.vt = VT_I4;
  for (DISPID id : {DISPID_STATE, DISPID_STATE_PROGRESS, DISPID_CANCELED, DISPID_ERROR, DISPID_NEXT_FILE})
    EXPECT_EQ(v->Sink()->HandleEvent(id, &state, 1), E_INVALIDARG) << id;

  // The texts are in the page's language: the Refresh button and the amplitude-phase tab.
  QPushButton* refresh = nullptr;
  for (auto* b : v->Form()->findChildren<QPushButton*>())
    if (b->text() == (russian ? u"Обновить" : u"Refresh")) refresh = b;
  EXPECT_TRUE(refresh) << TResLoader().Language();
  auto* tabs = v->Form()->findChild<QTabBar*>();
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(tabs->tabText(2).trimmed(), russian ? u"АФЧХ" : u"Phase response");

  // The point opened on the F(t) page: its parameter offered, the trend chart hosted.
  auto offered = [&]() -> QComboBox* {
    for (auto* box : v->Form()->findChildren<QComboBox*>(QStringLiteral("parameter")))
      if (box->isVisibleTo(v->Form()) && box->count() == 1 && box->itemText(0) == u"A1") return box;
    return nullptr;
  };
  EXPECT_TRUE(qx::test::pumpUntil([&] { return offered() != nullptr; })) << "the point's parameter A1 offered";
  ITrendsFamily* chart = nullptr;
  qx::ComPtr<ITrendsFamily> held;
  for (QWidget* w : v->Form()->findChildren<QWidget*>(QStringLiteral("chartHost"))) {
    // The pages' chart hosts (the control's classes carry no meta-object of their own).
    auto* host = static_cast<qx::fwui::TOleContainer*>(w);
    if (!host->isVisibleTo(v->Form())) continue;
    if (SUCCEEDED(host->QueryControl(IID_ITrendsFamily, held.put_void())) && held) chart = held.get();
    if (chart) break;
  }
  ASSERT_TRUE(chart) << "no trend chart on the visible page";

  // Both files marked (Space on the selected rows): their data are read and drawn.
  sink->Clear();
  markAll(list);
  qx::ComPtr<ITrendSets> family;
  auto trendCount = [&] {
    family.reset();
    qx::ComPtr<IUnknown> f;
    if (FAILED(chart->getFamily(f.put())) || !f || FAILED(f->QueryInterface(IID_ITrendSets, family.put_void())))
      return 0u;
    ULONG n = 0;
    return SUCCEEDED(family->getTagCount(&n)) ? static_cast<unsigned>(n) : 0u;
  };
  ASSERT_TRUE(qx::test::pumpUntil([&] { return sink->Count("state 0") >= 1 && trendCount() == 2; }))
      << ::testing::PrintToString(sink->Events()) << " trends " << trendCount();
  EXPECT_EQ(sink->Count("state 3"), 1u);
  EXPECT_EQ(sink->Count("file "), 2u);
  EXPECT_EQ(sink->Count("error"), 0u) << ::testing::PrintToString(sink->Events());
  EXPECT_TRUE(qx::test::pumpUntil([&] { return list->isEnabled(); })) << "the list free again";
  // Each trend's samples in mm/s as the chart reads them (its header's scale), within one step of
  // the newest file's raw scale (0.025 mm/s: the older file's rescaled samples are truncated).
  std::set<std::u16string> seen;
  for (USHORT k = 0; k < 2; ++k) {
    const tTagHeader* h = family->getTagHeader_atIndex(k);
    ASSERT_TRUE(h);
    const std::u16string name = h->fTagName;
    SCOPED_TRACE(qx::toUtf8(name));
    ASSERT_TRUE(expected.count(name));
    seen.insert(name);
    EXPECT_EQ(+h->fIntMin, 1000);
    EXPECT_EQ(+h->fIntMax, 5000);
    qx::ComPtr<ITrend> trend;
    ASSERT_EQ(family->getTag_atIndex(IID_ITrend, k, trend.put_void()), S_OK);
    ULONG n = 0;
    ASSERT_EQ(trend->getDataCount(&n), S_OK);
    ASSERT_EQ(n, 5u);
    const auto* samples = static_cast<const tData2*>(family->getTagData_atIndex(k));
    ASSERT_TRUE(samples);
    for (uint32_t i = 0; i < n; ++i) {
      const double eng = h->fFloatMin + (samples[i].fData - double(h->fIntMin)) * (h->fFloatMax - h->fFloatMin) /
                                            (h->fIntMax - h->fIntMin);
      EXPECT_NEAR(eng, expected.at(name)(i), 0.025 + 1e-4) << "sample " << i;
      EXPECT_EQ(+samples[i].fArg, i);
    }
  }
  EXPECT_EQ(seen.size(), 2u);

  // Closing: no event reaches a sink after the page let the control go, and nothing is left.
  family.reset();
  held.reset();
  EXPECT_EQ(events->Unadvise(cookie), S_OK);
  sink.reset();
  events.reset();
  points.reset();
  qx::ComPtr<IBrem2BBoxViewMgr> kept(v->Manager());
  EXPECT_EQ(v->UnbindFromObject(), S_OK);
  EXPECT_FALSE(v->Form());
  EXPECT_FALSE(v->Control());
  // The point and machine views were closed and the control finalised.
  EXPECT_EQ(kept->ClosePointView(nullptr), BBOX_E_POINT_NOT_OPEN);
  EXPECT_EQ(kept->CloseMachineView(nullptr), BBOX_E_MACHINE_NOT_OPEN);
  EXPECT_EQ(kept->Finalize(nullptr), BBOX_E_NOT_INITIALIZED);
  kept.reset();
  EXPECT_TRUE(details.empty()) << details.front();
}

// The page unbound while the control's workers run: during the search of the folder and while the
// marked files are read. The workers end with the control, which is let go with the form; no box
// shows.
TEST_P(RealControlRampPage, ThePageClosesTheControlWhileItsWorkersRun) {
  const std::filesystem::path folder = writeFiles();
  const Tree t = build(plant(), u"3", false, u"12", qx::toUtf16(folder.string()).c_str());
  for (const bool loading : {false, true}) {
    SCOPED_TRACE(loading ? "reading the files" : "searching");
    TRampViewer_Point* v = rampview_testing::openPage(c_.get(), t.bands, S_FALSE, page, viewer);
    ASSERT_TRUE(v && v->Form() && v->Control());
    if (loading) {
      auto* list = v->Form()->findChild<QListView*>();
      ASSERT_TRUE(list);
      ASSERT_TRUE(qx::test::pumpUntil([&] { return list->model()->rowCount() == 2 && list->isEnabled(); }));
      markAll(list);
      ASSERT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    }
    qx::ComPtr<IBrem2BBoxViewMgr> kept(v->Manager());
    EXPECT_EQ(v->UnbindFromObject(), S_OK);
    EXPECT_FALSE(v->Form());
    EXPECT_FALSE(v->Control());
    EXPECT_EQ(kept->Finalize(nullptr), BBOX_E_NOT_INITIALIZED);
    kept.reset();
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(details.empty()) << details.front();
}

QXCLASS_BACKENDS(RealControlRampPage);

}  // namespace
}  // namespace rampview_realtest
