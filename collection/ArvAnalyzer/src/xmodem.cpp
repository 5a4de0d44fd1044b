// XMODEM-CRC: the CRC, the packets, the sender, the receiver and the port object.
#include <array>
#include <cstring>

#include "arvanalyzer.h"
#include "qx/sync.h"

namespace arvanalyzer {

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) noexcept {
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

TXmData128 PaddedBlock() noexcept {
  TXmData128 b;
  std::memset(b.data, kPad, sizeof b.data);
  return b;
}

void BuildPacket(uint8_t number, const TXmData128& block, uint8_t* packet) noexcept {
  packet[0] = kSoh;
  packet[1] = number;
  packet[2] = static_cast<uint8_t>(255 - number);
  std::memcpy(packet + 3, block.data, kBlockSize);
  const uint16_t crc = Crc16(block.data, kBlockSize);
  packet[131] = static_cast<uint8_t>(crc >> 8);
  packet[132] = static_cast<uint8_t>(crc & 0xFF);
}

TXmTiming& DefaultTiming() noexcept {
  static TXmTiming timing;
  return timing;
}

HRESULT TransferResult(int code, DWORD lastError) noexcept {
  if (code == kXmDone) return S_OK;
  if (code == kXmPortError && lastError != 0) return HRESULT_FROM_WIN32(lastError);
  return E_FAIL;
}

// ---- Sender ----

// One single-byte read: false for a failed port call; *got tells whether a byte came.
bool TTransmitFile::ReadByte(uint8_t* b, bool* got) {
  DWORD done = 0;
  if (!line_.Read(b, 1, &done)) return false;
  *got = done == 1;
  return true;
}

int TTransmitFile::Send(const TXmFile& file) {
  // The receiver asks for CRC mode.
  bool asked = false;
  for (int i = 0; i < timing_.reads && !asked; ++i) {
    uint8_t b = 0;
    bool got = false;
    if (!ReadByte(&b, &got)) return kXmPortError;
    asked = got && b == kCrcRequest;
  }
  if (!asked) return kXmNoAnswer;
  if (!line_.Purge(PURGE_TXCLEAR)) return kXmPortError;

  uint8_t packet[kPacketSize];
  uint8_t number = 1;
  for (const TXmData128& block : file) {
    BuildPacket(number, block, packet);
    int resends = 0;
    for (;;) {
      if (!line_.Purge(PURGE_RXCLEAR) || !line_.Write(packet, kPacketSize)) return kXmPortError;
      uint8_t answer = 0;
      bool got = false;
      for (int i = 0; i < timing_.reads; ++i) {
        if (!ReadByte(&answer, &got)) return kXmPortError;
        if (got && (answer == kAck || answer == kNak || answer == kCan || answer == kCrcRequest)) break;
        got = false;
      }
      if (!got) return kXmPortError;
      if (answer == kAck) break;
      if (answer == kCan) {
        if (!line_.Write(&kAck, 1)) return kXmPortError;
        uint8_t second = 0;
        bool more = false;
        if (!ReadByte(&second, &more)) return kXmPortError;
        if (more && second == kCan) {
          if (!line_.Write(&kAck, 1)) return kXmPortError;
          return kXmCancelled;
        }
      }
      // NAK, 'C' or a single CAN: the same block again, a bounded number of times.
      if (++resends > timing_.resends) return kXmSequence;
    }
    ++number;
  }

  // End of the file: EOT until the receiver acknowledges it. A NAK (a receiver that missed the EOT
  // and ran out of time, or one that asks for it twice) sends it again, as often as a block; no
  // answer in a whole wait is a receiver gone, as for a block. The send succeeds only once the
  // receiver has confirmed the end of the file.
  if (!line_.Purge(PURGE_TXCLEAR)) return kXmPortError;
  for (int resends = 0;; ++resends) {
    if (resends > timing_.resends) return kXmSequence;
    if (!line_.Purge(PURGE_RXCLEAR) || !line_.Write(&kEot, 1)) return kXmPortError;
    uint8_t answer = 0;
    bool got = false;
    for (int i = 0; i < timing_.reads && !got; ++i) {
      if (!ReadByte(&answer, &got)) return kXmPortError;
      got = got && (answer == kAck || answer == kNak);
    }
    if (!got) return kXmPortError;
    if (answer == kAck) return kXmDone;
  }
}

// ---- Receiver ----

int TReceiveFile::Receive(TXmFile& file) {
  file.clear();
  if (!line_.Purge(PURGE_RXCLEAR)) return kXmPortError;
  uint8_t buf[kPacketSize];
  DWORD got = 0;
  bool started = false;
  for (int i = 0; i < timing_.reads && !started; ++i) {
    if (!line_.Write(&kCrcRequest, 1) || !line_.Read(buf, kPacketSize, &got)) return kXmPortError;
    started = got == kPacketSize && buf[0] == kSoh;
  }
  if (!started) return kXmNoAnswer;

  uint8_t expected = 1;
  int idle = 0;  // passes without progress
  for (;;) {
    // A damaged packet, and a read that brought nothing (a packet lost on the line), are answered
    // NAK: the sender sends the block again rather than going on to the next.
    uint8_t answer = kNak;
    bool progress = false;
    if (got == kPacketSize && buf[0] == kSoh) {
      const bool sound = static_cast<uint8_t>(buf[1] + buf[2]) == 0xFF && Crc16(buf + 3, kBlockSize + 2) == 0;
      if (sound) {
        if (buf[1] == expected) {
          if (file.size() >= maxBlocks_) return kXmSequence;
          TXmData128 block;
          std::memcpy(block.data, buf + 3, kBlockSize);
          file.push_back(block);
          ++expected;
          progress = true;
          answer = kAck;
        } else if (!file.empty() && buf[1] == static_cast<uint8_t>(expected - 1)) {
          answer = kAck;  // the previous block again: acknowledged, not stored
        } else {
          return kXmSequence;
        }
      }
    } else if (got > 0 && buf[0] == kEot) {
      if (!line_.Write(&kAck, 1)) return kXmPortError;
      return kXmDone;
    } else if (got > 0 && buf[0] == kCan) {
      if (!line_.Write(&kAck, 1)) return kXmPortError;
      bool second = got > 1 && buf[1] == kCan;
      if (got == 1) {
        uint8_t b = 0;
        DWORD one = 0;
        if (!line_.Read(&b, 1, &one)) return kXmPortError;
        second = one == 1 && b == kCan;
      }
      if (second) return kXmCancelled;
    }
    idle = progress ? 0 : idle + 1;
    if (idle >= timing_.reads) return kXmSequence;
    if (!line_.Write(&answer, 1) || !line_.Read(buf, kPacketSize, &got)) return kXmPortError;
  }
}

// ---- Port object ----

int TXModem128Crc::PortFailed(DWORD error) {
  lastError_ = error;
  return kXmPortError;
}

int TXModem128Crc::Open(const char16_t* portName, const char* mode) {
  lastError_ = 0;
  if (port_.isOpen()) return kXmAlreadyOpen;
  if (!portName || !mode) return kXmBadArguments;
  // Only names the port mapping knows: any other text is a port that is not there.
  const DWORD number = qx::serialPortNumber(portName);
  if (number == 0) return PortFailed(ERROR_FILE_NOT_FOUND);
  if (!port_.openPort(number)) return PortFailed(port_.lastError());
  qx::SerialSettings s;
  COMMTIMEOUTS t{timing_.readIntervalMs, 0, timing_.readTotalMs, 0, timing_.writeTotalMs};
  DWORD error = 0;
  if (!port_.getSettings(s)) {
    error = port_.lastError();
  } else if (!qx::BuildCommDCB(mode, &s)) {
    error = GetLastError();
  } else if (!port_.setSettings(s) || !port_.setTimeouts(t)) {
    error = port_.lastError();
  }
  // The queues of the driver are its own (SetupComm's 1024 bytes each way need no call here).
  if (error) {
    port_.close();
    return PortFailed(error);
  }
  settings_ = s;
  return kXmDone;
}

int TXModem128Crc::Close() {
  lastError_ = 0;
  port_.close();
  return kXmDone;
}

int TXModem128Crc::SendFile(const TXmFile& file) {
  lastError_ = 0;
  if (!port_.isOpen()) return kXmNotOpen;
  return transmitter_.Send(file);
}

int TXModem128Crc::ReceiveFile(TXmFile& file) {
  lastError_ = 0;
  if (!port_.isOpen()) return kXmNotOpen;
  return receiver_.Receive(file);
}

bool TXModem128Crc::Read(uint8_t* buffer, DWORD size, DWORD* done) {
  if (port_.read(buffer, size, done)) return true;
  lastError_ = port_.lastError();
  return false;
}

bool TXModem128Crc::Write(const uint8_t* data, DWORD size) {
  DWORD done = 0;
  if (!port_.write(data, size, &done)) {
    lastError_ = port_.lastError();
    return false;
  }
  return done == size;
}

bool TXModem128Crc::Purge(DWORD flags) {
  if (port_.purge(flags)) return true;
  lastError_ = port_.lastError();
  return false;
}

}  // namespace arvanalyzer
