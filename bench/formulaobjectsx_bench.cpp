// The calculated-parameter model: Init over 1,000 parameters of 5 variables
// with a selector tree of 100,000 nodes against one depth-first walk of that
// tree (the reference, same run), and one parameter edit (Begin + End) with
// 100,000 tree nodes against the same with 10,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formulaeditmodel.h"
#include "objects.h"
#include "qx/fakes/formulaedit.h"
#include "qx/server.h"
#include "qx/text.h"

namespace {

using qx::fakes::FakeEditParam;
using qx::fakes::FakeEditVariable;
using qx::fakes::FakeSelectorNode;
using qx::fakes::objidOf;

// Times a formula edit model on fake data. Each Data builds a selector tree and a parameter array
// on top of one COM registration held by setup(), and the benchmarks either pass both to the model
// or walk the tree alone. The reporter copies the times into globals as runs finish, and main
// divides them after the last run. The registration must exist before the first array is created.
struct Setup {
  qx::fakes::FormulaEditClasses classes;
  DWORD cookie = 0;
  Setup() {
    static qx::ServerModule module(zvo::serverClasses(), zvo::serverInfo());
    qx::ComPtr<IUnknown> factory;
    module.getClassObject(CLSID_ObjectRefArray, IID_IUnknown,
                          factory.put_void());
    CoRegisterClassObject(CLSID_ObjectRefArray, factory.get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
};
Setup &setup() {
  static Setup s;
  return s;
}

qx::ComPtr<IZeltCommon_ObjectRefArray2> newArray() {
  qx::ComPtr<IZeltCommon_ObjectRefArray2> a;
  CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER,
                   IID_IZeltCommon_ObjectRefArray2, a.put_void());
  return a;
}

// Parameters under a plant of points; the tree holds every parameter and
// `nodes` nodes in all.
struct Data {
  // Members are initialised in declaration order and `params` already calls CoCreateInstance, so
  // moving this line down would request the array class before it is registered.
  Setup &registered = setup(); // before the arrays below
  qx::ComPtr<IZeltCommon_ObjectRefArray2> params = newArray();
  qx::ComPtr<qx::fakes::FakeUnitTypeGroups> units =
      qx::makeObject<qx::fakes::FakeUnitTypeGroups>();
  qx::ComPtr<FakeSelectorNode> root = qx::makeObject<FakeSelectorNode>();

  Data(int paramCount, int varsEach, int nodes) {
    setup();
    units->groups = {{1, u"Relative", {{326, u"%"}}}};
    FakeSelectorNode *folder = root->add(objidOf(1), u"Parameters");
    // Counts the root and the folder; the plant makes three. The loops stop at nodes - paramCount
    // and the parameters fill the rest: for 100,000 nodes and 1,000 parameters that is 99,000,
    // reached with 9,899 full machines and one of 6 points. The difference must be at least 5, or
    // `points` stays empty and the modulo below divides by zero.
    int made = 2;
    std::vector<OBJID> points;
    FakeSelectorNode *plant = root->add(objidOf(2), u"Plant");
    ++made;
    for (int i = 0; made < nodes - paramCount; ++i) {
      FakeSelectorNode *machine =
          plant->add(objidOf(10'000'000 + i), u"Machine");
      ++made;
      for (int j = 0; j < 9 && made < nodes - paramCount; ++j, ++made) {
        points.push_back(objidOf(20'000'000 + made));
        machine->add(points.back(), u"Point");
      }
    }
    for (int i = 0; i < paramCount; ++i) {
      auto p = qx::makeObject<FakeEditParam>();
      p->objid = objidOf(100 + i);
      p->name.value = u"P" + qx::toUtf16(std::to_string(i));
      p->unit.value = 326;
      p->formula.value = u"Result = v0 + v1";
      folder->add(p->objid, p->name.value);
      auto vars = newArray();
      for (int j = 0; j < varsEach; ++j) {
        auto v = qx::makeObject<FakeEditVariable>();
        v->name.value = u"v" + qx::toUtf16(std::to_string(j));
        v->type.value = 1;
        // Hands out points in sequence: parameter 500 with 5 variables takes points 2500 to 2504.
        // The 5,000 variables need fewer than the 8,097 points of the 10,000-node tree, so no
        // point is shared at either size.
        v->objid =
            points[(static_cast<size_t>(i) * varsEach + j) % points.size()];
        vars->Add(static_cast<IFormulaObjectsEdit_Variable *>(v.get()));
      }
      p->variables.value = qx::ComPtr<IUnknown>(
          static_cast<IZeltCommon_ObjectRefArray *>(vars.get()));
      params->Add(static_cast<IFormulaObjectsEdit_Param *>(p.get()));
    }
  }
  HRESULT init(formulas::CFormulaEditModel &m) {
    return m.Init(
        1, params.get(),
        static_cast<IFormulaObjectsEdit_UnitTypeGroups *>(units.get()),
        static_cast<ISelectorTreeNode *>(root.get()), 1033);
  }
};

// One depth-first walk reading every node's identity.
size_t walk(ISelectorTreeNode *node) {
  // Starts with the node itself, so the result is the subtree's size: 1 for a point, 10 for a
  // machine with 9 points.
  size_t n = 1;
  qx::ComPtr<ISelectorObjectInfo> info;
  if (SUCCEEDED(node->getNodeData(IID_ISelectorObjectInfo, info.put_void()))) {
    OBJID id;
    info->getObjectId(&id);
    benchmark::DoNotOptimize(id);
  }
  ULONG count = 0;
  node->getCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISelectorTreeNode> child;
    node->getAt(i, IID_ISelectorTreeNode, child.put_void());
    n += walk(child.get());
  }
  return n;
}

// Zero means no time was reported, for instance because a filter left the benchmark out; main then
// skips the ratio.
double g_walk = 0, g_init = 0, g_edit10k = 0, g_edit100k = 0;

void BM_TreeWalk_100k(benchmark::State &state) {
  // The library may call this function several times to settle on an iteration count; static
  // builds the tree once for all calls.
  static Data d(1000, 5, 100'000);
  for (auto _ : state)
    benchmark::DoNotOptimize(walk(d.root.get()));
}

void BM_Init_1000x5_100k(benchmark::State &state) {
  static Data d(1000, 5, 100'000);
  for (auto _ : state) {
    // Constructed and destroyed inside the timed loop, so both are part of the Init figure.
    formulas::CFormulaEditModel m;
    if (d.init(m) != S_OK)
      state.SkipWithError("Init refused");
  }
}

void editBench(benchmark::State &state, int nodes) {
  Data d(1000, 5, nodes);
  formulas::CFormulaEditModel m;
  // An error set before the loop makes it run zero iterations, so no edit is attempted on a model
  // that refused its data.
  if (d.init(m) != S_OK)
    state.SkipWithError("Init refused");
  for (auto _ : state) {
    m.BeginEditParam(500);
    m.EndEditParam();
  }
}
void BM_Edit_10k(benchmark::State &state) { editBench(state, 10'000); }
void BM_Edit_100k(benchmark::State &state) { editBench(state, 100'000); }

// Keeps the mean time of each run for the ratios printed at the end.
class Ratios : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      const double t = r.GetAdjustedRealTime();
      const std::string n = r.benchmark_name();
      if (n.find("TreeWalk") != std::string::npos)
        g_walk = t;
      if (n.find("Init_") != std::string::npos)
        g_init = t;
      // The trailing k matters: "Edit_10k" does not occur in "Edit_100k", so the two sizes cannot
      // overwrite each other.
      if (n.find("Edit_10k") != std::string::npos)
        g_edit10k = t;
      if (n.find("Edit_100k") != std::string::npos)
        g_edit100k = t;
    }
  }
};

} // namespace

// The adjusted time is expressed in the benchmark's own unit, so the two benchmarks of a ratio
// must share one: microseconds here alone would make the printed Init ratio 1,000 times too small.
BENCHMARK(BM_TreeWalk_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Init_1000x5_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edit_10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Edit_100k)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_walk > 0 && g_init > 0)
    std::printf("Init / one tree walk: %.2f (target <= 5)\n", g_init / g_walk);
  if (g_edit10k > 0 && g_edit100k > 0)
    std::printf("Edit with 100k nodes / with 10k: %.2f (target <= 2)\n",
                g_edit100k / g_edit10k);
  benchmark::Shutdown();
  return 0;
}
