// A stand-in of the inspection-results report (the builder's result object) and of its
// request: record lists filled by the test, the header, and the nested lists reached by record
// index. Counts and record arrays can be broken on purpose (`countOverride`, `noRecords`).
// The result and the request can be stored as user properties (IMarshaledObject: the header and
// the machine records travel, the nested lists do not). A stand-in of the report builder runs a
// script of notifications on a thread of its own; InspRepClasses registers the three classes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "InspRep/InspRep.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"

namespace qx::fakes {

template <class Derived, class Iface, class Rec, class... More>
class FakeInspListBase : public qx::ComObject<Derived, Iface, More...> {
 public:
  std::vector<Rec> records;
  std::optional<LONG> countOverride;  // what GetCount answers instead of the count
  bool noRecords = false;             // Ary answers null

  HRESULT Alloc(ULONG n) override {
    records.assign(n, Rec{});
    return S_OK;
  }
  HRESULT Expand(ULONG n) override {
    records.resize(records.size() + n);
    return S_OK;
  }
  HRESULT Detach(ULONG i) override {
    if (i >= records.size()) return E_INVALIDARG;
    records.erase(records.begin() + i);
    return S_OK;
  }
  ULONG GetCount() override {
    return countOverride ? static_cast<ULONG>(*countOverride) : static_cast<ULONG>(records.size());
  }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG n) override {
    records.resize(n);
    return S_OK;
  }
  // Like the builder's arrays, an empty list still owns room for one record.
  Rec* Ary() override { return noRecords ? nullptr : records.empty() ? &spare_ : records.data(); }
  HRESULT Add(const Rec* r) override {
    if (!r) return E_POINTER;
    records.push_back(*r);
    return S_OK;
  }

 private:
  Rec spare_{};
};

class FakeInspRotItems final : public FakeInspListBase<FakeInspRotItems, IInspRep_RotItems, TInspRep_RotItem_tag> {};
class FakeInspParamItems final
    : public FakeInspListBase<FakeInspParamItems, IInspRep_ParamItems, TInspRep_ParamItem_tag> {};

template <class Derived, class Iface>
class FakeInspPointListBase : public FakeInspListBase<Derived, Iface, TInspRep_Point_tag> {
 public:
  std::vector<qx::ComPtr<IInspRep_ParamItems>> params;  // by record index

  HRESULT GetParamItems(ULONG i, IInspRep_ParamItems** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (i >= this->records.size()) return E_INVALIDARG;
    if (i < params.size() && params[i] && this->records[i].ParamItems) {
      *out = params[i].get();
      (*out)->AddRef();
    }
    return S_OK;
  }
  HRESULT SetParamItems(ULONG i, IInspRep_ParamItems* list) override {
    if (i >= this->records.size()) return E_INVALIDARG;
    if (params.size() <= i) params.resize(i + 1);
    params[i] = qx::ComPtr<IInspRep_ParamItems>(list);
    this->records[i].ParamItems = list ? 1u : 0u;
    return S_OK;
  }
};

class FakeInspPoints final : public FakeInspPointListBase<FakeInspPoints, IInspRep_Points> {};
class FakeInspElements final : public FakeInspPointListBase<FakeInspElements, IInspRep_Elements> {};

// The result object: machines and header.
class FakeInspReport final : public FakeInspListBase<FakeInspReport, IInspRep_Machines, TInspRep_Machine_tag,
                                                     IInspRep_Header, IMarshaledObject> {
 public:
  // Every WriteStream of any result fails while set (a result that cannot be stored).
  static std::atomic<bool> failWrites;

  const CLSID* GetClassId() override { return &CLSID_InspRep; }
  ULONG GetStreamMaxSize() override;
  HRESULT ReadStream(IStream* stream) override;
  HRESULT WriteStream(IStream* stream) override;
  HRESULT Clone(REFIID iid, void** ppv) override;
  HRESULT Assign(IUnknown* other) override;

  struct Lists {
    qx::ComPtr<IInspRep_RotItems> rot;
    qx::ComPtr<IInspRep_Points> points;
    qx::ComPtr<IInspRep_Elements> elements;
  };
  std::vector<Lists> lists;  // by record index
  bool noHeader = false;     // the header is not answered
  LONG type = 0;
  FILETIME start{}, end{0xFFFFFFFFu, 0xFFFFFFFFu}, time{0xFFFFFFFFu, 0xFFFFFFFFu};

  IUnknown* unknown() { return static_cast<IInspRep_Machines*>(this); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IInspRep_Header && noHeader) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return FakeInspListBase::QueryInterface(riid, ppv);
  }

  HRESULT SetDataType(LONG t) override {
    type = t;
    return S_OK;
  }
  HRESULT GetDataType(LONG* t) override {
    if (!t) return E_POINTER;
    *t = type;
    return S_OK;
  }
  HRESULT SetInterval(const FILETIME* s, const FILETIME* e) override {
    start = *s;
    end = *e;
    return S_OK;
  }
  HRESULT GetInterval(FILETIME* s, FILETIME* e) override {
    *s = start;
    *e = end;
    return S_OK;
  }
  HRESULT SetReportTime(const FILETIME* t) override {
    time = *t;
    return S_OK;
  }
  HRESULT GetReportTime(FILETIME* t) override {
    *t = time;
    return S_OK;
  }

  HRESULT GetLists(ULONG i, IInspRep_RotItems** rot, IInspRep_Points** points, IInspRep_Elements** elements) override {
    if (i >= records.size()) return E_INVALIDARG;
    const Lists none;
    const Lists& l = i < lists.size() ? lists[i] : none;
    const TInspRep_Machine_tag& r = records[i];
    give(rot, r.RotItems ? l.rot.get() : nullptr);
    give(points, r.Points ? l.points.get() : nullptr);
    give(elements, r.Elements ? l.elements.get() : nullptr);
    return S_OK;
  }
  HRESULT SetLists(ULONG i, IInspRep_RotItems* rot, IInspRep_Points* points, IInspRep_Elements* elements) override {
    if (i >= records.size()) return E_INVALIDARG;
    if (lists.size() <= i) lists.resize(i + 1);
    lists[i] = {qx::ComPtr<IInspRep_RotItems>(rot), qx::ComPtr<IInspRep_Points>(points),
                qx::ComPtr<IInspRep_Elements>(elements)};
    records[i].RotItems = rot ? 1u : 0u;
    records[i].Points = points ? 1u : 0u;
    records[i].Elements = elements ? 1u : 0u;
    return S_OK;
  }

 private:
  template <class I>
  static void give(I** out, I* p) {
    if (!out) return;
    *out = p;
    if (p) p->AddRef();
  }
};

// The request of a report.
class FakeInspRequest final : public qx::ComObject<FakeInspRequest, IInspRep_ReqPrms, IMarshaledObject> {
 public:
  const CLSID* GetClassId() override { return &CLSID_InspRep_ReqPrms; }
  ULONG GetStreamMaxSize() override { return 4 * 3 + 16; }
  HRESULT ReadStream(IStream* stream) override;
  HRESULT WriteStream(IStream* stream) override;
  HRESULT Clone(REFIID iid, void** ppv) override;
  HRESULT Assign(IUnknown* other) override;

  LONG type = 1, composition = 2, filter = 2;
  FILETIME start{}, end{0xFFFFFFFFu, 0xFFFFFFFFu};
  HRESULT SetDataType(LONG t) override {
    type = t;
    return S_OK;
  }
  HRESULT GetDataType(LONG* t) override {
    if (!t) return E_POINTER;
    *t = type;
    return S_OK;
  }
  HRESULT SetInterval(const FILETIME* s, const FILETIME* e) override {
    start = *s;
    end = *e;
    return S_OK;
  }
  HRESULT GetInterval(FILETIME* s, FILETIME* e) override {
    *s = start;
    *e = end;
    return S_OK;
  }
  HRESULT Reserved1(LONG) override { return E_NOTIMPL; }
  HRESULT Reserved2(LONG) override { return E_NOTIMPL; }
  HRESULT SetComposition(LONG m) override {
    composition = m;
    return S_OK;
  }
  HRESULT GetComposition(LONG* m) override {
    if (!m) return E_POINTER;
    *m = composition;
    return S_OK;
  }
  HRESULT SetAlarmFilter(LONG f) override {
    filter = f;
    return S_OK;
  }
  HRESULT GetAlarmFilter(LONG* f) override {
    if (!f) return E_POINTER;
    *f = filter;
    return S_OK;
  }
};

// A progress value.
class FakeIntScalar final : public qx::ComObject<FakeIntScalar, IIntScalar> {
 public:
  explicit FakeIntScalar(ULONG v = 0) : value(v) {}
  ULONG GetValue() override { return value; }
  HRESULT SetValue(ULONG v) override {
    value = v;
    return S_OK;
  }
  ULONG value;
};

// The builder's error object: a code and a description (none when `hasDescription` is false,
// which answers an empty text).
class FakeInspError final : public qx::ComObject<FakeInspError, IARVGetErrorInfo> {
 public:
  FakeInspError(HRESULT code, std::u16string text) : hr(code), description(std::move(text)) {}
  HRESULT GetHR(HRESULT* p) override {
    if (!p) return E_POINTER;
    *p = hr;
    return S_OK;
  }
  HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT GetSource(OLECHAR**) override { return E_NOTIMPL; }
  HRESULT GetDescription(OLECHAR** p) override;
  HRESULT GetHelpFile(OLECHAR**) override { return E_NOTIMPL; }
  HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
  HRESULT hr;
  std::u16string description;
};

// One notification of the builder's script: type and data; `gated` waits until the test opens
// the next gate (FakeInspBuilder::open) before it is sent.
struct FakeInspStep {
  DWORD type = 3;
  qx::ComPtr<IUnknown> data;
  bool gated = false;
};

// The report builder: Start runs the script on a thread of its own. Unadvise stops the thread
// before its next notification, and once it returns the sink is called no more.
class FakeInspBuilder final : public qx::ComObject<FakeInspBuilder, IInspRep_DAO, IObjectInterfaceInit> {
 public:
  explicit FakeInspBuilder(std::vector<FakeInspStep> script, HRESULT startResult)
      : script_(std::move(script)), startResult_(startResult) {}
  ~FakeInspBuilder() override;

  // Lets the next gated step go.
  void open();
  // Waits until the script has ended or was stopped (the test's own thread only).
  void waitEnded();
  // What the page asked.
  DWORD period() const;
  qx::ComPtr<IInspRep_ReqPrms> request() const;
  bool advised() const;
  int sent() const;  // notifications delivered

  HRESULT Advise(IEventHandler* sink, DWORD period, DWORD* cookie, IUnknown* extra) override;
  HRESULT Start(DWORD cookie, IInspRep_ReqPrms* request) override;
  HRESULT Stop(DWORD) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT SetContainer(IObjectContainer*) override { return S_OK; }
  HRESULT SetObject(IUnknownContainerObject*) override { return S_OK; }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

 private:
  void run();

  std::vector<FakeInspStep> script_;
  HRESULT startResult_;
  mutable std::mutex mutex_;  // guards everything below; held while the sink is called
  std::condition_variable cv_;
  qx::ComPtr<IEventHandler> sink_;
  qx::ComPtr<IInspRep_ReqPrms> request_;
  DWORD period_ = 0;
  bool stopped_ = false;
  bool ended_ = false;
  int gatesOpen_ = 0;
  int sent_ = 0;
  std::thread thread_;
};

// Registers the classes of the result, the request and the builder for the life of this object.
// Each builder made takes a copy of `script` and answers Start with `startResult`; without
// `buildersAvailable` the builder class fails to create.
class InspRepClasses {
 public:
  InspRepClasses();
  ~InspRepClasses();
  InspRepClasses(const InspRepClasses&) = delete;
  InspRepClasses& operator=(const InspRepClasses&) = delete;
  bool registered() const { return ok_; }

  std::vector<FakeInspStep> script;
  HRESULT startResult = S_OK;
  bool buildersAvailable = true;
  // The builders made so far, oldest first.
  std::vector<qx::ComPtr<FakeInspBuilder>> builders() const;

 private:
  friend class InspBuilderFactory;
  mutable std::mutex mutex_;
  std::vector<qx::ComPtr<FakeInspBuilder>> builders_;
  DWORD cookies_[3] = {};
  bool ok_ = false;
};

// Copies text into a fixed record field (cut to its room less the terminator).
template <size_t N>
void setRecordText(char16_t (&field)[N], std::u16string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < n; ++i) field[i] = text[i];
  for (size_t i = n; i < N; ++i) field[i] = 0;
}

}  // namespace qx::fakes
