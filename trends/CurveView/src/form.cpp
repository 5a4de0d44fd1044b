// The form's own commands: the trend list (items, drawing, values, activation, fonts, placement, keys, mouse and
// hint), the scale commands with both scroll bars, the cursor, label and extremum commands, and the argument read-out.
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "control.h"
#include "dialogs.h"
#include "export.h"
#include "output.h"
#include "init_var.h"
#include "qx/com.h"
#include "qx/ui/tooltip.h"

namespace curveview {

namespace {

// Pixel measures of a list line. DrawListItem lays the fields out from the right edge with them,
// and MinimumListWidth has to allow for the same fields, so a change here affects both.
constexpr int kRightMargin = 8;
constexpr int kGap = 2;
constexpr int kColourSample = 50;
constexpr int kCheckIcon = 16;
// Share of a page that one arrow step of a scroll bar moves. Half of it, one eighth of the visible
// span, is also the smallest shift that HorzScroll and VertScroll act on during a drag.
constexpr double kStepFraction = 0.25;
// Scroll code sent when the slider is released. It differs from the codes that actionTriggered
// hands on, so the final position is applied however small the last shift was.
constexpr int kEndScroll = 8;

// One guard for the scroll bar updates of every control of the module.
bool g_updatingScrollBars = false;

// TColor keeps red in the low byte and blue in the third, the reverse of the usual RGB notation:
// QColor(255, 128, 0) becomes 0x0080FF.
TColor ListColour(const QListWidget* list) {
  const QColor c = list->palette().color(QPalette::Base);
  return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Compares the spans and ignores the axis mode. A null axis counts as not zoomed, and so does a
// view as wide as the full range.
bool Zoomed(const TgrAxe* a) { return a && (a->fullMax - a->fullMin) > (a->viewMax - a->viewMin); }

bool AnyValueAxisZoomed(const Tpict& p) {
  for (int i = 0; i < p.AxisCount(); ++i)
    if (Zoomed(p.ValueAxis(i))) return true;
  return false;
}

// Converting a double outside the int range is undefined in C++, so the value is clamped first.
// NaN and infinity give 0, and fractions are cut towards zero: -3.7 becomes -3.
int TruncInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -2147483647.0, 2147483646.0)));
}

// The owner-drawn lines of lbTrends.
class TrendItemDelegate final : public QStyledItemDelegate {
 public:
  // The form is passed as QObject parent because setItemDelegate does not take ownership; the
  // delegate is deleted together with the form.
  explicit TrendItemDelegate(TCurveViewX* form) : QStyledItemDelegate(form), form_(form) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    qx::chart::ChartDC dc(painter);
    TCanvas canvas(dc);
    const QRect r = option.rect;
    // QRect::right() and bottom() name the last pixel inside, while RECT edges lie one past it,
    // hence the added 1. LineRect converts in the same way.
    const RECT rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    const TpictAttr* a = form_->GraphBox() ? form_->GraphBox()->Picture().current : nullptr;
    form_->DrawListItem(canvas, a, (option.state & QStyle::State_Selected) != 0, rect, index.row());
  }
  // The view asks for this height when it lays out its items, so a change of the item height shows
  // after doItemsLayout, which UpdateItemHeight and SetListBottom call.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), form_->ItemHeight());
  }

 private:
  TCurveViewX* form_;
};

}  // namespace

// Fits a value into the given number of characters by raising the precision until no negative
// decimal count is left. With precision 4, length 9 and a positive value for which DecimalsFor
// gives -2, two rounds lead to precision 6 and 0 decimals.
QString ListValueText(double value, int precision, int length) {
  int p = precision;
  // A minus sign takes one of the characters. NaN gives up one too, because its comparison with 0
  // is false and would not catch it.
  const int l = length - ((value < 0 || std::isnan(value)) ? 1 : 0);
  int d = DecimalsFor(p, value);
  while (d < 0 && p < l) {
    ++p;
    ++d;
  }
  // The width ran out before the decimals reached zero, so the precision drops to three below the
  // available length. With 7 characters, precision 6 and -3 decimals, the loop stops at 7 and -2,
  // and the value is formatted with precision 4.
  if (d < 0) {
    p = l - 3;
    d = 0;
  }
  return FormatFixed(value, p, d);
}

// Draws the icons in code on a 20 by 20 grid that is scaled to the requested side. The index is
// the ImageIndex property of an action or button, as ApplyImages passes it; an index without a
// case gets a plain square.
QPixmap CurveViewImage(int index, int side, bool hot) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double u = side / 20.0;
  p.scale(u, u);
  const QColor ink = hot ? QColor(0, 0, 160) : QColor(40, 40, 40);
  p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  auto arrow = [&](QPointF a, QPointF b) {
    p.drawLine(a, b);
    // d is the direction of the arrow and n its normal, so the head runs 3 units back and 2 to
    // either side. From (10,10) to (5,10) the strokes end at (8,8) and (8,12). The lower bound of
    // 1 prevents a division by zero when both points coincide.
    const QPointF d = (b - a) / std::max(1.0, std::hypot((b - a).x(), (b - a).y()));
    const QPointF n(-d.y(), d.x());
    p.drawLine(b, b - 3 * d + 2 * n);
    p.drawLine(b, b - 3 * d - 2 * n);
  };
  // The flag names the direction of the range being bounded, not of the lines: true draws
  // horizontal lines at the top and bottom, false draws upright ones at the left and right.
  auto bars = [&](bool vertical) {
    if (vertical) {
      p.drawLine(QPointF(5, 2), QPointF(15, 2));
      p.drawLine(QPointF(5, 18), QPointF(15, 18));
    } else {
      p.drawLine(QPointF(2, 5), QPointF(2, 15));
      p.drawLine(QPointF(18, 5), QPointF(18, 15));
    }
  };
  switch (index) {
    case 1:  // ranges: an interval between two bars
      p.drawLine(QPointF(4, 4), QPointF(4, 16));
      p.drawLine(QPointF(16, 4), QPointF(16, 16));
      arrow(QPointF(10, 10), QPointF(5, 10));
      arrow(QPointF(10, 10), QPointF(15, 10));
      break;
    case 2:  // cursor
      p.setPen(QPen(QColor(200, 0, 0), 1.6));
      p.drawLine(QPointF(10, 2), QPointF(10, 18));
      p.setPen(QPen(ink, 1.6));
      p.drawPolyline(QPolygonF({QPointF(2, 14), QPointF(7, 8), QPointF(13, 11), QPointF(18, 5)}));
      break;
    case 3:  // print
      p.drawRect(QRectF(3, 8, 14, 7));
      p.drawRect(QRectF(6, 3, 8, 5));
      p.drawRect(QRectF(6, 13, 8, 4));
      break;
    case 5:  // auto scale
      p.drawRect(QRectF(3, 3, 14, 14));
      arrow(QPointF(10, 10), QPointF(4, 4));
      arrow(QPointF(10, 10), QPointF(16, 16));
      break;
    case 6:  // save
      p.drawRect(QRectF(3, 3, 14, 14));
      p.drawRect(QRectF(6, 3, 8, 5));
      p.drawRect(QRectF(6, 11, 8, 6));
      break;
    case 7:  // view
      p.drawEllipse(QRectF(3, 6, 14, 8));
      p.drawEllipse(QRectF(8, 8, 4, 4));
      break;
    case 8:  // view properties
      p.drawEllipse(QRectF(5, 5, 10, 10));
      for (int k = 0; k < 8; ++k) {
        // The factor is a quarter of pi, so the eight rays stand 45 degrees apart and run from the
        // circle's radius 5 out to 8.
        const double c = std::cos(k * 0.78539816), s = std::sin(k * 0.78539816);
        p.drawLine(QPointF(10 + 5 * c, 10 + 5 * s), QPointF(10 + 8 * c, 10 + 8 * s));
      }
      break;
    case 9:  // labels
      p.drawLine(QPointF(5, 18), QPointF(5, 3));
      p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(16, 6), QPointF(5, 10)}));
      break;
    case 10:  // X compress
      arrow(QPointF(2, 10), QPointF(8, 10));
      arrow(QPointF(18, 10), QPointF(12, 10));
      break;
    case 13:  // X expand
      arrow(QPointF(8, 10), QPointF(2, 10));
      arrow(QPointF(12, 10), QPointF(18, 10));
      break;
    case 14:  // X full size
      arrow(QPointF(10, 10), QPointF(2, 10));
      arrow(QPointF(10, 10), QPointF(18, 10));
      bars(false);
      break;
    case 15:  // Y fit
      bars(true);
      p.drawPolyline(QPolygonF({QPointF(4, 12), QPointF(8, 4), QPointF(12, 16), QPointF(16, 8)}));
      break;
    case 16:  // Y full size
      arrow(QPointF(10, 10), QPointF(10, 2));
      arrow(QPointF(10, 10), QPointF(10, 18));
      bars(true);
      break;
    case 17:  // Y reduce
      arrow(QPointF(10, 2), QPointF(10, 8));
      arrow(QPointF(10, 18), QPointF(10, 12));
      break;
    case 18:  // Y magnify
      arrow(QPointF(10, 8), QPointF(10, 2));
      arrow(QPointF(10, 12), QPointF(10, 18));
      break;
    default:
      p.drawRect(QRectF(4, 4, 12, 12));
      break;
  }
  return pixmap;
}

// Splits a number of extremums over the graphs, with the remainder going to the active one. A
// count of 10 over 3 graphs with graph 0 active gives 4, 3, 3. Since a share is at least 1, a
// count of 2 over 5 graphs gives five ones, more than asked for. If active matches no index, the
// remainder is not handed out.
std::vector<int> ExtremumShares(int count, int graphs, int active) {
  std::vector<int> shares;
  if (graphs <= 0) return shares;
  const int n = std::max(1, count / graphs);
  const int m = graphs * n < count ? count - (graphs - 1) * n : n;
  for (int i = 0; i < graphs; ++i) shares.push_back(i == active ? m : n);
  return shares;
}

// ---- The trend list ----

void TCurveViewX::HookList() {
  lbTrends->setItemDelegate(new TrendItemDelegate(this));
  // Two filters are needed because key events reach the list itself, while mouse and tool tip
  // events go to its viewport.
  lbTrends->installEventFilter(this);
  lbTrends->viewport()->installEventFilter(this);
  // Both signals are connected: clicked also reports a click on the row that is already current,
  // and currentRowChanged reports moves made with the keyboard.
  connect(lbTrends, &QListWidget::clicked, this, [this] { ListClick(); });
  connect(lbTrends, &QListWidget::currentRowChanged, this, [this] {
    // ActivateFromIndex and RebuildList change the current row themselves; activating_ keeps those
    // changes from starting another activation.
    if (!activating_) ListClick();
  });
  connect(lbTrends, &QListWidget::doubleClicked, this, [this](const QModelIndex& i) {
    ListDoubleClick(lbTrends->visualRect(i).center());
  });
  connect(splitInfo, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = splitInfo->sizes();
    const int listSize = listBottom ? lbTrends->height() : lbTrends->width();
    // splitterSizes_ holds the last accepted layout. A move that SplitterMayResize refuses is
    // undone from it, provided it has as many entries as the splitter has panes, which is not so
    // while it is still empty.
    if (!SplitterMayResize(listSize) && splitterSizes_.size() == sizes.size()) splitInfo->setSizes(splitterSizes_);
    splitterSizes_ = splitInfo->sizes();
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  });
}

int TCurveViewX::ItemIndex() const { return lbTrends->currentRow(); }

// Returns null when there is no box, when the row is out of range or when the graph count no
// longer matches the list, so callers must test the result before using it.
TgrGraph* TCurveViewX::GraphAt(int k) const {
  if (!grBox_ || k < 0 || k >= static_cast<int>(items.size())) return nullptr;
  // The items are only as fresh as the last rebuild: the picture's own graph of that line.
  const Tpict& p = grBox_->Picture();
  // Equal counts are the sole test of freshness: a graph added or removed since the rebuild is
  // noticed, one exchanged for another is not.
  return p.GraphCount() == static_cast<int>(items.size()) ? p.Graph(k) : nullptr;
}

RECT TCurveViewX::LineRect(int i) const {
  const QRect r = lbTrends->visualItemRect(lbTrends->item(i));
  return RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

// Fills the list widget and items in the picture's graph order, so that row k, items[k] and graph
// k belong together. The other list methods rely on this. Afterwards the first visible graph
// becomes the active one.
void TCurveViewX::RebuildList() {
  if (!grBox_) return;
  try {
    Tpict& p = grBox_->Picture();
    // Clearing and filling the widget can change its current row, and ListClick must not run while
    // items and rows are out of step.
    activating_ = true;
    lbTrends->clear();
    items.clear();
    for (int i = 0; i < p.GraphCount(); ++i) {
      auto info = std::make_unique<tItemInfo>();
      info->graph = p.Graph(i);
      items.push_back(std::move(info));
      lbTrends->addItem(QString::fromStdString(p.Graph(i)->name));
    }
    activating_ = false;
    if (!items.empty()) {
      scanForward = true;
      int i = 0;
      ActivateFromIndex(i);
    } else {
      p.SetActiveGraphField(nullptr);
      lbTrends->setCurrentRow(-1);
    }
  } catch (...) {
    // Without this reset, an exception during the rebuild would leave row changes ignored until
    // the next activation.
    activating_ = false;
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1096, GUID_NULL, true);
  }
}

// Looks for a visible graph starting at index, makes it current in the list and active in the
// picture, and writes its row back to index. Returns -1 and leaves index as it was when no graph
// is visible or index is out of range; the picture then has no active graph.
int TCurveViewX::ActivateFromIndex(int& index) {
  if (!grBox_) return -1;
  Tpict& p = grBox_->Picture();
  activating_ = true;
  lbTrends->clearSelection();
  const int n = p.GraphCount();
  int j = -1;
  if (n > 0 && index >= 0 && index < n) {
    for (int k = 0; k < n && j < 0; ++k) {
      // The search wraps round the list. With 4 graphs and index 2, it visits 2, 3, 0, 1 forwards
      // and 2, 1, 0, 3 backwards. Adding n keeps the backward sum positive, since % of a negative
      // number would be negative.
      const int at = scanForward ? (index + k) % n : (index - k + n) % n;
      if (p.Graph(at)->Visible()) j = at;
    }
  }
  // A backward search, set by the Up key, holds for one activation; later calls start out forwards
  // again.
  scanForward = true;
  if (j != -1 && !items.empty()) {
    if (j != index && lbTrends->item(index)) lbTrends->item(index)->setSelected(false);
    index = j;
    lbTrends->setCurrentRow(j);
    lbTrends->item(j)->setSelected(true);
    TgrGraph* g = GraphAt(j);
    // The picture is told only about a real change of graph. The vertical bar then has to show the
    // new graph's axis, which may have another zoom or none.
    if (g && p.ActiveGraph() != g) {
      p.SetActiveGraph(g);
      FollowAxis(g->Axis());
    }
  } else {
    if (p.ActiveGraph()) p.SetActiveGraph(nullptr);
    lbTrends->setCurrentRow(-1);
  }
  activating_ = false;
  lbTrends->viewport()->update();
  return j;
}

// Paints one line from right to left: unit, value, colour sample, then name and check box. The
// rectangles stored in the item serve the hit tests of the mouse, hint and value methods, so these
// work with the places of the last painting. With the list at the left, the name has the upper
// half and the other fields the lower.
void TCurveViewX::DrawListItem(TCanvas& canvas, const TpictAttr* a, bool selected, const RECT& rect, int k) {
  try {
    if (k < 0 || k >= static_cast<int>(items.size()) || !a) return;
    tItemInfo& item = *items[static_cast<size_t>(k)];
    TgrGraph* g = GraphAt(k);
    const int half = (rect.bottom - rect.top) / 2;
    // 1. The background.
    canvas.Brush.Color = ListColour(lbTrends);
    canvas.Brush.Clear = false;
    canvas.FillRect(rect);
    RECT r = rect;
    // 2. Unit.
    canvas.Font = unitFont;
    // With rect.right 300, an m of 10 and a 6 of 7 pixels, 6 unit characters and dataLength 8, the
    // unit spans 232 to 292, the value 165 to 228 and the sample 111 to 161. At the bottom the
    // name then ends at 107.
    r.right = rect.right - kRightMargin;
    const int unitChars = grBox_ ? grBox_->Picture().unitNameWidth : 6;
    r.left = r.right - canvas.TextWidth(QStringLiteral("m")) * unitChars;
    if (!listBottom) r.top += half;
    // In a narrow list the fields collapse against the left edge instead of getting negative
    // positions; a field without width is then skipped by the tests of left against right.
    r.left = std::max(r.left, 1);
    if (r.left < r.right && g && g->Axis())
      canvas.DrawText(QString::fromStdString(g->Axis()->name), &r, qx::chart::DT_SINGLELINE | qx::chart::DT_VCENTER);
    // 3. Value.
    canvas.Font = dataFont;
    r.right = std::max(r.left - 2 * kGap, 1);
    r.left = std::max(r.right - canvas.TextWidth(QStringLiteral("6")) * (dataLength + 1), 1);
    item.valueRect = r;
    if (r.left < r.right) DrawListValue(canvas, k, rect);
    // 4. Colour sample.
    canvas.Brush.Color = a->backColor;
    // Graphs beyond the attribute table are drawn with a default pen instead of reading past its
    // end.
    canvas.Pen = k < kGraphAttrCount ? a->graphs[static_cast<size_t>(k)].pen : TPen{};
    // The wider line marks the active trend. With several rows selected, it is used for the
    // current one alone.
    canvas.Pen.Width = (k == ItemIndex() && selected) ? a->activeTrendWidth : a->trendWidth;
    r.right = std::max(r.left - 2 * kGap, 1);
    r.left = std::max(r.right - kColourSample, 1);
    item.colorRect = r;
    if (r.left < r.right) {
      canvas.FillRect(RECT{r.left, r.top + 2, r.right, r.bottom - 2});
      const int y = r.top + (r.bottom - r.top) / 2;
      canvas.MoveTo(r.left + 2, y);
      canvas.LineTo(r.right - 2, y);
    }
    // 5. Name.
    canvas.Font = trendFont;
    if (listBottom) {
      r.right = r.left - 2 * kGap;
    } else {
      r.right = rect.right - kRightMargin;
      r.top = rect.top;
      r.bottom = rect.top + half;
    }
    r.left = rect.left + 1 + (showCheckBoxes ? kCheckIcon + kGap : 0);
    if (selected) {
      // In TColor order this is green and blue at half strength, a teal, with white text on it.
      canvas.Brush.Color = 0x808000;
      canvas.Font.Color = 0xFFFFFF;
      r.top += 1;
      r.bottom -= 1;
      canvas.FillRect(RECT{r.left, r.top, r.right + 2, r.bottom});
    } else {
      canvas.Brush.Color = ListColour(lbTrends);
    }
    const QString name = g ? QString::fromStdString(g->name) : QString();
    const UINT align = (listBottom && !showCheckBoxes) ? qx::chart::DT_RIGHT : qx::chart::DT_LEFT;
    canvas.SetBkMode(qx::chart::TRANSPARENT);
    canvas.DrawText(name, &r, qx::chart::DT_SINGLELINE | qx::chart::DT_VCENTER | align);
    item.nameRect = r;
    // Measured on a copy, because DT_CALCRECT overwrites the rectangle and draws nothing. nameCut
    // lets ListHint show the full name just where it did not fit.
    RECT measured = r;
    canvas.DrawText(name, &measured, qx::chart::DT_SINGLELINE | qx::chart::DT_CALCRECT);
    item.nameCut = measured.right > r.right;
    // 6. Check box.
    if (showCheckBoxes) {
      r.right = r.left - kGap;
      r.left = r.right - kCheckIcon;
      // Centres the 16 pixel icon on the whole line, also when the line has two text rows: with a
      // height of 40 it runs from 12 to 28.
      r.top = rect.top + half - 8;
      r.bottom = r.top + kCheckIcon;
      item.checkRect = r;
      const bool visible = g && g->Visible();
      if (QPainter* painter = canvas.dc().painter()) {
        const QPixmap& icon = visible ? checkIcon_ : uncheckIcon_;
        if (!icon.isNull()) painter->drawPixmap(r.left, r.top, icon);
      }
    }
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1096, GUID_NULL, true);
  }
}

// Clears the value field and writes the active column's value into it. The row must exist in
// items, since it is not checked here; DrawListItem has done that before calling.
void TCurveViewX::DrawListValue(TCanvas& canvas, int k, const RECT& line) {
  const tItemInfo& item = *items[static_cast<size_t>(k)];
  RECT r = item.valueRect;
  r.top = line.top + 1 + (listBottom ? 0 : (line.bottom - line.top) / 2);
  r.bottom = line.bottom - 1;
  canvas.Brush.Color = ListColour(lbTrends);
  canvas.Brush.Clear = false;
  canvas.FillRect(r);
  canvas.Font = dataFont;
  TgrGraph* g = GraphAt(k);
  if (!g) return;
  double v = 0;
  // grBox_ needs no test of its own, because GraphAt has returned a graph and does so only with a
  // box. Without a cursor column, or without a value in it, the field stays blank, as its
  // background is already filled.
  const int column = grBox_->Picture().cursor.column;
  if (column < 0 || !g->ValueAtColumn(column, true, &v)) return;
  ++valueDrawings_;
  canvas.SetBkMode(qx::chart::TRANSPARENT);
  canvas.DrawText(ListValueText(v, dataPrecision, dataLength), &r, qx::chart::DT_SINGLELINE | qx::chart::DT_RIGHT);
}

// Marks just the value fields for repainting, so that a moving cursor does not redraw whole lines.
// The text itself is drawn later, when the delegate paints.
void TCurveViewX::UpdateListValues() {
  try {
    const int clientHeight = lbTrends->viewport()->height();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      const RECT line = LineRect(i);
      const int h = line.bottom - line.top;
      // Skips lines wholly outside the viewport. With a height of 200 and lines of 20, a line at
      // top 200 has bottom 220 and is left out, while one at top 199 is still updated.
      if (line.top <= -h || line.bottom >= clientHeight + h) continue;
      // The horizontal extent comes from the last painting, but the vertical one from the present
      // line, because scrolling moves the lines after valueRect was stored.
      const RECT& v = items[static_cast<size_t>(i)]->valueRect;
      lbTrends->viewport()->update(QRect(QPoint(v.left, line.top), QPoint(v.right, line.bottom)));
    }
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1096, GUID_NULL, true);
  }
}

// Measures the fonts on a one pixel surface, so no painting has to be under way. The tallest of
// the three fonts sets the row: a text height of 16 gives lines of 20 at the bottom and 40 at the
// left.
void TCurveViewX::UpdateItemHeight() {
  qx::chart::ChartDC dc(QSize(1, 1), 96, 96);
  TCanvas canvas(dc);
  int h = 0;
  for (const TFont* f : {&trendFont, &dataFont, &unitFont}) {
    canvas.Font = *f;
    h = std::max(h, canvas.TextHeight(QStringLiteral("9")));
  }
  h += 2 * kGap;
  itemHeight_ = listBottom ? h : 2 * h;
  lbTrends->doItemsLayout();
  lbTrends->viewport()->update();
}

// Sums value, unit, colour sample and 20 pixels of spacing; the name is not counted. With a digit
// of 7, an m of 10, dataLength 8 and 6 unit characters, this is 63 + 60 + 20 + 50 = 193.
int TCurveViewX::MinimumListWidth(TCanvas& canvas) {
  canvas.Font = dataFont;
  const int value = canvas.TextWidth(QStringLiteral("6")) * (dataLength + 1);
  canvas.Font = unitFont;
  const int unitChars = grBox_ ? grBox_->Picture().unitNameWidth : 6;
  const int unit = canvas.TextWidth(QStringLiteral("m")) * unitChars;
  return value + unit + 2 + 8 + 2 + 8 + kColourSample;
}

// Stores the height even while the list is at the left, where it waits for SetListBottom. An
// unchanged height is not skipped as in SetMinListWidth, because SetListBottom calls this with the
// stored value to have the widget's minimum set.
void TCurveViewX::SetMinListHeight(int height) {
  if (height <= 0) return;
  minListHeight = height;
  if (listBottom && lbTrends->height() < height) {
    // The splitter's handle takes space but is not part of the sizes, so it is subtracted before
    // the rest goes to the picture.
    const int total = splitInfo->height() - splitInfo->handleWidth();
    splitInfo->setSizes({std::max(total - height, 0), height});
  }
  if (listBottom) lbTrends->setMinimumHeight(height);
  // A size set by the program counts as accepted too; otherwise the next refused drag would bring
  // back the layout from before it.
  splitterSizes_ = splitInfo->sizes();
}

void TCurveViewX::SetMinListWidth(int width) {
  if (width <= 0 || width == minListWidth) return;
  minListWidth = width;
  if (!listBottom && lbTrends->width() < width) {
    const int total = splitInfo->width() - splitInfo->handleWidth();
    splitInfo->setSizes({width, std::max(total - width, 0)});
  }
  splitterSizes_ = splitInfo->sizes();
}

// Moves the list between the left side, where it is the splitter's first pane, and the bottom,
// where it is the second. The order of the values passed to setSizes follows from that.
HRESULT TCurveViewX::SetListBottom(bool bottom) {
  if (bottom == listBottom) return S_OK;
  listBottom = bottom;
  if (bottom) {
    splitInfo->setOrientation(Qt::Vertical);
    splitInfo->insertWidget(1, lbTrends);
    // The minimum of the former direction is lifted, so that it does not constrain the list in its
    // new place.
    lbTrends->setMinimumWidth(0);
    const int total = splitInfo->height() - splitInfo->handleWidth();
    splitInfo->setSizes({std::max(total - minListHeight, 0), minListHeight});
  } else {
    splitInfo->setOrientation(Qt::Horizontal);
    splitInfo->insertWidget(0, lbTrends);
    lbTrends->setMinimumHeight(0);
    const int total = splitInfo->width() - splitInfo->handleWidth();
    splitInfo->setSizes({minListWidth, std::max(total - minListWidth, 0)});
  }
  // Two text rows per line at the left, one at the bottom.
  itemHeight_ = bottom ? std::max(1, itemHeight_ / 2) : 2 * itemHeight_;
  // The new item height takes effect only when the view asks for its size hints again.
  lbTrends->doItemsLayout();
  lbTrends->viewport()->update();
  // Repeats the stored height to set the widget's minimum at the bottom. At the left it does no
  // more than record the new splitter sizes.
  SetMinListHeight(minListHeight);
  return UpdateScrollBars();
}

void TCurveViewX::SetCheckBoxes(bool show) {
  if (show == showCheckBoxes) return;
  showCheckBoxes = show;
  lbTrends->viewport()->update();
}

// The precision is taken as given, but the field is never narrower than 7 characters: a length of
// 4 gives dataLength 7, and a length of 10 gives 11.
void TCurveViewX::SetDataLength(int length) {
  dataPrecision = length;
  dataLength = std::max(6, length) + 1;
  lbTrends->viewport()->update();
}

// The font is one of the list's own, passed by reference and changed in place. Style bits other
// than the four known ones are dropped, and the line height is measured anew because the font may
// now be the tallest.
void TCurveViewX::SetListFont(TFont& font, const QString& face, int height, int style) {
  font.Style = static_cast<uint8_t>(style & (fsBold | fsItalic | fsUnderline | fsStrikeOut));
  font.Name = face.toStdString();
  font.Height = height;
  UpdateItemHeight();
}

// n is the list's size after the move. It must exceed the stored minimum and leave more than 50
// pixels of height, or 120 of width, for the picture. In a form 400 high with a tool panel of 30,
// a bottom list may take at most 319.
bool TCurveViewX::SplitterMayResize(int n) const {
  if (listBottom) return n > minListHeight && height() - n - (pnTools->isHidden() ? 0 : pnTools->height()) > 50;
  return n > minListWidth && width() - n > 120;
}

// True means the key is used up, false lets the list widget handle it as well. Without a box or a
// trend set, every key is left to the list.
bool TCurveViewX::ListKey(int key, Qt::KeyboardModifiers modifiers) {
  ITrendSets* family = FamilyOf ? FamilyOf() : nullptr;
  if (!grBox_ || !family) return false;
  const bool ctrl = (modifiers & Qt::ControlModifier) != 0;
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
      FocusBox();
      return true;
    case Qt::Key_Up:
      // Records the direction and leaves the move to the list. The row change then reaches
      // ActivateFromIndex, which skips hidden graphs upwards instead of jumping back down.
      scanForward = false;
      return false;
    case Qt::Key_Down:
      scanForward = true;
      return false;
    case Qt::Key_I:
      if (!ctrl) return false;
      if (OnAbout) OnAbout();
      return true;
    case Qt::Key_Delete: {
      if (!ctrl) return false;
      // Rows serve as indexes into the trend set, so the list must still be in the order of its
      // tag headers.
      std::vector<int> rows;
      for (int i = 0; i < lbTrends->count(); ++i)
        if (lbTrends->item(i)->isSelected()) rows.push_back(i);
      if (rows.empty()) return true;
      auto report = [this](UINT message, HRESULT hr) {
        if (OnDetailedError) OnDetailedError(TRENDVIEW_ERROR_USUAL, 1040, GUID_NULL, true, message, hr);
      };
      try {
        qx::ComPtr<ITagID_Array> ids;
        HRESULT hr = CoCreateInstance(CLSID_TagID_Array, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                      IID_ITagID_Array, ids.put_void());
        if (FAILED(hr) || !ids) {
          report(1027, FAILED(hr) ? hr : E_NOINTERFACE);
          return true;
        }
        // The identifiers are gathered first and deleted in a single call, because removing tags
        // one by one could shift the indexes of the remaining rows.
        for (int row : rows) {
          tTagHeader* h = family->getTagHeader_atIndex(static_cast<USHORT>(row));
          // A row without a header ends the command before anything has been deleted.
          if (!h) {
            report(1067, CURVEVIEW_E_NOHEADER);
            return true;
          }
          ULONG id = h->fTagID;
          ids->add(&id);
        }
        if (ids->GetCount() > 0) {
          hr = family->delTagSet(IID_ITagID_Array, ids.get());
          if (FAILED(hr)) report(1041, hr);
        }
        // Runs after a failed deletion too, so the view shows what the set really holds.
        if (OnRefreshView) OnRefreshView();
      } catch (...) {
        if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1040, GUID_NULL, true);
      }
      return true;
    }
    default:
      return false;
  }
}

void TCurveViewX::ListMouseDown(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  try {
    if (button != Qt::LeftButton) return;
    const int row = lbTrends->indexAt(p).row();
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    // With Shift or Ctrl, the press can alter the selection of several rows, so the whole list is
    // repainted.
    if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) lbTrends->viewport()->update();
    if (showCheckBoxes && PointInRect(POINT{p.x(), p.y()}, items[static_cast<size_t>(row)]->checkRect)) {
      TgrGraph* g = GraphAt(row);
      if (!g) return;
      // The search starts at the toggled row. A graph just switched on becomes active itself; if
      // it was switched off, the next visible one after it takes over.
      g->SetVisible(!g->Visible());
      scanForward = true;
      int i = row;
      ActivateFromIndex(i);
      Redraw(false);
    }
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1099, GUID_NULL, true);
  }
}

void TCurveViewX::ListClick() {
  try {
    // A local copy, since ActivateFromIndex takes a reference and may write another row into it.
    int i = ItemIndex();
    if (i >= 0) ActivateFromIndex(i);
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1099, GUID_NULL, true);
  }
}

void TCurveViewX::ListDoubleClick(QPoint p) {
  const int row = lbTrends->indexAt(p).row();
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  if (PointInRect(POINT{p.x(), p.y()}, items[static_cast<size_t>(row)]->colorRect) && OnViewProperties)
    OnViewProperties(row);
}

// Gives the full name for a trend whose name was cut off, and an empty text otherwise, also while
// a widget holds the mouse, as in a drag. The position is the corner of the name field, so the
// hint appears over the shortened name.
QString TCurveViewX::ListHint(QPoint p, QPoint* where) const {
  if (QWidget::mouseGrabber()) return {};
  const int row = lbTrends->indexAt(p).row();
  if (row < 0 || row >= static_cast<int>(items.size())) return {};
  const tItemInfo& item = *items[static_cast<size_t>(row)];
  const TgrGraph* g = GraphAt(row);
  if (!item.nameCut || !PointInRect(POINT{p.x(), p.y()}, item.nameRect) || !g) return {};
  if (where) *where = QPoint(item.nameRect.left, item.nameRect.top);
  return qx::ui::plainToolTip(QString::fromStdString(g->name));  // the trend's name as written
}

bool TCurveViewX::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnPict && event->type() == QEvent::Resize) {
    PictResize();
    // False passes the event on, so the panel still handles its own resize. The mouse presses
    // below likewise go on to the list after ListMouseDown.
    return false;
  }
  if (watched == lbTrends && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    return ListKey(k->key(), k->modifiers());
  }
  if (watched == lbTrends->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(event);
      ListMouseDown(m->position().toPoint(), m->button(), m->modifiers());
    } else if (event->type() == QEvent::ToolTip) {
      auto* h = static_cast<QHelpEvent*>(event);
      QPoint at;
      const QString text = ListHint(h->pos(), &at);
      if (text.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(lbTrends->viewport()->mapToGlobal(at), text, lbTrends->viewport());
      // The tool tip event ends here; the view's default handling would otherwise put up or hide a
      // hint of its own.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Scales and scrolling ----

void TCurveViewX::FocusBox() {
  if (grBox_ && grBox_->isVisible() && grBox_->focusPolicy() != Qt::NoFocus) grBox_->setFocus();
}

void TCurveViewX::AutoScale() {
  try {
    if (!grBox_) return;
    Tpict& p = grBox_->Picture();
    if (p.GraphCount() == 0 || p.State() != kStateDrawn || !p.ActiveGraph()) return;
    p.SetAllAutomatic();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1092, GUID_NULL, true);
  }
}

// Tag 0 returns to the full range, 1 and 2 are zoom steps, and other values do nothing. The return
// is skipped when the axis is already automatic, unless resetScales asks for it.
void TCurveViewX::ScaleXStep(int tag) {
  try {
    if (!grBox_) return;
    TgrAxe* x = grBox_->Picture().ArgumentAxis();
    if (!x) return;
    if (tag == 0) {
      if (x->mode == 1 || resetScales) {
        x->SetMode(0);
        resetScales = false;
      }
    } else if (tag == 1 || tag == 2) {
      x->Zoom(tag);
    }
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1092, GUID_NULL, true);
  }
}

// Tag 0 sets every value axis back to its full range, whereas 1 to 3 zoom the active graph's axis
// alone.
void TCurveViewX::ScaleYStep(int tag) {
  try {
    if (!grBox_) return;
    Tpict& p = grBox_->Picture();
    TgrGraph* active = p.ActiveGraph();
    if (tag == 0) {
      bool user = false;
      for (int i = 0; i < p.AxisCount(); ++i) user |= p.ValueAxis(i)->mode == 1;
      if (!user && !resetScales) return;
      for (int i = 0; i < p.AxisCount(); ++i) p.ValueAxis(i)->SetMode(0);
      resetScales = false;
    } else if (tag >= 1 && tag <= 3) {
      if (active) active->Axis()->Zoom(tag);
    }
    if (active) {
      if (tag < 1)
        sbVert->setEnabled(false);
      else
        FollowAxis(active->Axis());
    }
    // Compares whether the vertical bar is needed with whether it is shown. The first zoom finds
    // it hidden and brings it up; zooming further finds it shown, and the FollowAxis call above
    // has been enough. isHidden() is used because isVisible() is also false while a parent is
    // hidden.
    if (AnyValueAxisZoomed(p) != !sbVert->isHidden()) UpdateScrollBars();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1092, GUID_NULL, true);
  }
}

// Works on copies of the axis settings, so a cancelled dialog leaves the picture as it was. After
// acceptance, the argument axis is changed first, then the value axes, and the scroll bars last,
// as they are computed from both.
void TCurveViewX::Ranges() {
  try {
    if (!grBox_) return;
    Tpict& p = grBox_->Picture();
    if (p.AxisCount() == 0) return;
    TfmRanges* dialog = ModuleRangesDialog(this);
    qx::ComPtr<IUnitHeaderArray> units;
    ITrendSets* family = FamilyOf ? FamilyOf() : nullptr;
    // The unit array may stay null, without a trend set or after a failed call, and is passed on
    // as it is.
    if (family) family->getUnitArray(IID_IUnitHeaderArray, units.put_void());
    const bool timeArgument = p.argType == 1;
    if (FAILED(dialog->Initialise(units.get(), ControlLangId(), limitsEditable, p.params.showLevelLines,
                                  p.params.showPrognosis, timeArgument)))
      return;
    // Clears the shared dialog on each way out from here on: cancel, acceptance or exception. It
    // is declared after Initialise, so a failed initialisation returns without it.
    struct Release {
      TfmRanges* d;
      ~Release() { d->Clear(); }
    } release{dialog};
    tUnitOptions argument;
    if (TgrAxe* x = p.ArgumentAxis()) {
      argument.unitId = x->unitId;
      argument.name = x->name;
      argument.fullMin = x->fullMin;
      argument.fullMax = x->fullMax;
      // An automatic axis shows its whole range; its view range is only what a zoom left behind (or nothing yet),
      // so the dialog offers the full range, as the value axes' copies do.
      const bool automatic = x->mode == 0;
      argument.viewMin = automatic ? x->fullMin : x->viewMin;
      argument.viewMax = automatic ? x->fullMax : x->viewMax;
    }
    dialog->LoadArgument(argument);
    std::vector<tUnitOptions> list;
    // This copy keeps the ranges from before the dialog; the loop after acceptance compares
    // against it to find the value axes that were edited.
    p.CopyAxisOptions(list);
    dialog->SetUnits(list);
    dialog->ShowFirstPage();
    if (p.ActiveGraph()) dialog->SelectUnit(p.ActiveGraph()->Axis()->index);
    if (ExecDialog(dialog) != QDialog::Accepted) return;
    dialog->StoreArgument(argument);
    if (TgrAxe* x = p.ArgumentAxis()) {
      x->viewMin = argument.viewMin;
      x->viewMax = argument.viewMax;
      // The axis leaves automatic mode even if nothing was edited. UpdateScrollBars turns it back
      // when the view takes up the whole bar range.
      x->SetMode(1);
      p.ArgumentRange(false);
    }
    const std::vector<tUnitOptions>& edited = dialog->Units();
    p.RestoreAxisOptions(edited);
    // A value axis whose view interval was changed shows that interval, as the argument axis does.
    for (size_t i = 0; i < std::min(edited.size(), list.size()) && static_cast<int>(i) < p.AxisCount(); ++i)
      if (edited[i].viewMin != list[i].viewMin || edited[i].viewMax != list[i].viewMax)
        p.ValueAxis(static_cast<int>(i))->SetViewRange(edited[i].viewMin, edited[i].viewMax);
    UpdateScrollBars();
    lbTrends->viewport()->update();
    FocusBox();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1092, GUID_NULL, true);
  }
}

// Brings both bars into line with the axes and then redraws the picture. The horizontal bar
// belongs to the argument axis, the vertical one to the active graph's axis.
HRESULT TCurveViewX::UpdateScrollBars() {
  // Showing or hiding a bar can resize the picture panel, which leads back here through
  // PictResize. The module-wide flag cuts such a round short.
  if (g_updatingScrollBars || !grBox_) return S_OK;
  Tpict& p = grBox_->Picture();
  TgrAxe* x = p.ArgumentAxis();
  TgrAxe* y = p.ActiveGraph() ? p.ActiveGraph()->Axis() : nullptr;
  if (!x && !y) return S_OK;
  p.cursorJump = true;
  updatingScrollBars = true;
  g_updatingScrollBars = true;
  auto finish = [this] {
    updatingScrollBars = false;
    g_updatingScrollBars = false;
  };
  HRESULT r = S_OK;
  // 1. The horizontal bar.
  if (x) {
    try {
      if (x->mode == 0) {
        sbHorz->hide();
      } else {
        // The bar stands for the full range and the page for the visible part. With a bar of 1000,
        // a full range of 0 to 200 and a view of 50 to 100, the page is 250, the single step 62
        // and the position 250.
        const double range = sbHorz->maximum() - sbHorz->minimum();
        const double full = x->fullMax - x->fullMin;
        const int page = full > 0 ? std::max(1, TruncInt((x->viewMax - x->viewMin) * range / full)) : TruncInt(range);
        // A page as long as the bar means the whole range is visible, so the axis goes back to
        // automatic. An empty full range takes this way too, which keeps the division below from
        // meeting zero. The flags are cleared first, as this path returns before the common end.
        if (page == TruncInt(range)) {
          finish();
          x->SetMode(0);
          return S_OK;
        }
        sbHorz->setPageStep(page);
        sbHorz->setSingleStep(std::max(1, TruncInt(page * kStepFraction)));
        sbHorz->setValue(TruncInt((x->viewMin - x->fullMin) * range / full));
        sbHorz->show();
      }
    } catch (...) {
      r = OnDetailedError ? OnDetailedError(TRENDVIEW_ERROR_USUAL, 1093, GUID_NULL, true, 1094, CURVEVIEW_E_SCROLLBAR)
                          : CURVEVIEW_E_SCROLLBAR;
    }
  }
  // 2. The vertical bar.
  sbVert->setVisible(AnyValueAxisZoomed(p));
  if (y && !sbVert->isHidden()) {
    if (y->mode == 1) {
      updatingScrollBars = false;
      r = FollowAxis(y);
      updatingScrollBars = true;
    } else {
      sbVert->setEnabled(false);
    }
  }
  // 3. and 4.
  finish();
  // The guard flags are already down here, so an update that the redraw leads to is not refused.
  p.Invalidate(0);
  Redraw(false);
  return r;
}

// Sets the vertical bar for one axis. It neither shows nor hides the bar, which is left to
// UpdateScrollBars, and does nothing while the bar is hidden.
HRESULT TCurveViewX::FollowAxis(TgrAxe* a) {
  if (!a || sbVert->isHidden()) return S_OK;
  if (a->mode == 0) {
    sbVert->setEnabled(false);
    return S_OK;
  }
  // The former state is restored at the end, because callers come here both with the flag set and
  // with it clear.
  const bool was = updatingScrollBars;
  updatingScrollBars = true;
  HRESULT r = S_OK;
  try {
    const double range = sbVert->maximum() - sbVert->minimum();
    const double full = a->fullMax - a->fullMin;
    const int page = full > 0 ? std::max(1, TruncInt((a->viewMax - a->viewMin) * range / full)) : TruncInt(range);
    if (page == TruncInt(range)) {
      sbVert->setEnabled(false);
    } else {
      sbVert->setPageStep(page);
      sbVert->setSingleStep(std::max(1, TruncInt(page * kStepFraction)));
      // The bar's top stands for the highest value, so the position is measured down from fullMax.
      // With a bar of 1000, a full range of 0 to 100 and a view of 50 to 80, the position is 200
      // and the page 300. An empty full range has been caught by the page test above.
      sbVert->setValue(TruncInt(range * (a->fullMax - a->viewMax) / full));
      sbVert->setEnabled(true);
    }
  } catch (...) {
    r = OnDetailedError ? OnDetailedError(TRENDVIEW_ERROR_USUAL, 1279, GUID_NULL, true, 1094, CURVEVIEW_E_SCROLLBAR)
                        : CURVEVIEW_E_SCROLLBAR;
  }
  updatingScrollBars = was;
  return r;
}

// Turns a bar position into a view of unchanged width. A call made while the bars are being set by
// the program is ignored, as is one for an automatic axis.
void TCurveViewX::HorzScroll(int code, int position) {
  if (updatingScrollBars || !grBox_) return;
  try {
    TgrAxe* x = grBox_->Picture().ArgumentAxis();
    if (!x || x->mode != 1) return;
    const double span = x->viewMax - x->viewMin;
    const double oldMin = x->viewMin, oldMax = x->viewMax;
    const double bar = sbHorz->maximum() != sbHorz->minimum() ? sbHorz->maximum() - sbHorz->minimum() : 1;
    // With a full range of 0 to 200, a span of 50 and a bar of 1000, position 900 gives 180 to
    // 230. That passes the end, so the view is moved back to 150 to 200 instead of being narrowed.
    double lo = x->fullMin + position * (x->fullMax - x->fullMin) / bar;
    double hi = lo + span;
    if (hi > x->fullMax) {
      hi = x->fullMax;
      lo = x->fullMax - span;
    }
    // Shifts of up to an eighth of the span are passed over, which spares redraws during a drag.
    // For a span of 50 the limit is 6.25, while an arrow step moves about 12.5 and gets through.
    const double limit = span * kStepFraction * 0.5;
    if (std::fabs(oldMin - lo) > limit || std::fabs(oldMax - hi) > limit || code == kEndScroll) {
      x->previousViewMin = oldMin;
      x->previousViewMax = oldMax;
      x->viewMin = lo;
      x->viewMax = hi;
      x->SetMode(1);
    }
    FocusBox();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1095, GUID_NULL, true);
  }
}

// The counterpart of HorzScroll, with the direction reversed: position 0 shows the top of the
// range. In a range of 0 to 100 with a span of 30 and a bar of 1000, position 900 gives -20 to 10,
// which is moved up to 0 to 30.
void TCurveViewX::VertScroll(int code, int position) {
  if (updatingScrollBars || !grBox_) return;
  try {
    TgrGraph* active = grBox_->Picture().ActiveGraph();
    TgrAxe* y = active ? active->Axis() : nullptr;
    if (!y || y->mode != 1) return;
    const double span = y->viewMax - y->viewMin;
    const double oldMin = y->viewMin, oldMax = y->viewMax;
    const double bar = sbVert->maximum() != sbVert->minimum() ? sbVert->maximum() - sbVert->minimum() : 1;
    double hi = y->fullMax - position * (y->fullMax - y->fullMin) / bar;
    double lo = hi - span;
    if (lo < y->fullMin) {
      lo = y->fullMin;
      hi = y->fullMin + span;
    }
    const double limit = span * kStepFraction * 0.5;
    if (std::fabs(oldMin - lo) > limit || std::fabs(oldMax - hi) > limit || code == kEndScroll) {
      y->previousViewMin = oldMin;
      y->previousViewMax = oldMax;
      y->viewMin = lo;
      y->viewMax = hi;
      y->SetMode(1);
    }
    FocusBox();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1278, GUID_NULL, true);
  }
}

// Kinds 0 and 1 move back and on by count single steps, 2 and 3 by one page whatever the count;
// other kinds are ignored. The result is held within the bar's limits.
void TCurveViewX::BoxScroll(int kind, int count) {
  if (sbHorz->isHidden()) return;
  int p = sbHorz->value();
  switch (kind) {
    case 0:
      p -= count * sbHorz->singleStep();
      break;
    case 1:
      p += count * sbHorz->singleStep();
      break;
    case 2:
      p -= sbHorz->pageStep();
      break;
    case 3:
      p += sbHorz->pageStep();
      break;
    default:
      return;
  }
  p = std::clamp(p, sbHorz->minimum(), sbHorz->maximum());
  if (p != sbHorz->value()) {
    const bool was = updatingScrollBars;
    updatingScrollBars = true;
    sbHorz->setValue(p);
    updatingScrollBars = was;
  }
}

void TCurveViewX::PictResize() {
  try {
    UpdateScrollBars();
    lbTrends->viewport()->update();
    FocusBox();
    int i = ItemIndex();
    if (i >= 0 && grBox_) {
      // repaint() paints at once, where update() would merely queue it, so the picture is drawn at
      // its new size before the graph is activated again.
      grBox_->repaint();
      ActivateFromIndex(i);
    }
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1091, GUID_NULL, true);
  }
}

// Connects commands and widgets to the methods. The box callbacks are set only if the box exists
// at this moment, so it has to be created before this call.
void TCurveViewX::HookScales() {
  connect(aScaleAuto, &QAction::triggered, this, [this] { AutoScale(); });
  // The Tag is read when the action is triggered, not here, so one action can stand for different
  // steps by having its property changed.
  connect(aScaleX, &QAction::triggered, this, [this] { ScaleXStep(aScaleX->property("Tag").toInt()); });
  connect(aScaleY, &QAction::triggered, this, [this] { ScaleYStep(aScaleY->property("Tag").toInt()); });
  connect(aEditRanges, &QAction::triggered, this, [this] { Ranges(); });
  for (QScrollBar* bar : {sbHorz, sbVert}) {
    // Clicking a bar must not take the keyboard from the picture.
    bar->setFocusPolicy(Qt::NoFocus);
    const bool horizontal = bar == sbHorz;
    // This signal comes before the bar's value is changed, but sliderPosition() is already the new
    // one, hence its use instead of value().
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar, horizontal](int action) {
      if (action == QAbstractSlider::SliderNoAction) return;
      const int code = action == QAbstractSlider::SliderMove ? 5 : action;
      if (horizontal)
        HorzScroll(code, bar->sliderPosition());
      else
        VertScroll(code, bar->sliderPosition());
    });
    connect(bar, &QScrollBar::sliderReleased, this, [this, bar, horizontal] {
      if (horizontal)
        HorzScroll(kEndScroll, bar->sliderPosition());
      else
        VertScroll(kEndScroll, bar->sliderPosition());
    });
  }
  if (grBox_) grBox_->OnScroll = [this](TgrBox*, int kind, int count) { BoxScroll(kind, count); };
  pnPict->installEventFilter(this);
  // Cursor, labels and extremums.
  for (const char* name : {"itFreeCursor", "itFixedCursor"})
    connect(Item(name), &QAction::triggered, this, [this, name] { CursorType(Item(name)->property("Tag").toInt()); });
  for (const char* name : {"itVerticalLabels", "itHorizontalLabels"})
    connect(Item(name), &QAction::triggered, this,
            [this, name] { LabelDirection(Item(name)->property("Tag").toInt()); });
  for (const char* name : {"itShowValue", "itShowArgument"})
    // The check state comes with the click (a graph-zone copy passes its own).
    connect(Item(name), &QAction::triggered, this,
            [this, name](bool checked) { LabelCaptions(Item(name)->property("Tag").toInt(), checked); });
  connect(Item("itAddLabel"), &QAction::triggered, this, [this] { AddLabel(); });
  connect(Item("itDeleteLabel"), &QAction::triggered, this, [this] { DeleteLabel(); });
  connect(Item("itDeleteAllLabels"), &QAction::triggered, this, [this] { DeleteAllLabels(); });
  connect(Item("itShowExtremums"), &QAction::triggered, this, [this] { Extremums(); });
  // Output: printing, preview, page setup, the bitmap, the extra lines and the view properties.
  // A failure of a print command is the short error event of its operation.
  auto guarded = [this](UINT operation, const std::function<void()>& command) {
    return [this, operation, command] {
      try {
        command();
      } catch (...) {
        if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, operation, GUID_NULL, true);
      }
    };
  };
  connect(Item("itPrintDlg"), &QAction::triggered, this, guarded(1205, [this] { PrintPage(*this, true); }));
  connect(Item("itPrintPreview"), &QAction::triggered, this, guarded(1206, [this] { PrintPreview(*this); }));
  connect(Item("itPageSetup"), &QAction::triggered, this, guarded(1207, [this] { PageSetup(*this); }));
  connect(btPrint, &QToolButton::clicked, this, guarded(1205, [this] { PrintPage(*this, false); }));
  connect(Item("itSaveBMP"), &QAction::triggered, this, [this] { SaveToBmp(*this); });
  connect(Item("itSaveExcel"), &QAction::triggered, this, guarded(1153, [this] { SaveToExcel(*this); }));
  connect(Item("itSaveCSV"), &QAction::triggered, this, guarded(1153, [this] { SaveToCsv(*this); }));
  for (const char* name : {"itApproximationLine", "itPrognosisLine", "itLevelLines"})
    connect(Item(name), &QAction::triggered, this,
            [this, name](bool checked) { LineOptions(*this, Item(name)->property("Tag").toInt(), checked); });
  // -1 stands in place of a row here, as the command is not aimed at one trend; the callback below
  // passes the row it was given.
  connect(aViewProp, &QAction::triggered, this, [this] { ViewProperties(*this, -1); });
  OnViewProperties = [this](int trend) { ViewProperties(*this, trend); };
  if (grBox_) grBox_->OnPrintKey = [print = guarded(1205, [this] { PrintPage(*this, false); })](TgrBox*) { print(); };
}

// ---- Cursor, labels and extremums ----

void TCurveViewX::CursorType(int tag) {
  if (grBox_) grBox_->Picture().params.fixedCursor = tag != 0;
}

void TCurveViewX::LabelDirection(int tag) {
  try {
    if (!grBox_) return;
    // Keeps the menu in step when this is called from elsewhere. setChecked does not emit
    // triggered, so it does not lead back here.
    Item(tag != 0 ? "itHorizontalLabels" : "itVerticalLabels")->setChecked(true);
    grBox_->Picture().params.horizontalLabels = tag != 0;
    grBox_->Picture().RedirectAllLabels();
    grBox_->update();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1104, GUID_NULL, true);
  }
}

void TCurveViewX::LabelCaptions(int tag, bool checked) {
  try {
    if (!grBox_) return;
    TpictParams& o = grBox_->Picture().params;
    if (tag == 0)
      o.labelShowValue = checked;
    else if (tag == 1)
      o.labelShowArgument = checked;
    else
      return;
    grBox_->Picture().RedirectAllLabels();
    grBox_->update();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1104, GUID_NULL, true);
  }
}

void TCurveViewX::AddLabel() {
  try {
    if (!grBox_) return;
    Tpict& p = grBox_->Picture();
    // A label needs a drawn picture for its column and an active graph to belong to; otherwise the
    // command does nothing.
    if (p.GraphCount() == 0 || p.State() != kStateDrawn || !p.ActiveGraph()) return;
    p.AddHandLabel(p.cursor.column, 1);
    grBox_->update();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1106, GUID_NULL, true);
  }
}

void TCurveViewX::DeleteLabel() {
  try {
    if (!grBox_) return;
    Tpict& p = grBox_->Picture();
    if (p.GraphCount() == 0 || p.State() != kStateDrawn || !p.ActiveGraph()) return;
    p.DeleteNearestLabel();
    grBox_->update();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1107, GUID_NULL, true);
  }
}

void TCurveViewX::DeleteAllLabels() {
  try {
    if (!grBox_) return;
    Tpict& p = grBox_->Picture();
    // No active graph is required, unlike for adding or deleting a single label, so the labels can
    // be cleared even when every graph is hidden.
    if (p.GraphCount() == 0 || p.State() != kStateDrawn) return;
    p.DeleteAllLabels(false);
    grBox_->update();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1107, GUID_NULL, true);
  }
}

void TCurveViewX::Extremums() {
  try {
    if (!grBox_) return;
    Tpict& p = grBox_->Picture();
    if (p.GraphCount() == 0) return;
    TfmExtremums* dialog = ModuleExtremumsDialog(this);
    TpictParams& o = p.params;
    // The dialog works with list indexes, where 0 stands for maxima and for the active trend only,
    // but 1 for the full range. The same mapping is reversed after acceptance, and the parameters
    // keep the choice for the next opening.
    dialog->SetOptions(o.extremumMaxima ? 0 : 1, o.extremumActiveOnly ? 0 : 1, o.extremumFullRange ? 1 : 0,
                       o.extremumCount);
    if (ExecDialog(dialog) != QDialog::Accepted) return;
    o.extremumMaxima = dialog->TypeIndex() == 0;
    o.extremumActiveOnly = dialog->TrendIndex() == 0;
    o.extremumFullRange = dialog->SearchIndex() == 1;
    o.extremumCount = dialog->Count();
    p.DeleteAllLabels(true);
    std::vector<tGrExtremum> found;
    // The result vector is shared between the graphs, so it is emptied before each search;
    // otherwise one graph would be given the extremums of the one before.
    auto mark = [&](TgrGraph* g, int count) {
      found.clear();
      if (g->FindExtremums(&found, o.extremumMaxima, count) && !found.empty())
        g->AddExtremumLabels(*p.current, found, count);
    };
    if (!o.extremumActiveOnly) {
      // The shares have one entry per graph, because the graph count was found to be above zero at
      // the start, so the loop's index stays within them.
      const std::vector<int> shares = ExtremumShares(o.extremumCount, p.GraphCount(), p.IndexOf(p.ActiveGraph()));
      for (int i = 0; i < p.GraphCount(); ++i) mark(p.Graph(i), shares[static_cast<size_t>(i)]);
    } else if (TgrGraph* g = p.ActiveGraph()) {
      mark(g, o.extremumCount);
    }
    grBox_->update();
    FocusBox();
  } catch (...) {
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1108, GUID_NULL, true);
  }
}

// ---- The argument read-out ----

void TCurveViewX::PaintArgZone(QPainter& painter) {
  if (!argZoneAttr.visible) return;
  qx::chart::ChartDC dc(&painter);
  TCanvas canvas(dc);
  const QRect c = pnArgZone->rect().adjusted(2, 2, -2, -2);
  RECT r{c.left(), c.top(), c.right() + 1, c.bottom() + 1};
  canvas.Brush.Color = argZoneAttr.backColor;
  canvas.FillRect(r);
  if (!grBox_) return;
  Tpict& p = grBox_->Picture();
  if (p.State() <= 3 || p.GraphCount() == 0 || !p.ActiveGraph()) return;
  canvas.SetBkColor(argZoneAttr.backColor);
  canvas.SetBkMode(argZoneAttr.transparent ? qx::chart::TRANSPARENT : qx::chart::OPAQUE);
  dc.SelectFont(argZoneAttr.font.LogFont());
  dc.SetTextColor(static_cast<COLORREF>(argZoneAttr.font.Color()));
  const double a = p.CursorArgument();
  const QString text = p.argType == 1 ? FormatArgumentDateTime(a, QString::fromStdString(argZoneAttr.dateFormat),
                                                              QString::fromStdString(argZoneAttr.timeFormat),
                                                              argZoneAttr.showMs)
                                      : FormatFixed(a, 8, 3);
  ++argZoneDrawings_;
  dc.DrawText(text, &r, qx::chart::DT_SINGLELINE | qx::chart::DT_VCENTER | qx::chart::DT_LEFT);
}

// Fixes the width from a sample text, so the panel does not change size while the cursor moves.
// Numbers are measured with the largest negative float. A text of 100 pixels needs 108 and gets
// the minimum of 117, one of 130 gets 138. If measuring fails, the former width remains.
void TCurveViewX::SizeArgZone() {
  if (!argZoneAttr.visible || !grBox_) return;
  try {
    qx::chart::ChartDC dc(QSize(1, 1), 96, 96);
    dc.SelectFont(argZoneAttr.font.LogFont());
    const QString text = grBox_->Picture().argType == 1
                             ? FormatArgumentDateTime(0, QString::fromStdString(argZoneAttr.dateFormat),
                                                      QString::fromStdString(argZoneAttr.timeFormat),
                                                      argZoneAttr.showMs)
                             : FormatFixed(-static_cast<double>(std::numeric_limits<float>::max()), 8, 3);
    RECT r{0, 0, 0, 0};
    dc.DrawText(text, &r, qx::chart::DT_SINGLELINE | qx::chart::DT_VCENTER | qx::chart::DT_CALCRECT);
    const int w = std::max(r.right - r.left + 8, 117);
    pnArgZone->setMinimumHeight(24);
    pnArgZone->setFixedWidth(w);
    Panel1->setFixedWidth(w);
  } catch (...) {
  }
}

void TCurveViewX::ApplyImages(int side) {
  imageSide_ = side;
  auto iconOf = [side](int index) {
    QIcon icon(CurveViewImage(index, side, false));
    // The second image, in the other ink, is used while the mouse is over the button.
    icon.addPixmap(CurveViewImage(index, side, true), QIcon::Active);
    return icon;
  };
  for (QAction* a : findChildren<QAction*>()) {
    const QVariant index = a->property("ImageIndex");
    if (index.isValid() && index.toInt() >= 0) a->setIcon(iconOf(index.toInt()));
  }
  // The buttons follow the actions, so a button with an index of its own keeps that image even if
  // it also takes its icon from an action.
  for (QToolButton* b : tbUser->findChildren<QToolButton*>()) {
    b->setIconSize(QSize(side, side));
    const QVariant index = b->property("ImageIndex");
    if (index.isValid() && index.toInt() >= 0) b->setIcon(iconOf(index.toInt()));
  }
  tbUser->setIconSize(QSize(side, side));
}

void TCurveViewX::UpdateToolPanel() {
  // isHidden() asks for a widget's own state. isVisible() would also be false while a parent is
  // hidden, so a panel once hidden could not be brought back through its children.
  pnTools->setVisible(!pgScroller->isHidden() || !Panel1->isHidden());
}

}  // namespace curveview
