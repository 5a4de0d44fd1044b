// QX_TagObjid: a trend source's container identity (OBJID) with a 32-bit tag, copied by value.
//
// Stream: the tag (4 bytes, little-endian), then the OBJID's 20 bytes as it stands in memory
// (GUID Data1, Data2, Data3 little-endian, Data4, then the 32-bit offset): always 24 bytes.
#include <atomic>
#include <cstring>
#include <new>

#include "qx/aggregate.h"
#include "qx/bytes.h"
#include "qx/marshal.h"
#include "tagobjid.h"

namespace cvdo {
namespace {

std::atomic<LONG> g_liveObjects{0};
constexpr ULONG kStreamSize = 4 + 20;

// Writes or reads exactly n bytes: a short write is STG_E_MEDIUMFULL, a short read
// STG_E_READFAULT; a failing stream call is returned as it is.
HRESULT writeAll(IStream* stm, const uint8_t* b, ULONG n) {
  ULONG done = 0;
  HRESULT hr = stm->Write(b, n, &done);
  if (FAILED(hr)) return hr;
  return done == n ? S_OK : STG_E_MEDIUMFULL;
}
HRESULT readAll(IStream* stm, uint8_t* b, ULONG n) {
  ULONG done = 0;
  HRESULT hr = stm->Read(b, n, &done);
  if (FAILED(hr)) return hr;
  return done == n ? S_OK : STG_E_READFAULT;
}

class TagObjid final : public IQXPL_RazAdid_TadObjidDO, public IMarshal, public qx::Aggregatable<TagObjid> {
 public:
  explicit TagObjid(IUnknown* outer) : Aggregatable(outer) { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  ~TagObjid() override { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<TagObjid, IQXPL_RazAdid_TadObjidDO, IMarshal>(this, riid);
  }

  HRESULT SetTag(ULONG tag) override {
    tag_ = tag;
    return S_OK;
  }
  HRESULT GetTag(ULONG* tag) override {
    if (!tag) return E_INVALIDARG;
    *tag = tag_;
    return S_OK;
  }
  HRESULT SetObjid(OBJID objid) override {
    objid_ = objid;
    return S_OK;
  }
  HRESULT GetObjid(OBJID* objid) override {
    if (!objid) return E_INVALIDARG;
    *objid = objid_;
    return S_OK;
  }

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!pCid) return E_INVALIDARG;
    *pCid = CLSID_QX_TagObjid;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = kStreamSize;
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* pStm, REFIID, void*, DWORD, void*, DWORD) override {
    if (!pStm) return E_INVALIDARG;
    uint8_t b[kStreamSize];
    qx::putU32(b, tag_);
    qx::putGuid(b + 4, objid_.guid);
    qx::putU32(b + 20, objid_.offset);
    return writeAll(pStm, b, kStreamSize);
  }
  // The 24 bytes are read whole before the object changes.
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
    if (!pStm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    uint8_t b[kStreamSize];
    HRESULT hr = readAll(pStm, b, kStreamSize);
    if (FAILED(hr)) return hr;
    tag_ = qx::getU32(b);
    objid_.guid = qx::getGuid(b + 4);
    objid_.offset = qx::getU32(b + 20);
    return QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  ULONG tag_ = 0;
  OBJID objid_{};
};

const qx::ServerClass kClasses[] = {
    // The ProgIDs carry the signal view data library's prefix: peers look the class up by them.
    {&CLSID_QX_TagObjid, u"QX_WaveScopeDO.QX_TagObjid.1", u"QX_WaveScopeDO.QX_TagObjid", u"QX_TagObjid Class",
     u"Both", &createTagObjid},
};

const qx::ServerInfo kInfo = {
    .appId = &APPID_QX_CurveViewDO,
    .appIdName = u"QX_CurveViewDO",
    .moduleName = u"QX_CurveViewDO.DLL",
    .typeLibId = &LIBID_QX_CurveViewDOLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"QX_CurveViewDO 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjectCount,
};

}  // namespace

LONG liveObjectCount() { return g_liveObjects.load(std::memory_order_acquire); }

HRESULT createTagObjid(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  TagObjid* obj = new (std::nothrow) TagObjid(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }
void registerValueObjectClasses() { qx::registerValueObjectClass(CLSID_QX_TagObjid); }

}  // namespace cvdo
