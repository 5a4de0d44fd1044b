// Helpers of the data storage kinds: reading their text keys into a settings record and moving
// enumeration values between a record and a dictionary view.
#pragma once

#include "qx/comptr.h"
#include "qxutilcls/textcoder.h"

namespace qxclass::kindtext {

// Frequencies and the like are written with two decimals.
inline constexpr const char16_t* kFloatFormat = u".2f";

// A key found sets its change bit in *word.
inline void ReadLong(ITextDecoder* d, LPCWSTR key, LONG& field, ULONG bit, ULONG& word) {
  LONG v = 0;
  if (d->GetValueLong(key, &v) == S_OK) {
    field = v;
    word |= bit;
  }
}

inline void ReadFloat(ITextDecoder* d, LPCWSTR key, FLOAT& field, ULONG bit, ULONG& word) {
  float v = 0;
  if (d->GetValueFloat(key, &v) == S_OK) {
    field = v;
    word |= bit;
  }
}

// "data_source" is taken without a change bit.
inline void ReadDataSource(ITextDecoder* d, LONG& field) {
  DWORD v = 0;
  if (d->GetValueDword(u"data_source", &v) == S_OK) field = static_cast<LONG>(v);
}

// "Flags" adds its bits and never clears one; a value of another type is ignored.
inline void ReadFlags(ITextDecoder* d, ULONG& flags) {
  DWORD v = 0;
  if (d->GetValueDword(u"Flags", &v) == S_OK) flags |= v;
}

// An enumeration property of a view: the value written, or read back.
template <class E, class V, class C, class D>
HRESULT PutEnum(V* view, HRESULT (C::*get)(E**), HRESULT (D::*put)(E*), LONG value) {
  qx::ComPtr<E> e;
  HRESULT hr = (view->*get)(e.put());
  if (FAILED(hr) || !e) return hr;
  if (FAILED(hr = e->OLE_SetValue(static_cast<ULONG>(value)))) return hr;
  return (view->*put)(e.get());
}

template <class E, class V, class C>
HRESULT GetEnum(V* view, HRESULT (C::*get)(E**), LONG& value) {
  qx::ComPtr<E> e;
  HRESULT hr = (view->*get)(e.put());
  if (FAILED(hr) || !e) return hr;
  ULONG v = 0;
  if (FAILED(hr = e->OLE_GetValue(&v))) return hr;
  value = static_cast<LONG>(v);
  return S_OK;
}

}  // namespace qxclass::kindtext
