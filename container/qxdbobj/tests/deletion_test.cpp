// Deleting measured data, with a real container of storage and machine objects, on both backends.
#include <gtest/gtest.h>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "components/qxconttest.h"
#include "container.h"  // the container's own create function
#include "multievent_standin.h"
#include "qxcont/guids.h"
#include "qxdao/curveview.h"  // CLSID_CalculatedParam
#include "qxdatcls/scalars.h"
#include "qxfw/conthelper.h"
#include "services_testing.h"

using arvtest::u16;

// Drives the deletion object against rows written by plain SQL and a container created in a
// temporary directory. SetUp joins the two: del_ is connected to source_ and given c_. The tests
// build objects with add and link, put rows in with the insert helpers, call del_ and count what
// is left. The number after # in an object name is the identity its rows carry: "w#5" goes with
// wave_setting_id 5 and "M#2" with machine_id 2, so names and inserted numbers must agree.
class DbDeletion : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    // Registered into the still empty home (a copy of an earlier registration), then the
    // database settings.
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxutilcls").string(),
                                   qx::test::componentPath("qxconttest").string(),
                                   qx::test::componentPath("qxdbobjtest").string()}),
              0);
    ContainerDbTest::SetUp();
    // A skip or a fatal failure inside the base SetUp leaves only that function, so it has to be
    // tested for here before the source is used.
    if (IsSkipped() || HasFatalFailure()) return;
    svctest::serveServiceClasses();
    ASSERT_EQ(qxtest::registerMultiEventStandIn(), S_OK);
    dir_ = qx::test::makeTempDir("dbdel");
    TUnknown* obj = nullptr;
    ASSERT_EQ(Monitor::TObjectContainer::Create(nullptr, &obj), S_OK);
    qx::ComPtr<IPrivateContainer> p;
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
    // Dropped only after the query has given p its own reference; in the other order the object
    // could be gone before p took hold of it.
    obj->NondelegatingRelease();
    ASSERT_EQ(p->InitContainer(nullptr, (dir_ / "Box").u16string().c_str(), 1, u"Box"), S_OK);
    c_ = p.query<IObjectContainer>();
    ASSERT_TRUE(c_);
    del_ = svctest::connectedTo<IDeleteMachineInspection>(CLSID_DBDeleteMachineInspection, source_.get());
    ASSERT_TRUE(del_);
    // The container is handed over separately from the data source. An object without one cannot
    // delete by container object, as the "lone" case in ValuesByIdentityPerClass shows.
    ASSERT_EQ(del_->SetContainer(c_.get()), S_OK);
  }
  // Lets go of del_ first, as it was given the container, then closes and drops the container
  // before the base TearDown runs. c_ is tested because SetUp may have returned before it was set.
  void TearDown() override {
    del_.reset();
    if (c_) {
      if (auto c2 = c_.query<IObjectContainer2>()) c2->Close();
    }
    c_.reset();
    ContainerDbTest::TearDown();
  }
  OBJID root() {
    OBJID r{};
    c_->GetRootObject(&r);
    return r;
  }
  // Creates an object directly under the parent. EXPECT is used because ASSERT macros can't stand
  // in a function that returns a value; if creation fails the test is marked failed and goes on.
  OBJID add(const OBJID& parent, const std::u16string& name, const GUID& clsid) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(c_->CreateObject(&parent, name.c_str(), &clsid, INVALID_GUID, &id), S_OK);
    return id;
  }
  // A link is an object with its own identity that refers to the source. Deleting through a link
  // reaches the machine above that link, deleting through the source reaches the machines of its
  // links.
  OBJID link(const OBJID& parent, const std::u16string& name, const OBJID& source) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(c_->CreateLink(&parent, name.c_str(), &source, INVALID_GUID, &id), S_OK);
    return id;
  }

  // Runs one statement in a transaction of its own and returns the identity it generated, or -1 if
  // that can't be read. Callers that only need the row ignore the result. The data sets are
  // declared after the transaction, so they are released before it.
  LONG insert(const std::string& sql) {
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(conn_->StartTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(u16(sql).c_str(), ds.put()), S_OK);
    EXPECT_EQ(ds->Execute(), S_OK) << sql << ": " << lastError();
    qx::ComPtr<IARVDataSet> id;
    // Asked in the same transaction straight after the insert, because @@IDENTITY gives the last
    // identity generated; another insert in between would change the answer.
    EXPECT_EQ(t->NewQuery(u"SELECT @@IDENTITY AS counter", id.put()), S_OK);
    EXPECT_EQ(id->Open(), S_OK);
    LONG v = -1;
    id->GetAsLONG(u"counter", &v);
    return v;
  }
  // Only the machine varies, since that is what the object form of deletion selects by. The
  // returned identity ties the value rows to the event.
  LONG pointEvent(LONG machine) {
    return insert("INSERT INTO tpoint_events (point_setting_id, machine_id, point_event_time) VALUES (1, " +
                  std::to_string(machine) + ", 1000)");
  }
  // A waveform (data, value and synchronisation rows) of the setting; its data row's identity.
  LONG wave(LONG setting, LONG pe) {
    // The data row goes in first because the other two rows carry its identity. One call adds one
    // row to each of the three tables, which the counts in the tests build on.
    LONG data = insert("INSERT INTO twave_data (wave_validity) VALUES (1)");
    insert("INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id) VALUES (" +
           std::to_string(setting) + ", " + std::to_string(pe) + ", " + std::to_string(data) + ")");
    insert("INSERT INTO tsync_data (wave_data_id, point_setting_id) VALUES (" + std::to_string(data) + ", 1)");
    return data;
  }
  // Same order as wave, data row before value row, but with no synchronisation row. The identity
  // returned is again that of the data row.
  LONG spectrum(LONG setting, LONG pe) {
    LONG data = insert("INSERT INTO tspectrum_data (spectrum_validity) VALUES (1)");
    insert("INSERT INTO tspectrum_values (spectrum_setting_id, point_event_id, spectrum_data_id) VALUES (" +
           std::to_string(setting) + ", " + std::to_string(pe) + ", " + std::to_string(data) + ")");
    return data;
  }
  // A parameter value has no separate data row, so this returns the identity of the value row
  // itself. DeleteObjectValues expects that one for parameters, but the data row's identity for
  // waveforms and spectra.
  LONG param(LONG setting, LONG pe) {
    return insert("INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (" +
                  std::to_string(setting) + ", " + std::to_string(pe) + ", 1)");
  }
  LONG region(LONG id, LONG pe) {
    return insert("INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) VALUES (" +
                  std::to_string(id) + ", " + std::to_string(pe) + ", 1)");
  }
  // The argument is pasted after FROM, so a caller can add a condition to the table name, as in
  // "tparam_values WHERE param_setting_id = 7". If the number can't be read the result is -1,
  // which matches no expected count.
  long count(const std::string& from) {
    auto r = row(u16("SELECT COUNT(*) AS n FROM " + from));
    LONG n = -1;
    r->GetAsLONG(u"n", &n);
    return n;
  }

  std::filesystem::path dir_;
  qx::ComPtr<IObjectContainer> c_;
  qx::ComPtr<IDeleteMachineInspection> del_;
};

// pe1 has a parameter value and a waveform, pe2 a parameter value and a link to the machine event.
// Deleting pe1 must therefore leave one event and one parameter value, and deleting the machine
// event afterwards must leave pe2.
TEST_P(DbDeletion, EventsByIdentity) {
  LONG pe1 = pointEvent(1), pe2 = pointEvent(1);
  param(7, pe1);
  param(7, pe2);
  wave(5, pe1);
  LONG me = insert("INSERT INTO tmachine_events (machine_id, event_time) VALUES (1, 1000)");
  insert("INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, link_type_id) VALUES (" +
         std::to_string(me) + ", " + std::to_string(pe2) + ", 4)");

  // A missing array is an argument error, while an empty one is a successful call that deletes
  // nothing.
  EXPECT_EQ(del_->DeletePointEvents(nullptr), E_INVALIDARG);
  EXPECT_EQ(del_->DeletePointEvents(svctest::intArray({}).get()), S_OK);
  // -pe1 mirrors a real identity: if the sign were dropped, pe1 would go and the count below would
  // be 1 instead of 2.
  EXPECT_EQ(del_->DeletePointEvents(svctest::intArray({-1, -pe1}).get()), S_OK);
  EXPECT_EQ(count("tpoint_events"), 2);
  // A point event takes its values with it.
  ASSERT_EQ(del_->DeletePointEvents(svctest::intArray({pe1}).get()), S_OK) << lastError();
  EXPECT_EQ(count("tpoint_events"), 1);
  EXPECT_EQ(count("tparam_values"), 1);
  EXPECT_EQ(count("twave_values"), 0);
  // A machine event takes its links with it; the point event stays.
  ASSERT_EQ(del_->DeleteMachineEvents(svctest::intArray({me, 12345}).get()), S_OK) << lastError();
  // The list also held 12345, which names no machine event here; an identity without a row doesn't
  // fail the call.
  EXPECT_EQ(count("tmachine_events"), 0);
  EXPECT_EQ(count("tmachine_point_event_links"), 0);
  EXPECT_EQ(count("tpoint_events"), 1);
}

// The class of the object decides which tables the listed identities refer to, so the test makes
// one object of each class and gives each a list of its own.
TEST_P(DbDeletion, ValuesByIdentityPerClass) {
  const OBJID m = add(root(), u"M#1", CLSID_MachineNode);
  const OBJID w = add(m, u"w#5", CLSID_RetentionWave);
  const OBJID s = add(m, u"s#6", CLSID_RetentionSpectrum);
  const OBJID p = add(m, u"p#7", CLSID_RetentionParam);
  const OBJID ph = add(m, u"ph#8", CLSID_CalcPhase);
  const OBJID bs = add(m, u"bs#9", CLSID_CalcBandsSet);
  const OBJID r = add(m, u"r#3", CLSID_ParamRegionAbsVal);
  const OBJID plain = add(m, u"plain", CLSID_ContTestPlain);
  LONG pe = pointEvent(1);
  // w2 and p2 are there to survive: they are the rows that the later refused or empty calls could
  // wrongly remove.
  LONG w1 = wave(5, pe), w2 = wave(5, pe);
  LONG s1 = spectrum(6, pe);
  LONG p1 = param(7, pe), p2 = param(8, pe);
  LONG r1 = region(3, pe);

  // Waveforms by the identity of their data rows: value and synchronisation rows go too.
  ASSERT_EQ(del_->DeleteObjectValues(&w, svctest::intArray({w1}).get()), S_OK) << lastError();
  EXPECT_EQ(count("twave_data"), 1);
  EXPECT_EQ(count("twave_values WHERE wave_data_id = " + std::to_string(w2)), 1);
  EXPECT_EQ(count("twave_values"), 1);
  EXPECT_EQ(count("tsync_data"), 1);
  ASSERT_EQ(del_->DeleteObjectValues(&s, svctest::intArray({s1}).get()), S_OK) << lastError();
  EXPECT_EQ(count("tspectrum_data"), 0);
  EXPECT_EQ(count("tspectrum_values"), 0);
  ASSERT_EQ(del_->DeleteObjectValues(&p, svctest::intArray({p1}).get()), S_OK) << lastError();
  EXPECT_EQ(count("tparam_values"), 1);
  ASSERT_EQ(del_->DeleteObjectValues(&r, svctest::intArray({r1}).get()), S_OK) << lastError();
  EXPECT_EQ(count("tparam_region_values"), 0);
  // Negative identities and an empty list delete nothing.
  EXPECT_EQ(del_->DeleteObjectValues(&w, svctest::intArray({-w2}).get()), S_OK);
  EXPECT_EQ(del_->DeleteObjectValues(&w, svctest::intArray({}).get()), S_OK);
  EXPECT_EQ(count("twave_data"), 1);

  // Refused: phases and classes outside the categories; the band set holds nothing.
  EXPECT_EQ(del_->DeleteObjectValues(&ph, svctest::intArray({p2}).get()), E_INVALIDARG);
  // p2 is a row of setting 8, the phase's own, so this count would drop if a phase accepted a
  // list. Without a list phases do delete, as PhaseAndCalculatedValuesOnTheMachine shows.
  EXPECT_EQ(count("tparam_values"), 1);
  EXPECT_EQ(del_->DeleteObjectValues(&bs, svctest::intArray({p2}).get()), S_OK);
  EXPECT_EQ(del_->DeleteObjectValues(&bs, nullptr), S_OK);
  EXPECT_EQ(del_->DeleteObjectValues(&plain, svctest::intArray({p2}).get()), E_INVALIDARG);
  EXPECT_EQ(del_->DeleteObjectValues(&m, nullptr), E_INVALIDARG);
  EXPECT_EQ(count("tparam_values"), 1);

  // Bad input: no object, an object the container does not know (it answers with no class).
  EXPECT_EQ(del_->DeleteObjectValues(nullptr, nullptr), E_INVALIDARG);
  // Starts from a known identity and alters both the guid and the offset so that it matches no
  // object. The list names w2, a real waveform, so the count afterwards shows that the refusal
  // came before any delete.
  OBJID unknown = w;
  unknown.guid.Data1 ^= 0x5A5A5A5A;
  unknown.offset = 0x7FFFFFF0u;
  EXPECT_EQ(del_->DeleteObjectValues(&unknown, svctest::intArray({w2}).get()), E_INVALIDARG);
  EXPECT_EQ(count("twave_data"), 1);
  // A closed container's answer is passed on.
  auto closed = svctest::connectedTo<IDeleteMachineInspection>(CLSID_DBDeleteMachineInspection, source_.get());
  {
    TUnknown* obj = nullptr;
    ASSERT_EQ(Monitor::TObjectContainer::Create(nullptr, &obj), S_OK);
    qx::ComPtr<IObjectContainer> never;
    obj->NondelegatingQueryInterface(IID_IObjectContainer, never.put_void());
    obj->NondelegatingRelease();
    mconthelper::TObjectInfo info;
    // The container is asked directly first, so the test fixes no error code of its own: whatever
    // the container answers here is what the delete has to return.
    HRESULT direct = never->GetObjectsInfo(&w, 1, 0x43, &info);
    ASSERT_TRUE(FAILED(direct));
    closed->SetContainer(never.get());
    EXPECT_EQ(closed->DeleteObjectValues(&w, nullptr), direct);
  }
  // Connected to the database but never given a container. The result is E_FAIL, distinct from the
  // E_INVALIDARG for an object the container doesn't know.
  auto lone = svctest::connectedTo<IDeleteMachineInspection>(CLSID_DBDeleteMachineInspection, source_.get());
  EXPECT_EQ(lone->DeleteObjectValues(&w, nullptr), E_FAIL);
}

// A list of identities far beyond the engines' limits on statement parameters is read and deleted
// in one call each.
TEST_P(DbDeletion, AHundredThousandIdentitiesAreReadAndDeleted) {
  constexpr LONG kMany = 100000;
  const OBJID m = add(root(), u"M#1", CLSID_MachineNode);
  const OBJID p = add(m, u"p#7", CLSID_RetentionParam);
  const LONG pe = pointEvent(1);
  const LONG kept = param(8, pe);
  // One statement makes all the rows: n counts from 1 to kMany and each i becomes the param_value
  // of a row of setting 7. Calling param in a loop would start a transaction for every row. The
  // identities are read back below.
  insert("INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) WITH RECURSIVE n(i) AS "
         "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMany) + ") SELECT 7, " +
         std::to_string(pe) + ", i FROM n");
  qx::ComPtr<IIntArray> ids = svctest::intArray({});
  ids->SetAutoExpandDelta(kMany);  // one allocation, not one per value
  {
    // The block ends the read: the data set and the transaction are released at its closing brace,
    // before the table is read again and deleted from.
    qx::ComPtr<IARVTransaction> t;
    ASSERT_EQ(conn_->GetSharedReadOnlyTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    ASSERT_EQ(t->NewQuery(u"SELECT param_value_id FROM tparam_values WHERE param_setting_id = 7", ds.put()), S_OK);
    ASSERT_EQ(ds->Open(), S_OK) << lastError();
    // EndOfFile answers S_FALSE while there is a row, so the start value is turned round: S_FALSE
    // becomes S_OK and enters the loop, an empty set becomes S_FALSE and skips it. From then on
    // Next gives S_OK for each further row.
    for (HRESULT hr = ds->EndOfFile() == S_FALSE ? S_OK : S_FALSE; hr == S_OK; hr = ds->Next()) {
      LONG id = 0;
      ASSERT_EQ(ds->GetAsLONG(u"param_value_id", &id), S_OK);
      ids->Add(static_cast<ULONG>(id));
    }
  }
  // Also catches a read that broke off early, since the loop above ends on any result but S_OK.
  ASSERT_EQ(ids->GetCount(), static_cast<ULONG>(kMany));

  // Read by identity: every value comes back once.
  auto values = svctest::connectedTo<IDBDataValue>(CLSID_DBParamValue, source_.get());
  ASSERT_TRUE(values);
  values->SetSettingId(7);
  qx::ComPtr<IObjectSet> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, filter.put_void()), S_OK);
  ASSERT_EQ(filter->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IIntScalar), S_OK);
  // The last argument is the key under which the member is filed. The array is an IIntArray filed
  // under IID_IIdentTrendFilter, so GetMember below names that key first and the interface wanted
  // second.
  ASSERT_EQ(filter->AddSchema(&CLSID_IntArray, &IID_IIntArray, &IID_IIdentTrendFilter), S_OK);
  qx::ComPtr<IIntScalar> join;
  qx::ComPtr<IIntArray> wanted;
  ASSERT_EQ(filter->GetMember(&IID_IIntScalar, IID_IIntScalar, join.put_void()), S_OK);
  ASSERT_EQ(filter->GetMember(&IID_IIdentTrendFilter, IID_IIntArray, wanted.put_void()), S_OK);
  join->SetValue(2);
  wanted->SetAutoExpandDelta(kMany + 1);
  for (ULONG i = 0; i < ids->GetCount(); ++i) wanted->Add(ids->Ary()[i]);
  wanted->Add(static_cast<ULONG>(kept));  // another setting's value: not read
  qx::ComPtr<ITrendDataIterator> it;
  ASSERT_EQ(values->OpenIterator(filter.get(), 2, IID_ITrendDataIterator, it.put_void()), S_OK) << lastError();
  long read = 0;
  for (;;) {
    qx::ComPtr<IObjectArray> rows;
    const HRESULT hr = it->Next(4096, IID_IObjectArray, rows.put_void());
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
    // Rows are counted before the result is tested, because the last block may come with S_FALSE
    // and still hold rows. With full blocks of 4096, the 100000 values take 24 blocks and a last
    // one of 1696.
    if (rows) read += static_cast<long>(rows->GetCount());
    if (hr != S_OK || !rows) break;
  }
  // Released before the delete, so that the iterator's read is not still open on the table.
  it.reset();
  // The filter listed kMany + 1 identities, but one belongs to setting 8 while the reader was set
  // to 7.
  EXPECT_EQ(read, kMany);

  ASSERT_EQ(del_->DeleteObjectValues(&p, ids.get()), S_OK) << lastError();
  EXPECT_EQ(count("tparam_values"), 1);
  EXPECT_EQ(count("tparam_values WHERE param_value_id = " + std::to_string(kept)), 1);
}

// The object form: the values of the object's setting measured on the machine above each object
// it stands for; events stay.
TEST_P(DbDeletion, ValuesOnTheMachineOfEachObjectStoodFor) {
  // The library is not a machine, so an object in it has no machine above it and can reach
  // measured values only through its links.
  const OBJID lib = add(root(), u"Library", CLSID_ContTestPlain);
  const OBJID m1 = add(root(), u"M#1", CLSID_MachineNode);
  const OBJID m2 = add(root(), u"M#2", CLSID_MachineNode);
  const OBJID w = add(lib, u"w#5", CLSID_RetentionWave);
  LONG pe1 = pointEvent(1), pe2 = pointEvent(2), pe3 = pointEvent(3);
  // Each event gets a waveform of setting 5 and one of setting 4, so three events give six rows in
  // every waveform table.
  for (LONG pe : {pe1, pe2, pe3}) {
    wave(5, pe);
    wave(4, pe);  // another setting
  }
  // Without links and not linked itself: nothing.
  ASSERT_EQ(del_->DeleteObjectValues(&w, nullptr), S_OK) << lastError();
  EXPECT_EQ(count("twave_values"), 6);

  // A linked object under machine 1: its own values there, with their data rows.
  const OBJID l1 = link(m1, u"w#5", w);
  ASSERT_EQ(del_->DeleteObjectValues(&l1, nullptr), S_OK) << lastError();
  // 6 - 1 = 5: only the setting 5 waveform of pe1 is gone. The setting 4 waveform of the same
  // event and all those on machines 2 and 3 remain.
  EXPECT_EQ(count("twave_values"), 5);
  EXPECT_EQ(count("twave_data"), 5);
  EXPECT_EQ(count("tsync_data"), 5);
  EXPECT_EQ(count("tpoint_events"), 3);

  // The source stands for its links: machine 1, an object under no machine (skipped), machine 2.
  link(lib, u"w#5 loose", w);
  link(m2, u"w#5", w);
  ASSERT_EQ(del_->DeleteObjectValues(&w, nullptr), S_OK) << lastError();
  // Machine 1 was emptied through l1 above, so this call removes only pe2's row. No object in the
  // container stands for machine 3, so nothing reaches pe3's row.
  EXPECT_EQ(count("twave_values WHERE wave_setting_id = 5"), 1);  // machine 3's
  EXPECT_EQ(count("twave_values WHERE wave_setting_id = 4"), 3);
  EXPECT_EQ(count("tpoint_events"), 3);
}

// Phases and calculated parameters keep their values as parameter rows of their setting.
TEST_P(DbDeletion, PhaseAndCalculatedValuesOnTheMachine) {
  const OBJID lib = add(root(), u"Library", CLSID_ContTestPlain);
  const OBJID m1 = add(root(), u"M#1", CLSID_MachineNode);
  LONG pe1 = pointEvent(1), pe2 = pointEvent(2);
  struct Case {
    const char* what;
    const CLSID* cls;
    LONG setting;
  };
  const Case cases[] = {{"phase", &CLSID_CalcPhase, 8}, {"calculated parameter", &CLSID_CalculatedParam, 9}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::u16string name = u16("o#" + std::to_string(k.setting));
    const OBJID o = add(lib, name, *k.cls);
    const OBJID l = link(m1, name, o);
    param(k.setting, pe1);
    param(k.setting, pe2);
    param(7, pe1);
    ASSERT_EQ(del_->DeleteObjectValues(&l, nullptr), S_OK) << lastError();
    // The link is under machine 1, so the row at pe1 goes and the one at pe2, on machine 2, stays.
    EXPECT_EQ(count("tparam_values WHERE param_setting_id = " + std::to_string(k.setting)), 1);
    // The passes share one database and each adds a setting 7 row that nothing deletes: 8 - 7 = 1
    // after the first pass, 9 - 7 = 2 after the second. Reordering the cases or changing their
    // settings breaks this sum.
    EXPECT_EQ(count("tparam_values WHERE param_setting_id = 7"), k.setting - 7);
  }
}

ARV_INSTANTIATE(DbDeletion);
