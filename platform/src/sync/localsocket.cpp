// Local socket addresses for paths of any length (see qx/localsocket.h).
#include "qx/localsocket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace qx {

LocalSocketAddress::LocalSocketAddress(const std::filesystem::path& path) {
  addr_.sun_family = AF_UNIX;
  const std::string& whole = path.native();
  if (whole.empty()) return;
  std::string name = whole;
  // sun_path holds 108 bytes on Linux, so 107 characters and the NUL fit; from 108 on, the name
  // goes through the folder's descriptor, as in /proc/self/fd/7/app.sock.
  if (whole.size() >= sizeof addr_.sun_path) {
    const std::filesystem::path folder = path.parent_path();
    const std::string file = path.filename().native();
    if (folder.empty() || file.empty()) return;
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    name = "/proc/self/fd/" + std::to_string(folder_) + "/" + file;
    if (name.size() >= sizeof addr_.sun_path) return;
  }
  std::memcpy(addr_.sun_path, name.c_str(), name.size() + 1);
  valid_ = true;
}

LocalSocketAddress::~LocalSocketAddress() {
  // The short name resolves through this descriptor, so it has to stay open as long as the address
  // is used.
  if (folder_ >= 0) ::close(folder_);
}

}  // namespace qx
