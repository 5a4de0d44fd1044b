// The viewer base: binding, container events, data storage, worker thread, shell actions and
// status bar, and the page's answer to each frame command.
#include "qxfwui/viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <vector>

#include "qx/com.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace {

constexpr const char16_t* kActionNames[3] = {qx::kActionViewer, qx::kActionSaveData, qx::kActionUndoPageData};
constexpr int kUndoAction = 2;

// String ids of the default resource library.
constexpr UINT kIdsUndoPageData = 17029;
constexpr UINT kIdsWarningCaption = 12175;
constexpr UINT kIdsErrorCaption = 1;

constexpr long long kNumericEditMax = 1000000000;

// ---- releases handed to the user-interface thread ----
//
// A viewer's last reference given back on another thread waits here until the user-interface
// thread gives it back. The queued call that drains the list holds nothing, so one dropped
// unrun at the application's end (Qt drops them under the lock of its event queue) loses no
// viewer: the list is drained again at the start of the application object's destruction,
// while its widgets still work. The list is this library's own, like the framework's counters.

void DrainAtExit();

struct GuiReleases {
  std::mutex mutex;
  std::vector<IUnknown*> pending;
  bool atExit = false;  // DrainAtExit is registered with the application
  // The library is unloaded: the application must not call into it any more.
  ~GuiReleases() {
    if (atExit) qRemovePostRoutine(&DrainAtExit);
  }
};

GuiReleases& guiReleases() {
  static GuiReleases r;
  return r;
}

// User-interface thread. A release that hands another one over is served in the same call.
void DrainGuiReleases() {
  GuiReleases& r = guiReleases();
  for (;;) {
    std::vector<IUnknown*> take;
    {
      std::lock_guard lock(r.mutex);
      take.swap(r.pending);
      if (take.empty()) {
        if (r.atExit) qRemovePostRoutine(&DrainAtExit);
        r.atExit = false;
        return;
      }
    }
    for (IUnknown* p : take) p->Release();
  }
}

// Called once by the application's destruction, which has taken it off its list already.
void DrainAtExit() {
  {
    GuiReleases& r = guiReleases();
    std::lock_guard lock(r.mutex);
    r.atExit = false;
  }
  DrainGuiReleases();
}

// Queues p's release for the user-interface thread. False (nothing queued) on that thread, and
// without an application or while it is being destroyed: no event loop would serve it then.
bool QueueGuiRelease(IUnknown* p) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QCoreApplication::closingDown() || QThread::currentThread() == app->thread()) return false;
  GuiReleases& r = guiReleases();
  {
    std::lock_guard lock(r.mutex);
    r.pending.push_back(p);
    if (!r.atExit) qAddPostRoutine(&DrainAtExit);
    r.atExit = true;
  }
  qx::ui::postToGui(&DrainGuiReleases);
  return true;
}

}  // namespace

// ---- free helpers ----

HRESULT OpenObjectOrChild(IObjectContainer* pContainer, const OBJID* pObjid, const GUID& clsid, REFIID riid,
                          void** ppv) {
  if (!pContainer || !pObjid || !ppv) return E_POINTER;
  *ppv = nullptr;
  GUID cls{};
  HRESULT hr = pContainer->GetObjectClass(pObjid, &cls);
  if (FAILED(hr)) return hr;
  OBJID target = *pObjid;
  if (cls != clsid) {
    qx::ObjInfoHolder info;
    hr = pContainer->FindSubChildren(pObjid, &clsid, nullptr, 0, F_OBJINFO_OBJID, info.get());
    if (FAILED(hr)) return hr;
    if (info->nCount == 0 || !info->aObjectId) return 1;  // no such child: nothing opened
    target = info->aObjectId[0];
  }
  hr = pContainer->OpenObject(&target, nullptr, riid, ppv, 0);
  return FAILED(hr) ? hr : S_OK;
}

QString ClampNumericText(const QString& text) {
  // Read like the C run-time's integer reader: blanks, an optional sign, then digits up to the
  // first other character. The value saturates early, so long digit strings cannot overflow.
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    if (value > kNumericEditMax) value = kNumericEditMax + 1;
  }
  if (negative) value = -value;
  value = std::clamp<long long>(value, 1, kNumericEditMax);
  return QString::number(value);
}

// ---- worker thread ----

namespace tovik_win32 {

TThread::TThread() : state_(std::make_shared<State>()) {}

TThread::~TThread() {
  if (!thread_.joinable()) return;
  // A body that still runs keeps its state through its own reference and ends by itself; so
  // does the thread that destroys its own thread object on its way out.
  if (state_->running || thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void ReleaseOnGuiThread(IUnknown* p) {
  if (p && !QueueGuiRelease(p)) p->Release();
}

HRESULT TThread::Start(std::function<void()> body, std::function<void()> ended) {
  if (state_->running) return E_PENDING;
  if (thread_.joinable()) thread_.join();  // the previous body has ended: its thread is leaving
  state_->terminate = 0;
  state_->running = true;
  try {
    thread_ = std::thread([state = state_, body = std::move(body), ended = std::move(ended)] {
      body();
      state->running = false;
      if (ended) ended();
    });
  } catch (const std::system_error&) {
    state_->running = false;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace tovik_win32

// ---- TViewerEventHandler ----

HRESULT TViewerEventHandler::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IUserEventHandler) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TViewerEventHandler::OnEvent(IUnknown* pSender, LONG type_event, LONG data) {
  if (!m_pViewer) return E_FAIL;
  // Buttons and menu items are told apart by their item interfaces.
  qx::ComPtr<IUserButton> button;
  qx::ComPtr<IUserMenuItem> item;
  if (pSender && FAILED(pSender->QueryInterface(IID_IUserButton, button.put_void()))) button.reset();
  if (pSender && !button && FAILED(pSender->QueryInterface(IID_IUserMenuItem, item.put_void()))) item.reset();
  if (!button && !item) return S_OK;
  qx::WStringHolder name;
  const HRESULT hr = button ? button->GetName(name.get()) : item->GetName(name.get());
  if (FAILED(hr)) return S_OK;
  const std::u16string action = name.text();
  if (action == qx::kActionViewer) {
    if (button) m_pViewer->OnViewerAction();
  } else if (action == qx::kActionSaveData) {
    if (button) m_pViewer->SaveData();
  } else if (action == qx::kActionUndoPageData) {
    m_pViewer->UndoPageData();
  } else {
    return m_pViewer->OnEvent(pSender, type_event, data);
  }
  return S_OK;
}

// ---- TBaseViewer ----

TBaseViewer::TBaseViewer(IUnknown* pUnkOuter)
    : TUnknownT(pUnkOuter), m_TargetObjid(INVALID_OBJID), m_pGuiContext(std::make_unique<QObject>()) {}

TBaseViewer::~TBaseViewer() {
  if (m_pHandlerObject) m_pHandlerObject->Detach();
}

HRESULT TBaseViewer::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IObjectContainerEventHandler)
    return ReturnInterface(static_cast<IObjectContainerEventHandler*>(this), ppv);
  if (riid == IID_IUserEventHandler) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  if (riid == IID_IGraphEvent) return ReturnInterface(static_cast<IGraphEvent*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

ULONG TBaseViewer::NondelegatingRelease() {
  // A container holds its subscribers while it calls them on its pool threads and lets a page
  // go there once the page has ended its subscription. The page's forms and the receiver of
  // the notices it queued live on the user-interface thread, which may be delivering one of
  // them at that moment: the last reference is given back there, after the delivery.
  if (!IsAggregated() && !qx::ui::isGuiThread()) {
    LONG n = m_cRef.load();
    while (n > 1)
      if (m_cRef.compare_exchange_weak(n, n - 1)) return static_cast<ULONG>(n - 1);
    if (QueueGuiRelease(GetNondelegatingUnknown())) return 0;
  }
  return TUnknownT::NondelegatingRelease();
}

HRESULT TBaseViewer::Init() {
  HRESULT hr = TUnknownT::Init();
  if (FAILED(hr)) return hr;
  if (m_bWorker && !m_pThread) m_pThread = std::make_unique<tovik_win32::TThreadSingleT<TBaseViewer>>(this);
  if ((m_bMarshalContainer || m_bMarshalStorage) && !m_pGIT) {
    hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                          reinterpret_cast<void**>(m_pGIT.put()));
    return hr;
  }
  return S_OK;
}

void TBaseViewer::FinalRelease() {
  // A page dropped without being hidden leaves no action of the shell pointing at it.
  if (m_bActionsPushed) PopActions();
  if (m_bInteractionBegun) End_MainProgInterraction();
  if (m_pGIT) {
    if (DWORD c = m_dwStorageCookie.exchange(0)) m_pGIT->RevokeInterfaceFromGlobal(c);
    if (DWORD c = m_dwContainerCookie.exchange(0)) m_pGIT->RevokeInterfaceFromGlobal(c);
    m_pGIT.reset();
  }
  if (m_pThread) {
    // A running body holds a reference to this viewer, so none runs any more; its thread may
    // still be leaving.
    WaitForWorker();
    m_pThread.reset();
  }
  DestroyControl();
  m_pDataStorage.reset();
  m_pModuleInteraction.reset();
  TUnknownT::FinalRelease();
}

HRESULT TBaseViewer::GetControl(QWidget** ppControl, DWORD /*dwFlag*/) {
  if (!ppControl) return E_POINTER;
  HRESULT hr = S_FALSE;
  if (!m_pContForm) {
    m_pContForm = new TContForm(nullptr);
    m_pContForm->setBorderStyle(m_bLayoutMode ? qx::fwui::bsSingle : qx::fwui::bsNone);
    hr = S_OK;
  }
  *ppControl = m_pContForm;
  return hr;
}

void TBaseViewer::DestroyControl() {
  // The container form owns the page form.
  delete m_pContForm;
  m_pContForm = nullptr;
  m_pForm = nullptr;
}

void TBaseViewer::SetPageForm(TBaseViewerForm* pForm) {
  if (!m_pContForm) {
    QWidget* control = nullptr;
    GetControl(&control, 0);
  }
  m_pForm = pForm;
  if (pForm) m_pContForm->setPageForm(pForm);
}

void TBaseViewer::EndSubscription() {
  if (m_dwAdviseCookie && m_bAdvise && m_pBoundContainer) {
    qx::ComPtr<IObjectContainerEventSource> source;
    if (SUCCEEDED(
            m_pBoundContainer->QueryInterface(IID_IObjectContainerEventSource, reinterpret_cast<void**>(source.put()))))
      source->Unadvise(m_dwAdviseCookie);
  }
  m_dwAdviseCookie = 0;
}

HRESULT TBaseViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  // A binding over one that was never undone (the frame does not unbind a page whose binding
  // failed): the earlier object's subscription goes, or its events would still reach the page
  // and its reference keep the page alive.
  EndSubscription();
  m_pBoundContainer = pContainer;
  HRESULT hr = TUnknownT::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr)) return hr;
  if (m_bWorker && !m_pThread) m_pThread = std::make_unique<tovik_win32::TThreadSingleT<TBaseViewer>>(this);
  if (m_bMarshalContainer && m_pGIT && pContainer && m_dwContainerCookie == 0) {
    DWORD cookie = 0;
    hr = m_pGIT->RegisterInterfaceInGlobal(pContainer, IID_IObjectContainer, &cookie);
    if (FAILED(hr)) return hr;
    m_dwContainerCookie = cookie;
  }
  hr = GetTargetObjid(&m_TargetObjid);
  if (FAILED(hr)) return hr;
  if (m_bAdvise && pContainer) {
    qx::ComPtr<IObjectContainerEventSource> source;
    if (SUCCEEDED(pContainer->QueryInterface(IID_IObjectContainerEventSource, reinterpret_cast<void**>(source.put())))) {
      DWORD cookie = 0;
      hr = source->Advise(static_cast<IObjectContainerEventHandler*>(this), F_VIEWER_EVENT_MASK, &m_TargetObjid, FALSE,
                          0, &cookie);
      if (FAILED(hr)) return hr;
      m_dwAdviseCookie = cookie;
    }
  }
  hr = S_OK;
  if (m_bOpenDataStorage && pContainer) {
    m_pDataStorage.reset();
    hr = OpenObjectOrChild(pContainer, &m_TargetObjid, m_DataClass, IID_IDataStorage,
                           reinterpret_cast<void**>(m_pDataStorage.put()));
    if (SUCCEEDED(hr) && m_bMarshalStorage && m_pGIT && m_pDataStorage && m_dwStorageCookie == 0) {
      DWORD cookie = 0;
      hr = m_pGIT->RegisterInterfaceInGlobal(m_pDataStorage.get(), IID_IDataStorage, &cookie);
      if (SUCCEEDED(hr)) m_dwStorageCookie = cookie;
    }
  }
  return hr;
}

HRESULT TBaseViewer::UnbindFromObject() {
  ++m_nGeneration;  // results still on their way belong to the old binding
  if (m_bWorker && m_pThread && WaitForWorker()) m_pThread.reset();
  if (m_pForm) {
    delete m_pForm;
    m_pForm = nullptr;
  }
  m_TargetObjid = INVALID_OBJID;
  EndSubscription();
  if (m_pGIT) {
    if (DWORD c = m_dwStorageCookie.exchange(0)) m_pGIT->RevokeInterfaceFromGlobal(c);
    if (DWORD c = m_dwContainerCookie.exchange(0)) m_pGIT->RevokeInterfaceFromGlobal(c);
  }
  m_pDataStorage.reset();
  m_pBoundContainer = nullptr;
  return TUnknownT::UnbindFromObject();
}

HRESULT TBaseViewer::LoadDataGuarded() {
  const BYTE saved = m_bLoading;
  m_bLoading = 1;
  const HRESULT hr = LoadData();
  m_bLoading = saved;
  return hr;
}

HRESULT TBaseViewer::Command(DWORD dwCode) {
  TUnknownT::Command(dwCode);
  switch (dwCode) {
    case F_EO_OK:
    case F_EO_APPLY: {
      if (!m_bModified) return S_OK;
      const HRESULT hr = SaveData();
      if (FAILED(hr)) {
        // The user's changes stay on the page, still marked modified, and the user is told.
        ShowSaveError(hr);
        return hr;
      }
      m_bModified = 0;
      m_bFieldEdits = 0;
      return hr;
    }
    case F_EO_CANCEL:
      // The user's field edits leave the page shown, as an undo takes them: kept in the fields,
      // they would be stored by the next apply after any other change. A hidden page loads
      // again when it is shown.
      if (m_bModified && m_bFieldEdits && m_pForm && !m_pForm->isHidden()) {
        LoadDataGuarded();
        if (m_pForm && !m_pForm->isVisible()) m_pForm->show();
        if (m_pActions) m_pActions->DisableAction(qx::kActionUndoPageData);
      }
      m_bModified = 0;
      m_bFieldEdits = 0;
      return S_OK;
    case F_EO_UPDATE:
      m_bModified = 0;
      m_bFieldEdits = 0;
      return S_OK;
    case F_EO_SHOW:
      if (!m_bInteractionBegun) Begin_MainProgInterraction();
      m_bModified = 0;
      m_bFieldEdits = 0;
      LoadDataGuarded();
      if (m_pForm) m_pForm->show();
      AfterShow();
      if (!m_bActionsPushed) PushActions();
      return S_OK;
    case F_EO_CLOSE:
      WaitForWorker();
      [[fallthrough]];
    case F_EO_HIDE:
      if (m_bActionsPushed) PopActions();
      if (m_bInteractionBegun) End_MainProgInterraction();
      if (m_pForm) m_pForm->hide();
      return S_OK;
    case F_EO_SETFOCUS:
      if (!m_bActionsPushed) PushActions();
      if (m_pForm && m_pForm->isVisible() && m_pForm->isEnabled()) m_pForm->setFocus();
      return S_OK;
    default:
      return S_OK;
  }
}

void TBaseViewer::Begin_MainProgInterraction() {
  m_bInteractionBegun = 1;
  if (!m_pFrame) return;
  if (!m_pModuleInteraction) {
    qx::ComPtr<IUserModuleInteraction> mi;
    if (FAILED(m_pFrame->QueryObject(SID_UserModuleInteraction, IID_IUserModuleInteraction,
                                     reinterpret_cast<void**>(mi.put()))) ||
        !mi)
      return;
    m_pModuleInteraction = mi;
  }

  if (!m_pViewerHandler) {
    auto* handler = new TViewerEventHandler(this);
    handler->NondelegatingQueryInterface(IID_IUserEventHandler, reinterpret_cast<void**>(m_pViewerHandler.put()));
    handler->NondelegatingRelease();  // the creation reference
    m_pHandlerObject = handler;
  }

  qx::ComPtr<IUserAction> actions;
  if (SUCCEEDED(m_pModuleInteraction->GetModuleInterface(qx::kModuleConfigAction, IID_IUserAction,
                                                          reinterpret_cast<void**>(actions.put()))) &&
      actions) {
    qx::ComPtr<IUserModuleReferenses> refs;
    if (actions->QueryInterface(IID_IUserModuleReferenses, reinterpret_cast<void**>(refs.put())) == S_OK && refs) {
      refs->Lock();
      m_bActionLock = 1;
    }
    m_pActions = actions;
  }

  qx::ComPtr<IUserCommonVisualObjects> visual;
  if (SUCCEEDED(m_pModuleInteraction->GetModuleInterface(qx::kModuleCommonVisual, IID_IUserCommonVisualObjects,
                                                          reinterpret_cast<void**>(visual.put()))) &&
      visual) {
    qx::ComPtr<IUserModuleReferenses> refs;
    if (SUCCEEDED(visual->QueryInterface(IID_IUserModuleReferenses, reinterpret_cast<void**>(refs.put()))) && refs &&
        SUCCEEDED(refs->Lock())) {
      m_pCommonVisual = visual;
      if (SUCCEEDED(visual->GetCommonObjectIface(qx::kStatusProgressBarName, GUID_StatusBarProgressItem,
                                                 IID_IUserStatusBarProgressItem,
                                                 reinterpret_cast<void**>(m_pProgress.put()))) &&
          m_pProgress) {
        m_pProgress->SetMin(0);
        m_pProgress->SetMax(100);
        m_pProgress->SetStep(1);
        m_pProgress->SetPosition(0);
      }
      if (SUCCEEDED(visual->GetCommonObjectIface(qx::kStatusTextName, GUID_StatusBarTextItem,
                                                 IID_IUserStatusBarTextItem,
                                                 reinterpret_cast<void**>(m_pStatusText.put()))) &&
          m_pStatusText)
        m_pStatusText->SetCaption(u"");
    }
  }
}

void TBaseViewer::End_MainProgInterraction() {
  if (m_pHandlerObject) {
    m_pHandlerObject->Detach();
    m_pHandlerObject = nullptr;
  }
  m_pViewerHandler.reset();
  if (m_pActions) {
    if (m_bActionLock) {
      qx::ComPtr<IUserModuleReferenses> refs;
      if (SUCCEEDED(m_pActions->QueryInterface(IID_IUserModuleReferenses, reinterpret_cast<void**>(refs.put()))))
        refs->ReleaseReference();
      m_bActionLock = 0;
    }
    m_pActions.reset();
  }
  if (m_pCommonVisual) {
    if (m_pProgress) m_pProgress->SetPosition(0);
    if (m_pStatusText) m_pStatusText->SetCaption(u"");
    m_pProgress.reset();
    m_pStatusText.reset();
    qx::ComPtr<IUserModuleReferenses> refs;
    if (SUCCEEDED(m_pCommonVisual->QueryInterface(IID_IUserModuleReferenses, reinterpret_cast<void**>(refs.put()))))
      refs->ReleaseReference();
    m_pCommonVisual.reset();
  }
  m_bInteractionBegun = 0;
}

void TBaseViewer::PushActions() {
  if (!m_bInteractionBegun) return;
  m_bActionsPushed = 1;
  if (!m_pActions) return;
  for (int i = 0; i < 3; ++i) {
    if (m_nActionIds[i] != -1) continue;
    LONG id = -1;
    if (SUCCEEDED(m_pActions->PushAction(kActionNames[i], u"", m_pViewerHandler.get(), &id))) m_nActionIds[i] = id;
    m_pActions->DisableAction(kActionNames[i]);
  }
}

void TBaseViewer::PopActions() {
  if (!m_bInteractionBegun) return;
  if (m_pActions) {
    for (int i = 0; i < 3; ++i) {
      if (m_nActionIds[i] < 0) continue;
      m_pActions->DisableAction(kActionNames[i]);
      m_pActions->PopAction(kActionNames[i], m_nActionIds[i]);
    }
  }
  for (LONG& id : m_nActionIds) id = -1;
  m_bActionsPushed = 0;
}

HRESULT TBaseViewer::OnContainerNotify(const OBJINFO_tag* /*pInfo*/, DWORD count, const DWORD* aCodes) {
  if (count && !aCodes) return E_POINTER;
  const auto changes = static_cast<int>(std::count(aCodes, aCodes + count, F_CONTAINER_EVENT_OBJECT_CHANGED));
  if (changes == 0) return S_OK;
  if (QThread::currentThread() != m_pGuiContext->thread()) {
    // A container that calls from its own threads (its pool, the remote layer's thread): the
    // page, whose widgets live on the user-interface thread, is told there. A notice of a
    // binding that ended meanwhile is dropped, and so are the notices still queued when the
    // viewer goes (they die with its context). They hold no reference: a queued call deleted
    // unrun (at the application's end) that released the viewer would destroy its widgets
    // while Qt holds the lock of the queue they take.
    const uint32_t generation = m_nGeneration;
    QMetaObject::invokeMethod(
        m_pGuiContext.get(),
        [this, generation, changes] {
          for (int i = 0; i < changes && generation == m_nGeneration; ++i) OnObjectChanged();
        },
        Qt::QueuedConnection);
    return S_OK;
  }
  for (int i = 0; i < changes; ++i) OnObjectChanged();
  return S_OK;
}

HRESULT TBaseViewer::OnEvent(IUnknown* /*pSender*/, LONG type_event, LONG /*data*/) {
  if (type_event != USER_EVENT_SCALE_CHANGED) return S_FALSE;
  if (!m_pForm) return S_OK;
  tagUIScale scale{100, 8, 8};
  ReadUIScale(scale);
  ScaleForm(scale.nScaledFontSize, FALSE);
  return S_OK;
}

void TBaseViewer::ScaleForm(int nFontSize, BOOL /*bFlag*/) {
  if (m_pForm) m_pForm->SetScaleSize(nFontSize);
  AfterShow();
}

HRESULT TBaseViewer::OnGraphEvent(IUnknown*, DWORD, LONG, LONG, IUnknown*) { return S_OK; }

HRESULT TBaseViewer::ConnectGraphEvent(IUnknown* pObject) {
  m_pGraphEvent = nullptr;
  if (!pObject) return E_POINTER;
  IGraphEvent* sink = nullptr;
  const HRESULT hr = pObject->QueryInterface(IID_IGraphEvent, reinterpret_cast<void**>(&sink));
  if (SUCCEEDED(hr) && sink) {
    m_pGraphEvent = sink;
    sink->Release();  // the sink is kept without a reference: its owner outlives the page's use
  }
  return hr;
}

void TBaseViewer::DataChanged(QObject* /*pControl*/) {
  if (m_bLoading) return;
  m_bModified = 1;
  m_bFieldEdits = 1;
  NotifyFrame(nullptr, qx::kEoEventDataChanged);
  if (m_pGraphEvent) m_pGraphEvent->OnGraphEvent(nullptr, GRAPH_EVENT_PAGE_CHANGED, 0, 0, nullptr);
  if (m_pActions && m_bUndoEnabled) m_pActions->EnableAction(qx::kActionUndoPageData);
}

void TBaseViewer::ClampNumericEdit(QLineEdit* pEdit) {
  if (!pEdit) return;
  const QString text = pEdit->text();
  const QString normalized = ClampNumericText(text);
  if (normalized != text) {
    const QSignalBlocker block(pEdit);  // the replacement is not a second change
    pEdit->setText(normalized);
    pEdit->setCursorPosition(static_cast<int>(normalized.size()));
  }
  DataChanged(pEdit);
}

void TBaseViewer::UndoPageData() {
  const int answer = ResMessageBox(nullptr, kIdsUndoPageData, kIdsWarningCaption, 0, nullptr,
                                   MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  if ((answer & 0xFFFF) != IDYES) return;
  LoadDataGuarded();
  if (m_pForm && !m_pForm->isVisible()) m_pForm->show();
  m_bModified = 0;
  m_bFieldEdits = 0;
  if (m_pActions) m_pActions->DisableAction(qx::kActionUndoPageData);
}

void TBaseViewer::ShowSaveError(HRESULT hr) {
  TResLoader loader;
  const std::u16string text(FormatHResultText(hr).view());
  const std::u16string caption(loader.w(kIdsErrorCaption).view());
  LangMessageBox(m_pContForm, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR, 0, nullptr, nullptr,
                 loader.Language());
}

HRESULT TBaseViewer::CheckBoundObject() {
  if (!m_pBoundContainer) return E_FAIL;
  return m_pBoundContainer->GetObjectFlags(&m_TargetObjid, &m_dwObjectFlags);
}

// ---- worker ----

HRESULT TBaseViewer::StartWorker(DWORD dwParam) {
  if (!m_bWorker) return E_UNEXPECTED;
  if (!m_pThread) m_pThread = std::make_unique<tovik_win32::TThreadSingleT<TBaseViewer>>(this);
  return m_pThread->Run(dwParam);
}

bool TBaseViewer::WaitForWorker() {
  if (!m_pThread || !m_pThread->IsRunning()) return true;
  m_pThread->Terminate();
  if (!QCoreApplication::instance() || !qx::ui::isGuiThread()) return !m_pThread->IsRunning();
  // The user interface keeps running while the body ends, so a body that hands work to it is
  // served. The wait is bounded: a body that does not stop is left to end by itself; it holds a
  // reference to this viewer until then.
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (!m_pThread->IsRunning()) loop.quit();
  });
  QTimer::singleShot(m_nWorkerStopTimeoutMs, &loop, &QEventLoop::quit);
  tick.start(5);
  if (m_pThread->IsRunning()) loop.exec();
  return !m_pThread->IsRunning();
}

HRESULT TBaseViewer::GetWorkerContainer(IObjectContainer** ppContainer) const {
  if (!ppContainer) return E_POINTER;
  *ppContainer = nullptr;
  const DWORD cookie = m_dwContainerCookie;
  if (!m_pGIT || !cookie) return E_FAIL;
  return m_pGIT->GetInterfaceFromGlobal(cookie, IID_IObjectContainer, reinterpret_cast<void**>(ppContainer));
}

HRESULT TBaseViewer::GetWorkerStorage(IDataStorage** ppStorage) const {
  if (!ppStorage) return E_POINTER;
  *ppStorage = nullptr;
  const DWORD cookie = m_dwStorageCookie;
  if (!m_pGIT || !cookie) return E_FAIL;
  return m_pGIT->GetInterfaceFromGlobal(cookie, IID_IDataStorage, reinterpret_cast<void**>(ppStorage));
}

bool TBaseViewer::PostToGui(std::function<void()> fn) {
  if (!fn) return false;
  // A body told to stop hands nothing more to the page.
  if (!qx::ui::isGuiThread() && IsThreadTerminated()) return false;
  const uint32_t generation = m_nGeneration;
  return QMetaObject::invokeMethod(
      m_pGuiContext.get(),
      [this, generation, fn = std::move(fn)] {
        if (generation == m_nGeneration) fn();
      },
      Qt::QueuedConnection);
}
