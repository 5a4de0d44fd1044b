// The ADO-shaped connection, command and record set, on both backends.
#include <cstring>
#include <vector>

#include "arvdb/ado.h"
#include "dbfixture.h"
#include "objects.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/text.h"

using arvtest::u16;
using arvtest::u8;

namespace {

// Run a text or a procedure without asking for a record set back.
constexpr LONG kTextNoRecords = LONG{adCmdText} | LONG{adExecuteNoRecords};
constexpr LONG kProcNoRecords = LONG{adCmdStoredProc} | LONG{adExecuteNoRecords};

qx::Bstr bstr(const std::u16string& s) { return qx::Bstr(s.c_str()); }

VARIANT vI4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// VT_EMPTY means no value at all, as opposed to VT_NULL, which is an SQL NULL. An empty parameter
// counts as unbound.
VARIANT vNone() {
  VARIANT x;
  VariantInit(&x);
  return x;
}

// Owns a variant.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  // For use as an out parameter: frees the earlier content first, so one Var can take several
  // values in turn without leaking a string or an array.
  VARIANT* put() {
    VariantClear(&v);
    return &v;
  }
};

// Gives an empty vector for a variant that is no byte array, so a wrong type shows up as missing
// bytes.
std::vector<uint8_t> bytesOf(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_UI1)) return {};
  // Both bounds are inclusive: three bytes have 0 and 2, hence the + 1. An empty array has 0 and
  // -1 and gives length 0.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  auto* p = static_cast<uint8_t*>(v.parray->pvData);
  return std::vector<uint8_t>(p, p + (hi - lo + 1));
}

// The caller owns the array in the result; append() takes it over and frees it.
VARIANT blob(const std::vector<uint8_t>& b) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_ARRAY | VT_UI1;
  x.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
  if (!b.empty()) std::memcpy(x.parray->pvData, b.data(), b.size());
  return x;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  // Neighbouring bytes differ, so a shifted or lost byte is noticed: 3, 10, 17 and so on, with
  // index 36 giving 255 and index 37 wrapping from 262 to 6.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Fixture with one open connection, conn, and helpers that check each COM call on the way, so that
// the tests spell out only the calls they are about. The tests that need a second connection call
// open() again.
class AdoTest : public arvtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A base set-up that skipped or failed leaves no database to open.
    if (IsSkipped() || HasFatalFailure()) return;
    conn = open();
    ASSERT_TRUE(conn);
  }

  qx::ComPtr<Connection15> open() {
    qx::ComPtr<Connection15> c;
    EXPECT_EQ(qx::arvdb::createAdoConnection(nullptr, IID_Connection15, c.put_void()), S_OK);
    // A user and password are ignored: the layer's configuration decides the login.
    auto cs = bstr(u"Provider=sqloledb;Data Source=x;Initial Catalog=\"" + name_ + u"\";User ID=sa;Password='p;w'");
    EXPECT_EQ(c->Open(cs.get(), nullptr, nullptr, -1), S_OK) << lastError();
    return c;
  }
  qx::ComPtr<_Command> command(Connection15* c, const std::u16string& sql, CommandTypeEnum type = adCmdText) {
    qx::ComPtr<_Command> cmd;
    EXPECT_EQ(qx::arvdb::createAdoCommand(nullptr, IID__Command, cmd.put_void()), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    // The pointer is borrowed without AddRef, so the variant must not be cleared; the ComPtr of
    // the caller keeps the connection alive.
    v.pdispVal = c;
    EXPECT_EQ(cmd->put_ActiveConnection(v), S_OK);
    auto t = bstr(sql);
    EXPECT_EQ(cmd->put_CommandText(t.get()), S_OK);
    EXPECT_EQ(cmd->put_CommandType(type), S_OK);
    return cmd;
  }
  // Takes over the value: it is cleared here once the parameter has been created, and the caller
  // must not use or clear its own copy afterwards. The tests thereby also rely on the parameter
  // holding a copy. The parameter is returned so that a test can change its value between runs.
  qx::ComPtr<_Parameter> append(_Command* cmd, const std::u16string& name, DataTypeEnum type, VARIANT value) {
    qx::ComPtr<_Parameter> p;
    auto n = bstr(name);
    EXPECT_EQ(cmd->CreateParameter(n.get(), type, adParamInput, 4, value, p.put()), S_OK);
    VariantClear(&value);
    qx::ComPtr<Parameters> ps;
    EXPECT_EQ(cmd->get_Parameters(ps.put()), S_OK);
    EXPECT_EQ(ps->Append(p.get()), S_OK);
    return p;
  }
  qx::ComPtr<_Recordset> run(_Command* cmd, LONG options = adCmdText) {
    qx::ComPtr<_Recordset> rs;
    EXPECT_EQ(cmd->Execute(nullptr, nullptr, options, rs.put()), S_OK) << lastError();
    return rs;
  }
  void sql(Connection15* c, const std::u16string& text) {
    auto cmd = command(c, text);
    run(cmd.get(), kTextNoRecords);
  }
  // Looks a field up by name. A missing one is recorded as a test failure and comes back null.
  static qx::ComPtr<Field> field(_Recordset* rs, const char16_t* name) {
    qx::ComPtr<Fields> fs;
    qx::ComPtr<Field> f;
    EXPECT_EQ(rs->get_Fields(fs.put()), S_OK);
    if (!fs) return f;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(name);
    EXPECT_EQ(fs->get_Item(v, f.put()), S_OK) << u8(name);
    VariantClear(&v);
    return f;
  }
  static bool eof(_Recordset* rs) {
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ(rs->get_EOF(&b), S_OK);
    return b != VARIANT_FALSE;
  }
  // The value must arrive as VT_I4. Any other type, NULL included, gives -999, which no test
  // expects, so the comparison at the caller fails.
  static LONG longOf(_Recordset* rs, const char16_t* name) {
    Var v;
    EXPECT_EQ(field(rs, name)->get_Value(v.put()), S_OK);
    return v.v.vt == VT_I4 ? v.v.lVal : -999;
  }
  std::u16string blobType() const { return pg() ? u"BYTEA" : u"BLOB"; }

  qx::ComPtr<Connection15> conn;
};

TEST_P(AdoTest, MarkersBindInOrderAndFieldsGiveEachKindOfValue) {
  sql(conn.get(), u"CREATE TABLE vals (id INTEGER, big BIGINT, r DOUBLE PRECISION, s TEXT, b " + blobType() +
                      u", n INTEGER)");
  // A "?" inside a literal is not a marker.
  auto ins = command(conn.get(), u"INSERT INTO vals (id, big, r, s, b, n) VALUES (?, ?, ?, ? || '?', ?, ?)");
  append(ins.get(), u"id", adInteger, vI4(7));
  VARIANT big = vNone();
  big.vt = VT_I8;
  // Above 4294967295, so it survives only if all 64 bits are kept on the way in and out.
  big.llVal = 5000000000LL;
  append(ins.get(), u"big", adBigInt, big);
  VARIANT r = vNone();
  r.vt = VT_R8;
  r.dblVal = 2.5;
  append(ins.get(), u"r", adDouble, r);
  VARIANT s = vNone();
  s.vt = VT_BSTR;
  s.bstrVal = SysAllocString(u"it's ü");
  append(ins.get(), u"s", adVarWChar, s);
  append(ins.get(), u"b", adLongVarBinary, blob({1, 2, 3}));
  // An explicit NULL is a value and may be bound; an empty variant would be refused.
  VARIANT null = vNone();
  null.vt = VT_NULL;
  append(ins.get(), u"n", adInteger, null);
  run(ins.get(), kTextNoRecords);

  auto sel = command(conn.get(), u"SELECT id, big, r, s, b, n FROM vals");
  auto rs = run(sel.get());
  ASSERT_TRUE(rs);
  ASSERT_FALSE(eof(rs.get()));
  Var v;
  // The names here differ in case from the columns ("ID" for id, "Big" for big): the lookup
  // ignores it.
  ASSERT_EQ(field(rs.get(), u"ID")->get_Value(v.put()), S_OK);
  EXPECT_EQ(v.v.vt, VT_I4);
  EXPECT_EQ(v.v.lVal, 7);
  ASSERT_EQ(field(rs.get(), u"Big")->get_Value(v.put()), S_OK);
  EXPECT_EQ(v.v.vt, VT_I8);
  EXPECT_EQ(v.v.llVal, 5000000000LL);
  ASSERT_EQ(field(rs.get(), u"r")->get_Value(v.put()), S_OK);
  EXPECT_EQ(v.v.vt, VT_R8);
  EXPECT_EQ(v.v.dblVal, 2.5);
  ASSERT_EQ(field(rs.get(), u"s")->get_Value(v.put()), S_OK);
  ASSERT_EQ(v.v.vt, VT_BSTR);
  // The literal's "?" has been appended by the database to the bound text, which shows that it was
  // not counted as a marker.
  EXPECT_EQ(std::u16string(v.v.bstrVal), u"it's ü?");
  LONG size = 0;
  EXPECT_EQ(field(rs.get(), u"s")->get_ActualSize(&size), S_OK);
  // The size is in bytes of UTF-16: "it's ü?" has 7 characters, so 14.
  EXPECT_EQ(size, 14);
  ASSERT_EQ(field(rs.get(), u"b")->get_Value(v.put()), S_OK);
  EXPECT_EQ(bytesOf(v.v), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(field(rs.get(), u"n")->get_Value(v.put()), S_OK);
  EXPECT_EQ(v.v.vt, VT_NULL);

  // By index, and what is not there.
  qx::ComPtr<Fields> fs;
  ASSERT_EQ(rs->get_Fields(fs.put()), S_OK);
  LONG n = 0;
  EXPECT_EQ(fs->get_Count(&n), S_OK);
  EXPECT_EQ(n, 6);
  qx::ComPtr<Field> first;
  EXPECT_EQ(fs->get_Item(vI4(0), first.put()), S_OK);
  qx::Bstr name;
  EXPECT_EQ(first->get_Name(name.put()), S_OK);
  EXPECT_EQ(qx::toUtf8(name.view()), "id");
  qx::ComPtr<Field> none;
  // Six fields have the indexes 0 to 5, so 6 is the first one outside.
  EXPECT_EQ(fs->get_Item(vI4(6), none.put()), adErrItemNotFound);
  VARIANT bad = vNone();
  bad.vt = VT_BSTR;
  bad.bstrVal = SysAllocString(u"nope");
  EXPECT_EQ(fs->get_Item(bad, none.put()), adErrItemNotFound);
  EXPECT_NE(lastError().find("nope"), std::string::npos);
  VariantClear(&bad);
  EXPECT_EQ(rs->MoveNext(), S_OK);
  EXPECT_TRUE(eof(rs.get()));
  // A field object follows its record set's position. Behind the last row it has no value to give,
  // and moving on once more is refused too.
  EXPECT_EQ(first->get_Value(v.put()), adErrNoCurrentRecord);
  EXPECT_EQ(rs->MoveNext(), adErrNoCurrentRecord);
}

TEST_P(AdoTest, DatesBindAsFileTimesWithoutAZoneShift) {
  sql(conn.get(), u"CREATE TABLE times (t BIGINT)");
  // The members are year, month, day of week, day, hour, minute, second and milliseconds: 4 March
  // 2026, 05:06:07. The day of week is left at 0, since the conversions do not use it.
  SYSTEMTIME st{2026, 3, 0, 4, 5, 6, 7, 0};  // a date keeps whole seconds
  DATE d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  auto ins = command(conn.get(), u"INSERT INTO times (t) VALUES (?)");
  VARIANT date = vNone();
  date.vt = VT_DATE;
  date.date = d;
  auto p = append(ins.get(), u"EVENT_TIME", adDBTimeStamp, date);
  Var back;
  // The parameter gives back the date it was given; the conversion to ticks concerns only what is
  // sent to the database.
  ASSERT_EQ(p->get_Value(back.put()), S_OK);
  EXPECT_EQ(back.v.vt, VT_DATE);
  EXPECT_EQ(back.v.date, d);
  run(ins.get(), kTextNoRecords);
  // And back: the stored ticks compare with a date parameter.
  auto sel = command(conn.get(), u"SELECT t FROM times WHERE t = ?");
  VARIANT again = vNone();
  again.vt = VT_DATE;
  again.date = d;
  append(sel.get(), u"EVENT_TIME", adDBTimeStamp, again);
  auto rs = run(sel.get());
  ASSERT_FALSE(eof(rs.get()));
  Var v;
  ASSERT_EQ(field(rs.get(), u"t")->get_Value(v.put()), S_OK);
  ASSERT_EQ(v.v.vt, VT_I8);
  // The reference comes from the same clock fields without any time zone, so a conversion to or
  // from local time would show up as a difference of whole hours or part of them.
  EXPECT_EQ(static_cast<uint64_t>(v.v.llVal), qx::fileTimeToU64(ft));
}

TEST_P(AdoTest, FindSearchesForwardFromTheCurrentRow) {
  sql(conn.get(), u"CREATE TABLE k (SETTINGS_ID INTEGER, name TEXT)");
  sql(conn.get(), u"INSERT INTO k VALUES (1, 'a'), (2, 'b'), (3, 'A'), (4, 'it''s')");
  auto cmd = command(conn.get(), u"SELECT SETTINGS_ID, name FROM k ORDER BY SETTINGS_ID");
  auto rs = run(cmd.get());
  LONG count = 0;
  EXPECT_EQ(rs->get_RecordCount(&count), S_OK);  // whatever the cursor location says
  EXPECT_EQ(count, 4);
  // Wraps the search with its fixed arguments. A skip of 0 includes the current row.
  auto find = [&](const char16_t* criteria, LONG skip = 0) {
    auto c = bstr(criteria);
    return rs->Find(c.get(), skip, adSearchForward, vNone());
  };
  EXPECT_EQ(find(u"SETTINGS_ID = 2"), S_OK);
  EXPECT_EQ(longOf(rs.get(), u"settings_id"), 2);
  EXPECT_EQ(find(u"SETTINGS_ID = 2"), S_OK);  // the current row matches again
  EXPECT_EQ(longOf(rs.get(), u"settings_id"), 2);
  // Starts on row 2, so the 'a' of row 1 lies behind and is not considered; row 3 holds 'A' and
  // matches.
  EXPECT_EQ(find(u"name = 'a'"), S_OK);  // from the current row on, any case
  EXPECT_EQ(longOf(rs.get(), u"settings_id"), 3);
  // Inside the literal a doubled quote stands for one, and the blanks around "=" may be left out.
  EXPECT_EQ(find(u"name='it''s'"), S_OK);
  EXPECT_EQ(longOf(rs.get(), u"settings_id"), 4);
  EXPECT_EQ(find(u"SETTINGS_ID = 4", 1), S_OK);  // skipping the current row: none
  EXPECT_TRUE(eof(rs.get()));
  // A search without a hit succeeds and ends behind the last row. From there the next search has
  // no row to start on, which is an error, until MoveFirst.
  EXPECT_EQ(find(u"SETTINGS_ID = 1"), adErrNoCurrentRecord);
  ASSERT_EQ(rs->MoveFirst(), S_OK);
  EXPECT_EQ(find(u"SETTINGS_ID = 9"), S_OK);
  EXPECT_TRUE(eof(rs.get()));
  ASSERT_EQ(rs->MoveFirst(), S_OK);
  // What the search does not accept: another operator, a second condition, an unclosed literal, a
  // missing name, a number that is not whole, and an empty text.
  for (const char16_t* bad : {u"SETTINGS_ID > 1", u"SETTINGS_ID = 1 AND name = 'a'", u"SETTINGS_ID = 'x", u"= 1",
                              u"SETTINGS_ID = 1.5", u""}) {
    EXPECT_EQ(find(bad), adErrInvalidArgument) << u8(bad);
    EXPECT_FALSE(lastError().empty());
  }
  // Well formed, but with an unknown column: this has a code of its own, distinct from that of a
  // malformed criterion.
  EXPECT_EQ(find(u"nope = 1"), adErrItemNotFound);
  EXPECT_EQ(longOf(rs.get(), u"settings_id"), 1);  // a refused search does not move
}

TEST_P(AdoTest, ChunksHandOutTheBytesInOrder) {
  sql(conn.get(), u"CREATE TABLE blobs (id INTEGER, data " + blobType() + u")");
  // An empty value, one that fills its last chunk exactly (4 times 1024) and one that leaves a
  // remainder (4 times 1024 and 904).
  const size_t sizes[] = {0, 4096, 5000};
  for (size_t k = 0; k < 3; ++k) {
    auto ins = command(conn.get(), u"INSERT INTO blobs (id, data) VALUES (?, ?)");
    append(ins.get(), u"id", adInteger, vI4(static_cast<LONG>(k)));
    append(ins.get(), u"data", adLongVarBinary, blob(pattern(sizes[k])));
    run(ins.get(), kTextNoRecords);
  }
  auto rs = run(command(conn.get(), u"SELECT data FROM blobs ORDER BY id").get());
  // Fetched once and used for all three rows, so the read position has to start afresh whenever
  // the record set moves.
  auto f = field(rs.get(), u"DATA");
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_FALSE(eof(rs.get()));
    LONG size = -1;
    EXPECT_EQ(f->get_ActualSize(&size), S_OK);
    EXPECT_EQ(size, static_cast<LONG>(sizes[k]));
    std::vector<uint8_t> all;
    int chunks = 0;
    for (;;) {
      Var c;
      ASSERT_EQ(f->GetChunk(1024, c.put()), S_OK);
      // NULL marks the end of the bytes. For the empty value it is the very first answer, so no
      // chunk is counted.
      if (c.v.vt == VT_NULL) break;
      auto b = bytesOf(c.v);
      ASSERT_FALSE(b.empty());
      EXPECT_LE(b.size(), 1024u);
      all.insert(all.end(), b.begin(), b.end());
      ++chunks;
    }
    // Rounds up: 0 gives 0, 4096 gives 5119 / 1024 = 4, and 5000 gives 6023 / 1024 = 5.
    EXPECT_EQ(chunks, static_cast<int>((sizes[k] + 1023) / 1024));
    EXPECT_EQ(all, pattern(sizes[k]));
    Var c;
    EXPECT_EQ(f->GetChunk(0, c.put()), adErrInvalidArgument);
    ASSERT_EQ(rs->MoveNext(), S_OK);
  }
}

TEST_P(AdoTest, ConnectionsAreTheirOwnAndRecordSetsStayOpen) {
  auto other = open();
  // Both connections create a temporary table of the same name. That succeeds, and the rows stay
  // apart, only if each has a database session of its own.
  sql(conn.get(), u"CREATE TEMPORARY TABLE WAVE_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY)");
  sql(other.get(), u"CREATE TEMPORARY TABLE WAVE_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY)");
  sql(conn.get(), u"INSERT INTO WAVE_DBID (SETTINGS_ID) VALUES (1)");
  sql(other.get(), u"INSERT INTO WAVE_DBID (SETTINGS_ID) VALUES (2)");
  auto a = run(command(conn.get(), u"SELECT SETTINGS_ID FROM WAVE_DBID").get());
  // A second result on the same connection while the first is still held; the + 10 makes clear
  // which of the two a value came from.
  auto b = run(command(conn.get(), u"SELECT SETTINGS_ID + 10 AS SETTINGS_ID FROM WAVE_DBID").get());
  auto c = run(command(other.get(), u"SELECT SETTINGS_ID FROM WAVE_DBID").get());
  EXPECT_EQ(longOf(a.get(), u"SETTINGS_ID"), 1);
  EXPECT_EQ(longOf(b.get(), u"SETTINGS_ID"), 11);
  EXPECT_EQ(longOf(c.get(), u"SETTINGS_ID"), 2);
  // The primary key refuses a second row of one setting, with the backend's text; the connection
  // goes on.
  auto dup = command(conn.get(), u"INSERT INTO WAVE_DBID (SETTINGS_ID) VALUES (?)");
  append(dup.get(), u"SETTINGS_ID", adInteger, vI4(1));
  qx::ComPtr<_Recordset> none;
  HRESULT hr = dup->Execute(nullptr, nullptr, kTextNoRecords, none.put());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(lastError().empty());
  EXPECT_FALSE(none);
  // Starts with a value other than the expected one, so the check below proves that the call has
  // written it.
  CursorLocationEnum where = adUseNone;
  EXPECT_EQ(conn->put_CursorLocation(adUseClient), S_OK);
  EXPECT_EQ(conn->get_CursorLocation(&where), S_OK);
  EXPECT_EQ(where, adUseClient);
  // Still one row: the refused insert left nothing behind, and the connection can be used after
  // the error.
  EXPECT_EQ(longOf(run(command(conn.get(), u"SELECT count(*) AS n FROM WAVE_DBID").get()).get(), u"n"), 1);
  // Closing drops the connection's temporary tables; the record sets already read stay.
  EXPECT_EQ(conn->Close(), S_OK);
  // Opens the same database again. The select below must fail, which it would not if the new
  // connection were given the old session with its temporary table.
  conn = open();
  qx::ComPtr<_Recordset> gone;
  auto again = command(conn.get(), u"SELECT SETTINGS_ID FROM WAVE_DBID");
  EXPECT_TRUE(FAILED(again->Execute(nullptr, nullptr, adCmdText, gone.put())));
  EXPECT_EQ(longOf(a.get(), u"SETTINGS_ID"), 1);
}

TEST_P(AdoTest, ARecordSetKeepsItsRowsWhenItsCommandRunsAgain) {
  sql(conn.get(), u"CREATE TABLE n (v INTEGER, s TEXT)");
  sql(conn.get(), u"INSERT INTO n VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  // The record sets come from this one command with different values: 1 selects three rows, 3
  // selects one, and 2 selects two.
  auto cmd = command(conn.get(), u"SELECT v, s FROM n WHERE v >= ? ORDER BY v");
  auto p = append(cmd.get(), u"v", adInteger, vI4(1));
  auto first = run(cmd.get());
  EXPECT_EQ(p->put_Value(vI4(3)), S_OK);
  auto second = run(cmd.get());
  LONG n = 0;
  EXPECT_EQ(first->get_RecordCount(&n), S_OK);
  EXPECT_EQ(n, 3);
  // Checked after the second run, which must not have replaced the rows of a record set still in
  // use.
  EXPECT_EQ(longOf(first.get(), u"v"), 1);
  EXPECT_EQ(longOf(second.get(), u"v"), 3);
  // Released, its rows are written over by the next run; the one still held is not touched.
  first = nullptr;
  EXPECT_EQ(p->put_Value(vI4(2)), S_OK);
  auto third = run(cmd.get());
  EXPECT_EQ(third->get_RecordCount(&n), S_OK);
  EXPECT_EQ(n, 2);
  Var s;
  ASSERT_EQ(field(third.get(), u"s")->get_Value(s.put()), S_OK);
  EXPECT_EQ(std::u16string(s.v.bstrVal), u"two");
  // The second record set was held during the third run, so it must still show its single row,
  // "three".
  EXPECT_EQ(second->get_RecordCount(&n), S_OK);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(field(second.get(), u"s")->get_Value(s.put()), S_OK);
  EXPECT_EQ(std::u16string(s.v.bstrVal), u"three");
}

TEST_P(AdoTest, RefusedCallsAnswerTheirCodes) {
  auto cmd = command(conn.get(), u"SELECT ? AS a, ? AS b");
  append(cmd.get(), u"a", adInteger, vI4(1));
  qx::ComPtr<_Recordset> rs;
  // Two markers but one parameter: the command is refused before it can run with a value missing.
  EXPECT_EQ(cmd->Execute(nullptr, nullptr, adCmdText, rs.put()), ARVDB_E_PARAMNOTBOUND);
  EXPECT_FALSE(lastError().empty());
  append(cmd.get(), u"b", adInteger, vNone());  // no value is no value
  EXPECT_EQ(cmd->Execute(nullptr, nullptr, adCmdText, rs.put()), ARVDB_E_PARAMNOTBOUND);

  // The active connection must be one of this layer's.
  VARIANT text = vNone();
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"Initial Catalog=x");
  // ADO itself would accept a connection string here and open a connection for it; this layer
  // wants the object.
  EXPECT_EQ(cmd->put_ActiveConnection(text), adErrInvalidConnection);
  VariantClear(&text);
  VARIANT unk = vNone();
  unk.vt = VT_UNKNOWN;
  // A valid COM object, but a command: what counts is the object, not the variant's type. Both
  // pointers are borrowed, so the variant is not cleared.
  unk.punkVal = cmd.get();
  EXPECT_EQ(cmd->put_ActiveConnection(unk), adErrInvalidConnection);
  unk.punkVal = conn.get();
  EXPECT_EQ(cmd->put_ActiveConnection(unk), S_OK);
  qx::ComPtr<_Command> bare;
  ASSERT_EQ(qx::arvdb::createAdoCommand(nullptr, IID__Command, bare.put_void()), S_OK);
  EXPECT_EQ(bare->Execute(nullptr, nullptr, adCmdText, rs.put()), adErrInvalidConnection);

  // Procedures are the layer's registered ones only.
  auto proc = command(conn.get(), u"DROP TABLE x; --", adCmdStoredProc);
  // The text is looked up as a procedure name and not run as SQL. Refresh fails in the same way
  // and names it in the error text.
  EXPECT_EQ(proc->Execute(nullptr, nullptr, adCmdStoredProc, rs.put()), ARVDB_E_STATEMENT);
  qx::ComPtr<Parameters> ps;
  ASSERT_EQ(proc->get_Parameters(ps.put()), S_OK);
  EXPECT_EQ(ps->Refresh(), ARVDB_E_STATEMENT);
  EXPECT_NE(lastError().find("DROP TABLE"), std::string::npos);
  EXPECT_EQ(ps->Append(nullptr), E_POINTER);
  // A command is not a parameter, so the collection refuses it.
  EXPECT_EQ(ps->Append(cmd.get()), adErrInvalidArgument);

  // A second Open, an Open without a catalog, and everything on a closed object.
  auto cs = bstr(u"Initial Catalog=" + name_);
  EXPECT_EQ(conn->Open(cs.get(), nullptr, nullptr, -1), adErrObjectOpen);
  qx::ComPtr<Connection15> loose;
  ASSERT_EQ(qx::arvdb::createAdoConnection(nullptr, IID_Connection15, loose.put_void()), S_OK);
  auto noCatalog = bstr(u"Data Source=x;User ID=sa");
  EXPECT_EQ(loose->Open(noCatalog.get(), nullptr, nullptr, -1), adErrInvalidArgument);
  EXPECT_EQ(loose->Close(), adErrObjectClosed);
  LONG state = -1;
  EXPECT_EQ(loose->get_State(nullptr), E_POINTER);
  auto open = run(command(conn.get(), u"SELECT 1 AS one").get());
  EXPECT_EQ(conn->Close(), S_OK);
  EXPECT_EQ(conn->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
  // The second parameter still has no value, yet the answer is the closed connection: that check
  // comes first.
  EXPECT_EQ(cmd->Execute(nullptr, nullptr, adCmdText, rs.put()), adErrObjectClosed);
  EXPECT_EQ(longOf(open.get(), u"one"), 1);  // held on the client
  EXPECT_EQ(open->Close(), S_OK);
  VARIANT_BOOL b;
  EXPECT_EQ(open->get_EOF(&b), adErrObjectClosed);
  qx::ComPtr<Fields> fs;
  EXPECT_EQ(open->get_Fields(fs.put()), adErrObjectClosed);
  // Closing twice is an error as well, as it is for a connection that was never opened.
  EXPECT_EQ(open->Close(), adErrObjectClosed);
}

// A procedure of the test: writes its two parameters into a table.
HRESULT testProcedure(arvdb::ProcedureCall& call) {
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = call.transaction()->NewQuery(u"INSERT INTO proc_rows (a, b) VALUES (:a, :b)", ds.put());
  if (FAILED(hr)) return hr;
  LONG a = 0;
  float b = 0;
  bool hasA = call.getLong("A_ID", a), hasB = call.getFloat("B_VALUE", b);
  ds->SetParamAsLong(u"a", a, !hasA);
  ds->SetParamAsFloat(u"b", b, !hasB);
  return ds->Execute();
}
// Names without the "@" under which the command shows them; the null pointer ends the list.
const char* const kTestParams[] = {"A_ID", "B_VALUE", nullptr};

TEST_P(AdoTest, ProceduresTakeTheirDeclaredParametersByName) {
  // A function-local static, so the registration happens once in the process although this test
  // runs once per backend.
  static const bool registered = [] {
    qx::arvdb::registerProcedure({"qx_test_write_pair", kTestParams, &testProcedure, "if"});
    return true;
  }();
  ASSERT_TRUE(registered);
  sql(conn.get(), u"CREATE TABLE proc_rows (a INTEGER, b DOUBLE PRECISION)");
  auto cmd = command(conn.get(), u"qx_test_write_pair", adCmdStoredProc);
  EXPECT_EQ(cmd->put_Prepared(VARIANT_TRUE), S_OK);
  qx::ComPtr<Parameters> ps;
  ASSERT_EQ(cmd->get_Parameters(ps.put()), S_OK);
  // Fills the collection from the procedure's declaration, so the test appends no parameter
  // itself.
  ASSERT_EQ(ps->Refresh(), S_OK);
  LONG n = 0;
  EXPECT_EQ(ps->get_Count(&n), S_OK);
  ASSERT_EQ(n, 2);
  struct Expect {
    VARIANT index;
    const char16_t* name;
    DataTypeEnum type;
  };
  VARIANT byName = vNone();
  byName.vt = VT_BSTR;
  // In lower case, while the parameter is "@A_ID": the lookup ignores case here too.
  byName.bstrVal = SysAllocString(u"@a_id");
  // The entries copy the variant with its string pointer, not the string. It therefore has one
  // owner, byName, and is cleared once, after its last use below.
  for (const Expect& e : {Expect{byName, u"@A_ID", adInteger}, Expect{vI4(1), u"@B_VALUE", adSingle}}) {
    qx::ComPtr<_Parameter> p;
    ASSERT_EQ(ps->get_Item(e.index, p.put()), S_OK);
    qx::Bstr name;
    EXPECT_EQ(p->get_Name(name.put()), S_OK);
    EXPECT_EQ(std::u16string(name.view()), e.name);
    DataTypeEnum type = adEmpty;
    EXPECT_EQ(p->get_Type(&type), S_OK);
    EXPECT_EQ(type, e.type);
  }
  qx::ComPtr<_Parameter> missing;
  EXPECT_EQ(ps->get_Item(vI4(2), missing.put()), adErrItemNotFound);
  qx::ComPtr<_Parameter> a, b;
  ASSERT_EQ(ps->get_Item(byName, a.put()), S_OK);
  VariantClear(&byName);
  ASSERT_EQ(ps->get_Item(vI4(1), b.put()), S_OK);
  // Runs the same prepared command twice with new values, writing the rows (1, 0.5) and (2, 1.0).
  // Both fractions are exact in single precision, so the value can be compared for equality after
  // the round trip.
  for (LONG k = 1; k <= 2; ++k) {
    EXPECT_EQ(a->put_Value(vI4(k)), S_OK);
    VARIANT r = vNone();
    r.vt = VT_R8;
    r.dblVal = 0.5 * k;
    EXPECT_EQ(b->put_Value(r), S_OK);
    qx::ComPtr<_Recordset> rs;
    EXPECT_EQ(cmd->Execute(nullptr, nullptr, kProcNoRecords, rs.put()), S_OK) << lastError();
    EXPECT_FALSE(rs);
  }
  VARIANT_BOOL prepared = VARIANT_FALSE;
  EXPECT_EQ(cmd->get_Prepared(&prepared), S_OK);
  EXPECT_EQ(prepared, VARIANT_TRUE);
  auto rows = run(command(conn.get(), u"SELECT a, b FROM proc_rows ORDER BY a").get());
  LONG count = 0;
  EXPECT_EQ(rows->get_RecordCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(longOf(rows.get(), u"a"), 1);
  EXPECT_EQ(rows->MoveNext(), S_OK);
  Var v;
  ASSERT_EQ(field(rows.get(), u"b")->get_Value(v.put()), S_OK);
  EXPECT_EQ(v.v.dblVal, 1.0);
}

// A text holding a NUL character: SQLite keeps it whole; PostgreSQL cannot store one, so the
// statement is refused rather than the text cut at the NUL.
TEST_P(AdoTest, ATextWithANulIsKeptWholeOrRefused) {
  sql(conn.get(), u"CREATE TABLE t (id INTEGER, s TEXT)");
  auto ins = command(conn.get(), u"INSERT INTO t (id, s) VALUES (1, ?)");
  // The length is given because a constructor from the pointer alone would stop at the NUL: 6
  // characters, the NUL and 5 more make 12.
  const std::u16string text(u"before\0after", 12);
  VARIANT s = vNone();
  s.vt = VT_BSTR;
  s.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  append(ins.get(), u"s", adVarWChar, s);
  qx::ComPtr<_Recordset> none;
  const HRESULT hr = ins->Execute(nullptr, nullptr, kTextNoRecords, none.put());
  if (pg()) {
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(lastError(), "");
    // The refusal must leave no shortened row in the table.
    EXPECT_EQ(rows(u"t"), 0);
    return;
  }
  ASSERT_EQ(hr, S_OK) << lastError();
  auto rs = run(command(conn.get(), u"SELECT s FROM t").get());
  ASSERT_TRUE(rs);
  Var v;
  ASSERT_EQ(field(rs.get(), u"s")->get_Value(v.put()), S_OK);
  ASSERT_EQ(v.v.vt, VT_BSTR);
  // The length comes from the BSTR itself; read up to the first NUL, the text would be "before"
  // and a cut value would go unnoticed.
  EXPECT_EQ(std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal)), text);
}

// A TEST_P body runs only for the parameters it is instantiated with, so without this line none of
// the tests above would run.
ARV_INSTANTIATE(AdoTest);

}  // namespace
