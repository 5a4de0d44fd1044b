#include "manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "arvdb/arvdb.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "container.h"
#include "safekeep.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/scheduler.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qxfw/registry.h"

namespace qxcont {

namespace {

constexpr const char16_t* kContainerKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Container";
constexpr HRESULT kDbBusy = static_cast<HRESULT>(0x80040E14u);
constexpr HRESULT kDbMissing = static_cast<HRESULT>(0x80040E37u);
constexpr HRESULT kModNotFound = static_cast<HRESULT>(0x8007007Eu);
// Win32 ERROR_FILE_CORRUPT, the heap's answer to a damaged file.
constexpr unsigned kErrorFileCorrupt = 1392;

// Trace lines start with their line break; on a console stdout is line-buffered, so each shows
// when the next one starts (no flush per line: the open path of a held container stays cheap).
void mgrTrace(const char* text) { std::fputs(text, stdout); }
void mgrTrace(const char* format, const std::u16string& arg) { std::printf(format, qx::toUtf8(arg).c_str()); }

// A text value of HKEY_LOCAL_MACHINE\<key>; false when the key or the value cannot be read.
HRESULT mgrReadText(HKEY k, const char16_t* name, std::u16string& out) {
  DWORD type = 0, cb = 0;
  LSTATUS st = RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb);
  if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(st));
  std::vector<BYTE> b(cb + 2, 0);
  st = RegQueryValueExW(k, name, nullptr, &type, b.data(), &cb);
  if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(st));
  out.clear();
  for (DWORD i = 0; i + 1 < cb; i += 2) out.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return S_OK;
}

HRESULT mgrWriteText(HKEY k, const char16_t* name, const std::u16string& text) {
  LSTATUS st = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(st));
}

std::u16string mgrSetting(const char16_t* key, const char16_t* name) {
  HKEY k = nullptr;
  std::u16string v;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return v;
  mgrReadText(k, name, v);
  RegCloseKey(k);
  return v;
}

// The Container key opened for reading and writing, created when missing.
HRESULT mgrOpenListKey(HKEY* k) {
  LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kContainerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k, nullptr);
  return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(st));
}

bool mgrPostgres() {
  return qx::toUpper(mgrSetting(u"SOFTWARE\\Kelvora\\QX-Standard\\Database", u"Backend")) == u"POSTGRESQL";
}

// The files a database of that name keeps in the container folder: SQLite's database file and
// its companions; the server backend keeps none there.
std::vector<std::filesystem::path> mgrDatabaseFiles(const std::u16string& name) {
  if (mgrPostgres()) return {};
  std::u16string base = joinPath(qx::toUtf16(containerDir().string()), name);
  std::vector<std::filesystem::path> out;
  for (const char16_t* ext : {u".db", u".db-wal", u".db-shm", u".db-journal"})
    out.emplace_back(qx::toUtf8(base + ext));
  return out;
}

bool mgrExists(const std::filesystem::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

// Copies a file (replacing the target); ERROR_FILE_NOT_FOUND when the source is missing.
HRESULT mgrCopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  if (!mgrExists(from)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? qx::hresultFromErrno(ec.value()) : S_OK;
}

HRESULT mgrDeleteFile(const std::filesystem::path& p) {
  if (unlink(p.c_str()) == 0) return S_OK;
  return qx::hresultFromErrno(errno);
}

// Moves a file (replacing the target); ERROR_FILE_NOT_FOUND when the source is missing. Within
// one file system it is renamed, which takes no room, so a full disk can always move it back;
// across file systems it is copied and the source deleted, and a copy that fails is not left.
HRESULT mgrMoveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!mgrExists(from)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (rename(from.c_str(), to.c_str()) == 0) return S_OK;
  if (errno != EXDEV) return qx::hresultFromErrno(errno);
  HRESULT hr = mgrCopyFile(from, to);
  if (SUCCEEDED(hr)) hr = mgrDeleteFile(from);
  if (FAILED(hr)) unlink(to.c_str());
  return hr;
}

// A heap file held against every container server while a delete takes it: an open heap keeps an
// exclusive lock on its file, so a container another program has open (through a manager of its
// own, which this one's table does not know) refuses the lock, and none opens it meanwhile.
struct MgrDeleteLock {
  int fd = -1;
  MgrDeleteLock() = default;
  MgrDeleteLock(const MgrDeleteLock&) = delete;
  MgrDeleteLock& operator=(const MgrDeleteLock&) = delete;
  ~MgrDeleteLock() {
    if (fd >= 0) ::close(fd);
  }
  // False only when a heap has the file open; a missing file has nothing to hold.
  bool take(const std::filesystem::path& p) {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 || errno != EWOULDBLOCK;
  }
};

}  // namespace

bool validContainerName(std::u16string_view name) {
  if (name.empty()) return false;
  // The name is the container database's name too, which takes at most 63 bytes of UTF-8 and no
  // quote.
  size_t bytes = 0;
  for (char16_t c : name) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : (c >= 0xD800 && c <= 0xDFFF) ? 2 : 3;
  if (bytes > 63) return false;
  const char16_t first = name.front(), last = name.back();
  // A trailing dot or blank is dropped from file names on some systems: "a." would name the
  // files of "a", and "." the folder itself.
  if (first == u' ' || last == u' ' || last == u'.') return false;
  char16_t prev = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20 || c == 0x7F) return false;  // the tab and every other control character
    if (c >= 0xD800 && c <= 0xDBFF) {  // a high surrogate needs a low one after it
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      prev = name[++i];
      continue;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return false;  // a low surrogate without its high one
    switch (c) {
      case u'/': case u'\\': case u':': case u'*': case u'?': case u'"': case u'\'': case u'<': case u'>': case u'|':
        return false;
      case u'.':
        if (prev == u'.') return false;
        break;
      default:
        break;
    }
    prev = c;
  }
  return true;
}

std::filesystem::path containerDir() {
  std::u16string dir = mgrSetting(kContainerKey, u"Dir");
  std::filesystem::path p;
  if (!dir.empty()) {
    p = qx::toUtf8(dir);
  } else {
    p = qx::dataDir() / "containers";
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
  }
  return p;
}

std::u16string joinPath(std::u16string_view dir, std::u16string_view name) {
  while (!dir.empty() && (dir.back() == u'/' || dir.back() == u'\\')) dir.remove_suffix(1);
  while (!name.empty() && (name.front() == u'/' || name.front() == u'\\')) name.remove_prefix(1);
  std::u16string out(dir);
  out += u'/';
  out += name;
  return out;
}

HRESULT makeManagerTempFolder(std::filesystem::path& out) {
  const char* t = std::getenv("TMPDIR");
  std::filesystem::path root = (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
  for (unsigned n = 0; n < 0xFFFFFFFFu; ++n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "ARV%08X", n);
    std::filesystem::path p = root / buf;
    if (mkdir(p.c_str(), 0700) == 0) {
      out = p;
      return S_OK;
    }
    if (errno != EEXIST) return qx::hresultFromErrno(errno);
  }
  return E_FAIL;
}

std::u16string scheduledTaskName(std::u16string_view container) {
  // Text 4560 in the interface language, as the plants root names the task it keeps.
  std::u16string prefix(TResLoader().w(4560).view());
  if (prefix.empty()) prefix = std::u16string(TResLoader(nullptr, 1033).w(4560).view());
  if (prefix.empty()) prefix = u"Autoacquisition for database ";
  return prefix + std::u16string(container);
}

std::filesystem::path scheduledTaskFile(std::u16string_view taskName) { return qx::sched::itemFile(taskName); }

HRESULT deleteScheduledTask(std::u16string_view taskName) {
  const HRESULT hr = qx::sched::deleteWorkItem(taskName);
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_FALSE : hr;
}

}  // namespace qxcont

namespace Monitor {

using namespace qxcont;

namespace {
// The process's table: the managers hold it, the pointer does not, so the library can unload
// once the last manager and container are gone.
std::recursive_mutex g_tableMutex;
TPrivateContainerManager* g_table = nullptr;
}  // namespace

// ---------------------------------------------------------------------------------------------
// TPrivateContainerManager

TPrivateContainerManager::TPrivateContainerManager(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {
  mgrTrace("\n TPrivateContainerManager");
  qx::ComPtr<IThreadPoolManager> pool;
  if (SUCCEEDED(CoCreateInstance(CLSID_ThreadPoolManager, nullptr, CLSCTX_ALL, IID_IThreadPoolManager,
                                 pool.put_void())) &&
      pool && SUCCEEDED(pool->Init(nullptr)))
    pool_ = std::move(pool);
}

TPrivateContainerManager::~TPrivateContainerManager() {
  mgrTrace("\n ~TPrivateContainerManager");
  std::list<Entry> rest;
  {
    std::lock_guard l(cs_);
    stopTimerLocked();
    rest.swap(table_);
  }
  for (auto& e : rest) {
    qx::ComPtr<IObjectContainer2> c2;
    if (SUCCEEDED(e.container->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
    e.container->Release();
  }
  pool_.reset();
}

HRESULT TPrivateContainerManager::Acquire(TPrivateContainerManager** ppTable) {
  std::lock_guard l(g_tableMutex);
  if (!g_table) {
    auto* t = new (std::nothrow) TPrivateContainerManager();
    if (!t) return E_OUTOFMEMORY;
    g_table = t;
    *ppTable = t;  // the creation reference
    return S_OK;
  }
  g_table->NondelegatingAddRef();
  *ppTable = g_table;
  return S_OK;
}

HRESULT TPrivateContainerManager::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IPrivateContainerManager)
    return ReturnInterface(static_cast<IPrivateContainerManager*>(this), ppv);
  if (riid == IID_IThreadPoolItem) return ReturnInterface(static_cast<IThreadPoolItem*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

ULONG TPrivateContainerManager::NondelegatingRelease() {
  // The whole release runs under the process's lock, so no manager can take the table between
  // its last release and the clearing of the pointer.
  std::lock_guard l(g_tableMutex);
  if (m_cRef.load() == 1 && g_table == this) g_table = nullptr;
  return TUnknownT::NondelegatingRelease();
}

void TPrivateContainerManager::startTimerLocked() {
  if (timerActive_ || !pool_) return;
  DWORD cookie = 0;
  if (SUCCEEDED(pool_->AddTimer(static_cast<IThreadPoolItem*>(this), 0, &kFlushTimer, &cookie))) {
    timerCookie_ = cookie;
    timerActive_ = true;
  }
}

void TPrivateContainerManager::stopTimerLocked() {
  if (!timerActive_) return;
  timerActive_ = false;
  if (pool_) pool_->RemoveTimer(timerCookie_);
}

HRESULT TPrivateContainerManager::Lock(BOOL bLock) {
  if (bLock)
    cs_.lock();
  else
    cs_.unlock();
  return S_OK;
}

HRESULT TPrivateContainerManager::RemoveContainer(LPCWSTR pszName) {
  if (!pszName) return E_INVALIDARG;
  std::lock_guard l(cs_);
  for (auto it = table_.begin(); it != table_.end(); ++it) {
    if (qx::equalNoCase(it->name, pszName)) {
      IObjectContainer* c = it->container;
      table_.erase(it);
      if (table_.empty()) stopTimerLocked();
      c->Release();
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT TPrivateContainerManager::RegisterContainer(IObjectContainer* pContainer, LPCWSTR pszName) {
  if (!pContainer || !pszName) return E_INVALIDARG;
  std::lock_guard l(cs_);
  Entry e;
  e.container = pContainer;
  e.name = pszName;
  qx::ComPtr<IPrivateContainer> priv;
  if (SUCCEEDED(pContainer->QueryInterface(IID_IPrivateContainer, priv.put_void()))) e.priv = priv.get();
  pContainer->AddRef();
  table_.push_back(std::move(e));
  // A container entering an empty table starts the flush again.
  startTimerLocked();
  return S_OK;
}

IObjectContainer* TPrivateContainerManager::FindContainer(LPCWSTR pszName) {
  std::lock_guard l(cs_);
  for (auto& e : table_) {
    if (pszName && qx::equalNoCase(e.name, pszName)) {
      ++e.users;
      e.container->AddRef();
      return e.container;
    }
  }
  mgrTrace("\n get container name - not fount name in list");
  return nullptr;
}

std::u16string TPrivateContainerManager::OpenName(std::u16string_view name) {
  std::lock_guard l(cs_);
  for (auto& e : table_)
    if (qx::equalNoCase(e.name, name)) return e.name;
  return {};
}

size_t TPrivateContainerManager::Count() {
  std::lock_guard l(cs_);
  return table_.size();
}

bool TPrivateContainerManager::TimerActive() {
  std::lock_guard l(cs_);
  return timerActive_;
}

HRESULT TPrivateContainerManager::ReleaseContainer(IObjectContainer* pContainer) {
  std::lock_guard l(cs_);
  for (auto it = table_.begin(); it != table_.end(); ++it) {
    if (it->container != pContainer) continue;
    if (--it->users > 0) return S_OK;
    IObjectContainer* c = it->container;
    table_.erase(it);
    if (table_.empty()) stopTimerLocked();
    HRESULT hr = E_NOINTERFACE;
    qx::ComPtr<IObjectContainer2> c2;
    if (SUCCEEDED(c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) hr = c2->Close();
    c2.reset();
    c->Release();
    return hr;
  }
  mgrTrace("\n container pointer - not fount in list");
  return QX_E_CONTAINER_MISSING;
}

HRESULT TPrivateContainerManager::Execute(DWORD_PTR) {
  // A visit that finds the table busy (a create, open, close or delete, or a timer being
  // removed) waits for the next interval rather than for the lock.
  std::unique_lock l(cs_, std::try_to_lock);
  if (!l.owns_lock()) return S_OK;
  std::vector<qx::ComPtr<IPrivateContainer>> items;
  for (auto& e : table_)
    if (e.priv) items.emplace_back(e.priv);  // takes a reference
  for (auto& p : items) {
    p->Flush();
    p.reset();
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// TContainerManager

TContainerManager::TContainerManager(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {
  mgrTrace("\n **************************************");
  mgrTrace("\n ContainerManager CONSTRUCTOR begin");
  TPrivateContainerManager* t = nullptr;
  if (SUCCEEDED(TPrivateContainerManager::Acquire(&t))) table_ = qx::ComPtr<TPrivateContainerManager>::attach(t);
}

TContainerManager::~TContainerManager() {
  stopOperations();
  if (!table_) return;
  std::lock_guard l(*table_);
  for (IObjectContainer* c : mine_) {
    table_->ReleaseContainer(c);
    c->Release();
  }
  mine_.clear();
}

HRESULT TContainerManager::Create(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TContainerManager>(pUnkOuter, ppObj);
}

HRESULT TContainerManager::Init() { return table_ ? S_OK : E_OUTOFMEMORY; }

HRESULT TContainerManager::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IContainerManager) return ReturnInterface(static_cast<IContainerManager*>(this), ppv);
  if (riid == IID_IContainerManager2) return ReturnInterface(static_cast<IContainerManager2*>(this), ppv);
  if (riid == IID_ISafeKeepContainer) return ReturnInterface(static_cast<ISafeKeepContainer*>(this), ppv);
  if (riid == IID_IContManagerVersionInfo)
    return ReturnInterface(static_cast<IContManagerVersionInfo*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TContainerManager::GetVersion(VERSIONINFO_tag* v) {
  if (!v) return E_INVALIDARG;
  *v = {3, 2, 2};
  return S_OK;
}

HRESULT TContainerManager::GetProtocolVersion(VERSIONINFO_tag* v) {
  if (!v) return E_INVALIDARG;
  *v = {22, 0, 0};
  return S_OK;
}

std::u16string TContainerManager::canonicalName(std::u16string_view name) {
  std::u16string open = table_->OpenName(name);
  if (!open.empty()) return open;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Container", 0, KEY_READ, &k) ==
      ERROR_SUCCESS) {
    std::u16string list;
    mgrReadText(k, nullptr, list);
    RegCloseKey(k);
    size_t pos = 0;
    while (pos < list.size()) {
      size_t end = list.find(u"\r\n", pos);
      if (end == std::u16string::npos) break;
      std::u16string_view item(list.data() + pos, end - pos);
      if (qx::equalNoCase(item, name)) return std::u16string(item);
      pos = end + 2;
    }
  }
  return std::u16string(name);
}

HRESULT TContainerManager::makeContainer(const std::u16string& base, DWORD mode, const std::u16string& name,
                                         IObjectContainer** ppContainer) {
  TUnknown* obj = nullptr;
  HRESULT hr = TObjectContainer::Create(nullptr, &obj);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IPrivateContainer> priv;
  hr = obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
  obj->NondelegatingRelease();
  if (FAILED(hr)) return hr;
  HRESULT init = priv->InitContainer(static_cast<IPrivateContainerManager*>(table_.get()), base.c_str(), mode,
                                     name.c_str());
  if (FAILED(init)) return init;
  qx::ComPtr<IObjectContainer> c;
  hr = priv->QueryInterface(IID_IObjectContainer, c.put_void());
  qx::ComPtr<IContainerMode> m;
  if (SUCCEEDED(hr)) hr = priv->QueryInterface(IID_IContainerMode, m.put_void());
  if (SUCCEEDED(hr)) hr = m->setMode(1);
  if (FAILED(hr)) {
    qx::ComPtr<IObjectContainer2> c2;
    if (SUCCEEDED(priv->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
    return hr;
  }
  *ppContainer = c.detach();
  return init;
}

HRESULT TContainerManager::databaseCheck(const std::u16string& name) {
  qx::ComPtr<IARVDatabase> db;
  HRESULT hr = CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVConnection> conn;
  hr = db->Connect(u"master", u"ARVUSER", u"", nullptr, 0, conn.put());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVServerAdmin> admin;
  hr = conn->QueryInterface(IID_IARVServerAdmin, admin.put_void());
  if (FAILED(hr)) return hr;
  BOOL found = FALSE;
  hr = admin->DatabaseExists(name.c_str(), &found);
  if (FAILED(hr)) return hr;
  if (found) return QX_E_DATABASE_EXISTS;
  for (const auto& f : mgrDatabaseFiles(name))
    if (mgrExists(f)) return QX_E_DATABASE_FILE_EXISTS;
  return S_OK;
}

HRESULT TContainerManager::dropDatabase(const std::u16string& name) {
  qx::ComPtr<IARVDatabase> db;
  HRESULT hr = CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void());
  qx::ComPtr<IARVConnection> conn;
  if (SUCCEEDED(hr)) hr = db->Connect(u"master", u"ARVUSER", u"", nullptr, 0, conn.put());
  if (hr == kModNotFound) return S_FALSE;  // no database layer: nothing to drop
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVServerAdmin> admin;
  hr = conn->QueryInterface(IID_IARVServerAdmin, admin.put_void());
  if (FAILED(hr)) return hr;
  for (int attempt = 0; attempt < 5; ++attempt) {
    hr = admin->DropDatabase(name.c_str());
    if (SUCCEEDED(hr) || hr == kDbMissing) return S_OK;
    if (hr != kDbBusy) return hr;
    if (attempt < 4) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return hr;
}

HRESULT TContainerManager::CreateContainer(LPCWSTR pszName, IObjectContainer** ppContainer) {
  if (!ppContainer || !pszName) return E_INVALIDARG;
  *ppContainer = nullptr;
  if (!validContainerName(pszName)) return QX_E_CONTAINER_NAME;
  std::lock_guard l(*table_);
  mgrTrace("\n **************************************"
           "\n ContainerManager CreateContainer begin");
  const std::u16string name = canonicalName(pszName);
  const std::u16string base = joinPath(qx::toUtf16(containerDir().string()), name);
  if (IObjectContainer* open = table_->FindContainer(name.c_str())) {
    table_->ReleaseContainer(open);
    open->Release();
    mgrTrace("\n private container name get ok");
    mgrTrace("\n CreateContainer ERROR FILE EXISTS");
    return QX_E_CONTAINER_EXISTS;
  }
  mgrTrace("\n try create container file %s ", base);
  HRESULT hr = databaseCheck(name);
  if (FAILED(hr) || hr == QX_E_DATABASE_EXISTS) return hr;
  const std::filesystem::path cfg = qx::toUtf8(base + u".cfg");
  int fd = open(cfg.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    mgrTrace("\n CreateContainer ERROR FILE EXISTS");
    return QX_E_CONTAINER_EXISTS;
  }
  if (errno != ENOENT) {
    int e = errno;
    mgrTrace("\n CreateContainer ERROR!");
    std::printf("\n GetLastError return %u", qx::win32FromErrno(e));
    std::fflush(stdout);
    return E_FAIL;
  }
  // The mode is set inside makeContainer, before the container is registered anywhere: a
  // failure leaves no table, client or list entry.
  // A creation that fails part way (a full disk after the trend file was made) takes back the
  // files it made, so that the same name can be created once the cause is gone; a file that was
  // there before stays.
  const std::filesystem::path tnd = qx::toUtf8(base + u".tnd");
  const std::filesystem::path made[] = {cfg, tnd, cfg.string() + "-journal", tnd.string() + "-journal"};
  bool existed[std::size(made)];
  for (size_t i = 0; i < std::size(made); ++i) existed[i] = mgrExists(made[i]);
  qx::ComPtr<IObjectContainer> c;
  hr = makeContainer(base, qx::kContainerCreate, name, c.put());
  if (FAILED(hr)) {
    for (size_t i = 0; i < std::size(made); ++i)
      if (!existed[i]) unlink(made[i].c_str());
    return hr;
  }
  table_->RegisterContainer(c.get(), name.c_str());
  c->AddRef();
  mine_.push_back(c.get());
  AddContainerName(name.c_str());
  *ppContainer = c.detach();
  return hr;
}

HRESULT TContainerManager::OpenContainer(LPCWSTR pszName, IObjectContainer** ppContainer) {
  if (!ppContainer || !pszName) return E_INVALIDARG;
  *ppContainer = nullptr;
  if (!validContainerName(pszName)) return QX_E_CONTAINER_NAME;
  std::lock_guard l(*table_);
  mgrTrace("\n **************************************"
           "\n ContainerManager OpenContainer begin");
  if (IObjectContainer* open = table_->FindContainer(pszName)) {
    mine_.push_back(open);  // the reference FindContainer took
    open->AddRef();
    *ppContainer = open;
    mgrTrace("\n private container name get ok");
    return S_OK;
  }
  const std::u16string name = canonicalName(pszName);
  const std::u16string base = joinPath(qx::toUtf16(containerDir().string()), name);
  mgrTrace("\n try open container file %s ", base);
  const std::filesystem::path cfg = qx::toUtf8(base + u".cfg");
  int fd = open(cfg.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) {
      mgrTrace("\n OpenContainer ERROR_FILE_NOT_FOUND");
      return QX_E_CONTAINER_MISSING;
    }
    mgrTrace("\n OpenContainer ERROR!");
    std::printf("\n GetLastError return %u", qx::win32FromErrno(e));
    std::fflush(stdout);
    return E_FAIL;
  }
  BYTE head[32];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = read(fd, head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // A file cut short or one whose header names another class is damaged: it is answered as the
  // heap answers a damaged trend file, so both files of a container report the same fault.
  if (got < sizeof head) {
    mgrTrace("\n OpenContainer ERROR!");
    std::printf("\n GetLastError return %u", kErrorFileCorrupt);
    std::fflush(stdout);
    return HRESULT_FROM_WIN32(kErrorFileCorrupt);
  }
  // Bytes 4-19 name the container's class; only the object container is made here.
  GUID cls{};
  cls.Data1 = static_cast<DWORD>(head[4] | head[5] << 8 | head[6] << 16 | static_cast<DWORD>(head[7]) << 24);
  cls.Data2 = static_cast<WORD>(head[8] | head[9] << 8);
  cls.Data3 = static_cast<WORD>(head[10] | head[11] << 8);
  for (int i = 0; i < 8; ++i) cls.Data4[i] = head[12 + i];
  if (cls != CLSID_ObjectContainer) {
    mgrTrace("\n OpenContainer ERROR!");
    std::printf("\n GetLastError return %u", kErrorFileCorrupt);
    std::fflush(stdout);
    return HRESULT_FROM_WIN32(kErrorFileCorrupt);
  }
  qx::ComPtr<IObjectContainer> c;
  HRESULT hr = makeContainer(base, qx::kContainerOpenExisting, name, c.put());
  if (FAILED(hr)) return hr;
  table_->RegisterContainer(c.get(), name.c_str());
  c->AddRef();
  mine_.push_back(c.get());
  AddContainerName(name.c_str());
  *ppContainer = c.detach();
  return hr;
}

HRESULT TContainerManager::CloseContainer(IObjectContainer* pContainer) {
  std::lock_guard l(*table_);
  for (auto it = mine_.begin(); it != mine_.end(); ++it) {
    if (*it != pContainer) continue;
    mine_.erase(it);
    table_->ReleaseContainer(pContainer);
    pContainer->Release();
    break;
  }
  return S_OK;
}

HRESULT TContainerManager::EnumContainers(DWORD* pdwCount, WSTRING_tag* pNames) {
  if (!pdwCount || !pNames) return E_INVALIDARG;
  HKEY k = nullptr;
  HRESULT hr = mgrOpenListKey(&k);
  if (FAILED(hr)) return hr;
  std::u16string list;
  hr = mgrReadText(k, nullptr, list);
  RegCloseKey(k);
  if (FAILED(hr)) return hr;
  DWORD count = 0;
  for (size_t p = list.find(u"\r\n"); p != std::u16string::npos; p = list.find(u"\r\n", p + 2)) ++count;
  if (list.size() > 1 && (count == 0 || list.find(u"\r\n\r\n") != std::u16string::npos || list.rfind(u"\r\n", 0) == 0))
    return QX_E_CONTAINER_MISSING;
  hr = qx::allocWString(list, pNames);
  if (FAILED(hr)) return hr;
  *pdwCount = count;
  return count ? S_OK : S_FALSE;
}

HRESULT TContainerManager::AddContainerName(LPCWSTR pszName) {
  if (!pszName) return E_INVALIDARG;
  HKEY k = nullptr;
  HRESULT hr = mgrOpenListKey(&k);
  if (FAILED(hr)) return hr;
  std::u16string list;
  mgrReadText(k, nullptr, list);  // missing: empty
  if (!list.empty() && (list.size() < 2 || list.compare(list.size() - 2, 2, u"\r\n") != 0)) {
    list += u"\r\n";
    hr = mgrWriteText(k, nullptr, list);
  }
  std::u16string hay = u"\r\n" + qx::toUpper(list);
  std::u16string needle = u"\r\n" + qx::toUpper(pszName) + u"\r\n";
  if (hay.find(needle) == std::u16string::npos) {
    list += pszName;
    list += u"\r\n";
    hr = mgrWriteText(k, nullptr, list);
  }
  RegCloseKey(k);
  return hr;
}

HRESULT TContainerManager::RemoveContainerName(LPCWSTR pszName) {
  if (!pszName) return E_INVALIDARG;
  HKEY k = nullptr;
  HRESULT hr = mgrOpenListKey(&k);
  if (FAILED(hr)) return hr;
  std::u16string list;
  hr = mgrReadText(k, nullptr, list);
  if (FAILED(hr)) {
    RegCloseKey(k);
    return hr;
  }
  std::u16string hay = u"\r\n" + qx::toUpper(list);
  std::u16string needle = u"\r\n" + qx::toUpper(pszName) + u"\r\n";
  size_t p = hay.find(needle);
  // In the list itself the name starts at p (the leading "\r\n" of hay stands before it).
  if (p != std::u16string::npos) list.erase(p, needle.size() - 2);
  hr = mgrWriteText(k, nullptr, list);
  RegCloseKey(k);
  return hr;
}

HRESULT TContainerManager::DeleteContainer(LPCWSTR pszName) {
  if (!pszName) return E_INVALIDARG;
  if (!validContainerName(pszName)) return QX_E_CONTAINER_NAME;
  std::filesystem::path temp;
  HRESULT hr = makeManagerTempFolder(temp);
  if (FAILED(hr)) return hr;
  const std::u16string name = canonicalName(pszName);
  const std::u16string base = joinPath(qx::toUtf16(containerDir().string()), name);
  const std::filesystem::path files[2] = {qx::toUtf8(base + u".cfg"), qx::toUtf8(base + u".tnd")};
  const std::filesystem::path copies[2] = {temp / qx::toUtf8(name + u".cfg"), temp / qx::toUtf8(name + u".tnd")};
  bool copied[2] = {false, false};

  bool stranded = false;  // a saved file could not be put back and stays in the temporary folder
  auto restore = [&] {
    for (int i = 0; i < 2; ++i) {
      if (!copied[i] || SUCCEEDED(mgrMoveFile(copies[i], files[i]))) continue;
      stranded = true;
      mgrTrace("\n DeleteContainer: cannot put back %s", qx::toUtf16(files[i].string()));
      mgrTrace(", its copy stays in %s", qx::toUtf16(temp.string()));
    }
  };
  auto removeTemp = [&] {
    if (stranded) return;
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  };

  MgrDeleteLock held[2];
  {
    std::lock_guard l(*table_);
    if (!table_->OpenName(name).empty() || !held[0].take(files[0]) || !held[1].take(files[1])) {
      removeTemp();
      return QX_E_CONTAINER_OPEN;
    }
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The heap files are moved aside, so that a failure puts them back without needing room.
    for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
      hr = mgrMoveFile(files[i], copies[i]);
      if (hr == notFound) hr = S_OK;
      else if (SUCCEEDED(hr)) copied[i] = true;
    }
    if (FAILED(hr)) {
      restore();
      removeTemp();
      return hr;
    }
  }

  hr = dropDatabase(name);
  if (FAILED(hr)) {
    restore();
    removeTemp();
    return hr;
  }
  // The name leaves the list last: a delete that fails before never has to write it back (which
  // a full disk can refuse). When only this step fails, the delete is answered with its failure
  // and a second delete ends it. A container of that name made meanwhile (open, or made and given
  // back: its heap file is there again) keeps the name, its database files and its journals.
  {
    std::lock_guard l(*table_);
    if (table_->OpenName(name).empty() && !mgrExists(files[0])) {
      hr = RemoveContainerName(name.c_str());
      for (const auto& f : mgrDatabaseFiles(name)) mgrDeleteFile(f);
      // The heap files' journals that a killed process left (a closed container has none); kept
      // until here, since a delete that fails puts the heap files back.
      for (const auto& f : files) mgrDeleteFile(f.string() + "-journal");
    } else {
      hr = S_OK;
    }
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;  // no list yet: nothing to remove
  removeTemp();
  deleteScheduledTask(scheduledTaskName(name));
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Backup and restore

namespace {
HRESULT mgrNewErrorObject(qx::ComPtr<IARVSetErrorInfo>& out) {
  return CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IARVSetErrorInfo, out.put_void());
}
}  // namespace

HRESULT TContainerManager::startOperation(std::unique_ptr<TSafeKeepThread> op, DWORD* pdwCookie) {
  std::lock_guard l(opsMutex_);
  DWORD cookie = nextCookie_++;
  if (cookie == 0) cookie = nextCookie_++;
  TSafeKeepThread* t = op.get();
  ops_.emplace_back(cookie, std::move(op));
  if (FAILED(t->Start())) {
    ops_.pop_back();
    return QX_E_SAFEKEEP_NOTHREAD;
  }
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT TContainerManager::BackupContainer(LPCWSTR pszName, IUnknown* pTarget, IEventHandler* pHandler,
                                           DWORD* pdwCookie) {
  if (!pszName || !pTarget || !pHandler || !pdwCookie) return E_INVALIDARG;
  if (!validContainerName(pszName)) return QX_E_CONTAINER_NAME;
  std::lock_guard l(*table_);
  if (IObjectContainer* open = table_->FindContainer(pszName)) {
    table_->ReleaseContainer(open);
    open->Release();
    return QX_E_CONTAINER_OPEN;
  }
  qx::ComPtr<IARVSetErrorInfo> err;
  HRESULT hr = mgrNewErrorObject(err);
  if (FAILED(hr)) return hr;
  return startOperation(std::make_unique<TBackupThread>(this, GetControllingUnknown(), canonicalName(pszName), pTarget,
                                                        pHandler, err.get()),
                        pdwCookie);
}

HRESULT TContainerManager::RestoreContainer(IUnknown* pSource, LPCWSTR pszName, IEventHandler* pHandler,
                                            DWORD* pdwCookie) {
  if (!pSource || !pHandler || !pdwCookie) return E_INVALIDARG;
  const std::u16string name = pszName ? pszName : u"";
  // A name that cannot be a container name is refused by the thread (0x8004080D) before it
  // writes anything, like a wrong name inside the archive. A listed container's name in other
  // letters is that container's.
  if (!name.empty() && validContainerName(name)) {
    HRESULT hr = databaseCheck(canonicalName(name));
    if (FAILED(hr)) return hr;
  }
  qx::ComPtr<IARVSetErrorInfo> err;
  HRESULT hr = mgrNewErrorObject(err);
  if (FAILED(hr)) return hr;
  return startOperation(
      std::make_unique<TRestoreThread>(this, GetControllingUnknown(), name, pSource, pHandler, err.get()), pdwCookie);
}

HRESULT TContainerManager::Revoke(DWORD dwCookie) {
  std::unique_ptr<TSafeKeepThread> op;
  {
    std::lock_guard l(opsMutex_);
    for (auto it = ops_.begin(); it != ops_.end(); ++it) {
      if (it->first != dwCookie) continue;
      op = std::move(it->second);
      ops_.erase(it);
      break;
    }
  }
  if (!op) return S_FALSE;
  op->Stop();
  // Called by a peer, this thread also carries the operation's calls to that peer (progress, the
  // archive's chunks): it serves on until the operation has ended, which may be waiting for one.
  qx::waitServing([&] { return op->Finished(); });
  op->Wait();
  return S_OK;
}

void TContainerManager::stopOperations() {
  std::vector<std::pair<DWORD, std::unique_ptr<TSafeKeepThread>>> all;
  {
    std::lock_guard l(opsMutex_);
    all.swap(ops_);
  }
  for (auto& op : all) op.second->Stop();
  for (auto& op : all) op.second->Wait();
}

}  // namespace Monitor
