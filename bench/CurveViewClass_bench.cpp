// The trend family class at size: GetTrendSets of a family of 32 parameters x 100,000 archived
// samples against the trend set preparation called directly for the same references (goal: within
// 1.2x, same run).
#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qx/server.h"
#include "qxbasecf/classdll.h"
#include "qxdao/curveview.h"
#include "qxdao/testing/fakestorage.h"
#include "trendfakes.h"
#include "trendsfamily.h"

namespace {

using namespace curvetest;

// Times a family object's GetTrendSets against the trend set preparation called directly on the
// same references, so the ratio shows what the family adds. Both cases first have setUpOnce
// register the component libraries, then build a Family outside the timed loop. That fixture fills
// a fake container with a model and its tagged sources, makes the family object through the class
// DLL's factory and hands it the references. Both cases count sources times samples as items, so
// their rates compare directly.
constexpr int kSamples = 100000;
constexpr int kSources = 32;

// The static initialiser runs once per process and its result is kept, so after a failed
// registration both benchmarks are skipped without a second attempt.
bool setUpOnce() {
  static const bool ok = [] {
    qxbench::benchHome("curveviewclass");
    // Registered by the registration program, as the installation registers them.
    const std::filesystem::path lib = qx::installDir() / "lib";
    std::string command = (qx::installDir() / "bin" / "qxregsvr").string() + " -s " + (lib / "libqxbasecf.so").string();
    for (const char* c : {"ZeltValueObjects", "ValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "QX_CurveViewDO",
                          "ZeltErrorInfo", "TrendSets", "StoreObjectPickerDO", "CurveViewDAO"})
      command += " " + (lib / "qx" / (std::string(c) + ".so")).string();
    // Only standard output is discarded, so error text from the program still reaches the console.
    return std::system((command + " > /dev/null").c_str()) == 0;
  }();
  return ok;
}

// A machine model with 32 parameters of four units, each of 100,000 samples, and a family of them.
struct Family {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  std::vector<qx::ComPtr<Source>> sources;
  std::vector<OBJID> ids;
  qx::ComPtr<qx::dao::testing::FakeDataStorage> model;
  IBaseClassDll* dll = nullptr;
  qx::ComPtr<IUnknown> family;

  Family() {
    container->setGlobal(CLSID_RefData, qx::makeObject<AllUnits>().get());
    const OBJID m = container->add(container->root(), u"Model", CLSID_MachineModelNode);
    model = qx::dao::testing::FakeDataStorage::create(container.get(), m);
    container->setInstance(m, model->unknown());
    const LONG units[4] = {101, 300, 501, 502};
    for (int s = 0; s < kSources; ++s) {
      // One character tells the sources apart: s = 0 gives "sA" and s = 25 "sZ", and the codes
      // then run on past the letters up to s = 31.
      OBJID id = container->add(m, u"s" + std::u16string(1, static_cast<char16_t>(u'A' + s)), CLSID_RetentionParam);
      container->setTag(id, static_cast<DWORD>(s + 1));
      // The units repeat every four sources, so s = 5 takes units[1] = 300 and each unit serves 8
      // of the 32.
      auto source = curvetest::unitSource(static_cast<ULONG>(units[s % 4]), kSamples);
      container->setInstance(id, static_cast<IDataStorage*>(source.get()));
      sources.push_back(source);
      ids.push_back(id);
    }
    // The family object of the class, with its references.
    dll = IBaseClassDll_Create(nullptr, curveclass::g_classTable, 0);
    const OBJID f = container->add(m, u"Family", CLSID_TrendsFamily);
    container->setStorage(f, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    container->setStorage(f, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    qx::ComPtr<IClassObjectFactory> factory;
    // An early return leaves family null, which BM_GetTrendSets tests for. The direct case needs
    // just the model and ids, both filled by now.
    if (!dll || FAILED(dll->GetClassObject(CLSID_TrendsFamily, IID_PPV_ARGS(&factory)))) return;
    CREATEDATA_tag d{};
    d.pContainer = container.get();
    d.objid = f;
    d.parentId = m;
    d.clsid = CLSID_TrendsFamily;
    d.dwMode = F_OPEN_CREATE;
    if (FAILED(factory->CreateObject(IID_IUnknown, &d, family.put_void()))) return;
    qx::ComPtr<IObjectRefCollectionInit> init;
    family->QueryInterface(IID_IObjectRefCollectionInit, init.put_void());
    std::vector<qx::ObjRefRow> rows;
    // The rows all carry the same name, so the object id alone tells the references apart.
    for (const OBJID& id : ids) rows.push_back({u"s", u"", 0, id});
    OBJREF_COLLECTION_DATA_tag data{};
    qx::fillObjRefCollectionData(rows, true, &data);
    if (init) init->SetData(&data);
    // Freed whether or not the init interface was found, because the data was filled in either
    // case.
    qx::freeObjRefCollectionData(&data);
  }
  // The family object comes from dll's factory, so its reference is dropped before dll is deleted.
  // The sources and the model are released after this body, as members.
  ~Family() {
    family.reset();
    container.reset();
    delete dll;
  }
};

void BM_GetTrendSets(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not installed");
  Family f;
  qx::ComPtr<IQXPL_CurveView_Family> family;
  if (!f.family || FAILED(f.family->QueryInterface(IID_IQXPL_CurveView_Family, family.put_void())))
    return state.SkipWithError("no family object");
  for (auto _ : state) {
    // Declared inside the loop, so releasing the finished trend sets counts as part of each
    // iteration, as it does in the direct case.
    qx::ComPtr<IUnknown> made;
    const HRESULT hr = family->GetTrendSets(made.put());
    if (hr != S_OK) return state.SkipWithError(("GetTrendSets failed " + std::to_string(hr)).c_str());
    benchmark::DoNotOptimize(made.get());
  }
  // 32 sources x 100,000 samples make 3,200,000 items an iteration.
  state.SetItemsProcessed(state.iterations() * kSources * kSamples);
}
BENCHMARK(BM_GetTrendSets)->Unit(benchmark::kMillisecond);

// The preparation itself, bound and called as the family calls it, with the same references.
void BM_PrepareTrendSetsDirectly(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not installed");
  Family f;
  qx::ComPtr<IQXPL_RazAdid_TrendSetsPreparation> dao;
  // Fetched once before the loop, so the lookup is not part of the direct time.
  if (FAILED(f.model->GetObjectInterface(CLSID_FamilyDAO, IID_IQXPL_RazAdid_TrendSetsPreparation, dao.put_void())))
    return state.SkipWithError("no preparation");
  const qx::ComPtr<IZeltCommon_ObjectRefArray> trends = curvetest::sourceList(f.ids);
  for (auto _ : state) {
    qx::ComPtr<IIntArray> bands;
    qx::ComPtr<IUnknown> family;
    if (dao->PrepareTrendSets(0, u"Family", trends.get(), bands.put(), IID_IUnknown, family.put_void()) != S_OK)
      return state.SkipWithError("PrepareTrendSets failed");
    benchmark::DoNotOptimize(family.get());
  }
  state.SetItemsProcessed(state.iterations() * kSources * kSamples);
}
BENCHMARK(BM_PrepareTrendSetsDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
