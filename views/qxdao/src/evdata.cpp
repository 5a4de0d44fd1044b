/*
 * Finds readable text for an HRESULT and writes failure records into a container object's event
 * log. WriteToLog asks ErrorText only when the record carries no text of its own. ErrorText goes
 * from the thread's error information to MessageModules::find and then to the system's table, and
 * the first non-empty text wins. Both table searches run through lookUp, so they fall back to the
 * neutral language in the same way.
 */
#include "qxdao/evdata.h"

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"

namespace qx::dao {

namespace {

constexpr LCID kNeutralLanguage = 0x400;

// No insert arguments are passed, so IGNORE_INSERTS is needed: markers such as %1 stay in the text
// as they are. The system allocates the buffer, hence the LocalFree.
std::u16string formatFrom(DWORD flags, const void* source, DWORD id, LCID locale) {
  LPWSTR buffer = nullptr;
  DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           source, id, locale, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::u16string text;
  if (n && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  return text;
}

std::u16string lookUp(DWORD flags, const void* source, DWORD id, LCID locale) {
  std::u16string text = formatFrom(flags, source, id, locale);
  if (text.empty()) text = formatFrom(flags, source, id, kNeutralLanguage);
  return text;
}

}  // namespace

MessageModules::~MessageModules() {
  for (HMODULE m : modules_) FreeLibrary(m);
}

std::u16string MessageModules::find(HRESULT hr, LCID locale) {
  std::lock_guard lock(mutex_);
  // One loaded module ends the loading for good: a name that failed beside it is not tried again
  // by this object.
  if (modules_.empty()) {
    for (const std::u16string& name : names_) {
      HMODULE m = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
      if (m) modules_.push_back(m);
    }
  }
  for (HMODULE m : modules_) {
    std::u16string text = lookUp(FORMAT_MESSAGE_FROM_HMODULE, m, static_cast<DWORD>(hr), locale);
    if (!text.empty()) return text;
  }
  return {};
}

bool ErrorText(HRESULT hr, BSTR* text, LCID locale, MessageModules& modules) {
  if (!text) return false;
  *text = nullptr;
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR description = nullptr;
    info->GetDescription(&description);
    SetErrorInfo(0, info.get());  // the caller keeps it
    if (description && SysStringLen(description) > 0) {
      *text = description;
      return true;
    }
    SysFreeString(description);
  }
  std::u16string found = modules.find(hr, locale);
  if (found.empty()) {
    DWORD id = static_cast<DWORD>(hr);
    // 0x80080005 is looked up as 5, while 0x80070005 has facility 7 and keeps its full value.
    if (((id >> 16) & 0x1FFF) == 8) id &= 0xFFFF;  // FACILITY_WINDOWS: the system's own code
    found = lookUp(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, id, locale);
  }
  if (found.empty()) return false;
  *text = SysAllocString(found.c_str());
  return *text != nullptr;
}

HRESULT EvData::WriteToLog(IUnknownContainerObject* object, const char16_t* path, MessageModules& modules,
                           LCID locale) const {
  BSTR errorText = nullptr;
  if (text.empty()) ErrorText(hr, &errorText, locale, modules);
  // Frees the text on every return below, yet keeps it alive through the Write call; a null text
  // is allowed.
  qx::Bstr owned = qx::Bstr::attach(errorText);
  if (!object) return E_FAIL;
  qx::ComPtr<IWriteEventLog> log;
  HRESULT r = object->QueryObject(CLSID_EventLog, IID_IWriteEventLog, log.put_void());
  if (FAILED(r)) return r;
  if (!log) return E_NOINTERFACE;
  return log->Write(category, messageId, sourceId, text.empty() ? errorText : text.c_str(), path, 0, hr, 0, 0);
}

}  // namespace qx::dao
