// QX_CurveViewDO: the tag object class and the library's class table.
#pragma once

#include <span>

#include "QX_CurveViewDO/QX_CurveViewDO.h"
#include "qx/server.h"

namespace cvdo {

// Objects of the library alive now (DllCanUnloadNow).
LONG liveObjectCount();

HRESULT createTagObjid(IUnknown* outer, REFIID riid, void** ppv);

std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
// Puts the class on the list of classes that may read by-value packets.
void registerValueObjectClasses();

}  // namespace cvdo
