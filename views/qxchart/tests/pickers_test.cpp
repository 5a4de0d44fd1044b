// Picker controls: the sample buttons as drawn, and the range edit's limits, links, focus rules,
// typing and decimal signs.
#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLocale>
#include <QTest>

#include "qx/qt_app.h"
#include "qxchart/pickers.h"

namespace qx::chart {
namespace {

// Checks the sample buttons by their pixels and the range edit by its text. Each button is grabbed
// at 120 by 30 into an RGB32 image, so the pixel positions in the button tests are fixed numbers.
// The range edit is driven from outside through setText, a hand-sent focus-out event, or simulated
// keys and clicks. Its text, its value and the calls to its sink are then read back.
QImage drawn(QWidget& w) {
  w.resize(120, 30);
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(SampleButtonTest, ColourFillsTheButton) {
  CColorButton b;
  b.SetColor(RGB(10, 200, 30));
  const QImage img = drawn(b);
  // RGB(10, 200, 30) is 0A, C8, 1E in hex. The mask drops the alpha byte that QImage sets in every
  // RGB32 pixel.
  for (QPoint p : {QPoint(0, 0), QPoint(60, 15), QPoint(119, 29)}) EXPECT_EQ(img.pixel(p) & 0xFFFFFF, 0x0AC81Eu);
}

TEST(SampleButtonTest, LineIsInsetSixPixelsAtMidHeight) {
  CLineButton b;
  b.SetColor(0xFFFFFF);
  b.SetPen(CGrPen(1, RGB(255, 0, 0)));
  const QImage img = drawn(b);
  const int y = 15;
  EXPECT_EQ(img.pixel(6, y) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(60, y) & 0xFFFFFF, 0xFF0000u);
  // The last column is 119, so 113 mirrors column 6 on the left.
  EXPECT_EQ(img.pixel(120 - 7, y) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(5, y) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(img.pixel(120 - 5, y) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(img.pixel(60, y - 2) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(SampleButtonTest, SampleTextIsCentred) {
  CTextViewButton b;
  EXPECT_EQ(b.GetSampleText(), " 0123456789 ");
  b.SetColor(0xFFFFFF);
  b.SetFont(CGrFont("Arial", 12, 0));
  const QImage img = drawn(b);
  // The start values lie outside the image, so the first dark pixel replaces all four; right stays
  // at -1 if no text was drawn, and the assertion below stops there.
  int left = 1000, right = -1, top = 1000, bottom = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, 0);
  EXPECT_NEAR((left + right) / 2.0, 60, 4);
  EXPECT_NEAR((top + bottom) / 2.0, 15, 4);
}

class Sink : public IEditKillFocusSink {
 public:
  void OnEditKillFocus(CRangeEdit* field) override { calls.push_back(field); }
  std::vector<CRangeEdit*> calls;
};

// Sending the event directly needs neither a shown window nor a second widget to take the focus.
void loseFocus(CRangeEdit& e) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(&e, &out);
}

TEST(RangeEditTest, LeavingTheFieldClampsAndNotifiesOnce) {
  CRangeEdit e;
  Sink sink;
  e.SetLimits(0, 100);
  e.SetNotifyWindow(&sink);
  e.setText("500");
  EXPECT_FALSE(e.IsInRange(nullptr));
  loseFocus(e);
  EXPECT_EQ(e.text(), "100");
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0], &e);
  // SetValue takes its argument by reference: -3 comes back as 0, and false says that it was out
  // of range.
  double v = -3;
  EXPECT_FALSE(e.SetValue(v));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(e.text(), "0");
  e.SetFormat("%.2f");
  v = 12.345;
  EXPECT_TRUE(e.SetValue(v));
  EXPECT_EQ(e.text(), "12.35");
  // A width pads with blanks in front; the value reads back through them.
  e.SetFormat("%6.2f");
  v = 10;
  e.SetValue(v);
  EXPECT_EQ(e.text(), " 10.00");
  EXPECT_EQ(e.GetValue(), 10.0);
  // The clamped 100 is written back to v, so the unusable format below is tried with 100, not
  // 3000; it gives no padding and no decimals.
  v = 3000;
  e.SetValue(v);
  EXPECT_EQ(e.text(), "100.00");
  e.SetFormat("%6.2x");
  e.SetValue(v);
  EXPECT_EQ(e.text(), "100");
  CRangeEdit wide;
  EXPECT_EQ(wide.GetLowerLimit(), -1e12);
  EXPECT_EQ(wide.GetUpperLimit(), 1e12);
  EXPECT_EQ(wide.GetFormat(), "%.0f");
}

TEST(RangeEditTest, LinkedFieldsAreEachOthersLimits) {
  CRangeEdit from, to;
  from.SetLimits(0, 1e12);
  to.SetLimits(0, 1e12);
  from.SetMaxField(&to);
  to.SetMinField(&from);
  to.setText("200");
  // The limit is the linked field's present text: 350 drops to 200 although the field's own upper
  // limit is 1e12.
  from.setText("350");
  from.Validate();
  EXPECT_EQ(from.text(), "200");
  // The minimum field above the maximum field: validating clamps to the lower limit.
  CRangeEdit lo, mid, hi;
  mid.SetMinField(&lo);
  mid.SetMaxField(&hi);
  lo.setText("50");
  hi.setText("10");
  mid.setText("30");
  mid.Validate();
  EXPECT_EQ(mid.text(), "50");
}

TEST(RangeEditTest, OnlyNumberCharactersReachTheField) {
  CRangeEdit e;
  e.show();
  // The filter goes by character, not by the number as a whole: a, b and x are dropped, yet a
  // minus in the middle stays.
  QTest::keyClicks(&e, "a1b-2x.5");
  EXPECT_EQ(e.text(), "1-2.5");
  QTest::keyClick(&e, Qt::Key_Backspace);
  EXPECT_EQ(e.text(), "1-2.");
  QTest::keyClicks(&e, "e,");
  EXPECT_EQ(e.text(), QLocale().decimalPoint() == QStringLiteral(",") ? "1-2.," : "1-2.");
}

TEST(RangeEditTest, RussianDecimalSignIsTypedAndRead) {
  // The default locale is shared by the whole process, so it is kept here and set back before the
  // test ends.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  CRangeEdit e;
  e.show();
  QTest::keyClicks(&e, "1,5");
  EXPECT_EQ(e.text(), "1,5");
  EXPECT_DOUBLE_EQ(e.GetValue(), 1.5);
  e.setText("2.25");
  EXPECT_DOUBLE_EQ(e.GetValue(), 2.25);
  e.setText("abc");
  EXPECT_EQ(e.GetValue(), 0);
  QLocale::setDefault(saved);
  EXPECT_DOUBLE_EQ(parseDecimal(" +7.5e1"), 75);
}

TEST(RangeEditTest, AClickTakesTheFocus) {
  QWidget window;
  CRangeEdit e(&window);
  QLineEdit other(&window);
  other.move(0, 40);
  window.show();
  QApplication::setActiveWindow(&window);
  // The other field holds the focus first, so only the click can bring it to the edit.
  other.setFocus();
  e.setText("42");
  QTest::mouseClick(&e, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(e.hasFocus());
  EXPECT_FALSE(e.hasSelectedText());
}

}  // namespace
}  // namespace qx::chart
