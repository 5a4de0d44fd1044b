// By-value marshalling of an object array holding a query result: 10,000 rows of 5 columns
// (two integer scalars, two float scalars, an integer enumeration with a short text), written
// with CoMarshalInterface into a memory stream and read back with CoUnmarshalInterface into a
// new array. The goal is a round trip under 50 ms. The reader makes 50,000 aggregated members;
// each column's class object is fetched once and kept, so no member goes through the registry.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "objects.h"  // ZeltValueObjects' classes
#include "parts/dataparts.h"
#include "qxdatcls/qxdatcls.h"
#include "qxplatform.h"
#include "table/classtable.h"

using qx::ComPtr;

namespace {

// The row count the unmarshalled copy is checked against.
constexpr DWORD kRows = 10'000;
// One key per column, in column order. The integer scalars in columns 0 and 2 share class and
// interface, as do the float scalars in 1 and 3, so only the key tells them apart.
constexpr GUID kKeys[5] = {
    {0xC0000001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}, {0xC0000002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0xC0000003, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}, {0xC0000004, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0xC0000005, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}};

// Makes the class available to CoCreateInstance in this process. The cookie is dropped, so the
// registration is not revoked and lasts until the process ends.
void serve(REFCLSID clsid, IUnknown* factory) {
  DWORD cookie = 0;
  CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

// Both libraries' classes as class objects of this process, and on the value-object list.
void registerOnce() {
  // Every benchmark calls this first, since any of them may be run alone; the work is done once.
  static std::once_flag once;
  std::call_once(once, [] {
    // A QX_HOME already set is respected. Otherwise a temporary folder is created and announced
    // before any class is registered.
    if (!std::getenv("QX_HOME")) {
      static std::string home = (std::filesystem::temp_directory_path() / "qx-objarray-bench").string();
      std::filesystem::create_directories(home);
      setenv("QX_HOME", home.c_str(), 1);
    }
    // Static because the factories registered below come from this module and stay in use after
    // the lambda has returned.
    static qx::ServerModule module(zvo::serverClasses(), zvo::serverInfo());
    for (const qx::ServerClass& c : zvo::serverClasses()) {
      ComPtr<IUnknown> factory;
      module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      serve(*c.clsid, factory.get());
    }
    zvo::registerValueObjectClasses();
    size_t n = 0;
    const tagFactoryData* table = qxdatcls::servedClassTable(&n);
    for (size_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> factory;
      // Each entry is passed as a table of length one, so the lookup does not search the whole
      // table again for every class.
      qx::fw::GetClassObject(table + i, 1, *table[i].pClsid, IID_IUnknown, factory.put_void());
      serve(*table[i].pClsid, factory.get());
    }
    qxdatcls::installPartCreators();
    qxdatcls::listValueObjectClasses();
  });
}

// Returns null when the array cannot be created or a row cannot be added; the benchmarks test for
// that before their loops.
ComPtr<IObjectArray> makeResult() {
  ComPtr<IObjectArray> a;
  CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectArray, a.put_void());
  if (!a) return a;
  a->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKeys[0]);
  a->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &kKeys[1]);
  a->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKeys[2]);
  a->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &kKeys[3]);
  a->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &kKeys[4]);
  char16_t text[] = u"alarm";
  for (DWORD i = 0; i < kRows; ++i) {
    // AddItem appends a row and returns its member of the given key as a raw pointer. attach takes
    // over that reference without adding one, so it is released once per row. The row's other
    // members are then fetched by index.
    ComPtr<IIntScalar> id = ComPtr<IIntScalar>::attach(static_cast<IIntScalar*>(a->AddItem(&kKeys[0])));
    if (!id) return {};
    id->SetValue(i);
    ComPtr<IFloatScalar> f;
    a->GetMember(i, &kKeys[1], IID_IFloatScalar, f.put_void());
    // Row 10, for example, gets id 10, value 2.5 and enumeration value 3 with the text "alarm".
    // Columns 2 and 3 keep the values they were created with.
    f->SetValue(static_cast<float>(i) * 0.25f);
    ComPtr<IIntEnum> e;
    a->GetMember(i, &kKeys[4], IID_IIntEnum, e.put_void());
    e->SetValue(i % 7);
    e->SetDescription(text);
  }
  return a;
}

// Leaves the stream position behind the written data, so a reader has to seek to the start first.
ComPtr<IStream> marshal(IObjectArray* a) {
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  CoMarshalInterface(stm.get(), IID_IObjectArray, a, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL);
  return stm;
}

void BM_ObjectArrayRoundTrip(benchmark::State& state) {
  registerOnce();
  ComPtr<IObjectArray> a = makeResult();
  if (!a) {
    state.SkipWithError("the array could not be built");
    return;
  }
  for (auto _ : state) {
    ComPtr<IStream> stm = marshal(a.get());
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ComPtr<IObjectArray> copy;
    // The row count is compared too, so a copy that unmarshals without error but comes back short
    // does not pass as a result.
    if (FAILED(CoUnmarshalInterface(stm.get(), IID_IObjectArray, copy.put_void())) ||
        copy->GetCount() != kRows) {
      state.SkipWithError("round trip failed");
      return;
    }
    benchmark::DoNotOptimize(copy.get());
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_ObjectArrayRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ObjectArrayMarshalOnly(benchmark::State& state) {
  registerOnce();
  ComPtr<IObjectArray> a = makeResult();
  if (!a) {
    state.SkipWithError("the array could not be built");
    return;
  }
  // The stream is a temporary that is freed at the end of the statement, so each pass also pays
  // for allocating and releasing its memory.
  for (auto _ : state) benchmark::DoNotOptimize(marshal(a.get()).get());
}
BENCHMARK(BM_ObjectArrayMarshalOnly)->Unit(benchmark::kMillisecond);

void BM_ObjectArrayUnmarshalOnly(benchmark::State& state) {
  registerOnce();
  ComPtr<IObjectArray> a = makeResult();
  if (!a) {
    state.SkipWithError("the array could not be built");
    return;
  }
  // Marshalled once and read in every pass. The array travels by value, so reading does not use up
  // the data and only the position has to be put back.
  ComPtr<IStream> stm = marshal(a.get());
  for (auto _ : state) {
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ComPtr<IObjectArray> copy;
    CoUnmarshalInterface(stm.get(), IID_IObjectArray, copy.put_void());
    // The copy is destroyed at the end of each pass, so releasing its 50,000 members is part of
    // the time.
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_ObjectArrayUnmarshalOnly)->Unit(benchmark::kMillisecond);

}  // namespace
