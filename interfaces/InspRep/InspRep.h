// The inspection-results report: its request, its header, and the lists of fixed-size records
// (machines, rotations, points, elements, parameters) that the report builder fills and the
// inspection report page reads.
//
// Records are raw images of a fixed layout (little-endian, UTF-16 texts zero-terminated in fixed
// arrays). A record's list slots are presence words: 0 means no list, anything else that the
// list is there. The lists themselves are reached through the owning list's GetLists /
// GetParamItems by record index; no process pointer is ever stored in or read from a record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/unknown.h"

#pragma pack(push, 1)

// One machine (2156 bytes).
struct TInspRep_Machine_tag {
  uint32_t Reserved;         // 0
  char16_t PlantName[256];   // the plant above the machine: the report's title
  uint32_t StationCode;      // structure number of the station above the machine, or 0
  char16_t Path[512];        // the objects between plant and machine's parent, joined by "\"
  uint32_t Reserved2;        // 0
  char16_t SegmentName[256]; // the segment (shop) above the machine
  uint32_t Reserved3;        // 0
  char16_t MachineName[32];
  FILETIME TimeFrom;         // oldest data shown
  FILETIME TimeTo;           // newest data shown
  uint32_t RotItems;         // presence of the rotation list
  uint32_t Points;           // presence of the point list
  uint32_t Elements;         // presence of the element (formula) list
};

// One measurement point or model element (516 bytes).
struct TInspRep_Point_tag {
  char16_t Name[256];
  uint32_t ParamItems;  // presence of the parameter list
};
using TInspRep_Element_tag = TInspRep_Point_tag;

// One rotation (shaft speed) of a machine (648 bytes).
struct TInspRep_RotItem_tag {
  char16_t PointCode[32];
  char16_t Name[256];
  float Value;
  uint32_t HasValue;
  char16_t Unit[32];
};

// The prognosis of a parameter (20 bytes): status 1 none, 2 made; two optional results in days.
struct TInspRep_Prognosis_tag {
  int32_t Status;
  uint32_t HasFirst;
  uint32_t HasSecond;
  float First;
  float Second;
};

// One parameter line under a point or element (864 bytes).
struct TInspRep_ParamItem_tag {
  char16_t Name[256];
  float Value;
  uint32_t HasValue;
  char16_t Unit[32];
  int32_t State;  // alarm state: 0 none, 1 alarm, 2 warning, 3 absolute change, 4 relative change
  TInspRep_Prognosis_tag Prognosis;
  char16_t Region1WarningText[32];
  char16_t Region1AlarmText[32];
  char16_t Region2Text[32];
  char16_t Region3Text[32];
};

#pragma pack(pop)

static_assert(sizeof(TInspRep_Machine_tag) == 2156);
static_assert(offsetof(TInspRep_Machine_tag, PlantName) == 4);
static_assert(offsetof(TInspRep_Machine_tag, Path) == 520);
static_assert(offsetof(TInspRep_Machine_tag, SegmentName) == 1548);
static_assert(offsetof(TInspRep_Machine_tag, MachineName) == 2064);
static_assert(offsetof(TInspRep_Machine_tag, TimeFrom) == 2128);
static_assert(offsetof(TInspRep_Machine_tag, RotItems) == 2144);
static_assert(sizeof(TInspRep_Point_tag) == 516);
static_assert(sizeof(TInspRep_RotItem_tag) == 648);
static_assert(offsetof(TInspRep_RotItem_tag, Value) == 576);
static_assert(offsetof(TInspRep_RotItem_tag, Unit) == 584);
static_assert(sizeof(TInspRep_ParamItem_tag) == 864);
static_assert(offsetof(TInspRep_ParamItem_tag, State) == 584);
static_assert(offsetof(TInspRep_ParamItem_tag, Prognosis) == 588);
static_assert(offsetof(TInspRep_ParamItem_tag, Region1WarningText) == 608);
static_assert(offsetof(TInspRep_ParamItem_tag, Region3Text) == 800);

// The report's header: data type (interval kind 1, 2 or 3), interval and report time.
struct IInspRep_Header : IUnknown {
  virtual HRESULT SetDataType(QX_IN LONG type) = 0;                                  // method 3
  virtual HRESULT GetDataType(QX_OUT LONG* type) = 0;                                // method 4
  virtual HRESULT SetInterval(QX_IN const FILETIME* start, QX_IN const FILETIME* end) = 0;  // 5
  virtual HRESULT GetInterval(QX_OUT FILETIME* start, QX_OUT FILETIME* end) = 0;     // method 6
  virtual HRESULT SetReportTime(QX_IN const FILETIME* time) = 0;                     // method 7
  virtual HRESULT GetReportTime(QX_OUT FILETIME* time) = 0;                          // method 8

 protected:
  ~IInspRep_Header() = default;
};
QX_DECLARE_IID(IInspRep_Header, 0xCE7DF6AD, 0xAF15, 0x4E10, 0x95, 0x9C, 0x83, 0x23, 0x2B, 0x6E, 0x54, 0x6F);

// A list of records: the array methods, then Ary (the record storage: the first record; a list
// always keeps room for at least one) and Add (a byte copy appended, its list slots 0).
template <class Rec>
struct IInspRep_List : IBaseArray {
  virtual Rec* Ary() = 0;                              // method 9
  virtual HRESULT Add(QX_IN const Rec* record) = 0;    // method 10

 protected:
  ~IInspRep_List() = default;
};

struct IInspRep_RotItems : IInspRep_List<TInspRep_RotItem_tag> {
 protected:
  ~IInspRep_RotItems() = default;
};
QX_DECLARE_IID(IInspRep_RotItems, 0x772C5A00, 0x5914, 0x46C0, 0xA1, 0xB8, 0x99, 0x69, 0x5E, 0xBD, 0x46, 0xCF);

struct IInspRep_ParamItems : IInspRep_List<TInspRep_ParamItem_tag> {
 protected:
  ~IInspRep_ParamItems() = default;
};
QX_DECLARE_IID(IInspRep_ParamItems, 0x0F3629E6, 0x926E, 0x4B2A, 0x9D, 0xDB, 0x68, 0xED, 0xF7, 0x57, 0x86, 0x35);

// Points and elements: each record's parameter list by record index (an out null when none).
struct IInspRep_Points : IInspRep_List<TInspRep_Point_tag> {
  virtual HRESULT GetParamItems(QX_IN ULONG index, QX_OUT IInspRep_ParamItems** list) = 0;  // 11
  virtual HRESULT SetParamItems(QX_IN ULONG index, QX_IN IInspRep_ParamItems* list) = 0;    // 12

 protected:
  ~IInspRep_Points() = default;
};
QX_DECLARE_IID(IInspRep_Points, 0xAB965495, 0xD45A, 0x4BD7, 0xB2, 0x2B, 0xCE, 0xE5, 0xBB, 0x93, 0xE6, 0x37);

struct IInspRep_Elements : IInspRep_List<TInspRep_Element_tag> {
  virtual HRESULT GetParamItems(QX_IN ULONG index, QX_OUT IInspRep_ParamItems** list) = 0;  // 11
  virtual HRESULT SetParamItems(QX_IN ULONG index, QX_IN IInspRep_ParamItems* list) = 0;    // 12

 protected:
  ~IInspRep_Elements() = default;
};
QX_DECLARE_IID(IInspRep_Elements, 0x8D1560AF, 0x8512, 0x4F6F, 0x94, 0x01, 0x3E, 0x2E, 0xD2, 0xF6, 0xC1, 0x2D);

// Machines: each record's three lists by record index (any out may be null; a list that is not
// there comes back null).
struct IInspRep_Machines : IInspRep_List<TInspRep_Machine_tag> {
  virtual HRESULT GetLists(QX_IN ULONG index, QX_OUT IInspRep_RotItems** rotItems, QX_OUT IInspRep_Points** points,
                           QX_OUT IInspRep_Elements** elements) = 0;  // method 11
  virtual HRESULT SetLists(QX_IN ULONG index, QX_IN IInspRep_RotItems* rotItems, QX_IN IInspRep_Points* points,
                           QX_IN IInspRep_Elements* elements) = 0;    // method 12

 protected:
  ~IInspRep_Machines() = default;
};
QX_DECLARE_IID(IInspRep_Machines, 0x9FED7978, 0x7AA2, 0x4E0F, 0x8E, 0xC1, 0x26, 0x14, 0x6C, 0xB8, 0xAE, 0xEE);

// The request of a report: data type (1 last inspection, 2 latest data, 3 latest data within the
// interval), interval, contents (1 operating-mode, 2 vibration parameters, 4 monitoring
// formulas) and point filter (1 only points with alarms or warnings, 2 all points).
struct IInspRep_ReqPrms : IUnknown {
  virtual HRESULT SetDataType(QX_IN LONG type) = 0;                                       // 3
  virtual HRESULT GetDataType(QX_OUT LONG* type) = 0;                                     // 4
  virtual HRESULT SetInterval(QX_IN const FILETIME* start, QX_IN const FILETIME* end) = 0;  // 5
  virtual HRESULT GetInterval(QX_OUT FILETIME* start, QX_OUT FILETIME* end) = 0;          // 6
  virtual HRESULT Reserved1(QX_IN LONG value) = 0;                                        // 7
  virtual HRESULT Reserved2(QX_IN LONG value) = 0;                                        // 8
  virtual HRESULT SetComposition(QX_IN LONG mask) = 0;                                    // 9
  virtual HRESULT GetComposition(QX_OUT LONG* mask) = 0;                                  // 10
  virtual HRESULT SetAlarmFilter(QX_IN LONG filter) = 0;                                  // 11
  virtual HRESULT GetAlarmFilter(QX_OUT LONG* filter) = 0;                                // 12

 protected:
  ~IInspRep_ReqPrms() = default;
};
QX_DECLARE_IID(IInspRep_ReqPrms, 0xB8577773, 0xB954, 0x4406, 0x88, 0x23, 0x39, 0xA1, 0xDE, 0x56, 0x9B, 0x18);

// The locale of a request (the language the report's texts are made in).
struct IInspLocaleInfo : IUnknown {
  virtual HRESULT SetLocaleID(QX_IN LONG lcid) = 0;   // method 3
  virtual HRESULT GetLocaleID(QX_OUT LONG* lcid) = 0;  // method 4

 protected:
  ~IInspLocaleInfo() = default;
};
QX_DECLARE_IID(IInspLocaleInfo, 0xF10698B2, 0x6A25, 0x440B, 0xB8, 0x19, 0x73, 0x58, 0xC8, 0x94, 0xFF, 0x96);

struct IEventHandler;

// The builder of the inspection-results report. It builds in a thread of its own and tells the
// sink advised: EvDataChanged type 3 with an IIntScalar progress 0-100 (every `period` ms), type 3
// with an IARVGetErrorInfo when the build failed, type 2 with the result object when the data are
// ready. Once Unadvise returns, the sink is called no more.
struct IInspRep_DAO : IUnknown {
  // The cookie comes back 0; E_FAIL when a sink is advised already.
  virtual HRESULT Advise(QX_IN IEventHandler* sink, QX_IN DWORD period, QX_OUT DWORD* cookie,
                         QX_IN QX_UNIQUE IUnknown* extra) = 0;                      // method 3
  // Starts the build of the request (E_FAIL for another cookie); S_OK when it started.
  virtual HRESULT Start(QX_IN DWORD cookie, QX_IN IInspRep_ReqPrms* request) = 0;  // method 4
  virtual HRESULT Stop(QX_IN DWORD cookie) = 0;                                     // method 5
  virtual HRESULT Unadvise(QX_IN DWORD cookie) = 0;                                 // method 6

 protected:
  ~IInspRep_DAO() = default;
};

// The report builder and the classes of the report.
QX_DECLARE_IID(IInspRep_DAO, 0x19FA4BCA, 0x24BE, 0x498E, 0x81, 0xC3, 0xBC, 0x70, 0x56, 0xF6, 0xD8, 0x08);
DEFINE_GUID(CLSID_InspRep_DAO, 0x58BDBBB2, 0x864C, 0x4CD8, 0x89, 0x21, 0x34, 0xBE, 0xFF, 0x19, 0xC0, 0xB0);
DEFINE_GUID(CLSID_InspRep_ReqPrms, 0x76A06C54, 0x7AE4, 0x4DC3, 0xB7, 0x63, 0x05, 0xAC, 0xE3, 0x66, 0x87, 0xE9);
DEFINE_GUID(CLSID_InspRep, 0x959260B9, 0xE77B, 0x4594, 0x80, 0x93, 0x55, 0x73, 0x22, 0xF0, 0x54, 0x56);
DEFINE_GUID(CLSID_InspRep_Points, 0x3CFA6BAA, 0xE11A, 0x443C, 0x8C, 0x93, 0x61, 0x8B, 0x89, 0x6A, 0x73, 0x5D);
DEFINE_GUID(CLSID_InspRep_Elements, 0x05CF1B57, 0x8DD3, 0x4B76, 0xA4, 0x74, 0x65, 0xC5, 0x44, 0x47, 0xF0, 0xCC);
DEFINE_GUID(CLSID_InspRep_RotItems, 0x0B52B819, 0x9031, 0x4DA2, 0xBC, 0xBE, 0x4E, 0x27, 0xDA, 0x19, 0xEC, 0x71);
DEFINE_GUID(CLSID_InspRep_ParamItems, 0xB4B76B4E, 0x584B, 0x4FEB, 0x94, 0xC9, 0xAF, 0x7F, 0xEB, 0xDD, 0x13, 0x4B);
