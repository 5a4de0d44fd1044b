// The standard component categories manager (ICatRegister, ICatInformation) over the registry.
// Every call reads or writes the registry, so several processes see the same categories; the
// categories of all classes, which a search by category reads whole, are kept while the
// registry's generation stays the same.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "com/builtin.h"
#include "com/regutil.h"
#include "qx/bytes.h"
#include "qx/comcat.h"
#include "qx/comobject.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace {

using qx::com::RegKey;

// As a list's count this value means that the list sets no condition; the array that goes with it
// is then never read and may be null.
constexpr ULONG kAny = static_cast<ULONG>(-1);
const std::u16string kCategoriesKey = u"Component Categories";
const std::u16string kImplemented = u"Implemented Categories";
const std::u16string kRequired = u"Required Categories";

// Enumerator over a snapshot taken when it was made; clones share the snapshot.
template <class Interface, class Item>
class Enumerator final : public qx::ComObject<Enumerator<Interface, Item>, Interface> {
 public:
  explicit Enumerator(std::shared_ptr<const std::vector<Item>> items, size_t pos = 0)
      : items_(std::move(items)), pos_(pos) {}

  HRESULT Next(ULONG celt, Item* rgelt, ULONG* pceltFetched) override {
    // Without pceltFetched the caller could not tell how many items of a short batch were filled
    // in, so null is accepted only when exactly one item is asked for.
    if (!rgelt || (!pceltFetched && celt != 1)) return E_INVALIDARG;
    ULONG n = 0;
    while (n < celt && pos_ < items_->size()) rgelt[n++] = (*items_)[pos_++];
    if (pceltFetched) *pceltFetched = n;
    // S_FALSE tells of a short batch: with five items, Next(3) fills three and returns S_OK, and a
    // second Next(3) fills the last two and returns S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    // pos_ never passes the end, so this cannot wrap. With five items and pos_ at 3, Skip(3) finds
    // two left, moves to 5 and returns S_FALSE.
    size_t left = items_->size() - pos_;
    if (celt > left) {
      pos_ = items_->size();
      return S_FALSE;
    }
    pos_ += celt;
    return S_OK;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** ppenum) override {
    // The clone starts at the current position, not at the front, and from then on the two move
    // independently.
    if (!ppenum) return E_INVALIDARG;
    *ppenum = new Enumerator(items_, pos_);
    return S_OK;
  }

 private:
  ~Enumerator() = default;
  // The vector is const, so clones used by different threads can read it without a lock; only pos_
  // belongs to one enumerator.
  std::shared_ptr<const std::vector<Item>> items_;
  size_t pos_;
};

using GuidEnumerator = Enumerator<IEnumGUID, GUID>;
using CategoryInfoEnumerator = Enumerator<IEnumCATEGORYINFO, CATEGORYINFO>;

// E is named by the caller, the other types are deduced. The list comes by value: a temporary is
// moved into the snapshot, while a list that belongs to the kept class table is copied. An empty
// list still gives an enumerator, whose first Next for an item returns S_FALSE.
template <class E, class I, class Item>
HRESULT makeEnumerator(std::vector<Item> items, I** out) {
  *out = new E(std::make_shared<const std::vector<Item>>(std::move(items)));
  return S_OK;
}

// Builds the registry value name of a description: lower-case hex without leading zeros. 0x409
// puts '9', then '0', then '4' at the front and gives "409"; the loop tests at its end so that 0
// gives "0" and not an empty name.
std::u16string lcidName(LCID lcid) {
  static constexpr char16_t hex[] = u"0123456789abcdef";
  std::u16string s;
  do {
    s.insert(s.begin(), hex[lcid & 0xF]);
    lcid >>= 4;
  } while (lcid);
  return s;
}

// Reads back what lcidName writes, and also accepts upper case and leading zeros, so "0409" and
// "409" both give 0x409. Eight digits fill the 32 bits of an LCID; a longer name would lose its
// top digits and is refused. On failure *out is left alone.
bool parseLcid(std::u16string_view name, LCID* out) {
  if (name.empty() || name.size() > 8) return false;
  LCID v = 0;
  for (char16_t c : name) {
    int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                                                : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<LCID>(d);
  }
  *out = v;
  return true;
}

HRESULT fromStatus(LSTATUS s) {
  return s == static_cast<LSTATUS>(ERROR_SUCCESS) ? S_OK : HRESULT_FROM_WIN32(static_cast<uint32_t>(s));
}

// Reads the subkeys of a key whose names are GUIDs and passes over other names. A key that cannot
// be opened gives an empty list, so callers see a class without the key as one without categories.
std::vector<GUID> guidSubkeys(HKEY parent, const std::u16string& sub) {
  std::vector<GUID> out;
  RegKey k = RegKey::open(parent, sub);
  if (!k) return out;
  for (const auto& name : qx::com::subkeyNames(k.get())) {
    GUID g;
    if (qx::guidFromString(name, &g)) out.push_back(g);
  }
  return out;
}

std::u16string classKey(REFCLSID clsid) { return u"CLSID\\" + qx::guidToString(clsid); }

// Picks the description for lcid: that LCID, else one of the same primary language. A neutral or
// default locale takes the first description there is.
bool chooseDescription(HKEY catKey, LCID lcid, bool anyLanguage, std::u16string* desc, LCID* found) {
  // Each value of a category's key is one description, named by its LCID in hex. The two pointers
  // below point into this list, so it must stay unchanged until the function returns.
  auto values = qx::com::stringValues(catKey);
  const std::pair<std::u16string, std::u16string>* sameLanguage = nullptr;
  const std::pair<std::u16string, std::u16string>* first = nullptr;
  LCID sameLcid = 0, firstLcid = 0;
  for (const auto& v : values) {
    LCID l;
    // Values whose names are not an LCID, such as the key's unnamed default value, are not
    // descriptions.
    if (!parseLcid(v.first, &l)) continue;
    if (l == lcid) {
      *desc = v.second;
      *found = l;
      return true;
    }
    // The primary language is the low ten bits: 0x809 and 0x409 both give 9, so a request for
    // 0x809 can be met by a 0x409 description. The first such value is kept, but the loop goes on
    // because an exact match may still follow.
    if (!sameLanguage && PRIMARYLANGID(l) == PRIMARYLANGID(lcid)) {
      sameLanguage = &v;
      sameLcid = l;
    }
    if (!first) {
      first = &v;
      firstLcid = l;
    }
  }
  const bool neutral = lcid == LOCALE_NEUTRAL || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT;
  if (sameLanguage && !neutral) {
    *desc = sameLanguage->second;
    *found = sameLcid;
    return true;
  }
  // EnumCategories passes anyLanguage, as some text is better than none in a list; GetCategoryDesc
  // does not, and reports that there is no description in the language asked for.
  if (first && (neutral || anyLanguage)) {
    *desc = first->second;
    *found = firstLcid;
    return true;
  }
  return false;
}

// n must be a real count: callers test for kAny first, or the loop would run far past the array.
// With n == 0 the list is not touched and may be null.
bool containsGuid(const CATID* list, ULONG n, const GUID& g) {
  for (ULONG i = 0; i < n; ++i)
    if (list[i] == g) return true;
  return false;
}

// Checks a count and its array together. The callers refuse zero for the implemented categories
// but allow it for the required ones, where it selects the classes that require nothing.
bool validList(ULONG n, const CATID* list, bool zeroAllowed) {
  if (n == kAny) return true;
  if (n == 0) return zeroAllowed;
  return list != nullptr;
}

// Tests one class straight from its registry keys, without the class table. One implemented
// category from the caller's list is enough, but every category the class requires must be in the
// caller's list: a class requiring A and B fails against {A} and passes against {A, B, C}. With
// kAny for both, any CLSID matches, registered or not.
bool classMatches(REFCLSID clsid, ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
  const std::u16string key = classKey(clsid);
  if (cImpl != kAny) {
    auto implemented = guidSubkeys(HKEY_CLASSES_ROOT, key + u"\\" + kImplemented);
    bool any = false;
    for (const GUID& g : implemented) {
      if (containsGuid(impl, cImpl, g)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (cReq != kAny) {
    for (const GUID& g : guidSubkeys(HKEY_CLASSES_ROOT, key + u"\\" + kRequired))
      if (!containsGuid(req, cReq, g)) return false;
  }
  return true;
}

// The classes under CLSID, in the order of their keys, with the categories they implement, as
// read at one registry generation; the categories a class requires are read when a search first
// needs them (of the classes that implement one it asks for).
struct ClassCategories {
  GUID clsid;
  std::vector<GUID> implemented;
  // Mutable because the table is shared as const once it is built, yet this part is filled in
  // later by requiredOf.
  mutable bool requiredRead = false;  // with required: under the table's mutex
  mutable std::vector<GUID> required;
};
// A snapshot shared between threads. After classTable has built it, only the required lists
// change, under requiredMutex; the rest is read without a lock.
struct ClassTable {
  uint64_t generation = 0;
  std::vector<ClassCategories> classes;
  std::unordered_map<GUID, size_t> index;  // the first entry of a class
  mutable std::mutex requiredMutex;
};

std::vector<GUID> requiredOf(const ClassTable& t, const ClassCategories& c) {
  {
    // The list is copied under the lock, since another thread that also found it unread may still
    // be assigning to it.
    std::lock_guard<std::mutex> g(t.requiredMutex);
    if (c.requiredRead) return c.required;
  }
  // The registry is read without the mutex, so searches in other threads are not held up. Two
  // threads may then read the same list, and either result can be stored.
  std::vector<GUID> list = guidSubkeys(HKEY_CLASSES_ROOT, classKey(c.clsid) + u"\\" + kRequired);
  // Kept only while the registry is still the one the table was read from.
  if (qx::registryGeneration() == t.generation) {
    std::lock_guard<std::mutex> g(t.requiredMutex);
    c.required = list;
    c.requiredRead = true;
  }
  return list;
}

// Applies the rule of classMatches to a table entry. The implemented categories are tested first
// because they are already in memory; requiredOf may have to go to the registry and is called only
// for classes that pass.
bool tableMatches(const ClassTable& t, const ClassCategories& c, ULONG cImpl, const CATID* impl, ULONG cReq,
                  const CATID* req) {
  if (cImpl != kAny &&
      std::none_of(c.implemented.begin(), c.implemented.end(), [&](const GUID& g) { return containsGuid(impl, cImpl, g); }))
    return false;
  if (cReq != kAny)
    for (const GUID& g : requiredOf(t, c))
      if (!containsGuid(req, cReq, g)) return false;
  return true;
}

// The mutex guards the pointer, not the table's contents. Users hold their own shared_ptr, so a
// table that is replaced lives on until the last search over it ends.
struct KeptTable {
  std::mutex mutex;
  std::shared_ptr<const ClassTable> table;
};

KeptTable& keptTable() {
  static KeptTable* kept = new KeptTable;  // never destroyed: calls may come from atexit handlers
  return *kept;
}

// The table kept for the registry as it is now, or null.
std::shared_ptr<const ClassTable> currentTable(uint64_t* generation) {
  *generation = qx::registryGenerationNow();
  KeptTable& kept = keptTable();
  std::lock_guard<std::mutex> g(kept.mutex);
  // A table of another generation is not handed out, but stays here until classTable replaces it.
  // The generation is reported in either case, as classTable needs it for the table it then
  // builds.
  if (kept.table && kept.table->generation == *generation) return kept.table;
  return nullptr;
}

// The table for the registry as it is now, read when there is none.
std::shared_ptr<const ClassTable> classTable() {
  // The generation is taken before the first key is read, so that a change during the reading
  // shows up in the comparison at the end.
  uint64_t generation = 0;
  if (auto table = currentTable(&generation)) return table;
  auto table = std::make_shared<ClassTable>();
  table->generation = generation;
  for (const GUID& clsid : guidSubkeys(HKEY_CLASSES_ROOT, u"CLSID")) {
    const std::u16string key = classKey(clsid);
    ClassCategories c;
    c.clsid = clsid;
    c.implemented = guidSubkeys(HKEY_CLASSES_ROOT, key + u"\\" + kImplemented);
    table->classes.push_back(std::move(c));
    // emplace leaves an existing entry alone, so if two key names parse to the same GUID, the
    // index stays with the first.
    table->index.emplace(clsid, table->classes.size() - 1);
  }
  // Kept only when the registry did not change while it was read.
  if (qx::registryGeneration() == generation) {
    KeptTable& kept = keptTable();
    std::lock_guard<std::mutex> g(kept.mutex);
    // Several threads may build a table at once, and the last one stored stays. If an outdated one
    // is stored late, currentTable rejects it by its generation and the next search reads a new
    // one.
    kept.table = table;
  }
  // A table that could not be kept still serves this one search.
  return table;
}

// One instance for the process: the reference count only answers the IUnknown contract.
class CategoriesManager final : public qx::com::StaticObject<CategoriesManager, ICatRegister, ICatInformation> {
 public:
  // ICatRegister
  HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) override {
    if (cCategories && !rgCategoryInfo) return E_INVALIDARG;
    // Categories are written one at a time and the first failure ends the call; those already
    // written stay registered.
    for (ULONG i = 0; i < cCategories; ++i) {
      const CATEGORYINFO& ci = rgCategoryInfo[i];
      // The description field holds at most 127 characters and its terminator.
      size_t len = 0;
      while (len < 127 && ci.szDescription[len]) ++len;
      LSTATUS s;
      RegKey k = RegKey::create(HKEY_CLASSES_ROOT, kCategoriesKey + u"\\" + qx::guidToString(ci.catid), &s);
      if (!k) return fromStatus(s);
      std::vector<BYTE> data;
      qx::ByteWriter w(data);
      w.utf16(std::u16string_view(ci.szDescription, len));
      w.u16(0);  // the terminator
      // The value is named by the LCID, so descriptions in different languages stand side by side
      // under one category. The size is in bytes and includes the terminator, as REG_SZ data
      // should.
      s = RegSetValueExW(k.get(), lcidName(ci.lcid).c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
      if (HRESULT hr = fromStatus(s); FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) override {
    if (cCategories && !rgcatid) return E_INVALIDARG;
    for (ULONG i = 0; i < cCategories; ++i) {
      RegKey parent = RegKey::open(HKEY_CLASSES_ROOT, kCategoriesKey, KEY_ALL_ACCESS);
      if (!parent) return S_OK;
      // The whole tree goes, and with it the descriptions in all languages. A category that is not
      // there counts as removed, so unregistering twice succeeds.
      LSTATUS s = RegDeleteTreeW(parent.get(), qx::guidToString(rgcatid[i]).c_str());
      if (s != static_cast<LSTATUS>(ERROR_SUCCESS) && s != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
        return fromStatus(s);
    }
    return S_OK;
  }
  HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return registerClassCategories(rclsid, kImplemented, cCategories, rgcatid);
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return unregisterClassCategories(rclsid, kImplemented, cCategories, rgcatid);
  }
  HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return registerClassCategories(rclsid, kRequired, cCategories, rgcatid);
  }
  HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return unregisterClassCategories(rclsid, kRequired, cCategories, rgcatid);
  }

  // ICatInformation
  HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) override {
    if (!ppenumCategoryInfo) return E_INVALIDARG;
    *ppenumCategoryInfo = nullptr;
    std::vector<CATEGORYINFO> items;
    RegKey root = RegKey::open(HKEY_CLASSES_ROOT, kCategoriesKey);
    if (root) {
      for (const auto& name : qx::com::subkeyNames(root.get())) {
        CATEGORYINFO ci{};
        if (!qx::guidFromString(name, &ci.catid)) continue;
        // A category without a usable description is still listed, with the requested LCID and an
        // empty text. Otherwise lcid becomes that of the text found: a request for 0x407 answered
        // by a 0x409 description reports 0x409.
        ci.lcid = lcid;
        RegKey k = RegKey::open(root.get(), name);
        std::u16string desc;
        LCID found = lcid;
        if (k && chooseDescription(k.get(), lcid, true, &desc, &found)) {
          ci.lcid = found;
          // Leaves room for the terminator, which is already there because ci was zeroed.
          size_t n = std::min<size_t>(desc.size(), 127);
          std::copy_n(desc.data(), n, ci.szDescription);
        }
        items.push_back(ci);
      }
    }
    return makeEnumerator<CategoryInfoEnumerator>(std::move(items), ppenumCategoryInfo);
  }
  HRESULT GetCategoryDesc(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) override {
    if (!pszDesc) return E_INVALIDARG;
    *pszDesc = nullptr;
    RegKey k = RegKey::open(HKEY_CLASSES_ROOT, kCategoriesKey + u"\\" + qx::guidToString(rcatid));
    if (!k) return CAT_E_CATIDNOEXIST;
    std::u16string desc;
    LCID found;
    // Keeps two failures apart: the category exists here but has no text for this language, while
    // a missing key was reported above.
    if (!chooseDescription(k.get(), lcid, false, &desc, &found)) return CAT_E_NODESCRIPTION;
    // The caller owns the text and frees it with CoTaskMemFree, so it must come from the COM task
    // allocator. *pszDesc is set only once the copy is complete and stays null on every failure.
    auto* p = static_cast<char16_t*>(CoTaskMemAlloc((desc.size() + 1) * sizeof(char16_t)));
    if (!p) return E_OUTOFMEMORY;
    std::copy(desc.begin(), desc.end(), p);
    p[desc.size()] = u'\0';
    *pszDesc = p;
    return S_OK;
  }
  HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                  const CATID rgcatidReq[], IEnumGUID** ppenumClsid) override {
    if (!ppenumClsid) return E_INVALIDARG;
    *ppenumClsid = nullptr;
    if (!validList(cImplemented, rgcatidImpl, false) || !validList(cRequired, rgcatidReq, true)) return E_INVALIDARG;
    std::vector<GUID> classes;
    // Holding the shared_ptr keeps the table alive through the loop, even if another thread puts a
    // newer one in its place.
    const auto table = classTable();
    for (const ClassCategories& c : table->classes)
      if (tableMatches(*table, c, cImplemented, rgcatidImpl, cRequired, rgcatidReq)) classes.push_back(c.clsid);
    return makeEnumerator<GuidEnumerator>(std::move(classes), ppenumClsid);
  }
  HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                              const CATID rgcatidReq[]) override {
    if (!validList(cImplemented, rgcatidImpl, false) || !validList(cRequired, rgcatidReq, true)) return E_INVALIDARG;
    // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED would be true for
    // a class that does not match.
    return classMatches(rclsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq) ? S_OK : S_FALSE;
  }
  HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    if (!ppenumCatid) return E_INVALIDARG;
    // A search by category has just read every class's list, as a rule: it is taken from there.
    uint64_t generation = 0;
    // Uses a table only if a current one is there and never builds one, as reading all classes to
    // answer for one would cost far more than the direct read below. A class the table does not
    // hold also goes to that read.
    if (const auto table = currentTable(&generation))
      if (auto at = table->index.find(rclsid); at != table->index.end())
        return makeEnumerator<GuidEnumerator>(table->classes[at->second].implemented, ppenumCatid);
    return makeEnumerator<GuidEnumerator>(guidSubkeys(HKEY_CLASSES_ROOT, classKey(rclsid) + u"\\" + kImplemented),
                                          ppenumCatid);
  }
  HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    if (!ppenumCatid) return E_INVALIDARG;
    // Read directly, because a table holds the required list of a class only after a search has
    // needed it.
    return makeEnumerator<GuidEnumerator>(guidSubkeys(HKEY_CLASSES_ROOT, classKey(rclsid) + u"\\" + kRequired),
                                          ppenumCatid);
  }

 private:
  static HRESULT registerClassCategories(REFCLSID clsid, const std::u16string& kind, ULONG n, CATID ids[]) {
    if (n && !ids) return E_INVALIDARG;
    const std::u16string base = classKey(clsid) + u"\\" + kind + u"\\";
    for (ULONG i = 0; i < n; ++i) {
      LSTATUS s;
      // The subkey's existence is the whole record; no value is written. After a failure the
      // categories already added remain.
      RegKey k = RegKey::create(HKEY_CLASSES_ROOT, base + qx::guidToString(ids[i]), &s);
      if (!k) return fromStatus(s);
    }
    return S_OK;
  }
  static HRESULT unregisterClassCategories(REFCLSID clsid, const std::u16string& kind, ULONG n, CATID ids[]) {
    if (n && !ids) return E_INVALIDARG;
    const std::u16string listKey = classKey(clsid) + u"\\" + kind;
    RegKey list = RegKey::open(HKEY_CLASSES_ROOT, listKey, KEY_ALL_ACCESS);
    if (!list) return S_OK;
    for (ULONG i = 0; i < n; ++i) RegDeleteTreeW(list.get(), qx::guidToString(ids[i]).c_str());
    // The list key goes away with its last category, as the class had it before.
    DWORD subkeys = 0, values = 0;
    // The key is removed only when it holds neither subkeys nor values, so other categories and
    // anything else stored there survive.
    if (RegQueryInfoKeyW(list.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) == static_cast<LSTATUS>(ERROR_SUCCESS) &&
        subkeys == 0 && values == 0) {
      RegKey cls = RegKey::open(HKEY_CLASSES_ROOT, classKey(clsid), KEY_ALL_ACCESS);
      if (cls) RegDeleteKeyW(cls.get(), kind.c_str());
    }
    return S_OK;
  }
};

CategoriesManager& manager() {
  static CategoriesManager instance;
  return instance;
}

// The variable exists so that the call runs while the file's statics are initialised. Only the
// class object's entry point is registered then; the manager itself is made when manager() is
// first called, by the first CreateInstance that is not refused.
const bool g_registered = qx::com::registerStaticClass<CLSID_StdComponentCategoriesMgr, &manager>();

}  // namespace
