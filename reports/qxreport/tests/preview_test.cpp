// The preview: the control's page and zoom, the window's counter, keys, buttons and zoom group,
// and the host that keeps one window (Esc, replacement, parents).
#include <gtest/gtest.h>

#include "qx/qt_app.h"
#include "qxreport/preview.h"

#include <QCloseEvent>
#include <QTest>
#include <QToolButton>

namespace qx::report {
namespace {

// Twelve pages, one row each.
struct TwelvePages {
  Report report;
  TwelvePages(int pages = 12) {
    StringsBand& s = report.addStringsBand(QStringLiteral("Rows"));
    // Page arithmetic: a portrait A4 page has 1047 pixels of content, so one row of 1000 leaves 47
    // and the next row starts a new page. The number of items is therefore the number of pages,
    // which the expected "of 12" texts rely on.
    s.height = 1000;
    for (int i = 0; i < pages; ++i) s.items.push_back({QString::number(i + 1), {}});
  }
};

// Connects a report to a host through the process-wide preview factory: prepare(true) in shown()
// calls the factory, and the host makes the window inside parent. The members are destroyed in
// reverse order, the report first and parent last, after TearDown has already deleted the window.
class PreviewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.resize(800, 600);
    parent.show();  // a hidden widget gets its resize events only when shown
    host.setParent(&parent);
    setPreviewFactory(host.factory());
  }
  void TearDown() override {
    // The factory outlives the fixture unless it is reset, and a later prepare(true) would then
    // call into a destroyed host.
    setPreviewFactory(nullptr);
    host.deleteCurrent();
  }
  // Lays the report out with a preview and returns the window the host made for it. EXPECT is used
  // because a gtest ASSERT returns without a value and cannot stand in a function that returns a
  // pointer.
  PreviewWindow* shown() {
    EXPECT_TRUE(r.report.prepare(true));
    return host.currentWindow();
  }
  QWidget parent;
  PreviewHost host;
  TwelvePages r;
};

TEST_F(PreviewFixture, CounterGrowsWithEveryRenderedPage) {
  QStringList seen;
  // Wraps the host's own show, so that the status can be read between the making of the window and
  // the first page.
  PreviewFactory recording = [this, &seen](ReportPrinter& p) -> QWidget* {
    auto* w = static_cast<PreviewWindow*>(host.show(p));
    seen.append(w->pageStatus());  // at show, before any page
    p.addPageListener([this, &seen](int n) {
      // The call with -1 comes when the fixture's report is destroyed, after the test body has
      // ended and its local list is gone; the check on n keeps the lambda from touching that list.
      if (n >= 0) seen.append(host.currentWindow()->pageStatus());  // -1: the printer object goes
    });
    return w;
  };
  setPreviewFactory(recording);
  ASSERT_TRUE(r.report.prepare(true));
  // Thirteen entries: one at show, then one a page. The page shown stays 1 while the count grows
  // from 1 to 12.
  QStringList expected{QStringLiteral("Page 0 of 0")};
  for (int n = 1; n <= 12; ++n) expected.append(QStringLiteral("Page 1 of %1").arg(n));
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(r.report.printer().showingPreview());
  EXPECT_TRUE(r.report.printer().finished());
}

TEST_F(PreviewFixture, WindowFillsItsParentAndStartsZoomedToWidth) {
  PreviewWindow* w = shown();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), &parent);
  EXPECT_EQ(w->geometry(), parent.rect());
  parent.resize(1000, 700);
  EXPECT_EQ(w->geometry(), QRect(0, 0, 1000, 700));
  EXPECT_TRUE(w->button(QStringLiteral("ZoomToWidth"))->isChecked());
  EXPECT_EQ(w->control()->zoomMode(), PreviewControl::ZoomMode::Width);
}

TEST_F(PreviewFixture, ZoomButtonsAreOneGroupAndTheModeHoldsOnResize) {
  PreviewWindow* w = shown();
  QToolButton* fit = w->button(QStringLiteral("ZoomFit"));
  QToolButton* hundred = w->button(QStringLiteral("Zoom100"));
  QToolButton* width = w->button(QStringLiteral("ZoomToWidth"));
  auto downs = [&] { return std::vector<bool>{fit->isChecked(), hundred->isChecked(), width->isChecked()}; };

  QTest::mouseClick(hundred, Qt::LeftButton);
  EXPECT_EQ(downs(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(w->control()->zoom(), 100);
  // At a fixed 100 the zoom must ignore the window's size. The small size also gives the fit mode
  // below a low zoom to grow from.
  parent.resize(400, 300);
  EXPECT_EQ(w->control()->zoom(), 100);

  QTest::mouseClick(fit, Qt::LeftButton);
  EXPECT_EQ(downs(), (std::vector<bool>{true, false, false}));
  const int small = w->control()->zoom();
  parent.resize(1600, 1200);
  EXPECT_GT(w->control()->zoom(), small);
  EXPECT_EQ(w->control()->zoomMode(), PreviewControl::ZoomMode::Fit);

  QTest::mouseClick(width, Qt::LeftButton);
  EXPECT_EQ(downs(), (std::vector<bool>{false, false, true}));
  const int wide = w->control()->zoom();
  // Only the width shrinks here, from 1600 to 800 at an unchanged height of 1200, so a smaller
  // zoom shows that the width alone decides it.
  parent.resize(800, 1200);
  EXPECT_LT(w->control()->zoom(), wide);
  EXPECT_EQ(w->control()->zoomMode(), PreviewControl::ZoomMode::Width);
}

TEST_F(PreviewFixture, KeysMoveWithinThePages) {
  PreviewWindow* w = shown();
  struct Case {
    int from;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int to;
  };
  // Starting from page 5 leaves room on both sides, so a step (4 or 6) cannot be mistaken for a
  // jump to an end (1 or 12). The cases starting at 1 and 12 check that a step beyond the end
  // stays put, and the letter checks that other keys move nothing.
  const Case cases[] = {
      {5, Qt::Key_PageDown, Qt::NoModifier, 6},   {5, Qt::Key_PageUp, Qt::NoModifier, 4},
      {5, Qt::Key_PageDown, Qt::ControlModifier, 12}, {5, Qt::Key_PageUp, Qt::ControlModifier, 1},
      {5, Qt::Key_Home, Qt::NoModifier, 1},       {5, Qt::Key_End, Qt::NoModifier, 12},
      {5, Qt::Key_Home, Qt::ControlModifier, 1},  {5, Qt::Key_End, Qt::ControlModifier, 12},
      {1, Qt::Key_PageUp, Qt::NoModifier, 1},     {12, Qt::Key_PageDown, Qt::NoModifier, 12},
      {5, Qt::Key_A, Qt::NoModifier, 5},
  };
  for (const Case& c : cases) {
    w->control()->setPageNumber(c.from);
    QTest::keyClick(w, c.key, c.mods);
    EXPECT_EQ(w->control()->pageNumber(), c.to) << c.from << " key " << c.key << " mods " << c.mods;
    if (c.key != Qt::Key_A) {
      EXPECT_EQ(w->pageStatus(), QStringLiteral("Page %1 of 12").arg(c.to));
    }
  }
  // The keys reach the window from the page view too.
  w->control()->setPageNumber(3);
  // The result must be exactly 4: a key handled by both the view and the window would give 5.
  QTest::keyClick(w->control(), Qt::Key_PageDown);
  EXPECT_EQ(w->control()->pageNumber(), 4);
}

// The page view shows exactly the page as rendered, every band's texts included (a picture
// played straight onto the view lost the first band's texts of a page to its clip commands).
TEST(PreviewPageView, ShowsThePageAsRendered) {
  Report report;
  StringsBand& rows = report.addStringsBand(QStringLiteral("Rows"));
  rows.height = 300;
  rows.frame.sides = Frame::All;
  // Three rows of 300 take 900 of the 1047 pixels and a fourth does not fit, so six rows make two
  // pages.
  for (int i = 0; i < 6; ++i) rows.items.push_back({QString::number(i + 1), {}});
  auto& text = rows.add<Expression>(QStringLiteral("Row"));
  text.kind = Expression::Kind::CurrentItem;
  text.source = &rows;
  text.geometry = QRect(20, 10, 300, 30);
  ASSERT_TRUE(report.prepare(false));
  ASSERT_EQ(report.printer().pageCount(), 2);
  PreviewControl control;
  control.resize(900, 1200);
  control.setPrinter(&report.printer());
  // At 100 the view needs no scaling, which is what allows a comparison pixel for pixel.
  control.setZoom(100);
  control.setPageNumber(2);
  control.show();
  QWidget* view = control.widget();
  const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // pageImage counts from 0 and setPageNumber from 1, so both name the second page. Both images
  // are brought to one format because QImage's comparison is meant here to tell only of the
  // pixels.
  const QImage page = report.printer().pageImage(1).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), page.size());
  EXPECT_TRUE(shown == page);
}

// Zoomed out, the lines of a frame one pixel thin on the page still show all along their length
// (grey), at every zoom, instead of falling between the pixels of the smaller page.
TEST(PreviewPageView, ThinLinesShowWhenZoomedOut) {
  Report report;
  Band& title = report.addBand(BandKind::Title, QStringLiteral("Title"));
  title.height = 11;
  title.frame.sides = Frame::All;
  ASSERT_TRUE(report.prepare(false));
  PreviewControl control;
  control.resize(900, 1200);
  control.setPrinter(&report.printer());
  control.show();
  const QRect band(report.contentRect().topLeft(), QSize(report.bandWidth(), title.height));
  QStringList lost;
  // Steps of 3 give 24 zooms from 30 to 99, so the thin lines fall at many different fractions of
  // a pixel.
  for (int zoom = 30; zoom < 100; zoom += 3) {
    control.setZoom(zoom);
    const QImage shown = control.widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double z = zoom / 100.0;
    // Along the top line and along the left one: a pixel within one of where it belongs is darker
    // than the paper (scaled down, the line spreads over two rows at a fifth of its darkness).
    auto dark = [&](int x, int y) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (shown.rect().contains(x + dx, y + dy) && qGray(shown.pixel(x + dx, y + dy)) < 235) return true;
      return false;
    };
    // The cast cuts the fraction off: at zoom 60 the top edge at 38 lands at 22.8 and becomes 22,
    // and dark() then looks at rows 21 to 23.
    const int top = static_cast<int>(band.top() * z), left = static_cast<int>(band.left() * z);
    for (int x = left + 2; x < static_cast<int>((band.left() + band.width()) * z) - 2; ++x)
      if (!dark(x, top)) {
        // One entry is enough for a line at a zoom; leaving the loop at the first gap keeps the
        // failure message to a list of zooms.
        lost << QStringLiteral("top at %1 %").arg(zoom);
        break;
      }
    for (int y = top + 2; y < static_cast<int>((band.top() + band.height()) * z) - 1; ++y)
      if (!dark(left, y)) {
        lost << QStringLiteral("left at %1 %").arg(zoom);
        break;
      }
  }
  EXPECT_TRUE(lost.isEmpty()) << lost.join(QStringLiteral(", ")).toStdString();
}

TEST_F(PreviewFixture, PageButtonsClampAtBothEnds) {
  PreviewWindow* w = shown();
  auto click = [&](const char* name) { QTest::mouseClick(w->button(QLatin1String(name)), Qt::LeftButton); };
  click("PreviousPage");
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 1 of 12"));
  click("NextPage");
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 2 of 12"));
  click("LastPage");
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 12 of 12"));
  click("NextPage");
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 12 of 12"));
  click("FirstPage");
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 1 of 12"));
  // The control itself never takes a page outside 1 … count.
  for (int n : {-5, 0, 13, 1000}) {
    w->control()->setPageNumber(n);
    // Below the range the number becomes the first page (-5 and 0 give 1), above it the last (13
    // and 1000 give 12).
    EXPECT_EQ(w->control()->pageNumber(), n < 1 ? 1 : 12) << n;
  }
}

TEST_F(PreviewFixture, EscClosesAndTheHostForgetsTheWindowAtOnce) {
  // QPointer turns null when the window is deleted, so the test can tell a window the host has
  // forgotten from one that is really gone.
  QPointer<PreviewWindow> first = shown();
  ASSERT_TRUE(first);
  EXPECT_TRUE(r.report.printer().showingPreview());
  QTest::keyClick(first.data(), Qt::Key_Escape);
  EXPECT_EQ(host.current(), nullptr);
  EXPECT_FALSE(r.report.printer().showingPreview());
  // The next show and the host's delete find nothing to delete twice.
  QPointer<PreviewWindow> second = shown();
  ASSERT_TRUE(second);
  EXPECT_NE(second.data(), first.data());
  // The closed window is deleted by a posted event. No event loop runs here, so the event is
  // delivered by hand; until then the first window still exists beside the second.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  host.deleteCurrent();
  EXPECT_TRUE(second.isNull());
  // With no window left this call must do nothing.
  host.deleteCurrent();
}

TEST_F(PreviewFixture, LayingOutAgainRestartsTheShownPages) {
  PreviewWindow* w = shown();
  w->control()->setPageNumber(7);
  auto* rows = static_cast<StringsBand*>(r.report.band(QStringLiteral("Rows")));
  rows->items.resize(2);
  // Laid out without a new preview, so w stays the window under test. Its page 7 lies beyond the
  // new count of 2, and the view goes back to page 1.
  ASSERT_TRUE(r.report.prepare());
  EXPECT_EQ(w->control()->pageNumber(), 1);
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 1 of 2"));
}

TEST_F(PreviewFixture, EachShowReplacesTheWindowBefore) {
  QPointer<PreviewWindow> first = shown();
  QPointer<PreviewWindow> second = shown();
  // Null without any posted events being delivered: a replaced window is deleted during the show
  // itself, unlike one closed with Esc.
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(host.currentWindow(), second.data());
}

// A window class of its own around the engine's panel, as a page library builds on its form base.
class PanelForm : public QWidget {
 public:
  PanelForm(PreviewHost& host, ReportPrinter& p, const PreviewTexts& t, QWidget* parent)
      : QWidget(parent), panel(new PreviewPanel(&p, t, this)), host_(host) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Esc leads through close() to closeEvent, where the host drops its pointer. Qt then deletes
    // the form by a posted event, so the panel whose handler is still running outlives the call.
    panel->onEscape = [this] { close(); };
  }
  PreviewPanel* panel;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Must come before the deletion that follows the close, or the host would keep a pointer to a
    // destroyed window.
    host_.forget(this);
    e->accept();
  }

 private:
  PreviewHost& host_;
};

TEST_F(PreviewFixture, HostShowsWindowsOfAnotherClass) {
  PreviewTexts russian;
  russian.page = QStringLiteral("Страница");
  russian.of = QStringLiteral("из");
  host.setTexts(russian);
  host.setWindowMaker([this](ReportPrinter& p, const PreviewTexts& t, QWidget* parent) -> QWidget* {
    return new PanelForm(host, p, t, parent);
  });
  ASSERT_TRUE(r.report.prepare(true));
  QPointer<QWidget> first = host.current();
  auto* form = dynamic_cast<PanelForm*>(first.data());
  ASSERT_NE(form, nullptr);
  // current() gives a window of whatever class, while currentWindow() gives null for one that is
  // not a PreviewWindow.
  EXPECT_EQ(host.currentWindow(), nullptr);
  EXPECT_EQ(form->parentWidget(), &parent);
  EXPECT_EQ(form->panel->pageStatus(), QStringLiteral("Страница 1 из 12"));
  QTest::keyClick(form->panel, Qt::Key_End);
  EXPECT_EQ(form->panel->pageStatus(), QStringLiteral("Страница 12 из 12"));
  QTest::keyClick(form->panel, Qt::Key_Escape);
  EXPECT_EQ(host.current(), nullptr);
  ASSERT_TRUE(r.report.prepare(true));
  // The first form is deleted only now, when the second is already the host's current window; its
  // going must not clear the new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_NE(host.current(), nullptr);
}

TEST(PreviewHostParents, ParentThatIsNoWidgetGivesATopLevelWindow) {
  TwelvePages r(2);
  // The pages are laid out before the window is made, so it opens on "Page 1 of 2" and not on an
  // empty count.
  ASSERT_TRUE(r.report.prepare());
  QObject notAWidget;
  PreviewHost host;
  host.setParent(&notAWidget);
  auto* w = static_cast<PreviewWindow*>(host.show(r.report.printer()));
  EXPECT_EQ(w->parentWidget(), nullptr);
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 1 of 2"));
  host.deleteCurrent();
}

TEST(PreviewHostParents, ReportGoneBeforeItsWindow) {
  PreviewHost host;
  QWidget parent;
  host.setParent(&parent);
  auto r = std::make_unique<TwelvePages>(3);
  ASSERT_TRUE(r->report.prepare());
  auto* w = static_cast<PreviewWindow*>(host.show(r->report.printer()));
  r.reset();  // the window keeps no dangling printer
  EXPECT_EQ(w->control()->printer(), nullptr);
  QTest::keyClick(w, Qt::Key_End);
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 0 of 0"));
  // Declared after the host, parent is destroyed before it; deleting the window here happens while
  // both still exist.
  host.deleteCurrent();
}

TEST(PreviewEmpty, EmptyPageSetPreviewsWithoutFailing) {
  Report r;
  r.addBand(BandKind::Title, QStringLiteral("T")).height = 10;
  r.beforePrint = [](Report&) { return false; };
  QWidget parent;
  PreviewHost host;
  host.setParent(&parent);
  setPreviewFactory(host.factory());
  EXPECT_FALSE(r.prepare(true));
  // Reset before the ASSERT below, which may leave the test early: this test has no fixture to
  // clear the factory, and the host is a local.
  setPreviewFactory(nullptr);
  PreviewWindow* w = host.currentWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->pageStatus(), QStringLiteral("Page 0 of 0"));
  for (Qt::Key k : {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home}) QTest::keyClick(w, k);
  // Without pages the number is 0, the one case outside the range from 1 to the count.
  EXPECT_EQ(w->control()->pageNumber(), 0);
  host.deleteCurrent();
}

TEST(PreviewWait, WaitingForTheEngineIsBoundedAndCancels) {
  // A wait that starts while the layout runs further up the stack can never see it end: it
  // returns at its bound and the report is cancelled.
  TwelvePages r;
  // Starts as true so that a listener that is not reached at page 3 makes the test fail.
  bool waited = true;
  r.report.printer().addPageListener([&](int n) {
    if (n == 3) waited = r.report.printer().waitUntilIdle(50);
  });
  EXPECT_FALSE(r.report.prepare());
  EXPECT_FALSE(waited);
  // The pages rendered up to the cancellation are kept: the wait began at the third, so three
  // remain although prepare() answers false.
  EXPECT_EQ(r.report.printer().pageCount(), 3);
  EXPECT_FALSE(r.report.printer().busy());
  EXPECT_TRUE(r.report.printer().waitUntilIdle(0));
}

}  // namespace
}  // namespace qx::report
