// Items made from actions on the real tool bar and main menu modules, on an offscreen main form:
// the resulting menu bar, sub-menus, buttons and drop-down menus, and clicks reaching the pusher.
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include "actions_fixture.h"
#include "bars_fixture.h"
#include "qx/fakes/shell.h"
#include "toolbarmodule.h"

namespace qx::shell::actions_test {
namespace {

// Runs the list against real modules hosted on the form of BarsTest. The list reaches them through
// owner_, and the tests then read the resulting Qt widgets instead of a call log.
class RealItemsTest : public qx::shell::bars_test::BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    hostMenu();
    // Held by a plain pointer; TearDown gives the reference back with NondelegatingRelease.
    toolBar_ = new UserToolBar(nullptr);
    auto* hostObject = new UserHostMain("TOOLBAR", "x", configWith("TOOLBAR", ""), site_);
    ASSERT_EQ(toolBar_->AfterCreate(form_.get(), hostObject), S_OK);
    // The panel has to exist and be current before buttons are made, because new buttons land on
    // the current panel.
    ASSERT_EQ(static_cast<IUserPanels*>(toolBar_)->CreatePanel(u"Main", u"alTop"), S_OK);
    ASSERT_EQ(static_cast<IUserToolBar*>(toolBar_)->SetCurrentPanel(u"Main"), S_OK);
    action_ = qx::fakes::FakeActionModule::create();
    owner_.toolBar = static_cast<IUserToolBar*>(toolBar_);
    owner_.menu = static_cast<IUserMenu*>(menu_);
    owner_.action = action_.get();
    list_ = std::make_unique<TListsConfig>();
    list_->Owner = &owner_;
    TBinaryBuffer buffer;
    // The last argument, false, selects decoding from the text; the buffer is not used afterwards.
    list_->DecoderConfig(Fixture("actions.cfg"), buffer, false);
    // FILE is added in code as a parent for sub-menus. Its caption id 30 is not among the owner's
    // default strings, so the text is supplied below, before a test creates the entry.
    ActionStruct file;
    file.Caption = 30;
    file.mfVisible = file.mfEnabled = true;
    list_->ListInsert("FILE", file);
    owner_.strings[30] = u"File";
  }
  void TearDown() override {
    list_.reset();  // the entries' references go before the modules
    // TearDown also runs after a failed assertion in SetUp, so the pointer may still be null.
    if (toolBar_) toolBar_->NondelegatingRelease();
    toolBar_ = nullptr;
    BarsTest::TearDown();
  }
  QTreeWidgetItem* Node(const char* name, std::initializer_list<const char*> children = {}) {
    auto* item = new QTreeWidgetItem(&tree_);
    item->setData(0, kActionNameRole, QString(name));
    for (const char* c : children) (new QTreeWidgetItem(item))->setData(0, kActionNameRole, QString(c));
    return item;
  }
  static QStringList Texts(const QList<QAction*>& actions) {
    QStringList t;
    for (QAction* a : actions) t << a->text();
    return t;
  }
  ListItemConfig Entry(const char* name) {
    ListItemConfig e;
    // EXPECT is used because ASSERT cannot return from a function with a result. An unknown name
    // therefore records a failure and yields a default entry.
    EXPECT_TRUE(list_->GetListItem(name, e));
    return e;
  }

  StandInOwner owner_;
  UserToolBar* toolBar_ = nullptr;
  qx::ComPtr<qx::fakes::FakeActionModule> action_;
  // A pointer rather than a plain member, so that TearDown can destroy the list at a chosen
  // moment.
  std::unique_ptr<TListsConfig> list_;
  QTreeWidget tree_;
};

TEST_F(RealItemsTest, MenuFromASetupSubtree) {
  auto recorder = qx::makeObject<qx::shell::bars_test::BarsRecorder>();
  // Pushed before the entry is created, as the handler and hint are handed over during creation.
  list_->First->Next->Stack->Add(recorder.get(), "Leaves");  // EXIT is pushed
  ASSERT_TRUE(list_->CreateItemFromAction(Node("FILE", {"OPEN", "EXIT"}), 0, "MainItem"));
  QMenuBar* bar = menu_->MenuBar();
  // One action on the bar for three entries: OPEN and EXIT belong to FILE's sub-menu.
  ASSERT_EQ(bar->actions().size(), 1);
  QAction* file = bar->actions().front();
  EXPECT_EQ(file->text(), "File");
  ASSERT_NE(file->menu(), nullptr);
  // OPEN shows its item caption, "Open file", whereas its button in the next test shows "Open".
  EXPECT_EQ(Texts(file->menu()->actions()), (QStringList{"Open file", "Exit"}));
  QAction* open = file->menu()->actions().at(0);
  EXPECT_EQ(open->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(file->menu()->actions().at(1)->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_TRUE(open->isVisible());
  EXPECT_FALSE(open->isEnabled());  // mfEnabled is clear in the fixture

  // The pusher's handler gets the clicks of the entry.
  ListItemConfig exitEntry = Entry("EXIT");
  ASSERT_TRUE(exitEntry.MenuItem);
  // DoEvent plays the part of a click. The recorder receives the event number 1, a 0 and the name
  // of the entry.
  EXPECT_EQ(exitEntry.MenuItem->DoEvent(1), S_OK);
  EXPECT_EQ(recorder->log, std::vector<std::string>{"event 1 0 EXIT"});
  WSTRING_tag hint{};
  ASSERT_EQ(exitEntry.MenuItem->GetHint(&hint), S_OK);
  EXPECT_EQ(qx::shell::bars_test::TakeText(hint), u"Leaves");

  EXPECT_TRUE(list_->DeleteItemFromAction("EXIT", "FILE"));
  EXPECT_EQ(Texts(file->menu()->actions()), QStringList{"Open file"});
  // Besides leaving the Qt menu, the entry must be let go by the list.
  EXPECT_FALSE(Entry("EXIT").MenuItem);
  EXPECT_TRUE(traces_.empty());
}

TEST_F(RealItemsTest, ButtonsAndDropDownMenuOnThePanel) {
  ActionStruct withMenu = Entry("OPEN").ListItem;
  // Set and written back before the button is made, since the flag gives the button its
  // MenuButtonPopup mode.
  withMenu.bfDropDown = true;
  withMenu.BtnGlyph = "QxBarsGlyphs.dll,ON,OFF,";
  ListItemConfig e = Entry("OPEN");
  e.ListItem = withMenu;
  list_->SetListItem("OPEN", e);
  ASSERT_TRUE(list_->CreateButtonFromAction("OPEN", 0));
  ASSERT_TRUE(list_->CreateDownMenuItem("EXIT", 0, "OPEN"));
  ASSERT_TRUE(list_->CreateDownMenuItem("FILE", 1, "OPEN"));

  QToolBar* panel = toolBar_->Panels().FindToolBar("Main");
  ASSERT_NE(panel, nullptr);
  // The cast holds because the real tool bar module creates its buttons as UserButton. The copy
  // returned by Entry lasts until the end of this statement; the list's own reference keeps the
  // button afterwards.
  QToolButton* button = static_cast<UserButton*>(Entry("OPEN").Button.get())->Control();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->parentWidget(), panel);
  EXPECT_EQ(button->text(), "Open");
  EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_FALSE(button->icon().isNull());
  ASSERT_NE(button->menu(), nullptr);
  EXPECT_EQ(Texts(button->menu()->actions()), (QStringList{"Exit", "File"}));
  EXPECT_TRUE(Entry("EXIT").DropItem);

  // Removing the drop-down entry's action takes the entry away; the last one's removal from the
  // structure would then clear the button's drop-down state.
  EXPECT_TRUE(list_->DeleteButtonFormAction("EXIT"));
  EXPECT_EQ(Texts(button->menu()->actions()), QStringList{"File"});
  EXPECT_TRUE(list_->ClearDropDown("OPEN"));
  LONG flags = 0;
  Entry("OPEN").Button->GetFlags(&flags);
  // The drop-down value 4 is gone and 3 remains, although FILE is still in the popup: clearing
  // does not require an empty menu.
  EXPECT_EQ(flags, 3);
  EXPECT_FALSE(Entry("OPEN").ListItem.bfDropDown);

  EXPECT_TRUE(list_->DeleteAllButtons());
  // Starts at -1 so that a GetCount that writes nothing cannot pass for an empty tool bar.
  LONG count = -1;
  static_cast<IUserToolBar*>(toolBar_)->GetCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(traces_, std::vector<std::string>{});
}

}  // namespace
}  // namespace qx::shell::actions_test
