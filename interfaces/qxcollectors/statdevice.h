// The stationary monitoring device as a container object ("Stationary Device"): a device model
// (the object itself) names the container point of each of its 16 channels; an installed device
// (a link of the model) adds its number on the monitoring network, its serial number and its own
// block of extra data. Clients fetch the current orbit of a point through ICollectorStatDevice.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

struct IEventHandler;

DEFINE_GUID(CLSID_CollectorStatDevice, 0x418775D6, 0xEE0A, 0x4967, 0xA9, 0x82, 0x7D, 0xB8, 0xE6, 0x5E, 0x91, 0x03);

struct ICollectorStatDevice : IUnknown {
  // Fetches the current orbit of the point (a Point or a MultiChanelPoint) from the monitoring
  // server and stores it in the point's waveform object; progress and errors go to the sink
  // (may be null). Blocks the caller until the data are stored, a step fails or it is aborted.
  STDMETHOD(GetCurrentData)(QX_IN const OBJID* pPoint, QX_IN QX_UNIQUE IEventHandler* pSink) PURE;  // method 1
  // Asks a running GetCurrentData (of any thread) to stop; always S_OK.
  STDMETHOD(AbortCurrentData)() PURE;

 protected:
  ~ICollectorStatDevice() = default;
};
QX_DECLARE_IID(ICollectorStatDevice, 0x43BBE7F8, 0x66A8, 0x41AE, 0xAD, 0xCF, 0x04, 0xA4, 0x56, 0x0C, 0x0A, 0x86);
