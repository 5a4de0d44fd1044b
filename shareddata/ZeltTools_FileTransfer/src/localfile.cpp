/*
 * Wraps one descriptor that is either a plain read or a replacement being written, told apart by
 * whether temp_ is empty. Both opening calls first discard whatever was open. Writes to a
 * replacement land in a temporary file, which commit renames over the target and discard unlinks.
 * Once fd_ is negative both closing calls do nothing, so the destructor has no effect after a
 * commit.
 */
#include "localfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "qx/syserror.h"

namespace zft {

namespace {

HRESULT lastError() { return qx::hresultFromErrno(errno); }

// A name no other transfer uses: 16 random hex digits.
std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  uint64_t v = gen();
  static const char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4)
    s[static_cast<size_t>(i)] = kHex[v & 15];
  return s;
}

} // namespace

LocalFile::~LocalFile() { discard(); }

HRESULT LocalFile::openRead(const std::string &path, bool noFollow) {
  discard();
  int flags = O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0)
    return noFollow && errno == ELOOP ? E_ACCESSDENIED : lastError();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // st starts zeroed, so a failed fstat is not taken for a directory; the error is read before
    // close, which may change errno.
    HRESULT hr =
        S_ISDIR(st.st_mode) ? qx::hresultFromErrno(EISDIR) : lastError();
    ::close(fd);
    return hr;
  }
  fd_ = fd;
  return S_OK;
}

HRESULT LocalFile::createReplacement(const std::string &target) {
  discard();
  std::string real = target;
  struct stat lst {};
  if (::lstat(target.c_str(), &lst) == 0) {
    if (S_ISDIR(lst.st_mode))
      return qx::hresultFromErrno(EISDIR);
    if (S_ISLNK(lst.st_mode)) {
      // Writing through a link replaces the file it names, as opening it for
      // writing would.
      if (char *r = ::realpath(target.c_str(), nullptr)) {
        real = r;
        std::free(r);
      }
    }
  }
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // "/a/b.bin" splits into "/a/" and "b.bin"; without a slash, dir stays empty and the current
  // directory is used.
  size_t slash = real.rfind('/');
  std::string dir =
      slash == std::string::npos ? std::string() : real.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  if (name.empty())
    return qx::hresultFromErrno(EISDIR);
  // The temporary file keeps the target's permissions when it replaces one.
  mode_t mode = 0666;
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    mode = st.st_mode & 07777;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = dir + "." + name + "." + randomSuffix() + ".part";
    // The dots, suffix and ".part" add 23 bytes, so with a NAME_MAX of 255 a name over 232 bytes
    // takes the short form.
    if (temp.size() - dir.size() > NAME_MAX)
      temp = dir + ".qxft." + randomSuffix() + ".part";
    // O_EXCL makes an existing name fail with EEXIST instead of being opened, and the loop then
    // draws another suffix.
    int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return lastError();
    }
    if (mode != 0666)
      (void)::fchmod(fd, mode);
    fd_ = fd;
    temp_ = std::move(temp);
    target_ = std::move(real);
    return S_OK;
  }
  return qx::hresultFromErrno(EEXIST);
}

HRESULT LocalFile::size(uint64_t *pSize) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return lastError();
  *pSize = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

HRESULT LocalFile::read(void *buf, size_t cb, size_t *pRead) {
  auto *p = static_cast<char *>(buf);
  size_t got = 0;
  // One read may return less than asked before the end; looping lets callers take a short count as
  // end of file.
  while (got < cb) {
    ssize_t r = ::read(fd_, p + got, cb - got);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      *pRead = got;
      return lastError();
    }
    if (r == 0)
      break;
    got += static_cast<size_t>(r);
  }
  *pRead = got;
  return S_OK;
}

HRESULT LocalFile::write(const void *data, size_t cb) {
  auto *p = static_cast<const char *>(data);
  while (cb) {
    ssize_t w = ::write(fd_, p, cb);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return lastError();
    }
    if (w == 0)
      return E_FAIL;
    p += w;
    cb -= static_cast<size_t>(w);
  }
  return S_OK;
}

HRESULT LocalFile::commit() {
  if (fd_ < 0)
    return S_OK;
  // Cleared before close, so the object counts as closed whatever close returns and the descriptor
  // is not closed twice.
  int fd = fd_;
  fd_ = -1;
  HRESULT hr = ::close(fd) == 0 ? S_OK : lastError();
  if (temp_.empty())
    return hr;
  // Rename waits for a successful close, which can still report a failed write; until then the
  // target keeps its old content.
  if (SUCCEEDED(hr) && ::rename(temp_.c_str(), target_.c_str()) != 0)
    hr = lastError();
  if (FAILED(hr))
    ::unlink(temp_.c_str());
  temp_.clear();
  target_.clear();
  return hr;
}

HRESULT LocalFile::discard() {
  if (fd_ < 0)
    return S_OK;
  int fd = fd_;
  fd_ = -1;
  HRESULT hr = ::close(fd) == 0 ? S_OK : lastError();
  if (!temp_.empty()) {
    if (::unlink(temp_.c_str()) != 0 && SUCCEEDED(hr))
      hr = lastError();
    temp_.clear();
    target_.clear();
  }
  return hr;
}

} // namespace zft
