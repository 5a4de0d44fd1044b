// ObjectRefArray: a list of COM objects handed on as one value.
//
// Stream form: u32 n, then per object a presence word (1; 0 would mean no object) and the COM
// marshal packet of its IUnknown. Through IMarshal the packets carry the caller's destination
// context and flags, so data objects arrive as copies and other objects by reference. The
// IMarshaledObject stream uses the in-process context and normal (read-once) packets: it is
// meant to be read once, in the same process.
#include <algorithm>
#include <vector>

#include "objects.h"

namespace zvo {
namespace {

using ObjectVector = std::vector<qx::ComPtr<IUnknown>>;
using ObjectsHelper = CMarshalHelperStdVectorT<ObjectVector, CMarshalHelperCComInterfaceMemberT<IUnknown>>;

// The most objects the storage takes (0x3FFFFFFF).
constexpr ULONG kMaxObjects = 0x3FFFFFFF;

consteval auto makeObjectRefTable() {
  using I = IZeltCommon_OLEObjectRefArray2;
  using D = qx::DispBuilder<I>;
  auto t = oleArrayTable<I>(u"IZeltCommon_OLEObjectRefArray", D::method<&I::OLE_GetAt>(u"OLE_GetAt", 0x60030000),
                            D::method<&I::OLE_Add>(u"OLE_Add", 0x60030001),
                            D::method<&I::OLE_removeAt>(u"OLE_removeAt", 0x60030002),
                            D::method<&I::OLE_removeAll>(u"OLE_removeAll", 0x60030003));
  // The type information is that of the first automation interface (OLE_insertAt has no DISPID).
  t.typeInfoIid = &IID_IZeltCommon_OLEObjectRefArray;
  return t;
}

class ObjectRefArray final : public IZeltCommon_ObjectRefArray2,
                             public IZeltCommon_ObjectRefArrayTake,
                             public qx::DispatchImpl<ObjectRefArray, IZeltCommon_OLEObjectRefArray2>,
                             public IMarshaledObject,
                             public CMarshalMBVT<ObjectRefArray>,
                             public qx::Aggregatable<ObjectRefArray>,
                             private LiveObject {
 public:
  explicit ObjectRefArray(IUnknown* outer) : Aggregatable(outer) {}
  // The objects go last first: the last made are still in the cache, and the blocks they give
  // back are taken again in the order the objects were made.
  ~ObjectRefArray() override {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) it->reset();
  }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<ObjectRefArray, IBaseArray, IOLEBaseArray, IZeltCommon_ObjectRefArray,
                               IZeltCommon_ObjectRefArray2, IZeltCommon_OLEObjectRefArray,
                               IZeltCommon_OLEObjectRefArray2, IDispatch, IMarshaledObject, IMarshal,
                               IZeltCommon_ObjectRefArrayTake>(this, riid);
  }
  static qx::DispTable<IZeltCommon_OLEObjectRefArray2> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return CLSID_ObjectRefArray; }
  void buildMarshalMembers(Members& m) { m.push_back(std::make_unique<ObjectsHelper>(objects_, IID_IUnknown)); }
  // Every entry holds an object: a record without one (presence word 0) is refused.
  HRESULT validateUnmarshaled() {
    if (!hasNull(objects_)) return S_OK;
    objects_.clear();
    return RPC_E_INVALID_DATA;
  }

  // IBaseArray
  // Releases every object and the storage, then makes room for exactly n objects (no entries).
  HRESULT Alloc(ULONG n) override {
    if (n > kMaxObjects) return E_OUTOFMEMORY;
    ObjectVector fresh;
    try {
      fresh.reserve(n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    objects_.swap(fresh);
    toTransmit_ = 0;
    return S_OK;
  }
  // Room for n objects in all (not n more).
  HRESULT Expand(ULONG n) override {
    if (n > kMaxObjects) return E_OUTOFMEMORY;
    try {
      objects_.reserve(n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    toTransmit_ = count();
    return S_OK;
  }
  HRESULT Detach(ULONG i) override { return removeAt(i); }
  ULONG GetCount() override { return count(); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }  // the storage grows by its own policy
  HRESULT SetCountToTransmit(ULONG n) override {
    toTransmit_ = n;
    return S_OK;
  }

  // IZeltCommon_ObjectRefArray
  HRESULT getAt(ULONG i, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (i >= count()) return E_INVALIDARG;
    return objects_[i]->QueryInterface(riid, ppv);
  }
  HRESULT Add(IUnknown* p) override { return insertAt(count(), p); }
  HRESULT removeAt(ULONG i) override {
    if (i >= count()) return E_INVALIDARG;
    // The object is released after it left the list (its release may call back into the list).
    qx::ComPtr<IUnknown> gone = std::move(objects_[i]);
    objects_.erase(objects_.begin() + i);
    return S_OK;
  }
  HRESULT removeAll() override {
    ObjectVector gone;
    gone.swap(objects_);
    return S_OK;
  }
  HRESULT setObjectTypeIID(REFIID riid) override {
    required_ = riid;
    return S_OK;
  }
  // IZeltCommon_ObjectRefArray2
  HRESULT insertAt(ULONG i, IUnknown* p) override {
    // No entry holds a null pointer: getAt calls into the stored object.
    if (!p) return E_INVALIDARG;
    HRESULT hr = checkRequired(p);
    if (FAILED(hr)) return hr;
    if (i > count()) return E_INVALIDARG;
    if (count() >= kMaxObjects) return E_OUTOFMEMORY;
    try {
      objects_.insert(objects_.begin() + i, qx::ComPtr<IUnknown>(p));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // IZeltCommon_ObjectRefArrayTake
  HRESULT AddTaken(IUnknown* p) override {
    qx::ComPtr<IUnknown> taken = qx::ComPtr<IUnknown>::attach(p);
    if (!p) return E_INVALIDARG;
    HRESULT hr = checkRequired(p);
    if (FAILED(hr)) return hr;
    if (count() >= kMaxObjects) return E_OUTOFMEMORY;
    try {
      objects_.push_back(std::move(taken));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // IZeltCommon_OLEObjectRefArray(2)
  HRESULT OLE_Alloc(LONG n) override { return n < 0 ? E_INVALIDARG : Alloc(static_cast<ULONG>(n)); }
  HRESULT OLE_Expand(LONG n) override { return n < 0 ? E_INVALIDARG : Expand(static_cast<ULONG>(n)); }
  HRESULT OLE_Detach(LONG i) override { return i < 0 ? E_INVALIDARG : Detach(static_cast<ULONG>(i)); }
  HRESULT OLE_GetCount(LONG* p) override {
    if (!p) return E_POINTER;
    *p = static_cast<LONG>(count());
    return S_OK;
  }
  HRESULT OLE_SetAutoExpandDelta(LONG d) override { return d < 0 ? E_INVALIDARG : S_OK; }
  HRESULT OLE_SetCountToTransmit(LONG n) override {
    return n < 0 ? E_INVALIDARG : SetCountToTransmit(static_cast<ULONG>(n));
  }
  HRESULT OLE_GetAt(LONG i, IDispatch** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    return i < 0 ? E_INVALIDARG : getAt(static_cast<ULONG>(i), IID_IDispatch, reinterpret_cast<void**>(pp));
  }
  HRESULT OLE_Add(IDispatch* p) override { return OLE_insertAt(static_cast<LONG>(count()), p); }
  HRESULT OLE_removeAt(LONG i) override { return i < 0 ? E_INVALIDARG : removeAt(static_cast<ULONG>(i)); }
  HRESULT OLE_removeAll() override { return removeAll(); }
  HRESULT OLE_insertAt(LONG i, IDispatch* p) override {
    if (!p) return E_INVALIDARG;
    qx::ComPtr<IUnknown> unk;
    HRESULT hr = p->QueryInterface(IID_IUnknown, unk.put_void());
    if (FAILED(hr)) return hr;
    if (i < 0) return E_INVALIDARG;
    return insertAt(static_cast<ULONG>(i), unk.get());
  }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &CLSID_ObjectRefArray; }
  // An upper bound: the count, then per object its presence word and the largest packet the
  // object's marshaller announces for the in-process context.
  ULONG GetStreamMaxSize() override {
    uint64_t total = 4;
    for (const auto& p : objects_) {
      uint64_t n = 0;
      if (FAILED(CMarshalHelperCComInterfaceMemberT<IUnknown>::size(p.get(), IID_IUnknown, MSHCTX_INPROC, nullptr,
                                                                     MSHLFLAGS_NORMAL, &n)))
        return UINT32_MAX;  // unknown: no smaller bound can be promised
      total += n;
    }
    return clampSize(total);
  }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    ObjectVector fresh;
    HRESULT hr = ObjectsHelper::readElements(stm, IID_IUnknown, fresh);
    if (FAILED(hr)) return hr;
    if (hasNull(fresh)) return RPC_E_INVALID_DATA;
    objects_.swap(fresh);
    toTransmit_ = count();
    return S_OK;
  }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    return ObjectsHelper(objects_, IID_IUnknown).Write(stm, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
  }
  HRESULT Clone(REFIID iid, void** ppobj) override { return cloneObject(CLSID_ObjectRefArray, this->innerUnknown(), iid, ppobj); }
  // The objects of another object-reference array (each index whose getAt fails is skipped);
  // the required interface is not copied.
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IZeltCommon_ObjectRefArray> src;
    qx::ComPtr<IBaseArray> base;
    if (FAILED(pobj->QueryInterface(IID_IZeltCommon_ObjectRefArray, src.put_void())) ||
        FAILED(pobj->QueryInterface(IID_IBaseArray, base.put_void())))
      return E_FAIL;
    const ULONG n = base->GetCount();
    ObjectVector fresh;
    try {
      fresh.reserve(std::min(n, kMaxObjects));
      for (ULONG i = 0; i < n; ++i) {
        qx::ComPtr<IUnknown> p;
        if (SUCCEEDED(src->getAt(i, IID_IUnknown, p.put_void())) && p) fresh.push_back(std::move(p));
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    objects_.swap(fresh);
    toTransmit_ = n;
    return S_OK;
  }

 private:
  ULONG count() const { return static_cast<ULONG>(objects_.size()); }
  static bool hasNull(const ObjectVector& v) {
    return std::any_of(v.begin(), v.end(), [](const qx::ComPtr<IUnknown>& p) { return !p; });
  }
  HRESULT checkRequired(IUnknown* p) {
    if (required_ == GUID_NULL) return S_OK;
    qx::ComPtr<IUnknown> probe;
    return p->QueryInterface(required_, probe.put_void());
  }

  static constexpr auto kDispTable = makeObjectRefTable();

  ObjectVector objects_;
  IID required_ = GUID_NULL;
  ULONG toTransmit_ = 0;
};

}  // namespace

HRESULT createObjectRefArray(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<ObjectRefArray>(outer, riid, ppv);
}

}  // namespace zvo
