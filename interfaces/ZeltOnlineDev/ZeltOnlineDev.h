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

// ---- Drivers of the DRK-410 and DRK-411 monitors (ZeltOnlineDev_41xdrv) ----

DEFINE_GUID(CLSID_ZeltDev_410_DriverFactory_Impl, 0x4F53842D, 0x098B, 0x4E03, 0xAB, 0x63, 0xB8, 0xDF, 0x85, 0xD1, 0xCB,
            0x7E);
DEFINE_GUID(CLSID_ZeltDev_411_DriverFactory_Impl, 0x9BF9C6B1, 0x583A, 0x4CF6, 0xA7, 0x2E, 0x3F, 0x12, 0x2C, 0x0D, 0x83,
            0x05);
DEFINE_GUID(CLSID_CCfgConverter410_Impl, 0xB1A1C234, 0x0720, 0x4D1D, 0x8F, 0xC5, 0x0A, 0x17, 0x28, 0x91, 0xCA, 0x37);
DEFINE_GUID(CLSID_CCfgConverter411_Impl, 0x9B1FF1F0, 0x1C7C, 0x4E85, 0xAF, 0xD4, 0xF4, 0xAD, 0xEC, 0xA7, 0x2E, 0xFA);
// ParamsED converters (SurveyGatherOb).
DEFINE_GUID(CLSID_CParamsEDConverterDRK41x_Impl, 0x54190A65, 0xB669, 0x4E8A, 0xA8, 0xBF, 0xF4, 0x36, 0xB6, 0x3F, 0x05,
            0x63);
DEFINE_GUID(CLSID_CParamsEDConverterDRK780_Impl, 0x1E26BA54, 0xBFA1, 0x4B31, 0xA2, 0x57, 0x3D, 0x6D, 0xDC, 0xD5, 0x57,
            0xEE);

// Driver errors (texts in the message library ZeltOnlineDev_Errors).
inline constexpr HRESULT ZELTDEV_E_NO_ANSWER = static_cast<HRESULT>(0xEE090001);    // no or a bad answer
inline constexpr HRESULT ZELTDEV_E_UNEXPECTED = static_cast<HRESULT>(0xEE090002);   // OK or no data where not expected
inline constexpr HRESULT ZELTDEV_E_USER_ERROR = static_cast<HRESULT>(0xEE090003);   // UE
inline constexpr HRESULT ZELTDEV_E_NO_RESOURCE = static_cast<HRESULT>(0xEE090004);  // RR
inline constexpr HRESULT ZELTDEV_E_NO_SERVICE = static_cast<HRESULT>(0xEE090005);   // RS
inline constexpr HRESULT ZELTDEV_E_WRONG_MODEL = static_cast<HRESULT>(0xEE090008);
inline constexpr HRESULT ZELTDEV_E_STATUS_FF = static_cast<HRESULT>(0xEE090009);    // 0xFF..0xFA: ..0x0E
inline constexpr HRESULT ZELTDEV_E_FAILURE = static_cast<HRESULT>(0xEE090011);
inline constexpr HRESULT ZELTDEV_E_NOT_READY = static_cast<HRESULT>(0xEE090012);    // not initialized, or done
inline constexpr HRESULT ZELTDEV_E_ITEM_TOO_LARGE = static_cast<HRESULT>(0xEE090018);
inline constexpr HRESULT ZELTDEV_E_INCOMPLETE = static_cast<HRESULT>(0xEE09001C);   // ParamsED incomplete
inline constexpr HRESULT ZELTDEV_E_NO_RESULT = static_cast<HRESULT>(0xEE0B0002);

// Request types of getDriver.
inline constexpr LONG ZELTDEV_REQUEST_PARAMSED = 1;
inline constexpr LONG ZELTDEV_REQUEST_INSPECTION = 2;
inline constexpr LONG ZELTDEV_REQUEST_ORBIT = 3;
inline constexpr LONG ZELTDEV_REQUEST_CONFIG = 6;
inline constexpr LONG ZELTDEV_REQUEST_CLOCK = 8;

// Flags of a request record.
inline constexpr DWORD ZELTDEV_RECORD_CONFIG = 0x02;
inline constexpr DWORD ZELTDEV_RECORD_MARKS = 0x04;
inline constexpr DWORD ZELTDEV_RECORD_WAVE = 0x08;
inline constexpr DWORD ZELTDEV_RECORD_PARAMS = 0x10;

// One reassembled data block handed to a converter (in-process only; the block is valid during
// the call and holds exactly `size` bytes).
struct TZeltDevRequestRecord {
  DWORD flags;          // 0: ZELTDEV_RECORD_*
  DWORD zero;           // 4: 0
  DWORD channel;        // 8: channel number (1-based) of a waveform block, else 0
  DWORD endOfTransfer;  // 12: end-of-transfer flag of the block's last answer (1 for ParamsED)
  DWORD number;         // 16: running number within the conversion, from 0
  DWORD size;           // 20: bytes at data
  const BYTE* data;     // 24
};
static_assert(sizeof(void*) != 8 || sizeof(TZeltDevRequestRecord) == 32);

// Turns the blocks of one transfer into a data object. In-process only: the records point into
// the driver's memory.
struct IZeltDev_Converter : IUnknown {
  STDMETHOD(Initialize)(QX_IN LCID locale, QX_IN DWORD reserved) PURE;
  STDMETHOD(Reset)() PURE;
  // S_OK: the records are consumed; S_FALSE: the driver keeps them for GetResult.
  STDMETHOD(Convert)(QX_IN ULONG count, QX_IN const TZeltDevRequestRecord* records) PURE;
  STDMETHOD(GetResult)(QX_IN ULONG count, QX_IN const TZeltDevRequestRecord* records, QX_OUT IUnknown** result) PURE;

 protected:
  ~IZeltDev_Converter() = default;
};
QX_DECLARE_IID(IZeltDev_Converter, 0x059AA7C5, 0x7AA3, 0x428A, 0xB8, 0x42, 0xE7, 0xC1, 0x49, 0x7D, 0x67, 0x21);

// One kind of request to a monitor: Initialize, RequestData until 0, GetData until not E_PENDING,
// Finalize.
struct IZeltDev_RequestData : IUnknown {
  // *value: 0 for long data, the number of exchange steps for short data.
  STDMETHOD(Initialize)(QX_IN IZeltDev_Converter* converter, QX_IN IUnknown* target, QX_OUT LONG* value) PURE;
  STDMETHOD(Finalize)() PURE;
  // Up to `attempts` exchanges; 0: complete, E_PENDING: more needed; *count: exchanges made.
  STDMETHOD(RequestData)(QX_IN LONG repeat, QX_IN LONG attempts, QX_OUT LONG* count) QX_OUT_ON(E_PENDING) PURE;
  // The result (E_PENDING with an IIntScalar of the progress while converting).
  STDMETHOD(GetData)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** object) QX_OUT_ON(E_PENDING) PURE;
  // The driver's data objects (the statistics of the exchanges).
  STDMETHOD(GetDataObject)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** object) PURE;

 protected:
  ~IZeltDev_RequestData() = default;
};
QX_DECLARE_IID(IZeltDev_RequestData, 0xE4247B33, 0x1B41, 0x4B84, 0xB2, 0xA5, 0x31, 0xCD, 0xF2, 0xE3, 0x7B, 0x7B);

// The drivers of one monitor model on a master. The factory and its drivers may live in another
// process (remote proxies); the converters they are given are in-process objects of theirs.
struct IZeltDev_DriverFactory : IUnknown {
  // master: the opened IProfibus (null: every exchange fails); segment (0..63, 0: none) and
  // station (0..126) of the monitor; language: the LANGID of the error texts.
  STDMETHOD(Initialize)(QX_IN IUnknown* master, QX_IN ULONG segment, QX_IN ULONG station, QX_IN ULONG language) PURE;
  STDMETHOD(Finalize)() PURE;
  STDMETHOD(getDriver)(QX_IN LONG requestType, QX_OUT IZeltDev_RequestData** driver) PURE;
  STDMETHOD(Reserved)() PURE;  // E_NOTIMPL

 protected:
  ~IZeltDev_DriverFactory() = default;
};
QX_DECLARE_IID(IZeltDev_DriverFactory, 0x6C6A360A, 0x1AB9, 0x46C6, 0x8B, 0xDC, 0x10, 0x98, 0x2B, 0x05, 0xF4, 0x1B);
