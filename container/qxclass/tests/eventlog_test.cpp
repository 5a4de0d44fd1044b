// The event log in a real container: records with their texts in the container's heap file, the
// read filter (time, type mask, source patterns, count), the ring that frees the texts of the
// records it drops, the size limits, the text property, the one subscriber, and a log reopened
// after its container was closed.
#include <filesystem>
#include <string>
#include <vector>

#include "eventlog/eventlog.h"
#include "qx/comobject.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/parts.h"
#include "qxclass_testing.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/trendfilters.h"

namespace qxclass_test {
namespace {

// Joins the two 32-bit halves of the system FILETIME into one count of 100-nanosecond units,
// signed so that it compares directly with the LONGLONG times the log returns.
LONGLONG now() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  return static_cast<LONGLONG>((ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

// Returns once the clock has moved past t, so the next record has a later time stamp.
void passTime(LONGLONG t) {
  // Spins without sleeping. The test is <=, not <, because a record written while the clock still
  // shows t would share its time stamp, and a time bound could not separate the two.
  while (now() <= t) {
  }
}

// Fixture with one log object in the container's root. SetUp adds it and binds a writer and a
// reader to it; write() records and notes the time, ids() reads back. A test that closes the
// container calls unbind(), close(), open() and bind() in that order, and id_ carries the log's
// identity across.
class EventLogTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    id_ = add(root(), u"Log", CLSID_EventLog);
    bind();
  }
  // Opens the log by id_ and takes the reader from the writer, so both pointers lead to the same
  // object. An ASSERT that fails here leaves only bind(); the calling test goes on.
  void bind() {
    writer_ = openObject<IWriteEventLog>(id_, IID_IWriteEventLog);
    ASSERT_TRUE(writer_);
    ASSERT_EQ(writer_->QueryInterface(IID_IReadEventLog, reader_.put_void()), S_OK);
  }
  // Drops both of the fixture's references. The tests do this before they close the container or
  // delete the log, so no fixture pointer outlives what it points to.
  void unbind() {
    writer_.reset();
    reader_.reset();
  }
  // Writes a record whose message id names it and whose source is given (null: none).
  void write(DWORD id, DWORD type, const char16_t* source) {
    // Argument order: type, message id, second number, first text, source, text, HRESULT, number,
    // last text. RecordsKeepTheirValuesAndTexts shows which getter returns which.
    ASSERT_EQ(writer_->Write(type, id, 0, nullptr, source, nullptr, S_OK, 0, nullptr), S_OK);
    LONGLONG t = 0;
    ASSERT_EQ(reader_->GetLastTime(&t), S_OK);
    // times_[i] is the stamp of the test's write number i + 1. With the wait that follows, the
    // stamps rise strictly, so times_[1] as a bound falls between the second and third records.
    times_.push_back(t);
    passTime(t);
  }
  // Returns a null list when Read hands out no object or the object lacks the list interface, so
  // callers must check it before use.
  qx::ComPtr<IEventLog_EnumEvents> read(LONGLONG time, DWORD count, DWORD mask,
                                        const std::vector<const char16_t*>& patterns, HRESULT* phr = nullptr) {
    qx::ComPtr<IUnknown> out;
    // An empty pattern list goes in as null with count 0, which means no source filter. Null with
    // a nonzero count is refused, as BadArgumentsAndSizes checks.
    HRESULT hr = reader_->Read(time, count, 0, mask, patterns.empty() ? nullptr : patterns.data(),
                               static_cast<DWORD>(patterns.size()), out.put());
    if (phr) *phr = hr;
    qx::ComPtr<IEventLog_EnumEvents> list;
    if (out) out->QueryInterface(IID_IEventLog_EnumEvents, list.put_void());
    return list;
  }
  // The message ids of a read, in the order read.
  std::vector<LONG> ids(LONGLONG time, DWORD count, DWORD mask, const std::vector<const char16_t*>& patterns) {
    auto list = read(time, count, mask, patterns);
    std::vector<LONG> out;
    // -1 marks a read that gave no list. Returning an empty vector instead would let a failed read
    // pass in the cases that expect no records.
    if (!list) return {-1};
    for (DWORD i = 0; i < list->GetCount(); ++i) out.push_back(list->GetValue3(i));
    return out;
  }

  OBJID id_ = INVALID_OBJID;
  qx::ComPtr<IWriteEventLog> writer_;
  qx::ComPtr<IReadEventLog> reader_;
  std::vector<LONGLONG> times_;
};

constexpr DWORD kAny = qxclass::kEventLogAnyType;
// The largest signed 64-bit value: as an upper time bound it excludes no record.
constexpr LONGLONG kLatest = 0x7FFFFFFFFFFFFFFFLL;

// The time is an inclusive upper bound. A record passes the mask only if all its type bits are in
// it: 0x1400 rejects 0x1100, whose 0x0100 bit is outside, while 0x1500 covers both but not 0x2400.
// One matching pattern is enough. In the last case record 4 is too new, 3 has no source and 2
// fails the mask, which leaves 1.
TEST_F(EventLogTest, ReadFiltersByTimeTypeSourceAndCount) {
  write(1, 0x1100, u"Plant/Point");
  write(2, 0x2400, u"Plant/Machine");
  write(3, 0x1400, nullptr);
  write(4, 0x1100, u"Other/Point");
  struct Case {
    const char* what;
    LONGLONG time;
    DWORD count, mask;
    std::vector<const char16_t*> patterns;
    std::vector<LONG> want;
  };
  const std::vector<Case> cases = {
      {"everything, newest first", kLatest, 10, kAny, {}, {4, 3, 2, 1}},
      {"from the newest record's time", times_[3], 10, kAny, {}, {4, 3, 2, 1}},
      {"newer records skipped", times_[1], 10, kAny, {}, {2, 1}},
      {"just before the first", times_[0] - 1, 10, kAny, {}, {}},
      {"count", kLatest, 2, kAny, {}, {4, 3}},
      {"count 0", kLatest, 0, kAny, {}, {}},
      {"every bit of the type in the mask", kLatest, 10, 0x1400, {}, {3}},
      {"mask of two kinds", kLatest, 10, 0x1500, {}, {4, 3, 1}},
      {"suffix pattern", kLatest, 10, kAny, {u"*Point"}, {4, 1}},
      {"prefix pattern", kLatest, 10, kAny, {u"Plant/*"}, {2, 1}},
      {"question mark", kLatest, 10, kAny, {u"Plant/P?int"}, {1}},
      {"whole name only", kLatest, 10, kAny, {u"Plant"}, {}},
      {"star then more is not a wildcard for all", kLatest, 10, kAny, {u"*Machine"}, {2}},
      {"star alone takes the record without a source", kLatest, 10, kAny, {u"*"}, {4, 3, 2, 1}},
      {"two patterns", kLatest, 10, kAny, {u"Other/*", u"*Machine"}, {4, 2}},
      {"case matters", kLatest, 10, kAny, {u"*point"}, {}},
      {"records that fail do not count", kLatest, 1, kAny, {u"Plant/*"}, {2}},
      {"type, source and time together", times_[2], 10, 0x1500, {u"*Point"}, {1}},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the label
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(ids(c.time, c.count, c.mask, c.patterns), c.want) << c.what;
}

TEST_F(EventLogTest, RecordsKeepTheirValuesAndTexts) {
  ASSERT_EQ(writer_->Write(0x2800, 206, 200, u"message", u"Plant/Archive", u"second", E_FAIL, 77, u"third"), S_OK);
  ASSERT_EQ(writer_->Write(0x1100, 5, 6, nullptr, nullptr, nullptr, S_OK, 0, nullptr), S_OK);
  auto list = read(kLatest, 10, kAny, {});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->GetCount(), 2u);
  // Lists run newest first, so index 1 is the record written first and index 0 the one with null
  // texts.
  EXPECT_EQ(list->GetType(1), 0x2800);
  EXPECT_EQ(list->GetValue2(1), E_FAIL);
  EXPECT_EQ(list->GetValue3(1), 206);
  EXPECT_EQ(list->GetValue4(1), 200);
  EXPECT_EQ(std::u16string(list->GetText1(1)), u"message");
  EXPECT_EQ(std::u16string(list->GetSource(1)), u"Plant/Archive");
  EXPECT_EQ(std::u16string(list->GetText3(1)), u"second");
  EXPECT_EQ(list->GetValue5(1), 77);
  EXPECT_EQ(std::u16string(list->GetText4(1)), u"third");
  LONGLONG last = 0;
  EXPECT_EQ(reader_->GetLastTime(&last), S_OK);
  EXPECT_EQ(static_cast<LONGLONG>(list->GetTime(0)), last);
  // Null texts read back as empty strings, not as null pointers; constructing a u16string from
  // null would be undefined.
  for (auto text : {list->GetText1(0), list->GetSource(0), list->GetText3(0), list->GetText4(0)})
    EXPECT_EQ(std::u16string(text), u"");
}

TEST_F(EventLogTest, BadArgumentsAndSizes) {
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(reader_->Read(kLatest, 1, 0, kAny, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(reader_->Read(kLatest, 1, 0, kAny, nullptr, 2, out.put()), E_INVALIDARG);
  EXPECT_FALSE(out);
  // Starts at 1 so that the 0 checked below must have been stored by GetLastTime, which also
  // answers S_FALSE for an empty log.
  LONGLONG t = 1;
  EXPECT_EQ(reader_->GetLastTime(&t), S_FALSE);  // empty
  EXPECT_EQ(t, 0);
  DWORD size = 0;
  EXPECT_EQ(reader_->GetSize(&size), S_OK);
  EXPECT_EQ(size, 256u);
  // 15 and 65535 lie just outside the accepted range, 16 to 65534. A refused size must leave the
  // default of 256 in force.
  for (DWORD bad : {0u, 15u, 65535u, 0xFFFFFFFFu}) EXPECT_EQ(writer_->SetSize(bad), E_INVALIDARG) << bad;
  EXPECT_EQ(reader_->GetSize(&size), S_OK);
  EXPECT_EQ(size, 256u);
  for (DWORD good : {16u, 65534u}) {
    EXPECT_EQ(writer_->SetSize(good), S_OK);
    EXPECT_EQ(reader_->GetSize(&size), S_OK);
    EXPECT_EQ(size, good);
  }
}

TEST_F(EventLogTest, RecordsTextAppliesOnlySizesInRange) {
  qx::ComPtr<ITextProperty> tp;
  ASSERT_EQ(writer_->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
  qx::WStringHolder text;
  ASSERT_EQ(tp->GetTextProperty(text.get()), S_OK);
  EXPECT_NE(text.text().find(u"\"RECORDS\"=dword: 0x100"), std::u16string::npos) << qx::toUtf8(text.text());
  DWORD size = 0;
  struct Case {
    const char16_t* text;
    DWORD want;
  };
  // SetTextProperty answers S_OK even for a size it ignores, so only GetSize shows the outcome.
  // The two out-of-range values, 15 and 65535, come first, while the size is still the default
  // 256; after a valid one the expected value would differ.
  for (const Case& c : {Case{u"\"RECORDS\"=dword: 0xF\r\n", 256}, Case{u"\"RECORDS\"=dword: 0xFFFF\r\n", 256},
                        Case{u"\"RECORDS\"=dword: 0x10\r\n", 16}, Case{u"\"RECORDS\"=dword: 0xFFFE\r\n", 65534}}) {
    EXPECT_EQ(tp->SetTextProperty(c.text), S_OK) << qx::toUtf8(text.text());
    EXPECT_EQ(reader_->GetSize(&size), S_OK);
    EXPECT_EQ(size, c.want) << qx::toUtf8(c.text);
  }
}

TEST_F(EventLogTest, AFullRingFreesTheTextsOfTheRecordsItDrops) {
  ASSERT_EQ(writer_->SetSize(16), S_OK);
  const std::u16string text(200, u'x');
  // The message id is the loop index and restarts at 0 with each call, so after fill(4000) the
  // newest record has id 3999.
  auto fill = [&](int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(writer_->Write(0x1100, i, 0, text.c_str(), text.c_str(), text.c_str(), S_OK, 0, text.c_str()),
                S_OK);
  };
  // 64 records go round the 16-record ring four times, so the heap file has reached its working
  // size before it is measured.
  fill(64);
  const auto tnd = dir_ / "Box.tnd";
  const auto settled = std::filesystem::file_size(tnd);
  // 4000 more records of four 402-byte texts: 6.4 MB if the dropped texts stayed.
  fill(4000);
  // The slack of 256 KB allows for some growth of the file but is far below the 6.4 MB that leaked
  // texts would add.
  EXPECT_LT(std::filesystem::file_size(tnd), settled + 256 * 1024);
  auto list = read(kLatest, 100, kAny, {});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->GetCount(), 16u);
  EXPECT_EQ(list->GetValue3(0), 3999);
  // Index 15 is the oldest record still held, id 3984. Its intact text shows that freeing dropped
  // records did not touch the ones that remain.
  EXPECT_EQ(std::u16string(list->GetText4(15)), text);
  EXPECT_EQ(writer_->Clear(), S_OK);
  list = read(kLatest, 100, kAny, {});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetCount(), 0u);
}

// Stores what the last notification brought and counts the calls. The sender is a bare pointer,
// kept for comparison only, while the list holds a reference and so stays readable after the call.
class Subscriber final : public qx::ComObject<Subscriber, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override {
    sender = pSender;
    type = dwType;
    // Cleared first, so a call without data cannot leave the list of an earlier call in place.
    list.reset();
    if (pData) pData->QueryInterface(IID_IEventLog_EnumEvents, list.put_void());
    ++calls;
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  IUnknown* sender = nullptr;
  // Starts at a value the test does not expect, so the 0 checked later must come from a call.
  DWORD type = 99;
  int calls = 0;
  qx::ComPtr<IEventLog_EnumEvents> list;
};

TEST_F(EventLogTest, TheOneSubscriberHearsEveryRecord) {
  qx::ComPtr<ILocalEventSource> src;
  ASSERT_EQ(writer_->QueryInterface(IID_ILocalEventSource, src.put_void()), S_OK);
  auto first = qx::makeObject<Subscriber>();
  auto second = qx::makeObject<Subscriber>();
  DWORD cookie = 0;
  ASSERT_EQ(src->Advise(first.get(), &cookie, 0, 0), S_OK);
  EXPECT_EQ(cookie, 1u);
  // The second Advise succeeds with the same cookie, 1, and displaces the first handler, whose
  // call count therefore stays 0.
  ASSERT_EQ(src->Advise(second.get(), &cookie, 0, 0), S_OK);  // replaces the first
  EXPECT_EQ(cookie, 1u);
  ASSERT_EQ(writer_->Write(0x1100, 9, 8, u"m", u"Plant", nullptr, S_OK, 7, nullptr), S_OK);
  EXPECT_EQ(first->calls, 0);
  ASSERT_EQ(second->calls, 1);
  EXPECT_EQ(second->sender, static_cast<IUnknown*>(reader_.get()));
  EXPECT_EQ(second->type, 0u);
  ASSERT_TRUE(second->list);
  // The notification carries just the new record, not the whole log.
  ASSERT_EQ(second->list->GetCount(), 1u);
  EXPECT_EQ(second->list->GetValue3(0), 9);
  EXPECT_EQ(std::u16string(second->list->GetSource(0)), u"Plant");
  second->list.reset();
  EXPECT_EQ(src->Unadvise(1), S_OK);
  ASSERT_EQ(writer_->Write(0x1100, 10, 8, nullptr, nullptr, nullptr, S_OK, 0, nullptr), S_OK);
  // The count stays at 1 because the record with id 10 was written after Unadvise.
  EXPECT_EQ(second->calls, 1);
}

TEST_F(EventLogTest, ALogReopenedAfterItsContainerClosedKeepsItsRecords) {
  // A size other than the default, so finding 20 after the reopening proves that it was stored.
  ASSERT_EQ(writer_->SetSize(20), S_OK);
  write(1, 0x1100, u"Plant/Point");
  write(2, 0x1200, u"Plant/Machine");
  unbind();
  close();
  ASSERT_EQ(open(3), S_OK);
  bind();
  EXPECT_EQ(ids(kLatest, 10, kAny, {}), (std::vector<LONG>{2, 1}));
  DWORD size = 0;
  EXPECT_EQ(reader_->GetSize(&size), S_OK);
  EXPECT_EQ(size, 20u);
  auto list = read(kLatest, 10, kAny, {});
  ASSERT_TRUE(list);
  EXPECT_EQ(std::u16string(list->GetSource(1)), u"Plant/Point");
}

// Overwrites the log's stored address while the log is unbound. The next bind must give an empty,
// usable log, must leave a neighbouring log alone, and must store the new address so that it
// survives another reopening.
TEST_F(EventLogTest, AnAddressThatNoLongerOpensGivesANewEmptyArea) {
  write(1, 0x1100, u"Plant/Point");
  const OBJID other = add(root(), u"Other", CLSID_EventLog);
  {
    // The inner scope releases this writer before the container is closed.
    auto w = openObject<IWriteEventLog>(other, IID_IWriteEventLog);
    ASSERT_EQ(w->Write(0x1100, 7, 0, u"kept", nullptr, nullptr, S_OK, 0, nullptr), S_OK);
  }
  unbind();
  close();
  ASSERT_EQ(open(3), S_OK);
  {
    // The scope ends before bind(): the stream is opened with exclusive sharing, so the log could
    // not open it while this reference lives.
    qx::ComPtr<IPrivateContainer> pc;
    ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> own;
    ASSERT_EQ(pc->OpenObjectStorage(F_STORAGE_OWN, &id_, own.put()), S_OK);
    qx::ComPtr<IStream> s;
    ASSERT_EQ(own->OpenStream(u"TREND_ADDRESS", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    const BYTE garbage[20] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 9};
    ULONG done = 0;
    ASSERT_EQ(s->Write(garbage, sizeof garbage, &done), S_OK);
  }
  bind();
  // Empty, not {-1}: the read itself must succeed on the new area.
  EXPECT_EQ(ids(kLatest, 10, kAny, {}), std::vector<LONG>{});
  write(2, 0x1100, nullptr);
  EXPECT_EQ(ids(kLatest, 10, kAny, {}), std::vector<LONG>{2});
  // The other log is untouched.
  auto r = openObject<IReadEventLog>(other, IID_IReadEventLog);
  // Read through its own interface, since ids() looks only at the fixture's log.
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(r->Read(kLatest, 10, 0, kAny, nullptr, 0, out.put()), S_OK);
  qx::ComPtr<IEventLog_EnumEvents> list;
  ASSERT_EQ(out->QueryInterface(IID_IEventLog_EnumEvents, list.put_void()), S_OK);
  ASSERT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(std::u16string(list->GetText1(0)), u"kept");
  // Reopened again, the new address holds.
  unbind();
  close();
  ASSERT_EQ(open(3), S_OK);
  bind();
  EXPECT_EQ(ids(kLatest, 10, kAny, {}), std::vector<LONG>{2});
}

// Without a log configured as itself the log asks its own route like every object (none here).
TEST_F(EventLogTest, WithoutAConfiguredSelfTheLogGoesTheBaseWay) {
  qx::ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(writer_->QueryInterface(IID_IUnknownContainerObject, obj.put_void()), S_OK);
  qx::ComPtr<IReadEventLog> self;
  // A failed lookup must also leave the output pointer null.
  EXPECT_TRUE(FAILED(obj->QueryEventLog("Alarms", IID_IReadEventLog, self.put_void())));
  EXPECT_FALSE(self);
  EXPECT_EQ(obj->QueryEventLog("Alarms", IID_IReadEventLog, nullptr), E_POINTER);
}

// A log configured as itself answers its names without regard to case, Cyrillic as Latin; the
// names come in UTF-8.
TEST_F(EventLogTest, ConfiguredSelfAnswersItsNamesWithoutRegardToCase) {
  qx::ComPtr<IEventLogConfig> config;
  ASSERT_EQ(writer_->QueryInterface(IID_IEventLogConfig, config.put_void()), S_OK);
  qx::ComPtr<IObjectArray> routes;
  ASSERT_EQ(config->GetConfig(IID_IObjectArray, routes.put_void()), S_OK);
  for (const char16_t* name : {u"Alarms", u"Тревоги ёмкости"}) {
    // AddItem's result already carries a reference; attach takes it over without adding another,
    // so the row is released once.
    qx::ComPtr<IUnknown> row = qx::ComPtr<IUnknown>::attach(routes->AddItem(&IID_IEventLogNameData));
    ASSERT_TRUE(row);
    // The new row is the last one. Its index is used twice below, once for the interface that
    // takes the name and once for the one that takes the route; route value 1 makes the log answer
    // for that name itself.
    const DWORD at = routes->GetCount() - 1;
    qx::ComPtr<IIntEnum> named, route;
    ASSERT_EQ(routes->GetMember(at, &IID_IEventLogNameData, IID_IIntEnum, named.put_void()), S_OK);
    ASSERT_EQ(routes->GetMember(at, &IID_IEventLogConfigData, IID_IIntEnum, route.put_void()), S_OK);
    // A local copy provides the writable buffer passed to SetDescription.
    std::u16string text = name;
    ASSERT_EQ(named->SetDescription(text.data()), S_OK);
    ASSERT_EQ(route->SetValue(1), S_OK);
  }
  qx::ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(writer_->QueryInterface(IID_IUnknownContainerObject, obj.put_void()), S_OK);
  // Only whole names match, so "Alarm" and "Тревоги" fail. Folding case does not merge letters: ё
  // and Ё are equal, but "емкости" with е is another name.
  const struct {
    const char* name;
    bool self;
  } cases[] = {
      {"Alarms", true},          {"ALARMS", true},          {"alarms", true},
      {"Тревоги ёмкости", true}, {"ТРЕВОГИ ЁМКОСТИ", true}, {"тревоги ЁМКОСТИ", true},
      {"Тревоги емкости", false}, {"Тревоги", false},       {"Alarm", false},
  };
  for (const auto& c : cases) {
    qx::ComPtr<IReadEventLog> log;
    const HRESULT hr = obj->QueryEventLog(c.name, IID_IReadEventLog, log.put_void());
    EXPECT_EQ(SUCCEEDED(hr), c.self) << c.name;
    // Success must return the very log the fixture holds; on failure the null pointer differs from
    // reader_, so one comparison covers both outcomes.
    EXPECT_EQ(log.get() == reader_.get(), c.self) << c.name;
  }
}

TEST_F(EventLogTest, RemovedLogFreesItsArea) {
  write(1, 0x1100, u"Plant/Point");
  // The references go before the deletion. id_ is then replaced by the new object's id, which
  // bind() opens.
  unbind();
  EXPECT_EQ(c_->DeleteObject(&id_), S_OK);
  // A new log in its place starts empty.
  id_ = add(root(), u"Log", CLSID_EventLog);
  bind();
  EXPECT_EQ(ids(kLatest, 10, kAny, {}), std::vector<LONG>{});
}

}  // namespace
}  // namespace qxclass_test
