// The record objects and their streams: the 32-bit image of each record byte for byte, nested
// objects after it, and the refusals of bad streams.
#include <functional>

#include "fixture.h"

namespace survey::test {
namespace {

using Records = Survey;

// make and expected are functions, so the record is built and its image laid out when the test
// body calls them, not while the table itself is initialised.
struct Fixture {
  const char* name;
  std::function<qx::ComPtr<IUnknown>()> make;
  std::function<Bytes()> expected;
};

// The expected images start out as zeros, so a row also checks the padding and the fields it
// leaves unset. Values such as 0x01020304 have a different byte in each place, so a swapped or
// shifted field shows in the comparison.
const Fixture kFixtures[] = {
    {"param",
     [] {
       auto p = Survey::make<IInspParam>(CLSID_CInspParam);
       *p->GetData() = {};
       p->GetData()->UnitTypeCode = 0x01020304;
       p->GetData()->Value = 2.5f;
       setText(p->GetData()->UnitType, u"mm/s");
       return qx::ComPtr<IUnknown>(p.get());
     },
     [] {
       // 40 bytes: the code at 0, the value at 4, and from 8 a text field of 16 two-byte units,
       // which ends at 8 + 32 = 40.
       Bytes b(40, 0);
       put32(b, 0, 0x01020304);
       putF(b, 4, 2.5f);
       putText(b, 8, u"mm/s");
       return b;
     }},
    {"phase without unit",
     [] {
       auto p = Survey::make<IInspPhase>(CLSID_CInspPhase);
       p->GetData()->Value = -1.0f;
       return qx::ComPtr<IUnknown>(p.get());
     },
     [] {
       // The first four bytes are the place of the absent unit and stay zero; the value follows at
       // 4. An absent nested object adds nothing behind the image, so the stream is these 8 bytes
       // alone.
       Bytes b(8, 0);
       putF(b, 4, -1.0f);
       return b;
     }},
    {"band without phase and bands",
     [] {
       auto p = Survey::make<IInspBand>(CLSID_CInspBand);
       TInspBand_struct* r = p->GetData();
       r->BandID = 0xA1A2;
       r->UnitTypeCode = 3;
       r->ValueType = 4;
       r->FreqType = 5;
       r->TachoPointNum = 0xB1B2;
       r->Fc = 100.0f;
       r->BandType = 6;
       r->Flow = 10.0f;
       r->Fhigh = 1000.0f;
       r->Value = 0.5f;
       setText(r->UnitType, u"g");
       return qx::ComPtr<IUnknown>(p.get());
     },
     [] {
       // The 16-bit fields at 0 and 16 are each followed by two bytes of padding, because the
       // 32-bit field after them starts on a multiple of four. The markers for the phase and the
       // cutting bands lie at 40 and 44 and are zero here; the text at 48 closes the image at 80.
       Bytes b(80, 0);
       put16(b, 0, 0xA1A2);
       put32(b, 4, 3);
       put32(b, 8, 4);
       put32(b, 12, 5);
       put16(b, 16, 0xB1B2);
       putF(b, 20, 100.0f);
       put32(b, 24, 6);
       putF(b, 28, 10.0f);
       putF(b, 32, 1000.0f);
       putF(b, 36, 0.5f);
       putText(b, 48, u"g");
       return b;
     }},
    {"wave without values",
     [] {
       auto p = Survey::make<IInspWave>(CLSID_CInspWave);
       TInspWave_struct* r = p->GetData();
       r->UnitTypeCode = 1;
       r->HighFreqSetting = 2.0f;
       r->HighFreq = 3.0f;
       r->SamplesSetting = 0x1112;
       r->Samples = 0x2122;
       r->AverageType = 7;
       r->AverageNumber = 0x3132;
       r->AverageAttenuation = 4.0f;
       r->AverageSyncType = 8;
       r->MinValue = 5.0f;
       r->MaxValue = 6.0f;
       r->Scale = 7.0f;
       r->Offset = 8.0f;
       setText(r->UnitType, u"um");
       return qx::ComPtr<IUnknown>(p.get());
     },
     [] {
       // The two 16-bit sample counts share one 32-bit slot, at 12 and 14, while the one at 20 is
       // padded up to 24. The values and sync markers at 48 and 52 stay zero, and the text runs
       // from 56 to 88.
       Bytes b(88, 0);
       put32(b, 0, 1);
       putF(b, 4, 2.0f);
       putF(b, 8, 3.0f);
       put16(b, 12, 0x1112);
       put16(b, 14, 0x2122);
       put32(b, 16, 7);
       put16(b, 20, 0x3132);
       putF(b, 24, 4.0f);
       put32(b, 28, 8);
       putF(b, 32, 5.0f);
       putF(b, 36, 6.0f);
       putF(b, 40, 7.0f);
       putF(b, 44, 8.0f);
       putText(b, 56, u"um");
       return b;
     }},
    {"wide wave without values",
     [] {
       auto p = Survey::make<IInspWave2>(CLSID_CInspWave2);
       TInspWave2_struct* r = p->GetData();
       r->SamplesSetting = 0x10000;
       r->Samples = 0x20000;
       r->AverageType = 7;
       r->AverageNumber = 9;
       r->Offset = 8.0f;
       setText(r->UnitType, u"V");
       return qx::ComPtr<IUnknown>(p.get());
     },
     [] {
       // Here the sample counts take 32 bits each, at 12 and 16, and 0x10000 and 0x20000 would be
       // lost in 16 bits. That moves the later fields four bytes on from the narrow wave: Offset
       // from 44 to 48, the text from 56 to 60, and the size from 88 to 92.
       Bytes b(92, 0);
       put32(b, 12, 0x10000);
       put32(b, 16, 0x20000);
       put32(b, 20, 7);
       put16(b, 24, 9);
       putF(b, 48, 8.0f);
       putText(b, 60, u"V");
       return b;
     }},
    {"spectrum without lines",
     [] {
       auto p = Survey::make<IInspSpectrum>(CLSID_CInspSpectrum);
       TInspSpectrum_struct* r = p->GetData();
       r->UnitTypeCode = 0x0102;
       r->SpectrumType = 2;
       r->LineCountSetting = 400;
       r->LineCount = 800;
       r->IsEnvelope = 1;
       r->Overlap = 0.5f;
       r->AverageNumber = 4;
       r->AverageSyncType = 3;
       r->Offset = -2.0f;
       setText(r->UnitType, u"dB");
       return qx::ComPtr<IUnknown>(p.get());
     },
     [] {
       // The unit code is a 16-bit field in this record, with padding up to 4, unlike the 32-bit
       // code of the waves. Bytes 84 to 91, between Offset and the text, stay zero because nothing
       // nested is set; the text ends at 92 + 32 = 124.
       Bytes b(124, 0);
       put16(b, 0, 0x0102);
       put32(b, 4, 2);
       put16(b, 24, 400);
       put16(b, 26, 800);
       put32(b, 32, 1);
       putF(b, 48, 0.5f);
       put16(b, 56, 4);
       put32(b, 64, 3);
       putF(b, 80, -2.0f);
       putText(b, 92, u"dB");
       return b;
     }},
    {"set without machines",
     [] {
       auto p = Survey::make<IInspection2Data>(CLSID_CInspection2);
       TInspection2_struct* r = nullptr;
       p->GetData(&r);
       r->CompanyID = 1;
       r->PlantID = 2;
       r->ShopID = 3;
       r->CodePage = 1251;
       // Read as a signed number this is -120, so the row shows that a value with the top bit set
       // keeps all its 32 bits.
       r->bias = 0xFFFFFF88;
       setText(r->CompanyName, u"Kelvora");
       setText(r->PlantName, u"North");
       setText(r->ShopName, u"Pumps");
       return qx::ComPtr<IUnknown>(p.get());
     },
     [] {
       // Five 32-bit fields take 20 bytes and three texts of 255 units take 510 each, which ends
       // at 1550. Two bytes of padding bring the machines marker to 1552, and its four bytes make
       // 1556.
       Bytes b(1556, 0);
       put32(b, 0, 1);
       put32(b, 4, 2);
       put32(b, 8, 3);
       put32(b, 12, 1251);
       put32(b, 16, 0xFFFFFF88);
       putText(b, 20, u"Kelvora");
       putText(b, 530, u"North");
       putText(b, 1040, u"Pumps");
       return b;
     }},
};

// Checks three things for a record: its stream equals the expected image, the announced maximum
// covers that stream, and a second object built from a packet writes the same stream again.
TEST_F(Records, ImageOfEachRecordByteForByteAndBack) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    qx::ComPtr<IUnknown> obj = f.make();
    const Bytes bytes = streamed(obj.get());
    EXPECT_EQ(bytes, f.expected());
    DWORD max = 0;
    qx::ComPtr<IMarshal> m;
    ASSERT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &max), S_OK);
    // The announced size is an upper limit that a caller may allocate by, so it may exceed what is
    // written but must not fall short of it.
    EXPECT_GE(max, bytes.size());
    // Through the platform's packets: a fresh object of the same class writes the same bytes.
    qx::ComPtr<IStream> stm = streamOf(packetOf(obj.get(), IID_IUnknown));
    qx::ComPtr<IUnknown> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IUnknown, copy.put_void()), S_OK);
    // A different pointer shows that the packet carried the record itself and not a reference back
    // to the first object.
    EXPECT_NE(copy.get(), obj.get());
    EXPECT_EQ(streamed(copy.get()), bytes);
  }
}

TEST_F(Records, TextsReadBackEndWithAZeroWithinTheirField) {
  auto p = make<IInspParam>(CLSID_CInspParam);
  Bytes b(40, 0);
  // Fills all 16 units of the text field, bytes 8 to 39, so the stream holds no ending zero at
  // all.
  for (size_t i = 0; i < 16; ++i) put16(b, 8 + 2 * i, u'x');
  auto fresh = make<IInspParam>(CLSID_CInspParam);
  ASSERT_EQ(readInto(fresh.get(), b), S_OK);
  // The string is built up to the first zero, so the reader has to give up the sixteenth unit for
  // it: 16 letters in the stream become 15 in the record. Without that zero this line would read
  // on past the field.
  EXPECT_EQ(std::u16string(fresh->GetData()->UnitType), std::u16string(15, u'x'));
}

TEST_F(Records, BandCarriesPhaseThenCuttingBands) {
  auto band = make<IInspBand>(CLSID_CInspBand);
  auto phase = make<IInspPhase>(CLSID_CInspPhase);
  auto unit = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
  qx::ComPtr<IIntEnum> code;
  ASSERT_EQ(unit->QueryInterface(IID_IIntEnum, code.put_void()), S_OK);
  code->SetValue(502);
  // detach gives the reference to the record without releasing it, so the test must not release
  // the nested object itself.
  phase->GetData()->Unit = unit.detach();
  phase->GetData()->Value = 90.0f;
  band->GetData()->Phase = phase.detach();
  band->GetData()->CuttingRelBands = words({7, 8, 9}).detach();
  const Bytes bytes = streamed(band.get());
  // In the image a nested pointer is a marker: 1 says that a packet follows behind the image, 0
  // that there is none.
  EXPECT_EQ(qx::getU32(bytes.data() + 40), 1u);
  EXPECT_EQ(qx::getU32(bytes.data() + 44), 1u);
  // The phase's packet comes first: its header names the phase class.
  EXPECT_EQ(qx::getGuid(bytes.data() + 80 + 8), IID_IInspPhase);
  EXPECT_EQ(qx::getGuid(bytes.data() + 80 + 24), CLSID_CInspPhase);

  auto copy = roundTrip<IInspBand>(band.get());
  ASSERT_TRUE(copy && copy->GetData()->Phase && copy->GetData()->CuttingRelBands);
  EXPECT_NE(copy->GetData()->Phase, band->GetData()->Phase);
  EXPECT_EQ(copy->GetData()->Phase->GetData()->Value, 90.0f);
  qx::ComPtr<IIntEnum> copied;
  ASSERT_EQ(copy->GetData()->Phase->GetData()->Unit->QueryInterface(IID_IIntEnum, copied.put_void()), S_OK);
  // The unit sits two levels down, in the phase inside the band, so its 502 arrives only if the
  // phase's own stream carries its nested object too.
  EXPECT_EQ(copied->GetValue(), 502u);
  ASSERT_EQ(copy->GetData()->CuttingRelBands->GetCount(), 3u);
  EXPECT_EQ(copy->GetData()->CuttingRelBands->Ary()[2], 9);
}

TEST_F(Records, SamplesTagNamesTheContainerAndWordsWin) {
  // Float values come back as floats.
  auto wave = make<IInspWave>(CLSID_CInspWave);
  wave->GetData()->Values = floats({1.5f, 2.5f}).detach();
  Bytes bytes = streamed(wave.get());
  // The image of 88 bytes is followed by a 16-byte interface id, the tag, and only then by the
  // container's packet.
  ASSERT_GE(bytes.size(), 88u + 16);
  EXPECT_EQ(qx::getU32(bytes.data() + 48), 1u);
  EXPECT_EQ(qx::getU32(bytes.data() + 52), 0u);
  EXPECT_EQ(qx::getGuid(bytes.data() + 88), IID_IFloatArray);
  auto copy = roundTrip<IInspWave>(wave.get());
  qx::ComPtr<IFloatArray> f;
  ASSERT_EQ(copy->GetData()->Values->QueryInterface(IID_IFloatArray, f.put_void()), S_OK);
  EXPECT_EQ(f->Ary()[1], 2.5f);

  // A container answering both interfaces goes as words.
  struct Both final : qx::ComObject<Both, IWordArray> {
    // The arguments come from temporaries that are gone after the makeObject statement, so w_ and
    // f_ must hold references of their own.
    explicit Both(IWordArray* w, IFloatArray* f) : w_(w), f_(f) {}
    // Answers to both container interfaces, so the writer has to choose one. Identity and IMarshal
    // come from the word array, which means the packet behind the tag is a word array's packet.
    // The float side is reached through IFloatArray alone.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IFloatArray) return f_->QueryInterface(riid, ppv);
      if (riid == IID_IWordArray || riid == IID_IUnknown || riid == IID_IMarshal) return w_->QueryInterface(riid, ppv);
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    HRESULT Alloc(ULONG n) override { return w_->Alloc(n); }
    HRESULT Expand(ULONG n) override { return w_->Expand(n); }
    HRESULT Detach(ULONG i) override { return w_->Detach(i); }
    ULONG GetCount() override { return w_->GetCount(); }
    HRESULT SetAutoExpandDelta(ULONG d) override { return w_->SetAutoExpandDelta(d); }
    HRESULT SetCountToTransmit(ULONG n) override { return w_->SetCountToTransmit(n); }
    USHORT* Ary() override { return w_->Ary(); }
    HRESULT Add(USHORT v) override { return w_->Add(v); }
    qx::ComPtr<IWordArray> w_;
    qx::ComPtr<IFloatArray> f_;
  };
  auto spectrum = make<IInspSpectrum>(CLSID_CInspSpectrum);
  auto both = qx::makeObject<Both>(words({5}).get(), floats({1.0f}).get());
  spectrum->GetData()->Lines = both.detach();
  bytes = streamed(spectrum.get());
  // The spectrum's image is 124 bytes long, so its tag lies at 124. It names the word array
  // although the float interface was there as well.
  EXPECT_EQ(qx::getGuid(bytes.data() + 124), IID_IWordArray);
  auto s = roundTrip<IInspSpectrum>(spectrum.get());
  qx::ComPtr<IWordArray> w;
  ASSERT_EQ(s->GetData()->Lines->QueryInterface(IID_IWordArray, w.put_void()), S_OK);
  EXPECT_EQ(w->Ary()[0], 5);
}

TEST_F(Records, UnsendableSamplesAndUnknownTagsAreRefused) {
  auto wave = make<IInspWave2>(CLSID_CInspWave2);
  wave->GetData()->Values = make<IIntArray>(CLSID_IntArray).detach();
  // An array of integers is neither of the two containers, so the write is refused, with the
  // expected code passed as the second argument.
  streamed(wave.get(), E_INVALIDARG);
  DWORD max = 0;
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(wave->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  // The size question gives the same refusal, so a caller learns of it before a buffer is
  // allocated or a byte is written.
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &max), E_INVALIDARG);

  // A stream whose tag names an interface other than the two containers.
  Bytes b(92, 0);
  // Sets the values marker of the wide wave, at 52, so that the reader goes on to look for a tag
  // after the 92 bytes.
  put32(b, 52, 1);
  Bytes tag(16);
  qx::putGuid(tag.data(), IID_IIntArray);
  b.insert(b.end(), tag.begin(), tag.end());
  // The packet behind the tag is a complete, well-formed one of an integer array, so the refusal
  // comes from the tag and not from a damaged packet.
  const Bytes ints = packetOf(make<IIntArray>(CLSID_IntArray).get(), IID_IIntArray);
  b.insert(b.end(), ints.begin(), ints.end());
  auto fresh = make<IInspWave2>(CLSID_CInspWave2);
  EXPECT_EQ(readInto(fresh.get(), b), E_INVALIDARG);
  EXPECT_EQ(fresh->GetData()->Values, nullptr);
}

TEST_F(Records, NestedPacketOfAnotherClassIsRefused) {
  // A set whose machine packet names a class that is not a value object (the status object's
  // factory class is on the list; a made-up one is not).
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* r = nullptr;
  set->GetData(&r);
  r->Machines = make<IInspMachineArray>(CLSID_CInspMachineArray).detach();
  Bytes b = streamed(set.get());
  const CLSID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The machines' packet follows the 1556-byte image, and its class id lies 24 bytes into the
  // header. Nothing else in the stream is changed.
  qx::putGuid(b.data() + 1556 + 24, other);
  auto fresh = make<IInspection2Data>(CLSID_CInspection2);
  EXPECT_EQ(readInto(fresh.get(), b), E_ACCESSDENIED);
  // r pointed into the first set until here; it now has to point into the fresh one, whose
  // machines must be unset after the refusal.
  fresh->GetData(&r);
  EXPECT_EQ(r->Machines, nullptr);
}

TEST_F(Records, WrongIidNullStreamAndCutStreams) {
  auto wave = make<IInspWave>(CLSID_CInspWave);
  wave->GetData()->Values = words({1, 2, 3}).detach();
  auto sync = make<IInspSyncArray>(CLSID_CInspSyncArray);
  TInspSyncWave2_struct s{};
  s.Numbers = make<IIntArray>(CLSID_IntArray).detach();
  s.Numbers->Add(4);
  sync->Add(&s);
  wave->GetData()->Sync = sync.detach();
  const Bytes bytes = streamed(wave.get());

  auto fresh = make<IInspWave>(CLSID_CInspWave);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(fresh->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf(bytes);
  // A value other than null, so that the check after the call shows the refusal clearing the
  // pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->UnmarshalInterface(stm.get(), IID_IInspParam, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  ULARGE_INTEGER pos{};
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos.QuadPart, 0u);  // nothing read
  EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, 0, nullptr, 0), E_INVALIDARG);
  CLSID cid{};
  // An object names a class only for its own interfaces: the narrow wave refuses the wide wave's
  // id although the two records are alike.
  EXPECT_EQ(m->GetUnmarshalClass(IID_IInspWave2, nullptr, 0, nullptr, 0, &cid), E_INVALIDARG);
  EXPECT_EQ(m->GetUnmarshalClass(IID_IInspWave, nullptr, MSHCTX_INPROC, nullptr, 0, &cid), S_OK);
  EXPECT_EQ(cid, CLSID_CInspWave);

  // Every true prefix, from 0 bytes to one short of the whole, must fail. The stream holds an
  // image, a tagged word packet and a sync packet with an array inside it, so the cuts fall on and
  // between all of these. The failure code is left open, and the message gives the cut.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    auto w = make<IInspWave>(CLSID_CInspWave);
    const HRESULT hr = readInto(w.get(), Bytes(bytes.begin(), bytes.begin() + cut));
    ASSERT_TRUE(FAILED(hr)) << cut;
  }
  // The same object refused two calls above, and still reads a whole stream afterwards.
  EXPECT_EQ(readInto(fresh.get(), bytes), S_OK);
}

// A set of one machine with two points (a wide wave with three words, a parameter), its packets
// edited where they lie. Each nested packet is bounded by the payload it lies in, not by the end
// of the stream (the stream goes on past the set), and what a payload holds past what its reader
// takes is skipped.
TEST_F(Records, NestedPacketsAreBoundedByThePayloadTheyLieIn) {
  auto wave = make<IInspWave2>(CLSID_CInspWave2);
  wave->GetData()->Values = words({1, 2, 3}).detach();
  auto param = make<IInspParam>(CLSID_CInspParam);
  param->GetData()->Value = 7.0f;
  auto points = make<IInspPointArray>(CLSID_CInspPointArray);
  TInspPoint_struct p{};
  p.Item = wave.detach();
  points->Add(&p);
  // Add has taken the record by value, so p is filled again for the second point; the first keeps
  // number 0 and the wave.
  p.PointNum = 1;
  p.Item = param.detach();
  points->Add(&p);
  auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
  TInspMachine_struct m{};
  m.Points = points.detach();
  machines->Add(&m);
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* r = nullptr;
  set->GetData(&r);
  r->Machines = machines.detach();
  const Bytes bytes = streamed(set.get());

  // Where the packets lie: each header's size field is 44 bytes into it.
  constexpr size_t kMachinesAt = 1556, kPointsAt = kMachinesAt + 48 + 4 + 564, kWaveAt = kPointsAt + 48 + 4 + 68 + 16,
                   kWordsAt = kWaveAt + 48 + 92 + 16, kWaveEnd = kWordsAt + 48 + 4 + 6, kParamAt = kWaveEnd + 68 + 16,
                   kEnd = kParamAt + 48 + 40;
  // The offsets add up part by part. Machines at 1556; points at 1556 + 48 header + 4 count + 564
  // machine = 2172; wave at 2172 + 48 + 4 + 68 point + 16 tag = 2308; words at 2308 + 48 + 92 + 16
  // = 2464, ending with three words at 2522; parameter at 2522 + 68 + 16 = 2606; end at 2694. If a
  // record's layout changes, this check stops the test before the edits hit wrong bytes.
  ASSERT_EQ(bytes.size(), kEnd);
  const auto size = [](const Bytes& b, size_t packet) { return qx::getU32(b.data() + packet + 44); };
  // Changes the size a header states and moves no bytes, so on its own it makes a packet claim
  // more than it has.
  const auto grow = [&](Bytes& b, size_t packet, int by) { put32(b, packet + 44, size(b, packet) + by); };
  const CLSID madeUp = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    HRESULT expect;
  };
  // The expected codes tell the refusals apart: running out of the enclosing payload, a bad header
  // signature, a header extension, a class that does not suit its tag, a class off the list, and a
  // count larger than the records present.
  const Case cases[] = {
      {"as written", [](Bytes&) {}, S_OK},
      {"words past the wave", [&](Bytes& b) { grow(b, kWordsAt, 4); }, STG_E_READFAULT},
      {"wave past the points", [&](Bytes& b) { grow(b, kWaveAt, 200); }, STG_E_READFAULT},
      {"one point ending inside the wave's header",
       [&](Bytes& b) {
         // The payload becomes 2328 - 2220 = 108 bytes: count 4, point 68, tag 16, and 20 of the
         // 48 header bytes of the wave.
         put32(b, kPointsAt + 44, static_cast<uint32_t>(kWaveAt + 20 - (kPointsAt + 48)));
         // The count drops from two to one, so the shortage lies in the first point's packet and
         // not in a missing second point.
         put32(b, kPointsAt + 48, 1);
       },
       STG_E_READFAULT},
      {"points end inside the parameter",
       [&](Bytes& b) { put32(b, kPointsAt + 44, static_cast<uint32_t>(kParamAt + 58 - (kPointsAt + 48))); },
       STG_E_READFAULT},
      {"words of no packet", [&](Bytes& b) { put32(b, kWordsAt, 0); }, RPC_E_INVALID_OBJECT},
      {"wave with an extension", [&](Bytes& b) { put32(b, kWaveAt + 40, 1); }, RPC_E_INVALID_DATA},
      {"narrow wave under the wide wave's tag",
       [&](Bytes& b) { qx::putGuid(b.data() + kWaveAt + 24, CLSID_CInspWave); }, E_INVALIDARG},
      {"parameter of a class off the list", [&](Bytes& b) { qx::putGuid(b.data() + kParamAt + 24, madeUp); },
       E_ACCESSDENIED},
      {"two machines announced", [&](Bytes& b) { put32(b, kMachinesAt + 48, 2); }, E_FAIL},
      {"wave payload longer than its reader takes",
       [&](Bytes& b) {
         // The extra bytes go in behind the words, at the end of the wave's payload, which moves
         // the parameter's point on by 8.
         b.insert(b.begin() + kWaveEnd, 8, 0xEE);
         // The three packets around the inserted bytes must all state the larger size. The word
         // packet ends before them and keeps its own.
         for (size_t packet : {kMachinesAt, kPointsAt, kWaveAt}) grow(b, packet, 8);
       },
       S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = bytes;
    c.edit(b);
    // Taken after the edit, because one case lengthens the set, and before the padding, which is
    // not part of it.
    const size_t used = b.size();
    // With 256 more bytes to read, a reader bounded just by the end of the stream would succeed
    // where the cases expect a read failure.
    b.insert(b.end(), 256, 0);  // the stream goes on
    auto fresh = make<IInspection2Data>(CLSID_CInspection2);
    qx::ComPtr<IMarshal> marshal;
    ASSERT_EQ(fresh->QueryInterface(IID_IMarshal, marshal.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf(b);
    qx::ComPtr<IInspection2Data> out;
    ASSERT_EQ(marshal->UnmarshalInterface(stm.get(), IID_IInspection2Data, out.put_void()), c.expect);
    if (FAILED(c.expect)) continue;
    ULARGE_INTEGER pos{};
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
    EXPECT_EQ(pos.QuadPart, used);  // left where the set ends
    fresh->GetData(&r);
    ASSERT_TRUE(r->Machines && r->Machines->GetCount() == 1);
    IInspPointArray* read = r->Machines->GetBuffer()[0].Points;
    ASSERT_TRUE(read && read->GetCount() == 2);
    qx::ComPtr<IInspWave2> w;
    qx::ComPtr<IInspParam> pa;
    ASSERT_EQ(read->GetBuffer()[0].Item->QueryInterface(IID_IInspWave2, w.put_void()), S_OK);
    ASSERT_EQ(read->GetBuffer()[1].Item->QueryInterface(IID_IInspParam, pa.put_void()), S_OK);
    qx::ComPtr<IWordArray> v;
    ASSERT_EQ(w->GetData()->Values->QueryInterface(IID_IWordArray, v.put_void()), S_OK);
    ASSERT_EQ(v->GetCount(), 3u);
    EXPECT_EQ(v->Ary()[2], 3);
    // The second point is right only if reading resumed exactly at the end of the wave's packet,
    // also when that packet held 8 bytes its reader did not take.
    EXPECT_EQ(read->GetBuffer()[1].PointNum, 1);
    EXPECT_EQ(pa->GetData()->Value, 7.0f);
  }
}

TEST_F(Records, CopyIsIndependentAndAnswersOnlyItsInterfaces) {
  auto p = make<IInspParam>(CLSID_CInspParam);
  p->GetData()->Value = 1.0f;
  auto copy = roundTrip<IInspParam>(p.get());
  copy->GetData()->Value = 2.0f;
  EXPECT_EQ(p->GetData()->Value, 1.0f);
  qx::ComPtr<IUnknown> other;
  // A record object answers for its own interface and not for that of another record, and it
  // leaves the caller's pointer null.
  EXPECT_EQ(p->QueryInterface(IID_IInspBand, other.put_void()), E_NOINTERFACE);
  EXPECT_EQ(other.get(), nullptr);
  TInspection2_struct* null = nullptr;
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  // A set hands out its record through an argument and a code, so a null argument can be reported;
  // a new set starts without machines.
  EXPECT_EQ(set->GetData(nullptr), E_POINTER);
  EXPECT_EQ(set->GetData(&null), S_OK);
  EXPECT_EQ(null->Machines, nullptr);
}

}  // namespace
}  // namespace survey::test
