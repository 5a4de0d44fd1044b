// The PCX-45 analyzer's records: point records of the three kinds byte for byte, the refused
// settings, records read back against their rebuilt templates, the header, dates, BCD, texts in
// code page 1251 and directions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qx/oleauto.h"
#include "pcx45records.h"

using namespace qxcollectors;

namespace {

// A 126-byte record built byte by byte.
struct Bytes {
  // The value-initialised record and this vector both start as zeros, so bytes a case does not
  // name are expected to be zero. Vector equality compares lengths too, so a record that is not
  // 126 bytes long fails each byte-for-byte test.
  std::vector<uint8_t> b = std::vector<uint8_t>(126, 0);
  Bytes& put(size_t at, std::initializer_list<uint8_t> v) {
    // Nothing checks the range here: `at` plus the number of bytes must stay within 126. Later
    // puts overwrite earlier ones.
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  Bytes& text(size_t at, const char* s) {
    // Copies the characters without their terminating zero; the rest of the field keeps the zeros
    // it started with.
    std::memcpy(b.data() + at, s, std::strlen(s));
    return *this;
  }
};

// Reads the record through its byte view, which shares storage with `point`, so offsets in the
// expectations are offsets in the record itself.
std::vector<uint8_t> bytesOf(const tagPCX45Record& r) { return {r.bytes, r.bytes + sizeof r.bytes}; }

// A point record as route building leaves it: zeroed, then key, names, units and sensitivities.
tagPCX45Record pointRecord(uint8_t channels, uint8_t transducerUnit, float s1, float s2) {
  // The braces zero the whole record before the fields are set. Without them the byte comparisons
  // would see whatever the stack held.
  tagPCX45Record r{};
  r.point.channels = channels;
  r.point.transducerUnit = transducerUnit;
  r.point.sensitivity1 = s1;
  r.point.sensitivity2 = s2;
  return r;
}

// A wave template that converts without complaint for a transducer with unit byte 1. Each refusal
// case starts from a new copy and changes one thing, so a refusal can only come from that change.
WAVEREC_tag goodWave() {
  WAVEREC_tag w{};
  // The flags say which averaging fields carry a value. Clearing the synchronisation flag alone
  // gets the template refused, even though average_sync_type_id still holds 2.
  w.Flags = WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
  // Template units and transducer bytes pair up in these tests as 101 with 0, 102 with 1, 103 with
  // 2 and 104 with 3.
  w.unit_type_id = 102;
  w.high_frequency = 1000.0f;
  w.samples = 8192;
  w.average_type_id = 1;
  w.average_number = 4;
  w.average_sync_type_id = 2;
  w.acq_window = 2;     // option 1
  w.acq_value = 25.0f;  // reference frequency
  w.acq_low = 200.0f;   // window high
  w.acq_high = 10.0f;   // window low
  w.acq_kind = 2;       // option 2
  w.acq_option1 = 1;
  w.acq_option2 = 0;
  return w;
}

// A spectrum template for a two-channel point. Its unit 102 differs from the unit of the
// transducer 0 it is used with, a pair that the conversion accepts; the reverse pair, transducer 1
// with unit 101, is refused.
SPECTRUMREC_tag goodSpectrum() {
  SPECTRUMREC_tag s{};
  s.Flags = SPECTRUM_FLAG_average_type_id | SPECTRUM_FLAG_average_number | SPECTRUM_FLAG_average_sync_type_id;
  s.unit_type_id = 102;
  s.lines = 800;
  s.high_frequency = 2000.0f;
  // The lower limit depends on the line spacing: 2000 Hz over 800 lines is 2.5 Hz a line, so 5 Hz
  // is two lines.
  s.low_frequency = 5.0f;
  s.window_type_id = 1;
  s.average_type_id = 3;
  s.average_number = 8;
  s.average_sync_type_id = 1;
  s.acq_low = 100.0f;  // window high
  s.acq_high = 1.5f;   // window low
  s.acq_kind = 5;
  s.acq_option2 = 7;
  return s;
}

// An envelope template. It is handed over as a variable and not as a temporary, because the
// conversion also writes the window limits back into it.
SPECTRUMREC_tag goodEnvelope() {
  SPECTRUMREC_tag s{};
  s.Flags = SPECTRUM_FLAG_average_type_id | SPECTRUM_FLAG_average_number | SPECTRUM_FLAG_average_sync_type_id;
  s.is_envelope = 1;
  s.unit_type_id = 101;
  s.lines = 1600;
  s.high_frequency = 400.0f;
  s.window_type_id = 2;
  s.average_type_id = 1;
  s.average_number = 1;
  s.average_sync_type_id = 1;
  s.filter_passband_setup_id = 2;
  s.filter_passband = 3.0f;
  s.filter_center_frequency = 1000.0f;
  return s;
}

}  // namespace

TEST(Pcx45Records, OneChannelWaveByteForByte) {
  tagPCX45Record r = pointRecord(0, 1, 2.88f, 2.88f);
  // Four different bytes, so the expected 04 03 02 01 at offset 2 proves both the little-endian
  // order and that the key follows byte 1 without padding.
  r.point.key = 0x01020304;
  SetPcx45Text(r.point.machine, sizeof r.point.machine, u"Насос");
  SetPcx45Text(r.point.name, sizeof r.point.name, u"Bearing 1");
  SetPcx45Text(r.point.direction1, sizeof r.point.direction1, u"ВЕРТ");
  // Index 0 becomes point number 1 in byte 62. The frequencies behind it are 16-bit little-endian:
  // 1000 Hz is stored whole as E8 03, while the reference and the window limits are in hundredths,
  // so 25.0 gives 2500 (C4 09), 10.0 gives 1000 (E8 03) and 200.0 gives 20000 (20 4E).
  ASSERT_EQ(ConvertWaveSettings(r, goodWave(), 0, 2), S_OK);
  const Bytes want = Bytes()
                         .put(1, {0x00})
                         .put(2, {0x04, 0x03, 0x02, 0x01})
                         .put(10, {0xCD, 0xE0, 0xF1, 0xEE, 0xF1})
                         .text(20, "Bearing 1")
                         .put(46, {0xC2, 0xC5, 0xD0, 0xD2})
                         // units mm/s, kind 0, option 2 -> 1, averaging 0, option 1 -> 1, point 1,
                         // block 5, averages 4 -> 2, spectrum option 0, synchronous
                         .put(56, {1, 1, 0, 1, 0, 1, 1, 5, 2, 0, 1, 0, 1, 0})
                         .put(70, {1, 1, 0xE8, 0x03, 0xC4, 0x09, 0xE8, 0x03, 0x20, 0x4E})
                         .put(80, {0xEC, 0x51, 0x38, 0x40, 0xEC, 0x51, 0x38, 0x40});
  // Compares the whole record, so a stray write outside the expected fields fails as surely as a
  // wrong value.
  EXPECT_EQ(bytesOf(r), want.b);
}

TEST(Pcx45Records, TwoChannelSpectrumByteForByte) {
  tagPCX45Record r = pointRecord(1, 0, 0.5f, 0.25f);
  // A key with its top bit set must pass through unchanged, as FE FF FF FF.
  r.point.key = 0xFFFFFFFE;
  SetPcx45Text(r.point.machine, sizeof r.point.machine, u"Fan");
  SetPcx45Text(r.point.name, sizeof r.point.name, u"Motor end");
  SetPcx45Text(r.point.direction1, sizeof r.point.direction1, u"ГОРЗ");
  SetPcx45Text(r.point.direction2, sizeof r.point.direction2, u"ОСЕВ");
  // Index 250 becomes point 251. The window low of 1.5 is stored as 150 and the high of 100.0 as
  // 10000 (10 27); the two sensitivities differ, so exchanged channels would show in the floats at
  // offset 80.
  ASSERT_EQ(ConvertSpectrumSettings(r, goodSpectrum(), 250, 2), S_OK);
  // The kind byte is set by the test, here after the conversion and in the envelope test before
  // it. Wave records keep the 0 of a new record.
  r.point.kind = 1;
  const Bytes want = Bytes()
                         .put(1, {0x01})
                         .put(2, {0xFE, 0xFF, 0xFF, 0xFF})
                         .text(10, "Fan")
                         .text(20, "Motor end")
                         .put(46, {0xC3, 0xCE, 0xD0, 0xC7, 0, 0xCE, 0xD1, 0xC5, 0xC2})
                         // units m/s2 and mm/s, kind 1, wave option 0, averaging type 3 -> 1, window 0,
                         // point 251, 800 lines -> 3, averages 8 -> 3, option 5, not synchronous
                         .put(56, {0, 1, 1, 0, 1, 0, 251, 3, 3, 5, 0, 0, 0, 1})
                         .put(70, {5, 0, 0xD0, 0x07, 100, 0, 150, 0, 0x10, 0x27})
                         .put(80, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E});
  EXPECT_EQ(bytesOf(r), want.b);
}

TEST(Pcx45Records, EnvelopeByteForByteAndItsTemplateWindows) {
  tagPCX45Record r = pointRecord(0, 0, 1.0f, 1.0f);
  // Set before the conversion, so the expected 2 at offset 58 also shows that converting leaves
  // the kind alone.
  r.point.kind = 2;
  SPECTRUMREC_tag s = goodEnvelope();
  ASSERT_EQ(ConvertEnvelopeSettings(r, s, 1), S_OK);
  const Bytes want = Bytes()
                         // m/s2, kind 2, window 1, point 2, 1600 lines -> 4
                         .put(56, {0, 0, 2, 0, 0, 1, 2, 4, 0, 0, 0, 0, 0, 0})
                         // band 3 -> 0, 400 Hz -> code 5, centre 1000, reference 100, windows unset
                         .put(70, {0, 5, 0xE8, 0x03, 100, 0, 0, 0, 0, 0})
                         .put(80, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F});
  EXPECT_EQ(bytesOf(r), want.b);
  // The conversion wrote these limits into the template, not into the record, whose two window
  // words stay zero in the bytes compared above.
  EXPECT_EQ(s.acq_low, 200.0f);
  EXPECT_EQ(s.acq_high, 100.0f);
}

// Each case changes one setting of a good template; refused settings answer E_INVALIDARG.
TEST(Pcx45Records, RefusedAndAcceptedSettings) {
  // One row: the label printed on failure, the arguments of the conversion, the change to the good
  // template and the answer expected. `sensitivity` is used for both channels.
  struct WaveCase {
    const char* what;
    LONG version;
    uint8_t transducer;
    float sensitivity;
    std::function<void(WAVEREC_tag&)> change;
    size_t index;
    HRESULT hr;
  };
  // The rows come in pairs around a limit where there is one. Averages must be a power of two
  // below 2048, as the record keeps the exponent. Index 253 gives point 254, the highest taken.
  // Limits in hundredths must fit 16 bits: 655.34 is 65534 and passes, 655.5 would be 65550 and is
  // refused. Unit 7 passes for a wave, though the same unit is refused for a spectrum below.
  const WaveCase waves[] = {
      {"20000 Hz with version 2", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.high_frequency = 20000.0f; }, 0, E_INVALIDARG},
      {"20000 Hz with version 3", 3, 1, 2.88f, [](WAVEREC_tag& w) { w.high_frequency = 20000.0f; }, 0, S_OK},
      {"999.95 Hz counts as 1000", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.high_frequency = 999.95f; }, 0, S_OK},
      {"4096 samples", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.samples = 4096; }, 0, E_INVALIDARG},
      {"averaging without synchronisation", 2, 1, 2.88f,
       [](WAVEREC_tag& w) { w.average_sync_type_id = 1; }, 0, E_INVALIDARG},
      {"one average without synchronisation", 2, 1, 2.88f,
       [](WAVEREC_tag& w) {
         // Without synchronisation several averages are refused, as the row before shows, but a
         // single one has nothing to align and is accepted.
         w.average_sync_type_id = 1;
         w.average_number = 1;
       },
       0, S_OK},
      {"no synchronisation flag", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.Flags &= ~WAVE_FLAG_average_sync_type_id; }, 0,
       E_INVALIDARG},
      {"3 averages", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.average_number = 3; }, 0, E_INVALIDARG},
      {"2048 averages", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.average_number = 2048; }, 0, E_INVALIDARG},
      {"unit against transducer", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.unit_type_id = 103; }, 0, E_INVALIDARG},
      {"unit outside the codes", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.unit_type_id = 7; }, 0, S_OK},
      {"mV 1.0005", 2, 3, 1.0005f, [](WAVEREC_tag& w) { w.unit_type_id = 104; }, 0, S_OK},
      {"mV 1.01", 2, 3, 1.01f, [](WAVEREC_tag& w) { w.unit_type_id = 104; }, 0, E_INVALIDARG},
      {"point index 253", 2, 1, 2.88f, [](WAVEREC_tag&) {}, 253, S_OK},
      {"point index 254", 2, 1, 2.88f, [](WAVEREC_tag&) {}, 254, E_INVALIDARG},
      {"reference 0.55", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.acq_value = 0.55f; }, 0, E_INVALIDARG},
      {"reference 655.34", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.acq_value = 655.34f; }, 0, S_OK},
      {"window low above high", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.acq_high = 300.0f; }, 0, E_INVALIDARG},
      {"window high 655.5", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.acq_low = 655.5f; }, 0, E_INVALIDARG},
      {"option 2 of 4", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.acq_kind = 4; }, 0, E_INVALIDARG},
      {"option 1 of 3", 2, 1, 2.88f, [](WAVEREC_tag& w) { w.acq_window = 3; }, 0, E_INVALIDARG},
  };
  for (const WaveCase& c : waves) {
    // A new record for each row, so nothing written by an earlier conversion, refused or not,
    // reaches the next one.
    tagPCX45Record r = pointRecord(0, c.transducer, c.sensitivity, c.sensitivity);
    WAVEREC_tag w = goodWave();
    c.change(w);
    // The order of the row's members is not that of the arguments: the point index goes before the
    // version.
    EXPECT_EQ(ConvertWaveSettings(r, w, c.index, c.version), c.hr) << c.what;
  }

  // Shared by the spectrum and the envelope tables. It has no index or version: the loops below
  // pass index 0, and the spectrum loop version 2.
  struct SpectrumCase {
    const char* what;
    uint8_t transducer;
    std::function<void(SPECTRUMREC_tag&)> change;
    HRESULT hr;
  };
  const SpectrumCase spectra[] = {
      {"400 lines, 1000 Hz, lower 4", 0,
       [](SPECTRUMREC_tag& s) {
         s.lines = 400;
         s.high_frequency = 1000.0f;
         s.low_frequency = 4.0f;
       },
       E_INVALIDARG},
      {"400 lines, 1000 Hz, lower 5", 0,
       [](SPECTRUMREC_tag& s) {
         // 1000 Hz over 400 lines is 2.5 Hz a line. A lower limit of 5 Hz, two lines, is taken,
         // while the 4 Hz of the row before is refused.
         s.lines = 400;
         s.high_frequency = 1000.0f;
         s.low_frequency = 5.0f;
       },
       S_OK},
      {"3200 lines", 0, [](SPECTRUMREC_tag& s) { s.lines = 3200; }, S_OK},
      {"300 lines", 0, [](SPECTRUMREC_tag& s) { s.lines = 300; }, E_INVALIDARG},
      {"envelope flag", 0, [](SPECTRUMREC_tag& s) { s.is_envelope = 1; }, E_INVALIDARG},
      {"mm/s transducer, m/s2 template", 1, [](SPECTRUMREC_tag& s) { s.unit_type_id = 101; }, E_INVALIDARG},
      {"m/s2 transducer, mV template", 0, [](SPECTRUMREC_tag& s) { s.unit_type_id = 104; }, E_INVALIDARG},
      {"um transducer, um template", 2, [](SPECTRUMREC_tag& s) { s.unit_type_id = 103; }, S_OK},
      {"um transducer, mm/s template", 2, [](SPECTRUMREC_tag& s) { s.unit_type_id = 102; }, E_INVALIDARG},
      // Passes the transducer rule but the analyzer has no byte for it.
      {"unit outside the codes", 0, [](SPECTRUMREC_tag& s) { s.unit_type_id = 7; }, E_INVALIDARG},
      {"averaging type 2", 0, [](SPECTRUMREC_tag& s) { s.average_type_id = 2; }, E_INVALIDARG},
      {"spectrum option 6", 0, [](SPECTRUMREC_tag& s) { s.acq_kind = 6; }, E_INVALIDARG},
      {"window type 3", 0, [](SPECTRUMREC_tag& s) { s.window_type_id = 3; }, E_INVALIDARG},
  };
  for (const SpectrumCase& c : spectra) {
    // Two channels here, one in the envelope loop, since an envelope on two channels is refused
    // whatever its other settings are.
    tagPCX45Record r = pointRecord(1, c.transducer, 1.0f, 1.0f);
    SPECTRUMREC_tag s = goodSpectrum();
    c.change(s);
    EXPECT_EQ(ConvertSpectrumSettings(r, s, 0, 2), c.hr) << c.what;
  }

  // The centre frequency, the band and the upper frequency are judged together: 7500 Hz is refused
  // with band 3 and accepted with band 1, and 800 Hz is too high an upper frequency around a
  // centre of 1000 Hz.
  const SpectrumCase envelopes[] = {
      {"3200 lines", 0, [](SPECTRUMREC_tag& s) { s.lines = 3200; }, E_INVALIDARG},
      {"7500 Hz with band 3", 0, [](SPECTRUMREC_tag& s) { s.filter_center_frequency = 7500.0f; }, E_INVALIDARG},
      {"7500 Hz with band 1", 0,
       [](SPECTRUMREC_tag& s) {
         s.filter_center_frequency = 7500.0f;
         s.filter_passband = 1.0f;
       },
       S_OK},
      {"1000 Hz band 3, code 6 (800 Hz)", 0, [](SPECTRUMREC_tag& s) { s.high_frequency = 800.0f; }, E_INVALIDARG},
      {"4000 Hz band 3, code 7 (1600 Hz)", 0,
       [](SPECTRUMREC_tag& s) {
         // A higher centre gives a wider band, so 1600 Hz passes around 4000 Hz although half of
         // that fails around 1000 Hz.
         s.filter_center_frequency = 4000.0f;
         s.high_frequency = 1600.0f;
       },
       S_OK},
      {"upper 300 Hz", 0, [](SPECTRUMREC_tag& s) { s.high_frequency = 300.0f; }, E_INVALIDARG},
      {"passband setup 1", 0, [](SPECTRUMREC_tag& s) { s.filter_passband_setup_id = 1; }, E_INVALIDARG},
      {"band 2", 0, [](SPECTRUMREC_tag& s) { s.filter_passband = 2.0f; }, E_INVALIDARG},
      {"synchronous", 0, [](SPECTRUMREC_tag& s) { s.average_sync_type_id = 2; }, E_INVALIDARG},
      {"no envelope flag", 0, [](SPECTRUMREC_tag& s) { s.is_envelope = 0; }, E_INVALIDARG},
  };
  for (const SpectrumCase& c : envelopes) {
    tagPCX45Record r = pointRecord(0, c.transducer, 1.0f, 1.0f);
    SPECTRUMREC_tag s = goodEnvelope();
    c.change(s);
    EXPECT_EQ(ConvertEnvelopeSettings(r, s, 0), c.hr) << c.what;
  }
  // An envelope on a two-channel point.
  tagPCX45Record two = pointRecord(1, 0, 1.0f, 1.0f);
  // The template is the unchanged good one, so the refusal can only come from the record's channel
  // count.
  SPECTRUMREC_tag e = goodEnvelope();
  EXPECT_EQ(ConvertEnvelopeSettings(two, e, 0), E_INVALIDARG);
}

TEST(Pcx45Records, EnvelopeBand) {
  // 1000 Hz, a third of an octave: half-width 115.01 Hz, codes 0..5; 4000 Hz: codes 0..7.
  for (LONG code = 0; code <= 9; ++code) {
    // The loop runs past both limits, so it checks the last code accepted and the first refused: 5
    // and 6 at 1000 Hz, 7 and 8 at 4000 Hz.
    EXPECT_EQ(CheckEnvelopeBand(code, 1000.0, 3), code <= 5) << code;
    EXPECT_EQ(CheckEnvelopeBand(code, 4000.0, 3), code <= 7) << code;
  }
  // A band of 1: f / 3.
  EXPECT_TRUE(CheckEnvelopeBand(10, 7500.0, 1));
  // One code above the highest accepted for this centre and band.
  EXPECT_FALSE(CheckEnvelopeBand(11, 7500.0, 1));
  // A centre of zero leaves no band, so even the lowest code is refused.
  EXPECT_FALSE(CheckEnvelopeBand(0, 0.0, 3));
}

// A record read back matches the template rebuilt from it; changing one field breaks the match.
TEST(Pcx45Records, RecordsMatchTheirRebuiltTemplates) {
  tagPCX45Record wave = pointRecord(0, 1, 2.88f, 2.88f);
  ASSERT_EQ(ConvertWaveSettings(wave, goodWave(), 3, 2), S_OK);
  // Converting does not fill in the analysis frequency; the test supplies it as a measured record
  // would have it. It comes back as high_frequency_system.
  wave.point.analysis = 2560;
  WAVEREC_tag w{};
  ASSERT_EQ(RebuildWaveTemplate(wave, w), S_OK);
  EXPECT_TRUE(MatchWaveSettings(wave, w));
  // The template the record was made from matches as well, so the way through the record loses
  // nothing that the matching looks at.
  EXPECT_TRUE(MatchWaveSettings(wave, goodWave()));
  // The limits were stored in hundredths and are divided back, 2500 to 25.0, hence the comparison
  // with a tolerance for rounding.
  EXPECT_FLOAT_EQ(w.acq_value, 25.0f);
  EXPECT_FLOAT_EQ(w.acq_high, 10.0f);
  EXPECT_FLOAT_EQ(w.acq_low, 200.0f);
  EXPECT_EQ(w.high_frequency_system, 2560.0f);
  EXPECT_EQ(w.data_source, 4);
  for (auto change : std::initializer_list<std::function<void(WAVEREC_tag&)>>{
           [](WAVEREC_tag& t) { t.average_number = 8; }, [](WAVEREC_tag& t) { t.high_frequency = 1200.0f; },
           [](WAVEREC_tag& t) { t.unit_type_id = 101; }, [](WAVEREC_tag& t) { t.acq_window = 1; },
           [](WAVEREC_tag& t) { t.acq_option2 = 1; }, [](WAVEREC_tag& t) { t.average_sync_type_id = 1; }}) {
    // A copy for each change, so the changes do not add up and each of them has to break the match
    // alone.
    WAVEREC_tag t = w;
    change(t);
    EXPECT_FALSE(MatchWaveSettings(wave, t));
  }

  tagPCX45Record spectrum = pointRecord(1, 0, 1.0f, 1.0f);
  ASSERT_EQ(ConvertSpectrumSettings(spectrum, goodSpectrum(), 0, 2), S_OK);
  spectrum.point.kind = 1;
  spectrum.point.analysis = 2560;
  // Two bytes a line for each channel: 800 lines on two channels make 3200 bytes. The envelope
  // below has one channel, so its 1600 lines make the same length.
  spectrum.point.dataLength = 4 * 800;
  SPECTRUMREC_tag s{};
  ASSERT_EQ(RebuildSpectrumTemplate(spectrum, s), S_OK);
  EXPECT_TRUE(MatchSpectrumSettings(spectrum, s));
  EXPECT_TRUE(MatchSpectrumSettings(spectrum, goodSpectrum()));
  EXPECT_EQ(s.spectrum_type_id, 9);
  EXPECT_EQ(s.lines_system, 800);
  // k = ceil(800 * 560 / 2560) = 175, r = 3.2: 625 * 3.2 and (800 - 800 - 175 + 1) * 3.2.
  EXPECT_NEAR(s.high_frequency_system, 2000.0, 1e-3);
  // A negative lower limit is expected: 800 - 800 - 175 + 1 is -174 lines, and at 3.2 Hz a line
  // that is -556.8.
  EXPECT_NEAR(s.low_frequency_system, -556.8, 1e-3);
  for (auto change : std::initializer_list<std::function<void(SPECTRUMREC_tag&)>>{
           [](SPECTRUMREC_tag& t) { t.lines = 400; }, [](SPECTRUMREC_tag& t) { t.low_frequency = 6.0f; },
           [](SPECTRUMREC_tag& t) { t.average_type_id = 1; }, [](SPECTRUMREC_tag& t) { t.is_envelope = 1; },
           [](SPECTRUMREC_tag& t) { t.window_type_id = 2; }}) {
    SPECTRUMREC_tag t = s;
    change(t);
    EXPECT_FALSE(MatchSpectrumSettings(spectrum, t));
  }

  tagPCX45Record envelope = pointRecord(0, 0, 1.0f, 1.0f);
  envelope.point.kind = 2;
  // Kept as a variable because the conversion completes it with window limits. The match below is
  // made against the completed template.
  SPECTRUMREC_tag e0 = goodEnvelope();
  ASSERT_EQ(ConvertEnvelopeSettings(envelope, e0, 0), S_OK);
  envelope.point.analysis = 512;
  envelope.point.dataLength = 2 * 1600;
  SPECTRUMREC_tag e{};
  ASSERT_EQ(RebuildSpectrumTemplate(envelope, e), S_OK);
  EXPECT_TRUE(MatchSpectrumSettings(envelope, e));
  EXPECT_TRUE(MatchSpectrumSettings(envelope, e0));
  EXPECT_EQ(e.filter_passband, 3.0f);
  EXPECT_EQ(e.high_frequency, 400.0f);
  EXPECT_EQ(e.filter_center_frequency, 1000.0f);
  SPECTRUMREC_tag other = e;
  // The only difference from the rebuilt template, so the centre frequency alone decides the
  // match.
  other.filter_center_frequency = 1260.0f;
  EXPECT_FALSE(MatchSpectrumSettings(envelope, other));
  // A wave template never fits a record of kind 2, though `w` matched the wave record.
  EXPECT_FALSE(MatchWaveSettings(envelope, w));

  // Other kinds and codes beyond the analyzer's are no template.
  tagPCX45Record bad = wave;
  // Kinds 0, 1 and 2 are the known ones. Both rebuilding functions must answer with a failure and
  // not fall back to one of them.
  bad.point.kind = 3;
  EXPECT_EQ(RebuildWaveTemplate(bad, w), E_FAIL);
  EXPECT_EQ(RebuildSpectrumTemplate(bad, s), E_FAIL);
  bad = spectrum;
  // The byte is an exponent: 3 stands for 8 averages, so 31 would stand for 2 to the power of 31,
  // while the conversion already refuses 2048, which is 2 to the power of 11.
  bad.point.averages = 31;
  EXPECT_EQ(RebuildSpectrumTemplate(bad, s), E_FAIL);
  bad = spectrum;
  // The line spacing is derived from the analysis frequency, 2560 / 800 = 3.2 above, so zero
  // cannot give a template.
  bad.point.analysis = 0;
  EXPECT_EQ(RebuildSpectrumTemplate(bad, s), E_FAIL);
}

TEST(Pcx45Records, HeaderByteForByte) {
  tagPCX45Record r{};
  OBJID route{};
  // Every byte of the identifier is different, so a swapped or shifted byte shows in the
  // comparison.
  for (size_t i = 0; i < sizeof route; ++i) reinterpret_cast<uint8_t*>(&route)[i] = static_cast<uint8_t>(0xA0 + i);
  PrepareHeader(r, u"Compressor house north wing", 251, route, 0x1234);
  Bytes want;
  // The number 0x1234 is little-endian at offset 0 and 251 follows at offset 2. The route name is
  // cut to 15 characters, and the bytes up to the identifier at offset 22 stay zero.
  want.put(0, {0x34, 0x12, 251, 0}).text(4, "Compressor hous");
  for (uint8_t i = 0; i < 20; ++i) want.b[22 + i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(bytesOf(r), want.b);
}

TEST(Pcx45Records, TextsThroughCodePage1251) {
  char field[5];
  SetPcx45Text(field, sizeof field, u"гор");
  // Both strings are built with an explicit length of 4, so the terminating zero takes part in the
  // comparison.
  EXPECT_EQ(std::string(field, 4), std::string("\xE3\xEE\xF0\0", 4));
  // Three lower-case letters are enough for the horizontal direction, 9.
  EXPECT_EQ(DirectionFromText(field, sizeof field), 9);
  // Cut by bytes to the field, the last byte always zero; characters outside the code page as '?'.
  SetPcx45Text(field, sizeof field, u"ГОРИЗ");
  EXPECT_EQ(std::string(field, 5), std::string("\xC3\xCE\xD0\xC8\0", 5));
  SetPcx45Text(field, sizeof field, u"日本");
  EXPECT_EQ(std::string(field), "??");
  // The length is passed and the text has no zero within it, so it is read up to the length and
  // converted back from the code page.
  EXPECT_EQ(Pcx45Text("\xCD\xE0\xF1\xEE\xF1", 5), u"Насос");

  struct Case {
    const char16_t* text;
    LONG id;
  };
  // The codes are 9 horizontal, 10 vertical, 11 axial and 12 for anything else, including an empty
  // field. Cyrillic texts are recognised in either case, but Latin ones only in capitals: "HOR."
  // gives 9 and "Hor." gives 12.
  for (const Case& c : {Case{u"ГОРЗ", 9}, Case{u"Горз", 9}, Case{u"HOR.", 9}, Case{u"Hor.", 12}, Case{u"ВЕРТ", 10},
                        Case{u"верт", 10}, Case{u"Верт", 10}, Case{u"VERT", 10}, Case{u"ОСЕВ", 11}, Case{u"осев", 11},
                        Case{u"AXLE", 11}, Case{u"axle", 12}, Case{u"", 12}}) {
    SetPcx45Text(field, sizeof field, c.text);
    EXPECT_EQ(DirectionFromText(field, sizeof field), c.id);
  }
  // A field without its zero is read only to its end.
  EXPECT_EQ(DirectionFromText("VERTX", 4), 10);
}

namespace {

// The high half is widened to 64 bits before the shift; shifting the 32-bit value by 32 would be
// undefined.
LONGLONG FileTimeOf(const SYSTEMTIME& st) {
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

// Answers -1 when the time cannot be converted, a value that no expected year equals, so a bad
// conversion fails the comparison.
int YearOf(LONGLONG t) {
  const FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(static_cast<ULONGLONG>(t) >> 32)};
  SYSTEMTIME st{};
  return FileTimeToSystemTime(&ft, &st) ? st.wYear : -1;
}

}  // namespace

TEST(Pcx45Records, Dates) {
  // The bytes are day, month, year, hour, minute and second. 93 and 94 lie on either side of the
  // change of century: 2093 and 1994.
  const uint8_t d93[6] = {5, 3, 93, 14, 7, 9}, d94[6] = {31, 12, 94, 23, 59, 59};
  EXPECT_EQ(Pcx45DateToFileTime(d93), FileTimeOf({2093, 3, 0, 5, 14, 7, 9, 0}));
  EXPECT_EQ(Pcx45DateToFileTime(d94), FileTimeOf({1994, 12, 0, 31, 23, 59, 59, 0}));
  // Day 0, month 13 and hour 25 are impossible. The answer is a file time of 0, not an error code,
  // so callers have to test for it.
  const uint8_t bad[6] = {0, 13, 1, 25, 0, 0};
  EXPECT_EQ(Pcx45DateToFileTime(bad), 0);
  uint8_t out[6];
  // The zero after the month in SYSTEMTIME is the day of the week, which is not carried into the
  // record.
  ASSERT_TRUE(Pcx45DateFromTime(SYSTEMTIME{2024, 3, 0, 5, 14, 7, 9, 0}, out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{5, 3, 24, 14, 7, 9}));
}

TEST(Pcx45Records, DateYearsAroundTheCenturies) {
  // The year byte written and read back around its edges; -1: a year the byte cannot hold.
  struct Case {
    int year;
    int byte;
  };
  // The years 2000 to 2093 are stored less 2000, the others less 1900: 2094 gives 194 and 2155
  // gives 255. 1993 would give 93, which already means 2093, and 2156 would give 256, too large
  // for a byte.
  for (const Case& c : {Case{1993, -1}, Case{1994, 94}, Case{1999, 99}, Case{2000, 0}, Case{2001, 1},
                        Case{2093, 93}, Case{2094, 194}, Case{2099, 199}, Case{2100, 200}, Case{2155, 255},
                        Case{2156, -1}, Case{1900, -1}, Case{2200, -1}}) {
    SCOPED_TRACE(c.year);
    const SYSTEMTIME t{static_cast<WORD>(c.year), 12, 0, 31, 23, 59, 58, 0};
    // Filled with sevens so that a write before a refusal would be noticed.
    uint8_t date[6] = {7, 7, 7, 7, 7, 7};
    ASSERT_EQ(Pcx45DateFromTime(t, date), c.byte >= 0);
    if (c.byte < 0) {
      EXPECT_EQ(std::vector<uint8_t>(date, date + 6), std::vector<uint8_t>(6, 7));  // untouched
      continue;
    }
    EXPECT_EQ(std::vector<uint8_t>(date, date + 6),
              (std::vector<uint8_t>{31, 12, static_cast<uint8_t>(c.byte), 23, 59, 58}));
    EXPECT_EQ(Pcx45DateToFileTime(date), FileTimeOf(t));
  }
  // Every byte reads as a year of 1994-2155 (100-193 as 2000-2093 again), and every year of that
  // range comes back from its byte.
  for (int b = 0; b < 256; ++b) {
    const uint8_t date[6] = {1, 1, static_cast<uint8_t>(b), 0, 0, 0};
    // Bytes 0 to 93 count from 2000 and the rest from 1900, so 100 reads as 2000 and 193 as 2093.
    // These are second spellings that writing does not produce.
    EXPECT_EQ(YearOf(Pcx45DateToFileTime(date)), b < 94 ? 2000 + b : 1900 + b) << b;
  }
  for (WORD y = kPcx45FirstYear; y <= kPcx45LastYear; ++y) {
    uint8_t date[6];
    ASSERT_TRUE(Pcx45DateFromTime(SYSTEMTIME{y, 1, 0, 1, 0, 0, 0, 0}, date));
    EXPECT_EQ(YearOf(Pcx45DateToFileTime(date)), y);
  }
}

TEST(Pcx45Records, BcdAndSamples) {

  // Each half byte is one decimal digit: 3, 1 and 5 make 315.
  EXPECT_EQ(DecodeBcd(0x0315), 315);
  EXPECT_EQ(DecodeBcd(0x9999), 9999);
  // A half byte above 9 is not refused but counts with its value in its place, so A in the units
  // gives 10.
  EXPECT_EQ(DecodeBcd(0x000A), 10);

  // The processor's widest instructions and the plain blocks alike, each also fetching other
  // samples on the way (a shorter run of them than the samples scaled, and a longer one).
  const std::vector<uint8_t> other(200, 0x11);
  for (bool wide : {true, false}) {
    for (size_t aheadBytes : {size_t{0}, size_t{40}, other.size()}) {
      SCOPED_TRACE(testing::Message() << "wide " << wide << ", fetching " << aheadBytes);
      // A null pointer goes with a length of zero: the case without anything to fetch.
      const uint8_t* ahead = aheadBytes ? other.data() : nullptr;
      // Little-endian signed samples 1, -1, -32768 and 32767, and then an odd byte. The length is
      // in bytes, so 9 bytes give 4 values and the last byte is ignored.
      const uint8_t samples[] = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0xAA};
      float v[4];
      ScaleSamples(samples, 0.5f, sizeof samples, v, wide, ahead, aheadBytes);
      EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0.5f, -0.5f, -16384.0f, 16383.5f}));
      // Eighty samples (and an odd byte) from an odd address: blocks and a rest, each its signed
      // value scaled.
      std::vector<uint8_t> many(162, 0x5A);
      // The additional element of `scaled` is a guard: it must still be -1 afterwards, which shows
      // that no 81st value was written.
      std::vector<float> expected(80), scaled(81, -1.0f);
      for (size_t i = 0; i < 80; ++i) {
        // The cast wraps to 16 bits and so spreads the samples over both signs; the first, -70000,
        // becomes -4464.
        const auto s = static_cast<int16_t>(static_cast<int>(i) * 1733 - 70000);
        // Copied as bytes because the sample lies at an odd address.
        std::memcpy(&many[1 + 2 * i], &s, sizeof s);
        expected[i] = 0.1f * static_cast<float>(s);
      }
      ScaleSamples(many.data() + 1, 0.1f, many.size() - 1, scaled.data(), wide, ahead, aheadBytes);
      // An exact comparison of floats: the wide and the plain path must both round just as the
      // single multiplication does.
      EXPECT_EQ(std::vector<float>(scaled.begin(), scaled.begin() + 80), expected);
      EXPECT_EQ(scaled[80], -1.0f);
    }
  }
}
