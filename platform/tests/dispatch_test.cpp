/*
 * Exercises IDispatch implementations driven by constexpr tables, which tie names and DISPIDs to
 * C++ member functions. A test packs arguments into a DISPPARAMS block, Invoke finds the table
 * entry by DISPID and flags, converts the arguments, calls the member and returns its result or
 * error as a late-bound caller would see it. The same tables answer name lookups and, where asked
 * to, type information. Test objects live on the stack with fixed reference counts, while error
 * objects travel through the calling thread's single error slot, so a test that leaves one there
 * can affect later calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qx/dispatch.h"
#include "qx/errorinfo.h"
#include "qx/text.h"

// Interfaces live at global scope, where their IIDs are bound.
struct IMeter : IDispatch {
  // Members report success through the HRESULT and hand their value out through a trailing
  // pointer. Invoke turns that pointer into the VARIANT result, so a caller never passes it as an
  // argument.
  virtual HRESULT get_Value(LONG* v) = 0;
  virtual HRESULT put_Value(LONG v) = 0;
  virtual HRESULT get_Ampl(double* v) = 0;
  virtual HRESULT get_Name(BSTR* v) = 0;
  virtual HRESULT put_Name(BSTR v) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* v) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL v) = 0;
  virtual HRESULT Scale(double factor, VARIANT_BOOL clamp, LONG* result) = 0;
  virtual HRESULT Describe(VARIANT what, BSTR* text) = 0;
  virtual HRESULT Fail(LONG code) = 0;
  virtual HRESULT get_Item(LONG index, VARIANT* v) = 0;
  virtual HRESULT Stamp(DATE when, BSTR suffix) = 0;
};
QX_DECLARE_IID(IMeter, 0x3C1E6A10, 0x52B4, 0x4E0F, 0x9A, 0x11, 0x6D, 0x2B, 0x7E, 0x40, 0x91, 0x01);

// A second, unrelated dispatch interface, served from its own table when the first table does not
// know a member.
struct IMeterFlags : IDispatch {
  virtual HRESULT get_Flags(LONG* v) = 0;
  virtual HRESULT put_Flags(LONG v) = 0;
};
QX_DECLARE_IID(IMeterFlags, 0x3C1E6A10, 0x52B4, 0x4E0F, 0x9A, 0x11, 0x6D, 0x2B, 0x7E, 0x40, 0x91, 0x02);

namespace {

// Lies well away from the DISPIDs 0 to 8 of the meter's table. That table is asked first, so a
// number used in both would reach the meter's member and hide this one.
constexpr DISPID kFlagsId = 0x60030000;
// Written as an unsigned literal and cast because its top bit is set; as an HRESULT it is negative
// and therefore a failure.
constexpr HRESULT kMeterError = static_cast<HRESULT>(0x80040801u);

using MeterDisp = qx::DispBuilder<IMeter>;
// A getter and its putter share name and DISPID, and the Invoke flags choose between them.
// VARIANT_BOOL is a plain short, so VT_BOOL has to be stated wherever a value should travel as a
// boolean and not as a number. Clamp and the suffix of Stamp carry defaults, while the argument of
// Describe is optional without one and arrives as the missing marker. Only arguments named here
// can be looked up by name, which is why "v" is unknown for Value.
constexpr auto kMeterTable =
    qx::makeDispTable<IMeter>(
        MeterDisp::get<&IMeter::get_Value>(u"Value", 1), MeterDisp::put<&IMeter::put_Value>(u"Value", 1),
        MeterDisp::get<&IMeter::get_Ampl>(u"\u0410mpl", 2),  // Cyrillic capital A, then Latin "mpl"
        MeterDisp::get<&IMeter::get_Name>(u"Name", 3), MeterDisp::put<&IMeter::put_Name>(u"Name", 3),
        MeterDisp::get<&IMeter::get_Enabled>(u"Enabled", 4).returns(VT_BOOL),
        MeterDisp::put<&IMeter::put_Enabled>(u"Enabled", 4).args(qx::arg(VT_BOOL)),
        MeterDisp::method<&IMeter::Scale>(u"Scale", 5)
            .args(qx::arg(u"Factor"), qx::arg(VT_BOOL).named(u"Clamp").defaultsTo(true)),
        MeterDisp::method<&IMeter::Describe>(u"Describe", 6).args(qx::arg().optional()),
        MeterDisp::method<&IMeter::Fail>(u"Fail", 7), MeterDisp::get<&IMeter::get_Item>(u"Item", DISPID_VALUE),
        MeterDisp::method<&IMeter::Stamp>(u"Stamp", 8).args(qx::arg(VT_DATE), qx::arg().defaultsTo(u"s")))
        .withTypeInfo(u"IMeter");

using F = qx::DispBuilder<IMeterFlags>;
constexpr auto kFlagsTable = qx::makeDispTable<IMeterFlags>(F::get<&IMeterFlags::get_Flags>(u"Flags", kFlagsId),
                                                            F::put<&IMeterFlags::put_Flags>(u"Flags", kFlagsId));

// Puts an error object in the thread's error slot, as a failing COM member does. SetErrorInfo
// takes the IErrorInfo side of the object, hence the QueryInterface, and keeps a reference of its
// own, so both local references are released here.
void setThreadError(const char16_t* description, const char16_t* source) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(source));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  SetErrorInfo(0, info);
  info->Release();
  create->Release();
}

// The meter's members, over whichever IDispatch implementation the test class uses.
template <class Base>
class MeterMembers : public Base {
 public:
  // Public so that a test can set up and check the state directly, without going through the
  // dispatch path it is testing.
  LONG value = 0;
  std::u16string name;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  DATE stampedAt = 0;
  std::u16string stampSuffix;

  // Each accepted IID gets the IMeter pointer. A class that also implements IMeterFlags contains
  // two IDispatch bases, so a cast straight to IDispatch would be ambiguous, and IUnknown must
  // yield the same address each time. IMeterFlags itself is not answered.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IMeter) {
      *ppv = static_cast<IMeter*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }  // tests keep the objects on the stack
  ULONG Release() override { return 1; }

  // The comma operator stores the value first and then makes S_OK the return value; the one-line
  // members below work the same way.
  HRESULT get_Value(LONG* v) override { return *v = value, S_OK; }
  HRESULT put_Value(LONG v) override { return value = v, S_OK; }
  HRESULT get_Ampl(double* v) override { return *v = 0.5, S_OK; }
  // Allocates a new BSTR that belongs to the caller. Under Invoke it moves into the result
  // VARIANT, or has to be freed when no result was asked for.
  HRESULT get_Name(BSTR* v) override {
    *v = SysAllocString(name.c_str());
    return S_OK;
  }
  // A null BSTR stands for an empty string and must not reach the std::u16string assignment. The
  // text is copied, since the BSTR stays the caller's.
  HRESULT put_Name(BSTR v) override {
    name = v ? v : u"";
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* v) override { return *v = enabled, S_OK; }
  HRESULT put_Enabled(VARIANT_BOOL v) override { return enabled = v, S_OK; }
  // Limits the product from above only, then rounds to the nearest integer. With value 60, factor
  // 2 gives 120, cut to 100 when clamp is set; factor 1.5 gives 90 either way.
  HRESULT Scale(double factor, VARIANT_BOOL clamp, LONG* result) override {
    double r = value * factor;
    if (clamp && r > 100) r = 100;
    *result = static_cast<LONG>(std::lround(r));
    return S_OK;
  }
  // Reports what actually arrived: the marker for an omitted argument, or else the VARIANT's type
  // number, so a LONG gives "vt=3".
  HRESULT Describe(VARIANT what, BSTR* text) override {
    std::u16string t = (what.vt == VT_ERROR && what.scode == DISP_E_PARAMNOTFOUND)
                           ? u"missing"
                           : qx::toUtf16("vt=" + std::to_string(what.vt));
    *text = SysAllocString(t.c_str());
    return S_OK;
  }
  // Leaves the error object on the thread before returning the code, so that Invoke can pick up
  // description and source for EXCEPINFO.
  HRESULT Fail(LONG code) override {
    setThreadError(u"meter failed", u"Meter");
    return code;
  }
  // Indexes 0 to 9 give ten times the index. Others fail without setting an error object, which
  // the test for stale error information depends on.
  HRESULT get_Item(LONG index, VARIANT* v) override {
    if (index < 0 || index > 9) return E_INVALIDARG;
    v->vt = VT_I4;
    v->lVal = index * 10;
    return S_OK;
  }
  HRESULT Stamp(DATE when, BSTR suffix) override {
    stampedAt = when;
    stampSuffix = suffix ? suffix : u"";
    return S_OK;
  }
};

// Hands itself to its base as a template argument, which lets the base reach the static
// dispTable() without a virtual call.
class Meter : public MeterMembers<qx::DispatchImpl<Meter, IMeter>> {
 public:
  static qx::DispTable<IMeter> dispTable() { return kMeterTable; }
};

// Carries both interfaces and so two IDispatch bases. Whichever one a caller holds, dispTable() is
// consulted first and fallbackDispTable() after it.
class FlaggedMeter : public MeterMembers<qx::CombinedDispatchImpl<FlaggedMeter, IMeter, IMeterFlags>> {
 public:
  LONG flags = 0;
  static qx::DispTable<IMeter> dispTable() { return kMeterTable; }
  static qx::DispTable<IMeterFlags> fallbackDispTable() { return kFlagsTable; }
  HRESULT get_Flags(LONG* v) override { return *v = flags, S_OK; }
  HRESULT put_Flags(LONG v) override { return flags = v, S_OK; }
};

// Reached through IDispatch only: the table is built over the class itself.
class Plain : public qx::DispatchImpl<Plain, IDispatch, Plain> {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = this, S_OK; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Belongs to no interface and is not virtual; the table entry points at the class member itself.
  HRESULT Twice(LONG x, LONG* r) { return *r = 2 * x, S_OK; }
  // Only declared here, because the table takes the address of Twice and needs the complete class;
  // the definition follows the table.
  static qx::DispTable<Plain> dispTable();
};
constexpr auto kPlainTable =
    qx::makeDispTable<Plain>(qx::DispBuilder<Plain>::method<&Plain::Twice>(u"Twice", 1));
qx::DispTable<Plain> Plain::dispTable() { return kPlainTable; }

// ---- Arguments ----
struct Var : VARIANT {
  // Owns the result it receives: starting empty makes it a valid target for Invoke, and the
  // destructor frees a BSTR left in it even when an assertion ends the test early.
  Var() { VariantInit(this); }
  ~Var() { VariantClear(this); }
  // A copy would hold the same BSTR pointer, and both destructors would free it.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

VARIANT i4(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
VARIANT r8(double v) {
  VARIANT r{};
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}
// VARIANT_TRUE is -1, not 1, so the C++ bool is mapped and not simply assigned.
VARIANT boolean(bool v) {
  VARIANT r{};
  r.vt = VT_BOOL;
  r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
// An error VARIANT with this code is how automation callers say that a positional argument was
// left out.
VARIANT missing() {
  VARIANT r{};
  r.vt = VT_ERROR;
  r.scode = DISP_E_PARAMNOTFOUND;
  return r;
}

// Arguments as a caller sends them: positional ones in declaration order, named ones by DISPID.
// Texts are owned here and freed at the end.
class Call {
 public:
  // Clears the two owning lists but not rg_, whose entries are bitwise copies with the same BSTR
  // pointers; clearing those too would free each text twice.
  ~Call() {
    for (VARIANT& v : positional_) VariantClear(&v);
    for (VARIANT& v : namedValues_) VariantClear(&v);
  }
  // Takes over whatever the VARIANT owns. A by-reference VARIANT may be added as well, since
  // VariantClear leaves the variable it points to alone.
  Call& add(VARIANT v) {
    positional_.push_back(v);
    return *this;
  }
  Call& text(const char16_t* s) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return add(v);
  }
  Call& named(DISPID id, VARIANT v) {
    namedIds_.push_back(id);
    namedValues_.push_back(v);
    return *this;
  }
  // Builds the argument array in the order IDispatch requires: named arguments first, matching
  // namedIds_ one for one, then the positional ones from last to first. Positional 2 and false
  // thus become {false, 2}, and an error index of 1 means the first argument written. The array is
  // rebuilt on each call, and dp points into it, so rg_ must not change before Invoke returns.
  HRESULT invoke(IDispatch* d, DISPID id, WORD flags, VARIANT* result = nullptr, UINT* argErr = nullptr,
                 EXCEPINFO* ei = nullptr) {
    rg_.clear();
    for (const VARIANT& v : namedValues_) rg_.push_back(v);
    for (auto it = positional_.rbegin(); it != positional_.rend(); ++it) rg_.push_back(*it);
    DISPPARAMS dp{rg_.empty() ? nullptr : rg_.data(), namedIds_.empty() ? nullptr : namedIds_.data(),
                  static_cast<UINT>(rg_.size()), static_cast<UINT>(namedIds_.size())};
    return d->Invoke(id, IID_NULL, 0, flags, &dp, result, ei, argErr);
  }

 private:
  std::vector<VARIANT> positional_;
  std::vector<DISPID> namedIds_;
  std::vector<VARIANT> namedValues_;
  std::vector<VARIANT> rg_;
};

// Gives "?" for a null BSTR or a VARIANT of another type, so a wrong result fails the comparison
// without a null pointer being read.
std::u16string text(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"?"; }

// Fills the ids with 12345 beforehand, so an entry the lookup did not write can be told from
// DISPID_UNKNOWN. The const_cast is needed only because the API takes its names as non-const
// pointers.
HRESULT namesToIds(IDispatch* d, std::vector<const char16_t*> names, std::vector<DISPID>* ids) {
  ids->assign(names.size(), 12345);
  return d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()), 0,
                          ids->data());
}

// ---- Names ----

TEST(DispatchNames, MembersResolveCaseInsensitivelyIncludingCyrillic) {
  Meter m;
  struct Case {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  } cases[] = {
      {u"Value", S_OK, 1},
      {u"vALUE", S_OK, 1},
      {u"\u0410mpl", S_OK, 2},
      {u"\u0430MPL", S_OK, 2},  // small Cyrillic a
      {u"Ampl", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},  // Latin A is another name
      {u"item", S_OK, DISPID_VALUE},
      {u"Valu", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    std::vector<DISPID> ids;
    EXPECT_EQ(namesToIds(&m, {c.name}, &ids), c.hr) << qx::toUtf8(c.name);
    // Checked for failed lookups too: the id must be set to DISPID_UNKNOWN and not left as it was.
    EXPECT_EQ(ids[0], c.id) << qx::toUtf8(c.name);
  }
}

TEST(DispatchNames, FurtherNamesAreArgumentPositions) {
  Meter m;
  std::vector<DISPID> ids;
  // The first name picks the member, and the others become zero-based positions in its
  // declaration, in whatever order they are asked for: CLAMP is 1 and factor is 0.
  EXPECT_EQ(namesToIds(&m, {u"scale", u"CLAMP", u"factor"}, &ids), S_OK);
  EXPECT_EQ(ids, (std::vector<DISPID>{5, 1, 0}));

  // One unknown argument name fails the call as a whole but does not stop the lookup, so Factor
  // still gets its position.
  EXPECT_EQ(namesToIds(&m, {u"Scale", u"Speed", u"Factor"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{5, DISPID_UNKNOWN, 0}));

  // A member without argument names knows no argument names.
  EXPECT_EQ(namesToIds(&m, {u"Value", u"v"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{1, DISPID_UNKNOWN}));

  // Factor belongs to Scale, but with no member found there is no argument list to search, so it
  // is unknown as well.
  EXPECT_EQ(namesToIds(&m, {u"Nothing", u"Factor"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{DISPID_UNKNOWN, DISPID_UNKNOWN}));

  LPOLESTR one[] = {const_cast<LPOLESTR>(u"Value")};
  DISPID id = 0;
  // The interface id parameter is reserved and has to be IID_NULL; even the object's own IID is
  // refused.
  EXPECT_EQ(m.GetIDsOfNames(IID_IMeter, one, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

// ---- Invoke ----

TEST(DispatchInvoke, PropertiesGetAndPutWithCoercion) {
  Meter m;
  EXPECT_EQ(Call().named(DISPID_PROPERTYPUT, i4(42)).invoke(&m, 1, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(m.value, 42);

  Var r;
  EXPECT_EQ(Call().invoke(&m, 1, DISPATCH_PROPERTYGET, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 42);

  // Callers put strings and doubles into numbers; a put without the named argument is accepted.
  EXPECT_EQ(Call().text(u"17").invoke(&m, 1, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(m.value, 17);
  // 2.6 becomes 3, so a double is rounded and not cut off on its way into a LONG.
  EXPECT_EQ(qx::dispCall(&m, 1, DISPATCH_PROPERTYPUT, {r8(2.6)}), S_OK);
  EXPECT_EQ(m.value, 3);

  EXPECT_EQ(Call().text(u"\u0414\u0430\u0442\u0447\u0438\u043a").invoke(&m, 3, DISPATCH_PROPERTYPUT), S_OK);
  Var name;
  // Script callers often cannot tell a call from a property read and send both flags; a getter has
  // to accept the pair.
  EXPECT_EQ(Call().invoke(&m, 3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &name), S_OK);
  EXPECT_EQ(text(name), u"\u0414\u0430\u0442\u0447\u0438\u043a");

  // VARIANT_BOOL travels as VT_BOOL both ways; "True" converts to it.
  EXPECT_EQ(Call().text(u"True").invoke(&m, 4, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(m.enabled, VARIANT_TRUE);
  Var en;
  EXPECT_EQ(Call().invoke(&m, 4, DISPATCH_PROPERTYGET, &en), S_OK);
  EXPECT_EQ(en.vt, VT_BOOL);
  EXPECT_EQ(en.boolVal, VARIANT_TRUE);

  // Indexed property at DISPID_VALUE; the argument passed by reference.
  LONG index = 3;
  // The VARIANT holds the address of index, so the variable must outlive the call. Invoke has to
  // follow the pointer to get 3, which yields 30.
  VARIANT ref{};
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &index;
  Var item;
  EXPECT_EQ(Call().add(ref).invoke(&m, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &item), S_OK);
  EXPECT_EQ(item.vt, VT_I4);
  EXPECT_EQ(item.lVal, 30);

  // A result nobody asked for is freed (ASan checks the BSTR does not leak).
  EXPECT_EQ(Call().invoke(&m, 3, DISPATCH_PROPERTYGET), S_OK);
}

TEST(DispatchInvoke, OptionalArgumentsAndNamedArguments) {
  Meter m;
  // With 60, a factor of 2 goes beyond the limit of 100, so each row shows whether clamp was on.
  m.value = 60;
  struct Case {
    const char* what;
    std::vector<VARIANT> positional;
    std::vector<std::pair<DISPID, VARIANT>> named;
    LONG expected;
  } cases[] = {
      {"default clamp", {r8(2)}, {}, 100},
      {"explicit clamp off", {r8(2), boolean(false)}, {}, 120},
      {"clamp passed as missing", {r8(2), missing()}, {}, 100},
      {"clamp by name", {r8(2)}, {{1, boolean(false)}}, 120},
      {"both by name", {}, {{1, boolean(false)}, {0, r8(0.5)}}, 30},
      {"factor by name", {}, {{0, r8(1.5)}}, 90},
  };
  for (auto& c : cases) {
    Call call;
    for (const VARIANT& v : c.positional) call.add(v);
    // Ids here are argument positions, not member DISPIDs: 1 is Clamp and 0 is Factor. One row
    // sends them in that reversed order to show that the id decides and not the place in the
    // array.
    for (auto& [id, v] : c.named) call.named(id, v);
    Var r;
    ASSERT_EQ(call.invoke(&m, 5, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &r), S_OK) << c.what;
    EXPECT_EQ(r.vt, VT_I4) << c.what;
    EXPECT_EQ(r.lVal, c.expected) << c.what;
  }

  // An optional VARIANT without default receives the missing marker, as automation passes it.
  Var d1, d2;
  EXPECT_EQ(Call().invoke(&m, 6, DISPATCH_METHOD, &d1), S_OK);
  EXPECT_EQ(text(d1), u"missing");
  EXPECT_EQ(Call().add(i4(5)).invoke(&m, 6, DISPATCH_METHOD, &d2), S_OK);
  EXPECT_EQ(text(d2), u"vt=3");

  // A text default; a DATE argument keeps its value.
  EXPECT_EQ(Call().add(r8(45000.25)).invoke(&m, 8, DISPATCH_METHOD), S_OK);
  // 45000.25 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(m.stampedAt, 45000.25);
  EXPECT_EQ(m.stampSuffix, u"s");
  EXPECT_EQ(Call().add(r8(1)).text(u"ms").invoke(&m, 8, DISPATCH_METHOD), S_OK);
  EXPECT_EQ(m.stampSuffix, u"ms");
}

TEST(DispatchInvoke, ErrorsNameTheFaultAndTheArgument) {
  Meter m;
  // Preset into argErr to show that it is written only when a particular argument is at fault. A
  // wrong count, or a required argument that was never sent, has no entry to point to.
  constexpr UINT kUntouched = 999;
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> positional;
    std::vector<std::pair<DISPID, VARIANT>> named;
    HRESULT hr;
    UINT argErr;
  } cases[] = {
      {"unknown DISPID", 99, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, kUntouched},
      {"put of a read-only property", 2, DISPATCH_PROPERTYPUT, {r8(1)}, {}, DISP_E_MEMBERNOTFOUND, kUntouched},
      {"method asked as property", 5, DISPATCH_PROPERTYGET, {r8(1)}, {}, DISP_E_MEMBERNOTFOUND, kUntouched},
      {"property asked as method", 1, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, kUntouched},
      {"no flags", 1, 0, {}, {}, E_INVALIDARG, kUntouched},
      {"too few", 5, DISPATCH_METHOD, {}, {}, DISP_E_BADPARAMCOUNT, kUntouched},
      {"too many", 5, DISPATCH_METHOD, {r8(1), boolean(true), i4(3)}, {}, DISP_E_BADPARAMCOUNT, kUntouched},
      {"put without value", 1, DISPATCH_PROPERTYPUT, {}, {}, DISP_E_BADPARAMCOUNT, kUntouched},
      {"required passed as missing", 5, DISPATCH_METHOD, {missing()}, {}, DISP_E_PARAMNOTOPTIONAL, 0},
      {"required left out among named", 5, DISPATCH_METHOD, {}, {{1, boolean(true)}}, DISP_E_PARAMNOTOPTIONAL,
       kUntouched},
      {"named argument unsupported", 7, DISPATCH_METHOD, {}, {{0, i4(1)}}, DISP_E_NONAMEDARGS, kUntouched},
      {"named argument unknown", 5, DISPATCH_METHOD, {r8(1)}, {{7, boolean(true)}}, DISP_E_PARAMNOTFOUND, 0},
      {"named argument twice", 5, DISPATCH_METHOD, {r8(1)}, {{0, r8(2)}}, DISP_E_PARAMNOTFOUND, 0},
  };
  for (auto& c : cases) {
    Call call;
    for (const VARIANT& v : c.positional) call.add(v);
    for (auto& [id, v] : c.named) call.named(id, v);
    UINT argErr = kUntouched;
    Var r;
    // For an unknown or repeated named argument the index is 0, because named arguments stand at
    // the front of the array: {named, positional}. In the repeated case, id 0 names the position
    // that the positional argument already fills.
    EXPECT_EQ(call.invoke(&m, c.id, c.flags, &r, &argErr), c.hr) << c.what;
    EXPECT_EQ(argErr, c.argErr) << c.what;
  }

  // Coercion failures give the index in rgvarg (reversed order) of the bad argument.
  UINT argErr = kUntouched;
  EXPECT_EQ(Call().text(u"abc").invoke(&m, 5, DISPATCH_METHOD, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  argErr = kUntouched;
  // The text is the first argument written, but the array is reversed to {true, "abc"}, so the
  // fault is reported at index 1. In the next call the bad text comes last and therefore sits at
  // index 0.
  EXPECT_EQ(Call().text(u"abc").add(boolean(true)).invoke(&m, 5, DISPATCH_METHOD, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  argErr = kUntouched;
  EXPECT_EQ(Call().add(r8(2)).text(u"maybe").invoke(&m, 5, DISPATCH_METHOD, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);

  // Claims one argument but gives no array; this has to be refused before anything is read through
  // the null pointer.
  DISPPARAMS bad{nullptr, nullptr, 1, 0};
  EXPECT_EQ(m.Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &bad, nullptr, nullptr, nullptr), E_INVALIDARG);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(m.Invoke(1, IID_IMeter, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST(DispatchInvoke, FailingMemberFillsExceptionInfo) {
  Meter m;
  EXCEPINFO ei{};
  // A leftover value, so that the check below proves Invoke wrote the field.
  ei.scode = 1;
  EXPECT_EQ(Call().add(i4(kMeterError)).invoke(&m, 7, DISPATCH_METHOD, nullptr, nullptr, &ei), DISP_E_EXCEPTION);
  EXPECT_EQ(ei.scode, kMeterError);
  EXPECT_EQ(ei.wCode, 0);
  ASSERT_NE(ei.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(ei.bstrDescription), u"meter failed");
  ASSERT_NE(ei.bstrSource, nullptr);
  EXPECT_EQ(std::u16string(ei.bstrSource), u"Meter");
  // Frees the strings and readies the structure for use in the second failing call below.
  qx::clearExcepInfo(&ei);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // the error object went into EXCEPINFO

  // Without EXCEPINFO the member's own code comes back.
  EXPECT_EQ(Call().add(i4(E_ACCESSDENIED)).invoke(&m, 7, DISPATCH_METHOD), E_ACCESSDENIED);
  // A member's error on an index argument is an exception too; an error object left on the thread
  // by an earlier call is not taken for this member's.
  setThreadError(u"stale", u"Elsewhere");
  EXPECT_EQ(Call().add(i4(12)).invoke(&m, DISPID_VALUE, DISPATCH_PROPERTYGET, nullptr, nullptr, &ei),
            DISP_E_EXCEPTION);
  // The member's code is reported while the description stays null: get_Item set no error object,
  // and the stale one must not fill the gap.
  EXPECT_EQ(ei.scode, E_INVALIDARG);
  EXPECT_EQ(ei.bstrDescription, nullptr);
  qx::clearExcepInfo(&ei);
}

TEST(DispatchInvoke, CombinedDispatcherTriesTheSecondTable) {
  FlaggedMeter m;
  // The conversion goes through a named interface, as the object has two IDispatch bases. Both
  // pointers must give the same answers, which the loop checks for names and the calls after it
  // check crosswise, flags through the meter and value through the flags.
  IDispatch* viaFlags = static_cast<IMeterFlags*>(&m);
  IDispatch* viaMeter = static_cast<IMeter*>(&m);
  for (IDispatch* d : {viaMeter, viaFlags}) {
    std::vector<DISPID> ids;
    EXPECT_EQ(namesToIds(d, {u"flags"}, &ids), S_OK);
    EXPECT_EQ(ids[0], kFlagsId);
    EXPECT_EQ(namesToIds(d, {u"VALUE"}, &ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    // The first table knows Scale, so its answer stands even for an unknown argument name.
    EXPECT_EQ(namesToIds(d, {u"Scale", u"Flags"}, &ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids, (std::vector<DISPID>{5, DISPID_UNKNOWN}));
    EXPECT_EQ(namesToIds(d, {u"Neither"}, &ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  }
  EXPECT_EQ(qx::dispCall(viaMeter, kFlagsId, DISPATCH_PROPERTYPUT, {i4(0x30)}), S_OK);
  EXPECT_EQ(m.flags, 0x30);
  EXPECT_EQ(qx::dispCall(viaFlags, 1, DISPATCH_PROPERTYPUT, {i4(8)}), S_OK);
  EXPECT_EQ(m.value, 8);
  Var r;
  EXPECT_EQ(qx::dispCall(viaFlags, kFlagsId, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 0x30);
  // Neither table has 77, so the second table's "not found" is the final answer.
  EXPECT_EQ(qx::dispCall(viaFlags, 77, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  // The second table's kind mismatch is still "not found", after both tables were asked.
  EXPECT_EQ(qx::dispCall(viaMeter, kFlagsId, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  // Errors other than "not found" in the first table do not fall through.
  EXPECT_EQ(qx::dispCall(viaMeter, 5, DISPATCH_METHOD, {}), DISP_E_BADPARAMCOUNT);
}

TEST(DispatchTypeInfo, TableWithTypeInfoAnswersLateBinding) {
  Meter m;
  m.value = 4;
  UINT count = 9;
  EXPECT_EQ(m.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* ti = nullptr;
  // One type info means that index 0 alone is valid; on refusal the pointer stays null.
  EXPECT_EQ(m.GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
  EXPECT_EQ(ti, nullptr);
  ASSERT_EQ(m.GetTypeInfo(0, 0, &ti), S_OK);

  BSTR names[4] = {};
  UINT got = 0;
  // The member's own name comes first and its argument names follow in declaration order, which
  // makes three for Scale. The strings belong to the caller and are freed below.
  EXPECT_EQ(ti->GetNames(5, names, 4, &got), S_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(std::u16string(names[0]), u"Scale");
  EXPECT_EQ(std::u16string(names[1]), u"Factor");
  EXPECT_EQ(std::u16string(names[2]), u"Clamp");
  for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);

  BSTR typeName = nullptr;
  // MEMBERID_NIL asks about the type itself instead of a member; the outputs that are not wanted
  // may be null.
  EXPECT_EQ(ti->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(typeName), u"IMeter");
  SysFreeString(typeName);

  LPOLESTR ampl[] = {const_cast<LPOLESTR>(u"\u0430mpl")};
  MEMBERID id = 0;
  EXPECT_EQ(ti->GetIDsOfNames(ampl, 1, &id), S_OK);
  EXPECT_EQ(id, 2);

  // Invoke through the type info takes the interface pointer as the instance.
  VARIANT factor = r8(3);
  // A single positional argument needs no reversing, so the array is just the address of factor.
  // Clamp takes its default, and 4 times 3 is 12, below the limit.
  DISPPARAMS dp{&factor, nullptr, 1, 0};
  Var r;
  EXPECT_EQ(ti->Invoke(static_cast<IMeter*>(&m), 5, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.lVal, 12);
  TYPEATTR* attr = nullptr;
  EXPECT_EQ(ti->GetTypeAttr(&attr), E_NOTIMPL);
  ti->Release();

  // A table without type information, built over a class rather than an interface.
  Plain p;
  // count still holds 1 from the meter, so reading 0 shows that this call wrote it.
  EXPECT_EQ(p.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(p.GetTypeInfo(0, 0, &ti), DISP_E_BADINDEX);
  Var twice;
  EXPECT_EQ(qx::dispCall(&p, 1, DISPATCH_METHOD, {i4(21)}, &twice), S_OK);
  EXPECT_EQ(twice.lVal, 42);
}

}  // namespace
