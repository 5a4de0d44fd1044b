// Shared pieces of the trend calculator tests: the libraries registered into the test's own
// installation, data objects created by class id, and the reference fits of tests/data/.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CurveMath/CurveMath.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"

namespace curvemath_test {

inline constexpr int64_t kSecond = 10'000'000;
inline constexpr int64_t kStart = 133'000'000'000'000'000;  // a time in 2022

// Registers the data classes and CurveMath itself (once per process; again after a test that
// unregistered the library).
inline void registerLibraries() {
  namespace fs = std::filesystem;
  ASSERT_EQ(qx::test::runRegsvr({"-s", fs::canonical(qx::test::componentPath("ZeltValueObjects")).string(),
                                 fs::canonical(qx::test::componentPath("qxdatcls")).string(),
                                 fs::canonical(qx::test::componentPath("CurveMath")).string()}),
            0);
}

inline qx::ComPtr<ITrendCalculation> newCalculator(const CLSID& clsid = CLSID_LinearRegressionCalc) {
  qx::ComPtr<ITrendCalculation> c;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITrendCalculation, c.put_void()), S_OK);
  return c;
}

// A trend of the values at start + seconds[i].
inline qx::ComPtr<IFloatTrend> makeTrend(const std::vector<float>& values, const std::vector<double>& seconds,
                                         int64_t start = kStart) {
  qx::ComPtr<IFloatTrend> t;
  EXPECT_EQ(CoCreateInstance(CLSID_FloatTrend, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatTrend, t.put_void()), S_OK);
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(t->Add(values[i], start + static_cast<int64_t>(seconds[i] * kSecond), 7), S_OK);
  return t;
}

inline qx::ComPtr<IFloatArray> makeFloats(const std::vector<float>& values) {
  qx::ComPtr<IFloatArray> a;
  EXPECT_EQ(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void()), S_OK);
  for (float v : values) EXPECT_EQ(a->Add(v), S_OK);
  return a;
}

inline qx::ComPtr<ITimeScalar> makeTime(int64_t value) {
  qx::ComPtr<ITimeScalar> t;
  EXPECT_EQ(CoCreateInstance(CLSID_TimeScalar, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeScalar, t.put_void()), S_OK);
  EXPECT_EQ(t->SetValue(static_cast<uint64_t>(value)), S_OK);
  return t;
}

struct Point {
  float value;
  int64_t time;
  LONG word;
};
// The points of a trend handed out (taking over its reference).
inline std::vector<Point> takePoints(IFloatTrend* t) {
  std::vector<Point> out;
  if (!t) return out;
  for (ULONG i = 0; i < t->GetCount(); ++i) out.push_back({t->Values()[i], t->Times()[i], t->Words()[i]});
  t->Release();
  return out;
}

// tests/data/regression_<name>.txt: "key value" lines, "wave:" and the abscissae in seconds,
// "lines:" and the values.
struct RegressionReference {
  std::map<std::string, double> keys;
  std::vector<double> seconds;
  std::vector<float> values;
};
inline RegressionReference readRegressionReference(const std::string& name) {
  RegressionReference r;
  std::ifstream in(qx::test::sourceDir() / "math/CurveMath/tests/data" / ("regression_" + name + ".txt"));
  if (!in) ADD_FAILURE() << "reference " << name << " not found";
  std::string word;
  int section = 0;
  while (in >> word) {
    if (word == "wave:") section = 1;
    else if (word == "lines:") section = 2;
    else if (section == 1) r.seconds.push_back(std::stod(word));
    else if (section == 2) r.values.push_back(std::stof(word));
    else in >> r.keys[word];
  }
  return r;
}

}  // namespace curvemath_test
