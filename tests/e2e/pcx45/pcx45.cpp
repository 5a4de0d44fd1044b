// qxe2epcx45: a simulated PCX-45 analyzer with its memory on a pseudo-terminal, for the end-to-end
// walk. It opens the pair, writes the port's path (the side the product opens) as one line on
// standard output and answers the computer on the other side until it is stopped (SIGTERM, SIGINT)
// or its standard input closes. Its memory starts with the empty route 0 (no point measured outside
// routes); the routes the computer loads are kept as they came.
//
// Each line on standard input is the analyzer taken round the plant: every route it holds gets a
// measurement at each of its points (dated 2026-01-05 09:30:00, kept as the route's measured
// points), replacing what it measured before. The waveform of the route's point n (from 1) is 8192
// samples at 2560 a second (the upper frequency 1000 Hz) of a sine of n x 25 Hz and 5 + 5 n units
// at its peak, as signed 16-bit counts of 1/128 unit (the counts rounded to the nearest): a stored
// value that comes from another point, another scale or another sample shows. What it did goes to
// standard error, a line each.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "qx/fakes/analyzer.h"

namespace {

using qx::fakes::SimulatedPcx45;

constexpr size_t kSamples = 8192;
constexpr float kScale = 1.0f / 128.0f;
constexpr uint16_t kAnalysis = 2560;  // samples a second
const uint8_t kMeasured[6] = {5, 1, 26, 9, 30, 0};  // day, month, year - 2000, hour, minute, second

// The measurement of the route's point n (from 1) as the analyzer hands it back: the record the
// computer wrote with the date, the analysis frequency, the scales and the samples' length.
SimulatedPcx45::Measurement measured(const tagPCX45Record& written, size_t n) {
  SimulatedPcx45::Measurement m;
  m.record = written;
  tagPCX45PointRecord& p = m.record.point;
  std::memcpy(p.time, kMeasured, sizeof kMeasured);
  p.analysis = kAnalysis;
  p.scale1 = p.scale2 = kScale;
  const size_t channels = p.channels + 1u;
  std::vector<int16_t> counts(kSamples * channels);
  const double peak = 5.0 + 5.0 * static_cast<double>(n), hz = 25.0 * static_cast<double>(n);
  for (size_t ch = 0; ch < channels; ++ch)
    for (size_t i = 0; i < kSamples; ++i)
      counts[ch * kSamples + i] = static_cast<int16_t>(
          std::lround(peak / kScale * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kAnalysis)));
  p.dataLength = static_cast<uint32_t>(counts.size() * 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(counts.data());
  m.blocks.assign((p.dataLength + 127) / 128, qx::fakes::XmBlock{});
  for (size_t at = 0; at < p.dataLength; at += 128)
    std::memcpy(m.blocks[at / 128].data(), bytes + at, std::min<size_t>(128, p.dataLength - at));
  return m;
}

void measureRoutes(SimulatedPcx45& analyzer) {
  for (SimulatedPcx45::Route& route : analyzer.routes()) {
    const uint16_t number = route.header.header.number;
    if (number == 0) continue;
    std::vector<SimulatedPcx45::Measurement> list;
    for (size_t k = 0; k < route.points.size(); ++k) list.push_back(measured(route.points[k], k + 1));
    analyzer.setMeasurements(number, list);
    route.header.header.kept = static_cast<uint16_t>(list.size());
    analyzer.setRoute(route.header);
    std::fprintf(stderr, "qxe2epcx45: route %u measured at %zu points\n", number, list.size());
  }
}

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main() {
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  auto analyzer = std::make_unique<SimulatedPcx45>();
  tagPCX45Info info{};
  info.versionSerial = 0x00032026;  // version 3, serial 2026 in BCD
  std::memcpy(info.clock, kMeasured, sizeof kMeasured);
  info.word14 = 58572;
  analyzer->useMemory();
  analyzer->setInfo(info);
  analyzer->setRoute(tagPCX45Record{});  // route 0: nothing measured outside routes
  if (analyzer->start() != ERROR_SUCCESS) {
    std::fprintf(stderr, "qxe2epcx45: no pseudo-terminal\n");
    return 2;
  }
  std::printf("%s\n", analyzer->slavePath().c_str());
  std::fflush(stdout);
  size_t reported = 0;
  while (!g_stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int n = ::poll(&in, 1, 200);
    if (n > 0) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;  // the walk closed its end
      if (c == '\n') measureRoutes(*analyzer);
    }
    // The routes as the computer wrote them, once each.
    const std::vector<SimulatedPcx45::Route> routes = analyzer->routes();
    for (; reported < routes.size(); ++reported)
      if (routes[reported].header.header.number != 0)
        std::fprintf(stderr, "qxe2epcx45: route %u loaded with %u points\n", routes[reported].header.header.number,
                     routes[reported].header.header.points);
  }
  std::fprintf(stderr, "qxe2epcx45: %zu requests answered\n", analyzer->requests().size());
  analyzer.reset();
  return 0;
}
