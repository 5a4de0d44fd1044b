// The run-up/coast-down page over an in-memory plant tree, the real value objects, templates and
// black-box machine and point objects, and the recording stand-in of the viewer control: the
// class table, binding, the data-source path, the numbers handed to the control, the control's
// failures, its events and the unbinding.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "pagefixture.h"
#include "qx/fakes/bboxview.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fakes/userprops.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"
#include "rampviewer.h"

namespace rampview_test {
namespace {

using qx::fakes::FakeBBoxViewClass;
using rampview::TRampViewer_Point;

// A container object with a data storage (its templates) and user properties.
class Node final : public qx::ComObject<Node, IDataStorage, IUserPropStorage> {
 public:
  // Node owns no state of its own: the calls of both interfaces go on to the two fakes below,
  // which the tests fill and inspect directly through data and props.
  HRESULT GetTrend(REFIID riid, void** ppv) override { return data->GetTrend(riid, ppv); }
  HRESULT PutData(IUnknown* p, DWORD f) override { return data->PutData(p, f); }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return data->GetDataTemplate(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown* t) override { return data->SetDataTemplate(t); }
  HRESULT GetUserProp(DWORD id, DWORD r, REFCLSID c, REFIID riid, void** ppv) override {
    return props->GetUserProp(id, r, c, riid, ppv);
  }
  HRESULT SetUserProp(DWORD id, DWORD r, REFCLSID c, IUnknown* v) override { return props->SetUserProp(id, r, c, v); }

  qx::ComPtr<qx::fakes::FakeTemplateStorage> data = qx::makeObject<qx::fakes::FakeTemplateStorage>();
  qx::ComPtr<qx::fakes::FakeUserPropStorage> props = qx::fakes::FakeUserPropStorage::create();
};

// Fixture that builds a plant tree, opens a page on one of its objects and keeps what the message
// boxes would have shown. A test calls build, then open; to repeat this within one test it calls
// fresh first, and resets the control's log where it compares counts or calls.
class RampPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "qxdatcls", "Brem2BBoxView"}));
  }

  void SetUp() override {
    ASSERT_EQ(control.result(), S_OK);
    // The automatic answer keeps a test from waiting on a modal box, and the kept details let it
    // count the errors the page reported.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      details.push_back(QString::fromStdU16String(o.details).toStdString());
      return IDOK;
    });
    // The environment belongs to the whole process, so a value left by an earlier test would hide
    // a page that fails to set the variable itself.
    unsetenv(rampview::kEncodingVariable);
  }
  void TearDown() override {
    // As the host does: a page is unbound before it goes.
    if (viewer) viewer->UnbindFromObject();
    // viewer is a plain pointer to the page's object, so it is cleared before the page reference
    // that keeps the object alive is dropped.
    viewer = nullptr;
    page.reset();
    // The installed answer captures this fixture, so it must be removed before the fixture is
    // destroyed.
    qx::ui::setMessageBoxAutoAnswer({});
  }

  // The tree: plant "7" [station "21"] segment "3" (with the data-source text) machine "12",
  // point (channel 5, direction 9, code "ab"), calculated band set (no data storage of its own).
  void build(bool station, const char16_t* source = u"/data/runs\b/data/daily", const char16_t* machineText = u"12") {
    // at is the parent for the next object; it moves down the tree as the levels are added.
    OBJID at = container->add(container->root(), u"Plant", CLSID_PlantNode);
    numbered(at, u"7");
    // The assignment inside the call makes the station the new parent, so the segment hangs below
    // "21" instead of directly below plant "7".
    if (station) numbered(at = container->add(at, u"Station", CLSID_StationNode), u"21");
    segment = container->add(at, u"Shop", CLSID_SegmentNode);
    Node* s = numbered(segment, u"3");
    // A null source leaves the segment without the property, while an empty string stores a
    // property with empty text; the tests use both.
    if (source) {
      qx::ComPtr<IIntEnum> text;
      ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, text.put_void()), S_OK);
      // SetDescription is given a writable buffer, so the literal is copied first.
      std::u16string copy = source;
      text->SetDescription(copy.data());
      s->props->SetUserProp(0, 0, CLSID_IntEnum, text.get());
    }
    machine = container->add(segment, u"Machine", CLSID_MachineNode);
    // With a null text the machine gets no Node at all, which is a different case from a Node
    // whose text holds no number.
    if (machineText) numbered(machine, machineText);
    point = container->add(machine, u"Point", CLSID_PointNode);
    Node* p = node(point);
    auto* link = p->data->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
    ASSERT_TRUE(link);
    link->GetPtr()->point_number = 5;
    auto* setting = p->data->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    ASSERT_TRUE(setting);
    setting->GetPtr()->direction_type_id = 9;
    setting->SetName(u"Bearing");
    setting->SetTextCode(u"ab");  // the channel suffix
    bands = container->add(point, u"Bands", CLSID_CalcBandsSet);  // the channel is its point's
  }
  // A new empty tree (the page bound to the old one unbound first).
  void fresh() {
    // viewer stays set after this, so a page that a test has already unbound is unbound a second
    // time here or in TearDown. The nodes of the old tree also stay in the list until the fixture
    // ends.
    if (viewer) viewer->UnbindFromObject();
    container = qx::fakes::FakeContainer::create();
  }
  Node* node(const OBJID& id) {
    auto n = qx::makeObject<Node>();
    // Node has two interface bases, so the cast names the one through which the container gets the
    // object.
    container->setInstance(id, static_cast<IDataStorage*>(n.get()));
    // The list holds a reference, which keeps the returned plain pointer valid for the rest of the
    // test.
    nodes.push_back(n);
    return n.get();
  }
  // The text goes into the name of the structure template, where the page finds the object's
  // number: "12" on the machine reaches the control as 12.
  Node* numbered(const OBJID& id, const char16_t* text) {
    Node* n = node(id);
    auto* t = n->data->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate);
    if (t) t->SetName(text);
    return n;
  }

  // A page of the class table bound to the object and loaded.
  TRampViewer_Point* open(const OBJID& id, HRESULT bound = S_FALSE) {
    return rampview_testing::openPage(container.get(), id, bound, page, viewer);
  }
  // Gives the message shown in place of the control, or an empty string if there is no form or
  // Panel2 is showing. isVisibleTo asks about visibility relative to the form, so the form itself
  // need not be on screen.
  static QString label(TRampViewer_Point* v) {
    return v->Form() && !v->Form()->Panel2->isVisibleTo(v->Form()) ? v->Form()->lblNoData->text() : QString();
  }
  // The language identifier as decimal text, the form in which it is compared with the environment
  // variable and the control's recorded encodings.
  static std::string language() { return std::to_string(TResLoader().Language()); }

  FakeBBoxViewClass control;
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  // Owns the nodes in the order they were made; after build the last one is the point's, because
  // the band set gets none.
  std::vector<qx::ComPtr<Node>> nodes;
  OBJID segment{}, machine{}, point{}, bands{};
  qx::ComPtr<IUnknown> page;
  TRampViewer_Point* viewer = nullptr;  // the page's object
  std::vector<std::string> details;
};

TEST(RampViewTable, RowOfThePage) {
  const auto table = rampview::classTable();
  ASSERT_EQ(table.size(), 1u);
  const tagFactoryData& r = table[0];
  EXPECT_EQ(*r.pClsid, CLSID_RampViewer_Point);
  EXPECT_EQ(std::u16string(r.pszDescription), u"RampViewer_Point of Quorvex-Standard");
  EXPECT_EQ(std::u16string(r.pszIcon), u",ICON_BB");
  EXPECT_EQ(std::u16string(r.pszThreadingModel), u"Both");
  EXPECT_EQ(r.pszProgId, nullptr);
  EXPECT_EQ(r.dwLocaleNameId, 17751u);
  EXPECT_EQ(*r.ppCategories[0], CATID_ARV_Viewer);
  EXPECT_EQ(*r.ppCategories[1], CATID_MultiObjectViewer);
  EXPECT_EQ(*r.ppCategories[2], CATID_EditObjectViewer);
  // The category and class lists have no stored length; a null pointer ends each of them.
  EXPECT_EQ(r.ppCategories[3], nullptr);
  EXPECT_EQ(*r.ppServedClasses[0], CLSID_CalcBandsSet);
  EXPECT_EQ(r.ppServedClasses[1], nullptr);
  EXPECT_EQ(r.dwViewerGroupNumber, 2u);
  EXPECT_EQ(r.dwViewerPriority, 1000u);
}

// The installed library offers the page for calculated band sets.
TEST(RampViewTable, RegisteredAsViewerOfBandSets) {
  ASSERT_TRUE(qx::test::registerComponents({"RampView"}));
  const std::u16string clsid = u"CLSID\\{8CBA0DA0-4EA9-4A81-AF97-448A8DA898F3}";
  EXPECT_EQ(qx::test::readClassesString(clsid), u"RampViewer_Point of Quorvex-Standard");
  EXPECT_EQ(qx::test::readClassesString(clsid + u"\\DefaultIcon"), u",ICON_BB");
  // The viewer is registered below the class it serves: the first identifier is the band set's,
  // the last one the page's.
  const std::u16string served =
      u"CLSID\\{CD911591-B167-11D4-BFA5-008048B7577C}\\DefaultViewer\\{8CBA0DA0-4EA9-4A81-AF97-448A8DA898F3}";
  EXPECT_EQ(qx::test::readClassesDword(served, u"ViewerGroupNumber"), 2u);
  EXPECT_EQ(qx::test::readClassesDword(served, u"ViewerPriority"), 1000u);
}

TEST(RampViewTable, DataSourcePath) {
  // The character \b separates the paths in the text. Only the first path counts: an empty or
  // relative first path gives an empty result even if an absolute one follows.
  const struct {
    const char16_t* text;
    const char* path;
  } cases[] = {
      {u"/data/a\b/data/b", "/data/a"},  // the first of the paths
      {u"/data/a", "/data/a"},           // a single path
      {u"", ""},                         // not configured
      {u"\b/data/b", ""},                // the first path is empty
      {u"rel/dir", ""},                  // relative
      {u"rel/dir\b/data/b", ""},
      {u"/data/./x/../a/", "/data/a"},  // normalised
      {u"//server/share", ""},          // a network path
      {u"\\\\server\\share", ""},
      {u"/", "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rampview::DataSourcePath(QString::fromUtf16(c.text)).toStdString(), c.path)
        << QString::fromUtf16(c.text).toStdString();
}

TEST(RampViewTable, ObjectNumbers) {
  // Leading white space is skipped and reading stops at the first character that is not a digit,
  // so "12 13" and "12x" both give 12. 4294967295 is the largest value accepted; one more
  // overflows and is refused.
  const struct {
    const char16_t* text;
    bool ok;
    ULONG n;
  } cases[] = {
      {u" 12", true, 12},        {u"12 13", true, 12}, {u"12x", true, 12}, {u"\t7", true, 7},
      {u"A12", false, 0},        {u"", false, 0},      {u"-3", false, 0},  {u"4294967295", true, 0xFFFFFFFF},
      {u"4294967296", false, 0},
  };
  for (const auto& c : cases) {
    ULONG n = 0;
    EXPECT_EQ(rampview::ParseObjectNumber(c.text, &n), c.ok) << QString::fromUtf16(c.text).toStdString();
    // After a refusal only the return value is checked, not what is left in n.
    if (c.ok) {
      EXPECT_EQ(n, c.n);
    }
  }
  // A null text is refused before the result pointer is used, so that may be null too.
  EXPECT_FALSE(rampview::ParseObjectNumber(nullptr, nullptr));
}

TEST_F(RampPage, BindingAnswersForAMachineOnly) {
  build(false);
  TRampViewer_Point* v = open(machine, S_OK);
  EXPECT_EQ(v->BindToObject(container.get(), &machine, 0), S_OK);  // the same object again
  // S_FALSE is still a success code: pages opened on a band set or a point with this answer load
  // their form in the tests below.
  EXPECT_EQ(v->BindToObject(container.get(), &bands, 0), S_FALSE);
  EXPECT_EQ(v->BindToObject(container.get(), &point, 0), S_FALSE);
}

TEST_F(RampPage, HandsPathNumbersAndChannelToTheControl) {
  for (bool station : {false, true}) {
    SCOPED_TRACE(station ? "with station" : "without station");
    fresh();
    control.log() = {};
    build(station);
    TRampViewer_Point* v = open(point);
    ASSERT_TRUE(v->Form());
    EXPECT_TRUE(label(v).isEmpty());
    EXPECT_EQ(v->DataSourcePath(), QStringLiteral("/data/runs"));
    auto& log = control.log();
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.encodings, std::vector<std::string>{language()});
    EXPECT_EQ(std::string(std::getenv(rampview::kEncodingVariable)), language());
    EXPECT_EQ(log.initLcid, TResLoader().Language());
    EXPECT_FALSE(log.initParams);
    EXPECT_FALSE(log.initStorage);
    // The order matters: the control is initialised before it is activated, and the machine view
    // is opened before the point view. Unbinding closes the two views in reverse.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"Initialize", "DoVerb -4", "OpenMachineView", "OpenPointView"}));
    EXPECT_EQ(log.path, u"/data/runs");
    EXPECT_EQ(log.machine, 12u);
    EXPECT_EQ(log.shop, 3u);
    // A station takes the plant's place, so 21 is handed over instead of 7, while the company
    // number stays 7 in both trees.
    EXPECT_EQ(log.plant, station ? 21u : 7u);
    EXPECT_EQ(log.company, 7u);  // the plant's, also past a station
    EXPECT_EQ(log.logicNum, 5);
    EXPECT_EQ(log.direction, 9u);
    EXPECT_EQ(log.suffix, u"ab");
    EXPECT_EQ(control.last()->connections(), 1u);

    // Cleared so that the next comparison sees only the calls made by unbinding.
    log.calls.clear();
    EXPECT_EQ(v->UnbindFromObject(), S_OK);
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"ClosePointView", "CloseMachineView", "Finalize", "DoVerb -3", "Close"}));
    EXPECT_EQ(control.last()->connections(), 0u);
    EXPECT_FALSE(v->Form());
    control.forgetLast();
    EXPECT_EQ(log.alive, 0);
    EXPECT_TRUE(details.empty());
  }
}

TEST_F(RampPage, UnreadableAndMissingNumbers) {
  build(false, u"/data/runs", u"A12");  // the machine's text holds no number; the point has no data storage
  TRampViewer_Point* v = open(bands);
  ASSERT_TRUE(v->Form());
  // "A12" does not parse, which gives 0; the machine without storage further down gives kNoNumber
  // instead. The segment is read in either case.
  EXPECT_EQ(control.log().machine, 0u);  // left unset
  EXPECT_EQ(control.log().shop, 3u);

  fresh();
  control.log() = {};
  build(false, u"/data/runs", nullptr);  // a machine without data storage
  open(bands);
  EXPECT_EQ(control.log().machine, rampview::kNoNumber);
  EXPECT_EQ(control.log().path, u"/data/runs");
}

TEST_F(RampPage, NoDataSourceMeansNoControl) {
  // The cast gives the list a single element type, since a bare nullptr would not match the string
  // literals. In the last text the second path is absolute but must not be used.
  for (const char16_t* source : {static_cast<const char16_t*>(nullptr), u"", u"rel/dir", u"rel\b/data"}) {
    fresh();
    build(false, source);
    TRampViewer_Point* v = open(point);
    ASSERT_TRUE(v->Form());
    EXPECT_EQ(label(v), ResString(17807));
    EXPECT_FALSE(v->Control());
  }
  // The log is not reset inside the loop, so this zero covers all four sources.
  EXPECT_EQ(control.log().made, 0);
  // Without this check, a missing resource would let the label comparison above succeed on two
  // empty strings.
  EXPECT_FALSE(ResString(17807).isEmpty());
}

TEST_F(RampPage, ControlFailuresShowTheErrorText) {
  // The first three cases fail before the control is initialised, so Finalize must not be called;
  // the last two fail while the events are being connected, after Initialize, so it must be called
  // once. Only these two are reported in a message box.
  const struct {
    const char* name;
    void (*arrange)(qx::fakes::FakeBBoxViewLog&);
    bool reported;
    bool finalized;
  } cases[] = {
      {"creation", [](qx::fakes::FakeBBoxViewLog& l) { l.createFailure = REGDB_E_CLASSNOTREG; }, false, false},
      {"no manager", [](qx::fakes::FakeBBoxViewLog& l) { l.withoutManager = true; }, false, false},
      {"Initialize", [](qx::fakes::FakeBBoxViewLog& l) { l.initFailure = E_FAIL; }, false, false},
      {"connection point", [](qx::fakes::FakeBBoxViewLog& l) { l.findPointFailure = E_NOINTERFACE; }, true, true},
      {"Advise", [](qx::fakes::FakeBBoxViewLog& l) { l.adviseFailure = CONNECT_E_CANNOTCONNECT; }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    control.log() = {};
    details.clear();
    // The failure is set after the log is reset, which would erase it, and before the page creates
    // the control.
    c.arrange(control.log());
    build(false);
    TRampViewer_Point* v = open(point);
    ASSERT_TRUE(v->Form());
    EXPECT_EQ(label(v), ResString(14022));
    EXPECT_FALSE(v->Control());
    EXPECT_FALSE(v->Manager());
    EXPECT_FALSE(v->Form()->ctrOleContainer->HasObject());
    ASSERT_EQ(details.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_NE(details[0].find("RampViewer_class, line "), std::string::npos) << details[0];
    }
    const auto& calls = control.log().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Finalize"), c.finalized ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OpenMachineView"), 0);
    control.forgetLast();
    EXPECT_EQ(control.log().alive, 0);
    // Unbinding still succeeds although loading has already let the control go.
    EXPECT_EQ(v->UnbindFromObject(), S_OK);
  }
}

TEST_F(RampPage, ExceptionWhileLoadingIsReportedAndTheFormGoes) {
  // The exception comes after Initialize, so the control must still be finalised once. Unlike the
  // failures above, it leaves no form with an error text.
  control.log().throwOnOpenMachine = true;
  build(false);
  TRampViewer_Point* v = open(point);
  EXPECT_FALSE(v->Form());
  EXPECT_FALSE(v->PageForm());
  ASSERT_EQ(details.size(), 1u);
  EXPECT_NE(details[0].find("RampViewer_class"), std::string::npos);
  const auto& calls = control.log().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Finalize"), 1);
  control.forgetLast();
  EXPECT_EQ(control.log().alive, 0);
  EXPECT_EQ(v->UnbindFromObject(), S_OK);
}

TEST_F(RampPage, EventsAreNotActedOn) {
  build(false);
  TRampViewer_Point* v = open(point);
  ASSERT_TRUE(v->Sink());
  VARIANT state;
  VariantInit(&state);
  state.vt = VT_I4;
  state.lVal = 2;
  // 77 stands beside the named events to show that an unknown identifier gets the same answer.
  for (DISPID id : {DISPID_STATE, DISPID_CANCELED, DISPID_ERROR, DISPID_NEXT_FILE, 77})
    EXPECT_EQ(control.last()->fire(id, {state}), E_INVALIDARG) << id;
  // A handler without a page answers S_FALSE instead, and as it was never connected, Disconnect
  // finds no connection to end.
  auto orphan = rampview::TBBVOEventHandler::make(nullptr);
  EXPECT_EQ(orphan->HandleEvent(DISPID_STATE, nullptr, 0), S_FALSE);
  EXPECT_EQ(orphan->Disconnect(v->Control()), CONNECT_E_NOCONNECTION);
}

TEST_F(RampPage, SaveDataWritesNothing) {
  build(false);
  TRampViewer_Point* v = open(point);
  EXPECT_EQ(v->SaveData(), S_OK);
  // The last node is the point the page is bound to; an empty request list means that neither
  // loading nor saving touched its user properties.
  EXPECT_TRUE(nodes.back()->props->requests().empty());
}

TEST_F(RampPage, SecondLoadKeepsThePage) {
  build(false);
  TRampViewer_Point* v = open(point);
  TBaseViewerForm* f = v->Form();
  // open has already loaded the page once, so this second load must keep the same form and create
  // no second control.
  EXPECT_EQ(v->LoadData(), S_OK);
  EXPECT_EQ(v->Form(), f);
  EXPECT_EQ(control.log().made, 1);
}

}  // namespace
}  // namespace rampview_test
