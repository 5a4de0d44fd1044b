#include "safekeep.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "arvdb/arvdb.h"
#include "manager.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/registry.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qx/zip.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxdbobj/dbservices.h"
#include "qxutilcls/heapfile.h"

namespace qxcont {

namespace {

constexpr size_t kSkBlock = 65536;
constexpr const char* kSkExt[4] = {".ini", ".cfg", ".tnd", ".backup"};

// A DWORD or text value under HKEY_LOCAL_MACHINE; false when it cannot be read.
bool skReadDword(const char16_t* key, const char16_t* name, DWORD& out) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, cb = sizeof out, v = 0;
  LSTATUS st = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
  RegCloseKey(k);
  if (st != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof v) return false;
  out = v;
  return true;
}

// The language of the user interface: Setup\LangID, else the user's locale.
DWORD skLangId() {
  DWORD v = 0;
  if (skReadDword(u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", u"LangID", v)) return v;
  const char* names[] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
  for (const char* n : names) {
    if (!n || !*n) continue;
    std::string l(n, std::min<size_t>(2, std::strlen(n)));
    if (l == "ru") return 1049;
    if (l == "de") return 1031;
    if (l == "fr") return 1036;
    return 1033;
  }
  return 1033;
}

// The bytes free on the file system of folder p, and that file system; the error when p cannot be
// reached (a missing folder is a path not found).
HRESULT skFreeBytes(const std::filesystem::path& p, unsigned long long& free, dev_t& dev) {
  struct statvfs v {};
  struct stat st {};
  if (statvfs(p.c_str(), &v) != 0 || stat(p.c_str(), &st) != 0)
    return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : qx::hresultFromErrno(errno);
  dev = st.st_dev;
  free = static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
  return S_OK;
}

std::u16string skU16(const std::filesystem::path& p) { return qx::toUtf16(p.string()); }

// The archives of backups: the manager's own error codes.
constexpr qx::zip::Errors kSkZipErrors{QX_E_ARCHIVE_READ, QX_E_ARCHIVE_CRC, QX_E_ARCHIVE_WRITE};

}  // namespace

std::string versionSection(const DWORD version[3], const DWORD compatible[3], DWORD langId, DWORD systemOfUnits) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf,
                        "[QX_ContainerVersion]\r\nMajor=%u\r\nMinor=%u\r\nRelease=%u\r\nCompatibleMajor=%u\r\n"
                        "CompatibleMinor=%u\r\nCompatibleRelease=%u\r\nLangID=%u\r\nSystemOfUnits=%u\r\n",
                        unsigned(version[0]), unsigned(version[1]), unsigned(version[2]), unsigned(compatible[0]),
                        unsigned(compatible[1]), unsigned(compatible[2]), unsigned(langId), unsigned(systemOfUnits));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

HRESULT checkArchive(const std::filesystem::path& zip, ArchiveContent& out) {
  qx::zip::Reader z(kSkZipErrors);
  if (HRESULT hr = z.open(zip); FAILED(hr)) return hr;
  qx::zip::Entry e;
  for (int i = 0; i < 4; ++i) {
    const HRESULT hr = z.next(e);
    if (hr == S_FALSE) return QX_E_ARCHIVE_CONTENT;
    if (FAILED(hr)) return hr;
    const std::string& n = e.name;
    if (n.size() >= 1024) return QX_E_ARCHIVE_CONTENT;
    if (n.find_first_of("/\\") != std::string::npos || n.find('\0') != std::string::npos) return QX_E_ARCHIVE_CONTENT;
    // A name that is not UTF-8 (an encoded lone surrogate among them) would be read with
    // replacement characters, a name other than the archive's.
    if (!qx::isValidUtf8(n)) return QX_E_ARCHIVE_CONTENT;
    size_t dot = n.rfind('.');
    if (dot == std::string::npos || n.compare(dot, std::string::npos, kSkExt[i]) != 0) return QX_E_ARCHIVE_CONTENT;
    std::u16string stem = qx::toUtf16(std::string_view(n).substr(0, dot));
    if (i == 0) {
      if (!validContainerName(stem)) return QX_E_ARCHIVE_CONTENT;
      out.stem = stem;
    } else if (stem != out.stem) {
      return QX_E_ARCHIVE_CONTENT;
    }
    out.size[i] = e.size;
  }
  if (z.count() != 4) return QX_E_ARCHIVE_CONTENT;
  return z.close();
}

HRESULT archiveFits(const ArchiveContent& ac, const std::filesystem::path& dir, const std::filesystem::path& temp) {
  // Not enough room is a full disk (and its text says so), not an archive that cannot be read.
  constexpr HRESULT kNoRoom = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  dev_t dDir = 0, dTemp = 0;
  unsigned long long freeDir = 0, freeTemp = 0;
  if (HRESULT hr = skFreeBytes(dir, freeDir, dDir); FAILED(hr)) return hr;
  if (HRESULT hr = skFreeBytes(temp, freeTemp, dTemp); FAILED(hr)) return hr;
  // Sums of declared sizes cannot wrap: each is checked against the space first.
  for (unsigned long long v : ac.size)
    if (v > freeDir && v > freeTemp) return kNoRoom;
  const unsigned long long inDir = ac.size[1] + ac.size[2], inTemp = ac.size[0] + ac.size[3];
  if (ac.size[1] > freeDir || ac.size[2] > freeDir || inDir > freeDir) return kNoRoom;
  if (ac.size[0] > freeTemp || ac.size[3] > freeTemp || inTemp > freeTemp) return kNoRoom;
  if (dDir == dTemp && inDir + inTemp > freeDir) return kNoRoom;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// TransferHandler

HRESULT TransferHandler::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  if (!pData) return E_INVALIDARG;
  if (dwType == 3) {
    qx::ComPtr<IIntScalar> s;
    if (SUCCEEDED(pData->QueryInterface(IID_IIntScalar, s.put_void())) && s) {
      ULONG v = std::min<ULONG>(s->GetValue(), 100);
      s->SetValue(v * range_ / 100 + base_);
      if (client_) client_->EvDataChanged(sender_, 3, pData);
    }
    return S_OK;
  }
  if (dwType == 2) {
    qx::ComPtr<IARVGetErrorInfo> r;
    pData->QueryInterface(IID_IARVGetErrorInfo, r.put_void());
    {
      std::lock_guard l(resultMutex_);
      result_ = std::move(r);
    }
    setDone();
    return S_OK;
  }
  return E_FAIL;
}

HRESULT TransferHandler::EvSourceTerminated(IUnknown*) {
  setDone();
  return S_OK;
}

void TransferHandler::setDone() {
  std::lock_guard l(sig_->m);
  sig_->done = true;
  sig_->cv.notify_all();
}

qx::ComPtr<IARVGetErrorInfo> TransferHandler::Result() {
  std::lock_guard l(resultMutex_);
  return result_;
}

// ---------------------------------------------------------------------------------------------
// TSafeKeepThread

TSafeKeepThread::TSafeKeepThread(Monitor::TContainerManager* manager, IUnknown* sender, std::u16string name,
                                 IUnknown* transfer, IEventHandler* handler, IARVSetErrorInfo* error)
    : manager_(manager),
      sender_(sender),
      name_(std::move(name)),
      transfer_(transfer),
      handler_(handler),
      error_(error),
      sig_(std::make_shared<SafeKeepSignals>()) {}

TSafeKeepThread::~TSafeKeepThread() {
  Stop();
  Wait();
}

HRESULT TSafeKeepThread::Start() {
  stop_ = 0;
  finished_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return QX_E_SAFEKEEP_NOTHREAD;
  }
  return S_OK;
}

void TSafeKeepThread::Stop() {
  stop_ = 1;
  std::lock_guard l(sig_->m);
  sig_->stop = true;
  sig_->cv.notify_all();
}

void TSafeKeepThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TSafeKeepThread::run() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  complete(Body());
  error_.reset();
  // The client's sink and transfer object are released with the operation (Revoke), not here: for
  // a client in another process they are proxies whose release goes through the serving loop,
  // which a Revoke served on that loop holds while it waits for this thread.
  CoUninitialize();
  finished_ = true;
}

HRESULT TSafeKeepThread::progress(ULONG p, bool check) {
  qx::ComPtr<IIntScalar> s;
  if (SUCCEEDED(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, s.put_void())) && s &&
      SUCCEEDED(s->SetValue(p)))
    handler_->EvDataChanged(sender_, 3, s.get());
  return check && stopping() ? QX_E_SAFEKEEP_STOPPED : S_OK;
}

void TSafeKeepThread::complete(HRESULT hr) {
  error_->SetHR(hr);
  error_->SetGUID(&CLSID_ContainerServer);
  handler_->EvDataChanged(sender_, 2, error_.get());
}

HRESULT TSafeKeepThread::transfer(bool send, const std::filesystem::path& local, ULONG base, ULONG range) {
  qx::ComPtr<IFileTransferSync> partner;
  HRESULT hr = transfer_->QueryInterface(IID_IFileTransferSync, partner.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IFileTransferAsync> async;
  hr = CoCreateInstance(CLSID_FileTransferAsync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferAsync,
                        async.put_void());
  if (FAILED(hr)) return hr;
  auto h = qx::ComPtr<TransferHandler>::attach(new TransferHandler(sig_, base, range, sender_, handler_.get()));
  {
    std::lock_guard l(sig_->m);
    sig_->done = false;
  }
  hr = async->SetEventHandler(h.get());
  const std::u16string path = skU16(local);
  if (SUCCEEDED(hr)) hr = send ? async->SendFile(partner.get(), path.c_str(), nullptr)
                               : async->ReceiveFile(partner.get(), path.c_str(), nullptr);
  if (FAILED(hr)) {
    async->SetEventHandler(nullptr);
    return hr;
  }
  std::unique_lock l(sig_->m);
  sig_->cv.wait(l, [&] { return sig_->stop || sig_->done; });
  if (!sig_->done) {
    sig_->stop = false;  // the stop event is consumed; the flag stays
    l.unlock();
    async->Cancel();  // returns once the transfer's worker has ended and reported
    l.lock();
  }
  sig_->done = false;
  l.unlock();
  async->SetEventHandler(nullptr);
  async.reset();
  qx::ComPtr<IARVGetErrorInfo> r = h->Result();
  if (!r) return E_FAIL;
  HRESULT result = E_FAIL;
  if (FAILED(r->GetHR(&result))) return E_FAIL;
  if (FAILED(result)) return result;
  GUID src{};
  if (FAILED(r->GetGUID(&src)) || src != CLSID_FileTransferAsync) return E_FAIL;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Backup

namespace {

// What the backup reads from the open container.
struct SkContainerFacts {
  std::u16string path;  // without extension
  DWORD version[3] = {0, 0, 0};
  DWORD compatible[3] = {0, 0, 0};
  DWORD units = 1;
};

HRESULT skReadContainer(IObjectContainer* c, SkContainerFacts& f) {
  qx::ComPtr<IQXUpdateContainer> up;
  HRESULT hr = c->QueryInterface(IID_IQXUpdateContainer, up.put_void());
  if (SUCCEEDED(hr)) hr = up->UpdateContainer();
  if (FAILED(hr)) return hr;
  OBJID root{};
  hr = c->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectInterface> oi;
  hr = c->OpenObject(&root, nullptr, IID_IObjectInterface, oi.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!oi) return E_NOINTERFACE;
  qx::ComPtr<IDataAccessObjects_PrepareForArch_DAO> prep;
  hr = oi->GetObjectInterface(CLSID_PrepareForArch, IID_IDataAccessObjects_PrepareForArch_DAO, prep.put_void());
  if (FAILED(hr)) return hr;
  if (!prep) return E_NOINTERFACE;
  hr = prep->PrepareForArch();
  if (FAILED(hr)) return hr;
  qx::ComPtr<IPrivateContainer> priv;
  hr = c->QueryInterface(IID_IPrivateContainer, priv.put_void());
  if (FAILED(hr)) return hr;
  char16_t buf[260] = {};
  hr = priv->GetContainerPath(260, buf);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  f.path = buf;
  qx::ComPtr<IObjectContainerVersionInfo> vi;
  hr = c->QueryInterface(IID_IObjectContainerVersionInfo, vi.put_void());
  if (SUCCEEDED(hr)) hr = vi->GetContainerVersion(f.version, f.compatible);
  if (FAILED(hr)) return hr;
  f.units = 1;
  qx::ComPtr<IObjectContainerGlobals> g;
  qx::ComPtr<IQX_SystemOfUnits> sou;
  LONG s = 0;
  if (SUCCEEDED(c->QueryInterface(IID_IObjectContainerGlobals, g.put_void())) &&
      SUCCEEDED(g->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, sou.put_void())) && sou &&
      SUCCEEDED(sou->GetCurrentSystem(&s)))
    f.units = static_cast<DWORD>(s);
  return S_OK;
}

HRESULT skServerAdmin(qx::ComPtr<IARVServerAdmin>& admin) {
  qx::ComPtr<IARVDatabase> db;
  HRESULT hr = CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVConnection> conn;
  hr = db->Connect(u"master", u"ARVUSER", u"", nullptr, 0, conn.put());
  if (FAILED(hr)) return hr;
  return conn->QueryInterface(IID_IARVServerAdmin, admin.put_void());
}

// Whether the manager's list names the container (compared without case).
bool skListed(Monitor::TContainerManager* m, const std::u16string& name) {
  DWORD count = 0;
  WSTRING_tag w{};
  if (FAILED(m->EnumContainers(&count, &w))) return false;
  std::u16string text = u"\r\n" + qx::toUpper(w.pszText ? std::u16string(w.pszText) : std::u16string());
  CoTaskMemFree(w.pszText);
  return text.find(u"\r\n" + qx::toUpper(name) + u"\r\n") != std::u16string::npos;
}

// A heap file of an archive, checked by the heap as it checks every file it opens (a file whose
// last growth a killed process left unlinked is finished; nothing is written to a damaged one),
// then closed cleanly. An empty file would open as a new heap: it is damaged too.
HRESULT skCheckHeapFile(const std::filesystem::path& p) {
  qx::ComPtr<IHeapInit> init;
  HRESULT hr = CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_INPROC_SERVER, IID_IHeapInit, init.put_void());
  if (FAILED(hr)) return hr;
  BOOL created = FALSE;
  hr = init->Open(skU16(p).c_str(), OPEN_EXISTING, &created);
  qx::ComPtr<IFileAccess> fa;
  if (SUCCEEDED(hr) && SUCCEEDED(init->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
  if (SUCCEEDED(hr) && created) hr = HRESULT_FROM_WIN32(1392);  // ERROR_FILE_CORRUPT, as the heap answers
  return hr;
}

// Puts a checked file in its place; an existing file there is an error and stays as it is.
HRESULT skPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return S_OK;
  return qx::hresultFromErrno(errno);
}

// A heap file held against writers while the backup takes it: a heap keeps an exclusive lock on
// its file while it is open, so no container server (of this process or another) opens the
// container until the lock goes. One that has it open already refuses the lock (a sharing
// violation).
struct SkReadLock {
  int fd = -1;
  SkReadLock() = default;
  SkReadLock(const SkReadLock&) = delete;
  SkReadLock& operator=(const SkReadLock&) = delete;
  ~SkReadLock() { drop(); }
  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  HRESULT take(const std::filesystem::path& p) {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return qx::hresultFromErrno(errno);
    int rc;
    do rc = ::flock(fd, LOCK_SH | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return S_OK;
    return errno == EWOULDBLOCK ? HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) : qx::hresultFromErrno(errno);
  }
};

// The temporary folder, removed with whatever is left in it.
struct SkTemp {
  std::filesystem::path dir;
  ~SkTemp() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

HRESULT writeBackupArchive(const std::filesystem::path& zip, const std::string& stem, const std::string& ini,
                           const std::filesystem::path& cfg, const std::filesystem::path& tnd,
                           const std::filesystem::path& backup, const std::function<HRESULT(ULONG)>& progress) {
  qx::zip::Writer z(kSkZipErrors);
  if (FAILED(z.create(zip))) return QX_E_ARCHIVE_WRITE;
  // Every entry carries the local time the archive is written.
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  HRESULT hr = z.addBytes(stem + ".ini", lt, ini.data(), ini.size());
  if (SUCCEEDED(hr)) hr = z.addFile(stem + ".cfg", lt, cfg, kSkBlock);
  if (FAILED(hr)) return hr;
  if (progress && FAILED(hr = progress(40))) return hr;
  if (FAILED(hr = z.addFile(stem + ".tnd", lt, tnd, kSkBlock))) return hr;
  if (progress && FAILED(hr = progress(45))) return hr;
  if (FAILED(hr = z.addFile(stem + ".backup", lt, backup, kSkBlock))) return hr;
  return z.close();
}

HRESULT TBackupThread::Body() {
  SkTemp t;
  HRESULT hr = makeManagerTempFolder(t.dir);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = progress(5))) return hr;

  SkContainerFacts f;
  {
    qx::ComPtr<IObjectContainer> c;
    hr = manager_->OpenContainer(name_.c_str(), c.put());
    if (FAILED(hr)) return hr;
    hr = skReadContainer(c.get(), f);
    manager_->CloseContainer(c.get());
    if (FAILED(hr)) return hr;
  }
  const std::filesystem::path base = qx::toUtf8(f.path);
  const std::string stem = base.filename().string();
  const std::filesystem::path cfg = base.string() + ".cfg", tnd = base.string() + ".tnd";
  // From the container given back until the archive holds them, the database and both heap files
  // stay as they are: the heap files are locked against any container server opening them.
  SkReadLock cfgLock, tndLock;
  if (FAILED(hr = cfgLock.take(cfg)) || FAILED(hr = tndLock.take(tnd))) return hr;
  if (FAILED(hr = progress(10))) return hr;

  const std::filesystem::path backup = t.dir / (stem + ".backup"), zip = t.dir / (stem + ".zip");
  {
    qx::ComPtr<IARVServerAdmin> admin;
    hr = skServerAdmin(admin);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = progress(15))) return hr;
    hr = admin->BackupDatabase(qx::toUtf16(stem).c_str(), skU16(backup).c_str());
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr = progress(30))) return hr;

  if (FAILED(hr = progress(35))) return hr;
  hr = writeBackupArchive(zip, stem, versionSection(f.version, f.compatible, skLangId(), f.units), cfg, tnd, backup,
                          [this](ULONG p) { return progress(p); });
  if (FAILED(hr)) return hr;
  // The archive holds them: the container opens again while the archive goes to the client.
  cfgLock.drop();
  tndLock.drop();
  if (FAILED(hr = progress(55))) return hr;
  if (FAILED(hr = transfer(true, zip, 55, 40))) return hr;
  progress(100, false);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Restore

HRESULT TRestoreThread::Body() {
  SkTemp t;
  HRESULT hr = makeManagerTempFolder(t.dir);
  if (FAILED(hr)) return hr;
  // The folder the manager keeps its containers in (its default when no Dir is set).
  const std::filesystem::path dir = containerDir();
  if (FAILED(hr = progress(5))) return hr;

  const std::filesystem::path zip = t.dir / "Temp.zip";
  if (FAILED(hr = transfer(false, zip, 5, 40))) return hr;
  if (FAILED(hr = progress(50))) return hr;

  // The whole archive is checked before anything is written.
  ArchiveContent ac;
  if (FAILED(hr = checkArchive(zip, ac))) return hr;
  const std::u16string& s = ac.stem;
  // Names compare without letter case: a listed container's name in other letters is that
  // container's, and the checks below find it.
  const std::u16string n = manager_->CanonicalName(name_.empty() ? s : name_);
  const bool rename = n != s;
  if (!validContainerName(n)) return QX_E_ARCHIVE_CONTENT;
  if (FAILED(hr = archiveFits(ac, dir, t.dir))) return hr;
  // An existing database is never replaced by a restore.
  if (FAILED(hr = manager_->DatabaseCheck(n))) return hr;

  const std::string n8 = qx::toUtf8(n);
  const std::filesystem::path ini = t.dir / (n8 + ".ini"), backup = t.dir / (n8 + ".backup");
  const std::filesystem::path cfg = dir / (n8 + ".cfg"), tnd = dir / (n8 + ".tnd");
  // The heap files are extracted beside their places and checked there before either is put in
  // place: a damaged one changes nothing. A part left by a restore that was cut short is
  // replaced.
  const std::filesystem::path cfgPart = dir / (n8 + ".cfg.part"), tndPart = dir / (n8 + ".tnd.part");
  unlink(cfgPart.c_str());
  unlink(tndPart.c_str());
  bool haveCfg = false, haveTnd = false, restored = false, listed = false;
  auto fail = [&](HRESULT e) {
    // Opening the restored container put it on the list: it leaves again with its files.
    if (listed) manager_->RemoveContainerName(n.c_str());
    if (restored) manager_->DropDatabase(n);
    unlink(cfgPart.c_str());
    unlink(tndPart.c_str());
    if (haveCfg) unlink(cfg.c_str());
    if (haveTnd) unlink(tnd.c_str());
    return e;
  };

  {
    // The entries in the order checked above.
    qx::zip::Reader z(kSkZipErrors);
    qx::zip::Entry e;
    auto entry = [&] {
      const HRESULT r = z.next(e);
      return r == S_FALSE ? QX_E_ARCHIVE_READ : r;
    };
    if (FAILED(hr = z.open(zip))) return hr;
    if (FAILED(hr = entry()) || FAILED(hr = z.extract(e, ini))) return hr;
    if (FAILED(hr = progress(55))) return hr;
    if (FAILED(hr = entry()) || FAILED(hr = z.extract(e, cfgPart))) return fail(hr);
    if (FAILED(hr = progress(60))) return fail(hr);
    if (FAILED(hr = entry()) || FAILED(hr = z.extract(e, tndPart))) return fail(hr);
    if (FAILED(hr = progress(65))) return fail(hr);
    if (FAILED(hr = entry()) || FAILED(hr = z.extract(e, backup))) return fail(hr);
    if (FAILED(hr = z.close())) return fail(hr);
  }
  if (FAILED(hr = skCheckHeapFile(cfgPart)) || FAILED(hr = skCheckHeapFile(tndPart))) return fail(hr);
  if (FAILED(hr = skPlace(cfgPart, cfg))) return fail(hr);
  haveCfg = true;
  if (FAILED(hr = skPlace(tndPart, tnd))) return fail(hr);
  haveTnd = true;
  if (FAILED(hr = progress(70))) return fail(hr);

  {
    qx::ComPtr<IARVServerAdmin> admin;
    if (FAILED(hr = skServerAdmin(admin))) return fail(hr);
    if (FAILED(hr = progress(75))) return fail(hr);
    hr = admin->RestoreDatabase(n.c_str(), skU16(backup).c_str());
    if (FAILED(hr)) return fail(hr);
    restored = true;
  }
  // The layer's restore needs no login remapping and no renaming of the database's files.
  if (FAILED(hr = progress(90))) return fail(hr);
  if (FAILED(hr = progress(95))) return fail(hr);

  if (rename) {
    qx::ComPtr<IObjectContainer> c;
    const bool wasListed = skListed(manager_, n);
    hr = manager_->OpenContainer(n.c_str(), c.put());
    listed = !wasListed;
    if (FAILED(hr)) return fail(hr);
    OBJID root{};
    hr = c->GetRootObject(&root);
    OBJINFO_tag info{};
    if (SUCCEEDED(hr)) hr = c->FindSubChildren(&root, &CLSID_PlantRootNode, nullptr, 0x10000, F_OBJINFO_OBJID, &info);
    if (SUCCEEDED(hr) && (info.nCount != 1 || !info.aObjectId)) hr = E_FAIL;
    // No rollback entry: nobody would flush a group made here.
    if (SUCCEEDED(hr)) hr = c->RenameObject(&info.aObjectId[0], n.c_str(), INVALID_GUID);
    CoTaskMemFree(info.aObjectId);
    manager_->CloseContainer(c.get());
    if (FAILED(hr)) return fail(hr);
  }
  manager_->AddContainerName(n.c_str());
  progress(100, false);
  return S_OK;
}

}  // namespace qxcont
