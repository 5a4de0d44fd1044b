// The texts of the status records a portable collector sends: any record bytes, any device name
// (with or without a zero), any clock.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices.h"
#include "qx/fuzzseeds.h"

namespace {

// A status record of each collector kind as the device templates hold them (a valid clock, a
// named device), and a machine path.
std::vector<qx::fuzz::Seed> seeds() {
  const FILETIME clock{0xD53E8000, 0x01D9C1A0};  // a day in 2023
  PCX45STATUSREC_tag s45{0x0101, 0x0203, 4512, 65536, clock};
  PCX25STATUSREC_tag s25{};
  std::memcpy(s25.DeviceName, "PCX-25 Cex 3", 12);
  s25.Version = 0x0105;
  s25.SerialNumber = 2517;
  s25.FreeMemoryFactor1 = 16;
  s25.FreeMemoryFactor2 = 64;
  s25.PointCount = 120;
  s25.MeasuredPointCount = 37;
  s25.DeviceValue = 12.5f;
  s25.DeviceTime = clock;
  auto bytes = [](const auto& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return qx::fuzz::Bytes(p, p + sizeof record);
  };
  return {{"pcx45.bin", bytes(s45)}, {"pcx25.bin", bytes(s25)},
          {"path.txt", qx::fuzz::bytesOf("\\\\<plants>\\Works\\Насос 1")}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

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
