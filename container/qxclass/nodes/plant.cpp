/*
 * Runs the plant node: one template record with two state ids, its text form, and the reaction to
 * state changes below it. InitObject joins an aggregated inspection-deletion object to the node
 * when an archive exists, NondelegatingQueryInterface then answers for it, and FinalRelease lets
 * it go. NodeStateChanged recomputes the region states before it touches the plant's own state
 * word. The text and reset methods cast the template to IPlantTemplate, which holds because
 * GetTemplateClsid and GetTemplateIid name that type.
 */
#include "ZeltDict_DomainObjects/structure.h"
#include "nodes/nodehelpers.h"
#include "nodes/nodeids.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {


HRESULT TPlantNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_INodeStateChangedNotify, static_cast<INodeStateChangedNotify*>(this), ppv))
    return S_OK;
  // The inner object answers only after InitObject created it; without an archive the request
  // falls through to the base class.
  if (riid == IID_IDeleteMachineInspection && m_pDeleteInner) return m_pDeleteInner->QueryInterface(riid, ppv);
  return TDBNodeBase::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TPlantNode::InitObject(DWORD dwMode) {
  HRESULT hr = TDBNodeBase::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> archive;
  hr = QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void());
  if (FAILED(hr)) {
    // Without an archive there is nothing to delete inspections from.
    XCHECK::EVT_ERROR(hr, Evt(), nodeids::kMsgNoArchive, nodeids::kCatContainer, 0);
    return S_OK;
  }
  // The cast picks one IUnknown among the several bases. Aggregation needs it as the outer object,
  // and COM allows only IID_IUnknown to be asked for at such a creation.
  IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
  try {
    XCHECK::CHECK(CoCreateInstance(CLSID_DBDeleteMachineInspection, outer, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&m_pDeleteInner)),
                  nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
    qx::ComPtr<IDBConnectableObject> connect;
    XCHECK::CHECK(m_pDeleteInner->QueryInterface(IID_IDBConnectableObject, connect.put_void()), nodeids::kMsgQuery, nodeids::kCatCom,
                  0);
    hr = connect->SetSource(archive.get());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IDeleteMachineInspection> deletion;
    XCHECK::CHECK(m_pDeleteInner->QueryInterface(IID_IDeleteMachineInspection, deletion.put_void()), nodeids::kMsgQuery,
                  nodeids::kCatCom, 0);
    // Without creation data the deletion object is given a null container.
    const CREATEDATA_tag* cd = GetCreationData();
    return deletion->SetContainer(cd ? cd->pContainer : nullptr);
  } catch (const XCHECK::TXCheck& e) {
    // The member is cleared so that NondelegatingQueryInterface and FinalRelease do not touch a
    // half-prepared object.
    if (m_pDeleteInner) m_pDeleteInner->Release();
    m_pDeleteInner = nullptr;
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void TPlantNode::FinalRelease() {
  // Given back before the base class is torn down, because the inner object relies on the node as
  // its outer.
  if (m_pDeleteInner) m_pDeleteInner->Release();
  m_pDeleteInner = nullptr;
  TDBNodeBase::FinalRelease();
}

HRESULT TPlantNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  WriteNodeHeader(pEncoder, IsLinked(), u"TPLANTS", u"PlantTemplate");
  if (auto* t = static_cast<IPlantTemplate*>(Template())) {
    pEncoder->AddValueLong(u"state_group_id", t->GetPtr()->state_group_id);
    pEncoder->AddValueLong(u"state_id", t->GetPtr()->state_id);
  }
  return TDBNodeBase::GetTextProperty(pEncoder);
}

HRESULT TPlantNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  if (auto* t = static_cast<IPlantTemplate*>(Template())) {
    ULONG bits = 0;
    LONG v = 0;
    if (pDecoder->GetValueLong(u"state_group_id", &v) == S_OK) {
      t->GetPtr()->state_group_id = v;
      bits |= CH_PLANT_state_group_id;
    }
    if (pDecoder->GetValueLong(u"state_id", &v) == S_OK) {
      t->GetPtr()->state_id = v;
      bits |= CH_PLANT_state_id;
    }
    // New bits are added to those already set, and a key missing from the text leaves its field
    // and bit alone. With only state_id present, just CH_PLANT_state_id is added.
    t->SetChanged(t->GetChanged() | bits);
  }
  return TDBNodeBase::SetTextProperty(pDecoder);
}

HRESULT TPlantNode::Db_RefreshNameAndTag(DWORD dwMode) {
  if (IsLinked() && GetStorageFlag() == F_STORAGE_SHARED) return S_OK;
  const HRESULT hr = TDbStructBase::Db_RefreshNameAndTag(dwMode);
  // Only S_OK goes on to derive the code; any other result, even a success code, is returned as it
  // is.
  if (hr != S_OK) return hr;
  return nodehelp::SetCodeFromTag(*this);
}

const CLSID* TPlantNode::GetDbObjectClsid() { return IsLinked() ? nullptr : &CLSID_DBPlant; }
const CLSID* TPlantNode::GetTemplateClsid() { return &CLSID_PlantTemplate; }
const IID* TPlantNode::GetTemplateIid() { return &IID_IPlantTemplate; }
const CLSID* TPlantNode::GetDictPropClsid() { return &CLSID_PlantProp; }
const IID* TPlantNode::GetDictPropIid() { return &IID_IZeltDict_PlantProp; }
DWORD TPlantNode::GetStorageFlag() { return F_STORAGE_SHARED; }

HRESULT TPlantNode::Db_ResetTemplate(IStructTemplate* pTemplate) {
  PLANTREC_tag* r = static_cast<IPlantTemplate*>(pTemplate)->GetPtr();
  r->state_group_id = -1;
  r->state_id = -1;
  return S_OK;
}

HRESULT TPlantNode::NodeStateChanged(const OBJID* pDescendant) {
  if (!pDescendant) return E_POINTER;
  try {
    // The region states go first, so the word read below is fetched after the recomputation.
    nodehelp::UpdateRegionStates(*this, pDescendant);
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    const CREATEDATA_tag* cd = GetCreationData();
    // CHECK with a failing code raises, so the lines below can use both pointers.
    if (!container || !cd) XCHECK::CHECK(E_UNEXPECTED, nodeids::kMsgNotFound, nodeids::kCatContainer, 0);
    qx::ComPtr<IObjectState> states;
    XCHECK::CHECK(container->QueryInterface(IID_IObjectState, states.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    DWORD state = 0;
    XCHECK::CHECK(states->GetState(&cd->objid, &state), nodeids::kMsgCall, nodeids::kCatObject, 0);
    // The same word again: the container reports the plant's state as changed.
    XCHECK::CHECK(states->SetState(&cd->objid, state), nodeids::kMsgCall, nodeids::kCatObject, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qxclass
