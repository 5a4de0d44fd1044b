// The framework's small containers: a growable vector of plain items, a vector of pointers that
// may own its items, and an interface holder.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "qx/types.h"
#include "qx/unknown.h"

namespace tovik_container {

// A vector that grows by a fixed delta when full; a delta of 0 makes it fixed-size.
template <class T>
class TVector {
 public:
  explicit TVector(ULONG capacity = 0, ULONG delta = 16) : m_delta(delta) { Grow(capacity); }
  TVector(const TVector&) = delete;
  // Copies the delta, capacity and items (Assign); out of memory leaves this vector as it was.
  TVector& operator=(const TVector& other) {
    Assign(other);
    return *this;
  }
  virtual ~TVector() { FreeArray(); }

  // With bFree the array is freed and the capacity drops to 0; the count is 0 in every case.
  virtual void Clear(bool bFree = true) {
    if (bFree) FreeArray();
    m_count = 0;
  }

  // Appends an item: its index, or -1 when the vector is full and cannot grow (delta 0, or no
  // memory), in which case nothing changes.
  int Add(const T& item) {
    if (m_count >= m_capacity) {
      if (m_delta == 0 || !Grow(m_delta)) return -1;
    }
    m_items[m_count] = item;
    return static_cast<int>(m_count++);
  }

  // Appends n zeroed items, growing by the delta times ceil(n / delta) items when full: the index
  // of the last new item, or -1 with nothing changed (n = 0, delta 0 on a full vector, no memory,
  // or a count that would pass 2^31 - 1 items).
  int Reserve(ULONG n) {
    if (n == 0 || n > 0x7FFFFFFFu - m_count) return -1;
    if (m_capacity - m_count < n) {
      if (m_delta == 0) return -1;
      const uint64_t need = uint64_t{n} - (m_capacity - m_count);
      const uint64_t grow = (need + m_delta - 1) / m_delta * m_delta;
      if (grow > 0x7FFFFFFFu - m_capacity || !Grow(static_cast<ULONG>(grow))) return -1;
    }
    for (ULONG i = m_count; i < m_count + n; ++i) m_items[i] = T{};
    m_count += n;
    return static_cast<int>(m_count - 1);
  }
  int Append(const T& item) { return Add(item); }

  // Copies the delta, the capacity and the items of another vector. False (and nothing changed)
  // when out of memory; self-assignment does nothing.
  bool Assign(const TVector& other) {
    if (&other == this) return true;
    T* fresh = nullptr;
    if (other.m_capacity) {
      fresh = new (std::nothrow) T[other.m_capacity]();
      if (!fresh) return false;
      for (ULONG i = 0; i < other.m_count; ++i) fresh[i] = other.m_items[i];
    }
    delete[] m_items;
    m_items = fresh;
    m_capacity = other.m_capacity;
    m_count = other.m_count;
    m_delta = other.m_delta;
    return true;
  }

  // Removes the item at index, moving the later items down, and returns it. The index must lie
  // below Count().
  T RemoveAt(ULONG index) {
    T item = m_items[index];
    for (ULONG i = index + 1; i < m_count; ++i) m_items[i - 1] = m_items[i];
    --m_count;
    return item;
  }

  void SetDelta(ULONG delta) { m_delta = delta; }

  // Adds n items of capacity, keeping the used ones. False (and nothing changed) when out of
  // memory; n = 0 does nothing.
  bool Grow(ULONG n) {
    if (n == 0) return true;
    T* fresh = new (std::nothrow) T[m_capacity + n]();
    if (!fresh) return false;
    for (ULONG i = 0; i < m_count; ++i) fresh[i] = m_items[i];
    delete[] m_items;
    m_items = fresh;
    m_capacity += n;
    return true;
  }

  ULONG Count() const { return m_count; }
  ULONG Capacity() const { return m_capacity; }
  ULONG Delta() const { return m_delta; }
  // Index must lie below Count().
  T& operator[](ULONG i) { return m_items[i]; }
  const T& operator[](ULONG i) const { return m_items[i]; }
  T* Items() { return m_items; }
  const T* Items() const { return m_items; }
  T* begin() { return m_items; }
  T* end() { return m_items + m_count; }
  const T* begin() const { return m_items; }
  const T* end() const { return m_items + m_count; }

 protected:
  void FreeArray() {
    delete[] m_items;
    m_items = nullptr;
    m_capacity = 0;
  }

  T* m_items = nullptr;
  ULONG m_delta;
  ULONG m_capacity = 0;
  ULONG m_count = 0;
};

// A vector of pointers that, with the owns-items flag set, deletes its non-null items when
// cleared or destroyed.
template <class P>
class TIVector : public TVector<P> {
  static_assert(std::is_pointer_v<P>, "TIVector holds pointers");

 public:
  // Copying would share owned items between two owners.
  TIVector& operator=(const TIVector&) = delete;
  explicit TIVector(ULONG capacity = 0, ULONG delta = 16, bool ownsItems = true)
      : TVector<P>(capacity, delta), m_ownsItems(ownsItems) {}
  ~TIVector() override { DeleteItems(); }

  void Clear(bool bFree = true) override {
    DeleteItems();
    TVector<P>::Clear(bFree);
  }

  bool OwnsItems() const { return m_ownsItems; }
  void SetOwnsItems(bool owns) { m_ownsItems = owns; }

 private:
  void DeleteItems() {
    if (!m_ownsItems) return;
    for (ULONG i = 0; i < this->m_count; ++i) {
      delete this->m_items[i];
      this->m_items[i] = nullptr;
    }
  }
  bool m_ownsItems;
};

}  // namespace tovik_container

namespace AutoClass {

// Holds one reference to an interface (or none) and releases it when destroyed; the pointer is
// set back to null after every release.
template <class I>
class auto_unknown {
 public:
  auto_unknown() = default;
  // Takes over a reference the caller owns.
  explicit auto_unknown(I* p) : m_p(p) {}
  auto_unknown(const auto_unknown&) = delete;
  auto_unknown& operator=(const auto_unknown&) = delete;
  ~auto_unknown() { Release(); }

  void Release() {
    if (m_p) {
      I* p = m_p;
      m_p = nullptr;
      p->Release();
    }
  }
  // Releases the held interface and gives the slot for an out parameter.
  I** Out() {
    Release();
    return &m_p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  void Attach(I* p) {
    Release();
    m_p = p;
  }
  I* Detach() {
    I* p = m_p;
    m_p = nullptr;
    return p;
  }
  I* get() const { return m_p; }
  I* operator->() const { return m_p; }
  operator I*() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  I* m_p = nullptr;
};

}  // namespace AutoClass
