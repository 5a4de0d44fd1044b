// ZeltOnlineDev: the PROFIBUS FDL master of the online monitor drivers (ZeltOnlineDev_Profibus)
// and the data objects that carry a monitor's state (ZeltOnlineDev_DO). Every settings and data
// object is copied by value between apartments and processes (little-endian, no header).
#pragma once

#include "qx/guid.h"
#include "qx/types.h"
#include "qx/unknown.h"

// ---- PROFIBUS FDL master ----

DEFINE_GUID(CLSID_CProfibusCfg_Impl, 0xD75556D1, 0x3B28, 0x4CA4, 0x9B, 0xE0, 0x0B, 0x5D, 0xC6, 0x49, 0xEB, 0x68);
DEFINE_GUID(CLSID_CProfibus_Impl, 0xDD7A6772, 0x9DB9, 0x42D2, 0xA8, 0xC2, 0x3B, 0x42, 0xF5, 0x91, 0xD9, 0xD1);

// Request types of a telegram record and the FDL service each sends (function code).
inline constexpr LONG PROFIBUS_SDA_LOW = 0;   // 3
inline constexpr LONG PROFIBUS_SDN_LOW = 1;   // 4
inline constexpr LONG PROFIBUS_SRD_LOW = 2;   // 12
inline constexpr LONG PROFIBUS_SDA_HIGH = 6;  // 5
inline constexpr LONG PROFIBUS_SDN_HIGH = 7;  // 6
inline constexpr LONG PROFIBUS_SRD_HIGH = 8;  // 13

inline constexpr ULONG PROFIBUS_MAX_REQUEST_DATA = 247;
inline constexpr ULONG PROFIBUS_MAX_ANSWER_DATA = 246;

// One exchange (256 bytes): on entry the request, on return the answer's data.
struct TProfibusTelegram {
  LONG type;        // 0: request type
  BYTE dstSegment;  // 4: first destination address extension (0 = none)
  BYTE dstAddress;  // 5: destination station, 0..126
  BYTE dstSap;      // 6: destination service access point (0 = none)
  BYTE srcSap;      // 7: source service access point (0 = none)
  BYTE length;      // 8: request data length on entry, answer data length on return
  BYTE data[247];   // 9
};
static_assert(sizeof(TProfibusTelegram) == 256);

// Results of Request.
inline constexpr HRESULT PROFIBUS_S_OK_ANSWER = 0x00040504;  // OK, or a short acknowledgement of SDA
inline constexpr HRESULT PROFIBUS_S_UE = 0x00040505;         // user error
inline constexpr HRESULT PROFIBUS_S_RR = 0x00040506;         // no resources
inline constexpr HRESULT PROFIBUS_S_RS = 0x00040507;         // service not activated
inline constexpr HRESULT PROFIBUS_S_DL = 0x00040508;         // data, low priority
inline constexpr HRESULT PROFIBUS_S_NR = 0x00040509;         // no data (or a short acknowledgement of SRD)
inline constexpr HRESULT PROFIBUS_S_DH = 0x0004050A;         // data, high priority (DH, RDL, RDH)
inline constexpr HRESULT PROFIBUS_S_NO_ANSWER = 0x0004050E;  // port I/O failed or nothing answered in time
inline constexpr HRESULT PROFIBUS_E_NOT_OPEN = static_cast<HRESULT>(0x80040503);
inline constexpr HRESULT PROFIBUS_E_SHORT_WRITE = static_cast<HRESULT>(0x80040516);
inline constexpr HRESULT PROFIBUS_E_BAD_ANSWER = static_cast<HRESULT>(0x80040517);

// Port settings. Setters take the value; getters give E_INVALIDARG for a null out. By value: own
// station (1), own segment (1), baud (4), character count (4), time-out constant (4), port
// number (4), no-port flag (4): 22 bytes.
struct IProfibusCfg : IUnknown {
  STDMETHOD(SetComPort)(QX_IN DWORD port) PURE;  // port number n of "COMn"; 0: no port
  STDMETHOD(GetComPort)(QX_OUT DWORD* port) PURE;
  STDMETHOD(SetOwnAddress)(QX_IN BYTE address) PURE;
  STDMETHOD(GetOwnAddress)(QX_OUT BYTE* address) PURE;
  STDMETHOD(SetOwnSegment)(QX_IN BYTE segment) PURE;  // 0: none
  STDMETHOD(GetOwnSegment)(QX_OUT BYTE* segment) PURE;
  STDMETHOD(SetBaudRate)(QX_IN DWORD baud) PURE;
  STDMETHOD(GetBaudRate)(QX_OUT DWORD* baud) PURE;
  STDMETHOD(SetCharCount)(QX_IN DWORD count) PURE;  // characters added to the answer time-out
  STDMETHOD(GetCharCount)(QX_OUT DWORD* count) PURE;
  STDMETHOD(SetTimeoutConst)(QX_IN DWORD ms) PURE;  // milliseconds added to the answer time-out
  STDMETHOD(GetTimeoutConst)(QX_OUT DWORD* ms) PURE;
  STDMETHOD(SetNoPort)(QX_IN DWORD noPort) PURE;  // non-zero: Open opens nothing
  STDMETHOD(GetNoPort)(QX_OUT DWORD* noPort) PURE;

 protected:
  ~IProfibusCfg() = default;
};
QX_DECLARE_IID(IProfibusCfg, 0x70AC94C0, 0x4E29, 0x4054, 0xBA, 0x4C, 0x2E, 0x2E, 0x13, 0xAA, 0x0B, 0xD1);

// The master. Exchanges of all users of one master are serialised.
struct IProfibus : IUnknown {
  // Opens the port of the settings (once); *timeoutMs: idle time + answer time-out.
  STDMETHOD(Open)(QX_IN IUnknown* settings, QX_OUT DWORD* timeoutMs) PURE;
  // One telegram exchange; the answer's data replace the record's.
  STDMETHOD(Request)(QX_INOUT TProfibusTelegram* telegram) PURE;

 protected:
  ~IProfibus() = default;
};
QX_DECLARE_IID(IProfibus, 0xC589A868, 0xFD39, 0x454A, 0xBE, 0x51, 0xE2, 0x49, 0x3C, 0x2E, 0x04, 0xF2);

// ---- Data objects ----

DEFINE_GUID(CLSID_CZeltDev_StationaryCfg_Impl, 0x03087556, 0xF5F0, 0x40C1, 0x98, 0xB2, 0x19, 0xBF, 0x53, 0x05, 0xFC,
            0xA3);
DEFINE_GUID(CLSID_CZeltDev_DrvStatistics_Impl, 0x3656C97A, 0xAA45, 0x40EA, 0x9A, 0x99, 0x09, 0xA4, 0xB8, 0xEE, 0xCC,
            0xED);
DEFINE_GUID(CLSID_CZeltDev_RealTimeClockPrms_Impl, 0x39BE37E4, 0xE66D, 0x4135, 0x84, 0xC8, 0xB0, 0xDF, 0xC1, 0xC9,
            0x08, 0xA3);
DEFINE_GUID(CLSID_CZeltDev_ParamsED_Impl, 0xBF7228FC, 0x1DA6, 0x4869, 0xBD, 0x76, 0x0A, 0xF3, 0x5D, 0xD7, 0x91, 0xC1);

// The monitor's configuration as read from it: one record, zero when new.
inline constexpr ULONG ZELTDEV_STATIONARY_CFG_SIZE = 29784;
struct IZeltDev_StationaryCfg : IUnknown {
  // The record, read and filled in place.
  STDMETHOD_(BYTE*, GetData)() PURE;

 protected:
  ~IZeltDev_StationaryCfg() = default;
};
QX_DECLARE_IID(IZeltDev_StationaryCfg, 0x73F7FFD7, 0x1D13, 0x45B5, 0xB4, 0xF5, 0xDC, 0xF1, 0x5E, 0x5B, 0x15, 0xF9);

// Counters of the bus exchanges of a read (additions wrap at 2^32).
struct IZeltDev_DrvStatistics : IUnknown {
  STDMETHOD(GetRequests)(QX_OUT ULONG* value) PURE;
  STDMETHOD(SetRequests)(QX_IN ULONG value) PURE;
  STDMETHOD(AddRequests)(QX_IN ULONG value) PURE;
  STDMETHOD(GetNoAnswer)(QX_OUT ULONG* value) PURE;
  STDMETHOD(SetNoAnswer)(QX_IN ULONG value) PURE;
  STDMETHOD(AddNoAnswer)(QX_IN ULONG value) PURE;
  STDMETHOD(GetBusy)(QX_OUT ULONG* value) PURE;
  STDMETHOD(SetBusy)(QX_IN ULONG value) PURE;
  STDMETHOD(AddBusy)(QX_IN ULONG value) PURE;
  STDMETHOD(Reset)() PURE;

 protected:
  ~IZeltDev_DrvStatistics() = default;
};
QX_DECLARE_IID(IZeltDev_DrvStatistics, 0x96726233, 0xBCAE, 0x439F, 0xBA, 0x55, 0xC2, 0x62, 0x9B, 0xFB, 0x79, 0x69);

// The time to set in the monitor (local time).
struct IZeltDev_RealTimeClockPrms : IUnknown {
  STDMETHOD(GetTime)(QX_OUT FILETIME* time) PURE;
  STDMETHOD(SetTime)(QX_IN FILETIME time) PURE;

 protected:
  ~IZeltDev_RealTimeClockPrms() = default;
};
QX_DECLARE_IID(IZeltDev_RealTimeClockPrms, 0xCBBF1C2A, 0xF35C, 0x49C5, 0xA2, 0x05, 0x3A, 0x26, 0x40, 0xF1, 0xB7, 0x03);

// Machine modes of the ParamsED object.
inline constexpr LONG ZELTDEV_MODE_UNKNOWN = 6;
// Protection state without information.
inline constexpr LONG ZELTDEV_PROTECTION_NONE = 3;

// The monitor's current state: clock (local time), machine mode (6 when new), protection state
// (3 when new), mask of inoperative vibration channels (bit i: channel i+1).
struct IZeltDev_ParamsED : IUnknown {
  STDMETHOD(GetTime)(QX_OUT FILETIME* time) PURE;
  STDMETHOD(SetTime)(QX_IN FILETIME time) PURE;
  STDMETHOD(GetMachineMode)(QX_OUT LONG* mode) PURE;
  STDMETHOD(SetMachineMode)(QX_IN LONG mode) PURE;
  STDMETHOD(GetProtectionState)(QX_OUT LONG* state) PURE;
  STDMETHOD(SetProtectionState)(QX_IN LONG state) PURE;
  STDMETHOD(GetInoperativeChannels)(QX_OUT ULONG* mask) PURE;
  STDMETHOD(SetInoperativeChannels)(QX_IN ULONG mask) PURE;

 protected:
  ~IZeltDev_ParamsED() = default;
};
QX_DECLARE_IID(IZeltDev_ParamsED, 0x9D2F70E6, 0x2890, 0x4C03, 0x92, 0x06, 0x56, 0x16, 0x06, 0xEB, 0xA2, 0x51);
