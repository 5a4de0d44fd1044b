// The trend storages of the container library: the part of a data-holding container object that
// keeps its measured data. A storage holds a list of named trends; each trend is a ring of 40-byte
// records in the container's trend heap file, each record naming the heap block that holds the
// serialised data object. The unnamed first trend (the default trend) holds the current data.
//
// The classes are aggregated by their container object and initialised through IAgregateInit
// (qxcontsup/qxcontsup.h). The sink of records leaving a ring, ITrendRecord, is declared with the
// trend database (qxutilcls/trenddb.h).
#pragma once

#include "qx/unknown.h"
#include "qxcontsup/qxcontsup.h"
#include "qxutilcls/trenddb.h"

struct ITextEncoder;
struct ITextDecoder;

// ---- Classes ----
DEFINE_GUID(CLSID_TrendStorageBase, 0x57424364, 0xDE0A, 0x11D3, 0xAD, 0xB9, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_TrendStorage, 0xF9ABF0D1, 0x5603, 0x11D3, 0xAD, 0x2C, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CLSID_TrendStorageCalc, 0x11085B39, 0x2FC8, 0x47C4, 0xB7, 0x84, 0x6D, 0x73, 0x6F, 0x7F, 0xE8, 0xEC);
DEFINE_GUID(CLSID_TrendStorageRegion, 0x33A8AEAF, 0x5BAD, 0x4877, 0xA9, 0x8C, 0xA5, 0xBA, 0xB9, 0x1F, 0x8E, 0x26);

// Trend types kept in the trend list.
inline constexpr DWORD F_TREND_ORDINARY = 1;  // deleted with the object's data
inline constexpr DWORD F_TREND_ARCHIVED = 2;  // updates go to the archive; kept when the data is deleted
inline constexpr DWORD F_TREND_ORDINARY2 = 3;  // like 1

// Not found (an unknown trend name).
inline constexpr HRESULT TREND_E_NOTFOUND = static_cast<HRESULT>(0x80040002u);

// Text export and import of an aggregated part.
struct ILocalTextProperty : IUnknown {
  STDMETHOD(GetTextProperty)(QX_IN ITextEncoder* pEncoder) PURE;  // method 1
  STDMETHOD(SetTextProperty)(QX_IN ITextDecoder* pDecoder) PURE;

 protected:
  ~ILocalTextProperty() = default;
};
QX_DECLARE_IID(ILocalTextProperty, 0x6C3A7D62, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The archive side of a trend storage: records of archived trends go to the container's archive
// database. The trend name is passed on and not used.
struct ITrendArchive : IUnknown {
  STDMETHOD(AppendRecord)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN IUnknown* pData) PURE;  // method 1
  STDMETHOD(UpdateRecord)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN IUnknown* pData) PURE;
  // Makes sure the data object names a point event (creating one at its time when it has none).
  STDMETHOD(EnsureEvent)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN IUnknown* pData) PURE;
  // An iterator over archived records: filter object, kind of rows, the iterator's interface.
  STDMETHOD(OpenArchive)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN QX_UNIQUE IUnknown* pFilter, QX_IN DWORD dwKind,
                         QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 4

 protected:
  ~ITrendArchive() = default;
};
QX_DECLARE_IID(ITrendArchive, 0x57424361, 0xDE0A, 0x11D3, 0xAD, 0xB9, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Gives the core storage the archive of the storage that aggregates it (kept without a reference).
struct ITrendArchiveConfig : IUnknown {
  STDMETHOD(SetArchive)(QX_IN QX_UNIQUE ITrendArchive* pArchive) PURE;  // method 1

 protected:
  ~ITrendArchiveConfig() = default;
};
QX_DECLARE_IID(ITrendArchiveConfig, 0x57424362, 0xDE0A, 0x11D3, 0xAD, 0xB9, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct ITrendConfig : IUnknown {
  STDMETHOD(Configure)(QX_IN QX_UNIQUE IUnknown* pConfig) PURE;  // method 1: does nothing
  // An object array with one row per trend: an integer enumeration (name, type) and an integer
  // scalar (capacity in records).
  STDMETHOD(GetTrendsConfig)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  // The data object whose clones ReadData fills (it must answer IMarshaledObject).
  STDMETHOD(SetDataPrototype)(QX_IN QX_UNIQUE IUnknown* pPrototype) PURE;
  // The type of the named trend (null: the default trend), 0 when there is none.
  STDMETHOD_(DWORD, GetTrendType)(QX_IN QX_UNIQUE LPCWSTR pszName) PURE;  // method 4

 protected:
  ~ITrendConfig() = default;
};
QX_DECLARE_IID(ITrendConfig, 0xF406E0A1, 0xCA55, 0x11D3, 0xAD, 0xA5, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Reading a trend: name, filter object, kind of rows, the iterator's interface, out iterator.
// Served for the archive ("ARCH"); E_NOTIMPL otherwise.
struct ITrendStorage : IUnknown {
  STDMETHOD(OpenTrend)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN QX_UNIQUE IUnknown* pFilter, QX_IN DWORD dwKind,
                       QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1

 protected:
  ~ITrendStorage() = default;
};
QX_DECLARE_IID(ITrendStorage, 0xE6C051B2, 0x4A60, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Writing and reading measurements. A null name is the default trend; "ARCH" is the archive.
struct ITrendWriteData : IUnknown {
  // Appends a record of the data object (a named trend is created on its first write).
  STDMETHOD(WriteData)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN IUnknown* pData) PURE;  // method 1
  STDMETHOD(PrepareArchive)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN IUnknown* pData) PURE;
  // A new data object rebuilt from the newest record of the trend.
  STDMETHOD(ReadData)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  // Updates the record of this data object in place (the default trend) or in the archive.
  STDMETHOD(UpdateData)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN IUnknown* pData, QX_IN BOOL bKeepBlock) PURE;

 protected:
  ~ITrendWriteData() = default;
};
QX_DECLARE_IID(ITrendWriteData, 0x2E347123, 0x53B4, 0x11D3, 0xAD, 0x29, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct ITrendStorageConfig : IUnknown {
  // The archive's value class and its four settings: own setting id, point setting id, machine
  // id, machine element id.
  STDMETHOD(ConfigureArchive)(QX_IN REFCLSID clsidValue, QX_IN DWORD dwSettingId, QX_IN DWORD dwPointSettingId,
                              QX_IN DWORD dwMachineId, QX_IN DWORD dwSubMachineId) PURE;  // method 1
  // Null stores INVALID_OBJID.
  STDMETHOD(SetObjectId)(QX_IN QX_UNIQUE const OBJID* pObject) PURE;
  STDMETHOD(SetDataPrototype)(QX_IN QX_UNIQUE IUnknown* pPrototype) PURE;  // method 3

 protected:
  ~ITrendStorageConfig() = default;
};
QX_DECLARE_IID(ITrendStorageConfig, 0xAE890D70, 0x48B3, 0x11D3, 0xAD, 0x1E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
