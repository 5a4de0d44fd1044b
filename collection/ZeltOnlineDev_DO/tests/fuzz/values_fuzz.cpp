// The readers of the four data objects on arbitrary bytes. The first byte picks the class; a read
// either fails and leaves the object's bytes as they were, or the object writes back exactly the
// bytes it read.
#include <cstdint>
#include <vector>

#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "zeltonlinedev_do.h"

namespace {

const CLSID* const kClasses[] = {&CLSID_CZeltDev_StationaryCfg_Impl, &CLSID_CZeltDev_DrvStatistics_Impl,
                                 &CLSID_CZeltDev_RealTimeClockPrms_Impl, &CLSID_CZeltDev_ParamsED_Impl};

const bool g_served = [] {
  const auto table = zeltdev::classTable();
  for (const tagFactoryData& e : table) {
    IUnknown* factory = nullptr;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory))))
      __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
  }
  zeltdev::registerValueObjectClasses();
  return true;
}();

qx::ComPtr<IMarshal> make(REFCLSID clsid) {
  qx::ComPtr<IMarshal> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, p.put_void()))) __builtin_trap();
  return p;
}

qx::fuzz::Bytes written(IMarshal* m) {
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0))) __builtin_trap();
  return qx::fuzz::contentOf(stm.get());
}

std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  const char* names[] = {"stationary.bin", "statistics.bin", "clock.bin", "paramsed.bin"};
  for (uint8_t i = 0; i < 4; ++i) out.push_back({names[i], qx::fuzz::prefixed(i, written(make(*kClasses[i]).get()))});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  qx::ComPtr<IMarshal> m = make(*kClasses[data[0] % std::size(kClasses)]);
  const qx::fuzz::Bytes before = written(m.get());
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (size > 1) stm->Write(data + 1, static_cast<ULONG>(size - 1), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> out;
  const HRESULT hr = m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  const qx::fuzz::Bytes after = written(m.get());
  if (FAILED(hr)) {
    if (after != before) __builtin_trap();
  } else if (after.size() > size - 1 || !std::equal(after.begin(), after.end(), data + 1)) {
    __builtin_trap();
  }
  return 0;
}
