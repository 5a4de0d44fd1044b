// The simulated 41x monitor: decodes the master's SD2 requests and answers them from its items.
#include "qx/fakes/monitor.h"

#include <algorithm>

namespace qx::test {

// The station calls respond for incoming frames. The setters and respond share lock_, so a test
// can change items and faults while frames are being answered.
SimulatedMonitor::SimulatedMonitor(PseudoTerminalPair& pty, uint8_t station, uint8_t master, bool drk411)
    : station_address_(station),
      master_(master),
      drk411_(drk411),
      station_(pty, [this](const FdlBytes& frame) { return respond(frame); }) {}

void SimulatedMonitor::setConfiguration(FdlBytes item) {
  std::lock_guard<std::mutex> lock(lock_);
  configuration_ = std::move(item);
}

void SimulatedMonitor::setWaveform(uint8_t channel, FdlBytes item) {
  std::lock_guard<std::mutex> lock(lock_);
  waveforms_[channel] = std::move(item);
}

void SimulatedMonitor::setParameters(FdlBytes item) {
  std::lock_guard<std::mutex> lock(lock_);
  parameters_ = std::move(item);
}

void SimulatedMonitor::setParamsED(FdlBytes item) {
  std::lock_guard<std::mutex> lock(lock_);
  paramsEd_ = std::move(item);
}

void SimulatedMonitor::setFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(lock_);
  faults_ = faults;
}

std::vector<SimulatedMonitor::Received> SimulatedMonitor::received() const {
  std::lock_guard<std::mutex> lock(lock_);
  return received_;
}

// Filters the copy made by received(), so lock_ is not held during the search. Just requests with
// function code 3 carry a command byte.
std::vector<SimulatedMonitor::Received> SimulatedMonitor::commands(uint8_t command) const {
  std::vector<Received> out;
  for (const Received& r : received())
    if (r.fc == 3 && r.command == command) out.push_back(r);
  return out;
}

// Puts a six-byte head before the item: the total as four bytes, low byte first, then a zero and
// the status. The total counts that zero, the status and the item, so a 10-byte item gives 12. A
// nonzero total argument replaces the computed one.
std::vector<FdlBytes> SimulatedMonitor::blocksOf(const FdlBytes& item, uint8_t status, uint32_t total,
                                                 size_t pieces) {
  if (total == 0) total = static_cast<uint32_t>(item.size() + 2);
  FdlBytes all{static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total >> 16),
               static_cast<uint8_t>(total >> 24), 0, status};
  all.insert(all.end(), item.begin(), item.end());
  // Rounds up so that the data never needs more than the requested pieces: 16 bytes in 3 pieces
  // gives blocks of 6, 6 and 4. When the data runs out early, empty blocks make up the number: 8
  // bytes in 7 pieces gives four blocks of 2 and three empty ones.
  const size_t per = pieces ? (all.size() + pieces - 1) / pieces : kBlockBytes;
  std::vector<FdlBytes> blocks;
  for (size_t at = 0; at < all.size(); at += per)
    blocks.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + per)));
  while (pieces && blocks.size() < pieces) blocks.emplace_back();
  return blocks;
}

// Replaces whatever is still waiting for this sap, so blocks of two answers never mix. With a
// total fault, just the head with the false total is queued, marked final.
void SimulatedMonitor::queueItem(uint8_t sap, const FdlBytes& item, size_t pieces) {
  auto& q = pending_[sap];
  q.clear();
  if (faults_.total) {
    q.emplace_back(blocksOf({}, faults_.status, faults_.total).front(), true);
    return;
  }
  auto blocks = blocksOf(item, faults_.status, 0, pieces);
  for (size_t i = 0; i < blocks.size(); ++i)
    q.emplace_back(std::move(blocks[i]), i + 1 == blocks.size() && !faults_.noFinalBlock);
}

// Uses up one count of a fault: 0 is off, 2 strikes twice, and a negative number strikes without
// end. It changes faults_, so lock_ must be held.
bool SimulatedMonitor::take(int& n) {
  if (n == 0) return false;
  if (n > 0) --n;
  return true;
}

// Echoes the low 15 bits of the request word, low byte first, and uses the top bit for the final
// mark. Word 0x8005 comes back as 05 00, or as 05 80 with the final block.
FdlBytes SimulatedMonitor::data(uint8_t sap, uint16_t word, const FdlBytes& payload, bool final) const {
  FdlBytes d{static_cast<uint8_t>(word), static_cast<uint8_t>(((word >> 8) & 0x7F) | (final ? 0x80 : 0))};
  d.insert(d.end(), payload.begin(), payload.end());
  return FdlStation::sd2(master_, station_address_, 0x08, d, {}, {sap});
}

FdlBytes SimulatedMonitor::respond(const FdlBytes& f) {
  // 68 LE LE 68 DA SA FC [extensions] data FCS 16
  if (f.size() < 9 || (f[4] & 0x7F) != station_address_) return {};
  size_t at = 7;
  uint8_t sap = 0;
  if (f[4] & 0x80) {
    // Bit 0x40 tells other extensions from a sap, and bit 0x80 says that another byte follows. The
    // bound keeps the checksum and end byte out of the walk.
    while (at + 2 < f.size()) {
      const uint8_t b = f[at++];
      if (!(b & 0x40)) sap = b & 0x3F;
      if (!(b & 0x80)) break;
    }
  }
  // The source extensions are skipped without being kept; the step is still needed so that the
  // data starts at the right byte.
  if (f[5] & 0x80)
    while (at + 2 < f.size() && (f[at++] & 0x80)) {
    }
  Received r;
  r.sap = sap;
  r.fc = f[6] & 0x0F;
  r.data.assign(f.begin() + static_cast<std::ptrdiff_t>(at), f.end() - 2);
  if (r.data.size() >= 2) r.word = static_cast<uint16_t>(r.data[0] | r.data[1] << 8);
  if (r.fc == 3 && r.data.size() >= 4) {
    r.command = r.data[2];
    r.params.assign(r.data.begin() + 4, r.data.end());
  }
  std::lock_guard<std::mutex> lock(lock_);
  // Recorded before any fault applies, so tests also see requests that get no answer or a busy
  // one.
  received_.push_back(r);
  if (take(faults_.silence)) return {};
  if (take(faults_.garbage)) return {0x10, master_, station_address_, 0x00, 0x00, 0x16};
  if ((r.fc == 3 || r.fc == 5) && take(faults_.busyCommands)) return FdlStation::sd1(master_, station_address_, 0x02);
  // A new command or start ends the repeat check for this sap; otherwise a poll reusing the last
  // word would get the old answer.
  if (r.fc == 3 || r.fc == 5) lastPoll_.erase(sap);
  if (r.fc == 5) {  // start
    pending_[sap].clear();
    pending_[sap].emplace_back(FdlBytes{}, true);
    return FdlStation::sd1(master_, station_address_, 0x00);
  }
  if (r.fc == 3) {
    if (r.command == 1 && take(faults_.ueToCommand1)) return FdlStation::sd1(master_, station_address_, 0x01);
    // A command may come in several parts, marked by the top bit of the last one. Earlier parts
    // are only acknowledged, and the command is taken from the last part.
    const bool last = (r.word & 0x8000) != 0;
    if (!last) return FdlStation::sd1(master_, station_address_, 0x00);
    switch (r.command) {
      case 1: pending_[sap].assign(1, {FdlBytes{}, true}); break;
      case 3: queueItem(sap, paramsEd_, drk411_ ? 7 : 3); break;
      case 5: queueItem(sap, configuration_); break;
      case 8: queueItem(sap, r.params.empty() ? FdlBytes{} : waveforms_[r.params[0]]); break;
      case 9: queueItem(sap, parameters_); break;
      default: pending_[sap].clear(); break;
    }
    return FdlStation::sd1(master_, station_address_, 0x00);
  }
  if (r.fc == 12) {  // poll
    if (take(faults_.busyPolls)) return FdlStation::sd1(master_, station_address_, 0x09);
    const auto repeated = lastPoll_.find(sap);
    // The same word as in the last poll means a repeat, so the stored frame goes out again and the
    // queue does not advance.
    if (repeated != lastPoll_.end() && repeated->second.first == r.word) return repeated->second.second;
    auto& q = pending_[sap];
    if (q.empty()) return FdlStation::sd1(master_, station_address_, 0x09);
    auto [payload, final] = q.front();
    q.pop_front();
    FdlBytes answer = data(sap, r.word, payload, final);
    lastPoll_[sap] = {r.word, answer};
    // The block is lost only after it was stored. If the poll with word 3 gets nothing, polling
    // with 3 again delivers that block, and 4 moves on to the next.
    if (take(faults_.lostBlocks)) return {};
    return answer;
  }
  return {};
}

}  // namespace qx::test
