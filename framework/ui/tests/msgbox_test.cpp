/*
 * Checks the message box in its layers: the caption table, the options built from Windows-style
 * flags, the dialog that shows them, and the calls that return the pressed button's id with a bit
 * for a ticked check box. Tests either build the dialog from options and press its buttons, or
 * make the blocking call and have it answered by a timer set up beforehand or by an automatic
 * answer. The automatic answer and the help handler are global and refer to variables of the test
 * that sets them, so both are removed at its end.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "qx/qt_app.h"
#include "qx/registry.h"
#include "qxframeworkui.h"
#include "qxfw/registry.h"

using qx::fw::LangCaption;
using qx::ui::MessageBoxDialog;
using qx::ui::MessageBoxOptions;

namespace {


// Delivers the key press straight to the widget and returns once it is handled, so neither focus
// nor the event loop is needed.
void sendKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

// Builds options with a fixed text and caption and no help context. The details reach the options
// only if `type` carries MB_LMB_DETAILS.
MessageBoxOptions options(UINT type, LANGID lang = 1033, const char16_t* details = nullptr) {
  return qx::fw::LangMessageBoxOptions(u"Text", u"Caption", type, 0, nullptr, details, lang);
}

// Runs `act` on the next box that the GUI thread shows.
void onNextBox(std::function<void(MessageBoxDialog*)> act) {
  // Call this before the blocking box call: the box runs its own event loop, and the timer fires
  // inside it. A timeout that finds no visible box does nothing, and the timer tries again 5 ms
  // later.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = dynamic_cast<MessageBoxDialog*>(w);
      if (box && box->isVisible()) {
        // Stopped before `act` runs, since `act` may process events and must not be started twice.
        // The timer is still delivering its signal, so it is deleted later rather than here.
        timer->stop();
        timer->deleteLater();
        act(box);
        return;
      }
    }
  });
  timer->start(5);
}

// Stores the language in the registry and then initialises the resource settings again, in that
// order, so that texts loaded by id come in the new language.
void setLanguage(LANGID lang) {
  HKEY key = nullptr;
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const DWORD v = lang;
  RegSetValueExW(key, u"LangID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
  qx::fw::InitResourceDllSettings();
}

}  // namespace

TEST(LangMessageBox, CaptionTableHasBothColumnsAndEnglishForOtherLanguages) {
  struct Row {
    LangCaption entry;
    const char16_t* en;
    const char16_t* ru;
  };
  const Row rows[] = {
      {LangCaption::OK, u"OK", u"OK"},
      {LangCaption::Cancel, u"Cancel", u"Отмена"},
      {LangCaption::Ignore, u"&Ignore", u"Игнорировать"},
      {LangCaption::Retry, u"&Retry", u"Повторить"},
      {LangCaption::Abort, u"&Abort", u"Прервать"},
      {LangCaption::Help, u"&Help", u"Помощь"},
      {LangCaption::Yes, u"&Yes", u"Да"},
      {LangCaption::No, u"&No", u"Нет"},
      {LangCaption::Continue, u"&Continue", u"Продолжить"},
      {LangCaption::AskCheckBox, u"Don't ask me again", u"Больше не спрашивать"},
      {LangCaption::TellCheckBox, u"Don't tell me again", u"Больше не показывать"},
      {LangCaption::YesToAll, u"Yes to &All", u"'Да' для всех"},
      {LangCaption::NoToAll, u"No to A&ll", u"'Нет' для всех"},
      {LangCaption::DetailsClosed, u"Show &Details >>", u"Подробности >>"},
      {LangCaption::DetailsOpen, u"Hide &Details <<", u"Подробности <<"},
  };
  // Language 1049 takes the Russian column, while 1058 shows that other languages fall back to the
  // English one.
  for (const Row& r : rows) {
    EXPECT_EQ(qx::fw::LangMessageBoxCaption(1033, r.entry), r.en);
    EXPECT_EQ(qx::fw::LangMessageBoxCaption(1049, r.entry), r.ru);
    EXPECT_EQ(qx::fw::LangMessageBoxCaption(1058, r.entry), r.en);  // any language but Russian
  }
  // A value outside the fifteen captions gives an empty string.
  EXPECT_EQ(qx::fw::LangMessageBoxCaption(1033, static_cast<LangCaption>(15)), u"");
}

// The buttons of every set in their order, the default button, what Escape answers and the
// captions in both languages, checked on the shown dialog.
TEST(LangMessageBox, ButtonSetsDefaultButtonAndEscape) {
  // Both to-all flags together; each adds its button directly after the Yes or No it belongs to.
  constexpr UINT kAll = MB_LMB_YESTOALL | MB_LMB_NOTOALL;
  struct Case {
    UINT type;
    std::vector<int> ids;
    int def;     // the default button
    int escape;  // what Escape answers
  };
  // The default button is numbered in steps of 0x100 from zero, so 0x400 means index 4, the fifth
  // button. Escape answers Cancel where the set has it, otherwise No or Abort, and OK in a box
  // with OK alone. An unknown set also ignores the to-all flags, as the last row shows.
  const Case cases[] = {
      {MB_OK, {IDOK}, IDOK, IDOK},
      {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, {IDOK, IDCANCEL}, IDOK, IDCANCEL},  // past the row: the first
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY, IDABORT},
      {MB_YESNOCANCEL | kAll | 0x400,  // the fifth button
       {IDYES, LMB_IDYESTOALL, IDNO, LMB_IDNOTOALL, IDCANCEL}, IDCANCEL, IDCANCEL},
      {MB_YESNO | kAll, {IDYES, LMB_IDYESTOALL, IDNO, LMB_IDNOTOALL}, IDYES, IDNO},
      {MB_YESNO | MB_LMB_NOTOALL | MB_DEFBUTTON2, {IDYES, IDNO, LMB_IDNOTOALL}, IDNO, IDNO},
      {MB_YESNO, {IDYES, IDNO}, IDYES, IDNO},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
      {MB_LMB_CONTINUEABORT | MB_DEFBUTTON2, {LMB_IDCONTINUE, IDABORT}, IDABORT, IDABORT},
      {0x6, {IDOK}, IDOK, IDOK},  // a set the box does not know shows OK
      {0xF | kAll, {IDOK}, IDOK, IDOK},
  };
  const std::map<int, std::pair<const char16_t*, const char16_t*>> captions = {
      {IDOK, {u"OK", u"OK"}},
      {IDCANCEL, {u"Cancel", u"Отмена"}},
      {IDABORT, {u"&Abort", u"Прервать"}},
      {IDRETRY, {u"&Retry", u"Повторить"}},
      {IDIGNORE, {u"&Ignore", u"Игнорировать"}},
      {IDYES, {u"&Yes", u"Да"}},
      {IDNO, {u"&No", u"Нет"}},
      {LMB_IDCONTINUE, {u"&Continue", u"Продолжить"}},
      {LMB_IDYESTOALL, {u"Yes to &All", u"'Да' для всех"}},
      {LMB_IDNOTOALL, {u"No to A&ll", u"'Нет' для всех"}},
  };
  for (const Case& c : cases) {
    for (LANGID lang : {LANGID(1033), LANGID(1049)}) {
      SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type << std::dec << " language " << lang);
      const MessageBoxOptions o = options(c.type, lang);
      EXPECT_EQ(qx::ui::messageBoxButtonIds(o), c.ids);
      EXPECT_EQ(qx::ui::messageBoxEscapeResult(o), c.escape);

      // Escape closes this box, so Return is tried on a second one built from the same options.
      MessageBoxDialog box(o);
      box.show();
      for (int id : c.ids) {
        QPushButton* b = box.button(id);
        ASSERT_NE(b, nullptr) << id;
        const auto& [en, ru] = captions.at(id);
        EXPECT_EQ(b->text(), QString::fromStdU16String(lang == 1049 ? ru : en)) << id;
        EXPECT_EQ(b->isDefault(), id == c.def) << id;
      }
      EXPECT_EQ(box.button(IDHELP), nullptr);
      // The key goes to the dialog itself, not to a button, so the dialog must do the mapping to
      // an answer.
      sendKey(&box, Qt::Key_Escape);
      EXPECT_FALSE(box.isVisible());
      EXPECT_EQ(box.result(), c.escape);

      MessageBoxDialog enter(o);
      enter.show();
      sendKey(&enter, Qt::Key_Return);
      EXPECT_EQ(enter.result(), c.def);
    }
  }
}

TEST(LangMessageBox, CheckBoxBitIsAddedToTheButtonThatClosedTheBox) {
  // The ask box ticked and Yes pressed.
  onNextBox([](MessageBoxDialog* box) {
    auto* check = box->findChild<QCheckBox*>();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "Больше не спрашивать");
    EXPECT_FALSE(check->isChecked());
    check->setChecked(true);
    box->button(IDYES)->click();
  });
  // The call blocks until the timer has ticked the box and pressed Yes. The result is IDYES, 6,
  // with the check box bit 0x01000000 added.
  EXPECT_EQ(LangMessageBox(nullptr, u"Delete?", u"Question", MB_YESNO | MB_ICONQUESTION | MB_LMB_ASKCHECKBOX, 0,
                           nullptr, nullptr, 1049),
            0x01000006);

  // The tell box (only without the ask box) ticked and closed with Escape.
  onNextBox([](MessageBoxDialog* box) {
    auto* check = box->findChild<QCheckBox*>();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "Don't tell me again");
    check->setChecked(true);
    sendKey(box, Qt::Key_Escape);
  });
  // Escape on a lone OK button answers IDOK, and the tick is still reported with it.
  EXPECT_EQ(LangMessageBox(nullptr, u"Done", nullptr, MB_OK | MB_LMB_TELLCHECKBOX, 0, nullptr, nullptr, 1033),
            LMB_TELLCHECKED + IDOK);

  // Both flags: the ask box wins; unticked, the id comes back alone.
  onNextBox([](MessageBoxDialog* box) {
    auto* check = box->findChild<QCheckBox*>();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "Don't ask me again");
    box->button(IDNO)->click();
  });
  // The answer is plain IDNO because the bit stands for a ticked box, not for the presence of one.
  EXPECT_EQ(LangMessageBox(nullptr, u"Again?", u"", MB_YESNO | MB_LMB_ASKCHECKBOX | MB_LMB_TELLCHECKBOX, 0, nullptr,
                           nullptr, 1033),
            IDNO);

  EXPECT_EQ(qx::fw::LangMessageBoxResult(MB_OK, IDOK, true), IDOK);  // no check box, no bit
}

TEST(LangMessageBox, DetailsButtonSwitchesItsCaptionAndHelpKeepsTheBoxOpen) {
  std::vector<std::pair<std::u16string, DWORD>> helpCalls;
  // The handler writes into a local vector, so it has to be removed before the test returns.
  qx::fw::SetHelpContextHandler([&](const std::u16string& f, DWORD id) { helpCalls.emplace_back(f, id); });
  const MessageBoxOptions o = qx::fw::LangMessageBoxOptions(u"Text", nullptr, MB_OK | MB_HELP | MB_LMB_DETAILS, 77,
                                                            u"/opt/qx/help/main.html", u"Stack of the failure", 1049);
  // A null caption becomes "Error" even when the language is Russian.
  EXPECT_EQ(o.caption, u"Error");
  MessageBoxDialog box(o);
  box.show();
  QPushButton* details = nullptr;
  // The details button is found by its caption. The pointer is kept because the caption changes
  // with each click and the same search would then fail.
  for (auto* b : box.findChildren<QPushButton*>())
    if (b->text() == "Подробности >>") details = b;
  ASSERT_NE(details, nullptr);
  EXPECT_FALSE(box.detailsVisible());
  details->click();
  EXPECT_TRUE(box.detailsVisible());
  EXPECT_EQ(details->text(), "Подробности <<");
  details->click();
  EXPECT_EQ(details->text(), "Подробности >>");

  ASSERT_NE(box.button(IDHELP), nullptr);
  EXPECT_EQ(box.button(IDHELP)->text(), "Помощь");
  // Help passes the file and context 77 to the handler and does not end the box, unlike the
  // answering buttons.
  box.button(IDHELP)->click();
  EXPECT_TRUE(box.isVisible());
  ASSERT_EQ(helpCalls.size(), 1u);
  EXPECT_EQ(helpCalls[0].first, u"/opt/qx/help/main.html");
  EXPECT_EQ(helpCalls[0].second, 77u);
  qx::fw::SetHelpContextHandler({});

  // Without the flag the details text is not shown.
  EXPECT_TRUE(options(MB_OK, 1033, u"hidden").details.empty());
}

TEST(LangMessageBox, SystemModalErrorIsThePlainBoxAndResTextsComeInTheLoadersLanguage) {
  std::vector<MessageBoxOptions> seen;
  // The automatic answer replaces the dialog: it receives the finished options, and its return
  // value stands in for the pressed button, so the calls below do not wait for anyone.
  qx::ui::setMessageBoxAutoAnswer([&](const MessageBoxOptions& o) {
    seen.push_back(o);
    return IDNO;
  });
  // An error box that is also system modal drops the to-all button and the check box, leaving OK
  // alone. The IDNO of the automatic answer comes back as it is, without a check box bit.
  EXPECT_EQ(LangMessageBox(nullptr, u"Disk failed", nullptr,
                           MB_OK | MB_ICONERROR | MB_SYSTEMMODAL | MB_LMB_YESTOALL | MB_LMB_ASKCHECKBOX, 0, nullptr,
                           nullptr, 1049),
            IDNO);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].buttonTexts.empty());  // the desktop's own captions
  EXPECT_TRUE(seen[0].checkBoxText.empty());
  EXPECT_EQ(seen[0].caption, u"Error");
  EXPECT_EQ(qx::ui::messageBoxButtonIds(seen[0]), std::vector<int>{IDOK});

  for (LANGID lang : {LANGID(1033), LANGID(1049)}) {
    setLanguage(lang);
    // Emptied so that indexes 0 and 1 mean the two calls made in this language.
    seen.clear();
    ResMessageBox(nullptr, 17029, 12175, 0, nullptr, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    // Neither MB_HELP nor MB_LMB_DETAILS is given: here the help context 15 and the details text
    // are enough to bring in both parts, whereas LangMessageBoxOptions needs the flag for details.
    ResMessageBox(nullptr, 17029, 12175, 15, u"more", MB_OK);
    ASSERT_EQ(seen.size(), 2u);
    if (lang == 1033) {
      EXPECT_EQ(seen[0].text, u"All the changes in the current page you have made will be discarded!\n\nContinue anyway?\n");
      EXPECT_EQ(seen[0].caption, u"WARNING!");
      EXPECT_EQ(seen[0].buttonTexts.at(IDYES), u"&Yes");
    } else {
      EXPECT_EQ(seen[0].caption, u"ВНИМАНИЕ!");
      EXPECT_EQ(seen[0].buttonTexts.at(IDYES), u"Да");
    }
    // The index counts from zero, so MB_DEFBUTTON2 gives 1, the No button.
    EXPECT_EQ(seen[0].defaultButton, 1);
    EXPECT_EQ(seen[0].icon, qx::ui::MessageBoxIcon::Warning);
    EXPECT_FALSE(seen[0].helpButton);
    EXPECT_TRUE(seen[0].details.empty());
    EXPECT_TRUE(seen[1].helpButton);  // a help context adds the Help button
    EXPECT_EQ(seen[1].details, u"more");
  }
  // The answer function refers to the local `seen`, and later tests need real dialogs again.
  qx::ui::setMessageBoxAutoAnswer({});
}

TEST(LangMessageBox, WorkerBoxIsShownByTheGuiThread) {
  std::atomic<int> result{0};  // written by the worker, polled by this thread
  // The worker's call returns only after the box is answered on the GUI thread. This thread
  // therefore has to pump events before joining; joining first would leave both threads waiting
  // for each other.
  std::thread worker(
      [&] { result = LangMessageBox(nullptr, u"From a worker", u"W", MB_YESNO, 0, nullptr, nullptr, 1033); });
  // Setting the timer after the worker has started is early enough, because the box cannot appear
  // until this thread handles events.
  onNextBox([](MessageBoxDialog* box) {
    EXPECT_TRUE(qx::ui::isGuiThread());
    box->button(IDYES)->click();
  });
  // Zero means no answer yet; the buttons of this box have nonzero ids.
  EXPECT_TRUE(qx::test::pumpUntil([&] { return result != 0; }));
  worker.join();
  EXPECT_EQ(result, IDYES);
}

namespace {

// Help and then Details follow the answering buttons and are counted with them. For OK, Help,
// Details the third button is Details; with OK, Cancel, Help, Details, 0x400 asks for a fifth that
// does not exist, and the default returns to the first.
TEST(LangMessageBox, DefaultButtonCountsHelpAndDetails) {
  struct Case {
    UINT type;
    const char* defaultText;  // the caption of the default button
  };
  const Case cases[] = {
      {MB_OK | MB_HELP | MB_DEFBUTTON2, "&Help"},
      {MB_OK | MB_HELP | MB_LMB_DETAILS | MB_DEFBUTTON3, "Show &Details >>"},
      {MB_OK | MB_LMB_DETAILS | MB_DEFBUTTON2, "Show &Details >>"},
      {MB_YESNO | MB_DEFBUTTON3, "&Yes"},  // two buttons: past the last, the first
      {MB_YESNO | MB_HELP | MB_DEFBUTTON3, "&Help"},
      {MB_OKCANCEL | MB_HELP | MB_LMB_DETAILS | 0x400, "OK"},  // the fifth of four
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
    // Every case passes a details text, but the flag in `type` decides whether it is used, so it
    // does not shift the count in the rows without it.
    MessageBoxDialog box(options(c.type, 1033, u"details"));
    box.show();
    // Counting catches both a box without a default button and one with two; the text check alone
    // would miss the first.
    int defaults = 0;
    for (auto* b : box.findChildren<QPushButton*>())
      if (b->isDefault()) {
        ++defaults;
        EXPECT_EQ(b->text().toStdString(), c.defaultText);
      }
    EXPECT_EQ(defaults, 1);
  }
}

TEST(LangMessageBox, TextsAreCutAtTheLimitsAndDetailsUnfoldByTheirPane) {
  // Both strings exceed their limits: 2000 characters are cut to 1023 for the caption and 70000 to
  // 65535 for the text and for the details.
  const std::u16string longCaption(2000, u'c'), longText(70000, u't');
  const MessageBoxOptions o = qx::fw::LangMessageBoxOptions(longText.c_str(), longCaption.c_str(), MB_OK | MB_LMB_DETAILS,
                                                            0, nullptr, longText.c_str(), 1033);
  EXPECT_EQ(o.caption.size(), 1023u);
  EXPECT_EQ(o.text.size(), 65535u);
  EXPECT_EQ(o.details.size(), 65535u);
  EXPECT_EQ(options(MB_OK, 1033).caption, u"Caption");

  MessageBoxDialog box(options(MB_OK | MB_LMB_DETAILS, 1033, u"one line"));
  box.show();
  QCoreApplication::processEvents();
  // The folded height is measured after events are processed, when the layout has settled, and
  // serves as the base for both checks below.
  const int folded = box.height();
  QPushButton* details = nullptr;
  for (auto* b : box.findChildren<QPushButton*>())
    if (b->text() == "Show &Details >>") details = b;
  ASSERT_NE(details, nullptr);
  details->click();
  QCoreApplication::processEvents();
  // Unfolding adds the pane, 100 high, and one layout spacing: with a spacing of 6, a box of 200
  // becomes 306. Folding must return to exactly the old height, or the box would grow with
  // repeated clicks.
  EXPECT_EQ(box.height(), folded + 100 + box.layout()->spacing());
  EXPECT_EQ(details->text(), "Hide &Details <<");
  details->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(box.height(), folded);
  EXPECT_EQ(details->text(), "Show &Details >>");
}

}  // namespace
