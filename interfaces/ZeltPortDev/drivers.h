// The drivers of the portable analyzers DRK-210/220 (ZeltPortDev2x0Drv) and DRK-740
// (ZeltPortDev740Drv) and their data objects: the device information with the route table, the
// route to load, and the measurements read from a route. The data objects hold fixed-size records
// in the devices' own layouts; the addresses GetHeader and GetRecords return stay valid until the
// next change of the object. Method order is the vtable order.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

// Record sizes (bytes).
namespace qx::portdev {
inline constexpr size_t kDrk740DeviceRecordSize = 8690;
inline constexpr size_t kDrk740RouteEntrySize = 86;
inline constexpr size_t kDrk740RouteHeaderSize = 96;
inline constexpr size_t kDrk740PointRecordSize = 416;
inline constexpr size_t kDrk740MeasurementSize = 776;
inline constexpr size_t kDrk2x0DeviceRecordSize = 104;
inline constexpr size_t kDrk2x0RouteEntrySize = 126;
inline constexpr size_t kDrk2x0RouteHeaderSize = 122;
inline constexpr size_t kDrk2x0PointRecordSize = 200;
inline constexpr size_t kDrk2x0MeasurementSize = 224;
// The device did not perform a command; the error information says why.
inline constexpr HRESULT kDeviceWarning = static_cast<HRESULT>(0x80040501u);
}  // namespace qx::portdev

// Records passed by value.
struct DRK740_RouteEntryRec {
  BYTE bytes[qx::portdev::kDrk740RouteEntrySize];
};
struct DRK740_PointRec {
  BYTE bytes[qx::portdev::kDrk740PointRecordSize];
};
struct DRK740_MeasurementRec {
  BYTE bytes[qx::portdev::kDrk740MeasurementSize];
};
struct DRK2X0_RouteEntryRec {
  BYTE bytes[qx::portdev::kDrk2x0RouteEntrySize];
};
struct DRK2X0_PointRec {
  BYTE bytes[qx::portdev::kDrk2x0PointRecordSize];
};
struct DRK2X0_MeasurementRec {
  BYTE bytes[qx::portdev::kDrk2x0MeasurementSize];
};

// ---- Drivers ----

#define QX_PORTDEV_DRIVER_METHODS                                                                              \
  /* S_OK when serial number and both versions are the expected ones, S_FALSE when one differs. */           \
  STDMETHOD(Connect)(QX_IN LONG nSerial, QX_IN SHORT nHwVersion, QX_IN SHORT nSwVersion, QX_IN REFIID riid,   \
                     QX_OUT QX_IID_IS(riid) void** ppDeviceData) PURE;                                        \
  STDMETHOD(GetDeviceInfo)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppDeviceData) PURE;              \
  STDMETHOD(LoadRoute)(QX_IN IUnknown* pRoute) PURE;                                                         \
  STDMETHOD(DeleteRoute)(QX_IN SHORT nRouteIndex) PURE;                                                      \
  STDMETHOD(GetRouteData)(QX_IN SHORT nRouteIndex, QX_IN LONG nReadMode, QX_IN REFIID riid,                  \
                          QX_OUT QX_IID_IS(riid) void** ppRouteData) PURE;                                   \
  STDMETHOD(Disconnect)() PURE

struct IDRK740_Driver : IUnknown {
  QX_PORTDEV_DRIVER_METHODS;

 protected:
  ~IDRK740_Driver() = default;
};
QX_DECLARE_IID(IDRK740_Driver, 0x4E9D2944, 0x907B, 0x4F37, 0x88, 0xB6, 0xD5, 0x89, 0x57, 0x5D, 0xB0, 0x69);

struct IDRK2X0_Driver : IUnknown {
  QX_PORTDEV_DRIVER_METHODS;

 protected:
  ~IDRK2X0_Driver() = default;
};
QX_DECLARE_IID(IDRK2X0_Driver, 0xBE9D36E1, 0xA421, 0x4C08, 0xAB, 0x1C, 0x74, 0x28, 0xD4, 0x82, 0x5B, 0xE1);
#undef QX_PORTDEV_DRIVER_METHODS

// The language of the driver's error texts (its low 16 bits).
struct IDRK740_DriverLocaleID : IUnknown {
  STDMETHOD(SetLocaleID)(QX_IN LONG nLanguage) PURE;

 protected:
  ~IDRK740_DriverLocaleID() = default;
};
QX_DECLARE_IID(IDRK740_DriverLocaleID, 0x96D67F4C, 0x0956, 0x4D09, 0x9E, 0x48, 0xAC, 0xAE, 0xE4, 0xCA, 0xA8, 0xD0);

struct IDRK2X0_DriverLocaleID : IUnknown {
  STDMETHOD(SetLocaleID)(QX_IN LONG nLanguage) PURE;

 protected:
  ~IDRK2X0_DriverLocaleID() = default;
};
QX_DECLARE_IID(IDRK2X0_DriverLocaleID, 0x65BD6EB8, 0xDA34, 0x49F6, 0x86, 0x86, 0x59, 0xD8, 0x2F, 0x61, 0x45, 0x84);

// ---- Data objects ----
// Each begins with the six operations of IBaseArray in its slot order.

#define QX_PORTDEV_ARRAY_METHODS                                          \
  STDMETHOD(Alloc)(QX_IN ULONG dwCount) PURE;                             \
  STDMETHOD(Expand)(QX_IN ULONG dwDelta) PURE;                            \
  STDMETHOD(Detach)(QX_IN ULONG dwIndex) PURE;                            \
  STDMETHOD_(ULONG, GetCount)() PURE;                                     \
  STDMETHOD(SetAutoExpandDelta)(QX_IN ULONG dwDelta) PURE;                \
  STDMETHOD(SetCountToTransmit)(QX_IN ULONG dwCount) PURE

// Device information: the device record (header) and the route table (86-byte entries).
struct IDRK740_DeviceData : IUnknown {
  QX_PORTDEV_ARRAY_METHODS;
  STDMETHOD_(BYTE*, GetHeader)() PURE;   // the device record
  STDMETHOD_(BYTE*, GetRecords)() PURE;  // the first route entry; null without entries
  STDMETHOD(Add)(QX_IN DRK740_RouteEntryRec entry) PURE;

 protected:
  ~IDRK740_DeviceData() = default;
};
QX_DECLARE_IID(IDRK740_DeviceData, 0xECA22A64, 0x34C9, 0x4B3A, 0x89, 0x90, 0x6D, 0xE8, 0x00, 0x64, 0x47, 0x0C);

// The route to load: the 96-byte route header (zeroed at creation) and the 416-byte point records.
struct IDRK740_RouteData : IUnknown {
  QX_PORTDEV_ARRAY_METHODS;
  STDMETHOD_(BYTE*, GetHeader)() PURE;
  STDMETHOD_(BYTE*, GetRecords)() PURE;
  STDMETHOD(Add)(QX_IN DRK740_PointRec record) PURE;  // appends a copy; S_OK

 protected:
  ~IDRK740_RouteData() = default;
};
QX_DECLARE_IID(IDRK740_RouteData, 0x847E3F6A, 0xEB5F, 0x4265, 0x84, 0x2E, 0x22, 0xB5, 0x0E, 0x97, 0x94, 0xC8);

// The measurements of a route: 776-byte records, each owning its blocks. The record's slots at
// 504 (channel table) and 508 (tacho marks) hold 0 or 1, whether the record has them, never an
// address: the blocks are reached through the accessors after Add, each with its length.
struct IDRK740_RouteDataPoints : IUnknown {
  QX_PORTDEV_ARRAY_METHODS;
  STDMETHOD_(BYTE*, GetRecords)() PURE;
  STDMETHOD(Add)(QX_IN DRK740_MeasurementRec record) PURE;
  // Channel k's samples of record i (signed 32-bit) and their number; null and 0 when the record
  // has none for that channel. An index or channel out of range: E_INVALIDARG; null out: E_POINTER.
  STDMETHOD(GetChannelSamples)(QX_IN ULONG nRecord, QX_IN ULONG nChannel, QX_OUT const LONG** ppSamples,
                               QX_OUT ULONG* pCount) PURE;
  // Record i's tacho marks and their number; null and 0 when it has none. As above.
  STDMETHOD(GetTachoMarks)(QX_IN ULONG nRecord, QX_OUT const ULONG** ppMarks, QX_OUT ULONG* pCount) PURE;

 protected:
  ~IDRK740_RouteDataPoints() = default;
};
QX_DECLARE_IID(IDRK740_RouteDataPoints, 0xF6CC7685, 0xA77F, 0x4927, 0x9D, 0xE5, 0xBD, 0xE6, 0x41, 0xCD, 0xD8, 0x34);

struct IDRK2X0_DeviceData : IUnknown {
  QX_PORTDEV_ARRAY_METHODS;
  STDMETHOD_(BYTE*, GetHeader)() PURE;
  STDMETHOD_(BYTE*, GetRecords)() PURE;
  STDMETHOD(Add)(QX_IN DRK2X0_RouteEntryRec entry) PURE;

 protected:
  ~IDRK2X0_DeviceData() = default;
};
QX_DECLARE_IID(IDRK2X0_DeviceData, 0x614B5764, 0xEDCB, 0x40B9, 0x83, 0x07, 0xD9, 0x7A, 0xC3, 0x6A, 0x07, 0xD4);

struct IDRK2X0_RouteData : IUnknown {
  QX_PORTDEV_ARRAY_METHODS;
  STDMETHOD_(BYTE*, GetHeader)() PURE;
  STDMETHOD_(BYTE*, GetRecords)() PURE;
  STDMETHOD(Add)(QX_IN DRK2X0_PointRec record) PURE;

 protected:
  ~IDRK2X0_RouteData() = default;
};
QX_DECLARE_IID(IDRK2X0_RouteData, 0xFDB76CB3, 0xDEB9, 0x4A75, 0xA2, 0x0A, 0x6E, 0x0B, 0x71, 0xD0, 0xDA, 0x1B);

// The measurements of a DRK-2X0 route: 224-byte records, each owning one block of samples; the
// slot at 216 holds 0 or 1, whether the record has its block, never an address.
struct IDRK2X0_RouteDataPoints : IUnknown {
  QX_PORTDEV_ARRAY_METHODS;
  STDMETHOD_(BYTE*, GetRecords)() PURE;
  STDMETHOD(Add)(QX_IN DRK2X0_MeasurementRec record) PURE;
  // Record i's samples (unsigned 16-bit) and their number; null and 0 when it has none. An index
  // out of range: E_INVALIDARG; null out: E_POINTER.
  STDMETHOD(GetSamples)(QX_IN ULONG nRecord, QX_OUT const USHORT** ppSamples, QX_OUT ULONG* pCount) PURE;

 protected:
  ~IDRK2X0_RouteDataPoints() = default;
};
QX_DECLARE_IID(IDRK2X0_RouteDataPoints, 0x82B96B92, 0xC26A, 0x4D9B, 0xB0, 0xDA, 0x17, 0xEB, 0xC6, 0xE5, 0xF7, 0xC3);
#undef QX_PORTDEV_ARRAY_METHODS

// ---- Classes ----
DEFINE_GUID(CLSID_DRK740_Driver, 0xC9E6D114, 0x7D23, 0x40AD, 0xB2, 0x4C, 0xC1, 0x0B, 0x5C, 0xA5, 0x75, 0x66);
DEFINE_GUID(CLSID_DRK740_DeviceData, 0x1C298147, 0xB2E9, 0x43F6, 0x8D, 0xE1, 0x21, 0x13, 0xD6, 0xE4, 0x88, 0x23);
DEFINE_GUID(CLSID_DRK740_RouteData, 0xED1E44A4, 0x1426, 0x4EDA, 0xBD, 0xD2, 0x91, 0x9E, 0x12, 0x21, 0x39, 0x6A);
DEFINE_GUID(CLSID_DRK740_RouteDataPoints, 0xFC72AF64, 0x00B8, 0x413C, 0x93, 0x13, 0xA3, 0x23, 0xA2, 0x79, 0x62, 0xF7);
DEFINE_GUID(CLSID_DRK210_Driver, 0x2D6317C3, 0xF37E, 0x4E61, 0x85, 0x9F, 0xDE, 0x2E, 0x0D, 0x5E, 0x3D, 0x90);
DEFINE_GUID(CLSID_DRK220_Driver, 0xDFB3E025, 0x71EE, 0x48C1, 0x80, 0x86, 0x54, 0x86, 0x46, 0xC3, 0xEE, 0x78);
DEFINE_GUID(CLSID_DRK2X0_DeviceData, 0x43B9AD5B, 0x4F31, 0x417F, 0x9E, 0x07, 0x9A, 0x37, 0x30, 0x76, 0xDA, 0xA8);
DEFINE_GUID(CLSID_DRK2X0_RouteData, 0xF541BB20, 0x22A6, 0x4089, 0x9B, 0xFA, 0xEF, 0x38, 0xBE, 0x7C, 0xA7, 0x34);
DEFINE_GUID(CLSID_DRK2X0_RouteDataPoints, 0x75F73A9F, 0x48B4, 0x49F5, 0xAC, 0xE7, 0xDD, 0xAA, 0x48, 0xC9, 0xE7, 0xC1);
