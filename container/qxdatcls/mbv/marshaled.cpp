/*
 * Gives value objects their marshal-by-value behaviour. Init builds the parts a class requested
 * through creators held in a shared table, and sizing, reading, writing and assigning then visit
 * those parts in slot order, so writer and reader meet the same bytes in the same places. The
 * first query for IMarshal creates a marshaler that calls back into its owner for the class
 * identifier and payload. Unmarshalling uses no owner: it reads the identifier, creates that class
 * and lets the new object read the rest.
 */
#include "mbv/marshaled.h"

#include <new>

#include "mbv/streamio.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxdatcls/qxdatcls.h"

namespace qxdatcls {
namespace {

// Slots start null, which Init reports as E_NOTIMPL; they are atomic so that installing a creator
// cannot race with an Init on another thread.
std::atomic<PartCreateFunction> g_partCreators[kPartCount] = {};

// Must stay in PartKind order, because the same k indexes this table, g_partCreators and m_parts:
// k = 1 is InspData.
const IID* partInterface(int k) {
  static const IID* const kIids[kPartCount] = {&IID_IDataAttr, &IID_IInspData, &IID_IArchId};
  return kIids[k];
}

}  // namespace

void setPartCreator(PartKind kind, PartCreateFunction fn) { g_partCreators[static_cast<int>(kind)].store(fn); }

}  // namespace qxdatcls

using qxdatcls::kPartCount;

// ---- TMarshaledObject ----

HRESULT TMarshaledObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMarshaledObject) return ReturnInterface(static_cast<IMarshaledObject*>(this), ppv);
  if (riid == IID_IMarshal) {
    TDefaultObjectMarshaler* m = m_marshaler.load();
    if (!m) {
      // Aggregated on the controlling unknown, so an IMarshal pointer given to a caller keeps the
      // whole object alive.
      auto* fresh = new (std::nothrow)
          TDefaultObjectMarshaler(GetControllingUnknown(), static_cast<IMarshaledObject*>(this));
      if (!fresh) {
        *ppv = nullptr;
        return E_OUTOFMEMORY;
      }
      // A value object is used by one thread at a time, but a racing second request must not
      // leak a marshaler: the loser gives its own back.
      if (m_marshaler.compare_exchange_strong(m, fresh))
        m = fresh;
      else
        fresh->NondelegatingRelease();
    }
    // After a lost race compare_exchange_strong has put the winner into m, so m is usable on both
    // paths. A delegating query would come straight back here.
    return m->NondelegatingQueryInterface(riid, ppv);
  }
  for (int k = 0; k < kPartCount; ++k)
    if (m_parts[k] && riid == *qxdatcls::partInterface(k)) return m_parts[k]->NondelegatingQueryInterface(riid, ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// A failure leaves the parts already built in m_parts for FinalRelease; a repeated call skips
// those and continues with the missing ones.
HRESULT TMarshaledObject::Init() {
  for (int k = 0; k < kPartCount; ++k) {
    if (!m_requested[k] || m_parts[k]) continue;
    qxdatcls::PartCreateFunction create = qxdatcls::g_partCreators[k].load();
    if (!create) return E_NOTIMPL;
    TMarshaledObject* part = nullptr;
    HRESULT hr = create(GetControllingUnknown(), &part);
    if (FAILED(hr)) return hr;
    if (!part) return E_OUTOFMEMORY;
    m_parts[k] = part;
  }
  return S_OK;
}

// Parts and marshaler are dropped through their own counts, since a delegating Release would count
// against the object being destroyed.
void TMarshaledObject::FinalRelease() {
  for (TMarshaledObject*& part : m_parts) {
    if (part) part->NondelegatingRelease();
    part = nullptr;
  }
  if (TDefaultObjectMarshaler* m = m_marshaler.exchange(nullptr)) m->NondelegatingRelease();
  TUnknownT::FinalRelease();
}

// UnmarshalInterface refuses this identifier, so a class that does not override it writes packets
// that cannot be read back.
const CLSID* TMarshaledObject::GetClassId() { return &CLSID_DefaultObjectMarshaler; }

// Summed in 64 bits and capped: two parts of 0x80000000 would wrap to 0 in 32 bits, but here give
// UINT32_MAX, which GetMarshalSizeMax turns into a failure.
ULONG TMarshaledObject::GetStreamMaxSize() {
  uint64_t total = 0;
  for (TMarshaledObject* part : m_parts)
    if (part) total += part->GetStreamMaxSize();
  return total > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(total);
}

// Nothing in the stream separates the parts, so the first failure ends the read; earlier parts may
// already hold new data.
HRESULT TMarshaledObject::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  HRESULT hr = S_OK;
  for (TMarshaledObject* part : m_parts)
    if (part && FAILED(hr = part->ReadStream(pstream))) return hr;
  return hr;
}

HRESULT TMarshaledObject::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  HRESULT hr = S_OK;
  for (TMarshaledObject* part : m_parts)
    if (part && FAILED(hr = part->WriteStream(pstream))) return hr;
  return hr;
}

HRESULT TMarshaledObject::Clone(REFIID, void** ppobj) {
  if (ppobj) *ppobj = nullptr;
  return E_NOTIMPL;
}

HRESULT TMarshaledObject::Assign(IUnknown* pobj) {
  if (!pobj) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (TMarshaledObject* part : m_parts)
    if (part && FAILED(hr = part->Assign(pobj))) return hr;
  return hr;
}

// Consumes the caller's reference to copy on every path. A successful query raises the count to 2
// and the release leaves 1 for the receiver; after a failure the release takes it to 0.
HRESULT TMarshaledObject::HandOutClone(TMarshaledObject* copy, REFIID iid, void** ppobj) {
  if (!ppobj) {
    if (copy) copy->NondelegatingRelease();
    return E_POINTER;
  }
  *ppobj = nullptr;
  if (!copy) return E_OUTOFMEMORY;
  HRESULT hr = copy->Init();
  if (SUCCEEDED(hr)) hr = copy->NondelegatingQueryInterface(iid, ppobj);
  copy->NondelegatingRelease();
  return hr;
}

// ---- TDefaultObjectMarshaler ----

HRESULT TDefaultObjectMarshaler::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TDefaultObjectMarshaler::GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) {
  if (!pCid) return E_POINTER;
  *pCid = CLSID_DefaultObjectMarshaler;
  return S_OK;
}

HRESULT TDefaultObjectMarshaler::GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) {
  if (!pSize) return E_POINTER;
  // Without an owner the marshaler can only read packets, not size or write them.
  if (!m_pOwner) return E_NOTIMPL;
  // A size of 0x80000000 or more is how an object says it cannot be sized (a part of it is not a
  // value object): a failure, not a 2-GiB packet.
  const ULONG stream = m_pOwner->GetStreamMaxSize();
  if (stream >= 0x80000000u) return E_FAIL;
  // Adds the class identifier's 16 bytes: a 216-byte stream needs 232. The check above keeps the
  // sum within a DWORD.
  const uint64_t size = 16 + uint64_t{stream};
  *pSize = static_cast<DWORD>(size);
  return S_OK;
}

HRESULT TDefaultObjectMarshaler::MarshalInterface(IStream* pStm, REFIID, void*, DWORD, void*, DWORD) {
  if (!m_pOwner) return E_NOTIMPL;
  if (!pStm) return E_INVALIDARG;
  const CLSID* clsid = m_pOwner->GetClassId();
  if (!clsid) return E_UNEXPECTED;
  // The identifier goes first because the reader must create the object before anything can
  // interpret the stream.
  HRESULT hr = qxdatcls::writeGuid(pStm, *clsid);
  if (FAILED(hr)) return hr;
  hr = m_pOwner->WriteStream(pStm);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TDefaultObjectMarshaler::UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pStm) return E_INVALIDARG;
  CLSID clsid{};
  HRESULT hr = qxdatcls::readGuid(pStm, &clsid);
  if (FAILED(hr)) return hr;
  // Only value-object classes, and only in this process: a packet from elsewhere must not be
  // able to start an arbitrary class or server.
  if (clsid == CLSID_DefaultObjectMarshaler || !qx::isValueObjectClass(clsid)) return E_ACCESSDENIED;
  // Holds the creation reference, so each early return below destroys the new object; on success
  // the final query gives the caller its own.
  qx::ComPtr<IMarshaledObject> obj;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, obj.put_void());
  if (FAILED(hr)) return hr;
  if (!obj) return E_NOINTERFACE;
  // A packet that does not read completely gives no object at all, rather than one half filled.
  if (FAILED(hr = obj->ReadStream(pStm))) return hr;
  return obj->QueryInterface(riid, ppv);
}

// A packet is plain bytes and holds no reference to the source object, so discarding one needs no
// work.
HRESULT TDefaultObjectMarshaler::ReleaseMarshalData(IStream*) { return S_OK; }

HRESULT TDefaultObjectMarshaler::DisconnectObject(DWORD) { return S_OK; }
