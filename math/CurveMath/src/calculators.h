// The classes of the CurveMath library: the regression calculator (served under two class ids)
// and the exponential smoothing calculator, with their settings.
#pragma once

#include <cstdint>

#include "CurveMath/CurveMath.h"
#include "qx/comptr.h"
#include "qxfw/unknown.h"

namespace curvemath {

// Settings of the regression calculator: a word nothing reads, the threshold and the minimum
// number of points that Calculate takes from its parameters.
class TRegressionTemplate {
 public:
  void SetReserved(int32_t v) { reserved_ = v; }
  int32_t GetReserved() const { return reserved_; }
  void SetThreshold(float v) { threshold_ = v; }
  float GetThreshold() const { return threshold_; }
  void SetMinPoints(int32_t v) { minPoints_ = v; }
  int32_t GetMinPoints() const { return minPoints_; }

 private:
  int32_t reserved_ = 1;
  float threshold_ = 0;
  int32_t minPoints_ = 0;
};

// Settings of the smoothing calculator; no operation reads them.
class TExpSmothingTemplate {
 public:
  void SetAlpha(float v) { alpha_ = v; }
  float GetAlpha() const { return alpha_; }
  void SetBeta(float v) { beta_ = v; }
  float GetBeta() const { return beta_; }
  void SetPeriod(int32_t v) { period_ = v; }
  int32_t GetPeriod() const { return period_; }

 private:
  float alpha_ = 0;
  float beta_ = 0;
  int32_t period_ = 0;
};

// The least-squares line of a trend, rendered and extrapolated. No lock: one calculator serves
// one caller at a time.
class TRegressionCalc final : public TUnknownT<TUnknown, ITrendCalculation> {
 public:
  TRegressionCalc(IUnknown* pUnkOuter, const CLSID& clsid) : TUnknownT(pUnkOuter), clsid_(clsid) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT Calculate(IUnknown* pTrend, IUnknown* pParams, ULONG dwCount, IFloatTrend** ppResult) override;
  HRESULT Forecast(FLOAT fP1, FLOAT fP2, FLOAT fP3, ULONG dwCount, LONG dwReserved, LONG* pLimit,
                   IFloatTrend** ppResult, uint64_t qwReserved) override;
  HRESULT ValueAt(FLOAT fP1, FLOAT fP2, IUnknown* pTime, IFloatScalar** ppResult, uint64_t qwReserved) override;
  HRESULT TimeToLevel(LONG dwReserved, FLOAT fLevel, IFloatArray** ppResult) override;

  const CLSID& Clsid() const { return clsid_; }
  const TRegressionTemplate& Settings() const { return settings_; }
  const tagCalcRegRes& Result() const { return result_; }
  uint32_t Span() const { return span_; }
  uint32_t Limit() const { return limit_; }
  uint32_t Horizon() const { return horizon_; }

 private:
  HRESULT PrepareForecast(float p1, float p2, float p3);

  CLSID clsid_;
  qx::ComPtr<IFloatTrend> trend_;
  int64_t start_ = 0;
  uint32_t span_ = 0;  // 0: not calculated
  float a0_ = 0, a1_ = 0;
  float meanX_ = 0;
  float sxx_ = 0;
  tagCalcRegRes result_{};
  float p1_ = 0, p2_ = 0, p3_ = 0;
  uint32_t limit_ = 0;
  uint32_t horizon_ = 0;
  TRegressionTemplate settings_;
};

// The exponential smoothing calculator: every operation answers E_NOTIMPL and touches nothing.
class TExpSmothingCalc final : public TUnknownT<TUnknown, ITrendCalculation> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT Calculate(IUnknown*, IUnknown*, ULONG, IFloatTrend**) override { return E_NOTIMPL; }
  HRESULT Forecast(FLOAT, FLOAT, FLOAT, ULONG, LONG, LONG*, IFloatTrend**, uint64_t) override { return E_NOTIMPL; }
  HRESULT ValueAt(FLOAT, FLOAT, IUnknown*, IFloatScalar**, uint64_t) override { return E_NOTIMPL; }
  HRESULT TimeToLevel(LONG, FLOAT, IFloatArray**) override { return E_NOTIMPL; }

  const TExpSmothingTemplate& Settings() const { return settings_; }

 private:
  TExpSmothingTemplate settings_;
};

// Create functions of the class table.
HRESULT CreateLinearRegressionCalc(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateExpRegressionCalc(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace curvemath
