// The selection tree node (CSelectorTreeNode_Impl) and its node data (CSelectorObjectInfo_Impl),
// both marshalled by value, and the class table of StoreObjectPickerDO.
//
// Node stream:       allowSelect (u32) | node data (interface, IUnknown) |
//                    children (interface, IZeltCommon_ObjectRefArray)
// Node data stream:  object id (20 bytes) | extra text | display name | icon name (BSTRs: u32 n, 0
//                    for null, else the byte length + 2, then the text and its zero unit) |
//                    extra object (interface, IUnknown)
// An interface is a presence word (0: none), then the COM marshal packet of the reference.
//
// A node owns its data and, through the array, its children; a child keeps its parent without a
// reference. Reading is all or nothing: the children read must all be nodes of this class (by
// value), they are linked to the new node only then, and a failure puts the old members back
// (releasing what was read).
#include <cstring>
#include <new>

#include "ZeltValueObjects/MarshalMBV.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "sopdo.h"

namespace sopdo {
namespace {

constexpr DWORD kAnyServer = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

static_assert(sizeof(OBJID) == 20);

// ---- CSelectorTreeNode_Impl ----

class CTreeNode;
struct TreeNodeInterfaces : ISelectorTreeNode, ISelectorTreeNodeLink, CMarshalMBVT<CTreeNode> {};

class CTreeNode final : public TUnknownT<TUnknown, TreeNodeInterfaces> {
 public:
  struct State {
    LONG allowSelect = 0;
    qx::ComPtr<IUnknown> nodeData;
    qx::ComPtr<IZeltCommon_ObjectRefArray> children;
  };

  explicit CTreeNode(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISelectorTreeNode) return ReturnInterface(static_cast<ISelectorTreeNode*>(this), ppv);
    if (riid == IID_ISelectorTreeNodeLink) return ReturnInterface(static_cast<ISelectorTreeNodeLink*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // By-value marshalling
  static const CLSID& marshalClassId() { return CLSID_CSelectorTreeNode_Impl; }
  State& marshalState() { return s_; }
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(s_.allowSelect));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(s_.nodeData, IID_IUnknown));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltCommon_ObjectRefArray>>(
        s_.children, IID_IZeltCommon_ObjectRefArray));
  }
  // The children read are by-value nodes of this class; only then do they learn their parent.
  HRESULT validateUnmarshaled() {
    if (!s_.children) return S_OK;
    const ULONG n = s_.children->GetCount();
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<IMarshal> m;
      HRESULT hr = s_.children->getAt(i, IID_IMarshal, m.put_void());
      if (FAILED(hr)) return hr == E_NOINTERFACE ? RPC_E_INVALID_DATA : hr;
      CLSID cls{};
      hr = m->GetUnmarshalClass(IID_ISelectorTreeNode, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &cls);
      if (FAILED(hr)) return hr;
      if (cls != CLSID_CSelectorTreeNode_Impl) return RPC_E_INVALID_DATA;
    }
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<ISelectorTreeNodeLink> link;
      HRESULT hr = s_.children->getAt(i, IID_ISelectorTreeNodeLink, link.put_void());
      if (SUCCEEDED(hr)) hr = link->setParent(static_cast<ISelectorTreeNode*>(this));
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // ISelectorTreeNode
  HRESULT getCount(ULONG* p) override {
    if (!p) return E_INVALIDARG;
    *p = s_.children ? s_.children->GetCount() : 0;
    return S_OK;
  }
  HRESULT getAt(ULONG i, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (!s_.children) return E_POINTER;
    return s_.children->getAt(i, riid, ppv);
  }
  HRESULT getParent(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (!parent_) return E_POINTER;
    return parent_->QueryInterface(riid, ppv);
  }
  HRESULT createChild(ISelectorTreeNode** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (!s_.children) {
      qx::ComPtr<IZeltCommon_ObjectRefArray> a;
      HRESULT hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, kAnyServer, IID_IZeltCommon_ObjectRefArray,
                                    a.put_void());
      if (FAILED(hr)) return hr;
      s_.children = std::move(a);
    }
    qx::ComPtr<ISelectorTreeNodeLink> child;
    HRESULT hr =
        CoCreateInstance(CLSID_CSelectorTreeNode_Impl, nullptr, kAnyServer, IID_ISelectorTreeNodeLink, child.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = child->setParent(static_cast<ISelectorTreeNode*>(this)))) return hr;
    if (FAILED(hr = s_.children->Add(child.get()))) return hr;
    return child->QueryInterface(IID_ISelectorTreeNode, reinterpret_cast<void**>(pp));
  }
  HRESULT removeAt(ULONG i) override { return s_.children ? s_.children->removeAt(i) : E_POINTER; }
  HRESULT removeAll() override { return s_.children ? s_.children->removeAll() : E_POINTER; }
  HRESULT getNodeData(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (!s_.nodeData) return E_POINTER;
    return s_.nodeData->QueryInterface(riid, ppv);
  }
  HRESULT setNodeData(IUnknown* p) override {
    if (!p) return E_INVALIDARG;
    qx::ComPtr<IUnknown> data;
    HRESULT hr = p->QueryInterface(IID_IUnknown, data.put_void());
    if (SUCCEEDED(hr)) s_.nodeData = std::move(data);
    return hr;
  }
  HRESULT getAllowSelect(LONG* p) override { return p ? (*p = s_.allowSelect, S_OK) : E_INVALIDARG; }
  HRESULT setAllowSelect(LONG v) override { return s_.allowSelect = v, S_OK; }

  // ISelectorTreeNodeLink
  HRESULT setParent(ISelectorTreeNode* parent) override {
    if (!parent) return E_INVALIDARG;
    parent_ = parent;
    return S_OK;
  }

 private:
  State s_;
  ISelectorTreeNode* parent_ = nullptr;  // not owned: the parent owns this node
};

// ---- CSelectorObjectInfo_Impl ----

// A task-memory copy; an empty text for null.
HRESULT taskCopy(const qx::Bstr& s, LPWSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::u16string_view v = s.view();
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((v.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(OLECHAR));
  p[v.size()] = 0;
  *out = p;
  return S_OK;
}

HRESULT keepCopy(qx::Bstr& held, LPCWSTR s) {
  if (!s) return E_INVALIDARG;
  if (s == held.get()) return S_OK;
  qx::Bstr copy(s);
  if (!copy) return E_OUTOFMEMORY;
  held = std::move(copy);
  return S_OK;
}

class CObjectInfo;
struct ObjectInfoInterfaces : ISelectorObjectInfo, CMarshalMBVT<CObjectInfo> {};

class CObjectInfo final : public TUnknownT<TUnknown, ObjectInfoInterfaces> {
 public:
  struct State {
    OBJID objectId = INVALID_OBJID;
    qx::Bstr extraText, displayName, iconName;
    qx::ComPtr<IUnknown> extraObject;
  };

  explicit CObjectInfo(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISelectorObjectInfo) return ReturnInterface(static_cast<ISelectorObjectInfo*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  static const CLSID& marshalClassId() { return CLSID_CSelectorObjectInfo_Impl; }
  State& marshalState() { return s_; }
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperRecordT<OBJID>>(s_.objectId));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(s_.extraText));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(s_.displayName));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(s_.iconName));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(s_.extraObject, IID_IUnknown));
  }

  // ISelectorObjectInfo
  HRESULT setObjectId(const OBJID* p) override { return p ? (s_.objectId = *p, S_OK) : E_INVALIDARG; }
  HRESULT getObjectId(OBJID* p) override { return p ? (*p = s_.objectId, S_OK) : E_INVALIDARG; }
  HRESULT setExtraText(LPCWSTR s) override { return keepCopy(s_.extraText, s); }
  HRESULT getExtraText(LPWSTR* pp) override { return taskCopy(s_.extraText, pp); }
  HRESULT setDisplayName(LPCWSTR s) override { return keepCopy(s_.displayName, s); }
  HRESULT getDisplayName(LPWSTR* pp) override { return taskCopy(s_.displayName, pp); }
  HRESULT setIconName(LPCWSTR s) override { return keepCopy(s_.iconName, s); }
  HRESULT getIconName(LPWSTR* pp) override { return taskCopy(s_.iconName, pp); }
  HRESULT setExtraObject(IUnknown* p) override {
    if (!p) return E_INVALIDARG;
    qx::ComPtr<IUnknown> o;
    HRESULT hr = p->QueryInterface(IID_IUnknown, o.put_void());
    if (SUCCEEDED(hr)) s_.extraObject = std::move(o);
    return hr;
  }
  HRESULT getExtraObject(IUnknown** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (!s_.extraObject) return E_POINTER;
    return s_.extraObject->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp));
  }

 private:
  State s_;
};

#define SOPDO_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    SOPDO_ROW(CLSID_CSelectorTreeNode_Impl, createTreeNode, u"CSelectorTreeNode_Impl"),
    SOPDO_ROW(CLSID_CSelectorObjectInfo_Impl, createObjectInfo, u"CSelectorObjectInfo_Impl"),
};
#undef SOPDO_ROW

}  // namespace

HRESULT createTreeNode(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CTreeNode>(outer, pp); }
HRESULT createObjectInfo(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CObjectInfo>(outer, pp); }

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
  // A node's packet carries its children as an object reference array: a process that loaded
  // only this library reads it too.
  qx::registerValueObjectClass(CLSID_ObjectRefArray);
}

}  // namespace sopdo
