// The store data access objects at size:
// - writing the central frequencies of 10,000 bands against raw sqlite3 executing the same
//   10,000 updates in one transaction (goal: within 2x, same run; each pair runs raw first);
// - Write of 100 and of 1,000 out-of-route waveforms of 1,024 samples, ten per machine (goal: the
//   larger at most 12x).
#include "benchsupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <string>
#include <vector>

#include "qx/fakes/container.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "routefakes.h"
#include "storeaccess.h"

namespace {

namespace fs = std::filesystem;
using namespace routetest;

// The SQL in freshBandDatabase spells out the same 10000 as a literal, so the two must be changed
// together. With more bands than rows, the surplus updates would match nothing and still succeed.
constexpr int kBands = 10000;

// Benchmark functions are entered more than once, so the registration runs on the first call and
// its result is kept. The first component that fails ends the loop, and the failure then holds for
// the rest of the process.
bool setUpOnce() {
  static const bool ok = [] {
    qxbench::benchHome("storeaccessdao");
    for (const char* c : {"ArvDatabase", "ZeltValueObjects", "ValueObjects", "ZeltDict_DomainObjects", "qxdatcls"})
      if (!qxbench::registerComponent(c)) return false;
    return true;
  }();
  return ok;
}

// A container database of the layer holding the band settings (keys 1 to kBands), made afresh.
fs::path freshBandDatabase(const std::u16string& name) {
  qx::ComPtr<IARVDatabase> db;
  CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void());
  const fs::path file = qxbench::benchHome("storeaccessdao") / "containers" / (qx::toUtf8(name) + ".db");
  // The -wal and -shm companions go along with the database, since they belong to the old file and
  // must not be paired with the new one. Removing a file that does not exist is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  if (db) db->CreateDatabase(name.c_str(), nullptr);
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  // The recursive query yields the keys 1 to 10000, inserted in one transaction with an empty
  // frequency. An INTEGER PRIMARY KEY is SQLite's row id, so an update by key finds its row
  // without a separate index.
  sqlite3_exec(raw,
               "CREATE TABLE tparam_settings (param_setting_id INTEGER NOT NULL PRIMARY KEY, band_central_frequency TEXT);"
               "BEGIN; WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 10000) "
               "INSERT INTO tparam_settings SELECT n, NULL FROM k; COMMIT;",
               nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  return file;
}

void BM_CentralFrequencies_RawSqlite(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not registered");
  const fs::path file = freshBandDatabase(u"RawBands");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // The synchronous and foreign_keys settings belong to the connection and not to the file, so
  // they have to be set on this handle. They stay outside the measured loop.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
               nullptr);  // the layer's settings
  for (auto _ : state) {
    // Without the explicit transaction SQLite would commit after each of the 10,000 updates, and
    // the commits would outweigh the updates.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // Prepared once per iteration and reused for every band. The upper-case names match the
    // lower-case table because SQLite compares identifiers without regard to case.
    sqlite3_prepare_v2(db, "UPDATE TPARAM_SETTINGS SET BAND_CENTRAL_FREQUENCY = ?1 WHERE PARAM_SETTING_ID = ?2", -1, &st,
                       nullptr);
    for (int i = 1; i <= kBands; ++i) {
      // SQLITE_STATIC tells SQLite not to copy the text, which is right for a literal that lives
      // as long as the program.
      sqlite3_bind_text(st, 1, "$2*N1", -1, SQLITE_STATIC);
      sqlite3_bind_int(st, 2, i);
      if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("update failed");
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_CentralFrequencies_RawSqlite)->Unit(benchmark::kMillisecond);

// A container of one element model with kBands bands, answering only what the frequency writer
// asks (root, the search below a node, opening a band, the container's name) in constant time, so
// that the benchmark weighs the writer and the database rather than a test container's lookups.
class BandContainer final : public qx::ComObject<BandContainer, IObjectContainer, IPrivateContainer> {
 public:
  // A band's identifier carries its index in bands_ as the offset, which lets OpenObject go
  // straight to it. The loop reads the member, because the parameter has already been moved from.
  BandContainer(std::u16string name, std::vector<qx::ComPtr<IUnknown>> bands) : name_(std::move(name)), bands_(std::move(bands)) {
    for (DWORD i = 0; i < bands_.size(); ++i) ids_.push_back(OBJID{kBandGuid, i});
  }
  HRESULT GetRootObject(OBJID* p) override {
    *p = OBJID{kRootGuid, 0};
    return S_OK;
  }
  // The identifiers only (the writer asks for no more).
  HRESULT FindSubChildren(const OBJID* start, const GUID* cls, LPCWSTR, DWORD, DWORD, OBJINFO_tag* info) override {
    *info = OBJINFO_tag{};
    // The search answers two questions: from the root, the single elements node; from that node,
    // all bands. Any other class or start leaves n at 0 and returns S_FALSE with the cleared
    // result.
    const OBJID elements{kElementsGuid, 0};
    const OBJID* from = nullptr;
    size_t n = 0;
    if (cls && *cls == CLSID_ElementRootNode && start->guid == kRootGuid) {
      from = &elements;
      n = 1;
    } else if (cls && *cls == CLSID_CalcBand && start->guid == kElementsGuid) {
      from = ids_.data();
      n = ids_.size();
    }
    if (n == 0) return S_FALSE;
    // Memory handed to a COM caller comes from CoTaskMemAlloc, so that the caller can release it
    // with CoTaskMemFree. The count is set after the copy, so a failed allocation leaves an empty
    // result.
    info->aObjectId = static_cast<OBJID*>(CoTaskMemAlloc(n * sizeof(OBJID)));
    if (!info->aObjectId) return E_OUTOFMEMORY;
    std::memcpy(info->aObjectId, from, n * sizeof(OBJID));
    info->nCount = static_cast<DWORD>(n);
    return S_OK;
  }
  HRESULT OpenObject(const OBJID* o, IUnknown*, REFIID riid, void** ppv, DWORD) override {
    *ppv = nullptr;
    // Offsets run from 0 to bands_.size() - 1; with 10,000 bands the offset 10,000 is refused, as
    // is an identifier of the root or the elements node.
    if (o->guid != kBandGuid || o->offset >= bands_.size()) return E_HANDLE;
    return bands_[o->offset]->QueryInterface(riid, ppv);
  }
  HRESULT GetContainerName(DWORD cch, LPWSTR buffer) override {
    // The buffer length must include the terminating zero: the 11 characters of "UpdateBands" need
    // a cch of at least 12. A shorter buffer is refused and left untouched.
    if (cch <= name_.size()) return E_INVALIDARG;
    std::copy(name_.begin(), name_.end(), buffer);
    buffer[name_.size()] = 0;
    return S_OK;
  }
  // The remaining methods, except Flush, refuse with E_NOTIMPL. If the writer comes to depend on
  // one of them, it has to be implemented here in constant time too, or the measurement will
  // include the container.
  HRESULT EnumChildren(const OBJID*, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetParent(const OBJID*, OBJID*) override { return E_NOTIMPL; }
  HRESULT FindCommonParent(const OBJID*, const OBJID*, OBJID*) override { return E_NOTIMPL; }
  HRESULT FindSubParent(const OBJID*, const GUID*, LPCWSTR, OBJID*) override { return E_NOTIMPL; }
  HRESULT IsParentOf(const OBJID*, const OBJID*) override { return E_NOTIMPL; }
  HRESULT GetObjectName(const OBJID*, DWORD, LPWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetObjectClass(const OBJID*, GUID*) override { return E_NOTIMPL; }
  HRESULT GetObjectsInfo(const OBJID*, DWORD, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT EnumLinks(const OBJID*, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetLinkSource(const OBJID*, OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetObjectFlags(const OBJID*, DWORD*) override { return E_NOTIMPL; }
  HRESULT CheckObject(const OBJID*) override { return E_NOTIMPL; }
  HRESULT GetPathToSubParent(const OBJID*, const GUID*, LPCWSTR, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT EnumParents(const OBJID*, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetRelativePath(const OBJID*, const OBJID*, DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT FindByPath(LPCWSTR, const OBJID*, OBJID*, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT FindAllByPath(LPCWSTR, const OBJID*, DWORD, OBJINFO_tag*, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT CreateObject(const OBJID*, LPCWSTR, const GUID*, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT CreateShortcut(const OBJID*, LPCWSTR, const OBJID*, DWORD, OBJID*) override { return E_NOTIMPL; }
  HRESULT CreateLink(const OBJID*, LPCWSTR, const OBJID*, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT UnlinkObject(const OBJID*) override { return E_NOTIMPL; }
  HRESULT RenameObject(const OBJID*, LPCWSTR, GUID) override { return E_NOTIMPL; }
  HRESULT Reserved(const OBJID*) override { return E_NOTIMPL; }
  HRESULT DeleteObject(const OBJID*) override { return E_NOTIMPL; }
  HRESULT DeleteTree(const OBJID*, GUID) override { return E_NOTIMPL; }
  HRESULT CopyObject(const OBJID*, LPCWSTR, const OBJID*, DWORD, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT MoveObject(const OBJID*, LPCWSTR, const OBJID*, DWORD, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT MoveObjectPosition(const OBJID*, LONG, GUID) override { return E_NOTIMPL; }
  HRESULT SetObjectNote(const OBJID*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT FireObjectEvent(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT InitContainer(IUnknown*, LPCWSTR, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT OpenObjectStorage(DWORD, const OBJID*, IStorage**) override { return E_NOTIMPL; }
  HRESULT Flush() override { return S_OK; }
  HRESULT GetContainerPath(DWORD, LPWSTR) override { return E_NOTIMPL; }

 private:
  // The three GUIDs need only differ from one another, since the searches and OpenObject tell the
  // kinds of node apart by them.
  static constexpr GUID kRootGuid = {0x1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  static constexpr GUID kElementsGuid = {0x2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
  static constexpr GUID kBandGuid = {0x3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
  std::u16string name_;
  std::vector<qx::ComPtr<IUnknown>> bands_;
  std::vector<OBJID> ids_;
};

void BM_CentralFrequencies_Update(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not registered");
  // The same name is given to the container below, whose GetContainerName reports it to the
  // writer; the two must stay equal.
  freshBandDatabase(u"UpdateBands");
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> storages;
  std::vector<qx::ComPtr<IUnknown>> bands;
  for (LONG i = 1; i <= kBands; ++i) {
    auto t = Create<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
    if (!t) return state.SkipWithError("no parameter template");
    // The ids 1 to kBands are the keys inserted by freshBandDatabase, so each template belongs to
    // one row. The frequency text equals the one the raw benchmark binds, so both sides write the
    // same values.
    t->GetPtr()->param_setting_id = i;
    t->SetBandCentralFrequency(u"$2*N1");
    auto s = qx::dao::testing::FakeDataStorage::create(nullptr, OBJID{});
    s->setTemplate(IID_IParamTemplate, t.get());
    storages.push_back(s);
    bands.emplace_back(s->unknown());
  }
  auto container = qx::makeObject<BandContainer>(u"UpdateBands", bands);
  auto updater =
      qx::ComPtr<TDataAccessObjects_UpdateContainerDAO>::attach(new TDataAccessObjects_UpdateContainerDAO(nullptr));
  updater->SetContainer(static_cast<IObjectContainer*>(container.get()));
  // Templates, storages and container are ready before the loop, so the time covers
  // WriteCentralFrequencies alone. Later iterations write the same values again, as the raw
  // benchmark does.
  for (auto _ : state)
    if (updater->WriteCentralFrequencies() != S_OK) state.SkipWithError("write failed");
}
BENCHMARK(BM_CentralFrequencies_Update)->Unit(benchmark::kMillisecond);

// Mixes in every byte of the identifier by xor and multiplication, so identifiers that differ only
// in their offset still spread over the buckets. Equal identifiers must have equal bytes, so OBJID
// may not contain padding.
struct OidHash {
  size_t operator()(const OBJID& a) const {
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&a);
    for (size_t i = 0; i < sizeof(OBJID); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

void BM_OutOfRouteWrite(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not registered");
  const int count = static_cast<int>(state.range(0));
  // The context below holds the address of this object; being static, it is built once and
  // outlives every run.
  static qx::dao::MessageModules modules{std::vector<std::u16string>{}};
  const StoreAccessServerContext context{1033, 1033, &modules, &qx::dao::ZeltMath::installed()};
  std::vector<float> values(1024);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17);
  WaveInput input;
  input.samples = 1024;
  input.values = values;
  std::vector<qx::ComPtr<IUnknown>> routePoints;
  // The route points are built once per run and handed to a new writer in every iteration, so
  // their creation and wave data stay out of the timing.
  for (int i = 0; i < count; ++i) {
    auto p = qx::makeObject<TestRoutePoint>();
    p->name = u"P" + qx::toUtf16(std::to_string(i));
    p->data = MakeWave(input);
    qx::ComPtr<IUnknown> u;
    p->QueryInterface(IID_IUnknown, u.put_void());
    routePoints.push_back(u);
  }
  // Each iteration needs a new container, because the points written by the previous round would
  // otherwise still be there. Building it is excluded, and Write is what the timer covers.
  for (auto _ : state) {
    state.PauseTiming();
    auto container = qx::fakes::FakeContainer::create();
    // Ten measurements per machine: a collector's round covers many machines, and the test
    // container checks a new name against every sibling.
    std::vector<OBJID> machines;
    // 100 points give 10 machines and 1,000 give 100; point 57 goes to machine 5. The count must
    // be a multiple of ten: 105 would give 10 machines, and point 100 would index past them.
    for (int m = 0; m < count / 10; ++m)
      machines.push_back(container->add(container->root(), u"Machine" + qx::toUtf16(std::to_string(m)), CLSID_MachineNode));
    const OBJID machine = machines.front();
    auto bound = qx::dao::testing::FakeDataStorage::create(container.get(), machine);
    container->setInstance(machine, bound->unknown());
    auto refData = qx::makeObject<TestRefData>();
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    // Both openers capture this map by reference, so it must exist for as long as the container
    // can call them.
    std::unordered_map<OBJID, qx::ComPtr<IUnknown>, OidHash> objects;
    container->setOpener(CLSID_PointNode, [&](const CREATEDATA_tag& c, REFIID riid, void** ppv) {
      // Creates the storage when a point is first opened and returns the same one afterwards, so
      // state set through one opening is seen by the next. The reference stays valid if the map
      // grows, as unordered_map guarantees.
      auto& o = objects[c.objid];
      if (!o) {
        auto s = qx::dao::testing::FakeDataStorage::create(container.get(), c.objid);
        s->storeResult(S_OK);
        s->setTemplate(IID_IPointTemplate, Create<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate).get());
        o = s->unknown();
      }
      return o->QueryInterface(riid, ppv);
    });
    // Waves share the map with the points, keyed by their own identifiers, and are also created at
    // the first opening.
    container->setOpener(CLSID_RetentionWave, [&](const CREATEDATA_tag& c, REFIID riid, void** ppv) {
      auto& o = objects[c.objid];
      if (!o) o = static_cast<IDataStorage*>(qx::makeObject<TestWaveStorage>().get());
      return o->QueryInterface(riid, ppv);
    });
    auto writer = qx::ComPtr<TDataAccessObjects_OutOfRouteData_DAO>::attach(
        new TDataAccessObjects_OutOfRouteData_DAO(nullptr, context));
    writer->SetContainer(container.get());
    writer->SetObject(bound.get());
    for (size_t i = 0; i < routePoints.size(); ++i) writer->AddPointData(machines[i / 10], routePoints[i].get());
    state.ResumeTiming();
    if (writer->Write() != S_OK) state.SkipWithError("write failed");
    state.PauseTiming();
    // The writer goes first, then the opened objects and last the container, with the timer
    // stopped so that freeing them does not count.
    writer = nullptr;
    objects.clear();
    container = nullptr;
    // The timer must be running again here, because the next round begins with PauseTiming.
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OutOfRouteWrite)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
