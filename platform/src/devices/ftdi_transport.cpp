// The FTDI serial bridge over libftdi1.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <new>

#include "qx/hresult.h"
#include "qx/transport.h"
#include "devices/deadline.h"

namespace qx {

namespace {

using devices::Clock;
using devices::timeLeft;

// libftdi passes the errors of its transfers on as libusb codes.
DWORD win32FromTransfer(int r) {
  // Time-outs do not reach this mapping: read and write treat them as a short transfer before
  // calling it.
  switch (r) {
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_OVERFLOW: return ERROR_INSUFFICIENT_BUFFER;
    case -666: return ERROR_INVALID_HANDLE;  // libftdi: the device is not open
    default: return ERROR_GEN_FAILURE;
  }
}

// Milliseconds left, at least 1 (a transfer time-out of 0 would mean "no limit").
int msLeft(DWORD timeoutMs, Clock::time_point start) {
  // Here 0 is wanted: it is how libusb expresses a wait without limit.
  if (timeoutMs == kNoTimeout) return 0;
  auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // With a limit of 500 and 620 ms used, the difference of -120 becomes 1. The upper bound matters
  // because a DWORD limit can exceed what an int holds.
  return static_cast<int>(std::clamp<long long>(static_cast<long long>(timeoutMs) - used, 1, INT_MAX));
}

}  // namespace

// Holds the settings and the one libftdi context. open implies a live ctx; a ctx without open
// exists only while FtdiTransport::open is connecting.
struct FtdiTransport::Impl {
  FtdiSettings s;
  ftdi_context* ctx = nullptr;
  bool open = false;
  // Keeps the text of the last failure that went through fail(). It outlives the context and is
  // cleared by the next successful open; a call refused because the device is not open leaves it
  // alone.
  std::string errorText;

  // Builds the prefix of error texts and descriptions, for example: FTDI 1234:00ab "Desk" serial
  // X1 #0. Empty filters are left out.
  std::string name() const {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", s.vendorId, s.productId);
    std::string n = std::string("FTDI ") + ids;
    if (!s.description.empty()) n += " \"" + s.description + "\"";
    if (!s.serialNumber.empty()) n += " serial " + s.serialNumber;
    return n + " #" + std::to_string(s.deviceIndex);
  }

  // Hands the code back so that callers can record and return in one statement. It must run before
  // release(), because libftdi's own message lives in the context.
  DWORD fail(DWORD code, const std::string& what) {
    errorText = name() + ": " + what;
    if (ctx) {
      const char* lib = ftdi_get_error_string(ctx);
      if (lib && *lib) errorText += std::string(": ") + lib;
    }
    return code;
  }

  // Can be called in any state and repeatedly. The USB handle is closed before the context that
  // owns it is freed.
  void release() noexcept {
    if (ctx) {
      if (open) ftdi_usb_close(ctx);
      ftdi_free(ctx);
    }
    ctx = nullptr;
    open = false;
  }

  DWORD lineProperties() {
    const auto bits = s.byteSize == 7 ? BITS_7 : BITS_8;
    const auto stop = s.stopBits == ONESTOPBIT ? STOP_BIT_1 : s.stopBits == ONE5STOPBITS ? STOP_BIT_15 : STOP_BIT_2;
    // The cast relies on the Win32 parity values having the same numbers as libftdi's, from none
    // (0) to space (4); open() refuses anything higher.
    const auto parity = static_cast<ftdi_parity_type>(s.parity);
    if (ftdi_set_line_property(ctx, bits, stop, parity) < 0) return fail(ERROR_GEN_FAILURE, "setting the line");
    return ERROR_SUCCESS;
  }
};

// Only stores the settings; they are checked and the device is touched in open().
FtdiTransport::FtdiTransport(FtdiSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->s = std::move(settings);
}

// Impl holds a raw context pointer, so its own destruction would not free it.
FtdiTransport::~FtdiTransport() { close(); }

// Checks the settings, connects, then configures the line. Any failure after the context is made
// releases everything, so the caller may simply call open() again.
DWORD FtdiTransport::open() {
  Impl& d = *impl_;
  if (d.open) return ERROR_ALREADY_INITIALIZED;
  const FtdiSettings& s = d.s;
  if (s.deviceIndex < 0 || s.baudRate <= 0 || (s.byteSize != 7 && s.byteSize != 8) || s.parity > SPACEPARITY ||
      s.stopBits > TWOSTOPBITS || s.latencyTimerMs == 0)
    return d.fail(ERROR_INVALID_PARAMETER, "invalid settings");
  d.ctx = ftdi_new();
  if (!d.ctx) return d.fail(ERROR_NOT_ENOUGH_MEMORY, "no memory");
  // libftdi takes null as "match any"; an empty string would be compared with the device's text.
  // The index then counts among the matching devices.
  const char* description = s.description.empty() ? nullptr : s.description.c_str();
  const char* serial = s.serialNumber.empty() ? nullptr : s.serialNumber.c_str();
  int r = ftdi_usb_open_desc_index(d.ctx, s.vendorId, s.productId, description, serial,
                                   static_cast<unsigned int>(s.deviceIndex));
  if (r < 0) {
    DWORD code = ERROR_GEN_FAILURE;
    switch (r) {
      case -1:   // no USB bus
      case -3:   // no matching device
      case -12:  // the device list could not be read
        code = ERROR_FILE_NOT_FOUND;
        break;
      // libftdi answers -4 when the device cannot be opened and -5 when its interface cannot be
      // claimed, typically because something else holds it.
      case -4: code = ERROR_ACCESS_DENIED; break;
      case -5: code = ERROR_BUSY; break;
      default: break;
    }
    const DWORD e = d.fail(code, "open failed");
    d.release();
    return e;
  }
  // Set before configuring, so that release() also closes the USB handle if a later step fails.
  d.open = true;
  // The chain stops at the first step that fails. The line step stores its code inside the
  // condition and needs no body, as lineProperties has already recorded the text. A chunk size of
  // 0 keeps the library's default. The final flush drops bytes left from before this session.
  DWORD e = ERROR_SUCCESS;
  if (ftdi_usb_reset(d.ctx) < 0) {
    e = d.fail(ERROR_GEN_FAILURE, "reset");
  } else if (ftdi_set_baudrate(d.ctx, s.baudRate) < 0) {
    e = d.fail(ERROR_INVALID_PARAMETER, "baud rate " + std::to_string(s.baudRate));
  } else if ((e = d.lineProperties()) != ERROR_SUCCESS) {
  } else if (ftdi_setflowctrl(d.ctx, s.rtsCtsFlowControl ? SIO_RTS_CTS_HS : SIO_DISABLE_FLOW_CTRL) < 0) {
    e = d.fail(ERROR_GEN_FAILURE, "flow control");
  } else if (ftdi_set_latency_timer(d.ctx, s.latencyTimerMs) < 0) {
    e = d.fail(ERROR_GEN_FAILURE, "latency timer");
  } else if (s.readChunkSize && ftdi_read_data_set_chunksize(d.ctx, s.readChunkSize) < 0) {
    e = d.fail(ERROR_INVALID_PARAMETER, "read chunk size");
  } else if (s.writeChunkSize && ftdi_write_data_set_chunksize(d.ctx, s.writeChunkSize) < 0) {
    e = d.fail(ERROR_INVALID_PARAMETER, "write chunk size");
  } else if (ftdi_tcioflush(d.ctx) < 0) {
    e = d.fail(ERROR_GEN_FAILURE, "purge");
  }
  if (e != ERROR_SUCCESS) {
    d.release();
    return e;
  }
  d.errorText.clear();
  return ERROR_SUCCESS;
}

void FtdiTransport::close() noexcept { impl_->release(); }

bool FtdiTransport::isOpen() const noexcept { return impl_->open; }

// Running out of time is not an error: the call succeeds with a short count, so callers must
// compare *written with the size they gave. After a failure *written still tells what earlier
// chunks sent.
DWORD FtdiTransport::write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) {
  if (written) *written = 0;
  Impl& d = *impl_;
  if (!d.open) return ERROR_INVALID_HANDLE;
  unsigned int chunkSize = 0;
  ftdi_write_data_get_chunksize(d.ctx, &chunkSize);
  // A chunk of 0 would never advance the loop.
  if (chunkSize == 0) chunkSize = 4096;
  const auto start = Clock::now();
  size_t sent = 0;
  // One chunk per call, so that a time-out in the middle still tells how much went out.
  while (sent < data.size()) {
    // Every chunk gets only what remains of the whole call's limit. With chunks of 4096, 10000
    // bytes go out as 4096, 4096 and 1808.
    d.ctx->usb_write_timeout = msLeft(timeoutMs, start);
    const int chunk = static_cast<int>(std::min<size_t>(chunkSize, data.size() - sent));
    int r = ftdi_write_data(d.ctx, data.data() + sent, chunk);
    if (r == LIBUSB_ERROR_TIMEOUT) break;  // a short write
    if (r < 0) return d.fail(win32FromTransfer(r), "write");
    sent += static_cast<size_t>(r);
    if (written) *written = sent;
    // Checked after the transfer, so even a limit of 0 tries one chunk.
    if (!timeLeft(timeoutMs, start)) break;
  }
  return ERROR_SUCCESS;
}

// Collects bytes until max is reached or time runs out, and succeeds with a short or zero count in
// the latter case. With kNoTimeout it returns only when the buffer is full or a transfer ends it.
DWORD FtdiTransport::read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) {
  if (got) *got = 0;
  Impl& d = *impl_;
  if (!d.open) return ERROR_INVALID_HANDLE;
  if (!buffer && max) return ERROR_INVALID_PARAMETER;
  const auto start = Clock::now();
  size_t received = 0;
  // The bridge answers every request after its latency timer, with or without data, so each
  // call waits for the device at most that long: the loop runs to the deadline.
  while (received < max) {
    d.ctx->usb_read_timeout = msLeft(timeoutMs, start);
    const int want = static_cast<int>(std::min<size_t>(max - received, INT_MAX));
    int r = ftdi_read_data(d.ctx, buffer + received, want);
    if (r == LIBUSB_ERROR_TIMEOUT) break;
    if (r < 0) return d.fail(win32FromTransfer(r), "read");
    received += static_cast<size_t>(r);
    if (got) *got = received;
    // A limit of 0 means one request: take what is there and return.
    if (timeoutMs == 0 || !timeLeft(timeoutMs, start)) break;
  }
  return ERROR_SUCCESS;
}

DWORD FtdiTransport::purge() {
  Impl& d = *impl_;
  if (!d.open) return ERROR_INVALID_HANDLE;
  // Discards what is pending in both directions, received and unsent.
  if (ftdi_tcioflush(d.ctx) < 0) return d.fail(ERROR_GEN_FAILURE, "purge");
  return ERROR_SUCCESS;
}

std::string FtdiTransport::description() const {
  const FtdiSettings& s = impl_->s;
  // The settings may not have passed open() yet, so the index is clamped to stay inside the
  // string. A typical result ends in "9600 8N1".
  const char parity = "NOEMS"[std::min<BYTE>(s.parity, 4)];
  const char* stop = s.stopBits == ONESTOPBIT ? "1" : s.stopBits == ONE5STOPBITS ? "1.5" : "2";
  return impl_->name() + " " + std::to_string(s.baudRate) + " " + std::to_string(s.byteSize) + parity + stop;
}

std::string FtdiTransport::lastErrorText() const { return impl_->errorText; }

DWORD FtdiTransport::setBaudRate(int baud) {
  Impl& d = *impl_;
  if (!d.open) return ERROR_INVALID_HANDLE;
  if (baud <= 0 || ftdi_set_baudrate(d.ctx, baud) < 0) return d.fail(ERROR_INVALID_PARAMETER, "baud rate");
  // Stored only once the device has accepted it, so description() stays true and a later open()
  // uses the same rate. The two setters below follow the same rule.
  d.s.baudRate = baud;
  return ERROR_SUCCESS;
}

DWORD FtdiTransport::setFlowControl(bool rtsCts) {
  Impl& d = *impl_;
  if (!d.open) return ERROR_INVALID_HANDLE;
  if (ftdi_setflowctrl(d.ctx, rtsCts ? SIO_RTS_CTS_HS : SIO_DISABLE_FLOW_CTRL) < 0)
    return d.fail(ERROR_GEN_FAILURE, "flow control");
  d.s.rtsCtsFlowControl = rtsCts;
  return ERROR_SUCCESS;
}

DWORD FtdiTransport::setLatencyTimer(uint8_t ms) {
  Impl& d = *impl_;
  if (!d.open) return ERROR_INVALID_HANDLE;
  // 0 is refused here as in open(), before the device is asked.
  if (ms == 0 || ftdi_set_latency_timer(d.ctx, ms) < 0) return d.fail(ERROR_INVALID_PARAMETER, "latency timer");
  d.s.latencyTimerMs = ms;
  return ERROR_SUCCESS;
}

DWORD FtdiTransport::modemStatus(uint16_t* status) {
  Impl& d = *impl_;
  if (!d.open) return ERROR_INVALID_HANDLE;
  if (!status) return ERROR_INVALID_PARAMETER;
  // Read into a local first, so *status is untouched when the poll fails.
  unsigned short st = 0;
  if (ftdi_poll_modem_status(d.ctx, &st) < 0) return d.fail(ERROR_GEN_FAILURE, "modem status");
  *status = st;
  return ERROR_SUCCESS;
}

// Works with a context of its own and needs no open transport. The previous contents of *out are
// dropped even if the listing then fails.
DWORD FtdiTransport::listBridges(uint16_t vendorId, uint16_t productId, std::vector<FtdiBridgeInfo>* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  out->clear();
  ftdi_context* ctx = ftdi_new();
  if (!ctx) return ERROR_NOT_ENOUGH_MEMORY;
  ftdi_device_list* list = nullptr;
  const int n = ftdi_usb_find_all(ctx, &list, vendorId, productId);
  DWORD e = ERROR_SUCCESS;
  if (n > 0) {
    // Caught here, not passed on, so that the device list and the context below are still freed; a
    // partial list is not returned.
    try {
      for (ftdi_device_list* d = list; d; d = d->next) {
        char product[256] = {}, serial[256] = {};
        // A bridge whose strings cannot be read (held by another program) is listed without them.
        if (ftdi_usb_get_strings(ctx, d->dev, nullptr, 0, product, sizeof product, serial, sizeof serial) < 0)
          product[0] = serial[0] = '\0';
        out->push_back({product, serial});
      }
    } catch (const std::bad_alloc&) {
      out->clear();
      e = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  // The list goes first, since its devices belong to the context's USB session.
  if (list) ftdi_list_free(&list);
  ftdi_free(ctx);
  return e;
}

}  // namespace qx
