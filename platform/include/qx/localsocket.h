// The address of a local (AF_UNIX) socket by its path, for bind and connect.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

namespace qx {

// The path itself when it fits the address (107 bytes). A longer one (a data folder of some 30
// Cyrillic characters makes one) is reached through its folder, opened for the life of the
// address and named as /proc/self/fd/<n>/<name>: the socket is still made in, and found in, that
// folder, under its own name.
class LocalSocketAddress {
 public:
  explicit LocalSocketAddress(const std::filesystem::path& path);
  ~LocalSocketAddress();
  LocalSocketAddress(const LocalSocketAddress&) = delete;
  LocalSocketAddress& operator=(const LocalSocketAddress&) = delete;

  // False for an empty path, a folder that cannot be opened or a file name too long by itself.
  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  int folder_ = -1;
  bool valid_ = false;
};

}  // namespace qx
