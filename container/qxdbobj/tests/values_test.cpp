// Measured values: the statements of the trend reads, the iterator, and the parameter, phase and
// region values on both backends over a database filled by the event and value classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "dbobj_testing.h"
#include "qx/com.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "values/values.h"

using arvtest::u8;
using qxdbobj::TSelection;
using qxdbobj::TTrendFilter;
using qxdbobj::TTrendQuery;

namespace {

struct StatementCase {
  const char* what;
  LONG kind;
  TSelection sel;
  TTrendFilter filter;
  std::string sqlTail;  // after the class text (the formats are filled in the expectation below)
  std::string j;        // the text filled into the first %s of a format
  const char* word;     // the join word of a joined format
  std::vector<std::string> bound;
  LONG mode;
};

TTrendFilter tf(LONG join, bool t1 = false, bool t2 = false, LONG order = 0, std::vector<LONG> ids = {}) {
  TTrendFilter f;
  f.join = join;
  f.hasT1 = t1;
  f.hasT2 = t2;
  f.t1 = 100;
  f.t2 = 200;
  f.order = order;
  f.ids = std::move(ids);
  return f;
}

std::string fill(const char16_t* fmt, const std::string& a, const std::string& b = "", const std::string& c = "") {
  std::string s = u8(fmt), out;
  const std::string* args[] = {&a, &b, &c};
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == 's') {
      out += *args[n++];
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

TEST(DbObjValueStatements, ClassTextsAreTheStatementsOfTheirTables) {
  EXPECT_EQ(u8(qxdbobj::ParamValueTexts().records),
            " SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   pv.param_value_id AS data_id,   "
            "pv.comment AS comment FROM tpoint_events pe JOIN tparam_values pv ON pe.point_event_id = pv.point_event_id");
  EXPECT_EQ(u8(qxdbobj::PhaseValueTexts().identityFormat),
            " SELECT   pv.point_event_id AS event_id,   pv.phase_value_id AS data_id,   pv.phase_value AS data FROM "
            "TPOINT_EVENTS pe INNER JOIN TPHASE_VALUES pv ON   pe.point_event_id = pv.point_event_id %s");
  EXPECT_EQ(u8(qxdbobj::ParamRegionValueTexts().settingColumn), "prv.param_region_id");
  EXPECT_EQ(u8(qxdbobj::PhaseValueTexts().settingColumn), " pv.phase_setting_id ");
}

// (kind, join mode, identities, times, order, list) -> statement text, bound names, row mode.
TEST(DbObjValueStatements, ReadsOfEachKindAndJoinMode) {
  const TSelection none{};
  const TSelection all{3, 5, 7, -1};      // setting, point setting, machine, sub-machine (none)
  const TSelection allSub{3, 5, 7, 2};    // with a sub-machine
  const std::string S = "  pv.param_setting_id  = :p4";  // " AND " + column + " = :p4" less the AND
  const StatementCase cases[] = {
      {"nothing set", 1, none, tf(2), " ", "", "", {}, 1},
      {"kind 1 values only", 1, all, tf(2, true, true, 1),
       "  WHERE pe.point_setting_id = :p1 AND pe.machine_id = :p2 AND pe.sub_machine_id is NULL AND " + S.substr(1) +
           " AND pe.point_event_time >= :t1 AND pe.point_event_time <= :t2 ORDER BY pe.point_event_time ASC",
       "", "", {"p1", "p2", "p4", "t1", "t2"}, 1},
      {"kind 1 inner", 1, allSub, tf(1),
       "  WHERE me.machine_id = :p2 AND " + S.substr(1),
       "  AND pe.sub_machine_id = :p3 AND pe.point_setting_id = :p1 AND " + S.substr(1), "INNER",
       {"p1", "p2", "p3", "p4"}, 256},
      {"kind 1 full, start time, descending", 1, TSelection{0, 0, 7, 2}, tf(0, true, false, 5),
       "  WHERE (me.machine_id = :p2 OR me.machine_id IS NULL) AND pe.sub_machine_id = :p3 AND "
       "(pe.point_event_time >= :t1 OR me.event_time >=:t1) ORDER BY pe.point_event_time DESC",
       "  AND pe.sub_machine_id = :p3", "FULL", {"p2", "p3", "t1"}, 256},
      {"kind 1 other join mode: FULL, no machine condition", 1, TSelection{0, 0, 7, 0}, tf(9, false, true),
       "  WHERE (pe.point_event_time <= :t2 OR me.event_time <=:t2)", " ", "FULL", {"p2", "t2"}, 256},
      {"kind 6 values only", 6, allSub, tf(2),
       "  WHERE pe.point_setting_id = :p1 AND pe.machine_id = :p2 AND pe.sub_machine_id = :p3 AND " + S.substr(1), "",
       "", {"p1", "p2", "p3", "p4"}, 6},
      {"kind 6 full: the sub-machine only in the join", 6, TSelection{0, 0, 7, -1}, tf(0),
       "  WHERE (me.machine_id = :p2 OR me.machine_id IS NULL)",
       "  AND pe.machine_id = :p2 AND pe.sub_machine_id is NULL", "FULL", {"p2"}, 257},
      {"kind 2 with a list", 2, all, tf(2, false, false, 1, {4, 9}),
       " WHERE pv.param_value_id in (?i0,?i1) AND " + S.substr(1) + " ORDER BY event_id ASC",
       " AND pe.machine_id = :p1 AND pe.sub_machine_id is NULL AND pe.point_setting_id = :p3 AND " + S.substr(1), "",
       {"p1", "p3", "p4", "i0", "i1"}, 2},
      {"kind 2 setting only", 2, TSelection{3, 0, 0, 2}, tf(2, false, false, 2),
       " WHERE " + S.substr(1) + " ORDER BY event_id DESC", " AND pe.sub_machine_id = :p2 AND " + S.substr(1), "",
       {"p2", "p4"}, 2},
      {"kind 2 nothing", 2, none, tf(2), "", "", "", {}, 2},
  };
  const auto& t = qxdbobj::ParamValueTexts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTrendQuery q;
    ASSERT_EQ(qxdbobj::BuildTrendQuery(t, c.sel, c.kind, c.filter, &q), S_OK);
    std::string expected;
    if (c.kind == 2) expected = fill(t.identityFormat, c.j) + c.sqlTail;
    else if (c.filter.join == 2) expected = u8(c.kind == 1 ? t.records : t.recordsWithData) + c.sqlTail;
    else expected = fill(c.kind == 1 ? t.joinedRecordsFormat : t.joinedRecordsWithDataFormat, c.j, c.word, c.word) + c.sqlTail;
    EXPECT_EQ(u8(q.sql), expected);
    std::vector<std::string> names;
    for (const auto& p : q.params) names.push_back(u8(p.name));
    EXPECT_EQ(names, c.bound);
    EXPECT_EQ(q.mode, c.mode);
  }
  // A negative setting is bound as NULL; no number is written into the text.
  TTrendQuery q;
  ASSERT_EQ(qxdbobj::BuildTrendQuery(t, TSelection{-4, 0, 0, 0}, 1, tf(2), &q), S_OK);
  ASSERT_EQ(q.params.size(), 1u);
  EXPECT_TRUE(q.params[0].null);
  ASSERT_EQ(qxdbobj::BuildTrendQuery(t, none, 2, tf(2, false, false, 0, {123456}), &q), S_OK);
  EXPECT_EQ(u8(q.sql).find("123456"), std::string::npos);
  // Unknown kinds, and reads by identity with machine events, are refused.
  EXPECT_EQ(qxdbobj::BuildTrendQuery(t, none, 3, tf(2), &q), E_NOTIMPL);
  EXPECT_EQ(qxdbobj::BuildTrendQuery(t, none, 2, tf(1), &q), E_NOTIMPL);
  EXPECT_EQ(qxdbobj::BuildTrendQuery(t, none, 2, tf(0), &q), E_NOTIMPL);
  // The region values compare their own column.
  ASSERT_EQ(qxdbobj::BuildTrendQuery(qxdbobj::ParamRegionValueTexts(), TSelection{3, 0, 0, 0}, 1, tf(2), &q), S_OK);
  EXPECT_EQ(u8(q.sql), u8(qxdbobj::ParamRegionValueTexts().records) + "  WHERE prv.param_region_id = :p4");
}
