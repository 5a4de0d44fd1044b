// The calculated objects in real containers in analysis mode with an archive on SQLite (and
// PostgreSQL when the test server runs): the defaults a calculated spectrum and a bands set take
// from their waveform, waveforms put into the waveform storage ending as stored spectra (trend,
// "ARCH" with the archive words, value rows), results named "ARCH" refused, the advised handler
// and its cookie, a calculated phase below a parameter storage that calculates or hands its
// values over, and the waveform view's low frequency from the first bands set below it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "converter/calcphase.h"
#include "converter/calcspectrum.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/retention.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"
#include "qxfw/strings.h"
#include "qxutilcls/textcoder.h"
#include "refdata/refdata.h"
#include "standin_setting.h"

namespace qxclass_test {
namespace {

// The bit in a record's attribute word that marks inspection data. The tests pass 0 for ordinary
// data, and the calculated spectrum must carry the same word as its waveform.
constexpr DWORD kCnvInspection = 0x20000000;
// The type of a data event that carries a new record.
constexpr DWORD kCnvDataEvent = 2;

// ---- defaults of a calculated spectrum ----

TEST(CalcSpectrumDefaults, LinesAndFrequenciesFromTheWaveform) {
  // Input and expected record of one call. The frequency given is the system one; the plain
  // high_frequency is fixed at 1200 below, so a calculation from the wrong field would show.
  struct Case {
    LONG samples;
    FLOAT highSystem;
    HRESULT hr;
    LONG lines, linesSystem;
    FLOAT low, highSys, lowSys;
  };
  // The line count is samples / 2.56 on the next lower power of two: 511 counts as 256 and gives
  // 100 lines, 512 gives 200. A line is the upper frequency divided by the lines, and the range
  // starts at the second line: 1001 / 100 = 10.01 Hz, doubled 20.02, which stays as the system
  // value and is rounded up to 21 for the low frequency. For 59 Hz and 1600 lines the doubled
  // width 0.07375 is cut to 0.07.
  const Case cases[] = {
      {256, 1000.0f, S_OK, 100, 99, 20.0f, 1000.0f, 20.0f},
      {511, 1000.0f, S_OK, 100, 99, 20.0f, 1000.0f, 20.0f},
      {512, 1000.0f, S_OK, 200, 199, 10.0f, 1000.0f, 10.0f},
      {128, 1000.0f, S_OK, 50, 49, 40.0f, 1000.0f, 40.0f},
      // A line width that is no whole number: the low frequency rounded up, the system values down.
      {256, 1001.0f, S_OK, 100, 99, 21.0f, 1001.0f, 20.02f},
      {256, 333.0f, S_OK, 100, 99, 7.0f, 333.0f, 6.66f},  // 3.33 Hz a line
      // 0.53 Hz a line is no exact single: the whole hundredths stay as they are.
      {256, 53.0f, S_OK, 100, 99, 2.0f, 53.0f, 1.06f},
      {4096, 59.0f, S_OK, 1600, 1599, 1.0f, 59.0f, 0.07f},
      {3, 1000.0f, E_FAIL, 0, 0, 0, 0, 0},  // no whole line
      {2, 1000.0f, E_FAIL, 0, 0, 0, 0, 0},
      {256, 0.0f, E_FAIL, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.highSystem << " Hz");
    WAVEREC_tag wave{};
    wave.unit_type_id = 103;
    wave.high_frequency = 1200.0f;
    wave.samples = c.samples;
    wave.high_frequency_system = c.highSystem;
    SPECTRUMREC_tag rec{};
    ASSERT_EQ(qxclass::TCalcSpectrum::SpectrumDefaults(wave, rec), c.hr);
    // After a failure the contents of the record are not checked, so callers may not rely on them.
    if (FAILED(c.hr)) continue;
    EXPECT_EQ(rec.lines, c.lines);
    EXPECT_EQ(rec.lines_system, c.linesSystem);
    EXPECT_FLOAT_EQ(rec.low_frequency, c.low);
    EXPECT_FLOAT_EQ(rec.high_frequency_system, c.highSys);
    EXPECT_FLOAT_EQ(rec.low_frequency_system, c.lowSys);
    // The unit and the plain upper frequency are copied from the waveform, while the fields below
    // are fixed defaults. Both ids are -1 because a record of defaults belongs to no settings row
    // yet.
    EXPECT_EQ(rec.unit_type_id, 103);
    EXPECT_FLOAT_EQ(rec.high_frequency, 1200.0f);
    EXPECT_EQ(rec.spectrum_setting_id, -1);
    EXPECT_EQ(rec.point_setting_id, -1);
    EXPECT_EQ(rec.spectrum_type_id, 9);
    EXPECT_EQ(rec.window_type_id, 1);
    EXPECT_EQ(rec.average_number, 1);
    EXPECT_EQ(rec.average_type_id, 0);
    EXPECT_EQ(rec.Flags, 0u);
    EXPECT_EQ(rec.acq_option1, 1);
    EXPECT_EQ(rec.acq_option2, 1);
    EXPECT_EQ(rec.data_source, 1);
  }
}

// ---- in containers ----

// A waveform record: samples, validity, the two arrays and a comment code, with its attributes.
qx::ComPtr<IObjectSet> cnvWave(const std::vector<float>& samples, DWORD kind, const char16_t* trend,
                               LONG inspection = -1) {
  // The three attributes are the kind of data, the trend name and the machine event id. A null
  // trend makes an unnamed record, and -1 means that no event is linked.
  return storedRecord(RecordData::Wave, samples, {kind, trend, inspection});
}

// A sine of 256 samples.
std::vector<float> cnvSine(size_t n = 256) {
  std::vector<float> v(n);
  // The values swing between 1 and 3 with a period of about 21 samples, so 256 samples hold some
  // twelve periods. That gives a spectrum clearly above zero, in contrast to the silent records
  // used elsewhere.
  for (size_t i = 0; i < n; ++i) v[i] = 2.0f + static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
  return v;
}

// Counts the lines of a spectrum record. A null record, one without members and one without
// spectrum data all give 0, so an expectation of 100 lines also proves that the record exists and
// is a spectrum.
size_t cnvLines(IUnknown* record) {
  qx::ComPtr<IObjectSet> set;
  if (!record || FAILED(record->QueryInterface(IID_IObjectSet, set.put_void()))) return 0;
  qx::ComPtr<IFloatArray> a;
  if (FAILED(set->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, a.put_void())) || !a) return 0;
  return a->GetCount();
}

DATAATTR_tag cnvAttr(IUnknown* record) { return attrOf(record); }

using CnvSink = RecordingSink;

// Fixture with a machine, a point and a waveform storage. The usual course is to add a converter
// below wave_, put a waveform with putWave() and read the result with latest(). The converter gets
// the waveform as a data event from the storage, so it must be added before the waveform is put.
class ConverterTest : public ArchiveRowsTest {
 protected:
  // The dictionary views the calculation works with.
  ConverterTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects"};
    // Addresses again, since the ids are assigned only in populate().
    kept_ = {&machine_, &point_, &wave_};
  }
  void prepare() override { analysisMode(); }
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    // The mode is set before the machine, the point and the waveform storage are made, so they are
    // created in analysis mode.
    analysisMode();
    machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
    point_ = add(machine_, u"Casing", CLSID_PointNode);
    // The rows are written from the top down. Settings rows below refer to the row id of their
    // point, so the point has to be written first.
    ASSERT_EQ(update(machine_), S_OK);
    ASSERT_EQ(update(point_), S_OK);
    wave_ = add(point_, u"Wave", CLSID_RetentionWave);
    ASSERT_EQ(update(wave_), S_OK);
    // These settings stand behind most of the numbers in the tests: 256 samples give 100 lines,
    // and 1000 Hz over 100 lines is 10 Hz a line.
    setWave(256, 1000.0f, 101);
  }
  // The waveform storage's samples, upper frequency of the calculation and unit.
  void setWave(LONG samples, FLOAT high, LONG unit) {
    auto ds = openObject<IDataStorage>(wave_, IID_IDataStorage);
    qx::ComPtr<IWaveTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    t->GetPtr()->samples = samples;
    t->GetPtr()->samples_system = samples;
    t->GetPtr()->high_frequency_system = high;
    t->GetPtr()->unit_type_id = unit;
    // No change bit is named, yet the tests need the new samples and frequency to be taken, as the
    // expected line counts follow from them.
    t->SetChanged(0);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  // Returns a copy of the settings. An object without the template gives a record of zeros, so a
  // comparison with a nonzero value also shows that the template was there.
  SPECTRUMREC_tag spectrumOf(const OBJID& id) {
    auto t = retTemplate<ISpectrumTemplate>(id, IID_ISpectrumTemplate);
    return t ? *t->GetPtr() : SPECTRUMREC_tag{};
  }
  // Puts one waveform into the storage, which passes it on to the converters below. The result is
  // that of the storage, so what a converter did has to be read from its trends.
  HRESULT putWave(const std::vector<float>& samples, DWORD kind, const char16_t* trend, LONG inspection = -1) {
    return openObject<IDataStorage>(wave_, IID_IDataStorage)->PutData(cnvWave(samples, kind, trend, inspection).get(), 0);
  }
  // Gives the newest record of the named trend, or of the unnamed one for a null name. The result
  // is null when the trend or the interface is missing.
  qx::ComPtr<IUnknown> latest(const OBJID& id, const char16_t* trend) {
    auto trends = openObject<IRealTimeTrends>(id, IID_IRealTimeTrends);
    qx::ComPtr<IUnknown> out;
    if (trends) trends->GetRealTimeTrend(trend, IID_IUnknown, out.put_void());
    return out;
  }
  // The text goes behind FROM, so callers pass the table together with its condition.
  std::string count(const std::string& sql) { return column(qx::toUtf16("SELECT COUNT(*) AS n FROM " + sql), u"n"); }
  // A machine event to link inspection values to.
  LONG inspection() { return machineEvent(machine_); }

  OBJID machine_ = INVALID_OBJID;
  OBJID point_ = INVALID_OBJID;
  OBJID wave_ = INVALID_OBJID;
};

TEST_P(ConverterTest, NewObjectsTakeTheirSettingsFromTheWaveform) {
  // Asks the storage for a view on each call, so a repeated value does not come from a view held
  // by the test. The -1 would show that no view was given.
  auto lowFrequency = [&] {
    qx::ComPtr<IZeltDict_WaveProp2> view;
    EXPECT_EQ(openObject<IDataStorage>(wave_, IID_IDataStorage)->GetDataTemplate(IID_IZeltDict_WaveProp2,
                                                                                   view.put_void()),
              S_OK);
    FLOAT low = -1;
    if (view) {
      EXPECT_EQ(view->get_LowFrequency(&low), S_OK);
    }
    return low;
  };
  // No bands set below the waveform yet: none, looked up again next time.
  EXPECT_FLOAT_EQ(lowFrequency(), 0.0f);
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  const OBJID bands = add(wave_, u"Bands", CLSID_CalcBandsSet);
  ASSERT_EQ(update(spectrum), S_OK);
  ASSERT_EQ(update(bands), S_OK);
  // The two kinds differ at the lower end. The spectrum leaves out the first line: 99 system lines
  // starting at 20 Hz. The bands set keeps all 100 and starts at 10 Hz, the width of one line.
  const SPECTRUMREC_tag s = spectrumOf(spectrum), b = spectrumOf(bands);
  EXPECT_EQ(s.lines, 100);
  EXPECT_EQ(s.lines_system, 99);
  EXPECT_FLOAT_EQ(s.low_frequency, 20.0f);
  EXPECT_EQ(b.lines, 100);
  EXPECT_EQ(b.lines_system, 100);
  EXPECT_FLOAT_EQ(b.low_frequency, 10.0f);
  EXPECT_FLOAT_EQ(b.low_frequency_system, 10.0f);
  // Their settings rows, under the point's row.
  const std::string sql = "tspectrum_settings WHERE spectrum_setting_id = " + std::to_string(tagOf(spectrum)) +
                          " AND point_setting_id = " + std::to_string(rowId(point_)) + " AND lines_system = 99";
  EXPECT_EQ(count(sql), "1");
  // The waveform's view shows the low frequency of the first bands set below it, found once.
  EXPECT_FLOAT_EQ(lowFrequency(), 10.0f);
  auto tp = openObject<ITextProperty>(bands, IID_ITextProperty);
  // Changes the bands set after the view has already read it. The set itself shows 30, but the
  // view stays at 10 because the waveform storage looks the value up once and keeps it.
  ASSERT_EQ(tp->SetTextProperty(u"\"low_frequency\"=float: 30.00\r\n"), S_OK);
  EXPECT_FLOAT_EQ(spectrumOf(bands).low_frequency, 30.0f);
  EXPECT_FLOAT_EQ(lowFrequency(), 10.0f);
}

TEST_P(ConverterTest, AShortWaveformGivesNoDefaultsAndNoSpectra) {
  // Two samples are too few for one line, so the calculation of defaults fails. The objects must
  // still be created, each with the settings its template started with.
  setWave(2, 1000.0f, 101);
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  const OBJID bands = add(wave_, u"Bands", CLSID_CalcBandsSet);
  // The records keep what the templates were created with.
  EXPECT_EQ(spectrumOf(spectrum).lines, spectrumOf(bands).lines);
  auto events = openObject<ILocalEventHandler>(spectrum, IID_ILocalEventHandler);
  auto record = cnvWave({1, 2}, 0, u"RT");
  // The event is delivered by hand to see the converter's own answer, which the storage's PutData
  // would not show.
  EXPECT_EQ(events->EvDataChanged(record.get(), kCnvDataEvent, record.get()), E_INVALIDARG);
}

TEST_P(ConverterTest, WaveformsBecomeStoredSpectra) {
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  ASSERT_EQ(update(spectrum), S_OK);
  // Named ordinary data: one spectrum of the lines the calculation chose, in the unnamed trend.
  ASSERT_EQ(putWave(cnvSine(), 0, u"RT"), S_OK);
  EXPECT_EQ(cnvLines(latest(spectrum, nullptr).get()), 100u);
  // Unnamed ordinary data is not calculated (this one would give 200 lines).
  ASSERT_EQ(putWave(cnvSine(512), 0, nullptr), S_OK);
  EXPECT_EQ(cnvLines(latest(spectrum, nullptr).get()), 100u);

  // An inspection: the spectrum goes to its trend and "ARCH", with the waveform's event id and
  // its own archive record's id, and a value row.
  const LONG insp = inspection();
  ASSERT_EQ(putWave(cnvSine(), kCnvInspection, u"Route", insp), S_OK);
  // The archive trend lives in the database: its copy is the value row.
  auto waveRoute = latest(wave_, u"Route");
  auto route = latest(spectrum, u"Route");
  ASSERT_TRUE(route);
  EXPECT_EQ(cnvLines(route.get()), 100u);
  const DATAATTR_tag a = cnvAttr(route.get());
  // The flag word passes unchanged from waveform to spectrum, so the result counts as inspection
  // data too.
  EXPECT_EQ(a.value0, kCnvInspection);
  EXPECT_EQ(a.value3, cnvAttr(waveRoute.get()).value3);
  // Guards the comparison above, which would also hold if both records had no event id at all.
  EXPECT_NE(a.value3, -1);
  EXPECT_EQ(count("tspectrum_values WHERE spectrum_setting_id = " + std::to_string(tagOf(spectrum))), "1");
}

TEST_P(ConverterTest, EachSpectrumIsOfTheWaveformOfItsEvent) {
  // The highest line of the newest spectrum in the unnamed trend, or -1 when there is no record or
  // no data. A silent spectrum gives 0, so the two cases stay apart.
  auto peak = [&](const OBJID& id) {
    qx::ComPtr<IObjectSet> set;
    qx::ComPtr<IFloatArray> a;
    auto record = latest(id, nullptr);
    float top = -1;
    if (record && SUCCEEDED(record->QueryInterface(IID_IObjectSet, set.put_void())) &&
        SUCCEEDED(set->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, a.put_void())) && a && a->Ary())
      for (ULONG i = 0; i < a->GetCount(); ++i) top = std::max(top, a->Ary()[i]);
    return top;
  };
  // The waveform storage holds a silent record before the converter follows it.
  ASSERT_EQ(putWave(std::vector<float>(256, 0.0f), 0, u"RT"), S_OK);
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  ASSERT_EQ(putWave(cnvSine(), 0, u"RT"), S_OK);
  EXPECT_GT(peak(spectrum), 0.1f);
  ASSERT_EQ(putWave(std::vector<float>(256, 0.0f), 0, u"RT"), S_OK);
  EXPECT_FLOAT_EQ(peak(spectrum), 0.0f);
}

TEST_P(ConverterTest, ABandsSetKeepsNoArchiveCopy) {
  const OBJID bands = add(wave_, u"Bands", CLSID_CalcBandsSet);
  ASSERT_EQ(update(bands), S_OK);
  ASSERT_EQ(putWave(cnvSine(), kCnvInspection, u"Route", inspection()), S_OK);
  // The spectrum still reaches the trend, so the zero rows below mean that only the copy in the
  // database is left out. A calculated spectrum writes one row in the same situation.
  EXPECT_EQ(cnvLines(latest(bands, u"Route").get()), 100u);
  EXPECT_EQ(count("tspectrum_values WHERE spectrum_setting_id = " + std::to_string(tagOf(bands))), "0");
}

TEST_P(ConverterTest, AWaveformOfTheRefusedUnitGivesNoSpectrum) {
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  // The unit is changed after the converter was added, so the refusal has to come from the
  // waveform's settings at the time the data arrives and not from those at creation.
  setWave(256, 1000.0f, qxclass::kCalcSpectrumRefusedUnit);
  ASSERT_EQ(putWave(cnvSine(), 0, u"RT"), S_OK);
  EXPECT_FALSE(latest(spectrum, u"RT"));
}

// Drives the converter directly through its event interface, so that each return code can be seen,
// and watches with an advised handler what is passed on. Refused and empty records must leave the
// handler untouched.
TEST_P(ConverterTest, ResultsNamedArchAreRefusedAndOthersReachTheAdvisedHandler) {
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  CnvSink sink;
  auto source = openObject<ILocalEventSource>(spectrum, IID_ILocalEventSource);
  DWORD cookie = 0;
  // The handler is a local object, so it has to be unadvised before the test ends.
  ASSERT_EQ(source->Advise(&sink, &cookie, 0, 0), S_OK);
  EXPECT_NE(cookie, 0u);
  auto events = openObject<ILocalEventHandler>(spectrum, IID_ILocalEventHandler);
  auto arch = cnvWave(cnvSine(), 0, u"ARCH");
  // "ARCH" is the name under which the archive copy is kept, so a record already carrying it is
  // turned away before anything is calculated.
  EXPECT_EQ(events->EvDataChanged(arch.get(), kCnvDataEvent, arch.get()), E_INVALIDARG);
  EXPECT_TRUE(sink.codes.empty());
  // A source record without samples: nothing to compute.
  qx::ComPtr<IObjectSet> empty;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, empty.put_void()), S_OK);
  // The record gets only a comment member and no sample array. It is named "RT" further down so
  // that the answer is about the missing samples and not about the name.
  ASSERT_EQ(empty->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment), S_OK);
  qx::ComPtr<IArchId> emptyName;
  ASSERT_EQ(empty->QueryInterface(IID_IArchId, emptyName.put_void()), S_OK);
  emptyName->SetArchId(u"RT");
  // No samples is not an error: S_FALSE, as opposed to the E_INVALIDARG for a refused name.
  EXPECT_EQ(events->EvDataChanged(empty.get(), kCnvDataEvent, empty.get()), S_FALSE);
  EXPECT_TRUE(sink.codes.empty());
  auto good = cnvWave(cnvSine(), 0, u"RT");
  EXPECT_EQ(events->EvDataChanged(good.get(), kCnvDataEvent, good.get()), S_OK);
  ASSERT_EQ(sink.codes, std::vector<DWORD>{kCnvDataEvent});
  // The handler receives the calculated spectrum and not the waveform that came in, which has no
  // spectrum data and would count as 0 lines.
  EXPECT_EQ(cnvLines(sink.data[0].get()), 100u);
  // Another cookie removes nothing.
  EXPECT_EQ(source->Unadvise(cookie + 1), E_INVALIDARG);
  EXPECT_EQ(events->EvDataChanged(good.get(), kCnvDataEvent, good.get()), S_OK);
  EXPECT_EQ(sink.codes.size(), 2u);
  EXPECT_EQ(source->Unadvise(cookie), S_OK);
  EXPECT_EQ(events->EvDataChanged(good.get(), kCnvDataEvent, good.get()), S_OK);
  EXPECT_EQ(sink.codes.size(), 2u);
  // A calculating converter takes no data from outside.
  EXPECT_EQ(openObject<IDataStorage>(spectrum, IID_IDataStorage)->PutData(good.get(), 0), S_FALSE);
}

TEST_P(ConverterTest, InspectionValuesAreAsLongAsTheCalculatedSpectra) {
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  auto insp = openObject<IQXPL_ContainerObject_InspData>(spectrum, IID_IQXPL_ContainerObject_InspData);
  qx::ComPtr<IFloatArray> empty;
  // The new value is sized from the settings of the spectrum, 100 lines for 256 samples. Nothing
  // has been calculated at this point.
  ASSERT_EQ(insp->createInspData(IID_IFloatArray, empty.put_void()), S_OK);
  EXPECT_EQ(empty->GetCount(), 100u);
  qx::ComPtr<IFloatArray> shorter;
  ASSERT_EQ(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_ALL, IID_IFloatArray, shorter.put_void()), S_OK);
  // One value short of the 100 lines, to show that a near miss is refused as well.
  ASSERT_EQ(shorter->Alloc(99), S_OK);
  EXPECT_EQ(insp->setInspData(shorter.get()), E_INVALIDARG);
  // The waveform's inspection value recalculated.
  auto waveInsp = openObject<IQXPL_ContainerObject_InspData>(wave_, IID_IQXPL_ContainerObject_InspData);
  qx::ComPtr<IFloatArray> samples;
  ASSERT_EQ(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_ALL, IID_IFloatArray, samples.put_void()), S_OK);
  const auto sine = cnvSine();
  ASSERT_EQ(samples->Alloc(static_cast<DWORD>(sine.size())), S_OK);
  std::memcpy(samples->Ary(), sine.data(), sine.size() * sizeof(float));
  // The waveform's inspection value must be set first, as it is the source that the spectrum below
  // recalculates from.
  ASSERT_EQ(waveInsp->setInspData(samples.get()), S_OK);
  auto calc = openObject<IQXPL_ContainerObject_CalculateInspData>(spectrum, IID_IQXPL_ContainerObject_CalculateInspData);
  ASSERT_EQ(calc->calculateInspData(0), S_OK);
  qx::ComPtr<IFloatArray> value;
  ASSERT_EQ(insp->getInspData(IID_IFloatArray, value.put_void()), S_OK);
  EXPECT_EQ(value->GetCount(), 100u);
  // A value calculated is accepted back.
  EXPECT_EQ(insp->setInspData(value.get()), S_OK);
}

TEST_P(ConverterTest, TextWithoutFlagsKeepsTheFlagWord) {
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  auto tp = openObject<ITextProperty>(spectrum, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"Flags\"=dword: 0x5\r\n"), S_OK);
  EXPECT_EQ(spectrumOf(spectrum).Flags, 5u);
  // The text names only the lines. Keys that are absent must leave their fields alone, so the
  // flags keep the 5 from the first text and do not fall back to 0.
  ASSERT_EQ(tp->SetTextProperty(u"\"lines\"=int: 400\r\n"), S_OK);
  EXPECT_EQ(spectrumOf(spectrum).Flags, 5u);
  EXPECT_EQ(spectrumOf(spectrum).lines, 400);
  qx::WStringHolder text;
  ASSERT_EQ(tp->GetTextProperty(text.get()), S_OK);
  const std::string t = qx::toUtf8(text.text());
  for (const char* key : {"\"lines_system\"", "Optional", "\"Flags\"", "\"db_comment\"", "\"RefObjectPath\"",
                          "Read Access", "\"m_lDbMachineId\"", "\"m_lDbSubMachineId\""})
    EXPECT_NE(t.find(key), std::string::npos) << key << "\n" << t;
  // The order of the keys in the text is fixed at this place: the flags come before the comment.
  EXPECT_LT(t.find("\"Flags\""), t.find("\"db_comment\""));
}

TEST_P(ConverterTest, ACopyInsertsItsOwnRowAndALinkIsReadOnly) {
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  ASSERT_EQ(update(spectrum), S_OK);
  const OBJID other = add(machine_, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(other), S_OK);
  const OBJID otherWave = add(other, u"Wave", CLSID_RetentionWave);
  ASSERT_EQ(update(otherWave), S_OK);
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&spectrum, u"Spectrum 2", &otherWave, 1, INVALID_GUID, &copy), S_OK);
  // The copy gets its row with this update. The row id must be the copy's own tag; if it had kept
  // the source's id, later changes and the deletion below would hit the source's row.
  ASSERT_EQ(update(copy), S_OK);
  EXPECT_EQ(rowId(copy), static_cast<LONG>(tagOf(copy)));
  EXPECT_NE(rowId(copy), rowId(spectrum));
  const std::string rows = "tspectrum_settings WHERE spectrum_setting_id = " + std::to_string(tagOf(copy)) +
                           " AND point_setting_id = " + std::to_string(rowId(other));
  EXPECT_EQ(count(rows), "1");
  // The copy calculates from its own waveform.
  ASSERT_EQ(openObject<IDataStorage>(otherWave, IID_IDataStorage)->PutData(cnvWave(cnvSine(8192), 0, u"RT").get(), 0),
            S_OK);
  EXPECT_GT(cnvLines(latest(copy, nullptr).get()), 0u);

  // A link keeps its source's settings and identity and ignores renames and template changes.
  const OBJID third = add(machine_, u"Motor", CLSID_PointNode);
  ASSERT_EQ(update(third), S_OK);
  const OBJID thirdWave = add(third, u"Wave", CLSID_RetentionWave);
  OBJID linked = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&thirdWave, u"Spectrum", &spectrum, INVALID_GUID, &linked), S_OK);
  // A link has no row of its own but shares that of its source. This is why it must refuse changes
  // and why deleting it may not delete the row.
  EXPECT_EQ(rowId(linked), rowId(spectrum));
  ASSERT_EQ(c_->RenameObject(&linked, u"Renamed", INVALID_GUID), S_OK);
  EXPECT_EQ(qx::toUtf8(retTemplate<IStructTemplate>(linked, IID_IStructTemplate)->GetName()), "Spectrum");
  auto t = retTemplate<ISpectrumTemplate>(linked, IID_ISpectrumTemplate);
  t->GetPtr()->window_type_id = 3;
  t->SetChanged(CH_SPECTRUM_window_type_id);
  // The call answers S_OK although nothing is taken over. Only reading both settings back shows
  // that the window type is still the default 1.
  EXPECT_EQ(openObject<IDataStorage>(linked, IID_IDataStorage)->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(spectrumOf(linked).window_type_id, 1);
  EXPECT_EQ(spectrumOf(spectrum).window_type_id, 1);

  // Removing the copy takes its row; removing the link leaves its source's.
  ASSERT_EQ(c_->DeleteObject(&copy), S_OK);
  EXPECT_EQ(count(rows), "0");
  ASSERT_EQ(c_->DeleteObject(&linked), S_OK);
  EXPECT_EQ(count("tspectrum_settings WHERE spectrum_setting_id = " + std::to_string(tagOf(spectrum))), "1");
}

TEST_P(ConverterTest, AFailedRowUpdateIsWrittenAtTheNextUpdateProp) {
  // Replaces the class that writes spectrum settings rows by one that counts calls and can be told
  // to fail. The factory is static so that it outlives its registration.
  static StandInSettingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_DBSpectrumSetting, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  // The counters are static and shared by the runs on each database, so they are set back here
  // before the first object is made.
  StandInSetting::inserts = 0;
  StandInSetting::updates = 0;
  StandInSetting::failUpdates = 0;
  const OBJID spectrum = add(wave_, u"Spectrum", CLSID_CalcSpectrum);
  auto obj = openObject<IUnknownContainerObject>(spectrum, IID_IUnknownContainerObject);
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  // The first update writes the new object as one insert, without an extra row update.
  EXPECT_EQ(StandInSetting::inserts.load(), 1);
  EXPECT_EQ(StandInSetting::updates.load(), 0);
  // Lets one row update fail. The rename uses it up, so the retry that follows succeeds.
  StandInSetting::failUpdates = 1;
  // The rename's row update fails, and the rename answers so.
  EXPECT_EQ(c_->RenameObject(&spectrum, u"Renamed", INVALID_GUID), E_FAIL);
  EXPECT_EQ(StandInSetting::updates.load(), 1);
  // Retried without a further change, then settled.
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_EQ(StandInSetting::updates.load(), 2);
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_EQ(StandInSetting::updates.load(), 2);
  // The object is released and the container closed while the replacement is still registered;
  // revoking comes last, so that objects made by later tests get the real class again.
  obj.reset();
  close();
  CoRevokeClassObject(cookie);
}

// ---- the phase ----

TEST_P(ConverterTest, APhaseBelowAParameterStorage) {
  // The parameter storage decides what a phase below it does. With bit 0 of its attributes clear
  // the phase calculates and takes no data from outside; with the bit set it stores what it is
  // given. The test uses one phase for each state.
  const OBJID param = add(point_, u"Band", CLSID_RetentionParam);
  ASSERT_EQ(update(param), S_OK);
  const LONG bandRow = rowId(param);
  const OBJID calculating = add(param, u"Phase", CLSID_CalcPhase);
  auto phaseTemplate = retTemplate<IPhaseTemplate>(calculating, IID_IPhaseTemplate);
  ASSERT_TRUE(phaseTemplate);
  EXPECT_EQ(phaseTemplate->GetPtr()->unit_type_id, 502);
  // A new phase takes the rows of both its band and the point above, so those must already be
  // written when it is added.
  EXPECT_EQ(phaseTemplate->GetPtr()->band_setting_id, bandRow);
  EXPECT_EQ(phaseTemplate->GetPtr()->point_setting_id, rowId(point_));
  // Builds a record with the value 42.5, named "RT". The checks are EXPECT because the lambda
  // returns a value, which ASSERT does not allow.
  auto record = [] {
    qx::ComPtr<IObjectSet> set;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void()), S_OK);
    EXPECT_EQ(set->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData), S_OK);
    EXPECT_EQ(set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment), S_OK);
    qx::ComPtr<IFloatScalar> v;
    EXPECT_EQ(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void()), S_OK);
    if (v) v->SetValue(42.5f);
    qx::ComPtr<IArchId> arch;
    EXPECT_EQ(set->QueryInterface(IID_IArchId, arch.put_void()), S_OK);
    arch->SetArchId(u"RT");
    return set;
  };
  // Refused with a success code, so the empty trend is checked as well to show that the value was
  // not stored.
  EXPECT_EQ(openObject<IDataStorage>(calculating, IID_IDataStorage)->PutData(record().get(), 0), S_FALSE);
  EXPECT_FALSE(latest(calculating, nullptr));

  // A band whose flag bit 0 is set hands its phases over.
  auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
  qx::ComPtr<IParamTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
  // Only bit 0 is added; the band's other attribute bits stay as they were.
  t->GetPtr()->Attributes |= 1u;
  t->SetChanged(0);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  // A second phase is added after the bit was set, and the first one is not used again. So the
  // test says nothing about a phase whose band changes later.
  const OBJID handed = add(param, u"Phase 2", CLSID_CalcPhase);
  EXPECT_EQ(openObject<IDataStorage>(handed, IID_IDataStorage)->PutData(record().get(), 0), S_OK);
  auto stored = latest(handed, nullptr);  // a named record goes to the unnamed trend
  ASSERT_TRUE(stored);
  qx::ComPtr<IObjectSet> set;
  ASSERT_EQ(stored->QueryInterface(IID_IObjectSet, set.put_void()), S_OK);
  qx::ComPtr<IFloatScalar> v;
  ASSERT_EQ(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void()), S_OK);
  EXPECT_FLOAT_EQ(v->GetValue(), 42.5f);

  // Its view: the point's caption, the word for phase, value type 5.
  qx::ComPtr<IZeltDict_ParamProp> view;
  ASSERT_EQ(openObject<IDataStorage>(handed, IID_IDataStorage)->GetDataTemplate(IID_IZeltDict_ParamProp,
                                                                                  view.put_void()),
            S_OK);
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(view->get_Description(desc.put()), S_OK);
  qx::Bstr visible;
  ASSERT_EQ(desc->get_VisibleName(visible.put()), S_OK);
  // An empty BSTR may be a null pointer, from which a string cannot be built.
  const std::u16string name = visible.get() ? visible.get() : u"";
  const std::u16string word(TResLoader().w(qxclass::kCalcPhaseWord).view());
  ASSERT_FALSE(word.empty());
  std::u16string caption;
  // The expected name is put together from the caption function and the resource text, so the
  // check holds in each language. What it pins down is the order and the " : " between the two.
  ASSERT_EQ(qxclass::BuildPointCaption(c_.get(), point_, caption), S_OK);
  EXPECT_EQ(name, caption + u" : " + word) << qx::toUtf8(name);
}

QXCLASS_BACKENDS(ConverterTest);

// ---- a unit change of a bands set reaches its bands ----

using ConverterBandsTest = ConverterTest;

TEST_P(ConverterBandsTest, AUnitChangeIsPushedToEveryBandBelowTheSet) {
  const OBJID bands = add(wave_, u"Bands", CLSID_CalcBandsSet);
  const OBJID first = add(bands, u"Band 1", CLSID_CalcBand);
  const OBJID second = add(bands, u"Band 2", CLSID_CalcBand);
  auto ds = openObject<IDataStorage>(bands, IID_IDataStorage);
  qx::ComPtr<ISpectrumTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_ISpectrumTemplate, t.put_void()), S_OK);
  t->GetPtr()->unit_type_id = 204;
  // The change bit is what triggers the push to the bands. Both bands are checked, so stopping
  // after the first one would be noticed.
  t->SetChanged(CH_SPECTRUM_unit_type_id);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(spectrumOf(bands).unit_type_id, 204);
  for (const OBJID& band : {first, second})
    EXPECT_EQ(retTemplate<IParamTemplate>(band, IID_IParamTemplate)->GetPtr()->unit_type_id, 204);
  // Another change reaches no band.
  ASSERT_EQ(ds->GetDataTemplate(IID_ISpectrumTemplate, t.put_void()), S_OK);
  // The record holds a new unit, 205, but only the window type is marked as changed. The band must
  // stay at 204: the push follows the change bits and does not compare values.
  t->GetPtr()->unit_type_id = 205;
  t->GetPtr()->window_type_id = 2;
  t->SetChanged(CH_SPECTRUM_window_type_id);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(retTemplate<IParamTemplate>(first, IID_IParamTemplate)->GetPtr()->unit_type_id, 204);
}

QXCLASS_BACKENDS(ConverterBandsTest);

// ---- without an archive ----

class ConverterWithoutArchiveTest : public ContainerTest {
 protected:
  // The dictionary views are needed here as well, since the calculation works with them whether or
  // not there is an archive.
  ConverterWithoutArchiveTest() { extraLibraries_ = {"ZeltDict_DomainObjects"}; }
};

TEST_F(ConverterWithoutArchiveTest, SpectraAreKeptWithoutRowsAndNothingIsDeleted) {
  qx::ComPtr<IContainerMode> mode;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
  // This fixture does not come from ConverterTest, so the test sets the mode itself before it
  // creates the objects.
  ASSERT_EQ(mode->setMode(F_MODE_ANALYSIS), S_OK);
  add(root(), u"Reference data", CLSID_RefData);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID point = add(machine, u"Casing", CLSID_PointNode);
  const OBJID wave = add(point, u"Wave", CLSID_RetentionWave);
  auto waveStorage = openObject<IDataStorage>(wave, IID_IDataStorage);
  qx::ComPtr<IWaveTemplate> t;
  ASSERT_EQ(waveStorage->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
  // The same settings as in the archive tests, so the same 100 lines are expected.
  t->GetPtr()->samples = t->GetPtr()->samples_system = 256;
  t->GetPtr()->high_frequency_system = 1000.0f;
  t->SetChanged(0);
  ASSERT_EQ(waveStorage->SetDataTemplate(t.get()), S_OK);
  const OBJID spectrum = add(wave, u"Spectrum", CLSID_CalcSpectrum);
  auto o = openObject<IUnknownContainerObject>(spectrum, IID_IUnknownContainerObject);
  // With no database there is no row to write, and this must count as success and not as a failure
  // to be retried.
  EXPECT_EQ(o->UpdateProp(), S_OK);
  ASSERT_EQ(waveStorage->PutData(cnvWave(cnvSine(), 0, u"RT").get(), 0), S_OK);
  qx::ComPtr<IUnknown> stored;
  // The result is read from the unnamed trend, which has to work from memory alone.
  ASSERT_EQ(openObject<IDataStorage>(spectrum, IID_IDataStorage)->GetTrend(IID_IUnknown, stored.put_void()), S_OK);
  EXPECT_EQ(cnvLines(stored.get()), 100u);
  // With no archive there are no rows to remove, and the call must still answer S_OK.
  EXPECT_EQ(openObject<IDeleteData>(spectrum, IID_IDeleteData)->DeleteAllData(0), S_OK);
}

}  // namespace
}  // namespace qxclass_test
