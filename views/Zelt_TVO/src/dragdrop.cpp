/*
 * Builds the COM objects for dragging measures: a drag source and a drop target, both bound to one
 * shared drag format. Each create() makes an object that starts with one reference, queries it for
 * the wanted interface and then drops that first reference, so the caller's pointer is what keeps
 * it alive. QueryInterface hands out the base that matches the id, and Release deletes the object
 * with the last reference. Scripts reach the operation through the dispatch tables.
 */
#include "dragdrop.h"

#include <new>

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/hresult.h"
#include "signallist.h"

namespace tvo {

// The function static is built on the first call and shared by both constructors, so source and
// target use the same format object.
const qx::chart::OperDragFormat& tvoDragFormatOf() {
  static const qx::chart::OperDragFormat format(kTvDragFormat);
  return format;
}

namespace {
// The count goes 1, 2, 1 when the query succeeds, leaving the caller's reference. When it fails,
// it goes from 1 to 0 and Release deletes the object, so neither path needs a delete of its own.
template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv, T* object) {
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  (void)outer;
  return hr;
}
}  // namespace

// ---- CZadudAR_DataSource ----

HRESULT CZadudAR_DataSource::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return createObject(outer, riid, ppv, new (std::nothrow) CZadudAR_DataSource);
}

// Each interface sits in a different base, so the cast must name that base. IUnknown is answered
// through the same base every time, because COM compares IUnknown pointers to tell whether two
// interfaces belong to one object.
HRESULT CZadudAR_DataSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZadudAR_DataSource)
    *ppv = static_cast<IZadudAR_DataSource*>(this);
  else if (riid == IID_IDropSource)
    *ppv = static_cast<IDropSource*>(this);
  else if (riid == IID_IDataObject)
    *ppv = static_cast<IDataObject*>(this);
  else
    *ppv = nullptr;
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CZadudAR_DataSource::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The count is held in a local, since refs_ is gone after the delete.
  if (r == 0) delete this;
  return r;
}

using SourceDisp = qx::DispBuilder<CZadudAR_DataSource>;
// Getter and setter share the name and dispatch id 1, which makes them one read-write property.
constexpr auto kSourceDispTable =
    qx::makeDispTable<CZadudAR_DataSource>(SourceDisp::get<&IZadudAR_DataSource::get_OperType>(u"OperType", 1),
                                           SourceDisp::put<&IZadudAR_DataSource::put_OperType>(u"OperType", 1));
qx::DispTable<CZadudAR_DataSource> CZadudAR_DataSource::dispTable() { return kSourceDispTable; }

// ---- CZadudAR_DataTarget ----

HRESULT CZadudAR_DataTarget::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return createObject(outer, riid, ppv, new (std::nothrow) CZadudAR_DataTarget);
}

HRESULT CZadudAR_DataTarget::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZadudAR_DataTarget)
    *ppv = static_cast<IZadudAR_DataTarget*>(this);
  else if (riid == IID_IDropTarget)
    *ppv = static_cast<IDropTarget*>(this);
  else
    *ppv = nullptr;
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CZadudAR_DataTarget::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

using TargetDisp = qx::DispBuilder<CZadudAR_DataTarget>;
constexpr auto kTargetDispTable =
    qx::makeDispTable<CZadudAR_DataTarget>(TargetDisp::get<&IZadudAR_DataTarget::get_OperType>(u"OperType", 1),
                                           TargetDisp::put<&IZadudAR_DataTarget::put_OperType>(u"OperType", 1));
qx::DispTable<CZadudAR_DataTarget> CZadudAR_DataTarget::dispTable() { return kTargetDispTable; }

}  // namespace tvo
