// The readers of the monitor's data blocks and of the stationary configuration record.
#include <bit>
#include <cmath>
#include <cstring>

#include "surveygathersup.h"

namespace sgsup {

// Decodes little-endian device blocks into plain structures and checks each offset against the
// block's length before reading there. WaveBlock and MarkBlock keep pointers into the caller's
// block, so that block must outlive them; copySamples is the step that gives the samples storage
// of their own. readMarks builds on readWave, because the tacho marks start where the samples end.
// readBandValues walks the configuration record and the block side by side, with the Model giving
// the block's offsets.
static_assert(std::endian::native == std::endian::little, "the samples are copied as they are received");

namespace {

// The subtraction comes after the test of at, so nothing wraps: with 10 bytes, at 8 and n 4, only
// 2 bytes are left and the answer is false.
bool fits(std::span<const BYTE> block, size_t at, size_t n) { return at <= block.size() && n <= block.size() - at; }

}  // namespace

HRESULT readWave(std::span<const BYTE> block, WaveBlock* wave) {
  if (!wave) return E_POINTER;
  if (!fits(block, 0, 8)) return SURVEYGATHER_E_TOO_MANY_SAMPLES;
  wave->scale = qx::getU32(block.data());
  wave->count = qx::getU32(block.data() + 4);
  // The count comes from the block, so it is widened before doubling; 0x80000000 samples would
  // double to 0 in 32 bits and pass the check.
  if (!fits(block, 8, 2 * static_cast<size_t>(wave->count))) return SURVEYGATHER_E_TOO_MANY_SAMPLES;
  wave->samples = block.data() + 8;
  wave->end = 8 + 2 * static_cast<size_t>(wave->count);
  return S_OK;
}

// On success the caller owns the one reference in *out; on failure *out stays null, except that a
// null out is refused first.
HRESULT copySamples(const WaveBlock& wave, IWordArray** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IWordArray* a = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WordArray, nullptr, CLSCTX_INPROC_SERVER, IID_IWordArray,
                                reinterpret_cast<void**>(&a));
  if (FAILED(hr)) return hr;
  if (!a) return E_NOINTERFACE;
  if (FAILED(hr = a->Alloc(wave.count))) {
    a->Release();
    return hr;
  }
  // The samples are little-endian, as the host's.
  if (wave.count) std::memcpy(a->Ary(), wave.samples, 2 * static_cast<size_t>(wave.count));
  *out = a;
  return S_OK;
}

HRESULT readMarks(std::span<const BYTE> block, size_t tachoCount, WaveBlock* wave, std::vector<MarkBlock>* marks) {
  if (!marks) return E_POINTER;
  HRESULT hr = readWave(block, wave);
  if (FAILED(hr)) return hr;
  marks->clear();
  size_t at = wave->end;
  for (size_t t = 0; t < tachoCount; ++t) {
    // Each tacho channel has a 6-byte head and then 4 bytes per mark. After 1000 samples the first
    // head is at 2008; with 3 marks its positions start at 2014 and the next head is at 2026.
    if (!fits(block, at, 6)) return SURVEYGATHER_E_TOO_MANY_SAMPLES;
    MarkBlock m;
    m.resolution = qx::getU32(block.data() + at);
    m.count = qx::getU16(block.data() + at + 4);
    if (!fits(block, at + 6, 4 * static_cast<size_t>(m.count))) return SURVEYGATHER_E_TOO_MANY_SAMPLES;
    m.positions = block.data() + at + 6;
    at += 6 + 4 * static_cast<size_t>(m.count);
    marks->push_back(m);
  }
  return S_OK;
}

// t counts from 0 while the configuration's entries count from 1. The result is -1 for a channel
// out of range or not in the mask, and callers then take the unit from the Parameter object.
LONG tachoUnit(const BYTE* cfg, uint32_t t) {
  if (t >= SURVEYGATHER_TACHO_CHANNELS || !(qx::getU32(cfg + zeltcfg::kTachoMask) >> t & 1)) return -1;
  return static_cast<LONG>(qx::getU32(cfg + zeltcfg::tachoEntry(t + 1) + zeltcfg::kTachoUnit));
}

Definition readDefinition(const BYTE* at) {
  Definition d;
  d.id = qx::getU32(at + 4);
  d.f60 = qx::getU32(at + 60);
  d.tacho = qx::getU16(at + 64);
  d.order = qx::getU32(at + 68);
  d.freqType = qx::getU32(at + 72);
  d.f76 = qx::getU32(at + 76);
  d.f80 = qx::getU32(at + 80);
  return d;
}

HRESULT readBandValues(const BYTE* cfg, std::span<const BYTE> block, const Model& model, uint32_t vibroCount,
                       uint32_t vibroBound, uint32_t tachoBound, std::vector<BandValue>* values) {
  if (!cfg || !values) return E_POINTER;
  values->clear();
  const uint32_t mask = qx::getU32(cfg + zeltcfg::kVibroMask);
  for (uint32_t c = 1; c <= zeltcfg::kChannels; ++c) {
    if (!(mask >> (c - 1) & 1)) continue;
    // A configured channel that the device or the model does not have is an error, while one
    // without a point is only skipped below.
    if (c > vibroCount || c > model.row) return SURVEYGATHER_E_CHANNEL;
    if (!(vibroBound >> (c - 1) & 1)) continue;
    const BYTE* ch = cfg + zeltcfg::channelBlock(c);
    const uint32_t c0 = c - 1;
    BandValue v;
    v.channel = c;
    v.unit = static_cast<LONG>(qx::getU32(ch + zeltcfg::kChannelUnit));
    v.def = readDefinition(ch + zeltcfg::kChannelOverall);
    if (defined(v.def)) {
      const size_t at = model.overall + 4 * c0;
      if (!fits(block, at, 4)) return SURVEYGATHER_E_TOO_MANY_SAMPLES;
      v.overall = true;
      v.value = qx::getU32(block.data() + at);
      if (isMeasured(v.value)) values->push_back(v);
    }
    for (uint32_t j = 0; j < zeltcfg::kBands; ++j) {
      BandValue b;
      b.channel = c;
      b.band = j;
      b.unit = v.unit;
      b.def = readDefinition(ch + zeltcfg::kChannelBand0 + zeltcfg::kDefinitionSize * j);
      if (!defined(b.def)) continue;
      const size_t at = model.band + model.bandStride * j + 4 * c0;
      if (!fits(block, at, 4)) return SURVEYGATHER_E_TOO_MANY_SAMPLES;
      b.value = qx::getU32(block.data() + at);
      if (!isMeasured(b.value)) continue;
      if (b.def.freqType == 2) {
        const uint32_t k = b.def.tacho;
        // k is proved to be at least 1 and within the model before it is used as a shift count and
        // a phase index.
        if (k == 0 || k > model.tachos || !(tachoBound >> (k - 1) & 1)) continue;
        b.tacho = k;
        const size_t p = phaseAt(model, c0, k);
        if (!fits(block, p, 4)) return SURVEYGATHER_E_TOO_MANY_SAMPLES;
        b.phase = qx::getU32(block.data() + p);
        // A phase is kept only for the first order: 1.005 passes, 2.0 does not.
        b.hasPhase = isMeasured(b.phase) && std::fabs(bitsToFloat(b.def.order) - 1.0f) < 0.01f;
      }
      values->push_back(b);
    }
  }
  return S_OK;
}

}  // namespace sgsup
