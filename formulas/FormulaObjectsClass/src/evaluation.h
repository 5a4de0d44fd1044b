// The strings of the formula evaluation's event-log entries, and the copying of one source value
// into a script value: CBaseInputScalarT over a single-precision scalar into a DoubleParam,
// CBaseInputArrayT over a single-precision array (the samples of a waveform, the lines of a
// spectrum) into a DoubleParamArray. Only the value and the samples are copied.
#pragma once

#include <string>

#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/hresult.h"
#include "qxfw/registry.h"

namespace formulaobjects {

// Entries of the formula evaluation (strings of the default resource library).
enum : DWORD {
  kEvalEntryType = 0x2200,
  kEvalSourceName = 3891,
  kTitleNoData = 3892,
  kMsgNoData = 3893,
  kTitleMismatch = 3894,
  kMsgMismatch = 3895,
  kTitleEvaluation = 3896,
  kMsgEvaluation = 3897,
  kUnknownSource = 3898,
  kUnknownName = 3899,
  kNameScalar = 3900,
  kNameArray = 3901,
  kNameReal = 3902,
  kNameInteger = 3903,
  kNameBoolean = 3904,
  kMsgNotCalculated = 3925,
};

inline std::u16string EvalText(DWORD id) { return std::u16string(TResLoader().w(id).view()); }

// The names of a variable's kind in the mismatch message: of its type (0 integer, 1 real, 2
// Boolean) and of its dimension (0 scalar, 1 array); "<unknown>" for any other.
inline std::u16string VariableTypeName(LONG type) {
  switch (type) {
    case 0:
      return EvalText(kNameInteger);
    case 1:
      return EvalText(kNameReal);
    case 2:
      return EvalText(kNameBoolean);
    default:
      return EvalText(kUnknownName);
  }
}

inline std::u16string VariableDimensionName(LONG dimension) {
  switch (dimension) {
    case 0:
      return EvalText(kNameScalar);
    case 1:
      return EvalText(kNameArray);
    default:
      return EvalText(kUnknownName);
  }
}

// The copy of a source of kind S into a script value of kind T: both must be there.
template <class S, class T, class Derived>
struct CBaseInputParamT {
  static HRESULT Copy(S* source, T* target) {
    if (!source || !target) return E_INVALIDARG;
    return Derived::CopyValue(source, target);
  }
};

template <class S>
struct CBaseInputScalarT : CBaseInputParamT<S, IDoubleParam, CBaseInputScalarT<S>> {
  static HRESULT CopyValue(S* source, IDoubleParam* target) {
    return target->put_value(static_cast<DOUBLE>(source->GetValue()));
  }
};

// An empty source leaves the script array empty. The samples are read from the source's buffer
// and widened: in one call where the array offers it, else one by one.
template <class S>
struct CBaseInputArrayT : CBaseInputParamT<S, IDoubleParamArray, CBaseInputArrayT<S>> {
  static HRESULT CopyValue(S* source, IDoubleParamArray* target) {
    const ULONG n = source->GetCount();
    if (n == 0) return S_OK;
    const auto* samples = source->Ary();
    if (!samples) return E_POINTER;
    if (n > 0x7FFFFFFFu) return E_INVALIDARG;
    IDoubleParamArrayFill* fill = nullptr;
    if (SUCCEEDED(target->QueryInterface(IID_IDoubleParamArrayFill, reinterpret_cast<void**>(&fill))) && fill) {
      const HRESULT filled = fill->fillFromFloats(samples, static_cast<LONG>(n));
      fill->Release();
      return filled;
    }
    HRESULT hr = target->alloc(static_cast<LONG>(n));
    for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i)
      hr = target->set(static_cast<LONG>(i), static_cast<DOUBLE>(samples[i]));
    return hr;
  }
};

}  // namespace formulaobjects
