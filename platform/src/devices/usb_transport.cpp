// USB bulk pipes over libusb-1.0. Each transport has its own libusb context, so transports
// in different threads do not share state.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "qx/hresult.h"
#include "qx/transport.h"
#include "devices/deadline.h"

namespace qx {

namespace {

using devices::Clock;
using devices::timeLeft;

// Codes with no case of their own, such as LIBUSB_ERROR_PIPE from a stalled endpoint or
// LIBUSB_ERROR_IO, reach the caller as ERROR_GEN_FAILURE.
DWORD win32FromLibusb(int r) {
  switch (r) {
    case LIBUSB_SUCCESS: return ERROR_SUCCESS;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_BUSY: return ERROR_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return ERROR_TIMEOUT;
    case LIBUSB_ERROR_OVERFLOW: return ERROR_INSUFFICIENT_BUFFER;
    case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

// Zero-padded to four hex digits each, so 0x12 and 0xabc give "0012:0abc": nine characters and the
// terminator, which fit in b.
std::string hexIds(uint16_t vid, uint16_t pid) {
  char b[16];
  std::snprintf(b, sizeof b, "%04x:%04x", vid, pid);
  return b;
}

// The libusb time-out for what is left: 0 there means "no limit", so a limit that has run out
// becomes 1 ms.
unsigned int usbTimeout(DWORD timeoutMs, Clock::time_point start) {
  if (timeoutMs == kNoTimeout) return 0;
  auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Signed 64-bit arithmetic lets the difference go below zero instead of wrapping. With a limit
  // of 500 ms, 180 ms used leaves 320; 620 ms used gives -120, which the clamp turns into 1.
  long long left = static_cast<long long>(timeoutMs) - used;
  return static_cast<unsigned int>(std::clamp<long long>(left, 1, UINT_MAX));
}

}  // namespace

// A non-null handle is what counts as open. Between calls ctx and handle are either both set or
// both null; only open() passes through the states in between.
struct UsbBulkTransport::Impl {
  UsbBulkSettings s;
  libusb_context* ctx = nullptr;
  libusb_device_handle* handle = nullptr;
  bool claimed = false;
  std::string errorText;

  // Needs s for the ids and a libusb error code in r. The text stays in errorText after release(),
  // so failure paths can record first and clean up second.
  DWORD fail(int r, const std::string& what) {
    errorText = "USB " + hexIds(s.vendorId, s.productId) + ": " + what + ": " + libusb_strerror(r);
    return win32FromLibusb(r);
  }

  // Undoes open() from whatever stage it reached, in reverse order: interface, handle, then the
  // context they depend on. Each field is reset, so a second call does nothing.
  void release() noexcept {
    if (handle) {
      if (claimed) libusb_release_interface(handle, s.interfaceNumber);
      libusb_close(handle);
    }
    claimed = false;
    handle = nullptr;
    if (ctx) libusb_exit(ctx);
    ctx = nullptr;
  }
};

// Settings are only stored here; open() checks them, so bad values show up as its return code.
UsbBulkTransport::UsbBulkTransport(UsbBulkSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->s = settings;
}

UsbBulkTransport::~UsbBulkTransport() { close(); }

// Either ends with the device open and the interface claimed, or gives back whatever it acquired
// and returns an error. Calling it on an open transport changes nothing.
DWORD UsbBulkTransport::open() {
  Impl& d = *impl_;
  if (d.handle) return ERROR_ALREADY_INITIALIZED;
  const UsbBulkSettings& s = d.s;
  // libusb takes transfer lengths as int, hence the INT_MAX bound, and a size of 0 would keep the
  // transfer loops from advancing. The direction bit must match the role: 0x81 passes as the IN
  // endpoint and 0x02 as the OUT one.
  if (s.deviceIndex < 0 || s.interfaceNumber < 0 || s.alternateSetting < 0 || s.configuration < 0 ||
      s.maxTransferSize == 0 || s.maxTransferSize > INT_MAX || !(s.inEndpoint & LIBUSB_ENDPOINT_IN) ||
      (s.outEndpoint & LIBUSB_ENDPOINT_IN)) {
    d.errorText = "USB " + hexIds(s.vendorId, s.productId) + ": invalid settings";
    return ERROR_INVALID_PARAMETER;
  }
  int r = libusb_init(&d.ctx);
  if (r < 0) {
    // No USB on this machine (no usbfs in a container, for one): as good as no device.
    d.ctx = nullptr;
    d.fail(r, "USB is not available");
    return ERROR_FILE_NOT_FOUND;
  }
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(d.ctx, &list);
  if (n < 0) {
    const DWORD e = d.fail(static_cast<int>(n), "listing devices");
    d.release();
    // Running out of memory is reported as such; other listing failures count as no device, like a
    // failed libusb_init.
    return e == ERROR_NOT_ENOUGH_MEMORY ? e : ERROR_FILE_NOT_FOUND;
  }
  libusb_device* found = nullptr;
  int seen = 0;
  for (ssize_t i = 0; i < n && !found; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    // seen++ runs only when both ids match, so deviceIndex counts matching devices from 0 in list
    // order. With index 1, the first match compares 0 and is passed over, and the second compares
    // 1 and is taken.
    if (desc.idVendor == s.vendorId && desc.idProduct == s.productId && seen++ == s.deviceIndex) found = list[i];
  }
  r = found ? libusb_open(found, &d.handle) : LIBUSB_ERROR_NOT_FOUND;
  // Freeing the list also drops its device references, so this has to come after libusb_open,
  // which takes a reference of its own for the handle.
  libusb_free_device_list(list, 1);
  if (r < 0) {
    const DWORD e =
        d.fail(r, found ? "opening the device" : "no such device (index " + std::to_string(s.deviceIndex) + ")");
    d.handle = nullptr;
    d.release();
    return e;
  }
  libusb_set_auto_detach_kernel_driver(d.handle, 1);  // not supported everywhere: ignored
  // Configuration 0 leaves the device as it is. This step comes before the claim because libusb
  // refuses to change the configuration while interfaces are claimed.
  if (s.configuration > 0) {
    int current = 0;
    r = libusb_get_configuration(d.handle, &current);
    // Selecting the configuration that is already active would act as a light device reset, so it
    // is set only when it differs.
    if (r == 0 && current != s.configuration) r = libusb_set_configuration(d.handle, s.configuration);
    if (r < 0) {
      const DWORD e = d.fail(r, "selecting configuration " + std::to_string(s.configuration));
      d.release();
      return e;
    }
  }
  r = libusb_claim_interface(d.handle, s.interfaceNumber);
  if (r < 0) {
    const DWORD e = d.fail(r, "claiming interface " + std::to_string(s.interfaceNumber));
    d.release();
    return e;
  }
  // Set only after a successful claim, so that release() never gives back an interface it does not
  // hold. A failure below then releases the claim as well.
  d.claimed = true;
  if (s.alternateSetting > 0) {
    r = libusb_set_interface_alt_setting(d.handle, s.interfaceNumber, s.alternateSetting);
    if (r < 0) {
      const DWORD e = d.fail(r, "selecting alternate setting " + std::to_string(s.alternateSetting));
      d.release();
      return e;
    }
  }
  d.errorText.clear();
  return ERROR_SUCCESS;
}

void UsbBulkTransport::close() noexcept { impl_->release(); }

bool UsbBulkTransport::isOpen() const noexcept { return impl_->handle != nullptr; }

// ERROR_SUCCESS can also mean a short write, so callers must compare *written with data.size(). On
// an error *written still tells how many bytes went out before it.
DWORD UsbBulkTransport::write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) {
  if (written) *written = 0;
  Impl& d = *impl_;
  if (!d.handle) return ERROR_INVALID_HANDLE;
  // One start time serves the whole call: the limit covers all chunks together, not each one.
  const auto start = Clock::now();
  size_t sent = 0;
  while (sent < data.size()) {
    // With maxTransferSize 16384, 40000 bytes go out as 16384, 16384 and 7232.
    const int chunk = static_cast<int>(std::min(d.s.maxTransferSize, data.size() - sent));
    int n = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    int r = libusb_bulk_transfer(d.handle, d.s.outEndpoint, const_cast<uint8_t*>(data.data() + sent), chunk, &n,
                                 usbTimeout(timeoutMs, start));
    // Counted before r is examined, because a transfer that times out or fails may still have
    // moved some bytes.
    sent += static_cast<size_t>(std::max(n, 0));
    if (written) *written = sent;
    if (r == LIBUSB_ERROR_TIMEOUT) break;  // a short write
    // Clearing the halt makes the endpoint usable for a later call; this call still fails and does
    // not retry.
    if (r == LIBUSB_ERROR_PIPE) libusb_clear_halt(d.handle, d.s.outEndpoint);
    if (r < 0) return d.fail(r, "bulk write");
    if (!timeLeft(timeoutMs, start)) break;
  }
  return ERROR_SUCCESS;
}

DWORD UsbBulkTransport::read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) {
  if (got) *got = 0;
  Impl& d = *impl_;
  if (!d.handle) return ERROR_INVALID_HANDLE;
  // A null buffer is accepted with max 0, in which case the loop is skipped and the call succeeds
  // with nothing read.
  if (!buffer && max) return ERROR_INVALID_PARAMETER;
  const auto start = Clock::now();
  size_t received = 0;
  while (received < max) {
    const int chunk = static_cast<int>(std::min(d.s.maxTransferSize, max - received));
    int n = 0;
    int r = libusb_bulk_transfer(d.handle, d.s.inEndpoint, buffer + received, chunk, &n, usbTimeout(timeoutMs, start));
    received += static_cast<size_t>(std::max(n, 0));
    if (got) *got = received;
    if (r == LIBUSB_ERROR_TIMEOUT) break;  // a short read
    if (r == LIBUSB_ERROR_PIPE) libusb_clear_halt(d.handle, d.s.inEndpoint);
    if (r < 0) return d.fail(r, "bulk read");
    // With chunks of 512 and max 2048, packets that fill 512 bytes and then only 100 end the read
    // at 612. A transfer of zero bytes ends it too.
    if (n < chunk) break;  // the device ended the transfer with a short packet
    if (!timeLeft(timeoutMs, start)) break;
  }
  return ERROR_SUCCESS;
}

// The transport keeps no bytes between calls, so there is nothing of its own to drop; the result
// only tells whether it is open.
DWORD UsbBulkTransport::purge() { return impl_->handle ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

std::string UsbBulkTransport::description() const {
  const UsbBulkSettings& s = impl_->s;
  char ep[32];
  std::snprintf(ep, sizeof ep, "in 0x%02x out 0x%02x", s.inEndpoint, s.outEndpoint);
  return "USB " + hexIds(s.vendorId, s.productId) + " #" + std::to_string(s.deviceIndex) + " interface " +
         std::to_string(s.interfaceNumber) + " " + ep;
}

// Holds the latest recorded failure until an open() succeeds. Closing, or a later successful
// transfer, does not clear it.
std::string UsbBulkTransport::lastErrorText() const { return impl_->errorText; }

// Uses a short-lived context of its own, so no transport has to be open. Devices match as in
// open(), so while the bus is unchanged the usable indexes run from 0 to the count less one. A
// libusb failure gives 0.
int UsbBulkTransport::countDevices(uint16_t vendorId, uint16_t productId) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) < 0) return 0;
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  int count = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == vendorId && desc.idProduct == productId)
      ++count;
  }
  // A negative n means no list was made: the loop above did not run and there is nothing to free.
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return count;
}

}  // namespace qx
