// The property-class pattern of the dictionary: a dual property interface, its dual _ModFlags
// twin, one combined IDispatch over both, and by-value marshalling of the whole object.
//
// A class is described by a ClassDef (its fields by bit number, its marshal order, its two
// dispatch tables) and written as
//
//   class Description final
//       : public zdo::PropertyClass<Description, IZeltDict_Description, IZeltDict_Description_ModFlags> {
//    public:
//     using PropertyClass::PropertyClass;
//     static const zdo::ClassDef& classDef();
//     ZDO_TEXT_PROPERTY(Name, 0)            // get_Name / put_Name on bit 0
//     ZDO_FLAG_ACCESSOR(Name, 0)            // get_Name_changed / put_Name_changed
//     ...
//   };
//   ZDO_REGISTER_CLASS(Description, CLSID_Description, &zdo::createPropertyObject<Description>)
//
// and its tables with the ZDO_DISP_* macros (members by bit number, see below).
//
// Stream form (little-endian, no padding): the flag set (u32 count N, then ceil(N/8) bytes, flag
// i in bit i%8 of byte i/8), then the fields in marshal order: integer, real and enumeration 4
// bytes; date 8 bytes (double); text u32 byte length L (characters + terminator, 0 for a null
// string) and L bytes; object u32 marker (0 empty, 1 held) and the COM packet of the held object
// for the field's IID; picture u32 count C and C bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "ZeltDict_DomainObjects/common.h"
#include "core/class_members.h"
#include "core/server.h"
#include "qx/aggregate.h"
#include "qx/blockcache.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/dispatch.h"
#include "qx/marshal.h"

namespace zdo {

// Custom: a field the class keeps and streams itself (a list, a table) through the three
// custom-field hooks of PropertyObject; it has a flag bit like any other.
enum class Kind : uint8_t { Integer, Real, Date, Enum, Text, Object, Picture, Custom };

// One property: its kind and, for objects, its interface and the class of its default object
// (null: the property starts empty).
struct FieldDef {
  Kind kind = Kind::Integer;
  const IID* iid = nullptr;
  const CLSID* defaultClass = nullptr;
};

constexpr FieldDef integerField() { return {Kind::Integer}; }
constexpr FieldDef realField() { return {Kind::Real}; }
constexpr FieldDef dateField() { return {Kind::Date}; }
constexpr FieldDef enumField() { return {Kind::Enum}; }
constexpr FieldDef textField() { return {Kind::Text}; }
constexpr FieldDef pictureField() { return {Kind::Picture}; }
constexpr FieldDef customField() { return {Kind::Custom}; }
constexpr FieldDef objectField(const IID& iid, const CLSID* defaultClass) { return {Kind::Object, &iid, defaultClass}; }

// Most properties a class has (the largest class has 12; the flag set is one 32-bit word).
inline constexpr size_t kMaxFields = 16;

// The fields whose values an object owns and gives back when it goes (texts, objects, pictures),
// bit i: field i.
constexpr uint32_t ownedFieldsOf(std::span<const FieldDef> fields) noexcept {
  uint32_t owned = 0;
  for (size_t b = 0; b < fields.size() && b < kMaxFields; ++b)
    if (fields[b].kind == Kind::Text || fields[b].kind == Kind::Object || fields[b].kind == Kind::Picture)
      owned |= uint32_t{1} << b;
  return owned;
}

struct ClassDef {
  const CLSID* clsid = nullptr;
  std::span<const FieldDef> fields;        // indexed by bit number; N = fields.size()
  std::span<const uint8_t> marshalOrder;   // bit numbers, each once
  qx::DispTableView propertyTable;         // the property interface (type information: its IID)
  qx::DispTableView flagsTable;            // the _ModFlags twin
  // The create function of each object field's default class, found the first time a default of
  // the field is made (objects are made by the thousand; the library's classes never change):
  // null until then, a marker for a class of another library (made through the registry).
  mutable std::atomic<qx::ServerCreateFn> defaultCreate[kMaxFields] = {};
  // Worked out from the fields when the description is made: an object's release visits only
  // these (objects are released by the thousand).
  uint32_t ownedFields = ownedFieldsOf(fields);

  // At most kMaxFields fields, an object field names its IID, the marshal order names bits of
  // the class. A class whose description breaks these is never created.
  bool wellFormed() const noexcept {
    if (!clsid || fields.size() > kMaxFields) return false;
    for (const FieldDef& f : fields)
      if (f.kind == Kind::Object && !f.iid) return false;
    for (uint8_t b : marshalOrder)
      if (b >= fields.size()) return false;
    return true;
  }
};

// A dispatch table's view offering type information under an interface's IID and name.
template <class T, size_t N>
constexpr qx::DispTableView dispView(const qx::DispTableData<T, N>& d, const IID& iid, const char16_t* name) {
  qx::DispTable<T> t = d;
  qx::DispTableView v = t;
  v.typeInfoIid = &iid;
  v.typeName = name;
  return v;
}

// State and behaviour shared by every property class: values by bit number, the flag set,
// the accessors of each kind, the late-bound members the dispatch tables call, the combined
// IDispatch and IMarshal.
class PropertyObject : public IMarshal, public ClassMembers {
 public:
  // Property objects are made and released by the thousand (a listing's, a reading's).
  QX_CACHED_BLOCKS();

  // ---- Accessors by bit number (the early-bound methods forward here) ----
  HRESULT getLong(int bit, LONG* v);
  HRESULT putLong(int bit, LONG v);
  HRESULT getReal(int bit, FLOAT* v);
  HRESULT putReal(int bit, FLOAT v);
  HRESULT getDate(int bit, DATE* v);
  HRESULT putDate(int bit, DATE v);
  HRESULT getText(int bit, BSTR* v);
  HRESULT putText(int bit, BSTR v);
  // *v receives the held interface pointer (of the field's IID) with a reference.
  HRESULT getObject(int bit, void** v);
  // v must be a pointer of the field's interface (or null).
  HRESULT putObject(int bit, IUnknown* v);
  HRESULT getPicture(int bit, VARIANT* v);
  HRESULT putPicture(int bit, const VARIANT& v);
  HRESULT getFlag(int bit, VARIANT_BOOL* v);
  HRESULT putFlag(int bit, VARIANT_BOOL v);
  HRESULT getChanged(VARIANT_BOOL* v);
  HRESULT putChanged(VARIANT_BOOL v);

  // ---- Late-bound members by bit number (dispatch table entries) ----
  template <int B> HRESULT dGetLong(LONG* v) { return getLong(B, v); }
  template <int B> HRESULT dPutLong(LONG v) { return putLong(B, v); }
  template <int B> HRESULT dGetReal(FLOAT* v) { return getReal(B, v); }
  template <int B> HRESULT dPutReal(FLOAT v) { return putReal(B, v); }
  template <int B> HRESULT dGetDate(DOUBLE* v) { return getDate(B, v); }
  template <int B> HRESULT dPutDate(DOUBLE v) { return putDate(B, v); }
  template <int B> HRESULT dGetText(BSTR* v) { return getText(B, v); }
  template <int B> HRESULT dPutText(BSTR v) { return putText(B, v); }
  // Objects travel as IDispatch: a put checks the argument against the field's interface.
  template <int B> HRESULT dGetObject(IDispatch** v) { return lateGetObject(B, v); }
  template <int B> HRESULT dPutObject(IDispatch* v) { return latePutObject(B, v); }
  template <int B> HRESULT dGetPicture(VARIANT* v) { return getPicture(B, v); }
  template <int B> HRESULT dPutPicture(VARIANT v) { return putPicture(B, v); }
  template <int B> HRESULT dGetFlag(SHORT* v) { return getFlag(B, v); }
  template <int B> HRESULT dPutFlag(SHORT v) { return putFlag(B, v); }
  HRESULT dGetChanged(SHORT* v) { return getChanged(v); }
  HRESULT dPutChanged(SHORT v) { return putChanged(v); }

  // ---- IMarshal ----
  HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                            CLSID* pCid) override;
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                            DWORD* pSize) override;
  HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                           DWORD mshlflags) override;
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override;
  HRESULT ReleaseMarshalData(IStream* pStm) override;
  HRESULT DisconnectObject(DWORD dwReserved) override;

  // Gives every property its initial value. A default object is made when it is first needed
  // (read, or written to a packet), so an object whose defaults nobody reads costs none of
  // them; a default object that cannot be made leaves its property empty. The reader of a
  // by-value packet (forUnmarshal) has no default objects for the properties the packet holds:
  // reading them replaces them.
  void createDefaults(bool forUnmarshal = false) { createDefaults(forUnmarshal, DefaultFields::of(def_)); }
  // The fields that start with a value of their own, by kind (bit i: field i), worked out once a
  // class from its description.
  struct DefaultFields {
    uint32_t texts = 0;
    uint32_t pictures = 0;
    uint32_t objects = 0;   // with a default class
    uint32_t streamed = 0;  // in the marshal order
    static DefaultFields of(const ClassDef& def) noexcept;
  };
  void createDefaults(bool forUnmarshal, const DefaultFields& fields);

  // The flag set (bit i: property i assigned).
  uint32_t flags() const noexcept { return flags_; }

 protected:
  explicit PropertyObject(const ClassDef& def) noexcept;
  virtual ~PropertyObject();
  PropertyObject(const PropertyObject&) = delete;
  PropertyObject& operator=(const PropertyObject&) = delete;

  // The object's controlling unknown (its own, or the aggregating outer's).
  virtual IUnknown* identity() noexcept = 0;
  // The combined IDispatch (answered for IID_IDispatch).
  IDispatch* combinedDispatch() noexcept { return &dispatch_; }
  const ClassDef& def() const noexcept { return def_; }
  // Marks a property assigned (for puts of custom fields).
  void setFlag(int bit) noexcept { flags_ |= uint32_t{1} << bit; }

  // Custom fields: the most bytes the field writes, its bytes, and reading them back. A read
  // checks every count against what the stream holds (zvo::checkBlock) before allocating, and
  // leaves the field as it was when it fails.
  virtual HRESULT customFieldSize(int bit, DWORD ctx, void* pvCtx, DWORD flags, uint64_t* size);
  virtual HRESULT writeCustomField(IStream* stm, int bit, DWORD ctx, void* pvCtx, DWORD flags);
  virtual HRESULT readCustomField(IStream* stm, int bit);

 private:
  // One property's value: the member of its kind (set for each field by the constructor).
  union Value {
    int32_t i;
    float f;
    double d;
    BSTR text;
    IUnknown* object;  // the pointer of the field's interface, counted
    SAFEARRAY* picture;
  };

  // The combined IDispatch: the property table first, then the flags table.
  class CombinedDispatch final : public IDispatch {
   public:
    explicit CombinedDispatch(PropertyObject* owner) noexcept : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->identity()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner_->identity()->AddRef(); }
    ULONG Release() override { return owner_->identity()->Release(); }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

   private:
    PropertyObject* owner_;
  };

  // The bit names a field of the kind (an enumeration is read and set as an integer). Inline: every
  // accessor asks, and objects are filled by the thousand.
  bool valid(int bit, Kind kind) const noexcept {
    if (bit < 0 || static_cast<size_t>(bit) >= def_.fields.size()) return false;
    const Kind k = def_.fields[bit].kind;
    return k == kind || (kind == Kind::Integer && k == Kind::Enum);
  }
  // The object property's held pointer, its default made first when still owed.
  IUnknown* heldObject(int bit);
  // The default is no longer owed (the property is being replaced).
  void dropDefault(int bit) noexcept;
  uint32_t allFlags() const noexcept;
  HRESULT lateGetObject(int bit, IDispatch** v);
  HRESULT latePutObject(int bit, IDispatch* v);
  HRESULT fieldSize(int bit, DWORD ctx, void* pvCtx, DWORD flags, uint64_t* size);
  HRESULT writeField(IStream* stm, int bit, DWORD ctx, void* pvCtx, DWORD flags);
  HRESULT readField(IStream* stm, int bit);

  const ClassDef& def_;
  uint32_t flags_ = 0;
  uint32_t owedDefaults_ = 0;  // bit i: property i's default object is not made yet
  Value values_[kMaxFields];
  CombinedDispatch dispatch_;
};

// The IDispatch part of one dual interface of a class: it answers for that interface alone,
// from the class's table for it (Which 0: property interface; 1: flags interface).
template <class Derived, class I, int Which>
class DualPart : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = qx::dispTypeInfoCount(table());
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    return qx::dispGetTypeInfo(table(), iTInfo, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return qx::dispGetIDsOfNames(table(), rgszNames, cNames, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    PropertyObject* self = static_cast<Derived*>(this);
    return qx::dispInvoke(table(), self, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

 protected:
  ~DualPart() = default;

 private:
  static const qx::DispTableView& table() {
    return Which == 0 ? Derived::classDef().propertyTable : Derived::classDef().flagsTable;
  }
};

// Base of a property class: Derived gives `static const ClassDef& classDef()` and overrides the
// property and flag accessors of IProp and IFlags (with the ZDO_* accessor macros).
template <class Derived, class IProp, class IFlags>
class PropertyClass : public DualPart<Derived, IProp, 0>,
                      public DualPart<Derived, IFlags, 1>,
                      public PropertyObject,
                      public qx::Aggregatable<Derived>,
                      private LiveObject {
 public:
  explicit PropertyClass(IUnknown* outer) noexcept
      : PropertyObject(Derived::classDef()), qx::Aggregatable<Derived>(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    if (riid == IID_IDispatch) return combinedDispatch();
    return qx::findInterfaceOf<Derived, IProp, IFlags, IMarshal>(static_cast<Derived*>(this), riid);
  }

  HRESULT get_Changed(VARIANT_BOOL* v) override { return getChanged(v); }
  HRESULT put_Changed(VARIANT_BOOL v) override { return putChanged(v); }

 protected:
  IUnknown* identity() noexcept override { return this->controllingUnknown(); }
};

// Creates a property object (aggregated when outer is given; riid must then be IUnknown).
template <class T>
HRESULT createPropertyObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  // The description never changes: checked, and its default fields found, once.
  static const bool wellFormed = T::classDef().wellFormed();
  if (!wellFormed) return E_UNEXPECTED;
  static const PropertyObject::DefaultFields defaults = PropertyObject::DefaultFields::of(T::classDef());
  const bool reader = !outer && qx::takeValueUnmarshalCreation(*T::classDef().clsid);
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  obj->createDefaults(reader, defaults);
  return obj->handOut(riid, ppv);
}

}  // namespace zdo

// ---- Early-bound accessors of a class, by kind; `bit` is the property's bit number ----
#define ZDO_LONG_PROPERTY(Name, bit)                                                  \
  HRESULT get_##Name(LONG* v) override { return this->getLong(bit, v); }                    \
  HRESULT put_##Name(LONG v) override { return this->putLong(bit, v); }
// A plain enumeration property of type T (an EN_*_tag enumeration).
#define ZDO_ENUM_PROPERTY(Name, bit, T)                                               \
  HRESULT get_##Name(T* v) override {                                                 \
    if (!v) return E_POINTER;                                                         \
    LONG value = 0;                                                                   \
    HRESULT hr = this->getLong(bit, &value);                                                \
    *v = static_cast<T>(value);                                                       \
    return hr;                                                                        \
  }                                                                                   \
  HRESULT put_##Name(T v) override { return this->putLong(bit, static_cast<LONG>(v)); }
#define ZDO_REAL_PROPERTY(Name, bit)                                                  \
  HRESULT get_##Name(FLOAT* v) override { return this->getReal(bit, v); }                   \
  HRESULT put_##Name(FLOAT v) override { return this->putReal(bit, v); }
#define ZDO_DATE_PROPERTY(Name, bit)                                                  \
  HRESULT get_##Name(DATE* v) override { return this->getDate(bit, v); }                    \
  HRESULT put_##Name(DATE v) override { return this->putDate(bit, v); }
#define ZDO_TEXT_PROPERTY(Name, bit)                                                  \
  HRESULT get_##Name(BSTR* v) override { return this->getText(bit, v); }                    \
  HRESULT put_##Name(BSTR v) override { return this->putText(bit, v); }
// An object property of interface I.
#define ZDO_OBJECT_PROPERTY(Name, bit, I)                                             \
  HRESULT get_##Name(I** v) override { return this->getObject(bit, reinterpret_cast<void**>(v)); } \
  HRESULT put_##Name(I* v) override { return this->putObject(bit, v); }
#define ZDO_PICTURE_PROPERTY(Name, bit)                                               \
  HRESULT get_##Name(VARIANT* v) override { return this->getPicture(bit, v); }              \
  HRESULT put_##Name(VARIANT v) override { return this->putPicture(bit, v); }
#define ZDO_FLAG_ACCESSOR(Name, bit)                                                  \
  HRESULT get_##Name##_changed(VARIANT_BOOL* v) override { return this->getFlag(bit, v); }  \
  HRESULT put_##Name##_changed(VARIANT_BOOL v) override { return this->putFlag(bit, v); }

// ---- Dispatch table entries (inside qx::makeDispTable<zdo::PropertyObject>(...)) ----
#define ZDO_DISP_PAIR(Name, id, bit, Get, Put)                                                      \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::Get<bit>>(u"" #Name, id),          \
      qx::DispBuilder<zdo::PropertyObject>::put<&zdo::PropertyObject::Put<bit>>(u"" #Name, id)
#define ZDO_DISP_LONG(Name, id, bit) ZDO_DISP_PAIR(Name, id, bit, dGetLong, dPutLong)
#define ZDO_DISP_ENUM(Name, id, bit) ZDO_DISP_PAIR(Name, id, bit, dGetLong, dPutLong)
#define ZDO_DISP_REAL(Name, id, bit) ZDO_DISP_PAIR(Name, id, bit, dGetReal, dPutReal)
#define ZDO_DISP_TEXT(Name, id, bit) ZDO_DISP_PAIR(Name, id, bit, dGetText, dPutText)
#define ZDO_DISP_OBJECT(Name, id, bit) ZDO_DISP_PAIR(Name, id, bit, dGetObject, dPutObject)
#define ZDO_DISP_PICTURE(Name, id, bit) ZDO_DISP_PAIR(Name, id, bit, dGetPicture, dPutPicture)
#define ZDO_DISP_DATE(Name, id, bit)                                                                 \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::dGetDate<bit>>(u"" #Name, id)       \
      .returns(VT_DATE),                                                                             \
      qx::DispBuilder<zdo::PropertyObject>::put<&zdo::PropertyObject::dPutDate<bit>>(u"" #Name, id)   \
          .args(qx::arg(VT_DATE))
// `Changed` (DISPID 1), first entry of every flags table.
#define ZDO_DISP_CHANGED()                                                                           \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::dGetChanged>(u"Changed", 1)         \
      .returns(VT_BOOL),                                                                             \
      qx::DispBuilder<zdo::PropertyObject>::put<&zdo::PropertyObject::dPutChanged>(u"Changed", 1)     \
          .args(qx::arg(VT_BOOL))
#define ZDO_DISP_FLAG(Name, id, bit)                                                                 \
  qx::DispBuilder<zdo::PropertyObject>::get<&zdo::PropertyObject::dGetFlag<bit>>(u"" #Name "_changed", id) \
      .returns(VT_BOOL),                                                                             \
      qx::DispBuilder<zdo::PropertyObject>::put<&zdo::PropertyObject::dPutFlag<bit>>(u"" #Name "_changed", id) \
          .args(qx::arg(VT_BOOL))
