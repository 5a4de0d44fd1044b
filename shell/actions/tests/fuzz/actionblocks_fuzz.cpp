// Reads a damaged binary cache: the input's bytes are the buffer's units; the first byte says
// whether the action block or the structure block is read first. Every read must stay inside
// the buffer and the nesting bounded, whatever counts and lengths it holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "actionlist.h"
#include "actionseeds.h"

namespace {

// The action block and the structure block in either order, behind the byte that says which.
std::vector<qx::fuzz::Seed> seeds() {
  TBinaryBuffer actionsFirst, structureFirst;
  qx::fuzz::writeSeedActions(actionsFirst);
  qx::fuzz::writeSeedStructure(actionsFirst);
  qx::fuzz::writeSeedStructure(structureFirst);
  qx::fuzz::writeSeedActions(structureFirst);
  return {{"actions-first.bin", qx::fuzz::prefixed(0, qx::fuzz::unitsOf(actionsFirst))},
          {"structure-first.bin", qx::fuzz::prefixed(1, qx::fuzz::unitsOf(structureFirst))}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool structureFirst = data[0] & 1;
  std::vector<char16_t> units((size - 1) / 2);
  if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * 2);
  TBinaryBuffer buffer;
  if (!units.empty() && buffer.AppendUnits(units.data(), static_cast<uint32_t>(units.size())) != 0) return 0;
  TListsConfig list;
  if (structureFirst) {
    list.DecoderStructure({}, buffer, true, false, nullptr, nullptr, list.MenuList.get());
    list.ReadConfigFromBuffer(buffer);
  } else {
    list.ReadConfigFromBuffer(buffer);
    list.DecoderStructure({}, buffer, true, false, nullptr, nullptr, list.MenuList.get());
  }
  // Every record takes at least one unit of the buffer.
  if (list.Count > buffer.GetSize() / 2 + 1) __builtin_trap();
  return 0;
}
