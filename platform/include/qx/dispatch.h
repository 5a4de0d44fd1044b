// Automation: IDispatch, the minimal ITypeInfo, and dispatch through static tables.
//
// An interface that callers reach by late binding gets one table of its members, built at
// compile time from the interface's own methods:
//
//   using D = qx::DispBuilder<IMeter>;
//   constexpr auto kMeterTable = qx::makeDispTable<IMeter>(
//       D::get<&IMeter::get_Value>(u"Value", 1),
//       D::put<&IMeter::put_Value>(u"Value", 1),
//       D::get<&IMeter::get_Ampl>(u"\u0410mpl", 2),          // names may be non-ASCII
//       D::get<&IMeter::get_Enabled>(u"Enabled", 3).returns(VT_BOOL),
//       D::method<&IMeter::Scale>(u"Scale", 4)
//           .args(qx::arg(u"Factor"), qx::arg(VT_BOOL).named(u"Clamp").defaultsTo(true)));
//
//   class Meter : public qx::DispatchImpl<Meter, IMeter> {
//    public:
//     static qx::DispTable<IMeter> dispTable() { return kMeterTable; }
//     ...
//   };
//
// Each entry wraps a member `HRESULT (I::*)(in..., Out*)`: the argument types and the result
// type follow from the C++ types (LONG -> VT_I4, double -> VT_R8, BSTR, VARIANT, IDispatch* ...);
// where one C++ type serves several automation types (VARIANT_BOOL is a SHORT, DATE a double)
// the entry says which with .type() / .returns(). Invoke coerces every argument to its declared
// type with VariantChangeType, so callers may pass strings for numbers as automation allows.
// Mistakes in a table (argument count, a type the C++ parameter cannot hold, two entries with
// one DISPID and kind) stop the compilation in makeDispTable.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qx/oleauto.h"
#include "qx/unknown.h"

struct ITypeInfo;
struct ITypeLib;
struct ITypeComp;
struct TYPEATTR;
struct FUNCDESC;
struct VARDESC;

// ---- Constants ----
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

using HREFTYPE = DWORD;
enum INVOKEKIND : int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

// Arguments of Invoke. rgvarg holds the arguments in reverse order: the named arguments first
// (rgvarg[i] is the one named rgdispidNamedArgs[i]), then the positional ones, the last first.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

// ---- Interfaces ----
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(QX_OUT UINT* pctinfo) = 0;                                    // method 3
  virtual HRESULT GetTypeInfo(QX_IN UINT iTInfo, QX_IN LCID lcid, QX_OUT ITypeInfo** ppTInfo) = 0;  // method 4
  virtual HRESULT GetIDsOfNames(QX_IN REFIID riid, QX_IN QX_SIZE_IS(cNames) LPOLESTR* rgszNames,
                                QX_IN UINT cNames, QX_IN LCID lcid,
                                QX_OUT QX_SIZE_IS(cNames) DISPID* rgDispId) = 0;  // method 5
  virtual HRESULT Invoke(QX_IN DISPID dispIdMember, QX_IN REFIID riid, QX_IN LCID lcid, QX_IN WORD wFlags,
                         QX_INOUT DISPPARAMS* pDispParams, QX_OUT VARIANT* pVarResult,
                         QX_OUT EXCEPINFO* pExcepInfo, QX_OUT UINT* puArgErr) = 0;  // method 6

 protected:
  ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;
QX_BIND_IID(IDispatch, IID_IDispatch);  // the constant is defined with the automation types

// Type information. The system has no type libraries: a type info describes one dispatch table
// and answers the calls that late binding needs (names, DISPIDs, Invoke, documentation names);
// the structure-returning calls answer E_NOTIMPL.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(QX_OUT TYPEATTR** ppTypeAttr) = 0;                      // method 3
  virtual HRESULT GetTypeComp(QX_OUT ITypeComp** ppTComp) = 0;                        // method 4
  virtual HRESULT GetFuncDesc(QX_IN UINT index, QX_OUT FUNCDESC** ppFuncDesc) = 0;    // method 5
  virtual HRESULT GetVarDesc(QX_IN UINT index, QX_OUT VARDESC** ppVarDesc) = 0;       // method 6
  virtual HRESULT GetNames(QX_IN MEMBERID memid, QX_OUT QX_SIZE_IS(cMaxNames) BSTR* rgBstrNames,
                           QX_IN UINT cMaxNames, QX_OUT UINT* pcNames) = 0;           // method 7
  virtual HRESULT GetRefTypeOfImplType(QX_IN UINT index, QX_OUT HREFTYPE* pRefType) = 0;  // method 8
  virtual HRESULT GetImplTypeFlags(QX_IN UINT index, QX_OUT INT* pImplTypeFlags) = 0;     // method 9
  virtual HRESULT GetIDsOfNames(QX_IN QX_SIZE_IS(cNames) LPOLESTR* rgszNames, QX_IN UINT cNames,
                                QX_OUT QX_SIZE_IS(cNames) MEMBERID* pMemId) = 0;  // method 10
  virtual HRESULT Invoke(QX_IN PVOID pvInstance, QX_IN MEMBERID memid, QX_IN WORD wFlags,
                         QX_INOUT DISPPARAMS* pDispParams, QX_OUT VARIANT* pVarResult,
                         QX_OUT EXCEPINFO* pExcepInfo, QX_OUT UINT* puArgErr) = 0;  // method 11
  virtual HRESULT GetDocumentation(QX_IN MEMBERID memid, QX_OUT BSTR* pBstrName, QX_OUT BSTR* pBstrDocString,
                                   QX_OUT DWORD* pdwHelpContext, QX_OUT BSTR* pBstrHelpFile) = 0;  // method 12
  virtual HRESULT GetDllEntry(QX_IN MEMBERID memid, QX_IN INVOKEKIND invKind, QX_OUT BSTR* pBstrDllName,
                              QX_OUT BSTR* pBstrName, QX_OUT WORD* pwOrdinal) = 0;  // method 13
  virtual HRESULT GetRefTypeInfo(QX_IN HREFTYPE hRefType, QX_OUT ITypeInfo** ppTInfo) = 0;     // method 14
  virtual HRESULT AddressOfMember(QX_IN MEMBERID memid, QX_IN INVOKEKIND invKind, QX_OUT PVOID* ppv) = 0;  // 15
  virtual HRESULT CreateInstance(QX_IN IUnknown* pUnkOuter, QX_IN REFIID riid, QX_OUT PVOID* ppvObj) = 0;  // 16
  virtual HRESULT GetMops(QX_IN MEMBERID memid, QX_OUT BSTR* pBstrMops) = 0;                   // method 17
  virtual HRESULT GetContainingTypeLib(QX_OUT ITypeLib** ppTLib, QX_OUT UINT* pIndex) = 0;     // method 18
  virtual void ReleaseTypeAttr(QX_IN TYPEATTR* pTypeAttr) = 0;                                // method 19
  virtual void ReleaseFuncDesc(QX_IN FUNCDESC* pFuncDesc) = 0;                                // method 20
  virtual void ReleaseVarDesc(QX_IN VARDESC* pVarDesc) = 0;                                   // method 21

 protected:
  ~ITypeInfo() = default;
};
using LPTYPEINFO = ITypeInfo*;
QX_DECLARE_IID(ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

namespace qx {

// The most arguments one table entry takes.
inline constexpr size_t kMaxDispParams = 16;

namespace detail {

// How a C++ parameter holds its value inside a VARIANT; decides which VARTYPEs fit it.
enum class DispStorage : uint8_t {
  None,
  I1,
  UI1,
  I2,
  UI2,
  I4,
  UI4,
  I8,
  UI8,
  R4,
  R8,
  Cy,
  Bstr,
  Dispatch,
  Unknown,
  Variant,
  Array,
};

constexpr bool dispFits(DispStorage s, VARTYPE vt) {
  switch (s) {
    case DispStorage::I1: return vt == VT_I1;
    case DispStorage::UI1: return vt == VT_UI1;
    case DispStorage::I2: return vt == VT_I2 || vt == VT_BOOL;
    case DispStorage::UI2: return vt == VT_UI2;
    case DispStorage::I4: return vt == VT_I4 || vt == VT_INT || vt == VT_ERROR;
    case DispStorage::UI4: return vt == VT_UI4 || vt == VT_UINT;
    case DispStorage::I8: return vt == VT_I8;
    case DispStorage::UI8: return vt == VT_UI8;
    case DispStorage::R4: return vt == VT_R4;
    case DispStorage::R8: return vt == VT_R8 || vt == VT_DATE;
    case DispStorage::Cy: return vt == VT_CY;
    case DispStorage::Bstr: return vt == VT_BSTR;
    case DispStorage::Dispatch: return vt == VT_DISPATCH;
    case DispStorage::Unknown: return vt == VT_UNKNOWN;
    case DispStorage::Variant: return vt == VT_VARIANT;
    case DispStorage::Array: return (vt & VT_ARRAY) != 0 && (vt & ~VT_ARRAY) != 0 && (vt & VT_BYREF) == 0;
    case DispStorage::None: return false;
  }
  return false;
}

// Compile-time check of a table: a failed check is a throw, which makeDispTable's constant
// evaluation turns into a compile error pointing at the message.
constexpr void dispRequire(bool ok, const char* message) {
  if (!ok) throw message;
}

// Tag of the class a table's thunks take as `self`.
template <class I>
inline constexpr char kDispSelfTag = 0;

}  // namespace detail

// The default of an optional argument.
struct DispDefault {
  enum class Kind : uint8_t { None, Int, Real, Bool, Text };
  Kind kind = Kind::None;
  int64_t i = 0;
  double d = 0;
  const char16_t* s = nullptr;
};

// One argument of a table entry. Build with qx::arg() and refine:
//   qx::arg(u"Factor")                     required, type of the C++ parameter, named
//   qx::arg(VT_BOOL).defaultsTo(true)      optional VARIANT_BOOL with a default
//   qx::arg().optional()                   optional; missing gives the type's zero value, and a
//                                          VARIANT parameter gets VT_ERROR/DISP_E_PARAMNOTFOUND
struct DispParam {
  VARTYPE vt = VT_EMPTY;  // VT_EMPTY until known: the C++ parameter's natural type
  bool isOptional = false;
  detail::DispStorage storage = detail::DispStorage::None;  // filled from the member's signature
  DispDefault def{};
  const char16_t* name = nullptr;

  constexpr DispParam type(VARTYPE t) const {
    DispParam r = *this;
    r.vt = t;
    return r;
  }
  constexpr DispParam named(const char16_t* n) const {
    DispParam r = *this;
    r.name = n;
    return r;
  }
  constexpr DispParam optional() const {
    DispParam r = *this;
    r.isOptional = true;
    return r;
  }
  template <class V>
  constexpr DispParam defaultsTo(V v) const {
    DispParam r = *this;
    r.isOptional = true;
    if constexpr (std::is_same_v<V, bool>) {
      r.def.kind = DispDefault::Kind::Bool;
      r.def.i = v ? 1 : 0;
    } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
      r.def.kind = DispDefault::Kind::Int;
      r.def.i = static_cast<int64_t>(v);
    } else if constexpr (std::is_floating_point_v<V>) {
      r.def.kind = DispDefault::Kind::Real;
      r.def.d = static_cast<double>(v);
    } else {
      static_assert(std::is_convertible_v<V, const char16_t*>, "a default is a number, a bool or a u\"\" text");
      r.def.kind = DispDefault::Kind::Text;
      r.def.s = v;
    }
    return r;
  }
};

constexpr DispParam arg(VARTYPE vt = VT_EMPTY) { return DispParam{}.type(vt); }
constexpr DispParam arg(const char16_t* name) { return DispParam{}.named(name); }

// Calls the member with arguments already coerced to the entry's types, in declaration order.
using DispThunk = HRESULT (*)(void* self, VARIANT* const* args, VARIANT* result);

// One member of a dispatch table: a method, or one accessor of a property.
struct DispEntry {
  const char16_t* name = nullptr;
  DISPID id = DISPID_UNKNOWN;
  WORD kind = 0;                // DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT or _PROPERTYPUTREF
  VARTYPE resultVt = VT_EMPTY;  // VT_EMPTY: no result
  detail::DispStorage resultStorage = detail::DispStorage::None;
  uint8_t paramCount = 0;
  bool namedArgs = false;  // every parameter has a name, so callers may pass them by name
  DispParam params[kMaxDispParams]{};
  DispThunk thunk = nullptr;
  const void* selfTag = nullptr;

  // Describes the arguments; one per parameter of the member (for a put, the value last).
  template <class... P>
  constexpr DispEntry args(P... p) const {
    static_assert((std::is_same_v<P, DispParam> && ...), "args() takes qx::arg(...) values");
    DispEntry r = *this;
    detail::dispRequire(sizeof...(P) == paramCount, "args(): one qx::arg per parameter of the member");
    const DispParam given[] = {p..., DispParam{}};
    size_t named = 0;
    bool sawOptional = false;
    for (size_t i = 0; i < sizeof...(P); ++i) {
      DispParam q = given[i];
      q.storage = params[i].storage;
      if (q.vt == VT_EMPTY) q.vt = params[i].vt;
      detail::dispRequire(q.vt == VT_EMPTY || detail::dispFits(q.storage, q.vt),
                          "args(): the type does not fit the C++ parameter");
      detail::dispRequire(!sawOptional || q.isOptional, "args(): optional arguments come last");
      sawOptional = sawOptional || q.isOptional;
      if (q.name) ++named;
      r.params[i] = q;
    }
    detail::dispRequire(named == 0 || named == sizeof...(P), "args(): name every argument or none");
    detail::dispRequire(!(kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) || paramCount == 0 ||
                            !r.params[paramCount - 1].isOptional,
                        "args(): the value of a put is not optional");
    r.namedArgs = named != 0;
    return r;
  }
  // The automation type of the result where the C++ out type allows several.
  constexpr DispEntry returns(VARTYPE vt) const {
    detail::dispRequire(resultStorage != detail::DispStorage::None, "returns(): the member has no result");
    detail::dispRequire(detail::dispFits(resultStorage, vt), "returns(): the type does not fit the C++ result");
    DispEntry r = *this;
    r.resultVt = vt;
    return r;
  }
  // Number of arguments a caller must pass.
  constexpr size_t requiredCount() const {
    size_t n = 0;
    while (n < paramCount && !params[n].isOptional) ++n;
    return n;
  }
};

// Untyped view of a table for the dispatch engine: entries sorted by DISPID, then kind.
struct DispTableView {
  const DispEntry* entries = nullptr;
  size_t count = 0;
  const IID* typeInfoIid = nullptr;  // set when the table offers type information
  const char16_t* typeName = nullptr;
};

// A table whose thunks take an `I*` as self.
template <class I>
struct DispTable : DispTableView {};

template <class I, size_t N>
struct DispTableData {
  std::array<DispEntry, N> entries{};
  const IID* typeInfoIid = nullptr;
  const char16_t* typeName = nullptr;

  // Offers type information (GetTypeInfoCount 1) under the interface's IID and the given name.
  constexpr DispTableData withTypeInfo(const char16_t* name) const {
    DispTableData r = *this;
    r.typeInfoIid = &QX_UUIDOF(I);
    r.typeName = name;
    return r;
  }
  // The view of a table kept in static storage (a constexpr variable).
  constexpr operator DispTable<I>() const {
    DispTable<I> t;
    t.entries = entries.data();
    t.count = N;
    t.typeInfoIid = typeInfoIid;
    t.typeName = typeName;
    return t;
  }
};

namespace detail {

// ---- C++ types of arguments and results ----
template <class A>
struct DispIn {
  static constexpr bool supported = false;
};
#define QX_DISP_IN_SCALAR(T, S, VT, member)                                    \
  template <>                                                                  \
  struct DispIn<T> {                                                           \
    static constexpr bool supported = true;                                    \
    static constexpr DispStorage storage = DispStorage::S;                     \
    static constexpr VARTYPE vt = VT;                                          \
    static T get(VARIANT* v) { return static_cast<T>(v->member); }             \
  }
QX_DISP_IN_SCALAR(CHAR, I1, VT_I1, cVal);
QX_DISP_IN_SCALAR(BYTE, UI1, VT_UI1, bVal);
QX_DISP_IN_SCALAR(SHORT, I2, VT_I2, iVal);
QX_DISP_IN_SCALAR(USHORT, UI2, VT_UI2, uiVal);
QX_DISP_IN_SCALAR(LONG, I4, VT_I4, lVal);
QX_DISP_IN_SCALAR(ULONG, UI4, VT_UI4, ulVal);
QX_DISP_IN_SCALAR(LONGLONG, I8, VT_I8, llVal);
QX_DISP_IN_SCALAR(ULONGLONG, UI8, VT_UI8, ullVal);
QX_DISP_IN_SCALAR(FLOAT, R4, VT_R4, fltVal);
QX_DISP_IN_SCALAR(DOUBLE, R8, VT_R8, dblVal);
QX_DISP_IN_SCALAR(CY, Cy, VT_CY, cyVal);
QX_DISP_IN_SCALAR(BSTR, Bstr, VT_BSTR, bstrVal);
QX_DISP_IN_SCALAR(const OLECHAR*, Bstr, VT_BSTR, bstrVal);
QX_DISP_IN_SCALAR(IDispatch*, Dispatch, VT_DISPATCH, pdispVal);
QX_DISP_IN_SCALAR(IUnknown*, Unknown, VT_UNKNOWN, punkVal);
QX_DISP_IN_SCALAR(SAFEARRAY*, Array, VT_EMPTY, parray);  // the element type is given with .type()
#undef QX_DISP_IN_SCALAR
template <>
struct DispIn<VARIANT> {
  static constexpr bool supported = true;
  static constexpr DispStorage storage = DispStorage::Variant;
  static constexpr VARTYPE vt = VT_VARIANT;
  static VARIANT get(VARIANT* v) { return *v; }  // shallow: the callee does not own an [in] VARIANT
};
template <>
struct DispIn<VARIANT*> {
  static constexpr bool supported = true;
  static constexpr DispStorage storage = DispStorage::Variant;
  static constexpr VARTYPE vt = VT_VARIANT;
  static VARIANT* get(VARIANT* v) { return v; }
};
template <>
struct DispIn<const VARIANT*> : DispIn<VARIANT*> {};
template <>
struct DispIn<const VARIANT&> {
  static constexpr bool supported = true;
  static constexpr DispStorage storage = DispStorage::Variant;
  static constexpr VARTYPE vt = VT_VARIANT;
  static const VARIANT& get(VARIANT* v) { return *v; }
};

// [out, retval] types: a pointer to the value the member writes.
template <class O>
struct DispOut {
  static constexpr bool supported = false;
};
#define QX_DISP_OUT_SCALAR(T, S, VT, member)                                   \
  template <>                                                                  \
  struct DispOut<T*> {                                                         \
    static constexpr bool supported = true;                                    \
    static constexpr DispStorage storage = DispStorage::S;                     \
    static constexpr VARTYPE vt = VT;                                          \
    using Value = T;                                                           \
    static void init(Value& v) { v = Value{}; }                                \
    static void store(VARIANT* r, Value& v) {                                  \
      r->vt = VT;                                                              \
      r->member = v;                                                           \
    }                                                                          \
  }
QX_DISP_OUT_SCALAR(CHAR, I1, VT_I1, cVal);
QX_DISP_OUT_SCALAR(BYTE, UI1, VT_UI1, bVal);
QX_DISP_OUT_SCALAR(SHORT, I2, VT_I2, iVal);
QX_DISP_OUT_SCALAR(USHORT, UI2, VT_UI2, uiVal);
QX_DISP_OUT_SCALAR(LONG, I4, VT_I4, lVal);
QX_DISP_OUT_SCALAR(ULONG, UI4, VT_UI4, ulVal);
QX_DISP_OUT_SCALAR(LONGLONG, I8, VT_I8, llVal);
QX_DISP_OUT_SCALAR(ULONGLONG, UI8, VT_UI8, ullVal);
QX_DISP_OUT_SCALAR(FLOAT, R4, VT_R4, fltVal);
QX_DISP_OUT_SCALAR(DOUBLE, R8, VT_R8, dblVal);
QX_DISP_OUT_SCALAR(CY, Cy, VT_CY, cyVal);
QX_DISP_OUT_SCALAR(BSTR, Bstr, VT_BSTR, bstrVal);
QX_DISP_OUT_SCALAR(IDispatch*, Dispatch, VT_DISPATCH, pdispVal);
QX_DISP_OUT_SCALAR(IUnknown*, Unknown, VT_UNKNOWN, punkVal);
QX_DISP_OUT_SCALAR(SAFEARRAY*, Array, VT_EMPTY, parray);  // the element type is given with .returns()
#undef QX_DISP_OUT_SCALAR
template <>
struct DispOut<VARIANT*> {
  static constexpr bool supported = true;
  static constexpr DispStorage storage = DispStorage::Variant;
  static constexpr VARTYPE vt = VT_VARIANT;
  using Value = VARIANT;
  static void init(Value& v) {
    v = VARIANT{};
    v.vt = VT_EMPTY;
  }
  static void store(VARIANT* r, Value& v) { *r = v; }
};

template <class MP>
struct DispMember;
template <class C, class... A>
struct DispMember<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<std::remove_cv_t<A>...>;
  static constexpr size_t arity = sizeof...(A);
};
template <class C, class... A>
struct DispMember<HRESULT (C::*)(A...) noexcept> : DispMember<HRESULT (C::*)(A...)> {};

template <class Args, size_t N>
using DispArgAt = std::tuple_element_t<N, Args>;

// Whether the member's last parameter is its [out, retval] result for an entry of this kind.
template <class MP, WORD Kind>
constexpr bool dispHasOut() {
  using M = DispMember<MP>;
  if constexpr (M::arity == 0 || (Kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
    return false;
  } else {
    return DispOut<DispArgAt<typename M::Args, M::arity - 1>>::supported;
  }
}

template <class Self, auto M, bool HasOut, class Args, size_t... K>
HRESULT dispCall(Self* self, VARIANT* const* args, VARIANT* result, std::index_sequence<K...>) {
  if constexpr (HasOut) {
    using Out = DispOut<DispArgAt<Args, sizeof...(K)>>;
    typename Out::Value out;
    Out::init(out);
    HRESULT hr = (self->*M)(DispIn<DispArgAt<Args, K>>::get(args[K])..., &out);
    if (SUCCEEDED(hr)) Out::store(result, out);
    return hr;
  } else {
    (void)args;
    (void)result;
    return (self->*M)(DispIn<DispArgAt<Args, K>>::get(args[K])...);
  }
}

template <class Self, auto M, bool HasOut>
HRESULT dispThunk(void* self, VARIANT* const* args, VARIANT* result) {
  using Mem = DispMember<decltype(M)>;
  constexpr size_t inCount = Mem::arity - (HasOut ? 1 : 0);
  return dispCall<Self, M, HasOut, typename Mem::Args>(static_cast<Self*>(self), args, result,
                                                       std::make_index_sequence<inCount>{});
}

template <class Args, size_t... K>
constexpr bool dispInsSupported(std::index_sequence<K...>) {
  return (DispIn<DispArgAt<Args, K>>::supported && ...);
}

template <class Self, auto M, WORD Kind>
constexpr DispEntry makeDispEntry(const char16_t* name, DISPID id) {
  using MP = decltype(M);
  using Mem = DispMember<MP>;
  static_assert(std::is_member_function_pointer_v<MP>, "a table entry wraps a member function");
  static_assert(std::is_base_of_v<typename Mem::Class, Self>, "the member belongs to another interface");
  constexpr bool hasOut = dispHasOut<MP, Kind>();
  constexpr size_t inCount = Mem::arity - (hasOut ? 1 : 0);
  static_assert(inCount <= kMaxDispParams, "too many arguments for a dispatch table entry");
  static_assert(dispInsSupported<typename Mem::Args>(std::make_index_sequence<inCount>{}),
                "an argument type has no automation equivalent");
  static_assert(Kind != DISPATCH_PROPERTYGET || hasOut, "a property get ends with its [out, retval] pointer");
  static_assert(!(Kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) || inCount >= 1,
                "a property put takes the value as its last argument");
  DispEntry e;
  e.name = name;
  e.id = id;
  e.kind = Kind;
  e.paramCount = static_cast<uint8_t>(inCount);
  [&]<size_t... K>(std::index_sequence<K...>) {
    ((e.params[K].storage = DispIn<DispArgAt<typename Mem::Args, K>>::storage,
      e.params[K].vt = DispIn<DispArgAt<typename Mem::Args, K>>::vt),
     ...);
  }(std::make_index_sequence<inCount>{});
  if constexpr (hasOut) {
    using Out = DispOut<DispArgAt<typename Mem::Args, Mem::arity - 1>>;
    e.resultStorage = Out::storage;
    e.resultVt = Out::vt;
  }
  e.thunk = &dispThunk<Self, M, hasOut>;
  e.selfTag = &kDispSelfTag<Self>;
  return e;
}

// Case-insensitive for ASCII letters only: enough to catch one member spelled two ways in a
// table at compile time (run-time lookup uses the system's full case mapping).
constexpr bool dispSameNameAscii(const char16_t* a, const char16_t* b) {
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
    if (*a == 0) return true;
  }
}

}  // namespace detail

// Builds entries whose thunks take an `I*` (I is the interface the table is for; members of its
// base interfaces may be listed too).
template <class I>
struct DispBuilder {
  template <auto M>
  static constexpr DispEntry method(const char16_t* name, DISPID id) {
    return detail::makeDispEntry<I, M, DISPATCH_METHOD>(name, id);
  }
  template <auto M>
  static constexpr DispEntry get(const char16_t* name, DISPID id) {
    return detail::makeDispEntry<I, M, DISPATCH_PROPERTYGET>(name, id);
  }
  template <auto M>
  static constexpr DispEntry put(const char16_t* name, DISPID id) {
    return detail::makeDispEntry<I, M, DISPATCH_PROPERTYPUT>(name, id);
  }
  template <auto M>
  static constexpr DispEntry putRef(const char16_t* name, DISPID id) {
    return detail::makeDispEntry<I, M, DISPATCH_PROPERTYPUTREF>(name, id);
  }
};

// Checks the entries and sorts them by DISPID and kind; keep the result in a constexpr variable.
template <class I, class... E>
consteval DispTableData<I, sizeof...(E)> makeDispTable(E... entries) {
  static_assert((std::is_same_v<E, DispEntry> && ...), "makeDispTable takes DispBuilder entries");
  DispTableData<I, sizeof...(E)> t{{entries...}};
  for (const DispEntry& e : t.entries) {
    detail::dispRequire(e.selfTag == &detail::kDispSelfTag<I>, "entry built with DispBuilder of another interface");
    detail::dispRequire(e.name != nullptr && e.name[0] != 0, "every entry has a name");
    for (size_t i = 0; i < e.paramCount; ++i)
      detail::dispRequire(e.params[i].vt != VT_EMPTY, "give a SAFEARRAY argument its type with .type(VT_ARRAY | ...)");
    detail::dispRequire(e.resultStorage == detail::DispStorage::None || e.resultVt != VT_EMPTY,
                        "give a SAFEARRAY result its type with .returns(VT_ARRAY | ...)");
  }
  std::sort(t.entries.begin(), t.entries.end(), [](const DispEntry& a, const DispEntry& b) {
    return a.id != b.id ? a.id < b.id : a.kind < b.kind;
  });
  for (size_t i = 0; i < t.entries.size(); ++i) {
    for (size_t j = i + 1; j < t.entries.size(); ++j) {
      const DispEntry& a = t.entries[i];
      const DispEntry& b = t.entries[j];
      detail::dispRequire(a.id != b.id || a.kind != b.kind, "two entries with the same DISPID and kind");
      detail::dispRequire((a.id == b.id) == detail::dispSameNameAscii(a.name, b.name),
                          "one name, one DISPID: entries of a member share both");
    }
  }
  return t;
}

// ---- The dispatch engine (used by DispatchImpl; callable directly for hand-written IDispatch) ----

// GetIDsOfNames over a table: rgszNames[0] is the member, the rest name its arguments. Names
// compare case-insensitively. Unknown names get DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
HRESULT dispGetIDsOfNames(const DispTableView& table, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) noexcept;

// Invoke over a table with `self` the object the thunks expect (an I* for a DispTable<I>).
// A member that fails gives DISP_E_EXCEPTION with pExcepInfo filled (scode, and the texts of the
// thread's error object when the member set one); without pExcepInfo the member's own HRESULT is
// returned. pVarResult is overwritten, not cleared: pass an empty or uninitialised VARIANT.
HRESULT dispInvoke(const DispTableView& table, void* self, DISPID dispIdMember, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept;

UINT dispTypeInfoCount(const DispTableView& table) noexcept;
// A type info over the table; its Invoke takes the table's `self` object as pvInstance.
HRESULT dispGetTypeInfo(const DispTableView& table, UINT iTInfo, ITypeInfo** ppTInfo) noexcept;

// Several tables behind one IDispatch: names and DISPIDs are looked up in order, a table
// passing on what it does not know (DISP_E_UNKNOWNNAME, DISP_E_MEMBERNOTFOUND).
struct DispTarget {
  DispTableView table;
  void* self;
};
HRESULT dispGetIDsOfNames(std::span<const DispTarget> targets, LPOLESTR* rgszNames, UINT cNames,
                          DISPID* rgDispId) noexcept;
HRESULT dispInvoke(std::span<const DispTarget> targets, DISPID dispIdMember, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept;

// Frees the texts of an EXCEPINFO and zeroes it.
void clearExcepInfo(EXCEPINFO* ei) noexcept;

// Caller side: Invoke with the arguments in declaration order (the engine reverses them).
HRESULT dispCall(IDispatch* target, DISPID id, WORD wFlags, std::span<const VARIANT> args, VARIANT* result = nullptr,
                 EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr) noexcept;
inline HRESULT dispCall(IDispatch* target, DISPID id, WORD wFlags, std::initializer_list<VARIANT> args,
                        VARIANT* result = nullptr, EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr) noexcept {
  return dispCall(target, id, wFlags, std::span<const VARIANT>(args.begin(), args.size()), result, excepInfo, argErr);
}

// ---- Reusable IDispatch implementations ----

// Implements IDispatch for T over T::dispTable(), a `static qx::DispTable<Self> dispTable()`.
// Self is the class the table is built for: the dual interface I (the usual case), or T itself for
// an object that is reached only through IDispatch (DispatchImpl<T, IDispatch, T>).
template <class T, class I = IDispatch, class Self = I>
class DispatchImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = dispTypeInfoCount(table());
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    return dispGetTypeInfo(table(), iTInfo, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return dispGetIDsOfNames(table(), rgszNames, cNames, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    Self* self = static_cast<T*>(this);
    return dispInvoke(table(), self, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

 protected:
  ~DispatchImpl() = default;

 private:
  static DispTableView table() {
    const DispTable<Self> t = T::dispTable();
    return t;
  }
};

// One IDispatch for an object with two dual interfaces: T::dispTable() (a DispTable<I1>) first,
// then T::fallbackDispTable() (a DispTable<I2>). Type information is the first table's.
template <class T, class I1, class I2>
class CombinedDispatchImpl : public I1, public I2 {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = dispTypeInfoCount(first());
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    return dispGetTypeInfo(first(), iTInfo, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const auto targets = this->targets();
    return dispGetIDsOfNames(std::span<const DispTarget>(targets), rgszNames, cNames, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const auto targets = this->targets();
    return dispInvoke(std::span<const DispTarget>(targets), dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                      puArgErr);
  }

 protected:
  ~CombinedDispatchImpl() = default;

 private:
  static DispTableView first() {
    const DispTable<I1> t = T::dispTable();
    return t;
  }
  std::array<DispTarget, 2> targets() {
    T* self = static_cast<T*>(this);
    const DispTable<I2> second = T::fallbackDispTable();
    return {DispTarget{first(), static_cast<I1*>(self)}, DispTarget{second, static_cast<I2*>(self)}};
  }
};

}  // namespace qx
