// StoreObjectPickerDO: the selection tree node and its node data on the framework (class table,
// TUnknown), both marshalled by value.
#pragma once

#include <span>

#include "StoreObjectPickerDO/selectortree.h"
#include "qxframework.h"

namespace sopdo {

// The library's class table (node, node data).
std::span<const tagFactoryData> classTable();
// Puts both classes and the object reference array that carries a node's children on the
// process's value-object list.
void registerValueObjectClasses();

HRESULT createTreeNode(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createObjectInfo(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace sopdo
