// The chevron band: which buttons the pop-up copies, its rows, its place on the screen, its
// buttons' clicks, and one pop-up at a time closed by Escape.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "qxgridkit/chevron.h"

namespace {

using qx::grid::CChevronPopup;
using qx::grid::CChevronReBar;

class ChevronBand : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(800, 100);
    host.show();
    rebar = new CChevronReBar(&host);
    auto* bar = new QToolBar;
    bar->setIconSize(QSize(21, 20));
    for (int i = 0; i < 10; ++i) {
      if (i == 2 || i == 5 || i == 7) bar->addSeparator();
      QAction* a = bar->addAction(QStringLiteral("B%1").arg(i));
      QObject::connect(a, &QAction::triggered, [this, i] { clicked.push_back(i); });
    }
    bar->adjustSize();
    rebar->InsertBand(bar);
    rebar->show();
  }
  // The band as wide as the first n buttons show whole (with the chevron).
  void showButtons(int n) {
    QToolBar* bar = rebar->band();
    const QList<QAction*> actions = bar->actions();
    int right = 0, seen = 0;
    for (QAction* a : actions) {
      if (a->isSeparator()) continue;
      if (seen++ == n) break;
      right = bar->widgetForAction(a)->geometry().right() + 1;
    }
    rebar->setGeometry(0, 0, right + rebar->chevron()->width() + (n < 10 ? 1 : 0), bar->sizeHint().height());
  }
  QWidget host;
  CChevronReBar* rebar = nullptr;
  std::vector<int> clicked;
};

TEST_F(ChevronBand, RowsOfTheHiddenButtons) {
  const struct {
    int shown, hidden, rows;
  } cases[] = {{9, 1, 1}, {6, 4, 1}, {5, 5, 2}, {2, 8, 2}, {1, 9, 3}};
  for (const auto& c : cases) {
    showButtons(c.shown);
    ASSERT_TRUE(rebar->chevron()->isVisible()) << c.shown;
    CChevronPopup* p = rebar->ChevronPushed();
    ASSERT_NE(p, nullptr) << c.shown;
    EXPECT_EQ(p->buttonCount(), c.hidden) << c.shown;
    EXPECT_EQ(p->rows(), c.rows) << c.shown;
    // No separators: the first copied button is the first hidden one.
    EXPECT_EQ(p->button(0)->defaultAction()->text(), QStringLiteral("B%1").arg(c.shown));
    p->close();
  }
  // Wide enough for all: no chevron, no pop-up.
  rebar->setGeometry(0, 0, rebar->band()->sizeHint().width() + 5, 30);
  EXPECT_FALSE(rebar->chevron()->isVisible());
  EXPECT_EQ(rebar->ChevronPushed(), nullptr);
}

TEST_F(ChevronBand, APartlyVisibleButtonIsCopied) {
  showButtons(3);
  rebar->resize(rebar->width() + 5, rebar->height());  // B3 shows in part
  CChevronPopup* p = rebar->ChevronPushed();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->button(0)->defaultAction()->text(), QStringLiteral("B3"));
  EXPECT_EQ(p->buttonCount(), 7);
}

TEST_F(ChevronBand, AClickRunsTheToolBarsActionAndOnePopupAtATime) {
  showButtons(4);
  QPointer<CChevronPopup> first = rebar->ChevronPushed();
  ASSERT_TRUE(first);
  QPointer<CChevronPopup> second = rebar->ChevronPushed();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);  // the new push closed the first
  ASSERT_TRUE(second);
  QTest::mouseClick(second->button(1), Qt::LeftButton);
  EXPECT_EQ(clicked, (std::vector<int>{5}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(second);  // closed by the click
  QPointer<CChevronPopup> third = rebar->ChevronPushed();
  ASSERT_TRUE(third);
  QTest::keyClick(third, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(third);  // Escape closes, not hides
}

TEST_F(ChevronBand, KeptInsideTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->geometry();
  showButtons(1);
  auto* p = new CChevronPopup(rebar);
  ASSERT_TRUE(p->Fill(rebar->band(), rebar->visibleBand(), area.bottomRight() - QPoint(5, 5)));
  EXPECT_LE(p->geometry().right(), area.right());
  EXPECT_LE(p->geometry().bottom(), area.bottom());
  EXPECT_GT(p->geometry().width(), 10);
  p->close();
}

}  // namespace
