// SAFEARRAY. Every descriptor is allocated with a 16-byte hidden header in front of it: the
// element VARTYPE sits in the 4 bytes just before the descriptor (FADF_HAVEVARTYPE), and arrays
// of interfaces keep the element IID in the whole 16 bytes instead (FADF_HAVEIID).
//
// Index order: rgIndices[0] is the left-most (first) dimension and varies fastest in memory.
// The descriptor keeps the bounds in reverse: rgsabound[cDims - 1] is the first dimension and
// rgsabound[0] the last one, which is the only one SafeArrayRedim may change.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "oleauto/internal.h"
#include "qx/oleauto.h"

namespace {

// Room for one GUID. Being 16, it also keeps the descriptor behind it as well aligned as the
// allocated block, up to 16 bytes.
constexpr size_t kHiddenHeader = 16;
// Element kinds that hold something to be freed, released or cleared. Arrays without one of these
// bits are handled as plain bytes.
constexpr USHORT kOwnedFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
constexpr ULONG kMaxLocks = 0xFFFF;
// Upper limit of one array's data (16 GiB), far below where size arithmetic could overflow.
constexpr uint64_t kMaxDataBytes = uint64_t(1) << 34;

// SAFEARRAY already contains one bound, so three dimensions add two more. cDims must be at least
// 1, or the subtraction wraps.
size_t descriptorSize(UINT cDims) { return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND); }

unsigned char* headerOf(SAFEARRAY* psa) { return reinterpret_cast<unsigned char*>(psa) - kHiddenHeader; }

// Interface kinds get FADF_HAVEIID instead of FADF_HAVEVARTYPE, because the IID fills the bytes
// where the VARTYPE would be.
USHORT featuresFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_VARIANT:
      return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
      return FADF_UNKNOWN | FADF_HAVEIID;
    case VT_DISPATCH:
      return FADF_DISPATCH | FADF_HAVEIID;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// Element count of all dimensions; false when it does not fit the size limit.
bool elementCount(const SAFEARRAY* psa, uint64_t* count) {
  uint64_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    const uint64_t c = psa->rgsabound[i].cElements;
    // Dividing the limit first means the product below cannot overflow. For 100000 x 100000
    // elements of 8 bytes, the dimensions pass with 10000000000, but the test after the loop
    // allows 2147483648 and refuses.
    if (c != 0 && n > kMaxDataBytes / c) return false;
    n *= c;
  }
  if (psa->cbElements && n > kMaxDataBytes / psa->cbElements) return false;
  *count = n;
  return true;
}

// For bounds that have already passed elementCount; with others the product could wrap.
uint64_t elementCountUnchecked(const SAFEARRAY* psa) {
  uint64_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
  return n;
}

// Frees, releases or clears `count` elements starting at `first` (owned element kinds only).
void releaseElements(SAFEARRAY* psa, uint64_t first, uint64_t count) {
  if (!psa->pvData || !(psa->fFeatures & kOwnedFeatures)) return;
  auto* base = static_cast<unsigned char*>(psa->pvData) + first * psa->cbElements;
  for (uint64_t i = 0; i < count; ++i) {
    void* elem = base + i * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
      BSTR* p = static_cast<BSTR*>(elem);
      SysFreeString(*p);
      *p = nullptr;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown** p = static_cast<IUnknown**>(elem);
      if (*p) (*p)->Release();
      *p = nullptr;
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(elem));
    }
  }
}

// Byte offset of the element at rgIndices, or DISP_E_BADINDEX.
HRESULT offsetOf(const SAFEARRAY* psa, const LONG* rgIndices, uint64_t* offset) {
  uint64_t index = 0, stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
    // Worked out in 64 bits, as the difference of two LONG values may not fit in 32.
    int64_t i = int64_t(rgIndices[d]) - b.lLbound;
    if (i < 0 || i >= int64_t(b.cElements)) return DISP_E_BADINDEX;
    // In a 3 x 4 array with lower bounds 0, indices {2, 1} give 2 + 1 * 3 = 5, which is byte 20
    // for 4-byte elements.
    index += uint64_t(i) * stride;
    stride *= b.cElements;
  }
  *offset = index * psa->cbElements;
  return S_OK;
}

// Returns the value before the addition. A delta of -1 becomes the largest ULONG and wraps round
// to a subtraction.
ULONG atomicAdd(ULONG& v, int delta) { return std::atomic_ref<ULONG>(v).fetch_add(ULONG(delta)); }

// Copies elements with ownership: strings duplicated, interfaces AddRef'd, VARIANTs copied.
HRESULT copyElements(const SAFEARRAY* src, void* dst, uint64_t count) {
  const auto* from = static_cast<const unsigned char*>(src->pvData);
  auto* to = static_cast<unsigned char*>(dst);
  if (!(src->fFeatures & kOwnedFeatures)) {
    std::memcpy(to, from, count * src->cbElements);
    return S_OK;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const void* s = from + i * src->cbElements;
    void* d = to + i * src->cbElements;
    if (src->fFeatures & FADF_BSTR) {
      bool ok = true;
      *static_cast<BSTR*>(d) = qx::detail::copyBstr(*static_cast<const BSTR*>(s), &ok);
      if (!ok) return E_OUTOFMEMORY;
    } else if (src->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown* p = *static_cast<IUnknown* const*>(s);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(d) = p;
    } else {
      VariantInit(static_cast<VARIANT*>(d));
      HRESULT hr = VariantCopy(static_cast<VARIANT*>(d), static_cast<const VARIANT*>(s));
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

}  // namespace

// The zeroed block leaves no features, no locks, no data and an element size of 0; the caller
// fills in the rest. The returned pointer lies 16 bytes into the block, so it must be freed
// through SafeArrayDestroyDescriptor.
HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  // cDims is kept in a USHORT, which ends at 0xFFFF.
  if (cDims == 0 || cDims > 0xFFFF) return E_INVALIDARG;
  auto* block = static_cast<unsigned char*>(std::calloc(1, kHiddenHeader + descriptorSize(cDims)));
  if (!block) return E_OUTOFMEMORY;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHiddenHeader);
  psa->cDims = static_cast<USHORT>(cDims);
  *ppsaOut = psa;
  return S_OK;
}

// Adds features, element size and hidden header for the type. A type whose valueSize is 0 cannot
// be an element and is refused.
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut) {
  ULONG size = static_cast<ULONG>(qx::detail::valueSize(vt));
  if (!size) return E_INVALIDARG;
  HRESULT hr = SafeArrayAllocDescriptor(cDims, ppsaOut);
  if (FAILED(hr)) return hr;
  SAFEARRAY* psa = *ppsaOut;
  psa->fFeatures = featuresFor(vt);
  psa->cbElements = size;
  unsigned char* header = headerOf(psa);
  if (psa->fFeatures & FADF_HAVEIID) {
    const GUID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
    std::memcpy(header, &iid, sizeof(GUID));
  } else {
    DWORD v = vt;
    // Written at offset 12 of the 16 header bytes, directly before the descriptor, where
    // SafeArrayGetVartype reads it.
    std::memcpy(header + kHiddenHeader - sizeof(DWORD), &v, sizeof(DWORD));
  }
  return S_OK;
}

// The bounds and cbElements must be set beforehand. The zero fill matters: untouched slots read as
// null strings, null interfaces or VT_EMPTY, so they can be released or overwritten like used
// ones.
HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  uint64_t count = 0;
  if (!elementCount(psa, &count)) return E_OUTOFMEMORY;
  // One byte at least, so an empty array still has a data pointer to hand out.
  void* data = std::calloc(count ? count : 1, psa->cbElements ? psa->cbElements : 1);
  if (!data) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  releaseElements(psa, 0, elementCountUnchecked(psa));
  // Elements are released in either case, but memory marked with these flags did not come from the
  // heap and is not freed.
  if (!(psa->fFeatures & (FADF_STATIC | FADF_AUTO | FADF_EMBEDDED))) {
    std::free(psa->pvData);
    psa->pvData = nullptr;
  }
  return S_OK;
}

// Does not touch pvData, so the data has to be destroyed first, while the descriptor still leads
// to it.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(headerOf(psa));
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (!rgsabound || cDims == 0) return nullptr;
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa))) return nullptr;
  // The caller lists the first dimension first and the descriptor keeps it last, so the order is
  // turned round here.
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
  if (FAILED(SafeArrayAllocData(psa))) {
    // No data was attached, so freeing the descriptor is enough.
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // Checked before anything is freed, so a locked array stays whole.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  SafeArrayDestroyData(psa);
  return SafeArrayDestroyDescriptor(psa);
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // Adds first and looks at the old count afterwards, so two threads cannot both take the last
  // place. An old count of 65534 succeeds as lock 65535; the next attempt is taken back.
  if (atomicAdd(psa->cLocks, 1) >= kMaxLocks) {
    atomicAdd(psa->cLocks, -1);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG n = locks.load();
  // A plain subtraction could take the count below zero when threads race. A failed exchange
  // reloads n, so the zero test is repeated with the current count.
  do {
    if (n == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(n, n - 1));
  return S_OK;
}

// On success the array stays locked, which makes Redim and Destroy refuse until
// SafeArrayUnaccessData is called, so the pointer remains valid. On failure no lock is held and
// the pointer is null.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  // Dimensions are counted from 1 here: nDim 1 is the first one, stored at rgsabound[cDims - 1].
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

// Lower bound 1 with 5 elements gives 1 + 5 - 1 = 5. The sum is unsigned so that passing through a
// wrap is well defined.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  // An empty dimension has its upper bound one below the lower bound.
  *plUbound = static_cast<LONG>(static_cast<uint32_t>(b.lLbound) + b.cElements - 1u);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  // Arrays of interfaces from SafeArrayAllocDescriptorEx carry an IID instead, so their type is
  // told from the feature bits below.
  if (psa->fFeatures & FADF_HAVEVARTYPE) {
    DWORD v = 0;
    std::memcpy(&v, headerOf(psa) + kHiddenHeader - sizeof(DWORD), sizeof(DWORD));
    *pvt = static_cast<VARTYPE>(v);
  } else if (psa->fFeatures & FADF_BSTR) {
    *pvt = VT_BSTR;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    *pvt = VT_UNKNOWN;
  } else if (psa->fFeatures & FADF_DISPATCH) {
    *pvt = VT_DISPATCH;
  } else if (psa->fFeatures & FADF_VARIANT) {
    *pvt = VT_VARIANT;
  } else {
    *pvt = VT_EMPTY;
    return E_INVALIDARG;
  }
  return S_OK;
}

// Gives the address of the element itself, not a copy. It takes no lock, and the pointer is good
// until the data is resized or destroyed.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
  *ppvData = nullptr;
  uint64_t offset = 0;
  HRESULT hr = offsetOf(psa, rgIndices, &offset);
  if (FAILED(hr)) return hr;
  *ppvData = static_cast<unsigned char*>(psa->pvData) + offset;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  void* elem = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  // Strings and interfaces are passed by value (pv is the BSTR or the pointer itself);
  // every other kind, VARIANT included, is passed by address.
  if (psa->fFeatures & FADF_BSTR) {
    bool ok = true;
    // Copied before the old string is freed, so a failed copy leaves the element as it was, and pv
    // may be the very string stored in the slot.
    BSTR copy = qx::detail::copyBstr(static_cast<BSTR>(pv), &ok);
    if (!ok) return E_OUTOFMEMORY;
    BSTR* slot = static_cast<BSTR*>(elem);
    SysFreeString(*slot);
    *slot = copy;
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* p = static_cast<IUnknown*>(pv);
    // AddRef comes before Release, so storing the pointer that is already there cannot drop its
    // last reference.
    if (p) p->AddRef();
    IUnknown** slot = static_cast<IUnknown**>(elem);
    if (*slot) (*slot)->Release();
    *slot = p;
  } else if (psa->fFeatures & FADF_VARIANT) {
    if (!pv) return E_INVALIDARG;
    return VariantCopy(static_cast<VARIANT*>(elem), static_cast<const VARIANT*>(pv));
  } else {
    if (!pv) return E_INVALIDARG;
    std::memcpy(elem, pv, psa->cbElements);
  }
  return S_OK;
}

// The caller owns what it receives: a string to free, an interface to release or a VARIANT to
// clear. Whatever pv held before is overwritten without being freed, so it should hold nothing
// owned.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  void* elem = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    bool ok = true;
    BSTR copy = qx::detail::copyBstr(*static_cast<BSTR*>(elem), &ok);
    if (!ok) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(pv) = copy;
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* p = *static_cast<IUnknown**>(elem);
    if (p) p->AddRef();
    *static_cast<IUnknown**>(pv) = p;
  } else if (psa->fFeatures & FADF_VARIANT) {
    VariantInit(static_cast<VARIANT*>(pv));
    return VariantCopy(static_cast<VARIANT*>(pv), static_cast<const VARIANT*>(elem));
  } else {
    std::memcpy(pv, elem, psa->cbElements);
  }
  return S_OK;
}

// Makes an independent, unlocked array whose elements have their own ownership. A null source
// succeeds with a null result.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  SAFEARRAY* out = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &out);
  if (FAILED(hr)) return hr;
  // The hidden header (element type or IID) goes along with the descriptor.
  std::memcpy(headerOf(out), headerOf(psa), kHiddenHeader);
  // The copy lives on the heap whatever the source did, so these storage flags must go, or
  // SafeArrayDestroyData would not free its data.
  out->fFeatures = psa->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED);
  out->cbElements = psa->cbElements;
  for (USHORT i = 0; i < psa->cDims; ++i) out->rgsabound[i] = psa->rgsabound[i];
  hr = SafeArrayAllocData(out);
  if (SUCCEEDED(hr) && psa->pvData) hr = copyElements(psa, out->pvData, elementCountUnchecked(psa));
  if (FAILED(hr)) {
    // Handles both failures: without data there is nothing to release, and after a partial copy
    // the slots not reached are still zero.
    SafeArrayDestroy(out);
    return hr;
  }
  *ppsaOut = out;
  return S_OK;
}

// The last dimension varies slowest, so changing its size adds or removes elements at the end and
// the others keep their place in memory. The lower bound is replaced too, which shifts the indices
// but not the data.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  uint64_t oldCount = elementCountUnchecked(psa);
  SAFEARRAYBOUND saved = psa->rgsabound[0];
  // Set before the check because elementCount reads the bounds from the descriptor; the old bound
  // is put back if the new size is refused.
  psa->rgsabound[0] = *psaboundNew;
  uint64_t newCount = 0;
  if (!elementCount(psa, &newCount)) {
    psa->rgsabound[0] = saved;
    return E_OUTOFMEMORY;
  }
  size_t newBytes = static_cast<size_t>(newCount * psa->cbElements);
  size_t oldBytes = static_cast<size_t>(oldCount * psa->cbElements);
  // Must come before realloc, which gives up the memory of the tail. Going from 3 x 4 to 3 x 2
  // releases elements 6 to 11.
  if (newCount < oldCount) releaseElements(psa, newCount, oldCount - newCount);
  // At least one byte is asked for, since realloc with size 0 may free the block and return null,
  // which would look like a failure.
  void* data = std::realloc(psa->pvData, newBytes ? newBytes : 1);
  if (!data) {
    // Only a shrink can have released elements; those slots are already cleared.
    psa->rgsabound[0] = saved;
    return E_OUTOFMEMORY;
  }
  // New slots must be zero, as after SafeArrayAllocData, so that they count as empty when they are
  // released or overwritten.
  if (newBytes > oldBytes) std::memset(static_cast<unsigned char*>(data) + oldBytes, 0, newBytes - oldBytes);
  psa->pvData = data;
  return S_OK;
}
