// SafeKeep: archiving a container with 100 MB of database through the program's worker (the
// connect step, the client's file transfer object, the server's events carried to the form's
// thread, the finish) against the container manager's BackupContainer with a transfer object the
// benchmark drives itself, in the same run. The target: within 1.2 times.
// QX_BENCH_SAFEKEEP_MB scales the database (default 100).
// The layers' trace lines go to stdout: run with stdout redirected.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "arvdb/arvdb.h"
#include "logoncheck.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxcont/manager.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/registry.h"
#include "safekeep.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks take their process-wide state from World(), which on first use builds a private
// home, the Qt application, a container and its filled database, and sets ok only after the last
// step. The worker path runs Qt events on the calling thread until the worker is idle again, while
// the direct path blocks on a Done handler that turns the server's final notification into an
// HRESULT. Either way the zip is removed with the timer paused, so the next iteration starts
// without a target file.
struct SkWorld {
  fs::path home;
  QApplication* app = nullptr;
  bool ok = false;
};

// Each character carries 4 random bits, so compression can bring the text down to about half its
// size but not to nothing. Hex digits also need no escaping inside the SQL literal.
std::string Noise(size_t n, std::mt19937& gen) {
  std::string s(n, '0');
  for (auto& c : s) c = "0123456789abcdef"[gen() % 16];
  return s;
}

SkWorld& World() {
  static SkWorld w;
  static std::once_flag once;
  // An early return from the lambda still counts as the one call, so a failed set-up is not
  // retried: ok stays false and both benchmarks skip.
  std::call_once(once, [] {
    char templ[] = "/tmp/safekeep-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    w.home = templ;
    setenv("QX_HOME", templ, 1);
    setenv("TMPDIR", templ, 1);
    // Qt picks its platform plugin while the QApplication is constructed, so this must be set
    // before that; offscreen needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // w is constructed before this handler is registered, so at exit the handler runs before
    // w.home is destroyed.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(w.home, ec);
    });
    // The build's own registration of every component (class libraries first, its settings
    // imported), copied at rest.
    const fs::path registered = fs::path(QX_BENCH_BUILD_DIR) / "home";
    std::error_code ec;
    // A missing file is passed over, since SQLite's write-ahead log need not exist. When it does,
    // it can hold committed changes that registry.db lacks, so both are taken.
    for (const char* f : {"registry.db", "registry.db-wal"})
      if (fs::exists(registered / f, ec) && !fs::copy_file(registered / f, w.home / f, ec)) return;
    if (!fs::exists(w.home / "registry.db", ec)) return;
    // QApplication keeps references to argc and argv, so they have to outlive this lambda.
    static int argc = 1;
    static char name[] = "safekeep_bench";
    static char* argv[] = {name, nullptr};
    w.app = new QApplication(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", KEY_ALL_ACCESS, true);
      k.SetDword(u"LangID", 1033);
    }
    qx::fw::InitResourceDllSettings();
    qx::shell::logon::RegisterEmbeddedContainerServer();
    qx::shell::logon::SetSystemOfUnitsReader([](DWORD* p) {
      *p = 1;
      return S_OK;
    });
    qx::ComPtr<IContainerManager> manager;
    if (FAILED(qx::shell::logon::CreateRemoteContainerManager(u"", manager.put())) ||
        FAILED(qx::shell::logon::CreateNewContainer(manager.get(), u"", u"Bench")))
      return;
    // The container's database grows by the blobs.
    const char* mb = std::getenv("QX_BENCH_SAFEKEEP_MB");
    // An unset, non-numeric, zero or negative value falls back to 100.
    const size_t dbMb = mb && std::atoi(mb) > 0 ? static_cast<size_t>(std::atoi(mb)) : 100;
    std::mt19937 gen(11);
    qx::ComPtr<IARVDatabase> db;
    if (FAILED(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void())))
      return;
    qx::ComPtr<IARVConnection> c;
    // Declared after the connection, so it is released before it.
    qx::ComPtr<IARVTransaction> t;
    if (FAILED(db->Connect(u"Bench", u"ARVUSER", u"", nullptr, 1, c.put())) || FAILED(c->StartTransaction(t.put())))
      return;
    auto run = [&](const std::u16string& sql) {
      qx::ComPtr<IARVDataSet> ds;
      return SUCCEEDED(t->NewQuery(sql.c_str(), ds.put())) && SUCCEEDED(ds->Execute());
    };
    if (!run(u"CREATE TABLE bench_blobs (b TEXT)")) return;
    // Each row holds 1 << 20 = 1,048,576 characters, so the default of 100 rows stores
    // 104,857,600. The table and all rows become visible together at the commit below.
    for (size_t i = 0; i < dbMb; ++i)
      if (!run(u"INSERT INTO bench_blobs (b) VALUES ('" + qx::toUtf16(Noise(1 << 20, gen)) + u"')")) return;
    if (FAILED(t->Commit())) return;
    // Nobody is there to close a box, so each one is answered at once.
    qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDOK; });
    w.ok = true;
  });
  return w;
}

// Holds the outcome of one backup. done_ is never reset, so each backup needs a new object.
class Done final : public qx::ComObject<Done, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    if (type != 2) return S_OK;
    qx::ComPtr<IARVGetErrorInfo> r;
    // Stays a failure when data is null or does not offer IARVGetErrorInfo, so a final event
    // without a readable result fails the run.
    HRESULT hr = E_FAIL;
    if (data && SUCCEEDED(data->QueryInterface(IID_IARVGetErrorInfo, r.put_void()))) r->GetHR(&hr);
    std::lock_guard l(m_);
    result_ = hr;
    done_ = true;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  HRESULT Wait() {
    std::unique_lock l(m_);
    // The predicate covers spurious wake-ups and an event that arrived before Wait was called.
    // There is no time limit.
    cv_.wait(l, [&] { return done_; });
    return result_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  HRESULT result_ = E_FAIL;
};

// The program's worker, as the wizard and the unattended run drive it.
void ArchiveThroughTheWorker(benchmark::State& state) {
  SkWorld& w = World();
  if (!w.ok) return state.SkipWithError("no container");
  const fs::path zip = w.home / "worker.zip";
  safekeep::TMainForm form;
  form.worker()->SetPauses(0, 0);
  for (auto _ : state) {
    // The exit code outlives an iteration, so it is cleared to keep an earlier failure from being
    // read below.
    safekeep::SetExitCodeValue(0);
    // The outcome is not taken from this call: the loop below handles events until State() is 0,
    // sleeping between them, and the exit code then tells success from failure.
    form.worker()->Archive(u"", u"Bench", qx::toUtf16(zip.string()), 0);
    while (form.worker()->State() != 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (safekeep::ExitCodeValue() != 0) return state.SkipWithError("the archive failed");
    state.PauseTiming();
    fs::remove(zip);
    state.ResumeTiming();
  }
}
BENCHMARK(ArchiveThroughTheWorker)->Unit(benchmark::kMillisecond)->Iterations(2);

// The manager's BackupContainer with a transfer object the benchmark configures and waits for.
void ManagerBackupDirect(benchmark::State& state) {
  SkWorld& w = World();
  if (!w.ok) return state.SkipWithError("no container");
  const fs::path zip = w.home / "direct.zip";
  for (auto _ : state) {
    qx::ComPtr<IContainerManager> manager;
    qx::ComPtr<ISafeKeepContainer> sk;
    qx::ComPtr<IFileTransferSync> sync;
    auto done = qx::makeObject<Done>();
    // From here on each step runs only if the one before succeeded, so hr ends as the first
    // failure. Creating the manager and the transfer object is part of the measured time.
    HRESULT hr = qx::shell::logon::CreateRemoteContainerManager(u"", manager.put());
    if (SUCCEEDED(hr)) hr = manager->QueryInterface(IID_ISafeKeepContainer, sk.put_void());
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                            sync.put_void());
    if (SUCCEEDED(hr)) hr = sync->Configure(FILETRANSFER_MODE_WRITE, qx::toUtf16(zip.string()).c_str());
    if (SUCCEEDED(hr)) hr = sync->Latch();
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = sk->BackupContainer(u"Bench", sync.get(), done.get(), &cookie);
    if (SUCCEEDED(hr)) hr = done->Wait();
    // Runs before the failure check, so a registration is withdrawn even when the backup failed; a
    // cookie of 0 means there is none.
    if (sk && cookie) sk->Revoke(cookie);
    if (FAILED(hr)) return state.SkipWithError("the backup failed");
    state.PauseTiming();
    fs::remove(zip);
    state.ResumeTiming();
  }
}
BENCHMARK(ManagerBackupDirect)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
