// Set-up shared by the benchmarks of the field units converters and adapter: class tables
// registered in-process, objects created by class id, and the simulated route node, route
// identity and reference data of the plant the routes are built on.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/units.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxbasecf/objref.h"
#include "qxcontsup/route.h"
#include "qxdbobj/dbservices.h"
#include "table/classtable.h"

namespace fubench {

// Nanoseconds per iteration since start.
inline double nsPer(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

// Registers the classes of a class table in this process.
inline void registerTable(const tagFactoryData* table, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    qx::ComPtr<IUnknown> f;
    if (FAILED(qx::fw::GetClassObject(table, n, *table[i].pClsid, IID_IUnknown, f.put_void()))) continue;
    DWORD cookie = 0;
    CoRegisterClassObject(*table[i].pClsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// An object of class clsid through iid (null when it cannot be created).
template <class I>
qx::ComPtr<I> make(const CLSID& clsid, REFIID iid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void());
  return p;
}
// An enumeration value object of class clsid holding value.
template <class E>
qx::ComPtr<E> enumOf(const CLSID& clsid, REFIID iid, ULONG value) {
  auto e = make<E>(clsid, iid);
  if (e) e->OLE_SetValue(value);
  return e;
}

// The route node: its elements in order, no synchro points, rotate points or transducers.
class RouteNode final
    : public qx::ComObject<RouteNode, IObjectRefCollectionInit, IRouteSynchroPoints, IRouteTransducer, IRouteRotate> {
 public:
  std::vector<OBJID> elements;
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* pData) override {
    std::vector<qx::ObjRefRow> rows;
    for (const OBJID& e : elements) rows.push_back(qx::ObjRefRow{u"", u"", 0, e});
    return qx::fillObjRefCollectionData(rows, true, pData);
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }
  HRESULT SetCustomRotationRreq(LONG) override { return S_OK; }
  HRESULT GetCustomRotationRreq(LONG* p) override { return *p = 0, S_OK; }
  HRESULT SetCustomRegimeParams(LONG) override { return S_OK; }
  HRESULT GetCustomRegimeParams(LONG* p) override { return *p = 0, S_OK; }
  HRESULT AddSynchroPoint(OBJID, OBJID) override { return E_NOTIMPL; }
  HRESULT GetSynchroPoint(OBJID, OBJID* p) override { return *p = INVALID_OBJID, S_OK; }
  HRESULT SetRotatePoint(OBJID, OBJID) override { return E_NOTIMPL; }
  HRESULT GetRotatePoint(OBJID, OBJID* p) override { return *p = INVALID_OBJID, S_OK; }
  HRESULT SetTransducer(OBJID, const ROUTE_TRANSDUCER_tag*) override { return E_NOTIMPL; }
  HRESULT GetTransducer(OBJID, ROUTE_TRANSDUCER_tag* t) override { return t->transducer = INVALID_OBJID, S_OK; }
};

// The route identity a converter is given.
class RouteIdentity final : public qx::ComObject<RouteIdentity, IQXPL_ValueObjects_OBJID> {
 public:
  OBJID id = INVALID_OBJID;
  const OBJID* Get() override { return &id; }
  HRESULT Set(OBJID v) override { return id = v, S_OK; }
};

// The reference data of the plant: the one unit the points use, and on request the direction
// types of the fakes.
class RefData final : public qx::ComObject<RefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  static qx::ComPtr<RefData> create(bool directions = false) {
    auto r = qx::makeObject<RefData>();
    r->directions_ = directions;
    return r;
  }

  HRESULT QueryRefData(DWORD dwLanguage, DWORD dwArgument, IUnknown* filter, REFGUID kind, void** ppv) override {
    if (directions_ && kind == REFDATA_DIRECTION_TYPES)
      return qx::fakes::FakeRefData::create()->QueryRefData(dwLanguage, dwArgument, filter, kind, ppv);
    return qx::fakes::makeUnitTable({{201, u"Hertz", u"Hz", 13}})->QueryInterface(kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG) override { return S_OK; }
  HRESULT GetCurrentSystem(LONG* p) override { return *p = 1, S_OK; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override {
    return make<IUnknown>(CLSID_SystemOfUnitsDiff, IID_IUnknown)->QueryInterface(riid, ppv);
  }

 private:
  bool directions_ = false;
};

}  // namespace fubench
