// Create functions of the collector templates (portable collectors, stationary device, HUBX2
// proxy) and of the recommendation template, for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreatePCX45StatusTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreatePCX45RouteTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreatePCX45Template(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreatePCX25StatusTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreatePCX25Template(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateStatDeviceTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateHUBX2ProxyTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateRecomTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
