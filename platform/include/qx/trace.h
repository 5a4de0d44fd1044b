// The trace: one formatted line per call, for the diagnostics of components that keep no log of
// their own. Lines go to the sink the process set (tests capture them so), else they are appended
// to logs/trace.log below the data folder.
//
// Formats are printf's (not checked by the compiler, whose %S is wchar_t's), with one difference: in a narrow format %s takes a narrow (UTF-8) text
// and %S a char16_t text; in a wide format (formatTraceTextV) it is the other way round. Flags,
// width, precision ('*' included) and the length modifiers hh, h, l, ll, z, j, t, L and I64 work as
// in printf; a null text prints "(null)".
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

#include "qx/types.h"

// Writes one line: the text formatted from format and the arguments.
void Trace(BYTE level, const char* format, ...);
// The same with the place it comes from in front: "[<file name>(<line>)]: " and the text; the file
// name is the part of file after its last '\\' or '/'.
void TraceLine(BYTE level, const char* file, int line, const char* format, ...);

namespace qx {

// Receives each line (without a line end) with its level.
using TraceSink = std::function<void(BYTE level, std::string_view line)>;
// Sets the process's sink (an empty one: back to the file) and answers the one set before.
// Thread-safe; the sink is called under the trace's lock, one line at a time.
TraceSink setTraceSink(TraceSink sink);

// The formatting Trace uses: a narrow format to UTF-8, a wide format to UTF-16.
std::string formatTraceV(const char* format, va_list args);
std::u16string formatTraceTextV(const char16_t* format, va_list args);

}  // namespace qx
