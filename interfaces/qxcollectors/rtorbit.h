// The current-orbit request of the monitoring server's data collection service: created on the
// server's computer (remote activation only), it collects the orbit of one or two channels of a
// device in the background; the caller polls it and takes the orbit (an IZeltDict_Orbit) when ready.
#pragma once

#include "qx/dispatch.h"
#include "qx/guid.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_Zelt_RtOrbitRequest, 0x93F577E0, 0xA44A, 0x4E79, 0xB3, 0x80, 0x01, 0x48, 0x34, 0x99, 0x0A, 0x85);

struct IZelt_RtOrbitRequest : IDispatch {
  // Starts the collection: the device's number on the monitoring network, the channels (1..16) of
  // the two points (the second 0 for a single point) and the server's own time limit.
  STDMETHOD(RequestData)(QX_IN ULONG nDevice, QX_IN USHORT nChannel1, QX_IN USHORT nChannel2,
                         QX_IN ULONG nTimeoutMs) PURE;  // method 5
  STDMETHOD(CancelRequest)() PURE;
  // Non-zero once the data are ready.
  STDMETHOD(get_DataReady)(QX_OUT SHORT* pReady) PURE;
  // The collection's progress, 0 to 100.
  STDMETHOD(get_ReadyPercent)(QX_OUT ULONG* pPercent) PURE;
  // The orbit: an object answering IZeltDict_Orbit.
  STDMETHOD(get_Data)(QX_OUT IDispatch** ppOrbit) PURE;

 protected:
  ~IZelt_RtOrbitRequest() = default;
};
QX_DECLARE_IID(IZelt_RtOrbitRequest, 0xEEF537E6, 0x7B34, 0x47B1, 0xAB, 0xA0, 0xEA, 0x7A, 0x81, 0x2B, 0x27, 0x56);
