// qxregsvr [-u] [-s] LIB... : registers (or with -u unregisters) component libraries by calling
// their DllRegisterServer / DllUnregisterServer. Relative paths are taken from the current folder.
// A library that exports none of the entry points of a component library (a plain shared library
// lying beside the components) is skipped with a note and is no failure; a component that lacks
// the entry point asked for is one.
// qxregsvr -l : lists the registered classes, one line each:
//   {CLSID} <ProgID or -> <library path> <description>
// qxregsvr -i FILE... : imports settings files in the registry editor's text form; only keys of
// the product (SOFTWARE\Kelvora\QX-Standard of the machine or of the user) are taken, and a file
// with any other key, or a malformed one, changes nothing.
// Registration goes into the registry of the current QX_HOME.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: qxregsvr [-u] [-s] LIBRARY...   register (-u: unregister) component libraries\n"
               "       qxregsvr -l                     list the registered classes\n"
               "       qxregsvr -i FILE...             import settings (keys of the product only)\n");
}

std::u16string readDefault(HKEY parent, const std::u16string& sub) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, &k) != static_cast<LSTATUS>(ERROR_SUCCESS)) return {};
  std::u16string out;
  DWORD type = 0, cb = 0;
  if (RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &cb) == static_cast<LSTATUS>(ERROR_SUCCESS) &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && cb >= 2) {
    std::vector<BYTE> buf(cb);
    if (RegQueryValueExW(k, nullptr, nullptr, &type, buf.data(), &cb) == static_cast<LSTATUS>(ERROR_SUCCESS)) {
      for (DWORD i = 0; i + 1 < cb; i += 2) out.push_back(static_cast<char16_t>(buf[i] | buf[i + 1] << 8));
      while (!out.empty() && out.back() == u'\0') out.pop_back();
    }
  }
  RegCloseKey(k);
  return out;
}

bool hasKey(HKEY parent, const std::u16string& sub) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, &k) != static_cast<LSTATUS>(ERROR_SUCCESS)) return false;
  RegCloseKey(k);
  return true;
}

int listClasses() {
  HKEY clsidKey = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsidKey) != static_cast<LSTATUS>(ERROR_SUCCESS))
    return 0;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256;
    LSTATUS s = RegEnumKeyExW(clsidKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (s == static_cast<LSTATUS>(ERROR_MORE_DATA)) continue;
    if (s != static_cast<LSTATUS>(ERROR_SUCCESS)) break;
    std::u16string clsid(name, cch);
    GUID g;
    if (!qx::guidFromString(clsid, &g)) continue;
    const std::u16string base = u"CLSID\\" + clsid;
    if (!hasKey(HKEY_CLASSES_ROOT, base + u"\\InProcServer32")) continue;
    std::u16string progId = readDefault(HKEY_CLASSES_ROOT, base + u"\\ProgID");
    std::u16string path = readDefault(HKEY_CLASSES_ROOT, base + u"\\InProcServer32");
    std::u16string desc = readDefault(HKEY_CLASSES_ROOT, base);
    std::printf("%s %s %s %s\n", qx::guidToStringUtf8(g).c_str(), progId.empty() ? "-" : qx::toUtf8(progId).c_str(),
                path.empty() ? "-" : qx::toUtf8(path).c_str(), qx::toUtf8(desc).c_str());
  }
  RegCloseKey(clsidKey);
  return 0;
}

// ": " and the description of the error object a failed entry point left, or nothing.
std::string errorDescription() {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  BSTR desc = nullptr;
  std::string out;
  if (SUCCEEDED(info->GetDescription(&desc)) && desc && *desc) out = ": " + qx::toUtf8(desc);
  SysFreeString(desc);
  return out;
}

// The symbol name as the library at handle h defines it itself, or null. dlsym alone also finds
// the libraries it depends on: a plain library linked against a component would seem to export
// the component's entry points, and calling them would (un)register the other library.
void* ownSymbol(void* h, const char* name) {
  void* sym = dlsym(h, name);
  if (!sym) return nullptr;
  link_map* lib = nullptr;
  link_map* owner = nullptr;
  Dl_info info;
  if (dlinfo(h, RTLD_DI_LINKMAP, &lib) != 0 ||
      !dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != lib)
    return nullptr;
  return sym;
}

// Whether the library defines any entry point of a component library.
bool isComponentLibrary(void* h) {
  for (const char* entry : {"DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
    if (ownSymbol(h, entry)) return true;
  return false;
}

bool registerOne(const std::string& arg, bool unregister, bool silent) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(arg, ec);
  if (!ec) p = p.lexically_normal();
  HRESULT hr = S_OK;
  std::string error;
  void* h = qx::loadComponentLibrary(p.string(), &hr, &error);
  if (!h) {
    std::fprintf(stderr, "qxregsvr: cannot load %s: %s (0x%08X)\n", arg.c_str(), error.c_str(),
                 static_cast<unsigned>(hr));
    return false;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<LPFNREGISTERSERVER>(ownSymbol(h, entry));
  if (!fn && !isComponentLibrary(h)) {
    std::printf("qxregsvr: %s is not a component library; skipped\n", p.c_str());
    std::fflush(stdout);  // in order with the failures on stderr when both go to one file
    return true;
  }
  if (!fn) {
    std::fprintf(stderr, "qxregsvr: %s does not export %s (0x%08X)\n", p.c_str(), entry,
                 static_cast<unsigned>(CO_E_ERRORINDLL));
    return false;
  }
  SetErrorInfo(0, nullptr);
  // One transaction for the library's keys: a registration writes thousands of them.
  qx::beginRegistryBatch();
  hr = fn();
  LSTATUS written = qx::endRegistryBatch(SUCCEEDED(hr));
  if (SUCCEEDED(hr) && written != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(written);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxregsvr: %s in %s failed: 0x%08X%s\n", entry, p.c_str(), static_cast<unsigned>(hr),
                 errorDescription().c_str());
    return false;
  }
  if (!silent) std::printf("qxregsvr: %s in %s succeeded\n", entry, p.c_str());
  return true;
}

}  // namespace

// Imports one settings file into the product's keys; false, with the reason, when nothing was taken.
bool importSettings(const std::string& file) {
  static const char16_t* const kAllowed[] = {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard",
                                             u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvora\\QX-Standard"};
  int line = 0;
  const LSTATUS s = qx::importRegFile(file.c_str(), kAllowed, std::size(kAllowed), &line);
  if (s == ERROR_SUCCESS) return true;
  if (s == ERROR_BADDB)
    std::fprintf(stderr, "qxregsvr: %s: malformed at line %d; nothing imported\n", file.c_str(), line);
  else if (s == ERROR_ACCESS_DENIED)
    std::fprintf(stderr,
                 "qxregsvr: %s: a key outside the product's settings, or the deletion of the product's key "
                 "(line %d); nothing imported\n",
                 file.c_str(), line);
  else if (s == ERROR_FILE_TOO_LARGE && line > 0)
    std::fprintf(stderr, "qxregsvr: %s: the value at line %d holds more than %zu bytes; nothing imported\n",
                 file.c_str(), line, qx::kMaxRegValueBytes);
  else if (s == ERROR_FILE_TOO_LARGE)
    std::fprintf(stderr, "qxregsvr: %s: larger than %zu bytes; nothing imported\n", file.c_str(),
                 qx::kMaxRegFileBytes);
  else if (s == ERROR_FILE_NOT_FOUND)
    std::fprintf(stderr, "qxregsvr: %s: no such file\n", file.c_str());
  else
    std::fprintf(stderr, "qxregsvr: %s: cannot be imported (error %ld)\n", file.c_str(), static_cast<long>(s));
  return false;
}

int main(int argc, char** argv) {
  bool unregister = false, silent = false, list = false, import = false;
  std::vector<std::string> libs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-u") unregister = true;
    else if (a == "-s") silent = true;
    else if (a == "-l") list = true;
    else if (a == "-i") import = true;
    else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "qxregsvr: unknown option %s\n", a.c_str());
      usage();
      return 2;
    } else {
      libs.push_back(a);
    }
  }
  if (import) {
    if (libs.empty() || unregister || list) {
      usage();
      return 2;
    }
    bool ok = true;
    for (const auto& file : libs) ok = importSettings(file) && ok;
    return ok ? 0 : 1;
  }
  if (list) {
    if (!libs.empty() || unregister) {
      usage();
      return 2;
    }
    return listClasses();
  }
  if (libs.empty()) {
    usage();
    return 2;
  }
  bool ok = true;
  for (const auto& lib : libs) ok = registerOne(lib, unregister, silent) && ok;
  return ok ? 0 : 1;
}
