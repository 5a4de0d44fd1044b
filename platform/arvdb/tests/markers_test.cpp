// Finding markers in SQL text: a table of texts and what the engines are given.
#include <gtest/gtest.h>

#include "backend.h"

namespace {

// One text with its expected result. The names are in lower case in order of first appearance, so
// names[0] belongs to ?1, names[1] to ?2 and so on.
struct MarkerCase {
  const char* sql;
  const char* rendered;  // with SQLite's "?N"
  std::vector<std::string> names;
};

TEST(Markers, FoundOnlyOutsideLiteralsNamesAndComments) {
  // In the second case ?plant_id takes slot 1 and :P2 slot 2, stored as p2. A bare ? and :1 stay
  // as they are, since no name follows, while an underscore may start one. The second colon of a
  // :: cast starts no marker, and an unclosed literal runs to the end of the text.
  const MarkerCase cases[] = {
      {"SELECT * FROM t WHERE a = :p1", "SELECT * FROM t WHERE a = ?1", {"p1"}},
      {"UPDATE t SET a=?plant_id WHERE b=:P2", "UPDATE t SET a=?1 WHERE b=?2", {"plant_id", "p2"}},
      // a repeat, in any case, is one value
      {"SELECT :a, :A, :b, :a", "SELECT ?1, ?1, ?2, ?1", {"a", "b"}},
      {"SELECT ':p1', 'it''s :x', \":q\" FROM t", "SELECT ':p1', 'it''s :x', \":q\" FROM t", {}},
      {"SELECT [a:b], x -- :c\n, /* :d */ :e", "SELECT [a:b], x -- :c\n, /* :d */ ?1", {"e"}},
      {"SELECT x::integer, :v::text", "SELECT x::integer, ?1::text", {"v"}},
      {"SELECT $$ :in $$, $t$ :in $t$ || :out", "SELECT $$ :in $$, $t$ :in $t$ || ?1", {"out"}},
      {"SELECT ? , :1, ?, :_x9", "SELECT ? , :1, ?, ?1", {"_x9"}},
      {"SELECT 'open :x", "SELECT 'open :x", {}},
  };
  for (const auto& c : cases) {
    auto p = qx::arvdb::parseMarkers(c.sql);
    EXPECT_EQ(p.render('?'), c.rendered) << c.sql;
    EXPECT_EQ(p.names, c.names) << c.sql;
  }
}

TEST(Markers, LongListsKeepOneSlotPerName) {
  // Past the first names the slots are found through a table: repeats, in any case, before and
  // after it is made, still come back to their first slot.
  std::string sql = "SELECT x FROM t WHERE :p1 = 1 AND x IN (";
  std::string rendered = "SELECT x FROM t WHERE ?1 = 1 AND x IN (";
  std::vector<std::string> names = {"p1"};
  // :p1 already holds slot 1, so s0 gets ?2 and s39 gets ?41. That is why the repeats added after
  // the loop must come back as ?5 for S3, ?41 for s39 and ?1 for P1.
  for (int i = 0; i < 40; ++i) {
    sql += ":s" + std::to_string(i) + ", ";
    rendered += "?" + std::to_string(i + 2) + ", ";
    names.push_back("s" + std::to_string(i));
  }
  sql += ":S3, :s39, :P1)";
  rendered += "?5, ?41, ?1)";
  auto p = qx::arvdb::parseMarkers(sql);
  EXPECT_EQ(p.render('?'), rendered);
  EXPECT_EQ(p.names, names);
}

TEST(Markers, PostgresNumbersTheSlots) {
  EXPECT_EQ(qx::arvdb::parseMarkers("INSERT INTO t VALUES (:b, ?a, :B)").render('$'), "INSERT INTO t VALUES ($1, $2, $1)");
}

TEST(Markers, FirstKeywordSkipsBlanksAndComments) {
  // The opening parenthesis is passed over too, and the word comes back in upper case.
  EXPECT_EQ(qx::arvdb::firstKeyword("  -- c\n /* x */ (select 1)"), "SELECT");
  EXPECT_EQ(qx::arvdb::firstKeyword("insert into t"), "INSERT");
  EXPECT_EQ(qx::arvdb::firstKeyword(""), "");
}

// The word must stand alone: returning_at does not count, nor does the marker :returning, whatever
// its case.
TEST(Markers, AKeywordIsAWordOutsideTextsNamesAndMarkers) {
  struct Case {
    const char* sql;
    bool found;
  } cases[] = {
      {"INSERT INTO t (a) VALUES (1) returning id", true},
      {"INSERT INTO t (a) VALUES (1)\nRETURNING\t*", true},
      {"INSERT INTO t (a) VALUES ('returning')", false},
      {"INSERT INTO t (returning_at, \"RETURNING\") VALUES (:returning, 1) -- returning", false},
      {"INSERT INTO t (a) VALUES ($$ returning $$) /* RETURNING */", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qx::arvdb::hasKeyword(c.sql, "RETURNING"), c.found) << c.sql;
}

TEST(Markers, DatabaseNamesAreChecked) {
  for (const char* good : {"Plant 1", "Завод", "a-b_c.d"}) EXPECT_TRUE(qx::arvdb::validDatabaseName(good)) << good;
  // Single dots are allowed but two in a row are not. The last name has 64 characters, one more
  // than a PostgreSQL identifier holds by default.
  for (const char* bad : {"", "a/b", "a\\b", "..", "x..y", "a\x01", "a\"b", "c:x", "a'b",
                          "1234567890123456789012345678901234567890123456789012345678901234"})
    EXPECT_FALSE(qx::arvdb::validDatabaseName(bad)) << bad;
}

}  // namespace
