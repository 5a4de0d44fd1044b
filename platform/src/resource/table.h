// The in-memory form of a loaded resource library (.qxres), shared by the module and resource
// calls.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "qx/types.h"

namespace qx::detail {

using ResourceBytes = std::vector<uint8_t>;

struct ResourceTable {
  // (language, block number = id / 16 + 1) -> the block in the Windows layout: 16 entries, each
  // a little-endian 16-bit length followed by that many UTF-16LE units.
  std::map<std::pair<LANGID, uint16_t>, ResourceBytes> stringBlocks;
  // (message id, language) -> text.
  std::map<std::pair<uint32_t, LANGID>, std::u16string> messages;
  // upper-cased image name -> file bytes.
  std::map<std::u16string, ResourceBytes> images;
  // Every block and image above: what an HRSRC may point to.
  std::unordered_set<const ResourceBytes*> entries;
};

// Reads and checks a .qxres file. On failure returns nullptr with err = ERROR_MOD_NOT_FOUND
// (missing), ERROR_ACCESS_DENIED or ERROR_BAD_FORMAT (damaged or not a resource library).
std::shared_ptr<const ResourceTable> loadResourceTable(const std::string& path, DWORD& err);

}  // namespace qx::detail
