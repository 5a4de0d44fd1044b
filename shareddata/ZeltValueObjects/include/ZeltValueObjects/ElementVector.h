// Growable element vectors of the data objects, with the growth rules their interfaces promise:
//
// - Grow by n: a new buffer of capacity + n elements, the elements in use copied, the old
//   buffer freed.
// - Reserve rule (n more elements): nothing for n = 0; when capacity >= count + n the count
//   just goes up; otherwise, with growth delta d, the capacity grows by ceil(n / d) * d (rounded
//   from n, not from count + n) and the count goes up by n. With d = 0 there is no room.
// - Add rule (one element): when full, grow by exactly d; with d = 0 the element cannot be
//   stored.
// - Remove at i: later elements move down by one; the capacity stays.
//
// Where there is no room (a full vector whose delta is 0) the operation answers kNoRoom and
// changes nothing; where memory runs out, E_OUTOFMEMORY and nothing changes either. Elements
// added by reserve are left uninitialised (the caller fills them).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qx/hresult.h"
#include "qx/types.h"

namespace zvo {

// A full vector whose growth delta is 0: the element cannot be stored.
inline constexpr HRESULT kNoRoom = E_BOUNDS;
// Largest element buffer in bytes (what one stream block can describe).
inline constexpr uint64_t kMaxVectorBytes = uint64_t{1} << 32;

template <class T>
class ElementVector {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as raw blocks");

 public:
  // Allocates room for `capacity` elements (none when memory is short).
  explicit ElementVector(ULONG capacity = 1, ULONG delta = 1) noexcept : delta_(delta) {
    if (capacity && (items_ = allocate(capacity))) capacity_ = capacity;
  }
  ~ElementVector() { std::free(items_); }
  ElementVector(const ElementVector&) = delete;
  ElementVector& operator=(const ElementVector&) = delete;

  T* data() noexcept { return items_; }
  const T* data() const noexcept { return items_; }
  ULONG count() const noexcept { return count_; }
  ULONG capacity() const noexcept { return capacity_; }
  ULONG delta() const noexcept { return delta_; }
  void setDelta(ULONG d) noexcept { delta_ = d; }
  T& operator[](ULONG i) noexcept { return items_[i]; }
  const T& operator[](ULONG i) const noexcept { return items_[i]; }

  void swap(ElementVector& o) noexcept {
    std::swap(items_, o.items_);
    std::swap(delta_, o.delta_);
    std::swap(capacity_, o.capacity_);
    std::swap(count_, o.count_);
  }

  // Count 0; with freeBuffer also no buffer (capacity 0).
  void clear(bool freeBuffer) noexcept {
    count_ = 0;
    if (freeBuffer) {
      std::free(items_);
      items_ = nullptr;
      capacity_ = 0;
    }
  }

  // The capacity the reserve rule gives for n more elements above `base` in use, starting
  // from `capacity`.
  HRESULT reservedCapacity(ULONG base, ULONG capacity, ULONG n, ULONG* result) const noexcept {
    const uint64_t need = uint64_t{base} + n;
    if (need > UINT32_MAX) return E_OUTOFMEMORY;
    if (n == 0 || capacity >= need) {
      *result = capacity;
      return S_OK;
    }
    if (delta_ == 0) return kNoRoom;
    const uint64_t grown = uint64_t{capacity} + (uint64_t{n - 1} / delta_ + 1) * delta_;
    if (grown > UINT32_MAX || grown * sizeof(T) > kMaxVectorBytes) return E_OUTOFMEMORY;
    *result = static_cast<ULONG>(grown);
    return S_OK;
  }

  HRESULT grow(ULONG n) noexcept {
    if (n == 0) return S_OK;
    const uint64_t target = uint64_t{capacity_} + n;
    if (target > UINT32_MAX || target * sizeof(T) > kMaxVectorBytes) return E_OUTOFMEMORY;
    return moveTo(static_cast<ULONG>(target));
  }

  // n more elements by the reserve rule (left uninitialised).
  HRESULT reserve(ULONG n) noexcept {
    ULONG cap = 0;
    HRESULT hr = reservedCapacity(count_, capacity_, n, &cap);
    if (FAILED(hr)) return hr;
    if (cap != capacity_ && FAILED(hr = moveTo(cap))) return hr;
    count_ += n;
    return S_OK;
  }

  // Frees the buffer, then n elements by the reserve rule (an empty vector without buffer for
  // n = 0). Unchanged on failure.
  HRESULT allocFresh(ULONG n) noexcept {
    ULONG cap = 0;
    HRESULT hr = reservedCapacity(0, 0, n, &cap);
    if (FAILED(hr)) return hr;
    T* fresh = nullptr;
    if (cap && !(fresh = allocate(cap))) return E_OUTOFMEMORY;
    std::free(items_);
    items_ = fresh;
    capacity_ = cap;
    count_ = n;
    return S_OK;
  }

  // Whether add would store an element without failing for lack of room.
  bool canAdd() const noexcept { return capacity_ > count_ || delta_ != 0; }

  // One element by the add rule.
  HRESULT add(const T& value) noexcept {
    if (capacity_ < uint64_t{count_} + 1) {
      if (delta_ == 0) return kNoRoom;
      HRESULT hr = grow(delta_);
      if (FAILED(hr)) return hr;
    }
    items_[count_++] = value;
    return S_OK;
  }

  HRESULT insertAt(ULONG i, const T& value) noexcept {
    if (i > count_) return E_INVALIDARG;
    HRESULT hr = add(value);
    if (FAILED(hr)) return hr;
    std::memmove(items_ + i + 1, items_ + i, (count_ - 1 - i) * sizeof(T));
    items_[i] = value;
    return S_OK;
  }

  HRESULT removeAt(ULONG i) noexcept {
    if (i >= count_) return E_INVALIDARG;
    std::memmove(items_ + i, items_ + i + 1, (count_ - i - 1) * sizeof(T));
    --count_;
    return S_OK;
  }

  // Count 0 keeping the buffer, then n elements by the reserve rule, written by fill(T* dst)
  // (an HRESULT) into a buffer of their own: the vector changes only when fill succeeds, so a
  // reader that fails half-way leaves the old contents.
  template <class F>
  HRESULT replace(ULONG n, F&& fill) {
    ULONG cap = 0;
    HRESULT hr = reservedCapacity(0, capacity_, n, &cap);
    if (FAILED(hr)) return hr;
    if (n == 0) {
      count_ = 0;
      return S_OK;
    }
    T* fresh = allocate(cap);
    if (!fresh) return E_OUTOFMEMORY;
    if (FAILED(hr = fill(fresh))) {
      std::free(fresh);
      return hr;
    }
    std::free(items_);
    items_ = fresh;
    capacity_ = cap;
    count_ = n;
    return S_OK;
  }

 private:
  static T* allocate(ULONG n) noexcept { return static_cast<T*>(std::malloc(size_t{n} * sizeof(T))); }
  HRESULT moveTo(ULONG cap) noexcept {
    T* fresh = allocate(cap);
    if (!fresh) return E_OUTOFMEMORY;
    if (count_) std::memcpy(fresh, items_, size_t{count_} * sizeof(T));
    std::free(items_);
    items_ = fresh;
    capacity_ = cap;
    return S_OK;
  }

  T* items_ = nullptr;
  ULONG delta_ = 1;
  ULONG capacity_ = 0;
  ULONG count_ = 0;
};

// A vector of owned wide strings (an entry may hold none); the same growth rules.
class OwnedStringVector {
 public:
  explicit OwnedStringVector(ULONG capacity = 1, ULONG delta = 1) noexcept : v_(capacity, delta) {}
  ~OwnedStringVector() { deleteStrings(); }
  OwnedStringVector(const OwnedStringVector&) = delete;
  OwnedStringVector& operator=(const OwnedStringVector&) = delete;

  void swap(OwnedStringVector& o) noexcept { v_.swap(o.v_); }
  ULONG count() const noexcept { return v_.count(); }
  ULONG capacity() const noexcept { return v_.capacity(); }
  ULONG delta() const noexcept { return v_.delta(); }
  void setDelta(ULONG d) noexcept { v_.setDelta(d); }
  bool canAdd() const noexcept { return v_.canAdd(); }
  // The string of entry i; null for an entry without one (i must be below count).
  std::u16string* at(ULONG i) noexcept { return v_[i]; }
  const std::u16string* at(ULONG i) const noexcept { return v_[i]; }

  // Deletes every string; count 0; with freeBuffer also no buffer.
  void clear(bool freeBuffer) noexcept {
    deleteStrings();
    v_.clear(freeBuffer);
  }
  HRESULT grow(ULONG n) noexcept { return v_.grow(n); }
  // n more entries without strings, by the reserve rule.
  HRESULT reserve(ULONG n) noexcept {
    const ULONG from = v_.count();
    HRESULT hr = v_.reserve(n);
    if (SUCCEEDED(hr))
      for (ULONG i = from; i < v_.count(); ++i) v_[i] = nullptr;
    return hr;
  }
  // A copy of s appended by the add rule.
  HRESULT add(std::u16string_view s) noexcept {
    if (!v_.canAdd()) return kNoRoom;
    std::u16string* copy = newString(s);
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = v_.add(copy);
    if (FAILED(hr)) delete copy;
    return hr;
  }
  HRESULT insertAt(ULONG i, std::u16string_view s) noexcept {
    if (i > v_.count()) return E_INVALIDARG;
    std::u16string* copy = newString(s);
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = v_.insertAt(i, copy);
    if (FAILED(hr)) delete copy;
    return hr;
  }
  // Replaces the string of entry i by a copy of s.
  HRESULT set(ULONG i, std::u16string_view s) noexcept {
    if (i >= v_.count()) return E_INVALIDARG;
    std::u16string* copy = newString(s);
    if (!copy) return E_OUTOFMEMORY;
    delete v_[i];
    v_[i] = copy;
    return S_OK;
  }
  HRESULT removeAt(ULONG i) noexcept {
    if (i >= v_.count()) return E_INVALIDARG;
    delete v_[i];
    return v_.removeAt(i);
  }
  // Deletes every string (with freeBuffer also the buffer), then appends the given strings by
  // the add rule. Unchanged on failure.
  HRESULT replaceByAdds(std::vector<std::u16string>& strings, bool freeBuffer) noexcept {
    const uint64_t n = strings.size();
    if (n > UINT32_MAX) return E_OUTOFMEMORY;
    const ULONG start = freeBuffer ? 0 : v_.capacity();
    ULONG cap = start;
    if (n > start) {
      // The add rule grows by d each time the vector is full.
      if (v_.delta() == 0) return kNoRoom;
      const uint64_t d = v_.delta();
      const uint64_t grown = start + ((n - start - 1) / d + 1) * d;
      if (grown > UINT32_MAX || grown * sizeof(void*) > kMaxVectorBytes) return E_OUTOFMEMORY;
      cap = static_cast<ULONG>(grown);
    }
    ElementVector<std::u16string*> fresh(0, v_.delta());
    if (FAILED(fresh.grow(cap))) return E_OUTOFMEMORY;
    for (std::u16string& s : strings) {
      auto* p = new (std::nothrow) std::u16string();
      if (!p) {
        for (ULONG i = 0; i < fresh.count(); ++i) delete fresh[i];
        return E_OUTOFMEMORY;
      }
      p->swap(s);
      fresh.add(p);  // room is there: cap >= n
    }
    deleteStrings();
    swapStorage(fresh);
    return S_OK;
  }

 private:
  static std::u16string* newString(std::u16string_view s) noexcept {
    try {
      return new std::u16string(s);
    } catch (...) {
      return nullptr;
    }
  }
  void deleteStrings() noexcept {
    for (ULONG i = 0; i < v_.count(); ++i) {
      delete v_[i];
      v_[i] = nullptr;
    }
  }
  void swapStorage(ElementVector<std::u16string*>& other) noexcept { v_.swap(other); }

  ElementVector<std::u16string*> v_;
};

}  // namespace zvo
