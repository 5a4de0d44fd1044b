// A stand-in of the machine editor control for tests of its hosts: the editor, its grid and the
// grid's object model (elements, points, signals, filters, control parameters, the device
// template with its signal templates, name-id lists and value arrays). Every object keeps what it
// is given and records every call made of it in the editor's log, in order, as
// "object.Method(arguments)": integers in decimal (masks in hex, "0x3E7E00"), floats as %g,
// texts as they are. Objects handed out by a getter are made on the first call and the same
// object is answered after; their names are the getter's (see the class comments). The dispatch
// half of the dual interfaces answers E_NOTIMPL.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RigEditor/rigeditor.h"
#include "qx/comobject.h"
#include "qx/comptr.h"

namespace qx::fakes {

// The calls of one editor's objects.
class RigEditorLog {
 public:
  std::vector<std::string> calls() const;
  void clear();
  // Every call recorded with exactly this text answers hr (S_OK removes the failure).
  void failOn(const std::string& call, HRESULT hr);
  // Records the call; the failure set for it, else S_OK.
  HRESULT record(const std::string& call);

 private:
  mutable std::mutex mutex_;  // guards both members
  std::vector<std::string> calls_;
  std::map<std::string, HRESULT> failures_;
};

using RigEditorLogPtr = std::shared_ptr<RigEditorLog>;

// The implementations behind the interfaces, for tests that read what a host left in them.
class FakeNameIDArray;
class FakeDWordArray;
class FakeFltArray;

// A name-id list: items (id, name) in order, groups with their names and members.
class FakeNameIDArray final : public qx::ComObject<FakeNameIDArray, INameIDArray> {
 public:
  FakeNameIDArray(RigEditorLogPtr log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
  struct Item {
    ULONG id;
    std::u16string name;
  };
  std::vector<Item> items() const { return items_; }
  std::map<ULONG, std::u16string> groupNames() const { return groupNames_; }
  // The members of a group in the order they were put in.
  std::vector<ULONG> members(ULONG group) const;

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT Free() override;
  HRESULT Add(ULONG id, BSTR name) override;
  // An id that is not listed, or a group not declared: E_FAIL.
  HRESULT GrpInsert(ULONG id, ULONG group) override;
  HRESULT GrpInsertRange(ULONG first, ULONG last, ULONG group) override;
  HRESULT AddGroup(ULONG group, BSTR name) override;

 private:
  void link(ULONG id, ULONG group);
  RigEditorLogPtr log_;
  std::string name_;
  std::vector<Item> items_;
  std::map<ULONG, std::u16string> groupNames_;
  std::map<ULONG, std::vector<ULONG>> members_;
};

// A recorded array of values: every call is logged as "<name>.<method>" (with its argument).
template <class Derived, class Iface, class T>
class FakeValueArray : public qx::ComObject<Derived, Iface> {
 public:
  FakeValueArray(RigEditorLogPtr log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
  std::vector<T> values() const { return values_; }

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT Alloc(ULONG count) override;
  HRESULT Resize(ULONG count) override;
  HRESULT Free() override;
  ULONG GetSize() override;
  T* GetData() override;
  HRESULT Add(T value) override;
  T GetAt(ULONG index) override;
  LONG Find(T value) override;

 private:
  RigEditorLogPtr log_;
  std::string name_;
  std::vector<T> values_;
};

class FakeDWordArray final : public FakeValueArray<FakeDWordArray, IDWordArray, ULONG> {
 public:
  using FakeValueArray::FakeValueArray;
};

class FakeFltArray final : public FakeValueArray<FakeFltArray, IFltArray, FLOAT> {
 public:
  using FakeValueArray::FakeValueArray;
};

// The editor ("editor"). Its grid is "grid"; the grid's lists are "unitTypes", "averageTypes",
// "syncTypes", "spectrumWnds", "filterTypes", "directionTypes", the central frequencies
// "centFreqs", the elements "elements" (element i "elements[i]", its points
// "elements[i].points", point j "elements[i].points[j]"), the device template "template" (its
// channels "template.Channels", the signal template of type t "signal<t>" with its lists
// "signal<t>.UnitsType" ..., the default point "defaultPoint", the default band of range type r
// "defaultBand<r>"). A point's signal is "<point>.signal", its filter "<point>.signal.filter",
// its control parameters "<point>.control", parameter k "<point>.control[k]", the transducer of
// channel c "<point>.transducer<c>". The grid's transducer models are "transducers" (entry i
// "transducers[i]", numbered in the order they were added). OpenStorage answers E_NOTIMPL.
// The grid keeps its layout as the numbers "CollapsedGroups" and "Width<column>" (SetColumnWidth);
// SaveConfig writes them into the storage's stream "GridCfg" ("CGEM", version 257) and LoadConfig
// reads them back, E_FAIL for a missing stream or another version.
class FakeRigEditor final : public qx::ComObject<FakeRigEditor, IRigEditor> {
 public:
  static qx::ComPtr<FakeRigEditor> create(const CLSID& clsid = CLSID_RigEditor);
  FakeRigEditor(const CLSID& clsid, RigEditorLogPtr log);
  ~FakeRigEditor() override;

  const CLSID& classId() const { return clsid_; }
  const RigEditorLogPtr& log() const { return log_; }
  // The grid's lists and template as made so far (null before the first request).
  FakeNameIDArray* list(const std::string& name) const;
  FakeDWordArray* dwords(const std::string& name) const;
  FakeFltArray* floats(const std::string& name) const;
  // A text or number property of any object of the model, by object and property name
  // ("defaultPoint.signal", "HighFrequency"); 0 or empty when never set.
  double number(const std::string& object, const std::string& property) const;
  std::u16string text(const std::string& object, const std::string& property) const;
  // Sets a property as the user would (not recorded).
  void setNumber(const std::string& object, const std::string& property, double value);

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT SetLanguage(USHORT langId) override;
  HRESULT CreateToolbar(LONG smallIcons, LONG showTexts) override;
  HRESULT GetGrid(IRigEditorGrid** pp) override;
  HRESULT SetName(BSTR name) override;

  struct Model;  // the state shared by the objects of one editor

 private:
  CLSID clsid_;
  RigEditorLogPtr log_;
  std::shared_ptr<Model> model_;
};

// Registers FakeRigEditor under CLSID_RigEditor and CLSID_RigEditor45 in this process for the
// object's life, and keeps every editor made through it.
class RigEditorClasses {
 public:
  RigEditorClasses();
  ~RigEditorClasses();
  RigEditorClasses(const RigEditorClasses&) = delete;
  RigEditorClasses& operator=(const RigEditorClasses&) = delete;
  std::vector<qx::ComPtr<FakeRigEditor>> created() const;

  struct Made;

 private:
  std::shared_ptr<Made> made_;
  DWORD cookies_[2] = {0, 0};
};

}  // namespace qx::fakes
