#include "storage/file.h"

#include "qx/paths.h"
#include "qx/textfit.h"
#include "qx/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>

namespace qx::storage {
namespace {

// Closes a descriptor on every path out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) s += kDigits[rng() % 36];
  return s;
}

HRESULT writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return storageErrorFromErrno(errno, STG_E_WRITEFAULT);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return S_OK;
}

HRESULT openForRead(const std::string& path, Fd& fd, uint64_t& size) {
  fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd.fd < 0) return storageErrorFromErrno(errno, STG_E_READFAULT);
  struct stat st{};
  if (::fstat(fd.fd, &st) != 0) return STG_E_READFAULT;
  if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
  size = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

HRESULT preadSome(int fd, uint64_t offset, uint8_t* buf, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return STG_E_READFAULT;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return S_OK;
}

}  // namespace

HRESULT storageErrorFromErrno(int err, HRESULT fallback) {
  switch (err) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENAMETOOLONG: return STG_E_INVALIDNAME;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    default: return fallback;
  }
}

HRESULT loadFileImage(const std::string& path, std::shared_ptr<Node>& root) {
  Fd fd(-1);
  uint64_t size = 0;
  HRESULT hr = openForRead(path, fd, size);
  if (FAILED(hr)) {
    // A missing folder on the way is a missing path, not a missing file.
    if (hr == STG_E_FILENOTFOUND) {
      std::error_code ec;
      auto parent = std::filesystem::path(path).parent_path();
      if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return STG_E_PATHNOTFOUND;
    }
    return hr;
  }
  int raw = fd.fd;
  return loadImage([raw](uint64_t offset, uint8_t* buf, size_t n, size_t& got) { return preadSome(raw, offset, buf, n, got); },
                   size, root);
}

HRESULT fileHasStorageHeader(const std::string& path) {
  Fd fd(-1);
  uint64_t size = 0;
  HRESULT hr = openForRead(path, fd, size);
  if (FAILED(hr)) return hr;
  uint8_t header[kHeaderSize];
  size_t got = 0;
  if (FAILED(preadSome(fd.fd, 0, header, kHeaderSize, got))) return STG_E_READFAULT;
  uint64_t bodySize;
  return SUCCEEDED(checkHeader(header, got, bodySize)) ? S_OK : S_FALSE;
}

HRESULT fileWritable(const std::string& path) {
  const std::filesystem::path file = followLinks(path);
  if (::access(file.c_str(), F_OK) != 0) return S_OK;
  // A save replaces the file by a new one made in its folder: the folder must take it as well.
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (::access(file.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK | X_OK) != 0)
    return storageErrorFromErrno(errno, STG_E_ACCESSDENIED);
  return S_OK;
}

HRESULT replaceFile(const std::string& path, std::span<const uint8_t> bytes, bool noSync, bool exclusive) {
  // A symbolic link stays: the file it names is replaced, as a write into the link would. A
  // file that may not be written is not replaced either.
  std::filesystem::path target = exclusive ? std::filesystem::path(path) : followLinks(path);
  if (!exclusive) {
    if (HRESULT hr = fileWritable(target.string()); FAILED(hr)) return hr;
  }
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary name holds the file's name, cut (at a character's start) so that it stays
  // within the 255 bytes a name may have: a long name must not make it too long to be created.
  std::string base = target.filename().string();
  constexpr size_t kMaxBase = 255 - (1 + 1 + 12 + 4);  // "." base "." suffix ".tmp"
  base.resize(qx::utf8FittingLength(base, kMaxBase));
  std::string temp;
  Fd fd(-1);
  for (int attempt = 0; attempt < 16 && fd.fd < 0; ++attempt) {
    temp = (dir / ("." + base + "." + randomSuffix() + ".tmp")).string();
    // 0666 less the umask, like any newly created file; an existing target's mode is kept below.
    fd.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd.fd < 0 && errno != EEXIST) return storageErrorFromErrno(errno, STG_E_WRITEFAULT);
  }
  if (fd.fd < 0) return STG_E_WRITEFAULT;
  auto fail = [&](HRESULT hr) {
    ::unlink(temp.c_str());
    return hr;
  };
  struct stat st{};
  if (!exclusive && ::stat(target.c_str(), &st) == 0) ::fchmod(fd.fd, st.st_mode & 07777);
  HRESULT hr = writeAll(fd.fd, bytes.data(), bytes.size());
  if (FAILED(hr)) return fail(hr);
  if (!noSync && ::fsync(fd.fd) != 0) return fail(storageErrorFromErrno(errno, STG_E_WRITEFAULT));
  int closing = std::exchange(fd.fd, -1);
  if (::close(closing) != 0) return fail(storageErrorFromErrno(errno, STG_E_WRITEFAULT));
  if (exclusive) {
    // link() refuses an existing target atomically; the temporary name is then dropped.
    if (::link(temp.c_str(), target.c_str()) != 0) {
      int err = errno;
      return fail(err == EEXIST ? STG_E_FILEALREADYEXISTS : storageErrorFromErrno(err, STG_E_WRITEFAULT));
    }
    ::unlink(temp.c_str());
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(storageErrorFromErrno(errno, STG_E_WRITEFAULT));
  }
  if (!noSync) {
    // The rename itself is durable only once the folder is synced.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.fd >= 0) ::fsync(dirFd.fd);
  }
  return S_OK;
}

std::string tempStorageName() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return (dir / ("qxstg-" + randomSuffix() + ".stg")).string();
}

}  // namespace qx::storage

namespace qx {

HRESULT replaceFileWhole(const std::string& path, std::span<const uint8_t> bytes) {
  return storage::replaceFile(path, bytes, false, false);
}

}  // namespace qx
