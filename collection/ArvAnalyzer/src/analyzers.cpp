// The PCX-45 and PCX-25 analyzer objects, their records and the class table.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "arvanalyzer.h"
#include "qx/com.h"
#include "qx/text.h"

namespace arvanalyzer {

// ---- Records ----

int32_t ToFixed16(float value) noexcept {
  if (std::isnan(value)) return 0;
  // Composed below, an infinity turned into NaN (infinity minus itself) and past the bounds.
  if (std::isinf(value)) return value > 0 ? INT32_MAX : INT32_MIN;
  // Composed arithmetically, so that negative values keep their fraction: -1.5 is -1 x 65536 -
  // 0.5 x 65536 and decodes as (-2) + 0.5.
  const double x = value;
  const double whole = std::trunc(x);
  const double word = whole * 65536.0 + std::trunc((x - whole) * 65536.0);
  if (word >= 2147483647.0) return INT32_MAX;
  if (word <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(word);
}

float FromFixed16(int32_t word) noexcept {
  return static_cast<float>((word >> 16) + static_cast<double>(word & 0xFFFF) / 65536.0);
}

namespace {

// Byte tables between the single-byte pages (ASCII maps to itself).
struct PageTables {
  std::array<uint8_t, 256> toOem{}, toAnsi{};
  PageTables() {
    for (int b = 0; b < 256; ++b) toOem[b] = toAnsi[b] = static_cast<uint8_t>(b);
    auto map = [](UINT from, UINT to, std::array<uint8_t, 256>& out) {
      for (int b = 0x80; b < 256; ++b) {
        const char in = static_cast<char>(b);
        char16_t w = 0;
        char o = '?';
        if (MultiByteToWideChar(from, 0, &in, 1, &w, 1) == 1 && w != u'\xFFFD')
          WideCharToMultiByte(to, 0, &w, 1, &o, 1, "?", nullptr);
        out[b] = static_cast<uint8_t>(o);
      }
    };
    map(1251, 866, toOem);
    map(866, 1251, toAnsi);
  }
};

const PageTables& Pages() {
  static const PageTables tables;
  return tables;
}

void ConvertText(uint8_t* p, size_t room, const std::array<uint8_t, 256>& table) noexcept {
  for (size_t i = 0; i < room && p[i] != 0; ++i) p[i] = table[p[i]];
}

void PutWord(uint8_t* p, const char* word) { std::memcpy(p, word, 4); }
bool IsWord(const uint8_t* p, const char* word) { return std::memcmp(p, word, 4) == 0; }

void FloatToFixedAt(uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  const int32_t w = ToFixed16(f);
  std::memcpy(p, &w, 4);
}

void FixedToFloatAt(uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  const float f = FromFixed16(w);
  std::memcpy(p, &f, 4);
}

// Blocks [first, end) of a reply in one buffer of task memory (null when none).
HRESULT BlocksInTaskMemory(const TXmFile& reply, size_t first, size_t offset, size_t size, BYTE** out) {
  *out = nullptr;
  if (reply.size() <= first) return S_OK;
  auto* p = static_cast<BYTE*>(CoTaskMemAlloc((reply.size() - first) * size));
  if (!p) return E_OUTOFMEMORY;
  for (size_t i = first; i < reply.size(); ++i) std::memcpy(p + (i - first) * size, reply[i].data + offset, size);
  *out = p;
  return S_OK;
}

// The status of a PCX-45 reply that does not begin with 0x40 + code.
LONG ReplyStatus(const TXmFile& reply, uint8_t code) {
  switch (reply.empty() ? 0 : reply[0].data[0]) {
    case 0x80: return 1;
    case 0x88:
    case 0x8C: return 11;
    case 0x8A: return 12;
    case 0x8B: return 13;
    case 0x8E:
    case 0x90: return 14;
    case 0x8F: return 15;
    default: return code == 0 ? 10 : 5;
  }
}

TXmData128 Request45(uint8_t code) {
  TXmData128 b = PaddedBlock();
  b.data[0] = code;
  return b;
}

// A request of `code` carrying `value` in its one byte at `at`; false for a value that does not
// fit the byte (a route number above 255 would address another route).
bool Request45(uint8_t code, LONG value, size_t at, TXmData128& request) {
  if (value < 0 || value > 255) return false;
  request = Request45(code);
  request.data[at] = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

void AnsiToOem(uint8_t* p, size_t room) noexcept { ConvertText(p, room, Pages().toOem); }
void OemToAnsi(uint8_t* p, size_t room) noexcept { ConvertText(p, room, Pages().toAnsi); }

// ---- PCX-45 ----

HRESULT TAnalyzerPCX45::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPCX45 || riid == IID_IPCX45Vibro) return ReturnInterface(static_cast<IPCX45Vibro*>(this), ppv);
  if (riid == IID_IPCX45Balancing) return ReturnInterface(static_cast<IPCX45Balancing*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TAnalyzerPCX45::FinalRelease() {
  port_.reset();
  TUnknownT::FinalRelease();
}

HRESULT TAnalyzerPCX45::Open(LPCWSTR pszPort, LONG nSpeed) {
  status_ = 1;
  if (port_) return E_FAIL;
  // Index 0 would open the line at "baud=0", which hangs it up.
  static constexpr long kRates[] = {0, 4800, 9600, 19200, 57600, 115200};
  if (nSpeed < 1 || nSpeed > 5) {
    status_ = kXmBadArguments;
    return E_FAIL;
  }
  char mode[64];
  std::snprintf(mode, sizeof mode, "baud=%ld parity=M data=8 stop=1 octs=off", kRates[nSpeed]);
  // A port that did not open leaves no port object: the analyzer stays closed and can be opened
  // again.
  auto port = std::make_unique<TXModem128Crc>(timing);
  const int r = port->Open(pszPort, mode);
  if (r != kXmDone) {
    status_ = r;
    return TransferResult(r, port->LastError());
  }
  port_ = std::move(port);
  return S_OK;
}

HRESULT TAnalyzerPCX45::Close() {
  if (!port_) {
    status_ = 0;
    return S_OK;
  }
  const int r = port_->Close();
  port_.reset();
  status_ = r == kXmDone ? 0 : 5;
  return r == kXmDone ? S_OK : E_FAIL;
}

HRESULT TAnalyzerPCX45::GetErrorCode(LONG* pCode) {
  if (!pCode) return E_INVALIDARG;
  *pCode = status_;
  return S_OK;
}

HRESULT TAnalyzerPCX45::Exchange(uint8_t code, const TXmData128& request, TXmFile& reply) {
  if (!port_) return E_FAIL;
  int r = port_->SendFile(TXmFile{request});
  if (r == kXmDone) r = port_->ReceiveFile(reply);
  if (r != kXmDone) {
    status_ = r;
    return TransferResult(r, port_->LastError());
  }
  if (!reply.empty() && reply[0].data[0] == 0x40 + code) {
    status_ = 0;
    return S_OK;
  }
  status_ = ReplyStatus(reply, code);
  return E_FAIL;
}

HRESULT TAnalyzerPCX45::ReadInfo(tagPCX45Info* pInfo) {
  status_ = 1;
  if (!pInfo) return E_INVALIDARG;
  TXmData128 req = Request45(0);
  std::memset(req.data + 1, 0, 5);
  TXmFile reply;
  HRESULT hr = Exchange(0, req, reply);
  if (SUCCEEDED(hr)) std::memcpy(pInfo, reply[0].data + 2, sizeof *pInfo);
  return hr;
}

HRESULT TAnalyzerPCX45::EndExchange(tagPCX45Info* pBlock) {
  status_ = 1;
  if (!pBlock) return E_INVALIDARG;
  TXmFile reply;
  HRESULT hr = Exchange(2, Request45(2), reply);
  if (SUCCEEDED(hr)) std::memcpy(pBlock, reply[0].data + 2, sizeof *pBlock);
  return hr;
}

HRESULT TAnalyzerPCX45::WriteInfo(const tagPCX45Info* pInfo) {
  status_ = 1;
  if (!pInfo) return E_INVALIDARG;
  TXmData128 req = Request45(4);
  req.data[1] = 0;
  std::memcpy(req.data + 2, pInfo, sizeof *pInfo);
  TXmFile reply;
  return Exchange(4, req, reply);
}

HRESULT TAnalyzerPCX45::Command18() {
  status_ = 1;
  TXmFile reply;
  return Exchange(18, Request45(18), reply);
}

HRESULT TAnalyzerPCX45::ReadRouteList(LONG* pCount, tagPCX45Record** ppRoutes) {
  status_ = 1;
  if (!pCount || !ppRoutes) return E_INVALIDARG;
  *pCount = 0;
  *ppRoutes = nullptr;
  TXmFile reply;
  HRESULT hr = Exchange(6, Request45(6), reply);
  if (FAILED(hr)) return hr;
  BYTE* items = nullptr;
  if (FAILED(hr = BlocksInTaskMemory(reply, 0, 2, 126, &items))) return hr;
  for (size_t i = 0; i < reply.size(); ++i) OemToAnsi(items + i * 126 + 4, 122);
  *pCount = static_cast<LONG>(reply.size());
  *ppRoutes = reinterpret_cast<tagPCX45Record*>(items);
  return S_OK;
}

HRESULT TAnalyzerPCX45::WriteRouteHeader(const tagPCX45Record* pHeader) {
  status_ = 1;
  if (!pHeader) return E_INVALIDARG;
  TXmData128 req = Request45(10);
  std::memcpy(req.data + 2, pHeader, 126);
  AnsiToOem(req.data + 2 + 4, 122);
  TXmFile reply;
  return Exchange(10, req, reply);
}

HRESULT TAnalyzerPCX45::DeleteRouteOnDevice(LONG nRoute) {
  status_ = 1;
  TXmData128 req;
  if (!Request45(8, nRoute, 2, req)) return status_ = kXmBadArguments, E_INVALIDARG;
  TXmFile reply;
  return Exchange(8, req, reply);
}

HRESULT TAnalyzerPCX45::ReadRouteHeader(LONG nRoute, tagPCX45Record* pHeader) {
  status_ = 1;
  if (!pHeader) return E_INVALIDARG;
  TXmData128 req;
  if (!Request45(12, nRoute, 2, req)) return status_ = kXmBadArguments, E_INVALIDARG;
  TXmFile reply;
  HRESULT hr = Exchange(12, req, reply);
  if (FAILED(hr)) return hr;
  std::memcpy(pHeader, reply[0].data + 2, 126);
  OemToAnsi(pHeader->bytes + 4, 122);
  return S_OK;
}

namespace {
// A text of a record: its offset and its room (up to the next text or the record's end), so that
// a text that fills its field without a zero is not converted a second time with the next one.
struct TextField {
  size_t offset, room;
};
// The texts of a route point record: machine, name and the two directions.
constexpr TextField kPointTexts[] = {{10, 10}, {20, 26}, {46, 5}, {51, 75}};
}  // namespace

HRESULT TAnalyzerPCX45::WritePoint(LONG nValue, const tagPCX45Record* pRecord) {
  status_ = 1;
  if (!pRecord) return E_INVALIDARG;
  TXmData128 req;
  if (!Request45(16, nValue, 1, req)) return status_ = kXmBadArguments, E_INVALIDARG;
  std::memcpy(req.data + 2, pRecord, 126);
  for (const TextField& t : kPointTexts) AnsiToOem(req.data + 2 + t.offset, t.room);
  TXmFile reply;
  return Exchange(16, req, reply);
}

HRESULT TAnalyzerPCX45::ReadPoint(LONG nWhich, BYTE* pFlag, tagPCX45Record* pRecord, BYTE** ppData) {
  status_ = 1;
  if (!pFlag || !pRecord || !ppData) return E_INVALIDARG;
  *ppData = nullptr;
  TXmData128 req;
  if (!Request45(14, nWhich, 1, req)) return status_ = kXmBadArguments, E_INVALIDARG;
  TXmFile reply;
  HRESULT hr = Exchange(14, req, reply);
  if (FAILED(hr)) return hr;
  // The record names how many bytes of measurement follow it; the collector reads that many from
  // the buffer, so a record claiming more than the blocks that came is a damaged reply. A record
  // without any further block hands out no buffer, and the collector takes it as a point without data.
  tagPCX45Record record;
  std::memcpy(&record, reply[0].data + 2, 126);
  if (reply.size() > 1 && record.point.dataLength > (reply.size() - 1) * kBlockSize) return status_ = 5, E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(hr = BlocksInTaskMemory(reply, 1, 0, kBlockSize, &data))) return hr;
  *pFlag = reply[0].data[1];
  std::memcpy(pRecord, &record, 126);
  for (const TextField& t : kPointTexts) OemToAnsi(pRecord->bytes + t.offset, t.room);
  *ppData = data;
  return S_OK;
}

namespace {
// The texts of a 56-byte balancing record.
constexpr TextField kBalancingTexts[] = {{2, 18}, {20, 10}, {30, 10}, {40, 16}};
}  // namespace

HRESULT TAnalyzerPCX45::ReadRecords(LONG* pCount, BYTE** ppRecords) {
  status_ = 1;
  if (!pCount || !ppRecords) return E_INVALIDARG;
  *pCount = 0;
  *ppRecords = nullptr;
  TXmFile reply;
  HRESULT hr = Exchange(6, Request45(6), reply);
  if (FAILED(hr)) return hr;
  BYTE* records = nullptr;
  if (FAILED(hr = BlocksInTaskMemory(reply, 1, 2, 56, &records))) return hr;
  for (size_t i = 0; i + 1 < reply.size(); ++i)
    for (const TextField& t : kBalancingTexts) OemToAnsi(records + i * 56 + t.offset, t.room);
  *pCount = static_cast<LONG>(reply.size() - 1);
  *ppRecords = records;
  return S_OK;
}

HRESULT TAnalyzerPCX45::DeleteRecord(LONG nValue) {
  status_ = 1;
  TXmData128 req;
  if (!Request45(8, nValue, 2, req)) return status_ = kXmBadArguments, E_INVALIDARG;
  TXmFile reply;
  return Exchange(8, req, reply);
}

HRESULT TAnalyzerPCX45::ReadRecord(LONG nValue, BYTE* pRecord56) {
  status_ = 1;
  if (!pRecord56) return E_INVALIDARG;
  TXmData128 req;
  if (!Request45(12, nValue, 2, req)) return status_ = kXmBadArguments, E_INVALIDARG;
  TXmFile reply;
  HRESULT hr = Exchange(12, req, reply);
  if (FAILED(hr)) return hr;
  std::memcpy(pRecord56, reply[0].data + 2, 56);
  for (const TextField& t : kBalancingTexts) OemToAnsi(pRecord56 + t.offset, t.room);
  return S_OK;
}

HRESULT TAnalyzerPCX45::ReadMeasurement(LONG nValue, BYTE* pRecord126, BYTE* pBlock128) {
  status_ = 1;
  if (!pRecord126 || !pBlock128) return E_INVALIDARG;
  // The whole block is padding, the request's first 64 bytes as every other command's.
  TXmData128 req;
  if (!Request45(14, nValue, 1, req)) return status_ = kXmBadArguments, E_INVALIDARG;
  TXmFile reply;
  HRESULT hr = Exchange(14, req, reply);
  if (FAILED(hr)) return hr;
  std::memcpy(pRecord126, reply[0].data + 2, 126);
  OemToAnsi(pRecord126 + 10, 116);
  if (reply.size() > 1) std::memcpy(pBlock128, reply[1].data, kBlockSize);
  return S_OK;
}

// ---- PCX-25 ----

namespace {
constexpr const char* kStartMode = "baud=9600 parity=N data=8 stop=1 octs=off";
constexpr DWORD kWorkingRates[] = {0, 9600, 19200, 57600, 115200, 230400};
}  // namespace

HRESULT TAnalyzerPCX25::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPCX25) return ReturnInterface(static_cast<IPCX25*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TAnalyzerPCX25::FinalRelease() {
  port_.reset();
  TUnknownT::FinalRelease();
}

HRESULT TAnalyzerPCX25::Open(LPCWSTR pszPort, LONG nSpeed) {
  if (port_) return E_FAIL;  // the last status stays
  status_ = 1;
  if (nSpeed < 1 || nSpeed > 5) return E_INVALIDARG;
  // As for the PCX-45: a port that did not open leaves the analyzer closed.
  auto port = std::make_unique<TXModem128Crc>(timing);
  const int r = port->Open(pszPort, kStartMode);
  if (r != kXmDone) return TransferResult(r, port->LastError());
  rate_ = kWorkingRates[nSpeed];
  port_ = std::move(port);
  portName_ = pszPort;
  status_ = 0;
  return S_OK;
}

HRESULT TAnalyzerPCX25::Close() {
  if (!port_) {
    status_ = 0;
    return S_OK;
  }
  const int r = port_->Close();
  const DWORD error = port_->LastError();
  port_.reset();
  portName_.clear();
  status_ = r == kXmDone ? 0 : 1;
  return TransferResult(r, error);
}

HRESULT TAnalyzerPCX25::GetErrorCode(LONG* pCode) {
  if (!pCode) return E_INVALIDARG;
  *pCode = status_;
  return S_OK;
}

HRESULT TAnalyzerPCX25::Exchange(const TXmData128& request, const char* good, TXmFile& reply, const char* refused,
                                 LONG refusedStatus) {
  if (!port_) return E_FAIL;
  int r = port_->SendFile(TXmFile{request});
  if (r == kXmDone) r = port_->ReceiveFile(reply);
  if (r != kXmDone) {
    status_ = r;
    return TransferResult(r, port_->LastError());
  }
  if (!reply.empty() && IsWord(reply[0].data, good)) return S_OK;
  if (refused && !reply.empty() && IsWord(reply[0].data, refused)) status_ = refusedStatus;
  return E_FAIL;
}

namespace {
TXmData128 Request25(const char* word) {
  TXmData128 b = PaddedBlock();
  PutWord(b.data, word);
  return b;
}

// The hello block of the analyzer into the caller's record, its scale decoded.
void CopyHello(const TXmData128& block, tagPCX25Info* info) {
  std::memcpy(info, block.data + 4, sizeof *info);
  FixedToFloatAt(reinterpret_cast<uint8_t*>(info) + 84);
}
}  // namespace

HRESULT TAnalyzerPCX25::ReadInfo(tagPCX25Info* pInfo) {
  status_ = 1;
  if (!port_) return E_FAIL;
  if (!pInfo) return E_INVALIDARG;
  TXmFile hello;
  int r = port_->ReceiveFile(hello);
  if (r != kXmDone) {
    status_ = r;
    return TransferResult(r, port_->LastError());
  }
  if (hello.empty() || !IsWord(hello[0].data, "HLLO")) return E_FAIL;
  CopyHello(hello[0], pInfo);

  TXmData128 answer = Request25("HI!!");
  const uint32_t rate = rate_;
  std::memcpy(answer.data + 4, &rate, 4);
  // The computer's local time, "YYYY-MM-DD hh:mm:ss" and its zero in 20 bytes.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[20] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::memcpy(answer.data + 8, stamp, sizeof stamp);
  r = port_->SendFile(TXmFile{answer});
  if (r == kXmDone) {
    // The analyzer goes over to the working rate.
    char mode[64];
    std::snprintf(mode, sizeof mode, "baud=%u parity=N data=8 stop=1 octs=off", static_cast<unsigned>(rate_));
    port_->Close();
    r = port_->Open(portName_.c_str(), mode);
    if (r != kXmDone) {
      // The port did not open again at the working rate: the analyzer is closed.
      status_ = r;
      const HRESULT hr = TransferResult(r, port_->LastError());
      port_.reset();
      portName_.clear();
      return hr;
    }
  }
  if (r != kXmDone) {
    status_ = r;
    return TransferResult(r, port_->LastError());
  }
  status_ = 0;
  return S_OK;
}

HRESULT TAnalyzerPCX25::EndSession() {
  status_ = 1;
  TXmFile reply;
  HRESULT hr = Exchange(Request25("BYE?"), "BYE!", reply);
  if (SUCCEEDED(hr)) status_ = 2;
  return hr;
}

HRESULT TAnalyzerPCX25::EchoInfo(tagPCX25Info* pInfo) {
  status_ = 1;
  if (!pInfo) return E_INVALIDARG;
  TXmFile reply;
  HRESULT hr = Exchange(Request25("ECHO"), "HLLO", reply);
  if (FAILED(hr)) return hr;
  CopyHello(reply[0], pInfo);
  status_ = 0;
  return S_OK;
}

HRESULT TAnalyzerPCX25::NewGroup() {
  status_ = 1;
  TXmFile reply;
  HRESULT hr = Exchange(Request25("nAG?"), "nAG!", reply, "AG#?", 8);
  if (SUCCEEDED(hr)) status_ = 7;
  return hr;
}

HRESULT TAnalyzerPCX25::WriteRouteHeader(const tagPCX25RouteHeader* pHeader) {
  status_ = 1;
  if (!pHeader) return E_INVALIDARG;
  TXmData128 req = Request25("nRT?");
  std::memcpy(req.data + 4, pHeader, sizeof *pHeader);
  TXmFile reply;
  HRESULT hr = Exchange(req, "nRT!", reply);
  if (SUCCEEDED(hr)) status_ = 5;
  return hr;
}

HRESULT TAnalyzerPCX25::WritePoint(const tagPCX25Record* pRecord) {
  status_ = 1;
  if (!pRecord) return E_INVALIDARG;
  TXmData128 req = Request25("nPN?");
  std::memcpy(req.data + 4, pRecord, sizeof *pRecord);
  uint8_t* rec = req.data + 4;
  for (size_t off : {40, 48, 56, 60, 64, 68, 72}) FloatToFixedAt(rec + off);
  PutWord(req.data + 56, "RMSv");
  PutWord(req.data + 80, "ULPv");
  std::memset(req.data + 84, kPad, kBlockSize - 84);
  TXmFile reply;
  HRESULT hr = Exchange(req, "nPN!", reply, "PN#?", 10);
  if (hr == E_FAIL && status_ == 1 && !reply.empty() && IsWord(reply[0].data, ">MEM")) status_ = 12;
  if (SUCCEEDED(hr)) status_ = 9;
  return hr;
}

HRESULT TAnalyzerPCX25::ReadPoint(LONG nWhich, LONG nOne, tagPCX25Record* pRecord, BYTE** ppSamples) {
  status_ = 1;
  if (!pRecord || !ppSamples) return E_INVALIDARG;
  *ppSamples = nullptr;
  TXmData128 req = Request25("GET?");
  PutWord(req.data + 4, nWhich == 1 ? "FRST" : "NEXT");
  PutWord(req.data + 8, nOne == 1 ? "ANY!" : "GOOD");
  TXmFile reply;
  HRESULT hr = Exchange(req, "GET!", reply, "GET#", 4);
  if (FAILED(hr)) return hr;
  // The record names how many samples follow it (two in three bytes, a last odd one in two); the
  // collector unpacks that many from the buffer, so a record claiming more than the blocks that
  // came is a damaged reply. A record without any further block hands out no buffer, and the
  // collector takes it as a point without samples.
  uint32_t count = 0;
  std::memcpy(&count, reply[0].data + 4 + offsetof(tagPCX25Record, samples), 4);
  if (reply.size() > 1 && uint64_t{count} / 2 * 3 + (count % 2) * 2 > uint64_t{reply.size() - 1} * kBlockSize)
    return E_FAIL;
  BYTE* samples = nullptr;
  if (FAILED(hr = BlocksInTaskMemory(reply, 1, 0, kBlockSize, &samples))) return hr;
  std::memcpy(pRecord, reply[0].data + 4, sizeof *pRecord);
  auto* rec = reinterpret_cast<uint8_t*>(pRecord);
  for (size_t off : {40, 48, 56, 60, 64, 68, 72, 108}) FixedToFloatAt(rec + off);
  const uint32_t quality = IsWord(rec + 112, "GOOD") ? 2 : 3;
  std::memcpy(rec + 112, &quality, 4);
  *ppSamples = samples;
  status_ = 3;
  return S_OK;
}

// ---- Class table ----

const tagFactoryData kAnalyzerClasses[2] = {
    {&CLSID_ArvAnalyzerPCX45, CreateFrameworkObject<TAnalyzerPCX45>, u"AnalyzerPCX45", nullptr, u"Both", {0, 0},
     u"ArvAnalyzer.PCX45.1", u"ArvAnalyzer.PCX45", nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_ArvAnalyzerPCX25, CreateFrameworkObject<TAnalyzerPCX25>, u"AnalyzerPCX25", nullptr, u"Both", {0, 0},
     u"ArvAnalyzer.PCX25.1", u"ArvAnalyzer.PCX25", nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace arvanalyzer
