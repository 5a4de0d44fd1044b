// The text properties page over a container object's text property.
#include "qx/qt_app.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "pagefixture.h"
#include "qx/screenshot.h"
#include "qx/widgetcheck.h"
#include "texteditpage.h"

namespace {

using pagetest::PageTest;
using TextEditPage = PageTest;

// A text with Cyrillic, CJK, an emoji (outside the BMP) and a tab: nothing an 8-bit code page
// could hold whole.
const std::u16string kWideText = u"[Машина]\r\nИмя=Насос №1\r\nNote=\u6f22\u5b57 \U0001F600\tend\r\n";

// Line ends change on the way: the object's CRLF reads as a bare LF in the memo, and LF is what
// gets saved.
TEST_F(TextEditPage, WideTextSurvivesLoadEditAndSave) {
  object->text = kWideText;
  auto* page = open<TTextEditPage>(objid);
  QWidget* control = nullptr;
  ASSERT_EQ(page->GetControl(&control, 0), S_OK);
  ASSERT_EQ(page->Command(F_EO_UPDATE), S_OK);
  EXPECT_EQ(page->memo()->toPlainText().toStdU16String(), u"[Машина]\nИмя=Насос №1\nNote=\u6f22\u5b57 \U0001F600\tend\n");
  EXPECT_EQ(page->IsModified(), S_FALSE) << "a freshly loaded page is not modified";
  EXPECT_EQ(modifiedNotices(), 0) << "loading tells the frame nothing";

  // The loaded text ends in a line break, so the memo's last line is empty and the appended text
  // starts another one: "end\n" becomes "end\n\n" plus the new line.
  page->memo()->appendPlainText(QStringLiteral("Ещё=\u00e9\u4e2d"));
  EXPECT_EQ(page->IsModified(), S_OK);
  // At least one, since a single edit may be reported more than once.
  EXPECT_GE(modifiedNotices(), 1);
  ASSERT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(object->text, u"[Машина]\nИмя=Насос №1\nNote=\u6f22\u5b57 \U0001F600\tend\n\nЕщё=\u00e9\u4e2d");
  EXPECT_EQ(page->IsModified(), S_FALSE);
  close(page);
}

TEST_F(TextEditPage, CancelReloadsAndOkOnAnUnmodifiedPageWritesNothing) {
  object->text = u"A=1";
  auto* page = open<TTextEditPage>(objid);
  QWidget* control = nullptr;
  page->GetControl(&control, 0);
  page->Command(F_EO_UPDATE);
  EXPECT_EQ(page->Command(F_EO_OK), S_OK);
  // OK succeeds without a write because nothing was edited since the load.
  EXPECT_EQ(object->textWrites, 0);
  page->memo()->setPlainText(QStringLiteral("B=2"));
  EXPECT_EQ(page->IsModified(), S_OK);
  // Cancel brings back the object's text and clears the modified state, again without a write.
  page->Command(F_EO_CANCEL);
  EXPECT_EQ(page->memo()->toPlainText(), QStringLiteral("A=1"));
  EXPECT_EQ(page->IsModified(), S_FALSE);
  EXPECT_EQ(object->textWrites, 0);
  close(page);
}

TEST_F(TextEditPage, FailedSaveIsShownAndKeepsTheEdits) {
  object->text = u"A=1";
  object->setTextResult = E_ACCESSDENIED;
  auto* page = open<TTextEditPage>(objid);
  QWidget* control = nullptr;
  page->GetControl(&control, 0);
  page->Command(F_EO_UPDATE);
  page->memo()->setPlainText(QStringLiteral("A=2"));
  // The object's own error comes back from OK, with one message box. The page stays modified,
  // which is what lets the second OK below write the same text once the object accepts it.
  EXPECT_EQ(page->Command(F_EO_OK), E_ACCESSDENIED);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(page->IsModified(), S_OK);
  EXPECT_EQ(page->memo()->toPlainText(), QStringLiteral("A=2"));
  object->setTextResult = S_OK;
  EXPECT_EQ(page->Command(F_EO_OK), S_OK);
  EXPECT_EQ(object->text, u"A=2");
  close(page);
}

TEST_F(TextEditPage, ObjectWithoutTextPropertyLeavesTheMemo) {
  auto* page = open<TTextEditPage>(plainId);
  QWidget* control = nullptr;
  page->GetControl(&control, 0);
  page->memo()->setPlainText(QStringLiteral("kept"));
  page->Command(F_EO_UPDATE);
  EXPECT_EQ(page->memo()->toPlainText(), QStringLiteral("kept"));
  // Edited after the update, so OK has a changed memo in front of it and still succeeds.
  page->memo()->setPlainText(QStringLiteral("changed"));
  EXPECT_EQ(page->Command(F_EO_OK), S_OK) << "nothing loaded: nothing to write";
  close(page);
}

using ScreenshotTextEditPage = PageTest;

TEST_F(ScreenshotTextEditPage, PageWithText) {
  object->text = kWideText;
  auto* page = open<TTextEditPage>(objid);
  QWidget* control = nullptr;
  page->GetControl(&control, 0);
  page->Command(F_EO_UPDATE);
  // A fixed size, since the checks below work in pixels: at a height of 240 each line has to start
  // above 120.
  control->resize(480, 240);
  const QImage image = qx::test::screenshot(control, QStringLiteral("qxeditctl_texteditpage"));
  // The object's three lines one below the other from the top left, nothing wrapped, in the fixed
  // font; both scroll bars; below the last line an empty area.
  namespace look = qx::test::look;
  QPlainTextEdit* memo = page->memo();
  // The page's control is the memo itself, so positions in the memo are also positions in the
  // image.
  ASSERT_EQ(memo, control);
  EXPECT_FALSE(memo->isReadOnly());
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_FALSE(memo->tabChangesFocus());
  EXPECT_TRUE(memo->font().fixedPitch() || memo->font().family().startsWith(QStringLiteral("Courier New")))
      << memo->font().family().toStdString();
  EXPECT_TRUE(look::shows(memo, memo->horizontalScrollBar()));
  EXPECT_TRUE(look::shows(memo, memo->verticalScrollBar()));
  const QStringList lines = {"[Машина]", "Имя=Насос №1",
                             QString::fromStdU16String(u"Note=\u6f22\u5b57 \U0001F600\tend")};
  QTextBlock block = memo->document()->firstBlock();
  // cursorRect() counts from the viewport, the image from the memo's corner; this offset converts
  // one into the other.
  const QPoint view = look::rectIn(memo->viewport(), memo).topLeft();
  int lastBottom = -1;
  for (const QString& line : lines) {
    ASSERT_TRUE(block.isValid());
    EXPECT_EQ(block.text().toStdString(), line.toStdString());
    EXPECT_EQ(block.layout()->lineCount(), 1) << line.toStdString();
    const QRect r = memo->cursorRect(QTextCursor(block)).translated(view);
    // QRect::bottom() is the last row inside the rectangle. A line at top 4 with height 16 has
    // bottom 19 and the next starts at 20, which passes as 20 > 18; an overlap of one row is
    // tolerated.
    EXPECT_GT(r.top(), lastBottom - 1);
    EXPECT_LT(r.top(), memo->height() / 2);
    // More than one colour in the first 60 pixels means that something was drawn over the
    // background.
    EXPECT_GT(look::colourCount(image, QRect(r.left(), r.top(), 60, r.height())), 1) << line.toStdString();
    lastBottom = r.bottom();
    block = block.next();
  }
  // Keeps 4 pixels clear of the last line and ends short of the viewport's lower edge. With a
  // viewport height of 220 and lastBottom 60 it starts at 64, is 152 high and ends at 216. The
  // empty line after the final line break falls in here, so it must paint nothing.
  const QRect below(view.x(), lastBottom + 4, memo->viewport()->width(), memo->viewport()->height() - lastBottom - 8);
  EXPECT_EQ(look::colourCount(image, below), 1);
  close(page);
}

}  // namespace
