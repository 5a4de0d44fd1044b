// The in-memory form of a loaded resource library (.qxres), shared by the module and resource
// calls.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx/types.h"

namespace qx::detail {

struct ResourceTable {
  // (language, block number = id / 16 + 1) -> the block in the Windows layout: 16 entries, each
  // a length in UTF-16 units followed by that many units.
  std::map<std::pair<LANGID, uint16_t>, std::vector<char16_t>> stringBlocks;
  // (message id, language) -> text.
  std::map<std::pair<uint32_t, LANGID>, std::u16string> messages;
  // image name (as written in the source, compared without case) -> file bytes.
  std::map<std::u16string, std::vector<uint8_t>> images;
};

// Reads and checks a .qxres file. On failure returns nullptr with err = ERROR_MOD_NOT_FOUND
// (missing), ERROR_ACCESS_DENIED or ERROR_BAD_FORMAT (damaged or not a resource library).
std::shared_ptr<const ResourceTable> loadResourceTable(const std::string& path, DWORD& err);

}  // namespace qx::detail
