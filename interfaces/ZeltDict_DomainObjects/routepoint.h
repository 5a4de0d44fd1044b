// A route point of a portable collector: one measured point with its name, identifiers, time and
// measurement (a waveform or a spectrum of ZeltDict_DomainObjects), shaft speed and parameter.
// Method order is the vtable order. Getters given a null out pointer answer E_INVALIDARG; object
// getters answer E_POINTER while no object is held, object setters refuse null (E_INVALIDARG).
#pragma once

#include "qx/types.h"
#include "qx/unknown.h"

struct IZeltDict_RoutePoint : IUnknown {
  STDMETHOD(GetNumberInRoute)(QX_OUT ULONG* pNumber) PURE;                // 3
  STDMETHOD(SetNumberInRoute)(QX_IN ULONG number) PURE;                   // 4
  STDMETHOD(GetPointName)(QX_OUT BSTR* pName) PURE;                      // 5
  STDMETHOD(SetPointName)(QX_IN BSTR name) PURE;                         // 6
  STDMETHOD(GetID)(QX_OUT GUID* pId) PURE;                               // 7
  STDMETHOD(SetID)(QX_IN REFGUID id) PURE;                                  // 8
  STDMETHOD(GetIntID)(QX_OUT ULONG* pId) PURE;                            // 9
  STDMETHOD(SetIntID)(QX_IN ULONG id) PURE;                               // 10
  STDMETHOD(GetTime)(QX_OUT FILETIME* pTime) PURE;                       // 11
  STDMETHOD(SetTime)(QX_IN FILETIME time) PURE;                          // 12
  STDMETHOD(GetMeasureData)(QX_IN REFIID riid, QX_OUT void** ppv) PURE;  // 13
  STDMETHOD(SetMeasureData)(QX_IN IUnknown* pData) PURE;                 // 14
  STDMETHOD(GetShaftSpeed)(QX_IN REFIID riid, QX_OUT void** ppv) PURE;   // 15
  STDMETHOD(SetShaftSpeed)(QX_IN IUnknown* pSpeed) PURE;                 // 16
  STDMETHOD(GetParameter)(QX_IN REFIID riid, QX_OUT void** ppv) PURE;    // 17
  STDMETHOD(SetParameter)(QX_IN IUnknown* pParameter) PURE;              // 18

 protected:
  ~IZeltDict_RoutePoint() = default;
};
QX_DECLARE_IID(IZeltDict_RoutePoint, 0xF395F661, 0xC7EE, 0x4E57, 0x97, 0x74, 0x8A, 0xBE, 0xB1, 0x1D, 0x10, 0x9C);
