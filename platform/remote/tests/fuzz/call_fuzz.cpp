// Feeds arbitrary bytes as a served call: the first byte picks the interface, the second the
// method slot, the rest are the marshalled arguments (interface pointers among them) read by
// the stubs.
#include <cstddef>
#include <cstdint>

#include "../calc.h"
#include "qx/remote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = (registerCalcStubs(), true);
  (void)registered;
  if (size < 2) return 0;
  static const GUID* const iids[] = {&IID_ICalcT, &IID_IWhoT, &IID_IHubT, &IID_ISinkT, &IID_IMiscT, &IID_IUnknown};
  const GUID& iid = *iids[data[0] % 6];
  uint16_t slot = data[1] % 4;
  auto* calc = new CalcObject;
  qx::remote::WireWriter out;
  qx::remote::dispatchCall(static_cast<ICalcT*>(calc), iid, slot, data + 2, size - 2, out);
  static_cast<ICalcT*>(calc)->Release();
  return 0;
}
