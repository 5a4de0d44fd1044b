// The readers of the waveform, tacho-mark and parameter blocks against hand-made blocks and
// configuration records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "surveygathersup.h"

namespace sgsup {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value in the host's byte order, which on a little-endian machine matches the
// hand-written byte arrays below. The buffer must already reach at + 4, since nothing here grows
// it.
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
// Gives the bit pattern of a float, so that it can go through put32 and be compared exactly,
// without rounding.
uint32_t f32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
std::span<const BYTE> span(const Bytes& b) { return {b.data(), b.size()}; }

// The block is 34 bytes: a wave of 8 + 2 * 3 = 14, a tacho sub-block of 6 + 4 * 2 = 14 and an
// empty one of 6. Each sub-block starts where the one before it ends, so a wrong size in the first
// shifts all that follow.
TEST(Blocks, WaveAndMarks) {
  // Scale 0.5, three samples, then two tacho sub-blocks (2 marks, 0 marks).
  Bytes b = {0x00, 0x00, 0x00, 0x3F, 3, 0, 0, 0, 1, 0, 2, 0, 0xFF, 0xFF,  // wave
             10, 0, 0, 0, 2, 0, 7, 0, 0, 0, 9, 0, 1, 0,                    // tacho 1
             20, 0, 0, 0, 0, 0};                                          // tacho 2
  WaveBlock w;
  std::vector<MarkBlock> m;
  ASSERT_EQ(readMarks(span(b), 2, &w, &m), S_OK);
  EXPECT_EQ(w.scale, f32(0.5f));
  EXPECT_EQ(w.count, 3u);
  // The samples are addressed in bytes, so + 4 is the third one. They start at an arbitrary byte
  // of the block and are read through getU16 rather than as an array.
  EXPECT_EQ(qx::getU16(w.samples + 4), 0xFFFF);
  EXPECT_EQ(w.end, 14u);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].resolution, 10u);
  EXPECT_EQ(m[0].count, 2u);
  EXPECT_EQ(qx::getU32(m[0].positions), 7u);
  // The bytes 9, 0, 1, 0 read as 0x00010009; the non-zero third byte shows that positions are 32
  // bits wide, not 16.
  EXPECT_EQ(qx::getU32(m[0].positions + 4), 0x10009u);
  EXPECT_EQ(m[1].resolution, 20u);
  EXPECT_EQ(m[1].count, 0u);

  // Every truncation of the block, and counts beyond it, stop at the block's end.
  for (size_t n = 0; n < b.size(); ++n) {
    Bytes cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(readMarks(span(cut), 2, &w, &m), SURVEYGATHER_E_TOO_MANY_SAMPLES) << n;
  }
  Bytes huge = b;
  // In 32-bit arithmetic 8 + 2 * 0xFFFFFFFF wraps round to 6, which would seem to fit into the
  // block. The check on the count must not overflow.
  put32(huge, 4, 0xFFFFFFFFu);
  EXPECT_EQ(readWave(span(huge), &w), SURVEYGATHER_E_TOO_MANY_SAMPLES);
  Bytes many = b;
  // Offset 18 is the mark count of tacho 1, after the 14 bytes of the wave and 4 of resolution.
  // 65535 marks need 262140 bytes where 14 are left.
  put16(many, 18, 0xFFFF);
  EXPECT_EQ(readMarks(span(many), 2, &w, &m), SURVEYGATHER_E_TOO_MANY_SAMPLES);
}

// A configuration record and a parameter block of one model.
struct Device {
  Bytes cfg = Bytes(ZELTDEV_STATIONARY_CFG_SIZE, 0);
  Bytes block;
  const Model& model;

  // Both sizes end exactly after the last of 16 bands: 108 + 16 * 24 = 492 and 356 + 16 * 64 =
  // 1380. The model is told by its address, so pass the constant itself and not a copy. Everything
  // starts as unmeasured, so a read returns just what a test has set.
  explicit Device(const Model& m) : block(&m == &kDRK410 ? 492 : 1380, 0), model(m) {
    for (size_t at = 0; at < block.size(); at += 4) put32(block, at, kNotMeasured);
  }
  void channel(uint32_t c, uint32_t unit) {
    // Channels count from 1 and their mask bits from 0. The bit is added to those already set, so
    // a test can configure several channels one after another.
    put32(cfg, zeltcfg::kVibroMask, qx::getU32(cfg.data() + zeltcfg::kVibroMask) | 1u << (c - 1));
    put32(cfg, zeltcfg::channelBlock(c) + zeltcfg::kChannelUnit, unit);
  }
  // The definition of the overall value (j < 0) or band j of channel c.
  void definition(uint32_t c, int j, uint32_t id, uint32_t freqType = 1, uint16_t tacho = 0, float order = 0) {
    const size_t at = zeltcfg::channelBlock(c) + (j < 0 ? zeltcfg::kChannelOverall : zeltcfg::kChannelBand0 + zeltcfg::kDefinitionSize * j);
    put32(cfg, at + 4, id);
    // The value depends on the channel, so a definition taken from another channel's block shows
    // up: channel 3 must give 0x63.
    put32(cfg, at + 60, 0x60 + c);
    put16(cfg, at + 64, tacho);
    put32(cfg, at + 68, f32(order));
    put32(cfg, at + 72, freqType);
    put32(cfg, at + 76, 0x76);
    put32(cfg, at + 80, 0x80);
  }
  void overall(uint32_t c, uint32_t v) { put32(block, model.overall + 4 * (c - 1), v); }
  void band(uint32_t c, uint32_t j, uint32_t v) { put32(block, model.band + model.bandStride * j + 4 * (c - 1), v); }
  // phaseAt takes the channel counted from 0 but the tacho counted from 1.
  void phase(uint32_t c, uint32_t k, uint32_t v) { put32(block, phaseAt(model, c - 1, k), v); }

  // vibroCount is the length of the channel list; the two bound arguments are bit masks with bit 0
  // for channel or tacho 1. The default 7 binds tachos 1 to 3.
  HRESULT read(std::vector<BandValue>* out, uint32_t vibroCount = 16, uint32_t vibroBound = 0xFFFF,
               uint32_t tachoBound = 7) const {
    return readBandValues(cfg.data(), span(block), model, vibroCount, vibroBound, tachoBound, out);
  }
};

TEST(Blocks, ParameterBlockOffsetsOfBothModels) {
  // The phases lie in one row per tacho, 6 channels wide on this model and 16 on the other: 36 + 4
  // * (2 + 6) = 68 for the third channel and tacho 1.
  EXPECT_EQ(phaseAt(kDRK410, 2, 1), 36u + 4 * (2 + 6));
  EXPECT_EQ(phaseAt(kDRK411, 2, 3), 36u + 4 * (2 + 48));
  Device d410(kDRK410);
  d410.channel(3, 102);
  d410.definition(3, -1, 1);
  d410.definition(3, 2, 3, 2, 1, 1.005f);
  put32(d410.block, 84 + 8, 0x11);         // overall value of channel 3
  put32(d410.block, 108 + 48 + 8, 0x22);   // band 2 of channel 3
  put32(d410.block, 36 + 4 * (2 + 6), 0x33);  // its phase to tacho 1
  std::vector<BandValue> v;
  ASSERT_EQ(d410.read(&v, 6), S_OK);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].overall);
  EXPECT_EQ(v[0].value, 0x11u);
  EXPECT_EQ(v[0].unit, 102);
  EXPECT_EQ(v[1].band, 2u);
  EXPECT_EQ(v[1].value, 0x22u);
  EXPECT_EQ(v[1].tacho, 1u);
  EXPECT_TRUE(v[1].hasPhase);
  EXPECT_EQ(v[1].phase, 0x33u);
  EXPECT_EQ(v[1].def.f60, 0x63u);
  EXPECT_EQ(v[1].def.f76, 0x76u);
  EXPECT_EQ(v[1].def.f80, 0x80u);

  Device d411(kDRK411);
  d411.channel(16, 101);
  d411.definition(16, 15, 3);
  // 356 + 960 + 60 = 1376 is the last word of the 1380-byte block, so this is the highest channel
  // and band.
  put32(d411.block, 356 + 64 * 15 + 60, 0x44);
  // The vector still holds the two values of the first device; the size of 1 below shows that a
  // read replaces its content.
  ASSERT_EQ(d411.read(&v), S_OK);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].value, 0x44u);
  EXPECT_FALSE(v[0].hasPhase);
}

TEST(Blocks, ChannelsOfTheMaskEachAtItsOwnBlock) {
  Device d(kDRK411);
  d.channel(1, 101);
  d.channel(5, 103);
  for (uint32_t c : {1u, 5u}) {
    d.definition(c, -1, 1);
    d.definition(c, 0, 3);
    d.overall(c, 100 + c);
    d.band(c, 0, 200 + c);
  }
  std::vector<BandValue> v;
  ASSERT_EQ(d.read(&v), S_OK);
  ASSERT_EQ(v.size(), 4u);
  // Values come channel by channel, the overall value before the bands, so index 2 is the first
  // value of channel 5. The unset mask bits between leave no gaps.
  EXPECT_EQ(v[2].channel, 5u);
  EXPECT_EQ(v[2].unit, 103);
  EXPECT_EQ(v[2].value, 105u);
  EXPECT_EQ(v[3].value, 205u);
  // An overall value with all bits set is not stored.
  d.overall(5, kNotMeasured);
  ASSERT_EQ(d.read(&v), S_OK);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_FALSE(v[2].overall);
  EXPECT_EQ(v[2].value, 205u);
  // Put back so that the drop from four values to two below comes from the binding alone.
  d.overall(5, 105);
  // An unbound channel of the mask gives nothing.
  ASSERT_EQ(d.read(&v, 16, 1), S_OK);
  EXPECT_EQ(v.size(), 2u);
}

TEST(Blocks, WhichValuesAreStored) {
  struct Case {
    const char* name;
    uint32_t id, freqType;
    uint16_t tacho;
    float order;
    uint32_t value, phase;
    uint32_t tachoBound;
    bool stored, hasPhase;
  };
  const Case cases[] = {
      {"identifier -1 is not defined", 0xFFFFFFFFu, 1, 0, 0, 5, 0, 7, false, false},
      {"identifier 0 (type 5..0xFFFE band, unconfigured) is not defined", 0, 1, 0, 0, 5, 0, 7, false, false},
      {"a value with all bits set is not measured", 3, 1, 0, 0, kNotMeasured, 0, 7, false, false},
      {"a NaN value is not measured", 3, 1, 0, 0, 0x7FC00000u, 0, 7, false, false},
      {"an infinite value is not measured", 3, 1, 0, 0, 0xFF800000u, 0, 7, false, false},
      {"absolute band", 3, 1, 0, 0, 5, 0, 7, true, false},
      {"order 1.005 with a phase", 3, 2, 1, 1.005f, 5, f32(30), 7, true, true},
      {"order 0.995 with a phase", 3, 2, 1, 0.995f, 5, f32(30), 7, true, true},
      {"order 1.02 has no phase", 3, 2, 1, 1.02f, 5, f32(30), 7, true, false},
      {"order 1.01 is not strictly within", 3, 2, 1, 1.0101f, 5, f32(30), 7, true, false},
      {"an unmeasured phase", 3, 2, 1, 1.0f, 5, kNotMeasured, 7, true, false},
      {"a NaN phase is not measured", 3, 2, 1, 1.0f, 5, 0x7FC00000u, 7, true, false},
      {"another frequency type never has a phase", 3, 5, 1, 1.0f, 5, f32(30), 7, true, false},
      {"tacho 0 of a relative band", 3, 2, 0, 1.0f, 5, f32(30), 7, false, false},
      {"an unbound tacho", 3, 2, 2, 1.0f, 5, f32(30), 5, false, false},
      {"tacho 2 bound", 3, 2, 2, 1.0f, 5, f32(30), 2, true, true},
      {"a tacho beyond the model", 3, 2, 4, 1.0f, 5, f32(30), 0xF, false, false},
  };
  for (const Case& k : cases) {
    Device d(kDRK411);
    d.channel(2, 101);
    d.definition(2, 4, k.id, k.freqType, k.tacho, k.order);
    d.band(2, 4, k.value);
    // By the row formula tacho 4 would land at 36 + 4 * (1 + 64) = 296, which is the overall value
    // of channel 2, so phases are written for the real tachos only.
    if (k.tacho >= 1 && k.tacho <= 3) d.phase(2, k.tacho, k.phase);
    std::vector<BandValue> v;
    ASSERT_EQ(d.read(&v, 16, 0xFFFF, k.tachoBound), S_OK) << k.name;
    ASSERT_EQ(v.size(), k.stored ? 1u : 0u) << k.name;
    if (k.stored) {
      EXPECT_EQ(v[0].hasPhase, k.hasPhase) << k.name;
      EXPECT_EQ(v[0].tacho, k.freqType == 2 ? k.tacho : 0u) << k.name;
    }
  }
}

TEST(Blocks, TheDRK410PhaseOfTacho2IsNotRead) {
  // Its offset would fall into the overall values: a band relative to tacho 2 is skipped.
  Device d(kDRK410);
  d.channel(1, 101);
  // With rows of 6 the phase would be at 36 + 4 * 12 = 84, the very offset of channel 1's overall
  // value.
  d.definition(1, 0, 3, 2, 2, 1.0f);
  d.band(1, 0, 5);
  std::vector<BandValue> v;
  ASSERT_EQ(d.read(&v, 6), S_OK);
  EXPECT_TRUE(v.empty());
}

TEST(Blocks, BadChannelsAndShortBlocks) {
  Device d(kDRK410);
  d.channel(7, 101);
  std::vector<BandValue> v;
  EXPECT_EQ(d.read(&v, 6), SURVEYGATHER_E_CHANNEL) << "a mask channel beyond the channel list";
  Device e(kDRK411);
  e.channel(3, 101);
  EXPECT_EQ(e.read(&v, 2), SURVEYGATHER_E_CHANNEL);
  e.definition(3, 15, 3);
  // Band 15 of channel 3 starts at this length, so none of its bytes are left. Four more bytes
  // below are enough, although the block stays shorter than 1380.
  e.block.resize(356 + 64 * 15 + 8);
  EXPECT_EQ(e.read(&v), SURVEYGATHER_E_TOO_MANY_SAMPLES);
  e.block.resize(356 + 64 * 15 + 12);
  EXPECT_EQ(e.read(&v), S_OK);
}

TEST(Blocks, TachoUnits) {
  Bytes cfg(ZELTDEV_STATIONARY_CFG_SIZE, 0);
  put32(cfg, zeltcfg::kTachoMask, 0b101);
  // Tacho 2 gets a unit too, yet its lookup gives -1: the mask decides, not the stored unit.
  for (uint32_t t = 0; t < 3; ++t) put32(cfg, zeltcfg::kTacho0 + 20 * t + 4, 201 + t);
  EXPECT_EQ(tachoUnit(cfg.data(), 0), 201);
  EXPECT_EQ(tachoUnit(cfg.data(), 1), -1);
  EXPECT_EQ(tachoUnit(cfg.data(), 2), 203);
  EXPECT_EQ(tachoUnit(cfg.data(), 3), -1);
}

}  // namespace
}  // namespace sgsup
