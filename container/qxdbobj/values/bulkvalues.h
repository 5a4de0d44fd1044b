// Create functions and statement texts of the waveform, spectrum and machine values.
#pragma once

#include "datavalue.h"
#include "qxfw/unknown.h"

namespace qxdbobj {

HRESULT CreateDBWaveValue(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBSpectrumValue(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBMachineValue(IUnknown* outer, TUnknown** obj);

const TValueTexts& WaveValueTexts();
const TValueTexts& SpectrumValueTexts();

// The statement of a machine read of kind 6 (event list) or 7 (inspection summary); E_NOTIMPL
// for another kind.
struct TMachineFilter : TTimeOrderFilter {
  LONG group = 0;
  std::vector<LONG> agents, enums;
};
TMachineFilter ReadMachineFilter(IUnknown* filter);
HRESULT BuildMachineQuery(LONG machine, LONG kind, const TMachineFilter& f, TTrendQuery* q);

}  // namespace qxdbobj
