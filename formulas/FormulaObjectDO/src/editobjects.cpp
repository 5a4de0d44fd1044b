// The editable form of a calculated object (parameter, its three regions and its variables) and
// the unit type groups, each marshalled by value through its field table (CMarshalMBVT).
//
// Edit state: 3 (unchanged) for a new object, with an invalid ObjectId. *Locked*: in state 2
// every property method answers E_ABORT and changes nothing (a null out pointer is tested first,
// E_INVALIDARG). *Touches*: state 3 becomes 1 and the property's modified flag is set.
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "fodo.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"

namespace fodo {
namespace {

using Bstr = qx::Bstr;

// Copies the text into a new CoTaskMemAlloc block that the caller must release with CoTaskMemFree.
// The length comes from the view, not from a search for a terminator, so one extra character is
// allocated and set to 0: a three-character text takes four. *out is written only on success.
HRESULT taskCopy(const Bstr& s, LPWSTR* out) {
  const std::u16string_view v = s.view();
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((v.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes. The result is then just the terminator.
  if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(OLECHAR));
  p[v.size()] = 0;
  *out = p;
  return S_OK;
}

// Each class inherits IUnknown through several interface bases, and this one set of overrides
// serves all of them. Forwarding to m_pUnkOuter gives every interface of the object the same
// identity and reference count, also when the object is aggregated. The object's own interfaces
// are answered in NondelegatingQueryInterface.
#define FODO_IUNKNOWN                                                                              \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }                                        \
  ULONG Release() override { return m_pUnkOuter->Release(); }

// The identity and edit state every editable object keeps, and IFormulaObjectsEdit_Object.
template <class Derived>
class EditObject : public TUnknown, public IFormulaObjectsEdit_Object, public CMarshalMBVT<Derived> {
 public:
  explicit EditObject(IUnknown* outer) : TUnknown(outer) {}

  HRESULT GetObjectId(OBJID* p) override { return p ? (*p = id_, S_OK) : E_INVALIDARG; }
  // The identity is not subject to locked(): in state 2 the new id is still stored and
  // objectModified_ set, while the state stays 2, because only the unchanged state is promoted.
  HRESULT SetObjectId(OBJID id) override {
    id_ = id;
    if (state_ == EDIT_STATE_UNCHANGED) state_ = EDIT_STATE_MODIFIED;
    objectModified_ = 1;
    return S_OK;
  }
  HRESULT GetState(LONG* p) override { return p ? (*p = state_, S_OK) : E_INVALIDARG; }
  // Stores the state as given and leaves the modified flags alone. Setting 2 is what makes the
  // property methods refuse, and setting another value opens them again with their values intact.
  HRESULT SetState(LONG s) override { return state_ = s, S_OK; }

 protected:
  HRESULT locked() const { return state_ == EDIT_STATE_DELETED ? E_ABORT : S_OK; }
  // Only the unchanged state moves to modified; any other state is kept, so an edit cannot
  // overwrite a state the caller has set. Callers check locked() first, since this method does
  // not.
  void touch(LONG& flag) {
    if (state_ == EDIT_STATE_UNCHANGED) state_ = EDIT_STATE_MODIFIED;
    flag = 1;
  }
  // Serves plain values and modified flags alike, so the Get...Modified methods are refused in
  // state 2 just as the values are. On failure *p is left as it was.
  template <class T>
  HRESULT out(T* p, const T& v) const {
    if (!p) return E_INVALIDARG;
    if (state_ == EDIT_STATE_DELETED) return E_ABORT;
    *p = v;
    return S_OK;
  }
  // Clears this one flag only. The state does not go back to unchanged, even when the last set
  // flag is cleared; that takes a SetState call.
  HRESULT resetFlag(LONG& flag) {
    if (HRESULT hr = locked(); FAILED(hr)) return hr;
    flag = 0;
    return S_OK;
  }
  // Hands out a copy, so the caller owns the string and later edits do not affect it.
  HRESULT getText(const Bstr& s, LPWSTR* pp) const {
    if (!pp) return E_INVALIDARG;
    if (HRESULT hr = locked(); FAILED(hr)) return hr;
    return taskCopy(s, pp);
  }
  HRESULT setText(Bstr& s, LONG& flag, LPCWSTR p) {
    if (!p) return E_INVALIDARG;
    if (HRESULT hr = locked(); FAILED(hr)) return hr;
    // The new text is built in a local first, so when memory runs out the old text, the flag and
    // the state are all unchanged.
    Bstr fresh(p);
    if (!fresh) return E_OUTOFMEMORY;
    s = std::move(fresh);
    touch(flag);
    return S_OK;
  }
  // The new value is not compared with the old one, so storing an equal value also counts as an
  // edit.
  template <class T>
  HRESULT setValue(T& field, LONG& flag, T v) {
    if (HRESULT hr = locked(); FAILED(hr)) return hr;
    field = v;
    touch(flag);
    return S_OK;
  }
  // Puts the id and the state at the head of a class's field table. objectModified_ is not among
  // them; CEditVariable, which exposes that flag, adds it itself.
  void addStateMembers(typename CMarshalMBVT<Derived>::Members& m) {
    m.push_back(std::make_unique<CMarshalHelperRecordT<OBJID>>(id_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(state_));
  }

  OBJID id_ = INVALID_OBJID;
  LONG state_ = EDIT_STATE_UNCHANGED;
  // Set by SetObjectId alone. Property edits go to the flags of the derived classes instead.
  LONG objectModified_ = 0;
};

// T is deduced from the field, so the helper type follows the field's declaration: changing a
// field's type also changes how it is marshalled.
template <class T, class M>
void addValue(M& m, T& v) {
  m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<T>>(v));
}

// ---- Regions: values with a present mask ----

template <class Derived, size_t N>
class RegionObject : public EditObject<Derived> {
 public:
  using EditObject<Derived>::EditObject;

 protected:
  // A value that was never set, or was cleared, is reported as E_POINTER and not as zero, so
  // callers can tell a level of 0 from no level. The copy is bitwise, so T must not be larger than
  // the 32-bit slot.
  template <class T>
  HRESULT getLevel(size_t i, T* p) {
    if (!p) return E_INVALIDARG;
    if (HRESULT hr = this->locked(); FAILED(hr)) return hr;
    if (!(mask_ & (1u << i))) return E_POINTER;
    std::memcpy(p, &values_[i], sizeof(T));
    return S_OK;
  }
  // Stores the bits and marks the value present. For index 2, for example, mask_ gains the bit 4,
  // and modified_[2] is set.
  template <class T>
  HRESULT setLevel(size_t i, T v) {
    if (HRESULT hr = this->locked(); FAILED(hr)) return hr;
    std::memcpy(&values_[i], &v, sizeof(T));
    mask_ |= (1u << i);
    this->touch(modified_[i]);
    return S_OK;
  }
  // Removal counts as an edit: the getter then answers E_POINTER while the modified flag reads 1.
  // With mask_ at 5 (values 0 and 2 present), clearing index 0 leaves 4. The old bits remain in
  // values_ but cannot be read through the getter.
  HRESULT clearLevel(size_t i) {
    if (HRESULT hr = this->locked(); FAILED(hr)) return hr;
    mask_ &= ~(1u << i);
    this->touch(modified_[i]);
    return S_OK;
  }
  // The table holds id, state, N values, N flags and the mask: 11 entries for four values, 7 for
  // two. The mask has to travel too, since without it the receiver could not tell absent values
  // from zeros.
  template <class M>
  void addRegionMembers(M& m) {
    this->addStateMembers(m);
    for (auto& v : values_) addValue(m, v);
    for (auto& f : modified_) addValue(m, f);
    addValue(m, mask_);
  }

  uint32_t values_[N] = {};  // floats and day counts, as their 32 bits
  LONG modified_[N] = {};
  // Bit i says whether values_[i] is present. It starts at 0, so a new region has no values
  // although the slots hold zeros.
  uint32_t mask_ = 0;
};

// The index i ties together the value slot, the modified flag and the mask bit of one property, so
// it must be unique within a class and below its N.
#define FODO_REGION_VALUE(Name, T, i)                                                          \
  HRESULT Get##Name(T* p) override { return getLevel(i, p); }                                  \
  HRESULT Set##Name(T v) override { return setLevel(i, v); }                                   \
  HRESULT Get##Name##Modified(LONG* p) override { return out(p, modified_[i]); }               \
  HRESULT Reset##Name##Modified() override { return resetFlag(modified_[i]); }                 \
  HRESULT Clear##Name() override { return clearLevel(i); }

class CAbsLevelRegion final : public RegionObject<CAbsLevelRegion, 4>, public IFormulaObjectsEdit_AbsLevelRegion {
 public:
  using RegionObject::RegionObject;
  FODO_IUNKNOWN
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Each static_cast selects the base whose vtable matches the requested interface; returning a
    // plain this would give callers the wrong one. Whatever is not listed, IUnknown included, goes
    // to TUnknown.
    if (riid == IID_IFormulaObjectsEdit_AbsLevelRegion)
      return ReturnInterface(static_cast<IFormulaObjectsEdit_AbsLevelRegion*>(this), ppv);
    if (riid == IID_IFormulaObjectsEdit_Object) return ReturnInterface(static_cast<IFormulaObjectsEdit_Object*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  FODO_REGION_VALUE(HighAlarmLevel, FLOAT, 0)
  FODO_REGION_VALUE(LowAlarmLevel, FLOAT, 1)
  FODO_REGION_VALUE(HighWarningLevel, FLOAT, 2)
  FODO_REGION_VALUE(LowWarningLevel, FLOAT, 3)

  static const CLSID& marshalClassId() { return CLSID_CFormulaObject_AbsLevelRegion_Impl; }
  void buildMarshalMembers(Members& m) { addRegionMembers(m); }
};

// One implementation for both difference regions, which differ only in class id and interface. The
// base depends on the template parameters, so unqualified names are not looked up in it; the
// using-declarations make them visible to the method macros.
template <const CLSID* Clsid, class Itf>
class CDiffRegion final : public RegionObject<CDiffRegion<Clsid, Itf>, 2>, public Itf {
  using Base = RegionObject<CDiffRegion<Clsid, Itf>, 2>;
  using Base::getLevel;
  using Base::setLevel;
  using Base::clearLevel;
  using Base::out;
  using Base::resetFlag;
  using Base::modified_;
  using Base::m_pUnkOuter;

 public:
  using Base::Base;
  FODO_IUNKNOWN
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The interface is a template parameter, so its IID is taken from the type and not from a
    // named constant.
    if (riid == QX_UUIDOF(Itf)) return TUnknown::ReturnInterface(static_cast<Itf*>(this), ppv);
    if (riid == IID_IFormulaObjectsEdit_Object)
      return TUnknown::ReturnInterface(static_cast<IFormulaObjectsEdit_Object*>(this), ppv);
    if (riid == IID_IMarshal) return TUnknown::ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  FODO_REGION_VALUE(ChangeLevel, FLOAT, 0)
  FODO_REGION_VALUE(Days, LONG, 1)

  static const CLSID& marshalClassId() { return *Clsid; }
  void buildMarshalMembers(typename Base::Members& m) { this->addRegionMembers(m); }
};
using CAbsDiffRegion = CDiffRegion<&CLSID_CFormulaObject_AbsDiffRegion_Impl, IFormulaObjectsEdit_AbsDiffRegion>;
using CRelDiffRegion = CDiffRegion<&CLSID_CFormulaObject_RelDiffRegion_Impl, IFormulaObjectsEdit_RelDiffRegion>;

// ---- The parameter ----

#define FODO_TEXT(Name, field, i)                                                              \
  HRESULT Set##Name(LPCWSTR p) override { return setText(field, modified_[i], p); }            \
  HRESULT Get##Name(LPWSTR* pp) override { return getText(field, pp); }                        \
  HRESULT Get##Name##Modified(LONG* p) override { return out(p, modified_[i]); }               \
  HRESULT Reset##Name##Modified() override { return resetFlag(modified_[i]); }

#define FODO_VALUE(Name, field, i)                                                             \
  HRESULT Get##Name(LONG* p) override { return out(p, field); }                                \
  HRESULT Set##Name(LONG v) override { return setValue(field, modified_[i], v); }              \
  HRESULT Get##Name##Modified(LONG* p) override { return out(p, modified_[i]); }               \
  HRESULT Reset##Name##Modified() override { return resetFlag(modified_[i]); }

// The flag records that the held object was replaced. Edits made inside that object through its
// own interface change its own state and flags, not the parameter's.
#define FODO_OBJECT(Name, field, i)                                                            \
  HRESULT Get##Name(REFIID riid, void** ppv) override { return getObject(field, riid, ppv); }  \
  HRESULT Set##Name(IUnknown* p) override { return setObject(field, modified_[i], p); }        \
  HRESULT Get##Name##Modified(LONG* p) override { return out(p, modified_[i]); }               \
  HRESULT Reset##Name##Modified() override { return resetFlag(modified_[i]); }

class CEditParam final : public EditObject<CEditParam>, public IFormulaObjectsEdit_Param {
 public:
  using EditObject::EditObject;
  FODO_IUNKNOWN
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFormulaObjectsEdit_Param) return ReturnInterface(static_cast<IFormulaObjectsEdit_Param*>(this), ppv);
    if (riid == IID_IFormulaObjectsEdit_Object) return ReturnInterface(static_cast<IFormulaObjectsEdit_Object*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  // Drops the references to the regions and variables while this object is still intact, then lets
  // the base finish.
  void FinalRelease() override {
    absLevel_.reset();
    absDiff_.reset();
    relDiff_.reset();
    variables_.reset();
    TUnknown::FinalRelease();
  }

  FODO_TEXT(Name, name_, 0)
  FODO_VALUE(Unit, unit_, 1)
  FODO_TEXT(Formula, formula_, 2)
  FODO_OBJECT(AbsLevelRegion, absLevel_, 3)
  FODO_OBJECT(AbsDiffRegion, absDiff_, 4)
  FODO_OBJECT(RelDiffRegion, relDiff_, 5)
  FODO_OBJECT(Variables, variables_, 6)
  FODO_TEXT(Comment, comment_, 7)
  FODO_TEXT(DisplayName, displayName_, 8)

  static const CLSID& marshalClassId() { return CLSID_CFormulaObject_EditParam_Impl; }
  // The table has 20 entries: id and state, nine properties, nine flags. The flags are included so
  // that the receiving side still knows which properties were edited.
  void buildMarshalMembers(Members& m) {
    addStateMembers(m);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(name_));
    addValue(m, unit_);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(formula_));
    // std::addressof yields the address of the smart pointer itself, whatever its operator& may
    // do.
    for (qx::ComPtr<IUnknown>* p : {std::addressof(absLevel_), std::addressof(absDiff_), std::addressof(relDiff_),
                                    std::addressof(variables_)})
      m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(*p, IID_IUnknown));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(comment_));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(displayName_));
    for (auto& f : modified_) addValue(m, f);
  }

 private:
  // Unlike the plain getters, this one clears the out pointer before the state check, so it is
  // null on the later failures too. A field that was never set gives E_POINTER; otherwise the held
  // object decides which interfaces it offers.
  HRESULT getObject(const qx::ComPtr<IUnknown>& field, REFIID riid, void** ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (HRESULT hr = locked(); FAILED(hr)) return hr;
    return field ? field->QueryInterface(riid, ppv) : E_POINTER;
  }
  // Null is refused, so a held object can be replaced through this method but not removed.
  HRESULT setObject(qx::ComPtr<IUnknown>& field, LONG& flag, IUnknown* p) {
    if (!p) return E_INVALIDARG;
    if (HRESULT hr = locked(); FAILED(hr)) return hr;
    qx::ComPtr<IUnknown> unk;
    // Asking for IUnknown stores the object's COM identity, whichever interface the caller passed.
    // The local pointer keeps the old field in place if the query fails.
    if (HRESULT hr = p->QueryInterface(IID_IUnknown, unk.put_void()); FAILED(hr)) return hr;
    field = std::move(unk);
    touch(flag);
    return S_OK;
  }

  Bstr name_;
  LONG unit_ = 0;
  Bstr formula_;
  qx::ComPtr<IUnknown> absLevel_, absDiff_, relDiff_, variables_;
  Bstr comment_, displayName_;
  // Indexed by the numbers given in the property macros above, 0 for the name to 8 for the display
  // name.
  LONG modified_[9] = {};
};

// ---- The editable variable ----

class CEditVariable final : public EditObject<CEditVariable>, public IFormulaObjectsEdit_Variable {
 public:
  using EditObject::EditObject;
  FODO_IUNKNOWN
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFormulaObjectsEdit_Variable)
      return ReturnInterface(static_cast<IFormulaObjectsEdit_Variable*>(this), ppv);
    if (riid == IID_IFormulaObjectsEdit_Object) return ReturnInterface(static_cast<IFormulaObjectsEdit_Object*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // The flag that SetObjectId sets. It follows the lock like a property, although setting the id
  // itself does not.
  HRESULT GetObjectModified(LONG* p) override { return out(p, objectModified_); }
  HRESULT ResetObjectModified() override { return resetFlag(objectModified_); }
  // The properties use flags 0 to 6 without gaps. Type (3) and Dimension (4) are written out by
  // hand but behave as FODO_VALUE does.
  FODO_TEXT(Name, name_, 0)
  FODO_VALUE(Number, number_, 1)
  FODO_TEXT(Comment, comment_, 2)
  HRESULT SetType(LONG v) override { return setValue(type_, modified_[3], v); }
  HRESULT GetType(LONG* p) override { return out(p, type_); }
  HRESULT GetTypeModified(LONG* p) override { return out(p, modified_[3]); }
  HRESULT ResetTypeModified() override { return resetFlag(modified_[3]); }
  HRESULT SetDimension(LONG v) override { return setValue(dimension_, modified_[4], v); }
  HRESULT GetDimension(LONG* p) override { return out(p, dimension_); }
  HRESULT GetDimensionModified(LONG* p) override { return out(p, modified_[4]); }
  HRESULT ResetDimensionModified() override { return resetFlag(modified_[4]); }
  FODO_TEXT(SourcePath, sourcePath_, 5)
  FODO_TEXT(SourceName, sourceName_, 6)

  static const CLSID& marshalClassId() { return CLSID_CFormulaObject_EditVariable_Impl; }
  // The table has 17 entries: id, state and the object flag, then seven properties and their seven
  // flags.
  void buildMarshalMembers(Members& m) {
    addStateMembers(m);
    addValue(m, objectModified_);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(name_));
    addValue(m, number_);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(comment_));
    addValue(m, type_);
    addValue(m, dimension_);
    m.push_back(std::make_unique<CMarshalHelperBStrT>(sourcePath_));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(sourceName_));
    for (auto& f : modified_) addValue(m, f);
  }

 private:
  Bstr name_;
  LONG number_ = 0;
  Bstr comment_;
  LONG type_ = 0, dimension_ = 0;
  Bstr sourcePath_, sourceName_;
  LONG modified_[7] = {};
};

// ---- Unit type groups ----

class CUnitTypeGroups final : public TUnknown,
                              public IFormulaObjectsEdit_UnitTypeGroups,
                              public CMarshalMBVT<CUnitTypeGroups> {
 public:
  explicit CUnitTypeGroups(IUnknown* outer) : TUnknown(outer) {}
  FODO_IUNKNOWN
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFormulaObjectsEdit_UnitTypeGroups)
      return ReturnInterface(static_cast<IFormulaObjectsEdit_UnitTypeGroups*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // A known id is refused and the existing group stays as it is. A null name is allowed and stored
  // as a null string, while a given name that cannot be copied fails before anything has changed.
  HRESULT AddGroup(LONG id, LPCWSTR name) override {
    if (names_.count(id)) return E_INVALIDARG;
    try {
      Bstr n(name);
      if (name && !n) return E_FAIL;
      // Reserving the slot first means that push_back at the end cannot throw, so an id never
      // enters the list without its name and unit set.
      ids_.reserve(ids_.size() + 1);
      units_.try_emplace(id);
      names_.insert_or_assign(id, std::move(n));
      ids_.push_back(id);
    } catch (const std::bad_alloc&) {
      // Undoes a half-made group. Erasing by id is correct here because the id was new on entry,
      // and it does nothing for an entry that was not yet made.
      units_.erase(id);
      names_.erase(id);
      return E_FAIL;
    }
    return S_OK;
  }
  // Names are compared exactly.
  HRESULT AddUnitType(LONG group, LONG unit, LPCWSTR name) override {
    // A unit has one name across all groups. If unit 7 is known as "bar", adding it to a second
    // group as "bar" succeeds, and as "psi" it fails with E_INVALIDARG.
    const std::u16string_view given = name ? std::u16string_view(name) : std::u16string_view();
    auto known = unitNames_.find(unit);
    // A null name and an empty one give equal views, so the second test compares whether each is
    // null. Offering null for a unit stored with an empty name is therefore refused.
    if (known != unitNames_.end() && (known->second.view() != given || !known->second != !name)) return E_INVALIDARG;
    auto set = units_.find(group);
    // Checked before the name is stored, so a call with an unknown group leaves no trace in
    // unitNames_.
    if (set == units_.end()) return E_FAIL;
    try {
      if (known == unitNames_.end()) {
        Bstr n(name);
        if (name && !n) return E_OUTOFMEMORY;
        unitNames_.emplace(unit, std::move(n));
      }
      // The name is recorded before the membership, because GetGroup needs a name for every unit
      // in the set. Adding a unit twice to a group changes nothing and still returns S_OK.
      set->second.emplace(unit, uint8_t{1});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT GetGroupCount(LONG* p) override { return p ? (*p = static_cast<LONG>(ids_.size()), S_OK) : E_INVALIDARG; }
  // Groups are numbered in the order they were added, while the units within one come in ascending
  // id order from the map. On success the caller owns the group name, both arrays and each string
  // in names, all to be released with CoTaskMemFree.
  HRESULT GetGroup(LONG index, LONG* id, LPWSTR* name, LONG* count, LONG** ids, LPWSTR** names) override {
    if (!id || !name || !count || !ids || !names || index < 0 || static_cast<size_t>(index) >= ids_.size())
      return E_INVALIDARG;
    const LONG gid = ids_[static_cast<size_t>(index)];
    auto gname = names_.find(gid);
    auto set = units_.find(gid);
    if (gname == names_.end() || set == units_.end()) return E_FAIL;
    const size_t n = set->second.size();
    LPWSTR nameCopy = nullptr;
    // At least one element is requested even for an empty group, so the caller gets real blocks to
    // free and a null pointer here means that memory ran out.
    auto* idArray = static_cast<LONG*>(CoTaskMemAlloc(sizeof(LONG) * (n ? n : 1)));
    auto* nameArray = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * (n ? n : 1)));
    HRESULT hr = idArray && nameArray ? taskCopy(gname->second, &nameCopy) : E_OUTOFMEMORY;
    // Counts the names copied so far. A break skips the increment, so if the third of three copies
    // fails, made is 2 and the cleanup frees entries 0 and 1, leaving the unset third alone.
    size_t made = 0;
    for (auto it = set->second.begin(); SUCCEEDED(hr) && it != set->second.end(); ++it, ++made) {
      auto un = unitNames_.find(it->first);
      // AddUnitType does not produce a unit without a name, but unmarshaled data can contain one,
      // since validateUnmarshaled compares only the groups.
      if (un == unitNames_.end()) {
        hr = E_FAIL;
        break;
      }
      idArray[made] = it->first;
      if (FAILED(hr = taskCopy(un->second, &nameArray[made]))) break;
    }
    // The out parameters are still untouched at this point, so the caller has nothing to free
    // after a failure. CoTaskMemFree accepts null, which covers allocations that did not succeed.
    if (FAILED(hr)) {
      for (size_t i = 0; i < made; ++i) CoTaskMemFree(nameArray[i]);
      CoTaskMemFree(nameCopy);
      CoTaskMemFree(idArray);
      CoTaskMemFree(nameArray);
      return hr;
    }
    *id = gid;
    *name = nameCopy;
    *count = static_cast<LONG>(n);
    *ids = idArray;
    *names = nameArray;
    return S_OK;
  }
  // Looks the unit up across all groups; an unknown unit gives E_FAIL. The caller frees the
  // returned copy.
  HRESULT GetUnitTypeName(LONG unit, LPWSTR* pp) override {
    if (!pp) return E_INVALIDARG;
    auto it = unitNames_.find(unit);
    return it == unitNames_.end() ? E_FAIL : taskCopy(it->second, pp);
  }

  static const CLSID& marshalClassId() { return CLSID_CFormulaObject_UnitTypeGroups_Impl; }
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperRecordVectorT<std::vector<LONG>>>(ids_));
    m.push_back(std::make_unique<CMarshalHelperMapT<std::map<LONG, Bstr>>>(names_));
    m.push_back(std::make_unique<CMarshalHelperMapT<std::map<LONG, Bstr>>>(unitNames_));
    m.push_back(std::make_unique<CMarshalHelperMapT<std::map<LONG, std::map<LONG, uint8_t>>>>(units_));
  }
  // The list names each group once, and every group has its name and its unit set.
  HRESULT validateUnmarshaled() {
    // Counts how often each id is listed. The first visit reads 0 and goes on; a second one reads
    // 1 and rejects the data.
    std::map<LONG, int> seen;
    for (LONG id : ids_)
      if (seen[id]++ || !names_.count(id) || !units_.count(id)) return RPC_E_INVALID_DATA;
    // Every listed id is known to be in both maps by now, so equal sizes prove that the maps hold
    // no further groups. With ids 1 and 2 listed but names for 1, 2 and 3, the sizes 2 and 3
    // differ and the data is rejected.
    return seen.size() == names_.size() && seen.size() == units_.size() ? S_OK : RPC_E_INVALID_DATA;
  }

 private:
  // Keeps the order in which groups were added, which the maps, sorted by id, would lose.
  std::vector<LONG> ids_;
  std::map<LONG, Bstr> names_;
  // Keyed by unit and not by group, which is why a unit's name is the same everywhere.
  std::map<LONG, Bstr> unitNames_;
  // For each group, the set of its units. The inner keys carry the membership; the stored 1 is not
  // consulted by the lookups here.
  std::map<LONG, std::map<LONG, uint8_t>> units_;
};

}  // namespace

// The classes sit in an unnamed namespace, so other source files create them through these
// functions. The argument o is the outer unknown for aggregation.
HRESULT createUnitTypeGroups(IUnknown* o, TUnknown** pp) { return CreateFrameworkObject<CUnitTypeGroups>(o, pp); }
HRESULT createEditParam(IUnknown* o, TUnknown** pp) { return CreateFrameworkObject<CEditParam>(o, pp); }
HRESULT createAbsLevelRegion(IUnknown* o, TUnknown** pp) { return CreateFrameworkObject<CAbsLevelRegion>(o, pp); }
HRESULT createAbsDiffRegion(IUnknown* o, TUnknown** pp) { return CreateFrameworkObject<CAbsDiffRegion>(o, pp); }
HRESULT createRelDiffRegion(IUnknown* o, TUnknown** pp) { return CreateFrameworkObject<CRelDiffRegion>(o, pp); }
HRESULT createEditVariable(IUnknown* o, TUnknown** pp) { return CreateFrameworkObject<CEditVariable>(o, pp); }

}  // namespace fodo
