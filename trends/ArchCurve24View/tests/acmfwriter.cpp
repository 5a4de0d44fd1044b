/*
 * Builds archive trend files as byte vectors, from single tag blocks up to a whole file and a
 * one-entry zip around it. Values are first delta-coded and bit-packed, then framed with a start
 * time as a tag block. The writer object places its tag blocks and families behind a scheme and
 * the machine metadata, and a header of absolute offsets ties the three sections together.
 * Multi-byte fields are appended low byte first, whatever the host's byte order. Most counts and
 * lengths are narrowed to their field without a check, so callers keep them in range.
 */
#include "acmfwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ac24::test {

void putU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(Bytes& b, uint32_t v) {
  putU16(b, static_cast<uint16_t>(v));
  putU16(b, static_cast<uint16_t>(v >> 16));
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

namespace {

// Appends bit fields, highest bit first, with no alignment between calls. Putting 5 in 3 bits and
// then 1 in 2 bits gives 10101000, or 0xA8. The unused low bits of the last byte stay zero.
// Nothing else may append to the target while a writer is in use, because each bit goes into its
// last byte.
class BitWriter {
 public:
  explicit BitWriter(Bytes& b) : b_(b) {}
  void put(uint64_t v, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (used_ % 8 == 0) b_.push_back(0);
      if ((v >> i) & 1) b_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }

 private:
  Bytes& b_;
  uint64_t used_ = 0;
};

// The length is a single byte with no terminator after the text, so a text may have at most 255
// bytes.
void putText(Bytes& b, const std::string& s) {
  b.push_back(static_cast<uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
void putFloat(Bytes& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  putU32(b, v);
}
// Sixteen bytes in the member order of SYSTEMTIME, where the day of the week stands before the day
// of the month.
void putSystemTime(Bytes& b, const SYSTEMTIME& t) {
  for (uint16_t v : {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds})
    putU16(b, v);
}

}  // namespace

// The 70-byte header carries only the block count, in bytes 4 and 5. The blocks then share one
// continuous bit stream, so a block may start in the middle of a byte. Widths run from 1 to 63,
// since the mask below shifts by the width, and a block holds at most 255 deltas, since its count
// has 8 bits.
Bytes packBlocks(const std::vector<PackedBlock>& blocks) {
  Bytes b(70, 0);
  b[4] = static_cast<uint8_t>(blocks.size());
  b[5] = static_cast<uint8_t>(blocks.size() >> 8);
  Bytes bits;
  BitWriter w(bits);
  for (const PackedBlock& k : blocks) {
    const uint64_t n = k.deltas.size() & 0xFF;
    // A width below 16 fits the 4 bits above the count: width 3 with 2 deltas gives 0x302. From 16
    // on those 4 bits are zero and 8 more bits hold the width less 16, so width 20 with 5 deltas
    // gives 0x005 and then 4.
    if (k.width >= 16) {
      w.put(n, 12);
      w.put(k.width - 16, 8);
    } else {
      w.put(uint64_t{k.width} << 8 | n, 12);
    }
    // The mask keeps the low bits of the two's complement, so -1 at width 3 is written as 111.
    for (int64_t d : k.deltas) w.put(static_cast<uint64_t>(d) & ((uint64_t{1} << k.width) - 1), k.width);
  }
  append(b, bits);
  return b;
}

// Each delta is taken from the value before it, with 0 before the first, and the last value
// carries over from block to block. No values give just the header with a block count of zero.
Bytes packValues(const std::vector<int64_t>& values) {
  std::vector<PackedBlock> blocks;
  int64_t last = 0;
  for (size_t i = 0; i < values.size(); i += 255) {
    // The width starts at 1, as a zero in its 4 bits announces the longer form, and grows until
    // every delta of the block fits as a signed number. The values 5 and 3 have the deltas 5 and
    // -2: width 3 ends at 3, so the block takes width 4, which covers -8 to 7.
    PackedBlock k{1, {}};
    for (size_t j = i; j < std::min(values.size(), i + 255); ++j) {
      const int64_t d = values[j] - last;
      last = values[j];
      k.deltas.push_back(d);
      while (d < -(int64_t{1} << (k.width - 1)) || d >= (int64_t{1} << (k.width - 1))) ++k.width;
    }
    blocks.push_back(std::move(k));
  }
  return packBlocks(blocks);
}

// The sample count is written as given and not compared with the packed values, so the two can be
// made to disagree. The packed bytes begin at offset 40 plus the extra length.
Bytes evenlySpacedBlock(const SYSTEMTIME& t0, uint32_t stepMs, uint32_t n, const Bytes& packed, uint16_t extra) {
  Bytes b;
  putU32(b, 0xBEEF1001);
  putU16(b, 0);
  putU16(b, 0);  // sub-kind
  putU16(b, extra);
  putU16(b, 0);
  b.resize(b.size() + extra, 0xAA);
  putU32(b, 0);  // flags
  putSystemTime(b, t0);
  putU32(b, stepMs);
  putU32(b, n);
  append(b, packed);
  return b;
}

// Only the 36-byte head, with both lengths in bytes and no data behind it. Used alone, it declares
// times and values that do not follow.
Bytes explicitBlockOfLengths(const SYSTEMTIME& t0, uint32_t timesBytes, uint32_t valuesBytes, uint16_t subKind) {
  Bytes b;
  putU32(b, 0xBEEF1002);
  putU16(b, 0);
  putU16(b, subKind);
  putU16(b, 0);
  putU16(b, 0);
  putU32(b, timesBytes);
  putSystemTime(b, t0);
  putU32(b, valuesBytes);
  return b;
}

// All offsets come first, then all values, 4 bytes each. The two lists may differ in length, as
// each has its own byte length in the head.
Bytes explicitBlock(const SYSTEMTIME& t0, const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& values,
                    uint16_t subKind) {
  Bytes b = explicitBlockOfLengths(t0, static_cast<uint32_t>(offsets.size() * 4),
                                   static_cast<uint32_t>(values.size() * 4), subKind);
  for (uint32_t v : offsets) putU32(b, v);
  for (uint32_t v : values) putU32(b, v);
  return b;
}

// Describes the very layout that metadata() and data() write, field by field, with counters of 2,
// 4, 2 and 1 bytes before the repeated parts. A change to the order or size of a field there has
// to be made here too.
std::u16string standardScheme() {
  return uR"(<?xml version="1.0"?>
<A_SCHEME>
 <Defs>
  <Define>$Metadata</Define>
  <S name="MachineInfo">MachineInfoLayout</S>
  <BLOCK counterFromStream="2">TagMInfo</BLOCK>
   <P_W name="m_wTagID"/>
   <P_S name="m_wszTagName"/>
   <P_Bt name="m_bLogicNum"/>
   <P_Dw name="m_dwDirectionID"/>
   <P_S name="m_wszDirection"/>
   <P_S name="m_wszSuffix"/>
   <P_Dw name="m_dwUnitType"/>
   <P_S name="m_wszUnitType"/>
   <P_W name="m_wMinInteger"/>
   <P_W name="m_wMaxInteger"/>
   <P_Ft name="m_rMinFloat"/>
   <P_Ft name="m_rMaxFloat"/>
   <P_W name="m_wWarningLevel"/>
   <P_W name="m_wAlarmLevel"/>
   <P_Dw name="m_dwValueType"/>
   <P_S name="m_wszValueType"/>
   <EVENT>After</EVENT>
  <BLOCK_E/>
  <Define>MachineInfoLayout</Define>
  <SG2 name="wSignature" sg="0x4D49"/>
  <P_Dw name="m_dwCompany"/>
  <P_S name="m_wszCompany"/>
  <P_Dw name="m_dwPlant"/>
  <P_S name="m_wszPlant"/>
  <P_Dw name="m_dwShop"/>
  <P_S name="m_wszShop"/>
  <P_Dw name="m_dwMachineModel"/>
  <P_S name="m_wszMachineModel"/>
  <P_Dw name="m_dwMachineID"/>
  <P_S name="m_wszMachine"/>
  <EVENT>After</EVENT>
  <Define>$Data</Define>
  <BLOCK counterFromStream="4">TagData</BLOCK>
   <P_W name="wTagId"/>
   <P_Dw name="BytesNumber"/>
   <P_BtA name="TagBytes" option_sizeSource="./BytesNumber"/>
   <EVENT>Add</EVENT>
  <BLOCK_E/>
  <BLOCK>FamilyList</BLOCK>
   <EVENT>Start</EVENT>
   <BLOCK counterFromStream="2">Family</BLOCK>
    <P_Dw name="dwFamilyId"/>
    <P_S name="wszDescription"/>
    <EVENT>NewFamily</EVENT>
    <BLOCK counterFromStream="1">Tags</BLOCK>
     <P_W name="wTagId"/>
     <EVENT>AddTag</EVENT>
    <BLOCK_E/>
    <EVENT>CloseFamily</EVENT>
   <BLOCK_E/>
   <EVENT>Finish</EVENT>
  <BLOCK_E/>
 </Defs>
</A_SCHEME>
)";
}

// The length counts bytes, including the 0xF1 that leads the single-byte form. The text "AB" is 3
// bytes in that form and 4 as UTF-16 without a byte order mark.
Bytes importBlock(std::u16string_view xml, bool singleByte) {
  Bytes text;
  if (singleByte) {
    text.push_back(0xF1);
    for (char16_t c : xml) text.push_back(static_cast<uint8_t>(c));  // the writer's schemes are ASCII
  } else {
    for (char16_t c : xml) putU16(text, c);
  }
  Bytes b;
  putU32(b, 0);
  putU32(b, static_cast<uint32_t>(text.size()));
  append(b, text);
  return b;
}

// Five 32-bit fields, 20 bytes in all, which file() relies on for its first offset. The version
// stands second in the file although it is the last parameter.
Bytes fileHeader(uint32_t scheme, uint32_t meta, uint32_t data, uint32_t version) {
  Bytes b;
  for (uint32_t v : {0xBEEF1010u, version, scheme, meta, data}) putU32(b, v);
  return b;
}

Bytes AcmfWriter::metadata() const {
  Bytes b;
  putU16(b, 0x4D49);
  const MachineRecord& m = machine;
  putU32(b, m.company);
  putText(b, m.companyName);
  putU32(b, m.plant);
  putText(b, m.plantName);
  putU32(b, m.shop);
  putText(b, m.shopName);
  putU32(b, m.model);
  putText(b, m.modelName);
  putU32(b, m.machine);
  putText(b, m.machineName);
  putU16(b, static_cast<uint16_t>(tags.size()));
  for (const TagRecord& t : tags) {
    putU16(b, t.id);
    putText(b, t.name);
    b.push_back(t.logicNum);
    putU32(b, t.direction);
    putText(b, t.directionName);
    putText(b, t.suffix);
    putU32(b, t.unitType);
    putText(b, t.unitName);
    putU16(b, t.minInteger);
    putU16(b, t.maxInteger);
    putFloat(b, t.minFloat);
    putFloat(b, t.maxFloat);
    putU16(b, t.warning);
    putU16(b, t.alarm);
    putU32(b, t.valueType);
    putText(b, t.valueTypeName);
  }
  return b;
}

// Tag blocks with a 32-bit count, then families with a 16-bit one. A family's own tag count is one
// byte, so it lists at most 255 tags. Tag ids are not checked against the metadata.
Bytes AcmfWriter::data() const {
  Bytes b;
  putU32(b, static_cast<uint32_t>(blocks.size()));
  for (const TagBlock& k : blocks) {
    putU16(b, k.tag);
    putU32(b, static_cast<uint32_t>(k.bytes.size()));
    append(b, k.bytes);
  }
  putU16(b, static_cast<uint16_t>(families.size()));
  for (const FamilyRecord& f : families) {
    putU32(b, f.id);
    putText(b, f.name);
    b.push_back(static_cast<uint8_t>(f.tags.size()));
    for (uint16_t t : f.tags) putU16(b, t);
  }
  return b;
}

Bytes AcmfWriter::file() const {
  const Bytes s = importBlock(scheme, singleByteScheme), m = metadata(), d = data();
  // The sections lie back to back, so each offset is the previous one plus that section's size. A
  // scheme block of 1000 bytes and metadata of 300 give 20, 1020 and 1320.
  const uint32_t at = 20, meta = at + static_cast<uint32_t>(s.size()), dat = meta + static_cast<uint32_t>(m.size());
  Bytes b = fileHeader(at, meta, dat);
  append(b, s);
  append(b, m);
  append(b, d);
  return b;
}

// A declared size of zero or more replaces the true uncompressed size in both headers, while the
// checksum and the packed size still describe the real entry. A negative one keeps the true size.
Bytes zipOf(const Bytes& entry, bool deflated, int64_t declaredSize) {
  Bytes packed;
  if (deflated) {
    z_stream z{};
    // Negative window bits select raw deflate without the zlib header and trailer, as zip entries
    // require. The buffer has the size of deflateBound, so one call with Z_FINISH can complete the
    // stream.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    packed.resize(deflateBound(&z, static_cast<uLong>(entry.size())));
    z.next_in = const_cast<Bytef*>(entry.data());
    z.avail_in = static_cast<uInt>(entry.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
  } else {
    packed = entry;
  }
  const uint32_t crc = static_cast<uint32_t>(crc32(0, entry.data(), static_cast<uInt>(entry.size())));
  const uint32_t size = declaredSize >= 0 ? static_cast<uint32_t>(declaredSize) : static_cast<uint32_t>(entry.size());
  const std::string name = "trend.acmf";
  // The local header and the central directory record share this run of fields and differ only in
  // what surrounds it.
  auto common = [&](Bytes& b) {
    putU16(b, 20);  // version needed
    putU16(b, 0);   // flags
    putU16(b, deflated ? 8 : 0);
    putU16(b, 0);     // time
    putU16(b, 0x21);  // date: 1980-01-01
    putU32(b, crc);
    putU32(b, static_cast<uint32_t>(packed.size()));
    putU32(b, size);
    putU16(b, static_cast<uint16_t>(name.size()));
    putU16(b, 0);  // extra
  };
  Bytes b;
  putU32(b, 0x04034b50);
  common(b);
  b.insert(b.end(), name.begin(), name.end());
  append(b, packed);
  const uint32_t cd = static_cast<uint32_t>(b.size());
  putU32(b, 0x02014b50);
  putU16(b, 20);  // made by
  common(b);
  putU16(b, 0);  // comment
  putU16(b, 0);  // disk
  putU16(b, 0);  // internal attributes
  putU32(b, 0);  // external attributes
  // The entry is the first thing in the archive, so its local header is at offset 0.
  putU32(b, 0);  // local header
  b.insert(b.end(), name.begin(), name.end());
  const uint32_t cdSize = static_cast<uint32_t>(b.size()) - cd;
  putU32(b, 0x06054b50);
  putU16(b, 0);
  putU16(b, 0);
  putU16(b, 1);
  putU16(b, 1);
  putU32(b, cdSize);
  putU32(b, cd);
  putU16(b, 0);
  return b;
}

// The day of the week stays 0 and the date is not validated, so impossible dates can be built too.
SYSTEMTIME systemTime(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

}  // namespace ac24::test
