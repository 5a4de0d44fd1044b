// Registration and unregistration of a class table.
#include "qxfw/classtable.h"

#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxfw/registry.h"

using tovik_win32::TRegKey;

// The text lives in one buffer per thread and the next call on that thread overwrites it, so
// callers copy it or use it up before asking for another. A GUID text takes 38 characters and its
// zero, which fits the 40.
const char16_t* GuidToString(REFGUID guid) {
  thread_local char16_t buffer[40];
  StringFromGUID2(guid, buffer, 40);
  return buffer;
}

namespace {

// Remembers the first failed write of a registration.
struct WriteLog {
  HRESULT hr = S_OK;
  // Later failures do not replace the first one. A failed write whose key reports no error code
  // still counts, as E_FAIL.
  void check(bool ok, const TRegKey& key) {
    if (!ok && SUCCEEDED(hr)) hr = key.Result() ? HRESULT_FROM_WIN32(static_cast<DWORD>(key.Result())) : E_FAIL;
  }
};

// Creates parent\name with a default value (and nothing else).
void writeKeyWithDefault(HKEY parent, const char16_t* name, const char16_t* value, WriteLog& log) {
  TRegKey key(parent, name, KEY_ALL_ACCESS, true);
  log.check(key.IsOpen(), key);
  if (key.IsOpen()) log.check(key.SetString(nullptr, value), key);
}

// HKCR\<name> for a ProgID: description, CLSID and (for the version-independent one) CurVer.
void writeProgIdKey(const char16_t* name, const tagFactoryData* p, const char16_t* clsidText, const char16_t* curVer,
                    WriteLog& log) {
  TRegKey key(HKEY_CLASSES_ROOT, name, KEY_ALL_ACCESS, true);
  log.check(key.IsOpen(), key);
  if (!key.IsOpen()) return;
  if (p->pszDescription) log.check(key.SetString(nullptr, p->pszDescription), key);
  writeKeyWithDefault(key.Handle(), u"CLSID", clsidText, log);
  if (curVer) writeKeyWithDefault(key.Handle(), u"CurVer", curVer, log);
}

}  // namespace

// Optional values and subkeys are deleted before they are written, so registering again with a
// field now null or 0 leaves no stale entry under the class key. Only a class key that cannot be
// opened ends the work early; after other failed writes the rest is still written and the first
// error is returned.
HRESULT RegisterCoClass(const char* pszModuleFile, const tagFactoryData* p) {
  if (!p || !p->pClsid) return E_INVALIDARG;
  if (!pszModuleFile || !*pszModuleFile) return E_FAIL;
  std::u16string command = qx::toUtf16(pszModuleFile);
  if (p->flags.localServer) command += u" \\asapp";
  // Copied into a string because the buffer of GuidToString is shared, while this text is needed
  // down to the last ProgID key.
  std::u16string clsidText = GuidToString(*p->pClsid);
  std::u16string path = u"CLSID\\" + clsidText;

  WriteLog log;
  TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS, true);
  log.check(key.IsOpen(), key);
  if (!key.IsOpen()) return log.hr;

  key.DeleteValue(nullptr);
  if (p->pszDescription) log.check(key.SetString(nullptr, p->pszDescription), key);

  key.DeleteValue(u"LocaleNameId");
  key.DeleteValue(u"LocaleNameDll");
  if (p->dwLocaleNameId) {
    log.check(key.SetDword(u"LocaleNameId", p->dwLocaleNameId), key);
    if (p->pszLocaleNameDll) log.check(key.SetString(u"LocaleNameDll", p->pszLocaleNameDll), key);
  }

  key.DeleteKey(u"DefaultIcon");
  if (p->pszIcon) writeKeyWithDefault(key.Handle(), u"DefaultIcon", p->pszIcon, log);

  const char16_t* serverKey = p->flags.localServer ? u"LocalServer32" : u"InProcServer32";
  key.DeleteKey(serverKey);
  {
    TRegKey server(key.Handle(), serverKey, KEY_ALL_ACCESS, true);
    log.check(server.IsOpen(), server);
    if (server.IsOpen()) {
      log.check(server.SetString(nullptr, command.c_str()), server);
      log.check(server.SetString(u"ThreadingModel", p->pszThreadingModel ? p->pszThreadingModel : u""), server);
    }
  }

  key.DeleteKey(u"ProgID");
  if (p->pszProgId) {
    writeKeyWithDefault(key.Handle(), u"ProgID", p->pszProgId, log);
    writeProgIdKey(p->pszProgId, p, clsidText.c_str(), nullptr, log);
  }

  key.DeleteKey(u"VersionIndependentProgID");
  if (p->pszVIProgId) {
    writeKeyWithDefault(key.Handle(), u"VersionIndependentProgID", p->pszVIProgId, log);
    // The version-independent key names the current ProgID in CurVer; when pszProgId is null, no
    // CurVer is written.
    writeProgIdKey(p->pszVIProgId, p, clsidText.c_str(), p->pszProgId, log);
  }
  return log.hr;
}

// Succeeds when the class is not registered: only a failure to open HKCR\CLSID is reported, and
// failed deletions below it are not.
HRESULT UnregisterCoClass(REFCLSID clsid, const char16_t* pszVIProgId, const char16_t* pszProgId) {
  TRegKey classes(HKEY_CLASSES_ROOT, u"CLSID", KEY_ALL_ACCESS, false);
  // Builds the HRESULT by hand so that it is a failure even for a result of 0, which
  // HRESULT_FROM_WIN32 would turn into S_OK. Error 5 gives 0x80070005.
  if (!classes.IsOpen()) return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(classes.Result()) & 0xFFFF));
  std::u16string clsidText = GuidToString(clsid);
  {
    TRegKey key(classes.Handle(), clsidText.c_str(), KEY_ALL_ACCESS, false);
    if (key.IsOpen()) {
      key.DeleteValue(nullptr);
      key.DeleteValue(u"LocaleNameId");
      key.DeleteValue(u"LocaleNameDll");
      key.DeleteKey(u"DefaultIcon");
      key.DeleteKey(u"InProcServer32");
      key.DeleteKey(u"ProgID");
      // A key that still has subkeys (VersionIndependentProgID, LocalServer32, ...) is kept.
      tovik_container::TIVector<wstrclass::wstring*> rest(0, 4, true);
      bool complete = key.EnumSubKeys(rest);
      // An incomplete enumeration counts as "may have subkeys", so the class key stays.
      if (complete && rest.Count() == 0) {
        // Closed before the deletion, since Windows removes a deleted key only when its last
        // handle is closed.
        key.Close();
        classes.DeleteKey(clsidText.c_str());
      }
    }
  }
  // The ProgID trees go whole, whatever became of the class key above.
  if (pszVIProgId) tovik_win32::RecursiveDeleteKey(HKEY_CLASSES_ROOT, qx::toUtf8(pszVIProgId).c_str());
  if (pszProgId) tovik_win32::RecursiveDeleteKey(HKEY_CLASSES_ROOT, qx::toUtf8(pszProgId).c_str());
  return S_OK;
}

namespace {
// Shared body of the two category functions. It creates the system's category manager for each
// call, so COM must be initialised on the calling thread.
HRESULT withCatRegister(REFCLSID clsid, REFCATID catid, bool add) {
  qx::ComPtr<ICatRegister> reg;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reg));
  if (FAILED(hr)) return hr;
  CATID ids[1] = {catid};
  return add ? reg->RegisterClassImplCategories(clsid, 1, ids) : reg->UnRegisterClassImplCategories(clsid, 1, ids);
}
}  // namespace

HRESULT RegisterClassCategory(REFCLSID clsid, REFCATID catid) { return withCatRegister(clsid, catid, true); }
HRESULT UnregisterClassCategory(REFCLSID clsid, REFCATID catid) { return withCatRegister(clsid, catid, false); }

// Writes both values under CLSID\{objectClass}\DefaultViewer\{viewer}: the entry belongs to the
// served object class, not to the viewer's own key.
HRESULT RegisterDefaultViewer(REFCLSID objectClass, REFCLSID viewer, DWORD group, DWORD priority) {
  std::u16string path = u"CLSID\\";
  // Each GUID text is appended before the next one is made, because both come from the same
  // buffer.
  path += GuidToString(objectClass);
  path += u"\\DefaultViewer\\";
  path += GuidToString(viewer);
  WriteLog log;
  {
    TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS, true);
    log.check(key.IsOpen() && key.SetDword(u"ViewerGroupNumber", group), key);
  }
  {
    TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS, true);
    log.check(key.IsOpen() && key.SetDword(u"ViewerPriority", priority), key);
  }
  return log.hr;
}

HRESULT UnregisterDefaultViewer(REFCLSID objectClass, REFCLSID viewer) {
  std::u16string path = u"CLSID\\";
  path += GuidToString(objectClass);
  path += u"\\DefaultViewer";
  TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_ALL_ACCESS, true);
  if (key.IsOpen()) key.DeleteKey(GuidToString(viewer));
  return S_OK;
}

// One bad entry does not stop the table. The result is the last failure: if entries 0 and 2 fail,
// the caller sees the code of entry 2.
HRESULT RegisterClassTable(const tagFactoryData* table, size_t count) {
  std::string module = qx::fw::ModuleFileName();
  HRESULT last = S_OK;
  for (size_t i = 0; i < count; ++i) {
    const tagFactoryData* p = &table[i];
    HRESULT hr = RegisterCoClass(module.c_str(), p);
    if (FAILED(hr)) {
      last = hr;
      // Skips the categories and viewers of a class whose own keys failed. It also keeps a null
      // pClsid, refused by RegisterCoClass, from being dereferenced below.
      continue;
    }
    for (const CATID* const* c = p->ppCategories; c && *c; ++c) {
      hr = RegisterClassCategory(*p->pClsid, **c);
      if (FAILED(hr)) last = hr;
    }
    for (const GUID* const* o = p->ppServedClasses; o && *o; ++o) {
      hr = RegisterDefaultViewer(**o, *p->pClsid, p->dwViewerGroupNumber, p->dwViewerPriority);
      if (FAILED(hr)) last = hr;
    }
  }
  return last;
}

HRESULT UnregisterClassTable(const tagFactoryData* table, size_t count) {
  HRESULT last = S_OK;
  for (size_t i = 0; i < count; ++i) {
    const tagFactoryData* p = &table[i];
    if (!p->pClsid) continue;
    // Categories come off before the class, because they are stored below the class key and
    // UnregisterCoClass keeps a key with subkeys. Results here and for the viewers are ignored;
    // only those of UnregisterCoClass reach the caller.
    for (const CATID* const* c = p->ppCategories; c && *c; ++c) UnregisterClassCategory(*p->pClsid, **c);
    for (const GUID* const* o = p->ppServedClasses; o && *o; ++o) UnregisterDefaultViewer(**o, *p->pClsid);
    HRESULT hr = UnregisterCoClass(*p->pClsid, p->pszVIProgId, p->pszProgId);
    if (FAILED(hr)) last = hr;
  }
  return last;
}
