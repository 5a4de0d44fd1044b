// Migrated database templates of the tests (see qx/dbtemplate.h).
#include "qx/dbtemplate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace qx::test {

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Kelvora\\QX-Standard";

// A text value of HKEY_LOCAL_MACHINE\<settings>\<key>, as the database layer reads it; empty
// when absent.
std::string readSetting(const char16_t* key, const char16_t* name) {
  const std::u16string path = std::u16string(kSettingsKey) + u"\\" + key;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  DWORD type = 0, cb = 0;
  std::string out;
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && cb > 0 &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::vector<BYTE> b(cb + 2, 0);
    if (RegQueryValueExW(k, name, nullptr, &type, b.data(), &cb) == ERROR_SUCCESS) {
      std::u16string s;
      for (DWORD i = 0; i + 1 < cb; i += 2) s.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
      while (!s.empty() && s.back() == 0) s.pop_back();
      out = qx::toUtf8(s);
    }
  }
  RegCloseKey(k);
  return out;
}

std::string tplErrorText(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = std::string(what) + ": " + code;
  qx::ComPtr<IErrorInfo> ei;
  if (GetErrorInfo(0, ei.put()) == S_OK && ei) {
    BSTR d = nullptr;
    ei->GetDescription(&d);
    if (d) text += " " + qx::toUtf8(std::u16string_view(d));
    SysFreeString(d);
    SetErrorInfo(0, ei.get());
  }
  return text;
}

HRESULT tplFail(std::string* why, const char* what, HRESULT hr) {
  if (why) *why = tplErrorText(what, hr);
  return hr;
}

// The template's key: the script's text, the backend and the layer's libraries (their sizes and
// times), as a hash.
std::string templateKey(const fs::path& script, bool postgres) {
  std::ifstream in(script, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  all += postgres ? "\npostgresql" : "\nsqlite";
  for (const char* lib : {"ArvDatabase", "ArvDatabasePg"}) {
    std::error_code ec;
    const fs::path p = componentPath(lib);
    const auto size = fs::file_size(p, ec);
    const auto time = fs::last_write_time(p, ec);
    all += '|' + std::to_string(ec ? 0 : size) + ':' + std::to_string(ec ? 0 : time.time_since_epoch().count());
  }
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : all) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Creates `name` and runs the script on it; every connection of it is closed on return.
HRESULT migrateFresh(IARVDatabase* db, const std::u16string& name, const fs::path& script, std::string* why) {
  HRESULT hr = db->CreateDatabase(name.c_str(), u"USER \"sa\"\nPASSWORD \"x\"\nPAGESIZE 8192");
  if (FAILED(hr)) return tplFail(why, "CreateDatabase", hr);
  qx::ComPtr<IARVConnection> conn;
  hr = db->Connect(name.c_str(), u"ARVUSER", u"role", u"secret", 1, conn.put());
  if (FAILED(hr)) return tplFail(why, "Connect", hr);
  qx::ComPtr<IARVSQLScriptor> s;
  hr = conn->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void());
  if (FAILED(hr)) return tplFail(why, "StartTransactionEx", hr);
  hr = s->ExecuteScriptFile(qx::toUtf16(script.string()).c_str());
  if (FAILED(hr)) return tplFail(why, ("schema script " + script.filename().string()).c_str(), hr);
  return S_OK;
}

// Holds an exclusive lock on a file while it lives.
class FileLock {
 public:
  explicit FileLock(const fs::path& p) : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Copies from to `to`, which must not exist: written under a temporary name and linked into
// place, so no one ever sees half a file and an existing file is never replaced.
bool copyNew(const fs::path& from, const fs::path& to, std::error_code& ec) {
  const fs::path tmp = to.string() + ".tmp" + std::to_string(getpid());
  fs::remove(tmp, ec);
  if (!fs::copy_file(from, tmp, ec)) return false;
  const bool linked = ::link(tmp.c_str(), to.c_str()) == 0;
  if (!linked) ec = std::error_code(errno, std::generic_category());
  std::error_code ignored;
  fs::remove(tmp, ignored);
  return linked;
}

HRESULT sqliteDatabase(IARVDatabase* db, const std::u16string& name, const fs::path& script, std::string* why) {
  fs::path folder = readSetting(u"Container", u"Dir");
  if (folder.empty()) folder = qx::dataDir() / "containers";
  const fs::path file = folder / (qx::toUtf8(name) + ".db");
  const fs::path cache = programPath("qxregsvr").parent_path() / ".dbcache";
  const fs::path tpl = cache / (templateKey(script, false) + ".db");
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (!fs::exists(tpl, ec)) {
    FileLock lock(tpl.string() + ".lock");
    if (!fs::exists(tpl, ec)) {
      // This test makes the template: it migrates its own database, which is then at rest
      // (every connection closed, the log folded into the file), and keeps a copy.
      HRESULT hr = migrateFresh(db, name, script, why);
      if (FAILED(hr)) return hr;
      if (!fs::exists(file.string() + "-wal", ec)) copyNew(file, tpl, ec);
      return S_OK;
    }
  }
  if (fs::exists(file, ec)) {
    if (why) *why = "database \"" + qx::toUtf8(name) + "\" already exists";
    return ARVDB_E_STATEMENT;
  }
  fs::create_directories(folder, ec);
  if (!copyNew(tpl, file, ec)) {
    if (why) *why = "cannot copy the template " + tpl.string() + ": " + ec.message();
    return E_FAIL;
  }
  return S_OK;
}

// Runs a statement on the server's own database (outside any transaction).
HRESULT execMaster(IARVConnection* master, const std::string& sql, std::string* why) {
  qx::ComPtr<IARVTransaction> t;
  HRESULT hr = master->StartTransaction(t.put());
  if (FAILED(hr)) return tplFail(why, "StartTransaction", hr);
  qx::ComPtr<IARVDataSet> ds;
  hr = t->NewQuery(qx::toUtf16(sql).c_str(), ds.put());
  if (SUCCEEDED(hr)) hr = ds->Execute();
  if (FAILED(hr)) return tplFail(why, sql.c_str(), hr);
  return S_OK;
}

// The same, again while the server answers that another session is in the database: one that
// has just been closed may still be ending (the server itself waits a few seconds each time).
HRESULT execMasterRetrying(IARVConnection* master, const std::string& sql, std::string* why) {
  std::string text;
  HRESULT hr = S_OK;
  for (int attempt = 0; attempt < 5; ++attempt) {
    hr = execMaster(master, sql, &text);
    if (SUCCEEDED(hr) || text.find("is being accessed by other users") == std::string::npos) break;
  }
  if (FAILED(hr) && why) *why = text;
  return hr;
}

// CREATE DATABASE name TEMPLATE tpl. A plain file copy of the template costs the server about a
// third of the default (which writes every block of the copy into the log); servers before 15
// know only the copy.
HRESULT copyTemplate(IARVConnection* master, const std::string& name, const std::string& tpl, std::string& text) {
  const std::string create = "CREATE DATABASE \"" + name + "\" TEMPLATE \"" + tpl + "\"";
  HRESULT hr = execMasterRetrying(master, create + " STRATEGY FILE_COPY", &text);
  if (FAILED(hr) && text.find("strategy") != std::string::npos) hr = execMasterRetrying(master, create, &text);
  return hr;
}

HRESULT postgresDatabase(IARVDatabase* db, const std::u16string& name, const fs::path& script, std::string* why) {
  const std::string key = templateKey(script, true);
  const std::string tpl = "qxtpl_" + key;
  qx::ComPtr<IARVConnection> master;
  HRESULT hr = db->Connect(u"master", u"", u"", u"", 0, master.put());
  if (FAILED(hr)) return tplFail(why, "Connect master", hr);
  // Mostly the template is there: tried first, without asking.
  std::string text;
  hr = copyTemplate(master.get(), qx::toUtf8(name), tpl, text);
  if (SUCCEEDED(hr) || text.find("does not exist") == std::string::npos) {
    if (FAILED(hr) && why) *why = text;
    return hr;
  }
  qx::ComPtr<IARVServerAdmin> admin;
  hr = master->QueryInterface(IID_IARVServerAdmin, admin.put_void());
  if (FAILED(hr)) return tplFail(why, "IARVServerAdmin", hr);
  // One maker at a time; the others wait on the lock and then find the template.
  const std::string lockId = std::to_string(static_cast<long long>(std::stoull(key, nullptr, 16) >> 1));
  hr = execMaster(master.get(), "SELECT pg_advisory_lock(" + lockId + ")", why);
  if (FAILED(hr)) return hr;
  const std::u16string tpl16 = qx::toUtf16(tpl);
  BOOL exists = FALSE;
  hr = admin->DatabaseExists(tpl16.c_str(), &exists);
  if (FAILED(hr)) tplFail(why, "DatabaseExists", hr);
  if (SUCCEEDED(hr) && !exists) {
    // Migrated under a name of its own and renamed when complete: a template is never half made.
    const std::u16string work = qx::toUtf16(tpl + "_" + std::to_string(getpid()));
    hr = migrateFresh(db, work, script, why);
    if (SUCCEEDED(hr))
      hr = execMasterRetrying(master.get(), "ALTER DATABASE \"" + qx::toUtf8(work) + "\" RENAME TO \"" + tpl + "\"",
                              why);
    if (FAILED(hr)) admin->DropDatabase(work.c_str());
  }
  std::string ignored;
  execMaster(master.get(), "SELECT pg_advisory_unlock(" + lockId + ")", &ignored);
  if (FAILED(hr)) return hr;
  hr = copyTemplate(master.get(), qx::toUtf8(name), tpl, text);
  if (FAILED(hr) && why) *why = text;
  return hr;
}

// The layer with CreateDatabase from the template (serveMigratedDatabases).
class TemplateDatabase final : public qx::ComObject<TemplateDatabase, IARVDatabase> {
 public:
  TemplateDatabase(qx::ComPtr<IARVDatabase> real, std::string script) : real_(std::move(real)), script_(std::move(script)) {}
  STDMETHODIMP Connect(LPCWSTR db, LPCWSTR user, LPCWSTR role, LPCWSTR password, LONG flags,
                       IARVConnection** pp) override {
    return real_->Connect(db, user, role, password, flags, pp);
  }
  STDMETHODIMP CreateDatabase(LPCWSTR pathBase, LPCWSTR header) override {
    if (!pathBase) return E_POINTER;
    const std::u16string name(pathBase);
    // A name with a folder goes to the layer as it is (it checks the folder).
    if (name.find_first_of(u"/\\") != std::u16string::npos) return real_->CreateDatabase(pathBase, header);
    return createMigratedDatabase(real_.get(), name, script_);
  }

 private:
  qx::ComPtr<IARVDatabase> real_;
  std::string script_;
};

class TemplateDatabaseFactory final : public qx::ComObject<TemplateDatabaseFactory, IClassFactory> {
 public:
  TemplateDatabaseFactory(qx::ComPtr<IClassFactory> real, std::string script)
      : real_(std::move(real)), script_(std::move(script)) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    qx::ComPtr<IARVDatabase> real;
    HRESULT hr = real_->CreateInstance(nullptr, IID_IARVDatabase, real.put_void());
    if (FAILED(hr)) return hr;
    auto db = qx::makeObject<TemplateDatabase>(std::move(real), script_);
    return db->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override { return real_->LockServer(lock); }

 private:
  qx::ComPtr<IClassFactory> real_;
  std::string script_;
};

}  // namespace

DWORD serveMigratedDatabases(const std::string& script) {
  qx::ComPtr<IClassFactory> real;
  if (FAILED(CoGetClassObject(CLSID_ARVDatabase, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, real.put_void())))
    return 0;
  auto factory = qx::makeObject<TemplateDatabaseFactory>(std::move(real), script);
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_ARVDatabase, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
    return 0;
  return cookie;
}

HRESULT createMigratedDatabase(IARVDatabase* db, const std::u16string& name, const std::string& script,
                               std::string* why) {
  if (!db) return E_POINTER;
  const fs::path path = buildDir() / "share" / "qx" / script;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    if (why) *why = "no schema script " + path.string();
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // Only names the layer takes (the template's own SQL quotes them).
  if (name.empty() || name.find_first_of(u"\"/\\.") != std::u16string::npos) {
    if (why) *why = "not a valid database name";
    return E_INVALIDARG;
  }
  const char* off = std::getenv("QX_TEST_NO_DB_TEMPLATE");
  if (off && std::string(off) == "1") return migrateFresh(db, name, path, why);
  const bool postgres = qx::toUpperUtf8(readSetting(u"Database", u"Backend")) == "POSTGRESQL";
  return postgres ? postgresDatabase(db, name, path, why) : sqliteDatabase(db, name, path, why);
}

}  // namespace qx::test
