// Statements of the data access servers through the database layer, on SQLite and PostgreSQL.
#include "dbfixture.h"
#include "qxdao/statement.h"
#include "qxdao/testing/measurements.h"

using qx::dao::Statement;

namespace {

// Gives the database fixture a name of its own, under which the TEST_P cases are instantiated at
// the end.
class DaoStatement : public arvtest::DbTest {};

}  // namespace

TEST_P(DaoStatement, CommandsWriteQueriesReadByBareMarkerNames) {
  exec(conn_.get(), u"CREATE TABLE t (id INTEGER, name VARCHAR(40), v REAL, at BIGINT)");
  for (LONG id : {1, 2}) {
    Statement cmd;
    // The order is fixed: begin, prepare, bind, then execute or open. Each row gets a fresh
    // Statement.
    ASSERT_EQ(cmd.begin(conn_.get(), Statement::Access::Write), S_OK);
    // Both marker styles, ?id and :name, are bound by the name without its prefix.
    ASSERT_EQ(cmd.prepare(u"INSERT INTO t (id, name, v, at) VALUES (?id, :name, :v, :at)"), S_OK);
    ASSERT_EQ(cmd.bindLong(u"id", id), S_OK);
    if (id == 1)
      ASSERT_EQ(cmd.bindText(u"name", u"it's; DROP TABLE t"), S_OK);  // a value, never SQL
    else
      ASSERT_EQ(cmd.dataSet()->SetParamAsString(u"name", nullptr, TRUE), S_OK);  // NULL
    ASSERT_EQ(cmd.bindFloat(u"v", 1.5f * static_cast<float>(id)), S_OK);
    // A FILETIME is kept as one 64-bit number in the BIGINT column: high 7 and low 1 make 7 *
    // 4294967296 + 1 = 30064771073.
    ASSERT_EQ(cmd.bindTime(u"at", FILETIME{static_cast<DWORD>(id), 7}), S_OK);
    // No further call on cmd follows; the rows must be there for the query below once cmd is gone.
    ASSERT_EQ(cmd.execute(), S_OK) << lastError();
  }

  Statement q;
  ASSERT_EQ(q.begin(conn_.get(), Statement::Access::Read), S_OK);
  ASSERT_EQ(q.prepare(u"SELECT id AS Id, name, v, at FROM t WHERE id >= :p1 ORDER BY id"), S_OK);
  ASSERT_EQ(q.bindLong(u"p1", 1), S_OK);
  ASSERT_EQ(q.open(), S_OK) << lastError();
  // After open the statement already stands on the first row, if there is one: ask atFirstRow,
  // read, then call next. The end of the rows is row == false with S_OK, not an error code.
  bool row = false;
  ASSERT_EQ(q.atFirstRow(&row), S_OK);
  ASSERT_TRUE(row);
  LONG id = 0;
  std::u16string name;
  float v = 0;
  FILETIME at{};
  EXPECT_EQ(q.getLong(u"ID", &id), S_OK);  // any case
  EXPECT_EQ(id, 1);
  EXPECT_EQ(q.text(u"NAME", name), S_OK);
  EXPECT_EQ(name, u"it's; DROP TABLE t");
  EXPECT_EQ(q.getFloat(u"V", &v), S_OK);
  EXPECT_FLOAT_EQ(v, 1.5f);
  EXPECT_EQ(q.getTime(u"At", &at), S_OK);
  EXPECT_EQ(at.dwLowDateTime, 1u);
  EXPECT_EQ(at.dwHighDateTime, 7u);
  ASSERT_EQ(q.next(&row), S_OK);
  ASSERT_TRUE(row);
  // Preset, so that the empty string below shows the NULL overwriting it.
  name = u"x";
  EXPECT_EQ(q.text(u"name", name), S_OK);
  EXPECT_EQ(name, u"");  // NULL reads as ""
  ASSERT_EQ(q.next(&row), S_OK);
  EXPECT_FALSE(row);

  Statement empty;
  ASSERT_EQ(empty.begin(conn_.get(), Statement::Access::Read), S_OK);
  ASSERT_EQ(empty.prepare(u"SELECT id FROM t WHERE id > :p1"), S_OK);
  ASSERT_EQ(empty.bindLong(u"p1", 5), S_OK);
  ASSERT_EQ(empty.open(), S_OK);
  // A result without rows is a success too; only the flag tells.
  EXPECT_EQ(empty.atFirstRow(&row), S_OK);
  EXPECT_FALSE(row);
  Statement unknown;
  ASSERT_EQ(unknown.begin(conn_.get(), Statement::Access::Read), S_OK);
  // A missing table may be noticed on prepare or only on open, so either failure will do; open
  // runs only if prepare succeeded.
  EXPECT_TRUE(FAILED(unknown.prepare(u"SELECT nothing FROM no_such_table")) ||
              FAILED(unknown.open()));
  EXPECT_EQ(Statement().begin(nullptr, Statement::Access::Read), E_POINTER);
  Statement unprepared;
  // Without begin these calls answer E_UNEXPECTED instead of touching a connection that is not
  // there.
  EXPECT_EQ(unprepared.prepare(u"SELECT 1"), E_UNEXPECTED);  // no transaction
  EXPECT_EQ(unprepared.bindLong(u"p1", 1), E_UNEXPECTED);
  EXPECT_EQ(unprepared.open(), E_UNEXPECTED);
  EXPECT_EQ(unprepared.next(&row), E_UNEXPECTED);
  EXPECT_EQ(unprepared.getLong(u"id", &id), E_UNEXPECTED);
}

// The cells of a row by position read as the getters by name do, NULLs and other texts included.
TEST_P(DaoStatement, CellsReadAsTheGettersByName) {
  exec(conn_.get(), u"CREATE TABLE t (id INTEGER, name VARCHAR(40), v REAL, at BIGINT)");
  // The last number is the FILETIME with high part 7 and low part 1, written as a plain integer.
  exec(conn_.get(), u"INSERT INTO t (id, name, v, at) VALUES (1, 'it''s', 1.5, 30064771073)");
  exec(conn_.get(), u"INSERT INTO t (id) VALUES (2)");
  exec(conn_.get(), u"INSERT INTO t (id, name, v, at) VALUES (-3, 'Привет', -0.25, 133000000000000000)");
  Statement q;
  ASSERT_EQ(q.begin(conn_.get(), Statement::Access::Read), S_OK);
  ARV_CELL none[1];
  EXPECT_EQ(q.cells(0, 1, none), E_UNEXPECTED);  // not prepared
  // The descending order gives 2, 1, -3, so the row of NULLs is read first, before another row
  // could have left values behind.
  ASSERT_EQ(q.prepare(u"SELECT id, name, v, at FROM t ORDER BY id DESC"), S_OK);
  ASSERT_EQ(q.open(), S_OK) << lastError();
  bool row = false;
  int rows = 0;
  ASSERT_EQ(q.atFirstRow(&row), S_OK);
  while (row) {
    ++rows;
    ARV_CELL c[4];
    ASSERT_EQ(q.cells(0, 4, c), S_OK);
    // The two sets start from different values, so a cell function that left its output alone on a
    // NULL would show up as a difference from the getter.
    LONG id = 7, byName = 0;
    std::u16string name = u"x", nameByName;
    float v = 7, vByName = 0;
    FILETIME at{7, 7}, atByName{};
    ASSERT_EQ(qx::dao::cellLong(c[0], &id), S_OK);
    ASSERT_EQ(qx::dao::cellText(c[1], name), S_OK);
    ASSERT_EQ(qx::dao::cellFloat(c[2], &v), S_OK);
    ASSERT_EQ(qx::dao::cellTime(c[3], &at), S_OK);
    ASSERT_EQ(q.getLong(u"id", &byName), S_OK);
    ASSERT_EQ(q.text(u"name", nameByName), S_OK);
    ASSERT_EQ(q.getFloat(u"v", &vByName), S_OK);
    ASSERT_EQ(q.getTime(u"at", &atByName), S_OK);
    EXPECT_EQ(id, byName);
    EXPECT_EQ(name, nameByName) << id;
    // Exact equality is meant: both ways start from the same stored number and must convert it
    // alike.
    EXPECT_EQ(v, vByName) << id;
    EXPECT_EQ(at.dwLowDateTime, atByName.dwLowDateTime) << id;
    EXPECT_EQ(at.dwHighDateTime, atByName.dwHighDateTime) << id;
    if (id == -3) {
      EXPECT_EQ(name, u"Привет");
    }
    if (id == 1) {
      EXPECT_EQ(at.dwHighDateTime, 7u);
    }
    ASSERT_EQ(q.next(&row), S_OK);
  }
  // Guards against a loop that ended early and compared too little.
  EXPECT_EQ(rows, 3);
}

// Conversions of the cell functions: numbers of the other kind, what does not fit, other kinds.
TEST(DaoCells, ConversionsAndRefusals) {
  // The builders fill one value field each and leave the rest zero; the kind in front decides
  // which field is read.
  auto integer = [](LONGLONG v) { return ARV_CELL{ARV_CELL_INTEGER, 0, v, 0, nullptr}; };
  auto real = [](double r) { return ARV_CELL{ARV_CELL_REAL, 0, 0, r, nullptr}; };
  const ARV_CELL blob{ARV_CELL_BINARY, 2, 0, 0, "ab"};
  LONG l = 1;
  EXPECT_EQ(qx::dao::cellLong(integer(2147483647), &l), S_OK);
  EXPECT_EQ(l, 2147483647);
  // One above the largest LONG: refused, not wrapped to a negative number.
  EXPECT_EQ(qx::dao::cellLong(integer(2147483648LL), &l), DISP_E_OVERFLOW);
  // The fraction is cut off towards zero, so -12.75 gives -12 and not -13.
  EXPECT_EQ(qx::dao::cellLong(real(-12.75), &l), S_OK);
  EXPECT_EQ(l, -12);
  EXPECT_EQ(qx::dao::cellLong(real(3e10), &l), DISP_E_OVERFLOW);
  EXPECT_EQ(qx::dao::cellLong(blob, &l), DISP_E_TYPEMISMATCH);
  float f = 1;
  EXPECT_EQ(qx::dao::cellFloat(integer(3), &f), S_OK);
  EXPECT_EQ(f, 3.0f);
  // A float ends near 3.4e38, so 1e39 is reported as an overflow rather than turned into infinity.
  EXPECT_EQ(qx::dao::cellFloat(real(1e39), &f), DISP_E_OVERFLOW);
  EXPECT_EQ(qx::dao::cellFloat(blob, &f), DISP_E_TYPEMISMATCH);
  FILETIME t{};
  // Times come from integers; a real is refused even when it holds a whole number.
  EXPECT_EQ(qx::dao::cellTime(real(1.0), &t), DISP_E_TYPEMISMATCH);
  std::u16string s;
  EXPECT_EQ(qx::dao::cellText(integer(-42), s), S_OK);
  EXPECT_EQ(s, u"-42");
  // The text is the short form, without the digits of the nearest double.
  EXPECT_EQ(qx::dao::cellText(real(0.1), s), S_OK);
  EXPECT_EQ(s, u"0.1");
  EXPECT_EQ(qx::dao::cellText(blob, s), DISP_E_TYPEMISMATCH);
}

TEST_P(DaoStatement, MeasurementBuilderLinksEventsAndValues) {
  // The builder's calls are not checked one by one; failed() is asked once after the last of them.
  qx::dao::testing::MeasurementBuilder data(conn_.get());
  ASSERT_EQ(data.applySchema(), S_OK) << data.lastError();
  data.machine(7, 1, u"Pump");
  data.pointSetting(3, u"Bearing");
  data.paramSetting(101, 3, 201);
  LONG me = data.machineEvent(7, 1000);
  LONG pe = data.pointEvent(3, 7, 1000);
  // The query below gets from the machine event to the value only through this link; without it
  // there would be no row.
  data.linkMachinePoint(me, pe);
  data.paramValue(101, pe, 2.5);
  data.phaseValue(102, pe, 90);
  LONG wave = data.wave(5, pe, {1, 2, 3, 4});
  data.spectrum(6, pe, {9, 8});
  // The second pair of events gets no machine-to-point link and no values, so it adds nothing to
  // the query's result.
  LONG me2 = data.machineEvent(7, 2000);
  data.linkMachineEvents(me, me2);
  data.linkPointEvents(pe, data.pointEvent(3, 7, 2000));
  ASSERT_FALSE(data.failed()) << data.lastError();
  EXPECT_GT(me, 0);
  EXPECT_GT(wave, 0);

  Statement q;
  ASSERT_EQ(q.begin(conn_.get(), Statement::Access::Read), S_OK);
  ASSERT_EQ(q.prepare(u"SELECT pv.param_value AS v, me.event_time AS t FROM tmachine_events me, "
                      u"tmachine_point_event_links l, tparam_values pv WHERE me.machine_event_id = l.machine_event_id "
                      u"AND l.point_event_id = pv.point_event_id AND me.machine_id = :m"),
            S_OK);
  ASSERT_EQ(q.bindLong(u"m", 7), S_OK);
  ASSERT_EQ(q.open(), S_OK) << lastError();
  bool row = false;
  ASSERT_EQ(q.atFirstRow(&row), S_OK);
  ASSERT_TRUE(row);
  float v = 0;
  FILETIME t{};
  q.getFloat(u"v", &v);
  q.getTime(u"t", &t);
  EXPECT_FLOAT_EQ(v, 2.5f);
  EXPECT_EQ(t.dwLowDateTime, 1000u);

  // Comes last, since the data above had to go in without a failure first.
  data.run(u"SELECT nothing FROM nowhere");
  EXPECT_TRUE(data.failed());
}

// DaoCells needs no database and is a plain TEST, so it takes no part in this.
ARV_INSTANTIATE(DaoStatement);
