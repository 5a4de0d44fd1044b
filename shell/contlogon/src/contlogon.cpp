// Connecting to a computer's container server and the container-name rules.
#include "qxcontlogon/contlogon.h"

#include <algorithm>
#include <iterator>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcontsrv/contremote.h"
#include "qxfw/registry.h"

namespace qx::shell::logon {

namespace {

constexpr size_t kMaxContainerName = 64;
constexpr size_t kMaxDatabaseNameBytes = 63;
// The remoting settings of the installation (HKLM); "LocalServer" (DWORD, not 0) names the
// container server program for this computer's containers.
constexpr const char16_t* kRemotingKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting";

std::u16string Text(UINT id) { return std::u16string(TResLoader().w(id).view()); }

bool IsBlank(char16_t c) { return c == u' '; }

// The replacement of a character the names may not hold, or the character itself.
char16_t Replacement(char16_t c) {
  switch (c) {
    case 7: case 8: case 11: case 12: case 13: return 0;
    case 9: case 10: return u' ';
    case u'<': return u'[';
    case u'>': return u']';
    case u'|': return u'!';
    case u'\\': case u'/': case u':': case u'?': case u'\'': case u'*': case u'.': case u',': case u';':
    case u'"': case u'~': case u'@': case u'#': case u'$': case u'^': case u'&': case u'\u2116':
      return u' ';
    default: return c;
  }
}

bool CanBeginName(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || (c >= u'\u0410' && c <= u'\u044F') ||
         c == u'\u0401' || c == u'\u0451';
}

bool IsReservedName(const std::u16string& name) {
  static const char16_t* const reserved[] = {u"Config", u"Create", u"Properties", u"Structure",
                                             u"master", u"msdb",   u"tempdb",     u"model"};
  return std::any_of(std::begin(reserved), std::end(reserved),
                     [&](const char16_t* r) { return qx::equalNoCase(name, r); });
}

// The class object of the embedded server: each instance is a new in-process container manager.
class EmbeddedServerFactory final : public qx::ComObject<EmbeddedServerFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

bool LocalServerNamed() {
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, kRemotingKey, KEY_READ, false);
  DWORD value = 0;
  return key.IsOpen() && key.GetDword(u"LocalServer", value) && value != 0;
}

void RegisterEmbeddedContainerServer() {
  static DWORD cookie = 0;
  if (cookie) return;
  // The settings send this computer's containers to the container server program.
  if (LocalServerNamed()) return;
  // A class object of this process already serves the class (a test's server, for one).
  qx::ComPtr<IClassFactory> existing;
  if (SUCCEEDED(CoGetClassObject(CLSID_ContainerServer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                 existing.put_void())) &&
      existing)
    return;
  // Registered for this process only: other processes reach containers through the container
  // server program, never through another program's embedded server.
  auto factory = qx::makeObject<EmbeddedServerFactory>();
  CoRegisterClassObject(CLSID_ContainerServer, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

bool CorrectContainerName(std::u16string& name) {
  if (name.empty()) return false;
  bool valid = true;
  for (char16_t& c : name) {
    const char16_t r = Replacement(c);
    if (r != c) {
      valid = false;
      c = r;
    }
  }
  // A code 0 ends the text that is shown.
  const size_t end = name.find(u'\0');
  if (end != std::u16string::npos) name.resize(end);
  size_t first = 0, last = name.size();
  while (first < last && IsBlank(name[first])) ++first;
  while (last > first && IsBlank(name[last - 1])) --last;
  name = name.substr(first, last - first);
  if (name.empty()) return false;
  size_t lead = 0;
  while (lead < name.size() && !CanBeginName(name[lead])) ++lead;
  if (lead > 0) {
    name.erase(0, lead);
    valid = false;
  }
  return valid && !name.empty();
}

std::u16string CheckContainerName(std::u16string& name) {
  if (!CorrectContainerName(name)) return Text(1121);
  // The name is also the container database's, which takes at most 63 bytes of UTF-8.
  if (name.size() > kMaxContainerName || qx::toUtf8(name).size() > kMaxDatabaseNameBytes) return Text(1123);
  if (IsReservedName(name)) return Text(1124);
  return {};
}

bool IsValidContainerName(const std::u16string& name) {
  std::u16string copy = name;
  return CheckContainerName(copy).empty() && copy == name;
}

HRESULT CreateRemoteContainerManager(const std::u16string& computer, IContainerManager** ppManager) {
  if (!ppManager) return E_POINTER;
  *ppManager = nullptr;
  COSERVERINFO info{};
  std::u16string name = computer;
  info.pwszName = name.data();
  MULTI_QI qi{&IID_IContainerManager, nullptr, S_OK};
  // The manager's interfaces cross to another process or computer through these proxies.
  if (!computer.empty() || LocalServerNamed()) qx::remote::registerContainerRemoting();
  // This computer: the class object of this process (the embedded server) or, when the
  // settings name it, the container server program; a named computer: its container server.
  const DWORD context = computer.empty() ? CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER : CLSCTX_REMOTE_SERVER;
  const HRESULT hr = CoCreateInstanceEx(CLSID_ContainerServer, nullptr, context, computer.empty() ? nullptr : &info,
                                        1, &qi);
  if (FAILED(hr)) return hr;
  if (FAILED(qi.hr) || !qi.pItf) return FAILED(qi.hr) ? qi.hr : E_NOINTERFACE;
  *ppManager = static_cast<IContainerManager*>(qi.pItf);
  return hr;
}

}  // namespace qx::shell::logon
