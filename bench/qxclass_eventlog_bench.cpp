// The event log of the container object classes in a real container: a Write with three texts
// against appending the same record and text blocks straight through the heap file's record
// area and block heap; and reading the newest 100 records of a full 65,534-record log against a
// 256-record one.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "container.h"
#include "eventlog/eventlog.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxcont/guids.h"
#include "qxfw/unknown.h"

using qx::ComPtr;

namespace {

// Frees the text blocks of the records the raw ring drops, as the log does.
class RawSink final : public qx::ComObject<RawSink, ITrendRecord> {
 public:
  explicit RawSink(IHeapAccess* heap) : heap_(heap) {}
  HRESULT OnRecordRemoved(DWORD, LONG, DWORD size, const void* data) override {
    // A record too short to hold the structure is passed over, since the copy below would read
    // beyond its end.
    if (size < sizeof(qxclass::EVENTLOG_RECORD_tag)) return S_OK;
    qxclass::EVENTLOG_RECORD_tag r;
    // Copied into a local because data is an untyped pointer with no promise of alignment for the
    // structure.
    std::memcpy(&r, data, sizeof r);
    // The record holds only handles to its texts, so the blocks have to be freed when the record
    // goes; otherwise they would pile up in the heap as the ring turns over. kNoText marks a slot
    // without a block.
    for (DWORD h : {r.text, r.source, r.text2, r.text3})
      if (h != qxclass::kNoText) heap_->Free(h);
    return S_OK;
  }

 private:
  // Not owned: World::heap holds the reference, so the sink must not be called after that has been
  // released.
  IHeapAccess* heap_;
};

struct World {
  std::filesystem::path home;
  ComPtr<IObjectContainer> c;
  ComPtr<IWriteEventLog> writer;
  ComPtr<IReadEventLog> small, full;
  ComPtr<ITrendDatabase> trends;
  ComPtr<IHeapAccess> heap;
  ComPtr<ITrendAccess> raw;
  ComPtr<RawSink> sink;
  bool ok = false;
};

// Loads the library and calls its DllRegisterServer. A library that does not load, a missing entry
// point and a failing registration all give false.
bool registerComponent(const std::filesystem::path& lib) {
  void* h = qx::loadComponentLibrary(lib.string());
  auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
  return reg && SUCCEEDED(reg());
}

// Creates a log under the root and returns it opened for writing, or an empty pointer on failure.
// SetSize is called only for a size other than the default, and log is tested first because the
// result of OpenObject is not checked.
ComPtr<IWriteEventLog> newLog(World& w, const char16_t* name, DWORD size) {
  OBJID root{}, id{};
  w.c->GetRootObject(&root);
  if (FAILED(w.c->CreateObject(&root, name, &CLSID_EventLog, INVALID_GUID, &id))) return {};
  ComPtr<IWriteEventLog> log;
  w.c->OpenObject(&id, nullptr, IID_IWriteEventLog, log.put_void(), 0);
  if (log && size != qxclass::kEventLogDefaultSize && FAILED(log->SetSize(size))) return {};
  return log;
}

// 40 characters take (40 + 1) * 2 = 82 bytes in the block heap with the terminator.
const std::u16string kText(40, u'x');

World& world() {
  static World w;
  static std::once_flag once;
  std::call_once(once, [] {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/qxclass-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    w.home = templ;
    // Set before the component libraries are loaded and the container is created, so code that
    // reads the variable from then on finds the temporary directory.
    setenv("QX_HOME", templ, 1);
    std::atexit([] {
      w = World{};
      std::error_code ec;
      std::filesystem::remove_all(w.home, ec);
    });
    std::error_code ec;
    // Goes up from the executable's directory to its parent and into lib there: /b/bench/x leads
    // to /b/lib. A library not found at its listed path is looked for under lib/qx by file name.
    auto lib = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "lib";
    for (auto p : {lib / "qx" / "qxutilcls.so", lib / "libqxbasecf.so", lib / "qxcontsup.so", lib / "qxdatcls.so",
                   lib / "qx" / "ZeltValueObjects.so", lib / "qx" / "qxclass.so"}) {
      if (!std::filesystem::exists(p)) p = lib / "qx" / p.filename();
      if (!registerComponent(p)) return;
    }
    TUnknown* obj = nullptr;
    Monitor::TObjectContainer::Create(nullptr, &obj);
    ComPtr<IPrivateContainer> priv;
    // priv takes its own reference before the creation reference is given back; in the reverse
    // order the object could be destroyed in between.
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
    obj->NondelegatingRelease();
    if (FAILED(priv->InitContainer(nullptr, (w.home / "Bench").u16string().c_str(), 1, u"Bench"))) return;
    priv->QueryInterface(IID_IObjectContainer, w.c.put_void());
    // Writes are timed on a log of their own, so they do not change the contents of the two logs
    // that are read.
    w.writer = newLog(w, u"Write", qxclass::kEventLogDefaultSize);
    auto small = newLog(w, u"Small", qxclass::kEventLogDefaultSize);
    auto full = newLog(w, u"Full", qxclass::kEventLogMaxSize);
    if (!w.writer || !small || !full) return;
    // Both logs are filled to capacity here, outside the timed loops, with the loop index telling
    // the records apart.
    for (DWORD i = 0; i < qxclass::kEventLogDefaultSize; ++i)
      small->Write(0x1100, i, 0, kText.c_str(), u"Plant/Point", nullptr, S_OK, 0, nullptr);
    for (DWORD i = 0; i < qxclass::kEventLogMaxSize; ++i)
      full->Write(0x1100, i, 0, kText.c_str(), u"Plant/Point", nullptr, S_OK, 0, nullptr);
    small->QueryInterface(IID_IReadEventLog, w.small.put_void());
    full->QueryInterface(IID_IReadEventLog, w.full.put_void());

    ComPtr<IContainerSystemObjects> sys;
    w.c->QueryInterface(IID_IContainerSystemObjects, sys.put_void());
    if (FAILED(sys->GetSystemObject(qx::kSystemObjectTrendFile, IID_ITrendDatabase, w.trends.put_void()))) return;
    w.trends->QueryInterface(IID_IHeapAccess, w.heap.put_void());
    // The raw area has the default log's record count and record size, so both sides of the write
    // comparison start dropping old records after the same number of appends.
    HEAPENTRY_tag area = w.trends->CreateTrend(0, qxclass::kEventLogDefaultSize, sizeof(qxclass::EVENTLOG_RECORD_tag));
    if (FAILED(w.trends->OpenTrend(&area, 0, w.raw.put()))) return;
    w.sink = qx::makeObject<RawSink>(w.heap.get());
    w.ok = true;
  });
  return w;
}

void BM_EventLogWrite(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  // One write without texts checks that the log really stores, because the results inside the
  // timed loop are ignored.
  if (w.writer->Write(0x2800, 206, 200, nullptr, nullptr, nullptr, E_FAIL, 0, nullptr) != S_OK)
    return state.SkipWithError("the log stores nothing");
  for (auto _ : state)
    w.writer->Write(0x2800, 206, 200, kText.c_str(), u"Plant/Archive", kText.c_str(), E_FAIL, 0, kText.c_str());
}
BENCHMARK(BM_EventLogWrite);

// The same record and texts appended straight through the record area and the block heap.
void BM_RawAppend(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const char16_t* texts[] = {kText.c_str(), u"Plant/Archive", kText.c_str(), kText.c_str()};
  for (auto _ : state) {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    qxclass::EVENTLOG_RECORD_tag r{0x2800, E_FAIL, 206, 200, 0, 0, 0, 0, 0};
    // The slots point into r, so storing a handle through them completes the record before
    // AddRecord receives it.
    DWORD* slots[] = {&r.text, &r.source, &r.text2, &r.text3};
    w.heap->Lock(TRUE);
    // Each text goes in with its terminator: "Plant/Archive" has 13 characters and takes 28 bytes,
    // so one record brings 3 * 82 + 28 = 274 bytes of text.
    for (int i = 0; i < 4; ++i) {
      const auto bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(texts[i]) + 1) * 2);
      *slots[i] = w.heap->Alloc(bytes);
      w.heap->Write(*slots[i], 0, bytes, texts[i]);
    }
    w.heap->Lock(FALSE);
    // Runs after the lock has been given back. Once the ring is full, the sink passed here frees
    // the texts of the dropped record, so that work is part of the measured time.
    w.raw->AddRecord(ft.dwLowDateTime, static_cast<LONG>(ft.dwHighDateTime), sizeof r, &r, w.sink.get());
  }
}
BENCHMARK(BM_RawAppend);

// Starts from the largest signed 64-bit value, which no record's position can exceed, and asks for
// 100 records. The list is released within each pass, so its release is timed too.
void readNewest(benchmark::State& state, IReadEventLog* log) {
  for (auto _ : state) {
    ComPtr<IUnknown> list;
    log->Read(0x7FFFFFFFFFFFFFFFLL, 100, 0, qxclass::kEventLogAnyType, nullptr, 0, list.put());
    benchmark::DoNotOptimize(list.get());
  }
}

void BM_ReadNewest100Of256(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  readNewest(state, w.small.get());
}
BENCHMARK(BM_ReadNewest100Of256);

// Read this time against the 256-record one: a cost that grew with the log's size would make it
// about 65,534 / 256 = 256 times as long, while a cost set by the 100 records returned would keep
// the two close.
void BM_ReadNewest100Of65534(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  readNewest(state, w.full.get());
}
BENCHMARK(BM_ReadNewest100Of65534);

}  // namespace
