// Registration and text helpers of the container library.
#include "qxbasecf/libhelpers.h"

#include <algorithm>
#include <string>

#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"

using tovik_win32::TRegKey;

namespace {

// Keeps the first failure of a series of registry operations.
struct FirstFailure {
  HRESULT hr = S_OK;
  // A failure whose key reports code 0 becomes E_FAIL, since HRESULT_FROM_WIN32(0) would be S_OK
  // and hide it. Once hr holds a failure, later ones are ignored.
  void check(bool ok, const TRegKey& key) {
    if (ok || FAILED(hr)) return;
    hr = key.Result() ? HRESULT_FROM_WIN32(static_cast<DWORD>(key.Result())) : E_FAIL;
  }
};

std::u16string classKeyPath(REFGUID id) { return std::u16string(u"CLSID\\") + GuidToString(id); }

}  // namespace

HRESULT RegisterContainerCategory(const tagContainerCategory* pCategory) {
  if (!pCategory) return E_POINTER;
  qx::ComPtr<ICatRegister> reg;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reg));
  if (FAILED(hr)) return hr;

  CATEGORYINFO info{};
  info.catid = pCategory->catid;
  info.lcid = 1033;
  if (pCategory->pszDescription) {
    std::u16string_view d(pCategory->pszDescription);
    // One place is kept for the closing zero, so a longer description is cut: the 128-character
    // field of CATEGORYINFO takes at most 127.
    size_t n = std::min<size_t>(d.size(), std::size(info.szDescription) - 1);
    std::copy_n(d.data(), n, info.szDescription);
    info.szDescription[n] = u'\0';
  }
  hr = reg->RegisterCategories(1, &info);

  FirstFailure log;
  // The key is written even when the manager refused the category; hr is kept aside and decides at
  // the end.
  TRegKey key(HKEY_CLASSES_ROOT, classKeyPath(pCategory->catid).c_str(), KEY_ALL_ACCESS, true);
  log.check(key.IsOpen(), key);
  if (key.IsOpen()) {
    if (pCategory->pszDescription) log.check(key.SetString(nullptr, pCategory->pszDescription), key);
    if (pCategory->pszIcon) {
      TRegKey icon(key.Handle(), u"DefaultIcon", KEY_ALL_ACCESS, true);
      log.check(icon.IsOpen() && icon.SetString(nullptr, pCategory->pszIcon), icon);
    }
    // The DLL name is written only beside a nonzero name id; with id 0 neither value is touched.
    if (pCategory->dwLocaleNameId) {
      log.check(key.SetDword(u"LocaleNameId", pCategory->dwLocaleNameId), key);
      if (pCategory->pszLocaleNameDll) log.check(key.SetString(u"LocaleNameDll", pCategory->pszLocaleNameDll), key);
    }
  }
  // A category that the manager refused is reported first; otherwise a write that failed is
  // reported rather than hidden behind the manager's success.
  return FAILED(hr) ? hr : log.hr;
}

// Replaces the viewer list as a whole: the old key goes first, then one subkey named by GUID is
// opened per viewer. A null list or array leaves DefaultViewer without viewers. A viewer that
// fails does not stop the next ones.
HRESULT RegisterDefaultViewers(REFCLSID objectClass, const GUID_BUFFER_tag* pViewers) {
  FirstFailure log;
  TRegKey key(HKEY_CLASSES_ROOT, classKeyPath(objectClass).c_str(), KEY_ALL_ACCESS, true);
  log.check(key.IsOpen(), key);
  if (!key.IsOpen()) return log.hr;
  // Deleting a DefaultViewer that is not there is no failure; one that stays would keep old
  // viewers beside the new list.
  if (!key.DeleteKey(u"DefaultViewer") && static_cast<DWORD>(key.Result()) != ERROR_FILE_NOT_FOUND) log.check(false, key);
  TRegKey viewers(key.Handle(), u"DefaultViewer", KEY_ALL_ACCESS, true);
  log.check(viewers.IsOpen(), viewers);
  if (!viewers.IsOpen()) return log.hr;
  if (pViewers && pViewers->aGuids) {
    for (DWORD i = 0; i < pViewers->nCount; ++i) {
      TRegKey viewer(viewers.Handle(), GuidToString(pViewers->aGuids[i]), KEY_ALL_ACCESS, true);
      log.check(viewer.IsOpen(), viewer);
    }
  }
  return log.hr;
}

namespace wstrclass {

// Cuts blanks from the end first, then from the front no further than that end. For a space, a
// tab, "ab" and a space, end stops at 4 and begin at 2, leaving "ab". Null or nothing but blanks
// gives an empty string.
wstring WStringTrim(const char16_t* text) {
  std::u16string_view t = text ? std::u16string_view(text) : std::u16string_view();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t end = t.size();
  while (end > 0 && blank(t[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && blank(t[begin])) ++begin;
  return wstring(std::u16string(t.substr(begin, end - begin)).c_str());
}

// Null counts as an empty text, and the result is brought to exactly -1, 0 or 1.
int CompareNoCase(const char16_t* a, const char16_t* b) {
  int r = qx::compareNoCase(a ? a : u"", b ? b : u"");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace wstrclass
