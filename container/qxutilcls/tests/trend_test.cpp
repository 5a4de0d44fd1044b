// The heap file as a COM object and its trend database: rings in time order, the newest kept
// when full, deferred deletion, resizing, and bad addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "heap/heapdb.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qx/fileapi.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxutilcls/trenddb.h"

namespace {

// Exercises trend rings stored in a heap file that each test creates in a temporary directory. The
// fixture opens the file through one COM object and takes three interfaces from it: one to open
// the file, one for the trend database and one for raw access to heap entries. A test creates a
// trend, gets its address as a HEAPENTRY, opens it for an access object and adds timed records,
// which are read back newest first. Records that leave a ring go to a sink that notes their order,
// and raw reads and writes of the ring header check or damage what is stored.
struct Removed {
  int64_t time;
  uint32_t value;
};

// A sink that records what leaves the rings.
class TrendSink final : public ITrendRecord {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ITrendRecord) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Counts without deleting, since the sink is a member of the fixture. The count shows whether
  // the database still holds it.
  ULONG Release() override { return --refs; }
  HRESULT OnRecordRemoved(DWORD lo, LONG hi, DWORD size, const void* data) override {
    uint32_t v = 0;
    if (size >= 4) std::memcpy(&v, data, 4);
    // The high half goes through uint32_t so that its sign does not spread before the shift: hi -1
    // with lo 0xFFFFFFFB gives -5.
    removed.push_back({static_cast<int64_t>((uint64_t(uint32_t(hi)) << 32) | lo), v});
    return S_OK;
  }
  std::vector<int64_t> times() const {
    std::vector<int64_t> t;
    for (auto& r : removed) t.push_back(r.time);
    return t;
  }
  ULONG refs = 1;
  std::vector<Removed> removed;
};

class TrendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = qx::test::makeTempDir("trend") / "c.tnd";
    TUnknown* obj = nullptr;
    ASSERT_EQ(CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IHeapInit, reinterpret_cast<void**>(init.put())), S_OK);
    // Gives back the creation reference; init took its own in the query above and keeps the object
    // alive.
    obj->NondelegatingRelease();
    ASSERT_EQ(init->Open(qx::toUtf16(path.string()).c_str(), OPEN_ALWAYS, nullptr), S_OK);
    ASSERT_EQ(init->QueryInterface(IID_ITrendDatabase, reinterpret_cast<void**>(db.put())), S_OK);
    ASSERT_EQ(init->QueryInterface(IID_IHeapAccess, reinterpret_cast<void**>(heap.put())), S_OK);
  }
  qx::ComPtr<ITrendAccess> open(const HEAPENTRY& a) {
    qx::ComPtr<ITrendAccess> acc;
    EXPECT_EQ(db->OpenTrend(&a, 0, acc.put()), S_OK);
    return acc;
  }
  static HRESULT add(ITrendAccess* acc, int64_t t, uint32_t v, ITrendRecord* sink = nullptr) {
    // Splits the time into an unsigned low and a signed high half, the form that OnRecordRemoved
    // joins again.
    return acc->AddRecord(static_cast<DWORD>(t), static_cast<LONG>(t >> 32), 4, &v, sink);
  }
  static std::vector<int64_t> contents(ITrendAccess* acc) {
    DWORD cap = 0;
    acc->GetCapacity(&cap);
    std::vector<int64_t> out;
    // Index 0 is the newest record. The loop runs over the whole capacity and skips the places
    // that a partly filled ring answers with something other than S_OK.
    for (DWORD i = 0; i < cap; ++i) {
      LONGLONG t;
      uint32_t v;
      if (acc->GetRecord(i, &t, 4, &v) == S_OK) out.push_back(t);
    }
    return out;  // newest first
  }
  std::filesystem::path path;
  qx::ComPtr<IHeapInit> init;
  qx::ComPtr<ITrendDatabase> db;
  qx::ComPtr<IHeapAccess> heap;
  TrendSink sink;
};

}  // namespace

TEST_F(TrendTest, HeapObjectAnswersItsInterfacesOnly) {
  qx::ComPtr<IFileAccess> fa;
  EXPECT_EQ(init->QueryInterface(IID_IFileAccess, reinterpret_cast<void**>(fa.put())), S_OK);
  qx::ComPtr<IUnknown> u1, u2;
  EXPECT_EQ(db->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(u1.put())), S_OK);
  EXPECT_EQ(heap->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(u2.put())), S_OK);
  // COM identity: IUnknown asked through different interfaces of one object must give the same
  // pointer.
  EXPECT_EQ(u1.get(), u2.get());
  // Starts as a non-null value, so the check below proves that a failed query clears it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(init->QueryInterface(IID_IStream, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(heap->HandleToPointer(12345), nullptr);  // checked, unlike a raw offset
  EXPECT_NE(heap->HandleToPointer(heap->GetRoot()), nullptr);
}

TEST_F(TrendTest, CreateRefusesEmptyShapes) {
  // The last pair is not empty, but 0x10000000 * 0x1000 is 2^40 bytes, which does not fit in 32
  // bits.
  for (auto [cap, size] : {std::pair{0u, 4u}, {3u, 0u}, {0u, 0u}, {0x10000000u, 0x1000u}}) {
    HEAPENTRY e = db->CreateTrend(0, cap, size);
    EXPECT_EQ(e.handle, HEAP_INVALID_HANDLE);
    EXPECT_EQ(e.guid, HEAP_INVALID_ENTRY.guid);
  }
}

TEST_F(TrendTest, FullRingKeepsTheNewestInTimeOrder) {
  HEAPENTRY a = db->CreateTrend(7, 3, 4);
  auto acc = open(a);
  for (int64_t t : {10, 20, 30, 40}) EXPECT_EQ(add(acc.get(), t, static_cast<uint32_t>(t), &sink), S_OK);
  EXPECT_EQ(sink.times(), std::vector<int64_t>{10});
  EXPECT_EQ(contents(acc.get()), (std::vector<int64_t>{40, 30, 20}));
  EXPECT_EQ(add(acc.get(), 15, 15, &sink), S_FALSE);  // older than all of a full ring
  EXPECT_EQ(add(acc.get(), 25, 25, &sink), S_OK);     // out of order: goes between
  EXPECT_EQ(contents(acc.get()), (std::vector<int64_t>{40, 30, 25}));
  // Record 15 was refused without going through the sink, while 25 took the place of 20, the
  // oldest at that moment.
  EXPECT_EQ(sink.times(), (std::vector<int64_t>{10, 20}));
  LONGLONG t = 0;
  const void* p = acc->GetRecordPtr(2, &t);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(t, 25);
  EXPECT_EQ(*static_cast<const uint32_t*>(p), 25u);
  EXPECT_EQ(acc->GetRecordPtr(3, &t), nullptr);
  // The ring's bytes: record length 16, time words, data, a zero word.
  uint8_t hdr[32];
  ASSERT_EQ(heap->ReadEntry(&a, 0, 32, hdr), S_OK);
  // Offset 12 holds the first argument of CreateTrend; capacity and data size follow it.
  EXPECT_EQ(qx::getU32(hdr + 12), 7u);
  EXPECT_EQ(qx::getU32(hdr + 16), 3u);
  EXPECT_EQ(qx::getU32(hdr + 20), 4u);
  // 8 bytes of time, 4 of data and 4 of the zero word make 16.
  EXPECT_EQ(qx::getU32(hdr + 24), 16u);
}

TEST_F(TrendTest, PartialRingTakesAnOlderRecordAsOldestAndEqualTimesKeepArrivalOrder) {
  HEAPENTRY a = db->CreateTrend(0, 4, 4);
  auto acc = open(a);
  for (int64_t t : {20, 30, 40}) add(acc.get(), t, 0);
  // One place is still free, so a record older than the rest is accepted here, where a full ring
  // would answer S_FALSE.
  EXPECT_EQ(add(acc.get(), 15, 0), S_OK);
  EXPECT_EQ(contents(acc.get()), (std::vector<int64_t>{40, 30, 20, 15}));

  HEAPENTRY b = db->CreateTrend(0, 3, 4);
  auto eq = open(b);
  add(eq.get(), 5, 1);
  add(eq.get(), 5, 2);
  add(eq.get(), 5, 3);
  uint32_t v[3];
  LONGLONG t;
  for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(eq->GetRecord(i, &t, 4, &v[i]), S_OK);
  // With equal times the later arrival counts as the newer, so the values read 3, 2, 1 from index
  // 0.
  EXPECT_EQ(v[0], 3u);
  EXPECT_EQ(v[2], 1u);
  // A negative (signed) time sorts before zero-era times.
  HEAPENTRY c = db->CreateTrend(0, 2, 4);
  auto neg = open(c);
  add(neg.get(), 100, 0);
  // Compared as unsigned, -5 would be the largest time and come first; signed, it is the oldest.
  EXPECT_EQ(add(neg.get(), -5, 0), S_OK);
  EXPECT_EQ(contents(neg.get()), (std::vector<int64_t>{100, -5}));
}

TEST_F(TrendTest, CapacityOneKeepsTheLastRecordWhateverItsTime) {
  HEAPENTRY a = db->CreateTrend(0, 1, 4);
  auto acc = open(a);
  add(acc.get(), 50, 0, &sink);
  // In the full ring of three an older record was refused. With a single place it replaces the one
  // that is there.
  EXPECT_EQ(add(acc.get(), 10, 0, &sink), S_OK);
  EXPECT_EQ(contents(acc.get()), std::vector<int64_t>{10});
  EXPECT_EQ(sink.times(), std::vector<int64_t>{50});
}

TEST_F(TrendTest, DeletingAnOpenTrendWaitsForItsLastAccess) {
  HEAPENTRY a = db->CreateTrend(0, 3, 4);
  auto acc = open(a);
  auto again = open(a);
  EXPECT_EQ(acc.get(), again.get());  // one access object per open trend
  add(acc.get(), 1, 0);
  add(acc.get(), 2, 0);
  // S_FALSE says that the deletion is accepted but put off while access objects are in use.
  EXPECT_EQ(db->DeleteTrend(a, &sink), S_FALSE);
  EXPECT_EQ(sink.refs, 2u);  // the database holds the sink until the close
  EXPECT_TRUE(sink.removed.empty());
  again.reset();
  // One reference is left, so the trend still answers.
  EXPECT_EQ(db->GetTrendInfo(a, nullptr, nullptr), S_OK);
  acc.reset();
  // The last release carries out the deletion before it returns and hands over the records newest
  // first.
  EXPECT_EQ(sink.times(), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_EQ(db->GetTrendInfo(a, nullptr, nullptr), E_HANDLE);
  qx::ComPtr<ITrendAccess> none;
  EXPECT_EQ(db->OpenTrend(&a, 0, none.put()), E_HANDLE);
  EXPECT_EQ(none.get(), nullptr);
  // A closed trend is deleted at once.
  HEAPENTRY b = db->CreateTrend(0, 2, 4);
  EXPECT_EQ(db->DeleteTrend(b, nullptr), S_OK);
  EXPECT_EQ(db->DeleteTrend(b, nullptr), E_HANDLE);
}

TEST_F(TrendTest, ResizeAndFlush) {
  HEAPENTRY a = db->CreateTrend(0, 4, 4);
  auto acc = open(a);
  for (int64_t t : {1, 2, 3, 4}) add(acc.get(), t, 0);
  // The same shape again changes nothing, so no record reaches the sink.
  EXPECT_EQ(db->ResizeTrend(a, 4, 4, &sink), S_OK);
  EXPECT_TRUE(sink.removed.empty());
  EXPECT_EQ(db->ResizeTrend(a, 0, 4, &sink), E_INVALIDARG);
  EXPECT_EQ(db->ResizeTrend(a, 2, 4, &sink), S_OK);  // shrinking pushes out the oldest
  // Shrinking reports the oldest first, the reverse of the order in which a deletion or a change
  // of data size empties the ring.
  EXPECT_EQ(sink.times(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(contents(acc.get()), (std::vector<int64_t>{4, 3}));
  // Growing from two places to three keeps both records.
  EXPECT_EQ(db->ResizeTrend(a, 3, 4, nullptr), S_OK);
  EXPECT_EQ(contents(acc.get()), (std::vector<int64_t>{4, 3}));
  sink.removed.clear();
  EXPECT_EQ(db->ResizeTrend(a, 3, 8, &sink), S_OK);  // a new data size empties the ring
  EXPECT_EQ(sink.times(), (std::vector<int64_t>{4, 3}));
  DWORD cap = 0, size = 0;
  EXPECT_EQ(db->GetTrendInfo(a, &cap, &size), S_OK);
  EXPECT_EQ(cap, 3u);
  EXPECT_EQ(size, 8u);
  EXPECT_TRUE(contents(acc.get()).empty());
  // The ring now holds 8 bytes per record and still takes this 4-byte one.
  add(acc.get(), 9, 0);
  // Without a sink the flush leaves the records in place; with one, below, it hands them over and
  // empties the ring.
  EXPECT_EQ(db->FlushTrend(a, nullptr), S_OK);
  EXPECT_EQ(contents(acc.get()), std::vector<int64_t>{9});
  sink.removed.clear();
  EXPECT_EQ(db->FlushTrend(a, &sink), S_OK);
  EXPECT_EQ(sink.times(), std::vector<int64_t>{9});
  EXPECT_TRUE(contents(acc.get()).empty());
}

TEST_F(TrendTest, RingsSurviveReopenAndStaleMarkersAreCleared) {
  HEAPENTRY a = db->CreateTrend(0, 2, 4);
  {
    auto acc = open(a);
    add(acc.get(), 7, 77);
    qx::ComPtr<IFileAccess> fa;
    ASSERT_EQ(init->QueryInterface(IID_IFileAccess, reinterpret_cast<void**>(fa.put())), S_OK);
    uint8_t hdr[4];
    ASSERT_EQ(heap->ReadEntry(&a, 0, 4, hdr), S_OK);
    // The open trend's id in the table of open trends, not a pointer; each open trend has its own.
    EXPECT_NE(qx::getU32(hdr), 0u);
    HEAPENTRY b = db->CreateTrend(0, 2, 4);
    auto other = open(b);
    uint8_t otherHdr[4];
    ASSERT_EQ(heap->ReadEntry(&b, 0, 4, otherHdr), S_OK);
    EXPECT_NE(qx::getU32(otherHdr), 0u);
    EXPECT_NE(qx::getU32(otherHdr), qx::getU32(hdr));
  }
  uint8_t hdr[8];
  ASSERT_EQ(heap->ReadEntry(&a, 0, 8, hdr), S_OK);
  // The block above released both access objects, and closing the trend put its marker back to
  // zero.
  EXPECT_EQ(qx::getU32(hdr), 0u);
  ASSERT_EQ(heap->WriteEntry(&a, 0, 4, "\x55\x55\x55\x55"), S_OK);  // as if left by a crash
  qx::ComPtr<IFileAccess> fa;
  ASSERT_EQ(init->QueryInterface(IID_IFileAccess, reinterpret_cast<void**>(fa.put())), S_OK);
  // The file is closed and opened again so that the false marker meets the code that loads an
  // existing file.
  ASSERT_EQ(fa->Close(), S_OK);
  ASSERT_EQ(fa->Reopen(FALSE), S_OK);
  auto acc = open(a);
  ASSERT_EQ(heap->ReadEntry(&a, 0, 8, hdr), S_OK);
  EXPECT_NE(qx::getU32(hdr), 0u);
  // Opening wrote a fresh marker instead of taking the stale one for a trend that is already open.
  EXPECT_NE(qx::getU32(hdr), 0x55555555u);
  EXPECT_EQ(qx::getU32(hdr + 4), 0u);
  EXPECT_EQ(contents(acc.get()), std::vector<int64_t>{7});
}

TEST_F(TrendTest, DamagedRingHeaderIsAnErrorNotACrash) {
  HEAPENTRY a = db->CreateTrend(0, 2, 4);
  auto acc = open(a);
  // Offset 16 is the capacity and 24 the record length. The header is damaged while the trend is
  // open, so the access object must check it on use and not rely on what it saw when it was
  // opened.
  for (auto [off, value] : {std::pair{16u, 1000000u}, {24u, 99u}, {28u, 5u}, {8u, 12345u}}) {
    uint8_t saved[4];
    heap->ReadEntry(&a, off, 4, saved);
    heap->WriteEntry(&a, off, 4, &value);
    EXPECT_EQ(add(acc.get(), 1, 1), qx::heap::kHeapCorrupt) << off;
    LONGLONG t;
    EXPECT_EQ(acc->GetRecordPtr(0, &t), nullptr);
    // The saved bytes go back before the next round, so each value is judged alone and the ring
    // works again after the loop.
    heap->WriteEntry(&a, off, 4, saved);
  }
  EXPECT_EQ(add(acc.get(), 1, 1), S_OK);
  // An address whose block now belongs to another entry is refused.
  HEAPENTRY forged = a;
  // The handle still points to a real block; one changed bit in the guid is enough for a refusal.
  forged.guid.Data1 ^= 1;
  EXPECT_EQ(db->GetTrendInfo(forged, nullptr, nullptr), E_HANDLE);
}

TEST_F(TrendTest, ConcurrentWritersAndReaders) {
  HEAPENTRY a = db->CreateTrend(0, 64, 4);
  auto acc = open(a);
  std::vector<std::thread> ts;
  for (int w = 0; w < 3; ++w)
    ts.emplace_back([&, w] {
      // The step of 3 plus the writer's number gives 1500 different times from 1 to 1500. A writer
      // that lags may get S_FALSE for a time older than the full ring, so the result is not
      // checked.
      for (int i = 0; i < 500; ++i) add(acc.get(), 1 + i * 3 + w, static_cast<uint32_t>(i));
    });
  ts.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      // The lock covers the whole walk. Without it a writer could shift the records between two
      // indexes, and the times might seem to rise.
      acc->Lock(TRUE);
      LONGLONG prev = INT64_MAX, t;
      for (DWORD k = 0; k < 64; ++k) {
        if (!acc->GetRecordPtr(k, &t)) continue;
        EXPECT_LE(t, prev);
        prev = t;
      }
      acc->Lock(FALSE);
    }
  });
  for (auto& t : ts) t.join();
  auto c = contents(acc.get());
  ASSERT_EQ(c.size(), 64u);
  // The largest time is 1 + 1497 + 2 = 1500, and it stays whatever order the writers ran in.
  EXPECT_EQ(c.front(), 1 + 499 * 3 + 2);
  // Strictly falling, since no two writers used the same time.
  for (size_t i = 1; i < c.size(); ++i) EXPECT_GT(c[i - 1], c[i]);
}

TEST_F(TrendTest, ConcurrentOpensAndLastReleasesOfOneTrend) {
  // Every thread opens the trend, uses it and lets it go, so that last releases and new opens of
  // the one access object meet: an open that comes while the last release closes the trend gets
  // an access object that lives, and each access object is closed once.
  HEAPENTRY a = db->CreateTrend(0, 16, 4);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      // The threads wait for one another here, so that their first opens fall close together.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        // Declared inside the loop, so the reference is dropped at the end of each round and the
        // last release can meet another thread's open.
        qx::ComPtr<ITrendAccess> acc;
        if (db->OpenTrend(&a, 0, acc.put()) != S_OK || !acc) {
          ++failures;
          continue;
        }
        DWORD cap = 0;
        if (acc->GetCapacity(&cap) != S_OK || cap != 16) ++failures;
        // Thread t writes in rounds t, t + 8 and so on, 25 of the 200. FAILED lets S_FALSE pass,
        // which a full ring gives for a time older than its records.
        if (i % 8 == t && FAILED(add(acc.get(), 1 + i * kThreads + t, 0))) ++failures;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Nothing is left open, and the trend is whole: it opens, and a deletion takes it at once.
  auto acc = open(a);
  ASSERT_TRUE(acc);
  DWORD cap = 0;
  EXPECT_EQ(acc->GetCapacity(&cap), S_OK);
  acc.reset();
  // S_OK rather than S_FALSE shows that no reference was left over from the threads.
  EXPECT_EQ(db->DeleteTrend(a, nullptr), S_OK);
}
