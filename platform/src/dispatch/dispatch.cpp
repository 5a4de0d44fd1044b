// The dispatch engine: name lookup, argument matching and coercion, and result handling for
// static dispatch tables. The hot path (Invoke of a member whose arguments already have the
// declared types) allocates nothing: arguments are read in place and the entry is found by a
// binary search over the DISPID-sorted table.
#include <algorithm>
#include <new>
#include <string_view>

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/errorinfo.h"
#include "qx/text.h"

namespace qx {
namespace {

constexpr WORD kPutFlags = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
constexpr WORD kGetFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

std::u16string_view view(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// The first entry of `id` whose kind is one of `kinds` (entries of one DISPID are sorted by
// kind, so a method comes before a property get and a put before a put-by-reference).
// The first entry whose DISPID is not below id. Branch-free halving: on the call path of every
// Invoke a mispredicted comparison costs more than the comparisons themselves.
const DispEntry* lowerBoundById(const DispTableView& t, DISPID id) {
  const DispEntry* first = t.entries;
  size_t n = t.count;
  if (n == 0) return first;
  while (n > 1) {
    size_t half = n / 2;
    first = first[half - 1].id < id ? first + half : first;
    n -= half;
  }
  return first->id < id ? first + 1 : first;
}

const DispEntry* findEntry(const DispTableView& t, DISPID id, WORD kinds) {
  const DispEntry* end = t.entries + t.count;
  const DispEntry* it = lowerBoundById(t, id);
  for (; it != end && it->id == id; ++it)
    if (it->kind & kinds) return it;
  return nullptr;
}

const DispEntry* findByName(const DispTableView& t, std::u16string_view name) {
  for (size_t i = 0; i < t.count; ++i)
    if (equalNoCase(name, view(t.entries[i].name))) return &t.entries[i];
  return nullptr;
}

// The entry of a member whose argument names a caller may use: the first entry of the DISPID
// that names its arguments.
const DispEntry* findNamedArgsEntry(const DispTableView& t, DISPID id) {
  const DispEntry* end = t.entries + t.count;
  const DispEntry* it = lowerBoundById(t, id);
  for (; it != end && it->id == id; ++it)
    if (it->namedArgs) return it;
  return nullptr;
}

bool isMissing(const VARIANT* v) { return v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND; }

// Temporaries made while matching arguments; cleared on every way out of Invoke.
// Only the first `used` slots are ever initialised: zeroing all of them would cost more than
// the rest of a typical call.
struct ArgScratch {
  VARIANT temp[kMaxDispParams];
  bool owned[kMaxDispParams];
  size_t used = 0;
  ~ArgScratch() {
    for (size_t i = 0; i < used; ++i)
      if (owned[i]) VariantClear(&temp[i]);
  }
};

HRESULT coercionError(HRESULT hr) {
  if (hr == E_OUTOFMEMORY || hr == DISP_E_OVERFLOW) return hr;
  return DISP_E_TYPEMISMATCH;
}

// Brings `src` to type vt in `tmp` (owned when it holds a copy). Returns the VARIANT to pass.
HRESULT coerce(VARIANT* src, VARTYPE vt, VARIANT* tmp, bool* owned, VARIANT** out) {
  if (vt == VT_VARIANT) {
    // A VARIANT parameter receives what the caller passed; a reference to a VARIANT is followed
    // so the member sees the value itself.
    while (src->vt == (VT_BYREF | VT_VARIANT) && src->pvarVal) src = src->pvarVal;
    *out = src;
    return S_OK;
  }
  if (src->vt == vt) {
    *out = src;
    return S_OK;
  }
  tmp->vt = VT_EMPTY;
  HRESULT hr;
  if (src->vt & VT_BYREF) {
    hr = VariantCopyInd(tmp, src);
    if (FAILED(hr)) return coercionError(hr);
    *owned = true;
    if (tmp->vt != vt) {
      VARIANT converted;
      converted.vt = VT_EMPTY;
      hr = VariantChangeType(&converted, tmp, 0, vt);
      VariantClear(tmp);
      *owned = false;
      if (FAILED(hr)) return coercionError(hr);
      *tmp = converted;
      *owned = true;
    }
  } else {
    hr = VariantChangeType(tmp, src, 0, vt);
    if (FAILED(hr)) return coercionError(hr);
    *owned = true;
  }
  *out = tmp;
  return S_OK;
}

// The value of a missing optional argument.
HRESULT makeDefault(const DispParam& p, VARIANT* tmp, bool* owned) {
  const DispDefault& d = p.def;
  if (d.kind == DispDefault::Kind::None) {
    *tmp = VARIANT{};
    if (p.vt == VT_VARIANT) {
      tmp->vt = VT_ERROR;
      tmp->scode = DISP_E_PARAMNOTFOUND;
    } else {
      tmp->vt = p.vt;  // the zero value of the type: 0, false, a null BSTR, a null pointer
    }
    return S_OK;
  }
  VARIANT src{};
  switch (d.kind) {
    case DispDefault::Kind::Int:
      if (d.i >= INT32_MIN && d.i <= INT32_MAX) {
        src.vt = VT_I4;
        src.lVal = static_cast<LONG>(d.i);
      } else {
        src.vt = VT_I8;
        src.llVal = d.i;
      }
      break;
    case DispDefault::Kind::Real:
      src.vt = VT_R8;
      src.dblVal = d.d;
      break;
    case DispDefault::Kind::Bool:
      src.vt = VT_BOOL;
      src.boolVal = d.i ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case DispDefault::Kind::Text:
      src.vt = VT_BSTR;
      src.bstrVal = SysAllocString(d.s);
      if (!src.bstrVal && d.s) return E_OUTOFMEMORY;
      break;
    case DispDefault::Kind::None:
      break;
  }
  if (p.vt == VT_VARIANT || p.vt == src.vt) {
    *tmp = src;
    *owned = src.vt == VT_BSTR;
    return S_OK;
  }
  tmp->vt = VT_EMPTY;
  HRESULT hr = VariantChangeType(tmp, &src, 0, p.vt);
  VariantClear(&src);
  if (FAILED(hr)) return coercionError(hr);
  *owned = true;
  return S_OK;
}

void setArgErr(UINT* puArgErr, UINT index) {
  if (puArgErr) *puArgErr = index;
}

void fillExcepInfo(EXCEPINFO* ei, HRESULT hr) {
  *ei = EXCEPINFO{};
  ei->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&ei->bstrSource);
    info->GetDescription(&ei->bstrDescription);
    info->GetHelpFile(&ei->bstrHelpFile);
    info->GetHelpContext(&ei->dwHelpContext);
    info->Release();
  }
}

// Drops an error object left on the thread by an earlier call, so that the one read after a
// failing member is the member's own.
void clearThreadError() { SetErrorInfo(0, nullptr); }

// ---- Type information over a table ----
class TableTypeInfo final : public ComObject<TableTypeInfo, ITypeInfo> {
 public:
  explicit TableTypeInfo(const DispTableView& t) : table_(t) {}

  HRESULT GetTypeAttr(TYPEATTR** pp) override { return notImplemented(pp); }
  HRESULT GetTypeComp(ITypeComp** pp) override { return notImplemented(pp); }
  HRESULT GetFuncDesc(UINT, FUNCDESC** pp) override { return notImplemented(pp); }
  HRESULT GetVarDesc(UINT, VARDESC** pp) override { return notImplemented(pp); }
  HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override {
    if (!pcNames || (cMaxNames && !rgBstrNames)) return E_INVALIDARG;
    *pcNames = 0;
    const DispEntry* e = findEntry(table_, memid, 0xF);
    if (!e) return TYPE_E_ELEMENTNOTFOUND;
    // A put's value has no name of its own: only the member and its index arguments are named.
    size_t params = (e->kind & kPutFlags) ? e->paramCount - 1u : e->paramCount;
    UINT n = 0;
    if (n < cMaxNames) rgBstrNames[n++] = SysAllocString(e->name);
    for (size_t i = 0; i < params && n < cMaxNames && e->params[i].name; ++i)
      rgBstrNames[n++] = SysAllocString(e->params[i].name);
    *pcNames = n;
    return S_OK;
  }
  HRESULT GetRefTypeOfImplType(UINT, HREFTYPE* p) override {
    if (p) *p = 0;
    return E_NOTIMPL;
  }
  HRESULT GetImplTypeFlags(UINT, INT* p) override {
    if (p) *p = 0;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override {
    return dispGetIDsOfNames(table_, rgszNames, cNames, pMemId);
  }
  HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!pvInstance) return E_INVALIDARG;
    return dispInvoke(table_, pvInstance, memid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override {
    const char16_t* name = nullptr;
    if (memid == MEMBERID_NIL) {
      name = table_.typeName;
    } else {
      const DispEntry* e = findEntry(table_, memid, 0xF);
      if (!e) return TYPE_E_ELEMENTNOTFOUND;
      name = e->name;
    }
    if (pBstrName) {
      *pBstrName = SysAllocString(name);
      if (!*pBstrName && name) return E_OUTOFMEMORY;
    }
    if (pBstrDocString) *pBstrDocString = nullptr;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* a, BSTR* b, WORD* w) override {
    if (a) *a = nullptr;
    if (b) *b = nullptr;
    if (w) *w = 0;
    return E_NOTIMPL;
  }
  HRESULT GetRefTypeInfo(HREFTYPE, ITypeInfo** pp) override { return notImplemented(pp); }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID* pp) override { return notImplemented(pp); }
  HRESULT CreateInstance(IUnknown*, REFIID, PVOID* pp) override { return notImplemented(pp); }
  HRESULT GetMops(MEMBERID, BSTR* p) override { return notImplemented(p); }
  HRESULT GetContainingTypeLib(ITypeLib** pp, UINT* pIndex) override {
    if (pIndex) *pIndex = 0;
    return notImplemented(pp);
  }
  void ReleaseTypeAttr(TYPEATTR*) override {}
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  template <class P>
  static HRESULT notImplemented(P** pp) {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }

  DispTableView table_;
};

}  // namespace

HRESULT dispGetIDsOfNames(const DispTableView& table, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) noexcept {
  if (cNames == 0) return S_OK;
  if (!rgszNames || !rgDispId) return E_INVALIDARG;
  for (UINT k = 0; k < cNames; ++k) rgDispId[k] = DISPID_UNKNOWN;
  const DispEntry* member = rgszNames[0] ? findByName(table, view(rgszNames[0])) : nullptr;
  if (!member) return DISP_E_UNKNOWNNAME;
  rgDispId[0] = member->id;
  if (cNames == 1) return S_OK;
  // Argument names are the parameter positions, as late binding numbers them.
  const DispEntry* withNames = findNamedArgsEntry(table, member->id);
  HRESULT hr = S_OK;
  for (UINT k = 1; k < cNames; ++k) {
    if (withNames && rgszNames[k]) {
      size_t params = (withNames->kind & kPutFlags) ? withNames->paramCount - 1u : withNames->paramCount;
      for (size_t i = 0; i < params; ++i) {
        if (equalNoCase(view(rgszNames[k]), view(withNames->params[i].name))) {
          rgDispId[k] = static_cast<DISPID>(i);
          break;
        }
      }
    }
    if (rgDispId[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT dispInvoke(const DispTableView& table, void* self, DISPID dispIdMember, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept {
  WORD kinds = (wFlags & kPutFlags) ? (wFlags & kPutFlags) : (wFlags & kGetFlags);
  if (kinds == 0) return E_INVALIDARG;
  const DispEntry* e = findEntry(table, dispIdMember, kinds);
  if (!e) return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  DISPPARAMS& dp = pDispParams ? *pDispParams : none;
  if ((dp.cArgs && !dp.rgvarg) || dp.cNamedArgs > dp.cArgs || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
    return E_INVALIDARG;

  const size_t n = e->paramCount;
  const bool isPut = (e->kind & kPutFlags) != 0;
  // slot[i] is valid where bit i of `filled` is set; nothing is zeroed up front (a memset of the
  // arrays costs more than the rest of a typical call).
  static_assert(kMaxDispParams <= 32);
  VARIANT* slot[kMaxDispParams];
  UINT slotArg[kMaxDispParams];  // index in rgvarg of the argument in each slot
  uint32_t filled = 0;
  auto place = [&](size_t i, UINT index) {
    slot[i] = &dp.rgvarg[index];
    slotArg[i] = index;
    filled |= 1u << i;
  };

  // A put's value is the argument named DISPID_PROPERTYPUT, else the last positional one.
  UINT putIndex = dp.cArgs;  // none
  UINT positional = dp.cArgs - dp.cNamedArgs;
  if (isPut) {
    for (UINT j = 0; j < dp.cNamedArgs; ++j)
      if (dp.rgdispidNamedArgs[j] == DISPID_PROPERTYPUT) {
        putIndex = j;
        break;
      }
    if (putIndex == dp.cArgs) {
      if (positional == 0) return DISP_E_BADPARAMCOUNT;
      putIndex = dp.cNamedArgs;  // rgvarg holds positional arguments last first
      --positional;
    }
    place(n - 1, putIndex);
  }
  const size_t capacity = isPut ? n - 1 : n;
  if (positional > capacity) return DISP_E_BADPARAMCOUNT;
  for (UINT i = 0; i < positional; ++i) place(i, dp.cArgs - 1 - i);
  bool namedGiven = false;
  for (UINT j = 0; j < dp.cNamedArgs; ++j) {
    if (isPut && j == putIndex) continue;
    if (!e->namedArgs) return DISP_E_NONAMEDARGS;
    DISPID id = dp.rgdispidNamedArgs[j];
    if (id < 0 || static_cast<size_t>(id) >= capacity || (filled & (1u << id))) {
      setArgErr(puArgErr, j);
      return DISP_E_PARAMNOTFOUND;
    }
    place(static_cast<size_t>(id), j);
    namedGiven = true;
  }

  ArgScratch scratch;
  VARIANT* args[kMaxDispParams];
  for (size_t i = 0; i < n; ++i) {
    const DispParam& p = e->params[i];
    const bool given = (filled & (1u << i)) != 0;
    const bool missing = !given || isMissing(slot[i]);
    scratch.temp[i].vt = VT_EMPTY;
    scratch.owned[i] = false;
    scratch.used = i + 1;
    if (missing) {
      if (!p.isOptional) {
        // Too few positional arguments is a wrong count; an argument passed as missing, or one
        // left out among named arguments, is a required one not given.
        if (!given && !namedGiven) return DISP_E_BADPARAMCOUNT;
        if (given) setArgErr(puArgErr, slotArg[i]);
        return DISP_E_PARAMNOTOPTIONAL;
      }
      HRESULT hr = makeDefault(p, &scratch.temp[i], &scratch.owned[i]);
      if (FAILED(hr)) return hr;
      args[i] = &scratch.temp[i];
      continue;
    }
    HRESULT hr = coerce(slot[i], p.vt, &scratch.temp[i], &scratch.owned[i], &args[i]);
    if (FAILED(hr)) {
      setArgErr(puArgErr, slotArg[i]);
      return hr;
    }
  }

  // The member writes its result straight into the caller's VARIANT (only on success): building
  // it in a local and copying it would stall on the partly written union.
  VARIANT local;
  VARIANT* out = pVarResult ? pVarResult : &local;
  HRESULT hr;
  clearThreadError();
  try {
    hr = e->thunk(self, args, out);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) {
    if (!pExcepInfo) return hr;
    fillExcepInfo(pExcepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  if (e->resultStorage == detail::DispStorage::None) {
    if (pVarResult) pVarResult->vt = VT_EMPTY;
  } else {
    if (e->resultStorage != detail::DispStorage::Variant) out->vt = e->resultVt;
    if (!pVarResult) VariantClear(&local);
  }
  return S_OK;
}

UINT dispTypeInfoCount(const DispTableView& table) noexcept { return table.typeInfoIid ? 1 : 0; }

HRESULT dispGetTypeInfo(const DispTableView& table, UINT iTInfo, ITypeInfo** ppTInfo) noexcept {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo >= dispTypeInfoCount(table)) return DISP_E_BADINDEX;
  auto* info = new (std::nothrow) TableTypeInfo(table);
  if (!info) return E_OUTOFMEMORY;
  *ppTInfo = info;
  return S_OK;
}

HRESULT dispGetIDsOfNames(std::span<const DispTarget> targets, LPOLESTR* rgszNames, UINT cNames,
                          DISPID* rgDispId) noexcept {
  HRESULT first = DISP_E_UNKNOWNNAME;
  for (size_t t = 0; t < targets.size(); ++t) {
    HRESULT hr = dispGetIDsOfNames(targets[t].table, rgszNames, cNames, rgDispId);
    // A table that knows the member answers, even when an argument name is unknown to it.
    if (hr != DISP_E_UNKNOWNNAME || (cNames && rgDispId && rgDispId[0] != DISPID_UNKNOWN)) return hr;
    if (t == 0) first = hr;
  }
  return first;
}

HRESULT dispInvoke(std::span<const DispTarget> targets, DISPID dispIdMember, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept {
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  for (const DispTarget& t : targets) {
    hr = dispInvoke(t.table, t.self, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    if (hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_UNKNOWNNAME) return hr;
  }
  return hr;
}

void clearExcepInfo(EXCEPINFO* ei) noexcept {
  if (!ei) return;
  SysFreeString(ei->bstrSource);
  SysFreeString(ei->bstrDescription);
  SysFreeString(ei->bstrHelpFile);
  *ei = EXCEPINFO{};
}

HRESULT dispCall(IDispatch* target, DISPID id, WORD wFlags, std::span<const VARIANT> args, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) noexcept {
  if (!target) return E_POINTER;
  if (args.size() > kMaxDispParams) return DISP_E_BADPARAMCOUNT;
  VARIANT reversed[kMaxDispParams];
  const size_t n = args.size();
  for (size_t i = 0; i < n; ++i) reversed[i] = args[n - 1 - i];  // shallow: the callee does not own them
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS dp{n ? reversed : nullptr, nullptr, static_cast<UINT>(n), 0};
  if ((wFlags & kPutFlags) && n > 0) {
    dp.rgdispidNamedArgs = &putId;
    dp.cNamedArgs = 1;
  }
  return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, wFlags, &dp, result, excepInfo, argErr);
}

}  // namespace qx
