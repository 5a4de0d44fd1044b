// A container survives a process killed at any moment. A child process creates, renames and
// deletes objects, adds trend records to the trend file and inserts into a large array of the
// trend file's heap (every insert moves the whole array, so a kill often falls inside one), and
// reports each change after its call returned; the parent kills it at a random moment, checks
// both heap files on their own and finds every reported change in the reopened container, and
// nothing else but the one change the child may have been making.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "fixture.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/fileapi.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxutilcls/heapfile.h"
#include "qxutilcls/trenddb.h"

using qx::ComPtr;

namespace qxtest {
namespace {

// What the child is told through its environment.
constexpr const char* kChildDir = "QX_KILL_CHILD_DIR";
constexpr const char* kChildFd = "QX_KILL_CHILD_FD";
constexpr const char* kChildRound = "QX_KILL_CHILD_ROUND";
constexpr const char* kChildArray = "QX_KILL_CHILD_ARRAY";
constexpr uint32_t kArrayStart = 20000;  // elements of the array before the first round

class KillTest : public ContainerTest {};
class KillChild : public ContainerTest {};

std::string hexOf(const HEAPENTRY_tag& a) {
  std::ostringstream s;
  const auto* b = reinterpret_cast<const unsigned char*>(&a);
  for (size_t i = 0; i < sizeof a; ++i) s << "0123456789abcdef"[b[i] >> 4] << "0123456789abcdef"[b[i] & 15];
  return s.str();
}
HEAPENTRY_tag entryOf(const std::string& hex) {
  HEAPENTRY_tag a{};
  auto* b = reinterpret_cast<unsigned char*>(&a);
  for (size_t i = 0; i < sizeof a; ++i) b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return a;
}

// The child: opens the container in the given folder and changes it until it is killed. Every
// report is one line written after the call returned: "C name", "R old new", "D name",
// "T address n" for a trend whose newest record holds n, and "A n" for an array of n elements.
TEST_F(KillChild, Work) {
  const char* dir = std::getenv(kChildDir);
  if (!dir) GTEST_SKIP() << "runs as a child of KillTest";
  const int fd = std::atoi(std::getenv(kChildFd));
  const std::string round = std::getenv(kChildRound);
  dir_ = dir;
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  ComPtr<ITrendDatabase> trends;
  ComPtr<IContainerSystemObjects> sys;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void()), S_OK);
  ASSERT_EQ(sys->GetSystemObject(qx::kSystemObjectTrendFile, IID_ITrendDatabase, trends.put_void()), S_OK);
  ComPtr<IHeapAccess> heap;
  ASSERT_EQ(trends->QueryInterface(IID_IHeapAccess, heap.put_void()), S_OK);
  const DWORD array = static_cast<DWORD>(std::stoul(std::getenv(kChildArray)));
  auto report = [&](const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  };
  std::vector<std::pair<OBJID, std::string>> live;
  std::mt19937 rng(static_cast<unsigned>(std::stoul(round)));
  const OBJID r = root();
  for (uint32_t i = 0; i < 100000; ++i) {
    const std::string name = "o" + round + "_" + std::to_string(i);
    OBJID id = INVALID_OBJID;
    ASSERT_EQ(c_->CreateObject(&r, qx::toUtf16(name).c_str(), &CLSID_ContTestPlain, INVALID_GUID, &id), S_OK);
    report("C " + name);
    live.emplace_back(id, name);
    if (i % 5 == 4) {
      auto& [oid, old] = live[rng() % live.size()];
      const std::string renamed = old + "r";
      ASSERT_EQ(c_->RenameObject(&oid, qx::toUtf16(renamed).c_str(), INVALID_GUID), S_OK);
      report("R " + old + " " + renamed);
      old = renamed;
    }
    if (i % 7 == 6) {
      const size_t k = rng() % live.size();
      ASSERT_EQ(c_->DeleteObject(&live[k].first), S_OK);
      report("D " + live[k].second);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (i % 3 == 0) {
      const HEAPENTRY_tag a = trends->CreateTrend(0, 2, 64);
      ComPtr<ITrendAccess> t;
      ASSERT_EQ(trends->OpenTrend(&a, 0, t.put()), S_OK);
      char data[64] = {};
      std::snprintf(data, sizeof data, "record %u", i);
      ASSERT_EQ(t->AddRecord(i + 1, 0, sizeof data, data, nullptr), S_OK);  // time 0 marks an empty slot
      report("T " + hexOf(a) + " " + std::to_string(i));
    }
    for (int k = 0; k < 10; ++k) {
      // Each insert at the front holds the array's new size.
      const uint64_t value = heap->ArrayCount(array) + 1;
      ASSERT_EQ(heap->InsertElement(array, &value, 0), S_OK);
      report("A " + std::to_string(value));
    }
  }
}

// The object names below the root, and what the reports say they must be.
struct Model {
  std::set<std::string> names;
  std::vector<std::pair<HEAPENTRY_tag, uint32_t>> trends;
  uint32_t arrayCount = kArrayStart;
  void apply(const std::string& l) {
    std::istringstream s(l);
    std::string kind, a, b;
    s >> kind >> a >> b;
    if (kind == "C") names.insert(a);
    if (kind == "D") names.erase(a);
    if (kind == "R") {
      names.erase(a);
      names.insert(b);
    }
    if (kind == "T") trends.emplace_back(entryOf(a), static_cast<uint32_t>(std::stoul(b)));
    if (kind == "A") arrayCount = static_cast<uint32_t>(std::stoul(a));
  }
};

TEST_F(KillTest, EveryReportedChangeSurvivesAKillAtARandomMoment) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  closeAll();
  // The array: element i holds i; inserts at the front then hold the array's size after them.
  DWORD array = HEAP_INVALID_HANDLE;
  {
    ComPtr<IHeapInit> init;
    ASSERT_EQ(CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_ALL, IID_IHeapInit, init.put_void()), S_OK);
    BOOL created = TRUE;
    ASSERT_EQ(init->Open(tnd().u16string().c_str(), OPEN_EXISTING, &created), S_OK);
    ComPtr<IHeapAccess> heap;
    ASSERT_EQ(init->QueryInterface(IID_IHeapAccess, heap.put_void()), S_OK);
    std::vector<uint64_t> start(kArrayStart);
    for (uint32_t i = 0; i < kArrayStart; ++i) start[i] = i;
    array = heap->NewArray(start.data(), 8, kArrayStart);
    ASSERT_NE(array, HEAP_INVALID_HANDLE);
    ComPtr<IFileAccess> fa;
    ASSERT_EQ(init->QueryInterface(IID_IFileAccess, fa.put_void()), S_OK);
    fa->Close();
  }
  Model model;
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 6; ++round) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(p[0]);
      setenv(kChildDir, dir_.c_str(), 1);
      setenv(kChildFd, std::to_string(p[1]).c_str(), 1);
      setenv(kChildRound, std::to_string(round).c_str(), 1);
      setenv(kChildArray, std::to_string(array).c_str(), 1);
      execl("/proc/self/exe", "child", "--gtest_filter=KillChild.Work", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[1]);
    // Killed after a random number of reports, a random few microseconds into the next call.
    const size_t wanted = 1 + rng() % 400;
    std::string pending;
    std::vector<std::string> lines;
    char buf[4096];
    bool killed = false;
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        lines.push_back(pending.substr(0, nl));
      if (!killed && lines.size() >= wanted) {
        usleep(rng() % 300);
        kill(pid, SIGKILL);
        killed = true;
      }
    }
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(lines.size()) + " changes");
    for (const std::string& l : lines) model.apply(l);

    // Each heap file opens on its own and passes the heap's check.
    for (const auto& file : {cfg(), tnd()}) {
      ComPtr<IHeapInit> init;
      ASSERT_EQ(CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_ALL, IID_IHeapInit, init.put_void()), S_OK);
      BOOL created = TRUE;
      ASSERT_EQ(init->Open(file.u16string().c_str(), OPEN_EXISTING, &created), S_OK) << file;
      EXPECT_EQ(init->CheckFreeQueue(), S_OK) << file;
      if (file == tnd()) {
        ComPtr<IHeapAccess> heap;
        ASSERT_EQ(init->QueryInterface(IID_IHeapAccess, heap.put_void()), S_OK);
        const DWORD count = heap->ArrayCount(array);
        EXPECT_TRUE(count == model.arrayCount || count == model.arrayCount + 1) << count << " elements";
        const auto* e = static_cast<const uint8_t*>(heap->ElementData(array, 0));
        ASSERT_NE(e, nullptr);
        const uint32_t inserted = count - kArrayStart;
        for (uint32_t i = 0; i < count; ++i)
          ASSERT_EQ(qx::getU64(e + 8 * i), i < inserted ? count - i : i - inserted) << "element " << i;
        model.arrayCount = count;
        ComPtr<ITrendDatabase> db;
        ASSERT_EQ(init->QueryInterface(IID_ITrendDatabase, db.put_void()), S_OK);
        for (const auto& [a, n] : model.trends) {
          ComPtr<ITrendAccess> t;
          ASSERT_EQ(db->OpenTrend(&a, 0, t.put()), S_OK) << "trend of record " << n;
          LONGLONG time = 0;
          char data[64] = {}, want[64] = {};
          std::snprintf(want, sizeof want, "record %u", n);
          ASSERT_EQ(t->GetRecord(0, &time, sizeof data, data), S_OK) << "record " << n;
          EXPECT_EQ(time, n + 1);
          EXPECT_STREQ(data, want);
        }
      }
      ComPtr<IFileAccess> fa;
      ASSERT_EQ(init->QueryInterface(IID_IFileAccess, fa.put_void()), S_OK);
      fa->Close();
    }

    // The container opens with every reported change; the one change the child may have been
    // making when it was killed is there whole or not at all.
    ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
    std::set<std::string> found;
    for (const auto& n : childNames(root())) found.insert(qx::toUtf8(n));
    std::vector<std::string> missing, extra;
    for (const auto& n : model.names)
      if (!found.count(n)) missing.push_back(n);
    for (const auto& n : found)
      if (!model.names.count(n)) extra.push_back(n);
    const bool createdMore = missing.empty() && extra.size() == 1;
    const bool deletedOne = missing.size() == 1 && extra.empty();
    const bool renamedOne = missing.size() == 1 && extra.size() == 1 && extra[0] == missing[0] + "r";
    EXPECT_TRUE((missing.empty() && extra.empty()) || createdMore || deletedOne || renamedOne)
        << missing.size() << " missing (first " << (missing.empty() ? "" : missing[0]) << "), " << extra.size()
        << " unreported (first " << (extra.empty() ? "" : extra[0]) << ")";
    model.names = found;
    closeAll();
  }
}

}  // namespace
}  // namespace qxtest
