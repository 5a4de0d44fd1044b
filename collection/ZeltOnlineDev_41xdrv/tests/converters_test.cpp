// The protocol pieces on their own (control words, classification, item assembly, progress) and
// the configuration converters fed raw blocks.
#include "fixture.h"

namespace drvtest {
namespace {

// A master that records the telegrams and answers with a fixed result.
class RecordingBus final : public IProfibus {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IProfibus) {
      *ppv = static_cast<IProfibus*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The bus lives on the test's stack, so the count is just bookkeeping and Release deletes
  // nothing.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Open(IUnknown*, DWORD*) override { return S_OK; }
  HRESULT Request(TProfibusTelegram* rec) override {
    // The telegram is copied before a poll's answer overwrites the same record.
    sent.emplace_back(rec->data, rec->data + rec->length);
    types.push_back(rec->type);
    saps.push_back(rec->dstSap);
    // Only polls get data back; other telegrams just return the preset result and keep their
    // contents.
    if (rec->type == PROFIBUS_SRD_LOW) {
      rec->length = static_cast<BYTE>(answer.size());
      std::memcpy(rec->data, answer.data(), answer.size());
    }
    return result;
  }

  // Starts at 1 for the test's own hold, so a value of 1 at the end means that the channel gave
  // its reference back.
  std::atomic<ULONG> refs{1};
  std::vector<Bytes> sent;
  std::vector<LONG> types;
  std::vector<BYTE> saps;
  HRESULT result = PROFIBUS_S_OK_ANSWER;
  Bytes answer;
};

// Sends every kind of telegram through one channel and compares the raw bytes at the end, so each
// expected word depends on the calls before it.
TEST(ZeltDevChannel, ControlWordsOfStartCommandsAndPolls) {
  RecordingBus bus;
  {
    // The inner scope destroys the channel before the reference count is checked.
    drv41x::Channel ch(&bus, 0, 3, 1);
    EXPECT_EQ(ch.start(), PROFIBUS_S_OK_ANSWER);
    // The start left the counter at 0, so this command carries 1.
    EXPECT_EQ(ch.command(5, {}, false, false), PROFIBUS_S_OK_ANSWER);
    EXPECT_EQ(ch.command(5, {}, false, true), PROFIBUS_S_OK_ANSWER);  // repeated: the same counter
    // After 0x3FFF the counter wraps to 0.
    ch.setCounter(0x3FFF);
    const BYTE p[2] = {7, 1};
    // Counter 0 with both flags gives 0xC000, which differs from the reset word by its kCounted
    // bit.
    EXPECT_EQ(ch.command(8, p, false, false), PROFIBUS_S_OK_ANSWER);
    bus.result = PROFIBUS_S_DL;
    // The first two bytes are the control word 0x8001: its top bit marks the final block, and 0xAA
    // and 0xBB are the data.
    bus.answer = {0x01, 0x80, 0xAA, 0xBB};
    drv41x::PollAnswer a;
    EXPECT_EQ(ch.poll(false, &a), PROFIBUS_S_DL);
    EXPECT_EQ(a.length, 2u);
    EXPECT_TRUE(a.final);
    EXPECT_EQ(a.data[0], 0xAA);
    // The repeated poll sends 0xC001 a second time.
    EXPECT_EQ(ch.poll(true, &a), PROFIBUS_S_DL);
    // A data answer without its control word is a bad answer.
    bus.answer = {0x01};
    EXPECT_EQ(ch.poll(false, &a), PROFIBUS_E_BAD_ANSWER);
    bus.result = PROFIBUS_S_OK_ANSWER;
    // With reset the counter falls back to 0 and kCounted is left out, so the word is 0x8000
    // whatever was sent before.
    EXPECT_EQ(ch.command(3, p, true, false), PROFIBUS_S_OK_ANSWER);
    const std::vector<Bytes> expected = {
        {0x00, 0x80, 0x00, 0x00}, {0x01, 0xC0, 0x05, 0x00}, {0x01, 0xC0, 0x05, 0x00}, {0x00, 0xC0, 0x08, 0x00, 7, 1},
        {0x01, 0xC0},             {0x01, 0xC0},             {0x02, 0xC0},             {0x00, 0x80, 0x03, 0x00, 7, 1},
    };
    EXPECT_EQ(bus.sent, expected);
    // The start has type 6, the commands 0 and the polls 2, in the order of the calls above.
    EXPECT_EQ(bus.types, (std::vector<LONG>{6, 0, 0, 0, 2, 2, 2, 0}));
    for (BYTE sap : bus.saps) EXPECT_EQ(sap, 1);
  }
  EXPECT_EQ(bus.refs, 1u);
}

// 300 parameter bytes are split into 243 and 57; each piece repeats the command byte and its zero
// behind a control word of its own.
TEST(ZeltDevChannel, LongParametersGoInPiecesWithLastOnTheFinalOne) {
  RecordingBus bus;
  drv41x::Channel ch(&bus, 0, 3, 2);
  Bytes params(300);
  for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(ch.command(4, params, true, false), PROFIBUS_S_OK_ANSWER);
  ASSERT_EQ(bus.sent.size(), 2u);
  ASSERT_EQ(bus.sent[0].size(), 2u + 2 + 243);
  EXPECT_EQ(bus.sent[0][0], 0x00);
  EXPECT_EQ(bus.sent[0][1], 0x00);  // reset, not last
  // Parameters begin at byte 4, after the control word, the command and a zero.
  EXPECT_EQ(bus.sent[0][4], 0);
  ASSERT_EQ(bus.sent[1].size(), 2u + 2 + 57);
  EXPECT_EQ(bus.sent[1][0], 0x01);
  // The second piece is counted and last: 0xC001.
  EXPECT_EQ(bus.sent[1][1], 0xC0);
  EXPECT_EQ(bus.sent[1][2], 4);
  // The first parameter of the second piece is number 243, so none was lost or doubled at the cut.
  EXPECT_EQ(bus.sent[1][4], 243);
  // A failing piece ends the command with its result.
  bus.result = PROFIBUS_S_RR;
  EXPECT_EQ(ch.command(4, params, false, false), PROFIBUS_S_RR);
  // Two telegrams from before and one now: the second piece was not sent after the refusal of the
  // first.
  EXPECT_EQ(bus.sent.size(), 3u);
}

TEST(ZeltDevProtocol, ResultsAreClassifiedAndMapped) {
  using drv41x::Outcome;
  // The rows below belong to these results by position, so both lists must be changed together.
  const HRESULT results[] = {PROFIBUS_S_OK_ANSWER, PROFIBUS_S_UE, PROFIBUS_S_RR,   PROFIBUS_S_RS,
                             PROFIBUS_S_DL,        PROFIBUS_S_NR, PROFIBUS_S_NO_ANSWER, PROFIBUS_E_BAD_ANSWER,
                             S_OK,                 E_FAIL};
  struct Row {
    Outcome longCommand, shortCommand, poll, paramsEdPoll;
    // The value of mapResult alone, also in rows where a classifier reports Done or Repeat and
    // does not use it.
    HRESULT error;
  };
  constexpr auto D = Outcome::Done, R = Outcome::Repeat, F = Outcome::Failed;
  const Row rows[] = {
      {D, D, F, F, ZELTDEV_E_UNEXPECTED}, {F, F, F, F, ZELTDEV_E_USER_ERROR}, {R, F, F, F, ZELTDEV_E_NO_RESOURCE},
      {F, F, F, F, ZELTDEV_E_NO_SERVICE}, {F, F, D, D, ZELTDEV_E_FAILURE},    {F, F, R, F, ZELTDEV_E_UNEXPECTED},
      {R, R, R, R, ZELTDEV_E_NO_ANSWER},  {R, R, R, R, ZELTDEV_E_NO_ANSWER},  {F, D, F, F, ZELTDEV_E_FAILURE},
      {F, F, F, F, ZELTDEV_E_FAILURE},
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    const HRESULT r = results[i];
    // A null statistics pointer must be accepted: counting is optional.
    EXPECT_EQ(drv41x::classifyLongCommand(r, nullptr).outcome, rows[i].longCommand) << std::hex << r;
    EXPECT_EQ(drv41x::classifyShortCommand(r, nullptr).outcome, rows[i].shortCommand) << std::hex << r;
    EXPECT_EQ(drv41x::classifyPoll(r, nullptr, false).outcome, rows[i].poll) << std::hex << r;
    EXPECT_EQ(drv41x::classifyPoll(r, nullptr, true).outcome, rows[i].paramsEdPoll) << std::hex << r;
    EXPECT_EQ(drv41x::mapResult(r), rows[i].error) << std::hex << r;
  }
  // The six highest status bytes have codes of their own, from 0xEE090009 for 0xFF to 0xEE09000E
  // for 0xFA.
  for (int s = 0xFF; s >= 0xFA; --s)
    EXPECT_EQ(drv41x::mapStatus(static_cast<BYTE>(s)), static_cast<HRESULT>(0xEE090009u + (0xFFu - s)));
  // 0xF9 is the first value below that range and gets the general failure.
  EXPECT_EQ(drv41x::mapStatus(0xF9), ZELTDEV_E_FAILURE);
  EXPECT_EQ(drv41x::mapStatus(0x80), ZELTDEV_E_FAILURE);
}

// Builds a first block: four bytes of total, two zero bytes, then the data. The total is not
// derived from the data, so a test can make the two disagree.
Bytes first(uint32_t total, const Bytes& data = {}) {
  Bytes b(6 + data.size(), 0);
  std::memcpy(b.data(), &total, 4);
  for (size_t i = 0; i < data.size(); ++i) b[6 + i] = data[i];
  return b;
}

TEST(ZeltDevProtocol, ItemAssemblerChecksTotalsAndCapacity) {
  drv41x::ItemAssembler a;
  // A total of 7 leaves 5 bytes of data; 2 come now and 3 with the last block.
  EXPECT_EQ(a.add(first(7, {1, 2}), true, false), S_OK);
  EXPECT_FALSE(a.complete());
  EXPECT_EQ(a.add(Bytes{3, 4, 5}, false, true), S_OK);
  EXPECT_TRUE(a.complete());
  EXPECT_EQ(Bytes(a.data().begin(), a.data().end()), (Bytes{1, 2, 3, 4, 5}));
  // A new first block drops the previous item.
  EXPECT_EQ(a.add(first(4, {9}), true, false), S_OK);
  // Just the new byte counts, although the item before it had five.
  EXPECT_EQ(a.data().size(), 1u);
  EXPECT_EQ(a.add(Bytes{1, 2}, false, false), E_FAIL);  // beyond the capacity of 2
  struct Case {
    Bytes block;
    HRESULT hr;
  };
  // 300000 is the largest total allowed. A total of 1 is less than the two bytes it must include,
  // 2 leaves no room for the one data byte, and five bytes are too short for a header.
  for (const Case& c : {Case{first(300000), S_OK}, Case{first(300001), ZELTDEV_E_ITEM_TOO_LARGE},
                        Case{first(0xFFFFFFFF), ZELTDEV_E_ITEM_TOO_LARGE}, Case{first(1), E_FAIL},
                        Case{first(2, {1}), E_FAIL}, Case{Bytes{5, 0, 0, 0, 0}, E_FAIL}}) {
    // A fresh assembler for each case keeps a refusal from affecting the next.
    drv41x::ItemAssembler b;
    EXPECT_EQ(b.add(c.block, true, true), c.hr) << c.block.size();
  }
  drv41x::ItemAssembler orphan;
  // A block that follows no first block has no total to be checked against.
  EXPECT_EQ(orphan.add(Bytes{1}, false, true), E_FAIL);
}

TEST(ZeltDevProtocol, ProgressStepsAreSignedAndAtLeastOne) {
  struct Case {
    int64_t total;
    double step;
  };
  // ceil((t - 249) / 230) + 1 steps of span 10.
  for (const Case& c : {Case{0, 10.0}, Case{19, 10.0}, Case{20, 10.0}, Case{249, 10.0}, Case{250, 5.0},
                        Case{479, 5.0}, Case{480, 10.0 / 3}}) {
    drv41x::ProgressScale s;
    // For a total of 480 this is ceil(231 / 230) + 1 = 3 steps of 10 / 3, while 479 still gives 2
    // steps of 5.
    s.set(50, 10, c.total);
    EXPECT_DOUBLE_EQ(s.step(), c.step) << c.total;
    double p = 50;
    // Ten advances are more than any case needs, so the surplus ones must stop at 60.
    for (int i = 0; i < 10; ++i) s.advance(&p);
    EXPECT_DOUBLE_EQ(p, 60) << c.total;  // never beyond the end
  }
}

// ---- Configuration converters ----

class CfgConverters : public MonitorFixture {
 protected:
  // Replaces the fixture's own set-up, as the converters are fed straight from memory.
  void SetUp() override {}  // no bus

  // A minimal block that passes the header checks: magic, zero-terminated model name, format and
  // the value 1000 at offset 34. The channel mask at 28 stays 0 until a test sets it.
  static Bytes block(const char* model, size_t size, uint16_t format = 2) {
    Bytes b(size, 0);
    put32(b, 0, 0x464E4F43);
    std::memcpy(b.data() + 4, model, std::strlen(model) + 1);
    put16(b, 22, format);
    put16(b, 34, 1000);
    return b;
  }

  // Runs one block through a new converter. The record is filled only on success, so a refused
  // block leaves the caller's copy as it was.
  static HRESULT convert(REFCLSID clsid, const Bytes& b, Bytes* record, DWORD flags = ZELTDEV_RECORD_CONFIG,
                         ULONG count = 1) {
    auto conv = make<IZeltDev_Converter>(clsid);
    TZeltDevRequestRecord r{};
    r.flags = flags;
    r.size = static_cast<DWORD>(b.size());
    r.data = b.data();
    // Convert answers S_FALSE even for blocks that are wrong; the verdict comes from GetResult.
    EXPECT_EQ(conv->Convert(1, &r), S_FALSE);
    qx::ComPtr<IUnknown> out;
    const HRESULT hr = conv->GetResult(count, count ? &r : nullptr, out.put());
    if (SUCCEEDED(hr)) {
      qx::ComPtr<IZeltDev_StationaryCfg> cfg;
      EXPECT_EQ(out->QueryInterface(IID_IZeltDev_StationaryCfg, cfg.put_void()), S_OK);
      // Copied while cfg still holds the object that owns the memory.
      record->assign(cfg->GetData(), cfg->GetData() + ZELTDEV_STATIONARY_CFG_SIZE);
    }
    return hr;
  }
};

TEST_F(CfgConverters, BlocksThatAreWrongAreRefused) {
  Bytes rec;
  struct Case {
    const char* what;
    REFCLSID clsid;
    Bytes block;
    DWORD flags;
    ULONG count;
    HRESULT hr;
  };
  Bytes badMagic = block("DRK-410", 1668);
  // One wrong byte in an otherwise valid block is enough to test the magic.
  badMagic[0] = 'X';
  const Case cases[] = {
      {"410 to 411", CLSID_CCfgConverter411_Impl, block("DRK-410", 2372), 2, 1, ZELTDEV_E_WRONG_MODEL},
      {"411 to 410", CLSID_CCfgConverter410_Impl, block("DRK-411", 1668), 2, 1, ZELTDEV_E_WRONG_MODEL},
      {"prefix", CLSID_CCfgConverter410_Impl, block("DRK-4100", 1668), 2, 1, ZELTDEV_E_WRONG_MODEL},
      {"short 410", CLSID_CCfgConverter410_Impl, block("DRK-410", 1667), 2, 1, E_INVALIDARG},
      {"short 411", CLSID_CCfgConverter411_Impl, block("DRK-411", 2371), 2, 1, E_INVALIDARG},
      {"39 bytes", CLSID_CCfgConverter410_Impl, Bytes(39, 0), 2, 1, E_INVALIDARG},
      {"magic", CLSID_CCfgConverter410_Impl, badMagic, 2, 1, E_INVALIDARG},
      {"kind", CLSID_CCfgConverter410_Impl, block("DRK-410", 1668), 0x10, 1, E_INVALIDARG},
      {"two records", CLSID_CCfgConverter410_Impl, block("DRK-410", 1668), 2, 2, E_INVALIDARG},
      {"no record", CLSID_CCfgConverter410_Impl, block("DRK-410", 1668), 2, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // convert() passes the address of a single record, so two records need an array and a call of
    // their own.
    if (c.count == 2) {
      auto conv = make<IZeltDev_Converter>(c.clsid);
      TZeltDevRequestRecord r[2] = {};
      r[0].flags = r[1].flags = 2;
      r[0].data = r[1].data = c.block.data();
      r[0].size = r[1].size = static_cast<DWORD>(c.block.size());
      qx::ComPtr<IUnknown> out;
      EXPECT_EQ(conv->GetResult(2, r, out.put()), c.hr) << c.what;
      continue;
    }
    EXPECT_EQ(convert(c.clsid, c.block, &rec, c.flags, c.count), c.hr) << c.what;
  }
}

TEST_F(CfgConverters, BandFormatsMasksAndTachos) {
  Bytes rec;
  // Format 2: bands from 148 in 36-byte steps; format 1: from 128 in 20-byte steps, 32-bit types.
  Bytes f2 = block("DRK-411", 2372, 2), f1 = block("DRK-411", 2372, 1);
  put16(f2, 28, 0x0001);
  put16(f1, 28, 0x0001);
  // The upper half of the 32-bit type is filled to show that it has no effect: 0x0001FFFF still
  // means a band that is not used, and 0x00010000 in band 2 means absolute.
  for (int j = 0; j < 16; ++j) put16(f2, 148 + 36 * j, 0xFFFF), put32(f1, 128 + 20 * j, 0x0001FFFF);
  put16(f2, 148 + 36, 0), put32(f2, 152 + 36, 11), put32(f2, 156 + 36, 22);
  put32(f1, 128 + 20, 0x00010000), put32(f1, 132 + 20, 11), put32(f1, 136 + 20, 22);
  for (const Bytes* b : {&f2, &f1}) {
    ASSERT_EQ(convert(CLSID_CCfgConverter411_Impl, *b, &rec), S_OK);
    // Channel 1 starts at 84, its bands 316 bytes further on, and each band takes 96 bytes, so
    // band 2 is at 496.
    const size_t band2 = 84 + 316 + 96;
    EXPECT_EQ(get32(rec, band2), 2u);
    EXPECT_EQ(get32(rec, band2 + 4), 1u);
    // The limits 11 and 22 arrive with their bits unchanged, not converted to floats.
    EXPECT_EQ(get32(rec, band2 + 76), 11u);
    EXPECT_EQ(get32(rec, band2 + 80), 22u);
    EXPECT_EQ(get32(rec, 84 + 316 + 4), 0xFFFFFFFFu);
  }
  // Mask 0: no channel, every channel block zero; tacho mask 0x0005: tachos 1 and 3.
  Bytes none = block("DRK-410", 1668);
  put16(none, 30, 0x0005);
  ASSERT_EQ(convert(CLSID_CCfgConverter410_Impl, none, &rec), S_OK);
  EXPECT_EQ(get32(rec, 68), 0u);
  EXPECT_EQ(get32(rec, 52), 0u);
  // The 16 channel blocks of 1852 bytes fill offsets 84 to 29715; the tacho count follows directly
  // at 29716.
  EXPECT_TRUE(std::all_of(rec.begin() + 84, rec.begin() + 84 + 16 * 1852, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(get32(rec, 29716), 2u);
  EXPECT_EQ(get32(rec, 29724), 1u);
  // Tacho entries are 20 bytes apart and placed by number: the entry of tacho 2 stays empty and
  // tacho 3 is found at 29764.
  EXPECT_EQ(get32(rec, 29744), 0u);
  EXPECT_EQ(get32(rec, 29764), 3u);
  EXPECT_EQ(get32(rec, 29768), 201u);
  // Quantities beyond 2 give unit 1.
  Bytes other = block("DRK-410", 1668);
  put16(other, 28, 0x0002);
  put16(other, 38, 3);
  ASSERT_EQ(convert(CLSID_CCfgConverter410_Impl, other, &rec), S_OK);
  // Channel 2 is the enabled one, so its block starts 1852 bytes after the first.
  EXPECT_EQ(get32(rec, 84 + 1852 + 4), 1u);
}

TEST_F(CfgConverters, StatesOfTheConverter) {
  auto conv = make<IZeltDev_Converter>(CLSID_CCfgConverter410_Impl);
  Bytes b = block("DRK-410", 1668);
  TZeltDevRequestRecord r{};
  r.flags = 2;
  r.size = static_cast<DWORD>(b.size());
  r.data = b.data();
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(conv->Initialize(0, 0), S_OK);
  // Refused arguments do not change the state: after these four errors the same converter still
  // delivers.
  EXPECT_EQ(conv->Convert(0, &r), E_INVALIDARG);
  EXPECT_EQ(conv->Convert(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(conv->GetResult(1, nullptr, out.put()), E_INVALIDARG);
  EXPECT_EQ(conv->GetResult(1, &r, nullptr), E_INVALIDARG);
  ASSERT_EQ(conv->GetResult(1, &r, out.put()), S_OK);
  // Delivered: everything is refused until Reset.
  EXPECT_EQ(conv->Convert(1, &r), E_ABORT);
  EXPECT_EQ(conv->GetResult(1, &r, out.put()), E_ABORT);
  EXPECT_EQ(conv->Reset(), S_OK);
  // A failure leaves it failed.
  r.flags = 0x10;
  EXPECT_EQ(conv->GetResult(1, &r, out.put()), E_INVALIDARG);
  r.flags = 2;
  // The record is valid again, but the earlier failure holds until Reset.
  EXPECT_EQ(conv->GetResult(1, &r, out.put()), E_ABORT);
  EXPECT_EQ(conv->Reset(), S_OK);
  // Reset leads back to the full sequence, after a delivery as well as after a failure.
  EXPECT_EQ(conv->Convert(1, &r), S_FALSE);
  EXPECT_EQ(conv->GetResult(1, &r, out.put()), S_OK);
}

}  // namespace
}  // namespace drvtest
