// Threads, waitable objects, time and interlocked operations with the Win32 calling forms the
// system's code uses. Kernel objects (events, semaphores, mutexes, threads) live behind HANDLE,
// an opaque pointer to a handle record that every call validates: a closed or foreign handle
// gives ERROR_INVALID_HANDLE, never a crash. A handle closed while another thread waits on it
// is safe: the wait keeps the object alive until it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx/hresult.h"
#include "qx/types.h"

using HANDLE = void*;
using LPHANDLE = HANDLE*;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;

// Per-thread last error.
DWORD GetLastError();
void SetLastError(DWORD err);

// Events. Named events are shared within the process; opening an existing name sets
// ERROR_ALREADY_EXISTS (the handle is still returned).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
// Releases the threads waiting at this moment (all for a manual-reset event, one for an
// auto-reset event) and leaves the event non-signalled.
BOOL PulseEvent(HANDLE h);

// Semaphores; names as for events.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, LPCWSTR name);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, LPCSTR name);
// Going above the maximum count fails with ERROR_TOO_MANY_POSTS and changes nothing.
BOOL ReleaseSemaphore(HANDLE h, LONG lReleaseCount, LONG* lpPreviousCount);

// Mutexes. Unnamed: an in-process recursive mutex owned by a thread. Named: shared with other
// processes of the user through a lock file under runDir(); the creator that finds the name
// already in existence (in this or another process) gets ERROR_ALREADY_EXISTS. A named mutex
// can be waited on only through WaitForSingleObject (or WaitForMultipleObjects with one handle).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCSTR name);
// ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE h);

// Waitable timers: signalled when due. A manual-reset timer stays signalled until it is set
// again; a synchronisation timer (bManualReset false) is taken by the one wait it releases. Names
// as for events.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, LPCWSTR name);
// Arms the timer (non-signalled until due): *lpDueTime negative is relative, in 100 ns units;
// positive or zero, an absolute UTC FILETIME value (a time past is due at once). lPeriod > 0
// re-arms it every lPeriod milliseconds after it is due; negative is ERROR_INVALID_PARAMETER.
// Completion routines are not supported (ERROR_NOT_SUPPORTED); fResume is not used.
BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod, void* pfnCompletionRoutine,
                      LPVOID lpArgToCompletionRoutine, BOOL fResume);
// Disarms it; its signalled state stays as it is.
BOOL CancelWaitableTimer(HANDLE hTimer);

BOOL CloseHandle(HANDLE h);

// Returns WAIT_OBJECT_0 + i, WAIT_TIMEOUT or WAIT_FAILED (with GetLastError). dwMilliseconds 0
// only tests; INFINITE waits without limit. With bWaitAll the objects are acquired together:
// auto-reset events, semaphore counts and mutexes are taken only at a moment when all of them
// are signalled, so a wait that times out consumes nothing.
DWORD WaitForSingleObject(HANDLE h, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// Threads. The handle is signalled when the thread function returns; its value is the exit
// code. CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED).
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
// The C run-time form: returns the handle as an integer, 0 on failure.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg, unsigned initFlag,
                         unsigned* threadId);
BOOL GetExitCodeThread(HANDLE h, LPDWORD lpExitCode);
// Ids come from a process-wide counter starting at 1, so an id is never reused in a process.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Priority classes of the own process, over the process's nice value (IDLE 19, BELOW_NORMAL 10,
// NORMAL 0, ABOVE_NORMAL -5, HIGH -10, REALTIME -20; reading maps a nice value to the nearest
// class at or above it). Only the pseudo handle of GetCurrentProcess is served
// (ERROR_INVALID_HANDLE otherwise). Raising the priority needs the right to (CAP_SYS_NICE):
// without it SetPriorityClass fails with ERROR_ACCESS_DENIED and nothing changes.
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x40;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;
HANDLE GetCurrentProcess();
// 0 on failure.
DWORD GetPriorityClass(HANDLE hProcess);
BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);

// Time.
void Sleep(DWORD dwMilliseconds);
// Milliseconds of a monotonic clock (GetTickCount wraps after 49.7 days).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// Critical sections: recursive, owned by a thread. The struct holds a pointer to the lock made
// by InitializeCriticalSection; DeleteCriticalSection frees it.
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Interlocked operations: sequentially consistent, on naturally aligned variables. They return
// what Windows returns: Increment/Decrement the new value, Exchange/ExchangeAdd/CompareExchange
// the previous one.
namespace qx::detail {
template <class T>
inline std::atomic_ref<T> atomicRef(volatile T* p) {
  return std::atomic_ref<T>(const_cast<T&>(*p));
}
}  // namespace qx::detail

inline LONG InterlockedIncrement(volatile LONG* p) { return qx::detail::atomicRef(p).fetch_add(1) + 1; }
inline LONG InterlockedDecrement(volatile LONG* p) { return qx::detail::atomicRef(p).fetch_sub(1) - 1; }
inline LONG InterlockedExchange(volatile LONG* p, LONG v) { return qx::detail::atomicRef(p).exchange(v); }
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return qx::detail::atomicRef(p).fetch_add(v); }
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
  qx::detail::atomicRef(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}
// Unsigned forms, for reference counts kept in ULONG.
inline ULONG InterlockedIncrement(volatile ULONG* p) { return qx::detail::atomicRef(p).fetch_add(1) + 1; }
inline ULONG InterlockedDecrement(volatile ULONG* p) { return qx::detail::atomicRef(p).fetch_sub(1) - 1; }
inline ULONG InterlockedExchange(volatile ULONG* p, ULONG v) { return qx::detail::atomicRef(p).exchange(v); }
inline ULONG InterlockedExchangeAdd(volatile ULONG* p, ULONG v) { return qx::detail::atomicRef(p).fetch_add(v); }
inline ULONG InterlockedCompareExchange(volatile ULONG* p, ULONG exchange, ULONG comparand) {
  qx::detail::atomicRef(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}

inline LONGLONG InterlockedIncrement64(volatile LONGLONG* p) { return qx::detail::atomicRef(p).fetch_add(1) + 1; }
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* p) { return qx::detail::atomicRef(p).fetch_sub(1) - 1; }
inline LONGLONG InterlockedExchange64(volatile LONGLONG* p, LONGLONG v) { return qx::detail::atomicRef(p).exchange(v); }
inline LONGLONG InterlockedExchangeAdd64(volatile LONGLONG* p, LONGLONG v) {
  return qx::detail::atomicRef(p).fetch_add(v);
}
inline LONGLONG InterlockedCompareExchange64(volatile LONGLONG* p, LONGLONG exchange, LONGLONG comparand) {
  qx::detail::atomicRef(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}

inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return qx::detail::atomicRef(p).exchange(v); }
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  qx::detail::atomicRef(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}

namespace qx {

// A mutex shared between the processes of the user, by name (see CreateMutexW). The lock is
// recursive within the owning thread.
class NamedMutex {
 public:
  explicit NamedMutex(const std::u16string& name, bool initialOwner = false);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // Whether the name already existed (in this or another process) when this object was made.
  bool alreadyExisted() const { return alreadyExisted_; }
  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD lock(DWORD milliseconds = INFINITE);
  bool tryLock() { return lock(0) == WAIT_OBJECT_0; }
  bool unlock();
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
  bool alreadyExisted_ = false;
};

// One running instance per name and user. The first instance holds a named lock and listens on
// a local socket under runDir(); a later start finds the lock taken, hands its arguments to the
// first instance (whose callback is called on a listener thread: a GUI must queue the work to
// its own thread) and should then exit. A socket file left by a crashed first instance is
// replaced, since its lock died with it.
class SingleInstance {
 public:
  using Callback = std::function<void(const std::vector<std::string>& args)>;

  explicit SingleInstance(const std::string& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Returns true when this process became the first instance (the callback is then armed),
  // false when another instance runs and has received args, or on an error (see error()).
  bool start(const std::vector<std::string>& args, Callback onForward);
  bool isPrimary() const;
  // 0, or the Win32 error of a failed start (for example ERROR_FILENAME_EXCED_RANGE when the
  // socket's folder cannot be opened for its address (qx/localsocket.h), ERROR_BROKEN_PIPE when
  // the first instance did not answer).
  DWORD error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Turns an object name into a safe file name: characters outside [A-Za-z0-9._-] become '_',
// and a hash of the full name is appended so that names differing only there do not collide.
std::string safeObjectFileName(std::u16string_view name);

}  // namespace qx
