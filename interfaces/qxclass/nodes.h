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

// Of the machine and element model nodes: the numbers of the measurement points below the model.
// The channels of one multi-channel point share a number; every other point has its own.
struct IMachineModelObject : IUnknown {
  // Writes every point's number (its point_number) to the point.
  STDMETHOD(NumberPoints)() PURE;  // method 1
  // The number of a point below the model; E_FAIL for an object that is not such a point,
  // E_POINTER without an out pointer.
  STDMETHOD(GetPointNumber)(QX_IN const OBJID* pPoint, QX_OUT LONG* pNumber) PURE;

 protected:
  ~IMachineModelObject() = default;
};
QX_DECLARE_IID(IMachineModelObject, 0x6C1F31C1, 0x0F18, 0x11D5, 0x80, 0x28, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// Of the model variable node: chooses the object that supplies the variable's value. The source
// is followed through its path relative to the base; an invalid identity leaves the variable
// without a source.
struct IVariableChanging : IUnknown {
  STDMETHOD(VariableChanged)(QX_IN const OBJID* pSource, QX_IN const OBJID* pBase) PURE;  // method 1

 protected:
  ~IVariableChanging() = default;
};
QX_DECLARE_IID(IVariableChanging, 0x1E67A753, 0x203C, 0x4C7D, 0xA3, 0xB3, 0x8F, 0xB9, 0xA1, 0x8F, 0xC3, 0xC1);
