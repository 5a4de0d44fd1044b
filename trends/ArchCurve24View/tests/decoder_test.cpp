// The archive file decoder: machine data from a whole file, tag data blocks, the base time, the
// families, the ZIP archive in memory, and files cut or bent anywhere.
#include <gtest/gtest.h>

#include <set>

#include "acmfdecoder.h"
#include "acmfwriter.h"
#include "qx/bytes.h"
#include "qx/text.h"

namespace ac24::test {
namespace {

// Writes archive files in memory, decodes them and compares the machine data with what was
// written, then does the same with files and archives that are cut or altered. Plain files go to
// DecodeFile with code page 1251; ZIP archives go to Decode, and their unpacking is also tested
// alone through readFirstEntry. Successful decodings must keep samples in file order and take the
// base time from the first block. Failed ones must give the expected error and leave no partial
// data behind. The two start times differ in hour and milliseconds, so a base time taken from the
// wrong block shows.
const SYSTEMTIME kT0 = systemTime(2024, 5, 17, 8, 0, 0, 250);
const SYSTEMTIME kLater = systemTime(2024, 5, 17, 9, 0, 0);

// Machine, two tags, one block of each kind (and one of another kind), two families.
AcmfWriter sampleFile() {
  AcmfWriter w;
  // The five ids differ from one another, so two fields read in the wrong order would show.
  w.machine = {7, 8, 9, 10, 11, "\xC7\xE0\xE2\xEE\xE4", "Plant", "Shop", "Model", "Pump 1"};  // "Завод"
  TagRecord a;
  a.id = 5;
  a.name = "Bearing 1";
  a.logicNum = 3;
  a.direction = 2;
  a.directionName = "V";
  a.suffix = "rms";
  a.unitType = 201;
  a.unitName = "mm/s";
  a.minInteger = 0;
  a.maxInteger = 1000;
  a.minFloat = 0;
  a.maxFloat = 50;
  a.warning = 200;
  a.alarm = 400;
  a.valueType = 4;
  a.valueTypeName = "RMS";
  // The second tag shares all but id, name and unit with the first.
  TagRecord b = a;
  b.id = 9;
  b.name = "Speed";
  b.unitType = 301;
  w.tags = {a, b};
  // The three extra bytes before the record force the decoder to go by the length given in the
  // block. The blocks of tags 5 and 9 alternate, so the samples of a tag have to be gathered from
  // separate places.
  w.blocks = {{5, evenlySpacedBlock(kT0, 1000, 4, packValues({100, 105, 103, 103}), 3)},
              {9, explicitBlock(kLater, {0, 1500, 400}, {7, 70000, 9}, 2)},
              {9, Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}},  // another kind: skipped
              {5, explicitBlock(kLater, {4000}, {0xFFFFFFFFu})}};
  w.families = {{1, "Bearings", {9, 5}}, {2, "\xCF\xF3\xF1\xF2\xE0\xFF", {}}};  // "Пустая"
  return w;
}

TEST(AcmfDecoder, MachineDataOfAWholeFile) {
  CACMFDecoderTT decoder;
  CAC24MMachineData d;
  ASSERT_EQ(decoder.DecodeFile(sampleFile().file(), d, 1251), 0u);

  const AC24MMachineInfo& m = d.machineInfo();
  EXPECT_EQ(m.m_CompanyId, 7u);
  EXPECT_EQ(m.m_CompanyName, u"\u0417\u0430\u0432\u043E\u0434");
  EXPECT_EQ(m.m_PlantId, 8u);
  EXPECT_EQ(m.m_ShopName, u"Shop");
  EXPECT_EQ(m.m_MachineModelId, 10u);
  EXPECT_EQ(m.m_MachineModelName, u"Model");
  EXPECT_EQ(m.m_MachineId, 11u);
  EXPECT_EQ(m.m_MachineName, u"Pump 1");

  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(d.tagInfo(5), nullptr);
  const AC24MTagInfo& t = *d.tagInfo(5);
  EXPECT_EQ(t.m_TagName, u"Bearing 1");
  EXPECT_EQ(t.m_LogicNum, 3);
  EXPECT_EQ(t.m_DirectionID, 2u);
  EXPECT_EQ(t.m_DirectionName, u"V");
  EXPECT_EQ(t.m_Suffix, u"rms");
  EXPECT_EQ(t.m_UnitTypeID, 201u);
  EXPECT_EQ(t.m_UnitTypeName, u"mm/s");
  EXPECT_EQ(t.m_MaxInteger, 1000);
  EXPECT_EQ(t.m_MaxFloat, 50.0f);
  EXPECT_EQ(t.m_WarningLevel, 200);
  EXPECT_EQ(t.m_AlarmLevel, 400);
  EXPECT_EQ(t.m_ValueTypeID, 4u);
  EXPECT_EQ(t.m_ValueTypeName, u"RMS");
  EXPECT_EQ(d.tagInfo(9)->m_UnitTypeID, 301u);
  EXPECT_EQ(d.tagInfo(6), nullptr);

  // Evenly spaced: sample i at i x step; explicit: pairs in order; the first block's t0 is the base.
  EXPECT_EQ(d.timedValues(5), (std::vector<uint64_t>{timedValue(0, 100), timedValue(1000, 105), timedValue(2000, 103),
                                                     timedValue(3000, 103), timedValue(4000, 0xFFFFFFFFu)}));
  // The decoder does not sort: 400 stays behind 1500. Offsets are also kept as they stand in their
  // block, not moved by the hour between the two start times, which is why tag 5 above goes on
  // with 4000.
  EXPECT_EQ(d.timedValues(9), (std::vector<uint64_t>{timedValue(0, 7), timedValue(1500, 70000), timedValue(400, 9)}));
  // The time fills the high 32 bits and the value the low ones, so sorting the plain numbers sorts
  // by time.
  EXPECT_EQ(timedValue(3, 4), 0x0000000300000004u);
  EXPECT_TRUE(d.hasTimedValues(9));
  EXPECT_FALSE(d.hasTimedValues(6));
  EXPECT_TRUE(d.m_bBaseTimeWasSet);
  // 8 h and 250 ms belong to the first block; the later blocks start at 9 h and 0 ms.
  EXPECT_EQ(d.m_stBaseTime.wHour, 8);
  EXPECT_EQ(d.m_stBaseTime.wMilliseconds, 250);

  // Families: new GUIDs, file ids, names, the tags in the order they were added.
  ASSERT_EQ(d.families().size(), 2u);
  // The map is ordered by GUID, which is new at every decoding, so the families are told apart by
  // their file ids and not by position.
  std::set<int32_t> ids;
  for (const auto& [guid, f] : d.families()) {
    EXPECT_EQ(guid, f.m_FamilyId);
    EXPECT_NE(guid, GUID{});
    ids.insert(f.m_FileFamilyId);
    if (f.m_FileFamilyId == 1) {
      EXPECT_EQ(f.m_FamilyName, u"Bearings");
      EXPECT_EQ(f.m_FamilyTags, (std::vector<uint16_t>{9, 5}));
    } else {
      EXPECT_EQ(f.m_FamilyName, u"\u041F\u0443\u0441\u0442\u0430\u044F");
      EXPECT_TRUE(f.m_FamilyTags.empty());
    }
  }
  EXPECT_EQ(ids, (std::set<int32_t>{1, 2}));
  CAC24MMachineData again;
  ASSERT_EQ(decoder.DecodeFile(sampleFile().file(), again, 1251), 0u);
  EXPECT_NE(again.families().begin()->first, d.families().begin()->first);  // read anew, made anew
}

TEST(AcmfDecoder, TheSchemeAsSingleByteTextReadsTheSame) {
  AcmfWriter w = sampleFile();
  // The scheme is now written as a 0xF1 byte and single-byte text, so the decoder has to recognise
  // the form from the bytes themselves.
  w.singleByteScheme = true;
  CACMFDecoderTT decoder;
  CAC24MMachineData d;
  ASSERT_EQ(decoder.DecodeFile(w.file(), d, 1251), 0u);
  EXPECT_EQ(d.machineInfo().m_MachineName, u"Pump 1");
  EXPECT_EQ(d.timedValues(5).size(), 5u);
  EXPECT_EQ(d.families().size(), 2u);
}

// Lists long enough for the file's own memory, one of them growing over several blocks of both
// kinds from the ordinary heap into it: every value kept, and the lists outlive the decoder,
// copied and moved.
TEST(AcmfDecoder, LongListsOutliveTheDecoder) {
  constexpr uint32_t kN = 20'000;
  std::vector<int64_t> values(kN);
  // Neighbouring values differ by 37, or by 37 - 4096 = -4059 where the remainder wraps, so the
  // packed deltas have both signs and different sizes.
  for (uint32_t i = 0; i < kN; ++i) values[i] = (i * 37) % 4096;
  AcmfWriter w = sampleFile();
  // Tag 5 grows in four steps, 5000, 3, 20000 and 20000 samples, and the long list of tag 9 is
  // filled between the first two.
  w.blocks = {{5, evenlySpacedBlock(kT0, 10, 5'000, packValues({values.begin(), values.begin() + 5'000}))},
              {9, evenlySpacedBlock(kT0, 1000, kN, packValues(values))},
              {5, explicitBlock(kLater, {1, 2, 3}, {4, 5, 6})},
              {5, evenlySpacedBlock(kT0, 10, kN, packValues(values))},
              {5, evenlySpacedBlock(kT0, 10, kN, packValues(values))}};
  CAC24MMachineData moved;
  {
    CACMFDecoderTT decoder;
    CAC24MMachineData d;
    ASSERT_EQ(decoder.DecodeFile(w.file(), d, 1251), 0u);
    // The decoder and d both end with this scope, so a list still leaning on memory they own would
    // fail in the checks below.
    moved = std::move(d);
  }
  const CAC24MMachineData copy = moved;
  // The cast gives both pointers one type, which the braced list needs: moved is not const, copy
  // is.
  for (const CAC24MMachineData* d : {static_cast<const CAC24MMachineData*>(&moved), &copy}) {
    const std::vector<uint64_t> a = d->timedValues(5), b = d->timedValues(9);
    // 5000 + 3 + 2 x 20000 = 45003 samples for tag 5.
    ASSERT_EQ(a.size(), 5'000 + 3 + 2 * kN);
    ASSERT_EQ(b.size(), kN);
    EXPECT_EQ(a[4'999], timedValue(49'990, uint32_t(values[4'999])));
    // Index 5000 is the first sample of the explicit block, so 5001 is its second: offset 2, value
    // 5.
    EXPECT_EQ(a[5'001], timedValue(2, 5));
    // The last block of tag 5 starts at index 5003 + 20000 = 25003, and its times begin again at
    // 0.
    for (uint32_t i = 0; i < kN; ++i) {
      ASSERT_EQ(b[i], timedValue(i * 1000, uint32_t(values[i]))) << i;
      ASSERT_EQ(a[5'003 + kN + i], timedValue(i * 10, uint32_t(values[i]))) << i;
    }
  }
}

TEST(AcmfDecoder, TagDataBlocksThatAreRejected) {
  const Bytes cutPacked = [] {
    Bytes p = packValues({1, 2, 3});
    // The last byte holds the end of the packed values, so without it the three values asked for
    // cannot all be read.
    p.pop_back();
    return p;
  }();
  // Each block breaks one rule. Lengths 8 and 4 mean two times but one value. A step of 0x80000000
  // ms puts the third sample at 2 x 2^31 = 2^32 ms, one more than 32 bits can hold.
  const struct {
    const char* what;
    Bytes block;
    DWORD error;
  } cases[] = {
      {"time and value lengths differ", explicitBlockOfLengths(kT0, 8, 4), AC24_E_TIMES_VALUES},
      {"pairs past the block", explicitBlockOfLengths(kT0, 8, 8), AC24_E_TAG_BLOCK},
      {"shorter than its kind", Bytes{1, 0x10, 0xEF, 0xBE, 0, 0, 0, 0}, AC24_E_TAG_BLOCK},
      {"extra length past the block",
       [] {
         Bytes b = evenlySpacedBlock(kT0, 10, 0, packBlocks({}));
         // Byte 8 is the low byte of the extra length, after the kind and sub-kind; it goes from 0
         // to 255, more than the block has.
         b[8] = 0xFF;
         return b;
       }(),
       AC24_E_TAG_BLOCK},
      {"record shorter than its fields",
       [] {
         Bytes b = evenlySpacedBlock(kT0, 10, 0, {});
         // With no packed values the block ends with its record, so the byte removed is one of the
         // record's own.
         b.pop_back();
         return b;
       }(),
       AC24_E_TAG_BLOCK},
      {"packed values cut", evenlySpacedBlock(kT0, 10, 3, cutPacked), AC24_E_PACKED_PAST_END},
      {"N of 2^32 - 1", evenlySpacedBlock(kT0, 10, 0xFFFFFFFFu, packBlocks({})), AC24_E_PACKED_COUNT},
      {"times past 2^32 - 1 ms", evenlySpacedBlock(kT0, 0x80000000u, 3, packValues({1, 2, 3})), AC24_E_TIME_OVERFLOW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AcmfWriter w;
    // A good block for the same tag comes first, so the failure happens when samples have already
    // been read and there is something to drop.
    w.blocks = {{5, evenlySpacedBlock(kLater, 1000, 1, packValues({4}))}, {5, c.block}};
    CACMFDecoderTT decoder;
    CAC24MMachineData d;
    // An entry from before the call; it must be gone as well after the failure.
    d.m_TagsInfos[1] = {};
    EXPECT_EQ(decoder.DecodeFile(w.file(), d, 1251), c.error);
    EXPECT_FALSE(d.hasTimedValues(5));  // nothing is kept of a failed decoding
    EXPECT_TRUE(d.m_TagsInfos.empty());
  }
}

TEST(AcmfDecoder, ZipArchiveReadInMemory) {
  const Bytes file = sampleFile().file();
  for (bool deflated : {true, false}) {
    SCOPED_TRACE(deflated);
    CACMFDecoderTT decoder;
    CAC24MMachineData d;
    ASSERT_EQ(decoder.Decode(zipOf(file, deflated), d), 0u);
    EXPECT_EQ(d.machineInfo().m_CompanyName, u"\u0417\u0430\u0432\u043E\u0434");  // the default device code page
    EXPECT_EQ(d.timedValues(9).size(), 3u);
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(readFirstEntry(zipOf(file), out), 0u);
  EXPECT_EQ(out, file);

  const Bytes zip = zipOf(file);
  // Just the 22-byte end record of a ZIP archive with all counts at zero: it opens as an archive
  // but has no entry to read.
  const Bytes emptyZip{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes badData = zip;
  // One changed byte is enough: either the data no longer inflates or its CRC no longer matches,
  // and both give the same error.
  badData[50] ^= 0xFF;
  // The cap is compared with the size the headers declare. One byte over is refused, and so is a
  // declared 4 GiB - 1, although the entry itself is small.
  const struct {
    const char* what;
    Bytes zip;
    size_t cap;
    DWORD error;
  } cases[] = {
      {"no bytes", {}, kAcmfMaxEntrySize, AC24_E_ZIP_OPEN},
      {"no ZIP archive", file, kAcmfMaxEntrySize, AC24_E_ZIP_OPEN},
      {"an empty ZIP archive (no first entry)", emptyZip, kAcmfMaxEntrySize, AC24_E_ZIP_ENTRY},
      {"a declared size past the cap", zip, file.size() - 1, AC24_E_ZIP_TOO_LARGE},
      {"a declared size of 4 GiB - 1", zipOf(file, true, 0xFFFFFFFF), kAcmfMaxEntrySize, AC24_E_ZIP_TOO_LARGE},
      {"a declared size shorter than the data", zipOf(file, true, 100), kAcmfMaxEntrySize, AC24_E_ZIP_ENTRY},
      {"a stored entry of a shorter declared size", zipOf(file, false, 100), kAcmfMaxEntrySize, AC24_E_ZIP_ENTRY},
      {"data that does not inflate or check", badData, kAcmfMaxEntrySize, AC24_E_ZIP_ENTRY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled beforehand, so that the empty result proves the call clears the output when it fails.
    out.assign(3, 1);
    EXPECT_EQ(readFirstEntry(c.zip, out, c.cap), c.error);
    EXPECT_TRUE(out.empty());
  }
  CACMFDecoderTT decoder;
  CAC24MMachineData d;
  // Decode passes on the error of the unpacking step unchanged.
  EXPECT_EQ(decoder.Decode(emptyZip, d), AC24_E_ZIP_ENTRY);
}

Bytes smallFile() {
  AcmfWriter w;
  w.machine.machineName = "M";
  TagRecord t;
  t.id = 5;
  t.name = "T";
  w.tags = {t};
  // One block of each kind, so the cuts pass through both record forms. The file is kept small
  // because the tests below decode it once for nearly every byte.
  w.blocks = {{5, evenlySpacedBlock(kT0, 1000, 3, packValues({1, 2, 3}))}, {5, explicitBlock(kT0, {9}, {9})}};
  w.families = {{1, "F", {5}}};
  return w.file();
}

TEST(AcmfDecoder, FilesCutAtEveryOffsetFail) {
  const Bytes file = smallFile();
  CACMFDecoderTT decoder;
  // Inside the scheme text every cut fails the same check (its length past the end): there every
  // 61st offset is enough.
  const size_t schemeEnd = qx::getU32(file.data() + 12);
  // The steps of 61 start past the header and the scheme's length field, and stop within 61 bytes
  // of the scheme's end. From there each offset is tried again, so the boundary and all of the
  // metadata and data are cut at every byte.
  for (size_t n = 0; n < file.size(); n += (n > 30 && n + 61 < schemeEnd) ? 61 : 1) {
    CAC24MMachineData d;
    const DWORD r = decoder.DecodeFile(std::span<const uint8_t>(file.data(), n), d, 1251);
    // Which check fails depends on the cut, so any error will do.
    ASSERT_NE(r, 0u) << n;
    EXPECT_TRUE(d.m_TagsInfos.empty() && d.m_FamiliesInfos.empty() && !d.m_bBaseTimeWasSet) << n;
  }
}

TEST(AcmfDecoder, ArchivesCutAtEveryOffsetFail) {
  CACMFDecoderTT decoder;
  const Bytes zip = zipOf(smallFile());
  // The end record of a ZIP archive is at its very end, so even a cut of one byte damages it.
  for (size_t n = 0; n < zip.size(); ++n) {
    CAC24MMachineData d;
    ASSERT_NE(decoder.Decode(std::span<const uint8_t>(zip.data(), n), d), 0u) << n << " of " << zip.size();
  }
}

TEST(AcmfDecoder, HostileFiles) {
  // The metadata names itself: a self-calling definition.
  AcmfWriter selfCalling = sampleFile();
  // $Metadata consists of $Metadata, so following the definition would never end; the decoder has
  // to stop at its depth limit.
  selfCalling.scheme =
      u"<A_SCHEME><Defs><Define>$Metadata</Define><S>$Metadata</S>"
      u"<Define>$Data</Define></Defs></A_SCHEME>";
  // Four billion tag blocks announced.
  AcmfWriter manyBlocks;
  Bytes countless = manyBlocks.file();
  // The header keeps the data offset at byte 16, and the data starts with the u32 block count that
  // the loop below sets to 0xFFFFFFFF.
  const uint32_t dataAt = qx::getU32(countless.data() + 16);
  for (int i = 0; i < 4; ++i) countless[dataAt + i] = 0xFF;
  AcmfWriter notXml = sampleFile();
  notXml.scheme = u"this is no layout";
  AcmfWriter redefines = sampleFile();
  redefines.scheme = u"<A_SCHEME><Defs><Define>$ACMF</Define></Defs></A_SCHEME>";
  Bytes oddScheme = sampleFile().file();
  // The scheme block follows the 20-byte header and starts with a u32 of 0, so byte 24 is the low
  // byte of its length.
  oddScheme[24] |= 1;  // the scheme's byte length made odd
  const struct {
    const char* what;
    Bytes file;
    DWORD error;
  } cases[] = {
      {"a self-calling definition", selfCalling.file(), AC24_E_DEPTH},
      {"a block count of 2^32 - 1", countless, AC24_E_COUNT_PAST_END},
      {"a scheme that is no XML", notXml.file(), AC24_E_SCHEME},
      {"a scheme redefining the root", redefines.file(), AC24_E_BUILT_IN},
      {"an odd UTF-16 length", oddScheme, AC24_E_ODD_UTF16},
      {"a scheme offset past the end", fileHeader(999, 20, 20), AC24_E_OFFSET_PAST_END},
      {"no metadata definition",
       [] {
         // All three offsets point just past the header and inside the file, so the offset check
         // passes and the error comes from the scheme, which defines nothing.
         Bytes b = fileHeader(20, 20, 20);
         append(b, importBlock(u"<A_SCHEME/>"));
         return b;
       }(),
       AC24_E_NO_DEFINITION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CACMFDecoderTT decoder;
    CAC24MMachineData d;
    EXPECT_EQ(decoder.DecodeFile(c.file, d, 1251), c.error);
  }
}

}  // namespace
}  // namespace ac24::test
