// Selection trees at size:
//   - GetSelectorTree of a machine model of 1,000 and 10,000 objects (element models of ten points,
//     each point with a waveform and its band, a spectrum and a parameter), goal: the larger at
//     most 12x the smaller ("x_1000" on the 10,000 case);
//   - a tree of 1,000 and 10,000 nodes with their node data marshalled by value and read back
//     (CoMarshalInterface, CoUnmarshalInterface), goal: the larger at most 12x the smaller.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "FormulaObjectsSup/formulaobjectssup.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fosup.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/server.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxplatform.h"
#include "sopdo.h"

using qx::ComPtr;

namespace {

// Registers the needed classes in this process, builds a tree outside the timed loop, then repeats
// one operation on it: a selector tree query against a fake container, or a marshal and unmarshal
// round trip through a memory stream. The query reaches its container through two minimal COM
// objects, NoClasses and Bound. The two sizes of each benchmark are linked by an atomic: the 1,000
// case stores its mean time and the 10,000 case divides by it, so the ratio needs the smaller case
// to run first in the same process.
void registerTable(std::span<const tagFactoryData> table) {
  for (const tagFactoryData& e : table) {
    ComPtr<IUnknown> factory;
    qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// The benchmark library may call a benchmark function several times per size, so the flag keeps
// the classes from being registered again on each call.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, so the module outlives the lambda while its class objects stay registered.
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    for (const qx::ServerClass& c : values.classes()) {
      ComPtr<IUnknown> factory;
      values.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      // The cookie is not kept: the registration lasts as long as the process.
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    registerTable(sopdo::classTable());
    registerTable(fosup::classTable());
    zvo::registerValueObjectClasses();
    sopdo::registerValueObjectClasses();
  });
}

using Clock = std::chrono::steady_clock;
// Call it after the loop, when iterations() holds the full count. It is plain wall-clock time: 10
// iterations in 50 ms give 5,000,000 ns.
double perIteration(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

// An empty class table: the icons come from the objects' second names.
class NoClasses final : public qx::ComObject<NoClasses, IClassEnumerator> {
 public:
  HRESULT EnumClasses(DWORD, ENUMCLASSDATA_tag* p) override {
    *p = {};
    return S_OK;
  }
  HRESULT EnumCategories(DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumClassesOfCategory(REFGUID, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewers(DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetClassViewers(REFCLSID, const GUID*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClassInfo(REFGUID, DWORD, CLASSINFO_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewersOfClass(REFCLSID, DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT GetClassByName(LPCWSTR, GUID*) override { return E_NOTIMPL; }
};

// The object the query is bound to. It reports a single row with nothing but its id filled in, so
// id has to be set before the query runs.
class Bound final : public qx::ComObject<Bound, IUnknownContainerObject> {
 public:
  OBJID id{};
  HRESULT GetObjectInfo(DWORD mask, OBJINFO_tag* p) override {
    qx::ObjInfoRow row;
    row.id = id;
    return qx::fillObjInfo({&row, 1}, mask, p);
  }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_INVALIDARG; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }
};

// ---- GetSelectorTree ----

std::atomic<double> g_tree1000Ns{0};

void BM_GetSelectorTree(benchmark::State& state) {
  registerOnce();
  const int objects = static_cast<int>(state.range(0));
  auto container = qx::fakes::FakeContainer::create();
  container->setClassEnumerator(static_cast<IClassEnumerator*>(qx::makeObject<NoClasses>().get()));
  const OBJID machine = container->add(container->root(), u"Machine", CLSID_MachineModelNode);
  // The machine is counted already; the container's root is not.
  int made = 1;
  for (int e = 0; made < objects; ++e) {
    // The letter repeats after 26 elements, so element 26 is "Element A" again and names are not
    // unique among siblings.
    const OBJID element = container->add(machine, u"Element " + std::u16string(1, u'A' + e % 26), CLSID_ElemModelNode);
    ++made;
    // A point brings five objects, so a full element counts 1 + 10 * 5 = 51. The limit is checked
    // only before each point, so the total can pass it by up to four: for 1,000, 19 full elements
    // reach 970, the 20th makes 971 and six points end at 1,001.
    for (int p = 0; p < 10 && made < objects; ++p, made += 5) {
      const OBJID point = container->add(element, u"Point", CLSID_PointNode);
      container->setNote(point, u",ICON_POINTNODE");
      const OBJID wave = container->add(point, u"Wave", CLSID_RetentionWave);
      container->add(wave, u"Band", CLSID_CalcBand);
      container->add(point, u"Spectrum", CLSID_RetentionSpectrum);
      container->add(point, u"Overall", CLSID_RetentionParam);
    }
  }
  auto bound = qx::makeObject<Bound>();
  bound->id = machine;
  ComPtr<IAgregateableObjectConfig> config;
  CoCreateInstance(CLSID_MonitoringFormulasTreeDAO, nullptr, CLSCTX_INPROC_SERVER, IID_IAgregateableObjectConfig,
                   config.put_void());
  ComPtr<IMonitoringFormulasTreeDAO> dao;
  // The result of the creation shows in config being null, which is tested first because the later
  // calls go through it. The container and object are set before the tree interface is asked for.
  if (!config || FAILED(config->SetContainer(container.get())) || FAILED(config->SetObject(bound.get())) ||
      FAILED(config->QueryInterface(IID_IMonitoringFormulasTreeDAO, dao.put_void()))) {
    state.SkipWithError("binding failed");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    // Released at the end of each iteration, so freeing the tree is part of the measured time.
    ComPtr<IUnknown> root;
    if (FAILED(dao->GetSelectorTree(IID_IUnknown, root.put_void()))) {
      state.SkipWithError("GetSelectorTree failed");
      return;
    }
    benchmark::DoNotOptimize(root.get());
  }
  const double ns = perIteration(state, start);
  // Later calls with more iterations overwrite the value, so the last run of the 1,000 case is the
  // one compared.
  if (objects == 1000) g_tree1000Ns = ns;
  // Left out when the 1,000 case has not run, for example under a filter, which also avoids
  // dividing by zero. Means of 2 ms and 22 ms give 11.
  if (objects == 10000 && g_tree1000Ns > 0) state.counters["x_1000"] = ns / g_tree1000Ns;
}
// The order of the arguments matters: 1,000 has to come before 10,000 for the ratio.
BENCHMARK(BM_GetSelectorTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- a tree by value ----

std::atomic<double> g_copy1000Ns{0};

void BM_TreeByValue(benchmark::State& state) {
  registerOnce();
  const int nodes = static_cast<int>(state.range(0));
  ComPtr<ISelectorTreeNode> root;
  CoCreateInstance(CLSID_CSelectorTreeNode_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ISelectorTreeNode,
                   root.put_void());
  if (!root) {
    state.SkipWithError("no node");
    return;
  }
  // root -> groups of ten leaves
  int made = 1;
  // A group and its nine leaves count ten nodes, and both loops stop exactly at the limit. For
  // 1,000, the root and 99 full groups make 991, and the last group gets eight leaves.
  while (made < nodes) {
    ComPtr<ISelectorTreeNode> group;
    root->createChild(group.put());
    ++made;
    for (int i = 0; i < 9 && made < nodes; ++i, ++made) {
      ComPtr<ISelectorTreeNode> leaf;
      group->createChild(leaf.put());
      ComPtr<ISelectorObjectInfo> info;
      CoCreateInstance(CLSID_CSelectorObjectInfo_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ISelectorObjectInfo,
                       info.put_void());
      info->setDisplayName(u"Overall velocity");
      info->setIconName(u"ICON_PARAM");
      // Only leaves carry node data; the root and the groups go through the copy without any.
      leaf->setNodeData(info.get());
      leaf->setAllowSelect(1);
    }
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IStream> stm;
    // TRUE frees the memory together with the stream, so no iteration leaves its buffer behind.
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    // The different-machine context rules out relying on memory shared with the reader. A normal
    // packet is meant to be unmarshalled once, so each iteration writes its own.
    HRESULT hr = CoMarshalInterface(stm.get(), IID_ISelectorTreeNode, root.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                                    MSHLFLAGS_NORMAL);
    // Writing leaves the position behind the packet, so without the rewind the read would start at
    // its end.
    if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ComPtr<ISelectorTreeNode> copy;
    if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm.get(), IID_ISelectorTreeNode, copy.put_void());
    if (FAILED(hr)) {
      state.SkipWithError("copy failed");
      return;
    }
    benchmark::DoNotOptimize(copy.get());
  }
  // Covers writing, reading and also releasing the copy and the stream, which happens inside the
  // loop body.
  const double ns = perIteration(state, start);
  if (nodes == 1000) g_copy1000Ns = ns;
  if (nodes == 10000 && g_copy1000Ns > 0) state.counters["x_1000"] = ns / g_copy1000Ns;
}
BENCHMARK(BM_TreeByValue)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
