// The standard error object and the per-thread error slot.
#include "qx/errorinfo.h"

#include <mutex>
#include <optional>
#include <string>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/text.h"

namespace {

// Holds one error's details behind both the reading and the writing interface. The public text
// methods pass a field by reference to getText or setText, which take the lock before looking at
// it. Callers receive copies of the texts.
class ErrorObject final : public qx::ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  // IErrorInfo
  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return getText(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return getText(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return getText(helpFile_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = helpContext_;
    return S_OK;
  }

  // ICreateErrorInfo
  HRESULT SetGUID(REFGUID rguid) override {
    std::lock_guard lock(mutex_);
    guid_ = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR s) override { return setText(source_, s); }
  HRESULT SetDescription(LPOLESTR s) override { return setText(description_, s); }
  HRESULT SetHelpFile(LPOLESTR s) override { return setText(helpFile_, s); }
  HRESULT SetHelpContext(DWORD ctx) override {
    std::lock_guard lock(mutex_);
    helpContext_ = ctx;
    return S_OK;
  }

 private:
  // Private, so outside code can neither delete the object directly nor place it on the stack.
  ~ErrorObject() = default;

  using Text = std::optional<std::u16string>;  // empty: never set, read back as a null BSTR

  // The lock is held until the copy is made, so a setter cannot change the text midway. A text
  // that was set to "" comes back as a BSTR of length 0, not as null.
  HRESULT getText(const Text& field, BSTR* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = nullptr;
    if (!field) return S_OK;
    *out = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // Copies the text, so the caller keeps its own buffer. Null returns the field to the never-set
  // state.
  HRESULT setText(Text& field, LPOLESTR s) {
    std::lock_guard lock(mutex_);
    if (s)
      field = std::u16string(s, qx::strlen16(s));
    else
      field.reset();
    return S_OK;
  }

  std::mutex mutex_;  // guards the fields below: one object may be read and written from several threads
  GUID guid_ = GUID_NULL;
  Text source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The calling thread's error object; released when the thread ends.
thread_local qx::ComPtr<IErrorInfo> tlsErrorInfo;

}  // namespace

// A failed allocation yields null, which stays null through the cast and is reported as
// E_OUTOFMEMORY.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = static_cast<ICreateErrorInfo*>(new (std::nothrow) ErrorObject());
  return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

// Replaces whatever the thread's slot held. Passing null empties it, so the next GetErrorInfo on
// this thread returns S_FALSE.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  tlsErrorInfo = perrinfo;
  return S_OK;
}

// Reading also empties the slot: detach moves its reference to the caller, who must release it. A
// second call without a new SetErrorInfo returns S_FALSE and a null pointer.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = tlsErrorInfo.detach();
  return *pperrinfo ? S_OK : S_FALSE;
}
