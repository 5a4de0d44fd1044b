// The process-wide values of SafeKeep, its texts, the error file and the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "qx/paths.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "safekeep.h"

namespace safekeep {

namespace {
// Keeps the interface level and last error code behind accessor functions, ends the process with a
// status derived from a code, replaces the error file, expands text templates and parses
// arguments. The parser returns its level in the result and leaves the process-wide one alone, so
// a caller has to pass it to SetInterfaceLevel. The help check runs the same parser and shows a
// box only for a lone "/?".
int g_level = 0;
HRESULT g_exitCode = 0;
}  // namespace

int InterfaceLevel() { return g_level; }
void SetInterfaceLevel(int level) { g_level = level; }
HRESULT ExitCodeValue() { return g_exitCode; }
void SetExitCodeValue(HRESULT hr) { g_exitCode = hr; }

int ExitStatus(HRESULT hr) {
  if (hr == 0) return 0;
  return hr == E_ABORT ? 2 : 1;
}

void ExitNow(HRESULT hr) {
  if (hr != 0) std::fprintf(stderr, "0x%08X\n", static_cast<unsigned>(hr));
  // _exit does not flush stdio buffers, so pending output would be lost without these calls.
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(ExitStatus(hr));
}

std::filesystem::path ErrorFilePath() { return qx::dataDir() / "SafeKeep.err"; }

bool WriteErrorFile(const std::u16string& text) {
  const std::string bytes = qx::toUtf8(text);
  const std::filesystem::path target = ErrorFilePath();
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  const std::string temp = target.string() + ".XXXXXX";
  // mkstemp overwrites the X's in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back(0);
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  size_t done = 0;
  // write may accept only part of the data, so the loop continues from the count already done; an
  // error leaves done short and the old report stays.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so that the new name does not end up on unwritten
  // contents. The fchmod then widens mkstemp's owner-only mode so other users can read the report.
  const bool written = done == bytes.size() && ::fsync(fd) == 0;
  ::fchmod(fd, 0644);
  ::close(fd);
  if (!written || std::rename(name.data(), target.c_str()) != 0) {
    ::unlink(name.data());
    return false;
  }
  return true;
}

std::u16string Text(UINT id) { return std::u16string(TResLoader().w(id).view()); }

std::u16string Caption(UINT id) { return u" " + Text(id) + u": "; }

std::u16string SystemText(HRESULT hr) {
  return std::u16string(TResLoader().SystemMessageText(static_cast<DWORD>(hr)).view());
}

// Scans once, left to right. "%05d" with 42 gives zero = true, width = 5 and the piece "42",
// padded to "00042".
std::u16string Format(const std::u16string& format, const std::vector<FormatArg>& args) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    if (format[j] == u'%') {
      out += u'%';
      i = j;
      continue;
    }
    bool zero = false;
    if (format[j] == u'0') {
      zero = true;
      ++j;
    }
    size_t width = 0;
    while (j < format.size() && format[j] >= u'0' && format[j] <= u'9') width = width * 10 + (format[j++] - u'0');
    // An unknown or cut-off specifier consumes no argument: only the '%' is copied here, and the
    // following characters come through as plain text.
    if (j >= format.size() || (format[j] != u's' && format[j] != u'd' && format[j] != u'X')) {
      out += format[i];
      continue;
    }
    // A missing argument, or one of the wrong kind, yields an empty text or 0; the wrong kind
    // still uses up its place.
    const FormatArg* arg = next < args.size() ? &args[next++] : nullptr;
    std::u16string piece;
    if (format[j] == u's') {
      piece = arg && !arg->isNumber ? arg->text : u"";
    } else {
      char buffer[32];
      const long long n = arg && arg->isNumber ? arg->number : 0;
      if (format[j] == u'd')
        std::snprintf(buffer, sizeof buffer, "%lld", n);
      else
        std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(static_cast<uint32_t>(n)));
      piece = qx::toUtf16(buffer);
    }
    // Width is a minimum, so longer pieces are never cut; texts are padded with blanks even with
    // the '0' flag.
    if (piece.size() < width) piece.insert(0, width - piece.size(), zero && format[j] != u's' ? u'0' : u' ');
    out += piece;
    i = j;
  }
  return out;
}

namespace {

std::u16string Upper(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::u16string>& args) {
  TCommandLine line;
  line.help = args.size() == 1 && args[0] == u"/?";
  if (args.size() < 2) return line;
  std::u16string gui;
  bool guiGiven = false;
  struct Prefix {
    const char16_t* text;
    std::u16string* value;
  };
  const Prefix prefixes[] = {{u"/OPERATION:", &line.operation},
                             {u"/CONTAINER:", &line.container},
                             {u"/NETPATH:", &line.server},
                             {u"/ZIPFILE:", &line.zipFile},
                             {u"/GUI:", &gui}};
  for (const std::u16string& arg : args) {
    // Prefixes match in any ASCII case, but the value is cut from the original argument to keep
    // its case. A repeated option overwrites the earlier value.
    const std::u16string upper = Upper(arg);
    for (const Prefix& p : prefixes) {
      const std::u16string_view prefix(p.text);
      if (upper.compare(0, prefix.size(), prefix) != 0) continue;
      *p.value = arg.substr(prefix.size());
      if (p.value == &gui) guiGiven = true;
      break;
    }
  }
  line.operation = Upper(line.operation);
  line.level = 3;
  // "/GUI:2" gives 2 and "/GUI:x" gives 1; an empty value, 0 or 4 to 9 leave 3. Only the first
  // character counts.
  if (guiGiven && !gui.empty()) {
    const char16_t c = gui[0];
    if (c < u'0' || c > u'9')
      line.level = 1;
    else if (c >= u'1' && c <= u'3')
      line.level = c - u'0';
  }
  line.unattended = line.operation.size() == 1 && !line.container.empty();
  return line;
}

bool ShowHelpWhenAsked(const std::vector<std::u16string>& args) {
  if (!ParseCommandLine(args).help) return false;
  MessageBoxW(nullptr, Text(14071).c_str(), Text(14030).c_str(), MB_OK | MB_ICONINFORMATION);
  return true;
}

}  // namespace safekeep
