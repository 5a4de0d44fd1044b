// The local file of a transfer end: read from its start, or written as a
// replacement that takes the place of the target only when it is complete.
#pragma once

#include <cstdint>
#include <string>

#include "qx/hresult.h"
#include "qx/types.h"

namespace zft {

class LocalFile {
public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(const LocalFile &) = delete;
  LocalFile &operator=(const LocalFile &) = delete;

  bool isOpen() const { return fd_ >= 0; }

  // Opens an existing file for reading. noFollow refuses a symbolic link as the
  // last component (E_ACCESSDENIED). System errors as HRESULTs.
  HRESULT openRead(const std::string &path, bool noFollow = false);
  // Creates a fresh temporary file beside the target; the target itself is not
  // touched until commit(). A target that is a symbolic link is replaced where
  // the link points.
  HRESULT createReplacement(const std::string &target);

  // The current size of the open file.
  HRESULT size(uint64_t *pSize) const;
  // Reads until cb bytes or the end of the file; *pRead gets the count.
  HRESULT read(void *buf, size_t cb, size_t *pRead);
  // Writes all bytes.
  HRESULT write(const void *data, size_t cb);

  // Closes a file opened for reading; for a replacement, closes it and renames
  // it over the target (on failure the temporary file is removed and the target
  // stays as it was).
  HRESULT commit();
  // Closes the file; a replacement's temporary file is removed.
  HRESULT discard();

  // The temporary file of a replacement (empty otherwise), for tests.
  const std::string &temporaryPath() const { return temp_; }

private:
  int fd_ = -1;
  std::string temp_;   // temporary file of a replacement
  std::string target_; // what it replaces
};

} // namespace zft
