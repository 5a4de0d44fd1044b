// The framework's small containers: a growable vector of plain items, a vector of pointers that
// may own its items, and an interface holder.
#pragma once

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
  TVector& operator=(const TVector&) = delete;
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
