// Version and size of the database, the system of units, time ranges and base values, on both
// backends.
#include <gtest/gtest.h>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qxdbobj/qxdbobj.h"
#include "services_testing.h"

using arvtest::u16;

// Adds a second source, src_, on the same database as the inherited conn_. Tests write rows
// through conn_ and let the service objects read them through src_.
class DbServices : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    svctest::serveServiceClasses();
    src_ = svctest::serviceSource(name_);
  }
  svctest::ServiceSource* source() { return static_cast<svctest::ServiceSource*>(static_cast<IARVSQLScriptorHandler*>(src_.get())); }
  // The text is pasted after FROM, so it may be a table name with a condition behind it. The count
  // starts at -1 so that a failed read does not pass for an empty table.
  long rows(const std::string& sql) {
    auto r = row(u16("SELECT COUNT(*) AS n FROM " + sql));
    LONG n = -1;
    r->GetAsLONG(u"n", &n);
    return n;
  }
  // A database of the test without any table.
  qx::ComPtr<IUnknown> emptyDatabaseSource() {
    // This is a database apart from name_, so statements run through conn_ do not reach it.
    std::u16string name = newDatabase("empty");
    return svctest::serviceSource(name);
  }

  qx::ComPtr<IUnknown> src_;
};

// ---- versions ----

TEST_P(DbServices, VersionRowsAreTakenByTheirNamesInEitherOrder) {
  auto v = svctest::connectedTo<IDBVersionInfo>(CLSID_DBVersionInfo, src_.get());
  ASSERT_TRUE(v);
  // The arrays start with values no row holds, so a write on the S_FALSE path would show.
  DWORD cur[3] = {9, 9, 9}, comp[3] = {9, 9, 9};
  EXPECT_EQ(v->ReadVersion(cur, comp), S_FALSE);  // no row yet
  EXPECT_EQ(cur[0], 9u);

  exec(conn_.get(), u"INSERT INTO TVERSION_INFO (VERSION_NAME, MAJOR_NUM, MINOR_NUM, RELEASE_NUM) VALUES ('COMPATIBLE', 3, 0, 1)");
  EXPECT_EQ(v->ReadVersion(cur, comp), S_FALSE);  // one row
  // One name is stored in capitals and the other in small letters, and both are found: case does
  // not matter.
  exec(conn_.get(), u"INSERT INTO TVERSION_INFO (VERSION_NAME, MAJOR_NUM, MINOR_NUM, RELEASE_NUM) VALUES ('current', 4, 1, 2)");
  ASSERT_EQ(v->ReadVersion(cur, comp), S_OK) << lastError();
  EXPECT_EQ((std::vector<DWORD>{cur[0], cur[1], cur[2]}), (std::vector<DWORD>{4, 1, 2}));
  EXPECT_EQ((std::vector<DWORD>{comp[0], comp[1], comp[2]}), (std::vector<DWORD>{3, 0, 1}));

  // The other order: the names decide, not the positions.
  exec(conn_.get(), u"DELETE FROM TVERSION_INFO WHERE VERSION_NAME = 'COMPATIBLE'");
  // The compatible row is now the one inserted last, the reverse of the first round.
  exec(conn_.get(), u"INSERT INTO TVERSION_INFO (VERSION_NAME, MAJOR_NUM, MINOR_NUM, RELEASE_NUM) VALUES ('Compatible', 2, 5, 6)");
  DWORD only[3] = {0, 0, 0};
  // Either array may be null when only the other version is wanted.
  ASSERT_EQ(v->ReadVersion(nullptr, only), S_OK);
  EXPECT_EQ((std::vector<DWORD>{only[0], only[1], only[2]}), (std::vector<DWORD>{2, 5, 6}));

  // Three rows, or two rows of which one has another name: no version, nothing filled.
  exec(conn_.get(), u"INSERT INTO TVERSION_INFO (VERSION_NAME, MAJOR_NUM, MINOR_NUM, RELEASE_NUM) VALUES ('OTHER', 1, 1, 1)");
  DWORD keep[3] = {7, 7, 7};
  EXPECT_EQ(v->ReadVersion(keep, nullptr), S_FALSE);
  exec(conn_.get(), u"DELETE FROM TVERSION_INFO WHERE VERSION_NAME = 'current'");
  // Two rows are left, 'Compatible' and 'OTHER'. The count is right, but the current version is
  // missing, so the answer is still S_FALSE.
  EXPECT_EQ(v->ReadVersion(keep, nullptr), S_FALSE);
  EXPECT_EQ(keep[0], 7u);
}

TEST_P(DbServices, ReadVersionOfADatabaseWithoutTheTableIsNoVersion) {
  auto v = svctest::connectedTo<IDBVersionInfo>(CLSID_DBVersionInfo, emptyDatabaseSource().get());
  DWORD cur[3] = {5, 5, 5};
  // A missing table counts as "no version", not as an error, and the array stays as it was.
  EXPECT_EQ(v->ReadVersion(cur, nullptr), S_FALSE) << lastError();
  EXPECT_EQ(cur[0], 5u);
}

TEST_P(DbServices, WriteVersionBringsTheSchemaUpToDateAndWritesBothRows) {
  auto empty = emptyDatabaseSource();
  auto v = svctest::connectedTo<IDBVersionInfo>(CLSID_DBVersionInfo, empty.get());
  const DWORD cur[3] = {4, 1, 0}, comp[3] = {4, 0, 0};
  // Unlike ReadVersion, writing needs both versions, and a null for either is refused.
  EXPECT_EQ(v->WriteVersion(nullptr, comp), E_INVALIDARG);
  EXPECT_EQ(v->WriteVersion(cur, nullptr), E_INVALIDARG);
  ASSERT_EQ(v->WriteVersion(cur, comp), S_OK) << lastError();
  DWORD rc[3] = {}, rp[3] = {};
  ASSERT_EQ(v->ReadVersion(rc, rp), S_OK);
  // The minor number is where {4, 1, 0} and {4, 0, 0} differ, so swapped rows would be noticed
  // here.
  EXPECT_EQ(rc[1], 1u);
  EXPECT_EQ(rp[1], 0u);

  // Again, on a database that is up to date: the rows are updated, not added.
  const DWORD cur2[3] = {4, 2, 7};
  ASSERT_EQ(v->WriteVersion(cur2, comp), S_OK) << lastError();
  // ReadVersion answers S_OK only for exactly two rows; had the second write inserted instead of
  // updating, four rows would give S_FALSE.
  ASSERT_EQ(v->ReadVersion(rc, rp), S_OK);
  EXPECT_EQ((std::vector<DWORD>{rc[0], rc[1], rc[2]}), (std::vector<DWORD>{4, 2, 7}));
  EXPECT_EQ(static_cast<svctest::ServiceSource*>(static_cast<IARVSQLScriptorHandler*>(empty.get()))->errors.load(), 0);
  // The script made the whole schema: the other tables are there.
  auto units = svctest::connectedTo<IQX_SystemOfUnits>(CLSID_DBSystemOfUnits, empty.get());
  // Setting a system stores a row in TNOTATION_CURRENT, so success here shows that the script
  // created that table as well.
  EXPECT_EQ(units->SetCurrentSystem(2), S_OK) << lastError();
}

TEST_P(DbServices, WriteVersionNeedsTheScriptHandlerOfItsSource) {
  // With false as its second argument the source offers no script handler. The write then fails
  // with E_NOINTERFACE, and the count below shows that no version row was left behind.
  auto v = svctest::connectedTo<IDBVersionInfo>(CLSID_DBVersionInfo, svctest::serviceSource(name_, false).get());
  const DWORD t[3] = {1, 2, 3};
  EXPECT_EQ(v->WriteVersion(t, t), E_NOINTERFACE);
  EXPECT_EQ(rows("TVERSION_INFO"), 0);
}

TEST_P(DbServices, SizesAreTheLayersFileSizes) {
  auto s = svctest::connectedTo<IDBSizeInfo>(CLSID_DBSizeInfo, src_.get());
  ASSERT_TRUE(s);
  ULONGLONG data = 0, log = 0;
  ASSERT_EQ(s->GetDataSize(&data), S_OK) << lastError();
  ASSERT_EQ(s->GetLogSize(&log), S_OK) << lastError();
  // The expected size comes from the server administration object, asked by database name, so the
  // two figures are reached by different routes.
  qx::ComPtr<IARVServerAdmin> admin = master().query<IARVServerAdmin>();
  ULONGLONG d2 = 0, l2 = 0;
  ASSERT_EQ(admin->FileSizes(name_.c_str(), &d2, &l2), S_OK);
  EXPECT_GT(data, 0u);
  EXPECT_EQ(data, d2);
  EXPECT_EQ(s->GetDataSize(nullptr), E_INVALIDARG);
  // Without a container to name the database: the request's failure.
  auto noName = svctest::connectedTo<IDBSizeInfo>(CLSID_DBSizeInfo, dbobjtest::makeSource().get());
  EXPECT_EQ(noName->GetDataSize(&data), E_NOINTERFACE);
  EXPECT_EQ(data, 0u);
}

// ---- system of units ----

TEST_P(DbServices, TheFirstSystemOfUnitsSetStays) {
  auto u = svctest::connectedTo<IQX_SystemOfUnits>(CLSID_DBSystemOfUnits, src_.get());
  ASSERT_TRUE(u);
  LONG s = 0;
  EXPECT_EQ(u->GetCurrentSystem(nullptr), E_INVALIDARG);
  // With nothing stored yet the answer is S_OK and system 1, not an error.
  ASSERT_EQ(u->GetCurrentSystem(&s), S_OK);
  EXPECT_EQ(s, 1);
  ASSERT_EQ(u->SetCurrentSystem(2), S_OK) << lastError();
  // The second call reports success but changes nothing: the system stays 2 and the table keeps
  // its single row.
  ASSERT_EQ(u->SetCurrentSystem(1), S_OK) << lastError();
  ASSERT_EQ(u->GetCurrentSystem(&s), S_OK);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(rows("TNOTATION_CURRENT"), 1);
  qx::ComPtr<IDispatch> d;
  EXPECT_EQ(u->GetUnits(d.put()), E_NOTIMPL);

  // A database without the table: SI.
  auto none = svctest::connectedTo<IQX_SystemOfUnits>(CLSID_DBSystemOfUnits, emptyDatabaseSource().get());
  // Cleared so that the 1 checked below can only come from the call.
  s = 0;
  EXPECT_EQ(none->GetCurrentSystem(&s), S_OK) << lastError();
  EXPECT_EQ(s, 1);
}

TEST_P(DbServices, ConvertibleGroupsComeFromTheUnitGroupLinks) {
  for (const auto& sql : svctest::fixtureStatements("container/qxdbobj/tests/data/refdata.sql")) exec(conn_.get(), sql);
  // Removing the links of group 21 makes the build cope with a group that has no members.
  exec(conn_.get(), u"DELETE FROM TUNIT_TYPE_GROUP_LINKS WHERE UNIT_GROUP_TYPE_ID = 21");  // a group without units
  auto u = svctest::connectedTo<IQX_SystemOfUnits>(CLSID_DBSystemOfUnits, src_.get());
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> diff;
  ASSERT_EQ(u->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, diff.put_void()), S_OK) << lastError();
  auto unit = [](int v) { return static_cast<EN_UNIT_TYPES_tag>(v); };
  EXPECT_EQ(diff->IsUnitsConvertable(unit(102), unit(112)), S_OK);
  EXPECT_EQ(diff->IsUnitsConvertable(unit(103), unit(113)), S_OK);
  EXPECT_EQ(diff->IsUnitsConvertable(unit(201), unit(202)), S_OK);
  EXPECT_EQ(diff->IsUnitsConvertable(unit(101), unit(102)), S_FALSE);  // group 12 is not given
  // Kept: a second call answers the same object; an interface it lacks is its own answer.
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> again;
  ASSERT_EQ(u->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, again.put_void()), S_OK);
  // Equal pointers prove that the object was kept and not built again.
  EXPECT_EQ(again.get(), diff.get());
  qx::ComPtr<IUnknown> no;
  EXPECT_EQ(u->GetUnitsDiff(IID_IODRefDataDesc, no.put_void()), E_NOINTERFACE);
}

TEST_P(DbServices, AFailedBuildOfTheConvertibilityObjectIsTriedAgain) {
  // Without the links table the first build has to fail.
  exec(conn_.get(), u"DROP TABLE TUNIT_TYPE_GROUP_LINKS");
  auto u = svctest::connectedTo<IQX_SystemOfUnits>(CLSID_DBSystemOfUnits, src_.get());
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> diff;
  EXPECT_TRUE(FAILED(u->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, diff.put_void())));
  // The failure leaves an error object on the thread that names the interface whose method failed.
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IQX_SystemOfUnits);
  // The table comes back with units 102 and 112 in one group. The same object u is asked again, so
  // success shows that the earlier failure was not kept.
  exec(conn_.get(), u"CREATE TABLE TUNIT_TYPE_GROUP_LINKS (unit_type_id BIGINT, unit_group_type_id BIGINT)");
  exec(conn_.get(), u"INSERT INTO TUNIT_TYPE_GROUP_LINKS VALUES (102, 22)");
  exec(conn_.get(), u"INSERT INTO TUNIT_TYPE_GROUP_LINKS VALUES (112, 22)");
  ASSERT_EQ(u->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, diff.put_void()), S_OK) << lastError();
  EXPECT_EQ(diff->IsUnitsConvertable(static_cast<EN_UNIT_TYPES_tag>(102), static_cast<EN_UNIT_TYPES_tag>(112)), S_OK);
}

// ---- time ranges and base values ----

class DbTimes : public DbServices {
 protected:
  // The order here is point, machine, sub-machine, with -1 for no sub-machine. SetMeasPoint takes
  // point, sub-machine, machine, and CalcBaseParam takes machine, sub-machine, point, so the
  // numbers must be rearranged between calls.
  LONG pointEvent(LONGLONG t, LONG ps, LONG machine, LONG sub) {
    auto pe = svctest::connectedTo<IDBPointEvent>(CLSID_DBPointEvent, src_.get());
    pe->SetEventPoint(ps, machine, sub);
    LONG id = 0;
    EXPECT_EQ(pe->InsertEvent(t, -1, -1, nullptr, &id), S_OK) << lastError();
    return id;
  }
  // std::to_string writes a float with six decimals, so 2 goes into the statement as 2.000000.
  void paramValue(LONG pe, LONG setting, float v) {
    exec(conn_.get(), u16("INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (" +
                          std::to_string(setting) + ", " + std::to_string(pe) + ", " + std::to_string(v) + ")"));
  }
};

TEST_P(DbTimes, InspectionAndMeasurementTimes) {
  auto r = svctest::connectedTo<IInspTimeRange>(CLSID_DBInspTimeRange, src_.get());
  auto m = r.query<IMeasTimeRange>();
  ASSERT_TRUE(r && m);
  LONGLONG t = 5;
  EXPECT_EQ(r->GetMaxInspTime(&t), S_FALSE) << lastError();  // no event at all
  // S_FALSE still sets the time, from 5 to 0; CalcBaseParam, by contrast, leaves its result alone.
  EXPECT_EQ(t, 0);
  EXPECT_EQ(m->GetMinMeasTime(&t), S_FALSE);
  EXPECT_EQ(r->GetMaxInspTime(nullptr), E_INVALIDARG);

  auto me = svctest::connectedTo<IDBMachineEvent>(CLSID_DBMachineEvent, src_.get());
  me->SetEventMachine(1);
  // The times go in out of order, latest first and earliest second, so neither the first nor the
  // last row gives both limits.
  for (LONGLONG when : {130000000000000300LL, 130000000000000100LL, 130000000000000200LL})
    ASSERT_EQ(me->InsertEvent(when, nullptr, -1, -1, -1, nullptr), S_OK);
  ASSERT_EQ(r->GetMaxInspTime(&t), S_OK);
  EXPECT_EQ(t, 130000000000000300LL);
  ASSERT_EQ(r->GetMinInspTime(&t), S_OK);
  EXPECT_EQ(t, 130000000000000100LL);

  pointEvent(1000, 10, 1, 5);
  pointEvent(3000, 10, 1, 5);
  // Each stray event would move a limit if its filter were missing: 9000 the maximum through the
  // machine, 500 the minimum through the sub-machine. What remains for machine 1 and sub-machine 5
  // is 1000 to 3000.
  pointEvent(9000, 10, 2, 5);   // another machine
  pointEvent(500, 10, 1, -1);   // no sub-machine
  pointEvent(7000, 10, 1, -1);
  ASSERT_EQ(m->SetMeasPoint(10, 5, 1), S_OK);
  ASSERT_EQ(m->GetMaxMeasTime(&t), S_OK);
  EXPECT_EQ(t, 3000);
  ASSERT_EQ(m->GetMinMeasTime(&t), S_OK);
  EXPECT_EQ(t, 1000);
  // A negative sub-machine finds the events stored without one.
  ASSERT_EQ(m->SetMeasPoint(10, -1, 1), S_OK);
  ASSERT_EQ(m->GetMaxMeasTime(&t), S_OK);
  EXPECT_EQ(t, 7000);
  ASSERT_EQ(m->GetMinMeasTime(&t), S_OK);
  EXPECT_EQ(t, 500);
  // A new point replaces the previous one on the same object. Point 11 has no events, so there is
  // no time to report.
  ASSERT_EQ(m->SetMeasPoint(11, 5, 1), S_OK);
  EXPECT_EQ(m->GetMaxMeasTime(&t), S_FALSE);
}

TEST_P(DbTimes, BaseValueIsTheMeanOfTheWindow) {
  auto b = svctest::connectedTo<ICalcBaseParam>(CLSID_DBCalcBaseParam, src_.get());
  ASSERT_TRUE(b);
  float v = -7;
  EXPECT_EQ(b->CalcBaseParam(1, 5, 10, 7, 0, 100000, &v), S_FALSE) << lastError();  // no value
  // Without a value in the window the result keeps what the caller put there.
  EXPECT_EQ(v, -7.0f);
  EXPECT_EQ(b->CalcBaseParam(1, 5, 10, 7, 0, 100000, nullptr), E_INVALIDARG);

  paramValue(pointEvent(1000, 10, 1, 5), 7, 2);
  ASSERT_EQ(b->CalcBaseParam(1, 5, 10, 7, 0, 100000, &v), S_OK) << lastError();
  EXPECT_EQ(v, 2.0f);

  paramValue(pointEvent(2000, 10, 1, 5), 7, 4);
  paramValue(pointEvent(3000, 10, 1, 5), 7, 9);
  paramValue(pointEvent(3000, 10, 1, 5), 8, 100);   // another parameter
  paramValue(pointEvent(3000, 10, 2, 5), 7, 100);   // another machine
  paramValue(pointEvent(9000, 10, 1, 5), 7, 100);   // after the window
  // The mean is (2 + 4 + 9) / 3 = 5. Leaving out the value at 1000 would give 6.5, leaving out the
  // one at 3000 would give 3, and each of the 100s would pull it far higher.
  ASSERT_EQ(b->CalcBaseParam(1, 5, 10, 7, 1000, 3000, &v), S_OK);  // both ends belong to the window
  EXPECT_EQ(v, 5.0f);
  v = -7;
  // The window lies between the events at 3000 and 9000, so it is empty although the parameter has
  // values.
  EXPECT_EQ(b->CalcBaseParam(1, 5, 10, 7, 4000, 8000, &v), S_FALSE);
  EXPECT_EQ(v, -7.0f);

  // A point without a sub-machine.
  paramValue(pointEvent(1000, 10, 1, -1), 7, 6);
  paramValue(pointEvent(1500, 10, 1, -1), 7, 8);
  // Only the two values without a sub-machine count: (6 + 8) / 2 = 7. The values of sub-machine 5
  // lie in the same window and would bring the mean down to 5.8.
  ASSERT_EQ(b->CalcBaseParam(1, -1, 10, 7, 0, 5000, &v), S_OK) << lastError();
  EXPECT_EQ(v, 7.0f);
}

ARV_INSTANTIATE(DbServices);
// DbTimes needs its own line although it derives from DbServices, because parameterized tests are
// instantiated by suite name.
ARV_INSTANTIATE(DbTimes);
