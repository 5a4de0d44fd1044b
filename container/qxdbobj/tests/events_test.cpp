// Point events, machine events and event links on both backends.
#include <gtest/gtest.h>

#include "dbobj_testing.h"
#include "qx/com.h"
#include "qxdbobj/qxdbobj.h"

using arvtest::u16;

// Checks what the event objects write by reading the rows back with SQL. connected ties a new
// object to the fixture's source, and field reads one column as text, so that NULL, "0" and "" can
// be told apart. The point or machine of an event is not an argument of InsertEvent: it is set on
// the object beforehand, and an object that was not told one writes NULL.
class DbObjEvents : public dbobjtest::ContainerDbTest {
 protected:
  // The source is set before the wanted interface is handed out, so a test never holds an object
  // that has not been through SetSource.
  template <class I>
  qx::ComPtr<I> connected(const CLSID& clsid) {
    auto o = dbobjtest::create(clsid);
    EXPECT_EQ(o.query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
    return o.query<I>();
  }
  // Runs the query anew for each column and reads one row of it. isText picks the reader for
  // string columns. The row is released on return, so no read stays open between checks.
  std::string field(const std::string& sql, const char16_t* column, bool isText = false) {
    auto r = row(u16(sql));
    return isText ? text(r.get(), column) : col(r.get(), column);
  }
};

TEST_P(DbObjEvents, PointEventsStoreNegativeIdsAsNullAndReturnTheirIdentity) {
  auto pe = connected<IDBPointEvent>(CLSID_DBPointEvent);
  ASSERT_TRUE(pe);
  LONG id1 = 0, id2 = 0;
  // SetEventPoint has not been called yet, so setting, machine and sub-machine are NULL. Of the
  // two indexes, -1 becomes NULL while 0 is stored as 0: zero is a real value.
  ASSERT_EQ(pe->InsertEvent(130000000000000000LL, -1, 0, nullptr, &id1), S_OK) << lastError();
  std::string where = "SELECT * FROM tpoint_events WHERE point_event_id=" + std::to_string(id1);
  EXPECT_EQ(field(where, u"point_setting_id"), "NULL");
  EXPECT_EQ(field(where, u"machine_id"), "NULL");
  EXPECT_EQ(field(where, u"sub_machine_id"), "NULL");
  EXPECT_EQ(field(where, u"point_event_group_index"), "NULL");
  EXPECT_EQ(field(where, u"point_event_synchro_index"), "0");
  EXPECT_EQ(field(where, u"comment", true), "NULL");

  ASSERT_EQ(pe->SetEventPoint(10, 1, 5), S_OK);
  ASSERT_EQ(pe->InsertEvent(130000000000000001LL, 3, 4, u"", &id2), S_OK) << lastError();
  EXPECT_GT(id2, id1);
  where = "SELECT * FROM tpoint_events WHERE point_event_id=" + std::to_string(id2);
  EXPECT_EQ(field(where, u"point_setting_id"), "10");
  EXPECT_EQ(field(where, u"sub_machine_id"), "5");
  EXPECT_EQ(field(where, u"point_event_group_index"), "3");
  // An empty comment stays an empty string; only a null pointer, as in the first insert, is stored
  // as NULL.
  EXPECT_EQ(field(where, u"comment", true), "");
  auto r = row(u16(where));
  FILETIME t{};
  ASSERT_EQ(r->GetAsDateTime(u"point_event_time", &t), S_OK);
  // The two 32-bit halves are joined into one count of 100 ns steps. The time ends in 1, so a
  // column or conversion that rounded to microseconds or coarser would fail here.
  EXPECT_EQ((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime, 130000000000000001ull);
  // Closes the read before the next insert.
  r = nullptr;

  // Without an out pointer the row is still written (and no identity is asked for).
  ASSERT_EQ(pe->InsertEvent(130000000000000002LL, -1, -1, u"x", nullptr), S_OK);
  EXPECT_EQ(field("SELECT COUNT(*) AS n FROM tpoint_events", u"n"), "3");
}

TEST_P(DbObjEvents, MachineEventsAndLinks) {
  auto me = connected<IDBMachineEvent>(CLSID_DBMachineEvent);
  ASSERT_TRUE(me);
  LONG m1 = 0, m2 = 0;
  ASSERT_EQ(me->InsertEvent(130000000000000000LL, nullptr, -1, -1, -1, &m1), S_OK) << lastError();
  ASSERT_EQ(me->SetEventMachine(7), S_OK);
  // The three numbers land in enum_group_id, enum_id and agent_id, in that order. They all differ,
  // so swapped columns would show.
  ASSERT_EQ(me->InsertEvent(130000000000000000LL, u"", 8, 3, 2, &m2), S_OK) << lastError();
  std::string w1 = "SELECT * FROM tmachine_events WHERE machine_event_id=" + std::to_string(m1);
  std::string w2 = "SELECT * FROM tmachine_events WHERE machine_event_id=" + std::to_string(m2);
  EXPECT_EQ(field(w1, u"machine_id"), "NULL");
  EXPECT_EQ(field(w1, u"enum_group_id"), "NULL");
  EXPECT_EQ(field(w1, u"agent_id"), "NULL");
  EXPECT_EQ(field(w1, u"comment", true), "NULL");
  EXPECT_EQ(field(w2, u"machine_id"), "7");
  EXPECT_EQ(field(w2, u"enum_group_id"), "8");
  EXPECT_EQ(field(w2, u"enum_id"), "3");
  EXPECT_EQ(field(w2, u"agent_id"), "2");
  EXPECT_EQ(field(w2, u"comment", true), "");

  auto pe = connected<IDBPointEvent>(CLSID_DBPointEvent);
  LONG p1 = 0, p2 = 0;
  ASSERT_EQ(pe->InsertEvent(1, -1, -1, nullptr, &p1), S_OK);
  ASSERT_EQ(pe->InsertEvent(2, -1, -1, nullptr, &p2), S_OK);

  auto link = connected<IDBEventLink>(CLSID_DBEventLink);
  ASSERT_TRUE(link);
  LONG out = 0;
  // The point event first in the arguments, second in the table.
  ASSERT_EQ(link->LinkMachinePointEvents(p1, m2, 4, nullptr, &out), S_OK) << lastError();
  // out was 0 before the call, so the -1 was written by it: a link reports no identity of its own.
  EXPECT_EQ(out, -1);
  std::string wl = "SELECT * FROM tmachine_point_event_links WHERE point_event_id=" + std::to_string(p1);
  EXPECT_EQ(field(wl, u"machine_event_id"), std::to_string(m2));
  EXPECT_EQ(field(wl, u"link_type_id"), "4");
  EXPECT_EQ(field(wl, u"comment", true), "NULL");
  ASSERT_EQ(link->LinkPointEvents(p1, p2, 2, u"cause", nullptr), S_OK) << lastError();
  EXPECT_EQ(field("SELECT * FROM tpoint_event_links", u"conseq_point_event_id"), std::to_string(p2));
  EXPECT_EQ(field("SELECT * FROM tpoint_event_links", u"comment", true), "cause");
  // Set back to 0, or a value left from the first link call would satisfy the check below.
  out = 0;
  ASSERT_EQ(link->LinkMachineEvents(m1, m2, 1, u"", &out), S_OK) << lastError();
  EXPECT_EQ(out, -1);
  EXPECT_EQ(field("SELECT * FROM tmachine_event_links", u"cause_machine_event_id"), std::to_string(m1));
  EXPECT_EQ(field("SELECT * FROM tmachine_event_links", u"comment", true), "");

  // A failed insert (an event that does not exist) reports the layer's code for the link
  // interface and leaves the out value alone.
  out = 5;
  EXPECT_TRUE(FAILED(link->LinkMachinePointEvents(p1, 999999, 4, nullptr, &out)));
  EXPECT_EQ(out, 5);
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBEventLink);
}

// A negative event id names no event: every link kind refuses it on either side with a reason,
// runs no statement and leaves the out value alone; the link tables keep no row naming no event.
TEST_P(DbObjEvents, LinksRefuseANegativeEventIdWithAReason) {
  auto me = connected<IDBMachineEvent>(CLSID_DBMachineEvent);
  auto pe = connected<IDBPointEvent>(CLSID_DBPointEvent);
  LONG m = 0, p = 0;
  ASSERT_EQ(me->InsertEvent(130000000000000000LL, nullptr, -1, -1, -1, &m), S_OK) << lastError();
  ASSERT_EQ(pe->InsertEvent(130000000000000000LL, -1, 0, nullptr, &p), S_OK) << lastError();
  auto link = connected<IDBEventLink>(CLSID_DBEventLink);
  ASSERT_TRUE(link);
  struct Case {
    const char* what;
    // The three link methods share one signature, so a pointer to member lets a single loop drive
    // them. first and second follow each method's own argument order; LinkMachinePointEvents takes
    // the point event first.
    HRESULT (IDBEventLink::*call)(LONG, LONG, LONG, LPCWSTR, LONG*);
    LONG first, second;
  };
  // Each method is tried with the negative id on either side and an existing event on the other,
  // so the refusal can't be put down to the second id.
  const Case cases[] = {
      {"machine events, cause", &IDBEventLink::LinkMachineEvents, -1, m},
      {"machine events, consequence", &IDBEventLink::LinkMachineEvents, m, -2},
      {"point events, cause", &IDBEventLink::LinkPointEvents, -1, p},
      {"point events, consequence", &IDBEventLink::LinkPointEvents, p, -1},
      {"point event of an inspection", &IDBEventLink::LinkMachinePointEvents, -1, m},
      {"inspection of a point event", &IDBEventLink::LinkMachinePointEvents, p, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LONG out = 5;
    // The parentheses around the member access are needed because a call binds tighter than ->*.
    // out starts at 5 so that any write to it would show.
    EXPECT_EQ((link.get()->*c.call)(c.first, c.second, 4, nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBEventLink);
    EXPECT_NE(lastError().find("negative event id"), std::string::npos) << lastError();
  }
  // Two refused calls per table must have left all three empty.
  for (const char* t : {"tmachine_event_links", "tpoint_event_links", "tmachine_point_event_links"})
    EXPECT_EQ(field(std::string("SELECT COUNT(*) AS n FROM ") + t, u"n"), "0") << t;
}

ARV_INSTANTIATE(DbObjEvents);
