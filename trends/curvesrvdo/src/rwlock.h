// The reader-writer lock of the trend service configuration: any number of shared holders; one
// exclusive holder, which may take it again (nested, counted) and whose shared requests have no
// effect. An exclusive request first shuts out new shared holders, then waits until the present
// ones have left; a shared request waits while another thread holds or awaits the lock
// exclusively. A thread that already holds the lock shared must not ask for it again while a
// writer may be waiting.
//
// One atomic word (the shared count and the exclusive bit) and the owner's thread id; waiting
// is on the word itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace curvesrv {

class TndRwLock {
 public:
  TndRwLock() = default;
  TndRwLock(const TndRwLock&) = delete;
  TndRwLock& operator=(const TndRwLock&) = delete;

  // True when the lock was taken (to be given back with unlockShared); false inside an exclusive
  // hold of this thread, where it has no effect.
  bool lockShared() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (s & kExclusive) {
        state_.wait(s, std::memory_order_relaxed);
        s = state_.load(std::memory_order_relaxed);
      } else if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
  }
  void unlockShared() {
    const uint32_t s = state_.fetch_sub(1, std::memory_order_release) - 1;
    if (s == kExclusive) state_.notify_all();  // the last reader lets the waiting writer in
  }

  void lockExclusive() {
    const std::thread::id me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++nesting_;
      return;
    }
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (s & kExclusive) {
        state_.wait(s, std::memory_order_relaxed);
        s = state_.load(std::memory_order_relaxed);
      } else if (state_.compare_exchange_weak(s, s | kExclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        break;
      }
    }
    owner_.store(me, std::memory_order_relaxed);
    nesting_ = 1;
    while ((s = state_.load(std::memory_order_acquire)) != kExclusive) state_.wait(s, std::memory_order_acquire);
  }
  void unlockExclusive() {
    if (--nesting_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    state_.fetch_and(~kExclusive, std::memory_order_release);
    state_.notify_all();
  }

  // Whether some thread holds or awaits the lock exclusively.
  bool exclusiveRequested() const { return state_.load(std::memory_order_relaxed) & kExclusive; }
  // Whether this thread holds the lock exclusively, and how often.
  unsigned exclusiveDepth() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() ? nesting_ : 0;
  }

 private:
  static constexpr uint32_t kExclusive = 0x80000000u;
  std::atomic<uint32_t> state_{0};
  std::atomic<std::thread::id> owner_{};
  unsigned nesting_ = 0;  // touched by the owner only
};

class TndSharedHold {
 public:
  explicit TndSharedHold(TndRwLock& lock) : lock_(lock), taken_(lock.lockShared()) {}
  ~TndSharedHold() {
    if (taken_) lock_.unlockShared();
  }
  TndSharedHold(const TndSharedHold&) = delete;
  TndSharedHold& operator=(const TndSharedHold&) = delete;

 private:
  TndRwLock& lock_;
  bool taken_;
};

class TndExclusiveHold {
 public:
  explicit TndExclusiveHold(TndRwLock& lock) : lock_(lock) { lock_.lockExclusive(); }
  ~TndExclusiveHold() { lock_.unlockExclusive(); }
  TndExclusiveHold(const TndExclusiveHold&) = delete;
  TndExclusiveHold& operator=(const TndExclusiveHold&) = delete;

 private:
  TndRwLock& lock_;
};

}  // namespace curvesrv
