// A simulated DRK-410 or DRK-411 online monitor behind the master side of a pseudo-terminal pair,
// grown from the simulated FDL station: it answers the block protocol on SAP 1 (start, commands
// 1, 5, 8 and 9, polls of the configuration, waveform and parameter items) and SAP 2 (commands 3
// and 4, polls of the ParamsED item), records every request and gives faults on request.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "qx/fakes/fdlstation.h"

namespace qx::test {

class SimulatedMonitor {
 public:
  // A request as the monitor understood it.
  struct Received {
    uint8_t sap = 0;
    uint8_t fc = 0;         // function code (low 4 bits): 3 SDA low, 5 SDA high, 12 SRD low
    uint16_t word = 0;      // control word
    uint8_t command = 0;    // of an SDA low request
    FdlBytes params;        // after the command byte and its zero byte
    FdlBytes data;          // the whole data field
  };

  // Faults, each for the next `n` requests it applies to (-1: every one).
  struct Faults {
    int silence = 0;       // no answer
    int lostBlocks = 0;    // a poll's block taken but its answer lost (the master asks again)
    int garbage = 0;       // a frame with a wrong check sum
    int busyCommands = 0;  // RR to starts and commands
    int busyPolls = 0;     // NR to SRD
    int ueToCommand1 = 0;  // UE to command 1
    uint8_t status = 0;    // status byte of every item's first block
    uint32_t total = 0;    // non-zero: the total claimed by the first block, which is also final
    bool noFinalBlock = false;
  };

  // Bytes of answer payload per block after the control word.
  static constexpr size_t kBlockBytes = 240;

  SimulatedMonitor(PseudoTerminalPair& pty, uint8_t station, uint8_t master, bool drk411);

  void setConfiguration(FdlBytes item);
  void setWaveform(uint8_t channel, FdlBytes item);
  void setParameters(FdlBytes item);
  void setParamsED(FdlBytes item);
  void setFaults(const Faults& faults);

  std::vector<Received> received() const;
  std::vector<FdlBytes> frames() const { return station_.requests(); }
  // The SDA low requests of one command number.
  std::vector<Received> commands(uint8_t command) const;

  // The answer blocks (payload after the control word) of an item of data (the part after the
  // 6-byte header): total, a zero byte, the status byte, then the data in kBlockBytes pieces.
  static std::vector<FdlBytes> blocksOf(const FdlBytes& item, uint8_t status, uint32_t total, size_t pieces = 0);

 private:
  FdlBytes respond(const FdlBytes& frame);
  FdlBytes data(uint8_t sap, uint16_t word, const FdlBytes& payload, bool final) const;
  static bool take(int& n);
  void queueItem(uint8_t sap, const FdlBytes& item, size_t pieces = 0);

  uint8_t station_address_, master_;
  bool drk411_;
  mutable std::mutex lock_;
  FdlBytes configuration_, parameters_, paramsEd_;
  std::map<uint8_t, FdlBytes> waveforms_;
  Faults faults_;
  std::vector<Received> received_;
  // Answer blocks per SAP, each with its final flag.
  std::map<uint8_t, std::deque<std::pair<FdlBytes, bool>>> pending_;
  // Per SAP, the control word of the last poll answered with a block, and that answer: a poll
  // repeated with the same word (its answer came too late for the master) gets the same block.
  std::map<uint8_t, std::pair<uint16_t, FdlBytes>> lastPoll_;
  FdlStation station_;
};

}  // namespace qx::test
