/*
 * Keeps a node's row in step in three places: the template in memory, the template's stream in a
 * container storage, and the database row written by an aggregated object. Opening creates the
 * template first, then the database object that is attached to it, and only then fills or loads
 * the template as the mode asks. Later changes go into the template and its stream and reach the
 * row through Db_UpdateRecord, which chooses insert or update by the record-exists flag. That flag
 * has a stream of its own in the node's own storage.
 */
#include "nodes/dbstruct.h"

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "template/movedkeys.h"
#include "template/streamstore.h"
#include "qxdatcls/templates_model.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"
#include "retention/retention.h"

namespace qxclass {


namespace {


// A hook's answer: E_NOTIMPL means the node has nothing to do there.
void checkDbHook(HRESULT hr) {
  // E_NOTIMPL is itself a failure code, so CHECK would raise on it and a node without the hook
  // could not open.
  if (hr != E_NOTIMPL) XCHECK::CHECK(hr, nodeids::kMsgCall, nodeids::kCatObject, 0);
}

// The string value of a key; false when absent or of another kind.
bool readDbString(ITextDecoder* pDecoder, LPCWSTR pszName, std::u16string& out) {
  // The decoder hands over a CoTaskMem string, which is copied and freed here. A key that is
  // present with null text still counts as found and gives an empty string, so the caller
  // overwrites its field with it.
  WSTRING_tag v{0, nullptr};
  if (pDecoder->GetValueString(pszName, &v) != S_OK) return false;
  out = v.pszText ? std::u16string(v.pszText) : std::u16string();
  CoTaskMemFree(v.pszText);
  return true;
}

}  // namespace

HRESULT TDbStructBase::QueryInterface(REFIID riid, void** ppv) { return m_pOwner->QueryInterface(riid, ppv); }
ULONG TDbStructBase::AddRef() { return m_pOwner->AddRef(); }
ULONG TDbStructBase::Release() { return m_pOwner->Release(); }

LONG TDbStructBase::Tag() const {
  const CREATEDATA_tag* cd = m_pOwner->GetCreationData();
  return cd ? static_cast<LONG>(cd->dwTag) : -1;
}

// ---- IDataStorage ----

HRESULT TDbStructBase::GetTrend(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT TDbStructBase::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

HRESULT TDbStructBase::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Two kinds of answer: the dictionary interface gets a new property object described from the
  // template, any other interface is asked of a clone of the template. Changes come back only
  // through SetDataTemplate.
  const IID* dictIid = GetDictPropIid();
  if (dictIid && riid == *dictIid) {
    if (!GetDictPropClsid()) return E_UNEXPECTED;
    return FillDictProp(riid, ppv);
  }
  if (!m_pTemplatePersist) return E_FAIL;
  return m_pTemplatePersist->Clone(riid, ppv);
}

HRESULT TDbStructBase::FillDictProp(REFIID riid, void** ppv) {
  if (!m_pTemplate) return E_FAIL;
  try {
    qx::ComPtr<IUnknown> prop;
    // The pointer is held as IUnknown but was queried as riid, so it can be handed out as riid
    // below without another query.
    XCHECK::CHECK(CoCreateInstance(*GetDictPropClsid(), nullptr, CLSCTX_ALL, riid, prop.put_void()), nodeids::kMsgCoCreate,
                  nodeids::kCatCom, 0);
    qx::ComPtr<IZeltDict_StructProp> structProp;
    XCHECK::CHECK(prop->QueryInterface(IID_IZeltDict_StructProp, structProp.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    DescribeTemplate(structProp.get(), m_pTemplate, Tag());
    *ppv = prop.get();
    // This reference is the caller's; prop gives up its own at the end of the block. On a failure
    // before this point the out pointer is still the null set by GetDataTemplate.
    prop.get()->AddRef();
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(m_pOwner->Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TDbStructBase::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  if (!m_pTemplate || !m_pTemplatePersist) return E_FAIL;
  qx::ComPtr<IStructTemplate> given;
  HRESULT hr = pTemplate->QueryInterface(IID_IStructTemplate, given.put_void());
  if (FAILED(hr)) return hr;
  // The word is read before anything is assigned: an identity or name bit refuses the whole
  // template while the node's own is untouched, and the same word decides below whether the row is
  // written.
  const ULONG word = given->GetChanged();
  if (word & kDbRefusedChanges) return E_ACCESSDENIED;
  // A template of another node kind does not answer this node's template interface.
  hr = m_pTemplatePersist->Assign(pTemplate);
  if (FAILED(hr)) return hr;
  // Set before the save, so that the change stays pending when the stream or the row cannot be
  // written.
  m_bModified = true;
  hr = Db_SaveTemplate();
  if (FAILED(hr)) return hr;
  const IID* iid = GetTemplateIid();
  // A submodel template with exactly this one bit goes to the stream only. The modified flag stays
  // set, so a later Db_UpdateRecord does not take the row for current.
  if (iid && *iid == IID_ISubModelTemplate && word == 8) {
    m_pTemplate->SetChanged(0);
    return S_OK;
  }
  return word != 0 ? Db_UpdateRecord() : S_OK;
}

// ---- streams ----

HRESULT TDbStructBase::OpenStream(DWORD dwStorage, const char16_t* pszName, qx::ComPtr<IStream>& stream) {
  // attach takes over the reference that GetObjectStorage returns; the storage is released when
  // the method ends.
  auto storage = qx::ComPtr<IStorage>::attach(m_pOwner->GetObjectStorage(dwStorage));
  return OpenOrCreateStream(storage.get(), pszName, stream);
}

HRESULT TDbStructBase::Db_LoadTemplate() {
  if (!m_pTemplatePersist) return E_FAIL;
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenStream(GetStorageFlag(), kDbObjStream, s);
  if (FAILED(hr)) return hr;
  return m_pTemplatePersist->ReadStream(s.get());
}

// Writes the stream only: neither the modified flag nor the template's change bits are touched, so
// callers clear the bits first when the stored template is to carry none.
HRESULT TDbStructBase::Db_SaveTemplate() {
  if (!m_pTemplatePersist) return E_FAIL;
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenStream(GetStorageFlag(), kDbObjStream, s);
  if (FAILED(hr)) return hr;
  hr = m_pTemplatePersist->WriteStream(s.get());
  if (SUCCEEDED(hr)) TruncateHere(s.get());  // a shorter template keeps no old tail
  return hr;
}

// Separate from Db_LoadTemplate so that a node can change what reopening (mode 2) does without
// changing the loads of modes 1 and 5.
HRESULT TDbStructBase::Db_ReloadTemplate() { return Db_LoadTemplate(); }

HRESULT TDbStructBase::ReadPrivate() {
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenStream(F_STORAGE_OWN, kDbObjPrivateStream, s);
  if (FAILED(hr)) return hr;
  BYTE b[4] = {};
  ULONG got = 0;
  hr = s->Read(b, sizeof b, &got);
  // True only when all four bytes arrived and one of them is not zero: 01 00 00 00 gives true, an
  // empty or two-byte stream gives false. A failed read is not an error either; the node then
  // counts as having no row and the next update inserts one.
  m_bRecordExists = SUCCEEDED(hr) && got == sizeof b && (b[0] | b[1] | b[2] | b[3]) != 0;
  return S_OK;
}

HRESULT TDbStructBase::WritePrivate() {
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenStream(F_STORAGE_OWN, kDbObjPrivateStream, s);
  if (FAILED(hr)) return hr;
  const DWORD v = m_bRecordExists ? 1 : 0;
  // Laid out byte by byte, lowest first, so the stream does not depend on the machine's byte
  // order.
  const BYTE b[4] = {static_cast<BYTE>(v), 0, 0, 0};
  ULONG done = 0;
  hr = s->Write(b, sizeof b, &done);
  // A write can succeed with fewer bytes than asked; that is turned into a failure, as ReadPrivate
  // would take the short word for false.
  if (SUCCEEDED(hr) && done != sizeof b) hr = STG_E_WRITEFAULT;
  return hr;
}

// ---- template and database object ----

void TDbStructBase::Db_CreateTemplate() {
  const CLSID* clsid = GetTemplateClsid();
  const IID* iid = GetTemplateIid();
  if (!clsid || !iid) XCHECK::CHECK(E_UNEXPECTED, nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
  // The pointer is of the interface *iid but is stored as IStructTemplate, so each class's
  // template interface has to derive from that one. If the next query fails, this reference is
  // left for Db_FinalRelease.
  XCHECK::CHECK(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, *iid, reinterpret_cast<void**>(&m_pTemplate)),
                nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
  XCHECK::CHECK(m_pTemplate->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&m_pTemplatePersist)),
                nodeids::kMsgQuery, nodeids::kCatCom, 0);
  m_pTemplate->SetChanged(0);
}

HRESULT TDbStructBase::Db_CreateObject() {
  const CLSID* clsid = GetDbObjectClsid();
  // S_FALSE is a success code: the node opens without a database object and its row operations are
  // skipped.
  if (!clsid) return S_FALSE;
  IUnknown* outer = static_cast<IUnknownContainerObject*>(m_pOwner);
  try {
    // COM lets an aggregated object be created only as IID_IUnknown. What comes back is its inner
    // IUnknown, the one reference that controls its lifetime.
    XCHECK::CHECK(CoCreateInstance(*clsid, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&m_pDbObject)),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    // The parts are kept without the reference their query added to the node itself.
    XCHECK::CHECK(m_pDbObject->QueryInterface(IID_IDBConnectableObject, reinterpret_cast<void**>(&m_pDbConnect)),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    // Interfaces of an aggregated object count on the outer object, so with this reference kept
    // the node would hold itself alive and never reach its FinalRelease.
    outer->Release();
    XCHECK::CHECK(m_pDbObject->QueryInterface(IID_IDBStructObject, reinterpret_cast<void**>(&m_pDbStruct)),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    outer->Release();
    XCHECK::CHECK(m_pDbStruct->AttachTemplate(m_pTemplate), nodeids::kMsgCall, nodeids::kCatObject, 0);
    qx::ComPtr<IUnknown> archive;
    const HRESULT hr = m_pOwner->QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void());
    if (FAILED(hr)) {
      // No archive: the node keeps its row to itself until there is a connection.
      XCHECK::EVT_ERROR(hr, m_pOwner->Evt(), nodeids::kMsgNoArchive, nodeids::kCatContainer, 0);
      m_bConnected = false;
      return S_OK;
    }
    XCHECK::CHECK(m_pDbConnect->SetSource(archive.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    m_bConnected = true;
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    // The two parts belong to the inner object and must be dropped before it is released. The
    // template is left to Db_FinalRelease.
    m_pDbConnect = nullptr;
    m_pDbStruct = nullptr;
    if (m_pDbObject) m_pDbObject->Release();
    m_pDbObject = nullptr;
    return e.WriteError(m_pOwner->Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Raises TXCheck for most failures besides returning an HRESULT, so it has to be called where that
// is caught, as in Db_InitObject.
HRESULT TDbStructBase::Db_RefreshNameAndTag(DWORD dwMode) {
  // A link with a shared template leaves it to the object it links to.
  if (m_bLinked && GetStorageFlag() == F_STORAGE_SHARED) return S_OK;
  if (!m_pTemplate) return E_FAIL;
  const CREATEDATA_tag* cd = m_pOwner->GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(m_pOwner->GetObjectContainer());
  if (!cd || !container) XCHECK::CHECK(E_UNEXPECTED, nodeids::kMsgNotFound, nodeids::kCatContainer, 0);
  // One character longer than the length passed and zeroed, so the name is terminated even when
  // all 256 characters are used.
  char16_t name[257] = {};
  XCHECK::CHECK(container->GetObjectName(&cd->objid, 256, name, nullptr), nodeids::kMsgNotFound, nodeids::kCatContainer, 0);
  if (dwMode == 5) XCHECK::CHECK(Db_LoadTemplate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
  // The loaded template still has the source's identity, which SetId overwrites two lines below.
  // With a source row 12 and a copy tagged 40, 12 is remembered here and the template then becomes
  // 40.
  if (dwMode == 5 && IsMovedCopy(*m_pOwner)) m_lMovedFrom = m_pTemplate->GetId();
  m_pTemplate->SetName(name);
  m_pTemplate->SetId(Tag());
  // New and linked nodes start from reset fields; a plain copy keeps the fields it was loaded with
  // and is only told that it was copied.
  if (dwMode != 5 || m_bLinked)
    checkDbHook(Db_ResetTemplate(m_pTemplate));
  else
    checkDbHook(Db_TemplateCopied(m_pTemplate));
  // Runs after the reset, which may clear the parent fields that this hook fills.
  checkDbHook(Db_FillParentIds(m_pTemplate));
  XCHECK::CHECK(Db_SaveTemplate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
  return S_OK;
}

void TDbStructBase::ExpectMovedRows() {
  // The remembered identity is taken and cleared at once, so a second call finds -1 and does
  // nothing.
  const LONG from = m_lMovedFrom, to = Tag();
  m_lMovedFrom = -1;
  // A linked node shares its source's row and identity, and a node without a row names none.
  if (from < 0 || from == to || m_bLinked || !m_pDbStruct) return;
  std::vector<ArchiveRekey> updates;
  // One change per table and column: for a move from 12 to 40, rows with 12 in that column are to
  // get 40.
  for (const ArchivedColumn& c : Db_ArchivedColumns()) updates.push_back({c.table, {{c.column, from, to}}});
  qxclass::ExpectMovedRows(*m_pOwner, {from}, {to}, std::move(updates));
}

// ---- hooks ----

HRESULT TDbStructBase::Db_FillParentIds(IStructTemplate*) { return E_NOTIMPL; }
HRESULT TDbStructBase::Db_ResetTemplate(IStructTemplate*) { return E_NOTIMPL; }
HRESULT TDbStructBase::Db_TemplateCopied(IStructTemplate*) { return S_OK; }
HRESULT TDbStructBase::BeforeInit(DWORD) { return S_OK; }

HRESULT TDbStructBase::Db_InsertRecord() {
  if (!m_pDbStruct) return E_FAIL;
  return XCHECK::CHECK(m_pDbStruct->Insert(), nodeids::kMsgInsert, nodeids::kCatSql, 1);
}

// ---- what the node bases call ----

HRESULT TDbStructBase::Db_QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IDataStorage) {
    // The part has no count of its own, so the reference is taken on the node.
    m_pOwner->AddRef();
    *ppv = static_cast<IDataStorage*>(this);
    return S_OK;
  }
  if (riid == IID_IDBConnectableObject && m_pDbObject) return m_pDbObject->QueryInterface(riid, ppv);
  return E_NOINTERFACE;
}

HRESULT TDbStructBase::Db_InitObject(DWORD dwMode) {
  const CREATEDATA_tag* cd = m_pOwner->GetCreationData();
  // Has to be known before the class constants are asked, since a node may answer them by it:
  // TMachineNode names no database object when linked.
  m_bLinked = cd && (cd->dwFlags & F_OBJ_LINKED) != 0;
  // A node that cannot say what it is (a point outside every model and machine) does not open.
  HRESULT hr = BeforeInit(dwMode);
  if (FAILED(hr)) return hr;
  try {
    Db_CreateTemplate();
    hr = Db_CreateObject();
    if (FAILED(hr)) return hr;
    switch (dwMode) {
      case 1:
        // A new node. A link to a shared template is passed over by the refresh and loads the
        // source's template instead. No row is inserted yet; the private stream records that there
        // is none.
        XCHECK::CHECK(Db_RefreshNameAndTag(1), nodeids::kMsgCall, nodeids::kCatObject, 0);
        if (m_bLinked && GetStorageFlag() == F_STORAGE_SHARED)
          XCHECK::CHECK(Db_LoadTemplate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
        XCHECK::CHECK(WritePrivate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
        break;
      case 2:
        // Reopening: flag and template are taken as stored, with no new name, tag or parent.
        XCHECK::CHECK(ReadPrivate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
        XCHECK::CHECK(Db_ReloadTemplate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
        break;
      case 5:
        // A copy. The flag was not read and is still false, so WritePrivate replaces a value that
        // came along from the source and the copy gets a row of its own.
        XCHECK::CHECK(Db_RefreshNameAndTag(5), nodeids::kMsgCall, nodeids::kCatObject, 0);
        if (!m_bLinked || GetStorageFlag() == F_STORAGE_SHARED)
          XCHECK::CHECK(Db_LoadTemplate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
        XCHECK::CHECK(WritePrivate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
        // Last, so that a copy that failed to open expects no rows.
        ExpectMovedRows();
        break;
      default:
        break;
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(m_pOwner->Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TDbStructBase::Db_ReleaseContainer() {
  // The source of a move: its archived rows are its copy's now.
  if (m_pTemplate) SettleMovedRows(*m_pOwner, {m_pTemplate->GetId()});
  // A failed delete is only reported; the answer stays S_OK and the release of the container goes
  // on.
  if (m_pDbStruct && m_pDbConnect && m_bConnected)
    XCHECK::EVT_ERROR(m_pDbStruct->Delete(), m_pOwner->Evt(), nodeids::kMsgDelete, nodeids::kCatSql, 1);
  return S_OK;
}

// Each pointer is tested, so this also clears up after an opening that stopped halfway. The two
// parts are not counted and are only set to null.
void TDbStructBase::Db_FinalRelease() {
  if (m_pTemplatePersist) m_pTemplatePersist->Release();
  m_pTemplatePersist = nullptr;
  if (m_pTemplate) m_pTemplate->Release();
  m_pTemplate = nullptr;
  m_pDbConnect = nullptr;
  m_pDbStruct = nullptr;
  if (m_pDbObject) m_pDbObject->Release();
  m_pDbObject = nullptr;
}

HRESULT TDbStructBase::Db_RenameObject(LPCWSTR pszName) {
  if (!m_pTemplate) return S_OK;
  // The shared template carries the source's name, which a link's new name must not replace.
  if (m_bLinked && GetStorageFlag() == F_STORAGE_SHARED) return S_OK;
  m_pTemplate->SetName(pszName);
  if (m_pDbStruct && m_pDbConnect && m_bConnected && m_bRecordExists) {
    const HRESULT hr = XCHECK::EVT_ERROR(m_pDbStruct->Update(), m_pOwner->Evt(), nodeids::kMsgUpdate, nodeids::kCatSql, 1);
    if (FAILED(hr)) {
      // The new name stays pending for the next update.
      m_bModified = true;
      // The name is kept in the stream although the row was not written; the caller gets the
      // database's error, not the result of this save.
      Db_SaveTemplate();
      return hr;
    }
    m_pTemplate->SetChanged(0);
  } else {
    // No row can be written now, so the name waits in the template for Db_UpdateRecord.
    m_bModified = true;
  }
  return Db_SaveTemplate();
}

HRESULT TDbStructBase::Db_GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  if (!m_pTemplate) return S_OK;
  pEncoder->AddValueLong(u"db_id", m_pTemplate->GetId());
  pEncoder->AddValueString(u"db_name", m_pTemplate->GetName());
  pEncoder->AddValueString(u"db_text_code", m_pTemplate->GetTextCode());
  pEncoder->AddValueString(u"db_comment", m_pTemplate->GetComment());
  return S_OK;
}

// Reads back only the text code and the comment. The identity and name that Db_GetTextProperty
// writes are ignored here, as they follow the container.
HRESULT TDbStructBase::Db_SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  if (!m_pTemplate) return E_FAIL;
  std::u16string v;
  // The setters set the fields' bits (text code 0x10000000, comment 0x8000000).
  if (readDbString(pDecoder, u"db_text_code", v)) m_pTemplate->SetTextCode(v.c_str());
  if (readDbString(pDecoder, u"db_comment", v)) m_pTemplate->SetComment(v.c_str());
  // Set even when neither key was present: a derived node has put its own fields into the template
  // before calling this, and they must reach the row too.
  m_bModified = true;
  const HRESULT hr = Db_SaveTemplate();
  if (FAILED(hr)) return hr;
  return Db_UpdateRecord();
}

HRESULT TDbStructBase::Db_UpdateRecord() {
  // Unmodified is not enough to stop: a node without a row goes on and gets one inserted.
  if (!m_bModified && m_bRecordExists) return S_OK;
  if (!m_pDbStruct || !m_bConnected) {
    m_bModified = false;
    return S_OK;
  }
  try {
    if (m_bRecordExists) {
      XCHECK::CHECK(m_pDbStruct->Update(), nodeids::kMsgUpdate, nodeids::kCatSql, 1);
    } else {
      XCHECK::CHECK(Db_InsertRecord(), nodeids::kMsgInsert, nodeids::kCatSql, 1);
      // Flag and private stream follow the insert at once. If the template's save then fails, the
      // next call updates the row instead of inserting it twice.
      m_bRecordExists = true;
      XCHECK::CHECK(WritePrivate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
    }
    // Cleared before the save, so that the stored template has no bits left over from a change
    // already written.
    m_pTemplate->SetChanged(0);
    XCHECK::CHECK(Db_SaveTemplate(), nodeids::kMsgCall, nodeids::kCatObject, 0);
    // Only now is the row in step with the template.
    m_bModified = false;
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(m_pOwner->Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qxclass
