// The PCX-45 collector's readers of device bytes: a 126-byte point record read back, its texts,
// date and direction, matched against the templates rebuilt from it, and the samples that follow.
// The first 126 bytes are the record, the rest the samples.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pcx45records.h"
#include "qx/fuzzseeds.h"

namespace {

std::vector<qx::fuzz::Seed> seeds() {
  tagPCX45Record r{};
  r.point.channels = 1;
  r.point.key = 7;
  std::memcpy(r.point.machine, "\xCD\xE0\xF1\xEE\xF1", 5);
  std::memcpy(r.point.name, "Bearing 1", 9);
  std::memcpy(r.point.direction1, "\xC2\xC5\xD0\xD2", 4);
  r.point.kind = 1;
  r.point.block = 3;
  r.point.averages = 2;
  r.point.high = 2000;
  r.point.low[0] = 5;
  r.point.analysis = 2560;
  const uint8_t date[6] = {5, 3, 24, 14, 7, 9};
  std::memcpy(r.point.time, date, sizeof date);
  r.point.scale1 = r.point.scale2 = 0.01f;
  r.point.dataLength = 8;
  qx::fuzz::Bytes b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  b.insert(b.end(), {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F});
  return {{"record.bin", b}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(tagPCX45Record) || size > (1u << 20)) return 0;
  tagPCX45Record r;
  std::memcpy(&r, data, sizeof r);
  const tagPCX45PointRecord& p = r.point;
  qxcollectors::Pcx45DateToFileTime(p.time);
  qxcollectors::DirectionFromText(p.direction1, sizeof p.direction1);
  qxcollectors::DirectionFromText(p.direction2, sizeof p.direction2);
  qxcollectors::Pcx45Text(p.machine, sizeof p.machine);
  qxcollectors::Pcx45Text(p.name, sizeof p.name);
  qxcollectors::DecodeBcd(static_cast<uint16_t>(p.key));
  // A template rebuilt from a record in the analyzer's coding agrees with it.
  const bool coded = p.measurementUnit <= 3 && p.window <= 1 && p.synchronous <= 1 && p.averaging <= 1 &&
                     p.flagA <= 1 && p.flagB <= 1;
  WAVEREC_tag w{};
  if (qxcollectors::RebuildWaveTemplate(r, w) == S_OK && coded && (p.synchronous || p.averages == 0) &&
      !qxcollectors::MatchWaveSettings(r, w))
    __builtin_trap();
  SPECTRUMREC_tag s{};
  if (qxcollectors::RebuildSpectrumTemplate(r, s) == S_OK && coded && (p.kind == 1 || p.low[0] <= 1) &&
      !qxcollectors::MatchSpectrumSettings(r, s))
    __builtin_trap();
  const size_t bytes = size - sizeof r;
  std::vector<float> out(bytes / 2);
  qxcollectors::ScaleSamples(data + sizeof r, p.scale1, bytes, out.data());
  return 0;
}
