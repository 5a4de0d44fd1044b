// Checks a damaged action cache: the walk over its units must stay inside them and end, and a
// cache it accepts is one whose every length fits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../../actions/tests/fuzz/actionseeds.h"
#include "actionconfig.h"

namespace {

// A whole cache as the set-up writes it: the four settings, the action records, the tool bar
// panels (name, number, text, four numbers and a structure each) and the main menu's structure.
std::vector<qx::fuzz::Seed> seeds() {
  TBinaryBuffer b;
  for (const char16_t* setting : {u"qxres", u"0", u"actions.cfg", u"structure.cfg"}) b.WriteString(setting);
  qx::fuzz::writeSeedActions(b);
  b.WriteUInt32(2);  // one panel and the main menu
  b.WriteString(u"Standard");
  b.WriteUInt32(1);
  b.WriteString(u"Стандартная");
  for (uint32_t v : {0u, 0u, 200u, 24u}) b.WriteUInt32(v);
  qx::fuzz::writeStructure(b, 1, {{u"OPEN", 0}});
  qx::fuzz::writeSeedStructure(b);
  if (!qx::shell::ActionCacheIsWhole(b)) __builtin_trap();
  return {{"cache.bin", qx::fuzz::unitsOf(b)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  TBinaryBuffer b;
  if (!units.empty() && b.AppendUnits(units.data(), static_cast<uint32_t>(units.size())) != 0) return 0;
  if (qx::shell::ActionCacheIsWhole(b) && b.GetSize() < 10) __builtin_trap();  // four texts and a count at least
  return 0;
}
