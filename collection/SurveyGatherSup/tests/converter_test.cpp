// The inspection converters in a container of the plant model: the binding to the online device
// object, the set, machine and point records built from the nodes, the records of each stage and
// the event-log entries of failures.
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "SurveyGather/onlinedevice.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/units.h"
#include "fixture.h"
#include "qxclass/classids.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"
#include "surveygathersup.h"

namespace sgsup::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The test blocks are put together by hand at fixed offsets, and the buffer must already be long
// enough for the write.
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
uint32_t f32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The start value is no unit or state code used here, so a failed read cannot pass for an expected
// one in the caller's comparison.
ULONG valueOf(IOLEIntScalar* e) {
  ULONG v = 0xFFFFFFFFu;
  EXPECT_EQ(e->OLE_GetValue(&v), S_OK);
  return v;
}

// The reference data: directions {1: "ГОРЗ"}, units and the rotation units {201, 202}; the
// system of units (`system`) with the groups of velocity {102, 112} and frequency {201, 202}.
class FakeRefData final : public qx::ComObject<FakeRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  HRESULT SetCurrentSystem(LONG s) override {
    system = s;
    return S_OK;
  }
  HRESULT GetCurrentSystem(LONG* s) override {
    *s = system;
    return S_OK;
  }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override {
    // The object is built on the first request and then kept, so later callers share the same
    // groups. Each request still takes its own reference through QueryInterface.
    if (!diff) {
      HRESULT hr = CoCreateInstance(CLSID_SystemOfUnitsDiff, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZeltDict_SystemOfUnitsDiff, diff.put_void());
      if (FAILED(hr)) return hr;
      // The order inside a group matters: a channel in unit 102 is converted to 112, the other
      // member of its group, when the system of units calls for it.
      for (auto [group, units] : {std::pair{EN_UNIT_GROUP_Velocity, std::vector<LONG>{102, 112}},
                                  std::pair{EN_UNIT_GROUP_Frequency, std::vector<LONG>{201, 202}}}) {
        qx::ComPtr<IIntArray> list;
        CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, list.put_void());
        for (LONG u : units) list->Add(static_cast<ULONG>(u));
        diff->AddConvertableGroup(group, list.query<IDispatch>().get());
      }
    }
    return diff->QueryInterface(riid, ppv);
  }
  // Each call fills a new table, so no caller can disturb another. Kinds other than directions and
  // units are refused.
  HRESULT QueryRefData(DWORD, DWORD, IUnknown* filter, REFGUID kind, void** ppv) override {
    qx::ComPtr<IODRefDataDescShortSymbol> t;
    HRESULT hr = CoCreateInstance(CLSID_ODRefDataDescShortSymbol, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IODRefDataDescShortSymbol, t.put_void());
    if (FAILED(hr)) return hr;
    if (kind == REFDATA_DIRECTION_TYPES) {
      t->Add(1, u"Horizontal", u"ГОРЗ", u"H");
    } else if (kind == REFDATA_UNIT_TYPES) {
      // Any filter object, whatever it holds, narrows the list to the rotation units. Unit 101 is
      // then missing, as the cases with a rotation value in unit 101 need.
      if (!filter) t->Add(101, u"m/s2", u"m/s2", u"a");
      t->Add(201, u"Hz", u"Hz", u"f");
      t->Add(202, u"rpm", u"rpm", u"n");
    } else {
      return E_NOTIMPL;
    }
    return t->QueryInterface(IID_IODRefDataDescShortSymbol, ppv);
  }

  // Open to the tests, which set it directly before binding; 1 is the system in which the
  // channel's own unit is kept.
  LONG system = 1;
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> diff;
};

// Builds a small plant with one machine, its points, a device and a configuration record, anew for
// each test. A test then calls bind, configure and Initialize in that order, feeds records through
// convert and looks at the result and at the device's log.
class Converters : public Libraries {
 public:
  // This hides the static function of the base class, so the base has to be called by name. The
  // components must be registered before SetUp creates objects by class identifier.
  static void SetUpTestSuite() {
    Libraries::SetUpTestSuite();
    ASSERT_TRUE(qx::test::registerComponents({"qxdatcls", "ZeltOnlineDev_DO"}));
  }

 protected:
  // Some tests call this again in a loop to start from a new plant. The old converter is bound to
  // the old container and device, so it goes first.
  void SetUp() override {
    conv_.reset();
    c_ = qx::fakes::FakeContainer::create();
    nodes_ = std::make_unique<qx::fakes::FakePlant>(c_.get());
    refData_ = qx::makeObject<FakeRefData>();
    c_->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData_.get()));
    plant_ = node(c_->root(), u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, u"3");
    // withStation_ is read only here; a test that changes it must call SetUp afterwards. The
    // station then stands between the plant and the segment.
    const OBJID above =
        withStation_ ? node(plant_, u"Station", CLSID_StationNode, CLSID_StationTemplate, u"5") : plant_;
    segment_ = node(above, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, u"12");
    machine_ = node(segment_, u"Pump", CLSID_MachineNode, CLSID_MachineTemplate, u"7");
    // The points are made in the order 1V, 5V, 2V, which differs from the channel order, so a
    // result sorted by the tree instead of the records would be noticed.
    p1_ = point(machine_, u"1V", 11, CLSID_RetentionWave);
    p5_ = point(machine_, u"5V", 15, CLSID_RetentionWave);
    p2_ = point(machine_, u"2V", 12, CLSID_RetentionWave);
    tacho_ = point(machine_, u"T1", 21, CLSID_RetentionParam);
    deviceId_ = c_->add(machine_, u"DRK-411", CLSID_MachineNode);
    device_ = FakeDevice::create(c_.get(), deviceId_);
    c_->setInstance(deviceId_, static_cast<IUnknownContainerObject*>(device_.get()));
    auto& t = device_->templ;
    ASSERT_TRUE(t);
    t->SetVibroCount(16);
    t->SetTachoCount(3);
    // The index is the channel number minus one. Channels 2 and 3 share a point and channel 4
    // stays free, which gives the edge cases a bound but unconfigured channel (3) and an unbound
    // one (4).
    t->GetVibroChannels()[0] = p1_;
    t->GetVibroChannels()[1] = p2_;
    t->GetVibroChannels()[2] = p2_;
    t->GetVibroChannels()[4] = p5_;
    t->GetTachoChannels()[1] = tacho_;

    cfg_ = make<IZeltDev_StationaryCfg>(CLSID_CZeltDev_StationaryCfg_Impl);
    ASSERT_TRUE(cfg_);
    BYTE* r = cfg_->GetData();
    auto p32 = [&](size_t at, uint32_t v) { std::memcpy(r + at, &v, 4); };
    p32(zeltcfg::kVibroMask, 0b10011);  // channels 1, 2 and 5 (3 is bound but not configured)
    p32(zeltcfg::channelBlock(1) + zeltcfg::kChannelUnit, 101);
    // No unit code in the record, so a wave of channel 2 must get its unit from the node; a case
    // below counts on this.
    p32(zeltcfg::channelBlock(2) + zeltcfg::kChannelUnit, 0xFFFFFFFFu);
    p32(zeltcfg::channelBlock(5) + zeltcfg::kChannelUnit, 103);
    p32(zeltcfg::kTachoMask, 0b010);
    // Tacho blocks are 20 bytes long with the unit at + 4, so this is the unit of tacho 2, the one
    // tacho that is both in the mask and bound to a point.
    p32(zeltcfg::kTacho0 + 20 + 4, 202);
    // Overall values of 1 and 5; band 0 absolute on both; band 1 of channel 5 relative to tacho 2.
    for (uint32_t c : {1u, 5u}) {
      p32(zeltcfg::channelBlock(c) + zeltcfg::kChannelOverall + 4, 1);
      p32(zeltcfg::channelBlock(c) + zeltcfg::kChannelBand0 + 4, 3);
      p32(zeltcfg::channelBlock(c) + zeltcfg::kChannelBand0 + 72, 1);
    }
    // Definitions are 96 bytes long, so one step past band 0 is band 1.
    const size_t b1 = zeltcfg::channelBlock(5) + zeltcfg::kChannelBand0 + 96;
    p32(b1 + 4, 3);
    std::memcpy(r + b1 + 64, "\x02\x00", 2);
    // An order this close to 1, together with frequency type 2 and a bound tacho, is what lets the
    // band carry a phase.
    p32(b1 + 68, f32(1.005f));
    p32(b1 + 72, 2);
  }
  // The converter is released before the reference data it may still use, and the global entry is
  // taken out so that it does not outlive the test.
  void TearDown() override {
    conv_.reset();
    refData_.reset();
    c_->setGlobal(CLSID_RefData, nullptr);
  }

  OBJID node(const OBJID& parent, const char16_t* name, const CLSID& cls, const CLSID& tcls, const char16_t* code) {
    return nodes_->node(parent, name, cls, tcls, code);
  }
  OBJID point(const OBJID& parent, const char16_t* code, LONG number, const CLSID& child) {
    return nodes_->point(parent, code, number, child);
  }
  IStructTemplate* structOf(const OBJID& id) { return nodes_->structOf(id); }

  // Makes a new converter each time, so no state passes from one case to the next. The container
  // has to be set first, since SetObject refuses to work without one. A failed ASSERT here leaves
  // this helper but not the calling test.
  void bind(REFCLSID clsid) {
    conv_ = make<IZeltDev_Converter>(clsid);
    ASSERT_TRUE(conv_);
    auto init = conv_.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(c_.get()), S_OK);
    ASSERT_EQ(init->SetObject(device_.get()), S_OK);
  }
  // Hands over the record as it stands in cfg_, so a test changes the bytes before calling this.
  // It needs the converter made by bind.
  void configure() { ASSERT_EQ(conv_.query<ICollectorStationaryCfg>()->SetStationaryCfg(GUID_NULL, cfg_.get()), S_OK); }

  // The header is 8 bytes, a scale and a sample count, followed by 2 bytes per sample. With no
  // samples just the header is left, which the tests use as the start of a mark block.
  static Bytes wave(std::vector<uint16_t> samples, float scale = 0.25f) {
    Bytes b(8 + 2 * samples.size());
    put32(b, 0, f32(scale));
    put32(b, 4, static_cast<uint32_t>(samples.size()));
    std::memcpy(b.data() + 8, samples.data(), 2 * samples.size());
    return b;
  }
  // A DRK-411 parameter block, everything unmeasured but what is set.
  static Bytes params() { return Bytes(1380, 0xFF); }

  // The record points into the caller's block without copying it, so the block must live until
  // Convert returns.
  HRESULT convert(DWORD flags, DWORD channel, const Bytes& block) {
    TZeltDevRequestRecord r{};
    r.flags = flags;
    r.channel = channel;
    r.size = static_cast<DWORD>(block.size());
    r.data = block.data();
    return conv_->Convert(1, &r);
  }
  // The returned structure belongs to the inspection held in set, so the caller must keep set for
  // as long as it uses the pointer. A missing result gives null, which the tests check before
  // going on.
  TInspection2_struct* result(qx::ComPtr<IInspection2Data>& set) {
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(conv_->GetResult(0, nullptr, out.put()), S_OK);
    if (!out) return nullptr;
    EXPECT_EQ(out->QueryInterface(IID_IInspection2Data, set.put_void()), S_OK);
    TInspection2_struct* r = nullptr;
    EXPECT_EQ(set->GetData(&r), S_OK);
    return r;
  }
  // The pointer is borrowed from the inspection and carries no reference of its own. It looks at
  // the first machine, so the inspection must hold one.
  static IInspPointArray* pointsOf(TInspection2_struct* r) { return r->Machines->GetBuffer()[0].Points; }

  bool withStation_ = false;
  qx::ComPtr<qx::fakes::FakeContainer> c_;
  qx::ComPtr<FakeRefData> refData_;
  std::unique_ptr<qx::fakes::FakePlant> nodes_;
  OBJID plant_, segment_, machine_, p1_, p2_, p5_, tacho_, deviceId_;
  qx::ComPtr<FakeDevice> device_;
  qx::ComPtr<IZeltDev_StationaryCfg> cfg_;
  qx::ComPtr<IZeltDev_Converter> conv_;
};

// Runs one whole read through the converter: two waves, a mark record and a parameter block. It
// then checks every kind of point record that comes of them, in the order in which they were
// added.
TEST_F(Converters, AnInspectionOfMask1And5WithBandsOnBoth) {
  bind(CLSID_DeviceConverterInsp411);
  configure();
  ASSERT_EQ(conv_->Initialize(1033, 0), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1, 2, 0xFFFF})), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 5, wave({7})), S_OK);
  // Marks: tacho 1 unbound, tacho 2 bound (two marks), tacho 3 unbound.
  Bytes marks = wave({});
  // Each tacho has a sub-block even when it is unbound, here with 0, 2 and 0 marks. The resolution
  // 64 + m makes them distinct: 66 in the result can only come from the second one.
  for (uint32_t m : {0u, 2u, 0u}) {
    const size_t at = marks.size();
    marks.resize(at + 6 + 4 * m);
    put32(marks, at, 64 + m);
    put16(marks, at + 4, static_cast<uint16_t>(m));
    for (uint32_t i = 0; i < m; ++i) put32(marks, at + 6 + 4 * i, 100 + i);
  }
  // The marks come after the waves, yet the Sync list is found on the wave of channel 1 below, so
  // they are attached to waves already converted.
  EXPECT_EQ(convert(ZELTDEV_RECORD_MARKS, 0, marks), S_OK);
  Bytes p = params();
  // The rotation values start at 8 with 4 bytes per tacho, which puts tacho 2 at 12.
  put32(p, 8 + 4, f32(25.0f));                   // rotation of tacho 2
  // The small integers are written as raw bits. Read as floats they are tiny but finite, so they
  // count as measured, and each one tells which offset it came from.
  put32(p, 292, 11);                             // overall of channel 1
  put32(p, 292 + 16, 15);                        // overall of channel 5
  put32(p, 356, 21);                             // band 0 of channel 1
  put32(p, 356 + 16, 25);                        // band 0 of channel 5
  // 356 + 64 * 1 + 4 * 4 = 436: one band row of 16 channels further on, then the fifth channel.
  put32(p, 356 + 64 + 16, 35);                   // band 1 of channel 5
  // 36 + 4 * (4 + 32) = 180: the row of tacho 2 begins 32 words in, and channel 5 is the fifth
  // word of the row.
  put32(p, 36 + 4 * (4 + 16 * 2), f32(45.0f));   // its phase to tacho 2
  EXPECT_EQ(convert(ZELTDEV_RECORD_PARAMS, 0, p), S_OK);
  EXPECT_TRUE(device_->log->events().empty());

  qx::ComPtr<IInspection2Data> set;
  TInspection2_struct* r = result(set);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->CompanyID, 3u);
  EXPECT_EQ(r->PlantID, 3u) << "no station: the plant's";
  EXPECT_EQ(r->ShopID, 12u);
  EXPECT_EQ(std::u16string(r->PlantName), u"Plant");
  EXPECT_EQ(std::u16string(r->ShopName), u"Shop");
  ASSERT_EQ(r->Machines->GetCount(), 1u);
  const TInspMachine_struct& m = r->Machines->GetBuffer()[0];
  EXPECT_EQ(m.MachineID, 7u);
  EXPECT_EQ(m.WaveCodeMax, 0xFFFFu);
  EXPECT_EQ(m.SpectrumCodeMax, 0xFFFFu);
  // Start and stop are compared byte for byte: the whole inspection bears one single time.
  EXPECT_EQ(std::memcmp(&m.StartTimeLocal, &m.StopTimeLocal, sizeof(FILETIME)), 0);
  EXPECT_EQ(valueOf(m.ConnectionStatus), 1u);
  EXPECT_EQ(valueOf(m.regime), 0u);
  EXPECT_EQ(std::u16string(m.Name), u"Pump");

  // Waves of 1 and 5, the rotation speed, overall and band 0 of 1 and 5, band 1 of 5.
  IInspPointArray* pts = pointsOf(r);
  ASSERT_EQ(pts->GetCount(), 8u);
  const TInspPoint_struct* pt = pts->GetBuffer();
  EXPECT_EQ(pt[0].PointNum, 11u);
  EXPECT_EQ(std::u16string(pt[0].Abbrev), u"1V");
  EXPECT_EQ(std::u16string(pt[0].Dir), u"ГОРЗ");
  qx::ComPtr<IInspWave2> w;
  ASSERT_EQ(pt[0].Item->QueryInterface(IID_IInspWave2, w.put_void()), S_OK);
  const TInspWave2_struct* wd = w->GetData();
  EXPECT_EQ(wd->UnitTypeCode, 101u);
  EXPECT_EQ(wd->HighFreqSetting, 1000.0f);
  EXPECT_EQ(wd->HighFreq, 1250.0f);
  EXPECT_EQ(wd->SamplesSetting, 1024u);
  EXPECT_EQ(wd->Samples, 2048u);
  EXPECT_EQ(wd->AverageType, 2u);
  EXPECT_EQ(wd->AverageNumber, 4u);
  EXPECT_EQ(wd->AverageAttenuation, 0.5f);
  EXPECT_EQ(wd->AverageSyncType, 3u);
  EXPECT_EQ(wd->Scale, 0.25f);
  qx::ComPtr<IWordArray> samples;
  ASSERT_EQ(wd->Values->QueryInterface(IID_IWordArray, samples.put_void()), S_OK);
  ASSERT_EQ(samples->GetCount(), 3u);
  EXPECT_EQ(samples->Ary()[2], 0xFFFF);
  ASSERT_TRUE(wd->Sync);
  ASSERT_EQ(wd->Sync->GetCount(), 1u) << "one record per bound tacho";
  const TInspSyncWave2_struct& s = wd->Sync->GetBuffer()[0];
  // The record names the tacho twice, by the number of its point and by its channel.
  EXPECT_EQ(s.PointNum, 21u);
  EXPECT_EQ(s.SyncID, 2u);
  EXPECT_EQ(s.Resolution, 66u);
  ASSERT_EQ(s.Numbers->GetCount(), 2u);
  EXPECT_EQ(s.Numbers->Ary()[1], 101u);

  qx::ComPtr<IInspParam> rot;
  ASSERT_EQ(pt[2].Item->QueryInterface(IID_IInspParam, rot.put_void()), S_OK);
  EXPECT_EQ(pt[2].PointNum, 21u);
  EXPECT_EQ(rot->GetData()->UnitTypeCode, 202u) << "the tacho block's unit";
  EXPECT_EQ(rot->GetData()->Value, 25.0f);

  struct Expected {
    USHORT point;
    uint32_t value;
    USHORT tacho;
    bool phase;
  };
  // Each channel gives its overall value first and then its bands. The third column is the tacho's
  // point number, 21, and not its channel number 2.
  const Expected bands[] = {{11, 11, 0, false}, {11, 21, 0, false}, {15, 15, 0, false}, {15, 25, 0, false},
                            {15, 35, 21, true}};
  for (size_t i = 0; i < 5; ++i) {
    qx::ComPtr<IInspBand> b;
    // The two waves and the rotation speed take the first three places, so the bands begin at
    // index 3.
    ASSERT_EQ(pt[3 + i].Item->QueryInterface(IID_IInspBand, b.put_void()), S_OK) << i;
    const TInspBand_struct* bd = b->GetData();
    EXPECT_EQ(pt[3 + i].PointNum, bands[i].point) << i;
    uint32_t v;
    // The expected values are bit patterns, so the float is compared by its bits and not by its
    // numeric value.
    std::memcpy(&v, &bd->Value, 4);
    EXPECT_EQ(v, bands[i].value) << i;
    EXPECT_EQ(bd->TachoPointNum, bands[i].tacho) << i;
    EXPECT_EQ(bd->UnitTypeCode, bands[i].point == 11 ? 101u : 103u) << i;
    // A band without a phase must hold no phase object at all, rather than one with a zero value.
    ASSERT_EQ(bd->Phase != nullptr, bands[i].phase) << i;
    if (bd->Phase) {
      EXPECT_EQ(bd->Phase->GetData()->Value, 45.0f);
      EXPECT_EQ(valueOf(bd->Phase->GetData()->Unit), 502u);
    }
  }
}

// Each case starts a new converter, sends its records and checks three things: the result of the
// last call, the one log entry and the number of points left in the inspection.
TEST_F(Converters, EdgeCasesAndTheirLogEntries) {
  struct Step {
    DWORD flags;
    DWORD channel;
    Bytes block;
  };
  struct Case {
    const char* name;
    bool initialize, configure;
    std::vector<Step> steps;
    HRESULT last;          // the last Convert's result
    DWORD kind;            // of the one log entry (0: none)
    HRESULT hr;
    DWORD stage;
    ULONG points;          // in the result
    uint32_t tachoUnit = 202;  // of tacho 2 in the configuration
  };
  const Bytes w = wave({1, 2});
  Bytes unmeasured = params();
  put32(unmeasured, 356 + 16, 25);  // band 0 of channel 5 still follows the warning
  Bytes nan = unmeasured;
  // The loop covers the offsets 8, 12 and 16, the rotation values of all three tachos, with a
  // quiet NaN.
  for (size_t at = 8; at < 20; at += 4) put32(nan, at, 0x7FC00000u);  // rotation values that are no number
  // Convert reports every failure with the same general code, while the log entry holds the
  // particular one. A warning lets the record go on, so band 0 of channel 5 is still stored; an
  // error ends it, but points already added stay, as the short block shows. That block has 300
  // bytes, and channel 5's overall value would be at 308.
  const Case cases[] = {
      {"before Initialize", false, true, {{ZELTDEV_RECORD_WAVE, 1, w}}, SURVEYGATHER_E_CONVERSION, kKindError, E_FAIL,
       0x0F16, 0},
      {"channel 0", true, true, {{ZELTDEV_RECORD_WAVE, 0, w}}, SURVEYGATHER_E_CONVERSION, kKindError,
       SURVEYGATHER_E_CHANNEL, 0x0F16, 0},
      {"channel 17", true, true, {{ZELTDEV_RECORD_WAVE, 17, w}}, SURVEYGATHER_E_CONVERSION, kKindError,
       SURVEYGATHER_E_CHANNEL, 0x0F16, 0},
      {"an unbound channel", true, false, {{ZELTDEV_RECORD_WAVE, 4, w}}, S_OK, 0, S_OK, 0, 0},
      {"no stationary configuration", true, false, {{ZELTDEV_RECORD_WAVE, 1, w}}, SURVEYGATHER_E_CONVERSION,
       kKindError, SURVEYGATHER_E_NO_DEVICE_CFG, 0x0F16, 0},
      {"a channel not in the mask", true, true, {{ZELTDEV_RECORD_WAVE, 3, w}}, SURVEYGATHER_E_CONVERSION, kKindError,
       SURVEYGATHER_E_NOT_CONFIGURED, 0x0F16, 0},
      {"the wave's unit from its node", true, true, {{ZELTDEV_RECORD_WAVE, 2, w}}, S_OK, 0, S_OK, 0, 1},
      {"too many samples", true, true, {{ZELTDEV_RECORD_WAVE, 1, Bytes(w.begin(), w.end() - 1)}},
       SURVEYGATHER_E_CONVERSION, kKindError, SURVEYGATHER_E_TOO_MANY_SAMPLES, 0x0F16, 0},
      {"an error ends the batch", true, true, {{ZELTDEV_RECORD_WAVE, 0, w}, {ZELTDEV_RECORD_WAVE, 1, w}},
       SURVEYGATHER_E_CONVERSION, kKindError, SURVEYGATHER_E_CHANNEL, 0x0F16, 0},
      {"an unmeasured rotation value is a warning", true, true, {{ZELTDEV_RECORD_PARAMS, 0, unmeasured}}, S_OK,
       kKindWarning, SURVEYGATHER_E_NOT_MEASURED, 0x0F16, 1},
      {"a rotation value that is no number is not measured either", true, true, {{ZELTDEV_RECORD_PARAMS, 0, nan}},
       S_OK, kKindWarning, SURVEYGATHER_E_NOT_MEASURED, 0x0F16, 1},
      {"a short parameter block", true, true, {{ZELTDEV_RECORD_PARAMS, 0, Bytes(300, 0)}}, SURVEYGATHER_E_CONVERSION,
       kKindError, SURVEYGATHER_E_TOO_MANY_SAMPLES, 0x0F16, 1},
      {"a rotation value in no rotation speed unit", true, true, {{ZELTDEV_RECORD_PARAMS, 0, unmeasured}},
       SURVEYGATHER_E_CONVERSION, kKindError, SURVEYGATHER_E_NO_ROTATION, 0x0F16, 0, 101},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The device and its log are shared by all cases, so without this the count of one entry would
    // include those of earlier cases.
    device_->log->Clear();
    bind(CLSID_DeviceConverterInsp411);
    // Written in every case, since the record is shared: a case without its own unit sets 202
    // again. It has to come before configure.
    std::memcpy(cfg_->GetData() + zeltcfg::kTacho0 + 20 + 4, &k.tachoUnit, 4);
    if (k.configure) configure();
    if (k.initialize) { ASSERT_EQ(conv_->Initialize(1033, 0), S_OK); }
    HRESULT last = S_OK;
    for (const Step& s : k.steps) {
      TZeltDevRequestRecord r{};
      r.flags = s.flags;
      r.channel = s.channel;
      r.size = static_cast<DWORD>(s.block.size());
      r.data = s.block.data();
      // The array holds a second copy but the count passed is 1. A converter that read past the
      // count would store the wave twice and the point count would be wrong.
      TZeltDevRequestRecord batch[2] = {r, r};
      last = conv_->Convert(1, batch);
      // Records stop at the first failure, so in the case with two steps the wave of channel 1 is
      // never sent and the inspection stays empty.
      if (FAILED(last)) break;
    }
    EXPECT_EQ(last, k.last);
    const auto events = device_->log->events();
    // Exactly one entry is expected: a failure must not be logged a second time on its way out to
    // the caller.
    if (k.kind) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, k.kind);
      EXPECT_EQ(events[0].hr, k.hr);
      EXPECT_EQ(events[0].messageId, k.stage);
      EXPECT_EQ(events[0].categoryId, 0x0CE5u);
      EXPECT_TRUE(events[0].source.ends_with(u"\\Plant\\Shop\\Pump\\DRK-411")) << "the device's path";
      if (k.hr != E_FAIL) {
        EXPECT_FALSE(events[0].text.empty());
      }
    } else {
      EXPECT_TRUE(events.empty());
    }
    // Without Initialize there is no inspection to ask for. After a failed record there still is
    // one, with what was stored before the failure.
    if (k.initialize) {
      qx::ComPtr<IInspection2Data> set;
      TInspection2_struct* r = result(set);
      ASSERT_TRUE(r);
      EXPECT_EQ(pointsOf(r)->GetCount(), k.points);
    }
  }
}

// Uses the locale identifiers 1049 (Russian) and 1033 (English). Channel 3 is bound but not in the
// mask, so any wave of it gives the same failure with a known text.
TEST_F(Converters, TheMessageTextsInTheConvertersLocale) {
  bind(CLSID_DeviceConverterInsp411);
  configure();
  ASSERT_EQ(conv_->Initialize(1049, 0), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 3, wave({1})), SURVEYGATHER_E_CONVERSION);
  ASSERT_EQ(device_->log->events().size(), 1u);
  EXPECT_EQ(device_->log->events()[0].text, u"Канал не сконфигурирован\r\n");
  // Another converter's locale is its own.
  auto russian = conv_;
  bind(CLSID_DeviceConverterInsp410);
  configure();
  ASSERT_EQ(conv_->Initialize(1033, 0), S_OK);
  device_->log->Clear();
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 3, wave({1})), SURVEYGATHER_E_CONVERSION);
  // Back to the first converter after the second was initialized in English. The Russian text in
  // the second entry shows that the locale is kept per converter and not shared.
  conv_ = russian;
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 3, wave({1})), SURVEYGATHER_E_CONVERSION);
  const auto events = device_->log->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, u"Channel not configured\r\n");
  EXPECT_EQ(events[1].text, u"Канал не сконфигурирован\r\n");
}

// Checks the codes that become the numbers of the set and its machine. The text of a code must be
// a whole number that fits into 32 bits; blanks around it are accepted.
TEST_F(Converters, TheSetHeader) {
  struct Case {
    const char* name;
    const char16_t* segmentCode;
    bool station;
    bool plantFound;
    HRESULT hr;
    const char16_t* machineCode = u"7";
  };
  // 4294967296 is 2^32, the first number that no longer fits; a parser that let it wrap would take
  // it for 0. The letter case fails as well, so the digits in front of it are not used on their
  // own.
  const Case cases[] = {
      {"a station above the segment", u"12", true, true, S_OK},
      {"an empty segment code", u"", false, true, SURVEYGATHER_E_NO_NODE_ID},
      {"a code with blanks around it", u"  40 ", false, true, S_OK},
      {"a code with a letter after its digits", u"12a", false, true, SURVEYGATHER_E_NO_NODE_ID},
      {"a code past 32 bits", u"4294967296", false, true, SURVEYGATHER_E_NO_NODE_ID},
      {"a machine whose code is no number", u"12", false, true, SURVEYGATHER_E_NO_NODE_ID, u"abc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    withStation_ = k.station;
    // The plant is built anew so that the station setting takes effect. The codes are changed
    // after it, since it would overwrite them.
    SetUp();
    structOf(segment_)->SetTextCode(k.segmentCode);
    structOf(machine_)->SetTextCode(k.machineCode);
    device_->log->Clear();
    bind(CLSID_DeviceConverterTrend411);
    // The caller sees the general code, and the particular reason is looked up in the log below.
    EXPECT_EQ(conv_->Initialize(1033, 0), k.hr == S_OK ? S_OK : SURVEYGATHER_E_CONVERSION);
    if (k.hr != S_OK) {
      ASSERT_EQ(device_->log->events().size(), 1u);
      EXPECT_EQ(device_->log->events()[0].hr, k.hr);
      // Failures in building the inspection bear this message number, those of a single record
      // 0x0F16.
      EXPECT_EQ(device_->log->events()[0].messageId, 0x0F17u);
      // The half-built inspection is gone: records find none.
      EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1})), SURVEYGATHER_E_CONVERSION);
      ASSERT_EQ(device_->log->events().size(), 2u);
      // The record fails with the same E_FAIL as before any Initialize, so a failed set-up leaves
      // the converter without an inspection.
      EXPECT_EQ(device_->log->events()[1].hr, E_FAIL);
      qx::ComPtr<IUnknown> none;
      EXPECT_EQ(conv_->GetResult(0, nullptr, none.put()), SURVEYGATHER_E_CONVERSION);
      EXPECT_FALSE(none);
      continue;
    }
    qx::ComPtr<IInspection2Data> set;
    TInspection2_struct* r = result(set);
    ASSERT_TRUE(r);
    // The nearest node above the segment supplies the number and the name: the station if there is
    // one, otherwise the plant.
    EXPECT_EQ(r->PlantID, k.station ? 5u : 3u);
    EXPECT_EQ(std::u16string(r->PlantName), k.station ? u"Station" : u"Plant");
  }
}


// A monitor placed under the machine shop, outside every machine: the set-up of its connection
// (Initialize, Reset) builds nothing and writes no record, so showing it leaves the event log
// alone; the records of a read and the result are refused as the missing node, with a record.
TEST_F(Converters, OutsideEveryMachineTheSetUpWritesNothing) {
  // Takes the place of the fixture's device. This one stands directly below the shop, so no
  // machine is found on the way up, and its path in the log has no machine in it.
  deviceId_ = c_->add(segment_, u"DRK-410", CLSID_CollectorDRK410);
  device_ = FakeDevice::create(c_.get(), deviceId_);
  c_->setInstance(deviceId_, static_cast<IUnknownContainerObject*>(device_.get()));
  device_->templ->SetVibroCount(16);
  device_->templ->GetVibroChannels()[0] = p1_;
  for (REFCLSID clsid : {CLSID_DeviceConverterInsp410, CLSID_DeviceConverterTrend410}) {
    device_->log->Clear();
    bind(clsid);
    configure();
    EXPECT_EQ(conv_->Initialize(1049, 0), S_OK);
    EXPECT_EQ(conv_->Reset(), S_OK);
    EXPECT_TRUE(device_->log->events().empty());
    // Here the inspection has to exist, so the missing machine is reported now, with the message
    // number of the set-up and not that of a record.
    EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1})), SURVEYGATHER_E_CONVERSION);
    qx::ComPtr<IUnknown> none;
    EXPECT_EQ(conv_->GetResult(0, nullptr, none.put()), SURVEYGATHER_E_CONVERSION);
    EXPECT_FALSE(none);
    const auto events = device_->log->events();
    // One entry for the record and one for the result; the attempt is made and reported again on
    // each call.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
      EXPECT_EQ(e.type, kKindError);
      EXPECT_EQ(e.hr, SURVEYGATHER_E_NO_NODE);
      EXPECT_EQ(e.messageId, 0x0F17u);
      // The text is in Russian, so Initialize has kept the locale even though it built nothing.
      EXPECT_EQ(e.text, u"Узел не найден \r\n");
      EXPECT_TRUE(e.source.ends_with(u"\\Plant\\Shop\\DRK-410"));
    }
  }
}

TEST_F(Converters, ALinkedDeviceNamesThePointsBelowItsMachine) {
  // The device is a link of a device of another machine whose channels name that machine's
  // points; our machine holds links of those points.
  const OBJID other = node(segment_, u"Other", CLSID_MachineNode, CLSID_MachineTemplate, u"8");
  const OBJID source = point(other, u"9V", 99, CLSID_RetentionWave);
  const OBJID linked = point(machine_, u"9L", 19, CLSID_RetentionWave);
  // The point below our machine has number 19 and its source has 99, so the number in the result
  // tells which of the two was used.
  c_->setLinkSource(linked, source);
  const OBJID sourceDevice = c_->add(other, u"DRK-411", CLSID_MachineNode);
  c_->setLinkSource(deviceId_, sourceDevice);
  // The channel now names a point that is not below the device's machine. The converter has to
  // find the link of it there.
  device_->templ->GetVibroChannels()[0] = source;
  bind(CLSID_DeviceConverterInsp411);
  configure();
  ASSERT_EQ(conv_->Initialize(1033, 0), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1})), S_OK);
  qx::ComPtr<IInspection2Data> set;
  TInspection2_struct* r = result(set);
  ASSERT_TRUE(r);
  ASSERT_EQ(pointsOf(r)->GetCount(), 1u);
  // 99 here would mean that the measurement was filed under the other machine's point.
  EXPECT_EQ(pointsOf(r)->GetBuffer()[0].PointNum, 19u);
}

TEST_F(Converters, TheTrendConverterSkipsParametersAndMarksAreTakenOncePerInspection) {
  bind(CLSID_DeviceConverterTrend411);
  configure();
  ASSERT_EQ(conv_->Initialize(1033, 0), S_OK);
  Bytes p = params();
  put32(p, 292, 11);
  // One record with both flags set, carrying a wave block. The wave is stored and the parameter
  // flag brings neither an error nor a point.
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE | ZELTDEV_RECORD_PARAMS, 1, wave({1})), S_OK);
  // Three sub-blocks of 6 bytes without marks follow the 8-byte header. The resolution of tacho 2,
  // the bound one, is at 8 + 6 = 14.
  auto marks = [](uint32_t resolution) {
    Bytes b = wave({});
    b.resize(8 + 18);
    put32(b, 8 + 6, resolution);
    return b;
  };
  EXPECT_EQ(convert(ZELTDEV_RECORD_MARKS, 0, marks(5)), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_MARKS, 0, marks(6)), S_OK);
  qx::ComPtr<IInspection2Data> first;
  TInspection2_struct* r = result(first);
  ASSERT_TRUE(r);
  ASSERT_EQ(pointsOf(r)->GetCount(), 1u) << "the trend converter stores no parameters";
  qx::ComPtr<IInspWave2> w;
  ASSERT_EQ(pointsOf(r)->GetBuffer()[0].Item->QueryInterface(IID_IInspWave2, w.put_void()), S_OK);
  ASSERT_TRUE(w->GetData()->Sync);
  EXPECT_EQ(w->GetData()->Sync->GetBuffer()[0].Resolution, 5u) << "the second mark record is ignored";

  // Reset starts a new inspection; the one returned stays whole.
  ASSERT_EQ(conv_->Reset(), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 5, wave({1})), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_MARKS, 0, marks(6)), S_OK);
  qx::ComPtr<IInspection2Data> second;
  TInspection2_struct* r2 = result(second);
  ASSERT_TRUE(r2);
  ASSERT_EQ(pointsOf(r2)->GetCount(), 1u);
  EXPECT_EQ(pointsOf(r2)->GetBuffer()[0].PointNum, 15u);
  ASSERT_EQ(pointsOf(r2)->GetBuffer()[0].Item->QueryInterface(IID_IInspWave2, w.put_void()), S_OK);
  EXPECT_EQ(w->GetData()->Sync->GetBuffer()[0].Resolution, 6u);
  // r is still valid because first holds a reference to the old inspection; Reset lets go of it
  // but does not empty it.
  EXPECT_EQ(pointsOf(r)->GetCount(), 1u);
  EXPECT_EQ(pointsOf(r)->GetBuffer()[0].PointNum, 11u);
}

// The device object keeps its manager, and so its converters, for as long as it lives: channels
// the user gave other points after the binding must be read with the next read, never stored on
// the points they had before.
TEST_F(Converters, ANewReadTakesTheChannelsTheDeviceHasThen) {
  for (REFCLSID clsid : {CLSID_DeviceConverterInsp411, CLSID_DeviceConverterOrbit411}) {
    // Each converter class needs the original channels again, since the pass before replaced the
    // device's template.
    SetUp();
    const bool orbit = clsid == CLSID_DeviceConverterOrbit411;
    bind(clsid);
    configure();
    ASSERT_EQ(conv_->Initialize(1033, 0), S_OK);
    // The page saves a new template: channel 1 now names 5V, channel 5 is freed.
    auto t = make<IOnLineDeviceTemplate>(CLSID_OnLineDeviceTemplate);
    ASSERT_TRUE(t);
    t->SetVibroCount(16);
    t->SetTachoCount(3);
    t->GetVibroChannels()[0] = p5_;
    t->GetVibroChannels()[1] = p2_;
    t->GetTachoChannels()[1] = tacho_;
    device_->templ = t;
    // No new bind takes place. Reset alone must make the converter look at the device's current
    // template.
    ASSERT_EQ(conv_->Reset(), S_OK);
    if (orbit) {
      // Channel 5 is sent first on purpose. It is free now, so it must take no slot and leave the
      // first one to channel 1.
      EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 5, wave({2})), S_OK);
      EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1})), S_OK);
      Bytes p = params();
      put32(p, 8 + 4, f32(25.0f));
      EXPECT_EQ(convert(ZELTDEV_RECORD_PARAMS, 0, p), S_OK);
      qx::ComPtr<IUnknown> out;
      ASSERT_EQ(conv_->GetResult(0, nullptr, out.put()), S_OK);
      auto o = out.query<IZeltDict_Orbit2>();
      ASSERT_TRUE(o);
      qx::ComPtr<IDispatch> d;
      ASSERT_EQ(o->get_Point(d.put()), S_OK);
      LONG number = 0;
      ASSERT_EQ(d.query<IZeltDict_PointProp>()->get_PointNumber(&number), S_OK);
      // With the channels of the first binding the number would be 11.
      EXPECT_EQ(number, 15) << "the orbit's point is the one channel 1 names now";
    } else {
      EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1})), S_OK);
      EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 5, wave({2})), S_OK);
      qx::ComPtr<IInspection2Data> set;
      TInspection2_struct* r = result(set);
      ASSERT_TRUE(r);
      // Both waves were accepted without an error, but the one of the freed channel leaves no
      // point.
      ASSERT_EQ(pointsOf(r)->GetCount(), 1u) << "channel 5 is free";
      EXPECT_EQ(pointsOf(r)->GetBuffer()[0].PointNum, 15u);
    }
    EXPECT_TRUE(device_->log->events().empty());
    TearDown();
  }
}

TEST_F(Converters, ClassesAndBinding) {
  for (const CLSID* c : {&CLSID_DeviceConverterInsp410, &CLSID_DeviceConverterInsp411, &CLSID_DeviceConverterTrend410,
                         &CLSID_DeviceConverterTrend411}) {
    auto conv = make<IZeltDev_Converter>(*c);
    ASSERT_TRUE(conv);
    auto init = conv.query<IAgregateableObjectConfig>();
    ASSERT_TRUE(init);
    EXPECT_TRUE(conv.query<ICollectorStationaryCfg>());
    // The refusal is not final: the same converter accepts the device below once it has its
    // container.
    EXPECT_EQ(init->SetObject(device_.get()), E_INVALIDARG) << "no container";
    ASSERT_EQ(init->SetContainer(c_.get()), S_OK);
    EXPECT_EQ(init->SetObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(init->SetReserved(nullptr), S_OK);
    EXPECT_EQ(init->SetObject(device_.get()), S_OK);
    // The inspection converters answer a null output pointer with E_POINTER, the orbit converters
    // with E_INVALIDARG.
    EXPECT_EQ(conv->GetResult(0, nullptr, nullptr), E_POINTER);
  }
}


// ---- The orbit converters ----

class Orbits : public Converters {
 protected:
  // Adds to the base fixture's record what an orbit needs: the sample count, the upper frequency
  // and one unit for both channels. It must run before configure hands the record over.
  void SetUp() override {
    Converters::SetUp();
    BYTE* r = cfg_->GetData();
    const uint32_t samples = 512;
    const uint32_t high = f32(400.0f);
    std::memcpy(r + 76, &samples, 4);
    std::memcpy(r + 80, &high, 4);
    const uint32_t unit = 101;  // channel 5 in the unit of channel 1
    std::memcpy(r + zeltcfg::channelBlock(5) + zeltcfg::kChannelUnit, &unit, 4);
  }
  // For tests with the usual set-up; changes to the record or to the system of units belong before
  // this call.
  void bindOrbit() {
    bind(CLSID_DeviceConverterOrbit411);
    configure();
    ASSERT_EQ(conv_->Initialize(1033, 0), S_OK);
  }
  // Returns null when there is no result, so callers assert on it before going on.
  qx::ComPtr<IZeltDict_Orbit2> orbit() {
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(conv_->GetResult(0, nullptr, out.put()), S_OK);
    return out ? out.query<IZeltDict_Orbit2>() : nullptr;
  }
  // The channel (context) of wave i, 0 for an empty one.
  static LONG channelOf(IZeltDict_Orbit2* o, LONG i) {
    qx::ComPtr<IDispatch> d;
    if (FAILED(o->get_WaveData(i, d.put())) || !d) return 0;
    auto data = d.query<IZeltDict_DataArray>();
    qx::ComPtr<IDispatch> a;
    // -1 keeps a wave without readable attributes apart from an empty slot, which gives 0.
    if (!data || FAILED(data->get_Attributes(a.put())) || !a) return -1;
    LONG context = -1;
    a.query<IZeltDict_DataAttributes>()->get_ContextId(&context);
    return context;
  }
  // Takes raw bits rather than a float, so that a case can pass patterns such as infinity or all
  // bits set.
  static Bytes rotation(uint32_t bits) {
    Bytes p = params();
    put32(p, 8 + 4, bits);  // tacho 2
    return p;
  }
  // Without a list the vector is empty, so the callers can check the number of speeds in either
  // case.
  std::vector<qx::ComPtr<IZeltDict_Parameter>> runSpeeds(IZeltDict_Orbit2* o) {
    std::vector<qx::ComPtr<IZeltDict_Parameter>> out;
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(o->get_RunSpeedsData(d.put()), S_OK);
    auto list = d ? d.query<IZeltCommon_ObjectRefArray>() : nullptr;
    if (!list) return out;
    for (ULONG i = 0; i < list->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_Parameter> p;
      EXPECT_EQ(list->getAt(i, IID_IZeltDict_Parameter, p.put_void()), S_OK);
      out.push_back(p);
    }
    return out;
  }
};

TEST_F(Orbits, AnOrbitOfTwoChannelsWithMarksAndARunSpeed) {
  qx::ComPtr<IPtLinkTemplate> link;
  ASSERT_EQ(nodes_->storage(p5_)->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), S_OK);
  // Given to the point of channel 5, which takes the second slot. It comes back below as the
  // suffix of the orbit's point, so that point is the one in the last slot.
  link->SetTextCode(u"5H");
  bindOrbit();
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1, 2, 3}, 0.5f)), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 5, wave({4, 5})), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 2, wave({6})), S_OK) << "the third record finds slot 1 taken";
  Bytes marks = wave({});
  for (uint32_t m : {0u, 2u, 0u}) {
    const size_t at = marks.size();
    marks.resize(at + 6 + 4 * m);
    put32(marks, at, 64 + m);
    put16(marks, at + 4, static_cast<uint16_t>(m));
    for (uint32_t i = 0; i < m; ++i) put32(marks, at + 6 + 4 * i, 100 + i);
  }
  EXPECT_EQ(convert(ZELTDEV_RECORD_MARKS, 0, marks), S_OK);
  marks[8] = 1;
  EXPECT_EQ(convert(ZELTDEV_RECORD_MARKS, 0, marks), S_OK) << "only the first marks count";
  EXPECT_EQ(convert(ZELTDEV_RECORD_PARAMS, 0, rotation(f32(1500.0f))), S_OK);  // rpm
  EXPECT_TRUE(device_->log->events().empty());

  auto o = orbit();
  ASSERT_TRUE(o);
  // Slots are filled in the order in which the waves arrive. Channel 2 came third and was dropped
  // without an error.
  EXPECT_EQ(channelOf(o.get(), 1), 1);
  EXPECT_EQ(channelOf(o.get(), 2), 5);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(o->get_WaveData(1, d.put()), S_OK);
  auto data = d.query<IZeltDict_DataArray>();
  float a = 0;
  EXPECT_EQ(data->get_A(&a), S_OK);
  // The scale passes unchanged here, because the channel's unit already belongs to the current
  // system.
  EXPECT_EQ(a, 0.5f);
  ASSERT_EQ(data->get_Attributes(d.put()), S_OK);
  DATE taken = 0;
  ASSERT_EQ(d.query<IZeltDict_DataAttributes>()->get_DataTime(&taken), S_OK);
  // A DATE counts days, so a time that was left at zero fails this check.
  EXPECT_GT(taken, 46000.0) << "now";
  qx::ComPtr<IDispatch> raw;
  ASSERT_EQ(data->get_AsInt(VARIANT_FALSE, raw.put()), S_OK);
  auto words = raw.query<IWordArray>();
  // The samples stay raw words; the scale is kept beside them and is not multiplied in.
  ASSERT_EQ(words->GetCount(), 3u);
  EXPECT_EQ(words->Ary()[2], 3);

  ASSERT_EQ(o->get_WaveProperties(d.put()), S_OK);
  auto wp = d.query<IZeltDict_WaveProp2>();
  LONG samples = 0;
  float high = 0;
  wp->get_Samples(&samples);
  wp->get_HighFrequency(&high);
  EXPECT_EQ(samples, 512);
  EXPECT_EQ(high, 400.0f);
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  ASSERT_EQ(wp->get_UnitType(unit.put()), S_OK);
  EXPECT_EQ(valueOf(unit.get()), 101u) << "the channel's unit in system 1";

  ASSERT_EQ(o->get_Point(d.put()), S_OK);
  auto pp = d.query<IZeltDict_PointProp>();
  LONG channels = 0;
  pp->get_Channels(&channels);
  EXPECT_EQ(channels, 2);
  LONG number = 0;
  pp->get_PointNumber(&number);
  EXPECT_EQ(number, 15) << "the point of the last slot";
  BSTR suffix = nullptr;
  ASSERT_EQ(pp->get_Suffix(&suffix), S_OK);
  EXPECT_EQ(std::u16string(suffix ? suffix : u""), u"5H");
  SysFreeString(suffix);
  qx::ComPtr<IEN_DIRECTION_TYPES> dir;
  ASSERT_EQ(pp->get_Direction(1, dir.put()), S_OK);
  EXPECT_EQ(valueOf(dir.get()), 1u);

  ASSERT_EQ(o->get_SyncData(1, d.put()), S_OK);
  ASSERT_TRUE(d) << "the first bound tacho at index 1";
  auto sw = d.query<IZeltDict_SynhroWave_Data>();
  LONG tacho = 0, resolution = 0;
  sw->get_TachoNum(&tacho);
  sw->get_Resolution(&resolution);
  // The marks give the tacho as 1, its place among the bound ones, while the run speed below is
  // identified by its channel, 2. The resolution 66 again picks out the second sub-block.
  EXPECT_EQ(tacho, 1);
  EXPECT_EQ(resolution, 66);
  qx::ComPtr<IOLEIntArray> val;
  ASSERT_EQ(sw->get_Val(val.put()), S_OK);
  ULONG second = 0;
  EXPECT_EQ(val->OLE_GetAt(1, &second), S_OK);
  EXPECT_EQ(second, 101u);

  auto speeds = runSpeeds(o.get());
  ASSERT_EQ(speeds.size(), 1u);
  float hz = 0;
  EXPECT_EQ(speeds[0]->get_ParamData(&hz), S_OK);
  // 1500 / 60 = 25. The tolerance allows for the rounding of the float conversion.
  EXPECT_NEAR(hz, 25.0f, 1e-4) << "1500 rpm in Hz";
  ASSERT_EQ(speeds[0]->get_ParamProperties(d.put()), S_OK);
  auto props = d.query<IZeltDict_ParamProp>();
  ASSERT_EQ(props->get_UnitType(unit.put()), S_OK);
  EXPECT_EQ(valueOf(unit.get()), 201u);
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(props->get_Description(desc.put()), S_OK);
  LONG ident = 0;
  desc->get_Ident(&ident);
  EXPECT_EQ(ident, 2) << "tacho channel 2";
}

// Works like the table of the inspection converters, but looks at the two wave slots and the run
// speeds instead of a point count.
TEST_F(Orbits, EdgeCasesAndTheirLogEntries) {
  struct Step {
    DWORD flags;
    DWORD channel;
    Bytes block;
  };
  struct Case {
    const char* name;
    bool initialize, configure;
    std::vector<Step> steps;
    HRESULT last;  // the last Convert's result
    DWORD kind;    // of the one log entry (0: none)
    HRESULT hr;
    LONG wave1, wave2;  // channels in the orbit's slots (0: empty)
    int speeds = 0;
    float speed = 0;
    uint32_t tachoUnit = 202;
  };
  const Bytes w = wave({1, 2});
  // In the case of the unbound channel the waves 4, 5, 1 arrive: 4 is passed over, 5 takes slot 1
  // and 1 takes slot 2. In the next case channel 3 fails and is logged, yet channel 1 still gets
  // slot 1 and the last result is S_OK. The short block of 10 bytes ends before tacho 2's value at
  // 12.
  const Case cases[] = {
      {"before Initialize", false, true, {{ZELTDEV_RECORD_WAVE, 1, w}}, SURVEYGATHER_E_CONVERSION, kKindError, E_FAIL,
       0, 0},
      {"channel 0", true, true, {{ZELTDEV_RECORD_WAVE, 0, w}}, SURVEYGATHER_E_CONVERSION, kKindError,
       SURVEYGATHER_E_CHANNEL, 0, 0},
      {"channel 17", true, true, {{ZELTDEV_RECORD_WAVE, 17, w}}, SURVEYGATHER_E_CONVERSION, kKindError,
       SURVEYGATHER_E_CHANNEL, 0, 0},
      {"an unbound channel takes no turn", true, true,
       {{ZELTDEV_RECORD_WAVE, 4, w}, {ZELTDEV_RECORD_WAVE, 5, w}, {ZELTDEV_RECORD_WAVE, 1, w}}, S_OK, 0, S_OK, 5, 1},
      {"a failed record takes no slot", true, true, {{ZELTDEV_RECORD_WAVE, 3, w}, {ZELTDEV_RECORD_WAVE, 1, w}}, S_OK,
       kKindError, SURVEYGATHER_E_NOT_CONFIGURED, 1, 0},
      {"too many samples", true, true, {{ZELTDEV_RECORD_WAVE, 1, Bytes(w.begin(), w.end() - 1)}},
       SURVEYGATHER_E_CONVERSION, kKindError, SURVEYGATHER_E_TOO_MANY_SAMPLES, 0, 0},
      {"a rotation value already in Hz", true, true, {{ZELTDEV_RECORD_PARAMS, 0, rotation(f32(30.0f))}}, S_OK, 0,
       S_OK, 0, 0, 1, 30.0f, 201},
      {"an unmeasured rotation value", true, true, {{ZELTDEV_RECORD_PARAMS, 0, rotation(0xFFFFFFFFu)}}, S_OK,
       kKindWarning, SURVEYGATHER_E_NOT_MEASURED, 0, 0},
      {"an infinite rotation value", true, true, {{ZELTDEV_RECORD_PARAMS, 0, rotation(0x7F800000u)}}, S_OK,
       kKindWarning, SURVEYGATHER_E_NOT_MEASURED, 0, 0},
      {"a rotation value in no rotation unit", true, true, {{ZELTDEV_RECORD_PARAMS, 0, rotation(f32(30.0f))}},
       SURVEYGATHER_E_CONVERSION, kKindError, SURVEYGATHER_E_NO_ROTATION, 0, 0, 0, 0, 101},
      {"a short parameter block", true, true, {{ZELTDEV_RECORD_PARAMS, 0, Bytes(10, 0)}}, SURVEYGATHER_E_CONVERSION,
       kKindError, SURVEYGATHER_E_TOO_MANY_SAMPLES, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    device_->log->Clear();
    bind(CLSID_DeviceConverterOrbit410);
    // The record is shared by the cases, so each sets its tacho unit, before it is handed to the
    // converter.
    std::memcpy(cfg_->GetData() + zeltcfg::kTacho0 + 20 + 4, &k.tachoUnit, 4);
    if (k.configure) configure();
    if (k.initialize) { ASSERT_EQ(conv_->Initialize(1033, 0), S_OK); }
    HRESULT last = S_OK;
    // All steps are sent even after a failure, so that a case can show a later record succeeding;
    // last then holds the result of the final one.
    for (const Step& s : k.steps) last = convert(s.flags, s.channel, s.block);
    EXPECT_EQ(last, k.last);
    const auto events = device_->log->events();
    if (k.kind) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, k.kind);
      EXPECT_EQ(events[0].hr, k.hr);
      EXPECT_EQ(events[0].messageId, 0x0F16u);
      EXPECT_EQ(events[0].categoryId, 0x0CE5u);
    } else {
      EXPECT_TRUE(events.empty());
    }
    // Before Initialize there is no orbit to fetch, and the helper would report a failure of its
    // own.
    if (!k.initialize) continue;
    auto o = orbit();
    ASSERT_TRUE(o);
    EXPECT_EQ(channelOf(o.get(), 1), k.wave1);
    EXPECT_EQ(channelOf(o.get(), 2), k.wave2);
    auto speeds = runSpeeds(o.get());
    ASSERT_EQ(speeds.size(), static_cast<size_t>(k.speeds));
    if (k.speeds) {
      float v = 0;
      speeds[0]->get_ParamData(&v);
      EXPECT_EQ(v, k.speed);
    }
  }
}

// Channel 1 measures in unit 102, and in system 2 the orbit is given in 112. The samples stay as
// they are and the scale takes the factor: 25.4 in unit 102 becomes 1.0, a division by 25.4.
TEST_F(Orbits, InAnotherSystemOfUnitsTheScaleIsConverted) {
  // Set before binding, so that the converter meets the other system from the start.
  refData_->system = 2;
  const uint32_t mmps = 102;
  std::memcpy(cfg_->GetData() + zeltcfg::channelBlock(1) + zeltcfg::kChannelUnit, &mmps, 4);
  bindOrbit();
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1}, 25.4f)), S_OK);
  auto o = orbit();
  ASSERT_TRUE(o);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(o->get_WaveProperties(d.put()), S_OK);
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  ASSERT_EQ(d.query<IZeltDict_WaveProp2>()->get_UnitType(unit.put()), S_OK);
  EXPECT_EQ(valueOf(unit.get()), 112u) << "the first unit convertible from the channel's";
  ASSERT_EQ(o->get_WaveData(1, d.put()), S_OK);
  float a = 0;
  d.query<IZeltDict_DataArray>()->get_A(&a);
  EXPECT_NEAR(a, 1.0f, 1e-5);
}

TEST_F(Orbits, ClassesResetAndResults) {
  for (const CLSID* c : {&CLSID_DeviceConverterOrbit410, &CLSID_DeviceConverterOrbit411}) {
    auto conv = make<IZeltDev_Converter>(*c);
    ASSERT_TRUE(conv);
    EXPECT_TRUE(conv.query<ICollectorStationaryCfg>());
    // Initialize fails while no device is bound, but it does no lasting harm: the same converter
    // succeeds once the container and the object are set.
    EXPECT_EQ(conv->Initialize(1033, 0), SURVEYGATHER_E_CONVERSION) << "no template data bound";
    auto init = conv.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(c_.get()), S_OK);
    ASSERT_EQ(init->SetObject(device_.get()), S_OK);
    ASSERT_EQ(conv->Initialize(1033, 0), S_OK);
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(conv->GetResult(0, nullptr, nullptr), E_INVALIDARG);
    // Here the output pointer is valid and Initialize has succeeded; the result is refused because
    // configure was not called.
    EXPECT_EQ(conv->GetResult(0, nullptr, out.put()), E_INVALIDARG) << "no stationary configuration";
  }
  // Reset empties the slots and takes marks again.
  bindOrbit();
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 1, wave({1})), S_OK);
  ASSERT_EQ(conv_->Reset(), S_OK);
  EXPECT_EQ(convert(ZELTDEV_RECORD_WAVE, 5, wave({1})), S_OK);
  auto o = orbit();
  ASSERT_TRUE(o);
  // Channel 1 held this slot before Reset. Had the slots not been emptied, channel 5 would now be
  // in the second one.
  EXPECT_EQ(channelOf(o.get(), 1), 5);
  EXPECT_EQ(channelOf(o.get(), 2), 0);
}

}  // namespace
}  // namespace sgsup::test
