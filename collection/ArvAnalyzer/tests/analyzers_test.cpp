// The PCX-45 and PCX-25 analyzer objects over a pseudo-terminal against the simulated analyzers:
// opening and port settings, status codes, request blocks byte for byte, replies of several
// blocks, code-page conversion of the record texts, the 16.16 values and the PCX-25 dialogue.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "arvanalyzer.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/fakes/analyzer.h"
#include "qx/registry.h"
#include "qx/testing.h"

namespace arvanalyzer {
namespace {

using qx::fakes::SimulatedPcx25;
using qx::fakes::SimulatedPcx45;
using qx::fakes::XmBlock;
using qx::fakes::XmFaults;
using qx::fakes::XmFile;

// Short waits for the analyzer and the simulated one alike (kPeerWaitMs), in the ratio the
// transfers' timing cases rely on; 24 times the shortest that passes on a quiet machine, so that
// a loaded one running the sanitizers answers in time (at six, and again at twelve, a clean-clone
// run with every core busy saw a cancelled transfer end as one without an answer).
constexpr int kPeerWaitMs = 480;

TXmTiming FastTiming() {
  TXmTiming t;
  t.readIntervalMs = kPeerWaitMs;
  t.readTotalMs = kPeerWaitMs * 3 / 2;
  t.writeTotalMs = 3000;
  return t;
}

template <class T>
qx::ComPtr<T> Create() {
  TUnknown* obj = nullptr;
  EXPECT_EQ(CreateFrameworkObject<T>(nullptr, &obj), S_OK);
  static_cast<T*>(obj)->timing = FastTiming();
  return qx::ComPtr<T>::attach(static_cast<T*>(obj));
}

template <class A>
LONG StatusOf(A* a) {
  LONG s = -1;
  a->GetErrorCode(&s);
  return s;
}

XmBlock Block(uint8_t fill = 0) {
  XmBlock b;
  b.fill(fill);
  return b;
}

// Cyrillic text "Насос" in the two pages.
const char kAnsi[] = "\xCD\xE0\xF1\xEE\xF1";
const char kOem[] = "\x8D\xA0\xE1\xAE\xE1";

// ---- Records ----

TEST(AnalyzerRecords, FixedPointBothWays) {
  struct Case {
    float value;
    uint32_t word;
  };
  for (const Case& c : {Case{1.5f, 0x00018000u}, Case{-1.5f, 0xFFFE8000u}, Case{-0.25f, 0xFFFFC000u},
                        Case{0.0f, 0u}, Case{32767.5f, 0x7FFF8000u}}) {
    EXPECT_EQ(static_cast<uint32_t>(ToFixed16(c.value)), c.word) << c.value;
    EXPECT_EQ(FromFixed16(static_cast<int32_t>(c.word)), c.value) << c.value;
  }
  // Beyond the range the word saturates, infinities too; NaN is 0.
  EXPECT_EQ(ToFixed16(1e9f), INT32_MAX);
  EXPECT_EQ(ToFixed16(-1e9f), INT32_MIN);
  EXPECT_EQ(ToFixed16(std::numeric_limits<float>::infinity()), INT32_MAX);
  EXPECT_EQ(ToFixed16(-std::numeric_limits<float>::infinity()), INT32_MIN);
  EXPECT_EQ(ToFixed16(std::nanf("")), 0);
}

TEST(AnalyzerRecords, CodePagesInPlace) {
  uint8_t text[12] = {};
  std::memcpy(text, "AB ", 3);
  std::memcpy(text + 3, kAnsi, 5);
  AnsiToOem(text, sizeof text);
  EXPECT_EQ(std::memcmp(text, "AB ", 3), 0);
  EXPECT_EQ(std::memcmp(text + 3, kOem, 5), 0);
  OemToAnsi(text, sizeof text);
  EXPECT_EQ(std::memcmp(text + 3, kAnsi, 5), 0);
  // Up to the zero, never past the room given.
  uint8_t bounded[4] = {0xCD, 0xCD, 0, 0xCD};
  AnsiToOem(bounded, 4);
  EXPECT_EQ(bounded[1], 0x8D);
  EXPECT_EQ(bounded[3], 0xCD);
  uint8_t room[3] = {0xCD, 0xCD, 0xCD};
  AnsiToOem(room, 2);
  EXPECT_EQ(room[2], 0xCD);
}

// ---- PCX-45 ----

class AnalyzerPcx45 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(device.start(), ERROR_SUCCESS);
    ASSERT_TRUE(device.mapPort(4));
    analyzer = Create<TAnalyzerPCX45>();
  }
  void OpenIt() {
    ASSERT_EQ(analyzer->Open(u"COM4", 2), S_OK);
    ASSERT_EQ(StatusOf(analyzer.get()), 1);
  }
  SimulatedPcx45 device{kPeerWaitMs};
  qx::ComPtr<TAnalyzerPCX45> analyzer;
};

TEST_F(AnalyzerPcx45, OpenSettingsAndPortObject) {
  // Indexes outside 1-5 touch no port; 0 would hang up the line.
  for (LONG index : {0L, 6L, -1L}) {
    EXPECT_EQ(analyzer->Open(u"COM4", index), E_FAIL) << index;
    EXPECT_EQ(StatusOf(analyzer.get()), 7) << index;
    EXPECT_EQ(analyzer->Port(), nullptr);
  }
  struct Case {
    LONG index;
    DWORD baud;
  };
  for (const Case& c : {Case{1, 4800}, Case{3, 19200}, Case{5, 115200}}) {
    ASSERT_EQ(analyzer->Open(u"COM4", c.index), S_OK);
    EXPECT_EQ(StatusOf(analyzer.get()), 1);  // left at 1 on success
    const qx::SerialSettings& s = analyzer->Port()->Settings();
    EXPECT_EQ(s.baudRate, c.baud);
    EXPECT_EQ(s.parity, MARKPARITY);
    EXPECT_EQ(s.byteSize, 8);
    EXPECT_EQ(s.stopBits, ONESTOPBIT);
    EXPECT_FALSE(s.rtsCtsFlowControl);
    EXPECT_EQ(analyzer->Open(u"COM4", c.index), E_FAIL);  // open already
    EXPECT_EQ(analyzer->Close(), S_OK);
    EXPECT_EQ(StatusOf(analyzer.get()), 0);
  }
  // A port that does not open leaves the analyzer closed: a command finds no port, and the
  // analyzer opens on a port that is there.
  for (const char16_t* name : {u"/dev/ptmx", u"COM99", u"COM4x"}) {
    EXPECT_EQ(analyzer->Open(name, 2), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(StatusOf(analyzer.get()), 5);
    EXPECT_EQ(analyzer->Port(), nullptr);
    EXPECT_EQ(analyzer->Command18(), E_FAIL);
    EXPECT_EQ(StatusOf(analyzer.get()), 1);
  }
  EXPECT_EQ(analyzer->Open(nullptr, 2), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), kXmBadArguments);
  EXPECT_EQ(analyzer->Port(), nullptr);
  ASSERT_EQ(analyzer->Open(u"COM4", 2), S_OK);
  EXPECT_EQ(analyzer->Close(), S_OK);
  EXPECT_EQ(analyzer->Port(), nullptr);
  EXPECT_EQ(analyzer->Close(), S_OK);  // no port object: at once
  EXPECT_EQ(StatusOf(analyzer.get()), 0);
  EXPECT_EQ(analyzer->Command18(), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), 1);
  // The three interfaces are one object.
  qx::ComPtr<IPCX45Balancing> balancing;
  qx::ComPtr<IPCX45> base;
  ASSERT_EQ(analyzer->QueryInterface(IID_IPCX45Balancing, balancing.put_void()), S_OK);
  ASSERT_EQ(balancing->QueryInterface(IID_IPCX45, base.put_void()), S_OK);
  EXPECT_EQ(base->Open(u"COM4", 9), E_FAIL);
  EXPECT_EQ(StatusOf(static_cast<IPCX45Vibro*>(analyzer.get())), 7);
}

TEST_F(AnalyzerPcx45, InfoCommandsAndErrorReplies) {
  OpenIt();
  XmBlock info = Block(0);
  for (int i = 0; i < 18; ++i) info[2 + i] = static_cast<uint8_t>(0xA0 + i);
  device.setReply(0, {info});
  tagPCX45Info got{};
  ASSERT_EQ(analyzer->ReadInfo(&got), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 0);
  EXPECT_EQ(std::memcmp(&got, info.data() + 2, 18), 0);
  tagPCX45Info out{};
  std::memset(&out, 0x77, sizeof out);
  ASSERT_EQ(analyzer->WriteInfo(&out), S_OK);
  ASSERT_EQ(analyzer->Command18(), S_OK);

  const auto req = device.requests();
  ASSERT_EQ(req.size(), 3u);
  XmBlock expected = Block(0x1A);
  std::memset(expected.data(), 0, 6);  // code 0, bytes 1-5 zero
  EXPECT_EQ(req[0], expected);
  expected = Block(0x1A);
  expected[0] = 4;
  expected[1] = 0;
  std::memset(expected.data() + 2, 0x77, 18);
  EXPECT_EQ(req[1], expected);
  expected = Block(0x1A);
  expected[0] = 18;
  EXPECT_EQ(req[2], expected);

  struct Case {
    uint8_t byte;
    LONG status;  // of command 18
    LONG status0;  // of command 0
  };
  for (const Case& c : {Case{0x80, 1, 1}, Case{0x88, 11, 11}, Case{0x8C, 11, 11}, Case{0x8A, 12, 12},
                        Case{0x8B, 13, 13}, Case{0x8E, 14, 14}, Case{0x90, 14, 14}, Case{0x8F, 15, 15},
                        Case{0x41, 5, 10}, Case{0x00, 5, 10}}) {
    device.failNext(18, c.byte);
    EXPECT_EQ(analyzer->Command18(), E_FAIL);
    EXPECT_EQ(StatusOf(analyzer.get()), c.status) << int(c.byte);
    device.failNext(0, c.byte);
    EXPECT_EQ(analyzer->ReadInfo(&got), E_FAIL);
    EXPECT_EQ(StatusOf(analyzer.get()), c.status0) << int(c.byte);
  }
}

TEST_F(AnalyzerPcx45, RouteCommandsConvertTheirTexts) {
  OpenIt();
  // Three route headers, names in the analyzer's page.
  XmFile routes;
  for (uint8_t i = 0; i < 3; ++i) {
    XmBlock b = Block(i);
    std::memcpy(b.data() + 2 + 4, kOem, 6);
    routes.push_back(b);
  }
  device.setReply(6, routes);
  LONG count = 0;
  tagPCX45Record* items = nullptr;
  ASSERT_EQ(analyzer->ReadRouteList(&count, &items), S_OK);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(items[i].bytes + 4, kAnsi, 6), 0) << i;
    EXPECT_EQ(items[i].bytes[0], i);  // bytes 2-127 of each block
  }
  CoTaskMemFree(items);

  tagPCX45Record header{};
  std::memcpy(header.bytes + 4, kAnsi, 6);
  ASSERT_EQ(analyzer->WriteRouteHeader(&header), S_OK);
  ASSERT_EQ(analyzer->DeleteRouteOnDevice(7), S_OK);
  XmBlock one = Block(0);
  std::memcpy(one.data() + 2 + 4, kOem, 6);
  device.setReply(12, {one});
  tagPCX45Record back{};
  ASSERT_EQ(analyzer->ReadRouteHeader(9, &back), S_OK);
  EXPECT_EQ(std::memcmp(back.bytes + 4, kAnsi, 6), 0);

  tagPCX45Record point{};
  for (size_t off : {10, 20, 46, 51}) std::memcpy(point.bytes + off, kAnsi, 5);
  ASSERT_EQ(analyzer->WritePoint(255, &point), S_OK);

  const auto req = device.requests();
  ASSERT_EQ(req.size(), 5u);
  EXPECT_EQ(req[0][0], 6);
  EXPECT_EQ(req[1][0], 10);
  EXPECT_EQ(std::memcmp(req[1].data() + 6, kOem, 6), 0);
  EXPECT_EQ(req[2][0], 8);
  EXPECT_EQ(req[2][1], 0x1A);
  EXPECT_EQ(req[2][2], 7);
  EXPECT_EQ(req[3][2], 9);
  EXPECT_EQ(req[4][0], 16);
  EXPECT_EQ(req[4][1], 255);
  for (size_t off : {10, 20, 46, 51}) EXPECT_EQ(std::memcmp(req[4].data() + 2 + off, kOem, 5), 0) << off;
}

// A request carries a route number or a record's value in one byte: one that does not fit is
// refused as a bad argument before anything goes out (route 300 would have reached route 44).
TEST_F(AnalyzerPcx45, ValuesBeyondTheRequestByteAreRefused) {
  OpenIt();
  qx::ComPtr<IPCX45Balancing> bal;
  ASSERT_EQ(analyzer->QueryInterface(IID_IPCX45Balancing, bal.put_void()), S_OK);
  tagPCX45Record rec{};
  BYTE flag = 0, rec56[56] = {}, blk[128] = {};
  BYTE* data = nullptr;
  const std::vector<std::pair<const char*, std::function<HRESULT(LONG)>>> calls = {
      {"DeleteRouteOnDevice", [&](LONG v) { return analyzer->DeleteRouteOnDevice(v); }},
      {"ReadRouteHeader", [&](LONG v) { return analyzer->ReadRouteHeader(v, &rec); }},
      {"WritePoint", [&](LONG v) { return analyzer->WritePoint(v, &rec); }},
      {"ReadPoint", [&](LONG v) { return analyzer->ReadPoint(v, &flag, &rec, &data); }},
      {"DeleteRecord", [&](LONG v) { return bal->DeleteRecord(v); }},
      {"ReadRecord", [&](LONG v) { return bal->ReadRecord(v, rec56); }},
      {"ReadMeasurement", [&](LONG v) { return bal->ReadMeasurement(v, rec56, blk); }},
  };
  for (const auto& [name, call] : calls)
    for (LONG v : {256L, 300L, 65535L, -1L}) {
      EXPECT_EQ(call(v), E_INVALIDARG) << name << " " << v;
      EXPECT_EQ(StatusOf(analyzer.get()), kXmBadArguments) << name << " " << v;
    }
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(device.requests().empty());
  // 255 still fits.
  device.setReply(12, {Block(0)});
  ASSERT_EQ(analyzer->ReadRouteHeader(255, &rec), S_OK);
  ASSERT_EQ(device.requests().size(), 1u);
  EXPECT_EQ(device.requests()[0][2], 255);
}

TEST_F(AnalyzerPcx45, MeasurementsOfSeveralBlocks) {
  OpenIt();
  XmBlock first = Block(0);
  first[1] = 0x5C;
  for (size_t off : {10, 20, 46, 51}) std::memcpy(first.data() + 2 + off, kOem, 5);
  device.setReply(14, {first, Block(0xB1), Block(0xB2)});
  BYTE flag = 0;
  tagPCX45Record rec{};
  BYTE* data = nullptr;
  ASSERT_EQ(analyzer->ReadPoint(0, &flag, &rec, &data), S_OK);
  EXPECT_EQ(flag, 0x5C);
  for (size_t off : {10, 20, 46, 51}) EXPECT_EQ(std::memcmp(rec.bytes + off, kAnsi, 5), 0) << off;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0xB1);
  EXPECT_EQ(data[255], 0xB2);
  CoTaskMemFree(data);
  device.setReply(14, {first});
  ASSERT_EQ(analyzer->ReadPoint(255, &flag, &rec, &data), S_OK);
  EXPECT_EQ(data, nullptr);  // no further blocks

  // The record's data length against the blocks that came: all of them is fine, one byte more
  // is a damaged reply (the collector would read past the buffer); no block at all is a point
  // without data.
  struct LengthCase { uint32_t length; size_t blocks; HRESULT hr; };
  for (const LengthCase& c : {LengthCase{256, 2, S_OK}, LengthCase{257, 2, E_FAIL}, LengthCase{1, 0, S_OK},
                              LengthCase{0xFFFFFFFFu, 1, E_FAIL}}) {
    XmBlock head = Block(0);
    std::memcpy(head.data() + 2 + 120, &c.length, 4);
    std::vector<XmBlock> reply{head};
    for (size_t i = 0; i < c.blocks; ++i) reply.push_back(Block(0xB1));
    device.setReply(14, reply);
    data = nullptr;
    EXPECT_EQ(analyzer->ReadPoint(255, &flag, &rec, &data), c.hr) << c.length;
    if (c.hr == S_OK) {
      EXPECT_EQ(rec.point.dataLength, c.length);
      EXPECT_EQ(data != nullptr, c.blocks > 0) << c.length;
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(StatusOf(analyzer.get()), 5) << c.length;
    }
    CoTaskMemFree(data);
  }

  // Balancing: one 56-byte record from every block after the first.
  qx::ComPtr<IPCX45Balancing> bal;
  ASSERT_EQ(analyzer->QueryInterface(IID_IPCX45Balancing, bal.put_void()), S_OK);
  XmBlock r1 = Block(0x21), r2 = Block(0x22);
  for (size_t off : {2, 20, 30, 40}) {
    std::memcpy(r1.data() + 2 + off, kOem, 6);
    std::memcpy(r2.data() + 2 + off, kOem, 6);
  }
  device.setReply(6, {Block(0), r1, r2});
  LONG count = 0;
  BYTE* records = nullptr;
  ASSERT_EQ(bal->ReadRecords(&count, &records), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(records[0], 0x21);
  EXPECT_EQ(records[56], 0x22);
  for (size_t off : {2, 20, 30, 40}) EXPECT_EQ(std::memcmp(records + 56 + off, kAnsi, 6), 0) << off;
  CoTaskMemFree(records);
  device.setReply(6, {Block(0)});
  ASSERT_EQ(bal->ReadRecords(&count, &records), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(records, nullptr);

  BYTE rec56[56] = {};
  device.setReply(12, {r1});
  ASSERT_EQ(bal->ReadRecord(3, rec56), S_OK);
  EXPECT_EQ(std::memcmp(rec56 + 20, kAnsi, 6), 0);
  XmBlock m = Block(0x30);
  std::memcpy(m.data() + 2 + 10, kOem, 6);
  device.setReply(14, {m, Block(0xC4)});
  BYTE rec126[126] = {}, blk[128] = {};
  ASSERT_EQ(bal->ReadMeasurement(2, rec126, blk), S_OK);
  EXPECT_EQ(std::memcmp(rec126 + 10, kAnsi, 6), 0);
  EXPECT_EQ(blk[127], 0xC4);
  ASSERT_EQ(bal->DeleteRecord(4), S_OK);

  // The balancing measurement request is padding after its value, never stale memory.
  const auto req = device.requests();
  ASSERT_GE(req.size(), 2u);
  XmBlock expected = Block(0x1A);
  expected[0] = 14;
  expected[1] = 2;
  EXPECT_EQ(req[req.size() - 2], expected);
}

TEST_F(AnalyzerPcx45, TransferFaultsThatRecover) {
  OpenIt();
  // The request NAKed once and the reply's first packet damaged once: both recover.
  device.faultReceive(XmFaults{.nakFirst = 1});
  device.faultSend(XmFaults{.repeatBlock = 0, .badCrcFirst = 1});
  device.setReply(6, {Block(1), Block(2)});
  LONG count = 0;
  tagPCX45Record* items = nullptr;
  ASSERT_EQ(analyzer->ReadRouteList(&count, &items), S_OK);
  EXPECT_EQ(count, 2);  // the repeated block stored once
  CoTaskMemFree(items);
  EXPECT_EQ(device.requests().size(), 1u);
}

TEST_F(AnalyzerPcx45, AnUnacknowledgedRequestFailsTheCommand) {
  analyzer->timing.reads = 3;  // a shorter wait for the acknowledgement that never comes
  OpenIt();
  // The analyzer takes the request but never acknowledges its end: the command fails as a transfer
  // without an answer, and no reply is taken.
  device.faultReceive(XmFaults{.ackEot = false});
  EXPECT_EQ(analyzer->Command18(), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), kXmPortError);
  EXPECT_EQ(device.requests().size(), 1u);
}

TEST_F(AnalyzerPcx45, TransferFaultsThatEndTheCommand) {
  OpenIt();
  LONG count = 0;
  tagPCX45Record* items = nullptr;
  // An analyzer that NAKs the request forever: code 4.
  device.faultReceive(XmFaults{.nakFirst = 1000});
  EXPECT_EQ(analyzer->Command18(), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), kXmSequence);
  // Cancelled both ways: code 3.
  device.faultReceive(XmFaults{.cancel = true});
  EXPECT_EQ(analyzer->Command18(), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), kXmCancelled);
  device.setReply(6, {Block(1), Block(2)});
  device.faultSend(XmFaults{.cancelAt = 1});
  EXPECT_EQ(analyzer->ReadRouteList(&count, &items), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), kXmCancelled);
  EXPECT_EQ(items, nullptr);
  // A reply block out of sequence: code 4.
  device.setReply(6, {Block(1), Block(2)});
  device.faultSend(XmFaults{.wrongNumber = 1});
  EXPECT_EQ(analyzer->ReadRouteList(&count, &items), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), kXmSequence);
  EXPECT_EQ(items, nullptr);
  // The analyzer gone quiet: once the 'C' it sent last is used up, no answer at the start.
  device.stop();
  EXPECT_EQ(analyzer->Command18(), E_FAIL);
  EXPECT_EQ(analyzer->Command18(), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), kXmNoAnswer);
}

// ---- PCX-25 ----

class AnalyzerPcx25 : public ::testing::Test {
 protected:
  void SetUp() override { analyzer = Create<TAnalyzerPCX25>(); }
  void StartDevice() {
    ASSERT_EQ(device.start(), ERROR_SUCCESS);
    ASSERT_TRUE(device.mapPort(5));
  }
  SimulatedPcx25 device{kPeerWaitMs};
  qx::ComPtr<TAnalyzerPCX25> analyzer;
};

TEST_F(AnalyzerPcx25, OpenAndClose) {
  StartDevice();
  for (LONG code : {0L, 6L}) {
    EXPECT_EQ(analyzer->Open(u"COM5", code), E_INVALIDARG) << code;
    EXPECT_EQ(StatusOf(analyzer.get()), 1);
    EXPECT_EQ(analyzer->Port(), nullptr);
  }
  struct Case {
    LONG code;
    DWORD rate;
  };
  for (const Case& c : {Case{1, 9600}, Case{2, 19200}, Case{3, 57600}, Case{4, 115200}, Case{5, 230400}}) {
    ASSERT_EQ(analyzer->Open(u"COM5", c.code), S_OK);
    EXPECT_EQ(StatusOf(analyzer.get()), 0);
    EXPECT_EQ(analyzer->WorkingRate(), c.rate);
    EXPECT_EQ(analyzer->Port()->Settings().baudRate, 9600u);  // the start rate
    EXPECT_EQ(analyzer->Port()->Settings().parity, NOPARITY);
    ASSERT_EQ(analyzer->Close(), S_OK);
  }
  // A port that does not open leaves the analyzer closed, and it opens on one that is there.
  EXPECT_EQ(analyzer->Open(u"COM99", 1), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(StatusOf(analyzer.get()), 1);
  EXPECT_EQ(analyzer->Port(), nullptr);
  EXPECT_EQ(analyzer->NewGroup(), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), 1);
  ASSERT_EQ(analyzer->Open(u"COM5", 1), S_OK);
  // Open again while open: E_FAIL, the status untouched.
  EXPECT_EQ(analyzer->Open(u"COM5", 1), E_FAIL);
  EXPECT_EQ(StatusOf(analyzer.get()), 0);
  EXPECT_EQ(analyzer->Close(), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 0);
}

TEST_F(AnalyzerPcx25, AHelloWhosePortDoesNotOpenAgainClosesTheAnalyzer) {
  StartDevice();
  ASSERT_EQ(analyzer->Open(u"COM5", 4), S_OK);
  // The port goes out of the mapping while open: the switch to the working rate cannot open it.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, u"COM5"), ERROR_SUCCESS);
  RegCloseKey(key);
  tagPCX25Info info{};
  EXPECT_EQ(analyzer->ReadInfo(&info), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(StatusOf(analyzer.get()), kXmPortError);
  EXPECT_EQ(analyzer->Port(), nullptr);
  EXPECT_EQ(analyzer->NewGroup(), E_FAIL);
  // Mapped again, the analyzer opens as a closed one does.
  ASSERT_TRUE(device.mapPort(5));
  EXPECT_EQ(analyzer->Open(u"COM5", 4), S_OK);
}

TEST_F(AnalyzerPcx25, DialogueEndToEnd) {
  // The analyzer's information: its scale as 16.16 at 84.
  for (size_t i = 0; i < 32; ++i) device.info[i] = static_cast<uint8_t>('A' + i % 26);
  const int32_t scale = ToFixed16(-1.5f);
  std::memcpy(device.info.data() + 84, &scale, 4);
  SimulatedPcx25::Measurement m;
  for (size_t off : {40, 48, 56, 60, 64, 68, 72, 108}) {
    const int32_t w = ToFixed16(-0.25f * static_cast<float>(off));
    std::memcpy(m.record.data() + off, &w, 4);
  }
  std::memcpy(m.record.data() + 112, "GOOD", 4);
  m.blocks = {Block(0xE1), Block(0xE2)};
  device.addMeasurement(m);
  SimulatedPcx25::Measurement bad = m;
  std::memcpy(bad.record.data() + 112, "BAD!", 4);
  bad.blocks.clear();
  device.addMeasurement(bad);
  StartDevice();

  ASSERT_EQ(analyzer->Open(u"COM5", 4), S_OK);
  tagPCX25Info info{};
  ASSERT_EQ(analyzer->ReadInfo(&info), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 0);
  EXPECT_EQ(std::memcmp(info.id, device.info.data(), 32), 0);
  EXPECT_EQ(info.scale, -1.5f);
  // The rate switch, as the port was given it.
  EXPECT_EQ(analyzer->Port()->Settings().baudRate, 115200u);
  EXPECT_EQ(analyzer->Port()->Settings().parity, NOPARITY);
  const XmFile hi = device.hello();
  ASSERT_EQ(hi.size(), 1u);
  EXPECT_EQ(std::memcmp(hi[0].data(), "HI!!", 4), 0);
  uint32_t rate = 0;
  std::memcpy(&rate, hi[0].data() + 4, 4);
  EXPECT_EQ(rate, 115200u);
  const std::string stamp(reinterpret_cast<const char*>(hi[0].data()) + 8, 19);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  EXPECT_EQ(hi[0][27], 0);
  for (size_t i = 28; i < 128; ++i) EXPECT_EQ(hi[0][i], 0x1A) << i;

  tagPCX25Info echo{};
  ASSERT_EQ(analyzer->EchoInfo(&echo), S_OK);
  EXPECT_EQ(echo.scale, -1.5f);
  ASSERT_EQ(analyzer->NewGroup(), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 7);
  const tagPCX25RouteHeader header{3, 12};
  ASSERT_EQ(analyzer->WriteRouteHeader(&header), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 5);

  tagPCX25Record point{};
  point.tag = 0x01020304;
  std::strcpy(point.name, "P1");
  point.sensitivity = 1.5f;
  float f48 = -1.5f;
  std::memcpy(point.spare48, &f48, 4);
  point.value56 = 10.0f;
  point.value60 = 1000.0f;
  point.value64 = -0.25f;
  point.value68 = 32767.5f;
  float f72 = 0.0f;
  std::memcpy(&point.value72, &f72, 4);
  point.machine = 9;
  ASSERT_EQ(analyzer->WritePoint(&point), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 9);

  tagPCX25Record rec{};
  BYTE* samples = nullptr;
  ASSERT_EQ(analyzer->ReadPoint(1, 0, &rec, &samples), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 3);
  EXPECT_EQ(rec.sensitivity, -10.0f);
  EXPECT_EQ(rec.value68, -17.0f);
  float f108 = 0;
  std::memcpy(&f108, rec.spare108, 4);
  EXPECT_EQ(f108, -27.0f);
  uint32_t quality = 0;
  std::memcpy(&quality, rec.spare108 + 4, 4);
  EXPECT_EQ(quality, 2u);
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples[0], 0xE1);
  EXPECT_EQ(samples[255], 0xE2);
  CoTaskMemFree(samples);
  ASSERT_EQ(analyzer->ReadPoint(2, 1, &rec, &samples), S_OK);
  std::memcpy(&quality, rec.spare108 + 4, 4);
  EXPECT_EQ(quality, 3u);
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(analyzer->ReadPoint(2, 1, &rec, &samples), E_FAIL);  // "GET#": no more
  EXPECT_EQ(StatusOf(analyzer.get()), 4);

  ASSERT_EQ(analyzer->EndSession(), S_OK);
  EXPECT_EQ(StatusOf(analyzer.get()), 2);
  ASSERT_EQ(analyzer->Close(), S_OK);

  // The requests byte for byte.
  const auto req = device.requests();
  ASSERT_EQ(req.size(), 8u);
  auto word = [](const XmBlock& b) { return std::string(reinterpret_cast<const char*>(b.data()), 4); };
  EXPECT_EQ(word(req[0]), "ECHO");
  EXPECT_EQ(word(req[1]), "nAG?");
  EXPECT_EQ(word(req[2]), "nRT?");
  EXPECT_EQ(std::memcmp(req[2].data() + 4, &header, 8), 0);
  EXPECT_EQ(req[2][12], 0x1A);
  // The point: the record from byte 4, its floats as 16.16, the two markers, padding from 84.
  const XmBlock& pn = req[3];
  EXPECT_EQ(word(pn), "nPN?");
  EXPECT_EQ(std::memcmp(pn.data() + 4, &point, 40), 0);
  struct Fixed {
    size_t block;
    uint32_t word;
  };
  for (const Fixed& f : {Fixed{44, 0x00018000u}, Fixed{60, 0x000A0000u}, Fixed{64, 0x03E80000u},
                         Fixed{68, 0xFFFFC000u}, Fixed{72, 0x7FFF8000u}, Fixed{76, 0u}}) {
    uint32_t w = 0;
    std::memcpy(&w, pn.data() + f.block, 4);
    EXPECT_EQ(w, f.word) << f.block;
  }
  uint32_t w52 = 0;
  std::memcpy(&w52, pn.data() + 52, 4);
  EXPECT_EQ(w52, 0xFFFE8000u);
  EXPECT_EQ(word(XmBlock{}), std::string(4, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pn.data()) + 56, 4), "RMSv");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pn.data()) + 80, 4), "ULPv");
  for (size_t i = 84; i < 128; ++i) EXPECT_EQ(pn[i], 0x1A) << i;
  // The first good measurement: "GET?FRSTGOOD" and padding.
  XmBlock get = Block(0x1A);
  std::memcpy(get.data(), "GET?FRSTGOOD", 12);
  EXPECT_EQ(req[4], get);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(req[5].data()), 12), "GET?NEXTANY!");
  EXPECT_EQ(word(req[7]), "BYE?");
}

// The record's sample count against the blocks that came (two samples in three bytes, a last odd
// one in two): all of them is fine, one byte more is a damaged reply, as the collector would
// unpack past the buffer.
TEST_F(AnalyzerPcx25, SampleCountsAgainstTheBlocksThatCame) {
  struct Case {
    uint32_t samples;
    size_t blocks;
    HRESULT hr;
  };
  const Case cases[] = {{170, 2, S_OK}, {171, 2, E_FAIL}, {1, 0, S_OK}, {1, 1, S_OK}, {0, 0, S_OK},
                        {0xFFFFFFFFu, 1, E_FAIL}};
  for (const Case& c : cases) {
    SimulatedPcx25::Measurement m;
    std::memcpy(m.record.data() + 44, &c.samples, 4);
    std::memcpy(m.record.data() + 112, "GOOD", 4);
    for (size_t i = 0; i < c.blocks; ++i) m.blocks.push_back(Block(0xE1));
    device.addMeasurement(m);
  }
  StartDevice();
  ASSERT_EQ(analyzer->Open(u"COM5", 1), S_OK);
  tagPCX25Info info{};
  ASSERT_EQ(analyzer->ReadInfo(&info), S_OK);
  for (const Case& c : cases) {
    tagPCX25Record rec{};
    BYTE* samples = reinterpret_cast<BYTE*>(&rec);
    EXPECT_EQ(analyzer->ReadPoint(&c == cases ? 1 : 2, 1, &rec, &samples), c.hr) << c.samples;
    if (c.hr == S_OK) {
      EXPECT_EQ(rec.samples, c.samples);
      EXPECT_EQ(samples != nullptr, c.blocks > 0) << c.samples;
      EXPECT_EQ(StatusOf(analyzer.get()), 3);
      CoTaskMemFree(samples);
    } else {
      EXPECT_EQ(samples, nullptr);  // not the record's address it held before the call
      EXPECT_EQ(StatusOf(analyzer.get()), 1) << c.samples;
    }
  }
  ASSERT_EQ(analyzer->Close(), S_OK);
}

TEST_F(AnalyzerPcx25, RefusedCommands) {
  StartDevice();
  ASSERT_EQ(analyzer->Open(u"COM5", 1), S_OK);
  tagPCX25Info info{};
  ASSERT_EQ(analyzer->ReadInfo(&info), S_OK);
  struct Case {
    const char* request;
    const char* word;
    LONG status;
  };
  tagPCX25Record point{};
  for (const Case& c : {Case{"nAG?", "AG#?", 8}, Case{"nPN?", "PN#?", 10}, Case{"nPN?", ">MEM", 12},
                        Case{"nAG?", "????", 1}, Case{"BYE?", "NO!!", 1}}) {
    device.refuse(c.request, c.word);
    const std::string r = c.request;
    const HRESULT hr = r == "nAG?" ? analyzer->NewGroup() : r == "nPN?" ? analyzer->WritePoint(&point)
                                                                        : analyzer->EndSession();
    EXPECT_EQ(hr, E_FAIL) << c.word;
    EXPECT_EQ(StatusOf(analyzer.get()), c.status) << c.word;
  }
}

// The registered classes: description, ProgIDs and threading model.
TEST(AnalyzerClasses, ClassTable) {
  ASSERT_EQ(std::size(kAnalyzerClasses), 2u);
  const tagFactoryData& a = kAnalyzerClasses[0];
  EXPECT_EQ(*a.pClsid, CLSID_ArvAnalyzerPCX45);
  EXPECT_EQ(std::u16string(a.pszDescription), u"AnalyzerPCX45");
  EXPECT_EQ(std::u16string(a.pszProgId), u"ArvAnalyzer.PCX45.1");
  EXPECT_EQ(std::u16string(a.pszVIProgId), u"ArvAnalyzer.PCX45");
  EXPECT_EQ(std::u16string(a.pszThreadingModel), u"Both");
  const tagFactoryData& b = kAnalyzerClasses[1];
  EXPECT_EQ(*b.pClsid, CLSID_ArvAnalyzerPCX25);
  EXPECT_EQ(std::u16string(b.pszDescription), u"AnalyzerPCX25");
  EXPECT_EQ(std::u16string(b.pszProgId), u"ArvAnalyzer.PCX25.1");
  EXPECT_EQ(std::u16string(b.pszVIProgId), u"ArvAnalyzer.PCX25");
  // Registered and created through the library.
  ASSERT_TRUE(qx::test::registerComponents({"ArvAnalyzer"}));
  for (const tagFactoryData& e : kAnalyzerClasses) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(e.pszVIProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, *e.pClsid);
    EXPECT_EQ(CLSIDFromProgID(e.pszProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, *e.pClsid);
  }
  qx::ComPtr<IPCX25> pcx25;
  ASSERT_EQ(CoCreateInstance(CLSID_ArvAnalyzerPCX25, nullptr, CLSCTX_INPROC_SERVER, IID_IPCX25, pcx25.put_void()),
            S_OK);
  qx::ComPtr<IPCX45Balancing> pcx45;
  ASSERT_EQ(CoCreateInstance(CLSID_ArvAnalyzerPCX45, nullptr, CLSCTX_INPROC_SERVER, IID_IPCX45Balancing,
                             pcx45.put_void()),
            S_OK);
  EXPECT_EQ(pcx45->Close(), S_OK);
}

}  // namespace
}  // namespace arvanalyzer
