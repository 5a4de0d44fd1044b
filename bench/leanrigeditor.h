// A lean machine editor for benchmarks of its hosts: the grid's elements, points and transducers
// keep only what a route load reads and writes (names, the point key, rotation, channel
// transducers, the rotation choices) and record nothing, so a timing holds the host's own cost.
// Everything else of the grid (lists, device template, models, layout) is the recording fake's,
// reached through it: the host's set-up runs as in the tests. A point has no signal (E_NOTIMPL).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/rigeditor.h"

namespace qxbench {

// The dispatch half of the dual interfaces, unused here.
template <class Derived, class... Ifaces>
class LeanDispatch : public qx::ComObject<Derived, Ifaces...> {
 public:
  // Late binding is refused in all four methods, and their out parameters stay untouched, so a
  // host has to call these objects through their vtables and must not read a result after
  // E_NOTIMPL.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Copies by length, not up to a terminator: embedded nulls survive, and an empty string asks for a
// BSTR of length 0 instead of handing out null. The caller owns the BSTR and frees it with
// SysFreeString.
inline HRESULT leanText(const std::u16string& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return S_OK;
}
// A null BSTR counts as the empty string, so text put as null reads back through the other
// overload as a zero-length BSTR. The caller keeps ownership of `s`, since only its characters are
// copied.
inline std::u16string leanText(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// The common exit for every getter here that returns a lean object. A null `p` still sets `*out`
// to null before E_INVALIDARG is returned, so the caller never holds a stale pointer.
template <class T, class Out>
HRESULT leanHandOut(const qx::ComPtr<T>& p, Out** out) {
  if (!out) return E_POINTER;
  *out = p.get();
  // This reference belongs to the caller, who releases it. The member behind `p` keeps its own, so
  // the object outlives whichever side lets go first.
  if (*out) (*out)->AddRef();
  return p ? S_OK : E_INVALIDARG;
}

// The numeric getters need a valid pointer, as they write through it directly; the serial number
// goes through leanText, which answers E_POINTER for null. The setters accept any value without a
// range check.
class LeanTransducer final : public LeanDispatch<LeanTransducer, ITransducer> {
 public:
  HRESULT get_ModelID(ULONG* p) override { return *p = model_, S_OK; }
  HRESULT put_ModelID(ULONG v) override { return model_ = v, S_OK; }
  HRESULT get_SensitivityVal(FLOAT* p) override { return *p = sensitivity_, S_OK; }
  HRESULT put_SensitivityVal(FLOAT v) override { return sensitivity_ = v, S_OK; }
  HRESULT get_DisplacementVal(FLOAT* p) override { return *p = displacement_, S_OK; }
  HRESULT put_DisplacementVal(FLOAT v) override { return displacement_ = v, S_OK; }
  HRESULT get_SerialNumber(BSTR* p) override { return leanText(serial_, p); }
  HRESULT put_SerialNumber(BSTR v) override { return serial_ = leanText(v), S_OK; }

 private:
  // A new transducer reports 0xFFFFFFFF until put_ModelID is called, so a model of 0 can only be
  // one that the host has set.
  ULONG model_ = 0xFFFFFFFFu;
  FLOAT sensitivity_ = 0, displacement_ = 0;
  std::u16string serial_;
};

// Takes the calls a host makes to fill a list of choices. The group calls return S_OK so that the
// filling runs to its end, but grouping is dropped: only Add changes the contents, and Free
// empties them so that a refill does not pile up on the earlier entries.
class LeanNameIDArray final : public LeanDispatch<LeanNameIDArray, INameIDArray> {
 public:
  HRESULT Free() override { return items_.clear(), S_OK; }
  HRESULT Add(ULONG id, BSTR name) override { return items_.push_back({id, leanText(name)}), S_OK; }
  HRESULT GrpInsert(ULONG, ULONG) override { return S_OK; }
  HRESULT GrpInsertRange(ULONG, ULONG, ULONG) override { return S_OK; }
  HRESULT AddGroup(ULONG, BSTR) override { return S_OK; }

 private:
  struct Item {
    ULONG id;
    std::u16string name;
  };
  std::vector<Item> items_;
};

// Per-channel state sits in arrays of two, indexed 0 and 1, while `channels_` is a count of 1 or
// 2. The per-channel methods test the index against the array and not against the count, so
// channel 1 can be filled before put_Channels(2) and keeps its values if the count goes back to 1.
class LeanPoint final : public LeanDispatch<LeanPoint, IPoint> {
 public:
  HRESULT get_Name(BSTR* p) override { return leanText(name_, p); }
  HRESULT put_Name(BSTR v) override { return name_ = leanText(v), S_OK; }
  HRESULT get_Description(BSTR* p) override { return leanText(description_, p); }
  HRESULT put_Description(BSTR v) override { return description_ = leanText(v), S_OK; }
  HRESULT GetChanged(ULONG* p) override { return *p = changed_, S_OK; }
  HRESULT SetChanged(ULONG v) override { return changed_ = v, S_OK; }
  HRESULT get_Channels(ULONG* p) override { return *p = channels_, S_OK; }
  // A refused count, such as 0 or 3, leaves the earlier one in place.
  HRESULT put_Channels(ULONG v) override { return v < 1 || v > 2 ? E_INVALIDARG : (channels_ = v, S_OK); }
  HRESULT get_PointNumber(ULONG* p) override { return *p = number_, S_OK; }
  HRESULT put_PointNumber(ULONG v) override { return number_ = v, S_OK; }
  // The index is unsigned, so the one test against 1 keeps every access inside the two-entry
  // array.
  HRESULT GetDirection(ULONG c, ULONG* p) override { return c > 1 ? E_INVALIDARG : (*p = direction_[c], S_OK); }
  HRESULT SetDirection(ULONG c, ULONG v) override { return c > 1 ? E_INVALIDARG : (direction_[c] = v, S_OK); }
  HRESULT get_Label(BSTR* p) override { return leanText(label_, p); }
  HRESULT put_Label(BSTR v) override { return label_ = leanText(v), S_OK; }
  HRESULT get_Rotation(ULONG* p) override { return *p = rotation_, S_OK; }
  HRESULT put_Rotation(ULONG v) override { return rotation_ = v, S_OK; }
  // The pointer is nulled even though the call fails, so a host that ignores the result finds null
  // instead of an old value.
  HRESULT Signal(ISignal** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  // The transducer is made on the first request for its channel, and later requests return the
  // same object, so its values persist between calls. A channel that is never asked for costs no
  // allocation.
  HRESULT Transducer(ULONG c, ITransducer** pp) override {
    if (c > 1) return E_INVALIDARG;
    if (!transducer_[c]) transducer_[c] = qx::makeObject<LeanTransducer>();
    return leanHandOut(transducer_[c], pp);
  }
  HRESULT Control(IParameterArray** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  // Stores a copy of the key, so the caller's buffer may go away afterwards. The size test comes
  // first and holds even when `data` is null; a null `data` of permitted size, or a length of 0,
  // clears the key.
  HRESULT SetUserData(const BYTE* data, ULONG cb) override {
    if (cb > sizeof(key_)) return E_INVALIDARG;
    keyLength_ = data ? cb : 0;
    // Bytes of a longer earlier key may remain behind a shorter one, so `keyLength_`, not the
    // buffer's contents, says what is valid.
    if (keyLength_) std::memcpy(key_, data, cb);
    return S_OK;
  }
  // `cb` carries the buffer's size in and the key's length out. With a 16-byte key, a call with a
  // null buffer sets `*cb` to 16 and returns E_INVALIDARG; a second call with 16 bytes of room
  // copies the key and returns S_OK.
  HRESULT GetUserData(BYTE* buffer, ULONG* cb) override {
    if (!cb) return E_POINTER;
    // S_FALSE passes a SUCCEEDED test, so a caller must compare with S_OK or look at `*cb` to tell
    // that a point has no key.
    if (keyLength_ == 0) return *cb = 0, S_FALSE;
    if (!buffer || *cb < keyLength_) return *cb = keyLength_, E_INVALIDARG;
    std::memcpy(buffer, key_, keyLength_);
    *cb = keyLength_;
    return S_OK;
  }

 private:
  std::u16string name_, description_, label_;
  ULONG changed_ = 0, channels_ = 1, number_ = 0, rotation_ = 0;
  ULONG direction_[2] = {0, 0};
  qx::ComPtr<LeanTransducer> transducer_[2];
  // This size is also the limit that SetUserData enforces, through sizeof.
  BYTE key_[60] = {};
  ULONG keyLength_ = 0;
};

// Holds the concrete `Item` and hands it out as `ItemIface`. `Item` must be constructible without
// arguments, because Add creates the object itself rather than taking one from the host.
template <class Derived, class Iface, class Item, class ItemIface>
class LeanArray : public LeanDispatch<Derived, Iface> {
 public:
  HRESULT GetSize(LONG* p) override { return *p = static_cast<LONG>(items_.size()), S_OK; }
  HRESULT DeleteAt(LONG i) override {
    // The negative test has to come before the cast: -1 as a size_t would be a huge number.
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) return E_INVALIDARG;
    // Later items move down by one: after deleting index 1 of three, the former index 2 answers at
    // 1. Only the array's reference is dropped, so an item the host still holds stays alive.
    items_.erase(items_.begin() + i);
    return S_OK;
  }
  HRESULT Add(ItemIface** pp) override {
    items_.push_back(qx::makeObject<Item>());
    return leanHandOut(items_.back(), pp);
  }
  // With three items, indexes 0 to 2 are valid; index 3 gives null and E_INVALIDARG, and a null
  // `pp` gives E_POINTER whatever the index.
  HRESULT GetAt(LONG i, ItemIface** pp) override {
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) return pp ? (*pp = nullptr, E_INVALIDARG) : E_POINTER;
    return leanHandOut(items_[static_cast<size_t>(i)], pp);
  }

 private:
  std::vector<qx::ComPtr<Item>> items_;
};

class LeanPointArray final : public LeanArray<LeanPointArray, IPointArray, LeanPoint, IPoint> {};

class LeanElement final : public LeanDispatch<LeanElement, IElement> {
 public:
  HRESULT get_Name(BSTR* p) override { return leanText(name_, p); }
  HRESULT put_Name(BSTR v) override { return name_ = leanText(v), S_OK; }
  HRESULT get_Description(BSTR* p) override { return leanText(description_, p); }
  HRESULT put_Description(BSTR v) override { return description_ = leanText(v), S_OK; }
  HRESULT GetPoints(IPointArray** pp) override { return leanHandOut(points_, pp); }
  HRESULT get_Convolute(LONG* p) override { return *p = convolute_, S_OK; }
  HRESULT put_Convolute(LONG v) override { return convolute_ = v, S_OK; }
  HRESULT GetRotationTypes(INameIDArray** pp) override { return leanHandOut(rotations_, pp); }

 private:
  std::u16string name_, description_;
  LONG convolute_ = 0;
  // Both lists are created with the element and never replaced, so every GetPoints call returns
  // the same array and points added through one pointer show through another.
  qx::ComPtr<LeanPointArray> points_ = qx::makeObject<LeanPointArray>();
  qx::ComPtr<LeanNameIDArray> rotations_ = qx::makeObject<LeanNameIDArray>();
};

class LeanElementArray final : public LeanArray<LeanElementArray, IElementArray, LeanElement, IElement> {};

// The grid: lean elements; the rest is the recording fake's grid. Refill redraws nothing here.
class LeanRigEditorGrid final : public LeanDispatch<LeanRigEditorGrid, IRigEditorGrid> {
 public:
  // `inner` must not be null: the forwarding methods call through it without a test.
  explicit LeanRigEditorGrid(qx::ComPtr<IRigEditorGrid> inner) : inner_(std::move(inner)) {}
  // The host's elements live here and not in `inner_`. Calls that are forwarded, such as Undo or
  // Commit, therefore act on the fake's own state and leave these elements as they are.
  HRESULT GetElementsArray(IElementArray** pp) override { return leanHandOut(elements_, pp); }
  HRESULT GetTransducers(ITransModelArray** pp) override { return inner_->GetTransducers(pp); }
  HRESULT ActivateModels(LONG refill) override { return inner_->ActivateModels(refill); }
  HRESULT Present() override { return inner_->Present(); }
  HRESULT HideGroups(ULONG cols) override { return inner_->HideGroups(cols); }
  HRESULT CollapseGroups(ULONG cols) override { return inner_->CollapseGroups(cols); }
  HRESULT GetDevTemplate(IMachineTemplateME** pp) override { return inner_->GetDevTemplate(pp); }
  HRESULT Undo() override { return inner_->Undo(); }
  HRESULT UndoToInitial() override { return inner_->UndoToInitial(); }
  HRESULT Redo() override { return inner_->Redo(); }
  HRESULT SaveConfig(IStorage* s) override { return inner_->SaveConfig(s); }
  HRESULT LoadConfig(IStorage* s) override { return inner_->LoadConfig(s); }
  HRESULT SetColumnWidth(ULONG column, int width) override { return inner_->SetColumnWidth(column, width); }
  HRESULT SetCallback(IMachineCallback* c) override { return inner_->SetCallback(c); }
  HRESULT GetUnitTypes(INameIDArray** pp) override { return inner_->GetUnitTypes(pp); }
  HRESULT GetAverageTypes(INameIDArray** pp) override { return inner_->GetAverageTypes(pp); }
  HRESULT GetSyncTypes(INameIDArray** pp) override { return inner_->GetSyncTypes(pp); }
  HRESULT GetSpectrumWnds(INameIDArray** pp) override { return inner_->GetSpectrumWnds(pp); }
  HRESULT GetFilterTypes(INameIDArray** pp) override { return inner_->GetFilterTypes(pp); }
  HRESULT GetDirectionTypes(INameIDArray** pp) override { return inner_->GetDirectionTypes(pp); }
  HRESULT GetCentFreqArr(IDWordArray** pp) override { return inner_->GetCentFreqArr(pp); }
  HRESULT SetRegime(ULONG regime, LONG redraw) override { return inner_->SetRegime(regime, redraw); }
  HRESULT OpenStorage(IStorage** pp) override { return inner_->OpenStorage(pp); }
  HRESULT SetCellsColor(ULONG kind, ULONG rgb) override { return inner_->SetCellsColor(kind, rgb); }
  // Not forwarded, since the fake's grid does not hold the lean elements the host has filled.
  HRESULT Refill() override { return S_OK; }
  HRESULT Commit() override { return inner_->Commit(); }
  HRESULT DisableActions(ULONG actions) override { return inner_->DisableActions(actions); }

 private:
  qx::ComPtr<IRigEditorGrid> inner_;
  qx::ComPtr<LeanElementArray> elements_ = qx::makeObject<LeanElementArray>();
};

// Wraps a fake editor of the same class. Its grid is fetched once and wrapped in the constructor,
// so GetGrid always returns the same lean grid and a host never receives the fake's own through
// it.
class LeanRigEditor final : public LeanDispatch<LeanRigEditor, IRigEditor> {
 public:
  explicit LeanRigEditor(const CLSID& clsid) : inner_(qx::fakes::FakeRigEditor::create(clsid)) {
    qx::ComPtr<IRigEditorGrid> g;
    inner_->GetGrid(g.put());
    grid_ = qx::makeObject<LeanRigEditorGrid>(std::move(g));
  }
  HRESULT SetLanguage(USHORT id) override { return inner_->SetLanguage(id); }
  HRESULT CreateToolbar(LONG small, LONG texts) override { return inner_->CreateToolbar(small, texts); }
  HRESULT GetGrid(IRigEditorGrid** pp) override { return leanHandOut(grid_, pp); }
  HRESULT SetName(BSTR name) override { return inner_->SetName(name); }

 private:
  qx::ComPtr<qx::fakes::FakeRigEditor> inner_;
  qx::ComPtr<LeanRigEditorGrid> grid_;
};

// Registers LeanRigEditor under both editor classes for the object's life.
class LeanRigEditorClasses {
 public:
  // An instance has to exist before the host creates its editor, or the class lookup will not find
  // these factories. Each class gets its own factory because the factory carries the CLSID passed
  // on to the fake. The registration keeps the factory alive once `f` goes out of scope.
  LeanRigEditorClasses() {
    const CLSID* classes[] = {&CLSID_RigEditor, &CLSID_RigEditor45};
    for (int i = 0; i < 2; ++i) {
      auto f = qx::makeObject<Factory>(*classes[i]);
      CoRegisterClassObject(*classes[i], f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies_[i]);
    }
  }
  // A cookie still at 0 marks a class that was not registered, so there is nothing to revoke.
  // Editors already created own all they need and may outlive this object.
  ~LeanRigEditorClasses() {
    for (DWORD c : cookies_)
      if (c) CoRevokeClassObject(c);
  }
  // A copy would hold the same cookies, and both destructors would revoke them.
  LeanRigEditorClasses(const LeanRigEditorClasses&) = delete;
  LeanRigEditorClasses& operator=(const LeanRigEditorClasses&) = delete;

 private:
  class Factory final : public qx::ComObject<Factory, IClassFactory> {
   public:
    explicit Factory(const CLSID& clsid) : clsid_(clsid) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      // The temporary pointer lives until the end of the statement, so QueryInterface can take the
      // caller's reference first. If the interface is refused, the temporary's release destroys
      // the new editor.
      return qx::makeObject<LeanRigEditor>(clsid_)->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    CLSID clsid_;
  };
  DWORD cookies_[2] = {0, 0};
};

}  // namespace qxbench
