/*
 * Supplies COM objects for formula editing and selector trees that a test can have created, fill
 * and inspect. FormulaEditClasses registers a factory per class, and each factory counts what it
 * makes and can be told to fail. EditStateCore holds the checks and the modified marks behind the
 * properties of edit objects. Strings handed out are task-allocator copies that the caller must
 * free. COM has to be initialised on the thread before FormulaEditClasses is constructed, or its
 * registrations fail.
 */
#include "qx/fakes/formulaedit.h"

#include <cstring>
#include <memory>

namespace qx::fakes {

// The caller owns the copy and releases it with CoTaskMemFree. Null means that the allocation
// failed.
LPWSTR taskCopy(const std::u16string &s) {
  auto *p =
      static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  if (!p)
    return nullptr;
  std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  return p;
}

// The remaining GUID fields stay zero, so ids differ exactly when n or tail differs.
OBJID objidOf(uint32_t n, DWORD tail) {
  OBJID id{};
  id.guid.Data1 = n;
  id.guid.Data2 = 0x5A5A;
  id.offset = tail;
  return id;
}

// ---- EditStateCore ----

HRESULT EditStateCore::putText(EditProp<std::u16string> &p, LPCWSTR s) {
  // A failed check returns before anything is stored, so value and modified stay as they were.
  if (HRESULT hr = check(s); FAILED(hr))
    return hr;
  p.value = s;
  p.modified = true;
  touched();
  return S_OK;
}

HRESULT EditStateCore::getText(const EditProp<std::u16string> &p,
                               LPWSTR *out) const {
  if (HRESULT hr = check(out); FAILED(hr))
    return hr;
  *out = taskCopy(p.value);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The output is cleared before the lookup, so a caller sees null when the property is empty. On
// success it holds its own reference from QueryInterface.
HRESULT EditStateCore::getObject(const EditProp<qx::ComPtr<IUnknown>> &p,
                                 REFIID riid, void **ppv) const {
  if (HRESULT hr = check(ppv); FAILED(hr))
    return hr;
  *ppv = nullptr;
  if (!p.value)
    return E_POINTER;
  return p.value->QueryInterface(riid, ppv);
}

HRESULT EditStateCore::putObject(EditProp<qx::ComPtr<IUnknown>> &p,
                                 IUnknown *o) {
  if (HRESULT hr = check(o); FAILED(hr))
    return hr;
  p.value = qx::ComPtr<IUnknown>(o);
  p.modified = true;
  touched();
  return S_OK;
}

HRESULT EditStateCore::getObjectIdImpl(OBJID *p) const {
  if (HRESULT hr = check(p); FAILED(hr))
    return hr;
  *p = objid;
  return S_OK;
}

HRESULT EditStateCore::setObjectIdImpl(const OBJID *p) {
  if (HRESULT hr = check(p); FAILED(hr))
    return hr;
  // Setting the same id again does not raise sourceChanged, and a raised flag is not lowered here.
  if (std::memcmp(&objid, p, sizeof(OBJID)) != 0)
    sourceChanged = true;
  objid = *p;
  return S_OK;
}

// Skips check(), so the state can be read whatever check() would report.
HRESULT EditStateCore::getEditStateImpl(LONG *p) const {
  if (!p)
    return E_INVALIDARG;
  *p = state;
  return S_OK;
}

HRESULT EditStateCore::setEditStateImpl(LONG s) {
  // Deletion is final through this method. The test precedes the range check, so even an invalid
  // value gives E_ABORT on a deleted object.
  if (state == EDIT_STATE_DELETED)
    return E_ABORT;
  if (s < 0 || s > 3)
    return E_INVALIDARG;
  state = s;
  return S_OK;
}

// ---- FakeUnitTypeGroups ----

HRESULT FakeUnitTypeGroups::GetGroupCount(LONG *p) {
  if (!p)
    return E_INVALIDARG;
  *p = static_cast<LONG>(groups.size());
  return S_OK;
}

// All copies are made in locals first and the outputs are written only on full success, so a
// failure leaves the caller with nothing to free. On success the caller frees the name, both
// arrays and each string in names.
HRESULT FakeUnitTypeGroups::GetGroup(LONG index, LONG *code, LPWSTR *name,
                                     LONG *count, LONG **ids, LPWSTR **names) {
  if (!code || !name || !count || !ids || !names || index < 0 || static_cast<size_t>(index) >= groups.size())
    return E_INVALIDARG;
  const Group &g = groups[index];
  const size_t n = g.units.size();
  LPWSTR gname = taskCopy(g.name);
  // An empty group still gets room for one element, so a null pointer here means lack of memory
  // and not a count of 0.
  auto *aid = static_cast<LONG *>(CoTaskMemAlloc(sizeof(LONG) * (n ? n : 1)));
  auto *anames =
      static_cast<LPWSTR *>(CoTaskMemAlloc(sizeof(LPWSTR) * (n ? n : 1)));
  bool ok = gname && aid && anames;
  for (size_t i = 0; ok && i < n; ++i) {
    aid[i] = g.units[i].id;
    anames[i] = taskCopy(g.units[i].name);
    if (!anames[i]) {
      // Only the strings before i exist at this point. The arrays themselves are freed below,
      // where CoTaskMemFree accepts a null pointer.
      for (size_t j = 0; j < i; ++j)
        CoTaskMemFree(anames[j]);
      ok = false;
    }
  }
  if (!ok) {
    CoTaskMemFree(gname);
    CoTaskMemFree(aid);
    CoTaskMemFree(anames);
    return E_OUTOFMEMORY;
  }
  *code = g.code;
  *name = gname;
  *count = static_cast<LONG>(n);
  *ids = aid;
  *names = anames;
  return S_OK;
}

HRESULT FakeUnitTypeGroups::GetUnitTypeName(LONG unit, LPWSTR *name) {
  if (!name)
    return E_INVALIDARG;
  // Unit ids are searched across the groups in order, so the first match wins if an id occurs
  // twice.
  for (const Group &g : groups)
    for (const Unit &u : g.units)
      if (u.id == unit) {
        *name = taskCopy(u.name);
        return *name ? S_OK : E_OUTOFMEMORY;
      }
  return E_FAIL;
}

HRESULT FakeUnitTypeGroups::AddGroup(LONG code, LPCWSTR name) {
  if (!name)
    return E_INVALIDARG;
  // Codes are not compared with existing ones. With a duplicate code, AddUnitType() adds to the
  // first such group.
  groups.push_back({code, name, {}});
  return S_OK;
}

HRESULT FakeUnitTypeGroups::AddUnitType(LONG group, LONG unit, LPCWSTR name) {
  if (!name)
    return E_INVALIDARG;
  for (Group &g : groups)
    if (g.code == group) {
      g.units.push_back({unit, name});
      return S_OK;
    }
  return E_FAIL;
}

// ---- FakeSelectorInfo ----

namespace {
// Null is refused and leaves the field alone, while an empty string is a valid value.
HRESULT setText(std::u16string &field, LPCWSTR s) {
  if (!s)
    return E_INVALIDARG;
  field = s;
  return S_OK;
}
HRESULT getTextOut(const std::u16string &field, LPWSTR *p) {
  if (!p)
    return E_INVALIDARG;
  *p = taskCopy(field);
  return *p ? S_OK : E_OUTOFMEMORY;
}
} // namespace

HRESULT FakeSelectorInfo::setObjectId(const OBJID *p) {
  if (!p)
    return E_INVALIDARG;
  objid = *p;
  return S_OK;
}
HRESULT FakeSelectorInfo::getObjectId(OBJID *p) {
  if (!p)
    return E_INVALIDARG;
  *p = objid;
  return S_OK;
}
HRESULT FakeSelectorInfo::setExtraText(LPCWSTR s) { return setText(extra, s); }
HRESULT FakeSelectorInfo::getExtraText(LPWSTR *p) {
  return getTextOut(extra, p);
}
HRESULT FakeSelectorInfo::setDisplayName(LPCWSTR s) { return setText(name, s); }
HRESULT FakeSelectorInfo::getDisplayName(LPWSTR *p) {
  return getTextOut(name, p);
}
HRESULT FakeSelectorInfo::setIconName(LPCWSTR s) { return setText(icon, s); }
HRESULT FakeSelectorInfo::getIconName(LPWSTR *p) { return getTextOut(icon, p); }
HRESULT FakeSelectorInfo::setExtraObject(IUnknown *p) {
  if (!p)
    return E_INVALIDARG;
  extraObject = qx::ComPtr<IUnknown>(p);
  return S_OK;
}
HRESULT FakeSelectorInfo::getExtraObject(IUnknown **pp) {
  if (!pp)
    return E_INVALIDARG;
  *pp = nullptr;
  // An object that was never set gives E_POINTER, which tells it apart from the E_INVALIDARG for a
  // bad argument.
  if (!extraObject)
    return E_POINTER;
  return extraObject->QueryInterface(IID_IUnknown,
                                     reinterpret_cast<void **>(pp));
}

// ---- FakeSelectorNode ----

HRESULT FakeSelectorNode::getCount(ULONG *p) {
  if (!p)
    return E_INVALIDARG;
  *p = static_cast<ULONG>(children.size());
  return S_OK;
}
HRESULT FakeSelectorNode::getAt(ULONG i, REFIID riid, void **ppv) {
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  // With no children E_POINTER is returned for any index; E_INVALIDARG for an index means that
  // there are children but i is past the last.
  if (children.empty())
    return E_POINTER;
  return i < children.size() ? children[i]->QueryInterface(riid, ppv)
                             : E_INVALIDARG;
}
HRESULT FakeSelectorNode::getParent(REFIID riid, void **ppv) {
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  return parent ? parent->QueryInterface(riid, ppv) : E_POINTER;
}
HRESULT FakeSelectorNode::createChild(ISelectorTreeNode **pp) {
  if (!pp)
    return E_INVALIDARG;
  auto child = qx::makeObject<FakeSelectorNode>();
  child->parent = this;
  // The list keeps one reference to the child and QueryInterface gives the caller another, so the
  // child outlives the local pointer.
  children.push_back(child);
  return child->QueryInterface(IID_ISelectorTreeNode,
                               reinterpret_cast<void **>(pp));
}
HRESULT FakeSelectorNode::removeAt(ULONG i) {
  // An empty node gives E_POINTER before the index is looked at, as in getAt().
  if (children.empty())
    return E_POINTER;
  if (i >= children.size())
    return E_INVALIDARG;
  children.erase(children.begin() + i);
  return S_OK;
}
HRESULT FakeSelectorNode::removeAll() {
  if (children.empty())
    return E_POINTER;
  children.clear();
  return S_OK;
}
HRESULT FakeSelectorNode::getNodeData(REFIID riid, void **ppv) {
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  return data ? data->QueryInterface(riid, ppv) : E_POINTER;
}
HRESULT FakeSelectorNode::setNodeData(IUnknown *p) {
  if (!p)
    return E_INVALIDARG;
  data = qx::ComPtr<IUnknown>(p);
  return S_OK;
}
HRESULT FakeSelectorNode::getAllowSelect(LONG *p) {
  if (!p)
    return E_INVALIDARG;
  *p = allow;
  return S_OK;
}
HRESULT FakeSelectorNode::setAllowSelect(LONG v) {
  allow = v;
  // Records each call in order, also when the value is unchanged, so a test can check what the
  // node was told.
  told.push_back(v);
  return S_OK;
}

// Builds a child with its info in one step, for setting up trees. The returned pointer is
// borrowed: children owns the node, so it is valid only while the child stays in the list or is
// referenced elsewhere.
FakeSelectorNode *FakeSelectorNode::add(const OBJID &id,
                                        const std::u16string &name,
                                        const std::u16string &icon) {
  auto child = qx::makeObject<FakeSelectorNode>();
  child->parent = this;
  auto i = qx::makeObject<FakeSelectorInfo>();
  i->objid = id;
  i->name = name;
  i->icon = icon;
  child->data =
      qx::ComPtr<IUnknown>(static_cast<ISelectorObjectInfo *>(i.get()));
  children.push_back(child);
  return child.get();
}

// The query proves only the interface, and the cast then relies on the data being a
// FakeSelectorInfo, as add() makes it. Don't call this on a node given another implementation
// through setNodeData().
FakeSelectorInfo *FakeSelectorNode::info() const {
  if (!data)
    return nullptr;
  qx::ComPtr<ISelectorObjectInfo> i;
  if (FAILED(data->QueryInterface(IID_ISelectorObjectInfo, i.put_void())))
    return nullptr;
  return static_cast<FakeSelectorInfo *>(i.get()); // data keeps it alive
}

// ---- FormulaEditClasses ----

struct FormulaEditClasses::State {
  // Creations still to be refused, by class; CreateInstance() counts it down.
  std::map<GUID, int> failures;
  std::map<GUID, int> made;
};

namespace {

template <class T, class I>
class EditFactory final
    : public qx::ComObject<EditFactory<T, I>, IClassFactory> {
public:
  EditFactory(const CLSID &clsid, FormulaEditClasses::State *state)
      : clsid_(clsid), state_(state) {}
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // A class without an entry gets 0 here and is created normally. After failNext(clsid, 2) two
    // calls return E_OUTOFMEMORY and the third succeeds.
    int &left = state_->failures[clsid_];
    if (left > 0) {
      --left;
      return E_OUTOFMEMORY;
    }
    // Counted before the interface query, so asking for an unsupported interface still counts as
    // made; a forced failure does not.
    ++state_->made[clsid_];
    auto o = qx::makeObject<T>();
    // The local pointer drops its reference on return, so the object lives on only if this query
    // gave the caller one.
    return static_cast<I *>(o.get())->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

private:
  CLSID clsid_;
  FormulaEditClasses::State *state_;
};

} // namespace

FormulaEditClasses::FormulaEditClasses() : state_(new State) {
  // The factory passed in is a temporary that lasts until the call ends; COM takes its own
  // reference when it registers it. Only cookies of successful registrations are kept for the
  // destructor to revoke.
  auto reg = [this](REFCLSID clsid, IUnknown *factory) {
    DWORD cookie = 0;
    if (SUCCEEDED(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie)))
      cookies_.push_back(cookie);
  };
  const CLSID &p = CLSID_CFormulaObject_EditParam_Impl;
  const CLSID &v = CLSID_CFormulaObject_EditVariable_Impl;
  const CLSID &a = CLSID_CFormulaObject_AbsLevelRegion_Impl;
  const CLSID &d = CLSID_CFormulaObject_AbsDiffRegion_Impl;
  const CLSID &r = CLSID_CFormulaObject_RelDiffRegion_Impl;
  const CLSID &u = CLSID_CFormulaObject_UnitTypeGroups_Impl;
  const CLSID &n = CLSID_CSelectorTreeNode_Impl;
  const CLSID &i = CLSID_CSelectorObjectInfo_Impl;
  reg(p, qx::makeObject<EditFactory<FakeEditParam, IFormulaObjectsEdit_Param>>(
             p, state_)
             .get());
  reg(v,
      qx::makeObject<
          EditFactory<FakeEditVariable, IFormulaObjectsEdit_Variable>>(v, state_)
          .get());
  reg(a, qx::makeObject<
             EditFactory<FakeAbsLevelRegion, IFormulaObjectsEdit_AbsLevelRegion>>(
             a, state_)
             .get());
  reg(d, qx::makeObject<
             EditFactory<FakeAbsDiffRegion, IFormulaObjectsEdit_AbsDiffRegion>>(
             d, state_)
             .get());
  reg(r, qx::makeObject<
             EditFactory<FakeRelDiffRegion, IFormulaObjectsEdit_RelDiffRegion>>(
             r, state_)
             .get());
  reg(u,
      qx::makeObject<
          EditFactory<FakeUnitTypeGroups, IFormulaObjectsEdit_UnitTypeGroups>>(
          u, state_)
          .get());
  reg(n, qx::makeObject<EditFactory<FakeSelectorNode, ISelectorTreeNode>>(
             n, state_)
             .get());
  reg(i, qx::makeObject<EditFactory<FakeSelectorInfo, ISelectorObjectInfo>>(
             i, state_)
             .get());
}

FormulaEditClasses::~FormulaEditClasses() {
  // Revoking comes before the delete because the registered factories point into state_.
  for (DWORD c : cookies_)
    CoRevokeClassObject(c);
  delete state_;
}

void FormulaEditClasses::failNext(REFCLSID clsid, int times) {
  // Replaces the remaining count instead of adding to it, so 0 cancels failures still pending.
  state_->failures[clsid] = times;
}

int FormulaEditClasses::made(REFCLSID clsid) const {
  // Uses find() so that asking about a class that was never created adds no entry and gives 0.
  auto it = state_->made.find(clsid);
  return it == state_->made.end() ? 0 : it->second;
}

} // namespace qx::fakes
