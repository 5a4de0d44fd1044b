// qxe2emonitor: a simulated DRK-411 online monitor on a pseudo-terminal, for the end-to-end walk.
// It opens the pair, writes the port's path (the side the product opens) as one line on standard
// output and answers the PROFIBUS master on the other side until it is stopped (SIGTERM, SIGINT)
// or its standard input closes. The monitor is station 3 of master 125; its configuration has the
// vibration channel 1 alone (velocity in mm/s up to 1000 Hz, 8192 samples: a point of the
// delivered defaults matches it), and channel 1 a waveform of 8192 samples, a 50 Hz sine of
// about 100 mm/s at 2560 samples a second (the unsigned raw 400 +- 400 at a scale of 0.25); its
// parameters are zero.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "qx/fakes/monitor.h"
#include "qx/serial.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

Bytes configuration() {
  Bytes b(2372, 0);
  put32(b, 0, 0x464E4F43);
  std::memcpy(b.data() + 4, "DRK-411", 8);
  put16(b, 22, 2);       // the block's format
  put16(b, 28, 0x0001);  // the vibration channels: 1
  put16(b, 30, 0x0000);  // no tachometer
  put16(b, 34, 1000);    // the upper frequency, Hz
  put16(b, 36, 1);       // 8192 samples
  put16(b, 38, 1);       // velocity, mm/s
  for (int j = 0; j < 16; ++j) put16(b, 148 + 36 * j, 0xFFFF);
  return b;
}

// The scale, the sample count, the samples, then the marks of the three tachometers (a resolution
// and a count each, none here).
Bytes waveform() {
  constexpr uint32_t samples = 8192;
  constexpr float scale = 0.25f;
  Bytes b(8 + 2 * samples + 3 * 6, 0);
  std::memcpy(b.data(), &scale, 4);
  put32(b, 4, samples);
  for (uint32_t i = 0; i < samples; ++i) {
    const double v = 400.0 + 400.0 * std::sin(2.0 * 3.14159265358979 * 50.0 * i / 2560.0);
    put16(b, 8 + 2 * i, static_cast<uint16_t>(std::lround(v)));  // unsigned, as the monitor sends them
  }
  return b;
}

Bytes paramsEd() {
  Bytes b(100, 0);
  put32(b, 0, 0x00240229);
  put32(b, 4, 0x00235958);
  put32(b, 28, 1);
  return b;
}

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main() {
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  qx::PseudoTerminalPair pty;
  if (pty.open() != 0) {
    std::fprintf(stderr, "qxe2emonitor: no pseudo-terminal\n");
    return 2;
  }
  auto monitor = std::make_unique<qx::test::SimulatedMonitor>(pty, 3, 125, true);
  monitor->setConfiguration(configuration());
  monitor->setParamsED(paramsEd());
  monitor->setWaveform(1, waveform());
  monitor->setParameters(Bytes(4096, 0));
  std::printf("%s\n", pty.slavePath().c_str());
  std::fflush(stdout);
  while (!g_stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int n = ::poll(&in, 1, 200);
    if (n > 0) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;  // the walk closed its end
    }
  }
  std::fprintf(stderr, "qxe2emonitor: %zu requests answered\n", monitor->received().size());
  monitor.reset();
  return 0;
}
