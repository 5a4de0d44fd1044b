// QXPL_ValueObjects_OBJID: one OBJID, copied by value as its 20 bytes.
#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/bytes.h"
#include "valueobjects.h"

namespace qxvo {
namespace {

// Holds one OBJID and moves it as a fixed block: 16 bytes of GUID, then the offset as a 32-bit
// number. The stream methods and the helper that buildMarshalMembers adds share writeObjid and
// readObjid, so plain streaming and marshalling give the same bytes. Clone creates a new object
// through CoCreateInstance and fills it with Assign, so it works only where COM can find the
// class.
inline constexpr ULONG kObjidStreamSize = 20;

// The array reference makes the compiler refuse a buffer of another size. Bytes 0 to 15 take the
// GUID and 16 to 19 the offset, low byte first.
void encodeObjid(const OBJID& id, uint8_t (&b)[kObjidStreamSize]) {
  qx::putGuid(b, id.guid);
  qx::putU32(b + 16, id.offset);
}

HRESULT writeObjid(IStream* stm, const OBJID& id) {
  if (!stm) return E_INVALIDARG;
  uint8_t b[kObjidStreamSize];
  encodeObjid(id, b);
  return zvo::writeBytes(stm, b, sizeof b);
}

// The OBJID changes only when all 20 bytes were read.
HRESULT readObjid(IStream* stm, OBJID& id) {
  if (!stm) return E_INVALIDARG;
  uint8_t b[kObjidStreamSize];
  HRESULT hr = zvo::readBytes(stm, b, sizeof b);
  if (FAILED(hr)) return hr;
  id.guid = qx::getGuid(b);
  id.offset = qx::getU32(b + 16);
  return S_OK;
}

// Keeps a reference to the owner's OBJID, not a copy: Write sends the value held at the time of
// the call and Read replaces it in place, so the helper must not outlive the owner.
class CMarshalHelperObjid final : public CMarshalHelper {
 public:
  explicit CMarshalHelperObjid(OBJID& id) : id_(id) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override { return writeObjid(pStm, id_); }
  HRESULT Read(IStream* pStm) override { return readObjid(pStm, id_); }
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = kObjidStreamSize;
    return S_OK;
  }

 private:
  OBJID& id_;
};

// Declared ahead because CMarshalMBVT takes the final class as its template argument, while that
// class derives from the bundle below.
class TObjidValue;
struct ObjidInterfaces : IQXPL_ValueObjects_OBJID, IMarshaledObject, CMarshalMBVT<TObjidValue> {};

class TObjidValue final : public TUnknownT<TUnknown, ObjidInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_IQXPL_ValueObjects_OBJID) return ReturnInterface(static_cast<IQXPL_ValueObjects_OBJID*>(this), ppv);
      if (riid == IID_IMarshaledObject) return ReturnInterface(static_cast<IMarshaledObject*>(this), ppv);
      if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    }
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- IQXPL_ValueObjects_OBJID ----
  const OBJID* Get() override { return &m_objid; }
  HRESULT Set(OBJID objid) override {
    m_objid = objid;
    return S_OK;
  }

  // ---- IMarshaledObject ----
  const CLSID* GetClassId() override { return &CLSID_QXPL_ValueObjects_OBJID; }
  ULONG GetStreamMaxSize() override { return kObjidStreamSize; }
  HRESULT ReadStream(IStream* pstream) override { return readObjid(pstream, m_objid); }
  HRESULT WriteStream(IStream* pstream) override { return writeObjid(pstream, m_objid); }
  HRESULT Clone(REFIID iid, void** ppobj) override {
    // The interface id is a reference here: only the out pointer can be missing.
    if (!ppobj) return E_INVALIDARG;
    *ppobj = nullptr;
    qx::ComPtr<IMarshaledObject> copy;
    HRESULT hr = CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IMarshaledObject, copy.put_void());
    if (FAILED(hr)) return hr;
    if (!copy) return E_NOINTERFACE;
    // The cast picks one of the several bases that lead to IUnknown; a bare this would be
    // ambiguous.
    if (FAILED(hr = copy->Assign(static_cast<IQXPL_ValueObjects_OBJID*>(this)))) return hr;
    return copy->QueryInterface(iid, ppobj);
  }
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IQXPL_ValueObjects_OBJID> source;
    // An object without the identity interface gives E_FAIL, whatever code its QueryInterface
    // returned, and m_objid stays as it was.
    if (FAILED(pobj->QueryInterface(IID_IQXPL_ValueObjects_OBJID, source.put_void())) || !source) return E_FAIL;
    const OBJID* id = source->Get();
    if (!id) return E_FAIL;
    m_objid = *id;
    return S_OK;
  }

  // ---- marshal-by-value table ----
  static const CLSID& marshalClassId() { return CLSID_QXPL_ValueObjects_OBJID; }
  void buildMarshalMembers(CMarshalMBVT<TObjidValue>::Members& m) {
    m.push_back(std::make_unique<CMarshalHelperObjid>(m_objid));
  }

 private:
  OBJID m_objid{};
};

}  // namespace

HRESULT createObjidValue(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TObjidValue>(pUnkOuter, ppObj);
}

}  // namespace qxvo
