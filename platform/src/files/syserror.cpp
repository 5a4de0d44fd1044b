/*
 * Translates POSIX errno values into Win32 error codes through a fixed switch, then wraps the
 * result as an HRESULT for callers that report failures that way.
 */
#include "qx/syserror.h"

#include <cerrno>

namespace qx {

DWORD win32FromErrno(int e) {
  switch (e) {
  case 0:
    return ERROR_SUCCESS;
  case ENOENT:
    return ERROR_FILE_NOT_FOUND;
  case ENOTDIR:
    return ERROR_PATH_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EISDIR: // Windows refuses to open a folder as a file with "access
               // denied"
    return ERROR_ACCESS_DENIED;
  case EROFS:
    return 19; // ERROR_WRITE_PROTECT
  case EEXIST:
    return ERROR_FILE_EXISTS;
  case ENOSPC:
  case EDQUOT:
    return ERROR_DISK_FULL;
  case EFBIG:
    return 223; // ERROR_FILE_TOO_LARGE
  case ENAMETOOLONG:
    return ERROR_FILENAME_EXCED_RANGE;
  case EMFILE:
  case ENFILE:
    return ERROR_TOO_MANY_OPEN_FILES;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case EBADF:
    return ERROR_INVALID_HANDLE;
  case EINVAL:
    return ERROR_INVALID_PARAMETER;
  case EBUSY:
  case ETXTBSY:
    return ERROR_BUSY;
  case EWOULDBLOCK:
    return ERROR_SHARING_VIOLATION;
  case EXDEV:
    return 17; // ERROR_NOT_SAME_DEVICE
  case ELOOP:
    return 1921; // ERROR_CANT_RESOLVE_FILENAME
  case EIO:
    return ERROR_GEN_FAILURE;
  // An errno without a case of its own still comes out as a failure, not as ERROR_SUCCESS.
  default:
    return ERROR_GEN_FAILURE;
  }
}

HRESULT hresultFromErrno(int e) {
  DWORD w = win32FromErrno(e);
  // A nonzero errno must not reach the caller as success, whatever the switch answers.
  if (w == ERROR_SUCCESS && e != 0)
    w = ERROR_GEN_FAILURE;
  // Zero passes through as S_OK; ENOENT becomes 2, then 0x80070002.
  return HRESULT_FROM_WIN32(w);
}

} // namespace qx
