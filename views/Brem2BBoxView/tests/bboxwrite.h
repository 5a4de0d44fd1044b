// Black-box files written through the trend file components (the writer of the format), with the
// samples a test or the walk's seeding chooses; the components (brem2tndfile, curvesrvdo) are
// registered by the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "brem2tndfile/brem2tndfile.h"
#include "curvesrvdo/curvesrvdo.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxcontsup/qxcontsup.h"  // IEventHandler
#include "qxplatform.h"

namespace bbox::test {

namespace fs = std::filesystem;

// Counts the answers of a write session.
class WriteWaiter final : public IEventHandler {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEventHandler) {
      *ppv = static_cast<IEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    // Other types of change are not answers to a write and must not advance the count.
    if (type != 2) return S_OK;
    qx::ComPtr<ITndFileError> e;
    std::lock_guard lock(m_);
    // An error counts as an answer too, so the waiting thread wakes at once instead of running
    // into the timeout.
    if (data && SUCCEEDED(data->QueryInterface(IID_ITndFileError, e.put_void()))) ++errors_;
    ++answers_;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  bool waitFor(int n) {
    std::unique_lock lock(m_);
    // Both counts run over the whole session: n is the total of answers so far, and after one
    // error each later wait fails too. The predicate also covers an answer that arrives before the
    // wait begins.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_ >= n; }) && errors_ == 0;
  }

 private:
  ~WriteWaiter() = default;
  std::atomic<ULONG> refs_{1};
  std::mutex m_;
  std::condition_variable cv_;
  int answers_ = 0;
  int errors_ = 0;
};

// Times are counted in units of 100 ns since 1601, the FILETIME scale, hence 10'000'000 for a
// second.
inline constexpr uint64_t kT0 = 132539328000000000;  // 2021-01-01 00:00:00
inline constexpr uint64_t kStep = 10'000'000;        // one second

inline TTndFileTagMInfo tagInfo(USHORT number, USHORT r0, USHORT r1, float e0, float e1) {
  TTndFileTagMInfo t{};
  t.tag = number;
  t.rawMin = r0;
  t.rawMax = r1;
  t.engMin = e0;
  t.engMax = e1;
  return t;
}

// What a written file holds: records of the tags' samples, value(i, j) for record i and tag j,
// flag (i + j) % 2.
struct FileSpec {
  ULONG company = 1, plant = 2, shop = 3, model = 4, machine = 7;
  uint32_t records = 5;
  uint64_t step = kStep;
  std::vector<TTndFileTagMInfo> tags = {tagInfo(1, 0, 1000, 0.f, 100.f), tagInfo(2, 0, 1000, 0.f, 10.f)};
  // Record 3, tag 1 gives 301. The default five records reach at most 401, inside the raw range 0
  // to 1000; with many records the cast to WORD wraps, so record 656, tag 0 gives 65600 - 65536 =
  // 64.
  std::function<WORD(uint32_t, uint32_t)> value = [](uint32_t i, uint32_t j) { return WORD(100 * i + j); };
};

// Success always means a usable pointer: a successful creation that leaves p empty becomes
// E_NOINTERFACE, and other success codes become S_OK.
template <class I>
HRESULT makeObject(REFCLSID clsid, qx::ComPtr<I>& p) {
  p.reset();
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return FAILED(hr) ? hr : p ? S_OK : E_NOINTERFACE;
}

// Writes a black-box file of spec at folder/name: S_OK, or the first failure (E_FAIL for an answer
// of the session that is an error or does not come within 10 s).
inline HRESULT writeBBoxFile(const fs::path& folder, const std::string& name, const FileSpec& spec) {
  std::error_code ec;
  // The error code overload keeps this from throwing; a folder that could not be made shows up as
  // a failure of Open.
  fs::create_directories(folder, ec);
  const fs::path path = folder / name;
  qx::ComPtr<ITndFileAccessor> accessor;
  HRESULT hr = makeObject(CLSID_CTndFileAccessor_Impl, accessor);
  if (FAILED(hr)) return hr;
  qx::ComPtr<ITndFileWriteSession> w;
  if (FAILED(hr = accessor->Open(qx::toUtf16(path.string()).c_str(), 0, IID_ITndFileWriteSession, w.put_void())))
    return hr;
  if (!w) return E_NOINTERFACE;
  // attach takes over the reference the waiter is born with, without adding another.
  auto waiter = qx::ComPtr<WriteWaiter>::attach(new WriteWaiter);
  // Must come before the first Write, or its answer would have no receiver.
  if (FAILED(hr = w->Advise(waiter.get(), 1000, 0))) return hr;
  int n = 0;
  // Once hr holds a failure, put does nothing, so the sections below can follow one another
  // without checks and the first failure is kept. Each write waits for its answer before the next
  // starts: the third put waits until three answers have come in total.
  auto put = [&](INT section, const IID& iid, IUnknown* object) {
    if (FAILED(hr)) return;
    if (!object) hr = E_POINTER;
    else if (SUCCEEDED(hr = w->Write(section, &iid, object)) && !waiter->waitFor(++n)) hr = E_FAIL;
  };
  qx::ComPtr<ITndFileCommonInfo> common;
  qx::ComPtr<ITndFileMachineInfo> machine;
  qx::ComPtr<ITndFileTagMInfoArray> tags;
  qx::ComPtr<IUnknown> bands, families;
  qx::ComPtr<ITagArray> list;
  if (FAILED(hr = makeObject(CLSID_CTndFileCommonInfo_Impl, common)) ||
      FAILED(hr = makeObject(CLSID_CTndFileMachineInfo_Impl, machine)) ||
      FAILED(hr = makeObject(CLSID_CTndFileTagMInfoArray_Impl, tags)) ||
      FAILED(hr = makeObject(CLSID_CTndFileBandTagMInfoArray_Impl, bands)) ||
      FAILED(hr = makeObject(CLSID_CTndFileFamilyParamsArray_Impl, families)) ||
      FAILED(hr = makeObject(CLSID_CTagArray_Impl, list)))
    return hr;
  TTndFileCommonInfo* c = common->GetRecord();
  c->recordCount = spec.records;
  // Five records end at kT0 plus 4 steps. Without records the last time equals the first; a plain
  // records - 1 would wrap to 4294967295.
  const uint64_t last = kT0 + (spec.records ? spec.records - 1 : 0) * spec.step;
  // The low 32 bits come first, then the high ones.
  c->firstTime = {uint32_t(kT0), uint32_t(kT0 >> 32)};
  c->lastTime = {uint32_t(last), uint32_t(last >> 32)};
  put(0, IID_ITndFileCommonInfo, common.get());
  TTndFileMachineInfo* m = machine->GetRecord();
  m->m_wszCompany.id = spec.company;
  m->m_wszPlant.id = spec.plant;
  m->m_wszShop.id = spec.shop;
  m->m_wszMachineModel.id = spec.model;
  m->m_wszMachine.id = spec.machine;
  put(1, IID_ITndFileMachineInfo, machine.get());
  for (const TTndFileTagMInfo& t : spec.tags)
    if (SUCCEEDED(hr)) hr = tags->Add(&t);
  put(2, IID_ITndFileTagMInfoArray, tags.get());
  put(3, IID_ITndFileBandTagMInfoArray, bands.get());
  put(4, IID_ITndFileFamilyParamsArray, families.get());
  // The tags go out in the order of spec.tags, the same order in which each record below adds its
  // samples, so sample j belongs to tag j.
  for (const TTndFileTagMInfo& t : spec.tags) {
    USHORT number = t.tag;
    if (SUCCEEDED(hr)) hr = list->Add(&number);
  }
  put(5, IID_ITagArray, list.get());
  // A spec without records leaves section 6 out instead of writing an empty array.
  if (spec.records && SUCCEEDED(hr)) {
    qx::ComPtr<ITndFileDataRecordArray> records;
    hr = makeObject(CLSID_CTndFileDataRecordArray_Impl, records);
    for (uint32_t i = 0; i < spec.records && SUCCEEDED(hr); ++i) {
      qx::ComPtr<ITndFileWordParamArray> v;
      hr = makeObject(CLSID_CTndFileWordParamArray_Impl, v);
      for (uint32_t j = 0; j < spec.tags.size() && SUCCEEDED(hr); ++j) {
        TWordParam p{spec.value(i, j), uint8_t((i + j) % 2), 0};
        hr = v->Add(&p);
      }
      if (FAILED(hr)) break;
      const uint64_t t = kT0 + i * spec.step;
      // detach moves the reference from v into the record, so v does not release the samples at
      // the end of the loop body.
      TTndFileDataRecord r{{uint32_t(t), uint32_t(t >> 32)}, v.detach()};
      hr = records->Add(&r);
    }
    put(6, IID_ITndFileDataRecordArray, records.get());
  }
  // The session is ended even when a write failed, but that earlier failure is the one returned;
  // after it, a failed Unadvise goes before the result of Close.
  const HRESULT unadvise = w->Unadvise();
  const HRESULT close = w->Close();
  if (FAILED(hr)) return hr;
  return FAILED(unadvise) ? unadvise : close;
}

}  // namespace bbox::test
