// Measured values: the statements of the trend reads, the iterator, and the parameter, phase and
// region values on both backends over a database filled by the event and value classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// One row of the statement table: the arguments of BuildTrendQuery first, then the pieces from
// which the expected text is put together, the expected parameter names and the expected row mode.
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

// The times are always filled with 100 and 200; only the two flags say whether they take part. A
// case without a flag thus also shows that a filled time alone adds no condition.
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

// Replaces each "%s" by the next argument from left to right: "x %s y %s" with "a" and "b" gives
// "x a y b". Arguments left over are ignored, and a format may hold at most three places, the size
// of the array.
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

// Pins the fixed texts, spaces included, because the cases below build their expectations from
// these same texts and would not notice a change in them.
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
  // A zero in a selection means no condition, so this one leaves the statement without a WHERE
  // clause.
  const TSelection none{};
  // A sub-machine of -1 is a condition of its own, "is NULL", and binds nothing, while 0 leaves
  // the sub-machine out and 2 is compared with a bound :p3 (or :p2 in reads of kind 2).
  const TSelection all{3, 5, 7, -1};      // setting, point setting, machine, sub-machine (none)
  const TSelection allSub{3, 5, 7, 2};    // with a sub-machine
  // The column text brings its own spaces on both sides, hence the doubled ones. The cases cut the
  // first space off with substr(1) because their literals already end in one.
  const std::string S = "  pv.param_setting_id  = :p4";  // " AND " + column + " = :p4" less the AND
  // Join 2 reads the values alone, 1 joins the inspections with INNER, and the others tried, 0 and
  // 9, with FULL. The row mode follows from both numbers: kind 1 gives 1 or 256, kind 6 gives 6 or
  // 257, kind 2 gives 2. A full join also has to accept missing partners, so its machine and time
  // conditions test both sides or allow NULL.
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
       "(pe.point_event_time >= :t1 OR me.event_time >=:t1) ORDER BY pe.point_event_time DESC NULLS LAST",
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
       " WHERE pv.param_value_id in (:ids) AND " + S.substr(1) + " ORDER BY event_id ASC",
       " AND pe.machine_id = :p1 AND pe.sub_machine_id is NULL AND pe.point_setting_id = :p3 AND " + S.substr(1), "",
       {"p1", "p3", "p4", "ids[]"}, 2},
      {"kind 2 setting only", 2, TSelection{3, 0, 0, 2}, tf(2, false, false, 2),
       " WHERE " + S.substr(1) + " ORDER BY event_id DESC", " AND pe.sub_machine_id = :p2 AND " + S.substr(1), "",
       {"p2", "p4"}, 2},
      {"kind 2 nothing", 2, none, tf(2), "", "", "", {}, 2},
  };
  // All cases run on the texts of the parameter values; the region values get a check of their own
  // at the end.
  const auto& t = qxdbobj::ParamValueTexts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTrendQuery q;
    ASSERT_EQ(qxdbobj::BuildTrendQuery(t, c.sel, c.kind, c.filter, &q), S_OK);
    std::string expected;
    // Reads by identity have one format whatever the filter, reads of values alone have a fixed
    // text, and the joined formats take the join condition first and then the join word twice.
    if (c.kind == 2) expected = fill(t.identityFormat, c.j) + c.sqlTail;
    else if (c.filter.join == 2) expected = u8(c.kind == 1 ? t.records : t.recordsWithData) + c.sqlTail;
    else expected = fill(c.kind == 1 ? t.joinedRecordsFormat : t.joinedRecordsWithDataFormat, c.j, c.word, c.word) + c.sqlTail;
    EXPECT_EQ(u8(q.sql), expected);
    // The names are compared in binding order, single parameters before lists. A list is marked
    // with "[]", so an identity list ends the expectation as "ids[]".
    std::vector<std::string> names;
    for (const auto& p : q.params) names.push_back(u8(p.name));
    for (const auto& l : q.lists) names.push_back(u8(l.first) + "[]");
    EXPECT_EQ(names, c.bound);
    EXPECT_EQ(q.mode, c.mode);
  }
  // A negative setting is bound as NULL; no number is written into the text.
  TTrendQuery q;
  // Unlike 0, which adds no condition, -4 does add one, so exactly one parameter is expected here.
  ASSERT_EQ(qxdbobj::BuildTrendQuery(t, TSelection{-4, 0, 0, 0}, 1, tf(2), &q), S_OK);
  ASSERT_EQ(q.params.size(), 1u);
  EXPECT_TRUE(q.params[0].null);
  // The identity travels in the bound list, so the text has to stay free of its digits.
  ASSERT_EQ(qxdbobj::BuildTrendQuery(t, none, 2, tf(2, false, false, 0, {123456}), &q), S_OK);
  EXPECT_EQ(u8(q.sql).find("123456"), std::string::npos);
  // Unknown kinds, and reads by identity with machine events, are refused.
  EXPECT_EQ(qxdbobj::BuildTrendQuery(t, none, 3, tf(2), &q), E_NOTIMPL);
  // Kind 2 is served with join 2 alone; both the inner and the full join are turned down here.
  EXPECT_EQ(qxdbobj::BuildTrendQuery(t, none, 2, tf(1), &q), E_NOTIMPL);
  EXPECT_EQ(qxdbobj::BuildTrendQuery(t, none, 2, tf(0), &q), E_NOTIMPL);
  // The region values compare their own column.
  ASSERT_EQ(qxdbobj::BuildTrendQuery(qxdbobj::ParamRegionValueTexts(), TSelection{3, 0, 0, 0}, 1, tf(2), &q), S_OK);
  // This column text has no spaces of its own, so the condition has single spaces where those of
  // the parameter values have double ones.
  EXPECT_EQ(u8(q.sql), u8(qxdbobj::ParamRegionValueTexts().records) + "  WHERE prv.param_region_id = :p4");
}

namespace {

// Five rising times, 10 units apart. The random histories further down use the same grid, where
// step 0 is kT1 and step 4 is kT5.
constexpr LONGLONG kT1 = 130000000000000000LL, kT2 = kT1 + 10, kT3 = kT1 + 20, kT4 = kT1 + 30, kT5 = kT1 + 40;

qx::ComPtr<IObjectSet> objectSet() {
  qx::ComPtr<IObjectSet> s;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, s.put_void()), S_OK);
  return s;
}

// The schema has to be added first: it ties the class to the key, and the member is then fetched
// by that key. The IID passed must be the one of I, since the pointer is filled through an untyped
// address.
template <class I>
qx::ComPtr<I> addMember(IObjectSet* s, const CLSID& cls, const IID& itf, const GUID& key) {
  EXPECT_EQ(s->AddSchema(&cls, &itf, &key), S_OK);
  qx::ComPtr<I> m;
  EXPECT_EQ(s->GetMember(&key, itf, m.put_void()), S_OK);
  return m;
}

// A value for Insert or Update: one float under the key that the rows of a read use for the value
// as well.
qx::ComPtr<IUnknown> paramData(float v) {
  auto s = objectSet();
  addMember<IFloatScalar>(s.get(), CLSID_FloatScalar, IID_IFloatScalar, IID_IDbParamData)->SetValue(v);
  return s.query<IUnknown>();
}

// A region value needs both keys. The region number is stored from this object, not from the
// setting of the value class, and is what a later SetSettingId compares with.
qx::ComPtr<IUnknown> regionData(LONG region, LONG alarm) {
  auto s = objectSet();
  addMember<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar, IID_IDbParamRegionId)->SetValue(ULONG(region));
  addMember<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar, IID_IDbAlarmId)->SetValue(ULONG(alarm));
  return s.query<IUnknown>();
}

// Builds the filter object that OpenIterator takes, one member for each part of the filter, found
// by its key. The list and the time member are present even when they carry nothing, so an empty
// list and an open span are passed as such.
qx::ComPtr<IUnknown> filter(LONG join, LONG order = 0, std::vector<LONG> ids = {}, LONGLONG t1 = 0, LONGLONG t2 = 0,
                            LONG first = 0) {
  auto s = objectSet();
  // This member turns the read into a look-up of the first rows. It is left out for 0, so the same
  // helper serves the plain reads.
  if (first) addMember<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar, IID_ILookupTrendFilter)->SetValue(ULONG(first));
  addMember<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar, IID_IIntScalar)->SetValue(ULONG(join));
  addMember<IIntScalar>(s.get(), CLSID_IntScalar, IID_IIntScalar, IID_IOrderTrendFilter)->SetValue(ULONG(order));
  auto a = addMember<IIntArray>(s.get(), CLSID_IntArray, IID_IIntArray, IID_IIdentTrendFilter);
  for (LONG id : ids) a->Add(ULONG(id));
  auto t = addMember<ITimeTrendFilter>(s.get(), CLSID_TimeTrendFilter, IID_ITimeTrendFilter, IID_ITimeTrendFilter);
  // The setter takes the low and the high half. The shift is done on the unsigned value to get the
  // high half without sign bits. A time of 0 is not set at all and leaves that end of the span
  // open.
  if (t1) t->SetBeginTime(DWORD(t1), DWORD(uint64_t(t1) >> 32));
  if (t2) t->SetEndTime(DWORD(t2), DWORD(uint64_t(t2) >> 32));
  return s.query<IUnknown>();
}

// One row of any mode. Fields that a mode does not carry keep the defaults given here, so a test
// should compare only what its mode delivers.
struct TrendRow {
  LONG event = 0, data = 0, inspection = 0;
  uint64_t time = 0, inspectionTime = 0;
  std::string comment;
  float value = 0;
  LONG alarm = 0;
  // Orders by event, data and inspection, the same fields in the same order as the tuples of the
  // joined tests, so that sorted rows and sorted tuples line up.
  bool operator<(const TrendRow& o) const {
    return std::tie(event, data, inspection) < std::tie(o.event, o.data, o.inspection);
  }
};

// A missing member gives -999, which cannot be mistaken for the -1 and 0 that joined rows really
// contain.
LONG intAt(IObjectArray* a, DWORD r, const GUID& key) {
  qx::ComPtr<IIntScalar> s;
  EXPECT_EQ(a->GetMember(r, &key, IID_IIntScalar, s.put_void()), S_OK);
  return s ? LONG(s->GetValue()) : -999;
}
// All bits set stands for a missing member here, because 0 is an expected time for rows without an
// event or an inspection.
uint64_t timeAt(IObjectArray* a, DWORD r, const GUID& key) {
  qx::ComPtr<ITimeScalar> s;
  EXPECT_EQ(a->GetMember(r, &key, IID_ITimeScalar, s.put_void()), S_OK);
  return s ? s->GetValue() : ~0ull;
}

// The rows of the array as the mode lays them out.
std::vector<TrendRow> rowsOf(IObjectArray* a, LONG mode, bool region = false) {
  // Each mode has its own set of members, and asking for one that a mode lacks would fail the
  // test. So the mode passed must be the one that the read really gives: 1, 2, 6, 256 or 257.
  std::vector<TrendRow> rows;
  for (DWORD r = 0; r < a->GetCount(); ++r) {
    TrendRow t;
    t.event = intAt(a, r, IID_IDbEventId);
    t.data = intAt(a, r, IID_IDbDataId);
    // Rows read by identity have neither a time nor a comment.
    if (mode != 2) {
      t.time = timeAt(a, r, IID_IDbTime);
      qx::ComPtr<IIntEnum> c;
      // The comment is the description text of this member; a NULL in the database arrives as an
      // empty string.
      EXPECT_EQ(a->GetMember(r, &IID_IDbComment, IID_IIntEnum, c.put_void()), S_OK);
      if (c) t.comment = u8(c->GetDescription());
    }
    if (mode == 256 || mode == 257) {
      t.inspectionTime = timeAt(a, r, IID_IDbInspectionTime);
      t.inspection = intAt(a, r, IID_IDbInspectionId);
    }
    if (mode == 6 || mode == 257 || mode == 2) {
      if (region) {
        // For region values this key holds the alarm number, not the region: a value stored with
        // regionData(40, 3) is expected back as 3.
        t.alarm = intAt(a, r, IID_IDbParamRegionId);
      } else {
        qx::ComPtr<IFloatScalar> f;
        EXPECT_EQ(a->GetMember(r, &IID_IDbParamData, IID_IFloatScalar, f.put_void()), S_OK);
        if (f) t.value = f->GetValue();
      }
    }
    rows.push_back(t);
  }
  return rows;
}

}  // namespace

// Three inspections of machine 1 and one of machine 2; point events of point setting 10 with and
// without a sub-machine, linked to an inspection or not; parameter values of setting 100 (one of
// setting 200).
class DbObjValues : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    // A skip or a fatal failure in the base only returns from its own SetUp, so it has to be
    // checked here before the connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Inspections me1_, me2_ and me4_ belong to machine 1 at kT1, kT2 and kT5, and me3_ to machine
    // 2 at kT3. The machine is state of the object and holds for the inserts that follow it, which
    // is why me4_ comes before me3_.
    auto me = connected<IDBMachineEvent>(CLSID_DBMachineEvent);
    me->SetEventMachine(1);
    ASSERT_EQ(me->InsertEvent(kT1, nullptr, 8, 3, 1, &me1_), S_OK) << lastError();
    ASSERT_EQ(me->InsertEvent(kT2, nullptr, 8, 3, 1, &me2_), S_OK);
    ASSERT_EQ(me->InsertEvent(kT5, nullptr, 8, 3, 1, &me4_), S_OK);
    me->SetEventMachine(2);
    ASSERT_EQ(me->InsertEvent(kT3, nullptr, 8, 3, 1, &me3_), S_OK);
    auto pe = connected<IDBPointEvent>(CLSID_DBPointEvent);
    auto link = connected<IDBEventLink>(CLSID_DBEventLink);
    param_ = connected<IDBDataValue>(CLSID_DBParamValue);
    ASSERT_TRUE(param_);
    param_->SetSettingId(100);
    // Stores a point event, links it to an inspection unless that is 0, and then stores its value
    // under the current setting. The event has to come first, as both the link and the value need
    // its identity. A failed assertion leaves only this lambda.
    auto event = [&](LONG machine, LONG sub, LONGLONG time, LONG inspection, float value, LONG* id, LONG* valueId,
                     const char16_t* comment) {
      pe->SetEventPoint(10, machine, sub);
      ASSERT_EQ(pe->InsertEvent(time, -1, 0, nullptr, id), S_OK) << lastError();
      if (inspection) {
        ASSERT_EQ(link->LinkMachinePointEvents(*id, inspection, 4, nullptr, nullptr), S_OK);
      }
      ASSERT_EQ(param_->Insert(*id, paramData(value).get(), comment, valueId), S_OK) << lastError();
    };
    // Of these five, the default selection set below keeps pe1_, pe2_ and pe5_: pe3_ has a
    // sub-machine and pe4_ another machine. No event is linked to me4_, and pe5_ has no
    // inspection.
    event(1, -1, kT1, me1_, 1.5f, &pe1_, &v1_, u"first");
    event(1, -1, kT2, me2_, 2.5f, &pe2_, &v2_, nullptr);
    event(1, 5, kT2, me2_, 3.5f, &pe3_, &v3_, nullptr);
    event(2, -1, kT3, me3_, 4.5f, &pe4_, &v4_, nullptr);
    event(1, -1, kT4, 0, 5.5f, &pe5_, &v5_, nullptr);
    param_->SetSettingId(200);
    // A second value on pe1_ under another setting. It shows up as soon as the setting condition
    // is lifted.
    ASSERT_EQ(param_->Insert(pe1_, paramData(9.5f).get(), nullptr, &other_), S_OK);
    param_->SetSettingId(100);
    // The selection the tests start from: setting 100, point setting 10, machine 1, no
    // sub-machine. Tests that change it get a new fixture, so nothing carries over to the next
    // one.
    param_->SetPointSettingId(10);
    param_->SetMachineId(1);
    param_->SetSubMachineId(-1);
  }

  template <class I>
  qx::ComPtr<I> connected(const CLSID& clsid) {
    // An object has to be given its source before use; without one a read fails, as the last test
    // of the file shows.
    auto o = dbobjtest::create(clsid);
    EXPECT_EQ(o.query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
    return o.query<I>();
  }

  // Every row of a read, in blocks of two.
  std::vector<TrendRow> read(IDBDataValue* v, IUnknown* f, LONG kind, LONG mode, bool region = false) {
    // Blocks of two make a read of three rows cross a block boundary, so the iterator has to go on
    // where it stopped.
    qx::ComPtr<ITrendDataIterator> it;
    EXPECT_EQ(v->OpenIterator(f, kind, IID_ITrendDataIterator, it.put_void()), S_OK) << lastError();
    std::vector<TrendRow> all;
    if (!it) return all;
    for (;;) {
      qx::ComPtr<IObjectArray> a;
      HRESULT hr = it->Next(2, IID_IObjectArray, a.put_void());
      // S_FALSE means that fewer rows came than were asked for. Its block is still added below
      // before the loop ends; with an even number of rows it may be empty.
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
      if (!a) break;
      auto rows = rowsOf(a.get(), mode, region);
      all.insert(all.end(), rows.begin(), rows.end());
      if (hr != S_OK) break;
    }
    return all;
  }

  qx::ComPtr<IDBDataValue> param_;
  LONG me1_ = 0, me2_ = 0, me3_ = 0, me4_ = 0;
  LONG pe1_ = 0, pe2_ = 0, pe3_ = 0, pe4_ = 0, pe5_ = 0;
  LONG v1_ = 0, v2_ = 0, v3_ = 0, v4_ = 0, v5_ = 0, other_ = 0;
};

TEST_P(DbObjValues, ValuesOnlyReadsFollowTheSelection) {
  // Three of the six values remain: v3_ falls out by its sub-machine, v4_ by its machine and
  // other_ by its setting.
  auto rows = read(param_.get(), filter(2, 1).get(), 1, 1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].event, pe1_);
  EXPECT_EQ(rows[0].data, v1_);
  EXPECT_EQ(rows[0].time, uint64_t(kT1));
  EXPECT_EQ(rows[0].comment, "first");
  EXPECT_EQ(rows[1].data, v2_);
  EXPECT_EQ(rows[1].comment, "");  // NULL
  EXPECT_EQ(rows[2].data, v5_);

  // Descending, with values and a time span.
  rows = read(param_.get(), filter(2, 2, {}, kT2, kT4).get(), 6, 6);
  // Both ends of the span are inclusive: v2_ at kT2 and v5_ at kT4 stay, and only v1_ at kT1 is
  // cut off.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].data, v5_);
  EXPECT_EQ(rows[0].value, 5.5f);
  EXPECT_EQ(rows[1].data, v2_);

  // The sub-machine 5 and machine 2 (and no restriction at all).
  param_->SetSubMachineId(5);
  rows = read(param_.get(), filter(2).get(), 1, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].data, v3_);
  // A new object has zeros for its whole selection, and a null filter is accepted, so all six
  // values come back, including other_ of setting 200.
  auto all = connected<IDBDataValue>(CLSID_DBParamValue);
  EXPECT_EQ(read(all.get(), nullptr, 1, 1).size(), 6u);
}

TEST_P(DbObjValues, JoinedReadsCarryTheInspection) {
  // Inner: only values of an inspection of machine 1.
  auto rows = read(param_.get(), filter(1, 1).get(), 1, 256);
  // The inner join drops v5_, whose event has no inspection, and leaves v1_ and v2_.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::make_tuple(rows[0].event, rows[0].inspection, rows[0].inspectionTime),
            std::make_tuple(pe1_, me1_, uint64_t(kT1)));
  EXPECT_EQ(std::make_tuple(rows[1].event, rows[1].inspection), std::make_tuple(pe2_, me2_));
  EXPECT_EQ(rows[0].comment, "first");

  // Full: also the value without an inspection (-1, time 0).
  auto triples = [](std::vector<TrendRow> rows) {
    // The rows are sorted first because these reads ask for no order, so none may be relied on.
    std::sort(rows.begin(), rows.end());
    std::vector<std::tuple<LONG, LONG, LONG>> got;
    for (const auto& r : rows) got.emplace_back(r.event, r.data, r.inspection);
    return got;
  };
  auto sorted = [](std::vector<std::tuple<LONG, LONG, LONG>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  rows = read(param_.get(), filter(0).get(), 1, 256);
  EXPECT_EQ(triples(rows), sorted({{pe1_, v1_, me1_}, {pe2_, v2_, me2_}, {pe5_, v5_, -1}}));
  // Without a setting condition in the WHERE clause the inspections of machine 1 without a value
  // of this selection come too (no event, no value: 0): the one without point events, and the
  // one whose other point event has a sub-machine.
  param_->SetSettingId(0);
  // Six rows: lifting the setting adds other_ on pe1_, and the two inspections without a matching
  // value follow. me3_ stays away, as it belongs to machine 2.
  EXPECT_EQ(triples(read(param_.get(), filter(0).get(), 1, 256)),
            sorted({{pe1_, v1_, me1_}, {pe1_, other_, me1_}, {pe2_, v2_, me2_}, {pe5_, v5_, -1}, {0, 0, me2_},
                    {0, 0, me4_}}));
  // In time order the inspections without an event (time 0) come first ascending and last
  // descending on both engines, and the first rows of a read are the first of that order.
  for (LONG order : {1, 2}) {
    SCOPED_TRACE(order);
    const auto ordered = read(param_.get(), filter(0, order).get(), 1, 256);
    // The same six rows as above, now with an order.
    ASSERT_EQ(ordered.size(), 6u);
    for (size_t k = 1; k < ordered.size(); ++k)
      EXPECT_TRUE(order == 1 ? ordered[k - 1].time <= ordered[k].time : ordered[k - 1].time >= ordered[k].time) << k;
    // Only two rows are wanted. Ascending these are the two inspections without an event, both
    // with time 0; descending they are the values at kT4 and kT2. Only the times are compared,
    // because rows of equal time may change places.
    const auto some = read(param_.get(), filter(0, order, {}, 0, 0, 2).get(), 1, 256);
    ASSERT_EQ(some.size(), 2u);
    for (size_t k = 0; k < 2; ++k) EXPECT_EQ(some[k].time, ordered[k].time) << k;
  }
  // Restores the setting. The loop below looks at rows, which still holds the full read made with
  // setting 100.
  param_->SetSettingId(100);
  for (const auto& r : rows)
    if (r.inspection == -1) {
      EXPECT_EQ(r.inspectionTime, 0u);
    }

  // Kind 6 with the inspection: mode 257 carries the value too.
  rows = read(param_.get(), filter(1, 1).get(), 6, 257);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].value, 2.5f);
  EXPECT_EQ(rows[1].inspection, me2_);
}

TEST_P(DbObjValues, ReadsByIdentity) {
  // The machine and the sub-machine must be lifted, or v4_ of machine 2 and v3_ of sub-machine 5
  // could not be found by their identities.
  param_->SetMachineId(0);
  param_->SetSubMachineId(0);
  // The list is out of order on purpose: the result follows the event identity descending, v4_,
  // v3_, v1_, and not the list.
  auto rows = read(param_.get(), filter(2, 2, {v1_, v4_, v3_}).get(), 2, 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::make_tuple(rows[0].event, rows[0].data, rows[0].value), std::make_tuple(pe4_, v4_, 4.5f));
  EXPECT_EQ(rows[2].data, v1_);
  // An empty list reads every value of the selected point events.
  EXPECT_EQ(read(param_.get(), filter(2).get(), 2, 2).size(), 5u);
  qx::ComPtr<ITrendDataIterator> it;
  // The refusals of the statement builder must reach the caller unchanged and leave the iterator
  // pointer empty.
  EXPECT_EQ(param_->OpenIterator(filter(1).get(), 2, IID_ITrendDataIterator, it.put_void()), E_NOTIMPL);
  EXPECT_EQ(param_->OpenIterator(nullptr, 3, IID_ITrendDataIterator, it.put_void()), E_NOTIMPL);
  EXPECT_FALSE(it);
}

// The look-up (the first rows of a span with an inspection join) against the read without it,
// over random histories: events before, at and after their inspections, of two machines, with and
// without a sub-machine, linked to none, one or two inspections, many at the same time. Its rows
// are exactly the read's, and its first rows the read's first ones (rows of one time in any
// order).
TEST_P(DbObjValues, TheLookUpGivesExactlyTheRowsOfTheRead) {
  // Sorting by all five compared fields makes two reads with the same rows line up position by
  // position, even where times are equal.
  auto sorted = [](std::vector<TrendRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const TrendRow& a, const TrendRow& b) {
      return std::tie(a.event, a.data, a.inspection, a.time, a.inspectionTime) <
             std::tie(b.event, b.data, b.inspection, b.time, b.inspectionTime);
    });
    return rows;
  };
  // Compares the same five fields as the sort above; value and comment are left out, as kind 1
  // carries no value.
  auto same = [](const TrendRow& a, const TrendRow& b) {
    return std::tie(a.event, a.data, a.inspection, a.time, a.inspectionTime) ==
           std::tie(b.event, b.data, b.inspection, b.time, b.inspectionTime);
  };
  // Changes the setting of the shared object as a side effect, so every selection below sets all
  // four parts anew.
  auto value = [&](LONG setting, LONG event) {
    param_->SetSettingId(setting);
    LONG id = 0;
    ASSERT_EQ(param_->Insert(event, paramData(1.0f).get(), nullptr, &id), S_OK) << lastError();
  };
  // A fixed seed for each backend: repeated runs of one build draw the same histories.
  std::mt19937 random(20240611u + (pg() ? 1u : 0u));
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto at = [&](int step) { return kT1 + 10LL * step; };
  auto me = connected<IDBMachineEvent>(CLSID_DBMachineEvent);
  auto pe = connected<IDBPointEvent>(CLSID_DBPointEvent);
  auto link = connected<IDBEventLink>(CLSID_DBEventLink);
  std::vector<LONG> inspections = {me1_, me2_, me3_, me4_};
  // Inspections 2 and 5 of the eight go to machine 2, the other six to machine 1. With only twelve
  // steps for all times, equal times are frequent.
  for (int i = 0; i < 8; ++i) {
    me->SetEventMachine(i % 3 == 2 ? 2 : 1);
    LONG id = 0;
    ASSERT_EQ(me->InsertEvent(at(pick(12)), nullptr, 8, 3, 1, &id), S_OK) << lastError();
    inspections.push_back(id);
  }
  for (int i = 0; i < 60; ++i) {
    // About one event in five gets the other point setting, one in four the other machine and one
    // in three a sub-machine, so each condition of a selection has rows to reject.
    pe->SetEventPoint(pick(5) == 0 ? 11 : 10, pick(4) == 0 ? 2 : 1, pick(3) == 0 ? 5 : -1);
    LONG event = 0;
    ASSERT_EQ(pe->InsertEvent(at(pick(12)), -1, 0, nullptr, &event), S_OK) << lastError();
    // A quarter of the events stays without a link; of the rest one in five gets two. The
    // inspection is drawn freely, so it may belong to another machine or lie before or after the
    // event.
    for (int links = pick(4) == 0 ? 0 : pick(5) == 0 ? 2 : 1; links > 0; --links)
      ASSERT_EQ(link->LinkMachinePointEvents(event, inspections[size_t(pick(int(inspections.size())))], 4, nullptr,
                                             nullptr),
                S_OK)
          << lastError();
    // The two draws are independent: an event can have values of both settings, of one or of none.
    if (pick(5) != 0) value(100, event);
    if (pick(4) == 0) value(200, event);
  }
  struct Selection {
    LONG setting, pointSetting, machine, sub;
  };
  // Two selections with all four parts, one without the setting, where inspections without a value
  // can appear in full joins, and one with the setting alone.
  const Selection selections[] = {{100, 10, 1, -1}, {100, 10, 1, 5}, {0, 10, 1, -1}, {100, 0, 0, 0}};
  int compared = 0, nonEmpty = 0;
  for (const Selection& sel : selections) {
    param_->SetSettingId(sel.setting);
    param_->SetPointSettingId(sel.pointSetting);
    param_->SetMachineId(sel.machine);
    param_->SetSubMachineId(sel.sub);
    for (int round = 0; round < 12; ++round) {
      // Only joins 0 and 1 are drawn, since join 2 carries no inspection, and only the orders 1
      // and 2, ascending and descending.
      const LONG join = pick(2), kind = pick(2) == 0 ? 1 : 6, order = 1 + pick(2);
      const LONG mode = kind == 1 ? 256 : 257;
      // The steps run from -1 to 12, one beyond the events at each end. The start can also fall
      // after the end, which makes an empty span that both reads have to agree on.
      LONGLONG t1 = at(pick(14) - 1), t2 = at(pick(14) - 1);
      if (round % 4 == 1) t1 = 0;  // an open start
      if (round % 4 == 2) t2 = 0;  // an open end
      SCOPED_TRACE(::testing::Message() << "setting " << sel.setting << " machine " << sel.machine << " sub "
                                        << sel.sub << " join " << join << " kind " << kind << " order " << order
                                        << " t1 " << t1 << " t2 " << t2);
      const auto all = read(param_.get(), filter(join, order, {}, t1, t2).get(), kind, mode);
      const auto expected = sorted(all);
      // The limit is far above the number of rows these histories can give, so the look-up has to
      // return the complete read.
      const auto looked = sorted(read(param_.get(), filter(join, order, {}, t1, t2, 100000).get(), kind, mode));
      ASSERT_EQ(looked.size(), expected.size());
      EXPECT_TRUE(std::equal(looked.begin(), looked.end(), expected.begin(), same));
      for (LONG first : {1, 3}) {
        const auto some = read(param_.get(), filter(join, order, {}, t1, t2, first).get(), kind, mode);
        // A span may hold fewer rows than asked for: with two rows and a limit of 3, two are
        // expected.
        ASSERT_EQ(some.size(), std::min(all.size(), size_t(first)));
        for (size_t k = 0; k < some.size(); ++k) {
          // Position by position only the time is fixed. Which of several rows with the same time
          // comes first is open, so the row itself just has to occur somewhere in the read.
          EXPECT_EQ(some[k].time, all[k].time) << "row " << k;
          EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const TrendRow& r) { return same(r, some[k]); }));
        }
      }
      ++compared;
      if (!all.empty()) ++nonEmpty;
    }
  }
  // There are 48 comparisons, four selections with twelve rounds each, so at least 25 must have
  // rows; otherwise equal but empty results could pass for agreement.
  EXPECT_GT(nonEmpty, compared / 2);  // the histories give the spans something to keep
}

TEST_P(DbObjValues, IteratorCountsSkipResetAndState) {
  qx::ComPtr<ITrendDataIterator> it;
  ASSERT_EQ(param_->OpenIterator(filter(2, 1).get(), 1, IID_ITrendDataIterator, it.put_void()), S_OK);
  LONG state = -1;
  EXPECT_EQ(it->GetResultState(nullptr), E_INVALIDARG);
  EXPECT_EQ(it->GetResultState(&state), S_OK);
  EXPECT_EQ(state, 1);
  qx::ComPtr<IObjectArray> a;
  // Asking for 0 rows succeeds with an empty array and moves nothing: the three rows are still all
  // there for the calls below.
  EXPECT_EQ(it->Next(0, IID_IObjectArray, a.put_void()), S_OK);
  EXPECT_EQ(a->GetCount(), 0u);
  a = nullptr;
  EXPECT_EQ(it->Next(1, IID_IObjectArray, a.put_void()), S_OK);
  qx::ComPtr<IObjectArray> first = a;
  a = nullptr;
  // A count of -1 takes all remaining rows, two after the single one above, and reports S_OK even
  // though it reaches the end.
  EXPECT_EQ(it->Next(-1, IID_IObjectArray, a.put_void()), S_OK);
  EXPECT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(first->GetCount(), 1u);  // each block is a fresh array
  a = nullptr;
  // At the end the result is S_FALSE together with an empty array, not a null pointer.
  EXPECT_EQ(it->Next(5, IID_IObjectArray, a.put_void()), S_FALSE);
  EXPECT_EQ(a->GetCount(), 0u);
  a = nullptr;
  EXPECT_EQ(it->Reset(), S_OK);
  // After the reset the first row is skipped, so the next block starts with v2_.
  EXPECT_EQ(it->Skip(1), S_OK);
  EXPECT_EQ(it->Next(-1, IID_IObjectArray, a.put_void()), S_OK);
  EXPECT_EQ(rowsOf(a.get(), 1)[0].data, v2_);
  // Skipping with -1 goes to the end and succeeds even when no row is left.
  EXPECT_EQ(it->Skip(-1), S_OK);
  qx::ComPtr<ITrendDataIterator> clone;
  EXPECT_EQ(it->Clone(clone.put()), E_NOTIMPL);
  qx::ComPtr<IUnknown> unk;
  EXPECT_EQ(it->Next(1, IID_IDBDataValue, unk.put_void()), E_NOINTERFACE);
}

TEST_P(DbObjValues, TheZeroDateTimeReadsAsNoTime) {
  auto pe = connected<IDBPointEvent>(CLSID_DBPointEvent);
  // Point setting 11 is used by no other event of the fixture, so the read below finds this row
  // alone.
  pe->SetEventPoint(11, 1, -1);
  LONG id = 0, v = 0;
  ASSERT_EQ(pe->InsertEvent(LONGLONG(qxdbobj::kZeroDateTime), -1, 0, nullptr, &id), S_OK);
  ASSERT_EQ(param_->Insert(id, paramData(1).get(), nullptr, &v), S_OK);
  param_->SetPointSettingId(11);
  auto rows = read(param_.get(), nullptr, 1, 1);
  ASSERT_EQ(rows.size(), 1u);
  // The stored zero date must come back as 0, not as the constant that was written.
  EXPECT_EQ(rows[0].time, 0u);
}

TEST_P(DbObjValues, ParameterValuesInsertUpdateAndGroupIndex) {
  std::string w = "SELECT * FROM tparam_values WHERE param_value_id=" + std::to_string(v1_);
  // Insert, which SetUp used for this value, takes no group index and leaves the column NULL.
  EXPECT_EQ(col(row(arvtest::u16(w)).get(), u"param_group_index"), "NULL");
  // The rows of this part get setting 150 so that the later reads with setting 100 still find just
  // three values.
  param_->SetSettingId(150);
  ASSERT_EQ(param_->InsertValue(pe2_, paramData(7.0f).get(), 3, u"grouped"), S_OK);
  EXPECT_EQ(col(row(u"SELECT * FROM tparam_values WHERE comment='grouped'").get(), u"param_group_index"), "3");
  // A group index of -1 is stored as NULL, whereas the 3 above is stored as it is.
  ASSERT_EQ(param_->InsertValue(pe2_, paramData(7.0f).get(), -1, u"ungrouped"), S_OK);
  EXPECT_EQ(col(row(u"SELECT * FROM tparam_values WHERE comment='ungrouped'").get(), u"param_group_index"), "NULL");
  EXPECT_EQ(col(row(u"SELECT * FROM tparam_values WHERE comment='ungrouped'").get(), u"param_setting_id"), "150");
  param_->SetSettingId(100);

  // Comment only; then comment and value; then nothing.
  ASSERT_EQ(param_->Update(nullptr, 0, v2_, u"note"), S_OK);
  ASSERT_EQ(param_->Update(paramData(8.25f).get(), 0, v1_, u"changed"), S_OK);
  // With neither data nor comment the call succeeds and must leave the row alone; the check of
  // "changed" below proves it.
  ASSERT_EQ(param_->Update(nullptr, 0, v1_, nullptr), S_OK);
  auto rows = read(param_.get(), filter(2, 1).get(), 6, 6);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::make_tuple(rows[0].value, rows[0].comment), std::make_tuple(8.25f, std::string("changed")));
  EXPECT_EQ(std::make_tuple(rows[1].value, rows[1].comment), std::make_tuple(2.5f, std::string("note")));

  // A data object without the value key: the QueryInterface code from Insert (identity -1, no
  // row), E_FAIL from Update after the comment is written.
  LONG id = 77;
  // The 77 above is there to be overwritten: a failed insert has to set the identity to -1.
  auto empty = objectSet();
  EXPECT_EQ(param_->Insert(pe1_, empty.get(), nullptr, &id), E_NOINTERFACE);
  EXPECT_EQ(id, -1);
  // The comment is written before the data object is looked at and is not taken back when that
  // fails, so a caller may find the comment changed after an error.
  EXPECT_EQ(param_->Update(empty.get(), 0, v2_, u"kept"), E_FAIL);
  rows = read(param_.get(), filter(2, 1).get(), 6, 6);
  EXPECT_EQ(rows[1].comment, "kept");
  EXPECT_EQ(rows[1].value, 2.5f);

  // An identity that names no value fails and writes nothing.
  EXPECT_EQ(param_->Update(paramData(1.0f).get(), 0, 999999, u"lost"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(read(param_.get(), filter(2, 1).get(), 6, 6).size(), 3u);
}

TEST_P(DbObjValues, PhaseValuesHaveNoGroupIndex) {
  auto phase = connected<IDBDataValue>(CLSID_DBPhaseValue);
  ASSERT_TRUE(phase);
  phase->SetSettingId(300);
  LONG a = 0;
  // This class shares the interface of the parameter values, but its table is read without any
  // group index.
  ASSERT_EQ(phase->Insert(pe1_, paramData(45.0f).get(), u"p", &a), S_OK) << lastError();
  // The group index 3 is accepted without an error.
  ASSERT_EQ(phase->InsertValue(pe2_, paramData(90.0f).get(), 3, nullptr), S_OK) << lastError();
  // A null comment keeps the stored one: the read below finds the new value 50 still with "p".
  ASSERT_EQ(phase->Update(paramData(50.0f).get(), 0, a, nullptr), S_OK);
  auto rows = read(phase.get(), filter(2, 1).get(), 6, 6);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::make_tuple(rows[0].data, rows[0].value, rows[0].comment), std::make_tuple(a, 50.0f, std::string("p")));
  EXPECT_EQ(rows[1].value, 90.0f);
  // Until here the object had no machine condition. Both events belong to machine 1 and are linked
  // to inspections, so the inner join keeps two rows.
  phase->SetMachineId(1);
  rows = read(phase.get(), filter(1).get(), 6, 257);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(read(phase.get(), filter(2, 0, {a}).get(), 2, 2).size(), 1u);
}

TEST_P(DbObjValues, RegionValuesStoreTheirCommentAndServeEveryMode) {
  auto region = connected<IDBDataValue>(CLSID_DBParamRegionValue);
  ASSERT_TRUE(region);
  LONG a = 0;
  // No setting has been given to the object yet, as the region comes from the data object.
  ASSERT_EQ(region->Insert(pe1_, regionData(40, 3).get(), u"alarm", &a), S_OK) << lastError();
  ASSERT_EQ(region->InsertValue(pe5_, regionData(40, 2).get(), 0, nullptr), S_OK) << lastError();
  ASSERT_EQ(region->InsertValue(pe2_, regionData(41, 1).get(), 0, nullptr), S_OK);
  // From here on the setting compares the region: the two values of region 40 remain and that of
  // region 41 is left out.
  region->SetSettingId(40);
  auto rows = read(region.get(), filter(2, 1).get(), 6, 6, true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::make_tuple(rows[0].data, rows[0].alarm, rows[0].comment), std::make_tuple(a, 3L, std::string("alarm")));
  EXPECT_EQ(rows[1].alarm, 2);
  // The data object is ignored by Update; the comment changes.
  ASSERT_EQ(region->Update(regionData(40, 1).get(), 0, a, u"seen"), S_OK);
  rows = read(region.get(), filter(2, 1).get(), 6, 6, true);
  EXPECT_EQ(std::make_tuple(rows[0].alarm, rows[0].comment), std::make_tuple(3L, std::string("seen")));
  // Mode 256: the columns of mode 1 and the inspection.
  region->SetMachineId(1);
  rows = read(region.get(), filter(1, 1).get(), 1, 256, true);
  // Of the two values of region 40 only the one on pe1_ has an inspection; pe5_ has none and drops
  // out of the inner join.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::make_tuple(rows[0].event, rows[0].data, rows[0].inspection, rows[0].comment),
            std::make_tuple(pe1_, a, me1_, std::string("seen")));
  rows = read(region.get(), filter(2, 0, {a}).get(), 2, 2, true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].alarm, 3);
  // Without the alarm key: the QueryInterface code.
  auto partial = objectSet();
  // Only the region key is present, so the insert fails on the missing alarm and sets the identity
  // to -1.
  addMember<IIntScalar>(partial.get(), CLSID_IntScalar, IID_IIntScalar, IID_IDbParamRegionId);
  LONG id = 5;
  EXPECT_EQ(region->Insert(pe1_, partial.get(), nullptr, &id), E_NOINTERFACE);
  EXPECT_EQ(id, -1);
}

// The test that follows is covered as well: googletest combines instantiations with all tests of
// the suite when it starts, wherever they stand in the source.
ARV_INSTANTIATE(DbObjValues);

// A getter that fails ends Next with its code; the rows read before stay, the failed one is not
// handed out. (SQLite alone keeps a text in a float column.)
TEST_P(DbObjValues, AFailingGetterEndsTheBlockWithItsCode) {
  if (pg()) GTEST_SKIP() << "PostgreSQL refuses a text in a float column";
  // The damaged value is v2_, the second of three in ascending order, so one good row comes before
  // it.
  exec(conn_.get(), u"UPDATE tparam_values SET param_value='bad' WHERE param_value_id=" +
                        arvtest::u16(std::to_string(v2_)));
  qx::ComPtr<ITrendDataIterator> it;
  ASSERT_EQ(param_->OpenIterator(filter(2, 1).get(), 6, IID_ITrendDataIterator, it.put_void()), S_OK);
  qx::ComPtr<IObjectArray> a;
  EXPECT_EQ(it->Next(-1, IID_IObjectArray, a.put_void()), DISP_E_TYPEMISMATCH);
  // The array is handed out in spite of the failure code. It holds v1_ alone; v5_ behind the
  // damaged row is not reached, although -1 asked for everything.
  ASSERT_TRUE(a);
  auto rows = rowsOf(a.get(), 6);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].data, v1_);
}

TEST(DbObjValueClasses, InterfacesAndErrorInformation) {
  // Pairs each class with the interface it must report error information for.
  struct Case {
    const CLSID* clsid;
    const IID* own;
  } cases[] = {{&CLSID_DBParamValue, &IID_IDBDataValue},      {&CLSID_DBPhaseValue, &IID_IDBDataValue},
               {&CLSID_DBParamRegionValue, &IID_IDBDataValue}, {&CLSID_DBPointEvent, &IID_IDBPointEvent},
               {&CLSID_DBMachineEvent, &IID_IDBMachineEvent},  {&CLSID_DBEventLink, &IID_IDBEventLink}};
  for (const auto& c : cases) {
    auto u = dbobjtest::create(*c.clsid);
    qx::ComPtr<IUnknown> own;
    ASSERT_EQ(u->QueryInterface(*c.own, own.put_void()), S_OK);
    auto se = u.query<ISupportErrorInfo>();
    ASSERT_TRUE(se && u.query<IDBConnectableObject>());
    EXPECT_EQ(se->InterfaceSupportsErrorInfo(*c.own), S_OK);
    EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IDBConnectableObject), S_OK);
    // An interface that the class does not name gets S_FALSE, so a caller cannot take a stale
    // error object for one of this call.
    EXPECT_EQ(se->InterfaceSupportsErrorInfo(IID_IDBStructObject), S_FALSE);
  }
  auto v = dbobjtest::create(CLSID_DBParamValue).query<IDBDataValue>();
  // Without a connection source the read fails with the frame's code and error object.
  qx::ComPtr<ITrendDataIterator> it;
  // The exact code is left open; what counts is that the call fails, gives no iterator and names
  // IDBDataValue as the source of the error.
  EXPECT_TRUE(FAILED(v->OpenIterator(nullptr, 1, IID_ITrendDataIterator, it.put_void())));
  EXPECT_FALSE(it);
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBDataValue);
  // Starts as 1, so the first getter has to write its 0 for the check to pass.
  LONG id = 1;
  // Runs each setter with its getter through member pointers. The parts start at 0, no condition,
  // and a negative number is kept as given: -3 comes back as -3 and is turned into neither 0 nor
  // -1.
  for (auto [set, get] : {std::pair{&IDBDataValue::SetSettingId, &IDBDataValue::GetSettingId},
                          std::pair{&IDBDataValue::SetPointSettingId, &IDBDataValue::GetPointSettingId},
                          std::pair{&IDBDataValue::SetMachineId, &IDBDataValue::GetMachineId},
                          std::pair{&IDBDataValue::SetSubMachineId, &IDBDataValue::GetSubMachineId}}) {
    EXPECT_EQ(((*v).*get)(&id), S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(((*v).*set)(-3), S_OK);
    EXPECT_EQ(((*v).*get)(&id), S_OK);
    EXPECT_EQ(id, -3);
  }
}
