/*
 * Works out a server's resource library name and language from registry keys. StartServer opens
 * the base and alternative keys and passes them to ReadServerSettings, which also copes with
 * either being null.
 */
#include "qxdao/startup.h"

#include "ArvRegistry/ArvRegistry.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/datefmt.h"
#include "qx/registry.h"
#include "qxcont/records.h"

namespace qx::dao {

namespace {

// An empty value counts as missing, so the search moves on to the next source.
bool readResourceDll(IArvRegistry* key, std::u16string& name) {
  if (!key) return false;
  qx::WStringHolder text;
  if (key->GetString(u"DefaultResourceDll", text.get()) != S_OK) return false;
  name = text.text();
  return !name.empty();
}

}  // namespace

ServerSettings ReadServerSettings(IArvRegistry* baseKey, IArvRegistry* alternativeKey, const char16_t* fallbackName) {
  ServerSettings s;
  if (!baseKey) {
    s.textLocale = GetUserDefaultLCID();
    return s;
  }
  if (!readResourceDll(baseKey, s.resourceDll)) {
    if (!readResourceDll(alternativeKey, s.resourceDll)) s.resourceDll = fallbackName;
    // The result is ignored: a failed write does not change the settings returned.
    baseKey->SetString(u"DefaultResourceDll", s.resourceDll.c_str());
  }
  // A LangID of 1031 gives 1049 with languageRead true; an unreadable one gives 1049 with
  // languageRead false.
  s.language = 1049;
  qx::ComPtr<IArvRegistry> setup;
  DWORD lang = 0;
  if (SUCCEEDED(baseKey->OpenKey(u"Setup", KEY_READ, FALSE, setup.put())) && setup &&
      setup->GetDWORD(u"LangID", &lang) == S_OK) {
    s.languageRead = true;
    if (lang == 1033) s.language = 1033;
  }
  s.textLocale = s.language;
  return s;
}

ServerSettings StartServer(const char16_t* fallbackName) {
  qx::ComPtr<IArvRegistry> base;
  if (FAILED(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, base.put_void())))
    return ReadServerSettings(nullptr, nullptr, fallbackName);
  qx::ComPtr<IArvRegistry> alternative;
  // A failure here costs only the second place to look; the base key is still read.
  if (FAILED(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry,
                              alternative.put_void())) ||
      FAILED(alternative->OpenDefaultUser()))
    alternative.reset();
  return ReadServerSettings(base.get(), alternative.get(), fallbackName);
}

}  // namespace qx::dao
