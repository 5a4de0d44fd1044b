// SurveyGatherSup: what the inspection and orbit converters of the DRK-410 and DRK-411 monitors
// read from the monitor's data blocks and from the stationary configuration record, and the
// inspection writer (SurveyGatherDAO).
//
// The readers check every count and offset against the size of the block they read: nothing is
// read beyond it (0xEE00000B "Too many samples in the device data").
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "ZeltOnlineDev/StationaryCfg.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/bytes.h"
#include "qxfw/unknown.h"

namespace sgsup {

inline float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline constexpr uint32_t kNotMeasured = 0xFFFFFFFFu;

// A value word the monitor sent as measured: not all bits set, and a number (NaN and the
// infinities are no measurement; kept, they were stored as values in the inspection).
inline bool isMeasured(uint32_t bits) { return bits != kNotMeasured && std::isfinite(bitsToFloat(bits)); }

// ---- Data blocks ----

// The waveform part of a waveform or tacho-mark block.
struct WaveBlock {
  uint32_t scale = 0;          // f32 in the monitor's format
  uint32_t count = 0;          // samples
  const BYTE* samples = nullptr;  // count little-endian 16-bit samples
  size_t end = 0;              // offset of the first byte after the samples
};
HRESULT readWave(std::span<const BYTE> block, WaveBlock* wave);

// The samples of a waveform block as a new IWordArray (the value objects' class).
HRESULT copySamples(const WaveBlock& wave, IWordArray** out);

// The marks of one tacho channel in a tacho-mark block.
struct MarkBlock {
  uint32_t resolution = 0;
  uint32_t count = 0;
  const BYTE* positions = nullptr;  // count little-endian 32-bit sample indexes
};
// The waveform part and one sub-block per tacho channel of the channel list (tachoCount).
HRESULT readMarks(std::span<const BYTE> block, size_t tachoCount, WaveBlock* wave, std::vector<MarkBlock>* marks);

// ---- Parameter blocks ----

// Layout of a monitor model's parameter block.
struct Model {
  uint32_t row;          // channels per row of the phase table (6, 16)
  uint32_t overall;      // offset of the overall value of channel 0
  uint32_t band;         // offset of band 0 of channel 0
  uint32_t bandStride;   // bytes from band j to band j + 1
  uint32_t tachos;       // tacho channels of the model (phases exist for these only)
};
inline constexpr Model kDRK410{6, 84, 108, 24, 1};
inline constexpr Model kDRK411{16, 292, 356, 64, 3};

inline constexpr size_t kRotationAt = 8;
inline size_t phaseAt(const Model& m, uint32_t c, uint32_t k) { return 36 + 4 * (c + m.row * k); }

// ---- The stationary configuration record (ZeltOnlineDev/StationaryCfg.h) ----

// The unit code of the rotation value of tacho t (0-based) when the tacho mask has it, else -1.
LONG tachoUnit(const BYTE* cfg, uint32_t t);

// A value definition as far as it is read: the fields copied into a band record.
struct Definition {
  uint32_t id = 0;      // +4
  uint32_t f60 = 0;     // +60
  uint16_t tacho = 0;   // +64: tacho number k, 1-based, 0 none
  uint32_t order = 0;   // +68: f32
  uint32_t freqType = 0;  // +72: 2 = relative to a tacho
  uint32_t f76 = 0;     // +76
  uint32_t f80 = 0;     // +80
};
Definition readDefinition(const BYTE* at);
// Neither all bits set nor 0 (unconfigured blocks and bands of type 5..0xFFFE hold 0).
inline bool defined(const Definition& d) { return d.id != 0xFFFFFFFFu && d.id != 0; }

// One overall or band value to store, as the parameter stage finds it.
struct BandValue {
  uint32_t channel = 0;  // 1-based
  bool overall = false;
  uint32_t band = 0;     // j, 0-based (bands only)
  LONG unit = 0;         // the channel block's unit code
  Definition def;
  uint32_t tacho = 0;    // k of a value relative to a tacho, else 0
  uint32_t value = 0;
  bool hasPhase = false;
  uint32_t phase = 0;    // f32, degrees
};
// The overall and band values of the channels of the vibration channel mask, each read from its
// own channel block. vibroCount: vibration channels of the channel list; vibroBound and
// tachoBound: bit c-1 (t) set for a bound vibration (tacho) channel. 0xEE000003 for a mask
// channel above vibroCount; 0xEE00000B when the block is too short for a value it names.
HRESULT readBandValues(const BYTE* cfg, std::span<const BYTE> block, const Model& model, uint32_t vibroCount,
                       uint32_t vibroBound, uint32_t tachoBound, std::vector<BandValue>* values);

// ---- Classes of the library ----

inline constexpr DWORD kKindError = 0x2400;
inline constexpr DWORD kKindWarning = 0x2200;

// An inspection converter (trend: without the parameter stage) of the DRK-410 or DRK-411.
HRESULT CreateInspectionConverter(bool drk411, bool trend, IUnknown* outer, TUnknown** obj);
HRESULT CreateOrbitConverter(IUnknown* outer, TUnknown** obj);
HRESULT CreateSurveyGatherDAO(IUnknown* outer, TUnknown** ppObj);
// The inspection converters of the DRK-410 and DRK-411, their trend converters, their orbit
// converters, the writer.
extern const tagFactoryData kClasses[7];

}  // namespace sgsup
