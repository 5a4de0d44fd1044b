// The least-squares fit of the trend calculators: K coefficients (an intercept and K - 1
// regressors), every sum and product kept in single precision, the centred cross-product matrix
// inverted in place by Gauss-Jordan elimination without pivoting.
#pragma once

#include <cstddef>

#include "CurveMath/CurveMath.h"

namespace curvemath {

// Fits y = c0 + sum_j c_j x_j(i) over n observations; regressors[j - 1] holds x_j. K is 2 ..
// kCalcRegMaxCoefficients. False with the result untouched when n < K (or K is out of range);
// otherwise the result holds K, the coefficients, F, R2, R, DW and SEE.
bool LeastSquaresFit(int K, const float* const* regressors, const float* y, size_t n, tagCalcRegRes& result);

}  // namespace curvemath
