// The float parameter array: a growable array of single-precision values, safe for any number
// of threads, never proxied within a process (it aggregates the free-threaded marshaller).
#include <limits>
#include <new>

#include "objects.h"
#include "qx/marshal.h"

namespace qxe {
namespace {

// Keeps the values in one vector behind one mutex and turns failed allocations into E_OUTOFMEMORY,
// so no caller sees an exception from them. Clients arrive through the typed or dispatch interface
// and work by index; the point-data calculator uses the whole-array copies, swaps and overwrites
// instead. createFloatParamArray builds the object, then its marshaller, and only then asks for
// the requested interface. The counter here rises and falls with each QxeLiveObject base, and
// serverInfo passes its reader on to the server.
std::atomic<LONG> g_qxeLiveObjects{0};

// Counts cross the interface as 32-bit signed values, so the array never grows beyond that.
constexpr size_t kQxeMaxElements = static_cast<size_t>(std::numeric_limits<LONG>::max());

using FloatD = qx::DispBuilder<IQxeFloatParamArray>;
// Late-bound clients call by these ids, so they have to stay as they are. DISPID_VALUE makes item
// the default member.
constexpr auto kFloatArrayTable =
    qx::makeDispTable<IQxeFloatParamArray>(
        FloatD::method<&IQxeFloatParamArray::item>(u"item", DISPID_VALUE),
        FloatD::method<&IQxeFloatParamArray::add>(u"add", 1),
        FloatD::method<&IQxeFloatParamArray::set>(u"set", 2),
        FloatD::method<&IQxeParamArrayBase::alloc>(u"alloc", 3),
        FloatD::method<&IQxeParamArrayBase::expand>(u"expand", 4),
        FloatD::method<&IQxeParamArrayBase::detach>(u"detach", 5),
        FloatD::method<&IQxeParamArrayBase::count>(u"count", 6),
        FloatD::method<&IQxeParamArrayBase::clear>(u"clear", 7))
        .withTypeInfo(u"IQxeFloatParamArray");

}  // namespace

QxeFreeThreaded::~QxeFreeThreaded() {
  if (ftm_) ftm_->Release();
}

// Passing the controlling unknown makes the marshaller's IMarshal share the identity and reference
// count of the whole object, or of the outer one when aggregated.
HRESULT QxeFreeThreaded::create(IUnknown* controlling) { return CoCreateFreeThreadedMarshaler(controlling, &ftm_); }

void* QxeFreeThreaded::marshal() const {
  if (!ftm_) return nullptr;
  void* p = nullptr;
  if (FAILED(ftm_->QueryInterface(IID_IMarshal, &p))) return nullptr;
  // The query's reference is dropped at once; the pointer stays usable because ftm_ keeps the
  // marshaller alive.
  static_cast<IUnknown*>(p)->Release();
  return p;
}

QxeLiveObject::QxeLiveObject() noexcept { g_qxeLiveObjects.fetch_add(1, std::memory_order_relaxed); }
QxeLiveObject::~QxeLiveObject() { g_qxeLiveObjects.fetch_sub(1, std::memory_order_acq_rel); }
LONG qxeLiveObjects() { return g_qxeLiveObjects.load(std::memory_order_acquire); }

// IUnknown, the typed interface, IDispatch and the marshaller's IMarshal; not the base interface.
void* FloatParamArray::findInterface(REFIID riid) {
  // Null when the marshaller was not created, which reads as an unsupported interface.
  if (riid == IID_IMarshal) return ftm_.marshal();
  if (riid == IID_IQxeFloatParamArray) return static_cast<IQxeFloatParamArray*>(this);
  if (riid == IID_IDispatch) return static_cast<IDispatch*>(this);
  return nullptr;
}

qx::DispTable<IQxeFloatParamArray> FloatParamArray::dispTable() { return kFloatArrayTable; }

// The caller must already hold mutex_, which is not recursive. Values below n survive and new
// places read 0.
HRESULT FloatParamArray::resize(size_t n) {
  try {
    items_.resize(n, 0.0f);  // unchanged when the memory cannot be had
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Existing values are kept: with 5 held, alloc(3) leaves the first 3 and alloc(8) appends three
// zeros. Zero is refused, so emptying goes through clear.
HRESULT FloatParamArray::alloc(LONG lCount) {
  if (lCount <= 0) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  return resize(static_cast<size_t>(lCount));
}

HRESULT FloatParamArray::expand(LONG lDelta) {
  if (lDelta < 0) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  // Comparing with the room left, rather than adding first, keeps the sum from overflowing.
  if (static_cast<size_t>(lDelta) > kQxeMaxElements - items_.size()) return E_OUTOFMEMORY;
  return resize(items_.size() + static_cast<size_t>(lDelta));
}

HRESULT FloatParamArray::detach(LONG lIndex) {
  std::lock_guard lock(mutex_);
  if (!valid(lIndex)) return E_INVALIDARG;
  // Later values move down one index: detach(1) on {1, 2, 3} leaves {1, 3}.
  items_.erase(items_.begin() + lIndex);
  return S_OK;
}

HRESULT FloatParamArray::count(LONG* plCount) {
  if (!plCount) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  *plCount = static_cast<LONG>(items_.size());
  return S_OK;
}

HRESULT FloatParamArray::clear() {
  std::lock_guard lock(mutex_);
  std::vector<float>().swap(items_);  // the storage is freed too
  return S_OK;
}

HRESULT FloatParamArray::item(LONG lIndex, FLOAT* pdVal) {
  if (!pdVal) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (!valid(lIndex)) return E_INVALIDARG;
  *pdVal = items_[static_cast<size_t>(lIndex)];
  return S_OK;
}

HRESULT FloatParamArray::add(FLOAT dVal) {
  std::lock_guard lock(mutex_);
  if (items_.size() >= kQxeMaxElements) return E_OUTOFMEMORY;
  try {
    items_.push_back(dVal);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT FloatParamArray::set(LONG lIndex, FLOAT dVal) {
  std::lock_guard lock(mutex_);
  if (!valid(lIndex)) return E_INVALIDARG;
  items_[static_cast<size_t>(lIndex)] = dVal;
  return S_OK;
}

HRESULT FloatParamArray::copyOut(std::vector<float>& out) {
  std::lock_guard lock(mutex_);
  try {
    out.assign(items_.begin(), items_.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The span must not view this array's own storage, since the vector may overwrite or free it while
// copying.
HRESULT FloatParamArray::assign(std::span<const float> values) {
  if (values.size() > kQxeMaxElements) return E_OUTOFMEMORY;
  std::lock_guard lock(mutex_);
  try {
    items_.assign(values.begin(), values.end());  // the storage is reused when it is large enough
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The calculator takes a count of 0 in its spectrum array as the sign to compute the lines again.
void FloatParamArray::empty() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

void FloatParamArray::assign(std::vector<float>&& values) {
  {
    std::lock_guard lock(mutex_);
    // A swap allocates nothing and is short, so clients hardly wait; the caller's vector ends up
    // empty.
    items_.swap(values);
  }
  std::vector<float>().swap(values);  // the old storage is freed outside the lock
}

HRESULT FloatParamArray::overwrite(std::span<const float> values) {
  std::lock_guard lock(mutex_);
  // The count never changes, even if a client resized the array meanwhile: 4 held and 6 given
  // replaces four, 4 held and 2 given leaves the last two.
  const size_t n = std::min(items_.size(), values.size());
  std::copy(values.begin(), values.begin() + static_cast<ptrdiff_t>(n), items_.begin());
  return S_OK;
}

size_t FloatParamArray::size() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

HRESULT createFloatParamArray(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An outer object must receive the inner IUnknown, as any other interface would delegate its
  // reference counting back to the outer.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  FloatParamArray* obj = new (std::nothrow) FloatParamArray(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = obj->ftm().create(obj->controllingUnknown());
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
  // Drops the creation's reference: after success the one from QueryInterface remains, after a
  // failure the object is destroyed here.
  inner->Release();
  return hr;
}

}  // namespace qxe
