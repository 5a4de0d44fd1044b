/*
 * Keeps a tool bar at its full width inside a band that may be narrower, and offers the cut-off
 * buttons in a pop-up. Inserting a bar or resizing the band runs layoutBand, which shows or hides
 * the chevron; visibleBand reads that state, so the layout has to come first. A push hands this
 * rectangle to Fill, which builds new buttons around the tool bar's own QActions. The pop-up
 * deletes itself when closed, and the band holds it only through a QPointer.
 */
#include "qxgridkit/chevron.h"

#include <QAction>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

namespace qx::grid {

namespace {
constexpr int kButtonsPerRow = 4;
}

// ---- CChevronPopup ----

CChevronPopup::CChevronPopup(QWidget* owner) : QFrame(owner, Qt::Popup) {
  setObjectName(QStringLiteral("ChevronPopup"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setSpacing(0);
}

// Buttons lie row by row, so index 5 is row 1, column 1; a position without a button gives null.
QToolButton* CChevronPopup::button(int index) const {
  auto* grid = static_cast<QGridLayout*>(layout());
  QLayoutItem* item = grid->itemAtPosition(index / kButtonsPerRow, index % kButtonsPerRow);
  return item ? qobject_cast<QToolButton*>(item->widget()) : nullptr;
}

bool CChevronPopup::Fill(QToolBar* source, const QRect& visible, const QPoint& screenPoint) {
  if (!source) return false;
  std::vector<QAction*> hidden;
  for (QAction* a : source->actions()) {
    if (a->isSeparator() || !a->isVisible()) continue;
    QWidget* w = source->widgetForAction(a);
    if (!w) continue;
    const QRect r = w->geometry();
    // A button cut even by one pixel counts as hidden: with 86 pixels visible, one spanning 70 to
    // 93 is clipped to 70 to 85 and goes into the pop-up.
    if (visible.intersected(r) != r) hidden.push_back(a);
  }
  if (hidden.empty()) return false;
  count_ = static_cast<int>(hidden.size());
  // Rounds up: five buttons give (5 + 3) / 4 = 2 rows.
  rows_ = (count_ + kButtonsPerRow - 1) / kButtonsPerRow;
  if (rows_ < 2) rows_ = 1;
  auto* grid = static_cast<QGridLayout*>(layout());
  for (int i = 0; i < count_; ++i) {
    auto* b = new QToolButton(this);
    b->setAutoRaise(true);
    b->setIconSize(source->iconSize());
    b->setToolButtonStyle(source->toolButtonStyle());
    b->setDefaultAction(hidden[static_cast<size_t>(i)]);
    // A click runs the tool bar's action and closes the pop-up.
    connect(b, &QToolButton::triggered, this, &QWidget::close);
    grid->addWidget(b, i / kButtonsPerRow, i % kButtonsPerRow);
  }
  adjustSize();
  QRect r(screenPoint, sizeHint());
  QScreen* screen = QGuiApplication::screenAt(screenPoint);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->geometry();
    // Shifts by the overshoot only: a right edge at 1950 on a screen ending at 1919 moves the
    // pop-up 31 pixels left.
    if (r.right() > area.right()) r.moveLeft(r.left() - (r.right() - area.right()));
    if (r.bottom() > area.bottom()) r.moveTop(r.top() - (r.bottom() - area.bottom()));
  }
  setGeometry(r);
  show();
  return true;
}

void CChevronPopup::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QFrame::keyPressEvent(event);
}

// ---- CChevronReBar ----

CChevronReBar::CChevronReBar(QWidget* parent) : QWidget(parent), chevron_(new QToolButton(this)) {
  setObjectName(QStringLiteral("ReBar"));
  chevron_->setObjectName(QStringLiteral("Chevron"));
  chevron_->setAutoRaise(true);
  chevron_->setArrowType(Qt::RightArrow);
  chevron_->setFixedWidth(14);
  chevron_->hide();
  connect(chevron_, &QToolButton::clicked, this, [this] { ChevronPushed(); });
}

void CChevronReBar::InsertBand(QToolBar* bar) {
  bar_ = bar;
  if (!bar) return;
  bar->setParent(this);
  // Qt hides a widget when its parent changes, so the bar has to be shown again.
  bar->show();
  layoutBand();
}

QSize CChevronReBar::sizeHint() const { return bar_ ? bar_->sizeHint() : QSize(0, 0); }

void CChevronReBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutBand();
}

void CChevronReBar::layoutBand() {
  if (!bar_) return;
  const QSize full = bar_->sizeHint();
  // The bar keeps its full width; the band shows what fits.
  bar_->setGeometry(0, 0, full.width(), height() > 0 ? height() : full.height());
  const bool narrow = width() < full.width();
  chevron_->setVisible(narrow);
  if (narrow) {
    chevron_->setGeometry(width() - chevron_->width(), 0, chevron_->width(), height());
    // The chevron lies over the bar, which is its sibling and would otherwise cover it.
    chevron_->raise();
  }
}

QRect CChevronReBar::visibleBand() const {
  // The chevron hides part of the bar, so its width is taken off; a band narrower than the chevron
  // gives 0, not a negative width.
  const int w = chevron_->isVisible() ? width() - chevron_->width() : width();
  return QRect(0, 0, std::max(w, 0), height());
}

CChevronPopup* CChevronReBar::ChevronPushed() {
  if (popup_) popup_->close();
  if (!bar_) return nullptr;
  auto* p = new CChevronPopup(this);
  const QPoint corner = mapToGlobal(QPoint(chevron_->isVisible() ? chevron_->x() : width(), height()));
  if (!p->Fill(bar_, visibleBand(), corner)) {
    // A pop-up that was never shown gets no close event, so WA_DeleteOnClose would not free it.
    delete p;
    return nullptr;
  }
  popup_ = p;
  return p;
}

}  // namespace qx::grid
