// The container reads that both converters make, each raising an EvData when it fails (stage 302
// for searches, 303 for opening unless given, 3300 for refused calls, 502 for missing interfaces).
#pragma once

#include <new>
#include <string>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/units.h"
#include "helpers.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"

namespace fuconv {

inline bool IsNone(const OBJID& id) { return SameObjId(id, INVALID_OBJID); }

inline std::u16string NameOf(IObjectContainer* c, const OBJID& id) {
  char16_t buf[256] = {};
  DWORD cch = 256;
  c->GetObjectName(&id, 256, buf, &cch);
  buf[255] = 0;
  return std::u16string(buf);
}

inline std::u16string NameOrThrow(IObjectContainer* c, const OBJID& id) {
  char16_t buf[256] = {};
  DWORD cch = 256;
  Check(c->GetObjectName(&id, 256, buf, &cch), kStageExternal);
  buf[255] = 0;
  return std::u16string(buf);
}

inline std::vector<OBJID> Descendants(IObjectContainer* c, const OBJID& start, const GUID& clsid) {
  qx::ObjInfoHolder info;
  Check(c->FindSubChildren(&start, &clsid, nullptr, 0, F_OBJINFO_OBJID, info.get()), kStageNotFound);
  std::vector<OBJID> out;
  if (info->aObjectId) out.assign(info->aObjectId, info->aObjectId + info->nCount);
  return out;
}

inline OBJID Ancestor(IObjectContainer* c, const OBJID& start, const GUID& clsid) {
  OBJID found = INVALID_OBJID;
  HRESULT hr = c->FindSubParent(&start, &clsid, nullptr, &found);
  if (hr != S_OK) Throw(FAILED(hr) ? hr : E_FAIL, kStageNotFound);
  return found;
}

inline qx::ComPtr<IDataStorage> OpenStorage(IObjectContainer* c, const OBJID& id, DWORD stage = kStageOpen) {
  qx::ComPtr<IDataStorage> ds;
  Check(c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0), stage);
  if (!ds) Throw(E_NOINTERFACE, stage);
  return ds;
}

template <class I>
qx::ComPtr<I> Template(IDataStorage* ds, REFIID iid, DWORD stage = kStageExternal) {
  qx::ComPtr<I> t;
  Check(ds->GetDataTemplate(iid, t.put_void()), stage);
  if (!t) Throw(E_NOINTERFACE, stage);
  return t;
}

template <class E>
inline LONG EnumValue(E* e) {
  if (!e) Throw(E_POINTER, kStageExternal);
  ULONG v = 0;
  Check(e->OLE_GetValue(&v), kStageExternal);
  return static_cast<LONG>(v);
}

inline LONG UnitOf(IZeltDict_SignalProp* signal) {
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  Check(signal->get_UnitType(unit.put()), kStageExternal);
  return EnumValue(unit.get());
}

// The route's OBJID of the identity object.
inline OBJID RouteIdOf(IUnknown* pRoute) {
  qx::ComPtr<IQXPL_ValueObjects_OBJID> id;
  Check(pRoute->QueryInterface(IID_IQXPL_ValueObjects_OBJID, id.put_void()), kStageQuery);
  const OBJID* p = id->Get();
  if (!p) Throw(E_POINTER, kStageExternal);
  return *p;
}

// The route node's reference list, in route order.
inline std::vector<OBJID> RouteElements(IObjectRefCollectionInit* refs) {
  OBJREF_COLLECTION_DATA_tag data{};
  HRESULT hr = refs->GetData(&data);
  std::vector<OBJID> out;
  if (SUCCEEDED(hr) && data.aObjectId) out.assign(data.aObjectId, data.aObjectId + data.nCount);
  qx::freeObjRefCollectionData(&data);
  Check(hr, kStageExternal);
  return out;
}

// Writes an error of route building into the collector's event log, with the route's path in
// the container when the route is known (else no path).
inline void ReportWithRoutePath(const EvData& e, IUnknown* collector, IUnknown* container, const OBJID& route) {
  if (!collector) return;
  qx::ComPtr<IUnknownContainerObject> object;
  if (FAILED(collector->QueryInterface(IID_IUnknownContainerObject, object.put_void()))) return;
  std::u16string path;
  if (!IsNone(route) && container) {
    qx::WStringHolder text;
    // The converter keeps the IObjectContainer it is given.
    if (SUCCEEDED(static_cast<IObjectContainer*>(container)->GetPathToSubParent(&route, nullptr, nullptr, text.get())))
      path = text.text();
  }
  e.Report(collector, path.c_str());
}

// The outer level of a converter's GetRouteInfo: the route's OBJID of the identity object, then
// build(route). An EvData is written into the converter's event log with the route's path and
// recorded for the caller with where; std::bad_alloc is E_OUTOFMEMORY, recorded.
template <class Converter, class F>
HRESULT RouteInfoGuarded(Converter& converter, IUnknown* pRoute, const zerr::ErrorLocation& where, F&& build) {
  OBJID route = INVALID_OBJID;
  try {
    try {
      route = RouteIdOf(pRoute);
      if (IsNone(route)) Throw(E_INVALIDARG, kStageExternal);
      return build(route);
    } catch (const EvData& e) {
      ReportWithRoutePath(e, converter.Collector(), converter.Container(), route);
      return ReturnWithErrorInfo(where, e.hr());
    } catch (const std::bad_alloc&) {
      return ReturnWithErrorInfo(where, E_OUTOFMEMORY);
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace fuconv
