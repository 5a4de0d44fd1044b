// Live-object counts kept apart by thread: the list of the threads that count, the counts of the
// threads that have ended and the handing out of places, all under one lock that reading takes.
#include "qx/livecount.h"

#include <mutex>
#include <new>

namespace qx {

namespace {

using detail::kLiveCountPlaces;
using detail::LiveThreadCounts;
using detail::t_liveCounts;

constexpr unsigned kSharedCount = ~0u;

struct LiveRegistry {
  std::mutex lock;
  LiveThreadCounts* threads = nullptr;   // the threads that count, listed at their first change
  uint64_t made[kLiveCountPlaces] = {};  // of the threads that have ended
  uint64_t gone[kLiveCountPlaces] = {};
  unsigned taken = 0;  // places handed out
};

// Never destroyed: threads may end, and count, while the program's statics are destroyed.
LiveRegistry& liveRegistry() {
  static LiveRegistry* const r = new LiveRegistry;
  return *r;
}

uint64_t readCount(const uint64_t& n) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(n)).load(std::memory_order_acquire);
}

// The slot of every thread that has ended: its later changes go to the ended threads' counts.
// Only read (its state is never listed).
constinit LiveThreadCounts g_endedThread{{}, {}, nullptr, nullptr, detail::kLiveEnded};

// The thread's end: its counts join those of the ended threads, it leaves the list and its block
// goes; later changes on it (objects released by other thread-local destructors) go there
// directly.
struct LiveEnder {
  ~LiveEnder() {
    LiveRegistry& r = liveRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    LiveThreadCounts* c = t_liveCounts;
    if (!c || c == &g_endedThread) return;
    // A thread whose first change found no place (the shared counter counted it) was never listed:
    // it has no counts and no neighbours, and the list stays as it is.
    if (c->state == detail::kLiveListed) {
      for (unsigned s = 0; s < kLiveCountPlaces; ++s) {
        r.made[s] += c->made[s];
        r.gone[s] += c->gone[s];
      }
      if (c->prev) c->prev->next = c->next;
      else r.threads = c->next;
      if (c->next) c->next->prev = c->prev;
    }
    t_liveCounts = &g_endedThread;
    delete c;
  }
};

}  // namespace

void LiveCount::changeSlow(bool made) noexcept {
  auto changeShared = [this, made] {
    if (made) shared_.fetch_add(1, std::memory_order_relaxed);
    else shared_.fetch_sub(1, std::memory_order_acq_rel);
  };
  if (slot_.load(std::memory_order_relaxed) == kSharedCount) return changeShared();
  LiveThreadCounts* c = t_liveCounts;
  if (!c) {
    // The thread's first change: its counts, and the ender that gives them back when it ends.
    // Without memory for them the change is counted with the ended threads' counts.
    c = new (std::nothrow) LiveThreadCounts{};
    if (c) {
      t_liveCounts = c;
      thread_local LiveEnder ender;
      (void)ender;
    }
  }
  LiveRegistry& r = liveRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  unsigned s = slot_.load(std::memory_order_relaxed);
  if (s == 0) {
    s = r.taken < kLiveCountPlaces ? ++r.taken : kSharedCount;
    slot_.store(s, std::memory_order_relaxed);
  }
  if (s == kSharedCount) return changeShared();
  if (c && c->state == detail::kLiveUnlisted) {
    c->prev = nullptr;
    c->next = r.threads;
    if (r.threads) r.threads->prev = c;
    r.threads = c;
    c->state = detail::kLiveListed;
  }
  if (c && c->state == detail::kLiveListed) {
    std::atomic_ref<uint64_t> n(made ? c->made[s - 1] : c->gone[s - 1]);
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  } else {
    ++(made ? r.made : r.gone)[s - 1];
  }
}

LONG LiveCount::value() const noexcept {
  if (slot_.load(std::memory_order_acquire) == kSharedCount) return shared_.load(std::memory_order_acquire);
  LiveRegistry& r = liveRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  const unsigned s = slot_.load(std::memory_order_relaxed);  // handed out under this lock
  if (s == 0) return 0;
  if (s == kSharedCount) return shared_.load(std::memory_order_acquire);
  // Releases first: each release read is of an object whose making the reads after it see, so
  // the difference counts every object alive through the whole read.
  uint64_t gone = r.gone[s - 1];
  for (const LiveThreadCounts* t = r.threads; t; t = t->next) gone += readCount(t->gone[s - 1]);
  uint64_t made = r.made[s - 1];
  for (const LiveThreadCounts* t = r.threads; t; t = t->next) made += readCount(t->made[s - 1]);
  return static_cast<LONG>(made - gone);
}

}  // namespace qx
