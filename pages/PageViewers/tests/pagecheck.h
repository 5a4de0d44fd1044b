// What a person checks on the pages' windows: a report preview shown inside a page (the tool
// bar's buttons in their order with zoom to width down, the page between the tool bar and the
// counter, the counter's text, and what the page shown draws where on the screen), and a points
// grid form that shows why it has no grid.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <QFontInfo>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "qx/widgetcheck.h"
#include "pointsgridform.h"
#include "qxreport/preview.h"

namespace pvtest {

namespace look = qx::test::look;

inline void expectPreviewPanel(QWidget* top, qx::report::PreviewPanel* panel, const QString& status) {
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(look::shows(top, panel));
  auto* bar = panel->findChild<QToolBar*>(QStringLiteral("ToolBar3"));
  auto* statusBar = panel->findChild<QStatusBar*>(QStringLiteral("StatusBar"));
  qx::report::PreviewControl* control = panel->control();
  ASSERT_TRUE(bar && statusBar && control);
  // The buttons left to right; the zoom group with zoom to width down, the page buttons plain.
  QStringList names;
  for (QToolButton* b : look::shown<QToolButton>(bar))
    if (!b->objectName().isEmpty()) names << b->objectName();
  EXPECT_EQ(look::joined(names),
            look::joined({"ZoomFit", "Zoom100", "ZoomToWidth", "FirstPage", "PreviousPage", "NextPage", "LastPage"}));
  for (const QString& n : names) {
    QToolButton* b = panel->button(n);
    const bool zoom = n.startsWith(QStringLiteral("Zoom"));
    EXPECT_EQ(b->isCheckable(), zoom) << n.toStdString();
    EXPECT_EQ(b->isChecked(), n == QStringLiteral("ZoomToWidth")) << n.toStdString();
    EXPECT_TRUE(b->isEnabled()) << n.toStdString();
    EXPECT_FALSE(b->toolTip().isEmpty()) << n.toStdString();
  }
  EXPECT_EQ(control->zoomMode(), qx::report::PreviewControl::ZoomMode::Width);
  // Tool bar on top, the page below it, the counter at the bottom; each as wide as the panel.
  EXPECT_TRUE(look::above(bar, control, top));
  EXPECT_TRUE(look::above(control, statusBar, top));
  for (QWidget* w : {static_cast<QWidget*>(bar), static_cast<QWidget*>(control), static_cast<QWidget*>(statusBar)})
    EXPECT_EQ(look::rectIn(w, top).width(), look::rectIn(panel, top).width()) << w->objectName().toStdString();
  EXPECT_EQ(look::rectIn(statusBar, top).bottom(), look::rectIn(panel, top).bottom());
  EXPECT_TRUE(look::wholly(top, bar));
  EXPECT_TRUE(look::wholly(top, statusBar));
  EXPECT_EQ(look::joined(look::shownTexts(statusBar)), look::joined({status}));
  // Zoomed to the width: the page spans the control's view and no horizontal scroll bar is needed.
  QWidget* page = control->widget();
  EXPECT_TRUE(look::shows(top, page));
  EXPECT_LE(page->width(), control->viewport()->width());
  EXPECT_GT(page->width(), control->viewport()->width() * 9 / 10);
}

// What the page the control shows draws, in report pixels of the page.
inline look::Drawing shownPage(const qx::report::PreviewControl* control) {
  qx::report::ReportPrinter* p = control->printer();
  if (!p || control->pageNumber() < 1 || control->pageNumber() > p->pageCount()) return {};
  return look::drawingOf(p->page(control->pageNumber() - 1), p->pageSize());
}

// Where a rectangle of the page (report pixels) stands in top's coordinates at the control's zoom.
inline QRect onScreen(const qx::report::PreviewControl* control, const QRectF& onPage, const QWidget* top) {
  const double z = control->zoom() / 100.0;
  const QRectF r(onPage.left() * z, onPage.top() * z, onPage.width() * z, onPage.height() * z);
  return r.toAlignedRect().translated(look::rectIn(control->widget(), top).topLeft());
}

// True when the screen shows something drawn over the start of the text: its first glyph's box
// (from the base line up half the font's height, as wide) holds more than one colour.
inline bool textOnScreen(const QImage& shot, const qx::report::PreviewControl* control, const look::DrawnText& t,
                         const QWidget* top) {
  const double em = QFontInfo(t.font).pixelSize() > 0 ? QFontInfo(t.font).pixelSize() : 10;
  const QRect box = onScreen(control, QRectF(t.at.x(), t.at.y() - em / 2, em / 2, em / 2), top);
  return look::colourCount(shot, box) > 1;
}

// True when the screen shows the filled rectangle (a frame line, a cell) where the page has it:
// along the rectangle's length, nearly every step of the screen rectangle it maps to (grown by a
// pixel on each side across it, for the rounding of the zoom) holds a pixel that went from the white paper at
// least a quarter of the way towards the fill's colour. (Below 100 % the page is scaled down
// smoothly, so that a thin line comes out grey.)
inline bool fillOnScreen(const QImage& shot, const qx::report::PreviewControl* control, const look::DrawnRect& f,
                         const QWidget* top) {
  const QRect r = onScreen(control, f.rect, top);
  const bool horizontal = r.width() >= r.height();
  // Grown across the line; along it the ends, which the rounding may add, are left out.
  const QRect grown = horizontal ? r.adjusted(r.width() > 4 ? 1 : 0, -1, r.width() > 4 ? -1 : 0, 1)
                                 : r.adjusted(-1, r.height() > 4 ? 1 : 0, 1, r.height() > 4 ? -1 : 0);
  const qreal dpr = shot.devicePixelRatio();
  const QRect g = QRect(grown.topLeft() * dpr, grown.size() * dpr).intersected(shot.rect());
  if (g.isEmpty()) return false;
  const QColor paper(Qt::white);
  const double dr = f.colour.red() - paper.red(), dg = f.colour.green() - paper.green(),
               db = f.colour.blue() - paper.blue();
  const double span = dr * dr + dg * dg + db * db;
  auto towards = [&](QColor p) {
    if (span == 0) return p == paper ? 1.0 : 0.0;
    return ((p.red() - paper.red()) * dr + (p.green() - paper.green()) * dg + (p.blue() - paper.blue()) * db) / span;
  };
  const int along = horizontal ? g.width() : g.height(), across = horizontal ? g.height() : g.width();
  int hits = 0;
  for (int i = 0; i < along; ++i) {
    double best = 0;
    for (int j = 0; j < across; ++j)
      best = std::max(best, towards(horizontal ? shot.pixelColor(g.left() + i, g.top() + j)
                                               : shot.pixelColor(g.left() + j, g.top() + i)));
    if (best >= 0.25) ++hits;
  }
  return hits >= along * 9 / 10;
}

// The texts stand on the page in this order from the top down: each is drawn, each lower than the one before.
inline void expectDownThePage(const look::Drawing& page, const QStringList& texts) {
  qreal y = -1;
  for (const QString& t : texts) {
    const look::DrawnText* d = page.text(t);
    ASSERT_NE(d, nullptr) << t.toStdString();
    EXPECT_GT(d->at.y(), y) << t.toStdString();
    y = d->at.y();
  }
}

// What a person sees of a points grid form that could not make its grid: the lowered dock filling
// the window `top` shows the form in, the reason alone at the dock's top left in a font larger than
// the form's, no grid control, and nothing drawn in the dock below the reason.
inline void expectReasonOnly(QWidget* top, const pageviewers::TPointsGridForm& form, const QImage& shot,
                             const QString& reason) {
  EXPECT_EQ(look::joined(look::shownTexts(top)), reason.toStdString());
  EXPECT_TRUE(look::wholly(top, form.lblNoEditor));
  EXPECT_FALSE(look::shows(top, form.ctrOleContainer));
  EXPECT_FALSE(form.HasControlObject());
  const QRect dock = look::rectIn(form.pnlEditorDock, top);
  const QRect label = look::rectIn(form.lblNoEditor, top);
  EXPECT_GT(dock.width(), top->width() * 9 / 10);
  EXPECT_GT(dock.height(), top->height() * 9 / 10);
  EXPECT_EQ(label.topLeft() - dock.topLeft(), QPoint(16, 16));
  EXPECT_GT(QFontInfo(form.lblNoEditor->font()).pixelSize(), QFontInfo(form.font()).pixelSize());
  EXPECT_GT(look::colourCount(shot, label), 1);
  const QRect below(dock.left() + 8, label.bottom() + 8, dock.width() - 16, dock.bottom() - label.bottom() - 16);
  EXPECT_EQ(look::colourCount(shot, below), 1);
}

}  // namespace pvtest
