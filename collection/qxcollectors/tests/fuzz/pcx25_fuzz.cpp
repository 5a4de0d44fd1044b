// The PCX-25 collector's readers of device bytes: a point record (its time text and name) and the
// packed samples that come with it. The first 116 bytes are the record, the rest the samples; the
// samples read are at most those the bytes hold.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pcx25.h"
#include "qx/fuzzseeds.h"

namespace {

std::vector<qx::fuzz::Seed> seeds() {
  tagPCX25Record r{};
  r.tag = 7;
  std::memcpy(r.name, "Pump 1 bearing", 14);
  r.sensitivity = 2.0f;
  r.samples = 8;
  r.machine = 1;
  std::memcpy(r.time, "2024-03-05 14:07:09", 19);
  qx::fuzz::Bytes b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  for (int i = 0; i < 4; ++i) b.insert(b.end(), {0x23, 0x14, 0x56});
  return {{"record.bin", b}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(tagPCX25Record) || size > (1u << 20)) return 0;
  tagPCX25Record r;
  std::memcpy(&r, data, sizeof r);
  qxcollectors::DeviceTimeToFileTime(r.time, sizeof r.time);
  const size_t bytes = size - sizeof r;
  const size_t count = std::min<size_t>(r.samples, bytes / 3 * 2);
  std::vector<float> out(count);
  qxcollectors::UnpackSamples(data + sizeof r, count, static_cast<LONG>(data[0] & 1) + 1, 1.5f, 4096.0f,
                              out.data());
  // 12-bit samples about their mean stay within the 12-bit range.
  for (float v : out)
    if (!(std::fabs(v) <= 4096.0f * 1.5f)) __builtin_trap();
  return 0;
}
