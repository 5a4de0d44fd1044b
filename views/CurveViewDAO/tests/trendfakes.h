// Test-only stand-ins shared by the tests and the benchmark: trend sources with archived samples
// and the unit reference list. The trend family objects are the real ones of TrendSets, the
// selector tree nodes those of StoreObjectPickerDO.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdao/curveview.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdbobj/qxdbobj.h"

namespace curvetest {

// ---- Archived samples ----

class TimePart final : public qx::ComObject<TimePart, ITimeScalar> {
 public:
  // A FILETIME as one number: 100-nanosecond steps since 1601, with the high half in the upper 32
  // bits.
  uint64_t value = 0;
  uint64_t GetValue() override { return value; }
  HRESULT SetValue(uint64_t v) override {
    value = v;
    return S_OK;
  }
  HRESULT SetNow() override { return E_NOTIMPL; }
  HRESULT ToSystemTime(SYSTEMTIME* st) override { return ToSystemTime2(st); }
  HRESULT FromSystemTime(const SYSTEMTIME*) override { return E_NOTIMPL; }
  HRESULT Format(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT ReservedTimeCall(DWORD) override { return E_NOTIMPL; }
  HRESULT ToSystemTime2(SYSTEMTIME* st) override {
    // The value is split into its halves for the conversion; a value FileTimeToSystemTime cannot
    // convert comes back as E_INVALIDARG.
    FILETIME ft{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    return FileTimeToSystemTime(&ft, st) ? S_OK : E_INVALIDARG;
  }
  HRESULT Format2(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
};

class ValuePart final : public qx::ComObject<ValuePart, IFloatScalar> {
 public:
  FLOAT value = 0;
  FLOAT GetValue() override { return value; }
  HRESULT SetValue(FLOAT v) override {
    value = v;
    return S_OK;
  }
};

// One archived sample; time counts in the same 100-nanosecond steps as TimePart.
struct Sample {
  uint64_t time;
  float value;
};

// One fetch from the archive. Rows are read through GetCount and GetMember; the two sizing hints
// are accepted without effect, and the remaining calls refuse or return nothing.
class Batch final : public qx::ComObject<Batch, IObjectArray> {
 public:
  std::vector<Sample> rows;
  HRESULT Alloc(DWORD) override { return E_NOTIMPL; }
  HRESULT Expand(DWORD) override { return E_NOTIMPL; }
  HRESULT Detach(DWORD) override { return E_NOTIMPL; }
  DWORD GetCount() override { return static_cast<DWORD>(rows.size()); }
  HRESULT SetAutoExpandDelta(DWORD) override { return S_OK; }
  HRESULT SetCountToTransmit(DWORD) override { return S_OK; }
  HRESULT AddSchema(const CLSID*, const IID*, const GUID*) override { return E_NOTIMPL; }
  IUnknown* GetItem(DWORD, REFIID) override { return nullptr; }
  IUnknown* AddItem(const IID*) override { return nullptr; }
  HRESULT AssignTo(DWORD, const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(DWORD, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  // Builds a fresh part object for one column of row i, the time or the value depending on the
  // member id. The reference taken by QueryInterface is what keeps the part alive once the local
  // pointer is gone. An index past the end or another member id is E_INVALIDARG.
  HRESULT GetMember(DWORD i, const GUID* id, REFIID riid, void** ppv) override {
    if (i >= rows.size()) return E_INVALIDARG;
    if (*id == IID_IDbTime) {
      auto t = qx::makeObject<TimePart>();
      t->value = rows[i].time;
      return t->QueryInterface(riid, ppv);
    }
    if (*id == IID_IDbParamData) {
      auto v = qx::makeObject<ValuePart>();
      v->value = rows[i].value;
      return v->QueryInterface(riid, ppv);
    }
    return E_INVALIDARG;
  }
  DWORD GetItemsStreamSize() override { return 0; }
  HRESULT ReadItems(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteItems(IStream*) override { return E_NOTIMPL; }
};

// Walks a copy of a source's samples from front to back. It cannot be reset or cloned, so a second
// reading needs a new iterator from OpenTrend.
class Iterator final : public qx::ComObject<Iterator, ITrendDataIterator> {
 public:
  std::vector<Sample> samples;
  size_t at = 0;
  // Borrowed from the source that opened the iterator, which therefore has to outlive it. Null
  // switches the recording off.
  std::vector<LONG>* asked = nullptr;
  HRESULT Next(LONG n, REFIID riid, void** ppv) override {
    if (asked) asked->push_back(n);
    auto b = qx::makeObject<Batch>();
    while (at < samples.size() && static_cast<LONG>(b->rows.size()) < n) b->rows.push_back(samples[at++]);
    // A short batch is still S_OK, and only an empty one is S_FALSE. With 300 samples and n = 128
    // the answers hold 128, 128 and 44 rows, and the fourth call returns an empty batch with
    // S_FALSE.
    HRESULT hr = b->QueryInterface(riid, ppv);
    return FAILED(hr) ? hr : (b->rows.empty() ? S_FALSE : S_OK);
  }
  HRESULT Skip(LONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(ITrendDataIterator**) override { return E_NOTIMPL; }
  HRESULT GetResultState(LONG*) override { return E_NOTIMPL; }
};

// A trend source: its properties (name, unit) and its archive.
class Source final : public qx::ComObject<Source, IDataStorage, ITrendStorage> {
 public:
  qx::ComPtr<IUnknown> props;
  std::vector<Sample> samples;
  // The batch sizes requested from this source, added up over all its iterators, so a test can
  // check how the archive was read.
  std::vector<LONG> asked;
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    // A source without properties answers as if the interface were not supported.
    return props ? props->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT OpenTrend(LPCWSTR name, IUnknown* filter, DWORD kind, REFIID riid, void** ppv) override {
    // The arguments are checked strictly, so a caller that opens another trend, forgets the filter
    // or passes another kind gets an error and not samples.
    if (!name || std::u16string(name) != u"ARCH" || !filter || kind != 6) return E_INVALIDARG;
    auto it = qx::makeObject<Iterator>();
    // The samples are copied at opening: changes a test makes to the source afterwards do not
    // reach an iterator already open.
    it->samples = samples;
    it->asked = &asked;
    return it->QueryInterface(riid, ppv);
  }
};

// A trend source whose properties carry the unit, with `count` archived samples one second apart
// (the values run 0..96 and over again).
inline qx::ComPtr<Source> unitSource(ULONG unit, int count) {
  // Needs the parameter property and unit type servers registered. If the properties cannot be
  // created, the source is returned without them and GetDataTemplate refuses.
  auto source = qx::makeObject<Source>();
  qx::ComPtr<IZeltDict_ParamProp> props;
  CoCreateInstance(CLSID_ParamProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ParamProp, props.put_void());
  qx::ComPtr<IEN_UNIT_TYPES> u;
  CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, u.put_void());
  if (u) u->OLE_SetValue(unit);
  if (props) {
    props->put_UnitType(u.get());
    props->QueryInterface(IID_IUnknown, source->props.put_void());
  }
  // Ten million steps of 100 nanoseconds are one second. Sample 98, for example, lies 98 seconds
  // after the start and has the value 98 % 97 = 1.
  for (int i = 0; i < count; ++i)
    source->samples.push_back(
        {133000000000000000ull + static_cast<uint64_t>(i) * 10000000ull, static_cast<float>(i % 97)});
  return source;
}

// The unit reference list, handed out only for mode 1 without a filter. Tests rely on its gaps as
// well as its rows: units 400 and 999 are not listed.
class AllUnits final : public qx::ComObject<AllUnits, IQueryRefData> {
 public:
  HRESULT QueryRefData(DWORD, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    if (mode != 1 || filter) return E_INVALIDARG;
    // The first column is the unit id and the third the short name that ends up in the headers.
    // The name of unit 600 is long on purpose, to be cut there.
    return qx::fakes::makeUnitTable({{101, u"Acceleration", u"m/s2", 21},
                                     {300, u"Mass", u"kg", 0},
                                     {501, u"Phase", u"ph", 0},
                                     {502, u"Angle", u"deg", 0},
                                     {600, u"Long", u"a unit name of forty characters, cut ...", 0}})
        ->QueryInterface(kind, ppv);
  }
};

// The trend sources of a family as a list of references to the objects, as a family hands them to
// the trend set preparation.
inline qx::ComPtr<IZeltCommon_ObjectRefArray> sourceList(const std::vector<OBJID>& ids) {
  // The list keeps the order of ids. An empty vector gives an empty list.
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                   list.put_void());
  for (const OBJID& id : ids) {
    qx::ComPtr<IQXPL_ValueObjects_OBJID> r;
    CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_ValueObjects_OBJID,
                     r.put_void());
    // A failed creation gives a null list and not a shorter one, so a caller cannot mistake it for
    // a family with fewer sources.
    if (!r || !list) return {};
    r->Set(id);
    qx::ComPtr<IUnknown> u;
    r->QueryInterface(IID_IUnknown, u.put_void());
    list->Add(u.get());
  }
  return list;
}

}  // namespace curvetest
