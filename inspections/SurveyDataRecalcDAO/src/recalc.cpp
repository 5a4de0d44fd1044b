// The recalculation of stored inspections.
//
// A call takes the run lock, refuses a container that is not in analysis mode (the calculated
// objects and regions compute nothing outside it), opens the container operation of a full run,
// resets the status and runs Run in a worker thread while it waits. Run gets the archive's
// database factory, the script host (full runs), a new reader and writer, and passes over every
// machine at or below the attached object. A failure is raised as CHResError and written as one
// record of the attached object's event log where it is caught: by the inner operations of the
// pass (with the class in the detail) and by the call or Run.
#include "recalc.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <unordered_set>

#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjectsSup/formulaobjectssup.h"
#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "arvdb/ado.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxclass/retention.h"
#include "qxcont/contsvc.h"
#include "qxcont/records.h"
#include "qxdao/evdata.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/registry.h"

namespace recalcdao {

namespace {

// ---- message ids ----
constexpr DWORD kMachineFailed = 4305;
// These ids name the step that failed. A raise with 0 leaves the choice open: Run puts
// kMachineFailed on such a failure of a machine's pass, and ReportError uses it for any record
// still without an id.
constexpr DWORD kParamList = 4306;
constexpr DWORD kBandList = 4307;
constexpr DWORD kInspectionList = 4308;
constexpr DWORD kLoad = 4309;
constexpr DWORD kCalc = 4310;
constexpr DWORD kSave = 4311;
constexpr DWORD kDropState = 4312;
constexpr DWORD kSetState = 4313;
constexpr DWORD kSystem = 4314;
constexpr DWORD kProgram = 4315;
constexpr DWORD kContainerCall = 4316;
constexpr DWORD kRead = 4317;
constexpr DWORD kWrite = 4318;
constexpr DWORD kReset = 4319;
constexpr DWORD kAlarms = 4320;
constexpr DWORD kReaderInit = 4321;
constexpr DWORD kWriterInit = 4322;
constexpr DWORD kReaderCreate = 4323;
constexpr DWORD kWriterCreate = 4324;
constexpr DWORD kScriptCreate = 4325;
constexpr DWORD kThreadStart = 4328;
constexpr DWORD kOpen = 4329;
constexpr DWORD kObjectInfo = 4330;
constexpr DWORD kReaderRegister = 4331;
constexpr DWORD kWriterRegister = 4332;
constexpr DWORD kSearch = 4333;
constexpr DWORD kDatabase = 4334;
constexpr DWORD kProperties = 4335;
constexpr DWORD kSetInspData = 4336;
constexpr DWORD kClearInspData = 4337;
constexpr DWORD kGetData = 4338;
constexpr DWORD kSetData = 4339;
constexpr DWORD kGetInspData = 4340;
constexpr DWORD kNotify = 4341;
constexpr DWORD kCalculator = 4342;
constexpr DWORD kInvalidParent = 4343;

constexpr DWORD kObjectInfoMask = F_OBJINFO_OBJID | F_OBJINFO_NAME;  // 5
// DbIdOf asks with this mask and takes the database identity out of the tag.
constexpr DWORD kDbIdMask = F_OBJINFO_CLSID | F_OBJINFO_TAG;         // 0x202

// The file recorded is this one, because __FILE__ expands here; the line has to come from the
// caller. With useErrorInfo set, RecordText prefers the thread's error description to the
// operation name.
[[noreturn]] void raise(HRESULT hr, DWORD message, const char16_t* operation, int line, bool useErrorInfo = false) {
  CHResError e;
  e.hr = hr;
  e.messageId = message;
  e.operation = operation;
  e.file = __FILE__;
  e.line = line;
  e.useErrorInfo = useErrorInfo;
  throw e;
}

// The expression is evaluated once. Only failure codes throw, so S_FALSE passes as success; a
// caller that has to tell it from S_OK keeps the result itself, as OwnerIdOf does. The do-while
// makes the macro one statement, so it can follow an if without braces.
#define RECALC_CHECK(expr, message, operation)                     \
  do {                                                             \
    const HRESULT recalcHr_ = (expr);                              \
    if (FAILED(recalcHr_)) raise(recalcHr_, message, operation, __LINE__); \
  } while (0)
// A database call whose failure leaves the layer's error description on the thread.
#define RECALC_CHECK_DB(expr, message, operation)                        \
  do {                                                                   \
    const HRESULT recalcHr_ = (expr);                                    \
    if (FAILED(recalcHr_)) raise(recalcHr_, message, operation, __LINE__, true); \
  } while (0)

// Pairs a class id with the spelling used in error records. The id is held by address and compared
// by value in ClassName.
struct NamedClass {
  const char16_t* name;
  const CLSID* clsid;
};
// A class left out of this table is still reported, but as the digits of its GUID instead of a
// name.
const NamedClass kClassNames[] = {
    {u"CLSID_RootNode", &CLSID_RootNode},
    {u"CLSID_PlantRootNode", &CLSID_PlantRootNode},
    {u"CLSID_PlantNode", &CLSID_PlantNode},
    {u"CLSID_MachineModelNode", &CLSID_MachineModelNode},
    {u"CLSID_MachineRootNode", &CLSID_MachineRootNode},
    {u"CLSID_ElementRootNode", &CLSID_ElementRootNode},
    {u"CLSID_MachineNode", &CLSID_MachineNode},
    {u"CLSID_SegmentNode", &CLSID_SegmentNode},
    {u"CLSID_PointNode", &CLSID_PointNode},
    {u"CLSID_ElemModelNode", &CLSID_ElemModelNode},
    {u"CLSID_RetentionWave", &CLSID_RetentionWave},
    {u"CLSID_ModelVariableNode", &CLSID_ModelVariableNode},
    {u"CLSID_CalcBandsSet", &CLSID_CalcBandsSet},
    {u"CLSID_CalcBand", &CLSID_CalcBand},
    {u"CLSID_ParamRegionAbsVal", &CLSID_ParamRegionAbsVal},
    {u"CLSID_ParamRegionRelDiff", &CLSID_ParamRegionRelDiff},
    {u"CLSID_CalcPhase", &CLSID_CalcPhase},
    {u"CLSID_ParamRegionAbsDiff", &CLSID_ParamRegionAbsDiff},
    {u"CLSID_MonitoringFormulas", &CLSID_MonitoringFormulas},
    {u"CLSID_CalculatedParam", &CLSID_CalculatedParam},
    {u"CLSID_RetentionParam", &CLSID_RetentionParam},
    {u"CLSID_RetentionSpectrum", &CLSID_RetentionSpectrum},
    {u"CLSID_CalcSpectrum", &CLSID_CalcSpectrum},
    {u"CLSID_MultiChanelPointNode", &CLSID_MultiChanelPointNode},
};

// The result owns no memory, so callers pass it on by value and need no VariantClear.
VARIANT i4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

std::string utf8(const std::u16string& s) { return qx::toUtf8(s); }

// The flush puts each line out at once, also when stdout is a file or pipe with block buffering.
void trace(const std::string& line) {
  std::fputs(("SurveyDataRecalcDAO: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
  return b;
}

// The container operation of a full run, closed with 1 when the call returns.
class OperationScope {
 public:
  // Runs on each way out of the try block in Call, a throw included. mgr_ is empty when open was
  // not called or failed, so an operation that did not begin is not ended.
  ~OperationScope() {
    if (mgr_) mgr_->EndOperation(1);
  }
  void open(IObjectContainer* c) {
    qx::ComPtr<IObjectContainerOpMgr> mgr;
    // A null container, a failed query and an empty answer are one failure here. It carries
    // message id 0, which ReportError turns into kMachineFailed.
    if (!c || FAILED(c->QueryInterface(IID_IObjectContainerOpMgr, mgr.put_void())) || !mgr)
      raise(E_FAIL, 0, u"IObjectContainerOpMgr", __LINE__);
    const wstrclass::wstring name = TResLoader().w(kOperationNameId);
    qx::Bstr text(name.c_str() ? name.c_str() : u"");
    BSTR current = nullptr;
    const HRESULT hr = mgr->BeginOperation(text.get(), 1, &current);
    // Freed before the result is checked, so the raise below does not leak it; SysFreeString
    // accepts null.
    SysFreeString(current);
    if (FAILED(hr)) raise(hr, 0, u"BeginOperation", __LINE__);
    // Kept only after BeginOperation succeeded, because the destructor takes a set mgr_ as a sign
    // that there is something to end.
    mgr_ = std::move(mgr);
  }

 private:
  qx::ComPtr<IObjectContainerOpMgr> mgr_;
};

// COM membership of the worker thread. Run declares it before its try block, so the interface
// pointers local to that block are released before CoUninitialize. The result is kept instead of
// thrown, so that Run can raise it where it is caught and logged.
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~Apartment() {
    // CoUninitialize has to balance each successful CoInitializeEx, S_FALSE included, and must not
    // follow a failed one.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// One list for the process, built empty on first use; C++ lets only one thread construct the
// static while others wait.
qx::dao::MessageModules& messageModules() {
  static qx::dao::MessageModules modules{std::vector<std::u16string>{}};
  return modules;
}

}  // namespace

std::u16string ClassName(REFCLSID clsid) {
  for (const NamedClass& n : kClassNames)
    if (*n.clsid == clsid) return n.name;
  // The GUID without braces takes 36 characters and the terminator, so 40 bytes hold it.
  char b[40];
  std::snprintf(b, sizeof b, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
                clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return qx::toUtf16(b);
}

// Gives the text of one log record, for example (recalc.cpp:12) "Execute" (), where the last
// brackets hold the detail and stay empty if none was set. With an error description from the
// database layer, that text in square brackets takes the place of the quoted operation.
std::u16string RecordText(const CHResError& e) {
  std::string file = e.file ? e.file : "";
  // Either separator is accepted: in src/recalc.cpp the last one is at index 3, and the text from
  // index 4 on remains.
  if (const size_t at = file.find_last_of("\\/"); at != std::string::npos) file = file.substr(at + 1);
  std::u16string operation;
  if (e.useErrorInfo) {
    IErrorInfo* info = nullptr;
    // GetErrorInfo reads the calling thread's error object and clears it, so this must run on the
    // thread where the call failed, and a second call for the same failure would find nothing. It
    // answers S_FALSE when there is none.
    if (GetErrorInfo(0, &info) == S_OK && info) {
      BSTR d = nullptr;
      if (SUCCEEDED(info->GetDescription(&d)) && d && *d) operation = u"[" + std::u16string(d) + u"]";
      SysFreeString(d);
      info->Release();
    }
  }
  // Reached with no error info wanted, none present, or an empty description, so the record still
  // names the operation.
  if (operation.empty()) operation = u"\"" + e.operation + u"\"";
  return u"(" + qx::toUtf16(file) + u":" + qx::toUtf16(std::to_string(e.line)) + u") " + operation + u" (" +
         e.detail + u")";
}

// ---- the object ----

CSurveyDataRecalcDAO_Impl::CSurveyDataRecalcDAO_Impl(IUnknown* outer) : TUnknownT(outer) {}

CSurveyDataRecalcDAO_Impl::~CSurveyDataRecalcDAO_Impl() {
  // The join comes first: destroying a joinable std::thread ends the process through
  // std::terminate, and Run works with the members released below.
  if (thread_.joinable()) thread_.join();
  list_ = nullptr;
  {
    std::lock_guard lock(eventLock_);
    handler_ = nullptr;
  }
  writer_ = nullptr;
  reader_ = nullptr;
}

// Both recalculation ids are answered with the same IQXPL_InspectionDataRecalculating2 pointer.
// Ids not known here go to the base class.
HRESULT CSurveyDataRecalcDAO_Impl::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IQXPL_InspectionDataRecalculating || riid == IID_IQXPL_InspectionDataRecalculating2)
    return ReturnInterface(static_cast<IQXPL_InspectionDataRecalculating2*>(this), ppv);
  if (riid == IID_IAgregateableObjectConfig)
    return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  if (riid == IID_IEventSource) return ReturnInterface(static_cast<IEventSource*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void CSurveyDataRecalcDAO_Impl::FinalRelease() {
  // The worker must have ended before the engine, the factory and the container are given up,
  // since Run uses all of them.
  if (thread_.joinable()) thread_.join();
  engine_ = nullptr;
  factory_ = nullptr;
  {
    std::lock_guard lock(statusLock_);
    attached_ = nullptr;
    container_ = nullptr;
  }
  TUnknownT::FinalRelease();
}

// The old container is dropped before the argument is looked at, so a null or unsuitable one
// leaves none set, and Call then refuses to run. A run in progress is not affected, as Run holds
// its own reference.
HRESULT CSurveyDataRecalcDAO_Impl::SetContainer(IObjectContainer* container) {
  std::lock_guard lock(statusLock_);
  container_ = nullptr;
  if (!container) return E_INVALIDARG;
  return container->QueryInterface(IID_IObjectContainer, container_.put_void());
}

// Follows the same rule as SetContainer. Without an attached object Run raises E_UNEXPECTED, and
// ReportError can write only the trace line, not an event record.
HRESULT CSurveyDataRecalcDAO_Impl::SetObject(IUnknownContainerObject* object) {
  std::lock_guard lock(statusLock_);
  attached_ = nullptr;
  if (!object) return E_INVALIDARG;
  return object->QueryInterface(IID_IUnknownContainerObject, attached_.put_void());
}

HRESULT CSurveyDataRecalcDAO_Impl::Advise(IEventHandler* handler, DWORD* cookie, DWORD, IUnknown*) {
  std::lock_guard lock(eventLock_);
  if (handler_) return S_OK;  // the first handler stays
  if (!handler) return E_INVALIDARG;
  HRESULT hr = handler->QueryInterface(IID_IEventHandler, handler_.put_void());
  if (FAILED(hr)) return hr;
  // There is at most one handler, so the cookie is a constant and Unadvise does not look at the
  // one it is given.
  if (cookie) *cookie = 1;
  return S_OK;
}

HRESULT CSurveyDataRecalcDAO_Impl::Unadvise(DWORD) {
  std::lock_guard lock(eventLock_);
  handler_ = nullptr;
  return S_OK;
}

// The three values change under one lock, so GetStatus cannot see the percent of one state with
// the step of another.
void CSurveyDataRecalcDAO_Impl::SetStatusFields(HRESULT result, LONG percent, const char16_t* step) {
  std::lock_guard lock(statusLock_);
  result_ = result;
  percent_ = percent;
  step_ = step;
}

// Reports the last state set, with the percent and step packed in an IntEnum object. Only 0 and
// 100 are ever stored as percent here; progress in between goes to the event handler through
// SendStatus. A run that failed keeps the E_UNEXPECTED, 0 and "init" which Call set at its start.
HRESULT CSurveyDataRecalcDAO_Impl::GetStatus(BOOL* succeeded, HRESULT* result, REFIID iid, void** status) {
  if (!succeeded || !result || !status) return E_INVALIDARG;
  LONG percent = 0;
  std::u16string step;
  {
    std::lock_guard lock(statusLock_);
    *succeeded = result_ == S_OK;
    *result = result_;
    percent = percent_;
    step = step_;
  }
  // The lock is released by now; the COM calls below work on the local copies of percent and step.
  qx::ComPtr<IIntEnum> e;
  HRESULT hr = CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, e.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = e->SetValue(static_cast<ULONG>(percent))) ||
      FAILED(hr = e->SetDescription(reinterpret_cast<LPWSTR>(step.data()))))
    return hr;
  // The caller gets a reference of its own through this query; the local pointer gives up the
  // first one on return.
  return e->QueryInterface(iid, status);
}

// ---- the calls ----

HRESULT CSurveyDataRecalcDAO_Impl::Recalculate_TimeInterval(const FILETIME* start, const FILETIME* end) {
  return Call("Recalculate_TimeInterval", false, false, start, end, nullptr);
}
HRESULT CSurveyDataRecalcDAO_Impl::Recalculate_MachineEvents(IUnknown* events) {
  return Call("Recalculate_MachineEvents", false, true, nullptr, nullptr, events);
}
HRESULT CSurveyDataRecalcDAO_Impl::RecalculateRegions_TimeInterval(const FILETIME* start, const FILETIME* end) {
  return Call("RecalculateRegions_TimeInterval", true, false, start, end, nullptr);
}
HRESULT CSurveyDataRecalcDAO_Impl::RecalculateRegions_MachineEvents(IUnknown* events) {
  return Call("RecalculateRegions_MachineEvents", true, true, nullptr, nullptr, events);
}

// Common body of the four calls. regionsOnly leaves out loading, calculating and saving, so only
// the regions are recalculated; listed takes the inspections from events instead of a time
// interval. The answer covers the checks and the start of the thread: a failure inside Run is
// logged there and shows in GetStatus, while this still returns S_OK.
HRESULT CSurveyDataRecalcDAO_Impl::Call(const char* name, bool regionsOnly, bool listed, const FILETIME* start,
                                        const FILETIME* end, IUnknown* events) {
  if (!listed) trace(name);
  // Held until the worker has been joined, so a second caller waits for the whole run before it
  // starts its own.
  std::lock_guard run(runLock_);
  if (listed && !events) return E_INVALIDARG;
  if (running_) return E_ABORT;
  qx::ComPtr<IObjectContainer> container;
  {
    std::lock_guard lock(statusLock_);
    // A copy is taken so that the calls on the container below are made without holding
    // statusLock_.
    container = container_;
  }
  try {
    // Outside analysis mode the calculated objects and regions compute nothing: such a run would
    // report success with the values unchanged and the alarm states reset.
    DWORD mode = 0;
    qx::ComPtr<IContainerMode> m;
    if (!container || FAILED(container->QueryInterface(IID_IContainerMode, m.put_void())) || !m ||
        FAILED(m->getMode(&mode)))
      mode = 0;
    if (mode != F_MODE_ANALYSIS) {
      // Set before the raise, because otherwise GetStatus would go on reporting the success of an
      // earlier run after this one was refused.
      SetStatusFields(E_UNEXPECTED, 0, u"init");
      raise(E_UNEXPECTED, kProgram, u"IContainerMode::getMode", __LINE__);
    }
    // Declared inside the try block, so the container operation is ended before the handler below
    // writes its record, and on success only after the worker has been joined.
    OperationScope operation;
    if (!regionsOnly) operation.open(container.get());
    {
      std::lock_guard lock(statusLock_);
      // The result is a failure from the start and becomes S_OK only at the end of Run, so a run
      // that stops anywhere in between does not read as a success.
      result_ = E_UNEXPECTED;
      percent_ = 0;
      step_ = u"init";
      regionsOnly_ = regionsOnly;
    }
    // InspectionsOf decides by this pointer alone, so the list of an earlier listed run has to go
    // before an interval run begins.
    list_ = nullptr;
    if (!listed) {
      // A null bound leaves that side of the interval open. The value is copied, so the caller's
      // FILETIME is not needed afterwards.
      start_ = start ? std::optional<FILETIME>(*start) : std::nullopt;
      end_ = end ? std::optional<FILETIME>(*end) : std::nullopt;
    } else {
      // The bounds of an earlier interval run are no part of a listed one.
      start_.reset();
      end_.reset();
      RECALC_CHECK(events->QueryInterface(IID_IIntArray, list_.put_void()), kProgram, u"IIntArray");
    }
    if (thread_.joinable()) thread_.join();
    // Set before the thread starts. Set afterwards, it could overwrite the false of a worker that
    // had already finished and stay true for good.
    running_ = true;
    try {
      thread_ = std::thread([this] {
        Run();
        running_ = false;
      });
    } catch (const std::system_error& e) {
      running_ = false;
      // An error code of 0 is replaced by EAGAIN, so that the value converted is always a real
      // error.
      raise(qx::hresultFromErrno(e.code().value() ? e.code().value() : EAGAIN), kThreadStart, u"CreateThread",
            __LINE__);
    }
    // The calling thread blocks here for the whole run; the thread gives the work its own COM
    // apartment, not a return to the caller in the meantime.
    thread_.join();
  } catch (const CHResError& e) {
    ReportError(e);
    return e.hr;
  }
  return S_OK;
}

// Prepares the tools, finds the machines and passes over them one after the other. The factory and
// the script engine are kept for later runs, while the reader and writer are made anew each time.
// Any CHResError ends the run, is logged here and becomes the return value.
HRESULT CSurveyDataRecalcDAO_Impl::Run() {
  trace("Run started");
  Apartment apartment;
  HRESULT out = S_OK;
  try {
    RECALC_CHECK(apartment.result(), kSystem, u"CoInitializeEx");
    {
      std::lock_guard lock(statusLock_);
      // The run works on its own references from here on, so SetContainer or SetObject called
      // meanwhile cannot change its target.
      c_ = container_;
      object_ = attached_;
    }
    if (!object_ || !c_) raise(E_UNEXPECTED, kObjectInfo, u"GetObjectInfo", __LINE__);
    qx::ObjInfoHolder self;
    RECALC_CHECK(object_->GetObjectInfo(kObjectInfoMask, self.get()), kObjectInfo, u"GetObjectInfo");
    // The call can succeed without giving a record, and the id below is read from element 0.
    if (!self->aObjectId || !self->nCount) raise(E_UNEXPECTED, kObjectInfo, u"GetObjectInfo", __LINE__);
    const OBJID attachedId = self->aObjectId[0];
    qx::ComPtr<IObjectContainerGlobals> globals;
    RECALC_CHECK(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), kProgram,
                 u"IObjectContainerGlobals");
    if (!factory_)
      RECALC_CHECK(globals->OpenGlobalObject(CLSID_Archive, IID_IARV_ADODB_Factory, factory_.put_void()), kOpen,
                   u"OpenGlobalObject");
    if (!regionsOnly_ && !engine_) {
      // Held in a local until Initialize succeeds; an engine that failed to initialize is thus not
      // kept in engine_ and taken for a ready one by the next run.
      qx::ComPtr<IQXScriptEngineMgr> engine;
      RECALC_CHECK(CoCreateInstance(CLSID_QXScriptEngine, nullptr, CLSCTX_ALL, IID_IQXScriptEngineMgr,
                                    engine.put_void()),
                   kScriptCreate, u"CoCreateInstance(CLSID_QXScriptEngine)");
      RECALC_CHECK(engine->Initialize(LIBID_ZeltDict_AutomationObjectsLib, 1, 0, GetUserDefaultLCID()), 0,
                   u"IQXScriptEngineMgr::Initialize");
      engine_ = std::move(engine);
    }
    // The old pair is dropped first, so nothing registered or loaded by an earlier run, a failed
    // one included, is carried into this one.
    writer_ = nullptr;
    reader_ = nullptr;
    RECALC_CHECK(CoCreateInstance(CLSID_QXPL_InspectionDataReader, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IQXPL_InspectionDataReader2, reader_.put_void()),
                 kReaderCreate, u"CoCreateInstance(CLSID_QXPL_InspectionDataReader)");
    RECALC_CHECK(CoCreateInstance(CLSID_QXPL_InspectionDataWriter, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IQXPL_InspectionDataWriter, writer_.put_void()),
                 kWriterCreate, u"CoCreateInstance(CLSID_QXPL_InspectionDataWriter)");
    RECALC_CHECK_DB(reader_->setConnection(factory_.get()), kReaderInit, u"IQXPL_InspectionDataReader::setConnection");
    RECALC_CHECK_DB(writer_->setConnection(factory_.get()), kWriterInit, u"IQXPL_InspectionDataWriter::setConnection");
    GUID cls{};
    RECALC_CHECK(c_->GetObjectClass(&attachedId, &cls), kContainerCall, u"GetObjectClass");
    std::vector<OBJID> machines;
    // A machine is handled itself; for any other class the machines below it are searched, and
    // finding none is an error, not an empty success.
    if (cls == CLSID_MachineNode) {
      machines.push_back(attachedId);
    } else {
      qx::ObjInfoHolder found;
      RECALC_CHECK(c_->FindSubChildren(&attachedId, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID, found.get()),
                   kSearch, u"FindSubChildren");
      if (found->aObjectId) machines.assign(found->aObjectId, found->aObjectId + found->nCount);
      if (machines.empty()) raise(E_INVALIDARG, kInvalidParent, u"FindSubChildren(CLSID_MachineNode)", __LINE__);
    }
    for (const OBJID& machine : machines) {
      try {
        RecalcMachine(machine);
      } catch (CHResError& e) {
        // The exception is caught by reference and rethrown as the same object, so the id given
        // here reaches the handler below. The first failing machine ends the run: later machines
        // are not handled and the closing steps are skipped.
        if (!e.messageId) e.messageId = kMachineFailed;
        throw;
      }
    }
    // Runs once, after the last machine; a failure here still keeps the status from becoming
    // "done".
    DeleteDuplicatedValues();
    SetStatusFields(S_OK, 100, u"done");
  } catch (const CHResError& e) {
    ReportError(e);
    out = e.hr;
  }
  trace("Run ended " + hex(out));
  // Released while the apartment still exists, since its destructor runs only on return.
  c_ = nullptr;
  object_ = nullptr;
  return out;
}

// Writes the record to the event log of the attached object, which needs the object's path, and
// the trace line in any case. It reports no failure of its own, so callers can use it inside a
// catch block.
void CSurveyDataRecalcDAO_Impl::ReportError(const CHResError& e) {
  // Built before any other COM call, because RecordText reads the thread's error object and a
  // later call could replace it.
  const std::u16string text = RecordText(e);
  qx::ComPtr<IUnknownContainerObject> attached;
  {
    std::lock_guard lock(statusLock_);
    attached = attached_;
  }
  if (attached) {
    qx::ObjInfoHolder info;
    if (SUCCEEDED(attached->GetObjectInfo(F_OBJINFO_PATH, info.get())) && info->pszNames) {
      qx::dao::EvData record(e.hr, e.messageId ? e.messageId : kMachineFailed, kSourceId);
      record.text = text;
      record.WriteToLog(attached.get(), info->pszNames, messageModules(), 0);  // its failure is ignored
    }
  }
  const wstrclass::wstring system = TResLoader().SystemMessageText(static_cast<DWORD>(e.hr));
  trace(utf8(text) + " hr=" + hex(e.hr) + " " + utf8(system.c_str() ? system.c_str() : u""));
}

// Sends the percent and the machine's id to the handler. Without a handler it succeeds, so a run
// needs no listener; a failure answered by the handler is raised by RecalcMachine and ends the
// run.
HRESULT CSurveyDataRecalcDAO_Impl::SendStatus(DWORD percent, const OBJID& machine) {
  std::lock_guard lock(eventLock_);
  if (!handler_) return S_OK;
  qx::ComPtr<IObjidScalar> scalar;
  HRESULT hr = CoCreateInstance(CLSID_ObjidScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IObjidScalar, scalar.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = scalar->SetValue(&machine))) return hr;
  qx::ComPtr<IEventHandler> handler = handler_;
  return handler->EvDataChanged(nullptr, percent, scalar.get());
}

// ---- the pass over one machine ----

std::vector<LONG> CSurveyDataRecalcDAO_Impl::InspectionsOf(const OBJID& machine) {
  std::vector<LONG> list;
  if (!list_) {
    // With no list given, the inspections inside the bounds are taken in order of time.
    RECALC_CHECK(GetInspectionList(machine, list, false, true), kInspectionList, u"GetInspectionList");
    return list;
  }
  // Of the listed inspections only the machine's own: another machine's would get this machine's
  // values and region states.
  std::vector<LONG> own;
  RECALC_CHECK(GetInspectionList(machine, own, false, false), kInspectionList, u"GetInspectionList");
  // The machine's own inspections, fetched without bounds, serve only for the lookup below; the
  // result keeps the order and the repeats of the caller's list.
  const std::unordered_set<LONG> mine(own.begin(), own.end());
  const ULONG n = list_->GetCount();
  const ULONG* ids = list_->Ary();
  for (ULONG i = 0; i < n && ids; ++i)
    if (mine.count(static_cast<LONG>(ids[i]))) list.push_back(static_cast<LONG>(ids[i]));
  return list;
}

// Works in three stages. It collects the machine's objects and registers their settings with the
// reader or writer; it then loads, calculates, saves and clears for one inspection after the
// other; last, if the newest inspection was among the work, it rebuilds the alarm states from it.
void CSurveyDataRecalcDAO_Impl::RecalcMachine(const OBJID& machine) {
  RECALC_CHECK(SendStatus(0, machine), kNotify, u"SendStatus");
  qx::ObjInfoHolder self;
  RECALC_CHECK(object_->GetObjectInfo(F_OBJINFO_OBJID, self.get()), kObjectInfo, u"GetObjectInfo");
  // The machine's own model: the one below the machine (the one below the attached object could
  // be another machine's).
  qx::ObjInfoHolder models;
  RECALC_CHECK(c_->FindSubChildren(&machine, &CLSID_MachineModelNode, nullptr, 0, F_OBJINFO_OBJID, models.get()),
               kSearch, u"FindSubChildren(CLSID_MachineModelNode)");
  // A machine without a model has nothing to calculate and is passed over without an error.
  if (!models->aObjectId || !models->nCount) return;
  qx::ComPtr<IObjectInterface> model;
  RECALC_CHECK(c_->OpenObject(&models->aObjectId[0], nullptr, IID_IObjectInterface, model.put_void(), 0), kOpen,
               u"OpenObject");
  qx::ComPtr<IQXPL_ContainerObject_CalculateInspData> calculator;
  RECALC_CHECK(model->GetObjectInterface(CLSID_CalculateMachineParamsDAO, IID_IQXPL_ContainerObject_CalculateInspData,
                                         calculator.put_void()),
               kCalculator, u"GetObjectInterface(CLSID_CalculateMachineParamsDAO)");
  const std::vector<LONG> list = InspectionsOf(machine);
  if (list.empty()) {
    // The handler still gets its 100 for a machine with no inspection to handle.
    RECALC_CHECK(SendStatus(100, machine), kNotify, u"SendStatus");
    return;
  }
  ObjectMap waves, spectra, phases, params, bandSets, calculated, storedBands, computedBands;
  // Emptied before the lists below fill it. With entries of the machine before left in, they would
  // be registered with the writer again after each inspection of this one.
  registered_.clear();
  if (!regionsOnly_) {
    // The last argument selects the use: 1 registers the setting with the reader, 2 with the
    // writer together with its owner, and 0 only opens the objects, whose values are neither read
    // nor written here.
    RECALC_CHECK(GetParamList(machine, CLSID_RetentionWave, waves, 1), kParamList, u"GetParamList");
    RECALC_CHECK(GetParamList(machine, CLSID_RetentionSpectrum, spectra, 1), kParamList, u"GetParamList");
    RECALC_CHECK(GetParamList(machine, CLSID_CalcPhase, phases, 1), kParamList, u"GetParamList");
    RECALC_CHECK(GetParamList(machine, CLSID_RetentionParam, params, 1), kParamList, u"GetParamList");
    RECALC_CHECK(GetParamList(machine, CLSID_CalcBandsSet, bandSets, 0), kParamList, u"GetParamList");
    RECALC_CHECK(GetParamList(machine, CLSID_CalculatedParam, calculated, 2), kParamList, u"GetParamList");
  }
  RECALC_CHECK(GetBandList(machine, CLSID_CalcBand, storedBands, computedBands), kBandList, u"GetBandList");
  RECALC_CHECK(SendStatus(1, machine), kNotify, u"SendStatus");
  // Percents 2 .. 99 shared among the inspections: a whole step each while each gets one, in
  // proportion past 98 inspections (the step of 0 stayed at 1 % to the end).
  const size_t count = list.size();
  // With 4 inspections the step is 98 / 4 = 24, and the percents sent are 25, 49, 73 and 97. With
  // 200 the step is 0 and the proportional form applies: 50 after 100 inspections, 99 after all
  // 200.
  const DWORD step = static_cast<DWORD>(98 / count);
  auto percentAfter = [&](size_t done) {
    return step > 0 ? static_cast<DWORD>(done) * step + 1 : static_cast<DWORD>(1 + done * 98 / count);
  };
  size_t done = 0;
  for (const LONG id : list) {
    if (!regionsOnly_) {
      // Stored values must be in the objects before anything is calculated from them, and band
      // sets are calculated before the computed bands. The formulas come last, then the results
      // are handed to the writer.
      RECALC_CHECK_DB(reader_->ReadFromDb(id), kRead, u"IQXPL_InspectionDataReader::ReadFromDb");
      RECALC_CHECK(LoadInspData(CLSID_RetentionWave, waves), kLoad, u"LoadInspData");
      RECALC_CHECK(LoadInspData(CLSID_RetentionSpectrum, spectra), kLoad, u"LoadInspData");
      RECALC_CHECK(LoadInspData(CLSID_CalcPhase, phases), kLoad, u"LoadInspData");
      RECALC_CHECK(LoadInspData(CLSID_RetentionParam, params), kLoad, u"LoadInspData");
      RECALC_CHECK(LoadInspData(CLSID_CalcBand, storedBands), kLoad, u"LoadInspData");
      RECALC_CHECK(CalcInspData(CLSID_CalcBandsSet, bandSets), kCalc, u"CalcInspData");
      RECALC_CHECK(CalcInspData(CLSID_CalcBand, computedBands), kCalc, u"CalcInspData");
      // A formula that fails has logged its own entry and answers success; a failure here is the
      // calculation's own (no formulas node or parameter could calculate), reported, not "done".
      RECALC_CHECK(calculator->calculateInspData(engine_.get()), kCalc, u"calculateInspData");
      RECALC_CHECK(SaveInspData(CLSID_CalcBand, computedBands), kSave, u"SaveInspData");
      RECALC_CHECK(SaveInspData(CLSID_CalculatedParam, calculated), kSave, u"SaveInspData");
      // SaveInspData only gives the values to the writer; this call stores them for the
      // inspection.
      RECALC_CHECK(writer_->WriteToDb(id), kWrite, u"IQXPL_InspectionDataWriter::WriteToDb");
    }
    // The one step shared by both kinds of run. In a full run it follows WriteToDb, so the new
    // values have been written by then.
    RECALC_CHECK(writer_->RecalcRegions(id), kWrite, u"IQXPL_InspectionDataWriter::RecalcRegions");
    if (!regionsOnly_) {
      // The work set keeps every value given until it is emptied: kept over the inspections, a
      // value a later inspection does not compute would be saved for it, and each save would read
      // all the values of the inspections before.
      RECALC_CHECK(writer_->clearInspData(), kReset, u"IQXPL_InspectionDataWriter::clearInspData");
      // The registrations are made again after each clear, from the list kept for this machine. It
      // holds a setting once per class, as the list methods skip repeats.
      for (const Registration& reg : registered_)
        RECALC_CHECK(writer_->RegisterDbObject(&reg.cls, reg.setting, reg.owner), kWriterRegister,
                     u"IQXPL_InspectionDataWriter::RegisterDbObject");
    }
    // Results are cleared so that one the next inspection does not compute is not saved for it.
    // The loaded objects need no clearing, since LoadInspData sets or clears each of them anew.
    RECALC_CHECK(ClearInspData(CLSID_CalcBandsSet, bandSets), kReset, u"ClearInspData");
    RECALC_CHECK(ClearInspData(CLSID_CalcBand, computedBands), kReset, u"ClearInspData");
    RECALC_CHECK(ClearInspData(CLSID_CalculatedParam, calculated), kReset, u"ClearInspData");
    ++done;
    RECALC_CHECK(SendStatus(percentAfter(done), machine), kNotify, u"SendStatus");
  }
  // No registrations follow this clear: the next machine makes its own.
  RECALC_CHECK(writer_->clearInspData(), kReset, u"IQXPL_InspectionDataWriter::clearInspData");
  RECALC_CHECK(reader_->clearInspData(), kReset, u"IQXPL_InspectionDataReader::clearInspData");
  std::vector<LONG> latest;
  RECALC_CHECK(GetInspectionList(machine, latest, true, false), kInspectionList, u"GetInspectionList");
  // The states show the newest inspection, so they are touched only if it was the last one
  // handled. With inspections 7, 8 and 9 and an interval that ends at 8, list.back() is 8 and
  // latest holds 9, and the states stay. The list cannot be empty here.
  if (!latest.empty() && latest.front() == list.back()) {
    qx::ComPtr<IObjectState> state;
    RECALC_CHECK(c_->QueryInterface(IID_IObjectState, state.put_void()), kProgram, u"IObjectState");
    // The old states go before the regions are calculated; dropped afterwards, this would wipe
    // whatever the calculations had set.
    RECALC_CHECK(DropState(state.get(), machine, false, 0), kDropState, u"DropState");
    ObjectMap absVal, absDiff, relDiff;
    // The region settings are registered here, after the reader was cleared and before it reads
    // the inspection again.
    RECALC_CHECK(GetParamList(machine, CLSID_ParamRegionAbsVal, absVal, 1), kParamList, u"GetParamList");
    RECALC_CHECK(GetParamList(machine, CLSID_ParamRegionAbsDiff, absDiff, 1), kParamList, u"GetParamList");
    RECALC_CHECK(GetParamList(machine, CLSID_ParamRegionRelDiff, relDiff, 1), kParamList, u"GetParamList");
    RECALC_CHECK_DB(reader_->ReadFromDb(latest.front()), kRead, u"IQXPL_InspectionDataReader::ReadFromDb");
    RECALC_CHECK(LoadInspData(CLSID_ParamRegionAbsVal, absVal), kLoad, u"LoadInspData");
    RECALC_CHECK(LoadInspData(CLSID_ParamRegionAbsDiff, absDiff), kLoad, u"LoadInspData");
    RECALC_CHECK(LoadInspData(CLSID_ParamRegionRelDiff, relDiff), kLoad, u"LoadInspData");
    RECALC_CHECK(CalcInspData(CLSID_ParamRegionAbsVal, absVal), kAlarms, u"CalcInspData");
    RECALC_CHECK(CalcInspData(CLSID_ParamRegionAbsDiff, absDiff), kAlarms, u"CalcInspData");
    RECALC_CHECK(CalcInspData(CLSID_ParamRegionRelDiff, relDiff), kAlarms, u"CalcInspData");
    // Comes last, because it takes the states below each parent as they stand.
    RECALC_CHECK(SetState(state.get(), machine, 0), kSetState, u"SetState");
  }
  RECALC_CHECK(SendStatus(100, machine), kNotify, u"SendStatus");
}

// Returns the database identity kept in the object's tag. With viaLinkSource a link gives the
// identity of its source, so several links of one source share one setting id; an object for which
// GetLinkSource does not answer S_OK gives its own.
LONG CSurveyDataRecalcDAO_Impl::DbIdOf(const OBJID& object, bool viaLinkSource) {
  OBJID source = object;
  OBJID linked{};
  if (viaLinkSource && c_->GetLinkSource(&object, &linked, FALSE) == S_OK) source = linked;
  qx::ObjInfoHolder info;
  RECALC_CHECK(c_->GetObjectsInfo(&source, 1, kDbIdMask, info.get()), kObjectInfo, u"GetObjectsInfo");
  if (!info->aTag || !info->nCount) raise(E_INVALIDARG, kProgram, u"GetObjectsInfo", __LINE__);
  return static_cast<LONG>(info->aTag[0]);
}

LONG CSurveyDataRecalcDAO_Impl::OwnerIdOf(const OBJID& object, REFCLSID ownerClass) {
  OBJID owner{};
  const HRESULT hr = c_->FindSubParent(&object, &ownerClass, nullptr, &owner);
  if (FAILED(hr)) raise(hr, kSearch, u"FindSubParent", __LINE__);
  // A success code other than S_OK means that no parent of the class was found. It is turned into
  // a failure code, since the raised value is also what the caller returns.
  if (hr != S_OK) raise(E_INVALIDARG, kProgram, u"FindSubParent", __LINE__);
  return DbIdOf(owner, false);
}

// Gives one key per object, in the order of the input. For settings 5, 5 and 7, with the first two
// below elements 11 and 12, the counts are 2 and 1, and the keys become 5 with copy 11, 5 with
// copy 12, and 7 with copy 0.
std::vector<ObjectKey> CSurveyDataRecalcDAO_Impl::KeysOf(const OBJID* objects, DWORD n) {
  std::vector<ObjectKey> keys(n);
  std::unordered_map<LONG, DWORD> count;
  for (DWORD i = 0; i < n; ++i) {
    keys[i].setting = DbIdOf(objects[i], true);
    ++count[keys[i].setting];
  }
  // A setting the machine holds more than once: each copy of an element model keeps its own
  // object, told apart by the copy's sub-machine.
  std::unordered_map<LONG, std::unordered_set<LONG>> copies;
  for (DWORD i = 0; i < n; ++i) {
    // A setting that occurs once needs no copy, which also saves the search for its parent.
    if (count[keys[i].setting] < 2) continue;
    OBJID element{};
    const HRESULT hr = c_->FindSubParent(&objects[i], &CLSID_ElemModelNode, nullptr, &element);
    if (FAILED(hr)) raise(hr, kSearch, u"FindSubParent", __LINE__);
    // An object outside any element keeps copy 0. The set then contains 0, and the loop below
    // takes the copy away from all keys of that setting. The same happens when both objects lie in
    // one element, as the set has a single entry.
    if (hr == S_OK) keys[i].copy = DbIdOf(element, false);
    copies[keys[i].setting].insert(keys[i].copy);
  }
  // Objects of one setting not in different copies are one object, as before.
  for (ObjectKey& key : keys)
    if (const auto it = copies.find(key.setting); it != copies.end() && (it->second.size() < 2 || it->second.count(0)))
      key.copy = 0;
  return keys;
}

namespace {

// An inner operation: a failure is written with the class in its detail and answered.
template <class F>
HRESULT guarded(CSurveyDataRecalcDAO_Impl* self, void (CSurveyDataRecalcDAO_Impl::*report)(const CHResError&),
                const CLSID* cls, F body) {
  try {
    body();
    return S_OK;
  } catch (CHResError& e) {
    // The class is put in before the record is written. Operations that handle no single class
    // pass null and leave the detail as it is.
    if (cls) e.detail = u"clsid=" + ClassName(*cls);
    (self->*report)(e);
    // The caller checks this code and raises again with the id of its own step, so one cause can
    // appear in the log first as the inner record and then as the outer one.
    return e.hr;
  }
}

}  // namespace

// Variadic because the body contains commas outside parentheses, which the preprocessor would
// otherwise take for argument separators. The lambda captures by reference, so results go straight
// into the caller's variables.
#define RECALC_GUARDED(cls, ...) guarded(this, &CSurveyDataRecalcDAO_Impl::ReportError, cls, [&] __VA_ARGS__)

// Reads inspection ids of one machine from the database. lastOnly gives at most one, the newest;
// withBounds applies the interval of the run. The list is emptied first, so after a failure it
// holds only what was read before it.
HRESULT CSurveyDataRecalcDAO_Impl::GetInspectionList(const OBJID& machine, std::vector<LONG>& list, bool lastOnly,
                                                     bool withBounds) {
  list.clear();
  return RECALC_GUARDED(nullptr, {
    const LONG machineId = DbIdOf(machine, true);
    qx::ComPtr<IUnknown> connection;
    RECALC_CHECK_DB(factory_->CreateConnection(IID_IUnknown, connection.put_void()), kDatabase, u"createConnection");
    struct Closer {
      IUnknown* c;
      // Closes the connection on each way out, a raise included. The pointer is borrowed, which
      // works because connection is declared earlier and so outlives this object; the command and
      // recordset, declared later, are released before the close.
      ~Closer() {
        qx::ComPtr<Connection15> conn;
        if (c && SUCCEEDED(c->QueryInterface(IID_Connection15, conn.put_void())) && conn) conn->Close();
      }
    } closer{connection.get()};
    qx::ComPtr<_Command> cmd;
    RECALC_CHECK_DB(factory_->CreateCommand(IID__Command, cmd.put_void()), kDatabase, u"createCommand");
    VARIANT active;
    VariantInit(&active);
    active.vt = VT_UNKNOWN;
    active.punkVal = connection.get();  // borrowed: the command takes its own reference
    RECALC_CHECK_DB(cmd->put_ActiveConnection(active), kDatabase, u"ActiveConnection");
    qx::ComPtr<Parameters> params;
    RECALC_CHECK_DB(cmd->get_Parameters(params.put()), kDatabase, u"Parameters");
    const auto append = [&](const char16_t* name, DataTypeEnum type, LONG size, VARIANT value) {
      qx::Bstr n(name);
      qx::ComPtr<_Parameter> p;
      RECALC_CHECK_DB(cmd->CreateParameter(n.get(), type, adParamInput, size, value, p.put()), kDatabase,
                      u"CreateParameter");
      // The question marks are matched by position, so parameters must be appended in the order in
      // which they stand in the text: the machine first, then the start, then the end.
      RECALC_CHECK_DB(params->Append(p.get()), kDatabase, u"Append");
    };
    append(u"MACHINE_ID", adInteger, 4, i4(machineId));
    std::u16string text;
    // Inspections at one time come in the order they were made (their identities): the latest
    // is the one made last, and it is the last of the full list, on either backend.
    if (lastOnly) {
      text = u"SELECT MACHINE_EVENT_ID FROM TMACHINE_EVENTS WHERE MACHINE_ID = ? "
             u"ORDER BY EVENT_TIME DESC, MACHINE_EVENT_ID DESC LIMIT 1";
    } else {
      text = u"SELECT MACHINE_EVENT_ID FROM TMACHINE_EVENTS WHERE MACHINE_ID = ? ";
      for (const std::optional<FILETIME>* bound : {&start_, &end_}) {
        // An absent bound adds neither text nor a parameter, which keeps the two in step. Both
        // comparisons include the bound itself.
        if (!withBounds || !bound->has_value()) continue;
        text += bound == &start_ ? u"AND EVENT_TIME >= ? " : u"AND EVENT_TIME <= ? ";
        // The bound's ticks as they are: a date holds whole seconds, which moved a bound within
        // a second of an inspection to the other side of it.
        const uint64_t ticks = (uint64_t{(*bound)->dwHighDateTime} << 32) | (*bound)->dwLowDateTime;
        // The column is compared as a signed 64-bit number. From 2^63 on, that is from a high part
        // of 0x80000000, the ticks would turn negative and select the wrong rows.
        if (ticks >= (uint64_t{1} << 63)) raise(E_INVALIDARG, kDatabase, u"EVENT_TIME", __LINE__);
        VARIANT time;
        VariantInit(&time);
        time.vt = VT_I8;
        time.llVal = static_cast<LONGLONG>(ticks);
        append(u"EVENT_TIME", adBigInt, 8, time);
      }
      text += u"ORDER BY EVENT_TIME, MACHINE_EVENT_ID";
    }
    qx::Bstr sql(text.c_str());
    RECALC_CHECK_DB(cmd->put_CommandText(sql.get()), kDatabase, u"CommandText");
    qx::ComPtr<_Recordset> rs;
    RECALC_CHECK_DB(cmd->Execute(nullptr, nullptr, adCmdText, rs.put()), kDatabase, u"Execute");
    qx::ComPtr<Fields> fields;
    qx::ComPtr<Field> field;
    RECALC_CHECK_DB(rs->get_Fields(fields.put()), kDatabase, u"Fields");
    RECALC_CHECK_DB(fields->get_Item(i4(0), field.put()), kDatabase, u"Fields.Item");
    VARIANT_BOOL eof = VARIANT_FALSE;
    for (;;) {
      // Tested before the first read, since an empty recordset has no current row; the list then
      // stays empty and the call succeeds.
      RECALC_CHECK_DB(rs->get_EOF(&eof), kDatabase, u"EOF");
      if (eof) break;
      VARIANT v, l;
      VariantInit(&v);
      VariantInit(&l);
      // The Field object was fetched once and follows the current row, so it gives a new value
      // after each MoveNext.
      RECALC_CHECK_DB(field->get_Value(&v), kDatabase, u"Value");
      const HRESULT hr = VariantChangeType(&l, &v, 0, VT_I4);
      // Cleared before the check, so a failed conversion does not leak the value. A NULL id cannot
      // be converted to an integer and is raised here.
      VariantClear(&v);
      if (FAILED(hr)) raise(hr, kDatabase, u"MACHINE_EVENT_ID", __LINE__);
      list.push_back(l.lVal);
      RECALC_CHECK_DB(rs->MoveNext(), kDatabase, u"MoveNext");
    }
  });
}

// Opens all objects of a class below the machine, files them in the map by key and registers their
// settings as mode asks. Objects that share a key leave one entry, holding the last of them.
HRESULT CSurveyDataRecalcDAO_Impl::GetParamList(const OBJID& machine, REFCLSID cls, ObjectMap& map, int mode) {
  return RECALC_GUARDED(&cls, {
    qx::ObjInfoHolder found;
    RECALC_CHECK(c_->FindSubChildren(&machine, &cls, nullptr, 0, kObjectInfoMask, found.get()), kSearch,
                 u"FindSubChildren");
    const DWORD n = found->aObjectId ? found->nCount : 0;
    const std::vector<ObjectKey> keys = KeysOf(found->aObjectId, n);
    std::unordered_set<LONG> listed;
    for (DWORD i = 0; i < n; ++i) {
      const OBJID& object = found->aObjectId[i];
      qx::ComPtr<IUnknown> storage;
      RECALC_CHECK(c_->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0), kOpen, u"OpenObject");
      const LONG setting = keys[i].setting;
      // Two objects of one setting (links of one source, or copies of one element model): the
      // setting is listed once.
      const bool known = !listed.insert(setting).second;
      if (mode == 1 && !known) {
        RECALC_CHECK(reader_->RegisterDbObject(&cls, setting), kReaderRegister,
                     u"IQXPL_InspectionDataReader::RegisterDbObject");
      } else if (mode == 2) {
        // A calculated parameter belongs to its formulas node; objects of any other class belong
        // to their measuring point.
        const CLSID& ownerClass = cls == CLSID_CalculatedParam ? CLSID_MonitoringFormulas : CLSID_PointNode;
        const LONG owner = OwnerIdOf(object, ownerClass);
        // Stored for repeated settings too: SaveInspData looks the owner up by the full key, and
        // copies of one setting can have different owners.
        pointIds_[keys[i]] = owner;
        if (!known) {
          RECALC_CHECK(writer_->RegisterDbObject(&cls, setting, owner), kWriterRegister,
                       u"IQXPL_InspectionDataWriter::RegisterDbObject");
          // Remembered because RecalcMachine has to register the setting again after it empties
          // the writer.
          registered_.push_back({cls, setting, owner});
        }
      }
      map[keys[i]] = std::move(storage);
    }
  });
}

// Splits the bands of the machine in two. Those marked as measured are registered with the reader
// and loaded; the others are registered with the writer under their point, calculated and saved.
HRESULT CSurveyDataRecalcDAO_Impl::GetBandList(const OBJID& machine, REFCLSID cls, ObjectMap& stored,
                                               ObjectMap& computed) {
  return RECALC_GUARDED(&cls, {
    qx::ObjInfoHolder found;
    RECALC_CHECK(c_->FindSubChildren(&machine, &cls, nullptr, 0, kObjectInfoMask, found.get()), kSearch,
                 u"FindSubChildren");
    const DWORD n = found->aObjectId ? found->nCount : 0;
    const std::vector<ObjectKey> keys = KeysOf(found->aObjectId, n);
    std::unordered_set<LONG> listedStored, listedComputed;
    for (DWORD i = 0; i < n; ++i) {
      const OBJID& object = found->aObjectId[i];
      qx::ComPtr<IDataStorage> storage;
      RECALC_CHECK(c_->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0), kOpen, u"OpenObject");
      const ObjectKey& key = keys[i];
      const LONG setting = key.setting;
      qx::ComPtr<IParamTemplate> t;
      RECALC_CHECK(storage->GetDataTemplate(IID_IParamTemplate, t.put_void()), kProperties, u"GetDataTemplate");
      const PARAMREC_tag* rec = t ? t->GetPtr() : nullptr;
      // A missing template or record is an error, because without it the band could not be put on
      // either side.
      if (!rec) raise(E_POINTER, kProperties, u"IParamTemplate::GetPtr", __LINE__);
      qx::ComPtr<IUnknown> unknown;
      RECALC_CHECK(storage->QueryInterface(IID_IUnknown, unknown.put_void()), kProgram, u"IUnknown");
      if ((reinterpret_cast<const BYTE*>(rec)[0] & 1) != 0) {
        // A measured band: its stored values are read.
        if (listedStored.insert(setting).second)
          RECALC_CHECK(reader_->RegisterDbObject(&cls, setting), kReaderRegister,
                       u"IQXPL_InspectionDataReader::RegisterDbObject");
        stored[key] = std::move(unknown);
      } else {
        // Only computed bands need an owner, as the measured ones are never handed to the writer.
        const LONG owner = OwnerIdOf(object, CLSID_PointNode);
        pointIds_[key] = owner;
        if (listedComputed.insert(setting).second) {
          RECALC_CHECK(writer_->RegisterDbObject(&cls, setting, owner), kWriterRegister,
                       u"IQXPL_InspectionDataWriter::RegisterDbObject");
          registered_.push_back({cls, setting, owner});
        }
        computed[key] = std::move(unknown);
      }
    }
  });
}

// Brings each object to the state of the inspection that the reader holds. Every object is either
// set or cleared, so no value of the inspection before remains.
HRESULT CSurveyDataRecalcDAO_Impl::LoadInspData(REFCLSID cls, const ObjectMap& map) {
  return RECALC_GUARDED(&cls, {
    for (const auto& [key, object] : map) {
      qx::ComPtr<IQXPL_ContainerObject_InspData> data;
      RECALC_CHECK(object->QueryInterface(IID_IQXPL_ContainerObject_InspData, data.put_void()), kProgram,
                   u"IQXPL_ContainerObject_InspData");
      qx::ComPtr<IUnknown> value;
      // Copy 0 means that the setting stands for one object of the machine; any other value picks
      // the data of that copy's sub-machine.
      const HRESULT hr = key.copy ? reader_->getSubMachineData(&cls, key.setting, key.copy, value.put())
                                  : reader_->getData(&cls, key.setting, value.put());
      // This code is an answer, not a failure: the object is cleared and the pass goes on. Any
      // other failure code is raised.
      if (hr == E_POINTER) {
        // No value of the setting in this inspection.
        RECALC_CHECK(data->clearInspData(), kClearInspData, u"clearInspData");
      } else if (FAILED(hr)) {
        raise(hr, kGetData, u"IQXPL_InspectionDataReader::getData", __LINE__);
      } else {
        RECALC_CHECK(data->setInspData(value.get()), kSetInspData, u"setInspData");
      }
    }
  });
}

// An object without the calculation interface fails the whole operation, while an object that
// cannot calculate does not. No script engine is passed; only the calculator in RecalcMachine gets
// one.
HRESULT CSurveyDataRecalcDAO_Impl::CalcInspData(REFCLSID cls, const ObjectMap& map) {
  return RECALC_GUARDED(&cls, {
    for (const auto& entry : map) {
      qx::ComPtr<IQXPL_ContainerObject_CalculateInspData> calc;
      RECALC_CHECK(entry.second->QueryInterface(IID_IQXPL_ContainerObject_CalculateInspData, calc.put_void()),
                   kProgram, u"IQXPL_ContainerObject_CalculateInspData");
      calc->calculateInspData(nullptr);  // its result is not examined
    }
  });
}

// Hands the results to the writer's work set; nothing reaches the database before WriteToDb.
HRESULT CSurveyDataRecalcDAO_Impl::SaveInspData(REFCLSID cls, const ObjectMap& map) {
  return RECALC_GUARDED(&cls, {
    for (const auto& [key, object] : map) {
      qx::ComPtr<IQXPL_ContainerObject_InspData> data;
      RECALC_CHECK(object->QueryInterface(IID_IQXPL_ContainerObject_InspData, data.put_void()), kProgram,
                   u"IQXPL_ContainerObject_InspData");
      qx::ComPtr<IUnknown> value;
      const HRESULT hr = data->getInspData(IID_IUnknown, value.put_void());
      // The object is left out, so the writer gets no value for its setting from here.
      if (hr == E_POINTER) continue;  // nothing computed
      if (FAILED(hr)) raise(hr, kGetInspData, u"getInspData", __LINE__);
      // The owner is found by setting and copy, but the writer is given the setting and owner
      // only, so copies of one setting are told apart by their owners. A key without an owner was
      // not listed for writing and is refused.
      const auto owner = pointIds_.find(key);
      if (owner == pointIds_.end()) raise(E_INVALIDARG, kProgram, u"PointIDMap", __LINE__);
      RECALC_CHECK(writer_->setData(&cls, key.setting, owner->second, value.get()), kSetData,
                   u"IQXPL_InspectionDataWriter::setData");
    }
  });
}

HRESULT CSurveyDataRecalcDAO_Impl::ClearInspData(REFCLSID cls, const ObjectMap& map) {
  return RECALC_GUARDED(&cls, {
    for (const auto& entry : map) {
      qx::ComPtr<IQXPL_ContainerObject_InspData> data;
      RECALC_CHECK(entry.second->QueryInterface(IID_IQXPL_ContainerObject_InspData, data.put_void()), kProgram,
                   u"IQXPL_ContainerObject_InspData");
      RECALC_CHECK(data->clearInspData(), kClearInspData, u"clearInspData");
    }
  });
}

// The guard stands around the whole walk, not around each level, so a failure deep in the tree is
// written once.
HRESULT CSurveyDataRecalcDAO_Impl::DropState(IObjectState* state, const OBJID& object, bool inFormulas, int depth) {
  return RECALC_GUARDED(nullptr, { DropStateAt(state, object, inFormulas, depth); });
}

void CSurveyDataRecalcDAO_Impl::DropStateAt(IObjectState* state, const OBJID& object, bool inFormulas, int depth) {
  GUID cls{};
  RECALC_CHECK(c_->GetObjectClass(&object, &cls), kDropState, u"GetObjectClass");
  // The flag is a by-value parameter, so it covers this object and everything below it but not its
  // siblings. For a machine with a point and a parameter below it, the machine is reset by its
  // class, the point sets the flag, and the parameter is reset through the flag.
  if (cls == CLSID_PointNode || cls == CLSID_MonitoringFormulas) inFormulas = true;
  if (inFormulas || cls == CLSID_MachineNode || cls == CLSID_MachineModelNode || cls == CLSID_ElemModelNode ||
      cls == CLSID_MultiChanelPointNode)
    RECALC_CHECK(state->SetState(&object, 0), kDropState, u"IObjectState::SetState");
  qx::ObjInfoHolder children;
  RECALC_CHECK(c_->EnumChildren(&object, F_OBJINFO_OBJID, children.get()), kDropState, u"EnumChildren");
  const DWORD n = children->aObjectId ? children->nCount : 0;
  // Children are visited even if the object itself was not reset, so points below a class not
  // named above are still reached.
  for (DWORD i = 0; i < n; ++i) DropStateAt(state, children->aObjectId[i], inFormulas, depth + 1);
}

HRESULT CSurveyDataRecalcDAO_Impl::SetState(IObjectState* state, const OBJID& object, int depth) {
  return RECALC_GUARDED(nullptr, { SetStateAt(state, object, depth); });
}

// Climbs from the object to the top and gives each parent the highest state among its children;
// the starting object is not changed. With child states 0, 2 and 1 the parent gets 2.
void CSurveyDataRecalcDAO_Impl::SetStateAt(IObjectState* state, const OBJID& object, int depth) {
  OBJID current = object;
  for (;;) {
    OBJID parent{};
    // The container's root has no parent: nothing above it to set.
    if (c_->GetParent(&current, &parent) != S_OK || std::memcmp(&parent, &INVALID_OBJID, sizeof parent) == 0) return;
    GUID cls{};
    RECALC_CHECK(c_->GetObjectClass(&parent, &cls), kSetState, u"GetObjectClass");
    // The walk ends below these two classes, so their own states are not set.
    if (cls == CLSID_PlantRootNode || cls == CLSID_RootNode) return;
    qx::ObjInfoHolder children;
    RECALC_CHECK(c_->EnumChildren(&parent, F_OBJINFO_OBJID, children.get()), kSetState, u"EnumChildren");
    DWORD worst = 0;
    const DWORD n = children->aObjectId ? children->nCount : 0;
    for (DWORD i = 0; i < n; ++i) {
      DWORD s = 0;
      RECALC_CHECK(state->GetState(&children->aObjectId[i], &s), kSetState, u"IObjectState::GetState");
      if (s > worst) worst = s;
    }
    RECALC_CHECK(state->SetState(&parent, worst), kSetState, u"IObjectState::SetState");
    // One level at a time, each after its state has been stored: the next round reads this parent
    // as one of the children and must find the new value.
    current = parent;
    ++depth;
  }
}

// Runs the stored procedure on a connection of its own. It has no guard, so a failure is raised
// straight to Run.
void CSurveyDataRecalcDAO_Impl::DeleteDuplicatedValues() {
  qx::ComPtr<IUnknown> connection;
  RECALC_CHECK_DB(factory_->CreateConnection(IID_IUnknown, connection.put_void()), kDatabase, u"createConnection");
  qx::ComPtr<_Command> cmd;
  RECALC_CHECK_DB(factory_->CreateCommand(IID__Command, cmd.put_void()), kDatabase, u"createCommand");
  VARIANT active;
  VariantInit(&active);
  active.vt = VT_UNKNOWN;
  active.punkVal = connection.get();
  RECALC_CHECK_DB(cmd->put_ActiveConnection(active), kDatabase, u"ActiveConnection");
  qx::Bstr name(u"usp_recalc_deldup_param_values_tmp");
  RECALC_CHECK_DB(cmd->put_CommandText(name.get()), kDatabase, u"CommandText");
  RECALC_CHECK_DB(cmd->put_CommandType(adCmdStoredProc), kDatabase, u"CommandType");
  RECALC_CHECK_DB(cmd->put_Prepared(VARIANT_TRUE), kDatabase, u"Prepared");
  // The result is held back until the connection is closed, so a failure does not leave it open.
  // The procedure is run without a recordset, which is why the last argument can be null.
  const HRESULT hr = cmd->Execute(nullptr, nullptr, LONG{adCmdStoredProc} | LONG{adExecuteNoRecords}, nullptr);
  qx::ComPtr<Connection15> conn;
  if (SUCCEEDED(connection->QueryInterface(IID_Connection15, conn.put_void())) && conn) conn->Close();
  if (FAILED(hr)) raise(hr, kDatabase, u"usp_recalc_deldup_param_values_tmp", __LINE__, true);
}

// ---- class table ----

namespace {

// The single row ties the class id to the function that creates the object. "Both" is the COM
// threading model that lets it be created in either kind of apartment.
const tagFactoryData kClassTable[] = {
    {&CLSID_SurveyDataRecalcDAO, &CreateFrameworkObject<CSurveyDataRecalcDAO_Impl>, u"SurveyDataRecalcDAO", nullptr,
     u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

// The span refers to the static table, so it stays valid as long as the module is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace recalcdao
