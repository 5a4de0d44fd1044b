// VARIANT lifetime: init, clear, copy and copy with dereference.
// A VARIANT owns its BSTR, its interface reference and its SAFEARRAY; a VT_BYREF variant owns
// nothing (the pointer refers to storage of the caller).
#include <cstring>

#include "oleauto/internal.h"

namespace qx::detail {

BSTR copyBstr(BSTR s, bool* ok) {
  *ok = true;
  if (!s) return nullptr;
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
  if (!copy) *ok = false;
  return copy;
}

size_t valueSize(VARTYPE base) {
  switch (base) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      return 0;
  }
}

bool isValidVariantType(VARTYPE vt) {
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  const bool modified = (vt & (VT_BYREF | VT_ARRAY)) != 0;
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      return !modified;
    case VT_VARIANT:
      // DECIMAL has no by-value slot in this VARIANT layout: it travels by reference or in arrays.
    case VT_DECIMAL:
      return modified;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace qx::detail

using qx::detail::isValidVariantType;

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  std::memset(&pvarg->brecVal, 0, sizeof(pvarg->brecVal));
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (!isValidVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
  if (!(pvarg->vt & VT_BYREF)) {
    if (pvarg->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(pvarg->parray);
      if (FAILED(hr)) return hr;
    } else if (pvarg->vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
      // IDispatch derives from IUnknown alone, so the pointer is also its IUnknown.
      if (pvarg->punkVal) pvarg->punkVal->Release();
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

namespace {

// Makes *out an owning copy of a by-value or by-reference variant, without dereferencing.
HRESULT copyShallowOwned(VARIANT* out, const VARIANT* src) {
  *out = *src;
  if (src->vt & VT_BYREF) return S_OK;
  if (src->vt & VT_ARRAY) {
    out->parray = nullptr;
    HRESULT hr = SafeArrayCopy(src->parray, &out->parray);
    if (FAILED(hr)) VariantInit(out);
    return hr;
  }
  if (src->vt == VT_BSTR) {
    bool ok = true;
    out->bstrVal = qx::detail::copyBstr(src->bstrVal, &ok);
    if (!ok) {
      VariantInit(out);
      return E_OUTOFMEMORY;
    }
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  return S_OK;
}

// Puts tmp (owned) into dest after clearing dest; on failure tmp is cleared.
HRESULT replace(VARIANT* dest, VARIANT* tmp) {
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(tmp);
    return hr;
  }
  *dest = *tmp;
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  if (!isValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  VARIANT tmp;
  HRESULT hr = copyShallowOwned(&tmp, pvargSrc);
  if (FAILED(hr)) return hr;
  return replace(pvargDest, &tmp);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  if (!isValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (!pvargSrc->byref) return E_INVALIDARG;

  const VARTYPE vt = pvargSrc->vt & ~VT_BYREF;
  const VARTYPE base = vt & VT_TYPEMASK;
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = S_OK;
  if (vt & VT_ARRAY) {
    tmp.vt = vt;
    hr = SafeArrayCopy(*pvargSrc->pparray, &tmp.parray);
    if (FAILED(hr)) return hr;
  } else if (base == VT_VARIANT) {
    const VARIANT* inner = pvargSrc->pvarVal;
    // A reference to a reference to a variant is not a value that can be taken.
    if (inner->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
    hr = VariantCopyInd(&tmp, inner);
    if (FAILED(hr)) return hr;
  } else if (base == VT_DECIMAL) {
    return DISP_E_BADVARTYPE;
  } else {
    VARIANT view;
    VariantInit(&view);
    view.vt = base;
    std::memcpy(&view.llVal, pvargSrc->byref, qx::detail::valueSize(base));
    hr = copyShallowOwned(&tmp, &view);
    if (FAILED(hr)) return hr;
  }
  return replace(pvarDest, &tmp);
}
