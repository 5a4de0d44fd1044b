// The heap file engine: layout, allocation, directory, strings and arrays, growth, images,
// recovery after an unclean close, damaged files and concurrent use.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "heap/heapengine.h"
#include "qx/bytes.h"
#include "qx/filelimit.h"
#include "qx/fileapi.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace fs = std::filesystem;
using namespace qx::heap;

namespace {

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void writeFile(const fs::path& p, const std::vector<uint8_t>& d) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}
uint32_t u32at(const std::vector<uint8_t>& d, size_t off) { return qx::getU32(d.data() + off); }

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qx::test::makeTempDir("heap");
    path = dir / "cont.tnd";
    setHeapLogSink([this](const std::string& l) { log.push_back(l); });
  }
  void TearDown() override { setHeapLogSink(nullptr); }
  HRESULT openNew(HeapFile& h, bool* isNew = nullptr) {
    return h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, isNew);
  }
  fs::path dir, path;
  std::vector<std::string> log;
};

}  // namespace

TEST_F(HeapTest, NewFileHasTheDocumentedLayoutByteForByte) {
  {
    HeapFile h;
    bool isNew = false;
    ASSERT_EQ(openNew(h, &isNew), S_OK);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(h.getRoot(), 16u);
    ASSERT_EQ(h.close(), S_OK);
  }
  auto d = readFile(path);
  ASSERT_EQ(d.size(), 4128u);
  EXPECT_EQ(u32at(d, 0), 32u);
  for (int i = 4; i < 20; ++i) EXPECT_EQ(d[i], 0) << i;  // heap id all zero
  EXPECT_EQ(u32at(d, 20), 16u);                          // root block
  EXPECT_EQ(u32at(d, 24), 0u);                           // closed cleanly
  EXPECT_EQ(u32at(d, 28), 64u);                          // directory descriptor
  const size_t H = 32;
  // Head: first free block, last block, next 16.
  EXPECT_EQ(u32at(d, H + 0), 112u);
  EXPECT_EQ(u32at(d, H + 4), 112u);
  EXPECT_EQ(u32at(d, H + 8), 16u);
  // Root: allocated, first after the head, one granularity of data.
  EXPECT_EQ(u32at(d, H + 16 + 0), 0u);
  EXPECT_EQ(u32at(d, H + 16 + 4), 0u);
  EXPECT_EQ(u32at(d, H + 16 + 8), 64u);
  // Directory descriptor: count 0, element size 20, no element block.
  EXPECT_EQ(u32at(d, H + 64 + 0), 0u);
  EXPECT_EQ(u32at(d, H + 64 + 4), 16u);
  EXPECT_EQ(u32at(d, H + 64 + 8), 112u);
  EXPECT_EQ(u32at(d, H + 64 + 16), 0u);
  EXPECT_EQ(u32at(d, H + 64 + 20), 20u);
  EXPECT_EQ(u32at(d, H + 64 + 24), 0xFFFFFFFFu);
  // The one free block reaches the end of the heap.
  EXPECT_EQ(u32at(d, H + 112 + 0), 0xFFFFFFFFu);
  EXPECT_EQ(u32at(d, H + 112 + 4), 64u);
  EXPECT_EQ(u32at(d, H + 112 + 8), 4096u);

  HeapFile h;
  bool isNew = true;
  ASSERT_EQ(openNew(h, &isNew), S_OK);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(h.heapSize(), 4096u);
  EXPECT_FALSE(h.lastOpenWasUnclean());
}

TEST_F(HeapTest, AllocationRoundsSplitsAndMerges) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  uint32_t a = h.alloc(0);
  EXPECT_EQ(h.handleSize(a), 32u);
  uint32_t b = h.alloc(33);
  EXPECT_EQ(h.handleSize(b), 64u);
  uint32_t c = h.alloc(32);
  // Free the middle, then its neighbours: one free block remains where the three were.
  EXPECT_EQ(h.free(b), S_OK);
  EXPECT_EQ(h.free(b), E_HANDLE);
  EXPECT_EQ(h.free(a), S_OK);
  EXPECT_EQ(h.free(c), S_OK);
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
  uint32_t big = h.alloc(32 + 48 + 64 + 48);  // exactly the merged space of a, b and c
  EXPECT_EQ(big, a);
  // Handles that name no block start are refused everywhere.
  for (uint32_t bad : {0u, 1u, a + 4, 4096u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    uint8_t buf[4];
    EXPECT_EQ(h.free(bad), E_HANDLE) << bad;
    EXPECT_EQ(h.read(bad, 0, 4, buf), E_HANDLE) << bad;
    EXPECT_EQ(h.handleData(bad), nullptr) << bad;
    EXPECT_EQ(h.handleSize(bad), 0u) << bad;
    EXPECT_EQ(h.duplicate(bad), kNone) << bad;
  }
}

TEST_F(HeapTest, SurplusOfExactlyGranularityPlusHeaderIsNotSplit) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  // The free block after the directory descriptor has 3968 usable bytes: leave 80 of them.
  uint32_t filler = h.alloc(3968 - 16 - 80);
  ASSERT_NE(filler, kNone);
  uint32_t last = h.alloc(32);  // surplus 80 - 32 = 48 = granularity + 16: no split
  EXPECT_EQ(h.handleSize(last), 80u);
  EXPECT_EQ(h.heapSize(), 4096u);
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
}

TEST_F(HeapTest, ReallocKeepsOrMovesDataIntact) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  uint32_t a = h.alloc(64);
  EXPECT_EQ(h.realloc(40, a), a);  // within usable - granularity .. usable
  EXPECT_EQ(h.realloc(64, a), a);
  // Free the block before it so the grown block overlaps the old data.
  uint32_t b = h.alloc(200);
  std::vector<uint8_t> data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(h.write(b, 0, 200, data.data()), S_OK);
  ASSERT_EQ(h.free(a), S_OK);
  uint32_t nb = h.realloc(300, b);
  ASSERT_NE(nb, kNone);
  EXPECT_EQ(nb, a);  // the merged space starts at the freed block
  std::vector<uint8_t> back(200);
  ASSERT_EQ(h.read(nb, 0, 200, back.data()), S_OK);
  EXPECT_EQ(back, data);
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
}

TEST_F(HeapTest, RandomAllocationPatternKeepsEveryBlockIntact) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  std::mt19937 rng(7);
  std::map<uint32_t, std::vector<uint8_t>> live;
  for (int step = 0; step < 3000; ++step) {
    int op = static_cast<int>(rng() % 3);
    if (op == 0 || live.size() < 4) {
      uint32_t n = rng() % 700;
      uint32_t a = h.alloc(n);
      ASSERT_NE(a, kNone);
      std::vector<uint8_t> v(n);
      for (auto& x : v) x = static_cast<uint8_t>(rng());
      ASSERT_EQ(h.write(a, 0, n, v.data()), S_OK);
      ASSERT_TRUE(live.emplace(a, v).second);
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      if (op == 1) {
        ASSERT_EQ(h.free(it->first), S_OK);
        live.erase(it);
      } else {
        uint32_t n = rng() % 900;
        uint32_t nb = h.realloc(n, it->first);
        ASSERT_NE(nb, kNone);
        auto v = it->second;
        v.resize(std::min<size_t>(v.size(), n));
        live.erase(it);
        std::vector<uint8_t> got(v.size());
        ASSERT_EQ(h.read(nb, 0, static_cast<uint32_t>(got.size()), got.data()), S_OK);
        ASSERT_EQ(got, v);
        ASSERT_TRUE(live.emplace(nb, v).second);
      }
    }
  }
  ASSERT_EQ(h.checkFreeQueue(), S_OK);
  ASSERT_EQ(h.close(), S_OK);
  ASSERT_EQ(openNew(h), S_OK);  // the reopened file passes the full check
  for (auto& [a, v] : live) {
    std::vector<uint8_t> got(v.size());
    ASSERT_EQ(h.read(a, 0, static_cast<uint32_t>(v.size()), got.data()), S_OK);
    EXPECT_EQ(got, v);
  }
}

TEST_F(HeapTest, GrowthKeepsHandlesAndPointersAndIsGeometric) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  uint32_t a = h.alloc(100);
  auto* p = static_cast<uint8_t*>(h.handleData(a));
  std::memcpy(p, "abc", 4);
  uint32_t big = h.alloc(4000);  // does not fit: grows by the grow step
  ASSERT_NE(big, kNone);
  EXPECT_EQ(fs::file_size(path), 32u + 8192u);
  EXPECT_EQ(h.handleData(a), p);  // the mapping did not move
  EXPECT_STREQ(reinterpret_cast<char*>(p), "abc");
  uint32_t huge = h.alloc(100000);  // a request larger than the step grows by the request
  ASSERT_NE(huge, kNone);
  uint64_t afterHuge = fs::file_size(path);
  EXPECT_GE(afterHuge, 32u + 8192u + 100000u);
  // Many small allocations: the number of growths stays logarithmic.
  int growths = 0;
  uint64_t last = afterHuge;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_NE(h.alloc(64), kNone);
    uint64_t now = fs::file_size(path);
    if (now != last) ++growths, last = now;
  }
  EXPECT_LT(growths, 12);
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.handleData(a))), "abc");
}

TEST_F(HeapTest, EntryDirectoryFindsRenamesResizesAndPersists) {
  GUID kept{};
  HEAPENTRY e2{};
  {
    HeapFile h;
    ASSERT_EQ(openNew(h), S_OK);
    HEAPENTRY e1 = h.newEntry(10);
    e2 = h.newEntry(20);
    ASSERT_TRUE(h.entryValid(e1));
    EXPECT_EQ(h.entrySize(&e1), 32u);
    ASSERT_EQ(h.writeEntry(&e2, 0, 5, "hello"), S_OK);
    HEAPENTRY found{};
    ASSERT_EQ(h.findEntry(&e2.guid, &found), S_OK);
    EXPECT_EQ(found.handle, e2.handle);
    // Renaming to a GUID already in the directory changes nothing.
    HEAPENTRY copy = e2;
    EXPECT_EQ(h.renameEntry(&copy, &e1.guid), E_HANDLE);
    EXPECT_EQ(copy.guid, e2.guid);
    GUID fresh{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_EQ(h.renameEntry(&e2, &fresh), S_OK);
    EXPECT_EQ(e2.guid, fresh);
    GUID oldId = copy.guid;
    EXPECT_EQ(h.findEntry(&oldId, &found), E_INVALIDARG);
    ASSERT_EQ(h.findEntry(&fresh, &found), S_OK);
    EXPECT_EQ(h.findEntry(nullptr, &found), E_INVALIDARG);
    HEAPENTRY grown = h.resizeEntry(500, e2);
    ASSERT_TRUE(h.entryValid(grown));
    EXPECT_EQ(grown.guid, fresh);
    ASSERT_EQ(h.findEntry(&fresh, &found), S_OK);
    EXPECT_EQ(found.handle, grown.handle);
    char back[6] = {};
    ASSERT_EQ(h.readEntry(&grown, 0, 5, back), S_OK);
    EXPECT_STREQ(back, "hello");
    HEAPENTRY dup = h.copyEntry(grown);
    ASSERT_TRUE(h.entryValid(dup));
    EXPECT_NE(dup.guid, grown.guid);
    EXPECT_EQ(h.deleteEntry(e1), S_OK);
    EXPECT_EQ(h.deleteEntry(e1), E_HANDLE);
    EXPECT_EQ(h.findEntry(&e1.guid, &found), E_INVALIDARG);
    EXPECT_EQ(h.entryCount(), 2u);
    EXPECT_EQ(h.copyEntry(HEAP_INVALID_ENTRY).handle, kNone);
    kept = fresh;
    e2 = grown;
  }
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  HEAPENTRY found{};
  ASSERT_EQ(h.findEntry(&kept, &found), S_OK);
  EXPECT_EQ(found.handle, e2.handle);
  EXPECT_EQ(h.entryCount(), 2u);
}

TEST_F(HeapTest, StringsAndArrays) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  uint32_t s = h.newString(u"Насос 1");
  ASSERT_NE(s, kNone);
  EXPECT_EQ(std::u16string(h.stringData(s)), u"Насос 1");
  uint32_t d = h.duplicateString(s);
  ASSERT_EQ(h.setString(s, u"pump"), S_OK);
  EXPECT_EQ(std::u16string(h.stringCopy(s)), u"pump");
  EXPECT_EQ(std::u16string(h.stringData(d)), u"Насос 1");
  // Descriptor layout: byte length with the terminator, then the text block.
  uint8_t desc[8];
  ASSERT_EQ(h.read(s, 0, 8, desc), S_OK);
  EXPECT_EQ(qx::getU32(desc), 10u);
  uint32_t empty = h.newString(u"");
  ASSERT_EQ(h.read(empty, 0, 8, desc), S_OK);
  EXPECT_EQ(qx::getU32(desc), 0u);
  EXPECT_EQ(qx::getU32(desc + 4), kNone);
  EXPECT_EQ(std::u16string(h.stringData(empty)), u"");
  EXPECT_EQ(std::u16string(h.stringData(12345)), u"");  // a bad handle gives the empty text
  EXPECT_EQ(h.duplicateString(12345), kNone);
  EXPECT_EQ(h.freeString(s), S_OK);
  EXPECT_EQ(h.freeString(s), E_HANDLE);

  uint32_t init[3] = {10, 20, 30};
  uint32_t a = h.newArray(init, 4, 3);
  ASSERT_NE(a, kNone);
  uint32_t v = 5;
  ASSERT_EQ(h.insertElement(a, &v, 0), S_OK);
  v = 40;
  ASSERT_EQ(h.insertElement(a, &v, 0xFFFFFFFFu), S_OK);  // appends
  EXPECT_EQ(h.arrayCount(a), 5u);
  EXPECT_EQ(h.arrayElementSize(a), 4u);
  std::vector<uint32_t> got;
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t x;
    ASSERT_EQ(h.readElement(a, i, &x), S_OK);
    got.push_back(x);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{5, 10, 20, 30, 40}));
  EXPECT_EQ(h.readElement(a, 5, &v), E_ACCESSDENIED);
  EXPECT_EQ(h.elementData(a, 5), nullptr);
  EXPECT_EQ(h.removeElement(a, 5), E_ACCESSDENIED);
  uint32_t dupA = h.duplicateArray(a);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(h.removeElement(a, 0), S_OK);
  uint8_t ad[12];
  ASSERT_EQ(h.read(a, 0, 12, ad), S_OK);
  EXPECT_EQ(qx::getU32(ad), 0u);
  EXPECT_EQ(qx::getU32(ad + 8), kNone);  // the element block was freed with the last element
  EXPECT_EQ(h.arrayCount(dupA), 5u);
  EXPECT_EQ(*static_cast<uint32_t*>(h.elementData(dupA, 4)), 40u);
  EXPECT_EQ(h.freeArray(dupA), S_OK);
  EXPECT_EQ(h.newArray(nullptr, 0, 3), kNone);
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
}

TEST_F(HeapTest, ImagesRoundTripAndBadImagesAreRefused) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  GUID id{0xA1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(h.setHeapId(id), S_OK);
  uint32_t s = h.newString(u"kept");
  std::vector<uint8_t> image;
  ASSERT_EQ(h.readImage(image), S_OK);
  auto onDisk = readFile(path);
  EXPECT_NE(u32at(onDisk, 24), 0u);  // open again, so marked
  qx::putU32(onDisk.data() + 24, 0);
  EXPECT_EQ(image, onDisk);
  EXPECT_EQ(u32at(image, 24), 0u);
  EXPECT_EQ(image[4], 0xA1);
  ASSERT_TRUE(h.isOpen());
  EXPECT_EQ(std::u16string(h.stringData(s)), u"kept");
  // A damaged image is refused and the file stays as it was.
  auto bad = image;
  qx::putU32(bad.data() + 32 + 16 + 8, 7);
  EXPECT_EQ(h.writeImage(bad), kHeapCorrupt);
  EXPECT_EQ(std::u16string(h.stringData(s)), u"kept");
  // A good image replaces the file; the heap size follows it.
  h.setString(s, u"changed");
  ASSERT_EQ(h.writeImage(image), S_OK);
  EXPECT_EQ(std::u16string(h.stringData(s)), u"kept");
  GUID back{};
  ASSERT_EQ(h.getHeapId(&back), S_OK);
  EXPECT_EQ(back, id);
}

TEST_F(HeapTest, SecondOpenOfAnOpenFileIsASharingViolation) {
  HeapFile a, b;
  ASSERT_EQ(openNew(a), S_OK);
  EXPECT_EQ(openNew(b), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(b.isOpen());
  EXPECT_EQ(b.flush(), kHeapNotOpen);
  EXPECT_EQ(b.open(u"/nonexistent-dir/x.tnd", OPEN_EXISTING, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(b.open(qx::toUtf16((dir / "missing").string()), OPEN_EXISTING, nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(HeapTest, ReopenKeepingTheSizeExtendsTheFileWithFreeSpace) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  ASSERT_NE(h.alloc(5000), kNone);
  uint32_t size = h.heapSize();
  ASSERT_EQ(h.close(), S_OK);
  fs::resize_file(path, 32 + 4096);  // pretend a copy cut it short: the check must refuse it
  EXPECT_EQ(h.reopen(false), kHeapCorrupt);
  EXPECT_FALSE(h.isOpen());
  fs::remove(path);
  ASSERT_EQ(openNew(h), S_OK);
  ASSERT_EQ(h.reopen(true), S_OK);
  EXPECT_EQ(h.heapSize(), 4096u);
  (void)size;
}

// A process that opens the heap, changes it and dies without closing leaves the open mark; the
// next open reports it, checks the file and carries on with the data that was flushed.
TEST_F(HeapTest, ReopenAfterAProcessDiedWhileTheFileWasOpen) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HeapFile h;
    if (h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr) != S_OK) _exit(2);
    HEAPENTRY e = h.newEntry(64);
    h.writeEntry(&e, 0, 5, "data");
    GUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    h.renameEntry(&e, &g);
    h.flush();
    _exit(0);  // no close: the mark stays
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(u32at(readFile(path), 24), 0u);
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  EXPECT_TRUE(h.lastOpenWasUnclean());
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("not closed cleanly"), std::string::npos);
  GUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  HEAPENTRY e{};
  ASSERT_EQ(h.findEntry(&g, &e), S_OK);
  char back[5];
  ASSERT_EQ(h.readEntry(&e, 0, 5, back), S_OK);
  EXPECT_STREQ(back, "data");
}

// A process killed (SIGKILL, no flush, no close) loses nothing that a call had returned from:
// the file is mapped shared, so every store is in the system's page cache at once. The child
// writes records, allocating and freeing blocks between them and growing the file many times,
// reports each on a pipe after its calls returned and then waits; the parent kills it, reopens
// the file and finds every reported record. Rounds append to the same file.
TEST_F(HeapTest, ProcessKilledWithoutFlushLosesNoRecordItsCallsReturnedFrom) {
  auto guidOf = [](uint32_t i) { return GUID{i, 0x4B11, 0x7E57, {1, 2, 3, 4, 5, 6, 7, 8}}; };
  auto sizeOf = [](uint32_t i) { return 8 + (i * 37) % 700; };
  auto byteOf = [](uint32_t i, uint32_t k) { return static_cast<uint8_t>(i * 31 + k); };
  uint32_t base = 0;
  for (uint32_t count : {1u, 40u, 1500u}) {
    SCOPED_TRACE(count);
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      close(hold[1]);
      HeapFile h;
      if (h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr) != S_OK) _exit(2);
      std::vector<uint32_t> scratch;
      for (uint32_t i = base; i < base + count; ++i) {
        uint32_t n = sizeOf(i);
        std::vector<uint8_t> data(n);
        for (uint32_t k = 0; k < n; ++k) data[k] = byteOf(i, k);
        HEAPENTRY e = h.newEntry(n);
        GUID g = guidOf(i);
        if (h.renameEntry(&e, &g) != S_OK || h.writeEntry(&e, 0, n, data.data()) != S_OK) _exit(3);
        scratch.push_back(h.alloc(16 + i % 200));
        if (i % 3 == 0) {
          h.free(scratch.front());
          scratch.erase(scratch.begin());
        }
        if (write(report[1], &i, sizeof i) != sizeof i) _exit(4);
      }
      char c;
      while (read(hold[0], &c, 1) != 0) {
      }  // killed here
      _exit(5);
    }
    close(report[1]);
    close(hold[0]);
    std::vector<uint32_t> done;
    uint32_t i = 0;
    while (done.size() < count && read(report[0], &i, sizeof i) == sizeof i) done.push_back(i);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(report[0]);
    close(hold[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    ASSERT_EQ(done.size(), count);

    HeapFile h;
    ASSERT_EQ(openNew(h), S_OK) << (log.empty() ? "" : log.back());
    EXPECT_TRUE(h.lastOpenWasUnclean());
    EXPECT_EQ(h.checkFreeQueue(), S_OK);
    for (uint32_t r = 0; r < base + count; ++r) {
      GUID g = guidOf(r);
      HEAPENTRY e{};
      ASSERT_EQ(h.findEntry(&g, &e), S_OK) << "record " << r;
      uint32_t n = sizeOf(r);
      ASSERT_GE(h.entrySize(&e), n);
      std::vector<uint8_t> back(n);
      ASSERT_EQ(h.readEntry(&e, 0, n, back.data()), S_OK);
      for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(back[k], byteOf(r, k)) << "record " << r << " byte " << k;
    }
    ASSERT_EQ(h.close(), S_OK);
    base += count;
  }
}

// A file size limit (a full disk as the process sees it) stops growth halfway through a run of
// writes: the call that needs the growth fails, the ones before it stay, and the file opens
// again with every record whose calls had succeeded, whether the process then closed the file
// or died with it open.
TEST_F(HeapTest, AFileSizeLimitFailsTheGrowingCallAndKeepsEverythingBefore) {
  auto guidOf = [](uint32_t i) { return GUID{i, 0xF512, 0xE000, {1, 2, 3, 4, 5, 6, 7, 8}}; };
  auto byteOf = [](uint32_t i, uint32_t k) { return static_cast<uint8_t>(i * 29 + k); };
  constexpr uint32_t kRecord = 1500;
  for (bool closeIt : {true, false}) {
    SCOPED_TRACE(closeIt ? "closed" : "left open");
    fs::remove(path);
    fs::remove(path.string() + kJournalSuffix);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      HeapFile h;
      if (h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr) != S_OK) _exit(2);
      const qx::test::FileSizeLimit limit(96 * 1024);  // a full disk from here on
      std::vector<uint8_t> data(kRecord);
      for (uint32_t i = 0; i < 1000; ++i) {
        for (uint32_t k = 0; k < kRecord; ++k) data[k] = byteOf(i, k);
        HEAPENTRY e = h.newEntry(kRecord);
        if (!h.entryValid(e)) break;
        GUID g = guidOf(i);
        if (h.renameEntry(&e, &g) != S_OK || h.writeEntry(&e, 0, kRecord, data.data()) != S_OK) break;
        if (write(report[1], &i, sizeof i) != sizeof i) _exit(4);
      }
      if (closeIt && h.close() != S_OK) _exit(5);
      _exit(0);
    }
    close(report[1]);
    std::vector<uint32_t> done;
    uint32_t i = 0;
    while (read(report[0], &i, sizeof i) == sizeof i) done.push_back(i);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(done.size(), 10u);
    ASSERT_LT(done.size(), 1000u);

    HeapFile h;
    ASSERT_EQ(openNew(h), S_OK) << (log.empty() ? "" : log.back());
    EXPECT_EQ(h.lastOpenWasUnclean(), !closeIt);
    EXPECT_EQ(h.checkFreeQueue(), S_OK);
    for (uint32_t r : done) {
      GUID g = guidOf(r);
      HEAPENTRY e{};
      ASSERT_EQ(h.findEntry(&g, &e), S_OK) << "record " << r;
      std::vector<uint8_t> back(kRecord);
      ASSERT_EQ(h.readEntry(&e, 0, kRecord, back.data()), S_OK);
      for (uint32_t k = 0; k < kRecord; ++k) ASSERT_EQ(back[k], byteOf(r, k)) << "record " << r << " byte " << k;
    }
    ASSERT_EQ(h.close(), S_OK);
  }
}

// An open that cannot make its journal (a full disk) fails and leaves no journal behind: a
// restore or an open refused for want of space puts nothing beside the file, and the file opens
// with what it held once there is room.
TEST_F(HeapTest, AnOpenWithoutRoomForItsJournalLeavesNoJournal) {
  const GUID g{5, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5}};
  {
    HeapFile h;
    ASSERT_EQ(openNew(h), S_OK);
    HEAPENTRY e = h.newEntry(16);
    ASSERT_EQ(h.renameEntry(&e, &g), S_OK);
    ASSERT_EQ(h.writeEntry(&e, 0, 6, "saved"), S_OK);
    ASSERT_EQ(h.close(), S_OK);
  }
  const fs::path journal = path.string() + kJournalSuffix;
  ASSERT_FALSE(fs::exists(journal));
  {
    const qx::test::FileSizeLimit limit(64 * 1024);  // far less than a journal's first size
    HeapFile h;
    EXPECT_TRUE(FAILED(h.open(qx::toUtf16(path.string()), OPEN_EXISTING, nullptr)));
  }
  EXPECT_FALSE(fs::exists(journal));
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  HEAPENTRY e{};
  ASSERT_EQ(h.findEntry(&g, &e), S_OK);
  char back[6];
  ASSERT_EQ(h.readEntry(&e, 0, 6, back), S_OK);
  EXPECT_STREQ(back, "saved");
  ASSERT_EQ(h.close(), S_OK);
}

// A full disk can fail a growth after it has made the file longer (ext4's fallocate keeps the
// space it got). The growing call fails, the file keeps its size, and it opens again with what
// was written before, whether the process then closed it or died with it open.
TEST_F(HeapTest, AGrowthCutShortByAFullDiskLeavesTheFileAsItWas) {
  const GUID g{9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  for (bool closeIt : {true, false}) {
    SCOPED_TRACE(closeIt ? "closed" : "left open");
    fs::remove(path);
    fs::remove(path.string() + kJournalSuffix);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HeapFile h;
      if (h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr) != S_OK) _exit(2);
      HEAPENTRY e = h.newEntry(100);
      if (h.renameEntry(&e, &g) != S_OK || h.writeEntry(&e, 0, 6, "saved") != S_OK) _exit(3);
      const uint32_t heapBefore = h.heapSize();
      // The disk fills halfway through the new space.
      setFileSpaceAllocator([](int fd, uint64_t size) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || ftruncate(fd, (st.st_size + static_cast<off_t>(size)) / 2) != 0) return EIO;
        return ENOSPC;
      });
      if (h.alloc(64 * 1024) != kNone) _exit(4);
      const bool asItWas = h.heapSize() == heapBefore && fs::file_size(path) == kHeaderSize + heapBefore;
      if (closeIt && h.close() != S_OK) _exit(6);
      _exit(asItWas ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "5: the failed growth left the file longer than the heap";
    HeapFile h;
    ASSERT_EQ(openNew(h), S_OK) << (log.empty() ? "" : log.back());
    EXPECT_EQ(h.lastOpenWasUnclean(), !closeIt);
    EXPECT_EQ(h.checkFreeQueue(), S_OK);
    HEAPENTRY e{};
    ASSERT_EQ(h.findEntry(&g, &e), S_OK);
    char back[6];
    ASSERT_EQ(h.readEntry(&e, 0, 6, back), S_OK);
    EXPECT_STREQ(back, "saved");
    EXPECT_NE(h.alloc(64 * 1024), kNone);  // with room on the disk again the growth is had
    ASSERT_EQ(h.close(), S_OK);
  }
}

// Growth extends the file before it links the new space into the block chain. A file left
// between the two (longer, with a zero tail after the last block) opens with the tail as free
// space and every record intact, whether the last block was free or in use; a tail with
// something written in it is still refused.
TEST_F(HeapTest, GrowthCutShortByAKillBecomesFreeSpaceOnOpen) {
  const GUID g{7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
  for (bool lastBlockInUse : {false, true}) {
    SCOPED_TRACE(lastBlockInUse);
    fs::remove(path);
    uint32_t heapBefore = 0;
    {
      HeapFile h;
      ASSERT_EQ(openNew(h), S_OK);
      HEAPENTRY e = h.newEntry(100);
      ASSERT_EQ(h.renameEntry(&e, &g), S_OK);
      ASSERT_EQ(h.writeEntry(&e, 0, 6, "saved"), S_OK);
      heapBefore = h.heapSize();
      ASSERT_EQ(h.close(), S_OK);
    }
    std::vector<uint8_t> img = readFile(path);
    uint32_t last = u32at(img, kHeaderSize + 4);
    ASSERT_NE(u32at(img, kHeaderSize + last), 0u);  // a new heap ends in free space
    if (lastBlockInUse) {
      HeapFile h;
      ASSERT_EQ(openNew(h), S_OK);
      ASSERT_EQ(h.alloc(heapBefore - last - kBlockHeader), last);
      ASSERT_EQ(h.close(), S_OK);
      img = readFile(path);
      ASSERT_EQ(u32at(img, kHeaderSize + last), 0u);
    }
    ASSERT_EQ(img.size(), kHeaderSize + heapBefore);
    qx::putU32(img.data() + 24, 1);  // the open mark: the writer was killed
    img.resize(img.size() + 8192, 0);
    writeFile(path, img);
    EXPECT_EQ(checkImage(img).hr, kHeapCorrupt);     // as it stands
    EXPECT_EQ(checkFile(path.string()).hr, S_OK);  // as the open takes it
    {
      HeapFile h;
      ASSERT_EQ(openNew(h), S_OK) << (log.empty() ? "" : log.back());
      EXPECT_EQ(h.heapSize(), heapBefore + 8192);
      EXPECT_EQ(h.checkFreeQueue(), S_OK);
      HEAPENTRY e{};
      ASSERT_EQ(h.findEntry(&g, &e), S_OK);
      char back[6];
      ASSERT_EQ(h.readEntry(&e, 0, 6, back), S_OK);
      EXPECT_STREQ(back, "saved");
      EXPECT_NE(h.alloc(8000), kNone);  // the new space is usable at once
      ASSERT_EQ(h.close(), S_OK);
    }
  }
  std::vector<uint8_t> bad = readFile(path);
  qx::putU32(bad.data() + 24, 1);
  bad.resize(bad.size() + 4096, 0);
  qx::putU32(bad.data() + bad.size() - 4096 + 8, 12345);
  writeFile(path, bad);
  EXPECT_EQ(checkFile(path.string()).hr, kHeapCorrupt);
  HeapFile h;
  EXPECT_EQ(openNew(h), kHeapCorrupt);
  EXPECT_EQ(readFile(path), bad);
}

// A file left by a killed process whose free queue holds a link out of the heap (kept in the
// heap fuzz target's corpus): the growth the open would finish is not followed through the bad
// link; the file is refused and nothing is written, to it or beside it.
TEST_F(HeapTest, AnUncleanFileWithAStrayQueueLinkIsRefusedUnchanged) {
  const fs::path fixture =
      qx::test::sourceDir() / "container/qxutilcls/tests/fuzz/seeds/heap/regress-unclean-growth.tnd";
  const auto bytes = readFile(fixture);
  ASSERT_EQ(bytes.size(), 80u);
  writeFile(path, bytes);
  EXPECT_EQ(checkFile(path.string()).hr, kHeapCorrupt);
  HeapFile h;
  EXPECT_EQ(h.open(qx::toUtf16(path.string()), OPEN_EXISTING, nullptr), kHeapCorrupt);
  EXPECT_FALSE(h.isOpen());
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_FALSE(fs::exists(path.string() + kJournalSuffix));
}

namespace {

// CRC-32 (ISO-HDLC, as zlib), as the journal's header carries it.
uint32_t crc32Of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

// Entries a test finds again by GUID, with the bytes it wrote into them.
GUID guidOf(uint32_t i) { return GUID{i, 0x70A1, 0x0C0B, {1, 2, 3, 4, 5, 6, 7, 8}}; }
std::vector<uint8_t> bytesOf(uint32_t i, uint32_t round, uint32_t n) {
  std::vector<uint8_t> v(n);
  for (uint32_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(i * 7 + round * 31 + k);
  return v;
}
void putEntry(HeapFile& h, uint32_t i, uint32_t round, uint32_t n) {
  HEAPENTRY e{};
  GUID g = guidOf(i);
  if (h.findEntry(&g, &e) != S_OK) {
    e = h.newEntry(n);
    ASSERT_EQ(h.renameEntry(&e, &g), S_OK);
  }
  auto v = bytesOf(i, round, n);
  ASSERT_EQ(h.writeEntry(&e, 0, n, v.data()), S_OK);
}
// The entry i holds what putEntry(i, round, n) wrote; round < 0: it does not exist.
void expectEntry(HeapFile& h, uint32_t i, int round, uint32_t n) {
  HEAPENTRY e{};
  GUID g = guidOf(i);
  if (round < 0) {
    EXPECT_NE(h.findEntry(&g, &e), S_OK) << "entry " << i;
    return;
  }
  ASSERT_EQ(h.findEntry(&g, &e), S_OK) << "entry " << i;
  std::vector<uint8_t> back(n);
  ASSERT_EQ(h.readEntry(&e, 0, n, back.data()), S_OK) << "entry " << i;
  EXPECT_EQ(back, bytesOf(i, static_cast<uint32_t>(round), n)) << "entry " << i;
}

// The heap in after has the block chain of before, and every block allocated in before holds the
// same bytes: what a file brought back from a change cut short must be.
void expectSameBlocks(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  ASSERT_EQ(after.size(), before.size());
  ASSERT_EQ(std::memcmp(after.data(), before.data(), kHeaderSize), 0) << "file header";
  const uint32_t heap = static_cast<uint32_t>(after.size() - kHeaderSize);
  for (uint32_t b = 0; b < heap;) {
    const size_t at = kHeaderSize + b;
    ASSERT_EQ(std::memcmp(&after[at], &before[at], kBlockHeader), 0) << "header of block " << b;
    const uint32_t next = b ? u32at(after, at + 8) : kBlockHeader;
    ASSERT_GT(next, b);
    ASSERT_LE(next, heap);
    if (b && u32at(after, at) == 0) {
      ASSERT_EQ(std::memcmp(&after[at + kBlockHeader], &before[at + kBlockHeader], next - b - kBlockHeader), 0)
          << "data of block " << b;
    }
    b = next;
  }
}

}  // namespace

// A change is the work done while the lock is held. A process killed inside one leaves the file
// as the change found it, and every change that ended before it whole. The child's last change
// overwrites and frees blocks, moves an array by inserting into it, grows the file and makes new
// entries, all under one lock; it is killed before it leaves the lock.
TEST_F(HeapTest, AChangeCutShortByAKillIsUndoneAndTheOnesBeforeItStay) {
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    close(go[1]);
    HeapFile h;
    if (h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr) != S_OK) _exit(2);
    for (uint32_t i = 0; i < 40; ++i) putEntry(h, i, 0, 50 + i * 13);
    uint32_t array = h.newArray(nullptr, 24, 0);
    for (uint32_t i = 0; i < 300; ++i) {
      uint8_t item[24] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
      h.insertElement(array, item, kNone);
    }
    h.setHeapId(GUID{0xAB, 0, 0, {}});
    const uint32_t a = array;
    char c = 0;
    if (write(report[1], &a, sizeof a) != sizeof a || read(go[0], &c, 1) != 1) _exit(3);
    h.lock(true);
    for (uint32_t i = 0; i < 40; i += 3) putEntry(h, i, 1, 50 + i * 13);
    for (uint32_t i = 1; i < 40; i += 4) {
      HEAPENTRY e{};
      GUID g = guidOf(i);
      h.findEntry(&g, &e);
      h.deleteEntry(e);
    }
    for (uint32_t i = 0; i < 50; ++i) {
      uint8_t item[24] = {0xEE};
      h.insertElement(array, item, 0);
    }
    h.removeElement(array, 60);
    h.alloc(5 * h.heapSize());  // grows the file
    for (uint32_t i = 100; i < 140; ++i) putEntry(h, i, 1, 300);
    h.setHeapId(GUID{0xCD, 0, 0, {}});
    const uint32_t inside = 0;
    if (write(report[1], &inside, sizeof inside) != sizeof inside) _exit(3);
    for (;;) pause();  // killed here, inside the change
  }
  close(report[1]);
  close(go[0]);
  uint32_t array = 0, inside = 1;
  ASSERT_EQ(read(report[0], &array, sizeof array), static_cast<ssize_t>(sizeof array));
  const auto before = readFile(path);  // the page cache: what the changes that ended left
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(read(report[0], &inside, sizeof inside), static_cast<ssize_t>(sizeof inside));
  EXPECT_GT(readFile(path).size(), before.size());
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(report[0]);
  close(go[1]);
  ASSERT_TRUE(WIFSIGNALED(status));

  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK) << (log.empty() ? "" : log.back());
  EXPECT_TRUE(h.lastOpenWasUnclean());
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
  EXPECT_EQ(fs::file_size(path), before.size());
  for (uint32_t i = 0; i < 40; ++i) expectEntry(h, i, 0, 50 + i * 13);
  for (uint32_t i = 100; i < 140; ++i) expectEntry(h, i, -1, 300);
  ASSERT_EQ(h.arrayCount(array), 300u);
  for (uint32_t i = 0; i < 300; ++i) {
    uint8_t item[24] = {};
    ASSERT_EQ(h.readElement(array, i, item), S_OK);
    ASSERT_EQ(item[0] | item[1] << 8, static_cast<int>(i)) << "element " << i;
  }
  GUID id{};
  ASSERT_EQ(h.getHeapId(&id), S_OK);
  EXPECT_EQ(id, (GUID{0xAB, 0, 0, {}}));
  // The blocks are where they were, with what they held: byte for byte, the heap the last change
  // left, but for the open mark.
  ASSERT_EQ(h.close(), S_OK);
  auto after = readFile(path);
  qx::putU32(after.data() + 24, u32at(before, 24));
  expectSameBlocks(before, after);
}

// The same for a change of random calls killed at a random moment: every block is as it was,
// whatever call the kill cut short.
// A change that shifts a long array again and again (its items removed from the front one by
// one) keeps each byte once: the journal stays near the array's size, and a copy of the file
// and its journal taken in the middle of the change (what a kill leaves) opens as the array was.
// A long run of allocations lets the mapped pages of the file and its journal go from the
// process's memory (as does ReleaseResident): what was written before stays, a pointer taken
// before reads it at the same address, and a change cut short after the pages went is still
// undone whole from the journal they held.
TEST_F(HeapTest, PagesLetGoFromMemoryKeepTheirBytesAndTheChangesUndo) {
  constexpr uint32_t kBlocks = 3 * kReleaseResidentAfter / 65536 + 8, kBlock = 65536;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HeapFile h;
    if (h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr) != S_OK) _exit(2);
    for (uint32_t i = 0; i < 20; ++i) putEntry(h, i, 0, 3000 + i * 17);
    if (h.flush() != S_OK) _exit(3);
    HEAPENTRY first{};
    const GUID g0 = guidOf(0);
    if (h.findEntry(&g0, &first) != S_OK) _exit(4);
    const auto* kept = static_cast<const uint8_t*>(h.entryData(&first));
    const auto was = bytesOf(0, 0, 3000);
    h.lock(true);  // one change, never ended: the process dies inside it
    for (uint32_t i = 0; i < 20; i += 2) putEntry(h, i, 1, 3000 + i * 17);
    for (uint32_t i = 100; i < 100 + kBlocks; ++i) putEntry(h, i, 1, kBlock);  // several releases
    for (uint32_t i = 100; i < 100 + kBlocks; ++i) {
      HEAPENTRY e{};
      const GUID g = guidOf(i);
      std::vector<uint8_t> back(kBlock);
      if (h.findEntry(&g, &e) != S_OK || h.readEntry(&e, 0, kBlock, back.data()) != S_OK ||
          back != bytesOf(i, 1, kBlock))
        _exit(5);
    }
    if (std::memcmp(kept, bytesOf(0, 1, 3000).data(), 3000) != 0 || std::memcmp(kept, was.data(), 3000) == 0) _exit(6);
    if (h.releaseResident() != S_OK || std::memcmp(kept, bytesOf(0, 1, 3000).data(), 3000) != 0) _exit(7);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  for (uint32_t i = 0; i < 20; ++i) expectEntry(h, i, 0, 3000 + i * 17);
  for (uint32_t i = 100; i < 100 + kBlocks; i += 7) expectEntry(h, i, -1, kBlock);
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
  EXPECT_EQ(h.releaseResident(), S_OK);
  expectEntry(h, 3, 0, 3000 + 3 * 17);
  h.close();
  EXPECT_EQ(h.releaseResident(), S_FALSE);  // nothing open
}

TEST_F(HeapTest, ShiftingALongArrayInOneChangeKeepsEachByteOnce) {
  constexpr uint32_t kItems = 2000, kRemoved = 1500;
  HeapFile h;
  ASSERT_EQ(h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr), S_OK);
  const uint32_t array = h.newArray(nullptr, 24, 0);
  for (uint32_t i = 0; i < kItems; ++i) {
    uint8_t item[24] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    ASSERT_EQ(h.insertElement(array, item, kNone), S_OK);
  }
  ASSERT_EQ(h.flush(), S_OK);
  h.lock(true);
  for (uint32_t i = 0; i < kRemoved; ++i) ASSERT_EQ(h.removeElement(array, 0), S_OK);
  const fs::path journal = path.string() + kJournalSuffix;
  // Kept every time, the tails would come to 24 * (2000 + ... + 501) bytes, about 34 MB.
  EXPECT_LE(fs::file_size(journal), 1u << 20);
  const fs::path copy = path.string() + ".copy";
  writeFile(copy, readFile(path));
  writeFile(copy.string() + kJournalSuffix, readFile(journal));
  h.lock(false);
  ASSERT_EQ(h.arrayCount(array), kItems - kRemoved);
  HeapFile back;
  ASSERT_EQ(back.open(qx::toUtf16(copy.string()), OPEN_EXISTING, nullptr), S_OK);
  ASSERT_EQ(back.arrayCount(array), kItems);
  for (uint32_t i = 0; i < kItems; ++i) {
    uint8_t item[24] = {};
    ASSERT_EQ(back.readElement(array, i, item), S_OK);
    ASSERT_EQ(item[0] | item[1] << 8, static_cast<int>(i)) << "element " << i;
  }
  ASSERT_EQ(back.close(), S_OK);
  fs::remove(copy);
}

// A change that allocates more blocks than it can list (its marks are then cleared whole when it
// ends) leaves none of them marked for the next change: what the next change overwrites or frees
// in them is kept, and a copy taken inside it (what a kill leaves) opens with the blocks as the
// long change wrote them.
TEST_F(HeapTest, ALongChangeLeavesNoMarksForTheNextOne) {
  constexpr uint32_t kBlocks = 20000, kSize = 48;
  HeapFile h;
  ASSERT_EQ(h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr), S_OK);
  auto fill = [](uint32_t i) {
    std::array<uint8_t, kSize> b{};
    for (uint32_t k = 0; k < kSize; ++k) b[k] = static_cast<uint8_t>(i * 7 + k);
    return b;
  };
  std::vector<uint32_t> blocks;
  h.lock(true);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    const uint32_t b = h.alloc(kSize);
    ASSERT_NE(b, 0u);
    ASSERT_EQ(h.write(b, 0, kSize, fill(i).data()), S_OK);
    blocks.push_back(b);
  }
  h.lock(false);
  h.lock(true);
  const std::array<uint8_t, kSize> over{0xEE, 0xEE, 0xEE, 0xEE};
  for (uint32_t i = 0; i < kBlocks; ++i) {
    if (i % 3 == 0) {
      ASSERT_EQ(h.free(blocks[i]), S_OK);
    } else {
      ASSERT_EQ(h.write(blocks[i], 0, kSize, over.data()), S_OK);
    }
  }
  const fs::path copy = path.string() + ".copy";
  writeFile(copy, readFile(path));
  writeFile(copy.string() + kJournalSuffix, readFile(path.string() + kJournalSuffix));
  h.lock(false);
  HeapFile back;
  ASSERT_EQ(back.open(qx::toUtf16(copy.string()), OPEN_EXISTING, nullptr), S_OK);
  EXPECT_EQ(back.checkFreeQueue(), S_OK);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    std::array<uint8_t, kSize> got{};
    ASSERT_TRUE(back.isAllocated(blocks[i])) << "block " << i;
    ASSERT_EQ(back.read(blocks[i], 0, kSize, got.data()), S_OK);
    ASSERT_EQ(got, fill(i)) << "block " << i;
  }
  ASSERT_EQ(back.close(), S_OK);
  fs::remove(copy);
}

TEST_F(HeapTest, AChangeOfRandomCallsKilledAnywhereIsUndoneWhole) {
  std::mt19937 timing(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(path);
    int report[2], go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      close(go[1]);
      HeapFile h;
      if (h.open(qx::toUtf16(path.string()), OPEN_ALWAYS, nullptr) != S_OK) _exit(2);
      std::mt19937 rng(round);
      std::vector<uint32_t> blocks, arrays;
      auto randomCall = [&] {
        const uint32_t pick = blocks.empty() ? 0 : static_cast<uint32_t>(rng() % blocks.size());
        std::vector<uint8_t> bytes(40 + rng() % 600, static_cast<uint8_t>(rng()));
        switch (rng() % 9) {
          case 0:
          case 1: blocks.push_back(h.alloc(static_cast<uint32_t>(bytes.size()))); break;
          case 2:
            if (!blocks.empty()) {
              h.free(blocks[pick]);
              blocks.erase(blocks.begin() + pick);
            }
            break;
          case 3:
            if (!blocks.empty()) blocks[pick] = h.realloc(static_cast<uint32_t>(bytes.size()), blocks[pick]);
            break;
          case 4:
            if (!blocks.empty()) h.write(blocks[pick], 0, std::min<uint32_t>(h.handleSize(blocks[pick]), 40), bytes.data());
            break;
          case 5: arrays.push_back(h.newArray(bytes.data(), 8, static_cast<uint32_t>(bytes.size() / 8))); break;
          case 6:
            if (!arrays.empty()) h.insertElement(arrays[rng() % arrays.size()], bytes.data(), rng() % 50);
            break;
          case 7:
            if (!arrays.empty()) h.removeElement(arrays[rng() % arrays.size()], 0);
            break;
          case 8: {
            HEAPENTRY e = h.newEntry(static_cast<uint32_t>(bytes.size()));
            if (rng() % 2) h.deleteEntry(e);
            break;
          }
        }
      };
      for (int i = 0; i < 1500; ++i) randomCall();
      char c = 0;
      if (write(report[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
      h.lock(true);
      if (write(report[1], &c, 1) != 1) _exit(3);
      for (int i = 0; i < 30000; ++i) randomCall();
      for (;;) pause();
    }
    close(report[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(report[0], &c, 1), 1);
    const auto before = readFile(path);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(report[0], &c, 1), 1);
    usleep(timing() % 20000);  // into the change
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(report[0]);
    close(go[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    HeapFile h;
    ASSERT_EQ(openNew(h), S_OK) << (log.empty() ? "" : log.back());
    EXPECT_EQ(h.checkFreeQueue(), S_OK);
    ASSERT_EQ(h.close(), S_OK);
    auto after = readFile(path);
    ASSERT_GE(after.size(), 32u);
    qx::putU32(after.data() + 24, u32at(before, 24));
    expectSameBlocks(before, after);
  }
}

// After a power loss the disk holds any mix of the pages written since the last sync, and the
// file may be longer than it was then. An open in a later run of the system (the journal names
// another boot) puts the pages kept in the journal back and cuts the file to its size at the
// sync: the heap is as the sync left it. In the same run of the system the page cache is whole
// and nothing is lost.
TEST_F(HeapTest, APowerLossGoesBackToTheLastSync) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  for (uint32_t i = 0; i < 60; ++i) putEntry(h, i, 0, 100 + i * 29);
  ASSERT_EQ(h.flush(), S_OK);
  const auto synced = readFile(path);
  // After the sync: overwritten, deleted and new entries, and a file grown several times.
  for (uint32_t i = 0; i < 60; i += 2) putEntry(h, i, 1, 100 + i * 29);
  for (uint32_t i = 1; i < 60; i += 6) {
    HEAPENTRY e{};
    GUID g = guidOf(i);
    ASSERT_EQ(h.findEntry(&g, &e), S_OK);
    ASSERT_EQ(h.deleteEntry(e), S_OK);
  }
  for (uint32_t i = 100; i < 400; ++i) putEntry(h, i, 1, 700);
  const auto now = readFile(path);
  const auto journal = readFile(path.string() + kJournalSuffix);
  ASSERT_GT(now.size(), synced.size());
  ASSERT_GE(journal.size(), 4096u);

  const fs::path torn = dir / "torn.tnd";
  auto expectSynced = [&] {
    HeapFile t;
    ASSERT_EQ(t.open(qx::toUtf16(torn.string()), OPEN_EXISTING, nullptr), S_OK) << (log.empty() ? "" : log.back());
    EXPECT_EQ(t.checkFreeQueue(), S_OK);
    EXPECT_EQ(t.heapSize(), synced.size() - kHeaderSize);
    for (uint32_t i = 0; i < 60; ++i) expectEntry(t, i, 0, 100 + i * 29);
    for (uint32_t i = 100; i < 400; i += 37) expectEntry(t, i, -1, 700);
  };
  std::mt19937 rng(4711);
  for (int variant = 0; variant < 12; ++variant) {
    SCOPED_TRACE(variant);
    // Each page as synced or as written since; the file as long as then or as now.
    std::vector<uint8_t> disk = rng() % 2 ? now : std::vector<uint8_t>(now.begin(), now.begin() + synced.size());
    for (size_t p = 0; p < synced.size(); p += 4096)
      if (rng() % 2)
        std::copy(synced.begin() + p, synced.begin() + std::min(synced.size(), p + 4096), disk.begin() + p);
    writeFile(torn, disk);
    auto j = journal;
    j[16] ^= 0xFF;  // the boot identity: written in an earlier run of the system
    qx::putU32(j.data() + 36, crc32Of(j.data(), 36));
    // Past its last record (at offset 40 of its header) the journal may hold anything, or end.
    const size_t end = u32at(journal, 40);
    if (variant % 3 == 1) j.resize(end + rng() % 64);
    if (variant % 3 == 2) std::fill(j.begin() + static_cast<std::ptrdiff_t>(end), j.end(), 0x5A);
    writeFile(torn.string() + kJournalSuffix, j);
    expectSynced();
  }
  // The same run of the system: the file as the page cache holds it keeps every change.
  writeFile(torn, now);
  writeFile(torn.string() + kJournalSuffix, journal);
  HeapFile t;
  ASSERT_EQ(t.open(qx::toUtf16(torn.string()), OPEN_EXISTING, nullptr), S_OK);
  for (uint32_t i = 0; i < 60; ++i) expectEntry(t, i, i % 6 == 1 ? -1 : static_cast<int>(i % 2 == 0), 100 + i * 29);
  for (uint32_t i = 100; i < 400; i += 37) expectEntry(t, i, 1, 700);
  ASSERT_EQ(t.close(), S_OK);
  // A journal left beside a file by another open of another file is not used.
  writeFile(torn, synced);
  auto stranger = journal;
  qx::putU32(stranger.data() + 8, u32at(journal, 8) + 1);  // another open's
  writeFile(torn.string() + kJournalSuffix, stranger);
  ASSERT_EQ(t.open(qx::toUtf16(torn.string()), OPEN_EXISTING, nullptr), S_OK);
  for (uint32_t i = 0; i < 60; ++i) expectEntry(t, i, 0, 100 + i * 29);
}

#if defined(__linux__) && defined(__x86_64__)
namespace {

// Looks at one page after every store into it, as a process killed right after that store would
// leave the page: the page is made read-only, a store faults, and the faulting instruction runs
// once with the page writable and the trap flag set; the trap looks and protects the page again.
struct StoreWatch {
  static inline uint8_t* page = nullptr;
  static inline void (*look)(const uint8_t* page) = nullptr;
  static inline struct sigaction oldSegv {}, oldTrap {};

  static void onSegv(int sig, siginfo_t* info, void* context) {
    auto* at = static_cast<uint8_t*>(info->si_addr);
    if (at < page || at >= page + 4096) {
      sigaction(SIGSEGV, &oldSegv, nullptr);  // not ours: the fault happens again, unhandled
      return;
    }
    (void)sig;
    mprotect(page, 4096, PROT_READ | PROT_WRITE);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= 0x100;
  }
  static void onTrap(int, siginfo_t*, void* context) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~0x100;
    look(page);
    mprotect(page, 4096, PROT_READ);
  }
  StoreWatch(uint8_t* p, void (*f)(const uint8_t*)) {
    page = p;
    look = f;
    struct sigaction a {};
    a.sa_flags = SA_SIGINFO;
    a.sa_sigaction = &onSegv;
    sigaction(SIGSEGV, &a, &oldSegv);
    a.sa_sigaction = &onTrap;
    sigaction(SIGTRAP, &a, &oldTrap);
    mprotect(page, 4096, PROT_READ);
  }
  ~StoreWatch() {
    mprotect(page, 4096, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGTRAP, &oldTrap, nullptr);
  }
};

// Where this process maps the first page of a file.
uint8_t* mappedStart(const fs::path& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode, name;
    in >> range >> perms >> offset >> device >> inode >> name;
    if (name == file.string() && std::stoull(offset, nullptr, 16) == 0)
      return reinterpret_cast<uint8_t*>(std::stoull(range.substr(0, range.find('-')), nullptr, 16));
  }
  return nullptr;
}

std::atomic<int> headerStates{0}, badHeaderStates{0};

// A journal header that an open would take (its magic and CRC whole) must name the end of the
// records at or past the header, and either no running change or one that begins where a record
// begins, at or before that end.
void checkJournalHeader(const uint8_t* h) {
  if (qx::getU32(h) != 0x4A485851u || qx::getU32(h + 36) != crc32Of(h, 36)) return;
  ++headerStates;
  const uint32_t end = qx::getU32(h + 40), start = qx::getU32(h + 44);
  if (end < 4096) {
    ++badHeaderStates;
    return;
  }
  if (start == 0) return;
  uint32_t pos = 4096;
  while (pos < start && pos < end) pos += 20 + ((qx::getU32(h + pos + 8) + 3) & ~3u);
  if (pos != start || start > end) ++badHeaderStates;
}

}  // namespace

// A process may be killed between any two of its stores. Every state the journal's header passes
// through while changes begin and end, records are added and a sync starts a new period is one
// that the next open reads as it was meant: no change, or a change that begins at a record.
TEST_F(HeapTest, EveryStateOfTheJournalHeaderAKillCanLeaveIsOneTheOpenReads) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  for (uint32_t i = 0; i < 40; ++i) putEntry(h, i, 0, 300 + i * 61);
  ASSERT_EQ(h.flush(), S_OK);
  uint8_t* header = mappedStart(path.string() + kJournalSuffix);
  ASSERT_NE(header, nullptr);
  headerStates = badHeaderStates = 0;
  {
    const StoreWatch watch(header, &checkJournalHeader);
    for (uint32_t i = 0; i < 40; i += 3) putEntry(h, i, 1, 300 + i * 61);
    for (uint32_t i = 40; i < 60; ++i) putEntry(h, i, 1, 900);  // the file grows
    ASSERT_EQ(h.flush(), S_OK);
    for (uint32_t i = 1; i < 60; i += 5) putEntry(h, i, 2, i < 40 ? 300 + i * 61 : 900);
  }
  EXPECT_GT(headerStates.load(), 100);
  EXPECT_EQ(badHeaderStates.load(), 0) << "of " << headerStates.load() << " states";
  for (uint32_t i = 1; i < 60; i += 5) expectEntry(h, i, 2, i < 40 ? 300 + i * 61 : 900);
  ASSERT_EQ(h.close(), S_OK);
}
#endif

// Damaged files: open refuses them with ERROR_FILE_CORRUPT, logs why, and leaves nothing open.
struct Damage {
  const char* name;
  void (*apply)(std::vector<uint8_t>&);
};

class HeapDamageTest : public HeapTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(HeapDamageTest, OpenRefusesTheFile) {
  {
    HeapFile h;
    ASSERT_EQ(openNew(h), S_OK);
    uint32_t a = h.alloc(100), b = h.alloc(100);
    h.alloc(100);
    h.free(a);
    h.free(b);
    h.newEntry(10);
    ASSERT_EQ(h.close(), S_OK);
  }
  auto d = readFile(path);
  GetParam().apply(d);
  writeFile(path, d);
  HeapFile h;
  EXPECT_EQ(openNew(h), kHeapCorrupt) << GetParam().name;
  EXPECT_FALSE(h.isOpen());
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(checkImage(d).hr, kHeapCorrupt);
}

const Damage kDamages[] = {
    {"truncated to the header", [](std::vector<uint8_t>& d) { d.resize(40); }},
    {"truncated mid-heap", [](std::vector<uint8_t>& d) { d.resize(2000); }},
    {"odd size", [](std::vector<uint8_t>& d) { d.push_back(0); }},
    {"header size", [](std::vector<uint8_t>& d) { qx::putU32(d.data(), 33); }},
    {"next beyond the heap", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32 + 16 + 8, 0x7FFFFFF0); }},
    {"next backwards", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32 + 16 + 8, 16); }},
    {"previous wrong", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32 + 64 + 4, 20); }},
    {"free queue loops",
     [](std::vector<uint8_t>& d) {
       uint32_t first = qx::getU32(d.data() + 32);
       qx::putU32(d.data() + 32 + first, first);
     }},
    {"free queue into an allocated block", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32, 16); }},
    {"free queue misaligned", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32, 18); }},
    {"free block dropped from the queue", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32, 0xFFFFFFFF); }},
    {"root handle bad", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 20, 40); }},
    {"directory handle bad", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 28, 0xFFFFFFF0); }},
    {"directory count huge", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32 + 64 + 16, 0x10000000); }},
    {"last block not recorded", [](std::vector<uint8_t>& d) { qx::putU32(d.data() + 32 + 4, 16); }},
};
INSTANTIATE_TEST_SUITE_P(Files, HeapDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST_F(HeapTest, CorruptionFoundWhileOpenIsLoggedNotFatal) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  uint32_t a = h.alloc(32);
  // A client scribbles over the block header through a raw pointer.
  auto* p = static_cast<uint8_t*>(h.handleData(a));
  qx::putU32(p - 8, 0xFFFFFF00u);
  uint8_t buf[64];
  EXPECT_EQ(h.read(a, 0, 64, buf), E_ACCESSDENIED);  // the bad next field gives size 0
  EXPECT_EQ(h.handleSize(a), 0u);
  EXPECT_EQ(h.checkFreeQueue(), E_FAIL);
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(h.free(a), kHeapCorrupt);
}

// A damaged file whose strings, arrays or entries name the directory's own blocks: freeing or
// rewriting them through such a handle (renaming or deleting an element with a cross-linked name)
// must leave the directory whole, or every entry of the file is lost.
TEST_F(HeapTest, HandlesCrossLinkedToTheDirectoryLeaveItWhole) {
  const uint32_t kDir = 64;  // the directory descriptor of a new file
  struct Case {
    const char* what;
    std::function<void(HeapFile&, uint32_t elems)> act;
  };
  auto descriptor = [](HeapFile& h, uint32_t w0, uint32_t w1, uint32_t w2) {
    uint32_t d = h.alloc(12);
    uint8_t raw[12];
    qx::putU32(raw, w0);
    qx::putU32(raw + 4, w1);
    qx::putU32(raw + 8, w2);
    EXPECT_EQ(h.write(d, 0, 12, raw), S_OK);
    return d;
  };
  const Case cases[] = {
      // Text length 4 reads the directory's count as the text and its high half as the end.
      {"setString, text is the descriptor", [&](HeapFile& h, uint32_t) {
         EXPECT_EQ(h.setString(descriptor(h, 4, kDir, 0), u"renamed"), S_OK);
       }},
      {"freeString, text is the descriptor", [&](HeapFile& h, uint32_t) {
         h.freeString(descriptor(h, 4, kDir, 0));
       }},
      {"setString on the descriptor", [&](HeapFile& h, uint32_t) {
         EXPECT_EQ(h.setString(kDir, u"x"), E_HANDLE);
       }},
      {"freeArray, elements are the directory's", [&](HeapFile& h, uint32_t elems) {
         h.freeArray(descriptor(h, 1, 20, elems));
       }},
      {"freeArray on the descriptor", [&](HeapFile& h, uint32_t) { EXPECT_NE(h.freeArray(kDir), S_OK); }},
      {"free and realloc", [&](HeapFile& h, uint32_t elems) {
         EXPECT_NE(h.free(kDir), S_OK);
         EXPECT_NE(h.free(elems), S_OK);
         EXPECT_EQ(h.realloc(4000, elems), kNone);
       }},
      {"deleteEntry", [&](HeapFile& h, uint32_t elems) {
         EXPECT_NE(h.deleteEntry(HEAPENTRY{GUID{}, elems}), S_OK);
       }},
      {"raw writes", [&](HeapFile& h, uint32_t elems) {
         const std::vector<uint8_t> zero(20, 0);
         EXPECT_NE(h.write(kDir, 0, 12, zero.data()), S_OK);
         EXPECT_NE(h.write(elems, 0, 20, zero.data()), S_OK);
         const HEAPENTRY cross{GUID{}, elems};
         EXPECT_NE(h.writeEntry(&cross, 0, 20, zero.data()), S_OK);
       }},
      {"element writes, elements are the directory's", [&](HeapFile& h, uint32_t elems) {
         const std::vector<uint8_t> zero(20, 0);
         const uint32_t a = descriptor(h, 1, 20, elems);
         EXPECT_NE(h.writeElement(a, 0, zero.data()), S_OK);
         EXPECT_NE(h.insertElement(a, zero.data(), 0), S_OK);
         EXPECT_NE(h.removeElement(a, 0), S_OK);
       }},
      {"element writes on the descriptor", [&](HeapFile& h, uint32_t) {
         const std::vector<uint8_t> zero(20, 0);
         EXPECT_NE(h.writeElement(kDir, 0, zero.data()), S_OK);
         EXPECT_NE(h.insertElement(kDir, zero.data(), 0), S_OK);
         EXPECT_NE(h.removeElement(kDir, 0), S_OK);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    GUID id{};
    {
      HeapFile h;
      ASSERT_EQ(openNew(h), S_OK);
      const HEAPENTRY e = h.newEntry(8);
      id = e.guid;
      const uint32_t elems = h.arrayElements(kDir);
      ASSERT_NE(elems, kNone);
      c.act(h, elems);
      // What a freed directory block would be reused for.
      const std::vector<uint8_t> junk(600, 0xEE);
      EXPECT_EQ(h.write(h.alloc(600), 0, 600, junk.data()), S_OK);
      EXPECT_EQ(h.checkFreeQueue(), S_OK);
      ASSERT_EQ(h.close(), S_OK);
    }
    HeapFile h;
    EXPECT_EQ(openNew(h), S_OK);
    HEAPENTRY found{};
    EXPECT_EQ(h.findEntry(&id, &found), S_OK);
  }
}

TEST_F(HeapTest, ConcurrentWritersAndReadersWhileTheFileGrows) {
  HeapFile h;
  ASSERT_EQ(openNew(h), S_OK);
  uint32_t shared = h.alloc(64);
  auto* sp = static_cast<std::atomic<uint32_t>*>(h.handleData(shared));
  new (sp) std::atomic<uint32_t>(0);
  std::atomic<bool> failed{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<uint32_t, uint8_t>> mine;
      for (int i = 0; i < 1500; ++i) {
        uint32_t n = 16 + rng() % 2000;
        uint32_t a = h.alloc(n);
        if (a == kNone) {
          failed = true;
          return;
        }
        std::vector<uint8_t> v(n, static_cast<uint8_t>(t * 50 + i));
        h.write(a, 0, n, v.data());
        mine.push_back({a, v[0]});
        sp->fetch_add(1);  // the pointer stays usable while other threads grow the file
        if (rng() % 3 == 0) {
          auto [fa, fv] = mine[rng() % mine.size()];
          uint8_t got = 0;
          if (h.read(fa, 0, 1, &got) != S_OK || got != fv) failed = true;
        }
      }
      for (auto [a, v] : mine) {
        uint8_t got = 0;
        if (h.read(a, 0, 1, &got) != S_OK || got != v) failed = true;
        h.free(a);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(sp->load(), 6000u);
  EXPECT_EQ(h.checkFreeQueue(), S_OK);
}

TEST(HeapLocks, WriterExcludesReadersAndReentersBothSides) {
  HeapRWLock rw;
  rw.writeLock(true);
  rw.writeLock(true);
  rw.readLock(true);  // the writer's own read is free
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    rw.readLock(true);
    readerIn = true;
    rw.readLock(false);
  });
  for (int i = 0; i < 50 && !readerIn; ++i) std::this_thread::yield();
  EXPECT_FALSE(readerIn);
  rw.readLock(false);
  rw.writeLock(false);
  EXPECT_FALSE(readerIn);
  rw.writeLock(false);
  reader.join();
  EXPECT_TRUE(readerIn);

  OwnedRecursiveLock cs;
  cs.lock();
  std::thread other([&] {
    EXPECT_FALSE(cs.tryLock());
    cs.unlock();  // not the owner: ignored
  });
  other.join();
  EXPECT_TRUE(cs.ownedByCaller());
  cs.unlock();
  EXPECT_FALSE(cs.ownedByCaller());
}

