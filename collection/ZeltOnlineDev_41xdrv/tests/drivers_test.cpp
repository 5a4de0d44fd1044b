// The drivers against the simulated monitor on the real master: telegrams, configuration and
// inspection reads, ParamsED and clock, faults and their counters, error texts.
#include "fixture.h"
#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"

namespace drvtest {
namespace {

using Drivers41x = MonitorFixture;

// ---- Configuration blocks and the records expected of them ----

// DRK-410: channels 1 and 5 (velocity), tachos 1 and 3, F = 1000 Hz, N = 2, and one band of each
// kind: absolute, relative to tacho 1, undefined (4), not used (0xFFFF) and unknown (7).
Bytes block410() {
  // 1668 bytes is the smallest size the DRK-410 converter accepts.
  Bytes b(1668, 0);
  put32(b, 0, 0x464E4F43);
  // The bytes behind the terminator must not reach the record: record410 has zeros after the name.
  std::memcpy(b.data() + 4, "DRK-410\0XXXX", 12);
  put32(b, 16, 0x01020304);
  put16(b, 22, 0x0105);
  put16(b, 24, 0x0077);
  // Bits 0 and 4 select channels 1 and 5.
  put16(b, 28, 0x0011);
  put16(b, 30, 0x0005);
  put16(b, 34, 1000);
  put16(b, 36, 2);
  put16(b, 38, 1);
  // All 16 bands start as not used; the lines below overwrite bands 1, 2, 3 and 5, which lie at
  // 80, 100, 120 and 160.
  for (int j = 0; j < 16; ++j) put16(b, 80 + 20 * j, 0xFFFF);
  put16(b, 80, 0), put32(b, 84, bitsOf(10.0f)), put32(b, 88, bitsOf(200.0f));
  // For a relative band the first value is an integer order and the second a float, where an
  // absolute band has two limits.
  put16(b, 100, 1), put32(b, 104, 2), put32(b, 108, bitsOf(4.0f));
  put16(b, 120, 4);
  put16(b, 160, 7);
  return b;
}

// The stationary configuration record of block410, field by field.
Bytes record410() {
  // Starts from zeros, so any byte not set below is expected to be zero in the converter's output.
  Bytes r(ZELTDEV_STATIONARY_CFG_SIZE, 0);
  const char16_t name[] = u"DRK-410";
  // sizeof includes the terminating zero of the UTF-16 name.
  std::memcpy(r.data(), name, sizeof name);
  put32(r, 36, 0x01020304);
  put32(r, 40, 0x0105);
  put32(r, 44, 0x0077);
  putF(r, 48, 0.4f);
  put32(r, 52, 2);
  put32(r, 56, 2);
  put16(r, 66, 65000);
  put32(r, 68, 2);
  put32(r, 72, 0x0011);
  // N times 8192: N is 2 here, and record411 has a single 8192 for N = 1.
  put32(r, 76, 2 * 8192);
  putF(r, 80, 1000.0f);
  for (uint32_t c : {1u, 5u}) {
    // Blocks are placed by channel number, not packed: channel 5 is at 84 + 4 * 1852 = 7492 and
    // the blocks of channels 2 to 4 stay zero.
    const size_t ch = 84 + 1852 * (c - 1);
    put32(r, ch, c);
    // Quantity 1 in the block becomes 102 here; quantity 0 in block411 becomes 101.
    put32(r, ch + 4, 102);
    put32(r, ch + 8, 8);
    // Three 96-byte entries, at 28, 124 and 220, come before the 16 bands. The first two are
    // undefined and carry no number.
    put32(r, ch + 28 + 4, 0xFFFFFFFF);
    put32(r, ch + 124 + 4, 0xFFFFFFFF);
    const size_t overall = ch + 220;
    put32(r, overall + 4, 3), put32(r, overall + 60, 1), put32(r, overall + 72, 5), put32(r, overall + 84, 3);
    // Band j counts from 1. The 16 entries of 96 bytes starting at 316 end exactly at 1852, the
    // size of a channel block.
    auto def = [&](int j) { return ch + 316 + 96 * static_cast<size_t>(j - 1); };
    // Band 1: absolute 10..200.
    put32(r, def(1), 1), put32(r, def(1) + 4, 1), put32(r, def(1) + 60, 1), put32(r, def(1) + 72, 1);
    // The limits are written as bits because the converter copies them unchanged.
    put32(r, def(1) + 76, bitsOf(10.0f)), put32(r, def(1) + 80, bitsOf(200.0f)), put32(r, def(1) + 84, 0xFFFFFFFF);
    // Band 2: order 2 of tacho 1, half width 1000 * 0.0003125 * 4 = 1.25.
    put32(r, def(2), 2), put32(r, def(2) + 4, 1), put32(r, def(2) + 60, 3), put16(r, def(2) + 64, 1);
    // The order keeps its integer form, while the factor 4 shows up only in the half width below.
    put32(r, def(2) + 68, 2), put32(r, def(2) + 72, 2);
    // The limits of a relative band lie symmetrically around its order line.
    putF(r, def(2) + 76, -1.25f), putF(r, def(2) + 80, 1.25f), put32(r, def(2) + 84, 0xFFFFFFFF);
    // Band 3: type 4, undefined with its number.
    put32(r, def(3), 3), put32(r, def(3) + 4, 0xFFFFFFFF);
    // Band 5: type 7, the number only; every other band 0xFFFF: undefined without a number.
    put32(r, def(5), 5);
    // The four bands set above are left out; these twelve have the undefined mark and a zero
    // number.
    for (int j : {4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) put32(r, def(j) + 4, 0xFFFFFFFF);
  }
  put32(r, 29716, 2);
  put32(r, 29720, 0x0005);
  // Each tacho entry has 20 bytes and its place follows from the tacho number: 1 at 29724, 3 at
  // 29764.
  put32(r, 29724, 1), put32(r, 29728, 201), put32(r, 29732, 4);
  put32(r, 29764, 3), put32(r, 29768, 201), put32(r, 29772, 4);
  return r;
}

// DRK-411, format 2: channel 16 (acceleration), tacho 2, F = 2000 Hz, N = 1; band 1 relative to
// tacho 3 with V2 = 2 (half width 2000 * 0.000625 * 2 = 2.5), band 16 absolute.
Bytes block411() {
  // 2372 bytes is the smallest size the DRK-411 converter accepts.
  Bytes b(2372, 0);
  put32(b, 0, 0x464E4F43);
  std::memcpy(b.data() + 4, "DRK-411", 8);
  put16(b, 22, 2);
  // Bit 15 selects channel 16, the last block of the record.
  put16(b, 28, 0x8000);
  put16(b, 30, 0x0002);
  put16(b, 34, 2000);
  put16(b, 36, 1);
  put16(b, 38, 0);
  // Format 2 has its bands at 148 in steps of 36 bytes; all are not used until set below.
  for (int j = 0; j < 16; ++j) put16(b, 148 + 36 * j, 0xFFFF);
  // With N = 1 the factor is 0.000625, twice that of block410, where N is 2.
  put16(b, 148, 3), put32(b, 152, 5), put32(b, 156, bitsOf(2.0f));
  // The limits 7 and 9 are plain integers here, so the record shows whether the bits pass through
  // untouched.
  put16(b, 148 + 36 * 15, 0), put32(b, 152 + 36 * 15, 7), put32(b, 156 + 36 * 15, 9);
  return b;
}

Bytes record411() {
  Bytes r(ZELTDEV_STATIONARY_CFG_SIZE, 0);
  const char16_t name[] = u"DRK-411";
  std::memcpy(r.data(), name, sizeof name);
  put32(r, 40, 2);
  putF(r, 48, 0.5f);
  put32(r, 52, 1);
  put32(r, 56, 1);
  put16(r, 66, 65000);
  put32(r, 68, 1);
  put32(r, 72, 0x8000);
  put32(r, 76, 8192);
  putF(r, 80, 2000.0f);
  // 84 + 15 * 1852 = 27864; the block ends at 29716, where the tacho count begins.
  const size_t ch = 84 + 1852 * 15;
  put32(r, ch, 16), put32(r, ch + 4, 101), put32(r, ch + 8, 8);
  put32(r, ch + 28 + 4, 0xFFFFFFFF);
  put32(r, ch + 124 + 4, 0xFFFFFFFF);
  put32(r, ch + 220 + 4, 3), put32(r, ch + 220 + 60, 1), put32(r, ch + 220 + 72, 5), put32(r, ch + 220 + 84, 3);
  auto def = [&](int j) { return ch + 316 + 96 * static_cast<size_t>(j - 1); };
  put32(r, def(1), 1), put32(r, def(1) + 4, 1), put32(r, def(1) + 60, 3), put16(r, def(1) + 64, 3);
  put32(r, def(1) + 68, 5), put32(r, def(1) + 72, 2);
  putF(r, def(1) + 76, -2.5f), putF(r, def(1) + 80, 2.5f), put32(r, def(1) + 84, 0xFFFFFFFF);
  // Bands 2 to 15 are not used and so have no number.
  for (int j = 2; j <= 15; ++j) put32(r, def(j) + 4, 0xFFFFFFFF);
  put32(r, def(16), 16), put32(r, def(16) + 4, 1), put32(r, def(16) + 60, 1), put32(r, def(16) + 72, 1);
  put32(r, def(16) + 76, 7), put32(r, def(16) + 80, 9), put32(r, def(16) + 84, 0xFFFFFFFF);
  put32(r, 29716, 1);
  put32(r, 29720, 0x0002);
  // The count is 1, yet the entry stands in the second place at 29744, because entries go by tacho
  // number.
  put32(r, 29744, 2), put32(r, 29748, 201), put32(r, 29752, 4);
  return r;
}

// Copies the bytes, so the comparison does not depend on how long the object lives.
Bytes recordOf(IZeltDev_StationaryCfg* cfg) {
  return Bytes(cfg->GetData(), cfg->GetData() + ZELTDEV_STATIONARY_CFG_SIZE);
}

// ---- Factory ----

TEST_F(Drivers41x, FactoryServesFourDriversOnceEach) {
  auto f = start(false);
  qx::ComPtr<IZeltDev_RequestData> a, b;
  ASSERT_EQ(f->getDriver(2, a.put()), S_OK);
  ASSERT_EQ(f->getDriver(3, b.put()), S_OK);
  // Types 2 and 3 share a single driver; the other supported types each have one of their own.
  EXPECT_EQ(a.get(), b.get());
  for (LONG t : {1, 6, 8}) {
    qx::ComPtr<IZeltDev_RequestData> x, y;
    ASSERT_EQ(f->getDriver(t, x.put()), S_OK) << t;
    ASSERT_EQ(f->getDriver(t, y.put()), S_OK) << t;
    EXPECT_EQ(x.get(), y.get()) << t;
    EXPECT_NE(x.get(), a.get()) << t;
  }
  // Every other type is refused and must leave the output pointer empty.
  for (LONG t : {0, 4, 5, 7, 9, 10, 11, 12, -1}) {
    qx::ComPtr<IZeltDev_RequestData> x;
    EXPECT_EQ(f->getDriver(t, x.put()), E_NOTIMPL) << t;
    EXPECT_FALSE(x);
  }
  EXPECT_EQ(f->Reserved(), E_NOTIMPL);
  // Addresses beyond their 6 and 7 bits are refused.
  EXPECT_EQ(f->Initialize(master.get(), 64, kStation, 1033), E_INVALIDARG);
  // 127 would fit into seven bits, but on PROFIBUS it is the broadcast address and cannot name a
  // single station.
  EXPECT_EQ(f->Initialize(master.get(), 0, 127, 1033), E_INVALIDARG);
  EXPECT_EQ(f->Finalize(), S_OK);
}

// ---- Configuration ----

TEST_F(Drivers41x, ConfigurationOfEachModelMatchesItsRecord) {
  // Each model needs its own block, expected record and converter; drk411 also chooses the
  // factory.
  struct Case {
    bool drk411;
    Bytes block, record;
    REFCLSID converter;
  };
  for (const Case& c : {Case{false, block410(), record410(), CLSID_CCfgConverter410_Impl},
                        Case{true, block411(), record411(), CLSID_CCfgConverter411_Impl}}) {
    auto f = start(c.drk411);
    monitor->setConfiguration(c.block);
    auto d = driver(f.get(), ZELTDEV_REQUEST_CONFIG);
    auto conv = make<IZeltDev_Converter>(c.converter);
    LONG out = -1;
    ASSERT_EQ(d->Initialize(conv.get(), nullptr, &out), S_OK);
    // The number of exchanges is reported as 0 for this driver, whereas the ParamsED and clock
    // drivers report theirs.
    EXPECT_EQ(out, 0);
    EXPECT_EQ(request(d.get()), S_OK);
    qx::ComPtr<IZeltDev_StationaryCfg> cfg;
    ASSERT_EQ(data(d.get(), cfg), S_OK);
    EXPECT_TRUE(recordOf(cfg.get()) == c.record) << c.drk411;
    // Start, command 5 (no parameters), then one poll per block.
    const auto got = monitor->received();
    // Checked with ASSERT because the next lines index the first three telegrams.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].data, (Bytes{0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(got[1].data, (Bytes{0x01, 0xC0, 0x05, 0x00}));
    EXPECT_EQ(got[2].data, (Bytes{0x02, 0xC0}));
    // Two telegrams open the transfer, and one poll follows for each block the simulated monitor
    // cuts the item into.
    EXPECT_EQ(got.size(), 2 + SimulatedMonitor::blocksOf(c.block, 0, 0).size());
    // A done transfer needs a new Initialize.
    LONG n = 0;
    // Going on with a finished transfer is harmless, but beginning again at 0 needs a new
    // Initialize.
    EXPECT_EQ(d->RequestData(1, 5, &n), S_OK);
    EXPECT_EQ(d->RequestData(0, 5, &n), ZELTDEV_E_NOT_READY);
    EXPECT_EQ(d->Finalize(), S_OK);
    EXPECT_EQ(d->RequestData(0, 5, &n), ZELTDEV_E_NOT_READY);
    // A second transfer after a new Initialize; the first result is not handed out again.
    ASSERT_EQ(d->Initialize(conv.get(), nullptr, &out), S_OK);
    qx::ComPtr<IUnknown> early;
    // The earlier result must be gone as soon as the new transfer is initialized, before its first
    // telegram.
    EXPECT_EQ(d->GetData(IID_IUnknown, early.put_void()), E_PENDING);
    EXPECT_EQ(request(d.get()), S_OK);
    qx::ComPtr<IZeltDev_StationaryCfg> again;
    ASSERT_EQ(data(d.get(), again), S_OK);
    // cfg still holds the first object, so a different pointer proves that a new one was made.
    EXPECT_NE(again.get(), cfg.get());
    EXPECT_TRUE(recordOf(again.get()) == c.record) << c.drk411;
    f->Finalize();
  }
}

TEST_F(Drivers41x, ConfigurationProgressEndsAt95) {
  auto f = start(false);
  monitor->setConfiguration(block410());
  auto d = driver(f.get(), ZELTDEV_REQUEST_CONFIG);
  auto* conv = new RecordingConverter;
  // Held before the transfer starts and released after the progress is read, so that 95 is seen
  // while the result is still outstanding.
  conv->hold();
  LONG out = 0;
  ASSERT_EQ(d->Initialize(conv, nullptr, &out), S_OK);
  EXPECT_EQ(request(d.get()), S_OK);
  EXPECT_EQ(progress(d.get()), 95u);
  conv->release();
  qx::ComPtr<IUnknown> result;
  EXPECT_EQ(data(d.get(), result), S_OK);
  const auto kept = conv->resultRecords();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].record.flags, ZELTDEV_RECORD_CONFIG);
  EXPECT_EQ(kept[0].record.endOfTransfer, 1u);
  // The assembler has taken off the control words and the six-byte header: the converter gets
  // exactly the configured bytes.
  EXPECT_EQ(kept[0].data, block410());
  // One transfer resets its converter exactly once.
  EXPECT_EQ(conv->resets, 1);
  // Gives up the test's own reference after the last look at conv.
  conv->Release();
  f->Finalize();
}

// ---- Inspection ----

TEST_F(Drivers41x, InspectionOfChannelsOneAndFiveWithMarksAndParameters) {
  auto f = start(false);
  // The three items differ in length and pattern, so data that ends up in the wrong record is
  // noticed.
  Bytes wave1(300), wave5(100), params(492);
  for (size_t i = 0; i < wave1.size(); ++i) wave1[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < wave5.size(); ++i) wave5[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i * 7);
  monitor->setWaveform(1, wave1);
  monitor->setWaveform(5, wave5);
  monitor->setParameters(params);
  auto* conv = new RecordingConverter;
  conv->hold();
  // Bits 0 and 4 ask for channels 1 and 5, bit 16 for the marks and bit 19 for the parameters.
  auto d = inspection(f.get(), conv, 0x11u | 1u << 16 | 1u << 19);
  EXPECT_EQ(request(d.get()), S_OK);
  // With parameters requested the progress stands at 93 at this point; the requests without them
  // in InspectionTargetsSelectChannels reach 99.
  EXPECT_EQ(progress(d.get()), 93u);
  conv->release();
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(data(d.get(), result), S_OK);
  const auto kept = conv->resultRecords();
  ASSERT_EQ(kept.size(), 3u);
  // The marks flag is expected on the waveform records and not on the parameters.
  const DWORD marks = ZELTDEV_RECORD_WAVE | ZELTDEV_RECORD_MARKS;
  EXPECT_EQ(kept[0].record.flags, marks);
  EXPECT_EQ(kept[0].record.channel, 1u);
  EXPECT_EQ(kept[0].data, wave1);
  EXPECT_EQ(kept[1].record.flags, marks);
  EXPECT_EQ(kept[1].record.channel, 5u);
  EXPECT_EQ(kept[1].data, wave5);
  EXPECT_EQ(kept[2].record.flags, ZELTDEV_RECORD_PARAMS);
  // The parameters belong to no channel, hence 0.
  EXPECT_EQ(kept[2].record.channel, 0u);
  // The last record closes the transfer, and the first must not.
  EXPECT_EQ(kept[2].record.endOfTransfer, 1u);
  EXPECT_EQ(kept[2].data, params);
  for (DWORD i = 0; i < 3; ++i) {
    // Records are numbered from 0 in the order of the transfer, not by channel.
    EXPECT_EQ(kept[i].record.number, i);
    EXPECT_EQ(kept[i].record.zero, 0u);
    EXPECT_EQ(kept[i].record.size, kept[i].data.size());
  }
  EXPECT_EQ(kept[0].record.endOfTransfer, 0u);
  // Commands 1 (1, first block), 8 per channel with the mode, 9 (1, C).
  ASSERT_EQ(monitor->commands(1).size(), 1u);
  EXPECT_EQ(monitor->commands(1)[0].params, (Bytes{1, 1}));
  const auto eights = monitor->commands(8);
  ASSERT_EQ(eights.size(), 2u);
  // The channel number comes first and the mode second; bit 16 of the target gives mode 1.
  EXPECT_EQ(eights[0].params, (Bytes{1, 1}));
  EXPECT_EQ(eights[1].params, (Bytes{5, 1}));
  ASSERT_EQ(monitor->commands(9).size(), 1u);
  // Two 16-bit numbers, low byte first: 1 and 123.
  EXPECT_EQ(monitor->commands(9)[0].params, (Bytes{1, 0, 123, 0}));
  conv->Release();
  f->Finalize();
}

// Answers lost on the way (too late for the master): each poll is asked again with the same
// control word and the monitor sends the same block again, so no block is skipped.
TEST_F(Drivers41x, APollWhoseAnswerIsLostIsAskedAgainForTheSameBlock) {
  auto f = start(false);
  // 1000 bytes need several blocks, so a skipped or doubled block would change the length and the
  // contents of the waveform.
  Bytes wave1(1000), wave5(100), params(492);
  for (size_t i = 0; i < wave1.size(); ++i) wave1[i] = static_cast<uint8_t>(i * 3);
  for (size_t i = 0; i < wave5.size(); ++i) wave5[i] = static_cast<uint8_t>(0xA0 + i);
  monitor->setWaveform(1, wave1);
  monitor->setWaveform(5, wave5);
  monitor->setParameters(params);
  SimulatedMonitor::Faults lost;
  // Four answers are dropped, after which the transfer can finish normally.
  lost.lostBlocks = 4;
  monitor->setFaults(lost);
  auto* conv = new RecordingConverter;
  auto d = inspection(f.get(), conv, 0x11u | 1u << 16 | 1u << 19);
  EXPECT_EQ(request(d.get()), S_OK);
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(data(d.get(), result), S_OK);
  const auto kept = conv->resultRecords();
  ASSERT_EQ(kept.size(), 3u);
  // Complete equality shows that the repeated polls neither lost nor doubled any data.
  EXPECT_EQ(kept[0].data, wave1);
  EXPECT_EQ(kept[1].data, wave5);
  EXPECT_EQ(kept[2].data, params);
  conv->Release();
  f->Finalize();
}

// The same transfer is requested with a bit mask or a list of channel numbers. The commands seen
// by the monitor show how the target was read, and the kept records show what came of it.
TEST_F(Drivers41x, InspectionTargetsSelectChannels) {
  struct Case {
    const char* what;
    bool list;
    ULONG mask;
    std::vector<USHORT> channels;
    std::vector<Bytes> eights;
    bool parameters;
    ULONG progress;
    DWORD flags;
  };
  const Case cases[] = {
      // Bits 6 to 15 are beyond a DRK-410's six channels.
      {"mask", false, 0xFFC1, {}, {{1, 0}}, false, 99, ZELTDEV_RECORD_WAVE},
      {"list", true, 0, {0x0102, 6}, {{2, 7}, {6, 7}}, true, 93, ZELTDEV_RECORD_WAVE | ZELTDEV_RECORD_MARKS},
      {"none", false, 0x00030000, {}, {}, false, 99, 0},
  };
  for (const Case& c : cases) {
    auto f = start(false);
    // Each waveform is filled with its own channel number.
    for (uint8_t ch = 1; ch <= 6; ++ch) monitor->setWaveform(ch, Bytes(20, ch));
    monitor->setParameters(Bytes(492, 1));
    auto d = driver(f.get(), ZELTDEV_REQUEST_ORBIT);
    auto* conv = new RecordingConverter;
    conv->hold();
    qx::ComPtr<IUnknown> target;
    if (c.list) {
      auto a = make<IWordArray>(CLSID_WordArray);
      for (USHORT v : c.channels) a->Add(v);
      // target takes a reference of its own, so the array outlives the end of this block.
      a->QueryInterface(IID_IUnknown, target.put_void());
    } else {
      auto s = make<IIntScalar>(CLSID_IntScalar);
      s->SetValue(c.mask);
      s->QueryInterface(IID_IUnknown, target.put_void());
    }
    LONG out = 0;
    ASSERT_EQ(d->Initialize(conv, target.get(), &out), S_OK) << c.what;
    EXPECT_EQ(request(d.get()), S_OK) << c.what;
    EXPECT_EQ(progress(d.get()), c.progress) << c.what;
    conv->release();
    qx::ComPtr<IUnknown> result;
    EXPECT_EQ(data(d.get(), result), S_OK) << c.what;
    std::vector<Bytes> eights;
    for (const auto& r : monitor->commands(8)) eights.push_back(r.params);
    // Compares order, channels and modes in one go.
    EXPECT_EQ(eights, c.eights) << c.what;
    EXPECT_EQ(monitor->commands(9).size(), c.parameters ? 1u : 0u) << c.what;
    const auto kept = conv->resultRecords();
    // Each command 8 yields one record, and the parameters add one more.
    EXPECT_EQ(kept.size(), c.eights.size() + (c.parameters ? 1 : 0)) << c.what;
    // The request without channels delivers no record, so there is nothing to index.
    if (!kept.empty()) {
      EXPECT_EQ(kept[0].record.flags, c.flags) << c.what;
    }
    conv->Release();
    f->Finalize();
  }
}

TEST_F(Drivers41x, InspectionRefusesOtherTargets) {
  auto f = start(true);
  auto d = driver(f.get(), ZELTDEV_REQUEST_INSPECTION);
  auto conv = make<IZeltDev_Converter>(CLSID_CCfgConverter411_Impl);
  // A valid object, but neither a channel list nor a number, so it cannot serve as a target.
  auto other = make<IUnknown>(CLSID_CZeltDev_ParamsED_Impl);
  LONG out = 0;
  EXPECT_EQ(d->Initialize(conv.get(), other.get(), &out), E_INVALIDARG);
  EXPECT_EQ(d->Initialize(conv.get(), nullptr, &out), E_INVALIDARG);
  auto target = make<IIntScalar>(CLSID_IntScalar);
  // From here on the target is right, so each refusal is due to the one missing argument: first
  // the converter, then the output.
  EXPECT_EQ(d->Initialize(nullptr, target.get(), &out), E_INVALIDARG);
  EXPECT_EQ(d->Initialize(conv.get(), target.get(), nullptr), E_INVALIDARG);
  LONG n = 0;
  // Refused calls of Initialize leave the driver as if none had been made.
  EXPECT_EQ(d->RequestData(0, 5, &n), ZELTDEV_E_NOT_READY);
  qx::ComPtr<IUnknown> x;
  EXPECT_EQ(d->GetData(IID_IUnknown, x.put_void()), ZELTDEV_E_NOT_READY);
  f->Finalize();
}

// ---- ParamsED and clock ----

Bytes paramsEdBlock(uint32_t run) {
  Bytes b(100, 0);
  // Date and time are written with one decimal digit per hex digit: 24-02-29 and 23:59:58.
  put32(b, 0, 0x00240229);
  put32(b, 4, 0x00235958);
  put32(b, 20, 1);
  put32(b, 28, run);
  // One bit beyond the lower 16 is set; the mask expected later is 0x2345.
  put32(b, 32, 0x12345);
  return b;
}

TEST_F(Drivers41x, ParamsEDOfEachModel) {
  for (bool drk411 : {false, true}) {
    auto f = start(drk411);
    monitor->setParamsED(paramsEdBlock(1));
    auto d = driver(f.get(), ZELTDEV_REQUEST_PARAMSED);
    auto conv = make<IZeltDev_Converter>(CLSID_CParamsEDConverterDRK41x_Impl);
    LONG steps = 0;
    ASSERT_EQ(d->Initialize(conv.get(), nullptr, &steps), S_OK);
    // One command and then polls: 3 of them for a DRK-410 and 7 for a DRK-411.
    const LONG e = drk411 ? 8 : 4;
    EXPECT_EQ(steps, e);
    LONG n = 0;
    // The whole short transfer must fit into one call, so a smaller allowance is refused before
    // anything is sent.
    EXPECT_EQ(d->RequestData(0, e - 1, &n), E_INVALIDARG);
    ASSERT_EQ(d->RequestData(0, e, &n), S_OK);
    EXPECT_EQ(n, e);
    qx::ComPtr<IZeltDev_ParamsED> p;
    ASSERT_EQ(data(d.get(), p), S_OK);
    // Starting at -1 reveals a getter that does not write its output.
    LONG mode = -1, protection = -1;
    ULONG mask = 0;
    p->GetMachineMode(&mode);
    p->GetProtectionState(&protection);
    p->GetInoperativeChannels(&mask);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(protection, 1);
    // The upper bit of 0x12345 is cut off.
    EXPECT_EQ(mask, 0x2345u);
    FILETIME ft{};
    SYSTEMTIME st{};
    p->GetTime(&ft);
    FileTimeToSystemTime(&ft, &st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wSecond, 58);
    // Command 3 with reset and last, parameters (1, C); then polls.
    const auto threes = monitor->commands(3);
    ASSERT_EQ(threes.size(), 1u);
    // Reset sets the counter to 0 and leaves out kCounted, so only the last flag remains.
    EXPECT_EQ(threes[0].word, 0x8000);
    EXPECT_EQ(threes[0].sap, 2);
    const USHORT c = drk411 ? 345 : 123;
    // Both numbers go low byte first: 345 = 0x0159 is sent as 0x59, 0x01.
    EXPECT_EQ(threes[0].params, (Bytes{1, 0, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)}));
    // No telegram beyond the announced steps: in particular, no start comes before command 3.
    EXPECT_EQ(monitor->received().size(), static_cast<size_t>(e));
    f->Finalize();
  }
}

TEST_F(Drivers41x, ClockTelegramIsExact) {
  auto f = start(false);
  auto d = driver(f.get(), ZELTDEV_REQUEST_CLOCK);
  auto clock = make<IZeltDev_RealTimeClockPrms>(CLSID_CZeltDev_RealTimeClockPrms_Impl);
  SYSTEMTIME st{};
  // A leap day with distinct values in every field shows up swapped fields and wrong month
  // lengths.
  st.wYear = 2024, st.wMonth = 2, st.wDay = 29, st.wHour = 23, st.wMinute = 59, st.wSecond = 58;
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  clock->SetTime(ft);
  LONG steps = 0;
  // The clock is written and not read, so a null converter is accepted; the time comes in as the
  // target.
  ASSERT_EQ(d->Initialize(nullptr, clock.get(), &steps), S_OK);
  EXPECT_EQ(steps, 1);
  LONG n = 0;
  ASSERT_EQ(d->RequestData(0, 1, &n), S_OK);
  EXPECT_EQ(n, 1);
  const auto frames = monitor->frames();
  ASSERT_EQ(frames.size(), 1u);
  // After command 4 and its numbers 1 and 2 the date goes out as 29 02 24 00 and the time as 58 59
  // 23 00, again one decimal digit per hex digit, smallest unit first.
  EXPECT_EQ(frames[0], (Bytes{0x68, 0x14, 0x14, 0x68, 0x83, 0x7D, 0x63, 0x02, 0x00, 0x80, 0x04, 0x00, 0x01,
                              0x00, 0x02, 0x00, 0x29, 0x02, 0x24, 0x00, 0x58, 0x59, 0x23, 0x00, 0x0F, 0x16}));
  qx::ComPtr<IUnknown> x;
  // A write has no result to fetch.
  EXPECT_EQ(d->GetData(IID_IUnknown, x.put_void()), E_NOTIMPL);
  auto other = make<IIntScalar>(CLSID_IntScalar);
  d->Finalize();
  // The target must be a clock object; a number is refused.
  EXPECT_EQ(d->Initialize(nullptr, other.get(), &steps), E_INVALIDARG);
  f->Finalize();
}

// ---- Faults ----

TEST_F(Drivers41x, LongDataFaultsGiveTheirResultsAndCounters) {
  using Faults = SimulatedMonitor::Faults;
  // attempts is the number of exchanges allowed in the one RequestData call. If they run out while
  // the transfer could still go on, the call returns E_PENDING.
  struct Case {
    const char* what;
    Faults faults;
    LONG attempts;
    HRESULT request, data;
    Counters counted;
  };
  Faults silence, garbage, busy, noData, status, total, noFinal;
  // -1 keeps a fault up for the whole transfer.
  silence.silence = -1;
  garbage.garbage = -1;
  busy.busyCommands = -1;
  noData.busyPolls = -1;
  status.status = 0xFF;
  total.total = 300001;
  noFinal.noFinalBlock = true;
  // The counters are requests, unanswered and busy. For NR the start and command 5 succeed, so 3
  // of 5 requests are busy polls. A bad status stops at the first poll, the third request. Without
  // a final block, 20 requests less 2 opening telegrams and 7 blocks leave 11 busy polls.
  const Case cases[] = {
      {"silence", silence, 4, E_PENDING, S_OK, {4, 4, 0}},
      // A monitor that answers only garbage counts as not answering.
      {"garbage", garbage, 50, E_PENDING, S_OK, {50, 50, 0}},
      {"RR", busy, 4, E_PENDING, S_OK, {4, 0, 4}},
      {"NR", noData, 5, E_PENDING, S_OK, {5, 0, 3}},
      {"status 0xFF", status, 50, ZELTDEV_E_STATUS_FF, ZELTDEV_E_STATUS_FF, {3, 0, 0}},
      {"total 300001", total, 50, S_OK, ZELTDEV_E_ITEM_TOO_LARGE, {3, 0, 0}},
      {"no final block", noFinal, 20, E_PENDING, S_OK, {20, 0, 20 - 2 - 7}},
  };
  for (const Case& c : cases) {
    auto f = start(false);
    monitor->setConfiguration(block410());
    monitor->setFaults(c.faults);
    auto d = driver(f.get(), ZELTDEV_REQUEST_CONFIG);
    auto conv = make<IZeltDev_Converter>(CLSID_CCfgConverter410_Impl);
    LONG out = 0;
    ASSERT_EQ(d->Initialize(conv.get(), nullptr, &out), S_OK) << c.what;
    LONG n = 0;
    EXPECT_EQ(d->RequestData(0, c.attempts, &n), c.request) << c.what;
    const Counters got = counters(d.get());
    EXPECT_EQ(got.requests, c.counted.requests) << c.what;
    EXPECT_EQ(got.noAnswer, c.counted.noAnswer) << c.what;
    EXPECT_EQ(got.busy, c.counted.busy) << c.what;
    // The data column is checked only when the request has ended; pending rows do not use it.
    if (c.request == S_OK) {
      qx::ComPtr<IZeltDev_StationaryCfg> cfg;
      // An item that is too large ends the polling with S_OK, and its error comes out here.
      EXPECT_EQ(data(d.get(), cfg), c.data) << c.what;
    } else if (c.request != E_PENDING) {
      qx::ComPtr<IUnknown> x;
      // After a failed request GetData repeats the request's error.
      EXPECT_EQ(d->GetData(IID_IUnknown, x.put_void()), c.data) << c.what;
    }
    d->Finalize();
    f->Finalize();
  }
}

TEST_F(Drivers41x, UserErrorToCommandOneStartsAgain) {
  auto f = start(false);
  monitor->setWaveform(2, Bytes(10, 2));
  SimulatedMonitor::Faults ue;
  // Only the first command 1 is answered with a user error, so the second try goes through.
  ue.ueToCommand1 = 1;
  monitor->setFaults(ue);
  auto* conv = new RecordingConverter;
  auto d = inspection(f.get(), conv, 0x2);
  EXPECT_EQ(request(d.get()), S_OK);
  qx::ComPtr<IUnknown> result;
  EXPECT_EQ(data(d.get(), result), S_OK);
  size_t starts = 0;
  // Function code 5 picks out the start telegrams, and each comparison adds 0 or 1.
  for (const auto& r : monitor->received()) starts += r.fc == 5;
  EXPECT_EQ(starts, 2u);
  EXPECT_EQ(monitor->commands(1).size(), 2u);
  // The aborted first try leaves no record behind.
  ASSERT_EQ(conv->resultRecords().size(), 1u);
  conv->Release();
  f->Finalize();
}

// A short transfer does not repeat an exchange. The first bad result ends the request, in contrast
// to the long transfers above, which go on until their attempts are used up.
TEST_F(Drivers41x, ShortDataFaults) {
  using Faults = SimulatedMonitor::Faults;
  struct Case {
    const char* what;
    Faults faults;
    HRESULT request, data;
    Counters counted;
  };
  Faults silence, busy, noData, status, noFinal;
  silence.silence = -1;
  busy.busyCommands = -1;
  noData.busyPolls = -1;
  // 0xFA is the lowest status with a code of its own: 0xEE090009 + 5 = 0xEE09000E.
  status.status = 0xFA;
  noFinal.noFinalBlock = true;
  // A failing command stops after 1 request, a failing first poll after 2. Busy stays 0 even for
  // RR and NR, since they are errors here and not reasons to wait.
  const Case cases[] = {
      {"silence", silence, ZELTDEV_E_NO_ANSWER, ZELTDEV_E_NO_ANSWER, {1, 1, 0}},
      {"RR", busy, ZELTDEV_E_NO_RESOURCE, ZELTDEV_E_NO_RESOURCE, {1, 0, 0}},
      {"NR", noData, ZELTDEV_E_UNEXPECTED, ZELTDEV_E_UNEXPECTED, {2, 0, 0}},
      {"status 0xFA", status, static_cast<HRESULT>(0xEE09000E), static_cast<HRESULT>(0xEE09000E), {2, 0, 0}},
      // Without its final block the item is incomplete; GetData does not wait for ever.
      {"no final block", noFinal, S_OK, ZELTDEV_E_INCOMPLETE, {4, 0, 0}},
  };
  for (const Case& c : cases) {
    auto f = start(false);
    monitor->setParamsED(paramsEdBlock(0));
    monitor->setFaults(c.faults);
    auto d = driver(f.get(), ZELTDEV_REQUEST_PARAMSED);
    auto conv = make<IZeltDev_Converter>(CLSID_CParamsEDConverterDRK41x_Impl);
    LONG steps = 0;
    ASSERT_EQ(d->Initialize(conv.get(), nullptr, &steps), S_OK) << c.what;
    LONG n = 0;
    // 4 is the full number of exchanges for a DRK-410, the least that RequestData accepts.
    EXPECT_EQ(d->RequestData(0, 4, &n), c.request) << c.what;
    const Counters got = counters(d.get());
    EXPECT_EQ(got.requests, c.counted.requests) << c.what;
    EXPECT_EQ(got.noAnswer, c.counted.noAnswer) << c.what;
    EXPECT_EQ(got.busy, c.counted.busy) << c.what;
    qx::ComPtr<IZeltDev_ParamsED> p;
    // The data is asked for in every row: a failed request gives its error again, and an
    // incomplete item gives an error of its own.
    EXPECT_EQ(d->GetData(IID_IZeltDev_ParamsED, p.put_void()), c.data) << c.what;
    d->Finalize();
    f->Finalize();
  }
}

TEST_F(Drivers41x, WithoutMasterEveryRequestIsNotReady) {
  monitor = std::make_unique<SimulatedMonitor>(pty, kStation, kMasterAddress, false);
  auto f = make<IZeltDev_DriverFactory>(CLSID_ZeltDev_410_DriverFactory_Impl);
  // A null master is accepted here; its absence shows at the first exchange.
  ASSERT_EQ(f->Initialize(nullptr, 0, kStation, 1033), S_OK);
  auto d = driver(f.get(), ZELTDEV_REQUEST_CONFIG);
  auto conv = make<IZeltDev_Converter>(CLSID_CCfgConverter410_Impl);
  LONG out = 0;
  ASSERT_EQ(d->Initialize(conv.get(), nullptr, &out), S_OK);
  LONG n = 0;
  EXPECT_EQ(d->RequestData(0, 50, &n), ZELTDEV_E_NOT_READY);
  // The refused exchange counts as one, and the 49 others allowed are not tried.
  EXPECT_EQ(n, 1);
  auto p = driver(f.get(), ZELTDEV_REQUEST_PARAMSED);
  auto pc = make<IZeltDev_Converter>(CLSID_CParamsEDConverterDRK41x_Impl);
  ASSERT_EQ(p->Initialize(pc.get(), nullptr, &out), S_OK);
  // The short-data driver reports the same code, because mapResult passes ZELTDEV_E_NOT_READY
  // through.
  EXPECT_EQ(p->RequestData(0, 50, &n), ZELTDEV_E_NOT_READY);
  EXPECT_TRUE(monitor->received().empty());
  f->Finalize();
}

// A factory whose Initialize never ran, or was refused, has no channels for its drivers.
TEST_F(Drivers41x, AFactoryWithoutChannelsGivesNoDriver) {
  auto f = make<IZeltDev_DriverFactory>(CLSID_ZeltDev_411_DriverFactory_Impl);
  // Segment 64 is out of range, so the factory is left without channels.
  ASSERT_EQ(f->Initialize(master.get(), 64, kStation, 1033), E_INVALIDARG);
  // The supported types are recognised but cannot be served, which is told apart from the
  // E_NOTIMPL of an unknown type below.
  for (LONG t : {1, 2, 3, 6, 8}) {
    qx::ComPtr<IZeltDev_RequestData> d;
    EXPECT_EQ(f->getDriver(t, d.put()), ZELTDEV_E_NOT_READY) << t;
    EXPECT_FALSE(d) << t;
  }
  qx::ComPtr<IZeltDev_RequestData> none;
  EXPECT_EQ(f->getDriver(11, none.put()), E_NOTIMPL);
  // Finalize must also work when Initialize did not succeed.
  EXPECT_EQ(f->Finalize(), S_OK);
}

TEST_F(Drivers41x, ErrorsCarryTheTextInTheFactorysLanguage) {
  // Two factories of different languages at once: each keeps its own.
  auto english = start(false, 1033);
  auto russian = make<IZeltDev_DriverFactory>(CLSID_ZeltDev_411_DriverFactory_Impl);
  ASSERT_EQ(russian->Initialize(master.get(), 0, kStation, 1049), S_OK);
  struct Case {
    IZeltDev_DriverFactory* factory;
    std::u16string text;
  };
  // English comes again after Russian to show that the second factory's language did not replace
  // the first's.
  for (const Case& c : {Case{english.get(), u"The monitor driver is not ready for this request\r\n"},
                        Case{russian.get(), u"Драйвер монитора не готов к этому запросу\r\n"},
                        Case{english.get(), u"The monitor driver is not ready for this request\r\n"}}) {
    auto d = driver(c.factory, ZELTDEV_REQUEST_CONFIG);
    LONG n = 0;
    // The driver was not initialized, so the error arises without any telegram.
    ASSERT_EQ(d->RequestData(0, 5, &n), ZELTDEV_E_NOT_READY);
    qx::ComPtr<IErrorInfo> info;
    // Fetching the error object also clears it for the thread, so each round sees the error of its
    // own request.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    ASSERT_TRUE(info);
    BSTR description = nullptr;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(std::u16string(description ? description : u""), c.text);
    // The caller owns the returned string; it is compared before it is freed.
    SysFreeString(description);
    // The record names the unit, the method and a line.
    qx::ComPtr<IErrorRecordList> list;
    ASSERT_EQ(info->QueryInterface(IID_IErrorRecordList, list.put_void()), S_OK);
    DWORD count = 0;
    ASSERT_EQ(list->GetRecordCount(&count), S_OK);
    // Must hold before count - 1 is formed, which would wrap for an empty list.
    ASSERT_GE(count, 1u);
    ERROR_RECORD rec{};
    ASSERT_EQ(list->GetRecord(count - 1, &rec), S_OK);
    EXPECT_EQ(rec.hr, ZELTDEV_E_NOT_READY);
    EXPECT_EQ(std::u16string(rec.sourceFile ? rec.sourceFile : u""), u"ZeltOnlineDev_DriverBaseLongData");
    EXPECT_EQ(std::u16string(rec.function ? rec.function : u""), u"CZeltDev_DriverBaseLongData::RequestData");
    // Only checked to be set, so that edits to the driver's source do not break the test.
    EXPECT_GT(rec.line, 0u);
    // Frees the strings inside the record, so it has to come after the last comparison.
    FreeErrorRecord(&rec);
  }
  english->Finalize();
  russian->Finalize();
}

}  // namespace
}  // namespace drvtest
