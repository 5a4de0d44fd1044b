// The inspection export's temporary folder and files and their transfer to the caller.
#include "inspexport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "qx/text.h"
#include "qxbasecf/xcheck.h"
#include "qxcontsup/qxcontsup.h"

namespace qxcollectors {

namespace {

// Makes a private temporary folder for one export, names inspection files inside it and sends a
// finished file to the caller block by block. A TmpDirHolder comes first: InspTmpFile copies its
// path and creates nothing on disk. Transfer takes the size once, when it opens the file, so
// whatever writes the file must be done before the call. Failures leave as XCHECK::TXCheck with
// category 960, while both destructors clean up without reporting errors.
constexpr DWORD kCatExportFiles = 960;
constexpr DWORD kExpNoTempPath = 3450, kExpTempPathTooLong = 3451, kExpSystemCall = 3452, kExpNoTempFile = 3462,
                kExpPutBlock = 3464;
constexpr size_t kExpMaxPath = 260;

void notifyFile(IEventHandler* sink, LONG percent) {
  if (sink) sink->EvDataChanged(nullptr, static_cast<DWORD>(percent), nullptr);
}

// Closes the descriptor when it goes.
struct FileFd {
  int fd;
  ~FileFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool IsExportBaseName(std::u16string_view name) {
  if (name.empty() || name.size() > kExportBaseNameMax || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0) return false;
  return true;
}

std::string TempRoot() {
  const char* env = std::getenv("TMPDIR");
  std::string tmp = env && *env ? env : "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return tmp;
}

TmpDirHolder::TmpDirHolder() {
  const std::string tmp = TempRoot();
  if (tmp.empty()) XCHECK::_THROW_TXCheck(E_FAIL, kExpNoTempPath, kCatExportFiles, 0);
  // The folder, a separator, a base name and its extension must fit the path limit.
  if (tmp.size() + 13 + 1 + kExportBaseNameMax + 4 > kExpMaxPath)
    XCHECK::_THROW_TXCheck(static_cast<HRESULT>(0x8007006Fu), kExpTempPathTooLong, kCatExportFiles, 0);
  // The part after the root is the 13 characters counted in the length check above. With "/tmp"
  // that check adds up to 4 + 13 + 1 + 63 + 4 = 85. mkdtemp replaces the X's in place, so folder
  // holds the real name afterwards.
  std::string folder = tmp + "/qxexp-XXXXXX";
  if (!::mkdtemp(folder.data())) XCHECK::_THROW_TXCheck(ErrnoResult(errno), kExpSystemCall, kCatExportFiles, 0);
  path_ = folder + "/";
}

TmpDirHolder::~TmpDirHolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ec);  // links are removed, not followed
}

InspTmpFile::InspTmpFile(std::u16string_view extension, std::u16string_view baseName, const TmpDirHolder& folder)
    : path_(folder.Path() + qx::toUtf8(std::u16string(baseName)) + "." + qx::toUtf8(std::u16string(extension))) {}

InspTmpFile::~InspTmpFile() { ::unlink(path_.c_str()); }

std::string InspTmpFile::PathWithoutExtension() const {
  // Searches back from the end and stops at a separator, so a dot in a folder name is not taken
  // for the extension's: "/tmp/a.b/run.dat" gives "/tmp/a.b/run".
  for (size_t i = path_.size(); i-- > 0;) {
    if (path_[i] == '/' || path_[i] == '\\') break;
    if (path_[i] == '.') return path_.substr(0, i);
  }
  return path_;
}

void InspTmpFile::Transfer(IFileTransferSync* destination, IEventHandler* sink) const {
  if (!destination) XCHECK::_THROW_TXCheck(E_POINTER, kExpPutBlock, kCatExportFiles, 0);
  // With O_NOFOLLOW the open fails if the last path component is a symbolic link, so only a file
  // lying in the folder itself is sent.
  FileFd file{::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) {
    const std::u16string text = qx::toUtf16(path_);
    XCHECK::_THROW_TXCheck(ErrnoResult(errno), kExpNoTempFile, kCatExportFiles, text.c_str());
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    XCHECK::_THROW_TXCheck(ErrnoResult(errno), kExpSystemCall, kCatExportFiles, 0);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  notifyFile(sink, 0);
  std::vector<BYTE> block(kExportBlock);
  uint64_t total = 0;
  bool ended = false;
  for (;;) {
    const ssize_t n = ::read(file.fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      XCHECK::_THROW_TXCheck(ErrnoResult(errno), kExpSystemCall, kCatExportFiles, 0);
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // -1 marks the block that reaches the size. A file of 20000 bytes gives 40 (8192 sent), 81
    // (16384 sent) and then -1. A size of 0 never gets to the division, because total >= size
    // already holds.
    const LONG percent = total >= size ? -1 : static_cast<LONG>(total * 100 / size);
    XCHECK::CHECK(destination->WriteChunk(static_cast<ULONG>(n), block.data(), percent), kExpPutBlock, kCatExportFiles,
                  0);
    notifyFile(sink, percent);
    if (percent == -1) {
      ended = true;
      break;
    }
  }
  // An empty file, or one that ended short of its size, still ends with the last-block mark.
  if (!ended) {
    XCHECK::CHECK(destination->WriteChunk(0, nullptr, -1), kExpPutBlock, kCatExportFiles, 0);
    notifyFile(sink, -1);
  }
  notifyFile(sink, 100);
}

}  // namespace qxcollectors
