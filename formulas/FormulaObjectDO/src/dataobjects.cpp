// The stored form of a calculated object: its settings (CFormulaObject_Settings_DO_Impl, with the
// aggregated SettingsTemplateAdapter) and its variables (CFormulaObject_Variable_DO_Impl), both
// marshalled by value through TMarshaledObject. Neither asks for an attached part, so their
// streams hold only their own fields:
//
//   settings  block (16) | flags (4) | Text1 | Text2 | Text3 | formula | count (4) | variables
//   variable  name | comment | type (4) | dimension (4) | source id (20) | source key (4) |
//             source class (16)
//
// texts as u32 units (terminator included), then the units. Reading is all or nothing: the
// fields are read into a fresh copy and take effect only when the whole stream was read.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fodo.h"
#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qx/comptr.h"
#include "qxdatcls/templates_settings.h"

namespace fodo {
namespace {

using qxdatcls::readWString;
using qxdatcls::wstringSize;
using qxdatcls::writeWString;

// The bits of the settings' flags word. Each setter adds the bit of its field and none removes it;
// only SetChanged replaces the whole word. The word is stored in the stream and copied by Clone
// and Assign.
constexpr ULONG kBitValue1 = 0x01000000;
constexpr ULONG kBitValue2 = 0x02000000;
constexpr ULONG kBitText1 = 0x04000000;
constexpr ULONG kBitText2 = 0x08000000;
constexpr ULONG kBitText3 = 0x10000000;
constexpr ULONG kBitFormula = 0x00000002;

// The smallest variable stream: two empty texts and the fixed fields.
constexpr uint64_t kMinVariableStream = 60;

// Stream sizes are summed in 64 bits and cut to the 32-bit result here, so a huge sum gives the
// largest ULONG and does not wrap round to a small size.
ULONG clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(n); }

// The caller owns the copy and frees it with CoTaskMemFree. On failure *out is left untouched.
HRESULT taskCopy(std::u16string_view s, LPWSTR* out) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(OLECHAR));
  // A string_view need not end in a terminator, so it is written separately; the extra unit in the
  // allocation is for it.
  p[s.size()] = 0;
  *out = p;
  return S_OK;
}

// A null text becomes an empty one, so callers that must refuse null check for it first. The
// exception is turned into a result code because the callers are COM methods; a failed assign
// leaves the old text in place.
HRESULT copyText(LPCWSTR text, std::u16string* out) {
  try {
    out->assign(text ? reinterpret_cast<const char16_t*>(text) : u"");
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Takes over a task-memory text.
HRESULT takeTaskText(LPWSTR p, std::u16string* out) {
  // The text is freed whether or not the copy succeeded, so the caller must not use p again.
  HRESULT hr = copyText(p, out);
  CoTaskMemFree(p);
  return hr;
}

// The list class is made by CLSID from its own library, so this can fail for reasons outside this
// file. Reading settings then fails too, even for a stream with no variables.
HRESULT newObjectRefArray(qx::ComPtr<IZeltCommon_ObjectRefArray>& out) {
  return CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                          out.put_void());
}

// ---- CFormulaObject_Variable_DO_Impl ----

class CVariable final : public TUnknownT<TMarshaledObject, IFormulaObject_Variable> {
 public:
  explicit CVariable(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  // Answers for this object itself, without asking an outer one. Interfaces not named here are
  // left to the base class.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFormulaObject_Variable) return ReturnInterface(static_cast<IFormulaObject_Variable*>(this), ppv);
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }

  // IFormulaObject_Variable
  HRESULT SetName(LPCWSTR p) override { return p ? copyText(p, &name_) : E_INVALIDARG; }
  // The caller gets a copy to free with CoTaskMemFree, unlike the settings' getters, which return
  // pointers into the object.
  HRESULT GetName(LPWSTR* pp) override { return pp ? taskCopy(name_, pp) : E_INVALIDARG; }
  // Null is refused and not taken as empty; a comment is cleared by passing an empty text.
  HRESULT SetComment(LPCWSTR p) override { return p ? copyText(p, &comment_) : E_INVALIDARG; }
  HRESULT GetComment(LPWSTR* pp) override { return pp ? taskCopy(comment_, pp) : E_INVALIDARG; }
  // Stores any value: neither the type nor the dimension is checked for range here or when read
  // from a stream.
  HRESULT SetType(LONG v) override { return type_ = v, S_OK; }
  HRESULT GetType(LONG* p) override { return p ? (*p = type_, S_OK) : E_INVALIDARG; }
  HRESULT SetDimension(LONG v) override { return dimension_ = v, S_OK; }
  HRESULT GetDimension(LONG* p) override { return p ? (*p = dimension_, S_OK) : E_INVALIDARG; }
  HRESULT SetSourceId(const OBJID* p) override { return p ? (sourceId_ = *p, S_OK) : E_INVALIDARG; }
  HRESULT GetSourceId(OBJID* p) override { return p ? (*p = sourceId_, S_OK) : E_INVALIDARG; }
  HRESULT SetSourceKey(const LONG* p) override { return p ? (sourceKey_ = *p, S_OK) : E_INVALIDARG; }
  HRESULT GetSourceKey(LONG* p) override { return p ? (*p = sourceKey_, S_OK) : E_INVALIDARG; }
  HRESULT SetSourceClass(const GUID* p) override { return p ? (sourceClass_ = *p, S_OK) : E_INVALIDARG; }
  HRESULT GetSourceClass(GUID* p) override { return p ? (*p = sourceClass_, S_OK) : E_INVALIDARG; }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &CLSID_CFormulaObject_Variable_DO_Impl; }
  ULONG GetStreamMaxSize() override {
    // The 48 bytes are type 4, dimension 4, source id 20, source key 4 and source class 16. With
    // two empty texts of 6 bytes each (a count of 4 and a terminator of 2) this gives the 60 of
    // kMinVariableStream. A field added to the stream changes both numbers.
    return clampSize(uint64_t{TMarshaledObject::GetStreamMaxSize()} + wstringSize(name_) +
                               wstringSize(comment_) + 48);
  }
  // The order of the writes is the stored format and must match ReadStream. Signed values travel
  // as their 32-bit pattern: a source key of -1 is written as 0xFFFFFFFF and cast back to -1 on
  // reading. After the first failure nothing more is written, but what was written before stays in
  // the stream.
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = TMarshaledObject::WriteStream(stm);
    if (SUCCEEDED(hr)) hr = writeWString(stm, name_);
    if (SUCCEEDED(hr)) hr = writeWString(stm, comment_);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeU32(stm, static_cast<uint32_t>(type_));
    if (SUCCEEDED(hr)) hr = qxdatcls::writeU32(stm, static_cast<uint32_t>(dimension_));
    if (SUCCEEDED(hr)) hr = qxdatcls::writeObjid(stm, sourceId_);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeU32(stm, static_cast<uint32_t>(sourceKey_));
    if (SUCCEEDED(hr)) hr = qxdatcls::writeGuid(stm, sourceClass_);
    return hr;
  }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = TMarshaledObject::ReadStream(stm);
    std::u16string name, comment;
    uint32_t type = 0, dimension = 0, key = 0;
    OBJID id{};
    GUID cls{};
    if (SUCCEEDED(hr)) hr = readWString(stm, &name);
    if (SUCCEEDED(hr)) hr = readWString(stm, &comment);
    if (SUCCEEDED(hr)) hr = qxdatcls::readU32(stm, &type);
    if (SUCCEEDED(hr)) hr = qxdatcls::readU32(stm, &dimension);
    if (SUCCEEDED(hr)) hr = qxdatcls::readObjid(stm, &id);
    if (SUCCEEDED(hr)) hr = qxdatcls::readU32(stm, &key);
    if (SUCCEEDED(hr)) hr = qxdatcls::readGuid(stm, &cls);
    if (FAILED(hr)) return hr;
    // From here on nothing can fail: swaps and plain assignments do not allocate. A step that can
    // fail belongs above the check, or a bad stream could leave the object half changed.
    name_.swap(name);
    comment_.swap(comment);
    type_ = static_cast<LONG>(type);
    dimension_ = static_cast<LONG>(dimension);
    sourceId_ = id;
    sourceKey_ = static_cast<LONG>(key);
    sourceClass_ = cls;
    return S_OK;
  }
  HRESULT Clone(REFIID iid, void** ppobj) override {
    if (!ppobj) return E_INVALIDARG;
    // The cast selects the IUnknown that belongs to this interface, and copyFrom then reads this
    // object through the same path as a foreign source.
    return CloneWith<CVariable>(iid, ppobj, [this](CVariable& c) { return c.copyFrom(static_cast<IFormulaObject_Variable*>(this)); });
  }
  // The source need not be a CVariable, because every value is fetched through the interface.
  // Assigning an object to itself also works, since all values are held in locals before any field
  // changes.
  HRESULT Assign(IUnknown* src) override {
    if (!src) return E_INVALIDARG;
    return copyFrom(src);
  }

 private:
  // Every property from any object that answers IFormulaObject_Variable; all or nothing.
  HRESULT copyFrom(IUnknown* src) {
    qx::ComPtr<IFormulaObject_Variable> v;
    HRESULT hr = src->QueryInterface(IID_IFormulaObject_Variable, v.put_void());
    if (FAILED(hr)) return hr;
    std::u16string name, comment;
    LONG type = 0, dimension = 0, key = 0;
    OBJID id{};
    GUID cls{};
    LPWSTR text = nullptr;
    // The text is taken over only when the getter succeeded, as only then is there one to free.
    // The same pointer then serves for the comment, the first text having been released by
    // takeTaskText.
    if (SUCCEEDED(hr = v->GetName(&text))) hr = takeTaskText(text, &name);
    if (SUCCEEDED(hr) && SUCCEEDED(hr = v->GetComment(&text))) hr = takeTaskText(text, &comment);
    if (SUCCEEDED(hr)) hr = v->GetType(&type);
    if (SUCCEEDED(hr)) hr = v->GetDimension(&dimension);
    if (SUCCEEDED(hr)) hr = v->GetSourceId(&id);
    if (SUCCEEDED(hr)) hr = v->GetSourceKey(&key);
    if (SUCCEEDED(hr)) hr = v->GetSourceClass(&cls);
    if (FAILED(hr)) return hr;
    name_.swap(name);
    comment_.swap(comment);
    type_ = type;
    dimension_ = dimension;
    sourceId_ = id;
    sourceKey_ = key;
    sourceClass_ = cls;
    return S_OK;
  }

  std::u16string name_, comment_;
  // A new variable is not all zeros: its type is 1, its source id INVALID_OBJID and its source key
  // -1. Properties that are never set are written to the stream with these values.
  LONG type_ = 1;
  LONG dimension_ = 0;
  OBJID sourceId_ = INVALID_OBJID;
  GUID sourceClass_{};
  LONG sourceKey_ = -1;
};

// ---- SettingsTemplateAdapter: {9B55DB94-...} for the settings object ----

class CSettingsTemplateAdapter final : public TUnknownT<TUnknown, IParamTemplate> {
 public:
  // The outer object must not be null: GetPtr calls it without a check. CSettings passes its
  // controlling unknown.
  explicit CSettingsTemplateAdapter(IUnknown* outer) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IParamTemplate) return ReturnInterface(static_cast<IParamTemplate*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // The adapter is read-only: getters give zero or an empty text and setters answer E_NOTIMPL.
  // S_OK stands for the number 0 here, since these getters return the value itself and not a
  // status. The trailing numbers count on from the three methods of IUnknown, 0 to 2.
  LONG GetId() override { return S_OK; }                        // 3
  HRESULT SetId(LONG) override { return E_NOTIMPL; }            // 4
  LONG GetParentId() override { return S_OK; }                  // 5
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }      // 6
  // Points to a static empty text, which the caller must not free.
  LPCWSTR GetName() override { return kEmpty; }                 // 7 (texts are never null)
  HRESULT SetName(LPCWSTR) override { return E_NOTIMPL; }       // 8
  LPCWSTR GetTextCode() override { return kEmpty; }             // 9
  HRESULT SetTextCode(LPCWSTR) override { return E_NOTIMPL; }   // 10
  LPCWSTR GetComment() override { return kEmpty; }              // 11
  HRESULT SetComment(LPCWSTR) override { return E_NOTIMPL; }    // 12
  ULONG GetChanged() override { return S_OK; }                  // 13
  HRESULT SetChanged(ULONG) override { return E_NOTIMPL; }      // 14
  // 15: the record, its flags word cleared, the settings' Value2 in its third word.
  PARAMREC_tag* GetPtr() override {
    // The record is refilled on every call and belongs to the adapter, so a pointer from an
    // earlier call shows the new contents. Attributes tells whether point_setting_id was filled:
    // after SetParentId(7) the record holds 7 and kBitValue2, and if the outer object does not
    // answer for the settings interface Attributes stays 0.
    record_.Attributes = 0;
    qx::ComPtr<IFormulaObject_Settings> s;
    if (SUCCEEDED(m_pUnkOuter->QueryInterface(IID_IFormulaObject_Settings, s.put_void()))) {
      record_.point_setting_id = s->GetParentId();
      record_.Attributes = kBitValue2;
    }
    return &record_;
  }
  PARAMEXTREC_tag* GetExtPtr() override { return nullptr; }                    // 16
  LPCWSTR GetBandCentralFrequency() override { return kEmpty; }                 // 17
  HRESULT SetBandCentralFrequency(LPCWSTR) override { return E_NOTIMPL; }      // 18

 private:
  static constexpr const OLECHAR kEmpty[1] = {0};
  PARAMREC_tag record_{};
};
// The record is handed out by pointer, so its layout is shared with the callers; a change of its
// size stops the build here.
static_assert(sizeof(PARAMREC_tag) == 32);

// ---- CFormulaObject_Settings_DO_Impl ----

class CSettings final : public TUnknownT<TMarshaledObject, IFormulaObject_Settings> {
 public:
  explicit CSettings(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // One pointer serves for both interfaces, because the settings interface includes the methods
    // of IStructTemplate.
    if (riid == IID_IFormulaObject_Settings || riid == IID_IStructTemplate)
      return ReturnInterface(static_cast<IFormulaObject_Settings*>(this), ppv);
    if (riid == IID_IParamTemplate) {
      *ppv = nullptr;
      // The adapter is made on the first request and then kept, so later requests reach the same
      // object and the same record. Its outer object is the controlling unknown, which lets a
      // caller get from the adapter back to the settings.
      if (!adapter_) {
        auto* a = new (std::nothrow) CSettingsTemplateAdapter(GetControllingUnknown());
        if (!a) return E_OUTOFMEMORY;
        adapter_ = a;
      }
      // The adapter's own, nondelegating query is needed: a delegating one would go to the
      // controlling unknown, come back to this branch and never end.
      return adapter_->NondelegatingQueryInterface(riid, ppv);
    }
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }
  void FinalRelease() override {
    // Drops the reference held since the adapter was created. It has to be the nondelegating
    // release, as a plain Release would count on the outer object, which is just being torn down.
    if (adapter_) adapter_->NondelegatingRelease();
    adapter_ = nullptr;
    variables_.reset();
    TMarshaledObject::FinalRelease();
  }

  // IStructTemplate (Value1, Value2, Text1, Text3, Text2, flags)
  LONG GetId() override { return block_.setting_id; }
  // The bit is set even when the new value equals the old one: it records that the setter was
  // called, not that the value differs.
  HRESULT SetId(LONG v) override { return block_.setting_id = v, flags_ |= kBitValue1, S_OK; }
  LONG GetParentId() override { return block_.point_setting_id; }
  HRESULT SetParentId(LONG v) override { return block_.point_setting_id = v, flags_ |= kBitValue2, S_OK; }
  // The pointer leads into the object's own string: the caller must not free it, and it stays
  // valid only until the text is set again or the object goes away.
  LPCWSTR GetName() override { return text(text1_); }
  HRESULT SetName(LPCWSTR p) override { return setText(p, text1_, kBitText1); }
  // The text code is the third text and the comment the second. The stream and copyFrom keep to
  // the same pairing; exchanging the two would swap them in stored data.
  LPCWSTR GetTextCode() override { return text(text3_); }
  HRESULT SetTextCode(LPCWSTR p) override { return setText(p, text3_, kBitText3); }
  LPCWSTR GetComment() override { return text(text2_); }
  HRESULT SetComment(LPCWSTR p) override { return setText(p, text2_, kBitText2); }
  ULONG GetChanged() override { return flags_; }
  // Replaces the whole word, so passing 0 clears every bit, while the other setters only add
  // theirs.
  HRESULT SetChanged(ULONG bits) override { return flags_ = bits, S_OK; }
  // IFormulaObject_Settings
  FORMULA_SETTINGS_BLOCK_tag* GetBlock() override { return &block_; }
  // Null is refused for the formula, whereas the name, the text code and the comment take null as
  // an empty text.
  HRESULT SetFormula(LPCWSTR p) override { return p ? setText(p, formula_, kBitFormula) : E_INVALIDARG; }
  LPCWSTR GetFormula() override { return text(formula_); }
  // Keeps a reference to the caller's object and not a copy, so later changes to that list show
  // here as well. Whether it really is a list is found out only when it is used, and no flag bit
  // records the call.
  HRESULT SetVariables(IUnknown* p) override {
    if (!p) return E_INVALIDARG;
    variables_ = qx::ComPtr<IUnknown>(p);
    return S_OK;
  }
  HRESULT GetVariables(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // E_FAIL means that no list was ever set; copyFrom takes this failure as a source without
    // variables.
    return variables_ ? variables_->QueryInterface(riid, ppv) : E_FAIL;
  }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &CLSID_CFormulaObject_Settings_DO_Impl; }
  ULONG GetStreamMaxSize() override {
    // The constants are the block of 16 bytes, the flags word and the variable count. Each
    // variable then adds its own upper bound; an entry that is not an IMarshaledObject adds
    // nothing here but makes WriteStream fail.
    uint64_t n = uint64_t{TMarshaledObject::GetStreamMaxSize()} + 16 + 4 + wstringSize(text1_) +
                 wstringSize(text2_) + wstringSize(text3_) + wstringSize(formula_) + 4;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    if (variables_ && SUCCEEDED(variables_->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()))) {
      for (ULONG i = 0, c = list->GetCount(); i < c; ++i) {
        qx::ComPtr<IMarshaledObject> v;
        if (SUCCEEDED(list->getAt(i, IID_IMarshaledObject, v.put_void()))) n += v->GetStreamMaxSize();
      }
    }
    return clampSize(n);
  }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = TMarshaledObject::WriteStream(stm);
    // The block goes out as its bytes in memory, so the layout of the structure is part of the
    // stored format.
    if (SUCCEEDED(hr)) hr = qxdatcls::writeBytes(stm, &block_, sizeof block_);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeU32(stm, flags_);
    if (SUCCEEDED(hr)) hr = writeWString(stm, text1_);
    if (SUCCEEDED(hr)) hr = writeWString(stm, text2_);
    if (SUCCEEDED(hr)) hr = writeWString(stm, text3_);
    if (SUCCEEDED(hr)) hr = writeWString(stm, formula_);
    if (FAILED(hr)) return hr;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    // Without a usable list a count of 0 is written, so the reader finds a count in every case.
    if (!variables_ || FAILED(variables_->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void())))
      return qxdatcls::writeU32(stm, 0);
    const ULONG count = list->GetCount();
    if (FAILED(hr = qxdatcls::writeU32(stm, count))) return hr;
    for (ULONG i = 0; i < count; ++i) {
      qx::ComPtr<IMarshaledObject> v;
      // No class id is written before an entry, and ReadStream reads each one as a CVariable. An
      // entry of another class therefore has to write exactly the same fields, or everything after
      // it is read out of step.
      if (FAILED(hr = list->getAt(i, IID_IMarshaledObject, v.put_void())) || FAILED(hr = v->WriteStream(stm)))
        return hr;
    }
    return S_OK;
  }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = TMarshaledObject::ReadStream(stm);
    FORMULA_SETTINGS_BLOCK_tag block{};
    uint32_t flags = 0, count = 0;
    bool known = false;
    std::u16string t1, t2, t3, formula;
    if (SUCCEEDED(hr)) hr = qxdatcls::readBytes(stm, &block, sizeof block);
    if (SUCCEEDED(hr)) hr = qxdatcls::readU32(stm, &flags);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t1);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t2);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t3);
    if (SUCCEEDED(hr)) hr = readWString(stm, &formula);
    // Every variable takes at least its fixed fields: the count is checked before anything is made.
    if (SUCCEEDED(hr))
      hr = qxdatcls::readArrayCount(stm, kMinVariableStream, uint64_t{kMaxVariables} * kMinVariableStream, &count,
                                    &known);
    // Nothing has been made or changed up to this point, so a short stream or a refused count
    // leaves the object as it was.
    if (FAILED(hr)) return hr;
    // A stream without variables reads back with an empty list, as a new parameter has.
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    if (FAILED(hr = newObjectRefArray(list))) return hr;
    for (uint32_t i = 0; i < count; ++i) {
      auto* v = new (std::nothrow) CVariable();
      if (!v) return E_OUTOFMEMORY;
      // The variable reads its fields straight from the shared stream, which leaves the position
      // at the start of the next one.
      hr = v->ReadStream(stm);
      if (SUCCEEDED(hr)) hr = list->Add(static_cast<IFormulaObject_Variable*>(v));
      // Gives up the reference from new. After a successful Add the list holds its own; after a
      // failure this release destroys the variable.
      v->NondelegatingRelease();
      if (FAILED(hr)) return hr;
    }
    block_ = block;
    // Takes the stored word as it is. Going through the setters would add bits that the writer
    // never had.
    flags_ = flags;
    text1_.swap(t1);
    text2_.swap(t2);
    text3_.swap(t3);
    formula_.swap(formula);
    variables_ = qx::ComPtr<IUnknown>(list.get());
    return S_OK;
  }
  HRESULT Clone(REFIID iid, void** ppobj) override {
    if (!ppobj) return E_INVALIDARG;
    // The clone gets its own list with copies of the variables, so changing a variable in one
    // object does not affect the other.
    return CloneWith<CSettings>(iid, ppobj, [this](CSettings& c) {
      return c.copyFrom(static_cast<IFormulaObject_Settings*>(this));
    });
  }
  HRESULT Assign(IUnknown* src) override {
    if (!src) return E_INVALIDARG;
    return copyFrom(src);
  }

 private:
  static LPCWSTR text(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }
  HRESULT setText(LPCWSTR p, std::u16string& field, ULONG bit) {
    HRESULT hr = copyText(p, &field);
    // Marks the field only after the text was stored, so a failed allocation changes neither the
    // text nor the flags.
    if (SUCCEEDED(hr)) flags_ |= bit;
    return hr;
  }

  // Texts, flags, block, formula and copies of the variables from any IFormulaObject_Settings.
  // The copies are made first; the target changes only when every step succeeded. A source
  // without a variable list gives a target without one.
  HRESULT copyFrom(IUnknown* src) {
    qx::ComPtr<IFormulaObject_Settings> s;
    HRESULT hr = src->QueryInterface(IID_IFormulaObject_Settings, s.put_void());
    if (FAILED(hr)) return hr;
    // A source without a formula text is refused, while its other texts may be null and are copied
    // as empty ones.
    LPCWSTR formulaText = s->GetFormula();
    if (!formulaText) return E_INVALIDARG;
    std::u16string t1, t2, t3, formula;
    if (FAILED(hr = copyText(s->GetName(), &t1)) || FAILED(hr = copyText(s->GetComment(), &t2)) ||
        FAILED(hr = copyText(s->GetTextCode(), &t3)) || FAILED(hr = copyText(formulaText, &formula)))
      return hr;
    const FORMULA_SETTINGS_BLOCK_tag* block = s->GetBlock();
    if (!block) return E_INVALIDARG;
    qx::ComPtr<IZeltCommon_ObjectRefArray> from, copies;
    // Any failure to get the list counts as having none, not as an error: copies then stays null
    // and the target ends up without a list.
    if (SUCCEEDED(s->GetVariables(IID_IZeltCommon_ObjectRefArray, from.put_void())) && from) {
      if (FAILED(hr = newObjectRefArray(copies))) return hr;
      for (ULONG i = 0, c = from->GetCount(); i < c; ++i) {
        qx::ComPtr<IUnknown> entry;
        // An entry has to answer two interfaces: IMarshaledObject here and IFormulaObject_Variable
        // in Assign. If either is missing the whole copy fails and the target stays as it was.
        if (FAILED(hr = from->getAt(i, IID_IMarshaledObject, entry.put_void()))) return hr;
        auto* v = new (std::nothrow) CVariable();
        if (!v) return E_OUTOFMEMORY;
        // The copy is a new CVariable whatever class the entry has, since Assign fetches the
        // values through the interface.
        hr = v->Assign(entry.get());
        if (SUCCEEDED(hr)) hr = copies->Add(static_cast<IFormulaObject_Variable*>(v));
        v->NondelegatingRelease();
        if (FAILED(hr)) return hr;
      }
    }
    text1_.swap(t1);
    text2_.swap(t2);
    text3_.swap(t3);
    formula_.swap(formula);
    flags_ = s->GetChanged();
    // The block is read through the source's own pointer; s keeps the source alive until the copy
    // is done.
    block_ = *block;
    variables_ = qx::ComPtr<IUnknown>(copies.get());
    return S_OK;
  }

  std::u16string text1_, text2_, text3_;
  FORMULA_SETTINGS_BLOCK_tag block_{};
  ULONG flags_ = 0;
  std::u16string formula_;
  qx::ComPtr<IUnknown> variables_;
  // Owns one nondelegating reference, taken when the adapter is made and released in FinalRelease;
  // null until IParamTemplate is first asked for.
  TUnknown* adapter_ = nullptr;
};

}  // namespace

// The class table names these two functions as the creators for their CLSIDs. A non-null outer
// makes the new object part of an aggregate.
HRESULT createSettings(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CSettings>(outer, pp); }
HRESULT createVariable(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CVariable>(outer, pp); }

}  // namespace fodo
