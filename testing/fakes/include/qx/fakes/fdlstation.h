// A simulated PROFIBUS FDL station behind the master side of a pseudo-terminal pair: it reads the
// request telegrams that a port on the slave side sends and answers each with the bytes its
// responder gives (none: silence). Frame builders make the answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qx/serial.h"

namespace qx::test {

using FdlBytes = std::vector<uint8_t>;

class FdlStation {
 public:
  // Gets each whole request telegram; answers the bytes to send back.
  using Responder = std::function<FdlBytes(const FdlBytes& request)>;

  explicit FdlStation(PseudoTerminalPair& pty, Responder responder = {});
  ~FdlStation();
  FdlStation(const FdlStation&) = delete;
  FdlStation& operator=(const FdlStation&) = delete;

  void setResponder(Responder responder);
  // The requests received so far, each as it arrived.
  std::vector<FdlBytes> requests() const;

  // Answer frames. Extensions are given as the bytes that follow DA and SA (each with its 0x80
  // and 0x40 bits); the addresses get bit 7 when their extensions are not empty.
  static FdlBytes sd1(uint8_t da, uint8_t sa, uint8_t fc);
  static FdlBytes sd2(uint8_t da, uint8_t sa, uint8_t fc, const FdlBytes& data, const FdlBytes& dstExt = {},
                      const FdlBytes& srcExt = {});
  static FdlBytes sd3(uint8_t da, uint8_t sa, uint8_t fc, const FdlBytes& data8);
  static FdlBytes sd4(uint8_t da, uint8_t sa) { return {0xDC, da, sa}; }
  static FdlBytes sc() { return {0xE5}; }

 private:
  void run();

  PseudoTerminalPair& pty_;
  mutable std::mutex lock_;
  Responder responder_;
  std::vector<FdlBytes> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qx::test
