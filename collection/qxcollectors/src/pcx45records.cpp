// The PCX-45 analyzer's records and their conversions.
#include "pcx45records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qx/oleauto.h"
#include "qxfw/registry.h"

namespace qxcollectors {
namespace {

// These are compared for equality with a whole number from truncUp, so 1000 is accepted and 1001
// is not. 20000 stands in the table too, but upperAccepted decides it by version before the
// search.
constexpr uint16_t kUpperFrequencies[] = {800,  1000, 1200, 1500, 2000, 2400,  2500,  3000,
                                          3750, 4000, 5000, 6000, 7500, 10000, 15000, 20000};
// Centres about a third of an octave apart, for a passband of 3; kBand1Centres serves a passband
// of 1. A template's centre has to reach one of these whole numbers through truncUp.
constexpr uint16_t kBand3Centres[] = {1000, 1260, 1587, 2000, 2520, 3175, 4000, 5039, 6349, 8000, 10079, 12701, 16000};
constexpr uint16_t kBand1Centres[] = {7500, 15000};

// trunc(v + 0.1) when it is a 16-bit value, else -1.
long truncUp(double v) {
  // The 0.1 absorbs float error just below a whole number: 999.95 becomes 1000, while 999.85 stays
  // 999. NaN fails both comparisons and gives -1, which is in none of the tables, so callers
  // refuse it along with values out of range.
  const double t = std::trunc(v + 0.1);
  return t >= 0 && t <= 65535 ? static_cast<long>(t) : -1;
}

// 20000 needs version 3 or later, and this test has to come before the search because the table
// would accept it for every version.
bool upperAccepted(long f, LONG version) {
  if (f == 20000) return version >= 3;
  return std::find(std::begin(kUpperFrequencies), std::end(kUpperFrequencies), f) != std::end(kUpperFrequencies);
}

// The code of a power of two 2^0..2^max, -1 for other values.
int log2Code(LONG v, int max) {
  // A linear search, so zero, negatives and values between powers fall through to -1. With max 10,
  // 64 gives 6, 1024 gives 10 and 2048 is refused.
  for (int c = 0; c <= max; ++c)
    if (v == (1L << c)) return c;
  return -1;
}

int linesCode(LONG lines, int max) {
  // Line counts double from 100: code 0 is 100 lines, 4 is 1600 and 5 is 3200. The caller's max
  // sets the largest count, 5 for plain spectra and 4 for envelopes.
  for (int c = 0; c <= max; ++c)
    if (lines == 100L << c) return c;
  return -1;
}

// Unit byte 3 (code 104) demands a sensitivity of 1 within 0.001 on both channels, even when the
// point uses one. Other units pass unchecked. The transducer unit and sensitivities must therefore
// be in the record before a conversion starts.
bool mvSensitivitiesHold(const tagPCX45PointRecord& p) {
  if (p.transducerUnit != 3) return true;
  auto in = [](float s) { return s >= 0.999f && s <= 1.001f; };
  return in(p.sensitivity1) && in(p.sensitivity2);
}

// The frequency windows (Hz) into fields 76 and 78.
bool setWindows(tagPCX45PointRecord& p, float low, float high) {
  // The comparisons are negated so that NaN is refused as well. The upper bounds keep the scaled
  // values within 16 bits: 655 Hz is stored as 65500.
  if (!(low < high) || !(low >= 0.09f && low <= 654.0f) || !(high >= 0.1f && high <= 655.0f)) return false;
  // The fields count hundredths of a hertz, and the 0.1 guards against a product just below a
  // whole number: 2.5 Hz is stored as 250.
  p.windowLow = static_cast<uint16_t>(std::trunc(low * 100.0 + 0.1));
  p.windowHigh = static_cast<uint16_t>(std::trunc(high * 100.0 + 0.1));
  return true;
}

// Reads p.synchronous, so the caller must set that field first. Without synchronous averaging the
// passed reference is not even range checked and the field gets 100, that is 1.00.
bool setReference(tagPCX45PointRecord& p, float reference) {
  p.reference = 100;
  if (!p.synchronous) return true;
  // The range keeps hundredths within the 16-bit field: 0.56 is stored as 56 and 655.34 as 65534.
  // NaN is refused.
  if (!(reference >= 0.56f && reference <= 655.34f)) return false;
  p.reference = static_cast<uint16_t>(std::trunc(reference * 100.0 + 0.1));
  return true;
}

// Stores the low byte first whatever the host's byte order. It serves the two-byte field low,
// which plain spectra use as one word and envelopes as two separate bytes.
void setWord(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// The upper-frequency code of an envelope spectrum (12.5 * 2^code Hz), -1 for other frequencies.
int envelopeCode(float high) {
  // Scaling by 10 turns the half hertz of 12.5 into a whole number, so integers can be compared:
  // 12.5 Hz gives 125 and code 0, 400 Hz gives 4000 and code 5, 6400 Hz gives 64000 and code 9.
  const long t = truncUp(high * 10.0);
  for (int c = 0; c <= 9; ++c)
    if (t == 125L << c) return c;
  return -1;
}

bool centreInBand(long f, bool band1) {
  if (band1) return std::find(std::begin(kBand1Centres), std::end(kBand1Centres), f) != std::end(kBand1Centres);
  return std::find(std::begin(kBand3Centres), std::end(kBand3Centres), f) != std::end(kBand3Centres);
}

}  // namespace

// The rebuild functions invert this by adding 101 to the byte. The -1 for other codes can equal no
// stored byte, so the match functions need no separate test for it.
int Pcx45UnitByte(LONG code) { return code >= 101 && code <= 104 ? static_cast<int>(code - 101) : -1; }

HRESULT SetTransducerUnit(tagPCX45Record& r, LONG code) {
  const int b = Pcx45UnitByte(code);
  if (b < 0) return E_INVALIDARG;
  r.point.transducerUnit = static_cast<uint8_t>(b);
  return S_OK;
}

HRESULT SetMeasurementUnit(tagPCX45Record& r, LONG code) {
  const int b = Pcx45UnitByte(code);
  if (b < 0) return E_INVALIDARG;
  r.point.measurementUnit = static_cast<uint8_t>(b);
  return S_OK;
}

void SetPcx45Text(char* field, size_t size, std::u16string_view text) {
  // Clearing the whole field first removes bytes of an earlier, longer text and leaves the
  // terminating zero that the copy below, limited to size - 1 bytes, does not write.
  std::memset(field, 0, size);
  if (size == 0) return;
  const std::string bytes = qx::fw::DeviceTextFromWide(text, size - 1, kPcx45CodePage);
  std::memcpy(field, bytes.data(), std::min(bytes.size(), size - 1));
}

std::u16string Pcx45Text(const char* field, size_t size) {
  return qx::fw::DeviceTextToWide(field, size, kPcx45CodePage);
}

// The whole text must equal one of the listed spellings, case included: VERT gives 10, but a
// lower-case vert is not listed and gives 12.
LONG DirectionFromText(const char* field, size_t size) {
  const std::u16string t = Pcx45Text(field, size);
  for (const char16_t* s : {u"ГОРЗ", u"гор", u"Горз", u"HOR."})
    if (t == s) return 9;
  for (const char16_t* s : {u"ВЕРТ", u"верт", u"Верт", u"VERT"})
    if (t == s) return 10;
  for (const char16_t* s : {u"ОСЕВ", u"осев", u"AXLE"})
    if (t == s) return 11;
  return 12;
}

bool CheckEnvelopeBand(LONG code, double f, LONG band) {
  // A band of zero would divide by zero in the exponent below, and a centre that is zero, negative
  // or NaN has no logarithm to take.
  if (band <= 0 || !(f > 0)) return false;
  const double q = std::pow(2.0, 1.0 / band);
  // Half the filter's width, for edges whose ratio is q and whose midpoint is f. For f = 1000 and
  // band 3, q is 1.2599 and h comes to 115.01 after rounding to hundredths.
  double h = f * (q - 1) / (q + 1);
  h = std::ceil(h * 100 - 0.5) / 100;
  if (!(h >= 1)) return false;
  // The whole part of the logarithm is an exclusive limit for the code. With h = 115.01 it is 6,
  // so codes 0 to 5 pass, up to 400 Hz; with f = 7500 and band 1, h is 2500 and the limit is 11,
  // above every code envelopeCode can give.
  const double e = std::trunc(std::log2(h));
  return code < e;
}

// Fields are written as the checks go along, so a refusal leaves the record partly filled; it must
// not be used after E_INVALIDARG. The order matters in places, since later steps read fields set
// by earlier ones.
HRESULT ConvertWaveSettings(tagPCX45Record& r, const WAVEREC_tag& w, size_t index, LONG version) {
  tagPCX45PointRecord& p = r.point;
  p.type = 0;
  if (!mvSensitivitiesHold(p)) return E_INVALIDARG;
  const int unit = Pcx45UnitByte(w.unit_type_id);
  // A unit code without a byte gives -1 and is let through, the point then being measured in the
  // transducer's unit. A known code must agree with the transducer.
  if (unit >= 0 && unit != p.transducerUnit) return E_INVALIDARG;
  p.measurementUnit = p.transducerUnit;
  if (w.acq_kind < 1 || w.acq_kind > 3) return E_INVALIDARG;
  p.waveOption = static_cast<uint8_t>(w.acq_kind - 1);
  const long high = truncUp(w.high_frequency);
  if (!upperAccepted(high, version)) return E_INVALIDARG;
  p.high = static_cast<uint16_t>(high);
  p.low[0] = p.low[1] = 1;
  if (!(w.Flags & WAVE_FLAG_average_type_id) || w.average_type_id != 1) return E_INVALIDARG;
  p.averaging = 0;
  if (w.acq_window != 1 && w.acq_window != 2) return E_INVALIDARG;
  p.window = static_cast<uint8_t>(w.acq_window - 1);
  // The point number is the index plus one in a single byte, so the highest number this lets
  // through is 254.
  if (index > 253) return E_INVALIDARG;
  p.point = static_cast<uint8_t>(index + 1);
  // Waves have one length, stored as block code 5, so RebuildWaveTemplate can put 8192 back
  // without reading the block.
  if (w.samples != 8192) return E_INVALIDARG;
  p.block = 5;
  if (!(w.Flags & WAVE_FLAG_average_sync_type_id)) return E_INVALIDARG;
  p.synchronous = w.average_sync_type_id == 1 ? 0 : 1;
  if (!(w.Flags & WAVE_FLAG_average_number)) return E_INVALIDARG;
  // More than one average is accepted for a wave only with synchronous averaging. Plain spectra
  // have no such limit.
  if (!p.synchronous && w.average_number != 1) return E_INVALIDARG;
  const int averages = log2Code(w.average_number, 10);
  if (averages < 0) return E_INVALIDARG;
  p.averages = static_cast<uint8_t>(averages);
  p.spectrumOption = 0;
  p.reserved = 0;
  p.flagA = w.acq_option1 != 0;
  p.flagB = w.acq_option2 != 0;
  // Must follow the assignment of p.synchronous, which decides whether the template's reference is
  // checked and used at all.
  if (!setReference(p, w.acq_value)) return E_INVALIDARG;
  // Offset 60 holds the window's upper limit, 64 its lower.
  if (!setWindows(p, w.acq_high, w.acq_low)) return E_INVALIDARG;
  return S_OK;
}

HRESULT ConvertSpectrumSettings(tagPCX45Record& r, const SPECTRUMREC_tag& s, size_t index, LONG version) {
  tagPCX45PointRecord& p = r.point;
  if (s.is_envelope) return E_INVALIDARG;
  p.type = 0;
  if (!mvSensitivitiesHold(p)) return E_INVALIDARG;
  // This check also guarantees that s.lines is not zero before it divides in the low-frequency
  // limit below.
  const int block = linesCode(s.lines, 5);
  if (block < 0) return E_INVALIDARG;
  p.block = static_cast<uint8_t>(block);
  const long high = truncUp(s.high_frequency);
  if (!upperAccepted(high, version)) return E_INVALIDARG;
  p.high = static_cast<uint16_t>(high);
  const long low = truncUp(s.low_frequency);
  // The lower limit must be at least two line widths, rounded up to whole hertz. For 1000 Hz and
  // 400 lines that is 2 * 1000 / 400 = 5, so a low frequency of 4 is refused.
  const long minimum = truncUp(std::ceil(2.0 * s.high_frequency / s.lines));
  if (low < 0 || low < minimum) return E_INVALIDARG;
  setWord(p.low, static_cast<uint16_t>(low));
  // The template's unit against the transducer's: m/s2 allows all but mV, mm/s all but mV and m/s2,
  // um and mV only themselves. A unit code the analyzer has no byte for is refused.
  const int unit = Pcx45UnitByte(s.unit_type_id);
  const bool allowed = p.transducerUnit == 0   ? s.unit_type_id != 104
                       : p.transducerUnit == 1 ? s.unit_type_id != 104 && s.unit_type_id != 101
                       : p.transducerUnit == 2 ? s.unit_type_id == 103
                       : p.transducerUnit == 3 ? s.unit_type_id == 104
                                               : false;
  if (!allowed || unit < 0) return E_INVALIDARG;
  p.measurementUnit = static_cast<uint8_t>(unit);
  if (s.window_type_id != 1 && s.window_type_id != 2) return E_INVALIDARG;
  p.window = static_cast<uint8_t>(s.window_type_id - 1);
  if (!(s.Flags & SPECTRUM_FLAG_average_type_id) || (s.average_type_id != 1 && s.average_type_id != 3))
    return E_INVALIDARG;
  // Only ids 1 and 3 reach this line; they become 0 and 1, and RebuildSpectrumTemplate maps them
  // back.
  p.averaging = s.average_type_id == 1 ? 0 : 1;
  p.waveOption = 0;
  // Offset 88 holds the window's upper limit, 92 its lower.
  if (!setWindows(p, s.acq_high, s.acq_low)) return E_INVALIDARG;
  if (!(s.Flags & SPECTRUM_FLAG_average_sync_type_id)) return E_INVALIDARG;
  p.synchronous = s.average_sync_type_id == 1 ? 0 : 1;
  if (!setReference(p, s.acq_value)) return E_INVALIDARG;
  if (!(s.Flags & SPECTRUM_FLAG_average_number)) return E_INVALIDARG;
  const int averages = log2Code(s.average_number, 10);
  if (averages < 0) return E_INVALIDARG;
  p.averages = static_cast<uint8_t>(averages);
  if (index > 253) return E_INVALIDARG;
  p.point = static_cast<uint8_t>(index + 1);
  if (s.acq_kind < 0 || s.acq_kind >= 6) return E_INVALIDARG;
  p.spectrumOption = static_cast<uint8_t>(s.acq_kind);
  p.reserved = 0;
  p.flagA = s.acq_option1 != 0;
  p.flagB = s.acq_option2 != 0;
  return S_OK;
}

// For an envelope the frequency fields change meaning: high holds the filter's centre, low[0] the
// band flag and low[1] the upper-frequency code. Code that reads these fields must look at the
// record's kind first. As in the other conversions, a refusal leaves a partly filled record.
HRESULT ConvertEnvelopeSettings(tagPCX45Record& r, SPECTRUMREC_tag& s, size_t index) {
  tagPCX45PointRecord& p = r.point;
  if (!s.is_envelope) return E_INVALIDARG;
  p.type = 0;
  // Envelopes are taken on one channel only; channels is 0 for that, as the two bytes per line in
  // RebuildSpectrumTemplate show.
  if (p.channels != 0 || !mvSensitivitiesHold(p)) return E_INVALIDARG;
  const int block = linesCode(s.lines, 4);
  if (block < 0) return E_INVALIDARG;
  p.block = static_cast<uint8_t>(block);
  const int unit = Pcx45UnitByte(s.unit_type_id);
  if (unit >= 0 && unit != p.transducerUnit) return E_INVALIDARG;
  p.measurementUnit = p.transducerUnit;
  if (s.window_type_id != 1 && s.window_type_id != 2) return E_INVALIDARG;
  p.window = static_cast<uint8_t>(s.window_type_id - 1);
  if (!(s.Flags & SPECTRUM_FLAG_average_type_id) || (s.average_type_id != 1 && s.average_type_id != 3))
    return E_INVALIDARG;
  p.averaging = s.average_type_id == 1 ? 0 : 1;
  if (s.filter_passband_setup_id != 2) return E_INVALIDARG;
  const long band = truncUp(s.filter_passband);
  if (band != 1 && band != 3) return E_INVALIDARG;
  // The flag is 1 for a passband of 1 and 0 for a passband of 3, not the band number itself.
  p.low[0] = band == 1 ? 1 : 0;
  const int code = envelopeCode(s.high_frequency);
  if (code < 0) return E_INVALIDARG;
  p.low[1] = static_cast<uint8_t>(code);
  const long centre = truncUp(s.filter_center_frequency);
  if (!centreInBand(centre, band == 1)) return E_INVALIDARG;
  p.high = static_cast<uint16_t>(centre);
  // The centre and the upper frequency can each be valid and still not fit together: at a centre
  // of 1000 and band 3, code 5 (400 Hz) passes and code 6 (800 Hz) is refused.
  if (!CheckEnvelopeBand(code, s.filter_center_frequency, band == 1 ? 1 : 3)) return E_INVALIDARG;
  p.waveOption = 0;
  // This changes the caller's template, which is why it is not passed as const. A refusal further
  // down leaves the change in place.
  s.acq_low = 200.0f;  // window high
  s.acq_high = 100.0f;  // window low
  if (!(s.Flags & SPECTRUM_FLAG_average_sync_type_id) || s.average_sync_type_id != 1) return E_INVALIDARG;
  p.synchronous = 0;
  p.reference = 100;
  if (!(s.Flags & SPECTRUM_FLAG_average_number)) return E_INVALIDARG;
  const int averages = log2Code(s.average_number, 10);
  if (averages < 0) return E_INVALIDARG;
  p.averages = static_cast<uint8_t>(averages);
  if (index > 253) return E_INVALIDARG;
  p.point = static_cast<uint8_t>(index + 1);
  if (s.acq_kind < 0 || s.acq_kind >= 6) return E_INVALIDARG;
  p.spectrumOption = static_cast<uint8_t>(s.acq_kind);
  p.reserved = 0;
  p.flagA = s.acq_option1 != 0;
  p.flagB = s.acq_option2 != 0;
  return S_OK;
}

// Compares only what is tested here: the window limits, reference frequency and wave option of the
// record are not looked at, so a match does not mean that they agree.
bool MatchWaveSettings(const tagPCX45Record& r, const WAVEREC_tag& w) {
  const tagPCX45PointRecord& p = r.point;
  if (p.kind != 0) return false;
  // Stricter than ConvertWaveSettings: a unit code outside 101 to 104 gives -1 and can match no
  // record.
  if (Pcx45UnitByte(w.unit_type_id) != p.measurementUnit) return false;
  if (w.samples != 8192) return false;
  if (!(std::fabs(w.high_frequency - p.high) <= 0.1)) return false;
  if (!(w.Flags & WAVE_FLAG_average_type_id) || w.average_type_id != 1) return false;
  if ((w.acq_window != 1 && w.acq_window != 2) || w.acq_window - 1 != p.window) return false;
  if (!(w.Flags & WAVE_FLAG_average_sync_type_id)) return false;
  if ((w.average_sync_type_id != 1 && w.average_sync_type_id != 2) || w.average_sync_type_id - 1 != p.synchronous)
    return false;
  if (!(w.Flags & WAVE_FLAG_average_number)) return false;
  if (!p.synchronous && w.average_number != 1) return false;
  if (log2Code(w.average_number, 10) != p.averages) return false;
  // The test works one way: an option set in the template needs the flag in the record, but a flag
  // set in the record without the option still matches.
  if (w.acq_option1 && p.flagA != 1) return false;
  if (w.acq_option2 && p.flagB != 1) return false;
  return true;
}

// The record's kind selects the comparison, 1 for plain spectra and 2 for envelopes, and must
// agree with is_envelope. Window limits, reference frequency and spectrum option are not compared.
bool MatchSpectrumSettings(const tagPCX45Record& r, const SPECTRUMREC_tag& s) {
  const tagPCX45PointRecord& p = r.point;
  if (p.kind != 1 && p.kind != 2) return false;
  const bool envelope = s.is_envelope != 0;
  if (envelope != (p.kind == 2)) return false;
  if (Pcx45UnitByte(s.unit_type_id) != p.measurementUnit) return false;
  if (linesCode(s.lines, envelope ? 4 : 5) != p.block) return false;
  if ((s.window_type_id != 1 && s.window_type_id != 2) || s.window_type_id - 1 != p.window) return false;
  if (!(s.Flags & SPECTRUM_FLAG_average_type_id)) return false;
  if (!((s.average_type_id == 1 && p.averaging == 0) || (s.average_type_id == 3 && p.averaging == 1))) return false;
  if (!(s.Flags & SPECTRUM_FLAG_average_number) || log2Code(s.average_number, 10) != p.averages) return false;
  if (s.acq_option1 && p.flagA != 1) return false;
  if (s.acq_option2 && p.flagB != 1) return false;
  if (!(s.Flags & SPECTRUM_FLAG_average_sync_type_id)) return false;
  if ((s.average_sync_type_id != 1 && s.average_sync_type_id != 2) || s.average_sync_type_id - 1 != p.synchronous)
    return false;
  if (envelope) {
    if (s.filter_passband_setup_id != 2) return false;
    const long band = truncUp(s.filter_passband);
    // The low bytes are a band flag and a code here, so they must not be read as the word that the
    // plain spectrum comparison at the end uses.
    if (!((band == 1 && p.low[0] == 1) || (band == 3 && p.low[0] == 0))) return false;
    const int code = envelopeCode(s.high_frequency);
    if (code < 0 || code != p.low[1]) return false;
    return truncUp(s.filter_center_frequency) == p.high;
  }
  // A tolerance is used because the template holds floats and the record whole hertz. NaN compares
  // false and so does not match.
  return std::fabs(s.high_frequency - p.high) <= 0.1 && std::fabs(s.low_frequency - word(p.low)) <= 0.1;
}

HRESULT RebuildWaveTemplate(const tagPCX45Record& r, WAVEREC_tag& w) {
  const tagPCX45PointRecord& p = r.point;
  // The limit is the largest code log2Code can produce for averages, and it bounds the shift
  // below: code 6 gives 64 averages, code 10 gives 1024.
  if (p.kind != 0 || p.averages > 10) return E_FAIL;
  // Assigns the flags rather than adding to them, so bits the caller had set are lost. Members not
  // assigned in this function keep the caller's values.
  w.Flags = WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
  w.unit_type_id = 101 + p.measurementUnit;
  w.samples = 8192;
  w.high_frequency = p.high;
  w.average_type_id = 1;
  w.acq_window = p.window + 1;
  w.average_sync_type_id = p.synchronous + 1;
  w.average_number = 1L << p.averages;
  w.acq_option1 = p.flagA;
  w.acq_option2 = p.flagB;
  w.high_frequency_system = p.analysis;
  w.samples_system = 8192;
  w.data_source = 4;
  w.acq_value = static_cast<float>(p.reference * 0.01);
  w.acq_high = static_cast<float>(p.windowLow * 0.01);  // offset 64: the window's lower limit
  w.acq_low = static_cast<float>(p.windowHigh * 0.01);  // offset 60: its upper limit
  return S_OK;
}

HRESULT RebuildSpectrumTemplate(const tagPCX45Record& r, SPECTRUMREC_tag& s) {
  const tagPCX45PointRecord& p = r.point;
  if (p.kind != 1 && p.kind != 2) return E_FAIL;
  const bool envelope = p.kind == 2;
  // The analysis frequency is a divisor further down, so zero has to be refused here. The block
  // limit differs by kind just as it does in the conversions.
  if (p.averages > 10 || p.block > (envelope ? 4 : 5) || p.analysis == 0) return E_FAIL;
  if (envelope && p.low[1] > 9) return E_FAIL;
  s.Flags = SPECTRUM_FLAG_average_type_id | SPECTRUM_FLAG_average_number | SPECTRUM_FLAG_average_sync_type_id;
  s.is_envelope = envelope ? 1 : 0;
  s.spectrum_type_id = 9;
  s.unit_type_id = 101 + p.measurementUnit;
  s.lines = 100L << p.block;
  s.window_type_id = p.window + 1;
  s.average_type_id = p.averaging == 0 ? 1 : 3;
  s.average_number = 1L << p.averages;
  s.acq_option1 = p.flagA;
  s.acq_option2 = p.flagB;
  s.average_sync_type_id = p.synchronous + 1;
  if (envelope) {
    s.filter_passband_setup_id = 2;
    s.filter_passband = p.low[0] == 0 ? 3.0f : 1.0f;
    s.high_frequency = static_cast<float>(12.5 * (1 << p.low[1]));
    s.filter_center_frequency = p.high;
    s.low_frequency = 0;
  } else {
    s.high_frequency = p.high;
    s.low_frequency = word(p.low);
  }
  const double f = p.analysis, lines = static_cast<double>(s.lines);
  // Counts the lines between the wanted upper frequency and the analysis frequency. The 0.0001
  // keeps a float error just above a whole number from adding a line. For f = 1000, an upper limit
  // of 800 and 400 lines, k is 80.
  const double k = std::trunc(std::ceil(lines * (f - s.high_frequency) / f - 0.0001));
  // The line width rounded to thousandths: 1000 Hz over 400 lines gives 2.5.
  const double step = std::ceil(f / lines * 1000 - 0.5) * 0.001;
  // The number of lines really delivered follows from the data size, with one 16-bit value per
  // line and channel: 640 bytes on one channel are 320 lines.
  s.lines_system = static_cast<LONG>(p.dataLength / (p.channels ? 4u : 2u));
  // Lines are numbered from 1 at one step above zero. With 400 lines, 320 delivered, k = 80 and a
  // step of 2.5, the first line is 1, at 2.5 Hz, and the last is 320, at 800 Hz.
  s.low_frequency_system = static_cast<float>((lines - s.lines_system - k + 1) * step);
  s.high_frequency_system = static_cast<float>((lines - k) * step);
  s.data_source = 4;
  s.acq_value = static_cast<float>(p.reference * 0.01);
  s.acq_high = static_cast<float>(p.windowLow * 0.01);  // offset 92: the window's lower limit
  s.acq_low = static_cast<float>(p.windowHigh * 0.01);  // offset 88: its upper limit
  return S_OK;
}

void PrepareHeader(tagPCX45Record& r, std::u16string_view name, size_t points, const OBJID& route, uint16_t number) {
  tagPCX45RouteHeader& h = r.header;
  SetPcx45Text(h.name, sizeof h.name, name);
  h.kept = 0;
  h.points = static_cast<uint16_t>(points);
  // The copy below takes its length from the header field, so a differing OBJID size must stop the
  // build rather than cut the id or read past it.
  static_assert(sizeof(OBJID) == sizeof h.route);
  std::memcpy(h.route, &route, sizeof h.route);
  h.number = number;
}

LONGLONG Pcx45DateToFileTime(const uint8_t* date) {
  // The year byte: below 94 the years 2000-2093, from 94 on 1900 + byte, the years 1994-2155.
  const int year = date[2] < 94 ? 2000 + date[2] : 1900 + date[2];
  // SYSTEMTIME runs year, month, day of week, day, whereas the record starts with the day. The day
  // of week stays 0 because SystemTimeToFileTime ignores it.
  SYSTEMTIME st{static_cast<WORD>(year), date[1], 0, date[0], date[3], date[4], date[5], 0};
  // These are plain range checks; a date such as 31 February passes them and is refused by
  // SystemTimeToFileTime, which also ends in 0.
  if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59)
    return 0;
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

bool Pcx45DateFromTime(const SYSTEMTIME& t, uint8_t* date) {
  // The byte that reads back as the year: 2000-2093 as year - 2000, the years around them
  // (1994-1999 and 2094-2155) as year - 1900. A year of 2094 on written as year - 2000 would read
  // back a century early.
  if (t.wYear < kPcx45FirstYear || t.wYear > kPcx45LastYear) return false;
  date[0] = static_cast<uint8_t>(t.wDay);
  date[1] = static_cast<uint8_t>(t.wMonth);
  // 2093 is stored as 93 and 2094 as 194; Pcx45DateToFileTime takes bytes from 94 on as 1900 plus
  // the byte and so gets 2094 back.
  date[2] = static_cast<uint8_t>(t.wYear >= 2000 && t.wYear < 2094 ? t.wYear - 2000 : t.wYear - 1900);
  date[3] = static_cast<uint8_t>(t.wHour);
  date[4] = static_cast<uint8_t>(t.wMinute);
  date[5] = static_cast<uint8_t>(t.wSecond);
  return true;
}

uint16_t DecodeBcd(uint16_t value) {
  // Each nibble is weighted by its decimal place: 0x1234 gives 1234. A nibble of 0xA counts as 10,
  // so 0x001A gives 20.
  return static_cast<uint16_t>((value & 0xF) + (value >> 4 & 0xF) * 10 + (value >> 8 & 0xF) * 100 +
                               (value >> 12 & 0xF) * 1000);
}

namespace {

// Sixteen samples at a time: a block of fixed size, which the compiler turns into vector
// instructions. Answers how many samples it scaled.
size_t ScaleBlocks(const uint8_t* data, float factor, size_t count, float* out) {
  const uint8_t* __restrict in = data;  // the bytes and the values never overlap
  float* __restrict to = out;
  constexpr size_t kBlock = 16;
  size_t i = 0;
  // Stops before a block that would run past the end; up to 15 samples are left, and the caller
  // finishes them from the returned index.
  for (; i + kBlock <= count; i += kBlock) {
    int16_t v[kBlock];
    // Copying the bytes allows data at an odd address, where reading through an int16_t pointer
    // would not be valid.
    std::memcpy(v, in + 2 * i, sizeof v);
    for (size_t k = 0; k < kBlock; ++k) to[i + k] = factor * static_cast<float>(v[k]);
  }
  return i;
}

// The same, thirty-two at a time, with one line (64 bytes) of the samples at `ahead` fetched
// towards the cache per block while it lasts.
size_t ScaleBlocksFetching(const uint8_t* data, float factor, size_t count, float* out, const uint8_t* ahead,
                           size_t aheadBytes) {
  constexpr size_t kBlock = 32;
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    // The index counts samples and the fetch counts bytes, hence 2 * i; 32 samples make 64 bytes.
    // The test keeps the hints within the block ahead when that is shorter than the current one.
    if (2 * i < aheadBytes) __builtin_prefetch(ahead + 2 * i, 0, 2);
    ScaleBlocks(data + 2 * i, factor, kBlock, out + i);
  }
  return i;
}

#if defined(__x86_64__)
// The same sixteen at a time with AVX2, for processors that have it: eight samples widened,
// converted and multiplied per instruction (the same operations, so the same values).
__attribute__((target("avx2"))) size_t ScaleBlocksAvx2(const uint8_t* in, float factor, size_t count, float* out) {
  const __m256 f = _mm256_set1_ps(factor);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    // The samples are widened with their sign to 32 bits before conversion, and every 16-bit value
    // is exact as a float, so only the multiplication rounds, as in the plain loop.
    _mm256_storeu_ps(out + i, _mm256_mul_ps(f, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(a))));
    _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(f, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(b))));
  }
  return i;
}

// The fetching blocks with AVX2.
__attribute__((target("avx2"))) size_t ScaleBlocksAvx2Fetching(const uint8_t* in, float factor, size_t count,
                                                              float* out, const uint8_t* ahead, size_t aheadBytes) {
  const __m256 f = _mm256_set1_ps(factor);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    if (2 * i < aheadBytes) _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * i), _MM_HINT_T1);
    const __m128i* from = reinterpret_cast<const __m128i*>(in + 2 * i);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1), c = _mm_loadu_si128(from + 2),
                  d = _mm_loadu_si128(from + 3);
    _mm256_storeu_ps(out + i, _mm256_mul_ps(f, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(a))));
    _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(f, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(b))));
    _mm256_storeu_ps(out + i + 16, _mm256_mul_ps(f, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(c))));
    _mm256_storeu_ps(out + i + 24, _mm256_mul_ps(f, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(d))));
  }
  return i;
}
#endif

using ScaleBlocksFn = size_t (*)(const uint8_t*, float, size_t, float*);
using ScaleFetchingFn = size_t (*)(const uint8_t*, float, size_t, float*, const uint8_t*, size_t);

ScaleBlocksFn WidestScaleBlocks() {
#if defined(__x86_64__)
  // The AVX2 functions are compiled for that instruction set whatever the rest of the build
  // targets, so they may only be called after this check at run time; elsewhere they would stop on
  // an illegal instruction.
  if (__builtin_cpu_supports("avx2")) return ScaleBlocksAvx2;
#endif
  return ScaleBlocks;
}

ScaleFetchingFn WidestScaleFetching() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return ScaleBlocksAvx2Fetching;
#endif
  return ScaleBlocksFetching;
}

}  // namespace

void ScaleSamples(const uint8_t* data, float factor, size_t bytes, float* out, bool wide, const uint8_t* ahead,
                  size_t aheadBytes) {
  // Function statics, so the processor is asked once, on the first call, and the initialisation is
  // guarded against concurrent first calls.
  static const ScaleBlocksFn widest = WidestScaleBlocks();
  static const ScaleFetchingFn widestFetching = WidestScaleFetching();
  // An odd last byte is dropped. The output must have room for this many floats and must not
  // overlap the input, as the block loops rely on that.
  const size_t count = bytes / 2;
  size_t i = ahead ? (wide ? widestFetching : ScaleBlocksFetching)(data, factor, count, out, ahead, aheadBytes)
                   : (wide ? widest : ScaleBlocks)(data, factor, count, out);
  // Finishes what the block loops left, up to 15 samples, or 31 with fetching: of 50 samples the
  // loops handle 48 or 32, and this one the remaining 2 or 18.
  for (; i < count; ++i) {
    int16_t v;
    std::memcpy(&v, data + 2 * i, sizeof v);
    out[i] = factor * static_cast<float>(v);
  }
}

}  // namespace qxcollectors
