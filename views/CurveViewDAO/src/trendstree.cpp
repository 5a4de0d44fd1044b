#include "curveviewdao.h"
#include "qx/com.h"

namespace {

using Node = TQXPL_TrendsTreeDAO::TemplateNode;

// The template's rows in reading order: level, class, selectable. Each row is a child of the
// nearest row above it with a smaller level.
struct TemplateRow {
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
    path.resize(level);
    std::vector<Node>* list = path[level - 1];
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

HRESULT TQXPL_TrendsTreeDAO::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  qx::ComPtr<IUnknownContainerObject> object;
  HRESULT hr = pObject->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder info;
  if (FAILED(hr = object->GetObjectInfo(F_OBJINFO_OBJID, info.get()))) return hr;
  if (info->nCount == 0 || !info->aObjectId) return E_FAIL;
  m_object = info->aObjectId[0];
  return S_OK;
}

HRESULT TQXPL_TrendsTreeDAO::NodeData(const OBJID& object, IUnknown** ppData) {
  qx::ComPtr<ISelectorObjectInfo> data;
  HRESULT hr = CoCreateInstance(CLSID_CSelectorObjectInfo_Impl, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_ISelectorObjectInfo, data.put_void());
  if (FAILED(hr)) return hr;
  if (!data) return E_NOINTERFACE;
  qx::ObjInfoHolder info;
  if (FAILED(hr = m_pContainer->GetObjectsInfo(&object, 1, F_OBJINFO_CLSID | F_OBJINFO_NAME | F_OBJINFO_NOTE,
                                               info.get())))
    return hr;
  if (info->nCount == 0) return E_FAIL;
  const std::vector<std::u16string> names = info.names();
  std::u16string icon;
  if (FAILED(hr = curveview::IconText(m_pContainer, m_classes.get(), object, icon))) return hr;
  if (FAILED(hr = data->setObjid(&object))) return hr;
  if (FAILED(hr = data->setName(names.empty() ? u"" : names[0].c_str()))) return hr;
  if (FAILED(hr = data->setIconName(icon.c_str()))) return hr;
  return data->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppData));
}

HRESULT TQXPL_TrendsTreeDAO::Walk(const OBJID& object, ISelectorTreeNode* node, const std::vector<TemplateNode>* level) {
  CLSID c{};
  HRESULT hr = m_pContainer->GetObjectClass(&object, &c);
  if (FAILED(hr)) return hr;

  qx::ComPtr<ISelectorTreeNode> current(node);
  for (const TemplateNode& t : *level) {
    if (t.clsid != c) continue;
    qx::ComPtr<IUnknown> existing;
    if (node->getNodeData(IID_IUnknown, existing.put_void()) != E_POINTER) {
      qx::ComPtr<ISelectorTreeNode> child;
      if (FAILED(hr = node->createChild(IID_ISelectorTreeNode, child.put_void()))) return hr;
      if (!child) return E_NOINTERFACE;
      current = child;
    }
    qx::ComPtr<IUnknown> data;
    if (FAILED(hr = NodeData(object, data.put()))) return hr;
    if (FAILED(hr = current->setNodeData(data.get()))) return hr;
    if (FAILED(hr = current->setAllowSelect(t.selectable ? TRUE : FALSE))) return hr;
    level = &t.children;
    break;
  }

  qx::ObjInfoHolder children;
  if (FAILED(hr = m_pContainer->EnumChildren(&object, F_OBJINFO_OBJID, children.get()))) return hr;
  for (DWORD i = 0; i < children->nCount && children->aObjectId; ++i)
    if (FAILED(hr = Walk(children->aObjectId[i], current.get(), level))) return hr;
  return S_OK;
}

HRESULT TQXPL_TrendsTreeDAO::GetTree(const OBJID*, IUnknown** ppRoot) {
  if (!ppRoot || m_template.empty()) return E_INVALIDARG;
  *ppRoot = nullptr;
  if (!m_pContainer) return E_UNEXPECTED;
  qx::ComPtr<ISelectorTreeNode> root;
  HRESULT hr = CoCreateInstance(CLSID_CSelectorTreeNode_Impl, nullptr, CLSCTX_ALL, IID_ISelectorTreeNode,
                                root.put_void());
  if (FAILED(hr)) return hr;
  if (!root) return E_NOINTERFACE;
  if (FAILED(hr = Walk(m_object, root.get(), &m_template))) return hr;
  return root->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppRoot));
}
