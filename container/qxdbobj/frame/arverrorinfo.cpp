/*
 * Moves COM error details between error objects and C++ exceptions. ThrowComError turns a failed
 * call into a TCoException, which holds a reference to the thread's error object if there is one;
 * ReportException goes the other way at a method's boundary, leaving a new error object and
 * returning the code.
 */
#include "arverrorinfo.h"

#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/resource.h"

namespace ARV {

TCoException::~TCoException() {
  if (info_) info_->Release();
}

// The new object is referenced before the old one is released, so setting the same object again
// cannot destroy it in between.
void TCoException::SetErrorInfo(IErrorInfo* info) {
  if (info) info->AddRef();
  if (info_) info_->Release();
  info_ = info;
}

std::u16string TCoException::Message() const {
  if (info_) {
    BSTR d = nullptr;
    // A successful call ends the search even when the description is empty; the system text is
    // used only without an error object or when this call fails.
    if (SUCCEEDED(info_->GetDescription(&d))) {
      std::u16string s = d ? std::u16string(d) : std::u16string();
      SysFreeString(d);
      return s;
    }
  }
  LPWSTR buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                           static_cast<DWORD>(Code()), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::u16string s = (n && buf) ? std::u16string(buf, n) : std::u16string();
  if (buf) LocalFree(buf);
  return s;
}

GUID TCoException::Guid() const {
  GUID g = GUID_NULL;
  if (info_) info_->GetGUID(&g);
  return g;
}

DWORD TCoException::HelpContext() const {
  DWORD c = 0;
  if (info_) info_->GetHelpContext(&c);
  return c;
}

std::u16string TCoException::Source() const {
  if (!info_) return {};
  BSTR s = nullptr;
  if (FAILED(info_->GetSource(&s))) return {};
  std::u16string r = s ? std::u16string(s) : std::u16string();
  SysFreeString(s);
  return r;
}

HRESULT SetComErrorInfo(const std::u16string& description, REFIID iid, const char16_t* source,
                        const char16_t* helpFile, DWORD helpContext) {
  qx::ComPtr<ICreateErrorInfo> create;
  HRESULT hr = CreateErrorInfo(create.put());
  if (FAILED(hr)) return hr;
  // Results of the setters are ignored, so a field that cannot be stored does not stop the report.
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  create->SetGUID(iid);
  create->SetHelpContext(helpContext);
  create->SetHelpFile(const_cast<LPOLESTR>(helpFile));
  create->SetSource(const_cast<LPOLESTR>(source));
  qx::ComPtr<IErrorInfo> info;
  hr = create->QueryInterface(IID_IErrorInfo, info.put_void());
  if (FAILED(hr)) return hr;
  return ::SetErrorInfo(0, info.get());
}

// Call it directly after the failing call: GetErrorInfo takes the error object off the thread, and
// another COM call in between could replace it.
void ThrowComError(HRESULT hr, IUnknown* obj, REFIID iid) {
  if (SUCCEEDED(hr)) return;
  qx::ComPtr<ISupportErrorInfo> support;
  if (obj && SUCCEEDED(obj->QueryInterface(IID_ISupportErrorInfo, support.put_void())) &&
      support->InterfaceSupportsErrorInfo(iid) == S_OK) {
    qx::ComPtr<IErrorInfo> info;
    if (::GetErrorInfo(0, info.put()) == S_OK && info) throw TCoException(hr, info.get());
  }
  throw TCoException(hr);
}

HRESULT ReportException(const TException& e, REFIID iid) {
  // The result is dropped on purpose of the return value: the caller gets the exception's own code
  // even if no error object could be made.
  SetComErrorInfo(e.Message(), iid);
  return e.Code();
}

}  // namespace ARV
