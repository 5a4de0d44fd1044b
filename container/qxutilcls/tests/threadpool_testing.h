// Test helpers of the thread pool: a clock moved by hand and a client item that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qx/oleauto.h"
#include "threadpool/threadpool.h"

namespace qxutilcls::test {

// Gives the pool tests time they can move and callbacks they can watch. A test moves
// ManualTimerClock by hand, and the clock tells its subscribed listeners. RecordingItem objects
// handed to a pool write their calls into one list and a few counters under a mutex, and the test
// waits on those through a condition variable. A hook that waits on a Gate holds a worker inside
// Execute until the test opens the gate, so a pool can be kept busy while its state is checked.
inline constexpr DWORD kWaitMs = 10000;  // bound of every wait for something that must happen

class ManualTimerClock final : public TimerClock {
 public:
  explicit ManualTimerClock(const SYSTEMTIME& utc) { setUtc(utc, false); }

  uint64_t monotonicMs() override { return mono_.load(); }
  void utcTime(SYSTEMTIME* st) override {
    const FILETIME ft = qx::u64ToFileTime(utc_.load());
    FileTimeToSystemTime(&ft, st);
  }
  // There is no real timeout here. The deadline is looked at when cv is notified, so a listener
  // has to notify cv from clockChanged, or a moved clock goes unnoticed.
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineMs,
                 const std::function<bool()>& pred) override {
    cv.wait(lock, [&] { return pred() || monotonicMs() >= deadlineMs; });
  }
  void subscribe(TimerClockListener* l) override {
    std::lock_guard lk(m_);
    listeners_.push_back(l);
  }
  void unsubscribe(TimerClockListener* l) override {
    std::lock_guard lk(m_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
  }

  // Moves both clocks forward.
  void advance(uint64_t ms) {
    mono_ += ms;
    // utc_ counts FILETIME units of 100 ns, so 1 ms is 10000 of them and advance(1000) adds
    // 10000000.
    utc_ += ms * 10000;
    // Both counters are stored first, so that a woken listener reads the new monotonic and the new
    // UTC time.
    notify();
  }
  // Sets the wall clock only (the monotonic clock does not jump).
  void setUtc(const SYSTEMTIME& st, bool tell = true) {
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    utc_ = qx::fileTimeToU64(ft);
    if (tell) notify();
  }

 private:
  void notify() {
    // The lock is held during the callbacks: unsubscribe waits for a running round, and a listener
    // must not subscribe or unsubscribe from inside clockChanged.
    std::lock_guard lk(m_);
    for (auto* l : listeners_) l->clockChanged();
  }
  std::atomic<uint64_t> mono_{5000000};
  std::atomic<uint64_t> utc_{0};
  std::mutex m_;
  std::vector<TimerClockListener*> listeners_;
};

// wDayOfWeek stays 0 whatever the date. The conversion to FILETIME ignores it, but a test that
// compares days must set it.
inline SYSTEMTIME utc(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// A client item. Calls are recorded in order as "E<param>" and "C<param,...>"; an optional hook
// runs inside Execute.
class RecordingItem final : public IThreadPoolItem {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IThreadPoolItem) {
      *ppv = static_cast<IThreadPoolItem*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // The hook is copied under the lock and run without it, so a hook that blocks does not stop the
  // test from reading the counters.
  HRESULT Execute(DWORD_PTR param) override {
    std::function<void(DWORD_PTR)> hook;
    {
      std::lock_guard lk(m_);
      hook = hook_;
      ++running_;
      maxRunning_ = std::max(maxRunning_, running_);
      calls_.push_back("E" + std::to_string(param));
      // Counted before the hook runs, so waitExecutes sees started runs, not finished ones;
      // running_ drops after the hook.
      ++executes_;
      cv_.notify_all();
    }
    if (hook) hook(param);
    std::lock_guard lk(m_);
    --running_;
    calls_.push_back("e" + std::to_string(param));  // Execute returned
    cv_.notify_all();
    return S_OK;
  }
  HRESULT Complete(DWORD_PTR* params, ULONG count) override {
    std::lock_guard lk(m_);
    std::string s = "C";
    // Parameters 1 and 3 give the single entry "C1,3".
    for (ULONG i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(params[i]);
    calls_.push_back(s);
    ++completes_;
    cv_.notify_all();
    return completeResult_;
  }

  void setHook(std::function<void(DWORD_PTR)> hook) {
    std::lock_guard lk(m_);
    hook_ = std::move(hook);
  }
  void setCompleteResult(HRESULT hr) { completeResult_ = hr; }

  bool waitExecutes(int n, DWORD timeoutMs = kWaitMs) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return executes_ >= n; });
  }
  bool waitCompletes(int n, DWORD timeoutMs = kWaitMs) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return completes_ >= n; });
  }
  bool waitRunning(int n, DWORD timeoutMs = kWaitMs) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return running_ >= n; });
  }
  std::vector<std::string> calls() {
    std::lock_guard lk(m_);
    return calls_;
  }
  // The calls without the "Execute returned" marks.
  std::vector<std::string> starts() {
    std::lock_guard lk(m_);
    std::vector<std::string> out;
    // Complete entries stay in the result: E1, e1, C1 becomes E1, C1.
    for (auto& c : calls_)
      if (c[0] != 'e') out.push_back(c);
    return out;
  }
  int executes() {
    std::lock_guard lk(m_);
    return executes_;
  }
  int completes() {
    std::lock_guard lk(m_);
    return completes_;
  }
  int maxRunning() {
    std::lock_guard lk(m_);
    return maxRunning_;
  }

 private:
  ~RecordingItem() = default;
  // Starts at one, the reference that newItem hands over through attach.
  std::atomic<ULONG> refs_{1};
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void(DWORD_PTR)> hook_;
  std::vector<std::string> calls_;
  int executes_ = 0;
  int completes_ = 0;
  int running_ = 0;
  int maxRunning_ = 0;
  HRESULT completeResult_ = S_OK;
};

// A new recording item, owned by the caller.
inline qx::ComPtr<RecordingItem> newItem() { return qx::ComPtr<RecordingItem>::attach(new RecordingItem); }

// A latch that blocking work items wait on.
class Gate {
 public:
  // The gate stays open, so a later wait returns at once.
  void open() {
    std::lock_guard lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(DWORD timeoutMs = kWaitMs) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

inline PoolConfig privateConfig(DWORD slots = 16, DWORD dispatcherWaitMs = 10000, DWORD idleWaitMs = 5000) {
  PoolConfig c;
  c.shared = 0;
  c.maxSlots = slots;
  c.dispatcherWaitMs = dispatcherWaitMs;
  c.workerIdleWaitMs = idleWaitMs;
  return c;
}

inline THREADPOOLSTATS stats(TThreadPool* pool) {
  THREADPOOLSTATS s{};
  pool->statistics(&s);
  return s;
}

// Waits until every thread of every pool has ended.
inline bool waitNoThreads(DWORD timeoutMs = kWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // liveThreads is not tied to one pool, so a thread left over by another pool also keeps this
  // loop going.
  while (TThreadPool::liveThreads() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qxutilcls::test
