// Monotonic time, sleeping and critical sections.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qx/sync.h"

namespace {
using Clock = std::chrono::steady_clock;
// Nanoseconds on the steady clock, so changes to the wall clock never move it; the tick counts and
// the performance counter share it.
int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
}  // namespace

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // INFINITE needs its own branch, since sleep_for would treat it as a finite count of
  // milliseconds.
  if (dwMilliseconds == INFINITE) {
    // Sleeping forever: block on a condition nobody signals.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lk(m);
    // The predicate is always false, so a spurious wakeup goes straight back to waiting and the
    // sleep below is not reached.
    cv.wait(lk, [] { return false; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(monotonicNs() / 1000000); }
// The cast keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

// The counter runs in nanoseconds.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpCount) {
  if (!lpCount) return FALSE;
  lpCount->QuadPart = monotonicNs();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) return FALSE;
  lpFrequency->QuadPart = 1000000000;
  return TRUE;
}

namespace {
// Valid only between initialization and deletion. The mutex is recursive: a thread may enter
// again, but must leave once per entry.
std::recursive_mutex* csLock(LPCRITICAL_SECTION cs) { return static_cast<std::recursive_mutex*>(cs->impl); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) cs->impl = new std::recursive_mutex;
}
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return cs ? TRUE : FALSE;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) { csLock(cs)->lock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return csLock(cs)->try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { csLock(cs)->unlock(); }
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  delete csLock(cs);
  // With impl null, a second delete does nothing.
  cs->impl = nullptr;
}
