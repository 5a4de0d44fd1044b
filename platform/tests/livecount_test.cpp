// Live-object counts kept by thread: objects made on one thread and released on another, threads
// that end with objects alive or release objects while they end, more counts than the threads
// have places for, and reads while objects pass between threads.
#include "qx/livecount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constinit qx::LiveCount g_objects;

TEST(LiveCount, ObjectsMadeAndReleasedOnAnyThreadAndThreadsThatEnd) {
  EXPECT_EQ(g_objects.value(), 0);
  for (int i = 0; i < 3; ++i) g_objects.add();
  EXPECT_EQ(g_objects.value(), 3);
  std::thread([] {
    g_objects.add();
    g_objects.add();
  }).join();  // ended with two alive: they stay counted
  EXPECT_EQ(g_objects.value(), 5);
  std::thread([] {
    for (int i = 0; i < 4; ++i) g_objects.remove();  // made elsewhere
    EXPECT_EQ(g_objects.value(), 1);
  }).join();
  EXPECT_EQ(g_objects.value(), 1);
  g_objects.remove();
  EXPECT_EQ(g_objects.value(), 0);
}

// An object released by a thread-local destructor that runs after the thread's counts were given
// up (it was made before the thread first counted, so it goes after).
struct HeldUntilTheThreadEnds {
  qx::LiveCount* count = nullptr;
  ~HeldUntilTheThreadEnds() {
    if (count) count->remove();
  }
};

TEST(LiveCount, AReleaseWhileTheThreadEndsIsCounted) {
  constinit static qx::LiveCount count;
  std::thread([] {
    thread_local HeldUntilTheThreadEnds held;
    held.count = &count;
    count.add();
    count.add();
    count.remove();
  }).join();
  EXPECT_EQ(count.value(), 0);
}

TEST(LiveCount, MoreCountsThanPlacesEachCountAlone) {
  std::vector<std::unique_ptr<qx::LiveCount>> counts;
  for (int i = 0; i < 2 * static_cast<int>(qx::detail::kLiveCountPlaces); ++i)
    counts.push_back(std::make_unique<qx::LiveCount>());
  for (size_t i = 0; i < counts.size(); ++i)
    for (size_t k = 0; k <= i % 3; ++k) counts[i]->add();
  std::thread([&] {
    for (auto& c : counts) c->remove();
  }).join();
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i]->value(), static_cast<LONG>(i % 3)) << i;
  for (size_t i = 0; i < counts.size(); ++i)
    for (size_t k = 0; k < i % 3; ++k) counts[i]->remove();
  for (auto& c : counts) EXPECT_EQ(c->value(), 0);
}

// Objects made on one thread and released on another while a third reads: the one object alive
// throughout is always counted, and nothing is left once all are released. Idle threads counted
// after the two (so read between them) make each read long.
TEST(LiveCount, ObjectsPassingBetweenThreadsNeverHideOneAlive) {
  constinit static qx::LiveCount count;
  count.add();  // alive throughout
  constexpr int kObjects = 20000, kIdle = 48;
  std::atomic<int> made{0}, ready{0};
  std::atomic<bool> go{false}, done{false}, stop{false};
  auto listed = [&] {
    count.add();
    count.remove();
    ready.fetch_add(1);
  };
  std::thread maker([&] {
    listed();
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kObjects; ++i) {
      count.add();
      made.fetch_add(1, std::memory_order_release);
    }
  });
  std::thread releaser([&] {
    listed();
    while (!go.load()) std::this_thread::yield();
    for (int gone = 0; gone < kObjects;) {
      if (made.load(std::memory_order_acquire) > gone) {
        count.remove();
        ++gone;
      }
    }
    done.store(true, std::memory_order_release);
  });
  while (ready.load() < 2) std::this_thread::yield();
  std::vector<std::thread> idle;
  for (int i = 0; i < kIdle; ++i)
    idle.emplace_back([&] {
      listed();
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  while (ready.load() < 2 + kIdle) std::this_thread::yield();
  go.store(true);
  int reads = 0, hidden = 0;
  while (!done.load(std::memory_order_acquire)) {
    if (count.value() < 1) ++hidden;
    ++reads;
  }
  maker.join();
  releaser.join();
  stop.store(true);
  for (std::thread& t : idle) t.join();
  EXPECT_EQ(hidden, 0) << "of " << reads << " reads";
  EXPECT_EQ(count.value(), 1);
  count.remove();
  EXPECT_EQ(count.value(), 0);
}

// A thread whose first change is of a count that found no place left counts on the shared counter
// and never joins the list of counting threads; its end leaves the listed threads' counts read.
TEST(LiveCount, AThreadThatNeverListedEndsAndTheListedStayCounted) {
  g_objects.add();
  g_objects.add();  // counted on this thread, which is listed
  std::vector<std::unique_ptr<qx::LiveCount>> taking;
  for (unsigned i = 0; i < qx::detail::kLiveCountPlaces; ++i) {
    taking.push_back(std::make_unique<qx::LiveCount>());
    taking.back()->add();  // every place left is taken
  }
  qx::LiveCount late;
  std::thread([&] { late.add(); }).join();
  EXPECT_EQ(late.value(), 1);
  EXPECT_EQ(g_objects.value(), 2);
  late.remove();
  for (auto& c : taking) c->remove();
  g_objects.remove();
  g_objects.remove();
  EXPECT_EQ(g_objects.value(), 0);
}

}  // namespace
