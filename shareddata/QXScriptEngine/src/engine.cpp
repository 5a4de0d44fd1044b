// CQXScriptEngine_Impl: states 0 (not initialised), 1 (ready) and 2 (executing); every failure
// reported through the library's error reporter with its message texts.
#include "engine.h"

#include <atomic>
#include <cstdio>

#include "ZeltErrorInfo/ErrorReporter.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/registry.h"
#include "qx/text.h"

// The library's error reporter: its message module is the library's own resource library.
ZELT_ERROR_REPORTER_MODULES(u"QXScriptEngine.dll")

namespace qxse {
namespace {

constexpr const char* kUnit = ".\\qxscriptengine_impl";
constexpr HRESULT kAmbiguousName = static_cast<HRESULT>(0x8002802Cu);  // TYPE_E_AMBIGUOUSNAME
constexpr DWORD kNoLimit = 0xFFFFFFFFu;
constexpr DWORD kDefaultCeiling = 60000;
// HKLM: the longest run of a formula given no limit, value MaxRunTime (milliseconds).
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Kelvora\\QX-Standard\\QXScriptEngine";

std::atomic<LONG> g_live{0};
// The locale of the latest Initialize, shared by every host of the process: the formulas' and the
// error texts' language.
std::atomic<LCID> g_locale{0};

LANGID textLanguage() {
  const LANGID l = LANGIDFROMLCID(g_locale.load(std::memory_order_relaxed));
  return l == 0 || l == 0x0400 ? zerr::UserDefaultLanguage() : l;
}

// The description of the thread's error object, which stays set.
std::u16string currentErrorText() {
  qx::ComPtr<IErrorInfo> e;
  if (GetErrorInfo(0, e.put()) != S_OK || !e) return {};
  qx::Bstr d;
  std::u16string text;
  if (e->GetDescription(d.put()) == S_OK && d) text.assign(d.view());
  SetErrorInfo(0, e.get());
  return text;
}

bool classesKeyExists(const std::u16string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::u16string classesDefault(const std::u16string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char16_t buf[64] = {};
  DWORD size = sizeof buf - sizeof(char16_t), type = 0;
  const LSTATUS s = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(k);
  if (s != ERROR_SUCCESS || type != REG_SZ) return {};
  std::u16string v(buf, size / sizeof(char16_t));
  while (!v.empty() && v.back() == 0) v.pop_back();
  return v;
}

DWORD readCeiling() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return kDefaultCeiling;
  DWORD v = 0, size = sizeof v, type = 0;
  const LSTATUS s = RegQueryValueExW(k, u"MaxRunTime", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size);
  RegCloseKey(k);
  return s == ERROR_SUCCESS && type == REG_DWORD && v != 0 && v != kNoLimit ? v : kDefaultCeiling;
}

}  // namespace

// ---- Watchdog ----

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool Watchdog::arm(RunState* run, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  run_ = run;
  deadline_ = deadline;
  if (deadline < nextLook_) {
    l.unlock();
    wake_.notify_one();
  }
  return true;
}

void Watchdog::disarm() {
  std::lock_guard<std::mutex> l(mutex_);
  run_ = nullptr;
}

void Watchdog::loop() {
  std::unique_lock<std::mutex> l(mutex_);
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    if (run_ && now >= deadline_) {
      run_->stop(1);
      run_ = nullptr;
    }
    nextLook_ = run_ ? deadline_ : now + std::chrono::seconds(1);
    wake_.wait_until(l, nextLook_);
  }
}

// ---- CQXScriptEngine_Impl ----

CQXScriptEngine_Impl::CQXScriptEngine_Impl() { g_live.fetch_add(1, std::memory_order_relaxed); }

CQXScriptEngine_Impl::~CQXScriptEngine_Impl() {
  // The last release shuts the host down whatever its state, and leaves nothing on the thread.
  shutDown();
  g_live.fetch_sub(1, std::memory_order_acq_rel);
}

void CQXScriptEngine_Impl::shutDown() {
  params_.clear();
  ++paramsVersion_;
  bindings_.reset();
  program_.reset();
  parsedText_.clear();
  libid_ = GUID{};
  state_ = 0;
}

HRESULT CQXScriptEngine_Impl::Initialize(REFGUID libid, WORD wMajorVer, WORD wMinorVer, LCID lcid) {
  std::lock_guard<std::mutex> l(lock_);
  if (state_ != 0) return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Initialize"), QXSE_E_USAGE);
  g_locale.store(lcid, std::memory_order_relaxed);
  zerr::LibraryErrorReporter().SetLocale(LANGIDFROMLCID(lcid));
  // The type library is compiled into its classes; its registration says it is there.
  char version[32];
  std::snprintf(version, sizeof version, "%x.%x", unsigned{wMajorVer}, unsigned{wMinorVer});
  const std::u16string key = u"TypeLib\\" + qx::guidToString(libid) + u"\\" + qx::toUtf16(version);
  if (!classesKeyExists(key)) {
    const HRESULT failure = zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Initialize"),
                                                      QXSE_E_TYPELIB, TYPE_E_LIBNOTREGISTERED);
    shutDown();
    const std::u16string text = currentErrorText();
    if (!text.empty())
      return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Initialize"), QXSE_E_ENGINE_TEXT,
                                       text.c_str(), failure);
    return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Initialize"), QXSE_E_ENGINE, failure);
  }
  libid_ = libid;
  ceiling_ = readCeiling();
  state_ = 1;
  return S_OK;
}

HRESULT CQXScriptEngine_Impl::Finalize() {
  std::lock_guard<std::mutex> l(lock_);
  if (state_ != 1) return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Finalize"), QXSE_E_USAGE);
  shutDown();
  return S_OK;
}

HRESULT CQXScriptEngine_Impl::ClearParams() {
  std::lock_guard<std::mutex> l(lock_);
  if (state_ != 1)
    return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::ClearParams"), QXSE_E_USAGE);
  params_.clear();
  ++paramsVersion_;
  return S_OK;
}

HRESULT CQXScriptEngine_Impl::AddParam(BSTR bstrName, REFGUID typeGuid, IUnknown* pParam) {
  std::lock_guard<std::mutex> l(lock_);
  if (state_ != 1) return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::AddParam"), QXSE_E_USAGE);
  HRESULT hr = S_OK;
  const std::u16string name = bstrName ? std::u16string(bstrName, SysStringLen(bstrName)) : std::u16string();
  if (!bstrName || !pParam) {
    hr = E_INVALIDARG;
  } else if (params_.count(name)) {
    hr = zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::AddParam"), QXSE_E_PARAM_TWICE,
                                   name.c_str());
  } else {
    // The class must be one of the type library's, and the object must describe itself.
    const std::u16string clsid = qx::guidToString(typeGuid);
    if (!qx::equalNoCase(classesDefault(u"CLSID\\" + clsid + u"\\TypeLib"), qx::guidToString(libid_))) {
      hr = TYPE_E_ELEMENTNOTFOUND;
    } else {
      Param p;
      p.object = qx::ComPtr<IUnknown>(pParam);
      pParam->QueryInterface(IID_IDispatch, p.dispatch.put_void());
      if (p.dispatch) p.dispatch->GetTypeInfo(0, g_locale.load(std::memory_order_relaxed), p.typeInfo.put());
      if (!p.dispatch || !p.typeInfo) {
        hr = zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::TParamInfo::TParamInfo"),
                                       E_INVALIDARG);
      } else {
        params_.emplace(name, std::move(p));
        ++paramsVersion_;
        return S_OK;
      }
    }
  }
  const std::u16string text = currentErrorText();
  if (!text.empty())
    return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::AddParam"), QXSE_E_ADDPARAM_TEXT,
                                     text.c_str(), hr);
  return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::AddParam"), QXSE_E_ADDPARAM, hr);
}

HRESULT CQXScriptEngine_Impl::reportFormulaError(const qxf::Error& e, HRESULT withPosition, HRESULT withoutPosition) {
  if (e.line == 0)
    return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::ActiveScriptErrorToErrorInfo"),
                                     withoutPosition, static_cast<uint32_t>(e.code), e.source.c_str(),
                                     e.description.c_str());
  return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::ActiveScriptErrorToErrorInfo"),
                                   withPosition, static_cast<uint32_t>(e.code), e.source.c_str(), e.description.c_str(),
                                   e.lineText.c_str(), e.line, e.column);
}

HRESULT CQXScriptEngine_Impl::Execute(BSTR bstrScript, DWORD dwTimeLimit) {
  std::shared_ptr<RunState> run;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (state_ != 1)
      return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Execute"), QXSE_E_USAGE);
    state_ = 2;
    run = std::make_shared<RunState>();
    run->control.language = textLanguage();
    run_ = run;
  }
  HRESULT hr = E_INVALIDARG;
  if (bstrScript && dwTimeLimit != 0)
    hr = runFormula(std::u16string_view(bstrScript, SysStringLen(bstrScript)), dwTimeLimit, *run);
  std::lock_guard<std::mutex> l(lock_);
  run_.reset();
  state_ = 1;
  return hr;
}

HRESULT CQXScriptEngine_Impl::runFormula(std::u16string_view text, DWORD limit, RunState& run) {
  const LANGID language = run.control.language;
  // The program: a text already parsed is not parsed again.
  if (!program_ || text != parsedText_) {
    program_.reset();
    bindings_.reset();
    qxf::Error e;
    std::shared_ptr<const qxf::Program> p = qxf::parse(text, &e, language);
    if (!p) return reportFormulaError(e, QXSE_E_SYNTAX_AT, QXSE_E_SYNTAX);
    program_ = std::move(p);
    parsedText_.assign(text);
  }
  // The parameters as the formula's names, checked once for every change of either.
  if (!bindings_ || boundVersion_ != paramsVersion_) {
    bindings_ = std::make_unique<qxf::Bindings>(*program_);
    const std::u16string* previous = nullptr;
    for (const auto& [name, param] : params_) {
      for (const auto& [other, unused] : params_) {
        if (&other == &name) break;
        if (qx::equalNoCase(other, name)) previous = &other;
      }
      if (previous) {
        bindings_.reset();
        return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Execute"), QXSE_E_NAMED_ITEM,
                                         name.c_str(), kAmbiguousName);
      }
      bindings_->bind(name, param.dispatch.get());
    }
    boundVersion_ = paramsVersion_;
  }
  qxf::Error e;
  if (!qxf::checkBindings(*program_, *bindings_, &e, language))
    return reportFormulaError(e, QXSE_E_SYNTAX_AT, QXSE_E_SYNTAX);

  const DWORD effective = limit == kNoLimit ? ceiling_ : limit;
  if (!watchdog_.arm(&run, std::chrono::steady_clock::now() + std::chrono::milliseconds(effective)))
    return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Execute"), E_OUTOFMEMORY);
  const qxf::RunStatus status = qxf::run(*program_, *bindings_, run.control, &e);
  watchdog_.disarm();

  HRESULT first = S_OK;
  auto report = [&first](HRESULT hr) {
    if (first == S_OK) first = hr;
  };
  const int outcome = run.outcome.load();
  if (outcome == 1)
    report(zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Execute"), QXSE_E_TIMEOUT,
                                     static_cast<int32_t>(effective)));
  if (outcome == 2)
    report(zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Execute"), QXSE_E_CANCELLED));
  if (status == qxf::RunStatus::Failed) report(reportFormulaError(e, QXSE_E_RUNTIME_AT, QXSE_E_RUNTIME));
  return first;
}

HRESULT CQXScriptEngine_Impl::Cancel() {
  std::lock_guard<std::mutex> l(lock_);
  if (state_ != 2 || !run_)
    return zerr::ReturnWithErrorInfo(ZERR_LOCATION(kUnit, "CQXScriptEngine_Impl::Cancel"), QXSE_E_USAGE);
  run_->stop(2);
  return S_OK;
}

// ---- the class table ----

namespace {

HRESULT createEngine(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  CQXScriptEngine_Impl* raw = nullptr;
  try {
    raw = new CQXScriptEngine_Impl();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  qx::ComPtr<CQXScriptEngine_Impl> obj = qx::ComPtr<CQXScriptEngine_Impl>::attach(raw);
  return obj->QueryInterface(riid, ppv);
}

const qx::ServerClass kClasses[] = {
    {&CLSID_QXScriptEngine, nullptr, nullptr, u"CQXScriptEngine_Impl", u"Free", &createEngine},
};

LONG liveObjects() { return g_live.load(std::memory_order_acquire); }

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }

const qx::ServerInfo& serverInfo() {
  static const qx::ServerInfo info{.liveObjects = &liveObjects};
  return info;
}

LONG liveObjectCount() { return liveObjects(); }

}  // namespace qxse
