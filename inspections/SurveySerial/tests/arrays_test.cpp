// The record arrays: zeroed records, detaching, growth steps, the count sent, the machine and
// point streams with their nested objects, and the synchronous waves built from masks.
#include "fixture.h"
#include "qx/com.h"

namespace survey::test {
namespace {

using Arrays = Survey;

// Creates record arrays through their class ids, streams them with the fixture's helpers and
// compares the bytes with images put together by hand, then reads them back into copies. The
// records hold raw interface pointers, and Add takes over the reference stored in a record without
// adding its own, so a test brings one reference for each object it puts in. The five points built
// here carry no item, which keeps their stream to a count and fixed records; three tests start
// from them, and one of these then adds an item of its own.
qx::ComPtr<IInspPointArray> fivePoints() {
  auto a = Survey::make<IInspPointArray>(CLSID_CInspPointArray);
  for (USHORT i = 0; i < 5; ++i) {
    TInspPoint_struct p{};
    p.PointNum = i;
    p.DirCode = 0x10 + i;
    setText(p.Abbrev, u"P1");
    setText(p.Dir, u"V");
    p.Time = {0x11223344, 0x55667788};
    p.Validity = 3;
    a->Add(&p);
  }
  return a;
}

// Alloc sets the count and Expand adds to it, so 3 and then 2 give 5 records. One record is given
// an object in between, to show that growing keeps the old records apart from the new zeroed ones.
TEST_F(Arrays, AllocAndExpandAppendZeroRecordsThatReleaseNothing) {
  auto a = make<IInspMachineArray>(CLSID_CInspMachineArray);
  ASSERT_EQ(a->Alloc(3), S_OK);
  ASSERT_EQ(a->GetCount(), 3u);
  // detach passes the reference to the record, so from here the array has to release it.
  a->GetBuffer()[1].Points = make<IInspPointArray>(CLSID_CInspPointArray).detach();
  ASSERT_EQ(a->Expand(2), S_OK);
  ASSERT_EQ(a->GetCount(), 5u);
  // Index 1 is left out because it holds the point array; 0 and 2 are old records, 3 and 4 came
  // from Expand.
  for (ULONG i : {0u, 2u, 3u, 4u}) {
    const TInspMachine_struct& m = a->GetBuffer()[i];
    EXPECT_EQ(m.Points, nullptr);
    EXPECT_EQ(m.InspectionStatus, nullptr);
    EXPECT_EQ(m.MachineID, 0);
  }
  EXPECT_EQ(a->Expand(0), S_OK);
  EXPECT_EQ(a->GetCount(), 5u);
  EXPECT_EQ(a->Alloc(0), S_OK);  // empties (and releases what the records held)
  EXPECT_EQ(a->GetCount(), 0u);
  EXPECT_EQ(a->Add(nullptr), E_INVALIDARG);
}

// A growth step of 0 must not stop Add once the buffer is full: twenty additions succeed, and
// Expand(3) then counts from 20 to 23. Reading record 19 afterwards shows that its value survived
// the growth.
TEST_F(Arrays, GrowthStepZeroStillGrows) {
  auto a = make<IInspRotationArray>(CLSID_CInspRotationArray);
  ASSERT_EQ(a->SetAutoExpandDelta(0), S_OK);
  TInspRotation_struct r{7, 1500};
  for (int i = 0; i < 20; ++i) ASSERT_EQ(a->Add(&r), S_OK);
  EXPECT_EQ(a->Expand(3), S_OK);
  EXPECT_EQ(a->GetCount(), 23u);
  EXPECT_EQ(a->GetBuffer()[19].Value, 1500u);
}

// Detach takes an index and drops the record without releasing the objects in it. With two
// records, index 2 is out of range and leaves the count as it was, while index 1 takes out the
// record that holds the item.
TEST_F(Arrays, DetachHandsTheReferencesToTheCaller) {
  auto a = make<IInspPointArray>(CLSID_CInspPointArray);
  auto item = make<IInspParam>(CLSID_CInspParam);
  TInspPoint_struct p{};
  p.PointNum = 1;
  a->Add(&p);
  p.PointNum = 2;
  p.Item = item.get();
  item->AddRef();  // the array's reference
  a->Add(&p);
  EXPECT_EQ(a->Detach(2), E_INVALIDARG);
  EXPECT_EQ(a->GetCount(), 2u);
  ASSERT_EQ(a->Detach(1), S_OK);  // the last one
  ASSERT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(a->GetBuffer()[0].PointNum, 1);
  // The array goes away before the references are counted, so a reference it still held would be
  // missing from the count below.
  a.reset();
  // The detached reference is still ours to release: the item lives.
  item->AddRef();
  // Two references remain, the one in the smart pointer and the detached one; AddRef makes 3 and
  // Release answers 2. Had the array released the item, the answer would be 1.
  EXPECT_EQ(item->Release(), 2u);
  item->Release();  // the reference that came out of the array
}

TEST_F(Arrays, PointImageAndCountToTransmit) {
  auto a = fivePoints();
  Bytes b = streamed(a.get());
  // Four bytes of count and 68 for each record; with no items, nothing follows the records.
  ASSERT_EQ(b.size(), 4u + 5 * 68);
  EXPECT_EQ(qx::getU32(b.data()), 5u);
  // The image starts as zeros, so the comparison also covers the padding, the text behind the
  // terminator and the last four bytes, which stay 0 without an item.
  Bytes rec(68, 0);
  put16(rec, 0, 2);
  // Record 2 was built with DirCode 0x10 + 2.
  put32(rec, 4, 0x12);
  putText(rec, 8, u"P1");
  putText(rec, 40, u"V");
  put32(rec, 52, 0x11223344);
  put32(rec, 56, 0x55667788);
  put32(rec, 60, 3);
  EXPECT_EQ(slice(b, 4 + 2 * 68, 68), rec);

  struct Case {
    ULONG transmit;
    uint32_t sent;
  };
  // A limit of 2 sends two records, 4 + 2 * 68 = 140 bytes. A limit of 0, or one above the count
  // such as 9, sends all five, 344 bytes.
  for (Case c : {Case{2, 2}, Case{0, 5}, Case{9, 5}}) {
    SCOPED_TRACE(c.transmit);
    a->SetCountToTransmit(c.transmit);
    b = streamed(a.get());
    EXPECT_EQ(qx::getU32(b.data()), c.sent);
    EXPECT_EQ(b.size(), 4u + c.sent * 68);
    // Marshals the array a second time under the same limit, so the limit has to outlast one
    // stream.
    auto copy = roundTrip<IInspPointArray>(a.get());
    EXPECT_EQ(copy->GetCount(), c.sent);
  }
}

TEST_F(Arrays, EmptyArrayIsItsCountAlone) {
  auto a = make<IInspSyncArray>(CLSID_CInspSyncArray);
  EXPECT_EQ(streamed(a.get()), Bytes({0, 0, 0, 0}));
  auto copy = roundTrip<IInspSyncArray>(a.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetCount(), 0u);
  qx::ComPtr<IUnknown> base;
  EXPECT_EQ(a->QueryInterface(IID_IBaseArray, base.put_void()), E_NOINTERFACE);
}

// An IIntArray is a valid object but answers none of the five item interfaces, so the whole stream
// fails with E_INVALIDARG instead of leaving the item out.
TEST_F(Arrays, ItemOfNoKnownKindIsNotSent) {
  auto a = fivePoints();
  a->GetBuffer()[3].Item = make<IIntArray>(CLSID_IntArray).detach();
  streamed(a.get(), E_INVALIDARG);
}

// An item goes under the first of band, parameter, spectrum, waveform and wide waveform it
// answers: each kind of the library's under its own, and a wide waveform aggregated in an object
// that answers for a band first under the band.
TEST_F(Arrays, ItemGoesUnderTheFirstInterfaceItAnswers) {
  struct Kind {
    const CLSID* clsid;
    const IID* iid;
  };
  const Kind kinds[] = {{&CLSID_CInspBand, &IID_IInspBand},
                        {&CLSID_CInspParam, &IID_IInspParam},
                        {&CLSID_CInspSpectrum, &IID_IInspSpectrum},
                        {&CLSID_CInspWave, &IID_IInspWave},
                        {&CLSID_CInspWave2, &IID_IInspWave2}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(qx::guidToStringUtf8(*k.iid));
    auto a = make<IInspPointArray>(CLSID_CInspPointArray);
    TInspPoint_struct p{};
    // The new object's reference lands directly in the record, and Add below hands it to the
    // array.
    ASSERT_EQ(CoCreateInstance(*k.clsid, nullptr, CLSCTX_INPROC_SERVER, *k.iid, reinterpret_cast<void**>(&p.Item)),
              S_OK);
    a->Add(&p);
    const Bytes b = streamed(a.get());
    ASSERT_GE(b.size(), 4u + 68 + 16);
    // The interface id under which the item is sent follows the only record, at 4 + 68 = 72.
    EXPECT_EQ(qx::getGuid(b.data() + 4 + 68), *k.iid);
    auto copy = roundTrip<IInspPointArray>(a.get());
    ASSERT_TRUE(copy && copy->GetCount() == 1);
    qx::ComPtr<IUnknown> item;
    EXPECT_EQ(copy->GetBuffer()[0].Item->QueryInterface(*k.iid, item.put_void()), S_OK);
  }

  // The outer object of an aggregation: it answers IUnknown itself, sends a request for the band
  // to one inner object and any other to the second. It lives on the stack, so Release counts but
  // never deletes.
  struct BandFirst final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      return (riid == IID_IInspBand ? band : wave)->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* wave = nullptr;
    IUnknown* band = nullptr;
  } outer;
  // COM lets an aggregated object be created only with IID_IUnknown. The pointer returned is the
  // inner object's own IUnknown, which does not delegate to the outer one and is what the outer
  // object keeps.
  ASSERT_EQ(CoCreateInstance(CLSID_CInspWave2, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.wave)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_CInspBand, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.band)),
            S_OK);
  {
    // The inner scope ends the array, and with it the item's reference, before the inner objects
    // are released below.
    auto a = make<IInspPointArray>(CLSID_CInspPointArray);
    TInspPoint_struct p{};
    ASSERT_EQ(outer.QueryInterface(IID_IInspWave2, reinterpret_cast<void**>(&p.Item)), S_OK);
    a->Add(&p);
    // Sent as a band, which the wide waveform's marshaller refuses to name.
    const Bytes b = streamed(a.get(), E_INVALIDARG);
    // The stream fails, but the bytes written up to then are returned, and they already contain
    // the id chosen for the item.
    ASSERT_GE(b.size(), 4u + 68 + 16);
    EXPECT_EQ(qx::getGuid(b.data() + 4 + 68), IID_IInspBand);
  }
  // These are raw pointers from the creation calls, so the test gives them back itself.
  outer.wave->Release();
  outer.band->Release();
}

// The stream holds a count and no record at all, so even a count of 1 is too large. The values go
// on to 2^24 + 1 and the largest 32-bit number; each read must fail and leave the array empty.
TEST_F(Arrays, CountsBeyondTheStreamAreRefusedBeforeAllocating) {
  for (uint32_t n : {1u, 1000u, (uint32_t{1} << 24) + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    Bytes b(4);
    qx::putU32(b.data(), n);
    auto fresh = make<IInspMachineArray>(CLSID_CInspMachineArray);
    EXPECT_TRUE(FAILED(readInto(fresh.get(), b)));
    EXPECT_EQ(fresh->GetCount(), 0u);
  }
}

TEST_F(Arrays, MachineCarriesPointsAndStatusObjects) {
  auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
  TInspMachine_struct m{};
  m.MachineID = 12;
  m.WaveCodeMax = 65535;
  m.StartTimeLocal = {1, 2};
  m.StopTimeLocal = {3, 4};
  setText(m.Name, u"Pump 1");
  m.Points = fivePoints().detach();
  auto status = make<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS);
  // The value 4 is not part of the machine record, which only marks that the object is there; it
  // travels in the nested object and is checked in the copy.
  status->SetValue(4);
  m.InspectionStatus = status.detach();
  auto conn = make<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS);
  m.ConnectionStatus = conn.detach();
  machines->Add(&m);
  const Bytes b = streamed(machines.get());
  // The ones at 36, 40 and 560 mark the three nested objects that are set. The regime is null, so
  // its mark stays 0 like the other fields left unset.
  Bytes rec(564, 0);
  put16(rec, 0, 12);
  put32(rec, 8, 65535);
  put32(rec, 20, 1);
  put32(rec, 24, 2);
  put32(rec, 28, 3);
  put32(rec, 32, 4);
  put32(rec, 36, 1);
  put32(rec, 40, 1);
  putText(rec, 48, u"Pump 1");
  put32(rec, 560, 1);
  EXPECT_EQ(slice(b, 4, 564), rec);
  EXPECT_EQ(qx::getGuid(b.data() + 4 + 564 + 8), IID_IInspPointArray);  // Points first

  auto copy = roundTrip<IInspMachineArray>(machines.get());
  ASSERT_EQ(copy->GetCount(), 1u);
  const TInspMachine_struct& c = copy->GetBuffer()[0];
  EXPECT_EQ(std::u16string(c.Name), u"Pump 1");
  ASSERT_TRUE(c.Points && c.InspectionStatus && c.ConnectionStatus);
  EXPECT_EQ(c.regime, nullptr);
  EXPECT_EQ(c.Points->GetCount(), 5u);
  EXPECT_EQ(c.InspectionStatus->GetValue(), 4u);
}

// A pulse is a bit that is high after a low one, or a high bit 0, with bits counted from the
// lowest of each byte. For 00 06 the first high bit is 8 + 1 = 9, and bit 10 continues the same
// pulse.
TEST_F(Arrays, AddSyncWaveFindsRisingEdges) {
  struct Case {
    std::vector<BYTE> mask;
    ULONG bits;
    std::vector<ULONG> pulses;
  };
  const Case cases[] = {
      {{0x00, 0x06}, 16, {9}},
      {{0x01}, 8, {0}},
      {{0x80, 0x01}, 16, {7}},      // high across the byte boundary: no second pulse
      {{0x00, 0x00, 0x01}, 24, {16}},
      {{0x05}, 3, {0, 2}},
      {{0xFF}, 64, {0}},            // fewer mask bytes than bits: the bytes bound the scan
  };
  for (const Case& c : cases) {
    auto a = make<IInspSyncArray>(CLSID_CInspSyncArray);
    auto mask = make<IByteArray>(CLSID_ByteArray);
    for (BYTE v : c.mask) mask->Add(v);
    mask->AddRef();  // the call consumes one reference
    TInspSyncMask_struct p{3, 2, c.bits, mask.get()};
    ASSERT_EQ(a->AddSyncWave(&p, 100), S_OK);
    // AddRef and Release are paired just to read the count: 2, then 1, which shows that
    // AddSyncWave gave up the reference it was handed.
    mask->AddRef();
    EXPECT_EQ(mask->Release(), 1u);  // only ours is left
    const TInspSyncWave2_struct& r = a->GetBuffer()[0];
    EXPECT_EQ(r.PointNum, 3);
    EXPECT_EQ(r.SyncID, 2);
    EXPECT_EQ(r.Resolution, 100u);
    ASSERT_TRUE(r.Numbers);
    EXPECT_EQ(std::vector<ULONG>(r.Numbers->Ary(), r.Numbers->Ary() + r.Numbers->GetCount()), c.pulses);
  }
  auto a = make<IInspSyncArray>(CLSID_CInspSyncArray);
  TInspSyncMask_struct none{1, 1, 8, nullptr};
  // A record without a mask is still added, with no numbers; a null record pointer is refused.
  ASSERT_EQ(a->AddSyncWave(&none, 5), S_OK);
  EXPECT_EQ(a->GetBuffer()[0].Numbers, nullptr);
  EXPECT_EQ(a->AddSyncWave(nullptr, 5), E_POINTER);

  // The sync stream: record, then the numbers as IIntArray.
  auto mask = make<IByteArray>(CLSID_ByteArray);
  // Only bit 1 is high, so the numbers sent are the single value 1.
  mask->Add(0x02);
  TInspSyncMask_struct p{0x0102, 0x0304, 8, mask.detach()};
  ASSERT_EQ(a->AddSyncWave(&p, 0x05060708), S_OK);
  const Bytes b = streamed(a.get());
  EXPECT_EQ(qx::getU32(b.data()), 2u);
  // The record without a mask: point 1, sync 1, resolution 5 and a last word of 0, as no numbers
  // follow.
  EXPECT_EQ(slice(b, 4, 12), Bytes({1, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(slice(b, 16, 12), Bytes({2, 1, 4, 3, 8, 7, 6, 5, 1, 0, 0, 0}));
  // Two records of 12 bytes end at 4 + 24 = 28, where the packet of the numbers starts; its
  // interface id lies 8 bytes into it.
  EXPECT_EQ(qx::getGuid(b.data() + 28 + 8), IID_IIntArray);
  auto copy = roundTrip<IInspSyncArray>(a.get());
  ASSERT_EQ(copy->GetCount(), 2u);
  ASSERT_TRUE(copy->GetBuffer()[1].Numbers);
  EXPECT_EQ(copy->GetBuffer()[1].Numbers->Ary()[0], 1u);
}

}  // namespace
}  // namespace survey::test
