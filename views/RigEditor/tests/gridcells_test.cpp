// The machine grid's cell controls on a plain kit grid: the layout and hit test of the picture
// buttons, the plus/minus box, the state icons and the drop arrow, the first click on a cell, the
// refused characters typed and pasted, the note mark and the pictures drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QTest>

#include "gridcells.h"
#include "langstrings.h"
#include "machinegrid.h"
#include "qx/qt_app.h"

namespace {

using namespace rigeditor;
using qx::grid::CellStyle;

CellStyle styleOf(int expand, int icon, const QString& choices = {}) {
  CellStyle s;
  s.alignment = Qt::AlignLeft | Qt::AlignVCenter;
  if (expand) s.setAttribute(UA_EXPAND_STATE, expand);
  if (icon) s.setAttribute(UA_STATE_ICON, icon);
  s.choiceList = choices;
  return s;
}

// The top of a button of height h centred in a cell of height ch at y.
int centredTop(int y, int ch, int h) { return y + std::max(0, (ch - h) / 2); }

TEST(GridCells, PicturesLoadWithTheirSizes) {
  CLangStrings::instance().SetLanguage(1033);
  for (int n : {137, 138, 139, 140, 141, 142, 143, 144, 147, 148, 308, 314})
    EXPECT_EQ(cellBitmap(n).size(), QSize(15, 15)) << n;
  EXPECT_EQ(cellBitmap(307).size(), QSize(16, 16));
  EXPECT_EQ(cellBitmap(145).size(), QSize(11, 11));
  EXPECT_EQ(cellBitmap(146).size(), QSize(11, 11));
  // A picture that cannot be had: 0 x 0, and its button takes no room.
  EXPECT_EQ(cellBitmap(0).size(), QSize(0, 0));
  EXPECT_EQ(cellBitmap(9999).size(), QSize(0, 0));
  const CBitmapBtnEdit missing(9999, -1, false);
  EXPECT_EQ(missing.slotSize(0), QSize(0, 0));
  EXPECT_EQ(missing.buttonsWidth(), 3);
  EXPECT_TRUE(missing.buttons(QRect(0, 0, 80, 20), styleOf(0, 0))[0].isEmpty());
}

TEST(GridCells, MaskedBitmapKeysOutPureGreen) {
  QImage img(3, 1, QImage::Format_RGB32);
  img.setPixel(0, 0, qRgb(0, 255, 0));
  img.setPixel(1, 0, qRgb(1, 255, 0));
  img.setPixel(2, 0, qRgb(255, 0, 0));
  qx::grid::CMaskedBitmap b;
  b.attach(img);
  EXPECT_EQ(b.size(), QSize(3, 1));
  EXPECT_EQ(qAlpha(b.image().pixel(0, 0)), 0);
  EXPECT_EQ(b.image().pixel(1, 0), qRgb(1, 255, 0));
  b.attach(QImage());  // a null picture keeps what was held
  EXPECT_EQ(b.size(), QSize(3, 1));
  EXPECT_FALSE(b.load({1, 2, 3}));
  EXPECT_EQ(b.size(), QSize(0, 0));
  QImage out(4, 4, QImage::Format_ARGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  b.draw(p, QRect(0, 0, 4, 4));  // nothing held: nothing drawn
  EXPECT_EQ(out.pixel(0, 0), qRgb(255, 255, 255));
}

// The element cell (plus/minus and 144) and the list cell (plus/minus, icon, arrow) in cells 8,
// 20 and 36 pixels high, with each expand state, with and without icon and arrow.
TEST(GridCells, ButtonLayoutTable) {
  CLangStrings::instance().SetLanguage(1033);
  const CBitmapBtnEdit element(145, 144, true);
  const CBitmapBtnEdit plain(-1, -1, false);
  qx::grid::GridView view;
  const CDropListStatic list(&view, nullptr);
  for (int h : {8, 20, 36})
    for (int expand : {1, 2, 3})
      for (int icon : {0, 142}) {
        SCOPED_TRACE(testing::Message() << "h " << h << " expand " << expand << " icon " << icon);
        const QRect cell(10, 100, 120, h);
        const CellStyle s = styleOf(expand, icon);
        // Edit cell: H = 15; the box 2 pixels lower than the element picture.
        const std::vector<QRect> b = element.buttons(cell, s);
        const int base = centredTop(100, h, 15);
        if (expand == 3)
          EXPECT_TRUE(b[0].isEmpty());
        else
          EXPECT_EQ(b[0], QRect(13, base + 2, 11, 11) & cell);
        EXPECT_EQ(b[1], QRect(27, base, 15, 15) & cell);
        EXPECT_EQ(element.textRect(cell, s).left(), 12 + 14 + 18);
        EXPECT_EQ(element.neededSize(s, QSize(40, 16)), QSize(72, 16));
        // 52512: no buttons, the text where the kit puts it.
        for (const QRect& r : plain.buttons(cell, s)) EXPECT_TRUE(r.isEmpty());
        EXPECT_EQ(plain.textRect(cell, s).left(), 12);
        // List cell, with and without a choice list of more than one line.
        for (const QString& choices : {QString("a\nb"), QString("a")}) {
          const CellStyle ls = styleOf(expand, icon, choices);
          const std::vector<QRect> lb = list.buttons(cell, ls);
          const bool box = expand != 3;
          EXPECT_EQ(lb[0], box ? QRect(13, centredTop(100, h, 11), 11, 11) & cell : QRect());
          const int iconLeft = 10 + (box ? 16 : 3);
          EXPECT_EQ(lb[1], icon ? QRect(iconLeft, centredTop(100, h, 15), 15, 15) & cell : QRect());
          const int textLeft = 12 + (box ? 15 : 2) + (icon ? 15 : 0) + 2;
          const QRect text = list.textRect(cell, ls);
          EXPECT_EQ(text.left(), textLeft);
          const QRect arrow = list.arrowRect(cell, ls);
          if (choices.contains('\n')) {
            const int ah = std::min(h, 18);
            EXPECT_EQ(arrow, QRect(130 - 16, 100 + (h - ah) / 2, 15, ah));
            EXPECT_EQ(text.right(), 130 - 3 - 15);
          } else {
            EXPECT_TRUE(arrow.isEmpty());
            EXPECT_EQ(text.right(), 130 - 3);
          }
        }
      }
  // Top-aligned: buttons one pixel below the top, the arrow at the top.
  CellStyle top = styleOf(1, 148, "a\nb");
  top.alignment = Qt::AlignLeft | Qt::AlignTop;
  const QRect cell(0, 0, 100, 36);
  EXPECT_EQ(element.buttons(cell, top)[1], QRect(17, 1, 15, 15));
  EXPECT_EQ(list.buttons(cell, top)[0], QRect(3, 1, 11, 11));
  EXPECT_EQ(list.arrowRect(cell, top), QRect(84, 0, 15, 18));
}

struct Clicks : qx::grid::GridHooks {
  std::vector<std::tuple<int, int, bool>> buttons;
  void buttonClicked(int row, int column, bool second) override { buttons.emplace_back(row, column, second); }
};

class GridCellsView : public ::testing::Test {
 protected:
  void SetUp() override {
    CLangStrings::instance().SetLanguage(1033);
    qx::grid::GridModel& m = view.grid();
    m.setRowCount(6);
    m.setColumnCount(4);
    m.setColumnWidth(1, 120);
    m.setColumnWidth(2, 120);
    for (int r = 1; r < 6; ++r) m.setRowHeight(r, 20);
    view.registerControl(kCellElement, std::make_unique<CBitmapBtnEdit>(145, 144, true));
    view.registerControl(kCellPointName1, std::make_unique<CBitmapBtnEdit>(138, -1, false));
    view.registerControl(qx::grid::kControlEdit, std::make_unique<CBitmapBtnEdit>(-1, -1, false));
    view.registerControl(kCellDropList, std::make_unique<CDropListStatic>(&view, nullptr));
    m.setHooks(&hooks);
    view.resize(400, 300);
    view.show();
  }
  QRect rectOf(int row, int column) { return view.visualRect(view.grid().index(row, column)); }
  CellStyle& cell(int row, int column, int control, const QString& text = "Name") {
    CellStyle* s = view.grid().styleRef(row, column);
    s->control = control;
    s->value = text;
    s->alignment = Qt::AlignLeft | Qt::AlignVCenter;
    return *s;
  }
  void press(const QPoint& at) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at); }

  Clicks hooks;
  qx::grid::GridView view;
};

TEST_F(GridCellsView, ButtonsFlipTheExpandStateAndReportTheirSlot) {
  // The element cell (box, picture 144) and the list cell (box, state icon) lay their slots out
  // at the same places; without its box the list cell's icon takes the box's place.
  const struct {
    int control, state, slot, stateAfter;
    bool reported, second;
  } cases[] = {{kCellElement, 1, 0, 2, true, false}, {kCellElement, 2, 0, 1, true, false},
               {kCellElement, 3, 0, 3, false, false}, {kCellElement, 1, 1, 1, true, true},
               {kCellElement, 3, 1, 3, true, true},   {kCellDropList, 2, 0, 1, true, false},
               {kCellDropList, 3, 0, 3, true, true}, {kCellDropList, 1, 1, 1, true, true}};
  view.grid().setRowCount(10);
  int row = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "control " << c.control << " state " << c.state << " slot " << c.slot);
    view.grid().setRowHeight(row, 20);
    CellStyle& s = cell(row, 1, c.control);
    s.setAttribute(UA_EXPAND_STATE, c.state);
    s.setAttribute(UA_STATE_ICON, 141);
    view.grid().redraw();
    hooks.buttons.clear();
    // Where the slot lies (the box's place when it is hidden).
    const QRect r = rectOf(row, 1);
    const QPoint at = c.slot == 0 ? QPoint(r.left() + 8, r.center().y()) : QPoint(r.left() + 24, r.center().y());
    press(at);
    EXPECT_EQ(view.grid().style(row, 1).attribute(UA_EXPAND_STATE).toInt(), c.stateAfter);
    if (c.reported)
      EXPECT_EQ(hooks.buttons, (std::vector<std::tuple<int, int, bool>>{{row, 1, c.second}}));
    else
      EXPECT_TRUE(hooks.buttons.empty());
    EXPECT_FALSE(view.isEditing());
    ++row;
  }
}

TEST_F(GridCellsView, FirstClickMakesCurrentAndTheNextEditsWithAllSelected) {
  cell(1, 1, kCellPointName1, "Pump 1");
  cell(2, 1, kCellPointName1, "Pump 2");
  const QPoint text = rectOf(1, 1).center();
  press(text);
  EXPECT_EQ(view.currentRow(), 1);
  EXPECT_FALSE(view.isEditing());
  press(text);
  ASSERT_TRUE(view.isEditing());
  auto* e = qobject_cast<QLineEdit*>(view.editor());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->selectedText(), "Pump 1");
  EXPECT_GE(e->geometry().left(), rectOf(1, 1).left() + 20);  // the editor starts right of the picture
  view.endEdit();
  // A cell made current by the keyboard: its first click lays the buttons out and edits nothing.
  view.setCurrentCell(2, 1);
  press(rectOf(2, 1).center());
  EXPECT_FALSE(view.isEditing());
  press(rectOf(2, 1).center());
  EXPECT_TRUE(view.isEditing());
  view.endEdit();
}

TEST_F(GridCellsView, EveryEditCellRefusesTheNineCharactersTypedOrPasted) {
  cell(1, 1, kCellPointName1, "");
  cell(1, 2, qx::grid::kControlEdit, "");
  for (int column : {1, 2})
    for (const char c : std::string("/\\:?\"<>|*")) {
      SCOPED_TRACE(testing::Message() << "column " << column << " char " << c);
      ASSERT_TRUE(view.startEdit(1, column));
      auto* e = qobject_cast<QLineEdit*>(view.editor());
      ASSERT_NE(e, nullptr);
      e->setText("12");
      e->setCursorPosition(2);
      QTest::keyClicks(e, QString(QChar(c)));
      EXPECT_EQ(e->text(), "12");
      QGuiApplication::clipboard()->setText(QString("3") + c + "4");
      e->paste();
      EXPECT_EQ(e->text(), "12");  // refused whole, not cut at the character
      QGuiApplication::clipboard()->setText("3.5");
      e->paste();
      EXPECT_EQ(e->text(), "123.5");
      view.endEdit();
    }
}

TEST_F(GridCellsView, NoteMarkIconsAndClippedButtonsAsDrawn) {
  cell(1, 1, kCellPointName1, "").setAttribute(UA_CELL_NOTE, "x");
  cell(2, 1, kCellPointName1, "").setAttribute(UA_CELL_NOTE, "");
  view.grid().setRowHeight(3, 8);
  cell(3, 1, kCellElement, "").setAttribute(UA_EXPAND_STATE, 1);
  const int icons[] = {148, 308, 137, 141, 142, 143, 314, 999};
  for (int k = 0; k < 8; ++k) {
    view.grid().setRowCount(6 + k);
    view.grid().setRowHeight(5 + k, 20);
    cell(5 + k, 2, kCellDropList, "").setAttribute(UA_STATE_ICON, icons[k]);
  }
  view.grid().redraw();
  const QImage img = view.render();
  const QRgb red = qRgb(255, 0, 0);
  auto isRed = [&](int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == (red & 0xFFFFFF); };
  // The note: red exactly at x = right - 5 + i ... right, y = top + i.
  const QRect noted = rectOf(1, 1);
  for (int i = 0; i <= 5; ++i)
    for (int x = noted.right() - 7; x <= noted.right(); ++x)
      EXPECT_EQ(isRed(x, noted.top() + i), x >= noted.right() - 5 + i) << x << "," << i;
  EXPECT_FALSE(isRed(noted.right(), noted.top() + 6));
  const QRect empty = rectOf(2, 1);
  EXPECT_FALSE(isRed(empty.right(), empty.top()));
  // An 8-pixel cell draws its 15-pixel picture clipped to the cell: the row below stays white.
  const QRect low = rectOf(3, 1);
  bool drawn = false;
  for (int y = low.top(); y <= low.bottom(); ++y)
    for (int x = low.left() + 17; x < low.left() + 32; ++x) drawn |= img.pixel(x, y) != qRgb(255, 255, 255);
  EXPECT_TRUE(drawn);
  for (int x = low.left() + 17; x < low.left() + 32; ++x)
    EXPECT_EQ(img.pixel(x, low.bottom() + 2), qRgb(255, 255, 255)) << x;
  // The arrow of a list cell shows on the current cell only.
  cell(1, 2, kCellDropList, "a").choiceList = "a\nb";
  cell(2, 2, kCellDropList, "a").choiceList = "a\nb";
  view.setCurrentCell(1, 2);
  const QImage withArrow = view.render();
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (int row : {1, 2}) {
    const QRect r = rectOf(row, 2);
    EXPECT_EQ(QColor(withArrow.pixel(r.right() - 10, r.top() + 3)) == face, row == 1) << row;
  }
  // State icons: the seven numbers draw their picture, any other number nothing.
  for (int k = 0; k < 8; ++k) {
    const QRect r = rectOf(5 + k, 2);
    bool any = false;
    for (int y = r.top() + 2; y < r.top() + 17; ++y)
      for (int x = r.left() + 3; x < r.left() + 18; ++x) any |= img.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_EQ(any, k < 7) << icons[k];
  }
}

}  // namespace
