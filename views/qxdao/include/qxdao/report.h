// Reporting a failure of a data access object to its caller with the position in the source
// where it was noticed: one record {hr, text, line, thread id, file, function} is appended to
// the calling thread's error information, so a chain of callers hands the whole story on.
#pragma once

#include "qx/types.h"

namespace qx::dao {

class MessageModules;

struct SourcePosition {
  DWORD line = 0;
  const char* file = nullptr;      // an absent text is recorded as ""
  const char* function = nullptr;
};

// Returns hr unchanged. A success code has no effect. A failure: its text (ErrorText in the
// locale); the thread's current error information is taken and extended by one record; without
// one a new error object (CBrem2Error_Impl) is made with the record; when even that cannot be
// created, a plain error information object carrying the text is set instead. An object that does
// not keep records is put back unchanged.
HRESULT ReportFailure(const SourcePosition& where, HRESULT hr, MessageModules& modules, LCID locale);

}  // namespace qx::dao
