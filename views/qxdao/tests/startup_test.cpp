// Start-up of a data access server: default resource library and language from the registry.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "ArvRegistry/ArvRegistry.h"
#include <filesystem>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qxcont/records.h"
#include "qx/datefmt.h"
#include "qxdao/startup.h"

namespace {

// One registry key with string and DWORD values and a "Setup" subkey.
class StartupKey final : public qx::ComObject<StartupKey, IArvRegistry> {
 public:
  // Public, so that a test can seed values and look at what was written back.
  std::map<std::u16string, std::u16string> strings;
  std::map<std::u16string, DWORD> dwords;
  // Null means that the key has no "Setup" subkey; OpenKey then answers "not found".
  qx::ComPtr<StartupKey> setup;

  HRESULT GetBinary(LPCWSTR, REGBINARY_tag*) override { return E_NOTIMPL; }
  // A missing value still yields an allocated empty string beside the error code, so the caller
  // has memory to free in both cases. The length counts the terminator: "Own.dll" gives 8.
  HRESULT GetString(LPCWSTR name, WSTRING_tag* text) override {
    auto it = strings.find(name);
    std::u16string v = it == strings.end() ? u"" : it->second;
    text->nLength = static_cast<DWORD>(v.size() + 1);
    text->pszText = static_cast<LPWSTR>(CoTaskMemAlloc((v.size() + 1) * sizeof(char16_t)));
    std::copy(v.c_str(), v.c_str() + v.size() + 1, text->pszText);
    return it == strings.end() ? HRESULT_FROM_WIN32(2) : S_OK;
  }
  // Unlike GetString, a missing value leaves the output untouched.
  HRESULT GetDWORD(LPCWSTR name, DWORD* value) override {
    auto it = dwords.find(name);
    if (it == dwords.end()) return HRESULT_FROM_WIN32(2);
    *value = it->second;
    return S_OK;
  }
  HRESULT SetBinary(LPCWSTR, const BYTE*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT SetString(LPCWSTR name, LPCWSTR text) override {
    strings[name] = text;
    return S_OK;
  }
  HRESULT SetDWORD(LPCWSTR name, DWORD v) override {
    dwords[name] = v;
    return S_OK;
  }
  HRESULT EnumSubkeys(IRegEnumSubkeys**) override { return E_NOTIMPL; }
  HRESULT EnumValues(IRegEnumValues**) override { return E_NOTIMPL; }
  HRESULT DeleteValue(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT DeleteKey(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT OpenKey(LPCWSTR name, DWORD, BOOL, IArvRegistry** key) override {
    *key = nullptr;
    // The access and BOOL arguments are ignored: a missing subkey is never created here, and the
    // name must match exactly.
    if (std::u16string_view(name) != u"Setup" || !setup) return HRESULT_FROM_WIN32(2);
    // The caller gets a reference of its own, while setup keeps the one held by this key.
    setup->AddRef();
    *key = setup.get();
    return S_OK;
  }
  // The choice of root succeeds without effect, so the seeded values are seen whichever root is
  // opened.
  HRESULT OpenLocalMachine() override { return S_OK; }
  HRESULT OpenCurrentUser() override { return S_OK; }
  HRESULT OpenDefaultUser() override { return S_OK; }
  HRESULT SetAccess(DWORD) override { return S_OK; }
};

// One state of the registry and the settings expected from it. An empty optional means that the
// value is absent, which differs from an empty string.
struct StartupCase {
  const char* name;
  std::optional<std::u16string> baseDll, alternativeDll;
  std::optional<DWORD> langId;
  std::u16string dll;
  LANGID language;
};

}  // namespace

TEST(ServerStartup, RegistryStates) {
  // The base key's name goes before the alternative's, and ZeltRsrc.dll is used when both lack
  // one. Languages 1033 and 1049 are taken as they are; 1031 and a missing value both end as 1049.
  const StartupCase cases[] = {
      {"base key", u"Own.dll", u"Alt.dll", 1033, u"Own.dll", 1033},
      {"alternative key", std::nullopt, u"Alt.dll", 1049, u"Alt.dll", 1049},
      {"neither", std::nullopt, std::nullopt, std::nullopt, u"ZeltRsrc.dll", 1049},
      {"other language", u"Own.dll", std::nullopt, 1031, u"Own.dll", 1049},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = qx::makeObject<StartupKey>();
    auto alt = qx::makeObject<StartupKey>();
    if (c.baseDll) base->strings[u"DefaultResourceDll"] = *c.baseDll;
    if (c.alternativeDll) alt->strings[u"DefaultResourceDll"] = *c.alternativeDll;
    // Without a language the whole subkey is absent, not just its value.
    if (c.langId) {
      base->setup = qx::makeObject<StartupKey>();
      base->setup->dwords[u"LangID"] = *c.langId;
    }
    qx::dao::ServerSettings s = qx::dao::ReadServerSettings(base.get(), alt.get());
    EXPECT_EQ(s.resourceDll, c.dll);
    EXPECT_EQ(s.language, c.language);
    EXPECT_EQ(s.textLocale, c.language);
    // Tells that a value was read, not that it was accepted: true for 1031 as well, although the
    // language becomes 1049.
    EXPECT_EQ(s.languageRead, c.langId.has_value());
    // If nothing had been written back, operator[] would insert an empty string and the comparison
    // would fail.
    EXPECT_EQ(base->strings[u"DefaultResourceDll"], c.dll);  // written back when not read there
    // Fails only if the alternative key has gained a name it did not start with; the write-back
    // belongs to the base key alone.
    EXPECT_FALSE(alt->strings.count(u"DefaultResourceDll") && !c.alternativeDll);
  }
}

TEST(ServerStartup, WithoutRegistryObjectTheUsersLocale) {
  qx::dao::ServerSettings s = qx::dao::ReadServerSettings(nullptr, nullptr);
  // Language 0 goes with no registry to ask; texts then follow the user's locale.
  EXPECT_EQ(s.language, 0);
  EXPECT_EQ(s.textLocale, GetUserDefaultLCID());
  EXPECT_TRUE(s.resourceDll.empty());
}

TEST(ServerStartup, ThroughTheInstalledRegistryObject) {
  ASSERT_EQ(qx::test::runRegsvr({"-s", std::filesystem::canonical(qx::test::componentPath("ArvRegistry")).string()}),
            0);
  qx::dao::ServerSettings s = qx::dao::StartServer();
  // Expects a registry that holds neither value yet, as in the "neither" row above.
  EXPECT_EQ(s.resourceDll, u"ZeltRsrc.dll");
  EXPECT_EQ(s.language, 1049);
  EXPECT_EQ(s.textLocale, 1049u);

  // The name was written back to the base key: the next start reads it there.
  qx::ComPtr<IArvRegistry> base;
  ASSERT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, base.put_void()), S_OK);
  qx::WStringHolder text;
  ASSERT_EQ(base->GetString(u"DefaultResourceDll", text.get()), S_OK);
  EXPECT_EQ(text.text(), u"ZeltRsrc.dll");
  // Both values now differ from the defaults, so the second start can only pass by reading them.
  ASSERT_EQ(base->SetString(u"DefaultResourceDll", u"Other.dll"), S_OK);
  qx::ComPtr<IArvRegistry> setup;
  ASSERT_EQ(base->OpenKey(u"Setup", KEY_ALL_ACCESS, TRUE, setup.put()), S_OK);
  ASSERT_EQ(setup->SetDWORD(u"LangID", 1033), S_OK);
  s = qx::dao::StartServer();
  EXPECT_EQ(s.resourceDll, u"Other.dll");
  EXPECT_EQ(s.language, 1033);
}
