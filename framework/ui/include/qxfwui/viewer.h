// The viewer base: turns the edit-object base into a property page of the object tree editor.
// It owns the container form into which the page form is placed, follows the bound object
// through container events, opens the object's data storage, optionally runs a worker thread
// that reaches the container and the storage through the global interface table, takes part in
// the shell (the actions VIEWER, SAVE_DATA and UNDO_PAGE_DATA, the status-bar progress and text)
// and answers the frame's commands. Derived viewers supply the page form, LoadData, SaveData
// and optionally a worker body (ThreadExecute).
#pragma once

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/ui/window.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxfwui/editobject.h"
#include "qxfwui/forms.h"
#include "qxfwui/graphevent.h"
#include "qxmodules/qxmodules.h"
#include "qxshell/qxshell.h"

class QLineEdit;
class QObject;
class TBaseViewer;

// Container event code that a viewer follows: the object's data changed.
inline constexpr DWORD F_CONTAINER_EVENT_OBJECT_CHANGED = 0x4000;
// The events (and information bits) a viewer subscribes to for its target object.
inline constexpr DWORD F_VIEWER_EVENT_MASK = 0x7004;

// Opens riid on the object when it is of class `clsid`, else on its first child of that class.
// 1 (nothing opened) when it has none; a container failure is returned as it stands.
HRESULT OpenObjectOrChild(IObjectContainer* pContainer, const OBJID* pObjid, const GUID& clsid, REFIID riid,
                          void** ppv);

// A numeric edit's text made valid: read as an integer (leading digits; text without any reads
// 0), limited to 1 .. 1000000000.
QString ClampNumericText(const QString& text);

namespace tovik_win32 {

// A worker thread that runs one body at a time for its owner. The flags live in a state shared
// with the running thread, so the thread object may go while a body it abandoned still ends.
class TThread {
 public:
  TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Joins a thread whose body has ended; a thread still running, or the thread itself (its
  // `ended` let the owner go), is left to end by itself.
  virtual ~TThread();

  // Starts body on a new thread: clears the terminate flag, joins a previous finished thread.
  // After the body the running flag is cleared, then `ended` (if any) runs on the same thread.
  // E_PENDING while a body still runs; E_OUTOFMEMORY when no thread can be started.
  HRESULT Start(std::function<void()> body, std::function<void()> ended = {});
  // Asks the body to stop; the body polls IsTerminated.
  void Terminate() { state_->terminate = 1; }
  bool IsTerminated() const { return state_->terminate != 0; }
  bool IsRunning() const { return state_->running.load(); }

 private:
  struct State {
    std::atomic<int32_t> terminate{0};
    std::atomic<bool> running{false};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Gives p's reference back on the user-interface thread. From another thread, while the
// application runs, it is handed over like a viewer's own last release (given back by the event
// loop, or at the latest when the application object is destroyed); otherwise at once.
void ReleaseOnGuiThread(IUnknown* p);

// The viewer's worker: runs the viewer's ThreadExecute with a parameter and keeps the viewer
// alive (one reference) until the body has ended; that reference is given back on the
// user-interface thread (ReleaseOnGuiThread), so a viewer is destroyed by its worker only once
// the application is closing down.
template <class TViewer>
class TThreadSingleT : public TThread {
 public:
  explicit TThreadSingleT(TViewer* viewer) : m_pViewer(viewer) {}
  HRESULT Run(DWORD dwParam);
  DWORD Parameter() const { return m_dwParam; }

 private:
  TViewer* m_pViewer;
  DWORD m_dwParam = 0;
};

}  // namespace tovik_win32

// The shell's event sink of one viewer: receives the clicks of the action's buttons and menu
// items and passes them to the viewer.
class TViewerEventHandler : public TUnknownT<TUnknown, IUserEventHandler> {
 public:
  explicit TViewerEventHandler(TBaseViewer* viewer) : TUnknownT(nullptr), m_pViewer(viewer) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;
  // The viewer is going: later events are refused.
  void Detach() { m_pViewer = nullptr; }

 private:
  TBaseViewer* m_pViewer;
};

struct IBaseViewerInterfaces : IObjectContainerEventHandler, IUserEventHandler, IGraphEvent {};

class TBaseViewer : public TUnknownT<TBaseEditObject, IBaseViewerInterfaces> {
 public:
  explicit TBaseViewer(IUnknown* pUnkOuter = nullptr);
  ~TBaseViewer() override;

  // ---- TUnknown ----
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The last reference given back on another thread is handed to the user-interface thread
  // and given back there by its event loop, or at the latest when the application object is
  // destroyed; a viewer aggregated by an outer object is left to it.
  ULONG NondelegatingRelease() override;
  HRESULT Init() override;
  void FinalRelease() override;

  // ---- IEditObject ----
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT Command(DWORD dwCode) override;
  // The container form, made on the first call (S_OK) and handed out again after (S_FALSE).
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  // ---- IObjectContainerEventHandler ----
  HRESULT OnContainerNotify(const OBJINFO_tag* pInfo, DWORD count, const DWORD* aCodes) override;
  // ---- IUserEventHandler ----
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;
  // ---- IGraphEvent ----
  HRESULT OnGraphEvent(IUnknown* pSender, DWORD dwEvent, LONG nValue1, LONG nValue2, IUnknown* pData) override;

  // ---- shell interaction ----
  virtual void Begin_MainProgInterraction();
  virtual void End_MainProgInterraction();
  virtual void PushActions();
  virtual void PopActions();

  // ---- page ----
  virtual HRESULT LoadData() { return S_OK; }
  virtual HRESULT SaveData() { return S_OK; }
  virtual void AfterShow() {}
  // The worker's body; runs on the worker thread. It polls IsThreadTerminated, reaches the
  // container and the storage only through GetWorkerContainer/GetWorkerStorage and hands its
  // results to the page with PostToGui.
  virtual HRESULT ThreadExecute(DWORD /*dwParam*/) { return S_OK; }
  virtual void ScaleForm(int nFontSize, BOOL bFlag);
  virtual void OnObjectChanged() {}
  virtual void OnViewerAction() {}
  // Asks whether the page's changes may be discarded; on Yes loads the page anew.
  virtual void UndoPageData();
  // Shows that saving the page failed; the page keeps the user's changes.
  virtual void ShowSaveError(HRESULT hr);

  // Takes the object's IGraphEvent as the sink of change notifications (no reference kept).
  HRESULT ConnectGraphEvent(IUnknown* pObject);
  // The change handler that pages attach to their edit controls.
  void DataChanged(QObject* pControl);
  // The change handler of numeric edits: clamps the text (ClampNumericText), then DataChanged.
  void ClampNumericEdit(QLineEdit* pEdit);
  // The target's flags from the container (S_FALSE when the object does not exist).
  HRESULT CheckBoundObject();

  // ---- worker ----
  // Starts the worker body with the parameter (worker flag required): E_UNEXPECTED without it,
  // E_PENDING while a body still runs.
  HRESULT StartWorker(DWORD dwParam);
  // Asks the worker to stop and waits for it while the user interface keeps running, at most
  // WorkerStopTimeout milliseconds. True when no body runs any more.
  bool WaitForWorker();
  bool IsThreadTerminated() const { return m_pThread && m_pThread->IsTerminated(); }
  bool IsWorkerRunning() const { return m_pThread && m_pThread->IsRunning(); }
  // The container and the storage for the worker, from the global interface table.
  HRESULT GetWorkerContainer(IObjectContainer** ppContainer) const;
  HRESULT GetWorkerStorage(IDataStorage** ppStorage) const;
  // Runs fn on the user-interface thread, unless the viewer's forms are gone by then. Any thread.
  bool PostToGui(std::function<void()> fn);

  // ---- accessors for pages and tests ----
  TContForm* ContainerForm() const { return m_pContForm; }
  TBaseViewerForm* PageForm() const { return m_pForm; }
  const OBJID& TargetObjid() const { return m_TargetObjid; }
  IDataStorage* DataStorage() const { return m_pDataStorage.get(); }
  bool IsInteractionBegun() const { return m_bInteractionBegun; }
  bool AreActionsPushed() const { return m_bActionsPushed; }
  bool IsLoading() const { return m_bLoading; }
  int WorkerStopTimeout() const { return m_nWorkerStopTimeoutMs; }
  void SetWorkerStopTimeout(int ms) { m_nWorkerStopTimeoutMs = ms; }

 protected:
  // ---- TBaseEditObject ----
  void DestroyControl() override;
  // Sets the page form; the container form (made when needed) becomes its parent and owner.
  void SetPageForm(TBaseViewerForm* pForm);
  // Runs LoadData with the loading flag set, so that the changes it makes are not the user's.
  HRESULT LoadDataGuarded();

  TContForm* m_pContForm = nullptr;
  TBaseViewerForm* m_pForm = nullptr;
  OBJID m_TargetObjid;
  DWORD m_dwObjectFlags = 0;
  GUID m_DataClass{};
  GUID m_SecondClass{};
  BYTE m_bOpenDataStorage = 1;
  qx::ComPtr<IDataStorage> m_pDataStorage;
  BYTE m_bAdvise = 1;
  DWORD m_dwAdviseCookie = 0;
  BYTE m_bWorker = 0;
  std::unique_ptr<tovik_win32::TThreadSingleT<TBaseViewer>> m_pThread;
  // Guards what a derived page shares between its worker and the user-interface thread.
  std::recursive_mutex m_CritSect;
  BYTE m_bMarshalContainer = 0;
  BYTE m_bMarshalStorage = 0;
  // Read by the worker (GetWorkerContainer, GetWorkerStorage) while the user-interface thread
  // may revoke them.
  std::atomic<DWORD> m_dwContainerCookie{0};
  std::atomic<DWORD> m_dwStorageCookie{0};
  qx::ComPtr<IGlobalInterfaceTable> m_pGIT;
  IObjectContainer* m_pBoundContainer = nullptr;  // no reference of its own
  qx::ComPtr<IUserModuleInteraction> m_pModuleInteraction;
  qx::ComPtr<IUserEventHandler> m_pViewerHandler;
  qx::ComPtr<IUserAction> m_pActions;
  LONG m_nActionIds[3] = {-1, -1, -1};  // VIEWER, SAVE_DATA, UNDO_PAGE_DATA
  qx::ComPtr<IUserCommonVisualObjects> m_pCommonVisual;
  qx::ComPtr<IUserStatusBarProgressItem> m_pProgress;
  qx::ComPtr<IUserStatusBarTextItem> m_pStatusText;
  IGraphEvent* m_pGraphEvent = nullptr;  // no reference of its own
  BYTE m_bUndoEnabled = 1;
  BYTE m_bInteractionBegun = 0;
  BYTE m_bActionsPushed = 0;
  BYTE m_bLoading = 0;

 private:
  // Ends the subscription to the bound object's container events, when there is one.
  void EndSubscription();

  TViewerEventHandler* m_pHandlerObject = nullptr;  // the object behind m_pViewerHandler
  BYTE m_bActionLock = 0;        // a reference lock is held on the action module
  // The user changed fields of the page (DataChanged) since it was last loaded or saved.
  BYTE m_bFieldEdits = 0;
  int m_nWorkerStopTimeoutMs = 10000;
  // Counts the bindings: a call posted to the user-interface thread under one binding is
  // dropped when it arrives under the next.
  std::atomic<uint32_t> m_nGeneration{0};
  // Receiver of the calls posted to the user-interface thread; when it goes with the viewer,
  // calls still queued are dropped.
  std::unique_ptr<QObject> m_pGuiContext;
};

template <class TViewer>
HRESULT tovik_win32::TThreadSingleT<TViewer>::Run(DWORD dwParam) {
  m_dwParam = dwParam;
  TViewer* viewer = m_pViewer;
  IUnknown* keep = viewer->GetControllingUnknown();
  keep->AddRef();
  HRESULT hr = Start([viewer, dwParam] { viewer->ThreadExecute(dwParam); },
                     [keep] {
                       // A viewer's last reference goes on the user-interface thread, where its
                       // forms live.
                       ReleaseOnGuiThread(keep);
                     });
  if (FAILED(hr)) keep->Release();
  return hr;
}
