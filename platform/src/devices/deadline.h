// Time limits of device transfers: a limit counts from the start of the call.
#pragma once

#include <chrono>

#include "qx/transport.h"

namespace qx::devices {

using Clock = std::chrono::steady_clock;

// Whether a call that started at start still has time under timeoutMs (kNoTimeout: always).
inline bool timeLeft(DWORD timeoutMs, Clock::time_point start) {
  if (timeoutMs == kNoTimeout) return true;
  return Clock::now() - start < std::chrono::milliseconds(timeoutMs);
}

}  // namespace qx::devices
