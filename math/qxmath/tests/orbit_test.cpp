// Orbit values of two waveforms and the rotation phase against revolution marks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qxmath/orbit.h"

namespace {

using qxmath::Flavour;

// A circle of radius a over whole turns of 100 samples (dt = 1 ms), optionally shifted in x.
void circle(double a, double shiftX, std::vector<float>& x, std::vector<float>& y) {
  x.resize(1000);
  y.resize(1000);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(shiftX + a * std::cos(2 * M_PI * i / 100.0));
    y[i] = static_cast<float>(a * std::sin(2 * M_PI * i / 100.0));
  }
}

TEST(OrbitDeviation, Circle) {
  std::vector<float> x, y;
  circle(3.0, 0.0, x, y);
  for (Flavour flavour : {Flavour::ZeltDict, Flavour::Qxe}) {
    qxmath::OrbitDeviation d;
    ASSERT_EQ(qxmath::CalculateOrbitDeviation(flavour, x, y, 0.001, 0.999, 0.0, 1.0, d), S_OK);
    EXPECT_NEAR(d.radius, 3.0, 1e-5);
    EXPECT_NEAR(d.deflectionX, 3.0, 1e-5);
    EXPECT_NEAR(d.deflectionY, 3.0, 1e-5);
  }
  qxmath::OrbitDeviationEx e;
  ASSERT_EQ(qxmath::CalculateOrbitDeviationEx(x, y, 0.001, 0.0, 1.0, e), S_OK);
  EXPECT_NEAR(e.radius, 3.0, 1e-5);
  EXPECT_NEAR(e.deflectionX, 3.0, 1e-5);
  EXPECT_NEAR(e.deflectionY, 3.0, 1e-5);
  EXPECT_NEAR(e.rangeX, 6.0, 1e-5);
  EXPECT_NEAR(e.rangeY, 6.0, 1e-5);
  EXPECT_NEAR(e.rangeXY, 6.0 * std::sqrt(2.0), 1e-5);
}

TEST(OrbitDeviation, AngleAndRangesIncludingZero) {
  // Wholly in x > 0: the x range runs from 0.
  std::vector<float> x, y;
  circle(1.0, 5.0, x, y);
  qxmath::OrbitDeviationEx e;
  ASSERT_EQ(qxmath::CalculateOrbitDeviationEx(x, y, 0.001, 0.0, 1.0, e), S_OK);
  EXPECT_NEAR(e.rangeX, 6.0, 1e-5);
  EXPECT_NEAR(e.rangeY, 2.0, 1e-5);
  EXPECT_NEAR(e.radius, 6.0, 1e-5);
  EXPECT_NEAR(e.angle, 0.0, 1e-3);  // the farthest point is on the x axis
  // The angle of the strictly largest radius: the first of two equal ones.
  const std::vector<float> px{0, 0, -2, 2}, py{1, 2, 0, 0};
  ASSERT_EQ(qxmath::CalculateOrbitDeviationEx(px, py, 0.001, 0.0, 1.0, e), S_OK);
  EXPECT_NEAR(e.angle, 90.0, 1e-4);
  EXPECT_NEAR(e.radius, 2.0, 1e-6);
}

TEST(OrbitDeviation, WindowsAndBadInput) {
  const std::vector<float> x{1, -4, 2, 0.5f}, y{0, 0, 3, 0}, shortY{0, 0, 3};
  qxmath::OrbitDeviation d{};
  // Samples 2 .. 3 only: starting from the values at sample 2.
  ASSERT_EQ(qxmath::CalculateOrbitDeviation(Flavour::ZeltDict, x, y, 0.1, 0.3, 0.15, 1.0, d), S_OK);
  EXPECT_NEAR(d.radius, std::sqrt(13.0), 1e-6);
  EXPECT_FLOAT_EQ(d.deflectionX, 2.0f);
  // An empty window: refused by ZeltDict; Qxe gives the first sample's values, Ex all zero.
  EXPECT_EQ(qxmath::CalculateOrbitDeviation(Flavour::ZeltDict, x, y, 0.1, 0.3, 0.11, 0.19, d), E_INVALIDARG);
  ASSERT_EQ(qxmath::CalculateOrbitDeviation(Flavour::Qxe, x, y, 0.1, 0.3, 0.11, 0.19, d), S_OK);
  EXPECT_FLOAT_EQ(d.deflectionY, 3.0f);
  qxmath::OrbitDeviationEx e;
  e.radius = 9;
  ASSERT_EQ(qxmath::CalculateOrbitDeviationEx(x, y, 0.1, 0.11, 0.19, e), S_OK);
  EXPECT_EQ(e.radius, 0.0f);
  EXPECT_EQ(e.rangeXY, 0.0f);
  // Counts that differ, Qxe window errors.
  EXPECT_EQ(qxmath::CalculateOrbitDeviation(Flavour::ZeltDict, x, shortY, 0.1, 0.3, 0, 1, d), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateOrbitDeviationEx(x, shortY, 0.1, 0, 1, e), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateOrbitDeviation(Flavour::Qxe, x, y, 1e-7, 0, 0, 1, d), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateOrbitDeviation(Flavour::Qxe, x, y, 0.1, 0, -1, 1, d), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateOrbitDeviationEx(x, y, 0.1, 0.5, 0.2, e), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateOrbitDeviation(Flavour::Qxe, {}, {}, 0.1, 0, 0, 1, d), E_INVALIDARG);
}

TEST(RotationPhase, CosineAgainstMarks) {
  // 50 Hz cosine of phase 0 sampled at 5120 per second, marks every 1/50 s at R = 1,000,000.
  const float dt = 1.0f / 5120;
  std::vector<float> wave(5120);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<float>(std::cos(2 * M_PI * 50 * i * double(dt)));
  const uint32_t r = 1000000;
  std::vector<uint32_t> marks{0};
  for (int k = 0; k < 40; ++k) marks.push_back(r / 50);
  float phase = -1;
  ASSERT_EQ(qxmath::CalculateRotationPhase(wave, dt, marks, static_cast<float>(r), 0.01f, phase), S_OK);
  EXPECT_NEAR(phase, 180.0, 0.5);
  // Shifted by a quarter period: x = cos(theta - 90 deg) -> 270 deg.
  for (size_t i = 0; i < wave.size(); ++i)
    wave[i] = static_cast<float>(std::cos(2 * M_PI * 50 * i * double(dt) - M_PI / 2));
  ASSERT_EQ(qxmath::CalculateRotationPhase(wave, dt, marks, static_cast<float>(r), 0.01f, phase), S_OK);
  EXPECT_NEAR(phase, 270.0, 0.5);
  // Marks running past the record (1 s) stop the loop: the same phase from 200 marks.
  marks.resize(201, r / 50);
  ASSERT_EQ(qxmath::CalculateRotationPhase(wave, dt, marks, static_cast<float>(r), 0.01f, phase), S_OK);
  EXPECT_NEAR(phase, 270.0, 0.5);
  // ... also when a later mark has zero length: the loop ended before it.
  marks.push_back(0);
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, marks, static_cast<float>(r), 0.01f, phase), S_OK);
}

TEST(RotationPhase, NothingSummedAndBadInput) {
  const std::vector<float> wave(1000, 1.0f);
  const float dt = 0.001f;
  float phase = -1;
  const uint32_t one[] = {100};
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, one, 1000.0f, 0.01f, phase), S_FALSE);
  EXPECT_EQ(phase, 0.0f);
  // The first mark beyond the record, at any tick value and rate: nothing read, nothing summed.
  const uint32_t late[] = {4000000000u, 10, 10};
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, late, 1.0f, 0.01f, phase), S_FALSE);
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, late, 1e-30f, 0.01f, phase), S_FALSE);
  // An all-zero record sums to 0.
  const std::vector<float> zeros(1000, 0.0f);
  const uint32_t marks[] = {0, 100, 100};
  EXPECT_EQ(qxmath::CalculateRotationPhase(zeros, dt, marks, 1000.0f, 0.01f, phase), S_FALSE);
  const uint32_t zeroLength[] = {0, 100, 0, 100};
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, zeroLength, 1000.0f, 0.01f, phase), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, {}, 1000.0f, 0.01f, phase), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, marks, 0.0f, 0.01f, phase), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, dt, marks, 1000.0f, 0.009f, phase), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateRotationPhase(wave, 1e-7f, marks, 1000.0f, 0.01f, phase), E_INVALIDARG);
  EXPECT_EQ(qxmath::CalculateRotationPhase({}, dt, marks, 1000.0f, 0.01f, phase), E_INVALIDARG);
}

}  // namespace
