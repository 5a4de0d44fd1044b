#include "resource/table.h"

#include "qx/hresult.h"

namespace qx::detail {
std::shared_ptr<const ResourceTable> loadResourceTable(const std::string&, DWORD& err) {
  err = ERROR_BAD_FORMAT;
  return nullptr;
}
}  // namespace qx::detail
