// Reader of the text settings language: splitting, trimming and joining, parsing of items, and
// lookup by name through a checksum-keyed table so that looking up every name of a large text
// stays linear.
#include <cstring>

#include "textset_internal.h"

namespace qx::textset {

namespace {
// Room reserved by a new reader; the vectors grow geometrically beyond it. A settings fetch
// makes a decoder for a few items, so a large reserve would dominate its cost.
constexpr size_t kInitialRoom = 16;
// Room for more items than this is given back when the reader is cleared.
constexpr size_t kKeptRoom = 4096;

struct Token {
  std::u16string text;
  bool quoted = false;      // a double quote appeared in it: never a type word
  bool braceStart = false;  // begins with an unquoted "{"
  size_t rawStart = 0;      // position of its first character in the item text
};

bool isSeparator(char16_t c) noexcept {
  return c == u' ' || c == u',' || c == u';' || c == u':' || c == u'=' || c == u'\t';
}

bool isCommentLine(std::u16string_view t) noexcept {
  size_t p = 0;
  while (p < t.size() && isBlank(t[p])) ++p;
  return p < t.size() && t[p] == u'#';
}

// Tokens of the first line. Inside quotes "" stands for one double quote; right after a closing
// quote \r and \n stand for CR and LF. Empty tokens are dropped unless they were quoted ("").
// Only the name, the type word and the first value are needed unless the type is "hex", so the
// scan stops after three tokens otherwise.
size_t tokenize(std::u16string_view t, std::vector<Token>& tokens) {
  size_t end = 0;
  while (end < t.size() && t[end] != u'\r' && t[end] != u'\n') ++end;
  size_t count = 0;
  bool inToken = false, inQuote = false, afterClose = false;
  Token* cur = nullptr;
  auto finish = [&] {
    if (!cur->text.empty() || cur->quoted) ++count;
  };
  for (size_t i = 0; i < end;) {
    char16_t c = t[i];
    if (!inQuote && isSeparator(c)) {
      if (inToken) {
        finish();
        if (count == 3 && tokens[1].text != u"hex") return count;
      }
      inToken = false;
      afterClose = false;
      ++i;
      continue;
    }
    if (!inToken) {
      if (tokens.size() <= count) tokens.emplace_back();
      cur = &tokens[count];
      cur->text.clear();
      cur->quoted = false;
      cur->braceStart = c == u'{';
      cur->rawStart = i;
      inToken = true;
    }
    if (c == u'"') {
      if (inQuote) {
        if (i + 1 < end && t[i + 1] == u'"') {
          cur->text.push_back(u'"');
          i += 2;
          continue;
        }
        inQuote = false;
        afterClose = true;
      } else {
        inQuote = true;
        cur->quoted = true;
        afterClose = false;
      }
      ++i;
      continue;
    }
    if (!inQuote && afterClose && c == u'\\' && i + 1 < end && (t[i + 1] == u'r' || t[i + 1] == u'n')) {
      cur->text.push_back(t[i + 1] == u'r' ? u'\r' : u'\n');
      i += 2;
      continue;
    }
    afterClose = false;
    // The run of ordinary characters up to the next quote (or separator outside quotes).
    size_t j = i + 1;
    if (inQuote)
      while (j < end && t[j] != u'"') ++j;
    else
      while (j < end && t[j] != u'"' && !isSeparator(t[j])) ++j;
    cur->text.append(t.data() + i, j - i);
    i = j;
  }
  if (inToken) finish();
  return count;
}

void putDword(Item& out, uint32_t v) {
  out.bytes.resize(4);
  for (int k = 0; k < 4; ++k) out.bytes[k] = static_cast<uint8_t>(v >> (8 * k));
}

bool containsHexPrefix(std::u16string_view s) noexcept {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) return true;
  return false;
}

void parseItemWith(std::u16string_view t, Item& out, std::vector<Token>& tokens) {
  out.kind = kKindNone;
  out.text.clear();
  out.bytes.clear();
  out.hasData = false;

  size_t p = 0;
  while (p < t.size() && isBlank(t[p])) ++p;
  // Headers and comments may be indented: blocks written by the writer indent their lines.
  if (p < t.size() && t[p] == u'[' && t.size() - 1 > p && t.back() == u']') {
    out.kind = kKindSection;
    out.name.assign(t.substr(p + 1, t.size() - p - 2));
  } else if (p < t.size() && t[p] == u'#') {
    out.kind = kKindComment;
    out.name.assign(t.substr(p + 1));
  } else {
    size_t n = tokenize(t, tokens);
    if (n < 2) {
      out.name.assign(t);
    } else {
      out.name.swap(tokens[0].text);
      const Token& type = tokens[1];
      const std::u16string& w = type.text;
      const bool word = !type.quoted;
      if (word && (w == u"dword" || w == u"int" || w == u"long")) {
        out.kind = w == u"dword" ? kKindDword : kKindInt;
        uint32_t v = 0;
        if (n > 2) {
          const std::u16string& s = tokens[2].text;
          v = containsHexPrefix(s) ? parseHex(s) : static_cast<uint32_t>(parseDecimal(s));
        }
        putDword(out, v);
        out.hasData = true;
      } else if (word && (w == u"float" || w == u"flt")) {
        out.kind = kKindFloat;
        float f = n > 2 ? parseFloat(tokens[2].text) : 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        putDword(out, bits);
        out.hasData = true;
      } else if (word && w == u"hex") {
        out.kind = kKindHex;
        out.bytes.resize(n - 2);
        for (size_t k = 2; k < n; ++k) out.bytes[k - 2] = static_cast<uint8_t>(parseHex(tokens[k].text) & 0xFF);
        out.hasData = true;
      } else if (word && w == u"guid") {
        out.kind = kKindGuid;
        GUID g = GUID_NULL;
        if (n > 2) parseGuidText(tokens[2].text, g);
        out.bytes.resize(16);
        for (int k = 0; k < 4; ++k) out.bytes[k] = static_cast<uint8_t>(g.Data1 >> (8 * k));
        out.bytes[4] = static_cast<uint8_t>(g.Data2);
        out.bytes[5] = static_cast<uint8_t>(g.Data2 >> 8);
        out.bytes[6] = static_cast<uint8_t>(g.Data3);
        out.bytes[7] = static_cast<uint8_t>(g.Data3 >> 8);
        for (int k = 0; k < 8; ++k) out.bytes[8 + k] = g.Data4[k];
        out.hasData = true;
      } else if (type.braceStart) {
        // The block's text runs from the brace that opens the value (not one inside the name)
        // to the last closing brace of the item.
        out.kind = kKindBlock;
        size_t open = type.rawStart;
        size_t close = t.rfind(u'}');
        if (close != std::u16string_view::npos && close > open) {
          out.text.assign(t.substr(open + 1, close - open - 1));
          out.hasData = true;
        }
      } else {
        out.kind = kKindString;
        out.text.swap(tokens[1].text);
        out.hasData = true;
      }
    }
  }
  out.nameCrc = nameChecksum(out.name);
}
}  // namespace

uint32_t Item::dataLength() const noexcept {
  if (kind == kKindString || kind == kKindBlock) return hasData ? static_cast<uint32_t>((text.size() + 1) * 2) : 0;
  return static_cast<uint32_t>(bytes.size());
}

size_t Item::copyData(void* dst, size_t n) const noexcept {
  size_t len = dataLength();
  if (n > len) n = len;
  if (n == 0 || !dst) return 0;
  if (kind == kKindString || kind == kKindBlock)
    std::memcpy(dst, text.c_str(), n);  // c_str() carries the terminating zero
  else
    std::memcpy(dst, bytes.data(), n);
  return n;
}

uint32_t Item::dword() const noexcept {
  if (bytes.size() < 4) return 0;
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

GUID Item::guid() const noexcept {
  GUID g = GUID_NULL;
  if (bytes.size() < 16) return g;
  g.Data1 = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  g.Data2 = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  g.Data3 = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
  for (int k = 0; k < 8; ++k) g.Data4[k] = bytes[8 + k];
  return g;
}

void parseItem(std::u16string_view text, Item& out) {
  std::vector<Token> tokens;
  parseItemWith(text, out, tokens);
}

Reader::Reader() {
  texts_.reserve(kInitialRoom);
  items_.reserve(kInitialRoom);
}

void Reader::clear() {
  if (items_.capacity() > kKeptRoom) {
    // The room of a long text goes with it: the reader may be kept for short ones.
    texts_ = {};
    items_ = {};
    index_ = {};
    return;
  }
  texts_.clear();
  items_.clear();
  index_.clear();
}

void Reader::addPiece(std::u16string_view piece, bool continued) {
  if (continued && !texts_.empty())
    texts_.back().append(piece);
  else
    texts_.emplace_back(piece);
}

void Reader::finish() {
  items_.resize(texts_.size());
  std::vector<Token> tokens;
  for (size_t i = 0; i < texts_.size(); ++i) parseItemWith(texts_[i], items_[i], tokens);
  buildIndex();
}

void Reader::setText(std::u16string_view t) {
  clear();
  bool continued = false;
  scanLines(t, 0, [&](size_t s, size_t e) {
    // From the end: blanks and tabs, then one backslash that continues the item on the next kept
    // line, then the blanks and tabs before it. Comments do not continue: a comment ending in a
    // backslash must not swallow the value after it.
    size_t end = e;
    while (end > s && isBlank(t[end - 1])) --end;
    if (end == s) return true;
    std::u16string_view piece = t.substr(s, end - s);
    bool cont = false;
    if (t[end - 1] == u'\\' && !isCommentLine(piece)) {
      --end;
      cont = true;
      while (end > s && isBlank(t[end - 1])) --end;
      if (end == s) return true;
      piece = t.substr(s, end - s);
    }
    addPiece(piece, continued);
    continued = cont;
    return true;
  });
  finish();
}

size_t Reader::setTextSections(std::u16string_view t, uint32_t sections, size_t position) {
  clear();
  if (position >= t.size() || sections == 0) return 0;
  uint32_t headers = 0;
  size_t next = 0;
  bool continued = false;
  scanLines(t, position, [&](size_t s, size_t e) {
    size_t b = s, end = e;
    while (b < end && isBlank(t[b])) ++b;
    while (end > b && (isBlank(t[end - 1]) || t[end - 1] == u'\r' || t[end - 1] == u'\n')) --end;
    if (b < end && t[b] == u'[' && t[end - 1] == u']' && end - 1 > b) {
      if (++headers == sections + 1) {
        next = b;
        return false;
      }
    }
    if (end == b) return true;
    bool cont = false;
    if (t[end - 1] == u'\\' && t[b] != u'#') {
      --end;
      cont = true;
      while (end > b && isBlank(t[end - 1])) --end;
      if (end == b) return true;
    }
    std::u16string_view piece = t.substr(b, end - b);
    addPiece(piece, continued);
    continued = cont;
    return true;
  });
  finish();
  return next;
}

void Reader::buildIndex() {
  size_t cap = 16;
  while (cap < items_.size() * 2) cap *= 2;
  index_.assign(cap, 0);
  const size_t mask = cap - 1;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    for (size_t slot = it.nameCrc & mask;; slot = (slot + 1) & mask) {
      uint32_t v = index_[slot];
      if (v == 0) {
        index_[slot] = static_cast<uint32_t>(i + 1);
        break;
      }
      const Item& other = items_[v - 1];
      if (other.nameCrc == it.nameCrc && other.name == it.name) break;  // the first of the name stays
    }
  }
}

size_t Reader::find(std::u16string_view name) const noexcept {
  if (index_.empty()) return kNotFound;
  const uint32_t crc = nameChecksum(name);
  const size_t mask = index_.size() - 1;
  for (size_t slot = crc & mask;; slot = (slot + 1) & mask) {
    uint32_t v = index_[slot];
    if (v == 0) return kNotFound;
    const Item& it = items_[v - 1];
    if (it.nameCrc == crc && it.name == name) return v - 1;
  }
}

std::u16string Reader::itemsText(size_t first, size_t last) const {
  std::u16string out;
  if (first >= texts_.size() || last < first) return out;
  if (last >= texts_.size()) last = texts_.size() - 1;
  size_t total = 0;
  for (size_t i = first; i <= last; ++i) total += texts_[i].size() + 2;
  out.reserve(total);
  for (size_t i = first; i <= last; ++i) {
    if (i != first) out.append(u"\r\n");
    out.append(texts_[i]);
  }
  return out;
}

}  // namespace qx::textset
