// Creation dispositions of the Win32 file-open call, as callers pass them through interfaces that
// open files (the heap file's Open, for one).
#pragma once

#include "qx/types.h"

inline constexpr DWORD CREATE_NEW = 1;         // fails when the file exists
inline constexpr DWORD CREATE_ALWAYS = 2;      // creates, or truncates an existing file
inline constexpr DWORD OPEN_EXISTING = 3;      // fails when the file does not exist
inline constexpr DWORD OPEN_ALWAYS = 4;        // opens, or creates a missing file
inline constexpr DWORD TRUNCATE_EXISTING = 5;  // opens and truncates; fails when missing
