// The diagnostic report: the report object with its list of segment (shop) records, the machines
// of a segment, the state and regime series of a machine; the request; the background builder;
// the writer that the machine shop servers store segment reports through.
//
// Records hold their nested lists as interface pointers while they live in a process. Their
// stream form (the by-value marshalling of the report classes) is written field by field:
// little-endian numbers, UTF-16 texts zero-terminated in fixed arrays (at most n - 1 characters,
// the rest zero), each list slot a 4-byte presence word (0 none, 1 present) followed by the
// list's marshal packet when present; no pointer value is ever written or read.
//   shop record     656 bytes: 0 plant code, 4 plant name wchar[32], 68 segment code,
//                   72 segment name wchar[256], 584 shop code, 588 shop name wchar[32], 652 Machines
//   machine record  664 bytes: 0 code, 4 name wchar[32], 68 model wchar[32], 132 run hours,
//                   136 alarm, 140 warning, 144 recommendation wchar[256], 656 States, 660 Regimes
//   series item      12 bytes: FILETIME, i32 value
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/unknown.h"

struct IFindingsRep_Machines;
struct IFindingsRep_TndItems;
struct IFindingsRep_TndItemsArray;
struct IEventHandler;

// Stream sizes of the records.
inline constexpr uint32_t kFindingsRepShopBytes = 656;
inline constexpr uint32_t kFindingsRepMachineBytes = 664;
inline constexpr uint32_t kFindingsRepTndItemBytes = 12;

// One segment of the report, with the machines object it owns.
struct FindingsRep_Shop_tag {
  uint32_t PlantCode;
  char16_t PlantName[32];
  uint32_t SegmentCode;
  char16_t SegmentName[256];
  uint32_t ShopCode;  // 0 when the segment belongs to no shop
  char16_t ShopName[32];
  IFindingsRep_Machines* Machines;
};

// One machine of a segment, with its state and regime series it owns.
struct FindingsRep_Machine_tag {
  int32_t MachineCode;
  char16_t MachineName[32];
  char16_t ModelName[32];
  int32_t RunHours;
  int32_t Alarm;
  int32_t Warning;
  char16_t Recommendation[256];
  IFindingsRep_TndItemsArray* States;
  IFindingsRep_TndItemsArray* Regimes;
};

#pragma pack(push, 4)
// One sample of a state or regime series: the value from that time on.
struct FindingsRep_TndItem_tag {
  FILETIME Time;
  int32_t Value;
};
#pragma pack(pop)
static_assert(sizeof(FindingsRep_TndItem_tag) == kFindingsRepTndItemBytes);

// The report's interval (also answered by the request).
struct IFindingsRep_Header : IUnknown {
  virtual HRESULT SetInterval(QX_IN const FILETIME* start, QX_IN const FILETIME* end) = 0;  // method 3
  virtual HRESULT GetInterval(QX_OUT FILETIME* start, QX_OUT FILETIME* end) = 0;           // method 4

 protected:
  ~IFindingsRep_Header() = default;
};
QX_DECLARE_IID(IFindingsRep_Header, 0x0211382A, 0xC418, 0x42ED, 0x87, 0xC0, 0x2E, 0xD1, 0x5A, 0x0F, 0xEE, 0xD7);

// A list of records: the array methods, then Ary (the first record, null without storage) and
// Add (a byte copy appended; the list takes over the references the record names).
template <class Rec>
struct IFindingsRep_List : IBaseArray {
  virtual Rec* Ary() = 0;                            // method 9
  virtual HRESULT Add(QX_IN const Rec* record) = 0;  // method 10

 protected:
  ~IFindingsRep_List() = default;
};

struct IFindingsRep_Shops : IFindingsRep_List<FindingsRep_Shop_tag> {
 protected:
  ~IFindingsRep_Shops() = default;
};
QX_DECLARE_IID(IFindingsRep_Shops, 0xD60247E7, 0x6DEB, 0x49C1, 0xAC, 0xB0, 0xBB, 0xB0, 0x2A, 0x52, 0xD9, 0xF5);

struct IFindingsRep_Machines : IFindingsRep_List<FindingsRep_Machine_tag> {
 protected:
  ~IFindingsRep_Machines() = default;
};
QX_DECLARE_IID(IFindingsRep_Machines, 0x8C177157, 0x8410, 0x4C6A, 0x87, 0x46, 0xC3, 0x5C, 0xC7, 0x9C, 0xEC, 0x3D);

struct IFindingsRep_TndItems : IFindingsRep_List<FindingsRep_TndItem_tag> {
 protected:
  ~IFindingsRep_TndItems() = default;
};
QX_DECLARE_IID(IFindingsRep_TndItems, 0xB4D6FE29, 0x43E2, 0x410E, 0x91, 0x1E, 0xED, 0x51, 0x35, 0x12, 0xDB, 0xA4);

// A list of series references (null entries allowed).
struct IFindingsRep_TndItemsArray : IBaseArray {
  // A new reference on the entry (null stays null); E_INVALIDARG past the count.
  virtual HRESULT GetItem(QX_IN ULONG index, QX_OUT IFindingsRep_TndItems** item) = 0;  // method 9
  // Appends the reference as it is, taking over the caller's reference.
  virtual HRESULT Add(QX_IN QX_UNIQUE IFindingsRep_TndItems* item) = 0;  // method 10

 protected:
  ~IFindingsRep_TndItemsArray() = default;
};
QX_DECLARE_IID(IFindingsRep_TndItemsArray, 0xDE8318A1, 0x68DA, 0x47F6, 0xA8, 0x37, 0x36, 0x9E, 0xDF, 0xEC, 0x91,
               0x4A);

// The request: the interval (also as IFindingsRep_Header) and the alarm filter (bit 0 machines
// with an alarm, bit 1 machines with a warning).
struct IFindingsRep_ReqPrms : IFindingsRep_Header {
  virtual HRESULT SetAlarmFilter(QX_IN DWORD filter) = 0;     // method 5
  virtual HRESULT GetAlarmFilter(QX_OUT DWORD* filter) = 0;   // method 6

 protected:
  ~IFindingsRep_ReqPrms() = default;
};
QX_DECLARE_IID(IFindingsRep_ReqPrms, 0xEF062BA8, 0x1CEC, 0x4107, 0xB5, 0xA2, 0x26, 0xA8, 0xAB, 0x83, 0xB7, 0xED);

// The language the receiver works in (a locale identifier).
struct IQXLocaleInfo : IUnknown {
  virtual HRESULT SetLocaleID(QX_IN DWORD locale) = 0;    // method 3
  virtual HRESULT GetLocaleID(QX_OUT DWORD* locale) = 0;  // method 4

 protected:
  ~IQXLocaleInfo() = default;
};
QX_DECLARE_IID(IQXLocaleInfo, 0x3CEA4FF6, 0xC21B, 0x470A, 0x95, 0x1F, 0x2D, 0x73, 0xAD, 0xAD, 0x86, 0x11);

// Background data on demand. Events reach the sink as EvDataChanged(sender, type, data): type 3
// with an IIntScalar progress 0-100 every `interval` ms, at the end type 2 with the result or
// type 3 with an error object (IARVGetErrorInfo).
struct IQXAdviseDataOnDemand : IUnknown {
  // S_FALSE when a sink is advised already (the cookie is not written).
  virtual HRESULT Advise(QX_IN IEventHandler* sink, QX_IN DWORD interval, QX_OUT DWORD* cookie,
                         QX_IN QX_UNIQUE IUnknown* reserved) = 0;          // method 3
  virtual HRESULT Start(QX_IN DWORD cookie, QX_IN IUnknown* request) = 0;  // method 4
  virtual HRESULT Cancel(QX_IN DWORD cookie) = 0;                          // method 5
  virtual HRESULT Unadvise(QX_IN DWORD cookie) = 0;                        // method 6

 protected:
  ~IQXAdviseDataOnDemand() = default;
};
QX_DECLARE_IID(IQXAdviseDataOnDemand, 0x5E4521EF, 0x29AA, 0x4721, 0xA1, 0xEE, 0xDC, 0x7F, 0x50, 0xED, 0xF8, 0xDE);

struct IFindingsRep_DAO : IQXAdviseDataOnDemand {
 protected:
  ~IFindingsRep_DAO() = default;
};
QX_DECLARE_IID(IFindingsRep_DAO, 0x27E37FA0, 0xF245, 0x47C5, 0x93, 0x5F, 0x79, 0xEE, 0xE4, 0x05, 0x5B, 0x69);

// ---- The writer's input (in-process: the records carry pointers) ----
struct IFindingsRep_WriteMachines;
#pragma pack(push, 4)

// One machine of the segment report written.
struct FindingsRep_WriteMachine_tag {
  DWORD MachineCode;
  uint8_t Reserved[512];
  DWORD Alarm;
  DWORD Warning;
  DWORD Recommendation;  // enumeration identifier
  DWORD RunHours;
  IByteArray* States;   // one byte per sample
  IByteArray* Regimes;  // one byte per sample
};

// The segment report of one period: n = Length / Step samples, sample i at Start + i * Step s.
struct FindingsRep_WriteReport_tag {
  FILETIME Start;
  DWORD Length;  // seconds
  DWORD Step;    // seconds
  DWORD PlantCode;
  uint8_t Reserved1[512];
  DWORD ShopCode;
  uint8_t Reserved2[512];
  DWORD SegmentCode;
  uint8_t Reserved3[512];
  // The machine entries (GetCount, method 6; Ary, method 9); may be null.
  IFindingsRep_WriteMachines* Machines;
};
#pragma pack(pop)
static_assert(offsetof(FindingsRep_WriteReport_tag, ShopCode) == 532);
static_assert(offsetof(FindingsRep_WriteReport_tag, SegmentCode) == 1048);
static_assert(offsetof(FindingsRep_WriteReport_tag, Machines) == 1564);
static_assert(offsetof(FindingsRep_WriteMachine_tag, RunHours) == 528);
static_assert(offsetof(FindingsRep_WriteMachine_tag, States) == 532);

// The machine entries of a report handed to the writer.
struct IFindingsRep_WriteMachines : IBaseArray {
  virtual FindingsRep_WriteMachine_tag* Ary() = 0;  // method 9

 protected:
  ~IFindingsRep_WriteMachines() = default;
};

// The caller's report: method 3 answers the record (valid while the object lives unchanged).
struct IFindingsRep_WriteData : IUnknown {
  virtual FindingsRep_WriteReport_tag* GetData() = 0;  // method 3

 protected:
  ~IFindingsRep_WriteData() = default;
};
QX_DECLARE_IID(IFindingsRep_WriteData, 0x10DECD4A, 0x0781, 0x42B1, 0x96, 0xB6, 0x37, 0x88, 0x72, 0x58, 0x1D, 0xB2);

struct IFindingsRep_WriteReport : IUnknown {
  // kind: the IID of the data (IID_IFindingsRep_WriteData); S_OK when all is written, S_FALSE
  // never; warnings go to the event log.
  virtual HRESULT WriteReport(QX_IN REFIID kind, QX_IN IUnknown* data, QX_IN QX_UNIQUE IUnknown* reserved) = 0;

 protected:
  ~IFindingsRep_WriteReport() = default;
};
QX_DECLARE_IID(IFindingsRep_WriteReport, 0x1548340E, 0xFBC9, 0x4722, 0x80, 0xEE, 0x37, 0x73, 0x2D, 0xC0, 0x83, 0x9E);

// Codes of the report builder.
inline constexpr HRESULT QX_E_REPORT_CANCELLED = static_cast<HRESULT>(0x800404C7u);
inline constexpr HRESULT QX_E_REPORT_BUSY = static_cast<HRESULT>(0x800400AAu);
inline constexpr HRESULT QX_E_REPORT_WRONG_KIND = static_cast<HRESULT>(0x80040408u);

// The report classes and the classes of the report's data access library.
DEFINE_GUID(CLSID_FindingsRep, 0xE36F37EC, 0x59E1, 0x4B4A, 0x82, 0x5B, 0xB6, 0xFE, 0x9B, 0x0E, 0x53, 0x0D);
DEFINE_GUID(CLSID_FindingsRep_Machines, 0xAF992757, 0x56D8, 0x44C2, 0x9C, 0x08, 0x29, 0x75, 0x11, 0x49, 0x71, 0x67);
DEFINE_GUID(CLSID_FindingsRep_TndItems, 0x70AE4D16, 0x626B, 0x4736, 0x80, 0xF1, 0x85, 0xD4, 0xDF, 0x5F, 0x89, 0x4A);
DEFINE_GUID(CLSID_FindingsRep_TndItemsArray, 0x4A1CAA4B, 0x70D9, 0x4763, 0xBC, 0x2D, 0x45, 0x1C, 0x55, 0x48, 0x79,
            0x14);
DEFINE_GUID(CLSID_FindingsRep_DAO, 0xF16402A2, 0x764C, 0x42B5, 0x92, 0x4E, 0x98, 0x28, 0xC2, 0x15, 0x16, 0x0D);
DEFINE_GUID(CLSID_FindingsRep_ReqPrms, 0x8AA0F798, 0xAB72, 0x46FC, 0x89, 0x3C, 0x46, 0x44, 0x2D, 0x95, 0x73, 0x53);
DEFINE_GUID(CLSID_FindingsRep_WriteReport, 0xC290A488, 0x631A, 0x453F, 0x88, 0xA7, 0xDD, 0x77, 0x01, 0x21, 0x14,
            0x33);
