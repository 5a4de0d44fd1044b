// The link to the DRK-740: texts and error objects, frames, the FTDI bridges and the exchange.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "drk740drv.h"
#include "qx/bytes.h"
#include "qx/datefmt.h"
#include "qx/errorinfo.h"
#include "qx/portdev/errors.h"
#include "qx/portdev/settings.h"
#include "qx/resource.h"
#include "qx/zip.h"
#include "qxframework.h"

namespace drk740drv {

// ---- Texts and error objects ----

using qx::portdev::kMaxText;

// The HRESULT matters only for message 0, where it selects the system's text; with a text number
// the error object gets that text alone.
void setError(HRESULT hr, int message) {
  qx::portdev::setErrorText(message ? messageText(message) : qx::portdev::systemText(hr, textLanguage(), kMaxText));
}

// No status maps to kNoReply, so a failure reported by the transport is not repeated by
// exchangeWithRetries.
LinkResult statusResult(int ft) {
  if (ft == 0) return {};
  if (ft == 1) return {E_FAIL, 0, 1};
  if (ft >= 2 && ft <= 4) return {kLinkFailed, 0, ft};
  if (ft == 5 || ft == 6 || ft == 16 || ft == 17) return {kBadData, 0, ft};
  if (ft >= 7 && ft <= 15) return {E_FAIL, 0, ft};
  return {E_FAIL, 0, 18};
}

// Works together with statusResult: ERROR_BUSY becomes 3, which becomes kLinkFailed with text 3.
int ftStatusOf(DWORD e) {
  switch (e) {
    case ERROR_SUCCESS: return 0;
    case ERROR_INVALID_HANDLE: return 1;  // INVALID_HANDLE
    case ERROR_FILE_NOT_FOUND: return 2;  // DEVICE_NOT_FOUND
    case ERROR_ACCESS_DENIED:             // DEVICE_NOT_OPENED
    case ERROR_BUSY: return 3;
    case ERROR_DEVICE_NOT_CONNECTED:  // IO_ERROR
    case ERROR_GEN_FAILURE: return 4;
    case ERROR_NOT_ENOUGH_MEMORY:  // INSUFFICIENT_RESOURCES
    case ERROR_INSUFFICIENT_BUFFER: return 5;
    case ERROR_INVALID_PARAMETER: return 6;  // INVALID_PARAMETER
    case ERROR_NOT_SUPPORTED: return 17;     // NOT_SUPPORTED
    default: return 18;                      // OTHER_ERROR
  }
}

// ---- Frames ----

uint32_t frameCrc(const uint8_t* data, size_t n) { return ~qx::zip::crc32Of(0, data, n); }

// Deleting route 3 gives 18 bytes: 69 58 04 00, length 06 00 00 00, 00 00 85 96, payload 03 00 and
// four CRC bytes. Without a payload the frame is the 12-byte header with length 0 and no CRC.
// Bytes that are not written, such as the status, stay zero from the vector.
std::vector<uint8_t> buildFrame(uint8_t command, std::span<const uint8_t> payload) {
  std::vector<uint8_t> f(kHeaderSize + (payload.empty() ? 0 : payload.size() + 4));
  qx::putU16(f.data(), 0x5869);
  f[2] = command;
  // The length field counts the CRC as well as the payload.
  qx::putU32(f.data() + 4, payload.empty() ? 0 : static_cast<uint32_t>(payload.size() + 4));
  qx::putU16(f.data() + 10, 0x9685);
  if (!payload.empty()) {
    std::memcpy(f.data() + kHeaderSize, payload.data(), payload.size());
    qx::putU32(f.data() + kHeaderSize + payload.size(), frameCrc(payload.data(), payload.size()));
  }
  return f;
}

LinkResult checkReplyHeader(const uint8_t* h, uint8_t command, uint32_t* length, int8_t* status) {
  *length = qx::getU32(h + 4);
  *status = static_cast<int8_t>(h[3]);
  // The fixed words and the echoed command are checked before the status, so a status byte in a
  // malformed header is not taken for a device error.
  if (qx::getU16(h) != 0x5869 || qx::getU16(h + 8) != 0 || h[2] != command || qx::getU16(h + 10) != 0x9685)
    return {kLinkFailed, 0, kMsgIoError};
  // The status byte is signed: 0xFF is -1. Values other than these three count as success.
  switch (*status) {
    case -1: return {kBadData, -1, kMsgInvalidCommand};
    case -2: return {kBadData, -2, kMsgExecutionError};
    case -3: return {kBadData, -3, kMsgRomError};
    default: break;
  }
  // A length of 1 to 3 cannot hold the CRC that ends every nonzero reply.
  if (*length > 0 && *length < 4) return {kLinkFailed, 0, kMsgIoError};
  return {};
}

// ---- FTDI bridges ----

namespace {

class FtdiBridge final : public Bridge {
 public:
  explicit FtdiBridge(qx::FtdiSettings s) : t_(std::move(s)) {}
  qx::ByteTransport& transport() override { return t_; }
  DWORD modemStatus(uint16_t* status) override { return t_.modemStatus(status); }
  DWORD setLinkSpeed(bool fast) override {
    // The speed is set only after flow control succeeded, and the first error is returned.
    DWORD e = t_.setFlowControl(fast);
    return e ? e : t_.setBaudRate(fast ? 3000000 : 1500000);
  }
  qx::FtdiTransport t_;
};

class FtdiBridges final : public BridgeList {
 public:
  FtdiBridges(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}
  DWORD products(std::vector<std::string>* out) override {
    std::vector<qx::FtdiBridgeInfo> found;
    const DWORD e = qx::FtdiTransport::listBridges(vid_, pid_, &found);
    out->clear();
    // The order must stay as listed, because Link::open passes a position in this vector to open()
    // as the bridge index.
    for (auto& b : found) out->push_back(b.product);
    return e;
  }
  DWORD open(size_t index, std::unique_ptr<Bridge>* out) override {
    qx::FtdiSettings s;
    s.vendorId = vid_;
    s.productId = pid_;
    s.deviceIndex = static_cast<int>(index);
    // The slower rate is a starting point; Link::open chooses the final one through setLinkSpeed
    // once it has read the modem status.
    s.baudRate = 1500000;
    s.byteSize = 8;
    s.parity = NOPARITY;
    s.stopBits = TWOSTOPBITS;
    s.latencyTimerMs = 2;
    s.readChunkSize = static_cast<uint32_t>(kReceiveBufferSize);
    s.writeChunkSize = static_cast<uint32_t>(kScratchSize);
    auto b = std::make_unique<FtdiBridge>(std::move(s));
    const DWORD e = b->t_.open();
    if (e) return e;
    *out = std::move(b);
    return ERROR_SUCCESS;
  }

 private:
  uint16_t vid_, pid_;
};

}  // namespace

std::shared_ptr<BridgeList> ftdiBridges() {
  return std::make_shared<FtdiBridges>(qx::portdev::setupUsbId(u"DRK740UsbVendorId", 0x0403),
                                       qx::portdev::setupUsbId(u"DRK740UsbProductId", 0x6001));
}

// ---- Link ----

namespace {
// Puts the text of a result into the error object and returns the result unchanged, so a failure
// can be reported and returned in one statement.
LinkResult failed(LinkResult r) {
  setError(r.hr, r.message);
  return r;
}
}  // namespace

Link::Link(std::shared_ptr<BridgeList> bridges, LinkTiming timing) : bridges_(std::move(bridges)), timing_(timing) {}

Link::~Link() { close(); }

// The buffer is kept, and closing a link that is already closed does nothing.
void Link::close() noexcept { bridge_.reset(); }

void Link::wait(DWORD ms) {
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

LinkResult Link::transportFailure(DWORD e) { return failed(statusResult(ftStatusOf(e))); }

// The new bridge stays in a local variable until every step has succeeded. Any earlier return
// destroys it and leaves the link closed.
LinkResult Link::open() {
  close();
  std::vector<std::string> products;
  if (DWORD e = bridges_->products(&products)) return transportFailure(e);
  if (products.empty()) return failed({E_FAIL, 0, kMsgNotFound});
  // The product string must match in full; with several analyzers attached the first one listed is
  // used.
  const auto it = std::find(products.begin(), products.end(), std::string(kProductString));
  if (it == products.end()) return failed({E_FAIL, 0, kMsgNotDrk740});
  std::unique_ptr<Bridge> b;
  if (DWORD e = bridges_->open(static_cast<size_t>(it - products.begin()), &b)) return transportFailure(e);
  try {
    // Also brings a buffer that grew during an earlier connection back to its starting size.
    buffer_.assign(kReceiveBufferSize, 0);
  } catch (const std::bad_alloc&) {
    return failed({kBadData, 0, kMsgResources});
  }
  uint16_t modem = 0;
  // CTS on selects flow control and the fast rate, CTS off the slow one.
  if (DWORD e = b->modemStatus(&modem)) return transportFailure(e);
  if (DWORD e = b->setLinkSpeed((modem & 0x10) != 0)) return transportFailure(e);
  // The purge must follow this wait, so that bytes arriving while the bridge settles are discarded
  // too.
  wait(timing_.settleMs);
  if (DWORD e = b->transport().purge()) return transportFailure(e);
  // The process's affinity and priorities stay as they are: pinning the process to one processor
  // at real-time priority would starve the desktop while the link is open.
  bridge_ = std::move(b);
  return {};
}

// Reads what the device still sends until it falls silent. The buffer keeps the size it grew to,
// so that an attempt after a cut large reply still has room for it.
void Link::drain() {
  // Draining overwrites the buffer, so callers must have finished with its contents.
  if (buffer_.size() < kReceiveBufferSize) {
    try {
      buffer_.resize(kReceiveBufferSize);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  qx::ByteTransport& t = bridge_->transport();
  for (;;) {
    size_t got = 0;
    if (t.read(buffer_.data(), buffer_.size(), timing_.drainReadMs, &got) != ERROR_SUCCESS || got == 0) break;
  }
}

// One round trip: purge, write the frame, read the header, then read payload and CRC. When the
// reply exceeds the buffer the result is 1 with the needed size in *required, and the payload
// stays unread.
LinkResult Link::exchange(uint8_t command, std::span<const uint8_t> payload, DWORD timeoutMs, size_t* replyLength,
                          uint32_t* required) {
  *replyLength = 0;
  *required = 0;
  const size_t capacity = buffer_.size();
  qx::ByteTransport& t = bridge_->transport();
  // Removes what is left of an earlier reply, including one that was too large to read, so that
  // the next 12 bytes are this command's header.
  if (DWORD e = t.purge()) return transportFailure(e);
  std::vector<uint8_t> frame;
  try {
    frame = buildFrame(command, payload);
  } catch (const std::bad_alloc&) {
    return failed({E_OUTOFMEMORY, 0, kMsgNone});
  }
  size_t written = 0;
  if (DWORD e = t.write(frame, 1000, &written)) return transportFailure(e);
  if (written < frame.size()) return failed({E_FAIL, 0, kMsgShortWrite});
  size_t got = 0;
  if (DWORD e = t.read(buffer_.data(), kHeaderSize, timing_.replyWaitMs.value_or(timeoutMs), &got))
    return transportFailure(e);
  // Silence and a partial header have different texts but the same code, kNoReply, which is what
  // makes the caller try again.
  if (got == 0) return failed({kNoReply, 0, kMsgTimeout});
  if (got < kHeaderSize) return failed({kNoReply, 0, kMsgShortData});
  uint32_t length = 0;
  int8_t status = 0;
  // The payload is read over the header from the start of the buffer, so length and status have to
  // be taken out first.
  LinkResult r = checkReplyHeader(buffer_.data(), command, &length, &status);
  if (FAILED(r.hr)) return failed(r);
  if (length > capacity) {
    *required = length;
    return {1, 0, kMsgNone};
  }
  if (length == 0) return {};
  // A full starting buffer of 716800 bytes gets 716800 / 75 + 1000 = 10557 ms. The max() guards
  // against a division by zero.
  const DWORD payloadWait = length / std::max<DWORD>(timing_.bytesPerMs, 1) + timing_.payloadBaseMs;
  if (DWORD e = t.read(buffer_.data(), length, payloadWait, &got)) return transportFailure(e);
  if (got < length) {
    // Late bytes of the cut reply are read away before the command is repeated, or they could be
    // taken for the next header.
    drain();
    return failed({kNoReply, 0, kMsgShortData});
  }
  // The length is at least 4 here thanks to checkReplyHeader, so the subtraction cannot wrap. A
  // CRC mismatch is kBadData and is not retried.
  if (frameCrc(buffer_.data(), length - 4) != qx::getU32(buffer_.data() + length - 4)) {
    drain();
    return failed({kBadData, 0, kMsgBadCrc});
  }
  *replyLength = length - 4;
  return {};
}

// Only kNoReply is repeated, up to five attempts, and each attempt sends the whole command again.
// With a 10 s time-out a silent device therefore holds the caller for about 50 s.
LinkResult Link::exchangeWithRetries(uint8_t command, std::span<const uint8_t> payload, DWORD timeoutMs,
                                     size_t* replyLength, uint32_t* required) {
  LinkResult r;
  for (int attempt = 0; attempt < 5; ++attempt) {
    r = exchange(command, payload, timeoutMs, replyLength, required);
    if (r.hr != kNoReply) break;
  }
  return r;
}

LinkResult Link::send(uint8_t command, std::span<const uint8_t> payload, DWORD timeoutMs, size_t* replyLength) {
  *replyLength = 0;
  if (!bridge_) return failed({E_FAIL, 0, kMsgInvalidHandle});
  // The limit of 65519 bytes plus header and CRC makes a frame of at most 65535.
  if (payload.size() > kMaxPayload) return failed({E_INVALIDARG, 0, kMsgNone});
  uint32_t required = 0;
  LinkResult r = exchangeWithRetries(command, payload, timeoutMs, replyLength, &required);
  // The result 1 is a success code, so a reply that needs more room is recognised by required and
  // not by FAILED.
  if (FAILED(r.hr) || !required) return r.hr == 1 ? LinkResult{} : r;
  if (required > kMaxReply) return failed({kBadData, 0, kMsgResources});
  // Gives the oversized reply time to arrive so that the next exchange can purge it: 1,500,000
  // bytes wait 20 s.
  wait(required / std::max<DWORD>(timing_.bytesPerMs, 1));
  try {
    // The buffer keeps this size for later commands, until open() resets it.
    buffer_.resize(required);
  } catch (const std::bad_alloc&) {
    return failed({kBadData, 0, kMsgResources});
  }
  // The command is run a second time from the start. A reply that has grown yet again is refused
  // below instead of enlarging the buffer once more.
  r = exchangeWithRetries(command, payload, timeoutMs, replyLength, &required);
  if (FAILED(r.hr)) return r;
  if (required) return failed({kBadData, 0, kMsgResources});
  return {};
}

}  // namespace drk740drv
