// Helpers of the data storage kinds: reading their text keys into a settings record and moving
// enumeration values between a record and a dictionary view.
#pragma once

#include <cmath>

#include "ZeltDict_DomainObjects/states.h"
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

// A stored overlap percent as the view's long: truncated, beyond a long the nearest long, and
// 0 for no number (the record comes from text files and stored rows as well).
inline LONG OverlapPercent(float overlap) {
  if (std::isnan(overlap)) return 0;
  if (overlap >= 2147483648.0f) return 0x7FFFFFFF;
  if (overlap <= -2147483648.0f) return -0x7FFFFFFF - 1;
  return static_cast<LONG>(overlap);
}

// The averaging of a dictionary view, filled from the record of a waveform or spectrum template
// (overlap: the percent to show) and put back into the view.
template <class V, class R>
HRESULT PutAveraging(V* view, const R& r, LONG overlap) {
  qx::ComPtr<IZeltDict_Averaging> avg;
  HRESULT h;
  if (FAILED(h = view->get_Averaging(avg.put())) || !avg) return h;
  if (FAILED(h = PutEnum(avg.get(), &IZeltDict_Averaging::get_AverageType, &IZeltDict_Averaging::put_AverageType,
                         r.average_type_id)) ||
      FAILED(h = PutEnum(avg.get(), &IZeltDict_Averaging::get_AverageSyncType, &IZeltDict_Averaging::put_AverageSyncType,
                         r.average_sync_type_id)) ||
      FAILED(h = avg->put_AverageCount(r.average_number)) || FAILED(h = avg->put_Attenuation(r.average_attenuation)) ||
      FAILED(h = avg->put_OverlapPercent(overlap)))
    return h;
  return view->put_Averaging(avg.get());
}

// The averaging of a dictionary view read into the record; a view without one changes nothing.
// overlap (may be null): the record's overlap, set only when every value was read.
template <class V, class R>
HRESULT GetAveraging(V* view, R& r, FLOAT* overlap) {
  qx::ComPtr<IZeltDict_Averaging> avg;
  HRESULT h;
  if (FAILED(h = view->get_Averaging(avg.put())) || !avg) return FAILED(h) ? h : S_OK;
  LONG percent = overlap ? static_cast<LONG>(*overlap) : 0;
  if (FAILED(h = GetEnum(avg.get(), &IZeltDict_Averaging::get_AverageType, r.average_type_id)) ||
      FAILED(h = GetEnum(avg.get(), &IZeltDict_Averaging::get_AverageSyncType, r.average_sync_type_id)) ||
      FAILED(h = avg->get_AverageCount(&r.average_number)) || FAILED(h = avg->get_Attenuation(&r.average_attenuation)) ||
      (overlap && FAILED(h = avg->get_OverlapPercent(&percent))))
    return h;
  if (overlap) *overlap = static_cast<FLOAT>(percent);
  return S_OK;
}

// Completes the dictionary view the base answered in *ppv (of interface V); on a failure of fill
// the view is released, *ppv cleared and the failure answered.
template <class V, class F>
HRESULT CompleteView(void** ppv, F fill) {
  auto* view = static_cast<V*>(*ppv);
  const HRESULT hr = fill(view);
  if (FAILED(hr)) {
    view->Release();
    *ppv = nullptr;
    return hr;
  }
  return S_OK;
}

}  // namespace qxclass::kindtext
