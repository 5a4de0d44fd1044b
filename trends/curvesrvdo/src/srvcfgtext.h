// The text of the trend service configuration document "hubx2_tndsvc.xml" and the settings it
// gives, read without trusting it: the whole text must be well-formed XML of at most
// kMaxSrvCfgText characters with no document type declaration (so no entity is declared or
// expanded and nothing is loaded from outside).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qx/types.h"

namespace curvesrv {

inline constexpr size_t kMaxSrvCfgText = size_t{1} << 20;

// The attributes of the first element "hubx2_tndsvc" in document order; a missing attribute is
// an empty text.
struct SrvCfgAttributes {
  std::u16string depth;
  std::u16string processPriorityClass;
  std::u16string wrThreadPriorityLevel;
  std::u16string rdThreadPriorityLevel;
};

// S_OK with the attributes; E_FAIL when the text is too long, is not well-formed, declares a
// document type or has no element "hubx2_tndsvc".
HRESULT readSrvCfgText(std::u16string_view text, SrvCfgAttributes* out);

// "%d-%d-%dT%d:%d:%d" as the C library reads it: six numbers, else E_INVALIDARG; the depth is
// ((hour * 60 + minute) * 60 + second) * 1000 milliseconds, the date read and not used. A number
// beyond 32 bits, or a depth beyond them, is E_INVALIDARG.
HRESULT parseSrvCfgDepth(std::u16string_view text, LONG* depth);

// The priority names (compared without regard to case) and their values; others 32 and 0.
LONG processPriorityClassOf(std::u16string_view name);
LONG threadPriorityLevelOf(std::u16string_view name);

}  // namespace curvesrv
