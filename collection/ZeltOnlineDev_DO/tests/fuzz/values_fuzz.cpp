// The readers of the four data objects on arbitrary bytes. The first byte picks the class; a read
// either fails and leaves the object's bytes as they were, or the object writes back exactly the
// bytes it read.
#include <cstdint>
#include <vector>

#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "zeltonlinedev_do.h"

namespace {

const CLSID* const kClasses[] = {&CLSID_CZeltDev_StationaryCfg_Impl, &CLSID_CZeltDev_DrvStatistics_Impl,
                                 &CLSID_CZeltDev_RealTimeClockPrms_Impl, &CLSID_CZeltDev_ParamsED_Impl};

const bool g_served = [] {
  qx::fuzz::serveClasses(zeltdev::classTable());
  zeltdev::registerValueObjectClasses();
  return true;
}();

std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  const char* names[] = {"stationary.bin", "statistics.bin", "clock.bin", "paramsed.bin"};
  for (uint8_t i = 0; i < 4; ++i)
    out.push_back({names[i], qx::fuzz::prefixed(i, qx::fuzz::marshalled(qx::fuzz::newObject(*kClasses[i]).get()))});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  qx::ComPtr<IMarshal> m = qx::fuzz::newObject<IMarshal>(*kClasses[data[0] % std::size(kClasses)]);
  const qx::fuzz::Bytes before = qx::fuzz::marshalled(m.get());
  qx::ComPtr<IStream> stm = qx::fuzz::streamOf(data + 1, size - 1);
  qx::ComPtr<IUnknown> out;
  const HRESULT hr = m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  const qx::fuzz::Bytes after = qx::fuzz::marshalled(m.get());
  if (FAILED(hr)) {
    if (after != before) __builtin_trap();
  } else if (after.size() > size - 1 || !std::equal(after.begin(), after.end(), data + 1)) {
    __builtin_trap();
  }
  return 0;
}
