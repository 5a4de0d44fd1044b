/*
 * Implements the model node, one class whose behaviour depends on a kind from 0 to 5. BeforeInit
 * decides the kind from the link flag and the ancestors or reads it back from the node's private
 * stream, and SetConstants then derives the database class, template class and storage from it.
 * The template, parent identity and text methods branch on that kind, so it must be settled before
 * they run. Kind 3 also writes its model's identity into the machine above it. Point numbers come
 * from a walk through the container below the node; lookups use a cache that InitObject
 * invalidates under a lock.
 */
#include <cstring>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "nodes/models.h"
#include "nodes/nodehelpers.h"
#include "nodes/nodeids.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

namespace {

// Structured storage requires exclusive sharing for streams opened or created inside a storage.
constexpr DWORD kModelStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Kind 4 bytes, anchor 20, anchor source 20, reopened mark 4: 48 in total. ReadKind and WriteKind
// must agree on this layout.
constexpr ULONG kModelStreamSize = 48;

// Shifts give the same byte order on any host: 0x01020304 is stored as 04 03 02 01.
void putModelU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD getModelU32(const BYTE* p) {
  // The bytes are widened to DWORD before the shift; as a plain int, a top byte of 0x80 or more
  // would run into the sign bit.
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
// An identity as 20 little-endian bytes: the GUID's three numbers, its eight bytes, the offset.
void putModelObjid(BYTE* p, const OBJID& id) {
  putModelU32(p, id.guid.Data1);
  p[4] = static_cast<BYTE>(id.guid.Data2);
  p[5] = static_cast<BYTE>(id.guid.Data2 >> 8);
  p[6] = static_cast<BYTE>(id.guid.Data3);
  p[7] = static_cast<BYTE>(id.guid.Data3 >> 8);
  // Data4 is already a byte array, so it is copied without any reordering.
  std::memcpy(p + 8, id.guid.Data4, 8);
  putModelU32(p + 16, id.offset);
}
// Mirrors putModelObjid offset by offset; a change to one needs the same change in the other, or
// stored anchors no longer match.
OBJID getModelObjid(const BYTE* p) {
  OBJID id{};
  id.guid.Data1 = getModelU32(p);
  id.guid.Data2 = static_cast<unsigned short>(p[4] | p[5] << 8);
  id.guid.Data3 = static_cast<unsigned short>(p[6] | p[7] << 8);
  std::memcpy(id.guid.Data4, p + 8, 8);
  id.offset = getModelU32(p + 16);
  return id;
}

// The identity of the row of an object of the container; false when it has none.
bool modelRowIdentity(IObjectContainer* c, const OBJID& id, LONG* pId) {
  qx::ComPtr<IUnknown> o;
  // A call that succeeds but delivers no object counts as a failure too. *pId is then left as the
  // caller set it.
  if (!c || FAILED(c->OpenObject(&id, nullptr, IID_IUnknown, o.put_void(), 0)) || !o) return false;
  return nodehelp::RowIdentity(o.get(), pId);
}

}  // namespace

// Compares neighbours only. Groups A, A, none, none, B, A give 1, 1, 2, 3, 4, 5: the two channels
// of A share a number, but A takes a new one when it returns after other points.
std::vector<LONG> NumberByGroups(const std::vector<OBJID>& groups) {
  std::vector<LONG> out;
  out.reserve(groups.size());
  LONG running = 0;
  // Starting from the invalid identity makes a valid first group differ from it, so the count
  // begins at 1.
  OBJID previous = INVALID_OBJID;
  for (const OBJID& group : groups) {
    // A single point always takes a number of its own.
    if (!qx::isValidObjid(group) || group != previous) ++running;
    previous = group;
    out.push_back(running);
  }
  return out;
}

// Pairs each point found with its number, in the order of the search. A missing container or a
// failed search gives an empty list, which a caller cannot tell from a node without points.
std::vector<std::pair<OBJID, LONG>> NumberPointsBelow(IObjectContainer* pContainer, const OBJID& top) {
  std::vector<std::pair<OBJID, LONG>> out;
  if (!pContainer) return out;
  qx::ObjInfoHolder points;
  if (FAILED(pContainer->FindSubChildren(&top, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, points.get())) ||
      !points->aObjectId)
    return out;
  std::vector<OBJID> groups;
  for (DWORD i = 0; i < points->nCount; ++i) {
    OBJID group = INVALID_OBJID;
    // Tested against S_OK rather than with FAILED, because a search may succeed without finding a
    // parent. The identity is then reset, so the point counts as single.
    if (pContainer->FindSubParent(&points->aObjectId[i], &CLSID_MultiChanelPointNode, nullptr, &group) != S_OK)
      group = INVALID_OBJID;
    groups.push_back(group);
  }
  const std::vector<LONG> numbers = NumberByGroups(groups);
  // NumberByGroups returns one number per group entry, and one entry was pushed per point, so the
  // same index fits both lists.
  for (DWORD i = 0; i < points->nCount; ++i) out.emplace_back(points->aObjectId[i], numbers[i]);
  return out;
}

HRESULT TMachineModelNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The casts matter: with several base classes each interface has its own pointer, and the caller
  // must get the one that belongs to the requested interface.
  if (AnswerInterface(riid, IID_IMachineModelObject, static_cast<IMachineModelObject*>(this), ppv)) return S_OK;
  if (AnswerInterface(riid, IID_INodeStateChangedNotify, static_cast<INodeStateChangedNotify*>(this), ppv))
    return S_OK;
  return TDBNodeBase::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TMachineModelNode::InitObject(DWORD dwMode) {
  const HRESULT hr = TDBNodeBase::InitObject(dwMode);
  // Locked only after the base call, because this mutex is not recursive and would block if
  // initialisation came back to GetPointNumber. Clearing the flag is enough; FillPointNumbers
  // empties the map itself.
  std::lock_guard<std::mutex> lock(m_numbersLock);
  m_bNumbersFilled = false;
  return hr;
}

HRESULT TMachineModelNode::ReleaseContainer() {
  // Done before the base releases the node, since SetMachineModel still needs the container and
  // the anchor to reach the machine. -1 marks the machine as having no model.
  if (m_nKind == 3) SetMachineModel(-1);
  return TDBNodeBase::ReleaseContainer();
}

void TMachineModelNode::FinalRelease() {
  // Both pointers hold a reference of their own, one from CoCreateInstance and one from
  // QueryInterface, so both are released. Setting them to null keeps a second pass from releasing
  // them again.
  if (m_pModelPersist) m_pModelPersist->Release();
  m_pModelPersist = nullptr;
  if (m_pModel) m_pModel->Release();
  m_pModel = nullptr;
  TDBNodeBase::FinalRelease();
}

// ---- kind ----

void TMachineModelNode::DecideKind() {
  // Cleared first, so that a linked node with neither a machine nor a model above it falls through
  // all tests with kind 0 and invalid anchors.
  m_nKind = 0;
  m_anchor = INVALID_OBJID;
  m_anchorSource = INVALID_OBJID;
  OBJID found = INVALID_OBJID;
  if (!IsLinked()) {
    if (FindSubParent(CLSID_ElementRootNode, IID_IUnknown, nullptr, &found) == S_OK) {
      m_anchor = found;
      m_nKind = 5;
    } else {
      m_nKind = 1;
    }
    return;
  }
  // The machine is looked for before the model. A link inside a machine's model has both above it
  // and must become kind 4; asking for the model first would make it kind 2.
  if (FindSubParent(CLSID_MachineNode, IID_IUnknown, nullptr, &found) == S_OK) {
    m_anchor = found;
    OBJID model = INVALID_OBJID;
    // The model found here only tells 4 from 3. The anchor stays the machine in both cases, which
    // Db_FillParentIds and SetMachineModel rely on.
    m_nKind = FindSubParent(CLSID_MachineModelNode, IID_IUnknown, nullptr, &model) == S_OK ? 4 : 3;
    return;
  }
  if (FindSubParent(CLSID_MachineModelNode, IID_IUnknown, nullptr, &found) == S_OK) {
    m_anchor = found;
    m_nKind = 2;
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    OBJID source = INVALID_OBJID;
    // If the enclosing model is itself a link, the source behind it is recorded; otherwise the
    // model stands as its own source.
    if (container && SUCCEEDED(container->GetLinkSource(&m_anchor, &source, 0)) && qx::isValidObjid(source))
      m_anchorSource = source;
    else
      m_anchorSource = m_anchor;
  }
}

void TMachineModelNode::SetConstants() {
  // Reset before the switch, so kind 0 ends with no classes at all and nothing survives from an
  // earlier kind.
  m_pDbClsid = nullptr;
  m_pTemplateClsid = nullptr;
  m_pTemplateIid = nullptr;
  m_dwStorage = F_STORAGE_SHARED;
  switch (m_nKind) {
    case 1:
    case 5:
      m_pDbClsid = &CLSID_DBModel;
      m_pTemplateClsid = &CLSID_ModelTemplate;
      m_pTemplateIid = &IID_IModelTemplate;
      break;
    case 2:
      m_pDbClsid = &CLSID_DBSubModel;
      m_pTemplateClsid = &CLSID_SubModelTemplate;
      m_pTemplateIid = &IID_ISubModelTemplate;
      // A sub-model's record describes this one use of the model, so it lives in the link's own
      // storage and not in the storage shared with the linked model.
      m_dwStorage = F_STORAGE_OWN;
      break;
    case 3:
      // Kind 3 has a template but leaves m_pDbClsid null, as it has no table to write.
      m_pTemplateClsid = &CLSID_ModelTemplate;
      m_pTemplateIid = &IID_IModelTemplate;
      break;
    case 4:
      m_pDbClsid = &CLSID_DBSubMachine;
      m_pTemplateClsid = &CLSID_SubMachineTemplate;
      m_pTemplateIid = &IID_ISubMachineTemplate;
      m_dwStorage = F_STORAGE_OWN;
      break;
    default:
      break;
  }
}

HRESULT TMachineModelNode::ReadKind() {
  // attach takes over the reference returned by the call, so it is released when the method ends.
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> s;
  HRESULT hr = storage->OpenStream(kModelStream, nullptr, kModelStreamMode, 0, s.put());
  if (FAILED(hr)) return hr;
  BYTE b[kModelStreamSize] = {};
  ULONG got = 0;
  hr = s->Read(b, sizeof b, &got);
  if (FAILED(hr)) return hr;
  // A short stream leaves the node without a kind.
  if (got != sizeof b) return STG_E_READFAULT;
  // Offsets 0, 4, 24 and 44 are the ones WriteKind uses.
  m_nKind = static_cast<LONG>(getModelU32(b));
  m_anchor = getModelObjid(b + 4);
  m_anchorSource = getModelObjid(b + 24);
  m_nReopened = static_cast<LONG>(getModelU32(b + 44));
  // A stored number outside 0 to 5 is treated as no kind, so the later switches meet only values
  // they know.
  if (m_nKind < 0 || m_nKind > 5) m_nKind = 0;
  return S_OK;
}

HRESULT TMachineModelNode::WriteKind() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> s;
  // STGM_CREATE replaces an existing stream, so the kind can be written again over an earlier one.
  HRESULT hr = storage->CreateStream(kModelStream, kModelStreamMode | STGM_CREATE, 0, 0, s.put());
  if (FAILED(hr)) return hr;
  BYTE b[kModelStreamSize] = {};
  putModelU32(b, static_cast<DWORD>(m_nKind));
  putModelObjid(b + 4, m_anchor);
  putModelObjid(b + 24, m_anchorSource);
  putModelU32(b + 44, static_cast<DWORD>(m_nReopened));
  ULONG done = 0;
  hr = s->Write(b, sizeof b, &done);
  // Write may report success with fewer bytes than asked; ReadKind would reject such a stream, so
  // it is an error here already.
  if (SUCCEEDED(hr) && done != sizeof b) hr = STG_E_WRITEFAULT;
  return hr;
}

// Mode 2, and mode 5 for an unlinked node, take the kind from the stream. Every other case decides
// it afresh from the present place in the container and stores it; mode 5 on a link is one of
// these, since its ancestors settle what it is.
HRESULT TMachineModelNode::BeforeInit(DWORD dwMode) {
  if (dwMode == 2 || (dwMode == 5 && !IsLinked())) {
    m_nKind = 0;
    // A failed read is not passed on: the node still opens, with kind 0 and without a template.
    if (FAILED(ReadKind())) {
      m_nKind = 0;
      m_anchor = m_anchorSource = INVALID_OBJID;
    }
    // Marks the first reopening of a machine's model. The mark is stored, so later openings find
    // it set and write nothing.
    if (!m_nReopened && m_nKind == 3) {
      m_nReopened = 1;
      WriteKind();
    }
  } else {
    DecideKind();
    m_nReopened = 0;
    // Unlike a failed read, a failed write ends initialisation, because the next opening depends
    // on this stream.
    const HRESULT hr = WriteKind();
    if (FAILED(hr)) return hr;
  }
  // Runs after both branches, since the constants follow from the final kind.
  SetConstants();
  return S_OK;
}

// ---- template ----

void TMachineModelNode::Db_CreateTemplate() {
  // Without a kind the node keeps no template.
  if (m_nKind == 0) return;
  TDbStructBase::Db_CreateTemplate();
  // The method may run again on the same node, so references from an earlier run are dropped
  // before new ones are made.
  if (m_pModelPersist) m_pModelPersist->Release();
  m_pModelPersist = nullptr;
  if (m_pModel) m_pModel->Release();
  m_pModel = nullptr;
  // Only links with a record of their own need a second template, which holds the linked model's
  // data beside the node's own sub-model or sub-machine template.
  if (m_nKind != 2 && m_nKind != 4) return;
  // CHECK raises an exception on failure, which is why the pointer is used below without a further
  // test.
  XCHECK::CHECK(CoCreateInstance(CLSID_ModelTemplate, nullptr, CLSCTX_ALL, IID_IModelTemplate,
                                 reinterpret_cast<void**>(&m_pModel)),
                nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
  XCHECK::CHECK(m_pModel->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&m_pModelPersist)),
                nodeids::kMsgQuery, nodeids::kCatCom, 0);
  m_pModel->SetChanged(0);
  // The linked model's own template, in the storage it shares with the model.
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  // A missing storage comes without an error code, so E_FAIL is supplied to make CHECK raise.
  if (!storage) XCHECK::CHECK(E_FAIL, nodeids::kMsgCall, nodeids::kCatObject, 0);
  qx::ComPtr<IStream> s;
  XCHECK::CHECK(storage->OpenStream(kDbObjStream, nullptr, kModelStreamMode, 0, s.put()), nodeids::kMsgCall,
                nodeids::kCatObject, 0);
  // m_pModelPersist and m_pModel are two interfaces of one object, so reading the stream here
  // fills the template that m_pModel shows.
  m_pModelPersist->ReadStream(s.get());
}

// Kind 0 answers S_OK here and in the next two methods: having no template is a valid state and
// must not stop the node from opening or saving.
HRESULT TMachineModelNode::Db_LoadTemplate() { return m_nKind == 0 ? S_OK : TDbStructBase::Db_LoadTemplate(); }
HRESULT TMachineModelNode::Db_SaveTemplate() { return m_nKind == 0 ? S_OK : TDbStructBase::Db_SaveTemplate(); }
HRESULT TMachineModelNode::Db_ReloadTemplate() { return m_nKind == 0 ? S_OK : TDbStructBase::Db_ReloadTemplate(); }
HRESULT TMachineModelNode::Db_RefreshNameAndTag(DWORD dwMode) {
  if (m_nKind == 0) return S_OK;
  // A new link (made as a copy) has nothing of its own stored yet: it starts as a new node.
  return TDbStructBase::Db_RefreshNameAndTag(dwMode == 5 && IsLinked() ? 1 : dwMode);
}

// The casts rely on SetConstants having chosen the template class for the same kind. -1 stands for
// a row not known yet; Db_FillParentIds later replaces the model and machine identities it can
// find.
HRESULT TMachineModelNode::Db_ResetTemplate(IStructTemplate* pTemplate) {
  switch (m_nKind) {
    case 1:
    case 5:
      static_cast<IModelTemplate*>(pTemplate)->GetPtr()->data_source = 1;
      break;
    case 2: {
      SUBMODELREC_tag* r = static_cast<ISubModelTemplate*>(pTemplate)->GetPtr();
      r->parent_model_id = -1;
      r->child_model_id = -1;
      r->reserved = 1;
      break;
    }
    case 4: {
      SUBMACHINEREC_tag* r = static_cast<ISubMachineTemplate*>(pTemplate)->GetPtr();
      r->machine_id = -1;
      r->sub_model_id = -1;
      r->state_group_id = -1;
      r->state_id = -1;
      break;
    }
    default:
      break;
  }
  return S_OK;
}

// Copies an identity into the record only when its lookup succeeds, so a failed one keeps the
// earlier value, -1 after a reset, and the method still returns S_OK. For example, a link to model
// row 12 placed inside model row 7 gets child_model_id 12 and parent_model_id 7.
HRESULT TMachineModelNode::Db_FillParentIds(IStructTemplate* pTemplate) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  LONG id = -1;
  if (m_nKind == 2) {
    SUBMODELREC_tag* r = static_cast<ISubModelTemplate*>(pTemplate)->GetPtr();
    qx::ComPtr<IDataStorage> source;
    if (SUCCEEDED(GetLinkSource(IID_IDataStorage, source.put_void(), nullptr, 0)) && source &&
        nodehelp::RowIdentity(source.get(), &id))
      r->child_model_id = id;
    if (modelRowIdentity(container.get(), m_anchor, &id)) r->parent_model_id = id;
  } else if (m_nKind == 4) {
    SUBMACHINEREC_tag* r = static_cast<ISubMachineTemplate*>(pTemplate)->GetPtr();
    qx::ComPtr<IDataStorage> source;
    if (SUCCEEDED(GetLinkSource(IID_IDataStorage, source.put_void(), nullptr, 1)) && source &&
        nodehelp::RowIdentity(source.get(), &id))
      r->sub_model_id = id;
    // For kind 4 the anchor is the machine, not the enclosing model, so its row is the machine's.
    if (modelRowIdentity(container.get(), m_anchor, &id)) r->machine_id = id;
  }
  return S_OK;
}

HRESULT TMachineModelNode::Db_UpdateRecord() {
  // Asked before the base call, because the update itself may create the record and the answer
  // would then be lost.
  const bool existed = RecordExists();
  const HRESULT hr = TDbStructBase::Db_UpdateRecord();
  // Kind 3 hands its identity to the machine only when there was no record before this update.
  if (m_nKind == 3 && !existed && Template()) SetMachineModel(Template()->GetId());
  return hr;
}

// Changes the machine through its public template: fetch it, set the field, hand it back, then
// have the machine update. The method returns nothing, and each step that fails ends it quietly,
// so neither an update nor a release is stopped by an unreachable machine.
void TMachineModelNode::SetMachineModel(LONG value) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container || !qx::isValidObjid(m_anchor)) return;
  qx::ComPtr<IDataStorage> machine;
  if (FAILED(container->OpenObject(&m_anchor, nullptr, IID_IDataStorage, machine.put_void(), 0)) || !machine) return;
  qx::ComPtr<IMachineTemplate> t;
  if (FAILED(machine->GetDataTemplate(IID_IMachineTemplate, t.put_void())) || !t) return;
  t->GetPtr()->model_id = value;
  // Marks model_id as the changed field, so that the machine's update can tell what was altered.
  t->SetChanged(CH_MACHINE_model_id);
  if (FAILED(machine->SetDataTemplate(t.get()))) return;
  qx::ComPtr<IUnknownContainerObject> o;
  if (SUCCEEDED(machine->QueryInterface(IID_IUnknownContainerObject, o.put_void()))) o->UpdateProp();
}

HRESULT TMachineModelNode::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // In kinds 2 and 4 a request for the model template gets a clone of the linked model's data, so
  // edits by the caller do not reach m_pModel. Other kinds hold no such pointer and leave the
  // request to the base.
  if (m_pModelPersist && riid == IID_IModelTemplate) {
    *ppv = nullptr;
    return m_pModelPersist->Clone(riid, ppv);
  }
  return TDbStructBase::GetDataTemplate(riid, ppv);
}

// ---- text ----

HRESULT TMachineModelNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  // Shared by the node's own model and the linked one. Identity, code and comment are added only
  // for the linked model, whose block is there for reading.
  auto writeModel = [&](IModelTemplate* m, bool withIdentity) {
    pEncoder->AddValueLong(u"data_source", m->GetPtr()->data_source);
    pEncoder->AddValueString(u"model_manufacturer", m->GetManufacturer());
    if (withIdentity) {
      pEncoder->AddValueLong(u"db_id", m->GetId());
      pEncoder->AddValueString(u"model_text_code", m->GetTextCode());
      pEncoder->AddValueString(u"model_comment", m->GetComment());
    }
  };
  // May be null; the header is then still written, without values below it.
  IStructTemplate* t = Template();
  switch (m_nKind) {
    case 1:
    case 5:
      WriteNodeHeader(pEncoder, false, u"TMODELS", u"ModelTemplate");
      if (t) writeModel(static_cast<IModelTemplate*>(t), false);
      break;
    case 3:
      WriteNodeHeader(pEncoder, true, u"-", u"ModelTemplate");
      break;
    case 2:
    case 4:
      // The linked model's block comes before the node's own. SetTextProperty takes none of its
      // keys back in kinds 2 and 4, which is what the read-only remark tells the reader.
      if (m_pModel) {
        pEncoder->AddComment(u"Access: Read only");
        pEncoder->AddComment(u"Table:  TMODELS");
        pEncoder->AddComment(u"Data:   ModelTemplate");
        writeModel(m_pModel, true);
        pEncoder->AddComment(u"");
      }
      if (m_nKind == 2) {
        WriteNodeHeader(pEncoder, false, u"TSUB_MODELS", u"SubModelTemplate");
        if (t) {
          const SUBMODELREC_tag* r = static_cast<ISubModelTemplate*>(t)->GetPtr();
          pEncoder->AddValueLong(u"parent_model_id", r->parent_model_id);
          pEncoder->AddValueLong(u"child_model_id", r->child_model_id);
        }
      } else {
        WriteNodeHeader(pEncoder, false, u"TSUB_MACHINES", u"SubMachineTemplate");
        if (t) {
          auto* sm = static_cast<ISubMachineTemplate*>(t);
          const SUBMACHINEREC_tag* r = sm->GetPtr();
          pEncoder->AddValueLong(u"machine_id", r->machine_id);
          pEncoder->AddValueLong(u"sub_model_id", r->sub_model_id);
          pEncoder->AddValueString(u"serial_number", sm->GetSerialNumber());
          pEncoder->AddValueLong(u"state_group_id", r->state_group_id);
          pEncoder->AddValueLong(u"state_id", r->state_id);
        }
      }
      break;
    default:
      break;
  }
  return TDBNodeBase::GetTextProperty(pEncoder);
}

// Applies only keys that are present in the text; a missing key leaves its field and its change
// mark alone. Kinds 0, 2 and 3 have nothing of their own to import and go straight to the base.
HRESULT TMachineModelNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  IStructTemplate* t = Template();
  LONG v = 0;
  std::u16string text;
  if (t && (m_nKind == 1 || m_nKind == 5)) {
    auto* m = static_cast<IModelTemplate*>(t);
    if (pDecoder->GetValueLong(u"data_source", &v) == S_OK) {
      m->GetPtr()->data_source = v;
      // The new bit is added to the existing ones, since SetChanged alone would drop marks from
      // earlier edits.
      m->SetChanged(m->GetChanged() | CH_MODEL_data_source);
    }
    if (nodehelp::ReadString(pDecoder, u"model_manufacturer", text)) m->SetManufacturer(text.c_str());
  } else if (t && m_nKind == 4) {
    // machine_id and sub_model_id are written out but not read back, because they follow from the
    // node's place and link in Db_FillParentIds.
    auto* sm = static_cast<ISubMachineTemplate*>(t);
    ULONG bits = 0;
    if (pDecoder->GetValueLong(u"state_group_id", &v) == S_OK) {
      sm->GetPtr()->state_group_id = v;
      bits |= CH_SUBMACHINE_state_group_id;
    }
    if (pDecoder->GetValueLong(u"state_id", &v) == S_OK) {
      sm->GetPtr()->state_id = v;
      bits |= CH_SUBMACHINE_state_id;
    }
    // With only state_id in the text, just its bit is added; with neither key, bits is 0 and the
    // marks stay as they were.
    sm->SetChanged(sm->GetChanged() | bits);
    if (nodehelp::ReadString(pDecoder, u"serial_number", text)) sm->SetSerialNumber(text.c_str());
  }
  return TDBNodeBase::SetTextProperty(pDecoder);
}

// ---- point numbers ----

HRESULT TMachineModelNode::NumberPoints() {
  // Writes the numbers into the points' own link templates. They are worked out afresh here, apart
  // from the cache behind GetPointNumber.
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  if (!container || !cd) return E_UNEXPECTED;
  for (const auto& [point, number] : NumberPointsBelow(container.get(), cd->objid)) {
    qx::ComPtr<IDataStorage> ds;
    // A point that cannot be opened, or has no link template, is passed over but keeps its number,
    // so the points after it do not shift.
    if (FAILED(container->OpenObject(&point, nullptr, IID_IDataStorage, ds.put_void(), 0)) || !ds) continue;
    qx::ComPtr<IPtLinkTemplate> link;
    if (FAILED(ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void())) || !link) continue;
    link->GetPtr()->point_number = number;
    link->SetChanged(CH_PTLINK_point_number);
    ds->SetDataTemplate(link.get());
    // Handing the template back is followed by UpdateProp, the same sequence SetMachineModel uses
    // for the machine.
    qx::ComPtr<IUnknownContainerObject> o;
    if (SUCCEEDED(ds->QueryInterface(IID_IUnknownContainerObject, o.put_void()))) o->UpdateProp();
  }
  return S_OK;
}

// The caller must hold m_numbersLock. The flag is set before the search, so an empty result also
// counts as filled and stays until InitObject clears the flag.
void TMachineModelNode::FillPointNumbers() {
  if (m_bNumbersFilled) return;
  m_bNumbersFilled = true;
  m_numbers.clear();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  if (!container || !cd) return;
  for (const auto& [point, number] : NumberPointsBelow(container.get(), cd->objid)) m_numbers[point] = number;
}

HRESULT TMachineModelNode::GetPointNumber(const OBJID* pPoint, LONG* pNumber) {
  if (!pPoint || !pNumber) return E_POINTER;
  // Held over both the fill and the lookup, so another thread cannot see or change a half-built
  // map.
  std::lock_guard<std::mutex> lock(m_numbersLock);
  FillPointNumbers();
  auto it = m_numbers.find(*pPoint);
  // A point that was not below this node when the map was filled gives E_FAIL, and *pNumber is not
  // written.
  if (it == m_numbers.end()) return E_FAIL;
  *pNumber = it->second;
  return S_OK;
}

HRESULT TMachineModelNode::NodeStateChanged(const OBJID* pDescendant) {
  if (!pDescendant) return E_POINTER;
  // Failures inside are raised as exceptions; they are turned into result codes here because none
  // may leave a COM method.
  try {
    // This node's own region states are brought up to date before the machine above is told.
    nodehelp::UpdateRegionStates(*this, pDescendant);
    const CREATEDATA_tag* cd = GetCreationData();
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!cd || !container) XCHECK::CHECK(E_UNEXPECTED, nodeids::kMsgNotFound, nodeids::kCatContainer, 0);
    OBJID machineId = INVALID_OBJID;
    const HRESULT hr = FindSubParent(CLSID_MachineNode, IID_IUnknown, nullptr, &machineId);
    // A search that finds nothing can return a success code other than S_OK, which CHECK would let
    // pass. It becomes E_FAIL, so a model without a machine above it ends in an error.
    if (hr != S_OK) XCHECK::CHECK(FAILED(hr) ? hr : E_FAIL, nodeids::kMsgCall, nodeids::kCatObject, 0);
    qx::ComPtr<INodeStateChangedNotify> machine;
    XCHECK::CHECK(container->OpenObject(&machineId, nullptr, IID_INodeStateChangedNotify, machine.put_void(), 0),
                  nodeids::kMsgOpen, nodeids::kCatContainer, 0);
    // Passes on this model's identity and not pDescendant, so the machine sees the model as the
    // descendant that changed.
    return machine->NodeStateChanged(&cd->objid);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qxclass
