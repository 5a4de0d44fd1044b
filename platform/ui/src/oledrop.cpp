/*
 * Runs OLE drag and drop on top of Qt's. For incoming drags, RegisterDragDrop puts an event filter
 * on the window that turns Qt's drag events into IDropTarget calls and hands the target a data
 * object made from the mime data. For outgoing drags, DoDragDrop copies the caller's data object
 * into mime data and runs a QDrag. Both ways match formats by their registered clipboard name and
 * carry only content that can be had as a stream.
 */
#include "qx/ui/oledrop.h"

#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>

#include "qx/comobject.h"
#include "qx/hresult.h"
#include "qx/storage.h"

namespace {

constexpr const char* kFilterName = "qx_oledrop_target";
constexpr ULONG kChunk = 64 * 1024;

// An empty result means the format has no name to travel under; callers skip or refuse it.
QString formatName(CLIPFORMAT cf) {
  char16_t name[256] = {};
  const int n = GetClipboardFormatNameW(cf, name, 256);
  return n > 0 ? QString::fromUtf16(name, n) : QString();
}

FORMATETC streamFormat(CLIPFORMAT cf) { return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}; }

// The bytes from the stream's position to its end.
bool readAll(IStream* stm, QByteArray& out) {
  out.clear();
  for (;;) {
    const qsizetype at = out.size();
    // Grows by a whole chunk for the read, then cuts back to what arrived. A stream of 65546 bytes
    // takes two reads, of 65536 and 10.
    out.resize(at + kChunk);
    ULONG got = 0;
    const HRESULT hr = stm->Read(out.data() + at, kChunk, &got);
    out.resize(at + got);
    if (FAILED(hr)) return false;
    // A short read marks the end. A length that is an exact multiple of the chunk takes one more
    // read, which gets 0 bytes.
    if (got < kChunk) return true;
  }
}

// A data object over a copy of mime data: stream formats by registered name.
class MimeDataObject final : public qx::ComObject<MimeDataObject, IDataObject> {
 public:
  // Filled by dataObjectOf before the object is handed out.
  std::map<QString, QByteArray> data;

  // Makes a new stream for each call, so callers do not share a read position. The caller owns the
  // medium and frees it with ReleaseStgMedium.
  HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override {
    if (!pmedium) return E_INVALIDARG;
    // Also covers a null format, and makes sure the name is in the map, so that at() below can not
    // throw.
    HRESULT hr = QueryGetData(pformatetcIn);
    if (hr != S_OK) return hr;
    const QByteArray& bytes = data.at(formatName(pformatetcIn->cfFormat));
    qx::ComPtr<IStream> stm;
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.put()))) return hr;
    ULONG written = 0;
    if (FAILED(hr = stm->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written))) return hr;
    if (written != static_cast<ULONG>(bytes.size())) return STG_E_MEDIUMFULL;
    // Writing leaves the position at the end, where a reader would find nothing.
    if (FAILED(hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return hr;
    pmedium->tymed = TYMED_ISTREAM;
    pmedium->pstm = stm.detach();
    // With null here, ReleaseStgMedium releases the stream itself; TRUE at its creation frees the
    // memory along with it.
    pmedium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* f) override {
    if (!f) return E_INVALIDARG;
    const QString name = formatName(f->cfFormat);
    if (name.isEmpty() || !data.count(name)) return DV_E_FORMATETC;
    // tymed is a set of bits: a request that allows other media besides a stream passes too.
    if (!(f->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
    if (f->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    return S_OK;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

DWORD effectsOf(Qt::DropActions actions) {
  DWORD e = DROPEFFECT_NONE;
  if (actions & Qt::CopyAction) e |= DROPEFFECT_COPY;
  if (actions & Qt::MoveAction) e |= DROPEFFECT_MOVE;
  if (actions & Qt::LinkAction) e |= DROPEFFECT_LINK;
  return e;
}

DWORD keyStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  DWORD k = 0;
  if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
  if (buttons & Qt::RightButton) k |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) k |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// Accepts the one action the target chose among those offered (move before copy before link).
void answer(QDropEvent* e, DWORD effect) {
  // The target's answer counts only where the source allows it: with copy and link offered, an
  // answer of move and copy becomes copy.
  const DWORD offered = effectsOf(e->possibleActions()) & effect;
  if (offered & DROPEFFECT_MOVE) {
    e->setDropAction(Qt::MoveAction);
  } else if (offered & DROPEFFECT_COPY) {
    e->setDropAction(Qt::CopyAction);
  } else if (offered & DROPEFFECT_LINK) {
    e->setDropAction(Qt::LinkAction);
  } else {
    e->ignore();
    return;
  }
  e->accept();
}

// Passes the drag events of its parent window to the registered target.
class DropFilter final : public QObject {
 public:
  // As a child of the window, the filter is deleted with it even when RevokeDragDrop is not
  // called.
  DropFilter(QWidget* window, IDropTarget* target) : QObject(window), window_(window), target_(target) {
    setObjectName(kFilterName);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // Kept until the drag leaves or drops, so a target can use the object it got on entering
        // during later moves. The bytes are copies and do not depend on Qt's mime data.
        data_ = qx::ui::dataObjectOf(e->mimeData());
        // The effect goes in as what the source offers and comes back as what the target chose;
        // the move and drop cases do the same.
        DWORD effect = effectsOf(e->possibleActions());
        target_->DragEnter(data_.get(), keys(e), point(e), &effect);
        answer(e, effect);
        return true;
      }
      case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        DWORD effect = effectsOf(e->possibleActions());
        target_->DragOver(keys(e), point(e), &effect);
        answer(e, effect);
        return true;
      }
      case QEvent::DragLeave:
        target_->DragLeave();
        // Let go only after the target has been told that the drag left.
        data_.reset();
        return true;
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        qx::ComPtr<IDataObject> data = qx::ui::dataObjectOf(e->mimeData());
        // The drop has its own object in the local, which stays alive through the call, so the one
        // from entering can go first.
        data_.reset();
        DWORD effect = effectsOf(e->possibleActions());
        target_->Drop(data.get(), keys(e), point(e), &effect);
        answer(e, effect);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  static DWORD keys(const QDropEvent* e) { return keyStateOf(e->buttons(), e->modifiers()); }
  POINTL point(const QDropEvent* e) const {
    // Qt gives the position inside the window, while IDropTarget expects screen coordinates.
    const QPoint p = window_->mapToGlobal(e->position().toPoint());
    return POINTL{p.x(), p.y()};
  }

  QWidget* window_;
  qx::ComPtr<IDropTarget> target_;
  qx::ComPtr<IDataObject> data_;
};

// Searches direct children only, so a filter on a nested widget is not taken for this window's
// own.
DropFilter* filterOf(QWidget* w) { return w->findChild<DropFilter*>(kFilterName, Qt::FindDirectChildrenOnly); }

}  // namespace

// A window has one target at a time: a second call fails until RevokeDragDrop has removed the
// first filter.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* pDropTarget) {
  if (!hwnd || !pDropTarget) return E_INVALIDARG;
  if (filterOf(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
  auto* filter = new DropFilter(hwnd, pDropTarget);
  hwnd->installEventFilter(filter);
  hwnd->setAcceptDrops(true);
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  if (!hwnd) return E_INVALIDARG;
  DropFilter* filter = filterOf(hwnd);
  if (!filter) return DRAGDROP_E_NOTREGISTERED;
  hwnd->removeEventFilter(filter);
  hwnd->setAcceptDrops(false);
  delete filter;
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* pDataObj, IDropSource* pDropSource, DWORD dwOKEffects, DWORD* pdwEffect) {
  if (!pdwEffect) return E_INVALIDARG;
  *pdwEffect = DROPEFFECT_NONE;
  const Qt::DropActions allowed = (dwOKEffects & DROPEFFECT_COPY ? Qt::CopyAction : Qt::IgnoreAction) |
                                  (dwOKEffects & DROPEFFECT_MOVE ? Qt::MoveAction : Qt::IgnoreAction) |
                                  (dwOKEffects & DROPEFFECT_LINK ? Qt::LinkAction : Qt::IgnoreAction);
  // Checked after the effect is set to none, so the caller reads a defined value on this failure
  // as well.
  if (!pDataObj || !pDropSource || allowed == Qt::IgnoreAction) return E_INVALIDARG;
  // The data is copied whole before the drag starts, so the source's object is not asked again
  // during it. Null means that no format could be read.
  std::unique_ptr<QMimeData> mime(qx::ui::mimeDataOf(pDataObj));
  if (!mime) return E_UNEXPECTED;
  // QDrag needs a source object, which also becomes its parent: the widget under the cursor, else
  // the active window, else the application.
  QObject* source = QApplication::widgetAt(QCursor::pos());
  if (!source) source = QApplication::activeWindow();
  if (!source) source = qApp;
  // exec() runs an event loop in which the source may be destroyed and the drag with it; the
  // guarded pointer then turns null.
  QPointer<QDrag> drag = new QDrag(source);
  // QDrag takes over the mime data, hence the release.
  drag->setMimeData(mime.release());
  qx::ComPtr<IDropSource> feedback(pDropSource);
  QObject::connect(drag, &QDrag::actionChanged,
                   [feedback](Qt::DropAction a) { feedback->GiveFeedback(effectsOf(a)); });
  const Qt::DropAction done = drag->exec(allowed);
  if (drag) drag->deleteLater();
  // A drop that the target refused ends here just like a cancelled drag.
  if (done == Qt::IgnoreAction) return DRAGDROP_S_CANCEL;
  *pdwEffect = effectsOf(done);
  return DRAGDROP_S_DROP;
}

namespace qx::ui {

// The caller owns the result. Formats that can not be read are skipped one by one; null comes back
// only when there is nothing to enumerate or none could be read.
QMimeData* mimeDataOf(IDataObject* data) {
  if (!data) return nullptr;
  qx::ComPtr<IEnumFORMATETC> formats;
  if (data->EnumFormatEtc(DATADIR_GET, formats.put()) != S_OK || !formats) return nullptr;
  auto mime = std::make_unique<QMimeData>();
  bool any = false;
  FORMATETC f{};
  ULONG got = 0;
  while (formats->Next(1, &f, &got) == S_OK && got == 1) {
    if (!(f.tymed & TYMED_ISTREAM) || f.dwAspect != DVASPECT_CONTENT) continue;
    const QString name = formatName(f.cfFormat);
    if (name.isEmpty()) continue;
    // Asks for a stream alone, even when the source lists several media for the format, since
    // readAll can use nothing else.
    FORMATETC ask = streamFormat(f.cfFormat);
    STGMEDIUM medium{};
    if (data->GetData(&ask, &medium) != S_OK) continue;
    QByteArray bytes;
    const bool read = medium.tymed == TYMED_ISTREAM && medium.pstm && readAll(medium.pstm, bytes);
    // Released whether or not the read worked, and before the next format reuses the loop; the
    // bytes are already copied.
    ReleaseStgMedium(&medium);
    if (!read) continue;
    mime->setData(name, bytes);
    any = true;
  }
  return any ? mime.release() : nullptr;
}

// Copies each format's bytes under its Qt name, the key that GetData later looks up. Null mime
// data gives a null pointer.
qx::ComPtr<IDataObject> dataObjectOf(const QMimeData* mime) {
  if (!mime) return {};
  auto object = qx::makeObject<MimeDataObject>();
  for (const QString& name : mime->formats()) object->data[name] = mime->data(name);
  return qx::ComPtr<IDataObject>(object.get());
}

}  // namespace qx::ui
