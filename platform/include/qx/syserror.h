// System errors of POSIX calls as the Win32 error numbers and HRESULTs that
// callers observe.
#pragma once

#include "qx/hresult.h"
#include "qx/types.h"

namespace qx {

// The Win32 error number nearest to an errno value of a file or process call
// (ENOENT gives ERROR_FILE_NOT_FOUND, EACCES ERROR_ACCESS_DENIED, ENOSPC
// ERROR_DISK_FULL ...); an unknown value gives ERROR_GEN_FAILURE, 0 gives
// ERROR_SUCCESS.
DWORD win32FromErrno(int e);
// HRESULT_FROM_WIN32(win32FromErrno(e)); never S_OK for a non-zero e.
HRESULT hresultFromErrno(int e);

} // namespace qx
