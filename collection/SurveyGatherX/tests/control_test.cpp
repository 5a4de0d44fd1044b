// The collector control hosted in a container: its registration, Initialize, the task
// processor's callbacks turned into panel changes and events on the GUI thread, in order, and the
// status dialog driven by posted messages, against the task library's scripted manager.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include "controls.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/olecontainer.h"
#include "sgx_fixture.h"
#include "tasks_fixture.h"

namespace surveygatherx::test {
namespace {

using sgtasks::test::CallLog;
using sgtasks::test::FakeManager;
using P = CCollectorPanel;

// Creates the control of this test program (not the library's copy) for the container.
template <class C>
class ControlFactory final : public qx::ComObject<ControlFactory<C>, IClassFactory> {
 public:
  // The object is first made under ISurveyGatherX_Mgr, since the static_cast down to C needs a
  // pointer of a known base; the caller's riid is asked for afterwards. The local ComPtr gives up
  // its reference on return, so the control lives on the one QueryInterface handed out.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    qx::ComPtr<ISurveyGatherX_Mgr> m;
    const HRESULT hr = C::create(outer, IID_ISurveyGatherX_Mgr, m.put_void());
    if (FAILED(hr)) return hr;
    last = static_cast<C*>(m.get());
    return m->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  // Borrowed, without a reference: the latest object made here. SetUp reads it once the container
  // has created its control, and it is good only while that control lives.
  C* last = nullptr;
};

// Records each event as "id(args)" with the thread it came on.
class Events final : public qx::fwui::TEventDispatcher<Events> {
 public:
  explicit Events(const IID& iid) : TEventDispatcher(iid) {}
  // The arguments are joined in index order with commas, so a VT_I4 of E_FAIL and the text "busy"
  // under id 4 become "4(E_FAIL,busy)", and an event without arguments becomes "3()". A null BSTR
  // counts as an empty text.
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count) {
    std::string e = std::to_string(id) + "(";
    for (UINT i = 0; i < count; ++i) {
      if (i) e += ",";
      switch (args[i].vt) {
        case VT_BSTR:
          e += qx::toUtf8(args[i].bstrVal ? args[i].bstrVal : u"");
          break;
        case VT_UI1:
          e += std::to_string(args[i].bVal);
          break;
        case VT_UI4:
          e += std::to_string(args[i].ulVal);
          break;
        case VT_UNKNOWN:
          e += args[i].punkVal ? "object" : "null";
          break;
        case VT_I4:
          e += args[i].lVal == E_FAIL ? std::string("E_FAIL") : std::to_string(args[i].lVal);
          break;
        // A type the tests do not expect is spelled by its number, so a comparison fails visibly
        // instead of reading the wrong member of the union.
        default:
          e += "vt" + std::to_string(args[i].vt);
      }
    }
    got.push_back(e + ")");
    // Kept in step with got: entry i is the thread on which event i came.
    threads.push_back(GetCurrentThreadId());
    return S_OK;
  }
  bool has(const std::string& e) const { return std::find(got.begin(), got.end(), e) != got.end(); }
  std::vector<std::string> got;
  std::vector<DWORD> threads;
};

// Fixture for either control, C. It registers a class object of its own, lets a real container
// create and activate the control through it, and connects the sink. The class id and the event
// interface follow from C, so a test needs only the alias for its control.
template <class C>
class HostedControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sgtasks::test::registerDataObjects(); }
  // The order matters: the class object has to be registered before CreateObject looks for the
  // class, and the sink can connect only once the container holds an object.
  void SetUp() override {
    // The English texts expected below, such as "No data", depend on this language being set
    // before the control is created.
    qx::setResourceLanguage(1033);
    factory = qx::makeObject<ControlFactory<C>>();
    ASSERT_EQ(CoRegisterClassObject(clsid(), factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    host = std::make_unique<QWidget>();
    host->resize(700, 500);
    container = new qx::fwui::TOleContainer(host.get());
    container->resize(640, 440);
    host->show();
    ASSERT_EQ(container->CreateObject(clsid()), S_OK);
    ASSERT_EQ(container->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    // A null here would mean that the container got its control from some other factory than this
    // one.
    control = factory->last;
    ASSERT_TRUE(control);
    ASSERT_EQ(container->QueryControl(IID_ISurveyGatherX_Mgr, mgrItf.put_void()), S_OK);
    // Connected before any test calls Initialize, so the first state event is recorded too.
    ASSERT_EQ(events->Connect(container->OleObject()), S_OK);
    manager = qx::makeObject<FakeManager>(&log);
    // The modal status dialog is closed wherever it opens, after its message was noted.
    closer.callOnTimeout([this] {
      // A modal dialog holds up its caller but keeps dispatching events, so this timer still fires
      // inside it. The entry is the message, a slash and the kind, as in "connected/3"; it is
      // taken before EndDialog, while the label is sure to exist.
      CStatusDialog& d = control->Panel().StatusDialog();
      if (!d.IsOpen() || !autoClose) return;
      dialogs.push_back(child<QLabel>(d.Window(), CStatusDialog::kMessageId)->text().toStdString() + "/" +
                        std::to_string(d.Kind()));
      d.EndDialog(0);
    });
    closer.start(2);
  }
  void TearDown() override {
    // The timer goes first because its callback reaches through control. The sink is disconnected
    // while the container still has its object, and the interface is released before host deletes
    // the container, its child. The class registration ends last.
    closer.stop();
    if (container && container->HasObject()) events->Disconnect(container->OleObject());
    mgrItf = nullptr;
    host.reset();
    CoRevokeClassObject(cookie);
  }
  // Initialize takes a writable text pointer, so the literal is copied to a local buffer that
  // lasts until the call returns. The result is handed back unchecked, because one test expects a
  // repeated call to fail.
  HRESULT init(const char16_t* text = u"COM1: 115200, address 3") {
    std::u16string t = text;
    return mgrItf->Initialize(static_cast<ISurveyGather_EventSource*>(manager.get()), sgtasks::test::unitsDiff().get(),
                              sgtasks::test::unitList().get(), sgtasks::test::programConfig({1}, {}).get(), t.data(),
                              1033);
  }
  // Searches everything recorded since SetUp, so a string that has come once satisfies later waits
  // at once. A second "1(3)" therefore cannot be awaited this way.
  bool waitEvent(const std::string& e) {
    return qx::test::pumpUntil([&] { return events->has(e); });
  }
  QWidget* panel() const { return control->Panel().Window(); }
  static const CLSID& clsid() {
    return std::is_same_v<C, CSurveyGatherXCtl> ? CLSID_SurveyGatherX : CLSID_RTCollectorX;
  }
  // Connects with the device's channel 1 alike the program's or not (its samples).
  void connect(bool match) {
    // A failing ASSERT in this helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(init(), S_OK);
    ASSERT_EQ(control->Processor().Connect(), S_OK);
    // The records are sent only when the processor has reached the state that follows Connect, and
    // before the success that takes it to 3.
    ASSERT_TRUE(qx::test::pumpUntil([&] { return control->Processor().State() == 2; }));
    sgtasks::test::DeviceRecords d;
    d.vibroMask = 1;
    d.vibro = {{1, 101}};
    // The only value that depends on match: 1024 agrees with the program's channel 1 and 8192 does
    // not, so a mismatch comes from the samples alone.
    d.samples = match ? 1024 : 8192;
    d.highFrequency = 1001;
    manager->send(SURVEYGATHER_EVENT_CONFIGURATION, sgtasks::test::stationary(d).get());
    manager->send(SURVEYGATHER_EVENT_STATE, sgtasks::test::event(SURVEYGATHER_EVENT_SUCCESS, u"connected").get());
  }

  // Declared ahead of manager, which is given its address, so that the log is destroyed after the
  // fixture's reference to the manager.
  CallLog log;
  qx::ComPtr<ControlFactory<C>> factory;
  DWORD cookie = 0;
  std::unique_ptr<QWidget> host;
  // Owned by host through the Qt parent, so it is gone after host.reset().
  qx::fwui::TOleContainer* container = nullptr;
  C* control = nullptr;
  qx::ComPtr<ISurveyGatherX_Mgr> mgrItf;
  // Each control has its own event interface, and the ids differ in meaning: 2 carries a text and
  // a number for the one, four masks for the other.
  qx::ComPtr<Events> events =
      Events::make(std::is_same_v<C, CSurveyGatherXCtl> ? DIID__ISurveyGatherXEvents : DIID__IRTCollectorXEvents);
  // Set to false by a test that wants to see a dialog stay open or close by itself; that test must
  // then see to it that the dialog ends.
  bool autoClose = true;
  qx::ComPtr<FakeManager> manager;
  QTimer closer;
  std::vector<std::string> dialogs;
};

using CollectorControlTest = HostedControl<CSurveyGatherXCtl>;
using RealTimeControlTest = HostedControl<CRTCollectorXCtl>;

TEST_F(CollectorControlTest, InitializeChecksItsArgumentsAndLeavesThePanelAsItWas) {
  std::u16string t = u"x";
  // Only the first argument is null, the rest are as in init(), so the error can come from nothing
  // else.
  EXPECT_EQ(mgrItf->Initialize(nullptr, sgtasks::test::unitsDiff().get(), sgtasks::test::unitList().get(),
                               sgtasks::test::programConfig({1}, {}).get(), t.data(), 1033),
            E_INVALIDARG);
  EXPECT_EQ(child<QLabel>(panel(), P::kChannelLine)->text(), "No data");
  EXPECT_FALSE(child<QPushButton>(panel(), P::kConnect)->isEnabled());

  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(child<QLabel>(panel(), P::kChannelLine)->text(), "COM1: 115200, address 3");
  EXPECT_TRUE(child<QPushButton>(panel(), P::kConnect)->isEnabled());
  // A second Initialize without a Finalize between is refused with the control's own code, and the
  // new text must not reach the panel.
  EXPECT_EQ(init(u"second"), static_cast<HRESULT>(0xEF010001));
  EXPECT_EQ(child<QLabel>(panel(), P::kChannelLine)->text(), "COM1: 115200, address 3");

  // The button-style accessors and the real-time reads are not this control's.
  ULONG style = 0;
  VARIANT_BOOL large = 0;
  EXPECT_EQ(mgrItf->put_BtnTextStyle(1), E_NOTIMPL);
  EXPECT_EQ(mgrItf->get_BtnTextStyle(&style), E_NOTIMPL);
  EXPECT_EQ(mgrItf->put_BtnImageSize(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(mgrItf->get_BtnImageSize(&large), E_NOTIMPL);
  qx::ComPtr<ISurveyGatherX_Control> c;
  ASSERT_EQ(container->QueryControl(IID_ISurveyGatherX_Control, c.put_void()), S_OK);
  // The manager serves merely as an object that is not null, so that E_NOTIMPL is not mistaken for
  // the answer to a missing argument.
  EXPECT_EQ(c->GetOrbit(manager.query<IUnknown>().get()), E_NOTIMPL);
  EXPECT_EQ(c->GetTrend(manager.query<IUnknown>().get()), E_NOTIMPL);

  // Late binding reaches Initialize and Finalize by name.
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(container->QueryControl(IID_IDispatch, disp.put_void()), S_OK);
  // The ids are checked as numbers because callers that have stored them call by number and would
  // miss the methods if they moved.
  for (auto [name, id] : {std::pair{u"Initialize", 0x60030000}, std::pair{u"Finalize", 0x60030001}}) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID got = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &n, 1, 0, &got), S_OK);
    EXPECT_EQ(got, id);
  }
  EXPECT_EQ(mgrItf->Finalize(), S_OK);
  // The event is waited for with the loop running, as it need not have come when Finalize returns.
  ASSERT_TRUE(waitEvent("1(0)"));
}

// Connect, the device information, a failing collection and the events in order on this thread.
TEST_F(CollectorControlTest, TheCourseOfAConnectionReachesThePanelAndTheSinksOnTheGuiThread) {
  // Each step waits for its event before the next one starts. Without these waits the full list
  // compared at the end could come out in another order.
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(control->Processor().Connect(), S_OK);
  ASSERT_TRUE(waitEvent("1(2)"));
  manager->send(SURVEYGATHER_EVENT_STATE, sgtasks::test::progress(10).get());
  // The progress event has no text, hence nothing before the comma, and then its 10.
  ASSERT_TRUE(waitEvent("2(,10)"));
  // The same records as in connect(true), written out here so that the events between the steps
  // can be awaited.
  sgtasks::test::DeviceRecords d;
  d.vibroMask = 1;
  d.vibro = {{1, 101}};
  d.samples = 1024;
  d.highFrequency = 1001;
  manager->send(SURVEYGATHER_EVENT_CONFIGURATION, sgtasks::test::stationary(d).get());
  manager->send(SURVEYGATHER_EVENT_STATE, sgtasks::test::event(SURVEYGATHER_EVENT_SUCCESS, u"connected").get());
  ASSERT_TRUE(waitEvent("1(3)"));
  ASSERT_TRUE(qx::test::pumpUntil([&] { return child<QLabel>(panel(), P::kModel)->text() == "DRK-411"; }));
  EXPECT_EQ(child<QLabel>(panel(), P::kSerial)->text(), "4711");
  EXPECT_EQ(child<QLabel>(panel(), P::kFirmware)->text(), "2.3");
  // The dialog opens with the text of the success event. Kind 3 is finished and has no
  // exclamation, as the dialog tests show.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return dialogs.size() == 1; }));
  EXPECT_EQ(dialogs[0], "connected/3");
  EXPECT_TRUE(child<QPushButton>(panel(), P::kCollect)->isEnabled()) << "the configurations match";
  EXPECT_TRUE(child<QPushButton>(panel(), P::kShowConfiguration)->isEnabled());
  EXPECT_EQ(control->Panel().StatusColour(), kConnectedColour);

  // A task cancelled.
  ASSERT_EQ(control->Processor().SetupTime(), S_OK);
  // Cancel has to meet a running task, so the state of the time setup is awaited first.
  ASSERT_TRUE(waitEvent("1(4)"));
  ASSERT_EQ(control->Processor().Cancel(), S_OK);
  ASSERT_TRUE(waitEvent("3()"));

  // The scripted manager answers by method name: the call fails with this result, and the text
  // becomes the second argument of the error event.
  manager->results["CollectInspection"] = E_FAIL;
  manager->errorTexts["CollectInspection"] = u"busy";
  ASSERT_EQ(control->Processor().CollectInspection(), S_OK);
  ASSERT_TRUE(waitEvent("4(E_FAIL,busy)"));
  // The panel is polled separately, since having the event does not prove that the buttons have
  // changed.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !child<QPushButton>(panel(), P::kDisconnect)->isEnabled(); }));
  EXPECT_EQ(control->Panel().StatusColour(), kFailedColour) << "a fatal failure leaves the line red";
  // Initialize gives 1(1), Connect 1(2), the success 1(3) and the time setup 1(4). Cancelling
  // gives 3() and then 1(3), back to connected. The failed collection falls back to 1(1), and this
  // state comes before the error that explains it.
  EXPECT_EQ(events->got, (std::vector<std::string>{"1(1)", "1(2)", "2(,10)", "1(3)", "1(4)", "3()", "1(3)", "1(1)",
                                                   "4(E_FAIL,busy)"}));
  for (DWORD t : events->threads) EXPECT_EQ(t, GetCurrentThreadId());
}

// ---- The real-time control ----

using RT = CRealTimePanel;

TEST_F(RealTimeControlTest, AMismatchReportsItsMasksAndRefusesTrends) {
  // The device has 8192 samples against the program's 1024, yet the connection stays: below,
  // Disconnect and the time synchronisation remain enabled.
  connect(false);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !events->got.empty(); }));
  // The first mask is what is configured, the second what is valid; channel 1 is bit 0. A matching
  // device gives 2(1,1,0,0) in the next test.
  EXPECT_EQ(events->got[0], "2(1,0,0,0)") << "channel 1 configured, not valid";
  ASSERT_TRUE(qx::test::pumpUntil([&] { return control->Panel().IsEnabled(RT::kShowConfiguration); }));
  EXPECT_TRUE(control->Panel().IsEnabled(RT::kDisconnect));
  EXPECT_TRUE(control->Panel().IsEnabled(RT::kSyncTime));
  EXPECT_FALSE(control->Panel().IsEnabled(RT::kConnect));
  qx::ComPtr<ISurveyGatherX_Control> c;
  ASSERT_EQ(container->QueryControl(IID_ISurveyGatherX_Control, c.put_void()), S_OK);
  // The mismatch refuses a proper object with E_ABORT, while a null one gets E_INVALIDARG even
  // now, so the argument is checked before the configuration.
  EXPECT_EQ(c->GetTrend(sgtasks::test::progress(1).get()), E_ABORT);
  EXPECT_EQ(c->GetTrend(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetOrbit(nullptr), E_INVALIDARG);
  // attach takes over the reference the new object starts with; adding another would leak it. The
  // answer is E_NOINTERFACE and not E_ABORT, so the mismatch that stops trends is not what stops
  // this read.
  auto bad = qx::ComPtr<IUnknown>::attach(new sgtasks::test::Unmarshalable);
  EXPECT_EQ(c->GetOrbit(bad.get()), E_NOINTERFACE) << "a read that cannot be queued opens no dialog";
  EXPECT_FALSE(control->Panel().StatusDialog().IsOpen());
  // Gives anything wrongly queued a chance to run before the log is searched for a started read.
  QApplication::processEvents();
  const auto calls = log.entries();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "mgr:ReadTrend"), 0) << "nothing started";
  EXPECT_EQ(control->Processor().State(), 3);

  // Disconnect: the button off, OnDisconnect after the panel shows it.
  ASSERT_EQ(c->Disconnect(), S_OK);
  // Checked without pumping: the button goes off within the call, whereas the event and the
  // enabled Connect come later.
  EXPECT_FALSE(control->Panel().IsEnabled(RT::kDisconnect));
  ASSERT_TRUE(qx::test::pumpUntil([&] { return events->has("5()"); }));
  EXPECT_TRUE(control->Panel().IsEnabled(RT::kConnect));
  EXPECT_EQ(events->got, (std::vector<std::string>{"2(1,0,0,0)", "5()"})) << "no state or cancel events";
}

TEST_F(RealTimeControlTest, AnOrbitReadReturnsWhenItsDialogCloses) {
  connect(true);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return events->has("2(1,1,0,0)"); }));
  // The dialog of the connection must have been closed by the fixture's timer before autoClose
  // goes off, or it would stay open and be taken for the one of the read.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !control->Panel().StatusDialog().IsOpen() && dialogs.size() == 1; }));
  autoClose = false;
  qx::ComPtr<ISurveyGatherX_Control> c;
  ASSERT_EQ(container->QueryControl(IID_ISurveyGatherX_Control, c.put_void()), S_OK);
  auto orbit = sgtasks::test::Recognised::make(IID_IZeltDict_Orbit);

  // A finished read closes the dialog by itself, without OK.
  bool sawOk = false;
  QTimer feed;
  // GetOrbit does not return while its dialog is open, so the device's answer has to come from a
  // timer running in the dialog's loop. It waits for state 6, the read in progress, and stops
  // itself first so that the data is sent once.
  feed.callOnTimeout([&] {
    CStatusDialog& d = control->Panel().StatusDialog();
    if (!d.IsOpen() || control->Processor().State() != 6) return;
    feed.stop();
    EXPECT_EQ(d.Window()->windowTitle(), "Data acquisition");
    EXPECT_EQ(child<QLabel>(d.Window(), CStatusDialog::kMessageId)->text(), "Data acquisition from device...");
    manager->send(SURVEYGATHER_EVENT_DATA, orbit.get());
    manager->send(SURVEYGATHER_EVENT_STATE, sgtasks::test::event(SURVEYGATHER_EVENT_SUCCESS, u"read").get());
    // Had the success left the dialog waiting for OK, its loop would still be running 50 ms later
    // and this would note it.
    QTimer::singleShot(50, [&] { sawOk = d.IsOpen() && d.Finished(); });
  });
  feed.start(2);
  EXPECT_EQ(c->GetOrbit(sgtasks::test::progress(3).get()), S_OK);
  EXPECT_FALSE(sawOk);
  EXPECT_FALSE(control->Panel().StatusDialog().IsOpen());
  // Already recorded when GetOrbit returns: no further pumping is needed between the call and this
  // check.
  EXPECT_TRUE(events->has("1(2,object)"));

  // A failed read leaves the dialog with the exclamation and OK.
  bool failedShown = false;
  QTimer fail;
  // One timer plays both parts while the test is held in GetOrbit. A tick that finds the read
  // running sends the error; a later one finds the failed kind, notes the look of the dialog and
  // closes it.
  fail.callOnTimeout([&] {
    CStatusDialog& d = control->Panel().StatusDialog();
    if (!d.IsOpen()) return;
    if (control->Processor().State() == 6 && d.Kind() == kStatusRunning) {
      manager->send(SURVEYGATHER_EVENT_STATE, sgtasks::test::event(SURVEYGATHER_EVENT_TASK_ERROR, u"bad").get());
      return;
    }
    if (d.Kind() == kStatusFailed) {
      failedShown = d.Finished() && child<QPushButton>(d.Window(), CStatusDialog::kButtonId)->text() == "OK" &&
                    child<QLabel>(d.Window(), CStatusDialog::kIconId)->property("exclamation").toBool();
      fail.stop();
      // A failed read does not close its dialog, so without this GetOrbit would never return.
      d.EndDialog(0);
    }
  });
  fail.start(2);
  // S_OK although the read failed: the result does not report the outcome of the task, the dialog
  // does.
  EXPECT_EQ(c->GetOrbit(sgtasks::test::progress(3).get()), S_OK);
  EXPECT_TRUE(failedShown);
  for (DWORD t : events->threads) EXPECT_EQ(t, GetCurrentThreadId());
}

TEST_F(RealTimeControlTest, TooltipsFollowTheLanguageButtonTextsStayAsCreated) {
  std::u16string t = u"";
  // Initialize is given 1049 while the control was created under 1033. That difference is what
  // separates the tooltips, which turn Russian, from the button texts, which stay English.
  ASSERT_EQ(
      mgrItf->Initialize(static_cast<ISurveyGather_EventSource*>(manager.get()), sgtasks::test::unitsDiff().get(),
                         sgtasks::test::unitList().get(), sgtasks::test::programConfig({1}, {}).get(), t.data(), 1049),
      S_OK);
  CRealTimePanel& p = control->Panel();
  EXPECT_EQ(p.Action(RT::kConnect)->text(), "Connect");
  EXPECT_EQ(p.Action(RT::kSyncTime)->text(), "Synchronize device time");
  EXPECT_EQ(p.Tooltip(RT::kConnect).toStdU16String(), u"Установить соединение");
  EXPECT_EQ(p.Tooltip(RT::kShowConfiguration).toStdU16String(), u"Показать конфигурацию");
  EXPECT_TRUE(p.IsEnabled(RT::kConnect));
  EXPECT_FALSE(p.IsEnabled(RT::kDisconnect));
  EXPECT_EQ(p.StateIcon(), 233u);
  // The tool bar: separators at 1 and 4, and the layout around the middle of the panel.
  const QList<QAction*> actions = p.ToolBar()->actions();
  // The positions above count from 1, so the separators have the indexes 0 and 3.
  ASSERT_EQ(actions.size(), 6);
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_TRUE(actions[3]->isSeparator());
  QWidget* w = p.Window();
  w->resize(300, 60);
  // Both are centred in the height of 60: (60 - 24) / 2 = 18 for the icon and (60 - 40) / 2 = 10
  // for the bar. The bar begins at 5 + 24 + 5 = 34 and is 300 wide, so it runs past the right edge
  // of the panel.
  EXPECT_EQ(w->findChild<QLabel*>(QString::number(RT::kStateIcon))->geometry(), QRect(5, 18, 24, 24));
  EXPECT_EQ(p.ToolBar()->geometry(), QRect(34, 10, 300, 40));
  DeviceState s;
  s.protection = 2;
  p.ShowDeviceState(s);
  EXPECT_EQ(p.StateIcon(), 234u);
}

TEST(CollectorControlModule, RegisteredWithItsKeys) {
  const std::string lib = qx::test::componentPath("SurveyGatherX").string();
  // This test works on the built library and its registry entries, not on the class object the
  // fixture registers.
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  using qx::test::readClassesString;
  const std::u16string key = u"CLSID\\{738F61E6-B59D-43FB-A013-CE94D478D32C}";
  EXPECT_EQ(readClassesString(key), u"SurveyGatherX_Mgr Class");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"SurveyGatherX.SurveyGatherXMgr.1");
  EXPECT_EQ(readClassesString(key + u"\\VersionIndependentProgID"), u"SurveyGatherX.SurveyGatherXMgr");
  // Without a ThreadingModel COM creates the object in the main single-threaded apartment of the
  // process, so a value appearing here would change the thread the control lives on.
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"<missing>");
  const std::u16string path = readClassesString(key + u"\\InprocServer32");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_EQ(readClassesString(key + u"\\ToolboxBitmap32"), path + u", 102");
  // The OLEMISC flags as a decimal string, 0x20191 in hexadecimal; both controls register the same
  // ones.
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{D8BB8205-92BF-41A8-8935-3AB8F5174924}");
  EXPECT_EQ(readClassesString(key + u"\\Version"), u"1.0");
  // The class holds only the id; the name stands under that id in the AppID branch, so both keys
  // have to agree.
  const std::u16string appId = readClassesString(key, u"AppID");
  EXPECT_EQ(readClassesString(u"AppID\\" + appId), u"SurveyGatherX");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"SurveyGatherX.SurveyGatherXMgr", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SurveyGatherX);
  {
    // The block releases the object before the library is unregistered below.
    qx::ComPtr<ISurveyGatherX_Mgr> m;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISurveyGatherX_Mgr, m.put_void()), S_OK);
  }
  const std::u16string rt = u"CLSID\\{EB1FB491-335E-42FD-A225-3A8687FB7154}";
  EXPECT_EQ(readClassesString(rt), u"RTCollectorX_Mgr Class");
  EXPECT_EQ(readClassesString(rt + u"\\ProgID"), u"SurveyGatherX.RTCollectorXMgr.1");
  EXPECT_EQ(readClassesString(rt + u"\\VersionIndependentProgID"), u"SurveyGatherX.RTCollectorXMgr");
  EXPECT_EQ(readClassesString(rt + u"\\InprocServer32", u"ThreadingModel"), u"<missing>");
  EXPECT_EQ(readClassesString(rt + u"\\MiscStatus\\1"), u"131473");
  EXPECT_TRUE(qx::test::hasClassesKey(rt + u"\\Control"));
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
}

}  // namespace
}  // namespace surveygatherx::test
