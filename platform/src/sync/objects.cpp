// Kernel objects behind HANDLE: events, semaphores, in-process and named mutexes, threads,
// waitable timers, and the waits on them; the priority class of the own process.
//
// One process-wide lock (Registry::lock) guards the handle table, the named-object table, the
// state of every object and the waiter lists. A waiting thread puts a Waiter record on the list
// of every object it waits for; whoever makes an object signalled walks that list and hands the
// object over to the first waiters whose condition is now met (consuming auto-reset events,
// semaphore counts and mutex ownership on their behalf) and wakes exactly those. A wait-all is
// therefore satisfied atomically: nothing is consumed unless all its objects are taken at once.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "qx/paths.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace {

using Clock = std::chrono::steady_clock;

thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{1};

enum class Kind { Event, Semaphore, Mutex, Thread, NamedMutex, Timer };

struct Waiter;

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  std::vector<Waiter*> waiters;  // guarded by the registry lock
};

struct Event final : Object {
  Event(bool m, bool s) : Object(Kind::Event), manual(m), signaled(s) {}
  bool manual;
  bool signaled;
};

struct Semaphore final : Object {
  Semaphore(LONG c, LONG m) : Object(Kind::Semaphore), count(c), max(m) {}
  LONG count;
  LONG max;
};

// In-process recursive mutex; also the in-process half of a named mutex.
struct Mutex : Object {
  explicit Mutex(Kind k = Kind::Mutex) : Object(k) {}
  DWORD owner = 0;
  uint32_t recursion = 0;
};

// A named mutex: the process keeps a shared lock on <name>.mutex while it has the object open
// (that is what "already exists" detects), and an exclusive lock on <name>.owner, taken through
// a descriptor of its own, while one of its threads owns the mutex.
struct NamedMutexObj final : Mutex {
  NamedMutexObj() : Mutex(Kind::NamedMutex) {}
  ~NamedMutexObj() override {
    if (ownerFd >= 0) ::close(ownerFd);
    if (existFd >= 0) ::close(existFd);
  }
  std::string ownerPath;
  int existFd = -1;
  int ownerFd = -1;  // guarded by the registry lock; valid while owner != 0
};

struct ThreadObj final : Object {
  ThreadObj() : Object(Kind::Thread) {}
  DWORD id = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
};

// Due when armed and its time has come; a periodic timer is then armed again for the next period.
struct Timer final : Object {
  explicit Timer(bool m) : Object(Kind::Timer), manual(m) {}
  bool manual;
  bool signaled = false;
  bool armed = false;
  Clock::time_point due{};
  std::chrono::milliseconds period{0};
  // Caller holds the registry lock: turns a due time into the signalled state.
  void update(Clock::time_point now) {
    if (!armed || now < due) return;
    signaled = true;
    if (period.count() > 0) {
      while (due <= now) due += period;
    } else {
      armed = false;
    }
  }
};

struct Waiter {
  DWORD tid = 0;
  bool all = false;
  std::vector<Object*> objects;
  bool done = false;
  DWORD result = WAIT_FAILED;
  std::condition_variable cv;
};

constexpr uint32_t kHandleMagic = 0x484E444Cu;  // "HNDL"

struct HandleRecord {
  uint32_t magic = kHandleMagic;
  std::shared_ptr<Object> object;
};

struct Registry {
  std::mutex lock;
  std::unordered_set<HandleRecord*> handles;
  std::map<std::u16string, std::weak_ptr<Object>> named;
};

// Never destroyed: detached threads may still finish after static destructors have run.
Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

DWORD currentTid() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

HANDLE noHandle(DWORD err) {
  t_lastError = err;
  return nullptr;
}

// Caller holds the registry lock.
HANDLE makeHandleLocked(std::shared_ptr<Object> obj) {
  auto* rec = new HandleRecord;
  rec->object = std::move(obj);
  reg().handles.insert(rec);
  return rec;
}

HANDLE makeHandle(std::shared_ptr<Object> obj) {
  std::lock_guard lk(reg().lock);
  return makeHandleLocked(std::move(obj));
}

// Caller holds the registry lock.
std::shared_ptr<Object> resolveLocked(HANDLE h) {
  auto* rec = static_cast<HandleRecord*>(h);
  if (!h || h == INVALID_HANDLE_VALUE || !reg().handles.count(rec) || rec->magic != kHandleMagic) return nullptr;
  return rec->object;
}

template <class T>
T* as(const std::shared_ptr<Object>& o, Kind k) {
  return o && o->kind == k ? static_cast<T*>(o.get()) : nullptr;
}

bool isSignaled(const Object* o, DWORD tid) {
  switch (o->kind) {
    case Kind::Event:
      return static_cast<const Event*>(o)->signaled;
    case Kind::Semaphore:
      return static_cast<const Semaphore*>(o)->count > 0;
    case Kind::Mutex:
    case Kind::NamedMutex: {
      auto* m = static_cast<const Mutex*>(o);
      return m->owner == 0 || m->owner == tid;
    }
    case Kind::Thread:
      return static_cast<const ThreadObj*>(o)->finished;
    case Kind::Timer: {
      auto* t = const_cast<Timer*>(static_cast<const Timer*>(o));
      t->update(Clock::now());
      return t->signaled;
    }
  }
  return false;
}

void acquire(Object* o, DWORD tid) {
  switch (o->kind) {
    case Kind::Event: {
      auto* e = static_cast<Event*>(o);
      if (!e->manual) e->signaled = false;
      break;
    }
    case Kind::Semaphore:
      --static_cast<Semaphore*>(o)->count;
      break;
    case Kind::Mutex:
    case Kind::NamedMutex: {
      auto* m = static_cast<Mutex*>(o);
      m->owner = tid;
      ++m->recursion;
      break;
    }
    case Kind::Thread:
      break;
    case Kind::Timer: {
      auto* t = static_cast<Timer*>(o);
      if (!t->manual) t->signaled = false;
      break;
    }
  }
}

// Caller holds the registry lock. Takes the objects for the waiter if its condition holds.
bool trySatisfy(Waiter& w) {
  if (w.all) {
    for (Object* o : w.objects)
      if (!isSignaled(o, w.tid)) return false;
    for (Object* o : w.objects) acquire(o, w.tid);
    w.result = WAIT_OBJECT_0;
    return true;
  }
  for (size_t i = 0; i < w.objects.size(); ++i) {
    if (isSignaled(w.objects[i], w.tid)) {
      acquire(w.objects[i], w.tid);
      w.result = WAIT_OBJECT_0 + static_cast<DWORD>(i);
      return true;
    }
  }
  return false;
}

void unregisterWaiter(Waiter& w) {
  for (Object* o : w.objects) std::erase(o->waiters, &w);
}

// Caller holds the registry lock; called after `o` may have become signalled. Only
// acquisitions happen here, which can make no other waiter satisfiable, so one pass suffices.
void wakeWaiters(Object* o) {
  std::vector<Waiter*> list = o->waiters;  // satisfied waiters leave the list as we go
  for (Waiter* w : list) {
    if (w->done || !trySatisfy(*w)) continue;
    w->done = true;
    unregisterWaiter(*w);
    w->cv.notify_one();
  }
}

// Waits with the objects kept alive by `objs`. Named mutexes are handled by the caller.
DWORD waitObjects(const std::vector<std::shared_ptr<Object>>& objs, bool all, DWORD ms,
                  std::unique_lock<std::mutex>& lk) {
  Waiter w;
  w.tid = currentTid();
  w.all = all;
  for (auto& o : objs) w.objects.push_back(o.get());
  if (trySatisfy(w)) return w.result;
  if (ms == 0) return WAIT_TIMEOUT;
  for (Object* o : w.objects)
    if (std::find(o->waiters.begin(), o->waiters.end(), &w) == o->waiters.end()) o->waiters.push_back(&w);
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!w.done) {
    // A timer becomes signalled by time alone: wake when the first one is due and look again.
    std::optional<Clock::time_point> due;
    for (Object* o : w.objects)
      if (o->kind == Kind::Timer && static_cast<Timer*>(o)->armed && (!due || static_cast<Timer*>(o)->due < *due))
        due = static_cast<Timer*>(o)->due;
    if (due && (ms == INFINITE || *due < deadline)) {
      w.cv.wait_until(lk, *due);
      if (!w.done && trySatisfy(w)) {
        w.done = true;
        unregisterWaiter(w);
      }
    } else if (ms == INFINITE) {
      w.cv.wait(lk);
    } else if (w.cv.wait_until(lk, deadline) == std::cv_status::timeout && !w.done) {
      unregisterWaiter(w);
      return WAIT_TIMEOUT;
    }
  }
  return w.result;
}

// ---- named objects -------------------------------------------------------------------------

// Caller holds the registry lock. Returns the live object of that name, if any.
std::shared_ptr<Object> findNamedLocked(const std::u16string& name) {
  auto it = reg().named.find(name);
  if (it == reg().named.end()) return nullptr;
  auto obj = it->second.lock();
  if (!obj) reg().named.erase(it);
  return obj;
}

// Creates or opens a named in-process object (event or semaphore).
template <class Make>
HANDLE createNamed(const char16_t* name, Kind kind, Make make) {
  std::lock_guard lk(reg().lock);
  if (name && *name) {
    std::u16string n(name);
    if (auto existing = findNamedLocked(n)) {
      if (existing->kind != kind) return noHandle(ERROR_INVALID_HANDLE);
      HANDLE h = makeHandleLocked(existing);
      t_lastError = ERROR_ALREADY_EXISTS;
      return h;
    }
    std::shared_ptr<Object> obj = make();
    reg().named[n] = obj;
    t_lastError = ERROR_SUCCESS;
    return makeHandleLocked(std::move(obj));
  }
  t_lastError = ERROR_SUCCESS;
  return makeHandleLocked(make());
}

std::u16string narrowName(const char* name) { return name ? qx::toUtf16(name) : std::u16string(); }

DWORD errnoToWin32(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

int lockRetry(int fd, int op) {
  int r;
  do r = ::flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

// Takes the cross-process owner lock within `ms`; returns the descriptor that holds it or -1
// (t_lastError then tells a failure from a time-out, WAIT_TIMEOUT). A finite time-out waits
// on a helper thread that makes the blocking call: if the wait gives up first, the helper
// drops the lock as soon as it gets it.
int takeOwnerLock(const std::string& path, DWORD ms) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    t_lastError = errnoToWin32(errno);
    return -1;
  }
  if (ms == 0 || ms == INFINITE) {
    if (lockRetry(fd, LOCK_EX | (ms == 0 ? LOCK_NB : 0)) == 0) return fd;
    t_lastError = errno == EWOULDBLOCK ? WAIT_TIMEOUT : errnoToWin32(errno);
    ::close(fd);
    return -1;
  }
  if (lockRetry(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  struct Attempt {
    std::mutex m;  // guards the fields below
    std::condition_variable cv;
    bool done = false, ok = false, abandoned = false;
  };
  auto at = std::make_shared<Attempt>();
  try {
    std::thread([at, fd] {
      int r = lockRetry(fd, LOCK_EX);
      std::lock_guard lk(at->m);
      if (at->abandoned) {
        ::close(fd);
        return;
      }
      at->done = true;
      at->ok = r == 0;
      at->cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    t_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return -1;
  }
  std::unique_lock lk(at->m);
  if (!at->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return at->done; })) {
    at->abandoned = true;  // the helper closes fd when its call returns
    t_lastError = WAIT_TIMEOUT;
    return -1;
  }
  if (at->ok) return fd;
  ::close(fd);
  t_lastError = ERROR_GEN_FAILURE;
  return -1;
}

// Caller holds the registry lock.
void releaseMutexLocked(Mutex* m) {
  if (--m->recursion == 0) {
    m->owner = 0;
    if (m->kind == Kind::NamedMutex) {
      auto* nm = static_cast<NamedMutexObj*>(m);
      if (nm->ownerFd >= 0) ::close(nm->ownerFd);  // drops the cross-process lock
      nm->ownerFd = -1;
    }
    wakeWaiters(m);
  }
}

DWORD waitNamedMutex(const std::shared_ptr<Object>& obj, DWORD ms) {
  auto* nm = static_cast<NamedMutexObj*>(obj.get());
  const auto start = Clock::now();
  std::unique_lock lk(reg().lock);
  const DWORD tid = currentTid();
  if (nm->owner == tid) {  // recursion: the process already holds the file lock
    ++nm->recursion;
    return WAIT_OBJECT_0;
  }
  // First the in-process half, so that only one thread of this process contends for the file.
  DWORD r = waitObjects({obj}, false, ms, lk);
  if (r != WAIT_OBJECT_0) return r;
  DWORD left = ms;
  if (ms != INFINITE && ms != 0) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    left = spent >= ms ? 0 : ms - static_cast<DWORD>(spent);
  }
  lk.unlock();
  int fd = takeOwnerLock(nm->ownerPath, left);
  lk.lock();
  if (fd < 0) {
    DWORD err = t_lastError;
    nm->recursion = 1;
    releaseMutexLocked(nm);
    if (err == WAIT_TIMEOUT) return WAIT_TIMEOUT;
    t_lastError = err;
    return WAIT_FAILED;
  }
  nm->ownerFd = fd;
  return WAIT_OBJECT_0;
}

HANDLE createNamedMutex(const std::u16string& name, BOOL initialOwner) {
  {
    std::lock_guard lk(reg().lock);
    if (auto existing = findNamedLocked(name)) {
      if (existing->kind != Kind::NamedMutex) return noHandle(ERROR_INVALID_HANDLE);
      HANDLE h = makeHandleLocked(existing);
      t_lastError = ERROR_ALREADY_EXISTS;  // the initial-owner request is ignored, as documented
      return h;
    }
  }
  std::filesystem::path dir = qx::runDir();
  if (dir.empty()) return noHandle(ERROR_ACCESS_DENIED);
  const std::string base = (dir / qx::safeObjectFileName(name)).string();
  // Creators serialise on the guard file, so that "try exclusive, then keep shared" on the
  // existence file is one step for everybody who looks at it.
  int guard = ::open((base + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (guard < 0) return noHandle(errnoToWin32(errno));
  lockRetry(guard, LOCK_EX);
  auto obj = std::make_shared<NamedMutexObj>();
  obj->ownerPath = base + ".owner";
  obj->existFd = ::open((base + ".mutex").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (obj->existFd < 0) {
    DWORD err = errnoToWin32(errno);
    ::close(guard);
    return noHandle(err);
  }
  bool existed = lockRetry(obj->existFd, LOCK_EX | LOCK_NB) != 0;
  lockRetry(obj->existFd, LOCK_SH);
  ::close(guard);

  std::lock_guard lk(reg().lock);
  if (auto existing = findNamedLocked(name)) {  // another thread of ours was quicker
    if (existing->kind != Kind::NamedMutex) return noHandle(ERROR_INVALID_HANDLE);
    HANDLE h = makeHandleLocked(existing);
    t_lastError = ERROR_ALREADY_EXISTS;
    return h;
  }
  if (!existed && initialOwner) {
    // Nobody else has the name open, so nobody holds the owner lock.
    int fd = takeOwnerLock(obj->ownerPath, 0);
    if (fd >= 0) {
      obj->ownerFd = fd;
      obj->owner = currentTid();
      obj->recursion = 1;
    }
  }
  reg().named[name] = obj;
  HANDLE h = makeHandleLocked(obj);
  t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return h;
}

}  // namespace

// ---- public calls --------------------------------------------------------------------------

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }

DWORD GetCurrentThreadId() { return currentTid(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR name) {
  return createNamed(name, Kind::Event,
                     [&] { return std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE); });
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR name) {
  std::u16string n = narrowName(name);
  return CreateEventW(sa, bManualReset, bInitialState, name ? n.c_str() : nullptr);
}

namespace {
template <class F>
BOOL withEvent(HANDLE h, F f) {
  std::lock_guard lk(reg().lock);
  auto* e = as<Event>(resolveLocked(h), Kind::Event);
  if (!e) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  f(*e);
  return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE h) {
  return withEvent(h, [](Event& e) {
    e.signaled = true;
    wakeWaiters(&e);
  });
}

BOOL ResetEvent(HANDLE h) {
  return withEvent(h, [](Event& e) { e.signaled = false; });
}

BOOL PulseEvent(HANDLE h) {
  return withEvent(h, [](Event& e) {
    e.signaled = true;
    wakeWaiters(&e);
    e.signaled = false;
  });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR name) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount)
    return noHandle(ERROR_INVALID_PARAMETER);
  return createNamed(name, Kind::Semaphore,
                     [&] { return std::make_shared<Semaphore>(lInitialCount, lMaximumCount); });
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, LPCSTR name) {
  std::u16string n = narrowName(name);
  return CreateSemaphoreW(sa, lInitialCount, lMaximumCount, name ? n.c_str() : nullptr);
}

BOOL ReleaseSemaphore(HANDLE h, LONG lReleaseCount, LONG* lpPreviousCount) {
  std::lock_guard lk(reg().lock);
  auto* s = as<Semaphore>(resolveLocked(h), Kind::Semaphore);
  if (!s) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (lReleaseCount <= 0) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (static_cast<int64_t>(s->count) + lReleaseCount > s->max) {
    t_lastError = ERROR_TOO_MANY_POSTS;
    return FALSE;
  }
  if (lpPreviousCount) *lpPreviousCount = s->count;
  s->count += lReleaseCount;
  wakeWaiters(s);
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR name) {
  if (name && *name) return createNamedMutex(name, bInitialOwner);
  auto m = std::make_shared<Mutex>();
  if (bInitialOwner) {
    m->owner = currentTid();
    m->recursion = 1;
  }
  t_lastError = ERROR_SUCCESS;
  return makeHandle(std::move(m));
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCSTR name) {
  std::u16string n = narrowName(name);
  return CreateMutexW(sa, bInitialOwner, name ? n.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE h) {
  std::lock_guard lk(reg().lock);
  auto obj = resolveLocked(h);
  if (!obj || (obj->kind != Kind::Mutex && obj->kind != Kind::NamedMutex)) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  auto* m = static_cast<Mutex*>(obj.get());
  if (m->owner != currentTid() || m->recursion == 0) {
    t_lastError = ERROR_NOT_OWNER;
    return FALSE;
  }
  releaseMutexLocked(m);
  return TRUE;
}

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCWSTR name) {
  return createNamed(name, Kind::Timer, [&] { return std::make_shared<Timer>(bManualReset != FALSE); });
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod, void* pfnCompletionRoutine,
                      LPVOID, BOOL) {
  std::lock_guard lk(reg().lock);
  auto obj = resolveLocked(hTimer);
  auto* t = as<Timer>(obj, Kind::Timer);
  if (!t) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (!lpDueTime || lPeriod < 0) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (pfnCompletionRoutine) {
    t_lastError = ERROR_NOT_SUPPORTED;
    return FALSE;
  }
  const int64_t v = lpDueTime->QuadPart;
  const Clock::time_point now = Clock::now();
  if (v < 0) {
    t->due = now + std::chrono::nanoseconds(-(v / 10) * 1000 - (v % 10) * 100);
  } else {
    // FILETIME: 100 ns units since 1601-01-01 UTC.
    constexpr int64_t kUnixEpoch = 116444736000000000LL;
    const auto unixNow = std::chrono::system_clock::now().time_since_epoch();
    const int64_t nowTicks = kUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(unixNow).count() / 100;
    t->due = v <= nowTicks ? now : now + std::chrono::nanoseconds((v - nowTicks) * 100);
  }
  t->period = std::chrono::milliseconds(lPeriod);
  t->signaled = false;
  t->armed = true;
  // Waiters look at the new due time.
  for (Waiter* w : t->waiters) w->cv.notify_one();
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE hTimer) {
  std::lock_guard lk(reg().lock);
  auto* t = as<Timer>(resolveLocked(hTimer), Kind::Timer);
  if (!t) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  t->update(Clock::now());
  t->armed = false;
  return TRUE;
}

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

namespace {
struct PriorityClass {
  DWORD cls;
  int nice;
};
// In ascending priority.
constexpr PriorityClass kPriorityClasses[] = {{IDLE_PRIORITY_CLASS, 19},          {BELOW_NORMAL_PRIORITY_CLASS, 10},
                                              {NORMAL_PRIORITY_CLASS, 0},         {ABOVE_NORMAL_PRIORITY_CLASS, -5},
                                              {HIGH_PRIORITY_CLASS, -10},         {REALTIME_PRIORITY_CLASS, -20}};
}  // namespace

DWORD GetPriorityClass(HANDLE hProcess) {
  if (hProcess != GetCurrentProcess()) {
    t_lastError = ERROR_INVALID_HANDLE;
    return 0;
  }
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) {
    t_lastError = errnoToWin32(errno);
    return 0;
  }
  DWORD cls = IDLE_PRIORITY_CLASS;
  for (const auto& p : kPriorityClasses)
    if (nice <= p.nice) cls = p.cls;
  return cls;
}

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  if (hProcess != GetCurrentProcess()) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  for (const auto& p : kPriorityClasses) {
    if (p.cls != dwPriorityClass) continue;
    if (::setpriority(PRIO_PROCESS, 0, p.nice) != 0) {
      t_lastError = errnoToWin32(errno);
      return FALSE;
    }
    return TRUE;
  }
  t_lastError = ERROR_INVALID_PARAMETER;
  return FALSE;
}

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<Object> last;  // destroyed after the lock is left (it may close files)
  std::lock_guard lk(reg().lock);
  auto* rec = static_cast<HandleRecord*>(h);
  if (!h || h == INVALID_HANDLE_VALUE || !reg().handles.erase(rec)) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  last = std::move(rec->object);
  rec->magic = 0;
  delete rec;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD dwMilliseconds) { return WaitForMultipleObjects(1, &h, FALSE, dwMilliseconds); }

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  std::unique_lock lk(reg().lock);
  std::vector<std::shared_ptr<Object>> objs;
  objs.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    auto o = resolveLocked(lpHandles[i]);
    if (!o) {
      t_lastError = ERROR_INVALID_HANDLE;
      return WAIT_FAILED;
    }
    objs.push_back(std::move(o));
  }
  if (objs[0]->kind == Kind::NamedMutex && nCount == 1) {
    lk.unlock();
    return waitNamedMutex(objs[0], dwMilliseconds);
  }
  for (DWORD i = 0; i < nCount; ++i) {
    bool dup = bWaitAll && std::any_of(objs.begin(), objs.begin() + i, [&](auto& o) { return o == objs[i]; });
    if (objs[i]->kind == Kind::NamedMutex || dup) {
      t_lastError = ERROR_INVALID_PARAMETER;
      return WAIT_FAILED;
    }
  }
  return waitObjects(objs, bWaitAll != FALSE, dwMilliseconds, lk);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD lpThreadId) {
  if (!start) return noHandle(ERROR_INVALID_PARAMETER);
  if (flags & CREATE_SUSPENDED) return noHandle(ERROR_NOT_SUPPORTED);
  auto t = std::make_shared<ThreadObj>();
  t->id = g_nextThreadId.fetch_add(1);
  HANDLE h = makeHandle(t);
  try {
    std::thread([t, start, param] {
      t_threadId = t->id;
      DWORD rc = start(param);
      std::lock_guard lk(reg().lock);
      t->finished = true;
      t->exitCode = rc;
      wakeWaiters(t.get());
    }).detach();
  } catch (const std::system_error&) {
    CloseHandle(h);
    return noHandle(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (lpThreadId) *lpThreadId = t->id;
  t_lastError = ERROR_SUCCESS;
  return h;
}

namespace {
struct CrtStart {
  unsigned (*start)(void*);
  void* arg;
};
DWORD crtTrampoline(LPVOID p) {
  std::unique_ptr<CrtStart> s(static_cast<CrtStart*>(p));
  return s->start(s->arg);
}
}  // namespace

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* arg, unsigned initFlag, unsigned* threadId) {
  if (!start) return 0;
  auto* s = new CrtStart{start, arg};
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, 0, crtTrampoline, s, initFlag, &tid);
  if (!h) {
    delete s;
    return 0;
  }
  if (threadId) *threadId = tid;
  return reinterpret_cast<uintptr_t>(h);
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD lpExitCode) {
  std::lock_guard lk(reg().lock);
  auto* t = as<ThreadObj>(resolveLocked(h), Kind::Thread);
  if (!t || !lpExitCode) {
    t_lastError = t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return FALSE;
  }
  *lpExitCode = t->exitCode;
  return TRUE;
}

// ---- qx::NamedMutex ------------------------------------------------------------------------

namespace qx {

NamedMutex::NamedMutex(const std::u16string& name, bool initialOwner) {
  handle_ = CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, name.c_str());
  alreadyExisted_ = handle_ && GetLastError() == ERROR_ALREADY_EXISTS;
}

NamedMutex::~NamedMutex() {
  if (handle_) CloseHandle(handle_);
}

DWORD NamedMutex::lock(DWORD milliseconds) { return handle_ ? WaitForSingleObject(handle_, milliseconds) : WAIT_FAILED; }

bool NamedMutex::unlock() { return handle_ && ReleaseMutex(handle_); }

std::string safeObjectFileName(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) {
    bool safe = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                c == u'_' || c == u'-';
    if (out.size() < 64) out.push_back(safe ? static_cast<char>(c) : '_');
  }
  static const char hex[] = "0123456789abcdef";
  out.push_back('-');
  const uint64_t hash = nameHash(name);  // names mapped to the same characters differ
  for (int i = 0; i < 12; ++i) out.push_back(hex[(hash >> (i * 4)) & 0xF]);
  return out;
}

}  // namespace qx
