// The amplitude spectrum of a sampled waveform: transform size from the line count, overlapping
// frames, window, power, averaging, root-mean-square scaling, band limits and unit conversion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qx/hresult.h"
#include "qxmath/flavour.h"

namespace qxmath {

// Settings of a waveform (the Qxe library's 16-byte record).
struct WaveSettings {
  int32_t UnitType = 0;      // EN_UNIT_TYPES
  int32_t Samples = 0;       // N, the samples to use (the buffer may hold more)
  float HighFrequency = 0;   // Hz
  float LowFrequency = 0;    // Hz
};
static_assert(sizeof(WaveSettings) == 16);

// Window types (EN_WINDOW_TYPES).
inline constexpr uint32_t kWindowRect = 1;
inline constexpr uint32_t kWindowHann = 2;
inline constexpr uint32_t kWindowHamming = 3;

// Averaging types.
inline constexpr int32_t kAverageLinear = 1;
inline constexpr int32_t kAverageExponential = 2;
inline constexpr int32_t kAveragePeakHold = 3;

// Settings of a spectrum (the Qxe library's 44-byte record). The Qxe flavour writes Lines,
// AverageCount and Status back; the ZeltDict flavour only reads.
struct SpectrumSettings {
  uint32_t UnitType = 0;
  int32_t Lines = 0;           // L; 0 chooses it from the wave
  float HighFrequency = 0;     // Fmax, Hz
  float LowFrequency = 0;      // Fmin, Hz
  uint32_t WindowType = 0;
  int32_t AverageType = 0;
  int32_t AverageCount = 0;
  float Attenuation = 0;       // weight of the newest frame in exponential averaging
  uint32_t AverageSyncType = 0;  // not used
  uint32_t OverlapPercent = 0;
  int32_t Status = 0;          // kSpectrumLinesChosen | kSpectrumAveragesReduced
};
static_assert(sizeof(SpectrumSettings) == 44);

inline constexpr uint32_t kSpectrumLinesChosen = 0x1;      // the line count was chosen here
inline constexpr uint32_t kSpectrumAveragesReduced = 0x2;  // fewer frames than requested fit

// The completion report of the ZeltDict flavour.
struct SpectrumInfo {
  uint32_t Flags = 0;
  uint32_t Lines = 0;     // the line count used (valid with kSpectrumLinesChosen)
  uint32_t Averages = 0;  // the frames used (valid with kSpectrumAveragesReduced)
};
static_assert(sizeof(SpectrumInfo) == 12);

// The Qxe flavour's answer to a call without an output buffer: Lines holds the count to allocate.
inline constexpr HRESULT kSpectrumNeedsBuffer = static_cast<HRESULT>(0x8E010001u);

// What a spectrum computation will do, decided from the settings before any sample is read.
struct SpectrumPlan {
  Flavour flavour = Flavour::ZeltDict;
  int32_t lines = 0;        // L
  int64_t frameSize = 0;    // M = trunc(2.56 L)
  int64_t step = 0;         // between frame starts
  int64_t frames = 0;       // frames transformed and averaged
  bool automatic = false;   // L was 0 on entry: one frame, no averaging
  bool linesChosen = false;     // reported as kSpectrumLinesChosen
  bool averagesReduced = false; // reported as kSpectrumAveragesReduced
  bool inexact = false;     // ZeltDict answers S_FALSE
  double lineSpacing = 0;   // Fmax / L
  int64_t firstLine = 1;    // k1: lines k1-1 .. k2-1 are kept, the others are 0
  int64_t lastLine = 0;     // k2
};

// Checks the arguments and decides sizes, frames and band. wave is what the caller holds; its
// first Samples values are used (a shorter wave is refused). E_INVALIDARG for every argument
// error, including a line count that cannot be chosen (fewer than 4 samples).
HRESULT PlanSpectrum(Flavour flavour, std::span<const float> wave, const WaveSettings& waveSettings,
                     const SpectrumSettings& settings, bool useWaveBand, SpectrumPlan& plan);

// The spectrum, plan.lines values into out (which must hold them). Samples that are NaN or
// infinite give NaN lines. E_INVALIDARG for a pair of units that does not convert; then out
// holds zeros. E_OUTOFMEMORY when the working buffers cannot be had.
HRESULT ComputeSpectrum(const SpectrumPlan& plan, std::span<const float> wave, const WaveSettings& waveSettings,
                        const SpectrumSettings& settings, std::span<float> out);

// The whole computation as either library does it.
// Qxe: settings is read and written (Status, Lines, AverageCount); an empty out answers
// kSpectrumNeedsBuffer once Lines holds the count; S_OK when the spectrum is in out.
// ZeltDict: settings is only read; out must hold the lines (see PlanSpectrum); info, when given,
// receives the report; S_FALSE when a given line count was replaced or fewer frames fit.
HRESULT WaveToSpectrum(Flavour flavour, std::span<const float> wave, const WaveSettings& waveSettings,
                       bool useWaveBand, SpectrumSettings& settings, std::span<float> out,
                       SpectrumInfo* info = nullptr);

// The ZeltDict form with a result of its own size.
HRESULT WaveToSpectrum(std::span<const float> wave, const WaveSettings& waveSettings,
                       const SpectrumSettings& settings, bool useWaveBand, std::vector<float>& lines,
                       SpectrumInfo* info = nullptr);

}  // namespace qxmath
