// TDbStructBase: the part of a plant tree node that keeps the node's row. It creates the node's
// template (one row of its table with a word of modification bits), stores it in the stream
// "DBObjStream" of the storage the node names, aggregates the database object that writes the row
// and connects it to the container's "Archive", answers the node's IDataStorage, inserts, updates
// and deletes the row, and exchanges the common fields as text ("db_id", "db_name",
// "db_text_code", "db_comment").
//
// It is a base of the node (TDBNodeBase, TEventDBNodeBase), not an object of its own: its IUnknown
// is the node's. The node class answers the six class constants and replaces the hooks it needs.
//
// The modified flag is cleared only after the row was written: a failed insert or update stays
// pending and the next Db_UpdateRecord writes it.
#pragma once

#include <vector>

#include "qx/comptr.h"
#include "qxbasecf/contobj.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates.h"

struct IMarshaledObject;
struct IDBConnectableObject;
struct IDBStructObject;
struct ITextEncoder;
struct ITextDecoder;

namespace qxclass {

// The stream of the template and the private stream of the record-exists word.
inline constexpr const char16_t* kDbObjStream = u"DBObjStream";
inline constexpr const char16_t* kDbObjPrivateStream = u"DBObjPrivate";

// Modification bits of a handed-in template that the part refuses (identity and name belong to
// the container).
inline constexpr ULONG kDbRefusedChanges = CH_STRUCT_id | CH_STRUCT_name;

class TDbStructBase : public IDataStorage {
 public:
  explicit TDbStructBase(TUnknownContainerObject* pOwner) : m_pOwner(pOwner) {}
  TDbStructBase(const TDbStructBase&) = delete;
  TDbStructBase& operator=(const TDbStructBase&) = delete;

  // IUnknown: the owner's.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDataStorage
  HRESULT GetTrend(REFIID riid, void** ppv) override;
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

  // ---- stream and object operations ----
  virtual HRESULT Db_LoadTemplate();
  virtual HRESULT Db_SaveTemplate();
  // Raise XCHECK::TXCheck on failure.
  virtual void Db_CreateTemplate();
  virtual HRESULT Db_CreateObject();
  virtual HRESULT Db_ReloadTemplate();
  virtual HRESULT Db_RefreshNameAndTag(DWORD dwMode);

  // ---- class constants (null: none) ----
  virtual const CLSID* GetDbObjectClsid() { return nullptr; }
  virtual const CLSID* GetTemplateClsid() { return nullptr; }
  virtual const IID* GetTemplateIid() { return nullptr; }
  virtual const CLSID* GetDictPropClsid() { return nullptr; }
  virtual const IID* GetDictPropIid() { return nullptr; }
  virtual DWORD GetStorageFlag() = 0;

  // ---- hooks ----
  virtual HRESULT Db_FillParentIds(IStructTemplate* pTemplate);
  virtual HRESULT Db_ResetTemplate(IStructTemplate* pTemplate);
  virtual HRESULT Db_TemplateCopied(IStructTemplate* pTemplate);
  virtual HRESULT BeforeInit(DWORD dwMode);
  virtual HRESULT Db_InsertRecord();
  // The archive's tables whose rows name the node by its row identity in the column given (none:
  // the node's identity is only in its own row); a moved node gives them its new identity.
  struct ArchivedColumn {
    const char16_t* table;
    const char16_t* column;
  };
  virtual std::vector<ArchivedColumn> Db_ArchivedColumns() { return {}; }

  // ---- what the node bases call ----
  virtual HRESULT Db_QueryInterface(REFIID riid, void** ppv);
  virtual HRESULT Db_InitObject(DWORD dwMode);
  virtual HRESULT Db_ReleaseContainer();
  virtual void Db_FinalRelease();
  virtual HRESULT Db_RenameObject(LPCWSTR pszName);
  virtual HRESULT Db_GetTextProperty(ITextEncoder* pEncoder);
  virtual HRESULT Db_SetTextProperty(ITextDecoder* pDecoder);
  virtual HRESULT Db_UpdateRecord();

  // ---- state the node reads ----
  bool IsLinked() const { return m_bLinked; }
  // The template (not counted); null before the node opened.
  IStructTemplate* Template() const { return m_pTemplate; }
  bool HasDbObject() const { return m_pDbObject != nullptr; }
  bool IsConnected() const { return m_bConnected; }
  bool RecordExists() const { return m_bRecordExists; }
  bool IsModified() const { return m_bModified; }
  // The creation record's tag: the node's number in its container and its row's identity.
  LONG Tag() const;

 protected:
  virtual ~TDbStructBase() = default;
  TUnknownContainerObject* Owner() const { return m_pOwner; }
  void SetModified() { m_bModified = true; }
  // The database object's row operations (not counted); null without a database object.
  IDBStructObject* DbStruct() const { return m_pDbStruct; }

 private:
  HRESULT OpenStream(DWORD dwStorage, const char16_t* pszName, qx::ComPtr<IStream>& stream);
  HRESULT ReadPrivate();
  HRESULT WritePrivate();
  HRESULT FillDictProp(REFIID riid, void** ppv);
  // A moved copy: the archived rows written under the source's identity are to get the node's at
  // the source's deletion.
  void ExpectMovedRows();

  TUnknownContainerObject* m_pOwner;           // not counted
  IUnknown* m_pDbObject = nullptr;             // the aggregated database object (counted)
  IDBConnectableObject* m_pDbConnect = nullptr;  // its parts, not counted
  IDBStructObject* m_pDbStruct = nullptr;
  IStructTemplate* m_pTemplate = nullptr;        // the template interface of the class (counted)
  IMarshaledObject* m_pTemplatePersist = nullptr;  // counted
  bool m_bLinked = false;
  bool m_bConnected = false;
  bool m_bModified = false;
  bool m_bRecordExists = false;
  LONG m_lMovedFrom = -1;  // a moved copy: its source's row identity, as its template came
};

}  // namespace qxclass
