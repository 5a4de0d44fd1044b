// An item of 300000 bytes in 1250 answer blocks through a driver (channel, queue, conversion
// thread, item assembler) on a master that answers at once from memory, against appending the
// same blocks to a std::vector on one thread ("x_vector"; the goal named for it is 3x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "drv41x.h"
#include "qxplatform.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The payload is kItem plus a 4-byte length, 300004 bytes. Cut every 240 bytes, that gives 1250
// full blocks and a last one of 4 bytes.
constexpr size_t kItem = 300000;
constexpr size_t kBlock = 240;

// The answer payloads (after the control word) of one item of kItem bytes.
const std::vector<Bytes>& blocks() {
  // Built on the first call and shared by both benchmarks, so the two append the same bytes and
  // neither times the building if it calls this before its clock starts.
  static const std::vector<Bytes> b = [] {
    Bytes all(kItem + 4);
    const uint32_t total = kItem;
    std::memcpy(all.data(), &total, 4);
    // Bytes 0 to 3 hold the length and bytes 4 and 5 keep the zero of the vector's construction.
    // The pattern starts behind them and repeats every 256 bytes.
    for (size_t i = 6; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    std::vector<Bytes> out;
    for (size_t at = 0; at < all.size(); at += kBlock)
      out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                       all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kBlock)));
    return out;
  }();
  return b;
}

// A master that acknowledges commands and answers polls with the item's blocks in turn.
class MemoryBus final : public IProfibus {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IProfibus ? static_cast<IProfibus*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The counts are constants because the bus lives on the benchmark's stack: a Release must not
  // delete it, and its scope alone ends its life.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Open(IUnknown*, DWORD*) override { return S_OK; }
  HRESULT Request(TProfibusTelegram* rec) override {
    // Any telegram that is not a poll rewinds to the first block, so the command that opens a new
    // request also restarts the item.
    if (rec->type != PROFIBUS_SRD_LOW) {
      next = 0;
      return PROFIBUS_S_OK_ANSWER;
    }
    const auto& b = blocks();
    // next is not checked against the end, so a command has to come between the last block of one
    // item and the next poll.
    const Bytes& block = b[next];
    // The second control byte marks the end: 0x80 on the block with next == 1250, 0 on those
    // before it.
    rec->data[1] = next + 1 == b.size() ? 0x80 : 0;
    std::memcpy(rec->data + 2, block.data(), block.size());
    // The length counts the two control bytes: 242 for a full block, 6 for the last. It is a BYTE,
    // so kBlock cannot go above 253.
    rec->length = static_cast<BYTE>(block.size() + 2);
    ++next;
    return PROFIBUS_S_DL;
  }
  size_t next = 0;
};

// Keeps the records and answers itself.
class NullConverter final : public IZeltDev_Converter {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IZeltDev_Converter ? static_cast<IZeltDev_Converter*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Initialize(LCID, DWORD) override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Convert(ULONG, const TZeltDevRequestRecord*) override { return S_FALSE; }
  // Notes the size of the first record for the benchmark's check and hands out the converter
  // itself as the result, so no result object is allocated inside the timed loop.
  HRESULT GetResult(ULONG count, const TZeltDevRequestRecord* r, IUnknown** out) override {
    size = count ? r[0].size : 0;
    return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  }
  // Atomic because the record can arrive on the driver's conversion thread while the benchmark
  // thread reads the size.
  std::atomic<size_t> size{0};
};

// Written by BM_VectorAppend and read by BM_DriverItem, which is registered after it. It stays 0
// when a filter leaves the vector run out.
std::atomic<double> g_vectorNs{0};

void BM_VectorAppend(benchmark::State& state) {
  const auto& b = blocks();
  const auto start = Clock::now();
  for (auto _ : state) {
    // A new vector without reserve in each iteration, so the cost of growing it is part of the
    // baseline.
    std::vector<uint8_t> item;
    for (const Bytes& block : b) item.insert(item.end(), block.begin(), block.end());
    benchmark::DoNotOptimize(item.data());
  }
  g_vectorNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}
BENCHMARK(BM_VectorAppend)->Unit(benchmark::kMicrosecond);

void BM_DriverItem(benchmark::State& state) {
  qxbench::benchHome("drv41x");
  if (!qxbench::registerComponent("ZeltOnlineDev_DO") || !qxbench::registerComponent("ZeltValueObjects"))
    return state.SkipWithError("the data objects do not register");
  const auto table = drv41x::classTable();
  TUnknown* obj = nullptr;
  table[0].pfnCreate(nullptr, &obj);
  qx::ComPtr<IZeltDev_DriverFactory> factory;
  obj->GetNondelegatingUnknown()->QueryInterface(IID_IZeltDev_DriverFactory, factory.put_void());
  // Drops the reference the object was created with; from here factory holds it.
  obj->NondelegatingRelease();
  MemoryBus bus;
  NullConverter converter;
  factory->Initialize(&bus, 0, 3, 1033);
  qx::ComPtr<IZeltDev_RequestData> driver;
  factory->getDriver(ZELTDEV_REQUEST_CONFIG, driver.put());
  const auto start = Clock::now();
  for (auto _ : state) {
    LONG value = 0, n = 0;
    if (driver->Initialize(&converter, nullptr, &value) != S_OK) return state.SkipWithError("no Initialize");
    if (driver->RequestData(0, 2000, &n) != S_OK) return state.SkipWithError("the request did not complete");
    HRESULT hr;
    // Asks again without sleeping, so no timer delay enters the result. Each turn has its own out,
    // since put_void needs an empty pointer to fill.
    do {
      qx::ComPtr<IUnknown> out;
      hr = driver->GetData(IID_IUnknown, out.put_void());
    } while (hr == E_PENDING);
    // The size must be 299998, which keeps an empty or cut-off item from being timed as a success.
    if (hr != S_OK || converter.size != kItem - 2) return state.SkipWithError("no item");
    driver->Finalize();
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_vectorNs > 0) state.counters["x_vector"] = ns / g_vectorNs;
  // factory is declared before bus and is therefore destroyed after it, so it is finalised here
  // while bus still exists.
  factory->Finalize();
}
BENCHMARK(BM_DriverItem)->Unit(benchmark::kMicrosecond);

}  // namespace
