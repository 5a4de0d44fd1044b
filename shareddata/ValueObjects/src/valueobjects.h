// ValueObjects: the object identity value objects on the framework (class table, TUnknown).
#pragma once

#include <span>

#include "ValueObjects/ValueObjects.h"
#include "qxframework.h"

namespace qxvo {

// The library's class table: both classes, in-process, threading model "Both", no ProgID.
std::span<const tagFactoryData> classTable();
// Puts both classes on the list of classes that may read by-value packets in this process.
void registerValueObjectClasses();

HRESULT createObjidValue(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createContainerObjectId(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxvo
