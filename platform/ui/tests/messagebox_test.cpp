/*
 * Follows a message box from its MB_ flags to the answer it returns. Flags become options, the
 * options give the button row and the Escape result, and a dialog built from them is driven by
 * keys, clicks and close requests. MessageBoxW and MessageBoxA are tested through the automatic
 * answer hook and with real modal boxes, on the GUI thread and from a worker. The hook and the
 * thread's UI language are shared state that outlives a test, so tests that install the hook clear
 * it at their end.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <set>
#include <thread>

#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qxplatformui.h"

using qx::ui::MessageBoxDialog;
using qx::ui::MessageBoxOptions;

namespace {

// sendEvent delivers before it returns and does not take ownership, so the event can live on the
// stack and the caller can check the box at once.
void sendKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

// EXPECT is used because ASSERT cannot return from a function with a result. Caption and text are
// filled in here since the flags do not carry them.
MessageBoxOptions fromFlags(UINT type) {
  MessageBoxOptions o;
  EXPECT_TRUE(qx::ui::messageBoxOptionsFromFlags(type, o));
  o.caption = u"Caption";
  o.text = u"Text of the box";
  return o;
}

// Answers the next box that the GUI thread shows by pressing a key in it.
void answerNextBoxWith(int key) {
  // MessageBoxW blocks its caller, so this must be armed before the call; the timer then fires
  // inside the modal loop. It looks again every 5 ms until a box is visible, answers that one and
  // ends itself. deleteLater is needed because the timer is still running its own slot.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, key] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = dynamic_cast<MessageBoxDialog*>(w);
      if (box && box->isVisible()) {
        sendKey(box, key);
        timer->stop();
        timer->deleteLater();
        return;
      }
    }
  });
  timer->start(5);
}

// One flag combination with the button ids in row order and the answers expected from Escape and
// Enter.
struct ButtonCase {
  UINT flags;
  std::vector<int> ids;
  int escape;  // 0: Escape and the title-bar close are ignored
  int enter;   // the default button
};

// Escape gives Cancel where there is one, OK in a box with OK alone and No for Yes/No;
// Abort/Retry/Ignore has no such answer, hence 0. MB_DEFBUTTON3 there makes the third button,
// IDIGNORE, the one that Enter presses.
const ButtonCase kButtonCases[] = {
    {MB_OK, {IDOK}, IDOK, IDOK},
    {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL, IDOK},
    {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
    {MB_OKCANCEL | MB_DEFBUTTON4, {IDOK, IDCANCEL}, IDCANCEL, IDOK},  // past the end: the first
    {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, 0, IDIGNORE},
    {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDYES},
    {MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING, {IDYES, IDNO}, IDNO, IDNO},
    {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}, IDCANCEL, IDRETRY},
    {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCANCEL, IDCONTINUE},
};

}  // namespace

// An answered box is hidden and cannot be asked again, so each case builds three: one for Escape,
// one for the title bar's close and one for Enter.
TEST(MessageBox, ButtonSetsEscapeAndEnterFollowTheFlags) {
  for (const ButtonCase& c : kButtonCases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    const MessageBoxOptions o = fromFlags(c.flags);
    EXPECT_EQ(qx::ui::messageBoxButtonIds(o), c.ids);
    EXPECT_EQ(qx::ui::messageBoxEscapeResult(o), c.escape);

    MessageBoxDialog escape(o);
    escape.show();
    for (int id : c.ids) ASSERT_NE(escape.button(id), nullptr);
    sendKey(&escape, Qt::Key_Escape);
    if (c.escape) {
      EXPECT_FALSE(escape.isVisible());
      EXPECT_EQ(escape.result(), c.escape);
    } else {
      EXPECT_TRUE(escape.isVisible());
      escape.close();  // the title bar's close button is refused as well
      EXPECT_TRUE(escape.isVisible());
      EXPECT_FALSE(escape.windowFlags() & Qt::WindowCloseButtonHint);
    }

    MessageBoxDialog closed(o);
    closed.show();
    closed.close();
    // Closing follows the same rule as Escape: the box goes away with that result, or stays when
    // there is none.
    EXPECT_EQ(closed.isVisible(), c.escape == 0);
    if (c.escape) {
      EXPECT_EQ(closed.result(), c.escape);
    }

    MessageBoxDialog enter(o);
    enter.show();
    sendKey(&enter, Qt::Key_Return);
    EXPECT_FALSE(enter.isVisible());
    EXPECT_EQ(enter.result(), c.enter);
  }
}

TEST(MessageBox, UnknownButtonSetIsRefused) {
  MessageBoxOptions o;
  EXPECT_FALSE(qx::ui::messageBoxOptionsFromFlags(0x7, o));
  int calls = 0;
  // The hook counts its calls and would answer with a nonzero value, so the 0 below shows that an
  // unknown button set is refused before the hook is asked.
  qx::ui::setMessageBoxAutoAnswer([&](const MessageBoxOptions&) { return ++calls; });
  EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", 0x8 | MB_ICONERROR), 0);
  EXPECT_EQ(calls, 0);
  qx::ui::setMessageBoxAutoAnswer({});
}

TEST(MessageBox, AutoAnswerSeesTheOptionsAndNeverShowsADialog) {
  MessageBoxOptions seen;
  qx::ui::setMessageBoxAutoAnswer([&](const MessageBoxOptions& o) {
    seen = o;
    return IDNO;
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Удалить?", nullptr, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL),
            IDNO);
  EXPECT_EQ(seen.caption, u"Error");  // a null caption
  EXPECT_EQ(seen.text, u"Удалить?");
  EXPECT_EQ(seen.buttons, qx::ui::MessageBoxButtons::YesNo);
  EXPECT_EQ(seen.icon, qx::ui::MessageBoxIcon::Question);
  // Counted from zero, so MB_DEFBUTTON2 is 1.
  EXPECT_EQ(seen.defaultButton, 1);
  EXPECT_TRUE(seen.systemModal);

  // The hook's answer is returned as it is, even though a box with OK alone has no No button.
  EXPECT_EQ(MessageBoxA(nullptr, "Сохранить", "QX.exe", MB_OK | MB_ICONINFORMATION), IDNO);
  EXPECT_EQ(seen.caption, u"QX.exe");
  EXPECT_EQ(seen.text, u"Сохранить");
  EXPECT_EQ(seen.icon, qx::ui::MessageBoxIcon::Information);

  // A worker's box is answered by the hook on the worker itself.
  int fromWorker = 0;
  // The join comes before the read, so a plain int is enough here.
  std::thread([&] { fromWorker = MessageBoxW(nullptr, u"w", u"c", MB_OKCANCEL); }).join();
  EXPECT_EQ(fromWorker, IDNO);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(dynamic_cast<MessageBoxDialog*>(w), nullptr);
  // An empty hook brings back real dialogs, which the modal test needs.
  qx::ui::setMessageBoxAutoAnswer({});
}

TEST(MessageBox, ModalBoxOnTheGuiThreadAndFromAWorker) {
  QWidget owner;
  owner.show();
  // Return presses the default button, and MB_DEFBUTTON2 makes that No in a Yes/No/Cancel row.
  answerNextBoxWith(Qt::Key_Return);
  EXPECT_EQ(MessageBoxW(&owner, u"Question", u"Caption", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);

  // The worker waits while the GUI thread shows its box.
  std::atomic<int> result{-1};
  answerNextBoxWith(Qt::Key_Escape);
  std::thread worker([&] { result = MessageBoxW(nullptr, u"From a worker", u"Caption", MB_OKCANCEL); });
  // The GUI thread has to keep handling events until the answer is there; joining first would
  // leave both threads waiting for each other. The result starts at -1, which is none of the
  // expected answers.
  EXPECT_TRUE(qx::test::pumpUntil([&] { return result.load() != -1; }));
  worker.join();
  EXPECT_EQ(result.load(), IDCANCEL);
}

TEST(MessageBox, ToAllButtonsCheckBoxDetailsAndOwnCaptions) {
  MessageBoxOptions o;
  o.caption = u"Копирование";
  o.text = u"Заменить файл?";
  o.buttons = qx::ui::MessageBoxButtons::YesNoCancel;
  o.yesToAll = true;
  o.noToAll = true;
  // IDNOTOALL and IDCANCEL get no caption of their own and keep the standard one.
  o.buttonTexts = {{IDYES, u"&Да"}, {IDNO, u"&Нет"}, {IDYESTOALL, u"Да для всех"}};
  o.checkBoxText = u"Больше не спрашивать";
  o.details = u"line 1\nline 2";
  o.helpButton = true;
  int helpCalls = 0;
  o.onHelp = [&] { ++helpCalls; };

  // Each "to all" button stands right after its plain one, and the Help button is not listed
  // although the dialog has it.
  EXPECT_EQ(qx::ui::messageBoxButtonIds(o), (std::vector<int>{IDYES, IDYESTOALL, IDNO, IDNOTOALL, IDCANCEL}));
  std::set<int> distinct = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDCLOSE,
                            IDHELP, IDTRYAGAIN, IDCONTINUE, IDYESTOALL, IDNOTOALL};
  // The ids are the answers a caller tells apart, so two equal ones would shrink the set below 13.
  EXPECT_EQ(distinct.size(), 13u);

  MessageBoxDialog box(o);
  box.show();
  EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Копирование"));
  EXPECT_EQ(box.button(IDYES)->text(), QString::fromUtf8("&Да"));
  EXPECT_EQ(box.button(IDYESTOALL)->text(), QString::fromUtf8("Да для всех"));
  EXPECT_EQ(box.button(IDNOTOALL)->text(), QString::fromUtf8("Н&ет для всех"));  // the thread's language

  box.button(IDHELP)->click();
  EXPECT_EQ(helpCalls, 1);
  EXPECT_TRUE(box.isVisible());  // Help leaves the box open

  EXPECT_FALSE(box.detailsVisible());
  box.setDetailsVisible(true);
  EXPECT_TRUE(box.detailsVisible());
  EXPECT_EQ(box.findChild<QPlainTextEdit*>()->toPlainText(), QString("line 1\nline 2"));

  EXPECT_FALSE(box.isChecked());
  box.findChild<QCheckBox*>()->setChecked(true);
  // The check box is read after the box has closed, so its state must outlast the answer.
  box.button(IDYESTOALL)->click();
  EXPECT_EQ(box.result(), IDYESTOALL);
  EXPECT_TRUE(box.isChecked());
}

// Buttons without an own caption speak the thread's UI language; other languages read English.
TEST(MessageBox, StandardButtonsSpeakTheThreadLanguage) {
  struct Case {
    LANGID language;
    const char* ok;
    const char* cancel;
    const char* help;
  } cases[] = {{1049, "ОК", "Отмена", "Справка"}, {1033, "OK", "Cancel", "Help"}, {1031, "OK", "Cancel", "Help"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    SetThreadUILanguage(c.language);
    MessageBoxDialog box(fromFlags(MB_OKCANCEL | MB_HELP));
    EXPECT_EQ(box.button(IDOK)->text(), QString::fromUtf8(c.ok));
    EXPECT_EQ(box.button(IDCANCEL)->text(), QString::fromUtf8(c.cancel));
    EXPECT_EQ(box.button(IDHELP)->text(), QString::fromUtf8(c.help));
  }
  // Leaves the thread in Russian, the language whose standard captions the "to all" test expects.
  SetThreadUILanguage(LANG_RUSSIAN_RUSSIA);
  MessageBoxDialog retry(fromFlags(MB_ABORTRETRYIGNORE));
  EXPECT_EQ(retry.button(IDRETRY)->text(), QString::fromUtf8("&Повтор"));
}

TEST(MessageBox, DialogDrawsItsTextIconAndButtons) {
  MessageBoxOptions o = fromFlags(MB_OKCANCEL | MB_ICONWARNING);
  o.text = u"A warning long enough to be drawn across several words of the box";
  MessageBoxDialog box(o);
  box.show();
  // grab() paints the dialog into a pixmap, so the check does not depend on what is on the screen.
  const QImage img = box.grab().toImage();
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(img.width(), 200);
  EXPECT_GT(img.height(), 50);
  // Not a blank surface: the text, icon and buttons bring many colours.
  std::set<QRgb> colours;
  // Every second pixel in both directions is enough to count colours.
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
  EXPECT_GT(colours.size(), 8u);

  // The icon label holds a pixmap; a box without an icon has none.
  auto* icon = box.findChild<QLabel*>("icon");
  // Stops the test before the null pointer would be used below.
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());
  MessageBoxDialog plain(fromFlags(MB_OK));
  EXPECT_EQ(plain.findChild<QLabel*>("icon"), nullptr);
}
