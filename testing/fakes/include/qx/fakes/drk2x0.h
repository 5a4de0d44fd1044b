// A simulated DRK-210 or DRK-220 data collector: the device end of its USB bulk link, for a
// SimulatedTransport.
//
// A request is its 12-byte header and, when the header announces one, its payload as the next
// write. The device answers commands 0 (device information from the fields below), 1 and 2
// (route header, points and the empty point that ends the route: kept in `loaded`), 3 (the
// measurements of a route from `measurements`: the first one when the request's second word is
// 1, the next one when it is 0, nothing after the last unless `neverEnds`) and 4 (delete route: kept in `deleted`).
// Replies carry their payload in chunks of `chunk` bytes. A command in `statuses` is answered with
// that status byte and no payload; the replies queued in `scripted` replace the next answers one
// each, byte for byte (an empty one: silence). Requests whose header is wrong are counted in
// `badRequests` and not answered.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "qx/transport.h"

namespace qx::fakes {

class SimulatedDrk2x0 {
 public:
  struct Route {
    uint16_t number = 0;
    std::string name;   // device code page bytes
    std::string label;  // the 40 bytes at 42
    uint16_t count = 0;
  };
  struct Measurement {
    uint16_t word0 = 0;
    uint16_t word2 = 0;  // must be 0
    uint32_t value4 = 0, value8 = 0;
    std::string text1, text2;  // device code page bytes, at most 40
    uint16_t code100 = 0, word104 = 0, code106 = 0;
    uint32_t value108 = 0;
    uint16_t code116 = 0;
    uint16_t blocks = 1;  // K: 8192 samples of 16 bits per block
    uint16_t time[6] = {2026, 3, 14, 9, 26, 53};
    uint16_t word132 = 0;
    uint32_t value136 = 0;
    int lengthDelta = 0;  // bytes added to (or taken from) the reply
  };

  explicit SimulatedDrk2x0(std::string model = "DRK-210", uint32_t serial = 1001);

  std::string model;
  uint32_t serial;
  uint16_t hwVersion = 2, swVersion = 3, word48 = 0;
  uint16_t clock[6] = {2026, 12, 19, 10, 20, 30};
  uint16_t outOfRouteCount = 0;
  std::vector<Route> routes;
  std::map<uint16_t, std::vector<Measurement>> measurements;  // by route index
  bool neverEnds = false;  // command 3 never answers the end: past the last it repeats the last one
  uint32_t chunk = 32768;
  std::map<uint8_t, int8_t> statuses;
  std::deque<std::vector<uint8_t>> scripted;

  // What the device received.
  std::vector<uint8_t> commands;               // every well-formed request's command, in order
  std::vector<std::vector<uint8_t>> payloads;  // and its payload
  std::vector<std::vector<uint8_t>> loaded;    // payloads of commands 1 and 2, in order
  std::vector<uint16_t> deleted;
  int badRequests = 0;

  // Sample j of measurement m's block (what the device sends).
  static uint16_t sample(uint16_t m, uint32_t j) { return static_cast<uint16_t>(m * 7919u + j); }
  // The device information record (reply of command 0).
  std::vector<uint8_t> infoPayload() const;
  // The reply payload of measurement m of a route (162 bytes and K × 16384 bytes of samples).
  static std::vector<uint8_t> measurementPayload(uint16_t m, const Measurement& measurement);
  // A reply frame: header (status, length, chunk size) and payload.
  static std::vector<uint8_t> replyFrame(uint8_t command, int8_t status, std::span<const uint8_t> payload,
                                         uint32_t chunk = 32768);

  // The device end for SimulatedTransport (the device must outlive the transport).
  SimulatedTransport::Peer peer();
  std::vector<uint8_t> answer(std::span<const uint8_t> written);

 private:
  std::vector<uint8_t> respond(uint8_t command, std::span<const uint8_t> payload);

  std::mutex mutex_;
  std::vector<uint8_t> pendingHeader_;  // a header whose payload is still to come
  std::map<uint16_t, size_t> cursor_;   // next measurement by route index
};

}  // namespace qx::fakes
