// Data templates of the data collectors: the two portable collectors (PCX-45 analyzer, PCX-25
// collector: device properties, the status a connected device reports, the routes held in a
// PCX-45), the stationary monitoring device and the HUBX2 network proxy.
//
// The portable and stationary templates are IStructTemplate followed by GetPtr; their records
// hold 32-bit fields (and OBJIDs, FILETIMEs and an 8-bit name) at the offsets given beside them,
// little-endian, exactly as they are stored. None of their record members has a bit of its own:
// only the common CH_STRUCT_* bits are ever set.
#pragma once

#include "qxcont/records.h"
#include "qxdatcls/bytebuffer.h"
#include "qxdatcls/templates.h"

// Byte blocks (BYTE_BUFFER_tag): a getter fills one with a fresh copy that the caller frees with
// CoTaskMemFree (even for 0 bytes); a setter copies what it is given and keeps nothing of the
// caller's.

// ---- PCX-45 device properties ----

DEFINE_GUID(CLSID_PCX45Template, 0xABA32681, 0x3A41, 0x11D5, 0x80, 0x79, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct PCX45REC_tag {
  LONG SenseUnitType;  // 0: GetId; unit code of the transducers (EN_UNIT_TYPES)
  LONG Version;        // 4
  LONG SerialNumber;   // 8
  FLOAT Sense1;        // 12: mV per unit of SenseUnitType
  FLOAT Sense2;        // 16
};

struct IPCX45Template : IStructTemplate {
  STDMETHOD_(PCX45REC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~IPCX45Template() = default;
};
QX_DECLARE_IID(IPCX45Template, 0xABA32680, 0x3A41, 0x11D5, 0x80, 0x79, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// ---- PCX-25 device properties ----

DEFINE_GUID(CLSID_PCX25Template, 0x1108A4CA, 0xE954, 0x4FDB, 0x82, 0xCA, 0xF8, 0xE0, 0x8A, 0x09, 0xA5, 0xCE);

struct PCX25REC_tag {
  LONG Version;       // 0
  LONG SerialNumber;  // 4: GetId
  FLOAT Sense;        // 8: mV per m/s²
};

struct IPCX25Template : IStructTemplate {
  STDMETHOD_(PCX25REC_tag*, GetPtr)() PURE;

 protected:
  ~IPCX25Template() = default;
};
QX_DECLARE_IID(IPCX25Template, 0x74617E73, 0x565C, 0x46FE, 0xAF, 0x32, 0xA6, 0x58, 0xCE, 0xEA, 0xE1, 0x05);

// ---- PCX-45 status, as the device reports it ----

DEFINE_GUID(CLSID_PCX45StatusTemplate, 0xDB8E00F3, 0x24D6, 0x11D5, 0x82, 0x6F, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05);

struct PCX45STATUSREC_tag {
  LONG StatusWord;      // 0: first word of the status reply, as given
  LONG Version;         // 4: GetId
  LONG SerialNumber;    // 8
  ULONG FreeMemory;     // 12: bytes
  FILETIME DeviceTime;  // 16: the device clock, no time-zone conversion
};

struct IPCX45StatusTemplate : IStructTemplate {
  STDMETHOD_(PCX45STATUSREC_tag*, GetPtr)() PURE;

 protected:
  ~IPCX45StatusTemplate() = default;
};
QX_DECLARE_IID(IPCX45StatusTemplate, 0xDB8E00F1, 0x24D6, 0x11D5, 0x82, 0x6F, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05);

// ---- A route held in a PCX-45 (its name is the template's Name) ----

DEFINE_GUID(CLSID_PCX45RouteTemplate, 0xDB8E00F4, 0x24D6, 0x11D5, 0x82, 0x6F, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05);

struct PCX45ROUTEREC_tag {
  LONG RouteNumber;       // 0: GetId; 16-bit number in the device
  LONG PointCount;        // 4
  LONG MeasurementCount;  // 8
  OBJID RouteObject;      // 12: the container route the route was loaded from
};

struct IPCX45RouteTemplate : IStructTemplate {
  STDMETHOD_(PCX45ROUTEREC_tag*, GetPtr)() PURE;

 protected:
  ~IPCX45RouteTemplate() = default;
};
QX_DECLARE_IID(IPCX45RouteTemplate, 0xDB8E00F2, 0x24D6, 0x11D5, 0x82, 0x6F, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05);

// ---- PCX-25 status ----

DEFINE_GUID(CLSID_PCX25StatusTemplate, 0x8E8644B2, 0x03E2, 0x4585, 0x89, 0x62, 0x58, 0x31, 0x7E, 0xA8, 0x07, 0xBD);

struct PCX25STATUSREC_tag {
  BYTE DeviceName[32];       // 0: the device's 8-bit name, zero-ended when shorter; carried raw
  LONG Version;              // 32: GetId
  LONG SerialNumber;         // 36
  LONG FreeMemoryFactor1;    // 40: free memory in KB = factor 1 × factor 2
  LONG FreeMemoryFactor2;    // 44
  LONG PointCount;           // 48
  LONG MeasuredPointCount;   // 52
  FLOAT DeviceValue;         // 56: a 16.16 fixed-point value of the device, as a float
  FILETIME DeviceTime;       // 60
};

struct IPCX25StatusTemplate : IStructTemplate {
  STDMETHOD_(PCX25STATUSREC_tag*, GetPtr)() PURE;

 protected:
  ~IPCX25StatusTemplate() = default;
};
QX_DECLARE_IID(IPCX25StatusTemplate, 0x16E5E155, 0x1A23, 0x450A, 0xA9, 0x0D, 0x32, 0x05, 0x67, 0xD7, 0xEF, 0x2E);

// ---- Stationary monitoring device ----

DEFINE_GUID(CLSID_StatDeviceTemplate, 0xAD8FFC44, 0xA326, 0x410F, 0x91, 0xBA, 0x0F, 0xBC, 0x6D, 0x91, 0xF5, 0x55);

inline constexpr int kStatDeviceChannels = 16;

struct TSTATDEVICE {
  LONG DeviceTypeID;                          // 0: GetId
  OBJID ChannelPoint[kStatDeviceChannels];    // 4 + 20 × i: the point channel i feeds; unused when
                                              // its GUID is null or its DWORD part is -1
};

// Besides the record the template holds NumberInZELT (777 when new), SerialNumber ("SN888" when
// new) and two opaque byte blocks; their setters set no bit.
struct IStatDeviceTemplate : IStructTemplate {
  STDMETHOD_(TSTATDEVICE*, GetPtr)() PURE;                                     // method 15
  STDMETHOD_(LONG, GetNumberInZELT)() PURE;                                    // method 16
  STDMETHOD(SetNumberInZELT)(QX_IN LONG n) PURE;
  STDMETHOD_(LPCWSTR, GetSerialNumber)() PURE;                                 // never null
  STDMETHOD(SetSerialNumber)(QX_IN QX_UNIQUE LPCWSTR s) PURE;                  // null: empty
  STDMETHOD(GetModelExtraInfo)(QX_OUT BYTE_BUFFER_tag* out) PURE;              // method 20
  // E_INVALIDARG for a non-zero count without bytes or a block beyond the stream limit.
  STDMETHOD(SetModelExtraInfo)(QX_IN const BYTE_BUFFER_tag* in) PURE;
  STDMETHOD(GetDeviceExtraInfo)(QX_OUT BYTE_BUFFER_tag* out) PURE;
  STDMETHOD(SetDeviceExtraInfo)(QX_IN const BYTE_BUFFER_tag* in) PURE;         // method 23

 protected:
  ~IStatDeviceTemplate() = default;
};
QX_DECLARE_IID(IStatDeviceTemplate, 0x4FE9386B, 0x8BA4, 0x4B13, 0xB0, 0x33, 0xC9, 0xAE, 0xCE, 0x11, 0xA8, 0xEA);

// ---- HUBX2 network proxy: the computer that runs the proxy server ----

DEFINE_GUID(CLSID_HUBX2ProxyTemplate, 0x12C0379C, 0x5A4E, 0x47A6, 0x87, 0xE2, 0x2B, 0xE5, 0x6D, 0x7A, 0x44, 0x98);

// Not an IStructTemplate: the template holds the computer name only.
struct IHUBX2ProxyTemplate : IUnknown {
  STDMETHOD_(LPCWSTR, GetCompName)() PURE;  // method 3; never null
  // The name selects the computer a server is created on, so it must have the form of a host
  // name: ASCII letters, digits, '-', '.' and '_', at most 255 units; empty (or null) clears it.
  // Any other text is refused with E_INVALIDARG and the name is kept.
  STDMETHOD(SetCompName)(QX_IN QX_UNIQUE LPCWSTR s) PURE;

 protected:
  ~IHUBX2ProxyTemplate() = default;
};
QX_DECLARE_IID(IHUBX2ProxyTemplate, 0x16C3DB8D, 0x919C, 0x49E9, 0xB4, 0x82, 0xA8, 0x1E, 0xC2, 0xE4, 0x19, 0x69);
