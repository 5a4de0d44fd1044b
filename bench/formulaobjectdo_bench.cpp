// Formula data objects through memory streams:
//   - a settings object with 1,000 variables written (WriteStream) and read back (ReadStream into
//     a new object), goal at most 12x the cost of one with 100 ("x_100" on the 1,000 case);
//   - a parameter with its three regions and 20 variables marshalled by value and back
//     (CoMarshalInterface, CoUnmarshalInterface), goal within 5x of writing and reading the same
//     members with the member helpers alone ("x_helpers").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fodo.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/oleauto.h"
#include "qx/server.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

// Makes the value object and formula classes available to CoCreateInstance. Each benchmark that
// creates such objects calls it first; call_once makes the later calls do nothing, also when the
// library runs a benchmark function several times.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, because the registered class objects stay in use after this lambda has returned.
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    for (const qx::ServerClass& c : values.classes()) {
      ComPtr<IUnknown> factory;
      values.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    const auto table = fodo::classTable();
    for (const tagFactoryData& e : table) {
      ComPtr<IUnknown> factory;
      qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    zvo::registerValueObjectClasses();
    fodo::registerValueObjectClasses();
  });
}

// Takes the interface id from the template argument, so the id and the pointer type can't
// disagree. The pointer is null if creation fails.
template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

// The null handle lets the stream allocate its own memory, and TRUE frees that memory with the
// last release of the stream.
ComPtr<IStream> memoryStream() {
  ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, s.put());
  return s;
}

// Moves the position only and doesn't shorten the stream, so each iteration overwrites the bytes
// of the one before instead of growing the memory.
HRESULT rewind(IStream* s) { return s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); }

using Clock = std::chrono::steady_clock;
// Wall time in nanoseconds since start, divided by the iterations; 2 ms over 1,000 iterations
// gives 2,000. Call it after the loop, when the iteration count is complete.
double perIteration(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

// ---- settings with n variables ----

std::atomic<double> g_settings100Ns{0};

void BM_SettingsWriteRead(benchmark::State& state) {
  registerOnce();
  const auto n = static_cast<ULONG>(state.range(0));
  auto settings = make<IFormulaObject_Settings>(CLSID_CFormulaObject_Settings_DO_Impl);
  settings->SetName(u"Calculated parameter");
  settings->SetFormula(u"sqrt(x1*x1 + x2*x2)");
  auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  // All variables carry the same texts, so the amount of data grows evenly with n and the ratio of
  // the two cases shows how the cost scales.
  for (ULONG i = 0; i < n; ++i) {
    auto v = make<IFormulaObject_Variable>(CLSID_CFormulaObject_Variable_DO_Impl);
    v->SetName(u"x1");
    v->SetComment(u"overall level, velocity");
    list->Add(v.get());
  }
  settings->SetVariables(list.get());
  ComPtr<IMarshaledObject> source;
  settings->QueryInterface(IID_IMarshaledObject, source.put_void());
  ComPtr<IStream> stm = memoryStream();
  auto start = Clock::now();
  for (auto _ : state) {
    rewind(stm.get());
    HRESULT hr = source->WriteStream(stm.get());
    rewind(stm.get());
    // A new object for every iteration, as reading back needs one; its creation and release are
    // therefore part of the measured time.
    auto copy = make<IMarshaledObject>(CLSID_CFormulaObject_Settings_DO_Impl);
    if (SUCCEEDED(hr)) hr = copy->ReadStream(stm.get());
    if (FAILED(hr)) {
      state.SkipWithError("write or read failed");
      return;
    }
    benchmark::DoNotOptimize(copy.get());
  }
  const double ns = perIteration(state, start);
  // The case with 100 leaves its time for the case with 1,000. If it was filtered out, the value
  // is still 0 and no x_100 appears. For example, 50 us and 480 us give 9.6, within the goal of
  // 12.
  if (n == 100) g_settings100Ns = ns;
  if (n == 1000 && g_settings100Ns > 0) state.counters["x_100"] = ns / g_settings100Ns;
}
// The order of the arguments matters: 100 has to run before 1,000.
BENCHMARK(BM_SettingsWriteRead)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- the parameter and the same members with the helpers alone ----

constexpr int kVariables = 20;
// Set by BM_ParamMembersWithHelpers and read by BM_ParamByValue; 0 means that the helpers have not
// been measured.
std::atomic<double> g_helpersNs{0};

// The members of a parameter with three regions and 20 variables as plain fields.
struct Region {
  OBJID id = INVALID_OBJID;
  LONG state = 1;
  uint32_t values[4] = {};
  LONG flags[4] = {};
  uint32_t mask = 0;
  // How many entries of values and of flags take part: 4 in the first region, 2 in the other two,
  // as the benchmark sets them.
  int n = 4;
};
struct Variable {
  OBJID id = INVALID_OBJID;
  LONG state = 1, objectFlag = 0;
  qx::Bstr name{u"x1"}, comment{u"overall level, velocity"};
  LONG number = 1, type = 0, dimension = 0;
  qx::Bstr path{u"Plant/Machine/Point"}, source{u"Overall"};
  LONG flags[7] = {};
};
struct Param {
  OBJID id = INVALID_OBJID;
  LONG state = 1, unit = 0;
  qx::Bstr name{u"Calculated parameter"}, formula{u"sqrt(x1*x1 + x2*x2)"}, comment, display;
  Region regions[3];
  Variable variables[kVariables];
  LONG flags[9] = {};
};

template <class T>
void addValue(std::vector<std::unique_ptr<CMarshalHelper>>& m, T& v) {
  m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<T>>(v));
}

// The order of the pushes is the layout in the stream. Writing and reading both build their list
// here, so the two match as long as each region has the same n on both sides. The benchmark's
// parameter gives 381 helpers: 16 for its own members, 11 + 7 + 7 for the regions and 20 x 17 for
// the variables.
void helpersOf(Param& p, std::vector<std::unique_ptr<CMarshalHelper>>& m) {
  m.push_back(std::make_unique<CMarshalHelperRecordT<OBJID>>(p.id));
  addValue(m, p.state);
  m.push_back(std::make_unique<CMarshalHelperBStrT>(p.name));
  addValue(m, p.unit);
  m.push_back(std::make_unique<CMarshalHelperBStrT>(p.formula));
  for (Region& r : p.regions) {
    m.push_back(std::make_unique<CMarshalHelperRecordT<OBJID>>(r.id));
    addValue(m, r.state);
    for (int i = 0; i < r.n; ++i) addValue(m, r.values[i]);
    for (int i = 0; i < r.n; ++i) addValue(m, r.flags[i]);
    addValue(m, r.mask);
  }
  for (Variable& v : p.variables) {
    m.push_back(std::make_unique<CMarshalHelperRecordT<OBJID>>(v.id));
    addValue(m, v.state);
    addValue(m, v.objectFlag);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(v.name));
    addValue(m, v.number);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(v.comment));
    addValue(m, v.type);
    addValue(m, v.dimension);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(v.path));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(v.source));
    for (LONG& f : v.flags) addValue(m, f);
  }
  m.push_back(std::make_unique<CMarshalHelperBStrT>(p.comment));
  m.push_back(std::make_unique<CMarshalHelperBStrT>(p.display));
  for (LONG& f : p.flags) addValue(m, f);
}

void BM_ParamMembersWithHelpers(benchmark::State& state) {
  Param from;
  // Has to come before helpersOf, which reads n to decide how many helpers a region gets.
  from.regions[1].n = from.regions[2].n = 2;
  ComPtr<IStream> stm = memoryStream();
  auto start = Clock::now();
  for (auto _ : state) {
    // Both lists are built anew in each iteration, so making the helpers counts towards the
    // reference time.
    std::vector<std::unique_ptr<CMarshalHelper>> out, in;
    helpersOf(from, out);
    rewind(stm.get());
    HRESULT hr = S_OK;
    // After the first failure the remaining helpers are skipped and hr keeps that error; the
    // reading loop below carries on with the same hr.
    for (auto& h : out)
      if (SUCCEEDED(hr)) hr = h->Write(stm.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
    rewind(stm.get());
    auto to = std::make_unique<Param>();
    // Must repeat the counts of the written parameter. With the default of 4, the reading list
    // would have 8 helpers more, and everything after the second region's second value would be
    // read from the wrong place.
    to->regions[1].n = to->regions[2].n = 2;
    helpersOf(*to, in);
    for (auto& h : in)
      if (SUCCEEDED(hr)) hr = h->Read(stm.get());
    if (FAILED(hr)) {
      state.SkipWithError("helpers failed");
      return;
    }
    benchmark::DoNotOptimize(to.get());
  }
  // The library may run this function several times while it looks for an iteration count; the
  // last run's value is the one that stays.
  g_helpersNs = perIteration(state, start);
}
BENCHMARK(BM_ParamMembersWithHelpers)->Unit(benchmark::kMicrosecond);

// Builds a parameter with the same variable count and main texts as the plain Param, then times
// the full round trip through COM marshalling.
void BM_ParamByValue(benchmark::State& state) {
  registerOnce();
  auto param = make<IFormulaObjectsEdit_Param>(CLSID_CFormulaObject_EditParam_Impl);
  param->SetName(u"Calculated parameter");
  param->SetFormula(u"sqrt(x1*x1 + x2*x2)");
  auto abs = make<IFormulaObjectsEdit_AbsLevelRegion>(CLSID_CFormulaObject_AbsLevelRegion_Impl);
  abs->SetHighAlarmLevel(5);
  param->SetAbsLevelRegion(abs.get());
  // The temporary ComPtr lives until the end of the statement, so the raw pointer is valid
  // throughout the call.
  param->SetAbsDiffRegion(make<IUnknown>(CLSID_CFormulaObject_AbsDiffRegion_Impl).get());
  param->SetRelDiffRegion(make<IUnknown>(CLSID_CFormulaObject_RelDiffRegion_Impl).get());
  auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  for (int i = 0; i < kVariables; ++i) {
    auto v = make<IFormulaObjectsEdit_Variable>(CLSID_CFormulaObject_EditVariable_Impl);
    v->SetName(u"x1");
    v->SetComment(u"overall level, velocity");
    v->SetSourcePath(u"Plant/Machine/Point");
    v->SetSourceName(u"Overall");
    list->Add(v.get());
  }
  param->SetVariables(list.get());
  ComPtr<IStream> stm = memoryStream();
  auto start = Clock::now();
  for (auto _ : state) {
    rewind(stm.get());
    HRESULT hr = CoMarshalInterface(stm.get(), IID_IUnknown, param.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
    rewind(stm.get());
    // Declared inside the loop, so releasing the unmarshalled object is timed with the iteration.
    ComPtr<IFormulaObjectsEdit_Param> copy;
    if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm.get(), IID_IFormulaObjectsEdit_Param, copy.put_void());
    if (FAILED(hr)) {
      state.SkipWithError("round trip failed");
      return;
    }
    benchmark::DoNotOptimize(copy.get());
  }
  const double ns = perIteration(state, start);
  // Left out when the helpers did not run before, which also avoids a division by zero. 300 us
  // against 100 us would give 3, within the goal of 5.
  if (g_helpersNs > 0) state.counters["x_helpers"] = ns / g_helpersNs;
}
// Registered after BM_ParamMembersWithHelpers, because it needs that benchmark's time.
BENCHMARK(BM_ParamByValue)->Unit(benchmark::kMicrosecond);

}  // namespace
