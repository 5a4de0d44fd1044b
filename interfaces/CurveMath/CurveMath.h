// The trend calculators of the CurveMath library: a least-squares line fitted to a float trend,
// rendered as a trend and extrapolated (a forecast over a horizon, the value at a time, the time
// at which a level is reached). Reached through ITrendCalculation; results are data objects
// (float trend, float scalar, float array) created by class id.
#pragma once

#include <cstdint>

#include "qx/unknown.h"
#include "qxdatcls/scalars.h"

struct ITrendCalculation : IUnknown {
  // Fits the line to trend (null: renders the kept fit again). params answers IFloatArray with
  // exactly two values: a threshold and the minimum number of points. count chooses the rendering
  // of the result trend (0: one point per input point, 2: the ends, more: count even steps).
  virtual HRESULT Calculate(QX_IN IUnknown* pTrend, QX_IN IUnknown* pParams, QX_IN ULONG dwCount,
                            QX_OUT IFloatTrend** ppResult) = 0;  // slot 3
  // The fitted line continued past the end of the data over the horizon; *pLimit receives the
  // limit of extrapolation in seconds. dwReserved and qwReserved are not read.
  virtual HRESULT Forecast(QX_IN FLOAT fP1, QX_IN FLOAT fP2, QX_IN FLOAT fP3, QX_IN ULONG dwCount,
                           QX_IN LONG dwReserved, QX_OUT LONG* pLimit, QX_OUT IFloatTrend** ppResult,
                           QX_IN uint64_t qwReserved) = 0;  // slot 4
  // The line's value at the time of pTime (an ITimeScalar), counted in whole seconds past the end
  // of the data; S_FALSE beyond the limit of extrapolation.
  virtual HRESULT ValueAt(QX_IN FLOAT fP1, QX_IN FLOAT fP2, QX_IN IUnknown* pTime, QX_OUT IFloatScalar** ppResult,
                          QX_IN uint64_t qwReserved) = 0;  // slot 5
  // The abscissa (seconds from the first point) at which the line reaches fLevel, as [t, 0, 0].
  virtual HRESULT TimeToLevel(QX_IN LONG dwReserved, QX_IN FLOAT fLevel, QX_OUT IFloatArray** ppResult) = 0;  // slot 6

 protected:
  ~ITrendCalculation() = default;
};
QX_DECLARE_IID(ITrendCalculation, 0x9129D4B2, 0xDAFE, 0x11D4, 0x8C, 0xF2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// The regression calculator under two names (both fit a straight line to the values as they are)
// and the exponential smoothing calculator, whose operations are not implemented.
DEFINE_GUID(CLSID_LinearRegressionCalc, 0x9129D4B7, 0xDAFE, 0x11D4, 0x8C, 0xF2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_ExpRegressionCalc, 0x9129D4B8, 0xDAFE, 0x11D4, 0x8C, 0xF2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_ExpSmothingCalc, 0x9129D4B5, 0xDAFE, 0x11D4, 0x8C, 0xF2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// The result of a least-squares fit with K coefficients (the calculators use K = 2): the
// coefficients (0 the intercept, j >= 1 the factor of regressor j; K + 1 slots, the first K used),
// a second array that nothing reads, and the figures of the fit.
inline constexpr int kCalcRegMaxCoefficients = 2;
struct tagCalcRegRes {
  LONG K;
  FLOAT Coef[kCalcRegMaxCoefficients + 1];
  FLOAT Reserved[kCalcRegMaxCoefficients + 1];
  FLOAT F;
  FLOAT R2;
  FLOAT R;
  FLOAT DW;
  FLOAT SEE;  // standard error of estimate
};
static_assert(sizeof(tagCalcRegRes) == 4 + 2 * 12 + 5 * 4);
