// brem2tndfile: the trend (black-box) file objects. Info objects that carry one section of a trend
// file by value, the arrays of its records, the Data3 tag array of the read results, and the
// accessor that opens trend files as read or write sessions.
//
// Records are packed (no alignment) and little-endian. The records that hold an interface
// (TFamilyParams, TTndFileDataRecord) hold a native pointer in memory; their stream form keeps
// the 32-bit layout (524 and 12 bytes) with a 4-byte presence word (1 or 0) in place of the
// pointer.
#pragma once

#include <cstddef>

#include "TrendSets/TrendSets.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "curvesrvdo/curvesrvdo.h"
#include "qx/guid.h"
#include "qx/unknown.h"

#pragma pack(push, 1)
// The 36 bytes at the start of a trend file.
struct TTndFileHeader {
  char magic[8];  // "FTREND" 0x1A 0x00
  DWORD version;  // 2 when written; 1 and 2 are read
  DWORD codePage;  // code page of every string of the file
  DWORD tagOffset;
  DWORD bandOffset;
  DWORD familyOffset;
  DWORD tagListOffset;
  DWORD recordOffset;
};
struct TTndFileCommonInfo {
  FILETIME firstTime;
  FILETIME lastTime;
  DWORD recordCount;
  DWORD further1;
  DWORD further2;
};
struct TTndFileMachineEntry {
  DWORD id;
  char16_t text[256];
};
struct TTndFileMachineInfo {
  TTndFileMachineEntry m_wszCompany;
  TTndFileMachineEntry m_wszPlant;
  TTndFileMachineEntry m_wszShop;
  TTndFileMachineEntry m_wszMachineModel;
  TTndFileMachineEntry m_wszMachine;
};
struct TTndFileTagMInfo {
  USHORT tag;
  char16_t m_wszTagName[256];
  BYTE logicalNumber;
  DWORD directionId;
  char16_t m_wszDirection[256];
  char16_t suffix[4];
  DWORD unitCode;
  char16_t m_wszUnitType[256];
  USHORT rawMin;
  USHORT rawMax;
  float engMin;
  float engMax;
  USHORT further1;
  USHORT further2;
  LONG further3;             // version 2 files only (-1 when read from version 1)
  char16_t furtherText[256];  // version 2 files only ("" when read from version 1)
};
struct TTndFileBandTagMInfo {
  DWORD kind;
  float order;
  BYTE shaft;
  USHORT further1;
  char16_t expression[256];
  DWORD further2;
  float further3;
  float further4;
};
struct TTagMInfo {
  char16_t m_wszName[256];
  DWORD value;
  char16_t m_wszUnitType[256];
  USHORT words[4];
  float floats[2];
};
struct TShopViewTag {
  USHORT index;
  char16_t name[256];
  USHORT value;
};
#pragma pack(pop)

struct IIntArray;
struct ITndFileWordParamArray;

#pragma pack(push, 1)
// In memory with a native pointer; 524 bytes in streams (u32, wchar[256], u32 presence, u32).
struct TFamilyParams {
  DWORD id;
  char16_t name[256];
  IIntArray* values;  // owned by the array that holds the record
  DWORD extra;        // not stored in files
};
// In memory with a native pointer; 12 bytes in streams (FILETIME, u32 presence).
struct TTndFileDataRecord {
  FILETIME time;
  ITndFileWordParamArray* values;  // owned by the array that holds the record
};
#pragma pack(pop)

static_assert(sizeof(TTndFileHeader) == 36 && sizeof(TTndFileCommonInfo) == 28);
static_assert(sizeof(TTndFileMachineInfo) == 2580 && sizeof(TTagMInfo) == 1044 && sizeof(TShopViewTag) == 516);
static_assert(sizeof(TTndFileTagMInfo) == 2087 && offsetof(TTndFileTagMInfo, logicalNumber) == 514 &&
              offsetof(TTndFileTagMInfo, m_wszDirection) == 519 && offsetof(TTndFileTagMInfo, suffix) == 1031 &&
              offsetof(TTndFileTagMInfo, unitCode) == 1039 && offsetof(TTndFileTagMInfo, rawMin) == 1555 &&
              offsetof(TTndFileTagMInfo, engMin) == 1559 && offsetof(TTndFileTagMInfo, further1) == 1567 &&
              offsetof(TTndFileTagMInfo, further3) == 1571 && offsetof(TTndFileTagMInfo, furtherText) == 1575);
static_assert(sizeof(TTndFileBandTagMInfo) == 535 && offsetof(TTndFileBandTagMInfo, expression) == 11 &&
              offsetof(TTndFileBandTagMInfo, further2) == 523);
// Stored sizes of the records that hold an interface.
inline constexpr ULONG kFamilyParamsStoredSize = 524;
inline constexpr ULONG kDataRecordStoredSize = 12;

// ---- classes ----
DEFINE_GUID(CLSID_CTagMInfo_Impl, 0x89C96364, 0xD4CC, 0x480C, 0xA2, 0x7A, 0x53, 0xCB, 0x2E, 0x75, 0xDC, 0x3F);
DEFINE_GUID(CLSID_CTagDataMInfo_Impl, 0x000E1452, 0xB6AE, 0x446A, 0x89, 0xFA, 0x6F, 0x32, 0x08, 0xD7, 0x39, 0xFF);
DEFINE_GUID(CLSID_CTndFileMachineInfo_Impl, 0x79C255DA, 0x8F78, 0x4D72, 0x98, 0x10, 0x4E, 0xB8, 0x51, 0xA7, 0x2D,
            0xF0);
DEFINE_GUID(CLSID_CTndFileTagMInfo_Impl, 0x3EFCF203, 0x9055, 0x4723, 0xA6, 0xA6, 0xE7, 0x2A, 0xAF, 0xB3, 0x15, 0xA1);
DEFINE_GUID(CLSID_CTndFileBandTagMInfo_Impl, 0x4A9B5626, 0xC16C, 0x42B2, 0xA6, 0x78, 0xF6, 0x61, 0x83, 0x89, 0xE4,
            0x19);
DEFINE_GUID(CLSID_CTndFileFamilyParamsArray_Impl, 0x104CF928, 0x0B41, 0x43D3, 0xB1, 0xCA, 0x45, 0x3A, 0xFB, 0xFD,
            0x70, 0x3D);
DEFINE_GUID(CLSID_CTndFileCommonInfo_Impl, 0xEF53A1B5, 0xC128, 0x4FE1, 0xB8, 0x3C, 0x5F, 0xBC, 0x98, 0xF0, 0x72,
            0x49);
DEFINE_GUID(CLSID_CTndFileWordParamArray_Impl, 0x759C7CCF, 0x5BA3, 0x42DD, 0x8A, 0x60, 0x06, 0x67, 0x09, 0xC8, 0x72,
            0xA7);
DEFINE_GUID(CLSID_CTndFileDataRecordArray_Impl, 0x2E5C0B4E, 0x103C, 0x4ADB, 0x85, 0x15, 0x5A, 0xC4, 0xF1, 0x0D, 0x3E,
            0x74);
DEFINE_GUID(CLSID_CTndFileAccessor_Impl, 0x0FBD11D4, 0x9B1C, 0x4362, 0x8B, 0x2A, 0xAF, 0xBF, 0xF1, 0x42, 0xEA, 0x0E);
DEFINE_GUID(CLSID_CTndFileTagMInfoArray_Impl, 0xC96E00F6, 0x08B6, 0x4B21, 0x9F, 0xE0, 0x64, 0x73, 0xF6, 0x00, 0xD2,
            0x2B);
DEFINE_GUID(CLSID_CTndFileBandTagMInfoArray_Impl, 0x114A8832, 0x59AF, 0x4EED, 0xBA, 0x64, 0x42, 0xCF, 0xDF, 0xC6,
            0x90, 0x86);
DEFINE_GUID(CLSID_CTndFileData3TagArray_Impl, 0x5CD06569, 0x21C1, 0x4BE2, 0x8C, 0xD7, 0x94, 0xE5, 0x93, 0x80, 0x9F,
            0xED);

// ---- single-record objects: the address of the object's record, read and written in place ----
template <class R>
struct ITndFileRecordT : IUnknown {
  virtual R* GetRecord() = 0;  // method 1

 protected:
  ~ITndFileRecordT() = default;
};
#define QX_TNDFILE_RECORD_ITF(name, rec, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  struct name : ITndFileRecordT<rec> {                                              \
   protected:                                                                       \
    ~name() = default;                                                              \
  };                                                                                \
  QX_DECLARE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
QX_TNDFILE_RECORD_ITF(ITagMInfo, TTagMInfo, 0x5B6853D3, 0x3DA9, 0x487F, 0x81, 0xAD, 0x9C, 0x55, 0xD1, 0xAE, 0xB6,
                      0xB1);
QX_TNDFILE_RECORD_ITF(ITndFileMachineInfo, TTndFileMachineInfo, 0x919042D8, 0x9A9B, 0x438A, 0xB8, 0x7D, 0xE5, 0x71,
                      0x78, 0x4F, 0x2F, 0xA2);
QX_TNDFILE_RECORD_ITF(ITndFileTagMInfo, TTndFileTagMInfo, 0xFF726985, 0xCC6C, 0x4BE6, 0xAB, 0x2E, 0xDF, 0x80, 0xEC,
                      0x93, 0x95, 0x61);
QX_TNDFILE_RECORD_ITF(ITndFileBandTagMInfo, TTndFileBandTagMInfo, 0x57EF3E3C, 0xE6D8, 0x4C03, 0x93, 0xB8, 0x69, 0x48,
                      0xB3, 0x63, 0xB9, 0xB4);
QX_TNDFILE_RECORD_ITF(ITndFileCommonInfo, TTndFileCommonInfo, 0x0BAC8DF0, 0xB96E, 0x4F46, 0xBF, 0x30, 0x5B, 0x59,
                      0x71, 0x6F, 0xDA, 0xC4);
#undef QX_TNDFILE_RECORD_ITF

// ---- record arrays: the methods of ITagArray over the class's record ----
// New records (SetSize, AddEmpty) are zero. Add copies the record; in the arrays whose records
// hold an interface Add takes over the caller's reference, RemoveAt and the array's end release
// it.
#define QX_TNDFILE_ARRAY_ITF(name, rec, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  struct name : ITndPlainArrayT<rec> {                                             \
   protected:                                                                      \
    ~name() = default;                                                             \
  };                                                                               \
  QX_DECLARE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
QX_TNDFILE_ARRAY_ITF(ITndFileTagMInfoArray, TTndFileTagMInfo, 0xEF99438C, 0x333A, 0x4B38, 0xBB, 0x61, 0xC3, 0x9B,
                     0x65, 0x2C, 0x20, 0x47);
QX_TNDFILE_ARRAY_ITF(ITndFileBandTagMInfoArray, TTndFileBandTagMInfo, 0xA14A3308, 0x0381, 0x4A47, 0x8B, 0x71, 0xC7,
                     0x66, 0xFE, 0xE0, 0x99, 0x99);
QX_TNDFILE_ARRAY_ITF(ITndFileWordParamArray, TWordParam, 0xC9057BD3, 0x2CCD, 0x4180, 0x85, 0x0D, 0x2E, 0x1B, 0xA0,
                     0xC6, 0xDF, 0xD0);
QX_TNDFILE_ARRAY_ITF(ITndFileDataRecordArray, TTndFileDataRecord, 0x2BD229D3, 0xDE56, 0x470D, 0x96, 0xE8, 0x1E, 0x3B,
                     0xED, 0x7E, 0xFD, 0xE1);
QX_TNDFILE_ARRAY_ITF(ITndFileFamilyParamsArray, TFamilyParams, 0x48FF3017, 0x4019, 0x4AC8, 0xBD, 0xEE, 0x08, 0x18,
                     0x91, 0x35, 0xDC, 0xEB);
#undef QX_TNDFILE_ARRAY_ITF

// The second interface of the family parameter array, over its TShopViewTag records and its two
// u32 values.
struct IShopViewTagArray : IUnknown {
  STDMETHOD(SetSize)(QX_IN ULONG n) PURE;
  STDMETHOD(AddEmpty)(QX_IN ULONG n) PURE;
  STDMETHOD(RemoveAt)(QX_IN ULONG index) PURE;
  STDMETHOD_(ULONG, GetCount)() PURE;
  STDMETHOD(SetGrowStep)(QX_IN ULONG step) PURE;
  STDMETHOD(SetMarshalLimit)(QX_IN ULONG limit) PURE;
  STDMETHOD(SetFirstValue)(QX_IN DWORD value) PURE;
  STDMETHOD(GetFirstValue)(QX_OUT DWORD* value) PURE;  // E_INVALIDARG for null
  STDMETHOD(SetSecondValue)(QX_IN DWORD value) PURE;
  STDMETHOD(GetSecondValue)(QX_OUT DWORD* value) PURE;  // E_INVALIDARG for null
  STDMETHOD_(const TShopViewTag*, GetData)() PURE;
  STDMETHOD(Add)(QX_IN const TShopViewTag* element) PURE;

 protected:
  ~IShopViewTagArray() = default;
};
QX_DECLARE_IID(IShopViewTagArray, 0x200F677F, 0x936E, 0x4525, 0xB7, 0x2F, 0x77, 0x45, 0x8B, 0xAB, 0x5A, 0xBA);

// A tag's data array paired with its description, each slot an (interface identifier, object).
struct ITagDataMInfo : IUnknown {
  STDMETHOD(SetData)(QX_IN REFIID riid, QX_IN IUnknown* object) PURE;
  STDMETHOD(GetData)(QX_IN REFIID riid, QX_OUT void** ppv) PURE;  // E_ABORT when empty
  STDMETHOD(SetInfo)(QX_IN REFIID riid, QX_IN IUnknown* object) PURE;
  STDMETHOD(GetInfo)(QX_IN REFIID riid, QX_OUT void** ppv) PURE;  // E_ABORT when empty

 protected:
  ~ITagDataMInfo() = default;
};
QX_DECLARE_IID(ITagDataMInfo, 0x28568C05, 0x7967, 0x45FE, 0x83, 0x2A, 0x8C, 0x2A, 0xDB, 0xAB, 0xDE, 0xA8);

// ---- the accessor and its sessions ----
// Open modes: 0 and 1 write a new file, 2 (exclusive) and 3 (shared reads) read one.
struct ITndFileAccessor : IUnknown {
  STDMETHOD(Open)(QX_IN const char16_t* path, QX_IN INT mode, QX_IN REFIID riid, QX_OUT void** session) PURE;

 protected:
  ~ITndFileAccessor() = default;
};
QX_DECLARE_IID(ITndFileAccessor, 0x6187C8BC, 0xD5B1, 0x4FC8, 0xAE, 0xC8, 0x7A, 0x86, 0x9E, 0x44, 0x09, 0xC1);

// A session's results reach the client's IEventHandler as EvDataChanged(null, 2, object) on the
// session's worker thread: a read's progress object (100) and then the section's object, a
// write's progress object, or an error object holding the failure.
struct ITndFileReadSession : IUnknown {
  STDMETHOD(Close)() PURE;
  // handler: an object answering IEventHandler; period: non-zero milliseconds (kept, drives
  // nothing); reserved: ignored. A second Advise answers S_FALSE and keeps the first.
  STDMETHOD(Advise)(QX_IN IUnknown* handler, QX_IN DWORD period, QX_IN DWORD reserved) PURE;
  STDMETHOD(Cancel)() PURE;
  STDMETHOD(Unadvise)() PURE;
  // Sections 0..4 (parameter and object unused), 5 trend data (parameter: the interface
  // identifier of ITndRequestAbsInterval, copied when queued; object: the request).
  STDMETHOD(Read)(QX_IN INT section, QX_IN const IID* parameter, QX_IN IUnknown* object) PURE;

 protected:
  ~ITndFileReadSession() = default;
};
QX_DECLARE_IID(ITndFileReadSession, 0x17560DE6, 0x9077, 0x43C7, 0xB8, 0xF1, 0x85, 0x9A, 0xD8, 0x4F, 0xEF, 0x81);

struct ITndFileWriteSession : IUnknown {
  STDMETHOD(Close)() PURE;
  STDMETHOD(Advise)(QX_IN IUnknown* handler, QX_IN DWORD period, QX_IN DWORD reserved) PURE;
  STDMETHOD(Cancel)() PURE;
  STDMETHOD(Unadvise)() PURE;
  STDMETHOD(Reserved)() PURE;  // E_NOTIMPL
  // Sections 0..6 in the file's order (6 any number of times); parameter: the interface
  // identifier the section requires; object: the info object or array.
  STDMETHOD(Write)(QX_IN INT section, QX_IN const IID* parameter, QX_IN IUnknown* object) PURE;

 protected:
  ~ITndFileWriteSession() = default;
};
QX_DECLARE_IID(ITndFileWriteSession, 0xAC506F64, 0x78D8, 0x4E60, 0x87, 0x6C, 0x3A, 0xC7, 0xDC, 0x13, 0x53, 0xF6);

// The progress and error objects a session sends.
DEFINE_GUID(CLSID_TndFileProgress, 0x0BE4232A, 0x8C43, 0x4A6A, 0xBC, 0x2F, 0x24, 0x39, 0xF7, 0x6B, 0xFB, 0xD6);
DEFINE_GUID(CLSID_TndFileError, 0xFC1B557C, 0xD784, 0x4369, 0xAB, 0x0B, 0x31, 0x9D, 0x43, 0x76, 0xA8, 0x4D);

struct ITndFileProgress : IUnknown {
  STDMETHOD(SetProgress)(QX_IN LONG percent) PURE;
  STDMETHOD(GetProgress)(QX_OUT LONG* percent) PURE;  // E_INVALIDARG for null

 protected:
  ~ITndFileProgress() = default;
};
QX_DECLARE_IID(ITndFileProgress, 0xC6BA1F0E, 0xB690, 0x4F45, 0x9B, 0x77, 0xE0, 0x75, 0xB6, 0x73, 0xCC, 0xD0);

// An error of a file session: its HRESULT, the class that reported it and an optional text. The
// sessions call SetResult and SetSource; viewers read GetResult and GetText. The help slots are
// not served (E_NOTIMPL).
struct ITndFileError : IUnknown {
  STDMETHOD(GetSource)(QX_OUT CLSID* source) PURE;                   // 1
  STDMETHOD(GetHelpFile)(QX_OUT LPWSTR* file) PURE;                  // 2: E_NOTIMPL
  // The set text, else the system's message for the result, in task memory the caller frees.
  STDMETHOD(GetText)(QX_OUT LPWSTR* text) PURE;                      // 3
  STDMETHOD(GetHelpContext)(QX_OUT DWORD* context) PURE;             // 4: E_NOTIMPL
  STDMETHOD(GetInterface)(QX_OUT IID* iid) PURE;                     // 5: E_NOTIMPL
  STDMETHOD(GetResult)(QX_OUT HRESULT* result) PURE;                 // 6
  STDMETHOD(SetSource)(QX_IN const CLSID* source) PURE;              // 7
  STDMETHOD(SetText)(QX_IN QX_UNIQUE const char16_t* text) PURE;     // 8
  STDMETHOD(SetHelpFile)(QX_IN const char16_t* file) PURE;           // 9: E_NOTIMPL
  STDMETHOD(SetHelpContext)(QX_IN DWORD context) PURE;               // 10: E_NOTIMPL
  STDMETHOD(SetInterface)(QX_IN const IID* iid) PURE;                // 11: E_NOTIMPL
  STDMETHOD(SetResult)(QX_IN HRESULT result) PURE;                   // 12

 protected:
  ~ITndFileError() = default;
};
QX_DECLARE_IID(ITndFileError, 0x87FF200B, 0x2C42, 0x493F, 0x83, 0x2D, 0xD9, 0x46, 0xF0, 0x59, 0x6D, 0xC2);
