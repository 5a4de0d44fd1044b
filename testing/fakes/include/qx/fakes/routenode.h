// A route node of the container: references with their classes, names and 32-bit values, and
// the transducers assigned to its points.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qx/comobject.h"
#include "qxbasecf/objref.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"

namespace qx::fakes {

// Answers route queries from three public vectors that a test fills directly, with no setters and
// no locking. An index passed to the collection methods is a position in refs, and GetObjectsInfo
// turns the same entries into rows, in order, for qx::fillObjInfo. GetTransducer looks a point up
// in the other two vectors, whose ids are not checked against refs.
class FakeRouteNode final : public qx::ComObject<FakeRouteNode, IObjectRefCollection, IRouteTransducer> {
 public:
  struct Ref {
    OBJID id;
    CLSID clsid;
    std::u16string name;
    DWORD tag;
  };
  std::vector<Ref> refs;
  // Points whose transducer is the point itself, with its sensitivity.
  std::vector<std::pair<OBJID, float>> transducers;
  // Points with a transducer object of their own.
  struct Assigned {
    OBJID point;
    OBJID transducer;
    float sense;
  };
  std::vector<Assigned> assigned;
  HRESULT Lock(BOOL) override { return S_OK; }
  DWORD Count() override { return static_cast<DWORD>(refs.size()); }
  HRESULT GetCount(DWORD* p) override { return *p = Count(), S_OK; }
  HRESULT OpenObject(DWORD, IUnknown*, REFIID, void**, DWORD) override { return E_NOTIMPL; }
  HRESULT GetText(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetName(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  // The index must be below Count(): at() throws std::out_of_range for a larger one, so no failure
  // HRESULT comes back.
  HRESULT GetObjid(DWORD i, OBJID* p) override { return *p = refs.at(i).id, S_OK; }
  HRESULT GetFlags(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetUserData(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetUserData(DWORD, DWORD) override { return E_NOTIMPL; }
  LPCWSTR Text(DWORD) override { return nullptr; }
  LPCWSTR Name(DWORD) override { return nullptr; }
  OBJID Objid(DWORD i) override { return refs.at(i).id; }
  DWORD Flags(DWORD) override { return 0; }
  DWORD UserData(DWORD) override { return 0; }
  LONG FindByName(LPCWSTR) override { return -1; }
  HRESULT Remove(DWORD) override { return E_NOTIMPL; }
  HRESULT Add(LPCWSTR, LPCWSTR, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) override {
    std::vector<qx::ObjInfoRow> rows;
    for (const Ref& r : refs) {
      qx::ObjInfoRow row;
      row.id = r.id;
      row.clsid = r.clsid;
      row.name = r.name;
      row.tag = r.tag;
      rows.push_back(row);
    }
    return qx::fillObjInfo(rows, dwMask, pInfo);
  }
  HRESULT SetTransducer(OBJID, const ROUTE_TRANSDUCER_tag*) override { return E_NOTIMPL; }
  // Succeeds even for a point found in neither list; the caller recognises that by INVALID_OBJID,
  // and transducer_sense then keeps whatever it held before. Both loops run to the end, so the
  // last match wins and an entry in assigned overrides one in transducers for the same point.
  HRESULT GetTransducer(OBJID point, ROUTE_TRANSDUCER_tag* t) override {
    t->transducer = INVALID_OBJID;
    for (auto& [p, sense] : transducers)
      if (std::memcmp(&p, &point, sizeof p) == 0) {
        t->transducer = p;
        t->transducer_sense = sense;
      }
    for (const Assigned& a : assigned)
      if (std::memcmp(&a.point, &point, sizeof point) == 0) {
        t->transducer = a.transducer;
        t->transducer_sense = a.sense;
      }
    return S_OK;
  }
};

}  // namespace qx::fakes
