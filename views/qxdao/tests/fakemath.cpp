// A stand-in of the mathematics library with one export only, answering S_FALSE: what the lazy
// binding must pass through unchanged, and a library lacking the other exports.
#include "qxdao/mathlib.h"

extern "C" QX_EXPORT HRESULT ConvertUnits(IUnknown*, LONG, LONG, IUnknown** out, BYTE) {
  if (out) *out = nullptr;
  return S_FALSE;
}
