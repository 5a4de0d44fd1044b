// ArvAnalyzer: the serial link of the PCX-45 and PCX-25 portable analyzers.
//
// Every exchange is a small file sent with XMODEM-CRC in 128-byte blocks: the computer sends a
// one-block request, then receives the analyzer's reply of one or more blocks. A packet is SOH,
// the block number (from 1, wrapping), 255 - number, 128 data bytes and the CRC-16/XMODEM of the
// data, high byte first. The PCX-45 requests carry a numeric command code in byte 0 and the good
// reply starts with 0x40 + code; the PCX-25 requests carry four-letter command words.
//
// The transfers run over TXmLine, so that the fuzz target feeds the receiver bytes of its own;
// TXModem128Crc is the line over a serial port. Ports are named "COMn" and reached only through
// the platform's port mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx/serial.h"
#include "qxcollectors/pcx25.h"
#include "qxcollectors/pcx45.h"
#include "qxfw/classtable.h"
#include "qxfw/unknown.h"

namespace arvanalyzer {

// ---- XMODEM-CRC ----

inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kCan = 0x18;
inline constexpr uint8_t kCrcRequest = 0x43;  // 'C': the receiver asks for CRC mode
inline constexpr uint8_t kPad = 0x1A;
inline constexpr size_t kBlockSize = 128;
inline constexpr size_t kPacketSize = 133;
// The largest file the receiver takes (16 MiB).
inline constexpr size_t kMaxFileBlocks = (size_t{16} << 20) / kBlockSize;

// Transfer codes (also the analyzers' last-status codes for failed transfers).
enum XmCode : int {
  kXmDone = 0,
  kXmNoAnswer = 1,    // no answer at the start
  kXmCancelled = 3,   // cancelled by the other side
  kXmSequence = 4,    // out of sequence, too many errors, file too large
  kXmPortError = 5,   // a port call failed or ran out of time
  kXmBadArguments = 7,
  kXmAlreadyOpen = 8,
  kXmNotOpen = 9,
};

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection), table-driven.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0) noexcept;

// One block of a file.
struct TXmData128 {
  uint8_t data[kBlockSize];
};
using TXmFile = std::vector<TXmData128>;

// A block filled with 0x1A.
TXmData128 PaddedBlock() noexcept;
// The 133-byte packet of a block.
void BuildPacket(uint8_t number, const TXmData128& block, uint8_t* packet) noexcept;

// The waits of the link: the port's time-outs and how often each waiting step reads.
struct TXmTiming {
  DWORD readIntervalMs = 100;  // gap between two bytes of one read
  DWORD readTotalMs = 1000;    // one read waits this long for its bytes
  DWORD writeTotalMs = 1000;
  int reads = 10;    // reads of every waiting step (about 10 s)
  int resends = 10;  // how often one block, or the EOT, is sent again under NAK
};
// The waits new analyzer objects take (tests shorten them).
TXmTiming& DefaultTiming() noexcept;

// The byte line under the transfers. Read and Write return false for a failed port call (its
// Win32 error in LastError()); a read that runs out of time succeeds with fewer bytes.
class TXmLine {
 public:
  virtual ~TXmLine() = default;
  virtual bool Read(uint8_t* buffer, DWORD size, DWORD* done) = 0;
  virtual bool Write(const uint8_t* data, DWORD size) = 0;  // false also when written short
  virtual bool Purge(DWORD flags) = 0;                      // PURGE_RXCLEAR, PURGE_TXCLEAR
  virtual DWORD LastError() const = 0;                       // 0 when the system reported none
};

// The sender of a file.
class TTransmitFile {
 public:
  TTransmitFile(TXmLine& line, const TXmTiming& timing) : line_(line), timing_(timing) {}
  int Send(const TXmFile& file);

 private:
  bool ReadByte(uint8_t* b, bool* got);
  TXmLine& line_;
  const TXmTiming& timing_;
};

// The receiver of a file.
class TReceiveFile {
 public:
  // maxBlocks: the largest file taken (kMaxFileBlocks; tests lower it).
  TReceiveFile(TXmLine& line, const TXmTiming& timing, size_t maxBlocks = kMaxFileBlocks)
      : line_(line), timing_(timing), maxBlocks_(maxBlocks) {}
  int Receive(TXmFile& file);

 private:
  TXmLine& line_;
  const TXmTiming& timing_;
  size_t maxBlocks_;
};

// The port object: a serial port with one transmitter and one receiver.
class TXModem128Crc final : public TXmLine {
 public:
  explicit TXModem128Crc(const TXmTiming& timing) : timing_(timing) {}
  // Opens the port named "COMn" (through the platform's mapping; any other name is a missing
  // port) exclusively, applies the mode text, the time-outs and the queue sizes. A code.
  int Open(const char16_t* portName, const char* mode);
  int Close();
  bool IsOpen() const noexcept { return port_.isOpen(); }
  int SendFile(const TXmFile& file);
  int ReceiveFile(TXmFile& file);
  // The settings the port was given (what tests look at: a pseudo-terminal ignores them).
  const qx::SerialSettings& Settings() const noexcept { return settings_; }

  bool Read(uint8_t* buffer, DWORD size, DWORD* done) override;
  bool Write(const uint8_t* data, DWORD size) override;
  bool Purge(DWORD flags) override;
  DWORD LastError() const override { return lastError_; }

 private:
  int PortFailed(DWORD error);
  TXmTiming timing_;
  qx::SerialPort port_;
  qx::SerialSettings settings_{};
  DWORD lastError_ = 0;
  TTransmitFile transmitter_{*this, timing_};
  TReceiveFile receiver_{*this, timing_};
};

// The HRESULT of a failed transfer code: the system's error for a port failure, else E_FAIL.
HRESULT TransferResult(int code, DWORD lastError) noexcept;

// ---- Records ----

// 16.16 fixed point: integer part (toward zero) x 65536 plus the fraction x 65536, truncated.
int32_t ToFixed16(float value) noexcept;
float FromFixed16(int32_t word) noexcept;
// The zero-terminated text at p (at most `room` bytes) converted in place between the records'
// code page 1251 and the analyzers' 866; characters the other page lacks become '?'.
void AnsiToOem(uint8_t* p, size_t room) noexcept;
void OemToAnsi(uint8_t* p, size_t room) noexcept;

// ---- The analyzers ----

struct TPcx45Interfaces : IPCX45Vibro, IPCX45Balancing {};

class TAnalyzerPCX45 final : public TUnknownT<TUnknown, TPcx45Interfaces> {
 public:
  explicit TAnalyzerPCX45(IUnknown* outer = nullptr) : TUnknownT(outer) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IPCX45: Open, Close, status, commands 0, 2, 4 and 18.
  HRESULT Open(LPCWSTR pszPort, LONG nSpeed) override;
  HRESULT Close() override;
  HRESULT GetErrorCode(LONG* pCode) override;
  HRESULT ReadInfo(tagPCX45Info* pInfo) override;                // command 0
  HRESULT EndExchange(tagPCX45Info* pBlock) override;            // command 2
  HRESULT WriteInfo(const tagPCX45Info* pInfo) override;         // command 4
  HRESULT Command18() override;                                  // command 18
  // IPCX45Vibro: commands 6, 10, 8, 12, 16, 14.
  HRESULT ReadRouteList(LONG* pCount, tagPCX45Record** ppRoutes) override;
  HRESULT WriteRouteHeader(const tagPCX45Record* pHeader) override;
  HRESULT DeleteRouteOnDevice(LONG nRoute) override;
  HRESULT ReadRouteHeader(LONG nRoute, tagPCX45Record* pHeader) override;
  HRESULT WritePoint(LONG nValue, const tagPCX45Record* pRecord) override;
  HRESULT ReadPoint(LONG nWhich, BYTE* pFlag, tagPCX45Record* pRecord, BYTE** ppData) override;
  // IPCX45Balancing: commands 6, 8, 12, 14.
  HRESULT ReadRecords(LONG* pCount, BYTE** ppRecords) override;
  HRESULT DeleteRecord(LONG nValue) override;
  HRESULT ReadRecord(LONG nValue, BYTE* pRecord56) override;
  HRESULT ReadMeasurement(LONG nValue, BYTE* pRecord126, BYTE* pBlock128) override;

  TXModem128Crc* Port() const noexcept { return port_.get(); }
  TXmTiming timing = DefaultTiming();

 private:
  // Sends the request, receives the reply and checks its first block.
  HRESULT Exchange(uint8_t code, const TXmData128& request, TXmFile& reply);
  std::unique_ptr<TXModem128Crc> port_;
  LONG status_ = 0;
};

class TAnalyzerPCX25 final : public TUnknownT<TUnknown, IPCX25> {
 public:
  explicit TAnalyzerPCX25(IUnknown* outer = nullptr) : TUnknownT(outer) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT Open(LPCWSTR pszPort, LONG nSpeed) override;
  HRESULT Close() override;
  HRESULT GetErrorCode(LONG* pCode) override;
  HRESULT ReadInfo(tagPCX25Info* pInfo) override;  // waits for "HLLO", answers "HI!!"
  HRESULT EndSession() override;                   // "BYE?"
  HRESULT EchoInfo(tagPCX25Info* pInfo) override;  // "ECHO"
  HRESULT NewGroup() override;                     // "nAG?"
  HRESULT WriteRouteHeader(const tagPCX25RouteHeader* pHeader) override;  // "nRT?"
  HRESULT WritePoint(const tagPCX25Record* pRecord) override;            // "nPN?"
  HRESULT ReadPoint(LONG nWhich, LONG nOne, tagPCX25Record* pRecord, BYTE** ppSamples) override;  // "GET?"

  TXModem128Crc* Port() const noexcept { return port_.get(); }
  DWORD WorkingRate() const noexcept { return rate_; }
  TXmTiming timing = DefaultTiming();

 private:
  // Sends the request; receives the reply, whose first block must begin with `good` (else
  // `refused` when it begins with that word, or E_FAIL with the status at 1).
  HRESULT Exchange(const TXmData128& request, const char* good, TXmFile& reply, const char* refused = nullptr,
                   LONG refusedStatus = 0);
  std::unique_ptr<TXModem128Crc> port_;
  std::u16string portName_;
  DWORD rate_ = 9600;
  LONG status_ = 0;
};

// The class table (TAnalyzerPCX45, TAnalyzerPCX25).
extern const tagFactoryData kAnalyzerClasses[2];

}  // namespace arvanalyzer
