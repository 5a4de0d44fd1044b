/*
 * Plays the device's end of a framed serial protocol. The callback from peer() passes each write
 * to answer(), which checks the framing, records the command and returns one whole reply frame. A
 * request with a payload comes as two writes, so the header is held in pendingHeader_ until the
 * payload follows. respond() builds the reply from the configured routes, measurements and
 * statuses, and a scripted reply, if one is queued, takes its place.
 */
#include "qx/fakes/drk2x0.h"

#include <algorithm>
#include <cstring>

#include "qx/bytes.h"

namespace qx::fakes {

namespace {
constexpr size_t kHeader = 12, kInfoHeader = 66, kInfoRoute = 7056, kMeasurementHeader = 162;

// Writes no terminator: the callers' buffers start zeroed, so shorter text is followed by zeros.
void putText(uint8_t* p, const std::string& s, size_t max) { std::memcpy(p, s.data(), std::min(s.size(), max)); }
}  // namespace

SimulatedDrk2x0::SimulatedDrk2x0(std::string m, uint32_t s) : model(std::move(m)), serial(s) {}

std::vector<uint8_t> SimulatedDrk2x0::infoPayload() const {
  // The vector starts zeroed, so unset bytes go out as 0. Two routes give 66 + 2 * 7056 = 14178
  // bytes.
  std::vector<uint8_t> p(kInfoHeader + routes.size() * kInfoRoute);
  putText(p.data(), model, 39);
  qx::putU32(p.data() + 40, serial);
  qx::putU16(p.data() + 44, hwVersion);
  qx::putU16(p.data() + 46, swVersion);
  qx::putU16(p.data() + 48, word48);
  for (int i = 0; i < 6; ++i) qx::putU16(p.data() + 50 + 2 * i, clock[i]);
  qx::putU16(p.data() + 62, outOfRouteCount);
  qx::putU16(p.data() + 64, static_cast<uint16_t>(routes.size()));
  for (size_t i = 0; i < routes.size(); ++i) {
    uint8_t* r = p.data() + kInfoHeader + i * kInfoRoute;
    qx::putU16(r, routes[i].number);
    putText(r + 2, routes[i].name, 40);
    putText(r + 42, routes[i].label, 40);
    qx::putU16(r + 82, routes[i].count);
    for (size_t j = 84; j < kInfoRoute; ++j) r[j] = static_cast<uint8_t>(j);  // what the drivers do not read
  }
  return p;
}

std::vector<uint8_t> SimulatedDrk2x0::measurementPayload(uint16_t m, const Measurement& x) {
  // Two blocks give 162 + 2 * 16384 = 32930 bytes.
  const size_t full = kMeasurementHeader + size_t{x.blocks} * 16384;
  std::vector<uint8_t> p(full);
  uint8_t* d = p.data();
  qx::putU16(d, x.word0);
  qx::putU16(d + 2, x.word2);
  qx::putU32(d + 4, x.value4);
  qx::putU32(d + 8, x.value8);
  putText(d + 20, x.text1, 40);
  putText(d + 60, x.text2, 40);
  qx::putU16(d + 100, x.code100);
  qx::putU16(d + 104, x.word104);
  qx::putU16(d + 106, x.code106);
  qx::putU32(d + 108, x.value108);
  qx::putU16(d + 116, x.code116);
  qx::putU16(d + 118, x.blocks);
  for (int i = 0; i < 6; ++i) qx::putU16(d + 120 + 2 * i, x.time[i]);
  qx::putU16(d + 132, x.word132);
  qx::putU32(d + 136, x.value136);
  for (uint32_t j = 0; j < uint32_t{x.blocks} * 8192; ++j) qx::putU16(d + kMeasurementHeader + 2 * j, sample(m, j));
  // lengthDelta changes the size only after the block count is written, so a test gets a payload
  // that disagrees with its own count. A cut larger than the payload leaves it empty instead of
  // going negative.
  const long size = static_cast<long>(full) + x.lengthDelta;
  p.resize(static_cast<size_t>(std::max(0L, size)));
  return p;
}

// The length field counts the payload alone, without the 12 header bytes. The chunk field is cut
// to 16 bits and is 0 when there is no payload.
std::vector<uint8_t> SimulatedDrk2x0::replyFrame(uint8_t command, int8_t status, std::span<const uint8_t> payload,
                                                 uint32_t chunk) {
  std::vector<uint8_t> f(kHeader + payload.size());
  qx::putU16(f.data(), 0x5869);
  f[2] = command;
  f[3] = static_cast<uint8_t>(status);
  qx::putU32(f.data() + 4, static_cast<uint32_t>(payload.size()));
  qx::putU16(f.data() + 8, static_cast<uint16_t>(payload.empty() ? 0 : chunk));
  qx::putU16(f.data() + 10, 0x9685);
  if (!payload.empty()) std::memcpy(f.data() + kHeader, payload.data(), payload.size());
  return f;
}

SimulatedTransport::Peer SimulatedDrk2x0::peer() {
  // The callback holds a bare this, so the object must outlive the transport that uses it.
  return [this](std::span<const uint8_t> written) { return answer(written); };
}

std::vector<uint8_t> SimulatedDrk2x0::answer(std::span<const uint8_t> w) {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> header;
  std::span<const uint8_t> payload;
  if (!pendingHeader_.empty()) {
    // The swap also empties pendingHeader_, so after a payload of the wrong size the next write is
    // read as a new header.
    header.swap(pendingHeader_);
    payload = w;
  } else {
    if (w.size() != kHeader || qx::getU16(w.data()) != 0x5869 || qx::getU16(w.data() + 10) != 0x9685 || w[3] != 0 ||
        qx::getU16(w.data() + 8) != 0) {
      ++badRequests;
      return {};
    }
    header.assign(w.begin(), w.end());
    if (qx::getU32(w.data() + 4) > 0) {
      pendingHeader_ = header;
      return {};
    }
  }
  // For a request without payload both sides are 0, so it passes here too.
  if (payload.size() != qx::getU32(header.data() + 4)) {
    ++badRequests;
    return {};
  }
  const uint8_t command = header[2];
  commands.push_back(command);
  payloads.emplace_back(payload.begin(), payload.end());
  // respond() runs even when a scripted reply replaces its result, so cursors, loaded and deleted
  // still change.
  std::vector<uint8_t> reply = respond(command, payload);
  if (!scripted.empty()) {
    reply = std::move(scripted.front());
    scripted.pop_front();
  }
  return reply;
}

std::vector<uint8_t> SimulatedDrk2x0::respond(uint8_t command, std::span<const uint8_t> payload) {
  // A forced status returns before the switch, so the command then has no side effects.
  if (auto it = statuses.find(command); it != statuses.end()) return replyFrame(command, it->second, {});
  switch (command) {
    case 0: return replyFrame(0, 0, infoPayload(), chunk);
    case 1:
    case 2: loaded.emplace_back(payload.begin(), payload.end()); return replyFrame(command, 0, {});
    case 3: {
      if (payload.size() != 6) return replyFrame(3, -1, {});
      const uint16_t route = qx::getU16(payload.data());
      // A second word of 1 restarts the route at its first measurement; other values carry on from
      // the last position.
      if (qx::getU16(payload.data() + 2) == 1) cursor_[route] = 0;
      size_t& at = cursor_[route];
      const auto it = measurements.find(route);
      if (it == measurements.end() || it->second.empty() || (at >= it->second.size() && !neverEnds))
        return replyFrame(3, 0, {});
      const uint16_t m = static_cast<uint16_t>(at);
      // With neverEnds the position keeps growing while the last measurement repeats: with two
      // stored, position 2 sends measurement 1 again but with samples made for number 2.
      const std::vector<uint8_t> p = measurementPayload(m, it->second[std::min(at++, it->second.size() - 1)]);
      return replyFrame(3, 0, p, chunk);
    }
    case 4:
      if (payload.size() != 2) return replyFrame(4, -1, {});
      deleted.push_back(qx::getU16(payload.data()));
      return replyFrame(4, 0, {});
    default: return replyFrame(command, -1, {});
  }
}

}  // namespace qx::fakes
