/*
 * Caches two library settings behind a mutex, turns failure codes into texts, error records and
 * event log entries, converts measured values between units, and opens reference data through a
 * container object. The configured language feeds the error texts, resource strings and reference
 * queries, and its first use triggers the registry read. The unit helpers raise EvData through
 * Throw and Check, while the container helpers answer an HRESULT, so callers of the latter must
 * test the result themselves. Guarded, in the header, is where raised errors end up in
 * EvData::Report and ReturnWithErrorInfo.
 */
#include "helpers.h"

#include <mutex>

#include "FieldUnits/converters.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/datefmt.h"
#include "qx/errorinfo.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

// The message module of the library is the library itself: its resource library
// (FieldUnitsConverters.qxres) is attached to its handle when it loads.
ZELT_ERROR_REPORTER_MODULES()

namespace fuconv {

namespace {

struct Settings {
  std::mutex lock;  // guards the fields
  bool read = false;
  std::string resourceDll;
  LANGID language = 0;
};

// A function-local static is built on first use, so the settings work even when another static
// initializer asks for them.
Settings& settings() {
  static Settings s;
  return s;
}

// The caller must hold s.lock. The flag is set last, so if the registry read or the string copy
// throws, the next use tries again.
void readSettingsLocked(Settings& s) {
  qx::fw::ResourceDllSettings r = qx::fw::ReadResourceDllSettings();
  s.resourceDll = r.resourceDll;
  s.language = r.language;
  s.read = true;
}

}  // namespace

void SettleResourceDllSettings() {
  Settings& s = settings();
  std::lock_guard lock(s.lock);
  if (!s.read) readSettingsLocked(s);
}

void InitResourceDllSettings() {
  Settings& s = settings();
  std::lock_guard lock(s.lock);
  readSettingsLocked(s);
}

// The settling call has released the lock before it is taken here; std::mutex is not recursive, so
// nesting the two would deadlock. The name is returned as a copy because a later re-read may
// replace the string.
std::string ResourceDllName() {
  SettleResourceDllSettings();
  Settings& s = settings();
  std::lock_guard lock(s.lock);
  return s.resourceDll;
}

LANGID GetConfiguredLanguage() {
  SettleResourceDllSettings();
  LANGID lang = 0;
  {
    Settings& s = settings();
    std::lock_guard lock(s.lock);
    lang = s.language;
  }
  // Zero means no language is configured. The cast keeps the low 16 bits of the locale identifier,
  // its language part: 0x00000419 gives 0x0419, which is 1049.
  return lang ? lang : static_cast<LANGID>(GetUserDefaultLCID());
}

zerr::ErrorReporter& Reporter() {
  static zerr::ErrorReporter& r = []() -> zerr::ErrorReporter& {
    zerr::ErrorReporter& rep = zerr::LibraryErrorReporter();
    // The address of a function in this library identifies the module. The initializer of the
    // static runs once, so the address is set before any caller gets the reporter.
    rep.SetOwnModuleAddress(reinterpret_cast<const void*>(&GetDataDimension));
    return rep;
  }();
  return r;
}

bool FormatMessageText(HRESULT code, const zerr::Inserts& inserts, BSTR* out, LANGID language) {
  return Reporter().FormatMessageText(code, inserts, out, language);
}

// The thread's error information wins over the code: a description found there is returned
// whatever code was passed. On success the caller owns the string and must free it.
bool GetErrorText(HRESULT code, BSTR* out, LANGID language, const zerr::Inserts& inserts) {
  if (!out) return false;
  *out = nullptr;
  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the object off the thread, which is why it has to be set again below.
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR description = nullptr;
    if (info->GetDescription(&description) != S_OK) description = nullptr;
    SetErrorInfo(0, info.get());  // the caller keeps it
    if (description) {
      *out = description;
      return true;
    }
  }
  return FormatMessageText(code, inserts, out, language);
}

HRESULT ReturnWithErrorInfo(const zerr::ErrorLocation& where, HRESULT hr) {
  if (FAILED(hr)) {
    zerr::ErrorReporter& r = Reporter();
    BSTR text = nullptr;
    if (!r.FormatMessageText(hr, zerr::Inserts(), &text, GetConfiguredLanguage())) text = nullptr;
    zerr::SetErrorRecord(hr, text, where.line, where.sourceFile, where.function);
    SysFreeString(text);
  }
  return hr;
}

// GetErrorText looks at the thread's error information first, so this has to run before
// ReturnWithErrorInfo records a new error. Guarded keeps that order.
HRESULT EvData::Report(IUnknown* collector, const char16_t* path) const {
  BSTR text = nullptr;
  GetErrorText(hr_, &text, GetConfiguredLanguage());
  // Takes ownership of the string, which is freed after the entry has been written; text stays
  // usable until then.
  qx::Bstr owned = qx::Bstr::attach(text);
  return WriteEvent(collector, kind_, message_, stage_, text ? text : u"", path, hr_);
}

HRESULT WriteEvent(IUnknown* collector, DWORD kind, DWORD message, DWORD stage, const char16_t* text,
                   const char16_t* path, HRESULT hr) {
  if (!collector) return E_FAIL;
  qx::ComPtr<IUnknownContainerObject> object;
  HRESULT r = collector->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(r)) return r;
  qx::ComPtr<IWriteEventLog> log;
  r = object->QueryObject(CLSID_EventLog, IID_IWriteEventLog, log.put_void());
  if (FAILED(r)) return r;
  if (!log) return E_NOINTERFACE;
  return log->Write(kind, message, stage, text ? text : u"", path ? path : u"", nullptr, hr, 0, nullptr);
}

std::u16string ResourceString(UINT id, const char16_t* fallback) {
  // The loader is a temporary and its view is copied within the same expression. The fallback must
  // not be null, since it may be turned into a string.
  std::u16string text(TResLoader(nullptr, GetConfiguredLanguage()).w(id).view());
  if (text.empty()) text = std::u16string(TResLoader(nullptr, 1033).w(id).view());
  return text.empty() ? std::u16string(fallback) : text;
}

// ---- Units ----

LONG GetDataDimension(LONG unit) {
  // Units between the listed ones, such as 114 or 122, are rejected too. Throw does not return, so
  // no value is needed after the switch.
  switch (unit) {
    case 101:
    case 111:
    case 121:
      return 0;
    case 102:
    case 112:
      return 1;
    case 103:
    case 113:
    case 123:
      return 2;
    case 104:
      return 3;
    default:
      Throw(fieldunits::kErrIllegalDimension, kStageCheckRoute);
  }
}

HRESULT CallConvertUnits(qx::dao::ZeltMath& math, IUnknown* values, LONG srcUnit, LONG dstUnit, IUnknown** out,
                         BYTE flags) {
  return math.ConvertUnits(values, srcUnit, dstUnit, out, flags);
}

namespace {

// The first unit the unit table lists beside the unit; 0 when it lists none.
LONG FirstConvertibleUnit(IZeltDict_SystemOfUnitsDiff* unitTable, LONG unit) {
  if (!unitTable) Throw(E_POINTER, kStageExternal);
  qx::ComPtr<IDispatch> listDispatch;
  Check(unitTable->ListOfConvertableUnits(static_cast<EN_UNIT_TYPES_tag>(unit), listDispatch.put()), kStageExternal);
  if (!listDispatch) Throw(E_FAIL, kStageExternal);
  qx::ComPtr<IIntArray> list;
  Check(listDispatch->QueryInterface(IID_IIntArray, list.put_void()), kStageQuery);
  // Zero doubles as the answer for an empty list, so the count is tested before the first element
  // is read.
  return list->GetCount() == 0 ? 0 : static_cast<LONG>(list->Ary()[0]);
}

}  // namespace

float ConvertUnitValue(LONG from, LONG to, float value, qx::dao::ZeltMath& math) {
  if (from == to || value == -1.0f) return value;
  // The library's one path for values and speeds: a speed converts as a scalar, a vibration
  // value as an array of one.
  float converted = value;
  // The buffer is converted in place, as an array of one.
  Check(math.ConvertValues(&converted, 1, from, to), kStageExternal);
  return converted;
}

void ConvertToSystemOfUnits(LONG system, IZeltDict_SystemOfUnitsDiff* unitTable, LONG unit, float value, float* out,
                            qx::dao::ZeltMath& math) {
  // The output gets the unconverted value first, so the early returns need no further work. If a
  // later step raises, it still holds that value.
  if (!out) Throw(E_POINTER, kStageExternal);
  *out = value;
  if (value == -1.0f || system == 1) return;
  const LONG target = FirstConvertibleUnit(unitTable, unit);
  if (target == 0) {
    // Under system 2, a value in unit 104 with an empty list stays as it is, while unit 101 with
    // an empty list raises.
    if (unit == 104) return;
    Throw(E_FAIL, kStageExternal);
  }
  *out = ConvertUnitValue(unit, target, value, math);
}

// Reverses GetDataDimension for 101 to 104 only: 112 has dimension 1, which leads back to 102. The
// range is not checked, so the caller must pass 0 to 3.
LONG MetricUnitOfDimension(LONG dimension) { return 101 + dimension; }

// Picks the target by the same rule as ConvertToSystemOfUnits, the first listed unit, so a value
// converted there from the metric unit is in the unit answered here.
LONG DeviceUnitOfDimension(LONG system, IZeltDict_SystemOfUnitsDiff* unitTable, LONG dimension) {
  const LONG metric = MetricUnitOfDimension(dimension);
  if (system == 1) return metric;
  const LONG target = FirstConvertibleUnit(unitTable, metric);
  if (target != 0) return target;
  if (metric == 104) return metric;
  Throw(E_FAIL, kStageExternal);
}

// ---- Reference data ----

namespace {

HRESULT openRefData(IUnknown* container, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!container) return E_FAIL;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  return globals->OpenGlobalObject(CLSID_RefData, riid, out);
}

}  // namespace

HRESULT GetSystemOfUnits(IUnknown* container, LONG* system) {
  if (!system) return E_POINTER;
  qx::ComPtr<IQX_SystemOfUnits> units;
  HRESULT hr = openRefData(container, IID_IQX_SystemOfUnits, units.put_void());
  if (FAILED(hr)) return hr;
  return units->GetCurrentSystem(system);
}

HRESULT GetUnitsTable(IUnknown* container, IZeltDict_SystemOfUnitsDiff** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  qx::ComPtr<IQX_SystemOfUnits> units;
  HRESULT hr = openRefData(container, IID_IQX_SystemOfUnits, units.put_void());
  if (FAILED(hr)) return hr;
  hr = units->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, reinterpret_cast<void**>(table));
  // A success without a table becomes a failure, so callers may use the table whenever the call
  // succeeded.
  if (SUCCEEDED(hr) && !*table) hr = E_FAIL;
  return hr;
}

HRESULT QueryReferenceData(IUnknown* container, IUnknown* idList, REFIID kind, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  qx::ComPtr<IQueryRefData> refData;
  HRESULT hr = openRefData(container, IID_IQueryRefData, refData.put_void());
  if (FAILED(hr)) return hr;
  // With a filter the directory of those ids, without one the whole directory.
  return refData->QueryRefData(GetConfiguredLanguage(), idList ? 1u : static_cast<DWORD>(-1), idList, kind, out);
}

// The id array is released on return; the query only borrows the pointer.
HRESULT QueryReferenceDataById(IUnknown* container, DWORD id, REFIID kind, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!container) return E_FAIL;
  qx::ComPtr<IIntArray> ids;
  HRESULT hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, ids.put_void());
  if (FAILED(hr)) return hr;
  hr = ids->Add(id);
  if (FAILED(hr)) return hr;
  return QueryReferenceData(container, ids.get(), kind, out);
}

}  // namespace fuconv
