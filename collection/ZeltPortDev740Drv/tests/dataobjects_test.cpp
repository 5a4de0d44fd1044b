// The data objects: record arrays, their streams byte for byte, readers that refuse short or
// oversized streams, and copies that reach another thread and a child process.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixture.h"
#include "qx/bytes.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"

namespace drk740drv::test {
namespace {

using qx::test::appendU32;
using qx::test::bytesOf;
using qx::test::streamOf;

// Shared frame of the object tests: registers the library for the test home, lists the value
// classes and compares the number of live objects before and after each test. The ComPtrs local to
// a test body are gone by the time TearDown counts, so a difference means a reference was not
// released.
class Drk740Objects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"ZeltPortDev740Drv"}); }));
    registerValueClasses();
  }
  void SetUp() override { before_ = liveObjects(); }
  void TearDown() override { EXPECT_EQ(liveObjects(), before_) << "objects of this library leaked"; }

 private:
  LONG before_ = 0;
};

// A failed query is recorded without ending the test, and the returned pointer is then null.
template <class I, class T>
qx::ComPtr<I> as(const qx::ComPtr<T>& obj, REFIID iid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(obj->QueryInterface(iid, p.put_void()), S_OK);
  return p;
}

// The object's stream (MarshalInterface alone).
Bytes streamBytes(IUnknown* obj) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, obj, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  DWORD max = 0;
  // For these objects the announced maximum must equal the bytes written, so each use of this
  // helper also checks the size calculation.
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, obj, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &max), S_OK);
  Bytes b = bytesOf(stm.get());
  EXPECT_EQ(max, b.size());
  return b;
}

// Lets obj read the bytes into itself. The interface pointer that comes out is released at once,
// and the HRESULT is returned unchecked because many callers expect a refusal.
HRESULT readInto(IUnknown* obj, const Bytes& bytes, REFIID iid = IID_IUnknown) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IUnknown> out;
  qx::ComPtr<IStream> stm = streamOf(bytes);
  return m->UnmarshalInterface(stm.get(), iid, out.put_void());
}

// Sets just the index and the three fields from which addMeasurement derives its sizes; everything
// else, the error code included, is zero.
DRK740_MeasurementRec measuredRecord(uint16_t index, uint16_t c, uint16_t b, uint32_t n) {
  DRK740_MeasurementRec r{};
  qx::putU16(r.bytes, index);
  qx::putU32(r.bytes + kValueCountAt, n);
  qx::putU16(r.bytes + kChannelsAt, c);
  qx::putU16(r.bytes + kBlocksAt, b);
  return r;
}

// Measurements with blocks: record i has i + 1 channels of one block and i values.
qx::ComPtr<IDRK740_RouteDataPoints> measurements(size_t count) {
  qx::ComPtr<IDRK740_RouteDataPoints> m = makeMeasurements();
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<uint16_t>(i + 1);
    // Record 2, for example, gets three channels, 98304 bytes, and two values, 8 bytes.
    Bytes blocks(c * kBlockBytes), values(i * 4);
    // The pattern is shifted by the record number, so the blocks of neighbouring records differ
    // and a mix-up between records shows in the comparison.
    for (size_t j = 0; j < blocks.size(); ++j) blocks[j] = static_cast<uint8_t>(j + i);
    for (size_t j = 0; j < values.size(); ++j) values[j] = static_cast<uint8_t>(0xA0 + j);
    const DRK740_MeasurementRec r = measuredRecord(static_cast<uint16_t>(i), c, 1, static_cast<uint32_t>(i));
    // Record 0 has no values and passes null, which covers the case of a measurement without any.
    EXPECT_EQ(addMeasurement(m.get(), r.bytes, blocks.data(), values.empty() ? nullptr : values.data()), S_OK);
  }
  return m;
}

TEST_F(Drk740Objects, ClassesAreRegisteredByClassIdAlone) {
  using qx::test::readClassesString;
  const std::pair<const CLSID*, const char16_t*> classes[] = {
      {&CLSID_DRK740_Driver, u"DRK740_Driver_Impl"},
      {&CLSID_DRK740_DeviceData, u"DRK740_DeviceData_Impl"},
      {&CLSID_DRK740_RouteData, u"DRK740_RouteData_Impl"},
      {&CLSID_DRK740_RouteDataPoints, u"DRK740_RouteDataPoints_Impl"},
  };
  for (const auto& [clsid, name] : classes) {
    // Each class must have its name and threading model under its class id and no ProgID, and must
    // be creatable through COM from that registration.
    const std::u16string key = u"CLSID\\" + qx::guidToString(*clsid);
    EXPECT_EQ(readClassesString(key), name);
    EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
    qx::ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
  }
}

TEST_F(Drk740Objects, RecordArraysGrowOneRecordAtATime) {
  qx::ComPtr<IDRK740_RouteData> route = makeRouteData();
  EXPECT_EQ(Bytes(route->GetHeader(), route->GetHeader() + kRouteHeaderSize), Bytes(kRouteHeaderSize, 0));
  EXPECT_EQ(route->GetCount(), 0u);
  EXPECT_EQ(route->GetRecords(), nullptr);
  // A new array already has room for one record although GetRecords() is still null.
  EXPECT_EQ(roomOf(route.get()), 1u);
  for (uint8_t i = 1; i <= 3; ++i) {
    DRK740_PointRec p;
    std::memset(p.bytes, i, sizeof p.bytes);
    EXPECT_EQ(route->Add(p), S_OK);
    // Room equals the count after each addition: the first record uses the initial room and each
    // later one grows the array by exactly one.
    EXPECT_EQ(roomOf(route.get()), i);
  }
  EXPECT_EQ(route->Detach(3), E_INVALIDARG);  // at the count
  EXPECT_EQ(route->Detach(2), S_OK);          // the last
  EXPECT_EQ(route->GetCount(), 2u);
  // Records lie side by side, so the byte at 416 is the first of the second record, which was
  // filled with 2.
  EXPECT_EQ(route->GetRecords()[kPointSize], 2);
  EXPECT_EQ(route->Detach(0), S_OK);
  // Detaching index 0 moves the rest down: the record filled with 2 is now the first.
  EXPECT_EQ(route->GetRecords()[0], 2);

  // No room and no growth: the record is refused, not silently dropped.
  route->SetAutoExpandDelta(0);
  // Alloc starts the array afresh. One record was left from above, yet the count is 1 after one
  // accepted and one refused Add.
  EXPECT_EQ(route->Alloc(1), S_OK);
  DRK740_PointRec p{};
  EXPECT_EQ(route->Add(p), S_OK);
  EXPECT_EQ(route->Add(p), E_OUTOFMEMORY);
  EXPECT_EQ(route->GetCount(), 1u);
  EXPECT_EQ(route->Expand(2), S_OK);
  EXPECT_EQ(route->Add(p), S_OK);
  // Expand adds to the existing room: 1 + 2 = 3. It works even though automatic growth is switched
  // off.
  EXPECT_EQ(roomOf(route.get()), 3u);

  EXPECT_EQ(makeMeasurements()->Detach(0), E_INVALIDARG);  // empty
}

TEST_F(Drk740Objects, StreamsHoldHeaderCountAndRecords) {
  qx::ComPtr<IDRK740_DeviceData> d = makeDeviceData();
  IDRK740_DeviceData* dev = d.get();
  // A pattern over the whole header makes a shifted or shortened copy visible.
  for (size_t i = 0; i < kDeviceInfoSize; ++i) dev->GetHeader()[i] = static_cast<BYTE>(i * 3);
  DRK740_RouteEntryRec e;
  std::memset(e.bytes, 0x42, sizeof e.bytes);
  dev->Add(e);
  dev->Add(e);
  dev->SetCountToTransmit(1);  // no effect on the record arrays
  // Expected layout: 8690 header bytes, a 4-byte count and two entries of 86 bytes, 8866 bytes in
  // all.
  Bytes expected(dev->GetHeader(), dev->GetHeader() + kDeviceInfoSize);
  appendU32(expected, 2);
  expected.insert(expected.end(), 2 * kEntrySize, 0x42);
  const Bytes stream = streamBytes(dev);
  EXPECT_EQ(stream, expected);

  qx::ComPtr<IDRK740_DeviceData> copy = makeDeviceData();
  ASSERT_EQ(readInto(copy.get(), stream), S_OK);
  // Writing the copy out again proves that the reader restored all that the writer puts into a
  // stream.
  EXPECT_EQ(streamBytes(copy.get()), stream);

  qx::ComPtr<IDRK740_RouteData> route = makeRouteData();
  // An empty route still streams its header and a zero count, 100 bytes.
  Bytes empty(kRouteHeaderSize, 0);
  appendU32(empty, 0);
  EXPECT_EQ(streamBytes(route.get()), empty);

  qx::ComPtr<IMarshal> m = as<IMarshal>(route, IID_IMarshal);
  CLSID cls{};
  // Even for another machine the object names its own class as the one to unmarshal, which is what
  // makes it travel by value.
  EXPECT_EQ(m->GetUnmarshalClass(IID_IUnknown, route.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_DRK740_RouteData);
}

TEST_F(Drk740Objects, MeasurementStreamsCarryTheBlocksAndTheCountToTransmit) {
  qx::ComPtr<IDRK740_RouteDataPoints> m = measurements(2);
  IDRK740_RouteDataPoints* p = m.get();
  Bytes expected;
  // Measurements have no common header, so the stream begins with the count. Each record is
  // followed by its own channel blocks and then its values: 4 + 776 + 32768 + 776 + 65536 + 4 =
  // 99864 bytes here.
  appendU32(expected, 2);
  for (ULONG i = 0; i < 2; ++i) {
    const BYTE* r = p->GetRecords() + i * kRecordSize;
    // The slots are presence words: 1 where a block exists, 0 where none does. Record 0 has
    // channels but no values.
    EXPECT_EQ(qx::getU32(r + kTableSlot), 1u);
    EXPECT_EQ(qx::getU32(r + kValuesSlot), i ? 1u : 0u);
    expected.insert(expected.end(), r, r + kRecordSize);
    const LONG* s = nullptr;
    ULONG n = 0;
    // Record i has i + 1 channels, hence k <= i.
    for (ULONG k = 0; k <= i; ++k) {
      ASSERT_EQ(p->GetChannelSamples(i, k, &s, &n), S_OK);
      expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s + n));
    }
    const ULONG* v = nullptr;
    ASSERT_EQ(p->GetTachoMarks(i, &v, &n), S_OK);
    expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v + n));
  }
  const Bytes stream = streamBytes(p);
  EXPECT_EQ(stream, expected);
  qx::ComPtr<IDRK740_RouteDataPoints> copy = makeMeasurements();
  ASSERT_EQ(readInto(copy.get(), stream, IID_IDRK740_RouteDataPoints), S_OK);
  EXPECT_EQ(streamBytes(copy.get()), stream);
  // The bytes are valid, but the object does not offer the requested interface, so the read
  // reports a bad argument and not a damaged stream.
  EXPECT_EQ(readInto(copy.get(), stream, IID_IDRK740_RouteData), E_INVALIDARG);

  // An error record (no blocks) is its 776 bytes.
  qx::ComPtr<IDRK740_RouteDataPoints> errors = makeMeasurements();
  DRK740_MeasurementRec r{};
  qx::putU32(r.bytes + kErrorCodeAt, 0x80040501u);
  qx::putU32(r.bytes + kTableSlot, 1);  // a presence word by value is no block
  ASSERT_EQ(errors->Add(r), S_OK);
  // The size is the 4-byte count and one record, 780 bytes, despite the presence word set above.
  EXPECT_EQ(streamBytes(errors.get()).size(), 4 + kRecordSize);

  // The count to transmit: 2 of 5, 0 for all.
  qx::ComPtr<IDRK740_RouteDataPoints> five = measurements(5);
  five.get()->SetCountToTransmit(2);
  qx::ComPtr<IDRK740_RouteDataPoints> got = makeMeasurements();
  ASSERT_EQ(readInto(got.get(), streamBytes(five.get())), S_OK);
  // The limit affects the stream alone; the source keeps its five measurements, as the second
  // reading shows.
  EXPECT_EQ(got.get()->GetCount(), 2u);
  five.get()->SetCountToTransmit(0);
  ASSERT_EQ(readInto(got.get(), streamBytes(five.get())), S_OK);
  // Reading replaces the earlier contents: the count is 5 and not 2 + 5.
  EXPECT_EQ(got.get()->GetCount(), 5u);
}

TEST_F(Drk740Objects, ReadersRefuseShortAndOversizedStreams) {
  qx::ComPtr<IDRK740_RouteDataPoints> m = measurements(2);
  const Bytes good = streamBytes(m.get());
  Bytes hugeBlocks = good;
  // The 4 skips the count word to reach the first record. These sizes announce about 1.4 × 10^14
  // bytes, which the reader must refuse.
  qx::putU16(hugeBlocks.data() + 4 + kChannelsAt, 0xFFFF);
  qx::putU16(hugeBlocks.data() + 4 + kBlocksAt, 0xFFFF);
  Bytes hugeValues = good;
  // Four bytes for each of 0xFFFFFFFF values do not fit in 32 bits, so a size computed in 32 bits
  // would wrap to 0xFFFFFFFC. The presence word has to be set as well, because record 0 has no
  // values of its own.
  qx::putU32(hugeValues.data() + 4 + kValueCountAt, 0xFFFFFFFF);
  qx::putU32(hugeValues.data() + 4 + kValuesSlot, 1);
  Bytes hugeCount = good;
  // The records announced here would take more than 1.6 × 10^12 bytes, while the stream holds two.
  qx::putU32(hugeCount.data(), 0x7FFFFFFF);
  const std::vector<std::pair<const char*, Bytes>> bad = {
      {"no count", Bytes(3, 0)},
      {"short record", Bytes(good.begin(), good.begin() + 4 + 500)},
      {"short block", Bytes(good.begin(), good.end() - 1)},
      {"huge C and B", hugeBlocks},
      {"huge N", hugeValues},
      {"huge count", hugeCount},
  };
  // The target starts with one measurement so that the loop can show that a refused stream leaves
  // the old contents untouched.
  qx::ComPtr<IDRK740_RouteDataPoints> target = measurements(1);
  const Bytes before = streamBytes(target.get());
  for (const auto& [name, bytes] : bad) {
    EXPECT_EQ(readInto(target.get(), bytes), E_FAIL) << name;
    EXPECT_EQ(streamBytes(target.get()), before) << name;
  }

  qx::ComPtr<IDRK740_DeviceData> d = makeDeviceData();
  Bytes dev(kDeviceInfoSize, 1);
  EXPECT_EQ(readInto(d.get(), dev), E_FAIL);  // no count
  appendU32(dev, 1000);
  dev.resize(dev.size() + 86);
  EXPECT_EQ(readInto(d.get(), dev), E_FAIL);  // 1000 entries announced, one there
  // The stream did contain a complete header of ones, so a zero here shows that the header is
  // taken over only when the entries can be read too.
  EXPECT_EQ(d.get()->GetHeader()[0], 0);      // nothing half read kept
}

TEST_F(Drk740Objects, CopiesTravelByValueToAnotherThread) {
  qx::ComPtr<IDRK740_RouteDataPoints> m = measurements(3);
  const Bytes original = streamBytes(m.get());
  qx::ComPtr<IStream> stm = streamOf({});
  // Unlike streamBytes, this goes through COM's own marshalling, so the packet also names the
  // class that CoUnmarshalInterface has to create.
  ASSERT_EQ(
      CoMarshalInterface(stm.get(), IID_IDRK740_RouteDataPoints, m.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
      S_OK);
  Bytes packet = bytesOf(stm.get());
  Bytes arrived;
  std::thread t([&] {
    // The new thread needs its own COM initialisation before it can unmarshal.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qx::ComPtr<IStream> in = streamOf(packet);
    qx::ComPtr<IDRK740_RouteDataPoints> copy;
    // If unmarshalling fails, arrived stays empty and the comparison after the join fails.
    if (SUCCEEDED(CoUnmarshalInterface(in.get(), IID_IDRK740_RouteDataPoints, copy.put_void()))) {
      arrived = streamBytes(copy.get());
    }
    // The copy must be released before COM is shut down on this thread.
    copy.reset();
    CoUninitialize();
  });
  // Joining first makes it safe to read arrived, which the thread writes through a reference.
  t.join();
  EXPECT_EQ(arrived, original);
}

Bytes readFile(const std::string& path) {
  // A file that cannot be opened reads as empty, which the callers notice as a mismatch or a
  // failed unmarshal.
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& b) {
  // The temporary stream closes at the end of the statement, so the data is in the file before the
  // caller goes on to fork.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST_F(Drk740Objects, CopiesReachAChildProcess) {
  qx::ComPtr<IDRK740_RouteDataPoints> m = measurements(2);
  qx::ComPtr<IDRK740_DeviceData> d = makeDeviceData();
  // One byte differs from zero so that the device object is distinguishable from a newly made one.
  d.get()->GetHeader()[56] = 0x33;
  const Bytes sent[2] = {qx::test::packetOf(m.get(), IID_IDRK740_RouteDataPoints, MSHCTX_LOCAL),
                         qx::test::packetOf(d.get(), IID_IDRK740_DeviceData, MSHCTX_LOCAL)};
  const std::string dir = qx::test::makeTempDir().string();
  // Parent and child exchange files: the parent writes N.in, the child reads each packet into an
  // object and writes it back as N.out.
  writeFile(dir + "/0.in", sent[0]);
  writeFile(dir + "/1.in", sent[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QX_DRK740_CHILD_DIR", dir.c_str(), 1);
    setenv("QX_DRK740_PARENT_HOME", qx::test::home().c_str(), 1);
    // The child replaces itself with a fresh run of this same program, limited to the one test
    // below, so no objects or COM state of the parent are carried over.
    execl("/proc/self/exe", "child", "--gtest_filter=Drk740ObjectsChild.ReadsAndWritesBack", nullptr);
    // Reached only if execl fails. _exit leaves without running the exit handlers inherited from
    // the parent, and 127 fails the check below.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tells a normal exit from a death by signal before the exit code is used; the code is 0 only if
  // the child's test passed.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Equal packets mean that nothing was lost or changed on the way through the other process and
  // back.
  EXPECT_EQ(readFile(dir + "/0.out"), sent[0]);
  EXPECT_EQ(readFile(dir + "/1.out"), sent[1]);
}

// Runs only as the child of the test above.
TEST(Drk740ObjectsChild, ReadsAndWritesBack) {
  // In an ordinary run the variable is missing and the test skips itself. It does not use the
  // fixture, so no registration takes place in the child.
  const char* dir = std::getenv("QX_DRK740_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs as a child of CopiesReachAChildProcess";
  setenv("QX_HOME", std::getenv("QX_DRK740_PARENT_HOME"), 1);  // the parent's registrations
  // The list belongs to the process, so the child has to fill its own before it handles the
  // packets.
  registerValueClasses();
  const IID* iids[2] = {&IID_IDRK740_RouteDataPoints, &IID_IDRK740_DeviceData};
  for (int i = 0; i < 2; ++i) {
    const std::string base = std::string(dir) + "/" + std::to_string(i);
    qx::ComPtr<IStream> in = streamOf(readFile(base + ".in"));
    qx::ComPtr<IUnknown> obj;
    // A failed assertion ends the test and gives the child a nonzero exit code, which is how the
    // parent learns of it.
    ASSERT_EQ(CoUnmarshalInterface(in.get(), *iids[i], obj.put_void()), S_OK);
    writeFile(base + ".out", qx::test::packetOf(obj.get(), *iids[i], MSHCTX_LOCAL));
  }
}

}  // namespace
}  // namespace drk740drv::test
