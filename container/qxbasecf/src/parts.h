// The parts of a container object (slots of TUnknownContainerObject's parts table): the error
// information, text property, user property storage, event log, rollback client and status
// parts. Each part holds a pointer to its owner and answers IUnknown through the owner's
// non-delegating methods, so a part has no count of its own; it lives from the owner's
// InitObject to its FinalRelease.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"

namespace qxbasecf {

// IUnknown of a part: the owner's.
template <class Itf>
class TPart : public Itf {
 public:
  explicit TPart(TUnknownContainerObject* owner) : m_owner(owner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_owner->NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_owner->NondelegatingAddRef(); }
  ULONG Release() override { return m_owner->NondelegatingRelease(); }

 protected:
  TUnknownContainerObject* m_owner;
};

class TSupportErrorInfo final : public TPart<ISupportErrorInfo> {
 public:
  using TPart::TPart;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return m_owner->InterfaceSupportsErrorInfo(riid); }
};

class TTextProperty final : public TPart<ITextProperty> {
 public:
  using TPart::TPart;
  HRESULT GetTextProperty(WSTRING_tag* pText) override;
  HRESULT SetTextProperty(LPCWSTR pszText) override;

 private:
  std::mutex m_lock;  // one text export of the object at a time
};

class TUserPropStorage final : public TPart<IUserPropStorage> {
 public:
  using TPart::TPart;
  HRESULT GetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID clsid, REFIID riid, void** ppv) override;
  HRESULT SetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID clsid, IUnknown* pValue) override;

 private:
  std::mutex m_lock;  // serialises the streams of the own storage that hold user properties
};

class TRollbackClient final : public TPart<IRollbackClient>, public IRollbackHelper {
 public:
  // Asks the owner's container for its rollback journal (none when it refuses).
  explicit TRollbackClient(TUnknownContainerObject* owner);
  HRESULT DoRollback(const ROLLBACKDATA_tag* pHead, IStream* pData) override;
  HRESULT FlushRollbackData(const ROLLBACKDATA_tag* pHead, IStream* pData) override;
  HRESULT AllocRollbackData(IStream** ppStream, OBJID* pRecord) override;
  HRESULT FreeRollbackData(const OBJID* pRecord) override;
  HRESULT AddRollbackRecord(const ROLLBACKDATA_tag* pHead, const OBJID* pRecord) override;

 private:
  qx::ComPtr<IRollbackServer> m_server;
};

class TIntEventLog;

// The writer of one named log of an object.
class TEventLogHelper final : public IEventLogHelper {
 public:
  TEventLogHelper(TIntEventLog* log, DWORD key) : m_log(log), m_key(key) {}
  DWORD Key() const { return m_key; }
  HRESULT Info(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, DWORD v2, DWORD v3) override;
  HRESULT InfoG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, DWORD v2, DWORD v3) override;
  HRESULT Warning(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2, DWORD v3) override;
  HRESULT WarningG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2, DWORD v3) override;
  HRESULT Error(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2, DWORD v3) override;
  HRESULT ErrorG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2, DWORD v3) override;
  HRESULT Other(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2, DWORD v3) override;
  HRESULT OtherG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2, DWORD v3) override;
  HRESULT Write(DWORD type, DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2,
                DWORD v3) override;

 private:
  TIntEventLog* m_log;
  DWORD m_key;
};

// The event-log part: the object's named log routes (an object array stored in the stream "ELS"
// of the shared storage), their lazily resolved writers and the helpers handed to the object's
// code.
class TIntEventLog final : public TPart<IEventLogConfig> {
 public:
  using TPart::TPart;
  ~TIntEventLog();

  HRESULT GetConfig(REFIID riid, void** ppv) override;
  HRESULT SetConfig(IUnknown* pSource) override;

  // The helper of the log whose name has that key (0: the default log); owned by the part.
  IEventLogHelper* Evt(DWORD key);
  // The route's writer queried for riid; 0x80040002 when the name has no route or the route
  // cannot be resolved now.
  HRESULT Query(DWORD key, REFIID riid, void** ppv);
  // The writer of that route failed: it is resolved again for the next event.
  void DropWriter(DWORD key, IWriteEventLog* writer);
  HRESULT WriteText(ITextEncoder* pEncoder);
  HRESULT ReadText(ITextDecoder* pDecoder);
  HRESULT SetDefaults();
  HRESULT Store();
  std::u16string Path() const { return m_owner->ObjectPath(); }

 private:
  struct tagData {
    DWORD key;
    qx::ComPtr<IWriteEventLog> writer;
    bool resolvable;
    std::chrono::steady_clock::time_point failedAt;
  };
  struct Route {
    std::u16string name;
    DWORD filter = F_EVTLOG_DEFAULT_FILTER;
    DWORD type = F_EVTLOG_ROUTE_GLOBAL;
    std::u16string object;
  };

  // Callers hold m_lock.
  HRESULT Load();
  HRESULT OpenStream(IStream** ppStream);
  void Rebuild();
  bool GetRoute(DWORD index, Route& r);
  HRESULT SetObjectText(DWORD index, const std::u16string& text);
  HRESULT AppendRoute(const Route& r);
  bool IsDefault();
  HRESULT Resolve(const Route& r, DWORD index, REFIID riid, void** ppv);

  // Guards the configuration, the index and the helper list; writers are called outside it.
  std::recursive_mutex m_lock;
  qx::ComPtr<IObjectArray> m_config;
  std::vector<tagData> m_index;
  std::vector<std::unique_ptr<TEventLogHelper>> m_helpers;
};

class TObjectStatus {
 public:
  // Loads the stored status at once.
  explicit TObjectStatus(TUnknownContainerObject* owner);
  HRESULT Get(DWORD* pdwCode);
  HRESULT Set(DWORD dwCode);
  HRESULT ChildSet(const OBJID* pChild, DWORD dwCode);

  struct tagObjectStatus {
    OBJID objid;
    DWORD code;
  };

 private:
  // Load: the constructor only; Store: callers hold m_lock. Neither calls the container.
  void Load();
  HRESULT Store();
  // Outside the lock: the container's status event, then the parent's ChildSetStatusCode.
  void Notify(DWORD code);

  TUnknownContainerObject* m_owner;
  std::mutex m_lock;  // guards the children and the code; never held while calling out
  std::vector<tagObjectStatus> m_children;
  DWORD m_code = 0;
};

// The key of a log name: CRC-32 of its text (UTF-8); null and empty give 0.
DWORD EventLogKey(const char16_t* name);
DWORD EventLogKey(const char* name);

}  // namespace qxbasecf
