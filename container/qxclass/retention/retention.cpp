// TRetention: life cycle, streams, database row, text and parent icons of the point's data
// storages. The data interfaces are in retentiondata.cpp.
#include "retention/retention.h"

#include <algorithm>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "nodes/nodeids.h"
#include "retention/streambytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"
#include "template/movedkeys.h"
#include "template/streamstore.h"

namespace qxclass {

namespace {

using namespace nodeids;

constexpr DWORD kMsgInitFailed = 602;
constexpr DWORD kMsgNoAggregate = 603;

// An error event of the object: message and category ids with an optional text.
void retError(TUnknownContainerObject& o, DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text = nullptr) {
  o.Evt()->Error(msg, hr, cat, text, 0, 1, 0, 0);
}

// The identity of an ancestor's row: its data storage's template identity; false when the
// ancestor gives no template.
bool ancestorRowId(TUnknownContainerObject& o, REFCLSID clsid, LONG* pId) {
  qx::ComPtr<IDataStorage> ds;
  if (o.FindSubParent(clsid, IID_IDataStorage, ds.put_void(), nullptr) != S_OK || !ds) return false;
  qx::ComPtr<IStructTemplate> t;
  // On false *pId is left as it was, so callers preload the value that means "none": both
  // InitTemplateFromContainer and ReadMachineIds start from -1.
  if (FAILED(ds->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return false;
  *pId = t->GetId();
  return true;
}

}  // namespace

// The machine's OBJID serves only as proof that a machine is above the object. An invalid source
// counts as no link, so the caller falls back to its own identity.
bool LinkSourceTndPostfix(TUnknownContainerObject& self, char16_t* pBuffer, DWORD cchBuffer, DWORD* pWritten) {
  const CREATEDATA_tag* cd = self.GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(self.GetObjectContainer());
  OBJID machine = INVALID_OBJID, source = INVALID_OBJID;
  if (!cd || !container || self.FindSubParent(CLSID_MachineNode, IID_IUnknown, nullptr, &machine) != S_OK ||
      container->GetLinkSource(&cd->objid, &source, 0) != S_OK || !qx::isValidObjid(source))
    return false;
  // StringFromGUID2 counts the terminator: a buffer of 39 units or more gives 39, a smaller one
  // gives 0. The clamp keeps a huge DWORD size from turning negative as an int. A buffer that is
  // too small still ends in true, so GetTndStrPostfix then answers 0 and does not use the base's
  // name.
  const int n = StringFromGUID2(source.guid, pBuffer, static_cast<int>(std::min<DWORD>(cchBuffer, 0x7FFFFFFF)));
  *pWritten = n > 0 ? static_cast<DWORD>(n) : 0;
  return true;
}

// Reads what WriteRetentionPath wrote. For the path "AB" that is the count 3 and six bytes; the
// terminator is read too and cut off at the end.
std::u16string ReadRetentionPath(IStream* pStream) {
  BYTE count[4] = {};
  ULONG got = 0;
  if (!pStream || FAILED(pStream->Read(count, sizeof count, &got)) || got != sizeof count) return {};
  // The count only limits the loop; nothing is allocated from it. Memory grows with the units
  // really read, at most 256 per turn: a count of 600 is taken as 256, 256 and 88.
  DWORD left = qxclass_bytes::getU32(count);
  char16_t chunk[256];
  std::u16string path;
  while (left > 0) {
    const ULONG want = std::min<DWORD>(left, 256);
    got = 0;
    if (FAILED(pStream->Read(chunk, want * sizeof(char16_t), &got)) || got == 0) break;
    // Whole units only: 5 bytes give 2 units and the odd byte is dropped.
    const ULONG units = got / sizeof(char16_t);
    path.append(chunk, units);
    left -= std::min<DWORD>(left, units);
    // A short read is taken as the end of the stream. This also ends the loop when a single byte
    // arrives, which makes 0 units and would leave the remaining count unchanged.
    if (units < want) break;
  }
  const size_t end = path.find(u'\0');
  if (end != std::u16string::npos) path.resize(end);
  return path;
}

HRESULT WriteRetentionPath(IStream* pStream, const std::u16string& path) {
  if (!pStream) return E_POINTER;
  BYTE count[4];
  // The terminator is counted, so an empty path is stored as the count 1 and one zero unit, never
  // as a count of 0.
  qxclass_bytes::putU32(count, static_cast<DWORD>(path.size() + 1));
  HRESULT hr = qxclass_bytes::writeAll(pStream, count, sizeof count);
  if (SUCCEEDED(hr)) hr = qxclass_bytes::writeAll(pStream, path.c_str(), static_cast<ULONG>((path.size() + 1) * sizeof(char16_t)));
  return hr;
}

HRESULT LoadStateWords(IStorage* pStorage, const char16_t* pszStream, DWORD* words, ULONG count) {
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenOrCreateStream(pStorage, pszStream, s);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> b(count * 4u);
  ULONG got = 0;
  hr = s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  if (FAILED(hr)) return hr;
  // All words or none: three words need 12 bytes. A stream that was just created yields fewer,
  // which is no error; the caller's words stay, so it must fill them with its defaults before the
  // call.
  if (got == b.size())
    for (ULONG i = 0; i < count; ++i) words[i] = qxclass_bytes::getU32(b.data() + 4 * i);
  return S_OK;
}

HRESULT SaveStateWords(IStorage* pStorage, const char16_t* pszStream, const DWORD* words, ULONG count) {
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenOrCreateStream(pStorage, pszStream, s);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> b(count * 4u);
  for (ULONG i = 0; i < count; ++i) qxclass_bytes::putU32(b.data() + 4 * i, words[i]);
  hr = qxclass_bytes::writeAll(s.get(), b.data(), static_cast<ULONG>(b.size()));
  // The cut comes only after a complete write; after a failed one the stream keeps its length.
  if (SUCCEEDED(hr)) TruncateHere(s.get());
  return hr;
}

HRESULT SaveSettingsStream(IStorage* pStorage, const char16_t* pszStream, IMarshaledObject* pTemplate,
                           const std::u16string& path) {
  if (!pTemplate) return E_FAIL;
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenOrCreateStream(pStorage, pszStream, s);
  if (FAILED(hr)) return hr;
  // The template goes first because the path has no marker of its own: LoadSettings finds it only
  // by reading on from where the template ended.
  hr = pTemplate->WriteStream(s.get());
  if (FAILED(hr)) return hr;
  hr = WriteRetentionPath(s.get(), path);
  // Without the cut, a path shorter than the previous one would leave the old path's tail in the
  // stream.
  if (SUCCEEDED(hr)) TruncateHere(s.get());
  return hr;
}

TRetention::~TRetention() {
  // FinalRelease does not touch the inspection value, so a value still held at the end is released
  // here.
  if (m_pInspData) m_pInspData->Release();
  m_pInspData = nullptr;
}

// Without creation data the tag is -1, the same value that ResetDbIdentity uses for "no identity".
LONG TRetention::Tag() const {
  const CREATEDATA_tag* cd = GetCreationData();
  return cd ? static_cast<LONG>(cd->dwTag) : -1;
}

const CLSID* TRetention::GetDataStorageClsid() { return &CLSID_TrendStorage; }

void TRetention::ConfigureValueArchive(ITrendStorageConfig* pConfig, REFCLSID valueClsid, LONG settingId,
                                       LONG pointSettingId) {
  // The ids are signed here and unsigned in the archive's interface, so an id of -1 (none) is
  // passed as 0xFFFFFFFF.
  pConfig->ConfigureArchive(valueClsid, static_cast<DWORD>(settingId), static_cast<DWORD>(pointSettingId),
                            static_cast<DWORD>(MachineId()), static_cast<DWORD>(SubMachineId()));
}

HRESULT SetTrendPrototype(ITrendStorageConfig* pConfig, std::initializer_list<TrendSchema> schemas,
                          IUnknown** ppPrototype) {
  qx::ComPtr<IObjectSet> set;
  HRESULT hr = CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void());
  // The first failure sticks: later members are skipped, the storage gets no prototype, and the
  // set is released on return. Only after SetDataPrototype succeeds does detach hand the reference
  // to the caller.
  for (const TrendSchema& s : schemas)
    if (SUCCEEDED(hr)) hr = set->AddSchema(s.clsid, s.iid, s.role);
  if (SUCCEEDED(hr)) hr = pConfig->SetDataPrototype(set.get());
  if (FAILED(hr)) return hr;
  *ppPrototype = set.detach();
  return S_OK;
}

const CLSID& TRetention::GetDictPropClsid() { return GUID_NULL; }
const IID& TRetention::GetDictPropIid() { return GUID_NULL; }
// A null icon makes ShowParentIcons leave that node alone, so a kind overrides only the icon it
// has to show.
LPCWSTR TRetention::GetPointIcon() { return nullptr; }
LPCWSTR TRetention::GetMultiChannelPointIcon() { return nullptr; }

std::u16string TRetention::ClassDisplayText(REFCLSID clsid) {
  qx::ComPtr<IClassEnumerator> classes;
  if (FAILED(QueryObject(CLSID_ObjectContainer, IID_IClassEnumerator, classes.put_void())) || !classes) return {};
  // Cleared beforehand because the three strings are freed even when GetClassInfo fails;
  // CoTaskMemFree accepts null.
  CLASSINFO_tag info{};
  std::u16string out;
  if (SUCCEEDED(classes->GetClassInfo(clsid, F_ENUMCLASS_NAME, &info)) && info.pszName) out = info.pszName;
  CoTaskMemFree(info.pszName);
  CoTaskMemFree(info.pszIcon);
  CoTaskMemFree(info.pszLocaleDll);
  return out;
}

// ---- IUnknown ----

HRESULT TRetention::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // FinalRelease raises this count first. From then on no interface is given out, so nobody gains
  // a new reference to an object whose parts are being released.
  if (m_releasing.load() != 0) return E_FAIL;
  if (AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv) ||
      AnswerInterface(riid, IID_IDeleteData, static_cast<IDeleteData*>(this), ppv) ||
      AnswerInterface(riid, IID_IRealTimeTrends, static_cast<IRealTimeTrends*>(this), ppv) ||
      AnswerInterface(riid, IID_IQXPL_ContainerObject_InspData, static_cast<IQXPL_ContainerObject_InspData*>(this),
                      ppv))
    return S_OK;
  // The object lends its row's database connection.
  if (riid == IID_IDBConnectableObject && !m_bLinked && m_pDbObject) return m_pDbObject->QueryInterface(riid, ppv);
  return TDataContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// ---- template and streams ----

HRESULT TRetention::CreateTemplate() {
  // Three counted pointers to one template object: the persistence interface, the general one, and
  // the kind's own, which the query writes straight into the member whose address
  // GetKindTemplateSlot answers. If any step fails, ReleaseTemplate drops those already obtained,
  // so the object has either all three or none.
  try {
    XCHECK::CHECK(CoCreateInstance(GetTemplateClsid(), nullptr, CLSCTX_ALL, IID_IMarshaledObject,
                                   reinterpret_cast<void**>(&m_pTemplatePersist)),
                  kMsgCoCreate, kCatCom, 0);
    XCHECK::CHECK(m_pTemplatePersist->QueryInterface(IID_IStructTemplate, reinterpret_cast<void**>(&m_pTemplate)),
                  kMsgQuery, kCatCom, 0);
    XCHECK::CHECK(m_pTemplatePersist->QueryInterface(GetTemplateIid(), reinterpret_cast<void**>(GetKindTemplateSlot())),
                  kMsgQuery, kCatCom, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    ReleaseTemplate();
    return e.WriteError(Evt(), kCatCom);
  } catch (...) {
    ReleaseTemplate();
    return E_UNEXPECTED;
  }
}

void TRetention::ReleaseTemplate() {
  // Each pointer holds its own reference, so each is released on its own. Setting them to null
  // makes a second call harmless, as when FinalRelease follows a failed CreateTemplate.
  if (IUnknown** kind = GetKindTemplateSlot()) ReleaseAndClear(*kind);
  ReleaseAndClear(m_pTemplate, m_pTemplatePersist);
}

HRESULT TRetention::LoadState() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  // The current values are the defaults for a stream that has no state yet: LoadStateWords then
  // leaves them alone and the members keep what they had.
  DWORD w[3] = {m_bStored, static_cast<DWORD>(m_lDbMachineId), static_cast<DWORD>(m_lDbSubMachineId)};
  const HRESULT hr = LoadStateWords(storage.get(), kRetentionStream, w, 3);
  if (FAILED(hr)) return hr;
  m_bStored = w[0];
  m_lDbMachineId = static_cast<LONG>(w[1]);
  m_lDbSubMachineId = static_cast<LONG>(w[2]);
  return S_OK;
}

// The state goes to the object's own storage, not the shared one, so a link records its own
// machine ids without touching its source.
HRESULT TRetention::SaveState() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  const DWORD w[3] = {m_bStored, static_cast<DWORD>(m_lDbMachineId), static_cast<DWORD>(m_lDbSubMachineId)};
  return SaveStateWords(storage.get(), kRetentionStream, w, 3);
}

HRESULT TRetention::LoadSettings() {
  // The state and the template come from different storages. The template must already exist,
  // since ReadStream only fills it; InitObject therefore calls CreateTemplate before it loads
  // anything.
  HRESULT hr = LoadState();
  if (FAILED(hr)) return hr;
  if (!m_pTemplatePersist) return E_FAIL;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  qx::ComPtr<IStream> s;
  hr = OpenOrCreateStream(storage.get(), kRetentionStream, s);
  if (FAILED(hr)) return hr;
  // The template reads its fields one by one: from a copy in memory when the stream gives one.
  const qx::ComPtr<IStream> copy = ReadIntoMemory(s.get());
  IStream* from = copy ? copy.get() : s.get();
  hr = m_pTemplatePersist->ReadStream(from);
  if (FAILED(hr)) return hr;
  // The path follows the template's last field, so it must be read from the same stream object and
  // only after ReadStream has moved past the template.
  m_objectPath = ReadRetentionPath(from);
  return S_OK;
}

HRESULT TRetention::SaveSettings() {
  // The state is written for links too; only the template and the path are withheld from them.
  HRESULT hr = SaveState();
  if (FAILED(hr)) return hr;
  // A link's first storage is its source's: the link never writes it.
  if (m_bLinked) return S_OK;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  return SaveSettingsStream(storage.get(), kRetentionStream, m_pTemplatePersist, m_objectPath);
}

HRESULT TRetention::SaveAndUpdate() {
  const HRESULT hr = SaveSettings();
  if (FAILED(hr)) {
    retError(*this, kMsgCall, hr, kCatObject, u"Save Property to Stream");
    return hr;
  }
  // The mark is set only once the streams are saved. It makes UpdateProp write the row even when
  // one is already stored.
  m_bSettingsChanged = true;
  return UpdateProp();
}

// ---- database object ----

HRESULT OpenContainerArchive(TUnknownContainerObject& self, IUnknown** ppArchive) {
  const HRESULT hr = self.QueryGlobalObject(CLSID_Archive, IID_IUnknown, reinterpret_cast<void**>(ppArchive));
  if (FAILED(hr)) retError(self, kMsgNoArchive, hr, kCatContainer);
  return hr;
}

HRESULT CreateSettingsDbObject(TUnknownContainerObject& self, REFCLSID clsid, IStructTemplate* pTemplate,
                               IUnknown*& pDbObject, IDBStructObject*& pDbRecord, bool& noArchive) {
  // A second call changes nothing, so several paths of the life cycle may ask for the object
  // without checking first.
  if (pDbObject) return S_OK;
  IUnknown* outer = static_cast<IUnknownContainerObject*>(&self);
  try {
    // COM lets an aggregated object be created only through IID_IUnknown; this pointer is the
    // inner object's own unknown and the one reference that keeps it alive.
    XCHECK::CHECK(CoCreateInstance(clsid, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&pDbObject)),
                  kMsgCoCreate, kCatCom, 0);
    if (!pDbObject) XCHECK::CHECK(E_NOINTERFACE, kMsgCoCreate, kCatCom, 0);
    // The row interface is kept without the reference its query added to this object.
    XCHECK::CHECK(pDbObject->QueryInterface(IID_IDBStructObject, reinterpret_cast<void**>(&pDbRecord)), kMsgQuery,
                  kCatCom, 0);
    // An interface of an aggregated object counts its references on the outer object. Keeping this
    // one would make the object hold itself, and its count could never reach zero.
    outer->Release();
    // The template is attached before the archive is looked for, so the row object has it even
    // when the function leaves early without an archive.
    XCHECK::CHECK(pDbRecord->AttachTemplate(pTemplate), kMsgCall, kCatObject, 0);
    qx::ComPtr<IUnknown> archive;
    if (FAILED(OpenContainerArchive(self, archive.put()))) {
      // Without an archive no row is ever written; the database object stays for its connection.
      noArchive = true;
      return S_OK;
    }
    qx::ComPtr<IDBConnectableObject> connect;
    XCHECK::CHECK(pDbObject->QueryInterface(IID_IDBConnectableObject, connect.put_void()), kMsgQuery, kCatCom, 0);
    XCHECK::CHECK(connect->SetSource(archive.get()), kMsgCall, kCatObject, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    // The row pointer is not counted and is valid only as long as pDbObject lives, so it is
    // cleared before the release.
    pDbRecord = nullptr;
    if (pDbObject) pDbObject->Release();
    pDbObject = nullptr;
    return e.WriteError(self.Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TRetention::CreateDbObject() {
  return CreateSettingsDbObject(*this, GetDbObjectClsid(), m_pTemplate, m_pDbObject, m_pDbRecord, m_bNoArchive);
}

// ---- filling a new template ----

HRESULT TRetention::InitTemplateFromContainer() {
  // A failure here does not stop the filling of the template; UpdateProp later logs the missing
  // database object.
  CreateDbObject();
  if (!m_pTemplate) return E_FAIL;
  // The row's identity is the container's tag of the object, so a copy gets its own identity from
  // its own creation data.
  m_pTemplate->SetId(Tag());
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (container && cd) {
    // The extra unit, cleared with the rest, keeps the name terminated even when all 256 units are
    // filled.
    char16_t name[257] = {};
    if (SUCCEEDED(container->GetObjectName(&cd->objid, 256, name, nullptr))) m_pTemplate->SetName(name);
  }
  LONG point = -1;
  qx::ComPtr<IDataStorage> ds;
  if (FindSubParent(CLSID_PointNode, IID_IDataStorage, ds.put_void(), nullptr) != S_OK || !ds) {
    const std::u16string text = ClassDisplayText(CLSID_PointNode);
    retError(*this, kMsgNotFound, E_FAIL, kCatContainer, text.c_str());
    // A missing point is logged but not treated as a failure: the id and name are already set, and
    // the parent id stays as it was, which is -1 after ResetDbIdentity.
    return S_OK;
  }
  // A point that gives no template leaves the parent as it was.
  if (ancestorRowId(*this, CLSID_PointNode, &point)) m_pTemplate->SetParentId(point);
  return S_OK;
}

void TRetention::ReadMachineIds() {
  LONG id = -1;
  // An object that was never below a machine keeps the machine id -1, and ReleaseContainer then
  // skips the deletion of its data.
  if (!ancestorRowId(*this, CLSID_MachineNode, &id)) return;
  m_lDbMachineId = id;
  if (ancestorRowId(*this, CLSID_ElemModelNode, &id)) m_lDbSubMachineId = id;
}

// A snapshot of the identities as they stand now. The callers in InitObject and ReleaseContainer
// hold the settings lock, so the four ids belong together.
TRetention::ArchivedIds TRetention::CurrentArchivedIds() const {
  ArchivedIds ids;
  if (m_pTemplate) {
    ids.setting = m_pTemplate->GetId();
    ids.point = m_pTemplate->GetParentId();
  }
  ids.machine = m_lDbMachineId;
  ids.subMachine = m_lDbSubMachineId;
  return ids;
}

// The order is fixed because ExpectMovedRows passes two of these lists, old and new, whose entries
// correspond by position.
std::vector<LONG> TRetention::ArchivedIds::all() const { return {setting, point, machine, subMachine}; }

void TRetention::ExpectMovedRows(const ArchivedIds& before) {
  // Each update names a table and, per column, the old and the new id. Example for a parameter
  // that is no link, moved from setting 7, point 3, machine 2, element 5 to setting 12, point 9,
  // same machine and element: tparam_values gets param_setting_id 7 to 12, tpoint_events gets
  // point 3 to 9 with 2 and 5 unchanged, and a last update takes point 3 to 9 under other
  // machines. Old ids of -1 start no update.
  const ArchivedIds now = CurrentArchivedIds();
  std::vector<ArchiveRekey> updates;
  // The values carry the settings identity (a link's is its source's and stays).
  const ArchivedValues values = GetArchivedValues();
  if (!m_bLinked && values.table && before.setting >= 0 && before.setting != now.setting)
    updates.push_back({values.table, {{values.settingColumn, before.setting, now.setting}}});
  // The point events carry the point, the machine and the element.
  if (before.machine >= 0 &&
      (before.point != now.point || before.machine != now.machine || before.subMachine != now.subMachine))
    updates.push_back({u"tpoint_events",
                       {{u"point_setting_id", before.point, now.point},
                        {u"machine_id", before.machine, now.machine},
                        {u"sub_machine_id", before.subMachine, now.subMachine}}});
  // The links of the point elsewhere carry its identity under their own machines; the move makes
  // them anew of the moved point, whose identity they read then.
  if (!m_bLinked && before.point >= 0 && before.point != now.point)
    updates.push_back({u"tpoint_events", {{u"point_setting_id", before.point, now.point}}});
  // The qualifier is needed: the member of the same name hides the free function.
  qxclass::ExpectMovedRows(*this, before.all(), now.all(), std::move(updates));
}

void TRetention::ResetDbIdentity() {
  // Makes a copy forget its source's row. With the stored flag at 0, UpdateProp inserts a new row
  // instead of updating the source's. The old ids are lost here, so InitObject notes them before
  // the call.
  if (m_pTemplate) {
    m_pTemplate->SetId(-1);
    m_pTemplate->SetParentId(-1);
  }
  m_bStored = 0;
  m_bSettingsChanged = true;
}

// ---- parent icons ----

HRESULT TRetention::ShowParentIcons(bool bShow) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  if (!container || !cd) return E_UNEXPECTED;
  try {
    // Writes only on a real change: a node that already has a note keeps it when showing, and one
    // without a note is left alone when hiding. A failure throws out of the lambda, so the second
    // icon is then not tried.
    auto apply = [&](LPCWSTR icon, const OBJID& target) {
      mconthelper::TObjectInfo info;
      XCHECK::CHECK(container->GetObjectsInfo(&target, 1, F_OBJINFO_FLAGS, &info), kMsgCall, kCatObject, 0);
      const bool hasNote = info.nCount == 1 && info.aFlags && (info.aFlags[0] & F_OBJ_HAS_NOTE) != 0;
      if (bShow && !hasNote) XCHECK::CHECK(container->SetObjectNote(&target, icon), kMsgCall, kCatObject, 0);
      if (!bShow && hasNote) XCHECK::CHECK(container->SetObjectNote(&target, nullptr), kMsgCall, kCatObject, 0);
    };
    // The point icon goes to the direct parent. The group is searched for further up, and a point
    // outside any group is no error.
    if (LPCWSTR icon = GetPointIcon()) apply(icon, cd->parentId);
    if (LPCWSTR icon = GetMultiChannelPointIcon()) {
      OBJID group = INVALID_OBJID;
      if (FindSubParent(CLSID_MultiChanelPointNode, IID_IUnknown, nullptr, &group) == S_OK) apply(icon, group);
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- life cycle ----

HRESULT TRetention::InitObject(DWORD dwMode) {
  // The order matters. The base comes first because the trend interfaces are its own; the template
  // must exist before the switch loads or fills it; the trend storage is configured last, because
  // it needs the ids that the switch settles.
  HRESULT hr = TDataContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  qx::ComPtr<ITrendStorageConfig> config;
  hr = TDataContainerObject::NondelegatingQueryInterface(IID_ITrendStorageConfig, config.put_void());
  if (SUCCEEDED(hr)) {
    hr = TDataContainerObject::NondelegatingQueryInterface(IID_ITrendWriteData,
                                                           reinterpret_cast<void**>(&m_pTrendWriter));
    // Kept without a reference: the writer is a part of this object.
    if (SUCCEEDED(hr)) m_pTrendWriter->Release();
  }
  if (FAILED(hr)) {
    m_pTrendWriter = nullptr;
    retError(*this, kMsgQuery, hr, kCatCom);
    return hr;
  }
  hr = CreateTemplate();
  if (FAILED(hr)) return hr;
  const CREATEDATA_tag* cd = GetCreationData();
  m_bLinked = cd && (cd->dwFlags & F_OBJ_LINKED) != 0;

  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  switch (dwMode) {
    case F_OPEN_CREATE:
      hr = InitTemplateDefaults();
      // Only logged: the answer of this branch is that of SaveSettings. No row is written yet; the
      // stored flag is 0, so the first UpdateProp inserts it.
      if (FAILED(hr)) retError(*this, kMsgInitFailed, hr, kCatObject);
      if (!m_bLinked) InitTemplateFromContainer();
      ReadMachineIds();
      ShowParentIcons(true);
      hr = SaveSettings();
      break;
    case F_OPEN_NORMAL:
      hr = LoadSettings();
      // A link gets no database object, because the row belongs to its source.
      if (SUCCEEDED(hr) && !m_bLinked) CreateDbObject();
      break;
    case F_OPEN_COPY: {
      hr = LoadSettings();
      if (FAILED(hr)) break;
      // The identities the source's rows were written under.
      const ArchivedIds before = CurrentArchivedIds();
      if (!m_bLinked) {
        ResetDbIdentity();
        InitTemplateFromContainer();
      } else {
        // The state came with the source's storages; a link owns no row.
        m_bStored = 0;
      }
      ReadMachineIds();
      ShowParentIcons(true);
      hr = SaveSettings();
      // What a moved object archived before the move stays its own, once its source goes.
      if (SUCCEEDED(hr) && IsMovedCopy(*this)) ExpectMovedRows(before);
      break;
    }
    default:
      // Any other mode loads and saves nothing, but the trend storage is still configured below.
      hr = S_OK;
      break;
  }
  if (FAILED(hr)) return hr;

  IUnknown* prototype = nullptr;
  hr = ConfigureTrendStorage(config.get(), &prototype);
  if (FAILED(hr)) {
    retError(*this, kMsgInitFailed, hr, kCatObject);
    return hr;
  }
  // The reference from ConfigureTrendStorage passes to the member and is given back in
  // FinalRelease.
  m_pPrototype = prototype;
  return S_OK;
}

HRESULT TRetention::UpdateProp() {
  // Links and objects without an archive have no row to write and go straight to the base. A
  // missing database object is logged, and the base is still called.
  if (!m_bLinked && !m_bNoArchive) {
    if (!m_pDbObject || !m_pDbRecord) {
      const std::u16string text = ClassDisplayText(GetDbObjectClsid());
      retError(*this, kMsgNoAggregate, E_NOINTERFACE, kCatObject, text.c_str());
    } else {
      std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
      // A row is written when the settings changed or when none exists yet; the stored flag then
      // decides between Update and Insert.
      if (m_bSettingsChanged || !m_bStored) {
        try {
          if (m_bStored)
            XCHECK::CHECK(m_pDbRecord->Update(), kMsgUpdate, kCatSql, 1);
          else
            XCHECK::CHECK(m_pDbRecord->Insert(), kMsgInsert, kCatSql, 1);
        } catch (const XCHECK::TXCheck& e) {
          // The mark stays: the next UpdateProp writes the row again.
          e.WriteError(Evt(), 0);
          // The base's UpdateProp is not reached after a failed row write.
          return E_FAIL;
        } catch (...) {
          return E_UNEXPECTED;
        }
        m_bSettingsChanged = false;
        if (m_pTemplate) m_pTemplate->SetChanged(0);
        m_bStored = 1;
        // Saves the stored flag that was just set. If the stream still held 0, the object would
        // insert its row a second time after the next opening.
        SaveSettings();
      }
    }
  }
  const HRESULT hr = TDataContainerObject::UpdateProp();
  if (FAILED(hr)) retError(*this, kMsgCall, hr, kCatObject);
  return hr;
}

HRESULT TRetention::RenameObject(LPCWSTR pszNewName) {
  HRESULT hr = TDataContainerObject::RenameObject(pszNewName);
  if (FAILED(hr)) {
    retError(*this, kMsgCall, hr, kCatObject);
    return hr;
  }
  // The base has renamed the link itself; the name in the template belongs to the source's row and
  // stays.
  if (m_bLinked) return S_OK;
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  if (!m_pTemplate) return E_FAIL;
  m_pTemplate->SetName(pszNewName);
  hr = SaveAndUpdate();
  // Success codes other than S_OK are turned into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TRetention::ReleaseContainer() {
  {
    // The source of a move: its rows are its copy's now (before a link deletes what it holds).
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    // The ids must be read here, while the template still has them, and settled before
    // DeleteAllData below. The block ends the lock before the icons and the data are dealt with.
    SettleMovedRows(*this, CurrentArchivedIds().all());
  }
  ShowParentIcons(false);
  // A link deleted as moved away leaves its values to the link made anew at the new place.
  if (m_lDbMachineId != -1 && !m_bNoArchive && !IsMovedAway()) {
    const HRESULT hr = DeleteAllData(0);
    // A failed deletion is logged and does not stop the release.
    if (FAILED(hr)) retError(*this, kMsgDelete, hr, kCatSql);
  }
  if (!m_bLinked && !m_bNoArchive) {
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    if (m_pDbRecord && m_bStored) XCHECK::EVT_ERROR(m_pDbRecord->Delete(), Evt(), kMsgDelete, kCatSql, 1);
    // Cleared and saved even if the row's deletion failed, so the stored state no longer claims a
    // row.
    m_bStored = 0;
    SaveState();
  }
  const HRESULT hr = TDataContainerObject::ReleaseContainer();
  // The local event source let its sink go when it told it the source ended.
  std::lock_guard<std::recursive_mutex> data(m_dataLock);
  m_pSink = nullptr;
  m_dwCookie = 0;
  return hr;
}

void TRetention::FinalRelease() {
  // Raised before anything is released, so that NondelegatingQueryInterface and Advise refuse from
  // here on.
  ++m_releasing;
  {
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    m_pSink = nullptr;  // held by the local event source, which goes with the base
  }
  // From here the order follows ownership: the uncounted row interface is forgotten before the
  // object behind it is released, the template goes after the row object it was attached to, and
  // the base, which owns the trend writer, comes last.
  m_pDbRecord = nullptr;
  if (m_pDbObject) m_pDbObject->Release();
  m_pDbObject = nullptr;
  if (m_pPrototype) m_pPrototype->Release();
  m_pPrototype = nullptr;
  m_pTrendWriter = nullptr;
  ReleaseTemplate();
  TDataContainerObject::FinalRelease();
}

DWORD TRetention::GetTndStrPostfix(char16_t* pBuffer, DWORD cchBuffer) {
  if (!pBuffer) return 0;
  DWORD written = 0;
  // A link below a machine takes its source's identity, not its own, for the trend name postfix.
  if (LinkSourceTndPostfix(*this, pBuffer, cchBuffer, &written)) return written;
  // No link source: the object's own identity.
  return TDataContainerObject::GetTndStrPostfix(pBuffer, cchBuffer);
}

// ---- text ----

HRESULT TRetention::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  {
    // The lock covers only the object's own values and is given up before the base writes its
    // part.
    std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
    IStructTemplate* t = m_pTemplate;
    // Without a template the keys are still written, with empty texts and ids of -1, so the text
    // has the same shape in every state.
    pEncoder->AddValueString(u"db_comment", t ? t->GetComment() : u"");
    pEncoder->AddValueString(u"RefObjectPath", m_objectPath.c_str());
    pEncoder->AddComment(u"Read-Only Access");
    pEncoder->AddValueString(u"db_name", t ? t->GetName() : u"");
    pEncoder->AddValueLong(u"db_id", t ? t->GetId() : -1);
    pEncoder->AddValueLong(u"db_parent_id", t ? t->GetParentId() : -1);
    pEncoder->AddValueLong(u"DbMachineId", m_lDbMachineId);
    pEncoder->AddValueLong(u"m_lDbSubMachineId", m_lDbSubMachineId);
  }
  return TDataContainerObject::GetTextProperty(pEncoder);
}

HRESULT TRetention::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  TDataContainerObject::SetTextProperty(pDecoder);
  if (!m_pTemplate || !m_pTemplatePersist) return E_FAIL;
  WSTRING_tag v{0, nullptr};
  // A missing key leaves the comment as it is; a key with a null text empties it.
  if (pDecoder->GetValueString(u"db_comment", &v) == S_OK) m_pTemplate->SetComment(v.pszText ? v.pszText : u"");
  CoTaskMemFree(v.pszText);
  HRESULT hr = SaveAndUpdate();
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> copy;
  // The sink gets a clone, made after the save, so it sees the settings as stored and cannot
  // change the live template through it.
  hr = m_pTemplatePersist->Clone(IID_IUnknown, copy.put_void());
  if (FAILED(hr)) return hr;
  return NotifySettings(copy.get());
}

HRESULT TRetention::NotifySettings(IUnknown* pCopy) {
  // SetTextProperty comes here with the settings lock held, which keeps the order of the two
  // locks. The data lock stays held during the call, so no other thread can replace the sink
  // meanwhile; being recursive, it still lets the sink call Unadvise from within the notification.
  std::lock_guard<std::recursive_mutex> data(m_dataLock);
  if (!m_pSink) return S_OK;
  return m_pSink->EvDataChanged(static_cast<IUnknownContainerObject*>(this), kRetentionNotifySettings, pCopy);
}

// ---- events ----

HRESULT TRetention::EvDataChanged(IUnknown*, DWORD, IUnknown*) { return S_OK; }
HRESULT TRetention::EvSourceTerminated(IUnknown*) { return S_OK; }

HRESULT TRetention::Advise(IEventHandler* pSink, DWORD* pdwCookie) {
  if (m_releasing.load() != 0) return E_FAIL;
  std::lock_guard<std::recursive_mutex> data(m_dataLock);
  // There is one place for a sink: a new one replaces the former, whose cookie is no longer
  // accepted. A null sink clears the place and yields the cookie 0.
  m_pSink = pSink;
  m_dwCookie = pSink ? m_dwNextCookie++ : 0;
  // 0 means "no subscription", so the counter skips it: after the cookie 0xFFFFFFFF the next one
  // is 1.
  if (m_dwNextCookie == 0) m_dwNextCookie = 1;
  if (pdwCookie) *pdwCookie = m_dwCookie;
  return S_OK;
}

HRESULT TRetention::Unadvise(DWORD dwCookie) {
  std::lock_guard<std::recursive_mutex> data(m_dataLock);
  // Another subscriber's cookie removes nothing.
  if (!m_pSink || dwCookie != m_dwCookie) return E_INVALIDARG;
  m_pSink = nullptr;
  m_dwCookie = 0;
  return S_OK;
}

}  // namespace qxclass
