// The report's data access object over a plant tree of an in-memory container whose segments
// reach the test's database (both backends): the advise rules, the report of a plant with its
// shop rules, failures as error events and event-log records, a failing sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "dbfixture.h"
#include "findingsrepdao.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qxdbobj/qxdbobj.h"

namespace frdao::test {
namespace {

// A FILETIME counts units of 100 ns, so sums on this value are in tenths of a microsecond. The
// records start exactly here, at the lower end of the interval that request() asks for.
constexpr uint64_t kStart = 133'000'000'000'000'000ULL;
// The first cast keeps the low 32 bits and the shift supplies the high 32, so the two halves
// together hold the whole 64-bit value.
FILETIME fileTime(uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// A node of the plant tree: its data templates, its database connection, its event log.
class Node final : public qx::ComObject<Node, IUnknownContainerObject, IDataStorage, IDBConnectableObject> {
 public:
  // IUnknownContainerObject
  HRESULT GetObjectInfo(DWORD mask, OBJINFO_tag* info) override {
    // A node describes itself by asking the container for the single id it was added under, so
    // names and paths have one source, the fake container.
    return container->GetObjectsInfo(&id, 1, mask, info);
  }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID riid, void** ppv) override {
    // A node without a log answers E_NOINTERFACE and leaves the out parameter untouched.
    return log ? log->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  // IDataStorage
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Tests put templates into storage with make, and readers of the tree get them back here. A
  // node's code, database id and kind therefore exist only once a test has made its template.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return storage->GetDataTemplate(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // IDBConnectableObject
  HRESULT SetSource(IUnknown*) override { return E_NOTIMPL; }
  // Hands out a counted reference that the caller must release, or E_FAIL for a node without a
  // connection. On a gated node the calling thread first stops here, which lets a test hold a
  // build at a known point inside a segment's work.
  HRESULT GetConnection(IARVConnection** pp) override {
    if (gated) {
      std::unique_lock g(gateLock);
      // Set under gateLock and then announced, so a test waiting on the same condition variable
      // can't miss it. The wait that follows releases the lock, which the test needs in order to
      // set open.
      entered = true;
      gateCv.notify_all();
      gateCv.wait(g, [&] { return open; });
    }
    if (!conn) return E_FAIL;
    *pp = conn.get();
    conn->AddRef();
    return S_OK;
  }
  HRESULT SetConnection(IARVConnection*) override { return E_NOTIMPL; }

  // Not a counted reference: the fixture owns the container and keeps it for as long as the nodes
  // are in use.
  IObjectContainer* container = nullptr;
  OBJID id{};
  qx::ComPtr<qx::fakes::FakeTemplateStorage> storage = qx::makeObject<qx::fakes::FakeTemplateStorage>();
  qx::ComPtr<IARVConnection> conn;
  qx::ComPtr<IWriteEventLog> log;
  // A gated node holds GetConnection until the test opens the gate.
  bool gated = false, entered = false, open = false;
  // Guards entered and open. The flag gated is read before the lock is taken, so a test must set
  // it before it starts a request. Since open is never reset, later calls on an opened node pass
  // straight through.
  std::mutex gateLock;
  std::condition_variable gateCv;
};

// The events of a request as the sink saw them; a type-2 answer of its choice.
class Sink final : public qx::ComObject<Sink, IEventHandler> {
 public:
  // Type 3 serves two purposes here: with an IIntScalar it is progress, with any other object it
  // is the error that ends a request. Only the interface query tells them apart, and only end
  // events raise the count that waitEnd looks at.
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    std::lock_guard g(m);
    qx::ComPtr<IIntScalar> progress;
    if (type == 3 && data && SUCCEEDED(data->QueryInterface(IID_IIntScalar, progress.put_void()))) {
      progresses.push_back(progress->GetValue());
      return S_OK;
    }
    ++ends;
    lastType = type;
    // Kept beyond the call so that the test thread can query the report or the error object after
    // waitEnd has returned.
    last = qx::ComPtr<IUnknown>(data);
    cv.notify_all();
    // Only a report event gets the chosen answer. Error events are accepted with S_OK even while a
    // test makes the sink refuse reports.
    return type == 2 ? answer : S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

  // Waits for the nth end event.
  bool waitEnd(int n) {
    // The count runs over the sink's whole life and is not reset between requests, so a test waits
    // for its earlier total plus one. The predicate also covers an event that came before the
    // wait; after 20 seconds without it the result is false.
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return ends >= n; });
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<ULONG> progresses;
  int ends = 0;
  DWORD lastType = 0;
  qx::ComPtr<IUnknown> last;
  HRESULT answer = S_OK;
};

// Builds the tree root > Plants > Plant One with the plant code 5, and one database machine, id
// 101 and code 11, in segment 40. A test segment made with database id 40 thus has a machine to
// report, while other ids have none until a test adds one.
class ReportDAO : public arvtest::DbTest {
 protected:
  ReportDAO() { schema_ = "qx_tsql.meta"; }
  void SetUp() override {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"FindingsRepDO", "FindingsRepDAO", "ZeltValueObjects", "qxdatcls",
                                           "ZeltCommon_HelperCls"});
    }));
    DbTest::SetUp();
    // A skip or a fatal failure in the base only returns from the base's SetUp, so it has to be
    // tested here before conn_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    container = qx::fakes::FakeContainer::create();
    log = qx::fakes::FakeEventLog::create();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    plant = add(plants, u"Plant One", CLSID_PlantNode);
    // The code is stored as text in the template; reports give it back as the number 5 in
    // PlantCode.
    plantNode()->storage->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate)->SetTextCode(u"5");
    exec(conn_.get(), u"INSERT INTO tmachines (machine_id, segment_id, machine_name, machine_code) "
                      u"VALUES (101, 40, 'Pump A', '11')");
  }
  void TearDown() override {
    // Each node holds a reference to the database connection, so the fixture drops its nodes
    // before the base takes the database down.
    nodes.clear();
    DbTest::TearDown();
  }

  // Creates the container's entry and the object behind it, both under the same id. Every node
  // made here shares the fixture's connection and event log, so records from anywhere in the tree
  // end up in one list.
  OBJID add(const OBJID& parent, const std::u16string& name, const CLSID& clsid) {
    const OBJID id = container->add(parent, name, clsid);
    auto n = qx::makeObject<Node>();
    n->container = container.get();
    n->id = id;
    n->conn = conn_;
    n->log = qx::ComPtr<IWriteEventLog>(log.get());
    container->setInstance(id, static_cast<IUnknownContainerObject*>(n.get()));
    nodes.push_back({id, n});
    return id;
  }
  // Finds only nodes made by add and returns null for any other id, which callers here don't test
  // for. The pointer is borrowed but stays good while the vector grows, because growth moves the
  // smart pointers and not the nodes.
  Node* node(const OBJID& id) {
    for (auto& [k, n] : nodes)
      if (k == id) return n.get();
    return nullptr;
  }
  Node* plantNode() { return node(plant); }
  // Adds a segment with its template. The code is what people and reports use, dbId is the
  // segment_id of the database rows, and kind decides how a report treats the segment: 1 and -1
  // are reported, 0 only adds to the path, 2 is a shop and 3 is left out.
  OBJID segment(const OBJID& parent, const std::u16string& name, LONG kind, LONG code, LONG dbId,
                const CLSID& cls = CLSID_SegmentNode) {
    const OBJID id = add(parent, name, cls);
    auto* t = node(id)->storage->make<ISegmentTemplate>(CLSID_SegmentTemplate, IID_ISegmentTemplate);
    t->SetId(dbId);
    const std::string digits = std::to_string(code);
    // Copying char by char into UTF-16 is enough because to_string yields only ASCII digits and a
    // minus sign.
    t->SetTextCode(std::u16string(digits.begin(), digits.end()).c_str());
    t->GetPtr()->segment_type_id = kind;
    return id;
  }

  // Creates the object and configures it with the container first and its owner second. The checks
  // are EXPECT because the ASSERT macros return without a value and so can't be used in a function
  // that returns one.
  qx::ComPtr<IFindingsRep_DAO> dao(const OBJID& owner) {
    qx::ComPtr<IFindingsRep_DAO> d;
    EXPECT_EQ(CoCreateInstance(CLSID_FindingsRep_DAO, nullptr, CLSCTX_INPROC_SERVER, IID_IFindingsRep_DAO,
                               d.put_void()),
              S_OK);
    qx::ComPtr<IAgregateableObjectConfig> cfg;
    EXPECT_EQ(d->QueryInterface(IID_IAgregateableObjectConfig, cfg.put_void()), S_OK);
    EXPECT_EQ(cfg->SetContainer(container.get()), S_OK);
    EXPECT_EQ(cfg->SetObject(static_cast<IUnknownContainerObject*>(node(owner))), S_OK);
    return d;
  }
  // Runs a report of owner to its end and returns the shops it answered (null when it answered none).
  qx::ComPtr<IFindingsRep_Shops> reportOf(const OBJID& owner) {
    auto d = dao(owner);
    auto sink = qx::makeObject<Sink>();
    DWORD cookie = 0;
    qx::ComPtr<IFindingsRep_Shops> report;
    EXPECT_EQ(d->Advise(sink.get(), 1000, &cookie, nullptr), S_OK);
    EXPECT_EQ(d->Start(cookie, request().get()), S_OK);
    EXPECT_TRUE(sink->waitEnd(1));
    // An end event without data leaves the result null. An error object would also be stored in
    // last, and then the query below fails its expectation.
    if (sink->last) {
      EXPECT_EQ(sink->last->QueryInterface(IID_IFindingsRep_Shops, report.put_void()), S_OK);
    }
    return report;
  }
  static qx::ComPtr<IUnknown> request(DWORD filter = 0) {
    qx::ComPtr<IFindingsRep_ReqPrms> r;
    EXPECT_EQ(CoCreateInstance(CLSID_FindingsRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IFindingsRep_ReqPrms,
                               r.put_void()),
              S_OK);
    // The interval is 864,000,000,000 units of 100 ns, which is 86,400 seconds or one day from
    // kStart.
    const FILETIME a = fileTime(kStart), b = fileTime(kStart + 864'000'000'000ULL);
    r->SetInterval(&a, &b);
    r->SetAlarmFilter(filter);
    return qx::ComPtr<IUnknown>(static_cast<IUnknown*>(r.get()));
  }
  // A text of the report's resource library in this thread's language, as the workers load it.
  static std::u16string text(UINT id) {
    // The library is loaded once and stays loaded for the process, since the texts are read
    // directly from its resources.
    static HMODULE lib = LoadLibraryW(u"tolv2qxres.dll");
    LPCWSTR p = nullptr;
    // With a buffer size of 0 LoadStringW copies nothing: it stores a pointer to the resource
    // itself in p and returns the length. That text need not end in a null, so the string is built
    // from pointer and length.
    const int n = lib ? LoadStringW(lib, id, reinterpret_cast<LPWSTR>(&p), 0) : 0;
    EXPECT_GT(n, 0) << id;
    return n > 0 ? std::u16string(p, static_cast<size_t>(n)) : std::u16string();
  }
  std::u16string pathOf(const OBJID& id) {
    qx::WStringHolder p;
    EXPECT_EQ(container->GetPathToSubParent(&id, nullptr, nullptr, p.get()), S_OK);
    return p.text();
  }
  // Copies a string the caller owns and frees it with the COM task allocator. Null gives an empty
  // string, and CoTaskMemFree accepts null.
  static std::u16string take(OLECHAR* s) {
    std::u16string t = s ? std::u16string(s) : u"";
    CoTaskMemFree(s);
    return t;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeEventLog> log;
  std::vector<std::pair<OBJID, qx::ComPtr<Node>>> nodes;
  OBJID plants{}, plant{};
};

TEST_P(ReportDAO, AdviseStartCancelAndUnadviseRules) {
  auto d = dao(plant);
  auto sink = qx::makeObject<Sink>();
  DWORD cookie = 0, other = 0;
  EXPECT_EQ(d->Cancel(1), E_INVALIDARG) << "no sink advised";
  EXPECT_EQ(d->Advise(nullptr, 10, &cookie, nullptr), E_INVALIDARG);
  ASSERT_EQ(d->Advise(sink.get(), 10, &cookie, nullptr), S_OK);
  EXPECT_NE(cookie, 0u);
  // One sink at a time: a second Advise answers S_FALSE, which still counts as a success code, so
  // callers must compare with S_OK before they use the cookie.
  EXPECT_EQ(d->Advise(sink.get(), 10, &other, nullptr), S_FALSE);
  EXPECT_EQ(other, 0u) << "the cookie is not written";
  EXPECT_EQ(d->Cancel(cookie), S_OK) << "without a Start it returns at once";
  EXPECT_EQ(d->Start(cookie + 1, request().get()), E_INVALIDARG);
  EXPECT_EQ(d->Start(cookie, nullptr), E_INVALIDARG);
  EXPECT_EQ(d->Start(0, request().get()), E_INVALIDARG);
  EXPECT_EQ(d->Unadvise(cookie + 1), E_INVALIDARG);
  EXPECT_EQ(d->Unadvise(cookie), S_OK);
  EXPECT_EQ(d->Start(cookie, request().get()), E_INVALIDARG) << "the cookie ended with Unadvise";

  // An owner outside any plant is of the wrong kind.
  auto outside = dao(plant);
  qx::ComPtr<IAgregateableObjectConfig> cfg;
  ASSERT_EQ(outside->QueryInterface(IID_IAgregateableObjectConfig, cfg.put_void()), S_OK);
  // Lone hangs directly under the container's root, so no plant lies above it. SetContainer was
  // already called by dao, so the refusal comes from the owner alone.
  const OBJID lone = add(container->root(), u"Lone", CLSID_SegmentNode);
  EXPECT_EQ(cfg->SetObject(static_cast<IUnknownContainerObject*>(node(lone))), QX_E_REPORT_WRONG_KIND);
  EXPECT_EQ(cfg->SetObject(nullptr), E_INVALIDARG);
}

TEST_P(ReportDAO, TheReportOfAPlantFollowsTheShopRules) {
  // Plant > Shop (a station: a segment of kind 2) > Area (kind 0) > Line (kind 1, the machines),
  // Plant > Station (group 9) > Dock (kind -1, no machines), Plant > Store (kind 3, not reported).
  const OBJID shop = segment(plant, u"Shop", 2, 3, 39, CLSID_StationNode);
  const OBJID area = segment(shop, u"Area", 0, 4, 38);
  segment(area, u"Line", 1, 7, 40);
  const OBJID station = add(plant, u"Station", CLSID_Group);
  // A plain group counts as a shop when it has a station template, and the number in that template
  // becomes the ShopCode, 9 here. A segment used as a shop gives its own code instead.
  node(station)->storage->make<IStationTemplate>(CLSID_StationTemplate, IID_IStationTemplate)->GetPtr()->number =
      9;
  segment(station, u"Dock", -1, 8, 77);
  segment(plant, u"Store", 3, 9, 76);
  FindingsRep_WriteReport_tag rec{};
  rec.Start = fileTime(kStart);
  rec.Length = 120;
  // A length of 120 in steps of 60 makes two whole steps. The writer called below takes the
  // database segment 40 and the pair of machine code 11 and machine id 101; a false result means
  // success.
  rec.Step = 60;
  ASSERT_FALSE(writeSegmentReport(conn_.get(), {40, &rec, {{11, 101}}}, fileTime(kStart), nullptr));

  auto d = dao(plant);
  auto sink = qx::makeObject<Sink>();
  DWORD cookie = 0;
  // The short interval of 5 allows progress events during the build. They don't disturb the wait,
  // because the sink counts only end events.
  ASSERT_EQ(d->Advise(sink.get(), 5, &cookie, nullptr), S_OK);
  ASSERT_EQ(d->Start(cookie, request().get()), S_OK);
  ASSERT_TRUE(sink->waitEnd(1));
  ASSERT_EQ(sink->lastType, 2u);
  qx::ComPtr<IFindingsRep_Shops> report;
  ASSERT_EQ(sink->last->QueryInterface(IID_IFindingsRep_Shops, report.put_void()), S_OK);
  ASSERT_EQ(report->GetCount(), 2u);
  const FindingsRep_Shop_tag* s = report->Ary();
  EXPECT_EQ(s[0].PlantCode, 5u);
  EXPECT_EQ(std::u16string(s[0].PlantName), u"Plant One");
  EXPECT_EQ(s[0].SegmentCode, 7u);
  EXPECT_EQ(s[0].ShopCode, 3u);
  EXPECT_EQ(std::u16string(s[0].ShopName), u"Shop");
  // The name is the path below the shop, so the Area of kind 0 appears as a prefix and the shop
  // itself does not.
  EXPECT_EQ(std::u16string(s[0].SegmentName), u"Area\\Line");
  ASSERT_TRUE(s[0].Machines);
  ASSERT_EQ(s[0].Machines->GetCount(), 1u);
  EXPECT_EQ(s[0].Machines->Ary()[0].MachineCode, 11);
  EXPECT_EQ(s[1].ShopCode, 9u);
  EXPECT_EQ(std::u16string(s[1].ShopName), u"Station");
  EXPECT_EQ(std::u16string(s[1].SegmentName), u"Dock");
  // A segment of kind -1 still has a machine array, just an empty one, so readers can ask for its
  // count without a null test.
  EXPECT_EQ(s[1].Machines->GetCount(), 0u);
  qx::ComPtr<IFindingsRep_Header> h;
  ASSERT_EQ(report->QueryInterface(IID_IFindingsRep_Header, h.put_void()), S_OK);
  FILETIME a{}, b{};
  h->GetInterval(&a, &b);
  EXPECT_EQ(a.dwLowDateTime, fileTime(kStart).dwLowDateTime);
  EXPECT_TRUE(log->events().empty());

  // A second request on the same cookie, from an owner below the plant: its own subtree only.
  auto below = dao(shop);
  auto sink2 = qx::makeObject<Sink>();
  // This is a second object with its own sink, so Advise writes a new cookie over the first one.
  ASSERT_EQ(below->Advise(sink2.get(), 5, &cookie, nullptr), S_OK);
  ASSERT_EQ(below->Start(cookie, request().get()), S_OK);
  ASSERT_TRUE(sink2->waitEnd(1));
  ASSERT_EQ(sink2->last->QueryInterface(IID_IFindingsRep_Shops, report.put_void()), S_OK);
  ASSERT_EQ(report->GetCount(), 1u);
  EXPECT_EQ(std::u16string(report->Ary()[0].PlantName), u"Shop") << "the owner's name";
  // The code still comes from the plant above the owner, although the name is now the owner's:
  // Shop with code 5.
  EXPECT_EQ(report->Ary()[0].PlantCode, 5u);
}

TEST_P(ReportDAO, FailuresEndAsErrorEventsAndEventLogRecords) {
  segment(plant, u"Line", 1, 7, 40);
  // A report row of a machine no longer in the segment.
  FindingsRep_WriteReport_tag rec{};
  rec.Start = fileTime(kStart);
  rec.Length = 120;
  rec.Step = 60;
  ASSERT_FALSE(writeSegmentReport(conn_.get(), {40, &rec, {{11, 101}}}, fileTime(kStart), nullptr));
  // The report's machine row for 101 stays in segment 40 while the update below moves the machine
  // to segment 41. This contradiction makes the build fail with message 1118.
  exec(conn_.get(), u"INSERT INTO tsegment_report_machine_data (report_data_id, machine_id, alarm, warning) "
                    u"SELECT report_data_id, 101, 1, 0 FROM tsegment_report_data");
  exec(conn_.get(), u"UPDATE tmachines SET segment_id = 41");

  auto d = dao(plant);
  auto sink = qx::makeObject<Sink>();
  DWORD cookie = 0;
  ASSERT_EQ(d->Advise(sink.get(), 1000, &cookie, nullptr), S_OK);
  ASSERT_EQ(d->Start(cookie, request().get()), S_OK);
  // The outcome depends on timing. If the first request is still running the call is refused and
  // one end event comes; if it has already ended, a second request runs, fails the same way and
  // adds its own event and log record.
  const HRESULT again = d->Start(cookie, request().get());
  EXPECT_TRUE(again == QX_E_REPORT_BUSY || again == S_OK) << "S_OK only when the request already ended";
  int ends = again == S_OK ? 2 : 1;
  ASSERT_TRUE(sink->waitEnd(ends));
  // The end event only shows that the sink was called. Cancel also waits for the service thread,
  // so the log is read once the request is completely over.
  EXPECT_EQ(d->Cancel(cookie), S_OK);
  ASSERT_EQ(sink->lastType, 3u);
  qx::ComPtr<IARVGetErrorInfo> e;
  ASSERT_EQ(sink->last->QueryInterface(IID_IARVGetErrorInfo, e.put_void()), S_OK);
  HRESULT hr = S_OK;
  e->GetHR(&hr);
  EXPECT_EQ(hr, E_FAIL);
  GUID src{};
  e->GetGUID(&src);
  EXPECT_EQ(src, CLSID_FindingsRep_DAO);
  OLECHAR* text = nullptr;
  e->GetDescription(&text);
  // The local variable hides the fixture's function of the same name, hence the explicit this.
  EXPECT_EQ(take(text), this->text(1118));
  const auto events = log->events();
  // One record for each failed request, so the size follows the number of end events found above.
  ASSERT_EQ(events.size(), static_cast<size_t>(ends));
  EXPECT_EQ(events[0].type, 0x2400u);
  EXPECT_EQ(events[0].messageId, 3301u);
  EXPECT_EQ(events[0].categoryId, 3300u);
  EXPECT_EQ(events[0].text, this->text(1101) + u"\r\n" + this->text(1118));
  EXPECT_EQ(events[0].source, pathOf(plant));
  EXPECT_EQ(events[0].hr, E_FAIL);

  // A sink that fails the end event: the failure is logged and the object is idle again.
  exec(conn_.get(), u"UPDATE tmachines SET segment_id = 40");
  // The sink's answer is changed without its lock, which works because the Cancel above has
  // returned and no request is running.
  sink->answer = E_UNEXPECTED;
  ASSERT_EQ(d->Start(cookie, request().get()), S_OK);
  ASSERT_TRUE(sink->waitEnd(ends + 1));
  EXPECT_EQ(sink->lastType, 2u);
  EXPECT_EQ(d->Cancel(cookie), S_OK);  // waits for the service thread: idle then
  ASSERT_EQ(d->Start(cookie, request().get()), S_OK) << "a new Start is accepted";
  ASSERT_TRUE(sink->waitEnd(ends + 2));
  EXPECT_EQ(d->Cancel(cookie), S_OK);
  EXPECT_EQ(d->Unadvise(cookie), S_OK);
  const auto after = log->events();
  // Both later requests reach a sink that refuses the report, and each adds one record. With ends
  // at 1 there are 3 records and the first new one has index 1; with ends at 2 there are 4 and it
  // has index 2.
  ASSERT_EQ(after.size(), static_cast<size_t>(ends) + 2);
  EXPECT_EQ(after[static_cast<size_t>(ends)].hr, E_UNEXPECTED);
  EXPECT_EQ(after[static_cast<size_t>(ends)].text, this->text(1101) + u"\r\n" + this->text(1113));
}

// A Cancel while the build is inside a segment's work: the build stops at its next check and the
// request ends with the cancellation as its error.
TEST_P(ReportDAO, CancelDuringTheBuild) {
  const OBJID line = segment(plant, u"Line", 1, 7, 40);
  Node* n = node(line);
  // Must come before Start, because the building thread reads this flag without the lock.
  n->gated = true;
  auto d = dao(plant);
  auto sink = qx::makeObject<Sink>();
  DWORD cookie = 0;
  ASSERT_EQ(d->Advise(sink.get(), 1000, &cookie, nullptr), S_OK);
  ASSERT_EQ(d->Start(cookie, request().get()), S_OK);
  {
    std::unique_lock g(n->gateLock);
    // From here the build is known to be held inside GetConnection, so both busy answers below are
    // certain and don't depend on timing.
    ASSERT_TRUE(n->gateCv.wait_for(g, std::chrono::seconds(20), [&] { return n->entered; }));
  }
  EXPECT_EQ(d->Unadvise(cookie), QX_E_REPORT_BUSY);
  EXPECT_EQ(d->Start(cookie, request().get()), QX_E_REPORT_BUSY);
  std::atomic<int> tid{0};
  // Starts as a failure so that S_OK can only come from the call itself. It needs no atomic, since
  // it is read only after join.
  HRESULT cancelled = E_FAIL;
  std::thread canceller([&] {
    tid = qx::test::currentThreadId();
    cancelled = d->Cancel(cookie);
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The gate may open only when Cancel is already waiting. Opened earlier, the build could finish
  // normally and the request would end with a report instead of the cancellation.
  ASSERT_TRUE(qx::test::waitUntilBlocked(tid.load()));  // inside Cancel, waiting for the request
  {
    std::lock_guard g(n->gateLock);
    // Changed under the lock so that the change can't fall between the waiting thread's test of
    // the predicate and its sleep, where the notification would be lost.
    n->open = true;
  }
  n->gateCv.notify_all();
  canceller.join();
  EXPECT_EQ(cancelled, S_OK);
  ASSERT_EQ(sink->ends, 1) << "Cancel returns after the end event";
  ASSERT_EQ(sink->lastType, 3u);
  qx::ComPtr<IARVGetErrorInfo> e;
  ASSERT_EQ(sink->last->QueryInterface(IID_IARVGetErrorInfo, e.put_void()), S_OK);
  HRESULT hr = S_OK;
  e->GetHR(&hr);
  EXPECT_EQ(hr, QX_E_REPORT_CANCELLED);
  OLECHAR* text = nullptr;
  e->GetDescription(&text);
  EXPECT_EQ(take(text), this->text(1111));
  EXPECT_EQ(d->Unadvise(cookie), S_OK);
}

// A notification interval of 0 asks for no progress events: the service thread waits for the
// build instead of notifying over and over; the report still arrives.
TEST_P(ReportDAO, NoProgressEventsWithAZeroInterval) {
  const OBJID line = segment(plant, u"Line", 1, 7, 40);
  Node* n = node(line);
  n->gated = true;
  auto d = dao(plant);
  auto sink = qx::makeObject<Sink>();
  DWORD cookie = 0;
  ASSERT_EQ(d->Advise(sink.get(), 0, &cookie, nullptr), S_OK);
  ASSERT_EQ(d->Start(cookie, request().get()), S_OK);
  {
    std::unique_lock g(n->gateLock);
    ASSERT_TRUE(n->gateCv.wait_for(g, std::chrono::seconds(20), [&] { return n->entered; }));
  }
  // Gives a wrong reading of 0 as a very short interval time to show itself: the build can't end
  // while the gate is closed, so progress events would pile up in the sink.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the build is held meanwhile
  {
    std::lock_guard g(n->gateLock);
    n->open = true;
  }
  n->gateCv.notify_all();
  ASSERT_TRUE(sink->waitEnd(1));
  EXPECT_EQ(sink->lastType, 2u);
  EXPECT_EQ(d->Cancel(cookie), S_OK);
  std::lock_guard g(sink->m);
  EXPECT_TRUE(sink->progresses.empty()) << sink->progresses.size() << " progress events";
}

TEST_P(ReportDAO, NoReportedSegmentsAndALongPath) {
  // A plant whose only segment is not reported: a report without records.
  segment(plant, u"Store", 3, 9, 76);
  {
    qx::ComPtr<IFindingsRep_Shops> report = reportOf(plant);
    ASSERT_TRUE(report);
    // Nothing to report is a success: the sink gets a report object with a count of 0, not null
    // and not an error.
    EXPECT_EQ(report->GetCount(), 0u);
  }
  // A segment path of more than 255 characters below the plant: cut and terminated.
  const std::u16string longName(100, u'x');
  OBJID at = plant;
  // Each round nests a segment in the one before. With the separators and End the full path is 3 *
  // 100 + 3 + 3 = 306 characters, well over the limit.
  for (int i = 0; i < 3; ++i) at = segment(at, longName, 0, 20 + i, 60 + i);
  segment(at, u"End", 1, 30, 40);
  qx::ComPtr<IFindingsRep_Shops> report = reportOf(plant);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->GetCount(), 1u);
  const std::u16string name(report->Ary()[0].SegmentName);
  // The 255 characters are two names with their separators, 202 in all, and 53 characters of the
  // third.
  EXPECT_EQ(name.size(), 255u);
  EXPECT_EQ(name.substr(0, 101), longName + u"\\");
}

TEST_P(ReportDAO, LongShopAndOwnerNamesAreCutBetweenCharacters) {
  // Names of more than 31 units: a character of two units at the cut is left out whole.
  const std::u16string kept(30, u'n');
  // The 30 letters leave room for one more unit, but U+1F600 takes two in UTF-16. A cut at 31
  // would leave half a surrogate pair, so the expected name is the 30 letters alone.
  const OBJID shop = segment(plant, kept + u"\U0001F600" + u"tail", 2, 3, 39, CLSID_StationNode);
  segment(shop, u"Line", 1, 7, 40);
  qx::ComPtr<IFindingsRep_Shops> report = reportOf(shop);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->GetCount(), 1u);
  EXPECT_EQ(std::u16string(report->Ary()[0].ShopName), kept);
  EXPECT_EQ(std::u16string(report->Ary()[0].PlantName), kept) << "the owner's name";
}

// ---- The writer of segment reports ----

// The caller's report: the record, its machine entries and their sample arrays.
class WriteData final : public qx::ComObject<WriteData, IFindingsRep_WriteData> {
 public:
  // A sample array that offers only its count and its bytes; the methods that would change it
  // answer E_NOTIMPL.
  class Bytes final : public qx::ComObject<Bytes, IByteArray> {
   public:
    HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
    HRESULT Expand(ULONG) override { return E_NOTIMPL; }
    HRESULT Detach(ULONG) override { return E_NOTIMPL; }
    ULONG GetCount() override { return static_cast<ULONG>(b.size()); }
    HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
    HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
    BYTE* Ary() override { return b.data(); }
    HRESULT Add(BYTE) override { return E_NOTIMPL; }
    std::vector<BYTE> b;
  };
  // The entries' array object (the writer reads GetCount and Ary only).
  class Entries final : public IFindingsRep_WriteMachines {
   public:
    HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
    HRESULT Expand(ULONG) override { return E_NOTIMPL; }
    HRESULT Detach(ULONG) override { return E_NOTIMPL; }
    ULONG GetCount() override { return static_cast<ULONG>(e->size()); }
    HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
    HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
    FindingsRep_WriteMachine_tag* Ary() override { return e->data(); }
    // Points to the vector and not to its elements, so entries may grow between calls. It must be
    // set before GetCount or Ary is called, which machine() does.
    std::vector<FindingsRep_WriteMachine_tag>* e = nullptr;
  };
  FindingsRep_WriteReport_tag* GetData() override { return &rec; }

  // A machine with the same state and regime in every sample.
  void machine(DWORD code, size_t n) {
    // The entries hold plain pointers to the two arrays, and the references that keep them alive
    // are in the member arrays. Clearing entries therefore drops machines without touching memory
    // a report might still point to.
    auto st = qx::makeObject<Bytes>(), rg = qx::makeObject<Bytes>();
    st->b.assign(n, 1);
    rg->b.assign(n, 2);
    FindingsRep_WriteMachine_tag e{};
    e.MachineCode = code;
    e.RunHours = 12;
    e.States = st.get();
    e.Regimes = rg.get();
    entries.push_back(e);
    arrays.push_back(st);
    arrays.push_back(rg);
    list.e = &entries;
    // Until the first machine is added this pointer stays null from the record's initialisation.
    rec.Machines = &list;
  }

  FindingsRep_WriteReport_tag rec{};
  std::vector<FindingsRep_WriteMachine_tag> entries;
  std::vector<qx::ComPtr<Bytes>> arrays;
  Entries list;
};

class SegmentWriter : public ReportDAO {
 protected:
  void SetUp() override {
    ReportDAO::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Plant 5 > Shop (a station, kind 2, code 3) > Line (kind 1, code 7, database 40) > Pump (code
    // 11, 101).
    const OBJID shop = segment(plant, u"Shop", 2, 3, 39, CLSID_StationNode);
    const OBJID line = segment(shop, u"Line", 1, 7, 40);
    const OBJID pump = add(line, u"Pump", CLSID_MachineNode);
    auto* t = node(pump)->storage->make<IMachineTemplate>(CLSID_MachineTemplate, IID_IMachineTemplate);
    // The id equals the machine_id of the row the base fixture inserted, and the code 11 is the
    // one by which reports name the machine.
    t->SetId(101);
    t->SetTextCode(u"11");
    ASSERT_EQ(CoCreateInstance(CLSID_FindingsRep_WriteReport, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFindingsRep_WriteReport, writer.put_void()),
              S_OK);
    qx::ComPtr<IAgregateableObjectConfig> cfg;
    ASSERT_EQ(writer->QueryInterface(IID_IAgregateableObjectConfig, cfg.put_void()), S_OK);
    ASSERT_EQ(cfg->SetContainer(container.get()), S_OK);
    // The writer works for all plants and must belong to the node above them, so a plant is
    // refused where the report's reader would accept it.
    EXPECT_EQ(cfg->SetObject(static_cast<IUnknownContainerObject*>(node(plant))), QX_E_REPORT_WRONG_KIND);
    add(container->root(), u"Other", CLSID_PlantRootNode);  // a node to own the writer
    // This node stands for the existing Plants entry but is not in nodes, so node() doesn't find
    // it. It has no connection either: the writer has to get one from another node of the tree.
    root = qx::makeObject<Node>();
    root->container = container.get();
    root->id = plants;
    root->log = qx::ComPtr<IWriteEventLog>(log.get());
    ASSERT_EQ(cfg->SetObject(static_cast<IUnknownContainerObject*>(root.get())), S_OK);
    data = qx::makeObject<WriteData>();
    data->rec.Start = fileTime(kStart);
    // 180 in steps of 60 means three samples, so each machine of a valid report needs arrays of
    // exactly 3 bytes.
    data->rec.Length = 180;
    data->rec.Step = 60;
    data->rec.PlantCode = 5;
    data->rec.ShopCode = 3;
    data->rec.SegmentCode = 7;
  }
  HRESULT writeData() {
    return writer->WriteReport(IID_IFindingsRep_WriteData, static_cast<IFindingsRep_WriteData*>(data.get()), nullptr);
  }
  std::u16string errorDescription() {
    qx::ComPtr<IErrorInfo> e;
    // GetErrorInfo takes the thread's error object and clears it, so a description can be read
    // only once and on the thread that made the failing call.
    if (GetErrorInfo(0, e.put()) != S_OK || !e) return u"<none>";
    BSTR d = nullptr;
    e->GetDescription(&d);
    std::u16string t = d ? std::u16string(d, SysStringLen(d)) : u"";
    SysFreeString(d);
    return t;
  }

  qx::ComPtr<IFindingsRep_WriteReport> writer;
  qx::ComPtr<Node> root;
  qx::ComPtr<WriteData> data;
};

TEST_P(SegmentWriter, WritesByCodesAndPassesOverUnknownMachines) {
  // The unknown machine comes first on purpose: the writer must go on to machine 11 after passing
  // over 99.
  data->machine(99, 3);
  data->machine(11, 3);
  // The text after the operator is evaluated only when the assertion fails, so the error object
  // isn't consumed on success.
  ASSERT_EQ(writeData(), S_OK) << arvtest::u8(errorDescription());
  EXPECT_EQ(rows(u"tsegment_report_data WHERE segment_id = 40"), 1);
  EXPECT_EQ(rows(u"tsegment_report_machine_data WHERE machine_id = 101"), 1);
  EXPECT_EQ(rows(u"tmachine_regime WHERE agent_id = 5"), 2) << "first and last of an unchanged regime";
  const auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 0x2200u);
  EXPECT_EQ(events[0].messageId, 3302u);
  // Passing over a machine is not a failure of the call: WriteReport answers S_OK, and the log
  // record carries S_FALSE and names the code 99.
  EXPECT_EQ(events[0].hr, S_FALSE);
  EXPECT_NE(events[0].text.find(u"99"), std::u16string::npos);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(events[0].text.rfind(text(1102) + u"\r\n", 0), 0u);
  qx::ComPtr<ISupportErrorInfo> sei;
  ASSERT_EQ(writer->QueryInterface(IID_ISupportErrorInfo, sei.put_void()), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IFindingsRep_WriteReport), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IAgregateableObjectConfig), S_FALSE);

  // An unknown plant code: the plant whose code is the shop code, without a shop.
  const OBJID other = add(plants, u"Plant Three", CLSID_PlantNode);
  node(other)->storage->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate)->SetTextCode(u"3");
  segment(other, u"Hall", 1, 7, 41);
  data->rec.PlantCode = 1234;
  ASSERT_EQ(writeData(), S_OK) << arvtest::u8(errorDescription());
  EXPECT_EQ(rows(u"tsegment_report_data WHERE segment_id = 41"), 1);
}

// Objects are found by the numbers of their codes alone: a plant, segment or machine whose code is
// no number ("abc", "7b", a number past 32 bits) is no object 0, 7 or 11 of a report; blanks
// around a number are the number's.
TEST_P(SegmentWriter, CodesThatAreNoNumbersNameNothing) {
  const OBJID other = add(plants, u"Plant abc", CLSID_PlantNode);
  node(other)->storage->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate)->SetTextCode(u"abc");
  const OBJID hall = add(other, u"Hall", CLSID_SegmentNode);
  auto* h = node(hall)->storage->make<ISegmentTemplate>(CLSID_SegmentTemplate, IID_ISegmentTemplate);
  h->SetId(41);
  h->SetTextCode(u"7b");
  h->GetPtr()->segment_type_id = 1;
  // A reader that turned "abc" into 0 would find this plant, and one that stopped at the letter in
  // "7b" would find the hall. Shop code 0 closes the second way in, where the shop code stands for
  // a plant.
  data->rec.PlantCode = 0;
  data->rec.ShopCode = 0;
  data->rec.SegmentCode = 7;
  data->machine(11, 3);
  EXPECT_EQ(writeData(), E_FAIL);
  EXPECT_EQ(errorDescription(), text(1103));
  EXPECT_EQ(rows(u"tsegment_report_data"), 0);
  // Plant " 4 " with its segment 8: the machine coded 2^32 + 11 is no machine 11, the one coded
  // "+12 " is machine 12.
  const OBJID four = add(plants, u"Plant Four", CLSID_PlantNode);
  node(four)->storage->make<IStructTemplate>(CLSID_PlantTemplate, IID_IStructTemplate)->SetTextCode(u" 4 ");
  const OBJID eight = segment(four, u"Eight", 1, 8, 42);
  // 4294967307 is 2^32 + 11, so cutting it to 32 bits would give 11. The plus sign and the
  // trailing blank of the second code are accepted.
  for (auto [id, code] : {std::pair<LONG, const char16_t*>{102, u"4294967307"}, {103, u"+12 "}}) {
    auto* m = node(add(eight, u"Machine", CLSID_MachineNode))
                  ->storage->make<IMachineTemplate>(CLSID_MachineTemplate, IID_IMachineTemplate);
    m->SetId(id);
    m->SetTextCode(code);
  }
  data->rec.PlantCode = 4;
  data->rec.SegmentCode = 8;
  // Machine 11 from the first half is still among the entries, so this report names both 11 and
  // 12, and a wrong match of machine 102 would leave a row.
  data->machine(12, 3);
  ASSERT_EQ(writeData(), S_OK) << arvtest::u8(errorDescription());
  EXPECT_EQ(rows(u"tsegment_report_data WHERE segment_id = 42"), 1);
  EXPECT_EQ(rows(u"tsegment_report_machine_data WHERE machine_id = 102"), 0);
  EXPECT_EQ(rows(u"tsegment_report_machine_data WHERE machine_id = 103"), 1);
}

TEST_P(SegmentWriter, FailuresWriteNothingAndLeaveTheirMessage) {
  EXPECT_EQ(writer->WriteReport(IID_IFindingsRep_WriteData, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(writer->WriteReport(IID_IUnknown, static_cast<IFindingsRep_WriteData*>(data.get()), nullptr),
            QX_E_REPORT_WRONG_KIND);
  struct Case {
    DWORD plant, shop, segment, length;
    size_t samples;
    UINT message;
  };
  // In order: no plant 9 by either code, no segment 8 in the shop, 170 not a multiple of 60, a
  // single step even with a matching sample, and 2 samples where 180 / 60 asks for 3. The first
  // two give message 1103, the others 1120.
  for (const Case& c : {Case{9, 9, 7, 180, 3, 1103}, Case{5, 3, 8, 180, 3, 1103}, Case{5, 3, 7, 170, 3, 1120},
                        Case{5, 3, 7, 60, 1, 1120}, Case{5, 3, 7, 180, 2, 1120}}) {
    // Leaves each case with one machine, so a sample count from an earlier case can't cause the
    // failure.
    data->entries.clear();
    data->machine(11, c.samples);
    data->rec.PlantCode = c.plant;
    data->rec.ShopCode = c.shop;
    data->rec.SegmentCode = c.segment;
    data->rec.Length = c.length;
    EXPECT_EQ(writeData(), E_FAIL) << c.message;
    EXPECT_EQ(errorDescription(), text(c.message));
    // The log keeps the records of earlier cases, so the newest one is the one to compare.
    const auto events = log->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, 0x2400u);
    EXPECT_EQ(events.back().text, text(1102) + u"\r\n" + text(c.message));
  }
  // Checked after all cases, so a partial write by any of them would show up here.
  EXPECT_EQ(rows(u"tsegment_report_data"), 0);
  EXPECT_EQ(rows(u"tmachine_runhours"), 0);
}

ARV_INSTANTIATE(ReportDAO);
// Parameterised suites are instantiated by name, so the derived fixture needs its own line
// although it inherits from ReportDAO.
ARV_INSTANTIATE(SegmentWriter);

}  // namespace
}  // namespace frdao::test
