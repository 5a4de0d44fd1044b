/*
 * Checks a Win32-style synchronisation API, built here on a POSIX system, against the results
 * Windows callers expect: return codes, last-error values and what a wait consumes. Tests in the
 * Sync suite run in the test process and use helper threads joined before shared results are read.
 * Where two processes are needed, runChild forks and re-executes the binary with a filter on one
 * SyncChild test, passes the expectations through environment variables and returns the exit
 * status. SyncChild tests call inChild first, which points them at the parent's data folder, or
 * skips them in an ordinary run.
 */
#include <gtest/gtest.h>

#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "qx/testing.h"
#include "qxplatform.h"

namespace {

// Closes handles at the end of a test.
struct Handles {
  // A handle stored here is closed by the destructor, so a test must not close it itself as well.
  std::vector<HANDLE> hs;
  // Returns the handle so that a creation call can be wrapped in place. Tests read GetLastError
  // after add returns, so nothing here may change the last error.
  HANDLE add(HANDLE h) {
    EXPECT_NE(h, nullptr);
    hs.push_back(h);
    return h;
  }
  // Runs on an early return from a failed ASSERT too, so handles are closed on that path as well.
  ~Handles() {
    for (HANDLE h : hs) CloseHandle(h);
  }
};

// FALSE as the second argument makes the event auto-reset: one successful wait clears it.
HANDLE autoEvent(Handles& hs, bool set = false) { return hs.add(CreateEventW(nullptr, FALSE, set, nullptr)); }
// TRUE makes it manual-reset: waits leave it set until ResetEvent.
HANDLE manualEvent(Handles& hs, bool set = false) { return hs.add(CreateEventW(nullptr, TRUE, set, nullptr)); }

// Counts by taking units with zero time-outs until a wait fails. With a count of 3, three waits
// succeed, the fourth times out and n is 3. The count is zero for a moment, so no other thread may
// be using the semaphore.
LONG semCount(HANDLE s) {  // reads a semaphore's count and puts it back
  LONG n = 0;
  while (WaitForSingleObject(s, 0) == WAIT_OBJECT_0) ++n;
  // A release count of zero is an error, so an empty semaphore is left alone.
  if (n > 0) {
    EXPECT_TRUE(ReleaseSemaphore(s, n, nullptr));
  }
  return n;
}

}  // namespace

TEST(Sync, WaitAnyPicksLowestSignalledAndConsumesOnlyAutoReset) {
  Handles hs;
  HANDLE a = autoEvent(hs), m = manualEvent(hs), s = hs.add(CreateSemaphoreW(nullptr, 0, 5, nullptr));
  // The position in this array is the index a wait-any reports, and the lower index wins.
  HANDLE all[] = {a, m, s};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 50), WAIT_TIMEOUT);
  // The bound is 5 ms below the requested 50 to tolerate timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));

  // The objects are signalled in reverse array order, so a result of index 0 shows that position
  // decides and not which was signalled first.
  ASSERT_TRUE(ReleaseSemaphore(s, 2, nullptr));
  ASSERT_TRUE(SetEvent(m));
  ASSERT_TRUE(SetEvent(a));
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 0);  // auto event taken
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);  // manual stays set
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  // While m is set it hides s at index 2. Once it is reset, the two units released above give two
  // successes, and the third wait times out.
  ASSERT_TRUE(ResetEvent(m));
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Sync, WaitAllConsumesNothingUntilAllAreSignalled) {
  Handles hs;
  // Only m is unset, so each wait-all below fails because of that one object.
  HANDLE a = autoEvent(hs, true), s = hs.add(CreateSemaphoreW(nullptr, 1, 1, nullptr)), m = manualEvent(hs);
  HANDLE all[] = {a, s, m};
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 30), WAIT_TIMEOUT);
  EXPECT_EQ(semCount(s), 1);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // still set after the failed waits
  // The check above consumed the auto-reset event, so it has to be set again for the wait-all.
  ASSERT_TRUE(SetEvent(a));

  // A waiter gets all three at the moment the last one is set, and nothing is left behind.
  DWORD result = 0;
  std::thread t([&] { result = WaitForMultipleObjects(3, all, TRUE, 10000); });
  // It does not matter whether the thread is already waiting: m is manual-reset and stays set
  // until the thread looks at it.
  ASSERT_TRUE(SetEvent(m));
  t.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);

  // A wait-all cannot take the same object twice, so duplicate handles are refused as a bad
  // parameter.
  HANDLE dup[] = {a, a};
  EXPECT_EQ(WaitForMultipleObjects(2, dup, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(0, dup, FALSE, 0), WAIT_FAILED);
  // The array holds just two handles, so the count has to be refused before the handles are read.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, dup, FALSE, 0), WAIT_FAILED);
}

TEST(Sync, AutoResetEventWakesExactlyOneWaiterPerSet) {
  Handles hs;
  HANDLE e = autoEvent(hs);
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) ++woken;
    });
  for (int i = 0; i < 4; ++i) {
    // Setting an auto-reset event that is already set adds nothing, so two quick sets could wake
    // one thread only. The loop below therefore waits for the counter to pass i: for i = 0 it
    // spins until woken is 1.
    ASSERT_TRUE(SetEvent(e));
    // Each set is taken by one waiter before the next (bounded wait, the test only).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (woken.load() <= i && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(woken.load(), i + 1);
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Sync, SemaphoreCountsAndLimits) {
  Handles hs;
  HANDLE s = hs.add(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG prev = -1;
  // 1 + 2 reaches the maximum of 3, and prev receives the count from before the release.
  ASSERT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 1);
  SetLastError(0);
  // A fourth unit would exceed the maximum. The release is refused as a whole and the count stays
  // at 3, which semCount confirms.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(semCount(s), 3);
  // The initial count may not exceed the maximum.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 4, 3, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Four threads share two slots; at no time are more than two inside.
  HANDLE slots = hs.add(CreateSemaphoreW(nullptr, 2, 2, nullptr));
  std::atomic<int> inside{0}, peak{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        ASSERT_EQ(WaitForSingleObject(slots, INFINITE), WAIT_OBJECT_0);
        // The value includes this thread, so it is the number of threads inside at this moment.
        int now = ++inside;
        int p = peak.load();
        // Raises peak to now unless another thread has stored a higher value. A failed exchange
        // reloads p with the current peak, so the comparison is repeated with fresh data.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        // Has to come before the release. Otherwise the next thread could enter while this one is
        // still counted, and peak would show 3 with only two slots in use.
        --inside;
        ASSERT_TRUE(ReleaseSemaphore(slots, 1, nullptr));
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_LE(peak.load(), 2);
  // All 2000 acquisitions (4 threads of 500) were paired with a release, so the count is back at
  // its start.
  EXPECT_EQ(semCount(slots), 2);
}

TEST(Sync, PulseEventReleasesWaitersAndLeavesEventReset) {
  Handles hs;
  HANDLE m = manualEvent(hs);
  ASSERT_TRUE(PulseEvent(m));  // nobody waiting: nothing happens
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

  std::atomic<int> done{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      if (WaitForSingleObject(m, 10000) == WAIT_OBJECT_0) ++done;
    });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done.load() < 3 && std::chrono::steady_clock::now() < until) {
    // A pulse reaches only threads already waiting, and one may come before a thread has started
    // its wait. It is repeated until all three are counted or the time limit passes.
    PulseEvent(m);
    std::this_thread::yield();
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
}

TEST(Sync, NamedEventsShareTheObjectWithinTheProcess) {
  Handles hs;
  // The last error is the only sign of whether a call created the object or opened an existing
  // one, since both return a valid handle.
  HANDLE a = hs.add(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Ready"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The narrow and wide forms of the call look up the same name.
  HANDLE b = hs.add(CreateEventA(nullptr, TRUE, FALSE, "Global\\Ready"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Two handles, one object: a set through b is seen by a wait through a.
  EXPECT_NE(a, b);
  ASSERT_TRUE(SetEvent(b));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"Global\\Ready"), nullptr);  // other kind, same name
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Sync, ClosingAHandleWhileAnotherThreadWaitsIsSafe) {
  // These handles are not kept in Handles because closing a by hand is the point of the test. Both
  // calls name the same event, so b still reaches the object after a is closed.
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"closing");
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, u"closing");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD r = 0;
  std::atomic<int> tid{0};
  std::thread t([&] {
    tid = qx::test::currentThreadId();
    // Set after tid is stored, so the main thread reads a valid id once its wait on ready returns.
    SetEvent(ready);
    r = WaitForSingleObject(a, 10000);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(qx::test::waitUntilBlocked(tid));  // the thread is inside its wait
  ASSERT_TRUE(CloseHandle(a));
  // Signals through the remaining handle and must end the wait that was begun through a.
  ASSERT_TRUE(SetEvent(b));
  t.join();
  EXPECT_EQ(r, WAIT_OBJECT_0);
  // The closed value is refused from now on, both for a second close and for a wait.
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
  // The address of an ordinary variable was never handed out as a handle and must give an error
  // like any other bad value.
  int notAHandle = 0;
  EXPECT_FALSE(SetEvent(&notAHandle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(b));
  CloseHandle(ready);
}

TEST(Sync, ThreadHandleIsSignalledWithExitCode) {
  Handles hs;
  HANDLE go = manualEvent(hs);
  // Passed to the thread by pointer and kept on this stack, so the thread has to finish before the
  // test returns.
  struct Arg {
    HANDLE go;
    DWORD id;
  } arg{go, 0};
  DWORD tid = 0;
  HANDLE t = hs.add(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        a->id = GetCurrentThreadId();
        WaitForSingleObject(a->go, INFINITE);
        SetLastError(5);  // per thread: must not leak to the creator
        return 7;
      },
      &arg, 0, &tid));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // The thread cannot have ended yet: it stays blocked until go is set.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  // Cleared before the thread is let go. The thread then sets its own last error to 5, and the
  // creator must still read 0 at the end.
  SetLastError(0);
  ASSERT_TRUE(SetEvent(go));
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(arg.id, tid);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  EXPECT_EQ(GetLastError(), 0u);

  unsigned crtId = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, [](void*) -> unsigned { return 3; }, nullptr, 0, &crtId);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(h), 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(reinterpret_cast<HANDLE>(h), &code));
  EXPECT_EQ(code, 3u);
  EXPECT_GT(crtId, tid);  // ids come from a counter: never reused
  CloseHandle(reinterpret_cast<HANDLE>(h));
}

TEST(Sync, UnnamedMutexIsRecursiveAndOwned) {
  Handles hs;
  // TRUE makes this thread the owner from the start. With the recursive wait below the depth is 2,
  // so two releases succeed and the third fails with ERROR_NOT_OWNER.
  HANDLE m = hs.add(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion
  DWORD other = 0;
  BOOL released = TRUE;
  // Needs a second thread, because a wait by the owner would only recurse. A thread that does not
  // own the mutex can neither take nor release it.
  std::thread([&] {
    other = WaitForSingleObject(m, 20);
    released = ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(released);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // After two releases the mutex is free for another thread, which gives it back before it ends.
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
}

TEST(Sync, InterlockedAndCriticalSection) {
  volatile LONG n = 0;
  volatile LONGLONG n64 = 0;
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long plain = 0;  // guarded by cs
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        InterlockedIncrement(&n);
        InterlockedExchangeAdd64(&n64, 2);
        EnterCriticalSection(&cs);
        // Each entry needs its own leave; the section is free for other threads only after the
        // second one.
        EnterCriticalSection(&cs);  // recursive
        ++plain;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : ts) t.join();
  // 4 threads of 10000 rounds give 40000, and n64 grows by 2 a round to 80000. A lost update would
  // make a total smaller.
  EXPECT_EQ(n, 40000);
  EXPECT_EQ(n64, 80000);
  EXPECT_EQ(plain, 40000);
  // The new value comes before the comparand, and the old value is returned. 40000 matches, so n
  // becomes 1. The next call no longer matches, returns 1 and does not store 5. The exchange then
  // returns 1 and stores 9, while the decrement returns the new value, 8.
  EXPECT_EQ(InterlockedCompareExchange(&n, 1, 40000), 40000);
  EXPECT_EQ(InterlockedCompareExchange(&n, 5, 40000), 1);
  EXPECT_EQ(InterlockedExchange(&n, 9), 1);
  EXPECT_EQ(InterlockedDecrement(&n), 8);
  volatile ULONG refs = 1;
  EXPECT_EQ(InterlockedIncrement(&refs), 2u);
  int x = 0, y = 0;
  PVOID volatile p = &x;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &y, &x), &x);
  EXPECT_EQ(p, &y);

  EnterCriticalSection(&cs);
  BOOL got = TRUE;
  // Tried on another thread because the owner would enter again and succeed.
  std::thread([&] { got = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(got);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(Sync, ClocksAreMonotonic) {
  ULONGLONG t0 = GetTickCount64();
  LARGE_INTEGER f, c0, c1;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  ASSERT_TRUE(QueryPerformanceCounter(&c0));
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&c1));
  // One millisecond less than the sleep, to allow for the rounding of the tick value.
  EXPECT_GE(GetTickCount64() - t0, 19u);
  // Multiplying first keeps the milliseconds that an integer division by the frequency would drop.
  EXPECT_GE((c1.QuadPart - c0.QuadPart) * 1000 / f.QuadPart, 19);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

// ---- between processes -------------------------------------------------------------------
// The test binary runs itself with a filter on a SyncChild test; the child joins the parent's
// data folder through QX_SYNC_PARENT_HOME and reports through its exit status.

namespace {

// childPid, when given, receives the child's process id as soon as it is started.
int runChild(const std::string& test, const std::vector<std::string>& env,
             std::atomic<int>* childPid = nullptr) {
  pid_t pid = fork();
  // Stored before waitpid blocks, so that another thread can watch the child while this call is
  // still waiting.
  if (pid > 0 && childPid) *childPid = pid;
  if (pid == 0) {
    setenv("QX_SYNC_PARENT_HOME", qx::test::home().c_str(), 1);
    // putenv keeps the pointer it is given instead of copying the text, so each string gets its
    // own allocation.
    for (const auto& kv : env) putenv(strdup(kv.c_str()));
    std::string filter = "--gtest_filter=SyncChild." + test;
    execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and buffered output the child
    // inherited from the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and is reported as 128, which cannot be taken
  // for a pass.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Must run before a test creates named objects or a SingleInstance, since QX_HOME decides which
// folder they share with the parent.
bool inChild() {
  const char* h = std::getenv("QX_SYNC_PARENT_HOME");
  if (!h) return false;
  setenv("QX_HOME", h, 1);
  return true;
}

// Building a std::string from the null that getenv returns for an unset variable is undefined,
// hence the default.
std::string envOr(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  return v ? v : dflt;
}

}  // namespace

TEST(SyncChild, NamedMutexProbe) {
  if (!inChild()) GTEST_SKIP() << "runs as a child of Sync.NamedMutexBetweenProcesses";
  qx::NamedMutex m(u"QX SERVER");
  ASSERT_TRUE(m.valid());
  EXPECT_EQ(m.alreadyExisted(), envOr("EXPECT_EXISTS", "") == "1");
  DWORD wait = static_cast<DWORD>(std::stoul(envOr("WAIT_MS", "0")));
  // Expecting no lock means expecting a time-out, so EXPECT_LOCK=0 with WAIT_MS=0 must give
  // WAIT_TIMEOUT at once.
  DWORD want = envOr("EXPECT_LOCK", "") == "1" ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  // The parent learns through this file that the next blocking call is the wait for the mutex.
  const std::string marker = envOr("MARKER", "");
  if (!marker.empty()) std::ofstream(marker).put('1');
  EXPECT_EQ(m.lock(wait), want);
  if (want == WAIT_OBJECT_0) {
    EXPECT_TRUE(m.unlock());
  }
}

TEST(Sync, NamedMutexBetweenProcesses) {
  {
    // Passing true takes the mutex at creation, which is why the probes below fail until
    // first.unlock().
    qx::NamedMutex first(u"QX SERVER", true);
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(first.alreadyExisted());
    qx::NamedMutex again(u"QX SERVER");  // same process: same object
    EXPECT_TRUE(again.alreadyExisted());
    EXPECT_EQ(runChild("NamedMutexProbe", {"EXPECT_EXISTS=1", "EXPECT_LOCK=0", "WAIT_MS=0"}), 0);
    // The same refusal with a real time-out, so that waiting and giving up is covered besides the
    // immediate try.
    EXPECT_EQ(runChild("NamedMutexProbe", {"EXPECT_EXISTS=1", "EXPECT_LOCK=0", "WAIT_MS=150"}), 0);
    // Another thread of this process does not get it either.
    DWORD other = 0;
    std::thread([&] { other = again.lock(0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_TRUE(first.unlock());
    EXPECT_EQ(runChild("NamedMutexProbe", {"EXPECT_EXISTS=1", "EXPECT_LOCK=1", "WAIT_MS=5000"}), 0);
    // Released while the other process waits: it gets it within its time-out.
    // The releaser lets go once the child sleeps in its wait for the mutex.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::string marker = (qx::test::home() / "child-waits").string();
    std::atomic<int> child{0};
    std::thread releaser([&] {
      // The mutex belongs to a thread, so the thread that will release it has to take it. The main
      // thread cannot do this, as it is blocked in runChild.
      EXPECT_EQ(first.lock(0), WAIT_OBJECT_0);
      SetEvent(held);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Both signs are needed. Without the marker, a child blocked somewhere in its start-up could
      // be mistaken for one waiting for the mutex.
      while ((child == 0 || !std::filesystem::exists(marker)) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      EXPECT_TRUE(child != 0 && qx::test::waitUntilBlocked(child));
      first.unlock();
    });
    // The child may start only once the releaser owns the mutex, or it could take it without
    // having to wait.
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    CloseHandle(held);
    EXPECT_EQ(runChild("NamedMutexProbe",
                       {"EXPECT_EXISTS=1", "EXPECT_LOCK=1", "WAIT_MS=10000", "MARKER=" + marker}, &child),
              0);
    releaser.join();
  }
  // All handles closed: the name no longer exists.
  EXPECT_EQ(runChild("NamedMutexProbe", {"EXPECT_EXISTS=0", "EXPECT_LOCK=1", "WAIT_MS=0"}), 0);
}

TEST(Sync, SafeObjectFileNames) {
  std::string a = qx::safeObjectFileName(u"../a/b\\c d");
  EXPECT_EQ(a.find('/'), std::string::npos);
  // The ten characters of the name keep their dots and letters, while slashes, backslash and space
  // become underscores. With the dash that makes eleven.
  EXPECT_EQ(a.substr(0, 11), ".._a_b_c_d-");
  // Both names look the same once the space is replaced, so the rest of the file name has to tell
  // them apart.
  EXPECT_NE(qx::safeObjectFileName(u"a b"), qx::safeObjectFileName(u"a_b"));
  EXPECT_NE(qx::safeObjectFileName(u"Я"), qx::safeObjectFileName(u"Ж"));
}

TEST(SyncChild, SecondInstance) {
  if (!inChild()) GTEST_SKIP() << "runs as a child of Sync.SingleInstanceForwardsArguments";
  qx::SingleInstance si("viewer");
  // The non-ASCII text and the trailing empty string check that arguments arrive unchanged and
  // that an empty one is not dropped.
  EXPECT_FALSE(si.start({"--open", "Станция 1", ""}, [](const std::vector<std::string>&) {}));
  EXPECT_FALSE(si.isPrimary());
  // start also returns false on failure; error 0 shows that the arguments were handed to the first
  // instance.
  EXPECT_EQ(si.error(), 0u);
}

TEST(SyncChild, CrashingFirstInstance) {
  if (!inChild()) GTEST_SKIP() << "runs as a child of Sync.SingleInstanceForwardsArguments";
  auto* si = new qx::SingleInstance("viewer");  // never destroyed: the process "crashes"
  // _exit runs no destructors, so the socket file stays. Status 3 tells the parent that this
  // process did not become the first instance.
  _exit(si->start({}, [](const std::vector<std::string>&) {}) ? 0 : 3);
}

TEST(Sync, SingleInstanceForwardsArguments) {
  // A first instance that died without cleaning up leaves its socket file behind.
  EXPECT_EQ(runChild("CrashingFirstInstance", {}), 0);
  // Makes sure the leftover file is really there, as the start below has to succeed in spite of
  // it.
  ASSERT_TRUE(std::filesystem::exists(qx::runDir() / (qx::safeObjectFileName(u"viewer") + ".sock")));

  std::mutex mu;
  std::condition_variable cv;
  // Declared before si and so destroyed after it, because the callback refers to all three
  // variables. The callback runs while this thread is blocked in runChild, hence the mutex.
  std::vector<std::vector<std::string>> got;
  qx::SingleInstance si("viewer");
  ASSERT_TRUE(si.start({}, [&](const std::vector<std::string>& args) {
    std::lock_guard lk(mu);
    got.push_back(args);
    cv.notify_all();
  }));
  EXPECT_TRUE(si.isPrimary());
  EXPECT_EQ(runChild("SecondInstance", {}), 0);
  EXPECT_EQ(runChild("SecondInstance", {}), 0);
  std::unique_lock lk(mu);
  // The predicate is checked before sleeping, so calls that arrived earlier are counted too.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], (std::vector<std::string>{"--open", "Станция 1", ""}));
}

// In a data folder whose socket path is longer than a socket address holds, a later start still
// finds the first one (it ran as a second first instance).
TEST(Sync, SingleInstanceInADataFolderOfALongName) {
  setenv("QX_HOME", (qx::test::home() / "Данные вибромониторинга компрессорной станции №2").c_str(), 1);
  // Compares bytes, not characters: a Cyrillic letter takes two in UTF-8. If the path were short
  // enough, the test would not reach the case it is for.
  ASSERT_GE((qx::runDir() / (qx::safeObjectFileName(u"viewer") + ".sock")).native().size(),
            sizeof(sockaddr_un::sun_path));
  std::vector<std::string> got;
  qx::SingleInstance first("viewer");
  ASSERT_TRUE(first.start({}, [&](const std::vector<std::string>& args) { got = args; })) << first.error();
  qx::SingleInstance second("viewer");
  EXPECT_FALSE(second.start({"Станция 1"}, [](const std::vector<std::string>&) {}));
  EXPECT_EQ(second.error(), 0u);
  EXPECT_EQ(got, std::vector<std::string>{"Станция 1"});  // answered after the callback ran
}

TEST(Sync, WaitableTimerSignalsWhenDueAmongOtherObjects) {
  Handles hs;
  HANDLE manual = hs.add(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  HANDLE sync = hs.add(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  HANDLE ev = autoEvent(hs);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a new timer is not signalled";
  LARGE_INTEGER due;
  // Due times count in units of 100 ns and a negative value is relative to now: 20 * 10000 units
  // are 20 ms.
  due.QuadPart = -20 * 10000;  // 20 ms, relative
  ASSERT_TRUE(SetWaitableTimer(manual, &due, 0, nullptr, nullptr, FALSE));
  // ev is never set, so a result of index 1 can only come from the timer.
  HANDLE both[] = {ev, manual};
  // The wait wakes for the timer although nothing sets an object.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual-reset timer stays signalled";
  // Set again, it is unsignalled until due; cancelled, it never comes.
  due.QuadPart = -3600LL * 10000000;
  // One hour ahead, so it cannot come due during the test. Arming the timer again also clears the
  // signal left by the first run.
  ASSERT_TRUE(SetWaitableTimer(manual, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(CancelWaitableTimer(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 10), static_cast<DWORD>(WAIT_TIMEOUT));

  // An absolute time in the past is due at once; a synchronisation timer is taken by one wait.
  due.QuadPart = 1;
  // A positive due time is absolute, and 1 lies 100 ns after the start of the year 1601.
  ASSERT_TRUE(SetWaitableTimer(sync, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(sync, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sync, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Periodic: due again after each period.
  due.QuadPart = -1;
  // First due after 100 ns, then every 5 ms; the period is in milliseconds, unlike the due time.
  ASSERT_TRUE(SetWaitableTimer(sync, &due, 5, nullptr, nullptr, FALSE));
  // Each wait takes the signal, so three successes need three separate expirations.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(sync, 5000), WAIT_OBJECT_0) << i;
  ASSERT_TRUE(CancelWaitableTimer(sync));

  // A waiter already waiting sees a timer armed after it began.
  std::thread setter([&] {
    LARGE_INTEGER soon;
    soon.QuadPart = -10 * 10000;
    SetWaitableTimer(manual, &soon, 0, nullptr, nullptr, FALSE);
  });
  // The cancelled timer is unsignalled here, so the wait can succeed only through the arming in
  // the other thread, whichever of the two comes first.
  EXPECT_EQ(WaitForSingleObject(manual, 5000), WAIT_OBJECT_0);
  setter.join();

  // Refusals.
  EXPECT_FALSE(SetWaitableTimer(ev, &due, 0, nullptr, nullptr, FALSE));
  // The handle is valid but belongs to an event, and it is refused as the wrong kind of object.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetWaitableTimer(manual, &due, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetWaitableTimer(manual, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_FALSE(CancelWaitableTimer(ev));
}

TEST(Sync, PriorityClassOfTheOwnProcess) {
  const DWORD before = GetPriorityClass(GetCurrentProcess());
  ASSERT_NE(before, 0u);
  // Lowering needs no right; raising back may be refused (then the class stays as it is).
  if (fork() == 0) {
    // Done in a forked child so that the test process keeps its own priority.
    bool ok = SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS) &&
              GetPriorityClass(GetCurrentProcess()) == IDLE_PRIORITY_CLASS;
    bool refused = SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)
                       ? GetPriorityClass(GetCurrentProcess()) == HIGH_PRIORITY_CLASS
                       : GetLastError() == ERROR_ACCESS_DENIED &&
                             GetPriorityClass(GetCurrentProcess()) == IDLE_PRIORITY_CLASS;
    // The child reports only through its status; leaving by _exit keeps it from running the rest
    // of the test suite.
    _exit(ok && refused ? 0 : 1);
  }
  int status = 0;
  wait(&status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), before) << "the child's class is its own";
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x1234));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 0 is the failure result of GetPriorityClass, which is also why the first call is checked
  // against it.
  EXPECT_EQ(GetPriorityClass(reinterpret_cast<HANDLE>(1)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Sync, CallCancellationIsCountedPerThread) {
  // Cancellation starts out disabled for a thread, and a disable without an earlier enable is
  // refused.
  EXPECT_EQ(CoCancelCall(0, 0), CO_E_CANCEL_DISABLED);
  EXPECT_EQ(CoDisableCallCancellation(nullptr), CO_E_CANCEL_DISABLED);
  EXPECT_EQ(CoEnableCallCancellation(reinterpret_cast<void*>(1)), E_INVALIDARG);
  // Enabled twice, so one disable leaves the count at 1 and cancellation still allowed; the second
  // brings it to 0.
  ASSERT_EQ(CoEnableCallCancellation(nullptr), S_OK);
  ASSERT_EQ(CoEnableCallCancellation(nullptr), S_OK);
  const DWORD me = GetCurrentThreadId();
  // In-process calls cannot be cancelled: nothing is outstanding for another thread to cancel.
  std::thread([me] { EXPECT_EQ(CoCancelCall(me, 0), RPC_E_CALL_COMPLETE); }).join();
  EXPECT_EQ(CoDisableCallCancellation(nullptr), S_OK);
  EXPECT_EQ(CoCancelCall(me, 0), RPC_E_CALL_COMPLETE) << "still enabled once";
  EXPECT_EQ(CoDisableCallCancellation(nullptr), S_OK);
  // The count looked up is that of the thread named by the id, not of the caller.
  std::thread([me] { EXPECT_EQ(CoCancelCall(me, 0), CO_E_CANCEL_DISABLED); }).join();
  // A canceller of the remoting layer is asked for a thread that allows it.
  static DWORD asked = 0;
  // The lambda captures nothing and can still write asked because that variable is static.
  qx::setCallCanceller([](DWORD tid) -> HRESULT {
    asked = tid;
    return S_OK;
  });
  ASSERT_EQ(CoEnableCallCancellation(nullptr), S_OK);
  EXPECT_EQ(CoCancelCall(me, 0), S_OK);
  EXPECT_EQ(asked, me);
  // The canceller is global to the process, so it is removed before other tests run.
  qx::setCallCanceller(nullptr);
  EXPECT_EQ(CoDisableCallCancellation(nullptr), S_OK);
}
