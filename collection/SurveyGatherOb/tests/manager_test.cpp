// The collector manager on the simulated monitor: the course of a session (connect, collect,
// clock, trends), the failures that end the connection, cancel, a busy database, handlers that
// fail, block or belong to another caller, the refusals, and the texts in both languages.
#include <ctime>
#include <future>
#include <thread>

#include "surveygatherob_fixture.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"

namespace sgob::test {
namespace {

using Manager = ManagerFixture;

bool startsWith(const std::u16string& s, const std::u16string& head) { return s.compare(0, head.size(), head) == 0; }
std::u16string u16(const std::string& s) { return qx::toUtf16(s); }

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }

std::u16string errorText() {
  IErrorInfo* info = nullptr;
  std::u16string out;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR d = nullptr;
    info->GetDescription(&d);
    if (d) out = d;
    SysFreeString(d);
    info->Release();
  }
  return out;
}

TEST_F(Manager, TheFullCourseOnTheSimulatedMonitor) {
  auto c = start();
  ASSERT_TRUE(c);
  connect(c.get());
  // Client: progress, 100 %, the configuration, then the success with the statistics.
  auto ev = client->events();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0].type, SURVEYGATHER_EVENT_STATE);
  EXPECT_EQ(ev[0].kind, SURVEYGATHER_EVENT_PROGRESS);
  EXPECT_EQ(ev[0].text, u"Connecting to the device...\r\n");
  EXPECT_EQ(ev[0].caption, u"Online device: Online device\r\n");
  size_t cfgAt = 0;
  for (size_t i = 0; i < ev.size(); ++i)
    if (ev[i].type == SURVEYGATHER_EVENT_CONFIGURATION) cfgAt = i;
  ASSERT_GT(cfgAt, 0u);
  EXPECT_EQ(ev[cfgAt - 1].value, 100u) << "100 % just before the configuration";
  ComPtr<IZeltDev_StationaryCfg> cfg;
  ASSERT_EQ(ev[cfgAt].object->QueryInterface(IID_IZeltDev_StationaryCfg, cfg.put_void()), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(cfg->GetData())), u"DRK-411");
  const Received ok = client->lastResult();
  EXPECT_EQ(ok.kind, SURVEYGATHER_EVENT_SUCCESS);
  // The configuration came within the first batch, and that batch is counted.
  const size_t requests = monitor->frames().size();
  EXPECT_EQ(ok.text, u"Device connection established (Statistics: Requests - " + u16(std::to_string(requests)) +
                         u", no answer - 0, busy - 0)\r\n");
  EXPECT_EQ(server->lastResult().text, ok.text);
  EXPECT_EQ(server->countType(SURVEYGATHER_EVENT_CONFIGURATION), 0u);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);
  EXPECT_FALSE(client->nonNullSender);
  EXPECT_EQ(c->Connect(), E_ABORT) << "connected already";
  EXPECT_EQ(c->Connect(), E_ABORT) << "connected already";

  // Connected and idle, ParamsED data come to the client every interval; Cancel does not stop them.
  const size_t polled = client->countType(SURVEYGATHER_EVENT_DATA);
  EXPECT_EQ(c->Cancel(), S_FALSE);
  ASSERT_TRUE(client->waitType(SURVEYGATHER_EVENT_DATA, polled + 2));
  ComPtr<IZeltDev_ParamsED> pe;
  for (auto& e : client->events())
    if (e.type == SURVEYGATHER_EVENT_DATA) e.object->QueryInterface(IID_IZeltDev_ParamsED, pe.put_void());
  ASSERT_TRUE(pe);
  LONG mode = -1;
  pe->GetMachineMode(&mode);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(server->countType(SURVEYGATHER_EVENT_DATA), 0u);

  // Collect: the real converter makes the inspection of the monitor's waveform of channel 1
  // (two answer blocks) and the real writer hands it to the container's processing object.
  client->clear();
  run([&] { return c->CollectInspection(); });
  EXPECT_EQ(client->states()[0].text, u"Querying inspection data from the device...\r\n");
  EXPECT_TRUE(device->log->events().empty()) << "the conversion logged nothing";
  {
    const auto sets = handedOver();
    ASSERT_EQ(sets.size(), 1u);
    TInspection2_struct* r = nullptr;
    ASSERT_EQ(sets[0]->GetData(&r), S_OK);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->PlantID, 3u);
    EXPECT_EQ(r->ShopID, 12u);
    ASSERT_EQ(r->Machines->GetCount(), 1u);
    EXPECT_EQ(r->Machines->GetBuffer()[0].MachineID, 7u);
    IInspPointArray* points = r->Machines->GetBuffer()[0].Points;
    ASSERT_EQ(points->GetCount(), 1u);
    const TInspPoint_struct& pt = points->GetBuffer()[0];
    EXPECT_EQ(pt.PointNum, 11u);
    EXPECT_EQ(std::u16string(pt.Abbrev), u"1V");
    ComPtr<IInspWave2> w;
    ASSERT_EQ(pt.Item->QueryInterface(IID_IInspWave2, w.put_void()), S_OK);
    EXPECT_EQ(w->GetData()->Scale, kScale);
    EXPECT_EQ(w->GetData()->UnitTypeCode, 101u) << "the channel's unit in the configuration read";
    ComPtr<IWordArray> samples;
    ASSERT_EQ(w->GetData()->Values->QueryInterface(IID_IWordArray, samples.put_void()), S_OK);
    ASSERT_EQ(samples->GetCount(), kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) ASSERT_EQ(samples->Ary()[i], 3 * i) << i;
  }
  EXPECT_TRUE(processor->handlers.empty()) << "the writer's subscription ended with the hand-over";
  EXPECT_TRUE(startsWith(server->lastResult().text, u"Inspection data loaded successfully. (Statistics: Requests - "));
  EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);

  // Clock: one telegram with the local date and time.
  time_t before = time(nullptr);
  run([&] { return c->SetupTime(); });
  time_t after = time(nullptr);
  EXPECT_EQ(server->lastResult().text, u"Device real-time clock set successfully.\r\n");
  const auto clock = monitor->commands(4);
  ASSERT_EQ(clock.size(), 1u);
  ASSERT_EQ(clock[0].params.size(), 12u);
  bool matches = false;
  for (time_t t : {before, after}) {
    tm local{};
    localtime_r(&t, &local);
    matches |= clock[0].params[4] == bcd(local.tm_mday) && clock[0].params[5] == bcd(local.tm_mon + 1) &&
               clock[0].params[6] == bcd(local.tm_year % 100) && clock[0].params[10] == bcd(local.tm_hour);
  }
  EXPECT_TRUE(matches);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);

  // Trends: a DRK-411 has no trend driver; the task fails, the connection stays.
  auto target = make<IIntScalar>(CLSID_IntScalar);
  run([&] { return c->ReadTrend(target.get()); });
  const Received trend = server->lastResult();
  EXPECT_EQ(trend.kind, SURVEYGATHER_EVENT_TASK_ERROR);
  EXPECT_EQ(trend.text, u"An error occurred while collecting trends data from the device: \"Not implemented\r\n\" "
                        u"(hr=0x80004001)\r\n");
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);

  // An orbit target that cannot be had: a task error, still connected.
  run([&] { return c->ReadOrbit(nullptr); });
  EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_TASK_ERROR);
  EXPECT_EQ(server->lastResult().text, u"An error occurred while collecting data from the device: (hr=0x80070057)\r\n");
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);

  EXPECT_EQ(c->Disconnect(), S_OK);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
  EXPECT_EQ(c->Cancel(), S_OK) << "no task runs";
}

TEST_F(Manager, TextsInTheManagersLanguage) {
  struct Case {
    LANGID language;
    std::u16string caption, progress, success;
  };
  const Case cases[] = {
      {1033, u"Online device: Online device\r\n", u"Connecting to the device...\r\n",
       u"Device connection established (Statistics: Requests - "},
      {1049, u"Работа со стационарным прибором\r\n", u"Установление соединения с прибором...\r\n",
       u"Соединение с прибором успешно установлено. (Статистика канала: запросов "},
  };
  for (const Case& k : cases) {
    client->clear();
    server->clear();
    auto c = start(quick(), k.language);
    connect(c.get());
    const auto states = client->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0].caption, k.caption) << k.language;
    EXPECT_EQ(states[0].text, k.progress) << k.language;
    EXPECT_TRUE(startsWith(client->lastResult().text, k.success)) << k.language;
    mgr.query<ISurveyGather_Mgr>()->Finalize();
    mgr = nullptr;
  }
}

TEST_F(Manager, ASilentOrBusyMonitorEndsTheConnection) {
  // The silent monitor runs with the stall bound of the field (a minute, beyond the test's wait):
  // only the batch of 50 unanswered exchanges can end its connection in time.
  struct Case {
    const char* what;
    SimulatedMonitor::Faults faults;
    DWORD timeoutConst;
    DWORD stallMs;
  };
  SimulatedMonitor::Faults silent, busy;
  silent.silence = -1;
  busy.busyCommands = -1;
  const DWORD fieldStall = ManagerSettings{}.stallMs;
  ASSERT_GT(std::chrono::milliseconds(fieldStall), kLimit);
  const Case cases[] = {{"silent: 50 unanswered exchanges in one batch", silent, 0, fieldStall},
                        {"busy for ever: no progress", busy, 40, 300}};
  for (const Case& k : cases) {
    client->clear();
    server->clear();
    monitor->setFaults(k.faults);
    ManagerSettings s = quick();
    s.stallMs = k.stallMs;
    auto c = start(s, 1033, k.timeoutConst);
    connect(c.get());
    for (Recorder* r : {client.get(), server.get()}) {
      ASSERT_TRUE(r->waitResults(1)) << k.what;
      const Received fatal = r->lastResult();
      EXPECT_EQ(fatal.kind, SURVEYGATHER_EVENT_FATAL) << k.what;
      EXPECT_EQ(fatal.text, u"No device connection\r\n\rError code: 0xEE000003\r\n") << k.what;
    }
    EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED) << k.what;
    mgr.query<ISurveyGather_Mgr>()->Finalize();
    mgr = nullptr;
    monitor->setFaults({});
  }
}

TEST_F(Manager, APortThatCannotBeOpenedAndAClockThatCannotBeSet) {
  // No device is mapped to COM99: the connect ends with the port's number in the text.
  mgr = make<IUnknown>(CLSID_CSurveyGatherOb_Impl);
  ManagerSettings s = quick();
  ASSERT_EQ(mgr.query<ISurveyGatherOb_Settings>()->SetSettings(&s), S_OK);
  auto port = make<IProfibusCfg>(CLSID_CProfibusCfg_Impl);
  port->SetComPort(99);
  port->SetBaudRate(115200);
  auto factory = make<IUnknown>(CLSID_ZeltDev_411_DriverFactory_Impl);
  ASSERT_EQ(mgr.query<ISurveyGather_Mgr>()->Initialize(port.get(), 0, kStation, &IID_IZeltDev_DriverFactory,
                                                        factory.get(), &IID_IZeltDev_Converter, nullptr, nullptr,
                                                        nullptr, &IID_ISurveyGatherDAO, dao.get(), nullptr, nullptr,
                                                        nullptr, 1033),
            S_OK);
  auto es = mgr.query<ISurveyGather_EventSource>();
  ASSERT_EQ(es->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()), S_OK);
  ASSERT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()), S_OK);
  auto c = mgr.query<ISurveyGather_Control2>();
  connect(c.get());
  const Received fatal = server->lastResult();
  EXPECT_EQ(fatal.kind, SURVEYGATHER_EVENT_FATAL);
  EXPECT_TRUE(startsWith(fatal.text, u"Cannot initialize COM99\r\n\rError code: 0x")) << qx::toUtf8(fatal.text);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
  mgr.query<ISurveyGather_Mgr>()->Finalize();
  mgr = nullptr;

  // A monitor busy with every command: the clock task fails (connected still), then the polling
  // that follows fails too and ends the connection.
  client->clear();
  server->clear();
  c = start();
  connect(c.get());
  SimulatedMonitor::Faults busy;
  busy.busyCommands = -1;
  monitor->setFaults(busy);
  run([&] { return c->SetupTime(); });
  const Received failed = server->lastResult();
  EXPECT_EQ(failed.kind, SURVEYGATHER_EVENT_TASK_ERROR);
  EXPECT_TRUE(startsWith(failed.text, u"Setting the device real-time clock error: ")) << qx::toUtf8(failed.text);
  ASSERT_TRUE(server->waitKind(SURVEYGATHER_EVENT_FATAL));
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
}

TEST_F(Manager, CancelEndsTheTaskItInterrupts) {
  ManagerSettings s = quick();
  s.stallMs = 20000;  // nothing stalls while the test cancels
  auto c = start(s);
  // A connect that the monitor keeps busy: cancelled, the manager is disconnected.
  SimulatedMonitor::Faults busy;
  busy.busyCommands = -1;
  monitor->setFaults(busy);
  ASSERT_EQ(c->Connect(), S_OK);
  ASSERT_TRUE(client->waitText(u"Connecting to the device...\r\n"));
  EXPECT_EQ(c->Cancel(), S_OK);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
  EXPECT_EQ(client->results(), 0u) << "a cancelled task reports no result";
  monitor->setFaults({});
  connect(c.get());
  ASSERT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);

  // Collecting while the database stays busy: cancelled, connected again, no success.
  processor->pending = 1 << 30;
  const size_t results = server->results();
  ASSERT_EQ(c->CollectInspection(), S_OK);
  ASSERT_TRUE(client->waitText(
      u"The server is busy with other data processing operations. Waiting for the server to become free...\r\n"));
  EXPECT_EQ(c->Cancel(), S_OK);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);
  EXPECT_EQ(server->results(), results);
  // The next command runs as usual.
  processor->pending = 0;
  const size_t before = handedOver().size();
  run([&] { return c->CollectInspection(); });
  EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS);
  EXPECT_EQ(handedOver().size(), before + 1);
}

// The real writer over a processing object that stored the set but left some of its points out
// (a point deleted while the monitor was read, a value stored before): the inspection is loaded,
// not a task error with an unexpected failure.
TEST_F(Manager, AnInspectionStoredWithPointsLeftOutIsLoaded) {
  processor->done = S_FALSE;
  auto c = start();
  connect(c.get());
  run([&] { return c->CollectInspection(); });
  EXPECT_EQ(handedOver().size(), 1u);
  EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS) << qx::toUtf8(server->lastResult().text);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);
}

TEST_F(Manager, ADatabaseServerBusyForAWhileOrForTooLong) {
  ManagerSettings s = quick();
  s.databaseLimitMs = 300;
  standInWriter = true;  // not yet written after the hand-over, and a failure at the end
  auto c = start(s);
  connect(c.get());
  const std::u16string busy =
      u"The server is busy with other data processing operations. Waiting for the server to become free...\r\n";
  {
    std::lock_guard l(writer->lock);
    writer->pending = 2;
    writer->polls = 2;
  }
  client->clear();
  run([&] { return c->CollectInspection(); });
  size_t told = 0, values = 0;
  for (auto& e : server->states()) told += e.text == busy;
  for (auto& e : client->events()) values += e.value == 7;
  EXPECT_EQ(told, 2u);
  EXPECT_EQ(values, 1u) << "the writer's last event while it is not yet written";
  EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS);

  {
    std::lock_guard l(writer->lock);
    writer->pending = -1;
  }
  run([&] { return c->CollectInspection(); });
  EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_TASK_ERROR);
  EXPECT_EQ(server->lastResult().text,
            u"An error occurred while collecting inspection data from the device: (hr=0x8000000a)\r\n");
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);

  // A failure the writer reports at the end is the task's.
  {
    std::lock_guard l(writer->lock);
    writer->pending = 0;
    writer->result = E_ACCESSDENIED;
  }
  run([&] { return c->CollectInspection(); });
  EXPECT_EQ(server->lastResult().text,
            u"An error occurred while collecting inspection data from the device: (hr=0x80070005)\r\n");
}

TEST_F(Manager, HandlersThatFailGoAwayOrBlock) {
  struct Case {
    const char* what;
    HRESULT answer;
    bool dropped;
  };
  const Case cases[] = {
      {"disconnected", RPC_E_DISCONNECTED, true},
      {"server unavailable", static_cast<HRESULT>(0x800706BA), true},
      {"another failure", E_FAIL, false},
  };
  for (const Case& k : cases) {
    client = qx::makeObject<Recorder>();
    server = qx::makeObject<Recorder>();
    client->answer = k.answer;
    auto c = start();
    ASSERT_EQ(c->Connect(), S_OK);
    if (k.dropped) {
      // The client's handler is dropped; a send to it fails and ends the connection (during the
      // connect, or in the polling after it).
      ASSERT_TRUE(server->waitKind(SURVEYGATHER_EVENT_FATAL)) << k.what;
      EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED) << k.what;
      // The slot of a handler that is gone is free again.
      auto fresh = qx::makeObject<Recorder>();
      EXPECT_EQ(mgr.query<ISurveyGather_EventSource>()->Advise(SURVEYGATHER_HANDLER_CLIENT, fresh.get()), S_OK)
          << k.what;
      client = fresh;
      connect(c.get());
      EXPECT_EQ(client->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS) << k.what;
    } else {
      ASSERT_TRUE(server->waitResults(1));
      EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS) << k.what;
      // The handler keeps its events: the polled data go on arriving.
      ASSERT_TRUE(client->waitType(SURVEYGATHER_EVENT_DATA, 2)) << k.what;
    }
    EXPECT_EQ(mgr.query<ISurveyGather_EventSource>()->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()),
              SURVEYGATHEROB_E_IN_USE)
        << k.what << ": a live handler keeps its slot";
    mgr.query<ISurveyGather_Mgr>()->Finalize();
    mgr = nullptr;
  }

  // A server handler that blocks does not stop the task from ending.
  client = qx::makeObject<Recorder>();
  server = qx::makeObject<Recorder>();
  server->block = true;
  auto c = start();
  ASSERT_EQ(c->Connect(), S_OK);
  ASSERT_TRUE(client->waitResults(1));
  EXPECT_EQ(client->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED);
  server->release();
  ASSERT_TRUE(server->waitResults(1));
}


TEST_F(Manager, TheClientSlotBelongsToItsCaller) {
  std::mutex lock;
  std::string who = "uid:1";
  ManagerSettings s = quick();
  s.callerIdentity = [&] {
    std::lock_guard l(lock);
    return who;
  };
  auto as = [&](const char* id) {
    std::lock_guard l(lock);
    who = id;
  };
  auto c = start(s);  // advised as "uid:1"
  connect(c.get());
  auto es = mgr.query<ISurveyGather_EventSource>();
  auto m = mgr.query<ISurveyGather_Mgr>();
  as("cert:other");
  EXPECT_EQ(c->Disconnect(), SURVEYGATHEROB_E_IN_USE);
  EXPECT_EQ(errorText(), u"The device is in use by the other user. Further manipulations impossible.\r\n");
  EXPECT_EQ(c->Cancel(), SURVEYGATHEROB_E_IN_USE);
  EXPECT_EQ(c->SetupTime(), SURVEYGATHEROB_E_IN_USE);
  EXPECT_EQ(es->Unadvise(SURVEYGATHER_HANDLER_CLIENT), SURVEYGATHEROB_E_IN_USE);
  EXPECT_EQ(m->Finalize(), SURVEYGATHEROB_E_IN_USE);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_CONNECTED) << "nothing changed";
  // Within the process (the device object) every call is served; so is the owner.
  as("");
  EXPECT_EQ(c->Cancel(), S_FALSE);
  as("uid:1");
  EXPECT_EQ(c->Disconnect(), S_OK);
  EXPECT_EQ(es->Unadvise(SURVEYGATHER_HANDLER_CLIENT), S_OK);
  // A free slot can be taken by another caller.
  as("cert:other");
  EXPECT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()), S_OK);
  EXPECT_EQ(c->Disconnect(), S_OK);
  as("uid:1");
  EXPECT_EQ(c->Disconnect(), SURVEYGATHEROB_E_IN_USE);
  as("");
  // The identity source lives in this scope.
  EXPECT_EQ(m->Finalize(), S_OK);
  c = nullptr;
  es = nullptr;
  m = nullptr;
  mgr = nullptr;
}

TEST_F(Manager, RefusalsChangeNothing) {
  auto factory = make<IUnknown>(CLSID_ZeltDev_411_DriverFactory_Impl);
  auto conv = make<IUnknown>(CLSID_CCfgConverter411_Impl);
  const IID* const fid = &IID_IZeltDev_DriverFactory;
  const IID* const cid = &IID_IZeltDev_Converter;
  const IID* const wid = &IID_ISurveyGatherDAO;
  struct Init {
    const char* what;
    const IID *f, *c, *w;
    bool factory, writer;
  };
  const Init inits[] = {
      {"factory id", &IID_IUnknown, cid, wid, true, true}, {"converter id", fid, fid, wid, true, true},
      {"writer id", fid, cid, nullptr, true, true},        {"no factory", fid, cid, wid, false, true},
      {"no writer", fid, cid, wid, true, false},
  };
  auto fresh = make<ISurveyGather_Mgr2>(CLSID_CSurveyGatherOb_Impl);
  auto initialize = [&](const Init& i) {
    return fresh->Initialize(nullptr, 0, kStation, i.f, i.factory ? factory.get() : nullptr, i.c, conv.get(), nullptr,
                             nullptr, i.w, i.writer ? dao.get() : nullptr,
                             nullptr, nullptr, nullptr, 1033);
  };
  for (const Init& i : inits) {
    EXPECT_EQ(initialize(i), SURVEYGATHEROB_E_BAD_PARAMETERS) << i.what;
    EXPECT_EQ(fresh.query<ISurveyGatherOb_Settings>()->GetState(), EN_COMPONENT_STATE_NOT_INITIALIZED) << i.what;
  }
  EXPECT_FALSE(errorText().empty()) << "in the user's language before Initialize";
  auto es = fresh.query<ISurveyGather_EventSource>();
  auto ctl = fresh.query<ISurveyGather_Control2>();
  EXPECT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()), SURVEYGATHEROB_E_IN_USE) << "not initialised";
  EXPECT_EQ(ctl->Disconnect(), S_OK);
  EXPECT_EQ(fresh.query<ISurveyGatherOb_Settings>()->GetState(), EN_COMPONENT_STATE_NOT_INITIALIZED);
  const Init good{"", fid, cid, wid, true, true};
  const DWORD priority = GetPriorityClass(GetCurrentProcess());
  ASSERT_EQ(initialize(good), S_OK);
  // Raised while initialised where the process may raise it; restored by Finalize below.
  const DWORD raised = GetPriorityClass(GetCurrentProcess());
  EXPECT_TRUE(raised == HIGH_PRIORITY_CLASS || raised == priority);
  EXPECT_EQ(initialize(good), SURVEYGATHEROB_E_MISUSE);
  EXPECT_EQ(fresh->Initialize2(fid, conv.get(), nullptr), SURVEYGATHEROB_E_BAD_PARAMETERS);
  EXPECT_EQ(fresh->Initialize2(cid, nullptr, nullptr), S_OK);

  struct Call {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  const Call calls[] = {
      {"Advise kind 2", [&] { return es->Advise(2, client.get()); }, SURVEYGATHEROB_E_MISUSE},
      {"Advise null", [&] { return es->Advise(SURVEYGATHER_HANDLER_CLIENT, nullptr); }, E_INVALIDARG},
      {"Unadvise kind 2", [&] { return es->Unadvise(2); }, SURVEYGATHEROB_E_MISUSE},
      {"Unadvise an empty slot", [&] { return es->Unadvise(SURVEYGATHER_HANDLER_SERVER); }, S_OK},
      {"Connect without handlers", [&] { return ctl->Connect(); }, E_ABORT},
      {"Cancel with no task", [&] { return ctl->Cancel(); }, S_OK},
      {"Advise the server handler", [&] { return es->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()); }, S_OK},
      {"Advise it again", [&] { return es->Advise(SURVEYGATHER_HANDLER_SERVER, client.get()); },
       SURVEYGATHEROB_E_IN_USE},
      {"Connect with one handler", [&] { return ctl->Connect(); }, E_ABORT},
      {"Advise the client handler", [&] { return es->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()); }, S_OK},
      {"CollectInspection in state 1", [&] { return ctl->CollectInspection(); }, E_ABORT},
      {"SetupTime in state 1", [&] { return ctl->SetupTime(); }, E_ABORT},
      {"ReadOrbit in state 1", [&] { return ctl->ReadOrbit(conv.get()); }, E_ABORT},
      {"ReadTrend in state 1", [&] { return ctl->ReadTrend(nullptr); }, E_ABORT},
  };
  for (const Call& k : calls) EXPECT_EQ(k.call(), k.expected) << k.what;
  EXPECT_EQ(fresh.query<ISurveyGatherOb_Settings>()->GetState(), EN_COMPONENT_STATE_INITIALIZED);
  EXPECT_EQ(client->events().size(), 0u) << "nothing was started";
  ManagerSettings s;
  EXPECT_EQ(fresh.query<ISurveyGatherOb_Settings>()->SetSettings(&s), E_UNEXPECTED);
  EXPECT_EQ(fresh->Finalize(), S_OK);
  EXPECT_EQ(fresh.query<ISurveyGatherOb_Settings>()->GetState(), EN_COMPONENT_STATE_NOT_INITIALIZED);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), priority);
}

TEST_F(Manager, QuietHandlersHearAKeepAliveAndTheEnd) {
  auto c = start();
  ASSERT_TRUE(client->waitType(SURVEYGATHER_EVENT_KEEPALIVE, 1));
  for (auto& e : client->events()) {
    if (e.type != SURVEYGATHER_EVENT_KEEPALIVE) continue;
    EXPECT_FALSE(e.object);
  }
  // Released, the manager tells its handlers that the source terminates.
  c = nullptr;
  mgr = nullptr;
  EXPECT_TRUE(client->terminated.load());
  EXPECT_TRUE(server->terminated.load());
}

// A client that lets go of the manager while a task runs, without Finalize: the worker's
// reference is then the last one, and the manager ends on the worker thread (its handlers hear
// the end) instead of waiting there for that thread itself.
TEST_F(Manager, TheWorkerMayHoldTheLastReference) {
  SimulatedMonitor::Faults silent;
  silent.silence = -1;
  monitor->setFaults(silent);
  ManagerSettings s = quick();
  s.stallMs = 300;
  auto c = start(s, 1033, 0);
  ASSERT_EQ(c->Connect(), S_OK);
  c = nullptr;
  mgr = nullptr;
  ASSERT_TRUE(client->waitResults(1));
  EXPECT_EQ(client->lastResult().kind, SURVEYGATHER_EVENT_FATAL);
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!client->terminated.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(client->terminated.load()) << "the manager was not released";
  monitor->setFaults({});
}

// An object that tells when its last reference goes.
class Watched final : public qx::ComObject<Watched, IEventHandler> {
 public:
  explicit Watched(HANDLE gone) : gone_(gone) {}
  ~Watched() override { SetEvent(gone_); }
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

 private:
  HANDLE gone_;
};

TEST(SenderTable, TheSweepLetsGoOfASenderWhoseHandlerIsGone) {
  ManagerSettings s;
  s.silenceMs = 20;  // the sweep's interval
  s.removalWaitMs = 200;
  surveygatherob::CEventSenderTable table(s);
  auto dead = qx::makeObject<Recorder>();
  dead->block = true;
  dead->answer = RPC_E_DISCONNECTED;
  auto live = qx::makeObject<Recorder>();
  surveygatherob::CEventSender *d = nullptr, *l = nullptr;
  ASSERT_EQ(table.add(dead.get(), &d), S_OK);
  ASSERT_EQ(table.add(live.get(), &l), S_OK);
  const DWORD deadCookie = d->cookie, liveCookie = l->cookie;
  EXPECT_NE(deadCookie, liveCookie);
  // While the handler blocks in the first event, a second one with an object waits in the queue;
  // the handler then answers that its client is gone, and the object stays queued in the sender
  // until the sender itself goes.
  HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(gone);
  ASSERT_EQ(d->send(SURVEYGATHER_EVENT_STATE, nullptr), S_OK);
  {
    auto x = qx::makeObject<Watched>(gone);
    ASSERT_EQ(d->send(SURVEYGATHER_EVENT_DATA, static_cast<IEventHandler*>(x.get())), S_OK);
  }
  dead->release();
  d->Release();  // the table's reference is the last one
  // Only the sweep lets go of it: the queued object goes with the sender.
  EXPECT_EQ(WaitForSingleObject(gone, static_cast<DWORD>(std::chrono::milliseconds(kLimit).count())), WAIT_OBJECT_0);
  CloseHandle(gone);
  EXPECT_EQ(dead->events().size(), 1u) << "nothing more after the failure";
  EXPECT_EQ(table.remove(deadCookie, surveygatherob::SenderWait::Full), S_FALSE) << "swept";
  // The live handler keeps its sender, and hears the end when the table shuts down; the gone
  // one does not.
  EXPECT_TRUE(l->alive());
  table.shutdown(surveygatherob::SenderWait::Full);
  EXPECT_TRUE(live->terminated.load());
  EXPECT_FALSE(dead->terminated.load());
  EXPECT_EQ(table.remove(liveCookie, surveygatherob::SenderWait::Full), S_FALSE);
  EXPECT_EQ(l->send(SURVEYGATHER_EVENT_STATE, nullptr), E_ABORT);
  l->Release();
}

TEST(SenderTable, ABoundedShutdownIsBoundedWhileTheSweepRuns) {
  ManagerSettings s;
  s.silenceMs = 0;  // the sweep looks at the table all the time
  s.removalWaitMs = 50;
  surveygatherob::CEventSenderTable table(s);
  auto blocked = qx::makeObject<Recorder>();
  blocked->block = true;
  surveygatherob::CEventSender* sender = nullptr;
  ASSERT_EQ(table.add(blocked.get(), &sender), S_OK);
  ASSERT_EQ(sender->send(SURVEYGATHER_EVENT_STATE, nullptr), S_OK);
  ASSERT_TRUE(blocked->waitBlocked());
  // The senders stopped by the shutdown are no lost ones for the sweep: the shutdown waits its
  // bounded time for the thread in the handler's call, and returns.
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread t([&] {
    table.shutdown(surveygatherob::SenderWait::Bounded);
    done.set_value();
  });
  const bool returned = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  blocked->release();
  t.join();
  EXPECT_TRUE(returned);
  sender->Release();
}

}  // namespace
}  // namespace sgob::test
