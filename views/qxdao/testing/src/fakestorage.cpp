/*
 * Answers as a stored object from what a test has set: templates by interface id, references as
 * ids or rows, and an event log. Object info is asked of the container, and helper objects are
 * created through COM and bound back to this object. A failure set for templates or references
 * wins over the data set for them.
 */
#include "qxdao/testing/fakestorage.h"

#include <cstring>

namespace qx::dao::testing {

qx::ComPtr<FakeDataStorage> FakeDataStorage::create(IObjectContainer* container, const OBJID& id) {
  return qx::makeObject<FakeDataStorage>(container, id);
}

void FakeDataStorage::setTemplate(REFIID iid, IUnknown* object) {
  // Null removes the entry, after which GetDataTemplate answers E_NOINTERFACE for that id.
  if (object)
    templates_[iid] = qx::ComPtr<IUnknown>(object);
  else
    templates_.erase(iid);
}

HRESULT FakeDataStorage::GetObjectInfo(DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!container_) return E_UNEXPECTED;
  return container_->GetObjectsInfo(&id_, 1, dwMask, pInfo);
}

HRESULT FakeDataStorage::QueryObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_EventLog) return log_ ? log_->QueryInterface(riid, ppv) : E_NOINTERFACE;
  return E_INVALIDARG;
}

HRESULT FakeDataStorage::GetObjectStatusCode(DWORD* pdwCode) {
  if (!pdwCode) return E_POINTER;
  *pdwCode = 0;
  return S_OK;
}

HRESULT FakeDataStorage::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (FAILED(templateFailure_)) return templateFailure_;
  auto it = templates_.find(riid);
  if (it == templates_.end()) return E_NOINTERFACE;
  // The map key only selects the object, which must itself answer riid; the caller gets its own
  // reference.
  return it->second->QueryInterface(riid, ppv);
}

HRESULT FakeDataStorage::GetData(OBJREF_COLLECTION_DATA_tag* pData) {
  if (!pData) return E_POINTER;
  if (FAILED(referenceFailure_)) return referenceFailure_;
  // Rows win even when empty, because the flag decides and not their number.
  if (useRows_) return qx::fillObjRefCollectionData(referenceRows_, true, pData);
  std::vector<qx::ObjRefRow> rows;
  for (const OBJID& t : references_) {
    qx::ObjRefRow r;
    r.id = t;
    rows.push_back(r);
  }
  return qx::fillObjRefCollectionData(rows, true, pData);
}

HRESULT FakeDataStorage::GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> helper;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, helper.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectInterfaceInit> init;
  // The helper is handed out only once it knows container and object; on an earlier failure ppv
  // stays null and the ComPtr releases the helper.
  if (FAILED(hr = helper->QueryInterface(IID_IObjectInterfaceInit, init.put_void()))) return hr;
  if (FAILED(hr = init->SetContainer(container_))) return hr;
  if (FAILED(hr = init->SetObject(static_cast<IUnknownContainerObject*>(this)))) return hr;
  return helper->QueryInterface(riid, ppv);
}

}  // namespace qx::dao::testing
