// The DRK-2X0 drivers on a collector that answers at once from memory:
// - BM_ReadHundredMeasurements: GetRouteData of a route holding 100 measurements of K = 8 blocks
//   (≈ 12.5 MiB, read through the link in chunks of 32768 bytes, then added to the measurements
//   object) against one memcpy of the same bytes (BM_CopyReplies; the goal named for "x_copy" is
//   2x);
// - BM_MarshalByValue: those 100 measurements marshalled by value and read back against one
//   memcpy of their bytes (BM_CopyRecords; the goal named for "x_copy" is 3x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "benchsupport.h"
#include "drk2x0drv.h"
#include "qx/bytes.h"
#include "qx/fakes/drk2x0.h"
#include "qx/marshal.h"
#include "qx/storage.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using qx::fakes::SimulatedDrk2x0;
constexpr int kCount = 100;

// One measurement of 8 blocks, built once and shared: the transport replies with it, the
// marshalling benchmark takes its block data from it, and BM_CopyReplies takes its size.
const Bytes& payload() {
  static const Bytes p = [] {
    SimulatedDrk2x0::Measurement m;
    m.blocks = 8;
    return SimulatedDrk2x0::measurementPayload(0, m);
  }();
  return p;
}

// A collector whose answers are ready: its information, then kCount measurements and the end.
class ReadyTransport final : public qx::ByteTransport {
 public:
  // The frames are built completely here, so that during the timed loop write() only picks one and
  // read() only copies. end_ answers the same command as a measurement but with an empty payload.
  ReadyTransport()
      : info_(SimulatedDrk2x0::replyFrame(0, 0, SimulatedDrk2x0("DRK-210", 0).infoPayload())),
        measured_(SimulatedDrk2x0::replyFrame(3, 0, payload())),
        end_(SimulatedDrk2x0::replyFrame(3, 0, {})) {}
  DWORD open() override { return 0; }
  void close() noexcept override {}
  bool isOpen() const noexcept override { return true; }
  DWORD write(std::span<const uint8_t> data, DWORD, size_t* written) override {
    *written = data.size();
    // A 12-byte write is taken as a request header: the command is at offset 2, and a non-zero
    // number at offset 4 means that a payload follows in a further write. The reply is chosen only
    // once the request is complete.
    if (data.size() == 12) {
      command_ = data[2];
      if (qx::getU32(data.data() + 4)) return 0;  // the payload comes next
    }
    // A 6-byte payload with 1 at offset 2 starts the route again. Without this reset only the
    // first GetRouteData on a connection would get measurements.
    if (command_ == 3 && data.size() == 6 && qx::getU16(data.data() + 2) == 1) sent_ = 0;
    // The counter moves only when the command is not 0, so asking for the information uses up no
    // measurement. With sent_ from 0 to 99 the reply is a measurement; the 101st request gets the
    // end frame.
    reply_ = command_ == 0 ? &info_ : sent_++ < kCount ? &measured_ : &end_;
    at_ = 0;
    return 0;
  }
  DWORD read(uint8_t* buffer, size_t max, DWORD, size_t* got) override {
    // Hands out the reply in pieces of at most max bytes and continues at at_ on the next call.
    // Before the first request, or once the reply is used up, n is 0 and the call still succeeds
    // with nothing read.
    const size_t n = reply_ ? std::min(max, reply_->size() - at_) : 0;
    if (n) std::memcpy(buffer, reply_->data() + at_, n);
    at_ += n;
    *got = n;
    return 0;
  }
  DWORD purge() override { return 0; }
  std::string description() const override { return "ready"; }

 private:
  Bytes info_, measured_, end_;
  // Points at one of this object's own frames, so a copied transport would still refer to the
  // frames of its source. It is created in place and held by pointer.
  const Bytes* reply_ = nullptr;
  size_t at_ = 0;
  uint8_t command_ = 0;
  int sent_ = 0;
};

// Offers one collector. Each open makes a new transport, so a connection starts with its own read
// position and measurement count.
class ReadyCollectors final : public drk2x0drv::DeviceList {
 public:
  size_t count() override { return 1; }
  DWORD open(size_t, std::unique_ptr<qx::ByteTransport>* out) override {
    *out = std::make_unique<ReadyTransport>();
    return 0;
  }
};

std::atomic<double> g_repliesNs{0}, g_recordsNs{0};

// Both buffers are sized and filled before the clock starts, so the loop does not pay for the
// first touch of fresh memory. The two callers share them with different sizes, and a smaller n
// keeps the larger capacity. The mean time per copy goes to ns.
void copyBench(benchmark::State& state, size_t n, std::atomic<double>* ns) {
  static Bytes a, b;  // kept for the process: freeing them would move the allocator's threshold
  a.assign(n, 1);
  b.resize(n);
  const auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  *ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}

void BM_CopyReplies(benchmark::State& state) { copyBench(state, kCount * payload().size(), &g_repliesNs); }
BENCHMARK(BM_CopyReplies)->Unit(benchmark::kMicrosecond);

void BM_ReadHundredMeasurements(benchmark::State& state) {
  qx::ComPtr<IDRK2X0_Driver> driver;
  drk2x0drv::createDriver(std::make_shared<ReadyCollectors>(), drk2x0drv::kModelDrk210, driver.put());
  qx::ComPtr<IDRK2X0_DeviceData> info;
  // Connecting happens once, outside the clock; the loop times route reads alone.
  if (driver->Connect(0, 2, 3, IID_IDRK2X0_DeviceData, info.put_void()) != S_OK)
    return state.SkipWithError("not connected");
  const auto start = Clock::now();
  for (auto _ : state) {
    // Declared inside the loop, so releasing the 100 measurements of one read is part of the
    // measured time.
    qx::ComPtr<IDRK2X0_RouteDataPoints> data;
    if (driver->GetRouteData(0, 0, IID_IDRK2X0_RouteDataPoints, data.put_void()) != S_OK ||
        data->GetCount() != kCount)
      return state.SkipWithError("no measurements");
    benchmark::DoNotOptimize(data->GetRecords());
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_repliesNs > 0) state.counters["x_copy"] = ns / g_repliesNs;
}

void BM_CopyRecords(benchmark::State& state) {
  // The size has to follow what BM_MarshalByValue puts into its object: 100 records, each with 8
  // blocks.
  copyBench(state, kCount * (drk2x0drv::kRecordSize + 8 * drk2x0drv::kBlockBytes), &g_recordsNs);
}
BENCHMARK(BM_CopyRecords)->Unit(benchmark::kMicrosecond);

void BM_MarshalByValue(benchmark::State& state) {
  qxbench::benchHome("ZeltPortDev2x0Drv");
  // Static because the library may call this function more than once and the served classes are
  // needed beyond a single call. They have to be served before the loop, since reading an object
  // back by value creates a new one.
  static qx::ServerModule module(drk2x0drv::serverClasses(), drk2x0drv::serverInfo());
  qxbench::serveModules({&module});
  drk2x0drv::registerValueClasses();
  qx::ComPtr<IDRK2X0_RouteDataPoints> m = drk2x0drv::makeMeasurements();
  uint8_t record[drk2x0drv::kRecordSize] = {};
  // The block count in the record has to agree with the 8 * kBlockBytes bytes handed over with it
  // below. Each measurement gets its own copy of the block data.
  qx::putU32(record + drk2x0drv::kBlockCountAt, 8);
  for (int i = 0; i < kCount; ++i)
    drk2x0drv::addMeasurement(m.get(), record,
                              qx::portdev::taskCopy(payload().data() + drk2x0drv::kWireMeasurementHeaderSize,
                                                    8 * drk2x0drv::kBlockBytes));
  const auto start = Clock::now();
  for (auto _ : state) {
    qx::ComPtr<IStream> stm;
    // TRUE makes the stream free its memory on the last release, so the iterations do not pile up
    // buffers.
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    if (CoMarshalInterface(stm.get(), IID_IDRK2X0_RouteDataPoints, m.get(), MSHCTX_LOCAL, nullptr,
                           MSHLFLAGS_NORMAL) != S_OK)
      return state.SkipWithError("not marshalled");
    // Marshalling leaves the position behind the written data; without going back to the start,
    // unmarshalling would find nothing to read.
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    qx::ComPtr<IDRK2X0_RouteDataPoints> copy;
    if (CoUnmarshalInterface(stm.get(), IID_IDRK2X0_RouteDataPoints, copy.put_void()) != S_OK ||
        copy->GetCount() != kCount)
      return state.SkipWithError("not read back");
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_recordsNs > 0) state.counters["x_copy"] = ns / g_recordsNs;
}

// Registered after both copy benchmarks, and benchmarks run in that order by default, so
// g_repliesNs and g_recordsNs are set when the ratios are formed.
BENCHMARK(BM_ReadHundredMeasurements)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarshalByValue)->Unit(benchmark::kMicrosecond);

}  // namespace
