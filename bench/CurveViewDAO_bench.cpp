// The trend data access objects at size:
// - PrepareTrendSets of 4 sources x 100,000 archived samples against reading the same samples
//   through the trend storage's iterator alone (goal: within 2x, same run);
// - GetTree of a machine model of 1,000 and 10,000 objects (goal: the larger at most 12x).
#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "ValueObjects/ValueObjects.h"
#include "curveviewdao.h"
#include "qx/fakes/container.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxdao/evdata.h"
#include "qxdao/testing/fakestorage.h"
#include "trendfakes.h"

namespace {

namespace fs = std::filesystem;
using namespace curvetest;

// Measures preparing a trend family from four archived sources, reading the same samples through
// the iterators alone, and building the tree of a machine model at four sizes. The first two use
// the same Family fixture and count the same items, so their rates compare directly. The access
// objects are created here with new and are given their container and bound object before the
// first call. Fixtures and models are built outside the timed loops, once setUpOnce has registered
// the components.
constexpr int kSamples = 100000;
constexpr int kSources = 4;

// Registers the components in the listed order and stops at the first that fails. The result is
// kept for the process, so one failure skips all the benchmarks here.
bool setUpOnce() {
  static const bool ok = [] {
    qxbench::benchHome("curveviewdao");
    // The trend family objects are the real ones of TrendSets, the tree nodes those of StoreObjectPickerDO.
    for (const char* c :
         {"ZeltValueObjects", "ValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "TrendSets", "StoreObjectPickerDO"})
      if (!qxbench::registerComponent(c)) return false;
    return true;
  }();
  return ok;
}

struct Family {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  // Entry i of sources and entry i of ids belong to the same child: the preparation is given the
  // ids, the plain read goes straight to the sources.
  std::vector<qx::ComPtr<Source>> sources;
  std::vector<OBJID> ids;
  qx::ComPtr<qx::dao::testing::FakeDataStorage> bound;

  Family() {
    container->setGlobal(CLSID_RefData, qx::makeObject<AllUnits>().get());
    OBJID point = container->add(container->root(), u"P", CLSID_PointNode);
    bound = qx::dao::testing::FakeDataStorage::create(container.get(), point);
    // Sized by kSources, so a larger count would fill the extra entries with unit 0 and a smaller
    // one would not compile.
    const LONG units[kSources] = {101, 300, 501, 502};
    for (int s = 0; s < kSources; ++s) {
      OBJID id = container->add(point, u"s" + std::u16string(1, static_cast<char16_t>(u'0' + s)), CLSID_RetentionParam);
      container->setTag(id, static_cast<DWORD>(s + 1));
      auto source = curvetest::unitSource(static_cast<ULONG>(units[s]), kSamples);
      container->setInstance(id, static_cast<IDataStorage*>(source.get()));
      sources.push_back(source);
      ids.push_back(id);
    }
  }
};

void BM_PrepareTrendSets(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not installed");
  Family f;
  qx::dao::MessageModules modules{std::vector<std::u16string>{}};
  // The context holds just the address of modules, which is therefore declared first and outlives
  // both the context and the dao.
  CurveViewServerContext context{1033, 1033, &modules};
  auto dao = qx::ComPtr<TQXPL_TrendSetsPreparationDAO>::attach(new TQXPL_TrendSetsPreparationDAO(nullptr, context));
  dao->SetContainer(f.container.get());
  dao->SetObject(f.bound.get());
  const qx::ComPtr<IZeltCommon_ObjectRefArray> trends = curvetest::sourceList(f.ids);
  for (auto _ : state) {
    // Both results are released at the end of each pass, so freeing the family is included in the
    // time.
    qx::ComPtr<IIntArray> bands;
    qx::ComPtr<ITrendSets> family;
    if (dao->PrepareTrendSets(1, u"F", trends.get(), bands.put(), IID_ITrendSets, family.put_void()) != S_OK)
      return state.SkipWithError("PrepareTrendSets failed");
    benchmark::DoNotOptimize(family.get());
  }
  state.SetItemsProcessed(state.iterations() * kSources * kSamples);
}
BENCHMARK(BM_PrepareTrendSets)->Unit(benchmark::kMillisecond);

// The same samples read through each source's iterator, each value and time taken once.
void BM_IteratorAlone(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not installed");
  Family f;
  // Made once and passed to OpenTrend with nothing added to it.
  qx::ComPtr<IObjectSet> filter;
  CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, filter.put_void());
  for (auto _ : state) {
    double sum = 0;
    for (auto& s : f.sources) {
      // A fresh iterator is opened for each source in every pass, as the loop below runs the
      // previous one to its end. Opening is therefore timed too.
      qx::ComPtr<ITrendDataIterator> it;
      s->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void());
      for (;;) {
        qx::ComPtr<IObjectArray> batch;
        // Any result but S_OK ends the source. At 128 members a batch, 100,000 samples need at
        // least 782 batches.
        if (it->Next(128, IID_IObjectArray, batch.put_void()) != S_OK) break;
        for (DWORD i = 0; i < batch->GetCount(); ++i) {
          qx::ComPtr<ITimeScalar> t;
          qx::ComPtr<IFloatScalar> v;
          batch->GetMember(i, &IID_IDbTime, IID_ITimeScalar, t.put_void());
          batch->GetMember(i, &IID_IDbParamData, IID_IFloatScalar, v.put_void());
          // The low bit of the time adds 0 or 1, which makes the sum depend on both reads.
          // DoNotOptimize below then keeps the compiler from dropping the work.
          sum += static_cast<double>(t->GetValue() & 1) + v->GetValue();
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSources * kSamples);
}
BENCHMARK(BM_IteratorAlone)->Unit(benchmark::kMillisecond);

// A machine model of n objects: element models of points with two bands of two phases each.
void BM_GetTree(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not installed");
  const int n = static_cast<int>(state.range(0));
  auto container = qx::fakes::FakeContainer::create();
  OBJID model = container->add(container->root(), u"Model", CLSID_MachineModelNode);
  // The model itself is the first object counted.
  int made = 1;
  // Every level tests made < n, so the count stops at exactly n, even in mid-element. A full
  // element is 1 + 10 x (1 + 2 x 3) = 71 objects. For n = 1000 the model and 14 full elements give
  // 995, and the last five are an element, a point, a band and two phases.
  for (int e = 0; made < n; ++e) {
    OBJID element = container->add(model, u"E" + qx::toUtf16(std::to_string(e)), CLSID_ElemModelNode);
    ++made;
    for (int p = 0; p < 10 && made < n; ++p) {
      OBJID point = container->add(element, u"P" + qx::toUtf16(std::to_string(p)), CLSID_PointNode);
      ++made;
      for (int b = 0; b < 2 && made < n; ++b) {
        OBJID band = container->add(point, u"B" + qx::toUtf16(std::to_string(b)), CLSID_CalcBand);
        ++made;
        for (int ph = 0; ph < 2 && made < n; ++ph, ++made)
          container->add(band, u"Ph" + qx::toUtf16(std::to_string(ph)), CLSID_CalcPhase);
      }
    }
  }
  auto bound = qx::dao::testing::FakeDataStorage::create(container.get(), model);
  auto dao = qx::ComPtr<TQXPL_TrendsTreeDAO>::attach(new TQXPL_TrendsTreeDAO(nullptr));
  dao->SetContainer(container.get());
  dao->SetObject(bound.get());
  for (auto _ : state) {
    qx::ComPtr<IUnknown> root;
    if (dao->GetTree(nullptr, root.put()) != S_OK) return state.SkipWithError("GetTree failed");
    benchmark::DoNotOptimize(root.get());
  }
  state.SetComplexityN(n);
}
// The four sizes let the library fit the times to a linear cost and report how far they stray from
// it. The sizes 1000 and 10000 are the pair the goal compares.
BENCHMARK(BM_GetTree)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
