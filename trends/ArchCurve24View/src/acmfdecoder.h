// The daily archive file decoder: the ZIP archive from the archive host read in memory, its first
// entry read by the layout interpreter with the definitions the file carries, and the machine data
// collected from the interpreter's events; with the reader of packed sample values.
//
// The file comes from the network and describes its own layout, so the interpreter bounds what it
// does: nesting depth, total steps, every count, size and offset against the bytes that remain,
// the item count of packed values, the inflated size of the entry. Every failure is a number of
// its own (below); nothing past the bytes is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "machinedata.h"

namespace ac24 {

// ---- Decoder error numbers (0x20000 + n) ----
inline constexpr DWORD AC24_E_ZIP_OPEN = 0x20001;         // no ZIP archive that can be opened
inline constexpr DWORD AC24_E_ZIP_ENTRY = 0x20002;        // no first entry, or it cannot be inflated
inline constexpr DWORD AC24_E_ZIP_TOO_LARGE = 0x20003;    // the first entry inflates past the cap
inline constexpr DWORD AC24_E_READ_PAST_END = 0x20004;    // a step reads past the end of the bytes
inline constexpr DWORD AC24_E_OFFSET_PAST_END = 0x20005;  // a located step's offset lies past the end
inline constexpr DWORD AC24_E_SIZE_PAST_END = 0x20006;    // a byte array, characters or import text too long
inline constexpr DWORD AC24_E_COUNT_PAST_END = 0x20007;   // a block count above the bytes that remain
inline constexpr DWORD AC24_E_COUNTER_SIZE = 0x20008;     // counterFromStream other than 1, 2 or 4
inline constexpr DWORD AC24_E_DEPTH = 0x20009;            // structures nested deeper than the cap
inline constexpr DWORD AC24_E_STEPS = 0x2000A;            // more steps than the cap
inline constexpr DWORD AC24_E_NO_DEFINITION = 0x2000B;    // a structure names no known definition
inline constexpr DWORD AC24_E_SCHEME = 0x2000C;           // the definitions are no layout document
inline constexpr DWORD AC24_E_ODD_UTF16 = 0x2000D;        // UTF-16 definitions of an odd byte length
inline constexpr DWORD AC24_E_BUILT_IN = 0x2000E;         // the definitions redefine $ACMF, $Metadata or $Data
inline constexpr DWORD AC24_E_TAG_BLOCK = 0x20010;        // a tag data block shorter than its layout
inline constexpr DWORD AC24_E_TIMES_VALUES = 0x20011;     // explicit samples: T / 4 differs from V / 4
inline constexpr DWORD AC24_E_PACKED_COUNT = 0x20012;     // packed values: N above what the bits hold
inline constexpr DWORD AC24_E_PACKED_PAST_END = 0x20013;  // packed values: a field past the buffer
inline constexpr DWORD AC24_E_TOO_MANY_VALUES = 0x20014;  // the file's timed values above the cap
inline constexpr DWORD AC24_E_TIME_OVERFLOW = 0x20015;    // evenly spaced times past 2^32 - 1 ms
inline constexpr DWORD AC24_E_TEXT = 0x20016;             // a text the device code page cannot convert

// ---- Limits ----
inline constexpr size_t kAcmfMaxEntrySize = size_t{256} << 20;      // bytes of the inflated entry
inline constexpr int kAcmfMaxDepth = 64;                            // nested structures
inline constexpr uint64_t kAcmfMaxSteps = 10'000'000;               // steps and block passes of one file
inline constexpr uint32_t kAcmfMaxPackedItems = uint32_t{1} << 24;  // N of one packed block
inline constexpr uint64_t kAcmfMaxTimedValues = uint64_t{1} << 25;  // timed values of one file

// ---- Packed values ----
// Unpacks the packed value buffer of an evenly spaced block into `n` values (entries the stream
// does not fill stay 0; items past n are dropped): a bit stream read most significant bit first
// from bit 560, whose block count is the third little-endian u16; each block a 12-bit header
// (item count in the low 8 bits, width in bits 8-11, or 16 + (an 8-bit extension & 7) when they
// are 0) and that many signed deltas of the width; value i is the sum of deltas 0..i.
// 0 or AC24_E_PACKED_COUNT / AC24_E_PACKED_PAST_END; out is then empty.
DWORD unpackValues(std::span<const uint8_t> buffer, uint32_t n, std::vector<int64_t>& out);
// The checks of the buffer and N made before anything is unpacked: 0, AC24_E_PACKED_PAST_END
// (shorter than its header) or AC24_E_PACKED_COUNT (N above the bits after 560, or 2^24).
DWORD checkPackedCount(std::span<const uint8_t> buffer, uint32_t n);
// The same appended to a tag's list as timed values: value i at i x step (the caller has reserved
// and checked that (n - 1) x step fits 32 bits). On failure the list is as it was.
DWORD unpackTimedValues(std::span<const uint8_t> buffer, uint32_t n, uint32_t step, std::vector<uint64_t>& list);
DWORD unpackTimedValues(std::span<const uint8_t> buffer, uint32_t n, uint32_t step, TimedValues& list);

// ---- Layout interpreter ----
enum class StepKind : uint8_t {
  SG2,
  SG4,
  P_Bt,
  P_W,
  P_Dw,
  P_Ft,
  P_FTM,
  P_STM,
  P_S,
  P_CHA,
  P_BtA,
  S,
  BLOCK,
  BLOCK_E,
  EVENT,
  S_LOCATED_AT,
  IMPORT_DEFS_LOCATED_AT,
  MARKER
};

struct LayoutStep {
  StepKind kind = StepKind::P_Bt;
  std::string name;          // the attribute "name"
  std::string arg;           // the inner text
  uint32_t signature = 0;    // SG2, SG4: the attribute "sg" (recorded, not compared)
  uint32_t size = 0;         // P_CHA, P_BtA: the attribute "size"
  std::string sizeSource;    // P_BtA: the attribute "option_sizeSource"
  std::string offsetSource;  // S_LOCATED_AT, IMPORT_DEFS_LOCATED_AT: "option_startOffsetSource"
  uint8_t counterBytes = 0;  // BLOCK: the attribute "counterFromStream" (0: processed once)
  size_t blockEnd = 0;       // BLOCK: the index of its BLOCK_E
};

struct LayoutDefinition {
  std::string name;
  std::vector<LayoutStep> steps;
};

// A field read in the current structure.
struct LayoutField {
  StepKind kind = StepKind::P_Bt;
  uint64_t number = 0;  // integers, FILETIME, the marker's position
  float real = 0;       // P_Ft
  std::u16string text;  // P_S, P_CHA
  size_t offset = 0;    // P_STM, P_BtA, P_CHA: where the bytes lie in the stream
  size_t size = 0;
};
using LayoutFields = std::map<std::string, LayoutField>;

// An event: the names of the enclosing structures and the event joined with ".", the current
// structure's fields and the stream they were read from.
struct LayoutEvent {
  const std::string& path;
  const LayoutFields& fields;
  std::span<const uint8_t> stream;
};

class CDefsBasedParserTT {
 public:
  // 0 or an error number to stop the reading with.
  using EventSink = std::function<DWORD(const LayoutEvent&)>;

  // The single-byte texts (P_S, P_CHA, 0xF1 definitions) are of this code page; steps and block
  // passes of one reading beyond maxSteps fail it.
  explicit CDefsBasedParserTT(UINT codePage = 1251, uint64_t maxSteps = kAcmfMaxSteps);

  // Adds the definitions of "//A_SCHEME/Defs" of an XML document (all or none).
  DWORD importDefinitions(std::u16string_view xml);
  // Reads the stream by the named definition from offset 0.
  DWORD parse(std::span<const uint8_t> stream, const std::string& root, const EventSink& sink);
  const LayoutDefinition* definition(const std::string& name) const;

  // The built-in root of an archive file.
  static constexpr const char* kRoot = "$ACMF";

 private:
  struct Frame {
    LayoutFields fields;
  };
  DWORD run(const LayoutDefinition& def, size_t from, size_t to, Frame& frame, int depth);
  DWORD step(const LayoutDefinition& def, size_t& i, Frame& frame, int depth);
  DWORD nested(const LayoutStep& s, const std::string& structName, int depth);
  DWORD importAt(uint64_t offset);
  DWORD text(const uint8_t* p, size_t n, std::u16string& out) const;
  bool need(size_t n) const { return stream_.size() - pos_ >= n; }

  UINT codePage_;
  uint64_t maxSteps_;
  std::map<std::string, std::shared_ptr<const LayoutDefinition>> defs_;
  int anonymous_ = 0;
  std::span<const uint8_t> stream_;
  size_t pos_ = 0;
  uint64_t steps_ = 0;
  std::vector<std::string> path_;
  const EventSink* sink_ = nullptr;
};

// ---- Decoder ----
class CACMFDecoderTT {
 public:
  // Clears the machine data and fills it from the bytes of the ZIP archive; 0 or the error number
  // (the machine data are then empty). The single-byte texts are of the device code page.
  DWORD Decode(std::span<const uint8_t> zip, CAC24MMachineData& data);
  // The same for the archive file itself (the first entry of the archive).
  DWORD DecodeFile(std::span<const uint8_t> file, CAC24MMachineData& data, UINT codePage);

 private:
  DWORD onEvent(const LayoutEvent& e);
  DWORD tagData(uint16_t tag, std::span<const uint8_t> block);

  // The inflated entry of Decode; a buffer up to this size is kept for the next file.
  static constexpr size_t kKeptFileBuffer = size_t{32} << 20;
  std::vector<uint8_t> file_;
  CAC24MMachineData* data_ = nullptr;
  std::shared_ptr<TimedValueArena> arena_;  // the large lists of the file being decoded
  uint64_t values_ = 0;
  bool familyOpen_ = false;
  AC24MFamilyInfo family_;
};

// The first entry of a ZIP archive in memory, inflated; at most maxSize bytes, checked as it
// inflates. 0, AC24_E_ZIP_OPEN, AC24_E_ZIP_ENTRY or AC24_E_ZIP_TOO_LARGE.
DWORD readFirstEntry(std::span<const uint8_t> zip, std::vector<uint8_t>& out, size_t maxSize = kAcmfMaxEntrySize);

}  // namespace ac24
