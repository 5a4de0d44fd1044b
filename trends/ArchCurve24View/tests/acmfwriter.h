// A small writer of daily archive files for the tests and the fuzz seeds: packed values, tag data
// blocks, a layout scheme with its metadata and data, the archive file and its ZIP archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machinedata.h"

namespace ac24::test {

using Bytes = std::vector<uint8_t>;

void putU16(Bytes& b, uint16_t v);
void putU32(Bytes& b, uint32_t v);
void append(Bytes& b, const Bytes& more);

// ---- Packed values ----
// A block of deltas of one width: 1-15 given in the header, 16-23 by the extension.
struct PackedBlock {
  unsigned width;
  std::vector<int64_t> deltas;
};
// The buffer: two zero u16, the block count, zeros up to bit 560, the blocks, padded to a byte.
Bytes packBlocks(const std::vector<PackedBlock>& blocks);
// The values as deltas in blocks of up to 255 of the least width that holds them.
Bytes packValues(const std::vector<int64_t>& values);

// ---- Tag data blocks ----
// Kind 0xBEEF1001 sub-kind 0: evenly spaced samples (L extra bytes before the record).
Bytes evenlySpacedBlock(const SYSTEMTIME& t0, uint32_t stepMs, uint32_t n, const Bytes& packed, uint16_t extra = 0);
// Kind 0xBEEF1002: explicit samples of the given time and value byte lengths (by default 4 each).
Bytes explicitBlock(const SYSTEMTIME& t0, const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& values,
                    uint16_t subKind = 1);
Bytes explicitBlockOfLengths(const SYSTEMTIME& t0, uint32_t timesBytes, uint32_t valuesBytes, uint16_t subKind = 1);

// ---- Archive files ----
// The layout document of the writer's files, defining $Metadata and $Data.
std::u16string standardScheme();
// IMPORT_DEFS_LOCATED_AT bytes: u32 0, u32 L, L bytes (UTF-16, or 0xF1 and single-byte text).
Bytes importBlock(std::u16string_view xml, bool singleByte = false);
// The file header: signature, version, scheme, metadata and data offsets.
Bytes fileHeader(uint32_t scheme, uint32_t meta, uint32_t data, uint32_t version = 1);

// Texts are single-byte texts of the device code page, as they stand in the file.
struct MachineRecord {
  uint32_t company = 0, plant = 0, shop = 0, model = 0, machine = 0;
  std::string companyName, plantName, shopName, modelName, machineName;
};
struct TagRecord {
  uint16_t id = 0;
  std::string name;
  uint8_t logicNum = 0;
  uint32_t direction = 0;
  std::string directionName, suffix;
  uint32_t unitType = 0;
  std::string unitName;
  uint16_t minInteger = 0, maxInteger = 0;
  float minFloat = 0, maxFloat = 0;
  uint16_t warning = 0, alarm = 0;
  uint32_t valueType = 0;
  std::string valueTypeName;
};
struct TagBlock {
  uint16_t tag;
  Bytes bytes;
};
struct FamilyRecord {
  uint32_t id;
  std::string name;
  std::vector<uint16_t> tags;
};

struct AcmfWriter {
  MachineRecord machine;
  std::vector<TagRecord> tags;
  std::vector<TagBlock> blocks;
  std::vector<FamilyRecord> families;
  std::u16string scheme = standardScheme();
  bool singleByteScheme = false;

  Bytes metadata() const;
  Bytes data() const;
  // Header, scheme, metadata, data, in that order.
  Bytes file() const;
};

// A ZIP archive of one entry (deflated or stored); declaredSize replaces the uncompressed size
// the headers give.
Bytes zipOf(const Bytes& entry, bool deflated = true, int64_t declaredSize = -1);

// 2024-05-17 08:30:15.250 and the like.
SYSTEMTIME systemTime(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                      uint16_t ms = 0);

}  // namespace ac24::test
