// The view manager over real folders, files and worker threads. The hooks of the recording
// manager hand their work to the test's thread (the control's stand-in) and wait for it, while
// that thread keeps calling SetFileLoaded and FindFile: a hook called under a list lock would
// dead-lock, which the bounded waits report as a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "bboxfixture.h"
#include "bboxmanager.h"
#include "bboxobjects.h"
#include "qx/errorinfo.h"

namespace {

using namespace bbox;
using namespace bbox::test;
using namespace std::chrono_literals;

// Logs each hook as a short text that the tests count or compare. Hooks on the test's thread are
// logged at once; those of a worker go through hand into the queue that pumpUntil empties, so a
// test has to pump for the workers to get on.
class RecordingManager : public CBBoxViewManager {
 public:
  ~RecordingManager() override = default;
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The tests create the manager as a local variable, so the counts are fixed and Release does not
  // delete it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The control's thread serves the workers' calls from its event loop while Finalize waits for
  // them to end; this stand-in does not pump there, so a hook handed over meanwhile runs on the
  // worker instead of waiting for the test's thread.
  HRESULT Finalize(IStorage* pStg) override {
    // Set before the base class starts to wait for its workers and cleared after it; in between
    // hand logs directly, because nobody would take a queued hook.
    finalizing_ = true;
    const HRESULT hr = CBBoxViewManager::Finalize(pStg);
    finalizing_ = false;
    return hr;
  }

  // Runs the hooks handed over and calls FindFile and SetFileLoaded in between, until done()
  // or 10 s passed.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::function<void()> job;
      {
        // The lock covers just the wait and the taking of one job. The job has to run outside it,
        // as it locks the same mutex to write the log and to report that it ran.
        std::unique_lock lock(m_);
        // Wakes for a handed hook, or soon to look at done() again.
        cv_.wait_for(lock, 5ms, [&] { return !jobs_.empty(); });
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
      }
      if (job) job();
      // The results are dropped; what matters is that both calls return while workers are busy or
      // waiting in a hook.
      FindFile(1);
      SetFileLoaded(0xFFFFFFF0u, false);
    }
    return true;
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(m_);
    return log_;
  }
  // Compares whole texts, so "config" does not count "config done 0", nor "state 0" any other
  // state.
  size_t Count(const std::string& what) {
    std::lock_guard lock(m_);
    return std::count(log_.begin(), log_.end(), what);
  }
  std::function<void(const std::string&)> onHook;  // run on the test's thread

 protected:
  // The two view hooks are logged straight away instead of being handed over, so they do not wait
  // for the test's thread to pump.
  void OnMachineViewChanged() override { note("machine"); }
  void OnPointViewChanged() override { note("point"); }
  void OnFileLoadChanged(ULONG, bool loaded) override { hand(loaded ? "mark" : "unmark"); }
  void OnFileChanged(ULONG) override { hand("file"); }
  void OnStateChanged(LONG state) override { hand("state " + std::to_string(state)); }
  void OnFileError(ULONG, HRESULT, IUnknown*) override { hand("error"); }
  void OnSearchDone(LONG status, HRESULT) override { hand("search done " + std::to_string(status)); }
  void OnSearchStarted() override { hand("search"); }
  void OnConfigurationDone(LONG status) override { hand("config done " + std::to_string(status)); }
  void OnConfigurationStarted() override { hand("config"); }
  void OnDataReady(ULONG, BBoxTagData& data) override {
    {
      // The data is stored before the hook is handed over, so once "data" is in the log LastData
      // already returns it. The inner block releases the mutex first, since hand locks it again.
      std::lock_guard lock(m_);
      lastData_ = data;
    }
    hand("data");
  }
  void OnBusy(bool busy) override { hand(busy ? "busy" : "idle"); }

 public:
  BBoxTagData LastData() {
    std::lock_guard lock(m_);
    return lastData_;
  }
  // Taken when the object is made, so a manager has to be created on the thread that pumps.
  const std::thread::id testThread = std::this_thread::get_id();

 private:
  void note(const std::string& what) {
    {
      std::lock_guard lock(m_);
      log_.push_back(what);
    }
    cv_.notify_all();
    // Called without the lock, because the hook may call the manager, which can log further hooks
    // through this same method. It runs on whichever thread called note.
    if (onHook) onHook(what);
  }
  // From a worker: waits until the test's thread ran the hook.
  void hand(const std::string& what) {
    // On the test's thread, waiting would mean waiting for itself: the job could not run until
    // this call returned.
    if (std::this_thread::get_id() == testThread || finalizing_) return note(what);
    // Shared between the worker and the queued job, because the worker gives up after 10 s and may
    // be gone when the job finally sets the flag.
    auto ran = std::make_shared<bool>(false);
    {
      std::lock_guard lock(m_);
      jobs_.push_back([this, what, ran] {
        // The flag is set after the hook has run to its end, so the worker stays blocked for the
        // whole hook, including whatever onHook does.
        note(what);
        std::lock_guard l(m_);
        *ran = true;
        cv_.notify_all();
      });
    }
    cv_.notify_all();
    std::unique_lock lock(m_);
    // On a timeout the test is marked as failed and the worker goes on, so the test can still end
    // and name the hook that was stuck.
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return *ran; })) << "dead-lock at " << what;
  }
  std::atomic<bool> finalizing_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::string> log_;
  BBoxTagData lastData_;
};

qx::ComPtr<IBrem2BBoxView_Machine> machineOf(const fs::path& folder, ULONG number) {
  auto m = qx::makeObject<CBrem2BBoxView_Machine>();
  m->setBBoxDataPath(qx::toUtf16(folder.string()).c_str());
  m->setMachineID(number);
  return m;
}

// Text of the thread's last error object, or an empty string if there is none. GetErrorInfo also
// clears that object, so a second call without a new failure gives nothing. The description
// belongs to the caller and is freed once it is copied.
std::u16string errorText() {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return u"";
  BSTR text = nullptr;
  info->GetDescription(&text);
  std::u16string s = text ? text : u"";
  SysFreeString(text);
  return s;
}

using BBoxManager = BBoxFiles;

TEST_F(BBoxManager, MethodCodesInOrder) {
  setenv("BBoxViewer.Encoding", "1033", 1);
  RecordingManager mgr;
  // The folder "none" is not created, so the search started by opening the view has to fail.
  auto machine = machineOf(qx::test::home() / "none", 7);
  qx::ComPtr<IBrem2BBoxView_Point> point = qx::makeObject<CBrem2BBoxView_Point>();
  point->setSuffix(u"ABCDE");
  // The null argument is reported even before Initialize; with a real object the same call
  // complains of the missing initialization instead. The arguments are therefore checked before
  // the state.
  EXPECT_EQ(mgr.OpenMachineView(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(mgr.OpenMachineView(machine.get(), nullptr), BBOX_E_NOT_INITIALIZED);
  EXPECT_EQ(errorText(), u"Not initialized\r\n");
  EXPECT_EQ(mgr.Finalize(nullptr), BBOX_E_NOT_INITIALIZED);
  ASSERT_EQ(mgr.Initialize(nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(mgr.Initialize(nullptr, nullptr, 0), BBOX_E_INITIALIZED);
  EXPECT_EQ(mgr.OpenPointView(point.get(), nullptr), BBOX_E_MACHINE_NOT_OPEN);
  EXPECT_EQ(mgr.ClosePointView(nullptr), BBOX_E_POINT_NOT_OPEN);
  EXPECT_EQ(mgr.CloseMachineView(nullptr), BBOX_E_MACHINE_NOT_OPEN);
  // A point description is a valid object of the wrong kind, so the refusal comes from asking it
  // for the machine interface.
  EXPECT_EQ(mgr.OpenMachineView(point.get(), nullptr), E_NOINTERFACE);
  ASSERT_EQ(mgr.OpenMachineView(machine.get(), nullptr), S_OK);
  EXPECT_EQ(mgr.OpenMachineView(machine.get(), nullptr), BBOX_E_MACHINE_OPEN);
  // The language changes while the manager is in use, and the very next failure has its text in
  // Russian: it is looked up per failure and not kept from Initialize.
  setenv("BBoxViewer.Encoding", "1049", 1);
  EXPECT_EQ(mgr.OpenMachineView(machine.get(), nullptr), BBOX_E_MACHINE_OPEN);
  EXPECT_EQ(errorText(), u"Открыто представление агрегата\r\n");
  EXPECT_EQ(mgr.OpenPointView(nullptr, nullptr), E_INVALIDARG);
  ASSERT_EQ(mgr.OpenPointView(point.get(), nullptr), S_OK);
  // Of the five characters set above, the manager uses the first three.
  EXPECT_EQ(mgr.Suffix(), u"ABC");
  EXPECT_EQ(mgr.OpenPointView(point.get(), nullptr), BBOX_E_POINT_OPEN);
  // The search reports from its worker, so the test has to pump here; simply waiting would block
  // the worker in its first hook.
  EXPECT_TRUE(mgr.pumpUntil([&] { return mgr.Count("state 0") == 1; }));  // the failed search ended
  EXPECT_EQ(mgr.Cancel(), S_OK);
  EXPECT_EQ(mgr.Log().back(), "idle");
  // Neither view was closed before, so Finalize has to close both of them itself.
  EXPECT_EQ(mgr.Finalize(nullptr), S_OK);
  EXPECT_FALSE(mgr.MachineViewOpen());
  EXPECT_FALSE(mgr.PointViewOpen());
  // The missing folder failed the search: no configuration loading followed.
  EXPECT_EQ(mgr.Count("search done -1"), 1u);
  EXPECT_EQ(mgr.Count("config"), 0u);
  unsetenv("BBoxViewer.Encoding");
}

TEST_F(BBoxManager, ViewerLanguageAndMessages) {
  RecordingManager mgr;
  const LCID user = GetUserDefaultLCID();
  const std::string longValue(300, '1');
  // Leading digits are enough, so "1049x" gives 1049, while text without any gives 0 and not the
  // user's language. A value of 300 characters is not used, and the user's language applies as it
  // does with the variable unset.
  const std::pair<const char*, LCID> cases[] = {{"1033", 1033}, {"1049x", 1049}, {"abc", 0},
                                                {longValue.c_str(), user}, {"", user}};
  for (const auto& [value, lcid] : cases) {
    setenv("BBoxViewer.Encoding", value, 1);
    EXPECT_EQ(mgr.GetViewerLanguage(), lcid) << value;
  }
  unsetenv("BBoxViewer.Encoding");
  EXPECT_EQ(mgr.GetViewerLanguage(), user);

  const std::tuple<HRESULT, const char16_t*, const char16_t*> texts[] = {
      {0xEF010001, u"Invalid data range", u"Неверный диапазон данных"},
      {0xEF010002, u"Requested tag missed", u"В файле отсутствует запрошенный тег"},
      {0xEF010003, u"Invalid file configuration", u"Конфигурация файла не совпадает с базовой"},
      {0xEF010004, u"File name mismatch", u"Имя файла не соответствует маске"},
      {0xEF010005, u"Already initialized", u"Компонент уже проинициализирован"},
      {0xEF010006, u"Not initialized", u"Компонент не проинициализирован"},
      {0xEF010007, u"Point view opened", u"Открыто представление точки"},
      {0xEF010008, u"Point view not opened", u"Представление точки не открыто"},
      {0xEF010009, u"Machine view not opened", u"Представление агрегата не открыто"},
      {0xEF01000A, u"Machine view opened", u"Открыто представление агрегата"},
      {0xEF01000B, u"Tag data corrupted", u"Данные тега повреждены"},
      {0xEF01000C, u"Not tag data", u"Отсутствуют данные тега"},
  };
  // The line end is part of each message; it is added here so that the table holds the bare texts.
  for (const auto& [hr, english, russian] : texts) {
    EXPECT_EQ(BBoxMessage(hr, 1033), std::u16string(english) + u"\r\n");
    EXPECT_EQ(BBoxMessage(hr, 1049), std::u16string(russian) + u"\r\n");
  }
  // A file entry's text of its result, in the viewer language.
  setenv("BBoxViewer.Encoding", "1033", 1);
  // The entry gets the manager, from which it learns the viewer language for its text.
  CBBoxFileEntry e(&mgr);
  e.SetResult(BBOX_E_CONFIG);
  std::string text;
  ASSERT_TRUE(e.GetErrorText(&text));
  EXPECT_EQ(text, "Invalid file configuration\r\n");
  unsetenv("BBoxViewer.Encoding");
}

TEST_F(BBoxManager, MachineViewSearchConfigurationAndData) {
  const fs::path dir = qx::test::home() / "m";
  // This file lies in a subfolder of the machine's folder, so finding it shows that the search
  // goes down into folders.
  write(dir / "a", "BBD-x_20050101_0000_7.zip", FileSpec{});
  garbage(dir, "BBD-y_20060101_0000_7.zip");  // newest, unreadable
  garbage(dir, "BBD-y_20060101_0000_17.zip");  // another machine
  RecordingManager mgr;
  ASSERT_EQ(mgr.Initialize(nullptr, nullptr, 0), S_OK);
  auto machine = machineOf(dir, 7);
  ASSERT_EQ(mgr.OpenMachineView(machine.get(), nullptr), S_OK);
  ASSERT_TRUE(mgr.pumpUntil([&] { return mgr.Count("config done 0") == 1; }));
  EXPECT_TRUE(mgr.ConfigurationLoaded());
  EXPECT_EQ(mgr.State(), BBoxState_Work);
  const std::vector<CBBoxFileEntry> files = mgr.Files();
  // The file of machine 17 is left out although its number ends in 7: the number is compared as a
  // whole.
  ASSERT_EQ(files.size(), 2u);
  const std::vector<std::string> log = mgr.Log();
  // Just the first five entries are compared in order. The two "file" entries are the two files
  // found; what follows is checked by counts.
  const std::vector<std::string> head(log.begin(), log.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"machine", "state 1", "search", "file", "file"}));
  EXPECT_EQ(mgr.Count("search done 0"), 1u);
  EXPECT_EQ(mgr.Count("error"), 1u);  // the unreadable file, once
  ULONG good = 0, bad = 0;
  // The conditional picks the variable to assign to, so both ids are found in one pass, whatever
  // the order of the files.
  for (const auto& f : files) (f.Path().find("BBD-x") != std::string::npos ? good : bad) = f.Id();
  EXPECT_EQ(mgr.FindFile(bad)->Status(), BBoxFile_Unreadable);
  EXPECT_FALSE(mgr.FindFile(12345678));

  qx::ComPtr<IBrem2BBoxView_Point> point = qx::makeObject<CBrem2BBoxView_Point>();
  ASSERT_EQ(mgr.OpenPointView(point.get(), nullptr), S_OK);
  EXPECT_TRUE(mgr.SetFileLoaded(good, true));
  EXPECT_TRUE(mgr.SetFileLoaded(good, true));  // no change, no hook
  EXPECT_EQ(mgr.Count("mark"), 1u);
  mgr.RequestTagData(1, 2, 0xFFFF, 0xFFFF, false);
  // "state 0" was logged once when the opening work had ended, so the second one marks the end of
  // this request.
  ASSERT_TRUE(mgr.pumpUntil([&] { return mgr.Count("data") == 1 && mgr.Count("state 0") >= 2; }));
  EXPECT_EQ(mgr.LastData().first.size(), 5u);
  ASSERT_TRUE(mgr.pumpUntil([&] { return mgr.Count("idle") >= 1; }));
  mgr.RequestTagData(1, 2, 0xFFFF, 0xFFFF, true);  // rising keys: one group, the maximum dropped
  ASSERT_TRUE(mgr.pumpUntil([&] { return mgr.Count("data") == 2; }));
  // With grouping on, the five samples of the same file shrink to one.
  EXPECT_EQ(mgr.LastData().first.size(), 1u);

  // A new search unmarks the marked file, and the configuration loads again.
  ASSERT_EQ(mgr.Refresh(), S_OK);
  ASSERT_TRUE(mgr.pumpUntil([&] { return mgr.Count("config done 0") == 2; }));
  EXPECT_EQ(mgr.Count("unmark"), 1u);
  EXPECT_EQ(mgr.Finalize(nullptr), S_OK);
}

TEST_F(BBoxManager, RefreshDuringConfigurationLoadingLoadsItAgain) {
  const fs::path dir = qx::test::home() / "m";
  write(dir, "BBD-x_20050101_0000_7.zip", FileSpec{});
  RecordingManager mgr;
  ASSERT_EQ(mgr.Initialize(nullptr, nullptr, 0), S_OK);
  bool refreshed = false;
  // The first reading of a file (in configuration loading) is interrupted by a Refresh.
  mgr.onHook = [&](const std::string& what) {
    // The restarted loading logs "config" again, and without the flag it would be interrupted over
    // and over. The worker is blocked in this very hook, so Refresh has to return without waiting
    // for it.
    if (what == "config" && !refreshed) {
      refreshed = true;
      EXPECT_EQ(mgr.Refresh(), S_OK);
    }
  };
  auto machine = machineOf(dir, 7);
  ASSERT_EQ(mgr.OpenMachineView(machine.get(), nullptr), S_OK);
  // Two searches end but one configuration does: the interrupted loading does not report success,
  // and the check below shows that it is not reported as a file error either.
  ASSERT_TRUE(mgr.pumpUntil([&] { return mgr.Count("config done 0") == 1 && mgr.Count("search done 0") == 2; }));
  EXPECT_TRUE(mgr.ConfigurationLoaded());
  EXPECT_EQ(mgr.Count("error"), 0u);
  // The hook refers to local variables and is no longer needed; during Finalize a worker could
  // also log directly and run it on its own thread.
  mgr.onHook = nullptr;
  EXPECT_EQ(mgr.Finalize(nullptr), S_OK);
}

TEST_F(BBoxManager, AThirtyThirdMarkIsRefused) {
  const fs::path dir = qx::test::home() / "m";
  // The files need not be readable, since the limit concerns marks alone. The configuration
  // therefore ends with -1, and unreadable files can still be marked.
  for (int i = 0; i < 33; ++i) garbage(dir, "BBD-f" + std::to_string(i) + "_20050101_0000_7.zip");
  RecordingManager mgr;
  ASSERT_EQ(mgr.Initialize(nullptr, nullptr, 0), S_OK);
  auto machine = machineOf(dir, 7);
  ASSERT_EQ(mgr.OpenMachineView(machine.get(), nullptr), S_OK);
  ASSERT_TRUE(mgr.pumpUntil([&] { return mgr.Count("config done -1") == 1; }));
  const std::vector<CBBoxFileEntry> files = mgr.Files();
  ASSERT_EQ(files.size(), 33u);
  for (size_t i = 0; i < 32; ++i) EXPECT_TRUE(mgr.SetFileLoaded(files[i].Id(), true));
  // The refused mark leaves no trace: the call returns false, the entry stays unmarked and no
  // "mark" hook follows, so the count remains 32.
  EXPECT_FALSE(mgr.SetFileLoaded(files[32].Id(), true));
  EXPECT_FALSE(mgr.FindFile(files[32].Id())->IsLoaded());
  EXPECT_EQ(mgr.Count("mark"), 32u);
  EXPECT_EQ(mgr.Finalize(nullptr), S_OK);
}

}  // namespace
