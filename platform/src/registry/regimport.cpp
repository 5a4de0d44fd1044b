// Import of registry-editor text files. The whole text is parsed and checked first; only a
// text without faults is applied, in one write transaction, so a failure writes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "qx/bytes.h"
#include "qx/registry.h"
#include "qx/text.h"
#include "registry/regstore.h"

namespace {

using qx::reg::Call;

struct RootName {
  std::u16string_view longName, shortName;
  int64_t id;
};
constexpr RootName kRoots[] = {
    {u"HKEY_CLASSES_ROOT", u"HKCR", qx::reg::kRootClasses},
    {u"HKEY_CURRENT_USER", u"HKCU", qx::reg::kRootCurrentUser},
    {u"HKEY_LOCAL_MACHINE", u"HKLM", qx::reg::kRootLocalMachine},
    {u"HKEY_USERS", u"HKU", qx::reg::kRootUsers},
};

// A key named by its root and its path below the root, components joined by one backslash.
struct KeyName {
  // Zero means no root was recognised; parseKeyName relies on no real root having this id.
  int64_t root = 0;
  std::u16string path;
};

// One step of the import, in file order. Value steps carry no key: they apply to the key opened by
// the nearest OpenKey before them, so the order of the list matters.
struct Op {
  enum Kind { DeleteTree, OpenKey, SetValue, DeleteValue } kind;
  // The line where the entry starts, counted from 1, kept so that a failure while applying can
  // still be reported against the text.
  int line;
  KeyName key;  // DeleteTree, OpenKey
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Failure {
  LSTATUS code;
  int line;
};

bool isRegBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Returns a view into the same text, so the text must outlive the result.
std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && isRegBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isRegBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && qx::equalNoCase(s.substr(0, prefix.size()), prefix);
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses 1..maxDigits hex digits making up all of s.
std::optional<uint32_t> parseHex(std::u16string_view s, size_t maxDigits) {
  // Callers pass at most 8 digits, which is what keeps the 32-bit sum from overflowing.
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  uint32_t v = 0;
  for (char16_t c : s) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    // "1f" goes 1, then 1 * 16 + 15 = 31.
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// "HKEY_LOCAL_MACHINE\SOFTWARE\x" or "HKLM\SOFTWARE\x".
bool parseKeyName(std::u16string_view full, KeyName& out) {
  size_t slash = full.find(u'\\');
  // With no backslash, slash is npos and the whole text is taken as the root.
  std::u16string_view root = full.substr(0, slash);
  out.root = 0;
  for (const auto& r : kRoots)
    if (qx::equalNoCase(root, r.longName) || qx::equalNoCase(root, r.shortName)) out.root = r.id;
  if (!out.root) return false;
  std::vector<std::u16string_view> parts;
  if (slash != std::u16string_view::npos && qx::reg::splitPath(full.substr(slash + 1), parts) != ERROR_SUCCESS)
    return false;
  out.path.clear();
  for (auto p : parts) {
    if (!out.path.empty()) out.path += u'\\';
    out.path += p;
  }
  return true;
}

// Whether the key lies at or below one of the prefixes (any key when there are none). A key to
// be deleted must lie strictly below one: a prefix is the product's own key, which an import
// fills but never removes.
bool allowed(const KeyName& key, const std::vector<KeyName>& prefixes, bool deleting) {
  if (prefixes.empty()) return true;
  const std::u16string upper = qx::toUpper(key.path);
  for (const auto& p : prefixes) {
    if (p.root != key.root) continue;
    const std::u16string pu = qx::toUpper(p.path);
    // The character after the prefix must be a backslash: with prefix "Software\App",
    // "Software\App\x" lies below it but "Software\Apps" does not. An empty prefix path covers all
    // keys below its root.
    const bool below = upper.size() > pu.size() && (pu.empty() || (upper.compare(0, pu.size(), pu) == 0 &&
                                                                   upper[pu.size()] == u'\\'));
    if (below || (!deleting && upper == pu)) return true;
  }
  return false;
}

// A quoted string starting at s[pos] == '"', with the escapes \\ and \"; a backslash before
// any other character stands for itself. On success pos is just past the closing quote.
bool parseQuoted(std::u16string_view s, size_t& pos, std::u16string& out) {
  out.clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'"') {
      pos = i + 1;
      return true;
    }
    // So "a\"b" yields a"b, while "C:\x" keeps its backslash. If the closing quote is missing, the
    // result is false and pos has not moved.
    if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
      out += s[++i];
      continue;
    }
    out += c;
  }
  return false;
}

// Adds no terminator; callers that need one add it themselves.
void appendUtf16Le(std::vector<BYTE>& out, std::u16string_view s) { qx::ByteWriter(out).utf16(s); }

// The right-hand side of a value line: "text", dword:, hex:, hex(N): or '-'.
bool parseData(std::u16string_view rhs, bool version4, Op& op) {
  if (rhs == u"-") {
    op.kind = Op::DeleteValue;
    return true;
  }
  op.kind = Op::SetValue;
  if (!rhs.empty() && rhs.front() == u'"') {
    size_t pos = 0;
    std::u16string text;
    // Only blanks may follow the closing quote, so a comment after the text makes the line
    // invalid.
    if (!parseQuoted(rhs, pos, text) || !trim(rhs.substr(pos)).empty()) return false;
    op.type = REG_SZ;
    appendUtf16Le(op.data, text);
    // The text has no terminator of its own, so one is stored: "A" becomes 41 00 00 00.
    op.data.push_back(0);
    op.data.push_back(0);
    return true;
  }
  if (startsWithNoCase(rhs, u"dword:")) {
    auto v = parseHex(trim(rhs.substr(6)), 8);
    if (!v) return false;
    op.type = REG_DWORD;
    // Lowest byte first: dword:00000102 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i) op.data.push_back(static_cast<BYTE>(*v >> (8 * i)));
    return true;
  }
  std::u16string_view bytes;
  if (startsWithNoCase(rhs, u"hex:")) {
    op.type = REG_BINARY;
    bytes = rhs.substr(4);
  } else if (startsWithNoCase(rhs, u"hex(")) {
    size_t close = rhs.find(u')');
    if (close == std::u16string_view::npos || close + 1 >= rhs.size() || rhs[close + 1] != u':') return false;
    // The number in brackets is hexadecimal and taken as the type unchecked against known ones:
    // hex(2): gives type 2, REG_EXPAND_SZ, and hex(10): gives 16.
    auto type = parseHex(rhs.substr(4, close - 4), 8);
    if (!type) return false;
    op.type = *type;
    bytes = rhs.substr(close + 2);
  } else {
    return false;
  }
  bytes = trim(bytes);
  size_t start = 0;
  // Nothing after the colon skips the loop and leaves an empty value, which is valid.
  while (start < bytes.size()) {
    size_t comma = bytes.find(u',', start);
    // At the last item comma is npos, which as a length takes all that is left.
    std::u16string_view tok = trim(bytes.substr(start, comma == std::u16string_view::npos ? comma : comma - start));
    auto b = parseHex(tok, 2);
    // A trailing comma (left by a continued line) is allowed, an empty item elsewhere is not.
    if (!b) {
      if (!(tok.empty() && comma == std::u16string_view::npos)) return false;
      break;
    }
    op.data.push_back(static_cast<BYTE>(*b));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  // Version 4 files hold the string kinds as single-byte text: stored as UTF-16 like the rest.
  if (version4 && (op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ)) {
    // Runs after all bytes are gathered because a character may span several of them. The bytes
    // 41,00 become 41 00 00 00, terminator included.
    std::string narrow(op.data.begin(), op.data.end());
    op.data.clear();
    appendUtf16Le(op.data, qx::toUtf16(narrow));
  }
  return true;
}

// Fills ops but changes nothing in the store. It stops at the first fault and returns its line;
// ops may then be partly filled and must not be applied.
std::optional<Failure> parse(std::u16string_view text, const std::vector<KeyName>& prefixes, std::vector<Op>& ops) {
  if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
  // Physical lines, numbered from 1.
  std::vector<std::u16string_view> lines;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    // CR LF counts as one line end, while a lone CR or LF also ends a line, so the numbers match
    // what an editor shows.
    pos = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
  }

  size_t i = 0;
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return Failure{ERROR_BADDB, 1};
  const std::u16string_view header = trim(lines[i]);
  bool version4;
  if (header == u"Windows Registry Editor Version 5.00")
    version4 = false;
  else if (header == u"REGEDIT4")
    version4 = true;
  else
    return Failure{ERROR_BADDB, static_cast<int>(i + 1)};

  bool inKey = false;
  for (++i; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i + 1);
    std::u16string_view first = trim(lines[i]);
    // A semicolon starts a comment only at the beginning of a line.
    if (first.empty() || first.front() == u';') continue;
    if (first.front() == u'[') {
      if (first.back() != u']') return Failure{ERROR_BADDB, lineNo};
      std::u16string_view inner = first.substr(1, first.size() - 2);
      Op op{Op::OpenKey, lineNo, {}, {}, REG_NONE, {}};
      if (!inner.empty() && inner.front() == u'-') {
        op.kind = Op::DeleteTree;
        inner.remove_prefix(1);
      }
      if (!parseKeyName(trim(inner), op.key)) return Failure{ERROR_BADDB, lineNo};
      // The prefix check happens while parsing, so one forbidden key stops the whole import before
      // anything is written.
      if (!allowed(op.key, prefixes, op.kind == Op::DeleteTree)) return Failure{ERROR_ACCESS_DENIED, lineNo};
      // Needed even without prefixes, when allowed accepts any key: a whole root cannot be
      // deleted.
      if (op.kind == Op::DeleteTree && op.key.path.empty()) return Failure{ERROR_ACCESS_DENIED, lineNo};
      // Values after a deleted key are refused until another key is opened, so apply does not meet
      // a value step without a current key.
      inKey = op.kind == Op::OpenKey;
      ops.push_back(std::move(op));
      continue;
    }
    // A value line, continued while it ends with a backslash.
    std::u16string logical(first);
    while (!logical.empty() && logical.back() == u'\\' && i + 1 < lines.size()) {
      logical.pop_back();
      // Moves i past the joined lines, while lineNo stays at the first. Trimming drops the indent
      // of the continued line.
      logical += trim(lines[++i]);
    }
    if (!inKey) return Failure{ERROR_BADDB, lineNo};
    Op op{Op::SetValue, lineNo, {}, {}, REG_NONE, {}};
    size_t pos = 0;
    if (logical.front() == u'@') {
      // The at sign names the default value, so op.name stays empty.
      pos = 1;
    } else if (logical.front() != u'"' || !parseQuoted(logical, pos, op.name)) {
      return Failure{ERROR_BADDB, lineNo};
    }
    std::u16string_view rest = trim(std::u16string_view(logical).substr(pos));
    if (rest.empty() || rest.front() != u'=') return Failure{ERROR_BADDB, lineNo};
    if (!parseData(trim(rest.substr(1)), version4, op)) return Failure{ERROR_BADDB, lineNo};
    // Checked here as well as the name length below, so that an oversized entry is found before
    // the write begins.
    if (op.data.size() > qx::kMaxRegValueBytes) return Failure{ERROR_FILE_TOO_LARGE, lineNo};
    if (op.name.size() > qx::reg::kMaxValueNameChars) return Failure{ERROR_BADDB, lineNo};
    ops.push_back(std::move(op));
  }
  return std::nullopt;
}

// Carries out the steps inside one write transaction; any return before the commit leaves them
// uncommitted.
std::optional<Failure> apply(const std::vector<Op>& ops) {
  Call c;
  auto failed = [](LSTATUS rc, int line) { return Failure{rc, line}; };
  if (LSTATUS rc = c->beginCall()) return failed(rc, 0);
  if (LSTATUS rc = c->beginWrite()) return failed(rc, 0);
  int64_t current = 0;
  std::vector<std::u16string_view> parts;
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::DeleteTree: {
        int64_t id = 0;
        // The result is not tested because parseKeyName has already split this path once and
        // rejected bad ones.
        qx::reg::splitPath(op.key.path, parts);
        LSTATUS rc = c->lookup(op.key.root, parts, id);
        if (rc == ERROR_SUCCESS) rc = c->deleteTree(id, false);
        // A key that is already missing counts as deleted, so the same file can be imported twice.
        if (rc && rc != ERROR_FILE_NOT_FOUND) return failed(rc, op.line);
        current = 0;
        break;
      }
      case Op::OpenKey: {
        bool created = false;
        qx::reg::splitPath(op.key.path, parts);
        // Sets current, which the value steps that follow use until the next key.
        if (LSTATUS rc = c->create(op.key.root, parts, current, created)) return failed(rc, op.line);
        break;
      }
      case Op::SetValue:
        if (LSTATUS rc = c->setValue(current, op.name, op.type, op.data)) return failed(rc, op.line);
        break;
      case Op::DeleteValue:
        if (LSTATUS rc = c->deleteValue(current, op.name); rc && rc != ERROR_FILE_NOT_FOUND)
          return failed(rc, op.line);
        break;
    }
  }
  if (LSTATUS rc = c->commit()) return failed(rc, 0);
  return std::nullopt;
}

}  // namespace

namespace qx {

LSTATUS importRegText(std::u16string_view text, const char16_t* const* allowedPrefixes, size_t prefixCount,
                      int* errorLine) {
  if (errorLine) *errorLine = 0;
  if (prefixCount && !allowedPrefixes) return ERROR_INVALID_PARAMETER;
  std::vector<KeyName> prefixes(prefixCount);
  for (size_t i = 0; i < prefixCount; ++i) {
    if (!allowedPrefixes[i] || !parseKeyName(allowedPrefixes[i], prefixes[i])) return ERROR_INVALID_PARAMETER;
  }
  std::vector<Op> ops;
  std::optional<Failure> f = parse(text, prefixes, ops);
  // apply runs only when parse found no fault.
  if (!f) f = apply(ops);
  if (!f) return ERROR_SUCCESS;
  if (errorLine) *errorLine = f->line;
  return f->code;
}

LSTATUS importRegFile(const char* path, const char16_t* const* allowedPrefixes, size_t prefixCount,
                      int* errorLine) {
  if (errorLine) *errorLine = 0;
  if (!path) return ERROR_INVALID_PARAMETER;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_CANTOPEN;
  struct Closer {
    int fd;
    // Closes the file on each of the returns below.
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A file past the bound is refused from its size; one whose size is not known beforehand (a
  // pipe) is read up to the bound and one byte more.
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxRegFileBytes)
    return ERROR_FILE_TOO_LARGE;
  std::string bytes;
  // st starts zeroed, so if fstat failed this is not taken for a regular file and the size is not
  // used.
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ERROR_CANTREAD;
    if (n == 0) break;
    // Tested before appending, so the buffer does not grow past the bound even if the file grew
    // after its size was read.
    if (bytes.size() + static_cast<size_t>(n) > kMaxRegFileBytes) return ERROR_FILE_TOO_LARGE;
    bytes.append(block, static_cast<size_t>(n));
  }

  std::u16string text;
  auto u8 = [](char c) { return static_cast<uint8_t>(c); };
  if (bytes.size() >= 2 && u8(bytes[0]) == 0xFF && u8(bytes[1]) == 0xFE) {
    // UTF-16LE with its byte-order mark (as version 5 files are written).
    if (bytes.size() % 2) {
      if (errorLine) *errorLine = 1;
      return ERROR_BADDB;
    }
    text.reserve(bytes.size() / 2);
    // Starts at 2 to pass the mark, then joins low and high byte: 41 00 gives 0x0041.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(u8(bytes[i]) | (u8(bytes[i + 1]) << 8)));
  } else {
    std::string_view body(bytes);
    if (body.size() >= 3 && u8(body[0]) == 0xEF && u8(body[1]) == 0xBB && u8(body[2]) == 0xBF) body.remove_prefix(3);
    if (!qx::isValidUtf8(body)) {
      // Name the first line that is not valid UTF-8 rather than import replacement characters.
      int line = 1;
      size_t start = 0;
      while (start <= body.size()) {
        // Splitting at the newline byte cannot cut a valid character in two, as it does not occur
        // inside a multi-byte UTF-8 sequence.
        size_t end = body.find('\n', start);
        if (!qx::isValidUtf8(body.substr(start, end == std::string_view::npos ? end : end - start))) break;
        if (end == std::string_view::npos) break;
        start = end + 1;
        ++line;
      }
      if (errorLine) *errorLine = line;
      return ERROR_BADDB;
    }
    text = qx::toUtf16(body);
  }
  return importRegText(text, allowedPrefixes, prefixCount, errorLine);
}

}  // namespace qx
