// SurveyGatherClass and its collector base: HasArchiveRecord of a DRK-411 object looking for a
// time among the 10,000 "ARCH" records of a measurement object, against the same filtered read
// through the object's ITrendStorage written out (goal: x_read <= 1.5); and the DRK-411's text
// export and import with 64 KiB of model data, against the text coder writing and reading the
// same hex value alone (goal: x_hex <= 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "benchsupport.h"
#include "textpropertybench.h"
#include "devices.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/qxdbobj.h"
#include "qxutilcls/textcoder.h"

namespace {

constexpr size_t kRecords = 10000;
constexpr LONGLONG kStart = 0x01DC7A6B00000000LL, kStep = 10000000LL;  // 2026-01-01, one a second
constexpr ULONG kModelBytes = 64 * 1024;

// The archive's rows at one time: found or not.
class Rows final : public qx::ComObject<Rows, ITrendDataIterator> {
 public:
  // Success comes with a null row: the benchmarks only ask whether a record exists, so no row
  // object is made.
  HRESULT Next(LONG, REFIID, void** ppv) override { return *ppv = nullptr, found ? S_OK : S_FALSE; }
  HRESULT Skip(LONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(ITrendDataIterator**) override { return E_NOTIMPL; }
  HRESULT GetResultState(LONG* s) override { return *s = found ? 1 : 0, S_OK; }
  bool found = false;
};

// A measurement object whose archive holds records at kRecords times; a read with a time filter
// looks through them for the filter's time.
class Archived final : public qx::ComObject<Archived, IDataStorage, ITrendStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // Accepts only the name "ARCH" with a filter that offers ITimeTrendFilter; anything else gives
  // E_INVALIDARG with *ppv already null. The flags are ignored.
  HRESULT OpenTrend(LPCWSTR name, IUnknown* filter, DWORD, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    qx::ComPtr<ITimeTrendFilter> time;
    FILETIME begin{}, end{};
    if (!name || std::u16string_view(name) != u"ARCH" || !filter ||
        FAILED(filter->QueryInterface(IID_ITimeTrendFilter, time.put_void())) || FAILED(time->GetBeginTime(&begin)) ||
        FAILED(time->GetEndTime(&end)))
      return E_INVALIDARG;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const auto at = [](const FILETIME& f) {
      return static_cast<LONGLONG>(static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime);
    };
    const LONGLONG from = at(begin), to = at(end);
    auto rows = qx::makeObject<Rows>();
    // A linear scan with both ends inclusive, so a filter with equal begin and end matches that
    // one time. For kWanted it looks at 5,001 entries, in both archive benchmarks alike.
    rows->found = std::find_if(times.begin(), times.end(), [&](LONGLONG t) { return t >= from && t <= to; }) !=
                  times.end();
    // The caller's reference is taken here, before the local one in rows goes.
    return rows->QueryInterface(riid, ppv);
  }
  std::vector<LONGLONG> times;
};

// A DRK-411 object inside a machine of the test container.
struct Device {
  // Owned by this struct and deleted in the destructor, after everything that was made through it.
  IBaseClassDll* dll = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  qx::ComPtr<IUnknownContainerObject> obj;
  std::vector<BYTE> model = std::vector<BYTE>(kModelBytes);

  // Sets up the class library, the container tree and the device's model data, in that order. A
  // false return leaves the struct partly filled, which the destructor copes with, as resetting or
  // deleting null does nothing.
  bool make() {
    qxbench::benchHome("SurveyGatherClass");
    if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("SurveyGatherDO")) return false;
    // As 31 is odd, each run of 256 bytes holds every byte value once; i = 9 gives 279, stored as
    // 23.
    for (ULONG i = 0; i < kModelBytes; ++i) model[i] = static_cast<BYTE>(i * 31);
    dll = IBaseClassDll_Create(nullptr, surveygatherclass::g_classTable, 0);
    qx::ComPtr<IClassObjectFactory> f;
    if (!dll || FAILED(dll->GetClassObject(CLSID_CollectorDRK411, IID_IClassObjectFactory, f.put_void()))) return false;
    // The lambda copies f, so the container keeps a reference to the factory for as long as it
    // holds the opener.
    c->setOpener(CLSID_CollectorDRK411,
                 [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    const OBJID machine = c->add(c->root(), u"Pump", CLSID_MachineNode);
    const OBJID id = c->add(machine, u"DRK", CLSID_CollectorDRK411);
    // Both storages have to be in place before the object is opened below.
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c->setStorage(id, kind, qx::fakes::FakeStorage::create().get());
    if (FAILED(c->OpenObject(&id, nullptr, IID_IUnknownContainerObject, obj.put_void(), 1))) return false;
    qx::ComPtr<IDataStorage> ds;
    qx::ComPtr<IOnLineDeviceTemplate> t;
    if (FAILED(obj->QueryInterface(IID_IDataStorage, ds.put_void())) ||
        FAILED(ds->GetDataTemplate(IID_IOnLineDeviceTemplate, t.put_void())))
      return false;
    // The model data goes into the fetched template first; the object receives it only with
    // SetDataTemplate.
    return SUCCEEDED(t->SetModelData({kModelBytes, model.data()})) && SUCCEEDED(ds->SetDataTemplate(t.get()));
  }
  surveygatherclass::TOnlineDeviceCollectorBase* self() {
    // Unchecked downcasts, valid because make() opens an object of the collector class and nothing
    // else. Call this only after make() has returned true.
    return static_cast<surveygatherclass::TOnlineDeviceCollectorBase*>(static_cast<TUnknownContainerObject*>(obj.get()));
  }
  // The order matters: the object goes first, then the container, whose opener still holds the
  // factory, and the library last. Left to the members' own destructors, both releases would come
  // after the delete.
  ~Device() {
    obj.reset();
    c.reset();
    delete dll;
  }
};

// The times rise by kStep, so all 10,000 differ and a filter on a single moment finds one record
// at most.
qx::ComPtr<Archived> archived() {
  auto a = qx::makeObject<Archived>();
  for (size_t i = 0; i < kRecords; ++i) a->times.push_back(kStart + static_cast<LONGLONG>(i) * kStep);
  return a;
}

// The time looked for: the record in the middle.
constexpr LONGLONG kWanted = kStart + static_cast<LONGLONG>(kRecords / 2) * kStep;

// The device and the archive are made before the loop, so only the look-up is timed.
void BM_HasArchiveRecord(benchmark::State& state) {
  Device d;
  if (!d.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  auto a = archived();
  for (auto _ : state) {
    if (d.self()->HasArchiveRecord(static_cast<IDataStorage*>(a.get()), kWanted) != S_OK)
      state.SkipWithError("no record found");
  }
}
BENCHMARK(BM_HasArchiveRecord)->Unit(benchmark::kMicrosecond);

void BM_FilteredArchiveRead(benchmark::State& state) {
  Device d;
  if (!d.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  auto a = archived();
  // Splits the time into the two halves the filter takes: kWanted is kStart + 50,000,000,000,
  // which gives hi = 0x01DC7A76 and lo = 0xA43B7400.
  const DWORD lo = static_cast<DWORD>(static_cast<ULONGLONG>(kWanted)), hi = static_cast<DWORD>(kWanted >> 32);
  for (auto _ : state) {
    qx::ComPtr<ITrendStorage> trends;
    static_cast<IDataStorage*>(a.get())->QueryInterface(IID_ITrendStorage, trends.put_void());
    qx::ComPtr<ITimeTrendFilter> filter;
    CoCreateInstance(CLSID_TimeTrendFilter, nullptr, CLSCTX_SERVER, IID_ITimeTrendFilter, filter.put_void());
    // Equal begin and end narrow the read to the one record.
    filter->SetBeginTime(lo, hi);
    filter->SetEndTime(lo, hi);
    qx::ComPtr<ITrendDataIterator> it;
    trends->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void());  // rows
    qx::ComPtr<IUnknown> rows;
    // rows stays null even on success, as Rows hands out no object; only the result counts.
    if (it->Next(1, IID_IUnknown, rows.put_void()) != S_OK) state.SkipWithError("no record found");
  }
}
BENCHMARK(BM_FilteredArchiveRead)->Unit(benchmark::kMicrosecond);

void BM_DeviceModelText(benchmark::State& state) {
  Device d;
  if (!d.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  qxbench::textPropertyRoundTrip(state, d.self());
}
BENCHMARK(BM_DeviceModelText)->Unit(benchmark::kMillisecond);

void BM_TextCoderHexValue(benchmark::State& state) {
  Device d;
  if (!d.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Uses the same bytes that make() stored in the device, so both text benchmarks convert the same
  // 64 KiB.
  qxbench::hexValueRoundTrip(state, d.model);
}
BENCHMARK(BM_TextCoderHexValue)->Unit(benchmark::kMillisecond);

}  // namespace
