// qx::LiveCount: a component library's count of its live objects (its DllCanUnloadNow), for
// objects made and released by the thousand on any thread.
//
//   constinit qx::LiveCount g_live;      // in the library, one a library
//   Thing::Thing() { g_live.add(); }    // each object counts itself
//   Thing::~Thing() { g_live.remove(); }
//   LONG liveObjects() { return g_live.value(); }
//
// A shared counter costs a locked instruction at each change, which waits for every store the
// thread has pending (an object being filled in). Here each thread counts its own makings and
// releases apart, in plain stores to its own counters; reading adds up the counts of every thread
// under a lock, the releases before the makings, so an object alive while the count is read is
// always counted (a release read is of an object whose making the later reads see). A thread's
// counts are kept when it ends. A library unloaded and loaded again takes a new place; when all
// are taken, its count is one shared counter.
//
// A thread's counters are a block of its own, made at its first change and reached through the
// platform's thread slot (qx/threadslots.h: one load from the thread pointer).
#pragma once

#include <atomic>
#include <cstdint>

#include "qx/threadslots.h"
#include "qx/types.h"

namespace qx {

namespace detail {

inline constexpr unsigned kLiveCountPlaces = 32;

// One thread's counts: objects made and released, by place; written only by the thread. The
// thread slot t_liveCounts points at them from the thread's first change; once the thread has
// ended, at a block marked ended that is never written.
struct LiveThreadCounts {
  uint64_t made[kLiveCountPlaces];
  uint64_t gone[kLiveCountPlaces];
  LiveThreadCounts* next;  // the list of counting threads (under the reading lock)
  LiveThreadCounts* prev;
  uint8_t state;  // kLiveUnlisted at the thread's start
};
inline constexpr uint8_t kLiveUnlisted = 0, kLiveListed = 1, kLiveEnded = 2;

}  // namespace detail

class LiveCount {
 public:
  constexpr LiveCount() noexcept = default;
  LiveCount(const LiveCount&) = delete;
  LiveCount& operator=(const LiveCount&) = delete;

  // One object more (made) or less (released), counted on the calling thread.
  [[gnu::always_inline]] void add() noexcept {
    if (!bumpOwn(&detail::LiveThreadCounts::made)) changeSlow(true);
  }
  [[gnu::always_inline]] void remove() noexcept {
    if (!bumpOwn(&detail::LiveThreadCounts::gone)) changeSlow(false);
  }
  // The objects alive now: never fewer than those alive throughout the call.
  LONG value() const noexcept;

 private:
  using Counters = uint64_t (detail::LiveThreadCounts::*)[detail::kLiveCountPlaces];
  [[gnu::always_inline]] bool bumpOwn(Counters which) noexcept {
    const unsigned s = slot_.load(std::memory_order_relaxed);
    detail::LiveThreadCounts* c = detail::t_liveCounts;
    if (s - 1 >= detail::kLiveCountPlaces || !c || c->state != detail::kLiveListed) return false;
    // Only this thread writes its counts: a plain increment, seen with what came before it.
    std::atomic_ref<uint64_t> n((c->*which)[s - 1]);
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
  }
  // The first change on a thread or of the count, the changes on an ending thread, and the
  // shared counter.
  void changeSlow(bool made) noexcept;

  // The place of the count in every thread's counts, from 1, taken at the first change; ~0u
  // when none was free (then `shared_` counts).
  std::atomic<unsigned> slot_{0};
  std::atomic<LONG> shared_{0};
};

}  // namespace qx
