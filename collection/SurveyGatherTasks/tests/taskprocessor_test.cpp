// The task processor against a scripted manager: the transition table with its callbacks in
// order, Initialize, posting, the worker's errors, the event handler, and Finalize from a thread
// with a Qt loop.
#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "tasks_fixture.h"

namespace sgtasks::test {
namespace {

// Runs the task processor against a scripted FakeManager and compares one shared CallLog, in which
// the processor's callbacks and the manager's calls (prefixed "mgr:") stand in a single order.
// SetUp and fresh() build the log, the manager and the processor; reach() drives the processor to
// a state and clears the log; the test then triggers something, and finish() finalizes the
// processor and returns the log. Commands are only posted to a worker thread, so a test waits for
// a log entry or finalizes before it looks at results. The transition table covers single steps
// from each starting state, and the tests after it cover threads, argument checks, errors and
// shutdown.
class TaskProcessorTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { registerDataObjects(); }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    fresh();
  }
  // The old processor goes first because it holds a plain pointer to the log, and ending it can
  // still unsubscribe from the manager, which writes to that log as well.
  void fresh() {
    tp.reset();
    log = std::make_unique<CallLog>();
    mgr = qx::makeObject<FakeManager>(log.get());
    tp = std::make_unique<Recording>(log.get());
  }
  void TearDown() override { tp.reset(); }

  // The one program channel given here is what later shows up as programVibration.size() == 1. The
  // cast names the base through which the manager is handed over as an IUnknown.
  HRESULT init() {
    return tp->Initialize(static_cast<ISurveyGather_EventSource*>(mgr.get()), unitsDiff().get(), unitList().get(),
                          programConfig({1}, {}).get());
  }
  static DeviceRecords records() {
    DeviceRecords d;
    d.vibroMask = 0x1;
    d.vibro = {{1, 101}};
    return d;
  }
  // Initialises and brings the processor to the state, then clears the log.
  void reach(LONG s) {
    // The states are ordered numbers, so the steps add up. For kInspect (5) this means Initialize,
    // then Connect up to state 2, then the two events up to state 3, then CollectInspection up to
    // state 5. With kInitialized only this first step runs.
    ASSERT_EQ(init(), S_OK);
    if (s >= kConnecting) {
      ASSERT_EQ(tp->Connect(), S_OK);
      // Connect only queues the command. StateChanged(2) is logged after mgr:Advise(1) and
      // mgr:Connect, so once it is there the handler is subscribed and the events sent below have
      // a receiver.
      ASSERT_TRUE(log->waitFor("StateChanged(2)"));
    }
    if (s >= kConnected) {
      // The configuration is sent before the success event, yet its callback comes last, after
      // StateChanged(3). Waiting for ConfigurationRead therefore means that the whole connect step
      // has been logged.
      mgr->send(SURVEYGATHER_EVENT_CONFIGURATION, stationary(records()).get());
      mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_SUCCESS, u"connected").get());
      ASSERT_TRUE(log->waitFor("ConfigurationRead"));
    }
    if (s >= kSyncTime) {
      // The target's content does not matter here. It only has to be an object that can be
      // marshalled to the worker, since one that cannot is refused before it is queued.
      const auto target = progress(1);
      switch (s) {
        case kSyncTime:
          tp->SetupTime();
          break;
        case kInspect:
          tp->CollectInspection();
          break;
        case kGettingOrbit:
          tp->ReadOrbit(target.get());
          break;
        default:
          tp->ReadTrend(target.get());
          break;
      }
      ASSERT_TRUE(log->waitFor("StateChanged(" + std::to_string(s) + ")"));
    }
    // Clearing is only correct after the waits above: an entry of the preparation that arrived
    // later would be counted as a result of the test's own trigger.
    log->clear();
  }
  // What Finalize adds in a state.
  static Log finalizeTail(LONG s) {
    // Built up by thresholds. State 1 gives just Finalized and StateChanged(0); state 2 adds
    // Disconnected, mgr:Unadvise(1) and StateChanged(1) before them; from state 3 on
    // mgr:Disconnect is added too, because only then is there an established connection to end.
    Log t;
    if (s >= kConnecting) t.push_back("Disconnected");
    if (s >= kConnected) t.push_back("mgr:Disconnect");
    if (s >= kConnecting) t.insert(t.end(), {"mgr:Unadvise(1)", "StateChanged(1)"});
    t.insert(t.end(), {"Finalized", "StateChanged(0)"});
    return t;
  }
  // Finalize runs what is queued first: the log is then complete.
  Log finish() {
    tp->Finalize();
    return log->entries();
  }

  // The order of declaration matters: members are destroyed in reverse, so the processor goes
  // before the manager, and the log, to which both were given a plain pointer, goes last.
  std::unique_ptr<CallLog> log;
  ComPtr<FakeManager> mgr;
  std::unique_ptr<Recording> tp;
};

// One transition: the state to start from, the action, the log entries it causes, and the state it
// ends in. The entries leave out what Finalize adds; that part is computed from the end state.
struct Row {
  const char* what;
  LONG from;
  std::function<void(TaskProcessorTest&)> trigger;
  Log expected;
  LONG after;
};

// The body is a single macro argument, so its commas have to stand inside parentheses; braces do
// not protect them. The lambda reaches the fixture through a base class reference, which is why
// the fixture's members are public: a derived test class could not use protected ones that way.
#define TRIGGER(body) [](TaskProcessorTest& t) { body; }

// The last number of a Status entry is the state in which the event or command was met, not the
// one it leads to: a refused SetupTime reports 3 although StateChanged(1) is already logged. A
// fatal event in state 2 adds ConnectError and makes no mgr:Disconnect, while in state 7 it is the
// other way round. Rows with an empty list check that the trigger is ignored in that state.
TEST_F(TaskProcessorTest, TheTransitionTable) {
  // The common start of the Status entry in the two rows with a fatal event. Each row appends the
  // state it was in, giving "2)" while connecting and "7)" while reading trends.
  const char* lost = "Status(1,monitor lost,";
  const Row
      rows[] =
          {
              {"connect",
               kInitialized,
               TRIGGER(t.tp->Connect()),
               {"mgr:Advise(1)", "mgr:Connect", "StateChanged(2)"},
               kConnecting},
              {"connected",
               kConnecting,
               TRIGGER({
                 t.mgr->send(SURVEYGATHER_EVENT_CONFIGURATION, stationary(records()).get());
                 t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_SUCCESS, u"ok").get());
               }),
               {"Status(0,ok,2)", "Connected", "CommandsAvailable", "StateChanged(3)", "ConfigurationRead"},
               kConnected},
              {"connected with a task error",
               kConnecting,
               TRIGGER({
                 t.mgr->send(SURVEYGATHER_EVENT_CONFIGURATION, stationary(records()).get());
                 t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_TASK_ERROR, u"ok").get());
               }),
               {"Status(2,ok,2)", "Connected", "CommandsAvailable", "StateChanged(3)", "ConfigurationRead"},
               kConnected},
              {"connect failed",
               kConnecting,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_FATAL, u"monitor lost").get())),
               {std::string(lost) + "2)", "ConnectError(monitor lost)", "TaskError(monitor lost)", "Disconnected",
                "mgr:Unadvise(1)", "StateChanged(1)"},
               kInitialized},
              {"clock", kConnected, TRIGGER(t.tp->SetupTime()), {"mgr:SetupTime", "StateChanged(4)"}, kSyncTime},
              {"inspection",
               kConnected,
               TRIGGER(t.tp->CollectInspection()),
               {"mgr:CollectInspection", "StateChanged(5)"},
               kInspect},
              {"orbit",
               kConnected,
               TRIGGER(t.tp->ReadOrbit(progress(3).get())),
               {"mgr:ReadOrbit", "StateChanged(6)"},
               kGettingOrbit},
              {"trend",
               kConnected,
               TRIGGER(t.tp->ReadTrend(progress(3).get())),
               {"mgr:ReadTrend", "StateChanged(7)"},
               kGettingTrend},
              {"task done",
               kSyncTime,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_SUCCESS, u"done").get())),
               {"Status(0,done,4)", "CommandsAvailable", "StateChanged(3)"},
               kConnected},
              {"task error in state 5 returns to connected",
               kInspect,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_TASK_ERROR, u"bad").get())),
               {"Status(2,bad,5)", "CommandsAvailable", "StateChanged(3)"},
               kConnected},
              {"task result while connected",
               kConnected,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_SUCCESS, u"late").get())),
               {"Status(0,late,3)"},
               kConnected},
              {"fatal while collecting",
               kGettingTrend,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_FATAL, u"monitor lost").get())),
               {std::string(lost) + "7)", "TaskError(monitor lost)", "Disconnected", "mgr:Disconnect",
                "mgr:Unadvise(1)", "StateChanged(1)"},
               kInitialized},
              {"a progress message only reports",
               kInspect,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, event(SURVEYGATHER_EVENT_PROGRESS, u"busy").get())),
               {"Status(3,busy,5)"},
               kInspect},
              {"cancel a task",
               kGettingOrbit,
               TRIGGER(t.tp->Cancel()),
               {"mgr:Cancel", "TaskCanceled", "CommandsAvailable", "StateChanged(3)"},
               kConnected},
              {"cancel the connect",
               kConnecting,
               TRIGGER(t.tp->Cancel()),
               {"mgr:Cancel", "TaskCanceled", "Disconnected", "mgr:Unadvise(1)", "StateChanged(1)", "ConnectAvailable",
                "StateChanged(1)"},
               kInitialized},
              {"cancel with nothing to cancel",
               kInspect,
               TRIGGER({
                 t.mgr->results["Cancel"] = S_FALSE;
                 t.tp->Cancel();
               }),
               {"mgr:Cancel"},
               kInspect},
              {"cancel when not connected", kInitialized, TRIGGER(t.tp->Cancel()), {}, kInitialized},
              {"disconnect",
               kGettingTrend,
               TRIGGER(t.tp->Disconnect()),
               {"Disconnected", "mgr:Disconnect", "mgr:Unadvise(1)", "StateChanged(1)"},
               kInitialized},
              {"disconnect while connecting",
               kConnecting,
               TRIGGER(t.tp->Disconnect()),
               {"Disconnected", "mgr:Unadvise(1)", "StateChanged(1)"},
               kInitialized},
              {"the source terminates",
               kConnected,
               TRIGGER(t.mgr->terminate()),
               {"Disconnected", "mgr:Disconnect", "mgr:Unadvise(1)", "StateChanged(1)"},
               kInitialized},
              {"disconnect when not connected",
               kInitialized,
               TRIGGER(t.tp->Disconnect()),
               {"Disconnected", "ConnectAvailable", "Status(1,Program interface misuse\r\n,1)",
                "TaskError(Program interface misuse\r\n)"},
               kInitialized},
              {"a command refused",
               kConnected,
               TRIGGER(
                   {
                     t.mgr->results["SetupTime"] = static_cast<HRESULT>(0x80041234);
                     t.tp->SetupTime();
                   }),
               {"mgr:SetupTime", "Disconnected", "mgr:Disconnect", "mgr:Unadvise(1)", "StateChanged(1)",
                "ConnectAvailable", "Status(1,Error code: 0x80041234\r\nError description not found,3)",
                "TaskError(Error code: 0x80041234\r\nError description not found)"},
               kInitialized},
              {"clock while connecting", kConnecting, TRIGGER(t.tp->SetupTime()), {}, kConnecting},
              {"connect while connected", kConnected, TRIGGER(t.tp->Connect()), {}, kConnected},
              {"progress while connecting",
               kConnecting,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, progress(10).get())),
               {"Progress(10)"},
               kConnecting},
              {"progress while collecting",
               kInspect,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, progress(40).get())),
               {"Progress(40)"},
               kInspect},
              {"progress while reading trends",
               kGettingTrend,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, progress(70).get())),
               {"Progress(70)"},
               kGettingTrend},
              {"progress while setting the clock",
               kSyncTime,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_STATE, progress(50).get())),
               {},
               kSyncTime},
              {"device state",
               kConnected,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_DATA, paramsED(77, 2, 1, 0x8001).get())),
               {"DeviceState(77,2,1,32769)", "DataReceived(1)"},
               kConnected},
              {"orbit",
               kGettingOrbit,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_DATA, Recognised::make(IID_IZeltDict_Orbit).get())),
               {"DataReceived(2)"},
               kGettingOrbit},
              {"trends",
               kGettingTrend,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_DATA, Recognised::make(IID_ITrendSets).get())),
               {"DataReceived(3)"},
               kGettingTrend},
              {"unknown data",
               kConnected,
               TRIGGER(t.mgr->send(SURVEYGATHER_EVENT_DATA, progress(1).get())),
               {},
               kConnected},
              {"data while not connected",
               kInitialized,
               TRIGGER(t.tp->PutData(paramsED(1, 1, 1, 1).get())),
               {},
               kInitialized},
              {"status while not connected",
               kInitialized,
               TRIGGER(t.tp->PutEvent(event(SURVEYGATHER_EVENT_FATAL, u"x").get())),
               {},
               kInitialized},
              {"unknown event object", kConnected, TRIGGER(t.tp->PutEvent(stationary({}).get())), {}, kConnected},
              {"a null event object",
               kConnected,
               TRIGGER(t.tp->PutEvent(nullptr)),
               {"Disconnected", "mgr:Disconnect", "mgr:Unadvise(1)", "StateChanged(1)", "ConnectAvailable"},
               kInitialized},
          };
  // No wait is needed after the trigger, since finish() lets the worker empty its queue. The
  // "clock" row, for example, expects its own two entries plus the six of finalizeTail(4), eight
  // in all. A row that ends in a state with a different tail fails even if its own entries match.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    reach(r.from);
    r.trigger(*this);
    Log expected = r.expected;
    const Log tail = finalizeTail(r.after);
    expected.insert(expected.end(), tail.begin(), tail.end());
    Log got = finish();
    if (std::string(r.what) == "a null event object") {
      // The text of E_POINTER is the system's; only its place is checked.
      ASSERT_EQ(got.size(), expected.size() + 2);
      EXPECT_EQ(got.at(5).rfind("Status(1,", 0), 0u) << got.at(5);
      EXPECT_EQ(got.at(6).rfind("TaskError(", 0), 0u) << got.at(6);
      EXPECT_NE(got.at(6), "TaskError()") << "the system's message of E_POINTER";
      // The row lists five entries and the tail has two, so the log holds nine with the Status and
      // TaskError at indexes 5 and 6. They are cut out once checked, and the rest is compared like
      // the other rows. The size assertion above keeps these indexes within the log.
      got.erase(got.begin() + 5, got.begin() + 7);
    }
    EXPECT_EQ(got, expected);
  }
}

// entries() and threads() are read side by side: threads[i] is the thread that logged entry i.
// Three threads take part here, namely the caller, the worker and the handler's own thread.
TEST_F(TaskProcessorTest, CallbacksOfStepsRunOnTheWorkerThoseOfInitializeAndFinalizeOnTheCaller) {
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(tp->Connect(), S_OK);
  ASSERT_TRUE(log->waitFor("StateChanged(2)"));
  tp->Finalize();
  const Log e = log->entries();
  const auto threads = log->threads();
  ASSERT_EQ(e, (Log{"StateChanged(1)", "mgr:Advise(1)", "mgr:Connect", "StateChanged(2)", "Disconnected",
                    "mgr:Unadvise(1)", "StateChanged(1)", "Finalized", "StateChanged(0)"}));
  const DWORD me = GetCurrentThreadId();
  EXPECT_EQ(threads[0], me);
  EXPECT_NE(threads[1], me) << "the handler subscribes on its own thread";
  EXPECT_NE(threads[2], me);
  EXPECT_NE(threads[1], threads[2]);
  EXPECT_EQ(threads[3], threads[2]) << "the worker";
  // From index 4 on the entries come from Finalize. It was called in state 2, so it performs the
  // disconnect itself on the calling thread; the exception is the unsubscription at index 5, which
  // belongs to the handler's thread.
  for (size_t i = 4; i < e.size(); ++i) {
    if (e[i] != "mgr:Unadvise(1)") {
      EXPECT_EQ(threads[i], me) << e[i];
    }
  }
  EXPECT_NE(threads[5], me) << "the handler unsubscribes on its own thread";
  EXPECT_FALSE(mgr->advised());
}

// A null argument is refused before anything starts, so not even a callback is logged. This
// differs from an Initialize that fails later, which reports Finalized and StateChanged(0).
TEST_F(TaskProcessorTest, InitializeChecksItsArgumentsAndRefusesASecondCall) {
  auto cfg = programConfig({1}, {});
  IUnknown* m = static_cast<ISurveyGather_EventSource*>(mgr.get());
  EXPECT_EQ(tp->Initialize(nullptr, unitsDiff().get(), unitList().get(), cfg.get()), E_INVALIDARG);
  EXPECT_EQ(tp->Initialize(m, nullptr, unitList().get(), cfg.get()), E_INVALIDARG);
  EXPECT_EQ(tp->Initialize(m, unitsDiff().get(), nullptr, cfg.get()), E_INVALIDARG);
  EXPECT_EQ(tp->Initialize(m, unitsDiff().get(), unitList().get(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(log->entries().empty());

  // Posting before Initialize: S_OK, nothing happens.
  EXPECT_EQ(tp->Connect(), S_OK);
  EXPECT_EQ(tp->PutData(paramsED(1, 1, 1, 1).get()), S_OK);

  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(tp->State(), kInitialized);
  EXPECT_EQ(tp->GetCfgProcessor()->GetConfiguration().programVibration.size(), 1u);
  EXPECT_EQ(tp->GetCfgProcessor()->GetConfiguration().unitNames.size(), 2u);
  // Drops error information left on this thread by earlier calls, so that what GetErrorInfo
  // returns below must come from the refused second Initialize.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(init(), static_cast<HRESULT>(0xEF010001));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR d = nullptr;
  info->GetDescription(&d);
  EXPECT_EQ(std::u16string(d), u"Program interface misuse\r\n");
  SysFreeString(d);
  ComPtr<IErrorRecordList> records;
  ASSERT_EQ(info->QueryInterface(IID_IErrorRecordList, records.put_void()), S_OK);
  ERROR_RECORD r{};
  // Besides the description, the error information carries a record with the code, the function
  // and the source file. Its three strings belong to the caller and are freed below.
  ASSERT_EQ(records->GetRecord(0, &r), S_OK);
  EXPECT_EQ(r.hr, static_cast<HRESULT>(0xEF010001));
  EXPECT_EQ(std::u16string(r.function), u"CTaskProcessor::Initialize");
  EXPECT_EQ(std::u16string(r.sourceFile), u"TaskProcessor");
  SysFreeString(r.description);
  SysFreeString(r.function);
  SysFreeString(r.sourceFile);
  info->Release();
  // The first initialisation holds: it connects.
  EXPECT_EQ(tp->State(), kInitialized);
  ASSERT_EQ(tp->Connect(), S_OK);
  ASSERT_TRUE(log->waitFor("StateChanged(2)"));
  EXPECT_EQ(log->entries(), (Log{"StateChanged(1)", "mgr:Advise(1)", "mgr:Connect", "StateChanged(2)"}));

  // After Finalize posting does nothing again, and a new Initialize works.
  tp->Finalize();
  // Removes the entries of the first run and its Finalize. The single StateChanged(1) expected at
  // the end then also shows that the Connect posted in between was dropped and not kept for the
  // new worker.
  log->clear();
  EXPECT_EQ(tp->Connect(), S_OK);
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(log->entries(), (Log{"StateChanged(1)"}));
}

// The cases run one after another on the same processor, so each failure also has to leave it fit
// for the next Initialize. Whatever the point of failure, the trace is the same: Finalized,
// StateChanged(0), state 0 and an empty configuration.
TEST_F(TaskProcessorTest, AFailingInitializeCleansUp) {
  // The manager without the control interface, and a program configuration that fails.
  auto onlySource = Recognised::make(IID_ISurveyGather_EventSource);
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT hr;
  } cases[] = {
      {"no event source",
       [&] {
         return tp->Initialize(progress(1).get(), unitsDiff().get(), unitList().get(), programConfig({}, {}).get());
       },
       E_NOINTERFACE},
      {"a units difference that is none",
       [&] {
         return tp->Initialize(static_cast<ISurveyGather_EventSource*>(mgr.get()), progress(1).get(), unitList().get(),
                               programConfig({}, {}).get());
       },
       E_NOINTERFACE},
      {"a point of two channels",
       [&] {
         auto c = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
         c->SetVibroChannel(3, vibroChannel(13, 101, 1000, 1024, 2).get());
         return tp->Initialize(static_cast<ISurveyGather_EventSource*>(mgr.get()), unitsDiff().get(), unitList().get(),
                               c.get());
       },
       static_cast<HRESULT>(0xEF010004)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log->clear();
    EXPECT_EQ(c.call(), c.hr);
    EXPECT_EQ(log->entries(), (Log{"Finalized", "StateChanged(0)"}));
    EXPECT_EQ(tp->State(), kNotInitialized);
    // Both the unit names and the program channels are looked at, so that nothing taken from one
    // argument outlives the failure of another.
    EXPECT_TRUE(tp->GetCfgProcessor()->GetConfiguration().unitNames.empty());
    EXPECT_TRUE(tp->GetCfgProcessor()->GetConfiguration().programVibration.empty());
    EXPECT_EQ(tp->Connect(), S_OK) << "no worker: nothing queued";
  }
}

TEST_F(TaskProcessorTest, AnArgumentThatCannotBeMarshalledIsNotQueued) {
  reach(kConnected);
  auto* bad = new Unmarshalable;
  // Marshalling takes place in the calling thread, so the failure is the return value of the call.
  // It does not become a worker error, which would have disconnected the processor and appeared in
  // the log compared below.
  EXPECT_EQ(tp->ReadOrbit(bad), E_NOINTERFACE);
  EXPECT_EQ(tp->PutData(bad), E_NOINTERFACE);
  bad->Release();
  // The worker goes on.
  ASSERT_EQ(tp->ReadTrend(progress(5).get()), S_OK);
  ASSERT_TRUE(log->waitFor("StateChanged(7)"));
  EXPECT_EQ(log->entries(), (Log{"mgr:ReadTrend", "StateChanged(7)"}));
  ComPtr<IIntScalar> target;
  // StateChanged(7) is logged after mgr:ReadTrend, so by now the manager has been given its target
  // and the test can read it from this thread.
  ASSERT_TRUE(mgr->target);
  ASSERT_EQ(mgr->target->QueryInterface(IID_IIntScalar, target.put_void()), S_OK);
  EXPECT_EQ(target->GetValue(), 5u) << "the argument crossed to the worker";
  EXPECT_EQ(tp->SetDeviceConfiguration(nullptr), E_INVALIDARG);
  // PutData refuses null at once in the caller. PutEvent behaves differently: the table's null
  // event row shows it ending in a disconnect followed by an error.
  EXPECT_EQ(tp->PutData(nullptr), E_INVALIDARG);
}

TEST_F(TaskProcessorTest, FinalizeRunsTheCommandsStillQueued) {
  reach(kConnected);
  // The worker is held in the first step until the rest are queued.
  std::atomic<bool> go{false};
  // Blocks the worker inside its callback. The hook runs a second time when the queued Cancel
  // breaks off the connect, but by then the flag is set and it returns at once.
  tp->onDisconnected = [&] {
    while (!go.load()) std::this_thread::yield();
  };
  mgr->results["Disconnect"] = S_OK;
  ASSERT_EQ(tp->Disconnect(), S_OK);
  ASSERT_TRUE(log->waitFor("Disconnected"));
  ASSERT_EQ(tp->Connect(), S_OK);
  ASSERT_EQ(tp->Cancel(), S_OK);
  // Has to come before finish(): Finalize waits for the worker, which would otherwise stay in the
  // hook.
  go = true;
  const Log got = finish();
  // The hook refers to a local variable of this test, while the processor lives on until TearDown.
  tp->onDisconnected = nullptr;
  // Each queued command meets the state left by the one before. Disconnect goes from 3 to 1,
  // Connect from 1 to 2, and Cancel then finds a connect in progress, so the second Disconnected
  // is not followed by mgr:Disconnect.
  EXPECT_EQ(got, (Log{"Disconnected", "mgr:Disconnect", "mgr:Unadvise(1)", "StateChanged(1)", "mgr:Advise(1)",
                      "mgr:Connect", "StateChanged(2)", "mgr:Cancel", "TaskCanceled", "Disconnected", "mgr:Unadvise(1)",
                      "StateChanged(1)", "ConnectAvailable", "StateChanged(1)", "Finalized", "StateChanged(0)"}));
}

TEST_F(TaskProcessorTest, AHandlerThatCannotSubscribeFailsTheConnectAndIsDropped) {
  reach(kInitialized);
  mgr->adviseResult = static_cast<HRESULT>(0xEE000013);
  ASSERT_EQ(tp->Connect(), S_OK);
  // With three entries logged the failed subscription is over, so changing the scripted results
  // below affects only the second attempt.
  ASSERT_TRUE(log->waitCount(3));
  mgr->adviseResult = S_OK;
  mgr->results["Connect"] = static_cast<HRESULT>(0x80041234);
  ASSERT_EQ(tp->Connect(), S_OK);
  const Log got = finish();
  // The manager's Connect failed after the subscription: the handler is unsubscribed again.
  EXPECT_EQ(
      got,
      (Log{"mgr:Advise(1)", "ConnectAvailable", "Status(1,Error code: 0xEE000013\r\nError description not found,1)",
           "TaskError(Error code: 0xEE000013\r\nError description not found)", "mgr:Advise(1)", "mgr:Connect",
           "mgr:Unadvise(1)", "ConnectAvailable", "Status(1,Error code: 0x80041234\r\nError description not found,1)",
           "TaskError(Error code: 0x80041234\r\nError description not found)", "Finalized", "StateChanged(0)"}));
  // Only the second attempt has an mgr:Unadvise(1), because the first never got a subscription.
  // Neither logs Disconnected or a state change, as the processor did not leave state 1.
  EXPECT_FALSE(mgr->advised());
  EXPECT_EQ(tp->LastWorkerError(), static_cast<HRESULT>(0x80041234));
}

// The same failure path as the table's refused command, but the manager also supplies error
// information. Its text replaces the "Error code: ..." wording in both Status and TaskError.
TEST_F(TaskProcessorTest, TheWorkerErrorTakesTheTextOfTheErrorInformation) {
  reach(kConnected);
  mgr->results["CollectInspection"] = E_FAIL;
  mgr->errorTexts["CollectInspection"] = u"the monitor is busy";
  ASSERT_EQ(tp->CollectInspection(), S_OK);
  EXPECT_EQ(finish(), (Log{"mgr:CollectInspection", "Disconnected", "mgr:Disconnect", "mgr:Unadvise(1)",
                           "StateChanged(1)", "ConnectAvailable", "Status(1,the monitor is busy,3)",
                           "TaskError(the monitor is busy)", "Finalized", "StateChanged(0)"}));
  EXPECT_EQ(tp->LastWorkerError(), E_FAIL);
}

// The language is switched back before either command is posted, so the Russian texts show that
// the worker keeps the language in force at Initialize. The two commands cover two kinds of text:
// the misuse message and the fallback for a code without a description.
TEST_F(TaskProcessorTest, TheWorkerWritesInTheLanguageOfTheInitializingThread) {
  qx::setResourceLanguage(1049);
  ASSERT_EQ(init(), S_OK);
  qx::setResourceLanguage(1033);
  mgr->results["Connect"] = static_cast<HRESULT>(0x80041234);
  ASSERT_EQ(tp->Disconnect(), S_OK);  // state 1: misuse
  ASSERT_EQ(tp->Connect(), S_OK);     // a code without description
  const Log got = finish();
  EXPECT_NE(std::find(got.begin(), got.end(), "TaskError(Неправильно используется программный интерфейс\r\n)"),
            got.end())
      << ::testing::PrintToString(got);
  EXPECT_NE(std::find(got.begin(), got.end(), "TaskError(Код ошибки: 0x80041234\r\nОписание ошибки не найдено)"),
            got.end());
}

// The handler on its own: its interfaces, and a subscription that fails on its thread.
TEST_F(TaskProcessorTest, TheHandlerReturnsTheResultAndErrorOfItsThread) {
  // The processor stays in state 1 and does not connect, so the subscriptions in the log come from
  // this handler alone.
  reach(kInitialized);
  auto* h = new CCollectorEventHandler(tp.get());
  // The test's own reference, given back by the last Release. The handler thus stays alive through
  // failed and repeated subscriptions.
  h->AddRef();
  void* p = nullptr;
  EXPECT_EQ(h->QueryInterface(IID_IEventHandler, nullptr), E_INVALIDARG);
  EXPECT_EQ(h->QueryInterface(IID_ISurveyGather_Event, &p), E_NOINTERFACE);
  EXPECT_EQ(h->QueryInterface(IID_IEventHandler, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(h->Advise(nullptr), E_INVALIDARG);
  EXPECT_EQ(h->Advise(progress(1).get()), E_NOINTERFACE);
  EXPECT_EQ(h->Stop(), S_OK) << "no thread runs";

  mgr->adviseResult = static_cast<HRESULT>(0xEE000013);
  mgr->errorTexts["Advise"] = u"in use";
  // Cleared so that the text found below can only come from the failing Advise. The manager is
  // called on the handler's thread, and both the code and the error text have to be carried over
  // to this one.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(h->Advise(static_cast<ISurveyGather_EventSource*>(mgr.get())), static_cast<HRESULT>(0xEE000013));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK) << "the thread's error information is the caller's";
  BSTR d = nullptr;
  info->GetDescription(&d);
  EXPECT_EQ(std::u16string(d ? d : u""), u"in use");
  SysFreeString(d);
  info->Release();

  // A failed subscription does not use up the handler: the same object subscribes on the second
  // try.
  mgr->adviseResult = S_OK;
  EXPECT_EQ(h->Advise(static_cast<ISurveyGather_EventSource*>(mgr.get())), S_OK);
  EXPECT_TRUE(mgr->advised());
  // Events go to the processor; in state 1 they do nothing, other types are dropped.
  EXPECT_EQ(h->EvDataChanged(nullptr, SURVEYGATHER_EVENT_KEEPALIVE, nullptr), S_OK);
  EXPECT_EQ(h->EvDataChanged(nullptr, 7, progress(1).get()), S_OK);
  EXPECT_EQ(h->EvDataChanged(nullptr, SURVEYGATHER_EVENT_STATE, progress(1).get()), S_OK);
  EXPECT_EQ(h->Stop(), S_OK);
  EXPECT_FALSE(mgr->advised());
  // Cuts the link to the processor, so that a call arriving late at a handler that is still
  // referenced has no effect. A disconnect posted in state 1 would add misuse entries to the log
  // compared below.
  h->Detach();
  EXPECT_EQ(h->EvSourceTerminated(nullptr), S_OK) << "detached: nothing is posted";
  h->Release();
  EXPECT_EQ(finish(), (Log{"mgr:Advise(1)", "mgr:Advise(1)", "mgr:Unadvise(1)", "Finalized", "StateChanged(0)"}));
}

TEST_F(TaskProcessorTest, FinalizeFromAQtThreadHandlesItsEventsWhileWaiting) {
  // QCoreApplication keeps referring to argc and argv, so they are locals declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "tasks";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  reach(kConnected);
  // The disconnect step waits until the Qt thread has handled an event it posted: Finalize
  // must deliver it while waiting for the worker.
  std::atomic<bool> handled{false};
  tp->onDisconnected = [&] {
    // A queued call runs only when the thread of the application object, here the one calling
    // Finalize, processes its events. If Finalize merely blocked, the flag would stay false.
    QMetaObject::invokeMethod(
        &app, [&] { handled = true; }, Qt::QueuedConnection);
    // The time limit turns a Finalize that delivers no events into a failed expectation instead of
    // a test that hangs, with the worker and the Qt thread waiting for each other.
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!handled.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  ASSERT_EQ(tp->Disconnect(), S_OK);
  tp->Finalize();
  EXPECT_TRUE(handled.load());
  tp->onDisconnected = nullptr;
  EXPECT_EQ(log->entries().back(), "StateChanged(0)");
}

TEST_F(TaskProcessorTest, TheDestructorStopsAWorkerStillRunning) {
  // A processor destroyed without Finalize (the base's own destructor): the worker is stopped,
  // the handler unsubscribed, and no callback reaches the destroyed user class.
  class Bare final : public CTaskProcessor {
   public:
    // The callbacks that a disconnect and Finalize would make are written to the log and the
    // others are empty, so a callback arriving during destruction would show up.
    explicit Bare(CallLog* l) : log_(l) {}
    void OnStateChanged(LONG s) override { log_->add("StateChanged(" + std::to_string(s) + ")"); }
    void OnConfigurationRead() override {}
    void OnTaskCanceled() override {}
    void OnConnectAvailable() override {}
    void OnCommandsAvailable() override {}
    void OnConnected() override {}
    void OnDisconnected() override { log_->add("Disconnected"); }
    void OnDataReceived(LONG, IUnknown*) override {}
    void OnDeviceState(const DeviceState&) override {}
    void OnStatus(const TaskStatus&) override {}
    void OnProgress(LONG) override {}
    void OnConnectError(const std::u16string&) override {}
    void OnTaskError(const std::u16string&) override {}
    void OnFinalized() override { log_->add("Finalized"); }

   private:
    CallLog* log_;
  };
  auto bare = std::make_unique<Bare>(log.get());
  ASSERT_EQ(bare->Initialize(static_cast<ISurveyGather_EventSource*>(mgr.get()), unitsDiff().get(), unitList().get(),
                             programConfig({}, {}).get()),
            S_OK);
  ASSERT_EQ(bare->Connect(), S_OK);
  // Makes sure that the worker runs and the handler is subscribed, so the destructor has both to
  // clean up.
  ASSERT_TRUE(log->waitFor("StateChanged(2)"));
  log->clear();
  bare.reset();
  // Finalize in state 2 would also log Disconnected, StateChanged(1), Finalized and
  // StateChanged(0). Here just the manager's entry remains, because the derived part is gone by
  // the time the base destructor does its work.
  EXPECT_EQ(log->entries(), (Log{"mgr:Unadvise(1)"}));
  EXPECT_FALSE(mgr->advised());
}

}  // namespace
}  // namespace sgtasks::test
