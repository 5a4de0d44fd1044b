// The helpers of FormulaObjectsSup and its class table (the formula data access is in formulasdao.cpp).
//
// MonitoringFormulasTreeDAO builds the selection tree of the data sources below a machine model or
// an element model by matching the container's objects against a fixed pattern of classes: an
// object whose class is on the current pattern level becomes a node (or, for the bound object,
// the root itself) and its children are matched against that record's children; an object of
// another class is skipped over, its children matched against the same level.
//
// The recalculation composites collect, when bound, what holds calculated parameters below their
// object (the composites of the level below and the object's own "Monitoring Formulas" node) and
// forward Calculate and CalculateInspData to each in order. A point belongs to the element model
// nearest above it, so with nested element models every point is reached once; an element model
// is calculated after the element models below it, whose parameters its formulas may read.
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "FormulaObjects/formulaclasses.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fosup.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxfw/classinfo.h"

namespace fosup {
namespace {

// Contexts for objects that live on this machine: the selector tree root and the reference array
// of the composites are created with these.
constexpr DWORD kNodeContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
// Adds the remote context. nodeData uses it for the object that carries a node's id, name and
// icon.
constexpr DWORD kAnyServer = kNodeContexts | CLSCTX_REMOTE_SERVER;
// Node data of an object: class, name and second name.
constexpr DWORD kNodeDataInfo = F_OBJINFO_CLSID | F_OBJINFO_NAME | F_OBJINFO_NOTE;
// Longest error description handed out (characters).
constexpr size_t kMaxDescription = 259;

// Asks the object itself for its id, so a caller may pass whichever interface pointer it holds.
// *id is written only on success; test the result before using it.
HRESULT objectIdOf(IUnknown* object, OBJID* id) {
  qx::ComPtr<IUnknownContainerObject> o;
  HRESULT hr = object->QueryInterface(IID_IUnknownContainerObject, o.put_void());
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder info;
  if (FAILED(hr = o->GetObjectInfo(F_OBJINFO_OBJID, info.get()))) return hr;
  // A successful call can still bring no row or no id column, so both are checked before the first
  // element is read.
  if (info->nCount < 1 || !info->aObjectId) return E_FAIL;
  *id = info->aObjectId[0];
  return S_OK;
}

// ---- Selector tree pattern ----

struct PatternRecord {
  // Compared for equality with the class the container reports.
  CLSID clsid;
  // Passed on to setAllowSelect: 1 for the data sources, 0 for the model, point and formulas nodes
  // that only group them.
  LONG selectable;
  // The classes looked for below a matched object. An empty list makes the record a leaf, where
  // visit stops without enumerating children.
  std::vector<PatternRecord> children;
};
using PatternLevel = std::vector<PatternRecord>;

// The level shared by waves and spectra. A phase is matched only below a storage or a band; one
// that hangs directly on a wave is on no level and gets no node.
PatternLevel bandAndPhase() {
  return {{CLSID_RetentionDataStorage, 1, {{CLSID_CalcPhase, 1, {}}}}, {CLSID_CalcBand, 1, {{CLSID_CalcPhase, 1, {}}}}};
}
// Waves and spectra lead on to bandAndPhase, while a RetentionParam is a leaf.
PatternRecord pointSubtree() {
  return {CLSID_PointNode,
          0,
          {{CLSID_RetentionWave, 1, bandAndPhase()},
           {CLSID_RetentionParam, 1, {}},
           {CLSID_RetentionSpectrum, 1, bandAndPhase()}}};
}
// The calculated parameter is a leaf, so the regions stored below it do not appear in the tree.
PatternRecord formulasSubtree() { return {CLSID_MonitoringFormulas, 0, {{CLSID_CalculatedParam, 1, {}}}}; }
// No element model is listed among the children. One nested in another is therefore skipped over,
// and its points and formulas become nodes directly below the outer model. Points are listed at
// two depths, so that those on a multichannel node are grouped under it.
PatternRecord elementSubtree() {
  return {CLSID_ElemModelNode, 0, {pointSubtree(), {CLSID_MultiChanelPointNode, 0, {pointSubtree()}}, formulasSubtree()}};
}

// Built once, on the first call, and kept for the life of the library: visit walks it by pointers
// into the nested vectors, so it must never be changed or rebuilt.
const PatternLevel& machinePattern() {
  static const PatternLevel p{{CLSID_MachineModelNode, 0, {elementSubtree(), formulasSubtree()}}};
  return p;
}
// The single record matches the bound element model itself, which makes that object the root
// instead of a child of an empty root.
const PatternLevel& elementPattern() {
  static const PatternLevel p{elementSubtree()};
  return p;
}

// Lets a GUID be the key of an unordered_map, for which the standard library has no hash. The
// halves are copied out with memcpy, which avoids reading the structure through a pointer of
// another type.
struct GuidHash {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const uint8_t*>(&g) + 8, 8);
    // The multiplication keeps equal halves from cancelling out. With a = b = 1 a plain XOR gives
    // 0, while this gives 0x9E3779B97F4A7C14.
    return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

// The system's message text of a failure (at most kMaxDescription characters, no line breaks)
// as the thread's error information.
void setErrorText(HRESULT failure) {
  // One element more than the limit, for the terminating zero.
  char16_t buf[kMaxDescription + 1] = {};
  // The insert flag is needed because no arguments are passed: a message with placeholders such as
  // %1 would otherwise make the call look for them. On failure n is 0 and the description ends up
  // empty.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(failure), 0, reinterpret_cast<LPWSTR>(buf),
                                 static_cast<DWORD>(kMaxDescription + 1), nullptr);
  std::u16string text(buf, n > kMaxDescription ? kMaxDescription : n);
  // System messages usually end with a line break. "Failed.\r\n" first becomes "Failed." with two
  // blanks, which the next loop removes.
  for (char16_t& c : text)
    if (c == u'\r' || c == u'\n') c = u' ';
  while (!text.empty() && text.back() == u' ') text.pop_back();
  qx::ComPtr<ICreateErrorInfo> create;
  // Giving up here costs only the text; the caller still returns its failure code.
  if (FAILED(CreateErrorInfo(create.put()))) return;
  create->SetDescription(reinterpret_cast<LPOLESTR>(text.data()));
  qx::ComPtr<IErrorInfo> info;
  // SetErrorInfo takes its own reference, so the local pointers may go when the function returns.
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

// ---- MonitoringFormulasTreeDAO ----

struct TreeInterfaces : IMonitoringFormulasTreeDAO, IAgregateableObjectConfig {};

// Builds a new tree for each GetSelectorTree from what SetContainer and SetObject have stored. The
// two may be called in either order, because SetObject only keeps the pointer and the object's id
// and class are read at the time of the request.
class CFormulasTree final : public TUnknownT<TUnknown, TreeInterfaces> {
 public:
  explicit CFormulasTree(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  // The casts select the base subobject of the interface asked for; the two interfaces have
  // different addresses within the object.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMonitoringFormulasTreeDAO)
      return ReturnInterface(static_cast<IMonitoringFormulasTreeDAO*>(this), ppv);
    if (riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // IAgregateableObjectConfig
  HRESULT SetContainer(IObjectContainer* pContainer) override {
    if (!pContainer) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    // The old binding goes first, so after a failed call GetSelectorTree answers E_ABORT instead
    // of working with the former container.
    container_.reset();
    icons_.clear();
    qx::ComPtr<IObjectContainer> c;
    HRESULT hr = pContainer->QueryInterface(IID_IObjectContainer, c.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IClassEnumerator> classes;
    if (FAILED(hr = pContainer->QueryInterface(IID_IClassEnumerator, classes.put_void()))) return hr;
    mconthelper::TClassInfoList list;
    if (FAILED(hr = list.Fill(classes.get()))) return hr;
    try {
      // Filled apart and swapped in when complete, so that running out of memory leaves icons_
      // empty, not half filled.
      std::unordered_map<GUID, std::u16string, GuidHash> icons;
      icons.reserve(list.Count());
      for (int i = 0; i < static_cast<int>(list.Count()); ++i) {
        // A string cannot be built from a null pointer, so a class without an icon is stored with
        // an empty text.
        const LPCWSTR icon = list.Icon(i);
        icons.emplace(list.Clsid(i), icon ? icon : u"");  // the first row of a class wins
      }
      icons_.swap(icons);
    } catch (const std::bad_alloc&) {
      // An exception must not leave a COM method; it is turned into a result code here.
      return E_OUTOFMEMORY;
    }
    // Set last, after the steps that can fail: a container_ that is not null comes with its
    // complete icon table.
    container_ = std::move(c);
    return S_OK;
  }
  HRESULT SetObject(IUnknownContainerObject* pObject) override {
    if (!pObject) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    qx::ComPtr<IUnknown> o;
    HRESULT hr = pObject->QueryInterface(IID_IUnknown, o.put_void());
    // Replaced only on success; a refused object leaves the former one bound.
    if (SUCCEEDED(hr)) bound_ = std::move(o);
    return hr;
  }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  // IMonitoringFormulasTreeDAO
  HRESULT GetSelectorTree(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // E_ABORT stands for a missing binding, E_INVALIDARG for a missing result pointer or a bound
    // class without a pattern.
    if (!container_ || !bound_) return E_ABORT;
    OBJID id{};
    HRESULT hr = objectIdOf(bound_.get(), &id);
    CLSID cls{};
    if (SUCCEEDED(hr)) hr = container_->GetObjectClass(&id, &cls);
    if (FAILED(hr)) return hr;
    const PatternLevel* pattern = nullptr;
    // Each pattern starts with the very class tested here, so the first visit matches the bound
    // object and fills the root.
    if (cls == CLSID_MachineModelNode)
      pattern = &machinePattern();
    else if (cls == CLSID_ElemModelNode)
      pattern = &elementPattern();
    else
      return E_INVALIDARG;
    qx::ComPtr<ISelectorTreeNode> root;
    // The root is created without data. visit recognises it by that and fills it in place.
    hr = CoCreateInstance(CLSID_CSelectorTreeNode_Impl, nullptr, kNodeContexts, IID_ISelectorTreeNode,
                          root.put_void());
    if (SUCCEEDED(hr)) hr = visit(id, root.get(), *pattern);
    if (FAILED(hr)) {
      // Only failures while the tree is built get a text; the returns above carry their code
      // alone.
      setErrorText(hr);
      return hr;  // the partly built tree goes with root
    }
    return root->QueryInterface(riid, ppv);
  }

 private:
  // Walks the container depth first. node is the nearest ancestor shown in the tree, and shown is
  // where the children of id will hang: node itself when id is skipped, otherwise the node made
  // for id. A folder between a machine model and an element model thus leaves no trace, and the
  // element model hangs directly on the machine model.
  HRESULT visit(const OBJID& id, ISelectorTreeNode* node, const PatternLevel& level) {
    // Guards the first call only: leaves return before the recursion, so it never passes on an
    // empty level.
    if (level.empty()) return E_INVALIDARG;
    CLSID cls{};
    HRESULT hr = container_->GetObjectClass(&id, &cls);
    if (FAILED(hr)) return hr;
    qx::ComPtr<ISelectorTreeNode> shown(node);
    const PatternLevel* next = &level;
    for (const PatternRecord& r : level) {
      if (r.clsid != cls) continue;
      qx::ComPtr<IUnknown> data;
      // E_POINTER means that the node has no data yet, which is so only for the fresh root, since
      // each child is filled before its own children are visited. A node with data gets a child
      // instead.
      hr = node->getNodeData(IID_IUnknown, data.put_void());
      if (hr != E_POINTER && FAILED(hr)) return hr;
      if (hr != E_POINTER) {
        // shown still holds node at this point and is released before put() receives the new
        // child.
        shown.reset();
        if (FAILED(hr = node->createChild(shown.put()))) return hr;
      }
      qx::ComPtr<IUnknown> info;
      if (FAILED(hr = nodeData(id, info))) return hr;
      if (FAILED(hr = shown->setNodeData(info.get()))) return hr;
      if (FAILED(hr = shown->setAllowSelect(r.selectable))) return hr;
      if (r.children.empty()) return S_OK;  // a leaf shows none of its descendants
      next = &r.children;
      break;
    }
    qx::ObjInfoHolder children;
    if (FAILED(hr = container_->EnumChildren(&id, F_OBJINFO_OBJID, children.get()))) return hr;
    // A result without the id column counts as no children.
    const DWORD n = children->aObjectId ? children->nCount : 0;
    // Nodes appear in the order in which the container lists the objects. One failing descendant
    // ends the whole walk.
    for (DWORD i = 0; i < n; ++i)
      if (FAILED(hr = visit(children->aObjectId[i], shown.get(), *next))) return hr;
    return S_OK;
  }

  // Makes the data object of one node. The icon comes from the object's own note if it has one,
  // otherwise from its class's row in icons_; a class without a row leaves the icon name empty.
  HRESULT nodeData(const OBJID& id, qx::ComPtr<IUnknown>& out) {
    qx::ComPtr<ISelectorObjectInfo> info;
    HRESULT hr = CoCreateInstance(CLSID_CSelectorObjectInfo_Impl, nullptr, kAnyServer, IID_ISelectorObjectInfo,
                                  info.put_void());
    if (FAILED(hr)) return hr;
    qx::ObjInfoHolder row;
    if (FAILED(hr = container_->GetObjectsInfo(&id, 1, kNodeDataInfo, row.get()))) return hr;
    // Success without a row would leave nothing to show, so it is treated as a failure.
    if (row->nCount < 1) return E_FAIL;
    const std::vector<std::u16string> names = row.names();
    const std::vector<std::u16string> notes = qx::splitMultiString(row->pszNotes, row->nNotesLength, 1);
    std::u16string iconText = notes.empty() ? std::u16string() : notes[0];
    if (iconText.empty() && row->aClassId) {
      auto it = icons_.find(row->aClassId[0]);
      if (it != icons_.end()) iconText = it->second;
    }
    // Keeps what follows the first comma: "a,b" gives "b", "b" stays "b", and "a," gives an empty
    // name.
    const size_t comma = iconText.find(u',');
    const std::u16string iconName = comma == std::u16string::npos ? iconText : iconText.substr(comma + 1);
    const std::u16string name = names.empty() ? std::u16string() : names[0];
    if (FAILED(hr = info->setIconName(reinterpret_cast<LPCWSTR>(iconName.c_str())))) return hr;
    if (FAILED(hr = info->setObjectId(&id))) return hr;
    if (FAILED(hr = info->setDisplayName(reinterpret_cast<LPCWSTR>(name.c_str())))) return hr;
    return info->QueryInterface(IID_IUnknown, out.put_void());
  }

  std::mutex lock_;  // held by the binding calls
  qx::ComPtr<IObjectContainer> container_;
  // Kept as IUnknown; objectIdOf asks it for the interface that knows the id.
  qx::ComPtr<IUnknown> bound_;
  std::unordered_map<GUID, std::u16string, GuidHash> icons_;  // class -> its icon text
};

// ---- Recalculation composites ----

enum class Level { Machine, Element, Point };

struct CompositeInterfaces : IFormulaObject, IQXPL_ContainerObject_CalculateInspData, IAgregateableObjectConfig {};

// One implementation for all three levels. SetContainer must come before SetObject, because
// SetObject already collects the members through the container. The list is a snapshot: objects
// added below the bound one later are calculated only after SetObject is called again.
class CComposite : public TUnknownT<TUnknown, CompositeInterfaces> {
 public:
  CComposite(IUnknown* outer, Level level) : TUnknownT(outer), level_(level) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFormulaObject) return ReturnInterface(static_cast<IFormulaObject*>(this), ppv);
    if (riid == IID_IQXPL_ContainerObject_CalculateInspData)
      return ReturnInterface(static_cast<IQXPL_ContainerObject_CalculateInspData*>(this), ppv);
    if (riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // IAgregateableObjectConfig
  HRESULT SetContainer(IObjectContainer* pContainer) override {
    if (!pContainer) return E_INVALIDARG;
    // Released before the new pointer is requested, so a failed call leaves no container, and
    // SetObject and both calculations then refuse to work.
    container_.reset();
    return pContainer->QueryInterface(IID_IObjectContainer, container_.put_void());
  }
  HRESULT SetObject(IUnknownContainerObject* pObject) override {
    if (!pObject) return E_INVALIDARG;
    bound_.reset();
    HRESULT hr = pObject->QueryInterface(IID_IUnknown, bound_.put_void());
    if (FAILED(hr)) return hr;
    if (!container_) return E_INVALIDARG;
    // A new array for each binding; otherwise the members of the former object would be calculated
    // along with the new ones.
    members_.reset();
    if (FAILED(hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, kNodeContexts, IID_IZeltCommon_ObjectRefArray,
                                     members_.put_void())))
      return hr;
    OBJID id{};
    if (FAILED(hr = objectIdOf(bound_.get(), &id))) return hr;
    // A machine model gathers element models and an element model gathers points. A point matches
    // neither condition and has only its own formulas.
    if (level_ == Level::Machine && FAILED(hr = collect(id, CLSID_ElemModelNode, CLSID_CalculateElementParamsDAO)))
      return hr;
    if (level_ == Level::Element && FAILED(hr = collect(id, CLSID_PointNode, CLSID_CalculatePointsParamsDAO)))
      return hr;
    // Must stay last: array order is calculation order, so the object's own formulas run after the
    // levels below it.
    return addFormulas(id);
  }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  // IFormulaObject
  HRESULT Calculate(IUnknown* pInspData, IUnknown* pScriptHost) override {
    return forward<IFormulaObject>([&](IFormulaObject* m) { return m->Calculate(pInspData, pScriptHost); });
  }
  // IQXPL_ContainerObject_CalculateInspData
  HRESULT calculateInspData(IUnknown* pArg) override {
    return forward<IQXPL_ContainerObject_CalculateInspData>(
        [&](IQXPL_ContainerObject_CalculateInspData* m) { return m->calculateInspData(pArg); });
  }

 private:
  template <class I, class F>
  HRESULT forward(F call) {
    if (!container_ || !bound_) return E_ABORT;
    const ULONG n = members_ ? members_->GetCount() : 0;
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<I> m;
      HRESULT hr = members_->getAt(i, QX_UUIDOF(I), m.put_void());
      if (SUCCEEDED(hr)) hr = call(m.get());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // The composites of the objects of that class below the bound object; for points, only those
  // whose nearest element model is the bound one.
  HRESULT collect(const OBJID& id, const CLSID& cls, const CLSID& composite) {
    // The search also returns points of element models nested further down, which is why they are
    // filtered below.
    qx::ObjInfoHolder found;
    HRESULT hr = container_->FindSubChildren(&id, &cls, nullptr, 0, F_OBJINFO_OBJID, found.get());
    if (FAILED(hr)) return hr;
    const DWORD n = found->aObjectId ? found->nCount : 0;
    std::vector<OBJID> listed;
    if (level_ == Level::Machine) {
      if (FAILED(hr = innermostFirst(found->aObjectId, n, listed))) return hr;
    } else {
      // Say E1 holds P1 and E2, and E2 holds P2. Bound to E1, the search finds both points, but
      // the nearest element model of P2 is E2, so only P1 is listed; P2 comes with E2's own
      // composite.
      for (DWORD i = 0; i < n; ++i) {
        const OBJID& child = found->aObjectId[i];
        OBJID owner{};
        if (FAILED(hr = container_->FindSubParent(&child, &CLSID_ElemModelNode, nullptr, &owner))) return hr;
        // Compared with S_OK, not tested with SUCCEEDED: with another success code owner is not
        // taken as found, and the point is left out.
        if (hr == S_OK && std::memcmp(&owner, &id, sizeof(OBJID)) == 0) listed.push_back(child);
      }
    }
    for (const OBJID& child : listed) {
      qx::ComPtr<IObjectInterface> object;
      if (FAILED(hr = container_->OpenObject(&child, nullptr, IID_IObjectInterface, object.put_void(), 0))) return hr;
      qx::ComPtr<IAgregateableObjectConfig> helper;
      // The composite is requested from the opened object. One made with CoCreateInstance would
      // have neither container nor object.
      if (FAILED(hr = object->GetObjectInterface(composite, IID_IAgregateableObjectConfig, helper.put_void())))
        return hr;
      if (FAILED(hr = members_->Add(helper.get()))) return hr;
    }
    return S_OK;
  }

  // The element models in the order they are calculated: each after the element models below it,
  // whose parameters its formulas may read; otherwise in the order found.
  HRESULT innermostFirst(const OBJID* found, DWORD n, std::vector<OBJID>& out) {
    // Example: found is A, B, C, with B below A and C below B. Then inner[3] = {A}, inner[0] =
    // {B}, inner[1] = {C}, and the walk from 3 yields C, B, A.
    std::vector<std::vector<DWORD>> inner(n + 1);  // by the nearest element model above; n: none found
    for (DWORD i = 0; i < n; ++i) {
      OBJID owner{};
      const HRESULT hr = container_->FindSubParent(&found[i], &CLSID_ElemModelNode, nullptr, &owner);
      if (FAILED(hr)) return hr;
      DWORD above = n;
      // An owner that is not in found leaves above at n, so the model counts as outermost. The
      // test j != i keeps a model from being listed under itself, which would make the recursion
      // below endless.
      for (DWORD j = 0; hr == S_OK && j < n && above == n; ++j)
        if (j != i && std::memcmp(&owner, &found[j], sizeof(OBJID)) == 0) above = j;
      inner[above].push_back(i);
    }
    // Writes a model after everything listed under it. The lambda receives itself as an argument
    // because it cannot name itself. Index n is only the starting point and has no model to write.
    auto visit = [&](auto&& self, DWORD i) -> void {
      for (const DWORD k : inner[i]) self(self, k);
      if (i < n) out.push_back(found[i]);
    };
    visit(visit, n);
    return S_OK;
  }

  // The first "Monitoring Formulas" child of the bound object.
  HRESULT addFormulas(const OBJID& id) {
    qx::ObjInfoHolder children;
    HRESULT hr = container_->EnumChildren(&id, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
    if (FAILED(hr)) return hr;
    // Both columns are read side by side, so if either is missing there is nothing to look
    // through.
    const DWORD n = children->aObjectId && children->aClassId ? children->nCount : 0;
    for (DWORD i = 0; i < n; ++i) {
      if (children->aClassId[i] != CLSID_MonitoringFormulas) continue;
      qx::ComPtr<IUnknown> formulas;
      hr = container_->OpenObject(&children->aObjectId[i], nullptr, IID_IUnknown, formulas.put_void(), 0);
      // Returns at the first match, so a second formulas node would not be calculated.
      return FAILED(hr) ? hr : members_->Add(formulas.get());
    }
    // An object without formulas is normal and not an error.
    return S_OK;
  }

  const Level level_;
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IUnknown> bound_;
  // In calculation order: the composites of the level below, then the object's formulas node.
  qx::ComPtr<IZeltCommon_ObjectRefArray> members_;
};

// Gives each level a class whose constructor takes only the outer object, as CreateFrameworkObject
// has no parameter for the level.
template <Level L>
class CCompositeOf final : public CComposite {
 public:
  explicit CCompositeOf(IUnknown* outer = nullptr) : CComposite(outer, L) {}
};

#define FOSUP_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

// Serves both the lookup of a class and its registration in module.cpp. A new class needs a row
// here and a create function declared in fosup.h.
const tagFactoryData kClassTable[] = {
    FOSUP_ROW(CLSID_CalculateMachineParamsDAO, createMachineComposite, u"CalculateMachineParamsDAO"),
    FOSUP_ROW(CLSID_CalculateElementParamsDAO, createElementComposite, u"CalculateElementParamsDAO"),
    FOSUP_ROW(CLSID_CalculatePointsParamsDAO, createPointComposite, u"CalculatePointsParamsDAO"),
    FOSUP_ROW(CLSID_MonitoringFormulasDAO, createFormulasDAO, u"MonitoringFormulasDAO "),
    FOSUP_ROW(CLSID_MonitoringFormulasTreeDAO, createFormulasTreeDAO, u"MonitoringFormulasTreeDAO "),
};
#undef FOSUP_ROW

}  // namespace

HRESULT createMachineComposite(IUnknown* outer, TUnknown** pp) {
  return CreateFrameworkObject<CCompositeOf<Level::Machine>>(outer, pp);
}
HRESULT createElementComposite(IUnknown* outer, TUnknown** pp) {
  return CreateFrameworkObject<CCompositeOf<Level::Element>>(outer, pp);
}
HRESULT createPointComposite(IUnknown* outer, TUnknown** pp) {
  return CreateFrameworkObject<CCompositeOf<Level::Point>>(outer, pp);
}
HRESULT createFormulasTreeDAO(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CFormulasTree>(outer, pp); }

// The span points to a static array and stays valid while the library is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace fosup
