// TndGrowVector<T>: the element vector of every array. A buffer of `capacity` elements of which
// the first `count` are in use, growing by multiples of the growth step. Elements that join the
// count empty are zero; a vector that cannot grow (growth step 0 when full: E_BOUNDS; no memory or
// beyond kMaxArrayBytes: E_OUTOFMEMORY) is left as it was.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "curvesrvdo.h"
#include "qx/streamleft.h"

namespace curvesrv {

template <class T>
class TndGrowVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // A new vector holds a buffer for one element.
  TndGrowVector() : data_(new (std::nothrow) T[1]), capacity_(data_ ? 1 : 0) {}
  ~TndGrowVector() { delete[] data_; }
  TndGrowVector(const TndGrowVector&) = delete;
  TndGrowVector& operator=(const TndGrowVector&) = delete;

  ULONG count() const { return count_; }
  ULONG capacity() const { return capacity_; }
  ULONG step() const { return step_; }
  void setStep(ULONG step) { step_ = step; }
  T* data() { return data_; }
  const T* data() const { return data_; }

  // Room for n more elements beyond the capacity.
  HRESULT reserve(uint64_t n) {
    if (n == 0) return S_OK;
    const uint64_t cap = uint64_t{capacity_} + n;
    if (cap > UINT32_MAX || cap * sizeof(T) > kMaxArrayBytes) return E_OUTOFMEMORY;
    T* grown = new (std::nothrow) T[static_cast<size_t>(cap)];
    if (!grown) return E_OUTOFMEMORY;
    if (count_) std::memcpy(grown, data_, size_t{count_} * sizeof(T));
    delete[] data_;
    data_ = grown;
    capacity_ = static_cast<ULONG>(cap);
    return S_OK;
  }

  void clear() { count_ = 0; }

  HRESULT add(const T& element) {
    if (capacity_ < uint64_t{count_} + 1) {
      if (step_ == 0) return E_BOUNDS;
      if (HRESULT hr = reserve(step_); FAILED(hr)) return hr;
    }
    data_[count_++] = element;
    return S_OK;
  }

  // Room for the count to become `total` (the capacity grows by the smallest multiple of the
  // step that holds the new elements).
  HRESULT ensure(uint64_t total) {
    if (total <= capacity_) return S_OK;
    if (total > UINT32_MAX) return E_OUTOFMEMORY;
    if (step_ == 0) return E_BOUNDS;
    const uint64_t more = total - count_;
    return reserve(uint64_t{step_} * ((more - 1) / step_ + 1));
  }

  // n zero elements appended.
  HRESULT addEmpty(ULONG n) {
    if (n == 0) return S_OK;
    if (HRESULT hr = ensure(uint64_t{count_} + n); FAILED(hr)) return hr;
    std::memset(static_cast<void*>(data_ + count_), 0, size_t{n} * sizeof(T));
    count_ += n;
    return S_OK;
  }

  // Count n: the first min(n, count) elements kept, the others zero.
  HRESULT setSize(ULONG n) {
    if (n > count_) {
      if (HRESULT hr = ensure(n); FAILED(hr)) return hr;
      std::memset(static_cast<void*>(data_ + count_), 0, size_t{n - count_} * sizeof(T));
    }
    count_ = n;
    return S_OK;
  }

  HRESULT removeAt(ULONG i) {
    if (i >= count_) return E_INVALIDARG;
    std::memmove(static_cast<void*>(data_ + i), data_ + i + 1, size_t{count_ - i - 1} * sizeof(T));
    --count_;
    return S_OK;
  }

  // The elements read from a stream announcing n of them: the buffer grows only with the bytes
  // the stream really holds (what it says remains, else in bounded steps), and the count is the
  // number of whole elements read. E_FAIL when the stream holds fewer than n, or n elements
  // would exceed kMaxArrayBytes (then nothing is read).
  HRESULT read(IStream* stm, ULONG n) {
    clear();
    if (n == 0) return S_OK;
    if (uint64_t{n} * sizeof(T) > kMaxArrayBytes) return E_FAIL;
    uint64_t left = 0;
    uint64_t goal = n;
    constexpr uint64_t kStepElements = (uint64_t{1} << 20) / sizeof(T) + 1;
    const bool known = qx::streamBytesLeft(stm, &left);
    if (known) goal = std::min<uint64_t>(n, left / sizeof(T));
    HRESULT hr = S_OK;
    while (count_ < n) {
      uint64_t want = known ? goal - count_ : std::min<uint64_t>(n - count_, kStepElements);
      if (want == 0) return E_FAIL;  // the stream holds less than a whole element more
      if (FAILED(hr = readInto(stm, static_cast<ULONG>(want)))) return hr;
    }
    return S_OK;
  }

 private:
  // Appends up to `want` elements from the stream; the count grows by the whole ones read.
  HRESULT readInto(IStream* stm, ULONG want) {
    const uint64_t total = uint64_t{count_} + want;
    if (total > capacity_) {
      // Exactly the room needed: the step does not apply to a buffer sized by its stream.
      HRESULT hr = reserve(total - capacity_);
      if (FAILED(hr)) return hr;
    }
    uint64_t got = 0;
    HRESULT hr = readUpTo(stm, data_ + count_, uint64_t{want} * sizeof(T), &got);
    count_ += static_cast<ULONG>(got / sizeof(T));
    return hr;
  }

  T* data_;
  ULONG step_ = 1;
  ULONG capacity_;
  ULONG count_ = 0;
};

}  // namespace curvesrv
