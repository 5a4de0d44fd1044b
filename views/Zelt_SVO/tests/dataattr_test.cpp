// The data display and user attribute records: their streams byte for byte (from defaults and
// from changed records), the edge cases of loading, and hostile streams.
#include <gtest/gtest.h>

#include "dataattr.h"
#include "svotest.h"

namespace {

using namespace svo;
using namespace svotest;
using qx::chart::kStgErrBadCount;
using qx::chart::kStgErrShortData;
using qx::chart::kStgErrVersion;

// Every field is derived from n, and the bytes inside Data1, Data2 and Data3 differ for small n,
// so a swapped byte order shows in a comparison. For n = 1 the fields are 0x01020304, 0x0506,
// 0x0708 and the bytes 1 to 8.
GUID guidOf(uint8_t n) {
  GUID g{};
  g.Data1 = 0x01020304u * n;
  g.Data2 = static_cast<uint16_t>(0x0506 * n);
  g.Data3 = static_cast<uint16_t>(0x0708 * n);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(n + i);
  return g;
}

// The bytes of a GUID as a stream holds it (fields little-endian).
Bytes guidBytes(uint8_t n) {
  // For n = 1 the result is 04 03 02 01, 06 05, 08 07 and then 01 to 08. The last eight bytes are
  // a plain array, so they are copied without any reordering.
  const GUID g = guidOf(n);
  Bytes b(16);
  putI32(b, 0, g.Data1);
  putI16(b, 4, g.Data2);
  putI16(b, 6, g.Data3);
  for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
  return b;
}

// One list entry as stored.
Bytes entryBytes(uint8_t guid, bool shown, double low, double high, const std::string& name) {
  // An entry has 37 fixed bytes: the GUID at 0, the shown byte at 16, low at 17, high at 25 and
  // the name length at 33, with no padding after the shown byte. The name follows without a
  // terminator, so "Band" gives 41 bytes.
  Bytes b = guidBytes(guid);
  b.push_back(shown ? 1 : 0);
  Bytes tail(8 + 8 + 4);
  putF64(tail, 0, low);
  putF64(tail, 8, high);
  // The length counts bytes, not characters, which matters for names outside ASCII.
  putI32(tail, 16, static_cast<int64_t>(name.size()));
  b = append(b, tail);
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// The parameter is 64 bits wide so that a caller can pass patterns such as 0x80000000, which do
// not fit a signed 32-bit integer.
Bytes i32Bytes(int64_t v) {
  Bytes b(4);
  putI32(b, 0, v);
  return b;
}

// The "SpectrumAttr" image of a record after SetDefaults.
Bytes defaultSpectrumBytes() {
  // The image is the version at 0, five range records of 56 bytes (six doubles and two 32-bit
  // modes) from 4 to 283, and the spectrum block from 284. The gaps, such as 289 to 291 before the
  // integer at 292, must be written as zeros, because the comparison covers them too.
  Bytes b(404, 0);
  putI32(b, 0, 7);
  putRange(b, 4, 0, 1, 0, 1, 0, 1);
  // The six numbers are the data, manual and view limits, in pairs. Records 1 to 4 differ from
  // each other in the manual maximum (5, 3, 2, 10), so exchanged records are noticed.
  putRange(b, 60, 0, 1, 0, 5, 0, 1);
  putRange(b, 116, 0, 1, 0, 3, 0, 1);
  putRange(b, 172, 0, 1, 0, 2, 0, 1);
  putRange(b, 228, 0, 1, 0, 10, 0, 1);
  for (size_t i = 284; i < 288; ++i) b[i] = 1;  // Hz, X linear, Y linear, 2-D; profile 0
  putI32(b, 292, 3);
  putI32(b, 300, 8192);
  putI32(b, 304, 3200);
  putI32(b, 308, 0);
  putI32(b, 312, 1);
  putI32(b, 316, 0);
  b[320] = 1;
  b[321] = 1;
  // The order range is a sixth record of the same 56-byte form, stored inside the block: 324 + 56
  // = 380, where the first waterfall factor starts.
  putRange(b, 324, 0, 1, 0, 1000, 0, 1);
  putF64(b, 380, 2.0 / 3.0);
  putF64(b, 388, 0.45);
  return b;
}

TEST(SpectrumAttr, StreamOfTheDefaults) {
  CSV_SpectrumAttr a;
  a.SetDefaults();
  EXPECT_EQ(written(a), defaultSpectrumBytes());
  EXPECT_EQ(a.GetStreamName(), u"SpectrumAttr");
  EXPECT_EQ(a.GetTitleId(), 1176);
  // A second instance with another stream name and title must give the same bytes, since neither
  // of the two is part of the stream.
  CSV_SpectrumAttr env(u"EnvSpectAttr", kTitleEnvSpectAttr);
  env.SetDefaults();
  EXPECT_EQ(written(env), defaultSpectrumBytes());
}

TEST(SpectrumAttr, StreamOfAChangedRecord) {
  CSV_SpectrumAttr a;
  a.SetDefaults();
  // Range r lies at 4 + 56 * r, so this record is expected at 116. Its modes are 2 and 2 instead
  // of the default 1 and 1.
  a.Range(2) = RangeRecord{-1.5, 2.5, 3, 4, 5, 6, 2, 2};
  SpectrumBlock& k = a.Block();
  k.hz = 0;
  k.profile = 1;
  k.profileBand = 7;
  k.mask = 1;
  k.absoluteBands = 1;
  k.relativeBands = 1;
  k.fourier = qx::chart::FourierParams{16384, 6400, 50, 4, 1, 0, 0};
  k.orders = RangeRecord{1, 2, 3, 4, 5, 6, 2, 1};
  k.waterfallX = 0.5;
  k.waterfallY = 0.25;
  k.rpm = 1;
  Bytes b = defaultSpectrumBytes();
  putRange(b, 116, -1.5, 2.5, 3, 4, 5, 6, 2, 2);
  b[284] = 0;
  b[288] = 1;
  putI32(b, 292, 7);
  b[296] = b[297] = b[298] = 1;
  putI32(b, 300, 16384);
  putI32(b, 304, 6400);
  putI32(b, 308, 50);
  putI32(b, 312, 4);
  putI32(b, 316, 1);
  b[320] = 0;
  b[321] = 0;
  putRange(b, 324, 1, 2, 3, 4, 5, 6, 2, 1);
  putF64(b, 380, 0.5);
  putF64(b, 388, 0.25);
  b[396] = 1;
  EXPECT_EQ(written(a), b);
  // Read back whole; the modified flag is set after the read.
  CSV_SpectrumAttr back;
  qx::ComPtr<IStream> s = qx::test::streamOf(b);
  ASSERT_EQ(back.Read(s.get()), S_OK);
  EXPECT_EQ(back.Block().fourier.modified, 1);
  // The expected image holds 0 for this flag while the read has set it to 1, so it is cleared
  // before the record is written again for comparison.
  back.Block().fourier.modified = 0;
  EXPECT_EQ(written(back), b);
}

TEST(CepstrumAttr, StreamOfTheDefaultsAndOfChangedRanges) {
  CSV_DataAttr a;
  a.SetDefaults();
  // The base record alone is the version and the ranges: 4 + 5 * 56 = 284 bytes, with no block
  // behind them.
  Bytes b(284, 0);
  putI32(b, 0, 7);
  for (size_t r = 0; r < 5; ++r) putRange(b, 4 + 56 * r, 0, 1, 0, 1, 0, 1);
  EXPECT_EQ(written(a), b);
  a.Range(4) = RangeRecord{-3, -2, -1, 0, 1, 2, 2, 2};
  putRange(b, 228, -3, -2, -1, 0, 1, 2, 2, 2);
  EXPECT_EQ(written(a), b);
  // SetDefaults keeps the doubles and resets the modes.
  a.SetDefaults();
  putRange(b, 228, -3, -2, -1, 0, 1, 2, 1, 1);
  EXPECT_EQ(written(a), b);
}

// Version, ranges and wave block without the two lists, which lets the tests append their own
// counts and entries at offset 296. The characteristic is the integer at 292 and stays 0 here.
Bytes defaultWaveHead() {
  Bytes b(296, 0);
  putI32(b, 0, 7);
  putRange(b, 4, 0, 1, 0, 1, 0, 1);
  putRange(b, 60, 0, 1, -20, 20, 0, 1);
  putRange(b, 116, 0, 1, -10, 10, 0, 1);
  putRange(b, 172, 0, 1, -30, 30, 0, 1);
  putRange(b, 228, 0, 1, -50, 50, 0, 1);
  b[284] = 1;  // show source
  b[287] = 1;  // filters changed
  b[288] = 1;  // view changed
  return b;
}

TEST(WaveAttr, StreamOfTheDefaults) {
  CSV_WaveAttr a;
  a.SetDefaults();
  // Empty lists still store their counts, so the shortest wave stream has 296 + 4 + 4 = 304 bytes.
  EXPECT_EQ(written(a), append(append(defaultWaveHead(), i32Bytes(0)), i32Bytes(0)));
}

TEST(WaveAttr, StreamWithFiltersAndEnvelopes) {
  CSV_WaveAttr a;
  a.SetDefaults();
  a.Block().showFilters = 1;
  a.Block().characteristic = 2;
  a.Filters() = {{guidOf(1), true, 10, 500, "Band", true}, {guidOf(2), false, 0.5, 20, "Фильтр", false}};
  a.Envelopes() = {{guidOf(3), true, 1000, 4000, "", true}};
  Bytes head = defaultWaveHead();
  head[285] = 1;
  putI32(head, 292, 2);
  // The filter count and its entries come first, then the envelope count and its entries. There is
  // no marker between the lists, so a reader finds the second count only by consuming each name at
  // its exact length.
  const Bytes expected =
      append(append(append(append(append(append(head, i32Bytes(2)), entryBytes(1, true, 10, 500, "Band")),
                                  entryBytes(2, false, 0.5, 20, "Фильтр")),
                           i32Bytes(1)),
                    entryBytes(3, true, 1000, 4000, "")),
             {});
  EXPECT_EQ(written(a), expected);
  // Read back: the changed marks are not stored, the change flags are set.
  CSV_WaveAttr back;
  // Cleared beforehand so that the 1 checked after the read cannot be left over from construction.
  back.Block().filtersChanged = 0;
  qx::ComPtr<IStream> s = qx::test::streamOf(expected);
  ASSERT_EQ(back.Read(s.get()), S_OK);
  ASSERT_EQ(back.Filters().size(), 2u);
  EXPECT_EQ(back.Filters()[1].name, "Фильтр");
  EXPECT_EQ(back.Filters()[1].low, 0.5);
  // This filter was marked as changed when it was written, yet an entry newly created by the read
  // starts unmarked.
  EXPECT_FALSE(back.Filters()[0].changed);
  EXPECT_EQ(back.Envelopes()[0].high, 4000);
  EXPECT_EQ(back.Block().filtersChanged, 1);
  EXPECT_EQ(back.Block().viewChanged, 1);
  EXPECT_EQ(written(back), expected);
}

TEST(WaveAttr, AnEntryAtAnExistingPlaceKeepsItsChangedMark) {
  CSV_WaveAttr a;
  a.Filters() = {{guidOf(1), true, 1, 2, "A", true}};
  const Bytes stream = written(a);
  CSV_WaveAttr b;
  // Two old entries meet a stream with one: the list shrinks to one, and the entry at index 0
  // takes the stored fields over its old ones. The mark is not in the stream, so the true checked
  // below is the one set here.
  b.Filters() = {{guidOf(9), false, 0, 0, "old", true}, {guidOf(8), false, 0, 0, "gone", true}};
  qx::ComPtr<IStream> s = qx::test::streamOf(stream);
  ASSERT_EQ(b.Read(s.get()), S_OK);
  ASSERT_EQ(b.Filters().size(), 1u);
  EXPECT_EQ(b.Filters()[0].name, "A");
  EXPECT_TRUE(b.Filters()[0].changed);
}

Bytes defaultUserBytes() {
  // The fields follow each other unaligned: the cursor flags take 12 to 17, the wave labels start
  // at 18, the spectrum labels at 26, the extremum options at 34 and the page at 46. The unit
  // index is at 66, the system of units at 70, and the last integer starts at the odd offset 75,
  // which gives 79 bytes.
  Bytes b(79, 0);
  putI32(b, 0, 7);
  putI32(b, 4, 1);
  putI32(b, 8, 50);
  b[12] = 1;
  b[15] = 1;
  b[22] = b[23] = 1;  // waveform labels: value, argument
  b[30] = b[31] = 1;  // spectrum labels
  b[34] = b[35] = 1;  // maximums, active graph only
  putI32(b, 38, 10);
  b[42] = 1;
  putI16(b, 46, 2);
  putI16(b, 48, 9);
  putI32(b, 70, 1);
  b[74] = 1;
  putI32(b, 75, -1);
  return b;
}

TEST(UserAttr, StreamOfTheDefaultsAndOfAChangedRecord) {
  CSV_UserAttr u;
  // Written without a call of SetDefaults, so the constructor itself has to supply these values.
  EXPECT_EQ(written(u), defaultUserBytes());
  u.signalType = 3;
  u.unitIndex = 1;  // differs from the system of units beside it, so a swap of the two shows
  u.waveCursor = CursorFlags{0, 1, 1};
  u.spectrumCursor = CursorFlags{1, 1, 0};
  u.listHeight = 120;
  // A label record is an integer followed by two flag bytes and two zero bytes. {1, 0, 1}
  // therefore becomes 1 at 18, 0 at 22 and 1 at 23, and the next record starts at 26.
  u.waveLabels = {1, 0, 1};
  u.spectrumLabels = {0, 1, 0};
  u.extremums = {0, 0, 25, 0};
  u.page = {1, 8, 100, 200, 300, 400};
  u.systemOfUnits = 2;
  u.runSpeedInHz = 0;
  u.runSpeedId = 0x11223344;
  Bytes b(79, 0);
  putI32(b, 0, 7);
  putI32(b, 4, 3);
  putI32(b, 8, 120);
  b[13] = b[14] = 1;
  b[15] = b[16] = 1;
  putI32(b, 18, 1);
  b[23] = 1;
  b[30] = 1;
  putI32(b, 38, 25);
  putI16(b, 46, 1);
  putI16(b, 48, 8);
  putI32(b, 50, 100);
  putI32(b, 54, 200);
  putI32(b, 58, 300);
  putI32(b, 62, 400);
  putI32(b, 66, 1);
  putI32(b, 70, 2);
  putI32(b, 75, 0x11223344);
  EXPECT_EQ(written(u), b);
  CSV_UserAttr back;
  qx::ComPtr<IStream> s = qx::test::streamOf(b);
  ASSERT_EQ(back.Read(s.get()), S_OK);
  EXPECT_EQ(written(back), b);
  EXPECT_EQ(back.GetPageParams()->right, 300);
  EXPECT_EQ(back.GetExtremumOptions()->count, 25);
}

// ---- Loading from a storage ----

TEST(DataAttrLoad, EdgeCases) {
  qx::ComPtr<IStorage> stg = memoryStorage();

  // A "UserAttr" of 78 bytes: short, and the user attributes take their defaults.
  Bytes user = defaultUserBytes();
  // The stream holds signal type 2 and the record is set to 0, while the default is 1. The final
  // comparison thus tells the defaults from both a partly applied stream and an untouched record.
  putI32(user, 4, 2);
  user.pop_back();
  putStream(stg.get(), u"UserAttr", user);
  CSV_UserAttr u;
  u.signalType = 0;
  EXPECT_EQ(u.Load(stg.get()), kStgErrShortData);
  EXPECT_EQ(written(u), defaultUserBytes());

  // A "SpectrumAttr" of version 6: the block, the modes and the manual ranges of records 1..4 take
  // their defaults; the data and view values and the manual range of record 0 stay.
  Bytes v6 = defaultSpectrumBytes();
  putI32(v6, 0, 6);
  putStream(stg.get(), u"SpectrumAttr", v6);
  CSV_SpectrumAttr s;
  // The values depend on r and differ from the defaults, so the checks below show for each record
  // which limits survived the load and which were replaced.
  for (int r = 0; r < 5; ++r) s.Range(r) = RangeRecord{-1.0 * r, 10.0 + r, -2.0 - r, 20.0 + r, -3, 30, 2, 2};
  s.Block().hz = 0;
  EXPECT_EQ(s.Load(stg.get()), kStgErrVersion);
  EXPECT_EQ(s.Block().hz, 1);
  EXPECT_EQ(s.Range(0).manualMin, -2.0);
  EXPECT_EQ(s.Range(0).manualMax, 20.0);
  const double manual[4][2] = {{0, 5}, {0, 3}, {0, 2}, {0, 10}};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(s.Range(r).dataMin, -1.0 * r);
    EXPECT_EQ(s.Range(r).dataMax, 10.0 + r);
    EXPECT_EQ(s.Range(r).viewMin, -3);
    EXPECT_EQ(s.Range(r).viewMax, 30);
    EXPECT_EQ(s.Range(r).rangeMode, 1);
    EXPECT_EQ(s.Range(r).viewMode, 1);
    if (r > 0) {
      // The table starts with record 1, hence the index r - 1: record 2 is expected to have the
      // limits 0 and 3.
      EXPECT_EQ(s.Range(r).manualMin, manual[r - 1][0]);
      EXPECT_EQ(s.Range(r).manualMax, manual[r - 1][1]);
    }
  }

  // A "WaveAttr" with 1001 band-pass filters: both lists empty.
  CSV_WaveAttr w;
  // Filled first, so that finding both lists empty afterwards is the work of Load.
  w.Filters().resize(3);
  w.Envelopes().resize(2);
  putStream(stg.get(), u"WaveAttr", append(defaultWaveHead(), i32Bytes(1001)));
  EXPECT_EQ(w.Load(stg.get()), kStgErrBadCount);
  EXPECT_TRUE(w.Filters().empty());
  EXPECT_TRUE(w.Envelopes().empty());

  // A missing stream: the defaults and 1; an empty stream name: 1 and the record untouched.
  CSV_DataAttr cep;
  cep.Range(1).rangeMode = 2;
  EXPECT_EQ(cep.Load(stg.get()), S_FALSE);
  EXPECT_EQ(cep.Range(1).rangeMode, 1);
  CSV_DataAttr unnamed(u"");
  unnamed.Range(1).rangeMode = 2;
  EXPECT_EQ(unnamed.Load(stg.get()), S_FALSE);
  EXPECT_EQ(unnamed.Range(1).rangeMode, 2);
}

TEST(DataAttrLoad, ThreeFiltersOverFiveLeaveTheStreamLongerAndLoadThree) {
  qx::ComPtr<IStorage> stg = memoryStorage();
  CSV_WaveAttr w;
  // i is promoted to int in the call, so the names are "Filter0" to "Filter4", all seven bytes
  // long.
  for (uint8_t i = 0; i < 5; ++i) w.Filters().push_back({guidOf(i), true, 1, 2, "Filter" + std::to_string(i), true});
  ASSERT_EQ(w.Save(stg.get()), S_OK);
  const size_t fiveLong = streamBytes(stg.get(), u"WaveAttr").size();
  w.Filters().resize(3);
  ASSERT_EQ(w.Save(stg.get()), S_OK);
  const Bytes stored = streamBytes(stg.get(), u"WaveAttr");
  // Saving overwrites from the start without shortening the stream. An entry takes 37 + 7 = 44
  // bytes, so five filters need 524 bytes and three need 436, and 88 old bytes remain at the end.
  // Loading goes by the stored counts and must ignore them.
  EXPECT_EQ(stored.size(), fiveLong);
  EXPECT_GT(stored.size(), written(w).size());
  CSV_WaveAttr back;
  EXPECT_EQ(back.Load(stg.get()), S_OK);
  ASSERT_EQ(back.Filters().size(), 3u);
  EXPECT_EQ(back.Filters()[2].name, "Filter2");
}

TEST(DataAttrLoad, ANameEndsAtItsFirstZeroByte) {
  CSV_WaveAttr w;
  // The explicit length 5 keeps the zero byte and "cd" in the stored name. The read must consume
  // all five bytes to find the envelope count behind them, although the resulting name has two.
  const Bytes stream = append(
      append(append(defaultWaveHead(), i32Bytes(1)), entryBytes(1, true, 1, 2, std::string("ab\0cd", 5))), i32Bytes(0));
  qx::ComPtr<IStream> s = qx::test::streamOf(stream);
  ASSERT_EQ(w.Read(s.get()), S_OK);
  ASSERT_EQ(w.Filters().size(), 1u);
  EXPECT_EQ(w.Filters()[0].name, "ab");
}

TEST(DataAttrLoad, OnAFileStorage) {
  qx::ComPtr<IStorage> stg = fileStorage();
  CSV_SpectrumAttr s;
  s.SetDefaults();
  // Both changed values differ from their defaults (3 here, 50 for the list height), so a load
  // that fell back to the defaults would be noticed. The two records share the storage under
  // separate stream names.
  s.Block().profileBand = 9;
  CSV_UserAttr u;
  u.listHeight = 77;
  ASSERT_EQ(s.Save(stg.get()), S_OK);
  ASSERT_EQ(u.Save(stg.get()), S_OK);
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  CSV_SpectrumAttr s2;
  CSV_UserAttr u2;
  EXPECT_EQ(s2.Load(stg.get()), S_OK);
  EXPECT_EQ(u2.Load(stg.get()), S_OK);
  EXPECT_EQ(s2.Block().profileBand, 9);
  EXPECT_EQ(u2.listHeight, 77);
}

// ---- Hostile and damaged streams ----

// A failed read leaves the record as it was: what Load then changes is only SetDefaults' part.
TEST(DataAttrRead, AFailedReadChangesNothing) {
  CSV_WaveAttr w;
  w.Filters() = {{guidOf(4), true, 3, 4, "keep", false}};
  // The stream carries 1 for this limit and two complete filters before the point where it ends.
  // Keeping 99 and "keep" requires that nothing is applied to the record until the whole stream
  // has been read.
  w.Range(0).dataMax = 99;
  const Bytes good = append(append(append(defaultWaveHead(), i32Bytes(2)), entryBytes(1, true, 1, 2, "x")),
                            entryBytes(2, true, 1, 2, "y"));
  qx::ComPtr<IStream> s = qx::test::streamOf(good);  // the envelope list is missing
  EXPECT_EQ(w.Read(s.get()), kStgErrShortData);
  ASSERT_EQ(w.Filters().size(), 1u);
  EXPECT_EQ(w.Filters()[0].name, "keep");
  EXPECT_EQ(w.Range(0).dataMax, 99);
}

TEST(DataAttrRead, ListCountsAndNameLengthsOutOfRange) {
  struct Case {
    const char* what;
    Bytes tail;  // after the 296 bytes of version, ranges and wave block
    HRESULT hr;
  };
  const Bytes oneEntryHead = append(guidBytes(1), Bytes(17, 0));  // GUID, shown, low, high
  // The cases stand on both sides of the limits: a count of 1000 is accepted and fails for lack of
  // data, while 1001 is refused as a count. A name of 4097 bytes is refused, and 4096 is read
  // successfully below. Bad counts have to be reported as such even though the stream ends right
  // after them.
  const Case cases[] = {
      {"negative count", i32Bytes(-1), kStgErrBadCount},
      {"count 2^31 - 1", i32Bytes(0x7FFFFFFF), kStgErrBadCount},
      {"1000 entries in a short stream", i32Bytes(1000), kStgErrShortData},
      {"negative name length", append(append(i32Bytes(1), oneEntryHead), i32Bytes(-5)), kStgErrBadCount},
      {"name length 4097", append(append(i32Bytes(1), oneEntryHead), i32Bytes(4097)), kStgErrBadCount},
      {"name length 2^31", append(append(i32Bytes(1), oneEntryHead), i32Bytes(0x80000000LL)), kStgErrBadCount},
      {"name one beyond the stream", append(append(append(i32Bytes(1), oneEntryHead), i32Bytes(4)), {'a', 'b', 'c'}),
       kStgErrShortData},
      {"envelope count 1001", append(i32Bytes(0), i32Bytes(1001)), kStgErrBadCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSV_WaveAttr w;
    qx::ComPtr<IStream> s = qx::test::streamOf(append(defaultWaveHead(), c.tail));
    EXPECT_EQ(w.Read(s.get()), c.hr);
  }
  // 4096 bytes are a name.
  CSV_WaveAttr w;
  const std::string name(4096, 'n');
  qx::ComPtr<IStream> s = qx::test::streamOf(
      append(append(append(defaultWaveHead(), i32Bytes(1)), entryBytes(1, true, 0, 1, name)), i32Bytes(0)));
  ASSERT_EQ(w.Read(s.get()), S_OK);
  EXPECT_EQ(w.Filters()[0].name.size(), 4096u);
}

// Every record cut at every byte: an error, and Load leaves the defaults.
TEST(DataAttrRead, StreamsCutAtEveryByte) {
  CSV_SpectrumAttr spectrum;
  spectrum.SetDefaults();
  CSV_DataAttr cepstrum;
  CSV_WaveAttr wave;
  // One entry in each list makes the cuts also fall inside GUIDs, limits, lengths and names, not
  // just inside the fixed head.
  wave.Filters() = {{guidOf(1), true, 1, 2, "Band", true}};
  wave.Envelopes() = {{guidOf(2), true, 3, 4, "Env", true}};
  CSV_UserAttr user;
  qx::chart::CStgParams* records[] = {&spectrum, &cepstrum, &wave, &user};
  for (qx::chart::CStgParams* r : records) {
    const Bytes full = written(*r);
    // Length 0 is included and the full length left out, since that one would succeed. The same
    // record serves all the cuts, as a failed read leaves it unchanged.
    for (size_t n = 0; n < full.size(); ++n) {
      qx::ComPtr<IStream> s = qx::test::streamOf(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(n)));
      EXPECT_EQ(r->Read(s.get()), kStgErrShortData) << n;
    }
    EXPECT_EQ(r->Read(nullptr), E_INVALIDARG);
    EXPECT_EQ(r->Write(nullptr), E_INVALIDARG);
  }
}

TEST(DataAttrWrite, AFullMediumIsAnswered) {
  qx::ComPtr<IStream> small;
  // The block of 100 bytes is too small for the 404-byte record, and the test relies on the stream
  // being unable to enlarge this fixed allocation. TRUE hands the memory to the stream, which
  // frees it on its last release.
  ASSERT_EQ(CreateStreamOnHGlobal(GlobalAlloc(GMEM_FIXED, 100), TRUE, small.put()), S_OK);
  CSV_SpectrumAttr s;
  EXPECT_EQ(s.Write(small.get()), STG_E_MEDIUMFULL);
}

TEST(DataAttrAssign, CopiesTheBaseAndEveryBlock) {
  // A stream name and title other than the defaults show that Assign copies the identity of the
  // record as well, which the comparison of the written bytes cannot reveal.
  CSV_WaveAttr a(u"Other", 5);
  a.Range(3).viewMax = 8;
  a.Block().characteristic = 1;
  a.Filters() = {{guidOf(1), true, 1, 2, "F", true}};
  CSV_WaveAttr b;
  b.Assign(a);
  EXPECT_EQ(b.GetStreamName(), u"Other");
  EXPECT_EQ(b.GetTitleId(), 5);
  EXPECT_EQ(written(b), written(a));
  CSV_SpectrumAttr s, t;
  s.Block().rpm = 1;
  t.Assign(s);
  EXPECT_EQ(written(t), written(s));
  CSV_UserAttr u, v;
  u.runSpeedId = 4;
  v.Assign(u);
  EXPECT_EQ(written(v), written(u));
}

}  // namespace
