// User properties of a container object: extra data objects that users attach to an object, each
// kept as one stream of the object's own storage ("{CLSID}" for property 0, "{CLSID}_<n>" for
// property n), written and read through the property class's IMarshaledObject.
#pragma once

#include "qx/unknown.h"

struct IUserPropStorage : IUnknown {
  // A new object of the property class filled from the stored stream, handed out as an
  // independent copy queried for riid. A property never stored gives the storage's
  // file-not-found failure.
  STDMETHOD(GetUserProp)(QX_IN DWORD dwPropId, QX_IN DWORD dwReserved, QX_IN REFCLSID rclsid, QX_IN REFIID riid,
                         QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1
  // Stores the value (assigned to a new object of the property class) as the property.
  STDMETHOD(SetUserProp)(QX_IN DWORD dwPropId, QX_IN DWORD dwReserved, QX_IN REFCLSID rclsid,
                         QX_IN IUnknown* pValue) PURE;  // method 2

 protected:
  ~IUserPropStorage() = default;
};
QX_DECLARE_IID(IUserPropStorage, 0xDF915041, 0xD229, 0x11D3, 0xAD, 0xAC, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
