/*
 * Answers what a module asks of the shell: other modules by name, its own settings text, its
 * removal from the module list and the user's identity. Requests about modules go through a weak
 * pointer to the shell, locked for the length of the call, so they end in S_FALSE once the shell
 * is gone. The settings fetch reads the configuration file afresh but shares one decoded MODULES
 * section with the main form, through a mutex-guarded store that is matched on the whole text of
 * the file.
 */
#include "hostmain.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "config.h"
#include "errors.h"
#include "moduleslist.h"
#include "qx/com.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace qx::shell {

std::u16string currentUserName() {
  const uid_t uid = ::geteuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the account has no entry and reports that by a null found, so
  // both are tested. User id 1000 without an entry gives "1000".
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && found->pw_name[0])
    return qx::toUtf16(found->pw_name);
  return qx::toUtf16(std::to_string(uid));
}

namespace {

struct KeptSection {
  std::mutex mutex;  // guards the two below
  std::string text;
  qx::ComPtr<ITextDecoder> modules;
};
// Never destroyed: a decoder released by a static destructor could outlive its library.
KeptSection& keptSection() {
  static auto* k = new KeptSection;
  return *k;
}

}  // namespace

void KeepModulesSection(const std::string& text, ITextDecoder* modules) {
  KeptSection& k = keptSection();
  std::lock_guard lock(k.mutex);
  k.text = text;
  k.modules = qx::ComPtr<ITextDecoder>(modules);
}

qx::ComPtr<ITextDecoder> KeptModulesSection(const std::string& text) {
  KeptSection& k = keptSection();
  std::lock_guard lock(k.mutex);
  // The whole text is compared, so a single changed byte anywhere in the file, even outside
  // MODULES, causes a new decode.
  if (!k.modules || k.text != text) return nullptr;
  return k.modules;
}

}  // namespace qx::shell

UserHostMain::UserHostMain(std::string moduleName, std::string className, std::string configPath,
                           std::weak_ptr<THostSite> site)
    : TUnknownT(nullptr),
      m_name(std::move(moduleName)),
      m_class(std::move(className)),
      m_configPath(std::move(configPath)),
      m_site(std::move(site)) {}

void UserHostMain::FinalRelease() {
  m_section.reset();
  TUnknownT::FinalRelease();
}

HRESULT UserHostMain::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUserModuleInteraction) return ReturnInterface(static_cast<IUserModuleInteraction*>(this), ppv);
  if (riid == IID_IUserLogin) return ReturnInterface(static_cast<IUserLogin*>(this), ppv);
  if (riid == IID_ISupportErrorInfo) return ReturnInterface(static_cast<ISupportErrorInfo*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserHostMain::GetModuleInterface(LPCWSTR pszModuleName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (!pszModuleName) return E_INVALIDARG;
  std::shared_ptr<THostSite> site = m_site.lock();
  TListsModules* list = site ? site->Modules() : nullptr;
  if (IUserModule* module = list ? list->FindModule(qx::toUtf8(pszModuleName)) : nullptr) {
    const HRESULT hr = module->QueryInterface(riid, ppv);
    // A success code other than S_OK is shown as E_NOINTERFACE, but the module gets the code
    // unchanged.
    if (hr != S_OK) ShowSystemError(nullptr, static_cast<DWORD>(FAILED(hr) ? hr : E_NOINTERFACE));
    return hr;
  }
  HRESULT hr = S_FALSE;
  // Not in the list, so it is created now if the configuration has it. When it was created, hr
  // carries its QueryInterface answer; otherwise S_FALSE tells the module that there is none.
  if (!site || !site->LoadModuleOnDemand(pszModuleName, riid, ppv, &hr)) return S_FALSE;
  return hr;
}

// Past the null check the answer is S_OK on every path: failures are shown in a box here, and
// pData stays as the caller passed it when the DATA fetch is not reached.
HRESULT UserHostMain::GetModuleData(WSTRING_tag* pData) {
  if (!pData) return E_POINTER;
  // The file is read at every call; its MODULES section is decoded again only when its text
  // changed since the last decode (the main form's or another module's).
  std::string text;
  qx::ComPtr<ITextDecoder> modules;
  HRESULT hr = S_OK;
  {
    qx::ComPtr<ITextDecoder> file;
    hr = CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, file.put_void());
    if (FAILED(hr) || !file) {
      ShowSystemError(nullptr, FAILED(hr) ? static_cast<DWORD>(hr) : GetLastError());
      return S_OK;
    }
    if (!ReadConfigText(m_configPath, text)) {
      ShowSystemError(nullptr, GetLastError());
      return S_OK;
    }
    modules = qx::shell::KeptModulesSection(text);
    if (!modules) {
      hr = file->SetText(qx::toUtf16(text).c_str());
      if (FAILED(hr)) {
        ShowSystemError(nullptr, static_cast<DWORD>(hr));
        return S_OK;
      }
      hr = file->GetSubHeader(u"MODULES", modules.put());
      if (FAILED(hr)) ShowSystemError(nullptr, static_cast<DWORD>(hr));
      // A missing MODULES section is no failure code, so it passes without a box, and nothing is
      // stored for this text.
      if (hr != S_OK || !modules) return S_OK;
      qx::shell::KeepModulesSection(text, modules.get());
    }
  }  // the whole-file decoder is not needed further
  qx::ComPtr<ITextDecoder> section;
  hr = modules->GetSubHeader(qx::toUtf16(m_name).c_str(), section.put());
  modules.reset();
  if (FAILED(hr)) ShowSystemError(nullptr, static_cast<DWORD>(hr));
  if (hr != S_OK || !section) return S_OK;
  // Replaced only once the new section is in hand; a fetch that ended earlier leaves the previous
  // one in place.
  m_section = section;
  hr = m_section->GetSubHeaderText(u"DATA", pData);
  if (FAILED(hr)) ShowSystemError(nullptr, static_cast<DWORD>(hr));
  return S_OK;
}

HRESULT UserHostMain::SetModuleData(LPCWSTR) { return S_OK; }

HRESULT UserHostMain::UnloadModule() {
  std::shared_ptr<THostSite> site = m_site.lock();
  TListsModules* list = site ? site->Modules() : nullptr;
  // S_FALSE covers both a list that is gone and a name that is not in it.
  return list && list->DeleteModule(m_name) ? S_OK : S_FALSE;
}

HRESULT UserHostMain::GetUserName(WSTRING_tag* pName) {
  if (!pName) return E_POINTER;
  return qx::allocWString(qx::shell::currentUserName(), pName);
}

HRESULT UserHostMain::GetUserGroup(LONG* pGroup) {
  if (!pGroup) return E_POINTER;
  *pGroup = 1;
  return S_OK;
}

HRESULT UserHostMain::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IUserModuleInteraction ? S_OK : S_FALSE;
}
