// Simulated PCX-45 and PCX-25 analyzers on a pseudo-terminal master.
#include "qx/fakes/analyzer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "qx/registry.h"
#include "qx/text.h"

namespace qx::fakes {

namespace {
// Plays the device end of XMODEM-CRC transfers for two simulated analyzers. Starting one opens the
// pseudo-terminal and runs a thread that greets until that succeeds, then repeats a cycle: receive
// a request, build its reply with answer, send it. Tests steer the thread through setters that
// fill replies, faults and data under mutex_, and the thread reads them under the same lock.
// Queued faults are used up one per transfer. The lock is not held during a transfer, so the fault
// callbacks can take it.
constexpr uint8_t kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kC = 'C';
}  // namespace

// ---- XMODEM-CRC, the analyzer's end ----

uint16_t XmPeer::crc(const uint8_t* p, size_t n) {
  // Starts from 0 and works from the high bit down: the single byte 0x01 becomes 0x0100, reaches
  // 0x8000 after seven shifts, and the eighth gives 0x1021. Running it over data followed by its
  // own CRC, high byte first, yields 0, which receive relies on.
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

// Returns true once the sender's EOT arrives. The file can still be empty then, because a damaged
// first packet also counts as the start of the transfer.
bool XmPeer::receive(XmFile& file, const std::function<XmFaults()>& faults) {
  file.clear();
  XmFaults f;
  bool started = false;
  uint8_t expected = 1;
  int quiet = 0;
  bool ask = true;  // 'C' at the start and after each wait that brought nothing, never after noise
  for (;;) {
    // Silence is looked at only before the first packet; a transfer under way is ended by stop_,
    // not by silence.
    if (stop_ || (!started && silenced())) return false;
    if (!started && ask) writeByte(kC);
    ask = false;
    uint8_t b = 0;
    if (!readByte(&b, wait_)) {
      // Any byte resets the count, so the ninth empty wait in a row ends the transfer.
      if (started && ++quiet > 8) return false;  // the sender gave up
      ask = true;
      continue;
    }
    quiet = 0;
    if (b == kEot && started) {
      if (f.ackEot) writeByte(kAck);
      return true;
    }
    if (b != kSoh) continue;  // noise, a stale 'C' or ACK
    uint8_t rest[132];
    // After SOH come the number, its complement, 128 data bytes and two CRC bytes, 132 in all,
    // hence the longer wait.
    const bool whole = pty_.peerRead(rest, sizeof rest, wait_ * 5) == sizeof rest;
    if (!started) {
      started = true;
      // Faults are drawn at the first SOH, so idle waiting for a request does not use up a queued
      // one.
      f = faults();
      if (f.cancel) {
        writeByte(kCan);
        writeByte(kCan);
        return false;
      }
    }
    // Number and complement must add up to 0xFF, as 0x05 and 0xFA do. The 130 bytes checked are
    // the data plus the received CRC.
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
      // Wraps from 255 to 0, as the 8-bit block number of the protocol does.
      ++expected;
      writeByte(kAck);
    } else if (rest[0] == static_cast<uint8_t>(expected - 1)) {
      // The previous block again means its ACK was missed: acknowledge it so that the sender moves
      // on, but do not store it twice.
      writeByte(kAck);
    } else {
      writeByte(kNak);
    }
  }
}

bool XmPeer::send(const XmFile& file, const XmFaults& f, int tries) {
  return send(file, [&f] { return f; }, tries);
}

bool XmPeer::send(const XmFile& file, const std::function<XmFaults()>& faults, int tries) {
  bool asked = false;
  // Any byte other than 'C' uses up a try just as an empty wait does. A negative count waits
  // without limit until stop or silence.
  for (int i = 0; (tries < 0 || i < tries) && !asked && !stop_ && !silenced(); ++i) {
    uint8_t b = 0;
    asked = readByte(&b, wait_) && b == kC;
  }
  if (!asked) return false;
  const XmFaults f = faults();
  if (f.mute) return false;
  int badCrc = f.badCrcFirst;
  bool repeated = false;
  for (size_t i = 0; i < file.size();) {
    // The index counts from 0 and is tested before sending, so cancelAt 2 lets two blocks through
    // and cancels in place of the third.
    if (static_cast<int>(i) == f.cancelAt) {
      const uint8_t cancel[2] = {kCan, kCan};
      pty_.peerWrite(cancel, 2);
      return false;
    }
    uint8_t packet[133];
    uint8_t number = static_cast<uint8_t>(i + 1);
    // The complement is taken from the altered number and the CRC covers data only, so the packet
    // is well formed but out of sequence: index 2 goes out as 8 instead of 3.
    if (static_cast<int>(i) == f.wrongNumber) number = static_cast<uint8_t>(number + 5);
    packet[0] = kSoh;
    packet[1] = number;
    packet[2] = static_cast<uint8_t>(255 - number);
    std::memcpy(packet + 3, file[i].data(), 128);
    const uint16_t c = crc(file[i].data(), 128);
    packet[131] = static_cast<uint8_t>(c >> 8);
    packet[132] = static_cast<uint8_t>(c);
    // Counts packets sent, not blocks, so resends of a refused block use it up too.
    if (badCrc > 0) {
      --badCrc;
      packet[132] ^= 0xFF;
    }
    if (pty_.peerWrite(packet, sizeof packet) != sizeof packet) return false;
    uint8_t answer = 0;
    bool got = false;
    // Other bytes, such as a stale 'C', are skipped, each costing one of the ten waits.
    for (int w = 0; w < 10 && !got && !stop_; ++w)
      got = readByte(&answer, wait_) && (answer == kAck || answer == kNak || answer == kCan);
    if (!got || answer == kCan) return false;
    if (answer == kNak) continue;
    // Sends an acknowledged block a second time; the flag keeps this to one repeat, since i does
    // not advance here.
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
  // The size is in bytes and includes the terminator: a path of 10 characters gives 22.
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

// An empty queue gives default faults. This takes mutex_ itself, so replyFaults closes its own
// locked scope before calling it.
XmFaults SimulatedAnalyzer::nextFault(std::deque<XmFaults>& q) {
  std::lock_guard lock(mutex_);
  if (q.empty()) return {};
  XmFaults f = q.front();
  q.pop_front();
  return f;
}

void SimulatedAnalyzer::run() {
  XmPeer peer(pty_, wait_, stop_, &silent_);
  while (!stop_) {
    if (silent_) {
      uint8_t dropped[64];
      // Input is read and discarded, so requests sent during silence are not answered once it
      // ends.
      pty_.peerRead(dropped, sizeof dropped, wait_);
      continue;
    }
    if (!session_) {
      session_ = greet(peer);
      continue;
    }
    XmFile request;
    if (!peer.receive(request, [this] { return nextFault(receiveFaults_); }) || request.empty()) continue;
    XmFile reply;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is built, so a request that gets no reply still shows up in
      // requests().
      requests_.push_back(request[0]);
    }
    reply = answer(request[0]);
    if (reply.empty()) continue;
    // The fault is drawn here, before the host asks with 'C', and is spent even if the host does
    // not ask.
    peer.send(reply, replyFaults(request[0]));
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

void SimulatedPcx45::failAt(uint8_t code, int nth, uint8_t errorByte) {
  std::lock_guard lock(mutex_);
  // nth counts requests of this code from now on, starting at 1: with 2, the next is answered
  // normally and the one after gets the error byte, once.
  errors_[code] = {nth, errorByte};
}

void SimulatedPcx45::faultReply(uint8_t code, const XmFaults& f) {
  std::lock_guard lock(mutex_);
  replyFaults_[code].push_back(f);
}

void SimulatedPcx45::useMemory(bool on) {
  std::lock_guard lock(mutex_);
  memory_ = on;
}

void SimulatedPcx45::setInfo(const tagPCX45Info& info) {
  std::lock_guard lock(mutex_);
  info_ = info;
}

tagPCX45Info SimulatedPcx45::info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void SimulatedPcx45::setRoute(const tagPCX45Record& header) {
  std::lock_guard lock(mutex_);
  for (Route& r : routes_)
    if (r.header.header.number == header.header.number) {
      // Only the header is replaced; points already written to the route stay.
      r.header = header;
      return;
    }
  routes_.push_back(Route{header, {}});
}

std::vector<SimulatedPcx45::Route> SimulatedPcx45::routes() const {
  std::lock_guard lock(mutex_);
  return routes_;
}

void SimulatedPcx45::setMeasurements(uint16_t route, const std::vector<Measurement>& list) {
  std::lock_guard lock(mutex_);
  measurements_[route] = list;
}

XmFaults SimulatedPcx45::replyFaults(const XmBlock& request) {
  {
    std::lock_guard lock(mutex_);
    auto q = replyFaults_.find(request[0]);
    if (q != replyFaults_.end() && !q->second.empty()) {
      XmFaults f = q->second.front();
      q->second.pop_front();
      return f;
    }
  }
  return nextFault(sendFaults_);
}

SimulatedPcx45::Route* SimulatedPcx45::findRoute(uint8_t low) {
  // Requests carry only the low byte of a route number, so 0x0105 and 0x0005 both match 5;
  // searching backwards picks the one added last. The pointer is good only until routes_ changes.
  for (size_t i = routes_.size(); i-- > 0;)
    if (static_cast<uint8_t>(routes_[i].header.header.number) == low) return &routes_[i];
  return nullptr;
}

// The reply of the memory: its blocks after byte 0, or one block with an error byte in byte 0.
XmFile SimulatedPcx45::fromMemory(const XmBlock& request) {
  auto failed = [](uint8_t errorByte) {
    XmFile f(1, XmBlock{});
    f[0][0] = errorByte;
    return f;
  };
  XmFile reply(1, XmBlock{});
  switch (request[0]) {
    case 0:
    case 2:
      std::memcpy(reply[0].data() + 2, &info_, sizeof info_);
      break;
    case 4:
      std::memcpy(&info_, request.data() + 2, sizeof info_);
      break;
    case 6:
      reply.resize(std::max<size_t>(routes_.size(), 1));
      for (size_t i = 0; i < routes_.size(); ++i) std::memcpy(reply[i].data() + 2, &routes_[i].header, 126);
      break;
    case 8: {
      const uint8_t n = request[2];
      // writing_ is an index into routes_, and erasing a route would leave it pointing at another
      // one.
      writing_ = -1;
      if (n == 0) {
        measurements_.erase(0);
        if (Route* r = findRoute(0)) r->header.header.points = 0;
        break;
      }
      Route* r = findRoute(n);
      if (!r) return failed(0x88);
      // Must come before the erase below, which invalidates r.
      measurements_.erase(r->header.header.number);
      routes_.erase(routes_.begin() + (r - routes_.data()));
      break;
    }
    case 10: {
      tagPCX45Record h;
      std::memcpy(&h, request.data() + 2, sizeof h);
      // Cleared before the duplicate check, so after a refused header the points of request 16 are
      // refused too.
      writing_ = -1;
      for (const Route& r : routes_)
        if (r.header.header.number == h.header.number) return failed(0x8A);
      routes_.push_back(Route{h, {}});
      writing_ = static_cast<int>(routes_.size() - 1);
      break;
    }
    case 12: {
      const Route* r = findRoute(request[2]);
      if (!r) return failed(0x88);
      std::memcpy(reply[0].data() + 2, &r->header, 126);
      // Selects the route whose measurements request 14 then walks through with next_.
      reading_ = r->header.header.number;
      next_ = 0;
      break;
    }
    case 14: {
      if (request[1] == 0) next_ = 0;
      const auto it = measurements_.find(reading_);
      if (it == measurements_.end() || next_ >= it->second.size()) return failed(0x8F);
      const Measurement& m = it->second[next_++];
      reply[0][1] = m.flag;
      std::memcpy(reply[0].data() + 2, &m.record, 126);
      reply.insert(reply.end(), m.blocks.begin(), m.blocks.end());
      break;
    }
    case 16: {
      if (writing_ < 0 || static_cast<size_t>(writing_) >= routes_.size()) return failed(0x81);
      tagPCX45Record p;
      std::memcpy(&p, request.data() + 2, sizeof p);
      routes_[static_cast<size_t>(writing_)].points.push_back(p);
      break;
    }
    default:
      break;
  }
  return reply;
}

XmFile SimulatedPcx45::answer(const XmBlock& request) {
  std::lock_guard lock(mutex_);
  const uint8_t code = request[0];
  XmFile reply;
  // Sources are tried in order: a due error, a queued reply, the fixed reply, the memory, then a
  // blank block. mutex_ stays held throughout, which fromMemory and findRoute depend on.
  if (auto e = errors_.find(code); e != errors_.end() && --e->second.first <= 0) {
    reply.assign(1, XmBlock{});
    reply[0][0] = e->second.second;
    errors_.erase(e);
    return reply;
  }
  if (auto q = queued_.find(code); q != queued_.end() && !q->second.empty()) {
    reply = q->second.front();
    q->second.pop_front();
  } else if (auto r = replies_.find(code); r != replies_.end()) {
    reply = r->second;
  } else if (memory_) {
    reply = fromMemory(request);
    if (reply[0][0] != 0) return reply;  // an error byte
  } else {
    reply.assign(1, XmBlock{});
  }
  // Byte 0 is written next, so an empty configured reply needs a block. Code 12, for example, is
  // answered with 0x4C.
  if (reply.empty()) reply.push_back(XmBlock{});
  reply[0][0] = static_cast<uint8_t>(0x40 + code);
  return reply;
}

// ---- PCX-25 ----

void SimulatedPcx25::addMeasurement(const Measurement& m) {
  std::lock_guard lock(mutex_);
  measurements_.push_back(m);
}

void SimulatedPcx25::refuse(const std::string& request, const std::string& word, int after) {
  std::lock_guard lock(mutex_);
  // after is the number of such requests still answered normally: 0 refuses the next one, 2 the
  // third. Each refusal works once.
  refusals_[request] = {after, word};
}

void SimulatedPcx25::setInfo(const std::array<uint8_t, 108>& bytes) {
  std::lock_guard lock(mutex_);
  info = bytes;
}

XmFile SimulatedPcx25::hello() const {
  std::unique_lock lock(mutex_);
  // Gives up after two seconds and then returns an empty file if no greeting has come.
  hiCame_.wait_for(lock, std::chrono::seconds(2), [this] { return !hi_.empty(); });
  return hi_;
}

bool SimulatedPcx25::greet(XmPeer& peer) {
  XmBlock hello;
  hello.fill(0x1A);
  std::memcpy(hello.data(), "HLLO", 4);
  {
    std::lock_guard lock(mutex_);
    std::memcpy(hello.data() + 4, info.data(), info.size());
  }
  // The lock is released first because the fault callback takes it. With -1 the greeting waits for
  // the host as long as needed; a failure makes run start over.
  if (!peer.send(XmFile{hello}, [this] { return nextFault(sendFaults_); }, -1)) return false;
  XmFile hi;
  if (!peer.receive(hi, [this] { return nextFault(receiveFaults_); })) return false;
  std::lock_guard lock(mutex_);
  hi_ = hi;
  hiCame_.notify_all();
  return true;
}

XmFile SimulatedPcx25::answer(const XmBlock& request) {
  std::lock_guard lock(mutex_);
  const std::string word(reinterpret_cast<const char*>(request.data()), 4);
  XmBlock reply;
  reply.fill(0x1A);
  auto put = [&](const char* w) { std::memcpy(reply.data(), w, 4); };
  if (auto r = refusals_.find(word); r != refusals_.end() && r->second.first-- <= 0) {
    put(r->second.second.c_str());
    refusals_.erase(r);
    return XmFile{reply};
  }
  if (word == "BYE?") {
    put("BYE!");
    endSession();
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
    // FRST rewinds to the first measurement, anything else continues. next_ advances when the
    // reply is built, whether or not it is delivered.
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
