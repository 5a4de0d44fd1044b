/*
 * Creates the two COM objects of an orbit drag, source and target, and ties a drop target to a
 * window so that only drags of this process reach it. Both objects come from a static create,
 * count their own references and delete themselves at zero, and both work with the one format from
 * ovoDragFormatOf. RegisterLocalDropTarget puts an event filter in front of the registered target;
 * RevokeLocalDropTarget takes the filter away first, then the target.
 */
#include "dragdrop.h"

#include <QDropEvent>
#include <QObject>
#include <QWidget>

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/hresult.h"
#include "qx/storage.h"

namespace ovo {

const qx::chart::OperDragFormat& ovoDragFormatOf() {
  // Constructed once, on the first call, even when several threads arrive together; all callers
  // share the reference.
  static const qx::chart::OperDragFormat format("IOrbitVO_DataSource");
  return format;
}

CLIPFORMAT ovoDragFormat() { return ovoDragFormatOf().format(); }

FORMATETC ovoDragFormatEtc() { return ovoDragFormatOf().formatEtc(); }

// ---- COV_DODataSource ----

HRESULT COV_DODataSource::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) COV_DODataSource;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  // The object starts with one reference and QueryInterface adds another, so the caller is left
  // with one (1, 2, 1). When the interface is refused, the count drops from 1 to 0 here and the
  // object is destroyed.
  object->Release();
  return hr;
}

HRESULT COV_DODataSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IDropSource and IDataObject each have an IUnknown base of their own, so IUnknown must be
  // answered through one fixed base: COM compares objects by that pointer.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOrbitVO_DataSource)
    *ppv = static_cast<IOrbitVO_DataSource*>(this);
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

ULONG COV_DODataSource::Release() {
  // The new count is kept in a local because no member may be read after the delete.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

using SourceDisp = qx::DispBuilder<COV_DODataSource>;
// Getter and setter share dispatch id 1, since they are the two halves of one property.
constexpr auto kSourceDispTable =
    qx::makeDispTable<COV_DODataSource>(SourceDisp::get<&IOrbitVO_DataSource::get_OperType>(u"OperType", 1),
                                        SourceDisp::put<&IOrbitVO_DataSource::put_OperType>(u"OperType", 1));
qx::DispTable<COV_DODataSource> COV_DODataSource::dispTable() { return kSourceDispTable; }

// ---- COV_DODataTarget ----

HRESULT COV_DODataTarget::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) COV_DODataTarget;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT COV_DODataTarget::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOrbitVO_DataTarget)
    *ppv = static_cast<IOrbitVO_DataTarget*>(this);
  else if (riid == IID_IDropTarget)
    *ppv = static_cast<IDropTarget*>(this);
  else
    *ppv = nullptr;
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG COV_DODataTarget::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

using TargetDisp = qx::DispBuilder<COV_DODataTarget>;
constexpr auto kTargetDispTable =
    qx::makeDispTable<COV_DODataTarget>(TargetDisp::get<&IOrbitVO_DataTarget::get_OperType>(u"OperType", 1),
                                        TargetDisp::put<&IOrbitVO_DataTarget::put_OperType>(u"OperType", 1));
qx::DispTable<COV_DODataTarget> COV_DODataTarget::dispTable() { return kTargetDispTable; }

// ---- Drags from this process only ----

namespace {

// LocalDropGuard has no Q_OBJECT of its own, so findChild tells it from other children by this
// name.
constexpr const char* kGuardName = "ovoLocalDropGuard";

// Swallows the drag events of drags that another process started (Qt knows no source for them),
// before the window's drop target sees them.
class LocalDropGuard final : public QObject {
 public:
  explicit LocalDropGuard(QWidget* window) : QObject(window), window_(window) { setObjectName(kGuardName); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        // Drag enter and drag move events derive from QDropEvent, so one cast serves all three
        // types.
        auto* e = static_cast<QDropEvent*>(event);
        if (e->source()) return false;
        e->setDropAction(Qt::IgnoreAction);
        e->ignore();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QWidget* window_;
};

}  // namespace

HRESULT RegisterLocalDropTarget(QWidget* window, IDropTarget* target) {
  if (!window || !target) return E_INVALIDARG;
  const HRESULT hr = RegisterDragDrop(window, target);
  // A failed registration leaves no guard on the window.
  if (FAILED(hr)) return hr;
  // Installed after the target's filter, so it sees the events first.
  window->installEventFilter(new LocalDropGuard(window));
  return S_OK;
}

HRESULT RevokeLocalDropTarget(QWidget* window) {
  if (!window) return E_INVALIDARG;
  if (auto* guard = window->findChild<LocalDropGuard*>(kGuardName, Qt::FindDirectChildrenOnly)) {
    window->removeEventFilter(guard);
    delete guard;
  }
  // The guard is already gone here, even if this call fails.
  return RevokeDragDrop(window);
}

}  // namespace ovo
