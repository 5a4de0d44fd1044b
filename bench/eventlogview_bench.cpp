// Refreshing the event log view (F_EO_UPDATE: protocols, log, newest records into the list) on a
// log of 100,000 records against the same on a log of 32 records, in the same run: goal the
// large log within 2 x the small one's time, since the view asks only for the rows it shows.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "eventlogview.h"
#include "eventlogview_form.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"

namespace {

// The two fields that differ between records; BenchEventList answers the others with constants.
struct BenchEvent {
  uint64_t time;
  std::u16string text;
};

class BenchEventList final : public qx::ComObject<BenchEventList, IEventLog_EnumEvents> {
 public:
  // The list owns its records, so the pointers from GetText1 stay valid as long as the list does,
  // whatever happens to the log. Indexes are not checked and must stay below GetCount.
  explicit BenchEventList(std::vector<BenchEvent> e) : ev_(std::move(e)) {}
  DWORD GetCount() override { return static_cast<DWORD>(ev_.size()); }
  uint64_t GetTime(DWORD i) override { return ev_[i].time; }
  LONG GetType(DWORD) override { return 0x100; }
  LONG GetValue2(DWORD) override { return 0; }
  LPCWSTR GetSource(DWORD) override { return u"Plant\\Pump"; }
  LONG GetValue3(DWORD) override { return 0; }
  LONG GetValue4(DWORD) override { return 0; }
  LPCWSTR GetText1(DWORD i) override { return ev_[i].text.c_str(); }
  LPCWSTR GetText3(DWORD) override { return u""; }
  LONG GetValue5(DWORD) override { return 0; }
  LPCWSTR GetText4(DWORD) override { return u""; }

 private:
  std::vector<BenchEvent> ev_;
};

// A log that, like a real one, copies out as many of its records (newest first) as asked for.
class BenchLog final : public qx::ComObject<BenchLog, IReadEventLog, IEventSource> {
 public:
  explicit BenchLog(size_t n) {
    // Records are stored oldest first with times rising by one: record 27 has time 1027 and the
    // text "Event b". Both Read and GetLastTime rely on the newest being at the back.
    for (size_t i = 0; i < n; ++i) events_.push_back({1000 + i, u"Event " + std::u16string(1, u'a' + i % 26)});
  }
  // Ignores the time, filter and source arguments and looks at count alone. The cost therefore
  // follows the number of records asked for and not the size of the log, so a view that asked for
  // all of them would show up in the large run.
  HRESULT Read(LONGLONG, DWORD count, DWORD, DWORD, const LPCWSTR*, DWORD, IUnknown** pp) override {
    const size_t n = std::min<size_t>(count, events_.size());
    // Walks backwards from the newest: a count of 50 on the large log copies records 99999 down to
    // 99950. A count above the size is cut to the size by the min above, which keeps the range
    // inside the vector.
    std::vector<BenchEvent> out(events_.rbegin(), events_.rbegin() + static_cast<std::ptrdiff_t>(n));
    // The reference held by list ends with this function; the AddRef below is the one the caller
    // receives and must release.
    auto list = qx::makeObject<BenchEventList>(std::move(out));
    *pp = static_cast<IEventLog_EnumEvents*>(list.get());
    (*pp)->AddRef();
    return S_OK;
  }
  // Needs at least one record, since back() on an empty vector is undefined. For the log of 32 the
  // answer is 1031.
  HRESULT GetLastTime(LONGLONG* p) override {
    *p = static_cast<LONGLONG>(events_.back().time);
    return S_OK;
  }
  HRESULT GetSize(DWORD* p) override {
    *p = static_cast<DWORD>(events_.size());
    return S_OK;
  }
  // Hands out a cookie but does not keep the handler, so the log sends no change notices and the
  // refreshes in the loop come from the benchmark's own Command.
  HRESULT Advise(IEventHandler*, DWORD* c, DWORD, IUnknown*) override {
    *c = 1;
    return S_OK;
  }
  HRESULT Unadvise(DWORD) override { return S_OK; }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return S_OK; }

 private:
  std::vector<BenchEvent> events_;
};

// The default protocol's name field (empty name, every type).
class BenchNameField final : public qx::ComObject<BenchNameField, IIntEnum> {
 public:
  // The type 0x100 that BenchEventList reports is the lowest bit set in this value, so the records
  // share a bit with it.
  ULONG GetValue() override { return 0xFFFFFF00; }
  HRESULT SetValue(ULONG) override { return E_NOTIMPL; }
  LPWSTR GetDescription() override { return empty_; }
  HRESULT SetDescription(LPWSTR) override { return E_NOTIMPL; }

 private:
  // An array and not a literal, because GetDescription returns a pointer to writable characters.
  // It belongs to this object, so a caller must not free it.
  char16_t empty_[1] = {0};
};

// A configuration of one row.
class BenchConfig final : public qx::ComObject<BenchConfig, IObjectArray> {
 public:
  HRESULT Alloc(DWORD) override { return E_NOTIMPL; }
  HRESULT Expand(DWORD) override { return E_NOTIMPL; }
  HRESULT Detach(DWORD) override { return E_NOTIMPL; }
  DWORD GetCount() override { return 1; }
  HRESULT SetAutoExpandDelta(DWORD) override { return S_OK; }
  HRESULT SetCountToTransmit(DWORD) override { return S_OK; }
  HRESULT AddSchema(const CLSID*, const IID*, const GUID*) override { return E_NOTIMPL; }
  IUnknown* GetItem(DWORD, REFIID) override { return nullptr; }
  IUnknown* AddItem(const IID*) override { return nullptr; }
  HRESULT AssignTo(DWORD, const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(DWORD, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  // The single row has a single member, the name field; any other row or member id is refused with
  // E_FAIL.
  HRESULT GetMember(DWORD i, const GUID* id, REFIID riid, void** ppv) override {
    if (i != 0 || !id || *id != IID_IEventLogNameData) return E_FAIL;
    return name_->QueryInterface(riid, ppv);
  }
  DWORD GetItemsStreamSize() override { return 0; }
  HRESULT ReadItems(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteItems(IStream*) override { return E_NOTIMPL; }

 private:
  qx::ComPtr<BenchNameField> name_ = qx::makeObject<BenchNameField>();
};

// The object the view is bound to. It gives out the log and the configuration, and answers most of
// the rest with E_NOTIMPL.
class BenchObject final : public qx::ComObject<BenchObject, IUnknownContainerObject, IEventLogConfig> {
 public:
  explicit BenchObject(size_t records) : log_(qx::makeObject<BenchLog>(records)) {}
  HRESULT GetObjectInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_INVALIDARG; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  // The log name is ignored and the same log is returned on each call, so its records are built
  // once, before the timed loop.
  HRESULT QueryEventLog(LPCSTR, REFIID riid, void** ppv) override { return log_->QueryInterface(riid, ppv); }
  HRESULT GetConfig(REFIID riid, void** ppv) override { return config_->QueryInterface(riid, ppv); }
  HRESULT SetConfig(IUnknown*) override { return E_NOTIMPL; }

 private:
  qx::ComPtr<BenchLog> log_;
  qx::ComPtr<BenchConfig> config_ = qx::makeObject<BenchConfig>();
};

// Widgets need one QApplication per process, and it keeps references to argc and argv, so all of
// them are static and outlive both benchmarks.
QApplication& app() {
  static int argc = 1;
  static char name[] = "eventlogview_bench";
  static char* argv[] = {name, nullptr};
  static QApplication a(argc, argv);
  return a;
}

// Builds container, object and frame, binds a view to them and times the update command alone.
// Filling the log with 100,000 records happens before the loop and does not count.
void refresh(benchmark::State& state, size_t records) {
  app();
  auto container = qx::fakes::FakeContainer::create();
  const OBJID id = container->add(container->root(), u"Machine", GUID_NULL);
  auto object = qx::makeObject<BenchObject>(records);
  // The instance must be in place before BindToObject, which is given no more than the container
  // and the id.
  container->setInstance(id, static_cast<IUnknownContainerObject*>(object.get()));
  auto frame = qx::fakes::FakeEditObjectFrame::create();
  // Held by a raw pointer: the reference from creation is given back by NondelegatingRelease at
  // the end, not by a delete.
  auto* view = new TEventLogView();
  view->Init();
  view->SetFrame(frame.get(), FALSE);
  view->BindToObject(container.get(), &id, 0);
  QWidget* control = nullptr;
  view->GetControl(&control, 0);
  for (auto _ : state) {
    view->Command(F_EO_UPDATE);
    // Reading the row count uses the result of the refresh, so the compiler cannot treat it as
    // unused.
    benchmark::DoNotOptimize(view->form()->rowCount());
  }
  // Taken down in reverse: unbind, drop the frame, release the view, and then clear the
  // container's entry while object is still in scope.
  view->UnbindFromObject();
  view->SetFrame(nullptr, FALSE);
  view->NondelegatingRelease();
  container->setInstance(id, nullptr);
}

void BM_RefreshLogOf32(benchmark::State& state) { refresh(state, 32); }
void BM_RefreshLogOf100000(benchmark::State& state) { refresh(state, 100000); }

}  // namespace

// The reader compares the two reported times; no counter holds their ratio.
BENCHMARK(BM_RefreshLogOf32);
BENCHMARK(BM_RefreshLogOf100000);
