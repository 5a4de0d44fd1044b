// Inspection files: the version-6 stream byte for byte, the readers of versions 1 to 6, round
// trips through plain files and zip archives, and the refusals of bad files and bad sets.
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "hubx/hubx.h"
#include "inspbinary.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qx/zip.h"

namespace survey::test {
namespace {

namespace fs = std::filesystem;

// Little-endian stream builder of the expected bytes.
struct B {
  Bytes b;
  B& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  B& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  B& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  B& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  B& str(const std::string& s) {
    u8(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  B& crc() {
    return u32(static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), b.data(), static_cast<uInt>(b.size()))));
  }
};

class MemReader final : public CBinaryReader {
 public:
  explicit MemReader(const Bytes& b) : b_(b) {}

 protected:
  ULONG Source(void* p, ULONG n) override {
    const size_t k = std::min<size_t>(n, b_.size() - at_);
    std::memcpy(p, b_.data() + at_, k);
    at_ += k;
    return static_cast<ULONG>(k);
  }

 private:
  const Bytes& b_;
  size_t at_ = 0;
};

// Reads a whole stream (CRC included); the code of the failure, S_OK with *out filled.
HRESULT readStream(const Bytes& b, TInspection2_struct* out) {
  try {
    MemReader(b).Read(out, b.size());
    return S_OK;
  } catch (const hubx::CHResError& e) {
    return e.Error();
  }
}

class InspFile : public Survey {
 protected:
  void SetUp() override {
    dir_ = qx::test::home() / ("insp-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    formatter_ = make<IHubx2_InspectionFormatter2>(CLSID_CInspectionFormatter2);
    ASSERT_TRUE(formatter_);
  }
  std::u16string at(const std::string& name) const { return qx::toUtf16((dir_ / name).string()); }
  static Bytes fileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  static void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  template <class E>
  static E* enumOf(REFCLSID clsid, ULONG value, const char16_t* text) {
    auto e = make<E>(clsid);
    qx::ComPtr<IIntEnum> ie;
    EXPECT_EQ(e->QueryInterface(IID_IIntEnum, ie.put_void()), S_OK);
    ie->SetValue(value);
    ie->SetDescription(const_cast<WCHAR*>(text));
    return e.detach();
  }
  static qx::ComPtr<IIntArray> ints(std::initializer_list<ULONG> v) {
    auto a = make<IIntArray>(CLSID_IntArray);
    for (ULONG x : v) a->Add(x);
    return a;
  }

  // One machine with a wave, a second-layout wave sharing its marks, a spectrum, a parameter, a
  // band with cutting bands and a phase, and a point without an item.
  static qx::ComPtr<IInspection2Data> fixtureSet() {
    auto set = make<IInspection2Data>(CLSID_CInspection2);
    TInspection2_struct* s = nullptr;
    set->GetData(&s);
    s->CodePage = 1252;
    s->bias = 60;
    s->CompanyID = 1;
    s->PlantID = 2;
    s->ShopID = 3;
    setText(s->CompanyName, u"C");
    setText(s->PlantName, u"P");
    setText(s->ShopName, u"S\u00e9");
    auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
    TInspMachine_struct m{};
    m.MachineID = 7;
    m.WaveCodeMax = 1000;
    m.SpectrumCodeMax = 2000;
    m.StartTimeLocal = {1, 2};
    m.StopTimeLocal = {3, 4};
    setText(m.Name, u"Fan");
    m.InspectionStatus = enumOf<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS, 0, u"st");
    m.ConnectionStatus = enumOf<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS, 1, u"on");
    m.regime = enumOf<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES, 2, u"run");
    auto points = make<IInspPointArray>(CLSID_CInspPointArray);
    auto point = [&](USHORT num, IUnknown* item) {
      TInspPoint_struct p{};
      p.PointNum = num;
      p.DirCode = num + 10;
      setText(p.Dir, u"X");
      setText(p.Abbrev, u"A");
      p.Time = {num, 0};
      p.Validity = 1;
      p.Item = item;
      points->Add(&p);
    };
    auto band = make<IInspBand>(CLSID_CInspBand);
    TInspBand_struct& b = *band->GetData();
    b.BandID = 4;
    b.UnitTypeCode = 5;
    b.ValueType = 6;
    b.FreqType = 7;
    b.TachoPointNum = 8;
    b.Fc = 1.5f;
    b.BandType = 9;
    b.Flow = 2;
    b.Fhigh = 3;
    b.Value = 4;
    b.CuttingRelBands = words({3, 5}).detach();
    auto phase = make<IInspPhase>(CLSID_CInspPhase);
    phase->GetData()->Value = 0.5f;
    phase->GetData()->Unit = enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, 501, u"rad");
    b.Phase = phase.detach();
    setText(b.UnitType, u"g");
    point(1, band.detach());  // met first, written last
    auto wave = make<IInspWave>(CLSID_CInspWave);
    TInspWave_struct& w = *wave->GetData();
    w.UnitTypeCode = 11;
    w.HighFreqSetting = 100;
    w.HighFreq = 99;
    w.SamplesSetting = 3;
    w.Samples = 3;
    w.MinValue = -1;
    w.MaxValue = 1;
    w.Scale = 0.5f;
    w.Offset = 1;
    w.Values = words({1, 2, 3}).detach();
    auto sync = make<IInspSyncArray>(CLSID_CInspSyncArray);
    TInspSyncWave2_struct si{0, 1, 256, ints({5, 9}).detach()};
    sync->Add(&si);
    w.Sync = sync.detach();
    setText(w.UnitType, u"mm");
    point(2, wave.detach());
    auto wave2 = make<IInspWave2>(CLSID_CInspWave2);
    TInspWave2_struct& w2 = *wave2->GetData();
    w2.Samples = 2;
    w2.Values = floats({0, 10}).detach();
    auto sync2 = make<IInspSyncArray>(CLSID_CInspSyncArray);
    TInspSyncWave2_struct si2{1, 1, 256, ints({5, 9}).detach()};
    sync2->Add(&si2);
    w2.Sync = sync2.detach();
    point(3, wave2.detach());
    auto spectrum = make<IInspSpectrum>(CLSID_CInspSpectrum);
    TInspSpectrum_struct& sp = *spectrum->GetData();
    sp.LineCount = 2;
    sp.Lines = floats({1, 1}).detach();
    auto rot = make<IInspRotationArray>(CLSID_CInspRotationArray);
    TInspRotation_struct r{1, 2950};
    rot->Add(&r);
    sp.Rotations = rot.detach();
    point(4, spectrum.detach());
    auto param = make<IInspParam>(CLSID_CInspParam);
    param->GetData()->UnitTypeCode = 12;
    param->GetData()->Value = 2.5f;
    setText(param->GetData()->UnitType, u"mm/s");
    point(5, param.detach());
    point(6, nullptr);
    m.Points = points.detach();
    machines->Add(&m);
    s->Machines = machines.detach();
    return set;
  }

  static void pointHeader(B& b, uint16_t num) {
    b.u16(7).u16(num).u16(num + 10).u32(num).u32(0).u16(1).str("X").str("A");
  }

  // The version-6 stream of fixtureSet(), from the layout tables.
  static Bytes fixtureBytes() {
    B b;
    b.b = {'B', 'R', 'E', 'M', '-', '2', 0x1A, 0x00};
    b.u32(6).u32(1252).u32(60).u32(1).u32(2).u32(3).u16(1);
    // machine block
    b.u32(1).u32(2).u32(3).u32(4).u16(7).u32(0).u32(1000).u32(0).u32(2000).u16(0).u16(1).u16(2);
    b.str("Fan").str("st").str("on").str("run");
    // waves: the wave, then the second-layout wave
    b.u16(2);
    pointHeader(b, 2);
    b.u16(11).f32(100).u32(3).f32(99).u32(3).u16(0).u16(0).f32(0).u16(0).f32(-1).f32(1).f32(0.5f).f32(1).u32(0);
    b.u16(1).u16(0).u32(0).str("mm");
    pointHeader(b, 3);
    const float scale = 10.0f / 1000.0f;
    b.u16(0).f32(0).u32(0).f32(0).u32(2).u16(0).u16(0).f32(0).u16(0).f32(0).f32(0).f32(scale).f32(0).u32(8);
    b.u16(1).u16(1).u32(0).str("");  // the same marks: key 0
    // spectra: equal values give scale 0, codes lo and offset min
    b.u16(1);
    pointHeader(b, 4);
    b.u16(0).u16(0).f32(0).f32(0).u16(0).f32(0).f32(0).u16(2).u16(0).u16(0).f32(0).u16(0).f32(0).f32(0);
    b.u16(0).u16(0).f32(0).u16(0).f32(0).f32(0).f32(0).f32(1).u32(14);
    b.u16(1).u16(1).u32(2950).str("");
    // parameters
    b.u16(1);
    pointHeader(b, 5);
    b.u16(12).f32(2.5f).str("mm/s");
    // bands
    b.u16(1);
    pointHeader(b, 1);
    b.u16(4).u16(5).u16(7).u16(8).f32(1.5f).u16(9).f32(2).f32(3).f32(4).u16(3).u32(6);
    b.u16(2).u16(3).u16(5);
    b.u16(501).f32(0.5f).str("rad");
    b.str("g");
    // sample pool: the words, the quantized floats (0 and 10 over 0..1000), the spectrum's codes
    b.u32(8 + 6 + 6).u32(3).u16(1).u16(2).u16(3).u32(2).u16(0).u16(1000).u32(2).u16(0).u16(0);
    // marks pool: one entry
    b.u32(16).u32(256).u32(2).u32(5).u32(9);
    b.str("C").str("P").str("S\xe9");
    return b.crc().b;
  }

  fs::path dir_;
  qx::ComPtr<IHubx2_InspectionFormatter2> formatter_;
};

TEST_F(InspFile, Version6StreamByteForByte) {
  auto set = fixtureSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  ASSERT_EQ(formatter_->Save(s, at("fx").c_str(), FALSE), S_OK);
  EXPECT_EQ(fileBytes(dir_ / "fx.dat"), fixtureBytes());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);  // no temporary left
}

TEST_F(InspFile, LoadGivesThePointsGroupedByKindAndSharedMarks) {
  const Bytes bytes = fixtureBytes();
  TInspection2_struct s{};
  ASSERT_EQ(readStream(bytes, &s), S_OK);
  auto machines = qx::ComPtr<IInspMachineArray>::attach(s.Machines);
  EXPECT_EQ(s.CodePage, 1252u);
  EXPECT_EQ(std::u16string(s.ShopName), u"S\u00e9");
  ASSERT_EQ(machines->GetCount(), 1u);
  const TInspMachine_struct& m = machines->GetBuffer()[0];
  EXPECT_EQ(m.MachineID, 7);
  EXPECT_EQ(m.StopTimeLocal.dwHighDateTime, 4u);
  EXPECT_EQ(m.InspectionStatus->GetValue(), 0u);
  EXPECT_EQ(std::u16string(m.InspectionStatus->GetDescription()), u"st");
  ASSERT_EQ(m.Points->GetCount(), 5u);  // no point without an item
  const TInspPoint_struct* p = m.Points->GetBuffer();
  const USHORT order[] = {2, 3, 4, 5, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i].PointNum, order[i]);
  EXPECT_EQ(p[4].Validity, 1u);

  qx::ComPtr<IInspWave> w;
  ASSERT_EQ(p[0].Item->QueryInterface(IID_IInspWave, w.put_void()), S_OK);
  qx::ComPtr<IFloatArray> v;
  ASSERT_EQ(w->GetData()->Values->QueryInterface(IID_IFloatArray, v.put_void()), S_OK);
  ASSERT_EQ(v->GetCount(), 3u);
  EXPECT_FLOAT_EQ(v->Ary()[2], 3 * 0.5f + 1);
  // The second-layout wave of two samples comes back as a wave; both share marks and SyncID 1.
  qx::ComPtr<IInspWave> w2;
  ASSERT_EQ(p[1].Item->QueryInterface(IID_IInspWave, w2.put_void()), S_OK);
  qx::ComPtr<IFloatArray> v2;
  ASSERT_EQ(w2->GetData()->Values->QueryInterface(IID_IFloatArray, v2.put_void()), S_OK);
  EXPECT_NEAR(v2->Ary()[1], 10, 0.011);
  const TInspSyncWave2_struct& a = w->GetData()->Sync->GetBuffer()[0];
  const TInspSyncWave2_struct& b = w2->GetData()->Sync->GetBuffer()[0];
  EXPECT_EQ(a.Numbers, b.Numbers);
  EXPECT_EQ(a.SyncID, 1);
  EXPECT_EQ(b.SyncID, 1);
  EXPECT_EQ(b.PointNum, 1);
  EXPECT_EQ(a.Resolution, 256u);
  ASSERT_EQ(a.Numbers->GetCount(), 2u);
  EXPECT_EQ(a.Numbers->Ary()[1], 9u);

  qx::ComPtr<IInspSpectrum> sp;
  ASSERT_EQ(p[2].Item->QueryInterface(IID_IInspSpectrum, sp.put_void()), S_OK);
  qx::ComPtr<IFloatArray> lines;
  ASSERT_EQ(sp->GetData()->Lines->QueryInterface(IID_IFloatArray, lines.put_void()), S_OK);
  EXPECT_EQ(lines->Ary()[0], 1.0f);
  EXPECT_EQ(sp->GetData()->Rotations->GetBuffer()[0].Value, 2950u);
  qx::ComPtr<IInspBand> band;
  ASSERT_EQ(p[4].Item->QueryInterface(IID_IInspBand, band.put_void()), S_OK);
  EXPECT_EQ(band->GetData()->ValueType, 6u);
  qx::ComPtr<IWordArray> cut;
  ASSERT_EQ(band->GetData()->CuttingRelBands->QueryInterface(IID_IWordArray, cut.put_void()), S_OK);
  EXPECT_EQ(cut->Ary()[1], 5);
  EXPECT_EQ(band->GetData()->Phase->GetData()->Value, 0.5f);
  qx::ComPtr<IIntEnum> unit;
  ASSERT_EQ(band->GetData()->Phase->GetData()->Unit->QueryInterface(IID_IIntEnum, unit.put_void()), S_OK);
  EXPECT_EQ(unit->GetValue(), 501u);
}

// Round trips of what the stream holds at its edges: a sync item whose (machine, SyncID) came with
// other marks keeps its own; 0xFFFF samples make a second-layout wave; an empty float array gets
// scale and offset 0; no rotations and no numbers come back empty; a repeated MachineID is refused.
TEST_F(InspFile, EdgesOfTheStream) {
  auto set = fixtureSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  TInspMachine_struct& m = s->Machines->GetBuffer()[0];
  TInspPoint_struct* p = m.Points->GetBuffer();
  qx::ComPtr<IInspWave2> w2;
  ASSERT_EQ(p[2].Item->QueryInterface(IID_IInspWave2, w2.put_void()), S_OK);
  TInspSyncWave2_struct& sync2 = w2->GetData()->Sync->GetBuffer()[0];
  sync2.Numbers->Ary()[1] = 10;  // same SyncID, other marks
  // A first sample that is not a number: coded as the low code; an infinite one as the high code;
  // the others keep their values.
  w2->GetData()->Values->Release();
  w2->GetData()->Values = floats({std::nanf(""), 0, 10, std::nanf(""), INFINITY}).detach();
  qx::ComPtr<IInspWave> w;
  ASSERT_EQ(p[1].Item->QueryInterface(IID_IInspWave, w.put_void()), S_OK);
  w->GetData()->Samples = 0xFFFF;
  TInspSyncWave2_struct none{0, 3, 1, nullptr};
  w->GetData()->Sync->Add(&none);
  qx::ComPtr<IInspSpectrum> sp;
  ASSERT_EQ(p[3].Item->QueryInterface(IID_IInspSpectrum, sp.put_void()), S_OK);
  sp->GetData()->Rotations->Release();
  sp->GetData()->Rotations = nullptr;
  sp->GetData()->Lines->Release();
  sp->GetData()->Lines = floats({}).detach();
  ASSERT_EQ(formatter_->Save(s, at("edge").c_str(), TRUE), S_OK);
  qx::ComPtr<IInspection2Data> loaded;
  ASSERT_EQ(formatter_->Load(at("edge.zip").c_str(), loaded.put()), S_OK);
  TInspection2_struct* l = nullptr;
  loaded->GetData(&l);
  const TInspPoint_struct* q = l->Machines->GetBuffer()[0].Points->GetBuffer();
  qx::ComPtr<IInspWave2> wide;
  ASSERT_EQ(q[0].Item->QueryInterface(IID_IInspWave2, wide.put_void()), S_OK);
  EXPECT_EQ(wide->GetData()->Samples, 0xFFFFu);
  const TInspSyncWave2_struct* a = wide->GetData()->Sync->GetBuffer();
  ASSERT_EQ(wide->GetData()->Sync->GetCount(), 2u);
  EXPECT_EQ(a[1].Numbers->GetCount(), 0u);
  qx::ComPtr<IInspWave> narrow;
  ASSERT_EQ(q[1].Item->QueryInterface(IID_IInspWave, narrow.put_void()), S_OK);
  const TInspSyncWave2_struct& b = narrow->GetData()->Sync->GetBuffer()[0];
  EXPECT_NE(b.Numbers, a[0].Numbers);
  EXPECT_EQ(b.Numbers->Ary()[1], 10u);
  qx::ComPtr<IFloatArray> samples;
  ASSERT_EQ(narrow->GetData()->Values->QueryInterface(IID_IFloatArray, samples.put_void()), S_OK);
  ASSERT_EQ(samples->GetCount(), 5u);
  EXPECT_NEAR(samples->Ary()[1], 0, 0.011);
  EXPECT_NEAR(samples->Ary()[2], 10, 0.011);
  EXPECT_NEAR(samples->Ary()[3], 0, 0.011);
  EXPECT_NEAR(samples->Ary()[4], 10, 0.011);
  // Distinct marks of a machine are numbered by first appearance.
  EXPECT_EQ(a[0].SyncID, 1);
  EXPECT_EQ(a[1].SyncID, 2);
  EXPECT_EQ(b.SyncID, 3);
  qx::ComPtr<IInspSpectrum> spec;
  ASSERT_EQ(q[2].Item->QueryInterface(IID_IInspSpectrum, spec.put_void()), S_OK);
  EXPECT_EQ(spec->GetData()->Scale, 0.0f);
  EXPECT_EQ(spec->GetData()->Offset, 0.0f);
  EXPECT_EQ(spec->GetData()->Rotations->GetCount(), 0u);

  TInspMachine_struct twin{};
  twin.MachineID = 7;
  twin.WaveCodeMax = twin.SpectrumCodeMax = 1;
  twin.InspectionStatus = enumOf<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS, 0, u"");
  twin.ConnectionStatus = enumOf<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS, 0, u"");
  twin.regime = enumOf<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES, 0, u"");
  s->Machines->Add(&twin);
  EXPECT_EQ(formatter_->Save(s, at("twin").c_str(), FALSE), kInspIncompatible);
}

// Samples at both ends of the float range (their span is beyond it, the scale is not) come back
// within a code of their values.
TEST_F(InspFile, SamplesSpanningTheFloatRange) {
  auto set = fixtureSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  qx::ComPtr<IInspWave2> w2;
  ASSERT_EQ(s->Machines->GetBuffer()[0].Points->GetBuffer()[2].Item->QueryInterface(IID_IInspWave2, w2.put_void()),
            S_OK);
  const std::vector<float> values{-3e38f, -1e38f, 0, 2e38f, 3e38f};
  auto samples = make<IFloatArray>(CLSID_FloatArray);
  for (float v : values) samples->Add(v);
  w2->GetData()->Values->Release();
  w2->GetData()->Values = samples.detach();
  ASSERT_EQ(formatter_->Save(s, at("range").c_str(), FALSE), S_OK);
  qx::ComPtr<IInspection2Data> loaded;
  ASSERT_EQ(formatter_->Load(at("range.dat").c_str(), loaded.put()), S_OK);
  TInspection2_struct* l = nullptr;
  loaded->GetData(&l);
  qx::ComPtr<IInspWave> w;  // samples of a count below 0xFFFF come back in the first layout
  ASSERT_EQ(l->Machines->GetBuffer()[0].Points->GetBuffer()[1].Item->QueryInterface(IID_IInspWave, w.put_void()),
            S_OK);
  qx::ComPtr<IFloatArray> back;
  ASSERT_EQ(w->GetData()->Values->QueryInterface(IID_IFloatArray, back.put_void()), S_OK);
  ASSERT_EQ(back->GetCount(), values.size());
  const double step = 6e38 / 1000;  // the machine's codes 0..1000
  for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(back->Ary()[i], values[i], step) << i;
}

// Older versions from their layout tables: version 1 (18-byte band, 36-byte wave, a marks bit
// mask 0x0F 0xF0 giving {0, 12} with the key advancing by 4) and version 4 (44-byte wave, 28-byte
// band).
TEST_F(InspFile, ReadsOlderVersions) {
  for (uint32_t version : {1u, 4u}) {
    SCOPED_TRACE(version);
    const bool v4 = version >= 4;
    B b;
    b.b = {'B', 'R', 'E', 'M', '-', '2', 0x1A, 0x00};
    b.u32(version).u32(0).u32(0).u32(0).u32(0).u32(0).u16(1);
    b.u32(0).u32(0).u32(0).u32(0).u16(3).u32(0).u32(100).u32(0).u32(10);
    if (v4) b.u16(4).u16(1).u16(0);
    b.str("M");
    if (v4) b.str("").str("").str("");
    auto header = [&](uint16_t num) {
      b.u16(3).u16(num).u16(1).u32(0).u32(0);
      if (v4) b.u16(2);
      b.str("").str("");
    };
    b.u16(1);
    header(1);
    b.u16(0).f32(10).u16(4).f32(10).u16(4).u16(0).u16(0).f32(0).u16(0).f32(0).f32(2);
    if (v4) b.f32(0.5f).f32(1);
    b.u32(0);
    b.u16(1).u16(0).u32(0).str("");
    b.u16(0).u16(0);
    b.u16(1);
    header(2);
    if (v4)
      b.u16(1).u16(2).u16(3).u16(4).f32(5).u16(6).f32(7).f32(8).f32(9).u16(0);
    else
      b.u16(2).u16(3).u16(6).f32(7).f32(8).f32(9);
    b.str("");
    b.u32(6).u16(2).u16(0).u16(100);  // 16-bit counts before version 6
    if (v4)
      b.u32(16).u32(77).u32(2).u32(0).u32(12);
    else
      b.u32(4).u16(16).u8(0x0F).u8(0xF0);
    b.str("").str("").str("");
    TInspection2_struct s{};
    ASSERT_EQ(readStream(b.crc().b, &s), S_OK);
    auto machines = qx::ComPtr<IInspMachineArray>::attach(s.Machines);
    const TInspMachine_struct& m = machines->GetBuffer()[0];
    qx::ComPtr<IIntEnum> conn;
    m.ConnectionStatus->QueryInterface(IID_IIntEnum, conn.put_void());
    EXPECT_EQ(conn->GetValue(), v4 ? 1u : 1u);
    EXPECT_EQ(m.InspectionStatus->GetValue(), v4 ? 4u : 0u);
    ASSERT_EQ(m.Points->GetCount(), 2u);
    qx::ComPtr<IInspWave> w;
    ASSERT_EQ(m.Points->GetBuffer()[0].Item->QueryInterface(IID_IInspWave, w.put_void()), S_OK);
    qx::ComPtr<IFloatArray> v;
    ASSERT_EQ(w->GetData()->Values->QueryInterface(IID_IFloatArray, v.put_void()), S_OK);
    // version 1: (code - lo) / (hi - lo) * (max - min) + min; version 4: code * scale + offset
    EXPECT_FLOAT_EQ(v->Ary()[1], v4 ? 51.0f : 2.0f);
    const TInspSyncWave2_struct& sync = w->GetData()->Sync->GetBuffer()[0];
    ASSERT_TRUE(sync.Numbers);
    ASSERT_EQ(sync.Numbers->GetCount(), 2u);
    EXPECT_EQ(sync.Numbers->Ary()[0], 0u);
    EXPECT_EQ(sync.Numbers->Ary()[1], 12u);
    EXPECT_EQ(sync.Resolution, v4 ? 77u : 25u);  // from the pool, or 10 * 2.56 truncated
    qx::ComPtr<IInspBand> band;
    ASSERT_EQ(m.Points->GetBuffer()[1].Item->QueryInterface(IID_IInspBand, band.put_void()), S_OK);
    EXPECT_EQ(band->GetData()->BandType, 6u);
    EXPECT_EQ(band->GetData()->Value, 9.0f);
    EXPECT_EQ(band->GetData()->ValueType, 1u);
  }
}

// The bytes with the CRC-32 of them appended.
Bytes withCrc(Bytes b) {
  const uint32_t c = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), b.data(), static_cast<uInt>(b.size())));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(c >> (8 * i)));
  return b;
}

// A stream cut at every byte, other versions and magic, bad strings, unknown machines and
// repeated or missing pool keys: 0x80040402 when the CRC is right, 0x80040401 when it is not
// (the stream is read to its end for it), nothing left in the record.
TEST_F(InspFile, MalformedStreamsAreRefused) {
  const Bytes good = fixtureBytes();
  const Bytes body(good.begin(), good.end() - 4);
  for (size_t n = 0; n < body.size(); ++n) {
    TInspection2_struct s{};
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(readStream(cut, &s), n < 4 ? kInspCorrupt : kInspCrc) << n;
    ASSERT_EQ(s.Machines, nullptr);
    // With its CRC the cut stream still fails (its CRC may be taken for a text's bytes).
    const HRESULT hr = readStream(withCrc(cut), &s);
    ASSERT_TRUE(hr == kInspCorrupt || hr == HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)) << n << " " << hr;
    ASSERT_EQ(s.Machines, nullptr);
  }
  auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes, bool crcRight = true) {
    Bytes b = body;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    Bytes stream = withCrc(b);
    if (!crcRight) stream.back() ^= 1;
    TInspection2_struct s{};
    const HRESULT hr = readStream(stream, &s);
    EXPECT_EQ(s.Machines, nullptr);
    return hr;
  };
  EXPECT_EQ(patched(8, {7}, false), kInspCrc);
  EXPECT_EQ(patched(8, {0}), kInspCorrupt);       // version 0
  EXPECT_EQ(patched(8, {7}), kInspCorrupt);       // version 7
  EXPECT_EQ(patched(0, {'b'}), kInspCorrupt);     // magic
  EXPECT_EQ(patched(74, {8}), kInspCorrupt);      // first point header names machine 8
  const size_t name = 34 + 40;                     // the machine's name field
  EXPECT_EQ(good[name], 3);
  EXPECT_EQ(patched(name, {255}), kInspCorrupt);  // a length byte at the maximum
  // Pool totals one short of their entries: the last entry would run past its pool.
  const size_t samplesTotal = body.size() - 7 - 20 - 30, marksTotal = body.size() - 7 - 20;
  EXPECT_EQ(good[samplesTotal], 20);
  EXPECT_EQ(good[marksTotal], 16);
  EXPECT_EQ(patched(samplesTotal, {19}), kInspCorrupt);
  EXPECT_EQ(patched(marksTotal, {15}), kInspCorrupt);
}

// An archive of one stored member whose directory declares `declared` bytes (a zip64 field past
// 32 bits) however few it holds.
Bytes storedZip(const std::string& name, const Bytes& data, uint64_t declared) {
  Bytes z;
  auto put = [&](std::initializer_list<std::pair<uint32_t, int>> fields) {
    for (auto [v, bytes] : fields)
      for (int i = 0; i < bytes; ++i) z.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
  const bool wide = declared >= 0xFFFFFFFFu;
  const uint32_t size32 = wide ? 0xFFFFFFFFu : static_cast<uint32_t>(declared);
  const uint32_t packed = static_cast<uint32_t>(data.size()), nameSize = static_cast<uint32_t>(name.size());
  // Local header (stored, no date), name, data.
  put({{0x04034b50, 4}, {45, 2}, {0, 2}, {0, 2}, {0, 4}, {crc, 4}, {packed, 4}, {size32, 4}, {nameSize, 2}, {0, 2}});
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), data.begin(), data.end());
  // Central directory entry with the zip64 size, then the end record.
  const uint32_t cd = static_cast<uint32_t>(z.size());
  put({{0x02014b50, 4}, {45, 2}, {45, 2}, {0, 2}, {0, 2}, {0, 4}, {crc, 4}, {packed, 4}, {size32, 4},
       {nameSize, 2}, {wide ? 12u : 0u, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}});
  z.insert(z.end(), name.begin(), name.end());
  if (wide) put({{1, 2}, {8, 2}, {static_cast<uint32_t>(declared), 4}, {static_cast<uint32_t>(declared >> 32), 4}});
  const uint32_t cdSize = static_cast<uint32_t>(z.size()) - cd;
  put({{0x06054b50, 4}, {0, 2}, {0, 2}, {1, 2}, {1, 2}, {cdSize, 4}, {cd, 4}, {0, 2}});
  return z;
}

// A file or member larger than any inspection is refused from its size before a byte of it is
// read; a member declaring more than it holds is refused once its bytes end. Nothing is loaded.
TEST_F(InspFile, OversizedFilesAndMembersAreRefused) {
  EXPECT_EQ(kMaxInspectionBytes, 68'813'454'729u);  // 65535 of everything at its longest
  const Bytes good = fixtureBytes();
  // A sparse file one byte past the bound, its start a sound stream.
  writeBytes(dir_ / "huge.dat", good);
  fs::resize_file(dir_ / "huge.dat", kMaxInspectionBytes + 1);
  qx::ComPtr<IInspection2Data> loaded;
  EXPECT_EQ(formatter_->Load(at("huge.dat").c_str(), loaded.put()), kInspTooLarge);
  EXPECT_FALSE(loaded);

  const struct Case {
    const char* what;
    uint64_t declared;
    HRESULT hr;
  } cases[] = {
      {"exactly its bytes", good.size(), S_OK},
      {"past any inspection", kMaxInspectionBytes + 1, kInspTooLarge},
      {"far past 32 bits", uint64_t{1} << 62, kInspTooLarge},
      {"4 GiB, holding a small stream", 0xFFFFFFF0u, kInspUnzip},
      {"fewer bytes than it holds", good.size() - 1, kInspUnzip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(dir_ / "m.zip", storedZip("m.dat", good, c.declared));
    loaded.reset();
    EXPECT_EQ(formatter_->Load(at("m.zip").c_str(), loaded.put()), c.hr);
    EXPECT_EQ(static_cast<bool>(loaded), c.hr == S_OK);
  }
}

TEST_F(InspFile, WriterRefusesWhatTheStreamCannotHold) {
  auto set = fixtureSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  TInspMachine_struct& m = s->Machines->GetBuffer()[0];
  // A text of 16 bytes for a field of 16.
  TInspPoint_struct& p = m.Points->GetBuffer()[0];
  setText(p.Abbrev, u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  s->CodePage = 65001;
  EXPECT_EQ(formatter_->Save(s, at("t").c_str(), FALSE), kInspIncompatible);
  s->CodePage = 1251;  // no é in Cyrillic
  EXPECT_EQ(formatter_->Save(s, at("t").c_str(), FALSE), HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
  setText(p.Abbrev, u"A");
  m.WaveCodeMax = m.WaveCodeMin;
  EXPECT_EQ(formatter_->Save(s, at("t").c_str(), FALSE), kInspIncompatible);
  m.WaveCodeMax = 70000;
  EXPECT_EQ(formatter_->Save(s, at("t").c_str(), FALSE), kInspIncompatible);
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(formatter_->Save(nullptr, at("t").c_str(), FALSE), E_INVALIDARG);
  EXPECT_EQ(formatter_->Save(s, nullptr, FALSE), E_INVALIDARG);
}

// Cyrillic texts in code page 1251, a zip archive named after the path, and what the formatter
// refuses on loading.
TEST_F(InspFile, FilesAndArchives) {
  auto set = fixtureSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  s->CodePage = 1251;
  setText(s->ShopName, u"\u0426\u0435\u0445");
  setText(s->Machines->GetBuffer()[0].Name, u"\u041d\u0430\u0441\u043e\u0441");
  ASSERT_EQ(formatter_->Save(s, at("\u0438\u043d\u0441\u043f1").c_str(), TRUE), S_OK);
  const fs::path zip = dir_ / qx::toUtf8(u"\u0438\u043d\u0441\u043f1.zip");
  {
    qx::zip::Reader r;
    ASSERT_EQ(r.open(zip), S_OK);
    EXPECT_EQ(r.count(), 1u);
    qx::zip::Entry e;
    ASSERT_EQ(r.next(e), S_OK);
    EXPECT_EQ(e.name, qx::toUtf8(u"\u0438\u043d\u0441\u043f1.dat"));
    EXPECT_EQ(e.method, 8);
  }
  for (const char16_t* name : {u"\u0438\u043d\u0441\u043f1.zip", u"\u0418\u041d\u0421\u041f1.ZIP"}) {
    if (name[0] == u'\u0418') fs::copy_file(zip, dir_ / qx::toUtf8(name));
    qx::ComPtr<IInspection2Data> loaded;
    ASSERT_EQ(formatter_->Load(at(qx::toUtf8(name)).c_str(), loaded.put()), S_OK);
    TInspection2_struct* l = nullptr;
    ASSERT_EQ(loaded->GetData(&l), S_OK);
    EXPECT_EQ(std::u16string(l->ShopName), u"\u0426\u0435\u0445");
    EXPECT_EQ(std::u16string(l->Machines->GetBuffer()[0].Name), u"\u041d\u0430\u0441\u043e\u0441");
    EXPECT_EQ(loaded->GetData(nullptr), E_INVALIDARG);
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(loaded->QueryInterface(IID_IMarshal, m.put_void()), E_NOINTERFACE);
  }
  // An archive renamed no longer matches its member.
  fs::copy_file(zip, dir_ / "b.zip");
  qx::ComPtr<IInspection2Data> loaded;
  EXPECT_EQ(formatter_->Load(at("b.zip").c_str(), loaded.put()), kInspUnzip);
  EXPECT_FALSE(loaded);

  ASSERT_EQ(formatter_->Save(s, at("plain").c_str(), FALSE), S_OK);
  // Both forms are files to hand on (an analyzer's route saves archives into a shared folder):
  // readable by others.
  for (const fs::path& saved : {zip, dir_ / "plain.dat"})
    EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << saved;
  fs::copy_file(dir_ / "plain.dat", dir_ / "PLAIN2.DAT");
  ASSERT_EQ(formatter_->Load(at("PLAIN2.DAT").c_str(), loaded.put()), S_OK);
  loaded.reset();
  Bytes bytes = fileBytes(dir_ / "plain.dat");
  bytes.back() ^= 1;
  writeBytes(dir_ / "bad.dat", bytes);
  EXPECT_EQ(formatter_->Load(at("bad.dat").c_str(), loaded.put()), kInspCrc);
  writeBytes(dir_ / "short.dat", {1, 2, 3});
  EXPECT_EQ(formatter_->Load(at("short.dat").c_str(), loaded.put()), kInspCorrupt);
  EXPECT_EQ(formatter_->Load(at("plain.txt").c_str(), loaded.put()), E_INVALIDARG);
  EXPECT_EQ(formatter_->Load(at("plain").c_str(), loaded.put()), E_INVALIDARG);
  EXPECT_EQ(formatter_->Load(at("none.dat").c_str(), loaded.put()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  fs::create_directory(dir_ / "folder.dat");  // the system's error, not a corrupt file
  EXPECT_EQ(formatter_->Load(at("folder.dat").c_str(), loaded.put()), qx::hresultFromErrno(EISDIR));
  EXPECT_EQ(formatter_->Load(nullptr, loaded.put()), E_INVALIDARG);
  EXPECT_EQ(formatter_->Load(at("plain.dat").c_str(), nullptr), E_INVALIDARG);
  EXPECT_FALSE(loaded);
}

// A name as long as the folder takes (255 bytes with the extension) is saved and loaded in both
// forms, and nothing else stays beside the file.
TEST_F(InspFile, LongestNamesAreSaved) {
  auto set = fixtureSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  std::string name;
  while (name.size() < 249) name += "\xd0\x98";  // 125 two-byte characters and a digit
  name += "1";
  ASSERT_EQ(name.size() + 4, 255u);
  for (BOOL zip : {FALSE, TRUE}) {
    const std::string file = name + (zip ? ".zip" : ".dat");
    ASSERT_EQ(formatter_->Save(s, at(name).c_str(), zip), S_OK) << zip;
    qx::ComPtr<IInspection2Data> loaded;
    ASSERT_EQ(formatter_->Load(at(file).c_str(), loaded.put()), S_OK) << zip;
    TInspection2_struct* l = nullptr;
    ASSERT_EQ(loaded->GetData(&l), S_OK);
    EXPECT_EQ(std::u16string(l->Machines->GetBuffer()[0].Name), u"Fan");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);
}

// A save that fails halfway leaves the old file as it was and nothing beside it.
TEST_F(InspFile, FailedSaveLeavesTheOldFile) {
  auto set = fixtureSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  for (BOOL zip : {FALSE, TRUE}) {
    ASSERT_EQ(formatter_->Save(s, at("keep").c_str(), zip), S_OK);
    const fs::path file = dir_ / (zip ? "keep.zip" : "keep.dat");
    const Bytes before = fileBytes(file);
    TInspPoint_struct& p = s->Machines->GetBuffer()[0].Points->GetBuffer()[1];
    IUnknown* item = p.Item;
    auto odd = words({1});
    p.Item = odd.get();  // an item of no known kind, met after the machine was written
    EXPECT_EQ(formatter_->Save(s, at("keep").c_str(), zip), kInspIncompatible);
    p.Item = item;
    EXPECT_EQ(fileBytes(file), before);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);
  EXPECT_EQ(formatter_->Save(s, at("missing/x").c_str(), FALSE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace survey::test
