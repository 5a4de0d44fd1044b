// The main menu module on a real main window (offscreen), hosted by the shell's host object with
// the status bar module beside it: the entry tree, its lists and their indexes, the entries'
// methods, clicks through QTest on the rendered menus, radio groups, pictures and the mended
// entry lifetime.
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>

#include "bars_fixture.h"

namespace {

using qx::shell::bars_test::BarsRecorder;
using qx::shell::bars_test::BarsTest;
using qx::shell::bars_test::TakeText;

// Each test starts with the module hosted and its root entry in root_. A test then builds its own
// tree below the root through the helpers, so entries of one test never reach another.
class MainMenuTest : public BarsTest {
 protected:
  // The order matters: the base fixture first, then the module, then the root entry that only a
  // hosted module can give. A failed ASSERT here makes the test framework skip the test body, so
  // the tests use root_ without checking it.
  void SetUp() override {
    BarsTest::SetUp();
    hostMenu();
    ASSERT_EQ(menu_->GetMainItem(root_.put()), S_OK);
  }
  void TearDown() override {
    // The reference to the root goes before the base teardown starts, so the test itself no longer
    // holds the root while the rest is taken down.
    root_.reset();
    BarsTest::TearDown();
  }
  static qx::ComPtr<IUserItemsParent> listOf(IUserMenuItem* item) {
    // An entry and the list of its sub-entries are reached from each other by QueryInterface. The
    // reference it counts belongs to the returned ComPtr. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    qx::ComPtr<IUserItemsParent> list;
    EXPECT_EQ(item->QueryInterface(IID_IUserItemsParent, list.put_void()), S_OK);
    return list;
  }
  // A new name gives S_OK; a name already in the list gives S_FALSE, which the caller then passes
  // as expected. The interface asked for is IID_IUnknown, yet the pointer is used as an
  // IUserMenuItem, so the helper relies on Insert handing out that one.
  qx::ComPtr<IUserMenuItem> insert(IUserMenuItem* parent, LONG place, const char16_t* name, HRESULT expected = S_OK) {
    qx::ComPtr<IUserMenuItem> item;
    EXPECT_EQ(listOf(parent)->Insert(place, name, CLSID_UserMenuItem, IID_IUnknown, item.put_void()), expected);
    return item;
  }
  // Inserted, visible and enabled, created.
  qx::ComPtr<IUserMenuItem> made(IUserMenuItem* parent, LONG place, const char16_t* name) {
    auto item = insert(parent, place, name);
    // 3 is 1 for visible plus 2 for enabled; the radio test adds 4 for checked and 8 for a radio
    // entry. The flags are set while there is no control yet, and CreateControl takes them over.
    item->SetFlags(3);
    EXPECT_EQ(item->CreateControl(), S_OK);
    return item;
  }
  // The cast holds because the entries of these tests are UserMenuItemLocal objects. The pointer
  // is borrowed and does not keep the control alive, so a test that deletes an entry watches its
  // control through a QPointer.
  static QAction* control(IUserMenuItem* item) { return static_cast<UserMenuItemLocal*>(item)->Control(); }
  // Lists object names, not texts: the control carries the entry's name there, which stays the
  // same when a caption is set.
  static QStringList shown(QWidget* host) {
    QStringList names;
    for (QAction* a : host->actions()) names << a->objectName();
    return names;
  }
  QMenuBar* menuBar() { return menu_->MenuBar(); }

  qx::ComPtr<IUserMenuItem> root_;
};

TEST_F(MainMenuTest, TheModuleOwnsTheMenuBarAndLocksTheStatusBarWhileItLives) {
  EXPECT_EQ(form_->menuWidget(), menuBar());
  EXPECT_TRUE(menu_->HoldsStatusBar());
  EXPECT_EQ(bar_->ModuleReferenceCount(), 1);
  // The root has no control and no parent.
  EXPECT_EQ(root_->CreateControl(), S_FALSE);
  EXPECT_EQ(root_->DoEvent(1), S_FALSE);
  WSTRING_tag t{};
  ASSERT_EQ(root_->GetName(&t), S_OK);
  EXPECT_EQ(TakeText(t), u"MainItem");
  // The out pointer starts as a non-null dummy, so the null check after the call proves that
  // GetParentItem cleared it on failure and did not just leave it alone.
  IUserMenuItem* parent = reinterpret_cast<IUserMenuItem*>(1);
  EXPECT_EQ(root_->GetParentItem(&parent), E_FAIL);
  EXPECT_EQ(parent, nullptr);
  auto file = made(root_.get(), 0, u"FILE");
  ASSERT_EQ(file->GetParentItem(&parent), S_OK);
  EXPECT_EQ(parent, root_.get());
  // GetParentItem hands out a counted reference, here in a raw pointer, so it has to be given back
  // by hand.
  parent->Release();
  // The lock on the status bar ends at this call, while the module object still lives. Both sides
  // are checked: the bar's count falls from 1 to 0 and the menu no longer says that it holds the
  // bar.
  EXPECT_EQ(menu_->BeforeDestroy(), S_OK);
  EXPECT_EQ(bar_->ModuleReferenceCount(), 0);
  EXPECT_FALSE(menu_->HoldsStatusBar());
  // Neither the S_FALSE answers nor the E_FAIL for the root's missing parent count as errors to
  // report.
  EXPECT_TRUE(traces_.empty());
}

TEST_F(MainMenuTest, IndexesFollowThePlacesShownAndUseCountsHoldEntries) {
  auto edit = made(root_.get(), 0, u"EDIT");
  auto list = listOf(edit.get());
  auto a = made(edit.get(), 0, u"A");
  auto b = made(edit.get(), 0, u"B");  // before A: B 0, A 1
  // The rows form one history: each act works on the list left by the row before, so rows cannot
  // be moved or dropped alone. With B and A present, for example, place 99 puts C at index 2.
  struct Step {
    const char* what;
    std::function<void()> act;
    QStringList order;  // names by index, and the menu shows them so
  };
  // These references outlive the single steps. C is still held here when its second Delete takes
  // it out of the menu, so the uses that Delete counts are those of the list, not the COM
  // references.
  qx::ComPtr<IUserMenuItem> c, again;
  const Step steps[] = {
      {"B at 0 before A", [] {}, {"B", "A"}},
      {"C at 1", [&] { c = made(edit.get(), 1, u"C"); }, {"B", "C", "A"}},
      {"C again: one more use, same entry", [&] {
         // The place asked for is 0, but C stays at 1: for a known name Insert only adds a use. C
         // now has two uses, which is why two Deletes are needed to remove it.
         again = insert(edit.get(), 0, u"C", S_FALSE);
         EXPECT_EQ(again.get(), c.get());
       }, {"B", "C", "A"}},
      {"first Delete of C keeps it", [&] { EXPECT_EQ(list->Delete(u"C"), S_OK); }, {"B", "C", "A"}},
      {"second Delete closes the gap", [&] { EXPECT_EQ(list->Delete(u"C"), S_OK); }, {"B", "A"}},
      {"unknown name: nothing", [&] { EXPECT_EQ(list->Delete(u"Nope"), S_OK); }, {"B", "A"}},
      {"beyond the count: last", [&] { c = made(edit.get(), 99, u"C"); }, {"B", "A", "C"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    LONG count = 0;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    // Fatal on purpose, because the loop below reads indexes up to the expected size. In it
    // GetIndex and GetName must be exact inverses of each other.
    ASSERT_EQ(count, s.order.size());
    for (int i = 0; i < s.order.size(); ++i) {
      LONG index = -1;
      EXPECT_EQ(list->GetIndex(s.order[i].toStdU16String().c_str(), &index), S_OK);
      EXPECT_EQ(index, i);
      WSTRING_tag t{};
      ASSERT_EQ(list->GetName(i, &t), S_OK);
      EXPECT_EQ(QString::fromStdU16String(TakeText(t)), s.order[i]);
    }
    EXPECT_EQ(shown(static_cast<UserMenuItemLocal*>(edit.get())->SubMenu()), s.order);
  }
  LONG index = 0;
  // An unknown name and an index past the end (5 with three entries) are answered with S_FALSE,
  // not with a failure code.
  EXPECT_EQ(list->GetIndex(u"Nope", &index), S_FALSE);
  WSTRING_tag t{};
  EXPECT_EQ(list->GetName(5, &t), S_FALSE);
  // GetByName gives the entry's IUserMenuItem whatever is asked for.
  void* out = nullptr;
  ASSERT_EQ(list->GetByName(u"A", IID_IUserStatusBar, &out), S_OK);
  // Comparing with a void pointer compares bare addresses, so the entry is first cast to its class
  // and then to the IUserMenuItem base. Another base of the same object could lie at a different
  // address.
  EXPECT_EQ(out, static_cast<IUserMenuItem*>(static_cast<UserMenuItemLocal*>(a.get())));
  static_cast<IUnknown*>(out)->Release();
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(list->GetByName(u"Nope", IID_IUserMenuItem, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(list->SetState(1, 2), S_OK);
}

TEST_F(MainMenuTest, EntryMethodsAsATable) {
  auto file = made(root_.get(), 0, u"FILE");
  auto open = insert(file.get(), 0, u"OPEN");
  WSTRING_tag t{};
  // Never given a caption: the name shows, GetCaption stays empty.
  open->SetFlags(3);
  ASSERT_EQ(open->CreateControl(), S_OK);
  // Creating twice is not an error: the first call gives S_OK, the second S_FALSE.
  EXPECT_EQ(open->CreateControl(), S_FALSE);
  EXPECT_EQ(control(open.get())->text(), "OPEN");
  ASSERT_EQ(open->GetCaption(&t), S_OK);
  EXPECT_EQ(TakeText(t), u"");
  // On a made control an empty caption is taken literally and blanks the text; it does not bring
  // the name back. Set before creation it acts differently, as the separator test shows.
  open->SetCaption(u"");
  EXPECT_EQ(control(open.get())->text(), "");
  open->SetCaption(u"&Open");
  EXPECT_EQ(control(open.get())->text(), "&Open");
  open->SetHint(u"Opens a file");
  EXPECT_EQ(control(open.get())->statusTip(), "Opens a file");

  // Group index: the control keeps the low byte.
  EXPECT_EQ(open->SetGroupIndex(300), S_OK);
  // 300 - 256 = 44 is what reaches the control, while the entry itself keeps the full 300.
  EXPECT_EQ(control(open.get())->property("qxGroupIndex").toInt(), 44);
  LONG v = 0;
  EXPECT_EQ(open->GetGroupIndex(&v), S_OK);
  EXPECT_EQ(v, 300);

  // Shortcut texts.
  struct Shortcut {
    const char16_t* text;
    QKeySequence shows;
  };
  const Shortcut shortcuts[] = {
      {u"Ctrl+O", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {u"", QKeySequence(Qt::CTRL | Qt::Key_O)},  // empty: the made control keeps its own
      {u"Shift+F5", QKeySequence(Qt::SHIFT | Qt::Key_F5)},
      {u"Ctrl+Nonsense", QKeySequence()},  // does not parse: none
  };
  // The rows build on each other: the empty text expects Ctrl+O only because the first row has set
  // it. GetShortCut gives back the text as it was passed, even when it is empty or does not parse.
  for (const Shortcut& s : shortcuts) {
    SCOPED_TRACE(QString::fromStdU16String(s.text).toStdString());
    EXPECT_EQ(open->SetShortCut(s.text), S_OK);
    EXPECT_EQ(control(open.get())->shortcut(), s.shows);
    ASSERT_EQ(open->GetShortCut(&t), S_OK);
    EXPECT_EQ(TakeText(t), s.text);
  }
  // Empty before creation: no shortcut.
  auto save = insert(file.get(), 1, u"SAVE");
  // Without a control the entry only stores the text, so the empty one replaces Ctrl+S and
  // creation finds nothing to set. Once the control is made, an empty text leaves its shortcut
  // alone.
  save->SetShortCut(u"Ctrl+S");
  save->SetShortCut(u"");
  save->SetFlags(3);
  ASSERT_EQ(save->CreateControl(), S_OK);
  EXPECT_TRUE(control(save.get())->shortcut().isEmpty());

  // Glyph texts.
  struct Glyph {
    const char16_t* text;
    const char16_t* got;
  };
  // GetGlyph gives the library and the first picture name. Three parts are library, on and off;
  // with two the second is the off name, so "lib,off" reads back as "lib,". A fourth part is
  // dropped, and a single word yields neither library nor on name.
  for (const Glyph& g : {Glyph{u"lib,on,off", u"lib,on"}, Glyph{u"lib,off", u"lib,"}, Glyph{u"off", u","},
                         Glyph{u"lib,on,off,more", u"lib,on"}, Glyph{u"", u","}}) {
    EXPECT_EQ(save->SetGlyph(g.text), S_OK);
    ASSERT_EQ(save->GetGlyph(&t), S_OK);
    EXPECT_EQ(TakeText(t), g.got);
  }
  // A library that cannot be loaded: reported, S_OK, the names kept.
  traces_.clear();
  // The traces were emptied just before, so the single trace counted next belongs to this call.
  // The failure shows only there, since the return value stays S_OK.
  EXPECT_EQ(save->SetGlyph(u"NoSuch.dll,ON,OFF"), S_OK);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_EQ(traces_[0],
            "shown [Cmdstrip [MainMenu [UserMenuItemLocal::SetGlyph] ] ] -  ( LoadLibrary(Glyph.DLL_NAME.c_str()); ) ");
  ASSERT_EQ(save->GetGlyph(&t), S_OK);
  EXPECT_EQ(TakeText(t), u"NoSuch.dll,ON");

  // Help support.
  qx::ComPtr<IUserContextHelpSupport> help;
  ASSERT_EQ(open->QueryInterface(IID_IUserContextHelpSupport, help.put_void()), S_OK);
  EXPECT_EQ(help->SetHelpContext(7), S_OK);
  EXPECT_EQ(control(open.get())->property("qxHelpContext").toInt(), 7);
  EXPECT_EQ(help->SetHelpString(u"text"), S_OK);
  // The help string does not replace the hint: the status tip still shows what SetHint gave.
  EXPECT_EQ(control(open.get())->statusTip(), "Opens a file");
  EXPECT_EQ(help->Reserved(nullptr, nullptr), E_NOTIMPL);

  // DoEvent: 1 clicks, 8 updates, others are not implemented; nothing without a control.
  auto recorder = qx::makeObject<BarsRecorder>();
  open->SetEventHandler(recorder.get());
  // The click runs inside the call, so the handler has already written its log line when DoEvent
  // returns.
  EXPECT_EQ(open->DoEvent(1), S_OK);
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"event 1 0 OPEN"}));
  EXPECT_EQ(open->DoEvent(8), S_OK);
  EXPECT_EQ(open->DoEvent(5), E_NOTIMPL);
  auto later = insert(file.get(), 2, u"LATER");
  EXPECT_EQ(later->DoEvent(1), S_FALSE);
  // A handler that fails does not make DoEvent fail; its result is only reported as a trace from
  // OnClick.
  recorder->result = E_FAIL;
  traces_.clear();
  EXPECT_EQ(open->DoEvent(1), S_OK);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_EQ(traces_[0],
            "shown [Cmdstrip [MainMenu [UserMenuItemLocal::OnClick] ] ] -  ( pEvents->OnEvent(pItem,type_event,NULL); ) ");
  open->SetEventHandler(nullptr);

  // An entry inserted under an entry without a control cannot be made.
  auto orphanParent = insert(root_.get(), 1, u"VIEW");
  auto orphan = insert(orphanParent.get(), 0, u"ZOOM");
  traces_.clear();
  // VIEW was only inserted, so it has no menu that ZOOM could go into. The root has no control
  // either, but its entries go on the menu bar and can be made.
  EXPECT_EQ(orphan->CreateControl(), E_FAIL);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_EQ(traces_[0],
            "shown [Cmdstrip [MainMenu [UserMenuItemLocal::CreateControl] ] ] -  ( UserMenuItemLocal::CreateControl ) ");
}

TEST_F(MainMenuTest, ClicksOnTheRenderedMenusReachTheHandler) {
  auto file = made(root_.get(), 0, u"FILE");
  file->SetCaption(u"File");
  auto open = made(file.get(), 0, u"OPEN");
  auto recorder = qx::makeObject<BarsRecorder>();
  open->SetEventHandler(recorder.get());
  QMenuBar* bar = menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(control(file.get())).center());
  QMenu* popup = static_cast<UserMenuItemLocal*>(file.get())->SubMenu();
  // The popup must be on screen before it is clicked, and the wait also lets the first click take
  // effect. Being fatal, the check keeps the second click from going to a hidden menu.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(control(open.get())).center());
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"event 1 0 OPEN"}));
  open->SetEventHandler(nullptr);
}

TEST_F(MainMenuTest, RadioEntriesOfOneGroupExcludeEachOther) {
  auto view = made(root_.get(), 0, u"VIEW");
  // Group and flags are set before the control is made, so creation itself has to put the entry
  // into its group with the right check mark.
  auto make = [&](LONG place, const char16_t* name, LONG group, LONG flags) {
    auto e = insert(view.get(), place, name);
    e->SetGroupIndex(group);
    e->SetFlags(flags);
    EXPECT_EQ(e->CreateControl(), S_OK);
    return e;
  };
  auto small = make(0, u"SMALL", 1, 1 | 2 | 4 | 8);
  auto large = make(1, u"LARGE", 1, 1 | 2 | 8);
  auto other = make(2, u"OTHER", 2, 1 | 2 | 4 | 8);  // another group
  auto plain = make(3, u"PLAIN", 1, 1 | 2 | 4);      // checked, not a radio entry
  EXPECT_TRUE(control(small.get())->isChecked());
  // Only SMALL gives way. OTHER is in group 2, and PLAIN shares group 1 but lacks the radio flag
  // 8, so both stay checked.
  EXPECT_EQ(large->DoEvent(1), S_OK);  // choosing LARGE unchecks SMALL
  EXPECT_TRUE(control(large.get())->isChecked());
  EXPECT_FALSE(control(small.get())->isChecked());
  EXPECT_TRUE(control(other.get())->isChecked());
  EXPECT_TRUE(control(plain.get())->isChecked());
  // Checking through SetFlags excludes the others just as a click does: SMALL comes on and LARGE
  // goes off.
  small->SetFlags(1 | 2 | 4 | 8);
  EXPECT_TRUE(control(small.get())->isChecked());
  EXPECT_FALSE(control(large.get())->isChecked());
  // Moved to group 2, LARGE leaves SMALL's group.
  large->SetGroupIndex(2);
  // LARGE is now checked as a member of group 2, so this time OTHER is unchecked and SMALL keeps
  // its mark.
  large->SetFlags(1 | 2 | 4 | 8);
  EXPECT_TRUE(control(small.get())->isChecked());
  EXPECT_TRUE(control(large.get())->isChecked());
  EXPECT_FALSE(control(other.get())->isChecked());
}

// The menus' separators are entries captioned "-", before or after their control is made.
TEST_F(MainMenuTest, AnEntryCaptionedWithADashIsASeparatorLine) {
  auto file = made(root_.get(), 0, u"FILE");
  const struct {
    const char16_t* caption;
    bool separator;
  } cases[] = {{u"-", true}, {u"--", false}, {u"- ", false}, {u"Exit", false}, {u"", false}};
  // BEFORE takes place 0 and AFTER place 1 in each round. Both are deleted and the place is reset
  // at the end, so the next round can insert the same names as new entries and get S_OK again.
  LONG place = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.caption).toStdString());
    auto before = insert(file.get(), place++, u"BEFORE");
    before->SetCaption(c.caption);
    before->SetFlags(3);
    ASSERT_EQ(before->CreateControl(), S_OK);
    EXPECT_EQ(control(before.get())->isSeparator(), c.separator);
    // This also covers the empty caption: set before creation it must not leave the control blank,
    // so its row expects a text. Only the dash row expects none.
    EXPECT_EQ(control(before.get())->text().isEmpty(), c.separator);
    auto after = made(file.get(), place++, u"AFTER");
    after->SetCaption(c.caption);
    EXPECT_EQ(control(after.get())->isSeparator(), c.separator);
    // The text is checked for the dash alone, because an empty caption set on a made control does
    // blank it.
    if (c.separator) {
      EXPECT_TRUE(control(after.get())->text().isEmpty());
    }
    after->SetCaption(u"Open");
    EXPECT_FALSE(control(after.get())->isSeparator());
    EXPECT_EQ(listOf(file.get())->Delete(u"BEFORE"), S_OK);
    EXPECT_EQ(listOf(file.get())->Delete(u"AFTER"), S_OK);
    place = 0;
  }
  // Shown in the rendered menu as a separator between its neighbours.
  made(file.get(), 0, u"OPEN")->SetCaption(u"Open");
  // OPEN above and EXIT below are made without keeping the returned reference; the list alone
  // holds them from then on.
  auto line = insert(file.get(), 1, u"SEPARATOR11");
  line->SetCaption(u"-");
  line->SetFlags(3);
  ASSERT_EQ(line->CreateControl(), S_OK);
  made(file.get(), 2, u"EXIT")->SetCaption(u"Exit");
  QMenu* menu = static_cast<UserMenuItemLocal*>(file.get())->SubMenu();
  ASSERT_NE(menu, nullptr);
  QStringList kinds;
  for (QAction* a : menu->actions()) kinds << (a->isSeparator() ? QStringLiteral("|") : a->text());
  EXPECT_EQ(kinds, QStringList({"Open", "|", "Exit"}));
  EXPECT_TRUE(traces_.empty());
}

TEST_F(MainMenuTest, CopySubMenuTakesOneLevelOfVisibleItems) {
  auto tools = made(root_.get(), 0, u"TOOLS");
  auto own = made(tools.get(), 0, u"OWN");
  // The source holds one case of each kind: a default action with data, a hidden action, a checked
  // but disabled one, a submenu, and two actions sharing the object name "Item".
  QMenu source;
  QAction* one = source.addAction("One");
  one->setObjectName("Item");
  one->setData(11);
  QAction* hidden = source.addAction("Hidden");
  hidden->setVisible(false);
  QAction* two = source.addAction("Two");
  two->setObjectName("Item");
  two->setCheckable(true);
  two->setChecked(true);
  two->setEnabled(false);
  QMenu* deeper = source.addMenu("Deeper");
  deeper->addAction("Not copied");
  source.setDefaultAction(one);
  int clicks = 0;
  QObject::connect(one, &QAction::triggered, [&] { ++clicks; });

  // An entry without a control has no menu to copy into, which gives S_FALSE.
  EXPECT_EQ(insert(root_.get(), 1, u"NOCONTROL")->CopySubMenu(&source), S_FALSE);
  ASSERT_EQ(tools->CopySubMenu(&source), S_OK);
  QMenu* menu = static_cast<UserMenuItemLocal*>(tools.get())->SubMenu();
  const QList<QAction*> copies = menu->actions();
  ASSERT_EQ(copies.size(), 3);  // One, Two, Deeper; the entry's own control went
  EXPECT_EQ(copies[0]->text(), "One");
  EXPECT_EQ(copies[0]->data().toInt(), 11);
  EXPECT_EQ(menu->defaultAction(), copies[0]);
  EXPECT_EQ(copies[1]->text(), "Two");
  EXPECT_TRUE(copies[1]->isChecked());
  EXPECT_FALSE(copies[1]->isEnabled());
  EXPECT_NE(copies[0]->objectName(), copies[1]->objectName());  // names kept apart
  EXPECT_EQ(copies[2]->menu(), nullptr);                        // one level only
  copies[0]->trigger();
  EXPECT_EQ(clicks, 1);  // the source's own click
  // OWN lost its control to the copy but is still part of the tree: it answers S_FALSE like an
  // entry never created, not CO_E_OBJNOTCONNECTED like a deleted one.
  EXPECT_EQ(own->DoEvent(1), S_FALSE);
  // A null source clears the copies and keeps the menu itself, so the pointer taken before the
  // call can still be read.
  ASSERT_EQ(tools->CopySubMenu(nullptr), S_OK);
  EXPECT_TRUE(menu->actions().isEmpty());
}

// The owner of the copied menu copies it anew while a copy is being clicked (the editor does so
// when the focus comes back to its tree as the menu closes): the clicked copy stays alive until
// the click is over, and the click reaches the source it stands for.
TEST_F(MainMenuTest, CopyingAgainWhileACopyIsClickedKeepsTheClickedCopyAlive) {
  auto edit = made(root_.get(), 0, u"EDITING");
  edit->SetCaption(u"Edit");
  auto create = made(edit.get(), 0, u"CREATE_SOME");
  create->SetCaption(u"Create");
  QMenu source;
  std::vector<std::string> chosen;
  // The name is captured by value because the loop variable changes with each round; the list of
  // choices is captured by reference and outlives the clicks.
  for (const char* name : {"Division", "Station", "Shop"})
    QObject::connect(source.addAction(QString::fromLatin1(name)), &QAction::triggered,
                     [&chosen, name] { chosen.push_back(name); });
  ASSERT_EQ(create->CopySubMenu(&source), S_OK);
  QMenu* copies = static_cast<UserMenuItemLocal*>(create.get())->SubMenu();
  ASSERT_NE(copies, nullptr);
  // Clicking an item closes the popup, which fires this in the middle of the click and replaces
  // the copies, the clicked one included.
  QObject::connect(copies, &QMenu::aboutToHide, [&] { create->CopySubMenu(&source); });
  QMenuBar* bar = menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(control(edit.get())).center());
  QMenu* editMenu = static_cast<UserMenuItemLocal*>(edit.get())->SubMenu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editMenu));
  // The submenu is opened directly at the right edge of its row, so the test does not depend on
  // hover delays.
  copies->popup(editMenu->mapToGlobal(editMenu->actionGeometry(control(create.get())).topRight()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(copies));
  QTest::mouseClick(copies, Qt::LeftButton, {}, copies->actionGeometry(copies->actions().at(2)).center());
  // Copies put aside for later deletion are destroyed here by hand, so the checks below see only
  // what remains after the cleanup.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(chosen, std::vector<std::string>{"Shop"});
  // Three and not six: the second copying replaced the first set and did not add to it.
  ASSERT_EQ(copies->actions().size(), 3);  // the new copies
  EXPECT_EQ(copies->actions().at(0)->text(), "Division");
}

TEST_F(MainMenuTest, EnabledAndDisabledPicturesShowOnTheRenderedMenu) {
  auto file = made(root_.get(), 0, u"FILE");
  auto open = insert(file.get(), 0, u"OPEN");
  open->SetGlyph(u"QxBarsGlyphs.dll,ON,OFF");
  open->SetFlags(3);
  ASSERT_EQ(open->CreateControl(), S_OK);
  QMenu* menu = static_cast<UserMenuItemLocal*>(file.get())->SubMenu();
  // Draws the menu into an image without opening it and returns the first picture colour found in
  // the entry's row. The size is adjusted first so that the row lies inside the image.
  auto pictureColour = [&] {
    menu->adjustSize();
    QImage image(menu->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    menu->render(&image);
    // The icon sits at the left of the entry's row; look for the picture's own colours there.
    const QRect row = menu->actionGeometry(control(open.get()));
    // Scans the middle line of the row over at most 40 pixels, and never past the image's right
    // edge.
    for (int x = row.left(); x < row.left() + 40 && x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, row.center().y());
      if (c == qx::shell::bars_test::kOnColour || c == qx::shell::bars_test::kOffColour) return c;
    }
    // An invalid colour equals neither picture colour, so a missing icon fails the comparison.
    return QColor();
  };
  EXPECT_EQ(pictureColour(), qx::shell::bars_test::kOnColour);
  // Visible but not enabled, so the second picture of the glyph is shown.
  open->SetFlags(1);
  EXPECT_EQ(pictureColour(), qx::shell::bars_test::kOffColour);
  open->SetFlags(3);
  EXPECT_EQ(pictureColour(), qx::shell::bars_test::kOnColour);
  // A picture that cannot be loaded in SetFlags leaves the old one.
  open->SetGlyph(u"QxBarsGlyphs.dll,ON,NOPE");
  // The on picture is showing at this moment. Disabling asks for NOPE, which does not load, so the
  // on colour remains although the entry is now disabled.
  open->SetFlags(1);
  EXPECT_EQ(pictureColour(), qx::shell::bars_test::kOnColour);
  open->SetGlyph(u"NoSuch.dll,ON,OFF");
  open->SetFlags(3);
  EXPECT_EQ(pictureColour(), qx::shell::bars_test::kOnColour);
}

TEST_F(MainMenuTest, DuringASetUpEntriesOfTheSamePictureShareOneIcon) {
  auto file = made(root_.get(), 0, u"FILE");
  qx::ComPtr<IUserMenuItem> a, b, other;
  {
    // Pictures loaded while this object lives are shared. The block ends it before the checks,
    // which also shows that the icons stay usable after the scope is gone.
    qx::shell::GlyphCacheScope setUp;
    a = insert(file.get(), 0, u"A");
    b = insert(file.get(), 1, u"B");
    other = insert(file.get(), 2, u"OTHER");
    for (auto* x : {a.get(), b.get()}) x->SetGlyph(u"QxBarsGlyphs.dll,ON,OFF");
    // Same library and same names, but swapped: the enabled picture is a different one, so the
    // library alone must not decide what is shared.
    other->SetGlyph(u"QxBarsGlyphs.dll,OFF,ON");
    for (auto* x : {a.get(), b.get(), other.get()}) {
      x->SetFlags(3);
      ASSERT_EQ(x->CreateControl(), S_OK);
    }
  }
  EXPECT_FALSE(control(a.get())->icon().isNull());
  // Equal cache keys mean that both controls hold the same icon data, not two pictures that merely
  // look alike.
  EXPECT_EQ(control(a.get())->icon().cacheKey(), control(b.get())->icon().cacheKey());
  EXPECT_NE(control(a.get())->icon().cacheKey(), control(other.get())->icon().cacheKey()) << "another picture";
}

TEST_F(MainMenuTest, ADeletedEntryAndItsSubEntriesLeaveTheMenuAndFailCleanly) {
  auto file = made(root_.get(), 0, u"FILE");
  auto recent = made(file.get(), 0, u"RECENT");
  auto first = made(recent.get(), 0, u"FIRST");
  // A QPointer turns null when its object is destroyed, so it can tell whether the controls are
  // gone where a plain pointer would dangle.
  QPointer<QAction> fileAction = control(file.get());
  QPointer<QAction> firstAction = control(first.get());
  auto recorder = qx::makeObject<BarsRecorder>();
  first->SetEventHandler(recorder.get());
  // Deleting FILE takes RECENT and FIRST with it, and the controls are destroyed before the call
  // returns, as no events are run before the checks.
  EXPECT_EQ(listOf(root_.get())->Delete(u"FILE"), S_OK);
  EXPECT_TRUE(fileAction.isNull());
  EXPECT_TRUE(firstAction.isNull());
  EXPECT_TRUE(menuBar()->actions().isEmpty());
  // The test's references keep these objects alive, but they are cut off from the menu. Their
  // methods answer CO_E_OBJNOTCONNECTED, and GetParentItem still clears its out pointer.
  for (IUserMenuItem* gone : {file.get(), recent.get(), first.get()}) {
    EXPECT_EQ(gone->SetCaption(u"late"), CO_E_OBJNOTCONNECTED);
    EXPECT_EQ(gone->DoEvent(1), CO_E_OBJNOTCONNECTED);
    IUserMenuItem* parent = reinterpret_cast<IUserMenuItem*>(1);
    EXPECT_EQ(gone->GetParentItem(&parent), CO_E_OBJNOTCONNECTED);
    EXPECT_EQ(parent, nullptr);
  }
  EXPECT_TRUE(recorder->log.empty());

  // A handler that deletes its own entry while the click runs.
  auto edit = made(root_.get(), 0, u"EDIT");
  auto undo = made(edit.get(), 0, u"UNDO");
  qx::ComPtr<IUserItemsParent> editList = listOf(edit.get());
  // The entry and its control are taken out of the menu while their own click is still on the
  // stack. They must last until it ends, and DoEvent must still return S_OK.
  recorder->onEvent = [&] { editList->Delete(u"UNDO"); };
  undo->SetEventHandler(recorder.get());
  EXPECT_EQ(undo->DoEvent(1), S_OK);
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"event 1 0 UNDO"}));
  // Runs any deletion that was put off until after the click, so the menu is checked in its final
  // state.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(static_cast<UserMenuItemLocal*>(edit.get())->SubMenu()->actions().isEmpty());

  // Entries that outlive the module.
  auto help = made(root_.get(), 1, u"HELP");
  // Gives up the module while root_ and HELP are still held. The pointer is cleared at once, and
  // menuBar() must not be called from here on, since it goes through menu_.
  menu_->NondelegatingRelease();
  menu_ = nullptr;
  EXPECT_EQ(help->SetCaption(u"after"), CO_E_OBJNOTCONNECTED);
  LONG count = 0;
  // QueryInterface still works on a cut-off entry, as listOf checks; it is the list's own method
  // that refuses.
  EXPECT_EQ(listOf(root_.get())->GetCount(&count), CO_E_OBJNOTCONNECTED);
}

}  // namespace
