// Unit conversion against the tables of the measuring units, written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qxmath/units.h"

namespace {

using qxmath::Flavour;
using qxmath::ValueKind;

// Checks two kinds of unit conversion: along a spectrum, where each line is scaled by a power of
// its own angular frequency, and of plain values, where one constant factor serves. The expected
// numbers are written out here instead of being read from the library, so a changed table entry is
// noticed. For both kinds the tests go from the table lookup to the calls that convert data. The
// lookups disagree on equal codes: a spectrum accepts them as order 0, while the value factor
// refuses them.
constexpr double kG = 386.08858267716533;

TEST(UnitPairs, OrderAndFactorTable) {
  // The order counts integrations: a positive one multiplies by the factor and divides by that
  // power of the angular frequency, a negative one does the reverse. The factor is therefore the
  // same both ways, 1000 for 101 to 102 and for 102 to 101, and not its reciprocal. kG equals
  // 9.80665 / 0.0254, two factors of the value table further down.
  struct Row { int32_t from, to; int order; double factor; };
  const Row rows[] = {
      {101, 102, 1, 1000},    {101, 103, 2, 1e6},       {102, 101, -1, 1000}, {102, 103, 1, 1000},
      {103, 102, -1, 1000},   {103, 101, -2, 1e6},      {111, 112, 1, kG},    {111, 113, 2, kG * 1000},
      {112, 111, -1, kG},     {112, 113, 1, 1000},      {113, 112, -1, 1000}, {113, 111, -2, kG * 1000},
      {101, 101, 0, 1},       {113, 113, 0, 1},         {201, 201, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
    EXPECT_TRUE(qxmath::UnitPairIsConvertible(r.from, r.to));
    // No row expects 99 or a factor of 0, so an output left unwritten fails.
    int order = 99;
    double factor = 0;
    ASSERT_EQ(qxmath::UnitPairOrderAndFactor(r.from, r.to, order, factor), S_OK);
    EXPECT_EQ(order, r.order);
    EXPECT_EQ(factor, r.factor);
  }
  // Metric and imperial never mix; speeds and other codes do not integrate.
  for (auto [from, to] : {std::pair{102, 112}, {101, 111}, {113, 103}, {201, 202}, {101, 201}, {123, 103}, {334, 103}}) {
    EXPECT_FALSE(qxmath::UnitPairIsConvertible(from, to)) << from << " -> " << to;
    int order = 0;
    double factor = 0;
    EXPECT_EQ(qxmath::UnitPairOrderAndFactor(from, to, order, factor), E_INVALIDARG);
  }
}

TEST(SpectrumUnits, LinesSpanTheBandFromItsFirstIndex) {
  // Velocity, 401 lines over 0 .. 1000 Hz, to displacement: df = 2.5 Hz, line 0 taken as index 1.
  std::vector<float> in(401, 1.0f), out(401, -1.0f);
  ASSERT_EQ(qxmath::ConvertSpectrumUnits(in, out, 0.0, 1000.0, 102, 103), S_OK);
  for (size_t j : {size_t{0}, size_t{1}, size_t{399}, size_t{400}}) {
    const double k = static_cast<double>(j + 1);
    EXPECT_FLOAT_EQ(out[j], static_cast<float>(1000.0 / (2 * M_PI * 2.5 * k))) << j;
  }
  // The band starting at 10 Hz: df = 990/400, first index trunc(10/df + 0.001) = 4.
  ASSERT_EQ(qxmath::ConvertSpectrumUnits(in, out, 10.0, 1000.0, 101, 103), S_OK);
  const double df = 990.0 / 400.0;
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(1e6 / std::pow(2 * M_PI * 4 * df, 2)));
  EXPECT_FLOAT_EQ(out[10], static_cast<float>(1e6 / std::pow(2 * M_PI * 14 * df, 2)));
  // Differentiation, imperial: displacement in mils to acceleration in g.
  ASSERT_EQ(qxmath::ConvertSpectrumUnits(in, out, 0.0, 1000.0, 113, 111), S_OK);
  EXPECT_FLOAT_EQ(out[3], static_cast<float>(std::pow(2 * M_PI * 4 * 2.5, 2) / (kG * 1000)));
  // The same unit copies, in place too.
  std::vector<float> v{1, 2, 3};
  // Order 0 needs no frequency, so even a band of 0 .. 0, refused for other pairs, is accepted
  // here.
  ASSERT_EQ(qxmath::ConvertSpectrumUnits(v, v, 0.0, 0.0, 102, 102), S_OK);
  EXPECT_EQ(v, (std::vector<float>{1, 2, 3}));
}

TEST(SpectrumUnits, EachLineIsExactlyItsValueTimesTheFactorAtItsFrequency) {
  // An odd count, so that vectorised loops have a tail; the values rounded exactly as one line at
  // a time (w = w0 + j dw in double, then the factor, then the product rounded to float).
  constexpr size_t kLines = 1027;
  std::vector<float> in(kLines), out(kLines);
  // The values stay between 0.5 and 2.5. None is zero, so a wrong multiplier cannot hide behind a
  // zero product.
  for (size_t j = 0; j < kLines; ++j) in[j] = static_cast<float>(std::sin(0.37 * static_cast<double>(j)) + 1.5);
  struct Case { int32_t from, to; double factor; int order; };
  const Case cases[] = {{101, 102, 1000, 1}, {101, 103, 1e6, 2}, {102, 101, 1000, -1}, {103, 101, 1e6, -2}};
  const double fmin = 3.0, fmax = 1000.0, df = (fmax - fmin) / (kLines - 1);
  // 3 Hz / 0.9717 Hz = 3.09, so the band starts at index 3. The 0.001 keeps a quotient that rounds
  // just below a whole number from losing an index, and max keeps the index at 1 or more.
  const double k0 = std::max(1.0, std::trunc(fmin / df + 0.001));
  const double w0 = 2.0 * M_PI * (k0 * df), dw = 2.0 * M_PI * df;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    ASSERT_EQ(qxmath::ConvertSpectrumUnits(in, out, fmin, fmax, c.from, c.to), S_OK);
    // Counting the misses gives one message per unit pair instead of up to 1027.
    size_t wrong = 0;
    for (size_t j = 0; j < kLines; ++j) {
      // The frequency is computed afresh from j. Adding dw line after line would gather rounding
      // errors, and the comparison below is exact.
      const double w = w0 + static_cast<double>(j) * dw;
      const double m = c.order == 1 ? c.factor / w : c.order == 2 ? c.factor / (w * w)
                       : c.order == -1 ? w / c.factor : w * w / c.factor;
      if (out[j] != static_cast<float>(static_cast<double>(in[j]) * m)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(SpectrumUnits, RefusesWhatCannotBeConverted) {
  std::vector<float> in(10, 1.0f), out(10, 0.0f), shorter(9);
  // The spans refer to the vectors above and own nothing. The rows are otherwise valid, so each
  // refusal points to the one fault named beside it.
  struct Case { double fmin, fmax; int32_t from, to; std::span<float> out; };
  const Case cases[] = {
      {0, 1000, 102, 112, out},     // metric to imperial
      {0, 1000, 202, 201, out},     // speeds
      {-1, 1000, 102, 103, out},    // negative low frequency
      {500, 100, 102, 103, out},    // high below low
      {100, 100, 102, 103, out},    // line spacing 0
      {0, NAN, 102, 103, out},
      {0, 1000, 102, 103, shorter}, // counts differ
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qxmath::ConvertSpectrumUnits(in, c.out, c.fmin, c.fmax, c.from, c.to), E_INVALIDARG)
        << c.fmin << " " << c.fmax << " " << c.from << " -> " << c.to;
  }
  std::vector<float> one{1.0f}, oneOut{0.0f};
  // The spacing divides the band by the number of lines less one, which is 0 here.
  EXPECT_EQ(qxmath::ConvertSpectrumUnits(one, oneOut, 0, 1000, 101, 102), E_INVALIDARG);  // one line, no spacing
}

TEST(ValueUnits, TablesOfBothLibraries) {
  // The two flags say whether ZeltDict accepts the pair for arrays and for scalars. Qxe is
  // expected to accept each row for both, while the last six rows are in neither ZeltDict table.
  struct Row { int32_t from, to; double factor; bool zeltArray, zeltScalar; };
  const Row rows[] = {
      {101, 111, 0.10197162129779283, true, false}, {111, 101, 9.80665, true, false},
      {102, 112, 0.03937007874015748, true, false}, {103, 113, 0.03937007874015748, true, false},
      {112, 102, 25.4, true, false},                {113, 103, 25.4, true, false},
      {201, 202, 60, false, true},                  {201, 203, 60, false, true},
      {202, 201, 0.016666666666666666, false, true}, {203, 201, 0.016666666666666666, false, true},
      {202, 203, 1, false, true},                   {203, 202, 1, false, true},
      {103, 123, 0.00003937007874015748, false, false}, {103, 334, 0.001, false, false},
      {113, 334, 0.0254, false, false},             {334, 103, 1000, false, false},
      {334, 113, 39.37007874015748, false, false},  {334, 123, 0.03937007874015748, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
    double f = 0;
    ASSERT_EQ(qxmath::UnitValueFactor(r.from, r.to, Flavour::Qxe, ValueKind::Scalar, f), S_OK);
    EXPECT_EQ(f, r.factor);
    ASSERT_EQ(qxmath::UnitValueFactor(r.from, r.to, Flavour::Qxe, ValueKind::Array, f), S_OK);
    EXPECT_EQ(qxmath::UnitValueFactor(r.from, r.to, Flavour::ZeltDict, ValueKind::Array, f),
              r.zeltArray ? S_OK : E_INVALIDARG);
    EXPECT_EQ(qxmath::UnitValueFactor(r.from, r.to, Flavour::ZeltDict, ValueKind::Scalar, f),
              r.zeltScalar ? S_OK : E_INVALIDARG);
  }
  double f = 0;
  // Pairs such as 101 to 102 need a frequency and so belong to the spectrum conversion. Direction
  // matters too: 103 to 123 is in the Qxe table, but 123 to 103 is refused.
  for (auto [from, to] : {std::pair{102, 102}, {202, 101}, {202, 102}, {101, 102}, {123, 103}, {334, 101}}) {
    EXPECT_EQ(qxmath::UnitValueFactor(from, to, Flavour::Qxe, ValueKind::Scalar, f), E_INVALIDARG) << from << to;
    EXPECT_EQ(qxmath::UnitValueFactor(from, to, Flavour::ZeltDict, ValueKind::Scalar, f), E_INVALIDARG);
    EXPECT_EQ(qxmath::UnitValueFactor(from, to, Flavour::ZeltDict, ValueKind::Array, f), E_INVALIDARG);
  }
}

// What the value conversion converts, and on which kind of object: the vibration pairs on
// arrays, the speed pairs on scalars; equal codes keep their value; the pairs that the reference
// data group together but no table holds convert on neither.
TEST(ValueUnits, WhatConvertsAndOnWhichKind) {
  // Rows that do not convert carry an empty kind, which is not compared. 103 to 123 and 103 to 334
  // count as not convertible here although UnitValueFactor has factors for them under Qxe, so the
  // two answers are not interchangeable.
  struct Row { int32_t from, to; bool converts; ValueKind kind; };
  const Row rows[] = {
      {101, 111, true, ValueKind::Array},  {111, 101, true, ValueKind::Array},  {102, 112, true, ValueKind::Array},
      {112, 102, true, ValueKind::Array},  {103, 113, true, ValueKind::Array},  {113, 103, true, ValueKind::Array},
      {201, 202, true, ValueKind::Scalar}, {202, 201, true, ValueKind::Scalar}, {201, 203, true, ValueKind::Scalar},
      {203, 201, true, ValueKind::Scalar}, {202, 203, true, ValueKind::Scalar}, {203, 202, true, ValueKind::Scalar},
      {101, 121, false, {}}, {121, 101, false, {}}, {111, 121, false, {}}, {103, 123, false, {}},
      {123, 113, false, {}}, {201, 204, false, {}}, {204, 201, false, {}}, {201, 205, false, {}},
      {205, 202, false, {}}, {101, 102, false, {}}, {103, 334, false, {}}, {202, 101, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
    // Starting from the opposite kind makes a call that returns true without writing the kind
    // fail.
    ValueKind kind = r.kind == ValueKind::Array ? ValueKind::Scalar : ValueKind::Array;  // not the answer
    EXPECT_EQ(qxmath::UnitValueKindOf(r.from, r.to, kind), r.converts);
    if (r.converts) {
      EXPECT_EQ(kind, r.kind);
    }
    EXPECT_EQ(qxmath::UnitValueIsConvertible(r.from, r.to), r.converts);
  }
  ValueKind kind{};
  EXPECT_FALSE(qxmath::UnitValueKindOf(102, 102, kind));  // nothing to convert
  // Equal codes count as convertible even when the code appears in no table, such as 999, although
  // UnitValueKindOf returns false for equal codes.
  for (int32_t code : {102, 121, 205, 999}) EXPECT_TRUE(qxmath::UnitValueIsConvertible(code, code)) << code;
}

TEST(ValueUnits, ExamplesInPlaceAndToAnotherBuffer) {
  float v = 0;
  ASSERT_EQ(qxmath::ConvertUnitValue(0.5f, 111, 101, &v), S_OK);
  EXPECT_FLOAT_EQ(v, 4.903325f);
  ASSERT_EQ(qxmath::ConvertUnitValue(100.0f, 113, 103, &v), S_OK);
  EXPECT_FLOAT_EQ(v, 2540.0f);
  ASSERT_EQ(qxmath::ConvertUnitValue(3000.0f, 202, 201, &v), S_OK);
  EXPECT_FLOAT_EQ(v, 50.0f);
  ASSERT_EQ(qxmath::ConvertUnitValue(1500.0f, 203, 202, &v), S_OK);
  // The factor between 203 and 202 is 1, so the value must come back bit for bit.
  EXPECT_EQ(v, 1500.0f);
  ASSERT_EQ(qxmath::ConvertUnitValue(25.4f, 102, 112, &v), S_OK);
  EXPECT_FLOAT_EQ(v, 1.0f);
  v = 7.0f;
  // The 7 set above must survive both refusals; equal codes are refused here and not copied.
  EXPECT_EQ(qxmath::ConvertUnitValue(1.0f, 202, 101, &v), E_INVALIDARG);
  EXPECT_EQ(qxmath::ConvertUnitValue(1.0f, 102, 102, &v), E_INVALIDARG);
  EXPECT_EQ(v, 7.0f);
  EXPECT_EQ(qxmath::ConvertUnitValue(1.0f, 111, 101, nullptr), E_INVALIDARG);

  std::vector<float> a{1.0f, 2.0f}, other(2, 0.0f);
  // The call names no flavour, and its defaults admit 334 to 103, which ZeltDict refuses for both
  // kinds.
  ASSERT_EQ(qxmath::ConvertUnitArray(a, other, 334, 103), S_OK);
  EXPECT_EQ(other, (std::vector<float>{1000.0f, 2000.0f}));
  EXPECT_EQ(a, (std::vector<float>{1.0f, 2.0f}));
  // Source and target may be the same buffer: 1 and 2 become 60 and 120.
  ASSERT_EQ(qxmath::ConvertUnitArray(a, a, 201, 202), S_OK);
  EXPECT_EQ(a, (std::vector<float>{60.0f, 120.0f}));
  // The ZeltDict table ties speeds to scalars and vibration to arrays.
  EXPECT_EQ(qxmath::ConvertUnitArray(a, a, 201, 202, Flavour::ZeltDict, ValueKind::Array), E_INVALIDARG);
  EXPECT_EQ(qxmath::ConvertUnitArray(a, a, 101, 111, Flavour::ZeltDict, ValueKind::Scalar), E_INVALIDARG);
  // Refused calls on a shared buffer must leave it as it was, or the only copy of the data would
  // be lost.
  EXPECT_EQ(a, (std::vector<float>{60.0f, 120.0f}));
  // Two values do not fit a target of one, so the lengths must agree before anything is written.
  EXPECT_EQ(qxmath::ConvertUnitArray(a, std::span<float>(other.data(), 1), 334, 103), E_INVALIDARG);
}

}  // namespace
