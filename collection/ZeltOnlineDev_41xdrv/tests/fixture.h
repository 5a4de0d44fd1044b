// The drivers' test fixture: the registered classes, the FDL master on a pseudo-terminal mapped
// to a port number, the simulated monitor behind it, and a converter that records its records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "drv41x.h"
#include "qx/comptr.h"
#include "qx/fakes/monitor.h"
#include "qx/registry.h"
#include "qx/serial.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace drvtest {

using Bytes = std::vector<uint8_t>;
using qx::test::SimulatedMonitor;

// SetUp uses this number twice, in the registry value name "COM11" and in SetComPort, so the
// master opens the pseudo-terminal only while both agree.
constexpr DWORD kPort = 11;
// Given both to the simulated monitor and to the factory's Initialize in start(), so that the
// requests carry the address the monitor was built with.
constexpr BYTE kStation = 3;
constexpr BYTE kMasterAddress = 125;

// A failed creation is recorded without ending the test, so a caller that goes on must expect an
// empty pointer.
template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

// The put and get helpers copy bytes in host order, so `at` needs no alignment. They never grow
// the buffer: it must already hold at + 2 bytes here, at + 4 in the others.
inline void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void putF(Bytes& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }
inline uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Lets a float be compared by its exact bits: 1.0f gives 0x3F800000, and 0.0f and -0.0f differ
// although they compare equal.
inline uint32_t bitsOf(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// A converter that keeps copies of what it is given; GetResult answers itself, and can be held
// back until release() so that the progress can be seen.
class RecordingConverter final : public IZeltDev_Converter {
 public:
  // The record is a shallow copy whose data pointer still refers to the caller's buffer; read the
  // bytes from `data`, which owns its copy.
  struct Kept {
    TZeltDevRequestRecord record;
    Bytes data;
  };

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IZeltDev_Converter) {
      AddRef();
      *ppv = static_cast<IZeltDev_Converter*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because no member may be read once the object has deleted
    // itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Initialize(LCID, DWORD) override { return S_OK; }
  HRESULT Reset() override {
    std::lock_guard<std::mutex> lock(lock_);
    ++resets;
    return S_OK;
  }
  HRESULT Convert(ULONG count, const TZeltDevRequestRecord* records) override {
    std::lock_guard<std::mutex> lock(lock_);
    // Replaces the records of the previous call, so only the latest batch is kept while `converts`
    // counts them all.
    converted = copy(count, records);
    ++converts;
    return S_FALSE;
  }
  HRESULT GetResult(ULONG count, const TZeltDevRequestRecord* records, IUnknown** out) override {
    {
      std::unique_lock<std::mutex> lock(lock_);
      // Waiting gives up lock_, so release() and resultRecords() can run meanwhile. The predicate
      // covers spurious wake-ups and a release() that came before the wait.
      released_.wait(lock, [this] { return !hold_; });
      results = copy(count, records);
      ++getResults;
    }
    // The caller receives this converter itself with a reference of its own.
    return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  }

  // Must come before GetResult reaches its wait; a call already past it is not held.
  void hold() {
    std::lock_guard<std::mutex> lock(lock_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      hold_ = false;
    }
    released_.notify_all();
  }
  // Returns a copy made under the lock, so a test can inspect it while another thread delivers
  // results.
  std::vector<Kept> resultRecords() {
    std::lock_guard<std::mutex> lock(lock_);
    return results;
  }

  // Written under lock_ but readable without it, so read them directly only when no converter call
  // can be running.
  int resets = 0, converts = 0, getResults = 0;
  std::vector<Kept> converted, results;

 private:
  static std::vector<Kept> copy(ULONG count, const TZeltDevRequestRecord* r) {
    std::vector<Kept> out;
    // A count of 0 gives an empty list without touching `r`.
    for (ULONG i = 0; i < count; ++i) out.push_back({r[i], Bytes(r[i].data, r[i].data + r[i].size)});
    return out;
  }
  // Starts at 1: whoever creates the converter owns that reference and gives it up with Release().
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  std::condition_variable released_;
  bool hold_ = false;
};

class MonitorFixture : public ::testing::Test {
 public:
  // Runs once before the first SetUp of the suite, since make() can only create classes that are
  // registered.
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "ZeltErrorInfo", "ZeltOnlineDev_Profibus",
                                              "ZeltOnlineDev_DO", "ZeltOnlineDev_41xdrv", "ZeltOnlineDev_41xPS",
                                              "SurveyGatherOb"}));
  }

  void SetUp() override {
    ASSERT_EQ(pty.open(), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, nullptr, 0, 0xF003F, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const std::u16string name = u"COM" + qx::toUtf16(std::to_string(kPort)), v = qx::toUtf16(pty.slavePath());
    // The size is in bytes and includes the terminating null: a path of 10 characters is stored as
    // (10 + 1) * 2 = 22. The value must be in place before master->Open looks for the port.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    master = make<IProfibus>(CLSID_CProfibus_Impl);
    auto cfg = make<IProfibusCfg>(CLSID_CProfibusCfg_Impl);
    cfg->SetComPort(kPort);
    cfg->SetOwnAddress(kMasterAddress);
    cfg->SetBaudRate(115200);
    cfg->SetCharCount(0);
    // The simulated monitor is a thread of a test process that may be loaded: 200 ms to answer.
    cfg->SetTimeoutConst(200);
    DWORD ms = 0;
    ASSERT_EQ(master->Open(cfg.get(), &ms), S_OK);
  }

  // The monitor of a model and a factory of the same model on the master.
  qx::ComPtr<IZeltDev_DriverFactory> start(bool drk411, LANGID language = 1033) {
    // The same flag picks the monitor's model and the factory's class, so the two always match.
    monitor = std::make_unique<SimulatedMonitor>(pty, kStation, kMasterAddress, drk411);
    auto f = make<IZeltDev_DriverFactory>(drk411 ? CLSID_ZeltDev_411_DriverFactory_Impl
                                                 : CLSID_ZeltDev_410_DriverFactory_Impl);
    EXPECT_EQ(f->Initialize(master.get(), 0, kStation, language), S_OK);
    return f;
  }

  static qx::ComPtr<IZeltDev_RequestData> driver(IZeltDev_DriverFactory* f, LONG type) {
    qx::ComPtr<IZeltDev_RequestData> d;
    EXPECT_EQ(f->getDriver(type, d.put()), S_OK);
    return d;
  }

  // An inspection driver of the channels of the mask (its channel bits and flags), initialised
  // with the converter.
  static qx::ComPtr<IZeltDev_RequestData> inspection(IZeltDev_DriverFactory* f, IZeltDev_Converter* conv,
                                                     ULONG mask) {
    auto d = driver(f, ZELTDEV_REQUEST_INSPECTION);
    auto target = make<IIntScalar>(CLSID_IntScalar);
    target->SetValue(mask);
    LONG out = -1;
    EXPECT_EQ(d->Initialize(conv, target.get(), &out), S_OK);
    return d;
  }

  // RequestData in batches of `attempts` until it is no longer pending (at most `batches`).
  static HRESULT request(IZeltDev_RequestData* d, LONG attempts = 50, int batches = 20, LONG* total = nullptr) {
    // Starting as pending makes the first pass run. That pass sends false and later ones true,
    // marking them as continuations; if the batches run out, the caller gets E_PENDING.
    HRESULT hr = E_PENDING;
    LONG sum = 0;
    for (int i = 0; i < batches && hr == E_PENDING; ++i) {
      LONG n = 0;
      hr = d->RequestData(i > 0, attempts, &n);
      sum += n;
    }
    // The sum covers every batch, the pending ones included: batches of 2, 2 and 1 give 5.
    if (total) *total = sum;
    return hr;
  }

  // GetData until it is no longer pending (bounded).
  template <class I>
  static HRESULT data(IZeltDev_RequestData* d, qx::ComPtr<I>& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // A pending call can hand out a progress object, so the pointer is emptied before each new
      // attempt.
      out = nullptr;
      const HRESULT hr = d->GetData(QX_UUIDOF(I), out.put_void());
      // The deadline is checked after the call, so there is at least one attempt, and a timeout
      // shows up as E_PENDING.
      if (hr != E_PENDING || std::chrono::steady_clock::now() > deadline) return hr;
      std::this_thread::yield();
    }
  }

  // The progress GetData gives while the conversion is held.
  static ULONG progress(IZeltDev_RequestData* d) {
    qx::ComPtr<IUnknown> p;
    EXPECT_EQ(d->GetData(IID_IUnknown, p.put_void()), E_PENDING);
    qx::ComPtr<IIntScalar> v;
    // ~0u stands for no readable progress, which keeps it apart from a real value of 0.
    if (!p || FAILED(p->QueryInterface(IID_IIntScalar, v.put_void()))) return ~0u;
    return v->GetValue();
  }

  struct Counters {
    ULONG requests = 0, noAnswer = 0, busy = 0;
  };
  static Counters counters(IZeltDev_RequestData* d) {
    qx::ComPtr<IZeltDev_DrvStatistics> s;
    Counters c;
    // Without statistics the counters stay 0, so a test expecting zeros cannot tell the two cases
    // apart.
    if (FAILED(d->GetDataObject(IID_IZeltDev_DrvStatistics, s.put_void())) || !s) return c;
    s->GetRequests(&c.requests);
    s->GetNoAnswer(&c.noAnswer);
    s->GetBusy(&c.busy);
    return c;
  }

  // Members are destroyed in reverse order: the monitor goes first, then the master, and the
  // terminal both work on goes last.
  qx::PseudoTerminalPair pty;
  qx::ComPtr<IProfibus> master;
  std::unique_ptr<SimulatedMonitor> monitor;
};

}  // namespace drvtest
