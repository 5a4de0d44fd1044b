// Finding the named markers of a statement and its first keyword.
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>

#include "backend.h"

namespace qx::arvdb {

namespace {

// Distinct marker names searched in turn before a statement's names go into a table.
constexpr size_t kSearchedNames = 16;

// The cast to unsigned char is needed because the cctype functions are undefined for negative
// values, which bytes above 0x7F can be in a plain char.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Index just past the construct starting at i (a literal, quoted name or comment), or i when
// none starts there.
size_t skipQuoted(std::string_view s, size_t i) {
  // Needs i below s.size(). A construct left open runs to the end of s, so callers find no markers
  // or keywords in the rest.
  const size_t n = s.size();
  char c = s[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < n) {
      if (s[j] == c) {
        if (j + 1 < n && s[j + 1] == c) {  // a doubled quote stays inside
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }
  if (c == '[') {
    size_t j = s.find(']', i + 1);
    return j == std::string_view::npos ? n : j + 1;
  }
  if (c == '-' && i + 1 < n && s[i + 1] == '-') {
    size_t j = s.find('\n', i);
    return j == std::string_view::npos ? n : j + 1;
  }
  if (c == '/' && i + 1 < n && s[i + 1] == '*') {
    size_t j = s.find("*/", i + 2);
    return j == std::string_view::npos ? n : j + 2;
  }
  if (c == '$') {  // a dollar-quoted string: $$...$$ or $tag$...$tag$
    size_t j = i + 1;
    while (j < n && isNameChar(s[j])) ++j;
    // The tag must be empty or begin like a name, so a numbered parameter such as $1 is not taken
    // for the start of a string.
    if (j < n && s[j] == '$' && (j == i + 1 || isNameStart(s[i + 1]))) {
      // The tag includes both dollar signs, so $a$ is closed only by another $a$ and a plain $$
      // inside stays content.
      std::string_view tag = s.substr(i, j - i + 1);
      size_t end = s.find(tag, j + 1);
      return end == std::string_view::npos ? n : end + tag.size();
    }
  }
  return i;
}

}  // namespace

// The slot of a marker name, or -1. Names are stored in lower case and compared exactly, so the
// caller must pass lower case. The index is either empty or complete, so one lookup settles it.
int ParsedSql::slotOf(std::string_view name) const {
  if (!slotIndex.empty()) {
    auto at = slotIndex.find(name);
    return at == slotIndex.end() ? -1 : at->second;
  }
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return static_cast<int>(k);
  return -1;
}

// Cuts a statement at its markers, written :name or ?name, so that text always has one more piece
// than markerSlot. For "a = :x AND b = ?X" the pieces are "a = ", " AND b = " and "", names is {x}
// and markerSlot is {0, 0}. A ? or : with no name after it stays in the text.
ParsedSql parseMarkers(std::string_view s) {
  ParsedSql out;
  auto& slots = out.slotIndex;
  std::string cur;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t skip = skipQuoted(s, i);
    if (skip != i) {
      cur.append(s.substr(i, skip - i));
      i = skip;
      continue;
    }
    char c = s[i];
    // Both colons are taken together; otherwise the second one in a::int would start a marker
    // named int.
    if (c == ':' && i + 1 < n && s[i + 1] == ':') {  // a cast
      cur += "::";
      i += 2;
      continue;
    }
    if ((c == ':' || c == '?') && i + 1 < n && isNameStart(s[i + 1])) {
      size_t j = i + 1;
      while (j < n && isNameChar(s[j])) ++j;
      std::string name(s.substr(i + 1, j - i - 1));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A few names are searched in turn; past that by a table (a long IN list has hundreds of
      // markers, which a search in turn made quadratic).
      int slot = -1;
      if (out.names.size() < kSearchedNames) {
        for (size_t k = 0; k < out.names.size() && slot < 0; ++k)
          if (out.names[k] == name) slot = static_cast<int>(k);
      } else {
        // The first marker met after the limit is reached copies all earlier names into the table;
        // from then on each new name is added to both.
        if (slots.empty())
          for (size_t k = 0; k < out.names.size(); ++k) slots.emplace(out.names[k], static_cast<int>(k));
        if (auto at = slots.find(name); at != slots.end()) slot = at->second;
      }
      if (slot < 0) {
        slot = static_cast<int>(out.names.size());
        // This must come before the move below, which leaves name without its value.
        if (!slots.empty()) slots.emplace(name, slot);
        out.names.push_back(std::move(name));
      }
      out.text.push_back(std::move(cur));
      cur.clear();
      out.markerSlot.push_back(slot);
      i = j;
      continue;
    }
    cur += c;
    ++i;
  }
  // The piece after the last marker is stored even when empty, which keeps the one-more rule that
  // render relies on.
  out.text.push_back(std::move(cur));
  return out;
}

// Joins the pieces again with numbered parameters. Numbers are slot + 1, so a repeated name
// repeats its number: with prefix $ the slots {0, 0} both give $1. List markers are wrapped in
// listHead and listTail.
std::string ParsedSql::render(char prefix, std::string_view listHead, std::string_view listTail) const {
  std::string r;
  size_t size = 0;
  for (const std::string& t : text) size += t.size();
  r.reserve(size + markerSlot.size() * 6);
  for (size_t k = 0; k < text.size(); ++k) {
    r += text[k];
    if (k < markerSlot.size()) {
      const bool list = isList(markerSlot[k]);
      if (list) r += listHead;
      char number[16];
      number[0] = prefix;
      const auto end = std::to_chars(number + 1, number + sizeof number, markerSlot[k] + 1).ptr;
      r.append(number, end);
      if (list) r += listTail;
    }
  }
  return r;
}

// Packs the integers into bytes as a copy, so the caller's array need not outlive the value. An
// empty list skips memcpy, as v may then be null.
Value Value::ofIntList(const int64_t* v, size_t n) {
  Value x;
  x.kind = Kind::IntList;
  x.bytes.resize(n * sizeof(int64_t));
  if (n) std::memcpy(x.bytes.data(), v, n * sizeof(int64_t));
  return x;
}

// k must be below the list's size; it is not checked. memcpy is used because the bytes need not be
// aligned for int64_t.
int64_t Value::listAt(size_t k) const {
  int64_t v = 0;
  std::memcpy(&v, bytes.data() + k * sizeof(int64_t), sizeof v);
  return v;
}

// Writes the list as text: 1, 2 and 3 between braces give {1,2,3}, and an empty list gives just
// the two brackets. The buffer fits the longest int64_t, 20 characters with its sign.
std::string listText(const Value& list, char open, char close) {
  const size_t n = list.listSize();
  std::string out;
  out.reserve(2 + n * 8);
  out += open;
  char buf[24];
  for (size_t k = 0; k < n; ++k) {
    if (k) out += ',';
    auto r = std::to_chars(buf, buf + sizeof buf, list.listAt(k));
    out.append(buf, r.ptr);
  }
  out += close;
  return out;
}

// The table an INSERT writes, as written (quotes kept), or empty.
std::string insertTarget(std::string_view sql) {
  size_t i = 0;
  auto ws = [&] {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  };
  auto word = [&] {
    size_t b = i;
    while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
    std::string w(sql.substr(b, i - b));
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  };
  ws();
  // Only a plain INSERT INTO at the very start is recognised, in either case; a leading comment or
  // INSERT OR REPLACE gives an empty result.
  if (word() != "INSERT") return {};
  ws();
  if (word() != "INTO") return {};
  ws();
  size_t b = i;
  // Takes quoted parts, name characters and dots, so main."my t"(a) gives main."my t". A doubled
  // quote reads as two quoted parts side by side, and a quote left open gives an empty result.
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '"') {
      size_t e = sql.find('"', i + 1);
      if (e == std::string_view::npos) return {};
      i = e + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
      ++i;
    } else {
      break;
    }
  }
  return std::string(sql.substr(b, i - b));
}

// Looks for word as a whole word outside literals, quoted names and comments. The caller must pass
// it in upper case, since only the statement's letters are folded.
bool hasKeyword(std::string_view s, std::string_view word) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (const size_t end = skipQuoted(s, i); end != i) {
      i = end;
      continue;
    }
    if (!isNameStart(s[i])) {
      ++i;
      continue;
    }
    const size_t b = i;
    while (i < n && (isNameChar(s[i]) || s[i] == '$')) ++i;
    // A name right after : or ? is a marker, so :returning does not count as the keyword
    // RETURNING. Comparing lengths first rules out longer names such as returning_id.
    if (i - b == word.size() && (b == 0 || (s[b - 1] != ':' && s[b - 1] != '?'))) {
      size_t k = 0;
      while (k < word.size() && std::toupper(static_cast<unsigned char>(s[b + k])) == word[k]) ++k;
      if (k == word.size()) return true;
    }
  }
  return false;
}

std::string firstKeyword(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ';') {
      ++i;
      continue;
    }
    if ((c == '-' || c == '/') && skipQuoted(s, i) != i) {
      i = skipQuoted(s, i);
      continue;
    }
    break;
  }
  std::string w;
  while (i < n && isNameChar(s[i])) w += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++])));
  return w;
}

}  // namespace qx::arvdb

namespace qx::arvdb {

// Replaces each known token with the engine's type, so "id {ID}" becomes "id INTEGER PRIMARY KEY"
// for SQLite. Tokens match in upper case only, and other braces are copied unchanged.
std::string applyDialect(std::string_view sql, bool pg) {
  struct Word {
    const char* token;
    const char* sqlite;
    const char* postgres;
  };
  // SQLite's INTEGER holds 64 bits but PostgreSQL's only 32, hence BIGINT there for {BIGINT} and
  // {TIME}.
  static const Word kWords[] = {
      {"{ID}", "INTEGER PRIMARY KEY", "INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"},
      // A caller-supplied key: in SQLite "INTEGER PRIMARY KEY" would number a NULL itself.
      {"{KEY}", "INT NOT NULL PRIMARY KEY", "INTEGER NOT NULL PRIMARY KEY"},
      {"{INT}", "INTEGER", "INTEGER"},
      {"{BIGINT}", "INTEGER", "BIGINT"},
      {"{FLOAT}", "REAL", "REAL"},
      {"{TEXT}", "TEXT", "TEXT"},
      {"{BLOB}", "BLOB", "BYTEA"},
      {"{BOOL}", "INTEGER", "SMALLINT"},
      {"{TIME}", "INTEGER", "BIGINT"},
  };
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    bool replaced = false;
    if (sql[i] == '{') {
      for (const Word& w : kWords) {
        std::string_view t(w.token);
        if (sql.substr(i, t.size()) == t) {
          out += pg ? w.postgres : w.sqlite;
          i += t.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += sql[i++];
  }
  return out;
}

// The limit of 63 counts bytes, not characters, so a name in UTF-8 may hold fewer letters. Bytes
// from 0x80 up are accepted.
bool validDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Slashes and colons are refused because an SQLite database name leads into the container
    // folder; quotes and control characters are refused as well.
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '"' || c == '\'') return false;
  }
  return true;
}

}  // namespace qx::arvdb
