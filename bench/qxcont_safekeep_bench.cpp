// Container backup: the backup's own work on a 200 MB database and 100 MB of heap files (the
// database layer's snapshot, the archive of the four entries, the file transfer to the client's
// zip file), against zipping the same bytes with minizip alone. The target: within 1.5 times.
// QX_BENCH_SAFEKEEP_MB scales the database (default 200; the heap files are half of it).
// The layers' trace lines go to stdout: run with stdout redirected.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "arvdb/arvdb.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qx/registry.h"
#include "qx/text.h"
#include "qxcontsup/qxcontsup.h"
#include "safekeep.h"

using qx::ComPtr;
namespace fs = std::filesystem;

namespace {

// Both benchmarks share this one instance, which world() fills. The flag ok is set as the last
// step of the setup, so a benchmark that sees it true can use the paths and the admin interface
// without further checks.
struct SkWorld {
  fs::path home, dir, client, snapshot;
  ComPtr<IARVServerAdmin> admin;
  bool ok = false;
};

// Creates the key if it is missing and stores v as UTF-16 text. The byte count includes the
// terminating null: "sqlite" gives (6 + 1) * 2 = 14 bytes.
void skbSet(const char16_t* key, const char16_t* name, const std::string& v) {
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  const std::u16string w = qx::toUtf16(v);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                 static_cast<DWORD>((w.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
}

// Text of random hexadecimal digits: it compresses to about half, like measured data.
std::string skbNoise(size_t n, std::mt19937& gen) {
  std::string s(n, '0');
  // Each digit carries 4 bits in an 8-bit character, hence the compression to about half. The
  // generator is passed by reference, so successive blocks differ.
  for (auto& c : s) c = "0123456789abcdef"[gen() % 16];
  return s;
}

// Turns the transfer's completion event into a blocking call: EvDataChanged stores the result
// under the mutex and wakes wait(), which returns it.
class SkbDone final : public qx::ComObject<SkbDone, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    // Other event types are acknowledged and ignored; type 2 alone ends the wait.
    if (type != 2) return S_OK;
    ComPtr<IARVGetErrorInfo> r;
    // Starts as a failure, so an event without data, or whose data lacks the error interface, is
    // reported as a failed transfer.
    HRESULT hr = E_FAIL;
    if (data && SUCCEEDED(data->QueryInterface(IID_IARVGetErrorInfo, r.put_void()))) r->GetHR(&hr);
    std::lock_guard l(m_);
    result_ = hr;
    done_ = true;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  HRESULT wait() {
    std::unique_lock l(m_);
    // The predicate covers an event that arrived before the wait began, as well as spurious
    // wakeups.
    cv_.wait(l, [&] { return done_; });
    return result_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  HRESULT result_ = E_FAIL;
};

// The setup runs once. An early return leaves ok false and is not retried, so both benchmarks then
// skip with an error.
SkWorld& world() {
  static SkWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    char templ[] = "/tmp/qxcont-safekeep-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    w.home = templ;
    setenv("QX_HOME", templ, 1);
    setenv("TMPDIR", templ, 1);
    // Registered after w was constructed, so it runs before w is destroyed. The admin interface is
    // released before the folder with the database files is removed.
    std::atexit([] {
      w.admin.reset();
      std::error_code ec;
      fs::remove_all(w.home, ec);
    });
    std::error_code ec;
    // The libraries are found relative to the program: /b/bench/prog leads to /b/lib/qx.
    const fs::path lib = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "lib" / "qx";
    for (const char* n : {"ArvDatabase", "ZeltValueObjects", "ZeltCommon_HelperCls", "ZeltTools_FileTransfer"}) {
      void* h = qx::loadComponentLibrary((lib / (std::string(n) + ".so")).string());
      auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
      if (!reg || FAILED(reg())) return;
    }
    w.dir = w.home / "containers";
    w.client = w.home / "client";
    fs::create_directories(w.dir);
    fs::create_directories(w.client);
    skbSet(u"SOFTWARE\\Kelvora\\QX-Standard\\Container", u"Dir", w.dir.string());
    skbSet(u"SOFTWARE\\Kelvora\\QX-Standard\\Database", u"Backend", "sqlite");

    const char* mb = std::getenv("QX_BENCH_SAFEKEEP_MB");
    // An unset, non-numeric, zero or negative value falls back to 200.
    const size_t dbMb = mb && std::atoi(mb) > 0 ? static_cast<size_t>(std::atoi(mb)) : 200;
    // The fixed seed gives the same data on every run, so results can be compared.
    std::mt19937 gen(11);
    ComPtr<IARVDatabase> db;
    if (FAILED(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void())))
      return;
    if (FAILED(db->CreateDatabase(u"Bench", nullptr))) return;
    {
      // The block ends the lifetime of this connection and transaction before the backup
      // connection to master is opened.
      ComPtr<IARVConnection> c;
      ComPtr<IARVTransaction> t;
      if (FAILED(db->Connect(u"Bench", u"ARVUSER", u"", nullptr, 1, c.put())) || FAILED(c->StartTransaction(t.put())))
        return;
      auto run = [&](const std::u16string& sql) {
        ComPtr<IARVDataSet> ds;
        return SUCCEEDED(t->NewQuery(sql.c_str(), ds.put())) && SUCCEEDED(ds->Execute());
      };
      if (!run(u"CREATE TABLE blobs (b TEXT)")) return;
      // One row per MiB: 1 << 20 digits each, so 200 rows hold 200 MiB of text. Hexadecimal digits
      // need no escaping inside the SQL literal.
      for (size_t i = 0; i < dbMb; ++i)
        if (!run(u"INSERT INTO blobs (b) VALUES ('" + qx::toUtf16(skbNoise(1 << 20, gen)) + u"')")) return;
      t->Commit();
    }
    for (const char* ext : {".cfg", ".tnd"}) {
      std::ofstream f(w.dir / (std::string("Bench") + ext), std::ios::binary);
      // A quarter of the database size per file, rounded down: 200 gives 50 MiB each, 100 MiB
      // together. Below 4 both files are empty.
      for (size_t i = 0; i < dbMb / 4; ++i) f << skbNoise(1 << 20, gen);
    }
    ComPtr<IARVConnection> m;
    if (FAILED(db->Connect(u"master", u"ARVUSER", u"", nullptr, 0, m.put()))) return;
    w.admin = m.query<IARVServerAdmin>();
    // The database's bytes as the backup archives them, for the comparison.
    w.snapshot = w.home / "snapshot.backup";
    if (!w.admin || FAILED(w.admin->BackupDatabase(u"Bench", qx::toUtf16(w.snapshot.string()).c_str()))) return;
    w.ok = true;
  });
  return w;
}

// The backup's own steps after the container was read: snapshot, archive, transfer.
void BackupOfTheContainer(benchmark::State& state) {
  SkWorld& w = world();
  if (!w.ok) return state.SkipWithError("no database");
  const fs::path backup = w.home / "Bench.backup", zip = w.home / "Bench.zip", out = w.client / "Bench.zip";
  const DWORD v[3] = {3, 2, 53}, c[3] = {22, 0, 0};
  for (auto _ : state) {
    // From here each step runs only if the one before succeeded, and the first failure is carried
    // in hr to the single check at the end.
    HRESULT hr = w.admin->BackupDatabase(u"Bench", qx::toUtf16(backup.string()).c_str());
    if (SUCCEEDED(hr))
      hr = qxcont::writeBackupArchive(zip, "Bench", qxcont::versionSection(v, c, 1033, 1), w.dir / "Bench.cfg",
                                      w.dir / "Bench.tnd", backup, {});
    ComPtr<IFileTransferSync> sync;
    ComPtr<IFileTransferAsync> async;
    auto done = ComPtr<SkbDone>::attach(new SkbDone);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                            sync.put_void());
    if (SUCCEEDED(hr)) hr = sync->Configure(FILETRANSFER_MODE_WRITE, qx::toUtf16(out.string()).c_str());
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_FileTransferAsync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferAsync,
                            async.put_void());
    // Set before SendFile, so that a transfer that ends quickly cannot signal completion unheard.
    if (SUCCEEDED(hr)) hr = async->SetEventHandler(done.get());
    if (SUCCEEDED(hr)) hr = async->SendFile(sync.get(), qx::toUtf16(zip.string()).c_str(), nullptr);
    // Keeps the clock running until the transfer reports its end, so the copy to the client is
    // part of the measured time.
    if (SUCCEEDED(hr)) hr = done->wait();
    if (FAILED(hr)) return state.SkipWithError("backup failed");
    // Cleanup is not timed. The transfer objects are released before their files are removed, and
    // the next round starts without old output.
    state.PauseTiming();
    async.reset();
    sync.reset();
    fs::remove(backup);
    fs::remove(zip);
    fs::remove(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BackupOfTheContainer)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same bytes zipped with minizip alone, in 64 KiB blocks.
void MinizipAlone(benchmark::State& state) {
  SkWorld& w = world();
  if (!w.ok) return state.SkipWithError("no database");
  const fs::path zip = w.home / "plain.zip";
  std::vector<char> buf(65536);
  for (auto _ : state) {
    zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    // The three large inputs of the backup archive, without its version section. The snapshot was
    // taken during setup, so its cost is not measured here.
    for (const fs::path& p : {w.dir / "Bench.cfg", w.dir / "Bench.tnd", w.snapshot}) {
      zipOpenNewFileInZip64(zf, p.filename().c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, 0);
      std::ifstream f(p, std::ios::binary);
      while (f) {
        f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and ends the loop, yet its bytes still count:
        // 100,000 bytes are written as 65,536 and 34,464. At an exact multiple of the block the
        // final read yields nothing and is skipped.
        if (f.gcount() > 0) zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(f.gcount()));
      }
      zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    state.PauseTiming();
    fs::remove(zip);
    state.ResumeTiming();
  }
}
// The same fixed count as the backup benchmark, since one round already handles hundreds of
// megabytes at the default size.
BENCHMARK(MinizipAlone)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
