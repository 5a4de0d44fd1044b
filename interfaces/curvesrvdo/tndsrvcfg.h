// The trend service configuration object (CTndSrvCfg_Impl of curvesrvdo) and the trend service's
// configuration service that it reads its settings through.
//
// The configuration object keeps the depth (milliseconds), the period (the service's value), the
// trend data folder and three priorities behind a reader-writer lock, and reads them from the
// document "hubx2_tndsvc.xml" that the configuration service holds. Getters answer E_INVALIDARG
// for a null pointer.
#pragma once

#include "curvesrvdo/curvesrvdo.h"

// ---- the configuration object ----
struct ITndSrvCfg : IUnknown {
  STDMETHOD(getDepth)(QX_OUT LONG* depth) PURE;     // method 1
  STDMETHOD(setDepth)(QX_IN LONG depth) PURE;       // method 2
  STDMETHOD(getPeriod)(QX_OUT LONG* period) PURE;   // method 3
  STDMETHOD(setPeriod)(QX_IN LONG period) PURE;     // method 4
  // A copy in task memory (the caller frees it); E_OUTOFMEMORY when it cannot be allocated.
  STDMETHOD(getPath)(QX_OUT LPWSTR* path) PURE;     // method 5
  STDMETHOD(setPath)(QX_IN LPCWSTR path) PURE;      // method 6: E_INVALIDARG for null

 protected:
  ~ITndSrvCfg() = default;
};
QX_DECLARE_IID(ITndSrvCfg, 0xDC25F534, 0x6644, 0x4BD3, 0xA5, 0x42, 0x11, 0x26, 0x35, 0x13, 0x67, 0x47);

struct ITndSrvCfgFile : IUnknown {
  // Reads every setting from the configuration service's document; on failure nothing changes.
  STDMETHOD(ReadCfg)() PURE;   // method 1
  STDMETHOD(WriteCfg)() PURE;  // method 2: E_NOTIMPL

 protected:
  ~ITndSrvCfgFile() = default;
};
QX_DECLARE_IID(ITndSrvCfgFile, 0x573F33CA, 0xB53A, 0x4AA7, 0x9E, 0x25, 0x29, 0x87, 0xA9, 0x55, 0xCD, 0xCB);

// Windows priority class and thread priority values, stored unchecked.
struct ITndSrvCfgPriority : IUnknown {
  STDMETHOD(getProcessPriorityClass)(QX_OUT LONG* value) PURE;
  STDMETHOD(setProcessPriorityClass)(QX_IN LONG value) PURE;
  STDMETHOD(getWrThreadPriorityLevel)(QX_OUT LONG* value) PURE;
  STDMETHOD(setWrThreadPriorityLevel)(QX_IN LONG value) PURE;
  STDMETHOD(getRdThreadPriorityLevel)(QX_OUT LONG* value) PURE;
  STDMETHOD(setRdThreadPriorityLevel)(QX_IN LONG value) PURE;

 protected:
  ~ITndSrvCfgPriority() = default;
};
QX_DECLARE_IID(ITndSrvCfgPriority, 0x9548F242, 0x0AA3, 0x4F11, 0xA4, 0xF4, 0x86, 0x95, 0x40, 0x4B, 0x93, 0x53);

// ---- the trend service's configuration service (not part of this system) ----
DEFINE_GUID(CLSID_TndSvcCfgService, 0xBE68A27A, 0x651F, 0x4F6D, 0xAF, 0x67, 0x47, 0x75, 0x5F, 0x86, 0x25, 0x53);
// The client the configuration object connects as.
DEFINE_GUID(GUID_TndSvcCfgClient, 0x56E51966, 0x5231, 0x4E51, 0xBF, 0x31, 0x4F, 0x1A, 0x95, 0x00, 0x96, 0x53);

struct ITndSvcCfgService : IUnknown {
  // The configuration object calls Connect(1, &GUID_TndSvcCfgClient, 4, 0, 0) when it is made,
  // Disconnect(1) when it goes, and GetDocuments(1, &IID_ITndSvcCfgDocuments, &out, 1, 0, 0).
  STDMETHOD(Connect)(QX_IN LONG kind, QX_IN const GUID* client, QX_IN LONG mode, QX_IN LONG reserved1,
                     QX_IN LONG reserved2) PURE;
  STDMETHOD(Disconnect)(QX_IN LONG kind) PURE;
  STDMETHOD(GetDocuments)(QX_IN LONG kind, QX_IN const IID* iid, QX_OUT void** documents, QX_IN LONG access,
                          QX_IN LONG reserved1, QX_IN LONG reserved2) PURE;

 protected:
  ~ITndSvcCfgService() = default;
};
QX_DECLARE_IID(ITndSvcCfgService, 0xB4EA2D80, 0x958C, 0x4918, 0x98, 0xDA, 0xC0, 0xBB, 0xC3, 0xB3, 0x16, 0x19);

// The document store: a document's text in task memory (the caller frees it).
struct ITndSvcCfgDocuments : IUnknown {
  STDMETHOD(GetDocumentText)(QX_IN LPCWSTR name, QX_OUT LPWSTR* text) PURE;

 protected:
  ~ITndSvcCfgDocuments() = default;
};
QX_DECLARE_IID(ITndSvcCfgDocuments, 0xBF74E101, 0x2EFF, 0x4B8C, 0xA9, 0xD1, 0x1C, 0x75, 0x9B, 0x47, 0xF4, 0xEC);

// The chain to the period: the store's ITndSvcCfgSections gives the section ITndSvcCfgSection,
// whose value object ITndSvcCfgValue gives the period.
struct ITndSvcCfgSections : IUnknown {
  STDMETHOD(GetSection)(QX_IN const IID* iid, QX_OUT void** section) PURE;

 protected:
  ~ITndSvcCfgSections() = default;
};
QX_DECLARE_IID(ITndSvcCfgSections, 0x76CACDAF, 0x7615, 0x435B, 0x93, 0xB5, 0x55, 0xBC, 0x82, 0x4A, 0xB5, 0x24);

struct ITndSvcCfgSection : IUnknown {
  STDMETHOD(Reserved1)() PURE;
  STDMETHOD(Reserved2)() PURE;
  STDMETHOD(GetValue)(QX_IN const IID* iid, QX_OUT void** value) PURE;  // method 3

 protected:
  ~ITndSvcCfgSection() = default;
};
QX_DECLARE_IID(ITndSvcCfgSection, 0xDE016B5B, 0xCB19, 0x451D, 0x8D, 0x74, 0x8A, 0x8B, 0xF6, 0x50, 0x5B, 0xB6);

struct ITndSvcCfgValue : IUnknown {
  STDMETHOD(GetPeriod)(QX_OUT LONG* period) PURE;

 protected:
  ~ITndSvcCfgValue() = default;
};
QX_DECLARE_IID(ITndSvcCfgValue, 0x7EB5948B, 0xE08F, 0x4627, 0xA7, 0xF0, 0x1D, 0xB3, 0x95, 0xFE, 0x77, 0x2A);
