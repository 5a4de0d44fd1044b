// The ADO-shaped objects of the layer: connection, command with parameters, and a client-side
// record set with fields. A text command runs on the connection's engine session with its "?"
// markers bound in order; a stored-procedure command runs one of the layer's registered
// procedures through a data set, its parameters bound by name.
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "arvdb/ado.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/text.h"

// How the layer recognises its own objects behind an interface pointer.
struct IAdoSelf : IUnknown {
  // Returns the object's own class pointer when kind names that class, otherwise null. A foreign
  // object does not answer IID_IAdoSelf at all, so selfOf turns both cases into null.
  virtual void* adoSelf(REFIID kind) = 0;

 protected:
  // Protected and not virtual: an object cannot be deleted through this interface, its life ends
  // by Release.
  ~IAdoSelf() = default;
};
QX_DECLARE_IID(IAdoSelf, 0x6B1E2F40, 0x5C3A, 0x4E21, 0x9A, 0x77, 0x3D, 0x20, 0x8E, 0x41, 0xC5, 0x19);

namespace qx::arvdb {
namespace {

// The value of DISP_E_TYPEMISMATCH, the code automation callers expect when a variant has the
// wrong type.
constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(0x80020005);

// The interfaces derive from IDispatch, so each class has to fill its four methods. They offer no
// type information and refuse names and Invoke: callers must go through the vtable, late-bound
// script calls fail with E_NOTIMPL.
#define QX_NO_DISPATCH                                                                             \
  HRESULT GetTypeInfoCount(UINT* n) override {                                                     \
    if (!n) return E_POINTER;                                                                      \
    *n = 0;                                                                                        \
    return S_OK;                                                                                   \
  }                                                                                                \
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {                                       \
    if (pp) *pp = nullptr;                                                                         \
    return E_NOTIMPL;                                                                              \
  }                                                                                                \
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }   \
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
    return E_NOTIMPL;                                                                              \
  }

class AdoConnection;
class AdoParameter;

// The way from an interface pointer a client passes in back to the class behind it. The result is
// borrowed: the reference taken by QueryInterface is given back on return, so the caller's own
// reference must keep the object alive until a new one is taken.
template <class T>
T* selfOf(IUnknown* p) {
  if (!p) return nullptr;
  ComPtr<IAdoSelf> s;
  if (FAILED(p->QueryInterface(IID_IAdoSelf, s.put_void()))) return nullptr;
  // The void pointer was made from exactly this class, as kKind ensures, so the cast back needs no
  // adjustment between base classes.
  return static_cast<T*>(s->adoSelf(T::kKind));
}

// The length comes from the BSTR's prefix, so embedded zero characters survive. A null BSTR counts
// as the empty string, as is usual for BSTR.
std::u16string fromBstr(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// The string handed out belongs to the caller, who frees it with SysFreeString.
HRESULT putBstr(std::u16string_view s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

bool adoNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The text with each bare "?" outside literals, quoted names and comments written as the layer's
// marker ":qx_pN" (N from 1 in order); count gets the number of them.
std::string positionalMarkers(std::string_view s, int& count) {
  std::string out;
  out.reserve(s.size() + 16);
  count = 0;
  size_t i = 0, n = s.size();
  // Takes over the text from i up to end unchanged and moves i there. It serves the stretches in
  // which a "?" is no marker.
  auto copyTo = [&](size_t end) {
    out.append(s.substr(i, end - i));
    i = end;
  };
  while (i < n) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n) {
        if (s[j] == close) {
          // A doubled quote stands for the quote character inside the literal, so both are stepped
          // over and the literal goes on: 'it''s ?' is one stretch. A bracketed name ends at its
          // first "]".
          if (close != ']' && j + 1 < n && s[j + 1] == close) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unclosed literal runs to the end of the text. The statement is passed on as it is, and
      // a "?" in it stays a character.
      copyTo(j < n ? j + 1 : n);
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      size_t j = s.find('\n', i);
      // The copy stops before the line end, which the next turn of the loop takes as an ordinary
      // character, so the comment stays closed in the output.
      copyTo(j == std::string_view::npos ? n : j);
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t j = s.find("*/", i + 2);
      copyTo(j == std::string_view::npos ? n : j + 2);
    } else if (c == '?' && !(i + 1 < n && adoNameStart(s[i + 1]))) {
      out += ":qx_p" + std::to_string(++count);
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// FILETIME ticks of an automation date (no zone shift).
bool dateToTicks(DATE d, int64_t& ticks) {
  // The result counts 100-nanosecond steps from 1 January 1601. The automation date 25569.0, 1
  // January 1970, gives 116444736000000000.
  SYSTEMTIME st{};
  FILETIME ft{};
  if (!VariantTimeToSystemTime(d, &st) || !SystemTimeToFileTime(&st, &ft)) return false;
  ticks = static_cast<int64_t>(qx::fileTimeToU64(ft));
  return true;
}

// A bound value from a variant; false with the code and text of a type it does not take.
bool toValue(const VARIANT& v, Value& out, Error& err) {
  switch (v.vt) {
    case VT_NULL:
    // Both end as the null value here. Callers for which "no value given" is an error, as in
    // runText, have to test for VT_EMPTY before they call.
    case VT_EMPTY:
      out = Value{};
      return true;
    case VT_I2:
      out = Value::ofInt(v.iVal);
      return true;
    case VT_I4:
    case VT_INT:
      out = Value::ofInt(v.lVal);
      return true;
    case VT_UI1:
      out = Value::ofInt(v.bVal);
      return true;
    case VT_UI2:
      out = Value::ofInt(v.uiVal);
      return true;
    case VT_UI4:
    case VT_UINT:
      out = Value::ofInt(v.ulVal);
      return true;
    case VT_I8:
      out = Value::ofInt(v.llVal);
      return true;
    case VT_BOOL:
      // VARIANT_TRUE is -1, but the bound value is 1.
      out = Value::ofInt(v.boolVal ? 1 : 0);
      return true;
    case VT_R4:
      out = Value::ofReal(static_cast<double>(v.fltVal));
      return true;
    case VT_R8:
      out = Value::ofReal(v.dblVal);
      return true;
    case VT_DATE: {
      int64_t t = 0;
      if (!dateToTicks(v.date, t)) {
        err.set(kTypeMismatch, "the date is out of range");
        return false;
      }
      // A date becomes a plain integer of ticks, and the value no longer shows that it was one.
      // runProcedure therefore looks at the variant's type again.
      out = Value::ofInt(t);
      return true;
    }
    case VT_BSTR:
      // A null BSTR is bound as empty text, not as null.
      out = Value::ofText(qx::toUtf8(fromBstr(v.bstrVal)));
      return true;
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* a = v.parray;
      if (!a || SafeArrayGetDim(a) != 1) {
        err.set(kTypeMismatch, "a binary value must be a one-dimensional byte array");
        return false;
      }
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(a, 1, &lo);
      SafeArrayGetUBound(a, 1, &hi);
      // Both bounds are inclusive: 0 and 4 mean five bytes. An empty array has its upper bound one
      // below the lower, which gives 0, and then the data is not locked at all.
      size_t count = hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
      void* p = nullptr;
      if (count && FAILED(SafeArrayAccessData(a, &p))) {
        err.set(kTypeMismatch, "the byte array cannot be read");
        return false;
      }
      out = Value::ofBlob(std::string(static_cast<const char*>(p), count));
      // Each successful SafeArrayAccessData needs its unlock, otherwise the caller could not
      // destroy the array.
      if (count) SafeArrayUnaccessData(a);
      return true;
    }
    default:
      err.set(kTypeMismatch, "a value of variant type " + std::to_string(v.vt) + " cannot be bound");
      return false;
  }
}

// A column value as a variant: VT_I4 (VT_I8 beyond 32 bits), VT_R8, VT_BSTR, VT_ARRAY|VT_UI1, VT_NULL.
HRESULT toVariant(const Value& v, VARIANT* out) {
  // Initialises without clearing, so the caller must pass a variant that owns nothing. Its content
  // would be lost, not freed.
  VariantInit(out);
  switch (v.kind) {
    case Kind::Int:
      // 2147483647 still goes out as VT_I4, 2147483648 as VT_I8. Clients therefore have to accept
      // both types from the same column.
      if (v.i >= std::numeric_limits<LONG>::min() && v.i <= std::numeric_limits<LONG>::max()) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(v.i);
      } else {
        out->vt = VT_I8;
        out->llVal = v.i;
      }
      return S_OK;
    case Kind::Real:
      out->vt = VT_R8;
      out->dblVal = v.r;
      return S_OK;
    case Kind::Text: {
      std::u16string t = qx::toUtf16(v.bytes);
      out->bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      // The type is set after the allocation has succeeded. On failure the variant stays VT_EMPTY
      // and can be cleared without harm.
      out->vt = VT_BSTR;
      return S_OK;
    }
    case Kind::Blob: {
      // An empty blob gives an array with no elements, which a client can tell from VT_NULL. The
      // array is new and known to nobody else, so its memory is filled without locking.
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(v.bytes.size()));
      if (!a) return E_OUTOFMEMORY;
      if (!v.bytes.empty()) std::memcpy(a->pvData, v.bytes.data(), v.bytes.size());
      out->vt = VT_ARRAY | VT_UI1;
      out->parray = a;
      return S_OK;
    }
    default:
      out->vt = VT_NULL;
      return S_OK;
  }
}

// An index variant: a 0-based number, or a name (nullptr then).
bool indexOf(const VARIANT& v, long& index, std::u16string& name) {
  VARIANT x;
  VariantInit(&x);
  const VARIANT* p = &v;
  // Scripting clients pass a variable as a reference to a variant. One level is followed.
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) p = v.pvarVal;
  if (p->vt == VT_BSTR) {
    name = fromBstr(p->bstrVal);
    index = -1;
    return true;
  }
  // Other types are converted, so a short or a double works as an index too. The result is a
  // VT_I4, which owns nothing and needs no VariantClear.
  if (FAILED(VariantChangeType(&x, p, 0, VT_I4))) return false;
  index = x.lVal;
  return true;
}

// ---- connection ----

class AdoConnection final : public ComObject<AdoConnection, Connection15, ISupportErrorInfo, IAdoSelf> {
 public:
  // The identity selfOf compares. It has to differ from class to class, since the cast behind it
  // relies on it.
  static constexpr const GUID& kKind = IID_Connection15;
  QX_NO_DISPATCH

  void* adoSelf(REFIID kind) override { return kind == kKind ? this : nullptr; }

  STDMETHODIMP put_CommandTimeout(LONG seconds) override {
    if (seconds < 0) return reportError(adErrInvalidArgument, "a time-out cannot be negative", IID_Connection15);
    return S_OK;  // statements run without a limit
  }
  // Both time-outs share one rule: a negative number is refused, another is accepted without
  // effect.
  STDMETHODIMP put_ConnectionTimeout(LONG seconds) override { return put_CommandTimeout(seconds); }
  STDMETHODIMP get_State(LONG* state) override {
    if (!state) return E_POINTER;
    *state = isOpen() ? adStateOpen : adStateClosed;
    return S_OK;
  }
  STDMETHODIMP Close() override {
    if (!isOpen()) return reportError(adErrObjectClosed, "the connection is closed", IID_Connection15);
    {
      // The lock lives in the core. The inner block ends the guard before core_.reset(), which may
      // destroy the core and the lock with it.
      LockGuard g(*core_);
      core_->session->disconnect();
      // The flag is on the shared core, so other holders of it can also see that the session is
      // gone, even after this object has dropped its own reference.
      core_->closed = true;
    }
    core_.reset();
    conn_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP Open(BSTR connectionString, BSTR, BSTR, LONG) override;
  STDMETHODIMP get_CursorLocation(CursorLocationEnum* where) override {
    if (!where) return E_POINTER;
    *where = location_;
    return S_OK;
  }
  STDMETHODIMP put_CursorLocation(CursorLocationEnum where) override {
    if (where != adUseNone && where != adUseServer && where != adUseClient)
      return reportError(adErrInvalidArgument, "not a cursor location", IID_Connection15);
    // The value is kept to be read back. Execute copies the rows into client memory whichever
    // location is set.
    location_ = where;
    return S_OK;
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Connection15 ? S_OK : S_FALSE; }

  // Both parts count: there is no core before Open and after Close, and a core that is still held
  // may have been marked closed.
  bool isOpen() const { return core_ && !core_->closed; }
  const std::shared_ptr<ConnCore>& core() const { return core_; }
  IARVConnection* arv() const { return conn_.get(); }

 private:
  ComPtr<IARVConnection> conn_;
  std::shared_ptr<ConnCore> core_;
  CursorLocationEnum location_ = adUseServer;
};

// The value of "Initial Catalog" in a connection string ("key=value;...", values optionally in
// single or double quotes with the quote doubled inside); false when it is not there.
bool initialCatalog(std::u16string_view s, std::u16string& catalog) {
  size_t i = 0, n = s.size();
  // Strips blanks and tabs at both ends, for keys and for unquoted values. Blanks inside quotes
  // belong to the value and stay.
  auto trim = [](std::u16string t) {
    while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.pop_back();
    size_t b = 0;
    while (b < t.size() && (t[b] == u' ' || t[b] == u'\t')) ++b;
    return t.substr(b);
  };
  bool found = false;
  while (i < n) {
    size_t eq = s.find(u'=', i);
    // Text without a further "=" holds no more pairs, so a trailing ";" or blank ends the loop
    // here.
    if (eq == std::u16string_view::npos) break;
    std::u16string key = trim(std::u16string(s.substr(i, eq - i)));
    i = eq + 1;
    while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
    std::u16string value;
    if (i < n && (s[i] == u'\'' || s[i] == u'"')) {
      char16_t q = s[i++];
      while (i < n) {
        // Inside quotes a ";" is an ordinary character and a doubled quote gives one: Initial
        // Catalog="A;B""C" yields A;B"C. What follows the closing quote up to the next ";" is
        // skipped.
        if (s[i] == q) {
          if (i + 1 < n && s[i + 1] == q) {
            value += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += s[i++];
      }
      while (i < n && s[i] != u';') ++i;
    } else {
      size_t semi = s.find(u';', i);
      if (semi == std::u16string_view::npos) semi = n;
      value = trim(std::u16string(s.substr(i, semi - i)));
      i = semi;
    }
    if (i < n && s[i] == u';') ++i;
    // The key is compared without regard to case. The loop goes on after a hit, so with the key
    // given twice the last value counts.
    if (qx::compareNoCaseUtf8(qx::toUtf8(key), "Initial Catalog") == 0) {
      catalog = value;
      found = true;
    }
  }
  return found;
}

// Works on the catalogue name alone: the user, the password and the options are not looked at. An
// open connection has to be closed before it can be opened on something else.
HRESULT AdoConnection::Open(BSTR connectionString, BSTR, BSTR, LONG) {
  if (isOpen()) return reportError(adErrObjectOpen, "the connection is already open", IID_Connection15);
  std::u16string catalog;
  if (!initialCatalog(fromBstr(connectionString), catalog) || catalog.empty())
    return reportError(adErrInvalidArgument, "the connection string names no Initial Catalog", IID_Connection15);
  // The new connection is built in locals and taken over after success, so a failed Open leaves
  // the object closed and ready for another try.
  ComPtr<IARVConnection> c;
  std::shared_ptr<ConnCore> core;
  HRESULT hr = openConnection(qx::toUtf8(catalog), c, core);
  if (FAILED(hr)) return hr;
  conn_ = std::move(c);
  core_ = std::move(core);
  return S_OK;
}

// ---- parameters ----

class AdoParameter final : public ComObject<AdoParameter, _Parameter, ISupportErrorInfo, IAdoSelf> {
 public:
  static constexpr const GUID& kKind = IID__Parameter;
  QX_NO_DISPATCH

  AdoParameter(std::u16string name, DataTypeEnum type, ParameterDirectionEnum dir, LONG size)
      : name_(std::move(name)), type_(type), dir_(dir), size_(size) {
    // VT_EMPTY is the mark for "no value given yet", and runText refuses to bind it. An intended
    // null must be set as VT_NULL.
    VariantInit(&value_);
  }
  ~AdoParameter() override { VariantClear(&value_); }

  void* adoSelf(REFIID kind) override { return kind == kKind ? this : nullptr; }

  STDMETHODIMP get_Name(BSTR* name) override { return putBstr(name_, name); }
  STDMETHODIMP get_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    // The caller gets a copy of its own and has to clear it. Later changes to the parameter do not
    // reach it.
    return VariantCopy(value, &value_);
  }
  STDMETHODIMP put_Value(VARIANT value) override {
    VARIANT x;
    VariantInit(&x);
    // The conversion goes into a separate variant first, so a value that does not fit leaves the
    // old one in place.
    HRESULT hr = coerce(value, x);
    if (FAILED(hr)) return reportError(hr, "the value does not fit the parameter's type", IID__Parameter);
    VariantClear(&value_);
    // A plain structure copy that hands over ownership: the string or array in x now belongs to
    // value_, so x must not be cleared.
    value_ = x;
    return S_OK;
  }
  STDMETHODIMP get_Type(DataTypeEnum* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  STDMETHODIMP get_Direction(ParameterDirectionEnum* dir) override {
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
  }
  STDMETHODIMP get_Size(LONG* size) override {
    if (!size) return E_POINTER;
    *size = size_;
    return S_OK;
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID__Parameter ? S_OK : S_FALSE; }

  const std::u16string& name() const { return name_; }
  const VARIANT& value() const { return value_; }
  ParameterDirectionEnum direction() const { return dir_; }

 private:
  HRESULT coerce(const VARIANT& in, VARIANT& out) {
    const VARIANT* p = &in;
    if (in.vt == (VT_BYREF | VT_VARIANT) && in.pvarVal) p = in.pvarVal;
    // Null and empty pass unchanged whatever the declared type is. Converting them would turn a
    // null into a 0 or an empty string.
    if (p->vt == VT_NULL || p->vt == VT_EMPTY) return VariantCopy(&out, p);
    VARTYPE want = VT_EMPTY;
    switch (type_) {
      case adSmallInt:
      case adInteger:
        want = VT_I4;
        break;
      case adBigInt:
        want = VT_I8;
        break;
      case adSingle:
        want = VT_R4;
        break;
      case adDouble:
        want = VT_R8;
        break;
      case adDate:
      case adDBTimeStamp:
        want = VT_DATE;
        break;
      case adBSTR:
      case adVarChar:
      case adVarWChar:
        want = VT_BSTR;
        break;
      case adVarBinary:
      case adLongVarBinary:
        // Binary data is not converted from anything else: a text given for a binary parameter is
        // a type mismatch.
        return p->vt == (VT_ARRAY | VT_UI1) ? VariantCopy(&out, p) : kTypeMismatch;
      default:
        return VariantCopy(&out, p);
    }
    // Automation's conversion also reads text, so "12" for an adInteger parameter is stored as the
    // number 12, while "abc" fails.
    return VariantChangeType(&out, p, 0, want);
  }

  std::u16string name_;
  DataTypeEnum type_;
  ParameterDirectionEnum dir_;
  LONG size_;
  VARIANT value_;
};

class AdoCommand;

class AdoParameters final : public ComObject<AdoParameters, Parameters, ISupportErrorInfo> {
 public:
  QX_NO_DISPATCH

  explicit AdoParameters(AdoCommand* cmd) : cmd_(cmd) {}

  STDMETHODIMP get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }
  // The item handed out carries a reference for the caller and is the parameter itself, so setting
  // its value changes what the next Execute binds.
  STDMETHODIMP get_Item(VARIANT index, _Parameter** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    AdoParameter* p = find(index);
    if (!p) return reportError(adErrItemNotFound, "no such parameter", IID_Parameters);
    p->AddRef();
    *out = p;
    return S_OK;
  }
  STDMETHODIMP Append(IDispatch* parameter) override {
    if (!parameter) return E_POINTER;
    AdoParameter* p = selfOf<AdoParameter>(parameter);
    if (!p) return reportError(adErrInvalidArgument, "not a parameter of this layer", IID_Parameters);
    // The order of the calls matters for a text command: the first parameter goes to the first
    // "?". Names are not consulted there, they count for procedures and for get_Item. A name
    // appended twice is not refused.
    items_.push_back(ComPtr<AdoParameter>(p));
    return S_OK;
  }
  STDMETHODIMP Refresh() override;
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Parameters ? S_OK : S_FALSE; }

  // Called by the command's destructor. A client may hold this collection longer than the command,
  // and Refresh then reports an error instead of following a dead pointer.
  void detach() { cmd_ = nullptr; }
  const std::vector<ComPtr<AdoParameter>>& items() const { return items_; }

 private:
  // A number has to lie within the list. A name is compared without regard to case and the first
  // match wins. The "@" is part of the name, so a parameter made by Refresh is found as "@id", not
  // as "id".
  AdoParameter* find(const VARIANT& index) {
    long k = -1;
    std::u16string name;
    if (!indexOf(index, k, name)) return nullptr;
    if (k >= 0) return k < static_cast<long>(items_.size()) ? items_[static_cast<size_t>(k)].get() : nullptr;
    if (k == -1 && !name.empty()) {
      std::string want = qx::toUtf8(name);
      for (auto& p : items_)
        if (qx::compareNoCaseUtf8(qx::toUtf8(p->name()), want) == 0) return p.get();
    }
    return nullptr;
  }

  // Not counted, because the command holds the collection: a reference in both directions would
  // keep the two alive for good.
  AdoCommand* cmd_;  // the owner; null once it is gone
  std::vector<ComPtr<AdoParameter>> items_;
};

// ---- record sets ----

struct RowSet {
  std::vector<std::string> names;
  // Each row has one value for each entry of names, in the same order, so a column number found in
  // names can be used on any row.
  std::vector<std::vector<Value>> rows;
};

// A cursor over rows already copied to memory. The rows are shared with the command that read
// them, which writes over them once this object has let go. A record set made without rows is
// closed, and there is no way to open it later.
class AdoRecordset final : public ComObject<AdoRecordset, _Recordset, ISupportErrorInfo> {
 public:
  QX_NO_DISPATCH

  AdoRecordset() = default;
  explicit AdoRecordset(std::shared_ptr<RowSet> rows) : data_(std::move(rows)) {}

  STDMETHODIMP get_State(LONG* state) override {
    if (!state) return E_POINTER;
    *state = data_ ? adStateOpen : adStateClosed;
    return S_OK;
  }
  STDMETHODIMP get_EOF(VARIANT_BOOL* eof) override {
    if (!eof) return E_POINTER;
    if (!data_) return closed();
    *eof = pos_ >= count() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP get_BOF(VARIANT_BOOL* bof) override {
    if (!bof) return E_POINTER;
    if (!data_) return closed();
    *bof = pos_ < 0 || count() == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP MoveFirst() override {
    if (!data_) return closed();
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP MoveNext() override {
    if (!data_) return closed();
    // Stepping from the last row onto the end succeeds and sets EOF. One more step from there is
    // the error. From before the first row, where a backward Find can leave it, the step leads to
    // row 0.
    if (pos_ >= count()) return reportError(adErrNoCurrentRecord, "the record set is at its end", IID__Recordset);
    ++pos_;
    return S_OK;
  }
  STDMETHODIMP get_RecordCount(LONG* n) override {
    if (!n) return E_POINTER;
    if (!data_) return closed();
    *n = static_cast<LONG>(count());
    return S_OK;
  }
  STDMETHODIMP Close() override {
    if (!data_) return closed();
    // Dropping the rows closes the set. Field objects still in a client's hands stay valid and
    // report the closed state, since they ask this object again at each call.
    data_.reset();
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Find(BSTR criteria, LONG skip, SearchDirectionEnum direction, VARIANT start) override;
  STDMETHODIMP get_Fields(Fields** fields) override;
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID__Recordset || riid == IID_Fields || riid == IID_Field ? S_OK : S_FALSE;
  }

  // For the fields.
  const RowSet* data() const { return data_.get(); }
  long position() const { return pos_; }
  // The current row, or null with the error reported.
  const std::vector<Value>* row(HRESULT& hr) const {
    if (!data_) {
      hr = reportError(adErrObjectClosed, "the record set is closed", IID_Field);
      return nullptr;
    }
    if (pos_ < 0 || pos_ >= count()) {
      hr = reportError(adErrNoCurrentRecord, "there is no current record", IID_Field);
      return nullptr;
    }
    hr = S_OK;
    return &data_->rows[static_cast<size_t>(pos_)];
  }
  // The caller must have checked that the set is open. When two columns have the same name the
  // first is found, and the other can be reached by number.
  int column(std::string_view name) const {
    for (size_t c = 0; c < data_->names.size(); ++c)
      if (qx::compareNoCaseUtf8(data_->names[c], name) == 0) return static_cast<int>(c);
    return -1;
  }

 private:
  // Valid on an open set only, as data_ is followed without a test.
  long count() const { return static_cast<long>(data_->rows.size()); }
  static HRESULT closed() { return reportError(adErrObjectClosed, "the record set is closed", IID__Recordset); }

  std::shared_ptr<RowSet> data_;  // null: closed
  // From -1, before the first row, to count(), behind the last. Both ends mean that there is no
  // current record.
  long pos_ = 0;
};

// Bound to a column, not to a row: each read goes to the current row of the record set, so one
// field object fetched before a loop follows MoveNext.
class AdoField final : public ComObject<AdoField, Field, ISupportErrorInfo> {
 public:
  QX_NO_DISPATCH

  AdoField(AdoRecordset* rs, int col) : rs_(rs), col_(col) {}

  STDMETHODIMP get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    if (!rs_->data()) return reportError(adErrObjectClosed, "the record set is closed", IID_Field);
    return putBstr(qx::toUtf16(rs_->data()->names[static_cast<size_t>(col_)]), name);
  }
  STDMETHODIMP get_Value(VARIANT* out) override {
    if (!out) return E_POINTER;
    HRESULT hr = S_OK;
    const Value* v = value(hr);
    if (!v) return hr;
    return toVariant(*v, out);
  }
  STDMETHODIMP get_ActualSize(LONG* size) override {
    if (!size) return E_POINTER;
    HRESULT hr = S_OK;
    const Value* v = value(hr);
    if (!v) return hr;
    switch (v->kind) {
      case Kind::Blob:
        *size = static_cast<LONG>(v->bytes.size());
        break;
      // Text is stored as UTF-8 but handed out as UTF-16, so its size is that of the BSTR's
      // characters in bytes: "abc" counts 6.
      case Kind::Text:
        *size = static_cast<LONG>(qx::toUtf16(v->bytes).size() * 2);
        break;
      case Kind::Int:
        *size = v->i >= std::numeric_limits<LONG>::min() && v->i <= std::numeric_limits<LONG>::max() ? 4 : 8;
        break;
      case Kind::Real:
        *size = 8;
        break;
      default:
        *size = 0;
    }
    return S_OK;
  }
  STDMETHODIMP GetChunk(LONG length, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    HRESULT hr = S_OK;
    const Value* v = value(hr);
    if (!v) return hr;
    if (length <= 0) return reportError(adErrInvalidArgument, "a chunk must be at least one byte", IID_Field);
    if (v->kind == Kind::Null) {
      out->vt = VT_NULL;
      return S_OK;
    }
    if (v->kind != Kind::Blob) return reportError(adErrInvalidArgument, "the field is not binary", IID_Field);
    // The read position belongs to one row and starts again at 0 when GetChunk finds the set on
    // another. It also belongs to this object: get_Item makes a new field each time, so a client
    // must keep one field for the whole loop.
    if (chunkRow_ != rs_->position()) {
      chunkRow_ = rs_->position();
      offset_ = 0;
    }
    // VT_NULL ends the sequence. Ten bytes read in chunks of 4 give 4, 4 and 2 bytes, then
    // VT_NULL. An empty blob gives VT_NULL at the first call.
    if (offset_ >= v->bytes.size()) {
      out->vt = VT_NULL;
      return S_OK;
    }
    size_t n = std::min(static_cast<size_t>(length), v->bytes.size() - offset_);
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    if (!a) return E_OUTOFMEMORY;
    std::memcpy(a->pvData, v->bytes.data() + offset_, n);
    offset_ += n;
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = a;
    return S_OK;
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Field ? S_OK : S_FALSE; }

 private:
  const Value* value(HRESULT& hr) {
    const std::vector<Value>* r = rs_->row(hr);
    // The column number was checked when the field was made, and the rows of an open set do not
    // change, so it needs no second test.
    return r ? &(*r)[static_cast<size_t>(col_)] : nullptr;
  }
  // Keeps the record set alive as long as a client holds the field. The record set holds no
  // reference back, so no cycle arises.
  ComPtr<AdoRecordset> rs_;
  int col_;
  long chunkRow_ = -1;
  size_t offset_ = 0;
};

class AdoFields final : public ComObject<AdoFields, Fields, ISupportErrorInfo> {
 public:
  QX_NO_DISPATCH

  explicit AdoFields(AdoRecordset* rs) : rs_(rs) {}

  STDMETHODIMP get_Count(LONG* n) override {
    if (!n) return E_POINTER;
    if (!rs_->data()) return reportError(adErrObjectClosed, "the record set is closed", IID_Fields);
    *n = static_cast<LONG>(rs_->data()->names.size());
    return S_OK;
  }
  STDMETHODIMP get_Item(VARIANT index, Field** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!rs_->data()) return reportError(adErrObjectClosed, "the record set is closed", IID_Fields);
    long k = -1;
    std::u16string name;
    if (!indexOf(index, k, name)) return reportError(adErrInvalidArgument, "not a field index", IID_Fields);
    // A name is looked up here, once, and the field works with the number from then on. An unknown
    // name gives -1 and is caught by the range test below, as is a negative number.
    if (k < 0) k = name.empty() ? -1 : rs_->column(qx::toUtf8(name));
    if (k < 0 || k >= static_cast<long>(rs_->data()->names.size()))
      return reportError(adErrItemNotFound, "no field \"" + qx::toUtf8(name) + "\"", IID_Fields);
    auto f = makeObject<AdoField>(rs_.get(), static_cast<int>(k));
    if (!f) return E_OUTOFMEMORY;
    *out = f.detach();
    return S_OK;
  }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_Fields ? S_OK : S_FALSE; }

 private:
  ComPtr<AdoRecordset> rs_;
};

// Defined down here because it needs the complete AdoFields class. Each call makes a new
// collection.
HRESULT AdoRecordset::get_Fields(Fields** fields) {
  if (!fields) return E_POINTER;
  *fields = nullptr;
  if (!data_) return closed();
  auto f = makeObject<AdoFields>(this);
  if (!f) return E_OUTOFMEMORY;
  *fields = f.detach();
  return S_OK;
}

// "COLUMN = value": the column and the value (an integer or a quoted text).
bool parseCriteria(std::string_view s, std::string& column, Value& value) {
  size_t i = 0, n = s.size();
  auto ws = [&] {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  ws();
  // In brackets the name is taken whole, blanks and dots included. Without them a qualifier is cut
  // off: "T.ID = 5" looks for the column ID.
  if (i < n && s[i] == '[') {
    size_t e = s.find(']', i + 1);
    if (e == std::string_view::npos || e == i + 1) return false;
    column = std::string(s.substr(i + 1, e - i - 1));
    i = e + 1;
  } else {
    size_t b = i;
    if (i >= n || !adoNameStart(s[i])) return false;
    while (i < n && (adoNameStart(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    column = std::string(s.substr(b, i - b));
    size_t dot = column.rfind('.');
    if (dot != std::string::npos) column = column.substr(dot + 1);
    if (column.empty()) return false;
  }
  ws();
  if (i >= n || s[i] != '=') return false;
  ++i;
  ws();
  if (i < n && s[i] == '\'') {
    std::string text;
    ++i;
    bool closed = false;
    while (i < n) {
      if (s[i] == '\'') {
        if (i + 1 < n && s[i + 1] == '\'') {
          text += '\'';
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      text += s[i++];
    }
    if (!closed) return false;
    value = Value::ofText(std::move(text));
  } else {
    int64_t x = 0;
    size_t b = i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    std::string_view digits = s.substr(b, i - b);
    // std::from_chars accepts a minus but not a plus, so the plus is taken off before the
    // conversion.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), x);
    // A lone sign, a missing number and a value beyond 64 bits are refused here. For "1.5" the
    // digits stop at the dot, and the test for the end of the text refuses it.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
    value = Value::ofInt(x);
  }
  ws();
  // The whole text must have been used, so "A = 1 AND B = 2" is refused and not searched by its
  // first half.
  return i == n;
}

// A number matches integer and real cells, a text matches text cells without regard to case. The
// number 5 does not match the text "5", and a null cell matches nothing.
bool matches(const Value& cell, const Value& want) {
  if (want.kind == Kind::Int) {
    if (cell.kind == Kind::Int) return cell.i == want.i;
    if (cell.kind == Kind::Real) return cell.r == static_cast<double>(want.i);
    return false;
  }
  return cell.kind == Kind::Text && qx::compareNoCaseUtf8(cell.bytes, want.bytes) == 0;
}

HRESULT AdoRecordset::Find(BSTR criteria, LONG skip, SearchDirectionEnum direction, VARIANT start) {
  if (!data_) return closed();
  // A start bookmark is not supported, but the argument may arrive in three harmless forms: empty,
  // VT_ERROR, which is how automation passes an omitted argument, or an empty string.
  bool emptyStart =
      start.vt == VT_EMPTY || start.vt == VT_ERROR || (start.vt == VT_BSTR && SysStringLen(start.bstrVal) == 0);
  if (!emptyStart || skip < 0 || (direction != adSearchForward && direction != adSearchBackward))
    return reportError(adErrInvalidArgument, "Find takes no start bookmark and no negative skip", IID__Recordset);
  std::string column;
  Value want;
  std::string text = qx::toUtf8(fromBstr(criteria));
  if (!parseCriteria(text, column, want))
    return reportError(adErrInvalidArgument, "Find takes one equality \"COLUMN = value\": " + text, IID__Recordset);
  // The local string hides the method of the same name, hence this->.
  int col = this->column(column);
  if (col < 0) return reportError(adErrItemNotFound, "no field \"" + column + "\"", IID__Recordset);
  if (pos_ < 0 || pos_ >= count())
    return reportError(adErrNoCurrentRecord, "there is no current record", IID__Recordset);
  auto c = static_cast<size_t>(col);
  if (direction == adSearchForward) {
    // The current row is searched too when skip is 0, so a client looking for the next match
    // passes 1. From row 2 the search then begins at row 3.
    for (long p = pos_ + skip; p < count(); ++p)
      if (matches(data_->rows[static_cast<size_t>(p)][c], want)) {
        pos_ = p;
        return S_OK;
      }
    // No match is still S_OK: the client has to look at EOF, or at BOF after a backward search.
    // The set then has no current record, so MoveFirst is needed before a further Find.
    pos_ = count();
  } else {
    for (long p = pos_ - skip; p >= 0; --p)
      if (matches(data_->rows[static_cast<size_t>(p)][c], want)) {
        pos_ = p;
        return S_OK;
      }
    pos_ = -1;
  }
  return S_OK;
}

// ---- commands ----

class AdoCommand final : public ComObject<AdoCommand, _Command, ISupportErrorInfo> {
 public:
  QX_NO_DISPATCH

  AdoCommand() : params_(makeObject<AdoParameters>(this)) {}
  ~AdoCommand() override {
    // The collection may outlive the command, so its pointer back is cleared first. The compiled
    // statement is then released under the lock of its own session.
    if (params_) params_->detach();
    dropStatement();
  }

  STDMETHODIMP putref_ActiveConnection(IDispatch* connection) override { return setConnection(connection); }
  STDMETHODIMP put_ActiveConnection(VARIANT v) override {
    const VARIANT* p = &v;
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) p = v.pvarVal;
    if (p->vt == VT_DISPATCH) return setConnection(p->pdispVal);
    if (p->vt == VT_UNKNOWN) return setConnection(p->punkVal);
    return reportError(adErrInvalidConnection, "the active connection must be a connection object of this layer",
                       IID__Command);
  }
  STDMETHODIMP get_CommandText(BSTR* text) override { return putBstr(text_, text); }
  STDMETHODIMP put_CommandText(BSTR text) override {
    // The new text makes both cached forms stale, the compiled statement and the procedure's data
    // set. The parameters stay.
    text_ = fromBstr(text);
    dropStatement();
    procDs_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP get_CommandType(CommandTypeEnum* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  STDMETHODIMP put_CommandType(CommandTypeEnum type) override {
    if (type != adCmdText && type != adCmdStoredProc && type != adCmdUnknown && type != adCmdUnspecified)
      return reportError(adErrInvalidArgument, "the command type is not supported", IID__Command);
    // Nothing is dropped here: text and procedure have separate caches, so switching the type does
    // not mix them up.
    type_ = type;
    return S_OK;
  }
  STDMETHODIMP get_Prepared(VARIANT_BOOL* prepared) override {
    if (!prepared) return E_POINTER;
    *prepared = prepared_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP put_Prepared(VARIANT_BOOL prepared) override {
    // Kept to be read back. A text command stays compiled between executions whether this is set
    // or not.
    prepared_ = prepared != VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP get_Parameters(Parameters** out) override {
    if (!out) return E_POINTER;
    if (!params_) return E_OUTOFMEMORY;
    params_->AddRef();
    *out = params_.get();
    return S_OK;
  }
  STDMETHODIMP CreateParameter(BSTR name, DataTypeEnum type, ParameterDirectionEnum dir, LONG size, VARIANT value,
                               _Parameter** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (dir < adParamUnknown || dir > adParamReturnValue || size < 0)
      return reportError(adErrInvalidArgument, "not a parameter direction or size", IID__Command);
    auto p = makeObject<AdoParameter>(fromBstr(name), type, dir, size);
    if (!p) return E_OUTOFMEMORY;
    // An omitted value leaves the parameter as VT_EMPTY, without a value. The new parameter is not
    // part of the command until the client appends it.
    if (value.vt != VT_EMPTY && value.vt != VT_ERROR) {
      HRESULT hr = p->put_Value(value);
      if (FAILED(hr)) return hr;
    }
    *out = p.detach();
    return S_OK;
  }
  STDMETHODIMP Execute(VARIANT* affected, VARIANT*, LONG options, _Recordset** out) override;
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID__Command || riid == IID_Parameters ? S_OK : S_FALSE;
  }

  // For the parameters' Refresh: the procedure the text names, or null with the error reported.
  const ::arvdb::ProcedureEntry* procedure() {
    const ::arvdb::ProcedureEntry* p = findProcedure(qx::toUtf8(text_));
    if (!p) reportError(ARVDB_E_STATEMENT, "no stored procedure \"" + qx::toUtf8(text_) + "\"", IID__Command);
    return p;
  }
  bool storedProc() const { return type_ == adCmdStoredProc; }

 private:
  HRESULT setConnection(IUnknown* c) {
    if (!c) {
      conn_ = nullptr;
      dropStatement();
      procDs_ = nullptr;
      return S_OK;
    }
    AdoConnection* a = selfOf<AdoConnection>(c);
    if (!a) return reportError(adErrInvalidConnection, "not a connection object of this layer", IID__Command);
    // Setting the same connection again keeps the compiled statement and the data set. Another
    // connection means another session, on which neither can be used.
    if (a != conn_.get()) {
      dropStatement();
      procDs_ = nullptr;
    }
    conn_ = ComPtr<AdoConnection>(a);
    return S_OK;
  }
  void dropStatement() {
    // A statement is released under the lock of the core it was compiled on, which may belong to a
    // connection already closed. The guard ends with the block, before the last reference to that
    // core may go.
    if (stmt_) {
      LockGuard g(*stmtCore_);
      stmt_.reset();
    }
    stmtCore_.reset();
  }
  HRESULT runText(const std::shared_ptr<ConnCore>& core, std::shared_ptr<RowSet>& rows);
  HRESULT runProcedure(const std::shared_ptr<ConnCore>& core);

  ComPtr<AdoConnection> conn_;
  std::u16string text_;
  CommandTypeEnum type_ = adCmdUnknown;
  bool prepared_ = false;
  ComPtr<AdoParameters> params_;
  // The compiled text, on the core it was compiled on.
  std::shared_ptr<ConnCore> stmtCore_;
  std::unique_ptr<Statement> stmt_;
  // Filled when the text is compiled and valid as long as stmt_ is.
  std::vector<int> slotParam_;  // the parameter (0-based) each marker slot takes
  std::vector<Value> bound_;
  // Shared with the record set handed out. A use count of 1 shows that the client has let go and
  // the memory can be filled again.
  std::shared_ptr<RowSet> spare_;  // the rows of the last execution
  // The data set of a procedure, on the core it was made on.
  ComPtr<IARVDataSet> procDs_;
  std::shared_ptr<ConnCore> procCore_;
};

HRESULT AdoParameters::Refresh() {
  if (!cmd_) return reportError(adErrObjectClosed, "the command is gone", IID_Parameters);
  if (!cmd_->storedProc())
    return reportError(adErrInvalidArgument, "only a stored procedure's parameters can be asked for", IID_Parameters);
  const ::arvdb::ProcedureEntry* proc = cmd_->procedure();
  if (!proc) return ARVDB_E_STATEMENT;
  std::vector<ComPtr<AdoParameter>> items;
  // params ends with a null entry, and a type letter belongs to each name: "f" gives adSingle, "t"
  // a time stamp of 8 bytes, others a 4-byte integer. Without a type table the parameters are
  // integers.
  for (size_t k = 0; proc->params && proc->params[k]; ++k) {
    char t = proc->types && proc->types[k] ? proc->types[k] : 'i';
    DataTypeEnum type = t == 'f' ? adSingle : t == 't' ? adDBTimeStamp : adInteger;
    auto p = makeObject<AdoParameter>(u"@" + qx::toUtf16(proc->params[k]), type, adParamInput, t == 't' ? 8 : 4);
    if (!p) return E_OUTOFMEMORY;
    items.push_back(std::move(p));
  }
  // The new list replaces the old one after it is complete. Values set before are lost with it, so
  // clients have to call Refresh first and assign afterwards.
  items_ = std::move(items);
  return S_OK;
}

HRESULT AdoCommand::Execute(VARIANT* affected, VARIANT*, LONG options, _Recordset** out) {
  if (out) *out = nullptr;
  if (affected) VariantInit(affected);
  if (!conn_) return reportError(adErrInvalidConnection, "the command has no active connection", IID__Command);
  if (!conn_->isOpen()) return reportError(adErrObjectClosed, "the connection is closed", IID__Command);
  if (text_.empty()) return reportError(adErrInvalidArgument, "the command has no text", IID__Command);
  // adOptionUnspecified is -1 and has every bit set. It must be tested first, or leaving the
  // options out would look like a request for no records.
  bool noRecords = options != adOptionUnspecified && (options & adExecuteNoRecords) != 0;
  // The low four bits hold the command type and the other flags lie above: 0x81 is adCmdText with
  // adExecuteNoRecords. A type other than text or stored procedure falls back to the command's
  // own, and what is still undecided runs as text.
  LONG kind = options == adOptionUnspecified ? 0 : (options & 0x0F);
  if (kind != adCmdText && kind != adCmdStoredProc) kind = type_;
  std::shared_ptr<ConnCore> core = conn_->core();
  std::shared_ptr<RowSet> rows;
  HRESULT hr = kind == adCmdStoredProc ? runProcedure(core) : runText(core, rows);
  if (FAILED(hr)) return hr;
  if (affected) {
    affected->vt = VT_I4;
    // -1 says that the number of affected rows is not known.
    affected->lVal = -1;
  }
  if (noRecords || !out) return S_OK;
  // A procedure, or a statement without columns, delivers no rows. The client then gets a closed
  // record set, not a null pointer, and can ask for its state.
  auto rs = rows ? makeObject<AdoRecordset>(std::move(rows)) : makeObject<AdoRecordset>();
  if (!rs) return E_OUTOFMEMORY;
  *out = rs.detach();
  return S_OK;
}

HRESULT AdoCommand::runText(const std::shared_ptr<ConnCore>& core, std::shared_ptr<RowSet>& rows) {
  // Done before the lock below is taken: dropStatement locks the old core, and this way the two
  // locks are not held at the same time.
  if (stmtCore_ != core) dropStatement();
  LockGuard g(*core);
  Error err;
  if (!stmt_) {
    int count = 0;
    ParsedSql parsed = parseMarkers(positionalMarkers(qx::toUtf8(text_), count));
    slotParam_.clear();
    // The parser returns the marker names in slot order, and "qx_p3" leads to parameter index 2. A
    // named marker written in the text itself has no number, gives k = -1 and is refused.
    for (const std::string& n : parsed.names) {
      int k = -1;
      if (n.rfind("qx_p", 0) == 0) {
        auto r = std::from_chars(n.data() + 4, n.data() + n.size(), k);
        if (r.ec != std::errc() || r.ptr != n.data() + n.size()) k = -1;
      }
      if (k < 1) return reportError(ARVDB_E_PARAMNOTBOUND, "the marker \"" + n + "\" has no parameter", IID__Command);
      slotParam_.push_back(k - 1);
    }
    stmt_ = core->session->prepare(parsed, err);
    if (!stmt_) return reportError(err, IID__Command);
    // Set together with stmt_, since dropStatement relies on a compiled statement having its core.
    stmtCore_ = core;
  }
  const auto& items = params_->items();
  std::vector<Value> values;
  values.reserve(slotParam_.size());
  for (int k : slotParam_) {
    // Each marker needs a parameter with a value, and VT_NULL counts as one. Surplus parameters
    // are ignored. The message counts from 1, as the markers do.
    if (k >= static_cast<int>(items.size()) || items[static_cast<size_t>(k)]->value().vt == VT_EMPTY)
      return reportError(ARVDB_E_PARAMNOTBOUND, "no value given for marker " + std::to_string(k + 1), IID__Command);
    Value v;
    if (!toValue(items[static_cast<size_t>(k)]->value(), v, err)) return reportError(err, IID__Command);
    values.push_back(std::move(v));
  }
  bound_ = std::move(values);
  if (!stmt_->execute(bound_, err)) {
    // Closed but not dropped: the compiled text stays for the next Execute, with new values if
    // need be.
    stmt_->close();
    return reportError(err, IID__Command);
  }
  int cols = stmt_->columnCount();
  if (cols > 0) {
    // The rows of the last execution are written over when no record set holds them any more:
    // their memory is taken again instead of being given back and asked for anew.
    std::shared_ptr<RowSet> set = spare_ && spare_.use_count() == 1 ? spare_ : std::make_shared<RowSet>();
    // The command lets go while the rows are being filled. If reading fails, the half-filled set
    // is freed and is not taken for a reusable one later.
    spare_ = nullptr;
    set->names.clear();
    for (int c = 0; c < cols; ++c) set->names.push_back(stmt_->columnName(c));
    size_t n = 0;
    while (stmt_->next(err)) {
      // Rows left from the last run are overwritten and new ones added beyond them. With 100 old
      // rows and 30 new ones, the first 30 are reused and the resize after the loop cuts off the
      // rest.
      if (n == set->rows.size()) set->rows.emplace_back();
      std::vector<Value>& row = set->rows[n++];
      row.resize(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        Value& v = row[static_cast<size_t>(c)];
        v.kind = stmt_->kind(c);
        if (v.kind == Kind::Text || v.kind == Kind::Blob) {
          std::string_view b = stmt_->asBytes(c);
          // assign keeps the buffer the value already has when it is large enough, which is the
          // gain from reusing the rows.
          v.bytes.assign(b.data(), b.size());
        } else {
          // The reused value may still carry the text of an earlier run in this place.
          v.bytes.clear();
          if (v.kind == Kind::Int) v.i = stmt_->asInt(c);
          if (v.kind == Kind::Real) v.r = stmt_->asReal(c);
        }
      }
    }
    set->rows.resize(n);
    // next() returns false at the end and on a failure alike, so the error decides. The rows are
    // passed on after this test, so a client does not get a cut-off result.
    if (err.failed()) {
      stmt_->close();
      return reportError(err, IID__Command);
    }
    spare_ = set;
    rows = std::move(set);
  }
  stmt_->close();
  return S_OK;
}

HRESULT AdoCommand::runProcedure(const std::shared_ptr<ConnCore>& core) {
  const ::arvdb::ProcedureEntry* proc = procedure();
  if (!proc) return ARVDB_E_STATEMENT;
  // The data set is made once and kept for later executions. It belongs to one session, so a
  // connection that was closed and opened again, with a new core, needs a new one.
  if (!procDs_ || procCore_ != core) {
    procDs_ = nullptr;
    ComPtr<IARVTransaction> tx;
    HRESULT hr = conn_->arv()->StartTransaction(tx.put());
    if (FAILED(hr)) return hr;
    std::u16string name = qx::toUtf16(proc->name);
    if (FAILED(hr = tx->NewQuery(name.c_str(), procDs_.put()))) return hr;
    procCore_ = core;
  }
  Error err;
  for (const auto& p : params_->items()) {
    // Output and return parameters are not sent, and nothing is written back to them after the
    // run.
    if (p->direction() == adParamOutput || p->direction() == adParamReturnValue) continue;
    std::u16string name = p->name();
    // Clients write the name with "@", as Refresh does, but the procedure's own names have none.
    if (!name.empty() && name[0] == u'@') name.erase(0, 1);
    Value v;
    if (!toValue(p->value(), v, err)) return reportError(err, IID__Command);
    HRESULT hr = S_OK;
    switch (v.kind) {
      case Kind::Int:
        // The date has to be recognised before the range test: its tick count lies far beyond 32
        // bits and would be refused as an overflow.
        if (p->value().vt == VT_DATE) {
          hr = procDs_->SetParamAsDateTime(name.c_str(), qx::u64ToFileTime(static_cast<uint64_t>(v.i)), FALSE);
        } else if (v.i < std::numeric_limits<LONG>::min() || v.i > std::numeric_limits<LONG>::max()) {
          return reportError(ARVDB_E_DATAOVERFLOW, "the value of " + qx::toUtf8(name) + " does not fit 32 bits",
                             IID__Command);
        } else {
          hr = procDs_->SetParamAsLong(name.c_str(), static_cast<LONG>(v.i), FALSE);
        }
        break;
      case Kind::Real:
        // The data set takes single precision, so a double keeps about seven significant digits.
        hr = procDs_->SetParamAsFloat(name.c_str(), static_cast<float>(v.r), FALSE);
        break;
      case Kind::Text:
        hr = procDs_->SetParamAsString(name.c_str(), qx::toUtf16(v.bytes).c_str(), FALSE);
        break;
      case Kind::Blob: {
        // The buffer points into v and is valid during the call. The cast removes const because
        // the structure holds a plain BYTE pointer.
        BYTE_BUFFER_tag b{static_cast<ULONG>(v.bytes.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(v.bytes.data()))};
        hr = procDs_->SetParamAsBinary(name.c_str(), &b, FALSE);
        break;
      }
      default:
        // A null has no type of its own, so it goes through the integer setter with the last
        // argument TRUE. A parameter without a value ends here too, where a text command would
        // refuse it.
        hr = procDs_->SetParamAsLong(name.c_str(), 0, TRUE);
    }
    if (FAILED(hr)) return hr;
  }
  return procDs_->Execute();
}

}  // namespace

HRESULT createAdoConnection(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Aggregation is refused, as these objects do not delegate to an outer IUnknown.
  if (outer) return CLASS_E_NOAGGREGATION;
  auto c = makeObject<AdoConnection>();
  if (!c) return E_OUTOFMEMORY;
  // QueryInterface takes the client's reference, and the local one goes on return. For an
  // interface the object does not have, the error is returned and the object is destroyed.
  return c->QueryInterface(riid, ppv);
}

HRESULT createAdoCommand(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto c = makeObject<AdoCommand>();
  if (!c) return E_OUTOFMEMORY;
  return c->QueryInterface(riid, ppv);
}

HRESULT createAdoRecordset(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Such a record set holds no rows and reports adStateClosed. Sets with rows come from the
  // command's Execute.
  auto r = makeObject<AdoRecordset>();
  if (!r) return E_OUTOFMEMORY;
  return r->QueryInterface(riid, ppv);
}

}  // namespace qx::arvdb
