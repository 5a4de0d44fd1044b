// The texts of the status records a portable collector sends: any record bytes, any device name
// (with or without a zero), any clock.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PCX45STATUSREC_tag s45{};
  PCX25STATUSREC_tag s25{};
  std::memcpy(&s45, data, size < sizeof s45 ? size : sizeof s45);
  std::memcpy(&s25, data, size < sizeof s25 ? size : sizeof s25);
  (void)pageviewers::Pcx45StatusText(s45);
  (void)pageviewers::Pcx25StatusText(s25);
  (void)pageviewers::SplitMachinePath(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  return 0;
}
