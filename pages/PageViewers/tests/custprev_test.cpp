// The report preview window of the pages: its texts from the resource library, the module's one
// window (replaced by each show and by a new preview class, forgotten when it closes itself),
// parents, and the modal show.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>

#include "custprev.h"
#include "pagefixture.h"
#include "pagecheck.h"
#include "qx/screenshot.h"
#include "qxreport/report.h"

namespace pvtest {
namespace {

using pageviewers::TCustPreview;
using pageviewers::TQRCustomPreviewInterface;
using qx::report::Report;

// A report of `pages` pages, one row each.
struct PagedReport {
  Report report;
  qx::report::StringsBand* rows;
  explicit PagedReport(int pages = 12) : rows(&report.addStringsBand(QStringLiteral("Rows"))) {
    rows->height = 1000;
    for (int i = 0; i < pages; ++i) rows->items.push_back({QString::number(i + 1), {}});
  }
};

void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, key, mods);
  QCoreApplication::sendEvent(w, &e);
}

class CustPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    setLanguage(1033);
    parent.resize(800, 600);
    parent.show();
  }
  void TearDown() override {
    qx::report::setPreviewFactory(nullptr);
    TQRCustomPreviewInterface::host().deleteCurrent();
    TQRCustomPreviewInterface::host().setParent(nullptr);
  }
  // Registers the preview class for `owner` and lays `r` out with a preview.
  TCustPreview* preview(PagedReport& r, QObject* owner) {
    TQRCustomPreviewInterface iface(owner, nullptr);
    qx::report::setPreviewFactory(iface.factory());
    EXPECT_TRUE(r.report.prepare(true));
    return dynamic_cast<TCustPreview*>(TQRCustomPreviewInterface::host().current());
  }

  QWidget parent;
};

TEST_F(CustPreview, CounterAndHintsAreTheResourceLibrarysTexts) {
  const struct {
    DWORD lang;
    const char* status;
    const char* firstHint;
    const char* lastHint;
  } cases[] = {{1033, "Page 3 of 12", "Zoom to fit", "Last page"},
               {1049, "Страница 3 из 12", "Масштабировать по границам окна", "Последняя страница"}};
  for (const auto& c : cases) {
    setLanguage(c.lang);
    PagedReport r;
    TCustPreview* w = preview(r, &parent);
    ASSERT_NE(w, nullptr);
    w->panel()->button(QStringLiteral("NextPage"))->click();
    press(w, Qt::Key_PageDown);
    EXPECT_EQ(w->pageStatus(), QString::fromUtf8(c.status)) << c.lang;
    EXPECT_EQ(w->panel()->button(QStringLiteral("ZoomFit"))->toolTip(), QString::fromUtf8(c.firstHint));
    EXPECT_EQ(w->panel()->button(QStringLiteral("LastPage"))->toolTip(), QString::fromUtf8(c.lastHint));
  }
}

TEST_F(CustPreview, WindowFillsThePageControlAndFollowsItsSize) {
  PagedReport r;
  TCustPreview* w = preview(r, &parent);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), &parent);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->geometry(), parent.rect());
  parent.resize(1000, 700);
  EXPECT_EQ(w->geometry(), QRect(0, 0, 1000, 700));
  EXPECT_EQ(w->QRPreview1()->zoomMode(), qx::report::PreviewControl::ZoomMode::Width);
  EXPECT_TRUE(r.report.printer().showingPreview());
}

TEST_F(CustPreview, ModuleKeepsOneWindow) {
  PagedReport r;
  QPointer<QWidget> first = preview(r, &parent);
  ASSERT_TRUE(first);
  // Laying out again shows a new window and deletes the one before.
  ASSERT_TRUE(r.report.prepare(true));
  QPointer<QWidget> second = TQRCustomPreviewInterface::host().current();
  EXPECT_FALSE(first);
  ASSERT_TRUE(second);
  // Constructing the preview class deletes the current window too.
  TQRCustomPreviewInterface again(&parent, nullptr);
  EXPECT_FALSE(second);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
}

TEST_F(CustPreview, EscClosesAndTheNextShowAndCloseDeleteNothingTwice) {
  PagedReport r;
  QPointer<TCustPreview> w = preview(r, &parent);
  ASSERT_TRUE(w);
  press(w, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
  EXPECT_FALSE(r.report.printer().showingPreview());
  // A new show after the window closed itself, then the module deletes it: nothing freed twice.
  ASSERT_TRUE(r.report.prepare(true));
  QPointer<QWidget> next = TQRCustomPreviewInterface::host().current();
  ASSERT_TRUE(next);
  TQRCustomPreviewInterface::host().deleteCurrent();
  EXPECT_FALSE(next);
}

TEST_F(CustPreview, OwnerThatIsNoWidgetGivesAWindowWithoutParent) {
  QObject owner;
  PagedReport r;
  TCustPreview* w = preview(r, &owner);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), nullptr);
  EXPECT_TRUE(w->isWindow());
}

TEST_F(CustPreview, ModalShowReturnsWhenTheWindowCloses) {
  PagedReport r;
  TQRCustomPreviewInterface iface(&parent, nullptr);
  ASSERT_TRUE(r.report.prepare(true));
  // Closed from inside the modal loop: the window is gone, nothing is returned.
  QTimer::singleShot(0, [] {
    if (QWidget* w = TQRCustomPreviewInterface::host().current()) press(w, Qt::Key_Escape);
  });
  EXPECT_EQ(iface.ShowModal(r.report.printer()), nullptr);
  EXPECT_EQ(TQRCustomPreviewInterface::host().current(), nullptr);
  // Hidden from inside the loop: the window stays the module's current one.
  QTimer::singleShot(0, [] { TQRCustomPreviewInterface::host().current()->hide(); });
  QWidget* kept = iface.ShowModal(r.report.printer());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept, TQRCustomPreviewInterface::host().current());
  EXPECT_EQ(static_cast<TCustPreview*>(kept)->pageStatus(), QStringLiteral("Page 1 of 12"));
}

}  // namespace
}  // namespace pvtest

namespace pvtest {
namespace {

// The preview of a rendered report inside a page's control, as a person sees it.
using ScreenshotReportPreview = CustPreview;

TEST_F(ScreenshotReportPreview, RenderedReportInsideThePage) {
  PagedReport r(8);
  // A title, then framed rows of text, three a page.
  r.rows->height = 300;
  r.rows->frame.sides = qx::report::Frame::All;
  auto& title = r.report.addBand(qx::report::BandKind::Title, QStringLiteral("Title"));
  title.height = 60;
  title.addLabel(QStringLiteral("Inspection report"), QRect(20, 10, 400, 40));
  auto& row = r.rows->add<qx::report::Expression>(QStringLiteral("Row"));
  row.kind = qx::report::Expression::Kind::CurrentItem;
  row.source = r.rows;
  row.geometry = QRect(20, 10, 300, 30);
  TCustPreview* w = preview(r, &parent);
  ASSERT_NE(w, nullptr);
  w->panel()->button(QStringLiteral("NextPage"))->click();
  const QImage shot = qx::test::screenshot(&parent, QStringLiteral("report-preview"));
  EXPECT_EQ(shot.size(), parent.size() * parent.devicePixelRatio());
  // The window fills the page's control: tool bar, the second page, the counter.
  EXPECT_EQ(w->geometry(), parent.rect());
  expectPreviewPanel(&parent, w->panel(), QStringLiteral("Page 2 of 3"));
  qx::report::PreviewControl* control = w->QRPreview1();
  EXPECT_EQ(control->pageNumber(), 2);
  // The second page holds rows 4 to 6 and no title; the first row's text and its framed band
  // are drawn where the page puts them, and the band's inside stays white.
  const look::Drawing page = shownPage(control);
  QStringList texts;
  for (const look::DrawnText& t : page.texts) texts << t.text;
  EXPECT_EQ(look::joined(texts), look::joined({"4", "5", "6"}));
  const look::DrawnText* four = page.text(QStringLiteral("4"));
  ASSERT_NE(four, nullptr);
  EXPECT_TRUE(textOnScreen(shot, control, *four, &parent));
  ASSERT_FALSE(page.fills.empty());
  const look::DrawnRect& topLine = *std::min_element(page.fills.begin(), page.fills.end(), [](auto& a, auto& b) {
    return a.rect.top() < b.rect.top() || (a.rect.top() == b.rect.top() && a.rect.width() > b.rect.width());
  });
  EXPECT_EQ(topLine.colour, QColor(Qt::black));
  EXPECT_GT(topLine.rect.width(), 600);
  EXPECT_TRUE(fillOnScreen(shot, control, topLine, &parent));
  EXPECT_LT(topLine.rect.bottom(), four->at.y());
  const QRect inside = onScreen(control, QRectF(four->at.x() + 100, four->at.y() + 20, 400, 150), &parent);
  EXPECT_EQ(look::colourShare(shot, inside, Qt::white), 1.0);
}

}  // namespace
}  // namespace pvtest
