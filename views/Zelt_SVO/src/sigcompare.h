// The signal comparator and the one sort of signals for the signal list and the pictures.
//
// The comparator is tolerant (run speeds within 0.01 rpm and dates within 1e-8 day are equal), so
// it is no strict weak ordering: equality is not transitive. Signals are therefore never sorted
// with std::sort over it; SortSignals is a merge sort that only ever compares two elements and
// moves within its buffers, so any answers of the comparator give a permutation of the input, and
// it is stable: elements that compare equal keep their order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qx/types.h"

namespace svo {

// One run speed of a signal: the run-speed source (its identifier), its name, rpm.
struct SV_RunSpeed {
  int32_t ident = -1;
  std::string name;
  float rpm = 0.0f;
};

// What the comparator reads of a signal: its acquisition date and its run speed of a source.
class ISV_SortableSignal {
 public:
  virtual ~ISV_SortableSignal() = default;
  virtual DATE GetDateTime() const = 0;
  // None when the signal has no run speed of that source.
  virtual const SV_RunSpeed* FindRunSpeed(int32_t ident) const = 0;
};

// The order of the signals: by run speed (else by date), the two directions, and the run-speed
// source.
struct SV_SortKey {
  bool byRunSpeed = true;
  bool runSpeedAscending = false;
  bool dateAscending = false;
  int32_t runSpeedId = -1;
};

// Negative: a before b. A missing run speed comes after every present one in both directions.
int CompareRunSpeed(const SV_RunSpeed* a, const SV_RunSpeed* b, bool ascending);
// Dates (the platform's DATE, negative values counted as it counts them) within 1e-8 day are
// equal; a date that is not valid is never "earlier".
int CompareDateValues(DATE a, DATE b, bool ascending);
// 0 when a signal or the key is missing; by the key's first criterion, then the other.
int CompareSignals(const ISV_SortableSignal* a, const ISV_SortableSignal* b, const SV_SortKey* key);

// Sorts items so that x comes before y where before(x, y) holds; stable; safe with any before.
template <class T, class Before>
void SortSignals(std::vector<T>& items, Before before) {
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      // The right element goes first only when it must precede the left one.
      while (i < mid && j < hi) {
        if (before((*from)[j], (*from)[i]))
          (*to)[k++] = std::move((*from)[j++]);
        else
          (*to)[k++] = std::move((*from)[i++]);
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

// The signals in the key's order (negative comparator first).
template <class T>
void SortSignals(std::vector<T*>& list, const SV_SortKey& key) {
  SortSignals(list, [&key](const T* x, const T* y) { return CompareSignals(x, y, &key) < 0; });
}

}  // namespace svo
