// Test-only. A container object as the data access servers see it: the object (its info from
// its container, its event log), its data storage handing out the data template and property
// objects it was given, its reference collection, and the helper objects it binds to itself
// (GetObjectInterface). Put it into a FakeContainer with setInstance so that OpenObject answers
// with it.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "qx/comobject.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/userprop.h"
#include "qxclass/qxclass.h"
#include "qxcont/qxcont.h"

namespace qx::dao::testing {

class FakeDataStorage final
    : public qx::ComObject<FakeDataStorage, IUnknownContainerObject, IDataStorage, IObjectRefCollectionInit,
                           IObjectInterface, IUserPropStorage> {
 public:
  // container is held without a reference (it outlives its objects).
  static qx::ComPtr<FakeDataStorage> create(IObjectContainer* container, const OBJID& id);
  FakeDataStorage(IObjectContainer* container, const OBJID& id) : container_(container), id_(id) {}

  // GetDataTemplate(iid) answers this object (a landed data template or property object).
  void setTemplate(REFIID iid, IUnknown* object);
  // GetDataTemplate answers this failure for every interface while it is a failure.
  void failTemplates(HRESULT hr) { templateFailure_ = hr; }
  // The targets of the reference collection, in order.
  void setReferences(std::vector<OBJID> targets) { references_ = std::move(targets); }
  // The reference collection as rows (names, texts and targets); replaces setReferences.
  void setReferenceRows(std::vector<qx::ObjRefRow> rows) {
    referenceRows_ = std::move(rows);
    useRows_ = true;
  }
  void failReferences(HRESULT hr) { referenceFailure_ = hr; }
  // QueryObject(CLSID_EventLog) answers this log (null: E_NOINTERFACE).
  void setEventLog(IWriteEventLog* log) { log_ = log; }
  const OBJID& id() const { return id_; }
  // The object as one IUnknown (for setInstance and the like).
  IUnknown* unknown() { return static_cast<IUnknownContainerObject*>(this); }

  // ---- IUnknownContainerObject ----
  HRESULT GetObjectInfo(DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT QueryObject(REFCLSID clsid, REFIID riid, void** ppv) override;
  HRESULT GetObjectStatusCode(DWORD* pdwCode) override;
  HRESULT SetObjectStatusCode(DWORD) override { return S_OK; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return S_OK; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID riid, void** ppv) override { return QueryObject(CLSID_EventLog, riid, ppv); }

  // ---- IDataStorage ----
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  // Counts the templates stored; answers E_NOTIMPL until storeResult sets another answer.
  HRESULT SetDataTemplate(IUnknown* pTemplate) override {
    if (pTemplate) ++stores_;
    return storeResult_;
  }
  void storeResult(HRESULT hr) { storeResult_ = hr; }
  size_t stores() const { return stores_; }

  // ---- IObjectInterface: as a container object does it, a helper created by class id (from the
  // registry), bound with SetContainer and SetObject, then queried for riid ----
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override;

  // ---- IUserPropStorage: the object's user properties, kept by the given storage (none: E_NOTIMPL) ----
  void setUserProps(IUserPropStorage* props) { userProps_ = qx::ComPtr<IUserPropStorage>(props); }
  HRESULT GetUserProp(DWORD id, DWORD reserved, REFCLSID clsid, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return userProps_ ? userProps_->GetUserProp(id, reserved, clsid, riid, ppv) : E_NOTIMPL;
  }
  HRESULT SetUserProp(DWORD id, DWORD reserved, REFCLSID clsid, IUnknown* value) override {
    return userProps_ ? userProps_->SetUserProp(id, reserved, clsid, value) : E_NOTIMPL;
  }

  // ---- IObjectRefCollectionInit ----
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* pData) override;
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }

 private:
  struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
  };
  IObjectContainer* container_;
  OBJID id_;
  std::map<GUID, qx::ComPtr<IUnknown>, GuidLess> templates_;
  HRESULT templateFailure_ = S_OK;
  std::vector<OBJID> references_;
  HRESULT referenceFailure_ = S_OK;
  std::vector<qx::ObjRefRow> referenceRows_;
  bool useRows_ = false;
  HRESULT storeResult_ = E_NOTIMPL;
  size_t stores_ = 0;
  qx::ComPtr<IWriteEventLog> log_;
  qx::ComPtr<IUserPropStorage> userProps_;
};

}  // namespace qx::dao::testing
