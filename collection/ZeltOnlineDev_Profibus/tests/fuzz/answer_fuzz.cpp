// The answer checker of the master on arbitrary bytes. The first byte picks the request (type,
// SAPs, segment), the rest is the answer: the result is one of the master's codes, and data reach
// the record only with a data result, at most 246 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "profibus.h"
#include "qx/fakes/fdlstation.h"
#include "qx/fuzzseeds.h"

namespace {

using qx::test::FdlStation;

TProfibusTelegram requestOf(uint8_t pick) {
  static constexpr LONG kTypes[] = {0, 1, 2, 6, 7, 8, 3, -1};
  TProfibusTelegram r{};
  r.type = kTypes[pick & 7];
  r.dstAddress = 5;
  r.dstSap = (pick & 0x08) ? 40 : 0;
  r.srcSap = (pick & 0x10) ? 9 : 0;
  r.dstSegment = (pick & 0x20) ? 5 : 0;
  return r;
}

std::vector<qx::fuzz::Seed> seeds() {
  return {
      {"sd1.bin", qx::fuzz::prefixed(2, FdlStation::sd1(125, 5, 0x00))},
      {"sd2.bin", qx::fuzz::prefixed(2, FdlStation::sd2(125, 5, 0x08, {1, 2, 3}))},
      {"sd2ext.bin", qx::fuzz::prefixed(0x2A, FdlStation::sd2(125, 5, 0x08, {7}, {}, {0xC5, 40}))},
      {"sd3.bin", qx::fuzz::prefixed(2, FdlStation::sd3(125, 5, 0x0A, {1, 2, 3, 4, 5, 6, 7, 8}))},
      {"sc.bin", qx::fuzz::prefixed(0, FdlStation::sc())},
  };
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > profibus::kReceiveSize + 1) return 0;
  TProfibusTelegram rec = requestOf(data[0]);
  std::memset(rec.data, 0xA5, sizeof rec.data);
  rec.length = 0;
  const HRESULT hr = profibus::checkAnswer(profibus::Station{125, 0}, rec, {data + 1, size - 1});
  const bool withData = hr == PROFIBUS_S_DL || hr == PROFIBUS_S_DH;
  if (!withData && rec.length != 0) __builtin_trap();
  if (rec.length > PROFIBUS_MAX_ANSWER_DATA) __builtin_trap();
  if (hr != PROFIBUS_E_BAD_ANSWER && (hr < PROFIBUS_S_OK_ANSWER || hr > PROFIBUS_S_DH)) __builtin_trap();
  // Nothing past the answer's data is written.
  if (withData && (size - 1 < rec.length || rec.data[rec.length] != 0xA5)) __builtin_trap();
  return 0;
}
