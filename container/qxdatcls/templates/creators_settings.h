// Create functions of the measurement-setting templates (waveform, spectrum, parameter, phase,
// alarm region, machine event), for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreateWaveTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateSpectrumTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateParamTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreatePhaseTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateParamRegionTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateMachineEventTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
