// The readers of the monitors' inspection blocks. The first byte picks the reader:
// - 0: the tacho-mark reader (second byte: tacho channels, 0..3) fed the rest as one block: what
//   it accepts lies inside the block;
// - 1, 2: the DRK-410 and DRK-411 parameter readers. The next bytes make a configuration record:
//   the vibration channel mask (4 bytes), the bound vibration and tacho channels (4 and 1 bytes),
//   the channel count (1 byte), and one byte per definition of the 17 of a channel, used for
//   every channel (0: none, 0xFF: identifier -1, else defined; bits 1-2 the frequency type, bits
//   3-5 the tacho number, bit 6 an order near 1); the rest is the parameter block. Every value
//   read lies inside the block and belongs to a configured, bound channel.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "surveygathersup.h"

namespace {

using Bytes = std::vector<uint8_t>;

void marks(const uint8_t* p, size_t n) {
  if (n < 1) return;
  const Bytes block(p + 1, p + n);
  sgsup::WaveBlock w;
  std::vector<sgsup::MarkBlock> m;
  const HRESULT hr = sgsup::readMarks({block.data(), block.size()}, p[0] % 4, &w, &m);
  if (hr != S_OK && hr != SURVEYGATHER_E_TOO_MANY_SAMPLES) __builtin_trap();
  if (hr != S_OK) return;
  const BYTE* end = block.data() + block.size();
  if (w.samples + 2 * static_cast<size_t>(w.count) > end) __builtin_trap();
  for (const auto& k : m)
    if (k.positions + 4 * static_cast<size_t>(k.count) > end) __builtin_trap();
}

void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

void bands(const sgsup::Model& model, const uint8_t* p, size_t n) {
  constexpr size_t kHead = 10 + 17;
  if (n < kHead) return;
  Bytes cfg(ZELTDEV_STATIONARY_CFG_SIZE, 0);
  uint32_t mask, vibroBound;
  std::memcpy(&mask, p, 4);
  std::memcpy(&vibroBound, p + 4, 4);
  const uint32_t tachoBound = p[8], count = p[9] % 17;
  put32(cfg, zeltcfg::kVibroMask, mask);
  for (uint32_t c = 1; c <= 16; ++c)
    for (size_t d = 0; d < 17; ++d) {
      const uint8_t x = p[10 + d];
      const size_t at = zeltcfg::channelBlock(c) + (d == 0 ? zeltcfg::kChannelOverall
                                                         : zeltcfg::kChannelBand0 + zeltcfg::kDefinitionSize * (d - 1));
      put32(cfg, at + 4, x == 0 ? 0 : x == 0xFF ? 0xFFFFFFFFu : 3);
      put32(cfg, at + 72, x >> 1 & 3);
      cfg[at + 64] = x >> 3 & 7;
      const float order = x & 0x40 ? 1.005f : 2.0f;
      std::memcpy(cfg.data() + at + 68, &order, 4);
    }
  const Bytes block(p + kHead, p + n);
  std::vector<sgsup::BandValue> v;
  const HRESULT hr =
      sgsup::readBandValues(cfg.data(), {block.data(), block.size()}, model, count, vibroBound, tachoBound, &v);
  if (hr != S_OK && hr != SURVEYGATHER_E_TOO_MANY_SAMPLES && hr != SURVEYGATHER_E_CHANNEL) __builtin_trap();
  for (const auto& b : v) {
    if (b.channel < 1 || b.channel > count || !(mask >> (b.channel - 1) & 1) || !(vibroBound >> (b.channel - 1) & 1))
      __builtin_trap();
    if (b.value == sgsup::kNotMeasured || !sgsup::defined(b.def)) __builtin_trap();
    if (b.hasPhase && (b.def.freqType != 2 || b.tacho < 1 || b.tacho > model.tachos)) __builtin_trap();
  }
}

Bytes withPick(uint8_t pick, const Bytes& b) {
  Bytes out{pick};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::vector<qx::fuzz::Seed> seeds() {
  Bytes m{2, 0, 0, 0, 0x3F, 2, 0, 0, 0, 1, 0, 2, 0, 10, 0, 0, 0, 1, 0, 5, 0, 0, 0, 20, 0, 0, 0, 0, 0};
  Bytes head{0x11, 0, 0, 0, 0x11, 0, 0, 0, 2, 16, 1, 3, 0x55, 0xFF, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  Bytes p410 = head, p411 = head;
  p410.resize(head.size() + 492, 0x01);
  p411.resize(head.size() + 1380, 0x02);
  return {
      {"marks.bin", withPick(0, m)},
      {"bands410.bin", withPick(1, p410)},
      {"bands411.bin", withPick(2, p411)},
  };
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  switch (data[0]) {
    case 0: marks(data + 1, size - 1); break;
    case 1: bands(sgsup::kDRK410, data + 1, size - 1); break;
    case 2: bands(sgsup::kDRK411, data + 1, size - 1); break;
    default: break;
  }
  return 0;
}
