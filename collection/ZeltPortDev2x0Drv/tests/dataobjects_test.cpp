// The data objects: registration, record arrays, the measurements taking over their blocks, the
// streams byte for byte, readers that refuse short or oversized streams, and copies by value.
#include <cstring>
#include <thread>

#include "fixture.h"
#include "qx/bytes.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"

namespace drk2x0drv::test {
namespace {

using qx::test::appendU32;
using qx::test::bytesOf;
using qx::test::streamOf;

// SetUp notes the library's live object count and TearDown expects the same number. Pointers local
// to a test body are gone by then, so a difference means a reference was not released in that
// test.
class Drk2x0Objects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"ZeltPortDev2x0Drv"}); }));
    // Listed here explicitly, so that the tests do not depend on the server library having been
    // loaded first.
    registerValueClasses();
  }
  void SetUp() override { before_ = liveObjects(); }
  void TearDown() override { EXPECT_EQ(liveObjects(), before_) << "objects of this library leaked"; }

 private:
  LONG before_ = 0;
};

// The object's stream (MarshalInterface alone), checked against GetMarshalSizeMax.
Bytes streamBytes(IUnknown* obj) {
  // Goes to the object's own IMarshal, so the bytes lack the header that CoMarshalInterface writes
  // first and can be compared with a stream built by hand.
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, obj, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  DWORD max = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, obj, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &max), S_OK);
  Bytes b = bytesOf(stm.get());
  // COM permits an upper bound here, but these classes must report the exact size.
  EXPECT_EQ(max, b.size());
  return b;
}

// Reads the bytes into obj itself, replacing its contents on success. The interface returned is
// released on leaving, so callers judge the result by the HRESULT and by obj.
HRESULT readInto(IUnknown* obj, const Bytes& bytes, REFIID iid = IID_IUnknown) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IUnknown> out;
  qx::ComPtr<IStream> stm = streamOf(bytes);
  return m->UnmarshalInterface(stm.get(), iid, out.put_void());
}

// Byte j is (j + seed) mod 256: seed 7 starts 7, 8, 9 and wraps to 0 at j = 249. Different seeds
// make a block attached to the wrong record show up.
qx::portdev::TaskBlock block(uint32_t k, uint8_t seed) {
  qx::portdev::TaskBlock b = qx::portdev::taskCopy(nullptr, k * kBlockBytes);
  for (size_t j = 0; j < k * kBlockBytes; ++j) b.get()[j] = static_cast<uint8_t>(j + seed);
  return b;
}

// Leaves the block slot at 0, because setting it is the work of addMeasurement and not of the
// caller.
Bytes record(uint16_t word0, uint32_t k) {
  Bytes r(kRecordSize);
  qx::putU16(r.data(), word0);
  qx::putU32(r.data() + kBlockCountAt, k);
  return r;
}

// Measurements: record i has i blocks (record 0 none).
qx::ComPtr<IDRK2X0_RouteDataPoints> measurements(uint32_t count) {
  auto m = makeMeasurements();
  // The block's size must agree with the count in its record. For i = 2 the record says 2 and the
  // block has 32768 bytes starting 2, 3, 4; for i = 0 both are absent.
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_EQ(addMeasurement(m.get(), record(static_cast<uint16_t>(i), i).data(), i ? block(i, uint8_t(i)) : nullptr),
              S_OK);
  return m;
}

TEST_F(Drk2x0Objects, ClassesAreRegisteredByClassIdAlone) {
  using qx::test::readClassesString;
  const std::pair<const CLSID*, const char16_t*> classes[] = {
      {&CLSID_DRK210_Driver, u"DRK210_Driver_Impl"},
      {&CLSID_DRK220_Driver, u"DRK220_Driver_Impl"},
      {&CLSID_DRK2X0_DeviceData, u"DRK2X0_DeviceData_Impl"},
      {&CLSID_DRK2X0_RouteData, u"DRK2X0_RouteData_Impl"},
      {&CLSID_DRK2X0_RouteDataPoints, u"DRK2X0_RouteDataPoints_Impl"},
  };
  for (const auto& [clsid, name] : classes) {
    const std::u16string key = u"CLSID\\" + qx::guidToString(*clsid);
    EXPECT_EQ(readClassesString(key), name);
    EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
    qx::ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
  }
  // Without collector ids in the settings there is no collector to find.
  qx::ComPtr<IDRK2X0_Driver> d;
  ASSERT_EQ(CoCreateInstance(CLSID_DRK210_Driver, nullptr, CLSCTX_INPROC_SERVER, IID_IDRK2X0_Driver, d.put_void()),
            S_OK);
  qx::ComPtr<IUnknown> data;
  // The search prints to stdout, so the output is captured to keep it out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(d->Connect(1, 1, 1, IID_IDRK2X0_DeviceData, data.put_void()), kLinkFailed);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lastErrorText(), u"No devices found");
}

TEST_F(Drk2x0Objects, MeasurementsTakeOverTheirBlocks) {
  auto m = makeMeasurements();
  // Room is made by adding with the expand step, not through these inherited array calls, and a
  // record cannot be detached from its block.
  EXPECT_EQ(m->Alloc(4), E_NOTIMPL);
  EXPECT_EQ(m->Expand(4), E_NOTIMPL);
  EXPECT_EQ(m->Detach(0), E_NOTIMPL);
  qx::portdev::TaskBlock b = block(2, 7);
  // Taken before the move, since b no longer holds the block afterwards.
  const uint8_t* at = b.get();
  ASSERT_EQ(addMeasurement(m.get(), record(1, 2).data(), std::move(b)), S_OK);
  const USHORT* samples = nullptr;
  ULONG count = 0;
  ASSERT_EQ(m->GetSamples(0, &samples, &count), S_OK);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(samples), at);  // not copied
  // Two blocks of 16384 bytes are 32768 bytes, which is 16384 samples of two bytes.
  EXPECT_EQ(count, 16384u);
  // The record shows callers a 1 for a block that is present, not its address.
  EXPECT_EQ(qx::getU32(m->GetRecords() + kBlockSlot), 1u);
  // By value: the record is kept without a block.
  DRK2X0_MeasurementRec r;
  std::memcpy(r.bytes, record(2, 3).data(), kRecordSize);
  // A caller's slot value must not be taken for a block. Add clears it, and GetSamples then
  // reports no samples although the record still says 3 blocks.
  qx::putU32(r.bytes + kBlockSlot, 0xDEADBEEF);
  EXPECT_EQ(m->Add(r), S_OK);
  EXPECT_EQ(qx::getU32(m->GetRecords() + kRecordSize + kBlockSlot), 0u);
  EXPECT_EQ(m->GetSamples(1, &samples, &count), S_OK);
  EXPECT_EQ(count, 0u);
  // With two records, index 2 is the first one out of range.
  EXPECT_EQ(m->GetSamples(2, &samples, &count), E_INVALIDARG);
  EXPECT_EQ(m->GetSamples(0, nullptr, &count), E_POINTER);
  // Step 0 and no room: nothing added, the block given is freed (the sanitizer sees a leak).
  m->SetAutoExpandDelta(0);
  EXPECT_EQ(addMeasurement(m.get(), record(3, 1).data(), block(1, 0)), E_OUTOFMEMORY);
  EXPECT_EQ(m->Add(r), E_OUTOFMEMORY);
  EXPECT_EQ(m->GetCount(), 2u);
  // The same record now goes in, which shows that the two refusals left the array usable.
  m->SetAutoExpandDelta(1);
  EXPECT_EQ(m->Add(r), S_OK);
}

TEST_F(Drk2x0Objects, HeaderArrayStreams) {
  auto d = makeDeviceData();
  for (size_t i = 0; i < kDeviceHeaderSize; ++i) d->GetHeader()[i] = static_cast<BYTE>(i);
  DRK2X0_RouteEntryRec e;
  std::memset(e.bytes, 0x5E, sizeof e.bytes);
  ASSERT_EQ(d->Add(e), S_OK);
  // The layout shared by device and route data: the fixed header, a 32-bit record count, then the
  // records without gaps.
  Bytes expected(d->GetHeader(), d->GetHeader() + kDeviceHeaderSize);
  appendU32(expected, 1);
  expected.insert(expected.end(), e.bytes, e.bytes + kEntrySize);
  EXPECT_EQ(streamBytes(d.get()), expected);
  auto copy = makeDeviceData();
  ASSERT_EQ(readInto(copy.get(), expected), S_OK);
  // Writing the copy again compares header, count and records in one step.
  EXPECT_EQ(streamBytes(copy.get()), expected);

  auto r = makeRouteData();
  // A new header must be zeroed, because it goes into the stream even if nobody fills it.
  EXPECT_EQ(Bytes(r->GetHeader(), r->GetHeader() + kRouteHeaderSize), Bytes(kRouteHeaderSize, 0));
  DRK2X0_PointRec p;
  std::memset(p.bytes, 0x77, sizeof p.bytes);
  r->Add(p);
  r->Add(p);
  Bytes route(kRouteHeaderSize, 0);
  appendU32(route, 2);
  for (int i = 0; i < 2; ++i) route.insert(route.end(), p.bytes, p.bytes + kPointSize);
  EXPECT_EQ(streamBytes(r.get()), route);
}

TEST_F(Drk2x0Objects, MeasurementStreamsCarryTheBlocksAndTheCountToTransmit) {
  auto m = measurements(3);
  Bytes expected;
  appendU32(expected, 3);
  for (uint32_t i = 0; i < 3; ++i) {
    Bytes r = record(static_cast<uint16_t>(i), i);
    // In the stream the slot tells the reader whether a block follows: 0 for record 0, 1 for the
    // other two.
    qx::putU32(r.data() + kBlockSlot, i ? 1 : 0);
    expected.insert(expected.end(), r.begin(), r.end());
    // A block comes directly after its own record, not after all the records, so a reader must
    // know the block count before it can find the next record.
    for (size_t j = 0; j < i * kBlockBytes; ++j) expected.push_back(static_cast<uint8_t>(j + i));
  }
  const Bytes stream = streamBytes(m.get());
  EXPECT_EQ(stream, expected);
  auto copy = makeMeasurements();
  ASSERT_EQ(readInto(copy.get(), stream, IID_IDRK2X0_RouteDataPoints), S_OK);
  EXPECT_EQ(streamBytes(copy.get()), stream);
  // Limits what is written, not what is held. Records 0 and 1 go out with the single block of
  // record 1: 4 + 2 * 224 + 16384 = 16836 bytes.
  m->SetCountToTransmit(2);
  const Bytes two = streamBytes(m.get());
  EXPECT_EQ(qx::getU32(two.data()), 2u);
  EXPECT_EQ(two.size(), 4 + 2 * kRecordSize + kBlockBytes);
  // A wrong interface id is an argument error, unlike damaged data, which gives E_FAIL.
  EXPECT_EQ(readInto(copy.get(), stream, IID_IDRK2X0_RouteData), E_INVALIDARG);
}

TEST_F(Drk2x0Objects, ReadersRefuseShortAndOversizedStreams) {
  auto m = measurements(2);
  const Bytes good = streamBytes(m.get());
  Bytes huge;
  appendU32(huge, 0xFFFFFFFF);  // a count the stream cannot hold
  Bytes bigK;
  appendU32(bigK, 1);
  // This block count times 16384 does not fit in 32 bits, so a wrapped product must not pass for a
  // size the stream can hold.
  Bytes r = record(0, 0xFFFFFFFF);
  qx::putU32(r.data() + kBlockSlot, 1);
  bigK.insert(bigK.end(), r.begin(), r.end());
  // The four cases are a last block one byte short, an impossible record count, an impossible
  // block count, and a stream that ends inside the count itself.
  for (const Bytes& bad : {Bytes(good.begin(), good.end() - 1), huge, bigK, Bytes{1, 0}}) {
    auto target = measurements(1);
    EXPECT_EQ(readInto(target.get(), bad), E_FAIL);
    EXPECT_EQ(target->GetCount(), 1u);  // kept what it held
  }
  auto d = makeDeviceData();
  Bytes device(kDeviceHeaderSize);
  // The header is complete, but none of the 1000 announced entries follows.
  appendU32(device, 1000);
  EXPECT_EQ(readInto(d.get(), device), E_FAIL);
  auto route = makeRouteData();
  EXPECT_EQ(readInto(route.get(), Bytes(kRouteHeaderSize - 1)), E_FAIL);
}

TEST_F(Drk2x0Objects, CopiesTravelByValueToAnotherThread) {
  auto m = measurements(3);
  const Bytes original = streamBytes(m.get());
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(
      CoMarshalInterface(stm.get(), IID_IDRK2X0_RouteDataPoints, m.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
      S_OK);
  // The thread gets plain bytes, so no interface pointer crosses between threads.
  Bytes packet = bytesOf(stm.get());
  Bytes arrived;
  std::thread t([&] {
    // COM is initialised for each thread, so the new thread needs its own call before it can
    // unmarshal.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qx::ComPtr<IStream> in = streamOf(packet);
    qx::ComPtr<IDRK2X0_RouteDataPoints> copy;
    if (SUCCEEDED(CoUnmarshalInterface(in.get(), IID_IDRK2X0_RouteDataPoints, copy.put_void())))
      arrived = streamBytes(copy.get());
    // The copy has to go while COM is still initialised on this thread.
    copy.reset();
    CoUninitialize();
  });
  // Joining first makes it correct to read arrived here without a lock.
  t.join();
  EXPECT_EQ(arrived, original);
}

}  // namespace
}  // namespace drk2x0drv::test
