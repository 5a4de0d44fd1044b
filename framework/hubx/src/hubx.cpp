// The error support of the trend components.
#include "hubx/hubx.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qx/trace.h"

namespace hubx {
namespace {

// Turns failures into exceptions and one-line trace texts. The throw helpers test an HRESULT and
// raise an error object; ThrowIfComFailed may first take the thread's IErrorInfo, the object that
// SetErrorInfoEx sets on the reporting side. The public trace functions pass the caller's text,
// formatted if there is one, to an internal twin that builds a printf-style format for Trace.
// System messages come through messageOf, either from FormatMessageW or from a replacement source
// held in one atomic pointer.
bool systemText(DWORD code, LANGID language, std::u16string* text) {
  LPWSTR buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call expects the address of the pointer, hence the
  // cast, and the memory must go back through LocalFree. No insert arguments are passed, so a %1
  // has to stay as text.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n == 0 || !buffer) {
    if (buffer) LocalFree(buffer);
    return false;
  }
  text->assign(buffer, n);
  LocalFree(buffer);
  return true;
}

std::atomic<SystemTextSource> g_systemText{nullptr};

// The system's text for code in language, without line breaks; false when there is none.
bool messageOf(DWORD code, LANGID language, std::u16string* text) {
  SystemTextSource source = g_systemText.load();
  if (!(source ? source : &systemText)(code, language, text)) return false;
  while (!text->empty() && (text->back() == u'\r' || text->back() == u'\n' || text->back() == u' ')) text->pop_back();
  for (char16_t& c : *text)
    if (c == u'\r' || c == u'\n') c = u' ';
  return true;
}

// Cuts after the last backslash only: C:\src\a.cpp gives a.cpp, while a/b.cpp stays whole. A null
// path gives an empty name.
std::string fileNameOf(const char* path) {
  std::string_view p = path ? std::string_view(path) : std::string_view();
  if (const size_t cut = p.rfind('\\'); cut != std::string_view::npos) p.remove_prefix(cut + 1);
  return std::string(p);
}

// The member pointer lets the three text getters of CComError share one set of rules. The target
// is emptied first, so old content never survives a failure. Without an info object the result is
// S_OK and an empty text, so traces then show desc="" instead of dropping the part.
HRESULT textOf(IErrorInfo* info, HRESULT (IErrorInfo::*get)(BSTR*), std::u16string* text) {
  if (!text) return E_INVALIDARG;
  text->clear();
  if (!info) return S_OK;
  BSTR b = nullptr;
  const HRESULT hr = (info->*get)(&b);
  if (SUCCEEDED(hr) && b) text->assign(b, SysStringLen(b));
  SysFreeString(b);
  return hr;
}

// The user text of a trace call; empty format: no user part.
std::u16string userText(const char16_t* format, va_list args) { return qx::formatTraceTextV(format, args); }

// The prefix of the format, with the user text as its first argument.
const char* userPrefix(bool user) { return user ? "[%S] " : ""; }

// Builds the format and the argument list in step. The prefix puts the %S of the user text first,
// so that text must be the first argument, which takes a separate Trace call.
void traceComError(BYTE level, const CComError& error, const char* file, int line, const char16_t* user) {
  std::u16string desc, src;
  const bool withDesc = SUCCEEDED(error.Description(&desc));
  const bool withSrc = SUCCEEDED(error.Source(&src));
  std::string format = userPrefix(user);
  format += "[%s(%d)]: CComError occured: hr=0x%08x";
  if (withDesc) format += " desc=\"%S\"";
  if (withSrc) format += " src=\"%S\"";
  const std::string name = fileNameOf(file);
  // The texts present, in order; an argument the format does not name is not read.
  const char16_t* first = withDesc ? desc.c_str() : src.c_str();
  const char16_t* second = src.c_str();
  const auto hr = static_cast<unsigned>(error.Error());
  if (user) {
    Trace(level, format.c_str(), user, name.c_str(), line, hr, first, second);
  } else {
    Trace(level, format.c_str(), name.c_str(), line, hr, first, second);
  }
}

void traceHResError(BYTE level, const CHResError& error, const char16_t* user) {
  std::u16string system;
  // Language 1033 is fixed here, whereas traceWinError asks for the user's default. If there is no
  // such text, the bracketed part is left out.
  const bool withSystem = messageOf(static_cast<DWORD>(error.Error()), 1033, &system);
  std::string format = userPrefix(user);
  format += "[%s(%d)]: error occured: hr=0x%08x";
  // The system's text is an argument, never part of the format: a percent sign in it prints.
  if (withSystem) format += "( %S)";
  format += " \"%S\"";
  const std::string name = fileNameOf(error.File().c_str());
  const char16_t* first = withSystem ? system.c_str() : error.Text().c_str();
  const char16_t* second = error.Text().c_str();
  const auto hr = static_cast<unsigned>(error.Error());
  if (user) {
    Trace(level, format.c_str(), user, name.c_str(), error.Line(), hr, first, second);
  } else {
    Trace(level, format.c_str(), name.c_str(), error.Line(), hr, first, second);
  }
}

void traceHResult(BYTE level, HRESULT hr, const char* file, int line, const char16_t* user) {
  std::string format = userPrefix(user);
  format += "[%s(%d)]: hr=0x%08x";
  const std::string name = fileNameOf(file);
  if (user) {
    Trace(level, format.c_str(), user, name.c_str(), line, static_cast<unsigned>(hr));
  } else {
    Trace(level, format.c_str(), name.c_str(), line, static_cast<unsigned>(hr));
  }
}

void traceWinError(BYTE level, DWORD code, const char* file, int line, const char16_t* user) {
  std::u16string system;
  messageOf(code, 0, &system);  // the user's default language; empty when there is no text
  std::string format = userPrefix(user);
  format += "[%s(%d)]: API-error: 0x%x \"%S\"";
  const std::string name = fileNameOf(file);
  if (user) {
    Trace(level, format.c_str(), user, name.c_str(), line, static_cast<unsigned>(code), system.c_str());
  } else {
    Trace(level, format.c_str(), name.c_str(), line, static_cast<unsigned>(code), system.c_str());
  }
}

}  // namespace

CComError::CComError(HRESULT hr, IErrorInfo* info) : m_hr(hr), m_info(info) {
  if (m_info) m_info->AddRef();
}
CComError::CComError(const CComError& other) : CComError(other.m_hr, other.m_info) {}
CComError& CComError::operator=(const CComError& other) {
  if (this != &other) {
    // AddRef comes before Release, so an info object held by both errors goes up one and down one
    // without nearing zero.
    if (other.m_info) other.m_info->AddRef();
    if (m_info) m_info->Release();
    m_hr = other.m_hr;
    m_info = other.m_info;
  }
  return *this;
}
CComError::~CComError() {
  if (m_info) m_info->Release();
}

HRESULT CComError::Description(std::u16string* text) const { return textOf(m_info, &IErrorInfo::GetDescription, text); }
HRESULT CComError::Source(std::u16string* text) const { return textOf(m_info, &IErrorInfo::GetSource, text); }
HRESULT CComError::HelpFile(std::u16string* text) const { return textOf(m_info, &IErrorInfo::GetHelpFile, text); }
HRESULT CComError::HelpContext(DWORD* context) const {
  if (!context) return E_INVALIDARG;
  *context = 0;
  return m_info ? m_info->GetHelpContext(context) : S_OK;
}
HRESULT CComError::Guid(GUID* guid) const {
  if (!guid) return E_INVALIDARG;
  *guid = GUID_NULL;
  return m_info ? m_info->GetGUID(guid) : S_OK;
}

// Positive codes such as S_FALSE pass. The thread's error object is taken only if the failing
// object confirms that it sets one for this interface; otherwise it could stem from an earlier,
// unrelated failure. GetErrorInfo also clears it from the thread, so it can be read once.
void ThrowIfComFailed(HRESULT hr, IUnknown* object, REFIID iid, const char*, int) {
  if (hr >= 0) return;
  qx::ComPtr<IErrorInfo> info;
  if (object && iid != IID_NULL) {
    qx::ComPtr<ISupportErrorInfo> support;
    if (SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, support.put_void())) && support &&
        support->InterfaceSupportsErrorInfo(iid) == S_OK)
      GetErrorInfo(0, info.put());
  }
  // CComError adds its own reference here, before info is released as the stack unwinds.
  throw CComError(hr, info.get());
}

void ThrowIfFailed(HRESULT hr, const char16_t* text) {
  if (hr < 0) throw CHResError(hr, text ? std::u16string(text) : std::u16string(), std::string(), 0);
}

void ThrowIfFailed(HRESULT hr, const char16_t* text, const char* file, int line, long value1, long value2) {
  if (hr >= 0) return;
  throw CHResError(hr, text ? std::u16string(text) : std::u16string(), file ? std::string(file) : std::string(), line,
                   value1, value2);
}

// Returns at the first setter that fails. The thread's current error object is replaced only by
// the last call, so a failure before it leaves the old one in place.
HRESULT SetErrorInfoEx(const char16_t* description, REFIID iid, REFCLSID clsid, const char16_t* helpFile,
                       DWORD helpContext) {
  qx::ComPtr<ICreateErrorInfo> create;
  HRESULT hr = CreateErrorInfo(create.put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = create->SetDescription(const_cast<LPOLESTR>(description)))) return hr;
  LPOLESTR progId = nullptr;
  // A class without a ProgID is no failure: the source stays unset and the work goes on.
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
    hr = create->SetSource(progId);
    CoTaskMemFree(progId);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr = create->SetGUID(iid))) return hr;
  if (helpFile && FAILED(hr = create->SetHelpFile(const_cast<LPOLESTR>(helpFile)))) return hr;
  if (helpContext && FAILED(hr = create->SetHelpContext(helpContext))) return hr;
  qx::ComPtr<IErrorInfo> info;
  if (FAILED(hr = create->QueryInterface(IID_IErrorInfo, info.put_void()))) return hr;
  return SetErrorInfo(0, info.get());
}

void TraceComError(BYTE level, const CComError& error, const char* file, int line) {
  traceComError(level, error, file, line, nullptr);
}
// The arguments become a finished string before va_end, so the internal function needs no va_list,
// and percent signs in the result are not read again.
void TraceComError(BYTE level, const CComError& error, const char* file, int line, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string user = userText(format, args);
  va_end(args);
  traceComError(level, error, file, line, user.c_str());
}

void TraceHResError(BYTE level, const CHResError& error) { traceHResError(level, error, nullptr); }
void TraceHResError(BYTE level, const CHResError& error, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string user = userText(format, args);
  va_end(args);
  traceHResError(level, error, user.c_str());
}

void TraceHResult(BYTE level, HRESULT hr, const char* file, int line) { traceHResult(level, hr, file, line, nullptr); }
void TraceHResult(BYTE level, HRESULT hr, const char* file, int line, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string user = userText(format, args);
  va_end(args);
  traceHResult(level, hr, file, line, user.c_str());
}

void TraceWinError(BYTE level, DWORD error, const char* file, int line) {
  traceWinError(level, error, file, line, nullptr);
}
void TraceWinError(BYTE level, DWORD error, const char* file, int line, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string user = userText(format, args);
  va_end(args);
  traceWinError(level, error, file, line, user.c_str());
}

// Compares the 16 bytes as four unsigned 32-bit words in memory order, not field by field. On
// little-endian Windows the second word has Data3 in its high half, so Data2=0xFFFF, Data3=0
// (0x0000FFFF) sorts before Data2=0, Data3=1 (0x00010000).
int CompareGuids(const GUID& a, const GUID& b) {
  uint32_t wa[4], wb[4];
  static_assert(sizeof(GUID) == sizeof wa);
  std::memcpy(wa, &a, sizeof wa);
  std::memcpy(wb, &b, sizeof wb);
  for (int i = 0; i < 4; ++i)
    if (wa[i] != wb[i]) return wa[i] < wb[i] ? -1 : 1;
  return 0;
}

// Returns the former source so that a caller can put it back; null selects the FormatMessageW
// lookup again.
SystemTextSource SetSystemTextSource(SystemTextSource source) { return g_systemText.exchange(source); }

}  // namespace hubx
