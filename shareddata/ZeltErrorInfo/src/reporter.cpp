// The error reporter: message texts from the library's message modules, records appended to the
// calling thread's error object.
#include "ZeltErrorInfo/ErrorReporter.h"

#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/module.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace zerr {
namespace {

constexpr LANGID kUserDefault = 0x0400;

// Formats message `code` from a module (or the system table when module is null) in one
// language. False when the source has no such text in that language or the inserts do not fit.
bool formatOne(HMODULE module, DWORD code, LANGID language, const Inserts& inserts, std::u16string& text) {
  const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  LPWSTR buffer = nullptr;
  SetLastError(ERROR_SUCCESS);
  const DWORD n = FormatMessageW(source | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, module, code,
                                 language, reinterpret_cast<LPWSTR>(&buffer), 0,
                                 reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(inserts.data())));
  const bool found = n > 0 || GetLastError() == ERROR_SUCCESS;  // an empty text is a text
  if (found) text.assign(buffer ? buffer : u"", n);
  if (buffer) LocalFree(buffer);
  return found;
}

qx::ComPtr<IErrorInfo> newErrorObject() {
  qx::ComPtr<IErrorInfo> obj;
  if (FAILED(CoCreateInstance(CLSID_CBrem2Error_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorInfo,
                              obj.put_void())))
    obj.reset();
  return obj;
}

// A new BSTR of UTF-8 text (empty when none is given); null only when out of memory.
BSTR bstrOfNarrow(const char* s) {
  const std::u16string w = s ? qx::toUtf16(s) : std::u16string();
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Appends one record; the temporary texts are freed again.
HRESULT addRecord(IErrorRecordList* list, HRESULT hr, BSTR description, const char* sourceFile, const char* function,
                  DWORD line) {
  ERROR_RECORD_tag r{};
  r.hr = hr;
  r.description = description;
  r.function = bstrOfNarrow(function);
  r.sourceFile = bstrOfNarrow(sourceFile);
  r.line = line;
  r.threadId = GetCurrentThreadId();
  HRESULT result = (r.function && r.sourceFile) ? list->AddRecord(&r) : E_OUTOFMEMORY;
  SysFreeString(r.function);
  SysFreeString(r.sourceFile);
  return result;
}

}  // namespace

LANGID UserDefaultLanguage() { return qx::resourceLanguage(); }

ErrorReporter::ErrorReporter(std::vector<std::u16string> moduleNames) : names_(std::move(moduleNames)) {}

void ErrorReporter::SetModuleFileFromAddress(const void* addressInLibrary) {
  HMODULE h = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(addressInLibrary), &h))
    return;
  char16_t path[4096];
  const DWORD n = GetModuleFileNameW(h, path, 4096);
  if (n > 0 && n < 4096) SetModuleFile(std::filesystem::path(std::u16string(path, n)));
}

void ErrorReporter::SetModuleFile(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  moduleFile_ = file;
}

void ErrorReporter::SetOwnModuleAddress(const void* addressInLibrary) {
  std::lock_guard lock(mutex_);
  ownAddress_ = addressInLibrary;
}

void ErrorReporter::SetMessageModules(std::vector<HMODULE> modules) {
  std::lock_guard lock(mutex_);
  modules_ = std::move(modules);
}

void ErrorReporter::SetLocale(LANGID language) {
  std::lock_guard lock(mutex_);
  locale_ = language;
}

LANGID ErrorReporter::language() const {
  std::lock_guard lock(mutex_);
  return (locale_ == 0 || locale_ == kUserDefault) ? UserDefaultLanguage() : locale_;
}

// Under the lock.
std::filesystem::path ErrorReporter::firstFolder() const {
  if (!moduleFile_.empty()) return moduleFile_.parent_path();
  char16_t path[4096];
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  if (n == 0 || n >= 4096) return {};
  return std::filesystem::path(std::u16string(path, n)).parent_path();
}

void ErrorReporter::LoadMessageModules() {
  std::lock_guard lock(mutex_);
  if (!modules_.empty()) return;
  if (ownAddress_) {
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(ownAddress_), &self) &&
        self)
      modules_.push_back(self);
    return;
  }
  const std::filesystem::path folder = firstFolder();
  for (const std::u16string& name : names_) {
    // Resource libraries are data files named <stem>.qxres: first beside the library (or the
    // program), then by plain name in the installation's resource folder.
    HMODULE h = nullptr;
    if (!folder.empty()) {
      const std::filesystem::path file = folder / (std::filesystem::path(name).stem().u16string() + u".qxres");
      h = LoadLibraryExW(file.u16string().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    if (!h) h = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (h) modules_.push_back(h);  // kept for the life of the process
  }
}

size_t ErrorReporter::LoadedModuleCount() {
  std::lock_guard lock(mutex_);
  return modules_.size();
}

bool ErrorReporter::FormatMessageText(HRESULT hr, const Inserts& inserts, BSTR* out, LANGID lang) {
  if (!out) return false;
  *out = nullptr;
  LoadMessageModules();
  const DWORD code = static_cast<DWORD>(hr);
  const LANGID user = UserDefaultLanguage();
  std::u16string text;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    for (HMODULE m : modules_) {
      found = formatOne(m, code, lang, inserts, text) || (lang != user && formatOne(m, code, user, inserts, text));
      if (found) break;
    }
  }
  if (!found) {
    // The system's texts: an HRESULT of facility 8 is looked up by its low 16 bits.
    DWORD sys = code;
    if (((code >> 16) & 0x1FFF) == 8) sys = code & 0xFFFF;
    found = formatOne(nullptr, sys, lang, inserts, text) || formatOne(nullptr, sys, user, inserts, text);
  }
  if (!found) return false;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr;
}

void ErrorReporter::SetErrorInfoForCode(const Inserts& inserts, HRESULT hr, DWORD line, const char* sourceFile,
                                        const char* function) {
  BSTR text = nullptr;
  if (!FormatMessageText(hr, inserts, &text, language())) text = nullptr;
  SetErrorRecord(hr, text, line, sourceFile, function);
  SysFreeString(text);
}

void SetErrorRecord(HRESULT hr, const char16_t* text, DWORD line, const char* sourceFile, const char* function) {
  qx::ComPtr<IErrorInfo> current;
  if (GetErrorInfo(0, current.put()) != S_OK) current.reset();  // also clears the thread's slot

  if (!current) {
    qx::ComPtr<IErrorInfo> obj = newErrorObject();
    if (!obj) {
      // No error-information object to be had: the system's standard one carries the text.
      qx::ComPtr<ICreateErrorInfo> create;
      if (FAILED(CreateErrorInfo(create.put()))) return;
      create->SetDescription(const_cast<LPOLESTR>(text));
      qx::ComPtr<IErrorInfo> info = create.query<IErrorInfo>();
      if (info) SetErrorInfo(0, info.get());
      return;
    }
    current = std::move(obj);
  }

  qx::ComPtr<IErrorRecordList> list = current.query<IErrorRecordList>();
  if (!list) {
    // An error object of another kind: it becomes the first record of a new one, so that the
    // new error is recorded without losing the earlier text.
    qx::ComPtr<IErrorInfo> obj = newErrorObject();
    qx::ComPtr<IErrorRecordList> fresh = obj ? obj.query<IErrorRecordList>() : qx::ComPtr<IErrorRecordList>();
    if (!fresh) {
      SetErrorInfo(0, current.get());  // nothing better: the earlier error stays
      return;
    }
    BSTR earlier = nullptr;
    if (current->GetDescription(&earlier) != S_OK) earlier = nullptr;
    addRecord(fresh.get(), 0, earlier, nullptr, nullptr, 0);
    SysFreeString(earlier);
    current = std::move(obj);
    list = std::move(fresh);
  }

  BSTR description = text ? SysAllocString(text) : nullptr;
  if (!text || description) addRecord(list.get(), hr, description, sourceFile, function, line);
  SysFreeString(description);
  // The object goes back to the thread even when the record could not be added: the layers
  // recorded before stay.
  SetErrorInfo(0, current.get());
}

}  // namespace zerr
