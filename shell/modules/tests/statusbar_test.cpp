// The status bar module on a real main window (offscreen), hosted by the shell's host object:
// settings, the item list with its use counts, the minimum width, the font event, the text and
// progress items on the bar, clicks through QTest and the mended item lifetime.
#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <thread>

#include "bars_fixture.h"
#include "fake_treeeditor.h"

namespace {

using qx::shell::bars_test::BarsRecorder;
using qx::shell::bars_test::BarsTest;
using qx::shell::bars_test::TakeText;

using StatusBarTest = BarsTest;

TEST_F(StatusBarTest, SettingsAreReadAppliedAndWrittenBackAsRead) {
  struct Case {
    const char* data;
    int align;  // the bar's alignment
    int height;  // -1: a new panel's own height
    size_t traces;
    const char16_t* written;  // with "%H" for the height
  };
  const Case cases[] = {
      {"         \"HEIGHT\"=int: 40\r\n         \"ALIGN\"=\"BOTTOM\"\r\n         \"OTHER\"=\"x\"\r\n",
       qx::fwui::alBottom, 40, 0, u"\"HEIGHT\"=int: 40\r\n\"ALIGN\"=\"BOTTOM\"\r\n"},
      {"         \"HEIGHT\"=int: 22\r\n         \"ALIGN\"=\"TOP\"\r\n", qx::fwui::alTop, 22, 0,
       u"\"HEIGHT\"=int: 22\r\n\"ALIGN\"=\"TOP\"\r\n"},
      {"         \"HEIGHT\"=int: 30\r\n         \"ALIGN\"=\"LEFT\"\r\n", qx::fwui::alLeft, 30, 0,
       u"\"HEIGHT\"=int: 30\r\n\"ALIGN\"=\"LEFT\"\r\n"},
      {"         \"HEIGHT\"=int: 30\r\n         \"ALIGN\"=\"CLIENT\"\r\n", qx::fwui::alClient, 30, 0,
       u"\"HEIGHT\"=int: 30\r\n\"ALIGN\"=\"CLIENT\"\r\n"},
      // Compared exactly: the lower-case value aligns nothing and is kept as it stands.
      {"         \"HEIGHT\"=int: 25\r\n         \"ALIGN\"=\"bottom\"\r\n", qx::fwui::alNone, 25, 0,
       u"\"HEIGHT\"=int: 25\r\n\"ALIGN\"=\"bottom\"\r\n"},
      // No keys at all: two boxes, the panel's own height and no alignment, written back so.
      {"", qx::fwui::alNone, -1, 2, u"\"HEIGHT\"=int: %H\r\n\"ALIGN\"=\"\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    traces_.clear();
    hostBar(c.data);
    qx::shell::StatusBarPanel* panel = bar_->Bar();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(qx::fwui::controlAlign(panel), c.align);
    EXPECT_EQ(qx::fwui::controlAlign(bar_->Spacer()), c.align);  // the spacer follows the bar
    if (c.align != qx::fwui::alLeft && c.align != qx::fwui::alClient) {
      EXPECT_EQ(bar_->Spacer()->height(), 2);
    }
    const int height = panel->height();
    if (c.height >= 0 && c.align != qx::fwui::alLeft && c.align != qx::fwui::alClient) {
      EXPECT_EQ(height, c.height);
    }
    EXPECT_EQ(traces_.size(), c.traces);
    if (c.traces == 2) {
      EXPECT_EQ(traces_[0],
                "shown [StateBarLib [StatusBar [UserStatusBar::Create] ] ] -  VData->GetValueLong( L\"HEIGHT\",( long* "
                ")&( ControlBar->Height ) )");
      EXPECT_EQ(traces_[1],
                "shown [StateBarLib [StatusBar [UserStatusBar::Create] ] ] -  VData->GetValueString( "
                "L\"ALIGN\",&param )");
    }
    EXPECT_EQ(bar_->BeforeDestroy(), S_OK);
    std::u16string expected = c.written;
    if (const size_t at = expected.find(u"%H"); at != std::u16string::npos)
      expected.replace(at, 2, QString::number(height).toStdU16String());
    EXPECT_EQ(std::u16string(bar_->ConfigText().view()), expected);
    bar_->NondelegatingRelease();
    bar_ = nullptr;
  }
}

TEST_F(StatusBarTest, InsertLookupAndDeleteKeepUseCounts) {
  hostBar();
  auto a = insertText(0, u"A");
  auto p = insertProgress(1, u"P");
  ASSERT_TRUE(a && p);
  EXPECT_EQ(insertText(3, u"B", E_FAIL).get(), nullptr);  // beyond the count
  auto b = insertText(0, u"B");                            // at 0: the others move up
  struct Where {
    const char16_t* name;
    LONG index;
  };
  for (const Where& w : {Where{u"B", 0}, Where{u"A", 1}, Where{u"P", 2}}) {
    LONG index = -1;
    EXPECT_EQ(items()->GetIndex(w.name, &index), S_OK);
    EXPECT_EQ(index, w.index);
    WSTRING_tag t{};
    EXPECT_EQ(items()->GetName(w.index, &t), S_OK);
    EXPECT_EQ(TakeText(t), w.name);
  }
  LONG index = 0;
  EXPECT_EQ(items()->GetIndex(u"Nope", &index), S_FALSE);
  WSTRING_tag t{};
  EXPECT_EQ(items()->GetName(7, &t), S_FALSE);

  // Unknown kinds and the other kind of an existing name are refused and change nothing.
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(items()->Insert(0, u"X", CLSID_UserButton, IID_IUnknown, none.put_void()), E_FAIL);
  EXPECT_EQ(insertProgress(0, u"A", E_FAIL).get(), nullptr);
  LONG count = 0;
  EXPECT_EQ(items()->GetCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  // The same kind again: the same item, one more use.
  auto again = insertText(3, u" A ");
  EXPECT_EQ(again.get(), a.get());

  // GetByName: the kind asked must be the item's kind.
  qx::ComPtr<IUserStatusBarTextItem> text;
  EXPECT_EQ(items()->GetByName(u"A", IID_IUserStatusBarTextItem, text.put_void()), S_OK);
  EXPECT_EQ(text.get(), a.get());
  qx::ComPtr<IUserStatusBarProgressItem> progress;
  EXPECT_EQ(items()->GetByName(u"P", IID_IUserStatusBarProgressItem, progress.put_void()), S_OK);
  EXPECT_EQ(progress.get(), p.get());
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(items()->GetByName(u"A", IID_IUserStatusBarProgressItem, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(items()->GetByName(u"P", IID_IUserStatusBarTextItem, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(items()->GetByName(u"Nope", IID_IUserStatusBarTextItem, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(items()->GetByName(u"A", IID_IUserControlCreator, &out), S_FALSE);
  EXPECT_EQ(out, reinterpret_cast<void*>(1));  // untouched

  // Two uses of A: the first Delete keeps it, the second lets it go and closes up nothing else.
  EXPECT_EQ(items()->Delete(u"A"), S_OK);
  EXPECT_EQ(items()->GetByName(u"A", IID_IUserStatusBarTextItem, text.put_void()), S_OK);
  EXPECT_EQ(items()->Delete(u"A"), S_OK);
  EXPECT_EQ(items()->GetByName(u"A", IID_IUserStatusBarTextItem, text.put_void()), S_FALSE);
  EXPECT_EQ(items()->Delete(u"A"), S_OK);  // unknown: S_OK all the same
  EXPECT_EQ(items()->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(items()->SetState(1, 1), S_OK);
  // The list holds its own reference: a caller letting go leaves the item listed and usable.
  b.reset();
  qx::ComPtr<IUserStatusBarTextItem> stillThere;
  ASSERT_EQ(items()->GetByName(u"B", IID_IUserStatusBarTextItem, stillThere.put_void()), S_OK);
  EXPECT_EQ(stillThere->SetCaption(u"kept"), S_OK);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(StatusBarTest, MinimumWidthIsSummedOnceAfterEachInsert) {
  hostBar();
  qx::shell::StatusBarPanel* panel = bar_->Bar();
  auto a = insertText(0, u"A");
  auto p = insertProgress(1, u"P");
  a->SetWidth(120);
  p->SetWidth(80);
  panel->resize(panel->width() + 1, panel->height());
  EXPECT_EQ(panel->minimumWidth(), 200);
  a->SetWidth(10);  // a later width change does not count
  panel->resize(panel->width() + 1, panel->height());
  EXPECT_EQ(panel->minimumWidth(), 200);
  auto b = insertText(2, u"B");
  b->SetWidth(5);
  panel->resize(panel->width() + 1, panel->height());
  EXPECT_EQ(panel->minimumWidth(), 95);

  // A zero-width bar takes no sum; items that sum to 0 are summed again at the next resize.
  auto c = insertText(0, u"C");
  panel->resize(0, panel->height());
  EXPECT_EQ(panel->minimumWidth(), 95);
  for (const char16_t* n : {u"A", u"B", u"C"}) items()->Delete(n);
  p->SetWidth(0);
  panel->setMinimumWidth(0);
  auto d = insertText(0, u"D");
  panel->resize(300, panel->height());
  EXPECT_EQ(panel->minimumWidth(), 0);
  d->SetWidth(50);
  panel->resize(301, panel->height());
  EXPECT_EQ(panel->minimumWidth(), 50);
}

TEST_F(StatusBarTest, FontEventSetsTheBarFontAndTheFakeTreeEditorSendsIt) {
  hostBar();
  auto a = insertText(0, u"A");
  a->SetFlags(3);
  ASSERT_EQ(a->CreateControl(), S_OK);
  auto* label = static_cast<UserStatusBarTextItem*>(a.get())->TextPanel();
  const int before = bar_->Bar()->font().pointSize();
  IUserEventHandler* sink = bar_;
  EXPECT_EQ(sink->OnEvent(nullptr, USER_EVENT_SCALE_CHANGED, 0), S_OK);
  EXPECT_EQ(bar_->Bar()->font().pointSize(), before);
  EXPECT_EQ(sink->OnEvent(nullptr, USER_EVENT_CLICK, 12), S_OK);
  EXPECT_EQ(bar_->Bar()->font().pointSize(), before);

  qx::shell::bars_test::FakeTreeEditor editor(new UserHostMain("TREE", "x", configWith("TREE", ""), site_));
  ASSERT_TRUE(editor.Connected());
  editor.SendFontSize(12);
  EXPECT_EQ(bar_->Bar()->font().pointSize(), 12);
  EXPECT_EQ(label->font().pointSize(), 12);  // items take their font from the bar
}

TEST_F(StatusBarTest, WorkerUpdatesReachTheItemOnTheMainThreadOncePerTick) {
  hostBar();
  auto a = insertText(0, u"A");
  a->SetFlags(3);
  ASSERT_EQ(a->CreateControl(), S_OK);
  qx::shell::bars_test::FakeTreeEditor editor(new UserHostMain("TREE", "x", configWith("TREE", ""), site_));
  ASSERT_TRUE(editor.Connected());
  editor.FollowItem(u"A");
  std::thread worker([&] {
    for (int i = 1; i <= 5; ++i) editor.PostStatus(u"object " + QString::number(i).toStdU16String());
  });
  worker.join();
  auto* label = static_cast<UserStatusBarTextItem*>(a.get())->TextPanel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == "object 5"; }, 5000));
  EXPECT_EQ(editor.HandedOver(), 1);  // one tick hands over the newest text only
  EXPECT_EQ(editor.MainThreadMisses(), 0);
}

TEST_F(StatusBarTest, TextItemFlagsHintsParamsAndGlyphs) {
  hostBar();
  auto a = insertText(0, u"A");
  auto* item = static_cast<UserStatusBarTextItem*>(a.get());
  WSTRING_tag t{};
  ASSERT_EQ(a->GetGlyph(&t), S_OK);
  EXPECT_EQ(TakeText(t), u",");
  a->SetCaption(u"Ready");
  a->SetWidth(150);
  a->SetParam(1, USER_ALIGN_LEFT);
  ASSERT_EQ(a->CreateControl(), S_OK);
  EXPECT_EQ(a->CreateControl(), S_FALSE);
  qx::fwui::TPanel* frame = item->Container();
  ASSERT_NE(frame, nullptr);
  // Flags 0: invisible and disabled; 3 shows and enables it.
  EXPECT_TRUE(frame->isHidden());
  EXPECT_FALSE(frame->isEnabled());
  a->SetFlags(3);
  EXPECT_FALSE(frame->isHidden());
  EXPECT_TRUE(frame->isEnabled());
  a->SetFlags(1);
  EXPECT_FALSE(frame->isEnabled());
  a->SetFlags(3);
  EXPECT_EQ(frame->width(), 150);
  EXPECT_EQ(frame->height(), bar_->Bar()->height());
  EXPECT_EQ(qx::fwui::controlAlign(frame), qx::fwui::alLeft);
  EXPECT_EQ(item->TextPanel()->text(), "Ready");
  EXPECT_EQ(item->TextPanel()->objectName(), "A");
  // A caption that reads as markup ("<B>" is a tag) is shown as written.
  a->SetCaption(u"Ready <B>");
  QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(item->TextPanel());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(QAccessible::Name), "Ready <B>");
  a->SetCaption(u"Ready");
  // Margins 3 px, the picture holder 1 px until a picture loads, the caption after them.
  EXPECT_EQ(item->ImageHolder()->width(), 1);
  EXPECT_EQ(item->TextPanel()->x(), frame->contentsRect().left() + 3 + 1 + 3);
  EXPECT_TRUE(item->Picture()->isHidden());

  struct HintCase {
    const char16_t* hint;
    bool shown;
  };
  // The hint as written in the tool tip, as Qt shows a tool tip (markup is read as rich text).
  auto tip = [](QWidget* w) {
    QTextDocument doc;
    doc.setHtml(w->toolTip());
    return Qt::mightBeRichText(w->toolTip()) ? doc.toPlainText() : w->toolTip();
  };
  for (const HintCase& h : {HintCase{u"Connection", true}, HintCase{u"Link <B>", true}, HintCase{u"", false}}) {
    a->SetHint(h.hint);
    EXPECT_EQ(item->TextPanel()->property("qxShowHint").toBool(), h.shown);
    EXPECT_EQ(tip(item->TextPanel()), QString::fromStdU16String(h.hint));
  }

  struct GlyphCase {
    const char16_t* text;
    const char16_t* stored;
    bool pictureShown;
    int holderWidth;
    HRESULT result;
  };
  const GlyphCase glyphs[] = {
      {u"QxBarsGlyphs.dll,WIDE", u"QxBarsGlyphs.dll,WIDE", true, 24, S_OK},
      {u"WIDE", u",WIDE", false, 24, S_OK},  // no library: hidden, the holder keeps its width
      {u"QxBarsGlyphs.dll,ON", u"QxBarsGlyphs.dll,ON", true, 16, S_OK},
      {u"QxBarsGlyphs.dll,NOPE", u"QxBarsGlyphs.dll,NOPE", true, 16, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {u"NoSuch.dll,ON", u"NoSuch.dll,ON", true, 16, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {u"lib,a,b", u"lib,a,b", true, 16, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
  };
  for (const GlyphCase& g : glyphs) {
    SCOPED_TRACE(QString::fromStdU16String(g.text).toStdString());
    EXPECT_EQ(a->SetGlyph(g.text), g.result);
    ASSERT_EQ(a->GetGlyph(&t), S_OK);
    EXPECT_EQ(TakeText(t), g.stored);
    EXPECT_EQ(!item->Picture()->isHidden(), g.pictureShown);
    EXPECT_EQ(item->ImageHolder()->width(), g.holderWidth);
  }

  // Params: 1 the alignment, 2 the whole bar, others nothing.
  LONG value = 77;
  EXPECT_EQ(a->SetParam(1, USER_ALIGN_RIGHT), S_OK);
  EXPECT_EQ(qx::fwui::controlAlign(frame), qx::fwui::alRight);
  EXPECT_EQ(a->GetParam(1, &value), S_OK);
  EXPECT_EQ(value, USER_ALIGN_RIGHT);
  value = 77;
  EXPECT_EQ(a->SetParam(3, 9), S_OK);
  EXPECT_EQ(a->GetParam(3, &value), S_OK);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(a->SetParam(2, 0), S_OK);
  EXPECT_TRUE(bar_->Bar()->isHidden());
  EXPECT_TRUE(bar_->Spacer()->isHidden());
  EXPECT_EQ(a->SetParam(2, 5), S_OK);
  EXPECT_FALSE(bar_->Bar()->isHidden());
  EXPECT_FALSE(bar_->Spacer()->isHidden());

  qx::ComPtr<IUserContextHelpSupport> help;
  ASSERT_EQ(a->QueryInterface(IID_IUserContextHelpSupport, help.put_void()), S_OK);
  EXPECT_EQ(help->SetHelpContext(42), S_OK);
  EXPECT_EQ(item->TextPanel()->property("qxHelpContext").toInt(), 42);
  EXPECT_EQ(help->SetHelpString(u"help"), S_OK);
  ASSERT_EQ(help->GetHelpString(&t), S_OK);
  EXPECT_EQ(TakeText(t), u"help");
  EXPECT_EQ(a->DoEvent(1), E_NOTIMPL);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(StatusBarTest, APictureNamedBeforeCreationLoadsWithTheControls) {
  hostBar();
  auto a = insertText(0, u"A");
  a->SetFlags(3);
  a->SetGlyph(u"QxBarsGlyphs.dll,ON");
  ASSERT_EQ(a->CreateControl(), S_OK);
  auto* item = static_cast<UserStatusBarTextItem*>(a.get());
  EXPECT_EQ(item->ImageHolder()->width(), 16);
  EXPECT_FALSE(item->Picture()->isHidden());
  EXPECT_EQ(item->Picture()->pixmap().toImage().pixelColor(8, 6), qx::shell::bars_test::kOnColour);

  // A picture that cannot be loaded at creation: the box, E_FAIL, and the item still counts as made.
  auto b = insertText(1, u"B");
  b->SetGlyph(u"ZeltRsrc.dll,NO_SUCH_PICTURE");
  EXPECT_EQ(b->CreateControl(), E_FAIL);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_EQ(traces_[0],
            "shown [StateBarLib [StatusBar [UserStatusBarTextItem::CreateControl] ] ] -  ( "
            "UserStatusBarTextItem::CreateControl ) ");
  EXPECT_EQ(b->CreateControl(), S_FALSE);
}

TEST_F(StatusBarTest, ProgressItemHeightRuleAndValuesKeptUntilCreation) {
  struct Case {
    const char* data;
    int height;
  };
  for (const Case& c : {Case{"         \"HEIGHT\"=int: 40\r\n         \"ALIGN\"=\"BOTTOM\"\r\n", 18},
                        Case{"         \"HEIGHT\"=int: 20\r\n         \"ALIGN\"=\"BOTTOM\"\r\n", 10}}) {
    SCOPED_TRACE(c.data);
    hostBar(c.data);
    auto p = insertProgress(0, u"P");
    auto* item = static_cast<UserStatusBarProgressItem*>(p.get());
    // Set before the control exists: kept and applied by CreateControl.
    EXPECT_EQ(p->SetMin(10), S_OK);
    EXPECT_EQ(p->SetMax(60), S_OK);
    EXPECT_EQ(p->SetPosition(25), S_OK);
    EXPECT_EQ(p->SetStep(5), S_OK);
    p->SetWidth(90);
    p->SetFlags(3);
    ASSERT_EQ(p->CreateControl(), S_OK);
    QProgressBar* control = item->Control();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->minimum(), 10);
    EXPECT_EQ(control->maximum(), 60);
    EXPECT_EQ(control->value(), 25);
    EXPECT_EQ(control->height(), c.height);
    EXPECT_EQ(control->y(), 5);
    control->setGeometry(control->x(), 0, control->width(), 3);
    EXPECT_EQ(p->SetStep(4), S_OK);  // the first SetStep after creation fits the height again
    EXPECT_EQ(control->height(), c.height);
    EXPECT_EQ(control->y(), 5);
    control->setGeometry(control->x(), 0, control->width(), 3);
    EXPECT_EQ(p->SetStep(4), S_OK);  // only the first
    EXPECT_EQ(control->height(), 3);

    LONG v = 0;
    for (LONG n : {0L, -3L}) {
      EXPECT_EQ(p->StepIt(n), S_OK);
      EXPECT_EQ(p->GetPosition(&v), S_OK);
      EXPECT_EQ(v, 25);
    }
    EXPECT_EQ(p->StepIt(2), S_OK);
    EXPECT_EQ(control->value(), 33);
    EXPECT_EQ(p->GetStep(&v), S_OK);
    EXPECT_EQ(v, 4);

    // A hint switches hint display on, even an empty one.
    EXPECT_EQ(p->SetHint(u""), S_OK);
    EXPECT_TRUE(control->property("qxShowHint").toBool());
    // A hint that reads as markup ("<B>" is a tag) shows in the tool tip as written.
    EXPECT_EQ(p->SetHint(u"Copy <B>"), S_OK);
    QTextDocument doc;
    doc.setHtml(control->toolTip());
    EXPECT_EQ(doc.toPlainText(), "Copy <B>");
    // Visible and enabled as the flags say; the width reaches the control, not its frame.
    p->SetFlags(1);
    EXPECT_FALSE(control->isEnabled());
    p->SetWidth(40);
    EXPECT_EQ(control->width(), 40);
    EXPECT_EQ(item->Container()->width(), 90);
    p->SetFlags(0);
    EXPECT_TRUE(item->Container()->isHidden());
    EXPECT_EQ(p->DoEvent(1), E_NOTIMPL);
    EXPECT_EQ(p->CreateControl(), S_FALSE);
    bar_->NondelegatingRelease();
    bar_ = nullptr;
  }
}

TEST_F(StatusBarTest, ClicksOnCaptionAndPictureReachTheHandlerMarginsDoNot) {
  hostBar();
  auto a = insertText(0, u"A");
  a->SetCaption(u"Click me");
  a->SetWidth(200);
  a->SetParam(1, USER_ALIGN_LEFT);
  a->SetFlags(3);
  a->SetGlyph(u"QxBarsGlyphs.dll,ON");
  ASSERT_EQ(a->CreateControl(), S_OK);
  auto* item = static_cast<UserStatusBarTextItem*>(a.get());
  QTest::mouseClick(item->TextPanel(), Qt::LeftButton);  // no handler: nothing
  auto recorder = qx::makeObject<BarsRecorder>();
  a->SetEventHandler(recorder.get());
  QTest::mouseClick(item->TextPanel(), Qt::LeftButton);
  QTest::mouseClick(item->Picture(), Qt::LeftButton);
  QTest::mouseDClick(item->TextPanel(), Qt::LeftButton);
  // The margins and the frame report nothing.
  QTest::mouseClick(item->Container(), Qt::LeftButton, {}, QPoint(1, 1));
  QWidget* leftMargin = item->Container()->childAt(item->Container()->contentsRect().left() + 1, 10);
  ASSERT_NE(leftMargin, nullptr);
  QTest::mouseClick(leftMargin, Qt::LeftButton);
  // QTest's double click is a press and a double click: one event 4, no click.
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"event 1 0 A", "event 1 0 A", "event 4 0 A"}));
  // A failing handler is shown and the click goes on.
  recorder->result = E_FAIL;
  QTest::mouseClick(item->TextPanel(), Qt::LeftButton);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_EQ(traces_[0],
            "shown [StateBarLib [StatusBar [UserStatusBarTextItem::OnClick] ] ] -  ( pEvents->OnEvent(Interface, "
            "type_event, data); ) ");
  a->SetEventHandler(nullptr);
}

TEST_F(StatusBarTest, ADeletedItemLosesItsControlsAndFailsCleanly) {
  hostBar();
  auto a = insertText(0, u"A");
  a->SetFlags(3);
  ASSERT_EQ(a->CreateControl(), S_OK);
  auto p = insertProgress(1, u"P");
  p->SetFlags(3);
  ASSERT_EQ(p->CreateControl(), S_OK);
  auto* item = static_cast<UserStatusBarTextItem*>(a.get());
  QPointer<QLabel> label = item->TextPanel();
  QPointer<QProgressBar> control = static_cast<UserStatusBarProgressItem*>(p.get())->Control();
  auto recorder = qx::makeObject<BarsRecorder>();
  a->SetEventHandler(recorder.get());
  EXPECT_EQ(items()->Delete(u"A"), S_OK);
  EXPECT_EQ(items()->Delete(u"P"), S_OK);
  EXPECT_TRUE(label.isNull());
  EXPECT_TRUE(control.isNull());
  EXPECT_TRUE(bar_->Bar()->findChildren<QLabel*>().isEmpty());
  // The caller's item is still an object, every call fails cleanly.
  EXPECT_EQ(a->SetCaption(u"late"), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(a->CreateControl(), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(a->SetParam(2, 0), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(p->SetPosition(3), CO_E_OBJNOTCONNECTED);
  EXPECT_FALSE(bar_->Bar()->isHidden());
  EXPECT_TRUE(recorder->log.empty());

  // A handler that deletes its own item from inside the click.
  auto b = insertText(0, u"B");
  b->SetWidth(100);
  b->SetFlags(3);
  ASSERT_EQ(b->CreateControl(), S_OK);
  recorder->onEvent = [this] { items()->Delete(u"B"); };
  b->SetEventHandler(recorder.get());
  QTest::mouseClick(static_cast<UserStatusBarTextItem*>(b.get())->TextPanel(), Qt::LeftButton);
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"event 1 0 B"}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(bar_->Bar()->findChildren<QLabel*>().isEmpty());

  // Items that outlive the module.
  auto c = insertText(0, u"C");
  bar_->NondelegatingRelease();
  bar_ = nullptr;
  EXPECT_EQ(c->SetCaption(u"after"), CO_E_OBJNOTCONNECTED);
}

}  // namespace
