// The 126-byte records of the PCX-45 analyzer and their conversions: the measurement templates
// of a route's points into point records (refused with E_INVALIDARG where the analyzer cannot
// measure so), records read back compared with and rebuilt into templates, the route header, the
// analyzer's dates, BCD words, texts in code page 1251, directions and samples.
//
// The extension words of the templates by offset: waves 52 option 1 (1, 2), 56 reference
// frequency, 60 window high, 64 window low (Hz), 68 option 2 (1..3), 76 flag A, 80 flag B; spectra
// 84 reference frequency, 88 window high, 92 window low, 96 spectrum option, 100 flag A, 104 flag B.
#pragma once

#include <string>
#include <string_view>

#include "qx/guid.h"
#include "qxcollectors/pcx45.h"
#include "qxcont/records.h"
#include "qxdatcls/templates_settings.h"

namespace qxcollectors {

inline constexpr size_t kPcx45MaxRoutePoints = 251;
inline constexpr UINT kPcx45CodePage = 1251;

// Unit byte 0..3 of a unit code 101..104; -1 for other codes.
int Pcx45UnitByte(LONG code);
// E_INVALIDARG for codes outside 101..104, leaving the byte as it was.
HRESULT SetTransducerUnit(tagPCX45Record& r, LONG code);
HRESULT SetMeasurementUnit(tagPCX45Record& r, LONG code);

// A text into a record field of `size` bytes in code page 1251: cut by bytes to size - 1, the rest
// of the field zero; characters the code page lacks become '?'.
void SetPcx45Text(char* field, size_t size, std::u16string_view text);
std::u16string Pcx45Text(const char* field, size_t size);
// The direction id of an abbreviation: 9 horizontal, 10 vertical, 11 axial, 12 any other text.
LONG DirectionFromText(const char* field, size_t size);

// True when the envelope filter of centre frequency f and band n (1 or 3 for a third of an octave)
// is wide enough for upper-frequency code `code` (12.5 * 2^code Hz).
bool CheckEnvelopeBand(LONG code, double f, LONG band);

// Each conversion fills its fields of a point record whose kind, channels, transducer unit and
// sensitivities are set; index is the point's position in the route (from 0), version the
// analyzer version of the collector's settings. The envelope conversion sets the template's
// windows to 200 and 100 Hz.
HRESULT ConvertWaveSettings(tagPCX45Record& r, const WAVEREC_tag& w, size_t index, LONG version);
HRESULT ConvertSpectrumSettings(tagPCX45Record& r, const SPECTRUMREC_tag& s, size_t index, LONG version);
HRESULT ConvertEnvelopeSettings(tagPCX45Record& r, SPECTRUMREC_tag& s, size_t index);

// A point record read back against a container template: true when they agree.
bool MatchWaveSettings(const tagPCX45Record& r, const WAVEREC_tag& w);
bool MatchSpectrumSettings(const tagPCX45Record& r, const SPECTRUMREC_tag& s);

// Templates rebuilt from a point record read back; E_FAIL for a record of another kind or with
// codes beyond the analyzer's (averages above 10, lines above 3200, no analysis frequency).
HRESULT RebuildWaveTemplate(const tagPCX45Record& r, WAVEREC_tag& w);
HRESULT RebuildSpectrumTemplate(const tagPCX45Record& r, SPECTRUMREC_tag& s);

// The header of a route: name (cut to 15 bytes), point count, route OBJID and number.
void PrepareHeader(tagPCX45Record& r, std::u16string_view name, size_t points, const OBJID& route,
                   uint16_t number);

// The analyzer's 6-byte date (day, month, year byte, hour, minute, second) as a file time, no
// change of time zone; 0 when it is no date. The year byte holds the years 1994-2155.
inline constexpr WORD kPcx45FirstYear = 1994, kPcx45LastYear = 2155;
LONGLONG Pcx45DateToFileTime(const uint8_t* date);
// A date of the analyzer from a local time; false, the date untouched, for a year outside
// 1994-2155.
[[nodiscard]] bool Pcx45DateFromTime(const SYSTEMTIME& t, uint8_t* date);
// Four BCD digits, units in the low nibble; nibbles above 9 count as their value.
uint16_t DecodeBcd(uint16_t value);
// bytes / 2 signed 16-bit little-endian samples times the factor; with the processor's widest
// vector instructions unless `wide` is false (the same values either way). With `ahead`, the
// `aheadBytes` there (the samples to scale next) are fetched towards the cache on the way: samples
// read long before come from memory otherwise, and the scaling waits for them.
void ScaleSamples(const uint8_t* data, float factor, size_t bytes, float* out, bool wide = true,
                  const uint8_t* ahead = nullptr, size_t aheadBytes = 0);

}  // namespace qxcollectors
