// Simulated PCX-45 and PCX-25 analyzers on a pseudo-terminal master.
#include "qx/fakes/analyzer.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "qx/registry.h"
#include "qx/text.h"

namespace qx::fakes {

namespace {
constexpr uint8_t kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kC = 'C';
}  // namespace

// ---- XMODEM-CRC, the analyzer's end ----

uint16_t XmPeer::crc(const uint8_t* p, size_t n) {
  uint16_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c = static_cast<uint16_t>(c ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
  }
  return c;
}

bool XmPeer::readByte(uint8_t* b, int ms) { return pty_.peerRead(b, 1, ms) == 1; }

void XmPeer::writeByte(uint8_t b) {
  // Never blocks on a full line: a port side that reads nothing only loses the byte.
  pollfd p{pty_.masterFd(), POLLOUT, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) pty_.peerWrite(&b, 1);
}

bool XmPeer::receive(XmFile& file, const std::function<XmFaults()>& faults) {
  file.clear();
  XmFaults f;
  bool started = false;
  uint8_t expected = 1;
  int quiet = 0;
  for (;;) {
    if (stop_) return false;
    if (!started) writeByte(kC);
    uint8_t b = 0;
    if (!readByte(&b, wait_)) {
      if (started && ++quiet > 8) return false;  // the sender gave up
      continue;
    }
    quiet = 0;
    if (b == kEot && started) {
      if (f.ackEot) writeByte(kAck);
      return true;
    }
    if (b != kSoh) continue;  // noise, a stale 'C' or ACK
    uint8_t rest[132];
    const bool whole = pty_.peerRead(rest, sizeof rest, wait_ * 5) == sizeof rest;
    if (!started) {
      started = true;
      f = faults();
      if (f.cancel) {
        writeByte(kCan);
        writeByte(kCan);
        return false;
      }
    }
    if (!whole || static_cast<uint8_t>(rest[0] + rest[1]) != 0xFF || crc(rest + 2, 130) != 0) {
      writeByte(kNak);
      continue;
    }
    if (f.nakFirst > 0) {
      --f.nakFirst;
      writeByte(kNak);
      continue;
    }
    if (rest[0] == expected) {
      XmBlock block;
      std::memcpy(block.data(), rest + 2, 128);
      file.push_back(block);
      ++expected;
      writeByte(kAck);
    } else if (rest[0] == static_cast<uint8_t>(expected - 1)) {
      writeByte(kAck);
    } else {
      writeByte(kNak);
    }
  }
}

bool XmPeer::send(const XmFile& file, const XmFaults& f, int tries) {
  bool asked = false;
  for (int i = 0; (tries < 0 || i < tries) && !asked && !stop_; ++i) {
    uint8_t b = 0;
    asked = readByte(&b, wait_) && b == kC;
  }
  if (!asked || f.mute) return false;
  int badCrc = f.badCrcFirst;
  bool repeated = false;
  for (size_t i = 0; i < file.size();) {
    if (static_cast<int>(i) == f.cancelAt) {
      const uint8_t cancel[2] = {kCan, kCan};
      pty_.peerWrite(cancel, 2);
      return false;
    }
    uint8_t packet[133];
    uint8_t number = static_cast<uint8_t>(i + 1);
    if (static_cast<int>(i) == f.wrongNumber) number = static_cast<uint8_t>(number + 5);
    packet[0] = kSoh;
    packet[1] = number;
    packet[2] = static_cast<uint8_t>(255 - number);
    std::memcpy(packet + 3, file[i].data(), 128);
    const uint16_t c = crc(file[i].data(), 128);
    packet[131] = static_cast<uint8_t>(c >> 8);
    packet[132] = static_cast<uint8_t>(c);
    if (badCrc > 0) {
      --badCrc;
      packet[132] ^= 0xFF;
    }
    if (pty_.peerWrite(packet, sizeof packet) != sizeof packet) return false;
    uint8_t answer = 0;
    bool got = false;
    for (int w = 0; w < 10 && !got && !stop_; ++w)
      got = readByte(&answer, wait_) && (answer == kAck || answer == kNak || answer == kCan);
    if (!got || answer == kCan) return false;
    if (answer == kNak) continue;
    if (static_cast<int>(i) == f.repeatBlock && !repeated) {
      repeated = true;
      continue;
    }
    ++i;
  }
  // EOT until acknowledged; a receiver reading a whole packet's length may take a while to see it.
  for (int tries = 0; tries < 10 && !stop_; ++tries) {
    writeByte(kEot);
    for (int w = 0; w < 10 && !stop_; ++w) {
      uint8_t b = 0;
      if (readByte(&b, wait_) && b == kAck) return true;
    }
  }
  return false;
}

// ---- The analyzer's thread ----

SimulatedAnalyzer::~SimulatedAnalyzer() { stop(); }

DWORD SimulatedAnalyzer::start() {
  if (DWORD e = pty_.open()) return e;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return ERROR_SUCCESS;
}

void SimulatedAnalyzer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool SimulatedAnalyzer::mapPort(DWORD number) const {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialPortsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const std::u16string name = u"COM" + toUtf16(std::to_string(number));
  const std::u16string value = toUtf16(pty_.slavePath());
  const LSTATUS st = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(key);
  return st == ERROR_SUCCESS;
}

void SimulatedAnalyzer::faultReceive(const XmFaults& f) {
  std::lock_guard lock(mutex_);
  receiveFaults_.push_back(f);
}

void SimulatedAnalyzer::faultSend(const XmFaults& f) {
  std::lock_guard lock(mutex_);
  sendFaults_.push_back(f);
}

std::vector<XmBlock> SimulatedAnalyzer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

XmFaults SimulatedAnalyzer::nextFault(std::deque<XmFaults>& q) {
  std::lock_guard lock(mutex_);
  if (q.empty()) return {};
  XmFaults f = q.front();
  q.pop_front();
  return f;
}

void SimulatedAnalyzer::run() {
  XmPeer peer(pty_, wait_, stop_);
  greet(peer);
  while (!stop_) {
    XmFile request;
    if (!peer.receive(request, [this] { return nextFault(receiveFaults_); }) || request.empty()) continue;
    XmFile reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request[0]);
    }
    reply = answer(request[0]);
    if (reply.empty()) continue;
    peer.send(reply, nextFault(sendFaults_));
  }
}

// ---- PCX-45 ----

void SimulatedPcx45::setReply(uint8_t code, const XmFile& blocks) {
  std::lock_guard lock(mutex_);
  replies_[code] = blocks;
}

void SimulatedPcx45::queueReply(uint8_t code, const XmFile& blocks) {
  std::lock_guard lock(mutex_);
  queued_[code].push_back(blocks);
}

void SimulatedPcx45::failNext(uint8_t code, uint8_t errorByte) {
  std::lock_guard lock(mutex_);
  errors_[code] = errorByte;
}

XmFile SimulatedPcx45::answer(const XmBlock& request) {
  std::lock_guard lock(mutex_);
  const uint8_t code = request[0];
  XmFile reply;
  if (auto q = queued_.find(code); q != queued_.end() && !q->second.empty()) {
    reply = q->second.front();
    q->second.pop_front();
  } else {
    reply = replies_.count(code) ? replies_[code] : XmFile(1, XmBlock{});
  }
  if (reply.empty()) reply.push_back(XmBlock{});
  reply[0][0] = static_cast<uint8_t>(0x40 + code);
  if (auto e = errors_.find(code); e != errors_.end()) {
    reply.resize(1);
    reply[0][0] = e->second;
    errors_.erase(e);
  }
  return reply;
}

// ---- PCX-25 ----

void SimulatedPcx25::addMeasurement(const Measurement& m) {
  std::lock_guard lock(mutex_);
  measurements_.push_back(m);
}

void SimulatedPcx25::refuse(const std::string& request, const std::string& word) {
  std::lock_guard lock(mutex_);
  refusals_[request] = word;
}

XmFile SimulatedPcx25::hello() const {
  std::unique_lock lock(mutex_);
  hiCame_.wait_for(lock, std::chrono::seconds(2), [this] { return !hi_.empty(); });
  return hi_;
}

void SimulatedPcx25::greet(XmPeer& peer) {
  XmBlock hello;
  hello.fill(0x1A);
  std::memcpy(hello.data(), "HLLO", 4);
  std::memcpy(hello.data() + 4, info.data(), info.size());
  if (!peer.send(XmFile{hello}, nextFault(sendFaults_), -1)) return;
  XmFile hi;
  if (peer.receive(hi, [this] { return nextFault(receiveFaults_); })) {
    std::lock_guard lock(mutex_);
    hi_ = hi;
    hiCame_.notify_all();
  }
}

XmFile SimulatedPcx25::answer(const XmBlock& request) {
  std::lock_guard lock(mutex_);
  const std::string word(reinterpret_cast<const char*>(request.data()), 4);
  XmBlock reply;
  reply.fill(0x1A);
  auto put = [&](const char* w) { std::memcpy(reply.data(), w, 4); };
  if (auto r = refusals_.find(word); r != refusals_.end()) {
    put(r->second.c_str());
    refusals_.erase(r);
    return XmFile{reply};
  }
  if (word == "BYE?") {
    put("BYE!");
  } else if (word == "ECHO") {
    put("HLLO");
    std::memcpy(reply.data() + 4, info.data(), info.size());
  } else if (word == "nAG?") {
    put("nAG!");
  } else if (word == "nRT?") {
    put("nRT!");
  } else if (word == "nPN?") {
    put("nPN!");
  } else if (word == "GET?") {
    if (std::memcmp(request.data() + 4, "FRST", 4) == 0) next_ = 0;
    if (next_ >= measurements_.size()) {
      put("GET#");
      return XmFile{reply};
    }
    const Measurement& m = measurements_[next_++];
    put("GET!");
    std::memcpy(reply.data() + 4, m.record.data(), m.record.size());
    XmFile file{reply};
    file.insert(file.end(), m.blocks.begin(), m.blocks.end());
    return file;
  } else {
    put("????");
  }
  return XmFile{reply};
}

}  // namespace qx::fakes
