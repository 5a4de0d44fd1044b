// The stationary configuration record of an online monitor (ZELTDEV_STATIONARY_CFG_SIZE bytes,
// the data of CZeltDev_StationaryCfg_Impl): filled by the monitors' configuration converters,
// read by the collection's converters and compared by the task processor. It is copied by value
// between processes, so every offset is part of the format. Little-endian fields, read and
// written through qx/bytes.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZeltOnlineDev/ZeltOnlineDev.h"

namespace zeltcfg {

// ---- The record ----
inline constexpr size_t kModel = 0;  // the model name, UTF-16, zero-terminated
inline constexpr size_t kModelUnits = 16;
inline constexpr size_t kSerial = 36;    // the configuration block's field at 16
inline constexpr size_t kFirmware = 40;  // the configuration block's field at 22
inline constexpr size_t kVersion = 44;   // the configuration block's field at 24
inline constexpr size_t kRatio = 48;     // f32: 0.4 (DRK-410) or 0.5 (DRK-411)
inline constexpr size_t kVibroBits = 52;
inline constexpr size_t kTachoBits = 56;
inline constexpr size_t kLimit = 66;  // u16: 65000
inline constexpr size_t kVibroCount = 68;
inline constexpr size_t kVibroMask = 72;
inline constexpr size_t kSamples = 76;        // samples per waveform
inline constexpr size_t kHighFrequency = 80;  // f32, Hz
inline constexpr size_t kChannel0 = 84;       // the block of channel 1
inline constexpr size_t kChannelSize = 1852;
inline constexpr uint32_t kChannels = 16;
inline constexpr size_t kTachoCount = 29716;  // tacho entries filled
inline constexpr size_t kTachoMask = 29720;
inline constexpr size_t kTacho0 = 29724;  // the entry of tacho channel 1
inline constexpr size_t kTachoSize = 20;
inline constexpr uint32_t kTachos = 3;

// ---- A channel block: a header, then 19 value definitions ----
inline constexpr size_t kChannelNumber = 0;
inline constexpr size_t kChannelUnit = 4;
inline constexpr size_t kChannelKind = 8;
inline constexpr size_t kChannelDefinitions = 28;
inline constexpr size_t kDefinitionSize = 96;
inline constexpr size_t kChannelOverall = kChannelDefinitions + 2 * kDefinitionSize;  // definition 2
inline constexpr size_t kChannelBand0 = kChannelDefinitions + 3 * kDefinitionSize;    // band 1
inline constexpr uint32_t kBands = 16;

// ---- A tacho entry ----
inline constexpr size_t kTachoNumber = 0;
inline constexpr size_t kTachoUnit = 4;
inline constexpr size_t kTachoKind = 8;

// The block of channel c (1..16) and the entry of tacho channel t (1..3).
constexpr size_t channelBlock(uint32_t channel) { return kChannel0 + kChannelSize * (channel - 1); }
constexpr size_t tachoEntry(uint32_t tacho) { return kTacho0 + kTachoSize * (tacho - 1); }

static_assert(channelBlock(kChannels) + kChannelSize == kTachoCount);
static_assert(kChannelBand0 + kBands * kDefinitionSize == kChannelSize);
static_assert(tachoEntry(kTachos) + kTachoSize == ZELTDEV_STATIONARY_CFG_SIZE);

}  // namespace zeltcfg
