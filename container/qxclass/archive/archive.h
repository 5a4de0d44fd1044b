// TArchDbNode: the container's "Archive" object. It stands for the container's database: creates
// it when the archive is first configured (from the metadata and reference-data scripts, or from
// a template database file), hands the connection of its connector to every object that asks,
// reports the database's version and size, makes layer objects on it, runs as a run object and
// drops the database when it leaves the container. It registers itself as the container's
// global object of its class.
//
// No secret passes through it: the logins are settings, and where their passwords were it keeps
// the names of credentials, which only the database layer resolves.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "arvdb/arvdb.h"
#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_arch.h"
#include "template/contobjt.h"

struct IMarshaledObject;

namespace qxclass {

// The logins of the archive: the container login and the server administrator, each with the
// name of its credential. Settings of the installation (see archive/settings.cpp).
struct ArchiveLogins {
  std::u16string user;
  std::u16string userCredential;
  std::u16string admin;
  std::u16string adminCredential;
};
ArchiveLogins ReadArchiveLogins();

// The installation's folders that the archive's files must come from.
std::u16string ArchiveDataFolder();      // the metadata script's folder
std::u16string ArchiveTemplateFolder();  // the template database files' folder
// The checks of the three file settings (E_ACCESSDENIED when refused, S_OK otherwise).
HRESULT CheckRefdata(const std::u16string& refdata);
HRESULT CheckMetadata(const std::u16string& metadata);
HRESULT CheckDbBinTemplate(const std::u16string& file);

// The archive's own settings as the "DBObjStream" stream keeps them.
struct ArchiveStreamData {
  std::u16string databaseName, userName, roleName;
  DWORD pageSize = 0;
  std::u16string metadata, refdata, dbBinTemplate;
};
// Writes the eight items (the password slot empty).
HRESULT WriteArchiveStream(IStream* pStream, const ArchiveStreamData& data);
// Reads the eight items; a string whose count runs past the stream's end leaves that member and
// the rest as they were and answers S_FALSE (the read ends there). The password slot is skipped.
HRESULT ReadArchiveStream(IStream* pStream, ArchiveStreamData& data);

class TArchDbNode : public TUnknownContainerObject,
                    public IRunObject,
                    public IARVSQLScriptorHandler,
                    public IDataStorage,
                    public IDBVersionInfo,
                    public IDBSizeInfo,
                    public IARV_ADODB_Factory {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT UpdateProp() override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // IRunObject
  HRESULT Start() override;
  HRESULT Reserved() override;  // S_OK while running, S_FALSE otherwise
  HRESULT Stop() override;
  // IARVSQLScriptorHandler
  HRESULT OnScriptError(LPCWSTR pszScript, LONG nLine, LPCWSTR pszStatement, IErrorInfo* pError) override;
  // IDataStorage
  HRESULT GetTrend(REFIID riid, void** ppv) override;
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;
  // IDBVersionInfo
  HRESULT ReadVersion(DWORD* pCurrent, DWORD* pCompatible) override;
  HRESULT WriteVersion(const DWORD* pCurrent, const DWORD* pCompatible) override;
  // IDBSizeInfo
  HRESULT GetDataSize(ULONGLONG* pSize) override;
  HRESULT GetLogSize(ULONGLONG* pSize) override;
  // IARV_ADODB_Factory
  HRESULT CreateConnection(REFIID riid, void** ppv) override;
  HRESULT CreateCommand(REFIID riid, void** ppv) override;
  HRESULT CreateRecordset(REFIID riid, void** ppv) override;

 protected:
  TArchDbNode() = default;

  // ---- operations of the class ----
  virtual void CreateTemplate();
  virtual void SetTemplateDefaults();
  virtual HRESULT SetDatabase();
  // *pCreated: whether the database was made (also when a script failed afterwards).
  virtual HRESULT CreateFromScript(const std::u16string& name, const std::u16string& pathBase, bool* pCreated);

 private:
  std::u16string ContainerName();
  std::u16string ContainerPathBase();
  HRESULT LoadStream();
  HRESULT SaveStream();
  // The archive stream of the object's shared storage (created when missing; the storage is
  // kept with it) and the node's settings as they stand.
  HRESULT OpenArchiveStream(qx::ComPtr<IStorage>& storage, qx::ComPtr<IStream>& stream, ArchiveStreamData& d);
  // Takes the logins from the settings and RoleName, PageSize, Refdata, DbBinTemplate from the
  // template.
  void TakeTemplateOver();
  HRESULT RegisterGlobal(bool bRegister);
  // Creates the database object of that class connected to this node and asks it for riid.
  HRESULT OpenDbObject(REFCLSID clsid, REFIID riid, void** ppv);
  HRESULT CopyTemplateDatabase(const std::u16string& name);
  HRESULT DropDatabase();

  IUnknown* m_pConnector = nullptr;
  IARVConnection* m_pConnection = nullptr;
  IArchTemplate* m_pTemplate = nullptr;
  IMarshaledObject* m_pTemplatePersist = nullptr;
  std::mutex m_lock;  // guards the members below and the connection
  std::u16string m_DatabaseName, m_UserName, m_RoleName, m_Credential;
  DWORD m_PageSize = 0;
  std::u16string m_Metadata, m_Refdata, m_DbBinTemplate;
  LONG m_nRunCount = 0;
};

QXCLASS_FINAL(TArchDbNode);

}  // namespace qxclass
