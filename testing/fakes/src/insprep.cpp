/*
 * Provides COM fakes for a report, its request, an error text and a builder that plays scripted
 * events, and registers class factories for the first three kinds so that ordinary object creation
 * finds them. Report and request travel as raw fields in a fixed order, so each WriteStream and
 * its ReadStream must change together. A client calls Advise, then Start; a worker thread then
 * walks the script and hands each step to the sink. The builder's mutex guards the sink, the gate
 * count and the stop flag, and its condition variable wakes both the worker and a waiting test.
 */
#include "qx/fakes/insprep.h"

#include <cstring>

#include "qx/com.h"
#include "qx/storage.h"

namespace qx::fakes {
namespace {

// A stream may succeed and still deliver fewer bytes than asked for, so the count is compared too
// and a short read becomes E_FAIL.
HRESULT readAll(IStream* s, void* p, ULONG n) {
  ULONG got = 0;
  const HRESULT hr = s->Read(p, n, &got);
  if (FAILED(hr)) return hr;
  return got == n ? S_OK : E_FAIL;
}

// A short write that reports success is turned into STG_E_MEDIUMFULL, the same code that
// failWrites produces.
HRESULT writeAll(IStream* s, const void* p, ULONG n) {
  ULONG put = 0;
  const HRESULT hr = s->Write(p, n, &put);
  if (FAILED(hr)) return hr;
  return put == n ? S_OK : STG_E_MEDIUMFULL;
}

// A record count larger than this is a broken stream, not a report.
constexpr ULONG kMaxStoredMachines = 100000;

}  // namespace

// One switch for all FakeInspReport objects; the InspRepClasses destructor puts it back to false
// so that it does not carry over to the next user.
std::atomic<bool> FakeInspReport::failWrites{false};

// The sum mirrors WriteStream: type, three times, record count, records. A report without records
// needs 4 + 24 + 4 = 32 bytes.
ULONG FakeInspReport::GetStreamMaxSize() {
  return static_cast<ULONG>(4 + 3 * sizeof(FILETIME) + 4 + records.size() * sizeof(TInspRep_Machine_tag));
}

HRESULT FakeInspReport::WriteStream(IStream* stream) {
  if (!stream) return E_POINTER;
  if (failWrites) return STG_E_MEDIUMFULL;
  HRESULT hr = writeAll(stream, &type, 4);
  if (SUCCEEDED(hr)) hr = writeAll(stream, &start, sizeof start);
  if (SUCCEEDED(hr)) hr = writeAll(stream, &end, sizeof end);
  if (SUCCEEDED(hr)) hr = writeAll(stream, &time, sizeof time);
  const auto n = static_cast<ULONG>(records.size());
  if (SUCCEEDED(hr)) hr = writeAll(stream, &n, 4);
  for (ULONG i = 0; SUCCEEDED(hr) && i < n; ++i) {
    TInspRep_Machine_tag r = records[i];
    // ReadStream restores no lists, so nonzero counts in the stream would promise entries that the
    // reader cannot supply. Only the local copy is changed.
    r.RotItems = r.Points = r.Elements = 0;  // the lists stay behind
    hr = writeAll(stream, &r, sizeof r);
  }
  return hr;
}

// Reads into locals and touches the members only after the last record has arrived, so a broken or
// short stream leaves the report as it was.
HRESULT FakeInspReport::ReadStream(IStream* stream) {
  if (!stream) return E_POINTER;
  LONG t = 0;
  FILETIME s{}, e{}, c{};
  ULONG n = 0;
  HRESULT hr = readAll(stream, &t, 4);
  if (SUCCEEDED(hr)) hr = readAll(stream, &s, sizeof s);
  if (SUCCEEDED(hr)) hr = readAll(stream, &e, sizeof e);
  if (SUCCEEDED(hr)) hr = readAll(stream, &c, sizeof c);
  if (SUCCEEDED(hr)) hr = readAll(stream, &n, 4);
  // The limit is tested before the vector is sized; otherwise a damaged count could ask for a huge
  // allocation.
  if (SUCCEEDED(hr) && n > kMaxStoredMachines) hr = E_FAIL;
  std::vector<TInspRep_Machine_tag> recs(SUCCEEDED(hr) ? n : 0);
  for (ULONG i = 0; SUCCEEDED(hr) && i < n; ++i) hr = readAll(stream, &recs[i], sizeof recs[i]);
  if (FAILED(hr)) return hr;
  type = t;
  start = s;
  end = e;
  time = c;
  records = std::move(recs);
  // The old lists belonged to the old records. From here lists is empty even when records is not,
  // so the two cannot be indexed together without a check.
  lists.clear();
  return S_OK;
}

// Makes an empty report and lets Assign fill it through the COM interfaces, so the lists are
// carried over, which a trip through the stream would not do.
HRESULT FakeInspReport::Clone(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto copy = qx::makeObject<FakeInspReport>();
  const HRESULT hr = copy->Assign(unknown());
  return FAILED(hr) ? hr : copy->QueryInterface(iid, ppv);
}

// Copies from any object that offers both report interfaces, not just from this class. Both are
// fetched before a member changes, so an unsuitable source leaves the report untouched.
HRESULT FakeInspReport::Assign(IUnknown* other) {
  if (!other) return E_POINTER;
  qx::ComPtr<IInspRep_Machines> m;
  qx::ComPtr<IInspRep_Header> h;
  if (FAILED(other->QueryInterface(IID_IInspRep_Machines, m.put_void())) ||
      FAILED(other->QueryInterface(IID_IInspRep_Header, h.put_void())))
    return E_NOINTERFACE;
  // Assigning a report to itself must stop here, because records.assign would otherwise read from
  // the very array it is replacing.
  if (m.get() == static_cast<IInspRep_Machines*>(this)) return S_OK;
  h->GetDataType(&type);
  h->GetInterval(&start, &end);
  h->GetReportTime(&time);
  const auto n = static_cast<LONG>(m->GetCount());
  // A source with a count but no array is treated as empty, and then no lists are requested
  // either, since the loop below runs over records.
  const TInspRep_Machine_tag* recs = n > 0 ? m->Ary() : nullptr;
  records.assign(recs ? recs : nullptr, recs ? recs + n : nullptr);
  // The slots must exist before the loop, as GetLists writes its three pointers straight into
  // them. Slot i belongs to record i.
  lists.assign(records.size(), Lists{});
  for (ULONG i = 0; i < records.size(); ++i)
    m->GetLists(i, lists[i].rot.put(), lists[i].points.put(), lists[i].elements.put());
  return S_OK;
}

HRESULT FakeInspRequest::WriteStream(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = writeAll(stream, &type, 4);
  if (SUCCEEDED(hr)) hr = writeAll(stream, &composition, 4);
  if (SUCCEEDED(hr)) hr = writeAll(stream, &filter, 4);
  if (SUCCEEDED(hr)) hr = writeAll(stream, &start, sizeof start);
  if (SUCCEEDED(hr)) hr = writeAll(stream, &end, sizeof end);
  return hr;
}

HRESULT FakeInspRequest::ReadStream(IStream* stream) {
  if (!stream) return E_POINTER;
  LONG v[3] = {};
  FILETIME s{}, e{};
  // Fetches in one read the three four-byte values that WriteStream writes singly: type,
  // composition, filter. With the two times the request takes 12 + 16 = 28 bytes.
  HRESULT hr = readAll(stream, v, sizeof v);
  if (SUCCEEDED(hr)) hr = readAll(stream, &s, sizeof s);
  if (SUCCEEDED(hr)) hr = readAll(stream, &e, sizeof e);
  if (FAILED(hr)) return hr;
  type = v[0];
  composition = v[1];
  filter = v[2];
  start = s;
  end = e;
  return S_OK;
}

HRESULT FakeInspRequest::Clone(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto copy = qx::makeObject<FakeInspRequest>();
  copy->Assign(static_cast<IInspRep_ReqPrms*>(this));
  return copy->QueryInterface(iid, ppv);
}

HRESULT FakeInspRequest::Assign(IUnknown* other) {
  if (!other) return E_POINTER;
  qx::ComPtr<IInspRep_ReqPrms> r;
  if (FAILED(other->QueryInterface(IID_IInspRep_ReqPrms, r.put_void()))) return E_NOINTERFACE;
  if (r.get() == static_cast<IInspRep_ReqPrms*>(this)) return S_OK;
  r->GetDataType(&type);
  r->GetComposition(&composition);
  r->GetAlarmFilter(&filter);
  r->GetInterval(&start, &end);
  return S_OK;
}

HRESULT FakeInspError::GetDescription(OLECHAR** p) {
  if (!p) return E_POINTER;
  // Counts the terminating zero as well: a two-character text takes (2 + 1) * 2 = 6 bytes. The
  // block comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
  const size_t bytes = (description.size() + 1) * sizeof(char16_t);
  auto* text = static_cast<char16_t*>(CoTaskMemAlloc(bytes));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, description.c_str(), bytes);
  *p = reinterpret_cast<OLECHAR*>(text);
  return S_OK;
}

// ---- builder ----

FakeInspBuilder::~FakeInspBuilder() {
  {
    std::lock_guard lk(mutex_);
    stopped_ = true;
    sink_.reset();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Opens are counted rather than flagged, so they can come ahead of the worker: two calls before
// Start let the first two gated steps through without waiting.
void FakeInspBuilder::open() {
  {
    std::lock_guard lk(mutex_);
    ++gatesOpen_;
  }
  cv_.notify_all();
}

void FakeInspBuilder::waitEnded() {
  std::unique_lock lk(mutex_);
  // Returns at once if no thread was started, and also after Unadvise. In that last case the
  // worker may still be on its way out, as only the destructor joins it.
  cv_.wait(lk, [this] { return ended_ || stopped_ || !thread_.joinable(); });
}

DWORD FakeInspBuilder::period() const {
  std::lock_guard lk(mutex_);
  return period_;
}

qx::ComPtr<IInspRep_ReqPrms> FakeInspBuilder::request() const {
  std::lock_guard lk(mutex_);
  return request_;
}

bool FakeInspBuilder::advised() const {
  std::lock_guard lk(mutex_);
  return sink_ != nullptr;
}

int FakeInspBuilder::sent() const {
  std::lock_guard lk(mutex_);
  return sent_;
}

// Takes one sink at a time and hands out cookie 0, the only value that Start and Unadvise accept.
HRESULT FakeInspBuilder::Advise(IEventHandler* sink, DWORD period, DWORD* cookie, IUnknown*) {
  if (!sink || !cookie) return E_POINTER;
  std::lock_guard lk(mutex_);
  if (sink_) return E_FAIL;
  sink_ = qx::ComPtr<IEventHandler>(sink);
  period_ = period;
  *cookie = 0;
  return S_OK;
}

HRESULT FakeInspBuilder::Start(DWORD cookie, IInspRep_ReqPrms* request) {
  if (cookie != 0) return E_FAIL;
  std::lock_guard lk(mutex_);
  // The request is kept even when the start is refused, so a test can inspect what was asked for.
  request_ = qx::ComPtr<IInspRep_ReqPrms>(request);
  if (FAILED(startResult_)) return startResult_;
  if (thread_.joinable()) return E_FAIL;
  thread_ = std::thread([this] { run(); });
  // A success code other than S_OK also starts the thread and reaches the caller unchanged.
  return startResult_;
}

// Does not join the worker. stopped_ is not cleared again here, so a later Advise does not bring
// the script back to life.
HRESULT FakeInspBuilder::Unadvise(DWORD cookie) {
  if (cookie != 0) return E_FAIL;
  {
    std::lock_guard lk(mutex_);
    sink_.reset();
    stopped_ = true;
  }
  cv_.notify_all();
  return S_OK;
}

void FakeInspBuilder::run() {
  int gatesUsed = 0;
  for (const FakeInspStep& step : script_) {
    std::unique_lock lk(mutex_);
    if (step.gated) {
      // The lock is released while waiting, so open and Unadvise can get in. gatesUsed counts the
      // gated steps passed so far: the third one needs gatesOpen_ to be at least 3.
      cv_.wait(lk, [&] { return stopped_ || gatesOpen_ > gatesUsed; });
      ++gatesUsed;
    }
    if (stopped_ || !sink_) break;
    // The event goes out with mutex_ held, so an Unadvise from another thread waits for the
    // delivery to return, and no event follows once it has completed.
    sink_->EvDataChanged(static_cast<IInspRep_DAO*>(this), step.type, step.data.get());
    ++sent_;
  }
  {
    std::lock_guard lk(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

// ---- classes ----

class InspBuilderFactory final : public qx::ComObject<InspBuilderFactory, IClassFactory> {
 public:
  explicit InspBuilderFactory(InspRepClasses* owner) : owner_(owner) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::lock_guard lk(owner_->mutex_);
    if (!owner_->buildersAvailable) return CLASS_E_CLASSNOTAVAILABLE;
    auto b = qx::makeObject<FakeInspBuilder>(owner_->script, owner_->startResult);
    const HRESULT hr = b->QueryInterface(riid, ppv);
    // The owner keeps a reference to each builder handed out, which lets a test reach it through
    // builders().
    if (SUCCEEDED(hr)) owner_->builders_.push_back(b);
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  InspRepClasses* owner_;
};

namespace {
template <class T>
class ValueFactory final : public qx::ComObject<ValueFactory<T>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary pointer holds the new object during the query. On success the caller's
    // reference keeps it alive; on failure it goes away with the temporary.
    return qx::makeObject<T>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

InspRepClasses::InspRepClasses() {
  auto report = qx::makeObject<ValueFactory<FakeInspReport>>();
  auto request = qx::makeObject<ValueFactory<FakeInspRequest>>();
  auto builder = qx::makeObject<InspBuilderFactory>(this);
  // Registration stops at the first failure, and ok_ is true only if all three succeeded.
  ok_ = SUCCEEDED(CoRegisterClassObject(CLSID_InspRep, report.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[0])) &&
        SUCCEEDED(CoRegisterClassObject(CLSID_InspRep_ReqPrms, request.get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookies_[1])) &&
        SUCCEEDED(CoRegisterClassObject(CLSID_InspRep_DAO, builder.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[2]));
}

InspRepClasses::~InspRepClasses() {
  for (DWORD c : cookies_)
    if (c) CoRevokeClassObject(c);
  // The builders are moved out under the lock but released when gone leaves scope, after the lock
  // is free. Releasing the last reference joins a worker thread, which should not happen with
  // mutex_ held.
  std::vector<qx::ComPtr<FakeInspBuilder>> gone;
  {
    std::lock_guard lk(mutex_);
    gone.swap(builders_);
  }
  FakeInspReport::failWrites = false;
}

std::vector<qx::ComPtr<FakeInspBuilder>> InspRepClasses::builders() const {
  std::lock_guard lk(mutex_);
  return builders_;
}

}  // namespace qx::fakes
