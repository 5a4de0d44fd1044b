// XMODEM-CRC of the port object: packets byte for byte, the sender and the receiver against a
// peer the tests script byte by byte on a pseudo-terminal, and the bounds on a line in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "arvanalyzer.h"
#include "qx/fakes/analyzer.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace arvanalyzer {
namespace {

using Bytes = std::vector<uint8_t>;

// The short times keep the failure cases quick: ten reads that bring nothing take about 10 x 30 =
// 300 ms. The 350 ms waits of SenderTimeOuts are sized to this, so raising readTotalMs means
// raising them too.
TXmTiming ShortTiming() {
  TXmTiming t;
  t.readIntervalMs = 20;
  t.readTotalMs = 30;
  t.writeTotalMs = 500;
  return t;
}

// BuildPacket writes into the caller's buffer, so the vector is sized first: 3 header bytes, 128
// of data and 2 of CRC make the 133 of a packet.
Bytes Packet(uint8_t number, const TXmData128& block) {
  Bytes p(kPacketSize);
  BuildPacket(number, block, p.data());
  return p;
}

TXmData128 BlockOf(uint8_t fill) {
  TXmData128 b;
  std::memset(b.data, fill, sizeof b.data);
  return b;
}

TEST(XmodemPackets, CrcAndPacketLayout) {
  const char* check = "123456789";
  // 0x31C3 is the standard check value of CRC-16/XMODEM, which starts from 0. The variant that
  // starts from 0xFFFF gives 0x29B1 for the same text and would fail here.
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  // With length 0 the result is the start value, and the null pointer must not be read.
  EXPECT_EQ(Crc16(nullptr, 0), 0);
  // The request block of the first good measurement: "GET?FRSTGOOD" and 116 bytes of padding.
  TXmData128 b = PaddedBlock();
  // The copy leaves out the string's terminating zero, so bytes 12 to 127 keep the padding: 12 +
  // 116 = 128.
  std::memcpy(b.data, "GET?FRSTGOOD", 12);
  // The header is SOH, the block number 1, and its complement 255 - 1 = 0xFE.
  Bytes expected = {0x01, 0x01, 0xFE};
  for (char c : std::string("GET?FRSTGOOD")) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), 116, 0x1A);
  // The CRC 0x2745 goes out high byte first; the zero remainder checked below depends on that
  // order.
  expected.push_back(0x27);
  expected.push_back(0x45);
  EXPECT_EQ(Packet(1, b), expected);
  // Numbers wrap and carry their complement; the CRC over data and CRC is zero.
  for (uint8_t n : {uint8_t{2}, uint8_t{255}, uint8_t{0}}) {
    // The numbers 2, 255 and 0 give the complements 253, 0 and 255, which covers both sides of the
    // wrap.
    const Bytes p = Packet(n, BlockOf(n));
    EXPECT_EQ(p[1], n);
    EXPECT_EQ(p[2], 255 - n);
    // The range starts after the 3 header bytes and takes 128 of data and 2 of CRC. A receiver can
    // check a packet this way without taking the CRC apart.
    EXPECT_EQ(Crc16(p.data() + 3, 130), 0);
  }
}

// A port object on "COM7" over a pseudo-terminal; the test is the peer on the master side.
class XmodemLink : public ::testing::Test {
 public:
  // The order matters: the pair must be open before its slave path can be registered as COM7, and
  // the port finds its device through that entry. A fatal failure here makes the framework skip
  // the test body.
  void SetUp() override {
    ASSERT_EQ(pty.open(), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const std::u16string v = qx::toUtf16(pty.slavePath());
    // The size is in bytes and includes the terminating zero: a path of 10 characters gives (10 +
    // 1) * 2 = 22.
    RegSetValueExW(key, u"COM7", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
    RegCloseKey(key);
    ASSERT_EQ(port.Open(u"COM7", "baud=9600 parity=N data=8 stop=1 octs=off"), kXmDone);
  }

  // The result is cut to the bytes that came within `ms`, so a short or missing answer compares
  // unequal instead of passing as zeros.
  Bytes PeerRead(size_t n, int ms = 3000) {
    Bytes b(n);
    b.resize(pty.peerRead(b.data(), n, ms));
    return b;
  }
  // A failed ASSERT leaves only this function, and one in a peer script leaves only that script.
  // The calling test goes on and still collects the transfer's result.
  void PeerWrite(const Bytes& b) { ASSERT_EQ(pty.peerWrite(b.data(), b.size()), b.size()); }
  // Reads single bytes until `b` comes (skipping others); whether it came.
  bool PeerAwait(uint8_t b) {
    // Both limits are needed: a second of silence ends the wait, and the count ends it when the
    // other side keeps writing something else.
    for (int i = 0; i < 100; ++i) {
      Bytes got = PeerRead(1, 1000);
      if (got.empty()) return false;
      if (got[0] == b) return true;
    }
    return false;
  }

  // Declared before the port, so the port is destroyed first, while the pair still exists.
  qx::PseudoTerminalPair pty;
  TXModem128Crc port{ShortTiming()};
};

TEST_F(XmodemLink, SenderSteps) {
  const TXmFile file = {BlockOf(0x11), BlockOf(0x22)};
  // A case is a script for the peer, run on the test's thread, and the code the transfer must then
  // return.
  struct Case {
    const char* name;
    std::function<void(XmodemLink&)> peer;
    int code;
  };
  const std::vector<Case> cases = {
      {"two blocks acknowledged",
       [&](XmodemLink& t) {
         // The sender holds its first packet back until the receiver asks with 'C'.
         t.PeerWrite({'C'});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
         t.PeerWrite({kAck});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(2, file[1]));
         t.PeerWrite({kAck});
         EXPECT_EQ(t.PeerRead(1), Bytes{kEot});
         t.PeerWrite({kAck});
       },
       kXmDone},
      {"NAK and 'C' send the same block with the same number",
       [&](XmodemLink& t) {
         t.PeerWrite({'C'});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
         // A refused block is repeated unchanged. If the number moved on, a receiver that had
         // already stored the block could not recognise the repeat.
         t.PeerWrite({kNak});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
         t.PeerWrite({'C'});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
         t.PeerWrite({'x', kAck});  // other bytes are skipped
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(2, file[1]));
         t.PeerWrite({kCan, 'z'});  // a single CAN: acknowledged, the block again
         // The CAN is acknowledged before the next byte decides: 'z' is not a second CAN, so block
         // 2 goes out again. In the cancel case below both CANs are acknowledged.
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(2, file[1]));
         t.PeerWrite({kAck});
         EXPECT_EQ(t.PeerRead(1), Bytes{kEot});
         t.PeerWrite({'x', kNak});  // a NAKed EOT is sent again
         EXPECT_EQ(t.PeerRead(1), Bytes{kEot});
         t.PeerWrite({kAck});
       },
       kXmDone},
      {"CAN CAN cancels",
       [&](XmodemLink& t) {
         t.PeerWrite({'C'});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
         t.PeerWrite({kCan, kCan});
         EXPECT_EQ(t.PeerRead(2), (Bytes{kAck, kAck}));
       },
       kXmCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The launch policy is needed: a deferred task would start only in get(), and the script would
    // wait for bytes that nobody sends.
    auto sent = std::async(std::launch::async, [&] { return port.SendFile(file); });
    c.peer(*this);
    EXPECT_EQ(sent.get(), c.code);
    // The cases share one port, so both directions are emptied once the transfer has ended: Purge
    // drops what the sender left unread, PeerRead what the script left unread.
    port.Purge(PURGE_RXCLEAR);
    PeerRead(4096, 10);
  }
}

TEST_F(XmodemLink, SenderTimeOuts) {
  const TXmFile file = {BlockOf(0x11), BlockOf(0x22)};
  struct Case {
    const char* name;
    std::function<void(XmodemLink&)> peer;
    int code;
  };
  // The code tells when the silence came. NAK and 'x' do not start a transfer, so the first case
  // ends with kXmNoAnswer; silence after a block or an EOT gives kXmPortError.
  const std::vector<Case> cases = {
      {"no 'C': no answer at the start", [](XmodemLink& t) { t.PeerWrite({kNak, 'x'}); }, kXmNoAnswer},
      {"no answer to a block",
       [&](XmodemLink& t) {
         t.PeerWrite({'C'});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
       },
       kXmPortError},
      {"an EOT never acknowledged fails the send",
       [&](XmodemLink& t) {
         t.PeerWrite({'C'});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
         t.PeerWrite({kAck});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(2, file[1]));
         t.PeerWrite({kAck});
         EXPECT_EQ(t.PeerRead(1), Bytes{kEot});
         EXPECT_TRUE(t.PeerRead(1, 350).empty());  // one EOT, then ten reads and the failure
       },
       kXmPortError},
      {"an EOT NAKed every time is sent again, then the send fails",
       [&](XmodemLink& t) {
         t.PeerWrite({'C'});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(1, file[0]));
         t.PeerWrite({kAck});
         EXPECT_EQ(t.PeerRead(kPacketSize), Packet(2, file[1]));
         t.PeerWrite({kAck});
         // The first EOT and ten repeats make 11. The eleventh NAK uses up the last repeat, and
         // the read after the loop checks that no twelfth EOT follows.
         for (int i = 0; i < 11; ++i) {
           EXPECT_EQ(t.PeerRead(1), Bytes{kEot}) << i;
           t.PeerWrite({kNak});
         }
         EXPECT_TRUE(t.PeerRead(1, 350).empty());
       },
       kXmSequence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::async(std::launch::async, [&] { return port.SendFile(file); });
    c.peer(*this);
    EXPECT_EQ(sent.get(), c.code);
    port.Purge(PURGE_RXCLEAR);
    PeerRead(4096, 10);
  }
}

TEST_F(XmodemLink, ReceiverSteps) {
  const TXmData128 a = BlockOf(0x31), b = BlockOf(0x32);
  Bytes damaged = Packet(1, a);
  // Byte 60 lies in the data (bytes 3 to 130), so the header stays valid and only the CRC check
  // can refuse the packet.
  damaged[60] ^= 0x01;
  Bytes badComplement = Packet(1, a);
  // The complement of 1 is 0xFE. The CRC covers the data alone and still matches, so only the
  // header check can refuse this packet.
  badComplement[2] = 0x00;
  // `file` is what must have been stored when the transfer ends. It is compared for failed
  // transfers too: blocks acknowledged before a cancel or a sequence error stay in the caller's
  // file.
  struct Case {
    const char* name;
    std::function<void(XmodemLink&)> peer;
    int code;
    TXmFile file;
  };
  const std::vector<Case> cases = {
      {"two blocks and EOT",
       [&](XmodemLink& t) {
         ASSERT_TRUE(t.PeerAwait('C'));
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         t.PeerWrite(Packet(2, b));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         t.PeerWrite({kEot});
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
       },
       kXmDone,
       {a, b}},
      {"damaged packets are answered NAK and stored once resent",
       [&](XmodemLink& t) {
         ASSERT_TRUE(t.PeerAwait('C'));
         t.PeerWrite(damaged);
         EXPECT_EQ(t.PeerRead(1), Bytes{kNak});
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         // Its number is 1, which is already stored, yet the answer is NAK: the complement is
         // checked before a packet may count as a repeat.
         t.PeerWrite(badComplement);
         EXPECT_EQ(t.PeerRead(1), Bytes{kNak});
         t.PeerWrite({0x01, 0x02});  // short
         EXPECT_EQ(t.PeerRead(1), Bytes{kNak});
         t.PeerWrite(Packet(2, b));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         t.PeerWrite({kEot});
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
       },
       kXmDone,
       {a, b}},
      {"a repeated block is acknowledged and not stored twice",
       [&](XmodemLink& t) {
         ASSERT_TRUE(t.PeerAwait('C'));
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         // A sender repeats a block when the ACK was lost. It must get another ACK to move on,
         // while the file keeps a single copy.
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         t.PeerWrite({kEot});
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
       },
       kXmDone,
       {a}},
      {"a number out of sequence ends the transfer",
       [&](XmodemLink& t) {
         ASSERT_TRUE(t.PeerAwait('C'));
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         // After block 1 only 2 (the next) or 1 (a repeat) fits. A 3 means that a block is
         // missing, which asking again for the same packet could not mend.
         t.PeerWrite(Packet(3, b));
       },
       kXmSequence,
       {a}},
      {"CAN CAN cancels, a single CAN is answered NAK",
       [&](XmodemLink& t) {
         ASSERT_TRUE(t.PeerAwait('C'));
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         t.PeerWrite({kCan, 'x'});
         // ACK answers the CAN itself, and NAK follows because 'x' does not complete the cancel.
         // The transfer is still alive afterwards.
         EXPECT_EQ(t.PeerRead(2), (Bytes{kAck, kNak}));
         t.PeerWrite({kCan, kCan});
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
       },
       kXmCancelled,
       {a}},
      {"a peer that never sends: ten 'C' and no answer",
       [&](XmodemLink& t) {
         Bytes asked = t.PeerRead(10, 2000);
         // The parentheses matter: Bytes(10, 'C') is ten times 'C', while braces would make a list
         // of two bytes.
         EXPECT_EQ(asked, Bytes(10, 'C'));
       },
       kXmNoAnswer,
       {}},
      {"a packet lost on the line: the read that brought nothing is answered NAK, the block resent",
       [&](XmodemLink& t) {
         ASSERT_TRUE(t.PeerAwait('C'));
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         // Block 2 never arrives.
         EXPECT_EQ(t.PeerRead(1), Bytes{kNak});
         t.PeerWrite(Packet(2, b));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         t.PeerWrite({kEot});
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
       },
       kXmDone,
       {a, b}},
      {"a sender gone quiet: ten passes without progress, each answered NAK",
       [&](XmodemLink& t) {
         ASSERT_TRUE(t.PeerAwait('C'));
         t.PeerWrite(Packet(1, a));
         EXPECT_EQ(t.PeerRead(1), Bytes{kAck});
         EXPECT_EQ(t.PeerRead(9, 2000), Bytes(9, kNak));
       },
       kXmSequence,
       {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXmFile got;
    auto received = std::async(std::launch::async, [&] { return port.ReceiveFile(got); });
    c.peer(*this);
    EXPECT_EQ(received.get(), c.code);
    // Fatal on purpose: the loop below indexes both files by the size of `got`.
    ASSERT_EQ(got.size(), c.file.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::memcmp(got[i].data, c.file[i].data, kBlockSize), 0);
    PeerRead(4096, 10);
  }
}

// The master side of the pair as the line of a receiver, which loses the first packet that
// carries block `lose`: its read brings nothing.
class LossyPeerLine final : public TXmLine {
 public:
  LossyPeerLine(qx::PseudoTerminalPair& pty, uint8_t lose) : pty_(pty), lose_(lose) {}
  bool Read(uint8_t* buffer, DWORD size, DWORD* done) override {
    *done = static_cast<DWORD>(pty_.peerRead(buffer, size, 200));
    // The full length is checked first, so the header bytes are looked at only when they were
    // read. The packet is already off the pseudo-terminal, so reporting 0 bytes really loses it.
    // `lost` lets the repeat with the same number through.
    if (!lost && *done == kPacketSize && buffer[0] == kSoh && buffer[1] == lose_) {
      lost = true;
      *done = 0;
    }
    return true;
  }
  bool Write(const uint8_t* data, DWORD size) override {
    // Answers are recorded in the order written, so the test can check the whole dialogue after
    // the transfer.
    for (DWORD i = 0; i < size; ++i) answers.push_back(data[i]);
    return pty_.peerWrite(data, size) == size;
  }
  bool Purge(DWORD flags) override {
    uint8_t drain[256];
    // Only the receive side is emptied. Reads with no wait go on until one brings nothing, so
    // bytes that arrive later are kept.
    if (flags & PURGE_RXCLEAR) {
      while (pty_.peerRead(drain, sizeof drain, 0) > 0) {
      }
    }
    return true;
  }
  DWORD LastError() const override { return 0; }
  bool lost = false;
  Bytes answers;  // what the receiver wrote

 private:
  qx::PseudoTerminalPair& pty_;
  uint8_t lose_;
};

TEST_F(XmodemLink, ALostPacketIsSentAgainAndTheFileArrivesWhole) {
  // The port object sends three blocks to a receiver of this link whose line loses block 2 once.
  TXmFile file;
  for (int i = 0; i < 3; ++i) {
    TXmData128 block;
    // Blocks differ by 64 at every position (byte 0 is 0, 64 and 128), so a swapped, repeated or
    // missing block shows up in the comparison.
    for (size_t k = 0; k < kBlockSize; ++k) block.data[k] = static_cast<uint8_t>(i * 64 + k * 7);
    file.push_back(block);
  }
  // The roles are turned round here: the receiver works on the master side and the port object is
  // the sender.
  LossyPeerLine line(pty, 2);
  TXmTiming timing = ShortTiming();
  TReceiveFile receiver(line, timing);
  TXmFile got;
  // The receiver runs on its own thread because SendFile blocks this one until the transfer ends.
  auto received = std::async(std::launch::async, [&] { return receiver.Receive(got); });
  EXPECT_EQ(port.SendFile(file), kXmDone);
  EXPECT_EQ(received.get(), kXmDone);
  // Without this check the test would also pass if no packet had been dropped.
  EXPECT_TRUE(line.lost);
  ASSERT_EQ(got.size(), file.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::memcmp(got[i].data, file[i].data, kBlockSize), 0) << i;
  // The loss was answered NAK, never ACK.
  const Bytes afterStart(std::find(line.answers.begin(), line.answers.end(), kAck), line.answers.end());
  // The answers before the first ACK are left out, as the number of 'C' depends on timing. The
  // rest is block 1, the loss, block 2 resent, block 3 and the EOT.
  EXPECT_EQ(afterStart, (Bytes{kAck, kNak, kAck, kAck, kAck}));
}

TEST_F(XmodemLink, PortFailuresAndNames) {
  // The port was given the mode text; opening it again is refused.
  EXPECT_EQ(port.Settings().baudRate, 9600u);
  EXPECT_EQ(port.Open(u"COM7", "baud=9600"), kXmAlreadyOpen);
  EXPECT_EQ(port.Close(), kXmDone);
  EXPECT_EQ(port.SendFile({BlockOf(1)}), kXmNotOpen);
  EXPECT_EQ(port.Open(nullptr, "baud=9600"), kXmBadArguments);
  EXPECT_EQ(port.Open(u"COM7", nullptr), kXmBadArguments);
  // Only names the port mapping knows: a path is a missing port.
  for (const char16_t* name : {u"/dev/ptmx", u"COM0", u"COM7 ", u""}) {
    // "COM7 " fails although COM7 is registered: names are matched as given, without trimming.
    EXPECT_EQ(port.Open(name, "baud=9600"), kXmPortError);
    EXPECT_EQ(port.LastError(), ERROR_FILE_NOT_FOUND);
    // A port error carries the system's code into the HRESULT: ERROR_FILE_NOT_FOUND is 2, which
    // gives 0x80070002.
    EXPECT_EQ(TransferResult(kXmPortError, port.LastError()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  // The name is valid this time, so the error comes from the mode text. The failed open must leave
  // the port closed, or the next Open would return kXmAlreadyOpen.
  EXPECT_EQ(port.Open(u"COM7", "baud=0 parity=N"), kXmPortError);
  EXPECT_EQ(port.LastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(port.IsOpen());
  // The device going away in a transfer is a port error with the system's code.
  ASSERT_EQ(port.Open(u"COM7", "baud=9600 parity=N data=8 stop=1 octs=off"), kXmDone);
  // This has to be the last step, since the pair is not opened again and the port has no peer from
  // here on.
  pty.closeMaster();
  TXmFile got;
  EXPECT_EQ(port.ReceiveFile(got), kXmPortError);
  EXPECT_NE(port.LastError(), 0u);
}

// A line in memory: the receiver's answers are collected, its reads served from a generator.
class MemoryLine final : public TXmLine {
 public:
  std::function<Bytes(const Bytes& answers)> next;  // given what was written since the last read
  Bytes written;
  bool Read(uint8_t* buffer, DWORD size, DWORD* done) override {
    // `next` sees the answers before they are cleared, so each write is shown to it once. It must
    // be set before the first read, as calling an empty std::function throws. Bytes beyond `size`
    // are dropped, not kept for the next read.
    Bytes b = next(written);
    written.clear();
    *done = static_cast<DWORD>(std::min<size_t>(size, b.size()));
    std::memcpy(buffer, b.data(), *done);
    return true;
  }
  bool Write(const uint8_t* data, DWORD size) override {
    // Writes between two reads are joined, so a generator that looks for kPacketSize bytes sees a
    // packet only when nothing else was written with it.
    written.insert(written.end(), data, data + size);
    return true;
  }
  bool Purge(DWORD) override { return true; }
  DWORD LastError() const override { return 0; }
};

TEST(XmodemBounds, ReceiverFileIsBounded) {
  // The default bound is 16 MiB, or 131072 blocks of 128 bytes. The test passes a bound of 300
  // instead: small enough to be quick, large enough to wrap the number.
  static_assert(kMaxFileBlocks * kBlockSize == size_t{16} << 20);
  // A sender that never ends: the block after the bound ends the transfer, unacknowledged.
  MemoryLine line;
  const TXmData128 block = BlockOf(0x5A);
  size_t sent = 0, acks = 0;
  line.next = [&](const Bytes& answers) {
    // Answers are seen one read late: the ACK of block 300 is counted when block 301 is asked for.
    for (uint8_t a : answers) acks += a == kAck;
    // The cast wraps the number as the protocol does: block 256 carries 0 and block 301 carries
    // 45.
    return Packet(static_cast<uint8_t>(++sent), block);
  };
  TXmTiming timing;
  TReceiveFile receiver(line, timing, 300);
  TXmFile file;
  EXPECT_EQ(receiver.Receive(file), kXmSequence);
  EXPECT_EQ(file.size(), 300u);
  EXPECT_EQ(acks, 300u);
  EXPECT_EQ(sent, 301u);  // numbers wrapped past 255 on the way
}

TEST(XmodemBounds, SenderEndsTheFileOnlyWhenTheEotIsAcknowledged) {
  // One block acknowledged, then the answers to the EOTs in turn (none: silence).
  struct Case {
    const char* name;
    std::vector<Bytes> eotAnswers;  // the last one repeats
    int code;
    int eots;
  };
  const std::vector<Case> cases = {
      {"acknowledged", {{kAck}}, kXmDone, 1},
      {"NAKed twice, then acknowledged", {{kNak}, {kNak}, {kAck}}, kXmDone, 3},
      {"NAKed for ever: sent again ten times, then out of sequence", {{kNak}}, kXmSequence, 11},
      {"never answered: the receiver is gone", {{}}, kXmPortError, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLine line;
    int eots = 0;
    bool started = false;
    // The first read comes before anything is written, so `started` is tested first. After that a
    // packet gets ACK, a lone EOT gets the next scripted answer, and anything else gets silence.
    // Repeated reads without a write are therefore not counted as EOTs.
    line.next = [&](const Bytes& w) -> Bytes {
      if (!started) {
        started = true;
        return {'C'};
      }
      if (w.size() == kPacketSize) return {kAck};
      if (w != Bytes{kEot}) return {};
      ++eots;
      // `eots` is at least 1 here, so the index starts at 0. With three answers, EOTs 1, 2 and 3
      // take 0, 1 and 2; with one answer every EOT takes 0. The list must not be empty, which is
      // why silence is written as one empty answer.
      return c.eotAnswers[std::min(static_cast<size_t>(eots), c.eotAnswers.size()) - 1];
    };
    TXmTiming timing;
    TTransmitFile sender(line, timing);
    EXPECT_EQ(sender.Send({BlockOf(1)}), c.code);
    EXPECT_EQ(eots, c.eots);
  }
}

TEST(XmodemBounds, SenderGivesUpOnAPeerThatNaksForever) {
  MemoryLine line;
  int packets = 0;
  // 'C' first, then a NAK for every packet written.
  bool started = false;
  line.next = [&](const Bytes& w) -> Bytes {
    // Counting before the start check loses nothing: at the first read nothing has been written
    // yet.
    if (w.size() == kPacketSize) ++packets;
    if (!started) {
      started = true;
      return {'C'};
    }
    return {kNak};
  };
  TXmTiming timing;
  TTransmitFile sender(line, timing);
  EXPECT_EQ(sender.Send({BlockOf(1)}), kXmSequence);
  EXPECT_EQ(packets, 11);  // the block and ten sends again
}

}  // namespace
}  // namespace arvanalyzer
