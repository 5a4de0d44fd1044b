// qx::ComPtr<I>: owns one reference to an interface; releases it when destroyed.
#pragma once

#include <utility>

#include "qx/unknown.h"

namespace qx {

template <class I>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference (AddRef) to p.
  ComPtr(I* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, I*>>>
  ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<I*>(o.get())) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& o) noexcept {
    ComPtr(o).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).swap(*this);
    return *this;
  }
  ComPtr& operator=(I* p) noexcept {
    ComPtr(p).swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr attach(I* p) noexcept {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  [[nodiscard]] I* detach() noexcept { return std::exchange(p_, nullptr); }

  void reset() noexcept {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  I& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases what it holds and hands out the slot for an out parameter.
  I** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  // Same as put(), so ComPtr works where Windows code takes &ptr.
  I** operator&() noexcept { return put(); }

  template <class Q>
  HRESULT As(ComPtr<Q>* out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(QX_UUIDOF(Q), out->put_void());
  }
  template <class Q>
  ComPtr<Q> query() const noexcept {
    ComPtr<Q> r;
    if (p_) p_->QueryInterface(QX_UUIDOF(Q), r.put_void());
    return r;
  }
  // Copies the reference to an out parameter (AddRef), as interface getters do.
  HRESULT CopyTo(I** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  I* p_ = nullptr;
};

}  // namespace qx
