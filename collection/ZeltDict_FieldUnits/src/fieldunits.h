// ZeltDict_FieldUnits: the route and device value objects of the portable collectors, marshalled
// by value through their field tables (CMarshalMBVT), as an in-process server.
#pragma once

#include <span>

#include "FieldUnits/routes.h"
#include "qx/server.h"

namespace zfu {

HRESULT createRouteList(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createRoute(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createRoutePoint(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createRouteData(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createPointParameter(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createShaftSpeed(IUnknown* outer, REFIID riid, void** ppv);

// Objects of the library alive now (DllCanUnloadNow).
LONG liveObjectCount();

// The class table in registration order, and the server's registration data.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
// Puts the six classes on the process's list of classes that may read by-value packets.
void registerValueObjectClasses();

}  // namespace zfu
