// Statements, bound values, getters and the failure codes, on both backends.
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include "backend.h"
#include "dbfixture.h"
#include "qx/com.h"
#include "qx/text.h"

using arvtest::u16;
using arvtest::u8;

namespace {

constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(0x80020005);
constexpr HRESULT kOverflow = static_cast<HRESULT>(0x8002000A);

class DataSetTest : public arvtest::DbTest {
 protected:
  // DDL in the engine's words ({ID}, {BLOB} ...).
  void ddl(const std::string& sql);
  void makeTypes() {
    ddl("CREATE TABLE tv (k {KEY}, l INTEGER, u BIGINT, b {BOOL}, f REAL, s {TEXT}, "
        "bin {BLOB}, t {TIME})");
  }
  long count(const std::u16string& table) {
    auto ds = query(conn_.get(), u"SELECT count(*) AS n FROM " + table, false);
    EXPECT_EQ(ds->Open(), S_OK) << lastError();
    LONG n = -1;
    EXPECT_EQ(ds->GetAsLONG(u"n", &n), S_OK);
    return n;
  }
};

void DataSetTest::ddl(const std::string& sql) {
  exec(conn_.get(), u16(qx::arvdb::applyDialect(sql, pg())));
}

std::string str(const WSTRING_tag& w) {
  std::string s = w.pszText ? u8(std::u16string(w.pszText)) : "<null>";
  CoTaskMemFree(w.pszText);
  return s;
}

TEST_P(DataSetTest, EveryTypeRoundTripsAndNullLeavesTheOutputAlone) {
  makeTypes();
  auto ins = query(conn_.get(), u"INSERT INTO tv (k, l, u, b, f, s, bin, t) VALUES (:k, :l, :u, :b, :f, :s, :bin, :t)");
  std::u16string text = u"Привет, 'мир' ✓";
  BYTE bytes[] = {0, 1, 2, 0xFF, 0};
  BYTE_BUFFER_tag buf{sizeof bytes, bytes};
  FILETIME ft{0x89ABCDEF, 0x01D2C3B4};
  ASSERT_EQ(ins->SetParamAsLong(u"k", 1, FALSE), S_OK);
  ASSERT_EQ(ins->SetParamAsLong(u"L", -2147483647 - 1, FALSE), S_OK);  // bound without regard to case
  ASSERT_EQ(ins->SetParamAsULong(u"u", 0xFFFFFFFFu, FALSE), S_OK);
  ASSERT_EQ(ins->SetParamAsBool(u"b", -1, FALSE), S_OK);
  ASSERT_EQ(ins->SetParamAsFloat(u"f", 0.1f, FALSE), S_OK);
  ASSERT_EQ(ins->SetParamAsString(u"s", text.c_str(), FALSE), S_OK);
  ASSERT_EQ(ins->SetParamAsBinary(u"bin", &buf, FALSE), S_OK);
  ASSERT_EQ(ins->SetParamAsDateTime(u"t", ft, FALSE), S_OK);
  bytes[0] = 9;  // the data set keeps its own copy
  ASSERT_EQ(ins->Execute(), S_OK) << lastError();
  // The second row: every column NULL but the key; an empty blob stays a blob.
  ASSERT_EQ(ins->SetParamAsLong(u"k", 2, FALSE), S_OK);
  for (const char16_t* n : {u"l", u"u", u"b", u"f", u"s", u"t"}) ins->SetParamAsLong(n, 5, TRUE);
  BYTE_BUFFER_tag empty{0, nullptr};
  ASSERT_EQ(ins->SetParamAsBinary(u"bin", &empty, TRUE), S_OK);
  ASSERT_EQ(ins->Execute(), S_OK) << lastError();

  auto ds = query(conn_.get(), u"SELECT * FROM tv ORDER BY k", false);
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  LONG l = 0;
  ULONG u = 0;
  BOOL b = 0;
  float f = 0;
  WSTRING_tag w{};
  BYTE_BUFFER_tag bin{};
  FILETIME t{};
  EXPECT_EQ(ds->GetAsLONG(u"L", &l), S_OK);  // column names in any case
  EXPECT_EQ(l, -2147483647 - 1);
  EXPECT_EQ(ds->GetAsULONG(u"u", &u), S_OK);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_EQ(ds->GetAsBool(u"b", &b), S_OK);
  EXPECT_EQ(b, TRUE);
  EXPECT_EQ(ds->GetAsFloat(u"F", &f), S_OK);
  EXPECT_EQ(f, 0.1f);
  ASSERT_EQ(ds->GetAsString(u"s", &w), S_OK);
  EXPECT_EQ(w.nLength, text.size() + 1);
  EXPECT_EQ(str(w), u8(text));
  ASSERT_EQ(ds->GetAsBinary(u"bin", &bin), S_OK);
  ASSERT_EQ(bin.nSize, 5u);
  EXPECT_EQ(std::memcmp(bin.pData, "\0\1\2\xFF\0", 5), 0);
  CoTaskMemFree(bin.pData);
  EXPECT_EQ(ds->GetAsDateTime(u"t", &t), S_OK);
  EXPECT_EQ(t.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(t.dwHighDateTime, ft.dwHighDateTime);
  BOOL has = FALSE;
  EXPECT_EQ(ds->HasValue(u"s", &has), S_OK);
  EXPECT_TRUE(has);

  ASSERT_EQ(ds->Next(), S_OK);
  l = 77, u = 77, b = 77, f = 77, t = {77, 77};
  w = {77, nullptr};
  bin = {77, nullptr};
  EXPECT_EQ(ds->GetAsLONG(u"l", &l), S_FALSE);
  EXPECT_EQ(ds->GetAsULONG(u"u", &u), S_FALSE);
  EXPECT_EQ(ds->GetAsBool(u"b", &b), S_FALSE);
  EXPECT_EQ(ds->GetAsFloat(u"f", &f), S_FALSE);
  EXPECT_EQ(ds->GetAsString(u"s", &w), S_FALSE);
  EXPECT_EQ(ds->GetAsBinary(u"bin", &bin), S_FALSE);
  EXPECT_EQ(ds->GetAsDateTime(u"t", &t), S_FALSE);
  EXPECT_EQ(l, 77);
  EXPECT_EQ(u, 77u);
  EXPECT_EQ(b, 77);
  EXPECT_EQ(f, 77.0f);
  EXPECT_EQ(w.nLength, 77u);
  EXPECT_EQ(bin.nSize, 77u);
  EXPECT_EQ(t.dwLowDateTime, 77u);
  EXPECT_EQ(ds->HasValue(u"l", &has), S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(ds->Next(), S_FALSE);
  EXPECT_EQ(ds->EndOfFile(), S_OK);
  EXPECT_EQ(ds->GetAsLONG(u"l", &l), ARVDB_E_NOCURRENTROW);
}

// A float that is not a number is kept as no value by both engines (SQLite stores NaN as NULL):
// it reads back as NULL and stays out of count and avg, so a mean over stored values is the same
// whichever engine holds them. Infinities are kept as they are.
TEST_P(DataSetTest, ANotANumberIsStoredAsNoValueAndInfinitiesAsThemselves) {
  makeTypes();
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {2.0f, std::numeric_limits<float>::quiet_NaN(), 4.0f, -std::numeric_limits<float>::quiet_NaN(),
                          inf, -inf};
  auto ins = query(conn_.get(), u"INSERT INTO tv (k, f) VALUES (:k, :f)");
  for (LONG k = 0; k < 6; ++k) {
    ASSERT_EQ(ins->SetParamAsLong(u"k", k, FALSE), S_OK);
    ASSERT_EQ(ins->SetParamAsFloat(u"f", values[k], FALSE), S_OK);
    ASSERT_EQ(ins->Execute(), S_OK) << lastError();
  }
  auto ds = query(conn_.get(), u"SELECT k, f FROM tv ORDER BY k", false);
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  for (LONG k = 0; k < 6; ++k, ds->Next()) {
    float f = 77;
    if (std::isnan(values[k])) {
      EXPECT_EQ(ds->GetAsFloat(u"f", &f), S_FALSE) << k;
      EXPECT_EQ(f, 77.0f);
    } else {
      EXPECT_EQ(ds->GetAsFloat(u"f", &f), S_OK) << k;
      EXPECT_EQ(f, values[k]);
    }
  }
  auto mean = query(conn_.get(), u"SELECT count(f) AS n, avg(f) AS m FROM tv WHERE k < 4", false);
  ASSERT_EQ(mean->Open(), S_OK) << lastError();
  LONG n = 0;
  float m = 0;
  EXPECT_EQ(mean->GetAsLONG(u"n", &n), S_OK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(mean->GetAsFloat(u"m", &m), S_OK);
  EXPECT_EQ(m, 3.0f);
}

// A 4-byte float column gives the double of its 4-byte value on both engines, as a cell and as
// text (PostgreSQL sends the shortest decimal of the float, which read as a double is another
// number: 0.1 for 0.1f).
TEST_P(DataSetTest, AFloatColumnReadsAsTheDoubleOfItsFourByteValue) {
  makeTypes();
  const float values[] = {0.1f, 1.0f / 3.0f, 16777217.0f, 3.4e38f, std::numeric_limits<float>::denorm_min(), -7.25e-39f};
  auto ins = query(conn_.get(), u"INSERT INTO tv (k, f) VALUES (:k, :f)");
  for (LONG k = 0; k < 6; ++k) {
    ASSERT_EQ(ins->SetParamAsLong(u"k", k, FALSE), S_OK);
    ASSERT_EQ(ins->SetParamAsFloat(u"f", values[k], FALSE), S_OK);
    ASSERT_EQ(ins->Execute(), S_OK) << lastError();
  }
  auto ds = query(conn_.get(), u"SELECT f FROM tv ORDER BY k", false);
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  auto cells = ds.query<IARVDataSetCells>();
  ASSERT_TRUE(cells);
  for (float v : values) {
    ARV_CELL c{};
    ASSERT_EQ(cells->GetCells(0, 1, &c), S_OK);
    EXPECT_EQ(c.kind, ARV_CELL_REAL);
    EXPECT_EQ(c.real, static_cast<double>(v)) << v;
    WSTRING_tag w{};
    ASSERT_EQ(ds->GetAsString(u"f", &w), S_OK);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
    EXPECT_EQ(str(w), std::string(buf, r.ptr));
    ds->Next();
  }
}

// The cells of a row by position, in one call: each kind as the engine holds it, NULL as its own
// kind, still right once a write read the open result into memory; off a row or past the last
// column nothing is given.
TEST_P(DataSetTest, CellsGiveTheCurrentRowByPosition) {
  makeTypes();
  exec(conn_.get(), u"INSERT INTO tv (k, l, f, s, bin, t) VALUES (1, -5, 2.5, 'Привет', NULL, 133000000000000000)");
  exec(conn_.get(), u"INSERT INTO tv (k) VALUES (2)");
  exec(conn_.get(), u"INSERT INTO tv (k, s) VALUES (3, '')");
  auto ds = query(conn_.get(), u"SELECT k, l, f, s, bin, t FROM tv ORDER BY k", false);
  qx::ComPtr<IARVDataSetCells> cells;
  ASSERT_EQ(ds->QueryInterface(IID_IARVDataSetCells, cells.put_void()), S_OK);
  ARV_CELL c[6] = {};
  EXPECT_EQ(cells->GetCells(0, 1, c), ARVDB_E_NOCURRENTROW);  // not open
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  ASSERT_EQ(cells->GetCells(0, 6, c), S_OK);
  EXPECT_EQ(c[0].kind, ARV_CELL_INTEGER);
  EXPECT_EQ(c[0].value, 1);
  EXPECT_EQ(c[1].kind, ARV_CELL_INTEGER);
  EXPECT_EQ(c[1].value, -5);
  EXPECT_EQ(c[2].kind, ARV_CELL_REAL);
  EXPECT_EQ(c[2].real, 2.5);
  ASSERT_EQ(c[3].kind, ARV_CELL_TEXT);
  EXPECT_EQ(std::string(c[3].bytes, c[3].length), u8(u"Привет"));
  EXPECT_EQ(c[4].kind, ARV_CELL_NULL);
  EXPECT_EQ(c[5].kind, ARV_CELL_INTEGER);
  EXPECT_EQ(c[5].value, 133000000000000000);
  ARV_CELL tail[2] = {};
  ASSERT_EQ(cells->GetCells(4, 2, tail), S_OK);  // from a later column
  EXPECT_EQ(tail[1].value, 133000000000000000);

  // A write on the connection while the result is open: the cells come from the rows kept.
  exec(conn_.get(), u"INSERT INTO tv (k) VALUES (4)");
  ASSERT_EQ(ds->Next(), S_OK);
  ASSERT_EQ(cells->GetCells(0, 6, c), S_OK);
  EXPECT_EQ(c[0].value, 2);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(c[i].kind, ARV_CELL_NULL) << i;
  ASSERT_EQ(ds->Next(), S_OK);
  ASSERT_EQ(cells->GetCells(3, 1, c), S_OK);
  EXPECT_EQ(c[0].kind, ARV_CELL_TEXT);  // an empty text is no NULL
  EXPECT_EQ(c[0].length, 0u);

  c[0].kind = 77;
  EXPECT_EQ(cells->GetCells(5, 2, c), ARVDB_E_NOCOLUMN);
  EXPECT_EQ(cells->GetCells(7, 0, c), ARVDB_E_NOCOLUMN);
  EXPECT_EQ(c[0].kind, 77);  // nothing filled
  EXPECT_EQ(cells->GetCells(0, 1, nullptr), E_POINTER);
  EXPECT_EQ(cells->GetCells(6, 0, nullptr), S_OK);
  EXPECT_EQ(ds->Next(), S_FALSE);  // the result is what the statement saw
  EXPECT_EQ(cells->GetCells(0, 1, c), ARVDB_E_NOCURRENTROW);
}

// Moving and reading in one call: each row's cells as GetCells gives them, S_FALSE past the last
// row with nothing filled, a column range past the last column refused without moving.
TEST_P(DataSetTest, NextCellsMovesAndReadsTheNewRow) {
  makeTypes();
  exec(conn_.get(), u"INSERT INTO tv (k, s) VALUES (1, 'one')");
  exec(conn_.get(), u"INSERT INTO tv (k) VALUES (2)");
  exec(conn_.get(), u"INSERT INTO tv (k, s) VALUES (3, 'three')");
  auto ds = query(conn_.get(), u"SELECT k, s FROM tv ORDER BY k", false);
  qx::ComPtr<IARVDataSetCells2> rows;
  ASSERT_EQ(ds->QueryInterface(IID_IARVDataSetCells2, rows.put_void()), S_OK);
  ARV_CELL c[2] = {};
  EXPECT_EQ(rows->NextCells(0, 2, c), ARVDB_E_NOCURRENTROW);  // not open
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  c[0].kind = 77;
  EXPECT_EQ(rows->NextCells(1, 2, c), ARVDB_E_NOCOLUMN);
  EXPECT_EQ(c[0].kind, 77);  // nothing filled, still on the first row
  LONG k = 0;
  ASSERT_EQ(ds->GetAsLONG(u"k", &k), S_OK);
  EXPECT_EQ(k, 1);
  ASSERT_EQ(rows->NextCells(0, 2, c), S_OK);
  EXPECT_EQ(c[0].kind, ARV_CELL_INTEGER);
  EXPECT_EQ(c[0].value, 2);
  EXPECT_EQ(c[1].kind, ARV_CELL_NULL);
  ASSERT_EQ(rows->NextCells(1, 1, c), S_OK);
  ASSERT_EQ(c[0].kind, ARV_CELL_TEXT);
  EXPECT_EQ(std::string(c[0].bytes, c[0].length), "three");
  c[0].kind = 77;
  EXPECT_EQ(rows->NextCells(0, 2, c), S_FALSE);
  EXPECT_EQ(c[0].kind, 77);
  EXPECT_EQ(ds->EndOfFile(), S_OK);
  EXPECT_EQ(rows->NextCells(0, 1, nullptr), E_POINTER);
}

TEST_P(DataSetTest, GettersRefuseWhatTheyCannotGive) {
  makeTypes();
  exec(conn_.get(), u"INSERT INTO tv (k, u, s) VALUES (1, 4294967296, 'text')");
  auto ds = query(conn_.get(), u"SELECT k AS \"Key\", u, s FROM tv", false);
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  LONG l = 0;
  ULONG u = 0;
  EXPECT_EQ(ds->GetAsLONG(u"u", &l), kOverflow);
  EXPECT_EQ(ds->GetAsULONG(u"u", &u), kOverflow);
  EXPECT_EQ(ds->GetAsLONG(u"s", &l), kTypeMismatch);
  EXPECT_EQ(ds->GetAsLONG(u"nothing", &l), ARVDB_E_NOCOLUMN);
  EXPECT_NE(lastError().find("nothing"), std::string::npos);
  EXPECT_EQ(ds->GetAsLONG(u"KEY", &l), S_OK);
  EXPECT_EQ(ds->GetAsLONG(nullptr, &l), E_POINTER);
  EXPECT_EQ(ds->GetAsLONG(u"k", nullptr), E_POINTER);
  EXPECT_EQ(ds->Reserved3(), E_NOTIMPL);
}

TEST_P(DataSetTest, MarkersBindByNameAndReopenRerunsWithTheNewValues) {
  makeTypes();
  exec(conn_.get(), u"INSERT INTO tv (k, l) VALUES (1, 10)");
  exec(conn_.get(), u"INSERT INTO tv (k, l) VALUES (2, 20)");
  auto ds = query(conn_.get(), u"SELECT k FROM tv WHERE l = :v OR k = :V * 100 -- :ignored", false);
  ASSERT_EQ(ds->SetParamAsLong(u"v", 10, FALSE), S_OK);
  ASSERT_EQ(ds->SetParamAsLong(u"absent", 1, FALSE), S_OK);  // a name the text lacks is ignored
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  LONG k = 0;
  EXPECT_EQ(ds->GetAsLONG(u"k", &k), S_OK);
  EXPECT_EQ(k, 1);
  ASSERT_EQ(ds->Close(), S_OK);
  ASSERT_EQ(ds->SetParamAsLong(u"v", 20, FALSE), S_OK);
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  EXPECT_EQ(ds->GetAsLONG(u"k", &k), S_OK);
  EXPECT_EQ(k, 2);

  // A text value stays the running statement's while its rows are read, whatever is bound next.
  for (int k = 10; k < 14; ++k) exec(conn_.get(), u"INSERT INTO tv (k, s) VALUES (" + u16(std::to_string(k)) + u", 'abc')");
  auto byText = query(conn_.get(), u"SELECT k FROM tv WHERE s = :s ORDER BY k", false);
  std::u16string text = u"abc";
  ASSERT_EQ(byText->SetParamAsString(u"s", text.c_str(), FALSE), S_OK);
  ASSERT_EQ(byText->Open(), S_OK) << lastError();
  ASSERT_EQ(byText->SetParamAsString(u"s", u"something much longer than abc, to move the memory", FALSE), S_OK);
  text = u"xyz";
  int rows = 1;
  while (byText->Next() == S_OK) ++rows;
  EXPECT_EQ(rows, 4);

  auto unbound = query(conn_.get(), u"SELECT k FROM tv WHERE l = :v", false);
  EXPECT_EQ(unbound->Open(), ARVDB_E_PARAMNOTBOUND);
  EXPECT_NE(lastError().find("v"), std::string::npos);
}

// A list marker gives its values as rows, whatever the list's length (far beyond the engines'
// limits on parameters) and also when empty; the same data set switches between a list and a
// plain value on the marker.
TEST_P(DataSetTest, AListMarkerGivesItsValuesAsRowsWhateverItsLength) {
  ddl("CREATE TABLE tl (k {KEY}, g INTEGER)");
  for (int k = 1; k <= 10; ++k)
    exec(conn_.get(), u"INSERT INTO tl (k, g) VALUES (" + u16(std::to_string(k)) + u", " + u16(std::to_string(k % 3)) + u")");
  auto keys = [&](IARVDataSet* ds) {
    std::vector<LONG> out;
    EXPECT_EQ(ds->Open(), S_OK) << lastError();
    for (HRESULT hr = ds->EndOfFile() == S_FALSE ? S_OK : S_FALSE; hr == S_OK; hr = ds->Next()) {
      LONG k = 0;
      EXPECT_EQ(ds->GetAsLONG(u"k", &k), S_OK);
      out.push_back(k);
    }
    ds->Close();
    return out;
  };
  auto in = query(conn_.get(), u"SELECT k FROM tl WHERE k IN (:ids) AND g <> :g ORDER BY k", false);
  qx::ComPtr<IARVListParams> list;
  ASSERT_EQ(in->QueryInterface(IID_IARVListParams, list.put_void()), S_OK);
  ASSERT_EQ(in->SetParamAsLong(u"g", 0, FALSE), S_OK);
  struct Case {
    std::vector<LONG> ids;
    std::vector<LONG> expected;
  };
  const Case cases[] = {{{}, {}}, {{4, 2, 4, 3, 99, -7}, {2, 4}}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 4, 5, 7, 8, 10}}};
  for (const Case& c : cases) {
    ASSERT_EQ(list->SetParamAsLongList(u"IDS", static_cast<ULONG>(c.ids.size()), c.ids.data()), S_OK);
    EXPECT_EQ(keys(in.get()), c.expected) << c.ids.size() << " values";
  }
  ASSERT_EQ(in->SetParamAsLong(u"ids", 5, FALSE), S_OK);  // a plain value again
  EXPECT_EQ(keys(in.get()), std::vector<LONG>{5});
  const LONG two[] = {2, 8};
  ASSERT_EQ(list->SetParamAsLongList(u"ids", 2, two), S_OK);
  EXPECT_EQ(keys(in.get()), (std::vector<LONG>{2, 8}));

  // NOT IN an empty list keeps everything; a list of 100,000 values deletes in one statement.
  auto notIn = query(conn_.get(), u"SELECT k FROM tl WHERE k NOT IN (:ids) ORDER BY k", false);
  qx::ComPtr<IARVListParams> notList;
  ASSERT_EQ(notIn->QueryInterface(IID_IARVListParams, notList.put_void()), S_OK);
  ASSERT_EQ(notList->SetParamAsLongList(u"ids", 0, nullptr), S_OK);
  EXPECT_EQ(keys(notIn.get()).size(), 10u);
  std::vector<LONG> many(100000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<LONG>(i) * 2 + 1;  // the odd keys
  auto del = query(conn_.get(), u"DELETE FROM tl WHERE k IN (:ids)");
  qx::ComPtr<IARVListParams> delList;
  ASSERT_EQ(del->QueryInterface(IID_IARVListParams, delList.put_void()), S_OK);
  ASSERT_EQ(delList->SetParamAsLongList(u"ids", static_cast<ULONG>(many.size()), many.data()), S_OK);
  ASSERT_EQ(del->Execute(), S_OK) << lastError();
  EXPECT_EQ(keys(notIn.get()), (std::vector<LONG>{2, 4, 6, 8, 10}));

  EXPECT_EQ(list->SetParamAsLongList(nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(list->SetParamAsLongList(u"ids", 1, nullptr), E_POINTER);
}

// Data sets of one text alive together keep their own values, past the few names searched in
// turn (names in any case), and a list bound on one leaves the other's marker a plain value.
TEST_P(DataSetTest, DataSetsOfOneTextKeepTheirOwnValuesAndLists) {
  ddl("CREATE TABLE tl (k {KEY})");
  for (int k = 1; k <= 30; ++k) exec(conn_.get(), u"INSERT INTO tl (k) VALUES (" + u16(std::to_string(k)) + u")");
  auto keys = [&](IARVDataSet* ds) {
    std::vector<LONG> out;
    for (HRESULT hr = ds->EndOfFile() == S_FALSE ? S_OK : S_FALSE; hr == S_OK; hr = ds->Next()) {
      LONG k = 0;
      EXPECT_EQ(ds->GetAsLONG(u"k", &k), S_OK);
      out.push_back(k);
    }
    return out;
  };
  std::u16string sql = u"SELECT k FROM tl WHERE k IN (";
  for (int i = 0; i < 20; ++i) sql += (i ? u", :m" : u":m") + u16(std::to_string(i));
  sql += u") ORDER BY k";
  auto low = query(conn_.get(), sql, false);
  auto high = query(conn_.get(), sql, false);
  std::vector<LONG> lowKeys, highKeys;
  for (LONG i = 0; i < 20; ++i) {
    const std::u16string name = (i % 2 ? u"M" : u"m") + u16(std::to_string(i));
    ASSERT_EQ(low->SetParamAsLong(name.c_str(), i + 1, FALSE), S_OK);
    ASSERT_EQ(high->SetParamAsLong(name.c_str(), i + 11, FALSE), S_OK);
    lowKeys.push_back(i + 1);
    highKeys.push_back(i + 11);
  }
  ASSERT_EQ(low->Open(), S_OK) << lastError();
  ASSERT_EQ(high->Open(), S_OK) << lastError();
  EXPECT_EQ(keys(high.get()), highKeys);
  EXPECT_EQ(keys(low.get()), lowKeys);

  const std::u16string inList = u"SELECT k FROM tl WHERE k IN (:ids) ORDER BY k";
  auto listed = query(conn_.get(), inList, false);
  auto plain = query(conn_.get(), inList, false);
  qx::ComPtr<IARVListParams> list;
  ASSERT_EQ(listed->QueryInterface(IID_IARVListParams, list.put_void()), S_OK);
  const LONG two[] = {3, 7};
  ASSERT_EQ(list->SetParamAsLongList(u"ids", 2, two), S_OK);
  ASSERT_EQ(plain->SetParamAsLong(u"ids", 5, FALSE), S_OK);
  ASSERT_EQ(listed->Open(), S_OK) << lastError();
  ASSERT_EQ(plain->Open(), S_OK) << lastError();
  EXPECT_EQ(keys(listed.get()), (std::vector<LONG>{3, 7}));
  EXPECT_EQ(keys(plain.get()), std::vector<LONG>{5});
}

// The same text run again by new data sets (the engine may keep the compiled statement) binds
// afresh each time, and sees a column the table gained in between.
TEST_P(DataSetTest, ATextRunAgainByNewDataSetsBindsAfreshAndFollowsTheSchema) {
  makeTypes();
  exec(conn_.get(), u"INSERT INTO tv (k, l) VALUES (1, 10)");
  exec(conn_.get(), u"INSERT INTO tv (k, l) VALUES (2, 20)");
  const std::u16string sql = u"SELECT * FROM tv WHERE l = :v";
  for (LONG v : {10, 20, 30, 10}) {
    auto ds = query(conn_.get(), sql, false);
    ASSERT_EQ(ds->SetParamAsLong(u"v", v, FALSE), S_OK);
    ASSERT_EQ(ds->Open(), S_OK) << lastError();
    LONG k = 0;
    if (v == 30) {
      EXPECT_EQ(ds->EndOfFile(), S_OK);
    } else {
      EXPECT_EQ(ds->GetAsLONG(u"k", &k), S_OK);
      EXPECT_EQ(k, v / 10);
    }
  }
  auto unbound = query(conn_.get(), sql, false);
  EXPECT_EQ(unbound->Open(), ARVDB_E_PARAMNOTBOUND);  // nothing of the previous run stays bound

  ddl("ALTER TABLE tv ADD COLUMN extra INTEGER");
  exec(conn_.get(), u"UPDATE tv SET extra = 7 WHERE k = 2");
  auto ds = query(conn_.get(), sql, false);
  ASSERT_EQ(ds->SetParamAsLong(u"v", 20, FALSE), S_OK);
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  LONG extra = 0;
  EXPECT_EQ(ds->GetAsLONG(u"extra", &extra), S_OK) << lastError();
  EXPECT_EQ(extra, 7);
}

TEST_P(DataSetTest, FailuresGiveTheirCodeWithTextAndTheConnectionStaysUsable) {
  makeTypes();
  ddl("CREATE TABLE parent (id INTEGER NOT NULL PRIMARY KEY)");
  ddl("CREATE TABLE child (id INTEGER NOT NULL PRIMARY KEY, pid INTEGER NOT NULL REFERENCES parent(id))");
  struct Case {
    const char16_t* sql;
    HRESULT code;
  } cases[] = {
      {u"SELEKT 1", ARVDB_E_STATEMENT},
      {u"SELECT * FROM no_such_table", ARVDB_E_NOTABLE},
      {u"INSERT INTO tv (k) VALUES (NULL)", ARVDB_E_INTEGRITY},
      {u"INSERT INTO child (id, pid) VALUES (1, 42)", ARVDB_E_INTEGRITY},
      {u"INSERT INTO parent (id) VALUES (1); INSERT INTO parent (id) VALUES (1)", ARVDB_E_STATEMENT},
  };
  exec(conn_.get(), u"INSERT INTO parent (id) VALUES (7)");
  for (const auto& c : cases) {
    auto ds = query(conn_.get(), c.sql);
    EXPECT_EQ(ds->Execute(), c.code) << u8(c.sql);
    EXPECT_NE(lastError(), "") << u8(c.sql);
  }
  auto dup = query(conn_.get(), u"INSERT INTO parent (id) VALUES (7)");
  EXPECT_EQ(dup->Execute(), ARVDB_E_INTEGRITY);
  EXPECT_EQ(count(u"parent"), 1);  // still usable, nothing half-done
}

TEST_P(DataSetTest, OpenOfAStatementWithoutRowsRunsItAndStandsAtTheEnd) {
  makeTypes();
  auto ds = query(conn_.get(), u"INSERT INTO tv (k) VALUES (5)");
  ASSERT_EQ(ds->Open(), S_OK) << lastError();
  EXPECT_EQ(ds->EndOfFile(), S_OK);
  qx::ComPtr<IARVDataSet2> ds2 = ds.query<IARVDataSet2>();
  ASSERT_TRUE(ds2);
  BOOL rows = TRUE;
  EXPECT_EQ(ds2->HasRows(&rows), S_OK);
  EXPECT_FALSE(rows);
  EXPECT_EQ(count(u"tv"), 1);
  EXPECT_FALSE(ds.query<IARVStoredProcParams>());
}

TEST_P(DataSetTest, SeveralResultsStayOpenAndAWriteBetweenThemIsDurable) {
  makeTypes();
  for (int k = 1; k <= 600; ++k) {
    auto ins = query(conn_.get(), u"INSERT INTO tv (k) VALUES (:k)");
    ins->SetParamAsLong(u"k", k, FALSE);
    ASSERT_EQ(ins->Execute(), S_OK);
  }
  auto a = query(conn_.get(), u"SELECT k FROM tv ORDER BY k", false);
  auto b = query(conn_.get(), u"SELECT k FROM tv ORDER BY k DESC", false);
  ASSERT_EQ(a->Open(), S_OK);
  ASSERT_EQ(b->Open(), S_OK);
  // A write while both are open commits at once: another connection sees it.
  exec(conn_.get(), u"INSERT INTO tv (k) VALUES (1000)");
  auto other = connect(name_);
  auto seen = query(other.get(), u"SELECT k FROM tv WHERE k = 1000", false);
  ASSERT_EQ(seen->Open(), S_OK);
  EXPECT_EQ(seen->EndOfFile(), S_FALSE);
  long sumA = 0, sumB = 0, rows = 0;
  for (;;) {
    LONG x = 0, y = 0;
    ASSERT_EQ(a->GetAsLONG(u"k", &x), S_OK);
    ASSERT_EQ(b->GetAsLONG(u"k", &y), S_OK);
    sumA += x;
    sumB += y;
    ++rows;
    HRESULT ha = a->Next(), hb = b->Next();
    ASSERT_EQ(ha, hb);
    if (ha == S_FALSE) break;
  }
  EXPECT_EQ(rows, 600);  // each result is what its statement saw
  EXPECT_EQ(sumA, 600 * 601 / 2);
  EXPECT_EQ(sumB, sumA);
}

TEST_P(DataSetTest, EachConnectIsAConnectionOfItsOwn) {
  exec(conn_.get(), u"CREATE TEMPORARY TABLE scratch (x INTEGER)");
  auto other = connect(name_);
  auto ds = query(other.get(), u"SELECT * FROM scratch", false);
  EXPECT_EQ(ds->Open(), ARVDB_E_NOTABLE);
  auto mine = query(conn_.get(), u"SELECT * FROM scratch", false);
  EXPECT_EQ(mine->Open(), S_OK);
}

TEST_P(DataSetTest, BadInput) {
  qx::ComPtr<IARVConnection> c;
  EXPECT_EQ(db_->Connect(u"no_such_database_here", u"", u"", u"", 1, c.put()), ARVDB_E_NOTABLE);
  EXPECT_NE(lastError(), "");
  for (const char16_t* bad : {u"../x", u"a/b", u"a\\b", u"x\x01y", u""}) {
    EXPECT_EQ(db_->Connect(bad, u"", u"", u"", 1, c.put()), E_INVALIDARG) << u8(bad);
    EXPECT_EQ(db_->CreateDatabase(bad, nullptr), E_INVALIDARG) << u8(bad);
  }
  EXPECT_EQ(db_->Connect(nullptr, u"", u"", u"", 1, c.put()), E_POINTER);
  EXPECT_EQ(db_->Connect(name_.c_str(), u"", u"", u"", 1, nullptr), E_POINTER);
  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
  qx::ComPtr<IARVDataSet> ds;
  EXPECT_EQ(t->NewQuery(nullptr, ds.put()), E_POINTER);
  EXPECT_EQ(t->NewQuery(u"SELECT 1", nullptr), E_POINTER);
  EXPECT_EQ(conn_->StartTransaction(nullptr), E_POINTER);
  ASSERT_EQ(t->NewQuery(u"SELECT 1 AS x", ds.put()), S_OK);
  EXPECT_EQ(ds->SetParamAsString(nullptr, u"x", FALSE), E_POINTER);
  EXPECT_EQ(ds->SetParamAsBinary(u"b", nullptr, FALSE), E_POINTER);
  EXPECT_EQ(ds->Next(), ARVDB_E_NOCURRENTROW);  // not open
}

TEST_P(DataSetTest, TheIdentityIsThatOfTheTransactionsLastInsert) {
  ddl("CREATE TABLE ev (id {ID}, who INTEGER NOT NULL)");
  qx::ComPtr<IARVTransaction> t1, t2;
  ASSERT_EQ(conn_->StartTransaction(t1.put()), S_OK);
  ASSERT_EQ(conn_->StartTransaction(t2.put()), S_OK);
  auto identityOf = [&](IARVTransaction* t, const char16_t* sql, const char16_t* col) {
    qx::ComPtr<IARVDataSet> ds;
    EXPECT_EQ(t->NewQuery(sql, ds.put()), S_OK);
    EXPECT_EQ(ds->Open(), S_OK) << lastError();
    LONG id = -5;
    HRESULT hr = ds->GetAsLONG(col, &id);
    return hr == S_OK ? id : (hr == S_FALSE ? -1 : -2);
  };
  EXPECT_EQ(identityOf(t1.get(), u"SELECT @@identity AS counter", u"counter"), -1);  // none yet: NULL
  qx::ComPtr<IARVDataSet> ins;
  ASSERT_EQ(t1->NewQuery(u"INSERT INTO ev (who) VALUES (1)", ins.put()), S_OK);
  ASSERT_EQ(ins->Execute(), S_OK);
  ASSERT_EQ(ins->Execute(), S_OK);
  qx::ComPtr<IARVDataSet> ins2;
  ASSERT_EQ(t2->NewQuery(u"INSERT INTO ev (who) VALUES (2)", ins2.put()), S_OK);
  ASSERT_EQ(ins2->Execute(), S_OK);
  EXPECT_EQ(identityOf(t1.get(), u"select @@IDENTITY as LastId;", u"lastid"), 2);
  EXPECT_EQ(identityOf(t2.get(), u"SELECT @@Identity x", u"X"), 3);
  // An explicit value in the identity column is that insert's identity, and the transaction goes on.
  qx::ComPtr<IARVDataSet> explicitId;
  ASSERT_EQ(t1->NewQuery(u"INSERT INTO ev (id, who) VALUES (50, 9)", explicitId.put()), S_OK);
  ASSERT_EQ(explicitId->Execute(), S_OK) << lastError();
  EXPECT_EQ(identityOf(t1.get(), u"SELECT @@identity AS counter", u"counter"), 50);
  ASSERT_EQ(ins->Execute(), S_OK) << lastError();
  EXPECT_GT(identityOf(t1.get(), u"SELECT @@identity AS counter", u"counter"), 0);
  // The word RETURNING inside a text or a name is no RETURNING clause.
  ddl("CREATE TABLE notes (id {ID}, returning_at INTEGER, note {TEXT})");
  qx::ComPtr<IARVDataSet> note;
  ASSERT_EQ(t1->NewQuery(u"INSERT INTO notes (note) VALUES ('returning to service')", note.put()), S_OK);
  ASSERT_EQ(note->Execute(), S_OK) << lastError();
  EXPECT_EQ(identityOf(t1.get(), u"SELECT @@identity AS counter", u"counter"), 1);
  qx::ComPtr<IARVDataSet> named;
  ASSERT_EQ(t1->NewQuery(u"INSERT INTO notes (returning_at) VALUES (5)", named.put()), S_OK);
  ASSERT_EQ(named->Execute(), S_OK) << lastError();
  EXPECT_EQ(identityOf(t1.get(), u"SELECT @@identity AS counter", u"counter"), 2);
  ASSERT_EQ(t1->Commit(), S_OK) << lastError();
  // A table with a key of the caller's gives no identity.
  ddl("CREATE TABLE keyed (k {KEY}, x INTEGER)");
  qx::ComPtr<IARVTransaction> t3;
  ASSERT_EQ(conn_->StartTransaction(t3.put()), S_OK);
  qx::ComPtr<IARVDataSet> ins3;
  ASSERT_EQ(t3->NewQuery(u"INSERT INTO \"keyed\" (k, x) VALUES (77, 1)", ins3.put()), S_OK);
  ASSERT_EQ(ins3->Execute(), S_OK) << lastError();
  EXPECT_EQ(identityOf(t3.get(), u"SELECT @@identity AS c", u"c"), -1);
}

// A writer runs one insert and one identity query row after row: each run of the same data sets
// binds anew (a name in another case replaces the value) and reads the latest identity.
TEST_P(DataSetTest, DataSetsRunAgainAndAgainBindAndAnswerAnew) {
  ddl("CREATE TABLE ev (id {ID}, who INTEGER NOT NULL)");
  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
  qx::ComPtr<IARVDataSet> ins, id, who;
  ASSERT_EQ(t->NewQuery(u"INSERT INTO ev (who) VALUES (:Who)", ins.put()), S_OK);
  ASSERT_EQ(t->NewQuery(u"SELECT @@IDENTITY AS LASTID", id.put()), S_OK);
  ASSERT_EQ(id->Open(), S_OK);
  LONG v = 0;
  EXPECT_EQ(id->GetAsLONG(u"LASTID", &v), S_FALSE);  // no insert yet: NULL
  LONG last = 0;
  for (LONG i = 1; i <= 3; ++i) {
    ASSERT_EQ(ins->SetParamAsLong(i % 2 ? u"who" : u"WHO", 10 * i, FALSE), S_OK);
    ASSERT_EQ(ins->Execute(), S_OK) << lastError();
    ASSERT_EQ(id->Open(), S_OK);
    ASSERT_EQ(id->GetAsLONG(u"lastid", &v), S_OK);
    EXPECT_GT(v, last);
    last = v;
    id->Close();
  }
  ASSERT_EQ(t->NewQuery(u"SELECT who FROM ev ORDER BY id", who.put()), S_OK);
  ASSERT_EQ(who->Open(), S_OK);
  for (LONG i = 1; i <= 3; ++i, who->Next()) {
    ASSERT_EQ(who->GetAsLONG(u"who", &v), S_OK);
    EXPECT_EQ(v, 10 * i);
  }
  ASSERT_EQ(t->Commit(), S_OK);
}

TEST_P(DataSetTest, AnIdentityBeyond32BitsIsRefused) {
  if (pg()) {
    exec(conn_.get(), u"CREATE TABLE big (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, x INTEGER)");
    exec(conn_.get(), u"SELECT setval(pg_get_serial_sequence('big', 'id'), 4294967296)");
  } else {
    exec(conn_.get(), u"CREATE TABLE big (id INTEGER PRIMARY KEY, x INTEGER)");
    exec(conn_.get(), u"INSERT INTO big (id, x) VALUES (4294967296, 0)");
  }
  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
  qx::ComPtr<IARVDataSet> ins, id;
  ASSERT_EQ(t->NewQuery(u"INSERT INTO big (x) VALUES (1)", ins.put()), S_OK);
  ASSERT_EQ(ins->Execute(), S_OK) << lastError();
  ASSERT_EQ(t->NewQuery(u"SELECT @@identity AS counter", id.put()), S_OK);
  EXPECT_EQ(id->Open(), ARVDB_E_DATAOVERFLOW);
}

TEST_P(DataSetTest, IdentitiesFromTwoThreadsOnOneConnection) {
  ddl("CREATE TABLE ev (id {ID}, who INTEGER NOT NULL)");
  constexpr int kRounds = 100;
  auto worker = [&](int who, bool explicitTx, std::vector<LONG>* ids) {
    for (int i = 0; i < kRounds; ++i) {
      qx::ComPtr<IARVTransaction> t;
      ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
      auto t3 = t.query<IARVTransaction3>();
      if (explicitTx) {
        ASSERT_EQ(t3->Begin(), S_OK);
      }
      qx::ComPtr<IARVDataSet> ins, id;
      ASSERT_EQ(t->NewQuery(u"INSERT INTO ev (who) VALUES (:w)", ins.put()), S_OK);
      ins->SetParamAsLong(u"w", who, FALSE);
      ASSERT_EQ(ins->Execute(), S_OK);
      ASSERT_EQ(t->NewQuery(u"SELECT @@identity AS counter", id.put()), S_OK);
      ASSERT_EQ(id->Open(), S_OK);
      LONG v = 0;
      ASSERT_EQ(id->GetAsLONG(u"counter", &v), S_OK);
      ids->push_back(v);
      if (explicitTx) {
        ASSERT_EQ(t->Commit(), S_OK);
      }
    }
  };
  std::vector<LONG> a, b;
  std::thread ta(worker, 1, true, &a), tb(worker, 2, false, &b);
  ta.join();
  tb.join();
  for (auto [who, ids] : {std::pair{1, &a}, std::pair{2, &b}}) {
    ASSERT_EQ(ids->size(), static_cast<size_t>(kRounds));
    for (LONG id : *ids) {
      auto ds = query(conn_.get(), u"SELECT who FROM ev WHERE id = :id", false);
      ds->SetParamAsLong(u"id", id, FALSE);
      ASSERT_EQ(ds->Open(), S_OK);
      LONG w = 0;
      ASSERT_EQ(ds->GetAsLONG(u"who", &w), S_OK);
      EXPECT_EQ(w, who) << "identity " << id;
    }
  }
}

TEST_P(DataSetTest, ABegunTransactionCommitsOrRollsBackWhatItsThreadDid) {
  makeTypes();
  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
  EXPECT_EQ(t->Rollback(), S_FALSE);  // nothing begun: nothing to undo
  EXPECT_EQ(t->Commit(), S_OK);
  auto t3 = t.query<IARVTransaction3>();
  ASSERT_TRUE(t3);
  ASSERT_EQ(t3->Begin(), S_OK);
  EXPECT_EQ(t3->Begin(), ARVDB_E_STATEMENT);
  qx::ComPtr<IARVDataSet> ins;
  ASSERT_EQ(t->NewQuery(u"INSERT INTO tv (k) VALUES (1)", ins.put()), S_OK);
  ASSERT_EQ(ins->Execute(), S_OK);
  exec(conn_.get(), u"INSERT INTO tv (k) VALUES (2)");  // another transaction object of this thread joins
  // Another thread waits for the connection until the transaction ends.
  long seenByOther = -1;
  std::thread other([&] { seenByOther = count(u"tv"); });
  ASSERT_EQ(t->Rollback(), S_OK);
  other.join();
  EXPECT_EQ(seenByOther, 0);
  EXPECT_EQ(count(u"tv"), 0);

  ASSERT_EQ(t3->Begin(), S_OK);
  ASSERT_EQ(ins->Execute(), S_OK);
  EXPECT_EQ(ins->Execute(), ARVDB_E_INTEGRITY);  // undoes only itself
  exec(conn_.get(), u"INSERT INTO tv (k) VALUES (3)");
  ASSERT_EQ(t->Commit(), S_OK) << lastError();
  EXPECT_EQ(count(u"tv"), 2);

  // A result opened in a transaction that was rolled back is closed inside the next one without
  // spoiling it.
  ASSERT_EQ(t3->Begin(), S_OK);
  auto reader = query(conn_.get(), u"SELECT k FROM tv", false);
  ASSERT_EQ(reader->Open(), S_OK);
  ASSERT_EQ(t->Rollback(), S_OK);
  ASSERT_EQ(t3->Begin(), S_OK);
  EXPECT_EQ(reader->Close(), S_OK);
  exec(conn_.get(), u"INSERT INTO tv (k) VALUES (4)");
  ASSERT_EQ(t->Commit(), S_OK) << lastError();
  EXPECT_EQ(count(u"tv"), 3);
}

// A statement that fails inside a begun transaction: a broken constraint undoes only itself on
// both engines and the transaction goes on; a full database (SQLite rolls back the whole
// transaction then) leaves the transaction lost: the statements after it fail, its commit fails,
// and nothing of it is committed, neither before the failure nor after it.
TEST_P(DataSetTest, AFailedStatementNeverLeavesTheRestOfItsTransactionCommittedAlone) {
  makeTypes();
  struct Case {
    const char* name;
    bool full;  // SQLite's database held at its size
  };
  for (const Case c : {Case{"constraint", false}, Case{"full database", true}}) {
    SCOPED_TRACE(c.name);
    if (c.full && pg()) continue;  // a full disk cannot be made on the test server
    exec(conn_.get(), u"DELETE FROM tv");
    qx::ComPtr<IARVTransaction> t;
    ASSERT_EQ(conn_->StartTransaction(t.put()), S_OK);
    ASSERT_EQ(t.query<IARVTransaction3>()->Begin(), S_OK);
    exec(conn_.get(), u"INSERT INTO tv (k) VALUES (1)");
    qx::ComPtr<IARVDataSet> failing;
    if (c.full) {
      auto pages = query(conn_.get(), u"PRAGMA page_count", false);
      ASSERT_EQ(pages->Open(), S_OK) << lastError();
      LONG n = 0;
      ASSERT_EQ(pages->GetAsLONG(u"page_count", &n), S_OK);
      pages->Close();
      exec(conn_.get(), u"PRAGMA max_page_count = " + qx::toUtf16(std::to_string(n)));
      failing = query(conn_.get(), u"INSERT INTO tv (k, bin) VALUES (2, zeroblob(1000000))");
    } else {
      failing = query(conn_.get(), u"INSERT INTO tv (k) VALUES (1)");
    }
    EXPECT_TRUE(FAILED(failing->Execute()));
    if (c.full) query(conn_.get(), u"PRAGMA max_page_count = 1000000000")->Execute();  // refused once lost
    auto after = query(conn_.get(), u"INSERT INTO tv (k) VALUES (3)");
    const HRESULT third = after->Execute();
    const HRESULT commit = t->Commit();
    if (c.full) {
      EXPECT_EQ(third, ARVDB_E_STATEMENT);
      EXPECT_EQ(commit, ARVDB_E_STATEMENT);
      EXPECT_EQ(count(u"tv"), 0) << "a statement after the lost transaction was committed on its own";
      exec(conn_.get(), u"PRAGMA max_page_count = 1000000000");
    } else {
      EXPECT_EQ(third, S_OK) << lastError();
      EXPECT_EQ(commit, S_OK) << lastError();
      EXPECT_EQ(count(u"tv"), 2);
    }
    // The connection works on afterwards.
    exec(conn_.get(), u"INSERT INTO tv (k) VALUES (4)");
    EXPECT_EQ(count(u"tv WHERE k = 4"), 1);
  }
}

// Runs in a child process: executes one insert, then is killed.
TEST_P(DataSetTest, ARowSurvivesTheKillOfItsWriter) {
  makeTypes();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto c = connect(name_);
    auto ds = query(c.get(), u"INSERT INTO tv (k, s) VALUES (42, 'kept')");
    if (ds->Execute() != S_OK) _exit(3);
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  auto ds = query(conn_.get(), u"SELECT s FROM tv WHERE k = 42", false);
  ASSERT_EQ(ds->Open(), S_OK);
  WSTRING_tag w{};
  ASSERT_EQ(ds->GetAsString(u"s", &w), S_OK);
  EXPECT_EQ(str(w), "kept");
}

// The server drops a connection (restarted, or its backend ended): the statement that meets the
// loss fails, the next one runs on a new connection. A transaction begun before the loss is lost
// whole: its later statements and its commit fail and none of its rows is kept.
TEST_P(DataSetTest, AConnectionTheServerDroppedFailsOnceAndThenConnectsAnew) {
  if (!pg()) GTEST_SKIP() << "a SQLite connection is a file of this process";
  makeTypes();
  auto c = connect(name_);
  auto drop = [&] {
    auto pid = query(c.get(), u"SELECT pg_backend_pid() AS p", false);
    ASSERT_EQ(pid->Open(), S_OK) << lastError();
    LONG p = 0;
    ASSERT_EQ(pid->GetAsLONG(u"p", &p), S_OK);
    ASSERT_EQ(pid->Close(), S_OK);
    auto end = query(conn_.get(), u16("SELECT pg_terminate_backend(" + std::to_string(p) + ", 5000)"), false);
    ASSERT_EQ(end->Open(), S_OK) << lastError();
  };

  drop();
  auto ins = query(c.get(), u"INSERT INTO tv (k) VALUES (1)");
  EXPECT_EQ(ins->Execute(), ARVDB_E_STATEMENT);
  EXPECT_NE(lastError(), "");
  ASSERT_EQ(ins->Execute(), S_OK) << lastError();
  EXPECT_EQ(count(u"tv WHERE k = 1"), 1);

  qx::ComPtr<IARVTransaction> t;
  ASSERT_EQ(c->StartTransaction(t.put()), S_OK);
  ASSERT_EQ(t.query<IARVTransaction3>()->Begin(), S_OK);
  qx::ComPtr<IARVDataSet> before, after;
  ASSERT_EQ(t->NewQuery(u"INSERT INTO tv (k) VALUES (2)", before.put()), S_OK);
  ASSERT_EQ(before->Execute(), S_OK) << lastError();
  drop();
  ASSERT_EQ(t->NewQuery(u"INSERT INTO tv (k) VALUES (3)", after.put()), S_OK);
  EXPECT_EQ(after->Execute(), ARVDB_E_STATEMENT);
  EXPECT_EQ(after->Execute(), ARVDB_E_STATEMENT);  // not on a connection of its own
  EXPECT_EQ(t->Commit(), ARVDB_E_STATEMENT);
  EXPECT_EQ(count(u"tv"), 1);
  exec(c.get(), u"INSERT INTO tv (k) VALUES (4)");
  EXPECT_EQ(count(u"tv"), 2);
}

ARV_INSTANTIATE(DataSetTest);

}  // namespace
