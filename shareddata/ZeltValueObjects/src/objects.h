// Shared pieces of the ZeltValueObjects classes: live-object count, creation and cloning, and
// the automation table entries common to every array.
#pragma once

#include <atomic>
#include <cmath>
#include <new>
#include <span>

#include "ZeltValueObjects/MarshalMBV.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/aggregate.h"
#include "qx/com.h"
#include "qx/server.h"

namespace zvo {

// Objects of the library alive now (DllCanUnloadNow).
LONG liveObjectCount();

// Counts one live object of the library for as long as it exists.
class LiveObject {
 public:
  LiveObject() noexcept;
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// Creates an object of class T (constructed with its outer unknown, or null) and hands out
// riid; an aggregated object answers only its inner unknown.
template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  return obj->handOut(riid, ppv);
}

// IMarshaledObject::Clone: a new object of the class (in-process), Assign from self (its own,
// non-delegating IUnknown: an aggregated object answers for itself, not its outer object), then the
// interface asked for. The temporary reference is always released.
HRESULT cloneObject(REFCLSID clsid, IUnknown* self, REFIID iid, void** ppobj);

// Largest count the native allocation calls take: a larger value is a negative count of the
// automation side that reached the native call.
inline constexpr ULONG kMaxAllocCount = 0x7FFFFFFF;

// The IOLEBaseArray entries (DISPIDs 1 to 6) followed by the twin's own.
template <class I, class... E>
consteval auto oleArrayTable(const char16_t* typeName, E... more) {
  using D = qx::DispBuilder<I>;
  return qx::makeDispTable<I>(D::template method<&I::OLE_Alloc>(u"OLE_Alloc", 1),
                              D::template method<&I::OLE_Expand>(u"OLE_Expand", 2),
                              D::template method<&I::OLE_Detach>(u"OLE_Detach", 3),
                              D::template method<&I::OLE_GetCount>(u"OLE_GetCount", 4),
                              D::template method<&I::OLE_SetAutoExpandDelta>(u"OLE_SetAutoExpandDelta", 5),
                              D::template method<&I::OLE_SetCountToTransmit>(u"OLE_SetCountToTransmit", 6), more...)
      .withTypeInfo(typeName);
}

// Checks of the automation twins: a negative count, delta or index answers E_INVALIDARG.
inline bool validIndex(LONG index, ULONG count) { return index >= 0 && static_cast<ULONG>(index) < count; }

// A copy of a BSTR's text up to its first zero character (a null BSTR is the empty text).
std::u16string textOf(BSTR s);
// A new BSTR with the text (E_OUTOFMEMORY when it cannot be allocated).
HRESULT newBstr(std::u16string_view s, BSTR* out);

// ---- Creation functions of the classes ----
HRESULT createIntArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createWordArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createByteArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createFloatArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createBSTRArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createIntScalar(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createWordScalar(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createByteScalar(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createFloatScalar(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createIntEnum(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createEnumArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createObjectRefArray(IUnknown* outer, REFIID riid, void** ppv);

// The class table in registration order, and the server's registration data.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
// Puts every class of the library on the list of classes that may read by-value packets.
void registerValueObjectClasses();

}  // namespace zvo
