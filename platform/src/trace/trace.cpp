// The trace: the printf-style formatter with char16_t texts, the process's sink and the trace file.
#include "qx/trace.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "qx/paths.h"
#include "qx/text.h"

namespace qx {
namespace {

// The precision counts UTF-16 units and is applied before the conversion: precision 2 on three
// two-byte letters keeps two letters, four bytes of UTF-8. A null text gives "(null)" uncut.
std::string utf8Of(const char16_t* s, bool hasPrecision, int precision) {
  if (!s) return "(null)";
  std::u16string_view v(s);
  if (hasPrecision && precision >= 0 && static_cast<size_t>(precision) < v.size()) v = v.substr(0, precision);
  return toUtf8(v);
}

// Appends one conversion, formatted by snprintf from spec (a complete printf conversion).
template <class T>
void appendPrintf(std::string& out, const std::string& spec, T value) {
  char small[64];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  // n excludes the terminator, so 63 characters still fit in small, while 64 take the second pass
  // with an exact buffer.
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

// Formats fmt (UTF-8); wide says which of %s and %S is the char16_t text.
std::string format(std::string_view fmt, va_list args, bool wide) {
  std::string out;
  size_t i = 0;
  while (i < fmt.size()) {
    const char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t start = i++;
    std::string flags;
    while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) flags.push_back(fmt[i++]);
    std::string width;
    if (i < fmt.size() && fmt[i] == '*') {
      // Star values come from args in the order they are written, before the value itself. A
      // negative width works as in printf: -5 gives "%-5d", which is left-aligned in 5 columns.
      width = std::to_string(va_arg(args, int));
      ++i;
    } else {
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') width.push_back(fmt[i++]);
    }
    bool hasPrecision = false;
    int precision = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      hasPrecision = true;
      ++i;
      if (i < fmt.size() && fmt[i] == '*') {
        precision = va_arg(args, int);
        ++i;
      } else {
        // A dot without digits means precision 0.
        precision = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') precision = precision * 10 + (fmt[i++] - '0');
      }
    }
    // Length: 0 int, 1 long, 2 long long, 3 size_t, 4 intmax_t, 5 ptrdiff_t, 6 long double.
    int length = 0;
    // Longer prefixes are tested before single letters, or "ll" would be taken as "l" with a stray
    // "l" as the conversion. i never exceeds fmt.size(), so substr cannot throw.
    if (fmt.substr(i, 3) == "I64") {
      length = 2;
      i += 3;
    } else if (fmt.substr(i, 2) == "ll") {
      length = 2;
      i += 2;
    } else if (fmt.substr(i, 2) == "hh") {
      // Length stays 0 because char and short arguments reach a variadic call promoted to int.
      i += 2;
    } else if (i < fmt.size()) {
      switch (fmt[i]) {
        case 'h': ++i; break;
        case 'l': length = 1; ++i; break;
        case 'z': length = 3; ++i; break;
        case 'j': length = 4; ++i; break;
        case 't': length = 5; ++i; break;
        case 'L': length = 6; ++i; break;
        default: break;
      }
    }
    if (i >= fmt.size()) {  // an unfinished conversion stands for itself
      // Copies from the percent sign to the end, so "50%" comes out as "50%".
      out.append(fmt.substr(start));
      break;
    }
    const char conv = fmt[i++];
    // The conversion is rebuilt with stars already replaced by numbers, so snprintf gets exactly
    // one argument: "%-*.3I64d" with width 8 becomes "%-8.3lld".
    std::string spec = "%" + flags + width;
    if (hasPrecision) spec += "." + std::to_string(precision < 0 ? 0 : precision);
    const std::string plain = spec;  // without precision handling for texts below
    switch (conv) {
      case '%': out.push_back('%'); break;
      case 'd':
      case 'i':
        // The type given to va_arg must match what the caller passed, or this value and the ones
        // after it are read wrongly.
        switch (length) {
          case 1: appendPrintf(out, spec + "ld", va_arg(args, long)); break;
          case 2: appendPrintf(out, spec + "lld", va_arg(args, long long)); break;
          case 3: appendPrintf(out, spec + "zd", va_arg(args, ptrdiff_t)); break;
          case 4: appendPrintf(out, spec + "jd", va_arg(args, intmax_t)); break;
          case 5: appendPrintf(out, spec + "td", va_arg(args, ptrdiff_t)); break;
          default: appendPrintf(out, spec + "d", va_arg(args, int)); break;
        }
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const std::string k(1, conv);
        switch (length) {
          case 1: appendPrintf(out, spec + "l" + k, va_arg(args, unsigned long)); break;
          case 2: appendPrintf(out, spec + "ll" + k, va_arg(args, unsigned long long)); break;
          case 3: appendPrintf(out, spec + "z" + k, va_arg(args, size_t)); break;
          case 4: appendPrintf(out, spec + "j" + k, va_arg(args, uintmax_t)); break;
          case 5: appendPrintf(out, spec + "t" + k, va_arg(args, ptrdiff_t)); break;
          default: appendPrintf(out, spec + k, va_arg(args, unsigned)); break;
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A float argument arrives promoted to double, so only the L length reads another type.
        if (length == 6) {
          appendPrintf(out, spec + "L" + conv, va_arg(args, long double));
        } else {
          appendPrintf(out, spec + conv, va_arg(args, double));
        }
        break;
      case 'c':
      case 'C': {
        const int ch = va_arg(args, int);
        // With wide false, %C is the char16_t character and %c the plain one; with wide true they
        // swap. %s and %S below follow the same rule.
        const bool wideChar = (conv == 'C') != wide;
        const std::string text = wideChar ? toUtf8(std::u16string(1, static_cast<char16_t>(ch)))
                                          : std::string(1, static_cast<char>(ch));
        // Printed as a text because one char16_t may need several UTF-8 bytes. The width therefore
        // counts bytes: "%3C" with a two-byte letter gets one space.
        appendPrintf(out, plain + "s", text.c_str());
        break;
      }
      case 's':
      case 'S': {
        const bool wideText = (conv == 'S') != wide;
        if (wideText) {
          const std::string text = utf8Of(va_arg(args, const char16_t*), hasPrecision, precision);
          // The precision is left out because utf8Of has already applied it in UTF-16 units; here
          // it would count bytes and could cut a character in half.
          appendPrintf(out, "%" + flags + width + "s", text.c_str());
        } else {
          const char* text = va_arg(args, const char*);
          // The precision in spec counts bytes here, and snprintf reads no further than that, so a
          // text with a precision needs no terminator within that length.
          appendPrintf(out, spec + "s", text ? text : "(null)");
        }
        break;
      }
      case 'p': appendPrintf(out, "%" + flags + width + "p", va_arg(args, void*)); break;
      default:  // an unknown conversion stands for itself
        // Copied as written, without reading a value for it: "%5y" stays "%5y".
        out.append(fmt.substr(start, i - start));
        break;
    }
  }
  return out;
}

// Guards g_sink and also keeps lines from several threads from mixing in the trace file.
std::mutex g_lock;
TraceSink g_sink;

// The sink runs with g_lock held, so calls to it never overlap, but it must not trace or call
// setTraceSink itself: the mutex is not recursive.
void emit(BYTE level, const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_sink) {
    g_sink(level, line);
    return;
  }
  // Without a sink, the file is opened for appending and closed again for each line, so nothing
  // stays buffered here between calls. Failure to create the directory or open the file drops the
  // line silently.
  std::error_code ec;
  const std::filesystem::path dir = dataDir() / "logs";
  std::filesystem::create_directories(dir, ec);
  if (FILE* f = std::fopen((dir / "trace.log").c_str(), "ab")) {
    std::fprintf(f, "%u %s\n", static_cast<unsigned>(level), line.c_str());
    std::fclose(f);
  }
}

}  // namespace

// Returns the previous sink so that the caller can put it back; an empty sink switches output to
// the trace file. Taking the lock waits for a running sink call, so the old sink is no longer in
// use on return.
TraceSink setTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> hold(g_lock);
  TraceSink before = std::move(g_sink);
  g_sink = std::move(sink);
  return before;
}

std::string formatTraceV(const char* fmt, va_list args) {
  va_list copy;
  // Formatting consumes the copy, so the caller's args stay usable and remain the caller's to end.
  // A null fmt gives an empty text.
  va_copy(copy, args);
  std::string out = format(fmt ? std::string_view(fmt) : std::string_view(), copy, false);
  va_end(copy);
  return out;
}

std::u16string formatTraceTextV(const char16_t* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The format can be parsed as UTF-8 because bytes of multi-byte characters never equal '%' or
  // another ASCII character. Passing true makes %s take char16_t text.
  std::u16string out = toUtf16(format(fmt ? toUtf8(fmt) : std::string(), copy, true));
  va_end(copy);
  return out;
}

}  // namespace qx

void Trace(BYTE level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The line is formatted before emit takes the lock, so threads wait for each other only while
  // writing.
  std::string line = qx::formatTraceV(format, args);
  va_end(args);
  qx::emit(level, line);
}

void TraceLine(BYTE level, const char* file, int line, const char* format, ...) {
  std::string_view name = file ? std::string_view(file) : std::string_view();
  if (const size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string text = "[" + std::string(name) + "(" + std::to_string(line) + ")]: ";
  va_list args;
  va_start(args, format);
  text += qx::formatTraceV(format, args);
  va_end(args);
  qx::emit(level, text);
}
