// A file transferred through a pair of file-transfer objects in one process
// (the active end sending into, or receiving from, a passive end), against
// copying the same file with the kernel's copy (copy_file_range, what cp does)
// and with a plain read/write loop.
//
// The counter "vs_cp" is the transfer's speed divided by copy_file_range's,
// measured in the same iterations; "vs_rw" the same against the read/write
// loop. The file size is QX_BENCH_FILE_MB megabytes (1024 when unset); the
// files live in a temporary folder under $TMPDIR (or /tmp) that is removed at
// the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "arverrorinfo.h"
#include "filetransfer.h"
#include "objects.h"
#include "qxplatform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The benchmark's own installation folder and files; removed at exit.
struct Workspace {
  fs::path dir;
  fs::path source;
  uint64_t bytes = 0;
  // One entry for each class object registered by addFactory; the destructor hands them back to
  // revoke the registrations.
  std::vector<DWORD> cookies;

  // Sets up in order: the folder, QX_HOME pointing into it, the source file, then the class
  // objects. A failing mkdtemp or write aborts the process, since no timing would mean anything
  // without the file.
  Workspace() {
    const char *tmp = std::getenv("TMPDIR");
    // A std::string rather than a literal, because mkdtemp overwrites the six X characters in
    // place with the name it picked.
    std::string templ =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/qxftbench-XXXXXX";
    if (!::mkdtemp(templ.data()))
      std::abort();
    dir = templ;
    ::setenv("QX_HOME", (dir / "home").c_str(), 1);
    const char *mb = std::getenv("QX_BENCH_FILE_MB");
    // The shift turns megabytes into bytes: 1024 << 20 is 1,073,741,824. An empty variable counts
    // as unset.
    bytes =
        static_cast<uint64_t>(mb && *mb ? std::strtoull(mb, nullptr, 10) : 1024)
        << 20;
    source = dir / "source.bin";
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<uint8_t> block(1 << 20);
    uint32_t x = 12345;
    // Bits 16 to 23 are taken because the low bits of this kind of generator repeat after very
    // short periods.
    for (auto &c : block) {
      x = x * 1103515245u + 12345u;
      c = static_cast<uint8_t>(x >> 16);
    }
    for (uint64_t done = 0; done < bytes; done += block.size()) {
      block[0] = static_cast<uint8_t>(done >> 20); // no two blocks alike
      size_t n =
          static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
      // A short write aborts as well, so the source is exactly as long as bytes, which the
      // benchmark later compares the target with.
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
        std::abort();
    }
    ::close(fd);
    // The result object and the progress scalars come from the classes linked
    // in, made available to CoCreateInstance in this process.
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    // The module is a static finished before the Workspace itself is, so it is destroyed after it:
    // the class objects are revoked while the module still exists.
    for (const qx::ServerClass &c : values.classes())
      addFactory(*c.clsid, [&](REFIID r, void **p) {
        return values.getClassObject(*c.clsid, r, p);
      });
    addFactory(CLSID_TARVErrorInfo, [](REFIID r, void **p) {
      return qx::fw::GetClassObject(arv::classTable(), arv::classTableSize(),
                                    CLSID_TARVErrorInfo, r, p);
    });
  }
  // Fetches the class object through get and registers it for this process. A class whose object
  // can't be had or registered is passed over without an error and leaves no cookie.
  template <class F> void addFactory(REFCLSID clsid, F get) {
    qx::ComPtr<IUnknown> f;
    if (FAILED(get(IID_IUnknown, f.put_void())))
      return;
    DWORD cookie = 0;
    if (SUCCEEDED(CoRegisterClassObject(clsid, f.get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie)))
      cookies.push_back(cookie);
  }
  ~Workspace() {
    for (DWORD c : cookies)
      CoRevokeClassObject(c);
    // The error_code overload reports failure through ec instead of throwing, which inside a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on the first call, so the source file is written only once a transfer benchmark really
// runs, and shared by all its cases.
Workspace &ws() {
  static Workspace w;
  return w;
}

// Turns the end event of an asynchronous transfer into a blocking wait(). The mutex guards done_
// and hr_, so the event may arrive on another thread than the waiting one.
class EndWaiter final : public qx::ComObject<EndWaiter, IEventHandler> {
public:
  HRESULT EvDataChanged(IUnknown *, DWORD type, IUnknown *data) override {
    if (type != 2)
      return S_OK;
    qx::ComPtr<IARVGetErrorInfo> r;
    // Stays a failure when the event brings no data or data without IARVGetErrorInfo, so an end
    // without a readable result is not taken for success.
    HRESULT hr = E_FAIL;
    if (data &&
        SUCCEEDED(data->QueryInterface(IID_IARVGetErrorInfo, r.put_void())))
      r->GetHR(&hr);
    std::lock_guard g(m_);
    hr_ = hr;
    done_ = true;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown *) override { return S_OK; }
  HRESULT wait() {
    std::unique_lock g(m_);
    // The predicate catches an event that came before wait() was called. Clearing done_ afterwards
    // readies the same object for the next iteration.
    cv_.wait(g, [this] { return done_; });
    done_ = false;
    return hr_;
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  HRESULT hr_ = S_OK;
};

// Asks the class table directly for the factory, without any registration. The result is null when
// either step fails.
template <class I> qx::ComPtr<I> create(REFCLSID clsid) {
  qx::ComPtr<IClassFactory> f;
  qx::ComPtr<I> p;
  if (SUCCEEDED(qx::fw::GetClassObject(zft::classTable(), zft::classTableSize(),
                                       clsid, IID_IClassFactory, f.put_void())))
    f->CreateInstance(nullptr, QX_UUIDOF(I), p.put_void());
  return p;
}

double copyFileRange(const fs::path &from, const fs::path &to) {
  auto t0 = Clock::now();
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  struct stat st {};
  ::fstat(in, &st);
  off_t left = st.st_size;
  while (left > 0) {
    // Null offsets make the kernel use and advance both file positions. A call may copy less than
    // asked, hence the loop over what is left.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                  static_cast<size_t>(left), 0);
    if (n <= 0)
      break;
    left -= n;
  }
  ::close(in);
  ::close(out);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double readWriteLoop(const fs::path &from, const fs::path &to) {
  auto t0 = Clock::now();
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buf(128 * 1024);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    // The test of n comes first, so a read error's -1 is never cast to a huge size for write.
    if (n <= 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n)
      break;
  }
  ::close(in);
  ::close(out);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// state.range(0): chunk size; state.range(1): 1 send, 2 receive.
void BM_FileTransfer(benchmark::State &state) {
  Workspace &w = ws();
  const fs::path target = w.dir / "target.bin";
  const fs::path reference = w.dir / "reference.bin";
  auto async = create<IFileTransferAsync>(CLSID_FileTransferAsync);
  auto sync = create<IFileTransferSync>(CLSID_FileTransferSync);
  auto waiter = qx::makeObject<EndWaiter>();
  if (!async || !sync || FAILED(async->SetEventHandler(waiter.get())) ||
      FAILED(async->SetChunkSize(static_cast<LONG>(state.range(0))))) {
    state.SkipWithError("objects could not be made");
    return;
  }
  const bool send = state.range(1) == 1;
  const std::u16string src = qx::toUtf16(w.source.string()),
                       dst = qx::toUtf16(target.string());
  double ours = 0, cfr = 0, rw = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    HRESULT hr = send
                     ? async->SendFile(sync.get(), src.c_str(), dst.c_str())
                     : async->ReceiveFile(sync.get(), dst.c_str(), src.c_str());
    // Waits only if the transfer started, because wait() has no timeout and would block without an
    // end event.
    if (SUCCEEDED(hr))
      hr = waiter->wait();
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    // file_size throws for a missing file, so it is evaluated only after success. Only the length
    // is compared, not the contents.
    if (FAILED(hr) || fs::file_size(target) != w.bytes) {
      state.SkipWithError("transfer failed");
      break;
    }
    // Reports the transfer alone; the removals and the two reference copies in this iteration stay
    // out of the benchmark's time.
    state.SetIterationTime(t);
    ours += t;
    fs::remove(target);
    cfr += copyFileRange(w.source, reference);
    fs::remove(reference);
    rw += readWriteLoop(w.source, reference);
    fs::remove(reference);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
  // Zero when no iteration succeeded, which would make the divisions meaningless. With 2 s for the
  // transfers and 1 s for the kernel copies, vs_cp is 0.5: half the speed.
  if (ours > 0) {
    state.counters["vs_cp"] = cfr / ours;
    state.counters["vs_rw"] = rw / ours;
  }
}

BENCHMARK(BM_FileTransfer)
    ->ArgNames({"chunk", "dir"})
    ->Args({65536, 1})
    ->Args({65536, 2})
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 2})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
