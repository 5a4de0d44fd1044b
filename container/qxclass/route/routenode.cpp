#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/route.h"
#include "route/route.h"

namespace qxclass {

namespace {

constexpr const char16_t* kRoutePrefix = u"SRC_";
// Object names are read up to this many characters.
constexpr DWORD kRouteNameChars = 293;
constexpr DWORD kPartContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

}  // namespace

HRESULT TRouteNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (m_pPart && (riid == IID_IObjectRefCollection || riid == IID_IObjectRefCollectionInit ||
                  riid == IID_IRouteTransducer || riid == IID_IRouteRotate || riid == IID_IRouteSynchroPoints))
    return m_pPart->QueryInterface(riid, ppv);
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TRouteNode::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
  hr = CoCreateInstance(CLSID_RouteNodeRefCollection, outer, kPartContext, IID_IUnknown,
                        reinterpret_cast<void**>(&m_pPart));
  if (FAILED(hr)) return hr;
  if (!m_pPart) return E_NOINTERFACE;
  // Interfaces of the part hold the outer object: the reference each query added goes again, so
  // the route node does not hold itself.
  hr = m_pPart->QueryInterface(IID_IAgregateInit, reinterpret_cast<void**>(&m_pPartInit));
  if (FAILED(hr)) return hr;
  NondelegatingRelease();
  hr = m_pPart->QueryInterface(IID_ILocalTextProperty, reinterpret_cast<void**>(&m_pPartText));
  if (FAILED(hr)) return hr;
  NondelegatingRelease();

  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  const CREATEDATA_tag* cd = GetCreationData();
  const OBJID self = cd ? cd->objid : INVALID_OBJID;
  {
    qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
    m_pPartInit->Init(outer, c.get(), storage.get(), &self, 0, kRoutePrefix);
  }

  // The anchor class: that of the first ancestor above the parent that is not a group. A route
  // with no such ancestor (it stands at the top of the tree) has none, and its copies keep full
  // paths.
  GUID anchorClass{};
  bool hasAnchor = false;
  OBJID cur = INVALID_OBJID;
  hr = c->GetParent(&self, &cur);
  if (FAILED(hr)) return hr;
  for (int guard = 0; guard < 4096; ++guard) {
    OBJID up = INVALID_OBJID;
    hr = c->GetParent(&cur, &up);
    if (FAILED(hr)) return hr;
    if (!qx::isValidObjid(up) || up == cur) break;
    GUID cls{};
    hr = c->GetObjectClass(&up, &cls);
    if (hr == E_HANDLE) break;  // above the root
    if (hr != S_OK) return hr;
    if (cls != CLSID_Group) {
      anchorClass = cls;
      hasAnchor = true;
      break;
    }
    cur = up;
  }
  hr = S_OK;
  if (dwMode == F_OPEN_COPY && cd && !(cd->dwFlags & F_OBJ_LINKED)) hr = Rebind(c.get(), hasAnchor ? &anchorClass : nullptr);
  return hr;
}

HRESULT TRouteNode::Rebind(IObjectContainer* c, const GUID* pAnchorClass) {
  qx::ComPtr<IObjectRefCollection> refs;
  qx::ComPtr<IRouteTransducer> transducers;
  HRESULT hr = m_pPart->QueryInterface(IID_IObjectRefCollection, refs.put_void());
  if (SUCCEEDED(hr)) hr = m_pPart->QueryInterface(IID_IRouteTransducer, transducers.put_void());
  if (FAILED(hr)) return hr;

  const DWORD n = refs->Count();
  std::vector<OBJID> ids(n);
  // The transducer records kept under each reference's own identity (those of one-channel
  // points); a record that could not be read is not carried over.
  std::vector<ROUTE_TRANSDUCER_tag> records(n);
  std::vector<bool> haveRecord(n, false);
  for (DWORD i = 0; i < n; ++i) {
    ids[i] = refs->Objid(i);
    records[i] = {};
    haveRecord[i] = SUCCEEDED(transducers->GetTransducer(ids[i], &records[i]));
  }
  refs->Clear();

  OBJID root = INVALID_OBJID;
  c->GetRootObject(&root);
  for (DWORD i = 0; i < n; ++i) {
    OBJID anchor = root;
    if (pAnchorClass) {
      OBJID found = INVALID_OBJID;
      if (c->FindSubParent(&ids[i], pAnchorClass, nullptr, &found) == S_OK) anchor = found;
    }
    qx::WStringHolder path;
    hr = c->GetRelativePath(&anchor, &ids[i], 1, path.get());
    if (FAILED(hr)) return hr;
    char16_t name[kRouteNameChars + 1] = {};
    DWORD cch = 0;
    hr = c->GetObjectName(&ids[i], kRouteNameChars + 1, name, &cch);
    if (FAILED(hr)) return hr;
    const DWORD before = refs->Count();
    const std::u16string text = path.text();
    refs->Add(name, text.c_str(), F_OBJREF_RELATIVE, 0);
    // The record goes to the reference just made; a reference that could not be made again
    // takes no other point's record.
    const DWORD after = refs->Count();
    if (after > before && haveRecord[i]) transducers->SetTransducer(refs->Objid(after - 1), &records[i]);
  }
  return S_OK;
}

HRESULT TRouteNode::ReleaseContainer() {
  if (m_pPartInit) m_pPartInit->DeleteData();
  return TUnknownContainerObject::ReleaseContainer();
}

void TRouteNode::FinalRelease() {
  if (m_pPartInit) m_pPartInit->Detach();
  m_pPartInit = nullptr;
  m_pPartText = nullptr;
  if (m_pPart) m_pPart->Release();
  m_pPart = nullptr;
  TUnknownContainerObject::FinalRelease();
}

HRESULT TRouteNode::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TUnknownContainerObject::GetTextProperty(pEncoder);
  if (!m_pPartText) return hr;
  return m_pPartText->GetTextProperty(pEncoder);
}

HRESULT TRouteNode::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  if (!m_pPartText) return hr;
  return m_pPartText->SetTextProperty(pDecoder);
}

}  // namespace qxclass
