// The PCX-25 collector against a fake container, over the real analyzer link to the simulated
// PCX-25: states, the route written to the device, the out-of-route points read back, the samples
// and the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/machineevent.h"
#include "qx/fakes/objects.h"
#include "analyzerlink.h"
#include "arvanalyzer.h"
#include "qx/fakes/analyzer.h"
#include "qx/fakes/routenode.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "textimport.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "pcx25.h"

extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;
using qx::fakes::SimulatedPcx25;
using qx::fakes::XmBlock;
using qx::fakes::XmFaults;
using namespace qxcollectors;

namespace {

// Packs 12-bit samples two in three bytes.
std::vector<BYTE> pack(const std::vector<uint16_t>& s) {
  std::vector<BYTE> out((s.size() + 1) / 2 * 3, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    BYTE* p = &out[i / 2 * 3];
    if (i % 2 == 0) {
      p[0] = static_cast<BYTE>(s[i]);
      p[1] = static_cast<BYTE>((p[1] & 0x0F) | (s[i] >> 8) << 4);
    } else {
      p[2] = static_cast<BYTE>(s[i]);
      p[1] = static_cast<BYTE>((p[1] & 0xF0) | (s[i] >> 8));
    }
  }
  return out;
}

TEST(Pcx25Samples, TwelveBitSamplesPackedInThreeBytes) {
  EXPECT_EQ(pack({0x123, 0x456}), (std::vector<BYTE>{0x23, 0x14, 0x56}));
  const std::vector<BYTE> bytes = {0x23, 0x14, 0x56};
  float out[2] = {};
  // Mean 700.5; scale 4096 keeps the counts.
  UnpackSamples(bytes.data(), 2, 1, 2.0f, 4096.0f, out);
  EXPECT_FLOAT_EQ(out[0], (291 - 700.5f) * 2);
  EXPECT_FLOAT_EQ(out[1], (1110 - 700.5f) * 2);
  UnpackSamples(bytes.data(), 2, 2, 2.0f, 2048.0f, out);
  EXPECT_FLOAT_EQ(out[0], (291 - 700.5f) / 2 / 2);
  float untouched = 7;
  UnpackSamples(bytes.data(), 0, 1, 1, 1, &untouched);
  EXPECT_EQ(untouched, 7);
}

TEST(Pcx25States, DriverCodes) {
  const std::pair<LONG, LONG> cases[] = {{1, 1},  {4, 10}, {6, 12}, {8, 6}, {10, 6}, {11, 9}, {12, 9},
                                         {13, 4}, {99, 4}, {0, 4},  {2, 4}, {3, 4},  {5, 4},  {7, 4}, {9, 4}};
  for (auto [code, state] : cases) EXPECT_EQ(StateFromDriverCode(code), state) << code;
  EXPECT_EQ(DeviceTimeToFileTime("2024-03-05 14:07:09", 19) != 0, true);
  EXPECT_EQ(DeviceTimeToFileTime("2024-13-05 14:07:09", 19), 0);
  EXPECT_EQ(DeviceTimeToFileTime("garbage", 7), 0);
}

// A measurement object with a wave template and an empty archive.
class WaveStorage final : public qx::ComObject<WaveStorage, IDataStorage, ITrendStorage> {
 public:
  // An archive without records.
  HRESULT OpenTrend(LPCWSTR, IUnknown*, DWORD, REFIID, void** ppv) override {
    return *ppv = nullptr, static_cast<HRESULT>(0x80040002u);
  }
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT PutData(IUnknown* pData, DWORD) override {
    if (FAILED(refusal)) return refusal;
    return data.emplace_back(pData), S_OK;
  }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return wave ? wave->QueryInterface(riid, ppv) : E_NOTIMPL;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  ComPtr<IWaveTemplate> wave;
  std::vector<ComPtr<IUnknown>> data;
  HRESULT refusal = S_OK;  // what PutData answers when it fails
};

using FakeRoute = qx::fakes::FakeRouteNode;

class Progress final : public qx::ComObject<Progress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown*) override { return types.push_back(LONG(type)), S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<LONG> types;
};

using analyzerlink::lineInfo;
using analyzerlink::lineMeasurement;
using analyzerlink::word;

// The collector over the real analyzer link (the class of ArvAnalyzer.PCX25 with the link's short
// test waits) to the simulated PCX-25 on a pseudo-terminal named "COM3", in a fake container.
class Pcx25Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(qx::test::registerComponents({"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup"}));
    ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, s_values.put_void()), S_OK);
  }
  static void TearDownTestSuite() { s_values.reset(); }
  static inline ComPtr<IUnknown> s_values;

  void SetUp() override {
    ASSERT_EQ(link_.result(), S_OK);
    std::memcpy(info_.id, "PCX-25", 6);
    info_.version = 2;
    std::memcpy(info_.serial, "01234", 5);
    info_.value1 = 4;
    info_.value2 = 64;
    info_.value3 = 30;
    info_.points = 0;
    info_.scale = 4096;
    std::memcpy(info_.clock, "2024-03-05 14:07:09", 19);
    analyzer_.info = lineInfo(info_);
    analyzerlink::AnalyzerLink::Start(analyzer_);
    dll_ = IBaseClassDll_Create(nullptr, g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    log_ = qx::fakes::FakeEventLog::create();
    c_->setSystemObject(CLSID_EventLog, log_.get());
    ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(CLSID_CollectorPCX25, IID_PPV_ARGS(&f)), S_OK);
    c_->setOpener(CLSID_CollectorPCX25, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      return f->CreateObject(riid, &d, ppv);
    });
    device_ = c_->add(c_->root(), u"PCX", CLSID_CollectorPCX25);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c_->setStorage(device_, kind, qx::fakes::FakeStorage::create().get());
    route_ = c_->add(c_->root(), u"Route", CLSID_RouteNode, F_OBJ_CREATED | F_OBJ_NODE);
    node_ = qx::makeObject<FakeRoute>();
    c_->setInstance(route_, static_cast<IObjectRefCollection*>(node_.get()));
    ASSERT_EQ(c_->OpenObject(&device_, nullptr, IID_IUnknownContainerObject, obj_.put_void(), 1), S_OK);
    ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&pcx_)), S_OK);
    ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&points_)), S_OK);
    progress_ = qx::makeObject<Progress>();
    ASSERT_EQ(self()->Advise(progress_.get(), nullptr), S_OK);
  }
  void TearDown() override {
    points_.reset();
    pcx_.reset();
    obj_.reset();
    c_.reset();
    delete dll_;
  }
  TCollectorPCX25* self() { return static_cast<TCollectorPCX25*>(static_cast<TUnknownContainerObject*>(obj_.get())); }
  LONG state() {
    LONG s = -5;
    EXPECT_EQ(pcx_->GetLastErrorCode(&s), S_OK);
    return s;
  }
  OBJID machine(const char16_t* name) { return c_->add(c_->root(), name, CLSID_MachineNode); }
  // A route point of the machine with one waveform object of that many samples.
  OBJID point(const OBJID& machine, const std::u16string& name, DWORD tag, LONG samples = 8192,
              const CLSID& child = CLSID_RetentionWave) {
    const OBJID p = c_->add(machine, name, CLSID_PointNode);
    c_->setInstance(p, static_cast<IDataStorage*>(qx::makeObject<WaveStorage>().get()));
    const OBJID w = c_->add(p, u"Wave", child);
    auto s = qx::makeObject<WaveStorage>();
    EXPECT_EQ(CoCreateInstance(CLSID_WaveTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&s->wave)), S_OK);
    s->wave->GetPtr()->samples = samples;
    s->wave->GetPtr()->acq_low = 200.0f;
    s->wave->GetPtr()->acq_high = 100.0f + static_cast<float>(tag % 50);  // below the other
    c_->setInstance(w, static_cast<IDataStorage*>(s.get()));
    waves_[tag] = s;
    node_->refs.push_back({p, CLSID_PointNode, name, tag});
    return p;
  }
  void connect() {
    ComPtr<IUnknown> status;
    ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  }
  size_t count(DWORD category, DWORD code) {
    size_t n = 0;
    for (const auto& e : log_->events()) n += e.categoryId == category && e.messageId == code;
    return n;
  }
  // The requests the analyzer took from the n-th on.
  std::vector<XmBlock> taken(size_t from) {
    std::vector<XmBlock> all = analyzer_.requests();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())));
    return all;
  }
  std::vector<std::string> words(size_t from = 0) {
    std::vector<std::string> out;
    for (const XmBlock& b : taken(from)) out.push_back(word(b));
    return out;
  }
  // The point records of the route written from the n-th request on, with their groups.
  std::vector<tagPCX25Record> written(size_t from = 0) { return analyzerlink::routeOnTheLine(taken(from)); }
  // A measurement of the device: the route record's tag, name and machine number, its samples.
  static SimulatedPcx25::Measurement measured(uint32_t tag, const char* name, uint32_t machineNo, uint32_t samples) {
    tagPCX25Record r{};
    r.tag = tag;
    std::strncpy(r.name, name, 31);
    r.machine = machineNo;
    r.samples = samples;
    r.sensitivity = 1;
    std::memcpy(r.time, "2024-03-05 14:07:09", 19);
    return lineMeasurement(r, std::vector<BYTE>(samples / 2 * 3, 0));
  }
  // The measurements of the analyzer, its information block counting them.
  void measurements(const std::vector<SimulatedPcx25::Measurement>& list) {
    for (const auto& m : list) analyzer_.addMeasurement(m);
    info_.points = static_cast<uint32_t>(list.size());
    analyzer_.setInfo(lineInfo(info_));
  }

  // The link and the analyzer outlive the collector.
  analyzerlink::AnalyzerLink link_{1};
  SimulatedPcx25 analyzer_;
  tagPCX25Info info_{};
  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  ComPtr<qx::fakes::FakeEventLog> log_;
  ComPtr<FakeRoute> node_;
  std::map<DWORD, ComPtr<WaveStorage>> waves_;
  OBJID device_{}, route_{};
  ComPtr<IUnknownContainerObject> obj_;
  ComPtr<ICollectorPcx25> pcx_;
  ComPtr<ICollectorPcx25RoutePoints> points_;
  ComPtr<Progress> progress_;
};

TEST_F(Pcx25Test, ConnectReportsTheDeviceAndEndsWithDone) {
  EXPECT_EQ(state(), 8);  // not connected yet
  ComPtr<IUnknown> none;
  EXPECT_EQ(pcx_->GetDeviceInfo(none.put()), S_OK);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(state(), 8);
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  EXPECT_EQ(state(), 0);
  // The computer answered the hello with the working rate of code 2 and asked nothing yet.
  const qx::fakes::XmFile hi = analyzer_.hello();
  ASSERT_EQ(hi.size(), 1u);
  EXPECT_EQ(word(hi[0]), "HI!!");
  uint32_t rate = 0;
  std::memcpy(&rate, hi[0].data() + 4, 4);
  EXPECT_EQ(rate, 19200u);
  EXPECT_TRUE(words().empty());
  ComPtr<IPCX25StatusTemplate> st;
  ASSERT_EQ(status->QueryInterface(IID_PPV_ARGS(&st)), S_OK);
  const PCX25STATUSREC_tag* r = st->GetPtr();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->DeviceName)), "PCX-25");
  EXPECT_EQ(r->Version, 2);
  EXPECT_EQ(r->SerialNumber, 1234);
  EXPECT_EQ(r->FreeMemoryFactor1, 4);
  EXPECT_EQ(r->FreeMemoryFactor2, 64);
  EXPECT_EQ(r->PointCount, 30);
  EXPECT_EQ(r->DeviceValue, 4096.0f);
  const LONGLONG t = DeviceTimeToFileTime("2024-03-05 14:07:09", 19);
  EXPECT_EQ(r->DeviceTime.dwLowDateTime, static_cast<DWORD>(t));
  EXPECT_EQ(pcx_->Connect(u"COM3", 2, status.put()), E_FAIL);
  EXPECT_EQ(state(), 7);
  EXPECT_EQ(pcx_->GetDeviceInfo(status.put()), S_OK);
  EXPECT_NE(status.get(), nullptr);
  EXPECT_EQ(pcx_->Disconnect(), S_OK);
  EXPECT_EQ(words(), (std::vector<std::string>{"ECHO", "BYE?"}));
  EXPECT_EQ(progress_->types, (std::vector<LONG>{-1, -1, -1, -1, -1}));
  // The port was closed: the next session opens it again.
  connect();
}

// Every failure of the link on the way to a session leaves the collector unconnected, with the
// state of the analyzer's code.
TEST_F(Pcx25Test, AFailedDriverCallNeverLeavesStateZero) {
  struct Case {
    const char* what;
    const char16_t* port;
    LONG rate;
    std::function<void()> fault;
    HRESULT hr;
    LONG state;
  };
  const Case cases[] = {
      {"a port the mapping does not know", u"COM9", 1, [] {}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 1},
      {"a rate code the analyzer lacks", u"COM3", 6, [] {}, E_INVALIDARG, 1},
      {"no hello", u"COM3", 1, [this] { analyzer_.silence(true); }, E_FAIL, 1},
      {"a hello out of sequence", u"COM3", 1, [this] { analyzer_.faultSend(XmFaults{.wrongNumber = 0}); }, E_FAIL,
       10},
      {"the answer to the hello cancelled", u"COM3", 1, [this] { analyzer_.faultReceive(XmFaults{.cancel = true}); },
       E_FAIL, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    ComPtr<IUnknown> status;
    EXPECT_EQ(pcx_->Connect(c.port, c.rate, status.put()), c.hr);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(status.get(), nullptr);
    analyzer_.silence(false);
    EXPECT_EQ(pcx_->Disconnect(), S_OK);  // nothing to end
  }
  EXPECT_TRUE(words().empty());
  // The port is free after each: a session opens.
  connect();
  ComPtr<IUnknown> status;
  analyzer_.faultReceive(XmFaults{.cancel = true});
  EXPECT_EQ(pcx_->GetDeviceInfo(status.put()), E_FAIL);
  EXPECT_EQ(state(), 4);
}

TEST_F(Pcx25Test, ARouteIsWrittenByMachineWithTenDefaultRecordsFirst) {
  const OBJID a = machine(u"A"), b = machine(u"B");
  point(a, u"A1", 11, 8192);
  point(b, u"B1", 21, 16384);
  point(a, u"A2 with a name longer than thirty-one characters", 12, 32768);
  connect();
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  EXPECT_EQ(state(), 0);
  // The records of a machine follow a new group.
  std::vector<std::string> expected = {"nRT?"};
  expected.insert(expected.end(), 10, "nPN?");
  for (const char* w : {"nAG?", "nPN?", "nPN?", "nAG?", "nPN?"}) expected.push_back(w);
  EXPECT_EQ(words(), expected);
  const XmBlock header = analyzer_.requests()[0];
  tagPCX25RouteHeader h{};
  std::memcpy(&h, header.data() + 4, sizeof h);
  EXPECT_EQ(h.lastMachine, 2u);
  EXPECT_EQ(h.records, 13u);
  const std::vector<tagPCX25Record> w = written();
  ASSERT_EQ(w.size(), 13u);
  const tagPCX25Record& d = w[0];
  EXPECT_EQ(d.tag, 0u);
  EXPECT_EQ(d.samples, 16384u);
  EXPECT_NEAR(d.sensitivity, 2.7f, 1.0 / 65536);
  EXPECT_EQ(d.value56, 10.0f);
  EXPECT_EQ(d.value60, 5000.0f);
  EXPECT_EQ(d.machine, 0u);
  // Each record keeps its own waveform's settings.
  const tagPCX25Record& a2 = w[11];
  EXPECT_EQ(w[10].tag, 11u);
  EXPECT_EQ(a2.tag, 12u);
  EXPECT_EQ(a2.samples, 32768u);
  EXPECT_EQ(a2.machine, 1u);
  EXPECT_EQ(a2.value60, 1000.0f);
  EXPECT_EQ(a2.value64, 112.0f);
  EXPECT_EQ(a2.value68, 200.0f);
  EXPECT_EQ(std::string(a2.name), "A2 with a name longer than thir");
  EXPECT_EQ(w[12].tag, 21u);
  EXPECT_EQ(w[12].samples, 16384u);
  EXPECT_EQ(w[12].machine, 2u);
  // On the line the record's marker follows its values.
  EXPECT_EQ(std::memcmp(analyzer_.requests()[12].data() + 56, "RMSv", 4), 0);
  // Unset fields are zero.
  static const BYTE zero[4] = {};
  EXPECT_EQ(std::memcmp(a2.spare48, zero, 4), 0);
  EXPECT_EQ(a2.value72, 0u);
  OBJID stored{};
  ASSERT_EQ(self()->ReadStoredRoute(&stored), S_OK);
  EXPECT_EQ(std::memcmp(&stored, &route_, sizeof stored), 0);
}

// A text import whose base part (the event log routes) cannot be stored fails, though the
// collector's own settings were stored.
TEST_F(Pcx25Test, ATextImportWhoseBasePartCannotBeStoredFails) {
  qxcollectors_test::ExpectARefusedBasePartFailsTheImport(c_.get(), CLSID_CollectorPCX25, u"\"Version\"=dword: 0x3\r\n");
}

TEST_F(Pcx25Test, RouteSizes) {
  const OBJID m = machine(u"M");
  for (DWORD i = 0; i < 149; ++i) point(m, u"P" + qx::toUtf16(std::to_string(i)), i + 1);
  connect();
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  EXPECT_EQ(written().size(), 159u);
  point(m, u"P149", 150);
  const size_t before = analyzer_.requests().size();
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), 14);
  node_->refs.clear();
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), 13);
  EXPECT_EQ(analyzer_.requests().size(), before);  // nothing was written
}

TEST_F(Pcx25Test, RoutesThatCannotBeWritten) {
  const OBJID m = machine(u"M");
  struct Case {
    const char* what;
    std::function<void()> make;
    LONG state;
    size_t records;  // 940/942 records
  };
  const Case cases[] = {
      {"two measurement objects", [&] { c_->add(point(m, u"P", 1), u"W2", CLSID_RetentionWave); }, 12, 0},
      {"not a waveform", [&] { point(m, u"P", 1, 8192, CLSID_RetentionSpectrum); }, 12, 0},
      {"4096 samples", [&] { point(m, u"P", 1, 4096); }, 12, 1},
      {"not a point", [&] { node_->refs.push_back({m, CLSID_MachineNode, u"M", 1}); }, 12, 0},
  };
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node_->refs.clear();
    log_->Clear();
    c.make();
    EXPECT_TRUE(FAILED(pcx_->LoadRoute(&route_)));
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(count(940, 942), c.records);
  }
  EXPECT_TRUE(words().empty());
  // The analyzer refusing the twelfth record (the second of the route's own): the records taken
  // stay in it, the route is not stored.
  node_->refs.clear();
  point(m, u"P", 1);
  point(m, u"Q", 2);
  struct Refusal {
    const char* word;
    LONG state;
  };
  for (const Refusal& r : {Refusal{"PN#?", 6}, Refusal{">MEM", 9}}) {
    SCOPED_TRACE(r.word);
    const size_t before = analyzer_.requests().size();
    analyzer_.refuse("nPN?", r.word, 11);
    EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
    EXPECT_EQ(state(), r.state);
    EXPECT_EQ(written(before).size(), 12u);  // the last one refused
    OBJID stored{};
    ASSERT_EQ(self()->ReadStoredRoute(&stored), S_OK);
    EXPECT_EQ(std::memcmp(&stored, &INVALID_OBJID, sizeof stored), 0);
  }
}

TEST_F(Pcx25Test, TransducersOfTheRouteGiveTheSensitivityForVersionsOtherThanOne) {
  const OBJID m = machine(u"M");
  const OBJID p = point(m, u"P", 1);
  const OBJID q = point(m, u"Q", 2);
  node_->transducers = {{p, 5.5f}, {q, 0.0f}};
  connect();
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  const std::vector<tagPCX25Record> w = written();
  ASSERT_EQ(w.size(), 12u);
  EXPECT_EQ(w[10].sensitivity, 5.5f);
  EXPECT_NEAR(w[11].sensitivity, 2.7f, 1.0 / 65536);  // 0 is not taken
  EXPECT_EQ(count(940, 943), 1u);
}

TEST_F(Pcx25Test, OutOfRoutePoints) {
  connect();
  EXPECT_EQ(pcx_->ReadRouteData(0), E_FAIL);
  EXPECT_EQ(state(), 10);  // no points with data
  std::vector<SimulatedPcx25::Measurement> list;
  std::vector<uint16_t> s(8192, 0x800);
  s[0] = 0x900;
  const std::vector<BYTE> packed = pack(s);
  for (uint32_t i = 0; i < 25; ++i) {
    tagPCX25Record r{};
    r.point = i + 1;
    r.samples = i == 5 ? 4096 : 8192;  // 4096: refused, not a sample count of the device
    r.sensitivity = 2.0f;
    r.machine = i == 3 ? 1 : 0;  // one of a route
    std::memcpy(r.time, "2024-03-05 14:07:09", 19);
    list.push_back(lineMeasurement(r, packed));
  }
  measurements(list);
  const size_t before = analyzer_.requests().size();
  progress_->types.clear();
  ASSERT_EQ(pcx_->ReadRouteData(0), S_OK);
  // The device's count, then ten records, the first of them asked for as such.
  std::vector<std::string> gets;
  for (const XmBlock& b : taken(before)) gets.emplace_back(reinterpret_cast<const char*>(b.data()), 8);
  std::vector<std::string> expected = {"ECHO\x1A\x1A\x1A\x1A", "GET?FRST"};
  expected.insert(expected.end(), 9, "GET?NEXT");
  EXPECT_EQ(gets, expected);
  EXPECT_EQ(progress_->types, (std::vector<LONG>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, -1}));
  LONG n = 0;
  ASSERT_EQ(points_->GetPointCount(&n), S_OK);
  EXPECT_EQ(n, 8);  // ten read, one of a route, one refused
  EXPECT_EQ(count(940, 943), 1u);
  LONGLONG time = 0;
  ComPtr<IUnknown> p;
  ASSERT_EQ(points_->GetPointInfo(0, &time, p.put()), S_OK);
  EXPECT_EQ(time, DeviceTimeToFileTime("2024-03-05 14:07:09", 19));
  ComPtr<IPointTemplate> pt;
  ASSERT_EQ(p->QueryInterface(IID_PPV_ARGS(&pt)), S_OK);
  // Text 2012 of the default resource library ("Point"), in the configured language.
  EXPECT_EQ(std::u16string(pt->GetName()), std::u16string(TResLoader(nullptr, 0).w(2012).view()) + u" 1");
  EXPECT_EQ(pt->GetPtr()->direction_type_id, 12);
  ComPtr<IUnknown> w, samples;
  ASSERT_EQ(points_->GetPointData(0, w.put(), samples.put()), S_OK);
  ComPtr<IWaveTemplate> wt;
  ASSERT_EQ(w->QueryInterface(IID_PPV_ARGS(&wt)), S_OK);
  EXPECT_EQ(wt->GetPtr()->samples, 8192);
  EXPECT_EQ(wt->GetPtr()->unit_type_id, 102);
  ComPtr<IFloatArray> values;
  ASSERT_EQ(samples->QueryInterface(IID_PPV_ARGS(&values)), S_OK);
  ASSERT_EQ(values->GetCount(), 8192u);
  // Version 2 of the device: divided by the record's sensitivity.
  const float mean = (0x900 + 8191.0f * 0x800) / 8192;
  EXPECT_FLOAT_EQ(values->Ary()[0], (0x900 - mean) / 2);
  EXPECT_EQ(points_->GetPointInfo(8, &time, p.put()), S_FALSE);
  EXPECT_EQ(state(), 6);
  EXPECT_EQ(points_->GetPointData(-1, w.put(), samples.put()), S_FALSE);
  EXPECT_EQ(state(), 6);
}

// A record naming more samples than its reply's blocks carry (8192 samples are 12288 bytes, one
// block is 128): the collector unpacks the record's count from the buffer, so the reading fails
// as a damaged reply, logged, and keeps no point.
TEST_F(Pcx25Test, ARecordClaimingMoreSamplesThanItsBlocksCarryIsRefused) {
  connect();
  tagPCX25Record r{};
  r.point = 1;
  r.samples = 8192;
  r.sensitivity = 2.0f;
  std::memcpy(r.time, "2024-03-05 14:07:09", 19);
  measurements({lineMeasurement(r, std::vector<BYTE>(128, 0x80))});
  EXPECT_EQ(pcx_->ReadRouteData(0), E_FAIL);
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(count(940, 944), 1u);
  LONG n = -1;
  ASSERT_EQ(points_->GetPointCount(&n), S_OK);
  EXPECT_EQ(n, 0);
}

TEST_F(Pcx25Test, ReadingARouteThatIsGoneOrWithoutAConnection) {
  EXPECT_EQ(pcx_->ReadRouteData(1), E_FAIL);
  EXPECT_EQ(state(), 8);
  connect();
  EXPECT_EQ(pcx_->ReadRouteData(1), E_HANDLE);  // no route written yet
  EXPECT_EQ(state(), 12);
  // The request for the device's count cancelled by the analyzer.
  analyzer_.faultReceive(XmFaults{.cancel = true});
  EXPECT_EQ(pcx_->ReadRouteData(0), E_FAIL);
  EXPECT_EQ(state(), 4);
  EXPECT_TRUE(words().empty());  // not taken
}

// Records pair with the route by tag and name prefix; a pair whose waveform object expects other
// samples is logged with the name in parentheses and skipped.
TEST_F(Pcx25Test, ReadingARoutePairsRecordsByTagAndNamePrefix) {
  const OBJID m = machine(u"M");
  point(m, u"Pump bearing, drive end, horizontal", 5, 8192);
  point(m, u"Other", 6, 8192);
  connect();
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  measurements({measured(5, "Pump bearing, drive end, horiz", 1, 16384), measured(9, "Nope", 1, 8192),
                measured(6, "Oth", 0, 8192)});
  log_->Clear();
  ASSERT_EQ(pcx_->ReadRouteData(1), S_OK);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(count(940, 941), 1u);  // tag 9 is not in the route
  ASSERT_EQ(count(940, 943), 1u);
  for (const auto& e : log_->events()) {
    if (e.messageId == 943) {
      EXPECT_EQ(e.text, u"(Pump bearing, drive end, horiz)");
    }
  }
  for (auto& [tag, w] : waves_) EXPECT_TRUE(w->data.empty()) << tag;
  LONG n = -1;
  points_->GetPointCount(&n);
  EXPECT_EQ(n, 0);  // a route reading keeps no out-of-route points
}

// A waveform its storage refuses is logged and the other points are still stored, but the
// reading does not answer success: the measurement is not in the container.
TEST_F(Pcx25Test, AWaveformTheStorageRefusesFailsTheReading) {
  qx::fakes::ScopedFakeMachineEvents events;
  ASSERT_EQ(events.registered, S_OK);
  const OBJID m = machine(u"M");
  auto machineData = qx::makeObject<qx::fakes::FakeTemplateStorage>();
  machineData->make<IMachineTemplate>(CLSID_MachineTemplate, IID_IMachineTemplate)->SetId(42);
  c_->setInstance(m, static_cast<IDataStorage*>(machineData.get()));
  point(m, u"A", 5);
  point(m, u"B", 6);
  connect();
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  measurements({measured(5, "A", 1, 8192), measured(6, "B", 1, 8192)});
  waves_[5]->refusal = STG_E_MEDIUMFULL;
  log_->Clear();
  progress_->types.clear();
  EXPECT_EQ(pcx_->ReadRouteData(1), STG_E_MEDIUMFULL);
  EXPECT_EQ(state(), 4);
  EXPECT_EQ(count(600, 601), 1u);
  EXPECT_TRUE(waves_[5]->data.empty());
  EXPECT_EQ(waves_[6]->data.size(), 1u);
  ASSERT_FALSE(progress_->types.empty());
  EXPECT_EQ(progress_->types.back(), -1);  // "done"
}

TEST_F(Pcx25Test, SettingsAndTheStoredRouteAsText) {
  ComPtr<IDataStorage> ds;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
  ComPtr<IPCX25Template> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  EXPECT_EQ(t->GetPtr()->Version, 2);
  EXPECT_FLOAT_EQ(t->GetPtr()->Sense, 2.7f);
  EXPECT_EQ(t->GetPtr()->SerialNumber, 0);
  OBJID stored{};
  ASSERT_EQ(self()->ReadStoredRoute(&stored), S_OK);
  EXPECT_EQ(std::memcmp(&stored, &INVALID_OBJID, sizeof stored), 0);
  ASSERT_EQ(self()->WriteStoredRoute(route_), S_OK);
  ComPtr<ITextEncoder> enc;
  ASSERT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
  ASSERT_EQ(self()->GetTextProperty(enc.get()), S_OK);
  qx::WStringHolder text;
  ASSERT_EQ(enc->GetText(text.get()), S_OK);
  std::u16string s(text->pszText);
  EXPECT_NE(s.find(u"\"Version\"=dword: 0x2"), std::u16string::npos) << qx::toUtf8(s);
  EXPECT_NE(s.find(u"\"Sense\"=float: 2.70000005"), std::u16string::npos) << qx::toUtf8(s);
  EXPECT_NE(s.find(u"\"RouteID\"=guid:"), std::u16string::npos) << qx::toUtf8(s);
  // Read back into a fresh object: the same values and the route's GUID.
  const std::u16string changed = s.replace(s.find(u"2.70000005"), 10, u"4.250");
  self()->WriteStoredRoute(INVALID_OBJID);
  ComPtr<ITextDecoder> dec;
  ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
  ASSERT_EQ(dec->SetText(changed.c_str()), S_OK);
  ASSERT_EQ(self()->SetTextProperty(dec.get()), S_OK);
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  EXPECT_FLOAT_EQ(t->GetPtr()->Sense, 4.25f);
  ASSERT_EQ(self()->ReadStoredRoute(&stored), S_OK);
  EXPECT_EQ(std::memcmp(&stored.guid, &route_.guid, sizeof(GUID)), 0);
  // Without "RouteID" the stored route is none.
  ASSERT_EQ(dec->SetText(u"\"Version\"=dword: 0x1\r\n"), S_OK);
  ASSERT_EQ(self()->SetTextProperty(dec.get()), S_OK);
  ASSERT_EQ(self()->ReadStoredRoute(&stored), S_OK);
  EXPECT_EQ(std::memcmp(&stored, &INVALID_OBJID, sizeof stored), 0);
  // A sensitivity that three decimals would round comes back from the export as it was.
  ASSERT_EQ(dec->SetText(u"\"Sense\"=float: 0.0102\r\n"), S_OK);
  ASSERT_EQ(self()->SetTextProperty(dec.get()), S_OK);
  std::u16string again;
  ASSERT_NO_FATAL_FAILURE(
      qxcollectors_test::ImportItsOwnExport(self(), enc.get(), dec.get(), u"\"Sense\"=float: 1\r\n", &again));
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  EXPECT_EQ(t->GetPtr()->Sense, 0.0102f) << qx::toUtf8(again);
}

}  // namespace
