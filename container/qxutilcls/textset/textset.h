// The text settings language: sections, comments and named typed values that nest as blocks.
// This is the engine behind the writer and reader COM classes; it knows nothing of COM.
//
// Written forms (every line ends with CR LF):
//   [Section]
//   #comment
//   "name"="text"             "name"=dword: 0x1A        "name"=int: -5
//   "name"=float: 1.5         "name"=hex: 0A 0B         "name"=guid:8753BFD4-3057-11D3-AD04-004095E1FB18
//   "name"={
//      "inner"=int: 1
//   }
//
// Quoted names and strings carry a double quote as two double quotes, and a CR or LF as the
// escape \r or \n placed right after a closing quote ("a"\r\n"b"). A reader that does not know
// the escapes still splits the text into the same lines, and texts without those characters are
// written exactly as before. A backslash inside quotes is an ordinary character, so Windows paths
// of older files read unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qx/guid.h"
#include "qx/hresult.h"

namespace qx::textset {

// Kind bits of a line or item.
inline constexpr uint32_t kSectionBit = 0x001;
inline constexpr uint32_t kCommentBit = 0x002;
inline constexpr uint32_t kValueBit = 0x004;
inline constexpr uint32_t kDwordBit = 0x008;
inline constexpr uint32_t kStringBit = 0x010;
inline constexpr uint32_t kHexBit = 0x020;
inline constexpr uint32_t kBlockBit = 0x040;
inline constexpr uint32_t kFloatBit = 0x080;
inline constexpr uint32_t kIntBit = 0x100;
inline constexpr uint32_t kGuidBit = 0x200;

// The kind words that occur.
inline constexpr uint32_t kKindNone = 0;
inline constexpr uint32_t kKindSection = kSectionBit;
inline constexpr uint32_t kKindComment = kCommentBit;
inline constexpr uint32_t kKindDword = kValueBit | kDwordBit;     // 12
inline constexpr uint32_t kKindString = kValueBit | kStringBit;   // 20
inline constexpr uint32_t kKindHex = kValueBit | kHexBit;         // 36
inline constexpr uint32_t kKindBlock = kValueBit | kBlockBit;     // 68
inline constexpr uint32_t kKindFloat = kValueBit | kFloatBit;     // 132
inline constexpr uint32_t kKindInt = kValueBit | kIntBit;         // 260
inline constexpr uint32_t kKindGuid = kValueBit | kGuidBit;       // 516

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// CRC-32 (reflected IEEE polynomial, preset and final inversion) of the UTF-16LE bytes of a name
// (tovik_win32::Crc32Utf16).
uint32_t nameChecksum(std::u16string_view name) noexcept;

// "*" matches any run (also none), "?" one character, anything else itself; case-sensitive;
// the whole name must match.
bool matchWildcard(std::u16string_view pattern, std::u16string_view name) noexcept;

// Bytes of a value: up to 16 held inside (numbers and GUIDs need no allocation), more on the heap.
class ValueBytes {
 public:
  ValueBytes() = default;
  ValueBytes(const ValueBytes& o) { *this = o; }
  ValueBytes(ValueBytes&&) noexcept = default;
  ValueBytes& operator=(const ValueBytes& o) {
    if (this != &o) {
      resize(o.size_);
      if (size_) std::memcpy(data(), o.data(), size_);
    }
    return *this;
  }
  ValueBytes& operator=(ValueBytes&&) noexcept = default;

  void resize(size_t n) {
    if (n > kInline && n > heapSize_) {
      heap_ = std::make_unique<uint8_t[]>(n);
      heapSize_ = n;
    }
    size_ = n;
  }
  void clear() noexcept { size_ = 0; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  uint8_t* data() noexcept { return size_ > kInline ? heap_.get() : inline_; }
  const uint8_t* data() const noexcept { return size_ > kInline ? heap_.get() : inline_; }
  uint8_t& operator[](size_t i) noexcept { return data()[i]; }
  uint8_t operator[](size_t i) const noexcept { return data()[i]; }
  std::vector<uint8_t> toVector() const { return std::vector<uint8_t>(data(), data() + size_); }

 private:
  static constexpr size_t kInline = 16;
  uint8_t inline_[kInline] = {};
  std::unique_ptr<uint8_t[]> heap_;
  size_t heapSize_ = 0;
  size_t size_ = 0;
};

// One parsed item. Strings and blocks keep their characters in `text` (data = the characters and
// a terminating zero); the other value kinds keep their bytes in `bytes`.
struct Item {
  std::u16string name;
  uint32_t nameCrc = 0;
  uint32_t kind = kKindNone;
  std::u16string text;         // kinds 20 and 68 (68 without "}" has no data at all: hasData false)
  ValueBytes bytes;            // kinds 12, 260, 132 (4 bytes), 36 (n bytes), 516 (16 bytes)
  bool hasData = false;

  // Length of the item's data in bytes.
  uint32_t dataLength() const noexcept;
  // Copies the first min(n, dataLength()) bytes of the data; returns how many were copied.
  size_t copyData(void* dst, size_t n) const noexcept;
  uint32_t dword() const noexcept;  // kinds 12/260/132: the 32-bit value (0 when short)
  GUID guid() const noexcept;
};

// Reader: the item texts and the items of the last load, in parallel.
class Reader {
 public:
  Reader();
  void clear();
  // Splits, joins and parses a whole text.
  void setText(std::u16string_view text);
  // Loads `sections` sections starting at character `position`; returns the position of the next
  // section header, or 0 when the text was read to its end. sections must be at least 1.
  size_t setTextSections(std::u16string_view text, uint32_t sections, size_t position);

  size_t count() const noexcept { return items_.size(); }
  const Item& item(size_t i) const { return items_[i]; }
  const std::u16string& itemText(size_t i) const { return texts_[i]; }
  // The first item of that name (any kind), or kNotFound. Constant time on average.
  size_t find(std::u16string_view name) const noexcept;
  // Item texts first..last (last clamped) joined with CR LF; first must be below count().
  std::u16string itemsText(size_t first, size_t last) const;

 private:
  // Appends a kept line's text as a new item, or to the last one when the line before ended in
  // a continuation.
  void addPiece(std::u16string_view piece, bool continued);
  // Parses every collected item text and indexes the items.
  void finish();
  void buildIndex();

  std::vector<std::u16string> texts_;
  std::vector<Item> items_;
  // Open-addressing table of item index + 1 (0 = empty slot), keyed by the name checksum; it
  // holds the first item of every name only.
  std::vector<uint32_t> index_;
};

// Parses one item text (already joined and trimmed) into an item.
void parseItem(std::u16string_view text, Item& out);

// Validates a float conversion: [-+ #0]*[0-9]*(.[0-9]*)?[eEfFgG], at most 29 characters.
bool isValidFloatConversion(std::u16string_view conversion) noexcept;

// Writer: lines without line ends.
class Writer {
 public:
  Writer();
  void clear() { lines_.clear(); }
  // Formats one line. E_INVALIDARG for data too short for its kind, a header name that would
  // break the line structure, an invalid float conversion or a number longer than 31 characters,
  // and a block whose braces or quotes do not balance; nothing is appended then.
  HRESULT addValue(uint32_t kind, const char16_t* name, size_t dataSize, const void* data,
                   const char16_t* floatConversion);
  void addLine(std::u16string_view text) { lines_.emplace_back(text); }
  // Indents every non-blank line of the text by three blanks and adds it as a block.
  HRESULT addBlockText(const char16_t* name, std::u16string_view text);
  // All lines, each followed by CR LF.
  std::u16string text() const;
  size_t lineCount() const noexcept { return lines_.size(); }

 private:
  std::vector<std::u16string> lines_;
};

// Whether a block's text keeps its braces and quotes balanced, so that it stays one item when read.
bool isBalancedBlock(std::u16string_view text) noexcept;

}  // namespace qx::textset
