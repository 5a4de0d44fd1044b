// The trend file accessor and its sessions, and the progress and error objects they send.
//
// A session's state lives in a core shared with its worker thread, so a client that drops its
// last reference from inside a notification (on the worker thread) does not pull the state from
// under the worker: the worker is then detached and ends on its own, holding the core.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "brem2tndfile.h"
#include "curvesrvdo.h"
#include "qx/com.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qx/zip.h"
#include "qxcontsup/qxcontsup.h"
#include "tndfile.h"

namespace tndfile {
namespace {

using curvesrv::handOut;

constexpr DWORD kEventData = 2;
constexpr size_t kUnpackBlock = 4096, kPackBlock = 16384;
constexpr size_t kMaxTempPath = 260;
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Kelvora\\QX-Standard\\brem2tndfile";
constexpr uint64_t kDefaultUnpackLimit = 4ull << 30;

// The most bytes a member may unpack to: the REG_QWORD (or REG_DWORD) "MaxUnpackedBytes" of the
// library's settings key, 4 GiB when it is not set.
uint64_t unpackLimit() {
  // The value counts only when its type and size agree: REG_DWORD with 4 bytes or REG_QWORD with
  // 8. A missing key, a missing value or another type gives the default, while a stored 0 is
  // returned as 0.
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return kDefaultUnpackLimit;
  uint64_t v = 0;
  // size goes in as the room in v and comes back as the number of bytes stored, which the checks
  // below compare with the type.
  DWORD type = 0, size = sizeof v;
  const LSTATUS s = RegQueryValueExW(k, u"MaxUnpackedBytes", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  if (s != ERROR_SUCCESS) return kDefaultUnpackLimit;
  if (type == REG_DWORD && size == 4) return static_cast<uint32_t>(v);
  if (type == REG_QWORD && size == 8) return v;
  return kDefaultUnpackLimit;
}

// The system's temporary folder: $TMPDIR, else /tmp.
HRESULT tempFolder(std::string& out) {
  const char* t = std::getenv("TMPDIR");
  // An unset TMPDIR and an empty one are treated alike.
  out = (t && *t) ? t : "/tmp";
  if (out.size() > kMaxTempPath) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0) return qx::hresultFromErrno(errno);
  // stat follows symbolic links, so a link to a folder is accepted, while a plain file is refused
  // here before mkdtemp would fail on it.
  if (!S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  return S_OK;
}

// The working copy of a session: a file made with mkstemp (0600, prefix "bbd") in a private
// folder (0700, prefix "bbd") below the temporary folder. remove() deletes both.
struct WorkingCopy {
  std::string folder, file;
  // Makes the folder first and the file inside it. The descriptor from mkstemp is closed again, so
  // callers reopen the file by name with the flags they need.
  HRESULT make(const std::string& temp) {
    // mkdtemp and mkstemp replace the six X in the buffer itself, so f and p hold the real names
    // afterwards and must be writable strings.
    std::string f = temp + "/bbdXXXXXX";
    if (!::mkdtemp(f.data())) return qx::hresultFromErrno(errno);
    folder = f;
    std::string p = folder + "/bbdXXXXXX";
    const int fd = ::mkstemp(p.data());
    if (fd < 0) {
      const HRESULT hr = qx::hresultFromErrno(errno);
      // At this point folder is set and file is still empty, so this only takes the folder away
      // again.
      remove();
      return hr;
    }
    ::close(fd);
    file = p;
    return S_OK;
  }
  // The part after the last slash: "/tmp/bbdA1b2C3/bbdD4e5F6" gives "bbdD4e5F6". When file is
  // empty, rfind gives npos, npos + 1 is 0, and the result is empty too.
  std::string name() const { return file.substr(file.rfind('/') + 1); }
  // The file goes before the folder because rmdir refuses a folder that is not empty. Both names
  // are cleared afterwards, so a second call does nothing, and close() can call this even when no
  // session was opened.
  void remove() {
    if (!file.empty()) ::unlink(file.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
    file.clear();
    folder.clear();
  }
};

// ---- progress and error objects ----

class TProgress final : public TUnknownT<TUnknown, ITndFileProgress> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ITndFileProgress) return handOut(static_cast<ITndFileProgress*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  // Stores the number as given, with no range check; the worker sets 100 when a request has
  // succeeded.
  HRESULT SetProgress(LONG percent) override {
    percent_ = percent;
    return S_OK;
  }
  HRESULT GetProgress(LONG* percent) override {
    if (!percent) return E_INVALIDARG;
    *percent = percent_;
    return S_OK;
  }

 private:
  // Atomic, so one thread can set the value while another reads it, without a lock.
  std::atomic<LONG> percent_{0};
};

// Carries a failed request's result, its source and an optional text. lock_ guards the source and
// the text, which are too large to be read in one step; the result is atomic and needs no lock.
class TError final : public TUnknownT<TUnknown, ITndFileError> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ITndFileError) return handOut(static_cast<ITndFileError*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetSource(CLSID* source) override {
    if (!source) return E_INVALIDARG;
    std::lock_guard g(lock_);
    *source = source_;
    return S_OK;
  }
  // Gives the text that was set, or else the system's message for the stored result. The string is
  // allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree; on failure the
  // caller's pointer is null.
  HRESULT GetText(LPWSTR* text) override {
    if (!text) return E_INVALIDARG;
    *text = nullptr;
    std::u16string t;
    {
      // The text is copied under the lock and allocated for the caller outside it, so a concurrent
      // SetText cannot change it halfway.
      std::lock_guard g(lock_);
      t = text_ ? *text_ : systemText(result_);
    }
    auto* p = static_cast<char16_t*>(CoTaskMemAlloc((t.size() + 1) * sizeof(char16_t)));
    if (!p) return E_OUTOFMEMORY;
    // The extra character copied is the terminating zero that c_str guarantees.
    std::memcpy(p, t.c_str(), (t.size() + 1) * sizeof(char16_t));
    *text = p;
    return S_OK;
  }
  HRESULT GetResult(HRESULT* result) override {
    if (!result) return E_INVALIDARG;
    *result = result_;
    return S_OK;
  }
  HRESULT SetSource(const CLSID* source) override {
    if (!source) return E_INVALIDARG;
    std::lock_guard g(lock_);
    source_ = *source;
    return S_OK;
  }
  // Null removes the text, after which GetText falls back to the system message. An empty string
  // counts as a text and is returned as such.
  HRESULT SetText(const char16_t* text) override {
    std::lock_guard g(lock_);
    if (text)
      text_ = std::u16string(text);
    else
      text_.reset();
    return S_OK;
  }
  HRESULT SetResult(HRESULT result) override {
    result_ = result;
    return S_OK;
  }
  HRESULT GetHelpFile(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInterface(IID*) override { return E_NOTIMPL; }
  HRESULT SetHelpFile(const char16_t*) override { return E_NOTIMPL; }
  HRESULT SetHelpContext(DWORD) override { return E_NOTIMPL; }
  HRESULT SetInterface(const IID*) override { return E_NOTIMPL; }

 private:
  // The system's message without its trailing line break and spaces. If the system has none, the
  // code itself becomes the text, so E_FAIL would read "0x80004005".
  static std::u16string systemText(HRESULT hr) {
    char16_t buf[512] = {};
    // No arguments are passed for inserts, so FORMAT_MESSAGE_IGNORE_INSERTS is needed to leave
    // sequences such as %1 in a message untouched.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(hr), 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
    // FormatMessageW returns 0 on failure, which makes t empty and leads to the hexadecimal form
    // below.
    std::u16string t(buf, n);
    while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r' || t.back() == u' ')) t.pop_back();
    if (t.empty()) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
      t = qx::toUtf16(hex);
    }
    return t;
  }

  std::mutex lock_;
  std::atomic<HRESULT> result_{S_OK};
  CLSID source_{};
  std::optional<std::u16string> text_;
};

// ---- sessions ----

struct Request {
  int section = -1;
  std::optional<IID> parameter;  // a copy of the caller's identifier
  // Held from queue() until the worker has finished the request, so the object stays alive even if
  // the client drops its own reference meanwhile.
  qx::ComPtr<IUnknown> object;
};

// What a session's threads share. The engine runs only on the worker thread.
class SessionCore {
 public:
  explicit SessionCore(bool write) : write_(write) {}
  virtual ~SessionCore() = default;

  HRESULT advise(IUnknown* handler, DWORD period);
  HRESULT unadvise();
  HRESULT cancel();
  HRESULT queue(int section, const IID* parameter, IUnknown* object);
  // Gives S_FALSE when no file is open, so closing twice is harmless. The derived destructors and
  // TSession::FinalRelease call it as well as the client.
  virtual HRESULT close() = 0;

  // Serialises open, close, advise, unadvise and cancel. queue() does not take it and relies on
  // wlock_ alone.
  std::recursive_mutex sessionLock;

 protected:
  // S_OK when the section may be queued now; the refusal otherwise.
  virtual HRESULT accepts(int section) = 0;
  // Called on the worker thread with no worker lock held. Only S_OK counts as success; another
  // code, S_FALSE included, is reported to the handler as an error.
  virtual HRESULT run(const Request& r, qx::ComPtr<IUnknown>& result) = 0;
  // Set by cancel() and stopWorker(). ReadCore gives its reader the address, and as a member of
  // the base class it outlives that reader.
  std::atomic<bool> cancel_{false};

 private:
  // Static and given a shared_ptr by value, so the thread itself keeps the core alive for as long
  // as it runs.
  static void workerMain(std::shared_ptr<SessionCore> self, unsigned generation);
  void notifierMain(std::promise<bool>& started);
  void notify(IUnknown* data);
  void stopWorker();
  void stopNotifier();
  static HRESULT makeNotification(REFCLSID clsid, qx::ComPtr<IUnknown>& out);

  // True for a write session, whose success is reported by the progress object alone, with no
  // result object after it.
  const bool write_;
  // The worker: its lock, wake-up, state and pending request.
  std::mutex wlock_;
  std::condition_variable wcv_;
  std::thread worker_;
  unsigned generation_ = 0;  // a worker of another generation ends
  // requested_ lasts from queue() until the worker picks the request up; busy_ lasts until run()
  // has returned. Between the two, a request is running and a further one is refused.
  bool requested_ = false, busy_ = false;
  Request pending_;
  // The notifier: its handler and period under its lock; delivering while it runs.
  std::recursive_mutex nlock_;
  std::mutex nwait_;
  std::condition_variable ncv_;
  std::thread notifier_;
  // nstop_ is guarded by nwait_ and ends the notifier's wait; delivering_ is guarded by nlock_ and
  // decides whether notify() reaches the handler.
  bool nstop_ = false, delivering_ = false;
  qx::ComPtr<IEventHandler> handler_;
  DWORD period_ = 0;

 public:
  // Set by TSession once the shared_ptr exists. advise() turns it into the strong reference that
  // the worker holds.
  std::weak_ptr<SessionCore> weakSelf;
};

HRESULT SessionCore::makeNotification(REFCLSID clsid, qx::ComPtr<IUnknown>& out) {
  out.reset();
  return CoCreateInstance(clsid, nullptr, kInprocContext, IID_IUnknown, out.put_void());
}

// The handler is called with nlock_ held, so stopNotifier on another thread waits for a running
// notification to return. The lock is recursive because a handler may call Unadvise from inside
// the notification, on this same thread.
void SessionCore::notify(IUnknown* data) {
  std::lock_guard g(nlock_);
  if (delivering_ && handler_) handler_->EvDataChanged(nullptr, kEventData, data);
}

// Takes one request at a time: wait, run, mark the session idle, notify. The loop ends as soon as
// generation_ differs from the number this worker was started with.
void SessionCore::workerMain(std::shared_ptr<SessionCore> self, unsigned generation) {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return;
  for (;;) {
    Request r;
    {
      std::unique_lock g(self->wlock_);
      self->wcv_.wait(g, [&] { return self->generation_ != generation || self->requested_; });
      // Tested before the request is taken, so a worker that has been stopped does not start a
      // request still waiting in pending_.
      if (self->generation_ != generation) break;
      self->requested_ = false;
      r = std::move(self->pending_);
      self->pending_ = Request{};
    }
    self->cancel_ = false;
    qx::ComPtr<IUnknown> result;
    const HRESULT hr = self->run(r, result);
    {
      // Cleared before the notification, so the handler may queue the next request.
      std::lock_guard g(self->wlock_);
      self->busy_ = false;
    }
    qx::ComPtr<IUnknown> note;
    if (hr == S_OK) {
      if (SUCCEEDED(makeNotification(CLSID_TndFileProgress, note))) {
        qx::ComPtr<ITndFileProgress> p;
        if (SUCCEEDED(note->QueryInterface(IID_ITndFileProgress, p.put_void()))) p->SetProgress(100);
        self->notify(note.get());
        // A read sends two notifications on success, the progress object at 100 and then the
        // object that was read.
        if (!self->write_) self->notify(result.get());
      } else {
        self->notify(nullptr);
      }
    } else {
      if (SUCCEEDED(makeNotification(CLSID_TndFileError, note))) {
        qx::ComPtr<ITndFileError> e;
        if (SUCCEEDED(note->QueryInterface(IID_ITndFileError, e.put_void()))) {
          e->SetResult(hr);
          // The source is the accessor's class identifier for reads and writes alike, so a handler
          // cannot tell the two apart by it.
          e->SetSource(&CLSID_CTndFileAccessor_Impl);
        }
      }
      // If the error object could not be created, note is null and the handler is called with null
      // data, so the end of the request is still signalled.
      self->notify(note.get());
    }
    note.reset();
    result.reset();
    r.object.reset();
  }
  CoUninitialize();
}

// Switches delivery on and then sleeps until it is stopped. The calls to the handler are made by
// the worker through notify(), not by this thread.
void SessionCore::notifierMain(std::promise<bool>& started) {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) {
    started.set_value(false);
    return;
  }
  {
    std::lock_guard g(nlock_);
    delivering_ = true;
  }
  // Set only after delivering_ is true, because advise() waits for it: once Advise has returned
  // S_OK, notifications get through.
  started.set_value(true);
  // Delivery ends when the notifier is stopped (stopNotifier clears it, possibly from inside a
  // notification, so this thread takes no lock of the notifications on its way out).
  {
    std::unique_lock g(nwait_);
    // The predicate covers spurious wake-ups and also a stop that was signalled before this thread
    // began to wait.
    ncv_.wait(g, [&] { return nstop_; });
  }
  CoUninitialize();
}

void SessionCore::stopWorker() {
  {
    std::lock_guard g(wlock_);
    // Changed under wlock_, so the worker cannot miss it between testing its predicate and going
    // to sleep. cancel_ makes a data read in progress give up at its next block, which keeps the
    // join short.
    ++generation_;
    cancel_ = true;
  }
  wcv_.notify_all();
  if (worker_.joinable()) {
    // A thread cannot join itself. Here the worker is inside a notification, so its run() has
    // already ended and only the loop's exit is left.
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();  // called from a notification: the worker ends when it returns
    else
      worker_.join();
  }
  // Done after the join, when the worker no longer touches these fields. A request that was queued
  // but not started is dropped here without a notification.
  std::lock_guard g(wlock_);
  requested_ = false;
  busy_ = false;
  pending_ = Request{};
}

void SessionCore::stopNotifier() {
  {
    // Delivery is switched off first. nlock_ is released again before the join, since a notifier
    // that is just starting needs that lock itself.
    std::lock_guard g(nlock_);
    delivering_ = false;
  }
  {
    std::lock_guard g(nwait_);
    nstop_ = true;
  }
  ncv_.notify_all();
  if (notifier_.joinable()) notifier_.join();
  {
    // Reset for the next advise(), whose notifier would otherwise end its wait at once.
    std::lock_guard g(nwait_);
    nstop_ = false;
  }
  std::lock_guard g(nlock_);
  handler_.reset();
  period_ = 0;
}

HRESULT SessionCore::advise(IUnknown* handler, DWORD period) {
  if (!handler || period == 0) return E_INVALIDARG;
  std::lock_guard s(sessionLock);
  // Advised already: the first subscription stays.
  if (worker_.joinable()) return S_FALSE;
  qx::ComPtr<IEventHandler> h;
  // Asked before a thread is started, so a handler without the interface is refused with nothing
  // to undo.
  HRESULT hr = handler->QueryInterface(IID_IEventHandler, h.put_void());
  if (FAILED(hr)) return hr;
  try {
    auto self = weakSelf.lock();
    if (!self) return E_UNEXPECTED;
    unsigned generation = 0;
    {
      std::lock_guard g(wlock_);
      // The worker gets the number valid now; the next stopWorker() raises it and so ends exactly
      // this worker, even a detached one that is still on its way out.
      generation = generation_;
    }
    worker_ = std::thread(workerMain, std::move(self), generation);
    {
      std::lock_guard g(nlock_);
      handler_ = std::move(h);
      period_ = period;
    }
    std::promise<bool> started;
    auto ok = started.get_future();
    // The promise moves into the lambda and so belongs to the thread. A plain this is enough here,
    // unlike for the worker, because stopNotifier joins this thread and never detaches it.
    notifier_ = std::thread([this, p = std::move(started)]() mutable { notifierMain(p); });
    // Blocks until the notifier is delivering or has failed to initialise COM.
    if (!ok.get()) {
      stopNotifier();
      stopWorker();
      return E_FAIL;
    }
  } catch (const std::system_error&) {
    // Either thread may be the one that failed to start. Both stop methods test joinable(), so
    // they also suit a thread that never ran.
    stopNotifier();
    stopWorker();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Stops the worker before the notifier and gives S_OK even when there was no subscription.
HRESULT SessionCore::unadvise() {
  std::lock_guard s(sessionLock);
  stopWorker();
  stopNotifier();
  return S_OK;
}

// Only raises a flag and does not wait. The request still ends with its own notification, and
// S_FALSE says that there was none to cancel.
HRESULT SessionCore::cancel() {
  std::lock_guard s(sessionLock);
  std::lock_guard g(wlock_);
  if (!busy_) return S_FALSE;
  cancel_ = true;
  return S_OK;
}

// There is one slot, not a list: while a request is waiting or running, the next gets E_ABORT.
// S_OK means accepted, and the outcome follows as a notification.
HRESULT SessionCore::queue(int section, const IID* parameter, IUnknown* object) {
  std::lock_guard g(wlock_);
  if (busy_) return E_ABORT;
  const HRESULT ok = accepts(section);
  if (ok != S_OK) return ok;
  Request r;
  r.section = section;
  // Copied because the worker reads it after this call has returned, when the caller's pointer may
  // no longer be valid.
  if (parameter) r.parameter = *parameter;
  r.object = qx::ComPtr<IUnknown>(object);
  pending_ = std::move(r);
  busy_ = true;
  requested_ = true;
  wcv_.notify_all();
  return S_OK;
}

class ReadCore final : public SessionCore {
 public:
  ReadCore() : SessionCore(false) { reader_.setCancel(&cancel_); }
  ~ReadCore() override { close(); }

  // Modes 2 and 3 differ only in the lock taken on the working copy, exclusive or shared. The
  // archive itself is read once and not kept open.
  HRESULT open(const char16_t* path, int mode) {
    std::string temp;
    HRESULT hr = tempFolder(temp);
    if (FAILED(hr)) return hr;
    if (!path) return E_INVALIDARG;
    std::lock_guard s(sessionLock);
    if (fd_ >= 0) return E_ABORT;
    if (mode != 2 && mode != 3) return E_INVALIDARG;
    if (FAILED(hr = unpack(qx::toUtf8(path), temp))) return hr;
    const int fd = ::open(copy_.file.c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes a conflicting lock fail at once instead of blocking the client.
    if (fd < 0 || ::flock(fd, (mode == 3 ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      // errno is turned into a result before close and remove(), which may overwrite it.
      hr = qx::hresultFromErrno(errno);
      if (fd >= 0) ::close(fd);
      copy_.remove();
      return hr;
    }
    // Stored before the reader checks the file. If the reader refuses it, the descriptor and the
    // working copy stay until close(), which the release of the session brings about.
    fd_ = fd;
    return reader_.Open(fd_);
  }

  HRESULT close() override {
    std::lock_guard s(sessionLock);
    // The reader only borrows the descriptor, so it lets go before the descriptor is closed below.
    reader_.Close();
    if (fd_ < 0) {
      copy_.remove();
      return S_FALSE;
    }
    ::close(fd_);
    fd_ = -1;
    copy_.remove();
    return S_OK;
  }

 protected:
  // Sections 0 to 5 are those CTndFileReader::Read knows; they may be asked for in any order and
  // repeatedly.
  HRESULT accepts(int section) override { return section >= 0 && section <= 5 ? S_OK : E_ABORT; }
  HRESULT run(const Request& r, qx::ComPtr<IUnknown>& result) override {
    return reader_.Read(r.section, r.parameter ? &*r.parameter : nullptr, r.object.get(), result.put());
  }

 private:
  // The archive's first member, whatever its name, into a new working copy. Archive failures and
  // a member larger than announced or than the limit give E_FAIL; the working copy's own failures
  // the system error. Nothing is left on failure.
  HRESULT unpack(const std::string& archive, const std::string& temp) {
    qx::zip::Reader z;
    qx::zip::Entry e;
    if (z.open(archive) != S_OK || z.next(e) != S_OK) return E_FAIL;
    HRESULT hr = copy_.make(temp);
    if (FAILED(hr)) return hr;
    const int fd = ::open(copy_.file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      hr = qx::hresultFromErrno(errno);
      copy_.remove();
      return hr;
    }
    hr = z.extractTo(e, fd, unpackLimit(), kUnpackBlock);
    // A failing close can mean that data did not reach the disk, so it counts as an error, but it
    // does not replace an earlier one.
    if (::close(fd) != 0 && SUCCEEDED(hr)) hr = qx::hresultFromErrno(errno);
    if (FAILED(hr)) copy_.remove();
    return hr;
  }

  CTndFileReader reader_;
  int fd_ = -1;
  WorkingCopy copy_;
};

class WriteCore final : public SessionCore {
 public:
  WriteCore() : SessionCore(true) {}
  ~WriteCore() override { close(); }

  // Modes 0 and 1 are handled alike. The target is not touched here; it is replaced only when
  // close() has packed the finished copy.
  HRESULT open(const char16_t* path, int mode) {
    std::string temp;
    HRESULT hr = tempFolder(temp);
    if (FAILED(hr)) return hr;
    if (!path) return E_INVALIDARG;
    std::lock_guard s(sessionLock);
    if (fd_ >= 0) return E_ABORT;
    if (mode != 0 && mode != 1) return E_INVALIDARG;
    if (FAILED(hr = copy_.make(temp))) return hr;
    const int fd = ::open(copy_.file.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      hr = qx::hresultFromErrno(errno);
      copy_.remove();
      return hr;
    }
    if (FAILED(hr = writer_.Open(fd))) {
      ::close(fd);
      copy_.remove();
      return hr;
    }
    target_ = qx::toUtf8(path);
    // A descriptor of 0 or more marks the session as open, so it is set last, when nothing can
    // fail any more.
    fd_ = fd;
    return S_OK;
  }

  // The header and the CRC, then the working copy packed into an archive written beside the
  // target and renamed over it; a failed header or CRC write packs nothing.
  HRESULT close() override {
    std::lock_guard s(sessionLock);
    if (fd_ < 0) {
      copy_.remove();
      return S_FALSE;
    }
    HRESULT hr = writer_.Close();
    struct stat st {};
    // Taken after the writer's last write and before the descriptor goes, so the archive member
    // carries the working copy's date. If fstat fails, the current time serves instead.
    const bool dated = ::fstat(fd_, &st) == 0;
    ::close(fd_);
    fd_ = -1;
    if (SUCCEEDED(hr)) hr = pack(dated ? st.st_mtime : std::time(nullptr));
    copy_.remove();
    // Whatever went wrong in the writer or in packing, the client sees E_FAIL.
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
  }

 protected:
  // The sections must come in order: once section 2 has been written, only 3 is accepted. Section
  // 6 may be repeated, because the writer's stage does not go beyond it.
  HRESULT accepts(int section) override {
    // The stage is read on the client's thread while the worker is idle (the caller holds the
    // worker's lock and the worker is not busy).
    return section == writer_.stage() ? S_OK : S_FALSE;
  }
  HRESULT run(const Request& r, qx::ComPtr<IUnknown>&) override {
    return writer_.Write(r.section, r.parameter ? &*r.parameter : nullptr, r.object.get());
  }

 private:
  HRESULT pack(time_t mtime) {
    // "data/a.zip" gives "data/". A bare "a.zip" has no slash, npos + 1 is 0 and dir is empty, so
    // "./" is used. Staying in the target's folder keeps both names on one file system, which
    // rename requires.
    const std::string dir = target_.substr(0, target_.rfind('/') + 1);
    std::string part = (dir.empty() ? std::string("./") : dir) + ".bbdXXXXXX";
    const int fd = ::mkstemp(part.data());
    if (fd < 0) return E_FAIL;
    ::close(fd);
    std::tm local{};
    localtime_r(&mtime, &local);
    qx::zip::Writer z;
    HRESULT hr = z.create(part);
    if (SUCCEEDED(hr)) hr = z.addFile(copy_.name(), local, copy_.file, kPackBlock);
    if (SUCCEEDED(hr)) hr = z.close();
    // rename replaces an existing target in one step, so a reader of that path sees the old
    // archive or the complete new one. On failure the old one stays and the part file is deleted.
    if (SUCCEEDED(hr) && ::rename(part.c_str(), target_.c_str()) != 0) hr = E_FAIL;
    if (FAILED(hr)) ::unlink(part.c_str());
    return hr;
  }

  CTndFileWriter writer_;
  int fd_ = -1;
  WorkingCopy copy_;
  std::string target_;
};

// The COM face of a session over its core. A final release stops the threads, then closes.
template <class Itf, class Core>
class TSession : public TUnknownT<TUnknown, Itf> {
  using Base = TUnknownT<TUnknown, Itf>;

 public:
  // The weak reference cannot be set in the core's own constructor, because the shared_ptr does
  // not exist until make_shared has returned.
  TSession() : Base(nullptr), core_(std::make_shared<Core>()) { core_->weakSelf = core_; }
  Core& core() { return *core_; }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  // The threads stop first, so no section is being written while close() finishes the file. The
  // core may live on a little longer if a detached worker still holds it.
  void FinalRelease() override {
    core_->unadvise();
    core_->close();
    Base::FinalRelease();
  }
  HRESULT Close() override { return core_->close(); }
  HRESULT Advise(IUnknown* handler, DWORD period, DWORD) override { return core_->advise(handler, period); }
  HRESULT Cancel() override { return core_->cancel(); }
  HRESULT Unadvise() override { return core_->unadvise(); }

 protected:
  std::shared_ptr<Core> core_;
};

class TReadSession final : public TSession<ITndFileReadSession, ReadCore> {
 public:
  // Returns as soon as the request is queued; the object that was read reaches the handler given
  // to Advise.
  HRESULT Read(INT section, const IID* parameter, IUnknown* object) override {
    return core_->queue(section, parameter, object);
  }
};

class TWriteSession final : public TSession<ITndFileWriteSession, WriteCore> {
 public:
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT Write(INT section, const IID* parameter, IUnknown* object) override {
    return core_->queue(section, parameter, object);
  }
};

class TAccessor final : public TUnknownT<TUnknown, ITndFileAccessor> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ITndFileAccessor) return handOut(static_cast<ITndFileAccessor*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  // Modes 0 and 1 open a session for writing, 2 and 3 one for reading. The caller's pointer is
  // null on failure.
  HRESULT Open(const char16_t* path, INT mode, REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!path) return E_INVALIDARG;
    if (mode == 0 || mode == 1) return openAs<TWriteSession>(path, mode, riid, out);
    if (mode == 2 || mode == 3) return openAs<TReadSession>(path, mode, riid, out);
    return E_INVALIDARG;
  }

 private:
  template <class S>
  static HRESULT openAs(const char16_t* path, INT mode, REFIID riid, void** out) {
    S* s = new (std::nothrow) S();
    if (!s) return E_OUTOFMEMORY;
    IUnknown* unk = s->GetNondelegatingUnknown();
    void* asked = nullptr;
    // The interface is asked for before the file is opened, so an unsupported riid costs no
    // unpacking and creates no working copy.
    HRESULT hr = unk->QueryInterface(riid, &asked);
    if (SUCCEEDED(hr)) {
      hr = s->core().open(path, mode);
      if (FAILED(hr)) {
        // With this reference gone, the release of the creation's reference below is the last one;
        // it ends the session and clears up what open() left.
        static_cast<IUnknown*>(asked)->Release();
        asked = nullptr;
      }
    }
    unk->Release();  // the creation's reference
    *out = asked;
    return hr;
  }
};

}  // namespace

HRESULT createAccessor(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TAccessor>(o, p); }
HRESULT createProgress(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TProgress>(o, p); }
HRESULT createError(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TError>(o, p); }

}  // namespace tndfile
