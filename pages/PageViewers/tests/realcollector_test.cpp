// The communication pages of the PCX-25 and PCX-45 on the real collector objects of qxcollectors
// in a real SQLite container, over the real analyzer link to the simulated analyzers on a
// pseudo-terminal named "COM3": the status the collector reads, a route of the container written
// to the device, out-of-route points read back, the route directory and the collector's own error
// texts.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <memory>

#include "analyzerlink.h"
#include "devices.h"
#include "pagefixture.h"
#include "qx/fakes/analyzer.h"
#include "qx/testing.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_point.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// Builds the container tree both collectors need: Plants, North, Shop 1 and the machine Pump. A
// derived fixture adds its device under the shop and starts its simulated analyzer; the tests then
// click through the page and compare its texts with what went over the line.
class RealCollectorPage : public RealContainerTest {
 protected:
  static void SetUpTestSuite() {
    // This static method hides the one of the base, and the test framework calls just this one, so
    // the base has to be called by hand before the collectors are registered.
    RealContainerTest::SetUpTestSuite();
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxcollectors").string()}), 0);
  }
  void SetUp() override {
    RealContainerTest::SetUp();
    // A fatal failure in the base SetUp merely returns from that call, so the container is checked
    // again before it is used.
    ASSERT_TRUE(real);
    // A modal box would block the test, so each one is recorded and answered at once: Yes to a
    // yes/no question, OK otherwise.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      return o.buttons == qx::ui::MessageBoxButtons::YesNo ? IDYES : IDOK;
    });
    ASSERT_EQ(real->GetRootObject(&root), S_OK);
    plants = make(root, u"Plants", CLSID_PlantRootNode);
    const OBJID plant = make(plants, u"North", CLSID_PlantNode);
    shop = make(plant, u"Shop 1", CLSID_SegmentNode);
    machine = make(shop, u"Pump", CLSID_MachineNode);
  }
  // EXPECT is used because the function returns a value; after a failure the caller gets
  // INVALID_OBJID and the test runs on, already marked as failed.
  OBJID make(const OBJID& parent, const char16_t* name, const CLSID& clsid) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(real->CreateObject(&parent, name, &clsid, INVALID_GUID, &id), S_OK);
    return id;
  }
  // Gives 0 when the container returns no entry or no tag array, so a missing object does not lead
  // to a null read.
  DWORD tagOf(const OBJID& id) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(real->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get()), S_OK);
    return info->nCount && info->aTag ? info->aTag[0] : 0;
  }
  // The reference is stored as a path relative to the route, not as an id. The final count of one
  // means that this helper suits a route that was empty before.
  void addToRoute(const OBJID& route, const OBJID& id) {
    qx::ComPtr<IObjectRefCollection> refs;
    ASSERT_EQ(real->OpenObject(&route, nullptr, IID_IObjectRefCollection, refs.put_void(), 0), S_OK);
    qx::WStringHolder path;
    ASSERT_EQ(real->GetRelativePath(&route, &id, 1, path.get()), S_OK);
    ASSERT_EQ(refs->Add(u"", path.text().c_str(), F_OBJREF_RELATIVE, 0), S_OK);
    ASSERT_EQ(refs->Count(), 1u);
  }
  // Binds before showing, and relies on device having been set by the derived SetUp.
  PageRef showPage(const CLSID& viewer) {
    PageRef ref(viewer);
    EXPECT_EQ(ref.eo()->BindToObject(real.get(), &device, 0), S_OK);
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    return ref;
  }
  // A page of another type gives null here, and form() dereferences the result without a check.
  static TCollectorConnectionViewer* page(const PageRef& ref) {
    return dynamic_cast<TCollectorConnectionViewer*>(ref.page);
  }
  static TDeviceConnectionViewerForm* form(const PageRef& ref) { return page(ref)->Form(); }

  OBJID root{}, plants{}, shop{}, machine{}, device{};
};

// ---- PCX-25 ----

class RealPcx25Page : public RealCollectorPage {
 protected:
  void SetUp() override {
    RealCollectorPage::SetUp();
    // An ASSERT in the base SetUp does not stop this one, so without the check the device would be
    // created under an invalid shop.
    if (HasFatalFailure()) return;
    ASSERT_EQ(link.result(), S_OK);
    // The status is kept in a member because the simulated device does not update it: a test
    // changes info and sends it again with setInfo.
    tagPCX25Info& i = info;
    // Copies the nine characters without a terminator; the rest of the field is zero from info{}.
    // The serial and the clock are filled the same way.
    std::memcpy(i.id, "PCX-25 #7", 9);
    i.version = 2;
    std::memcpy(i.serial, "77", 2);
    // The page shows the product of these two as free memory: 25 times 1024 is 25600 KB.
    i.value1 = 25;
    i.value2 = 1024;
    i.value3 = 12;
    i.points = 5;
    i.scale = 4096;
    std::memcpy(i.clock, "2023-12-31 23:59:00", 19);
    analyzer.info = analyzerlink::lineInfo(info);
    // Started after the status is in place, so the first hello already finds it.
    analyzerlink::AnalyzerLink::Start(analyzer);
    device = make(shop, u"Collector", CLSID_CollectorPCX25);
    route = make(device, u"Morning", CLSID_RouteNode);
    // A point of the route with its one waveform of 8192 samples.
    point = make(machine, u"P1", CLSID_PointNode);
    const OBJID wave = make(point, u"Wave", CLSID_RetentionWave);
    qx::ComPtr<IDataStorage> ds;
    ASSERT_EQ(real->OpenObject(&wave, nullptr, IID_IDataStorage, ds.put_void(), 0), S_OK);
    qx::ComPtr<IWaveTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    // The same 8192 has to come back in the route record written to the device.
    t->GetPtr()->samples = t->GetPtr()->samples_system = 8192;
    t->GetPtr()->acq_low = 200.0f;
    t->GetPtr()->acq_high = 100.0f;
    t->SetChanged(0);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    addToRoute(route, point);
  }
  analyzerlink::AnalyzerLink link{1};
  qx::fakes::SimulatedPcx25 analyzer;
  tagPCX25Info info{};
  OBJID route{}, point{};
};

// One session from connecting to breaking the connection. The steps build on each other: each
// reuses the open connection, and the status is changed between them to what the device would
// report next.
TEST_F(RealPcx25Page, ConnectLoadARouteAndReadOutOfRoutePoints) {
  PageRef ref = showPage(CLSID_CollectorPCX25ConnectionViewer);
  auto* f = form(ref);
  f->cbbDataPort->setCurrentText("COM3");
  // Index 4 is the fifth entry, the code 5 that the hello below turns into 230400.
  f->cbbDataRate->setCurrentIndex(4);
  f->btnConnect->click();
  // The hello answered with the working rate of code 5.
  const qx::fakes::XmFile hi = analyzer.hello();
  ASSERT_EQ(hi.size(), 1u);
  uint32_t rate = 0;
  // The rate lies four bytes into the file of the hello; memcpy reads it without relying on
  // alignment.
  std::memcpy(&rate, hi[0].data() + 4, 4);
  EXPECT_EQ(rate, 230400u);
  EXPECT_EQ(f->Memo->toPlainText(), " PCX-25 #7   Version: 2,   Serial number: 77\n"
                                    " Device date/time:   2023-12-31   23:59\n Free memory (KB):   25600");
  EXPECT_EQ(f->lblDataPointCnt->text(), "12");
  EXPECT_EQ(f->lblDataMeasPointsCnt->text(), "5");
  EXPECT_TRUE(boxes.empty());

  // The container's route: ten default records and the point's, with its tag; the status again.
  info.value3 = 11;
  // Set before the click, because the page reads the status again after writing the route and must
  // then show 11 in place of 12.
  analyzer.setInfo(analyzerlink::lineInfo(info));
  ASSERT_TRUE(f->cbbDataRoute->currentText().endsWith("\\Collector\\Morning"));  // its path
  f->btnLoadRoute->click();
  const std::vector<tagPCX25Record> written = analyzerlink::routeOnTheLine(analyzer.requests());
  ASSERT_EQ(written.size(), 11u);
  // The tag ties the record on the device to the point in the container, so it is compared with
  // the container's own value.
  EXPECT_EQ(written[10].tag, tagOf(point));
  EXPECT_EQ(std::string(written[10].name), "P1");
  EXPECT_EQ(written[10].samples, 8192u);
  EXPECT_EQ(f->lblDataPointCnt->text(), "11");
  EXPECT_TRUE(boxes.empty());

  // A point measured outside routes is offered for saving.
  tagPCX25Record m{};
  m.point = 1;
  m.samples = 8192;
  m.sensitivity = 2.0f;
  std::memcpy(m.time, "2024-03-05 14:07:09", 19);
  // Two samples take three bytes on the line, so 8192 samples need 12288 bytes.
  analyzer.addMeasurement(analyzerlink::lineMeasurement(m, std::vector<BYTE>(8192 / 2 * 3, 0)));
  info.points = 1;
  analyzer.setInfo(analyzerlink::lineInfo(info));
  int dialogs = 0;
  // Takes the place of the modal dialog, which would block the test. The counter is needed because
  // the checks inside would pass unnoticed if the dialog were never run.
  page(ref)->SetDialogRunner([&](TFormSaveOutRoute& d) {
    ++dialogs;
    EXPECT_EQ(d.lvPoints->topLevelItemCount(), 1);
    // EXPECT goes on after a failure, so an empty list must not reach topLevelItem(0), which would
    // be null.
    if (d.lvPoints->topLevelItemCount()) {
      EXPECT_EQ(d.lvPoints->topLevelItem(0)->text(0), "Point 1");
      EXPECT_EQ(d.lvPoints->topLevelItem(0)->text(2), "Waveform");
    }
    return 0;
  });
  f->btnReadDataOutRoute->click();
  EXPECT_EQ(dialogs, 1);

  // The route node is gone: the collector's own text and caption.
  ASSERT_EQ(real->DeleteObject(&route), S_OK);
  f->btnReadDataRoute->click();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, u"Incorrect route.");
  EXPECT_EQ(boxes.back().caption, u"PCX-25 Collector");
  f->btnBreak->click();
  // Breaking the connection says goodbye to the device as the last request, and the counters fall
  // back to a dash.
  EXPECT_EQ(analyzerlink::word(analyzer.requests().back()), "BYE?");
  EXPECT_EQ(f->lblDataPointCnt->text(), "-");
}

// ---- PCX-45 ----

tagPCX45Record routeHeader(uint16_t number, const char* name, uint16_t points, uint16_t kept) {
  tagPCX45Record r{};
  r.header.number = number;
  r.header.points = points;
  r.header.kept = kept;
  // No terminator is copied, as r{} has zeroed the field; the name must therefore be shorter than
  // the field. An empty name copies nothing.
  std::memcpy(r.header.name, name, std::strlen(name));
  return r;
}

class RealPcx45Page : public RealCollectorPage {
 protected:
  void SetUp() override {
    RealCollectorPage::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(link.result(), S_OK);
    tagPCX45Info info{};
    info.versionSerial = 0x00031234;  // version 3, serial 1234 in BCD
    // Day, month, two-digit year, hour and minute, as the page's 2024-03-09 07:05 shows; the last
    // byte does not appear there.
    const uint8_t clock[6] = {9, 3, 24, 7, 5, 0};
    std::memcpy(info.clock, clock, sizeof clock);
    // Shown in KB with one decimal: 58572 / 1024 is 57.199, hence 57.2.
    info.word14 = 58572;
    analyzer.useMemory();
    analyzer.setInfo(info);
    // Number, name, points and kept points; the last three come back as a row of the page, so
    // route 11 reads Morning|4|4. The route without a name must be listed too.
    for (const tagPCX45Record& r :
         {routeHeader(0, "", 3, 0), routeHeader(11, "Morning", 4, 4), routeHeader(12, "Evening", 5, 2)})
      analyzer.setRoute(r);
    analyzerlink::AnalyzerLink::Start(analyzer);
    device = make(shop, u"Analyzer", CLSID_CollectorPCX45);
    // Left without points on purpose, for the refusal of an empty route.
    route = make(device, u"Empty", CLSID_RouteNode);
  }
  static QStringList rows(const PageRef& ref) {
    QStringList out;
    QTreeWidget* lv = form(ref)->ListView_Routes;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = lv->topLevelItem(i);
      out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
    }
    return out;
  }
  static void select(const PageRef& ref, int row) {
    QTreeWidget* lv = form(ref)->ListView_Routes;
    // The old selection is cleared first, so the command that follows acts on this row alone. The
    // row has to exist, since topLevelItem gives null beyond the end.
    lv->clearSelection();
    lv->topLevelItem(row)->setSelected(true);
  }
  analyzerlink::AnalyzerLink link{0};
  qx::fakes::SimulatedPcx45 analyzer;
  OBJID route{};
};

// Connects, deletes a route on the device and then tries to load a route node without points,
// which must be refused without changing the routes on the device.
TEST_F(RealPcx45Page, ConnectListDeleteAndAnEmptyRoute) {
  PageRef ref = showPage(CLSID_CollectorPCX45ConnectionViewer);
  auto* f = form(ref);
  f->cbbDataPort->setCurrentText("COM3");
  f->btnConnect->click();
  ASSERT_FALSE(analyzer.requests().empty());
  // The first byte of a request is its code; 0 asks for the device information and must come
  // before the routes are read.
  EXPECT_EQ(analyzer.requests()[0][0], 0);  // the information first
  EXPECT_EQ(f->Memo->toPlainText(), " PCX-45 Analyzer   Version: 3,   Serial number: 1234\n"
                                    " Device date/time:   2024-03-09   07:05\n Free memory (KB):   57.2");
  EXPECT_EQ(rows(ref), QStringList({"|3|0", "Morning|4|4", "Evening|5|2"}));
  EXPECT_TRUE(boxes.empty());
  // Deleting a route removes it from the device and from the list.
  select(ref, 2);
  f->btnDeleteRoute->click();
  EXPECT_EQ(analyzer.routes().size(), 2u);
  EXPECT_EQ(rows(ref), QStringList({"|3|0", "Morning|4|4"}));
  // A route node without points: the collector's text for an empty route, nothing written.
  ASSERT_TRUE(f->cbbDataRoute->currentText().endsWith("\\Analyzer\\Empty"));
  f->btnLoadRoute->click();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, u"The route is empty.");
  EXPECT_EQ(boxes.back().caption, u"PCX-45 Analyzer");
  EXPECT_EQ(analyzer.routes().size(), 2u);
  // Starts at -1 so that an output left untouched cannot pass for the expected 18. The code is
  // read through an interface opened here, not through the page.
  LONG state = -1;
  qx::ComPtr<ICollectorPcx45Vibro> pcx;
  ASSERT_EQ(real->OpenObject(&device, nullptr, IID_ICollectorPcx45Vibro, pcx.put_void(), 0), S_OK);
  ASSERT_EQ(pcx->GetLastErrorCode(&state), S_OK);
  EXPECT_EQ(state, 18);
  f->btnBreak->click();
  EXPECT_EQ(analyzer.requests().back()[0], 2);  // the exchange ended
  // The list showed what the connected device holds, so it has to be empty once the connection is
  // broken.
  EXPECT_EQ(f->ListView_Routes->topLevelItemCount(), 0);
}

}  // namespace
