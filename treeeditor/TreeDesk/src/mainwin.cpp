/*
 * Opens a container and runs the editor's window around it: a tree pane and a pages pane in a
 * splitter, and a view pane. Init takes the names from the logon and LoadContainer opens, places
 * and binds in a fixed order; TDefaultFrame then routes selection and mode events between the
 * panes by the bits of an event code. m_nLocks and m_bInitialised are shared: the idle handler
 * gives locks back and reopens the container while the latter is false. The frame's pane pointers
 * and pContainer hold no reference, so they are cleared when their owners go.
 */
#include "mainwin.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "logeventhandler.h"
#include "logview.h"
#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxcontsrv/contremote.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/logonhistory.h"
#include "qxfw/registry.h"
#include "qxfwui/basemodule.h"
#include "qxfwui/msgbox.h"
#include "qxshell/qxshell.h"
#include "qxshell/textedit.h"
#include "settings.h"
#include "settingsforms.h"
#include "systemofunits.h"
#include "userproperties.h"
#include "usertreo.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace treedesk {

namespace {

constexpr DWORD kAnyServer = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr LONG kAlClient = 5;
// Transport failures of the remote layer: the server is gone.
constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAu);
constexpr HRESULT kServerDisconnected = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT kCallFailed = static_cast<HRESULT>(0x800706BEu);
constexpr HRESULT kObjectNotConnected = static_cast<HRESULT>(0x800401FDu);
constexpr HRESULT kNothingStored = static_cast<HRESULT>(0x80040002u);

// For the method TMainForm::Init and the text x this gives "[TreeDesk.dll [mainwin
// [TMainForm::Init] ] ] - x".
std::string mainwinDetail(const char* method, const std::string& text) {
  return std::string("[TreeDesk.dll [mainwin [") + method + "] ] ] - " + text;
}

void frameFatal(const char* method, const std::string& text) {
  qx::fw::FatalInternalError(mainwinDetail(method, text).c_str());
}

// A text of the default resource library in the user's language.
std::u16string windowText(UINT id) { return std::u16string(TResLoader().w(id).view()); }

// Every byte 0xFF stands for no object. isInvalid compares all bytes, so a zeroed OBJID does not
// count as invalid.
OBJID invalidObjid() {
  OBJID id;
  std::memset(&id, 0xFF, sizeof id);
  return id;
}

bool isInvalid(const OBJID& id) {
  const OBJID none = invalidObjid();
  return std::memcmp(&id, &none, sizeof id) == 0;
}

// A count and not a flag: nested TCloseDisabler objects keep the close refused until the last of
// them is destroyed.
int& closeDisablers() {
  static int count = 0;
  return count;
}

// The process-wide values of the window.
struct WindowProcessState {
  // Guards all the members below. Callers copy a value out and unlock before they run a callback
  // or a message box, since either may come back into these functions.
  std::mutex mutex;
  std::string installDir;
  std::function<bool(const std::string&)> helpOpener;
  std::function<int(QDialog&)> dialogRunner;
  std::string rtViewerPath;
  bool readWarningSuppressed = false;
  bool readWarningShowing = false;
};
WindowProcessState& processState() {
  static WindowProcessState* s = new WindowProcessState;  // lives to the end of the process
  return *s;
}

UserTreo* moduleOf(const TMainForm* form) { return form ? form->pModule : nullptr; }

IUserAction* actionsOf(const TMainForm* form) {
  UserTreo* m = moduleOf(form);
  return m ? m->Actions() : nullptr;
}

// Refuses the close of the window it watches while the editor's commands are locked or a long
// command runs.
class CloseGuard final : public QObject {
 public:
  // The guard is a child of the window's widget, which TMainForm deletes in its destructor; the
  // filter is gone with it, so form_ does not dangle.
  CloseGuard(QObject* parent, const TMainForm* form) : QObject(parent), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && !form_->CanClose()) {
      // ignore() makes the close count as refused, and returning true keeps the event from the
      // watched window's own handler.
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  const TMainForm* form_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The container manager

HRESULT CreateContainerManager(const std::string& computer, IContainerManager2** ppManager) {
  if (!ppManager) return E_POINTER;
  *ppManager = nullptr;
  const std::string self = QSysInfo::machineHostName().toStdString();
  const bool here =
      computer.empty() || QString::fromStdString(computer).compare(QString::fromStdString(self), Qt::CaseInsensitive) == 0;
  // info.pwszName points into this string, so it has to live until CoCreateInstanceEx has
  // returned.
  std::u16string name = qx::toUtf16(computer);
  COSERVERINFO info{};
  info.pwszName = name.data();
  MULTI_QI qi{&IID_IContainerManager, nullptr, S_OK};
  // As the logon reaches it: this computer's containers through the shell's own server (a class
  // object of this process) or the container server program; another computer's through its
  // container server, the manager's interfaces crossing through their proxies.
  if (!here) qx::remote::registerContainerRemoting();
  const HRESULT hr = CoCreateInstanceEx(CLSID_ContainerServer, nullptr,
                                        here ? CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER : CLSCTX_REMOTE_SERVER,
                                        here ? nullptr : &info, 1, &qi);
  if (FAILED(hr)) return hr;
  // The call as a whole and the single interface asked for have separate results; both must be
  // good before the pointer is used.
  if (FAILED(qi.hr) || !qi.pItf) return FAILED(qi.hr) ? qi.hr : E_NOINTERFACE;
  // attach takes over the reference that came with qi. The query after it gives the caller a
  // reference of its own, and this one is dropped on return.
  qx::ComPtr<IContainerManager> manager = qx::ComPtr<IContainerManager>::attach(static_cast<IContainerManager*>(qi.pItf));
  return manager->QueryInterface(IID_IContainerManager2, reinterpret_cast<void**>(ppManager));
}

// ---------------------------------------------------------------------------------------------
// TLocalClassEnumerator

TLocalClassEnumerator::~TLocalClassEnumerator() {
  if (m_pInner) m_pInner->Release();
}

// Creates the system's class enumerator aggregated, with this object as its outer unknown; COM
// then requires that IUnknown is the interface asked for. A second call does nothing once the
// inner object exists.
HRESULT TLocalClassEnumerator::Init() {
  if (m_pInner) return S_OK;
  return CoCreateInstance(CLSID_ClassEnumerator, static_cast<IUnknown*>(this), kAnyServer, IID_IUnknown,
                          reinterpret_cast<void**>(&m_pInner));
}

void* TLocalClassEnumerator::queryOther(REFIID riid) {
  if (riid != IID_IClassEnumerator || !m_pInner) return nullptr;
  void* p = nullptr;
  if (FAILED(m_pInner->QueryInterface(riid, &p)) || !p) return nullptr;
  // The inner object's answer counted a reference on this object; QueryInterface adds its own.
  static_cast<IUnknown*>(p)->Release();
  return p;
}

// ---------------------------------------------------------------------------------------------
// TCloseDisabler

TCloseDisabler::TCloseDisabler() { ++closeDisablers(); }
TCloseDisabler::~TCloseDisabler() { --closeDisablers(); }
bool TCloseDisabler::Active() { return closeDisablers() > 0; }

// ---------------------------------------------------------------------------------------------
// TDefaultFrame

TDefaultFrame::TDefaultFrame(IObjectContainer* container) : pContainer(container) {
  // No viewer has been active yet; event type 14 stores the first one.
  std::memset(&m_clsidActiveViewer, 0xFF, sizeof m_clsidActiveViewer);
  // Two selection holders live as long as the frame: m_pSelObject is the current selection,
  // m_pSelObjectReturn the one to come back to when graphics mode ends.
  if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, kAnyServer, IID_IDragOBJIDInit,
                              reinterpret_cast<void**>(&m_pSelObject))))
    qx::fw::FatalInternalError("[TreeDesk.dll [mainwin [] ] ] - DefaultFrame::TDefaultFrame, m_pSelObject");
  if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, kAnyServer, IID_IDragOBJIDInit,
                              reinterpret_cast<void**>(&m_pSelObjectReturn))))
    qx::fw::FatalInternalError("[TreeDesk.dll [mainwin [] ] ] - DefaultFrame::TDefaultFrame, m_pSelObjectReturn");
  pClassEnumerator = qx::makeObject<TLocalClassEnumerator>();
  pClassEnumerator->Init();
}

TDefaultFrame::~TDefaultFrame() {
  // FinalRelease drops what belongs to the open panes and may already have run from FreePanes; the
  // selection holders are released only here.
  FinalRelease();
  if (m_pSelObject) m_pSelObject->Release();
  if (m_pSelObjectReturn) m_pSelObjectReturn->Release();
}

// Hands the local class enumerator to the class information object. Init does this for a new frame
// and ContainerRefresh repeats it for a reused one, so pClassesInfo must exist by then.
bool TDefaultFrame::BindClasses(const char* method) {
  qx::ComPtr<IClassesInfoInit> init;
  if (!pClassesInfo || FAILED(pClassesInfo->QueryInterface(IID_IClassesInfoInit, init.put_void())) || !init) {
    frameFatal(method, "pClassesInfo->QueryInterface");
    return false;
  }
  if (FAILED(init->CreateObject(static_cast<IUnknown*>(pClassEnumerator.get())))) {
    frameFatal(method, "p->CreateObject");
    return false;
  }
  return true;
}

bool TDefaultFrame::Init() {
  constexpr const char* kM = "TDefaultFrame::Init";
  if (FAILED(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, kAnyServer, IID_IEditObjectDragDrop,
                              reinterpret_cast<void**>(&pDragDrop)))) {
    frameFatal(kM, "CoCreateInstance( CLSID_EditObjectDragDrop");
    return false;
  }
  if (FAILED(CoCreateInstance(CLSID_ClassesInfo, nullptr, kAnyServer, IID_IClassesInfo,
                              reinterpret_cast<void**>(&pClassesInfo)))) {
    frameFatal(kM, "CoCreateInstance( CLSID_ClassesInfo");
    return false;
  }
  return BindClasses(kM);
}

// Prepares a frame that is kept for another container. The selections and the deposited array name
// objects of the old container, so they are emptied, while the drag-and-drop object and the page
// interfaces stay.
bool TDefaultFrame::ContainerRefresh() {
  if (!BindClasses("TDefaultFrame::ContainerRefresh")) return false;
  if (m_pSelObject) m_pSelObject->Clear();
  if (m_pSelObjectReturn) m_pSelObjectReturn->Clear();
  if (pObjectArray) {
    pObjectArray->Release();
    pObjectArray = nullptr;
  }
  return true;
}

void TDefaultFrame::FinalRelease() {
  // The pointers are handled uniformly as IUnknown, which works because a COM interface begins
  // with IUnknown's methods. Each is nulled after its release, so a second call finds nothing to
  // do.
  for (IUnknown** p : {reinterpret_cast<IUnknown**>(&pObjectArray), reinterpret_cast<IUnknown**>(&pDragDrop),
                       reinterpret_cast<IUnknown**>(&pClassesInfo), reinterpret_cast<IUnknown**>(&pPagesObjectPages),
                       reinterpret_cast<IUnknown**>(&pViewObjectPages)}) {
    if (*p) (*p)->Release();
    *p = nullptr;
  }
}

HRESULT TDefaultFrame::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Panes fetch their services here, which makes it the place to notice a lost server. The check
  // runs only while m_bCheckConnection is set, that is after an opening has finished.
  if (m_bCheckConnection && pMainForm && !pMainForm->CheckConnection(pContainer)) {
    const std::u16string text = windowText(12710), caption = windowText(12700);
    const int answer =
        LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING, 0, nullptr, nullptr, 0);
    // Turned off so that further queries from the panes do not ask the same question again; Init
    // and IdleHandler turn it back on after the reopening.
    m_bCheckConnection = false;
    if (answer == IDYES) {
      pMainForm->m_bInitialised = false;  // the window reconnects at its next idle moment
      pMainForm->RequestIdle();
    } else if (QCoreApplication::instance()) {
      // Quitting is queued, so the pane that made this query gets its answer before the event loop
      // ends.
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
    return E_FAIL;
  }
  // GUID_NULL asks for the frame itself; each other service is forwarded to the object that
  // provides it.
  if (service == GUID_NULL) return QueryInterface(riid, ppv);
  if (service == CLSID_EditObjectDragDrop) return pDragDrop ? pDragDrop->QueryInterface(riid, ppv) : E_NOINTERFACE;
  if (service == CLSID_ClassesInfo) return pClassesInfo ? pClassesInfo->QueryInterface(riid, ppv) : E_NOINTERFACE;
  if (service == SID_UserModuleInteraction)
    return pMainForm && pMainForm->pHost ? pMainForm->pHost->QueryInterface(riid, ppv) : E_NOINTERFACE;
  if (service == SID_UserProperties) {
    UserTreo* module = moduleOf(pMainForm);
    UserProperties* props = module ? module->AllClassesProp() : nullptr;
    return props ? props->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  if (service == CLSID_TreoSimpleView) return pObjectView ? pObjectView->QueryInterface(riid, ppv) : E_NOINTERFACE;
  if (service == CLSID_TreoPages) return pPagesObjectPages ? pPagesObjectPages->QueryInterface(riid, ppv) : E_FAIL;
  return E_NOINTERFACE;
}

HRESULT TDefaultFrame::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (!pszName) return E_FAIL;
  // The names are the control names PlacePane gives the panes, so a change there has to be made
  // here too.
  const std::u16string_view name(pszName);
  IEditObject* pane = nullptr;
  if (name == u"TreeViewPages") pane = pTreePages;
  else if (name == u"Pages") pane = pObjectViewPages;
  else if (name == u"View") pane = pObjectView;
  else return E_FAIL;
  if (!pane) return E_FAIL;
  return pane->QueryInterface(riid, ppv);
}

HRESULT TDefaultFrame::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) {
  if (!ppControl) return E_POINTER;
  const std::u16string_view name(pszName ? pszName : u"");
  // The three panels are plain widgets, answered directly and without a null test: ViewPanel gives
  // S_OK with a null widget, as LoadContainer sets none. Other names are looked up as panes.
  if (name == u"RightPanel") return *ppControl = pRightPanel, S_OK;
  if (name == u"LeftPanel") return *ppControl = pLeftPanel, S_OK;
  if (name == u"ViewPanel") return *ppControl = pViewPanel, S_OK;
  qx::ComPtr<IEditObject> pane;
  const HRESULT hr = FindPanelObject(pszName, IID_IEditObject, pane.put_void());
  if (FAILED(hr) || !pane) return FAILED(hr) ? hr : E_FAIL;
  return pane->GetControl(ppControl, dwFlag);
}

// The code carries an event type plus the routing bits in F_FRAME_FLAGS. The steps below run in
// order: types the frame handles alone, then events routed to a pane, and last a plain selection,
// which leads to Selection.
HRESULT TDefaultFrame::EvDataChanged(IUnknown* /*pSender*/, DWORD dwCode, IUnknown* pData) {
  qx::ComPtr<IDragOBJID> payload;
  // An event may come without data, but data that is no IDragOBJID is not for this frame.
  if (pData && (FAILED(pData->QueryInterface(IID_IDragOBJID, payload.put_void())) || !payload)) return S_FALSE;
  // A selection without objects asks for nothing.
  if (!payload && !(dwCode & F_FRAME_TO_PANE) && ((dwCode & ~F_FRAME_FLAGS) == 1 || (dwCode & ~F_FRAME_FLAGS) == 20))
    return S_OK;
  // Pending page edits are applied before the selection moves on. A failure is returned at once,
  // before the array is dropped or new viewers are looked up.
  if (dwCode == 1 && pPagesObjectPages) {
    qx::ComPtr<IEditObject> pages;
    if (SUCCEEDED(pPagesObjectPages->QueryInterface(IID_IEditObject, pages.put_void())) && pages) {
      const HRESULT hr = pages->Command(F_EO_APPLY);
      if (FAILED(hr)) return hr;  // the pages keep the selection; the tree puts its own back
    }
  }
  const DWORD type = dwCode & ~F_FRAME_FLAGS;
  // Type 18 adds one lock. Type 17 forces the count to zero, whatever number of locks is held.
  if (type == 18) {
    if (pMainForm) pMainForm->LockCommands(true, false);
    return S_FALSE;
  }
  if (type == 17) {
    if (pMainForm) pMainForm->LockCommands(false, true);
    return S_FALSE;
  }
  if (type == 12 || type == 13) {
    if (!(dwCode & F_FRAME_TO_PANE)) {
      if (pMainForm) pMainForm->SetTreeVisible(pMainForm->m_bTreeVisible);
      return S_FALSE;
    }
    // The code is rebuilt from m_bTreeVisible, not taken from the sender: 0x400D when the tree
    // shows, 0x400C when not. ShowTree therefore sets the member before it sends the event.
    dwCode = pMainForm && pMainForm->m_bTreeVisible ? 0x400D : 0x400C;
  }
  const bool graphics = pMainForm && pMainForm->m_nMode == kModeGraphics;
  // In graphics mode a selection with code 1 becomes 0x5001. It then no longer equals 1, so
  // Selection does not run for it; type 20 is unaffected and does reach Selection.
  if (graphics && (dwCode & ~F_FRAME_FLAGS) == 1) dwCode |= 0x5000;
  // A viewer has become active. Its class is kept for SwitchGraphicsMode, in graphics mode the
  // current selection is sent once more, and one lock is given back, such as the one Selection
  // took.
  if (type == 14 && payload) {
    if (payload->GetCount() > 0 && payload->GetClass(0)) m_clsidActiveViewer = *payload->GetClass(0);
    if (graphics && m_pSelObject) EvDataChanged(nullptr, 1, m_pSelObject);
    if (pMainForm) pMainForm->LockCommands(false, false);
  }
  if (dwCode & F_FRAME_TO_PANE) {
    IObjectPages* target = (dwCode & F_FRAME_TO_TREE) ? (pMainForm ? pMainForm->pTreeObjectPages.get() : nullptr)
                                                      : pPagesObjectPages;
    if (target) target->OnFrameEvent(payload.get(), dwCode);
    return S_OK;
  }
  if (dwCode == 20) {
    dwCode = 1;  // graphics mode's own selection keeps the deposited array
  } else if (pObjectArray) {
    pObjectArray->Release();
    pObjectArray = nullptr;
  }
  if (dwCode == 1) {
    const HRESULT hr = Selection(payload.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT TDefaultFrame::EvSourceTerminated(IUnknown*) { return E_NOTIMPL; }

void TDefaultFrame::ViewerRegistration(const GUID& objectClass, const GUID& viewer, DWORD& group, DWORD& priority) {
  // A viewer without a registration key or without one of the values counts as group 0 and
  // priority 0.
  group = priority = 0;
  const std::u16string path =
      u"CLSID\\" + qx::guidToString(objectClass) + u"\\DefaultViewer\\" + qx::guidToString(viewer);
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  if (!key.IsOpen()) return;
  if (!key.GetDword(u"ViewerGroupNumber", group)) group = 0;
  if (!key.GetDword(u"ViewerPriority", priority)) priority = 0;
}

// Brings the container into the mode the window needs, gathers the viewers registered for the
// selected classes, gives the list to the pages pane and sets the commands that depend on the
// selection. EvDataChanged returns early for a selection without data, so payload is not null
// here.
HRESULT TDefaultFrame::Selection(IDragOBJID* payload) {
  constexpr const char* kM = "TDefaultFrame::EvDataChanged";
  if (pMainForm) {
    // The lock is not undone here, not even on failure: event type 14 or the window's next idle
    // moment gives it back.
    pMainForm->LockCommands(true, false);
    // repaint draws at once; an ordinary update would wait for the event loop, which does not run
    // during the work below.
    if (QWidget* w = pMainForm->Widget()) w->repaint();
  }
  const int mode = pMainForm ? pMainForm->m_nMode : kModeAnalysis;
  qx::ComPtr<IContainerMode> containerMode;
  if (!pContainer || FAILED(pContainer->QueryInterface(IID_IContainerMode, containerMode.put_void())) ||
      !containerMode) {
    frameFatal(kM, "pContainer->QueryInterface(IID_IContainerMode)");
    return E_FAIL;
  }
  DWORD current = 0;
  if (containerMode->getMode(&current) != S_OK) {
    frameFatal(kM, "pContMode->getMode(&dwCur)");
    return E_FAIL;
  }
  // Only configuration mode needs container mode 2; analysis and graphics both use 1. setMode is
  // skipped when the container is already there.
  const DWORD wanted = mode == kModeConfig ? 2 : 1;
  if (wanted != current && containerMode->setMode(wanted) != S_OK) {
    frameFatal(kM, "pContMode->setMode(dwNew)");
    return E_FAIL;
  }
  const GUID category = mode == kModeConfig ? CATID_EditObjectEditor : CATID_EditObjectViewer;
  std::vector<GUID> classes;
  std::vector<DWORD> groups, priorities;
  classes.reserve(16);
  qx::ComPtr<ICatInformation> categories;
  if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                              categories.put_void())) ||
      !categories) {
    frameFatal(kM, "( CoCreateInstance(CLSID_StdComponentCategoriesMgr)");
    return E_FAIL;
  }
  const LONG n = payload->GetCount();
  for (LONG i = 0; i < n; ++i) {
    const GUID* c = payload->GetClass(i);
    if (!c || !pClassesInfo) continue;
    GUID_BUFFER_tag list{0, nullptr};
    if (SUCCEEDED(pClassesInfo->EnumClassViewers(*c, 1, &category, &list))) {
      for (DWORD k = 0; k < list.nCount && list.aGuids; ++k) {
        const GUID& v = list.aGuids[k];
        // The first object brings all its viewers, later ones only those that can show several
        // objects. If the first has V1 and V2, the second V2 and V3, and only V2 handles several,
        // the list is V1, V2, V2: repeated viewers are passed on as they are.
        if (i > 0) {
          CATID multi = CATID_MultiObjectViewer;
          if (categories->IsClassOfCategories(v, 1, &multi, static_cast<ULONG>(-1), nullptr) != S_OK) continue;
        }
        DWORD group = 0, priority = 0;
        ViewerRegistration(*c, v, group, priority);
        // The three vectors grow together; index k in each describes the same viewer.
        classes.push_back(v);
        groups.push_back(group);
        priorities.push_back(priority);
      }
    }
    // Runs for a failed enumeration too; CoTaskMemFree accepts null.
    CoTaskMemFree(list.aGuids);
  }
  const DWORD count = static_cast<DWORD>(classes.size());
  GUID_BUFFER_tag classList{count, nullptr};
  DWORD_BUFFER_tag groupList{count, nullptr}, priorityList{count, nullptr};
  // Without viewers the three pointers stay null, and the empty list is still sent to the pane.
  if (count) {
    classList.aGuids = static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID)));
    groupList.aValues = static_cast<DWORD*>(CoTaskMemAlloc(count * sizeof(DWORD)));
    priorityList.aValues = static_cast<DWORD*>(CoTaskMemAlloc(count * sizeof(DWORD)));
    // Any of the three may have failed, so all are freed together before the return.
    if (!classList.aGuids || !groupList.aValues || !priorityList.aValues) {
      CoTaskMemFree(classList.aGuids);
      CoTaskMemFree(groupList.aValues);
      CoTaskMemFree(priorityList.aValues);
      frameFatal(kM, "( TGuidBuffer::Alloc )");
      return E_OUTOFMEMORY;
    }
    std::memcpy(classList.aGuids, classes.data(), count * sizeof(GUID));
    std::memcpy(groupList.aValues, groups.data(), count * sizeof(DWORD));
    std::memcpy(priorityList.aValues, priorities.data(), count * sizeof(DWORD));
  }
  // The list goes first, and the selection event follows only when the pane accepted it. The
  // buffers are freed right after both calls.
  if (pPagesObjectPages && pPagesObjectPages->SetListCLSID(&classList, &groupList, &priorityList) >= 0)
    pPagesObjectPages->OnFrameEvent(payload, 1);
  CoTaskMemFree(classList.aGuids);
  CoTaskMemFree(groupList.aValues);
  CoTaskMemFree(priorityList.aValues);

  if (n > 0 && pMainForm) {
    // The commands follow the first object alone, however many are selected.
    const GUID c0 = payload->GetClass(0) ? *payload->GetClass(0) : GUID_NULL;
    pMainForm->EnableSaveAsArchive(c0 == CLSID_SegmentNode || c0 == CLSID_MachineNode || c0 == CLSID_PlantNode ||
                                   c0 == CLSID_PlantRootNode);
    bool band = c0 == CLSID_MachineNode;
    const OBJID* o0 = payload->GetObjid(0);
    // The band command needs a machine: the object itself, one below it, or one above it. The
    // search upwards runs only when nothing was found below.
    if (!band && o0) {
      OBJINFO_tag info{};
      if (SUCCEEDED(pContainer->FindSubChildren(o0, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID, &info)))
        band = info.nCount > 0;
      qx::freeObjInfo(&info);
      OBJID parent{};
      if (!band) band = pContainer->FindSubParent(o0, &CLSID_MachineNode, nullptr, &parent) == S_OK;
    }
    pMainForm->EnableCalcBand(band);
  }
  return S_OK;
}

HRESULT TDefaultFrame::OnEvent(IUnknown* pSender, LONG type_event, LONG data) {
  // Only types 16 and 32 concern the frame; others are accepted without effect.
  if (type_event != 16 && type_event != 32) return S_OK;
  if (data == kFrameDeposit) {
    IObjectArray* array = nullptr;
    // The reference from this query becomes the frame's own. The earlier array is released only
    // after the query succeeded, so a bad sender leaves it in place.
    const HRESULT hr = pSender ? pSender->QueryInterface(IID_IObjectArray, reinterpret_cast<void**>(&array))
                               : E_POINTER;
    if (FAILED(hr)) return hr;
    if (pObjectArray) pObjectArray->Release();
    pObjectArray = array;
    return hr;
  }
  qx::ComPtr<IUserEventHandler> requester;
  const HRESULT hr = pSender ? pSender->QueryInterface(IID_IUserEventHandler, requester.put_void()) : E_POINTER;
  if (FAILED(hr) || !requester) return FAILED(hr) ? hr : E_NOINTERFACE;
  // The answer goes back through the requester's own OnEvent, with the current selection in the
  // sender's place.
  if (data == 0) return requester->OnEvent(m_pSelObject, type_event, 0);
  if (data == 1 && type_event == 16) {
    // The deposited array's reference passes to the requester: the frame forgets it first.
    IObjectArray* array = pObjectArray;
    // Each deposit is handed out once; a requester that comes when nothing is deposited gets null.
    pObjectArray = nullptr;
    return requester->OnEvent(array, 16, 0);
  }
  return S_OK;  // a value the frame does not know asks for nothing
}

// ---------------------------------------------------------------------------------------------
// TMainForm

TMainForm::TMainForm(QWidget* parent) : m_objidPlantRoot(invalidObjid()), m_objidGraphicsRoot(invalidObjid()) {
  // No container is open yet, and the invalid id marks that.
  m_objidRoot = invalidObjid();
  m_pWidget = new QWidget(parent);
  m_pWidget->setObjectName(QStringLiteral("TMainForm"));
  m_pWidget->resize(671, 387);
  auto* layout = new QHBoxLayout(m_pWidget);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pSplitter = new QSplitter(Qt::Horizontal, m_pWidget);
  m_pSplitter->setHandleWidth(3);
  m_pSplitter->setChildrenCollapsible(false);
  m_pTreePanel = new QWidget(m_pSplitter);
  m_pTreePanel->setObjectName(QStringLiteral("TreePanel"));
  m_pTreePanel->setMinimumSize(200, 170);
  // A layout made with a widget as parent installs itself there and is owned by it, so the pointer
  // need not be kept.
  new QHBoxLayout(m_pTreePanel);
  m_pTreePanel->layout()->setContentsMargins(0, 0, 0, 0);
  m_pPagesPanel = new QWidget(m_pSplitter);
  m_pPagesPanel->setObjectName(QStringLiteral("PagesPanel"));
  m_pPagesPanel->setMinimumSize(200, 170);
  new QHBoxLayout(m_pPagesPanel);
  m_pPagesPanel->layout()->setContentsMargins(0, 0, 0, 0);
  m_pSplitter->addWidget(m_pTreePanel);
  m_pSplitter->addWidget(m_pPagesPanel);
  // Only the pages side, index 1, has a stretch factor, so it takes the extra width when the
  // window grows. The sizes below add up to the 671 pixels set above.
  m_pSplitter->setStretchFactor(1, 1);
  m_pSplitter->setSizes({230, 441});
  layout->addWidget(m_pSplitter);
  // The top-level window (the shell's, or this one alone) is not closed while locked.
  QWidget* top = parent ? parent->window() : m_pWidget;
  top->installEventFilter(new CloseGuard(m_pWidget, this));
  // The application's idle moment: the event loop is about to wait.
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
    m_idleConnection = QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, m_pWidget, [this] {
      // A timer is started only when there is something to do. Starting one each time would wake
      // the loop for good, as every wake-up ends in this signal again.
      if (m_nLocks > 0 || !m_bInitialised) RequestIdle();
    });
}

TMainForm::~TMainForm() {
  // First, so that the idle signal cannot start a reopening while the window is taken down. The
  // panes are freed while their panels still exist, and the widget goes last.
  QObject::disconnect(m_idleConnection);
  // Deleted while the members are still alive, because its destroyed handler writes m_pLogView.
  delete m_pLogView;
  Free();
  pRefData.reset();
  delete m_pWidget;
}

QWidget* TMainForm::Widget() { return m_pWidget; }

bool TMainForm::Fatal(const char* method, const std::string& text) {
  frameFatal(method, text);
  return false;
}

void TMainForm::RequestIdle() {
  // One pending call is enough; further requests join it. The timer is bound to the widget and is
  // dropped if that goes first.
  if (m_bIdlePending || !m_pWidget) return;
  m_bIdlePending = true;
  QTimer::singleShot(0, m_pWidget, [this] {
    // Cleared before the handler runs, so a request made from inside it is not lost.
    m_bIdlePending = false;
    IdleHandler();
  });
}

void TMainForm::IdleHandler() {
  // One lock is given back per idle moment: with two held, the commands come back at the second.
  if (m_nLocks > 0) LockCommands(false, false);
  // A page may ask its question while it goes (a box with an event loop of its own): the idle
  // moments inside it leave the panes alone.
  if (m_bInitialised || m_bRenewing) return;
  // Free saves this flag and puts it back, so it stays set across Init as well and covers the
  // whole reopening.
  m_bRenewing = true;
  Free();
  Init();
  m_bRenewing = false;
  // Set even when Init gave up early; otherwise a failing opening would be tried again at every
  // idle moment.
  m_bInitialised = true;
  if (pDefaultFrame) pDefaultFrame->m_bCheckConnection = true;
}

// Takes the computer and container names from the logon module's parameters and opens that
// container. pHost must have been set before.
void TMainForm::Init() {
  constexpr const char* kM = "TMainForm::Init";
  if (!pHost) {
    Fatal(kM, " Main->GetModuleInterface ");
    return;
  }
  qx::ComPtr<IUserLoadParams> params;
  if (pHost->GetModuleInterface(u"LOGON", IID_IUserLoadParams, params.put_void()) != S_OK || !params) {
    Fatal(kM, " Main->GetModuleInterface ");
    return;
  }
  qx::ComPtr<IUserModuleReferenses> refs;
  if (FAILED(params->QueryInterface(IID_IUserModuleReferenses, refs.put_void())) || !refs) {
    Fatal(kM, " LogPar->QueryInterface ");
    return;
  }
  // The parameters stay locked while they are read. The result is tested only after
  // ReleaseReference, so a failed read releases them as well.
  refs->Lock();
  auto read = [&](const char16_t* name, std::string& out) {
    WSTRING_tag value{0, nullptr};
    const HRESULT hr = params->GetParamAsString(name, &value);
    if (value.pszText) out = qx::toUtf8(std::u16string(value.pszText, value.nLength).c_str());
    // The text belongs to the caller and is freed on failure too; out keeps its old value when
    // none came.
    CoTaskMemFree(value.pszText);
    return SUCCEEDED(hr);
  };
  std::string server, container;
  const bool ok = read(u"Computer", server) && read(u"Container", container);
  refs->ReleaseReference();
  if (!ok) {
    Fatal(kM, " LogPar->GetParamAsString ");
    return;
  }
  LoadContainer(server, container);
  // The window counts as initialised whatever LoadContainer returned, which keeps the idle handler
  // from repeating it.
  m_bInitialised = true;
  if (pDefaultFrame) pDefaultFrame->m_bCheckConnection = true;
}

void TMainForm::ReleaseContainer() {
  // m_pOwnedContainer holds the only reference; pContainer is the same pointer without one, so the
  // two are always cleared together.
  if (m_pOwnedContainer) m_pOwnedContainer->Release();
  m_pOwnedContainer = nullptr;
  pContainer = nullptr;
}

// Creates a pane or takes the existing one, connects it to the frame, names it and its event
// source, and stores its page interface. The role text selects among the three panes. A false
// result ends LoadContainer.
bool TMainForm::PlacePane(qx::ComPtr<IEditObject>& pane, const CLSID& clsid, const char* role) {
  constexpr const char* kM = "TMainForm::LoadContainer";
  const std::string r(role);
  const bool tree = r == "pTreePages";
  const bool view = r == "pObjectView";
  TDefaultFrame* frame = pDefaultFrame.get();
  const bool created = !pane;
  if (created) {
    if (FAILED(CoCreateInstance(clsid, nullptr, kAnyServer, IID_IEditObject, pane.put_void())) || !pane)
      return Fatal(kM, view ? "  CoCreateInstance( CLSID_ZELTObjectView " : "  CoCreateInstance( CLSID_ZELTObjectViewPages ");
  } else if (FAILED(pane->SetFrame(nullptr, FALSE))) {
    // A pane kept from an earlier container is first taken off the frame, then attached again
    // below.
    return Fatal(kM, "  " + r + "->SetFrame ");
  }
  if (tree) {
    if (created) frame->pTreePages = pane.get();
  } else if (view) {
    // The frame gets its pointer before SetFrame, so a lookup by name during that call already
    // finds the pane. It holds no reference; TMainForm owns the pane.
    frame->pObjectView = pane.get();
  } else {
    frame->pObjectViewPages = pane.get();
  }
  if (FAILED(pane->SetFrame(static_cast<IEditObjectFrame*>(frame), FALSE))) return Fatal(kM, "  " + r + "->SetFrame ");
  IPanelControlData* data = nullptr;
  if (FAILED(pane->GetPanelControlData(&data)) || !data) return Fatal(kM, "  " + r + "->GetPanelControlData ");
  // Placement settings a pane refuses leave it with its own.
  if (!view) data->SetValue(kAlClient, F_PCD_D_ALIGN);
  data->SetValue(TRUE, F_PCD_D_VISIBLE);
  data->SetValue(TRUE, F_PCD_D_ENABLE);
  if (tree) {
    // These names connect the panes: the tree takes its events from Pages, and the pages take
    // theirs from TreeViewPages. FindPanelObject and FindPanelControl resolve the same names.
    data->SetName(u"TreeViewPages", F_PCD_S_CONTROLNAME);
    data->SetName(u"LeftPanel", F_PCD_S_PARENTNAME);
    data->SetName(u"\\", F_PCD_S_OBJECT);
    data->SetName(u"Pages", F_PCD_S_EVENTSRC);
  } else if (view) {
    data->SetName(u"View", F_PCD_S_CONTROLNAME);
    data->SetName(u"Pages", F_PCD_S_EVENTSRC);
  } else {
    data->SetName(u"Pages", F_PCD_S_CONTROLNAME);
    data->SetName(u"RightPanel", F_PCD_S_PARENTNAME);
    data->SetName(u"TreeViewPages", F_PCD_S_EVENTSRC);
  }
  data->Release();
  IObjectPages* pages = nullptr;
  if (FAILED(pane->QueryInterface(IID_IObjectPages, reinterpret_cast<void**>(&pages))) || !pages)
    return Fatal(kM, "  " + r + "->QueryInterface ");
  if (tree) {
    // The reference from the query above is taken over, not added to; the frame's slots below do
    // the same and release what they held before.
    pTreeObjectPages = qx::ComPtr<IObjectPages>::attach(pages);
  } else {
    IObjectPages*& slot = view ? frame->pViewObjectPages : frame->pPagesObjectPages;
    if (slot) slot->Release();
    slot = pages;
  }
  return true;
}

// Opens the container and builds the window's contents in numbered steps, each relying on the ones
// before. A failing step returns false and leaves what is already open in the members, where Free
// or the next load releases it.
bool TMainForm::LoadContainer(const std::string& server, const std::string& containerName) {
  constexpr const char* kM = "TMainForm::LoadContainer";
  // 1-4: the container on the server.
  ReleaseContainer();
  // The manager goes after the container it opened.
  pManager.reset();
  m_objidRoot = invalidObjid();
  const HRESULT created = CreateContainerManager(server, pManager.put());
  if (FAILED(created) || !pManager) return Fatal(kM, "  CoCreateInstanceEx( CLSID_ContainerManager ) " + server);
  IObjectContainer* opened = nullptr;
  if (FAILED(pManager->OpenContainer(qx::toUtf16(containerName).c_str(), &opened)) || !opened)
    return Fatal(kM, "  pManager2->OpenContainer ");
  m_pOwnedContainer = opened;
  pContainer = opened;
  // 5: the reference data; without it the read warning tells the user, and the new container is
  // opened all the same (panes and commands never see two different containers).
  bool refDataMissing = false;
  // Reference data still held is used further; otherwise it is fetched from the new container.
  if (!pRefData) {
    qx::ComPtr<IObjectContainerGlobals> globals;
    if (FAILED(pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals ||
        FAILED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, pRefData.put_void())) || !pRefData) {
      pRefData.reset();
      refDataMissing = true;
    }
  }
  // 6-9
  if (FAILED(pContainer->GetRootObject(&m_objidRoot))) return Fatal(kM, "  pContainer->GetRootObject ");
  // Stored before the read warning further down, because ReportReadError puts m_sContainer into
  // its text.
  m_sServer = server;
  m_sContainer = containerName;
  UserTreo* module = pModule;
  // Server PC1 and container Main give the caption PC1:\Main; with an empty server name it is
  // :\Main.
  if (module && module->ContainerField())
    module->ContainerField()->SetCaption(qx::toUtf16(server + ":\\" + containerName).c_str());
  // The mode from before the opening is kept here and tried first in step 22; until then m_nMode
  // is 0.
  int requested = m_nMode;
  m_nMode = 0;
  m_objidPlantRoot = invalidObjid();
  m_objidGraphicsRoot = invalidObjid();
  // 10: the two roots among the root's children (nothing deeper is walked).
  {
    OBJINFO_tag children{};
    if (FAILED(pContainer->EnumChildren(&m_objidRoot, F_OBJINFO_OBJID | F_OBJINFO_CLSID, &children))) {
      qx::freeObjInfo(&children);
      return Fatal(kM, "  pContainer->EnumChildren() for m_objidPlantRoot ");
    }
    // An array that was not delivered ends the loop at once, and it stops early when both roots
    // are found.
    for (DWORD i = 0; children.aObjectId && children.aClassId && i < children.nCount; ++i) {
      if (children.aClassId[i] == CLSID_PlantRootNode) m_objidPlantRoot = children.aObjectId[i];
      else if (children.aClassId[i] == CLSID_ZELTGraphics) m_objidGraphicsRoot = children.aObjectId[i];
      if (!isInvalid(m_objidPlantRoot) && !isInvalid(m_objidGraphicsRoot)) break;
    }
    qx::freeObjInfo(&children);
  }
  // Both are needed later: the plants root for the view's first selection and the stored state,
  // the graphics root for graphics mode.
  if (isInvalid(m_objidPlantRoot) || isInvalid(m_objidGraphicsRoot))
    return Fatal(kM, "  CLSID_PlantRootNode or CLSID_ZELTGraphics not found ");
  if (refDataMissing) ReportReadError(pContainer);
  // 11: the view-interval profile.
  if (module) {
    // A container without a readable profile gets the defaults stored.
    TIntervConfigPro& interv = module->IntervConfig();
    if (FAILED(interv.Load(pContainer))) interv.Store(pContainer);
  }
  // 12: the frame.
  if (!pDefaultFrame) {
    pDefaultFrame = qx::makeObject<TDefaultFrame>(pContainer);
    if (!pDefaultFrame->Init()) return false;
    pDefaultFrame->pMainForm = this;
    pDefaultFrame->pRightPanel = m_pPagesPanel;
    pDefaultFrame->pLeftPanel = m_pTreePanel;
    pDefaultFrame->pViewPanel = nullptr;
  } else {
    // The reused frame gets the new container before the refresh, since its old pointer was
    // released at the start.
    pDefaultFrame->pContainer = pContainer;
    if (!pDefaultFrame->ContainerRefresh()) return false;
  }
  // 13-15: the panes.
  if (!PlacePane(pObjectViewPages, CLSID_TreoPages, "pObjectViewPages")) return false;
  if (!PlacePane(pTreePages, CLSID_TreoPages, "pTreePages")) return false;
  if (!PlacePane(pObjectView, CLSID_TreoSimpleView, "pObjectView")) return false;
  // 16: the view is told the plants root.
  {
    qx::ComPtr<IDragOBJIDInit> drag;
    if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, kAnyServer, IID_IDragOBJIDInit, drag.put_void())) || !drag)
      return Fatal(kM, "  CoCreateInstance( CLSID_DragOBJID ");
    qx::ComPtr<IDragOBJID> selected;
    if (FAILED(drag->QueryInterface(IID_IDragOBJID, selected.put_void())) || !selected)
      return Fatal(kM, "  QueryInterface( IID_IDragOBJID ");
    if (FAILED(drag->SetInitInfo(&m_objidPlantRoot, &CLSID_PlantRootNode)))
      return Fatal(kM, "  SetInitInfo( pObjectSelected ");
    if (pDefaultFrame->pViewObjectPages) pDefaultFrame->pViewObjectPages->OnFrameEvent(selected.get(), 1);
  }
  // 17: the creation rules.
  if (module && module->AllClassesProp()) module->AllClassesProp()->FormStruct(qx::toUtf8(module->CreateFileName()));
  // 18-19: bound, then placed.
  const std::pair<IEditObject*, const char*> panes[] = {
      {pTreePages.get(), "pTreePages"}, {pObjectViewPages.get(), "pObjectViewPages"}, {pObjectView.get(), "pObjectView"}};
  // Two passes, so that no pane updates its control while another is still unbound.
  for (const auto& [pane, name] : panes)
    if (FAILED(pane->BindToObject(pContainer, &m_objidRoot, 0))) return Fatal(kM, std::string("  ") + name + "->BindToObject ");
  for (const auto& [pane, name] : panes)
    if (FAILED(pane->Command(F_EO_UPDATECONTROL))) return Fatal(kM, std::string("  ") + name + "->Command ");
  // 20-21: the state word of the plants root.
  qx::ComPtr<IUserPropStorage> storage;
  if (FAILED(pContainer->OpenObject(&m_objidPlantRoot, nullptr, IID_IUserPropStorage, storage.put_void(), 0)) ||
      !storage)
    return Fatal(kM, "  OpenObject( &m_objidPlantRoot, &IID_IUserPropStorage ");
  // The low 16 bits hold the mode, the high 16 the event log flags. 0x02000001 means mode 1 with
  // flag 0x200, a warning. It stays 0 when nothing is stored.
  ULONG state = 0;
  {
    qx::ComPtr<IIntScalar> scalar;
    if (SUCCEEDED(storage->GetUserProp(0, 0, CLSID_IntScalar, IID_IIntScalar, scalar.put_void())) && scalar)
      state = scalar->GetValue();
  }
  // 22: the mode.
  int mode = requested != 0 ? requested : static_cast<int>(state & 0xFFFFu);
  // Only analysis and configuration can be opened directly; anything else becomes configuration,
  // and that becomes analysis for a user who may not configure. A stored 3 without that right goes
  // to 2 and then to 1.
  if (mode != kModeAnalysis && mode != kModeConfig) mode = kModeConfig;
  if (mode == kModeConfig && module && !module->MayConfigure()) mode = kModeAnalysis;
  // SetContainerMode does the change when there is a module; a window without one just takes the
  // value.
  if (module) module->SetContainerMode(mode);
  else m_nMode = mode;
  // 23-24: the event log.
  if (module && module->LogHandler()) {
    TLogEventHandler* handler = module->LogHandler();
    qx::ComPtr<IContainerSystemObjects> system;
    qx::ComPtr<IUnknown> log;
    qx::ComPtr<IEventSource> source;
    if (SUCCEEDED(pContainer->QueryInterface(IID_IContainerSystemObjects, system.put_void())) && system &&
        SUCCEEDED(system->GetSystemObject(CLSID_EventLog, IID_IUnknown, log.put_void())) && log &&
        SUCCEEDED(log->QueryInterface(IID_IEventSource, source.put_void())) && source) {
      DWORD cookie = 0;
      const HRESULT hr = source->Advise(static_cast<IEventHandler*>(handler), &cookie, 0xFFFFFF02u, nullptr);
      // The result goes along even when Advise failed; the handler then knows that there is
      // nothing to unadvise.
      handler->SetSubscription(source.get(), cookie, hr);
    }
    // Brings back the severity that was stored when the container was last closed.
    handler->ShowState(state >> 16);
  }
  // 25
  tovik_win32::TLogonHistory().Add({server, containerName});
  return true;
}

bool TMainForm::CheckConnection(IObjectContainer* container) {
  if (!container) return true;
  // The probe asks about an id that names no object. Only the four transport errors count as a
  // lost connection; any other result, failure or not, shows that the server answered.
  OBJID none = invalidObjid();
  const HRESULT hr = container->CheckObject(&none);
  if (hr == kServerUnavailable || hr == kServerDisconnected || hr == kCallFailed || hr == kObjectNotConnected)
    return false;
  bool suppressed;
  {
    // The lock ends with this block, because ReportReadError takes the same non-recursive mutex.
    std::lock_guard lock(processState().mutex);
    suppressed = processState().readWarningSuppressed;
  }
  if (!suppressed) ReportReadError(container);
  return true;
}

// Tries to read a piece of the reference data and warns when that fails. An answer that nothing is
// stored is no read error.
void TMainForm::ReportReadError(IObjectContainer* container) {
  HRESULT hr = E_FAIL;
  if (container) {
    qx::ComPtr<IObjectContainerGlobals> globals;
    hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
    qx::ComPtr<IQueryRefData> ref;
    if (SUCCEEDED(hr) && globals) hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, ref.put_void());
    if (SUCCEEDED(hr) && ref) {
      qx::ComPtr<IUnknown> table;
      hr = ref->QueryRefData(TResLoader().Language(), 1, nullptr, REFDATA_DIRECTION_TYPES, table.put_void());
    }
  }
  if (SUCCEEDED(hr) || hr == kNothingStored) return;
  {
    std::lock_guard lock(processState().mutex);
    if (processState().readWarningSuppressed || processState().readWarningShowing) return;
    // The box runs an event loop, in which the connection check may come here again; the flag
    // keeps a second box from opening.
    processState().readWarningShowing = true;
  }
  const std::u16string format = windowText(12720);
  std::u16string text;
  const std::u16string name = qx::toUtf16(m_sContainer);
  // Only the first %s is replaced, by plain text insertion, so a percent sign in the container
  // name has no effect. A text without %s is shown unchanged.
  const size_t at = format.find(u"%s");
  text = at == std::u16string::npos ? format : format.substr(0, at) + name + format.substr(at + 2);
  const std::u16string caption = windowText(12700);
  const int answer = LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_LMB_TELLCHECKBOX, 0,
                                    nullptr, nullptr, 0);
  // Taken again only after the box has closed, so the mutex is not held while the user decides.
  std::lock_guard lock(processState().mutex);
  processState().readWarningShowing = false;
  if (answer & LMB_TELLCHECKED) processState().readWarningSuppressed = true;
}

// Lets the container go but keeps the frame and the panes for the next one; LoadContainer reuses
// them. With the server lost, everything is freed instead.
void TMainForm::FreeServer() {
  if (!CheckConnection(pContainer)) {
    Free();
    return;
  }
  UserTreo* module = pModule;
  if (module && module->LogHandler()) {
    // Unsubscribed first, so no new event raises the state while it is stored. Storing needs the
    // container, which is released further down.
    module->LogHandler()->Unsubscribe();
    module->StoreContainerState(-1, static_cast<LONG>(module->GetEventLogState()));
    module->ClearEventLogState();
  }
  for (IEditObject* pane : {pObjectViewPages.get(), pTreePages.get(), pObjectView.get()})
    if (pane) {
      pane->SetFrame(nullptr, FALSE);
      pane->UnbindFromObject();
    }
  // From graphics mode this call leads back to analysis.
  if (m_nMode == kModeGraphics) SwitchGraphicsMode();
  pRefData.reset();
  ReleaseContainer();
  pManager.reset();
}

void TMainForm::Free() {
  // The panes go one after another; a page's question in between runs an event loop, whose idle
  // moments leave them alone (IdleHandler), also when the window itself goes.
  const bool renewing = m_bRenewing;
  // The earlier value is restored afterwards and not simply cleared, because IdleHandler calls
  // Free with the flag already set.
  m_bRenewing = true;
  FreePanes();
  m_bRenewing = renewing;
}

void TMainForm::FreePanes() {
  // Left false, this makes the idle handler open the container again; IdleHandler and Init set it
  // true when they finish.
  m_bInitialised = false;
  if (pDefaultFrame) pDefaultFrame->m_bCheckConnection = false;
  UserTreo* module = pModule;
  if (module && module->LogHandler() && pContainer) {
    module->LogHandler()->Unsubscribe();
    // Has to come before ReleaseContainer, as the state is kept in the container.
    module->StoreContainerState(-1, static_cast<LONG>(module->GetEventLogState()));
  }
  // std::addressof gives the address of the smart pointer itself, whatever its own operator& might
  // do.
  for (qx::ComPtr<IEditObject>* pane : {std::addressof(pObjectViewPages), std::addressof(pTreePages), std::addressof(pObjectView)}) {
    if (!*pane) continue;
    (*pane)->UnbindFromObject();
    (*pane)->SetPanelControlData(nullptr);
    (*pane)->SetFrame(nullptr, FALSE);
    pane->reset();
  }
  pTreeObjectPages.reset();
  if (pDefaultFrame) {
    pDefaultFrame->FinalRelease();
    // The frame is reference counted and may outlive the reset below if someone else holds it, so
    // its plain pointers to the window and the panes are cleared.
    pDefaultFrame->pMainForm = nullptr;
    pDefaultFrame->pTreePages = pDefaultFrame->pObjectViewPages = pDefaultFrame->pObjectView = nullptr;
  }
  pDefaultFrame.reset();
  pRefData.reset();
  ReleaseContainer();
  pManager.reset();
}

HRESULT TMainForm::ApplyPages() { return pObjectViewPages ? pObjectViewPages->Command(F_EO_APPLY) : S_OK; }

void TMainForm::RefreshPages() {
  if (pObjectViewPages) pObjectViewPages->Command(F_EO_UPDATE);
}

// ---- modes ----

void TMainForm::LockCommands(bool lock, bool force) {
  // Locks are counted, and only the first lock and the last unlock have an effect. With three
  // locks, a plain unlock leaves two and changes nothing, while a forced one goes to zero and
  // enables the commands.
  if (lock) {
    ++m_nLocks;
  } else if (m_nLocks > 0) {
    --m_nLocks;
  }
  const bool first = lock && m_nLocks == 1;
  const bool last = !lock && (m_nLocks == 0 || force);
  if (!first && !last) return;
  m_pTreePanel->setEnabled(!lock);
  IUserAction* actions = actionsOf(this);
  if (lock) {
    if (actions) actions->DisableAction(u"REGIME");
    return;
  }
  if (force) m_nLocks = 0;
  if (actions) actions->EnableAction(u"REGIME");
  // The frame is told that the commands are free again; the event carries no data.
  if (pDefaultFrame) pDefaultFrame->EvDataChanged(nullptr, 0x6013, nullptr);
}

bool TMainForm::CanClose() const { return m_nLocks == 0 && !TCloseDisabler::Active(); }

void TMainForm::Refresh() {
  if (m_pWidget) m_pWidget->repaint();
}

void TMainForm::EnableSaveAsArchive(bool allowed) {
  if (IUserAction* a = actionsOf(this)) {
    // The selection decides whether the command makes sense, but it is offered in analysis mode
    // only.
    if (allowed && m_nMode == kModeAnalysis) a->EnableAction(u"SAVE_AS_ARCHIVE");
    else a->DisableAction(u"SAVE_AS_ARCHIVE");
  }
}

void TMainForm::EnableCalcBand(bool allowed) {
  if (IUserAction* a = actionsOf(this)) {
    if (allowed && m_nMode == kModeAnalysis) a->EnableAction(u"CALC_BAND");
    else a->DisableAction(u"CALC_BAND");
  }
}

HRESULT TMainForm::SwitchGraphicsMode() {
  constexpr const char* kM = "TMainForm::SwitchGraphicsMode";
  UserTreo* module = pModule;
  // Graphics mode is entered from analysis, so configuration is left first; a refusal there ends
  // the switch with nothing changed.
  if (m_nMode == kModeConfig && module) {
    const HRESULT hr = module->SetContainerMode(kModeAnalysis);
    if (FAILED(hr)) return hr;
  }
  TDefaultFrame* frame = pDefaultFrame.get();
  if (!frame) return E_UNEXPECTED;
  if (m_nMode != kModeGraphics) {
    qx::ComPtr<IDragOBJID> selected;
    if (frame->m_pSelObject && SUCCEEDED(frame->m_pSelObject->QueryInterface(IID_IDragOBJID, selected.put_void())) &&
        selected && selected->GetCount() > 0 && frame->m_pSelObjectReturn) {
      // The first selected object is paired with the class of the active viewer, so that leaving
      // graphics mode can return to both.
      const OBJID first = *selected->GetObjid(0);
      frame->m_pSelObjectReturn->Clear();
      frame->m_pSelObjectReturn->SetInitInfo(&first, &frame->m_clsidActiveViewer);
    }
    qx::ComPtr<IDragOBJIDInit> drag;
    if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, kAnyServer, IID_IDragOBJIDInit, drag.put_void())) || !drag) {
      Fatal(kM, " CoCreateInstance( CLSID_DragOBJID ");
      return E_FAIL;
    }
    drag->SetInitInfo(&m_objidGraphicsRoot, &CLSID_ZELTGraphics);
    // The mode is set before event 20 goes out, so Selection already sees graphics mode. Code 20
    // acts as a selection that keeps the deposited array.
    m_nMode = kModeGraphics;
    frame->EvDataChanged(nullptr, 20, drag.get());
  } else {
    qx::ComPtr<IEditObjectFrame> treeFrame;
    if (!pTreePages || FAILED(pTreePages->QueryInterface(IID_IEditObjectFrame, treeFrame.put_void())) || !treeFrame) {
      Fatal(kM, " pTreePages->QueryInterface( IID_IEditObjectFrame ");
      return E_FAIL;
    }
    qx::ComPtr<IEditObject> analysis;
    // The tree pane is itself a frame for the trees inside it; the analysis tree is asked for
    // there.
    if (SUCCEEDED(treeFrame->QueryObject(CLSID_TreoTreeAnalysis, IID_IEditObject, analysis.put_void())) && analysis) {
      qx::ComPtr<IDragOBJID> back;
      if (frame->m_pSelObjectReturn &&
          SUCCEEDED(frame->m_pSelObjectReturn->QueryInterface(IID_IDragOBJID, back.put_void())) && back &&
          back->GetCount() > 0 && frame->m_pSelObject) {
        const OBJID first = *back->GetObjid(0);
        const GUID cls = *back->GetClass(0);
        frame->m_pSelObject->Clear();
        frame->m_pSelObject->SetInitInfo(&first, &cls);
      }
      LockCommands(true, false);
      // Both events go out while m_nMode still says graphics; the mode changes after them and
      // before the analysis tree is shown.
      frame->EvDataChanged(nullptr, 0x4010, frame->m_pSelObjectReturn);
      frame->EvDataChanged(nullptr, 0x600E, nullptr);
      m_nMode = kModeAnalysis;
      analysis->Command(F_EO_SHOW);
    } else {
      // Without an analysis tree the mode still goes back, only the selection is not restored.
      m_nMode = kModeAnalysis;
    }
  }
  if (module) module->UpdateModeActions(m_nMode);
  return S_OK;
}

HRESULT TMainForm::SetTreeList(const std::vector<GUID>& classes) {
  if (!pTreeObjectPages) return S_OK;
  GUID_BUFFER_tag list{static_cast<DWORD>(classes.size()), nullptr};
  if (list.nCount) {
    // The copy lasts only for the call and is freed here. An empty list is sent with a null
    // pointer.
    list.aGuids = static_cast<GUID*>(CoTaskMemAlloc(list.nCount * sizeof(GUID)));
    if (!list.aGuids) return E_OUTOFMEMORY;
    std::memcpy(list.aGuids, classes.data(), list.nCount * sizeof(GUID));
  }
  const HRESULT hr = pTreeObjectPages->SetListCLSID(&list, nullptr, nullptr);
  CoTaskMemFree(list.aGuids);
  // Success codes other than S_OK are folded into S_OK.
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT TMainForm::TreeFrameEvent(IUnknown* data, DWORD type) {
  return pTreeObjectPages ? pTreeObjectPages->OnFrameEvent(data, type) : S_OK;
}

// ---- commands ----

void TMainForm::ShowTree(bool show) {
  if (IUserAction* a = actionsOf(this)) {
    // Of the two tree actions only the one that would change the present state is visible.
    a->HideAction(show ? u"TREE_SHOW" : u"TREE_HIDE");
    a->ShowAction(show ? u"TREE_HIDE" : u"TREE_SHOW");
  }
  // Set before the event, because EvDataChanged builds its code from this member.
  m_bTreeVisible = show;
  if (pDefaultFrame) pDefaultFrame->EvDataChanged(nullptr, show ? 0x400D : 0x400C, nullptr);
  SetTreeVisible(show);
}

void TMainForm::SetTreeVisible(bool visible) { m_pTreePanel->setVisible(visible); }

int TMainForm::TreePanelWidth() const { return m_pTreePanel->width(); }

void TMainForm::SetTreePanelWidth(int width) {
  QList<int> sizes = m_pSplitter->sizes();
  if (sizes.size() == 2) {
    const int total = sizes[0] + sizes[1];
    // The total is kept: sizes 230 and 441 with a width of 300 become 300 and 371. A width beyond
    // the total leaves 0 for the pages, not a negative size.
    m_pSplitter->setSizes({width, std::max(0, total - width)});
  }
}

void TMainForm::SetInstallDir(std::string dir) {
  std::lock_guard lock(processState().mutex);
  processState().installDir = std::move(dir);
}

std::string TMainForm::InstallDir() {
  std::lock_guard lock(processState().mutex);
  // An empty directory means that none was set, and the library's own answer is used.
  return processState().installDir.empty() ? qx::installDir().string() : processState().installDir;
}

void TMainForm::SetHelpOpener(std::function<bool(const std::string&)> opener) {
  std::lock_guard lock(processState().mutex);
  processState().helpOpener = std::move(opener);
}

void TMainForm::ShowHelp() {
  // The installation's HTML documentation, by absolute path, in the desktop's browser.
  const std::string path = (std::filesystem::path(InstallDir()) / "Documentation" / "qx.html").string();
  std::function<bool(const std::string&)> opener;
  {
    std::lock_guard lock(processState().mutex);
    // Copied out so that the opener runs without the mutex and may call these functions itself.
    opener = processState().helpOpener;
  }
  if (opener) opener(path);
  else QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void TMainForm::ShowAbout() {
  QWidget* parent = m_pWidget ? m_pWidget->parentWidget() : nullptr;
  if (!parent) return;
  static const UINT aboutMessage = RegisterWindowMessageW(qx::kAboutRequestMessageName);
  // The About box belongs to the window around this one, reached by a registered message. A window
  // without a parent has nobody to ask and has already returned.
  SendMessageW(parent->window(), aboutMessage, 0, 0);
}

void TMainForm::ShowEventLog() {
  // Opening the log counts as having looked at it, so the status picture goes.
  if (UserTreo* m = pModule) m->ClearEventLogState();
  QWidget* owner = Widget();
  if (!m_pLogView) {
    m_pLogView = new TForm_LogView(owner);
    // The owner may delete the view as its child; the handler then clears the pointer, and the
    // next call makes a new view.
    QObject::connect(m_pLogView, &QObject::destroyed, [this] { m_pLogView = nullptr; });
  }
  m_pLogView->ResetLog();
  if (pContainer) m_pLogView->OpenEventLog(pContainer);
  // A window that is already visible gets no show event, which is what reads the log otherwise, so
  // it is refreshed directly.
  if (m_pLogView->isVisible())
    m_pLogView->btnRefreshClick();
  else
    m_pLogView->show();
}

void TMainForm::btnText() {
  constexpr const char* kM = "TMainForm::btnText";
  if (!pContainer) return;
  qx::ComPtr<ITextProperty> text;
  if (FAILED(pContainer->QueryInterface(IID_ITextProperty, text.put_void())) || !text) {
    qx::fw::ShowInternalError(mainwinDetail(kM, "pContainer->QueryInterface( IID_ITextProperty..").c_str());
    return;
  }
  WSTRING_tag current{0, nullptr};
  if (FAILED(text->GetTextProperty(&current))) {
    CoTaskMemFree(current.pszText);
    qx::fw::ShowInternalError(mainwinDetail(kM, " p->GetTextProperty ").c_str());
    return;
  }
  // Copied by its length, then the received buffer is freed; the editor works on the copy.
  const std::u16string old = current.pszText ? std::u16string(current.pszText, current.nLength) : std::u16string();
  CoTaskMemFree(current.pszText);
  qx::ComPtr<IUserTextEdit> editor;
  if (!pHost || pHost->GetModuleInterface(u"TEXT_EDIT", IID_IUserTextEdit, editor.put_void()) != S_OK || !editor)
    return;
  // Anything but S_OK from the editor leaves the stored text untouched.
  if (editor->EditText(old.c_str()) != S_OK) return;
  WSTRING_tag edited{0, nullptr};
  if (SUCCEEDED(editor->GetText(&edited))) {
    const std::u16string now = edited.pszText ? std::u16string(edited.pszText, edited.nLength) : std::u16string();
    if (FAILED(text->SetTextProperty(now.c_str())))
      qx::fw::ShowInternalError(mainwinDetail(kM, " p->SetTextProperty ").c_str());
  }
  CoTaskMemFree(edited.pszText);
}


bool TMainForm::ConfirmLongOperation(UINT operationId, UINT captionId) {
  TResLoader loader;
  std::u16string name(loader.w(operationId).view());
  // A menu text such as "Export..." is shortened to "Export" before it goes into the question.
  if (const size_t dots = name.find(u"..."); dots != std::u16string::npos) name.resize(dots);
  const std::u16string format(loader.w(10047).view());
  const size_t at = format.find(u"%s");
  const std::u16string text = at == std::u16string::npos ? format : format.substr(0, at) + name + format.substr(at + 2);
  const std::u16string caption(loader.w(captionId).view());
  const int answer = LangMessageBox(m_pWidget, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION, 0, nullptr,
                                    nullptr, 0);
  // The low 16 bits hold the button. Only IDNO stops the operation.
  return (answer & 0xFFFF) != IDNO;
}

void TMainForm::SetRtViewerPath(std::string path) {
  std::lock_guard lock(processState().mutex);
  processState().rtViewerPath = std::move(path);
}

void TMainForm::btnRTModeClick() {
  // The analysis pages give up their changes first.
  if (pDefaultFrame) {
    qx::ComPtr<IEditObject> pages;
    if (SUCCEEDED(pDefaultFrame->QueryObject(CLSID_TreoPages, IID_IEditObject, pages.put_void())) && pages) {
      const HRESULT hr = pages->Command(F_EO_CANCEL);
      // Anything but S_OK, other success codes included, keeps the user here.
      if (hr != S_OK) {
        const wstrclass::wstring detail = FormatHResultText(hr);
        ResMessageBox(nullptr, 17672, 929, 0, detail.c_str(), MB_OK | MB_ICONWARNING);
        return;
      }
    }
  }
  std::string path;
  {
    std::lock_guard lock(processState().mutex);
    path = processState().rtViewerPath;
  }
  if (path.empty()) path = (std::filesystem::path(InstallDir()) / "lib" / "qx" / kRtViewerLibrary).string();
  HMODULE library = LoadLibraryA(path.c_str());
  // The result is null both when the library did not load and when it has no GetRtForm; the
  // cleanup below therefore tests library on its own.
  auto proc = library ? reinterpret_cast<GetRtFormProc>(reinterpret_cast<void*>(GetProcAddress(library, "GetRtForm"))) : nullptr;
  if (!proc) {
    // Read at once, before another call can replace it.
    const DWORD error = GetLastError();
    const wstrclass::wstring detail = TResLoader().SystemMessageText(error);
    ResMessageBox(nullptr, 17671, 929, 0, detail.c_str(), MB_OK | MB_ICONWARNING);
    if (library) FreeLibrary(library);
    return;
  }
  IRtForm* form = proc();
  if (!form) {
    ResMessageBox(nullptr, 17671, 929, 0, u"_GetRtForm returned NULL", MB_OK | MB_ICONWARNING);
    FreeLibrary(library);
    return;
  }
  try {
    form->SetContainer(pContainer);
    form->SetClassesInfo(pDefaultFrame ? pDefaultFrame->pClassesInfo : nullptr);
    // With nothing selected the form receives the invalid id.
    OBJID selected = invalidObjid();
    qx::ComPtr<IDragOBJID> current;
    if (pDefaultFrame && pDefaultFrame->m_pSelObject &&
        SUCCEEDED(pDefaultFrame->m_pSelObject->QueryInterface(IID_IDragOBJID, current.put_void())) && current &&
        current->GetCount() > 0 && current->GetObjid(0))
      selected = *current->GetObjid(0);
    form->SetSelectedObject(&selected);
    // A lambda without captures converts to a plain function pointer, so the window travels
    // separately as the context. ShowModal returns before this method does, so the pointer holds
    // for the calls made meanwhile.
    form->SetEventLogCallback([](void* self) { static_cast<TMainForm*>(self)->ShowEventLog(); }, this);
    form->SetPrintCallback([](void* self) { static_cast<TMainForm*>(self)->PrintScreen(); }, this);
    form->ShowModal();
    form->Destroy();
  } catch (...) {
    qx::fw::FatalInternalError(
        "[TreeDesk.dll [mainwin [TMainForm::btnRTModeClick()] ] ] - QX RT module Internal Error!");
  }
  // The form's code lives in the library, so it is destroyed before the library is let go.
  FreeLibrary(library);
}

void TMainForm::SetDialogRunner(std::function<int(QDialog&)> runner) {
  std::lock_guard lock(processState().mutex);
  processState().dialogRunner = std::move(runner);
}

int TMainForm::RunDialog(QDialog& dialog) {
  std::function<int(QDialog&)> runner;
  {
    std::lock_guard lock(processState().mutex);
    runner = processState().dialogRunner;
  }
  // A runner, when set, takes the place of the modal loop and returns the dialog's result.
  return runner ? runner(dialog) : dialog.exec();
}

void TMainForm::ConfigureDefaultDevice() {
  TDefDeviceConfig device(false);
  device.Load();
  if (!device.MustAsk()) return;
  QDialog* dialog = device.CreateDialog(m_pWidget);
  if (!dialog) return;
  device.Show();
  RunDialog(*dialog);
  // However the dialog closed, the device chosen in its list is kept.
  device.TakeFromForm();
  device.Store();
}

void TMainForm::ConfigureSystemOfUnitsOnStart() {
  TSystemOfUnitsConfig units;
  // A setting that can be read means the question was settled before.
  if (units.Read() == S_OK) return;
  // Stored before the question, so a value exists even if no dialog follows. Only language 1033,
  // US English, is asked at all.
  units.SetValue(1);
  units.Write();
  if (TResLoader().Language() != 1033) return;
  TDefaultSystemOfUnitsForm* dialog = units.CreateDialog(m_pWidget);
  // The dialog cannot be cancelled here, so its choice is taken without looking at the result.
  dialog->SetCancelEnabled(false);
  units.Show();
  RunDialog(*dialog);
  units.TakeFromForm();
  units.Write();
}

void TMainForm::ConfigureSystemOfUnits() {
  TSystemOfUnitsConfig units;
  if (units.Read() != S_OK) {
    units.SetValue(1);
    units.Write();
  }
  TDefaultSystemOfUnitsForm* dialog = units.CreateDialog(m_pWidget);
  dialog->SetCancelEnabled(true);
  units.Show();
  // A choice that cannot be written is told and offered again until it is written or cancelled.
  for (;;) {
    // Leaving the dialog any other way keeps the stored setting and skips the closing message.
    if (RunDialog(*dialog) != kResultOK) return;
    units.TakeFromForm();
    const HRESULT hr = units.Write();
    if (SUCCEEDED(hr)) break;
    const wstrclass::wstring detail = FormatHResultText(hr);
    TResLoader loader;
    LangMessageBox(m_pWidget, detail.c_str(), loader.w(17501).c_str(), MB_OK | MB_ICONERROR, 0, nullptr, nullptr,
                   loader.Language());
  }
  ResMessageBox(nullptr, 17520, 17501, 0, nullptr, MB_OK | MB_ICONINFORMATION);
}

}  // namespace treedesk
