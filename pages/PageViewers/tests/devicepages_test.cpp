// The communication pages of the portable collectors against a simulated device object.
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <thread>

#include "devicefixture.h"
#include "qxcont/objcont.h"
#include "qxfw/classtable.h"
#include "qxfwui/forms.h"

using namespace pageviewers;
using namespace pvtest;
using Model = qx::fakes::FakeCollector::Model;
using Route = qx::fakes::FakeCollector::Route;

namespace {

// Gives the device five routes before each test and reads the route list back through the form.
// Row 0 is the nameless entry with id 0; it stands for the out-of-route points, so its delete
// question and read rule differ from those of the other rows. Tests address routes by row, which
// means the order passed to setRoutes is part of the expected results.
class Pcx45Page : public CollectorPageTest {
 protected:
  // The routes are set after build, because they go to the device of the model chosen there. The
  // second number of an entry is the id sent when the route is read, and the last two appear as
  // list columns.
  void SetUp() override {
    CollectorPageTest::SetUp();
    build(Model::Pcx45);
    device->setRoutes({{u"", 0, 3, 0}, {u"Morning", 11, 4, 4}, {u"Evening", 12, 5, 2}, {u"Noon", 13, 1, 1},
                       {u"Night", 14, 2, 0}});
  }
  // Joins the three columns of each row in list order, so one comparison checks content, count and
  // order together. The entry {Morning, 11, 4, 4} becomes "Morning|4|4"; the id is not part of the
  // text.
  static QStringList rows(const PageRef& ref) {
    QStringList out;
    QTreeWidget* lv = form(ref)->ListView_Routes;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = lv->topLevelItem(i);
      out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
    }
    return out;
  }
  // Gives the row of the first selected item, or -1 when nothing is selected, so an empty
  // selection can't be mistaken for row 0.
  static int selected(const PageRef& ref) {
    const auto sel = form(ref)->ListView_Routes->selectedItems();
    return sel.isEmpty() ? -1 : form(ref)->ListView_Routes->indexOfTopLevelItem(sel.first());
  }
  // Clears the old selection first, so that just the given row is selected afterwards. The row
  // must exist: topLevelItem returns null outside the list and the result is used unchecked.
  static void select(const PageRef& ref, int row) {
    QTreeWidget* lv = form(ref)->ListView_Routes;
    lv->clearSelection();
    lv->topLevelItem(row)->setSelected(true);
  }
};

// The hook blocks the device call until a function has run on the user-interface thread. That can
// happen only if the page makes the call on another thread and keeps processing events while
// click() is still on the stack. By the time click() returns the whole connect sequence is over,
// so the results can be checked directly.
TEST_F(Pcx45Page, ConnectRunsOffTheUserInterfaceThreadWhileTheWindowProcessesEvents) {
  PageRef ref = showPage();
  auto* f = form(ref);
  EXPECT_EQ(f->cbbDataPort->currentText(), "COM2");
  EXPECT_EQ(f->cbbDataRate->currentText(), "57600");
  // Both lists are moved off their defaults. Index 2 of the port list is COM3, and index 2 of the
  // rate list reaches the device as 3, one more than the index, which gives "Connect COM3 3"
  // below.
  f->cbbDataPort->setCurrentIndex(2);
  f->cbbDataRate->setCurrentIndex(2);
  // The device holds the call until an event posted to the user-interface thread has run there.
  QString waitText;
  bool waitShown = false;
  bool reached = false;
  // The hook sees other device operations too, hence the filter on the name.
  device->setCallHook([&](const std::string& op) {
    if (op != "Connect") return;
    // The form is looked at inside the posted function because widgets may be touched only on the
    // user-interface thread. The flag stays false if the function does not get to run.
    reached = runOnGuiAndWait([&] {
      TFormMessage* w = page(ref)->WaitForm();
      waitShown = w && w->isVisible();
      waitText = w ? w->label1()->text() : QString();
    });
  });
  f->btnConnect->click();
  EXPECT_TRUE(reached);
  EXPECT_TRUE(waitShown);
  EXPECT_EQ(waitText, "Connecting to device.\nThis may take up to 10 seconds");
  // The test itself runs on the user-interface thread, so its own id is the one the device call
  // must not have come from.
  EXPECT_TRUE(device->lastCallOffThread(std::this_thread::get_id()));
  EXPECT_EQ(page(ref)->WaitForm(), nullptr);
  const auto calls = device->calls();
  // Guards the two index accesses that follow; a shorter list would be read past its end.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Connect COM3 3");
  EXPECT_EQ(calls[1], "GetRoutes");
  EXPECT_TRUE(boxes.empty());
  // Connected state.
  EXPECT_EQ(f->Memo->toPlainText(), " PCX-45 Analyzer   Version: 3,   Serial number: 1234\n"
                                    " Device date/time:   2024-03-09   07:05\n Free memory (KB):   57.2");
  EXPECT_FALSE(f->btnConnect->isEnabled());
  EXPECT_FALSE(f->cbbDataPort->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{f->btnBreak, f->btnTimeSync, f->GroupBox_Route, f->ListView_Routes,
                                                    f->cbbDataRoute, f->btnDeleteRoute, f->btnLoadRoute})
    EXPECT_TRUE(w->isEnabled());
  // One handler is registered while connected. The count must return to 0 on disconnect, or the
  // device would keep a handler of a page that has left it.
  EXPECT_EQ(device->advisedHandlers(), 1u);
  EXPECT_TRUE(page(ref)->Modified());
  EXPECT_EQ(rows(ref), QStringList({"|3|0", "Morning|4|4", "Evening|5|2", "Noon|1|1", "Night|2|0"}));
  // Filling the list selects row 0. Its last column is 0 here, which is why reading starts out
  // disabled.
  EXPECT_EQ(selected(ref), 0);
  // Row 0 without measurements cannot be read; any other row can.
  EXPECT_FALSE(f->btnReadData->isEnabled());
  // Row 4 ("Night|2|0") has 0 in the last column as well, yet it can be read. This shows that the
  // count matters for row 0 only.
  select(ref, 4);
  EXPECT_TRUE(f->btnReadData->isEnabled());

  // Disconnect.
  f->btnBreak->click();
  EXPECT_EQ(device->calls().back(), "Disconnect");
  EXPECT_EQ(device->advisedHandlers(), 0u);
  EXPECT_FALSE(page(ref)->Linked());
  EXPECT_TRUE(f->btnConnect->isEnabled());
  EXPECT_FALSE(f->btnBreak->isEnabled());
  EXPECT_FALSE(f->GroupBox_Route->isEnabled());
  // Disconnecting also empties the list and the text, so no data of the former connection stays on
  // the page.
  EXPECT_EQ(f->ListView_Routes->topLevelItemCount(), 0);
  EXPECT_TRUE(f->Memo->toPlainText().isEmpty());
}

// Runs the same failure with two device codes. Each round shows a new page on the same device, so
// a handler left over from the first round would also show up in the count of the second.
TEST_F(Pcx45Page, FailedConnectReportsAndLeavesNoAdvise) {
  struct Case {
    LONG code;
    const char* text;
  };
  for (const Case& c : {Case{1, "No connection."}, Case{16, "Error!\n"}}) {
    boxes.clear();
    device->fail("Connect", E_FAIL, c.code);
    PageRef ref = showPage();
    form(ref)->btnConnect->click();
    ASSERT_EQ(boxes.size(), 1u);
    // Only the start of the text is compared, since for code 16 the table gives just the opening
    // "Error!" and its line break.
    EXPECT_TRUE(qx::toQString(boxes[0].text).startsWith(c.text));
    EXPECT_EQ(boxes[0].caption, u"PCX-45 Analyzer");
    EXPECT_EQ(device->advisedHandlers(), 0u);
    EXPECT_FALSE(page(ref)->Linked());
    EXPECT_TRUE(form(ref)->btnConnect->isEnabled());
    EXPECT_FALSE(form(ref)->btnBreak->isEnabled());
    // A failed connect leaves the page unmodified, whereas a successful one marks it modified.
    EXPECT_FALSE(page(ref)->Modified());
  }
}

// Covers two ways for a connect to end early. A refused interface is reported in one message, and
// the device gets no call at all, so the interface is requested before Connect. A status object
// that has no template ends the connect silently and leaves the page in its unconnected state.
TEST_F(Pcx45Page, ConnectStopsOnALinkTheObjectLacksOrAStatusWithoutTemplate) {
  {
    device->refuse(IID_ICollectorPcx45RoutePoints);
    PageRef ref = showPage();
    form(ref)->btnConnect->click();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(device->calls().empty());
    EXPECT_FALSE(page(ref)->Linked());
  }
  boxes.clear();
  // A newly built device is needed because the refusal was set on the former one.
  build(Model::Pcx45);
  // A property storage takes the place of the status: the pointer is valid, but there is no device
  // template behind it to show.
  device->setStatus(qx::fakes::FakeUserPropStorage::create().get());
  PageRef ref = showPage();
  form(ref)->btnConnect->click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(form(ref)->btnConnect->isEnabled());
  EXPECT_FALSE(form(ref)->GroupBox_Route->isEnabled());
  EXPECT_TRUE(form(ref)->Memo->toPlainText().isEmpty());
}

// Unbinding has to end the connection by itself, since no one presses the disconnect button here.
// The page is then bound and shown again to check that the new form is wired up like the first.
TEST_F(Pcx45Page, UnbindWhileConnectedDisconnects) {
  PageRef ref = showPage();
  form(ref)->btnConnect->click();
  QString waitText;
  // Set after connecting, so that it observes the disconnect. A dash in the text would mean that
  // no wait form existed during the call. The hook refers to a local that is destroyed before ref,
  // so it is removed below before the page connects again.
  device->setCallHook([&](const std::string& op) {
    if (op == "Disconnect")
      runOnGuiAndWait([&] { waitText = page(ref)->WaitForm() ? page(ref)->WaitForm()->label1()->text() : "-"; });
  });
  EXPECT_EQ(ref.eo()->UnbindFromObject(), S_OK);
  EXPECT_EQ(device->calls().back(), "Disconnect");
  EXPECT_EQ(waitText, "Disconnecting.\nThis may take up to 10 seconds");
  EXPECT_EQ(device->advisedHandlers(), 0u);
  EXPECT_FALSE(device->connected());
  // Bound again (the frame keeps the page), the new form's route list has its handler.
  device->setCallHook({});
  ASSERT_EQ(ref.eo()->BindToObject(container.get(), &deviceId, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  form(ref)->btnConnect->click();
  ASSERT_TRUE(page(ref)->Linked());
  // Row 0 starts selected with reading disabled. The change to enabled after select therefore
  // depends on the selection handler of the new form.
  EXPECT_FALSE(form(ref)->btnReadData->isEnabled());
  select(ref, 1);
  EXPECT_TRUE(form(ref)->btnReadData->isEnabled());
}

// The first half feeds events straight into the page; the second half lets the device send them
// during a real read. The values 1 to 100 are percentages, 0 reports completion and -1 hides the
// wait form.
TEST_F(Pcx45Page, ProgressEvents) {
  PageRef ref = showPage();
  form(ref)->btnConnect->click();
  TCollectorConnectionViewer* p = page(ref);
  // The page compares the sender with its own device: this pointer is accepted, while an unrelated
  // object gets S_FALSE further down.
  IUnknown* sender = static_cast<ICollectorPcx45Vibro*>(device.get());
  // Opens the wait state by hand, so that WaitForm() has a form to give. EndWait below closes it
  // again before the real read starts one of its own.
  p->BeginWait(3);
  EXPECT_EQ(p->OnDeviceEvent(sender, 37, nullptr), S_OK);
  EXPECT_EQ(p->WaitText(), "Reading data (37%)");
  EXPECT_EQ(p->WaitForm()->label1()->text(), "Reading data (37%)");
  EXPECT_EQ(p->ProgressPosition(), 37);
  // Values above 100 are limited: 250 is shown as 100%, and the bar stands at 100.
  EXPECT_EQ(p->OnDeviceEvent(sender, 250, nullptr), S_OK);
  EXPECT_EQ(p->WaitText(), "Reading data (100%)");
  // A data object or another sender changes nothing.
  auto other = qx::fakes::FakeUserPropStorage::create();
  // The position is 100 at this point. Both calls carry 5, so a position still at 100 afterwards
  // shows that neither was taken as progress, although the first is answered with S_OK.
  EXPECT_EQ(p->OnDeviceEvent(sender, 5, other.get()), S_OK);
  EXPECT_EQ(p->OnDeviceEvent(other.get(), 5, nullptr), S_FALSE);
  EXPECT_EQ(p->ProgressPosition(), 100);
  // Zero changes the text to the completion message and also puts the bar back to 0.
  EXPECT_EQ(p->OnDeviceEvent(sender, 0, nullptr), S_OK);
  EXPECT_EQ(p->WaitText(), "Reading data completed...");
  EXPECT_EQ(p->ProgressPosition(), 0);
  // As a DWORD, -1 is the largest value, so it must be recognised before the limit of 100 is
  // applied. The form is hidden but still exists, which is why it can be asked for its visibility.
  EXPECT_EQ(p->OnDeviceEvent(sender, static_cast<DWORD>(-1), nullptr), S_OK);
  EXPECT_FALSE(p->WaitForm()->isVisible());
  p->EndWait();
  // Events of a read on the device's thread reach the page through the user-interface thread;
  // the bar stands at 2 when the read starts.
  device->setProgress({10, 60});
  // Begins at -1, a position not expected from the bar, so a hook that did not run can't pass for
  // a reading.
  int atStart = -1;
  device->setCallHook([&](const std::string& op) {
    if (op == "ReadRouteData") runOnGuiAndWait([&] { atStart = p->ProgressPosition(); });
  });
  select(ref, 1);
  form(ref)->btnReadData->click();
  EXPECT_EQ(atStart, 2);
  EXPECT_EQ(device->calls().back(), "ReadRouteData 11");
  // The text keeps the last percentage of the read, 60, while the bar has gone back to 0.
  EXPECT_EQ(p->WaitText(), "Reading data (60%)");
  EXPECT_EQ(p->ProgressPosition(), 0);
  EXPECT_TRUE(boxes.empty());
}

// One property storage outlives the pages of this test. Each page is destroyed at the end of its
// block, so whatever the next one shows must have come from that storage.
TEST_F(Pcx45Page, PortAndBaudAreStoredAsTwoIndexes) {
  auto props = qx::fakes::FakeUserPropStorage::create();
  device->setUserProps(props.get());
  {
    PageRef ref = showPage();
    form(ref)->cbbDataPort->setCurrentIndex(2);
    form(ref)->cbbDataRate->setCurrentIndex(2);
    // Choosing other entries marks the page as modified, and applying then writes the choice
    // without a connection being made.
    EXPECT_EQ(ref.eo()->IsModified(), S_OK);
    EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  }
  qx::ComPtr<IIntArray> stored;
  ASSERT_EQ(props->GetUserProp(0, 0, CLSID_IntArray, IID_IIntArray, stored.put_void()), S_OK);
  // The array holds exactly two entries, the port index and then the rate index. Reordering the
  // entries of either list would change the meaning of arrays already stored.
  ASSERT_EQ(stored->GetCount(), 2u);
  EXPECT_EQ(stored->Ary()[0], 2u);
  EXPECT_EQ(stored->Ary()[1], 2u);
  {
    PageRef ref = showPage();
    EXPECT_EQ(form(ref)->cbbDataPort->currentText(), "COM3");
    EXPECT_EQ(form(ref)->cbbDataRate->currentText(), "19200");
    // Filling the lists from stored values must not count as a user's change.
    EXPECT_NE(ref.eo()->IsModified(), S_OK);
  }
  // Indexes outside the lists, or an array of another size, give the defaults.
  struct Case {
    std::vector<ULONG> values;
  };
  // The first case has the right size but indexes outside the lists. The other two hold the valid
  // index 2, which would give COM3 if the size were not checked, so only the size can be the
  // reason for the defaults.
  for (const Case& c : {Case{{7, static_cast<ULONG>(-1)}}, Case{{2, 2, 2}}, Case{{2}}}) {
    qx::ComPtr<IIntArray> a;
    ASSERT_EQ(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, a.put_void()), S_OK);
    for (ULONG v : c.values) a->Add(v);
    // Each round replaces the array stored under the same key before a new page reads it.
    ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntArray, a.get()), S_OK);
    PageRef ref = showPage();
    EXPECT_EQ(form(ref)->cbbDataPort->currentText(), "COM2");
    EXPECT_EQ(form(ref)->cbbDataRate->currentText(), "57600");
  }
}

// Follows one connection through deleting, declining, loading and failing. The steps build on each
// other: the row counts, the selection and the answer left by one step are the starting point of
// the next.
TEST_F(Pcx45Page, DeviceRoutes) {
  PageRef ref = showPage();
  auto* f = form(ref);
  EXPECT_EQ(f->cbbDataRoute->count(), 2);
  // The nodes are kept in the order of the combo box entries, so the chosen index finds the route
  // to load.
  EXPECT_EQ(page(ref)->RouteNodes(), (std::vector<OBJID>{route1, route2}));
  f->btnConnect->click();
  // Deleting the last of five: the selection falls on the new last row.
  select(ref, 4);
  f->btnDeleteRoute->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"The route will be deleted.\n\nProceed?");
  EXPECT_EQ(boxes[0].caption, u"Message");
  // The list is read from the device again after the deletion, not edited in place.
  EXPECT_EQ(device->calls().back(), "GetRoutes");
  EXPECT_EQ(rows(ref), QStringList({"|3|0", "Morning|4|4", "Evening|5|2", "Noon|1|1"}));
  // The old index 4 no longer exists after the deletion, so the selection is limited to the last
  // row, 3.
  EXPECT_EQ(selected(ref), 3);
  // Declined: nothing happens. Row 0 asks about the out-of-route points.
  answer = IDNO;
  select(ref, 0);
  // Taken after the selection change, so that only calls caused by the click would alter the
  // count.
  const size_t before = device->calls().size();
  f->btnDeleteRoute->click();
  EXPECT_EQ(boxes.back().text, u"All out-of-route points will be deleted.\n\nProceed?");
  EXPECT_EQ(device->calls().size(), before);
  // Loading a route selects the last row, the route just written.
  select(ref, 1);
  // Index 1 is the second route of the container. The answer is still IDNO, and the load goes
  // through all the same.
  f->cbbDataRoute->setCurrentIndex(1);
  f->btnLoadRoute->click();
  // The load is the last call but one, because the page reads the list again after it.
  EXPECT_EQ(device->calls()[device->calls().size() - 2], "LoadRoute Evening");
  EXPECT_EQ(rows(ref).size(), 5);
  // The device already held an "Evening" with 5 and 2. The loaded route gets a row of its own, so
  // a name does not identify a row.
  EXPECT_EQ(rows(ref).back(), "Evening|0|0");
  EXPECT_EQ(selected(ref), 4);
  // A device error on load is reported with the device's text.
  device->fail("LoadRoute", E_FAIL, 20);
  f->btnLoadRoute->click();
  EXPECT_EQ(boxes.back().text, u"The number of routes stored in the device exceeds permitted value.");
  EXPECT_EQ(rows(ref).size(), 5);
  // A row that the last list read does not cover starts nothing.
  {
    const size_t calls = device->calls().size();
    const size_t shown = boxes.size();
    // Added directly to the widget, this item becomes row 5, while the page knows five routes, 0
    // to 4. Using the row as an index without a range check would read past the end of that list.
    new QTreeWidgetItem(f->ListView_Routes, QStringList{"Stale", "1", "1"});
    select(ref, 5);
    f->btnReadData->click();
    f->btnDeleteRoute->click();
    EXPECT_EQ(device->calls().size(), calls);
    EXPECT_EQ(boxes.size(), shown);
  }
  // A list answered S_FALSE empties the rows without a message.
  const size_t shown = boxes.size();
  // From here on the device has no list to give. The page treats this as an empty list, not as an
  // error.
  device->setNoRouteList(true);
  page(ref)->RefreshDeviceRoutes();
  EXPECT_EQ(f->ListView_Routes->topLevelItemCount(), 0);
  EXPECT_EQ(boxes.size(), shown);
  EXPECT_FALSE(f->btnReadData->isEnabled());
  // With no rows nothing starts.
  const size_t calls = device->calls().size();
  // The methods are called directly, because clicking a disabled button does nothing and would
  // leave their own checks untested.
  page(ref)->ReadData();
  page(ref)->DeleteRoute();
  EXPECT_EQ(device->calls().size(), calls);
}

// The status is changed after connecting, so the serial number 99 can appear only if the page
// shows a newly obtained status. The second click covers a device that rejects the call.
TEST_F(Pcx45Page, TimeSynchronisationShowsTheNewStatus) {
  PageRef ref = showPage();
  form(ref)->btnConnect->click();
  device->setStatus(pcx45Status(3, 99, 2048).get());
  form(ref)->btnTimeSync->click();
  EXPECT_EQ(device->calls().back(), "SetDeviceInfo 0");
  EXPECT_TRUE(form(ref)->Memo->toPlainText().contains("Serial number: 99"));
  device->fail("SetDeviceInfo", E_FAIL, 9);
  form(ref)->btnTimeSync->click();
  EXPECT_EQ(boxes.back().text, u"Channel is not open yet.");
}

// ---- out-of-route points ----

// Two icons that draw the same picture (neither of them null).
bool samePicture(const QIcon& a, const QIcon& b) {
  // QIcon has no comparison of its own, so both are drawn at 16 by 16 and the pixels compared.
  // Null icons are refused first, since two of them would both give empty images and count as
  // equal.
  return !a.isNull() && !b.isNull() && a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

// Drives the save dialog without a user: the page hands the dialog to a runner, which performs the
// steps of the test and returns the dialog's result. The saved points are then read back from the
// container, so dialog and storage are checked separately.
class OutRouteSave : public Pcx45Page {
 protected:
  // Reads row 0 and runs the dialog with `drive`.
  void readOutOfRoute(const PageRef& ref, std::function<void(TFormSaveOutRoute&)> drive) {
    // A new runner is installed on each call because it refers to this call's own steps. Returning
    // d.result() passes on whether those steps accepted or rejected the dialog.
    page(ref)->SetDialogRunner([&](TFormSaveOutRoute& d) {
      ++dialogs;
      drive(d);
      return d.result();
    });
    // Row 0 needs a last column above 0, or the read button stays disabled and the click has no
    // effect. Tests therefore set the routes to match before connecting.
    select(ref, 0);
    form(ref)->btnReadData->click();
  }
  // Selects one point and one machine and presses the add button. A fatal assertion here leaves
  // only this helper, not the test that called it.
  static void assign(TFormSaveOutRoute& d, int point, int machine) {
    d.lvPoints->clearSelection();
    d.lvPoints->topLevelItem(point)->setSelected(true);
    d.lvMachines->clearSelection();
    d.lvMachines->topLevelItem(machine)->setSelected(true);
    ASSERT_TRUE(d.btnAdd->isEnabled());
    d.btnAdd->click();
  }
  // The machine row of a machine by its own name.
  static int machineRow(TFormSaveOutRoute& d, const QString& name) {
    // Column 1 holds the machine's name and column 0 the path above it. The first match wins, and
    // -1 means there is none.
    for (int i = 0; i < d.lvMachines->topLevelItemCount(); ++i)
      if (d.lvMachines->topLevelItem(i)->text(1) == name) return i;
    return -1;
  }
  // Collects the points of all out-of-route nodes below the machine into one list. Two nodes would
  // look the same as one, so the number of nodes has to be checked separately.
  std::vector<std::u16string> savedBelow(const OBJID& machine) {
    std::vector<std::u16string> names;
    const auto nodes = childrenOf(machine, CLSID_OutRoute);
    for (const auto& n : nodes) {
      EXPECT_EQ(n.second, u"Out-of-route points");
      qx::ObjInfoHolder points;
      EXPECT_EQ(container->EnumChildren(&n.first, F_OBJINFO_NAME, points.get()), S_OK);
      for (const auto& p : points.names()) names.push_back(p);
    }
    return names;
  }
  // Counts runner calls, which lets a test tell a dialog that did not open from one that opened
  // and saved nothing.
  int dialogs = 0;
};

TEST_F(OutRouteSave, PointsAreSavedBelowTheMachinesTheyAreAssignedTo) {
  device->setRoutes({{u"", 0, 3, 3}, {u"Morning", 11, 4, 4}});
  // The last number selects the measurement text: 0 is Waveform, 1 is Spectrum and 2 is Envelope
  // spectrum. The 1 in the middle gives the second point the multi-point picture. The shared name
  // and the empty one exercise the naming on save.
  device->setOutPoints({{u"A", 0, 0}, {u"A", 1, 1}, {u"", 0, 2}});
  // A decoy: machine "y" inside a node "x" of the same shop, with its own node for saved points.
  // Joined path texts would take the "x\y" machine's points there.
  const OBJID x = container->add(segment, u"x", CLSID_SegmentNode);
  const OBJID decoy = container->add(x, u"y", CLSID_MachineNode);
  // The node already exists, so a point sent to the wrong machine would be stored there and found
  // by the count at the end.
  const OBJID decoyNode = container->add(decoy, u"Out-of-route points", CLSID_OutRoute);
  PageRef ref = showPage();
  form(ref)->btnConnect->click();
  readOutOfRoute(ref, [&](TFormSaveOutRoute& d) {
    ASSERT_EQ(d.lvPoints->topLevelItemCount(), 3);
    EXPECT_EQ(d.lvPoints->topLevelItem(0)->text(0), "A");
    EXPECT_EQ(d.lvPoints->topLevelItem(2)->text(1), "3");
    EXPECT_EQ(d.lvPoints->topLevelItem(0)->text(2), "Waveform");
    EXPECT_EQ(d.lvPoints->topLevelItem(1)->text(2), "Spectrum");
    EXPECT_EQ(d.lvPoints->topLevelItem(2)->text(2), "Envelope spectrum");
    EXPECT_TRUE(d.lvPoints->topLevelItem(0)->isSelected());
    ASSERT_EQ(d.lvMachines->topLevelItemCount(), 3);
    // The pictures: the device's window icon, a two-channel point's own image, every machine's.
    EXPECT_TRUE(samePicture(d.windowIcon(), resIcon(u"ICON_PCX45")));
    // Rows pick their pictures by index, so the list must have one entry for each entry of
    // kOutRouteImages, in the same order.
    ASSERT_EQ(d.ImageList1.size(), std::size(kOutRouteImages));
    for (const QIcon& image : d.ImageList1) EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(samePicture(d.lvPoints->topLevelItem(0)->icon(0), d.ImageList1[iconPoint]));
    EXPECT_TRUE(samePicture(d.lvPoints->topLevelItem(1)->icon(0), d.ImageList1[iconMultiPoint]));
    // If both pictures were alike, the two checks above would pass even with the indexes swapped.
    EXPECT_FALSE(samePicture(d.ImageList1[iconPoint], d.ImageList1[iconMultiPoint]));
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(samePicture(d.lvMachines->topLevelItem(i)->icon(0), d.ImageList1[iconMachine])) << i;
    // With both arrows disabled a double click does nothing; Enter presses the enabled arrow.
    d.lvMachines->clearSelection();
    // Point 0 is still selected, but adding needs a machine too, and going back needs an assigned
    // point.
    EXPECT_FALSE(d.btnAdd->isEnabled());
    EXPECT_FALSE(d.btnBack->isEnabled());
    d.PointActivated();
    EXPECT_TRUE(d.lvPoints->topLevelItem(0)->text(3).isEmpty());
    d.lvMachines->topLevelItem(0)->setSelected(true);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter presses add the first time and back the second, because assigning the point switches
    // which arrow is enabled. sendEvent delivers at once and does not take ownership, so the same
    // event object can be sent twice.
    QCoreApplication::sendEvent(d.lvPoints, &enter);
    EXPECT_FALSE(d.lvPoints->topLevelItem(0)->text(3).isEmpty());
    QCoreApplication::sendEvent(d.lvPoints, &enter);
    EXPECT_TRUE(d.lvPoints->topLevelItem(0)->text(3).isEmpty());
    const int pump = machineRow(d, "Pump");
    const int xy = machineRow(d, "y");
    ASSERT_GE(pump, 0);
    ASSERT_GE(xy, 0);
    // The name contains a backslash, so the text is divided at the last one: path ending in "Shop
    // 1\x", name "y". The row must nevertheless stand for machine2, where the point is expected
    // after saving.
    EXPECT_TRUE(d.lvMachines->topLevelItem(xy)->text(0).endsWith("Shop 1\\x"));
    EXPECT_FALSE(d.btnOK->isEnabled());
    assign(d, 0, pump);
    EXPECT_TRUE(d.btnOK->isEnabled());
    EXPECT_EQ(d.lvPoints->topLevelItem(0)->text(3), "Pump");
    // Removing the only assignment disables saving again.
    d.btnBack->click();
    EXPECT_FALSE(d.btnOK->isEnabled());
    EXPECT_TRUE(d.lvPoints->topLevelItem(0)->text(3).isEmpty());
    assign(d, 0, pump);
    assign(d, 1, pump);
    assign(d, 2, xy);
    d.btnOK->click();
  });
  EXPECT_EQ(dialogs, 1);
  // Both points are called "A". The second is stored as "A(1)", because names below one node must
  // differ.
  EXPECT_EQ(savedBelow(machine1), (std::vector<std::u16string>{u"A", u"A(1)"}));
  // The machine named "x\y" gets its own point: no path text can lead elsewhere.
  EXPECT_EQ(savedBelow(machine2), (std::vector<std::u16string>{u"Point"}));
  qx::ObjInfoHolder decoyPoints;
  ASSERT_EQ(container->EnumChildren(&decoyNode, F_OBJINFO_NAME, decoyPoints.get()), S_OK);
  // The existing node is still empty, so the machine was found by its identity and not by its
  // displayed path.
  EXPECT_EQ(decoyPoints->nCount, 0u);
  EXPECT_TRUE(boxes.empty());

  // A second save finds the node again.
  readOutOfRoute(ref, [&](TFormSaveOutRoute& d) {
    // The device still returns three points, but only this one is assigned; the other two are left
    // out of the save.
    assign(d, 0, machineRow(d, "Pump"));
    d.btnOK->click();
  });
  EXPECT_EQ(childrenOf(machine1, CLSID_OutRoute).size(), 1u);
  // "A" and "A(1)" are taken from the first save, so the counter goes on to "A(2)".
  EXPECT_EQ(savedBelow(machine1), (std::vector<std::u16string>{u"A", u"A(1)", u"A(2)"}));
}

TEST_F(OutRouteSave, AFailingPointIsReportedAndTheOthersSaved) {
  device->setRoutes({{u"", 0, 2, 2}});
  // Names longer than any fixed buffer pass whole.
  const std::u16string longName(300, u'L');
  device->setOutPoints({{u"P1", 0, 0}, {longName, 0, 0}});
  // Only the first point fails, with code 13. The one after it must still be read, so the loop
  // over the points may not stop at an error.
  device->failPoint(0, E_FAIL, 13);
  PageRef ref = showPage();
  form(ref)->btnConnect->click();
  readOutOfRoute(ref, [&](TFormSaveOutRoute& d) {
    // Both points go to the same machine, so its content shows directly which of them was stored.
    assign(d, 0, 0);
    assign(d, 1, 0);
    d.btnOK->click();
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Insufficient device memory.");
  EXPECT_EQ(savedBelow(machine1), (std::vector<std::u16string>{longName}));
}

// The answer is changed between the two attempts to close, which puts the declined and the
// accepted question into one dialog. The second half reads again with no points left on the
// device.
TEST_F(OutRouteSave, CancelAsksAndNoPointsShowNoDialog) {
  device->setRoutes({{u"", 0, 1, 1}});
  device->setOutPoints({{u"P1", 0, 0}});
  PageRef ref = showPage();
  form(ref)->btnConnect->click();
  answer = IDNO;
  readOutOfRoute(ref, [&](TFormSaveOutRoute& d) {
    // The runner replaces the usual execution, so the dialog has to be shown here. Otherwise it
    // would be invisible from the start and the check after the second reject would prove nothing.
    d.show();
    d.reject();
    EXPECT_TRUE(d.isVisible());  // kept open
    answer = IDYES;
    d.reject();
    EXPECT_FALSE(d.isVisible());
  });
  // Each reject asks once, so the first refusal does not silence the second question.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"This will disable downloading out-of-route measurements.\n\nProceed?");
  EXPECT_EQ(boxes[0].caption, u"Out-of-route points");
  EXPECT_TRUE(childrenOf(machine1, CLSID_OutRoute).empty());
  // No points read: only the warning.
  boxes.clear();
  // The route list still gives row 0 one measurement, so reading is allowed and it is the read
  // itself that finds no points.
  device->setOutPoints({});
  readOutOfRoute(ref, [&](TFormSaveOutRoute&) {});
  // Still the one dialog of the first read.
  EXPECT_EQ(dialogs, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"No points with data.");
  EXPECT_EQ(boxes[0].caption, u"Out-of-route points");
}

// ---- PCX-25 ----

class Pcx25Page : public CollectorPageTest {
 protected:
  // No routes are set: this model's page hides the route list and shows two counters instead.
  void SetUp() override {
    CollectorPageTest::SetUp();
    build(Model::Pcx25);
  }
};

// Goes through one connection of this model. The parts specific to it are the counters, the
// separate buttons for route and out-of-route data, and the hidden route list and time button.
TEST_F(Pcx25Page, ConnectShowsCountersAndReadsPoints) {
  PageRef ref = showPage();
  auto* f = form(ref);
  EXPECT_EQ(f->cbbDataPort->currentText(), "COM2");
  EXPECT_EQ(f->cbbDataRate->currentText(), "115200");
  EXPECT_EQ(f->lblDataPointCnt->text(), "-");
  EXPECT_TRUE(f->ListView_Routes->isHidden());
  EXPECT_TRUE(f->btnTimeSync->isHidden());
  // Index 4 is sent as 5, the same shift by one as for the other model.
  f->cbbDataRate->setCurrentIndex(4);
  f->btnConnect->click();
  EXPECT_EQ(device->calls().at(0), "Connect COM2 5");
  EXPECT_EQ(f->Memo->toPlainText(), " PCX-25 #7   Version: 2,   Serial number: 77\n"
                                    " Device date/time:   2023-12-31   23:59\n Free memory (KB):   25600");
  EXPECT_EQ(f->lblDataPointCnt->text(), "12");
  EXPECT_EQ(f->lblDataMeasPointsCnt->text(), "5");
  EXPECT_TRUE(f->btnReadDataOutRoute->isEnabled());
  // Loading a route reads the status again.
  device->setStatus(pcx25Status("PCX-25 #7", 40, 0).get());
  f->cbbDataRoute->setCurrentIndex(0);
  f->btnLoadRoute->click();
  EXPECT_EQ(device->calls().back(), "GetDeviceInfo");
  EXPECT_EQ(f->lblDataPointCnt->text(), "40");
  // Route data never opens the dialog; out-of-route points without data only warn.
  int dialogs = 0;
  // Counts any opening, so the check after the route read would notice one even though
  // out-of-route points are present.
  page(ref)->SetDialogRunner([&](TFormSaveOutRoute&) { return ++dialogs; });
  device->setOutPoints({{u"Q", 0, 1}});
  f->btnReadDataRoute->click();
  // The argument tells the reads apart: 1 asks for route data, 0 for out-of-route points.
  EXPECT_EQ(device->calls().back(), "ReadRouteData 1");
  EXPECT_EQ(dialogs, 0);
  device->setOutPoints({});
  f->btnReadDataOutRoute->click();
  EXPECT_EQ(device->calls().back(), "ReadRouteData 0");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"No points with data.");
  device->setOutPoints({{u"Q", 0, 1}});
  page(ref)->SetDialogRunner([&](TFormSaveOutRoute& d) {
    ++dialogs;
    EXPECT_EQ(d.lvPoints->topLevelItem(0)->text(0), "Q");
    EXPECT_EQ(d.lvPoints->topLevelItem(0)->text(2), "Waveform");
    // The dialog opens without a selected point for this model, while for the other one the first
    // point is selected.
    EXPECT_TRUE(d.lvPoints->selectedItems().isEmpty());
    EXPECT_TRUE(samePicture(d.windowIcon(), resIcon(u"ICON_PCX25")));
    EXPECT_FALSE(samePicture(d.windowIcon(), resIcon(u"ICON_PCX45")));
    EXPECT_TRUE(samePicture(d.lvPoints->topLevelItem(0)->icon(0), d.ImageList1[iconPoint]));
    // Zero is QDialog's Rejected result, so the dialog ends here without being accepted.
    return 0;
  });
  f->btnReadDataOutRoute->click();
  EXPECT_EQ(dialogs, 1);
  // Errors use the collector's table and caption.
  device->fail("ReadRouteData", E_FAIL, 12);
  f->btnReadDataRoute->click();
  EXPECT_EQ(boxes.back().text, u"Incorrect route.");
  EXPECT_EQ(boxes.back().caption, u"PCX-25 Collector");
  f->btnBreak->click();
  EXPECT_EQ(f->lblDataPointCnt->text(), "-");
  EXPECT_EQ(f->lblDataMeasPointsCnt->text(), "-");
}

}  // namespace

namespace {

// Checks the class table and the registry entries without a device; it builds on the plain page
// fixture for that reason.
class DeviceRows : public PageTest {};

TEST_F(DeviceRows, RowsAndRegistration) {
  // One row per class. The icon begins with a comma and is compared in that form, both in the
  // table and in the registry.
  struct Case {
    GUID clsid;
    const char16_t* description;
    const char16_t* icon;
    GUID served;
    GUID category;
    DWORD name, priority;
  };
  const Case cases[] = {
      {CLSID_CollectorPCX45ConnectionViewer, u"Collector PCX45 Connection Viewer", u",ICON_PCX45",
       CLSID_CollectorPCX45, CATID_QxPageViewer, 2158, 2100},
      {CLSID_CollectorPCX25ConnectionViewer, u"Collector PCX25 Connection Viewer", u",ICON_PCX25",
       CLSID_CollectorPCX25, CATID_QxPageViewer, 2158, 2100},
      {CLSID_DevicePCX45PropEditor, u"Collector PCX45 Property Editor", u",ICON_TEXTPAGE1", CLSID_CollectorPCX45,
       CATID_QxPageEditor, 2150, 100},
      {CLSID_DevicePCX45PropViewer, u"Collector PCX45 Property Viewer", u",ICON_TEXTPAGE1", CLSID_CollectorPCX45,
       CATID_QxPageViewer, 2150, 5000},
      {CLSID_DevicePCX25PropEditor, u"Device PCX25 Property Editor", u",ICON_TEXTPAGE1", CLSID_CollectorPCX25,
       CATID_QxPageEditor, 2150, 100},
      {CLSID_DevicePCX25PropViewer, u"Device PCX25 Property Viewer", u",ICON_TEXTPAGE1", CLSID_CollectorPCX25,
       CATID_QxPageViewer, 2150, 5000},
  };
  // Registration comes before the loop, because the registry checks at its end read what this run
  // has written.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("PageViewers").string()}), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toQString(c.description).toStdString());
    const tagFactoryData* row = nullptr;
    for (size_t i = 0; i < kPageClassTableSize; ++i)
      if (*kPageClassTable[i].pClsid == c.clsid) row = &kPageClassTable[i];
    // The pointer stays null when no table row has the class id, and the lines below use it
    // unchecked.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::u16string(row->pszDescription), c.description);
    EXPECT_EQ(std::u16string(row->pszIcon), c.icon);
    EXPECT_EQ(std::u16string(row->pszThreadingModel), u"Both");
    EXPECT_EQ(row->dwLocaleNameId, c.name);
    EXPECT_EQ(*row->ppCategories[0], CATID_ARV_Viewer);
    EXPECT_EQ(*row->ppCategories[1], c.category);
    // Both pointer lists end with a null entry. Checking it proves that there are two categories
    // and, further down, one served class, and that a reader of the table will stop there.
    EXPECT_EQ(row->ppCategories[2], nullptr);
    EXPECT_EQ(*row->ppServedClasses[0], c.served);
    EXPECT_EQ(row->ppServedClasses[1], nullptr);
    EXPECT_EQ(row->dwViewerGroupNumber, 1u);
    EXPECT_EQ(row->dwViewerPriority, c.priority);
    EXPECT_EQ(row->pszProgId, nullptr);
    // The page is also created from its class id, so the table's served class is compared with
    // what the object itself reports.
    PageRef ref(c.clsid);
    ASSERT_NE(ref.page, nullptr);
    EXPECT_EQ(ref.page->PageClass(), c.clsid);
    EXPECT_EQ(ref.page->ServedClass(), c.served);
    // Registered by the library.
    const std::u16string key = std::u16string(u"CLSID\\") + GuidToString(c.clsid);
    // The default value of the class key holds the description.
    EXPECT_EQ(qx::test::readClassesString(key), c.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\DefaultIcon"), c.icon);
  }
}

}  // namespace
