/*
 * Ties a page's control to its placement record and to the frame that hosts it. UpdateControl
 * carries the record to the widget and installs ControlHook on it; the hook then sees moves and
 * sizes and, through ApplyControl, writes them back. m_bNotify is off while UpdateControl works,
 * and m_knownGeometry holds the last handled geometry, so changes from the record do not echo.
 * Objects reach one another through the frame: PostEvent queues a record on the target's control,
 * whose hook hands it to EvDataChanged. SetFrame supplies the frame's services; with null it takes
 * the hook and control away.
 */
#include "qxfwui/editobject.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

#include "qx/comptr.h"
#include "qx/ui/text.h"
#include "qxfwui/controls.h"

using namespace qx::fwui;

namespace {

// A posted data event. It owns its record until the receiving hook takes it, so a message that
// is never delivered (its control died first) still releases the sender and the data.
class PostedEventMessage final : public qx::ui::WindowMessageEvent {
 public:
  explicit PostedEventMessage(tagPostEvent* rec)
      : WindowMessageEvent(WM_EDITOBJECT_POSTEVENT, kPostEventSignature, reinterpret_cast<LPARAM>(rec)), rec_(rec) {}
  ~PostedEventMessage() override {
    if (rec_) {
      if (rec_->pSender) rec_->pSender->Release();
      if (rec_->pData) rec_->pData->Release();
      delete rec_;
    }
  }
  // Emptying rec_ keeps the destructor from releasing what the hook now releases itself.
  tagPostEvent* take() { return std::exchange(rec_, nullptr); }

 private:
  tagPostEvent* rec_;
};

// Font of a placement record: charset (11; the system's fonts are Unicode, so it chooses
// nothing), colour (12), pitch (13), size (14), style (15), name (name 7).
void applyFont(QWidget* w, IPanelControlData* rec) {
  QFont f = w->font();
  bool changed = false;
  if (rec->IsValueSet(F_PCD_D_FONTCOLOR)) {
    // 0x00BBGGRR; values with the high byte set name system colours, which follow the style.
    auto c = static_cast<uint32_t>(rec->GetValue(F_PCD_D_FONTCOLOR));
    if ((c & 0xFF000000u) == 0) {
      QPalette pal = w->palette();
      // Red is the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
      QColor col(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
      pal.setColor(QPalette::WindowText, col);
      pal.setColor(QPalette::Text, col);
      pal.setColor(QPalette::ButtonText, col);
      w->setPalette(pal);
    }
  }
  if (rec->IsValueSet(F_PCD_D_FONTPITCH)) {
    LONG p = rec->GetValue(F_PCD_D_FONTPITCH);  // 0 default, 1 variable, 2 fixed
    f.setFixedPitch(p == 2);
    f.setStyleHint(p == 2 ? QFont::Monospace : QFont::AnyStyle);
    changed = true;
  }
  if (rec->IsValueSet(F_PCD_D_FONTSIZE)) {
    LONG s = rec->GetValue(F_PCD_D_FONTSIZE);  // points; a negative size is a height in pixels
    // 12 means 12 points, -16 means 16 pixels; 0 leaves the size alone.
    if (s > 0) f.setPointSize(s);
    if (s < 0) f.setPixelSize(-s);
    changed = changed || s != 0;
  }
  if (rec->IsValueSet(F_PCD_D_FONTSTYLE)) {
    LONG st = rec->GetValue(F_PCD_D_FONTSTYLE);
    f.setBold(st & 1);
    f.setItalic(st & 2);
    f.setUnderline(st & 4);
    f.setStrikeOut(st & 8);
    changed = true;
  }
  if (rec->IsNameSet(F_PCD_S_FONTNAME)) {
    LPCWSTR name = rec->GetName(F_PCD_S_FONTNAME);
    if (name && *name) {
      f.setFamily(qx::toQString(name));
      changed = true;
    }
  }
  // setFont marks the widget as having its own font, so it is called just when the record set
  // something; scaleWidgetBy goes by that mark.
  if (changed) w->setFont(f);
}

}  // namespace

// Codes count from 1, so code 1 gives the first name and 14 the last; others, 0 included, give an
// empty string, not null.
const char16_t* EditObjectCommandName(DWORD dwCode) {
  static const char16_t* const kNames[] = {
      u"F_EO_OK",          u"F_EO_CANCEL",           u"F_EO_APPLY",           u"F_EO_UPDATE",
      u"F_EO_SHOW",        u"F_EO_HIDE",             u"F_EO_APPLYCONTROL",    u"F_EO_UPDATECONTROL",
      u"F_EO_SETNOEDITNOPANEL", u"F_EO_ACTIVEOBJECTUPDATE", u"F_EO_ENTERCONTROL", u"F_EO_EXITCONTROL",
      u"F_EO_CLOSE",       u"F_EO_SETFOCUS"};
  if (dwCode < 1 || dwCode > 14) return u"";
  return kNames[dwCode - 1];
}

namespace qx::fwui {
// In a 100 x 50 control the points with x from 91 and y from 41 resize; (90, 45) still moves.
int layoutHitTest(int x, int y, int width, int height) {
  return (x > width - 10 && y > height - 10) ? HTBOTTOMRIGHT : HTCAPTION;
}
}  // namespace qx::fwui

// ---- The control hook ----

// Watches the control's events before the control handles them: moves and sizes, mouse presses
// in layout mode (where the user drags the control by any point and resizes it from its
// bottom-right corner), and the posted data events.
class TBaseEditObject::ControlHook final : public QObject {
 public:
  // The hook is a child of the control and so dies with it, but owner_ is a plain pointer: the
  // owner has to remove the hook before it goes itself.
  ControlHook(QWidget* control, TBaseEditObject* owner) : QObject(control), control_(control), owner_(owner) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != control_) return false;
    if (auto* m = qx::ui::WindowMessageEvent::cast(e)) return onMessage(m);
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        onGeometry();
        return false;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        if (!owner_->m_bLayoutMode) return false;
        onPress(static_cast<QMouseEvent*>(e));
        // Swallowed so that a press in layout mode does not operate the control.
        return true;
      case QEvent::MouseMove:
        if (!owner_->m_bLayoutMode) return false;
        onDrag(static_cast<QMouseEvent*>(e));
        return true;
      case QEvent::MouseButtonRelease:
        if (!owner_->m_bLayoutMode) return false;
        drag_ = 0;
        return true;
      default:
        return false;
    }
  }

 private:
  bool onMessage(qx::ui::WindowMessageEvent* m) {
    if (m->message() != WM_EDITOBJECT_POSTEVENT || m->wParam() != kPostEventSignature) return false;
    tagPostEvent* rec = nullptr;
    if (auto* posted = dynamic_cast<PostedEventMessage*>(m))
      rec = posted->take();
    else
      rec = reinterpret_cast<tagPostEvent*>(m->lParam());  // sent directly: the sender's record
    if (!rec) return true;
    // Keep the owner alive while the page handles the event (it may release itself).
    owner_->NondelegatingAddRef();
    // The handler may delete this hook, for example through SetFrame(nullptr), so owner_ is copied
    // while the hook surely exists and no member is read after the call.
    TBaseEditObject* owner = owner_;
    owner->EvDataChanged(rec->pSender, rec->dwType, rec->pData);
    if (rec->pSender) rec->pSender->Release();
    if (rec->pData) rec->pData->Release();
    delete rec;
    owner->NondelegatingRelease();
    return true;
  }

  void onGeometry() {
    // setGeometry can send both a move and a resize with the new geometry already in place; the
    // second one ends here.
    if (control_->geometry() == owner_->m_knownGeometry) return;
    owner_->m_knownGeometry = control_->geometry();
    if (owner_->m_bLayoutMode) owner_->NotifyFrame(nullptr, qx::kEoEventMoved);
    if (owner_->m_bNotify) owner_->ApplyControl();
  }

  void onPress(QMouseEvent* e) {
    if (e->type() == QEvent::MouseButtonDblClick) return;
    if (e->button() == Qt::LeftButton) {
      QPoint p = e->position().toPoint();
      drag_ = layoutHitTest(p.x(), p.y(), control_->width(), control_->height());
      // Global coordinates are used because the control itself moves under the pointer, which
      // would shift local ones.
      start_ = e->globalPosition().toPoint();
      startGeometry_ = control_->geometry();
      owner_->NotifyFrame(nullptr, qx::kEoEventLeftClick);
    } else if (e->button() == Qt::RightButton) {
      owner_->NotifyFrame(nullptr, qx::kEoEventRightClick);
    }
  }

  void onDrag(QMouseEvent* e) {
    if (!drag_ || !(e->buttons() & Qt::LeftButton)) return;
    // The distance counts from the press and is added to the geometry of that moment, so repeated
    // moves do not add up errors. Pressed at (100, 100) with the control at (20, 30), a pointer at
    // (115, 95) puts it at (35, 25).
    QPoint d = e->globalPosition().toPoint() - start_;
    if (drag_ == HTBOTTOMRIGHT)
      control_->resize(std::max(1, startGeometry_.width() + d.x()), std::max(1, startGeometry_.height() + d.y()));
    else
      control_->move(startGeometry_.topLeft() + d);
  }

  QWidget* control_;
  TBaseEditObject* owner_;
  int drag_ = 0;  // 0, HTCAPTION (moving) or HTBOTTOMRIGHT (resizing)
  QPoint start_;
  QRect startGeometry_;
};

// ---- TBaseEditObject ----

TBaseEditObject::TBaseEditObject(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

TBaseEditObject::~TBaseEditObject() { removeHook(); }

HRESULT TBaseEditObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEditObject) return ReturnInterface(static_cast<IEditObject*>(this), ppv);
  if (riid == IID_IEventHandler) {
    // Bit 0 of the flags decides whether IEventHandler is offered. The hook calls EvDataChanged
    // directly, so posted events arrive even without it.
    if (!(m_dwIfaceFlags & 1)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
  }
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TBaseEditObject::removeHook() {
  if (m_hook) delete m_hook.data();
  m_hook = nullptr;
}

void TBaseEditObject::releaseFrame() {
  if (m_pClassesInfo) m_pClassesInfo->Release();
  if (m_pDragDrop) m_pDragDrop->Release();
  if (m_pFrame) m_pFrame->Release();
  if (m_pFrameEventHandler) m_pFrameEventHandler->Release();
  m_pClassesInfo = nullptr;
  m_pDragDrop = nullptr;
  m_pFrame = nullptr;
  m_pFrameEventHandler = nullptr;
}

// The hook goes first so that no control event reaches an object that is half released. A borrowed
// record is just forgotten; one made by GetPanelControlData is released.
void TBaseEditObject::FinalRelease() {
  removeHook();
  if (m_bPanelDataOwned && m_pPanelData) m_pPanelData->Release();
  m_pPanelData = nullptr;
  m_bPanelDataOwned = 0;
  if (m_pContainer) m_pContainer->Release();
  m_pContainer = nullptr;
  releaseFrame();
  TUnknownT::FinalRelease();
}

// Applies the parts the record has set and leaves the others as they are. It needs a GetControl
// that yields a widget; the one in this class does not.
HRESULT TBaseEditObject::UpdateControl() {
  if (!m_pPanelData) return E_FAIL;
  QWidget* w = nullptr;
  HRESULT hr = GetControl(&w, 0);
  if (FAILED(hr)) return hr;
  if (!w) return E_FAIL;
  IPanelControlData* rec = m_pPanelData;
  // Changes made here are the record's own: they are neither reported nor written back.
  m_bNotify = 0;

  if (m_pFrame) {
    QWidget* parent = nullptr;
    if (SUCCEEDED(m_pFrame->FindPanelControl(rec->GetName(F_PCD_S_PARENTNAME), &parent, 2)) && parent &&
        parent != w->parentWidget() && parent != w) {
      // setParent hides the widget, so it is shown again unless it was hidden before.
      bool hidden = w->isHidden();
      w->setParent(parent);
      if (!hidden) w->show();
    }
  }

  QRect g = w->geometry();
  if (rec->IsValueSet(F_PCD_D_LEFT)) g.moveLeft(rec->GetValue(F_PCD_D_LEFT));
  if (rec->IsValueSet(F_PCD_D_TOP)) g.moveTop(rec->GetValue(F_PCD_D_TOP));
  if (rec->IsValueSet(F_PCD_D_WIDTH)) g.setWidth(std::max<LONG>(0, rec->GetValue(F_PCD_D_WIDTH)));
  if (rec->IsValueSet(F_PCD_D_HEIGHT)) g.setHeight(std::max<LONG>(0, rec->GetValue(F_PCD_D_HEIGHT)));
  if (g != w->geometry()) w->setGeometry(g);
  // Comes after the geometry because alignment keeps the widget's own thickness: an alTop child
  // retains the height just set.
  if (rec->IsValueSet(F_PCD_D_ALIGN)) setControlAlign(w, rec->GetValue(F_PCD_D_ALIGN));
  if (rec->IsValueSet(F_PCD_D_VISIBLE)) {
    w->setVisible(rec->GetValue(F_PCD_D_VISIBLE) != 0);
    // Hiding or showing a child does not resize the parent, so its filter would not lay out the
    // siblings again.
    if (QWidget* p = w->parentWidget()) realignControls(p);
  }
  if (rec->IsValueSet(F_PCD_D_ENABLE)) w->setEnabled(rec->GetValue(F_PCD_D_ENABLE) != 0);
  if (rec->IsValueSet(F_PCD_D_ANCHORS)) setControlAnchors(w, rec->GetValue(F_PCD_D_ANCHORS));

  // TPanel derives from TFrameBase, so it has to be tested first. Controls that are neither frames
  // nor windows get no caption or font here.
  if (auto* panel = dynamic_cast<TPanel*>(w)) {
    if (rec->IsValueSet(F_PCD_D_BEVELINNER)) panel->setBevelInner(rec->GetValue(F_PCD_D_BEVELINNER));
    if (rec->IsValueSet(F_PCD_D_BEVELOUTER)) panel->setBevelOuter(rec->GetValue(F_PCD_D_BEVELOUTER));
    if (rec->IsValueSet(F_PCD_D_BEVELWIDTH)) panel->setBevelWidth(rec->GetValue(F_PCD_D_BEVELWIDTH));
    if (rec->IsValueSet(F_PCD_D_BORDERSTYLE)) panel->setBorderStyle(rec->GetValue(F_PCD_D_BORDERSTYLE));
    if (rec->IsValueSet(F_PCD_D_BORDERWIDTH)) panel->setBorderWidth(rec->GetValue(F_PCD_D_BORDERWIDTH));
    if (rec->IsNameSet(F_PCD_S_CAPTION)) panel->setCaption(qx::toQString(rec->GetName(F_PCD_S_CAPTION)));
    applyFont(w, rec);
  } else if (auto* form = dynamic_cast<TFrameBase*>(w); form || w->isWindow()) {
    if (form && rec->IsValueSet(F_PCD_D_BORDERSTYLE)) form->setBorderStyle(rec->GetValue(F_PCD_D_BORDERSTYLE));
    if (form && rec->IsValueSet(F_PCD_D_BORDERWIDTH)) form->setBorderWidth(rec->GetValue(F_PCD_D_BORDERWIDTH));
    if (rec->IsNameSet(F_PCD_S_CAPTION)) w->setWindowTitle(qx::toQString(rec->GetName(F_PCD_S_CAPTION)));
    applyFont(w, rec);
  }

  if (!m_hook) {
    auto* hook = new ControlHook(w, this);
    w->installEventFilter(hook);
    m_hook = hook;
  }
  // Read back after alignment, which may have changed what the record asked for, so later events
  // compare with the real geometry.
  m_knownGeometry = w->geometry();
  m_bNotify = 1;
  return S_OK;
}

// Writes position, size, alignment, visibility and enabled state; anchors, bevels, font and
// caption stay as the record has them.
HRESULT TBaseEditObject::ApplyControl() {
  if (!m_pPanelData) return E_FAIL;
  QWidget* w = nullptr;
  HRESULT hr = GetControl(&w, 0);
  if (FAILED(hr)) return hr;
  if (!w) return E_FAIL;
  IPanelControlData* rec = m_pPanelData;
  rec->SetValue(w->x(), F_PCD_D_LEFT);
  rec->SetValue(w->y(), F_PCD_D_TOP);
  rec->SetValue(w->width(), F_PCD_D_WIDTH);
  rec->SetValue(w->height(), F_PCD_D_HEIGHT);
  rec->SetValue(controlAlign(w), F_PCD_D_ALIGN);
  // isHidden tells the control's own state: one on a hidden page still counts as visible.
  rec->SetValue(w->isHidden() ? 0 : 1, F_PCD_D_VISIBLE);
  rec->SetValue(w->testAttribute(Qt::WA_Disabled) ? 0 : 1, F_PCD_D_ENABLE);
  m_knownGeometry = w->geometry();
  return S_OK;
}

// A success means the event is queued, not handled. The target must be an IEditObject with a
// control, since the event is queued on that control.
HRESULT TBaseEditObject::PostEvent(LPCWSTR pszPanelName, IUnknown* pData, DWORD dwType) {
  if (!m_pFrame) return E_FAIL;
  qx::ComPtr<IEditObject> target;
  HRESULT hr = m_pFrame->FindPanelObject(pszPanelName, IID_IEditObject, target.put_void());
  if (FAILED(hr)) return hr;
  if (!target) return E_FAIL;
  QWidget* control = nullptr;
  if (FAILED(target->GetControl(&control, 0)) || !control) return E_FAIL;
  auto* rec = new (std::nothrow) tagPostEvent{static_cast<IEventHandler*>(this), dwType, pData};
  if (!rec) return E_OUTOFMEMORY;
  // These references keep sender and data alive in the queue; they are given back by the hook or
  // by the message's destructor.
  rec->pSender->AddRef();
  if (pData) pData->AddRef();
  // Every control is a window here, so the event always goes through the queue: the receiver
  // handles it after this sender has returned.
  QCoreApplication::postEvent(control, new PostedEventMessage(rec));
  return hr;
}

// Tests whether the object, or when none is given the one in the drag slot, offers a placement
// record; the pointer got is dropped and the result code is the answer.
HRESULT TBaseEditObject::QueryPanelData(IUnknown* pObject) {
  qx::ComPtr<IPanelControlData> rec;
  if (pObject) return pObject->QueryInterface(IID_IPanelControlData, rec.put_void());
  if (!m_pDragDrop) return E_FAIL;
  return m_pDragDrop->QueryData(IID_IPanelControlData, rec.put_void());
}

// Writes the point into the object's placement record, if it has one, before telling the frame, so
// the frame finds the position there. With no object given, the drag slot supplies it. Unlike
// NotifyFrame it does not look at m_bNotify.
HRESULT TBaseEditObject::NotifyFrameAt(int x, int y, IUnknown* pObject, DWORD dwType) {
  if (!m_pFrameEventHandler) return E_FAIL;
  qx::ComPtr<IUnknown> obj(pObject);
  if (!obj && m_pDragDrop) m_pDragDrop->QueryData(IID_IUnknown, obj.put_void());
  if (obj) {
    qx::ComPtr<IPanelControlData> rec;
    if (SUCCEEDED(obj->QueryInterface(IID_IPanelControlData, rec.put_void())) && rec) {
      rec->SetValue(x, F_PCD_D_LEFT);
      rec->SetValue(y, F_PCD_D_TOP);
    }
  }
  return m_pFrameEventHandler->EvDataChanged(static_cast<IEditObject*>(this), dwType, obj.get());
}

// Silent while m_bNotify is off, as during UpdateControl. Without data the panel record goes
// along.
HRESULT TBaseEditObject::NotifyFrame(IUnknown* pData, DWORD dwType) {
  if (!m_pFrameEventHandler || !m_bNotify) return E_FAIL;
  IUnknown* data = pData ? pData : static_cast<IUnknown*>(m_pPanelData);
  return m_pFrameEventHandler->EvDataChanged(static_cast<IEditObject*>(this), dwType, data);
}

// A path in the placement record is resolved from m_objid; without one the bound object itself is
// the target.
HRESULT TBaseEditObject::GetTargetObjid(OBJID* pObjid) {
  if (!pObjid) return E_POINTER;
  LPCWSTR path = m_pPanelData ? m_pPanelData->GetName(F_PCD_S_OBJECT) : nullptr;
  if (!path || !*path) {
    *pObjid = m_objid;
    return S_OK;
  }
  if (!m_pContainer) return E_FAIL;
  WSTRING_tag corrected{0, nullptr};
  HRESULT hr = m_pContainer->FindByPath(path, &m_objid, pObjid, &corrected);
  if (hr == S_FALSE) {
    std::u16string text = corrected.pszText ? qx::wstringText(corrected) : std::u16string();
    m_pPanelData->SetName(text.c_str(), F_PCD_S_OBJECT);
  }
  if (corrected.pszText) CoTaskMemFree(corrected.pszText);
  return hr;
}

// ---- IEditObject ----

HRESULT TBaseEditObject::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD) {
  if (!pObjid) return E_POINTER;
  // Referenced before the old one is released, so binding the same container again cannot destroy
  // it.
  if (pContainer) pContainer->AddRef();
  if (m_pContainer) m_pContainer->Release();
  m_pContainer = pContainer;
  m_objid = *pObjid;
  return S_OK;
}

HRESULT TBaseEditObject::UnbindFromObject() {
  if (m_pContainer) m_pContainer->Release();
  m_pContainer = nullptr;
  return S_OK;
}

HRESULT TBaseEditObject::Command(DWORD dwCode) {
  if (dwCode == F_EO_APPLYCONTROL)
    ApplyControl();
  else if (dwCode == F_EO_UPDATECONTROL)
    UpdateControl();
  return S_OK;
}

HRESULT TBaseEditObject::GetControl(QWidget** ppControl, DWORD) {
  if (ppControl) *ppControl = nullptr;
  return E_NOTIMPL;
}

HRESULT TBaseEditObject::IsModified() { return m_bModified ? S_OK : S_FALSE; }

HRESULT TBaseEditObject::SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) {
  m_bLayoutMode = bLayoutMode ? 1 : 0;
  releaseFrame();
  if (pFrame) {
    pFrame->AddRef();
    m_pFrame = pFrame;
    if (FAILED(pFrame->QueryObject(SID_ClassesInfo, IID_IClassesInfo, reinterpret_cast<void**>(&m_pClassesInfo))))
      m_pClassesInfo = nullptr;
    if (FAILED(pFrame->QueryObject(CLSID_EditObjectDragDrop, IID_IEditObjectDragDrop,
                                   reinterpret_cast<void**>(&m_pDragDrop))))
      m_pDragDrop = nullptr;
    if (FAILED(pFrame->QueryInterface(IID_IEventHandler, reinterpret_cast<void**>(&m_pFrameEventHandler))))
      m_pFrameEventHandler = nullptr;
  } else {
    // The hook goes before the control so that events of its destruction are not taken for user
    // changes.
    removeHook();
    DestroyControl();
  }
  return S_OK;
}

// The record given is borrowed: no reference is added, so it must stay alive until it is replaced
// or this object is finally released. One created by GetPanelControlData is released when another
// takes its place.
HRESULT TBaseEditObject::SetPanelControlData(IPanelControlData* pData) {
  if (m_bPanelDataOwned && m_pPanelData && m_pPanelData != pData) m_pPanelData->Release();
  m_pPanelData = pData;
  m_bPanelDataOwned = 0;
  return S_OK;
}

HRESULT TBaseEditObject::GetPanelControlData(IPanelControlData** ppData) {
  if (!ppData) return E_POINTER;
  *ppData = nullptr;
  if (!m_pPanelData) {
    IPanelControlData* rec = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                                  reinterpret_cast<void**>(&rec));
    if (FAILED(hr)) return hr;
    if (!rec) return E_FAIL;
    m_pPanelData = rec;
    m_bPanelDataOwned = 1;
  }
  m_pPanelData->AddRef();
  *ppData = m_pPanelData;
  return S_OK;
}

HRESULT TBaseEditObject::Reserved(DWORD) { return S_OK; }

// ---- IEventHandler ----

HRESULT TBaseEditObject::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  if (dwType == qx::kEoEventCurrentObject) {
    qx::ComPtr<IDragOBJID> ids;
    if (pData && SUCCEEDED(pData->QueryInterface(IID_IDragOBJID, ids.put_void())) && ids) {
      // An empty list means no current object and binds INVALID_OBJID.
      OBJID id = ids->GetCount() > 0 && ids->GetObjid(0) ? *ids->GetObjid(0) : INVALID_OBJID;
      // UnbindFromObject drops this object's reference, perhaps the last, so the container is held
      // here until it is bound again.
      qx::ComPtr<IObjectContainer> container(m_pContainer);
      UnbindFromObject();
      BindToObject(container.get(), &id, 0);
      container = nullptr;
      Command(F_EO_UPDATE);
    }
  } else if (dwType == qx::kEoEventUpdate) {
    Command(F_EO_UPDATE);
  }
  return S_OK;
}

HRESULT TBaseEditObject::EvSourceTerminated(IUnknown*) { return S_OK; }
