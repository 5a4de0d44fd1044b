// The container's small services: tags, type tags and state words of single objects, and the
// system objects handed out by kind.
#include "container.h"
#include "qx/com.h"
#include "qxclass/qxclass.h"

namespace Monitor {

using namespace qxcont;

// ---------------------------------------------------------------------------------------------
// Tags, type tags, state words

HRESULT TObjectContainer::userValue(const OBJID* id, int which, DWORD* out) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!out) return E_INVALIDARG;
  if (!id) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*id, &d)) return E_HANDLE;
  *out = which == 1 ? d.userValue1 : which == 2 ? d.userValue2 : d.userValue3;
  return S_OK;
}

HRESULT TObjectContainer::setUserValue(const OBJID* id, int which, DWORD value) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!id) return E_POINTER;
  const HEAPENTRY_tag e = toEntry(*id);
  if (which == 1) return heapStorage_->SetUserValue1(e, value);
  if (which == 2) return heapStorage_->SetUserValue2(e, value);
  return heapStorage_->SetUserValue3(e, value);
}

HRESULT TObjectContainer::GetTag(const OBJID* pObject, DWORD* pdwTag) { return userValue(pObject, 1, pdwTag); }
HRESULT TObjectContainer::SetTag(const OBJID* pObject, DWORD dwTag) { return setUserValue(pObject, 1, dwTag); }
HRESULT TObjectContainer::GetTypeTag(const OBJID* pObject, DWORD* pdwTypeTag) {
  return userValue(pObject, 2, pdwTypeTag);
}
HRESULT TObjectContainer::SetTypeTag(const OBJID* pObject, DWORD dwTypeTag) {
  return setUserValue(pObject, 2, dwTypeTag);
}
HRESULT TObjectContainer::GetState(const OBJID* pObject, DWORD* pdwState) { return userValue(pObject, 3, pdwState); }

HRESULT TObjectContainer::SetState(const OBJID* pObject, DWORD dwState) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  if (d.userValue3 == dwState) return S_OK;
  const HRESULT hr = heapStorage_->SetUserValue3(toEntry(*pObject), dwState);
  if (SUCCEEDED(hr)) fire(qx::kContainerEventState, *pObject);
  return hr;
}

HRESULT TObjectContainer::FindByTag(DWORD dwTag, OBJID* pObject) {
  if (!pObject) return E_INVALIDARG;
  *pObject = INVALID_OBJID;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  qx::ObjInfoHolder info;
  const HRESULT hr =
      FindSubChildren(&root_.root, nullptr, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_TAG, info.get());
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < info->nCount; ++i) {
    if (info->aTag && info->aObjectId && info->aTag[i] == dwTag) {
      *pObject = info->aObjectId[i];
      return S_OK;
    }
  }
  return S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// System objects

HRESULT TObjectContainer::GetSystemObject(REFGUID kind, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (kind == CLSID_EventLog) {
    OBJID log;
    {
      Guard g = enter();
      if (!g.open) return E_FAIL;
      OBJID home;
      if (!findChild(root_.systemRoot, u"ROOT_EVENTLOG", &home)) return kNotRegistered;
      if (!findChild(home, u"EventLog", &log)) {
        DepthGuard sys(context().systemDepth);
        const HRESULT hr = CreateObject(&home, u"EventLog", &CLSID_EventLog, INVALID_GUID, &log);
        if (FAILED(hr)) return hr;
      }
    }
    return OpenObject(&log, nullptr, riid, ppv, 0);
  }
  if (kind == qx::kSystemObjectRunningObjects) {
    Guard g = enter();
    if (!g.open) return E_FAIL;
    if (!runObjects_) return kNotRegistered;
    return runObjects_->QueryInterface(riid, ppv);
  }
  if (kind == qx::kSystemObjectTrendFile) {
    Guard g = enter();
    if (!g.open) return E_FAIL;
    if (!trendFile_) return kNotRegistered;
    return trendFile_->QueryInterface(riid, ppv);
  }
  // A client names no other class: the container creates nothing on a caller's say-so.
  return E_INVALIDARG;
}

}  // namespace Monitor
