/*
 * Handles transducer models in two kinds: an own model that can be edited, and a link that shows
 * the model read-only. BeforeInit fixes the kind, and the reset, text and update methods depend on
 * it. When a link gets its record for the first time, the id of its model is also written into the
 * parent, provided the parent offers a point link template.
 */
#include "nodes/models.h"
#include "nodes/nodehelpers.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_transducer.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

const CLSID* TTransducerNode::GetTemplateClsid() { return &CLSID_TransducerModelTemplate; }
const IID* TTransducerNode::GetTemplateIid() { return &IID_ITransducerModelTemplate; }

HRESULT TTransducerNode::BeforeInit(DWORD) {
  // Kind 1 is an own model, kind 2 a link. It must be set before the other methods run, since they
  // branch on it.
  m_nKind = IsLinked() ? 2 : 1;
  return S_OK;
}

HRESULT TTransducerNode::Db_ResetTemplate(IStructTemplate* pTemplate) {
  // A link leaves its template as it is; only an own model starts with its type and unit ids at
  // -1.
  if (m_nKind != 1) return S_OK;
  TRANSDUCERMODELREC_tag* r = static_cast<ITransducerModelTemplate*>(pTemplate)->GetPtr();
  r->transducer_type_id = -1;
  r->unit_type_id = -1;
  r->sence_unit_type_id = -1;
  return S_OK;
}

HRESULT TTransducerNode::Db_UpdateRecord() {
  // Must be asked before the base call, which may create the record; afterwards a first update
  // could not be told from a later one.
  const bool existed = RecordExists();
  const HRESULT hr = TDbStructBase::Db_UpdateRecord();
  if (m_nKind != 2 || existed || !Template()) return hr;
  // A link below a point names the point's transducer model.
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!cd || !container) return hr;
  qx::ComPtr<IDataStorage> parent;
  if (FAILED(container->OpenObject(&cd->parentId, nullptr, IID_IDataStorage, parent.put_void(), 0)) || !parent)
    return hr;
  qx::ComPtr<IPtLinkTemplate> place;
  // A parent without a point link template is a normal case: nothing is written and the base
  // result is returned.
  if (FAILED(parent->GetDataTemplate(IID_IPtLinkTemplate, place.put_void())) || !place) return hr;
  place->GetPtr()->transducer_model_id = Template()->GetId();
  // The mask is set to this single bit, not added to, so the parent's update names the model id
  // alone as changed.
  place->SetChanged(CH_PTLINK_transducer_model_id);
  if (FAILED(parent->SetDataTemplate(place.get()))) return hr;
  qx::ComPtr<IUnknownContainerObject> o;
  // Tells the parent's object to update its properties now that the template has changed. Its
  // result does not affect the returned one.
  if (SUCCEEDED(parent->QueryInterface(IID_IUnknownContainerObject, o.put_void()))) o->UpdateProp();
  return hr;
}

HRESULT TTransducerNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  pEncoder->AddComment(m_nKind == 1 ? u"Access: Read-Write" : u"Access: Read only");
  pEncoder->AddComment(u"Table:  TTRANSDUCER_MODELS");
  pEncoder->AddComment(u"Data:   TransducerModelTemplate");
  if (auto* t = static_cast<ITransducerModelTemplate*>(Template())) {
    const TRANSDUCERMODELREC_tag* r = t->GetPtr();
    pEncoder->AddValueLong(u"transducer_type_id", r->transducer_type_id);
    pEncoder->AddValueLong(u"unit_type_id", r->unit_type_id);
    pEncoder->AddValueLong(u"sence_unit_type_id", r->sence_unit_type_id);
    pEncoder->AddValueString(u"model_manufacturer", t->GetManufacturer());
  }
  return TDBNodeBase::GetTextProperty(pEncoder);
}

HRESULT TTransducerNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  auto* t = static_cast<ITransducerModelTemplate*>(Template());
  // For a link the model fields in the text are skipped, in line with the "Read only" comment of
  // the export; the base class still reads its own part.
  if (t && m_nKind == 1) {
    std::u16string text;
    // The setter sets the manufacturer's bit.
    if (nodehelp::ReadString(pDecoder, u"model_manufacturer", text)) t->SetManufacturer(text.c_str());
    TRANSDUCERMODELREC_tag* r = t->GetPtr();
    ULONG bits = 0;
    LONG v = 0;
    if (pDecoder->GetValueLong(u"unit_type_id", &v) == S_OK) {
      r->unit_type_id = v;
      bits |= CH_TRANSDUCER_MODEL_unit_type_id;
    }
    if (pDecoder->GetValueLong(u"sence_unit_type_id", &v) == S_OK) {
      r->sence_unit_type_id = v;
      bits |= CH_TRANSDUCER_MODEL_sence_unit_type_id;
    }
    if (pDecoder->GetValueLong(u"transducer_type_id", &v) == S_OK) {
      r->transducer_type_id = v;
      bits |= CH_TRANSDUCER_MODEL_transducer_type_id;
    }
    // The mask is read again after SetManufacturer, so the bit set there survives; assigning bits
    // alone would lose it.
    t->SetChanged(t->GetChanged() | bits);
  }
  return TDBNodeBase::SetTextProperty(pDecoder);
}

}  // namespace qxclass
