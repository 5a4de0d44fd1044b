// SurveyGather: the data objects that pass between the parts of online collection (the event of
// the collector manager, the two channel settings objects, the system configuration of a device)
// and the online device template, the settings object of every online device container object.
//
// The four value objects travel by value (IMarshal, little-endian):
//   event             kind (4), value (4), caption and text as text items
//   channel settings  point properties, signal properties as interface items
//   system config     vibration map, tacho map: each a count, then per entry in ascending channel
//                     order a channel byte and an interface item
// A text item is a byte count n = 2 x (characters + 1) and the UTF-16 text with its zero; 0 for a
// text never set. An interface item is a presence word (0: none) and the object's packet as
// IUnknown.
#pragma once

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/guid.h"
#include "qx/storage.h"
#include "qx/types.h"
#include "qx/unknown.h"
#include "qxcont/records.h"
#include "qxdatcls/templates.h"

DEFINE_GUID(CLSID_CSurveyGather_SysCfg_Impl, 0x06ABADBC, 0x7876, 0x46EC, 0xBA, 0xFC, 0xA9, 0x65, 0x4B, 0x61, 0xBD,
            0x21);
DEFINE_GUID(CLSID_CSurveyGather_WavePoint_Settings_Impl, 0x985F4D3E, 0xBAF4, 0x4381, 0xBD, 0xAC, 0x93, 0x18, 0x5D,
            0x3C, 0x9C, 0xE9);
DEFINE_GUID(CLSID_CSurveyGather_Point_Settings_Impl, 0xF3CE74C2, 0x3D09, 0x4114, 0xB9, 0xC1, 0xE9, 0xFF, 0xFF, 0x2A,
            0x8D, 0xC1);
DEFINE_GUID(CLSID_CSurveyGather_Event_Impl, 0x7779C61E, 0xC513, 0x4E4B, 0xBB, 0xE1, 0x38, 0x2A, 0x1B, 0x5A, 0xFA,
            0x9C);
DEFINE_GUID(CLSID_OnLineDeviceTemplate, 0x2884623C, 0x2D5D, 0x4F4B, 0x9B, 0xAB, 0x62, 0x2C, 0x25, 0xC7, 0x9F, 0x01);

// Event kinds.
inline constexpr LONG SURVEYGATHER_EVENT_SUCCESS = 0;
inline constexpr LONG SURVEYGATHER_EVENT_FATAL = 1;  // the manager's worker failed
inline constexpr LONG SURVEYGATHER_EVENT_TASK_ERROR = 2;
inline constexpr LONG SURVEYGATHER_EVENT_PROGRESS = 3;

// Text getters hand out a copy in task memory (the caller frees it); null setters E_INVALIDARG.
struct ISurveyGather_Event : IUnknown {
  STDMETHOD(GetKind)(QX_OUT LONG* kind) PURE;
  STDMETHOD(SetKind)(QX_IN LONG kind) PURE;
  STDMETHOD(GetValue)(QX_OUT LONG* value) PURE;
  STDMETHOD(SetValue)(QX_IN LONG value) PURE;
  STDMETHOD(GetCaption)(QX_OUT LPWSTR* caption) PURE;
  STDMETHOD(SetCaption)(QX_IN LPCWSTR caption) PURE;
  STDMETHOD(GetText)(QX_OUT LPWSTR* text) PURE;
  STDMETHOD(SetText)(QX_IN LPCWSTR text) PURE;

 protected:
  ~ISurveyGather_Event() = default;
};
QX_DECLARE_IID(ISurveyGather_Event, 0x3460DD23, 0x5141, 0x445E, 0xA7, 0x12, 0xB5, 0x67, 0x0E, 0xA5, 0xE9, 0x96);

// The two property objects of the plant model for one device channel. Setters: E_INVALIDARG for
// null, the old object released. Getters: E_INVALIDARG for a null out, E_POINTER when empty.
struct ISurveyGather_WavePoint_Settings : IUnknown {
  STDMETHOD(SetPointProps)(QX_IN IUnknown* props) PURE;  // IZeltDict_PointProp
  STDMETHOD(GetPointProps)(QX_IN REFIID iid, QX_OUT void** ppv) PURE;
  STDMETHOD(SetSignalProps)(QX_IN IUnknown* props) PURE;  // IZeltDict_WaveProp2 of the point's Wave
  STDMETHOD(GetSignalProps)(QX_IN REFIID iid, QX_OUT void** ppv) PURE;

 protected:
  ~ISurveyGather_WavePoint_Settings() = default;
};
QX_DECLARE_IID(ISurveyGather_WavePoint_Settings, 0x2E3110B7, 0x3AE1, 0x49D6, 0x8E, 0xB1, 0xC1, 0xC7, 0x44, 0x20, 0x3A,
               0x4E);

struct ISurveyGather_Point_Settings : IUnknown {
  STDMETHOD(SetPointProps)(QX_IN IUnknown* props) PURE;  // IZeltDict_PointProp
  STDMETHOD(GetPointProps)(QX_IN REFIID iid, QX_OUT void** ppv) PURE;
  STDMETHOD(SetSignalProps)(QX_IN IUnknown* props) PURE;  // IZeltDict_ParamProp of the point's Parameter
  STDMETHOD(GetSignalProps)(QX_IN REFIID iid, QX_OUT void** ppv) PURE;

 protected:
  ~ISurveyGather_Point_Settings() = default;
};
QX_DECLARE_IID(ISurveyGather_Point_Settings, 0xE75E6451, 0xFFF1, 0x416C, 0xB3, 0x48, 0x1A, 0x9A, 0x70, 0x46, 0xC3,
               0x01);

inline constexpr ULONG SURVEYGATHER_VIBRO_CHANNELS = 16;
inline constexpr ULONG SURVEYGATHER_TACHO_CHANNELS = 3;

// Which settings object serves vibration channel 1..16 and tacho channel 1..3 (only the low byte
// of a number counts). E_INVALIDARG for another number, a null object or a null out; E_POINTER
// for a channel without an entry.
struct ISurveyGather_SysCfg : IUnknown {
  STDMETHOD(SetVibroChannel)(QX_IN ULONG channel, QX_IN IUnknown* settings) PURE;
  STDMETHOD(GetVibroChannel)(QX_IN ULONG channel, QX_IN REFIID iid, QX_OUT void** ppv) PURE;
  STDMETHOD(SetTachoChannel)(QX_IN ULONG channel, QX_IN IUnknown* settings) PURE;
  STDMETHOD(GetTachoChannel)(QX_IN ULONG channel, QX_IN REFIID iid, QX_OUT void** ppv) PURE;

 protected:
  ~ISurveyGather_SysCfg() = default;
};
QX_DECLARE_IID(ISurveyGather_SysCfg, 0xABE9110C, 0x64B6, 0x4ED5, 0x89, 0xCE, 0x3C, 0x45, 0x0E, 0x5F, 0x32, 0xE3);

// ---- Online device template ----

// The device's bus link, handed out by address and changed in place (16 bytes).
struct TOnLineDeviceLink {
  ULONG Port;  // also the template's identifier
  ULONG Address;
  ULONG Segment;
  ULONG BaudRate;
};
static_assert(sizeof(TOnLineDeviceLink) == 16);

// A byte block in task memory.
struct TOnLineDeviceBlock {
  ULONG size;
  BYTE* data;
};

// The parts of an object's data kept in its shared and its private storage.
struct ISharedStreamData : IUnknown {
  STDMETHOD_(ULONG, GetSharedSize)() PURE;
  STDMETHOD(LoadShared)(QX_IN IStream* stream) PURE;
  STDMETHOD(SaveShared)(QX_IN IStream* stream) PURE;

 protected:
  ~ISharedStreamData() = default;
};
QX_DECLARE_IID(ISharedStreamData, 0xB054EC15, 0x96EE, 0x41C9, 0x9F, 0x05, 0x2D, 0xEB, 0x50, 0x7A, 0x78, 0xE4);

struct IPrivateStreamData : IUnknown {
  STDMETHOD_(ULONG, GetPrivateSize)() PURE;
  STDMETHOD(LoadPrivate)(QX_IN IStream* stream) PURE;
  STDMETHOD(SavePrivate)(QX_IN IStream* stream) PURE;

 protected:
  ~IPrivateStreamData() = default;
};
QX_DECLARE_IID(IPrivateStreamData, 0xA5BCCA7B, 0x6324, 0x48D5, 0xA6, 0x48, 0x7D, 0x48, 0x02, 0x9B, 0xD7, 0x32);

// The settings of an online device container object. The identifier is the link's Port
// (CH_STRUCT_id); there is no parent (-1, E_NOTIMPL). Set-once fields (device type, machine-shop
// flag, the three channel counts) answer S_OK the first time, S_FALSE and no change after; a
// count gives that many INVALID_OBJID entries, changed in place through the array's address.
// Text getters return the template's own text (never null).
inline constexpr ULONG CH_ONLINEDEV_port = CH_STRUCT_id;

struct IOnLineDeviceTemplate : IStructTemplate {
  STDMETHOD_(ULONG*, GetAttribute)() PURE;
  STDMETHOD_(TOnLineDeviceLink*, GetLink)() PURE;
  STDMETHOD_(LONG, GetDeviceTypeID)() PURE;
  STDMETHOD(SetDeviceTypeID)(QX_IN LONG id) PURE;
  STDMETHOD_(BOOL, GetIsInWorkShopSystem)() PURE;
  STDMETHOD(SetIsInWorkShopSystem)(QX_IN BOOL value) PURE;
  STDMETHOD_(LPCWSTR, GetBitmapName)() PURE;
  STDMETHOD(SetBitmapName)(QX_IN QX_UNIQUE LPCWSTR name) PURE;
  STDMETHOD_(LPCWSTR, GetSerialNumber)() PURE;
  STDMETHOD(SetSerialNumber)(QX_IN QX_UNIQUE LPCWSTR serial) PURE;
  STDMETHOD_(ULONG, GetVibroCount)() PURE;
  STDMETHOD(SetVibroCount)(QX_IN ULONG count) PURE;
  STDMETHOD_(OBJID*, GetVibroChannels)() PURE;
  STDMETHOD_(ULONG, GetTachoCount)() PURE;
  STDMETHOD(SetTachoCount)(QX_IN ULONG count) PURE;
  STDMETHOD_(OBJID*, GetTachoChannels)() PURE;
  STDMETHOD_(ULONG, GetParamsCount)() PURE;
  STDMETHOD(SetParamsCount)(QX_IN ULONG count) PURE;
  STDMETHOD_(OBJID*, GetParamsChannels)() PURE;
  // A copy of the block in task memory (the caller frees data); E_INVALIDARG for a null out.
  STDMETHOD(GetModelData)(QX_OUT TOnLineDeviceBlock* block) PURE;
  // Keeps a copy of the bytes, releasing the block held before.
  STDMETHOD(SetModelData)(QX_IN TOnLineDeviceBlock block) PURE;
  STDMETHOD(GetData)(QX_OUT TOnLineDeviceBlock* block) PURE;
  STDMETHOD(SetData)(QX_IN TOnLineDeviceBlock block) PURE;

 protected:
  ~IOnLineDeviceTemplate() = default;
};
QX_DECLARE_IID(IOnLineDeviceTemplate, 0xD7983B4A, 0x5381, 0x42D9, 0xAA, 0xCA, 0xAB, 0x5F, 0xD3, 0x70, 0xA9, 0xB0);

// ---- Inspection, trend and orbit converters of the 41x monitors, and the inspection writer
// (SurveyGatherSup) ----

DEFINE_GUID(CLSID_DeviceConverterInsp410, 0x88FA68EE, 0x1241, 0x4986, 0xB4, 0xAA, 0xA2, 0x06, 0x42, 0xBA, 0x5D, 0x3F);
DEFINE_GUID(CLSID_DeviceConverterInsp411, 0x57CFD151, 0x3236, 0x4DD9, 0xA1, 0x68, 0x78, 0x04, 0x64, 0x7C, 0x7C, 0xBB);
DEFINE_GUID(CLSID_DeviceConverterOrbit410, 0xFEBE2775, 0x9219, 0x4605, 0x85, 0x85, 0x9E, 0x33, 0x02, 0x6A, 0x18,
            0xD0);
DEFINE_GUID(CLSID_DeviceConverterOrbit411, 0xA8CA111E, 0xB78B, 0x4B92, 0xB8, 0xA7, 0x33, 0x08, 0x94, 0xD6, 0xCC,
            0x06);
DEFINE_GUID(CLSID_DeviceConverterTrend410, 0x3314E1E4, 0x72E8, 0x41C8, 0xBD, 0xFA, 0x6D, 0x67, 0x05, 0xA2, 0xE2,
            0x58);
DEFINE_GUID(CLSID_DeviceConverterTrend411, 0x50A6B4D1, 0x5CCC, 0x41DF, 0x9C, 0xE1, 0x24, 0xA0, 0x3E, 0xC2, 0x39,
            0x14);
DEFINE_GUID(CLSID_SurveyGatherDAO, 0xE724A50D, 0x9EF1, 0x4DD2, 0x9B, 0x0F, 0x4A, 0x7E, 0x8F, 0x14, 0x9C, 0x82);

// Errors of the converters (message table of SurveyGatherSup).
inline constexpr HRESULT SURVEYGATHER_E_NO_WAVE = static_cast<HRESULT>(0xEE000001);
inline constexpr HRESULT SURVEYGATHER_E_NO_ROTATION = static_cast<HRESULT>(0xEE000002);
inline constexpr HRESULT SURVEYGATHER_E_CHANNEL = static_cast<HRESULT>(0xEE000003);
inline constexpr HRESULT SURVEYGATHER_E_NOT_MEASURED = static_cast<HRESULT>(0xEE000004);
inline constexpr HRESULT SURVEYGATHER_E_NO_NODE_ID = static_cast<HRESULT>(0xEE000005);
inline constexpr HRESULT SURVEYGATHER_E_NO_NODE = static_cast<HRESULT>(0xEE000006);
inline constexpr HRESULT SURVEYGATHER_E_NODE_CONFIG = static_cast<HRESULT>(0xEE000007);
inline constexpr HRESULT SURVEYGATHER_E_SYNC = static_cast<HRESULT>(0xEE000008);
inline constexpr HRESULT SURVEYGATHER_E_NOT_CONFIGURED = static_cast<HRESULT>(0xEE000009);
inline constexpr HRESULT SURVEYGATHER_E_NO_DEVICE_CFG = static_cast<HRESULT>(0xEE00000A);
inline constexpr HRESULT SURVEYGATHER_E_TOO_MANY_SAMPLES = static_cast<HRESULT>(0xEE00000B);
// A converter method that logged an error.
inline constexpr HRESULT SURVEYGATHER_E_CONVERSION = static_cast<HRESULT>(0xEE0B0003);

// The monitor's configuration as read from it, handed to a converter before each read. kind
// names the configuration's interface (it is not examined); the object answers
// IZeltDev_StationaryCfg. The previous object is released.
struct ICollectorStationaryCfg : IUnknown {
  STDMETHOD(SetStationaryCfg)(QX_IN REFGUID kind, QX_IN IUnknown* config) PURE;

 protected:
  ~ICollectorStationaryCfg() = default;
};
QX_DECLARE_IID(ICollectorStationaryCfg, 0xE6E7BED0, 0x74AE, 0x4296, 0x8A, 0xFD, 0x54, 0xD1, 0xBD, 0xA1, 0x9F, 0x0C);

// The inspection writer: hands a finished inspection (IInspection2Data) to the container's
// inspection-processing object and follows its progress events.
struct ISurveyGatherDAO : IUnknown {
  // The hand-over's result (E_PENDING while the processing object is busy).
  STDMETHOD(WriteInspection)(QX_IN IUnknown* inspection) PURE;
  STDMETHOD(Reserved)() PURE;  // S_OK
  // 1 when the last WriteInspection handed the inspection over, else 0.
  STDMETHOD(IsWritten)(QX_OUT LONG* written) PURE;
  // The type of the last progress event of the hand-over under way.
  STDMETHOD(GetLastEvent)(QX_OUT LONG* type) PURE;
  // The result of the last WriteInspection (S_OK before the first); the error-information object
  // is left untouched.
  STDMETHOD(GetLastResult)(QX_OUT HRESULT* result, QX_OUT IUnknown** errorInfo) PURE;

 protected:
  ~ISurveyGatherDAO() = default;
};
QX_DECLARE_IID(ISurveyGatherDAO, 0x5ECA3769, 0x7E1E, 0x4B33, 0x8B, 0xE8, 0xAE, 0x98, 0xBC, 0x84, 0x8A, 0x44);

// ---- Collector manager (SurveyGatherOb) ----

// Drives one online monitor for one client at a time: each command runs as a task on the
// manager's worker thread, and states, progress, data and results reach the advised handlers as
// events (IEventHandler::EvDataChanged with a null sender; type 1 the device configuration, 2 a
// data object, 3 an event object ISurveyGather_Event or an IIntScalar progress in percent, 0 a
// keep-alive without object after a minute of silence).
DEFINE_GUID(CLSID_CSurveyGatherOb_Impl, 0x993309CB, 0x75F9, 0x4B89, 0x96, 0x39, 0x0A, 0x01, 0xB3, 0x53, 0x90, 0x0F);

struct IEventHandler;

enum EN_COMPONENT_STATE : LONG {
  EN_COMPONENT_STATE_NOT_INITIALIZED = 0,
  EN_COMPONENT_STATE_INITIALIZED = 1,
  EN_COMPONENT_STATE_CONNECTING = 2,
  EN_COMPONENT_STATE_CONNECTED = 3,
  EN_COMPONENT_STATE_SYNC_TIME = 4,
  EN_COMPONENT_STATE_INSPECT = 5,
};

// Handler kinds of ISurveyGather_EventSource.
inline constexpr ULONG SURVEYGATHER_HANDLER_SERVER = 0;
inline constexpr ULONG SURVEYGATHER_HANDLER_CLIENT = 1;

// Event types of EvDataChanged.
inline constexpr DWORD SURVEYGATHER_EVENT_KEEPALIVE = 0;
inline constexpr DWORD SURVEYGATHER_EVENT_CONFIGURATION = 1;
inline constexpr DWORD SURVEYGATHER_EVENT_DATA = 2;
inline constexpr DWORD SURVEYGATHER_EVENT_STATE = 3;

// Errors of the manager (message table of SurveyGatherOb, which also holds the event texts
// 0xEE000004 to 0xEE00001D).
inline constexpr HRESULT SURVEYGATHEROB_E_BAD_PARAMETERS = static_cast<HRESULT>(0xEE000001);
inline constexpr HRESULT SURVEYGATHEROB_E_MISUSE = static_cast<HRESULT>(0xEE000002);
inline constexpr HRESULT SURVEYGATHEROB_E_NO_CONNECTION = static_cast<HRESULT>(0xEE000003);
inline constexpr HRESULT SURVEYGATHEROB_E_IN_USE = static_cast<HRESULT>(0xEE000013);
inline constexpr HRESULT SURVEYGATHEROB_E_PORT = static_cast<HRESULT>(0xEE000014);

// The collection chain of the monitor. The three interface ids must be those of
// IZeltDev_DriverFactory, IZeltDev_Converter and ISurveyGatherDAO, and the factory and the writer
// must be given (else 0xEE000001); 0xEE000002 unless the manager is not initialised. Port
// settings (IProfibusCfg), converters and targets are optional. language: the LANGID of the
// texts (0: the user's language).
struct ISurveyGather_Mgr : IUnknown {
  STDMETHOD(Initialize)(QX_IN QX_UNIQUE IUnknown* portSettings, QX_IN BYTE segment, QX_IN BYTE station,
                        QX_IN QX_UNIQUE const IID* factoryIid, QX_IN QX_UNIQUE IUnknown* factory,
                        QX_IN QX_UNIQUE const IID* converterIid, QX_IN QX_UNIQUE IUnknown* inspectionConverter,
                        QX_IN QX_UNIQUE IUnknown* paramsEDConverter, QX_IN QX_UNIQUE IUnknown* configConverter,
                        QX_IN QX_UNIQUE const IID* writerIid, QX_IN QX_UNIQUE IUnknown* writer,
                        QX_IN QX_UNIQUE IUnknown* inspectionTarget, QX_IN QX_UNIQUE IUnknown* paramsEDTarget,
                        QX_IN QX_UNIQUE IUnknown* configTarget, QX_IN ULONG language) PURE;
  // Ends the running task and lets every link and handler go (state 0). Always S_OK.
  STDMETHOD(Finalize)() PURE;

 protected:
  ~ISurveyGather_Mgr() = default;
};
QX_DECLARE_IID(ISurveyGather_Mgr, 0x23362241, 0xB226, 0x45CE, 0xAD, 0x76, 0xA9, 0xBE, 0x43, 0x12, 0xAE, 0xA6);

struct ISurveyGather_Mgr2 : ISurveyGather_Mgr {
  // The orbit and trend converters (each kept only if given), in any state; the id must be
  // that of IZeltDev_Converter (else 0xEE000001).
  STDMETHOD(Initialize2)(QX_IN QX_UNIQUE const IID* converterIid, QX_IN QX_UNIQUE IUnknown* orbitConverter,
                         QX_IN QX_UNIQUE IUnknown* trendConverter) PURE;

 protected:
  ~ISurveyGather_Mgr2() = default;
};
QX_DECLARE_IID(ISurveyGather_Mgr2, 0x00C56CD6, 0xA8CB, 0x4D70, 0x9E, 0x2A, 0x3D, 0x1B, 0x2F, 0x34, 0x1E, 0xF7);

// The two handlers: kind 0 the server's, kind 1 the client's. The slot of a kind belongs to the
// caller that advised it; a slot whose handler has gone away counts as free.
struct ISurveyGather_EventSource : IUnknown {
  // 0xEE000002 for another kind, E_INVALIDARG for a null handler, 0xEE000013 outside state 1 or
  // when a live handler holds the slot.
  STDMETHOD(Advise)(QX_IN ULONG kind, QX_IN QX_UNIQUE IEventHandler* handler) PURE;
  // S_OK for an empty slot; 0xEE000002 for another kind; 0xEE000013 for a slot of another caller.
  STDMETHOD(Unadvise)(QX_IN ULONG kind) PURE;

 protected:
  ~ISurveyGather_EventSource() = default;
};
QX_DECLARE_IID(ISurveyGather_EventSource, 0xB4C5D97F, 0x7F19, 0x4021, 0xB3, 0xCE, 0x42, 0x95, 0x6A, 0xDC, 0xA1, 0xF8);

// Commands. A task command answers at once (E_ABORT in a wrong state, or unless both handlers
// are advised) and reports through the events.
struct ISurveyGather_Control : IUnknown {
  STDMETHOD(Connect)() PURE;            // state 1 -> 2, then 3 (or 1 on failure)
  STDMETHOD(SetupTime)() PURE;          // 3 -> 4, then 3
  STDMETHOD(CollectInspection)() PURE;  // 3 -> 5, then 3
  STDMETHOD(Disconnect)() PURE;         // any -> 1; S_OK
  // S_FALSE unless a task is running in state 2, 4 or 5; else waits until it has ended.
  STDMETHOD(Cancel)() PURE;

 protected:
  ~ISurveyGather_Control() = default;
};
QX_DECLARE_IID(ISurveyGather_Control, 0xAB9E73DC, 0x214E, 0x4DDE, 0xB2, 0x5A, 0x6C, 0xC1, 0x34, 0x3C, 0x59, 0x22);

struct ISurveyGather_Control2 : ISurveyGather_Control {
  // The target replaces the previous one of its kind even when the start is refused.
  STDMETHOD(ReadTrend)(QX_IN QX_UNIQUE IUnknown* target) PURE;  // 3 -> 5, then 3
  STDMETHOD(ReadOrbit)(QX_IN QX_UNIQUE IUnknown* target) PURE;  // 3 -> 5, then 3

 protected:
  ~ISurveyGather_Control2() = default;
};
QX_DECLARE_IID(ISurveyGather_Control2, 0x08D18BA1, 0x7715, 0x4E29, 0xA6, 0x0E, 0x9D, 0xA3, 0x38, 0x0C, 0xB3, 0x64);
