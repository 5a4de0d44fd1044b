// The marshal-by-value base of the library's value objects.
//
// TMarshaledObject implements IMarshaledObject for what every value object has in common (the
// attached parts: data attributes, inspection data, archive id) and answers IMarshal with a
// TDefaultObjectMarshaler, so a value object always crosses an apartment, process or computer
// as a copy. The marshal packet's payload is the object's 16-byte class identifier followed by
// its stream; the receiving side creates that class and lets it read the stream.
//
// A concrete class derives through TUnknownT<TMarshaledObject, IItsInterface>, answers its own
// IIDs in NondelegatingQueryInterface before calling the base, and overrides GetClassId,
// GetStreamMaxSize, ReadStream, WriteStream, Clone and Assign (calling the base versions first
// when it has parts, so that parts precede its own fields in the stream).
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/marshal.h"
#include "qxfw/unknown.h"

// {76112445-457C-11D3-AD1C-004095E1FB18}
DEFINE_GUID(CLSID_DefaultObjectMarshaler, 0x76112445, 0x457C, 0x11D3, 0xAD, 0x1C, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

class TMarshaledObject;
class TDefaultObjectMarshaler;

namespace qxdatcls {

// The attached parts, in stream order.
enum class PartKind { DataAttr = 0, InspData = 1, ArchId = 2 };
inline constexpr int kPartCount = 3;

// Builds an attached part aggregated into `outer` (reference count 1). The unit that implements
// a part kind installs its creator at start-up; until then a class asking for that part cannot
// be initialised (E_NOTIMPL).
using PartCreateFunction = HRESULT (*)(IUnknown* outer, TMarshaledObject** part);
void setPartCreator(PartKind kind, PartCreateFunction fn);

}  // namespace qxdatcls

class TMarshaledObject : public TUnknownT<TUnknown, IMarshaledObject> {
 public:
  explicit TMarshaledObject(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Creates the parts the class asked for; E_OUTOFMEMORY or the creator's failure otherwise.
  HRESULT Init() override;
  // Releases the parts and the marshaler.
  void FinalRelease() override;

  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override;
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

  bool HasPart(qxdatcls::PartKind kind) const { return m_requested[static_cast<int>(kind)]; }
  // The part object (null before Init or when the class has none).
  TMarshaledObject* Part(qxdatcls::PartKind kind) const { return m_parts[static_cast<int>(kind)]; }

 protected:
  // Called by a derived constructor: whether an object has a part is fixed by its class, so both
  // ends of a packet or a stored stream agree on the layout.
  void RequestPart(qxdatcls::PartKind kind) { m_requested[static_cast<int>(kind)] = true; }

  // Hands out iid of a freshly constructed copy (count 1) and drops the construction reference,
  // so a failed query destroys the copy: the tail of every Clone.
  static HRESULT HandOutClone(TMarshaledObject* copy, REFIID iid, void** ppobj);

  // A Clone that copies state: a new T, filled by fill(copy), handed out for iid. The fill returns
  // false (out of memory) or a failing HRESULT, which is returned, or throws std::bad_alloc; the
  // copy is then destroyed and nothing is handed out.
  template <class T, class Fill>
  static HRESULT CloneWith(REFIID iid, void** ppobj, Fill&& fill) {
    if (ppobj) *ppobj = nullptr;
    T* copy = new (std::nothrow) T();
    if (copy) {
      HRESULT hr = E_OUTOFMEMORY;
      try {
        if constexpr (std::is_same_v<decltype(fill(*copy)), bool>)
          hr = fill(*copy) ? S_OK : E_OUTOFMEMORY;
        else
          hr = fill(*copy);
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
      if (FAILED(hr)) {
        copy->NondelegatingRelease();
        return hr;
      }
    }
    return HandOutClone(copy, iid, ppobj);
  }

 private:
  bool m_requested[qxdatcls::kPartCount] = {};
  TMarshaledObject* m_parts[qxdatcls::kPartCount] = {};
  std::atomic<TDefaultObjectMarshaler*> m_marshaler{nullptr};
};

// IMarshal of every value object, and (created by COM with no owner) the class that reads the
// packets back.
class TDefaultObjectMarshaler : public TUnknownT<TUnknown, IMarshal> {
 public:
  // The owner is not kept alive by its marshaler: the marshaler lives inside it.
  TDefaultObjectMarshaler(IUnknown* pUnkOuter = nullptr, IMarshaledObject* pOwner = nullptr)
      : TUnknownT(pUnkOuter), m_pOwner(pOwner) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                            CLSID* pCid) override;
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                            DWORD* pSize) override;
  HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                           DWORD mshlflags) override;
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override;
  HRESULT ReleaseMarshalData(IStream* pStm) override;
  HRESULT DisconnectObject(DWORD dwReserved) override;

 private:
  IMarshaledObject* m_pOwner;
};
