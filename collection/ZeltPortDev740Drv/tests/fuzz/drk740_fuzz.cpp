// The readers of outside bytes of the DRK-740 driver. The first byte picks the reader:
// - 0, 1, 2: the stream readers of the device information, the route and the measurements fed
//   the rest as a stream: they succeed or fail with E_FAIL / E_OUTOFMEMORY, and an object that
//   read a stream writes a stream of at most the bytes it read;
// - 3: the link fed the rest as the device's reply to command 30: the reply it accepts is no
//   longer than the bytes that came, and a failure is one of the link's codes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "drk740drv.h"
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

class OneBridge final : public drk740drv::BridgeList, public drk740drv::Bridge {
 public:
  explicit OneBridge(Bytes reply) : reply_(std::move(reply)) {}
  DWORD products(std::vector<std::string>* out) override {
    *out = {drk740drv::kProductString};
    return 0;
  }
  DWORD open(size_t, std::unique_ptr<drk740drv::Bridge>* out) override {
    auto b = std::make_unique<OneBridge>(reply_);
    b->t_.open();
    *out = std::move(b);
    return 0;
  }
  qx::ByteTransport& transport() override { return t_; }
  DWORD modemStatus(uint16_t* s) override { return *s = 0, 0; }
  DWORD setLinkSpeed(bool) override { return 0; }

 private:
  Bytes reply_;
  qx::SimulatedTransport t_{[this](std::span<const uint8_t>) { return reply_; }};
};

void reply(const uint8_t* p, size_t n) {
  drk740drv::LinkTiming t;
  t.settleMs = t.drainReadMs = t.payloadBaseMs = 0;
  t.bytesPerMs = 0xFFFFFFFF;
  t.replyWaitMs = 0;
  drk740drv::Link link(std::make_shared<OneBridge>(Bytes(p, p + n)), t);
  if (FAILED(link.open().hr)) __builtin_trap();
  size_t got = 0;
  const HRESULT hr = link.send(30, {}, 0, &got).hr;
  // A reply of length 0 is the header alone; any other ends with its CRC.
  if (hr == S_OK && (got ? drk740drv::kHeaderSize + got + 4 : drk740drv::kHeaderSize) > n) __builtin_trap();
  if (hr != S_OK && hr != drk740drv::kLinkFailed && hr != drk740drv::kBadData && hr != drk740drv::kNoReply)
    __builtin_trap();
}

Bytes withPick(uint8_t pick, Bytes b) {
  b.insert(b.begin(), pick);
  return b;
}

std::vector<qx::fuzz::Seed> seeds() {
  Bytes device(drk740drv::kDeviceInfoSize + 4 + 86, 0);
  device[drk740drv::kDeviceInfoSize] = 1;
  Bytes route(drk740drv::kRouteHeaderSize + 4, 0);
  Bytes meas(4 + drk740drv::kRecordSize + 32768, 0);
  meas[0] = 1;
  meas[4 + drk740drv::kTableSlot] = 1;
  meas[4 + drk740drv::kChannelsAt] = 1;
  meas[4 + drk740drv::kBlocksAt] = 1;
  const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes frame = drk740drv::buildFrame(30, payload);
  return {{"device.bin", withPick(0, device)},
          {"route.bin", withPick(1, route)},
          {"measurements.bin", withPick(2, meas)},
          {"reply.bin", withPick(3, frame)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  switch (data[0]) {
    case 0: readStream(drk740drv::makeDeviceData(), data + 1, size - 1); break;
    case 1: readStream(drk740drv::makeRouteData(), data + 1, size - 1); break;
    case 2: readStream(drk740drv::makeMeasurements(), data + 1, size - 1); break;
    case 3: reply(data + 1, size - 1); break;
    default: break;
  }
  return 0;
}
