// The formula script host against the automation calls it makes, in the same run:
// - a loop summing a 65,536-element DoubleParamArray, For i = 0 To X.count - 1 : s = s + X(i) :
//   Next, against 65,536 IDispatch::Invoke calls of `item` from C++ (goal: x_invoke <= 3);
// - one unchanged one-line formula over ten parameters executed again and again, against invoking
//   the ten `value` members from C++ as often (goal: x_invoke <= 3; a parsed text is not parsed
//   again).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "engine.h"
#include "params.h"
#include "qx/text.h"

namespace {

// Searches the parameter library's class table for the class id and has the matching entry create
// the object with interface I. An id that is not in the table gives an empty pointer.
template <class I>
qx::ComPtr<I> makeParam(REFCLSID clsid) {
  for (const qx::ServerClass& c : zao::serverClasses())
    if (*c.clsid == clsid) {
      qx::ComPtr<I> p;
      c.create(nullptr, QX_UUIDOF(I), p.put_void());
      return p;
    }
  return {};
}

// A host ready to run: the parameter library registered (its type library key and classes).
qx::ComPtr<IQXScriptEngineMgr> makeHost() {
  // The outcome is kept for the whole process: registration is tried once, and after a failure
  // each later call returns an empty host without trying again.
  static const bool registered = [] {
    qxbench::benchHome("qxscriptengine");
    return qxbench::registerComponent("ZeltDict_AutomationObjects");
  }();
  if (!registered) return {};
  qx::ComPtr<IQXScriptEngineMgr> host;
  // Takes the first entry of the class table, so the script host has to stay at index 0.
  qxse::serverClasses()[0].create(nullptr, IID_IQXScriptEngineMgr, host.put_void());
  if (host && host->Initialize(LIBID_ZeltDict_AutomationObjectsLib, 1, 0, 1033) != S_OK) return {};
  return host;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ArrayLoop(benchmark::State& state) {
  constexpr LONG kCount = 65'536;
  auto host = makeHost();
  auto x = makeParam<IDoubleParamArray>(CLSID_DoubleParamArray);
  auto result = makeParam<IDoubleParam>(CLSID_DoubleParam);
  if (!host || !x || !result) return state.SkipWithError("set-up failed");
  x->alloc(kCount);
  // Element i holds i * 0.5, so both sides sum to 0.5 * 65,535 * 65,536 / 2 = 1,073,725,440, which
  // a double holds exactly.
  for (LONG i = 0; i < kCount; ++i) x->set(i, i * 0.5);
  // Two further interfaces of the same host: one makes parameters known to the script by name, the
  // other executes text.
  qx::ComPtr<IQXScriptSiteMgr> site = host.query<IQXScriptSiteMgr>();
  qx::ComPtr<IQXScriptEngineControl> control = host.query<IQXScriptEngineControl>();
  qx::Bstr nx(u"X"), nr(u"Result");
  // The names given here are the ones the script text uses; both objects must be added before the
  // first Execute.
  site->AddParam(nx.get(), CLSID_DoubleParamArray, x.get());
  site->AddParam(nr.get(), CLSID_DoubleParam, result.get());
  qx::Bstr text(u"For i = 0 To X.count - 1 : s = s + X(i) : Next : Result = s");
  qx::ComPtr<IDispatch> xd = x.query<IDispatch>();
  std::chrono::steady_clock::duration ours{}, reference{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (control->Execute(text.get(), 0xFFFFFFFFu) != S_OK) return state.SkipWithError("Execute failed");
    auto t1 = std::chrono::steady_clock::now();
    double s = 0;
    for (LONG i = 0; i < kCount; ++i) {
      VARIANT arg;
      VariantInit(&arg);
      arg.vt = VT_I4;
      arg.lVal = i;
      VARIANT r;
      VariantInit(&r);
      // DISPID_VALUE addresses the default member, which is what X(i) means in the script. Both
      // flags are passed because that syntax does not tell a method from a property read.
      qx::dispCall(xd.get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {arg}, &r);
      // Reads the double straight from the result, which relies on the default member answering
      // with a VT_R8 value.
      s += r.dblVal;
    }
    // Marks the sum as used, so that the compiler cannot drop the reference loop's arithmetic.
    benchmark::DoNotOptimize(s);
    auto t2 = std::chrono::steady_clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
  }
  // Both sides did the same number of element reads, so the plain quotient of the times compares
  // them: 6 ms against 3 ms gives 2.
  state.counters["x_invoke"] = seconds(ours) / seconds(reference);
}
BENCHMARK(BM_ArrayLoop)->Unit(benchmark::kMillisecond);

void BM_OneLineFormula(benchmark::State& state) {
  constexpr int kCalls = 10'000;
  auto host = makeHost();
  auto result = makeParam<IDoubleParam>(CLSID_DoubleParam);
  if (!host || !result) return state.SkipWithError("set-up failed");
  qx::ComPtr<IQXScriptSiteMgr> site = host.query<IQXScriptSiteMgr>();
  qx::ComPtr<IQXScriptEngineControl> control = host.query<IQXScriptEngineControl>();
  std::vector<qx::ComPtr<IDispatch>> params;
  std::u16string formula = u"Result = ";
  // Builds "Result = P0 + P1 + ... + P9" while adding the parameters under those names. Parameter
  // k holds k, so the formula gives 45.
  for (int k = 0; k < 10; ++k) {
    auto p = makeParam<IDoubleParam>(CLSID_DoubleParam);
    p->put_value(k);
    const std::u16string name = u"P" + qx::toUtf16(std::to_string(k));
    qx::Bstr b(name.c_str());
    site->AddParam(b.get(), CLSID_DoubleParam, p.get());
    // The reference loop calls the very objects the formula reads, through their IDispatch, so
    // both sides reach the same implementation.
    params.push_back(p.query<IDispatch>());
    formula += (k ? u" + " : u"") + name;
  }
  qx::Bstr nr(u"Result");
  site->AddParam(nr.get(), CLSID_DoubleParam, result.get());
  // Made once and passed unchanged to each Execute; text that varied between calls would bring
  // parsing into the measurement.
  qx::Bstr text(formula.c_str());
  std::chrono::steady_clock::duration ours{}, reference{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i)
      if (control->Execute(text.get(), 0xFFFFFFFFu) != S_OK) return state.SkipWithError("Execute failed");
    auto t1 = std::chrono::steady_clock::now();
    double s = 0;
    // Each pass stands for one execution of the formula: ten reads, so 100,000 calls per iteration
    // against 10,000 executions.
    for (int i = 0; i < kCalls; ++i) {
      for (const auto& p : params) {
        VARIANT r;
        VariantInit(&r);
        qx::dispCall(p.get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r);
        s += r.dblVal;
      }
    }
    benchmark::DoNotOptimize(s);
    auto t2 = std::chrono::steady_clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
  }
  state.counters["x_invoke"] = seconds(ours) / seconds(reference);
}
BENCHMARK(BM_OneLineFormula)->Unit(benchmark::kMillisecond);

}  // namespace
