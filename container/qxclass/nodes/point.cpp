/*
 * Runs a measuring point, whose data are split into two templates: the settings and the place.
 * HasLinkTemplates() decides which of them is the base class's main template; the other is kept
 * beside it, and Settings() and Place() hide the difference. BeforeInit fixes the kind of point
 * from its position or from storage, and later methods depend on that kind. A point with its own
 * settings writes two rows through two database objects and keeps its place in a private stream
 * between calls. m_modelLock covers the cached machine model, which supplies a linked point's
 * number.
 */
#include <string>

#include "ZeltDict_DomainObjects/point.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "nodes/models.h"
#include "nodes/nodehelpers.h"
#include "nodes/nodeids.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_transducer.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"
#include "qxdbobj/dbservices.h"
#include "qxdatcls/refdata.h"
#include "refdata/refdata.h"
#include "ZeltDict_DomainObjects/common.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

namespace {

// Streams inside a compound file must be opened with exclusive sharing; other share modes are
// refused.
constexpr DWORD kPointStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

template <class I>
I* uncountedPart(IUnknown* inner, REFIID riid) {
  I* p = nullptr;
  XCHECK::CHECK(inner->QueryInterface(riid, reinterpret_cast<void**>(&p)), nodeids::kMsgQuery, nodeids::kCatCom, 0);
  // The part lives inside the node: its reference on the node is given back at once.
  p->Release();
  // p stays valid only while inner is held. Kept counted, the reference would make the node hold
  // itself, and its final release would not come.
  return p;
}

// The identity of an ancestor's template asked through riid; false without such an ancestor.
bool ancestorIdentity(TUnknownContainerObject& node, REFCLSID clsid, REFIID riid, LONG* pId) {
  // *pId is written only on success, so a caller's earlier value stands when no ancestor answers.
  qx::ComPtr<IDataStorage> ds;
  if (node.FindSubParent(clsid, IID_IDataStorage, ds.put_void(), nullptr) != S_OK || !ds) return false;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(ds->GetDataTemplate(riid, t.put_void())) || !t) return false;
  *pId = t->GetId();
  return true;
}

std::u16string pointObjectName(IObjectContainer* c, const OBJID& id) {
  char16_t name[513] = {};
  if (!c || FAILED(c->GetObjectName(&id, 512, name, nullptr))) return {};
  return name;
}

}  // namespace

// With link templates the main template is the settings; otherwise m_pSettings holds the settings
// of the point linked to. The result can be null, as the callers' tests expect, and it is not
// counted.
IPointTemplate* TPointNode::Settings() const {
  return HasLinkTemplates() ? static_cast<IPointTemplate*>(Template()) : m_pSettings;
}
// The mirror image of Settings(): the place is m_pLink or the main template. The returned pointer
// is borrowed, so callers must not release it.
IPtLinkTemplate* TPointNode::Place() const {
  return HasLinkTemplates() ? m_pLink : static_cast<IPtLinkTemplate*>(Template());
}

HRESULT TPointNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if ((riid == IID_IObjectRefCollection || riid == IID_IObjectRefCollectionInit) && m_pRefInner)
    return m_pRefInner->QueryInterface(riid, ppv);
  return TDBNodeBase::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TPointNode::ReleaseContainer() {
  ForgetModel(false);
  if (m_pRefInit) m_pRefInit->DeleteData();
  return TDBNodeBase::ReleaseContainer();
}

void TPointNode::ForgetModel(bool bFindAgain) {
  IMachineModelObject* old = nullptr;
  OBJID found = INVALID_OBJID;
  // The search runs before the lock is taken. Without a hit m_model becomes INVALID_OBJID, which
  // keeps RefreshPointNumber from opening anything; the model itself is opened later, on demand.
  if (bFindAgain && FindSubParent(CLSID_MachineModelNode, IID_IUnknown, nullptr, &found) != S_OK) found = INVALID_OBJID;
  {
    std::lock_guard<std::mutex> lock(m_modelLock);
    old = m_pModel;
    m_pModel = nullptr;
    m_model = found;
  }
  // Released outside the lock, because a last release can run the model's own code.
  if (old) old->Release();
}

void TPointNode::ReleaseParts() {
  // These pointers are only cleared: their references were given back when they were fetched. What
  // keeps them alive is the one counted reference on m_pDb2 or m_pRefInner, released after them.
  m_pDb2Connect = nullptr;
  m_pDb2Struct = nullptr;
  if (m_pDb2) m_pDb2->Release();
  m_pDb2 = nullptr;
  m_bDb2Connected = false;
  m_pRefInit = nullptr;
  m_pRefText = nullptr;
  m_pRefs = nullptr;
  if (m_pRefInner) m_pRefInner->Release();
  m_pRefInner = nullptr;
}

void TPointNode::FinalRelease() {
  ForgetModel(false);
  // Detach needs m_pRefInit, which ReleaseParts clears, so it comes first.
  if (m_pRefInit) m_pRefInit->Detach();
  ReleaseParts();
  // Unlike the aggregated parts, these templates are separate objects, and each pointer holds its
  // own count, the persist interface as well as the template.
  for (IUnknown** p : {reinterpret_cast<IUnknown**>(&m_pSettingsPersist), reinterpret_cast<IUnknown**>(&m_pSettings),
                       reinterpret_cast<IUnknown**>(&m_pLinkPersist), reinterpret_cast<IUnknown**>(&m_pLink)}) {
    if (*p) (*p)->Release();
    *p = nullptr;
  }
  TDBNodeBase::FinalRelease();
}

HRESULT TPointNode::RenameObject(LPCWSTR pszNewName) {
  // A move reaches the node as a rename: the model above it may be another one.
  ForgetModel(true);
  std::u16string name = pszNewName ? pszNewName : u"";
  // For a channel the name passed in is replaced. A group named Pump with direction_type_id 3
  // gives "Pump 3"; without settings the number is 0. If no group is found above the node, the
  // given name stays.
  if (m_bMultiChannel) {
    // A channel is named after its multi-channel point and its direction.
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    OBJID group = INVALID_OBJID;
    if (FindSubParent(CLSID_MultiChanelPointNode, IID_IUnknown, nullptr, &group) == S_OK) {
      IPointTemplate* s = Settings();
      const std::string direction = std::to_string(s ? s->GetPtr()->direction_type_id : 0);
      name = pointObjectName(container.get(), group) + u" " + std::u16string(direction.begin(), direction.end());
    }
  }
  return TDBNodeBase::RenameObject(name.c_str());
}

// ---- kind ----

HRESULT TPointNode::ReadKind() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> s;
  HRESULT hr = storage->OpenStream(kPointStream, nullptr, kPointStreamMode, 0, s.put());
  if (FAILED(hr)) return hr;
  // Five bytes: the kind as a 32-bit number, low byte first, then the multi-channel flag. The
  // bytes 04 00 00 00 01 read as kind 4 on a multi-channel point.
  BYTE b[5] = {};
  ULONG got = 0;
  hr = s->Read(b, sizeof b, &got);
  if (FAILED(hr)) return hr;
  // A shorter stream counts as a read error, so neither member is set from partial data.
  if (got != sizeof b) return STG_E_READFAULT;
  m_nKind = static_cast<LONG>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24);
  m_bMultiChannel = b[4] != 0;
  return S_OK;
}

HRESULT TPointNode::WriteKind() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> s;
  HRESULT hr = storage->CreateStream(kPointStream, kPointStreamMode | STGM_CREATE, 0, 0, s.put());
  if (FAILED(hr)) return hr;
  const DWORD k = static_cast<DWORD>(m_nKind);
  const BYTE b[5] = {static_cast<BYTE>(k), static_cast<BYTE>(k >> 8), static_cast<BYTE>(k >> 16),
                     static_cast<BYTE>(k >> 24), static_cast<BYTE>(m_bMultiChannel ? 1 : 0)};
  ULONG done = 0;
  hr = s->Write(b, sizeof b, &done);
  if (SUCCEEDED(hr) && done != sizeof b) hr = STG_E_WRITEFAULT;
  return hr;
}

HRESULT TPointNode::BeforeInit(DWORD dwMode) {
  // A second initialisation starts by dropping the parts of the first; otherwise the pointers
  // overwritten below would lose their references.
  ReleaseParts();
  ForgetModel(true);
  m_bLinkModified = false;
  // Modes 2 and 7 take the kind from storage; every other mode derives it from the node's position
  // and stores it for them.
  if (dwMode == 2 || dwMode == 7) {
    m_nKind = 0;
    const HRESULT hr = ReadKind();
    if (FAILED(hr)) {
      m_nKind = 0;
      return hr;
    }
    if (m_nKind < 1 || m_nKind > 4) {
      m_nKind = 0;
      return E_ABORT;
    }
  } else {
    // A point that becomes a link must not keep an old m_pLink: Db_CreateObject and others take
    // its presence as the sign of a second database row.
    if (m_pLinkPersist) m_pLinkPersist->Release();
    m_pLinkPersist = nullptr;
    if (m_pLink) m_pLink->Release();
    m_pLink = nullptr;
    m_nKind = 0;
    OBJID found = INVALID_OBJID;
    m_bMultiChannel = FindSubParent(CLSID_MultiChanelPointNode, IID_IUnknown, nullptr, &found) == S_OK;
    const bool inMachine = FindSubParent(CLSID_MachineNode, IID_IUnknown, nullptr, &found) == S_OK;
    const bool inModel = FindSubParent(CLSID_MachineModelNode, IID_IUnknown, nullptr, &found) == S_OK ||
                         FindSubParent(CLSID_ElemModelNode, IID_IUnknown, nullptr, &found) == S_OK;
    // The kind by position: a link under a machine or element model gives 2, or 3 if a machine is
    // also above it; a point that is no link gives 4 in a machine, else 1 in a model. A link in a
    // machine without any model ends as 0 and is refused.
    if (IsLinked())
      m_nKind = inModel ? (inMachine ? 3 : 2) : 0;
    else
      m_nKind = inMachine ? 4 : (inModel ? 1 : 0);
    // A point outside every model and machine does not open.
    if (m_nKind == 0) return E_ABORT;
    const HRESULT hr = WriteKind();
    if (FAILED(hr)) return hr;
  }
  try {
    IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
    XCHECK::CHECK(CoCreateInstance(CLSID_ObjectRefCollection, outer, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&m_pRefInner)),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    m_pRefInit = uncountedPart<IAgregateInit>(m_pRefInner, IID_IAgregateInit);
    m_pRefText = uncountedPart<ILocalTextProperty>(m_pRefInner, IID_ILocalTextProperty);
    m_pRefs = uncountedPart<IObjectRefCollection>(m_pRefInner, IID_IObjectRefCollection);
    auto* init = uncountedPart<IObjectRefCollectionInit>(m_pRefInner, IID_IObjectRefCollectionInit);
    // The node is registered before Init, so changes of the collection can reach CollectionChanged
    // from the start.
    init->SetChangeNotify(this);
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    const CREATEDATA_tag* cd = GetCreationData();
    m_pRefInit->Init(outer, container.get(), storage.get(), cd ? &cd->objid : nullptr, 0, u"");
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    ReleaseParts();
    return e.WriteError(Evt(), 0);
  } catch (...) {
    ReleaseParts();
    return E_UNEXPECTED;
  }
}

// The main database object writes the settings row when HasLinkTemplates() holds, and the place
// row otherwise. This method, the template class and its IID switch on the same test and must stay
// in step, because the casts of Template() depend on it.
const CLSID* TPointNode::GetDbObjectClsid() { return HasLinkTemplates() ? &CLSID_DBPointSetting : &CLSID_DBPoint; }
const CLSID* TPointNode::GetTemplateClsid() {
  return HasLinkTemplates() ? &CLSID_PointTemplate : &CLSID_PtLinkTemplate;
}
const IID* TPointNode::GetTemplateIid() { return HasLinkTemplates() ? &IID_IPointTemplate : &IID_IPtLinkTemplate; }
const CLSID* TPointNode::GetDictPropClsid() { return &CLSID_PointProp; }
const IID* TPointNode::GetDictPropIid() { return &IID_IZeltDict_PointProp; }
// Shared storage lets links read these settings, as Db_CreateTemplate does; the place belongs to
// one node and stays in its own storage.
DWORD TPointNode::GetStorageFlag() { return HasLinkTemplates() ? F_STORAGE_SHARED : F_STORAGE_OWN; }

// ---- templates ----

HRESULT TPointNode::LoadLink() {
  // The place lives in a private stream of the node's own storage. If the stream cannot be opened,
  // m_pLink keeps what it holds.
  if (!m_pLinkPersist) return E_FAIL;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> s;
  const HRESULT hr = storage->OpenStream(kPointPrivateStream, nullptr, kPointStreamMode, 0, s.put());
  if (FAILED(hr)) return hr;
  return m_pLinkPersist->ReadStream(s.get());
}

HRESULT TPointNode::SaveLink() {
  if (!m_pLinkPersist) return E_FAIL;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> s;
  const HRESULT hr = storage->CreateStream(kPointPrivateStream, kPointStreamMode | STGM_CREATE, 0, 0, s.put());
  if (FAILED(hr)) return hr;
  return m_pLinkPersist->WriteStream(s.get());
}

void TPointNode::Db_CreateTemplate() {
  TDbStructBase::Db_CreateTemplate();
  if (HasLinkTemplates()) {
    // An earlier pair is released before its pointers are overwritten, so the method can run again
    // on the same node.
    if (m_pLinkPersist) m_pLinkPersist->Release();
    m_pLinkPersist = nullptr;
    if (m_pLink) m_pLink->Release();
    m_pLink = nullptr;
    XCHECK::CHECK(CoCreateInstance(CLSID_PtLinkTemplate, nullptr, CLSCTX_ALL, IID_IPtLinkTemplate,
                                   reinterpret_cast<void**>(&m_pLink)),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    XCHECK::CHECK(m_pLink->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&m_pLinkPersist)),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    m_pLink->SetChanged(0);
    return;
  }
  if (m_pSettingsPersist) m_pSettingsPersist->Release();
  m_pSettingsPersist = nullptr;
  if (m_pSettings) m_pSettings->Release();
  m_pSettings = nullptr;
  XCHECK::CHECK(CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_ALL, IID_IPointTemplate,
                                 reinterpret_cast<void**>(&m_pSettings)),
                nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
  XCHECK::CHECK(m_pSettings->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&m_pSettingsPersist)),
                nodeids::kMsgQuery, nodeids::kCatCom, 0);
  m_pSettings->SetChanged(0);
  // The settings of the point linked to, in the storage the link shares with it.
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  qx::ComPtr<IStream> s;
  if (storage && SUCCEEDED(storage->OpenStream(kDbObjStream, nullptr, kPointStreamMode, 0, s.put())))
    m_pSettingsPersist->ReadStream(s.get());
}

HRESULT TPointNode::Db_CreateObject() {
  HRESULT hr = TDbStructBase::Db_CreateObject();
  if (FAILED(hr)) return hr;
  // Db_CreateTemplate makes m_pLink only for a point with its own settings, and only such a point
  // needs a second database object for its place.
  if (!m_pLink) return hr;
  IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
  try {
    XCHECK::CHECK(CoCreateInstance(CLSID_DBPoint, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&m_pDb2)),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    XCHECK::CHECK(m_pDb2->QueryInterface(IID_IDBConnectableObject, reinterpret_cast<void**>(&m_pDb2Connect)),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    // The aggregated object's interface counts on the node. That reference is returned at once,
    // because a node holding itself would never be freed; m_pDb2 alone keeps the object alive.
    outer->Release();
    XCHECK::CHECK(m_pDb2->QueryInterface(IID_IDBStructObject, reinterpret_cast<void**>(&m_pDb2Struct)),
                  nodeids::kMsgQuery, nodeids::kCatCom, 0);
    outer->Release();
    XCHECK::CHECK(m_pDb2Struct->AttachTemplate(m_pLink), nodeids::kMsgCall, nodeids::kCatObject, 0);
    qx::ComPtr<IUnknown> archive;
    // Without an archive the second object keeps no connection, like the main one.
    if (SUCCEEDED(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()))) {
      XCHECK::CHECK(m_pDb2Connect->SetSource(archive.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
      m_bDb2Connected = true;
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    m_pDb2Connect = nullptr;
    m_pDb2Struct = nullptr;
    if (m_pDb2) m_pDb2->Release();
    m_pDb2 = nullptr;
    // A point that cannot write its place does not open as if it could.
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TPointNode::Db_RefreshNameAndTag(DWORD dwMode) {
  // A new link (made as a copy) has nothing of its own stored yet: it starts as a new node.
  return TDbStructBase::Db_RefreshNameAndTag(dwMode == 5 && IsLinked() ? 1 : dwMode);
}

HRESULT TPointNode::Db_ReloadTemplate() {
  const HRESULT hr = Db_LoadTemplate();
  if (FAILED(hr)) return hr;
  // The place is kept whether or not a row was written yet.
  if (m_pLink) LoadLink();
  return S_OK;
}

HRESULT TPointNode::Db_ResetTemplate(IStructTemplate* pTemplate) {
  if (!HasLinkTemplates()) {
    auto* t = static_cast<IPtLinkTemplate*>(pTemplate);
    PTLINKREC_tag* r = t->GetPtr();
    // Here -1 means not known yet. Db_UpdateRecord tests model_id for it, and Db_FillParentIds
    // replaces the values it can find.
    r->machine_id = r->model_id = r->sub_model_id = r->point_number = r->transducer_model_id = -1;
    r->state_group_id = r->state_id = -1;
    if (m_pSettings) {
      r->point_setting_id = m_pSettings->GetId();
      t->SetName(m_pSettings->GetName());
    }
    // These defaults hold only when the link source gives no place. Otherwise its two values
    // replace them, so 1.0 and 0.0 become, say, the source's 0.5 and 2.0.
    r->transducer_sence = 1.0f;
    r->transducer_offset = 0.0f;
    qx::ComPtr<IDataStorage> source;
    qx::ComPtr<IPtLinkTemplate> sourceLink;
    if (SUCCEEDED(GetLinkSource(IID_IDataStorage, source.put_void(), nullptr, 1)) && source &&
        SUCCEEDED(source->GetDataTemplate(IID_IPtLinkTemplate, sourceLink.put_void())) && sourceLink) {
      r->transducer_sence = sourceLink->GetPtr()->transducer_sence;
      r->transducer_offset = sourceLink->GetPtr()->transducer_offset;
    }
    return S_OK;
  }
  POINTREC_tag* s = static_cast<IPointTemplate*>(pTemplate)->GetPtr();
  s->direction_type_id = 9;
  s->point_group_index = -1;
  s->transducer_model_id = -1;
  s->is_change = 0;
  if (m_pLink) {
    // Place and settings carry the same identity: settings with id 17 get a place with id 17.
    m_pLink->SetId(pTemplate->GetId());
    PTLINKREC_tag* r = m_pLink->GetPtr();
    r->machine_id = r->model_id = r->sub_model_id = r->point_number = r->transducer_model_id = -1;
    r->state_group_id = r->state_id = -1;
    r->transducer_sence = 1.0f;
    r->transducer_offset = 0.0f;
  }
  return S_OK;
}

HRESULT TPointNode::Db_TemplateCopied(IStructTemplate* pTemplate) {
  if (!m_pLink) return S_OK;
  // SetId follows LoadLink so that the copy's new identity wins over what the stream held. It
  // changes memory only: SaveLink must run before Db_InsertRecord, which reads the stream again.
  LoadLink();
  m_pLink->SetId(pTemplate->GetId());
  return S_OK;
}

HRESULT TPointNode::Db_FillParentIds(IStructTemplate* pTemplate) {
  LONG id = -1;
  if (!HasLinkTemplates()) {
    PTLINKREC_tag* r = static_cast<IPtLinkTemplate*>(pTemplate)->GetPtr();
    if (ancestorIdentity(*this, CLSID_MachineModelNode, IID_IModelTemplate, &id)) r->model_id = id;
    qx::ComPtr<IDataStorage> elem;
    if (FindSubParent(CLSID_ElemModelNode, IID_IDataStorage, elem.put_void(), nullptr) == S_OK && elem) {
      qx::ComPtr<ISubModelTemplate> sub;
      // An element model that gives a sub-model template names the sub-model directly; otherwise
      // the link source of that element model is asked.
      if (SUCCEEDED(elem->GetDataTemplate(IID_ISubModelTemplate, sub.put_void())) && sub) {
        r->sub_model_id = sub->GetId();
      } else {
        // The element model in the library: its link source names the sub-model, and the point
        // keeps the number of the point it links to.
        auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
        OBJID elemId = INVALID_OBJID, source = INVALID_OBJID;
        FindSubParent(CLSID_ElemModelNode, IID_IUnknown, nullptr, &elemId);
        qx::ComPtr<IDataStorage> sourceDs;
        qx::ComPtr<ISubModelTemplate> sourceSub;
        if (container && SUCCEEDED(container->GetLinkSource(&elemId, &source, 1)) &&
            SUCCEEDED(container->OpenObject(&source, nullptr, IID_IDataStorage, sourceDs.put_void(), 0)) && sourceDs &&
            SUCCEEDED(sourceDs->GetDataTemplate(IID_ISubModelTemplate, sourceSub.put_void())) && sourceSub)
          r->sub_model_id = sourceSub->GetId();
        qx::ComPtr<IDataStorage> own;
        qx::ComPtr<IPtLinkTemplate> ownLink;
        if (SUCCEEDED(GetLinkSource(IID_IDataStorage, own.put_void(), nullptr, 1)) && own &&
            SUCCEEDED(own->GetDataTemplate(IID_IPtLinkTemplate, ownLink.put_void())) && ownLink)
          r->point_number = ownLink->GetPtr()->point_number;
      }
    }
    // Of the linked kinds only 3 has a machine above it; kind 2 leaves machine_id alone.
    if (m_nKind == 3 && ancestorIdentity(*this, CLSID_MachineNode, IID_IMachineTemplate, &id)) r->machine_id = id;
    return S_OK;
  }
  // The settings of a channel take the group's name, without the direction that RenameObject adds
  // to the node's own name.
  if (m_bMultiChannel) {
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    OBJID group = INVALID_OBJID;
    if (FindSubParent(CLSID_MultiChanelPointNode, IID_IUnknown, nullptr, &group) == S_OK)
      pTemplate->SetName(pointObjectName(container.get(), group).c_str());
  }
  if (m_pLink) {
    PTLINKREC_tag* r = m_pLink->GetPtr();
    // Kind 1 asks the machine model first and the element model only if that fails; both fill
    // model_id. The other kind with a place of this sort sits in a machine and fills machine_id
    // instead.
    if (m_nKind == 1) {
      if (ancestorIdentity(*this, CLSID_MachineModelNode, IID_IStructTemplate, &id) ||
          ancestorIdentity(*this, CLSID_ElemModelNode, IID_IStructTemplate, &id))
        r->model_id = id;
    } else if (ancestorIdentity(*this, CLSID_MachineNode, IID_IStructTemplate, &id)) {
      r->machine_id = id;
    }
    // Db_InsertRecord reloads the place from the stream, so ids not saved here would be lost.
    SaveLink();
  }
  return S_OK;
}

HRESULT TPointNode::Db_InsertRecord() {
  // The settings row goes first, because the place row refers to it through point_setting_id.
  const HRESULT hr = TDbStructBase::Db_InsertRecord();
  if (FAILED(hr)) return hr;
  if (!m_pLink || !m_pDb2Struct || !m_bDb2Connected) return hr;
  LoadLink();
  IStructTemplate* t = Template();
  // Identity and name are taken after the main insert and stored with the place before its own row
  // is written.
  m_pLink->GetPtr()->point_setting_id = t->GetId();
  m_pLink->SetName(t->GetName());
  SaveLink();
  return XCHECK::CHECK(m_pDb2Struct->Insert(), nodeids::kMsgInsert, nodeids::kCatSql, 1);
}

HRESULT TPointNode::Db_UpdateRecord() {
  // The mutex is recursive because SetDataTemplate calls this method with m_lock already held.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A linked point that knows no model yet is not written.
  if (!HasLinkTemplates() && Template() && static_cast<IPtLinkTemplate*>(Template())->GetPtr()->model_id == -1)
    return S_OK;
  const HRESULT hr = TDbStructBase::Db_UpdateRecord();
  // The place row is written only if it was changed, a row exists and the second object is
  // connected. Otherwise a set m_bLinkModified stays set, and a later call can still write the
  // row.
  if (FAILED(hr) || !m_bLinkModified || !RecordExists() || !m_pDb2Struct || !m_bDb2Connected) return hr;
  try {
    const HRESULT hr2 = XCHECK::CHECK(m_pDb2Struct->Update(), nodeids::kMsgUpdate, nodeids::kCatSql, 1);
    // The marks are cleared only after Update has gone through; if the check raises, they stay and
    // the next call tries again. SaveLink then stores the cleared state.
    m_pLink->SetChanged(0);
    m_bLinkModified = false;
    SaveLink();
    return hr2;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void TPointNode::RefreshPointNumber() {
  // Only a point whose main template is the place gets its number from the model; the others show
  // -1 in GetDataTemplate.
  if (HasLinkTemplates() || !Template()) return;
  qx::ComPtr<IMachineModelObject> model;
  {
    std::lock_guard<std::mutex> lock(m_modelLock);
    if (!m_pModel && qx::isValidObjid(m_model)) {
      auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
      if (container)
        container->OpenObject(&m_model, nullptr, IID_IMachineModelObject, reinterpret_cast<void**>(&m_pModel), 0);
    }
    if (!m_pModel) return;
    // A reference of its own keeps the model alive after the lock is left, even if ForgetModel
    // releases the member meanwhile.
    model = qx::ComPtr<IMachineModelObject>(m_pModel);
  }
  const CREATEDATA_tag* cd = GetCreationData();
  LONG number = 0;
  // If the model gives no number, the last one stays. No change bit is set here, so the refresh
  // alone does not mark the template as changed.
  if (cd && SUCCEEDED(model->GetPointNumber(&cd->objid, &number)))
    static_cast<IPtLinkTemplate*>(Template())->GetPtr()->point_number = number;
}

// ---- data templates ----

HRESULT TPointNode::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The names of the directions; without them the view carries no direction.
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  if (riid == IID_IZeltDict_PointProp) {
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    qx::ComPtr<IObjectContainerGlobals> globals;
    qx::ComPtr<IQueryRefData> refData;
    if (!container || FAILED(container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) ||
        FAILED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) ||
        FAILED(refData->QueryRefData(RefDataLanguage(), 1, nullptr, REFDATA_DIRECTION_TYPES, directions.put_void())))
      directions.reset();
  }
  RefreshPointNumber();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HRESULT hr = S_OK;
  // Whichever template is not the main one is cloned here, so callers change a copy and not the
  // node's data; the main one goes through the base class.
  if (riid == IID_IPointTemplate && m_pSettingsPersist)
    hr = m_pSettingsPersist->Clone(riid, ppv);
  else if (riid == IID_IPtLinkTemplate && m_pLinkPersist)
    hr = m_pLinkPersist->Clone(riid, ppv);
  else
    hr = TDbStructBase::GetDataTemplate(riid, ppv);
  if (FAILED(hr) || riid != IID_IZeltDict_PointProp) return hr;
  auto* prop = static_cast<IZeltDict_PointProp*>(*ppv);
  try {
    XCHECK::CHECK(prop->put_Channels(1), nodeids::kMsgCall, nodeids::kCatObject, 0);
    IPtLinkTemplate* place = Place();
    const LONG number = HasLinkTemplates() || !place ? -1 : place->GetPtr()->point_number;
    XCHECK::CHECK(prop->put_PointNumber(number), nodeids::kMsgCall, nodeids::kCatObject, 0);
    IPointTemplate* s = Settings();
    qx::Bstr suffix(s ? s->GetTextCode() : u"");
    XCHECK::CHECK(prop->put_Suffix(suffix.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    if (m_bMultiChannel) {
      // A channel is described by its multi-channel point's name and its own.
      auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
      OBJID group = INVALID_OBJID;
      const CREATEDATA_tag* cd = GetCreationData();
      if (container && cd && FindSubParent(CLSID_MultiChanelPointNode, IID_IUnknown, nullptr, &group) == S_OK) {
        qx::ComPtr<IZeltDict_Description> desc;
        XCHECK::CHECK(prop->get_Description(desc.put()), nodeids::kMsgCall, nodeids::kCatObject, 0);
        // A group Pump with a channel named Pump 3 gives "Pump - Pump 3".
        const std::u16string name = pointObjectName(container.get(), group) + u" - " + pointObjectName(container.get(), cd->objid);
        qx::Bstr text(name.c_str());
        if (desc) XCHECK::CHECK(desc->put_Name(text.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
      }
    }
    if (directions && s) {
      qx::ComPtr<IEN_DIRECTION_TYPES> direction;
      XCHECK::CHECK(prop->get_Direction(0, direction.put()), nodeids::kMsgCall, nodeids::kCatObject, 0);
      const LONG code = s->GetPtr()->direction_type_id;
      const ULONG row = directions->FindId(code);
      // A row at or beyond GetCount() is treated as not found and gives an empty name; the code
      // itself is still set.
      LPCWSTR name = row < directions->GetCount() ? directions->GetDesc(row) : nullptr;
      qx::Bstr text(name ? name : u"");
      if (direction) {
        XCHECK::CHECK(direction->OLE_SetValue(static_cast<ULONG>(code)), nodeids::kMsgCall, nodeids::kCatObject, 0);
        XCHECK::CHECK(direction->OLE_SetDescription(text.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
      }
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    // A half-filled view is not handed out: the reference is dropped and the caller gets null.
    prop->Release();
    *ppv = nullptr;
    return e.WriteError(Evt(), 0);
  } catch (...) {
    prop->Release();
    *ppv = nullptr;
    return E_UNEXPECTED;
  }
}

HRESULT TPointNode::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  qx::ComPtr<IPtLinkTemplate> given;
  // A place given to a point with its own settings belongs to m_pLink. Everything else, including
  // the place of a link, concerns the main template and goes to the base class.
  if (m_pLink && SUCCEEDED(pTemplate->QueryInterface(IID_IPtLinkTemplate, given.put_void())) && given) {
    // Checked before Assign, so a refused template leaves the place unchanged.
    if (given->GetChanged() & kDbRefusedChanges) return E_ACCESSDENIED;
    HRESULT hr = m_pLinkPersist->Assign(pTemplate);
    if (FAILED(hr)) return hr;
    // The flag makes Db_UpdateRecord write the place row as well. SaveLink comes first, so the new
    // values go to storage even when no archive is connected.
    m_bLinkModified = true;
    SaveLink();
    return Db_UpdateRecord();
  }
  return TDbStructBase::SetDataTemplate(pTemplate);
}

HRESULT TPointNode::CollectionChanged() {
  if (!m_pRefs) return E_UNEXPECTED;
  // -1 is stored when the collection is empty or its first object gives no transducer model; later
  // entries are not looked at.
  LONG id = -1;
  try {
    m_pRefs->Lock(TRUE);
    // The destructor unlocks on every way out, also when a check raises. The lock is held across
    // Count() and OpenObject(0), which belong together.
    struct Unlock {
      IObjectRefCollection* refs;
      ~Unlock() { refs->Lock(FALSE); }
    } unlock{m_pRefs};
    if (m_pRefs->Count() >= 1) {
      qx::ComPtr<IDataStorage> first;
      XCHECK::CHECK(m_pRefs->OpenObject(0, nullptr, IID_IDataStorage, first.put_void(), 0), nodeids::kMsgCoCreate,
                    nodeids::kCatCom, 0);
      qx::ComPtr<ITransducerModelTemplate> model;
      if (first && SUCCEEDED(first->GetDataTemplate(IID_ITransducerModelTemplate, model.put_void())) && model)
        id = model->GetId();
    }
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
  {
    // Taken after the collection was unlocked, so this method does not hold the two locks
    // together.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IStructTemplate* t = Template();
    if (!t) return E_FAIL;
    if (HasLinkTemplates()) {
      static_cast<IPointTemplate*>(t)->GetPtr()->transducer_model_id = id;
      t->SetChanged(CH_POINT_transducer_model_id);
    } else {
      static_cast<IPtLinkTemplate*>(t)->GetPtr()->transducer_model_id = id;
      t->SetChanged(CH_PTLINK_transducer_model_id);
    }
    SetModified();
    Db_SaveTemplate();
  }
  return UpdateProp();
}

// ---- text ----

HRESULT TPointNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  RefreshPointNumber();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The prefix in TPOINT::transducer_model_id keeps it apart from the settings'
  // transducer_model_id, as both records go into the same text. SetTextProperty reads by the same
  // keys, so a renamed key must change in both.
  auto writePlace = [&](IPtLinkTemplate* p) {
    const PTLINKREC_tag* r = p->GetPtr();
    pEncoder->AddValueLong(u"model_id", r->model_id);
    pEncoder->AddValueLong(u"point_setting_id", r->point_setting_id);
    pEncoder->AddValueLong(u"sub_model_id", r->sub_model_id);
    pEncoder->AddValueLong(u"machine_id", r->machine_id);
    pEncoder->AddValueLong(u"TPOINT::transducer_model_id", r->transducer_model_id);
    // Every digit of the float: an import gives back the stored sensitivity and offset.
    pEncoder->AddValueFloat(u"transducer_sence", r->transducer_sence, u".9g");
    // Nine significant digits identify every 32-bit float: 0.1f is written as 0.100000001 and
    // reads back as the same value.
    pEncoder->AddValueFloat(u"transducer_offset", r->transducer_offset, u".9g");
    pEncoder->AddValueString(u"transducer_serial_number", p->GetTransducerSerialNumber());
    pEncoder->AddValueLong(u"point_number", r->point_number);
  };
  auto writeSettings = [&](IPointTemplate* s, bool withTexts) {
    const POINTREC_tag* r = s->GetPtr();
    pEncoder->AddValueLong(u"direction_type_id", r->direction_type_id);
    pEncoder->AddValueLong(u"point_group_index", r->point_group_index);
    pEncoder->AddValueLong(u"transducer_model_id", r->transducer_model_id);
    if (withTexts) {
      pEncoder->AddValueString(u"point_code_suffix", s->GetTextCode());
      pEncoder->AddValueString(u"point_setting_name", s->GetName());
    }
    pEncoder->AddValueLong(u"is_change", r->is_change);
  };
  // A link shows the settings of its source for information; SetTextProperty does not read them
  // back.
  if (!HasLinkTemplates()) {
    if (m_pSettings) {
      pEncoder->AddComment(u"Access: Read only");
      pEncoder->AddComment(u"Table:  TPOINT_SETTINGS");
      pEncoder->AddComment(u"Data:   PointTemplate");
      writeSettings(m_pSettings, true);
      pEncoder->AddComment(u"");
    }
    WriteNodeHeader(pEncoder, false, u"TPOINTS", u"PtLinkTemplate");
    if (Template()) writePlace(static_cast<IPtLinkTemplate*>(Template()));
  } else {
    WriteNodeHeader(pEncoder, false, u"TPOINTS", u"PtLinkTemplate");
    if (!m_pLink) return E_FAIL;
    writePlace(m_pLink);
    pEncoder->AddComment(u"");
    WriteNodeHeader(pEncoder, false, u"TPOINT_SETTINGS", u"PointTemplate");
    if (Template()) writeSettings(static_cast<IPointTemplate*>(Template()), false);
  }
  TDBNodeBase::GetTextProperty(pEncoder);
  return m_pRefText ? m_pRefText->GetTextProperty(pEncoder) : S_OK;
}

HRESULT TPointNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The five values of the place; the bits of those found.
  auto readPlace = [&](IPtLinkTemplate* p) {
    // The ids of model, sub-model, machine and settings are written to the text but not read back
    // here; other methods fill them from the node's ancestors and its settings.
    PTLINKREC_tag* r = p->GetPtr();
    ULONG bits = 0;
    LONG v = 0;
    float f = 0;
    if (pDecoder->GetValueLong(u"point_number", &v) == S_OK) {
      r->point_number = v;
      bits |= CH_PTLINK_point_number;
    }
    if (pDecoder->GetValueLong(u"TPOINT::transducer_model_id", &v) == S_OK) {
      r->transducer_model_id = v;
      bits |= CH_PTLINK_transducer_model_id;
    }
    if (pDecoder->GetValueFloat(u"transducer_sence", &f) == S_OK) {
      r->transducer_sence = f;
      bits |= CH_PTLINK_transducer_sence;
    }
    if (pDecoder->GetValueFloat(u"transducer_offset", &f) == S_OK) {
      r->transducer_offset = f;
      bits |= CH_PTLINK_transducer_offset;
    }
    std::u16string serial;
    const ULONG before = p->GetChanged();
    if (nodehelp::ReadString(pDecoder, u"transducer_serial_number", serial)) {
      p->SetTransducerSerialNumber(serial.c_str());
      // The serial number carries no bit of its own here.
      p->SetChanged(before);
    }
    return bits;
  };
  IStructTemplate* t = Template();
  if (t && !HasLinkTemplates()) {
    auto* p = static_cast<IPtLinkTemplate*>(t);
    const ULONG bits = readPlace(p);
    p->SetChanged(p->GetChanged() | bits);
  } else if (t) {
    auto* s = static_cast<IPointTemplate*>(t);
    POINTREC_tag* r = s->GetPtr();
    ULONG bits = 0;
    LONG v = 0;
    if (pDecoder->GetValueLong(u"direction_type_id", &v) == S_OK) {
      r->direction_type_id = v;
      bits |= CH_POINT_direction_type_id;
    }
    if (pDecoder->GetValueLong(u"point_group_index", &v) == S_OK) {
      r->point_group_index = v;
      bits |= CH_POINT_point_group_index;
    }
    if (pDecoder->GetValueLong(u"transducer_model_id", &v) == S_OK) {
      r->transducer_model_id = v;
      bits |= CH_POINT_transducer_model_id;
    }
    if (pDecoder->GetValueLong(u"is_change", &v) == S_OK) {
      r->is_change = v;
      bits |= CH_POINT_is_change;
    }
    s->SetChanged(s->GetChanged() | bits);
    if (!m_pLink) return E_FAIL;
    const ULONG linkBits = readPlace(m_pLink);
    m_pLink->SetChanged(linkBits);
    // The flag has the next Db_UpdateRecord consider the place row too; SaveLink puts the values
    // into storage before that.
    m_bLinkModified = true;
    SaveLink();
  }
  const HRESULT hr = TDBNodeBase::SetTextProperty(pDecoder);
  if (FAILED(hr)) return hr;
  return m_pRefText ? m_pRefText->SetTextProperty(pDecoder) : S_OK;
}

}  // namespace qxclass
