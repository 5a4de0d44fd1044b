// The amplitude-phase view's data.
//
// BM_AddAndCommit: adding 10,000 measure tracks to the control's data interface and one Commit
// (the control rebuilds its measures from them; the user-interface controller's own rebuild does
// nothing yet) against appending the same track objects to a bare object list in the same run.
// Goal: a ratio of at most 3, printed as "ratio". The commit includes the rebuild of the
// measure list (each measure reads its track's records and attributes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "core/server.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "trackview.h"

namespace {

using namespace tvo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

void serveDictionary() {
  static bool served = [] {
    qxbench::benchHome("Zelt_TVO");
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    qxbench::serveModules({&values, &dictionary});
    return true;
  }();
  (void)served;
}

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

constexpr LONG kTracks = 10000;

std::vector<qx::ComPtr<IDispatch>> makeTracks() {
  std::vector<qx::ComPtr<IDispatch>> tracks;
  tracks.reserve(kTracks);
  for (LONG i = 0; i < kTracks; ++i) {
    auto records = make<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    const TrackRecord_tag record{1.0f, 45.0f, 10.0f + static_cast<float>(i)};
    records->Add(&record);
    auto attributes = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
    auto track = make<IZeltDict_TrackData>(CLSID_TrackData);
    track->put_ID(i);
    track->put_Attributes(attributes.query<IDispatch>().get());
    track->put_Records(records.query<IDispatch>().get());
    tracks.push_back(track.query<IDispatch>());
  }
  return tracks;
}

void BM_AddAndCommit(benchmark::State& state) {
  serveDictionary();
  const auto tracks = makeTracks();
  qx::ComPtr<IZelt_TrackViewObject> control;
  qx::ComPtr<IZadudAR_Data> data;
  auto param = make<IZeltDict_ParamProp>(CLSID_ParamProp);
  if (FAILED(CZelt_TrackViewObject::create(nullptr, IID_IZelt_TrackViewObject, control.put_void())) ||
      FAILED(control->Data(data.put())) || !param) {
    state.SkipWithError("no control");
    return;
  }
  VARIANT empty{};
  empty.vt = VT_UNKNOWN;
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    data->DefineParameter(param.get(), empty);  // clears the measures of the last round
    data->DefineParameter(param.get(), empty);
    const auto t0 = Clock::now();
    for (const auto& t : tracks) data->Add(t.get());
    if (FAILED(data->Commit())) state.SkipWithError("commit failed");
    const auto t1 = Clock::now();
    auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    const auto t2 = Clock::now();
    for (const auto& t : tracks) list->Add(t.get());
    const auto t3 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t2, t3);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_AddAndCommit)->Unit(benchmark::kMillisecond);

}  // namespace
