// The calculated band: its formula text, its limits, and in a real container in analysis mode
// (archive on SQLite, and PostgreSQL when the test server runs) its defaults from the spectrum
// storage, its text, the "Phase" child and the variable link that follow its type and formula,
// and the band values of spectra put into the spectrum storage.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "records_support.h"
#include "converter/calcband.h"
#include "mathlib/mathlib.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/nodes.h"
#include "qxclass/retention.h"
#include "retention/kindtext.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxutilcls/textcoder.h"

namespace qxclass_test {
namespace {

using qxclass::TCalcBand;

// Points the math library at the built ZeltDict_Math component. canonical() throws when that path
// does not exist, so a missing build stops the test here and not in a later band value. The
// setting outlives the call, which is why the tests that call this end with another
// UseLibraryForTesting call.
void bandUseMath() {
  qxclass::math::UseLibraryForTesting(
      std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math")).string().c_str());
}

// ---- formula and limits, without a container ----

TEST(CalcBandFormula, WrittenAndReadInTheCLocale) {
  // The written form has a leading space, six decimals with a point, and the number straight after
  // the N. Other tests compare stored formulas with this text character by character, so a change
  // of spacing or precision shows up there too.
  EXPECT_EQ(TCalcBand::MakeFormula(1.0f, 2), u" $1.000000 * N2");
  EXPECT_EQ(TCalcBand::MakeFormula(2.5f, 17), u" $2.500000 * N17");
  // The two flags are the expected results of ParseFormula and ParseFactor for the same text. The
  // factor is compared when either call should succeed, the number when the whole formula should
  // parse; the zeros in the other rows are fillers.
  struct Case {
    const char16_t* text;
    bool both, factorOnly;
    float factor;
    unsigned number;
  };
  // Spaces are allowed around every part, even between N and its digits. A text that starts with a
  // number but has no "* N" part still gives a factor: " $3" fails as a formula and yields 3 as a
  // factor. With " $1,5 * N2" the factor stops at the comma and is 1, not 1.5.
  const Case cases[] = {
      {u" $1.000000 * N2", true, true, 1.0f, 2},
      {u"$2*N7", true, true, 2.0f, 7},
      {u"  $ 0.5  *  N 3", true, true, 0.5f, 3},
      {u" $3", false, true, 3.0f, 0},
      {u" $1,5 * N2", false, true, 1.0f, 0},  // a comma ends the number: no "*" follows
      {u"N2 * $1", false, false, 0, 0},
      {u"", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.text));
    // Starting values that no successful row expects as its factor, so a parse that returns true
    // without writing the factor fails the comparison below.
    float factor = -1;
    unsigned number = 0;
    EXPECT_EQ(TCalcBand::ParseFormula(c.text, &factor, &number), c.both);
    if (c.both) {
      EXPECT_FLOAT_EQ(factor, c.factor);
      EXPECT_EQ(number, c.number);
    }
    // Reset, because the formula parse above may have left the right factor behind, and
    // ParseFactor would then pass without writing anything.
    factor = -1;
    EXPECT_EQ(TCalcBand::ParseFactor(c.text, &factor), c.factorOnly);
    if (c.factorOnly) {
      EXPECT_FLOAT_EQ(factor, c.factor);
    }
  }
}

TEST(CalcBandLimits, TypeRangeFactorAndFrequencyGiveTheBandAsked) {
  registerLibraries();
  bandUseMath();
  // One call of BandLimits: the three settings taken from the record, the formula, the rotation
  // frequency with its unit, then the expected result code and limits. The limits are compared for
  // S_OK rows alone.
  struct Case {
    LONG type;
    float low, high;
    const char16_t* formula;
    float f;
    LONG unit;
    HRESULT hr;
    float from, to;
  };
  // Type 1 takes the range as it stands. Type 2 takes it as Hz around frequency times factor: 50 *
  // 1 gives 50, less 5 and plus 5 is 45 to 55. Type 3 takes it as percent of that centre: 25 Hz *
  // 2 gives 50, less 10 percent is 45 and plus 20 percent is 60. Unit 202 is converted from rpm
  // first, so 1500 with unit 202 and 25 with unit 201 give the same band.
  const Case cases[] = {
      {1, 10, 500, u"", 0, 201, S_OK, 10, 500},
      {1, -10, -500, u"", -5, 201, S_OK, 10, 500},  // signs dropped; no frequency used
      {2, 5, 5, u" $1.000000 * N1", 50, 201, S_OK, 45, 55},
      {2, -5, 5, u" $1.000000 * N1", 50, 201, S_OK, 45, 55},
      {3, 10, 20, u" $2.000000 * N1", 1500, 202, S_OK, 45, 60},  // 1500 rpm is 25 Hz
      {3, 10, 20, u" $2.000000 * N1", 25, 201, S_OK, 45, 60},
      {2, 5, 5, u" $1.000000 * N1", -50, 201, qxclass::kBandBadFrequency, 0, 0},
      // A stopped or unknown rotation gives no band around it, neither by Hz nor by percent.
      {2, 5, 5, u" $1.000000 * N1", 0, 201, S_FALSE, 0, 0},
      {3, 10, 20, u" $2.000000 * N1", 0, 201, S_FALSE, 0, 0},
      {3, 10, 20, u" $2.000000 * N1", 0, 202, S_FALSE, 0, 0},
      {2, 5, 5, u" $1.000000 * N1", std::numeric_limits<float>::quiet_NaN(), 201, qxclass::kBandBadFrequency, 0, 0},
      {3, 10, 20, u" $2.000000 * N1", std::numeric_limits<float>::infinity(), 202, qxclass::kBandBadFrequency, 0, 0},
      {2, 5, 5, u"", 50, 201, S_FALSE, 0, 0},  // no factor: nothing to compute
      {4, 5, 5, u" $1 * N1", 50, 201, E_INVALIDARG, 0, 0},
      {5, 5, 5, u"", 50, 201, E_INVALIDARG, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.f << " in " << c.unit);
    // The record starts zeroed and gets just the type and the range; the formula, the frequency
    // and the unit are passed as separate arguments.
    PARAMREC_tag rec{};
    rec.band_type_id = c.type;
    rec.band_low_range = c.low;
    rec.band_high_range = c.high;
    float from = -1, to = -1;
    // The exact code matters, not just success or failure: S_FALSE means there is nothing to
    // compute, as with a zero frequency or an empty formula, while a negative, NaN or infinite
    // frequency is an error of its own. A check with SUCCEEDED would not tell S_FALSE from S_OK.
    ASSERT_EQ(TCalcBand::BandLimits(rec, c.formula, c.f, c.unit, &from, &to), c.hr);
    if (c.hr != S_OK) continue;
    EXPECT_NEAR(from, c.from, 1e-3);
    EXPECT_NEAR(to, c.to, 1e-3);
  }
  qxclass::math::UseLibraryForTesting("");
}

TEST(CalcBandLimits, AnEdgeThatFallsOnALineIsThatLineExactly) {
  // The spectrum takes the lines from ceil(low / width) to floor(high / width): an edge a rounding
  // above or below its line leaves that line out of the band.
  struct Case {
    LONG type;
    float low, high;
    const char16_t* formula;
    float f;
    float from, to;
  };
  // Worked rows: 30 percent of 10 is 3, so 7 to 13; 5 percent of 15 is 0.75, so 14.25 to 15.75;
  // for type 2, 3 * 12.5 is 37.5, less 0.25 and plus 0.75 gives 37.25 to 38.25. Each expected edge
  // can be held exactly in a float, which is what makes an exact comparison possible.
  const Case cases[] = {
      {3, 30, 30, u" $1.000000 * N1", 10, 7, 13},
      {3, 60, 60, u" $1.000000 * N1", 5, 2, 8},
      {3, 5, 5, u" $1.000000 * N1", 15, 14.25f, 15.75f},
      {3, 60, 60, u" $1.000000 * N1", 15, 6, 24},
      {2, 0.25f, 0.75f, u" $3.000000 * N1", 12.5f, 37.25f, 38.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.low << "/" << c.high << " around " << c.f);
    PARAMREC_tag rec{};
    rec.band_type_id = c.type;
    rec.band_low_range = c.low;
    rec.band_high_range = c.high;
    float from = -1, to = -1;
    ASSERT_EQ(TCalcBand::BandLimits(rec, c.formula, c.f, qxclass::kBandUnitHz, &from, &to), S_OK);
    // Compared with EXPECT_EQ on purpose: a tolerance, as in the test above, would accept the very
    // rounding that moves a line out of the band.
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
  }
}

// ---- in containers ----

// A spectrum record of the lines given, with its attributes.
qx::ComPtr<IObjectSet> bandSpectrum(const std::vector<float>& lines, DWORD kind, const char16_t* trend,
                                    FILETIME inspection = {0, 0}) {
  RecordInfo info{kind, trend};
  // The pointer refers to this function's own parameter, so it is good until the return and must
  // not be kept in anything that outlives the call.
  info.inspectionTime = &inspection;
  return storedRecord(RecordData::Spectrum, lines, info);
}

// Each test starts from the same tree: machine "Pump 1", model "Motor", point "Casing" and a
// spectrum storage "Spectrum" of 10 to 1000 Hz. Tests add their bands below the spectrum, rotation
// speeds below the point and variables below the model. The paths in the move test spell out this
// nesting.
class CalcBandTest : public ArchiveRowsTest {
 protected:
  CalcBandTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects"};
    // The addresses are handed over, not the values: at this point the ids are still
    // INVALID_OBJID, and populate() fills them in later. A new id member that is to be treated
    // like these has to be added to this list as well.
    kept_ = {&machine_, &model_, &point_, &spectrum_};
  }
  void prepare() override { analysisMode(); }
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    analysisMode();
    machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
    ASSERT_EQ(update(machine_), S_OK);
    model_ = add(machine_, u"Motor", CLSID_ElemModelNode);
    point_ = add(model_, u"Casing", CLSID_PointNode);
    ASSERT_EQ(update(point_), S_OK);
    spectrum_ = spectrumStorage(u"Spectrum", 10.0f, 1000.0f);
  }
  // A spectrum storage of 100 lines calculated between those frequencies.
  OBJID spectrumStorage(const char16_t* name, FLOAT low, FLOAT high) {
    // The helpers that return an id or a value use EXPECT, since the ASSERT macros of the test
    // library return without a value and compile only in void functions. On a missing template
    // this one records the failure and still returns the id.
    const OBJID id = add(point_, name, CLSID_RetentionSpectrum);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<ISpectrumTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_ISpectrumTemplate, t.put_void()), S_OK);
    if (!t) return id;
    SPECTRUMREC_tag& r = *t->GetPtr();
    // The unit set here is the one a new band is expected to take over:
    // ANewBandTakesItsDefaultsFromTheSpectrum finds 103 in the band's own record.
    r.unit_type_id = 103;
    r.lines = r.lines_system = 100;
    // The nominal and the system value are kept equal. The band defaults are checked against these
    // limits, and high_frequency_system is read back from the copy of the record that the band
    // carries.
    r.high_frequency = r.high_frequency_system = high;
    r.low_frequency = r.low_frequency_system = low;
    t->SetChanged(0);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  // A band of the spectrum storage whose values are written from outside.
  OBJID bandWrittenFromOutside() {
    const OBJID band = add(spectrum_, u"Band", CLSID_CalcBand);
    auto ds = openObject<IDataStorage>(band, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    if (!t) return band;
    // Bit 0 of the attributes switches the calculation off, so that the values a test puts into
    // the band are not mixed with values computed from the spectrum. The id comes back even after
    // a failed step, therefore callers check HasFailure() before they go on.
    t->GetPtr()->Attributes = 1;
    t->SetChanged(CH_PARAM_attributes);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(band), S_OK);
    return band;
  }
  PARAMREC_tag bandOf(const OBJID& id) {
    auto t = retTemplate<IParamTemplate>(id, IID_IParamTemplate);
    // When the template cannot be read the result is a zeroed record, whose band type 0 is none of
    // the types the tests set or expect.
    return t ? *t->GetPtr() : PARAMREC_tag{};
  }
  // Applies a change of the band's settings through its data storage.
  HRESULT change(const OBJID& band, LONG type, const char16_t* formula, ULONG changed) {
    auto ds = openObject<IDataStorage>(band, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    HRESULT hr = ds->GetDataTemplate(IID_IParamTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    // The type is written into the record on each call, even when the caller means to change just
    // the formula. Callers therefore pass the type the band already has in that case.
    t->GetPtr()->band_type_id = type;
    // A null formula leaves the text that came with the template, so the band gets its present
    // formula back. That is not the same as passing an empty one.
    if (formula) t->SetBandCentralFrequency(formula);
    // The mask names the fields the caller means to change. A call that sets both the type and a
    // formula has to pass both flags, as the calls that turn a new band into a relative one do.
    t->SetChanged(changed);
    return ds->SetDataTemplate(t.get());
  }
  // Sets a band's low and high range through its data storage.
  HRESULT setRange(const OBJID& band, float low, float high) {
    auto ds = openObject<IDataStorage>(band, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    HRESULT hr = ds->GetDataTemplate(IID_IParamTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    t->GetPtr()->band_low_range = low;
    t->GetPtr()->band_high_range = high;
    // Both edges go in one call, so the band is not left with a new low edge and an old high edge
    // between two changes.
    t->SetChanged(CH_PARAM_band_low_range | CH_PARAM_band_high_range);
    return ds->SetDataTemplate(t.get());
  }
  // Makes a parameter a rotation frequency in Hz.
  HRESULT setUnitHz(const OBJID& param) {
    auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    HRESULT hr = ds->GetDataTemplate(IID_IParamTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    // The unit decides how a frequency is read: the same number counts as Hz with this unit and as
    // rpm with unit 202, a factor of 60 apart.
    t->GetPtr()->unit_type_id = qxclass::kBandUnitHz;
    t->SetChanged(CH_PARAM_unit_type_id);
    return ds->SetDataTemplate(t.get());
  }
  // Stores a rotation frequency of one inspection.
  HRESULT putFrequency(const OBJID& speed, float hz, FILETIME when) {
    // The record is built from a value, a validity and a comment member. The value is found again
    // below by its data id IID_IDbParamData, because the record holds more than one scalar.
    auto f = recordOf({{&CLSID_FloatScalar, {&IID_IFloatScalar, &IID_IDbParamData}},
                       {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                       {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    if (!f) return E_FAIL;
    // The inspection time is the one attribute that differs between calls. It is what pairs this
    // frequency with a spectrum: the tests give both records the same FILETIME when they are to be
    // used together.
    setRecordAttributes(f.get(), FILETIME{0, 0x01DC7A6B}, 0, when, -1, u"RT");
    qx::ComPtr<IFloatScalar> v;
    HRESULT hr = f->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void());
    if (FAILED(hr)) return hr;
    v->SetValue(hz);
    return openObject<IDataStorage>(speed, IID_IDataStorage)->PutData(f.get(), 0);
  }
  DWORD phases(const OBJID& band) {
    qx::ObjInfoHolder found;
    // Counts the phase objects below the band by their class, so the tests see whether a change of
    // type creates, keeps or removes the child, and that it does not create a second one.
    EXPECT_EQ(c_->FindSubChildren(&band, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, found.get()), S_OK);
    return found->nCount;
  }
  qx::ComPtr<IObjectRefCollection> sources(const OBJID& band) {
    // The collection is live: a test opens it once and sees later changes of the links through the
    // same pointer. Entry 1 is the variable link; one other entry remains when that link is
    // removed.
    return openObject<IObjectRefCollection>(band, IID_IDataEventHandler);
  }
  std::u16string text(const OBJID& id) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    WSTRING_tag out{0, nullptr};
    EXPECT_EQ(tp->GetTextProperty(&out), S_OK);
    // The returned buffer belongs to the caller. It is copied before it is freed, and a null
    // pointer becomes an empty string, since constructing a u16string from null is undefined.
    std::u16string s = out.pszText ? out.pszText : u"";
    CoTaskMemFree(out.pszText);
    return s;
  }
  HRESULT putSpectrum(const OBJID& id, const std::vector<float>& lines, DWORD kind, const char16_t* trend,
                      FILETIME insp = {0, 0}) {
    return openObject<IDataStorage>(id, IID_IDataStorage)->PutData(bandSpectrum(lines, kind, trend, insp).get(), 0);
  }
  float latestValue(const OBJID& band) {
    qx::ComPtr<IUnknown> record;
    // A root-sum-square cannot be negative, so -1 stands clearly for "no value stored" and cannot
    // be confused with a computed one. Tests compare with -1 to show that nothing was written.
    if (FAILED(openObject<IDataStorage>(band, IID_IDataStorage)->GetTrend(IID_IUnknown, record.put_void())))
      return -1;
    return paramValueOf(record.get());
  }

  OBJID machine_ = INVALID_OBJID;
  OBJID model_ = INVALID_OBJID;
  OBJID point_ = INVALID_OBJID;
  OBJID spectrum_ = INVALID_OBJID;
};

TEST_P(CalcBandTest, ANewBandTakesItsDefaultsFromTheSpectrum) {
  struct Case {
    FLOAT low, high;
    FLOAT bandLow, bandHigh;
  };
  // The rows show the rule: the band starts at the spectrum's low frequency but not below 10, and
  // ends at its high frequency but not above 1000. So 2 to 500 gives 10 to 500, 0 to 2000 gives 10
  // to 1000, and 25 to 2000 gives 25 to 1000.
  const Case cases[] = {{2, 500, 10, 500}, {0, 2000, 10, 1000}, {25, 2000, 25, 1000}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " to " << c.high << " Hz");
    // The counter gives the storages the names S0, S1 and S2, as they all lie below the same
    // point.
    const OBJID spectrum = spectrumStorage((u"S" + qx::toUtf16(std::to_string(n++))).c_str(), c.low, c.high);
    const OBJID band = add(spectrum, u"Band", CLSID_CalcBand);
    ASSERT_EQ(update(band), S_OK);
    const PARAMREC_tag r = bandOf(band);
    EXPECT_EQ(r.band_type_id, 1);
    EXPECT_FLOAT_EQ(r.band_low_range, c.bandLow);
    EXPECT_FLOAT_EQ(r.band_high_range, c.bandHigh);
    EXPECT_EQ(r.unit_type_id, 103);
    EXPECT_EQ(r.spectrum_setting_id, rowId(spectrum));
    EXPECT_EQ(r.Attributes, 0u);
    // The spectrum's record travels whole in the second buffer.
    auto t = retTemplate<IParamTemplate>(band, IID_IParamTemplate);
    SPECTRUMREC_tag copy{};
    // The buffer is plain bytes, so the record is copied out of it; reading it through a cast
    // pointer would depend on its alignment.
    std::memcpy(&copy, t->GetExtPtr()->bytes, sizeof copy);
    EXPECT_FLOAT_EQ(copy.high_frequency_system, c.high);
    EXPECT_EQ(copy.lines, 100);
  }
}

TEST_P(CalcBandTest, TextRoundTrip) {
  const OBJID band = add(spectrum_, u"Band", CLSID_CalcBand);
  auto tp = openObject<ITextProperty>(band, IID_ITextProperty);
  // The text leaves out "band_type_id", and the type stays 1 as the written text shows further
  // down. The low range of -5 is stored as 5, the same dropping of signs that BandLimits does.
  ASSERT_EQ(tp->SetTextProperty(u"\"band_low_range\"=float: -5\r\n\"band_high_range\"=float: 123.456\r\n"
                                u"\"unit_type_id\"=int: 104\r\n\"CentralFrequency\"=\" $2.000000 * N7\"\r\n"),
            S_OK);
  PARAMREC_tag r = bandOf(band);
  EXPECT_FLOAT_EQ(r.band_low_range, 5.0f);
  EXPECT_EQ(r.unit_type_id, 104);
  EXPECT_EQ(std::u16string(retTemplate<IParamTemplate>(band, IID_IParamTemplate)->GetBandCentralFrequency()),
            u" $2.000000 * N7");
  // Ranges are written with two decimals, so 123.456 comes back as 123.46. Reading a written text
  // again therefore does not restore more digits than these.
  const std::string written = qx::toUtf8(text(band));
  EXPECT_NE(written.find("\"band_low_range\"=float: 5.00"), std::string::npos) << written;
  EXPECT_NE(written.find("\"band_high_range\"=float: 123.46"), std::string::npos) << written;
  EXPECT_NE(written.find("\"band_type_id\"=int: 1"), std::string::npos) << written;
  // "Flags" is cleared before it is read; a text without "CentralFrequency" keeps the formula.
  ASSERT_EQ(tp->SetTextProperty(u"\"Flags\"=dword: 0x1\r\n"), S_OK);
  EXPECT_EQ(bandOf(band).Attributes, 1u);
  // This text carries neither "Flags" nor "CentralFrequency". The attribute set to 1 just before
  // falls back to 0, while the formula of the first text survives.
  ASSERT_EQ(tp->SetTextProperty(u"\"band_type_id\"=int: 3\r\n"), S_OK);
  EXPECT_EQ(bandOf(band).Attributes, 0u);
  EXPECT_EQ(std::u16string(retTemplate<IParamTemplate>(band, IID_IParamTemplate)->GetBandCentralFrequency()),
            u" $2.000000 * N7");
}

TEST_P(CalcBandTest, TheTypeManagesThePhaseChildAndTheFormulaTheVariableLink) {
  const OBJID variable = add(model_, u"N7", CLSID_ModelVariableNode);
  // A neighbour whose name begins with the wanted one: a search by prefix could link N70 where the
  // formula asks for N7.
  add(model_, u"N70", CLSID_ModelVariableNode);
  const OBJID band = add(spectrum_, u"Band", CLSID_CalcBand);
  ASSERT_EQ(phases(band), 0u);
  // 1 → 3: one phase and the link to N7 (by relative path, flags 83).
  ASSERT_EQ(change(band, 3, u" $2.000000 * N7", CH_PARAM_band_type_id | CH_PARAM_band_central_frequency), S_OK);
  EXPECT_EQ(phases(band), 1u);
  auto s = sources(band);
  ASSERT_EQ(s->Count(), 2u);
  // The link must lead to the variable itself as well as carry its name, so the name, the flags
  // and the object id are checked one by one.
  EXPECT_EQ(std::u16string(s->Name(1)), u"N7");
  EXPECT_EQ(s->Flags(1), qxclass::kBandVariableFlags);
  EXPECT_TRUE(s->Objid(1) == variable);
  EXPECT_EQ(bandOf(band).band_type_id, 3);
  // 3 → 2 keeps the one phase.
  ASSERT_EQ(change(band, 2, nullptr, CH_PARAM_band_type_id), S_OK);
  EXPECT_EQ(phases(band), 1u);
  // A formula that does not parse leaves the link.
  ASSERT_EQ(change(band, 2, u"N7", CH_PARAM_band_central_frequency), S_OK);
  EXPECT_EQ(s->Count(), 2u);
  // No such variable: no new link, and the settings are applied all the same.
  ASSERT_EQ(change(band, 2, u" $1.000000 * N9", CH_PARAM_band_central_frequency), S_OK);
  EXPECT_TRUE(s->Objid(1) == variable);
  EXPECT_EQ(std::u16string(retTemplate<IParamTemplate>(band, IID_IParamTemplate)->GetBandCentralFrequency()),
            u" $1.000000 * N9");
  // 2 → 1: no phase, no link, no formula.
  ASSERT_EQ(change(band, 1, nullptr, CH_PARAM_band_type_id), S_OK);
  EXPECT_EQ(phases(band), 0u);
  EXPECT_EQ(s->Count(), 1u);
  EXPECT_EQ(std::u16string(retTemplate<IParamTemplate>(band, IID_IParamTemplate)->GetBandCentralFrequency()), u"");
}

TEST_P(CalcBandTest, TheDictionaryViewShowsTheKindOfBand) {
  const OBJID band = add(spectrum_, u"Band", CLSID_CalcBand);
  auto view = [&] {
    qx::ComPtr<IZeltDict_BandProp> v;
    EXPECT_EQ(openObject<IDataStorage>(band, IID_IDataStorage)->GetDataTemplate(IID_IZeltDict_BandProp, v.put_void()),
              S_OK);
    return v;
  };
  // Reads an enumeration through the getter passed in. The value starts at -1, which none of the
  // checks expects, so a call that succeeds without writing anything is noticed.
  auto enumOf = [](auto* v, auto get) {
    LONG value = -1;
    EXPECT_EQ(qxclass::kindtext::GetEnum(v, get, value), S_OK);
    return value;
  };
  // The view has its own numbering, which is not the band type: band type 5 shows as value type 3
  // with central frequency type 1, band type 3 as value type 1 with central frequency type 3.
  ASSERT_EQ(change(band, 5, nullptr, CH_PARAM_band_type_id), S_OK);
  auto v = view();
  ASSERT_TRUE(v);
  EXPECT_EQ(enumOf(v.get(), &IZeltDict_BandProp::get_ValueType), 3);
  EXPECT_EQ(enumOf(v.get(), &IZeltDict_BandProp::get_CentralFreqType), 1);
  // The view takes its numbers from the formula: " $2.000000 * N4" shows as factor 2 and order 4.
  // No variable N4 exists in this test, and the tacho point id is expected to be -1.
  ASSERT_EQ(change(band, 3, u" $2.000000 * N4", CH_PARAM_band_type_id | CH_PARAM_band_central_frequency), S_OK);
  // The view is fetched again after the change, so the test does not rely on the first one
  // following the band's settings.
  v = view();
  ASSERT_TRUE(v);
  EXPECT_EQ(enumOf(v.get(), &IZeltDict_BandProp::get_ValueType), 1);
  EXPECT_EQ(enumOf(v.get(), &IZeltDict_BandProp::get_CentralFreqType), 3);
  FLOAT factor = 0;
  LONG order = 0, tacho = 0;
  EXPECT_EQ(v->get_CentralFreqValue(&factor), S_OK);
  EXPECT_EQ(v->get_OrderNumber(&order), S_OK);
  EXPECT_EQ(v->get_TachoPointId(&tacho), S_OK);
  EXPECT_FLOAT_EQ(factor, 2.0f);
  EXPECT_EQ(order, 4);
  EXPECT_EQ(tacho, -1);
  qx::ComPtr<IZeltDict_StructProp> named;
  ASSERT_EQ(v->QueryInterface(IID_IZeltDict_StructProp, named.put_void()), S_OK);
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(named->get_Description(desc.put()), S_OK);
  BSTR visible = nullptr;
  ASSERT_EQ(desc->get_VisibleName(&visible), S_OK);
  // The BSTR belongs to the caller and is copied before SysFreeString, so the text can still be
  // printed when the check below fails.
  const std::u16string shown = visible ? visible : u"";
  SysFreeString(visible);
  EXPECT_NE(shown.find(u" : Band"), std::u16string::npos) << qx::toUtf8(shown);
}

TEST_P(CalcBandTest, SpectraBecomeStoredBandValues) {
  bandUseMath();
  const OBJID band = add(spectrum_, u"Band", CLSID_CalcBand);
  ASSERT_EQ(update(band), S_OK);
  // Lines of 1 everywhere: the root-sum-square grows with the lines inside the band.
  ASSERT_EQ(putSpectrum(spectrum_, std::vector<float>(100, 1.0f), 0, u"RT"), S_OK);
  // With n lines of 1 inside the band the value is the square root of n. The new band covers the
  // default 10 to 1000 Hz, many lines, so the result must be above 1.
  const float whole = latestValue(band);
  EXPECT_GT(whole, 1.0f);
  // A narrower band takes fewer lines; a band beyond the last line is clipped and accepted.
  auto ds = openObject<IDataStorage>(band, IID_IDataStorage);
  qx::ComPtr<IParamTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
  // Raising the low edge from 10 to 100 Hz takes lines away, while the high edge of 5000 lies
  // beyond the spectrum's 1000 Hz and adds none. The new value must therefore be smaller than the
  // first but not zero.
  t->GetPtr()->band_low_range = 100;
  t->GetPtr()->band_high_range = 5000;
  t->SetChanged(CH_PARAM_band_high_range | CH_PARAM_band_low_range);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  ASSERT_EQ(putSpectrum(spectrum_, std::vector<float>(100, 1.0f), 0, u"RT"), S_OK);
  const float clipped = latestValue(band);
  EXPECT_GT(clipped, 0.0f);
  EXPECT_LT(clipped, whole);
  // The inspection road: the spectrum storage's inspection value gives the band's.
  qx::ComPtr<IQXPL_ContainerObject_InspData> source;
  ASSERT_EQ(openObject<IUnknown>(spectrum_, IID_IUnknown)
                ->QueryInterface(IID_IQXPL_ContainerObject_InspData, source.put_void()),
            S_OK);
  qx::ComPtr<IFloatArray> lines;
  ASSERT_EQ(source->createInspData(IID_IFloatArray, lines.put_void()), S_OK);
  ASSERT_EQ(lines->Alloc(100), S_OK);
  // The same lines of 1 as in the stored spectrum, and the band's settings are unchanged. The
  // value on this road must then equal the one computed from the stored record, which is what the
  // comparison with clipped relies on.
  for (ULONG i = 0; i < 100; ++i) lines->Ary()[i] = 1.0f;
  ASSERT_EQ(source->setInspData(lines.get()), S_OK);
  qx::ComPtr<IQXPL_ContainerObject_CalculateInspData> calc;
  ASSERT_EQ(ds->QueryInterface(IID_IQXPL_ContainerObject_CalculateInspData, calc.put_void()), S_OK);
  ASSERT_EQ(calc->calculateInspData(0), S_OK);
  qx::ComPtr<IQXPL_ContainerObject_InspData> own;
  ASSERT_EQ(ds->QueryInterface(IID_IQXPL_ContainerObject_InspData, own.put_void()), S_OK);
  qx::ComPtr<IFloatScalar> kept;
  ASSERT_EQ(own->getInspData(IID_IFloatScalar, kept.put_void()), S_OK);
  EXPECT_FLOAT_EQ(kept->GetValue(), clipped);
  // Calculation off (flag bit 0): values are written from outside and calculateInspData refuses.
  t->GetPtr()->Attributes = 1;
  t->SetChanged(CH_PARAM_attributes);
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(calc->calculateInspData(0), E_NOTIMPL);
  qxclass::math::UseLibraryForTesting("");
}

TEST_P(CalcBandTest, ARelativeBandWithoutAFrequencyOfTheSameInspectionComputesNothing) {
  bandUseMath();
  const OBJID speed = add(point_, u"Speed", CLSID_RetentionParam);
  ASSERT_EQ(update(speed), S_OK);
  const OBJID variable = add(model_, u"N1", CLSID_ModelVariableNode);
  qx::ComPtr<IVariableChanging> changing;
  ASSERT_EQ(openObject<IUnknown>(variable, IID_IUnknown)->QueryInterface(IID_IVariableChanging, changing.put_void()),
            S_OK);
  // Binds the variable N1 to the speed parameter. The band knows just the variable from its
  // formula; the variable in turn leads to the parameter that holds the frequency.
  ASSERT_EQ(changing->VariableChanged(&speed, &variable), S_OK);
  const OBJID band = add(spectrum_, u"Band", CLSID_CalcBand);
  ASSERT_EQ(change(band, 2, u" $1.000000 * N1", CH_PARAM_band_type_id | CH_PARAM_band_central_frequency), S_OK);
  ASSERT_EQ(update(band), S_OK);
  // No frequency of the spectrum's inspection: nothing is stored.
  ASSERT_EQ(putSpectrum(spectrum_, std::vector<float>(100, 1.0f), 0, u"RT", FILETIME{5, 0x01DC7A6B}), S_OK);
  EXPECT_FLOAT_EQ(latestValue(band), -1.0f);
  // A type-1 band ignores rotation frequencies and computes its spectrum.
  ASSERT_EQ(change(band, 1, nullptr, CH_PARAM_band_type_id), S_OK);
  ASSERT_EQ(putSpectrum(spectrum_, std::vector<float>(100, 1.0f), 0, u"RT", FILETIME{5, 0x01DC7A6B}), S_OK);
  EXPECT_GT(latestValue(band), 0.0f);
  qxclass::math::UseLibraryForTesting("");
}

TEST_P(CalcBandTest, ARelativeBandFollowsTheFrequencyOfTheSameInspection) {
  bandUseMath();
  const OBJID speed = add(point_, u"Speed", CLSID_RetentionParam);
  ASSERT_EQ(update(speed), S_OK);
  const OBJID variable = add(model_, u"N1", CLSID_ModelVariableNode);
  qx::ComPtr<IVariableChanging> changing;
  ASSERT_EQ(openObject<IUnknown>(variable, IID_IUnknown)->QueryInterface(IID_IVariableChanging, changing.put_void()),
            S_OK);
  ASSERT_EQ(changing->VariableChanged(&speed, &variable), S_OK);
  // 50 Hz, ± 5 Hz: the same lines as a fixed band from 45 to 55 Hz.
  const OBJID relative = add(spectrum_, u"Relative", CLSID_CalcBand);
  ASSERT_EQ(change(relative, 2, u" $1.000000 * N1", CH_PARAM_band_type_id | CH_PARAM_band_central_frequency), S_OK);
  const OBJID fixed = add(spectrum_, u"Fixed", CLSID_CalcBand);
  ASSERT_EQ(setRange(relative, 5.0f, 5.0f), S_OK);
  ASSERT_EQ(setRange(fixed, 45.0f, 55.0f), S_OK);
  // Without a frequency unit on the parameter, the 50 stored below could not be told apart as Hz
  // or rpm. Both ways of giving the band, relative and fixed, are to end in the same 45 to 55 Hz.
  ASSERT_EQ(setUnitHz(speed), S_OK);
  for (const OBJID& id : {relative, fixed}) ASSERT_EQ(update(id), S_OK);
  std::vector<float> lines(100);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<float>(i % 7) + 0.5f;
  const FILETIME insp{5, 0x01DC7A6B};
  // The frequency is stored before the spectrum here, so it is already there when the band
  // computes. The opposite order has its own test below.
  ASSERT_EQ(putFrequency(speed, 50.0f, insp), S_OK);
  ASSERT_EQ(putSpectrum(spectrum_, lines, 0, u"RT", insp), S_OK);
  const float expected = latestValue(fixed);
  ASSERT_GT(expected, 0.0f);
  EXPECT_FLOAT_EQ(latestValue(relative), expected);
  // A spectrum of another inspection has no frequency to go with: the relative band keeps its value.
  ASSERT_EQ(putSpectrum(spectrum_, std::vector<float>(100, 9.0f), 0, u"RT", FILETIME{6, 0x01DC7A6B}), S_OK);
  // With 100 lines up to 1000 Hz, one line lies between 45 and 55 Hz. The root-sum-square of a
  // single line is the line itself, hence exactly 9 here and 2 further down.
  EXPECT_FLOAT_EQ(latestValue(fixed), 9.0f);
  EXPECT_FLOAT_EQ(latestValue(relative), expected);
  // A negative frequency fails the calculation: nothing is stored.
  ASSERT_EQ(putFrequency(speed, -50.0f, FILETIME{8, 0x01DC7A6B}), S_OK);
  ASSERT_EQ(putSpectrum(spectrum_, std::vector<float>(100, 2.0f), 0, u"RT", FILETIME{8, 0x01DC7A6B}), S_OK);
  EXPECT_FLOAT_EQ(latestValue(fixed), 2.0f);
  EXPECT_FLOAT_EQ(latestValue(relative), expected);
  qxclass::math::UseLibraryForTesting("");
}

TEST_P(CalcBandTest, ARelativeBandComputesWhenItsFrequencyArrivesAfterTheSpectrum) {
  bandUseMath();
  // The variable is bound only after the band has linked it, then bound again to another speed.
  const OBJID variable = add(model_, u"N1", CLSID_ModelVariableNode);
  const OBJID relative = add(spectrum_, u"Relative", CLSID_CalcBand);
  ASSERT_EQ(change(relative, 2, u" $1.000000 * N1", CH_PARAM_band_type_id | CH_PARAM_band_central_frequency), S_OK);
  const OBJID fixed = add(spectrum_, u"Fixed", CLSID_CalcBand);
  ASSERT_EQ(setRange(relative, 5.0f, 5.0f), S_OK);
  ASSERT_EQ(setRange(fixed, 45.0f, 55.0f), S_OK);
  for (const OBJID& id : {relative, fixed}) ASSERT_EQ(update(id), S_OK);
  OBJID speeds[2];
  for (OBJID& speed : speeds) {
    // The address comparison is true for the first array element, which gives the two parameters
    // different names below the same point.
    speed = add(point_, &speed == speeds ? u"Speed" : u"Speed 2", CLSID_RetentionParam);
    ASSERT_EQ(update(speed), S_OK);
    ASSERT_EQ(setUnitHz(speed), S_OK);
  }
  // An ASSERT inside a lambda leaves the lambda, not the test. After a failed binding the test
  // goes on, and the failure is still recorded.
  auto bind = [&](const OBJID& speed) {
    qx::ComPtr<IVariableChanging> changing;
    ASSERT_EQ(
        openObject<IUnknown>(variable, IID_IUnknown)->QueryInterface(IID_IVariableChanging, changing.put_void()),
        S_OK);
    ASSERT_EQ(changing->VariableChanged(&speed, &variable), S_OK);
  };
  std::vector<float> lines(100);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<float>(i % 7) + 0.5f;

  bind(speeds[0]);
  const FILETIME first{5, 0x01DC7A6B};
  // No frequency exists for this inspection yet. The fixed band supplies the expected value at
  // once, while the relative one must still have none.
  ASSERT_EQ(putSpectrum(spectrum_, lines, 0, u"RT", first), S_OK);
  const float expected = latestValue(fixed);
  ASSERT_GT(expected, 0.0f);
  EXPECT_FLOAT_EQ(latestValue(relative), -1.0f);
  // The frequency of the spectrum's inspection reaches the band through the variable.
  ASSERT_EQ(putFrequency(speeds[0], 50.0f, first), S_OK);
  EXPECT_FLOAT_EQ(latestValue(relative), expected);

  // Bound to the second speed, the variable no longer follows the first.
  bind(speeds[1]);
  const FILETIME second{6, 0x01DC7A6B};
  // Doubling each line doubles the root-sum-square, since the factor 2 comes out of the root. The
  // new value can thus be told from the old one without a second reference band.
  for (float& l : lines) l *= 2;
  ASSERT_EQ(putSpectrum(spectrum_, lines, 0, u"RT", second), S_OK);
  // The inspection time matches the second spectrum, so the frequency is refused for its origin
  // alone: the variable no longer points to this parameter, and the band keeps its first value.
  ASSERT_EQ(putFrequency(speeds[0], 50.0f, second), S_OK);
  EXPECT_FLOAT_EQ(latestValue(relative), expected);
  ASSERT_EQ(putFrequency(speeds[1], 50.0f, second), S_OK);
  EXPECT_FLOAT_EQ(latestValue(relative), 2 * expected);
  qxclass::math::UseLibraryForTesting("");
}

// A measured band's value of an inspection whose source (the point's first storage, here the
// spectrum) has no record of it, as an import of the band without its waveform or spectrum
// leaves it: stored at its own time and linked to the inspection, so that its trend reads it.
TEST_P(CalcBandTest, AMeasuredValueWithoutItsSourceRecordKeepsItsTimeAndInspection) {
  const OBJID band = bandWrittenFromOutside();
  // The helper records its failures without stopping the test, so they are checked here before the
  // band is used.
  ASSERT_FALSE(HasFailure());
  const LONG me = machineEvent(machine_);
  ASSERT_NE(me, -1);
  const FILETIME inspected{0, 0x01DC7A6B};
  RecordInfo info{0x20000000, u"INSP", me, 10000000};  // a second after the inspection began
  info.inspectionTime = &inspected;
  // The record goes straight into the band, with no spectrum of this inspection stored. The
  // machine event in the info is the link that the query at the end looks for.
  auto value = storedRecord(RecordData::Param, {2.5f}, info);
  ASSERT_EQ(openObject<IDataStorage>(band, IID_IDataStorage)->PutData(value.get(), 0), S_OK);

  // Its "ARCH" trend, as the trend views read it: the one value at its own time.
  auto storage = openObject<ITrendStorage>(band, IID_ITrendStorage);
  ASSERT_TRUE(storage);
  // A trend filter is itself a record: one integer member, marked with IID_IOrderTrendFilter, that
  // holds the wanted order.
  qx::ComPtr<IObjectSet> filter = recordOf({{&CLSID_IntScalar, {&IID_IIntScalar, &IID_IOrderTrendFilter}}});
  qx::ComPtr<IIntScalar> order;
  ASSERT_EQ(filter->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, order.put_void()), S_OK);
  order->SetValue(1);
  qx::ComPtr<ITrendDataIterator> it;
  ASSERT_EQ(storage->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void()), S_OK);
  qx::ComPtr<IObjectArray> rows;
  // Up to eight rows are asked for though one is expected, so a second stored row would show in
  // the count.
  ASSERT_EQ(it->Next(8, IID_IObjectArray, rows.put_void()), S_OK);
  ASSERT_EQ(rows->GetCount(), 1u);
  qx::ComPtr<ITimeScalar> time;
  qx::ComPtr<IFloatScalar> v;
  ASSERT_EQ(rows->GetMember(0, &IID_IDbTime, IID_ITimeScalar, time.put_void()), S_OK);
  ASSERT_EQ(rows->GetMember(0, &IID_IDbParamData, IID_IFloatScalar, v.put_void()), S_OK);
  // A FILETIME read as one 64-bit number has its high part in the upper 32 bits, and it counts
  // steps of 100 ns. The inspection time is therefore 0x01DC7A6B00000000, and 10000000 steps are
  // one second.
  EXPECT_EQ(time->GetValue(), 0x01DC7A6B00000000ull + 10000000u);
  EXPECT_FLOAT_EQ(v->GetValue(), 2.5f);
  // Its point event belongs to the inspection.
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tmachine_point_event_links l JOIN tparam_values pv ON "
                   u"pv.point_event_id = l.point_event_id WHERE l.machine_event_id = " +
                       qx::toUtf16(std::to_string(me)) + u" AND pv.param_setting_id = " +
                       qx::toUtf16(std::to_string(tagOf(band))),
                   u"n"),
            "1");
}

// A move copies the band under a new tag (its values' settings identity): what it stored before
// the move is still its own after it, and after the move is undone.
TEST_P(CalcBandTest, AMovedBandKeepsItsStoredValues) {
  const OBJID band = bandWrittenFromOutside();
  ASSERT_FALSE(HasFailure());
  RecordInfo info{0x20000000, u"INSP", machineEvent(machine_), 10000000};
  ASSERT_EQ(openObject<IDataStorage>(band, IID_IDataStorage)
                ->PutData(storedRecord(RecordData::Param, {2.5f}, info).get(), 0),
            S_OK);
  // The band is looked up by path each time because the move gives it another object id; an id
  // kept from before would not show what the band at the new place owns.
  auto stored = [&](const std::u16string& path) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(c_->FindByPath(path.c_str(), nullptr, &id, nullptr), S_OK) << qx::toUtf8(path);
    return archived(openObject<IUnknown>(id, IID_IUnknown).get());
  };
  const OBJID other = add(root(), u"Pump 2", CLSID_MachineNode);
  ASSERT_EQ(update(other), S_OK);
  // One id for the whole move: it is passed to MoveObject and again to Rollback, which is how the
  // second call names what is to be undone.
  const GUID group{0x5EC0DE02, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&point_, nullptr, &other, 2, group, &moved), S_OK);
  // The point moves with everything below it and now hangs directly under the machine, so the path
  // has no "Motor" in it. After the rollback the old path, with "Motor", must work again.
  EXPECT_EQ(stored(u"\\\\Pump 2\\Casing\\Spectrum\\Band"), std::vector<std::vector<float>>{{2.5f}});
  qx::ComPtr<IRollbackServer> rb;
  ASSERT_EQ(c_->QueryInterface(IID_IRollbackServer, rb.put_void()), S_OK);
  ASSERT_EQ(rb->Rollback(1, &group), S_OK);
  EXPECT_EQ(stored(u"\\\\Pump 1\\Motor\\Casing\\Spectrum\\Band"), std::vector<std::vector<float>>{{2.5f}});
}

TEST_P(CalcBandTest, VibrationValueBandsTakeTheWaveformOfTheSameInspection) {
  bandUseMath();
  const OBJID wave = add(point_, u"Wave", CLSID_RetentionWave);
  {
    auto ds = openObject<IDataStorage>(wave, IID_IDataStorage);
    qx::ComPtr<IWaveTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    // The sample count has to match the arrays of 256 values that the records below carry.
    t->GetPtr()->samples = t->GetPtr()->samples_system = 256;
    t->GetPtr()->high_frequency_system = 1000.0f;
    t->GetPtr()->unit_type_id = 101;
    t->SetChanged(0);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(wave), S_OK);
  }
  const OBJID set = add(wave, u"Bands", CLSID_CalcBandsSet);
  const OBJID pkpk = add(set, u"Pk-Pk", CLSID_CalcBand);
  const OBJID peak = add(set, u"Peak", CLSID_CalcBand);
  // Types 5 and 6 give the peak-to-peak and the peak value of the waveform. They have no frequency
  // limits, which is why BandLimits answers type 5 with E_INVALIDARG in the limits test.
  ASSERT_EQ(change(pkpk, 5, nullptr, CH_PARAM_band_type_id), S_OK);
  ASSERT_EQ(change(peak, 6, nullptr, CH_PARAM_band_type_id), S_OK);
  for (const OBJID& id : {set, pkpk, peak}) ASSERT_EQ(update(id), S_OK);
  auto record = [&](FILETIME insp) {
    auto w = recordOf({{&CLSID_FloatArray, {&IID_IFloatArray, &IID_IDbWaveData}},
                       {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                       {&CLSID_IntArray, {&IID_IIntArray, nullptr}},
                       {&CLSID_SyncArray, {&IID_ISyncArray, nullptr}},
                       {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    qx::ComPtr<IFloatArray> a;
    EXPECT_EQ(w->GetMember(&IID_IDbWaveData, IID_IFloatArray, a.put_void()), S_OK);
    EXPECT_EQ(a->Alloc(256), S_OK);
    // A sine of amplitude 1 at 40 Hz, sampled 1000 times a second: 256 samples cover 10.24
    // periods, so both the positive and the negative peak occur many times.
    for (ULONG i = 0; i < 256; ++i) a->Ary()[i] = static_cast<float>(std::sin(2 * 3.14159265 * 40.0 * i / 1000.0));
    setRecordAttributes(w.get(), FILETIME{0, 0x01DC7A6B}, 0, insp, -1, u"RT");
    return w;
  };
  auto waveStorage = openObject<IDataStorage>(wave, IID_IDataStorage);
  // Without an inspection no waveform counts as the spectrum's own.
  ASSERT_EQ(waveStorage->PutData(record(FILETIME{0, 0}).get(), 0), S_OK);
  EXPECT_FLOAT_EQ(latestValue(pkpk), -1.0f);
  ASSERT_EQ(waveStorage->PutData(record(FILETIME{7, 0x01DC7A6B}).get(), 0), S_OK);
  const float both = latestValue(pkpk), one = latestValue(peak);
  EXPECT_GT(one, 0.1f);
  // A sine is symmetric about zero, so its peak-to-peak value is twice its peak. The allowance of
  // a fifth of the peak leaves room for samples that miss the exact top and for what the
  // calculation does to the signal.
  EXPECT_NEAR(both, 2 * one, 0.2f * one);
  // Their dictionary views: peak-to-peak is value type 3, peak 2.
  for (auto [id, type] : {std::pair{pkpk, 3L}, std::pair{peak, 2L}}) {
    qx::ComPtr<IZeltDict_BandProp> v;
    ASSERT_EQ(openObject<IDataStorage>(id, IID_IDataStorage)->GetDataTemplate(IID_IZeltDict_BandProp, v.put_void()),
              S_OK);
    LONG value = -1;
    EXPECT_EQ(qxclass::kindtext::GetEnum(v.get(), &IZeltDict_BandProp::get_ValueType, value), S_OK);
    EXPECT_EQ(value, type);
  }
  qxclass::math::UseLibraryForTesting("");
}

// Tests written with TEST_P run only when the suite is instantiated with parameters. This line
// does so for the fixture, so a test added above needs no registration of its own.
QXCLASS_BACKENDS(CalcBandTest);

}  // namespace
}  // namespace qxclass_test
