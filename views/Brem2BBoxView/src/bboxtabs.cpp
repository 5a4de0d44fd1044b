/*
 * Implements the common base of the record pages, the lockable tab strip, the per-point selection
 * memory and the host that ties them together. The host keeps all three pages but fills only the
 * current one. On a tab change it clears the page being left and builds the new one from the
 * manager's present state. Four tag selections live in the manager and are shared by the pages;
 * the memory copies them out and back as the point changes. Remember has to run before Restore
 * moves to another point, because Restore stores nothing itself.
 */
#include "bboxtabs.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>

#include "bboxpages.h"
#include "qx/text.h"
#include "qxfwui/olecontainer.h"

namespace bbox {

namespace {

// Dialog units of the pages' font ("MS Sans Serif" 8: 6 x 13 base units) in pixels.
int dluX(int x) { return x * 6 / 4; }
// Integer division drops the fraction: 2 units give 2 x 13 / 8 = 3 pixels, 234 give 380.
int dluY(int y) { return y * 13 / 8; }

QRect dluRect(int x, int y, int w, int h) { return QRect(dluX(x), dluY(y), dluX(w), dluY(h)); }

// The band above the chart that holds the label and the selectors.
constexpr int kBandHeight = 30;

QString qs(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QString FillStringArgs(QString format, std::initializer_list<QString> args) {
  qsizetype from = 0;
  for (const QString& a : args) {
    const qsizetype at = format.indexOf(QLatin1String("%s"), from);
    // With fewer placeholders than arguments, the remaining arguments are dropped; with more, the
    // surplus "%s" stay in the text.
    if (at < 0) break;
    format.replace(at, 2, a);
    // The search goes on behind the inserted text, so a "%s" inside an argument is never filled.
    // "%s: %s" with "a%s" and "b" becomes "a%s: b".
    from = at + a.size();
  }
  return format;
}

int FindSelectorItem(const QComboBox* selector, int tag) {
  if (!selector) return -1;
  for (int i = 0; i < selector->count(); ++i) {
    // An item without data reads as 0 and so matches tag 0.
    if (selector->itemData(i).toInt() == tag) return i;
  }
  return -1;
}

bool HasRealItem(const QComboBox* selector) {
  if (!selector) return false;
  for (int i = 0; i < selector->count(); ++i) {
    if (selector->itemData(i).toInt() != -1) return true;
  }
  return false;
}

// ---- CBBoxPage ----

CBBoxPage::CBBoxPage(BBoxPageKind kind, CBBoxViewManager* manager, QWidget* parent)
    : QWidget(parent), manager_(manager), kind_(kind) {
  // The dialogs' items (dialogs 205, 204, 203 in dialog units).
  chartHost_ = new qx::fwui::TOleContainer(this);
  chartHost_->setObjectName("chartHost");
  parameterLabel_ = new QLabel(Text(112), this);
  parameterLabel_->setGeometry(dluRect(1, 4, 37, 8));
  parameter_ = new QComboBox(this);
  parameter_->setObjectName("parameter");
  parameter_->setGeometry(QRect(dluX(41), dluY(2), dluX(162), parameter_->sizeHint().height()));
  parameter_->setEnabled(false);
  // The phase page has no shaft selector, so shaft_ stays null there and has to be tested before
  // use.
  if (kind != BBoxPage_Phase) {
    shaft_ = new QComboBox(this);
    shaft_->setObjectName("shaft");
    shaft_->setGeometry(QRect(dluX(228), dluY(2), dluX(99), shaft_->sizeHint().height()));
    shaft_->setEnabled(false);
    if (kind == BBoxPage_Speed) {
      shaftLabel_ = new QLabel(Text(113), this);
      shaftLabel_->setGeometry(dluRect(210, 4, 16, 8));
    } else {
      // The time page's selector exists but stays hidden, since ShowView switches it only on the
      // speed page.
      shaft_->hide();
    }
  }
  message_ = new QLabel(this);
  message_->setObjectName("message");
  message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  message_->setWordWrap(true);
  resize(dluX(494), dluY(234));
  // Comes last because ShowView touches the widgets created above.
  ShowView(false);
}

CBBoxPage::~CBBoxPage() = default;

// Without a manager the language is Russian (locale 1049).
LANGID CBBoxPage::Language() const { return LANGIDFROMLCID(manager_ ? manager_->GetViewerLanguage() : 1049); }

QString CBBoxPage::Text(UINT id) const { return qs(BBoxString(id, Language())); }

void CBBoxPage::OpenPoint(const BBoxPoint&, const BBoxRecordConfig&) {
  // Nothing in the configuration is offered by the common base.
  ShowPageMessage(Text(116).toStdString());
}

void CBBoxPage::ShowPageMessage(std::string text) {
  // Clearing a combo box emits change signals; updating_ marks them as caused by the page, not by
  // the user.
  updating_ = true;
  ClearChart();
  parameter_->clear();
  if (shaft_) shaft_->clear();
  updating_ = false;
  // Both selectors are empty by now, so this leaves them disabled although the page is not busy.
  SetBusy(false);
  message_->setText(QString::fromStdString(text));
  ShowView(false);
}

void CBBoxPage::ShowView(bool show) {
  message_->setVisible(!show);
  chartHost_->setVisible(show);
  parameterLabel_->setVisible(show);
  parameter_->setVisible(show);
  if (kind_ == BBoxPage_Speed) {
    shaft_->setVisible(show);
    shaftLabel_->setVisible(show);
  }
}

// The end of a busy phase enables only selectors with a real item; one that is empty or holds just
// the placeholder (data -1) stays disabled.
void CBBoxPage::SetBusy(bool busy) {
  parameter_->setEnabled(!busy && HasRealItem(parameter_));
  if (shaft_) shaft_->setEnabled(!busy && HasRealItem(shaft_));
}

void CBBoxPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void CBBoxPage::Layout() {
  const QRect client = rect();
  const QRect old = chartHost_->geometry();
  // Only the left edge is kept; the other three follow the page. For a page 380 pixels high the
  // chart spans rows 30 to 379 and the message starts at 30 + 350 / 2 = 205.
  const QRect host(QPoint(old.left(), client.top() + kBandHeight), QPoint(client.right(), client.bottom()));
  chartHost_->setGeometry(host);
  // The label takes the lower half of the chart's place.
  const int top = host.top() + host.height() / 2;
  message_->setGeometry(QRect(QPoint(host.left(), top), QPoint(host.right(), client.bottom())));
  message_->update();
}

// ---- CBBoxTabCtrl ----

void CBBoxTabCtrl::mousePressEvent(QMouseEvent* event) {
  // The event is accepted so that it does not travel on to the parent widget. The lock covers user
  // input only; setCurrentIndex from code still changes the tab.
  if (busy_) {
    event->accept();
    return;
  }
  QTabBar::mousePressEvent(event);
}

void CBBoxTabCtrl::mouseReleaseEvent(QMouseEvent* event) {
  if (busy_) {
    event->accept();
    return;
  }
  QTabBar::mouseReleaseEvent(event);
}

void CBBoxTabCtrl::keyPressEvent(QKeyEvent* event) {
  if (busy_) {
    event->accept();
    return;
  }
  QTabBar::keyPressEvent(event);
}

void CBBoxTabCtrl::wheelEvent(QWheelEvent* event) {
  if (busy_) return;
  QTabBar::wheelEvent(event);
}

// ---- CBBoxSelectionMemory ----

uint64_t CBBoxSelectionMemory::Pack(const std::array<USHORT, 4>& t) {
  // Each value is widened before its shift, since a USHORT promotes only to int and a shift by 48
  // would exceed it. {1, 2, 3, 4} packs to 0x0001000200030004.
  return (uint64_t{t[0]} << 48) | (uint64_t{t[1]} << 32) | (uint64_t{t[2]} << 16) | uint64_t{t[3]};
}

std::array<USHORT, 4> CBBoxSelectionMemory::Unpack(uint64_t v) {
  return {static_cast<USHORT>(v >> 48), static_cast<USHORT>(v >> 32), static_cast<USHORT>(v >> 16),
          static_cast<USHORT>(v)};
}

void CBBoxSelectionMemory::Remember(CBBoxViewManager& manager) {
  if (!hasLast_) return;
  std::array<USHORT, 4> t{};
  manager.GetSelectedTags(&t[0], &t[1], &t[2], &t[3]);
  values_[last_] = Pack(t);
  // Dropping the key makes a second call do nothing, so a later selection cannot overwrite the
  // stored one. It also makes the next Restore load even for the same point.
  hasLast_ = false;
}

void CBBoxSelectionMemory::Restore(CBBoxViewManager& manager, const BBoxPoint& point) {
  const Key key = KeyOf(point);
  // The same point shown again keeps the manager's current selection, which may be newer than the
  // stored one.
  if (hasLast_ && key == last_) return;
  auto it = values_.find(key);
  // All 64 bits set unpack to 0xFFFF four times, the value for no selection.
  const std::array<USHORT, 4> t = Unpack(it != values_.end() ? it->second : ~uint64_t{0});
  manager.SetSelectedTags(t[0], t[1], t[2], t[3]);
  last_ = key;
  hasLast_ = true;
}

// ---- CBBoxTabHost ----

CBBoxTabHost::CBBoxTabHost(CBBoxViewManager* manager, CBBoxSelectionMemory* memory, QWidget* parent,
                           const BBoxPageFactory& factory)
    : QWidget(parent), manager_(manager), memory_(memory) {
  tabs_ = new CBBoxTabCtrl(this);
  tabs_->setFocusPolicy(Qt::StrongFocus);
  // Pages of dialogs 205, 204 and 203, in this order.
  for (int i = 0; i < 3; ++i) {
    const auto kind = static_cast<BBoxPageKind>(i);
    CBBoxPage* page = factory ? factory(kind, manager, this) : MakeBBoxPage(kind, manager, this);
    page->setParent(this);
    page->hide();
    pages_[static_cast<size_t>(i)] = page;
  }
  for (UINT id : {110u, 109u, 108u}) tabs_->addTab(QString::fromStdString(Text(id)));
  tabs_->setCurrentIndex(0);
  SwitchTo(0);
  // Connected last, so that the currentChanged signals from adding the tabs do not reach SwitchTo;
  // the call above activates the first page exactly once.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int i) { SwitchTo(i); });
}

CBBoxTabHost::~CBBoxTabHost() = default;

std::string CBBoxTabHost::Text(UINT id) const {
  return qx::toUtf8(BBoxString(id, LANGIDFROMLCID(manager_->GetViewerLanguage())));
}

void CBBoxTabHost::SwitchTo(int i) {
  if (CBBoxPage* old = Page(current_)) {
    // The page being left loses its content, so it is filled again from the manager each time it
    // is shown.
    old->ShowPageMessage(std::string());
    old->hide();
  }
  current_ = i;
  if (CBBoxPage* page = Page(current_)) {
    // The page is filled and sized before it becomes visible. With an index outside 0...2 nothing
    // is shown.
    ActivateCurrent();
    FitPages();
    page->show();
  }
}

void CBBoxTabHost::ActivateCurrent() {
  CBBoxPage* page = Page(current_);
  if (!page) return;
  // The first unmet condition chooses the message, so the order of the tests matters: an open
  // machine without files reports the missing files even if no point is open.
  if (!manager_->MachineViewOpen()) {
    page->ShowPageMessage(Text(106));
  } else if (manager_->Files().empty()) {
    page->ShowPageMessage(Text(118));
  } else if (!manager_->PointViewOpen()) {
    page->ShowPageMessage(Text(106));
  } else if (!manager_->ConfigurationLoaded()) {
    page->ShowPageMessage(Text(119));
  } else {
    const BBoxPoint p{manager_->LogicNum(), manager_->DirectionID(), manager_->Suffix()};
    page->OpenPoint(p, manager_->Configuration());
  }
}

void CBBoxTabHost::ShowMessageAll(const std::string& text) {
  // The selection is taken from the manager before the pages clear their selectors.
  memory_->Remember(*manager_);
  for (CBBoxPage* page : pages_) page->ShowPageMessage(text);
}

void CBBoxTabHost::ShowPoint(const BBoxPoint& point, const BBoxRecordConfig& config) {
  point_ = point;
  // The selection has to be in the manager before the page opens the point. The other pages get
  // the point when they are switched to.
  memory_->Restore(*manager_, point_);
  if (CBBoxPage* page = Page(current_)) page->OpenPoint(point_, config);
}

void CBBoxTabHost::SetBusy(bool busy) {
  tabs_->SetBusy(busy);
  for (CBBoxPage* page : pages_) page->SetBusy(busy);
}

void CBBoxTabHost::AddFileData(ULONG fileId, BBoxTagData& data) {
  if (CBBoxPage* page = Page(current_)) page->AddFileData(fileId, data);
}

void CBBoxTabHost::RemoveFileData(ULONG fileId) {
  if (CBBoxPage* page = Page(current_)) page->RemoveFileData(fileId);
}

void CBBoxTabHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitPages();
}

void CBBoxTabHost::FitPages() {
  const int h = tabs_->sizeHint().height();
  tabs_->setGeometry(0, 0, width(), h);
  // The height is held at 0 when the window is lower than the tab strip.
  const QRect area(0, h, width(), std::max(0, height() - h));
  for (CBBoxPage* page : pages_) page->setGeometry(area);
}

}  // namespace bbox
