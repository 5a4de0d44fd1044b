// The task scheduler over cron.d files: file names, the entry's quoting, all-or-nothing files,
// the "not found" and "exists" answers, and the service probe.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qx/registry.h"
#include "qx/scheduler.h"
#include "qx/syserror.h"
#include "qx/testing.h"
#include "qx/text.h"

// A disk that reports its failure only when the data is flushed: while armed, fsync fails with
// this error (the program's own definition comes before the C library's).
static std::atomic<int> g_fsyncError{0};
// Takes the place of fsync for the whole test program. While disarmed it makes the system call
// directly, since calling fsync by name would come back to this function without end.
extern "C" int fsync(int fd) {
  if (const int e = g_fsyncError.load()) {
    errno = e;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

// The iterator's own descriptor on the folder is counted too. It is there in each call, so two
// results can be compared, but a single one is not an exact count.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Points the scheduler at an empty temporary folder through the registry value "Folder", so that
// items land there and not in the system's cron folder. The helpers supply a valid item for tests
// to alter, and look at the resulting files directly, without going through the scheduler.
class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qx::test::makeTempDir("cron");
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Scheduler", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string v = qx::toUtf16(dir_.string());
    // The size is in bytes and includes the terminating zero: a path of 10 units is stored as 22
    // bytes.
    ASSERT_EQ(RegSetValueExW(k, u"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // The probe outlives the fixture, so an empty one is put back to keep a test's answer from
  // reaching the next.
  void TearDown() override { qx::sched::setServiceProbe({}); }

  static qx::sched::WorkItem item(const std::u16string& name) {
    qx::sched::WorkItem w;
    w.name = name;
    w.program = "/opt/qx/bin/Collect";
    w.arguments = {u"Line 2"};
    w.workingDirectory = "/opt/qx/bin";
    // Six hours in milliseconds; the entry gives them to timeout as 21600 seconds.
    w.maxRunTimeMs = 6 * 3'600'000;
    // Hour first, then minute, the reverse of cron's order: {5, 59} is written as "59 5 * * *".
    w.triggers = {{5, 59}, {11, 59}};
    w.beginYear = 2026;
    w.beginMonth = 3;
    w.beginDay = 7;
    w.account = "qx";
    return w;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Counts whatever is in the folder, whether or not the scheduler would list it, so leftover
  // temporary files are noticed.
  size_t fileCount() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  }

  std::filesystem::path dir_;
};

// A character outside letters, digits and "-" becomes "_" and four hexadecimal digits of its
// UTF-16 unit: a space is _0020 and "Ц" is _0426. Each name is converted there and back.
TEST_F(Scheduler, FileNamesHoldOnlyWhatCronReadsAndGiveTheNameBack) {
  struct Case {
    std::u16string name;
    std::string file;
  } cases[] = {
      {u"Line-2", "Line-2"},
      {u"a b", "a_0020b"},
      {u"a_0020b", "a_005F0020b"},  // an underscore is encoded too: never the same file as "a b"
      {u"Цех.1", "_0426_0435_0445_002E1"},
  };
  for (const auto& c : cases) {
    const auto file = qx::sched::itemFile(c.name);
    EXPECT_EQ(file, dir_ / c.file);
    std::u16string back;
    ASSERT_TRUE(qx::sched::itemName(c.file, back)) << c.file;
    EXPECT_EQ(back, c.name);
  }
  std::u16string ignored;
  // Three names the encoding can't produce: an escape cut short, a bare dot, and a letter that is
  // not a hexadecimal digit.
  EXPECT_FALSE(qx::sched::itemName("a_00", ignored));
  EXPECT_FALSE(qx::sched::itemName("a.b", ignored));
  EXPECT_FALSE(qx::sched::itemName("_00G0", ignored));
}

// One line is written per trigger, with the same command on each. Words stand in single quotes,
// where "$", ";" and backquotes mean nothing to the shell. An apostrophe and a percent sign are
// put outside the quotes behind a backslash: the quote closes, \' or \% follows, and a new quote
// opens.
TEST_F(Scheduler, TheEntryQuotesEveryWordForTheShellAndEscapesPercentForCron) {
  auto w = item(u"Task");
  w.arguments = {u"it's 5% $HOME; `x` Цех"};
  std::string text;
  ASSERT_EQ(qx::sched::cronText(w, &text), S_OK);
  const std::string command =
      " qx cd '/opt/qx/bin' && exec '/usr/bin/timeout' 21600 '/opt/qx/bin/Collect' "
      "'it'\\''s 5'\\%' $HOME; `x` \xD0\xA6\xD0\xB5\xD1\x85'\n";
  EXPECT_EQ(text, "# Task\n# begins 2026-03-07\n59 5 * * *" + command + "59 11 * * *" + command);
}

// What cron hands to the shell of an entry's command: a "%" ends the command unless a backslash
// stands before it, and that backslash goes; any other backslash stays and shields the character
// after it from cron. Then the words the shell makes of it, for the quoting the entries use
// (single quotes, backslashes outside them).
std::vector<std::string> shellWordsOfCron(std::string_view command) {
  // The first loop does cron's part. For "5\%" the backslash is copied and sets escaped, then the
  // "%" removes it and is added, giving "5%". In "\\%" the second backslash uses up the shield, so
  // the "%" after it ends the command.
  std::string text;
  bool escaped = false;
  for (char c : command) {
    if (escaped) {
      if (c == '%') text.pop_back();
      text.push_back(c);
      escaped = false;
      continue;
    }
    if (c == '%') break;
    text.push_back(c);
    escaped = c == '\\';
  }
  // The second loop does the shell's part. Quotes only switch the mode, so 'it'\''s' is read as
  // "it", an escaped apostrophe and "s", all one word: it's.
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\'')
        quoted = false;
      else
        word.push_back(c);
    } else if (c == '\'') {
      // An opening quote already counts as a word, so '' gives an empty argument instead of none.
      quoted = inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word.push_back(text[++i]);
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(std::move(word));
      // After the move the content of word is unspecified, so it is cleared before the next word
      // begins.
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Puts backslashes before percent signs, before an apostrophe and at the end of words, where
// cron's and the shell's rules meet. The written entry is read back by shellWordsOfCron, so the
// check is on what the program would receive and not on one particular way of quoting.
TEST_F(Scheduler, BackslashesAndPercentSignsReachTheProgramAsTheyStand) {
  const std::vector<std::u16string> arguments = {
      u"C:\\Data\\", u"a\\%b", u"\\\\%%", u"5%", u"it's \\'", u"\\"};
  auto w = item(u"Task");
  w.program = "/opt/q\\%x/Collect";
  w.workingDirectory = "/opt/q\\%x";
  w.arguments = arguments;
  std::string text;
  ASSERT_EQ(qx::sched::cronText(w, &text), S_OK);
  const std::string prefix = "# Task\n# begins 2026-03-07\n59 5 * * * qx ";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  // Takes the command of the first trigger alone, from after the user name to the end of that
  // line.
  const std::string command = text.substr(prefix.size(), text.find('\n', prefix.size()) - prefix.size());
  std::vector<std::string> expected = {"cd", "/opt/q\\%x", "&&", "exec", "/usr/bin/timeout", "21600",
                                       "/opt/q\\%x/Collect"};
  for (const auto& a : arguments) expected.push_back(qx::toUtf8(a));
  EXPECT_EQ(shellWordsOfCron(command), expected) << command;
}

// Each case spoils one thing in an item that is otherwise valid, so the refusal can be put down to
// that change. cronText must leave its output untouched, and addWorkItem must refuse before any
// file appears.
TEST_F(Scheduler, RefusesWhatCannotBeOneEntry) {
  struct Case {
    const char* what;
    void (*change)(qx::sched::WorkItem&);
  } cases[] = {
      {"line break in the name", [](qx::sched::WorkItem& w) { w.name = u"a\nb"; }},
      {"line break in an argument", [](qx::sched::WorkItem& w) { w.arguments = {u"a\r* * * * * root x"}; }},
      {"control character", [](qx::sched::WorkItem& w) { w.arguments = {u"a\tb"}; }},
      {"hour 24", [](qx::sched::WorkItem& w) { w.triggers[1].hour = 24; }},
      {"minute 60", [](qx::sched::WorkItem& w) { w.triggers[0].minute = 60; }},
      {"relative program", [](qx::sched::WorkItem& w) { w.program = "bin/Collect"; }},
      {"no trigger", [](qx::sched::WorkItem& w) { w.triggers.clear(); }},
      {"empty name", [](qx::sched::WorkItem& w) { w.name.clear(); }},
  };
  for (const auto& c : cases) {
    auto w = item(u"Bad");
    c.change(w);
    std::string text = "unchanged";
    EXPECT_EQ(qx::sched::cronText(w, &text), E_INVALIDARG) << c.what;
    EXPECT_EQ(text, "unchanged") << c.what;
    EXPECT_EQ(qx::sched::addWorkItem(w), E_INVALIDARG) << c.what;
  }
  EXPECT_EQ(fileCount(), 0u);
}

TEST_F(Scheduler, AddDeleteAndEnumerate) {
  EXPECT_EQ(qx::sched::addWorkItem(item(u"One")), S_OK);
  EXPECT_EQ(qx::sched::addWorkItem(item(u"Two 2")), S_OK);
  // Adding is not replacing: a second item of the same name is refused, and the file must still
  // hold the first one's text.
  EXPECT_EQ(qx::sched::addWorkItem(item(u"One")), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  std::string text;
  ASSERT_EQ(qx::sched::cronText(item(u"One"), &text), S_OK);
  EXPECT_EQ(read(dir_ / "One"), text);
  // Only the two items: no temporary file is left behind.
  EXPECT_EQ(fileCount(), 2u);
  std::vector<std::u16string> names;
  ASSERT_EQ(qx::sched::enumWorkItems(names), S_OK);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"One", u"Two 2"}));

  EXPECT_EQ(qx::sched::deleteWorkItem(u"One"), S_OK);
  EXPECT_EQ(qx::sched::deleteWorkItem(u"One"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(qx::sched::deleteWorkItem(u"Three"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(qx::sched::enumWorkItems(names), S_OK);
  EXPECT_EQ(names, std::vector<std::u16string>{u"Two 2"});
}

// Every character outside A-Z, a-z, 0-9 and "-" takes five bytes of the file name: the Russian
// task name of a container named in Cyrillic is longer than a file name can be.
TEST_F(Scheduler, LongNamesGetACutFileNameAndReadBackFromTheFile) {
  // 57 characters, none of which can stand as itself, would take 57 * 5 = 285 bytes, over the
  // usual limit of 255 for a file name on Linux.
  const std::u16string task = u"Сбор обследований для БД Насосная станция второго подъёма";
  // Both names are the same up to where they are cut, so the file names can differ only if what
  // follows the cut depends on the whole name.
  const std::u16string other = task.substr(0, task.size() - 1) + u"я";  // differs in the last character
  ASSERT_EQ(qx::sched::addWorkItem(item(task)), S_OK);
  ASSERT_EQ(qx::sched::addWorkItem(item(other)), S_OK);
  ASSERT_EQ(qx::sched::addWorkItem(item(u"Short")), S_OK);
  EXPECT_EQ(qx::sched::addWorkItem(item(task)), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  const auto file = qx::sched::itemFile(task);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(file, qx::sched::itemFile(other));
  const std::string f = file.filename().string();
  EXPECT_LE(f.size(), 247u);
  EXPECT_EQ(f.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // The cut falls between two characters: what stands before the mark is a whole name's file.
  std::u16string head;
  // "Z" is not a hexadecimal digit, so "_Z" can't be the start of an encoded character, and the
  // last one marks the cut. The part before it must decode to the beginning of the task name.
  EXPECT_TRUE(qx::sched::itemName(f.substr(0, f.rfind("_Z")), head)) << f;
  EXPECT_EQ(task.compare(0, head.size(), head), 0);
  std::string text;
  ASSERT_EQ(qx::sched::cronText(item(task), &text), S_OK);
  EXPECT_EQ(read(file), text);

  std::vector<std::u16string> names;
  ASSERT_EQ(qx::sched::enumWorkItems(names), S_OK);
  // Both lists are sorted because the order of the cut file names says nothing about the order of
  // the tasks.
  std::sort(names.begin(), names.end());
  std::vector<std::u16string> want{task, other, u"Short"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  EXPECT_EQ(qx::sched::deleteWorkItem(task), S_OK);
  EXPECT_EQ(qx::sched::deleteWorkItem(task), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(qx::sched::enumWorkItems(names), S_OK);
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(Scheduler, TheFolderIsMadeByTheFirstItem) {
  // Moves the setting to a folder two levels deep that doesn't exist yet.
  dir_ = dir_ / "sub" / "cron.d";
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Scheduler", 0, KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  const std::u16string v = qx::toUtf16(dir_.string());
  ASSERT_EQ(RegSetValueExW(k, u"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // An entry is already in the list, so the check also shows that listing a missing folder empties
  // the result instead of leaving it alone.
  std::vector<std::u16string> names{u"stale"};
  EXPECT_EQ(qx::sched::enumWorkItems(names), S_OK);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(qx::sched::deleteWorkItem(u"One"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Listing and deleting must not create the folder; only adding an item does, with its parent.
  EXPECT_FALSE(std::filesystem::exists(dir_));
  EXPECT_EQ(qx::sched::addWorkItem(item(u"One")), S_OK);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "One"));
}

TEST_F(Scheduler, AFailedFlushLeavesNoFileAndNoOpenDescriptor) {
  const size_t before = openDescriptors();
  g_fsyncError = EIO;
  // Fifty failures in a row make a leak of one descriptor per attempt plain in the count. No
  // attempt may leave a file, or a later one would answer that the item exists instead of giving
  // the flush error.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(qx::sched::addWorkItem(item(u"One")), qx::hresultFromErrno(EIO));
  // Disarmed before the last add, which shows that the failures left nothing in the way of a
  // normal write.
  g_fsyncError = 0;
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(fileCount(), 0u);
  EXPECT_EQ(qx::sched::addWorkItem(item(u"One")), S_OK);
}

TEST_F(Scheduler, TheServiceProbeAnswersForTheDaemon) {
  qx::sched::setServiceProbe([] { return false; });
  EXPECT_FALSE(qx::sched::serviceRunning());
  qx::sched::setServiceProbe([] { return true; });
  EXPECT_TRUE(qx::sched::serviceRunning());
}

}  // namespace
