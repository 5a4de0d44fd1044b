// The master and its settings as registered classes, against a simulated station on a
// pseudo-terminal mapped to a port number.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "profibus.h"
#include "qx/comptr.h"
#include "qx/fakes/fdlstation.h"
#include "qx/marshal.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::FdlStation;

// SetUp maps this number to the slave side of the test's pseudo-terminal. The missing-device check
// uses port 9 instead, so this mapping stays good for the rest of that test.
constexpr DWORD kPort = 7;
constexpr REGSAM kAllAccess = 0xF003F;

// Each test gets its own pseudo-terminal, while the component is registered once for the suite.
// Tests reach the master only through CoCreateInstance, so registration and port mapping must both
// be in place before the first Open.
class ProfibusMaster : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltOnlineDev_Profibus").string()}), 0);
  }

  void SetUp() override {
    ASSERT_EQ(pty.open(), ERROR_SUCCESS);
    mapPort(kPort, pty.slavePath());
  }

  // Writes the value COM<n> under the serial ports key, creating the key when it is absent and
  // replacing an earlier mapping of the same port. That replacement points port 7 at the new
  // terminal of each test.
  static void mapPort(DWORD n, const std::string& device) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, nullptr, 0, kAllAccess, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const std::u16string name = u"COM" + qx::toUtf16(std::to_string(n)), v = qx::toUtf16(device);
    // The registry counts bytes and includes the terminating null: "/dev/nothing-here" has 17
    // characters, so (17 + 1) * 2 = 36 bytes are stored.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Uses EXPECT because the ASSERT macros need a void function. After a failed creation the test
  // goes on with whatever the pointer holds, so look at the first failure reported.
  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // The settings the online device objects give, with room for a loaded machine.
  static qx::ComPtr<IProfibusCfg> settings(DWORD port = kPort, DWORD baud = 115200, DWORD t = 400) {
    auto cfg = make<IProfibusCfg>(CLSID_CProfibusCfg_Impl);
    cfg->SetComPort(port);
    // The simulated station addresses its good answers to 125, so a different own address here
    // would turn them into bad answers.
    cfg->SetOwnAddress(125);
    cfg->SetBaudRate(baud);
    cfg->SetCharCount(268);
    cfg->SetTimeoutConst(t);
    return cfg;
  }

  // Opens on the mapped port at 115200 baud; t is the constant part of the answer time-out in
  // milliseconds, so it sets how long a silent station holds up a Request.
  qx::ComPtr<IProfibus> opened(DWORD t = 400) {
    auto master = make<IProfibus>(CLSID_CProfibus_Impl);
    DWORD ms = 0;
    EXPECT_EQ(master->Open(settings(kPort, 115200, t).get(), &ms), S_OK);
    return master;
  }

  // Fields without a parameter stay zero, so these requests carry no source SAP and no segment.
  // The data must fit the record's array, and its size must fit the one-byte length.
  static TProfibusTelegram record(LONG type, BYTE station, const Bytes& data = {}, BYTE dstSap = 0) {
    TProfibusTelegram r{};
    r.type = type;
    r.dstAddress = station;
    r.dstSap = dstSap;
    r.length = static_cast<BYTE>(data.size());
    if (!data.empty()) std::memcpy(r.data, data.data(), data.size());
    return r;
  }

  // A fixture member, so it outlives the station and master objects that the tests create as
  // locals on top of it.
  qx::PseudoTerminalPair pty;
};

// Walks one master through the refusals and then shows with Request that none of them left it
// open. The timing rows use new masters, because a master that has opened refuses a second Open
// with E_ABORT.
TEST_F(ProfibusMaster, OpenReportsTheTimeOutAndRefusesBadSettings) {
  auto master = make<IProfibus>(CLSID_CProfibus_Impl);
  TProfibusTelegram rec = record(PROFIBUS_SRD_LOW, 5);
  EXPECT_EQ(master->Request(&rec), PROFIBUS_E_NOT_OPEN);
  DWORD ms = 77;
  EXPECT_EQ(master->Open(nullptr, &ms), E_INVALIDARG);
  EXPECT_EQ(master->Open(settings().get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(master->Open(settings(0).get(), &ms), E_NOTIMPL);
  EXPECT_EQ(master->Open(settings(kPort, 0).get(), &ms), E_INVALIDARG);
  auto own127 = settings();
  own127->SetOwnAddress(127);
  EXPECT_EQ(master->Open(own127.get(), &ms), E_INVALIDARG);
  // A master object stands in for the settings: it is a valid COM object but does not offer the
  // settings interface, which separates E_NOINTERFACE from the E_INVALIDARG of a null pointer.
  qx::ComPtr<IUnknown> notSettings = make<IUnknown>(CLSID_CProfibus_Impl);
  EXPECT_EQ(master->Open(notSettings.get(), &ms), E_NOINTERFACE);
  // A missing device and a busy one give the system's error; the master stays unopened.
  mapPort(9, "/dev/nothing-here");
  EXPECT_EQ(master->Open(settings(9).get(), &ms), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  {
    // The inner scope matters: the holder has to let go of the device before the timing rows below
    // open the same port.
    qx::SerialPort holder;
    ASSERT_TRUE(holder.open(pty.slavePath()));
    EXPECT_EQ(master->Open(settings().get(), &ms), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(master->Request(&rec), PROFIBUS_E_NOT_OPEN);

  struct Case {
    DWORD baud, n, t, ms;
  };
  // The reported time is the idle time plus the answer time. For 19200 baud with 268 characters
  // and a constant of 5 that is 2 + 162 = 164 ms; the parts are checked one by one in the timing
  // table of the telegram tests.
  for (const Case& c : {Case{19200, 0, 0, 6}, Case{115200, 268, 5, 35}, Case{19200, 268, 5, 164}}) {
    auto m = make<IProfibus>(CLSID_CProfibus_Impl);
    auto cfg = settings(kPort, c.baud, c.t);
    cfg->SetCharCount(c.n);
    ms = 0;
    ASSERT_EQ(m->Open(cfg.get(), &ms), S_OK) << c.baud;
    EXPECT_EQ(ms, c.ms) << c.baud;
    EXPECT_EQ(m->Open(cfg.get(), &ms), E_ABORT);
  }
}

// With the flag set the master counts as open without a device: Open still reports the time-out, 2
// + 4 = 6 ms here, Request gives the no-answer result, and a second Open is refused as usual.
TEST_F(ProfibusMaster, NoPortFlagOpensNothing) {
  auto master = make<IProfibus>(CLSID_CProfibus_Impl);
  auto cfg = settings(kPort, 19200, 0);
  cfg->SetCharCount(0);
  cfg->SetNoPort(1);
  qx::SerialPort holder;  // the device is held: an open would fail
  ASSERT_TRUE(holder.open(pty.slavePath()));
  DWORD ms = 0;
  ASSERT_EQ(master->Open(cfg.get(), &ms), S_OK);
  EXPECT_EQ(ms, 6u);
  TProfibusTelegram rec = record(PROFIBUS_SRD_LOW, 5);
  EXPECT_EQ(master->Request(&rec), PROFIBUS_S_NO_ANSWER);
  EXPECT_EQ(master->Open(cfg.get(), &ms), E_ABORT);
}

TEST_F(ProfibusMaster, ExchangesWithTheStation) {
  FdlStation station(pty, [](const Bytes& req) -> Bytes {
    // Byte 7 follows the start bytes, lengths, addresses and function code. In the first request
    // it is the destination SAP 1, since extensions precede the data; the later requests have no
    // extensions, so it is their first data byte.
    const uint8_t first = req.size() > 7 ? req[7] : 0;
    switch (first) {
      case 0x01: return FdlStation::sd2(125, 5, 0x08, {0x10, 0x20, 0x30}, {}, {0x01});  // mirrors SAP 1
      case 0x02: return {};                                                          // silence
      case 0x03: {
        Bytes f = FdlStation::sd1(125, 5, 0x00);
        f[4] ^= 0xFF;  // wrong checksum
        return f;
      }
      case 0x04: {
        Bytes f = FdlStation::sd1(125, 5, 0x00), g = FdlStation::sd1(125, 5, 0x00);
        f.insert(f.end(), g.begin(), g.end());
        return f;
      }
      case 0x05: return FdlStation::sd1(124, 5, 0x00);  // to another master
      case 0x06: {
        Bytes f = FdlStation::sd1(125, 5, 0x00);
        f[5] = 0x00;  // wrong end byte
        return f;
      }
      case 0x07: return FdlStation::sd4(125, 5);
      default: return FdlStation::sc();
    }
  });
  // The silent case below waits out the whole answer time, so a constant smaller than the default
  // shortens the test.
  auto master = opened(150);

  // The worked example reaches the station byte for byte; the data answer replaces the record's.
  TProfibusTelegram rec = record(PROFIBUS_SDA_HIGH, 5, {0x00, 0x80, 0x00, 0x00}, 1);
  // Two marks beyond the four data bytes sent: index 200 lies within the 246 bytes an answer may
  // fill and must be cleared, index 246 is the first one after them and must survive.
  rec.data[200] = 0xEE;
  rec.data[246] = 0xDD;
  EXPECT_EQ(master->Request(&rec), PROFIBUS_S_DL);
  EXPECT_EQ(Bytes(rec.data, rec.data + rec.length), (Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(rec.data[200], 0);     // cleared before the exchange
  EXPECT_EQ(rec.data[246], 0xDD);  // byte 255 of the record is not the answer's
  ASSERT_EQ(station.requests().size(), 1u);
  // Both length bytes are 8: two addresses, function code, one SAP byte and four data bytes. The
  // destination reads 0x85 because bit 7 on address 5 announces the SAP.
  EXPECT_EQ(station.requests()[0], (Bytes{0x68, 0x08, 0x08, 0x68, 0x85, 0x7D, 0x65, 0x01, 0x00, 0x80, 0x00, 0x00,
                                          0xE8, 0x16}));

  struct Case {
    BYTE first;
    HRESULT result;
  };
  // Each first byte selects one of the station's replies above. 0x08 has no case of its own and
  // gets the single-character acknowledgement, which means "no data" for a low-priority SRD.
  for (const Case& c : {Case{0x02, PROFIBUS_S_NO_ANSWER}, Case{0x03, PROFIBUS_E_BAD_ANSWER},
                        Case{0x04, PROFIBUS_E_BAD_ANSWER}, Case{0x05, PROFIBUS_E_BAD_ANSWER},
                        Case{0x06, PROFIBUS_E_BAD_ANSWER}, Case{0x07, PROFIBUS_E_BAD_ANSWER},
                        Case{0x08, PROFIBUS_S_NR}}) {
    // The record is built anew each round because an exchange overwrites it. It goes out with
    // length 1, so the zero length checked afterwards shows that a failed or empty answer resets
    // it.
    rec = record(PROFIBUS_SRD_LOW, 5, {c.first});
    EXPECT_EQ(master->Request(&rec), c.result) << int(c.first);
    EXPECT_EQ(rec.length, 0);
  }
  // Baseline for the end of the test: the requests to the master itself and the refused ones must
  // leave this count unchanged.
  const size_t sent = station.requests().size();

  // To the master itself: nothing is sent, the answer is empty.
  rec = record(PROFIBUS_SRD_LOW, 125, {0x01});
  rec.data[10] = 0x77;
  EXPECT_EQ(master->Request(&rec), S_OK);
  EXPECT_EQ(rec.length, 0);
  EXPECT_EQ(rec.data[10], 0);
  // Refused requests send nothing either.
  rec = record(3, 5, {0x01});
  EXPECT_EQ(master->Request(&rec), E_INVALIDARG);
  rec = record(PROFIBUS_SRD_LOW, 127, {0x01});
  EXPECT_EQ(master->Request(&rec), E_INVALIDARG);
  EXPECT_EQ(master->Request(nullptr), E_INVALIDARG);
  EXPECT_EQ(station.requests().size(), sent);
}

// Three threads send eight requests each through one master. The echoed bytes show that each
// caller got its own answer, and the station's log shows that no telegram was mixed with another.
TEST_F(ProfibusMaster, ThreadsSharingAMasterSendWholeTelegrams) {
  // Without extensions the data start at byte 7, so the reply carries the thread number and the
  // round back to the sender.
  FdlStation station(pty, [](const Bytes& req) { return FdlStation::sd2(125, 5, 0x08, {req[7], req[8]}); });
  auto master = opened();
  constexpr int kThreads = 3, kEach = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Bytes data(40, static_cast<uint8_t>(t));
        data[1] = static_cast<uint8_t>(i);
        TProfibusTelegram rec = record(PROFIBUS_SRD_LOW, 5, data);
        if (master->Request(&rec) == PROFIBUS_S_DL && rec.length == 2 && rec.data[0] == t && rec.data[1] == i) ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, kThreads * kEach);
  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), size_t{kThreads * kEach});
  std::set<std::pair<int, int>> seen;
  for (const Bytes& r : requests) {
    // 4 bytes of start and lengths, 3 of addresses and function code, 40 of data, then checksum
    // and end byte: 49.
    ASSERT_EQ(r.size(), 49u);
    // Data byte 1, at index 8, is the round and differs from the fill, so the comparison starts at
    // 9. It stops before 47, the checksum.
    for (size_t k = 9; k < 47; ++k) ASSERT_EQ(r[k], r[7]);  // one sender's bytes only
    seen.insert({r[7], r[8]});
  }
  // 24 different pairs among 24 telegrams: none was lost and none was sent twice.
  EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
}

TEST_F(ProfibusMaster, SettingsTravelByValue) {
  auto cfg = make<IProfibusCfg>(CLSID_CProfibusCfg_Impl);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(cfg->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  auto streamed = [&] {
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IProfibusCfg, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
              S_OK);
    return qx::test::bytesOf(stm.get());
  };
  EXPECT_EQ(streamed(), Bytes(22, 0));
  cfg->SetOwnAddress(125);
  cfg->SetOwnSegment(3);
  cfg->SetBaudRate(115200);
  cfg->SetCharCount(268);
  cfg->SetTimeoutConst(5);
  cfg->SetComPort(2);
  cfg->SetNoPort(1);
  // Address and segment take one byte each, then five little-endian 32-bit values follow: baud
  // rate 0x0001C200, character count 0x010C, time-out constant, port and no-port flag, so 2 + 5 *
  // 4 = 22 bytes.
  const Bytes expected{125, 3, 0x00, 0xC2, 0x01, 0x00, 0x0C, 0x01, 0x00, 0x00, 0x05, 0x00,
                       0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(streamed(), expected);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IProfibusCfg, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
  EXPECT_EQ(size, 22u);
  CLSID cls{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_CProfibusCfg_Impl);
  EXPECT_EQ(cfg->GetBaudRate(nullptr), E_INVALIDARG);

  // Through the system to a copy that does not share the original's state.
  profibus::registerValueObjectClasses();
  auto packet = qx::test::streamOf({});
  ASSERT_EQ(CoMarshalInterface(packet.get(), IID_IProfibusCfg, cfg.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  // The packet's bytes go into a second stream, so the copy is built from those bytes alone.
  auto in = qx::test::streamOf(qx::test::bytesOf(packet.get()));
  qx::ComPtr<IProfibusCfg> copy;
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_IProfibusCfg, copy.put_void()), S_OK);
  ASSERT_NE(copy.get(), cfg.get());
  DWORD baud = 0;
  copy->GetBaudRate(&baud);
  EXPECT_EQ(baud, 115200u);
  copy->SetBaudRate(9600);
  cfg->GetBaudRate(&baud);
  EXPECT_EQ(baud, 115200u);

  // A cut stream changes nothing.
  auto fresh = make<IProfibusCfg>(CLSID_CProfibusCfg_Impl);
  qx::ComPtr<IMarshal> fm;
  ASSERT_EQ(fresh->QueryInterface(IID_IMarshal, fm.put_void()), S_OK);
  // Runs over the lengths 0 to 21 on the same object. Settings stored while reading would show up
  // in the address from a cut of 1 and in the port, bytes 14 to 17, from a cut of 18.
  for (size_t cut = 0; cut < expected.size(); ++cut) {
    auto stm = qx::test::streamOf(Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(cut)));
    qx::ComPtr<IUnknown> out;
    EXPECT_EQ(fm->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void()), STG_E_READFAULT) << cut;
    // Starts at a value other than the expected 0, so a getter that wrote nothing would be
    // noticed.
    BYTE own = 9;
    fresh->GetOwnAddress(&own);
    EXPECT_EQ(own, 0) << cut;
    DWORD port = 9;
    fresh->GetComPort(&port);
    EXPECT_EQ(port, 0u) << cut;
  }
}

}  // namespace
