// CMonitoringFormulas_Impl: opening in its three cases, the templates and their streams, the
// database objects and records, renaming and removal, the text properties, and the calculation of
// the parameters below it.
#include "monformulas.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "calcparam.h"
#include "qx/com.h"
#include "qx/storage.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"

namespace formulaobjects {

namespace {

constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// The information of an ancestor: class and record id.
constexpr DWORD kRecordInfoMask = F_OBJINFO_CLSID | F_OBJINFO_TAG;

// The pointer is set to null before Release is called, so code that runs during the release and
// looks at the member again finds null, and a second call on the same member does nothing.
void release(IUnknown*& p) {
  IUnknown* old = p;
  p = nullptr;
  if (old) old->Release();
}

// A reference to an IMarshaledObject pointer does not bind to the IUnknown overload, so the same
// steps are repeated for this type.
void release(IMarshaledObject*& p) {
  IMarshaledObject* old = p;
  p = nullptr;
  if (old) old->Release();
}

// The order in which the parameters ids[0 .. n-1] are calculated: a parameter after those of the
// list that it reads, so that it reads their values of this inspection (a variable's source is
// one of them, or the model's object one of them is an instance of); otherwise, and among
// parameters that read each other, in the order of the list.
std::vector<size_t> calculationOrder(IObjectContainer* container, const OBJID* ids, size_t n) {
  // An instance is represented by the id of its link source and any other object by its own id. A
  // variable that names the model's object therefore matches a listed instance of it, and the
  // other way round.
  auto keyOf = [container](const OBJID& id) {
    OBJID link = INVALID_OBJID;
    return container->GetLinkSource(&id, &link, 1) == S_OK && qx::isValidObjid(link) ? link : id;
  };
  std::vector<OBJID> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = keyOf(ids[i]);
  // An index can stand here twice when two variables read the same parameter. That does no harm,
  // as the lists are only asked whether all their members are done.
  std::vector<std::vector<size_t>> reads(n);  // the listed parameters that parameter i reads
  for (size_t i = 0; i < n; ++i) {
    // A parameter whose variables cannot be read is calculated in its place; its calculation
    // reports what fails.
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IFormulaObject_Settings> settings;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    if (FAILED(container->OpenObject(&ids[i], nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
        FAILED(storage->GetDataTemplate(IID_IFormulaObject_Settings, settings.put_void())) || !settings ||
        FAILED(settings->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void())) || !list)
      continue;
    for (ULONG v = 0, count = list->GetCount(); v < count; ++v) {
      qx::ComPtr<IFormulaObject_Variable> variable;
      OBJID source = INVALID_OBJID;
      // A variable without a valid source puts no condition on the order.
      if (FAILED(list->getAt(v, IID_IFormulaObject_Variable, variable.put_void())) || !variable ||
          FAILED(variable->GetSourceId(&source)) || !qx::isValidObjid(source))
        continue;
      const OBJID key = keyOf(source);
      // A parameter that reads itself is left out by j != i; otherwise it would wait for itself
      // and be treated like one in a circle.
      for (size_t j = 0; j < n; ++j)
        if (j != i && keys[j] == key) reads[i].push_back(j);
    }
  }
  std::vector<size_t> order;
  std::vector<bool> done(n, false);
  // Each turn places exactly one parameter, so the loop ends after n turns. The search starts
  // again at 0 each time, which keeps the list's order among those that are ready. With three
  // parameters where 0 reads 2, the first turn takes 1 (0 still waits), the second takes 2 and the
  // third takes 0, giving 1, 2, 0.
  while (order.size() < n) {
    size_t next = n;
    for (size_t i = 0; i < n && next == n; ++i)
      if (!done[i] && std::all_of(reads[i].begin(), reads[i].end(), [&](size_t j) { return done[j]; })) next = i;
    // Reached with next still n when no remaining parameter has all its sources done. The first
    // one left is taken; without this step next would stay n and index past the end of done.
    for (size_t i = 0; i < n && next == n; ++i)  // parameters that read each other
      if (!done[i]) next = i;
    done[next] = true;
    order.push_back(next);
  }
  return order;
}

// The calculation order of a node's parameters, kept for the process: a collection calculates a
// node once per imported inspection, through objects opened anew each time. An order holds for
// the parameter list it was worked out for while the settings of those parameters stay as they
// were seen then (their variables name what a parameter reads).
class OrderCache {
 public:
  std::vector<size_t> OrderOf(IObjectContainer* container, const OBJID& node, const OBJID* ids, size_t n) {
    std::vector<uint64_t> versions(n);
    // The versions are read before the order is worked out. If a setting changes in the meantime,
    // the entry is stored under the older version and the next call no longer matches it.
    for (size_t i = 0; i < n; ++i) versions[i] = FormulaSettingsVersion(ids[i]);
    const Key key = keyOf(node);
    {
      // The lock covers the lookup and the store, not calculationOrder, which opens objects in the
      // container. Two threads may thus work out the same order at once; the later store replaces
      // the earlier one.
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = entries_.find(key);
      // Ids are compared position by position, because the stored order consists of indexes into
      // the list. The same parameters listed in another sequence need a new order.
      if (it != entries_.end() && it->second.versions == versions && it->second.ids.size() == n &&
          std::equal(ids, ids + n, it->second.ids.begin(), sameObjid))
        return it->second.order;
    }
    std::vector<size_t> order = calculationOrder(container, ids, n);
    // A version not known yet (the parameter was never read here) gives no lasting order.
    if (std::find(versions.begin(), versions.end(), 0u) == versions.end()) {
      std::lock_guard<std::mutex> lock(mutex_);
      // An entry replaces the node's earlier one, so the map holds at most one order per node. The
      // versions are moved here after their last use, while the order is copied because it is
      // still to be returned.
      entries_[key] = Entry{std::move(versions), std::vector<OBJID>(ids, ids + n), order};
    }
    return order;
  }

 private:
  using Key = std::array<uint8_t, sizeof(OBJID)>;
  struct Entry {
    std::vector<uint64_t> versions;
    std::vector<OBJID> ids;
    std::vector<size_t> order;
  };
  // The id is copied into a byte array because std::array has the ordering that std::map needs for
  // its keys.
  static Key keyOf(const OBJID& id) {
    Key k{};
    std::memcpy(k.data(), &id, sizeof id);
    return k;
  }
  static bool sameObjid(const OBJID& a, const OBJID& b) { return std::memcmp(&a, &b, sizeof(OBJID)) == 0; }

  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

OrderCache& orderCache() {
  // Built at the first call; the language makes that initialisation happen once even when several
  // threads arrive together.
  static OrderCache cache;
  return cache;
}

}  // namespace

// The database parts go before the templates that were attached to them. After FinalRelease the
// templates and parts are already null and these calls do nothing.
CMonitoringFormulas_Impl::~CMonitoringFormulas_Impl() {
  m_parameters.clear();
  release(m_pLinkRecord);
  release(m_pSettingRecord);
  release(m_pLink);
  release(m_pPoint);
}

HRESULT CMonitoringFormulas_Impl::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Three interfaces are answered by this class; any other request goes on to the base.
  if (AnswerInterface(riid, IID_IFormulaObject, static_cast<IFormulaObject*>(this), ppv) ||
      AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv) ||
      AnswerInterface(riid, IID_IQXPL_ContainerObject_CalculateInspData,
                      static_cast<IQXPL_ContainerObject_CalculateInspData*>(this), ppv))
    return S_OK;
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// ---- opening ----

HRESULT CMonitoringFormulas_Impl::InitObject(DWORD dwMode) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  const CREATEDATA_tag* cd = GetCreationData();
  if (!cd) return E_UNEXPECTED;
  // A linked object is an instance of a model's object. This and the next flag are set before the
  // opening cases below, which differ by the kind of node.
  m_bModelInstance = (cd->dwFlags & F_OBJ_LINKED) != 0;
  OBJID machine = INVALID_OBJID;
  // Anything but S_OK from the search, a failure included, counts as standing outside a machine.
  m_bOutsideMachine = FindSubParent(CLSID_MachineNode, IID_IUnknown, nullptr, &machine) != S_OK;
  try {
    chk(CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject,
                         reinterpret_cast<void**>(&m_pPoint)),
        kMsgCoCreate, kCatCom);
    // Other nodes get no link template. The methods below take a null m_pLink to mean that there
    // is no link data.
    if (InstanceInMachine())
      chk(CoCreateInstance(CLSID_PtLinkTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject,
                           reinterpret_cast<void**>(&m_pLink)),
          kMsgCoCreate, kCatCom);
    switch (dwMode) {
      case F_OPEN_CREATE:
        // The model's object owns the point data: it fills the template and writes it to the
        // shared storage. Every other node reads it from there, and an instance in a machine adds
        // link data in its own storage.
        if (ModelObject()) {
          SetNewPointValues();
          SaveTemplate(m_pPoint, F_STORAGE_SHARED);
        } else {
          LoadTemplate(m_pPoint, F_STORAGE_SHARED);
          if (InstanceInMachine()) {
            // This has to follow the loading of the point template, from which the link takes its
            // setting id and name.
            SetNewLinkValues();
            SaveTemplate(m_pLink, F_STORAGE_OWN);
          }
        }
        if (ModelObject() || InstanceInMachine()) {
          // If the database objects cannot be made, this call logs it and returns, WriteRecord
          // then does nothing, and the opening still succeeds. A failing insert, in contrast,
          // raises and fails the opening, with the streams already saved.
          CreateDatabaseObjects();
          WriteRecord(RecordOp::Insert);
        }
        break;
      case F_OPEN_COPY:
        LoadTemplate(m_pPoint, F_STORAGE_SHARED);
        if (ModelObject()) {
          // A copy is a point setting of its own: sharing the original's id, the copy's removal
          // would delete the original's row.
          RenewPointIdentity();
          SaveTemplate(m_pPoint, F_STORAGE_SHARED);
          CreateDatabaseObjects();
          WriteRecord(RecordOp::Insert);
        } else if (InstanceInMachine()) {
          // The link is filled anew rather than loaded, since its point id is the tag of this
          // object and its machine and model ids come from the ancestors it now has.
          SetNewLinkValues();
          SaveTemplate(m_pLink, F_STORAGE_OWN);
          CreateDatabaseObjects();
          WriteRecord(RecordOp::Insert);
        }
        break;
      case F_OPEN_NORMAL:
        // An ordinary opening reads the streams and connects the database objects, but writes
        // neither a stream nor a record.
        LoadTemplate(m_pPoint, F_STORAGE_SHARED);
        if (InstanceInMachine()) LoadTemplate(m_pLink, F_STORAGE_OWN);
        if (ModelObject() || InstanceInMachine()) CreateDatabaseObjects();
        break;
      default:
        break;
    }
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!container) chk(E_UNEXPECTED, kMsgQuery, kCatCom);
    // The mode is remembered because calculateInspData uses it to tell whether the parameters were
    // already collected.
    m_containerMode = CurrentContainerMode(container.get());
    if (m_containerMode == F_MODE_ANALYSIS) CollectParameters();
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

std::vector<OBJID> CMonitoringFormulas_Impl::ParametersBelow() {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
  const OBJID self = GetCreationData()->objid;
  mconthelper::TObjectInfo info;
  chk(container->FindSubChildren(&self, &CLSID_CalculatedParam, nullptr, 0, F_OBJINFO_OBJID, &info), kMsgCall,
      kCatObject);
  // The ids are copied out of info, which ends with this method. A null array gives an empty list,
  // not an error.
  return info.aObjectId ? std::vector<OBJID>(info.aObjectId, info.aObjectId + info.nCount) : std::vector<OBJID>();
}

// Fills two lists in different orders: m_parameters in the order of calculation, m_parameterIds in
// the order of the container's list, so that the latter can be compared directly with
// ParametersBelow. If A and B are listed and A reads B, the objects are kept as B, A and the ids
// as A, B.
void CMonitoringFormulas_Impl::CollectParameters() {
  m_parameters.clear();
  m_parameterIds.clear();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  // ParametersBelow raises when there is no container, so the pointer fetched above is not used in
  // that case.
  const std::vector<OBJID> ids = ParametersBelow();
  std::vector<bool> listed(ids.size(), false);
  for (const size_t i : calculationOrder(container.get(), ids.data(), ids.size())) {
    qx::ComPtr<IUnknown> p;
    const HRESULT hr = container->OpenObject(&ids[i], nullptr, IID_IUnknown, p.put_void(), 0);
    // A parameter made below this node opens it before it is itself open: it is not listed.
    if (hr == E_PENDING) continue;
    // A failure here leaves m_parameterIds empty while parameters exist below the node. The next
    // calculation sees the difference and collects again.
    chk(hr, kMsgCall, kCatObject);
    m_parameters.push_back(std::move(p));
    listed[i] = true;
  }
  // A parameter skipped as pending is missing from the ids as well, so the comparison in
  // calculateInspData fails later and the parameter is then picked up.
  for (size_t i = 0; i < ids.size(); ++i)
    if (listed[i]) m_parameterIds.push_back(ids[i]);
}

// ---- templates ----

qx::ComPtr<IStream> CMonitoringFormulas_Impl::OpenTemplateStream(DWORD dwStorage) {
  if (dwStorage != F_STORAGE_SHARED && dwStorage != F_STORAGE_OWN) chk(E_INVALIDARG, kMsgCall, kCatObject);
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(dwStorage));
  if (!storage) chk(E_ABORT, kMsgCall, kCatObject);
  qx::ComPtr<IStream> stream;
  // The stream is created when it cannot be opened, so the first save into a new storage works.
  // The mode lacks STGM_CREATE, so an existing stream that failed to open for another reason is
  // not overwritten: the creation fails and that error is raised.
  HRESULT hr = storage->OpenStream(kMonitoringFormulasStream, nullptr, kStreamMode, 0, stream.put());
  if (FAILED(hr)) hr = storage->CreateStream(kMonitoringFormulasStream, kStreamMode, 0, 0, stream.put());
  chk(hr, kMsgCall, kCatObject);
  return stream;
}

void CMonitoringFormulas_Impl::LoadTemplate(IMarshaledObject* t, DWORD dwStorage) {
  // The stream is freshly opened and so read from its start. It is held exclusively and given back
  // when this method returns, which lets the next load or save open it.
  auto stream = OpenTemplateStream(dwStorage);
  if (!t) chk(E_ABORT, kMsgCall, kCatObject);
  chk(t->ReadStream(stream.get()), kMsgCall, kCatObject);
}

void CMonitoringFormulas_Impl::SaveTemplate(IMarshaledObject* t, DWORD dwStorage) {
  auto stream = OpenTemplateStream(dwStorage);
  if (!t) chk(E_ABORT, kMsgCall, kCatObject);
  // Written from the start and cut behind: a shorter name keeps no tail of a longer one.
  LARGE_INTEGER zero{};
  chk(stream->Seek(zero, STREAM_SEEK_SET, nullptr), kMsgCall, kCatObject);
  chk(t->WriteStream(stream.get()), kMsgCall, kCatObject);
  ULARGE_INTEGER end{};
  // Moving by zero from the current position only reports it, which is the length just written. If
  // 100 bytes were written over a stream of 120, end is 100 and SetSize drops the last 20.
  chk(stream->Seek(zero, STREAM_SEEK_CUR, &end), kMsgCall, kCatObject);
  chk(stream->SetSize(end), kMsgCall, kCatObject);
}

void CMonitoringFormulas_Impl::SetNewPointValues() {
  auto point = queryOrRaise<IPointTemplate>(m_pPoint);
  POINTREC_tag* r = point->GetPtr();
  if (!r) chk(E_POINTER, kMsgCall, kCatObject);
  r->direction_type_id = -1;
  r->point_group_index = -1;
  r->transducer_model_id = -1;
  r->is_change = 0;
  RenewPointIdentity();
}

// Gives the point template the identity of this object: its tag as the setting id and its name in
// the container. The other fields stay as they are, so a copy keeps the settings it was copied
// with.
void CMonitoringFormulas_Impl::RenewPointIdentity() {
  auto point = queryOrRaise<IPointTemplate>(m_pPoint);
  POINTREC_tag* r = point->GetPtr();
  if (!r) chk(E_POINTER, kMsgCall, kCatObject);
  r->point_setting_id = static_cast<LONG>(GetCreationData()->dwTag);
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  char16_t name[260] = {};
  chk(container ? container->GetObjectName(&GetCreationData()->objid, 260, name, nullptr) : E_UNEXPECTED, kMsgCall,
      kCatObject);
  // Ends the text within the buffer even if the name filled all 260 characters.
  name[259] = 0;
  chk(point->SetName(name), kMsgCall, kCatObject);
}

// Needs the point template loaded. The caller saves the link template afterwards; nothing is
// written to a stream here.
void CMonitoringFormulas_Impl::SetNewLinkValues() {
  auto point = queryOrRaise<IPointTemplate>(m_pPoint);
  auto link = queryOrRaise<IPtLinkTemplate>(m_pLink);
  PTLINKREC_tag* r = link->GetPtr();
  if (!r || !point->GetPtr()) chk(E_POINTER, kMsgCall, kCatObject);
  r->point_id = static_cast<LONG>(GetCreationData()->dwTag);
  // The ancestor ids are -1 where the node has no such ancestor or its data cannot be read. The
  // link is stored all the same.
  r->machine_id = AncestorRecordId(CLSID_MachineNode);
  r->model_id = AncestorRecordId(CLSID_MachineModelNode);
  r->sub_model_id = ElementModelId();
  r->point_setting_id = point->GetPtr()->point_setting_id;
  r->point_number = -1;
  r->transducer_model_id = -1;
  r->transducer_sence = 1.0f;
  r->transducer_offset = 0;
  r->state_group_id = -1;
  r->state_id = -1;
  chk(link->SetName(point->GetName()), kMsgCall, kCatObject);
}

// Answers with the tag of the nearest ancestor of the class. If that ancestor is an instance, the
// tag of its source is taken: an instance with tag 40 linked to a model object with tag 12 gives
// 12. No ancestor, or no information on it, gives -1.
LONG CMonitoringFormulas_Impl::AncestorRecordId(const GUID& clsid) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  OBJID ancestor = INVALID_OBJID;
  if (!container || FindSubParent(clsid, IID_IUnknown, nullptr, &ancestor) != S_OK) return -1;
  OBJID source = INVALID_OBJID;
  if (container->GetLinkSource(&ancestor, &source, 1) == S_OK && qx::isValidObjid(source)) ancestor = source;
  mconthelper::TObjectInfo info;
  if (FAILED(container->GetObjectsInfo(&ancestor, 1, kRecordInfoMask, &info)) || info.nCount != 1 || !info.aTag)
    return -1;
  return static_cast<LONG>(info.aTag[0]);
}

// Unlike AncestorRecordId, this opens the element (or its link source) and takes the id from its
// sub-model template instead of the tag. Each failing step gives -1.
LONG CMonitoringFormulas_Impl::ElementModelId() {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  OBJID element = INVALID_OBJID;
  if (!container || FindSubParent(CLSID_ElemModelNode, IID_IUnknown, nullptr, &element) != S_OK) return -1;
  OBJID source = INVALID_OBJID;
  if (container->GetLinkSource(&element, &source, 1) == S_OK && qx::isValidObjid(source)) element = source;
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<ISubModelTemplate> t;
  if (FAILED(container->OpenObject(&element, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
      FAILED(storage->GetDataTemplate(IID_ISubModelTemplate, t.put_void())) || !t)
    return -1;
  return t->GetId();
}

// ---- database objects ----

void CMonitoringFormulas_Impl::CreateDatabaseObjects() {
  try {
    qx::ComPtr<IUnknown> archive;
    chk(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()), kMsgNoArchive, kCatContainer);
    // The parts are aggregated, with this object as their outer unknown. The cast goes through one
    // base because the class inherits IUnknown by several ways.
    IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
    // The parts' interfaces hold a reference to this object: each is given back after its call.
    auto make = [&](const CLSID& clsid, IMarshaledObject* t, IUnknown*& part) {
      // COM lets an aggregated object be created only with IID_IUnknown. The pointer returned is
      // the part's own inner unknown, and holding it keeps the part alive without a reference to
      // this object.
      chk(CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&part)),
          kMsgCoCreate, kCatCom);
      if (!part) chk(E_NOINTERFACE, kMsgCoCreate, kCatCom);
      qx::ComPtr<IDBStructObject> record;
      chk(part->QueryInterface(IID_IDBStructObject, record.put_void()), kMsgQuery, kCatCom);
      chk(record->AttachTemplate(t), kMsgCall, kCatObject);
      qx::ComPtr<IDBConnectableObject> connect;
      chk(part->QueryInterface(IID_IDBConnectableObject, connect.put_void()), kMsgQuery, kCatCom);
      chk(connect->SetSource(archive.get()), kMsgCall, kCatObject);
    };
    make(CLSID_DBPointSetting, m_pPoint, m_pSettingRecord);
    // The setting record is made for an instance too, but WriteRecord uses the link record there.
    if (InstanceInMachine()) make(CLSID_DBPoint, m_pLink, m_pLinkRecord);
    // Set last, so that WriteRecord does not touch parts that are only half connected.
    m_bDatabaseReady = true;
  } catch (const XCHECK::TXCheck& e) {
    // The node stays usable without them.
    ReleaseDatabaseObjects();
    e.WriteError(Evt(), kCatCom);
  }
}

void CMonitoringFormulas_Impl::ReleaseDatabaseObjects() {
  m_bDatabaseReady = false;
  release(m_pSettingRecord);
  release(m_pLinkRecord);
}

// Writes one record, chosen by the kind of node: the point setting for the model's object, the
// link for an instance in a machine. Without database objects, or for any other node, it returns
// quietly; a failing database call raises to the caller.
void CMonitoringFormulas_Impl::WriteRecord(RecordOp op) {
  if (!m_bDatabaseReady) return;
  IUnknown* part = nullptr;
  IMarshaledObject* t = nullptr;
  if (ModelObject() && m_pPoint) {
    part = m_pSettingRecord;
    t = m_pPoint;
  } else if (InstanceInMachine() && m_pLink) {
    part = m_pLinkRecord;
    t = m_pLink;
  }
  if (!part || !t) return;
  qx::ComPtr<IDBStructObject> record;
  chk(part->QueryInterface(IID_IDBStructObject, record.put_void()), kMsgInsert, kCatSql);
  chk(record->AttachTemplate(t), kMsgInsert, kCatSql);
  switch (op) {
    case RecordOp::Insert:
      chk(record->Insert(), kMsgInsert, kCatSql);
      break;
    case RecordOp::Update:
      chk(record->Update(), kMsgInsert, kCatSql);
      break;
    case RecordOp::Delete:
      chk(record->Delete(), kMsgInsert, kCatSql);
      break;
  }
}

// ---- renaming, removal, release ----

HRESULT CMonitoringFormulas_Impl::RenameObject(LPCWSTR pszNewName) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    // The base renames first. If the record update below fails, the caller gets an error although
    // the object already has its new name.
    chk(TUnknownContainerObject::RenameObject(pszNewName), kMsgRename, kCatObject);
    // An instance passes the name to its link template alone; the point template it shares with
    // the model's object keeps its name.
    IMarshaledObject* t = ModelObject() ? m_pPoint : InstanceInMachine() ? m_pLink : nullptr;
    if (t) chk(queryOrRaise<IStructTemplate>(t)->SetName(pszNewName), kMsgCall, kCatObject);
    // The streams keep the old name until the templates are saved again.
    WriteRecord(RecordOp::Update);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  }
}

HRESULT CMonitoringFormulas_Impl::ReleaseContainer() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    try {
      // A failed deletion is logged and does not hold up the removal of the node.
      if (ModelObject() || InstanceInMachine()) WriteRecord(RecordOp::Delete);
    } catch (const XCHECK::TXCheck& e) {
      e.WriteError(Evt(), 0);
    }
    m_parameters.clear();
  }
  // The lock has been given back by the end of the block above, so the base runs without it.
  return TUnknownContainerObject::ReleaseContainer();
}

void CMonitoringFormulas_Impl::FinalRelease() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_parameters.clear();
    // The database objects are let go while the templates attached to them still exist.
    ReleaseDatabaseObjects();
    release(m_pLink);
    release(m_pPoint);
  }
  TUnknownContainerObject::FinalRelease();
}

// ---- text properties ----

HRESULT CMonitoringFormulas_Impl::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The base writes its properties first, and a failure there ends the text before any point data.
  HRESULT hr = TUnknownContainerObject::GetTextProperty(pEncoder);
  if (FAILED(hr)) return hr;
  try {
    if (m_pPoint) {
      auto point = queryOrRaise<IPointTemplate>(m_pPoint);
      pEncoder->AddComment(u"Access: Read only");
      pEncoder->AddComment(u"Table:  TPOINT_SETTINGS");
      pEncoder->AddComment(u"Data:   PointTemplate");
      // Of the values written here and for the link, SetTextProperty reads back only db_comment.
      pEncoder->AddValueLong(u"db_id", point->GetId());
      pEncoder->AddValueString(u"db_comment", point->GetComment());
      pEncoder->AddValueString(u"point_setting_name", point->GetName());
      pEncoder->AddValueLong(u"is_change", point->GetPtr() ? point->GetPtr()->is_change : 0);
      pEncoder->AddComment(u"");
    }
    if (m_pLink) {
      auto link = queryOrRaise<IPtLinkTemplate>(m_pLink);
      const PTLINKREC_tag* r = link->GetPtr();
      if (!r) chk(E_POINTER, kMsgCall, kCatObject);
      pEncoder->AddComment(u"Access: Read only");
      pEncoder->AddComment(u"Table:  TPOINTS");
      pEncoder->AddComment(u"Data:   PtLinkTemplate");
      pEncoder->AddValueLong(u"model_id", r->model_id);
      pEncoder->AddValueLong(u"point_setting_id", r->point_setting_id);
      pEncoder->AddValueLong(u"machine_id", r->machine_id);
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
}

HRESULT CMonitoringFormulas_Impl::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  if (FAILED(hr)) return hr;
  // The base has already taken its properties by now. A node without a record of its own accepts
  // the text and needs no comment in it.
  if (!ModelObject() && !InstanceInMachine()) return S_OK;
  try {
    WSTRING_tag comment{0, nullptr};
    // A text without the comment fails the import (the decoder answers S_FALSE for a missing name).
    const HRESULT found = pDecoder->GetValueString(u"db_comment", &comment);
    // S_FALSE is a success code and would pass a plain failure test, so any success other than
    // S_OK is turned into E_FAIL. Real failures keep their own code.
    chk(found == S_OK ? S_OK : FAILED(found) ? found : E_FAIL, kMsgCall, kCatObject);
    // The text is copied and the decoder's buffer freed before the calls below, which may raise
    // and would otherwise leak it. A null text becomes an empty comment.
    const std::u16string text = comment.pszText ? comment.pszText : u"";
    CoTaskMemFree(comment.pszText);
    if (m_pPoint) {
      chk(queryOrRaise<IStructTemplate>(m_pPoint)->SetComment(text.c_str()), kMsgCall, kCatObject);
      SaveTemplate(m_pPoint, F_STORAGE_SHARED);
    }
    if (m_pLink) {
      chk(queryOrRaise<IStructTemplate>(m_pLink)->SetComment(text.c_str()), kMsgCall, kCatObject);
      SaveTemplate(m_pLink, F_STORAGE_OWN);
    }
    WriteRecord(RecordOp::Update);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
}

// ---- IDataStorage ----

HRESULT CMonitoringFormulas_Impl::GetTrend(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT CMonitoringFormulas_Impl::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

HRESULT CMonitoringFormulas_Impl::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The caller receives a clone, so the template this node holds is not handed out. Asking for the
  // link on a node without one ends in E_NOINTERFACE.
  if (riid == IID_IPointTemplate && m_pPoint) return m_pPoint->Clone(riid, ppv);
  if (riid == IID_IPtLinkTemplate && m_pLink) return m_pLink->Clone(riid, ppv);
  return E_NOINTERFACE;
}

HRESULT CMonitoringFormulas_Impl::SetDataTemplate(IUnknown*) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return E_NOTIMPL;
}

// ---- calculation ----

HRESULT CMonitoringFormulas_Impl::Calculate(IUnknown* pInspData, IUnknown* pScriptHost) {
  // The lock is held while the parameters calculate. It is recursive, so a call back into this
  // node on the same thread does not block.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
    const OBJID self = GetCreationData()->objid;
    mconthelper::TObjectInfo info;
    chk(container->FindSubChildren(&self, &CLSID_CalculatedParam, nullptr, 0, F_OBJINFO_OBJID, &info), kMsgCall,
        kCatObject);
    const size_t n = info.aObjectId ? info.nCount : 0;
    // The parameters are opened first and kept open through the calculation: their settings are
    // then seen as they are now, and the order's look at their variables opens none again.
    std::vector<qx::ComPtr<IFormulaObject>> params(n);
    // A parameter that cannot be opened ends the whole calculation before any has run, while one
    // that fails in Calculate does not stop the rest.
    for (size_t i = 0; i < n; ++i)
      chk(container->OpenObject(&info.aObjectId[i], nullptr, IID_IFormulaObject, params[i].put_void(), 0), kMsgCall,
          kCatObject);
    // The order holds indexes into the id list, and params was filled by the same indexes.
    for (const size_t i : orderCache().OrderOf(container.get(), self, info.aObjectId, n)) {
      // A parameter that fails has written its own entry; the next one is calculated.
      params[i]->Calculate(pInspData, pScriptHost);
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Works with the parameters kept in m_parameters, whereas Calculate opens them for each call.
HRESULT CMonitoringFormulas_Impl::calculateInspData(IUnknown* pScriptHost) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    // The mode is read now: a node opened in configuration mode and kept open across the switch
    // collects its parameters at its first analysis calculation.
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    const DWORD mode = CurrentContainerMode(container.get());
    // Taken before the stored mode is replaced. After analysis, configuration and analysis again,
    // the call in configuration mode has stored that mode, so the next analysis call finds
    // collected false and collects anew.
    const bool collected = m_containerMode == F_MODE_ANALYSIS;
    m_containerMode = mode;
    if (mode != F_MODE_ANALYSIS) return E_INVALIDARG;
    // A node kept open (by the page that shows it, say) while parameters were made or removed
    // below it calculates those there are now.
    if (!collected || ParametersBelow() != m_parameterIds) CollectParameters();
    // The list is already in calculation order, so a parameter runs after those it reads, except
    // where parameters read each other.
    for (const auto& p : m_parameters) {
      qx::ComPtr<IQXPL_ContainerObject_CalculateInspData> calc;
      chk(p->QueryInterface(IID_IQXPL_ContainerObject_CalculateInspData, calc.put_void()), kMsgCall, kCatObject);
      // The result is not looked at, so a failing parameter does not keep the next from being
      // calculated. A missing interface, by contrast, raises above and ends the loop.
      calc->calculateInspData(pScriptHost);
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  }
}

}  // namespace formulaobjects
