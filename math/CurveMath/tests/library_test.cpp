// The CurveMath library: registration, class objects, both regression class ids, aggregation and
// the smoothing calculator's refusals.
#include <dlfcn.h>

#include "curvemath_test_support.h"
#include "qx/text.h"
#include "qxfw/registry.h"

namespace curvemath_test {
namespace {

// Parallel to kDescriptions: the registration test pairs the two by index, so their order must
// match.
const GUID* const kClasses[] = {&CLSID_LinearRegressionCalc, &CLSID_ExpRegressionCalc, &CLSID_ExpSmothingCalc};
const char16_t* const kDescriptions[] = {u"Linear Regression Calc", u"Exp Regression Calc", u"Exp Smothing Calc"};

std::u16string clsidKey(const GUID& id) { return u"CLSID\\" + qx::guidToString(id); }

DWORD readClassesDword(const std::u16string& path, const char16_t* name) {
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  // The marker survives when the key cannot be opened, so a missing key fails the comparison
  // instead of passing for a stored number.
  DWORD v = 0xDEADBEEF;
  if (key.IsOpen()) key.GetDword(name, v);
  return v;
}

TEST(CurveMathLibrary, RegistersThreeInProcessClasses) {
  registerLibraries();
  // registerLibraries hands canonical paths to the registration, so the expected server path has
  // to be resolved the same way before the two are compared.
  const std::u16string lib =
      qx::toUtf16(std::filesystem::canonical(qx::test::componentPath("CurveMath")).string());
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    const std::u16string key = clsidKey(*kClasses[i]);
    SCOPED_TRACE(qx::toUtf8(key));
    EXPECT_EQ(qx::test::readClassesString(key), kDescriptions[i]);
    EXPECT_EQ(readClassesDword(key, u"LocaleNameId"), 2117u);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\DefaultIcon"), u",ICON_TEXTPAGE1");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32"), lib);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32", u"ThreadingModel"), u"Both");
    // The class table passes null for several columns; these subkeys must not appear, not even
    // empty.
    for (const char16_t* absent : {u"\\ProgID", u"\\VersionIndependentProgID", u"\\Implemented Categories",
                                   u"\\LocalServer32"})
      EXPECT_FALSE(qx::test::hasClassesKey(key + absent)) << qx::toUtf8(absent);
    EXPECT_EQ(qx::test::readClassesString(key, u"LocaleNameDll"), u"<missing>");
  }
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", qx::test::componentPath("CurveMath").string()}), 0);
  for (const GUID* id : kClasses) EXPECT_FALSE(qx::test::hasClassesKey(clsidKey(*id)));
  // The registration is shared by the tests of the process, so it is put back after the
  // unregistering step has been checked.
  registerLibraries();
}

// An outer object that aggregates a calculator and counts what reaches it.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown with itself, as the identity of the aggregate, and passes other requests to
  // the inner object. While `inner` is unset, during creation, those requests are refused.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // Counts without deleting, because the object lives on the test's stack.
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  IUnknown* inner = nullptr;
  // Starts at 1 for the test's own hold, so an interface obtained from the inner object raises it
  // to 2.
  int refs = 1;
  int queries = 0;
};

TEST(CurveMathLibrary, ClassObjectsAggregationAndUnloading) {
  // The library is loaded directly and its exports are called by hand, which bypasses the registry
  // and lets the test observe the unload count.
  void* lib = dlopen(std::filesystem::canonical(qx::test::componentPath("CurveMath")).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT (*)();
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<CanUnloadFn>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_TRUE(get && canUnload);
  for (const char* entry : {"DllRegisterServer", "DllUnregisterServer"}) EXPECT_TRUE(dlsym(lib, entry)) << entry;

  void* p = nullptr;
  // An id that is not in the class table, to show that the lookup refuses what it does not list.
  const GUID fourth = {0x9129D4B6, 0xDAFE, 0x11D4, {0x8C, 0xF2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}};
  EXPECT_EQ(get(fourth, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  // The class is known, but its class object does not offer the calculator interface; the pointer
  // must come back null.
  EXPECT_EQ(get(CLSID_LinearRegressionCalc, IID_ITrendCalculation, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  for (const GUID* id : kClasses) {
    qx::ComPtr<IClassFactory> factory;
    ASSERT_EQ(get(*id, IID_IClassFactory, factory.put_void()), S_OK);
    qx::ComPtr<IUnknown> viaUnknown;
    EXPECT_EQ(get(*id, IID_IUnknown, viaUnknown.put_void()), S_OK);

    Outer outer;
    IUnknown* inner = nullptr;
    // COM lets an aggregated object be created through IUnknown alone. The pointer received is the
    // inner object's own unknown, whose count is separate from the outer one.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    outer.inner = inner;
    // A living calculator must keep the library loaded.
    EXPECT_EQ(canUnload(), S_FALSE);
    ITrendCalculation* calc = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_ITrendCalculation, reinterpret_cast<void**>(&calc)), S_OK);
    EXPECT_EQ(outer.refs, 2) << "the interface counts on its outer object";
    IUnknown* identity = nullptr;
    // Asking the calculator for IUnknown has to lead to the outer object, otherwise the aggregate
    // would show two identities.
    ASSERT_EQ(calc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    calc->Release();
    // The two releases above went to the outer object, so the inner one is held by this single
    // reference and dies here.
    EXPECT_EQ(inner->Release(), 0u);
  }
  // The factories and `viaUnknown` are local to the loop body and are released by now; a reference
  // left over anywhere would show up here as S_FALSE.
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(lib);
}

TEST(CurveMathLibrary, BothRegressionClassIdsGiveTheSameResults) {
  registerLibraries();
  const RegressionReference ref = readRegressionReference("rising");
  auto trend = makeTrend(ref.values, ref.seconds);
  auto params = makeFloats({0, 0});
  // Lies 100 s past the last point, so ValueAt has to extrapolate.
  auto at = makeTime(kStart + static_cast<int64_t>(ref.seconds.back() * kSecond) + 100 * kSecond);
  struct Outcome {
    HRESULT calc, forecast, value, level;
    std::vector<Point> line, ahead;
    float valueAt = 0, time = 0;
    LONG limit = 0;
  };
  // Drives a fresh calculator through the four operations. The order matters: Calculate supplies
  // the fit, and Forecast sets the limit that ValueAt and TimeToLevel then use.
  auto run = [&](const CLSID& clsid) {
    Outcome o;
    auto calc = newCalculator(clsid);
    IFloatTrend* t = nullptr;
    o.calc = calc->Calculate(trend.get(), params.get(), 0, &t);
    o.line = takePoints(t);
    // P1 = 0 keeps the initial value, P2 = 0.5 sets the limit and P3 = 0.3 asks for a horizon of
    // three tenths of the span. `t` can be reused because takePoints released the previous trend.
    o.forecast = calc->Forecast(0, 0.5f, 0.3f, 6, 0, &o.limit, &t, 0);
    o.ahead = takePoints(t);
    IFloatScalar* s = nullptr;
    // Zeros keep the parameters given to Forecast, so the limit stays as it was set there.
    o.value = calc->ValueAt(0, 0, at.get(), &s, 0);
    if (s) o.valueAt = s->GetValue(), s->Release();
    IFloatArray* a = nullptr;
    o.level = calc->TimeToLevel(0, 100, &a);
    if (a) o.time = a->Ary()[0], a->Release();
    return o;
  };
  const Outcome linear = run(CLSID_LinearRegressionCalc), exp = run(CLSID_ExpRegressionCalc);
  EXPECT_EQ(linear.calc, S_FALSE) << "F far above 1000";
  EXPECT_EQ(linear.forecast, S_OK);
  EXPECT_EQ(linear.value, S_OK);
  EXPECT_EQ(std::make_tuple(linear.calc, linear.forecast, linear.value, linear.level, linear.limit),
            std::make_tuple(exp.calc, exp.forecast, exp.value, exp.level, exp.limit));
  ASSERT_EQ(linear.line.size(), ref.values.size());
  ASSERT_EQ(linear.ahead.size(), 6u);
  for (auto [a, b] : {std::pair{&linear.line, &exp.line}, std::pair{&linear.ahead, &exp.ahead}}) {
    ASSERT_EQ(a->size(), b->size());
    for (size_t i = 0; i < a->size(); ++i) {
      // Exact equality is right here: both ids run the same arithmetic on the same input.
      EXPECT_EQ((*a)[i].value, (*b)[i].value);
      EXPECT_EQ((*a)[i].time, (*b)[i].time);
    }
  }
  EXPECT_EQ(linear.valueAt, exp.valueAt);
  EXPECT_EQ(linear.time, exp.time);
}

TEST(CurveMathLibrary, TheSmoothingCalculatorRefusesEverything) {
  registerLibraries();
  auto calc = newCalculator(CLSID_ExpSmothingCalc);
  ASSERT_TRUE(calc);
  auto trend = makeTrend({1, 2, 4}, {0, 10, 20});
  auto params = makeFloats({0, 0});
  auto at = makeTime(kStart);
  IFloatTrend* t = nullptr;
  IFloatScalar* s = nullptr;
  IFloatArray* a = nullptr;
  // An arbitrary starting value that shows whether the refused Forecast writes its limit.
  LONG limit = 99;
  EXPECT_EQ(calc->Calculate(trend.get(), params.get(), 2, &t), E_NOTIMPL);
  EXPECT_EQ(calc->Forecast(1, 1, 1, 5, 0, &limit, &t, 0), E_NOTIMPL);
  EXPECT_EQ(calc->ValueAt(1, 1, at.get(), &s, 0), E_NOTIMPL);
  EXPECT_EQ(calc->TimeToLevel(0, 1, &a), E_NOTIMPL);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(limit, 99);
  // The refused calls must not have altered the input trend either.
  EXPECT_EQ(trend->GetCount(), 3u);
}

}  // namespace
}  // namespace curvemath_test
