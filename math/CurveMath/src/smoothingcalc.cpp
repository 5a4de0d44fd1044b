// The exponential smoothing calculator: registered and creatable, its operations not implemented.
#include "calculators.h"

namespace curvemath {

HRESULT TExpSmothingCalc::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ITrendCalculation) return ReturnInterface(static_cast<ITrendCalculation*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

}  // namespace curvemath
