// The task processor CTaskProcessor (posting, the worker loop, the steps, status and error
// handling), the collector event handler and the worker thread base.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "TrendSets/TrendSets.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltErrorInfo/ErrorReporter.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "surveygathertasks.h"
#include "tasksinternal.h"

namespace surveygathertasks {

namespace {

using qx::ComPtr;

std::atomic<HMODULE> g_stringModule{nullptr};

// A failure inside a step, carried to the worker loop.
struct Raised {
  HRESULT hr;
};
// Carries the code alone. The description stays in the thread's error information until
// workerErrorText takes it, so code between a failing call and the worker loop has to keep that
// information intact.
[[noreturn]] void raise(HRESULT hr) { throw Raised{hr}; }
// Success codes other than S_OK pass, S_FALSE among them; a caller that gives S_FALSE a meaning
// tests it first, as CancelStep does.
void check(HRESULT hr) {
  if (FAILED(hr)) raise(hr);
}

// A zero cookie stands for "nothing registered", so revoking twice does no harm.
void revoke(DWORD* cookie) {
  if (*cookie) git()->RevokeInterfaceFromGlobal(*cookie);
  *cookie = 0;  // cleared even when revoking fails
}

// The description of the thread's error information, which is taken; empty without one.
std::u16string takeErrorDescription() {
  IErrorInfo* info = nullptr;
  std::u16string text;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR d = nullptr;
    if (SUCCEEDED(info->GetDescription(&d)) && d) text = d;
    SysFreeString(d);
    info->Release();
  }
  return text;
}

// The text of a step's failure: the thread's error information, else the system's message
// (the neutral search: the thread's language, then English), else string 145 of the string
// module formatted with the code (empty without one).
std::u16string workerErrorText(HRESULT hr) {
  std::u16string text = takeErrorDescription();
  if (!text.empty()) return text;
  LPWSTR buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  if (!text.empty()) return text;
  if (HMODULE module = g_stringModule.load()) {
    const WCHAR* s = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself. That text
    // need not end in a null, so the returned length bounds it.
    const int len = LoadStringW(module, kErrorCodeString, reinterpret_cast<LPWSTR>(&s), 0);
    if (len > 0 && s) {
      const std::string format = qx::toUtf8(std::u16string(s, static_cast<size_t>(len)));
      // The spare 16 characters hold the growth and the terminator: "%08X" takes 4 characters in
      // the format and gives 8 digits, a growth of 4.
      std::string out(format.size() + 16, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      const int m = std::snprintf(out.data(), out.size(), format.c_str(), static_cast<unsigned>(hr));
#pragma GCC diagnostic pop
      if (m > 0) {
        // snprintf returns the length the full text would need. With a buffer of 36, a result of
        // 24 cuts the string to 24; a result of 40 means the text was truncated, and 35 characters
        // are kept, without the terminator.
        out.resize(static_cast<size_t>(m) < out.size() ? static_cast<size_t>(m) : out.size() - 1);
        text = qx::toUtf16(out);
      }
    }
  }
  return text;
}

// Waits for a thread to end. On a thread with a Qt event loop its events are handled meanwhile
// (a local loop that a watcher ends once the thread has ended); otherwise a plain wait.
void waitHandlingEvents(HANDLE thread) {
  if (QCoreApplication::instance() && QAbstractEventDispatcher::instance()) {
    QEventLoop loop;
    // The quit is queued to the loop's thread, so it also works when the thread ends before exec
    // has begun; a direct quit at that moment would be lost. The join keeps the loop alive until
    // the watcher has finished with it.
    std::thread watcher([thread, &loop] {
      WaitForSingleObject(thread, INFINITE);
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    watcher.join();
    return;
  }
  WaitForSingleObject(thread, INFINITE);
}

}  // namespace

// The table is created on the first call, which needs COM initialised on its thread, and is then
// kept for the life of the process.
IGlobalInterfaceTable* git() {
  static IGlobalInterfaceTable* table = [] {
    IGlobalInterfaceTable* t = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&t));
    return t;
  }();
  return table;
}

zerr::ErrorReporter& reporter() {
  // The drivers' messages first, then the collector control library's.
  static zerr::ErrorReporter r({u"ZeltOnlineDev_Errors.dll", u"SurveyGatherX.dll"});
  return r;
}

void SetStringModule(HMODULE module) { g_stringModule.store(module); }

// ---- Worker thread base ----

CWorkerThread::~CWorkerThread() { CloseThreadHandle(); }

void CWorkerThread::CloseThreadHandle() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
}

uintptr_t CWorkerThread::Start() {
  if (threadId_.load() != 0) return 0;
  constexpr DWORD kStarting = ~0u;  // running from here on, until the thread has ended
  // Set before the thread exists, so Running() holds from here on. A very short Run may store 0
  // before the id is known; the exchange below then finds no kStarting and leaves the 0, where a
  // plain store would mark an ended thread as running.
  threadId_.store(kStarting);
  stopRequest_.store(0);
  CloseThreadHandle();
  unsigned id = 0;
  const uintptr_t h = _beginthreadex(nullptr, 0, &CWorkerThread::Entry, this, 0, &id);
  if (!h) {
    threadId_.store(0);
    return 0;
  }
  handle_ = reinterpret_cast<HANDLE>(h);
  DWORD expected = kStarting;
  threadId_.compare_exchange_strong(expected, id);  // unless the thread has ended already
  return h;
}

unsigned CWorkerThread::Entry(void* p) {
  auto* self = static_cast<CWorkerThread*>(p);
  self->Run();
  if (self->deleteOnExit_) {
    delete self;
  } else {
    // The last access to the object on this thread: once Running() is false an owner may destroy
    // it without waiting for the handle, as happens when CCollectorEventHandler::Stop returns
    // early.
    self->threadId_.store(0);
  }
  return 0;
}

// ---- Collector event handler ----

CCollectorEventHandler::CCollectorEventHandler(CTaskProcessor* owner) : owner_(owner) {
  advisedEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CCollectorEventHandler::~CCollectorEventHandler() {
  if (savedError_) savedError_->Release();
  if (advisedEvent_) CloseHandle(advisedEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
  revoke(&sourceCookie_);
}

HRESULT CCollectorEventHandler::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IEventHandler) {
    *ppv = static_cast<IEventHandler*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The count starts at 0, so the creator takes its own reference before handing the object out;
// otherwise the first AddRef and Release pair from outside would delete it.
ULONG CCollectorEventHandler::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG CCollectorEventHandler::Release() {
  const ULONG r = refs_.fetch_sub(1) - 1;
  if (r == 0) delete this;
  return r;
}

HRESULT CCollectorEventHandler::EvDataChanged(IUnknown*, DWORD type, IUnknown* data) {
  // Held while posting, so Detach cannot return in the middle of an event and the owner is not
  // used after it. Posting just queues the data; its result is not passed back to the source.
  std::lock_guard g(ownerLock_);
  if (!data || !owner_) return S_OK;
  switch (type) {
    case SURVEYGATHER_EVENT_CONFIGURATION:
      owner_->SetDeviceConfiguration(data);
      break;
    case SURVEYGATHER_EVENT_DATA:
      owner_->PutData(data);
      break;
    case SURVEYGATHER_EVENT_STATE:
      owner_->PutEvent(data);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT CCollectorEventHandler::EvSourceTerminated(IUnknown*) {
  std::lock_guard g(ownerLock_);
  if (owner_) owner_->Disconnect();
  return S_OK;
}

void CCollectorEventHandler::Detach() {
  std::lock_guard g(ownerLock_);
  owner_ = nullptr;
}

HRESULT CCollectorEventHandler::Advise(IUnknown* eventSource) {
  if (!eventSource) return E_INVALIDARG;
  // A thread of an earlier Advise ends first. Its result is not this call's: a failed earlier
  // Advise whose thread had not quite ended yet would otherwise fail this one too.
  Stop();
  HRESULT hr = S_OK;
  {
    // Run holds this lock for the thread's whole life, so it is free only after the earlier thread
    // has left Run. The block gives it back before Start, since the new thread needs it too.
    std::lock_guard g(lock_);
    ComPtr<ISurveyGather_EventSource> es;
    hr = eventSource->QueryInterface(IID_ISurveyGather_EventSource, es.put_void());
    if (FAILED(hr)) return hr;
    revoke(&sourceCookie_);
    hr = git()->RegisterInterfaceInGlobal(es.get(), IID_ISurveyGather_EventSource, &sourceCookie_);
    if (FAILED(hr)) return hr;
  }
  // The event is manual reset and may still be set from an earlier Advise; the wait below would
  // then return before the new thread has subscribed.
  ResetEvent(advisedEvent_);
  if (!Start()) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    // Start also returns 0 when the thread runs already, which sets no error code.
    // HRESULT_FROM_WIN32(0) is S_OK, and the caller would take that for a subscription.
    if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
    return reporter().ReturnWithErrorInfo(ZERR_LOCATION("CollectorEventHandler", "CCollectorEventHandler::Advise"), hr);
  }
  WaitForSingleObject(advisedEvent_, INFINITE);
  IErrorInfo* info = nullptr;
  {
    std::lock_guard g(ownerLock_);
    std::swap(info, savedError_);
  }
  // Error information belongs to a thread. The handler's thread left its own in savedError_, and
  // here it becomes that of the calling thread; null clears what was there.
  SetErrorInfo(0, info);
  if (info) info->Release();
  return threadResult_.load();
}

HRESULT CCollectorEventHandler::Stop() {
  if (!Running()) return S_OK;
  SetEvent(stopEvent_);
  RequestStop();
  // Waits without ownerLock_, which the ending thread takes in fail. The result read afterwards is
  // that of Unadvise, or of a failed Advise whose thread was still ending.
  WaitForSingleObject(Handle(), INFINITE);
  IErrorInfo* info = nullptr;
  {
    std::lock_guard g(ownerLock_);
    std::swap(info, savedError_);
  }
  SetErrorInfo(0, info);
  if (info) info->Release();
  return threadResult_.load();
}

void CCollectorEventHandler::fail(HRESULT hr) {
  IErrorInfo* info = nullptr;
  GetErrorInfo(0, &info);
  {
    std::lock_guard g(ownerLock_);
    if (savedError_) savedError_->Release();
    savedError_ = info;
  }
  // The result is stored before the event is set, because Advise reads it as soon as its wait
  // returns.
  threadResult_.store(hr);
  SetEvent(advisedEvent_);
}

void CCollectorEventHandler::Run() {
  threadResult_.store(E_UNEXPECTED);
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    fail(hr);
    return;
  }
  {
    std::lock_guard g(lock_);
    // A stop signalled before this reset would be lost, so Stop may be called only once Advise has
    // returned; by then the thread is past this line.
    ResetEvent(stopEvent_);
    {
      std::lock_guard o(ownerLock_);
      if (savedError_) savedError_->Release();
      savedError_ = nullptr;
    }
    ComPtr<ISurveyGather_EventSource> es;
    if (!sourceCookie_) {
      hr = E_POINTER;
    } else {
      hr = git()->GetInterfaceFromGlobal(sourceCookie_, IID_ISurveyGather_EventSource, es.put_void());
    }
    if (SUCCEEDED(hr)) hr = es->Advise(SURVEYGATHER_HANDLER_CLIENT, this);
    if (FAILED(hr)) {
      fail(hr);
    } else {
      threadResult_.store(hr);
      SetEvent(advisedEvent_);
      // The thread stays here for as long as the subscription lasts, so that Unadvise is called on
      // the same thread, and through the same pointer, as Advise.
      WaitForSingleObject(stopEvent_, INFINITE);
      hr = es->Unadvise(SURVEYGATHER_HANDLER_CLIENT);
      if (FAILED(hr)) {
        fail(hr);
      } else {
        threadResult_.store(hr);
      }
    }
  }
  // Comes after the block above, so the event source pointer is released while COM is still
  // initialised on this thread.
  CoUninitialize();
}

// ---- Task processor ----

CTaskProcessor::CTaskProcessor() = default;

CTaskProcessor::~CTaskProcessor() {
  if (Running() || State() != kNotInitialized) {
    // The user class is gone: what is queued is dropped and no callback is raised.
    muted_.store(true);
    // Dropped before the worker is stopped, because the worker runs what is still queued before it
    // looks at the stop event.
    DropQueue();
    StopWorker();
    CleanUp();
  }
  DropQueue();
}

template <class I>
ComPtr<I> CTaskProcessor::Fetch(DWORD cookie) {
  // A zero cookie means that nothing was registered. For example, PostConnectStep fails here with
  // E_POINTER when no configuration arrived while connecting, and the worker then disconnects.
  if (!cookie) raise(E_POINTER);
  ComPtr<I> p;
  check(git()->GetInterfaceFromGlobal(cookie, QX_UUIDOF(I), p.put_void()));
  if (!p) raise(E_POINTER);
  return p;
}

LONG CTaskProcessor::State() {
  std::lock_guard g(stateLock_);
  return state_;
}

void CTaskProcessor::SetState(LONG state) {
  std::lock_guard g(stateLock_);
  state_ = state;
  // Raised with the state lock held, and also when the state did not change. The callback may call
  // State(), as the lock is recursive, but must not wait for another thread that needs the lock.
  if (!muted_.load()) OnStateChanged(state);
}

HRESULT CTaskProcessor::Initialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes,
                                   IUnknown* programConfig) {
  if (!manager || !unitsDiff || !unitTypes || !programConfig) return E_INVALIDARG;
  const auto misuse = [] {
    return reporter().ReturnWithErrorInfo(ZERR_LOCATION("TaskProcessor", "CTaskProcessor::Initialize"), SGX_E_MISUSE);
  };
  if (State() != kNotInitialized) return misuse();
  // A worker left by a failed clean-up on the worker is stopped without the state lock: its
  // steps take it. In state 0 nothing else is left to clean up.
  StopWorker();
  std::lock_guard g(stateLock_);
  // Tested again because the lock was free while StopWorker waited, and another thread may have
  // initialised the object meanwhile.
  if (state_ != kNotInitialized) return misuse();
  HRESULT hr = S_OK;
  language_ = qx::resourceLanguage();
  [&] {
    ComPtr<ISurveyGather_EventSource> es;
    if (FAILED(hr = manager->QueryInterface(IID_ISurveyGather_EventSource, es.put_void()))) return;
    if (FAILED(hr = git()->RegisterInterfaceInGlobal(es.get(), IID_ISurveyGather_EventSource, &eventSourceCookie_)))
      return;
    ComPtr<ISurveyGather_Control2> control;
    if (FAILED(hr = manager->QueryInterface(IID_ISurveyGather_Control2, control.put_void()))) return;
    if (FAILED(hr = git()->RegisterInterfaceInGlobal(control.get(), IID_ISurveyGather_Control2, &controlCookie_)))
      return;
    if (FAILED(hr = cfg_.SetUnitsDiff(unitsDiff))) return;
    if (FAILED(hr = cfg_.SetUnitTypes(unitTypes))) return;
    if (FAILED(hr = cfg_.SetProgramConfiguration(programConfig))) return;
    workEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!workEvent_ || !stopEvent_) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      return;
    }
    {
      // Opened before the thread starts, so an entry posted right after the start is queued
      // instead of being passed over.
      std::lock_guard q(queueLock_);
      accepting_ = true;
      signalled_ = false;
    }
    if (!Start()) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      std::lock_guard q(queueLock_);
      accepting_ = false;
    }
  }();
  if (FAILED(hr)) {
    // The state is still 0, so no disconnect is tried; the cookies registered so far are revoked,
    // and OnFinalized and OnStateChanged(0) are raised even though the initialisation failed.
    CleanUp();
    if (workEvent_) CloseHandle(workEvent_);
    if (stopEvent_) CloseHandle(stopEvent_);
    workEvent_ = stopEvent_ = nullptr;
    return hr;
  }
  // The worker runs already, but the state lock is held until the return, so a ConnectStep started
  // meanwhile waits and finds state 1.
  SetState(kInitialized);
  return S_OK;
}

void CTaskProcessor::Finalize() {
  // Called without the state lock, since the steps that still run need it. Finalize must not be
  // called from a callback on the worker, which would wait for its own end.
  StopWorker();
  std::lock_guard g(stateLock_);
  CleanUp();
}

void CTaskProcessor::StopWorker() {
  if (Handle() && stopEvent_) {
    SetEvent(stopEvent_);
    waitHandlingEvents(Handle());
  }
  // The worker waits on both events, so they are closed only after it has ended.
  if (workEvent_) CloseHandle(workEvent_);
  if (stopEvent_) CloseHandle(stopEvent_);
  workEvent_ = stopEvent_ = nullptr;
  CloseThreadHandle();
}

void CTaskProcessor::DropQueue() {
  std::deque<TaskQueueEntry> left;
  {
    std::lock_guard q(queueLock_);
    // Swapped out so that the marshalled references are given up outside the queue lock; giving
    // one up can run the argument's own code. Releasing the stream alone would not free the
    // reference held in it.
    left.swap(queue_);
  }
  for (TaskQueueEntry& e : left) {
    if (!e.stream) continue;
    CoReleaseMarshalData(e.stream);
    e.stream->Release();
  }
}

void CTaskProcessor::DropHandler() {
  if (!eventHandler_) return;
  CCollectorEventHandler* h = eventHandler_;
  // Cleared first, so a second call does nothing even if the check at the end raises. Detach comes
  // before Stop, so events that arrive during the unsubscription post nothing, and the handler is
  // released before a failure is reported.
  eventHandler_ = nullptr;
  h->Detach();
  const HRESULT hr = h->Stop();
  h->Release();
  check(hr);
}

void CTaskProcessor::CleanUp() {
  std::lock_guard g(stateLock_);
  if (state_ != kNotInitialized && state_ != kInitialized) {
    try {
      DisconnectStep(nullptr);
    } catch (...) {  // a failure of the disconnect here is of no further use
    }
  }
  if (!muted_.load()) OnFinalized();
  cfg_.ReleaseUnitsDiff();
  cfg_.ClearUnits();
  cfg_.ClearProgram();
  try {
    // Does nothing after a successful disconnect, which has dropped the handler already; it
    // matters when the manager's Disconnect failed and left the handler subscribed.
    DropHandler();  // stopped before it is released
  } catch (...) {
  }
  revoke(&configCookie_);
  revoke(&eventSourceCookie_);
  revoke(&controlCookie_);
  SetState(kNotInitialized);
}

HRESULT CTaskProcessor::Post(Step step, IUnknown* argument) {
  std::lock_guard q(queueLock_);
  if (!accepting_) return S_OK;
  TaskQueueEntry e;
  e.step = step;
  if (argument) {
    // The worker runs in the multithreaded apartment while the caller may belong to another, so
    // the argument travels as a marshalled stream. A null argument is queued without one and
    // reaches the step as null.
    const HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IUnknown, argument, &e.stream);
    if (FAILED(hr)) return hr;  // not queued
  }
  try {
    queue_.push_back(e);
  } catch (const std::bad_alloc&) {
    if (e.stream) {
      CoReleaseMarshalData(e.stream);
      e.stream->Release();
    }
    return E_OUTOFMEMORY;
  }
  // The flag mirrors the event: three posts during one long step set it once.
  if (!signalled_) {  // set until the worker finds the queue empty
    SetEvent(workEvent_);
    signalled_ = true;
  }
  return S_OK;
}

HRESULT CTaskProcessor::Connect() { return Post(&CTaskProcessor::ConnectStep, nullptr); }
HRESULT CTaskProcessor::SetupTime() { return Post(&CTaskProcessor::SetupTimeStep, nullptr); }
HRESULT CTaskProcessor::CollectInspection() { return Post(&CTaskProcessor::InspectionStep, nullptr); }
HRESULT CTaskProcessor::ReadOrbit(IUnknown* target) { return Post(&CTaskProcessor::OrbitStep, target); }
HRESULT CTaskProcessor::ReadTrend(IUnknown* target) { return Post(&CTaskProcessor::TrendStep, target); }
HRESULT CTaskProcessor::Disconnect() { return Post(&CTaskProcessor::DisconnectStep, nullptr); }
HRESULT CTaskProcessor::Cancel() { return Post(&CTaskProcessor::CancelStep, nullptr); }
HRESULT CTaskProcessor::SetDeviceConfiguration(IUnknown* config) {
  if (!config) return E_INVALIDARG;
  return Post(&CTaskProcessor::ConfigurationStep, config);
}
HRESULT CTaskProcessor::PutData(IUnknown* data) {
  if (!data) return E_INVALIDARG;
  return Post(&CTaskProcessor::DataStep, data);
}
// A null event is queued here, unlike in the two methods above; it fails on the worker in
// EventStep with E_POINTER, and the worker handles that as a failed step.
HRESULT CTaskProcessor::PutEvent(IUnknown* event) { return Post(&CTaskProcessor::EventStep, event); }
CfgProcessor* CTaskProcessor::GetCfgProcessor() { return &cfg_; }

void CTaskProcessor::Run() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool com = SUCCEEDED(hr);
  qx::setResourceLanguage(language_);  // texts in the language of the thread that initialised it
  lastWorkerError_.store(S_OK);
  if (!com) {
    lastWorkerError_.store(hr);
    WorkerError(hr);
  }
  for (;;) {
    TaskQueueEntry e;
    {
      std::unique_lock q(queueLock_);
      if (queue_.empty()) {
        // The stop event is looked at only when the queue is empty, so everything queued before
        // runs first. Closing the queue under the same lock leaves no gap in which an entry could
        // be added and forgotten.
        if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) {
          accepting_ = false;  // what is queued from now on would never run
          break;
        }
        // Reset together with the flag under the queue lock: an entry posted right after the
        // unlock sets the event again, so the wait below cannot miss it.
        ResetEvent(workEvent_);
        signalled_ = false;
        q.unlock();
        const HANDLE events[2] = {workEvent_, stopEvent_};
        WaitForMultipleObjects(2, events, FALSE, INFINITE);
        continue;
      }
      e = queue_.front();
      queue_.pop_front();
    }
    IUnknown* argument = nullptr;
    try {
      if (e.stream) check(CoGetInterfaceAndReleaseStream(e.stream, IID_IUnknown, reinterpret_cast<void**>(&argument)));
      (this->*e.step)(argument);
    } catch (const Raised& r) {
      // Stored before the callbacks run, so they can read it with LastWorkerError. It keeps its
      // value until the next failure or the next start of the worker.
      lastWorkerError_.store(r.hr);
      WorkerError(r.hr);
    } catch (const std::bad_alloc&) {
      lastWorkerError_.store(E_OUTOFMEMORY);
      WorkerError(E_OUTOFMEMORY);
    } catch (...) {  // a callback of the user class threw: the worker goes on
      lastWorkerError_.store(E_UNEXPECTED);
      WorkerError(E_UNEXPECTED);
    }
    if (argument) argument->Release();
  }
  if (com) CoUninitialize();
}

void CTaskProcessor::WorkerError(HRESULT hr) {
  // Taken first, because the disconnect below can replace the thread's error information. The
  // state is noted for the same reason: a ReadOrbit command refused in state 3 is reported with
  // state 3, though the object is in state 1 by then.
  const std::u16string text = workerErrorText(hr);
  std::lock_guard g(stateLock_);
  const LONG at = state_;
  try {
    if (state_ != kNotInitialized && state_ != kInitialized) DisconnectStep(nullptr);
    OnConnectAvailable();
  } catch (const Raised&) {
    // The disconnect itself failed. This releases everything but the worker, which goes on in
    // state 0 until Initialize or Finalize stops it.
    CleanUp();
  }
  TaskStatus status;
  status.code = SURVEYGATHER_EVENT_FATAL;
  status.text = text;
  status.state = at;
  OnStatus(status);
  OnTaskError(text);
}

// ---- Steps ----

void CTaskProcessor::ConnectStep(IUnknown*) {
  std::unique_lock g(stateLock_);
  // A Connect in any other state is ignored without an error.
  if (state_ != kInitialized) return;
  auto es = Fetch<ISurveyGather_EventSource>(eventSourceCookie_);
  auto control = Fetch<ISurveyGather_Control2>(controlCookie_);
  g.unlock();
  auto* handler = new CCollectorEventHandler(this);
  handler->AddRef();
  {
    std::lock_guard l(stateLock_);
    eventHandler_ = handler;
  }
  HRESULT hr = handler->Advise(es.get());
  if (SUCCEEDED(hr)) hr = control->Connect();
  if (FAILED(hr)) {
    // The subscription is undone: a handler left subscribed would hold the client's slot.
    IErrorInfo* info = nullptr;
    // DropHandler ends in Stop, which replaces this thread's error information. The failure's own
    // is kept aside and put back, so that the worker loop reports the reason for the failed
    // connection.
    GetErrorInfo(0, &info);
    {
      std::lock_guard l(stateLock_);
      try {
        DropHandler();
      } catch (const Raised&) {
      }
    }
    SetErrorInfo(0, info);
    if (info) info->Release();
    raise(hr);
  }
  // Events raised during the manager's Connect are queued and handled by this same worker after
  // this step, so they find state 2 although it is set only here.
  SetState(kConnecting);
}

void CTaskProcessor::CommandStep(LONG next, IUnknown* target, HRESULT (*command)(ISurveyGather_Control2*, IUnknown*)) {
  std::unique_lock g(stateLock_);
  // One command at a time: a ReadOrbit that comes up while trends are read (state 7) is dropped
  // without an error. If the manager refuses the command, check raises before the state changes.
  if (state_ != kConnected) return;
  auto control = Fetch<ISurveyGather_Control2>(controlCookie_);
  g.unlock();
  check(command(control.get(), target));
  SetState(next);
}

void CTaskProcessor::SetupTimeStep(IUnknown*) {
  CommandStep(kSyncTime, nullptr, [](ISurveyGather_Control2* c, IUnknown*) { return c->SetupTime(); });
}
void CTaskProcessor::InspectionStep(IUnknown*) {
  CommandStep(kInspect, nullptr, [](ISurveyGather_Control2* c, IUnknown*) { return c->CollectInspection(); });
}
void CTaskProcessor::OrbitStep(IUnknown* target) {
  CommandStep(kGettingOrbit, target, [](ISurveyGather_Control2* c, IUnknown* t) { return c->ReadOrbit(t); });
}
void CTaskProcessor::TrendStep(IUnknown* target) {
  CommandStep(kGettingTrend, target, [](ISurveyGather_Control2* c, IUnknown* t) { return c->ReadTrend(t); });
}

void CTaskProcessor::ConfigurationStep(IUnknown* config) {
  if (!config) raise(E_POINTER);
  std::lock_guard g(stateLock_);
  // A configuration counts only while connecting, and a later one replaces an earlier one. It is
  // just kept here; PostConnectStep reads it once the connection stands.
  if (state_ != kConnecting) return;
  revoke(&configCookie_);
  check(git()->RegisterInterfaceInGlobal(config, IID_IUnknown, &configCookie_));
}

void CTaskProcessor::PostConnectStep(IUnknown*) {
  std::unique_lock g(stateLock_);
  auto config = Fetch<IUnknown>(configCookie_);
  // The configuration is used once. With the cookie cleared and the pointer held locally, the lock
  // can be given up, so State() on other threads does not wait while the device's channels are
  // read.
  revoke(&configCookie_);
  g.unlock();
  check(cfg_.SetDeviceConfiguration(config.get()));
  OnConfigurationRead();
}

void CTaskProcessor::DisconnectStep(IUnknown*) {
  std::lock_guard g(stateLock_);
  if (!muted_.load()) OnDisconnected();
  if (state_ >= kConnected && state_ <= kGettingTrend) {
    // If the manager refuses, check raises here and leaves the handler and the state as they were;
    // WorkerError then turns to CleanUp. In state 2 the manager's Disconnect is not called and
    // only the subscription is dropped.
    check(Fetch<ISurveyGather_Control2>(controlCookie_)->Disconnect());
  } else if (state_ != kConnecting) {
    raise(
        reporter().ReturnWithErrorInfo(ZERR_LOCATION("TaskProcessor", "CTaskProcessor::DisconnectStep"), SGX_E_MISUSE));
  }
  DropHandler();
  revoke(&configCookie_);
  cfg_.ClearDevice();
  SetState(kInitialized);
}

void CTaskProcessor::CancelStep(IUnknown*) {
  std::lock_guard g(stateLock_);
  if (state_ == kNotInitialized || state_ == kInitialized) return;
  const HRESULT hr = Fetch<ISurveyGather_Control2>(controlCookie_)->Cancel();
  // Tested before check, which would take S_FALSE for a success and announce a cancellation.
  if (hr == S_FALSE) return;  // nothing to cancel
  check(hr);
  OnTaskCanceled();
  // Cancelling in state 2 ends in state 1, with the subscription dropped; in states 4 to 7 the
  // connection stays and the state returns to 3. In state 3 only OnTaskCanceled is raised.
  if (state_ == kConnecting) {
    DisconnectStep(nullptr);
    OnConnectAvailable();
    SetState(kInitialized);
  } else if (state_ >= kSyncTime) {
    OnCommandsAvailable();
    SetState(kConnected);
  }
}

void CTaskProcessor::DataStep(IUnknown* data) {
  if (!data) raise(E_POINTER);
  std::lock_guard g(stateLock_);
  if (state_ == kNotInitialized || state_ == kInitialized) return;
  ComPtr<IZeltDev_ParamsED> params;
  ComPtr<IZeltDict_Orbit> orbit;
  ComPtr<ITrendSets> trends;
  if (SUCCEEDED(data->QueryInterface(IID_IZeltDev_ParamsED, params.put_void())) && params) {
    DeviceState s;
    // All four values are read before the first callback, so a failing read raises without handing
    // out a half-filled state.
    check(params->GetTime(&s.time));
    check(params->GetMachineMode(&s.machineMode));
    check(params->GetProtectionState(&s.protection));
    check(params->GetInoperativeChannels(&s.inoperative));
    OnDeviceState(s);
    OnDataReceived(1, data);
  } else if (SUCCEEDED(data->QueryInterface(IID_IZeltDict_Orbit, orbit.put_void())) && orbit) {
    OnDataReceived(2, data);
  } else if (SUCCEEDED(data->QueryInterface(IID_ITrendSets, trends.put_void())) && trends) {
    OnDataReceived(3, data);
  }
}

void CTaskProcessor::EventStep(IUnknown* event) {
  if (!event) raise(E_POINTER);
  ComPtr<ISurveyGather_Event> e;
  ComPtr<IIntScalar> v;
  if (SUCCEEDED(event->QueryInterface(IID_ISurveyGather_Event, e.put_void())) && e) {
    StatusHandling(e.get());
  } else if (SUCCEEDED(event->QueryInterface(IID_IIntScalar, v.put_void())) && v) {
    ProgressHandling(v.get());
  }
}

void CTaskProcessor::StatusHandling(ISurveyGather_Event* event) {
  std::lock_guard g(stateLock_);
  if (state_ == kNotInitialized || state_ == kInitialized) return;
  TaskStatus status;
  check(event->GetKind(&status.code));
  LPWSTR text = nullptr;
  check(event->GetText(&text));
  if (text) status.text = text;
  CoTaskMemFree(text);
  // The state on arrival, before the switch below changes it: the success that ends an orbit
  // reading is reported with state 6, and state 3 follows.
  status.state = state_;
  OnStatus(status);
  switch (status.code) {
    case SURVEYGATHER_EVENT_SUCCESS:
    // A task error ends the running command just as a success does, and the connection stays
    // usable; the difference reaches the user class through OnStatus.
    case SURVEYGATHER_EVENT_TASK_ERROR:
      if (state_ == kConnecting) {
        OnConnected();
        OnCommandsAvailable();
        SetState(kConnected);
        // Posted, not called: this function holds the recursive state lock, and PostConnectStep's
        // unlock would give up just its own level, so the configuration would be read under the
        // lock.
        check(Post(&CTaskProcessor::PostConnectStep, nullptr));
      } else if (state_ >= kSyncTime) {
        OnCommandsAvailable();
        SetState(kConnected);
      }
      break;
    case SURVEYGATHER_EVENT_FATAL:
      if (state_ == kConnecting) OnConnectError(status.text);
      OnTaskError(status.text);
      // Entries already in the queue still run before this disconnect, and the state stays as it
      // is until then.
      check(Post(&CTaskProcessor::DisconnectStep, nullptr));
      break;
    default:
      break;
  }
}

void CTaskProcessor::ProgressHandling(IIntScalar* value) {
  std::lock_guard g(stateLock_);
  // Progress that arrives while idle in state 3 or while the clock is set in state 4 is dropped.
  if (state_ == kConnecting || state_ == kInspect || state_ == kGettingOrbit || state_ == kGettingTrend)
    OnProgress(static_cast<LONG>(value->GetValue()));
}

}  // namespace surveygathertasks
