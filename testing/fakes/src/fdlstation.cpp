// The simulated FDL station: a thread that polls the master side of the pair.
#include "qx/fakes/fdlstation.h"

#include <poll.h>
#include <unistd.h>

namespace qx::test {

FdlStation::FdlStation(PseudoTerminalPair& pty, Responder responder) : pty_(pty), responder_(std::move(responder)) {
  // Started in the body, once all members are constructed, because run() uses them at once.
  thread_ = std::thread([this] { run(); });
}

// The poll timeout lets run() notice stop_ within about 5 ms when idle. The join must finish
// before the members go away, and the pair must outlive this object.
FdlStation::~FdlStation() {
  stop_ = true;
  thread_.join();
}

// A responder already running finishes as the old copy; the new one serves later requests.
void FdlStation::setResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(lock_);
  responder_ = std::move(responder);
}

std::vector<FdlBytes> FdlStation::requests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

void FdlStation::run() {
  FdlBytes pending;
  while (!stop_) {
    pollfd p{pty_.masterFd(), POLLIN, 0};
    if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
    uint8_t buf[512];
    const ssize_t r = ::read(pty_.masterFd(), buf, sizeof buf);
    if (r <= 0) continue;
    pending.insert(pending.end(), buf, buf + r);
    // The master sends SD2 telegrams only: 68 LE LE 68 ... FCS 16.
    while (pending.size() >= 2 && pending.size() >= size_t{pending[1]} + 6) {
      if (pending[0] != 0x68) {
        pending.erase(pending.begin());
        continue;
      }
      // LE counts the bytes between the second 68 and FCS; the other 6 are the four leading bytes,
      // FCS and 16. LE 3 makes 9 bytes.
      const size_t n = size_t{pending[1]} + 6;
      FdlBytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
      Responder responder;
      {
        // The responder is copied under the lock but called outside it, so it may itself call
        // requests() or setResponder() without deadlock.
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(request);
        responder = responder_;
      }
      const FdlBytes answer = responder ? responder(request) : FdlBytes{};
      if (!answer.empty()) pty_.peerWrite(answer.data(), answer.size());
    }
  }
}

namespace {

// Adds the bytes from index from onwards modulo 256, so the caller leaves out the start bytes.
void finish(FdlBytes& f, size_t from) {
  uint8_t sum = 0;
  for (size_t i = from; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
  f.push_back(sum);
  f.push_back(0x16);
}

}  // namespace

FdlBytes FdlStation::sd1(uint8_t da, uint8_t sa, uint8_t fc) {
  FdlBytes f{0x10, da, sa, fc};
  finish(f, 1);
  return f;
}

FdlBytes FdlStation::sd2(uint8_t da, uint8_t sa, uint8_t fc, const FdlBytes& data, const FdlBytes& dstExt,
                         const FdlBytes& srcExt) {
  // LE covers the addresses, the function code, both extensions and the data: two data bytes alone
  // give 5. Extensions and data together must stay within 252 bytes to fit.
  const auto le = static_cast<uint8_t>(3 + dstExt.size() + srcExt.size() + data.size());
  FdlBytes f{0x68, le, le, 0x68, static_cast<uint8_t>(da | (dstExt.empty() ? 0 : 0x80)),
             static_cast<uint8_t>(sa | (srcExt.empty() ? 0 : 0x80)), fc};
  f.insert(f.end(), dstExt.begin(), dstExt.end());
  f.insert(f.end(), srcExt.begin(), srcExt.end());
  f.insert(f.end(), data.begin(), data.end());
  finish(f, 4);
  return f;
}

// The telegram carries no length, so data8 has to hold exactly eight bytes.
FdlBytes FdlStation::sd3(uint8_t da, uint8_t sa, uint8_t fc, const FdlBytes& data8) {
  FdlBytes f{0xA2, da, sa, fc};
  f.insert(f.end(), data8.begin(), data8.end());
  finish(f, 1);
  return f;
}

}  // namespace qx::test
