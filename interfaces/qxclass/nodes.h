// What the plant tree nodes offer one another: the notice that a descendant's state word changed.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

// Implemented by the plant, machine and machine model nodes. The node recomputes the state words
// from the descendant up to itself and passes the notice on towards its plant.
struct INodeStateChangedNotify : IUnknown {
  STDMETHOD(NodeStateChanged)(QX_IN const OBJID* pDescendant) PURE;  // method 1

 protected:
  ~INodeStateChangedNotify() = default;
};
QX_DECLARE_IID(INodeStateChangedNotify, 0xC03044CA, 0x03FE, 0x4E1E, 0xA7, 0xA4, 0x3F, 0x26, 0xEC, 0x32, 0x99, 0x0C);
