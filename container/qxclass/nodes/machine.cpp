/*
 * Adds a machine's own fields to the row keeping of TDBNodeBase: their text form, the dictionary
 * property, their reset and parent lookup on opening, and the archive tables that follow a moved
 * machine. The base calls these overrides while it opens, reads, writes or moves the node. Fields
 * are changed through the record pointer, which sets no change bits, so the methods set the bits
 * themselves. Apart from the row, the node passes state notices from its descendants up to the
 * plant.
 */
#include "ZeltDict_DomainObjects/structure.h"
#include "nodes/nodehelpers.h"
#include "nodes/nodeids.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_machine.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {


HRESULT TMachineNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_INodeStateChangedNotify, static_cast<INodeStateChangedNotify*>(this), ppv))
    return S_OK;
  return TDBNodeBase::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TMachineNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  WriteNodeHeader(pEncoder, IsLinked(), u"TMACHINES", u"MachineTemplate");
  // The cast holds because GetTemplateIid names IMachineTemplate. Before the node has opened there
  // is no template, and only the header and the base's keys are written.
  if (auto* t = static_cast<IMachineTemplate*>(Template())) {
    const MACHINEREC_tag* r = t->GetPtr();
    pEncoder->AddValueLong(u"segment_id", r->segment_id);
    pEncoder->AddValueLong(u"model_id", r->model_id);
    pEncoder->AddValueLong(u"state_group_id", r->state_group_id);
    pEncoder->AddValueLong(u"state_id", r->state_id);
    pEncoder->AddValueString(u"serial_number", t->GetSerialNumber());
  }
  return TDBNodeBase::GetTextProperty(pEncoder);
}

HRESULT TMachineNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  if (auto* t = static_cast<IMachineTemplate*>(Template())) {
    MACHINEREC_tag* r = t->GetPtr();
    // Collects a bit for each key found: with only state_id in the text, state_group_id keeps its
    // value and gets no bit. The segment and model identities are written as text but not read
    // back.
    ULONG bits = 0;
    LONG v = 0;
    if (pDecoder->GetValueLong(u"state_group_id", &v) == S_OK) {
      r->state_group_id = v;
      bits |= CH_MACHINE_state_group_id;
    }
    if (pDecoder->GetValueLong(u"state_id", &v) == S_OK) {
      r->state_id = v;
      bits |= CH_MACHINE_state_id;
    }
    // Joined to the bits already there, so changes still waiting for the row are not lost.
    t->SetChanged(t->GetChanged() | bits);
    std::u16string serial;
    // The setter sets the serial number's bit.
    if (nodehelp::ReadString(pDecoder, u"serial_number", serial)) t->SetSerialNumber(serial.c_str());
  }
  // Must come last: the base saves the template and writes the row, and fields set after it would
  // miss both.
  return TDBNodeBase::SetTextProperty(pDecoder);
}

HRESULT TMachineNode::Db_RefreshNameAndTag(DWORD dwMode) {
  // The base also answers S_OK when it skips a link, so its result cannot show that nothing was
  // done. Without this test the code would be set on the template shared with the source.
  if (IsLinked() && GetStorageFlag() == F_STORAGE_SHARED) return S_OK;
  const HRESULT hr = TDbStructBase::Db_RefreshNameAndTag(dwMode);
  if (hr != S_OK) return hr;
  // Needs the base to have run, as that gives the template its tag.
  return nodehelp::SetCodeFromTag(*this);
}

// With no class named, Db_CreateObject answers S_FALSE and a linked machine opens without row
// operations; the row is left to the machine it links to.
const CLSID* TMachineNode::GetDbObjectClsid() { return IsLinked() ? nullptr : &CLSID_DBMachine; }
const CLSID* TMachineNode::GetTemplateClsid() { return &CLSID_MachineTemplate; }
const IID* TMachineNode::GetTemplateIid() { return &IID_IMachineTemplate; }
const CLSID* TMachineNode::GetDictPropClsid() { return &CLSID_MachineProp; }
const IID* TMachineNode::GetDictPropIid() { return &IID_IZeltDict_MachineProp; }
// Since the storage is shared, each linked machine loads its source's template and leaves it
// unchanged on a rename.
DWORD TMachineNode::GetStorageFlag() { return F_STORAGE_SHARED; }

HRESULT TMachineNode::Db_ResetTemplate(IStructTemplate* pTemplate) {
  MACHINEREC_tag* r = static_cast<IMachineTemplate*>(pTemplate)->GetPtr();
  // -1 stands for no identity. Links return before this hook, so on opening it runs for new
  // machines only; a copy keeps its model and state.
  r->segment_id = -1;
  r->model_id = -1;
  r->state_group_id = -1;
  r->state_id = -1;
  return S_OK;
}

// On a move each pair becomes one change of identity: from 12 to 40, machine_id 12 becomes 40 in
// these tables. A further table that names machines this way has to be added here, or its rows
// keep the old identity.
std::vector<TDbStructBase::ArchivedColumn> TMachineNode::Db_ArchivedColumns() {
  // The inspections and the other events of the machine, its run hours, recommendations, regimes
  // and states, and its rows in the reports of the machine shop servers; last the point events
  // that no moved data storage took along (TRetention moves its own with their point and element
  // before the machine goes): those of the links below it, which a move links anew.
  return {{u"tmachine_events", u"machine_id"},      {u"tmachine_runhours", u"machine_id"},
          {u"tmachine_recom", u"machine_id"},       {u"tmachine_regime", u"machine_id"},
          {u"tmachine_state", u"machine_id"},       {u"tsegment_report_machine_data", u"machine_id"},
          {u"tsegment_report_machine_regime", u"machine_id"}, {u"tsegment_report_machine_state", u"machine_id"},
          {u"tpoint_events", u"machine_id"}};
}

HRESULT TMachineNode::Db_FillParentIds(IStructTemplate* pTemplate) {
  MACHINEREC_tag* r = static_cast<IMachineTemplate*>(pTemplate)->GetPtr();
  // Starts from the bits already set, so that the parent's bit is added to them and replaces none.
  ULONG word = pTemplate->GetChanged();
  // Only a machine shop counts; divisions and stations do not.
  qx::ComPtr<IDataStorage> shop;
  LONG id = -1;
  // The record and its bit change together, and only when a shop was found and its identity could
  // be read. A machine outside any shop is no error and opens all the same.
  if (SUCCEEDED(FindSubParent(CLSID_SegmentNode, IID_IDataStorage, shop.put_void(), nullptr)) && shop &&
      nodehelp::RowIdentity(shop.get(), &id)) {
    r->segment_id = id;
    word |= CH_STRUCT_parent_id;
  }
  pTemplate->SetChanged(word);
  return S_OK;
}

HRESULT TMachineNode::GetDataTemplate(REFIID riid, void** ppv) {
  HRESULT hr = TDbStructBase::GetDataTemplate(riid, ppv);
  // Other interfaces, such as a clone of the template, are complete as the base answers them.
  if (FAILED(hr) || riid != IID_IZeltDict_MachineProp) return hr;
  // From here this method answers for the reference the base handed out, so both catch blocks have
  // to release it.
  auto* prop = static_cast<IZeltDict_MachineProp*>(*ppv);
  auto* t = static_cast<IMachineTemplate*>(Template());
  try {
    XCHECK::CHECK(prop->put_ModelId(t->GetPtr()->model_id), nodeids::kMsgCall, nodeids::kCatObject, 0);
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    const CREATEDATA_tag* cd = GetCreationData();
    if (container && cd) {
      qx::ObjInfoHolder models;
      // The name is that of the first model node found below the machine, while the identity above
      // comes from the row. Without such a node the property's name is not set and the call still
      // succeeds.
      if (SUCCEEDED(container->FindSubChildren(&cd->objid, &CLSID_MachineModelNode, nullptr, 0,
                                               F_OBJINFO_OBJID | F_OBJINFO_NAME, models.get())) &&
          models->nCount >= 1) {
        const auto names = models.names();
        // The count can be met while the list of names is empty; the name is then an empty string.
        qx::Bstr name(names.empty() ? u"" : names.front().c_str());
        XCHECK::CHECK(prop->put_ModelName(name.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
      }
    }
    qx::Bstr serial(t->GetSerialNumber());
    XCHECK::CHECK(prop->put_SerialNumber(serial.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    // The caller gets either the whole property or a null pointer with the error, not a
    // half-filled object.
    prop->Release();
    *ppv = nullptr;
    return e.WriteError(Evt(), 0);
  } catch (...) {
    prop->Release();
    *ppv = nullptr;
    return E_UNEXPECTED;
  }
}

HRESULT TMachineNode::NodeStateChanged(const OBJID* pDescendant) {
  if (!pDescendant) return E_POINTER;
  try {
    // Done before the plant is looked for, so the machine's regions are brought up to date even
    // when there is nobody to notify.
    nodehelp::UpdateRegionStates(*this, pDescendant);
    const CREATEDATA_tag* cd = GetCreationData();
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!cd || !container) XCHECK::CHECK(E_UNEXPECTED, nodeids::kMsgNotFound, nodeids::kCatContainer, 0);
    OBJID plantId = INVALID_OBJID;
    HRESULT hr = FindSubParent(CLSID_PlantNode, IID_IUnknown, nullptr, &plantId);
    // No plant above the machine: nobody to pass the notice to.
    if (hr != S_OK) XCHECK::CHECK(FAILED(hr) ? hr : E_FAIL, nodeids::kMsgCall, nodeids::kCatObject, 0);
    qx::ComPtr<INodeStateChangedNotify> plant;
    XCHECK::CHECK(container->OpenObject(&plantId, nullptr, IID_INodeStateChangedNotify, plant.put_void(), 0), nodeids::kMsgOpen,
                  nodeids::kCatContainer, 0);
    // Passes the machine's identity, not the descendant's: the plant is told which machine
    // changed. Its result is answered as it stands.
    return plant->NodeStateChanged(&cd->objid);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qxclass
