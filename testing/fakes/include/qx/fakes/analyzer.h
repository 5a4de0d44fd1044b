// Simulated PCX-45 and PCX-25 analyzers on the master side of a pseudo-terminal pair: they speak
// XMODEM-CRC both ways (a request file in, a reply file out) with faults a test scripts per
// transfer (NAK, repeated blocks, wrong numbers, CAN, silence, damaged CRC), answer the PCX-45
// command codes and the PCX-25 dialogue, and keep every request they took.
//
// The port side opens slavePath(), which a test names "COMn" in the port mapping (mapPort).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qx/serial.h"
#include "qxcollectors/pcx45.h"

namespace qx::fakes {

using XmBlock = std::array<uint8_t, 128>;
using XmFile = std::vector<XmBlock>;

// What goes wrong in one transfer, seen from the analyzer.
struct XmFaults {
  // Taking a file.
  int nakFirst = 0;       // answer the first n sound packets with NAK
  bool cancel = false;    // answer the first packet with CAN CAN
  bool ackEot = true;     // acknowledge the EOT
  // Giving a file.
  int repeatBlock = -1;   // send this block (from 0) twice
  int wrongNumber = -1;   // send this block with a number out of sequence
  int badCrcFirst = 0;    // damage the CRC of the first n packets
  int cancelAt = -1;      // CAN CAN in place of this block (from 0)
  bool mute = false;      // never answer the 'C'
};

// The analyzer's end of XMODEM-CRC on a pseudo-terminal master (its own implementation, not the
// driver's). waitMs is the wait of one step; a stop flag ends every wait, a silence flag (when
// given) every wait for the other side to begin.
class XmPeer {
 public:
  XmPeer(PseudoTerminalPair& pty, int waitMs, const std::atomic<bool>& stop, const std::atomic<bool>* silent = nullptr)
      : pty_(pty), wait_(waitMs), stop_(stop), silent_(silent) {}
  // Asks with 'C' every wait until a packet comes (or the stop flag); takes blocks until EOT.
  // The faults are asked for when the first packet has come. false when the transfer broke off
  // (cancel, stop, a sender gone quiet).
  bool receive(XmFile& file, const std::function<XmFaults()>& faults);
  // Waits for 'C' (at most `tries` waits, -1 until the stop flag), sends the blocks, EOT. false
  // when it broke off.
  bool send(const XmFile& file, const XmFaults& f, int tries = 40);
  // The same with the faults asked for when the 'C' has come.
  bool send(const XmFile& file, const std::function<XmFaults()>& faults, int tries);
  static uint16_t crc(const uint8_t* p, size_t n);

 private:
  bool readByte(uint8_t* b, int ms);
  void writeByte(uint8_t b);
  bool silenced() const { return silent_ && *silent_; }
  PseudoTerminalPair& pty_;
  int wait_;
  const std::atomic<bool>& stop_;
  const std::atomic<bool>* silent_;
};

// The base of both analyzers: a thread on the master side that takes a request and answers it.
class SimulatedAnalyzer {
 public:
  explicit SimulatedAnalyzer(int waitMs) : wait_(waitMs) {}
  virtual ~SimulatedAnalyzer();
  SimulatedAnalyzer(const SimulatedAnalyzer&) = delete;
  SimulatedAnalyzer& operator=(const SimulatedAnalyzer&) = delete;

  // Opens the pseudo-terminal pair and starts the thread; ERROR_SUCCESS or the pair's error.
  DWORD start();
  void stop();
  const std::string& slavePath() const { return pty_.slavePath(); }
  // Names the slave "COMn" in the port mapping of the registry.
  bool mapPort(DWORD number) const;

  // Faults of the next transfers, one entry a transfer, taken in order.
  void faultReceive(const XmFaults& f);
  void faultSend(const XmFaults& f);
  // While on, the analyzer answers nothing: it drops every byte that comes (a computer waiting
  // for it runs out of time). A transfer under way when it is turned on breaks off.
  void silence(bool on) { silent_ = on; }
  // Every request block taken, in order.
  std::vector<XmBlock> requests() const;

 protected:
  // The reply file to a request; empty for none (the analyzer then stays silent).
  virtual XmFile answer(const XmBlock& request) = 0;
  // The faults of the reply to a request (the next of faultSend).
  virtual XmFaults replyFaults(const XmBlock&) { return nextFault(sendFaults_); }
  // Opens a session before the requests are taken (the PCX-25 greets first); true when it is open.
  // Asked again after a failure and after endSession().
  virtual bool greet(XmPeer&) { return true; }
  // The session ends once the reply under way has gone.
  void endSession() { session_ = false; }
  XmFaults nextFault(std::deque<XmFaults>& q);
  mutable std::mutex mutex_;
  std::deque<XmFaults> receiveFaults_, sendFaults_;
  std::vector<XmBlock> requests_;

 private:
  void run();
  int wait_;
  PseudoTerminalPair pty_;
  std::atomic<bool> stop_{false}, silent_{false};
  std::atomic<bool> session_{false};
  std::thread thread_;
};

// The PCX-45: the good reply of a command is its reply file with 0x40 + code in byte 0 of the
// first block; an error byte replaces it where set.
//
// With the memory on (useMemory), commands without a reply set are answered from the analyzer's
// memory (else with one block of zeros): its information block
// (0 and 2 read it, 4 writes it), the route directory (6 lists one header a block, 10 adds a
// route whose points 16 then append, 12 reads a header and starts the reading of its
// measurements, which 14 hands out from the first on request byte 1 = 0, 8 deletes a route and
// its measurements, or empties route 0). Routes are found by the low byte of their number (the
// byte the request carries), the newest first. The error bytes: 0x88 no such route, 0x8A the
// number is taken, 0x8F no measurement left, 0x81 a point without a route being written.
// Records are kept as they cross the line (texts in code page 866).
class SimulatedPcx45 final : public SimulatedAnalyzer {
 public:
  explicit SimulatedPcx45(int waitMs = 20) : SimulatedAnalyzer(waitMs) {}
  ~SimulatedPcx45() override { stop(); }
  // The reply blocks of a command code (byte 0 is set here).
  void setReply(uint8_t code, const XmFile& blocks);
  // Replies to the next requests of the command, one each in the order queued, before the reply
  // set for it (byte 0 is set here).
  void queueReply(uint8_t code, const XmFile& blocks);
  // The next reply to the command begins with this byte in place of the good letter.
  void failNext(uint8_t code, uint8_t errorByte) { failAt(code, 1, errorByte); }
  // The nth next reply to the command (from 1) does.
  void failAt(uint8_t code, int nth, uint8_t errorByte);
  // The faults of the reply to the next request of the command, before those of faultSend.
  void faultReply(uint8_t code, const XmFaults& f);

  // The memory, and whether it answers.
  void useMemory(bool on = true);
  struct Route {
    tagPCX45Record header{};
    std::vector<tagPCX45Record> points;
  };
  struct Measurement {
    tagPCX45Record record{};
    uint8_t flag = 0;  // reply byte 1
    XmFile blocks;     // the data
  };
  void setInfo(const tagPCX45Info& info);
  tagPCX45Info info() const;
  // The header of the route of its number (the route added when new, its points kept else).
  void setRoute(const tagPCX45Record& header);
  std::vector<Route> routes() const;
  // The measurements of the route of that number (replacing those set before).
  void setMeasurements(uint16_t route, const std::vector<Measurement>& list);

 protected:
  XmFile answer(const XmBlock& request) override;
  XmFaults replyFaults(const XmBlock& request) override;

 private:
  XmFile fromMemory(const XmBlock& request);
  Route* findRoute(uint8_t low);
  std::map<uint8_t, XmFile> replies_;
  std::map<uint8_t, std::deque<XmFile>> queued_;
  std::map<uint8_t, std::pair<int, uint8_t>> errors_;  // countdown, byte
  std::map<uint8_t, std::deque<XmFaults>> replyFaults_;
  bool memory_ = false;
  tagPCX45Info info_{};
  std::vector<Route> routes_;
  std::map<uint16_t, std::vector<Measurement>> measurements_;
  int writing_ = -1;       // the route whose points come
  uint16_t reading_ = 0;   // the route whose measurements are handed out
  size_t next_ = 0;
};

// The PCX-25: greets with "HLLO" and its 108 information bytes, takes "HI!!", then answers
// "BYE?", "ECHO", "nAG?", "nRT?", "nPN?" and "GET?" (its measurements from the first on "FRST",
// "GET#" when none are left). After "BYE!", and after a hello that broke off, it greets again.
class SimulatedPcx25 final : public SimulatedAnalyzer {
 public:
  explicit SimulatedPcx25(int waitMs = 20) : SimulatedAnalyzer(waitMs) {}
  ~SimulatedPcx25() override { stop(); }
  // Set before start(); setInfo after.
  std::array<uint8_t, 108> info{};
  void setInfo(const std::array<uint8_t, 108>& bytes);
  // A measurement: the 116 record bytes after "GET!" and the further blocks.
  struct Measurement {
    std::array<uint8_t, 116> record{};
    XmFile blocks;
  };
  void addMeasurement(const Measurement& m);
  // The reply word to a request word in place of the good one ("AG#?" to "nAG?"), after that
  // many requests of the word answered well.
  void refuse(const std::string& request, const std::string& word, int after = 0);
  // The "HI!!" block the computer answered with; waits up to two seconds for it (empty when none
  // came): the computer's send may end a moment before the analyzer has kept the block.
  XmFile hello() const;

 protected:
  XmFile answer(const XmBlock& request) override;
  bool greet(XmPeer& peer) override;

 private:
  std::vector<Measurement> measurements_;
  size_t next_ = 0;
  std::map<std::string, std::pair<int, std::string>> refusals_;
  XmFile hi_;
  mutable std::condition_variable hiCame_;
};

}  // namespace qx::fakes
