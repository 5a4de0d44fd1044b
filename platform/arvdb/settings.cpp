// Where a database name leads: the Database settings of the installation pick the engine
// (Backend "sqlite", the default, or "postgresql") and the server (Host, Port, User, and an
// optional CredentialName whose secret comes from the account's own store); SQLite
// databases live in the container folder (value Dir of the Container key).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "engines.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace qx::arvdb {

namespace {

constexpr const char16_t* kBaseKey = u"SOFTWARE\\Kelvora\\QX-Standard";

// A text or number value of HKEY_LOCAL_MACHINE\<base>\<key>; empty when absent.
std::string readSetting(const char16_t* key, const char16_t* name) {
  std::u16string path = std::u16string(kBaseKey) + u"\\" + key;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  DWORD type = 0, cb = 0;
  std::string out;
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && cb > 0) {
    std::vector<BYTE> b(cb + 2, 0);
    if (RegQueryValueExW(k, name, nullptr, &type, b.data(), &cb) == ERROR_SUCCESS) {
      if (type == REG_DWORD && cb >= 4) {
        out = std::to_string(static_cast<DWORD>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24));
      } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::u16string s;
        for (DWORD i = 0; i + 1 < cb; i += 2) s.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
        while (!s.empty() && s.back() == 0) s.pop_back();
        out = qx::toUtf8(s);
      }
    }
  }
  RegCloseKey(k);
  return out;
}

// The secret of a credential from the account's own store: the file
// $XDG_CONFIG_HOME/qx/credentials/<name> (else ~/.config/qx/...), owned by this account and
// readable by it alone; its first line is the secret.
bool readCredential(const std::string& name, std::string& secret, Error& err) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    err.set(E_INVALIDARG, "not a valid credential name");
    return false;
  }
  std::filesystem::path dir;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    dir = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    dir = std::filesystem::path(h) / ".config";
  std::filesystem::path file = dir / "qx" / "credentials" / name;
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    err.set(E_ACCESSDENIED, "the credential \"" + name + "\" is not in the account's store");
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    err.set(E_ACCESSDENIED, "the credential \"" + name + "\" must be a file readable by its owner alone");
    return false;
  }
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 4096) text.append(buf, static_cast<size_t>(n));
  close(fd);
  secret = text.substr(0, text.find_first_of("\r\n"));
  return true;
}

}  // namespace

bool resolveTarget(std::string_view database, Target& t, Engine*& engine, bool& postgres, Error& err) {
  t = Target{};
  t.master = qx::compareNoCaseUtf8(database, "master") == 0;
  if (!t.master && !validDatabaseName(database)) {
    err.set(E_INVALIDARG, "not a valid database name");
    return false;
  }
  t.database = std::string(database);
  t.folder = readSetting(u"Container", u"Dir");
  if (t.folder.empty()) t.folder = (qx::dataDir() / "containers").string();
  std::string backend = qx::toUpperUtf8(readSetting(u"Database", u"Backend"));
  if (backend.empty() || backend == "SQLITE") {
    postgres = false;
    engine = &sqliteEngine();
    return true;
  }
  if (backend != "POSTGRESQL") {
    err.set(E_INVALIDARG, "unknown database backend \"" + backend + "\"");
    return false;
  }
  postgres = true;
  t.host = readSetting(u"Database", u"Host");
  t.port = readSetting(u"Database", u"Port");
  t.user = readSetting(u"Database", u"User");
  std::string credential = readSetting(u"Database", u"CredentialName");
  if (!credential.empty() && !readCredential(credential, t.password, err)) return false;
  engine = postgresEngine(err);
  return engine != nullptr;
}

Engine* postgresEngine(Error& err) {
  static std::mutex m;  // guards the loading below
  static Engine* engine = nullptr;
  static std::string failure;
  std::lock_guard l(m);
  if (engine) return engine;
  if (failure.empty()) {
    // Beside this library, by absolute path.
    Dl_info info{};
    std::filesystem::path lib;
    if (dladdr(reinterpret_cast<void*>(&postgresEngine), &info) && info.dli_fname)
      lib = std::filesystem::path(info.dli_fname).parent_path();
    if (lib.empty() || lib.filename() != "qx") lib = qx::installDir() / "lib" / "qx";
    lib /= "ArvDatabasePg.so";
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = dlerror();
      failure = std::string("the PostgreSQL backend cannot be loaded: ") + (why ? why : lib.string());
    } else if (auto fn = reinterpret_cast<PgEngineFn>(dlsym(h, "qxArvPgBackend"))) {
      engine = fn();
    } else {
      failure = "the PostgreSQL backend library has no entry point";
    }
  }
  if (!engine) err.set(ARVDB_E_NOLIBRARY, failure);
  return engine;
}

}  // namespace qx::arvdb
