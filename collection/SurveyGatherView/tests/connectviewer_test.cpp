// The connection page: its connection text, the leave rule against a scripted control, the sink,
// the class table, and the load over the real collector control.
#include <gtest/gtest.h>

#include <QTimer>

#include <string>
#include <vector>

#include "SurveyGather/onlinedevice.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "connectviewer.h"

namespace surveygatherview {
namespace {

// The first argument selects the form of the text: 13 yields the address alone, while 7 and 6
// yield address, port and baud rate. The link is filled in the order port, address, a third member
// that the text does not show, and baud rate, so {3, 5, 0, 115200} reads as port 3, address 5 and
// 115200 baud. A port of 0 is still printed.
TEST(ConnectionText, MachineShopMonitorShowsTheAddressAlone) {
  qx::setResourceLanguage(1033);
  const TOnLineDeviceLink link{3, 5, 0, 115200};
  EXPECT_EQ(ConnectionText(13, link), u"Address:5");
  EXPECT_EQ(ConnectionText(7, link), u"Address:5   Port:3   Baudrate:115200");
  EXPECT_EQ(ConnectionText(6, TOnLineDeviceLink{0, 124, 0, 9600}), u"Address:124   Port:0   Baudrate:9600");
}

// A collector control of the leave rule: Disconnect raises OnState(Initialized) through the
// form's sink after `delayMs`, or never when negative.
class ScriptedControl final : public qx::ComObject<ScriptedControl, ISurveyGatherX_Mgr, ISurveyGatherX_Control> {
 public:
  // The comma expression stores the count and then returns S_OK, so the control reports that it
  // has no type information.
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT put_BtnTextStyle(ULONG) override { return S_OK; }
  HRESULT get_BtnTextStyle(ULONG*) override { return E_NOTIMPL; }
  HRESULT put_BtnImageSize(VARIANT_BOOL) override { return S_OK; }
  HRESULT get_BtnImageSize(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT Initialize(IUnknown*, IUnknown*, IUnknown*, IUnknown*, LPWSTR, ULONG) override { return S_OK; }
  HRESULT Finalize() override { return ++finalizes, S_OK; }
  // Returns before the state has changed: the event comes later from a timer, which fires only
  // while the Qt event loop runs. A caller waiting for the new state therefore has to keep
  // processing events.
  HRESULT Disconnect() override {
    ++disconnects;
    if (delayMs >= 0) {
      // The lambda holds its own reference to the sink, so the sink is still alive when the timer
      // fires, even if the control has dropped its reference by then.
      QTimer::singleShot(delayMs, [sink = sink] {
        // The event as the control raises it: through the sink's IDispatch.
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_I4;
        arg.lVal = SurveyGatherXState_Initialized;
        // One positional argument and no named ones. Both structures live on the lambda's stack,
        // which is enough because Invoke is finished with them when it returns.
        DISPPARAMS params{&arg, nullptr, 1, 0};
        sink->Invoke(DISPID_STATE, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      });
    }
    // Success is reported for a negative delay too, so the caller cannot tell from the result that
    // no event will follow.
    return S_OK;
  }
  HRESULT GetOrbit(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetTrend(IUnknown*) override { return E_NOTIMPL; }

  int disconnects = 0;
  int finalizes = 0;
  int delayMs = 20;
  qx::ComPtr<TGatherXEventHandler> sink;
};

// Joins form, sink and control by hand, without a page or container: the form calls the control
// through collectorMgr, and the control answers through the sink that writes the form's
// collectorState.
struct LeaveRule : ::testing::Test {
  void SetUp() override {
    form = new TOnLineDeviceConnectViewerForm();
    control = qx::makeObject<ScriptedControl>();
    form->eventSink = TGatherXEventHandler::make(form);
    // Form and control share one sink object; with a separate one, the control's events would not
    // reach this form.
    control->sink = form->eventSink;
    form->collectorMgr = control;
  }
  // The fixture owns the form through a plain pointer. Its own reference to the control outlives
  // the form, so the control's sink can still be released afterwards.
  void TearDown() override {
    delete form;
    control->sink.reset();
  }
  TOnLineDeviceConnectViewerForm* form = nullptr;
  qx::ComPtr<ScriptedControl> control;
};

// The state goes from Connected to Initialized through the control's event after 20 ms, within the
// normal number of wait rounds. The test never sets the final state itself.
TEST_F(LeaveRule, ConnectedControlIsDisconnectedAndWaitedFor) {
  form->collectorState = SurveyGatherXState_Connected;
  EXPECT_EQ(form->DisconnectOnLeave(kDisconnectWaitRounds), S_OK);
  EXPECT_EQ(control->disconnects, 1);
  EXPECT_EQ(form->collectorState, SurveyGatherXState_Initialized);
}

// No event is ever scheduled, so the 20 rounds run out with the state still Connected. The count
// of 1 shows that Disconnect is requested once and not again in each round.
TEST_F(LeaveRule, ControlThatNeverDisconnectsGivesDeviceInUse) {
  control->delayMs = -1;
  form->collectorState = SurveyGatherXState_Connected;
  EXPECT_EQ(form->DisconnectOnLeave(20), kDeviceInUse);
  EXPECT_EQ(control->disconnects, 1);
}

// Connecting counts as not connected here. The counter is read after the loop, so it covers the
// four states together.
TEST_F(LeaveRule, OnlyAConnectedControlIsDisconnected) {
  for (LONG state : {SurveyGatherXState_NotInitialized, SurveyGatherXState_Initialized,
                     SurveyGatherXState_Connecting, SurveyGatherXState_Inspect}) {
    form->collectorState = state;
    EXPECT_EQ(form->DisconnectOnLeave(20), S_OK) << state;
  }
  EXPECT_EQ(control->disconnects, 0);
}

// The same argument is sent first under the error id and then under the state id, so it is the
// event id and not the value that decides whether the state changes.
TEST_F(LeaveRule, SinkTakesOnlyOnStateAndTheFormFinalisesOnce) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = SurveyGatherXState_Connecting;
  EXPECT_EQ(form->eventSink->HandleEvent(DISPID_ERROR, &arg, 1), S_OK);
  EXPECT_EQ(form->collectorState, SurveyGatherXState_NotInitialized);
  EXPECT_EQ(form->eventSink->HandleEvent(DISPID_STATE, &arg, 1), S_OK);
  EXPECT_EQ(form->collectorState, SurveyGatherXState_Connecting);
  // A reference of the test's own, so that the sink can still be called after the form has been
  // destroyed.
  qx::ComPtr<TGatherXEventHandler> sink = form->eventSink;
  form->FormDestroy();
  form->FormDestroy();
  EXPECT_EQ(control->finalizes, 1);
  EXPECT_FALSE(form->collectorMgr);
  // A late event of the control no longer reaches the form.
  arg.lVal = SurveyGatherXState_Connected;
  EXPECT_EQ(sink->HandleEvent(DISPID_STATE, &arg, 1), S_OK);
  EXPECT_EQ(form->collectorState, SurveyGatherXState_Connecting);
}

// The row is taken by its position, so adding or reordering classes in the table breaks this test.
// The category and served class lists end with a null pointer, which is checked as well.
TEST(ConnectViewerClassTable, RowAndCreation) {
  const auto table = classTable();
  ASSERT_EQ(table.size(), 3u);
  const tagFactoryData& row = table[2];
  EXPECT_EQ(*row.pClsid, CLSID_OnLineDeviceConnectViewer);
  EXPECT_EQ(std::u16string(row.pszDescription), u"Online Device Connaction");
  EXPECT_EQ(std::u16string(row.pszIcon), u",ICON_DEVICE_CONNECT");
  EXPECT_EQ(std::u16string(row.pszThreadingModel), u"Both");
  EXPECT_EQ(row.pszProgId, nullptr);
  EXPECT_EQ(row.dwLocaleNameId, 2158u);
  EXPECT_EQ(row.dwViewerGroupNumber, 1u);
  EXPECT_EQ(row.dwViewerPriority, 2100u);
  ASSERT_NE(row.ppCategories, nullptr);
  EXPECT_EQ(*row.ppCategories[0], CATID_ARV_Viewer);
  EXPECT_EQ(*row.ppCategories[1], CATID_EditObjectViewer);
  EXPECT_EQ(row.ppCategories[2], nullptr);
  const GUID* served[] = {&CLSID_CollectorDRK411, &CLSID_CollectorDRK410, &CLSID_CollectorQXSCADA};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*row.ppServedClasses[i], *served[i]);
  EXPECT_EQ(row.ppServedClasses[3], nullptr);
  TUnknown* object = nullptr;
  ASSERT_EQ(row.pfnCreate(nullptr, &object), S_OK);
  EXPECT_EQ(static_cast<TOnLineDeviceConnectViewer*>(object)->ClassId(), CLSID_OnLineDeviceConnectViewer);
  // Gives back the reference that the creation function handed out.
  object->NondelegatingRelease();
}

// An online monitor object: its collector interface and its storage with a real template.
class TestMonitor final : public qx::ComObject<TestMonitor, ICollectorOnLineDevice, IDataStorage> {
 public:
  // The result of the creation is not looked at here: on failure templ stays empty,
  // GetDataTemplate answers E_FAIL, and the test using the monitor asserts templ first.
  TestMonitor() {
    CoCreateInstance(CLSID_OnLineDeviceTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IOnLineDeviceTemplate,
                     templ.put_void());
  }
  HRESULT NoOperation() override { return S_OK; }
  // Counts the request and then answers with the monitor itself, which thus serves as its own
  // manager.
  HRESULT getBusinessObject(REFIID riid, void** ppv) override { return ++managersAsked, QueryInterface(riid, ppv); }
  HRESULT GetCfgByDeviceCannels(REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  HRESULT getEnumBaudRates(IEnumArray**) override { return E_NOTIMPL; }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Hands out the stored template and not a copy, so a value the test sets through templ is what
  // the page reads.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    return templ ? templ->QueryInterface(riid, ppv) : E_FAIL;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  qx::ComPtr<IOnLineDeviceTemplate> templ;
  int managersAsked = 0;
};

// The page bound to a device object of a container, over the real collector control.
struct ConnectPage : ::testing::Test {
  void SetUp() override {
    // The components have to be registered before a test creates objects by class id.
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "SurveyGatherDO", "SurveyGatherX", "SurveyGatherView"}));
    // Answers each message box with OK and keeps its text, so that no modal box blocks the test.
    // The callback captures the fixture, which is why TearDown clears it.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      return IDOK;
    });
    container = qx::fakes::FakeContainer::create();
    device = container->add(container->root(), u"DRK-411", CLSID_CollectorDRK411);
  }
  // Unbinds the page before its last reference goes. A test that has already unbound it leaves
  // page set, so UnbindFromObject is then called a second time.
  void TearDown() override {
    if (page) {
      qx::ComPtr<IEditObject> eo;
      if (SUCCEEDED(page->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
      page.reset();
    }
    qx::ui::setMessageBoxAutoAnswer({});
  }
  // The reference in page keeps the viewer alive once the creation reference is released. The
  // returned pointer is a plain one, valid only until page is reset.
  TOnLineDeviceConnectViewer* open() {
    TUnknown* object = nullptr;
    EXPECT_EQ(classTable()[2].pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    object->NondelegatingRelease();
    auto* viewer = static_cast<TOnLineDeviceConnectViewer*>(object);
    EXPECT_EQ(viewer->BindToObject(container.get(), &device, 0), S_OK);
    return viewer;
  }
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID device{};
  qx::ComPtr<IUnknown> page;
  std::vector<std::u16string> boxes;
};

// Reads back what SetUp registered: the viewer's own class key, then its DefaultViewer entry below
// each of the three monitor classes.
TEST_F(ConnectPage, RegistrationOffersThePageForTheMonitors) {
  const std::u16string key = u"CLSID\\{696606C8-5D8A-4972-B7C0-AB44868DAA2C}";
  EXPECT_EQ(qx::test::readClassesString(key), u"Online Device Connaction");
  EXPECT_EQ(qx::test::readClassesString(key + u"\\DefaultIcon"), u",ICON_DEVICE_CONNECT");
  EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  for (const char16_t* monitor : {u"{02588AA1-9200-4E8B-B435-1BB6700D0F85}", u"{848241CA-FBD9-4ABC-83FA-85BBAE2B1FB2}",
                                  u"{DA8B8A41-860C-428A-89E0-F9796810764B}"}) {
    const std::u16string viewer =
        u"CLSID\\" + std::u16string(monitor) + u"\\DefaultViewer\\{696606C8-5D8A-4972-B7C0-AB44868DAA2C}";
    EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerGroupNumber"), 1u);
    EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerPriority"), 2100u);
  }
}

// No instance is set for the device. LoadData still succeeds and the control is created with its
// sink connected; the failure appears only in LoadResult, and no box is shown.
TEST_F(ConnectPage, DeviceWithoutCollectorInterfaceLeavesTheControlUninitialisedOnce) {
  TOnLineDeviceConnectViewer* v = open();
  ASSERT_EQ(v->LoadData(), S_OK);
  TOnLineDeviceConnectViewerForm* form = v->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->OleContainer1->HasObject());
  EXPECT_TRUE(form->collectorMgr);
  EXPECT_EQ(form->sinkCreated, 1u);
  EXPECT_NE(form->eventSink->Cookie(), 0u);
  EXPECT_TRUE(FAILED(v->LoadResult()));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(form->collectorState, SurveyGatherXState_NotInitialized);
  // A second load within the binding does nothing.
  EXPECT_EQ(v->LoadData(), S_OK);
  EXPECT_EQ(v->Form(), form);
  // Leaving the unconnected page asks nothing of the control.
  EXPECT_EQ(v->Command(F_EO_CANCEL), S_OK);
  // A page that believes its control connected, whose control never comes back: the host is told.
  form->collectorState = SurveyGatherXState_Connected;
  // Five rounds keep the wait short, since no event will change the state that was set by hand.
  v->SetDisconnectWaitRounds(5);
  EXPECT_EQ(v->Command(F_EO_CANCEL), kDeviceInUse);
  EXPECT_EQ(v->Command(F_EO_HIDE), S_OK);
}

// LoadData returns S_OK although the control refuses to start: the E_INVALIDARG is kept in
// LoadResult and its text is shown in exactly one box. The state stays NotInitialized.
TEST_F(ConnectPage, ControlRefusingToStartWithoutUnitsDifferenceIsShownInTheBox) {
  qx::setResourceLanguage(1033);
  auto monitor = qx::makeObject<TestMonitor>();
  ASSERT_TRUE(monitor->templ);
  monitor->templ->SetDeviceTypeID(7);
  // TestMonitor has two COM interface bases, and the cast names the one that is passed on.
  container->setInstance(device, static_cast<ICollectorOnLineDevice*>(monitor.get()));
  // Reference data without the system of units: no units difference.
  auto refData = qx::fakes::FakeRefData::create();
  container->setGlobal(CLSID_RefData, refData.get());
  TOnLineDeviceConnectViewer* v = open();
  ASSERT_EQ(v->LoadData(), S_OK);
  // The language set above, 1033, is the one the reference data is asked for, and it is asked
  // once.
  EXPECT_EQ(refData->languagesAsked(), (std::vector<DWORD>{1033}));
  EXPECT_EQ(monitor->managersAsked, 1);
  EXPECT_EQ(v->LoadResult(), E_INVALIDARG);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::u16string(FormatHResultText(E_INVALIDARG).c_str()));
  EXPECT_EQ(v->Form()->collectorState, SurveyGatherXState_NotInitialized);
  // Unbinding destroys the form, so a form pointer taken earlier must not be used after this.
  v->UnbindFromObject();
  EXPECT_EQ(v->Form(), nullptr);
}

}  // namespace
}  // namespace surveygatherview
