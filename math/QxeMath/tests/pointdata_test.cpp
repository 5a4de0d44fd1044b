// The point-data calculator through the registered library: loading, the test signal, rotations
// with their error information, values of the spectrum and of the waveform, the in-place
// operations, registration, calls by name, and a wave changed by another thread meanwhile.
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "qx/errorinfo.h"
#include "qx/guid.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qxe_test_support.h"

namespace {

using qxe_test::createQxe;

// A SAFEARRAY of floats (one dimension) that frees itself.
struct QxeSafeArray {
  SAFEARRAY* sa = nullptr;
  explicit QxeSafeArray(const std::vector<float>& v) {
    sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(v.size()));
    void* p = nullptr;
    if (sa && SafeArrayAccessData(sa, &p) == S_OK) {
      std::copy(v.begin(), v.end(), static_cast<float*>(p));
      SafeArrayUnaccessData(sa);
    }
  }
  explicit QxeSafeArray(SAFEARRAY* s) : sa(s) {}
  ~QxeSafeArray() {
    if (sa) SafeArrayDestroy(sa);
  }
};

std::vector<float> qxeArrayValues(IDispatch* d) {
  qx::ComPtr<IQxeFloatParamArray> a;
  EXPECT_EQ(d->QueryInterface(IID_IQxeFloatParamArray, a.put_void()), S_OK);
  LONG n = 0;
  EXPECT_EQ(a->count(&n), S_OK);
  std::vector<float> v(static_cast<size_t>(n));
  for (LONG i = 0; i < n; ++i) EXPECT_EQ(a->item(i, &v[static_cast<size_t>(i)]), S_OK);
  return v;
}

class QxePoint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qxe_test::registerQxeMath(); }
  qx::ComPtr<IQxePointData> p = createQxe<IQxePointData>(CLSID_QxePointData, IID_IQxePointData);
  qx::ComPtr<IQxePointDataInit> init = p.query<IQxePointDataInit>();

  std::vector<float> wave() {
    qx::ComPtr<IDispatch> w;
    EXPECT_EQ(p->get_Wave(w.put()), S_OK);
    return qxeArrayValues(w.get());
  }
  // The description and source of the thread's error information (taken from it).
  std::pair<std::u16string, std::u16string> lastError() {
    qx::ComPtr<IErrorInfo> e;
    if (GetErrorInfo(0, e.put()) != S_OK || !e) return {u"<none>", u"<none>"};
    BSTR d = nullptr, s = nullptr;
    e->GetDescription(&d);
    e->GetSource(&s);
    std::pair<std::u16string, std::u16string> r{d ? d : u"", s ? s : u""};
    SysFreeString(d);
    SysFreeString(s);
    return r;
  }
};

TEST_F(QxePoint, RotationsAndTheirErrors) {
  ASSERT_TRUE(p && init);
  float v = 0;
  ASSERT_EQ(init->GenerateTest(3), S_OK);
  EXPECT_EQ(p->N(2, &v), S_OK);
  EXPECT_EQ(v, 60.0f);
  BSTR name = SysAllocString(u"Bearing 2");
  EXPECT_EQ(init->SetName(name), S_OK);
  SysFreeString(name);
  EXPECT_EQ(p->N(4, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_UNDEFINED));
  auto [text, source] = lastError();
  EXPECT_EQ(text, u"Оборотная не была проинициализирована.");
  EXPECT_EQ(source, u"Bearing 2");
  EXPECT_EQ(p->N(0, &v), E_INVALIDARG);
  EXPECT_EQ(p->N(1, nullptr), E_INVALIDARG);

  // Growing the list: the new entries are undefined.
  ASSERT_EQ(init->GenerateTest(0), S_OK);
  EXPECT_EQ(init->LoadRotation(5, 75, 0), S_OK);
  EXPECT_EQ(p->N(5, &v), S_OK);
  EXPECT_EQ(v, 75.0f);
  EXPECT_EQ(p->N(3, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_UNDEFINED));
  EXPECT_EQ(init->LoadRotation(0, 75, 0), E_INVALIDARG);

  // An unlinked rotation fails before the spectrum is needed; the texts follow the language.
  EXPECT_EQ(init->SetLanguage(1033), S_OK);
  EXPECT_EQ(init->LoadRotation(1, 25, ROTVAL_VALIDITY_NO_LINK), S_OK);
  qx::ComPtr<IQxePointData> fresh = createQxe<IQxePointData>(CLSID_QxePointData, IID_IQxePointData);
  qx::ComPtr<IQxePointDataInit> freshInit = fresh.query<IQxePointDataInit>();
  EXPECT_EQ(freshInit->SetLanguage(1033), S_OK);
  EXPECT_EQ(freshInit->LoadRotation(1, 25, ROTVAL_VALIDITY_NO_LINK), S_OK);
  EXPECT_EQ(fresh->RelHzRMS(1, 1, 1, 1, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_NO_LINK));
  EXPECT_EQ(lastError().first, u"Rotation not linked to machine fundamental frequency.");
  EXPECT_EQ(lastError().second, u"<none>");  // taken by the first read
  EXPECT_EQ(freshInit->LoadRotation(2, 25, ROTVAL_VALIDITY_NO_DATA), S_OK);
  EXPECT_EQ(fresh->RelPercentRMS(1, 1, 2, 1, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_NO_DATA));
  EXPECT_EQ(lastError().first, u"Rotation frequency is not specified (no data).");
  EXPECT_EQ(freshInit->SetLanguage(1031), S_OK);  // no texts in that language
  EXPECT_EQ(fresh->N(2, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_NO_DATA));
  EXPECT_EQ(lastError().first, u"");
  EXPECT_EQ(fresh->RelHzRMS(-1, 1, 1, 1, &v), E_INVALIDARG);
  EXPECT_EQ(fresh->RelHzRMS(1, 1, 0, 1, &v), E_INVALIDARG);
  // A linked rotation without a wave: the spectrum is pending.
  EXPECT_EQ(fresh->SetN(3, 50), S_OK);
  EXPECT_EQ(fresh->RelHzRMS(1, 1, 3, 1, &v), E_PENDING);
}

TEST_F(QxePoint, TestSignalAndSpectrumValues) {
  float v = 0;
  EXPECT_EQ(p->AbsRMS(45, 55, &v), E_PENDING);
  EXPECT_EQ(p->get_Average(&v), E_PENDING);
  ASSERT_EQ(init->GenerateTest(0), S_OK);
  EXPECT_EQ(p->AbsRMS(45, 55, &v), S_OK);
  EXPECT_NEAR(v, std::sqrt(0.5f), 1e-3);
  qx::ComPtr<IDispatch> s;
  ASSERT_EQ(p->get_Spectrum(s.put()), S_OK);
  EXPECT_EQ(qxeArrayValues(s.get()).size(), 3200u);  // 8192 samples at 4000 Hz: 1.25 Hz lines
  EXPECT_EQ(p->Ampl(50, &v), S_OK);
  EXPECT_EQ(v, -1.0f);
  EXPECT_EQ(p->MaxAmpl(40, 60, &v), S_OK);
  EXPECT_EQ(v, -1.0f);

  // Three rotations (50, 60, 70 Hz): the 60 Hz sine has amplitude 6/2.
  ASSERT_EQ(init->GenerateTest(3), S_OK);
  EXPECT_EQ(p->RelHzRMS(2, 2, 2, 1, &v), S_OK);
  EXPECT_NEAR(v, 3 / std::sqrt(2.0f), 1e-2);
  EXPECT_EQ(p->RelPercentRMS(5, 5, 1, 1.2f, &v), S_OK);  // 60 Hz +- 3 Hz
  EXPECT_NEAR(v, 3 / std::sqrt(2.0f), 1e-2);

  ASSERT_EQ(init->GenerateTest(1), S_OK);
  EXPECT_EQ(p->Peak(0, 0, &v), S_OK);
  EXPECT_NEAR(v, 6, 1e-3);
  EXPECT_EQ(p->PkPk(0, 0, &v), S_OK);
  EXPECT_NEAR(v, 12, 1e-2);
  EXPECT_EQ(p->Crest(0, 0, &v), S_OK);
  EXPECT_NEAR(v, std::sqrt(2.0f), 1e-3);
  EXPECT_EQ(p->get_Average(&v), S_OK);
  EXPECT_NEAR(v, 0, 1e-3);

  // SetWave without an object generates trunc(f) rotations and answers the generation's result.
  EXPECT_EQ(p->SetWave(nullptr, 2.9f), S_OK);
  EXPECT_EQ(p->N(2, &v), S_OK);
  EXPECT_EQ(v, 60.0f);
  EXPECT_EQ(p->N(3, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_UNDEFINED));
  EXPECT_EQ(p->SetWave(nullptr, std::nanf("")), S_OK);  // no rotations: the 50 Hz sine
  EXPECT_EQ(p->N(1, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_UNDEFINED));
  EXPECT_EQ(p->Peak(0, 0, &v), S_OK);
  EXPECT_NEAR(v, 1, 1e-4);
}

// A band or time window the calculation refuses is reported as its failure and writes no value;
// without a wave the time values are pending like the spectrum.
TEST_F(QxePoint, RefusedCalculationsAreFailuresNotValues) {
  float v = 0;
  EXPECT_EQ(p->Peak(0, 0, &v), E_PENDING);
  EXPECT_EQ(p->Kurtosis(0, 0, &v), E_PENDING);
  ASSERT_EQ(init->GenerateTest(3), S_OK);  // 8192 samples at 4000 Hz: 0.8 s, lines up to 4000 Hz
  using Call = std::function<HRESULT(float*)>;
  struct Case {
    const char* what;
    Call call;
  };
  const Case cases[] = {
      {"band reversed", [&](float* r) { return p->AbsRMS(55, 45, r); }},
      {"band beyond the lines", [&](float* r) { return p->AbsRMS(5000, 6000, r); }},
      {"band between two lines", [&](float* r) { return p->AbsRMS(50.2f, 50.4f, r); }},
      {"band of a rotation beyond the lines", [&](float* r) { return p->RelHzRMS(1, 1, 1, 100, r); }},
      {"band around a rotation narrower than a line", [&](float* r) { return p->RelPercentRMS(0, 0, 2, 1.0001f, r); }},
      {"window reversed", [&](float* r) { return p->Peak(0.5f, 0.25f, r); }},
      {"window ending in NaN", [&](float* r) { return p->Kurtosis(0, std::nanf(""), r); }},
      {"window reversed, peak to peak", [&](float* r) { return p->PkPk(0.3f, 0.2f, r); }},
      {"window before the record", [&](float* r) { return p->Crest(-2, -1, r); }},
      {"window without a sample", [&](float* r) { return p->Skewness(0.10001f, 0.10002f, r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float r = 12345.0f;
    EXPECT_EQ(c.call(&r), E_INVALIDARG);
    EXPECT_EQ(r, 12345.0f);
  }
  // A wave cut too short for any line: the band answers the calculation's refusal.
  qx::ComPtr<IDispatch> w;
  ASSERT_EQ(p->get_Wave(w.put()), S_OK);
  qx::ComPtr<IQxeFloatParamArray> a = w.query<IQxeFloatParamArray>();
  for (int samples : {1, 2}) {
    ASSERT_EQ(init->GenerateTest(3), S_OK);  // a cleared spectrum
    a->alloc(samples);
    float r = 12345.0f;
    EXPECT_EQ(p->AbsRMS(45, 55, &r), E_INVALIDARG) << samples;
    EXPECT_EQ(r, 12345.0f);
  }
}

// The in-place operations change the unit of the wave with its values: the next operation starts
// from it, and a load or Reset brings back the velocity that was loaded.
TEST_F(QxePoint, InPlaceOperationsCarryTheUnit) {
  ASSERT_EQ(init->GenerateTest(0), S_OK);  // 50 Hz, 1 mm/s amplitude
  const float velocity = std::sqrt(0.5f);
  const float acceleration = static_cast<float>(velocity * 2 * M_PI * 50 / 1000);   // m/s²
  const float displacement = static_cast<float>(velocity * 1000 / (2 * M_PI * 50));  // µm
  auto rms = [&] {
    float v = -1;
    EXPECT_EQ(p->AbsRMS(45, 55, &v), S_OK);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<HRESULT (IQxePointData::*)()> steps;
    float expected;
  };
  const Case cases[] = {
      {"differentiated", {&IQxePointData::ApplyDif}, acceleration},
      {"differentiated twice", {&IQxePointData::ApplyDif, &IQxePointData::ApplyDif}, acceleration},
      {"integrated twice", {&IQxePointData::ApplyInt, &IQxePointData::ApplyInt}, displacement},
      {"acceleration integrated", {&IQxePointData::ApplyDif, &IQxePointData::ApplyInt}, displacement},
      {"displacement differentiated", {&IQxePointData::ApplyInt, &IQxePointData::ApplyDif}, acceleration},
      {"reset", {&IQxePointData::ApplyInt, &IQxePointData::Reset, &IQxePointData::ApplyDif}, acceleration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(p->Reset(), S_OK);
    for (auto step : c.steps) ASSERT_EQ((p.get()->*step)(), S_OK);
    EXPECT_NEAR(rms(), c.expected, c.expected * 0.02f);
  }
  // A new wave is a velocity again.
  ASSERT_EQ(p->ApplyInt(), S_OK);
  ASSERT_EQ(init->GenerateTest(0), S_OK);
  ASSERT_EQ(p->ApplyDif(), S_OK);
  EXPECT_NEAR(rms(), acceleration, acceleration * 0.02f);
}

TEST_F(QxePoint, TestSignalSamples) {
  // Sines of 50 and 60 Hz at 10240 samples a second, each rounded to float, summed in float.
  ASSERT_EQ(init->GenerateTest(2), S_OK);
  const std::vector<float> w = wave();
  ASSERT_EQ(w.size(), 8192u);
  for (size_t n = 0; n < w.size(); ++n) {
    float s = 6.0f * static_cast<float>(std::sin(50.0f * 0.0006135923242974945 * n)) / 1.0f;
    s += 6.0f * static_cast<float>(std::sin(60.0f * 0.0006135923242974945 * n)) / 2.0f;
    if (s == 0) s = static_cast<float>(std::sin(n * 0.030679616214874725));
    ASSERT_EQ(w[n], s) << n;
  }
  float v = 0;
  EXPECT_EQ(init->GenerateTest(-4), S_OK);  // as 0
  EXPECT_EQ(p->N(1, &v), static_cast<HRESULT>(ROTVAL_VALIDITY_UNDEFINED));
}

TEST_F(QxePoint, FilterEnvelopeAndInPlace) {
  ASSERT_EQ(init->GenerateTest(0), S_OK);
  const std::vector<float> loaded = wave();
  qx::ComPtr<IDispatch> f;
  EXPECT_EQ(p->Filter(10, 5, VARIANT_FALSE, f.put()), E_INVALIDARG);
  EXPECT_EQ(p->Filter(-1, 5, VARIANT_FALSE, f.put()), E_INVALIDARG);
  ASSERT_EQ(p->Filter(0, 100, VARIANT_TRUE, f.put()), S_OK);
  const std::vector<float> cut = qxeArrayValues(f.get());
  ASSERT_EQ(cut.size(), 8192u);
  double energy = 0;
  for (float x : cut) energy += double(x) * x;
  EXPECT_LT(std::sqrt(energy / cut.size()), 1e-3);  // the 50 Hz sine removed
  EXPECT_EQ(wave(), loaded);                        // from a copy

  qx::ComPtr<IDispatch> e1, e2;
  ASSERT_EQ(p->EnvelopeSpectrum(20, 100, e1.put()), S_OK);
  ASSERT_EQ(p->EnvelopeSpectrum(20, 100, e2.put()), S_OK);
  EXPECT_EQ(e1.get(), e2.get());  // the one kept array
  EXPECT_EQ(qxeArrayValues(e1.get()).size(), 3200u);
  EXPECT_EQ(p->EnvelopeSpectrum(100, 20, e2.put()), E_INVALIDARG);

  float before = 0, after = 0;
  ASSERT_EQ(p->AbsRMS(45, 55, &before), S_OK);
  ASSERT_EQ(p->ApplyInt(), S_OK);  // velocity integrated: 1/(2 pi 50) * 1000 µm per mm
  EXPECT_NE(wave(), loaded);
  ASSERT_EQ(p->AbsRMS(45, 55, &after), S_OK);
  EXPECT_NEAR(after / before, 1000 / (2 * M_PI * 50), 0.05);
  ASSERT_EQ(p->Reset(), S_OK);
  EXPECT_EQ(wave(), loaded);  // exactly
  ASSERT_EQ(p->ApplyDif(), S_OK);
  ASSERT_EQ(p->ApplyFilter(100, 200), S_OK);
  ASSERT_EQ(p->Reset(), S_OK);
  EXPECT_EQ(wave(), loaded);
  EXPECT_EQ(p->ApplyFilter(200, 100), E_INVALIDARG);
  EXPECT_EQ(wave(), loaded);

  qx::ComPtr<IQxePointData> empty = createQxe<IQxePointData>(CLSID_QxePointData, IID_IQxePointData);
  EXPECT_EQ(empty->Reset(), S_FALSE);
  EXPECT_EQ(empty->ApplyInt(), E_PENDING);
}

TEST_F(QxePoint, LoadingChecksTheArrays) {
  float v = 0;
  // Two dimensions, 8-byte elements, no elements, no array.
  SAFEARRAYBOUND two[2] = {{4, 0}, {4, 0}};
  QxeSafeArray matrix(SafeArrayCreate(VT_R4, 2, two));
  EXPECT_EQ(init->LoadWave(matrix.sa, 1000), E_INVALIDARG);
  QxeSafeArray doubles(SafeArrayCreateVector(VT_R8, 0, 8));
  EXPECT_EQ(init->LoadWave(doubles.sa, 1000), E_INVALIDARG);
  QxeSafeArray none(SafeArrayCreateVector(VT_R4, 0, 0));
  EXPECT_EQ(init->LoadWave(none.sa, 1000), E_INVALIDARG);
  EXPECT_EQ(init->LoadWave(nullptr, 1000), E_INVALIDARG);
  EXPECT_EQ(init->LoadSpectrum(doubles.sa), E_INVALIDARG);
  // The element type itself is not checked: 4-byte integers are taken as floats' bits.
  QxeSafeArray ints(SafeArrayCreateVector(VT_I4, 0, 1024));
  EXPECT_EQ(init->LoadWave(ints.sa, 1000), S_OK);

  std::vector<float> w(1024);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(std::sin(2 * M_PI * 100 * i * 0.390625 / 1000));
  QxeSafeArray wa(w);
  ASSERT_EQ(init->LoadWave(wa.sa, 1000), S_OK);
  EXPECT_EQ(wave(), w);
  EXPECT_EQ(p->AbsRMS(95, 105, &v), S_OK);
  EXPECT_NEAR(v, std::sqrt(0.5f), 1e-3);

  // A loaded spectrum: its count over the wave's band, and no band reads beyond it.
  QxeSafeArray lines(std::vector<float>(100, 1.0f));
  ASSERT_EQ(init->LoadSpectrum(lines.sa), S_OK);
  EXPECT_EQ(p->AbsRMS(0, 1000, &v), S_OK);  // 100 lines of 10 Hz
  EXPECT_NEAR(v, 10, 1e-4);
  EXPECT_EQ(p->AbsRMS(0, 50, &v), S_OK);  // lines 1 .. 5
  EXPECT_NEAR(v, std::sqrt(5.0f), 1e-4);
  // A client that shrinks the handed-out spectrum: the missing lines read as 0.
  qx::ComPtr<IDispatch> s;
  ASSERT_EQ(p->get_Spectrum(s.put()), S_OK);
  ASSERT_EQ(s.query<IQxeFloatParamArray>()->alloc(10), S_OK);
  EXPECT_EQ(p->AbsRMS(0, 1000, &v), S_OK);
  EXPECT_NEAR(v, std::sqrt(10.0f), 1e-4);
}

TEST_F(QxePoint, SetWaveFromDoubleParamArray) {
  ASSERT_EQ(qx::test::runRegsvr({"-s", std::filesystem::canonical(qx::test::componentPath("ZeltDict_AutomationObjects"))
                                            .string()}),
            0);
  qx::ComPtr<IDoubleParamArray> d = createQxe<IDoubleParamArray>(CLSID_DoubleParamArray, IID_IDoubleParamArray);
  for (double x : {1.5, -2.25, 3.0}) ASSERT_EQ(d->add(x), S_OK);
  EXPECT_EQ(p->SetWave(d.query<IDispatch>().get(), 1000), S_OK);
  EXPECT_EQ(wave(), (std::vector<float>{1.5f, -2.25f, 3.0f}));
  // An object without the interface is refused and nothing changes.
  qx::ComPtr<IDispatch> other = createQxe<IDispatch>(CLSID_QxeFloatParamArray, IID_IDispatch);
  EXPECT_EQ(p->SetWave(other.get(), 1000), E_NOINTERFACE);
  EXPECT_EQ(wave(), (std::vector<float>{1.5f, -2.25f, 3.0f}));
}

TEST_F(QxePoint, ScriptCallsByName) {
  qx::ComPtr<IDispatch> d = p.query<IDispatch>();
  UINT n = 0;
  EXPECT_EQ(d->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
  const char16_t* names[] = {u"SetWave", u"SetN",  u"Wave",  u"Spectrum", u"Filter",   u"AbsRMS",
                             u"RelHzRMS", u"RelPercentRMS", u"Ampl", u"MaxAmpl", u"Peak", u"PkPk",
                             u"Average", u"N", u"EnvelopeSpectrum", u"Crest", u"Kurtosis", u"Skewness",
                             u"ApplyDif", u"ApplyInt", u"ApplyFilter", u"Reset"};
  for (DISPID id = 0; id < 22; ++id) EXPECT_EQ(qxe_test::qxeDispId(d.get(), names[id]), id);

  VARIANT nothing{};
  nothing.vt = VT_DISPATCH;
  nothing.pdispVal = nullptr;
  ASSERT_EQ(qxe_test::qxeCall(d.get(), u"SetWave", {nothing, qxe_test::qxeR8(3)}), S_OK);
  VARIANT r{};
  ASSERT_EQ(qxe_test::qxeCall(d.get(), u"N", {qxe_test::qxeI4(3)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  EXPECT_EQ(r.fltVal, 70.0f);
  ASSERT_EQ(qxe_test::qxeCall(d.get(), u"AbsRMS", {qxe_test::qxeI4(45), qxe_test::qxeI4(55)}, &r), S_OK);
  EXPECT_NEAR(r.fltVal, 6 / std::sqrt(2.0f), 1e-2);
  ASSERT_EQ(qxe_test::qxeCall(d.get(), u"Wave", {}, &r, DISPATCH_PROPERTYGET), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  VARIANT count{};
  EXPECT_EQ(qxe_test::qxeCall(r.pdispVal, u"count", {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 8192);
  VariantClear(&r);
  VARIANT cut{};
  cut.vt = VT_BOOL;
  cut.boolVal = VARIANT_TRUE;
  ASSERT_EQ(qxe_test::qxeCall(d.get(), u"Filter", {qxe_test::qxeR4(0), qxe_test::qxeR4(100), cut}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  VariantClear(&r);
  EXPECT_EQ(qxe_test::qxeCall(d.get(), u"N", {qxe_test::qxeI4(9)}, &r), static_cast<HRESULT>(ROTVAL_VALIDITY_UNDEFINED));
  EXPECT_EQ(qx::dispCall(d.get(), 22, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(QxePoint, WaveChangedByAnotherThread) {
  // One thread computes while another reshapes the wave it was handed: every result comes from
  // one whole wave (the spectrum of the test signal or of a shorter or empty one).
  ASSERT_EQ(init->GenerateTest(0), S_OK);
  qx::ComPtr<IDispatch> w;
  ASSERT_EQ(p->get_Wave(w.put()), S_OK);
  qx::ComPtr<IQxeFloatParamArray> a = w.query<IQxeFloatParamArray>();
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2) a->clear();
      else a->alloc(1 + i % 8192);
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(init->GenerateTest(0), S_OK);  // new samples and a cleared spectrum
    float v = -1;
    const HRESULT hr = p->AbsRMS(45, 55, &v);
    // A wave cut short enough has no line between 45 and 55 Hz: the band is refused.
    EXPECT_TRUE(hr == S_OK || hr == E_PENDING || hr == E_INVALIDARG) << std::hex << hr;
    if (hr == S_OK) {
      EXPECT_GE(v, 0);
    }
  }
  stop = true;
  changer.join();
}

TEST(QxeServer, Registration) {
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("QxeMath")).string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  using qx::test::readClassesString;
  const std::u16string appId = u"{A597FC24-0C44-4195-A11C-BE6DCE59DFED}";
  const std::u16string libId = u"{591A82F4-F25A-4F50-BCF0-C6A532A2114D}";
  for (const char16_t* c : {u"QxePointData", u"QxeFloatParamArray"}) {
    const std::u16string name = c, vi = u"QxeMath." + name, pid = vi + u".1";
    SCOPED_TRACE(qx::toUtf8(vi));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(vi.c_str(), &clsid), S_OK);
    EXPECT_EQ(readClassesString(vi), name + u" Class");
    EXPECT_EQ(readClassesString(pid), name + u" Class");
    EXPECT_EQ(readClassesString(vi + u"\\CurVer"), pid);
    const std::u16string k = u"CLSID\\" + qx::guidToString(clsid);
    EXPECT_EQ(readClassesString(k), name + u" Class");
    EXPECT_EQ(readClassesString(k + u"\\ProgID"), pid);
    EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), vi);
    HKEY programmable = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (k + u"\\Programmable").c_str(), 0, KEY_READ, &programmable), 0);
    if (programmable) RegCloseKey(programmable);
    EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), lib);
    EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(readClassesString(k, u"AppID"), appId);
    EXPECT_EQ(readClassesString(k + u"\\TypeLib"), libId);
  }
  EXPECT_EQ(qx::guidToString(CLSID_QxePointData), u"{A7334EAF-F6F8-4C01-9DC8-EA42043DA861}");
  EXPECT_EQ(qx::guidToString(CLSID_QxeFloatParamArray), u"{BABC6482-F775-4FDA-A015-5172F2D3C4A4}");
  EXPECT_EQ(readClassesString(u"AppID\\" + appId), u"QxeMath");
  EXPECT_EQ(readClassesString(u"AppID\\QxeMath.DLL", u"AppID"), appId);
  EXPECT_EQ(readClassesString(u"TypeLib\\" + libId + u"\\1.0"), u"QxeMath 1.0 Type Library");

  // The library's own resource data: its name as string 100.
  HMODULE h = LoadLibraryA(lib.c_str());
  ASSERT_NE(h, nullptr);
  qx::setResourceLanguage(1033);
  char16_t text[32] = {};
  EXPECT_EQ(LoadStringW(h, 100, text, 32), 7);
  EXPECT_EQ(std::u16string(text), u"QxeMath");
  FreeLibrary(h);

  // The server counts its objects for DllCanUnloadNow.
  HMODULE self = LoadLibraryA(lib.c_str());
  ASSERT_NE(self, nullptr);
  const auto canUnload =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(self, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  {
    qx::ComPtr<IQxePointData> p = createQxe<IQxePointData>(CLSID_QxePointData, IID_IQxePointData);
    EXPECT_EQ(canUnload(), S_FALSE);
  }
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(self);

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  CLSID c{};
  EXPECT_EQ(CLSIDFromProgID(u"QxeMath.QxePointData", &c), CO_E_CLASSSTRING);
}

}  // namespace
