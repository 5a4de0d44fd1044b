// The blocks of the action module's binary buffer, unit by unit as the set-up writes them from
// its texts: the action records, and a structure (its entries with their counts of children,
// depth first). Seeds of the fuzz programs that read them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "qx/fuzzseeds.h"
#include "qxfwui/basemodule.h"

namespace qx::fuzz {

struct SeedAction {
  std::u16string_view name;
  uint32_t caption;
  std::u16string_view buttonGlyph, shortCut, itemGlyph;
  bool active;
};

// The record layout: name; Visible, Enabled, Active, caption; button glyph; six button flags,
// button index, group, item caption; short cut; four menu flags; item glyph.
inline void writeActions(TBinaryBuffer& b, std::initializer_list<SeedAction> actions) {
  b.WriteUInt32(static_cast<uint32_t>(actions.size()));
  for (const SeedAction& a : actions) {
    b.WriteString(a.name);
    for (uint32_t v : {1u, 1u, a.active ? 1u : 0u, a.caption}) b.WriteUInt32(v);
    b.WriteString(a.buttonGlyph);
    for (uint32_t v : {1u, 1u, 0u, 0u, 1u, 0u, 2u, 1u, a.caption + 5}) b.WriteUInt32(v);
    b.WriteString(a.shortCut);
    for (uint32_t v : {1u, 1u, 0u, 0u}) b.WriteUInt32(v);
    b.WriteString(a.itemGlyph);
  }
}

struct SeedEntry {
  std::u16string_view name;
  uint32_t children;
};

inline void writeStructure(TBinaryBuffer& b, uint32_t top, std::initializer_list<SeedEntry> entries) {
  b.WriteUInt32(top);
  for (const SeedEntry& e : entries) {
    b.WriteString(e.name);
    b.WriteUInt32(e.children);
  }
}

// A menu of two actions, the first with two entries below it.
inline void writeSeedActions(TBinaryBuffer& b) {
  writeActions(b, {{u"OPEN", 7, u"Lib.dll,OPEN,OPEN_D,", u"Ctrl+O", u"Lib.dll,OPEN_M", true},
                   {u"EXIT", 20, u"", u"Ctrl+Q", u"", false}});
}
inline void writeSeedStructure(TBinaryBuffer& b) {
  writeStructure(b, 2, {{u"OPEN", 2}, {u"E1", 0}, {u"E2", 0}, {u"EXIT", 0}});
}

// The buffer's units as the fuzz programs take them (little-endian pairs of bytes).
inline Bytes unitsOf(const TBinaryBuffer& b) {
  return utf16le(std::u16string_view(b.Data(), b.GetSize()));
}

}  // namespace qx::fuzz
