// What the framework, the container runtime and the container use of the container object
// classes: classes relied on by identity, their component categories, the event log, the
// reference data, the data storage of measurement objects, shortcuts and run objects.
#pragma once

#include "qx/unknown.h"
#include "qxclass/classids.h"
#include "qxcont/records.h"

// The class ids of the container object classes are in qxclass/classids.h.

// ---- Component categories of container object classes ----
// (the all-objects category CATID_ARV_ContainerObject is in qxcont/guids.h)
DEFINE_GUID(CATID_StructureNode, 0x1FB8ACC0, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CATID_DataStorage, 0x1DEB3220, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CATID_DataProcessing, 0x1ECD59E0, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CATID_ParamRegion, 0x7C080191, 0x2509, 0x11D5, 0x80, 0x50, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// ---- Event log ----

struct IWriteEventLog : IUnknown {
  // Records one event: type word, message id and category id (string ids of the default
  // resource library), message text, source (object path) text, a second text, the HRESULT, a
  // further value and a third text. Every text may be null. A failure: the record was not kept.
  STDMETHOD(Write)(QX_IN DWORD dwType, QX_IN DWORD dwMessageId, QX_IN DWORD dwCategoryId, QX_IN QX_UNIQUE LPCWSTR pszText,
                   QX_IN QX_UNIQUE LPCWSTR pszSource, QX_IN QX_UNIQUE LPCWSTR pszText2, QX_IN HRESULT hrResult,
                   QX_IN DWORD dwValue, QX_IN QX_UNIQUE LPCWSTR pszText3) PURE;
  // Room for that many records (16 to 65,534; other counts E_INVALIDARG).
  STDMETHOD(SetSize)(QX_IN DWORD dwRecords) PURE;
  STDMETHOD(Clear)() PURE;

 protected:
  ~IWriteEventLog() = default;
};
QX_DECLARE_IID(IWriteEventLog, 0xE70477C1, 0x3A7B, 0x11D3, 0xAD, 0x0D, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Reading an event log: the records newest first, as an event list (IEventLog_EnumEvents of
// the data classes).
struct IReadEventLog : IUnknown {
  // Records not later than the time (a FILETIME as a signed 64-bit number), at most dwCount,
  // whose type has every bit in dwTypeMask (or any type with the mask 0xFFFFFF00) and whose
  // source name matches one of the patterns ("*" any run, "?" one character, the whole name);
  // no patterns (nPatterns 0): any source. The list goes to *ppEnum (IEventLog_EnumEvents).
  STDMETHOD(Read)(QX_IN LONGLONG llTime, QX_IN DWORD dwCount, QX_IN DWORD dwReserved, QX_IN DWORD dwTypeMask,
                  QX_IN QX_SIZE_IS(nPatterns) const LPCWSTR* ppszPatterns, QX_IN DWORD nPatterns,
                  QX_OUT IUnknown** ppEnum) PURE;
  // The newest record's time; S_FALSE (and 0) when the log is empty.
  STDMETHOD(GetLastTime)(QX_OUT LONGLONG* pllTime) PURE;
  // The capacity in records.
  STDMETHOD(GetSize)(QX_OUT DWORD* pdwRecords) PURE;

 protected:
  ~IReadEventLog() = default;
};
QX_DECLARE_IID(IReadEventLog, 0xD4ED4671, 0x35D4, 0x11D3, 0xAD, 0x09, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// A handler record kept by TUnknownContainerObject and filled by the object classes. The base
// only releases the interface each record holds; classes extend the record by deriving from it.
struct tagOCHandler {
  IUnknown* pHandler;
};

// ---- Reference data ----

// The reference-data global object (CLSID_RefData): a reference table by its kind identifier
// (the table interface's IID), in a language. E_NOTIMPL for an unknown kind.
struct IQueryRefData : IUnknown {
  STDMETHOD(QueryRefData)(QX_IN DWORD dwLanguage, QX_IN DWORD dwArgument, QX_IN QX_UNIQUE IUnknown* pFilter,
                          QX_IN REFGUID kind, QX_OUT QX_IID_IS(kind) void** ppv) PURE;

 protected:
  ~IQueryRefData() = default;
};
QX_DECLARE_IID(IQueryRefData, 0xC9021FD0, 0x7B3C, 0x11D5, 0x80, 0xBA, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// ---- Data storage of measurement objects ----

struct IDataStorage : IUnknown {
  // The latest record of the unnamed real-time trend (the object's current data).
  STDMETHOD(GetTrend)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(PutData)(QX_IN IUnknown* pData, QX_IN DWORD dwFlags) PURE;
  STDMETHOD(GetDataTemplate)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(SetDataTemplate)(QX_IN IUnknown* pTemplate) PURE;

 protected:
  ~IDataStorage() = default;
};
QX_DECLARE_IID(IDataStorage, 0x794C2F81, 0x3F41, 0x11D3, 0xAD, 0x11, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// ---- Archive database node ----

// Objects of the database layer working on the archive's database: its connection, command and
// record-set classes, created by the archive node for the caller.
struct IARV_ADODB_Factory : IUnknown {
  STDMETHOD(CreateConnection)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(CreateCommand)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(CreateRecordset)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;

 protected:
  ~IARV_ADODB_Factory() = default;
};
QX_DECLARE_IID(IARV_ADODB_Factory, 0xECB339C7, 0x1E5A, 0x45F5, 0xBE, 0xB5, 0x25, 0xC7, 0x97, 0xE2, 0x85, 0xE0);

// ---- Shortcuts, run objects, object interfaces ----

struct IShortcut : IUnknown {
  STDMETHOD(OpenTarget)(QX_IN QX_UNIQUE IUnknown* pOuter, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv,
                        QX_IN DWORD dwMode) PURE;
  STDMETHOD(SetTarget)(QX_IN const OBJID* pTarget) PURE;
  STDMETHOD(GetTarget)(QX_OUT OBJID* pTarget) PURE;
  STDMETHOD(GetTargetClass)(QX_OUT GUID* pClass) PURE;

 protected:
  ~IShortcut() = default;
};
QX_DECLARE_IID(IShortcut, 0xC5FF63FD, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Of an object that wants to know the shortcuts pointing at it (a shortcut opens its target for
// it and tells it; a target that does not answer is not told).
struct IShortcutSource : IUnknown {
  // The shortcut now points at this object.
  STDMETHOD(ShortcutAttached)(QX_IN const OBJID* pShortcut) PURE;  // method 1
  // The shortcut is being deleted.
  STDMETHOD(ShortcutDetached)(QX_IN const OBJID* pShortcut) PURE;

 protected:
  ~IShortcutSource() = default;
};
QX_DECLARE_IID(IShortcutSource, 0xEBA0F371, 0x9CC4, 0x11D3, 0xAD, 0x79, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IRunObject : IUnknown {
  STDMETHOD(Start)() PURE;
  // Method 2 is not called by the container; its contract belongs to the run-object classes.
  STDMETHOD(Reserved)() PURE;
  STDMETHOD(Stop)() PURE;

 protected:
  ~IRunObject() = default;
};
QX_DECLARE_IID(IRunObject, 0xC5FF63F2, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Of the root object: a helper object of that class bound to the object (IObjectInterfaceInit).
struct IObjectInterface : IUnknown {
  STDMETHOD(GetObjectInterface)(QX_IN REFCLSID clsid, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;

 protected:
  ~IObjectInterface() = default;
};
QX_DECLARE_IID(IObjectInterface, 0x9867E100, 0xB0E0, 0x11D5, 0x81, 0x12, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// ---- Plants root: the schedule of automatic inspections ----

// The container's schedule of automatic inspections: count per day (1 to 4) and the first time
// of day (a FILETIME whose time of day is used). The plants root keeps one scheduled task per
// container in step with it.
struct IScheduledInspConfig : IUnknown {
  // The schedule state when it is not 0 (1: not yet in step, else the HRESULT of the last failed
  // attempt); otherwise S_FALSE without a schedule and S_OK with one whose task is in place.
  STDMETHOD(GetScheduleState)() PURE;
  STDMETHOD(ClearSchedule)() PURE;
  // E_PENDING unless GetScheduleState answers S_OK.
  STDMETHOD(GetSchedule)(QX_OUT DWORD* pdwCountPerDay, QX_OUT FILETIME* pFirstTime) PURE;
  // E_INVALIDARG (nothing changed) unless 1 <= count <= 4 and the first time's time of day is
  // at most the period (24 / count hours) less one second.
  STDMETHOD(SetSchedule)(QX_IN DWORD dwCountPerDay, QX_IN DWORD dwFirstTimeLow, QX_IN DWORD dwFirstTimeHigh) PURE;

 protected:
  ~IScheduledInspConfig() = default;
};
QX_DECLARE_IID(IScheduledInspConfig, 0x59A73C84, 0xCDA8, 0x4E7D, 0xAE, 0xEB, 0xB6, 0xE0, 0xEB, 0x84, 0xEC, 0xC2);

// ---- Panel object ----

struct IEnumPanelControlData;

// The controls of a panel page (placement records of the data classes).
struct IPanelObject : IUnknown {
  // The panel's own list (counted): changes made through it are stored by the next SetControls
  // or text import only.
  STDMETHOD(GetControls)(QX_OUT IEnumPanelControlData** ppList) PURE;
  // Replaces the list by copies of the given list's records, in its order, and stores it.
  STDMETHOD(SetControls)(QX_IN IEnumPanelControlData* pList) PURE;

 protected:
  ~IPanelObject() = default;
};
QX_DECLARE_IID(IPanelObject, 0xD4FA2D91, 0x5EBC, 0x11D3, 0xAD, 0x33, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
