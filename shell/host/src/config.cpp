/*
 * Chooses the configuration file's path from the program's folder and parameters, and reads such a
 * file whole into a string. The two functions share no state. A failed read leaves its cause in
 * SetLastError and the caller's text unchanged, since the text is assigned only after the last
 * byte has arrived.
 */
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qx/sync.h"
#include "qx/syserror.h"

namespace qx::shell {

namespace {
bool hasOptionPrefix(const std::string& param) {
  if (param.size() < 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = param[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kConfigOption[i]) return false;
  }
  return true;
}
}  // namespace

std::string ConfigPathFromArgs(const std::string& programDir, const std::vector<std::string>& params) {
  std::string path = programDir + kConfigFileName;
  for (const std::string& param : params) {
    if (!hasOptionPrefix(param)) continue;
    const std::string value = param.substr(5);
    // With programDir "/opt/qx/", the value "my.cfg" gives "/opt/qx/my.cfg", while "./my.cfg" has
    // a slash and is taken as it stands.
    if (!value.empty()) path = value.find('/') == std::string::npos ? programDir + value : value;
    break;
  }
  return path;
}

}  // namespace qx::shell

bool ReadConfigText(const std::string& path, std::string& text) {
  // One open, one size query and one read: the settings fetch of every module reads the file again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno ? qx::win32FromErrno(errno) : ERROR_FILE_NOT_FOUND);
    return false;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > qx::shell::kMaxConfigBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t got = ::read(fd, data.data() + done, data.size() - done);
    // A signal may interrupt the read before any byte arrives; it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file became shorter after its size was taken; without this exit the loop
    // would never end.
    if (got <= 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  text = std::move(data);
  return true;
}
