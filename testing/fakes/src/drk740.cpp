/*
 * Plays a device whose request arrives as one write and whose payloads carry a checksum. answer()
 * validates and records the request, then lets respond() act on it or applies the next queued
 * fault. The byte image in info is the shared state: the setters write it, command 30 sends it
 * whole, command 31 fills a free slot in it and command 4 clears one.
 */
#include "qx/fakes/drk740.h"

#include <algorithm>
#include <cstring>

#include "qx/bytes.h"
#include "qx/zip.h"

namespace qx::fakes {

namespace {
constexpr size_t kInfoSize = 8690;
// Complements the result of crc32Of. replyFrame() and answer() both use it, so the two directions
// follow one rule.
uint32_t crcOf(const uint8_t* p, size_t n) { return ~qx::zip::crc32Of(0, p, n); }
}  // namespace

SimulatedDrk740::SimulatedDrk740() : info(kInfoSize, 0) {
  setIdentity(1001, 2, 3);
  // The image is all zeros at this point, so the eight slots have no points and count as free.
  setSlotCount(8);
}

void SimulatedDrk740::setIdentity(uint32_t serial, uint8_t hw, uint8_t sw) {
  qx::putU32(info.data() + 56, serial);
  info[60] = 0;
  info[61] = hw;
  info[62] = 0;
  info[63] = sw;
}

// Slots are 86 bytes each from offset 90, and 100 of them end at 90 + 8600 = 8690, the size of
// info, so i must be below 100. The name stops at 39 bytes, which keeps byte 41 zero, while a
// 40-byte label runs right up to the points at 82.
void SimulatedDrk740::setSlot(size_t i, uint16_t number, const std::string& name, uint16_t points,
                              const std::string& label) {
  uint8_t* e = info.data() + 90 + 86 * i;
  std::memset(e, 0, 86);
  qx::putU16(e, number);
  std::memcpy(e + 2, name.data(), std::min<size_t>(name.size(), 39));
  std::memcpy(e + 42, label.data(), std::min<size_t>(label.size(), 40));
  qx::putU16(e + 82, points);
}

// The count is stored as its 16-bit pattern. respond() reads it back as signed and clamps it to
// 0..100, so a negative count acts there as no slots.
void SimulatedDrk740::setSlotCount(int16_t n) { qx::putU16(info.data() + 86, static_cast<uint16_t>(n)); }

std::vector<uint8_t> SimulatedDrk740::measurementPayload(uint16_t index, const Measurement& m) {
  // A block is 8192 samples of 4 bytes per channel: 2 channels of 3 blocks take 196608 bytes.
  const size_t channelBytes = size_t{m.channels} * m.blocks * 32768;
  std::vector<uint8_t> p(504 + channelBytes + m.values.size() * 4);
  if (m.header.empty())
    qx::putU16(p.data(), index);
  else
    std::memcpy(p.data(), m.header.data(), std::min<size_t>(m.header.size(), 504));
  // Written after the custom header is copied, so the counts in the payload match the data even
  // when a test supplies its own header. The channel field holds the count less one: a single
  // channel is stored as 0.
  qx::putU16(p.data() + 4, static_cast<uint16_t>(m.channels - 1));
  qx::putU16(p.data() + 414, m.blocks);
  qx::putU16(p.data() + 436, m.word436);
  qx::putU16(p.data() + 438, m.word438);
  qx::putU32(p.data() + 500, static_cast<uint32_t>(m.values.size()));
  uint8_t* s = p.data() + 504;
  const uint32_t perChannel = uint32_t{m.blocks} * 8192;
  for (uint16_t k = 0; k < m.channels; ++k)
    for (uint32_t j = 0; j < perChannel; ++j, s += 4) qx::putU32(s, static_cast<uint32_t>(sample(index, k, j)));
  for (uint32_t v : m.values) {
    qx::putU32(s, v);
    s += 4;
  }
  // The counts above keep their values, so the payload contradicts itself while replyFrame() still
  // gives it a correct length and checksum.
  if (m.lengthDelta > 0) p.resize(p.size() + static_cast<size_t>(m.lengthDelta));
  if (m.lengthDelta < 0) p.resize(p.size() - std::min(p.size(), static_cast<size_t>(-m.lengthDelta)));
  return p;
}

// The length field includes the 4 checksum bytes, so an empty payload gives length 4 and a frame
// of 16 bytes.
std::vector<uint8_t> SimulatedDrk740::replyFrame(uint8_t command, int8_t status, std::span<const uint8_t> payload) {
  std::vector<uint8_t> f(12 + payload.size() + 4);
  qx::putU16(f.data(), 0x5869);
  f[2] = command;
  f[3] = static_cast<uint8_t>(status);
  qx::putU32(f.data() + 4, static_cast<uint32_t>(payload.size() + 4));
  qx::putU16(f.data() + 10, 0x9685);
  if (!payload.empty()) std::memcpy(f.data() + 12, payload.data(), payload.size());
  // The checksum covers the payload only, so a changed header byte does not upset it.
  qx::putU32(f.data() + 12 + payload.size(), crcOf(payload.data(), payload.size()));
  return f;
}

SimulatedTransport::Peer SimulatedDrk740::peer() {
  return [this](std::span<const uint8_t> written) { return answer(written); };
}

std::vector<uint8_t> SimulatedDrk740::respond(uint8_t command, std::span<const uint8_t> payload) {
  // A bare 12-byte header with length 0 and no checksum, unlike replyFrame() with an empty
  // payload.
  auto empty = [&](int8_t status) {
    std::vector<uint8_t> f(12, 0);
    qx::putU16(f.data(), 0x5869);
    f[2] = command;
    f[3] = static_cast<uint8_t>(status);
    qx::putU16(f.data() + 10, 0x9685);
    return f;
  };
  // A raw reply comes first and skips the switch, so the command changes no state.
  if (auto raw = rawReplies.find(command); raw != rawReplies.end()) return replyFrame(command, 0, raw->second);
  switch (command) {
    case 30: return replyFrame(command, 0, info);
    case 31: {
      // The first free slot (no points) among those the device has.
      const auto slots = std::clamp<int16_t>(static_cast<int16_t>(qx::getU16(info.data() + 86)), 0, 100);
      int16_t free = -1;
      for (int16_t i = 0; i < slots && free < 0; ++i)
        if (qx::getU16(info.data() + 90 + 86 * static_cast<size_t>(i) + 82) == 0) free = i;
      // A payload of the wrong size and a full table both give -2. The size test comes before the
      // copies below, which read up to byte 95.
      if (payload.size() != 96 || free < 0) return empty(-2);
      uint8_t* e = info.data() + 90 + 86 * static_cast<size_t>(free);
      std::memset(e, 0, 86);
      // The slot takes its own index as its number. Points of 0 in the payload would leave the
      // slot counted as free.
      qx::putU16(e, static_cast<uint16_t>(free));
      std::memcpy(e + 2, payload.data() + 14, 39);
      std::memcpy(e + 42, payload.data() + 54, 40);
      std::memcpy(e + 82, payload.data() + 94, 2);
      loaded.emplace_back(payload.begin(), payload.end());
      return empty(0);
    }
    case 32: loaded.emplace_back(payload.begin(), payload.end()); return empty(0);
    case 4: {
      // A payload too short for a number is taken as a request to delete 0.
      const uint16_t index = payload.size() >= 2 ? qx::getU16(payload.data()) : 0;
      if (rejectDelete.count(index)) return empty(-1);
      deleted.push_back(index);
      const auto slots = std::clamp<int16_t>(static_cast<int16_t>(qx::getU16(info.data() + 86)), 0, 100);
      for (int16_t i = 0; i < slots; ++i) {
        uint8_t* e = info.data() + 90 + 86 * static_cast<size_t>(i);
        // The points test matters for number 0: a cleared slot also reads as number 0 and would
        // match first. When no slot matches, the reply is still success.
        if (qx::getU16(e) == index && qx::getU16(e + 82) != 0) {
          std::memset(e, 0, 86);
          break;
        }
      }
      return empty(0);
    }
    case 33: {
      if (payload.size() < 4) return empty(-1);
      const uint16_t route = qx::getU16(payload.data()), index = qx::getU16(payload.data() + 2);
      // Checked before the lookup, so any route and index get the same 416 zero bytes as an empty
      // measurement.
      if (neverEnds) return replyFrame(command, 0, std::vector<uint8_t>(416, 0));
      auto it = routes.find(route);
      if (it == routes.end() || index >= it->second.size()) return empty(-1);
      const Measurement& m = it->second[index];
      switch (m.kind) {
        case Measurement::kEmpty: return replyFrame(command, 0, std::vector<uint8_t>(416, 0));
        case Measurement::kExecutionError: return empty(-2);
        case Measurement::kRomError: return empty(-3);
        case Measurement::kMeasured: return replyFrame(command, 0, measurementPayload(index, m));
      }
      return empty(-1);
    }
    default: return empty(-1);
  }
}

std::vector<uint8_t> SimulatedDrk740::answer(std::span<const uint8_t> request) {
  std::lock_guard lock(mutex_);
  if (request.size() < 12 || qx::getU16(request.data()) != 0x5869 || qx::getU16(request.data() + 10) != 0x9685) {
    ++badRequests;
    return {};
  }
  const uint32_t length = qx::getU32(request.data() + 4);
  std::span<const uint8_t> payload;
  // Length 0 means a bare header. Otherwise it includes the checksum, so it is at least 4: a
  // 96-byte payload has length 100 and a write of 112 bytes.
  if (length) {
    if (length < 4 || request.size() != 12 + size_t{length}) {
      ++badRequests;
      return {};
    }
    payload = request.subspan(12, length - 4);
    if (crcOf(payload.data(), payload.size()) != qx::getU32(request.data() + 12 + payload.size())) {
      ++badRequests;
      return {};
    }
  } else if (request.size() != 12) {
    ++badRequests;
    return {};
  }
  const uint8_t command = request[2];
  commands.push_back(command);
  payloads.emplace_back(payload.begin(), payload.end());
  if (faults.empty()) return respond(command, payload);
  // One step is used up per well-formed request, after it has been recorded. A kNone step lets a
  // request through, so a test can aim a fault at a later one.
  const FaultStep step = faults.front();
  faults.pop_front();
  if (step.fault == Fault::kNone) return respond(command, payload);
  if (step.fault == Fault::kSilence) return {};
  // Faults of the header are made on the device's own answer (commands 31, 32 and 4 change
  // nothing for a faulty reply: the device has not performed them).
  std::vector<uint8_t> f = command == 30 || command == 33 ? respond(command, payload) : respond(30, {});
  // The borrowed info reply says command 30, so it is given the requested command before the fault
  // is applied.
  f[2] = command;
  switch (step.fault) {
    case Fault::kShortHeader: f.resize(5); break;
    case Fault::kSignature: f[0] ^= 0xFF; break;
    case Fault::kCommand: f[2] = static_cast<uint8_t>(command + 1); break;
    case Fault::kReserved: f[8] = 1; break;
    case Fault::kTrailer: f[11] ^= 0xFF; break;
    case Fault::kStatus: f[3] = static_cast<uint8_t>(step.value); break;
    case Fault::kBadCrc:
      // The last byte belongs to the checksum, which a bare 12-byte header lacks, so such a reply
      // stays as it is.
      if (f.size() > 12) f.back() ^= 0x55;
      break;
    // The length field still announces the full frame, so the reader is left waiting for the
    // missing bytes. Frames of 22 bytes or fewer shrink to the header.
    case Fault::kCut: f.resize(f.size() > 22 ? f.size() - 10 : 12); break;
    case Fault::kLength:
      // Only the header goes out, announcing step.value bytes that never follow.
      f.resize(12);
      qx::putU32(f.data() + 4, step.value);
      break;
    case Fault::kNone:
    case Fault::kSilence: break;
  }
  return f;
}

}  // namespace qx::fakes
