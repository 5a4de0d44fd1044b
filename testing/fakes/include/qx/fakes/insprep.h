// A stand-in of the inspection-results report (the builder's result object) and of its
// request: record lists filled by the test, the header, and the nested lists reached by record
// index. Counts and record arrays can be broken on purpose (`countOverride`, `noRecords`).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "InspRep/InspRep.h"
#include "qx/comobject.h"
#include "qx/comptr.h"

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
class FakeInspReport final
    : public FakeInspListBase<FakeInspReport, IInspRep_Machines, TInspRep_Machine_tag, IInspRep_Header> {
 public:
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
class FakeInspRequest final : public qx::ComObject<FakeInspRequest, IInspRep_ReqPrms> {
 public:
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

// Copies text into a fixed record field (cut to its room less the terminator).
template <size_t N>
void setRecordText(char16_t (&field)[N], std::u16string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < n; ++i) field[i] = text[i];
  for (size_t i = n; i < N; ++i) field[i] = 0;
}

}  // namespace qx::fakes
