// The collector control's panel: the connection, the device information and the commands.
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cstdio>

#include "controls.h"
#include "qx/oleauto.h"
#include "surveygatherx.h"

namespace surveygatherx {

namespace {

// The statics of the device information (labels, then values) and their strings.
constexpr int kLabels[7] = {219, 221, 222, 223, 224, 225, 236};
// Runs parallel to kLabels: the label at index i shows the string at index i, so label 225 (index
// 5) shows 116 and label 236 (index 6) shows 117.
constexpr UINT kLabelTexts[7] = {111, 112, 113, 114, 115, 116, 117};
// One entry shorter than kLabels, because the sixth row shows an icon instead of a text. Indexes 0
// to 4 match the label rows, while index 5 (237) belongs to label row 6 and is therefore placed on
// its own.
constexpr int kValues[6] = {220, 226, 227, 228, 229, 237};
// The rows of the device information in dialog units: each label's top and width; the values of
// the first five rows start at kValueLeft, the protection icon at kProtectionLeft, the
// inoperative channels at kInoperativeLeft, all values end at kValueRight.
constexpr int kLabelRows[7][2] = {{79, 60}, {90, 54}, {101, 66}, {122, 60}, {135, 58}, {148, 82}, {161, 96}};
constexpr int kValueLeft = 106, kProtectionLeft = 120, kInoperativeLeft = 132, kValueRight = 354;

// A section title and its rule: a title wider than its place in the layout moves the rule's start
// to the right (its end stays), so that the whole title shows in any language and font.
void fitTitle(QLabel* title, QFrame* rule, int laidOutWidth) {
  if (!title || !rule) return;
  // Measured before the title is resized, so the laid-out distance between title and rule survives
  // the move. For title 211 this is 166 - (10 + 145) = 11 pixels.
  const int gap = rule->x() - (title->x() + title->width());
  // Starts from the laid-out width, not the current one, so a title widened for one language
  // shrinks again for a shorter text.
  const int width = std::max(laidOutWidth, title->fontMetrics().horizontalAdvance(title->text()) + 2);
  const int right = rule->geometry().right();
  title->resize(width, title->height());
  // With the 11 pixel gap, a title at x 10 that needs 200 pixels puts the rule at 221. The limit
  // keeps the start from passing the fixed right end, so at least one pixel of rule remains.
  const int start = std::min(title->x() + width + gap, right);
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 when the width is worked
  // out from it.
  rule->setGeometry(start, rule->y(), right - start + 1, rule->height());
}

// A button whose text needs more room than its place grows about its centre.
void fitButton(QPushButton* button, int laidOutWidth) {
  // The size hint depends on the text, so the button must have its new text before this call.
  const int width = std::max(laidOutWidth, button->sizeHint().width());
  // Halving truncates the same way here and in the new x, so repeated language changes do not make
  // the button drift.
  const int centre = button->x() + button->width() / 2;
  button->setGeometry(centre - width / 2, button->y(), width, button->height());
}

}  // namespace

// The fields are formatted exactly as stored, without conversion to local time. A value that
// FileTimeToSystemTime rejects gives an empty string.
QString DeviceTimeText(const FILETIME& time) {
  SYSTEMTIME t{};
  if (!FileTimeToSystemTime(&time, &t)) return QString();
  char b[32];
  std::snprintf(b, sizeof b, "%02hu.%02hu.%04hu %02hu:%02hu:%02hu", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                t.wSecond);
  return QString::fromLatin1(b);
}

// Mode 3, for example, gives string 124. The range test comes before the cast, so a negative mode
// falls to 128 and does not wrap to a huge index.
UINT MachineModeString(LONG mode) { return mode >= 0 && mode <= 6 ? 121 + static_cast<UINT>(mode) : 128; }

// The icon numbers do not follow the state numbers, so they are mapped case by case. An unknown
// state gives 233, the same icon the panels show while disconnected.
UINT ProtectionIcon(LONG protection) {
  switch (protection) {
    case 0:
      return 235;
    case 1:
      return 236;
    case 2:
      return 234;
    default:
      return 233;
  }
}

// Channel numbers are bit positions plus one: 0x8005 has bits 0, 2 and 15 set and gives "1, 3,
// 16". Bits from 16 up are ignored, so 0x10000 alone gives string 141, as an empty mask does.
QString InoperativeText(ULONG mask, LANGID language) {
  QString s;
  for (unsigned bit = 0; bit < 16; ++bit)
    if (mask & (1u << bit)) s += (s.isEmpty() ? QString() : QStringLiteral(", ")) + QString::number(bit + 1);
  return s.isEmpty() ? LoadText(language, 141) : s;
}

// The panel's window: it follows the mouse for the tooltip over the disabled Collect button, and
// carries the two posted messages (the status dialog, the mismatch box).
class PanelWidget final : public QWidget {
 public:
  // The owner is a plain pointer. It stays valid because the panel's destructor deletes this
  // widget.
  PanelWidget(QWidget* parent, CCollectorPanel* owner) : QWidget(parent), owner_(owner) {
    setObjectName(QStringLiteral("201"));
    // Without tracking, Qt sends move events only while a mouse button is held, and the tooltip
    // would not follow a plain hover.
    setMouseTracking(true);
  }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    const QString tip = owner_->TooltipAt(e->position().toPoint());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(e->globalPosition().toPoint(), tip, this);
    QWidget::mouseMoveEvent(e);
  }

 private:
  CCollectorPanel* owner_;
};

// The QPointer turns null if the parent widget has already destroyed the window, and the delete
// then does nothing. Queued calls and click connections that use the window as their context end
// with it.
CCollectorPanel::~CCollectorPanel() { delete window_.data(); }

template <class T>
T* CCollectorPanel::item(int id) const {
  // Looks a part up by its id written as the object name, and by its type. Only direct children
  // are searched, never the window itself, so the panel's own name "201" does not clash with the
  // Connect button's.
  return window_ ? window_->findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly) : nullptr;
}

void CCollectorPanel::enable(int id, bool on) {
  if (QWidget* w = item(id)) w->setEnabled(on);
}

QWidget* CCollectorPanel::Create(QWidget* parent) {
  // A second call returns the existing window and ignores the new parent.
  if (window_) return window_;
  auto* w = new PanelWidget(parent, this);
  w->resize(dluX(412), dluY(255));
  auto label = [w](int id, int x, int y, int cx, int cy) {
    auto* l = new QLabel(w);
    l->setObjectName(QString::number(id));
    l->setGeometry(dluX(x), dluY(y), dluX(cx), dluY(cy));
    return l;
  };
  auto line = [w](int id, int x, int y, int cx) {
    auto* f = new QFrame(w);
    f->setObjectName(QString::number(id));
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    f->setGeometry(dluX(x), dluY(y), dluX(cx), 2);
  };
  auto button = [w](int id, int x, int y) {
    auto* b = new QPushButton(w);
    b->setObjectName(QString::number(id));
    b->setGeometry(dluX(x), dluY(y), dluX(111), dluY(14));
    // Every button starts disabled. InitializeView turns Connect on, and the later state changes
    // turn on the others.
    b->setEnabled(false);
    return b;
  };
  label(211, 7, 7, 97, 8);
  line(212, 111, 11, 294);
  label(kChannelLine, 23, 22, 332, 8)->setTextFormat(Qt::PlainText);  // the connection as named
  label(213, 8, 42, 84, 8);
  line(214, 98, 46, 307);
  label(kStatusLine, 23, 58, 324, 8);
  auto* group = new QGroupBox(w);
  group->setObjectName(QStringLiteral("218"));
  group->setGeometry(dluX(23), dluY(70), dluX(382), dluY(105));
  // The labels over the group box are children of the panel, not of the group, so the box has to
  // lie beneath its siblings.
  group->lower();
  // The information rows stay hidden until ShowDeviceInfo has values for them.
  for (int i = 0; i < 7; ++i) label(kLabels[i], 34, kLabelRows[i][0], kLabelRows[i][1], 8)->hide();
  for (int i = 0; i < 5; ++i) {
    QLabel* value = label(kValues[i], kValueLeft, kLabelRows[i][0], kValueRight - kValueLeft, 8);
    value->setTextFormat(Qt::PlainText);  // the device's own texts (its model) as written
    value->hide();
  }
  label(kInoperative, kInoperativeLeft, 161, kValueRight - kInoperativeLeft, 8)->hide();
  label(kProtectionIcon, kProtectionLeft, 145, 21, 20)->hide();
  button(kConnect, 169, 186);
  button(kDisconnect, 294, 185);
  label(217, 9, 209, 64, 8);
  line(230, 78, 214, 328);
  button(kShowConfiguration, 47, 225);
  button(kSyncTime, 170, 225);
  button(kCollect, 294, 225);
  // Must be set before the connections and loadTexts below, because item() finds the parts through
  // window_ and would return null.
  window_ = w;
  for (int id : {kConnect, kDisconnect, kShowConfiguration, kSyncTime, kCollect})
    QObject::connect(item<QPushButton>(id), &QPushButton::clicked, w, [this, id] { Command(id); });
  // Taken before loadTexts, which writes the status line and applies this colour to it.
  statusColour_ = w->palette().color(QPalette::ButtonText);
  loadTexts();
  return w;
}

// Writes all fixed texts in the current language and then refits the layout, so the measuring
// always sees the new texts. It also puts the status line back to string 102 and the protection
// icon to 233. The window must exist, since the parts are used without a null check.
void CCollectorPanel::loadTexts() {
  const struct {
    int id;
    UINT text;
  } texts[] = {{211, 109},         {213, 110},       {217, 140},      {kConnect, 104},
               {kDisconnect, 105}, {kSyncTime, 106}, {kCollect, 107}, {kShowConfiguration, 108},
               {kInoperative, 141}};
  for (const auto& t : texts) {
    // The table mixes labels and buttons; the cast that succeeds decides how the text is set.
    QWidget* w = item(t.id);
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(LoadText(language_, t.text));
    if (auto* b = qobject_cast<QPushButton*>(w)) b->setText(LoadText(language_, t.text));
  }
  for (int i = 0; i < 7; ++i) item<QLabel>(kLabels[i])->setText(LoadText(language_, kLabelTexts[i]));
  layoutInfo();
  for (int id : {kConnect, kDisconnect, kShowConfiguration, kSyncTime, kCollect})
    fitButton(item<QPushButton>(id), dluX(111));
  fitTitle(item<QLabel>(211), item<QFrame>(212), dluX(97));
  fitTitle(item<QLabel>(213), item<QFrame>(214), dluX(84));
  fitTitle(item<QLabel>(217), item<QFrame>(230), dluX(64));
  // Only a null connection gets string 101. A connection that is empty but not null is shown as it
  // is.
  item<QLabel>(kChannelLine)->setText(connection_.isNull() ? LoadText(language_, 101) : connection_);
  setStatusLine(102);
  item<QLabel>(kProtectionIcon)->setPixmap(LoadIcon(233));
}

// A label wider than its place in the layout pushes its value to the right (the values of the
// first five rows as one column); the values keep their right end.
void CCollectorPanel::layoutInfo() {
  const int gap = dluX(2);
  // The shared column starts at its laid-out place, 159 pixels, and only moves right. Labels begin
  // at 51 with a gap of 3, so one that needs 130 pixels ends at 184. All five values then start at
  // 184 and are 531 - 184 = 347 wide.
  int column = dluX(kValueLeft);
  std::array<int, 7> ends{};
  for (int i = 0; i < 7; ++i) {
    auto* l = item<QLabel>(kLabels[i]);
    l->resize(std::max(dluX(kLabelRows[i][1]), l->fontMetrics().horizontalAdvance(l->text()) + 2), l->height());
    ends[i] = l->x() + l->width() + gap;
    // Rows 5 and 6 have their own start positions, so their label widths must not move the common
    // column.
    if (i < 5) column = std::max(column, ends[i]);
  }
  const int right = dluX(kValueRight);
  for (int i = 0; i < 5; ++i) {
    auto* v = item<QLabel>(kValues[i]);
    // A very wide label could push the column past the right end; the limit then gives a width of
    // zero, not a negative one.
    v->setGeometry(column, v->y(), std::max(right - column, 0), v->height());
  }
  auto* icon = item<QLabel>(kProtectionIcon);
  // The icon keeps its size and only moves, unlike the text values, which give up width to keep
  // their right end.
  icon->move(std::max(dluX(kProtectionLeft), ends[5]), icon->y());
  auto* inoperative = item<QLabel>(kInoperative);
  const int x = std::max(dluX(kInoperativeLeft), ends[6]);
  inoperative->setGeometry(x, inoperative->y(), std::max(right - x, 0), inoperative->height());
}

// Callers that change the colour must set statusColour_ first, because it is applied here together
// with the text.
void CCollectorPanel::setStatusLine(UINT text) {
  item<QLabel>(kStatusLine)->setText(LoadText(language_, text));
  applyStatusColour();
}

// Separate from setStatusLine so that ShowStatus can recolour the line at once and leave its text
// alone. WindowText is the palette role a QLabel draws its text with.
void CCollectorPanel::applyStatusColour() {
  auto* l = item<QLabel>(kStatusLine);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, statusColour_);
  l->setPalette(p);
}

void CCollectorPanel::showInfo(bool shown) {
  for (int id : kLabels) item(id)->setVisible(shown);
  for (int id : kValues) item(id)->setVisible(shown);
  // The icon is in neither id array, so it has to be switched separately.
  item(kProtectionIcon)->setVisible(shown);
}

void CCollectorPanel::SetTaskProcessor(CTaskProcessor* processor) {
  processor_ = processor;
  status_.SetTaskProcessor(processor);
}

void CCollectorPanel::InitializeView(const QString& connection, LANGID language) {
  if (!window_) return;
  connection_ = connection;
  // Stored before loadTexts, which reads both the language and the connection.
  language_ = language;
  loadTexts();
  enable(kConnect, true);
  for (int id : {kDisconnect, kShowConfiguration, kSyncTime, kCollect}) enable(id, false);
  comparison_.SetLanguage(language);
  // Makes this panel the receiver of the comparison's result, which arrives in
  // SetConfigurationMatch. This has to happen before ShowDeviceInfo starts a comparison.
  comparison_.SetOwner(this);
  status_.SetLanguage(language);
}

void CCollectorPanel::ShowNotInitialized() {
  if (!window_) return;
  // Treated as matching while there is nothing to compare, so the mismatch tooltip does not appear
  // over the disabled Collect button.
  matches_ = true;
  for (int id : {kConnect, kDisconnect, kShowConfiguration, kSyncTime, kCollect}) enable(id, false);
  item<QLabel>(kChannelLine)->setText(LoadText(language_, 101));
  setStatusLine(102);
}

void CCollectorPanel::ShowConnected() {
  if (!window_) return;
  // Forgets an earlier fatal failure, so a later normal disconnect is not shown in the failure
  // colour.
  failed_ = false;
  statusColour_ = kConnectedColour;
  setStatusLine(103);
  enable(kSyncTime, true);
  enable(kDisconnect, true);
  // Show Configuration and Collect stay off after connecting until SetConfigurationMatch delivers
  // the comparison's result.
  for (int id : {kConnect, kShowConfiguration, kCollect}) enable(id, false);
}

void CCollectorPanel::DisableShowConfiguration() {
  if (window_) enable(kShowConfiguration, false);
}

void CCollectorPanel::ShowDeviceInfo() {
  if (!window_ || !processor_) return;
  CfgProcessor* cfg = processor_->GetCfgProcessor();
  if (!cfg) return;
  const surveygathertasks::ConfigurationSet& set = cfg->GetConfiguration();
  item<QLabel>(kModel)->setText(QString::fromStdU16String(set.deviceModel));
  item<QLabel>(kSerial)->setText(QString::number(set.serialNumber));
  // The version is packed with the major part in the high 16 bits and the minor part in the low
  // 16: 0x00020005 shows as "2.5".
  item<QLabel>(kFirmware)->setText(QStringLiteral("%1.%2")
                                       .arg(static_cast<unsigned short>(set.firmwareVersion >> 16))
                                       .arg(static_cast<unsigned short>(set.firmwareVersion & 0xFFFF)));
  // These three come from the device state, not the configuration. They are cleared so that values
  // of an earlier connection do not show until ShowDeviceState fills them.
  for (int id : {kTime, kMode, kInoperative}) item<QLabel>(id)->clear();
  showInfo(true);
  comparison_.CompareConfigurations(cfg);
}

void CCollectorPanel::SetConfigurationMatch(bool match) {
  if (!window_) return;
  matches_ = match;
  // Enabled for either result, so the user can also look at the differences; only Collect depends
  // on the match.
  enable(kShowConfiguration, true);
  enable(kCollect, match);
  // Queued, so the box opens after this callback has returned. With the window as context, the
  // call is dropped if the window goes first.
  if (!match)
    QMetaObject::invokeMethod(
        window_, [this] { showMismatch(); }, Qt::QueuedConnection);  // WM_CONFIG_MISMATCH
}

void CCollectorPanel::showMismatch() {
  if (!window_) return;
  // While the modal status dialog is open it must own the box, so that the box stacks above it and
  // can be answered.
  QWidget* owner = status_.IsOpen() ? static_cast<QWidget*>(status_.Window()) : window_.data();
  auto* box = new QMessageBox(QMessageBox::Information, LoadText(language_, 118),
                              QStringLiteral("%1:\n%2.").arg(LoadText(language_, 144), LoadText(language_, 154)),
                              QMessageBox::Ok, owner);
  box->setObjectName(QStringLiteral("mismatch"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once and leaves the box on screen, so the box deletes itself when it closes.
  box->open();
}

void CCollectorPanel::ShowDisconnected() {
  if (!window_) return;
  matches_ = true;
  enable(kConnect, true);
  for (int id : {kSyncTime, kCollect, kDisconnect}) enable(id, false);
  showInfo(false);
  // failed_ is set by a fatal status and outlives the disconnect, so the line stays in the failure
  // colour until ShowConnected clears it. Otherwise the normal colour is read afresh from the
  // palette.
  statusColour_ = failed_ ? kFailedColour : window_->palette().color(QPalette::ButtonText);
  setStatusLine(102);
  item<QLabel>(kProtectionIcon)->setPixmap(LoadIcon(233));
}

void CCollectorPanel::ShowDeviceState(const DeviceState& state) {
  if (!window_) return;
  item<QLabel>(kTime)->setText(DeviceTimeText(state.time));
  item<QLabel>(kMode)->setText(LoadText(language_, MachineModeString(state.machineMode)));
  auto* icon = item<QLabel>(kProtectionIcon);
  icon->setPixmap(LoadIcon(ProtectionIcon(state.protection)));
  icon->setProperty("icon", ProtectionIcon(state.protection));
  item<QLabel>(kInoperative)->setText(InoperativeText(state.inoperative, language_));
}

void CCollectorPanel::ShowStatus(const TaskStatus& status) {
  if (!window_) return;
  const StatusKind kind = KindOfStatusCode(status.code);
  // A fatal status colours the line immediately and is remembered in failed_ for the
  // ShowDisconnected that may follow.
  if (kind == kStatusFatal) {
    failed_ = true;
    statusColour_ = kFailedColour;
    applyStatusColour();
  }
  status_.SetStatusKind(kind);
  status_.SetMessage(QString::fromStdU16String(status.text));
  // The dialog keeps what the setters stored, so it shows this status when it opens later. Opening
  // is queued because DoModal does not return until the dialog closes, which would hold up the
  // caller.
  if (!status_.IsOpen())
    QMetaObject::invokeMethod(
        window_, [this] { showStatusDialog(); }, Qt::QueuedConnection);  // WM_SHOW_STATUS
}

void CCollectorPanel::showStatusDialog() {
  // Checked again because several statuses can queue this call before the first one opens the
  // dialog; the later calls then find it open and do nothing.
  if (window_ && !status_.IsOpen()) status_.DoModal(window_);
}

void CCollectorPanel::SetProgress(LONG percent) {
  if (window_ && status_.IsOpen()) status_.SetProgressPos(static_cast<int>(percent));
}

void CCollectorPanel::EnableCommands() {
  if (!window_) return;
  enable(kSyncTime, true);
  // Sync Time returns unconditionally, but Collect stays off while the last comparison found a
  // mismatch.
  enable(kCollect, matches_);
}

void CCollectorPanel::EnableConnect() {
  if (window_) enable(kConnect, true);
}

QString CCollectorPanel::TooltipAt(QPoint pos) const {
  QWidget* collect = item(kCollect);
  // matches_ tells a mismatch from the other reasons for a disabled button, such as a running
  // task, which get no tooltip.
  if (!collect || matches_ || !collect->geometry().contains(pos)) return QString();
  return QStringLiteral("%1: %2.").arg(LoadText(language_, 144), LoadText(language_, 154));
}

// Disables the button, prepares the dialog's fields, starts the task and opens the dialog last,
// because DoModal blocks until it closes. The button is not enabled again here; that is left to
// EnableCommands, EnableConnect and the connection state methods.
void CCollectorPanel::startTask(int button, UINT title, bool progress, HRESULT (CTaskProcessor::*task)(), bool open) {
  enable(button, false);
  status_.SetTitle(LoadText(language_, title));
  status_.SetMessage(LoadText(language_, title) + QStringLiteral("..."));
  status_.ShowProgressBar(progress);
  status_.SetStatusKind(kStatusRunning);
  if (processor_) (processor_->*task)();
  if (open) showStatusDialog();
}

void CCollectorPanel::Command(int id) {
  if (!window_) return;
  switch (id) {
    case kConnect:
      startTask(kConnect, 118, true, &CTaskProcessor::Connect, true);
      break;
    case kSyncTime:
      startTask(kSyncTime, 119, false, &CTaskProcessor::SetupTime, true);
      break;
    case kCollect:
      startTask(kCollect, 120, true, &CTaskProcessor::CollectInspection, true);
      break;
    case kDisconnect:
      // Disconnect opens no dialog itself, but the fields are still prepared, so a status that
      // arrives later opens it with the right title.
      startTask(kDisconnect, 257, false, &CTaskProcessor::Disconnect, false);
      break;
    case kShowConfiguration:
      comparison_.DoModal(QApplication::activeWindow() ? QApplication::activeWindow() : window_.data());
      break;
    default:
      break;
  }
}

// ---- The real-time panel ----

// The panel's window: lays out the icon and the tool bar on every size change, gives the tool bar's
// tooltips in the panel's current language.
class RealTimeWidget final : public QWidget {
 public:
  RealTimeWidget(QWidget* parent, CRealTimePanel* owner) : QWidget(parent), owner_(owner) {
    setObjectName(QStringLiteral("239"));
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // A minimised window has no useful size to centre the parts in.
    if (!isMinimized()) owner_->layout();
  }
  // Installed on each tool button in CRealTimePanel::Create. Returning true stops Qt from showing
  // its own tooltip, which would use the action's text in the language of creation time.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      if (auto* button = qobject_cast<QToolButton*>(watched); button && button->defaultAction()) {
        const QString tip = owner_->Tooltip(button->defaultAction()->data().toInt());
        QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), tip, button);
        return true;
      }
    }
    return QWidget::eventFilter(watched, e);
  }

 private:
  CRealTimePanel* owner_;
};

CRealTimePanel::~CRealTimePanel() { delete window_.data(); }

QToolBar* CRealTimePanel::ToolBar() const {
  return window_ ? window_->findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QAction* CRealTimePanel::Action(int command) const {
  QToolBar* bar = ToolBar();
  if (!bar) return nullptr;
  // Separators are skipped because they carry no command; their unset data would read as 0.
  for (QAction* a : bar->actions())
    if (!a->isSeparator() && a->data().toInt() == command) return a;
  return nullptr;
}

bool CRealTimePanel::IsEnabled(int command) const {
  QAction* a = Action(command);
  return a && a->isEnabled();
}

void CRealTimePanel::enable(int command, bool on) {
  if (QAction* a = Action(command)) a->setEnabled(on);
}

void CRealTimePanel::setIcon(UINT id) {
  stateIcon_ = id;
  if (!window_) return;
  auto* icon = window_->findChild<QLabel*>(QString::number(kStateIcon));
  icon->setPixmap(LoadIcon(id));
}

QWidget* CRealTimePanel::Create(QWidget* parent) {
  if (window_) return window_;
  auto* w = new RealTimeWidget(parent, this);
  w->resize(dluX(35), dluY(43));
  auto* icon = new QLabel(w);
  icon->setObjectName(QString::number(kStateIcon));
  auto* bar = new QToolBar(w);
  bar->setIconSize(QSize(32, 32));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // A strip of 32 by 32 images side by side: image n begins at x = 32 * n, so the Sync Time image,
  // number 3, is cut out at x 96. A table entry with command 0 stands for a separator.
  const QPixmap strip = LoadBitmap(256);
  bar->addSeparator();
  const struct {
    int command, image;
    UINT text;
  } buttons[] = {
      {kConnect, 0, 150}, {kDisconnect, 1, 151}, {0, 0, 0}, {kShowConfiguration, 2, 152}, {kSyncTime, 3, 153}};
  for (const auto& b : buttons) {
    if (!b.command) {
      bar->addSeparator();
      continue;
    }
    // The texts in the language of this moment; the tooltips are read anew on each request.
    QAction* a = bar->addAction(QIcon(strip.copy(32 * b.image, 0, 32, 32)), LoadText(language_, b.text));
    // The command number travels with the action: Action() searches by it, and the event filter
    // reads it to choose the tooltip.
    a->setData(b.command);
    a->setObjectName(QString::number(b.command));
    a->setEnabled(false);
    const int command = b.command;
    QObject::connect(a, &QAction::triggered, w, [this, command] { Command(command); });
    // The tool bar creates the button widget for an action itself, so it has to be asked for it
    // before the tooltip filter can be installed.
    if (QWidget* button = bar->widgetForAction(a)) button->installEventFilter(w);
  }
  window_ = w;
  setIcon(233);
  // Needed explicitly, since Qt holds back the resize event of a hidden widget until it is shown.
  // It must follow the assignment of window_, without which layout() does nothing.
  layout();
  return w;
}

void CRealTimePanel::layout() {
  if (!window_) return;
  const QRect r = window_->rect();
  // QRect::bottom() is the last row inside, hence the + 1. At the initial height of 69 the middle
  // is 34, which puts the 24 pixel icon at y 22 and the 40 pixel tool bar at y 14.
  const int t = r.top(), b = r.bottom() + 1;
  window_->findChild<QLabel*>(QString::number(kStateIcon))->setGeometry(5, (b - t) / 2 + t - 12, 24, 24);
  ToolBar()->setGeometry(34, (b - t) / 2 + t - 20, r.right() + 1, 40);
}

QString CRealTimePanel::Tooltip(int command) const {
  if (command < kConnect || command > kSyncTime) return QString();
  // Relies on the four command ids being consecutive in the order of strings 150 to 153: kConnect
  // + 2 gives 152. Changing the ids would break the agreement with the button table in Create. The
  // text is cut to 80 characters.
  return LoadText(language_, 150 + static_cast<UINT>(command - kConnect)).left(80);
}

void CRealTimePanel::SetTaskProcessor(CTaskProcessor* processor) {
  processor_ = processor;
  status_.SetTaskProcessor(processor);
}

// This panel has no line for the connection, so the name is not used.
void CRealTimePanel::InitializeView(const QString&, LANGID language) {
  if (!window_) return;
  language_ = language;
  setIcon(233);
  enable(kConnect, true);
  for (int c : {kShowConfiguration, kSyncTime, kDisconnect}) enable(c, false);
  comparison_.SetLanguage(language);
  comparison_.SetOwner(this);
  status_.SetLanguage(language);
}

void CRealTimePanel::ShowNotInitialized() {
  if (!window_) return;
  matches_ = true;
  for (int c : {kConnect, kDisconnect, kShowConfiguration, kSyncTime}) enable(c, false);
}

void CRealTimePanel::ShowConnected() {
  if (!window_) return;
  enable(kConnect, false);
  enable(kShowConfiguration, false);
  enable(kSyncTime, true);
  enable(kDisconnect, true);
}

void CRealTimePanel::DisableShowConfiguration() {
  if (window_) enable(kShowConfiguration, false);
}

void CRealTimePanel::ShowDeviceInfo() {
  if (!window_ || !processor_) return;
  if (CfgProcessor* cfg = processor_->GetCfgProcessor()) comparison_.CompareConfigurations(cfg);
}

void CRealTimePanel::SetConfigurationMatch(bool match) {
  if (!window_) return;
  matches_ = match;
  // Unlike the collector panel, a mismatch opens no box and blocks no command here; the user finds
  // the differences through Show Configuration.
  enable(kShowConfiguration, true);
}

void CRealTimePanel::ShowDisconnected() {
  if (!window_) return;
  matches_ = true;
  enable(kConnect, true);
  enable(kSyncTime, false);
  enable(kDisconnect, false);
  setIcon(233);
}

void CRealTimePanel::ShowDeviceState(const DeviceState& state) {
  if (window_) setIcon(ProtectionIcon(state.protection));
}

void CRealTimePanel::ShowStatus(const TaskStatus& status) {
  if (!window_) return;
  // Must come before the setters: a read that ended well closes the dialog and returns, so it
  // neither shows a final message nor queues a new dialog.
  if (status.code == 0 &&
      (status.state == surveygathertasks::kGettingOrbit || status.state == surveygathertasks::kGettingTrend)) {
    status_.EndDialog(1);  // a finished read closes its dialog by itself
    return;
  }
  status_.SetStatusKind(KindOfStatusCode(status.code));
  status_.SetMessage(QString::fromStdU16String(status.text));
  if (!status_.IsOpen())
    QMetaObject::invokeMethod(
        window_, [this] { showStatusDialog(); }, Qt::QueuedConnection);  // WM_SHOW_STATUS
}

void CRealTimePanel::showStatusDialog() {
  if (window_ && !status_.IsOpen()) status_.DoModal(window_);
}

void CRealTimePanel::SetProgress(LONG percent) {
  if (window_ && status_.IsOpen()) status_.SetProgressPos(static_cast<int>(percent));
}

void CRealTimePanel::EnableCommands() {
  if (window_) enable(kSyncTime, true);
}

void CRealTimePanel::EnableConnect() {
  if (window_) enable(kConnect, true);
}

void CRealTimePanel::Command(int id) {
  if (!window_) return;
  auto start = [&](int command, UINT title, bool progress, HRESULT (CTaskProcessor::*task)()) {
    enable(command, false);
    status_.SetTitle(LoadText(language_, title));
    status_.SetMessage(LoadText(language_, title) + QStringLiteral("..."));
    status_.ShowProgressBar(progress);
    status_.SetStatusKind(kStatusRunning);
    if (processor_) (processor_->*task)();
    // Last, because it blocks until the dialog closes; by then the task has already been started.
    showStatusDialog();
  };
  switch (id) {
    case kConnect:
      start(kConnect, 118, true, &CTaskProcessor::Connect);
      break;
    case kDisconnect:
      // Disconnect runs without the status dialog, so it does not go through start().
      enable(kDisconnect, false);
      if (processor_) processor_->Disconnect();
      break;
    case kShowConfiguration:
      comparison_.DoModal(QApplication::activeWindow() ? QApplication::activeWindow() : window_.data());
      break;
    case kSyncTime:
      start(kSyncTime, 119, false, &CTaskProcessor::SetupTime);
      break;
    default:
      break;
  }
}

// Runs one of the processor's read tasks for the target behind the status dialog. It returns only
// after the dialog has closed, and S_OK means that the read was queued, not that it succeeded; the
// outcome arrives through ShowStatus.
HRESULT CRealTimePanel::Read(HRESULT (CTaskProcessor::*read)(IUnknown*), IUnknown* target) {
  if (!window_ || !processor_) return E_UNEXPECTED;
  status_.SetTitle(LoadText(language_, 148));
  status_.SetMessage(LoadText(language_, 149));
  status_.ShowProgressBar(true);
  status_.SetStatusKind(kStatusRunning);
  // A read that could not be queued has nothing to wait for.
  const HRESULT hr = (processor_->*read)(target);
  if (FAILED(hr)) return hr;
  showStatusDialog();
  return S_OK;
}

}  // namespace surveygatherx
