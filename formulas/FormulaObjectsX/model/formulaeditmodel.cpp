/*
 * Keeps an editing session over an array of formula parameters and the variables inside them. Init
 * takes the array, the unit groups and a selector tree, checks the stored data and indexes the
 * tree; edits then run between Begin and End calls and write straight into the objects. Callers
 * pass positions counted without deleted items, which are resolved to array indexes held as
 * selection and edit state. Getters read the selected item, setters the one being edited. Opening
 * and closing an edit also updates which tree nodes may be chosen as sources. Failures leave a
 * code that GetLastError turns into text.
 */
#include "formulaeditmodel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "formula.h"
#include "qx/com.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace formulas {
namespace {

// Items in this state stay in their arrays, so an array index and the position a caller counts can
// differ; walks over the arrays have to test for it.
constexpr LONG kDeleted = EDIT_STATE_DELETED;
// Stored by AddParam through SetDisplayName and read back by GetParamIconName: the display name
// property carries an icon name here.
constexpr char16_t kIconNewParam[] = u"ICON_CALCULATED_PARAM";

// String ids of the control's resource library.
constexpr UINT kStrInvalidValue = 150; // "Invalid value in column %s"
// uniqueName appends 1, 2, 3 and so on to this text until the result is free.
constexpr UINT kStrParamPrefix = 168;
// The same for variables; AddVariable does the numbering, and its result still has to pass
// checkVariableName.
constexpr UINT kStrVariablePrefix = 169;

// The message of each error code; 0 for none; codes 2-8 are string 150 with a
// column title.
constexpr UINT kMessageIds[] = {
    148, 149, 107, 109, 106, 108, 110, 111, 112, 151, 184, 152, 153, 154, 155,
    185, 156, 183, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167};

// Takes over a string allocated by a getter: the text is copied and the memory freed, so the
// pointer must not be used again. Null gives an empty text.
std::u16string takeText(LPWSTR p) {
  std::u16string s = p ? std::u16string(p) : std::u16string();
  CoTaskMemFree(p);
  return s;
}

// The number of characters (code points) of a text.
size_t charCount(std::u16string_view s) {
  size_t n = 0;
  // A low surrogate that follows a high one is the second half of a character and is not counted;
  // an unpaired half counts as one. The letter "a" and one surrogate pair are three units but two
  // characters.
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] >= 0xDC00 && s[i] <= 0xDFFF && i > 0 && s[i - 1] >= 0xD800 &&
          s[i - 1] <= 0xDBFF))
      ++n;
  return n;
}

// Compares the guid part of the two ids and nothing else, the same key that the tree index and the
// Init cache use.
bool sameObject(const OBJID &a, const OBJID &b) {
  return std::memcmp(&a.guid, &b.guid, sizeof(GUID)) == 0;
}
// INVALID_OBJID stands for "no object". Such ids are left out of the tree marking and of the
// search for sources used twice; otherwise all variables without a source would clash with each
// other.
bool isNone(const OBJID &id) { return sameObject(id, INVALID_OBJID); }

// Reads the edit state through the item's own interface. No error code is recorded here, so each
// caller decides what a failure means. The object must not be null.
HRESULT stateOf(IUnknown *object, LONG &state) {
  qx::ComPtr<IFormulaObjectsEdit_Object> es;
  HRESULT hr =
      object->QueryInterface(IID_IFormulaObjectsEdit_Object, es.put_void());
  if (FAILED(hr))
    return hr;
  return es->GetState(&state);
}

// Works like stateOf, for the identity. On a variable this is the id of its source object, as
// SetVariableDataSource stores it there.
HRESULT idOf(IUnknown *object, OBJID &id) {
  qx::ComPtr<IFormulaObjectsEdit_Object> es;
  HRESULT hr =
      object->QueryInterface(IID_IFormulaObjectsEdit_Object, es.put_void());
  if (FAILED(hr))
    return hr;
  return es->GetObjectId(&id);
}

// One argument of a text with inserts.
struct Arg {
  // Tells formatText which member below holds the value, so that a %d given a real or a %f given
  // an integer is converted instead of misread.
  enum { Text, Int, Real } kind;
  std::u16string text;
  long long number = 0;
  double real = 0;
};

// Fills the inserts %s, %d, %u, %.1f and %% of a resource text in order with
// typed arguments (a text that asks for more or other arguments gets the
// missing ones as nothing: a damaged resource cannot make the model read what
// it was not given).
std::u16string formatText(std::u16string_view format,
                          const std::vector<Arg> &args) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // Ordinary characters are copied, and so is a percent sign at the very end, which has no
    // conversion letter after it.
    if (format[i] != u'%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    if (format[j] == u'%') {
      out += u'%';
      i = j;
      continue;
    }
    // -1 means that the text gave no precision; %f then writes six decimals.
    int precision = -1;
    // Accepts a single digit of precision. For "%.1f" j stands on the dot, the precision becomes
    // 1, and moving by two puts j on the "f".
    if (format[j] == u'.' && j + 2 < format.size() && format[j + 1] >= u'0' &&
        format[j + 1] <= u'9') {
      precision = format[j + 1] - u'0';
      j += 2;
    }
    const char16_t conv = format[j];
    // For an unknown conversion just the percent sign is written and i stays put, so the rest
    // follows as plain text: "%x" comes out as "%x".
    if (conv != u's' && conv != u'd' && conv != u'u' && conv != u'f') {
      out += format[i];
      continue;
    }
    // The insert is consumed before the arguments are looked at, so one without an argument
    // disappears from the text.
    i = j;
    if (next >= args.size())
      continue;
    const Arg &a = args[next++];
    // Reals reach this from float levels. The largest finite float has 39 digits before the point,
    // so with sign, point and nine decimals it takes 50 of the 64 characters.
    char buf[64];
    std::to_chars_result r{buf, {}};
    if (conv == u's') {
      out += a.text;
      continue;
    }
    if (conv == u'f') {
      const double v =
          a.kind == Arg::Real ? a.real : static_cast<double>(a.number);
      // to_chars ignores the locale, so the decimal separator is a point in every language.
      r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed,
                        precision < 0 ? 6 : precision);
    } else {
      // A real given to %d or %u loses its fraction toward zero: 2.9 is written as 2.
      const long long v =
          a.kind == Arg::Real ? static_cast<long long>(a.real) : a.number;
      r = std::to_chars(buf, buf + sizeof buf, v);
    }
    // The digits are plain ASCII, so widening each char gives the matching UTF-16 unit.
    for (const char *c = buf; c < r.ptr; ++c)
      out += static_cast<char16_t>(*c);
  }
  return out;
}

// These three fill Arg by member order (kind, text, number, real); reordering the members of Arg
// would put the values in the wrong place.
Arg textArg(std::u16string s) { return Arg{Arg::Text, std::move(s)}; }
Arg intArg(long long n) { return Arg{Arg::Int, {}, n}; }
Arg realArg(double v) { return Arg{Arg::Real, {}, 0, v}; }

// `which` is the number of a Region value, cast by region(). The enum therefore has to keep the
// level region at 0 and the absolute change region at 1.
const CLSID &regionClass(int which) {
  return which == 0   ? CLSID_CFormulaObject_AbsLevelRegion_Impl
         : which == 1 ? CLSID_CFormulaObject_AbsDiffRegion_Impl
                      : CLSID_CFormulaObject_RelDiffRegion_Impl;
}

} // namespace

namespace {
// The change region of a parameter, or null (S_FALSE) when absent.
HRESULT diffRegion(IFormulaObjectsEdit_Param *p, bool relative,
                   qx::ComPtr<IFormulaObjectsEdit_DiffRegion> &out) {
  out.reset();
  HRESULT hr;
  if (relative) {
    // Each kind has its own getter and interface, but both are handed out through the shared base,
    // so callers read and write level and days the same way for either.
    qx::ComPtr<IFormulaObjectsEdit_RelDiffRegion> r;
    hr = p->GetRelDiffRegion(IID_IFormulaObjectsEdit_RelDiffRegion, r.put_void());
    out = qx::ComPtr<IFormulaObjectsEdit_DiffRegion>(r.get());
  } else {
    qx::ComPtr<IFormulaObjectsEdit_AbsDiffRegion> r;
    hr = p->GetAbsDiffRegion(IID_IFormulaObjectsEdit_AbsDiffRegion, r.put_void());
    out = qx::ComPtr<IFormulaObjectsEdit_DiffRegion>(r.get());
  }
  // The edit objects answer E_POINTER for something that is not set. That is a normal case here
  // and becomes S_FALSE, while real failures such as E_NOINTERFACE pass through.
  return hr == E_POINTER ? S_FALSE : hr;
}
} // namespace

// Folds both 8-byte halves of the GUID into the hash. The copies by memcpy avoid reading the
// struct through a pointer of another type.
size_t CFormulaEditModel::GuidHash::operator()(const GUID &g) const noexcept {
  uint64_t a, b;
  std::memcpy(&a, &g, 8);
  std::memcpy(&b, reinterpret_cast<const char *>(&g) + 8, 8);
  return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + (a >> 29)));
}

// What Init reads once instead of once per parameter.
struct CFormulaEditModel::InitCache {
  // Counts rather than a plain set: the parameter under check is in here itself, so a clash is a
  // count above one.
  std::unordered_map<std::u16string, int>
      names; // upper-cased names of the parameters not deleted
  // The last position is enough, because checkSource refuses a source at or after the parameter
  // using it. An object last seen at index 4 is refused for parameters 0 to 4 and accepted for
  // parameter 5.
  std::unordered_map<GUID, LONG, GuidHash>
      lastIndex; // identity -> last array position holding it
};

// A null module is allowed; text() then loads the resource library itself at first need.
CFormulaEditModel::CFormulaEditModel(HMODULE resources)
    : resources_(resources) {}

// Frees just the module text() loaded. The one passed to the constructor is left to the caller.
CFormulaEditModel::~CFormulaEditModel() {
  if (loaded_)
    FreeLibrary(loaded_);
}

// Records the code and returns the result, so a caller can write both in one return. S_FALSE is
// used for refused input, failure codes for calls that went wrong. Success does not clear the
// code, so it says something only after a call that did not succeed.
HRESULT CFormulaEditModel::fail(LONG code, HRESULT hr) {
  lastError_ = code;
  return hr;
}

// -1 means nothing selected or edited. Dropping visibleValid_ makes resolveParam walk the array
// again.
void CFormulaEditModel::resetState() {
  visibleValid_ = false;
  editParam_ = editVar_ = selParam_ = selVar_ = -1;
  paramEditOpen_ = varEditOpen_ = orderChanged_ = false;
}

// Reads a string directly from the resource block for the language given to Init. Strings are
// stored in blocks of 16: id 168 lies in block 168 / 16 + 1 = 11 as entry 168 % 16 = 8. Whatever
// is missing or cut short gives an empty text, so callers get no error from here.
std::u16string CFormulaEditModel::text(UINT id) const {
  HMODULE h = resources_;
  // The library is loaded as data, without running its code, and is kept for later calls until the
  // destructor.
  if (!h) {
    if (!loaded_)
      loaded_ = LoadLibraryExW(u"FormulaObjectsX.dll", nullptr,
                               LOAD_LIBRARY_AS_DATAFILE);
    h = loaded_;
  }
  if (!h)
    return {};
  HRSRC block =
      FindResourceExW(h, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language_);
  if (!block)
    return {};
  const auto *data =
      static_cast<const uint8_t *>(LockResource(LoadResource(h, block)));
  const DWORD size = SizeofResource(h, block);
  if (!data)
    return {};
  size_t at = 0;
  for (UINT entry = 0; entry < 16; ++entry) {
    // Both the length word and the characters are checked against the block size before they are
    // read, so a truncated block ends the search.
    if (at + 2 > size)
      return {};
    // The length word counts UTF-16 units, not bytes, hence the factor two when stepping over an
    // entry.
    const size_t len = data[at] | (data[at + 1] << 8);
    at += 2;
    if (at + len * 2 > size)
      return {};
    if (entry == id % 16) {
      std::u16string s(len, u'\0');
      // Putting each unit together from two bytes, low byte first, needs no alignment of the
      // resource data.
      for (size_t i = 0; i < len; ++i)
        s[i] = static_cast<char16_t>(data[at + 2 * i] |
                                     (data[at + 2 * i + 1] << 8));
      return s;
    }
    at += len * 2;
  }
  return {};
}

// ---- Objects and positions ----

qx::ComPtr<IFormulaObjectsEdit_Param> CFormulaEditModel::param(LONG index) {
  // Takes an array index, not a caller's position. The result is null for a negative index,
  // without an array, or when the item cannot be read; no error code is set, so callers test the
  // pointer and pick one.
  qx::ComPtr<IFormulaObjectsEdit_Param> p;
  if (params_ && index >= 0)
    params_->getAt(static_cast<ULONG>(index), IID_IFormulaObjectsEdit_Param,
                   p.put_void());
  return p;
}

qx::ComPtr<IZeltCommon_ObjectRefArray2>
CFormulaEditModel::variables(IFormulaObjectsEdit_Param *p, bool create,
                             HRESULT &hr) {
  // Three outcomes matter to callers: a list; null with E_POINTER, meaning that the parameter has
  // no list yet; or null with another failure whose code is already recorded. That is why they
  // test for FAILED(hr) together with hr != E_POINTER.
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars;
  hr = p->GetVariables(IID_IZeltCommon_ObjectRefArray2, vars.put_void());
  if (hr == E_POINTER && create) {
    hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IZeltCommon_ObjectRefArray2, vars.put_void());
    if (FAILED(hr)) {
      fail(kErrCreate, hr);
      return nullptr;
    }
    // The new list is attached to the parameter before it is returned, so that variables added to
    // it belong to the parameter.
    if (FAILED(hr = p->SetVariables(vars.get()))) {
      fail(kErrInternal, hr);
      return nullptr;
    }
  } else if (hr == E_NOINTERFACE) {
    fail(kErrInterface, hr);
    return nullptr;
  } else if (FAILED(hr) && hr != E_POINTER) {
    fail(kErrInternal, hr);
    return nullptr;
  }
  return vars;
}

qx::ComPtr<IFormulaObjectsEdit_Variable>
CFormulaEditModel::variable(LONG paramIndex, LONG index) {
  // Both numbers are array indexes. Null comes back when the parameter, its list or the item is
  // missing.
  qx::ComPtr<IFormulaObjectsEdit_Variable> v;
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(paramIndex);
  if (!p || index < 0)
    return v;
  HRESULT hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  if (vars)
    vars->getAt(static_cast<ULONG>(index), IID_IFormulaObjectsEdit_Variable,
                v.put_void());
  return v;
}

// S_FALSE with -1 when no visible item has that position.
HRESULT CFormulaEditModel::resolve(IZeltCommon_ObjectRefArray *array, LONG pos,
                                   LONG &index) {
  // Counts the items not deleted until the wanted one. With the states modified, deleted, new,
  // position 0 gives index 0 and position 1 gives index 2.
  index = -1;
  if (!array || pos < 0)
    return S_FALSE;
  const ULONG n = array->GetCount();
  LONG visible = 0;
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<IUnknown> item;
    HRESULT hr = array->getAt(i, IID_IUnknown, item.put_void());
    LONG state = 0;
    if (SUCCEEDED(hr))
      hr = stateOf(item.get(), state);
    if (FAILED(hr))
      return fail(kErrInternal, hr);
    if (state == kDeleted)
      continue;
    // The counter goes up for every visible item, matching or not; deleted ones have been skipped
    // before this point.
    if (visible++ == pos) {
      index = static_cast<LONG>(i);
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT CFormulaEditModel::resolveParam(LONG pos, LONG &index) {
  // Does the same as resolve, but keeps the result of the walk, since parameters are looked up far
  // more often than the array changes. Code that inserts, removes, moves or deletes a parameter
  // must see to it that the list is built anew.
  index = -1;
  if (!params_ || pos < 0)
    return S_FALSE;
  if (!visibleValid_) {
    // One walk for every look-up until the array changes.
    visible_.clear();
    const ULONG n = params_->GetCount();
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<IUnknown> item;
      HRESULT hr = params_->getAt(i, IID_IUnknown, item.put_void());
      LONG state = 0;
      if (SUCCEEDED(hr))
        hr = stateOf(item.get(), state);
      if (FAILED(hr))
        return fail(kErrInternal, hr);
      // visible_ maps position to array index: states new, deleted, unchanged give {0, 2}.
      if (state != kDeleted)
        visible_.push_back(static_cast<LONG>(i));
    }
    // Set after the complete walk, so a failure halfway does not leave a partial list in use.
    visibleValid_ = true;
  }
  if (static_cast<size_t>(pos) >= visible_.size())
    return S_FALSE;
  index = visible_[static_cast<size_t>(pos)];
  return S_OK;
}

HRESULT CFormulaEditModel::resolveVariable(LONG paramIndex, LONG pos,
                                           LONG &index) {
  // A parameter without a variable list is no error: the position is just not there, and the
  // answer is S_FALSE with -1. A missing parameter is a failure.
  index = -1;
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(paramIndex);
  if (!p)
    return fail(kErrInternal, E_ABORT);
  HRESULT hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  if (!vars)
    return FAILED(hr) && hr != E_POINTER ? hr : S_FALSE;
  return resolve(vars.get(), pos, index);
}

HRESULT CFormulaEditModel::markModified(IUnknown *object) {
  qx::ComPtr<IFormulaObjectsEdit_Object> es;
  HRESULT hr =
      object->QueryInterface(IID_IFormulaObjectsEdit_Object, es.put_void());
  if (FAILED(hr))
    return fail(kErrInterface, hr);
  LONG state = 0;
  if (FAILED(hr = es->GetState(&state)))
    return fail(kErrInternal, hr);
  // Just an unchanged object becomes modified. A new one has to stay new, because DeleteParam and
  // DeleteVariable take new items out of the array and merely mark the others.
  if (state == EDIT_STATE_UNCHANGED &&
      FAILED(hr = es->SetState(EDIT_STATE_MODIFIED)))
    return fail(kErrInternal, hr);
  return S_OK;
}

// ---- Setup ----

HRESULT CFormulaEditModel::Init(LONG mode, IUnknown *params,
                                IUnknown *unitGroups, IUnknown *treeRoot,
                                LANGID language) {
  const VisibleChange visibleChange(*this);
  // Clearing comes before the arguments are checked, so a refused Init leaves an empty model and
  // not the previous data.
  Clear();
  if (!params || !unitGroups || !treeRoot || (mode != 0 && mode != 1))
    return E_INVALIDARG;
  HRESULT hr;
  if (FAILED(hr = params->QueryInterface(IID_IZeltCommon_ObjectRefArray2,
                                         params_.put_void())) ||
      FAILED(hr = unitGroups->QueryInterface(
                 IID_IFormulaObjectsEdit_UnitTypeGroups, units_.put_void())) ||
      FAILED(hr = treeRoot->QueryInterface(IID_ISelectorTreeNode,
                                           root_.put_void()))) {
    Clear();
    return fail(kErrInterface, hr);
  }
  language_ = language;
  resetState();
  mode_ = 1; // the stored data is checked as if it were being edited

  InitCache cache;
  auto walk = [&]() -> HRESULT {
    // The index has to exist before anything is marked, because allow() finds its nodes there.
    HRESULT r = indexTree();
    if (r != S_OK)
      return r;
    const ULONG n = params_->GetCount();
    // A first pass collects all names and identities before any parameter is checked, since a
    // clash may lie with a parameter further down.
    std::vector<LONG> visible;
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<IFormulaObjectsEdit_Param> p = param(static_cast<LONG>(i));
      if (!p)
        return fail(kErrInterface, E_NOINTERFACE);
      LONG state = 0;
      if (FAILED(r = stateOf(p.get(), state)))
        return fail(kErrInternal, r);
      if (state == kDeleted)
        continue;
      visible.push_back(static_cast<LONG>(i));
      LPWSTR name = nullptr;
      if (FAILED(r = p->GetName(&name)))
        return fail(kErrInternal, r);
      // Upper case makes names that differ only in case fall on the same key, in line with the
      // comparison used during editing.
      ++cache.names[qx::toUpper(takeText(name))];
      OBJID id;
      if (FAILED(r = idOf(p.get(), id)))
        return fail(kErrInternal, r);
      // Later parameters overwrite earlier ones, which leaves the last index. Parameters without
      // an identity cannot be referenced and are left out.
      if (!isNone(id))
        cache.lastIndex[id.guid] = static_cast<LONG>(i);
    }
    // From here on checkName and checkSource answer from the cache and markTree does nothing,
    // which spares a walk over all parameters for each one checked.
    init_ = &cache;
    // Each parameter is opened as if for editing, because getChange and getDays, called by
    // checkParam, read the edited parameter while an edit is open.
    for (LONG k : visible) {
      if ((r = openParam(k, false)) != S_OK)
        return r;
      selParam_ = k;
      selVar_ = -1;
      if ((r = checkParam(k)) != S_OK)
        return r;
      // Variables are visited by visible position until resolveVariable answers S_FALSE, so
      // deleted ones are not checked.
      for (LONG pos = 0;; ++pos) {
        LONG j;
        if (FAILED(r = resolveVariable(k, pos, j)))
          return r;
        if (r == S_FALSE)
          break;
        // The flag mirrors a real variable edit and has to be cleared again below, as EndEditParam
        // refuses to close while it is set.
        editVar_ = selVar_ = j;
        varEditOpen_ = true;
        if ((r = checkVariable(k, j)) != S_OK)
          return r;
        varEditOpen_ = false;
      }
      // Closing applies the rule on change levels and days as well: a level without days makes
      // Init fail, and days without a level are cleared from the stored parameter.
      if ((r = EndEditParam()) != S_OK)
        return r;
    }
    // The cache must be out of use here, or the markTree call at the end would return without
    // marking.
    init_ = nullptr;
    if (visible.empty())
      return S_OK;
    // Marking after each parameter leaves the sources of every parameter's
    // variables allowed and the parameters marked for the last one: the same,
    // done once.
    for (LONG k : visible) {
      qx::ComPtr<IFormulaObjectsEdit_Param> p = param(k);
      qx::ComPtr<IZeltCommon_ObjectRefArray2> vars =
          variables(p.get(), false, r);
      if (!vars)
        continue;
      for (ULONG j = 0, m = vars->GetCount(); j < m; ++j) {
        qx::ComPtr<IUnknown> v;
        LONG state = 0;
        OBJID id;
        if (FAILED(r = vars->getAt(j, IID_IUnknown, v.put_void())) ||
            FAILED(r = stateOf(v.get(), state)))
          return fail(kErrInternal, r);
        if (state == kDeleted)
          continue;
        if (FAILED(r = idOf(v.get(), id)))
          return fail(kErrInternal, r);
        if ((r = allow(id, 1)) != S_OK)
          return r;
      }
    }
    // Leaves the parameters before the last visible one selectable and that one not, as closing
    // its edit would have done.
    return markTree(visible.back(), 1);
  };
  hr = walk();
  // The early returns in the walk leave init_ pointing at the local cache, so it is reset here for
  // every outcome.
  init_ = nullptr;
  // The walk has moved selection and edit state through all parameters; the caller starts with
  // nothing selected or open.
  resetState();
  // After a failure the objects stay attached, but mode 0 makes BeginEditParam and AddParam refuse
  // and IsDirty answer S_FALSE.
  if (hr != S_OK) {
    mode_ = 0;
    return hr;
  }
  mode_ = mode;
  return S_OK;
}

// nodes_ holds plain pointers into the tree, so it is emptied together with root_. The last error
// code is kept, which lets a caller read why Init failed.
HRESULT CFormulaEditModel::Clear() {
  const VisibleChange visibleChange(*this);
  params_.reset();
  units_.reset();
  root_.reset();
  nodes_.clear();
  mode_ = 0;
  resetState();
  return S_OK;
}

// Walks the selector tree once and builds a sorted list from object GUID to node, which findNode
// searches. Without it, each marking would have to search the tree.
HRESULT CFormulaEditModel::indexTree() {
  nodes_.clear();
  // A stack of its own replaces recursion, so the depth of the tree does not use up the call
  // stack.
  std::vector<ISelectorTreeNode *> stack{root_.get()};
  std::vector<qx::ComPtr<ISelectorTreeNode>> children;
  while (!stack.empty()) {
    ISelectorTreeNode *node = stack.back();
    stack.pop_back();
    qx::ComPtr<ISelectorObjectInfo> info;
    // Nodes without object information or without an identity are not indexed, but their children
    // are still visited below.
    if (SUCCEEDED(
            node->getNodeData(IID_ISelectorObjectInfo, info.put_void())) &&
        info) {
      OBJID id;
      if (SUCCEEDED(info->getObjectId(&id)) && !isNone(id)) {
        // The GUID is kept as two 64-bit numbers to make comparing cheap. The resulting order
        // means nothing in itself; it just has to be the same in findNode.
        NodeEntry e{0, 0, node};
        std::memcpy(&e.hi, &id.guid, 8);
        std::memcpy(&e.lo, reinterpret_cast<const char *>(&id.guid) + 8, 8);
        nodes_.push_back(e);
      }
    }
    ULONG n = 0;
    HRESULT hr = node->getCount(&n);
    if (FAILED(hr))
      return fail(kErrInternal, hr);
    // Children go on the stack last first, so the first child is visited next.
    // The tree holds them, so the pointers stay valid once the local references
    // are released.
    children.assign(n, nullptr);
    for (ULONG i = 0; i < n; ++i)
      if (FAILED(hr = node->getAt(i, IID_ISelectorTreeNode,
                                  children[i].put_void())) ||
          !children[i])
        return fail(kErrInternal, FAILED(hr) ? hr : E_POINTER);
    for (ULONG i = n; i-- > 0;)
      stack.push_back(children[i].get());
  }
  // Depth-first order is kept among equal GUIDs, so the first node of each
  // object wins.
  std::stable_sort(nodes_.begin(), nodes_.end(),
                   [](const NodeEntry &a, const NodeEntry &b) {
                     return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
                   });
  nodes_.erase(std::unique(nodes_.begin(), nodes_.end(),
                           [](const NodeEntry &a, const NodeEntry &b) {
                             return a.hi == b.hi && a.lo == b.lo;
                           }),
               nodes_.end());
  return S_OK;
}

// Binary search with the GUID split exactly as in indexTree. Null means that no node of the tree
// shows this object.
ISelectorTreeNode *CFormulaEditModel::findNode(const GUID &guid) const {
  uint64_t hi, lo;
  std::memcpy(&hi, &guid, 8);
  std::memcpy(&lo, reinterpret_cast<const char *>(&guid) + 8, 8);
  auto it = std::lower_bound(nodes_.begin(), nodes_.end(), std::pair(hi, lo),
                             [](const NodeEntry &e, const auto &k) {
                               return e.hi != k.first ? e.hi < k.first
                                                      : e.lo < k.second;
                             });
  return it != nodes_.end() && it->hi == hi && it->lo == lo ? it->node
                                                            : nullptr;
}

// Always answers S_OK; code and text are the result. A code without an entry in the message table
// gives an empty text.
HRESULT CFormulaEditModel::GetLastError(LONG &code, std::string &out) const {
  code = lastError_;
  out.clear();
  // kErrInternal is the last code with a message, so this also keeps the index inside the table.
  if (lastError_ < 0 || lastError_ > kErrInternal)
    return S_OK;
  const UINT id = kMessageIds[lastError_];
  // For these codes the table holds the title of a column, which is put into the common sentence:
  // code 2 takes string 107 as the title and fills it into string 150.
  if (lastError_ >= kErrAlarmHigh && lastError_ <= kErrDays)
    out = qx::toUtf8(formatText(text(kStrInvalidValue), {textArg(text(id))}));
  else
    out = qx::toUtf8(text(id));
  return S_OK;
}

// Counts the parameters not deleted. -1 means no data or an unreadable item and is distinct from
// an empty list, which gives 0.
LONG CFormulaEditModel::GetParamCount() {
  if (!params_)
    return fail(kErrInternal, -1);
  LONG n = 0;
  for (ULONG i = 0, m = params_->GetCount(); i < m; ++i) {
    qx::ComPtr<IUnknown> item;
    LONG state = 0;
    if (FAILED(params_->getAt(i, IID_IUnknown, item.put_void())) ||
        FAILED(stateOf(item.get(), state)))
      return fail(kErrInternal, -1);
    if (state != kDeleted)
      ++n;
  }
  return n;
}

// S_OK means there is something to save, S_FALSE that there is not. A read-only or empty model is
// not dirty.
HRESULT CFormulaEditModel::IsDirty() {
  if (mode_ == 0 || !params_)
    return S_FALSE;
  // Additions, deletions and moves are known from this flag alone; the walk below looks at
  // modified flags and skips deleted items, so it would miss a deletion.
  if (orderChanged_)
    return S_OK;
  auto any = [](std::initializer_list<BOOL> flags) {
    for (BOOL f : flags)
      if (f)
        return true;
    return false;
  };
  // Asks every remaining parameter, its regions and its variables for their modified flags and
  // stops at the first one set.
  for (ULONG i = 0, n = params_->GetCount(); i < n; ++i) {
    qx::ComPtr<IFormulaObjectsEdit_Param> p = param(static_cast<LONG>(i));
    LONG state = 0;
    if (!p || FAILED(stateOf(p.get(), state)))
      return S_OK; // unreadable: better saved than lost
    if (state == kDeleted)
      continue;
    BOOL f[5] = {};
    if (FAILED(p->GetNameModified(&f[0])) ||
        FAILED(p->GetUnitModified(&f[1])) ||
        FAILED(p->GetFormulaModified(&f[2])) ||
        FAILED(p->GetCommentModified(&f[3])) ||
        FAILED(p->GetDisplayNameModified(&f[4])))
      return S_OK;
    if (any({f[0], f[1], f[2], f[3], f[4]}))
      return S_OK;
    // A missing region cannot hold a change, so a failed getter simply skips the level flags.
    qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> levels;
    if (SUCCEEDED(p->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion,
                                  levels.put_void()))) {
      BOOL l[4] = {};
      levels->GetHighAlarmLevelModified(&l[0]);
      levels->GetLowAlarmLevelModified(&l[1]);
      levels->GetHighWarningLevelModified(&l[2]);
      levels->GetLowWarningLevelModified(&l[3]);
      if (any({l[0], l[1], l[2], l[3]}))
        return S_OK;
    }
    qx::ComPtr<IFormulaObjectsEdit_AbsDiffRegion> abs;
    qx::ComPtr<IFormulaObjectsEdit_RelDiffRegion> rel;
    p->GetAbsDiffRegion(IID_IFormulaObjectsEdit_AbsDiffRegion, abs.put_void());
    p->GetRelDiffRegion(IID_IFormulaObjectsEdit_RelDiffRegion, rel.put_void());
    // Both change regions are tested through their common base; the pointer of an absent one is
    // null and skipped.
    for (IFormulaObjectsEdit_DiffRegion *r :
         {static_cast<IFormulaObjectsEdit_DiffRegion *>(abs.get()),
          static_cast<IFormulaObjectsEdit_DiffRegion *>(rel.get())}) {
      if (!r)
        continue;
      BOOL d[2] = {};
      r->GetChangeLevelModified(&d[0]);
      r->GetDaysModified(&d[1]);
      if (any({d[0], d[1]}))
        return S_OK;
    }
    HRESULT hr;
    qx::ComPtr<IZeltCommon_ObjectRefArray2> vars =
        variables(p.get(), false, hr);
    if (!vars)
      continue;
    for (ULONG j = 0, m = vars->GetCount(); j < m; ++j) {
      qx::ComPtr<IFormulaObjectsEdit_Variable> v;
      LONG vs = 0;
      // As with a parameter, a variable that cannot be read counts as changed.
      if (FAILED(
              vars->getAt(j, IID_IFormulaObjectsEdit_Variable, v.put_void())) ||
          FAILED(stateOf(v.get(), vs)))
        return S_OK;
      if (vs == kDeleted)
        continue;
      BOOL g[8] = {};
      v->GetObjectModified(&g[0]);
      v->GetNameModified(&g[1]);
      v->GetNumberModified(&g[2]);
      v->GetCommentModified(&g[3]);
      v->GetTypeModified(&g[4]);
      v->GetDimensionModified(&g[5]);
      v->GetSourcePathModified(&g[6]);
      v->GetSourceNameModified(&g[7]);
      if (any({g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]}))
        return S_OK;
    }
  }
  return S_FALSE;
}

// ---- Tree marking ----

HRESULT CFormulaEditModel::allow(const OBJID &id, LONG flag) {
  // Sets whether the object's node can be picked in the tree. An id of no object, or an object the
  // tree does not show, leaves nothing to mark and is no failure; a parameter just added is such a
  // case.
  if (isNone(id))
    return S_OK;
  ISelectorTreeNode *node = findNode(id.guid);
  if (!node)
    return S_OK;
  HRESULT hr = node->setAllowSelect(flag);
  return FAILED(hr) ? fail(kErrInternal, hr) : S_OK;
}

// Marks the tree for work on parameter k: parameters before it can be picked as sources, k itself
// and those after it cannot. The flag goes to the sources of k's variables: 0 when the edit opens,
// so that a source in use is not picked twice, 1 when it closes. With k = 2 of four parameters, 0
// and 1 are allowed, 2 and 3 are not.
HRESULT CFormulaEditModel::markTree(LONG k, LONG flag) {
  if (init_)
    return S_OK; // Init marks once at its end
  HRESULT hr;
  for (ULONG i = 0, n = params_->GetCount(); i < n; ++i) {
    qx::ComPtr<IUnknown> p;
    LONG state = 0;
    if (FAILED(hr = params_->getAt(i, IID_IUnknown, p.put_void())) ||
        FAILED(hr = stateOf(p.get(), state)))
      return fail(kErrInternal, hr);
    if (state == kDeleted)
      continue; // its node was disallowed when it was deleted
    OBJID id;
    if (FAILED(hr = idOf(p.get(), id)))
      return fail(kErrInternal, hr);
    if ((hr = allow(id, static_cast<LONG>(i) < k ? 1 : 0)) != S_OK)
      return hr;
  }
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(k);
  if (!p)
    return fail(kErrInternal, E_ABORT);
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  if (!vars)
    return FAILED(hr) && hr != E_POINTER ? hr : S_OK;
  // This loop must come after the one over the parameters. A source may itself be an earlier
  // parameter, which has just been allowed and has to be blocked again when the flag is 0.
  for (ULONG j = 0, m = vars->GetCount(); j < m; ++j) {
    qx::ComPtr<IUnknown> v;
    LONG state = 0;
    if (FAILED(hr = vars->getAt(j, IID_IUnknown, v.put_void())) ||
        FAILED(hr = stateOf(v.get(), state)))
      return fail(kErrInternal, hr);
    if (state == kDeleted)
      continue;
    OBJID id;
    if (FAILED(hr = idOf(v.get(), id)))
      return fail(kErrInternal, hr);
    if ((hr = allow(id, flag)) != S_OK)
      return hr;
  }
  return S_OK;
}

// ---- Edits ----

HRESULT CFormulaEditModel::openParam(LONG index, bool mark) {
  // editVar_ is an index into the variable list of the parameter edited before, so it loses its
  // meaning when another parameter is opened.
  if (index != editParam_)
    editVar_ = -1;
  if (mark) {
    // Marking comes before the flags are set; if it fails, the edit is not opened.
    HRESULT hr = markTree(index, 0);
    if (hr != S_OK)
      return hr;
  }
  editParam_ = index;
  paramEditOpen_ = true;
  return S_OK;
}

// Both edit flags are cleared even when marking fails, so a failure cannot leave the edit open.
// editParam_ keeps its value after closing, which is why paramEditOpen_ and not the index tells
// whether an edit is open.
HRESULT CFormulaEditModel::closeParam(bool mark) {
  HRESULT hr = S_OK;
  if (mark && editParam_ >= 0)
    hr = markTree(editParam_, 1);
  paramEditOpen_ = false;
  varEditOpen_ = false;
  return hr;
}

// Selecting is independent of editing and allowed in read-only mode. For a position that does not
// exist the selection becomes empty and the answer is S_FALSE. The variable selection is dropped
// because it belonged to the previous parameter.
HRESULT CFormulaEditModel::SelectParam(LONG pos) {
  selVar_ = -1;
  LONG k;
  HRESULT hr = resolveParam(pos, k);
  selParam_ = k;
  return hr;
}

// One parameter can be edited at a time, and just in mode 1. DuplicateParam, DeleteParam and
// MoveParam start through here too and so share these refusals.
HRESULT CFormulaEditModel::BeginEditParam(LONG pos) {
  if (mode_ == 0)
    return fail(kErrReadOnly, E_ABORT);
  if (paramEditOpen_)
    return fail(kErrParamEditOpen, E_ABORT);
  LONG k;
  HRESULT hr = resolveParam(pos, k);
  if (FAILED(hr))
    return hr;
  // Selecting a missing position is harmless, but editing one is reported as an internal error.
  if (hr == S_FALSE)
    return fail(kErrInternal, E_ABORT);
  return openParam(k, true);
}

// Closes the edit after checking what the single setters cannot see: change levels and the number
// of days are set by separate calls and belong together.
HRESULT CFormulaEditModel::EndEditParam() {
  if (!paramEditOpen_)
    return fail(kErrNoParamEdit, E_ABORT);
  if (varEditOpen_)
    return fail(kErrVarEditOpen, E_ABORT);
  if (editParam_ < 0)
    return closeParam(false);
  ULONG days;
  float level;
  HRESULT hr;
  bool daysSet = false, levelSet = false;
  // Level and days are each looked for in both regions; one region having them is enough. These
  // reads go to the edited parameter, since the edit is still open.
  for (Region r : {Region::AbsChange, Region::RelChange}) {
    if (FAILED(hr = getDays(r, days)))
      return hr;
    daysSet = daysSet || hr == S_OK;
    if (FAILED(hr = getChange(r, level)))
      return hr;
    levelSet = levelSet || hr == S_OK;
  }
  // The edit stays open after this refusal, so the caller can set the days or clear the level and
  // then end it again.
  if (levelSet && !daysSet)
    return fail(kErrDays, S_FALSE);
  // Days without any change level have no use and are removed. After SetChangeDays(7) with no
  // level set, both regions hold 7 and both are cleared here.
  if (daysSet && !levelSet)
    for (Region r : {Region::AbsChange, Region::RelChange}) {
      qx::ComPtr<IUnknown> object;
      // Asked without creating: a region that does not exist has no days to clear.
      if ((hr = region(r, false, object)) == S_FALSE)
        continue;
      if (FAILED(hr))
        return hr;
      qx::ComPtr<IFormulaObjectsEdit_DiffRegion> d;
      diffRegion(param(editParam_).get(), r == Region::RelChange, d);
      if (!d)
        return fail(kErrInterface, E_NOINTERFACE);
      if (FAILED(hr = d->ClearDays()))
        return fail(kErrInternal, hr);
      if ((hr = afterRegionChange(r, object.get())) != S_OK)
        return hr;
    }
  return closeParam(true);
}

// Resolves within the selected parameter, while BeginEditVariable uses the edited one; the two can
// differ.
HRESULT CFormulaEditModel::SelectVariable(LONG pos) {
  selVar_ = -1;
  if (selParam_ < 0)
    return S_FALSE;
  LONG j;
  HRESULT hr = resolveVariable(selParam_, pos, j);
  selVar_ = j;
  return hr;
}

// A variable edit lives inside a parameter edit and just one can be open. EndEditParam,
// AddVariable, DeleteVariable and MoveVariable refuse until it is ended.
HRESULT CFormulaEditModel::BeginEditVariable(LONG pos) {
  if (!paramEditOpen_)
    return fail(kErrNoParamEdit, E_ABORT);
  if (varEditOpen_)
    return fail(kErrVarEditOpen, E_ABORT);
  LONG j;
  HRESULT hr = resolveVariable(editParam_, pos, j);
  if (FAILED(hr))
    return hr;
  if (hr == S_FALSE)
    return fail(kErrInternal, E_ABORT);
  editVar_ = j;
  varEditOpen_ = true;
  return S_OK;
}

// Nothing is checked on closing, because the variable setters check each value before they write
// it.
HRESULT CFormulaEditModel::EndEditVariable() {
  if (!varEditOpen_)
    return fail(kErrNoVarEdit, E_ABORT);
  varEditOpen_ = false;
  return S_OK;
}

// ---- Checks ----

LONG CFormulaEditModel::checkName(const std::u16string &name, LONG self) {
  // Returns -1 for an acceptable name and otherwise the error code, so callers test for code >= 0.
  // `self` is the array index of the parameter being named, which must not clash with itself.
  const size_t n = charCount(name);
  if (n == 0)
    return kErrNameEmpty;
  if (n > kMaxParamName)
    return kErrNameLong;
  // Control characters and those with a meaning in paths. The backslash has to be excluded because
  // SetVariableDataSource joins names with it into a source path.
  static constexpr std::u16string_view bad = u"\a\b\f\n\r\t\v\\/:?\"<>|*";
  if (name.find_first_of(bad) != std::u16string::npos)
    return kErrNameChars;
  // A name made of spaces alone counts as empty. Spaces around other characters are accepted and
  // kept.
  if (name.find_first_not_of(u' ') == std::u16string::npos)
    return kErrNameEmpty;
  // During Init the names are already counted; the parameter's own entry makes one, so two or more
  // is a clash.
  if (init_) {
    auto it = init_->names.find(qx::toUpper(name));
    return it != init_->names.end() && it->second > 1 ? kErrNameNotUnique : -1;
  }
  // Names are compared without regard to case. Deleted parameters do not block a name, so it can
  // be given again.
  for (ULONG i = 0, m = params_->GetCount(); i < m; ++i) {
    if (static_cast<LONG>(i) == self)
      continue;
    qx::ComPtr<IFormulaObjectsEdit_Param> p = param(static_cast<LONG>(i));
    LONG state = 0;
    if (!p || FAILED(stateOf(p.get(), state)))
      return kErrInternal;
    if (state == kDeleted)
      continue;
    LPWSTR other = nullptr;
    if (FAILED(p->GetName(&other)))
      return kErrInternal;
    if (qx::equalNoCase(takeText(other), name))
      return kErrNameNotUnique;
  }
  return -1;
}

// Returns -1 or an error code like checkName, but with stricter characters: ASCII letters, digits
// and underscore, with no digit first. "rpm_1" passes, "1rpm" and "rpm 1" do not. Names have to be
// unique within one parameter, not across parameters.
LONG CFormulaEditModel::checkVariableName(const std::u16string &name,
                                          LONG paramIndex, LONG self) {
  const size_t n = charCount(name);
  if (n == 0)
    return kErrVarNameEmpty;
  if (n > kMaxVariableName)
    return kErrVarNameLong;
  if (name[0] >= u'0' && name[0] <= u'9')
    return kErrVarNameChars;
  for (char16_t c : name)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
          (c >= u'0' && c <= u'9') || c == u'_'))
      return kErrVarNameChars;
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(paramIndex);
  if (!p)
    return kErrInternal;
  HRESULT hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  // Without a variable list there is nothing to clash with, so the name is accepted.
  if (!vars)
    return FAILED(hr) && hr != E_POINTER ? kErrInternal : -1;
  for (ULONG j = 0, m = vars->GetCount(); j < m; ++j) {
    if (static_cast<LONG>(j) == self)
      continue;
    qx::ComPtr<IFormulaObjectsEdit_Variable> v;
    LONG state = 0;
    if (FAILED(vars->getAt(j, IID_IFormulaObjectsEdit_Variable, v.put_void())) ||
        FAILED(stateOf(v.get(), state)))
      return kErrInternal;
    if (state == kDeleted)
      continue;
    LPWSTR other = nullptr;
    if (FAILED(v->GetName(&other)))
      return kErrInternal;
    if (qx::equalNoCase(takeText(other), name))
      return kErrVarNameNotUnique;
  }
  return -1;
}

// Asks the unit groups for the name merely to learn whether the code exists; the name itself is
// freed unused.
HRESULT CFormulaEditModel::checkUnit(LONG unit) {
  LPWSTR name = nullptr;
  HRESULT hr = units_->GetUnitTypeName(unit, &name);
  CoTaskMemFree(name);
  if (hr == S_OK)
    return S_OK;
  // E_FAIL and successes other than S_OK mean an unknown unit and become a refusal. Other failures
  // are passed on as errors.
  if (hr == E_FAIL || SUCCEEDED(hr))
    return fail(kErrUnit, S_FALSE); // a code the groups do not know
  return fail(kErrInternal, hr);
}

namespace {
// The code refusing a level v in the slot `which` (0 A+, 1 A-, 2 W+, 3 W-)
// beside the others that are set; -1 when A- < W- < W+ < A+ holds.
LONG levelCode(int which, float v, const float (&values)[4],
               const bool (&set)[4]) {
  // A slot that is not set does not limit the value, and equal values are refused. With A+ = 10
  // and A- = 2, a W+ of 9 passes but 10 does not, as 10 < 10 is false. The old value in the slot
  // itself is not compared, so a level can be replaced.
  auto above = [&](int o) { return !set[o] || v > values[o]; };
  auto below = [&](int o) { return !set[o] || v < values[o]; };
  switch (which) {
  case 0:
    return above(2) && above(3) && above(1) ? -1 : kErrAlarmHigh;
  case 1:
    return below(0) && below(2) && below(3) ? -1 : kErrAlarmLow;
  case 2:
    return below(0) && above(3) && above(1) ? -1 : kErrWarningHigh;
  default:
    return below(2) && below(0) && above(1) ? -1 : kErrWarningLow;
  }
}
bool relativeInRange(float v) {
  // Both ends belong to the range. The limits are floats like the stored value, so an entered 0.1
  // matches the lower one exactly.
  return v >= 0.1f && v <= 999.0f;
} // false for NaN
// getDays turns the stored signed number into an unsigned one, so a stored -1 arrives as
// 4294967295 and is refused by the upper limit.
bool daysInRange(ULONG d) { return d >= 1 && d <= 10000; }
} // namespace

// Checks a stored parameter the way the setters check input and stops at the first fault. The edit
// has to be open on k, because the change and day checks read the edited parameter and not the
// argument.
HRESULT CFormulaEditModel::checkParam(LONG k) {
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(k);
  if (!p)
    return fail(kErrInterface, E_NOINTERFACE);
  LPWSTR raw = nullptr;
  HRESULT hr = p->GetName(&raw);
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  if (LONG code = checkName(takeText(raw), k); code >= 0)
    return fail(code, S_FALSE);
  LONG unit = 0;
  if (FAILED(hr = p->GetUnit(&unit)))
    return fail(kErrInternal, hr);
  if ((hr = checkUnit(unit)) != S_OK)
    return hr;
  if (FAILED(hr = p->GetFormula(&raw)))
    return fail(kErrInternal, hr);
  // Of the formula just the length is checked here; parsing happens in SetParamFormula.
  if (charCount(takeText(raw)) > kMaxFormula)
    return fail(kErrFormulaLong, S_FALSE);
  float values[4];
  bool set[4];
  if ((hr = readLevels(p.get(), values, set)) != S_OK)
    return hr;
  // Tests every set level against the others, and the first slot in conflict decides the message.
  // With A+ = 5 and W+ = 8 slot 0 fails first and the alarm high code is reported.
  for (int w = 0; w < 4; ++w)
    if (set[w])
      if (LONG code = levelCode(w, values[w], values, set); code >= 0)
        return fail(code, S_FALSE);
  float rel;
  // S_FALSE means that no relative change is set, which is fine. The absolute change has no range
  // to check.
  if (FAILED(hr = getChange(Region::RelChange, rel)))
    return hr;
  if (hr == S_OK && !relativeInRange(rel))
    return fail(kErrRelChange, S_FALSE);
  for (Region r : {Region::AbsChange, Region::RelChange}) {
    ULONG days;
    if (FAILED(hr = getDays(r, days)))
      return hr;
    if (hr == S_OK && !daysInRange(days))
      return fail(kErrDays, S_FALSE);
  }
  return S_OK;
}

// Accepts a source that no other variable of parameter k uses and that is neither k nor a
// parameter after it. For k = 2, parameter 1 can be a source while 2 and 3 are refused, so
// references point toward the start of the list. `self` is the variable being set, which may keep
// its own source.
HRESULT CFormulaEditModel::checkSource(const OBJID &id, LONG k, LONG self) {
  if (isNone(id))
    return S_OK;
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(k);
  if (!p)
    return fail(kErrInternal, E_ABORT);
  HRESULT hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  for (ULONG j = 0, m = vars ? vars->GetCount() : 0; j < m; ++j) {
    if (static_cast<LONG>(j) == self)
      continue;
    qx::ComPtr<IUnknown> v;
    LONG state = 0;
    OBJID other;
    if (FAILED(hr = vars->getAt(j, IID_IUnknown, v.put_void())) ||
        FAILED(hr = stateOf(v.get(), state)))
      return fail(kErrInternal, hr);
    if (state == kDeleted)
      continue;
    if (FAILED(hr = idOf(v.get(), other)))
      return fail(kErrInternal, hr);
    if (sameObject(other, id))
      return fail(kErrSource, S_FALSE);
  }
  // Same test as the loop below, answered from the last array index recorded for the object.
  if (init_) {
    auto it = init_->lastIndex.find(id.guid);
    return it != init_->lastIndex.end() && it->second >= k
               ? fail(kErrSource, S_FALSE)
               : S_OK;
  }
  // Starting at k itself also covers a parameter that would use its own result.
  for (ULONG i = static_cast<ULONG>(k), n = params_->GetCount(); i < n; ++i) {
    qx::ComPtr<IUnknown> q;
    LONG state = 0;
    OBJID other;
    if (FAILED(hr = params_->getAt(i, IID_IUnknown, q.put_void())) ||
        FAILED(hr = stateOf(q.get(), state)))
      return fail(kErrInternal, hr);
    if (state == kDeleted)
      continue;
    if (FAILED(hr = idOf(q.get(), other)))
      return fail(kErrInternal, hr);
    if (sameObject(other, id))
      return fail(kErrSource, S_FALSE);
  }
  return S_OK;
}

// Checks a stored variable for Init with the same limits the setters apply: type 1, dimension 0 or
// 1, a proper name and an allowed source.
HRESULT CFormulaEditModel::checkVariable(LONG k, LONG j) {
  qx::ComPtr<IFormulaObjectsEdit_Variable> v = variable(k, j);
  if (!v)
    return fail(kErrInterface, E_NOINTERFACE);
  LPWSTR raw = nullptr;
  HRESULT hr = v->GetName(&raw);
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  if (LONG code = checkVariableName(takeText(raw), k, j); code >= 0)
    return fail(code, S_FALSE);
  LONG type = 0, dimension = 0;
  if (FAILED(hr = v->GetType(&type)) ||
      FAILED(hr = v->GetDimension(&dimension)))
    return fail(kErrInternal, hr);
  if (type != 1)
    return fail(kErrVarType, S_FALSE);
  if (dimension != 0 && dimension != 1)
    return fail(kErrVarDimension, S_FALSE);
  OBJID id;
  if (FAILED(hr = idOf(v.get(), id)))
    return fail(kErrInternal, hr);
  return checkSource(id, k, j);
}

// ---- Parameter getters ----

#define QX_SELECTED_PARAM(p)                                                   \
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(selParam_);                   \
  if (!p)                                                                      \
  return S_FALSE

// Shared body of the simple getters: calls a getter given as a member pointer and converts texts
// to UTF-8. A null object, meaning nothing selected, gives S_FALSE and leaves the output as it
// was.
template <class I, class Getter, class Out>
HRESULT CFormulaEditModel::field(I *object, Getter get, Out &out) {
  if (!object)
    return S_FALSE;
  HRESULT hr;
  if constexpr (std::is_same_v<Out, std::string>) {
    LPWSTR raw = nullptr;
    if (SUCCEEDED(hr = (object->*get)(&raw)))
      out = qx::toUtf8(takeText(raw));
  } else {
    hr = (object->*get)(&out);
  }
  // Any success becomes S_OK, so S_FALSE from here keeps its single meaning of nothing selected.
  return FAILED(hr) ? fail(kErrInternal, hr) : S_OK;
}

// The temporary pointer made by param() lives until the return expression is finished, so the
// object is held for the whole call. The getters below rely on the same.
HRESULT CFormulaEditModel::GetParamName(std::string &out) {
  return field(param(selParam_).get(), &IFormulaObjectsEdit_Param::GetName,
               out);
}
HRESULT CFormulaEditModel::GetParamUnit(LONG &unit) {
  return field(param(selParam_).get(), &IFormulaObjectsEdit_Param::GetUnit,
               unit);
}
HRESULT CFormulaEditModel::GetParamFormula(std::string &out) {
  return field(param(selParam_).get(), &IFormulaObjectsEdit_Param::GetFormula,
               out);
}
// Reads the display name property, which holds the name of the icon.
HRESULT CFormulaEditModel::GetParamIconName(std::string &out) {
  return field(param(selParam_).get(),
               &IFormulaObjectsEdit_Param::GetDisplayName, out);
}
HRESULT CFormulaEditModel::GetParamComment(std::string &out) {
  return field(param(selParam_).get(), &IFormulaObjectsEdit_Param::GetComment,
               out);
}

HRESULT CFormulaEditModel::readLevels(IFormulaObjectsEdit_Param *p,
                                      float (&values)[4], bool (&set)[4]) {
  // Slots are 0 alarm high, 1 alarm low, 2 warning high, 3 warning low, the order levelCode
  // expects. A value is meaningful just where its `set` flag is true. A parameter without a level
  // region succeeds with nothing set.
  for (int i = 0; i < 4; ++i)
    set[i] = false;
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
  HRESULT hr = p->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion, r.put_void());
  if (hr == E_POINTER)
    return S_OK;
  if (FAILED(hr))
    return fail(hr == E_NOINTERFACE ? kErrInterface : kErrInternal, hr);
  HRESULT got[4] = {r->GetHighAlarmLevel(&values[0]), r->GetLowAlarmLevel(&values[1]),
                    r->GetHighWarningLevel(&values[2]),
                    r->GetLowWarningLevel(&values[3])};
  for (int i = 0; i < 4; ++i) {
    // E_POINTER marks a single level that is not set and is not a failure.
    if (got[i] == E_POINTER)
      continue;
    if (FAILED(got[i]))
      return fail(kErrInternal, got[i]);
    set[i] = true;
  }
  return S_OK;
}

// S_FALSE covers both no selected parameter and a level that is not set; v is then left unchanged.
HRESULT CFormulaEditModel::getLevel(Level which, float &v) {
  QX_SELECTED_PARAM(p);
  float values[4];
  bool set[4];
  HRESULT hr = readLevels(p.get(), values, set);
  if (hr != S_OK)
    return hr;
  // The cast requires the Level values to be numbered in the slot order of readLevels.
  const int w = static_cast<int>(which);
  if (!set[w])
    return S_FALSE;
  v = values[w];
  return S_OK;
}

HRESULT CFormulaEditModel::GetAlarmHigh(float &v) {
  return getLevel(Level::AlarmHigh, v);
}
HRESULT CFormulaEditModel::GetAlarmLow(float &v) {
  return getLevel(Level::AlarmLow, v);
}
HRESULT CFormulaEditModel::GetWarningHigh(float &v) {
  return getLevel(Level::WarningHigh, v);
}
HRESULT CFormulaEditModel::GetWarningLow(float &v) {
  return getLevel(Level::WarningLow, v);
}

// Of the edited parameter while an edit is open (Init, EndEditParam), else of
// the selected one.
HRESULT CFormulaEditModel::getChange(Region which, float &v) {
  // The open flag decides, not the index, as editParam_ keeps its value after an edit is closed.
  qx::ComPtr<IFormulaObjectsEdit_Param> p =
      param(paramEditOpen_ ? editParam_ : selParam_);
  if (!p)
    return S_FALSE;
  qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
  HRESULT hr = diffRegion(p.get(), which == Region::RelChange, r);
  if (hr != S_OK)
    return FAILED(hr)
               ? fail(hr == E_NOINTERFACE ? kErrInterface : kErrInternal, hr)
               : hr;
  // A region may exist for its days alone, so the level can be missing even where the region is
  // present; that also gives S_FALSE.
  hr = r->GetChangeLevel(&v);
  if (hr == E_POINTER)
    return S_FALSE;
  return FAILED(hr) ? fail(kErrInternal, hr) : S_OK;
}

HRESULT CFormulaEditModel::getDays(Region which, ULONG &days) {
  qx::ComPtr<IFormulaObjectsEdit_Param> p =
      param(paramEditOpen_ ? editParam_ : selParam_);
  if (!p)
    return S_FALSE;
  qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
  HRESULT hr = diffRegion(p.get(), which == Region::RelChange, r);
  if (hr != S_OK)
    return FAILED(hr)
               ? fail(hr == E_NOINTERFACE ? kErrInterface : kErrInternal, hr)
               : hr;
  // The object stores a signed number, and the output is set just when one is present. Range
  // checks are left to daysInRange.
  LONG stored = 0;
  hr = r->GetDays(&stored);
  if (hr == S_OK)
    days = static_cast<ULONG>(stored);
  if (hr == E_POINTER)
    return S_FALSE;
  return FAILED(hr) ? fail(kErrInternal, hr) : S_OK;
}

HRESULT CFormulaEditModel::GetAbsChange(float &v) {
  if (!param(selParam_))
    return S_FALSE;
  // getChange would read the edited parameter while an edit is open. The flag is lowered for this
  // one call and put back before returning, since the setters depend on it.
  const bool open = paramEditOpen_;
  paramEditOpen_ = false; // getters read the selected parameter
  HRESULT hr = getChange(Region::AbsChange, v);
  paramEditOpen_ = open;
  return hr;
}
HRESULT CFormulaEditModel::GetRelChange(float &v) {
  if (!param(selParam_))
    return S_FALSE;
  const bool open = paramEditOpen_;
  paramEditOpen_ = false;
  HRESULT hr = getChange(Region::RelChange, v);
  paramEditOpen_ = open;
  return hr;
}
// Reads the absolute region alone; SetChangeDays writes the same number to both.
HRESULT CFormulaEditModel::GetChangeDays(ULONG &days) {
  if (!param(selParam_))
    return S_FALSE;
  const bool open = paramEditOpen_;
  paramEditOpen_ = false;
  HRESULT hr = getDays(Region::AbsChange, days);
  paramEditOpen_ = open;
  return hr;
}

// Counts the four levels and the two change levels that are set, so the result lies between 0 and
// 6. The bools add up as 0 or 1.
HRESULT CFormulaEditModel::GetLevelCount(LONG &count) {
  QX_SELECTED_PARAM(p);
  float values[4];
  bool set[4];
  HRESULT hr = readLevels(p.get(), values, set);
  if (hr != S_OK)
    return hr;
  count = set[0] + set[1] + set[2] + set[3];
  float v;
  if ((hr = GetAbsChange(v)) == S_OK)
    ++count;
  if (FAILED(hr))
    return hr;
  if ((hr = GetRelChange(v)) == S_OK)
    ++count;
  return FAILED(hr) ? hr : S_OK;
}

// ---- Parameter setters ----

#define QX_EDITED_PARAM(p)                                                     \
  if (!paramEditOpen_)                                                         \
    return fail(kErrNoParamEdit, E_ABORT);                                     \
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(editParam_);                  \
  if (!p)                                                                      \
  return fail(kErrInternal, E_ABORT)

// Writes without checking; the caller has to pass the name through checkName first.
HRESULT CFormulaEditModel::writeParamName(IFormulaObjectsEdit_Param *p,
                                          const std::u16string &name) {
  HRESULT hr = p->SetName(name.c_str());
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  return markModified(p);
}

// Also used by AddParam, so a generated name passes the same checks as a typed one.
HRESULT CFormulaEditModel::SetParamName(const std::string &text) {
  QX_EDITED_PARAM(p);
  const std::u16string name = qx::toUtf16(text);
  // A refused name gives S_FALSE, but a failure while comparing gives E_FAIL, so that callers can
  // tell bad input from unreadable data.
  if (LONG code = checkName(name, editParam_); code >= 0)
    return fail(code, code == kErrInternal ? E_FAIL : S_FALSE);
  return writeParamName(p.get(), name);
}

// An unknown unit is refused before anything is written, and the parameter keeps its old one.
HRESULT CFormulaEditModel::SetParamUnit(LONG unit) {
  QX_EDITED_PARAM(p);
  HRESULT hr = checkUnit(unit);
  if (hr != S_OK)
    return hr;
  if (FAILED(hr = p->SetUnit(unit)))
    return fail(kErrInternal, hr);
  return markModified(p.get());
}

// The length is counted in characters, not in UTF-16 units, and tested before parsing. AddParam
// sets the empty formula of a new parameter directly and does not pass through here.
HRESULT CFormulaEditModel::SetParamFormula(const std::string &text) {
  QX_EDITED_PARAM(p);
  const std::u16string formula = qx::toUtf16(text);
  if (charCount(formula) > kMaxFormula)
    return fail(kErrFormulaLong, S_FALSE);
  // The parser is given the language from Init. Its error details are not kept; the caller just
  // gets the general formula code.
  qxf::Error err;
  if (!qxf::parse(formula, &err, language_))
    return fail(kErrFormula, S_FALSE);
  HRESULT hr = p->SetFormula(formula.c_str());
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  return markModified(p.get());
}

// The region object of the edited parameter, made (new, flags reset) and
// attached when absent and `create`; S_FALSE with null when absent otherwise.
HRESULT CFormulaEditModel::region(Region which, bool create,
                                  qx::ComPtr<IUnknown> &out) {
  out.reset();
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(editParam_);
  if (!p)
    return fail(kErrInternal, E_ABORT);
  HRESULT hr = which == Region::AbsLevels
                   ? p->GetAbsLevelRegion(IID_IUnknown, out.put_void())
               : which == Region::AbsChange
                   ? p->GetAbsDiffRegion(IID_IUnknown, out.put_void())
                   : p->GetRelDiffRegion(IID_IUnknown, out.put_void());
  // E_POINTER means absent; any other result ends the matter, either with the existing region or
  // with a failure.
  if (hr != E_POINTER)
    return FAILED(hr) ? fail(kErrInternal, hr) : S_OK;
  if (!create)
    return S_FALSE;
  if (FAILED(hr = CoCreateInstance(regionClass(static_cast<int>(which)),
                                   nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   out.put_void())))
    return fail(kErrCreate, hr);
  qx::ComPtr<IFormulaObjectsEdit_Object> es;
  if (FAILED(hr = out->QueryInterface(IID_IFormulaObjectsEdit_Object,
                                      es.put_void())))
    return fail(kErrInterface, hr);
  // The state is set before the region is attached, so the parameter does not receive one in
  // another state.
  if (FAILED(hr = es->SetState(EDIT_STATE_NEW)))
    return fail(kErrInternal, hr);
  // A region just made holds no values yet. Its modified flags are reset so that its creation
  // alone does not look like a change to IsDirty.
  if (which == Region::AbsLevels) {
    qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
    if (FAILED(hr = out->QueryInterface(IID_IFormulaObjectsEdit_AbsLevelRegion,
                                        r.put_void())))
      return fail(kErrInterface, hr);
    r->ResetHighAlarmLevelModified();
    r->ResetLowAlarmLevelModified();
    r->ResetHighWarningLevelModified();
    r->ResetLowWarningLevelModified();
    hr = p->SetAbsLevelRegion(out.get());
  } else {
    // Level and days exist on the common base, but the object is asked for its specific interface
    // first, which also confirms its kind.
    qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
    if (which == Region::AbsChange) {
      qx::ComPtr<IFormulaObjectsEdit_AbsDiffRegion> a;
      hr = out->QueryInterface(IID_IFormulaObjectsEdit_AbsDiffRegion, a.put_void());
      r = qx::ComPtr<IFormulaObjectsEdit_DiffRegion>(a.get());
    } else {
      qx::ComPtr<IFormulaObjectsEdit_RelDiffRegion> a;
      hr = out->QueryInterface(IID_IFormulaObjectsEdit_RelDiffRegion, a.put_void());
      r = qx::ComPtr<IFormulaObjectsEdit_DiffRegion>(a.get());
    }
    if (FAILED(hr))
      return fail(kErrInterface, hr);
    r->ResetChangeLevelModified();
    r->ResetDaysModified();
    hr = which == Region::AbsChange ? p->SetAbsDiffRegion(out.get())
                                    : p->SetRelDiffRegion(out.get());
  }
  return FAILED(hr) ? fail(kErrInternal, hr) : S_OK;
}

// Run after each write to a region, by the setters and by EndEditParam. It brings the parameter's
// own flags in line with the region and marks the parameter as modified.
HRESULT CFormulaEditModel::afterRegionChange(Region which, IUnknown *object) {
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(editParam_);
  BOOL f[4] = {};
  if (which == Region::AbsLevels) {
    qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
    if (SUCCEEDED(object->QueryInterface(IID_IFormulaObjectsEdit_AbsLevelRegion,
                                         r.put_void()))) {
      r->GetHighAlarmLevelModified(&f[0]);
      r->GetLowAlarmLevelModified(&f[1]);
      r->GetHighWarningLevelModified(&f[2]);
      r->GetLowWarningLevelModified(&f[3]);
    }
    // When no value in the region counts as modified, the parameter must not report the region as
    // changed either.
    if (!(f[0] || f[1] || f[2] || f[3]))
      p->ResetAbsLevelRegionModified();
  } else {
    qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
    diffRegion(p.get(), which == Region::RelChange, r);
    if (r) {
      r->GetChangeLevelModified(&f[0]);
      r->GetDaysModified(&f[1]);
    }
    if (!(f[0] || f[1]))
      which == Region::AbsChange ? p->ResetAbsDiffRegionModified()
                                 : p->ResetRelDiffRegionModified();
  }
  return markModified(p.get());
}

// Works on the level region, made if absent, and checks the new value against the levels already
// set before writing it.
HRESULT CFormulaEditModel::setLevel(Level which, float v) {
  QX_EDITED_PARAM(p);
  qx::ComPtr<IUnknown> object;
  HRESULT hr = region(Region::AbsLevels, true, object);
  if (hr != S_OK)
    return hr;
  float values[4];
  bool set[4];
  if ((hr = readLevels(p.get(), values, set)) != S_OK)
    return hr;
  const int w = static_cast<int>(which);
  // Because each call is checked alone, the order of calls matters when limits are moved. From W+
  // = 8 and A+ = 10 to 15 and 20, A+ has to be set first: W+ = 15 would be refused while A+ is
  // still 10.
  if (LONG code = levelCode(w, v, values, set); code >= 0)
    return fail(code, S_FALSE);
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
  if (FAILED(hr = object->QueryInterface(IID_IFormulaObjectsEdit_AbsLevelRegion,
                                         r.put_void())))
    return fail(kErrInterface, hr);
  hr = w == 0   ? r->SetHighAlarmLevel(v)
       : w == 1 ? r->SetLowAlarmLevel(v)
       : w == 2 ? r->SetHighWarningLevel(v)
                : r->SetLowWarningLevel(v);
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  return afterRegionChange(Region::AbsLevels, object.get());
}

// No order check is needed, as taking one level away cannot upset the order of the rest.
HRESULT CFormulaEditModel::clearLevel(Level which) {
  QX_EDITED_PARAM(p);
  qx::ComPtr<IUnknown> object;
  HRESULT hr = region(Region::AbsLevels, true, object);
  if (hr != S_OK)
    return hr;
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
  if (FAILED(hr = object->QueryInterface(IID_IFormulaObjectsEdit_AbsLevelRegion,
                                         r.put_void())))
    return fail(kErrInterface, hr);
  const int w = static_cast<int>(which);
  hr = w == 0   ? r->ClearHighAlarmLevel()
       : w == 1 ? r->ClearLowAlarmLevel()
       : w == 2 ? r->ClearHighWarningLevel()
                : r->ClearLowWarningLevel();
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  return afterRegionChange(Region::AbsLevels, object.get());
}

HRESULT CFormulaEditModel::SetAlarmHigh(float v) {
  return setLevel(Level::AlarmHigh, v);
}
HRESULT CFormulaEditModel::SetAlarmLow(float v) {
  return setLevel(Level::AlarmLow, v);
}
HRESULT CFormulaEditModel::SetWarningHigh(float v) {
  return setLevel(Level::WarningHigh, v);
}
HRESULT CFormulaEditModel::SetWarningLow(float v) {
  return setLevel(Level::WarningLow, v);
}
HRESULT CFormulaEditModel::ClearAlarmHigh() {
  return clearLevel(Level::AlarmHigh);
}
HRESULT CFormulaEditModel::ClearAlarmLow() {
  return clearLevel(Level::AlarmLow);
}
HRESULT CFormulaEditModel::ClearWarningHigh() {
  return clearLevel(Level::WarningHigh);
}
HRESULT CFormulaEditModel::ClearWarningLow() {
  return clearLevel(Level::WarningLow);
}

// Just the relative change has a range; the absolute one is taken as given. Missing days are not
// an error here but when the edit ends.
HRESULT CFormulaEditModel::setChange(Region which, float v) {
  QX_EDITED_PARAM(p);
  if (which == Region::RelChange && !relativeInRange(v))
    return fail(kErrRelChange, S_FALSE);
  qx::ComPtr<IUnknown> object;
  HRESULT hr = region(which, true, object);
  if (hr != S_OK)
    return hr;
  qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
  // region() hands out a plain IUnknown, so the region is fetched again through the typed getter.
  diffRegion(p.get(), which == Region::RelChange, r);
  if (!r)
    return fail(kErrInterface, E_NOINTERFACE);
  if (FAILED(hr = r->SetChangeLevel(v)))
    return fail(kErrInternal, hr);
  return afterRegionChange(which, object.get());
}

// Leaves the days alone. If no change level remains in either region, EndEditParam clears them.
HRESULT CFormulaEditModel::clearChange(Region which) {
  QX_EDITED_PARAM(p);
  qx::ComPtr<IUnknown> object;
  HRESULT hr = region(which, true, object);
  if (hr != S_OK)
    return hr;
  qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
  diffRegion(p.get(), which == Region::RelChange, r);
  if (!r)
    return fail(kErrInterface, E_NOINTERFACE);
  if (FAILED(hr = r->ClearChangeLevel()))
    return fail(kErrInternal, hr);
  return afterRegionChange(which, object.get());
}

HRESULT CFormulaEditModel::SetAbsChange(float v) {
  return setChange(Region::AbsChange, v);
}
HRESULT CFormulaEditModel::SetRelChange(float v) {
  return setChange(Region::RelChange, v);
}
HRESULT CFormulaEditModel::ClearAbsChange() {
  return clearChange(Region::AbsChange);
}
HRESULT CFormulaEditModel::ClearRelChange() {
  return clearChange(Region::RelChange);
}

// The days apply to both kinds of change, so both regions get the number and are created where
// missing. If no change level is set by the end of the edit, EndEditParam removes the days again.
HRESULT CFormulaEditModel::SetChangeDays(ULONG days) {
  QX_EDITED_PARAM(p);
  if (!daysInRange(days))
    return fail(kErrDays, S_FALSE);
  for (Region which : {Region::AbsChange, Region::RelChange}) {
    qx::ComPtr<IUnknown> object;
    HRESULT hr = region(which, true, object);
    if (hr != S_OK)
      return hr;
    qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
    diffRegion(p.get(), which == Region::RelChange, r);
    if (!r)
      return fail(kErrInterface, E_NOINTERFACE);
    if (FAILED(hr = r->SetDays(static_cast<LONG>(days))))
      return fail(kErrInternal, hr);
    if ((hr = afterRegionChange(which, object.get())) != S_OK)
      return hr;
  }
  return S_OK;
}

// Clears both regions. The edit can then be ended only when no change level is left, since a level
// without days is refused.
HRESULT CFormulaEditModel::ClearChangeDays() {
  QX_EDITED_PARAM(p);
  for (Region which : {Region::AbsChange, Region::RelChange}) {
    qx::ComPtr<IUnknown> object;
    HRESULT hr = region(which, true, object);
    if (hr != S_OK)
      return hr;
    qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
    diffRegion(p.get(), which == Region::RelChange, r);
    if (!r)
      return fail(kErrInterface, E_NOINTERFACE);
    if (FAILED(hr = r->ClearDays()))
      return fail(kErrInternal, hr);
    if ((hr = afterRegionChange(which, object.get())) != S_OK)
      return hr;
  }
  return S_OK;
}

// ---- Parameter list ----

namespace {
// An array position after the item at `from` was taken out and put in at `to`.
LONG shifted(LONG x, LONG from, LONG to) {
  // Keeps a stored index on its item after a move. Moving from 1 to 3 turns 1 into 3, 2 into 1 and
  // 3 into 2, while 0 and 4 stay. Moving from 3 to 1 turns 1 into 2 and 2 into 3. A negative index
  // means nothing selected and is kept.
  if (x < 0)
    return x;
  if (x == from)
    return to;
  if (x > from)
    --x;
  if (x >= to)
    ++x;
  return x;
}
} // namespace

// Finds the first free name made of the prefix and a number. If 1 and 3 are taken, the result ends
// in 2. `self` is the array index to leave out of the comparison, -1 for none.
HRESULT CFormulaEditModel::uniqueName(LONG self, std::u16string &name) {
  std::vector<std::u16string> used;
  for (ULONG i = 0, m = params_->GetCount(); i < m; ++i) {
    if (static_cast<LONG>(i) == self)
      continue;
    qx::ComPtr<IFormulaObjectsEdit_Param> p = param(static_cast<LONG>(i));
    LONG state = 0;
    HRESULT hr;
    if (!p || FAILED(hr = stateOf(p.get(), state)))
      return fail(kErrInternal, E_FAIL);
    if (state == kDeleted)
      continue;
    LPWSTR raw = nullptr;
    if (FAILED(hr = p->GetName(&raw)))
      return fail(kErrInternal, hr);
    used.push_back(qx::toUpper(takeText(raw)));
  }
  const std::u16string base = text(kStrParamPrefix);
  // The loop ends because each used name can block just one number, so at most one more try than
  // there are names is needed.
  for (unsigned n = 1;; ++n) {
    std::u16string candidate = base + qx::toUtf16(std::to_string(n));
    const std::u16string upper = qx::toUpper(candidate);
    bool taken = false;
    for (const std::u16string &u : used)
      taken = taken || u == upper;
    if (!taken) {
      name = std::move(candidate);
      return S_OK;
    }
  }
}

// Inserts a new parameter before the visible one at pos and gives it a free name, the default
// unit, an empty formula and an icon. The edit it opens for this is closed again on every path,
// and a failure takes the parameter out again.
HRESULT CFormulaEditModel::AddParam(LONG pos) {
  const VisibleChange visibleChange(*this);
  if (paramEditOpen_)
    return fail(kErrParamEditOpen, E_ABORT);
  if (mode_ == 0)
    return fail(kErrReadOnly, E_ABORT);
  LONG at;
  HRESULT hr = resolveParam(pos, at);
  if (FAILED(hr))
    return hr;
  // A position past the end appends. The count includes deleted items, so the new one comes after
  // them as well.
  if (hr == S_FALSE)
    at = static_cast<LONG>(params_->GetCount());
  qx::ComPtr<IFormulaObjectsEdit_Param> p;
  if (FAILED(hr = CoCreateInstance(CLSID_CFormulaObject_EditParam_Impl, nullptr,
                                   CLSCTX_INPROC_SERVER,
                                   IID_IFormulaObjectsEdit_Param, p.put_void())))
    return fail(kErrCreate, hr);
  qx::ComPtr<IFormulaObjectsEdit_Object> es;
  if (FAILED(
          hr = p->QueryInterface(IID_IFormulaObjectsEdit_Object, es.put_void())))
    return fail(kErrInterface, hr);
  if (FAILED(hr = es->SetState(EDIT_STATE_NEW)))
    return fail(kErrInternal, hr);
  // All indexes from the insertion point on shift, so the list of visible items is no longer
  // valid.
  visibleValid_ = false;
  if (FAILED(hr = params_->insertAt(static_cast<ULONG>(at), p.get())))
    return fail(kErrInternal, hr);
  // Saved for the way back, because the steps below move the selection and edit indexes.
  const LONG saved[4] = {editParam_, editVar_, selParam_, selVar_};
  const bool savedOrder = orderChanged_;
  // Keeps the selection on the same parameter: with index 2 selected, inserting at 1 makes it 3.
  // An empty selection of -1 stays, as it is less than any insertion index.
  selParam_ = selParam_ >= at ? selParam_ + 1 : selParam_;
  orderChanged_ = true;
  auto build = [&]() -> HRESULT {
    // SetParamName and SetParamUnit write to the edited parameter, so the new one has to be opened
    // first.
    HRESULT r = openParam(at, true);
    if (r != S_OK)
      return r;
    std::u16string name;
    if ((r = uniqueName(at, name)) != S_OK)
      return r;
    if ((r = SetParamName(qx::toUtf8(name))) != S_OK)
      return r;
    if ((r = SetParamUnit(kNewParamUnit)) != S_OK)
      return r;
    if (FAILED(r = p->SetFormula(u"")))
      return fail(kErrInternal, r);
    // The new parameter has no regions yet, and none is to be reported as changed.
    p->ResetAbsLevelRegionModified();
    p->ResetAbsDiffRegionModified();
    p->ResetRelDiffRegionModified();
    if (FAILED(r = p->SetDisplayName(kIconNewParam)))
      return fail(kErrInternal, r);
    return closeParam(true);
  };
  // Undoes the insertion and restores indexes and flags, so the caller finds the list as before
  // the call.
  if ((hr = build()) != S_OK) {
    params_->removeAt(static_cast<ULONG>(at));
    editParam_ = saved[0];
    editVar_ = saved[1];
    selParam_ = saved[2];
    selVar_ = saved[3];
    paramEditOpen_ = varEditOpen_ = false;
    orderChanged_ = savedOrder;
    return hr;
  }
  return S_OK;
}

// Copies everything needed for a second parameter except name and identity, which the caller or a
// later save has to provide. Values that are not set stay unset in the copy.
HRESULT CFormulaEditModel::copyParam(IFormulaObjectsEdit_Param *from,
                                     IFormulaObjectsEdit_Param *to) {
  HRESULT hr;
  LONG unit = 0;
  LPWSTR raw = nullptr;
  if (FAILED(hr = from->GetUnit(&unit)) || FAILED(hr = to->SetUnit(unit)))
    return fail(kErrInternal, hr);
  if (FAILED(hr = from->GetFormula(&raw)) ||
      FAILED(hr = to->SetFormula(takeText(raw).c_str())))
    return fail(kErrInternal, hr);
  if (FAILED(hr = from->GetComment(&raw)) ||
      FAILED(hr = to->SetComment(takeText(raw).c_str())))
    return fail(kErrInternal, hr);
  if (FAILED(hr = from->GetDisplayName(&raw)) ||
      FAILED(hr = to->SetDisplayName(takeText(raw).c_str())))
    return fail(kErrInternal, hr);
  // Creates a region in the state new. The pointer is in the caller's hands as soon as it exists,
  // so the caller releases it even when a later step fails.
  auto fresh = [&](REFCLSID clsid, REFIID iid, void **ppv) -> HRESULT {
    HRESULT r =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, ppv);
    if (FAILED(r))
      return fail(kErrCreate, r);
    qx::ComPtr<IFormulaObjectsEdit_Object> es;
    if (FAILED(r = static_cast<IUnknown *>(*ppv)->QueryInterface(
                   IID_IFormulaObjectsEdit_Object, es.put_void())))
      return fail(kErrInterface, r);
    return FAILED(r = es->SetState(EDIT_STATE_NEW))
               ? fail(kErrInternal, r)
               : S_OK;
  };
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> levels;
  // Fails when the source has no level region; the copy then gets none either.
  if (SUCCEEDED(from->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion,
                                   levels.put_void()))) {
    qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> copy;
    if ((hr = fresh(CLSID_CFormulaObject_AbsLevelRegion_Impl,
                    IID_IFormulaObjectsEdit_AbsLevelRegion, copy.put_void())) !=
        S_OK)
      return hr;
    // One variable serves all four levels, as each is written right after it was read with
    // success.
    float v;
    if (levels->GetHighAlarmLevel(&v) == S_OK)
      copy->SetHighAlarmLevel(v);
    if (levels->GetLowAlarmLevel(&v) == S_OK)
      copy->SetLowAlarmLevel(v);
    if (levels->GetHighWarningLevel(&v) == S_OK)
      copy->SetHighWarningLevel(v);
    if (levels->GetLowWarningLevel(&v) == S_OK)
      copy->SetLowWarningLevel(v);
    if (FAILED(hr = to->SetAbsLevelRegion(copy.get())))
      return fail(kErrInternal, hr);
  }
  for (bool relative : {false, true}) {
    qx::ComPtr<IFormulaObjectsEdit_DiffRegion> r;
    if (diffRegion(from, relative, r) != S_OK || !r)
      continue;
    qx::ComPtr<IUnknown> copy;
    if ((hr = fresh(relative ? CLSID_CFormulaObject_RelDiffRegion_Impl
                             : CLSID_CFormulaObject_AbsDiffRegion_Impl,
                    IID_IUnknown, copy.put_void())) != S_OK)
      return hr;
    // The new region is attached first and then fetched back through diffRegion, which gives the
    // typed base on which level and days are set.
    if (FAILED(hr = relative ? to->SetRelDiffRegion(copy.get())
                             : to->SetAbsDiffRegion(copy.get())))
      return fail(kErrInternal, hr);
    qx::ComPtr<IFormulaObjectsEdit_DiffRegion> c;
    diffRegion(to, relative, c);
    if (!c)
      return fail(kErrInterface, E_NOINTERFACE);
    float v;
    LONG d;
    if (r->GetChangeLevel(&v) == S_OK)
      c->SetChangeLevel(v);
    if (r->GetDays(&d) == S_OK)
      c->SetDays(d);
  }
  // No list on the source is a normal end. Otherwise a list is created on the target before the
  // first variable is copied.
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(from, false, hr);
  if (!vars)
    return FAILED(hr) && hr != E_POINTER ? hr : S_OK;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> copies = variables(to, true, hr);
  if (!copies)
    return hr;
  for (ULONG j = 0, m = vars->GetCount(); j < m; ++j) {
    qx::ComPtr<IFormulaObjectsEdit_Variable> v, c;
    LONG state = 0;
    if (FAILED(hr = vars->getAt(j, IID_IFormulaObjectsEdit_Variable,
                                v.put_void())) ||
        FAILED(hr = stateOf(v.get(), state)))
      return fail(kErrInternal, hr);
    // Variables marked deleted are not carried over, so the copy can have fewer array entries than
    // the source.
    if (state == kDeleted)
      continue;
    if (FAILED(hr = CoCreateInstance(CLSID_CFormulaObject_EditVariable_Impl,
                                     nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFormulaObjectsEdit_Variable,
                                     c.put_void())))
      return fail(kErrCreate, hr);
    LONG n = 0;
    OBJID id;
    // The chain stops at the first failure. `raw` can be reused, because takeText frees each text
    // before the next getter fills it.
    if (FAILED(hr = v->GetName(&raw)) ||
        FAILED(hr = c->SetName(takeText(raw).c_str())) ||
        FAILED(hr = v->GetType(&n)) || FAILED(hr = c->SetType(n)) ||
        FAILED(hr = v->GetNumber(&n)) || FAILED(hr = c->SetNumber(n)) ||
        FAILED(hr = v->GetDimension(&n)) || FAILED(hr = c->SetDimension(n)) ||
        FAILED(hr = v->GetSourcePath(&raw)) ||
        FAILED(hr = c->SetSourcePath(takeText(raw).c_str())) ||
        FAILED(hr = v->GetSourceName(&raw)) ||
        FAILED(hr = c->SetSourceName(takeText(raw).c_str())) ||
        FAILED(hr = idOf(v.get(), id)))
      return fail(kErrInternal, hr);
    qx::ComPtr<IFormulaObjectsEdit_Object> es;
    if (FAILED(hr = c->QueryInterface(IID_IFormulaObjectsEdit_Object,
                                      es.put_void())))
      return fail(kErrInterface, hr);
    // The id is that of the source object, so the copied variable refers to the same source as the
    // original.
    if (FAILED(hr = es->SetObjectId(id)) || FAILED(hr = copies->Add(c.get())))
      return fail(kErrInternal, hr);
  }
  return S_OK;
}

// Appends a copy of the parameter at pos. The copy is completed before it enters the array, so a
// failure while building it leaves the array unchanged. At the end of the list it also stands
// behind every parameter its variables refer to.
HRESULT CFormulaEditModel::DuplicateParam(LONG pos) {
  const VisibleChange visibleChange(*this);
  HRESULT hr = BeginEditParam(pos);
  if (hr != S_OK)
    return hr;
  // The original becomes the selected parameter, not the copy.
  selParam_ = editParam_;
  selVar_ = -1;
  auto build = [&]() -> HRESULT {
    qx::ComPtr<IFormulaObjectsEdit_Param> p;
    HRESULT r = CoCreateInstance(CLSID_CFormulaObject_EditParam_Impl, nullptr,
                                 CLSCTX_INPROC_SERVER,
                                 IID_IFormulaObjectsEdit_Param, p.put_void());
    if (FAILED(r))
      return fail(kErrCreate, r);
    qx::ComPtr<IFormulaObjectsEdit_Object> es;
    if (FAILED(
            r = p->QueryInterface(IID_IFormulaObjectsEdit_Object, es.put_void())))
      return fail(kErrInterface, r);
    if (FAILED(r = es->SetState(EDIT_STATE_NEW)))
      return fail(kErrInternal, r);
    std::u16string name;
    // The copy is not in the array yet, so there is no index to leave out and all names count.
    if ((r = uniqueName(-1, name)) != S_OK)
      return r;
    if (FAILED(r = p->SetName(name.c_str())))
      return fail(kErrInternal, r);
    if ((r = copyParam(param(editParam_).get(), p.get())) != S_OK)
      return r;
    visibleValid_ = false;
    return FAILED(r = params_->Add(p.get())) ? fail(kErrInternal, r) : S_OK;
  };
  hr = build();
  // Closing runs whether building worked or not, so the edit opened at the start does not stay
  // open.
  const HRESULT closed = closeParam(true);
  if (hr != S_OK)
    return hr;
  orderChanged_ = true;
  return closed;
}

// Removes the parameter at pos, or marks it deleted, and frees the sources of its variables.
// BeginEditParam supplies the checks for read-only mode and for an edit already open.
HRESULT CFormulaEditModel::DeleteParam(LONG pos) {
  const VisibleChange visibleChange(*this);
  HRESULT hr = BeginEditParam(pos);
  if (hr != S_OK)
    return hr;
  const LONG k = editParam_;
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(k);
  auto remove = [&]() -> HRESULT {
    HRESULT r;
    qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, r);
    for (ULONG j = 0, m = vars ? vars->GetCount() : 0; j < m; ++j) {
      qx::ComPtr<IUnknown> v;
      LONG state = 0;
      OBJID id;
      if (FAILED(r = vars->getAt(j, IID_IUnknown, v.put_void())) ||
          FAILED(r = stateOf(v.get(), state)))
        return fail(kErrInternal, r);
      if (state == kDeleted)
        continue;
      if (FAILED(r = idOf(v.get(), id)))
        return fail(kErrInternal, r);
      // The variables go with the parameter, so their sources can be picked again. This has to
      // happen while the list can still be read.
      if ((r = allow(id, 1)) != S_OK)
        return r;
    }
    LONG state = 0;
    OBJID id;
    // The identity is read before the change, because it is needed afterwards to block the node.
    if (FAILED(r = stateOf(p.get(), state)) || FAILED(r = idOf(p.get(), id)))
      return fail(kErrInternal, r);
    // A parameter in the state new is taken out of the array. Any other keeps its place and is
    // just marked, so the indexes of the rest do not change.
    if (state == EDIT_STATE_NEW) {
      if (FAILED(r = params_->removeAt(static_cast<ULONG>(k))))
        return fail(kErrInternal, r);
      // Indexes above the removed one move down: with k = 2, a selection of 4 becomes 3. A
      // selection on the removed parameter itself is dropped.
      if (selParam_ == k)
        selParam_ = selVar_ = -1;
      else if (selParam_ > k)
        --selParam_;
      return S_OK;
    }
    qx::ComPtr<IFormulaObjectsEdit_Object> es;
    if (FAILED(
            r = p->QueryInterface(IID_IFormulaObjectsEdit_Object, es.put_void())))
      return fail(kErrInterface, r);
    visibleValid_ = false;
    if (FAILED(r = es->SetState(EDIT_STATE_DELETED)))
      return fail(kErrInternal, r);
    if (selParam_ == k)
      selParam_ = selVar_ = -1;
    // A deleted parameter can no longer be referenced.
    return allow(id, 0);
  };
  hr = remove();
  // Closed without marking the tree, as editParam_ may by now point at another parameter or past
  // the end. It is reset next for the same reason.
  closeParam(false);
  editParam_ = editVar_ = -1;
  if (hr != S_OK)
    return hr;
  orderChanged_ = true;
  return S_OK;
}

// Steps `delta` visible items from array position `index` (deleted items are
// stepped over), takes the item out and puts it in at the position reached;
// code 28 and nothing moved when a step leaves the array.
HRESULT CFormulaEditModel::moveIn(IZeltCommon_ObjectRefArray2 *array,
                                  LONG index, LONG delta, LONG &landed) {
  // Worked example: in a, b (deleted), c, d, moving a by +1 steps over b to index 2. After a is
  // taken out, b, c, d remain, and inserting at 2 gives b, c, a, d.
  const LONG n = static_cast<LONG>(array->GetCount());
  const LONG step = delta > 0 ? 1 : -1;
  LONG at = index;
  HRESULT hr;
  // The loop counts toward delta in its own direction, so -2 runs through 0 and -1. Nothing has
  // been moved while it runs, which is why leaving the array needs no undoing.
  for (LONG moved = 0; moved != delta; moved += step) {
    for (;;) {
      at += step;
      if (at < 0 || at >= n)
        return fail(kErrInternal, E_ABORT);
      qx::ComPtr<IUnknown> item;
      LONG state = 0;
      if (FAILED(hr = array->getAt(static_cast<ULONG>(at), IID_IUnknown,
                                   item.put_void())) ||
          FAILED(hr = stateOf(item.get(), state)))
        return fail(kErrInternal, hr);
      if (state != kDeleted)
        break;
    }
  }
  // The local pointer keeps the item alive between removal and insertion.
  qx::ComPtr<IUnknown> item;
  if (FAILED(hr = array->getAt(static_cast<ULONG>(index), IID_IUnknown,
                               item.put_void())) ||
      FAILED(hr = array->removeAt(static_cast<ULONG>(index))))
    return fail(kErrInternal, hr);
  // If the item cannot go to its new place, it is put back at the old one so that it is not lost.
  if (FAILED(hr = array->insertAt(static_cast<ULONG>(at), item.get()))) {
    array->insertAt(static_cast<ULONG>(index), item.get());
    return fail(kErrInternal, hr);
  }
  landed = at;
  return S_OK;
}

// Moves a parameter by delta visible places, toward the end if positive. A step outside the list
// fails and leaves the order as it was.
HRESULT CFormulaEditModel::MoveParam(LONG pos, LONG delta) {
  const VisibleChange visibleChange(*this);
  if (delta == 0)
    return E_INVALIDARG;
  HRESULT hr = BeginEditParam(pos);
  if (hr != S_OK)
    return hr;
  const LONG k = editParam_;
  LONG landed = k;
  visibleValid_ = false;
  hr = moveIn(params_.get(), k, delta, landed);
  visibleValid_ = false;
  // editParam_ follows the item, so that closing marks the tree from the new position: a parameter
  // moved down gets more possible sources, one moved up fewer.
  if (hr == S_OK) {
    editParam_ = landed;
    selParam_ = shifted(selParam_, k, landed);
    orderChanged_ = true;
  }
  // The edit is closed even when the move failed, and the error of the move takes precedence over
  // that of closing.
  const HRESULT closed = closeParam(true);
  return hr != S_OK ? hr : closed;
}

// ---- Variables ----

LONG CFormulaEditModel::GetVariableCount() {
  // Counts for the selected parameter, not the edited one. No selection and no list both give 0;
  // -1 means that something could not be read.
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(selParam_);
  if (!p)
    return 0;
  HRESULT hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  if (!vars)
    return FAILED(hr) && hr != E_POINTER ? -1 : 0;
  LONG n = 0;
  for (ULONG j = 0, m = vars->GetCount(); j < m; ++j) {
    qx::ComPtr<IUnknown> v;
    LONG state = 0;
    if (FAILED(vars->getAt(j, IID_IUnknown, v.put_void())) ||
        FAILED(stateOf(v.get(), state)))
      return fail(kErrInternal, -1);
    if (state != kDeleted)
      ++n;
  }
  return n;
}

// Inserts a variable before the visible one at pos, or at the end, with a free name, type 1 and
// dimension 0. It needs an open parameter edit but no open variable edit, because it opens and
// closes one itself.
HRESULT CFormulaEditModel::AddVariable(LONG pos) {
  QX_EDITED_PARAM(p);
  if (varEditOpen_)
    return fail(kErrVarEditOpen, E_ABORT);
  HRESULT hr;
  // The first variable of a parameter finds no list, so one is created and attached here.
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), true, hr);
  if (!vars)
    return hr;
  qx::ComPtr<IFormulaObjectsEdit_Variable> v;
  if (FAILED(hr = CoCreateInstance(CLSID_CFormulaObject_EditVariable_Impl,
                                   nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFormulaObjectsEdit_Variable,
                                   v.put_void())))
    return fail(kErrCreate, E_ABORT);
  LONG at;
  if (FAILED(hr = resolve(vars.get(), pos, at)))
    return hr;
  if (hr == S_FALSE)
    at = static_cast<LONG>(vars->GetCount());
  if (FAILED(hr = vars->insertAt(static_cast<ULONG>(at), v.get())))
    return fail(kErrInternal, hr);
  const LONG savedVar = editVar_, savedSel = selVar_;
  const bool savedOrder = orderChanged_;
  // The selected index belongs to the same list just when the selected parameter is the edited
  // one; then it moves along with its variable.
  if (selParam_ == editParam_ && selVar_ >= at)
    ++selVar_;
  // The setters called below write to the edited variable and need these two set.
  editVar_ = at;
  varEditOpen_ = true;
  auto build = [&]() -> HRESULT {
    std::vector<std::u16string> used;
    for (ULONG j = 0, m = vars->GetCount(); j < m; ++j) {
      if (static_cast<LONG>(j) == at)
        continue;
      qx::ComPtr<IFormulaObjectsEdit_Variable> o;
      LONG state = 0;
      LPWSTR raw = nullptr;
      HRESULT r;
      if (FAILED(r = vars->getAt(j, IID_IFormulaObjectsEdit_Variable,
                                 o.put_void())) ||
          FAILED(r = stateOf(o.get(), state)))
        return fail(kErrInternal, r);
      if (state == kDeleted)
        continue;
      if (FAILED(r = o->GetName(&raw)))
        return fail(kErrInternal, r);
      used.push_back(qx::toUpper(takeText(raw)));
    }
    const std::u16string base = text(kStrVariablePrefix);
    std::u16string name;
    // Ends at the first number not in use, which at most one more try than there are names will
    // find.
    for (unsigned n = 1; name.empty(); ++n) {
      std::u16string candidate = base + qx::toUtf16(std::to_string(n));
      bool taken = false;
      for (const std::u16string &u : used)
        taken = taken || u == qx::toUpper(candidate);
      if (!taken)
        name = std::move(candidate);
    }
    HRESULT r;
    // Going through the setters applies the usual checks to the generated values and marks the
    // variable and its parameter.
    if ((r = SetVariableName(qx::toUtf8(name))) != S_OK)
      return r;
    if ((r = SetVariableType(1)) != S_OK)
      return r;
    return SetVariableDimension(0);
  };
  // Takes the variable out again and restores the indexes and flags saved above.
  if ((hr = build()) != S_OK) {
    vars->removeAt(static_cast<ULONG>(at));
    editVar_ = savedVar;
    selVar_ = savedSel;
    varEditOpen_ = false;
    orderChanged_ = savedOrder;
    return hr;
  }
  // IsDirty learns of the added variable from this flag, whatever the modified flags of the new
  // object say.
  orderChanged_ = true;
  varEditOpen_ = false;
  return markModified(p.get());
}

// Works like DeleteParam on a variable of the edited parameter: new ones are removed, others stay
// in the list marked as deleted. Its source becomes selectable again.
HRESULT CFormulaEditModel::DeleteVariable(LONG pos) {
  QX_EDITED_PARAM(p);
  if (varEditOpen_)
    return fail(kErrVarEditOpen, E_ABORT);
  LONG j;
  HRESULT hr = resolveVariable(editParam_, pos, j);
  if (FAILED(hr))
    return hr;
  if (hr == S_FALSE)
    return fail(kErrInternal, E_ABORT);
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  qx::ComPtr<IUnknown> v;
  LONG state = 0;
  OBJID id;
  if (!vars ||
      FAILED(hr = vars->getAt(static_cast<ULONG>(j), IID_IUnknown,
                              v.put_void())) ||
      FAILED(hr = stateOf(v.get(), state)) || FAILED(hr = idOf(v.get(), id)))
    return fail(kErrInternal, FAILED(hr) ? hr : E_FAIL);
  if (state == EDIT_STATE_NEW) {
    if (FAILED(hr = vars->removeAt(static_cast<ULONG>(j))))
      return fail(kErrInternal, hr);
    if (selParam_ == editParam_ && selVar_ > j)
      --selVar_;
  } else {
    qx::ComPtr<IFormulaObjectsEdit_Object> es;
    if (FAILED(hr = v->QueryInterface(IID_IFormulaObjectsEdit_Object,
                                      es.put_void())))
      return fail(kErrInterface, hr);
    if (FAILED(hr = es->SetState(EDIT_STATE_DELETED)))
      return fail(kErrInternal, hr);
  }
  if (selParam_ == editParam_ && selVar_ == j)
    selVar_ = -1;
  if (editVar_ == j)
    editVar_ = -1;
  // The parameter's edit is still open, so the source just released can be picked at once for
  // another variable.
  if ((hr = allow(id, 1)) != S_OK)
    return hr;
  orderChanged_ = true;
  return markModified(p.get());
}

// Moves a variable within the edited parameter by delta visible places. Type, name and source do
// not depend on the order, so nothing has to be checked again.
HRESULT CFormulaEditModel::MoveVariable(LONG pos, LONG delta) {
  if (delta == 0)
    return E_INVALIDARG;
  QX_EDITED_PARAM(p);
  if (varEditOpen_)
    return fail(kErrVarEditOpen, E_ABORT);
  LONG j;
  HRESULT hr = resolveVariable(editParam_, pos, j);
  if (FAILED(hr))
    return hr;
  if (hr == S_FALSE)
    return fail(kErrInternal, E_ABORT);
  qx::ComPtr<IZeltCommon_ObjectRefArray2> vars = variables(p.get(), false, hr);
  if (!vars)
    return fail(kErrInternal, E_FAIL);
  LONG landed = j;
  if ((hr = moveIn(vars.get(), j, delta, landed)) != S_OK)
    return hr;
  // Both indexes follow the items; the selection is adjusted just when it points into the same
  // list.
  editVar_ = landed;
  if (selParam_ == editParam_)
    selVar_ = shifted(selVar_, j, landed);
  orderChanged_ = true;
  return markModified(p.get());
}

HRESULT CFormulaEditModel::GetVariableName(std::string &out) {
  return field(variable(selParam_, selVar_).get(),
               &IFormulaObjectsEdit_Variable::GetName, out);
}
HRESULT CFormulaEditModel::GetVariableType(LONG &type) {
  return field(variable(selParam_, selVar_).get(),
               &IFormulaObjectsEdit_Variable::GetType, type);
}
HRESULT CFormulaEditModel::GetVariableDimension(LONG &dimension) {
  return field(variable(selParam_, selVar_).get(),
               &IFormulaObjectsEdit_Variable::GetDimension, dimension);
}
HRESULT CFormulaEditModel::GetSourcePath(std::string &out) {
  return field(variable(selParam_, selVar_).get(),
               &IFormulaObjectsEdit_Variable::GetSourcePath, out);
}
// Reads the source name property, in which SetVariableDataSource stores the icon name of the
// chosen node.
HRESULT CFormulaEditModel::GetSourceIconName(std::string &out) {
  return field(variable(selParam_, selVar_).get(),
               &IFormulaObjectsEdit_Variable::GetSourceName, out);
}

// Returns from the method using it when no variable edit is open, and otherwise declares p and v
// there. It therefore belongs at the start of a method, before anything has been changed.
#define QX_EDITED_VARIABLE(p, v)                                               \
  if (!varEditOpen_)                                                           \
    return fail(kErrNoVarEdit, E_ABORT);                                       \
  qx::ComPtr<IFormulaObjectsEdit_Param> p = param(editParam_);                  \
  qx::ComPtr<IFormulaObjectsEdit_Variable> v = variable(editParam_, editVar_);  \
  if (!p || !v)                                                                \
  return fail(kErrInternal, E_ABORT)

// The name is checked against the other variables of the same parameter before it is written; a
// refusal leaves the old one in place.
HRESULT CFormulaEditModel::SetVariableName(const std::string &text) {
  QX_EDITED_VARIABLE(p, v);
  const std::u16string name = qx::toUtf16(text);
  if (LONG code = checkVariableName(name, editParam_, editVar_); code >= 0)
    return fail(code, code == kErrInternal ? E_FAIL : S_FALSE);
  HRESULT hr = v->SetName(name.c_str());
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  // A change to a variable counts as a change to its parameter, so both are marked. The other
  // variable setters do the same.
  if ((hr = markModified(p.get())) != S_OK)
    return hr;
  return markModified(v.get());
}

// Type 1 is the one value accepted, here and in checkVariable.
HRESULT CFormulaEditModel::SetVariableType(LONG type) {
  QX_EDITED_VARIABLE(p, v);
  if (type != 1)
    return fail(kErrVarType, S_FALSE);
  HRESULT hr = v->SetType(type);
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  if ((hr = markModified(p.get())) != S_OK)
    return hr;
  return markModified(v.get());
}

HRESULT CFormulaEditModel::SetVariableDimension(LONG dimension) {
  QX_EDITED_VARIABLE(p, v);
  if (dimension != 0 && dimension != 1)
    return fail(kErrVarDimension, S_FALSE);
  HRESULT hr = v->SetDimension(dimension);
  if (FAILED(hr))
    return fail(kErrInternal, hr);
  if ((hr = markModified(p.get())) != S_OK)
    return hr;
  return markModified(v.get());
}

// Binds the edited variable to the object of a tree node, or unbinds it when the node is null.
// Path, icon name and object id are stored together, and the marks in the tree are moved from the
// old source to the new one.
HRESULT CFormulaEditModel::SetVariableDataSource(ISelectorTreeNode *node) {
  QX_EDITED_VARIABLE(p, v);
  qx::ComPtr<IFormulaObjectsEdit_Object> es;
  HRESULT hr = v->QueryInterface(IID_IFormulaObjectsEdit_Object, es.put_void());
  if (FAILED(hr))
    return fail(kErrInterface, hr);
  // The previous id is needed to release its node; without a previous source it is INVALID_OBJID
  // and allow() does nothing.
  OBJID old;
  if (FAILED(hr = es->GetObjectId(&old)))
    return fail(kErrInternal, hr);
  if (!node) {
    if ((hr = allow(old, 1)) != S_OK)
      return hr;
    if (FAILED(hr = v->SetSourcePath(u"")) ||
        FAILED(hr = v->SetSourceName(u"")) ||
        FAILED(hr = es->SetObjectId(INVALID_OBJID)))
      return fail(kErrInternal, hr);
  } else {
    qx::ComPtr<ISelectorObjectInfo> info;
    if (FAILED(
            hr = node->getNodeData(IID_ISelectorObjectInfo, info.put_void())) ||
        !info)
      return fail(kErrInternal, FAILED(hr) ? hr : E_POINTER);
    OBJID id;
    if (FAILED(hr = info->getObjectId(&id)))
      return fail(kErrInternal, hr);
    // Checked before anything changes, so a refusal leaves the old source
    // marked as used.
    if ((hr = checkSource(id, editParam_, editVar_)) != S_OK)
      return hr;
    // checkSource accepts "no object", which is right for a stored variable but not for a chosen
    // node, so it is refused separately here.
    if (isNone(id))
      return fail(kErrSource, S_FALSE);
    // Collects the display names from the node up to the root. getParent answers E_POINTER at the
    // root, which ends the walk.
    std::vector<std::u16string> names;
    qx::ComPtr<ISelectorTreeNode> at(node);
    while (at) {
      qx::ComPtr<ISelectorObjectInfo> data;
      LPWSTR raw = nullptr;
      if (FAILED(
              hr = at->getNodeData(IID_ISelectorObjectInfo, data.put_void())) ||
          !data || FAILED(hr = data->getDisplayName(&raw)))
        return fail(kErrInternal, FAILED(hr) ? hr : E_POINTER);
      names.push_back(takeText(raw));
      qx::ComPtr<ISelectorTreeNode> up;
      hr = at->getParent(IID_ISelectorTreeNode, up.put_void());
      if (hr == E_POINTER)
        break;
      if (FAILED(hr))
        return fail(kErrInternal, hr);
      at = up;
    }
    // The names were gathered from the bottom up and are joined in reverse: Wave, Housing, Bearing
    // become Bearing\Housing\Wave.
    std::u16string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (it != names.rbegin())
        path += u'\\';
      path += *it;
    }
    LPWSTR raw = nullptr;
    // Path and icon are read completely before the first write, so a node that cannot be read
    // leaves the variable as it was.
    if (FAILED(hr = info->getIconName(&raw)))
      return fail(kErrInternal, hr);
    const std::u16string icon = takeText(raw);
    // The old source is released before the new one is blocked. If the same node is chosen again,
    // it ends up blocked; the other order would leave it selectable.
    if ((hr = allow(old, 1)) != S_OK)
      return hr;
    if (!path.empty() && FAILED(hr = v->SetSourcePath(path.c_str())))
      return fail(kErrInternal, hr);
    if (FAILED(hr = es->SetObjectId(id)))
      return fail(kErrInternal, hr);
    if (FAILED(hr = node->setAllowSelect(0)))
      return fail(kErrInternal, hr);
    if (!icon.empty() && FAILED(hr = v->SetSourceName(icon.c_str())))
      return fail(kErrInternal, hr);
  }
  if ((hr = markModified(p.get())) != S_OK)
    return hr;
  return markModified(v.get());
}

// ---- Hints ----

HRESULT CFormulaEditModel::hint(UINT id, std::string &out) {
  // Texts without inserts are passed on as they are. A missing text gives an empty hint, not an
  // error.
  out = qx::toUtf8(text(id));
  return S_OK;
}

// The result of GetParamName is ignored on purpose of the output: with nothing selected the name
// stays empty and the hint is still built.
HRESULT CFormulaEditModel::GetParamNameHint(std::string &out) {
  std::string name;
  GetParamName(name);
  out = qx::toUtf8(formatText(text(128), {textArg(qx::toUtf16(name))}));
  return S_OK;
}
HRESULT CFormulaEditModel::GetParamUnitHint(std::string &out) {
  return hint(129, out);
}
HRESULT CFormulaEditModel::GetParamFormulaHint(std::string &out) {
  return hint(130, out);
}
// The count stays 0 when no parameter is selected, and the hint says so.
HRESULT CFormulaEditModel::GetLevelsHint(std::string &out) {
  LONG count = 0;
  GetLevelCount(count);
  out = qx::toUtf8(formatText(text(131), {intArg(count)}));
  return S_OK;
}
HRESULT CFormulaEditModel::GetWarningHighHint(std::string &out) {
  return hint(132, out);
}
HRESULT CFormulaEditModel::GetAlarmHighHint(std::string &out) {
  return hint(133, out);
}
HRESULT CFormulaEditModel::GetWarningLowHint(std::string &out) {
  return hint(134, out);
}
HRESULT CFormulaEditModel::GetAlarmLowHint(std::string &out) {
  return hint(135, out);
}

// Describes one kind of change of the selected parameter for the two hints below. As in
// GetAbsChange, the open flag is lowered for the reads and put back right after them.
HRESULT CFormulaEditModel::changeText(Region which, std::string &out) {
  float level = 0;
  ULONG days = 0;
  const bool open = paramEditOpen_;
  paramEditOpen_ = false; // of the selected parameter
  HRESULT hr = getChange(which, level);
  HRESULT hd = hr == S_OK ? getDays(which, days) : S_FALSE;
  paramEditOpen_ = open;
  // Without a change level there is nothing to fill in, so a fixed text is used and the days are
  // not asked for.
  if (hr != S_OK) {
    out = qx::toUtf8(text(144));
    return S_OK;
  }
  // A level can be set before its days while an edit is open; the text then shows 7 days.
  if (hd != S_OK)
    days = 7;
  // The order of the arguments has to match the inserts of the two texts: first the level, then
  // the days.
  out = qx::toUtf8(formatText(text(which == Region::AbsChange ? 145 : 146),
                              {realArg(level), intArg(days)}));
  return S_OK;
}

// Two texts are nested: changeText builds the description of the change, which is then inserted
// into the hint itself.
HRESULT CFormulaEditModel::GetAbsChangeHint(std::string &out) {
  std::string change;
  changeText(Region::AbsChange, change);
  out = qx::toUtf8(formatText(text(136), {textArg(qx::toUtf16(change))}));
  return S_OK;
}
HRESULT CFormulaEditModel::GetRelChangeHint(std::string &out) {
  std::string change;
  changeText(Region::RelChange, change);
  out = qx::toUtf8(formatText(text(137), {textArg(qx::toUtf16(change))}));
  return S_OK;
}
HRESULT CFormulaEditModel::GetChangeDaysHint(std::string &out) {
  return hint(138, out);
}
HRESULT CFormulaEditModel::GetVariablesHint(std::string &out) {
  return hint(139, out);
}
// As with the parameter name, an empty name is inserted when no variable is selected.
HRESULT CFormulaEditModel::GetVariableNameHint(std::string &out) {
  std::string name;
  GetVariableName(name);
  out = qx::toUtf8(formatText(text(140), {textArg(qx::toUtf16(name))}));
  return S_OK;
}
HRESULT CFormulaEditModel::GetVariableTypeHint(std::string &out) {
  return hint(141, out);
}
HRESULT CFormulaEditModel::GetVariableDimensionHint(std::string &out) {
  return hint(142, out);
}
HRESULT CFormulaEditModel::GetSourcePathHint(std::string &out) {
  hint(143, out);
  std::string path;
  // The path is added just when there is both a path and a hint text, so neither a bare separator
  // nor a path without its label appears.
  if (GetSourcePath(path) == S_OK && !path.empty() && !out.empty())
    out += ": " + path;
  return S_OK;
}

} // namespace formulas
