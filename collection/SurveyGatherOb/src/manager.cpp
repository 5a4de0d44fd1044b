// The collector manager CSurveyGatherOb_Impl: the commands of one online monitor, each run as a
// task on one worker thread (connect, clock, inspection, orbit, trends), the long-data reads of
// the drivers, the ParamsED polling between commands and the writing of an inspection. Events go
// to the two advised handlers through their senders.
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "qx/remote.h"
#include "qx/trace.h"
#include "surveygatherob.h"

namespace surveygatherob {

namespace {

using qx::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr char kUnit[] = ".\\SurveyGatherOb_Impl";

// Message texts of the library.
constexpr HRESULT kCaption = static_cast<HRESULT>(0xEE000004);
// These codes are ids for text(), not results of a method here. They come in sets, such as query,
// loaded, error with a description and error with the code alone, and a Kind or a task picks its
// set.
constexpr HRESULT kQueryInspection = static_cast<HRESULT>(0xEE000005);
constexpr HRESULT kConnecting = static_cast<HRESULT>(0xEE000006);
constexpr HRESULT kConnected = static_cast<HRESULT>(0xEE000007);
constexpr HRESULT kInspectionLoaded = static_cast<HRESULT>(0xEE000008);
constexpr HRESULT kFatal = static_cast<HRESULT>(0xEE000009);
constexpr HRESULT kFatalDescribed = static_cast<HRESULT>(0xEE00000A);
constexpr HRESULT kSettingClock = static_cast<HRESULT>(0xEE00000B);
constexpr HRESULT kClockSet = static_cast<HRESULT>(0xEE00000C);
constexpr HRESULT kInspectionErrorDescribed = static_cast<HRESULT>(0xEE00000F);
constexpr HRESULT kInspectionError = static_cast<HRESULT>(0xEE000010);
constexpr HRESULT kClockErrorDescribed = static_cast<HRESULT>(0xEE000011);
constexpr HRESULT kClockError = static_cast<HRESULT>(0xEE000012);
constexpr HRESULT kQueryOrbit = static_cast<HRESULT>(0xEE000015);
constexpr HRESULT kOrbitLoaded = static_cast<HRESULT>(0xEE000016);
constexpr HRESULT kOrbitErrorDescribed = static_cast<HRESULT>(0xEE000017);
constexpr HRESULT kOrbitError = static_cast<HRESULT>(0xEE000018);
constexpr HRESULT kQueryTrends = static_cast<HRESULT>(0xEE000019);
constexpr HRESULT kTrendsLoaded = static_cast<HRESULT>(0xEE00001A);
constexpr HRESULT kTrendErrorDescribed = static_cast<HRESULT>(0xEE00001B);
constexpr HRESULT kTrendError = static_cast<HRESULT>(0xEE00001C);
constexpr HRESULT kDatabaseBusy = static_cast<HRESULT>(0xEE00001D);

constexpr LONG kRequestTrends = 11;
// Passed to each RequestData call. ReadLongData compares it with the unanswered requests of one
// call: 50 unanswered out of 50 means that there is no connection, while 49 lets the read go on.
constexpr LONG kBatch = 50;

// The lambda runs once, on first use, so the module address is set before a caller gets the
// reference.
zerr::ErrorReporter& reporter() {
  static zerr::ErrorReporter& r = []() -> zerr::ErrorReporter& {
    static zerr::ErrorReporter rep({u"SurveyGatherOb.dll"});
    rep.SetOwnModuleAddress(reinterpret_cast<const void*>(&createManager));
    return rep;
  }();
  return r;
}

// A failure inside a task: its code and, for a driver that described it, the description.
struct Failure {
  // Both the text and the flag are needed: errorEvent chooses its message by the flag, so a
  // Failure given a text without withText is shown by its code alone.
  explicit Failure(HRESULT code, bool withText = false, std::u16string text = {})
      : hr(code), described(withText), description(std::move(text)) {}
  HRESULT hr;
  bool described;
  std::u16string description;
};

// The description of the thread's error object, if it has one (the object is taken).
bool takeDescription(std::u16string* text) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return false;
  BSTR d = nullptr;
  const bool ok = SUCCEEDED(info->GetDescription(&d)) && d && *d;
  if (ok) *text = d;
  SysFreeString(d);
  info->Release();
  return ok;
}

// Reads the error object of the current thread, so call it on the thread that saw the failure and
// before another COM call can replace that object.
[[noreturn]] void raise(HRESULT hr) {
  Failure f{hr};
  f.described = takeDescription(&f.description);
  throw f;
}
// Success codes other than S_OK pass. E_PENDING is a failure code and raises, so callers for whom
// it means "not yet" test for it before they come here.
void check(HRESULT hr) {
  if (FAILED(hr)) raise(hr);
}

template <class I>
ComPtr<I> create(REFCLSID clsid) {
  ComPtr<I> p;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()));
  if (!p) raise(E_NOINTERFACE);
  return p;
}

ComPtr<IUnknown> intScalar(ULONG value) {
  auto v = create<IIntScalar>(CLSID_IntScalar);
  v->SetValue(value);
  return v.query<IUnknown>();
}

// The process's priority class: raised while any manager is initialised.
struct Priority {
  std::mutex lock;
  int holders = 0;
  DWORD previous = NORMAL_PRIORITY_CLASS;
  bool changed = false;
};
// Allocated once and not deleted, so the lock and the count still exist for a manager released
// while the process is shutting down.
Priority& priority() {
  static Priority* p = new Priority;
  return *p;
}
// Only the step from 0 to 1 holders changes the class. With two managers the first saves the old
// class and raises it, and the second just counts to 2. The first restore goes back to 1 and
// returns, and the second reaches 0 and puts the old class back.
void raisePriority() {
  Priority& p = priority();
  std::lock_guard g(p.lock);
  if (p.holders++ > 0) return;
  p.previous = GetPriorityClass(GetCurrentProcess());
  // Best effort: without the right to raise it the process keeps its class.
  p.changed = p.previous != 0 && SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
}
void restorePriority() {
  Priority& p = priority();
  std::lock_guard g(p.lock);
  // The zero test keeps an unmatched restore from making the count negative, which would let a
  // later raise pass without saving the class.
  if (p.holders == 0 || --p.holders > 0) return;
  if (p.changed) SetPriorityClass(GetCurrentProcess(), p.previous);
  p.changed = false;
}


// A sender reference held by a task (null-safe).
class SenderRef {
 public:
  SenderRef() = default;
  // Takes a reference of its own. A caller that was handed a counted pointer, as Advise is by the
  // sender table, must still release that one.
  explicit SenderRef(CEventSender* s) : s_(s) {
    if (s_) s_->AddRef();
  }
  SenderRef(const SenderRef& o) : SenderRef(o.s_) {}
  SenderRef(SenderRef&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  // The argument is taken by value and swapped in, so the old sender is released as the argument
  // is destroyed. Assigning a SenderRef to itself is harmless for the same reason.
  SenderRef& operator=(SenderRef o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderRef() {
    if (s_) s_->Release();
  }
  CEventSender* get() const { return s_; }
  CEventSender* operator->() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  CEventSender* s_ = nullptr;
};

struct ManagerInterfaces : ISurveyGather_Mgr2, ISurveyGather_EventSource, ISurveyGather_Control2,
                           ISurveyGatherOb_Settings {};

// Filled by ReadLongData only when a read completes. The three sums become the inserts of the
// task's success text.
struct Stats {
  ULONG requests = 0, noAnswer = 0, busy = 0;
};

// A command checks the caller and the state, stops the running worker and starts a new thread.
// That thread runs one task and then, if the manager is connected, polls ParamsED until it is
// stopped. Tasks copy what they need out of the members under lock_ and talk to the device without
// holding it. Two rules follow: do not wait for the worker while holding lock_, because the worker
// takes it too, and set a new state before telling the handlers, who may answer with the next
// command.
class CSurveyGatherOb_Impl final : public TUnknownT<TUnknown, ManagerInterfaces> {
 public:
  // settings_ is declared before table_, so it is already constructed when the table receives it.
  // A handle that could not be created stays null here and is reported by Init, since a
  // constructor has no result.
  explicit CSurveyGatherOb_Impl(IUnknown* outer) : TUnknownT(outer), table_(settings_) {
    stopEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    cancelEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    taskEnd_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  }

  HRESULT Init() override {
    return stopEvent_ && cancelEvent_ && taskEnd_ && timer_ ? TUnknownT::Init() : E_OUTOFMEMORY;
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISurveyGather_Mgr || riid == IID_ISurveyGather_Mgr2)
      return ReturnInterface(static_cast<ISurveyGather_Mgr2*>(this), ppv);
    if (riid == IID_ISurveyGather_EventSource) return ReturnInterface(static_cast<ISurveyGather_EventSource*>(this), ppv);
    if (riid == IID_ISurveyGather_Control || riid == IID_ISurveyGather_Control2)
      return ReturnInterface(static_cast<ISurveyGather_Control2*>(this), ppv);
    if (riid == IID_ISurveyGatherOb_Settings) return ReturnInterface(static_cast<ISurveyGatherOb_Settings*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  // The worker ends first, because it uses the senders, the links and the event handles that are
  // torn down next. The references are moved into locals under the lock and dropped when the
  // function returns, so no foreign Release runs while lock_ is held.
  void FinalRelease() override {
    stopWorker();
    table_.shutdown(SenderWait::Bounded);
    Links links;
    SenderRef server, client;
    bool initialised = false;
    {
      std::lock_guard g(lock_);
      links = std::move(links_);
      server = std::move(server_.sender);
      client = std::move(client_.sender);
      initialised = state_ != EN_COMPONENT_STATE_NOT_INITIALIZED;
      state_ = EN_COMPONENT_STATE_NOT_INITIALIZED;
      revokeTarget(&orbitCookie_);
      revokeTarget(&trendCookie_);
    }
    // Balances the raise of an Initialize that was not followed by Finalize. After a Finalize the
    // state is already back and nothing is restored twice.
    if (initialised) restorePriority();
    if (workerThread_) CloseHandle(workerThread_);
    for (HANDLE h : {stopEvent_, cancelEvent_, taskEnd_, timer_})
      if (h) CloseHandle(h);
    TUnknownT::FinalRelease();
  }

  // ---- ISurveyGatherOb_Settings ----

  HRESULT SetSettings(const ManagerSettings* s) override {
    if (!s) return E_INVALIDARG;
    std::lock_guard g(lock_);
    // Settings can change only while nothing has been initialised and no handler is advised, so
    // running tasks read settings_ without the lock.
    if (state_ != EN_COMPONENT_STATE_NOT_INITIALIZED || server_.sender || client_.sender) return E_UNEXPECTED;
    settings_ = *s;
    table_.setSettings(settings_);
    return S_OK;
  }
  LONG GetState() override {
    std::lock_guard g(lock_);
    return state_;
  }

  // ---- ISurveyGather_Mgr ----

  HRESULT Initialize(IUnknown* port, BYTE segment, BYTE station, const IID* factoryIid, IUnknown* factory,
                     const IID* converterIid, IUnknown* inspection, IUnknown* paramsED, IUnknown* config,
                     const IID* writerIid, IUnknown* writer, IUnknown* inspectionTarget, IUnknown* paramsEDTarget,
                     IUnknown* configTarget, ULONG language) override {
    // Everything is checked and queried into a local Links first, so a bad argument leaves the
    // manager as it was. Factory and writer are required. The port, the three converters and the
    // targets may be null.
    static constexpr char kMethod[] = "CSurveyGatherOb_Impl::Initialize";
    Links l;
    // The IIDs name the interface the caller means for the pointers that follow. One value is
    // accepted for each, and a null IID pointer is refused like a wrong one.
    const bool ids = factoryIid && *factoryIid == IID_IZeltDev_DriverFactory && converterIid &&
                     *converterIid == IID_IZeltDev_Converter && writerIid && *writerIid == IID_ISurveyGatherDAO;
    if (!ids || !factory || !writer || FAILED(factory->QueryInterface(IID_IZeltDev_DriverFactory, l.factory.put_void())) ||
        FAILED(writer->QueryInterface(IID_ISurveyGatherDAO, l.writer.put_void())) ||
        !converter(inspection, std::addressof(l.inspectionConverter)) || !converter(paramsED, std::addressof(l.paramsEDConverter)) ||
        !converter(config, std::addressof(l.configConverter)) ||
        (port && FAILED(port->QueryInterface(IID_IProfibusCfg, l.port.put_void()))))
      return fail(SURVEYGATHEROB_E_BAD_PARAMETERS, kMethod, __LINE__);
    l.segment = segment;
    l.station = station;
    l.inspectionTarget = ComPtr<IUnknown>(inspectionTarget);
    l.paramsEDTarget = ComPtr<IUnknown>(paramsEDTarget);
    l.configTarget = ComPtr<IUnknown>(configTarget);
    {
      std::lock_guard g(lock_);
      // fail does not take lock_, so it may be called with the lock held, as here. A second
      // Initialize needs a Finalize before it.
      if (state_ != EN_COMPONENT_STATE_NOT_INITIALIZED) return fail(SURVEYGATHEROB_E_MISUSE, kMethod, __LINE__);
      // Orbit and trend converters given before stay.
      l.orbitConverter = std::move(links_.orbitConverter);
      l.trendConverter = std::move(links_.trendConverter);
      links_ = std::move(l);
      language_ = static_cast<LANGID>(language);
      state_ = EN_COMPONENT_STATE_INITIALIZED;
    }
    // Runs only after success, so each raise has one matching restore, made by Finalize or by
    // FinalRelease, whichever finds the manager initialised.
    raisePriority();
    return S_OK;
  }

  HRESULT Finalize() override {
    if (HRESULT hr = checkCaller(SURVEYGATHER_HANDLER_CLIENT, "CSurveyGatherOb_Impl::Finalize"); FAILED(hr)) return hr;
    // Must come before the lock is taken: the worker locks lock_ on its way out of a task, and
    // waiting for it with the lock held would block both threads.
    stopWorker();
    Links links;
    SenderRef server, client;
    // Remembers that this call made the change of state. A repeated Finalize finds nothing to do
    // and returns S_OK without lowering the priority count again.
    bool was = false;
    {
      std::lock_guard g(lock_);
      if (state_ != EN_COMPONENT_STATE_NOT_INITIALIZED) {
        links = std::move(links_);
        server = std::move(server_.sender);
        client = std::move(client_.sender);
        server_.owner.clear();
        client_.owner.clear();
        config_ = nullptr;
        state_ = EN_COMPONENT_STATE_NOT_INITIALIZED;
        was = true;
      }
    }
    for (const SenderRef& s : {server, client})
      if (s) table_.remove(s->cookie, senderWait());
    if (was) restorePriority();
    return S_OK;
  }

  // May be called before or after Initialize, which carries these two converters over. A null
  // argument leaves the converter given earlier in place. A running task keeps the one it copied
  // at its start.
  HRESULT Initialize2(const IID* converterIid, IUnknown* orbit, IUnknown* trend) override {
    ComPtr<IZeltDev_Converter> o, t;
    if (!converterIid || *converterIid != IID_IZeltDev_Converter || !converter(orbit, std::addressof(o)) || !converter(trend, std::addressof(t)))
      return fail(SURVEYGATHEROB_E_BAD_PARAMETERS, "CSurveyGatherOb_Impl::Initialize2", __LINE__);
    std::lock_guard g(lock_);
    if (o) links_.orbitConverter = std::move(o);
    if (t) links_.trendConverter = std::move(t);
    return S_OK;
  }

  // ---- ISurveyGather_EventSource ----

  HRESULT Advise(ULONG kind, IEventHandler* handler) override {
    // Works in two locked steps, because the sender table is called without the lock. The first
    // refuses a live handler and clears a dead one. The second checks state and slot again, since
    // another Advise or a Finalize may have come in between, and the new sender is taken out of
    // the table if it lost.
    static constexpr char kMethod[] = "CSurveyGatherOb_Impl::Advise";
    // The range is checked before slotOf is used, because slotOf takes every value other than the
    // server kind for the client slot.
    if (kind > SURVEYGATHER_HANDLER_CLIENT) return fail(SURVEYGATHEROB_E_MISUSE, kMethod, __LINE__);
    if (!handler) return E_INVALIDARG;
    const std::string caller = callerIdentity();
    SenderRef dead;
    {
      std::lock_guard g(lock_);
      Slot& slot = slotOf(kind);
      if (state_ != EN_COMPONENT_STATE_INITIALIZED || (slot.sender && slot.sender->alive()))
        return fail(SURVEYGATHEROB_E_IN_USE, kMethod, __LINE__);
      // A handler that has gone away leaves the slot free.
      dead = std::move(slot.sender);
      slot.owner.clear();
    }
    if (dead) table_.remove(dead->cookie, senderWait());
    CEventSender* raw = nullptr;
    HRESULT hr = table_.add(handler, &raw);
    if (FAILED(hr)) return hr;
    SenderRef sender(raw);
    // Gives back the reference that add handed out. SenderRef holds its own.
    raw->Release();
    {
      std::lock_guard g(lock_);
      Slot& slot = slotOf(kind);
      if (state_ == EN_COMPONENT_STATE_INITIALIZED && !slot.sender) {
        slot.sender = sender;
        slot.owner = caller;
        return S_OK;
      }
    }
    table_.remove(sender->cookie, senderWait());  // another caller was quicker
    return fail(SURVEYGATHEROB_E_IN_USE, kMethod, __LINE__);
  }

  HRESULT Unadvise(ULONG kind) override {
    static constexpr char kMethod[] = "CSurveyGatherOb_Impl::Unadvise";
    if (kind > SURVEYGATHER_HANDLER_CLIENT) return fail(SURVEYGATHEROB_E_MISUSE, kMethod, __LINE__);
    if (HRESULT hr = checkCaller(kind, kMethod); FAILED(hr)) return hr;
    // The worker holds references to both senders for its whole run, so it is ended before the
    // sender is taken away. Polling does not resume by itself: startWorkFnc refuses commands until
    // both handlers are advised again.
    stopWorker();
    SenderRef sender;
    {
      std::lock_guard g(lock_);
      Slot& slot = slotOf(kind);
      sender = std::move(slot.sender);
      slot.owner.clear();
    }
    if (sender) table_.remove(sender->cookie, senderWait());
    return S_OK;
  }

  // ---- ISurveyGather_Control ----

  HRESULT Connect() override {
    // The two states are the one the command requires and the one shown while it runs. The task
    // sets the state that follows: connected on success, initialised after a cancel or a failure.
    return startWorkFnc(&CSurveyGatherOb_Impl::ReadCfgFromDevice, EN_COMPONENT_STATE_INITIALIZED,
                        EN_COMPONENT_STATE_CONNECTING, "CSurveyGatherOb_Impl::Connect");
  }
  HRESULT SetupTime() override {
    return startWorkFnc(&CSurveyGatherOb_Impl::SetTimeDevice, EN_COMPONENT_STATE_CONNECTED,
                        EN_COMPONENT_STATE_SYNC_TIME, "CSurveyGatherOb_Impl::SetupTime");
  }
  HRESULT CollectInspection() override {
    return startWorkFnc(&CSurveyGatherOb_Impl::ReadInspectionFromDevice, EN_COMPONENT_STATE_CONNECTED,
                        EN_COMPONENT_STATE_INSPECT, "CSurveyGatherOb_Impl::CollectInspection");
  }

  HRESULT Disconnect() override {
    if (HRESULT hr = checkCaller(SURVEYGATHER_HANDLER_CLIENT, "CSurveyGatherOb_Impl::Disconnect"); FAILED(hr))
      return hr;
    stopWorker();
    // Declared before the guard and so destroyed after it: the master held by the connection is
    // released once the lock is free.
    ComPtr<IUnknown> port;
    std::lock_guard g(lock_);
    if (state_ == EN_COMPONENT_STATE_NOT_INITIALIZED) return S_OK;  // nothing was initialised
    // The factory was initialised with the master, so it is finalised before the reference in
    // port_ is dropped.
    if (links_.factory) links_.factory->Finalize();
    state_ = EN_COMPONENT_STATE_INITIALIZED;
    port = std::move(port_);
    return S_OK;
  }

  // Signals the worker and waits until the task has ended. S_OK means ended or nothing running.
  // S_FALSE means that no task was in progress, for example because the worker was only polling
  // ParamsED.
  HRESULT Cancel() override {
    if (HRESULT hr = checkCaller(SURVEYGATHER_HANDLER_CLIENT, "CSurveyGatherOb_Impl::Cancel"); FAILED(hr)) return hr;
    // taskEnd_ is set at the end of every run, whether or not anybody waits. Without this reset an
    // old signal would end the wait below before the present task had finished.
    ResetEvent(taskEnd_);
    if (workerId_.load() == 0) return S_OK;
    {
      std::lock_guard g(lock_);
      // Tested and signalled under one lock. A task leaves these states under the same lock before
      // it signals its end, so a task seen here as running still has that signal to give.
      if (state_ != EN_COMPONENT_STATE_CONNECTING && state_ != EN_COMPONENT_STATE_SYNC_TIME &&
          state_ != EN_COMPONENT_STATE_INSPECT) {
        Trace(1, "FalseCancel");
        return S_FALSE;
      }
      SetEvent(cancelEvent_);
    }
    // A connect that had already stopped looking for a cancel does not signal by itself. The
    // cancel event then ends the ParamsED polling, and the last step of Run wakes this wait.
    WaitForSingleObject(taskEnd_, INFINITE);
    return S_OK;
  }

  HRESULT ReadTrend(IUnknown* target) override {
    static constexpr char kMethod[] = "CSurveyGatherOb_Impl::ReadTrend";
    if (HRESULT hr = checkCaller(SURVEYGATHER_HANDLER_CLIENT, kMethod); FAILED(hr)) return hr;
    // The target is registered before the worker starts, because readData looks up the cookie as
    // its first step. The caller is checked before that, so that a foreign caller cannot replace
    // the target of the session's owner.
    replaceTarget(&trendCookie_, target);
    return startWorkFnc(&CSurveyGatherOb_Impl::ReadTrendFromDevice, EN_COMPONENT_STATE_CONNECTED,
                        EN_COMPONENT_STATE_INSPECT, kMethod);
  }
  HRESULT ReadOrbit(IUnknown* target) override {
    static constexpr char kMethod[] = "CSurveyGatherOb_Impl::ReadOrbit";
    if (HRESULT hr = checkCaller(SURVEYGATHER_HANDLER_CLIENT, kMethod); FAILED(hr)) return hr;
    replaceTarget(&orbitCookie_, target);
    return startWorkFnc(&CSurveyGatherOb_Impl::ReadOrbitFromDevice, EN_COMPONENT_STATE_CONNECTED,
                        EN_COMPONENT_STATE_INSPECT, kMethod);
  }

 private:
  using Task = void (CSurveyGatherOb_Impl::*)();

  // What Initialize and Initialize2 were given, in one struct so that it can be checked as a
  // local, moved in or out whole, and copied by the connect task.
  struct Links {
    ComPtr<IProfibusCfg> port;
    // Handed to the driver factory together with the master when the connection is opened.
    BYTE segment = 0, station = 0;
    ComPtr<IZeltDev_DriverFactory> factory;
    ComPtr<IZeltDev_Converter> inspectionConverter, paramsEDConverter, configConverter, orbitConverter,
        trendConverter;
    ComPtr<ISurveyGatherDAO> writer;
    ComPtr<IUnknown> inspectionTarget, paramsEDTarget, configTarget;
  };
  // An empty owner means that the handler was advised from within the process. A peer has a
  // non-empty identity, so it does not match such a slot while the handler is alive.
  struct Slot {
    SenderRef sender;
    std::string owner;  // identity of the caller that advised it
  };

  // A null object is accepted and leaves the output empty. Only an object that lacks the interface
  // gives false.
  static bool converter(IUnknown* p, ComPtr<IZeltDev_Converter>* out) {
    return !p || SUCCEEDED(p->QueryInterface(IID_IZeltDev_Converter, out->put_void()));
  }

  HRESULT fail(HRESULT hr, const char* method, DWORD line) {
    reporter().SetLocale(language_);
    reporter().SetErrorInfoForCode(zerr::Inserts(), hr, line, kUnit, method);
    return hr;
  }

  // An identity supplied through the settings takes precedence over the remoting layer's. An empty
  // string stands for a call from within the process, and both checkCaller and senderWait depend
  // on that.
  std::string callerIdentity() const {
    return settings_.callerIdentity ? settings_.callerIdentity() : qx::remote::callerIdentity();
  }

  // A call served for a peer runs on the loop that the senders' calls to handlers of that peer
  // need: it must not wait for them.
  SenderWait senderWait() const { return callerIdentity().empty() ? SenderWait::Full : SenderWait::None; }

  // Callers from within the process are always served; a peer only when the handler slot of the
  // session is its own or free.
  HRESULT checkCaller(ULONG kind, const char* method) {
    const std::string caller = callerIdentity();
    if (caller.empty()) return S_OK;
    std::lock_guard g(lock_);
    const Slot& slot = slotOf(kind);
    // Example: if peer A advised the client handler and it is alive, A passes and peer B gets
    // SURVEYGATHEROB_E_IN_USE. Once A's handler has gone, B passes and can advise its own.
    if (!slot.sender || !slot.sender->alive() || slot.owner == caller) return S_OK;
    return fail(SURVEYGATHEROB_E_IN_USE, method, __LINE__);
  }

  Slot& slotOf(ULONG kind) { return kind == SURVEYGATHER_HANDLER_SERVER ? server_ : client_; }

  // Under the lock, or once no thread runs.
  static void revokeTarget(DWORD* cookie) {
    if (*cookie && git()) git()->RevokeInterfaceFromGlobal(*cookie);
    *cookie = 0;
  }
  // The global interface table lets the worker, which runs in another thread, fetch a pointer
  // valid for its own apartment. The old entry is revoked first, so each cookie field stands for
  // one registration at most, and a null target only clears it.
  void replaceTarget(DWORD* cookie, IUnknown* target) {
    std::lock_guard g(lock_);
    revokeTarget(cookie);
    if (target && git()) git()->RegisterInterfaceInGlobal(target, IID_IUnknown, cookie);  // a failure leaves none
  }

  // Gives an empty string when the message cannot be formatted, so a missing text does not stop a
  // task or hide the event it belongs to.
  std::u16string text(HRESULT code, const zerr::Inserts& inserts) {
    BSTR s = nullptr;
    std::u16string out;
    if (reporter().FormatMessageText(code, inserts, &s, language_) && s) out = s;
    SysFreeString(s);
    return out;
  }

  // A failure of the manager's own, described by its text.
  [[noreturn]] void raiseOwn(HRESULT code) { throw Failure(code, true, text(code, zerr::Inserts())); }

  ComPtr<IUnknown> event(LONG kind, const std::u16string& message) {
    auto e = create<ISurveyGather_Event>(CLSID_CSurveyGather_Event_Impl);
    const std::u16string caption = text(kCaption, zerr::Inserts());
    e->SetKind(kind);
    e->SetValue(1);
    e->SetCaption(caption.c_str());
    e->SetText(message.c_str());
    return e.query<IUnknown>();
  }

  // An error event from a caught failure: the first message of the pair with the description
  // and the code, else the second with the code (the fatal pair puts the code second).
  ComPtr<IUnknown> errorEvent(LONG kind, const Failure& f, HRESULT described, HRESULT plain) {
    std::u16string message;
    if (f.described) {
      message = text(described, zerr::Inserts(f.description.c_str(), f.hr));
    } else if (plain == kFatal) {
      message = text(plain, zerr::Inserts(0, f.hr));
    } else {
      message = text(plain, zerr::Inserts(f.hr));
    }
    return event(kind, message);
  }

  // A missing sender and a failed send both raise, so a task does not carry on for a handler that
  // cannot hear it. Inside a task's try block this first becomes a task error event. If that
  // cannot be sent either, the failure reaches Run and ends the connection.
  static void send(const SenderRef& s, DWORD type, IUnknown* object) {
    if (!s) raise(E_ABORT);
    check(s->send(type, object));
  }
  // An event object to the client, then the server handler.
  void toBoth(const SenderRef& client, const SenderRef& server, IUnknown* e) {
    // The client comes first, and a failure there raises, so the server handler is then not sent
    // this event.
    send(client, SURVEYGATHER_EVENT_STATE, e);
    send(server, SURVEYGATHER_EVENT_STATE, e);
  }
  void progress(const SenderRef& client, const SenderRef& server, HRESULT code) {
    toBoth(client, server, event(SURVEYGATHER_EVENT_PROGRESS, text(code, zerr::Inserts())).get());
  }

  // Locks lock_, which is not recursive: code that already holds it assigns state_ directly.
  void setState(LONG s) {
    std::lock_guard g(lock_);
    state_ = s;
  }
  // State first, signal second, so that a Cancel woken by the signal returns with the manager
  // already in its new state.
  void endTask(LONG s) {
    setState(s);
    SetEvent(taskEnd_);
  }
  // The end of a clock, inspection, orbit or trend task: connected again, and the task's end
  // told. A failure that ends the connection passes by: the worker's fatal path handles it.
  struct TaskEnd {
    CSurveyGatherOb_Impl* self;
    // Compared again in the destructor to tell a normal exit from unwinding. With 0 at the start,
    // a return still sees 0 and ends the task, while an escaping Failure makes it 1 and leaves the
    // state to fatal.
    int exceptions = std::uncaught_exceptions();
    ~TaskEnd() {
      if (std::uncaught_exceptions() == exceptions) self->endTask(EN_COMPONENT_STATE_CONNECTED);
    }
  };

  // ---- worker ----

  void stopWorker() {
    // The handle is taken out under the lock, so of several callers only one waits for the thread
    // and closes it. The others find null and return.
    HANDLE t = nullptr;
    {
      std::lock_guard g(lock_);
      t = workerThread_;
      workerThread_ = nullptr;
    }
    if (!t) return;
    // Both are needed. The event wakes a waiting worker but is consumed by the first wait that
    // sees it; the flag stays set for the later checks.
    workerStop_.store(1);
    SetEvent(stopEvent_);
    // The worker's own reference may be the last one: the worker, releasing it after its run,
    // does not wait for itself.
    if (t_worker != this) WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    // A worker that saw the flag first, or had already finished, leaves the event set. It is
    // cleared here so that the next worker does not stop at its first wait.
    ResetEvent(stopEvent_);
  }

  // A task needs the state and both handlers: without them it could tell nobody how it ended.
  bool startableLocked(LONG expected) {
    return state_ == expected && server_.sender && client_.sender && server_.sender->alive() &&
           client_.sender->alive();
  }
  bool startable(LONG expected) {
    std::lock_guard g(lock_);
    return startableLocked(expected);
  }

  // Callers get the result of starting, not of the task, whose outcome arrives as events. The
  // order is to check, stop the old worker, check again and start.
  HRESULT startWorkFnc(Task task, LONG expected, LONG next, const char* method) {
    Trace(1, "startWorkFnc");
    if (HRESULT hr = checkCaller(SURVEYGATHER_HANDLER_CLIENT, method); FAILED(hr)) return hr;
    // A command refused leaves the running worker (the ParamsED polling) alone.
    if (!startable(expected)) return E_ABORT;
    stopWorker();
    std::lock_guard g(lock_);
    // The lock was free while the old worker ended. That worker may have failed and dropped the
    // connection, a handler may have gone, or another command may have started, so the conditions
    // are tested again.
    if (!startableLocked(expected)) return E_ABORT;
    // Catches a command given on the worker thread itself. stopWorker does not wait there, so the
    // worker is still running and its id is still set.
    if (workerThread_ || workerId_.load() != 0) return HRESULT_FROM_WIN32(ERROR_BUSY);
    task_ = task;
    workerStop_.store(0);
    // Taken before the thread exists, because the thread could otherwise run and release the
    // manager first. If the thread cannot be created, the reference is returned below.
    AddRef();  // held by the thread
    DWORD id = 0;
    workerThread_ = CreateThread(nullptr, 0, &CSurveyGatherOb_Impl::workerMain, this, 0, &id);
    if (!workerThread_) {
      Release();
      return HRESULT_FROM_WIN32(GetLastError());
    }
    // Still under the lock, which Run needs for its first step. The worker therefore cannot clear
    // the id before it is stored here, nor begin its task before the state below is set.
    workerId_.store(id);
    state_ = next;
    Trace(1, "EndWorkFnc");
    return S_OK;
  }

  static DWORD workerMain(LPVOID p) {
    auto* self = static_cast<CSurveyGatherOb_Impl*>(p);
    t_worker = self;
    self->Run();
    // The id is cleared while the object surely exists, since the Release that follows may destroy
    // it. After that only the thread-local pointer is touched, and FinalRelease still finds it set
    // if it runs on this thread.
    self->workerId_.store(0);
    self->Release();
    t_worker = nullptr;
    return 0;
  }
  static thread_local CSurveyGatherOb_Impl* t_worker;  // the manager whose worker this thread is

  // The body of the worker: one task, then the polling. A Failure that leaves either of them means
  // that the connection is lost and ends in fatal. Failures a task can survive are caught inside
  // it.
  void Run() {
    Trace(1, "\nCSurveyGatherOb_Impl::Run - begin\n");
    SenderRef server, client;
    Task task = nullptr;
    {
      // The copies keep both senders alive for the whole run, even if a slot is emptied meanwhile.
      std::lock_guard g(lock_);
      server = server_.sender;
      client = client_.sender;
      task = task_;
    }
    if (server && client) {
      // The multithreaded apartment needs no message loop, so the worker can block in plain waits
      // and device calls.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      try {
        if (task) (this->*task)();
        // Returns at once if the task did not leave the manager connected, as after a cancelled
        // connect.
        ReadParamsEDFromDevice();
      } catch (const Failure& f) {
        Trace(1, "\nSurveyGatherOb_Impl::Run  catch( 0x%08x)\n", static_cast<unsigned>(f.hr));
        fatal(f, client, server);
      } catch (const std::bad_alloc&) {
        fatal(Failure{E_OUTOFMEMORY}, client, server);
      }
      CoUninitialize();
    }
    // Clears signals that nobody consumed, so that they do not reach the next worker. This comes
    // before taskEnd_ is set, because a waiting Cancel may return as soon as that happens.
    ResetEvent(stopEvent_);
    ResetEvent(cancelEvent_);
    SetEvent(taskEnd_);  // on every exit, so that Cancel never waits for ever
    Trace(1, "Run - end");
  }

  // The manager falls back to state 1; the event goes to whichever handler still listens.
  void fatal(const Failure& f, const SenderRef& client, const SenderRef& server) {
    ComPtr<IUnknown> e;
    // Building the event can itself raise. The event is then left out, but the state and the
    // factory are still reset.
    try {
      e = errorEvent(SURVEYGATHER_EVENT_FATAL, f, kFatalDescribed, kFatal);
    } catch (const Failure&) {
    }
    ComPtr<IZeltDev_DriverFactory> factory;
    ComPtr<IUnknown> port;
    {
      std::lock_guard g(lock_);
      state_ = EN_COMPONENT_STATE_INITIALIZED;
      port = std::move(port_);
      factory = links_.factory;
    }
    // Called without the lock and while the local still holds the master, which is released only
    // when the function returns.
    if (factory) factory->Finalize();
    if (e) {
      // Calls the senders directly and ignores the results, unlike send(): a client that has gone
      // must not keep the server handler from hearing of the failure.
      client->send(SURVEYGATHER_EVENT_STATE, e.get());
      server->send(SURVEYGATHER_EVENT_STATE, e.get());
    }
  }

  // The stop or cancel event (zero time-out), or the stop flag.
  bool stopped(bool cancelToo) {
    // The flag is asked first, since a stop event already consumed by an earlier wait would not
    // show again. With one handle in the wait the second result cannot occur.
    if (workerStop_.load()) return true;
    const HANDLE w[] = {stopEvent_, cancelEvent_};
    const DWORD r = WaitForMultipleObjects(cancelToo ? 2 : 1, w, FALSE, 0);
    if (r == WAIT_OBJECT_0 + 1) Trace(1, "ReadLongData - Cancel");
    return r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1;
  }

  // Reads one long-data item: true with the result, false when cancelled or stopped.
  bool ReadLongData(IZeltDev_Converter* conv, LONG type, REFIID resultIid, IUnknown* target, ComPtr<IUnknown>* result,
                    Stats* stats) {
    // Works in two phases within one loop: RequestData is repeated until the device has delivered
    // everything, then GetData is repeated until the conversion is done. A failure is thrown, so
    // false means only stop or cancel.
    Trace(1, "ReadLongData - begin");
    ComPtr<IZeltDev_DriverFactory> factory;
    SenderRef client;
    {
      std::lock_guard g(lock_);
      factory = links_.factory;
      client = client_.sender;
    }
    if (!factory || !client || !result || !stats) raise(E_ABORT);
    // Sums the whole read. The driver's own counters are reset before each batch: after batches of
    // 50, 50 and 20 requests they show 20 and this object 120.
    auto own = create<IZeltDev_DrvStatistics>(CLSID_CZeltDev_DrvStatistics_Impl);
    own->Reset();
    ComPtr<IZeltDev_RequestData> driver;
    check(factory->getDriver(type, driver.put()));
    if (!driver) raise(E_NOINTERFACE);
    // Declared after the driver pointer and so destroyed before it, which makes Finalize the last
    // call to a live driver on every exit. It is in place before Initialize, so a failed
    // Initialize is covered too.
    struct Finalizer {
      IZeltDev_RequestData* d;
      ~Finalizer() { d->Finalize(); }
    } finalizer{driver.get()};
    LONG unused = 0;
    check(driver->Initialize(conv, target, &unused));
    ComPtr<IZeltDev_DrvStatistics> counters;
    check(driver->GetDataObject(IID_IZeltDev_DrvStatistics, counters.put_void()));
    if (!counters) raise(E_NOINTERFACE);

    auto lastProgress = Clock::now();
    auto lastMove = lastProgress;  // the driver's progress last moved
    // A value that a progress count is not expected to have, so that the first report counts as
    // movement.
    ULONG lastValue = ~0u;
    const auto interval = std::chrono::milliseconds(settings_.progressMs);
    const auto stall = std::chrono::milliseconds(settings_.stallMs);
    // A progress object of the driver: sent at most once an interval; a read whose progress
    // stays still for the stall bound has no working connection (busy for ever, or answering
    // only now and then).
    auto report = [&](IUnknown* p) {
      const auto now = Clock::now();
      // Movement is judged only when a report is due. Say the interval is 1000 ms and the stall
      // bound 5000 ms, and the value is 40 from the start: the report at 1000 ms records the
      // movement, those at 2000 to 5000 find 40 again, and the one at 6000 raises. A missing
      // object or one without a number counts as no movement.
      if (now - lastProgress < interval) return;
      ComPtr<IIntScalar> v;
      if (p && SUCCEEDED(p->QueryInterface(IID_IIntScalar, v.put_void())) && v && v->GetValue() != lastValue) {
        lastValue = v->GetValue();
        lastMove = now;
      } else if (now - lastMove >= stall) {
        raiseOwn(SURVEYGATHEROB_E_NO_CONNECTION);
      }
      send(client, SURVEYGATHER_EVENT_STATE, p);
      lastProgress = now;
    };
    // Adds the last batch to the sums and returns its unanswered requests alone, not the total,
    // because the connection test looks at one batch.
    auto add = [&] {
      ULONG r = 0, n = 0, b = 0;
      counters->GetRequests(&r);
      counters->GetNoAnswer(&n);
      counters->GetBusy(&b);
      own->AddRequests(r);
      own->AddNoAnswer(n);
      own->AddBusy(b);
      return n;
    };
    // 0 for the first RequestData of a read and 1 for those that follow it.
    LONG repeat = 0;
    bool complete = false;
    for (;;) {
      if (stopped(true)) return false;
      if (!complete) {
        // Without this reset add would count the earlier batches again.
        counters->Reset();
        LONG count = 0;
        Trace(1, "ReadLongData - RequestData");
        const HRESULT hr = driver->RequestData(repeat, kBatch, &count);
        Trace(1, "ReadLongData - RequestData return 0x%08x", static_cast<unsigned>(hr));
        if (hr == E_PENDING) {
          // E_PENDING means that more remains to be read. A batch in which no request was answered
          // ends the read at once, without waiting for the stall bound.
          if (add() == static_cast<ULONG>(kBatch)) raiseOwn(SURVEYGATHEROB_E_NO_CONNECTION);
          if (Clock::now() - lastProgress >= interval) {
            ComPtr<IUnknown> p;
            // During the read GetData answers E_PENDING together with a progress object, which is
            // why that code goes to report and others to check.
            const HRESULT g = driver->GetData(IID_IUnknown, p.put_void());
            if (g == E_PENDING)
              report(p.get());
            else
              check(g);
          }
          repeat = 1;
          continue;
        }
        // E_PENDING was dealt with above, so only S_OK means that the data is complete. Another
        // success code is turned into E_UNEXPECTED, because a Failure must carry a failure code.
        if (hr != S_OK) raise(FAILED(hr) ? hr : E_UNEXPECTED);
        add();
        // From here on the loop asks the device for nothing more and only looks for the converted
        // result.
        complete = true;
      }
      ComPtr<IUnknown> data;
      const HRESULT hr = driver->GetData(IID_IUnknown, data.put_void());
      if (hr == E_PENDING) {
        report(data.get());
        // The conversion runs on the driver's thread: look again shortly, or end on stop or cancel.
        const HANDLE w[] = {stopEvent_, cancelEvent_};
        const DWORD r = WaitForMultipleObjects(2, w, FALSE, 1);
        if (r == WAIT_OBJECT_0 + 1) Trace(1, "ReadLongData - Cancel");
        if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) return false;
        continue;
      }
      check(hr);
      if (!data) raise(E_POINTER);
      // Sent outside the rate limit, so the client sees 100 even when the last report came less
      // than an interval ago.
      send(client, SURVEYGATHER_EVENT_STATE, intScalar(100).get());
      *result = nullptr;
      // The pointer belongs to the interface asked for, although it is held as IUnknown. That
      // works because every COM interface starts with the methods of IUnknown.
      check(data->QueryInterface(resultIid, result->put_void()));
      own->GetRequests(&stats->requests);
      own->GetNoAnswer(&stats->noAnswer);
      own->GetBusy(&stats->busy);
      Trace(1, "ReadLongData - end");
      return true;
    }
  }

  // The connect task has no handler for failures: each one goes to Run and is fatal, as there is
  // no connection to fall back on. It also has no TaskEnd, because a cancel must lead back to the
  // initialised state and not to connected.
  void ReadCfgFromDevice() {
    Trace(1, "ReadCfgFromDevice - begin");
    Links l;
    SenderRef server, client;
    LANGID language = 0;
    {
      std::lock_guard g(lock_);
      // A copy of all the links, so that the long device calls below run without the lock.
      l = links_;
      server = server_.sender;
      client = client_.sender;
      language = language_;
    }
    if (!l.factory) raise(E_ABORT);
    progress(client, server, kConnecting);
    ComPtr<IUnknown> master;
    // The port is optional. Without one no master is opened and the factory is initialised with a
    // null master.
    if (l.port) {
      DWORD number = 0;
      l.port->GetComPort(&number);
      auto m = create<IProfibus>(CLSID_CProfibus_Impl);
      DWORD ms = 0;
      const HRESULT hr = m->Open(l.port.get(), &ms);
      if (FAILED(hr)) {
        // Described by hand so that the fatal event names the port number beside the code.
        Failure f{hr, true, text(SURVEYGATHEROB_E_PORT, zerr::Inserts(number))};
        throw f;
      }
      master = m.query<IUnknown>();
    }
    check(l.factory->Initialize(master.get(), l.segment, l.station, language));
    ComPtr<IUnknown> cfg;
    Stats stats;
    if (!ReadLongData(l.configConverter.get(), ZELTDEV_REQUEST_CONFIG, IID_IZeltDev_StationaryCfg,
                      l.configTarget.get(), std::addressof(cfg), &stats)) {
      // Cancelled or stopped. The state is reset and the factory finalised before the signal, so a
      // Cancel that returns finds the connection fully taken down.
      ComPtr<IUnknown> port;
      {
        std::lock_guard g(lock_);
        port = std::move(port_);
        state_ = EN_COMPONENT_STATE_INITIALIZED;
      }
      l.factory->Finalize();
      SetEvent(taskEnd_);
      return;
    }
    send(client, SURVEYGATHER_EVENT_CONFIGURATION, cfg.get());
    // Built before the state changes: if making the event fails, the manager is not yet shown as
    // connected.
    auto done =
        event(SURVEYGATHER_EVENT_SUCCESS, text(kConnected, zerr::Inserts(stats.requests, stats.noAnswer, stats.busy)));
    {
      std::lock_guard g(lock_);
      config_ = cfg;
      // Keeps the master referenced for as long as the connection lasts. Disconnect and fatal drop
      // it.
      port_ = master;
      state_ = EN_COMPONENT_STATE_CONNECTED;
    }
    toBoth(client, server, done.get());
    Trace(1, "ReadCfgFromDevice - end");
  }

  void SetTimeDevice() {
    Trace(1, "SetTimeDevice - begin");
    ComPtr<IZeltDev_DriverFactory> factory;
    SenderRef server, client;
    {
      std::lock_guard g(lock_);
      factory = links_.factory;
      server = server_.sender;
      client = client_.sender;
    }
    // Stands before the first statement that can raise and before the returns, so every normal way
    // out signals the end of the task.
    TaskEnd end{this};
    if (!factory) raise(E_ABORT);
    progress(client, server, kSettingClock);
    try {
      auto clock = create<IZeltDev_RealTimeClockPrms>(CLSID_CZeltDev_RealTimeClockPrms_Impl);
      SYSTEMTIME st{};
      // The monitor is given local time. With a zone two hours ahead of UTC, 10:00 from
      // GetSystemTime is sent as 12:00.
      GetSystemTime(&st);
      FILETIME utc{}, local{};
      SystemTimeToFileTime(&st, &utc);
      FileTimeToLocalFileTime(&utc, &local);
      clock->SetTime(local);
      ComPtr<IZeltDev_RequestData> driver;
      check(factory->getDriver(ZELTDEV_REQUEST_CLOCK, driver.put()));
      if (!driver) raise(E_NOINTERFACE);
      struct Finalizer {
        IZeltDev_RequestData* d;
        ~Finalizer() { d->Finalize(); }
      } finalizer{driver.get()};
      LONG unused = 0;
      // Nothing is read back, so there is no converter, and the clock object takes the place of
      // the target.
      check(driver->Initialize(nullptr, clock.get(), &unused));
      check(driver->RequestData(0, kBatch, &unused));
      setState(EN_COMPONENT_STATE_CONNECTED);
      toBoth(client, server, event(SURVEYGATHER_EVENT_SUCCESS, text(kClockSet, zerr::Inserts())).get());
    } catch (const Failure& f) {
      // Thrown on because the connection itself is gone: TaskEnd sees the exception and stays out
      // of the way, and Run ends in fatal. Other failures cost only this task.
      if (f.hr == SURVEYGATHEROB_E_NO_CONNECTION) throw;
      auto e = errorEvent(SURVEYGATHER_EVENT_TASK_ERROR, f, kClockErrorDescribed, kClockError);
      setState(EN_COMPONENT_STATE_CONNECTED);  // before the handlers hear of it
      toBoth(client, server, e.get());
    }
    Trace(1, "SetTimeDevice - end");
  }

  // What differs between the three reads. readData recognises a kind by its address, so pass one
  // of the constants below and not a copy.
  struct Kind {
    HRESULT progress;
    LONG request;
    HRESULT success, described, plain;
  };
  static constexpr Kind kInspection{kQueryInspection, ZELTDEV_REQUEST_INSPECTION, kInspectionLoaded,
                                    kInspectionErrorDescribed, kInspectionError};
  static constexpr Kind kOrbit{kQueryOrbit, ZELTDEV_REQUEST_ORBIT, kOrbitLoaded, kOrbitErrorDescribed, kOrbitError};
  static constexpr Kind kTrend{kQueryTrends, kRequestTrends, kTrendsLoaded, kTrendErrorDescribed, kTrendError};

  void ReadInspectionFromDevice() { readData(kInspection); }
  void ReadOrbitFromDevice() { readData(kOrbit); }
  void ReadTrendFromDevice() { readData(kTrend); }

  void readData(const Kind& k) {
    Trace(1, "ReadDataFromDevice - begin");
    ComPtr<IZeltDev_Converter> conv;
    ComPtr<IUnknown> target, config;
    ComPtr<ISurveyGatherDAO> writer;
    SenderRef server, client;
    DWORD cookie = 0;
    {
      std::lock_guard g(lock_);
      conv = &k == &kInspection ? links_.inspectionConverter
             : &k == &kOrbit    ? links_.orbitConverter
                                : links_.trendConverter;
      target = links_.inspectionTarget;
      // For an inspection the trend cookie is picked up here but not used, as its target comes
      // from Initialize.
      cookie = &k == &kOrbit ? orbitCookie_ : trendCookie_;
      writer = links_.writer;
      server = server_.sender;
      client = client_.sender;
      config = config_;
    }
    TaskEnd end{this};
    if (!server || !client || !writer) raise(E_ABORT);
    if (&k != &kInspection) {
      target = nullptr;
      // Without a cookie no target was registered, which is reported as an invalid argument
      // instead of asking the table for entry 0.
      const HRESULT hr = cookie ? git()->GetInterfaceFromGlobal(cookie, IID_IUnknown, target.put_void()) : E_INVALIDARG;
      if (FAILED(hr) || !target) {
        // No target: the task says so and the manager stays connected.
        auto e = errorEvent(SURVEYGATHER_EVENT_TASK_ERROR, Failure(FAILED(hr) ? hr : E_POINTER), k.described, k.plain);
        setState(EN_COMPONENT_STATE_CONNECTED);
        toBoth(client, server, e.get());
        return;
      }
    }
    progress(client, server, k.progress);
    try {
      ComPtr<ICollectorStationaryCfg> takesCfg;
      // Optional: a converter that offers this interface gets the configuration of the last
      // connect before the read begins, since the driver uses the converter during it.
      if (conv && SUCCEEDED(conv->QueryInterface(IID_ICollectorStationaryCfg, takesCfg.put_void())) && takesCfg)
        takesCfg->SetStationaryCfg(IID_IZeltDev_StationaryCfg, config.get());
      ComPtr<IUnknown> result;
      Stats stats;
      bool ok = ReadLongData(conv.get(), k.request, IID_IUnknown, target.get(), std::addressof(result), &stats);
      // An inspection goes to the writer and its result decides the outcome; orbit and trend data
      // go to the client as a data event. With ok false nothing is announced, and TaskEnd returns
      // the manager to connected.
      if (ok && &k == &kInspection)
        ok = WriteInspectionToDB(result.get(), writer.get(), client, server);
      else if (ok)
        send(client, SURVEYGATHER_EVENT_DATA, result.get());
      if (ok) {
        auto done = event(SURVEYGATHER_EVENT_SUCCESS,
                          text(k.success, zerr::Inserts(stats.requests, stats.noAnswer, stats.busy)));
        setState(EN_COMPONENT_STATE_CONNECTED);
        toBoth(client, server, done.get());
      }
    } catch (const Failure& f) {
      if (f.hr == SURVEYGATHEROB_E_NO_CONNECTION) throw;
      auto e = errorEvent(SURVEYGATHER_EVENT_TASK_ERROR, f, k.described, k.plain);
      setState(EN_COMPONENT_STATE_CONNECTED);  // before the handlers hear of it
      toBoth(client, server, e.get());
    }
    Trace(1, "ReadDataFromDevice - end");
  }

  // Hands the inspection to the writer: true once it is stored, false when cancelled or stopped.
  bool WriteInspectionToDB(IUnknown* inspection, ISurveyGatherDAO* writer, const SenderRef& client,
                           const SenderRef& server) {
    if (!inspection || !writer || !client || !server) raise(E_ABORT);
    LARGE_INTEGER due;
    // A negative due time is relative and counts units of 100 ns, hence the factor 10000 per
    // millisecond: 3000 ms become -30000000.
    due.QuadPart = -static_cast<int64_t>(settings_.databaseLimitMs) * 10000;
    SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
    HRESULT hr = writer->WriteInspection(inspection);
    // E_PENDING means that the writer is still busy. The hand-over is tried again after each
    // interval until the timer ends it, and both handlers are told each time.
    while (hr == E_PENDING) {
      progress(client, server, kDatabaseBusy);
      const HANDLE w[] = {stopEvent_, cancelEvent_, timer_};
      const DWORD r = WaitForMultipleObjects(3, w, FALSE, settings_.progressMs);
      // When several handles are signalled the wait reports the lowest index, so a stop or cancel
      // wins over the expired timer.
      if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) return false;
      // Carries no description, so readData sends the plain error text with this code, and the
      // connection stays.
      if (r == WAIT_OBJECT_0 + 2) throw Failure(E_PENDING);  // busy for too long
      if (workerStop_.load()) return false;
      hr = writer->WriteInspection(inspection);
    }
    CancelWaitableTimer(timer_);
    check(hr);
    LONG written = 0;
    check(writer->IsWritten(&written));
    // Accepted is not yet stored: the writer finishes on its own, and this loop asks once an
    // interval. It has no time limit and ends on completion, stop, cancel or a failed call.
    while (!written) {
      const HANDLE w[] = {stopEvent_, cancelEvent_};
      const DWORD r = WaitForMultipleObjects(2, w, FALSE, settings_.progressMs);
      if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1 || workerStop_.load()) return false;
      check(writer->IsWritten(&written));
      if (written) break;
      LONG last = 0;
      check(writer->GetLastEvent(&last));
      send(client, SURVEYGATHER_EVENT_STATE, intScalar(static_cast<ULONG>(last)).get());
    }
    HRESULT code = E_UNEXPECTED;
    ComPtr<IUnknown> error;
    check(writer->GetLastResult(&code, error.put()));
    if (code != S_OK) {
      ComPtr<IErrorInfo> info;
      // Makes the writer's error object the thread's own, so that raise below finds its
      // description and the error event can show it.
      if (error && SUCCEEDED(error->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
      raise(FAILED(code) ? code : E_UNEXPECTED);
    }
    return true;
  }

  void ReadParamsEDFromDevice() {
    ComPtr<IZeltDev_DriverFactory> factory;
    ComPtr<IZeltDev_Converter> conv;
    ComPtr<IUnknown> target;
    SenderRef client;
    {
      std::lock_guard g(lock_);
      // Polling needs a connection. After a cancelled connect the state is initialised and the
      // worker simply ends.
      if (state_ != EN_COMPONENT_STATE_CONNECTED) return;
      factory = links_.factory;
      conv = links_.paramsEDConverter;
      target = links_.paramsEDTarget;
      client = client_.sender;
    }
    if (!factory || !client) raise(E_ABORT);
    ComPtr<IZeltDev_RequestData> driver;
    check(factory->getDriver(ZELTDEV_REQUEST_PARAMSED, driver.put()));
    if (!driver) raise(E_NOINTERFACE);
    struct Finalizer {
      IZeltDev_RequestData* d;
      ~Finalizer() { d->Finalize(); }
    } finalizer{driver.get()};
    LONG unused = 0;
    check(driver->Initialize(conv.get(), target.get(), &unused));
    while (!workerStop_.load()) {
      const HANDLE w[] = {stopEvent_, cancelEvent_};
      // The wait is also the pause between two polls, so a stop or cancel is noticed at once and
      // not after the interval.
      const DWORD r = WaitForMultipleObjects(2, w, FALSE, settings_.progressMs);
      // A cancel that came after the task stopped watching for it ends the polling; the
      // connection stays (state 3), and the next command starts the polling again.
      if (r != WAIT_TIMEOUT) return;
      const HRESULT hr = driver->RequestData(0, kBatch, &unused);
      Trace(1, "\nShort  pDriver->RequestData return 0x%08x\n", static_cast<unsigned>(hr));
      // E_PENDING is a failure here, unlike in ReadLongData: each poll must be complete in one
      // call. The Failure is caught only in Run, so a failed poll ends the connection.
      if (hr != S_OK) raise(FAILED(hr) ? hr : E_UNEXPECTED);
      ComPtr<IUnknown> data;
      check(driver->GetData(IID_IUnknown, data.put_void()));
      send(client, SURVEYGATHER_EVENT_DATA, data.get());
    }
  }

  ManagerSettings settings_;
  CEventSenderTable table_;
  std::mutex lock_;  // guards the members below
  LONG state_ = EN_COMPONENT_STATE_NOT_INITIALIZED;
  LANGID language_ = 0;
  Links links_;
  ComPtr<IUnknown> config_;  // the device configuration of the last connect
  ComPtr<IUnknown> port_;    // the master opened by the connect
  Slot server_, client_;
  DWORD orbitCookie_ = 0, trendCookie_ = 0;
  // Set by startWorkFnc and read once by Run, both under the lock.
  Task task_ = nullptr;
  HANDLE workerThread_ = nullptr;
  // Not 0 from the start of a thread until its Run has returned. It is atomic because Cancel and
  // the worker's exit use it without the lock.
  std::atomic<DWORD> workerId_{0};
  std::atomic<LONG> workerStop_{0};
  HANDLE stopEvent_ = nullptr, cancelEvent_ = nullptr, taskEnd_ = nullptr;  // auto reset
  HANDLE timer_ = nullptr;                                                  // manual reset
};

thread_local CSurveyGatherOb_Impl* CSurveyGatherOb_Impl::t_worker = nullptr;

}  // namespace

HRESULT createManager(IUnknown* outer, TUnknown** object) {
  return CreateFrameworkObject<CSurveyGatherOb_Impl>(outer, object);
}

}  // namespace surveygatherob
