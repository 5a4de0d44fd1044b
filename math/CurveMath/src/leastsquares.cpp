/*
 * Fits the model in one accumulating pass over the data, one in-place elimination and one pass
 * over the residuals. The raw sums are first centred on the means. The row of products with y goes
 * through the same elimination as the matrix and comes out as the slopes. The intercept, F, R2 and
 * R then follow from the sums, while DW and SEE need the second pass because they depend on the
 * individual residuals.
 */
#include "leastsquares.h"

#include <cmath>

namespace curvemath {

bool LeastSquaresFit(int K, const float* const* regressors, const float* y, size_t n, tagCalcRegRes& result) {
  if (K < 2 || K > kCalcRegMaxCoefficients || n < static_cast<size_t>(K) || !regressors || !y) return false;
  const int m = K - 1;  // regressors
  constexpr int kMax = kCalcRegMaxCoefficients - 1;
  // a[k][j], k < m: the cross products of the regressors; row m carries the products with y.
  float a[kMax + 1][kMax] = {};
  float sx[kMax] = {};
  float sy = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    const float yi = y[i];
    for (int j = 0; j < m; ++j) {
      const float xj = regressors[j][i];
      // Just the lower triangle is summed; it is mirrored once centred, because the elimination
      // reads both halves.
      for (int k = 0; k <= j; ++k) a[j][k] += xj * regressors[k][i];
      sx[j] += xj;
      a[m][j] += xj * yi;
    }
    sy += yi;
    syy += yi * yi;
  }
  const float fn = static_cast<float>(n);
  for (int j = 0; j < m; ++j) {
    for (int k = 0; k <= j; ++k) {
      a[j][k] -= sx[j] * sx[k] / fn;
      a[k][j] = a[j][k];
    }
    a[m][j] -= sx[j] * sy / fn;
  }
  const float sst = syy - sy * sy / fn;
  float sjy[kMax];
  // Saved now because the elimination overwrites row m, and the explained sum of squares needs the
  // original products.
  for (int j = 0; j < m; ++j) sjy[j] = a[m][j];

  // Gauss-Jordan without pivoting, the row of S_jy carried along (it ends holding the factors).
  for (int i = 0; i < m; ++i) {
    // With one regressor at 0, 10, 20 and y = 1, 2, 3, Sxx is 200 and Sxy 20, so p = 0.005 turns
    // row m into the slope 0.1.
    const float p = 1.0f / a[i][i];
    a[i][i] = p;
    for (int k = 0; k <= m; ++k)
      if (k != i) a[k][i] *= p;
    for (int k = 0; k <= m; ++k) {
      if (k == i) continue;
      for (int j = 0; j < m; ++j)
        if (j != i) a[k][j] -= a[k][i] * a[i][j];
    }
    for (int j = 0; j < m; ++j)
      if (j != i) a[i][j] = -p * a[i][j];
  }
  const float* b = a[m];

  float intercept = sy;
  for (int j = 0; j < m; ++j) intercept -= b[j] * sx[j];
  intercept /= fn;

  float explained = 0;
  for (int j = 0; j < m; ++j) explained += b[j] * sjy[j];
  const float sse = std::fabs(sst - explained);
  const float r2 = sst == 0 ? sse : std::fabs((sst - sse) / sst);
  const float r = r2 == 0 ? 0.0f : std::sqrt(r2);
  const size_t dof = n - static_cast<size_t>(K);
  const float f = (n > static_cast<size_t>(K) && sse != 0) ? static_cast<float>(dof) * (sst - sse) / sse : 0.0f;

  float see2 = 0, dw = 0, previous = 0;
  for (size_t i = 0; i < n; ++i) {
    float fitted = intercept;
    for (int j = 0; j < m; ++j) fitted += b[j] * regressors[j][i];
    const float e = y[i] - fitted;
    see2 += e * e;
    if (i > 0) dw += (e - previous) * (e - previous);
    previous = e;
  }

  result = tagCalcRegRes{};
  result.K = K;
  result.Coef[0] = intercept;
  for (int j = 0; j < m; ++j) result.Coef[j + 1] = b[j];
  result.F = f;
  result.R2 = r2;
  result.R = r;
  // With no residual at all the ratio would be 0/0; 10 lies outside the band Calculate accepts.
  result.DW = see2 == 0 ? 10.0f : dw / see2;
  result.SEE = n > static_cast<size_t>(K) ? std::sqrt(see2 / static_cast<float>(dof)) : 0.0f;
  return true;
}

}  // namespace curvemath
