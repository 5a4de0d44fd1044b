// Labels whose text does not fit their box: the beginning of the text stays in view whatever the
// alignment, nothing is drawn outside the box, and a fitting text keeps its alignment.
#include <gtest/gtest.h>

#include "qx/qt_app.h"
#include "qxreport/report.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace qx::report {
namespace {

const QRect kBox(20, 20, 72, 56);  // the unit column of the diagnostic report, 19.05 x 14.82 mm
const QString kUnit = QStringLiteral("Насос питательный центробежный ПЭН-1 (резервный)");

QFont arial10() {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(10);
  return f;
}

QImage draw(const QString& text, const QRect& box, Qt::Alignment a, bool wrap = false) {
  Label l;
  l.caption = text;
  l.alignment = a;
  l.wordWrap = wrap;
  l.labelFont = arial10();
  QImage img(box.right() + 40, box.bottom() + 40, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  l.paint(p, box, PaintContext{});
  return img;
}

bool inked(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 160; }

bool inkOutside(const QImage& img, const QRect& box) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!box.contains(x, y) && inked(img, x, y)) return true;
  return false;
}

// The pixels of a region are the same in both images.
bool sameRegion(const QImage& a, const QImage& b, const QRect& region) {
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x)
      if (inked(a, x, y) != inked(b, x, y)) return false;
  return true;
}

int textWidth(const QString& s) {
  Label l;
  l.labelFont = arial10();
  return l.textWidth(s);
}

TEST(ReportLabel, LineWiderThanItsBoxShowsItsBeginningInEveryAlignment) {
  ASSERT_GT(textWidth(kUnit), 3 * kBox.width());
  const QRect head(kBox.left(), kBox.top(), textWidth(QStringLiteral("Насо")), kBox.height());
  const QImage reference = draw(QStringLiteral("Насос"), kBox, Qt::AlignLeft | Qt::AlignVCenter);
  struct Case {
    const char* name;
    Qt::Alignment alignment;
  } cases[] = {{"centred", Qt::AlignCenter},
               {"right", Qt::AlignRight | Qt::AlignVCenter},
               {"left", Qt::AlignLeft | Qt::AlignVCenter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage img = draw(kUnit, kBox, c.alignment);
    EXPECT_TRUE(sameRegion(img, reference, head));
    EXPECT_FALSE(inkOutside(img, kBox));
    // The cut is shown: the box is inked up to near its right edge (the ellipsis).
    bool tail = false;
    for (int x = kBox.right() - 12; x <= kBox.right(); ++x)
      for (int y = kBox.top(); y <= kBox.bottom(); ++y) tail = tail || inked(img, x, y);
    EXPECT_TRUE(tail);
  }
}

TEST(ReportLabel, FittingLineKeepsItsCentring) {
  const QImage img = draw(QStringLiteral("ПЭН-1"), kBox, Qt::AlignCenter);
  int first = -1, last = -1;
  for (int x = kBox.left(); x <= kBox.right(); ++x)
    for (int y = kBox.top(); y <= kBox.bottom(); ++y)
      if (inked(img, x, y)) {
        if (first < 0) first = x;
        last = x;
      }
  ASSERT_GE(first, 0);
  EXPECT_LE(std::abs((first - kBox.left()) - (kBox.right() - last)), 3);
}

TEST(ReportLabel, WrappedTextTallerThanItsBoxKeepsItsFirstLine) {
  // The recommendation column: 52.92 x 13.76 mm, three lines of 10 pt.
  const QRect box(20, 20, 200, 52);
  const QString text = QStringLiteral(
      "Проверить центровку валов насоса и электродвигателя, затяжку фундаментных болтов, "
      "состояние подшипников качения и уровень масла; повторить измерения через 500 ч наработки");
  const QImage img = draw(text, box, Qt::AlignLeft | Qt::AlignVCenter, true);
  // The lines kept are centred in the box as a block; the first of them is the text's first.
  const QRect head(box.left(), box.top(), textWidth(QStringLiteral("Провери")), 16);
  bool first = false;
  for (int dy = 0; dy <= 8 && !first; ++dy) {
    const QImage reference = draw(QStringLiteral("Проверить"), box.adjusted(0, dy, 0, 0), Qt::AlignLeft | Qt::AlignTop);
    first = sameRegion(img, reference, head.translated(0, dy));
  }
  EXPECT_TRUE(first);
  EXPECT_FALSE(inkOutside(img, box));
}

TEST(ReportLabel, WrappedWordWiderThanItsBoxIsBrokenInsideIt) {
  const QRect box(20, 20, 40, 56);
  const QImage img = draw(QStringLiteral("Турбокомпрессорный"), box, Qt::AlignCenter, true);
  EXPECT_FALSE(inkOutside(img, box));
  // The word runs over several lines: inked rows in more than one band.
  int bands = 0;
  bool previous = false;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    bool row = false;
    for (int x = box.left(); x <= box.right(); ++x) row = row || inked(img, x, y);
    if (row && !previous) ++bands;
    previous = row;
  }
  EXPECT_GE(bands, 2);
  // Its first letter stands at the box's left side, not cut off.
  const QImage reference = draw(QStringLiteral("Т"), box, Qt::AlignLeft | Qt::AlignTop);
  int refLeft = -1, imgLeft = -1;
  for (int x = box.right(); x >= box.left(); --x)
    for (int y = box.top(); y < box.top() + 16; ++y) {
      if (inked(reference, x, y)) refLeft = x;
      if (inked(img, x, y)) imgLeft = x;
    }
  ASSERT_GE(refLeft, 0);
  EXPECT_LE(std::abs(imgLeft - refLeft), 3);
}

}  // namespace
}  // namespace qx::report
