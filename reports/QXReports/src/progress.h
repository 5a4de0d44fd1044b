// The progress of a report build over five nested levels (0 outermost: machines, the parts of a
// machine, the items of a part, the parameters of an item). The worker sets totals and advances
// levels; the progress thread reads the percentage at any time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

class InspResultsProgress {
 public:
  static constexpr int kLevels = 5;

  // done[i] = 0, total[i] = n (1 when n is 0).
  void SetTotal(int level, uint32_t n) {
    if (level < 0 || level >= kLevels) return;
    done_[level] = 0;
    total_[level] = n ? n : 1;
  }
  // done[i] grows by k up to its total; the levels below start again; the percentage follows.
  void Advance(int level, uint32_t k = 1) {
    if (level < 0 || level >= kLevels) return;
    done_[level] = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{done_[level]} + k, total_[level]));
    for (int j = level + 1; j < kLevels; ++j) done_[j] = 0;
    uint64_t d = 0;
    for (int j = level; j >= 0; --j) d = (d + uint64_t{done_[j]} * 100) / total_[j];
    percentage_.store(static_cast<uint32_t>(std::min<uint64_t>(d, 100)), std::memory_order_relaxed);
  }
  uint32_t Percentage() const { return percentage_.load(std::memory_order_relaxed); }

 private:
  uint32_t done_[kLevels] = {};
  uint32_t total_[kLevels] = {1, 1, 1, 1, 1};
  std::atomic<uint32_t> percentage_{0};
};
