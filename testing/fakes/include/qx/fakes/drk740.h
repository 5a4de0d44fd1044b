// A simulated DRK-740 analyzer: the device end of its framed link, for a SimulatedTransport.
//
// The device answers commands 30 (device information), 31 and 32 (route header and points: kept
// in `loaded`; a route header takes the first free route slot, status -2 when none is free, with
// the slot's index as its number and its name, second text and point count from the header), 33
// (measurements of a route, from `routes`; status -1 past the last index) and 4 (delete route:
// kept in `deleted`, the slot of that number freed; status -1 for an index in `rejectDelete`). The device has 8
// route slots, all free. Requests whose frame or CRC is wrong are counted in `badRequests` and
// not answered. The faults queued in `faults` change the next replies one each: silence, a short
// header, a wrong header field, a status byte, a bad CRC, a reply cut short, a length of the
// test's choice.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qx/transport.h"

namespace qx::fakes {

class SimulatedDrk740 {
 public:
  struct Measurement {
    enum Kind { kMeasured, kEmpty, kExecutionError, kRomError } kind = kMeasured;
    uint16_t channels = 1;         // C
    uint16_t blocks = 1;           // B: 8192 samples of each channel per block
    std::vector<uint32_t> values;  // the N extra values
    uint16_t word436 = 0, word438 = 0;
    int lengthDelta = 0;  // bytes added to (or taken from) the reply: a length that disagrees
    // The 504-byte measurement header as the device keeps it (the words at 4, 414, 436, 438 and
    // the count at 500 are set from the fields above); empty: zeros with the index at 0.
    std::vector<uint8_t> header;
  };
  enum class Fault {
    kNone,         // the device's own answer
    kSilence,      // no answer
    kShortHeader,  // 5 bytes only
    kSignature,    // header fields: signature, command, reserved word, trailer
    kCommand,
    kReserved,
    kTrailer,
    kStatus,  // the status byte `value`
    kBadCrc,
    kCut,     // the reply without its last 10 bytes
    kLength,  // a header announcing `value` bytes, nothing after it
  };
  struct FaultStep {
    Fault fault;
    uint32_t value = 0;
  };

  SimulatedDrk740();

  // The device information block: identity (hardware and software versions are sent in bytes 61
  // and 63), route slots (slot count at 86; a free slot has no points) and the counts of the
  // out-of-route entry.
  std::vector<uint8_t> info;
  void setIdentity(uint32_t serial, uint8_t hw, uint8_t sw);
  void setSlot(size_t i, uint16_t number, const std::string& name, uint16_t points, const std::string& label = {});
  void setSlotCount(int16_t n);

  std::map<uint16_t, std::vector<Measurement>> routes;  // by route index
  bool neverEnds = false;                               // command 33 answers an empty index for every index, never -1
  std::set<uint16_t> rejectDelete;
  // A command whose reply payload is these bytes (instead of the device's own answer).
  std::map<uint8_t, std::vector<uint8_t>> rawReplies;
  std::deque<FaultStep> faults;

  // What the device received.
  std::vector<uint8_t> commands;               // every well-formed request's command, in order
  std::vector<std::vector<uint8_t>> payloads;  // and its payload
  std::vector<std::vector<uint8_t>> loaded;    // payloads of commands 31 and 32, in order
  std::vector<uint16_t> deleted;
  int badRequests = 0;

  // The sample j of channel k of measurement m (what the device sends).
  static int32_t sample(uint16_t m, uint16_t k, uint32_t j) {
    return static_cast<int32_t>(m * 7919u + k * 1000003u + j);
  }
  // The reply payload of a measurement (header, channel blocks, values).
  static std::vector<uint8_t> measurementPayload(uint16_t index, const Measurement& m);
  // A reply frame: header, payload and its CRC (status 0).
  static std::vector<uint8_t> replyFrame(uint8_t command, int8_t status, std::span<const uint8_t> payload);

  // The device end for SimulatedTransport (the device must outlive the transport).
  SimulatedTransport::Peer peer();
  std::vector<uint8_t> answer(std::span<const uint8_t> request);

 private:
  std::vector<uint8_t> respond(uint8_t command, std::span<const uint8_t> payload);
  std::mutex mutex_;
};

}  // namespace qx::fakes
