/*
 * Gives segment nodes their place in the plant tree, their template and their text form, and lets
 * data source segments carry a settings string. The class of a node decides its segment type,
 * while its plant and parent segment are found by walking up the object tree. Text import changes
 * the fields that the text holds and marks them in the template's change mask, then leaves the
 * rest to the base class. Data source segments keep their settings in a user property, not in the
 * template.
 */
#include "ZeltDict_DomainObjects/structure.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "nodes/nodehelpers.h"
#include "nodes/nodeids.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/userprop.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {


namespace {

// Segment kinds of TSEGMENTS by class.
LONG segmentTypeOf(const GUID& clsid) {
  // These numbers are stored in segment_type_id, so changing one changes the meaning of existing
  // rows. Any other class gives -1, which isSegmentClass takes as "not a segment".
  if (clsid == CLSID_DivisionNode) return 4;
  if (clsid == CLSID_SegmentNode) return 1;
  if (clsid == CLSID_StationNode) return 2;
  return -1;
}

bool isSegmentClass(const GUID& clsid) { return segmentTypeOf(clsid) != -1; }

}  // namespace

// ---- TSegmentNode ----

HRESULT TSegmentNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  WriteNodeHeader(pEncoder, IsLinked(), u"TSEGMENTS", u"SegmentTemplate");
  if (auto* t = static_cast<ISegmentTemplate*>(Template())) {
    const SEGMENTREC_tag* r = t->GetPtr();
    pEncoder->AddValueLong(u"plant_id", r->plant_id);
    pEncoder->AddValueLong(u"parent_segment_id", r->parent_segment_id);
    pEncoder->AddValueLong(u"segment_type_id", r->segment_type_id);
    pEncoder->AddValueLong(u"state_group_id", r->state_group_id);
    pEncoder->AddValueLong(u"state_id", r->state_id);
  }
  return TDBNodeBase::GetTextProperty(pEncoder);
}

HRESULT TSegmentNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  // plant_id and parent_segment_id are exported but not read back here; Db_FillParentIds takes
  // them from the node's position in the tree.
  if (auto* t = static_cast<ISegmentTemplate*>(Template())) {
    SEGMENTREC_tag* r = t->GetPtr();
    ULONG bits = 0;
    LONG v = 0;
    // A key that is missing or of another kind leaves both the field and its change bit as they
    // were.
    if (pDecoder->GetValueLong(u"segment_type_id", &v) == S_OK) {
      r->segment_type_id = v;
      bits |= CH_SEGMENT_segment_type_id;
    }
    if (pDecoder->GetValueLong(u"state_group_id", &v) == S_OK) {
      r->state_group_id = v;
      bits |= CH_SEGMENT_state_group_id;
    }
    if (pDecoder->GetValueLong(u"state_id", &v) == S_OK) {
      r->state_id = v;
      bits |= CH_SEGMENT_state_id;
    }
    // The new bits are added to the mask, so changes marked earlier and not yet stored stay
    // marked.
    t->SetChanged(t->GetChanged() | bits);
  }
  return TDBNodeBase::SetTextProperty(pDecoder);
}

HRESULT TSegmentNode::Db_RefreshNameAndTag(DWORD dwMode) {
  // This class's own GetStorageFlag returns the shared flag, so with it a linked segment stops
  // here and neither its name nor its code is refreshed.
  if (IsLinked() && GetStorageFlag() == F_STORAGE_SHARED) return S_OK;
  const HRESULT hr = TDbStructBase::Db_RefreshNameAndTag(dwMode);
  // Any result other than S_OK, including success codes such as S_FALSE, ends here without setting
  // the code from the tag.
  if (hr != S_OK) return hr;
  return nodehelp::SetCodeFromTag(*this);
}

// A linked segment names no database object class; only an unlinked one is tied to
// CLSID_DBSegment.
const CLSID* TSegmentNode::GetDbObjectClsid() { return IsLinked() ? nullptr : &CLSID_DBSegment; }
const CLSID* TSegmentNode::GetTemplateClsid() { return &CLSID_SegmentTemplate; }
const IID* TSegmentNode::GetTemplateIid() { return &IID_ISegmentTemplate; }
const CLSID* TSegmentNode::GetDictPropClsid() { return &CLSID_SegmentProp; }
const IID* TSegmentNode::GetDictPropIid() { return &IID_IZeltDict_SegmentProp; }
DWORD TSegmentNode::GetStorageFlag() { return F_STORAGE_SHARED; }

HRESULT TSegmentNode::Db_ResetTemplate(IStructTemplate* pTemplate) {
  SEGMENTREC_tag* r = static_cast<ISegmentTemplate*>(pTemplate)->GetPtr();
  // -1 stands for "no id yet"; Db_FillParentIds replaces the plant and parent ids where it finds
  // them.
  r->plant_id = -1;
  r->parent_segment_id = -1;
  r->state_group_id = -1;
  r->state_id = -1;
  const CREATEDATA_tag* cd = GetCreationData();
  // The type follows from the class the node was created with: a station starts with 2, a division
  // with 4.
  r->segment_type_id = cd ? segmentTypeOf(cd->clsid) : -1;
  return S_OK;
}

std::vector<TDbStructBase::ArchivedColumn> TSegmentNode::Db_ArchivedColumns() {
  // The reports of the machine shop servers for the segment.
  return {{u"tsegment_report_data", u"segment_id"}};
}

// Derives both parent ids from the tree. For a station inside division row 12 of plant row 7,
// plant_id becomes 7 and parent_segment_id 12. An id that is not found keeps its old value and its
// bit is not added. The mask is collected in word and written once at the end.
HRESULT TSegmentNode::Db_FillParentIds(IStructTemplate* pTemplate) {
  SEGMENTREC_tag* r = static_cast<ISegmentTemplate*>(pTemplate)->GetPtr();
  ULONG word = pTemplate->GetChanged();
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!cd || !container) return E_UNEXPECTED;

  qx::ComPtr<IDataStorage> plant;
  LONG id = -1;
  if (SUCCEEDED(FindSubParent(CLSID_PlantNode, IID_IDataStorage, plant.put_void(), nullptr)) && plant &&
      nodehelp::RowIdentity(plant.get(), &id)) {
    r->plant_id = id;
    word |= CH_STRUCT_parent_id;
  }

  // The nearest enclosing segment of any kind, not beyond the plant or the root.
  OBJID root = INVALID_OBJID;
  container->GetRootObject(&root);
  // The walk starts at the parent, so a segment can never be found as its own parent.
  OBJID current = cd->parentId;
  while (current != INVALID_OBJID && current != root) {
    GUID clsid = GUID_NULL;
    XCHECK::CHECK(container->GetObjectClass(&current, &clsid), nodeids::kMsgNotFound, nodeids::kCatContainer, 0);
    if (isSegmentClass(clsid)) {
      qx::ComPtr<IDataStorage> segment;
      XCHECK::CHECK(container->OpenObject(&current, nullptr, IID_IDataStorage, segment.put_void(), 0), nodeids::kMsgOpen,
                    nodeids::kCatContainer, 0);
      if (nodehelp::RowIdentity(segment.get(), &id)) {
        r->parent_segment_id = id;
        word |= CH_SEGMENT_parent_segment_id;
      }
      // The nearest segment ends the walk even when it has no row identity; a segment further up
      // is not used in its place.
      break;
    }
    // A plant without a segment in between means the node lies directly below the plant, and
    // parent_segment_id is left alone.
    if (clsid == CLSID_PlantNode) break;
    OBJID parent = INVALID_OBJID;
    if (container->GetParent(&current, &parent) != S_OK) break;
    current = parent;
  }
  pTemplate->SetChanged(word);
  return S_OK;
}

// ---- TDataSourceSegmentNode ----

HRESULT TDataSourceSegmentNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  qx::ComPtr<IUserPropStorage> props;
  // The settings are the description of the IntEnum stored under user property 0, 0; if it is
  // missing, the key is left out of the text.
  if (SUCCEEDED(NondelegatingQueryInterface(IID_IUserPropStorage, props.put_void()))) {
    qx::ComPtr<IIntEnum> settings;
    if (SUCCEEDED(props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, settings.put_void())) && settings)
      pEncoder->AddValueString(u"settings", settings->GetDescription());
  }
  return TDBNodeBase::GetTextProperty(pEncoder);
}

HRESULT TDataSourceSegmentNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  qx::ComPtr<IUserPropStorage> props;
  if (SUCCEEDED(NondelegatingQueryInterface(IID_IUserPropStorage, props.put_void()))) {
    qx::ComPtr<IIntEnum> settings;
    if (FAILED(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_ALL, IID_IIntEnum, settings.put_void())) || !settings)
      return S_FALSE;
    std::u16string text;
    // Only a text that holds the key stores a new IntEnum; otherwise the existing property is not
    // touched.
    if (nodehelp::ReadString(pDecoder, u"settings", text)) {
      settings->SetDescription(text.data());
      // The ids 0, 0 and the class must match those GetTextProperty reads, or the exported
      // settings would not show what was imported.
      const HRESULT hr = props->SetUserProp(0, 0, CLSID_IntEnum, settings.get());
      if (FAILED(hr)) return hr;
    }
  }
  return TDBNodeBase::SetTextProperty(pDecoder);
}

}  // namespace qxclass
