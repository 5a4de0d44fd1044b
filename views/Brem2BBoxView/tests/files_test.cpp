// Black-box file names, entries and the file search over real folder trees.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bboxfiles.h"
#include "qx/hresult.h"
#include "qx/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bbox::CBBoxFileEntry;

// Each row gives a name, the result expected from the parser and, for accepted names, the machine
// number read from the last field. Three outcomes besides success are told apart: an empty name
// gives S_FALSE, a name that does not fit the pattern gives BBOX_E_FILE_NAME, and a name that fits
// but holds an impossible date gives the Win32 parameter error.
TEST(BBoxFileName, ParsesOrRefusesNames) {
  struct Case {
    const char* name;
    HRESULT hr;
    ULONG machine;
  };
  // The machine number must fit 32 bits: 4294967295 is accepted and 4294967296 is refused rather
  // than wrapped to 0. Month 13 and day 32 are read as fields without complaint and fail only as a
  // date, hence their different code.
  const Case cases[] = {
      {"bbd-x_20050312_1430_7.ZIP", S_OK, 7},
      {"BBD-a_b_20050312_1430_7.zip", S_OK, 7},
      {"BBD-Unit2_20050312_1430_17.zip", S_OK, 17},
      {"BBD-x_20050312_1430_4294967295.zip", S_OK, 4294967295u},
      {"BBD-x_20050312_1430_4294967296.zip", BBOX_E_FILE_NAME, 0},
      {"BBD-20050312_1430_7.zip", BBOX_E_FILE_NAME, 0},
      {"BBD-_20050312_1430_7.zip", BBOX_E_FILE_NAME, 0},
      {"BBD-x_20050312_1430_.zip", BBOX_E_FILE_NAME, 0},
      {"BBD-x_2005031_1430_7.zip", S_OK, 7},  // the pattern reads day 1 from "1_"
      {"BBD-x_200503 1_1430_8.zip", S_OK, 8},  // and skips the space before a field
      {"BBD-x_2005_0312_1430_7.zip", BBOX_E_FILE_NAME, 0},
      {"ABD-x_20050312_1430_7.zip", BBOX_E_FILE_NAME, 0},
      {"BBD-", BBOX_E_FILE_NAME, 0},
      {"", S_FALSE, 0},
      {"BBD-x_20051312_1430_7.zip", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), 0},
      {"BBD-x_20050332_1430_7.zip", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), 0},
  };
  for (const Case& c : cases) {
    bbox::BBoxFileName parsed;
    FILETIME ft{};
    EXPECT_EQ(bbox::ParseBBoxFileName(c.name, &parsed, &ft), c.hr) << c.name;
    // The machine number is compared for accepted names only, so the 0 in the other rows is no
    // expectation.
    if (c.hr == S_OK) {
      EXPECT_EQ(parsed.machine, c.machine) << c.name;
    }
  }
  // The mask ignores case, wants three underscores and must match to the end of the name. It does
  // not look at the fields: "BBD-a_b_c_d.zip" passes although it holds no date, so a match does
  // not replace parsing.
  EXPECT_TRUE(bbox::MatchesBBoxMask("bbd-x_20050312_1430_7.ZIP"));
  EXPECT_TRUE(bbox::MatchesBBoxMask("BBD-a_b_c_d.zip"));
  EXPECT_FALSE(bbox::MatchesBBoxMask("BBD-a_b_c.zip"));
  EXPECT_FALSE(bbox::MatchesBBoxMask("BBD-a_b_c_d.zip.bak"));
}

TEST(BBoxFileEntry, TimeIdsAndResults) {
  CBBoxFileEntry invalid;
  FILETIME ft{};
  EXPECT_FALSE(invalid.GetRecordTime(&ft));
  EXPECT_FALSE(invalid.SetLoaded(true));
  EXPECT_FALSE(invalid.IsLoaded());
  EXPECT_EQ(invalid.Init(nullptr), E_INVALIDARG);
  // A path that ends in a slash has an empty file name, which gives S_FALSE as in the table above
  // and leaves the entry invalid.
  EXPECT_EQ(invalid.Init("/data/"), S_FALSE);
  EXPECT_FALSE(invalid.IsValid());

  CBBoxFileEntry e;
  EXPECT_EQ(e.Init("/data/m/BBD-Unit2_20050312_1430_7.zip"), S_OK);
  SYSTEMTIME st{};
  ASSERT_TRUE(e.GetRecordSystemTime(&st));
  EXPECT_EQ(st.wYear, 2005);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 12);
  EXPECT_EQ(st.wHour, 14);  // as written, no zone conversion
  EXPECT_EQ(st.wMinute, 30);
  EXPECT_EQ(st.wSecond, 0);
  std::string name;
  ASSERT_TRUE(e.GetFileName(&name));
  EXPECT_EQ(name, "BBD-Unit2_20050312_1430_7.zip");
  EXPECT_TRUE(e.SetLoaded(true));
  // A copy stands for the same file: it keeps the id and the loaded flag. Only a newly constructed
  // entry takes a new, higher id.
  CBBoxFileEntry copy = e;
  EXPECT_EQ(copy.Id(), e.Id());
  EXPECT_TRUE(copy.IsLoaded());
  CBBoxFileEntry next;
  EXPECT_GT(next.Id(), e.Id());

  struct ResultCase {
    HRESULT hr;
    LONG status;
  };
  // Status groups the results: 0 for success codes including S_FALSE, 1 for the tag and data
  // errors, 2 for other failures. The exact code stays readable through Result().
  const ResultCase results[] = {{S_OK, 0},
                                {S_FALSE, 0},
                                {BBOX_E_TAG_RANGE, 1},
                                {BBOX_E_TAG_MISSING, 1},
                                {BBOX_E_TAG_CORRUPTED, 1},
                                {BBOX_E_NO_TAG_DATA, 1},
                                {BBOX_E_CONFIG, 2},
                                {E_FAIL, 2}};
  for (const ResultCase& r : results) {
    e.SetResult(r.hr);
    EXPECT_EQ(e.Status(), r.status) << std::hex << r.hr;
    EXPECT_EQ(e.Result(), r.hr);
  }
  std::string text;
  e.SetResult(E_FAIL, "broken");
  ASSERT_TRUE(e.GetErrorText(&text));
  EXPECT_EQ(text, "broken");
  // A result set without a text must also drop the text of the one before, or "broken" would still
  // be reported after a success.
  e.SetResult(S_OK);
  EXPECT_FALSE(e.GetErrorText(&text));
}

// Records the search's notifications; waits on the done notification.
class SearchSink : public bbox::IBBoxSearchSink {
 public:
  void SearchDone(LONG status, HRESULT hr, ULONG) override {
    std::lock_guard lock(m_);
    done_.push_back({status, hr});
    cv_.notify_all();
  }
  void SearchStarted(ULONG) override {
    std::lock_guard lock(m_);
    ++started_;
  }
  void FileFound(const CBBoxFileEntry& entry) override {
    // A unique_lock, because the wait below has to release the mutex; otherwise WaitFound and
    // Release could not get in while the search is held.
    std::unique_lock lock(m_);
    found_.push_back(entry.Path());
    // Notified before the wait, so that a test blocked in WaitFound wakes while the search is
    // still held here.
    cv_.notify_all();
    // A test may hold the search here, deep in its walk.
    cv_.wait_for(lock, 10s, [&] { return !holdAfterFirst_ || found_.size() > 1 || released_; });
  }
  // Counts the notifications since the sink was created, so a second search on the same sink waits
  // for 2. A timeout returns false instead of hanging the test.
  bool WaitDone(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return done_.size() >= n; });
  }
  bool WaitFound(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return found_.size() >= n; });
  }
  // Takes no lock, so call it before the search starts.
  void Hold() { holdAfterFirst_ = true; }
  void Release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Tests read these without the lock, and do so only once WaitDone or Stop has returned.
  std::vector<std::pair<LONG, HRESULT>> done_;
  std::vector<std::string> found_;
  int started_ = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool holdAfterFirst_ = false;
  bool released_ = false;
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// A set makes the comparison independent of the order of the walk, but it also hides files
// reported twice.
std::set<std::string> names(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths) out.insert(fs::path(p).filename().string());
  return out;
}

TEST(BBoxFileSearch, FindsTheMachinesFilesInANestedTree) {
  fs::path root = qx::test::makeTempDir("bbox");
  touch(root / "BBD-a_20050312_1430_7.zip");
  touch(root / "sub" / "bbd-b_20050312_1430_7.ZIP");
  touch(root / "sub" / "BBD-c_20050312_1430_7.zip");  // same minute as b
  touch(root / "sub" / "deeper" / "BBD-d_20060101_0000_7.zip");
  touch(root / "sub" / "BBD-e_20050312_1430_17.zip");  // another machine
  touch(root / "sub" / "BBD-f_20051312_1430_7.zip");   // impossible date
  touch(root / "sub" / "BBD-20050312_1430_7.zip");     // no free text
  touch(root / "sub" / "other.zip");
  fs::create_directory_symlink(root, root / "sub" / "loop");  // a link to an ancestor
  // A chain of 70 folders: files below the depth limit are not reached.
  fs::path deep = root / "deep";
  for (int i = 0; i < 70; ++i) deep /= "d";
  touch(deep / "BBD-z_20050312_1430_7.zip");
  fs::path atLimit = root / "deep";
  // Counting starts at 1 because "deep" is itself the first level below the root. The file thus
  // lies exactly kBBoxSearchMaxDepth folders down and must still be found.
  for (int i = 1; i < bbox::kBBoxSearchMaxDepth; ++i) atLimit /= "d";
  touch(atLimit / "BBD-y_20050312_1430_7.zip");

  SearchSink sink;
  bbox::CBBoxFileSearcher searcher(&sink);
  EXPECT_EQ(searcher.StartSearch(nullptr, 7), E_INVALIDARG);
  ASSERT_EQ(searcher.Start(), S_OK);
  ASSERT_EQ(searcher.StartSearch(root.string().c_str(), 7), S_OK);
  ASSERT_TRUE(sink.WaitDone(1));
  searcher.Stop();
  EXPECT_EQ(sink.started_, 1);
  EXPECT_EQ(sink.done_[0], (std::pair<LONG, HRESULT>{0, S_OK}));
  EXPECT_EQ(names(sink.found_),
            (std::set<std::string>{"BBD-a_20050312_1430_7.zip", "bbd-b_20050312_1430_7.ZIP",
                                   "BBD-c_20050312_1430_7.zip", "BBD-d_20060101_0000_7.zip",
                                   "BBD-y_20050312_1430_7.zip"}));
  // Checked apart from the names, since following the link would report the same names again and
  // the set would not show it.
  EXPECT_EQ(sink.found_.size(), 5u);  // the loop is not followed
}

TEST(BBoxFileSearch, MissingAndUnlistableFoldersFail) {
  fs::path root = qx::test::makeTempDir("bbox");
  SearchSink sink;
  bbox::CBBoxFileSearcher searcher(&sink);
  ASSERT_EQ(searcher.Start(), S_OK);
  // The start itself succeeds; the missing folder is reported through SearchDone, with status -1
  // and the code for "path not found".
  ASSERT_EQ(searcher.StartSearch((root / "missing").string().c_str(), 7), S_OK);
  ASSERT_TRUE(sink.WaitDone(1));
  EXPECT_EQ(sink.done_[0], (std::pair<LONG, HRESULT>{-1, static_cast<HRESULT>(0x80070003)}));

  // Root may list a folder whatever its permission bits say, so the refusal cannot be provoked
  // there.
  if (geteuid() != 0) {
    fs::path locked = root / "locked";
    touch(locked / "BBD-a_20050312_1430_7.zip");
    fs::permissions(locked, fs::perms::none);
    // The same searcher is used again after a failed search. One unlistable subfolder is enough to
    // fail the whole search, although the root can be read.
    ASSERT_EQ(searcher.StartSearch(root.string().c_str(), 7), S_OK);
    ASSERT_TRUE(sink.WaitDone(2));
    // Restored only after the search is done, or the walk might get in; left locked, the folder
    // could not be emptied.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(sink.done_[1].first, -1);
    EXPECT_EQ(sink.done_[1].second, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  searcher.Stop();
}

TEST(BBoxFileSearch, CancelDeepInTheWalkKeepsReportedFiles) {
  fs::path root = qx::test::makeTempDir("bbox");
  fs::path deep = root;
  // Each of ten nested folders holds a matching file, so nine are still ahead when the search is
  // held at the first.
  for (int i = 0; i < 10; ++i) {
    deep /= "d";
    touch(deep / ("BBD-a" + std::to_string(i) + "_20050312_1430_7.zip"));
  }
  SearchSink sink;
  sink.Hold();
  bbox::CBBoxFileSearcher searcher(&sink);
  ASSERT_EQ(searcher.Start(), S_OK);
  ASSERT_EQ(searcher.StartSearch(root.string().c_str(), 7), S_OK);
  ASSERT_TRUE(sink.WaitFound(1));
  // Cancel must come before Release: the other way round, the walk could report a second file
  // before it sees the cancellation.
  searcher.Cancel();
  sink.Release();
  ASSERT_TRUE(sink.WaitDone(1));
  searcher.Stop();
  // A cancelled search still sends its done notification, with status 1, apart from both success
  // (0) and failure (-1).
  EXPECT_EQ(sink.done_[0], (std::pair<LONG, HRESULT>{1, BBOX_S_STOPPED}));
  EXPECT_EQ(sink.found_.size(), 1u);
}

}  // namespace
