// qx::ComObject: the reference count and QueryInterface of the runtime's own COM classes.
//
//   class MemStream final : public qx::ComObject<MemStream, IStream> { ... };
//   qx::ComPtr<MemStream> s = qx::makeObject<MemStream>(args...);
//
// An object starts with one reference, owned by whoever created it (makeObject hands it to a
// ComPtr). The count is atomic; the last Release deletes the object.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "qx/comptr.h"

namespace qx {

template <class... T>
struct TypeList {};

// The interfaces an interface derives from, which an object implementing it also answers
// (IStream answers ISequentialStream). Declared with QX_INTERFACE_BASES beside the interface.
template <class I>
struct InterfaceBases {
  using type = TypeList<>;
};

namespace detail {
template <class Self, class I, class... B>
void* findInBases([[maybe_unused]] Self* self, [[maybe_unused]] REFIID riid, TypeList<B...>) {
  void* found = nullptr;
  ((found = found ? found : (riid == QX_UUIDOF(B) ? static_cast<void*>(static_cast<B*>(static_cast<I*>(self))) : nullptr)),
   ...);
  return found;
}

template <class Self, class I>
void* findInterface(Self* self, REFIID riid) {
  if (riid == QX_UUIDOF(I)) return static_cast<I*>(self);
  return findInBases<Self, I>(self, riid, typename InterfaceBases<I>::type{});
}
}  // namespace detail

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    void* found = nullptr;
    if (riid == IID_IUnknown) {
      found = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      found = detail::findInterface<ComObject, First>(this, riid);
      ((found = found ? found : detail::findInterface<ComObject, Rest>(this, riid)), ...);
      if (!found) found = queryOther(riid);
    }
    *ppv = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete this;
    return r;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  // Answers an IID beyond the listed interfaces (an aggregated part, say): the pointer to hand
  // out, or null. The caller adds the reference.
  virtual void* queryOther(REFIID) { return nullptr; }
  // Whether the one reference is the caller's (nobody else holds the object).
  bool soleReference() const { return refs_.load(std::memory_order_acquire) == 1; }

 private:
  std::atomic<ULONG> refs_{1};
};

// Creates an object whose one reference the returned pointer owns; null when out of memory.
template <class T, class... A>
ComPtr<T> makeObject(A&&... args) {
  return ComPtr<T>::attach(new (std::nothrow) T(std::forward<A>(args)...));
}

}  // namespace qx

#define QX_INTERFACE_BASES(Interface, ...)             \
  template <>                                          \
  struct qx::InterfaceBases<Interface> {               \
    using type = qx::TypeList<__VA_ARGS__>;            \
  }
