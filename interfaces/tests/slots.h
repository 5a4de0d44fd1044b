// The vtable slot of a virtual method, read from its member-function pointer (the Itanium C++ ABI
// stores 1 + the byte offset in the vtable). Slot 0 is QueryInterface, so method N of an
// interface derived directly from IUnknown is slot N + 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx::test {
template <class F>
size_t vtableSlot(F f) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(f) == sizeof(rep));
  std::memcpy(&rep, &f, sizeof(rep));
  return (rep.ptr - 1) / sizeof(void*);
}
// Method number N (1 = the first after IUnknown's three).
template <class F>
size_t methodNumber(F f) {
  return vtableSlot(f) - 2;
}
}  // namespace qx::test
