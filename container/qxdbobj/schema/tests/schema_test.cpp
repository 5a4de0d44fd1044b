// The container database's schema and stored procedures, on both backends.
#include <fstream>
#include <sstream>
#include <tuple>

#include "arvdb/ado.h"
#include "dbfixture.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/testing.h"

using arvtest::u16;
using arvtest::u8;

namespace {

// Returns the raw bytes, so two scripts can be compared exactly. A file that can't be opened gives
// an empty string rather than an error, so a caller has to check the content itself before it
// trusts a match.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Fixture whose database has had the full schema script run on it before the test body starts. The
// helpers below work on conn_, so a test that points conn_ at another database redirects count(),
// run() and inspection() with it.
class SchemaTest : public arvtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // An ASSERT or a skip in the base SetUp returns from that function alone. Without this check
    // the script would run on a connection that may never have been made.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(runScript("qx_41_tsql.meta"), S_OK) << lastError();
  }
  // The result is returned, not checked here, so that callers can assert on it and add
  // lastError(). The name is resolved in share/qx under the build directory, so the tests use the
  // built scripts.
  HRESULT runScript(const std::string& name) {
    qx::ComPtr<IARVSQLScriptor> s;
    EXPECT_EQ(conn_->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void()), S_OK);
    return s->ExecuteScriptFile(u16((qx::test::buildDir() / "share" / "qx" / name).string()).c_str());
  }
  // Runs one statement with integer and time parameters; the identity of an INSERT, else 0.
  LONG run(const std::u16string& sql, std::initializer_list<std::pair<const char16_t*, int64_t>> args = {},
           bool times = false) {
    // Each call opens a transaction of its own, and the identity query below goes through the same
    // one as the insert. Nothing carries over to the next call except what the database holds.
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(conn_->StartTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
    for (auto [n, v] : args) {
      if (times) {
        // Splits the 64-bit time into the two halves of a FILETIME: 1000 becomes low 1000, high 0.
        // The times flag covers the whole argument list, so one call can't bind a time next to an
        // integer.
        FILETIME ft{static_cast<DWORD>(v), static_cast<DWORD>(static_cast<uint64_t>(v) >> 32)};
        ds->SetParamAsDateTime(n, ft, FALSE);
      } else {
        ds->SetParamAsLong(n, static_cast<LONG>(v), FALSE);
      }
    }
    EXPECT_EQ(ds->Execute(), S_OK) << u8(sql) << ": " << lastError();
    // Matches the prefix exactly, in upper case and at position 0. An insert written in lower case
    // or after a space would return 0 instead of its identity.
    if (sql.rfind(u"INSERT", 0) != 0) return 0;
    qx::ComPtr<IARVDataSet> id;
    EXPECT_EQ(t->NewQuery(u"SELECT @@IDENTITY AS counter", id.put()), S_OK);
    EXPECT_EQ(id->Open(), S_OK);
    // The result of GetAsLONG isn't checked. The starting value -1 stands for an identity that
    // could not be read, as identities are expected to be above 0.
    LONG v = -1;
    id->GetAsLONG(u"counter", &v);
    return v;
  }
  // The argument is pasted after FROM, so it may carry a JOIN or WHERE as well as a table name. If
  // the query can't be opened, the check fails and -1 comes back, which no real count can equal.
  long count(const std::u16string& sql) {
    auto ds = query(conn_.get(), u"SELECT count(*) AS n FROM " + sql, false);
    EXPECT_EQ(ds->Open(), S_OK) << lastError();
    LONG n = -1;
    ds->GetAsLONG(u"n", &n);
    return n;
  }
  // A machine event at time t linking one new point event of point setting ps on machine m.
  std::pair<LONG, LONG> inspection(int64_t t, LONG ps = 10, LONG m = 1) {
    // The numbers are written into the text because run() binds all its arguments as one kind, and
    // this row mixes integers with a time. The point event comes before the machine event because
    // the link row below needs both identities.
    LONG pe = run(u"INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time) "
                  u"VALUES (" + u16(std::to_string(ps)) + u", " + u16(std::to_string(m)) + u", 0, " +
                  u16(std::to_string(t)) + u")");
    LONG me = run(u"INSERT INTO tmachine_events (machine_id, event_time) VALUES (" + u16(std::to_string(m)) + u", " +
                  u16(std::to_string(t)) + u")");
    run(u"INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, link_type_id) VALUES (:m, :p, 4)",
        {{u"m", me}, {u"p", pe}});
    // The machine event comes first in the pair, though it is inserted second. Callers unpack it
    // as [me, pe], and swapping the two would still compile, as both are LONG.
    return {me, pe};
  }
};

// The other database tests start from copies of a migrated template: a copy holds what the
// migrations make, a rerun of the script finds nothing to do, and each copy is a database of its
// own.
TEST_P(SchemaTest, CopiesOfTheMigratedTemplateMatchTheMigrationsAndShareNothing) {
  // Like count(), but for a connection of the caller's choice and a complete SELECT, whose result
  // column must be named n.
  auto number = [&](IARVConnection* c, const std::u16string& sql) {
    auto ds = query(c, sql, false);
    EXPECT_EQ(ds->Open(), S_OK) << u8(sql) << ": " << lastError();
    LONG n = -1;
    ds->GetAsLONG(u"n", &n);
    return n;
  };
  const std::u16string version = u"SELECT max(version) AS n FROM qx_schema_version";
  const std::u16string events = u"SELECT count(*) AS n FROM tmachine_events";
  // The reference version: the fixture's own database got its schema by running the script in
  // SetUp. Requiring it to be above 0 keeps the comparisons below from passing on an empty version
  // table.
  const LONG migrated = number(conn_.get(), version);
  ASSERT_GT(migrated, 0);
  // The first may be the one that makes the template; the second is a copy of it.
  auto a = connect(newDatabase("_a", "qx_tsql.meta"));
  auto b = connect(newDatabase("_b", "qx_tsql.meta"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(number(a.get(), version), migrated);
  EXPECT_EQ(number(b.get(), version), migrated);
  qx::ComPtr<IARVSQLScriptor> s;
  // Runs the script again on a copy that is already migrated. The version must stay as it was,
  // which shows that the copy brought its migration records along and not just its tables.
  ASSERT_EQ(b->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void()), S_OK);
  EXPECT_EQ(s->ExecuteScriptFile(u16((qx::test::buildDir() / "share" / "qx" / "qx_tsql.meta").string()).c_str()), S_OK)
      << lastError();
  s.reset();
  EXPECT_EQ(number(b.get(), version), migrated);
  // One row goes into the first copy only. Counts of 1, 0 and 0 then show that neither the second
  // copy nor the fixture's database shares storage with it.
  exec(a.get(), u"INSERT INTO tmachine_events (machine_id, event_time) VALUES (1, 100)");
  EXPECT_EQ(number(a.get(), events), 1);
  EXPECT_EQ(number(b.get(), events), 0);
  EXPECT_EQ(number(conn_.get(), events), 0);
}

TEST_P(SchemaTest, EveryScriptNameHoldsTheWholeSchemaAndARerunChangesNothing) {
  auto dir = qx::test::buildDir() / "share" / "qx";
  std::string whole = readFile(dir / "qx_tsql.meta");
  // Guards the comparisons below. If all the files were missing, readFile() would give empty
  // strings and they would count as equal.
  ASSERT_NE(whole.find("-- migration 1"), std::string::npos);
  for (const char* n : {"qx_41_tsql.meta", "qx_upd20_tsql.meta", "qx_upd_13_tsql.meta", "qx_upd_22_tsql.meta"})
    EXPECT_EQ(readFile(dir / n), whole) << n;
  // This row is the witness for the reruns: a script that dropped and recreated the table would
  // lose it. The column name is quoted because OFFSET is a reserved word in PostgreSQL.
  run(u"INSERT INTO ttransducers (transducer_id, transducer_name, \"offset\") VALUES (1, 'T', 2.5)");
  ASSERT_EQ(runScript("qx_tsql.meta"), S_OK) << lastError();
  ASSERT_EQ(runScript("qx_upd21_tsql.meta"), S_OK) << lastError();
  EXPECT_EQ(count(u"ttransducers"), 1);
  auto ds = query(conn_.get(), u"SELECT \"offset\" FROM ttransducers", false);
  ASSERT_EQ(ds->Open(), S_OK);
  float off = 0;
  // The column was selected in lower case and is asked for in upper case, so this also checks that
  // field lookup ignores case.
  EXPECT_EQ(ds->GetAsFloat(u"OFFSET", &off), S_OK);
  // Exact comparison works because 2.5 has an exact binary form. A value such as 0.1 would need a
  // tolerance.
  EXPECT_EQ(off, 2.5f);
  // A count of 0 proves two things: the table exists, since a missing one would give -1, and the
  // script puts no rows in it. The mixed case of the unquoted names must not matter on either
  // backend.
  for (const char16_t* table : {u"tplants", u"tsegments", u"tmachines", u"tsub_machines", u"tmodels", u"tsub_models",
                                u"tmodel_variables", u"tpoint_settings", u"tpoints", u"tspectrum_settings",
                                u"twave_settings", u"tparam_settings", u"TPHASE_SETTINGS_EX", u"tparam_regions",
                                u"tmachine_event_settings", u"TENUM_TYPES", u"TCALCULATED_PARAM_SETTINGS",
                                u"TCALCULATED_PARAM_VALUES", u"tsync_data", u"TVERSION_INFO", u"TNOTATION_CURRENT",
                                u"TUNIT_TYPE_GROUP_LINKS", u"TUNIT_TYPE_NOTATION_LINKS", u"TDIRECTION_TYPES",
                                u"TUNIT_TYPES", u"TAGENT_TYPES", u"TLINK_TYPES"})
    EXPECT_EQ(count(table), 0) << u8(table);
}

TEST_P(SchemaTest, KeysAreTheCallersAndIdentitiesTheDatabases) {
  auto ins = query(conn_.get(), u"INSERT INTO tplants (plant_id, plant_name) VALUES (:id, 'P')");
  // The last argument marks the parameter as NULL, so the 0 is not used. In SQLite a plain INTEGER
  // PRIMARY KEY given NULL makes up a key of its own; the schema has to refuse the row instead, on
  // both backends.
  ins->SetParamAsLong(u"id", 0, TRUE);
  EXPECT_EQ(ins->Execute(), ARVDB_E_INTEGRITY);
  // A region's key is the caller's too: one written as NULL (a negative key) is refused.
  auto reg = query(conn_.get(), u"INSERT INTO tparam_regions (param_region_id, param_setting_id) VALUES (:id, 1)");
  reg->SetParamAsLong(u"id", 0, TRUE);
  EXPECT_EQ(reg->Execute(), ARVDB_E_INTEGRITY);
  run(u"INSERT INTO tnotation_current (notation_type_id) VALUES (1)");
  // The second row has a different notation type, so the refusal comes from the limit on rows and
  // not from a repeated value.
  auto second = query(conn_.get(), u"INSERT INTO tnotation_current (notation_type_id) VALUES (2)");
  EXPECT_EQ(second->Execute(), ARVDB_E_INTEGRITY);  // at most one row
  auto [me, pe] = inspection(1000);
  EXPECT_GT(me, 0);
  EXPECT_GT(pe, 0);
}

TEST_P(SchemaTest, DeletingCascadesFromEventsDataRowsAndCalculatedSettings) {
  // The first inspection is the one to be deleted. The second survives and holds the waveform and
  // spectrum rows, so that their removal further down can't be put down to a deleted point event.
  auto [me, pe] = inspection(1000);
  auto [me2, pe2] = inspection(2000);
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (1, :p, 1.5)", {{u"p", pe}});
  run(u"INSERT INTO tphase_values (phase_setting_id, point_event_id, phase_value) VALUES (1, :p, 1)", {{u"p", pe}});
  run(u"INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) VALUES (1, :p, 1)",
      {{u"p", pe}});
  run(u"INSERT INTO tcalculated_param_values (calculated_param_setting_id, point_event_id, calculated_param_value) "
      u"VALUES (1, :p, 1)",
      {{u"p", pe}});
  // The two ends of the link lie in different inspections. Deleting the cause alone must remove
  // the link, although the consequence stays.
  run(u"INSERT INTO tpoint_event_links (cause_point_event_id, conseq_point_event_id, link_type_id) VALUES (:a, :b, 1)",
      {{u"a", pe}, {u"b", pe2}});
  run(u"INSERT INTO tmachine_event_links (cause_machine_event_id, conseq_machine_event_id, link_type_id) "
      u"VALUES (:a, :b, 1)",
      {{u"a", me}, {u"b", me2}});
  // The data row comes first because the value row refers to its identity. The waveform itself may
  // be NULL, as the cascade needs only the keys.
  LONG wd = run(u"INSERT INTO twave_data (wave_data, wave_validity) VALUES (NULL, 1)");
  run(u"INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id) VALUES (1, :p, :w)",
      {{u"p", pe2}, {u"w", wd}});
  run(u"INSERT INTO tsync_data (wave_data_id, count, point_setting_id) VALUES (:w, 0, 1)", {{u"w", wd}});
  LONG sd = run(u"INSERT INTO tspectrum_data (spectrum_data, spectrum_validity) VALUES (NULL, 1)");
  run(u"INSERT INTO tspectrum_values (spectrum_setting_id, point_event_id, spectrum_data_id) VALUES (1, :p, :s)",
      {{u"p", pe2}, {u"s", sd}});
  run(u"INSERT INTO tcalculated_param_settings (param_setting_id, formula) VALUES (5, 'x')");
  // The data type 4294967295 is 2^32 - 1, beyond a signed 32-bit integer, so the columns must be
  // wide enough for it. It is a literal in the text because run() would narrow a bound value to
  // LONG.
  for (const char16_t* t : {u"tcalculated_param_wave_links", u"tcalculated_param_spectrum_links",
                            u"tcalculated_param_param_links"})
    run(u"INSERT INTO " + std::u16string(t) + u" (calc_param_setting_id, data_type) VALUES (5, 4294967295)");

  // Each of the five tables checked next holds one row tied to this point event, so a count of 0
  // shows that its own cascade worked.
  run(u"DELETE FROM tpoint_events WHERE point_event_id = :p", {{u"p", pe}});
  for (const char16_t* t : {u"tparam_values", u"tphase_values", u"tparam_region_values", u"tcalculated_param_values",
                            u"tpoint_event_links"})
    EXPECT_EQ(count(t), 0) << u8(t);
  // The two inspections made one link each. The first went with its point event and the second
  // must be left, so 0 here would mean that the delete reached too far.
  EXPECT_EQ(count(u"tmachine_point_event_links"), 1);
  run(u"DELETE FROM tmachine_events WHERE machine_event_id = :m", {{u"m", me}});
  EXPECT_EQ(count(u"tmachine_event_links"), 0);
  // For waveforms the cascade starts at the data row: deleting it takes the value and
  // synchronisation rows, while the point event they belong to stays. Spectra work the same way
  // below.
  run(u"DELETE FROM twave_data WHERE wave_data_id = :w", {{u"w", wd}});
  EXPECT_EQ(count(u"twave_values"), 0);
  EXPECT_EQ(count(u"tsync_data"), 0);
  run(u"DELETE FROM tspectrum_data WHERE spectrum_data_id = :s", {{u"s", sd}});
  EXPECT_EQ(count(u"tspectrum_values"), 0);
  run(u"DELETE FROM tcalculated_param_settings WHERE param_setting_id = 5");
  EXPECT_EQ(count(u"tcalculated_param_wave_links"), 0);
  EXPECT_EQ(count(u"tcalculated_param_spectrum_links"), 0);
  EXPECT_EQ(count(u"tcalculated_param_param_links"), 0);
}

// A segment report: recommendations default to enumeration group 9; deleting the report deletes
// its machine and link rows, deleting a regime change its links.
TEST_P(SchemaTest, SegmentReportsCascadeAndRecommendationsDefaultToGroupNine) {
  const LONG rep = run(u"INSERT INTO tsegment_report_data (segment_id, datetime_from, datetime_to) VALUES (1, 10, 20)");
  // The enumeration group is left out on purpose, so that the column default fills it in and the
  // next count can look for 9.
  const LONG rec = run(u"INSERT INTO tmachine_recom (agent_id, machine_id, enum_id) VALUES (5, 3, 2)");
  EXPECT_EQ(count(u"tmachine_recom WHERE enum_group_id = 9"), 1);
  const LONG reg =
      run(u"INSERT INTO tmachine_regime (agent_id, machine_id, datetime_regime, enum_id) VALUES (5, 3, 10, 1)");
  const LONG sta =
      run(u"INSERT INTO tmachine_state (agent_id, machine_id, datetime_state, enum_id) VALUES (5, 3, 10, 1)");
  run(u"INSERT INTO tsegment_report_machine_data (report_data_id, machine_id, alarm, warning, recom_id) "
      u"VALUES (:r, 3, 1, 0, :c)",
      {{u"r", rep}, {u"c", rec}});
  run(u"INSERT INTO tsegment_report_machine_regime (report_data_id, machine_id, regime_id) VALUES (:r, 3, :g)",
      {{u"r", rep}, {u"g", reg}});
  run(u"INSERT INTO tsegment_report_machine_state (report_data_id, machine_id, state_id) VALUES (:r, 3, :s)",
      {{u"r", rep}, {u"s", sta}});
  // The regime goes while the report still exists, so the link can have vanished only through the
  // regime's own cascade. Deleting the report first would hide a missing one.
  run(u"DELETE FROM tmachine_regime");
  EXPECT_EQ(count(u"tsegment_report_machine_regime"), 0);
  run(u"DELETE FROM tsegment_report_data");
  EXPECT_EQ(count(u"tsegment_report_machine_data"), 0);
  EXPECT_EQ(count(u"tsegment_report_machine_state"), 0);
  EXPECT_EQ(count(u"tmachine_state"), 1) << "the state changes stay with the machine";
}

TEST_P(SchemaTest, CalcBaseParamGivesTheMeanOfTheWindow) {
  // Values 2 and 4 lie inside the window 0 to 5000 used below, and 100 at time 9000 lies outside.
  // The expected mean is (2 + 4) / 2 = 3; with the outlier it would be about 35.3.
  for (auto [t, v] : {std::pair{1000, 2}, std::pair{2000, 4}, std::pair{9000, 100}}) {
    LONG pe = run(u"INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time) "
                  u"VALUES (10, 1, 0, :t)",
                  {{u"t", t}}, true);
    run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, :v)",
        {{u"p", pe}, {u"v", v}});
  }
  // A value that is not a number, as each engine holds one (PostgreSQL archives written before the
  // layer stored NaN as NULL keep NaN), counts as no value.
  LONG pe = run(u"INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time) "
                u"VALUES (10, 1, 0, :t)",
                {{u"t", 1500}}, true);
  // This row lies at 1500, inside the window. Counted as zero it would pull the mean down to 2,
  // and a NaN taken into the sum would make the whole result NaN.
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, " +
          std::u16string(pg() ? u"'NaN'" : u"NULL") + u")",
      {{u"p", pe}});
  // Gives back the procedure's return code and sets base only when that is 0, so a caller can tell
  // a result from an empty window by its own starting value.
  auto call = [&](int64_t from, int64_t to, float& base) {
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(conn_->StartTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(u"CALC_BASE_PARAM", ds.put()), S_OK);
    auto p = ds.query<IARVStoredProcParams>();
    EXPECT_TRUE(p);
    p->DeclareLong(u"RETURN", ARV_PARAM_RETURN);
    for (const char16_t* n : {u"MACHINE_ID", u"SUB_MACHINE_ID", u"POINT_SETTING_ID", u"PARAM_SETTING_ID"})
      p->DeclareLong(n, ARV_PARAM_INPUT);
    p->DeclareDateTime(u"EVENT_TIME_MIN", ARV_PARAM_INPUT);
    p->DeclareDateTime(u"EVENT_TIME_MAX", ARV_PARAM_INPUT);
    p->DeclareFloat(u"BASE_PARAM", ARV_PARAM_OUTPUT);
    p->SetParamAsLong(u"MACHINE_ID", 1, FALSE);
    p->SetParamAsLong(u"SUB_MACHINE_ID", 0, FALSE);
    p->SetParamAsLong(u"POINT_SETTING_ID", 10, FALSE);
    p->SetParamAsLong(u"PARAM_SETTING_ID", 7, FALSE);
    // Only the low half of the time is filled, so the window bounds must stay below 2^32. The
    // times used in this test do.
    p->SetParamAsDateTime(u"EVENT_TIME_MIN", FILETIME{static_cast<DWORD>(from), 0}, FALSE);
    p->SetParamAsDateTime(u"EVENT_TIME_MAX", FILETIME{static_cast<DWORD>(to), 0}, FALSE);
    EXPECT_EQ(p->ExecuteProc(), S_OK) << lastError();
    LONG ret = -1;
    EXPECT_EQ(p->GetParamAsLong(u"RETURN", &ret), S_OK);
    if (ret == 0) {
      EXPECT_EQ(p->GetParamAsFloat(u"BASE_PARAM", &base), S_OK);
    }
    return ret;
  };
  float base = -1;
  EXPECT_EQ(call(0, 5000, base), 0);
  EXPECT_EQ(base, 3.0f);
  base = -1;
  // No row lies between 3000 and 5000. The procedure must report this through return code 1, and
  // base keeps the -1 set above.
  EXPECT_EQ(call(3000, 5000, base), 1);  // nothing in the window
  EXPECT_EQ(base, -1.0f);
}

TEST_P(SchemaTest, TheLastValuesOfAMachine) {
  // Setting 7 is the only one with a region, so its rows must show type 1 and level 50. The rows
  // of the other settings must still appear, with no region data.
  run(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
      u"high_alarm_level) VALUES (1, 7, 1, 1, 50)");
  auto [me1, pe1] = inspection(1000);
  auto [me2, pe2] = inspection(2000);
  // Setting 7 is measured in both inspections (1, then 3), setting 8 in the first alone (2), and
  // the calculated setting 9 in both (4, then 5). These differences set the three queries below
  // apart.
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, 1)", {{u"p", pe1}});
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (8, :p, 2)", {{u"p", pe1}});
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, 3)", {{u"p", pe2}});
  // A calculated parameter of the machine: its values are in a table of their own.
  run(u"INSERT INTO tcalculated_param_values (calculated_param_setting_id, point_event_id, calculated_param_value) "
      u"VALUES (9, :p, 4)", {{u"p", pe1}});
  run(u"INSERT INTO tcalculated_param_values (calculated_param_setting_id, point_event_id, calculated_param_value) "
      u"VALUES (9, :p, 5)", {{u"p", pe2}});
  (void)me1;
  (void)me2;
  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
  auto rows = [&](IARVDataSet* ds) {
    std::string out;
    // EndOfFile gives S_FALSE while there is a current row. The step moves on first and tests
    // again, so an empty result never enters the loop and an error code ends it.
    for (HRESULT hr = ds->EndOfFile(); hr == S_FALSE; hr = (ds->Next(), ds->EndOfFile())) {
      // The variables are set anew for each row. A column that is NULL leaves its -1 in place,
      // which is how a row without a region prints as r-1:-1.
      LONG id = 0, type = -1;
      float v = 0, high = -1;
      FILETIME pt{}, et{};
      ds->GetAsLONG(u"PARAM_SETTING_ID", &id);
      ds->GetAsFloat(u"PARAM_VALUE", &v);
      ds->GetAsLONG(u"PARAM_REGION_TYPE_ID", &type);
      ds->GetAsFloat(u"HIGH_ALARM_LEVEL", &high);
      ds->GetAsDateTime(u"POINT_EVENT_TIME", &pt);
      ds->GetAsDateTime(u"EVENT_TIME", &et);
      // Builds one entry per row as setting=value@point time/event time, then region type and high
      // alarm level. Setting 7 in the latest inspection gives "7=3@2000/2000 r1:50;". Values are
      // cut to whole numbers.
      out += std::to_string(id) + "=" + std::to_string(static_cast<int>(v)) + "@" + std::to_string(pt.dwLowDateTime) +
             "/" + std::to_string(et.dwLowDateTime) + " r" + std::to_string(type) + ":" +
             std::to_string(static_cast<int>(high)) + ";";
    }
    return out;
  };
  qx::ComPtr<IARVDataSet> last;
  ASSERT_EQ(t->NewQuery(u"get_machine_last_Param_Inspection :p1", last.put()), S_OK);
  last->SetParamAsLong(u"p1", 1, FALSE);
  ASSERT_EQ(last->Open(), S_OK) << lastError();
  // This query looks at the latest inspection alone. Setting 8 was last measured at 1000 and is
  // therefore absent.
  EXPECT_EQ(rows(last.get()), "7=3@2000/2000 r1:50;9=5@2000/2000 r-1:-1;");

  qx::ComPtr<IARVDataSet> values, prepare;
  ASSERT_EQ(t->NewQuery(u"get_machine_last_Param_Measurements :p1", values.put()), S_OK);
  ASSERT_EQ(t->NewQuery(u"get_machine_last_Param_Measurements_Prepare :p1", prepare.put()), S_OK);
  prepare->SetParamAsLong(u"p1", 1, FALSE);
  // The preparing procedure runs in the same transaction, before the query that reads the values
  // is opened. Both get the same machine.
  ASSERT_EQ(prepare->Execute(), S_OK) << lastError();
  values->SetParamAsLong(u"p1", 1, FALSE);
  ASSERT_EQ(values->Open(), S_OK) << lastError();
  // Here each setting gives its own latest value, whichever inspection it comes from, so setting 8
  // now appears with its value from 1000.
  EXPECT_EQ(rows(values.get()), "7=3@2000/2000 r1:50;8=2@1000/1000 r-1:-1;9=5@2000/2000 r-1:-1;");

  qx::ComPtr<IARVDataSet> timed, prepareTimed;
  ASSERT_EQ(t->NewQuery(u"get_machine_last_Param_Measurements_Time :p1, :p2, :p3", timed.put()), S_OK);
  ASSERT_EQ(t->NewQuery(u"get_machine_last_Param_Measurements_Time_Prepare :p1, :p2, :p3", prepareTimed.put()), S_OK);
  // Both statements take the same machine and the same window, 500 to 1500. It takes in the
  // inspection at 1000 and leaves out the one at 2000, so the older values 1, 2 and 4 are
  // expected.
  for (IARVDataSet* ds : {timed.get(), prepareTimed.get()}) {
    ds->SetParamAsLong(u"p1", 1, FALSE);
    ds->SetParamAsDateTime(u"p2", FILETIME{500, 0}, FALSE);
    ds->SetParamAsDateTime(u"p3", FILETIME{1500, 0}, FALSE);
  }
  ASSERT_EQ(prepareTimed->Execute(), S_OK) << lastError();
  ASSERT_EQ(timed->Open(), S_OK) << lastError();
  EXPECT_EQ(rows(timed.get()), "7=1@1000/1000 r1:50;8=2@1000/1000 r-1:-1;9=4@1000/1000 r-1:-1;");
}

TEST_P(SchemaTest, TheRecalculationWritesItsWorkSetForAMachineEvent) {
  // Point 100 has point setting 10 on machine 1, the defaults of inspection(). That lets a value
  // staged for point 100 find the existing point event.
  run(u"INSERT INTO tpoints (point_id, point_setting_id, machine_id) VALUES (100, 10, 1)");
  run(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
      u"high_alarm_level, high_warning_level) VALUES (1, 7, 1, 1, 50, 20)");
  auto [me, pe] = inspection(1000);
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, 1)", {{u"p", pe}});
  // Each call has its own transaction but shares conn_, so the work set must outlive a transaction
  // and last with the connection. Arguments travel as float, which holds whole numbers exactly up
  // to 16777216, enough for the small identities here.
  auto proc = [&](const std::u16string& text, std::initializer_list<std::pair<const char16_t*, float>> args = {}) {
    qx::ComPtr<IARVTransaction> t;
    EXPECT_EQ(conn_->StartTransaction(t.put()), S_OK);
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(text.c_str(), ds.put()), S_OK);
    for (auto [n, v] : args) {
      if (std::u16string(n) == u"PARAM_VALUE")
        ds->SetParamAsFloat(n, v, FALSE);
      else
        ds->SetParamAsLong(n, static_cast<LONG>(v), FALSE);
    }
    EXPECT_EQ(ds->Execute(), S_OK) << u8(text) << ": " << lastError();
  };
  proc(u"usp_recalc_create_param_values_tmp");
  proc(u"usp_recalc_register_param_values_tmp", {{u"PARAM_SETTING_ID", 7}});
  // Registering the same setting twice must succeed and must not lead to a second saved value.
  proc(u"usp_recalc_register_param_values_tmp", {{u"PARAM_SETTING_ID", 7}});
  // The two values fall into different states: 30 is above the warning level 20, 60 above the
  // alarm level 50. The state checked later thus shows which of them was used.
  proc(u"usp_recalc_insert_param_values_tmp", {{u"PARAM_SETTING_ID", 7}, {u"PARAM_VALUE", 30}, {u"POINT_ID", 100}});
  proc(u"usp_recalc_insert_param_values_tmp", {{u"PARAM_SETTING_ID", 7}, {u"PARAM_VALUE", 60}, {u"POINT_ID", 100}});
  // Another connection has a work set of its own.
  auto other = connect(name_);
  auto peek = query(other.get(), u"SELECT count(*) AS n FROM qx_recalc_values", false);
  // The work tables exist only for the connection that created them, so a second connection to the
  // same database must not find them at all.
  EXPECT_EQ(peek->Open(), ARVDB_E_NOTABLE);
  // Saving has to come before the regions are evaluated: the region step rates the stored values,
  // and the one stored so far is still the old 1.
  proc(u"usp_recalc_save_param_values_tmp", {{u"MACHINE_EVENT_ID", static_cast<float>(me)}});
  proc(u"usp_recalc_param_regions", {{u"MACHINE_EVENT_ID", static_cast<float>(me)}});
  EXPECT_EQ(count(u"tparam_values"), 1);
  EXPECT_EQ(count(u"tparam_values WHERE param_value = 60"), 1);  // the last value given wins
  EXPECT_EQ(count(u"tparam_region_values WHERE alarm_enum_id = 6"), 1);  // high alarm
  proc(u"usp_recalc_clear_param_values_tmp");
  // Clearing empties the work tables but keeps them. Were they dropped, count() would fail and
  // give -1, not 0.
  EXPECT_EQ(count(u"qx_recalc_values"), 0);
  EXPECT_EQ(count(u"qx_recalc_settings"), 0);
  // A second row for the same setting and point event, next to the saved 60. Removing duplicates
  // must keep this newer one and leave one row in all.
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, 61)", {{u"p", pe}});
  proc(u"usp_recalc_deldup_param_values_tmp");
  EXPECT_EQ(count(u"tparam_values WHERE param_value = 61"), 1);
  EXPECT_EQ(count(u"tparam_values"), 1);
  proc(u"usp_recalc_delete_param_values_tmp");
  // Unlike clearing, this last step removes the work tables themselves, so even the connection
  // that made them gets the missing-table error.
  auto gone = query(conn_.get(), u"SELECT * FROM qx_recalc_values", false);
  EXPECT_EQ(gone->Open(), ARVDB_E_NOTABLE);
}

// The recalculation's procedures as the writer calls them: through the layer's ADO-shaped command,
// their parameters asked for and taken by name.
class RecalcProcedures : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A second connection to the fixture's database. The procedures run through it, while run(),
    // count() and texts() use conn_, so the checks see what another client of the database would
    // see.
    ASSERT_EQ(qx::arvdb::createAdoConnection(nullptr, IID_Connection15, ado.put_void()), S_OK);
    qx::Bstr cs((u"Initial Catalog=" + name_).c_str());
    ASSERT_EQ(ado->Open(cs.get(), nullptr, nullptr, -1), S_OK) << lastError();
    run(u"INSERT INTO tpoints (point_id, point_setting_id, machine_id) VALUES (100, 10, 1)");
    run(u"INSERT INTO tpoints (point_id, point_setting_id, machine_id) VALUES (200, 20, 1)");
    // Its entry here marks 501 as a calculated parameter. Saved values of it go to the calculated
    // table and not to tparam_values.
    run(u"INSERT INTO tcalculated_param_settings (param_setting_id, formula) VALUES (501, NULL)");
    std::tie(me, pe) = inspection(1000);
    // An old value for the save to replace; the tests expect it to be gone afterwards.
    run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, 1)", {{u"p", pe}});
    // The work tables must exist before a test registers or stages anything, and they belong to
    // the ado connection.
    proc(u"usp_recalc_create_param_values_tmp");
  }
  // Runs a procedure with its parameters set by name (integers, and @PARAM_VALUE a float).
  void proc(const char16_t* name, std::initializer_list<std::pair<const char16_t*, double>> args = {}) {
    qx::ComPtr<_Command> cmd;
    ASSERT_EQ(qx::arvdb::createAdoCommand(nullptr, IID__Command, cmd.put_void()), S_OK);
    ASSERT_EQ(cmd->putref_ActiveConnection(ado.get()), S_OK);
    qx::Bstr text(name);
    ASSERT_EQ(cmd->put_CommandText(text.get()), S_OK);
    ASSERT_EQ(cmd->put_CommandType(adCmdStoredProc), S_OK);
    ASSERT_EQ(cmd->put_Prepared(VARIANT_TRUE), S_OK);
    qx::ComPtr<Parameters> ps;
    ASSERT_EQ(cmd->get_Parameters(ps.put()), S_OK);
    // Fills the parameter list from the procedure's own declaration. The lookups by name below
    // depend on it, and an unknown name fails there instead of being ignored.
    ASSERT_EQ(ps->Refresh(), S_OK) << lastError();
    for (auto [n, v] : args) {
      VARIANT index;
      VariantInit(&index);
      index.vt = VT_BSTR;
      index.bstrVal = SysAllocString(n);
      qx::ComPtr<_Parameter> p;
      ASSERT_EQ(ps->get_Item(index, p.put()), S_OK) << u8(n);
      VariantClear(&index);
      DataTypeEnum type = adEmpty;
      p->get_Type(&type);
      VARIANT x;
      VariantInit(&x);
      // The declared type decides how the number is sent, so callers can pass everything as
      // double: 30 goes out as a float for a single-precision parameter and as a 32-bit integer
      // otherwise.
      if (type == adSingle) {
        x.vt = VT_R4;
        x.fltVal = static_cast<float>(v);
      } else {
        x.vt = VT_I4;
        x.lVal = static_cast<LONG>(v);
      }
      ASSERT_EQ(p->put_Value(x), S_OK);
    }
    qx::ComPtr<_Recordset> rs;
    EXPECT_EQ(cmd->Execute(nullptr, nullptr, LONG{adCmdStoredProc} | LONG{adExecuteNoRecords}, rs.put()), S_OK)
        << u8(name) << ": " << lastError();
  }
  // Only stages the value in the work set; the value tables change when the save procedure runs.
  // The owner is a point identity or, for a calculated parameter, a point setting.
  void value(LONG setting, double v, LONG owner) {
    proc(u"usp_recalc_insert_param_values_tmp",
         {{u"@PARAM_SETTING_ID", setting}, {u"@PARAM_VALUE", v}, {u"@POINT_ID", owner}});
  }
  // Joins one column of the rows with commas, for instance "6.000000,2.000000", so that one
  // comparison covers both the values and the number of rows. Without ORDER BY in the query the
  // order is not fixed.
  std::string texts(const std::u16string& sql, const char16_t* column) {
    auto ds = query(conn_.get(), sql, false);
    EXPECT_EQ(ds->Open(), S_OK) << lastError();
    std::string out;
    while (ds->EndOfFile() == S_FALSE) {
      float f = 0;
      // A result other than S_OK is printed as NULL, so a missing value can't be mistaken for 0.
      HRESULT hr = ds->GetAsFloat(column, &f);
      out += (out.empty() ? "" : ",") + (hr == S_OK ? std::to_string(f) : std::string("NULL"));
      ds->Next();
    }
    return out;
  }

  // Must stay open for the whole test, because the work set lasts only as long as this connection.
  qx::ComPtr<Connection15> ado;
  LONG me = 0, pe = 0;
};

TEST_P(RecalcProcedures, ASaveReplacesValuesAndMakesTheMissingPointEvents) {
  for (LONG s : {7, 8, 501}) proc(u"usp_recalc_register_param_values_tmp", {{u"@PARAM_SETTING_ID", s}});
  value(7, 30, 100);
  value(8, 5, 200);      // point 200 has no point event in the inspection
  value(501, 2.5, 900);  // a calculated parameter, owned by its formulas' setting 900
  proc(u"usp_recalc_save_param_values_tmp", {{u"@MACHINE_EVENT_ID", me}});
  EXPECT_EQ(texts(u"SELECT param_value FROM tparam_values WHERE param_setting_id = 7", u"param_value"),
            std::to_string(30.0f));
  // The made point events: at the inspection's time, of the owner's point setting and machine,
  // linked with kind 4.
  EXPECT_EQ(count(u"tpoint_events pe JOIN tmachine_point_event_links l ON l.point_event_id = pe.point_event_id "
                  u"WHERE l.machine_event_id = " + u16(std::to_string(me)) +
                  u" AND l.link_type_id = 4 AND pe.point_event_time = 1000 AND pe.machine_id = 1 "
                  u"AND pe.point_setting_id IN (20, 900)"),
            2);
  EXPECT_EQ(count(u"tparam_values pv JOIN tpoint_events pe ON pe.point_event_id = pv.point_event_id "
                  u"WHERE pv.param_setting_id = 8 AND pe.point_setting_id = 20 AND pv.param_value = 5"),
            1);
  EXPECT_EQ(texts(u"SELECT calculated_param_value FROM tcalculated_param_values cv JOIN tpoint_events pe ON "
                  u"pe.point_event_id = cv.point_event_id WHERE cv.calculated_param_setting_id = 501 AND "
                  u"pe.point_setting_id = 900",
                  u"calculated_param_value"),
            std::to_string(2.5f));
  // The calculated value must not turn up among the ordinary ones as well.
  EXPECT_EQ(count(u"tparam_values WHERE param_setting_id = 501"), 0);
  // Saved again: replaced, no second point event.
  value(501, 3.5, 900);
  proc(u"usp_recalc_save_param_values_tmp", {{u"@MACHINE_EVENT_ID", me}});
  EXPECT_EQ(texts(u"SELECT calculated_param_value FROM tcalculated_param_values", u"calculated_param_value"),
            std::to_string(3.5f));
  // Three in all: the inspection's own and the two made by the first save. The second save has to
  // find the made ones again through the machine event.
  EXPECT_EQ(count(u"tpoint_events"), 3);
  // Cleared: neither values nor registrations are left, so a save changes nothing.
  proc(u"usp_recalc_clear_param_values_tmp");
  proc(u"usp_recalc_save_param_values_tmp", {{u"@MACHINE_EVENT_ID", me}});
  // One row each for settings 7 and 8. Clearing touches the staged data, not what was already
  // saved.
  EXPECT_EQ(count(u"tparam_values"), 2);
  EXPECT_EQ(count(u"tcalculated_param_values"), 1);
  // Duplicates of one setting at one point event: the newest stays.
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, 31)", {{u"p", pe}});
  proc(u"usp_recalc_deldup_param_values_tmp");
  EXPECT_EQ(texts(u"SELECT param_value FROM tparam_values WHERE param_setting_id = 7", u"param_value"),
            std::to_string(31.0f));
  proc(u"usp_recalc_delete_param_values_tmp");
  auto gone = query(conn_.get(), u"SELECT * FROM qx_recalc_settings", false);
  EXPECT_EQ(gone->Open(), ARVDB_E_NOTABLE);  // the test's own connection never had one
}

TEST_P(RecalcProcedures, RegionStatesFollowTheRegionRule) {
  // Region 1 with all four levels, region 2 with the high alarm only, region 3 switched off.
  run(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
      u"high_alarm_level, high_warning_level, low_warning_level, low_alarm_level) VALUES (1, 7, 1, 1, 50, 20, 5, 1)");
  run(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
      u"high_alarm_level) VALUES (2, 7, 1, 1, 50)");
  run(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
      u"high_alarm_level) VALUES (3, 7, 1, 0, 50)");
  // The value is kept as SQL text so that NULL can stand in the same table as the numbers. The
  // other two fields are the states expected for region 1 and region 2.
  struct Case {
    const char16_t* value;
    LONG all, highOnly;
  };
  // Levels count as reached when met exactly. With all four, 50 and up gives 6, 20 and up gives 4,
  // 1 and below gives 5, 5 and below gives 3, and the rest gives 2. A missing level is passed
  // over: 30 gives 4 in region 1 but 2 in region 2, which knows only the alarm at 50. NULL gives
  // 1.
  for (const Case& c : {Case{u"60", 6, 6}, {u"50", 6, 6}, {u"30", 4, 2}, {u"20", 4, 2}, {u"10", 2, 2}, {u"5", 3, 2},
                        {u"3", 3, 2}, {u"1", 5, 2}, {u"-1", 5, 2}, {u"NULL", 1, 1}}) {
    // The value is written straight to its table, without the work set. The region rows of the
    // previous round are left in place on purpose, so the count of 2 below shows that they are
    // replaced.
    run(u"DELETE FROM tparam_values");
    run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, " +
            std::u16string(c.value) + u")",
        {{u"p", pe}});
    proc(u"usp_recalc_param_regions", {{u"@MACHINE_EVENT_ID", me}});
    EXPECT_EQ(count(u"tparam_region_values"), 2) << u8(c.value);  // replaced, none for region 3
    EXPECT_EQ(texts(u"SELECT alarm_enum_id FROM tparam_region_values ORDER BY param_region_id", u"alarm_enum_id"),
              std::to_string(float(c.all)) + "," + std::to_string(float(c.highOnly)))
        << u8(c.value);
  }
}

// A TEST_P suite runs nothing until it is instantiated. The derived fixture is a suite of its own
// and isn't covered by the instantiation of SchemaTest.
ARV_INSTANTIATE(RecalcProcedures);

TEST_P(SchemaTest, AnUnknownProcedureIsAStatementFailure) {
  // The text has the form of a procedure call, a name followed by its parameter. The unknown name
  // must come back as a failed statement on execution, not as a missing table.
  auto ds = query(conn_.get(), u"get_machine_nothing :p1");
  ds->SetParamAsLong(u"p1", 1, FALSE);
  EXPECT_EQ(ds->Execute(), ARVDB_E_STATEMENT);
}

TEST_P(SchemaTest, AContainerBackupRestoresOnTheOtherBackendWithItsKeysAndIdentities) {
  auto [me, pe] = inspection(1000);
  run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (7, :p, 1.25)", {{u"p", pe}});
  auto file = (qx::test::makeTempDir("bk") / "c.backup").string();
  auto m = master();
  ASSERT_EQ(m.query<IARVServerAdmin>()->BackupDatabase(name_.c_str(), u16(file).c_str()), S_OK) << lastError();
  std::string why;
  // Switches the backend that later connections use, so the backup has to be finished before this
  // point. When the other backend can't be set up, the test is skipped with the reason given in
  // why.
  if (!arvtest::configureBackend(pg() ? arvtest::Backend::Sqlite : arvtest::Backend::Postgres, why))
    GTEST_SKIP() << why;
  auto other = master();
  std::u16string target = name_ + u"_x";
  ASSERT_EQ(other.query<IARVServerAdmin>()->RestoreDatabase(target.c_str(), u16(file).c_str()), S_OK) << lastError();
  // From here count() and run() work on the restored database, as they go through conn_.
  conn_ = connect(target);
  EXPECT_EQ(count(u"tparam_values WHERE param_value = 1.25"), 1);
  EXPECT_EQ(count(u"tmachine_point_event_links"), 1);
  // A restore that copied the rows but not the state of the identity counter would hand out a key
  // already in use.
  LONG next = run(u"INSERT INTO tpoint_events (point_event_time) VALUES (5)");
  EXPECT_GT(next, pe);  // identities go on after the restored rows
  run(u"DELETE FROM tpoint_events WHERE point_event_id = :p", {{u"p", pe}});
  EXPECT_EQ(count(u"tparam_values"), 0);  // the cascades came along
  // The connection to the restored database is let go first, because PostgreSQL refuses to drop a
  // database that still has sessions.
  conn_ = nullptr;
  EXPECT_EQ(other.query<IARVServerAdmin>()->DropDatabase(target.c_str()), S_OK);
  // Sets the backend back to the one this test was parameterised with, so that what follows does
  // not run on the other one.
  arvtest::configureBackend(GetParam(), why);
}

ARV_INSTANTIATE(SchemaTest);

}  // namespace
