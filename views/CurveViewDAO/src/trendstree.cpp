/*
 * Builds a selector tree for one bound object by walking its descendants in the container
 * alongside a fixed template of classes. The template is unfolded from a flat table at
 * construction, and the walk moves one template level down whenever an object's class matches. An
 * object without a match gets no node, and its children are tried against the same level under the
 * same parent node. SetContainer and SetObject are to be called before GetTree.
 */
#include "curveviewdao.h"
#include "qx/com.h"

namespace {

using Node = TQXPL_TrendsTreeDAO::TemplateNode;

// The template's rows in reading order: level, class, selectable. Each row is a child of the
// nearest row above it with a smaller level.
struct TemplateRow {
  // Levels start at 1, and a row may be at most one level deeper than the row before it. A larger
  // jump would make the resize in BuildTemplate fill the gap with null lists.
  int level;
  const CLSID* clsid;
  bool selectable;
};
const TemplateRow kTemplateRows[] = {
    {1, &CLSID_MachineModelNode, false}, {2, &CLSID_ElemModelNode, false}, {3, &CLSID_MultiChanelPointNode, false},
    {4, &CLSID_PointNode, false},        {5, &CLSID_RetentionParam, true},  {5, &CLSID_CalcBand, true},
    {6, &CLSID_CalcPhase, true},         {3, &CLSID_CalculatedParam, true}, {3, &CLSID_PointNode, false},
    {4, &CLSID_RetentionParam, true},    {4, &CLSID_CalcBand, true},        {5, &CLSID_CalcPhase, true},
    {2, &CLSID_CalculatedParam, true},
};

// Builds the tree with each new child put first, so a child list reads newest first.
std::vector<Node> BuildTemplate() {
  std::vector<Node> top;
  std::vector<std::vector<Node>*> path{&top};  // path[l - 1]: the list that level l is added to
  for (const TemplateRow& row : kTemplateRows) {
    const size_t level = static_cast<size_t>(row.level);
    // Cuts the path back to the new row's parent. After the level 6 row the path has 7 entries;
    // the level 3 row that follows keeps 3, and path[2] is the child list of the element model.
    path.resize(level);
    std::vector<Node>* list = path[level - 1];
    // Inserting at the front moves the siblings, so pointers to their child lists would no longer
    // hold. The resize has just dropped those, and the new row's pointer is taken only after the
    // insert.
    list->insert(list->begin(), Node{*row.clsid, row.selectable, {}});
    path.push_back(&list->front().children);
  }
  return top;
}

}  // namespace

TQXPL_TrendsTreeDAO::TQXPL_TrendsTreeDAO(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter), m_template(BuildTemplate()) {}

HRESULT TQXPL_TrendsTreeDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IQXPL_RazAdid_TrendsTree)
    return ReturnInterface(static_cast<IQXPL_RazAdid_TrendsTree*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TQXPL_TrendsTreeDAO::FinalRelease() {
  m_classes.reset();
  TUnknownT::FinalRelease();
}

HRESULT TQXPL_TrendsTreeDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  m_classes.reset();
  pContainer->QueryInterface(IID_IClassEnumerator, m_classes.put_void());  // without one, icons come from names
  return S_OK;
}

// Only the id is kept; the object pointer is released on return. On failure the earlier id remains
// in place.
HRESULT TQXPL_TrendsTreeDAO::SetObject(IUnknownContainerObject* pObject) {
  qx::ComPtr<IUnknownContainerObject> object;
  OBJID id{};
  HRESULT hr = curveview::BoundObject(pObject, object, id);
  if (FAILED(hr)) return hr;
  m_object = id;
  return S_OK;
}

HRESULT TQXPL_TrendsTreeDAO::NodeData(const ObjectFacts& object, IUnknown** ppData) {
  qx::ComPtr<ISelectorObjectInfo> data;
  HRESULT hr = CoCreateInstance(CLSID_CSelectorObjectInfo_Impl, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_ISelectorObjectInfo, data.put_void());
  if (FAILED(hr)) return hr;
  if (!data) return E_NOINTERFACE;
  const std::u16string icon = curveview::IconTextOf(m_classes.get(), object.clsid, object.secondName);
  if (FAILED(hr = data->setObjectId(&object.objid))) return hr;
  if (FAILED(hr = data->setDisplayName(object.name.c_str()))) return hr;
  if (FAILED(hr = data->setIconName(icon.c_str()))) return hr;
  return data->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppData));
}

namespace {

// Class, name and second name of each object of an answer (mask 0x107).
constexpr DWORD kFactsMask = F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME | F_OBJINFO_NOTE;

// Copies the parallel arrays of an answer into records that outlive it. An empty answer is S_OK
// with no records, but objects without ids or classes are an error.
HRESULT FactsOf(qx::ObjInfoHolder& info, std::vector<TQXPL_TrendsTreeDAO::ObjectFacts>& out) {
  out.clear();
  if (info->nCount == 0) return S_OK;
  if (!info->aObjectId || !info->aClassId) return E_FAIL;
  const std::vector<std::u16string> names = info.names();
  const std::vector<std::u16string> notes =
      info->pszNotes ? qx::splitMultiString(info->pszNotes, info->nNotesLength, info->nCount)
                     : std::vector<std::u16string>();
  out.resize(info->nCount);
  for (DWORD i = 0; i < info->nCount; ++i) {
    out[i].objid = info->aObjectId[i];
    out[i].clsid = info->aClassId[i];
    // The name lists may be shorter than the object count. A missing second name stays empty,
    // which sends IconTextOf to the class icon.
    if (i < names.size()) out[i].name = names[i];
    if (i < notes.size()) out[i].secondName = notes[i];
  }
  return S_OK;
}

}  // namespace

// Handles one object and then its children recursively. A match replaces both the node and the
// template level for the children; without one both are passed on unchanged, so a point below an
// unlisted station hangs directly under the element.
HRESULT TQXPL_TrendsTreeDAO::Walk(const ObjectFacts& object, ISelectorTreeNode* node,
                                  const std::vector<TemplateNode>* level) {
  HRESULT hr;
  qx::ComPtr<ISelectorTreeNode> current(node);
  for (const TemplateNode& t : *level) {
    if (t.clsid != object.clsid) continue;
    qx::ComPtr<IUnknown> existing;
    // E_POINTER marks a node that has no data yet, as with the fresh root. The object then fills
    // that node itself instead of getting a child.
    if (node->getNodeData(IID_IUnknown, existing.put_void()) != E_POINTER) {
      qx::ComPtr<ISelectorTreeNode> child;
      if (FAILED(hr = node->createChild(child.put()))) return hr;
      if (!child) return E_NOINTERFACE;
      current = child;
    }
    qx::ComPtr<IUnknown> data;
    if (FAILED(hr = NodeData(object, data.put()))) return hr;
    if (FAILED(hr = current->setNodeData(data.get()))) return hr;
    if (FAILED(hr = current->setAllowSelect(t.selectable ? TRUE : FALSE))) return hr;
    // The loop is still bound to the old list, so level can be redirected here; the break follows
    // at once.
    level = &t.children;
    break;
  }

  // The children with what their nodes need, in one answer.
  std::vector<ObjectFacts> children;
  {
    // The block frees the container's answer before the recursion, so only the copied records are
    // held at each depth.
    qx::ObjInfoHolder info;
    if (FAILED(hr = m_pContainer->EnumChildren(&object.objid, kFactsMask, info.get()))) return hr;
    if (FAILED(hr = FactsOf(info, children))) return hr;
  }
  for (const ObjectFacts& child : children)
    if (FAILED(hr = Walk(child, current.get(), level))) return hr;
  return S_OK;
}

// The id argument is ignored: the tree starts at the object given to SetObject. The output is set
// only after the complete walk, so a failure leaves it null.
HRESULT TQXPL_TrendsTreeDAO::GetTree(const OBJID*, IUnknown** ppRoot) {
  if (!ppRoot || m_template.empty()) return E_INVALIDARG;
  *ppRoot = nullptr;
  if (!m_pContainer) return E_UNEXPECTED;
  qx::ComPtr<ISelectorTreeNode> root;
  HRESULT hr = CoCreateInstance(CLSID_CSelectorTreeNode_Impl, nullptr, CLSCTX_ALL, IID_ISelectorTreeNode,
                                root.put_void());
  if (FAILED(hr)) return hr;
  if (!root) return E_NOINTERFACE;
  std::vector<ObjectFacts> self;
  {
    qx::ObjInfoHolder info;
    if (FAILED(hr = m_pContainer->GetObjectsInfo(&m_object, 1, kFactsMask, info.get()))) return hr;
    if (FAILED(hr = FactsOf(info, self))) return hr;
    if (self.empty()) return E_FAIL;
  }
  if (FAILED(hr = Walk(self[0], root.get(), &m_template))) return hr;
  return root->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppRoot));
}
