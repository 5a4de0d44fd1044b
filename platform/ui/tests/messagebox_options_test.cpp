/*
 * Checks two options that message box flags do not carry: an explicit Escape result and a details
 * button with two captions. The Escape cases ask the rule function first, then send a real key to
 * a dialog built from the same options, so both must agree. The details case clicks the button and
 * watches the panel and the caption change together.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>

#include "qx/qt_app.h"
#include "qxplatformui.h"

using qx::ui::MessageBoxDialog;
using qx::ui::MessageBoxOptions;

TEST(MessageBoxOptions, EscapeButtonReplacesTheRule) {
  using qx::ui::MessageBoxButtons;
  struct Case {
    MessageBoxButtons buttons;
    std::optional<int> escape;
    // 0 means that Escape does nothing and the box stays open.
    int expected;
  };
  const Case cases[] = {
      {MessageBoxButtons::AbortRetryIgnore, IDABORT, IDABORT},
      {MessageBoxButtons::YesNoCancel, IDNO, IDNO},
      {MessageBoxButtons::OKCancel, 0, 0},        // Escape ignored although Cancel is there
      {MessageBoxButtons::OKCancel, IDYES, 0},    // not a button of the row: ignored
      {MessageBoxButtons::OKCancel, {}, IDCANCEL},  // unset: the rule
  };
  for (const Case& c : cases) {
    MessageBoxOptions o;
    o.buttons = c.buttons;
    o.escapeButton = c.escape;
    EXPECT_EQ(qx::ui::messageBoxEscapeResult(o), c.expected);
    MessageBoxDialog box(o);
    box.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &esc);
    EXPECT_EQ(box.isVisible(), c.expected == 0);
    // A box that is still open has no answer to compare.
    if (c.expected) {
      EXPECT_EQ(box.result(), c.expected);
    }
  }
}

TEST(MessageBoxOptions, DetailsButtonShowsItsOpenCaptionWhileOpen) {
  MessageBoxOptions o;
  o.details = u"details";
  o.detailsButtonText = u"More >>";
  o.detailsOpenButtonText = u"Less <<";
  MessageBoxDialog box(o);
  box.show();
  // Found by its closed caption, so the search has to come before the first click; the pointer
  // stays good when the text changes.
  QPushButton* details = nullptr;
  for (auto* b : box.findChildren<QPushButton*>())
    if (b->text() == "More >>") details = b;
  ASSERT_NE(details, nullptr);
  details->click();
  EXPECT_TRUE(box.detailsVisible());
  EXPECT_EQ(details->text(), "Less <<");
  details->click();
  EXPECT_FALSE(box.detailsVisible());
  EXPECT_EQ(details->text(), "More >>");
}
