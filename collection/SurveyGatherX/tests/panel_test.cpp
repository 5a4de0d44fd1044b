// The collector panel offscreen: its states through a course of view operations, the mismatch
// box and tooltip, the device texts, the commands and the texts by language.
#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QToolTip>
#include <QPushButton>
#include <QTimer>

#include <map>

#include "qx/resource.h"
#include "sgx_fixture.h"

namespace surveygatherx::test {
namespace {

using P = CCollectorPanel;

// Lists the enabled buttons by id in the order of the array, not by number: with 207, 203 and 205
// enabled the result is "207,203,205". An empty string means that all five are off. Each id must
// exist in `w`, since the lookup's result is dereferenced.
std::string enabledButtons(QWidget* w) {
  std::string s;
  for (int id : {P::kConnect, P::kDisconnect, P::kShowConfiguration, P::kSyncTime, P::kCollect})
    if (child<QPushButton>(w, id)->isEnabled()) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

QString text(QWidget* w, int id) { return child<QLabel>(w, id)->text(); }
QColor statusColour(QWidget* w) { return child<QLabel>(w, P::kStatusLine)->palette().color(QPalette::WindowText); }

// Runs the pending events before it looks, so whatever the panel has queued has happened by then.
// The scan covers the whole application and skips hidden boxes, so a closed box no longer counts.
std::vector<QMessageBox*> mismatchBoxes() {
  QApplication::processEvents();
  std::vector<QMessageBox*> boxes;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(t); b && b->objectName() == "mismatch" && b->isVisible())
      boxes.push_back(b);
  return boxes;
}

// A set whose channel 1 matches or not (Fhigh), model DRK-411, serial 0, firmware 3.2.
void fill(SetCfg* cfg, bool match) {
  // Starts from an empty set, so a second call in one test leaves nothing of the first.
  cfg->set = {};
  cfg->set.deviceModel = u"DRK-411";
  cfg->set.serialNumber = 0;
  // The major number is in the high word and the minor in the low one: 0x00030002 is shown as
  // "3.2".
  cfg->set.firmwareVersion = 0x00030002;
  cfg->set.unitNames.add(101, u"mm/s");
  cfg->set.programVibration.add(1, {101, 1000.0f, 1024, u"P1", u"Bearing"});
  // Unit 101 stands on both sides, so only the 1000.5 against 1000.0 makes the mismatch.
  cfg->set.deviceVibration.add(1, {101, match ? 1000.0f : 1000.5f, 1024});
}

// The panel holds a pointer to the processor, which holds one to the configuration. Members are
// destroyed in reverse order, so the panel has to stay declared after both.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::setResourceLanguage(1033);  // the panel's language until InitializeView
    // The probe answers GetCfgProcessor with this pointer while it is set, so a later fill(&cfg,
    // ...) changes what the panel is given without another call.
    processor.cfg = &cfg;
    panel.SetTaskProcessor(&processor);
    w = panel.Create(nullptr);
    // The children of a hidden window are not visible, so the isVisible checks on the labels need
    // the window shown.
    w->show();
  }
  // A test may end with its box still open, as AFailingComparisonKeepsCollectOff does. The events
  // run here while the panel is still alive.
  void TearDown() override {
    for (QMessageBox* b : mismatchBoxes()) b->close();
    QApplication::processEvents();
  }
  CancelProbe processor;
  SetCfg cfg;
  CCollectorPanel panel;
  QWidget* w = nullptr;
};

// One long sequence: every step starts from the state the one before it left, so steps cannot be
// moved or removed alone.
TEST_F(PanelTest, TheStatesFollowTheCourseOfAConnection) {
  EXPECT_EQ(enabledButtons(w), "");
  EXPECT_EQ(text(w, P::kChannelLine), "No data");
  EXPECT_EQ(text(w, P::kStatusLine), "No connection");

  panel.InitializeView(QStringLiteral("COM1: 115200, address 3"), 1033);
  EXPECT_EQ(enabledButtons(w), "201");
  EXPECT_EQ(text(w, P::kChannelLine), "COM1: 115200, address 3");

  // Connecting enables Disconnect (207) and SyncTime (205) at once; Collect (206) waits for
  // EnableCommands.
  panel.ShowConnected();
  EXPECT_EQ(enabledButtons(w), "207,205");
  EXPECT_EQ(text(w, P::kStatusLine), "Connection established:");
  EXPECT_EQ(statusColour(w), kConnectedColour);
  panel.EnableCommands();
  EXPECT_EQ(enabledButtons(w), "207,205,206") << "Collect until the comparison says otherwise";

  // A mismatching configuration: Collect off, the box once, the tooltip over Collect only.
  fill(&cfg, false);
  // The configurations are compared here: Collect goes off on the mismatch, while
  // ShowConfiguration (203) comes on either way.
  panel.ShowDeviceInfo();
  EXPECT_EQ(enabledButtons(w), "207,203,205");
  EXPECT_EQ(text(w, P::kModel), "DRK-411");
  EXPECT_EQ(text(w, P::kSerial), "0");
  EXPECT_EQ(text(w, P::kFirmware), "3.2");
  EXPECT_TRUE(child<QLabel>(w, P::kModel)->isVisible());
  std::vector<QMessageBox*> boxes = mismatchBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->windowTitle(), "Establishing connection");
  EXPECT_EQ(boxes[0]->text(), "Data acquisition impossible:\nDevice/System configuration mismatch.");
  // Closed now so that the later check for no boxes, after the matching configuration, counts only
  // new ones.
  boxes[0]->close();
  // The geometry is in the panel's coordinates, the ones TooltipAt takes. The rectangle is used
  // again below, after the disconnection and after the match.
  const QRect collect = child<QPushButton>(w, P::kCollect)->geometry();
  // The same message as in the box, with a space in place of its line break.
  EXPECT_EQ(panel.TooltipAt(collect.center()), "Data acquisition impossible: Device/System configuration mismatch.");
  EXPECT_TRUE(panel.TooltipAt(child<QPushButton>(w, P::kConnect)->geometry().center()).isEmpty());
  // The mouse over the disabled button reaches the panel, which shows the tip.
  QMouseEvent move(QEvent::MouseMove, QPointF(collect.center()), QPointF(w->mapToGlobal(collect.center())),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers before it returns, so the tooltip can be read on the next line.
  QApplication::sendEvent(w, &move);
  EXPECT_EQ(QToolTip::text(), "Data acquisition impossible: Device/System configuration mismatch.");
  QToolTip::hideText();
  panel.EnableCommands();
  EXPECT_EQ(enabledButtons(w), "207,203,205") << "a task's end keeps Collect off on a mismatch";

  // A fatal failure: red, and red after the disconnection; a new connection is green.
  panel.ShowStatus({1, u"lost", 3});
  // The failure is recorded within ShowStatus itself; the dialog opens only when the posted
  // message is handled.
  EXPECT_TRUE(panel.ConnectionFailed());
  EXPECT_EQ(statusColour(w), kFailedColour);
  bool shown = false;
  // The timer must be set before processEvents, which does not return while the modal dialog is
  // open. Its callback makes the checks and ends the dialog; `shown` proves that it ran, as
  // otherwise its expectations would be skipped unnoticed.
  QTimer::singleShot(0, [&] {  // in the status dialog's own loop, opened by the posted message
    shown = panel.StatusDialog().IsOpen();
    EXPECT_EQ(panel.StatusDialog().Kind(), kStatusFatal);
    EXPECT_EQ(child<QLabel>(panel.StatusDialog().Window(), CStatusDialog::kMessageId)->text(), "lost");
    panel.StatusDialog().EndDialog(0);
  });
  QApplication::processEvents();
  EXPECT_TRUE(shown);
  panel.ShowDisconnected();
  EXPECT_EQ(enabledButtons(w), "201,203") << "Show configuration keeps its state";
  EXPECT_EQ(statusColour(w), kFailedColour);
  EXPECT_FALSE(child<QLabel>(w, P::kModel)->isVisible());
  EXPECT_TRUE(panel.TooltipAt(collect.center()).isEmpty()) << "matching again after the disconnection";
  panel.ShowConnected();
  EXPECT_EQ(statusColour(w), kConnectedColour);

  // A matching configuration: Collect on, no box, no tooltip.
  panel.EnableCommands();
  fill(&cfg, true);
  panel.ShowDeviceInfo();
  EXPECT_EQ(enabledButtons(w), "207,203,205,206");
  EXPECT_TRUE(mismatchBoxes().empty());
  EXPECT_TRUE(panel.TooltipAt(collect.center()).isEmpty());

  panel.ShowDisconnected();
  // The new connection cleared the failure, so this disconnection gives the line its ordinary
  // colour, where the one after the fatal status left it red.
  EXPECT_EQ(statusColour(w), w->palette().color(QPalette::ButtonText));
  // Unlike ShowDisconnected, this turns ShowConfiguration off too.
  panel.ShowNotInitialized();
  EXPECT_EQ(enabledButtons(w), "");
  EXPECT_EQ(text(w, P::kChannelLine), "No data");
}

// The connection's name and the device's model read as markup ("<B>", "<i>" are tags) are shown
// as written.
TEST_F(PanelTest, TheConnectionAndTheModelAreShownAsWritten) {
  // QLabel::text returns the string as it was set even when the label renders it as markup, so it
  // could not tell the difference. The accessible name has the markup taken out: "<B>COM1" read as
  // rich text would give "COM1".
  auto shown = [this](int id) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child<QLabel>(w, id));
    return a ? a->text(QAccessible::Name) : QString();
  };
  panel.InitializeView(QStringLiteral("<B>COM1"), 1033);
  EXPECT_EQ(shown(P::kChannelLine), "<B>COM1");
  panel.ShowConnected();
  panel.EnableCommands();
  fill(&cfg, true);
  // Set after fill, which replaces the whole set, and before ShowDeviceInfo, which shows it.
  cfg.set.deviceModel = u"DRK <i>x</i>";
  panel.ShowDeviceInfo();
  EXPECT_EQ(shown(P::kModel), "DRK <i>x</i>");
}

TEST_F(PanelTest, AFailingComparisonKeepsCollectOff) {
  panel.InitializeView(QString(), 1033);
  panel.ShowConnected();
  panel.EnableCommands();
  // Collect has to be on first, or the check below would not show that the comparison turned it
  // off.
  ASSERT_EQ(enabledButtons(w), "207,205,206");
  CfgProcessor real;  // no units-difference object: the unit test cannot tell
  ASSERT_EQ(real.SetUnitsDiff(nullptr), E_POINTER);
  struct FailingCfg : SetCfg {
    // The set is filled as matching, so only this failure can keep Collect off: a comparison that
    // fails counts as a mismatch, with its box.
    HRESULT CompareUnits(LONG, LONG) override { return E_FAIL; }
  } failing;
  fill(&failing, true);
  processor.cfg = &failing;
  panel.ShowDeviceInfo();
  EXPECT_EQ(enabledButtons(w), "207,203,205");
  EXPECT_EQ(mismatchBoxes().size(), 1u);
}

TEST_F(PanelTest, TheDeviceStateTexts) {
  panel.InitializeView(QString(), 1033);
  // Bits are numbered from 1 in the text: 0x8005 has bits 0, 2 and 15 set, giving "1, 3, 16".
  EXPECT_EQ(InoperativeText(0x8005, 1033), "1, 3, 16");
  EXPECT_EQ(InoperativeText(0, 1033), "None");
  EXPECT_EQ(InoperativeText(0x10000, 1049), "Нет") << "bits above 15 are not read";
  // Mode 0 gives 121 and mode 6 gives 127. Adding 121 would turn 7 into 128 as well, so it is -1
  // that shows values out of range sharing 128.
  EXPECT_EQ(MachineModeString(0), 121u);
  EXPECT_EQ(MachineModeString(6), 127u);
  EXPECT_EQ(MachineModeString(7), 128u);
  EXPECT_EQ(MachineModeString(-1), 128u);
  // The icon ids do not rise with the state, so they cannot be computed by adding an offset.
  EXPECT_EQ(ProtectionIcon(0), 235u);
  EXPECT_EQ(ProtectionIcon(1), 236u);
  EXPECT_EQ(ProtectionIcon(2), 234u);
  EXPECT_EQ(ProtectionIcon(5), 233u);
  // SYSTEMTIME has the day of the week before the day: the 0 is the weekday, which the conversion
  // ignores, and the 9 is the day. The text expected below has the same hour, 07, with no time
  // zone shift.
  SYSTEMTIME t{2026, 3, 0, 9, 7, 5, 4, 0};
  DeviceState s;
  SystemTimeToFileTime(&t, &s.time);
  s.machineMode = 7;
  s.protection = 1;
  s.inoperative = 0x8005;
  panel.ShowDeviceState(s);
  EXPECT_EQ(text(w, P::kTime), "09.03.2026 07:05:04");
  EXPECT_EQ(text(w, P::kMode), "Undefined");
  EXPECT_EQ(text(w, P::kInoperative), "1, 3, 16");
  EXPECT_EQ(child<QLabel>(w, P::kProtectionIcon)->property("icon").toUInt(), 236u);
}

// For 1031 every expected text is empty: a language without texts leaves the labels blank and does
// not fall back to English.
TEST_F(PanelTest, TheStateTableTextsInEachLanguage) {
  struct {
    LANGID language;
    const char16_t *channel, *noConnection, *connected, *connect;
  } const cases[] = {
      {1033, u"No data", u"No connection", u"Connection established:", u"Connect..."},
      {1049, u"Информация отсутствует", u"Связь с прибором НЕ УСТАНОВЛЕНА", u"Связь с прибором УСТАНОВЛЕНА",
       u"Установить  соединение..."},
      {1031, u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    panel.InitializeView(QString(), c.language);
    // Each round ends connected, so the next has to go back to the unconnected state before its
    // texts are compared.
    panel.ShowNotInitialized();
    EXPECT_EQ(text(w, P::kChannelLine).toStdU16String(), c.channel);
    EXPECT_EQ(text(w, P::kStatusLine).toStdU16String(), c.noConnection);
    EXPECT_EQ(child<QPushButton>(w, P::kConnect)->text().toStdU16String(), c.connect);
    panel.ShowConnected();
    EXPECT_EQ(text(w, P::kStatusLine).toStdU16String(), c.connected);
  }
}

// The texts show whole in each language: a long title pushes its rule's start to the right (the
// rule's end stays), a long label its value (the first five values as one column, all ending
// where they did), a button grows about its centre; the English texts keep the laid-out places.
TEST_F(PanelTest, TextsShowWhole) {
  const int pairs[3][2] = {{211, 212}, {213, 214}, {217, 230}};
  // `labels` and `values` run in parallel: the label at an index belongs to the value at the same
  // index.
  const int labels[7] = {219, 221, 222, 223, 224, 225, 236};
  const int values[7] = {P::kModel, P::kSerial, P::kFirmware, P::kTime, P::kMode, P::kProtectionIcon, P::kInoperative};
  const int buttons[5] = {P::kConnect, P::kDisconnect, P::kShowConfiguration, P::kSyncTime, P::kCollect};
  std::map<int, QRect> laidOut;
  // Taken before InitializeView, as the reference for the edges and centres checked below.
  for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    laidOut[c->objectName().toInt()] = c->geometry();
  auto fits = [](QWidget* c, const QString& text) {
    return c->fontMetrics().horizontalAdvance(text) <= c->width();
  };
  // Russian comes first, so the English round also shows that parts moved for longer texts return
  // to their places.
  for (LANGID language : {LANGID(1049), LANGID(1033)}) {
    SCOPED_TRACE(language);
    panel.InitializeView(QString(), language);
    for (const auto& p : pairs) {
      auto* title = child<QLabel>(w, p[0]);
      auto* rule = child<QFrame>(w, p[1]);
      // An empty title would fit any width and prove nothing.
      ASSERT_FALSE(title->text().isEmpty());
      EXPECT_TRUE(fits(title, title->text())) << title->text().toStdString();
      EXPECT_GT(rule->x(), title->geometry().right());
      EXPECT_EQ(rule->geometry().right(), laidOut[p[1]].right());
    }
    for (int i = 0; i < 7; ++i) {
      auto* label = child<QLabel>(w, labels[i]);
      QWidget* value = child<QLabel>(w, values[i]);
      EXPECT_TRUE(fits(label, label->text())) << label->text().toStdString();
      EXPECT_GT(value->x(), label->geometry().right()) << label->text().toStdString();
      if (i < 5) {
        EXPECT_EQ(value->x(), child<QLabel>(w, values[0])->x()) << "one column";
      }
      // Index 5 is the protection icon; its right edge is not compared here, but the English round
      // checks its whole geometry.
      if (i != 5) {
        EXPECT_EQ(value->geometry().right(), laidOut[values[i]].right());
      }
    }
    for (int id : buttons) {
      auto* b = child<QPushButton>(w, id);
      // The size hint includes the button's frame and margins, which the text's width alone would
      // miss.
      EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
      // QRect::center rounds to whole pixels, so a change of width from even to odd can move it by
      // one: x 10 with width 20 gives 19, with width 21 gives 20.
      EXPECT_NEAR(b->geometry().center().x(), laidOut[id].center().x(), 1) << b->text().toStdString();
    }
    if (language == 1033) {
      for (int id : {212, 214, 230, P::kModel, P::kInoperative, P::kProtectionIcon})
        EXPECT_EQ(child<QWidget>(w, id)->geometry(), laidOut[id]) << id << ": the English texts fit their places";
    }
  }
}

// Create is never called on this panel, so each operation must leave the defaults: the language
// stays 0 despite 1033, the configuration still matches after SetConfigurationMatch(false), and
// the command does not reach the processor.
TEST_F(PanelTest, ViewOperationsWithoutAWindowDoNothing) {
  CCollectorPanel none;
  none.SetTaskProcessor(&processor);
  none.InitializeView(QStringLiteral("x"), 1033);
  none.ShowConnected();
  none.ShowStatus({1, u"x", 2});
  none.SetConfigurationMatch(false);
  none.Command(P::kConnect);
  EXPECT_EQ(none.Language(), 0);
  EXPECT_FALSE(none.ConnectionFailed());
  EXPECT_TRUE(none.ConfigurationMatches());
  EXPECT_TRUE(processor.calls.empty());
  EXPECT_TRUE(mismatchBoxes().empty());
}

// Connect: the button off, the task called before the modal status dialog opens, and what the
// worker reports meanwhile shown by it; Cancel while it runs.
TEST_F(PanelTest, ConnectOpensTheStatusDialogAfterTheTaskIsPosted) {
  panel.InitializeView(QString(), 1033);
  // The probe calls this from inside its Connect, so the closed dialog seen here proves that the
  // task is called first.
  processor.onCall = [&](const std::string& call) {
    if (call != "Connect") return;
    EXPECT_FALSE(panel.StatusDialog().IsOpen());
    panel.ShowStatus({3, u"Opening the port", 2});  // a report that arrives before the window
  };
  bool checked = false;
  // Set before the click, which returns only once the modal dialog has closed. If the ASSERT
  // leaves the callback early, `checked` stays false and the test fails below.
  QTimer::singleShot(0, [&] {
    QDialog* d = panel.StatusDialog().Window();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), "Establishing connection");
    EXPECT_EQ(child<QLabel>(d, CStatusDialog::kMessageId)->text(), "Opening the port");
    EXPECT_EQ(child<QPushButton>(d, CStatusDialog::kButtonId)->text(), "Cancel");
    EXPECT_FALSE(child<QPushButton>(w, P::kConnect)->isEnabled());
    // Cancel reaches the processor and also closes the dialog, which lets the click on Connect
    // return.
    child<QPushButton>(d, CStatusDialog::kButtonId)->click();
    checked = true;
  });
  child<QPushButton>(w, P::kConnect)->click();
  EXPECT_TRUE(checked);
  EXPECT_EQ(processor.calls, (std::vector<std::string>{"Connect", "Cancel"}));
  QApplication::processEvents();  // the posted WM_SHOW_STATUS finds the dialog gone ...
  // Again set beforehand: it ends the reopened dialog from within its own loop, without which the
  // next processEvents would not return.
  QTimer::singleShot(0, [&] { panel.StatusDialog().EndDialog(0); });
  QApplication::processEvents();  // ... and opens it anew with the last report
  EXPECT_FALSE(panel.StatusDialog().IsOpen());

  // Disconnect opens nothing itself.
  processor.calls.clear();
  // Enables Disconnect first, as click() does nothing on a disabled button.
  panel.ShowConnected();
  child<QPushButton>(w, P::kDisconnect)->click();
  EXPECT_EQ(processor.calls, (std::vector<std::string>{"Disconnect"}));
  EXPECT_FALSE(panel.StatusDialog().IsOpen());
  EXPECT_FALSE(child<QPushButton>(w, P::kDisconnect)->isEnabled());
}

}  // namespace
}  // namespace surveygatherx::test
