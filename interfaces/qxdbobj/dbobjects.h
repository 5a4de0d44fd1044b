// The database objects of a container: the connector that owns the container's database
// connection, the structure objects that keep one row of the plant model or of a measurement
// setting in step with a template, and the class identifiers of the library's classes.
#pragma once

#include "arvdb/arvdb.h"
#include "qx/unknown.h"
#include "qxdbobj/qxdbobj.h"

// The container's connection (answered by the connector, and by the archive database node that
// aggregates it).
struct IDBConnectionSource : IUnknown {
  STDMETHOD(GetConnection)(QX_OUT IARVConnection** ppConnection) PURE;  // 3

 protected:
  ~IDBConnectionSource() = default;
};
QX_DECLARE_IID(IDBConnectionSource, 0xD1DB36E2, 0x44B3, 0x11D3, 0xBC, 0xD2, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IDBConnect : IUnknown {
  // Stores the four texts and the flag (nonzero becomes 1); S_OK.
  STDMETHOD(SetConnectParams)(QX_IN QX_UNIQUE LPCWSTR pszDatabase, QX_IN QX_UNIQUE LPCWSTR pszUser,
                              QX_IN QX_UNIQUE LPCWSTR pszRole, QX_IN QX_UNIQUE LPCWSTR pszPassword,
                              QX_IN BOOL bFlag) PURE;  // 3

 protected:
  ~IDBConnect() = default;
};
QX_DECLARE_IID(IDBConnect, 0xF52CF492, 0x4990, 0x11D3, 0xBC, 0xDB, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IDBQueryPool : IUnknown {
  STDMETHOD(GetQuery)(QX_IN LPCWSTR pszName, QX_IN LONG nKind, QX_OUT IUnknown** ppQuery) PURE;  // 3: E_NOTIMPL

 protected:
  ~IDBQueryPool() = default;
};
QX_DECLARE_IID(IDBQueryPool, 0x78AEF861, 0xF40F, 0x11D3, 0xAD, 0xD0, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// One row of a structure table kept in step with the attached template.
struct IDBStructObject : IUnknown {
  // Releases an attached template, then keeps the given object's template interface of the
  // class; the query's HRESULT (no template stays attached on failure).
  STDMETHOD(AttachTemplate)(QX_IN IUnknown* pTemplate) PURE;                                  // 3
  STDMETHOD(QueryTemplate)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;        // 4 E_FAIL: none
  STDMETHOD(Insert)() PURE;                                                                   // 5
  STDMETHOD(Update)() PURE;                                                                   // 6
  STDMETHOD(Delete)() PURE;                                                                   // 7
  STDMETHOD(Load)() PURE;                                                                     // 8
  // Copies the columns of the row the data set stands on into the template.
  STDMETHOD(ReadFields)(QX_IN IARVDataSet* pDataSet) PURE;                                    // 9

 protected:
  ~IDBStructObject() = default;
};
QX_DECLARE_IID(IDBStructObject, 0xEFDEA161, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IDBStructEnumCreator : IUnknown {
  STDMETHOD(CreateEnum)(QX_IN LONG nKind, QX_OUT IUnknown** ppEnum) PURE;  // 3: E_NOTIMPL

 protected:
  ~IDBStructEnumCreator() = default;
};
QX_DECLARE_IID(IDBStructEnumCreator, 0xEFDEA162, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Classes of the library (CLSID_DBPointEvent, CLSID_DBEventLink and CLSID_DBMachineValue are in
// qxdbobj.h).
DEFINE_GUID(CLSID_MainObject, 0x1E9F4901, 0xB228, 0x11D3, 0xAD, 0x91, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBPlant, 0x1BF93F56, 0x5602, 0x11D3, 0xBC, 0xE7, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_DBSegment, 0x1BF93F57, 0x5602, 0x11D3, 0xBC, 0xE7, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_DBMachine, 0x1BF93F58, 0x5602, 0x11D3, 0xBC, 0xE7, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_DBSubMachine, 0x1BA40D71, 0xB83E, 0x11D3, 0xAD, 0x97, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBModel, 0x1BF93F5A, 0x5602, 0x11D3, 0xBC, 0xE7, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_DBSubModel, 0xA4F3A862, 0xA3D1, 0x11D3, 0xAD, 0x80, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBModelVars, 0xE7875D61, 0xED39, 0x11D4, 0x80, 0x06, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(CLSID_DBPoint, 0x1BF93F59, 0x5602, 0x11D3, 0xBC, 0xE7, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_DBPointSetting, 0x0D7DA073, 0xA644, 0x11D3, 0xAD, 0x82, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBTransducer, 0xCDEEFFA6, 0x0899, 0x11D5, 0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(CLSID_DBSpectrumSetting, 0x0A639DB1, 0xAC96, 0x11D3, 0xAD, 0x8B, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBWaveSetting, 0x5D1C1E03, 0xCD7A, 0x11D3, 0xAD, 0xA8, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBParamSetting, 0xF3EAADE2, 0xB45F, 0x11D3, 0xAD, 0x94, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBPhaseSetting, 0x44D270D0, 0x6394, 0x4CDC, 0xBB, 0x09, 0x9C, 0xCF, 0xAA, 0x48, 0x4F, 0xDE);
DEFINE_GUID(CLSID_DBParamRegion, 0x12C819C4, 0xCF23, 0x11D3, 0xAD, 0xAA, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBConnector, 0x1BF93F55, 0x5602, 0x11D3, 0xBC, 0xE7, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
