// The band recalculation (CLSID_RecalcBand, qxcontsup/qxcontsup.h): recomputes the calculated
// bands below an object over the archived spectra and waveforms. It is made by class identifier
// and given its container and owner through IAgregateableObjectConfig (qxcont/objcont.h); it also
// answers IEventSource (one subscriber, cookie 1, kept in the global interface table), which
// receives per point the percentage done as the event type and the point's machine as an
// object-identity scalar.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

struct IRecalcBands : IUnknown {
  // Recalculates every point at or below the start object (points below first, then the start
  // when it is a point). Every point is processed; the answer is the first point's failure when
  // one failed, else S_OK when some point had something to process, else S_FALSE. E_FAIL without
  // a container; the container's error for a start that does not exist.
  STDMETHOD(Recalculate)(QX_IN const OBJID* pStart) PURE;  // method 1

 protected:
  ~IRecalcBands() = default;
};
QX_DECLARE_IID(IRecalcBands, 0xA6C9C00C, 0x3D68, 0x42ED, 0xA3, 0x6C, 0x48, 0x44, 0x2C, 0xAF, 0xB1, 0x0A);
