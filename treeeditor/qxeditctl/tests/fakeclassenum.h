// A class enumerator for the class-information tests: a table of classes, categories and
// viewers it answers from, counting the class-information requests it gets.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qxcont/objcont.h"

namespace qx::editctl::test {

// What the enumerator knows of one class. The strings stay here; each request gets copies of its
// own.
struct FakeClass {
  std::u16string name;
  std::u16string icon;
  DWORD localeId = 0;
  std::u16string localeDll;
};

class FakeClassEnumerator final : public qx::ComObject<FakeClassEnumerator, IClassEnumerator> {
 public:
  // Adding an identity a second time replaces its first entry.
  void add(const GUID& id, FakeClass c) { classes_[id] = std::move(c); }
  // Every list request answers these identities (null list: the request fails with E_FAIL).
  void setList(std::vector<GUID> ids) { list_ = std::move(ids); }
  void failLists() { failLists_ = true; }
  int infoRequests() const { return infoRequests_; }
  DWORD lastMask() const { return lastMask_; }
  int listRequests() const { return listRequests_; }

  // Counts the request and notes the mask before the lookup, so requests for unknown classes count
  // too. Those fail and leave *pInfo untouched.
  HRESULT GetClassInfo(REFGUID id, DWORD dwMask, CLASSINFO_tag* pInfo) override {
    ++infoRequests_;
    lastMask_ = dwMask;
    auto it = classes_.find(id);
    if (it == classes_.end()) return E_FAIL;
    *pInfo = {};
    pInfo->pszName = dup(it->second.name, &pInfo->nNameLength);
    pInfo->pszIcon = dup(it->second.icon, &pInfo->nIconLength);
    pInfo->pszLocaleDll = dup(it->second.localeDll, &pInfo->nLocaleDllLength);
    pInfo->dwLocaleNameId = it->second.localeId;
    return S_OK;
  }
  // The filters of a request are ignored: all list methods go through list() and give the same
  // identities.
  HRESULT EnumClasses(DWORD, ENUMCLASSDATA_tag* p) override { return list(p); }
  HRESULT EnumCategories(DWORD, ENUMCLASSDATA_tag* p) override { return list(p); }
  HRESULT EnumClassesOfCategory(REFGUID, DWORD, ENUMCLASSDATA_tag* p) override { return list(p); }
  HRESULT EnumViewers(DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag* p) override { return list(p); }
  HRESULT SetClassViewers(REFCLSID, const GUID*, DWORD) override { return E_NOTIMPL; }
  HRESULT EnumViewersOfClass(REFCLSID, DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag* p) override { return list(p); }
  HRESULT GetClassByName(LPCWSTR, GUID*) override { return E_NOTIMPL; }

 private:
  // Copies with CoTaskMemAlloc, since the caller has to release the string with CoTaskMemFree. The
  // length includes the closing zero: "Pump" gives 5 and an empty string 1.
  static LPWSTR dup(const std::u16string& s, DWORD* len) {
    auto* p = static_cast<char16_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    *len = static_cast<DWORD>(s.size() + 1);
    return p;
  }
  // Failed requests are counted as well. An empty list succeeds with the count 0 and a null array;
  // otherwise the array belongs to the caller.
  HRESULT list(ENUMCLASSDATA_tag* p) {
    ++listRequests_;
    if (failLists_) return E_FAIL;
    *p = {};
    p->nCount = static_cast<DWORD>(list_.size());
    if (!list_.empty()) {
      p->aClassId = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * list_.size()));
      std::memcpy(p->aClassId, list_.data(), sizeof(GUID) * list_.size());
    }
    return S_OK;
  }

  // GUID has no operator<, which std::map needs. The order by bytes means nothing beyond being
  // consistent.
  struct Less {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
  };
  std::map<GUID, FakeClass, Less> classes_;
  std::vector<GUID> list_;
  bool failLists_ = false;
  int infoRequests_ = 0;
  DWORD lastMask_ = 0;
  int listRequests_ = 0;
};

}  // namespace qx::editctl::test
