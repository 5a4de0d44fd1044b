// The collector control on a scripted adapter under an offscreen host: registration, creation by
// CLSID and late binding, aggregation, the page's refresh, the state table through the commands,
// enabling and tips, and the read command's flows with their dialogs answered from inside.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "control_fixture.h"

namespace fieldunitsx::test {
namespace {

class ControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // FieldUnitsX itself is not in the list, because these tests build the control through its
    // create function rather than by CLSID.
    qx::test::registerComponents({"ValueObjects", "ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo",
                                  "FieldUnitsDO", "ZeltDict_FieldUnits"});
  }
  void SetUp() override {
    // The error object belongs to the thread and would otherwise carry over from an earlier test.
    SetErrorInfo(0, nullptr);
    host.resize(700, 600);
    adapter = qx::makeObject<ScriptedAdapter>();
    qx::ComPtr<IUnknown> unk;
    ASSERT_EQ(CQXPL_PortDev_X::create(nullptr, IID_IQXPL_PortDev_XMgr, mgr.put_void()), S_OK);
    // A borrowed view of the object that `mgr` keeps alive, used to reach the page and the methods
    // that return results directly.
    control = static_cast<CQXPL_PortDev_X*>(mgr.get());
    adapter->page = &control->Page();
    // The default device holds one known route with data and one unknown route without, so a plain
    // connect covers both kinds of row.
    adapter->routes = deviceRoutes({{u"Route B", 2, 1, 10, 4}, {u"Outside", 3, 0, 0, 0}});
  }
  // The window is closed and the site detached while the control is still referenced, and only
  // then are the references dropped. Tests that never called start() have no `ole` and skip the
  // first part.
  void TearDown() override {
    if (ole) {
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
    }
    ole.reset();
    control = nullptr;
    mgr.reset();
    SetErrorInfo(0, nullptr);
  }
  // Initialize, then the window under the host and its refresh.
  void start(IUnknown* routes = nullptr, bool withAdapter = true, LANGID language = 1033) {
    // The names are deliberately out of alphabetical order, so the position in the array and the
    // position in the box differ. The ASSERTs here end only this helper, not the test that calls
    // it.
    auto sys = systemRoutes({u"Zeta", u"Alpha", u"Mid"});
    ASSERT_EQ(mgr->Initialize(configuredDevice().get(), routes ? routes : sys.get(), machines({u"Fan"}).get(),
                              withAdapter ? static_cast<IQXPL_PortDev_Adapter*>(adapter.get()) : nullptr, language),
              S_OK);
    ASSERT_EQ(mgr->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    site = qx::makeObject<HostSite>(&host);
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    // Pending events are run so that the page's refresh has taken place before a test looks at it.
    // What the adapter logged during start-up is then discarded.
    QCoreApplication::processEvents();
    adapter->take();
  }
  CConnectionPage& page() { return control->Page(); }
  QWidget* w(int id) { return page().Control(id); }
  bool on(int id) { return w(id)->isEnabled(); }
  // One digit per button in the order connect, disconnect, read, load, delete: "10000" means only
  // Connect is available, "01111" everything but Connect.
  std::string enabled() {
    std::string s;
    for (int id : {CConnectionPage::kConnectId, CConnectionPage::kDisconnectId, CConnectionPage::kReadId,
                   CConnectionPage::kLoadId, CConnectionPage::kDeleteId})
      s += on(id) ? '1' : '0';
    return s;
  }
  QString stateText() { return static_cast<QLabel*>(w(CConnectionPage::kStateId))->text(); }
  QString failText() { return shownText(static_cast<QLabel*>(w(CConnectionPage::kFailureId))); }
  QTreeWidget* data() { return static_cast<QTreeWidget*>(w(CConnectionPage::kDataId)); }
  // Needs start() first and a connectHr of S_OK. The log is emptied, so the test sees only the
  // calls of its own command.
  void connected() {
    page().Press(CConnectionPage::kConnectId);
    ASSERT_EQ(page().State(), CConnectionPage::kConnected);
    adapter->take();
  }

  // Declared first and so destroyed last among these members: the site keeps a plain pointer to
  // it.
  QWidget host;
  qx::ComPtr<ScriptedAdapter> adapter;
  qx::ComPtr<IQXPL_PortDev_XMgr> mgr;
  CQXPL_PortDev_X* control = nullptr;
  qx::ComPtr<IOleObject> ole;
  qx::ComPtr<HostSite> site;
};

TEST_F(ControlTest, RefreshFillsThePageOnce) {
  start();
  // The numbers come from the settings bytes of configuredDevice(), not from the device's route
  // list, since nothing is connected yet.
  EXPECT_EQ(static_cast<QLabel*>(w(215))->text(), "DRK-740: Serial No.: 1001, Device version: 2, FW version: 3");
  EXPECT_EQ(stateText(), "No connection");
  EXPECT_EQ(page().StateColour(), kColourGrey);
  EXPECT_EQ(static_cast<QPushButton*>(w(201))->text(), "Connect...");
  EXPECT_EQ(static_cast<QLabel*>(w(211))->text(), "Routes");
  EXPECT_EQ(enabled(), "10000");
  auto* routes = static_cast<QComboBox*>(w(CConnectionPage::kRoutesId));
  ASSERT_EQ(routes->count(), 3);
  // The box is sorted by name while the item data keeps the index in the array given to
  // Initialize: "Alpha" was second there and holds 1, "Zeta" was first and holds 0.
  EXPECT_EQ(routes->itemText(0), "Alpha");
  EXPECT_EQ(routes->itemData(0).toInt(), 1);
  EXPECT_EQ(routes->itemText(2), "Zeta");
  EXPECT_EQ(routes->itemData(2).toInt(), 0);
  EXPECT_EQ(data()->headerItem()->text(3), "Measurements");
  // An enabled button has no tip; a disabled one gives the reason it is disabled.
  EXPECT_EQ(w(201)->toolTip(), "");
  EXPECT_EQ(w(202)->toolTip(), "No device connected.");
  EXPECT_EQ(w(206)->toolTip(), "No device connected.");
  EXPECT_EQ(page().State(), CConnectionPage::kNotConnected);
}

// The Russian group titles are wider than their places in the dialog units: each is shown whole and
// its line starts after it.
TEST_F(ControlTest, GroupTitlesAreShownWholeWithTheirLinesAfterThem) {
  // 1049 selects the Russian texts; the other page tests run with 1033, English.
  start(nullptr, true, 1049);
  for (int id : {222, 212, 211, 210}) {
    auto* title = static_cast<QLabel*>(w(id));
    // The line is a sibling of the title and is found by its object name, such as "line222" for
    // title 222.
    auto* line = page().Control(id)->parentWidget()->findChild<QFrame*>(QStringLiteral("line%1").arg(id));
    ASSERT_TRUE(title && line) << id;
    // A width of at least the size hint means the text is not cut off at either end.
    EXPECT_GE(title->width(), title->sizeHint().width()) << title->text().toStdString();
    EXPECT_GT(line->x(), title->geometry().right()) << id;
    EXPECT_GT(line->width(), 0) << id;
  }
}

TEST_F(ControlTest, UnsuitableArgumentsLeaveEveryButtonDisabled) {
  // A missing adapter alone is enough to keep the control from becoming ready; the device, routes
  // and machines are valid here.
  start(nullptr, false);
  EXPECT_EQ(enabled(), "00000");
  EXPECT_EQ(page().State(), CConnectionPage::kNotReady);
  EXPECT_FALSE(control->Ready());
  // Finalize with no adapter, and Initialize with an object that is no adapter: both S_OK.
  EXPECT_EQ(mgr->Finalize(), S_OK);
  // The scalar does not offer the adapter interface. Initialize still answers S_OK, so a caller
  // learns of the problem from the page's state and not from the result.
  auto notAdapter = make<IIntScalar>(CLSID_IntScalar, IID_IIntScalar);
  EXPECT_EQ(mgr->Initialize(nullptr, nullptr, nullptr, notAdapter.get(), 1033), S_OK);
  EXPECT_FALSE(control->Ready());
}

TEST_F(ControlTest, ConnectResultsThroughTheStateTable) {
  start();
  // Each row gives the connect result and adapter text, followed by the expected state, colour,
  // heading and button digits. S_FALSE reaches the device but leaves only Disconnect enabled,
  // since its properties differ from the settings.
  struct {
    HRESULT hr;
    const char16_t* error;
    LONG state;
    COLORREF colour;
    const char* line;
    const char* buttons;
    const char* failure;  // null: the description list is shown
  } const cases[] = {
      {S_OK, u"", 2, kColourGreen, "Connection established:", "01111", nullptr},
      {S_FALSE, u"", 3,
       kColourOrange,
       "Connected device properties (Serial No., Device version, Firmware version) do not match program settings:",
       "01000", nullptr},
      {kDeviceNotFound, u"", 1, kColourRed, "Connection failed:", "10000",
       "Device not found. Please check connection and try again."},
      {kDeviceNotFound, u"No <B>answer", 1, kColourRed, "Connection failed:", "10000",
       "No <B>answer\n(error code: 0x80040500)"},  // the adapter's description as written
      {E_FAIL, u"", 1, kColourRed, "Connection failed:", "10000", "Error code 0x80004005. Refer to Event log."},
  };
  for (const auto& c : cases) {
    // Drops the connection a previous case may have left, so each case starts disconnected. That
    // can log a Disconnect, which is why only the last logged call is compared below.
    page().Press(CConnectionPage::kDisconnectId);
    adapter->connectHr = c.hr;
    adapter->error = c.error;
    page().Press(CConnectionPage::kConnectId);
    EXPECT_EQ(adapter->take().back(), "Connect");
    EXPECT_TRUE(adapter->busyDuringCall);
    // The busy window must be visible during the call and gone once the command has returned.
    EXPECT_FALSE(page().BusyWindow());
    EXPECT_EQ(page().State(), c.state) << c.line;
    EXPECT_EQ(page().StateColour(), c.colour) << c.line;
    EXPECT_EQ(stateText(), c.line);
    EXPECT_EQ(enabled(), c.buttons) << c.line;
    // The failure text and the description list exclude each other. isHidden() looks at the
    // widget's own flag, whereas isVisible() would also be false if the host window were not
    // shown.
    EXPECT_EQ(!w(CConnectionPage::kFailureId)->isHidden(), c.failure != nullptr) << c.line;
    EXPECT_EQ(!w(CConnectionPage::kDescriptionId)->isHidden(), c.failure == nullptr) << c.line;
    if (c.failure) {
      EXPECT_EQ(failText(), c.failure);
    }
  }
  // In state 2 the tip of Connect says so; the description and the data list are filled.
  adapter->connectHr = S_OK;
  page().Press(CConnectionPage::kConnectId);
  EXPECT_EQ(w(201)->toolTip(), "Device already connected.");
  auto* description = static_cast<QTreeWidget*>(w(CConnectionPage::kDescriptionId));
  ASSERT_EQ(description->topLevelItemCount(), 5);
  EXPECT_EQ(description->topLevelItem(1)->text(1), "DRK-740");
  EXPECT_EQ(description->topLevelItem(2)->text(0), "Device Serial No.:");
  EXPECT_EQ(description->topLevelItem(2)->text(1), "1001");
  // The rows follow the order of the device's list: row 0 is "Route B", row 1 the unknown
  // "Outside".
  ASSERT_EQ(data()->topLevelItemCount(), 2);
  EXPECT_EQ(data()->topLevelItem(0)->text(2), "10");
  // "Outside" has zero points and zero measurements, yet the two columns differ: a dash for the
  // points, a 0 for the measurements.
  EXPECT_EQ(data()->topLevelItem(1)->text(2), "-");
  EXPECT_EQ(data()->topLevelItem(1)->text(3), "0");
  EXPECT_EQ(data()->topLevelItem(1)->foreground(0).color(), ColorOf(kColourUnknownRoute));
  EXPECT_NE(data()->topLevelItem(0)->foreground(0).color(), ColorOf(kColourUnknownRoute));
  // A filled list focuses its first row, so read and delete have a target without a click.
  EXPECT_EQ(page().FocusedRow(), 0);
  // A second connect replaces the held routes.
  adapter->routes = deviceRoutes({{u"Only", 7, 1, 1, 1}});
  // Press runs the command although Connect is disabled in this state, which is how a repeated
  // connect can be tested.
  page().Press(CConnectionPage::kConnectId);
  EXPECT_EQ(data()->topLevelItemCount(), 1);
  // The control holds the object the adapter handed out, not a copy of it.
  EXPECT_EQ(control->DeviceRoutes(), adapter->routes.get());
}

TEST_F(ControlTest, NoSystemRoutesDisablesTheBoxAndLoad) {
  auto none = systemRoutes({});
  // An empty array is passed, not null: start() replaces a null argument with its three default
  // routes.
  start(none.get());
  EXPECT_FALSE(on(CConnectionPage::kRoutesId));
  EXPECT_EQ(w(CConnectionPage::kRoutesId)->toolTip(), "No system routes.");
  connected();
  // The connection works as usual; only Load drops out, since it has nothing to send.
  EXPECT_EQ(enabled(), "01101");
  EXPECT_EQ(w(CConnectionPage::kLoadId)->toolTip(), "No system routes.");
}

TEST_F(ControlTest, LoadAndDeleteResults) {
  start();
  connected();
  // The queue must exist before a command can open a window, and each answer must be pushed before
  // the Press that needs it, because Press returns only after the window has closed.
  ModalQueue q;
  // Load takes the selected entry's item data: "Alpha" is system route 1.
  page().Press(CConnectionPage::kLoadId);
  EXPECT_EQ(adapter->take(), std::vector<std::string>{"LoadRoute"});
  // The adapter receives the object stored inside the array entry, not the entry itself; 101 is
  // 100 plus index 1.
  qx::ComPtr<IIntScalar> marker;
  ASSERT_EQ(adapter->loaded->QueryInterface(IID_IIntScalar, marker.put_void()), S_OK);
  EXPECT_EQ(marker->GetValue(), 101u);
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
  // Refused by the device: the error box, the list refilled, the state kept.
  adapter->loadHr = kDeviceRefused;
  adapter->error = u"Memory <i>full</i>";
  // The refusal comes with a new list, which lets the test tell a refilled page from one that
  // merely kept its rows.
  adapter->routes = deviceRoutes({{u"Kept", 4, 1, 2, 0}});
  q.answers.push_back(press(CConnectionPage::kErrorCloseId));
  page().Press(CConnectionPage::kLoadId);
  EXPECT_EQ(adapter->take(), std::vector<std::string>{"LoadRoute"});
  EXPECT_EQ(q.titles, std::vector<std::string>{"Command execution result"});
  // The adapter's text appears with its tags as written, followed by the error code on a line of
  // its own.
  EXPECT_EQ(q.texts, std::vector<std::string>{"Memory <i>full</i>\n(error code: 0x80040501)"});
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
  EXPECT_EQ(data()->topLevelItem(0)->text(0), "Kept");
  // Delete answered No: no busy window, no call; No is the default button.
  q.answers.push_back([this](QDialog* d) {
    auto* box = static_cast<QMessageBox*>(d);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_FALSE(page().BusyWindow());
    box->button(QMessageBox::No)->click();
  });
  page().Press(CConnectionPage::kDeleteId);
  EXPECT_TRUE(adapter->take().empty());
  EXPECT_EQ(q.titles.back(), "Deleting Route From Device");
  EXPECT_EQ(q.texts.back(), "As a result, some collected data in the device can be lost.\nContinue anyway?");
  // Yes: the focused row's route number.
  adapter->deleteHr = S_OK;
  q.answers.push_back(boxButton(QMessageBox::Yes));
  page().Press(CConnectionPage::kDeleteId);
  // The command passes the device's own route number: the refilled list has "Kept" in row 0, and
  // its number is 4.
  EXPECT_EQ(adapter->take(), std::vector<std::string>{"DeleteRoute 4"});
  EXPECT_TRUE(adapter->busyDuringCall);
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
  // Another failure loses the connection.
  adapter->deleteHr = E_FAIL;
  adapter->error = u"";
  q.answers.push_back(boxButton(QMessageBox::Yes));
  page().Press(CConnectionPage::kDeleteId);
  EXPECT_EQ(page().State(), CConnectionPage::kNotConnected);
  EXPECT_EQ(stateText(), "Connection lost:");
  EXPECT_EQ(page().StateColour(), kColourRed);
  EXPECT_EQ(enabled(), "10000");
  // The rows are cleared with the connection, so no later command can pick a route of a device
  // that is gone.
  EXPECT_EQ(data()->topLevelItemCount(), 0);
}

TEST_F(ControlTest, BadIndicesAreShownWithoutAnAdapterCall) {
  start();
  connected();
  ModalQueue q;
  q.answers.push_back(press(CConnectionPage::kErrorCloseId));
  // There are three system routes with indices 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(control->LoadRoute(3), E_INVALIDARG);
  q.answers.push_back(press(CConnectionPage::kErrorCloseId));
  EXPECT_EQ(control->DeleteRoute(-1), E_INVALIDARG);
  EXPECT_TRUE(adapter->take().empty());
  EXPECT_EQ(q.titles.size(), 2u);
  // A bad index is the caller's mistake and says nothing about the device, so the connection is
  // kept, unlike after E_FAIL from the adapter.
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
}

TEST_F(ControlTest, DisconnectAndFinalize) {
  start();
  // Finalize passes a Disconnect to the adapter even if there was no connection, and the control
  // can still connect afterwards, as the next steps show.
  EXPECT_EQ(mgr->Finalize(), S_OK);  // before any connect
  EXPECT_EQ(adapter->take(), std::vector<std::string>{"Disconnect"});
  connected();
  page().Press(CConnectionPage::kDisconnectId);
  EXPECT_EQ(adapter->take(), std::vector<std::string>{"Disconnect"});
  EXPECT_EQ(stateText(), "Disconnected by user");
  // Grey marks a disconnect the user asked for; a lost connection is red with a different heading.
  EXPECT_EQ(page().StateColour(), kColourGrey);
  EXPECT_EQ(enabled(), "10000");
  EXPECT_EQ(data()->topLevelItemCount(), 0);
  EXPECT_EQ(static_cast<QTreeWidget*>(w(CConnectionPage::kDescriptionId))->topLevelItemCount(), 0);
  // The held list is released as well as the rows, so the control keeps nothing from the last
  // device.
  EXPECT_FALSE(control->DeviceRoutes());
}

// ---- The read command ----

class ReadTest : public ControlTest {
 protected:
  void SetUp() override {
    // The base set-up creates the adapter that the lines below fill, so it has to run first.
    ControlTest::SetUp();
    rot = array();
    par = array();
    rotParam = parameter(1, u"Fan", u"Speed", 25);
    regParam = parameter(1, u"Fan", u"Load", 50);
    rot->Add(rotParam.get());
    par->Add(regParam.get());
    // The adapter hands out these same two arrays and later compares the returned pointers with
    // them; replacing one in a test means replacing it in the adapter too.
    adapter->rotations = rot;
    adapter->parameters = par;
    results = make<IQXPLPortableCheckResults>(CLSID_QXPLPortableCheckResults, IID_IQXPLPortableCheckResults);
    // Check results are what a known route delivers. The test of an unknown route puts an array of
    // points here instead.
    adapter->first = results;
  }
  // Only the status varies between records; the other fields are fixed, as the tests depend on
  // there being records at all rather than on their content.
  void addResult(ULONG status) {
    qx::Bstr n = bstr(u"P"), m = bstr(u"M"), c = bstr(u"why");
    QXPL_PORTABLE_CHECK_RECORD r{5, n.get(), m.get(), status, 1, c.get()};
    results->AddRecord(&r);
  }
  void routesOf(std::initializer_list<RouteSpec> specs) {
    // The list has to be in place before connecting, since that is when the control fetches it.
    adapter->routes = deviceRoutes(specs);
    connected();
  }
  // Calls the control directly instead of pressing Read, so the result can be checked. No busy
  // window is shown on this path unless the test calls ShowBusy() itself.
  HRESULT read() { return control->ReadData(page().FocusedRow()); }

  qx::ComPtr<IZeltCommon_ObjectRefArray> rot, par;
  qx::ComPtr<IZeltDict_Parameter> rotParam, regParam;
  qx::ComPtr<IQXPLPortableCheckResults> results;
};

TEST_F(ReadTest, ModeCancelledReadsNothing) {
  start();
  routesOf({{u"R", 2, 1, 1, 1}});
  ModalQueue q;
  // Cancelling is not an error: the result is S_FALSE and the adapter is never asked for data.
  q.answers.push_back(press(CReadModeDlg::kCancelId));
  EXPECT_EQ(read(), S_FALSE);
  EXPECT_TRUE(adapter->take().empty());
  EXPECT_EQ(q.titles, std::vector<std::string>{"Request parameters"});
}

TEST_F(ReadTest, KnownRouteWithoutCustomValuesWritesAfterTheResults) {
  start();
  routesOf({{u"R", 2, 1, 1, 1}});
  ModalQueue q;
  q.answers.push_back([this](QDialog* d) {
    EXPECT_FALSE(page().BusyWindow()->isVisible());  // hidden while the question is open
    // Choosing this option is what turns the mode into 1; a test that presses Read straight away
    // gets mode 0.
    click(d, CReadModeDlg::kNotOverloadedId);
    click(d, CReadModeDlg::kReadId);
  });
  q.answers.push_back(boxButton(QMessageBox::Ok));
  page().ShowBusy();
  EXPECT_EQ(read(), S_OK);
  // With no check records there is nothing to confirm, so the write follows the read directly. The
  // 1 means save, and both arrays come back as the objects that were read.
  EXPECT_EQ(adapter->take(), (std::vector<std::string>{"GetRouteData 2 mode 1", "WriteRouteData 1 rot par"}));
  EXPECT_EQ(q.titles, (std::vector<std::string>{"Request parameters", "Collected Data Writing"}));
  EXPECT_EQ(q.texts.back(), "Writing data into database:\r\n Operation succeeded.");
  // The flag is sampled in GetRouteData, so the window hidden for the question was visible again
  // by the time of the read.
  EXPECT_TRUE(adapter->busyDuringCall);
  EXPECT_FALSE(page().BusyWindow());  // ShowError(S_OK) closed it
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
}

TEST_F(ReadTest, PartialWriteShowsTheFailureText) {
  start();
  routesOf({{u"R", 2, 1, 1, 1}});
  // S_FALSE from the adapter means a partial write. The read as a whole still returns S_OK, and
  // only the box text tells the user that some data is missing.
  adapter->writeHr = S_FALSE;
  ModalQueue q;
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back(boxButton(QMessageBox::Ok));
  EXPECT_EQ(read(), S_OK);
  EXPECT_EQ(q.texts.back(), "Writing data into database:\r\n Failed to write some of data (see the Event log)!");
  EXPECT_EQ(adapter->take().front(), "GetRouteData 2 mode 0");
}

// Measurements the database did not take are reported, never passed over in silence.
TEST_F(ReadTest, FailedWriteShowsTheErrorBox) {
  start();
  routesOf({{u"R", 2, 1, 1, 1}});
  adapter->writeHr = E_FAIL;
  ModalQueue q;
  q.answers.push_back(press(CReadModeDlg::kReadId));
  // A failed write is answered in the error box, not in the "Collected Data Writing" box that
  // reports complete and partial writes.
  q.answers.push_back(press(CConnectionPage::kErrorCloseId));
  page().ShowBusy();
  EXPECT_EQ(read(), E_FAIL);
  EXPECT_EQ(adapter->take().back(), "WriteRouteData 1 rot par");
  ASSERT_EQ(q.titles.size(), 2u);
  EXPECT_EQ(q.texts.back(), "Error code 0x80004005. Refer to Event log.");
  EXPECT_FALSE(page().BusyWindow());
  // The device had already delivered its data, so a failing database write does not cost the
  // connection, whereas E_FAIL from the read itself does.
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
}

TEST_F(ReadTest, CancelInTheResultsReleasesTheDataWithoutASuccessBox) {
  start();
  routesOf({{u"R", 2, 1, 1, 1}});
  // The presence of records is what brings up the confirmation window; the tests without any go
  // straight to the write.
  addResult(0);
  addResult(2);
  ModalQueue q;
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back(press(CWriteConfirmDlg::kCancelId));
  page().ShowBusy();
  EXPECT_EQ(read(), S_OK);
  // Cancelling still calls the adapter, with 0 for save, so that it can release the data it read.
  EXPECT_EQ(adapter->take().back(), "WriteRouteData 0 rot par");
  EXPECT_EQ(q.titles, (std::vector<std::string>{"Request parameters", "Confirm Data Writing"}));
  EXPECT_FALSE(page().BusyWindow());
}

TEST_F(ReadTest, RegimeFlagOnlyGivesTheManualEntryTheParameters) {
  start();
  // The last two values are the custom flags: rotation 0, regime 1.
  routesOf({{u"Custom", 2, 1, 1, 1, 0, 1}});
  ModalQueue q;
  // Starts at -1 so that an answer that never ran cannot be taken for an empty grid.
  int rows = -1;
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back([&](QDialog* d) {
    // The grid is read while the window is open. One row named "Load" shows that only the regime
    // array was offered; "Speed" from the rotation array would have made a second row.
    rows = page().ManualInputDialog().Grid()->RowCount();
    CVariant v;
    page().ManualInputDialog().Grid()->GetCell(0, 1, v.ptr());
    EXPECT_EQ(v.text(), "Load");
    click(d, CManualInputDlg::kOkId);
  });
  q.answers.push_back(boxButton(QMessageBox::Ok));
  EXPECT_EQ(read(), S_OK);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(q.titles[1], "Input Parameter Values Manually");
  // The values are entered into the arrays that were read, so the same two objects go to the
  // write.
  EXPECT_EQ(adapter->take().back(), "WriteRouteData 1 rot par");
}

TEST_F(ReadTest, UnknownRouteIsMatchedAndWrittenWithTheCopy) {
  start();
  // The third value, 0, marks the route as unknown, which leads to the matching window and
  // WriteOutRouteData instead of WriteRouteData.
  routesOf({{u"Outside", 3, 0, 2, 2}});
  auto points = array();
  auto p = outPoint(1, u"B1", u"FAN-1");
  points->Add(p.get());
  adapter->first = points;
  ModalQueue q;
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back(press(COutOfRouteDlg::kSaveId));
  EXPECT_EQ(read(), S_OK);
  EXPECT_EQ(adapter->take(), (std::vector<std::string>{"GetRouteData 3 mode 0", "WriteOutRouteData 1 points"}));
  ASSERT_TRUE(adapter->written);
  // The write gets a different array from the one read, so the adapter's own points are not the
  // object being saved.
  EXPECT_NE(adapter->written.get(), static_cast<IUnknown*>(points.get()));
  qx::ComPtr<IZeltCommon_ObjectRefArray> copy;
  ASSERT_EQ(adapter->written->QueryInterface(IID_IZeltCommon_ObjectRefArray, copy.put_void()), S_OK);
  qx::ComPtr<IQXPLPortableDevOutRoutePoint> c;
  copy->getAt(0, IID_IQXPLPortableDevOutRoutePoint, c.put_void());
  qx::ComPtr<IUnknown> m;
  c->GetContainerPoint(m.put());
  // The point in the copy refers to "Fan", the machine that start() gave to Initialize.
  EXPECT_EQ(machineName(m.get()), u"Fan");
  EXPECT_EQ(q.titles.size(), 2u);  // no box for a successful write
}

// A device route whose name cannot be read.
class NamelessRoute final : public qx::ComObject<NamelessRoute, IZeltDict_PortableDeviceRoute> {
 public:
  // The name fails while the number, the known flag and the counts succeed, so the route can be
  // listed and read from the device but not matched by name.
  HRESULT GetRouteName(BSTR*) override { return E_OUTOFMEMORY; }
  HRESULT SetRouteName(BSTR) override { return S_OK; }
  // The number that shows up in the log as "GetRouteData 9".
  HRESULT GetRouteNumber(ULONG* n) override {
    *n = 9;
    return S_OK;
  }
  HRESULT SetRouteNumber(ULONG) override { return S_OK; }
  // Unknown, so that the read takes the path that would normally open the matching window.
  HRESULT GetRouteKnown(LONG* k) override {
    *k = 0;
    return S_OK;
  }
  HRESULT SetRouteKnown(LONG) override { return S_OK; }
  HRESULT GetKnownLabel(BSTR*) override { return E_NOTIMPL; }
  HRESULT SetKnownLabel(BSTR) override { return S_OK; }
  HRESULT GetID(GUID*) override { return E_NOTIMPL; }
  HRESULT SetID(REFGUID) override { return S_OK; }
  HRESULT GetIntID(ULONG*) override { return E_NOTIMPL; }
  HRESULT SetIntID(ULONG) override { return S_OK; }
  HRESULT GetRouteData(BYTE*) override { return E_NOTIMPL; }
  HRESULT SetRouteData(const BYTE*) override { return S_OK; }
  HRESULT GetPointsCnt(ULONG* n) override {
    *n = 1;
    return S_OK;
  }
  HRESULT SetPointsCnt(ULONG) override { return S_OK; }
  HRESULT GetMeasureCnt(ULONG* n) override {
    *n = 1;
    return S_OK;
  }
  HRESULT SetMeasureCnt(ULONG) override { return S_OK; }
};

TEST_F(ReadTest, UnreadableNameSkipsTheMatchingAndTheAdapterRefuses) {
  start();
  connected();
  // Replace the held list by one with the nameless route (the page's list keeps its rows).
  auto routes = deviceRoutes({});
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  routes->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void());
  auto nameless = qx::makeObject<NamelessRoute>();
  // The cast names the interface through which the object is passed, and the list is then handed
  // to the control by a fresh connect.
  ASSERT_EQ(list->Add(static_cast<IZeltDict_PortableDeviceRoute*>(nameless.get())), S_OK);
  adapter->routes = routes;
  page().Press(CConnectionPage::kConnectId);
  adapter->take();
  ModalQueue q;
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back(press(CConnectionPage::kErrorCloseId));
  // The index is given directly, so the test does not depend on which row the page has focused.
  EXPECT_EQ(control->ReadData(0), S_OK);
  // The data is read but there is no matched copy to write. The control passes null with save 0,
  // which the adapter answers with E_INVALIDARG; ReadData itself still returns S_OK.
  EXPECT_EQ(adapter->take(), (std::vector<std::string>{"GetRouteData 9 mode 0", "WriteOutRouteData 0 null"}));
  EXPECT_EQ(q.titles, (std::vector<std::string>{"Request parameters", "Command execution result"}));
}

TEST_F(ReadTest, NoRowAndReadFailures) {
  start();
  routesOf({{u"R", 2, 1, 1, 1}});
  ModalQueue q;
  // The mode question comes before the index check, so even row -1 needs an answer to it before
  // the error box appears.
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back(press(CConnectionPage::kErrorCloseId));
  EXPECT_EQ(control->ReadData(-1), E_INVALIDARG);
  EXPECT_TRUE(adapter->take().empty());
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
  // Refused by the device: the error box, the connection stays.
  adapter->readHr = kDeviceRefused;
  adapter->error = u"No measurements";
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back(press(CConnectionPage::kErrorCloseId));
  // A refusal is passed on as the result and shown in a box, while other read failures are shown
  // on the page.
  EXPECT_EQ(read(), kDeviceRefused);
  EXPECT_EQ(q.texts.back(), "No measurements\n(error code: 0x80040501)");
  EXPECT_EQ(page().State(), CConnectionPage::kConnected);
  // Any other failure: the connection is lost.
  adapter->readHr = E_FAIL;
  adapter->error = u"";
  // The mode question is the only window expected: the lost connection is reported in the page's
  // failure text.
  q.answers.push_back(press(CReadModeDlg::kReadId));
  EXPECT_EQ(read(), E_FAIL);
  EXPECT_EQ(page().State(), CConnectionPage::kNotConnected);
  EXPECT_EQ(stateText(), "Connection lost:");
  EXPECT_EQ(failText(), "Error code 0x80004005. Refer to Event log.");
}

// ---- Registration and late binding ----

class ControlModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The control's own module is registered here as well, since this test creates it by CLSID.
    qx::test::registerComponents({"ValueObjects", "ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo",
                                  "FieldUnitsDO", "ZeltDict_FieldUnits", "FieldUnitsX"});
  }
};

TEST_F(ControlModule, RegisteredCreatedByClsidAndDrivenByDispatchIds) {
  using qx::test::readClassesString;
  const std::u16string key = u"CLSID\\{9B0187DE-2441-4C6A-8749-12B4830F1498}";
  EXPECT_EQ(readClassesString(key), u"QXPL_PortDev_X Class");
  EXPECT_EQ(readClassesString(key + u"\\ProgID"), u"QXPL.PortDev.X.1");
  EXPECT_EQ(readClassesString(key + u"\\VersionIndependentProgID"), u"QXPL.PortDev.X");
  EXPECT_EQ(readClassesString(u"QXPL.PortDev.X\\CurVer"), u"QXPL.PortDev.X.1");
  // "<missing>" is the helper's answer for an absent value. A class without a ThreadingModel is
  // created by COM in the main single-threaded apartment.
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"<missing>");
  // The module path depends on the machine, so it is read back here and used to build the expected
  // bitmap entry instead of being fixed in the test.
  const std::u16string path = readClassesString(key + u"\\InprocServer32");
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
  EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
  EXPECT_EQ(readClassesString(key + u"\\ToolboxBitmap32"), path + u", 102");
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus"), u"0");
  EXPECT_EQ(readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), u"{B130D23D-CBFC-44A7-B9C2-069815C27EBF}");
  EXPECT_EQ(readClassesString(key + u"\\Version"), u"1.0");
  EXPECT_EQ(readClassesString(key, u"AppID"), u"{7001B5C4-D230-4613-BFA0-320646E66406}");
  EXPECT_EQ(readClassesString(u"AppID\\{7001B5C4-D230-4613-BFA0-320646E66406}"), u"QXPLPortDevX");
  // The application id can be found in both directions: from the id to its name, and from the
  // module's file name to the id.
  EXPECT_EQ(readClassesString(u"AppID\\QXPLPortDevX.DLL", u"AppID"), u"{7001B5C4-D230-4613-BFA0-320646E66406}");
  EXPECT_EQ(readClassesString(u"TypeLib\\{B130D23D-CBFC-44A7-B9C2-069815C27EBF}\\1.0"),
            u"QXPL_PortDev_XLib 1.0 Type Library");

  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(CoCreateInstance(CLSID_QXPL_PortDev_X, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, disp.put_void()),
            S_OK);
  auto adapter = qx::makeObject<ScriptedAdapter>();
  const char16_t* names[] = {u"Initialize", u"Finalize"};
  for (int i = 0; i < 2; ++i) {
    // GetIDsOfNames takes a non-const string although it only reads it, hence the cast.
    LPOLESTR name = const_cast<LPOLESTR>(names[i]);
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, i == 0 ? DISPID_PORTDEVX_INITIALIZE : DISPID_PORTDEVX_FINALIZE);
  }
  // Arguments go in reverse order; the adapter given this way is the one Finalize disconnects.
  VARIANT args[5];
  for (VARIANT& a : args) VariantInit(&a);
  // Index 0 is the last parameter: args[0] is the language, args[1] the adapter, args[2] the
  // machines, args[3] the routes and args[4] the device.
  args[0].vt = VT_UI4;
  args[0].ulVal = 1049;
  args[1].vt = VT_UNKNOWN;
  // The pointer is lent without an extra reference, and so the variants are not cleared
  // afterwards; clearing them would release a reference this code never took.
  args[1].punkVal = static_cast<IQXPL_PortDev_Adapter*>(adapter.get());
  for (int k = 2; k < 5; ++k) args[k].vt = VT_UNKNOWN;  // null device, routes and machines
  DISPPARAMS params{args, nullptr, 5, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(disp->Invoke(DISPID_PORTDEVX_INITIALIZE, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  DISPPARAMS none{};
  EXPECT_EQ(disp->Invoke(DISPID_PORTDEVX_FINALIZE, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            S_OK);
  // The comparison is exact: Initialize on the control does not call the adapter's own Initialize,
  // and the null arguments do not keep Finalize from reaching it.
  EXPECT_EQ(adapter->take(), std::vector<std::string>{"Disconnect"});
  // Its window under an offscreen host: the page, filled by its refresh, every button disabled
  // (no device data and no routes were given).
  {
    // Declared before the site and the control's interface, so the parent widget is destroyed
    // after both.
    QWidget host;
    host.resize(700, 600);
    qx::ComPtr<IOleObject> ole;
    ASSERT_EQ(disp->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    auto site = qx::makeObject<HostSite>(&host);
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    QCoreApplication::processEvents();
    // There is no class pointer to the page here, so the widgets are found by their object names,
    // which are the control ids.
    auto* connect = host.findChild<QPushButton*>("201");
    ASSERT_TRUE(connect);
    // The Russian text proves that the 1049 given through Invoke reached the page.
    EXPECT_EQ(connect->text(), QString::fromUtf8("Установить соединение..."));
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_EQ(host.findChild<QLabel*>("215")->text(), "undefined");
    // Closing comes before the host goes out of scope, as the page is a child of that widget.
    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
  }
  // Aggregation: only IUnknown with an outer object.
  qx::ComPtr<IUnknown> inner;
  // The control serves as its own outer object here. COM lets an aggregated object be asked only
  // for IUnknown at creation, since the outer object needs the inner's own IUnknown to control its
  // lifetime.
  EXPECT_EQ(CoCreateInstance(CLSID_QXPL_PortDev_X, disp.get(), CLSCTX_INPROC_SERVER, IID_IDispatch, inner.put_void()),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(CLSID_QXPL_PortDev_X, disp.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()),
            S_OK);
  qx::ComPtr<IQXPL_PortDev_XMgr> viaInner;
  // Other interfaces of the aggregated object forward their reference counts to the outer one.
  // `disp` is declared earlier than `inner` and `viaInner`, so it is released after them.
  EXPECT_EQ(inner->QueryInterface(IID_IQXPL_PortDev_XMgr, viaInner.put_void()), S_OK);
}

}  // namespace
}  // namespace fieldunitsx::test
