// The collector manager's test fixture: the registered libraries, the real chain on a
// pseudo-terminal (FDL master opened by the manager, DRK-411 factory and drivers, the
// configuration, ParamsED and inspection converters, the inspection writer, the simulated
// monitor), the online device object the inspection converter and the writer are bound to in a
// fake container with its inspection-processing object, a stand-in writer for the failures the
// real one cannot be made to give, and recording handlers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/monitor.h"
#include "qx/fakes/onlinedevice.h"
#include "qx/registry.h"
#include "qx/serial.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcontsup/txtstruct.h"
#include "qxplatform.h"
#include "surveygatherob.h"

namespace sgob::test {

using Bytes = std::vector<uint8_t>;
using qx::ComPtr;
using qx::test::SimulatedMonitor;
using surveygatherob::ManagerSettings;

constexpr DWORD kPort = 12;
constexpr BYTE kStation = 3;
constexpr BYTE kMasterAddress = 125;
constexpr auto kLimit = std::chrono::seconds(20);  // a wait that fails the test, never one that paces it

inline void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A DRK-411 configuration block: channels 1 and 16, tacho 2, F = 2000 Hz, N = 1.
inline Bytes block411() {
  Bytes b(2372, 0);
  put32(b, 0, 0x464E4F43);
  std::memcpy(b.data() + 4, "DRK-411", 8);
  put16(b, 22, 2);
  put16(b, 28, 0x8001);
  put16(b, 30, 0x0002);
  put16(b, 34, 2000);
  put16(b, 36, 1);
  for (int j = 0; j < 16; ++j) put16(b, 148 + 36 * j, 0xFFFF);
  return b;
}

// A waveform item of the monitor: the scale, the sample count, the samples (0, 3, 6 ...). Its
// 208 samples take two answer blocks.
constexpr uint32_t kSamples = 208;
constexpr float kScale = 0.25f;
inline Bytes waveBlock() {
  Bytes b(8 + 2 * kSamples, 0);
  std::memcpy(b.data(), &kScale, 4);
  put32(b, 4, kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) put16(b, 8 + 2 * i, static_cast<uint16_t>(3 * i));
  return b;
}

inline Bytes paramsEdBlock() {
  Bytes b(100, 0);
  put32(b, 0, 0x00240229);
  put32(b, 4, 0x00235958);
  put32(b, 28, 1);
  return b;
}

// Opens the pseudo-terminal, maps COM<kPort> to it and starts a simulated DRK-411 on it (channels
// 1 and 16, tacho 2; ParamsED; a waveform on channel 1).
inline void startMonitor(qx::PseudoTerminalPair& pty, std::unique_ptr<SimulatedMonitor>* monitor) {
  ASSERT_EQ(pty.open(), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, nullptr, 0, 0xF003F, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string name = u"COM" + qx::toUtf16(std::to_string(kPort)), v = qx::toUtf16(pty.slavePath());
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  *monitor = std::make_unique<SimulatedMonitor>(pty, kStation, kMasterAddress, true);
  (*monitor)->setConfiguration(block411());
  (*monitor)->setParamsED(paramsEdBlock());
  (*monitor)->setWaveform(1, waveBlock());
}

// One event as a handler received it.
struct Received {
  DWORD type = 0;
  ComPtr<IUnknown> object;
  LONG kind = -1;  // of an event object
  std::u16string caption, text;
  ULONG value = ~0u;  // of a progress value
};

// Records what it receives; optionally answers a failure, or blocks until released.
class Recorder final : public qx::ComObject<Recorder, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override {
    {
      std::unique_lock l(lock_);
      if (block) {
        blocked_ = true;
        changed_.notify_all();
        released_.wait(l, [this] { return !block; });
      }
    }
    Received r;
    r.type = type;
    r.object = ComPtr<IUnknown>(data);
    ComPtr<ISurveyGather_Event> e;
    ComPtr<IIntScalar> v;
    if (data && SUCCEEDED(data->QueryInterface(IID_ISurveyGather_Event, e.put_void()))) {
      e->GetKind(&r.kind);
      LPWSTR s = nullptr;
      if (SUCCEEDED(e->GetCaption(&s)) && s) r.caption = s;
      CoTaskMemFree(s);
      s = nullptr;
      if (SUCCEEDED(e->GetText(&s)) && s) r.text = s;
      CoTaskMemFree(s);
    } else if (data && SUCCEEDED(data->QueryInterface(IID_IIntScalar, v.put_void()))) {
      r.value = v->GetValue();
    }
    {
      std::lock_guard l(lock_);
      if (sender) nonNullSender = true;
      events_.push_back(std::move(r));
    }
    changed_.notify_all();
    return answer;
  }
  HRESULT EvSourceTerminated(IUnknown*) override {
    terminated = true;
    changed_.notify_all();
    return S_OK;
  }

  std::vector<Received> events() {
    std::lock_guard l(lock_);
    return events_;
  }
  // Event objects of a kind (-1: all).
  std::vector<Received> states(LONG kind = -1) {
    std::vector<Received> out;
    for (auto& e : events())
      if (e.kind >= 0 && (kind < 0 || e.kind == kind)) out.push_back(e);
    return out;
  }
  // Waits (bounded; the predicate runs under the recorder's lock) until `n` results (event objects of kind 0, 1 or 2) have arrived.
  bool waitResults(size_t n) {
    return waitFor([&] { return resultsLocked() >= n; });
  }
  size_t results() {
    std::lock_guard l(lock_);
    return resultsLocked();
  }
  // The last result, if any.
  Received lastResult() {
    Received last;
    for (auto& e : events())
      if (e.kind >= 0 && e.kind != SURVEYGATHER_EVENT_PROGRESS) last = e;
    return last;
  }
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, kLimit, done);
  }
  size_t countType(DWORD type) {
    std::lock_guard l(lock_);
    return countLocked(type);
  }
  // Waits (bounded) until an event object with this text has arrived.
  bool waitText(const std::u16string& text) {
    return waitFor([&] {
      for (auto& e : events_)
        if (e.text == text) return true;
      return false;
    });
  }
  // Waits (bounded) until an event object of the kind has arrived.
  bool waitKind(LONG kind) {
    return waitFor([&] {
      for (auto& e : events_)
        if (e.kind == kind) return true;
      return false;
    });
  }
  // Waits (bounded) until `n` events of the type have arrived.
  bool waitType(DWORD type, size_t n) {
    return waitFor([&] { return countLocked(type) >= n; });
  }
  void clear() {
    std::lock_guard l(lock_);
    events_.clear();
  }
  // Waits (bounded) until a blocking handler is in a call.
  bool waitBlocked() {
    return waitFor([&] { return blocked_; });
  }
  void release() {
    {
      std::lock_guard l(lock_);
      block = false;
    }
    released_.notify_all();
  }

  std::atomic<HRESULT> answer{S_OK};
  bool block = false;  // set before it is advised
  std::atomic<bool> terminated{false};
  bool nonNullSender = false;

 private:
  size_t countLocked(DWORD type) const {
    size_t n = 0;
    for (auto& e : events_)
      if (e.type == type) ++n;
    return n;
  }
  size_t resultsLocked() const {
    size_t k = 0;
    for (auto& e : events_)
      if (e.kind >= 0 && e.kind != SURVEYGATHER_EVENT_PROGRESS) ++k;
    return k;
  }
  std::mutex lock_;
  std::condition_variable changed_, released_;
  std::vector<Received> events_;
  bool blocked_ = false;
};

// A stand-in of the inspection writer for what the real one cannot be made to answer: busy
// `pending` times (-1: for ever), written after `polls` IsWritten calls, then `result`.
class FakeWriter final : public qx::ComObject<FakeWriter, ISurveyGatherDAO> {
 public:
  HRESULT WriteInspection(IUnknown* inspection) override {
    std::lock_guard l(lock);
    ++calls;
    if (pending != 0) {
      if (pending > 0) --pending;
      return E_PENDING;
    }
    written.push_back(ComPtr<IUnknown>(inspection));
    return S_OK;
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT IsWritten(LONG* w) override {
    std::lock_guard l(lock);
    *w = polls-- <= 0 ? 1 : 0;
    return S_OK;
  }
  HRESULT GetLastEvent(LONG* type) override {
    *type = 7;
    return S_OK;
  }
  HRESULT GetLastResult(HRESULT* r, IUnknown**) override {
    *r = result;
    return S_OK;
  }
  std::mutex lock;
  int pending = 0, polls = 0, calls = 0;
  HRESULT result = S_OK;
  std::vector<ComPtr<IUnknown>> written;
};

class ManagerFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "ZeltErrorInfo", "ZeltOnlineDev_Profibus",
                                              "ZeltOnlineDev_DO", "ZeltOnlineDev_41xdrv", "SurveyGatherDO",
                                              "SurveyGatherOb", "qxpl_proxyst", "ZeltDict_DomainObjects",
                                              "SurveySerial", "SurveyGatherSup", "qxdatcls"}));
  }

  template <class I>
  static ComPtr<I> make(REFCLSID clsid) {
    ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // Short intervals: progress and polling 20 ms, keep-alive and sweep 400 ms, stall 5 s.
  static ManagerSettings quick() {
    ManagerSettings s;
    s.progressMs = 20;
    s.silenceMs = 400;
    s.stallMs = 5000;
    s.removalWaitMs = 200;
    s.databaseLimitMs = 2000;
    return s;
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startMonitor(pty, &monitor));
    client = qx::makeObject<Recorder>();
    server = qx::makeObject<Recorder>();
    writer = qx::makeObject<FakeWriter>();
    bindToDevice();
  }

  // Plant "3" / shop "12" / machine "7" with point 11 ("1V", a waveform) on channel 1 of the
  // device below the machine; the inspection converter and the writer bound to the device, as
  // the device object binds them, and the converter initialised in English.
  void bindToDevice() {
    container = qx::fakes::FakeContainer::create();
    refData = qx::fakes::FakeRefData::create();
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    processor = qx::fakes::FakeProcessor::create();
    container->setGlobal(CLSID_XMLConverter, static_cast<IProcessInspectionData*>(processor.get()));
    nodes = std::make_unique<qx::fakes::FakePlant>(container.get());
    const OBJID plant = nodes->node(container->root(), u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, u"3");
    const OBJID shop = nodes->node(plant, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, u"12");
    const OBJID machine = nodes->node(shop, u"Pump", CLSID_MachineNode, CLSID_MachineTemplate, u"7");
    const OBJID point = nodes->point(machine, u"1V", 11, CLSID_RetentionWave);
    const OBJID id = container->add(machine, u"DRK-411", CLSID_MachineNode);
    device = qx::fakes::FakeDevice::create(container.get(), id);
    container->setInstance(id, static_cast<IUnknownContainerObject*>(device.get()));
    ASSERT_TRUE(device->templ);
    device->templ->SetVibroCount(16);
    device->templ->SetTachoCount(3);
    device->templ->GetVibroChannels()[0] = point;
    inspection = make<IZeltDev_Converter>(CLSID_DeviceConverterInsp411);
    dao = make<ISurveyGatherDAO>(CLSID_SurveyGatherDAO);
    ASSERT_TRUE(inspection && dao);
    for (auto bound : {inspection.query<IAgregateableObjectConfig>(), dao.query<IAgregateableObjectConfig>()}) {
      ASSERT_TRUE(bound);
      ASSERT_EQ(bound->SetContainer(container.get()), S_OK);
      ASSERT_EQ(bound->SetObject(device.get()), S_OK);
    }
    ASSERT_EQ(inspection->Initialize(1033, 0), S_OK);
  }
  void TearDown() override {
    if (mgr) {
      mgr.query<ISurveyGather_Mgr>()->Finalize();
      mgr = nullptr;
    }
    inspection = nullptr;
    dao = nullptr;
    if (container) {
      container->setGlobal(CLSID_XMLConverter, nullptr);
      container->setGlobal(CLSID_RefData, nullptr);
    }
  }

  // A manager with the whole chain, both handlers advised (state 1). The port waits 200 ms for an
  // answer: the simulated monitor is a thread of this process, slow to answer on a loaded machine.
  ComPtr<ISurveyGather_Control2> start(const ManagerSettings& settings = quick(), LANGID language = 1033,
                                       DWORD timeoutConst = 200, bool advise = true) {
    mgr = make<IUnknown>(CLSID_CSurveyGatherOb_Impl);
    if (!mgr) return {};
    EXPECT_EQ(mgr.query<ISurveyGatherOb_Settings>()->SetSettings(&settings), S_OK);
    auto port = make<IProfibusCfg>(CLSID_CProfibusCfg_Impl);
    port->SetComPort(kPort);
    port->SetOwnAddress(kMasterAddress);
    port->SetBaudRate(115200);
    port->SetTimeoutConst(timeoutConst);
    // A factory of another process gets no converters, as the device object gives it none.
    const bool local = !remoteFactory;
    auto factory = local ? make<IUnknown>(CLSID_ZeltDev_411_DriverFactory_Impl) : remoteFactory;
    auto cfgConv = local ? make<IUnknown>(CLSID_CCfgConverter411_Impl) : ComPtr<IUnknown>();
    auto paramsConv = local ? make<IUnknown>(CLSID_CParamsEDConverterDRK41x_Impl) : ComPtr<IUnknown>();
    auto target = make<IIntScalar>(CLSID_IntScalar);
    target->SetValue(0x1);  // channel 1
    auto m = mgr.query<ISurveyGather_Mgr2>();
    EXPECT_EQ(m->Initialize(port.get(), 0, kStation, &IID_IZeltDev_DriverFactory, factory.get(),
                            &IID_IZeltDev_Converter, local ? inspection.get() : nullptr, paramsConv.get(), cfgConv.get(),
                            &IID_ISurveyGatherDAO,
                            standInWriter ? static_cast<ISurveyGatherDAO*>(writer.get()) : dao.get(), target.get(),
                            nullptr, nullptr, language),
              S_OK);
    // Any converter: there is no trend driver.
    auto trendConv = local ? make<IUnknown>(CLSID_CCfgConverter411_Impl) : ComPtr<IUnknown>();
    EXPECT_EQ(m->Initialize2(&IID_IZeltDev_Converter, trendConv.get(), trendConv.get()), S_OK);
    if (advise) {
      auto es = mgr.query<ISurveyGather_EventSource>();
      EXPECT_EQ(es->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()), S_OK);
      EXPECT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()), S_OK);
    }
    return mgr.query<ISurveyGather_Control2>();
  }
  LONG state() { return mgr.query<ISurveyGatherOb_Settings>()->GetState(); }

  // Connects and waits for the end of the connect.
  // Runs a command and waits until both handlers have its result.
  void run(const std::function<HRESULT()>& command) {
    const size_t c = client->results(), s = server->results();
    ASSERT_EQ(command(), S_OK);
    ASSERT_TRUE(client->waitResults(c + 1));
    ASSERT_TRUE(server->waitResults(s + 1));
  }
  void connect(ISurveyGather_Control2* c) { run([c] { return c->Connect(); }); }

  // The inspections the real writer handed to the processing object.
  std::vector<ComPtr<IInspection2Data>> handedOver() const { return processor->sets; }

  qx::PseudoTerminalPair pty;
  std::unique_ptr<SimulatedMonitor> monitor;
  ComPtr<Recorder> client, server;
  ComPtr<qx::fakes::FakeContainer> container;  // released after everything bound to it
  ComPtr<qx::fakes::FakeRefData> refData;
  std::unique_ptr<qx::fakes::FakePlant> nodes;
  ComPtr<qx::fakes::FakeDevice> device;
  ComPtr<qx::fakes::FakeProcessor> processor;
  ComPtr<IZeltDev_Converter> inspection;  // the real inspection converter
  ComPtr<ISurveyGatherDAO> dao;           // the real inspection writer
  ComPtr<FakeWriter> writer;              // the stand-in
  bool standInWriter = false;             // start() gives the manager the stand-in writer
  ComPtr<IUnknown> remoteFactory;         // start() gives the manager this factory instead of a 411's
  ComPtr<IUnknown> mgr;
};

}  // namespace sgob::test
