// The item vector of the typed arrays: the framework vector plus the checks its callers need
// before they grow it, so that a refused growth changes nothing.
//
// Growth rules (those the array interfaces promise):
//   reserve n more items: nothing for n = 0; when capacity < count + n the capacity grows by
//     step * ceil(n / step); with step 0 there is no room (E_BOUNDS);
//   add one item: when full, the capacity grows by exactly one step; with step 0 there is no
//     room (E_BOUNDS).
// A capacity whose bytes would pass qxdatcls::kMaxArrayBytes, or a count past 2^31 - 1 items,
// is E_OUTOFMEMORY, as is a failed allocation.
#pragma once

#include <cstdint>
#include <utility>

#include "mbv/streamio.h"
#include "qx/hresult.h"
#include "qxfw/containers.h"

namespace qxdatcls {

template <class T>
class TItemVector : public tovik_container::TVector<T> {
  using Base = tovik_container::TVector<T>;

 public:
  // A new array: step 1, capacity 1, count 0.
  TItemVector() : Base(1, 1) {}

  void Swap(TItemVector& o) noexcept {
    std::swap(this->m_items, o.m_items);
    std::swap(this->m_delta, o.m_delta);
    std::swap(this->m_capacity, o.m_capacity);
    std::swap(this->m_count, o.m_count);
  }

  // The capacity the reserve rule gives for n more items above `used` items in a vector of
  // `capacity` items.
  HRESULT CapacityFor(ULONG used, ULONG capacity, ULONG n, ULONG* result) const {
    const uint64_t need = uint64_t{used} + n;
    if (need > 0x7FFFFFFFu) return E_OUTOFMEMORY;
    if (n == 0 || capacity >= need) {
      *result = capacity;
      return S_OK;
    }
    const ULONG step = this->m_delta;
    if (step == 0) return E_BOUNDS;
    const uint64_t grown = uint64_t{capacity} + (uint64_t{n} + step - 1) / step * step;
    if (grown > 0x7FFFFFFFu || grown * sizeof(T) > kMaxArrayBytes) return E_OUTOFMEMORY;
    *result = static_cast<ULONG>(grown);
    return S_OK;
  }

  // Grows the capacity so that Reserve(n) cannot fail; the items and the count stay.
  HRESULT MakeRoom(ULONG n) {
    ULONG cap = 0;
    HRESULT hr = CapacityFor(this->m_count, this->m_capacity, n, &cap);
    if (FAILED(hr)) return hr;
    return this->Grow(cap - this->m_capacity) ? S_OK : E_OUTOFMEMORY;
  }

  // Grows the capacity so that Add cannot fail.
  HRESULT MakeRoomForOne() {
    if (this->m_count < this->m_capacity) return S_OK;
    const ULONG step = this->m_delta;
    if (step == 0) return E_BOUNDS;
    const uint64_t grown = uint64_t{this->m_capacity} + step;
    if (grown > 0x7FFFFFFFu || grown * sizeof(T) > kMaxArrayBytes) return E_OUTOFMEMORY;
    return this->Grow(step) ? S_OK : E_OUTOFMEMORY;
  }

  // Builds in `fresh` what emptying this vector (capacity kept) and reserving n items gives:
  // the same step, n items. This vector is not touched.
  HRESULT FreshWith(ULONG n, TItemVector& fresh) const {
    ULONG cap = 0;
    HRESULT hr = CapacityFor(0, this->m_capacity, n, &cap);
    if (FAILED(hr)) return hr;
    fresh.Clear(true);
    fresh.SetDelta(this->m_delta);
    if (!fresh.Grow(cap)) return E_OUTOFMEMORY;
    if (n) fresh.Reserve(n);
    return S_OK;
  }

  // A copy of step, capacity and items.
  HRESULT CopyTo(TItemVector& copy) const { return copy.Assign(*this) ? S_OK : E_OUTOFMEMORY; }
};

}  // namespace qxdatcls
