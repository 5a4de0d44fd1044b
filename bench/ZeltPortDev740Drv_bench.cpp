// The DRK-740 driver on a bridge that answers at once from memory:
// - BM_ReadMeasurement: GetRouteData of a route holding one measurement of 2 channels × 8 blocks
//   (≈ 512 KiB, read through the link with its CRC, then added to the measurements object)
//   against two memcpy of the same bytes (BM_TwoCopies; the goal named for "x_copies" is 3x);
// - BM_MarshalByValue: 20 such measurements marshalled by value and read back against one memcpy
//   of their bytes (BM_CopyOnce; the goal named for "x_copy" is 3x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "benchsupport.h"
#include "drk740drv.h"
#include "qx/bytes.h"
#include "qx/fakes/drk740.h"
#include "qx/marshal.h"
#include "qx/storage.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using qx::fakes::SimulatedDrk740;

// Two channels of 8 blocks at 32,768 bytes each make 524,288 bytes of block data. twenty() repeats
// these counts in its records, so a change here has to be made there too.
SimulatedDrk740::Measurement measurement() {
  SimulatedDrk740::Measurement m;
  m.channels = 2;
  m.blocks = 8;
  m.values = {1, 2, 3, 4};
  return m;
}

const Bytes& payload() {
  static const Bytes p = SimulatedDrk740::measurementPayload(0, measurement());
  return p;
}

// A transport whose device has its answer ready: the measurement for index 0, status -1 after.
class ReadyTransport final : public qx::ByteTransport {
 public:
  ReadyTransport()
      : measured_(SimulatedDrk740::replyFrame(33, 0, payload())),
        info_(SimulatedDrk740::replyFrame(30, 0, Bytes(drk740drv::kDeviceInfoSize, 0))) {
    // The closing reply keeps only the first 12 bytes of its frame, and the number at offset 4 is
    // set to zero to go with that. All three frames are ready before the first request.
    end_ = SimulatedDrk740::replyFrame(33, -1, {});
    end_.resize(12);
    qx::putU32(end_.data() + 4, 0);
  }
  DWORD open() override { return 0; }
  void close() noexcept override {}
  bool isOpen() const noexcept override { return true; }
  DWORD write(std::span<const uint8_t> data, DWORD, size_t* written) override {
    *written = data.size();
    // The size is tested first, so a shorter request is never read at offset 14. Only a zero there
    // selects the measurement: index 0 gets it, index 1 gets the closing status. The choice
    // depends on the request alone, so repeated route reads need no reset.
    const bool first = data.size() >= 16 && qx::getU16(data.data() + 14) == 0;
    // Command 30 is tested before the index, so a request for the device information gets its own
    // reply whatever its length.
    reply_ = data[2] == 30 ? &info_ : first ? &measured_ : &end_;
    at_ = 0;
    return 0;
  }
  DWORD read(uint8_t* buffer, size_t max, DWORD, size_t* got) override {
    // A read gives at most what is left of the current reply; at its end, or before any request,
    // it succeeds with zero bytes.
    const size_t n = reply_ ? std::min(max, reply_->size() - at_) : 0;
    if (n) std::memcpy(buffer, reply_->data() + at_, n);
    at_ += n;
    *got = n;
    return 0;
  }
  DWORD purge() override { return 0; }
  std::string description() const override { return "ready"; }

 private:
  Bytes measured_, info_, end_;
  const Bytes* reply_ = nullptr;
  size_t at_ = 0;
};

// Serves both as the list and as the bridge it opens. open() makes a further instance with a
// transport of its own, so the read position of one connection does not touch another's.
class ReadyBridges final : public drk740drv::BridgeList, public drk740drv::Bridge {
 public:
  DWORD products(std::vector<std::string>* out) override {
    *out = {drk740drv::kProductString};
    return 0;
  }
  DWORD open(size_t, std::unique_ptr<drk740drv::Bridge>* out) override {
    *out = std::make_unique<ReadyBridges>();
    return 0;
  }
  // The reference is to a member, so it is valid only while this bridge exists.
  qx::ByteTransport& transport() override { return t_; }
  // The comma expression stores the fixed status first and then returns 0 for success.
  DWORD modemStatus(uint16_t* s) override { return *s = 0x10, 0; }
  DWORD setLinkSpeed(bool) override { return 0; }

 private:
  ReadyTransport t_;
};

// Zero until the matching copy benchmark has run; the ratio is left out in that case.
std::atomic<double> g_twoCopiesNs{0}, g_copyNs{0};

void BM_TwoCopies(benchmark::State& state) {
  const Bytes& p = payload();
  // Kept for the life of the process: freeing them would move the allocator's threshold for
  // large blocks, and with it the cost of the benchmarks that follow.
  static Bytes a(p.size()), b(p.size());
  const auto start = Clock::now();
  for (auto _ : state) {
    // The second copy reads what the first one wrote, a chain like that of bytes passing through
    // one intermediate buffer.
    std::memcpy(a.data(), p.data(), p.size());
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  g_twoCopiesNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}
BENCHMARK(BM_TwoCopies)->Unit(benchmark::kMicrosecond);

void BM_ReadMeasurement(benchmark::State& state) {
  drk740drv::LinkTiming t;
  // No settle delay is asked of the driver, because a wait would hide the cost of moving the
  // bytes.
  t.settleMs = 0;
  qx::ComPtr<IDRK740_Driver> driver;
  drk740drv::createDriver(std::make_shared<ReadyBridges>(), t, driver.put());
  qx::ComPtr<IDRK740_DeviceData> info;
  // Accepts every success code, not only S_OK; the route read in the loop is stricter.
  if (FAILED(driver->Connect(0, 0, 0, IID_IDRK740_DeviceData, info.put_void())))
    return state.SkipWithError("not connected");
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IDRK740_RouteDataPoints> data;
    // The count has to be exactly 1, because the transport answers index 0 with a measurement and
    // the next index with the closing status. Releasing the object at the end of the pass is timed
    // too.
    if (driver->GetRouteData(0, 0, IID_IDRK740_RouteDataPoints, data.put_void()) != S_OK || data->GetCount() != 1)
      return state.SkipWithError("no measurement");
    benchmark::DoNotOptimize(data->GetRecords());
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_twoCopiesNs > 0) state.counters["x_copies"] = ns / g_twoCopiesNs;
}

// Builds the object to marshal from one payload used twenty times: its header starts the record,
// and the bytes behind the header are the block data.
qx::ComPtr<IDRK740_RouteDataPoints> twenty() {
  qx::ComPtr<IDRK740_RouteDataPoints> m = drk740drv::makeMeasurements();
  const Bytes& p = payload();
  uint8_t record[drk740drv::kRecordSize] = {};
  std::memcpy(record, p.data(), drk740drv::kMeasurementHeaderSize);
  // The counts are written after the header copy so that they win over whatever it put in those
  // places. They have to match the range passed below: 2 * 8 * 32768 = 524,288 bytes.
  qx::putU16(record + drk740drv::kChannelsAt, 2);
  qx::putU16(record + drk740drv::kBlocksAt, 8);
  const uint8_t* blocks = p.data() + drk740drv::kMeasurementHeaderSize;
  for (int i = 0; i < 20; ++i) drk740drv::addMeasurement(m.get(), record, blocks, blocks + 2 * 8 * 32768);
  return m;
}

void BM_CopyOnce(benchmark::State& state) {
  // About 10 MiB: 20 payloads of some 512 KiB, each counted with its header.
  const size_t n = 20 * payload().size();
  static Bytes a(n, 1), b(n);  // kept, as above
  const auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  g_copyNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}
BENCHMARK(BM_CopyOnce)->Unit(benchmark::kMicrosecond);

void BM_MarshalByValue(benchmark::State& state) {
  qxbench::benchHome("ZeltPortDev740Drv");
  static qx::ServerModule module(drk740drv::serverClasses(), drk740drv::serverInfo());
  qxbench::serveModules({&module});
  drk740drv::registerValueClasses();
  // The twenty measurements are built once, before the clock; each pass only writes them to a
  // fresh stream and reads them back.
  qx::ComPtr<IDRK740_RouteDataPoints> m = twenty();
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    if (CoMarshalInterface(stm.get(), IID_IDRK740_RouteDataPoints, m.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL) !=
        S_OK)
      return state.SkipWithError("not marshalled");
    // Back to the start, since the marshalled data lies before the current position.
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    qx::ComPtr<IDRK740_RouteDataPoints> copy;
    // The count check makes sure that the pass really carried all 20 measurements, so that an
    // incomplete copy cannot show up as a good time.
    if (CoUnmarshalInterface(stm.get(), IID_IDRK740_RouteDataPoints, copy.put_void()) != S_OK || copy->GetCount() != 20)
      return state.SkipWithError("not read back");
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_copyNs > 0) state.counters["x_copy"] = ns / g_copyNs;
}

// Both come after the copy benchmarks in registration order, so the times they divide by are
// already stored.
BENCHMARK(BM_ReadMeasurement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarshalByValue)->Unit(benchmark::kMicrosecond);

}  // namespace
