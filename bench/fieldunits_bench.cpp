// By-value marshalling of a route data object with 1,000 route points (names, identities, times,
// no measurement objects): CoMarshalInterface writes the packet into a memory stream and
// CoUnmarshalInterface reads it into a new route with new points. The goal is a round trip within
// 3x of writing and reading the same bytes with the memory stream's own Write and Read, one call
// per field as the objects make them ("x_stream").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "fieldunits.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/oleauto.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

constexpr ULONG kPoints = 1000;

void registerOnce() {
  static std::once_flag once;
  // The framework may call a benchmark function several times to find its iteration count, so the
  // registration has to be guarded against repeats.
  std::call_once(once, [] {
    // Static, because the class objects registered from these modules are used until the process
    // ends.
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule routes(zfu::serverClasses(), zfu::serverInfo());
    for (qx::ServerModule* m : {&values, &routes}) {
      for (const qx::ServerClass& c : m->classes()) {
        ComPtr<IUnknown> factory;
        m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
        DWORD cookie = 0;
        // The cookie is dropped: nothing revokes these classes, and they stay registered for the
        // whole run.
        CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    zvo::registerValueObjectClasses();
    zfu::registerValueObjectClasses();
  });
}

ComPtr<IUnknown> makeRouteData() {
  ComPtr<IZeltDict_PortableDeviceRoute> data;
  CoCreateInstance(CLSID_ZeltDict_PortableDeviceRouteData, nullptr, CLSCTX_INPROC_SERVER,
                   IID_IZeltDict_PortableDeviceRoute, data.put_void());
  data->SetRouteName(qx::Bstr(u"Route 1").get());
  ComPtr<IZeltCommon_ObjectRefArray> points;
  // The point array is a second interface of the same route object, so points added here are part
  // of what is marshalled later.
  data->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void());
  for (ULONG i = 0; i < kPoints; ++i) {
    ComPtr<IZeltDict_RoutePoint> p;
    CoCreateInstance(CLSID_ZeltDict_RoutePoint, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_RoutePoint,
                     p.put_void());
    p->SetNumberInRoute(i);
    p->SetPointName(qx::Bstr(u"Pump 12 / bearing 3 / vertical").get());
    // The loop index is the first field of the GUID, which gives the points 1,000 different
    // identities.
    p->SetID(GUID{i, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
    p->SetIntID(i);
    // The index is the low half of the time, so neighbouring points lie 100 ns apart.
    p->SetTime(FILETIME{i, 0x01D00000});
    points->Add(p.get());
  }
  ComPtr<IUnknown> unk;
  data->QueryInterface(IID_IUnknown, unk.put_void());
  return unk;
}

std::atomic<double> g_streamNs{0};
using Clock = std::chrono::steady_clock;

// The same bytes, field by field, through the stream's own Write and Read.
void BM_StreamWriteRead(benchmark::State& state) {
  const std::vector<uint8_t> name(64, 0x41), block(128, 0), header(48, 0);
  // Large enough for the biggest single read, 128 bytes; each read overwrites the one before.
  std::vector<uint8_t> in(256);
  const auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IStream> stm;
    // TRUE frees the memory with the stream. A new stream in each iteration makes its growth part
    // of the cost, as in the round trip.
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    auto put = [&](const void* p, ULONG n) { stm->Write(p, n, nullptr); };
    const uint32_t word = 1;
    // The route part takes 17 writes and 260 bytes, and each point adds 12 writes and 164 bytes,
    // so 1,000 points make 12017 writes and 164260 bytes. The reads below repeat the same sizes in
    // the same order; a change to one side has to be made on the other.
    put(header.data(), 48);
    put(&word, 4), put(name.data(), 16), put(&word, 4), put(&word, 4), put(&word, 4), put(header.data(), 16);
    put(&word, 4), put(&word, 4), put(block.data(), 128);
    for (int i = 0; i < 7; ++i) put(&word, 4);
    for (ULONG i = 0; i < kPoints; ++i) {
      put(&word, 4), put(header.data(), 48), put(&word, 4), put(&word, 4), put(name.data(), 64);
      put(header.data(), 16), put(&word, 4), put(&word, 4), put(&word, 4), put(&word, 4), put(&word, 4),
          put(&word, 4);
    }
    // Writing leaves the position at the end, so without this the reads would find nothing.
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto get = [&](ULONG n) { stm->Read(in.data(), n, nullptr); };
    get(48);
    get(4), get(16), get(4), get(4), get(4), get(16), get(4), get(4), get(128);
    for (int i = 0; i < 7; ++i) get(4);
    for (ULONG i = 0; i < kPoints; ++i) {
      get(4), get(48), get(4), get(4), get(64), get(16);
      for (int k = 0; k < 6; ++k) get(4);
    }
    benchmark::DoNotOptimize(in.data());
  }
  g_streamNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}
BENCHMARK(BM_StreamWriteRead);

void BM_RouteDataRoundTrip(benchmark::State& state) {
  registerOnce();
  // The route is built once, before the clock starts, and the same object is marshalled in each
  // iteration.
  ComPtr<IUnknown> data = makeRouteData();
  const auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    // The different-machine context names a destination where a pointer into this process would be
    // of no use.
    CoMarshalInterface(stm.get(), IID_IUnknown, data.get(), MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL);
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    // Declared inside the loop, so releasing the new route is timed together with creating it.
    ComPtr<IUnknown> copy;
    if (FAILED(CoUnmarshalInterface(stm.get(), IID_IUnknown, copy.put_void()))) state.SkipWithError("unmarshal");
    benchmark::DoNotOptimize(copy.get());
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  // Left out when the stream benchmark has not run, for instance under a filter, as there is
  // nothing to divide by.
  if (g_streamNs > 0) state.counters["x_stream"] = ns / g_streamNs;
}
BENCHMARK(BM_RouteDataRoundTrip);

}  // namespace
