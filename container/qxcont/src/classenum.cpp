/*
 * Answers queries about the registered container classes, their categories and their viewers,
 * taken from the component categories manager and the CLSID keys of the registry. An enumerator's
 * first query loads the lists it needs, either copied from a process-wide store or read anew, and
 * later queries work on those lists in memory. A query picks records by GUID, name or category and
 * hands them to fill, which packs the fields chosen by the mask into CoTaskMemAlloc blocks that
 * pass to the caller. Class and category lists share one mutex and viewers have another; queries
 * that need both take them together. Setting the viewers of a class writes straight to the
 * registry and leaves the loaded lists as they are.
 */
#include "classenum.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxfw/classinfo.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"
#include "qxfw/unknown.h"

namespace qxcont {

namespace {

using tovik_win32::TRegKey;

// One shape serves classes, viewers and categories, so the helpers below work on all three. Texts
// whose registry value is missing stay empty.
struct InfoRecord {
  GUID id{};
  std::u16string name;
  std::u16string icon;
  DWORD nameKey = 0;
  DWORD localeId = 0;
  std::u16string localeDll;
  std::vector<GUID> list1;  // class: its viewers; viewer: its categories
  std::vector<GUID> list2;  // category: its classes
};

// The key is a checksum over the upper-cased UTF-16 bytes, so names that differ only in case get
// the same key. Different names can share one too, so a match still needs the names compared.
DWORD nameKeyOf(const std::u16string& name) {
  const std::u16string up = mconthelper::TClassInfoList::UpperName(name.c_str());
  return tovik_win32::Crc32(up.data(), up.size() * sizeof(char16_t));
}

std::u16string keyPath(REFGUID id) { return std::u16string(u"CLSID\\") + GuidToString(id); }

// Reads the texts of a record from its CLSID key; false when there is no such key.
bool readRecord(InfoRecord& r) {
  // Only a missing key makes the read fail. A key without a name, icon or locale value still gives
  // a record, with those fields left at their defaults.
  TRegKey key(HKEY_CLASSES_ROOT, keyPath(r.id).c_str(), KEY_READ, false);
  if (!key.IsOpen()) return false;
  wstrclass::wstring v;
  if (key.GetString(nullptr, v)) r.name = std::u16string(v.view());
  {
    TRegKey icon(key.Handle(), u"DefaultIcon", KEY_READ, false);
    wstrclass::wstring t;
    if (icon.IsOpen() && icon.GetString(nullptr, t)) r.icon = std::u16string(t.view());
  }
  DWORD id = 0;
  if (key.GetDword(u"LocaleNameId", id)) r.localeId = id;
  wstrclass::wstring dll;
  if (key.GetString(u"LocaleNameDll", dll)) r.localeDll = std::u16string(dll.view());
  // Computed last because it depends on the name read above; a lookup by name skips a record whose
  // key does not match.
  r.nameKey = nameKeyOf(r.name);
  return true;
}

std::vector<GUID> viewersOf(REFCLSID clsid) {
  std::vector<GUID> out;
  TRegKey key(HKEY_CLASSES_ROOT, (keyPath(clsid) + u"\\DefaultViewer").c_str(), KEY_READ, false);
  if (!key.IsOpen()) return out;
  tovik_container::TIVector<wstrclass::wstring*> names(0, 4, true);
  key.EnumSubKeys(names);
  for (ULONG i = 0; i < names.Count(); ++i) {
    std::u16string n(names[i]->view());
    GUID g{};
    // The viewers are the names of the subkeys, each a GUID in text form; a subkey whose name does
    // not parse as one is skipped.
    if (SUCCEEDED(CLSIDFromString(n.c_str(), &g))) out.push_back(g);
  }
  return out;
}

// Collects an enumeration in batches of 64. With 100 GUIDs the first call gives 64 and S_OK, the
// second 36 and S_FALSE, and the 36 are added before the loop ends. A null enumerator gives an
// empty list.
std::vector<GUID> drain(IEnumGUID* e) {
  std::vector<GUID> out;
  if (!e) return out;
  GUID g[64];
  for (;;) {
    // Reset for each call, so that a failing Next that leaves the count alone adds nothing.
    ULONG n = 0;
    HRESULT hr = e->Next(64, g, &n);
    out.insert(out.end(), g, g + n);
    if (hr != S_OK || n == 0) break;
  }
  return out;
}

std::vector<GUID> classesOfCategory(ICatInformation* info, REFCATID cat) {
  qx::ComPtr<IEnumGUID> e;
  CATID ids[1] = {cat};
  // A count of -1 for the required categories tells the manager to ignore what the classes
  // require, so classes with requirements are listed too.
  if (FAILED(info->EnumClassesOfCategories(1, ids, static_cast<ULONG>(-1), nullptr, e.put()))) return {};
  return drain(e.get());
}

std::vector<GUID> categoriesOf(ICatInformation* info, REFCLSID clsid) {
  qx::ComPtr<IEnumGUID> e;
  if (FAILED(info->EnumImplCategoriesOfClass(clsid, e.put()))) return {};
  return drain(e.get());
}

// Packs the texts one after another, each with its own terminator: "A" and "BC" take 2 + 3 = 5
// characters. An empty text still takes one terminator, so the n-th text belongs to the n-th
// record. No extra terminator closes the block; a reader needs the length or the record count to
// know where it ends.
LPWSTR multi(const std::vector<const std::u16string*>& texts, DWORD* length) {
  size_t n = 0;
  for (auto* t : texts) n += t->size() + 1;
  *length = static_cast<DWORD>(n);
  if (n == 0) return nullptr;
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(char16_t)));
  if (!p) {
    *length = 0;
    return nullptr;
  }
  size_t pos = 0;
  for (auto* t : texts) {
    std::memcpy(p + pos, t->data(), t->size() * sizeof(char16_t));
    pos += t->size();
    p[pos++] = 0;
  }
  return p;
}

// The length counts the terminator, so "abc" gives 4 and an empty text gives 1, not a null
// pointer.
LPWSTR dup(const std::u16string& s, DWORD* length) {
  *length = static_cast<DWORD>(s.size() + 1);
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(*length * sizeof(char16_t)));
  if (!p) {
    *length = 0;
    return nullptr;
  }
  std::memcpy(p, s.c_str(), *length * sizeof(char16_t));
  return p;
}

// The arrays run parallel: index i in each of them belongs to recs[i]. Fields not asked for stay
// null with length 0, while nCount is set whatever the mask.
HRESULT fill(const std::vector<const InfoRecord*>& recs, DWORD mask, ENUMCLASSDATA_tag* out) {
  *out = {};
  out->nCount = static_cast<DWORD>(recs.size());
  // Leaving here for an empty list also keeps multi's null result for no texts from being taken as
  // a failed allocation below.
  if (recs.empty()) return S_OK;
  bool ok = true;
  if (mask & F_ENUMCLASS_CLSID) {
    out->aClassId = static_cast<GUID*>(CoTaskMemAlloc(recs.size() * sizeof(GUID)));
    ok = ok && out->aClassId;
    // The loop tests ok first, so a failed allocation is never written through.
    for (size_t i = 0; ok && i < recs.size(); ++i) out->aClassId[i] = recs[i]->id;
  }
  std::vector<const std::u16string*> t;
  if (mask & F_ENUMCLASS_NAME) {
    t.clear();
    for (auto* r : recs) t.push_back(&r->name);
    out->pszNames = multi(t, &out->nNamesLength);
    ok = ok && out->pszNames;
  }
  if (mask & F_ENUMCLASS_ICON) {
    t.clear();
    for (auto* r : recs) t.push_back(&r->icon);
    out->pszTexts = multi(t, &out->nTextsLength);
    ok = ok && out->pszTexts;
  }
  if (mask & F_ENUMCLASS_LOCALE) {
    t.clear();
    for (auto* r : recs) t.push_back(&r->localeDll);
    out->pszExtra = multi(t, &out->nExtraLength);
    out->aValue = static_cast<DWORD*>(CoTaskMemAlloc(recs.size() * sizeof(DWORD)));
    ok = ok && out->pszExtra && out->aValue;
    for (size_t i = 0; ok && i < recs.size(); ++i) out->aValue[i] = recs[i]->localeId;
  }
  // All or nothing: if one block could not be had, the others are released and the result is
  // zeroed, so the caller has nothing to free. Freeing the null pointers of fields not asked for
  // does no harm, since out was cleared at the start.
  if (!ok) {
    CoTaskMemFree(out->aClassId);
    CoTaskMemFree(out->pszNames);
    CoTaskMemFree(out->pszTexts);
    CoTaskMemFree(out->aValue);
    CoTaskMemFree(out->pszExtra);
    *out = {};
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// A viewer passes when it has at least one of the given categories. A count of 0 means no filter,
// even with a null array; a null array with a count above 0 lets nothing through.
bool passes(const InfoRecord& viewer, DWORD count, const GUID* cats) {
  if (count == 0) return true;
  if (!cats) return false;
  for (const GUID& c : viewer.list1)
    for (DWORD i = 0; i < count; ++i)
      if (c == cats[i]) return true;
  return false;
}

// The result points into the list's own record: it stays good when the vector grows, because the
// records are held by pointer, but not after the list is cleared.
const InfoRecord* byId(const std::vector<std::unique_ptr<InfoRecord>>& v, REFGUID id) {
  for (const auto& r : v)
    if (r->id == id) return r.get();
  return nullptr;
}

using Records = std::vector<std::unique_ptr<InfoRecord>>;

// Copies the records themselves, not the pointers, so an enumerator and the shared store never
// hold the same record and each can be used under its own lock.
void copyRecords(const Records& from, Records& to) {
  to.clear();
  to.reserve(from.size());
  for (const auto& r : from) to.push_back(std::make_unique<InfoRecord>(*r));
}

// The lists last read from the registry, shared by the enumerators of the process (each
// container has its own) and valid while the registry's generation stays the one they were
// read at: opening another container copies them instead of reading every class key again.
struct SharedCopy {
  // Tells an unfilled copy from one read at generation 0.
  bool known = false;
  uint64_t generation = 0;
  Records lists[2];
};
// One mutex guards both copies. It is taken while an enumerator's own mutex is held, never the
// other way round, and is not held during a registry read.
struct SharedLists {
  std::mutex mutex;
  SharedCopy classes;  // the classes and their categories
  SharedCopy viewers;
};

SharedLists& sharedLists() {
  static SharedLists s;
  return s;
}

class TClassEnumerator final : public TUnknownT<TUnknown, IClassEnumerator> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IClassEnumerator) return ReturnInterface(static_cast<IClassEnumerator*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT EnumClasses(DWORD dwMask, ENUMCLASSDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    // Held until fill returns, since the view holds bare pointers into the lists and the load flag
    // is a plain bool.
    std::lock_guard<std::mutex> g(classMutex_);
    loadClasses();
    return fill(view(classes_), dwMask, pData);
  }
  HRESULT EnumCategories(DWORD dwMask, ENUMCLASSDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    std::lock_guard<std::mutex> g(classMutex_);
    loadClasses();
    return fill(view(categories_), dwMask, pData);
  }
  HRESULT EnumClassesOfCategory(REFGUID catid, DWORD dwMask, ENUMCLASSDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    std::lock_guard<std::mutex> g(classMutex_);
    loadClasses();
    std::vector<const InfoRecord*> recs;
    if (const InfoRecord* cat = byId(categories_, catid)) {
      // A class that the category names but that has no record in the class list is left out.
      for (const GUID& c : cat->list2)
        if (const InfoRecord* r = byId(classes_, c)) recs.push_back(r);
      return fill(recs, dwMask, pData);
    }
    // A category not met while loading: asked of the manager now.
    std::vector<std::unique_ptr<InfoRecord>> fresh;
    qx::ComPtr<ICatInformation> info;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatInformation, info.put_void()))) {
      for (const GUID& c : classesOfCategory(info.get(), catid)) {
        auto r = std::make_unique<InfoRecord>();
        r->id = c;
        if (!readRecord(*r)) continue;
        r->list1 = viewersOf(c);
        for (const GUID& cat : categoriesOf(info.get(), c)) categoryRecord(cat);
        recs.push_back(r.get());
        // The list fresh owns these records until fill has copied from them. Moving the owning
        // pointer does not move the record, so the pointer already in recs stays valid.
        fresh.push_back(std::move(r));
      }
    }
    return fill(recs, dwMask, pData);
  }
  HRESULT EnumViewers(DWORD nCount, const GUID* aCategories, DWORD dwMask, ENUMCLASSDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    std::lock_guard<std::mutex> g(viewerMutex_);
    loadViewers();
    std::vector<const InfoRecord*> recs;
    for (const auto& v : viewers_)
      if (passes(*v, nCount, aCategories)) recs.push_back(v.get());
    return fill(recs, dwMask, pData);
  }
  HRESULT SetClassViewers(REFCLSID clsid, const GUID* aViewers, DWORD nCount) override {
    if (nCount && !aViewers) return E_POINTER;
    TRegKey key(HKEY_CLASSES_ROOT, keyPath(clsid).c_str(), KEY_ALL_ACCESS, true);
    if (!key.IsOpen()) return key.ResultAsHResult();
    // The old key goes first, so that the new list replaces the earlier viewers and is not merged
    // with them. With nCount 0 an empty DefaultViewer key remains.
    key.DeleteKey(u"DefaultViewer");
    TRegKey dv(key.Handle(), u"DefaultViewer", KEY_ALL_ACCESS, true);
    if (!dv.IsOpen()) return dv.ResultAsHResult();
    for (DWORD i = 0; i < nCount; ++i) TRegKey sub(dv.Handle(), GuidToString(aViewers[i]), KEY_ALL_ACCESS, true);
    return S_OK;
  }
  HRESULT GetClassInfo(REFGUID id, DWORD dwMask, CLASSINFO_tag* pInfo) override {
    if (!pInfo) return E_POINTER;
    *pInfo = {};
    // Locks both mutexes with deadlock avoidance, as both lists are searched; taking them one by
    // one in differing orders could block two callers for good.
    std::scoped_lock g(classMutex_, viewerMutex_);
    loadClasses();
    loadViewers();
    // Classes come first, then viewers, then categories, so an id found in more than one list is
    // answered from the earliest.
    const InfoRecord* r = byId(classes_, id);
    if (!r) r = byId(viewers_, id);
    if (!r) r = byId(categories_, id);
    if (!r) return E_FAIL;
    if (dwMask & F_ENUMCLASS_NAME) pInfo->pszName = dup(r->name, &pInfo->nNameLength);
    if (dwMask & F_ENUMCLASS_ICON) pInfo->pszIcon = dup(r->icon, &pInfo->nIconLength);
    if (dwMask & F_ENUMCLASS_LOCALE) {
      pInfo->pszLocaleDll = dup(r->localeDll, &pInfo->nLocaleDllLength);
      pInfo->dwLocaleNameId = r->localeId;
    }
    return S_OK;
  }
  HRESULT EnumViewersOfClass(REFCLSID clsid, DWORD nCount, const GUID* aCategories, DWORD dwMask,
                             ENUMCLASSDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    *pData = {};
    std::scoped_lock g(classMutex_, viewerMutex_);
    loadClasses();
    loadViewers();
    const InfoRecord* c = byId(classes_, clsid);
    if (!c) return E_FAIL;
    std::vector<const InfoRecord*> recs;
    // The order is that of the class's viewer subkeys. A viewer named there but absent from the
    // loaded viewer list is skipped.
    for (const GUID& v : c->list1)
      if (const InfoRecord* r = byId(viewers_, v); r && passes(*r, nCount, aCategories)) recs.push_back(r);
    return fill(recs, dwMask, pData);
  }
  HRESULT GetClassByName(LPCWSTR pszName, GUID* pClsid) override {
    if (!pszName || !pClsid) return E_POINTER;
    std::scoped_lock g(classMutex_, viewerMutex_);
    loadClasses();
    loadViewers();
    const std::u16string up = mconthelper::TClassInfoList::UpperName(pszName);
    const DWORD key = nameKeyOf(pszName);
    // The first match wins, with classes before viewers before categories. Comparing the checksum
    // first saves upper-casing nearly all the other names; the full comparison then rules out a
    // chance match.
    for (const auto* list : {&classes_, &viewers_, &categories_})
      for (const auto& r : *list)
        if (r->nameKey == key && mconthelper::TClassInfoList::UpperName(r->name.c_str()) == up) {
          *pClsid = r->id;
          return S_OK;
        }
    return E_FAIL;
  }

 private:
  static std::vector<const InfoRecord*> view(const std::vector<std::unique_ptr<InfoRecord>>& v) {
    std::vector<const InfoRecord*> out;
    for (const auto& r : v) out.push_back(r.get());
    return out;
  }
  // Finds the record of a category or adds it, so each category appears once however many classes
  // carry it. The pointer returned survives later additions, as the vector holds owning pointers.
  InfoRecord* categoryRecord(REFGUID cat) {
    for (auto& r : categories_)
      if (r->id == cat) return r.get();
    auto r = std::make_unique<InfoRecord>();
    r->id = cat;
    readRecord(*r);  // a category without a key keeps empty texts
    categories_.push_back(std::move(r));
    return categories_.back().get();
  }
  // Fills own lists from the shared copy read at the registry's generation, else by read (true
  // when it read them whole), and keeps them there when the registry did not change meanwhile.
  void loadThroughShared(SharedCopy SharedLists::*which, std::initializer_list<Records*> own,
                         bool (TClassEnumerator::*read)()) {
    SharedLists& shared = sharedLists();
    SharedCopy& copy = shared.*which;
    // Taken before the read, so that a change made during it shows up as a different number
    // afterwards.
    const uint64_t generation = qx::registryGenerationNow();
    {
      std::lock_guard<std::mutex> g(shared.mutex);
      if (copy.known && copy.generation == generation) {
        size_t i = 0;
        // The order of own decides the slot: classes go to lists[0] and categories to lists[1],
        // while viewers use only lists[0]. Storing below uses the same order.
        for (Records* r : own) copyRecords(copy.lists[i++], *r);
        return;
      }
    }
    // If the generation was 7 before the read and is 8 now, the lists may mix old and new keys:
    // this enumerator keeps them, but they are not shared. The same goes for a read that failed.
    if (!(this->*read)() || qx::registryGeneration() != generation) return;
    std::lock_guard<std::mutex> g(shared.mutex);
    size_t i = 0;
    for (Records* r : own) copyRecords(*r, copy.lists[i++]);
    copy.generation = generation;
    copy.known = true;
  }
  void loadClasses() {
    if (classesLoaded_) return;
    // Set before the read, so an enumerator loads once only: registry changes made later do not
    // show in its lists.
    classesLoaded_ = true;
    loadThroughShared(&SharedLists::classes, {&classes_, &categories_}, &TClassEnumerator::readClasses);
  }
  bool readClasses() {
    classes_.clear();
    categories_.clear();
    qx::ComPtr<ICatInformation> info;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatInformation, info.put_void())))
      return false;
    for (const GUID& c : classesOfCategory(info.get(), CATID_ARV_ContainerObject)) {
      auto r = std::make_unique<InfoRecord>();
      r->id = c;
      // Skipped before its categories are looked at, so a class without a CLSID key enters neither
      // the class list nor a category's list.
      if (!readRecord(*r)) continue;
      r->list1 = viewersOf(c);
      for (const GUID& cat : categoriesOf(info.get(), c)) {
        InfoRecord* cr = categoryRecord(cat);
        // Keeps a class from being listed twice in a category if the manager reports a GUID more
        // than once.
        if (std::find(cr->list2.begin(), cr->list2.end(), c) == cr->list2.end()) cr->list2.push_back(c);
      }
      classes_.push_back(std::move(r));
    }
    return true;
  }
  void loadViewers() {
    if (viewersLoaded_) return;
    viewersLoaded_ = true;
    loadThroughShared(&SharedLists::viewers, {&viewers_}, &TClassEnumerator::readViewers);
  }
  bool readViewers() {
    viewers_.clear();
    qx::ComPtr<ICatInformation> info;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatInformation, info.put_void())))
      return false;
    for (const GUID& v : classesOfCategory(info.get(), CATID_ARV_Viewer)) {
      auto r = std::make_unique<InfoRecord>();
      r->id = v;
      if (!readRecord(*r)) continue;
      // For a viewer, list1 holds its categories, which passes compares with the caller's filter.
      r->list1 = categoriesOf(info.get(), v);
      viewers_.push_back(std::move(r));
    }
    return true;
  }

  std::mutex classMutex_, viewerMutex_;
  bool classesLoaded_ = false, viewersLoaded_ = false;
  Records classes_, categories_, viewers_;
};

}  // namespace

HRESULT CreateClassEnumerator(IUnknown* outer, IUnknown** ppInner) {
  if (!ppInner) return E_POINTER;
  auto* e = new (std::nothrow) TClassEnumerator(outer);
  // The nothrow form of new gives null when memory runs out, which becomes an error code here, so
  // no exception crosses to the caller.
  if (!e) return E_OUTOFMEMORY;
  *ppInner = e->GetNondelegatingUnknown();  // carries the construction reference
  return S_OK;
}

HRESULT CreateClassEnumeratorObject(IUnknown* outer, TUnknown** ppObj) {
  return CreateFrameworkObject<TClassEnumerator>(outer, ppObj);
}

}  // namespace qxcont
