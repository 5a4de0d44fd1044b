// Conversion between the unit codes of vibration and speed values (EN_UNIT_TYPES): which pairs
// convert, by integration or differentiation of spectra and by plain factors of values.
#pragma once

#include <cstdint>
#include <span>

#include "qx/hresult.h"
#include "qxmath/flavour.h"

namespace qxmath {

// Acceleration, velocity, displacement: any two of the metric codes 101, 102, 103 or any two of
// the imperial codes 111, 112, 113, and every code with itself.
bool UnitPairIsConvertible(int32_t from, int32_t to);

// Integration order (+1, +2 integrate; -1, -2 differentiate; 0 same code) and scale factor of a
// convertible pair. E_INVALIDARG for any other pair.
HRESULT UnitPairOrderAndFactor(int32_t from, int32_t to, int& order, double& factor);

// g in inches per second squared.
inline constexpr double kGravityInches = 386.08858267716533;

// Converts a magnitude spectrum line by line: line j is taken at frequency f(j) = f0 + j * df
// and multiplied by factor/w, factor/w^2, w/factor or w^2/factor (w = 2 pi f(j)) for orders
// +1, +2, -1, -2; order 0 copies. in and out have the same count and may be the same buffer.
// E_INVALIDARG for a pair that does not convert, a count mismatch, or (for a non-zero order)
// a frequency step that is not a positive finite number.
HRESULT ConvertLinesAtFrequencies(std::span<const float> in, std::span<float> out, int32_t from, int32_t to,
                                  double f0, double df);

// The stand-alone spectral conversion: the n lines span fmin .. fmax, so df = (fmax - fmin)/(n - 1),
// and line j has index k0 + j with k0 = trunc(fmin/df + 0.001), at least 1, at frequency k * df.
// E_INVALIDARG for an unconvertible pair, fmin < 0, fmax < fmin, a line spacing of 0 (fewer
// than two lines, fmin = fmax) when the pair needs one, or a count mismatch.
// Qxe: a pair of different codes with order 0 gives E_UNEXPECTED (the table has none).
HRESULT ConvertSpectrumUnits(std::span<const float> in, std::span<float> out, double fmin, double fmax,
                             int32_t from, int32_t to, Flavour flavour = Flavour::ZeltDict);

// What a value conversion is applied to: the ZeltDict library ties each family of its table to
// a kind of object; the Qxe table holds for any value.
enum class ValueKind { Array, Scalar };

// The factor of a value conversion. ZeltDict: the vibration pairs for arrays, then the speed
// pairs for scalars; Qxe: one table for both kinds with the displacement pairs of inches and
// millimetres besides. E_INVALIDARG for equal codes and every pair outside the table.
HRESULT UnitValueFactor(int32_t from, int32_t to, Flavour flavour, ValueKind kind, double& factor);

// Whether ZeltDict's ConvertUnits converts a value from one unit into the other, and on which
// kind of object: a float array for the vibration pairs, a float scalar for the speed pairs. False
// for equal codes (there is nothing to convert) and for every other pair, among them pairs the
// reference data group together that no table holds (m/s² and in/s², µm and in, Hz and °/s or
// rps). The one rule of what converts for the callers that match a value with a storage and then
// convert it.
bool UnitValueKindOf(int32_t from, int32_t to, ValueKind& kind);

// A value in unit from can be kept in unit to: equal codes, or a pair ConvertUnits converts.
bool UnitValueIsConvertible(int32_t from, int32_t to);

// value * factor of the Qxe table. E_INVALIDARG for a null result or a pair outside the table.
HRESULT ConvertUnitValue(float value, int32_t from, int32_t to, float* out);

// Every value times the factor of the table of the flavour, from in to out (the same buffer
// converts in place). E_INVALIDARG for a pair outside the table or a count mismatch.
HRESULT ConvertUnitArray(std::span<const float> in, std::span<float> out, int32_t from, int32_t to,
                         Flavour flavour = Flavour::Qxe, ValueKind kind = ValueKind::Array);

}  // namespace qxmath
