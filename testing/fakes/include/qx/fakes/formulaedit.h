// Stand-ins of the editable calculated-object data objects (parameter,
// variable, the three region objects, the unit type groups) and of the
// selection tree nodes with their data, for the tests of the formula editor.
// They keep what they are given, answer the edit-state rules of the real
// objects (per-property modified flags, a put turns state 3 into 1, every call
// in state 2 fails with E_ABORT, null pointers give E_INVALIDARG), and record
// what the tree is told.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"

namespace qx::fakes {

// A CoTaskMemAlloc copy of a text.
LPWSTR taskCopy(const std::u16string &s);

// One property: its value and its modified flag.
template <class T> struct EditProp {
  T value{};
  bool modified = false;
};

// The identity and edit state that every editable object keeps.
class EditStateCore {
public:
  OBJID objid = INVALID_OBJID;
  LONG state = EDIT_STATE_UNCHANGED;
  bool sourceChanged =
      false; // set when the identity changes (read by variables)
  HRESULT failWith =
      S_OK; // when set, every property call answers it (a broken object)

protected:
  // The common checks of a call: deleted, forced failure, null pointer.
  HRESULT check(const void *p = reinterpret_cast<const void *>(1)) const {
    if (state == EDIT_STATE_DELETED)
      return E_ABORT;
    if (FAILED(failWith))
      return failWith;
    return p ? S_OK : E_INVALIDARG;
  }
  void touched() {
    if (state == EDIT_STATE_UNCHANGED)
      state = EDIT_STATE_MODIFIED;
  }
  HRESULT putText(EditProp<std::u16string> &p, LPCWSTR s);
  HRESULT getText(const EditProp<std::u16string> &p, LPWSTR *out) const;
  template <class T> HRESULT put(EditProp<T> &p, T v) {
    if (HRESULT hr = check(); FAILED(hr))
      return hr;
    p.value = v;
    p.modified = true;
    touched();
    return S_OK;
  }
  template <class T> HRESULT get(const EditProp<T> &p, T *out) const {
    if (HRESULT hr = check(out); FAILED(hr))
      return hr;
    *out = p.value;
    return S_OK;
  }
  template <class T> HRESULT modified(const EditProp<T> &p, BOOL *out) const {
    if (HRESULT hr = check(out); FAILED(hr))
      return hr;
    *out = p.modified ? TRUE : FALSE;
    return S_OK;
  }
  template <class T> HRESULT reset(EditProp<T> &p) {
    if (HRESULT hr = check(); FAILED(hr))
      return hr;
    p.modified = false;
    return S_OK;
  }
  HRESULT getObject(const EditProp<qx::ComPtr<IUnknown>> &p, REFIID riid,
                    void **ppv) const;
  HRESULT putObject(EditProp<qx::ComPtr<IUnknown>> &p, IUnknown *o);

public:
  HRESULT getObjectIdImpl(OBJID *p) const;
  HRESULT setObjectIdImpl(const OBJID *p);
  HRESULT getEditStateImpl(LONG *p) const;
  HRESULT setEditStateImpl(LONG s);
};

#define QX_FAKE_EDIT_STATE                                                     \
  HRESULT GetObjectId(OBJID *p) override { return getObjectIdImpl(p); }        \
  HRESULT SetObjectId(OBJID id) override { return setObjectIdImpl(&id); }  \
  HRESULT GetState(LONG *p) override { return getEditStateImpl(p); }       \
  HRESULT SetState(LONG s) override { return setEditStateImpl(s); }

#define QX_FAKE_TEXT(Name, field)                                              \
  HRESULT Set##Name(LPCWSTR s) override { return putText(field, s); }          \
  HRESULT Get##Name(LPWSTR *p) override { return getText(field, p); }          \
  HRESULT Get##Name##Modified(BOOL *p) override { return modified(field, p); } \
  HRESULT Reset##Name##Modified() override { return reset(field); }

#define QX_FAKE_VALUE(Name, T, field)                                          \
  HRESULT Set##Name(T v) override { return put(field, v); }                    \
  HRESULT Get##Name(T *p) override { return get(field, p); }                   \
  HRESULT Get##Name##Modified(BOOL *p) override { return modified(field, p); } \
  HRESULT Reset##Name##Modified() override { return reset(field); }

#define QX_FAKE_OBJECT(Name, field)                                            \
  HRESULT Get##Name(REFIID riid, void **ppv) override {                        \
    return getObject(field, riid, ppv);                                        \
  }                                                                            \
  HRESULT Set##Name(IUnknown *o) override { return putObject(field, o); }      \
  HRESULT Get##Name##Modified(BOOL *p) override { return modified(field, p); } \
  HRESULT Reset##Name##Modified() override { return reset(field); }

class FakeEditParam final
    : public qx::ComObject<FakeEditParam, IFormulaObjectsEdit_Param,
                           IFormulaObjectsEdit_Object>,
      public EditStateCore {
public:
  EditProp<std::u16string> name, formula, comment, icon;
  EditProp<LONG> unit;
  EditProp<qx::ComPtr<IUnknown>> absLevels, absChange, relChange, variables;

  QX_FAKE_TEXT(Name, name)
  QX_FAKE_VALUE(Unit, LONG, unit)
  QX_FAKE_TEXT(Formula, formula)
  QX_FAKE_OBJECT(AbsLevelRegion, absLevels)
  QX_FAKE_OBJECT(AbsDiffRegion, absChange)
  QX_FAKE_OBJECT(RelDiffRegion, relChange)
  QX_FAKE_OBJECT(Variables, variables)
  QX_FAKE_TEXT(Comment, comment)
  QX_FAKE_TEXT(DisplayName, icon)
  QX_FAKE_EDIT_STATE
};

class FakeEditVariable final
    : public qx::ComObject<FakeEditVariable, IFormulaObjectsEdit_Variable,
                           IFormulaObjectsEdit_Object>,
      public EditStateCore {
public:
  EditProp<std::u16string> name, comment, path, icon;
  EditProp<LONG> attribute, type, dimension;

  HRESULT GetObjectModified(BOOL *p) override {
    if (HRESULT hr = check(p); FAILED(hr))
      return hr;
    *p = sourceChanged ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT ResetObjectModified() override {
    if (HRESULT hr = check(); FAILED(hr))
      return hr;
    sourceChanged = false;
    return S_OK;
  }
  QX_FAKE_TEXT(Name, name)
  QX_FAKE_VALUE(Number, LONG, attribute)
  QX_FAKE_TEXT(Comment, comment)
  QX_FAKE_VALUE(Type, LONG, type)
  QX_FAKE_VALUE(Dimension, LONG, dimension)
  QX_FAKE_TEXT(SourcePath, path)
  QX_FAKE_TEXT(SourceName, icon)
  QX_FAKE_EDIT_STATE
};

// An optional region value: set or not, with its modified flag.
struct RegionValue {
  std::optional<double> value; // floats and days alike
  bool modified = false;
};

class RegionCore : public EditStateCore {
protected:
  template <class T> HRESULT getValue(const RegionValue &v, T *out) const {
    if (HRESULT hr = check(out); FAILED(hr))
      return hr;
    if (!v.value)
      return E_POINTER;
    *out = static_cast<T>(*v.value);
    return S_OK;
  }
  HRESULT putValue(RegionValue &v, double value) {
    if (HRESULT hr = check(); FAILED(hr))
      return hr;
    v.value = value;
    v.modified = true;
    touched();
    return S_OK;
  }
  HRESULT valueModified(const RegionValue &v, BOOL *out) const {
    if (HRESULT hr = check(out); FAILED(hr))
      return hr;
    *out = v.modified ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT resetValue(RegionValue &v) {
    if (HRESULT hr = check(); FAILED(hr))
      return hr;
    v.modified = false;
    return S_OK;
  }
  HRESULT clearValue(RegionValue &v) {
    if (HRESULT hr = check(); FAILED(hr))
      return hr;
    v.value.reset();
    v.modified = true;
    touched();
    return S_OK;
  }
};

#define QX_FAKE_REGION(Name, T, field)                                         \
  HRESULT Get##Name(T *p) override { return getValue(field, p); }              \
  HRESULT Set##Name(T v) override { return putValue(field, v); }               \
  HRESULT Get##Name##Modified(BOOL *p) override {                              \
    return valueModified(field, p);                                            \
  }                                                                            \
  HRESULT Reset##Name##Modified() override { return resetValue(field); }       \
  HRESULT Clear##Name() override { return clearValue(field); }

class FakeAbsLevelRegion final
    : public qx::ComObject<FakeAbsLevelRegion, IFormulaObjectsEdit_AbsLevelRegion,
                           IFormulaObjectsEdit_Object>,
      public RegionCore {
public:
  RegionValue alarmHigh, alarmLow, warningHigh, warningLow;
  QX_FAKE_REGION(HighAlarmLevel, FLOAT, alarmHigh)
  QX_FAKE_REGION(LowAlarmLevel, FLOAT, alarmLow)
  QX_FAKE_REGION(HighWarningLevel, FLOAT, warningHigh)
  QX_FAKE_REGION(LowWarningLevel, FLOAT, warningLow)
  QX_FAKE_EDIT_STATE
};

template <class Self, class I>
class FakeDiffRegion : public qx::ComObject<Self, I, IFormulaObjectsEdit_Object>,
                       public RegionCore {
public:
  RegionValue level, days;
  QX_FAKE_REGION(ChangeLevel, FLOAT, level)
  QX_FAKE_REGION(Days, LONG, days)
  QX_FAKE_EDIT_STATE
};
class FakeAbsDiffRegion final
    : public FakeDiffRegion<FakeAbsDiffRegion, IFormulaObjectsEdit_AbsDiffRegion> {};
class FakeRelDiffRegion final
    : public FakeDiffRegion<FakeRelDiffRegion, IFormulaObjectsEdit_RelDiffRegion> {};

#undef QX_FAKE_EDIT_STATE
#undef QX_FAKE_TEXT
#undef QX_FAKE_VALUE
#undef QX_FAKE_OBJECT
#undef QX_FAKE_REGION

// Unit groups as the host fills them.
class FakeUnitTypeGroups final
    : public qx::ComObject<FakeUnitTypeGroups,
                           IFormulaObjectsEdit_UnitTypeGroups> {
public:
  struct Unit {
    LONG id;
    std::u16string name;
  };
  struct Group {
    LONG code;
    std::u16string name;
    std::vector<Unit> units;
  };
  std::vector<Group> groups;

  HRESULT GetGroupCount(LONG *p) override;
  HRESULT GetGroup(LONG index, LONG *code, LPWSTR *name, LONG *count,
                   LONG **ids, LPWSTR **names) override;
  HRESULT GetUnitTypeName(LONG unit, LPWSTR *name) override;
  HRESULT AddGroup(LONG code, LPCWSTR name) override;
  HRESULT AddUnitType(LONG group, LONG unit, LPCWSTR name) override;
};

// The data of a selection tree node.
class FakeSelectorInfo final
    : public qx::ComObject<FakeSelectorInfo, ISelectorObjectInfo> {
public:
  OBJID objid = INVALID_OBJID;
  std::u16string extra, name, icon;
  qx::ComPtr<IUnknown> extraObject;

  HRESULT setObjectId(const OBJID *p) override;
  HRESULT getObjectId(OBJID *p) override;
  HRESULT setExtraText(LPCWSTR s) override;
  HRESULT getExtraText(LPWSTR *p) override;
  HRESULT setDisplayName(LPCWSTR s) override;
  HRESULT getDisplayName(LPWSTR *p) override;
  HRESULT setIconName(LPCWSTR s) override;
  HRESULT getIconName(LPWSTR *p) override;
  HRESULT setExtraObject(IUnknown *p) override;
  HRESULT getExtraObject(IUnknown **pp) override;
};

// A selection tree node: its children in order (owned), its parent (not owned),
// its data and flag, and every value it was told by setAllowSelect, in order.
class FakeSelectorNode final
    : public qx::ComObject<FakeSelectorNode, ISelectorTreeNode> {
public:
  FakeSelectorNode *parent = nullptr;
  std::vector<qx::ComPtr<FakeSelectorNode>> children;
  qx::ComPtr<IUnknown> data;
  LONG allow = 0;
  std::vector<LONG> told;

  HRESULT getCount(ULONG *p) override;
  HRESULT getAt(ULONG i, REFIID riid, void **ppv) override;
  HRESULT getParent(REFIID riid, void **ppv) override;
  HRESULT createChild(ISelectorTreeNode **pp) override;
  HRESULT removeAt(ULONG i) override;
  HRESULT removeAll() override;
  HRESULT getNodeData(REFIID riid, void **ppv) override;
  HRESULT setNodeData(IUnknown *p) override;
  HRESULT getAllowSelect(LONG *p) override;
  HRESULT setAllowSelect(LONG v) override;

  // A new last child carrying data with this identity, name and icon.
  FakeSelectorNode *add(const OBJID &id, const std::u16string &name,
                        const std::u16string &icon = u"");
  // This node's data (null without).
  FakeSelectorInfo *info() const;
};

// Registers the editable classes (parameter, variable, the three regions, unit
// type groups) and the selector classes in this process for the object's life.
// failNext(clsid) makes the next creations of that class fail (with
// E_OUTOFMEMORY).
class FormulaEditClasses {
public:
  FormulaEditClasses();
  ~FormulaEditClasses();
  FormulaEditClasses(const FormulaEditClasses &) = delete;
  FormulaEditClasses &operator=(const FormulaEditClasses &) = delete;

  void failNext(REFCLSID clsid, int times = 1);
  // How many objects of the class were made.
  int made(REFCLSID clsid) const;

  struct State;

private:
  std::vector<DWORD> cookies_;
  State *state_;
};

// An OBJID whose GUID part is made of n (and whose last word is `tail`).
OBJID objidOf(uint32_t n, DWORD tail = 0);

} // namespace qx::fakes
