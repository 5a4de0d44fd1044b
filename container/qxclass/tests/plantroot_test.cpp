// The plants root's schedule of automatic inspections and the container's scheduled task it keeps
// in step, in real containers with the scheduler writing into a temporary folder.
#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/scheduler.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxclass_testing.h"
#include "qxcont/guids.h"
#include "sched/schdworker.h"
#include "simple/plantroot.h"

namespace qxclass_test {
namespace {

// FILETIME counts in units of 100 nanoseconds, which makes ten million to the second.
constexpr LONGLONG kPrTicksPerSecond = 10'000'000;
constexpr LONGLONG kPrTicksPerDay = 86'400 * kPrTicksPerSecond;
// Some day in 2017, at midnight UTC.
constexpr LONGLONG kPrDay = 152'000 * kPrTicksPerDay;

// Gives a time of day on the fixed test day as a FILETIME count. 60LL keeps the whole sum in 64
// bits: 5:59:59 is 21,599 seconds, or 215,990,000,000 ticks after midnight, far more than 32 bits
// hold.
LONGLONG prAt(int h, int m, int s) { return kPrDay + ((h * 60LL + m) * 60 + s) * kPrTicksPerSecond; }
DWORD prLo(LONGLONG t) { return static_cast<DWORD>(static_cast<ULONGLONG>(t)); }
// The value is made unsigned before the shift, so a negative time keeps its bit pattern: -1 gives
// 0xFFFFFFFF in both halves.
DWORD prHi(LONGLONG t) { return static_cast<DWORD>(static_cast<ULONGLONG>(t) >> 32); }

// A file that cannot be opened gives an empty string. prTriggerTimes then finds no triggers, so a
// missing task file fails a comparison instead of stopping the test.
std::string prRead(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void prReplaceAll(std::string& s, const std::string& what, const std::string& with) {
  // The search goes on behind the inserted text, so a replacement that itself contains the mark is
  // not replaced again.
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// "M H" of every trigger line of a cron file.
std::vector<std::string> prTriggerTimes(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Blank lines and comments carry no trigger. In the rest the first two words are the minute
    // and the hour, in cron's order, so 5:59 reads "59 5".
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string m, h;
    words >> m >> h;
    out.push_back(m + " " + h);
  }
  return out;
}

class PlantRootTest : public ContainerTest {
 protected:
  // The name mixes Cyrillic letters and a space with characters that the shell or cron treat
  // specially: quotes, a semicolon, a dollar sign and the percent sign, which cron turns into a
  // line break within a command. It has to be set before SetUp, which creates the container under
  // it.
  PlantRootTest() { name_ = u"Цех 'A' 100%;$X"; }

  void SetUp() override {
    // The container's libraries are registered into the still empty home first (a copy of an
    // earlier registration), then the scheduler's folder.
    ContainerTest::SetUp();
    if (HasFatalFailure()) return;
    cron_ = qx::test::makeTempDir("cron");
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Scheduler", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string v = qx::toUtf16(cron_.string());
    // The Folder value sends the task files into the temporary directory. REG_SZ data is counted
    // in bytes with its terminator, hence one more character, times two.
    ASSERT_EQ(RegSetValueExW(k, u"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The probe reads running_ at every call, so a test can stop and start the service by setting
    // the flag.
    qx::sched::setServiceProbe([this] { return running_; });
    node_ = add(root(), u"Plants", CLSID_PlantRootNode);
    config_ = openObject<IScheduledInspConfig>(node_, IID_IScheduledInspConfig);
    ASSERT_TRUE(config_);
  }
  // The node's interface is released before the container closes. The probe is removed last,
  // because it holds a pointer to this fixture and must not outlive it, yet may still be asked
  // while the container shuts down.
  void TearDown() override {
    config_.reset();
    ContainerTest::TearDown();
    qx::sched::setServiceProbe({});
  }

  // Worked out from name_ at each call, so the path changes as soon as a test changes the name.
  std::filesystem::path taskFile() const { return qx::sched::itemFile(qxclass::ScheduledTaskName(name_)); }
  // The node is opened anew from the stored data; node_ stays valid because it is the same
  // container. As the asserts end only this function, callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void reopen() {
    config_.reset();
    close();
    ASSERT_EQ(open(3), S_OK);
    config_ = openObject<IScheduledInspConfig>(node_, IID_IScheduledInspConfig);
    ASSERT_TRUE(config_);
  }

  std::filesystem::path cron_;
  bool running_ = true;
  OBJID node_ = INVALID_OBJID;
  qx::ComPtr<IScheduledInspConfig> config_;
};

TEST_F(PlantRootTest, ANewNodeIsInStepWithoutASchedule) {
  EXPECT_EQ(config_->GetScheduleState(), S_FALSE);
  DWORD count = 9;
  FILETIME first{};
  // E_PENDING is the answer when there is no schedule to report, while GetScheduleState tells the
  // same with S_FALSE.
  EXPECT_EQ(config_->GetSchedule(&count, &first), E_PENDING);
  EXPECT_FALSE(std::filesystem::exists(taskFile()));
  // The task is named by the container's name at its end.
  const std::u16string task = qxclass::ScheduledTaskName(name_);
  EXPECT_FALSE(qxclass::ScheduledTaskName(u"").empty());
  EXPECT_EQ(task, qxclass::ScheduledTaskName(u"") + name_);
}

// The runs of a day are 24 hours divided by the count apart, and the first must fall within the
// first such period. For 4 runs the period is 6 hours: 5:59:59 passes and gives 5:59, 11:59, 17:59
// and 23:59, while 6:00:00 is refused. Triggers have no seconds. The rows build on each other,
// since a refused call must leave the triggers of the last accepted one.
TEST_F(PlantRootTest, SetScheduleChecksAndWritesOneTriggerPerRun) {
  struct Case {
    DWORD count;
    LONGLONG first;
    HRESULT want;
    std::vector<std::string> triggers;  // of the task after the call
  } cases[] = {
      {4, prAt(5, 59, 59), S_OK, {"59 5", "59 11", "59 17", "59 23"}},
      {4, prAt(6, 0, 0), E_INVALIDARG, {"59 5", "59 11", "59 17", "59 23"}},
      {1, prAt(23, 59, 59), S_OK, {"59 23"}},
      {2, prAt(11, 30, 0), S_OK, {"30 11", "30 23"}},
      {2, prAt(12, 0, 0), E_INVALIDARG, {"30 11", "30 23"}},
      {3, prAt(7, 59, 59), S_OK, {"59 7", "59 15", "59 23"}},
      {3, prAt(8, 0, 0), E_INVALIDARG, {"59 7", "59 15", "59 23"}},
      {1, prAt(0, 0, 0), S_OK, {"0 0"}},
      {0, prAt(1, 0, 0), E_INVALIDARG, {"0 0"}},
      {5, prAt(1, 0, 0), E_INVALIDARG, {"0 0"}},
      {1, -1, E_INVALIDARG, {"0 0"}},  // a signed remainder would take it for 23:59:59.9999999
      {1, -kPrTicksPerDay + 1, E_INVALIDARG, {"0 0"}},
  };
  DWORD lastCount = 0;
  LONGLONG lastFirst = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.first));
    EXPECT_EQ(config_->SetSchedule(c.count, prLo(c.first), prHi(c.first)), c.want);
    if (c.want == S_OK) {
      lastCount = c.count;
      lastFirst = c.first;
    }
    EXPECT_EQ(prTriggerTimes(prRead(taskFile())), c.triggers);
    // GetSchedule has to return the last accepted values to the bit, with the date part and the
    // seconds that the triggers do not show.
    DWORD count = 0;
    FILETIME first{};
    ASSERT_EQ(config_->GetSchedule(&count, &first), S_OK);
    EXPECT_EQ(count, lastCount);
    EXPECT_EQ(first.dwLowDateTime, prLo(lastFirst));
    EXPECT_EQ(first.dwHighDateTime, prHi(lastFirst));
  }
}

TEST_F(PlantRootTest, TheTaskFileMatchesTheFixture) {
  ASSERT_EQ(config_->SetSchedule(4, prLo(prAt(5, 59, 59)), prHi(prAt(5, 59, 59))), S_OK);
  std::string want = prRead(qx::test::sourceDir() / "container/qxclass/tests/data/plantroot_4perday.cron");
  ASSERT_FALSE(want.empty());
  // The fixture has marks where the text depends on the machine or the day. The date is filled in
  // as the local one, so a run that crosses midnight between SetSchedule and this line would see
  // two different dates.
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &today);
  prReplaceAll(want, "@TASK@", qx::toUtf8(qxclass::ScheduledTaskName(name_)));
  prReplaceAll(want, "@DATE@", date);
  prReplaceAll(want, "@USER@", getpwuid(geteuid())->pw_name);
  prReplaceAll(want, "@BIN@", (qx::installDir() / "bin").string());
  EXPECT_EQ(prRead(taskFile()), want);
  // The file's name holds only what cron reads.
  for (char ch : taskFile().filename().string())
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-') << ch;
}

TEST_F(PlantRootTest, ClearScheduleRemovesTheTask) {
  ASSERT_EQ(config_->SetSchedule(2, prLo(prAt(3, 0, 0)), prHi(prAt(3, 0, 0))), S_OK);
  EXPECT_EQ(config_->GetScheduleState(), S_OK);
  ASSERT_TRUE(std::filesystem::exists(taskFile()));
  EXPECT_EQ(config_->ClearSchedule(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(taskFile()));
  EXPECT_EQ(config_->GetScheduleState(), S_FALSE);
  DWORD count = 0;
  FILETIME first{};
  EXPECT_EQ(config_->GetSchedule(&count, &first), E_PENDING);
  // Cleared twice: the missing task counts as deleted.
  EXPECT_EQ(config_->ClearSchedule(), S_OK);
}

TEST_F(PlantRootTest, TwoContainersTwoTasks) {
  ASSERT_EQ(config_->SetSchedule(1, prLo(prAt(2, 0, 0)), prHi(prAt(2, 0, 0))), S_OK);
  // Kept now, because taskFile() follows name_ and will point to the second container's task
  // below.
  const auto first = taskFile();
  config_.reset();
  close();
  // The new name changes both the container's path and its task's name. The node has to be added
  // again, as the old node_ belongs to the first container.
  name_ = u"Line 2";
  ASSERT_EQ(open(1), S_OK);
  node_ = add(root(), u"Plants", CLSID_PlantRootNode);
  config_ = openObject<IScheduledInspConfig>(node_, IID_IScheduledInspConfig);
  ASSERT_TRUE(config_);
  ASSERT_EQ(config_->SetSchedule(2, prLo(prAt(4, 0, 0)), prHi(prAt(4, 0, 0))), S_OK);
  const auto second = taskFile();
  EXPECT_NE(first, second);
  // The first task is still there with its own time, so neither closing its container nor
  // scheduling in the second one touched it.
  EXPECT_EQ(prTriggerTimes(prRead(first)), std::vector<std::string>{"0 2"});
  EXPECT_EQ(prTriggerTimes(prRead(second)), (std::vector<std::string>{"0 4", "0 16"}));
  // The container's name stands in single quotes at the end of a line, so its space does not split
  // it into two arguments.
  EXPECT_NE(prRead(second).find("'Line 2'\n"), std::string::npos);
}

TEST_F(PlantRootTest, WithoutTheServiceTheFailureIsTheStateAndReopeningBringsTheTaskInStep) {
  running_ = false;
  const HRESULT notRunning = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
  // The call reports the service error, and the same error then stays as the node's state.
  // GetSchedule gives no schedule meanwhile, although the setting has been saved.
  EXPECT_EQ(config_->SetSchedule(3, prLo(prAt(1, 15, 0)), prHi(prAt(1, 15, 0))), notRunning);
  EXPECT_EQ(config_->GetScheduleState(), notRunning);
  DWORD count = 0;
  FILETIME first{};
  EXPECT_EQ(config_->GetSchedule(&count, &first), E_PENDING);
  EXPECT_FALSE(std::filesystem::exists(taskFile()));

  // The setting was saved all the same: opened again (mode 2) with the service running, the node
  // brings its task in step.
  running_ = true;
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(config_->GetScheduleState(), S_OK);
  ASSERT_EQ(config_->GetSchedule(&count, &first), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(first.dwLowDateTime, prLo(prAt(1, 15, 0)));
  // Three runs are 8 hours apart: 1:15, 9:15 and 17:15.
  EXPECT_EQ(prTriggerTimes(prRead(taskFile())), (std::vector<std::string>{"15 1", "15 9", "15 17"}));

  // A task removed behind the node's back comes back when it is opened again.
  std::filesystem::remove(taskFile());
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_TRUE(std::filesystem::exists(taskFile()));
}

// A stored schedule is taken only when it is whole and passes the checks of SetSchedule: a short
// stream, or a count or first time no setting can make (a damaged or foreign file), leaves the
// node without a schedule and the task as it was.
TEST_F(PlantRootTest, ADamagedScheduleStreamIsNotTaken) {
  // Builds the 12 bytes of a stored schedule: the count, then the low and the high half of the
  // first time, each with its lowest byte first. A count of 5 begins 05 00 00 00.
  auto stored = [](DWORD count, LONGLONG first) {
    std::vector<BYTE> b(12);
    for (int i = 0; i < 4; ++i) {
      b[i] = static_cast<BYTE>(count >> (8 * i));
      b[4 + i] = static_cast<BYTE>(prLo(first) >> (8 * i));
      b[8 + i] = static_cast<BYTE>(prHi(first) >> (8 * i));
    }
    return b;
  };
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"short", {4, 0, 0, 0, 1}},
      {"five a day", stored(5, prAt(2, 0, 0))},
      {"more runs than hours", stored(25, prAt(2, 0, 0))},
      {"first time past the period", stored(4, prAt(6, 0, 0))},
      {"negative first time", stored(1, -1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from a good schedule, so there is a task file at 2:00 whose survival can
    // be checked at the end.
    ASSERT_EQ(config_->SetSchedule(1, prLo(prAt(2, 0, 0)), prHi(prAt(2, 0, 0))), S_OK);
    config_.reset();
    close();
    // The container is open again but the node's interface is not yet asked for, so the bytes
    // written below are what the node finds when it is opened.
    ASSERT_EQ(open(3), S_OK);
    {
      // The block ends the exclusive hold on the stream and releases the storage before the node
      // is opened and reads it.
      qx::ComPtr<IPrivateContainer> pc;
      ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
      qx::ComPtr<IStorage> stg;
      ASSERT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &node_, stg.put()), S_OK);
      qx::ComPtr<IStream> s;
      // STGM_CREATE replaces the stream instead of writing over its start. Otherwise the five
      // bytes of the short case would be followed by the rest of the good schedule.
      ASSERT_EQ(
          stg->CreateStream(u"SimpleStream2", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put()),
          S_OK);
      ULONG done = 0;
      ASSERT_EQ(s->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &done), S_OK);
    }
    config_ = openObject<IScheduledInspConfig>(node_, IID_IScheduledInspConfig);
    ASSERT_TRUE(config_);
    // The value 1 is S_FALSE, the same state as that of a node that never had a schedule.
    EXPECT_EQ(config_->GetScheduleState(), 1);  // not brought in step
    DWORD count = 0;
    FILETIME first{};
    EXPECT_EQ(config_->GetSchedule(&count, &first), E_PENDING);
    EXPECT_EQ(prTriggerTimes(prRead(taskFile())), std::vector<std::string>{"0 2"});
  }
}

TEST_F(PlantRootTest, TheTextFormAppliesTheChecks) {
  auto tp = openObject<ITextProperty>(node_, IID_ITextProperty);
  ASSERT_TRUE(tp);
  const LONGLONG t = prAt(5, 0, 0);
  // The text form carries the first time as two separate dwords in hexadecimal, so the halves are
  // formatted with %X and no leading zeros, like the other numbers in the text.
  const std::u16string good = u"\"ScheduledInsp_CountPerDay\"=dword: 0x4\r\n\"ScheduledInsp_FirstTime_Lo\"=dword: 0x" +
                              qx::toUtf16([&] {
                                char b[16];
                                std::snprintf(b, sizeof b, "%X", prLo(t));
                                return std::string(b);
                              }()) +
                              u"\r\n\"ScheduledInsp_FirstTime_Hi\"=dword: 0x" + qx::toUtf16([&] {
                                char b[16];
                                std::snprintf(b, sizeof b, "%X", prHi(t));
                                return std::string(b);
                              }()) +
                              u"\r\n";
  ASSERT_EQ(tp->SetTextProperty(good.c_str()), S_OK);
  // Four runs are 6 hours apart, starting at 5:00.
  EXPECT_EQ(prTriggerTimes(prRead(taskFile())), (std::vector<std::string>{"0 5", "0 11", "0 17", "0 23"}));
  qx::WStringHolder text;
  ASSERT_EQ(tp->GetTextProperty(text.get()), S_OK);
  for (const char16_t* key : {u"\"Code\"", u"\"ScheduledInsp_CountPerDay\"=dword: 0x4", u"\"ScheduledInsp_FirstTime_Lo\"",
                              u"\"ScheduledInsp_FirstTime_Hi\""})
    EXPECT_NE(text.text().find(key), std::u16string::npos) << qx::toUtf8(key);

  // Five a day, or a first time past the period: refused, the setting stays.
  EXPECT_EQ(tp->SetTextProperty(u"\"ScheduledInsp_CountPerDay\"=dword: 0x5\r\n"), E_INVALIDARG);
  // Both halves filled with ones make the time -1, the negative first time that SetSchedule
  // refuses as well.
  EXPECT_EQ(tp->SetTextProperty(u"\"ScheduledInsp_CountPerDay\"=dword: 0x4\r\n\"ScheduledInsp_FirstTime_Lo\"=dword: "
                                u"0xFFFFFFFF\r\n\"ScheduledInsp_FirstTime_Hi\"=dword: 0xFFFFFFFF\r\n"),
            E_INVALIDARG);
  DWORD count = 0;
  FILETIME first{};
  ASSERT_EQ(config_->GetSchedule(&count, &first), S_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(first.dwLowDateTime, prLo(t));
  EXPECT_EQ(prTriggerTimes(prRead(taskFile())).size(), 4u);

  // A count of 0 is no schedule.
  EXPECT_EQ(tp->SetTextProperty(u"\"ScheduledInsp_CountPerDay\"=dword: 0x0\r\n"), S_OK);
  EXPECT_EQ(config_->GetScheduleState(), S_FALSE);
  EXPECT_FALSE(std::filesystem::exists(taskFile()));
}

// Runs without a container, calling the task functions directly. It therefore sets the scheduler's
// folder in the registry itself, and removes its service probe at the end.
TEST(ScheduledTaskWorker, AVectorIsAddedWholeOrNotAtAll) {
  const auto dir = qx::test::makeTempDir("cronw");
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Scheduler", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const std::u16string v = qx::toUtf16(dir.string());
  ASSERT_EQ(RegSetValueExW(k, u"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(k);

  // The two triggers differ only in the hour, and the second hour is the caller's: 13 is valid,
  // while 24 lies outside 0 to 23 and makes the task unacceptable.
  auto make = [](const std::u16string& name, BYTE secondHour) {
    auto t = std::make_unique<qxclass::TTask>();
    t->name = name;
    t->application = u"/opt/qx/bin/SurveyGatherTimed";
    t->arguments = {name};
    t->workingDirectory = u"/opt/qx/bin";
    // The limit is in milliseconds: 12 hours of 3,600,000 each.
    t->maxRunTime = 12 * 3'600'000;
    qxclass::TTask::TTime a, b;
    a.wStartHour = 1;
    b.wStartHour = secondHour;
    t->times = {a, b};
    return t;
  };
  // An earlier item of the same name is replaced.
  qxclass::TTaskIVector one;
  one.push_back(make(u"Keep", 13));
  ASSERT_EQ(qxclass::CreateTasks(one), S_OK);
  // The second call meets the item written by the first and must still succeed.
  ASSERT_EQ(qxclass::CreateTasks(one), S_OK);
  EXPECT_TRUE(std::filesystem::exists(qx::sched::itemFile(u"Keep")));

  qxclass::TTaskIVector tasks;
  tasks.push_back(make(u"First", 13));
  // The bad task comes second on purpose: the first is fine by itself, so its file would remain if
  // the vector were not handled as a whole.
  tasks.push_back(make(u"Second", 24));
  EXPECT_EQ(qxclass::CreateTasks(tasks), E_INVALIDARG);
  EXPECT_FALSE(std::filesystem::exists(qx::sched::itemFile(u"First")));
  EXPECT_FALSE(std::filesystem::exists(qx::sched::itemFile(u"Second")));

  // Neither file exists, and here that is reported as an error. The node's ClearSchedule returns
  // S_OK in the same situation.
  EXPECT_EQ(qxclass::DeleteTasks(tasks), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(qxclass::DeleteTasks(one), S_OK);
  EXPECT_EQ(qxclass::CreateTasks(qxclass::TTaskIVector{}), S_OK);

  qx::sched::setServiceProbe([] { return true; });
  // S_FALSE is still a success code: the service was already running and nothing had to be done.
  EXPECT_EQ(qxclass::EnsureScheduleService(), S_FALSE);
  qx::sched::setServiceProbe([] { return false; });
  EXPECT_EQ(qxclass::EnsureScheduleService(), HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE));
  // The probe is shared by the whole process, so the last one, which reports a stopped service,
  // must not stay for later tests.
  qx::sched::setServiceProbe({});
}

}  // namespace
}  // namespace qxclass_test
