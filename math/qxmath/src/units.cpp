/*
 * Converts values between integer unit codes along two separate paths. The spectral path
 * integrates or differentiates line by line: UnitPairOrderAndFactor yields the order and scale of
 * a pair, ConvertSpectrumUnits derives the frequency grid, and ConvertLinesAtFrequencies divides
 * or multiplies each line by powers of its angular frequency. The value path multiplies by one
 * constant, which UnitValueFactor picks from tables according to flavour and kind. The tables are
 * constant and no state is kept between calls; a failing conversion returns its HRESULT before
 * anything is written to the output.
 */
#include "qxmath/units.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ZeltDict_DomainObjects/units.h"

namespace qxmath {

namespace {

// Position of a vibration code in its family (acceleration 0, velocity 1, displacement 2) and
// the family (0 metric, 1 imperial); -1 for other codes.
int quantity(int32_t code) {
  switch (code) {
    case EN_UNIT_TYPE_m_s2: case EN_UNIT_TYPE_g: return 0;
    case EN_UNIT_TYPE_mm_s: case EN_UNIT_TYPE_in_s: return 1;
    case EN_UNIT_TYPE_mkm: case EN_UNIT_TYPE_mils: return 2;
    default: return -1;
  }
}
int family(int32_t code) {
  switch (code) {
    case EN_UNIT_TYPE_m_s2: case EN_UNIT_TYPE_mm_s: case EN_UNIT_TYPE_mkm: return 0;
    case EN_UNIT_TYPE_g: case EN_UNIT_TYPE_in_s: case EN_UNIT_TYPE_mils: return 1;
    default: return -1;
  }
}

// A directed entry: the reverse conversion needs an entry of its own. In the value tables the
// target is the source times factor; in kOrderFactors the factor still has to be combined with the
// angular frequency.
struct Pair {
  int32_t from, to;
  double factor;
};

constexpr double kG = kGravityInches;

// Integration order is the difference of the quantities (to - from).
constexpr Pair kOrderFactors[] = {
    {101, 102, 1000.0},    {101, 103, 1000000.0}, {102, 101, 1000.0}, {102, 103, 1000.0},
    {103, 102, 1000.0},    {103, 101, 1000000.0}, {111, 112, kG},     {111, 113, kG * 1000.0},
    {112, 111, kG},        {112, 113, 1000.0},    {113, 112, 1000.0}, {113, 111, kG * 1000.0},
};

// Same quantity, other family: the crossings that UnitPairIsConvertible refuses on the spectral
// path, since they need no frequency.
constexpr Pair kZeltVibration[] = {
    {101, 111, 0.10197162129779283}, {111, 101, 9.80665},
    {102, 112, 0.03937007874015748}, {103, 113, 0.03937007874015748},
    {112, 102, 25.4},                {113, 103, 25.4},
};
constexpr Pair kSpeed[] = {
    {201, 202, 60.0}, {201, 203, 60.0}, {202, 201, 0.016666666666666666},
    {203, 201, 0.016666666666666666}, {202, 203, 1.0}, {203, 202, 1.0},
};
// Consulted for the Qxe flavour alone. Code 123 occurs only as a target, so a conversion from it
// finds no entry.
constexpr Pair kQxeExtra[] = {
    {103, 123, 0.00003937007874015748}, {103, 334, 0.001}, {113, 334, 0.0254},
    {334, 103, 1000.0}, {334, 113, 39.37007874015748}, {334, 123, 0.03937007874015748},
};

// Leaves factor untouched on a miss, which lets callers chain several tables with ||.
template <size_t N>
bool lookup(const Pair (&table)[N], int32_t from, int32_t to, double& factor) {
  for (const Pair& p : table)
    if (p.from == from && p.to == to) {
      factor = p.factor;
      return true;
    }
  return false;
}

}  // namespace

bool UnitPairIsConvertible(int32_t from, int32_t to) {
  if (from == to) return true;
  // Two unknown codes both have family -1, so the test for >= 0 keeps them from passing as a
  // matching pair.
  return family(from) >= 0 && family(from) == family(to);
}

HRESULT UnitPairOrderAndFactor(int32_t from, int32_t to, int& order, double& factor) {
  if (!UnitPairIsConvertible(from, to)) return E_INVALIDARG;
  if (from == to) {
    order = 0;
    factor = 1.0;
    return S_OK;
  }
  // The table holds all twelve ordered pairs of distinct codes, six in each family. A code added
  // to quantity() and family() needs its pairs here too, or the conversion ends in E_UNEXPECTED.
  if (!lookup(kOrderFactors, from, to, factor)) return E_UNEXPECTED;
  // Positive integrates, negative differentiates: 101 to 103 gives 2 - 0 = 2, and 113 to 112 gives
  // 1 - 2 = -1.
  order = quantity(to) - quantity(from);
  return S_OK;
}

HRESULT ConvertLinesAtFrequencies(std::span<const float> in, std::span<float> out, int32_t from, int32_t to,
                                  double f0, double df) {
  int order = 0;
  double factor = 1.0;
  if (HRESULT hr = UnitPairOrderAndFactor(from, to, order, factor); FAILED(hr)) return hr;
  // A null pointer is accepted only together with a length of 0.
  if (in.size() != out.size() || (!in.data() && !in.empty()) || (!out.data() && !out.empty())) return E_INVALIDARG;
  if (order == 0) {
    std::copy(in.begin(), in.end(), out.begin());
    return S_OK;
  }
  // Written as !(df > 0.0) so that NaN is refused as well. Order 0 has returned by now, so a plain
  // copy never looks at the frequencies.
  if (!(df > 0.0) || !std::isfinite(df) || !std::isfinite(f0)) return E_INVALIDARG;
  const double dw = 2.0 * M_PI * df;
  const double w0 = 2.0 * M_PI * f0;
  // One loop an order, so that each vectorises: the line index is a 32-bit integer where it fits
  // (an unsigned 64-bit index has no packed conversion to double; the values are the same).
  auto each = [&](auto multiplier) {
    const float* src = in.data();
    float* dst = out.data();
    if (in.size() <= static_cast<size_t>(INT32_MAX)) {
      const auto n = static_cast<int32_t>(in.size());
      for (int32_t j = 0; j < n; ++j) {
        const double w = w0 + static_cast<double>(j) * dw;
        dst[j] = static_cast<float>(static_cast<double>(src[j]) * multiplier(w));
      }
      return;
    }
    for (size_t j = 0; j < in.size(); ++j) {
      const double w = w0 + static_cast<double>(j) * dw;
      dst[j] = static_cast<float>(static_cast<double>(src[j]) * multiplier(w));
    }
  };
  // For 101 to 102 at 10 Hz, w is 62.83 and the multiplier 1000 / 62.83 = 15.9; the way back uses
  // 62.83 / 1000. The default branch is order -2, the only one left.
  switch (order) {
    case 1: each([factor](double w) { return factor / w; }); break;
    case 2: each([factor](double w) { return factor / (w * w); }); break;
    case -1: each([factor](double w) { return w / factor; }); break;
    default: each([factor](double w) { return w * w / factor; }); break;
  }
  return S_OK;
}

HRESULT ConvertSpectrumUnits(std::span<const float> in, std::span<float> out, double fmin, double fmax,
                             int32_t from, int32_t to, Flavour flavour) {
  int order = 0;
  double factor = 1.0;
  if (HRESULT hr = UnitPairOrderAndFactor(from, to, order, factor); FAILED(hr)) return hr;
  if (order == 0 && from != to && flavour == Flavour::Qxe) return E_UNEXPECTED;
  if (!(fmin >= 0.0) || !(fmax >= fmin) || !std::isfinite(fmax)) return E_INVALIDARG;
  // The 0.0 and 1.0 are fillers: order 0 copies the lines before they are read.
  if (order == 0) return ConvertLinesAtFrequencies(in, out, from, to, 0.0, 1.0);
  if (in.size() < 2) return E_INVALIDARG;
  const double df = (fmax - fmin) / static_cast<double>(in.size() - 1);
  if (!(df > 0.0)) return E_INVALIDARG;
  // Puts the first line on a whole multiple of df: fmin 12, fmax 32 and 5 lines give df 5, 12 / 5
  // = 2.4, so k0 = 2 and the first line is at 10 Hz. The 0.001 catches quotients rounded just
  // below an integer, and the minimum of 1 keeps integration from dividing by a frequency of 0.
  const double k0 = std::max(1.0, std::trunc(fmin / df + 0.001));
  return ConvertLinesAtFrequencies(in, out, from, to, k0 * df, df);
}

HRESULT UnitValueFactor(int32_t from, int32_t to, Flavour flavour, ValueKind kind, double& factor) {
  // Equal codes are an error here, unlike on the spectral path, which is why
  // UnitValueIsConvertible tests for them separately.
  if (from == to) return E_INVALIDARG;
  if (flavour == Flavour::Qxe) {
    if (lookup(kZeltVibration, from, to, factor) || lookup(kSpeed, from, to, factor) ||
        lookup(kQxeExtra, from, to, factor))
      return S_OK;
    return E_INVALIDARG;
  }
  if (kind == ValueKind::Array && lookup(kZeltVibration, from, to, factor)) return S_OK;
  if (kind == ValueKind::Scalar && lookup(kSpeed, from, to, factor)) return S_OK;
  return E_INVALIDARG;
}

// The vibration and speed tables share no pair, so at most one kind matches. On false, kind keeps
// its old value.
bool UnitValueKindOf(int32_t from, int32_t to, ValueKind& kind) {
  double factor = 0;
  for (ValueKind k : {ValueKind::Array, ValueKind::Scalar})
    if (SUCCEEDED(UnitValueFactor(from, to, Flavour::ZeltDict, k, factor))) {
      kind = k;
      return true;
    }
  return false;
}

bool UnitValueIsConvertible(int32_t from, int32_t to) {
  ValueKind kind{};
  return from == to || UnitValueKindOf(from, to, kind);
}

HRESULT ConvertUnitValue(float value, int32_t from, int32_t to, float* out) {
  if (!out) return E_INVALIDARG;
  double factor = 1.0;
  // The Qxe flavour ignores the kind, so Scalar does not limit this call to speeds: 101 to 111
  // works too.
  if (HRESULT hr = UnitValueFactor(from, to, Flavour::Qxe, ValueKind::Scalar, factor); FAILED(hr)) return hr;
  *out = static_cast<float>(static_cast<double>(value) * factor);
  return S_OK;
}

HRESULT ConvertUnitArray(std::span<const float> in, std::span<float> out, int32_t from, int32_t to,
                         Flavour flavour, ValueKind kind) {
  if (in.size() != out.size() || (!in.data() && !in.empty()) || (!out.data() && !out.empty())) return E_INVALIDARG;
  double factor = 1.0;
  if (HRESULT hr = UnitValueFactor(from, to, flavour, kind, factor); FAILED(hr)) return hr;
  for (size_t j = 0; j < in.size(); ++j) out[j] = static_cast<float>(static_cast<double>(in[j]) * factor);
  return S_OK;
}

}  // namespace qxmath
