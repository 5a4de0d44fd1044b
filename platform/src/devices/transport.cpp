// The serial and simulated transports.
#include <algorithm>
#include <chrono>

#include "qx/hresult.h"
#include "qx/transport.h"

namespace qx {

// --- Serial ----------------------------------------------------------------------------------

namespace {

// Used for texts such as 8N1; a value outside the known codes also shows as N.
char parityLetter(BYTE parity) {
  switch (parity) {
    case ODDPARITY: return 'O';
    case EVENPARITY: return 'E';
    case MARKPARITY: return 'M';
    case SPACEPARITY: return 'S';
    default: return 'N';
  }
}

// A DWORD count that the port takes in one call.
constexpr size_t kMaxSerialCall = 0x7FFFFFFF;

}  // namespace

SerialTransport::SerialTransport(std::string devicePath, SerialSettings settings)
    : path_(std::move(devicePath)), settings_(settings) {}

// Turns the BOOL and stored error of the port into a single code and keeps a text such as "write
// failed on /dev/ttyS0 (error 5)". Success leaves an earlier text in place; open() is what clears
// it.
DWORD SerialTransport::check(BOOL ok, const char* what) {
  if (ok) return ERROR_SUCCESS;
  errorText_ = std::string(what) + " failed on " + path_ + " (error " + std::to_string(port_.lastError()) + ")";
  return port_.lastError();
}

DWORD SerialTransport::open() {
  if (DWORD e = check(port_.open(path_), "open")) return e;
  // If the line can not be set the port is closed again, so a failed call does not leave it open
  // with the wrong settings.
  if (DWORD e = check(port_.setSettings(settings_), "setting the line")) {
    port_.close();
    return e;
  }
  errorText_.clear();
  return ERROR_SUCCESS;
}

void SerialTransport::close() noexcept { port_.close(); }

DWORD SerialTransport::write(std::span<const uint8_t> data, DWORD timeoutMs, size_t* written) {
  if (written) *written = 0;
  // Tested before the cast to DWORD, which would silently cut a larger size.
  if (data.size() > kMaxSerialCall) return ERROR_INVALID_PARAMETER;
  COMMTIMEOUTS t{};
  // Fetching the current values first keeps the read time-outs as they are; on a closed port this
  // is where the call ends.
  if (!port_.getTimeouts(t)) return port_.lastError();
  // Without a multiplier the time-out covers the whole call, whatever the length of the data.
  t.WriteTotalTimeoutMultiplier = 0;
  // 0 is "no limit" for the port; for the transport it means "what fits now".
  t.WriteTotalTimeoutConstant = timeoutMs == kNoTimeout ? 0 : std::max<DWORD>(timeoutMs, 1);
  if (DWORD e = check(port_.setTimeouts(t), "setting time-outs")) return e;
  DWORD done = 0;
  // Running out of time is not an error here: the result is ERROR_SUCCESS with *written below the
  // size of the data.
  DWORD e = check(port_.write(data.data(), static_cast<DWORD>(data.size()), &done), "write");
  if (written) *written = done;
  return e;
}

DWORD SerialTransport::read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) {
  if (got) *got = 0;
  if (max > kMaxSerialCall) return ERROR_INVALID_PARAMETER;
  COMMTIMEOUTS t{};
  if (!port_.getTimeouts(t)) return port_.lastError();
  t.ReadTotalTimeoutMultiplier = 0;
  if (timeoutMs == kNoTimeout) {
    // No interval and no total: the port waits until all `max` bytes have come.
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutConstant = 0;
  } else if (timeoutMs == 0) {
    // MAXDWORD with both totals at 0 is the port's mode for returning at once with what is queued.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutConstant = 0;
  } else {
    // Only the total applies, so a pause between bytes does not end the read; it ends with `max`
    // bytes or when the time is up.
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutConstant = timeoutMs;
  }
  if (DWORD e = check(port_.setTimeouts(t), "setting time-outs")) return e;
  DWORD done = 0;
  DWORD e = check(port_.read(buffer, static_cast<DWORD>(max), &done), "read");
  if (got) *got = done;
  return e;
}

DWORD SerialTransport::purge() { return check(port_.purge(PURGE_RXCLEAR | PURGE_TXCLEAR), "purge"); }

std::string SerialTransport::description() const {
  std::string stop = settings_.stopBits == ONESTOPBIT ? "1" : "2";
  return "serial " + path_ + " " + std::to_string(settings_.baudRate) + " " + std::to_string(settings_.byteSize) +
         parityLetter(settings_.parity) + stop;
}

// --- Simulated -------------------------------------------------------------------------------

SimulatedTransport::SimulatedTransport(Peer peer, std::string description)
    : peer_(std::move(peer)), description_(std::move(description)) {}

DWORD SimulatedTransport::open() {
  std::lock_guard lock(mutex_);
  if (open_) return ERROR_ALREADY_INITIALIZED;
  // A refusal set by failNextOpen goes before the disconnected state and is used up by one
  // attempt, so the next open is judged normally.
  if (openError_) {
    const DWORD e = openError_;
    openError_ = 0;
    errorText_ = description_ + ": open refused (error " + std::to_string(e) + ")";
    return e;
  }
  if (disconnected_) {
    errorText_ = description_ + ": not connected";
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  open_ = true;
  return ERROR_SUCCESS;
}

void SimulatedTransport::close() noexcept {
  std::lock_guard lock(mutex_);
  open_ = false;
  // Wakes a read() in progress, which then finds open_ false and returns ERROR_INVALID_HANDLE.
  arrived_.notify_all();
}

bool SimulatedTransport::isOpen() const noexcept {
  std::lock_guard lock(mutex_);
  return open_;
}

DWORD SimulatedTransport::write(std::span<const uint8_t> data, DWORD, size_t* written) {
  if (written) *written = 0;
  std::vector<uint8_t> reply;
  bool askPeer = false;
  std::span<const uint8_t> accepted;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return ERROR_INVALID_HANDLE;
    if (disconnected_) return ERROR_DEVICE_NOT_CONNECTED;
    // A limit of 0 means none. With a limit of 4, a write of 10 bytes reports 4 as written, and
    // the script or the peer sees only those 4.
    accepted = data.first(writeLimit_ ? std::min(writeLimit_, data.size()) : data.size());
    written_.insert(written_.end(), accepted.begin(), accepted.end());
    if (!script_.empty()) {
      // The step is used up whether or not it matches. A mismatch gives no reply and is noted in
      // scriptErrors_, yet the write itself still succeeds.
      Step step = std::move(script_.front());
      script_.pop_front();
      if (std::equal(accepted.begin(), accepted.end(), step.request.begin(), step.request.end())) {
        reply = std::move(step.reply);
      } else {
        scriptErrors_.push_back("write of " + std::to_string(accepted.size()) + " bytes does not match the expected " +
                                std::to_string(step.request.size()) + " bytes");
      }
    } else {
      // The peer answers only writes that find the script already empty.
      askPeer = static_cast<bool>(peer_);
    }
  }
  // The peer runs unlocked: it may feed bytes itself.
  if (askPeer) reply = peer_(accepted);
  if (written) *written = accepted.size();
  // feed() takes mutex_ itself, so it can be called only after the block above has released the
  // lock.
  if (!reply.empty()) feed(reply);
  return ERROR_SUCCESS;
}

DWORD SimulatedTransport::read(uint8_t* buffer, size_t max, DWORD timeoutMs, size_t* got) {
  if (got) *got = 0;
  if (!buffer && max) return ERROR_INVALID_PARAMETER;
  std::unique_lock lock(mutex_);
  if (!open_) return ERROR_INVALID_HANDLE;
  // A part of the bytes does not end the wait: with `max` 8, feeding 3 wakes the reader, which
  // goes on waiting until the time-out and then returns those 3 with success.
  auto ready = [&] { return input_.size() >= max || disconnected_ || !open_; };
  if (timeoutMs == kNoTimeout) {
    arrived_.wait(lock, ready);
  } else {
    arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  // Checked again because the wait releases the mutex and close() may have run meanwhile.
  if (!open_) return ERROR_INVALID_HANDLE;
  // Bytes that arrived before the device went away are still delivered.
  const size_t n = std::min(max, input_.size());
  std::copy_n(input_.begin(), n, buffer);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  if (got) *got = n;
  // With 3 bytes left after a disconnect, the first read returns them with success and the next
  // one reports the error.
  if (n == 0 && disconnected_) {
    errorText_ = description_ + ": disconnected";
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  return ERROR_SUCCESS;
}

DWORD SimulatedTransport::purge() {
  std::lock_guard lock(mutex_);
  if (!open_) return ERROR_INVALID_HANDLE;
  if (disconnected_) return ERROR_DEVICE_NOT_CONNECTED;
  // Drops only the input not yet read; the record in written_ stays.
  input_.clear();
  return ERROR_SUCCESS;
}

std::string SimulatedTransport::lastErrorText() const {
  std::lock_guard lock(mutex_);
  return errorText_;
}

// Steps are used in the order they were added, one for each accepted write.
void SimulatedTransport::expect(std::vector<uint8_t> request, std::vector<uint8_t> reply) {
  std::lock_guard lock(mutex_);
  script_.push_back({std::move(request), std::move(reply)});
}

bool SimulatedTransport::scriptDone() const {
  std::lock_guard lock(mutex_);
  // An unmatched write keeps this false even after all steps have been used.
  return script_.empty() && scriptErrors_.empty();
}

std::vector<std::string> SimulatedTransport::scriptErrors() const {
  std::lock_guard lock(mutex_);
  return scriptErrors_;
}

void SimulatedTransport::feed(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  input_.insert(input_.end(), bytes.begin(), bytes.end());
  arrived_.notify_all();
}

std::vector<uint8_t> SimulatedTransport::written() const {
  std::lock_guard lock(mutex_);
  // Holds the accepted bytes of all writes so far, not just the latest, and is returned as a copy
  // taken under the lock.
  return written_;
}

size_t SimulatedTransport::pendingInput() const {
  std::lock_guard lock(mutex_);
  return input_.size();
}

void SimulatedTransport::failNextOpen(DWORD error) {
  std::lock_guard lock(mutex_);
  // Passing 0 withdraws a refusal that has not been used yet.
  openError_ = error;
}

void SimulatedTransport::disconnect() {
  std::lock_guard lock(mutex_);
  disconnected_ = true;
  // A waiting read() must wake at once, even if its time-out is endless.
  arrived_.notify_all();
}

void SimulatedTransport::limitWrite(size_t bytes) {
  std::lock_guard lock(mutex_);
  writeLimit_ = bytes;
}

}  // namespace qx
