// Checks a damaged action cache: the walk over its units must stay inside them and end, and a
// cache it accepts is one whose every length fits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "actionconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  TBinaryBuffer b;
  if (!units.empty() && b.AppendUnits(units.data(), static_cast<uint32_t>(units.size())) != 0) return 0;
  if (qx::shell::ActionCacheIsWhole(b) && b.GetSize() < 10) __builtin_trap();  // four texts and a count at least
  return 0;
}
