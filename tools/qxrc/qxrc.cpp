// qxrc -o OUT.qxres [-d DEPFILE] SOURCE... : compiles resource sources into a resource library.
// Source format (UTF-8, one entry a line, '#' starts a comment line; see docs/resource-format.md):
//   string  <language> <id> "text"
//   message <language> <id> "text"
//   image   <name> <file, relative to the source file>
// Ids are decimal or 0x-hexadecimal; text escapes are \" \\ \n \r \t and \uXXXX.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qx/resource.h"
#include "qx/text.h"
#include "qx/wholefile.h"

namespace {

// Turns the entries of the text sources into one set of resources in memory and writes that set as
// a single library, stopping at the first error. main reads the options, then parseFile takes the
// sources in the order given and adds to one ResourceData and one dependency list, so duplicates
// are found across sources too. Each line is read through a Line cursor: word() takes the leading
// fields, quoted() the text that ends the line. Bad input throws Failure, which main catches, so
// the library is written only after each source has parsed. The dependency file comes last.
struct Failure {
  std::string what;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& why) {
  throw Failure{file + ":" + std::to_string(line) + ": " + why};
}

struct Line {
  // A view, not a copy: the string behind it must outlive the cursor, as parseFile's text does for
  // one pass of its loop.
  std::string_view s;
  size_t pos = 0;
  void skipSpace() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
  // Gives an empty string at the end of the line instead of failing, so the callers test for a
  // missing field.
  std::string word() {
    skipSpace();
    size_t start = pos;
    while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
    return std::string(s.substr(start, pos - start));
  }
  // Moves pos past blanks even when the answer is false; parseFile relies on that to find '#'
  // behind an indent.
  bool atEnd() {
    skipSpace();
    return pos >= s.size();
  }
};

// Writes v only on success. "010" is ten, since without a 0x prefix the base is 10 and not chosen
// by strtoull.
bool parseNumber(const std::string& w, uint64_t max, uint64_t& v) {
  if (w.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(w.c_str(), &end, w.rfind("0x", 0) == 0 || w.rfind("0X", 0) == 0 ? 16 : 10);
  // strtoull accepts a minus sign and wraps, so "-18446744073709551615" would pass as 1 without
  // the test for '-'. *end refuses leftovers such as "12x" and a bare "0x".
  if (errno || *end || w[0] == '-' || n > max) return false;
  v = n;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text with escapes; nothing may follow it.
std::u16string quoted(Line& l, const std::string& file, int line) {
  l.skipSpace();
  if (l.pos >= l.s.size() || l.s[l.pos] != '"') fail(file, line, "expected a quoted text");
  ++l.pos;
  std::string utf8;
  std::u16string out;
  // Plain bytes gather here because a UTF-8 character may take several turns of the loop and
  // converts only when whole.
  auto flush = [&] {
    out += qx::toUtf16(utf8);
    utf8.clear();
  };
  for (;;) {
    if (l.pos >= l.s.size()) fail(file, line, "unterminated text");
    char c = l.s[l.pos++];
    if (c == '"') break;
    if (c != '\\') {
      utf8.push_back(c);
      continue;
    }
    if (l.pos >= l.s.size()) fail(file, line, "unterminated escape");
    char e = l.s[l.pos++];
    switch (e) {
      case '"': utf8.push_back('"'); break;
      case '\\': utf8.push_back('\\'); break;
      case 'n': utf8.push_back('\n'); break;
      case 'r': utf8.push_back('\r'); break;
      case 't': utf8.push_back('\t'); break;
      case 'u': {
        if (l.s.size() - l.pos < 4) fail(file, line, "bad \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
          int d = hexDigit(l.s[l.pos++]);
          if (d < 0) fail(file, line, "bad \\u escape");
          v = v * 16 + static_cast<unsigned>(d);
        }
        // What was gathered must go out before the escaped unit, or the order of the text would
        // change.
        flush();
        // Added as one UTF-16 unit without conversion, so a character above U+FFFF is written as
        // two escapes, its surrogate pair.
        out.push_back(static_cast<char16_t>(v));
        break;
      }
      default:
        fail(file, line, std::string("unknown escape \\") + e);
    }
  }
  flush();
  // Blanks may follow the quote, but a '#' comment may not; it needs its own line.
  if (!l.atEnd()) fail(file, line, "text after the closing quote");
  return out;
}

void parseFile(const std::filesystem::path& path, qx::ResourceData& data, std::vector<std::string>& deps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{path.string() + ": cannot open"};
  const std::string file = path.string();
  std::string text;
  int lineNo = 0;
  while (std::getline(in, text)) {
    ++lineNo;
    // The stream is binary, so a CRLF line keeps its '\r', which skipSpace doesn't skip: it would
    // count as text after the closing quote.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!qx::isValidUtf8(text)) fail(file, lineNo, "not UTF-8");
    Line l{text};
    if (l.atEnd() || l.s[l.pos] == '#') continue;
    std::string kind = l.word();
    if (kind == "string" || kind == "message") {
      uint64_t lang = 0, id = 0;
      if (!parseNumber(l.word(), 0xFFFF, lang) || lang == 0) fail(file, lineNo, "bad language id");
      // String ids have 16 bits and message ids 32; these limits keep the casts below from cutting
      // a number.
      if (!parseNumber(l.word(), kind == "string" ? 0xFFFF : 0xFFFFFFFF, id)) fail(file, lineNo, "bad id");
      std::u16string t = quoted(l, file, lineNo);
      // emplace leaves an existing entry alone and reports false. The key is language and id, so
      // one id may recur in another language, or once as a string and once as a message.
      bool fresh = kind == "string"
                       ? data.strings.emplace(std::make_pair(LANGID(lang), uint16_t(id)), t).second
                       : data.messages.emplace(std::make_pair(LANGID(lang), uint32_t(id)), t).second;
      if (!fresh) fail(file, lineNo, "duplicate " + kind + " " + std::to_string(id) + " in language " + std::to_string(lang));
      if (kind == "string" && t.size() > 0xFFFF) fail(file, lineNo, "string too long");
    } else if (kind == "image") {
      std::string name = l.word();
      std::string rel = l.word();
      if (name.empty() || rel.empty() || !l.atEnd()) fail(file, lineNo, "expected: image <name> <file>");
      // An absolute file name replaces the folder here instead of being joined to it.
      std::filesystem::path img = path.parent_path() / rel;
      std::ifstream f(img, std::ios::binary);
      if (!f) fail(file, lineNo, "cannot open " + img.string());
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // Names that differ only in case, such as Logo and LOGO, are duplicates, so the new name is
      // compared with those already taken.
      for (const auto& [existing, unused] : data.images)
        if (qx::compareNoCaseUtf8(existing, name) == 0) fail(file, lineNo, "duplicate image " + name);
      data.images.emplace(name, std::move(bytes));
      deps.push_back(std::filesystem::absolute(img).string());
    } else {
      fail(file, lineNo, "unknown entry '" + kind + "'");
    }
  }
}

std::string depEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, depfile;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-o" || a == "-d") && i + 1 < argc)
      (a == "-o" ? output : depfile) = argv[++i];
    else
      sources.push_back(a);
  }
  if (output.empty() || sources.empty()) {
    std::fprintf(stderr, "usage: qxrc -o OUT.qxres [-d DEPFILE] SOURCE...\n");
    return 2;
  }
  qx::ResourceData data;
  std::vector<std::string> deps;
  try {
    for (const auto& s : sources) {
      parseFile(s, data, deps);
      deps.push_back(std::filesystem::absolute(s).string());
    }
  } catch (const Failure& f) {
    std::fprintf(stderr, "qxrc: %s\n", f.what.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes = qx::encodeResourceFile(data);
  // Written whole beside the output and renamed over it: the stream had taken the bytes into its
  // buffer and the close that failed to write them (a full disk) left a library cut short.
  if (FAILED(qx::replaceFileWhole(output, bytes))) {
    std::fprintf(stderr, "qxrc: cannot write %s\n", output.c_str());
    return 1;
  }
  if (!depfile.empty()) {
    std::ofstream d(depfile, std::ios::trunc);
    // The target keeps the spelling given with -o, while the files it depends on are listed by
    // absolute path.
    d << depEscape(output) << ":";
    for (const auto& dep : deps) d << " " << depEscape(dep);
    d << "\n";
  }
  return 0;
}
