// GUID, IID and CLSID: the 16-byte identity of classes and interfaces. In memory Data1..Data3
// are native (little-endian) integers; stored forms write them little-endian field by field.
#pragma once

#include <cstring>
#include <functional>
#include <type_traits>

#include "qx/types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using FMTID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (!std::is_constant_evaluated()) {
    // Two 8-byte words (the struct has no padding): QueryInterface compares many of these.
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  }
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// Orders by the fields in declaration order (a stable order for maps, not a string order).
constexpr bool operator<(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
  return false;
}

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
  }
};

// DEFINE_GUID(name, l, w1, w2, b1..b8) defines a constant usable in every translation unit.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

namespace qx {
// The IID of an interface type, given by QX_DECLARE_IID beside the interface.
template <class I>
struct InterfaceId;
}  // namespace qx

// Declares IID_<Interface> and ties it to the type, so QX_UUIDOF(Interface) and the smart
// pointer find it. Use at global namespace scope after the interface is declared.
#define QX_DECLARE_IID(Interface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                  \
  DEFINE_GUID(IID_##Interface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);                  \
  template <>                                                                                \
  struct qx::InterfaceId<Interface> {                                                        \
    [[maybe_unused]] static constexpr const GUID& value = IID_##Interface;                   \
  }

// Ties an IID constant declared elsewhere to an interface type.
#define QX_BIND_IID(Interface, iidConstant)                \
  template <>                                              \
  struct qx::InterfaceId<Interface> {                      \
    static constexpr const GUID& value = iidConstant;      \
  }

#define QX_UUIDOF(Interface) (::qx::InterfaceId<Interface>::value)
#define IID_PPV_ARGS(pp) \
  QX_UUIDOF(std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>), reinterpret_cast<void**>(pp)
