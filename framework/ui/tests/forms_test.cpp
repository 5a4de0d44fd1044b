/*
 * Exercises the framework's Qt forms from the outside: a page form that scales with its font size
 * and runs work sent as window messages, the container that owns such a page, a waiting-message
 * box, a comparison form, and the arithmetic that keeps a header in line with a scrolled grid or
 * list. Forms are built directly, driven by calls, messages or synthetic events, and then read
 * back through their properties and geometry. Posted messages and layout need the event loop, so
 * the tests pump it before checking them. The interface scale in the registry outlives a test, so
 * a test that depends on it writes it first.
 */
#include "qx/qt_app.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QMouseEvent>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>

#include <cmath>
#include <thread>

#include "qxfw/registry.h"
#include "qxfwui/forms.h"

namespace {

using namespace qx::fwui;

// Writes the scale to the machine-wide registry key, where it stays after the test. The ASSERT
// leaves only this helper when the write fails; the calling test goes on and then fails on its own
// expectations.
void setScalePercent(DWORD percent) {
  tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\UserInterface").c_str(), KEY_ALL_ACCESS,
                         true);
  ASSERT_TRUE(k.SetDword(u"ScalePercent", percent));
}

// The parameter pairs the registry percentage with the font size the form must start at.
class Scaling : public ::testing::TestWithParam<std::pair<DWORD, int>> {};

// With `true` as its second argument the form takes the registry scale at construction, yet
// children added afterwards keep their design geometry until applyPendingScale. At 125 percent the
// label goes from (16, 24, 80, 40) to (20, 30, 100, 50) and its font from 16 to 20 pixels.
TEST_P(Scaling, PageFormStartsAtTheUserInterfaceScale) {
  auto [percent, fontSize] = GetParam();
  setScalePercent(percent);
  TBaseViewerForm form(nullptr, true);
  EXPECT_EQ(form.designFontSize(), 8);
  EXPECT_EQ(form.fontSize(), fontSize);
  // The label must exist before applyPendingScale, which is what resizes it. Its numbers are
  // multiples of 8, so the integer divisions below are exact for all three scales.
  auto* edit = new QLabel(QStringLiteral("value"), form.scrollContent());
  QFont f = edit->font();
  f.setPixelSize(16);
  edit->setFont(f);
  edit->setGeometry(16, 24, 80, 40);
  form.applyPendingScale();
  EXPECT_EQ(edit->geometry(), QRect(16 * fontSize / 8, 24 * fontSize / 8, 80 * fontSize / 8, 40 * fontSize / 8));
  EXPECT_EQ(edit->font().pixelSize(), 16 * fontSize / 8);
  // Were the factor applied again at 125 percent, the width would become 125 instead of 100.
  form.applyPendingScale();  // once only
  EXPECT_EQ(edit->width(), 80 * fontSize / 8);
  // Drawn off screen at that scale.
  QImage img = form.grab().toImage();
  EXPECT_FALSE(img.isNull());
}

// The expected size is the design size 8 times the percentage: 8 * 125 / 100 = 10 and 8 * 150 /
// 100 = 12.
INSTANTIATE_TEST_SUITE_P(Percent, Scaling,
                         ::testing::Values(std::make_pair(DWORD{100}, 8), std::make_pair(DWORD{125}, 10),
                                           std::make_pair(DWORD{150}, 12)));

TEST(ViewerForm, ThePointSizeOfAFontSetByItsPixelHeight) {
  // The frame scales a page form's font by its pixel height; the settings that take the form's
  // point size get the points of that height, not Qt's -1 for a pixel-sized font.
  QFont pixels(QStringLiteral("Arial"));
  pixels.setPixelSize(11);
  ASSERT_LT(pixels.pointSize(), 0);
  // The resolution depends on the platform the test runs on, so the expectation is computed from
  // it. At 96 dpi, 11 pixels are 11 * 72 / 96 = 8.25 points, rounded to 8.
  const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  EXPECT_EQ(qx::fwui::pointSizeOf(pixels), static_cast<int>(std::lround(11 * 72.0 / dpi)));
  if (dpi == 96.0) {
    EXPECT_EQ(qx::fwui::pointSizeOf(pixels), 8);
  }
  // A font that already has a point size gives it back unconverted, whatever the resolution.
  QFont points(QStringLiteral("Arial"));
  points.setPointSize(10);
  EXPECT_EQ(qx::fwui::pointSizeOf(points), 10);
}

// The registry is set to 150 percent on purpose: a form built without the scale argument must
// ignore it and stay at font size 8, not 12.
TEST(ViewerForm, WithoutScaleArgumentTheDesignSizeHolds) {
  setScalePercent(150);
  TBaseViewerForm form;
  EXPECT_EQ(form.fontSize(), 8);
  EXPECT_EQ(form.size(), QSize(508, 477));
  EXPECT_EQ(form.scrollBox()->objectName(), QStringLiteral("ScrollBox1"));
  EXPECT_FALSE(form.miCommand1()->isVisible());
}

// Counts the realignments and still passes them on to the base class, so the layout under test is
// unchanged.
class CountingForm : public TBaseViewerForm {
 public:
  using TBaseViewerForm::TBaseViewerForm;
  int realigns = 0;

 protected:
  void Realign() override {
    ++realigns;
    TBaseViewerForm::Realign();
  }
};

// The factor is the new size over the current one, and the current size moves with every change.
// Going 8 to 12 turns (8, 8, 40, 16) into (12, 12, 60, 24).
TEST(ViewerForm, SetScaleSizeScalesFromTheCurrentSizeOnly) {
  CountingForm form;
  auto* child = new QWidget(form.scrollContent());
  child->setGeometry(8, 8, 40, 16);
  // Asking for the size the form already has must not realign or move anything.
  form.SetScaleSize(8);
  EXPECT_EQ(form.realigns, 0);
  EXPECT_EQ(child->geometry(), QRect(8, 8, 40, 16));
  form.SetScaleSize(12);
  EXPECT_EQ(form.realigns, 1);
  EXPECT_EQ(form.fontSize(), 12);
  EXPECT_EQ(child->geometry(), QRect(12, 12, 60, 24));
  // Taking the design size 8 as the base here would multiply by 10/8 and give (15, 15, 75, 30).
  form.SetScaleSize(10);  // by 10/12
  EXPECT_EQ(child->geometry(), QRect(10, 10, 50, 20));
}

// Reports runs and deletions through counters that belong to the test, because the form may delete
// the operation before the test looks. The `del` flag decides who owns it: with true the form
// deletes it after running, with false the sender keeps it.
struct RecordingOp : TBaseViewerFormOp {
  RecordingOp(bool del, int* ran, int* deleted) : TBaseViewerFormOp(del), ran_(ran), deleted_(deleted) {}
  ~RecordingOp() override { ++*deleted_; }
  LONG Execute(TBaseViewerForm* form, LONG arg) override {
    ++*ran_;
    EXPECT_NE(form, nullptr);
    // Doubling the argument shows that it arrived and that the return value travels back as the
    // message result: 21 gives 42.
    return arg * 2;
  }
  int* ran_;
  int* deleted_;
};

TEST(ViewerForm, WindowMessagesRunCommandsAndOperations) {
  TBaseViewerForm form;
  int c1 = 0, c2 = 0;
  QObject::connect(form.miCommand1(), &QAction::triggered, [&] { ++c1; });
  QObject::connect(form.miCommand2(), &QAction::triggered, [&] { ++c2; });
  SendMessageW(&form, WM_VIEWERFORM_COMMAND1, 0, 0);
  SendMessageW(&form, WM_VIEWERFORM_COMMAND2, 0, 0);
  SendMessageW(&form, WM_VIEWERFORM_COMMAND2, 0, 0);
  EXPECT_EQ(c1, 1);
  EXPECT_EQ(c2, 2);

  // A null operation changes nothing.
  EXPECT_EQ(SendMessageW(&form, WM_VIEWERFORM_EXECUTE, 0, 5), 0);

  int ran = 0, deleted = 0;
  auto* kept = new RecordingOp(false, &ran, &deleted);
  EXPECT_EQ(SendMessageW(&form, WM_VIEWERFORM_EXECUTE, reinterpret_cast<WPARAM>(kept), 21), 42);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(deleted, 0);
  delete kept;
  // Deleting `kept` has just raised the counter to 1; without the reset the wait below would end
  // before the posted operation ran.
  deleted = 0;
  // Posted from a worker: run on the GUI thread, then deleted.
  auto* op = new RecordingOp(true, &ran, &deleted);
  std::thread worker([&] { PostMessageW(&form, WM_VIEWERFORM_EXECUTE, reinterpret_cast<WPARAM>(op), 1); });
  worker.join();
  EXPECT_TRUE(qx::test::pumpUntil([&] { return deleted == 1; }));
  EXPECT_EQ(ran, 2);

  // The cursor number is the low word read as a signed 16-bit value: 0xFFF5 is 65525, and 65525 -
  // 65536 = -11.
  SendMessageW(&form, WM_VIEWERFORM_SETCURSOR, 0xFFF5, 0);  // -11: hourglass
  EXPECT_EQ(TBaseViewerForm::screenCursor(), -11);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Cursor 0 takes the override off again. The override belongs to the whole application, so
  // leaving it would carry over into later tests.
  SendMessageW(&form, WM_VIEWERFORM_SETCURSOR, 0, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ContainerForm, OwnsAndSizesThePageForm) {
  // QPointer turns null when its object is destroyed, so ownership can be checked after the
  // container's scope without touching a deleted form.
  QPointer<TBaseViewerForm> page;
  {
    TContForm cont;
    EXPECT_EQ(cont.size(), QSize(500, 450));
    EXPECT_EQ(cont.borderStyle(), bsNone);
    page = new TBaseViewerForm;
    cont.setPageForm(page);
    EXPECT_EQ(cont.pageForm(), page.data());
    cont.resize(300, 200);
    cont.show();
    // The sizes are read after the show and resize events are handled; the page then follows the
    // viewport's width instead of its own design width.
    QApplication::processEvents();
    EXPECT_EQ(cont.scrollBox()->geometry(), cont.contentsRect());
    EXPECT_EQ(page->width(), cont.scrollBox()->viewport()->width());
  }
  EXPECT_TRUE(page.isNull()) << "the page form dies with its container form";
}

TEST(FormMessage, FitsItselfToTheText) {
  TFormMessage box;
  EXPECT_EQ(box.size(), QSize(288, 89));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Сообщение"));
  EXPECT_FALSE(box.image1()->pixmap().isNull());
  // The form paints its 2-pixel frame in the inactive highlight colour, not the window colour.
  const QColor frame = QApplication::palette().color(QPalette::Inactive, QPalette::Highlight);
  // If both colours were equal, the pixel checks below would pass without any frame being drawn.
  ASSERT_NE(frame, QApplication::palette().color(QPalette::Window));
  const QImage drawn = box.grab().toImage();
  // In a box of 288 by 89 these are the top left corner, the inner of the two frame pixels halfway
  // down the left edge, and the last pixel at the bottom right.
  for (QPoint at : {QPoint(0, 0), QPoint(1, 44), QPoint(287, 88)}) EXPECT_EQ(drawn.pixelColor(at), frame) << at.x();
  const int before = box.label1()->width();
  const int formWidth = box.width();
  const int formHeight = box.height();
  const int labelHeight = box.label1()->height();

  // Measures a text in the label's own font, so the expected widths hold for whatever font the
  // platform supplies.
  QLabel probe;
  probe.setFont(box.label1()->font());
  auto widthOf = [&](const char* s) {
    probe.setText(QString::fromUtf8(s));
    return probe.sizeHint().width();
  };
  const char* lines[] = {"Short", "A considerably longer line of the waiting message", "Mid-size line"};
  box.SetMessageText(std::string(lines[0]) + "\n\n" + lines[1] + "\n" + lines[2]);
  // The label takes the widest line or keeps its old width if that is larger. The empty line in
  // the message adds height but no width.
  const int longest = std::max({before, widthOf(lines[0]), widthOf(lines[1]), widthOf(lines[2])});
  EXPECT_EQ(box.label1()->width(), longest);
  const int right = box.label1()->x() + longest;
  // The form widens once the label's right edge passes about nine tenths of its width, and then
  // leaves a tenth of the old width as margin. From 288, an edge at 300 gives 300 + 28 = 328.
  if (right * 111 > formWidth * 100) {
    EXPECT_EQ(box.width(), right + formWidth / 10);
  }
  EXPECT_GT(box.label1()->height(), labelHeight);
  EXPECT_EQ(box.height(), formHeight + box.label1()->height() - labelHeight);
  // The panel stays vertically centred on the label: next to a label 64 high it sits 16 pixels
  // below the label's top.
  EXPECT_EQ(box.panel2()->y(), box.label1()->y() + (box.label1()->height() - 32) / 2);

  // A short text never makes the label narrower than it is.
  const int now = box.label1()->width();
  box.SetMessageText("x");
  EXPECT_EQ(box.label1()->width(), now);
}

TEST(FormMessage, CallbackMessageRunsOnceAndButtonEndsTheBox) {
  TFormMessage box;
  struct Cb : TFormMessageCallback {
    explicit Cb(int* n) : n_(n) {}
    void Run(TFormMessage* f) override {
      ++*n_;
      f->label1()->setText(QStringLiteral("done"));
    }
    int* n_;
  };
  int runs = 0;
  // The callback object travels in the message's second parameter and runs only when the loop
  // delivers it, hence the pump.
  PostMessageW(&box, WM_FORMMESSAGE_CALLBACK, 0, reinterpret_cast<LPARAM>(new Cb(&runs)));
  EXPECT_TRUE(qx::test::pumpUntil([&] { return runs == 1; }));
  EXPECT_EQ(box.label1()->text(), QStringLiteral("done"));
  box.show();
  box.button1()->click();
  EXPECT_EQ(box.result(), QDialog::Accepted);
  EXPECT_FALSE(box.isVisible());
}

TEST(HeaderFollow, GridOffsetIsTheColumnsScrolledPastWithTheirLines) {
  // A grid line of one pixel follows each column, so two columns scrolled past give 64 + 1 + 80 +
  // 1 = 146. The header must reach the end of the columns (297) or of the visible area (345),
  // whichever is further.
  GridHeaderFollow f = followGridScroll({64, 80, 100, 50}, 2, 200);
  EXPECT_EQ(f.offset, 146);
  EXPECT_EQ(f.headerWidth, std::max(146 + 101 + 51 - 1, 146 + 200 - 1));
  EXPECT_EQ(followGridScroll({64, 80}, 0, 400).headerWidth, 399);

  struct Case {
    int pos, listWidth, headerWidth;
    bool sized;
    ListHeaderFollow want;
  };
  // The header moves left by the scroll position and is one less than the larger of its own width
  // and position plus list width: 30 + 200 - 1 = 229 in the second row. The second width is -1
  // unless `sized` is set; then it is what remains after scrolling, 599 - 50 = 549, but not less
  // than the list's 200 in the third row.
  const Case cases[] = {
      {30, 200, 500, false, {-30, 499, -1}},
      {30, 200, 100, false, {-30, 229, -1}},
      {0, 200, 100, true, {0, 199, 200}},
      {50, 300, 600, true, {-50, 599, 549}},
  };
  for (const auto& c : cases) {
    ListHeaderFollow g = followListScroll(c.pos, c.listWidth, c.headerWidth, c.sized);
    EXPECT_EQ(g.headerLeft, c.want.headerLeft);
    EXPECT_EQ(g.headerWidth, c.want.headerWidth);
    EXPECT_EQ(g.secondWidth, c.want.secondWidth);
  }
}

TEST(HeaderFollow, StringGridMovesItsHeaderWhenScrolled) {
  QWidget host;
  host.resize(400, 300);
  auto* header = new QWidget(&host);
  header->setGeometry(0, 0, 400, 20);
  auto* grid = new TUserStringGrid(&host);
  grid->setGeometry(0, 20, 200, 200);
  grid->setColumnCount(6);
  grid->setRowCount(3);
  const int widths[] = {64, 80, 90, 90, 90, 90};
  for (int i = 0; i < 6; ++i) grid->setColumnWidth(i, widths[i]);
  grid->attachPanels(header);
  host.show();
  QApplication::processEvents();
  // The scroll bar counts columns here, not pixels. Its range comes from the layout, so events are
  // processed first; a value beyond the range would be clamped. Columns of 64 and 80 with their
  // lines move the header to -146.
  grid->horizontalScrollBar()->setValue(2);
  ASSERT_EQ(grid->leftColumn(), 2);
  EXPECT_EQ(grid->lastLeftColumn(), 2);
  EXPECT_EQ(header->x(), -146);
}

TEST(ComparisonForm, HasTheNamedPartsAndDraws) {
  TBaseCompViewerForm form;
  // The parts are looked up by object name at any depth, so renaming one breaks this test even if
  // the form looks the same.
  for (const char* name : {"pnlPreviewAll", "pnlPreviewList", "pnlPreviewButtons", "pnlPreviewX", "pnlCompareX",
                           "lblNoData", "lvPreviewList", "sbtnAdd", "sbtnRemove", "Splitter1", "Splitter2"})
    EXPECT_NE(form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(form.lvPreviewList()->headerItem()->text(0), QStringLiteral("Date/time, smth. else"));
  EXPECT_EQ(form.sbtnAdd()->maximumSize(), QSize(30, 30));
  // The buttons' panel around the buttons (23 wide, 3 from the edge), the panels at least 150 high.
  EXPECT_EQ(form.pnlPreviewButtons()->width(), 29);
  EXPECT_EQ(form.pnlPreviewList()->minimumHeight(), 150);
  EXPECT_EQ(form.pnlPreviewX()->minimumHeight(), 150);
  form.resize(600, 480);
  form.show();
  QApplication::processEvents();
  EXPECT_GE(form.pnlPreviewAll()->width(), 100);
  EXPECT_GE(form.pnlCompareX()->width(), 100);
}

TEST(ComparisonForm, TheMessageTakesThePlaceOfTheListAndAClickIntoEmptySpaceKeepsTheSelection) {
  TBaseCompViewerForm form;
  form.resize(600, 480);
  form.show();
  QApplication::processEvents();
  const int width = form.pnlPreviewAll()->width();
  form.FitPreviewListWidth();  // an empty list changes nothing
  EXPECT_EQ(form.pnlPreviewAll()->width(), width);
  form.ShowMessageText(QStringLiteral("Please select a point."));
  EXPECT_EQ(form.lblNoData()->text(), QStringLiteral("Please select a point."));
  EXPECT_TRUE(form.lvPreviewList()->isHidden());
  EXPECT_TRUE(form.sbtnAdd()->isHidden());
  QTreeWidget* list = form.lvPreviewList();
  for (const char* t : {"1", "2"}) list->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(t)}));
  form.HideMessageText();
  EXPECT_FALSE(list->isHidden());
  EXPECT_TRUE(form.lblNoData()->isHidden());
  EXPECT_TRUE(form.lblNoData()->text().isEmpty());
  // Clearing the selection leaves the second item current. That state lets the click into empty
  // space restore the selection from the current item.
  list->setCurrentItem(list->topLevelItem(1));
  list->clearSelection();
  bool sawSuppressed = false;
  // Connected after the selection was cleared, so it sees only the restoring change.
  // SuppressSelection is true while that signal is delivered and false afterwards, which lets a
  // listener tell a restored selection from a new choice.
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, [&] { sawSuppressed = form.SuppressSelection(); });
  // The point is meant to lie below the two short rows. Item views receive mouse events through
  // their viewport, so the event goes there, and sendEvent returns after it is handled.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 200), QPointF(5, 200), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &release);
  EXPECT_TRUE(list->topLevelItem(1)->isSelected());
  EXPECT_TRUE(sawSuppressed);
  EXPECT_FALSE(form.SuppressSelection());
}

}  // namespace
