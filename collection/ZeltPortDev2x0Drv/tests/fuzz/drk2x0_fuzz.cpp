// The readers of outside bytes of the DRK-2X0 drivers. The first byte picks the reader:
// - 0, 1, 2: the stream readers of the device information, the route and the measurements fed
//   the rest as a stream: they succeed or fail with E_FAIL / E_OUTOFMEMORY, and an object that
//   read a stream writes a stream of at most the bytes it read;
// - 3: the link fed the rest as the device's reply to command 0: the payload it hands on is no
//   longer than the bytes that came after the header, and a failure is one of the link's codes;
// - 4, 5: the record converters fed the rest as a device information reply and as a
//   measurement reply: what they accept lies inside the bytes that came.
#include <cstdint>
#include <cstring>
#include <vector>

#include "drk2x0drv.h"
#include "qx/fuzzseeds.h"
#include "qx/storage.h"

namespace {

using Bytes = std::vector<uint8_t>;

qx::ComPtr<IStream> streamOf(const uint8_t* p, size_t n) {
  qx::ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, s.put());
  ULONG done = 0;
  if (n) s->Write(p, static_cast<ULONG>(n), &done);
  s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return s;
}

template <class T>
void readStream(const qx::ComPtr<T>& obj, const uint8_t* p, size_t n) {
  qx::ComPtr<IMarshal> m;
  obj->QueryInterface(IID_IMarshal, m.put_void());
  qx::ComPtr<IStream> in = streamOf(p, n);
  qx::ComPtr<IUnknown> out;
  const HRESULT hr = m->UnmarshalInterface(in.get(), IID_IUnknown, out.put_void());
  if (hr != S_OK && hr != E_FAIL && hr != E_OUTOFMEMORY) __builtin_trap();
  if (hr != S_OK) return;
  DWORD size = 0;
  m->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size);
  if (size > n) __builtin_trap();
}

// The device has answered at once: reads take what has come, without waiting.
class AnsweredTransport final : public qx::SimulatedTransport {
 public:
  using qx::SimulatedTransport::SimulatedTransport;
  DWORD read(uint8_t* buffer, size_t max, DWORD, size_t* got) override {
    return qx::SimulatedTransport::read(buffer, max, 0, got);
  }
};

class OneCollector final : public drk2x0drv::DeviceList {
 public:
  explicit OneCollector(Bytes reply) : reply_(std::move(reply)) {}
  size_t count() override { return 1; }
  DWORD open(size_t, std::unique_ptr<qx::ByteTransport>* out) override {
    auto t = std::make_unique<AnsweredTransport>([this](std::span<const uint8_t>) { return reply_; });
    t->open();
    *out = std::move(t);
    return 0;
  }

 private:
  Bytes reply_;
};

void reply(const uint8_t* p, size_t n) {
  drk2x0drv::Link link(std::make_shared<OneCollector>(Bytes(p, p + n)));
  link.takeList();
  if (FAILED(link.open(0).hr)) __builtin_trap();
  drk2x0drv::Reply got;
  const HRESULT hr = link.exchange(0, {}, &got).hr;
  if (got.size + drk2x0drv::kHeaderSize > n && !got.empty()) __builtin_trap();
  if (hr != S_OK && hr != E_FAIL && hr != drk2x0drv::kDeviceFailed && hr != E_OUTOFMEMORY) __builtin_trap();
}

void info(const uint8_t* p, size_t n) {
  const std::span<const uint8_t> in(p, n);
  if (!drk2x0drv::infoValid(in)) return;
  uint8_t header[drk2x0drv::kDeviceHeaderSize];
  drk2x0drv::deviceHeaderOf(in, header, 1251);
  const size_t routes = p[64] | (p[65] << 8);
  for (size_t i = 0; i < routes; ++i) drk2x0drv::routeEntryOf(in, i, 1251);
}

void measurement(const uint8_t* p, size_t n) {
  uint8_t record[drk2x0drv::kRecordSize];
  if (!drk2x0drv::measurementOf(std::span<const uint8_t>(p, n), record, 1251)) return;
  const uint64_t k = record[drk2x0drv::kBlockCountAt] | (record[drk2x0drv::kBlockCountAt + 1] << 8);
  if (drk2x0drv::kWireMeasurementHeaderSize + k * drk2x0drv::kBlockBytes > n) __builtin_trap();
}

Bytes withPick(uint8_t pick, Bytes b) {
  b.insert(b.begin(), pick);
  return b;
}

std::vector<qx::fuzz::Seed> seeds() {
  Bytes device(drk2x0drv::kDeviceHeaderSize + 4 + drk2x0drv::kEntrySize, 0);
  device[drk2x0drv::kDeviceHeaderSize] = 1;
  Bytes route(drk2x0drv::kRouteHeaderSize + 4 + drk2x0drv::kPointSize, 0);
  route[drk2x0drv::kRouteHeaderSize] = 1;
  Bytes meas(4 + drk2x0drv::kRecordSize + drk2x0drv::kBlockBytes, 0);
  meas[0] = 1;
  meas[4 + drk2x0drv::kBlockCountAt] = 1;
  meas[4 + drk2x0drv::kBlockSlot] = 1;
  Bytes frame(drk2x0drv::kHeaderSize + 8, 7);
  const auto h = drk2x0drv::requestHeader(0, 8);
  std::memcpy(frame.data(), h.data(), h.size());
  frame[8] = 4;  // chunks of 4 bytes
  frame[9] = 0;
  Bytes information(drk2x0drv::kInfoHeaderSize + drk2x0drv::kInfoRouteSize, 0);
  std::memcpy(information.data(), "DRK-210", 7);
  information[64] = 1;
  Bytes m(drk2x0drv::kWireMeasurementHeaderSize + drk2x0drv::kBlockBytes, 0);
  m[118] = 1;
  m[120] = 0xEA;  // 2026-01-01
  m[121] = 0x07;
  m[122] = 1;
  m[124] = 1;
  return {{"device.bin", withPick(0, device)},      {"route.bin", withPick(1, route)},
          {"measurements.bin", withPick(2, meas)},  {"reply.bin", withPick(3, frame)},
          {"information.bin", withPick(4, information)}, {"measurement.bin", withPick(5, m)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  switch (data[0]) {
    case 0: readStream(drk2x0drv::makeDeviceData(), data + 1, size - 1); break;
    case 1: readStream(drk2x0drv::makeRouteData(), data + 1, size - 1); break;
    case 2: readStream(drk2x0drv::makeMeasurements(), data + 1, size - 1); break;
    case 3: reply(data + 1, size - 1); break;
    case 4: info(data + 1, size - 1); break;
    case 5: measurement(data + 1, size - 1); break;
    default: break;
  }
  return 0;
}
