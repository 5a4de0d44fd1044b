// SurveyGatherDO: the collector data objects (event, channel settings, system configuration)
// and the online device template, with the library's class table.
#pragma once

#include <span>

#include "SurveyGather/SurveyGather.h"
#include "qxframework.h"

namespace surveygather {

// Most channel entries one array of the template may hold; the largest byte block it keeps.
inline constexpr ULONG kMaxChannels = 4096;
inline constexpr ULONG kMaxBlockBytes = ULONG{16} << 20;

std::span<const tagFactoryData> classTable();
// Puts the five classes, and the marshaler of the template base, on the process's value-object
// list.
void registerValueObjectClasses();

HRESULT createEvent(IUnknown* outer, TUnknown** obj);
HRESULT createWavePointSettings(IUnknown* outer, TUnknown** obj);
HRESULT createPointSettings(IUnknown* outer, TUnknown** obj);
HRESULT createSysCfg(IUnknown* outer, TUnknown** obj);
HRESULT createTemplate(IUnknown* outer, TUnknown** obj);

}  // namespace surveygather
