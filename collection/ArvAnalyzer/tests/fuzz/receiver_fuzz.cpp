// The XMODEM receiver fed arbitrary bytes. The input is a run of reads: a length byte (taken
// modulo the read's size + 1) and that many bytes; past the input every read comes back empty, as
// a line gone quiet does. The receiver ends with one of its codes, stores no more blocks than
// whole packets came, and answers only with 'C', ACK and NAK.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arvanalyzer.h"
#include "qx/fuzzseeds.h"

namespace {

using arvanalyzer::TXmData128;
using Bytes = std::vector<uint8_t>;

class FuzzLine final : public arvanalyzer::TXmLine {
 public:
  FuzzLine(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Read(uint8_t* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    if (pos_ >= n_) return true;
    size_t len = p_[pos_++] % (size + 1);
    if (len > n_ - pos_) len = n_ - pos_;
    std::memcpy(buffer, p_ + pos_, len);
    pos_ += len;
    *done = static_cast<DWORD>(len);
    return true;
  }
  bool Write(const uint8_t* data, DWORD size) override {
    for (DWORD i = 0; i < size; ++i)
      if (data[i] != 'C' && data[i] != arvanalyzer::kAck && data[i] != arvanalyzer::kNak) __builtin_trap();
    return true;
  }
  bool Purge(DWORD) override { return true; }
  DWORD LastError() const override { return 0; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

Bytes Read(uint8_t len, const Bytes& b) {
  Bytes out{len};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Packet(uint8_t n, uint8_t fill) {
  TXmData128 b;
  std::memset(b.data, fill, sizeof b.data);
  Bytes p(arvanalyzer::kPacketSize);
  arvanalyzer::BuildPacket(n, b, p.data());
  return p;
}

std::vector<qx::fuzz::Seed> seeds() {
  Bytes two = Read(133, Packet(1, 0x11));
  for (const Bytes& r : {Read(133, Packet(2, 0x22)), Read(1, {arvanalyzer::kEot})})
    two.insert(two.end(), r.begin(), r.end());
  Bytes faults = Read(133, Packet(1, 0x11));
  Bytes damaged = Packet(2, 0x22);
  damaged[50] ^= 1;
  const uint8_t can = arvanalyzer::kCan;
  for (const Bytes& r : {Read(133, damaged), Read(133, Packet(1, 0x11)), Read(133, Packet(2, 0x22)), Read(0, {}),
                         Read(2, {can, 'x'}), Read(2, {can, can})})
    faults.insert(faults.end(), r.begin(), r.end());
  return {{"two_blocks.bin", two}, {"faults.bin", faults}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzLine line(data, size);
  arvanalyzer::TXmTiming timing;
  arvanalyzer::TReceiveFile receiver(line, timing);
  arvanalyzer::TXmFile file;
  const int code = receiver.Receive(file);
  if (code != arvanalyzer::kXmDone && code != arvanalyzer::kXmNoAnswer && code != arvanalyzer::kXmCancelled &&
      code != arvanalyzer::kXmSequence)
    __builtin_trap();
  if (file.size() * arvanalyzer::kPacketSize > size) __builtin_trap();
  return 0;
}
