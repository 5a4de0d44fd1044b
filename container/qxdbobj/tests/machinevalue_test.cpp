// Machine values: the statements of the two reads, events written and read by group, agents,
// enumeration values, time and order, and the inspection summary, on both backends.
#include <gtest/gtest.h>

#include "bulk_testing.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/eventrouter.h"
#include "qxdatcls/templates_machine.h"
#include "qxfw/classtable.h"
#include "table/classtable.h"
#include "values/bulkvalues.h"

using arvtest::u8;
using namespace bulktest;

// Pins the exact text that BuildMachineQuery produces, spaces included, together with the names it
// binds. No database is involved, so a change in the wording of the statement shows up here first.
TEST(DbObjMachineStatements, ConditionsInTheirOrderWithBoundLists) {
  // One row of the table: the inputs, the expected text, and the expected names with "[]" added to
  // those bound as lists.
  struct Case {
    const char* what;
    LONG machine, kind;
    qxdbobj::TMachineFilter f;
    std::string sql;
    std::vector<std::string> bound;
  };
  // A filter left at its defaults adds no condition. The others set single fields, so that each
  // condition is seen alone before the last case combines them.
  qxdbobj::TMachineFilter none, group, agents, all;
  group.group = 8;
  agents.agents = {5, 7};
  all.group = 8;
  all.agents = {5};
  all.enums = {3, 4};
  // Presence flags decide whether the time limits appear in the text, and the limits themselves
  // keep their default values. That is enough here, since values are bound and never written into
  // the SQL.
  all.hasT1 = all.hasT2 = true;
  all.order = 2;
  // The text ends in a space and the conditions begin with one, hence the double space before
  // WHERE in the results. The comparison is exact, so both spaces belong to the expectation.
  const std::string list = "SELECT agent_id, event_time, enum_id, enum_group_id, comment FROM tmachine_events ";
  const std::string head =
      " SELECT  me.event_time,  me.comment,  COUNT( mpe.point_event_id) AS count_measurements FROM TMACHINE_EVENTS me "
      "INNER JOIN TMACHINE_POINT_EVENT_LINKS mpe ON  (mpe.machine_event_id = me.machine_event_id) ";
  // In the summary the conditions stand between head and tail, because SQL requires WHERE before
  // GROUP BY.
  const std::string tail = " GROUP BY me.event_time, me.comment";
  const Case cases[] = {
      {"everything", 0, 6, none, list, {}},
      {"every inspection", 0, 7, none, head + tail, {}},
      {"group only", 0, 6, group, list + " WHERE enum_group_id = :p2", {"p2"}},
      {"group only, summary", 0, 7, group, head + " WHERE me.enum_group_id = :p2" + tail, {"p2"}},
      {"agents 5 and 7", 0, 6, agents, list + " WHERE agent_id IN (:agents)", {"agents[]"}},
      {"agents 5 and 7, summary", 0, 7, agents, head + " WHERE me.agent_id IN (:agents)" + tail, {"agents[]"}},
      {"all, descending", 4, 6, all,
       list + " WHERE machine_id = :p1 AND enum_group_id = :p2 AND agent_id IN (:agents) AND enum_id IN (:enums) AND "
              "event_time >= :t1 AND event_time <= :t2 ORDER BY event_time DESC",
       {"p1", "p2", "t1", "t2", "agents[]", "enums[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qxdbobj::TTrendQuery q;
    ASSERT_EQ(qxdbobj::BuildMachineQuery(c.machine, c.kind, c.f, &q), S_OK);
    EXPECT_EQ(u8(q.sql), c.sql);
    // Scalars are collected first and lists after them, so this is not the order in the text: in
    // the last case t1 and t2 come before agents[] although the statement mentions the agents
    // earlier.
    std::vector<std::string> names;
    for (const auto& p : q.params) names.push_back(u8(p.name));
    for (const auto& l : q.lists) names.push_back(u8(l.first) + "[]");
    EXPECT_EQ(names, c.bound);
    EXPECT_EQ(q.mode, c.kind);
  }
  // Only kinds 6 and 7 are built. The values tried here include 5 and 8, the neighbours on either
  // side, so a range check that is off by one would be caught.
  qxdbobj::TTrendQuery q;
  for (LONG kind : {1, 2, 5, 8}) EXPECT_EQ(qxdbobj::BuildMachineQuery(0, kind, none, &q), E_NOTIMPL);
}

namespace {

// The base time of the tests; rows are placed at small offsets from it. It does not fit into 32
// bits, so a mix-up of the two halves in the time filter would show.
constexpr LONGLONG kMachT = 132000000000000000LL;

// An event as plain values, so that whole result lists can be compared in one step, order
// included.
struct MachineRow {
  LONG agent, value, group;
  uint64_t time;
  std::string comment;
  // Compares member by member in order of declaration, which lets the vector comparisons below
  // work without further code.
  bool operator==(const MachineRow&) const = default;
};

}  // namespace

// Holds one machine-value object connected to the fixture's source. The machine id is state of
// that object: insert() sets it and it stays set, so a test has to choose the machine again before
// it reads.
class DbObjMachineValues : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    // A skip or a fatal failure in the base SetUp only leaves that function. Without this check
    // the code below would go on with a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    serveBulkClasses();
    mv_ = dbobjtest::create(CLSID_DBMachineValue).query<IDBMachineValue>();
    ASSERT_TRUE(mv_);
    ASSERT_EQ(mv_.query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
  }

  // Builds the property set that Insert expects: each value is a scalar member found by its
  // interface id, so group, enumeration value and agent can share one scalar class without being
  // confused.
  qx::ComPtr<IUnknown> event(LONG group, LONG value, LONG agent, LONGLONG time) {
    auto s = newSet();
    member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IDbMachineGroup)->SetValue(ULONG(group));
    member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IDbMachineEnum)->SetValue(ULONG(value));
    member<ITimeScalar>(s.get(), CLSID_TimeScalar, IID_IDbTime)->SetValue(uint64_t(time));
    member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IDbAgent)->SetValue(ULONG(agent));
    return s.query<IUnknown>();
  }
  LONG insert(LONG machine, LONG group, LONG value, LONG agent, LONGLONG time, const char16_t* comment = nullptr) {
    // Insert takes the machine from the object, not from an argument. As a side effect, later
    // reads through mv_ are limited to this machine.
    mv_->SetMachineId(machine);
    LONG id = 0;
    EXPECT_EQ(mv_->Insert(event(group, value, agent, time).get(), comment, &id), S_OK) << lastError();
    return id;
  }
  // Builds a filter whose defaults restrict nothing: group 0, empty lists and zero times add no
  // condition. Order 1 sorts by ascending time and 2 by descending.
  qx::ComPtr<IUnknown> filter(LONG group, std::vector<LONG> agents = {}, std::vector<LONG> enums = {},
                              LONGLONG t1 = 0, LONGLONG t2 = 0, LONG order = 1) {
    auto s = newSet();
    member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IGroupIdTrendFilter)->SetValue(ULONG(group));
    member<IIntScalar>(s.get(), CLSID_IntScalar, IID_IOrderTrendFilter)->SetValue(ULONG(order));
    // The array members are created even when there is nothing to add, so reads through this
    // helper also show that an empty list is treated as no condition and not as one that matches
    // no row.
    auto a = member<IIntArray>(s.get(), CLSID_IntArray, IID_IAgentIdTrendFilter);
    for (LONG v : agents) a->Add(ULONG(v));
    auto e = member<IIntArray>(s.get(), CLSID_IntArray, IID_IEnumIdTrendFilter);
    for (LONG v : enums) e->Add(ULONG(v));
    auto t = member<ITimeTrendFilter>(s.get(), CLSID_TimeTrendFilter, IID_ITimeTrendFilter);
    // Zero means that this end stays open and is not set at all. A real time is split into its low
    // and high 32 bits, and the cast to unsigned comes first so that the shift brings in zeros.
    if (t1) t->SetBeginTime(DWORD(t1), DWORD(uint64_t(t1) >> 32));
    if (t2) t->SetEndTime(DWORD(t2), DWORD(uint64_t(t2) >> 32));
    return s.query<IUnknown>();
  }
  // Reads with kind 6, the plain event list, and flattens the cells. A null filter is allowed and
  // reads without conditions.
  std::vector<MachineRow> events(IUnknown* f) {
    std::vector<MachineRow> out;
    for (auto& r : readRows(mv_.get(), f, 6)) {
      // A cell may lack its time member; it is then reported as 0, which no inserted row uses, so
      // the comparison fails instead of crashing.
      auto t = cell<ITimeScalar>(r.a.get(), r.r, IID_IDbTime);
      out.push_back(MachineRow{intCell(r.a.get(), r.r, IID_IDbAgent), intCell(r.a.get(), r.r, IID_IDbMachineEnum),
                               intCell(r.a.get(), r.r, IID_IDbMachineGroup), t ? t->GetValue() : 0,
                               commentCell(r.a.get(), r.r)});
    }
    return out;
  }

  qx::ComPtr<IDBMachineValue> mv_;
};

// Four events differ in machine, group, value, agent and time, so that each filter picks a
// different subset. The last one belongs to machine 2 and must not appear until the machine is set
// to 0.
TEST_P(DbObjMachineValues, EventsAreReadByGroupAgentsValuesTimeAndOrder) {
  insert(1, 8, 3, 5, kMachT, u"inspection");
  insert(1, 8, 4, 7, kMachT + 10);
  insert(1, 2, 3, 6, kMachT + 20);
  insert(2, 8, 3, 5, kMachT + 30);
  const uint64_t t = uint64_t(kMachT);
  // Needed because the last insert left the object on machine 2.
  mv_->SetMachineId(1);
  EXPECT_EQ(events(filter(8).get()),
            (std::vector<MachineRow>{{5, 3, 8, t, "inspection"}, {7, 4, 8, t + 10, ""}}));
  // Group 0 sets no group condition, so events of group 2 and group 8 both appear. With order 2
  // the later one, at t + 20, comes first.
  EXPECT_EQ(events(filter(0, {6, 7}, {}, 0, 0, 2).get()),
            (std::vector<MachineRow>{{6, 3, 2, t + 20, ""}, {7, 4, 8, t + 10, ""}}));
  // Conditions are joined with AND: agents 5 and 7 both have events on machine 1, but agent 7's
  // event has value 4, so only the first row remains.
  EXPECT_EQ(events(filter(0, {5, 7}, {3}).get()), (std::vector<MachineRow>{{5, 3, 8, t, "inspection"}}));
  // Both limits are inclusive. The range from +5 to +20 leaves out the event at +0 and takes those
  // at +10 and +20, the last one lying exactly on the limit.
  EXPECT_EQ(events(filter(0, {}, {}, kMachT + 5, kMachT + 20).get()).size(), 2u);
  // Machine 0 reads every machine's events.
  mv_->SetMachineId(0);
  EXPECT_EQ(events(nullptr).size(), 4u);
  // Without a machine condition, group 8 and agent 5 match one event on machine 1 and one on
  // machine 2.
  EXPECT_EQ(events(filter(8, {5}).get()).size(), 2u);
}

// Kind 7 joins events with their point-event links and groups them by time and comment, so the
// result has a line for each distinct pair and not for each machine event.
TEST_P(DbObjMachineValues, TheSummaryCountsTheLinkedPointEvents) {
  LONG a = insert(1, 8, 3, 1, kMachT, u"round");
  LONG b = insert(1, 8, 3, 1, kMachT, u"round");  // same time and comment: counted together
  LONG c = insert(1, 8, 3, 1, kMachT + 50, u"other");
  // Has no link, so the inner join drops it: an inspection without point events does not appear in
  // the summary at all, not even with a count of 0.
  insert(1, 8, 3, 1, kMachT + 60, u"no points");
  auto pe = dbobjtest::create(CLSID_DBPointEvent).query<IDBPointEvent>();
  auto link = dbobjtest::create(CLSID_DBEventLink).query<IDBEventLink>();
  pe.query<IDBConnectableObject>()->SetSource(source_.get());
  link.query<IDBConnectableObject>()->SetSource(source_.get());
  pe->SetEventPoint(10, 1, -1);
  // Each pass creates a new point event and links it to one machine event. Event a gets two links,
  // b one and c one, so "round" counts 2 + 1 = 3 and "other" counts 1.
  for (LONG m : {a, a, b, c}) {
    LONG id = 0;
    ASSERT_EQ(pe->InsertEvent(kMachT, -1, 0, nullptr, &id), S_OK);
    ASSERT_EQ(link->LinkMachinePointEvents(id, m, 4, nullptr, nullptr), S_OK);
  }
  mv_->SetMachineId(1);
  std::vector<std::pair<std::string, LONG>> got;
  for (auto& r : readRows(mv_.get(), filter(8).get(), 7))
    got.emplace_back(commentCell(r.a.get(), r.r), intCell(r.a.get(), r.r, IID_IIntScalar));
  // The rows come in ascending time: "round" at the base time, then "other" at +50.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, LONG>>{{"round", 3}, {"other", 1}}));
}

TEST_P(DbObjMachineValues, InsertUpdateAndRefusals) {
  // A value that no failure would produce, so that the change to -1 below must come from Insert.
  LONG id = 123;
  // The set carries a group but no enumeration value, agent or time, so Insert has to give up
  // while collecting its members.
  auto partial = newSet();
  member<IIntScalar>(partial.get(), CLSID_IntScalar, IID_IDbMachineGroup);
  void* probe = nullptr;
  // The set's own answer for a missing member is fetched first, because Insert is expected to pass
  // on exactly that code instead of one of its own.
  HRESULT missing = partial->QueryInterface(IID_IDbMachineEnum, &probe);
  ASSERT_TRUE(FAILED(missing));
  EXPECT_EQ(mv_->Insert(partial.get(), nullptr, &id), missing);
  EXPECT_EQ(id, -1);
  // The event itself is complete here, so the null output pointer is the only reason for the
  // refusal. The empty read below shows that nothing was written before the check.
  EXPECT_EQ(mv_->Insert(event(1, 1, 1, kMachT).get(), nullptr, nullptr), E_POINTER);
  EXPECT_EQ(events(nullptr).size(), 0u);

  id = insert(3, 8, 1, 2, kMachT, u"before");
  EXPECT_GT(id, 0);
  EXPECT_EQ(mv_->Update(0, id, u"after"), S_OK) << lastError();
  // A null comment succeeds but leaves the stored text alone, which is why "after" is still
  // expected below. It does not clear the column.
  EXPECT_EQ(mv_->Update(0, id, nullptr), S_OK);
  auto rows = events(nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].comment, "after");
  // The machine id is read straight from the table, since the rows returned by the iterator
  // helpers do not carry it.
  auto r = row(u"SELECT machine_id FROM tmachine_events");
  EXPECT_EQ(col(r.get(), u"machine_id"), "3");

  qx::ComPtr<ITrendDataIterator> it;
  // Kind 1 is refused in the same way as by BuildMachineQuery, and the output pointer stays empty.
  EXPECT_EQ(mv_->OpenIterator(nullptr, 1, IID_ITrendDataIterator, it.put_void()), E_NOTIMPL);
  EXPECT_FALSE(it);
  LONG machine = 0;
  EXPECT_EQ(mv_->GetMachineId(&machine), S_OK);
  EXPECT_EQ(machine, 3);
}

ARV_INSTANTIATE(DbObjMachineValues);

namespace {

// A machine's container object: its data template carries the machine's database id.
class RouterMachine final : public qx::ComObject<RouterMachine, IUnknownContainerObject, IDataStorage> {
 public:
  // The container interfaces demand many methods; the answers of E_NOTIMPL show that reading
  // events needs none of them except GetDataTemplate.
  HRESULT GetObjectInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return E_NOTIMPL; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // The caller chooses the interface, and the reference it receives is counted by the template
  // itself. tmpl has to be set before the object is handed to the router.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return tmpl->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  qx::ComPtr<IStructTemplate> tmpl;
};

}  // namespace

// The machine-event router of the data classes makes its reader by class id: this library's
// machine values, reading the machine's events of group 8.
TEST_P(DbObjMachineValues, TheDataClassesRouterReadsThroughTheMachineValues) {
  // Each registration yields a cookie that is needed to revoke it, so the cookies are gathered
  // here and worked off at the end of the test.
  std::vector<DWORD> cookies;
  auto serve = [&](const CLSID& clsid, IUnknown* factory) {
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies.push_back(cookie);
  };
  qx::ComPtr<IUnknown> ours, router;
  // The class object comes directly from this library's table. Registering it under the class id
  // lets the router, which lives in another library, create it through COM.
  ASSERT_EQ(qx::fw::GetClassObject(qxdbobj::kClassTable, qxdbobj::kClassTableSize, CLSID_DBMachineValue, IID_IUnknown,
                                   ours.put_void()),
            S_OK);
  serve(CLSID_DBMachineValue, ours.get());
  // The router is loaded from its own component library and reached through the exported
  // DllGetClassObject, so the test crosses a real library boundary instead of linking the class
  // in.
  void* lib = dlopen(qx::test::componentPath("qxdatcls").c_str(), RTLD_NOW);
  ASSERT_TRUE(lib);
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  ASSERT_EQ(get(CLSID_MachineEventRouter, IID_IUnknown, router.put_void()), S_OK);
  serve(CLSID_MachineEventRouter, router.get());

  // Only the first of these events belongs to both machine 4 and group 8. Each of the other two
  // differs in one of them, so a lost condition would bring in an extra row.
  insert(4, 8, 3, 5, kMachT, u"inspection");
  insert(4, 2, 3, 5, kMachT + 1, u"other group");
  insert(5, 8, 3, 5, kMachT + 2, u"other machine");

  auto container = qx::fakes::FakeContainer::create();
  // The router receives no connection directly; the source is placed in the container as the
  // global object for CLSID_Archive.
  container->setGlobal(CLSID_Archive, source_.get());
  auto machine = qx::makeObject<RouterMachine>();
  auto tmpl = dbobjtest::makeTemplate<IStructTemplate>(CLSID_MachineTemplate);
  // Ties the router to the events above: this id has to equal the machine id of the first insert,
  // 4.
  tmpl->SetId(4);
  ASSERT_EQ(tmpl->GetId(), 4);
  machine->tmpl = tmpl;
  qx::ComPtr<IAgregateableObjectConfig> config;
  ASSERT_EQ(CoCreateInstance(CLSID_MachineEventRouter, nullptr, CLSCTX_INPROC_SERVER, IID_IAgregateableObjectConfig,
                             config.put_void()),
            S_OK);
  ASSERT_EQ(config->SetContainer(container.get()), S_OK);
  // Container and object are both configured before the trend is opened, since together they
  // supply the data source and the machine.
  ASSERT_EQ(config->SetObject(machine.get()), S_OK);
  auto storage = config.query<ITrendStorage>();
  qx::ComPtr<ITrendDataIterator> it;
  // The filter names an order only. Neither machine nor group is given here, so the restriction to
  // machine 4 and group 8 has to come from the router.
  auto f = newSet();
  member<IIntScalar>(f.get(), CLSID_IntScalar, IID_IOrderTrendFilter)->SetValue(1);
  ASSERT_EQ(storage->OpenTrend(nullptr, f.get(), 6, IID_ITrendDataIterator, it.put_void()), S_OK)
      << lastError();
  qx::ComPtr<IObjectArray> a;
  // Ten rows are requested and one exists; a block that is only partly filled still returns S_OK,
  // so the count has to be read from the array.
  ASSERT_EQ(it->Next(10, IID_IObjectArray, a.put_void()), S_OK);
  ASSERT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(commentCell(a.get(), 0), "inspection");
  // The pointers obtained through the router are dropped before the class objects are revoked.
  it = nullptr;
  a = nullptr;
  config = nullptr;
  storage = nullptr;
  for (DWORD c : cookies) CoRevokeClassObject(c);
}
