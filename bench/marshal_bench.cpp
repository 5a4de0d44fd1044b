// By-value marshalling of a large float array through a memory stream, against a plain memcpy
// of the same bytes. The round trip (CoMarshalInterface + CoUnmarshalInterface) should stay
// within 3x of the memcpy; "x_memcpy" is that ratio. A by-value round trip copies the bytes
// twice through three buffers (object -> stream -> new object), so BM_TwoCopies measures that
// floor with plain memcpy and "x_floor" is the round trip against it: near 1 means the runtime
// adds nothing beyond the two copies. At 4 MB the floor itself depends on the cache: one copy
// runs between two buffers that stay cached, two copies cycle through three.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/storage.h"

using qx::ComPtr;

namespace {

constexpr CLSID kFloatArrayClsid = {0x7B0E5A11, 0x2C4D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
constexpr uint32_t kCount = 1'000'000;

// A by-value float array: payload = u32 count, then the floats in one Write.
class FloatArray final : public qx::ComObject<FloatArray, IMarshal> {
 public:
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    *pCid = kFloatArrayClsid;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    *pSize = 4 + count_ * 4;
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    uint8_t n[4];
    qx::putU32(n, count_);
    HRESULT hr = stm->Write(n, 4, nullptr);
    // Floats are IEEE-754 little-endian on every target of the system: one block write.
    return FAILED(hr) ? hr : stm->Write(data_.get(), count_ * 4, nullptr);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    uint8_t n[4];
    ULONG got = 0;
    if (FAILED(stm->Read(n, 4, &got)) || got != 4) return STG_E_READFAULT;
    uint32_t count = qx::getU32(n);
    STATSTG st{};
    if (FAILED(stm->Stat(&st, STATFLAG_NONAME)) || count > (st.cbSize.QuadPart - 4) / 4) return STG_E_READFAULT;
    allocate(count);
    if (FAILED(stm->Read(data_.get(), count * 4, &got)) || got != count * 4) return STG_E_READFAULT;
    return QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

  void allocate(uint32_t count) {
    data_.reset(new float[count]);  // left uninitialised: filled by the caller or the reader
    count_ = count;
  }
  float* data() { return data_.get(); }

 private:
  ~FloatArray() override = default;
  std::unique_ptr<float[]> data_;
  uint32_t count_ = 0;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* a = new FloatArray;
    HRESULT hr = a->QueryInterface(riid, ppv);
    a->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    DWORD cookie = 0;
    CoRegisterClassObject(kFloatArrayClsid, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    qx::registerValueObjectClass(kFloatArrayClsid);
  });
}

ComPtr<FloatArray> makeArray() {
  auto a = ComPtr<FloatArray>::attach(new FloatArray);
  a->allocate(kCount);
  for (uint32_t i = 0; i < kCount; ++i) a->data()[i] = static_cast<float>(i) * 0.5f;
  return a;
}

// Mean times of one 4 MB memcpy and of two chained ones in this run, for the ratios.
std::atomic<double> g_memcpyNs{0};
std::atomic<double> g_floorNs{0};

using Clock = std::chrono::steady_clock;

void reportRatio(benchmark::State& state, Clock::time_point start) {
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = ns / g_memcpyNs;
  if (g_floorNs > 0) state.counters["x_floor"] = ns / g_floorNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCount * 4);
}

void BM_Memcpy4MB(benchmark::State& state) {
  std::unique_ptr<float[]> src(new float[kCount]), dst(new float[kCount]);
  for (uint32_t i = 0; i < kCount; ++i) src[i] = static_cast<float>(i);
  std::memset(dst.get(), 0, kCount * 4);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(dst.get(), src.get(), kCount * 4);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  g_memcpyNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCount * 4);
}
BENCHMARK(BM_Memcpy4MB)->Unit(benchmark::kMicrosecond);

void BM_TwoCopies(benchmark::State& state) {
  std::unique_ptr<float[]> a(new float[kCount]), b(new float[kCount]), c(new float[kCount]);
  for (uint32_t i = 0; i < kCount; ++i) a[i] = static_cast<float>(i);
  std::memset(b.get(), 0, kCount * 4);
  std::memset(c.get(), 0, kCount * 4);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.get(), a.get(), kCount * 4);
    benchmark::ClobberMemory();
    std::memcpy(c.get(), b.get(), kCount * 4);
    benchmark::DoNotOptimize(c.get());
    benchmark::ClobberMemory();
  }
  g_floorNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  reportRatio(state, start);
}
BENCHMARK(BM_TwoCopies)->Unit(benchmark::kMicrosecond);

HRESULT roundTrip(IStream* stm, IUnknown* obj) {
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, IID_IUnknown, obj, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ComPtr<IUnknown> copy;
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, IID_IUnknown, copy.put_void());
  return hr;
}

// The usual case: a stream reused for each packet (its memory stays allocated).
void BM_MarshalRoundTrip(benchmark::State& state) {
  registerOnce();
  auto a = makeArray();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (FAILED(roundTrip(stm.get(), a.get()))) state.SkipWithError("round trip failed");
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(roundTrip(stm.get(), a.get()));
  reportRatio(state, start);
}
BENCHMARK(BM_MarshalRoundTrip)->Unit(benchmark::kMicrosecond);

// A new stream for every packet: includes growing the stream's memory.
void BM_MarshalRoundTripNewStream(benchmark::State& state) {
  registerOnce();
  auto a = makeArray();
  auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    benchmark::DoNotOptimize(roundTrip(stm.get(), a.get()));
  }
  reportRatio(state, start);
}
BENCHMARK(BM_MarshalRoundTripNewStream)->Unit(benchmark::kMicrosecond);

// A stream that cannot seek (writes pass through to a memory stream): CoMarshalInterface must
// stage the payload in a temporary stream to learn its size. Shows what the seek-and-patch path
// saves.
class NoSeekStream final : public IStream {
 public:
  explicit NoSeekStream(IStream* inner) : inner_(inner) {}
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* pv, ULONG cb, ULONG* pcb) override { return inner_->Read(pv, cb, pcb); }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcb) override { return inner_->Write(pv, cb, pcb); }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  IStream* inner_;
};

void BM_MarshalRoundTripStaged(benchmark::State& state) {
  registerOnce();
  auto a = makeArray();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  NoSeekStream noSeek(stm.get());
  auto start = Clock::now();
  for (auto _ : state) {
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    HRESULT hr = CoMarshalInterface(&noSeek, IID_IUnknown, a.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ComPtr<IUnknown> copy;
    if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm.get(), IID_IUnknown, copy.put_void());
    if (FAILED(hr)) state.SkipWithError("round trip failed");
  }
  reportRatio(state, start);
}
BENCHMARK(BM_MarshalRoundTripStaged)->Unit(benchmark::kMicrosecond);

}  // namespace
