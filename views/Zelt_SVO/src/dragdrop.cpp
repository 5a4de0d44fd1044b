/*
 * Creates the drag source and drop target as COM objects, answers their interface queries and
 * deletes them when the last reference goes. Both are built on the one drag format held here, so
 * the source offers what the target asks for, and dragging itself is left to their qx::chart base
 * classes. Late-bound callers reach the operation through the two dispatch tables.
 */
#include "dragdrop.h"

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/hresult.h"
#include "qx/storage.h"

namespace svo {

const qx::chart::OperDragFormat& svoDragFormatOf() {
  // Built on the first call and then shared, so references handed to the constructors of source
  // and target stay valid.
  static const qx::chart::OperDragFormat format("ISvo_DataSource");
  return format;
}

CLIPFORMAT svoDragFormat() { return svoDragFormatOf().format(); }

FORMATETC svoDragFormatEtc() { return svoDragFormatOf().formatEtc(); }

// ---- CSV_DODataSource ----

HRESULT CSV_DODataSource::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CSV_DODataSource;
  if (!object) return E_OUTOFMEMORY;
  // The object starts with one reference. A successful query makes it two and the Release below
  // leaves the caller's one; a refused interface leaves one, so the Release deletes the object.
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT CSV_DODataSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // One fixed base answers for IUnknown, because COM compares these pointers to tell whether two
  // interfaces belong to the same object.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISvo_DataSource)
    *ppv = static_cast<ISvo_DataSource*>(this);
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

ULONG CSV_DODataSource::Release() {
  // The result is kept in a local because refs_ is gone after the delete.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

using SourceDisp = qx::DispBuilder<CSV_DODataSource>;
// Getter and setter share name and number, which makes operType one readable and writable
// property.
constexpr auto kSourceDispTable =
    qx::makeDispTable<CSV_DODataSource>(SourceDisp::get<&ISvo_DataSource::get_operType>(u"operType", 1),
                                        SourceDisp::put<&ISvo_DataSource::put_operType>(u"operType", 1));
qx::DispTable<CSV_DODataSource> CSV_DODataSource::dispTable() { return kSourceDispTable; }

// ---- CSV_DODataTarget ----

HRESULT CSV_DODataTarget::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CSV_DODataTarget;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT CSV_DODataTarget::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISvo_DataTarget)
    *ppv = static_cast<ISvo_DataTarget*>(this);
  else if (riid == IID_IDropTarget)
    *ppv = static_cast<IDropTarget*>(this);
  else
    *ppv = nullptr;
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CSV_DODataTarget::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

using TargetDisp = qx::DispBuilder<CSV_DODataTarget>;
constexpr auto kTargetDispTable =
    qx::makeDispTable<CSV_DODataTarget>(TargetDisp::get<&ISvo_DataTarget::get_operType>(u"operType", 1),
                                        TargetDisp::put<&ISvo_DataTarget::put_operType>(u"operType", 1));
qx::DispTable<CSV_DODataTarget> CSV_DODataTarget::dispTable() { return kTargetDispTable; }

}  // namespace svo
