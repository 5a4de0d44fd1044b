#include "config.h"

#include <cerrno>
#include <fstream>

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
    if (!value.empty()) path = value.find('/') == std::string::npos ? programDir + value : value;
    break;
  }
  return path;
}

}  // namespace qx::shell

bool ReadConfigText(const std::string& path, std::string& text) {
  errno = 0;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    SetLastError(errno ? qx::win32FromErrno(errno) : ERROR_FILE_NOT_FOUND);
    return false;
  }
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size < 0 || static_cast<unsigned long long>(size) > qx::shell::kMaxConfigBytes) {
    SetLastError(size < 0 ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  f.seekg(0, std::ios::beg);
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0 && !f.read(data.data(), size)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  text = std::move(data);
  return true;
}
