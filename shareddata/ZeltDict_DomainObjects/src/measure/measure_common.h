// What the measurement objects share: held references checked on put, the run-speeds rule,
// and the marshalling of their lists and presence bytes.
#pragma once

#include <memory>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "core/plain_object.h"
#include "core/server.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/dispatch.h"

namespace zdo {

// SyncData entries of a Wave or Spectrum (indexed 1 to 3).
inline constexpr LONG kSyncEntries = 3;

// Hands out a held dual interface as IDispatch with a reference: empty gives E_POINTER, a
// null out pointer `nullOut`.
template <class I>
HRESULT getHeld(const qx::ComPtr<I>& held, IDispatch** p, HRESULT nullOut) {
  if (!held) {
    if (p) *p = nullptr;
    return E_POINTER;
  }
  if (!p) return nullOut;
  *p = held.get();
  (*p)->AddRef();
  return S_OK;
}

// Stores v as interface I: null gives E_INVALIDARG, an object without I the failure of its
// QueryInterface; in both cases the member keeps what it held.
template <class I>
HRESULT putChecked(qx::ComPtr<I>& held, IUnknown* v) {
  if (!v) return E_INVALIDARG;
  qx::ComPtr<I> typed;
  HRESULT hr = v->QueryInterface(QX_UUIDOF(I), typed.put_void());
  if (FAILED(hr)) return hr;
  held = std::move(typed);
  return S_OK;
}

// The run speeds as IDispatch (the object-reference array's automation twin): empty gives
// E_POINTER.
HRESULT getRunSpeeds(const qx::ComPtr<IZeltCommon_ObjectRefArray>& held, IDispatch** p);
// The run-speeds rule: v must be an object-reference array whose first element, when it has
// one, is a Parameter; otherwise the failure is returned and held is unchanged.
HRESULT putRunSpeeds(qx::ComPtr<IZeltCommon_ObjectRefArray>& held, IUnknown* v);

// A list of exactly N object fields: u32 count N, then N object fields (u32 marker, then the
// packet for the IID). A stream announcing another count is refused (E_INVALIDARG); a read
// that fails leaves the list as it was.
template <class I, size_t N>
class FixedObjectListHelper final : public CMarshalHelper {
  using Element = CMarshalHelperCComInterfaceMemberT<I>;

 public:
  FixedObjectListHelper(std::vector<qx::ComPtr<I>>& v, REFIID iid) : v_(v), iid_(iid) {}
  HRESULT Write(IStream* stm, DWORD ctx, void* pvCtx, DWORD flags) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = zvo::writeU32(stm, N);
    for (size_t i = 0; SUCCEEDED(hr) && i < N; ++i) hr = Element::write(stm, v_[i].get(), iid_, ctx, pvCtx, flags);
    return hr;
  }
  HRESULT Read(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    uint32_t n = 0;
    HRESULT hr = zvo::readU32(stm, &n);
    if (FAILED(hr)) return hr;
    if (n != N) return E_INVALIDARG;
    std::vector<qx::ComPtr<I>> fresh(N);
    for (size_t i = 0; i < N; ++i)
      if (FAILED(hr = Element::read(stm, iid_, fresh[i]))) return hr;
    v_.swap(fresh);
    return S_OK;
  }
  HRESULT GetSize(DWORD ctx, void* pvCtx, DWORD flags, ULONG* size) override {
    if (!size) return E_INVALIDARG;
    uint64_t total = 4;
    for (size_t i = 0; i < N; ++i) {
      uint64_t n = 0;
      HRESULT hr = Element::size(v_[i].get(), iid_, ctx, pvCtx, flags, &n);
      if (FAILED(hr)) return hr;
      total += n;
    }
    *size = zvo::clampSize(total);
    return S_OK;
  }

 private:
  std::vector<qx::ComPtr<I>>& v_;
  IID iid_;
};

// A presence flag as one byte: 1 present, 0 absent (a reader takes any non-zero byte as present).
class PresenceByteHelper final : public CMarshalHelper {
 public:
  explicit PresenceByteHelper(bool& present) : present_(present) {}
  HRESULT Write(IStream* stm, DWORD, void*, DWORD) override {
    const uint8_t b = present_ ? 1 : 0;
    return stm ? zvo::writeBytes(stm, &b, 1) : E_INVALIDARG;
  }
  HRESULT Read(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    uint8_t b = 0;
    HRESULT hr = zvo::readBytes(stm, &b, 1);
    if (SUCCEEDED(hr)) present_ = b != 0;
    return hr;
  }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* size) override {
    if (!size) return E_INVALIDARG;
    *size = 1;
    return S_OK;
  }

 private:
  bool& present_;
};

}  // namespace zdo
