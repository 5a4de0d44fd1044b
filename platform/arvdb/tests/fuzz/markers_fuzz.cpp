// Marker finding, first keywords, the type dialect and name checks on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto p = qx::arvdb::parseMarkers(s);
  if (p.text.size() != p.markerSlot.size() + 1) __builtin_trap();
  for (int slot : p.markerSlot)
    if (slot < 0 || static_cast<size_t>(slot) >= p.names.size()) __builtin_trap();
  (void)p.render('$');
  (void)qx::arvdb::firstKeyword(s);
  (void)qx::arvdb::applyDialect(s, true);
  (void)qx::arvdb::validDatabaseName(s);
  return 0;
}
