// A class library for the support classes tests: a root class and an event-aware container
// object class built on the container base classes, whose objects aggregate the multi-event
// source, can raise data events on their local event source and count what they receive.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_SupTestEventObject, 0x5C0B0001, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x76, 0x01);

struct ISupTestEventObject : IUnknown {
  // Raises a data event on the object's local event source (to the sink advised there).
  virtual HRESULT Fire(DWORD dwType) = 0;
  // Data events this object received through ILocalEventHandler, and the last type.
  virtual HRESULT Received(DWORD* pdwCount, DWORD* pdwLastType) = 0;
  // Objects of the class alive in the process.
  virtual HRESULT Alive(LONG* plCount) = 0;

 protected:
  ~ISupTestEventObject() = default;
};
QX_DECLARE_IID(ISupTestEventObject, 0x5C0B0101, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x76, 0x01);
