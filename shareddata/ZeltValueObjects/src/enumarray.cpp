// EnumArray: identifiers with descriptions, kept in two parallel vectors of equal count.
//
// Stream forms: the identifier block (u32 n, n u32 identifiers) and the description block
// (u32 m, m string records). The marshal packet holds the identifier block first; the
// IMarshaledObject stream holds the description block first. Each is read in its own order, and
// a stream whose blocks disagree on the count is refused (the vectors must stay parallel).
#include "objects.h"

namespace zvo {
namespace {

// Entry i is ids_[i] together with descs_.at(i), so a method that changes one count must change
// the other or undo its first step. Add, Alloc and Expand ask about room in both vectors before
// they touch either. Native callers get pointers into the vectors, automation callers get copies.
class EnumArray final : public IEnumArray,
                        public qx::DispatchImpl<EnumArray, IOLEEnumArray>,
                        public IMarshaledObject,
                        public CMarshalMBVT<EnumArray>,
                        public qx::Aggregatable<EnumArray>,
                        private LiveObject {
 public:
  explicit EnumArray(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<EnumArray, IBaseArray, IEnumArray, IOLEBaseArray, IOLEEnumArray, IDispatch,
                               IMarshaledObject, IMarshal>(this, riid);
  }
  static qx::DispTable<IOLEEnumArray> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return CLSID_EnumArray; }
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperTVectorT<ElementVector<ULONG>>>(ids_));
    m.push_back(std::make_unique<CMarshalHelperTVectorT<OwnedStringVector>>(descs_));
  }
  HRESULT validateUnmarshaled() {
    // The two blocks are separate members of the packet, so it can bring 3 identifiers and 2
    // descriptions. Clearing both makes the counts equal again, at 0, before the error is
    // returned.
    if (ids_.count() == descs_.count()) return S_OK;
    ids_.clear(false);
    descs_.clear(false);
    return RPC_E_INVALID_DATA;
  }

  // IBaseArray
  HRESULT Alloc(ULONG n) override {
    if (n > kMaxAllocCount) return E_INVALIDARG;
    // Both vectors must take the entries, or neither changes.
    ULONG cap = 0;
    // reservedCapacity serves as a trial here: cap is not used afterwards. The count passed is 0
    // because the clear below empties the vectors, and each capacity is tried because the two can
    // differ. Both calls go through ids_, whose growth delta SetAutoExpandDelta keeps equal to
    // that of descs_.
    HRESULT hr = ids_.reservedCapacity(0, ids_.capacity(), n, &cap);
    if (SUCCEEDED(hr)) hr = ids_.reservedCapacity(0, descs_.capacity(), n, &cap);
    if (FAILED(hr)) return hr;
    ids_.clear(false);
    descs_.clear(false);
    return addEntries(n);
  }
  HRESULT Expand(ULONG n) override {
    if (n > kMaxAllocCount) return E_INVALIDARG;
    ULONG cap = 0;
    // Here the present entries stay and count: with 2 entries and n = 3, each vector must have
    // room for 5.
    HRESULT hr = ids_.reservedCapacity(ids_.count(), ids_.capacity(), n, &cap);
    if (SUCCEEDED(hr)) hr = ids_.reservedCapacity(descs_.count(), descs_.capacity(), n, &cap);
    return FAILED(hr) ? hr : addEntries(n);
  }
  HRESULT Detach(ULONG i) override {
    // With the index checked against both vectors first, neither removal can be refused for its
    // index, so the two stay in step.
    if (i >= descs_.count() || i >= ids_.count()) return E_INVALIDARG;
    descs_.removeAt(i);
    ids_.removeAt(i);
    toTransmit_ = ids_.count();
    return S_OK;
  }
  ULONG GetCount() override { return ids_.count(); }
  HRESULT SetAutoExpandDelta(ULONG d) override {
    ids_.setDelta(d);
    descs_.setDelta(d);
    return S_OK;
  }
  HRESULT SetCountToTransmit(ULONG n) override {
    toTransmit_ = n;
    return S_OK;
  }
  // IEnumArray
  ULONG* Ary() override { return ids_.data(); }
  // The pointer leads into the stored string and belongs to the array, so it must not be used once
  // that entry is changed or removed. Null means a bad index or an entry without a description.
  LPWSTR Desc(ULONG i) override {
    if (i >= descs_.count()) return nullptr;
    std::u16string* s = descs_.at(i);
    return s ? s->data() : nullptr;
  }
  HRESULT SetDesc(ULONG i, LPWSTR text) override {
    if (i >= descs_.count()) return E_INVALIDARG;
    return descs_.set(i, text ? std::u16string_view(text) : std::u16string_view());
  }
  // An entry goes into both vectors or into neither.
  HRESULT Add(ULONG id, LPWSTR text) override {
    if (!ids_.canAdd() || !descs_.canAdd()) return kNoRoom;
    HRESULT hr = descs_.add(text ? std::u16string_view(text) : std::u16string_view());
    if (FAILED(hr)) return hr;
    // Room was checked above, but the add can still fail. The description just added is the last
    // one, so removing the last entry restores the old state.
    if (FAILED(hr = ids_.add(id))) {
      descs_.removeAt(descs_.count() - 1);
      return hr;
    }
    toTransmit_ = descs_.count();
    return S_OK;
  }

  // IOLEEnumArray
  HRESULT OLE_Alloc(LONG n) override { return n < 0 ? E_INVALIDARG : Alloc(static_cast<ULONG>(n)); }
  HRESULT OLE_Expand(LONG n) override { return n < 0 ? E_INVALIDARG : Expand(static_cast<ULONG>(n)); }
  HRESULT OLE_Detach(LONG i) override { return i < 0 ? E_INVALIDARG : Detach(static_cast<ULONG>(i)); }
  HRESULT OLE_GetCount(LONG* p) override {
    if (!p) return E_POINTER;
    *p = static_cast<LONG>(ids_.count());
    return S_OK;
  }
  HRESULT OLE_SetAutoExpandDelta(LONG d) override {
    return d < 0 ? E_INVALIDARG : SetAutoExpandDelta(static_cast<ULONG>(d));
  }
  HRESULT OLE_SetCountToTransmit(LONG n) override {
    return n < 0 ? E_INVALIDARG : SetCountToTransmit(static_cast<ULONG>(n));
  }
  HRESULT OLE_GetAt(LONG i, ULONG* value) override {
    if (!value) return E_POINTER;
    if (!validIndex(i, ids_.count())) return E_INVALIDARG;
    *value = ids_[static_cast<ULONG>(i)];
    return S_OK;
  }
  HRESULT OLE_Desc(LONG i, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!validIndex(i, descs_.count())) return E_INVALIDARG;
    const std::u16string* s = descs_.at(static_cast<ULONG>(i));
    return newBstr(s ? std::u16string_view(*s) : std::u16string_view(), value);
  }
  HRESULT OLE_SetDesc(LONG i, BSTR value) override {
    if (i < 0) return E_INVALIDARG;
    // The temporary string lives until the whole call ends, so its pointer holds inside SetDesc,
    // which also tests the upper bound of the index.
    return SetDesc(static_cast<ULONG>(i), textOf(value).data());
  }
  HRESULT OLE_Add(ULONG id, BSTR text) override { return Add(id, textOf(text).data()); }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &CLSID_EnumArray; }
  // Two entries described as "a" and "" need 4 + 2 * 4 = 12 bytes for the identifiers and 4 + (4 +
  // 4) + (4 + 2) = 18 for the descriptions, 30 in all.
  ULONG GetStreamMaxSize() override { return clampSize(4 + uint64_t{ids_.count()} * 4 + stringVectorSize(descs_)); }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    std::vector<std::u16string> strings;
    HRESULT hr = readStringRecords(stm, strings);
    if (FAILED(hr)) return hr;
    // Both blocks go into locals, so a failed read changes no member. The growth delta of 1 lets
    // this vector take the block whatever delta the array itself has.
    ElementVector<ULONG> ids(0, 1);
    if (FAILED(hr = readVector(stm, ids))) return hr;
    return replace(strings, ids.data(), ids.count(), true);
  }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = writeStringVector(stm, descs_);
    return FAILED(hr) ? hr : writeVector(stm, ids_);
  }
  HRESULT Clone(REFIID iid, void** ppobj) override { return cloneObject(CLSID_EnumArray, this->innerUnknown(), iid, ppobj); }
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IEnumArray> src;
    HRESULT hr = pobj->QueryInterface(IID_IEnumArray, src.put_void());
    if (FAILED(hr)) return hr;
    const ULONG n = src->GetCount();
    const ULONG* ids = src->Ary();
    if (n && !ids) return E_UNEXPECTED;
    std::vector<std::u16string> strings;
    try {
      strings.reserve(n);
      for (ULONG i = 0; i < n; ++i) {
        const LPWSTR text = src->Desc(i);
        // A source entry without a description becomes one with an empty description in the copy.
        strings.emplace_back(text ? text : u"");
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // ids still points into the source's buffer, so the source must not change before replace has
    // copied from it.
    return replace(strings, ids, n, false);
  }

 private:
  // n more entries in both vectors: identifiers 0, no descriptions.
  HRESULT addEntries(ULONG n) {
    const ULONG from = ids_.count();
    HRESULT hr = descs_.reserve(n);
    if (FAILED(hr)) return hr;
    // The descriptions have already grown at this point. If the identifiers cannot follow, the new
    // descriptions are dropped again: from 2 entries with n = 3, descs_ goes to 5 and back to 2.
    if (FAILED(hr = ids_.reserve(n))) {
      while (descs_.count() > from) descs_.removeAt(descs_.count() - 1);
      return hr;
    }
    for (ULONG i = from; i < ids_.count(); ++i) ids_[i] = 0;
    toTransmit_ = ids_.count();
    return S_OK;
  }

  // Replaces both vectors (the identifiers by the reserve rule keeping the buffer, the
  // descriptions by the add rule, freeing their buffer first when asked); nothing changes unless
  // both succeed.
  HRESULT replace(std::vector<std::u16string>& strings, const ULONG* ids, ULONG n, bool freeDescBuffer) {
    // Counts read by ReadStream can differ; Assign collects exactly n strings, so it passes this
    // test.
    if (strings.size() != n) return RPC_E_INVALID_DATA;
    HRESULT hr;
    if (n == 0) {
      // ids may be null when n is 0, so nothing is copied from it. The step that can fail comes
      // first, and the identifiers are cleared only after it succeeded.
      if (FAILED(hr = descs_.replaceByAdds(strings, freeDescBuffer))) return hr;
      ids_.clear(false);
    } else {
      // The identifier buffer is committed only after the descriptions were.
      hr = ids_.replace(n, [&](ULONG* dst) {
        std::memcpy(dst, ids, size_t{n} * sizeof(ULONG));
        return descs_.replaceByAdds(strings, freeDescBuffer);
      });
      if (FAILED(hr)) return hr;
    }
    toTransmit_ = n;
    return S_OK;
  }

  using D = qx::DispBuilder<IOLEEnumArray>;
  static constexpr auto kDispTable =
      oleArrayTable<IOLEEnumArray>(u"IOLEEnumArray", D::method<&IOLEEnumArray::OLE_GetAt>(u"OLE_GetAt", 7),
                                   D::method<&IOLEEnumArray::OLE_Desc>(u"OLE_Desc", 8),
                                   D::method<&IOLEEnumArray::OLE_SetDesc>(u"OLE_SetDesc", 9),
                                   D::method<&IOLEEnumArray::OLE_Add>(u"OLE_Add", 10));

  ElementVector<ULONG> ids_{1, 1};
  OwnedStringVector descs_{1, 1};
  ULONG toTransmit_ = 0;
};

}  // namespace

HRESULT createEnumArray(IUnknown* outer, REFIID riid, void** ppv) { return createObject<EnumArray>(outer, riid, ppv); }

}  // namespace zvo
