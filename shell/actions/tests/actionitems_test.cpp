// Items made from actions, against recording stand-ins of the tool bar and the main menu: the
// order of the calls, the parent search, captions, pushed hints and handlers, removal.
#include "actions_fixture.h"
#include "recording_items.h"

namespace qx::shell::actions_test {
namespace {

// Its address is all these tests need: the log writes "set" for the handler an item is given, and
// OnEvent is not reached.
class NullHandler final : public qx::ComObject<NullHandler, IUserEventHandler> {
 public:
  HRESULT OnEvent(IUnknown*, LONG, LONG) override { return S_OK; }
};

// Wires the list's owner to a recording tool bar and a recording menu that write into one log, so
// a test can compare the order of calls across both. Entries are made through the list and then
// looked up in the recorded menu tree.
class ItemsTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    bar = qx::makeObject<RecToolBar>();
    bar->log = &log;
    menu = qx::makeObject<RecMenu>();
    // The root carries the name "MainItem", which the tests pass as the parent for top-level
    // entries. A search starts at this entry, so the name must match.
    menu->root = qx::makeObject<RecMenuItem>();
    menu->root->name = "MainItem";
    menu->root->log = &log;
    // The owner keeps plain pointers; the fixture's bar and menu references are what keep the two
    // objects alive during a test.
    owner.toolBar = bar.get();
    owner.menu = menu.get();
    owner.action = reinterpret_cast<IUserAction*>(this);  // only passed on, never called
  }
  // Inserts an action at the end of the list, so First and Next follow the order of the Add calls.
  // The defaults give text 7, "Open", and no separate menu caption. Button and menu pictures
  // differ by prefix to show which one was used, and mfEnabled stays clear, which is why menu
  // flags come out as 5.
  void Add(const std::string& name, int32_t caption = 7, int32_t itemCaption = 0) {
    ActionStruct a;
    a.Caption = caption;
    a.ItemCaption = itemCaption;
    a.BtnGlyph = "Lib,B_" + name;
    a.ItGlyph = "Lib,M_" + name;
    a.bfVisible = a.bfEnabled = true;
    a.mfVisible = true;
    a.mfChecked = true;
    a.ShortCut = "Ctrl+" + name;
    a.GroupIndex = 3;
    list.ListInsert(name, a);
  }
  // A setup-page node of an action, with nodes of its children.
  QTreeWidgetItem* Node(const std::string& name, std::initializer_list<const char*> children = {}) {
    // The tree owns the node and its children, so callers pass the result on without deleting it.
    // Actions are found by the name stored under kActionNameRole; no visible text is set.
    auto* item = new QTreeWidgetItem(&tree);
    item->setData(0, kActionNameRole, QString::fromStdString(name));
    for (const char* c : children) {
      auto* child = new QTreeWidgetItem(item);
      child->setData(0, kActionNameRole, QString(c));
    }
    return item;
  }
  RecMenuItem* Entry(RecMenuItem* parent, const std::string& name) {
    // The cast goes through IUserMenuItem because the list hands out a bare IUnknown. A name that
    // is not a direct child gives null; deeper levels are not searched.
    IUnknown* u = parent->children.Find(name);
    return u ? static_cast<RecMenuItem*>(static_cast<IUserMenuItem*>(u)) : nullptr;
  }
  std::vector<std::string> Names(const RecChildren& c) {
    std::vector<std::string> n;
    for (const auto& [name, item] : c.items) n.push_back(name);
    return n;
  }

  // Members are destroyed in reverse order, so the log outlives the fixture's own references to
  // the objects that write to it.
  CallLog log;
  qx::ComPtr<RecToolBar> bar;
  qx::ComPtr<RecMenu> menu;
  QTreeWidget tree;
};

TEST_F(ItemsTest, SetterOrderOfEntriesButtonsAndDropDownEntries) {
  Add("OPEN");
  Add("EXIT", 20);
  auto handler = qx::makeObject<NullHandler>();
  // A pushed handler and hint must be on the stack before the item is made, since both are read
  // during creation.
  list.First->Stack->Add(handler.get(), "Opens a file");
  list.First->Next->Stack->Add(handler.get(), "Leaves");

  ASSERT_TRUE(list.CreateItemFromAction(Node("OPEN"), 0, "MainItem"));
  // Flags 5 combine mfVisible and mfChecked. Caption 7 is resolved to "Open", the menu picture is
  // taken, and CreateControl comes last, once the properties are set.
  EXPECT_EQ(log, (CallLog{"MainItem Insert 0 OPEN", "OPEN SetCaption Open", "OPEN SetGlyph Lib,M_OPEN", "OPEN SetFlags 5",
                          "OPEN SetShortCut Ctrl+OPEN", "OPEN SetGroupIndex 3", "OPEN SetHint Opens a file",
                          "OPEN SetEventHandler set", "OPEN CreateControl"}));
  log.clear();
  ASSERT_TRUE(list.CreateButtonFromAction("OPEN", 4));
  // A button takes the B_ picture and flags 3, from bfVisible and bfEnabled. It gets neither a
  // shortcut nor a group index, unlike the menu entry of the same action.
  EXPECT_EQ(log, (CallLog{"toolbar Insert 4 OPEN", "OPEN SetCaption Open", "OPEN SetGlyph Lib,B_OPEN", "OPEN SetFlags 3",
                          "OPEN SetHint Opens a file", "OPEN SetEventHandler set", "OPEN CreateControl"}));
  // The position passed in is stored back in the entry.
  EXPECT_EQ(list.First->ListItem.ButtonIndex, 4);
  log.clear();
  ASSERT_TRUE(list.CreateDownMenuItem("EXIT", 0, "OPEN"));
  // The button's popup must exist before the entry goes in. The entry is given the user action and
  // the button's name instead of a handler, so EXIT's pushed hint "Leaves" does not show up. The
  // button's flags are set again along the way, still 3 as its bfDropDown is clear.
  EXPECT_EQ(log, (CallLog{"OPEN CreatePopupMenu", "OPEN.popup Insert 0 EXIT", "EXIT SetUserAction set",
                          "EXIT SetActionName OPEN", "OPEN SetFlags 3", "EXIT SetFlags 5", "EXIT SetCaption Exit",
                          "EXIT SetGlyph Lib,M_EXIT", "EXIT SetGroupIndex 3", "EXIT SetShortCut Ctrl+EXIT",
                          "EXIT CreateControl"}));
  ListItemConfig exit;
  ASSERT_TRUE(list.GetListItem("EXIT", exit));
  EXPECT_TRUE(exit.DropItem);
  EXPECT_FALSE(exit.Button);

  // No pusher: no hint, no handler.
  log.clear();
  Add("PLAIN");
  ASSERT_TRUE(list.CreateButtonFromAction("PLAIN", 0));
  // OPEN's button took seven calls; without SetHint and SetEventHandler five are left: Insert,
  // SetCaption, SetGlyph, SetFlags and CreateControl.
  EXPECT_EQ(log.size(), 5u);
  EXPECT_EQ(log.back(), "PLAIN CreateControl");
  EXPECT_TRUE(traces.empty());
}

TEST_F(ItemsTest, MenuCaptionIsItemCaptionElseCaption) {
  struct Case {
    int32_t caption, itemCaption;
    // Id 0 means no caption of that kind. With 7 and 12 the item caption wins and gives "Open
    // file"; with both 0 SetCaption is still called, with an empty text.
    const char* expected;
  } cases[] = {{7, 0, "Open"}, {7, 12, "Open file"}, {0, 12, "Open file"}, {0, 0, ""}};
  int i = 0;
  for (const auto& c : cases) {
    // A fresh name per case, A0 to A3, keeps the entries apart under the shared root. Clearing the
    // log puts Insert at index 0 and SetCaption at index 1.
    const std::string name = "A" + std::to_string(i++);
    Add(name, c.caption, c.itemCaption);
    log.clear();
    ASSERT_TRUE(list.CreateItemFromAction(Node(name), 0, "MainItem"));
    EXPECT_EQ(log.at(1), name + " SetCaption " + c.expected);
  }
}

TEST_F(ItemsTest, ParentSearchLooksAtALevelBeforeDescending) {
  for (const char* n : {"L1", "L2", "L3", "X", "NEW", "DEEP"}) Add(n);
  ASSERT_TRUE(list.CreateItemFromAction(Node("L1", {"L2"}), 0, "MainItem"));
  ASSERT_TRUE(list.CreateItemFromAction(Node("X"), 1, "MainItem"));
  ASSERT_TRUE(list.CreateItemFromAction(Node("L3"), 0, "L2"));
  // "DEEP" below L3 and below X: the search descends in position order, so L1's subtree wins.
  ASSERT_TRUE(list.CreateItemFromAction(Node("DEEP"), 0, "L3"));
  ASSERT_TRUE(list.CreateItemFromAction(Node("DEEP"), 0, "X"));
  // At this point the root holds L1 and X; DEEP exists twice, at L1/L2/L3/DEEP and at X/DEEP.
  RecMenuItem* x = Entry(menu->root.get(), "X");
  RecMenuItem* l3 = Entry(Entry(Entry(menu->root.get(), "L1"), "L2"), "L3");
  ASSERT_NE(l3, nullptr);
  EXPECT_EQ(Names(l3->children), std::vector<std::string>{"DEEP"});
  EXPECT_EQ(Names(x->children), std::vector<std::string>{"DEEP"});

  qx::ComPtr<IUserItemsParent> found;
  ASSERT_TRUE(list.GetParentItemInterface("L3", menu->root.get(), found.put()));
  // An entry implements several interfaces, so both sides are compared as IUserItemsParent
  // pointers; addresses of different bases need not be equal.
  EXPECT_EQ(static_cast<IUserItemsParent*>(l3), found.get());
  ASSERT_TRUE(list.GetParentItemInterface("DEEP", menu->root.get(), found.put()));
  EXPECT_EQ(static_cast<IUserItemsParent*>(Entry(l3, "DEEP")), found.get());
  // A level's own children are looked at before any of them is entered.
  ASSERT_TRUE(list.CreateItemFromAction(Node("DEEP"), 5, "MainItem"));
  // The root now has a DEEP of its own beside L1 and X, and the same search returns that one
  // instead of the one below L3.
  ASSERT_TRUE(list.GetParentItemInterface("DEEP", menu->root.get(), found.put()));
  EXPECT_EQ(static_cast<IUserItemsParent*>(Entry(menu->root.get(), "DEEP")), found.get());

  log.clear();
  // An unknown parent makes the call fail before anything is inserted. Other recorded calls are
  // tolerated, so the loop looks for Insert alone.
  EXPECT_FALSE(list.CreateItemFromAction(Node("NEW"), 0, "NOWHERE"));
  for (const auto& l : log) EXPECT_EQ(l.find("Insert"), std::string::npos) << l;
  // An action missing from the list also just returns false. Neither case counts as an internal
  // error, hence the empty traces.
  EXPECT_FALSE(list.CreateItemFromAction(Node("UNKNOWN"), 0, "MainItem"));
  EXPECT_TRUE(traces.empty());
}

TEST_F(ItemsTest, ChildrenOfASetupNodeBecomeItsSubMenu) {
  Add("FILE");
  Add("OPEN", 7, 12);
  Add("EXIT", 20);
  ASSERT_TRUE(list.CreateItemFromAction(Node("FILE", {"OPEN", "GONE", "EXIT"}), 0, "MainItem"));
  RecMenuItem* file = Entry(menu->root.get(), "FILE");
  ASSERT_NE(file, nullptr);
  // GONE is not in the action list and is skipped without failing the call. Its place still
  // counts: EXIT is inserted at 2, its index in the setup node, not at 1.
  EXPECT_EQ(Names(file->children), (std::vector<std::string>{"OPEN", "EXIT"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "FILE Insert 0 OPEN"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "FILE Insert 2 EXIT"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "OPEN SetCaption Open file"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "EXIT SetCaption Exit"), log.end());
}

TEST_F(ItemsTest, RemovingEntriesAndButtons) {
  Add("FILE");
  Add("OPEN");
  Add("B");
  ASSERT_TRUE(list.CreateItemFromAction(Node("FILE", {"OPEN"}), 0, "MainItem"));
  // When the parent is not found, the entry's MenuItem reference must stay set, as the item is
  // still in the menu.
  EXPECT_FALSE(list.DeleteItemFromAction("OPEN", "NOWHERE"));
  EXPECT_TRUE(list.First->Next->MenuItem);
  EXPECT_TRUE(list.DeleteItemFromAction("OPEN", "FILE"));
  EXPECT_FALSE(list.First->Next->MenuItem);
  EXPECT_TRUE(list.DeleteItemFromAction("FILE", "MainItem"));
  EXPECT_FALSE(list.First->MenuItem);
  EXPECT_TRUE(menu->root->children.items.empty());
  EXPECT_FALSE(list.DeleteItemFromAction("NONE", "MainItem"));

  // An action in another button's drop-down menu: the entry goes, its bfDropDown flag is
  // cleared, its own button goes.
  ASSERT_TRUE(list.CreateButtonFromAction("B", 0));
  // OPEN now has two items, its own button and an entry in B's popup, and one delete call has to
  // remove both.
  ASSERT_TRUE(list.CreateButtonFromAction("OPEN", 1));
  ASSERT_TRUE(list.CreateDownMenuItem("OPEN", 0, "B"));
  list.First->Next->ListItem.bfDropDown = true;
  log.clear();
  EXPECT_TRUE(list.DeleteButtonFormAction("OPEN"));
  // The popup entry goes before the button, and B itself receives no call.
  EXPECT_EQ(log, (CallLog{"B.popup Delete OPEN", "toolbar Delete OPEN"}));
  ListItemConfig open;
  ASSERT_TRUE(list.GetListItem("OPEN", open));
  EXPECT_FALSE(open.DropItem);
  EXPECT_FALSE(open.Button);
  EXPECT_FALSE(open.ListItem.bfDropDown);
  EXPECT_FALSE(list.DeleteButtonFormAction("NONE"));
  EXPECT_TRUE(traces.empty());
}

TEST_F(ItemsTest, ClearDropDownAndDeleteAllButtons) {
  TListsConfig empty;
  empty.Owner = &owner;
  // A list without entries answers false even though its owner has a tool bar.
  EXPECT_FALSE(empty.DeleteAllButtons());
  Add("A");
  Add("B");
  Add("C");
  ASSERT_TRUE(list.CreateButtonFromAction("A", 0));
  ASSERT_TRUE(list.CreateButtonFromAction("B", 1));
  struct Case {
    const char* name;
    // The drop-down flag has the value 4: 7 becomes 3, while 3 has nothing to clear and stays.
    LONG before, after;
  } cases[] = {{"A", 7, 3}, {"B", 3, 3}};
  for (const auto& c : cases) {
    ListItemConfig e;
    ASSERT_TRUE(list.GetListItem(c.name, e));
    // The flag lives in two places, the button and the stored entry. Both are set here because
    // ClearDropDown must reset both; e is a copy, so it has to be written back with SetListItem.
    e.Button->SetFlags(c.before);
    e.ListItem.bfDropDown = true;
    list.SetListItem(c.name, e);
    EXPECT_TRUE(list.ClearDropDown(c.name));
    LONG flags = 0;
    e.Button->GetFlags(&flags);
    EXPECT_EQ(flags, c.after) << c.name;
    ASSERT_TRUE(list.GetListItem(c.name, e));
    EXPECT_FALSE(e.ListItem.bfDropDown);
  }
  list.First->Next->Next->ListItem.bfDropDown = true;
  EXPECT_TRUE(list.ClearDropDown("C"));  // no button: the flag only
  EXPECT_FALSE(list.First->Next->Next->ListItem.bfDropDown);
  EXPECT_FALSE(list.ClearDropDown("NONE"));

  log.clear();
  EXPECT_TRUE(list.DeleteAllButtons());
  // Deletion goes by name through the whole list, so C is passed to the tool bar although it never
  // had a button.
  EXPECT_EQ(log, (CallLog{"toolbar Delete A", "toolbar Delete B", "toolbar Delete C"}));
  EXPECT_TRUE(list.First->Button);  // references are left as they are
}

TEST_F(ItemsTest, AnItemReferenceHoldsOneReferenceWhileSet) {
  Add("A");
  ASSERT_TRUE(list.CreateButtonFromAction("A", 0));
  // A plain pointer adds no reference, which would spoil the count. AddRef takes it from 2 to 3 so
  // that Release can report 2.
  IUserButton* button = list.First->Button.get();
  // The tool bar's list holds one, the entry one.
  button->AddRef();
  EXPECT_EQ(button->Release(), 2u);
  EXPECT_TRUE(list.DeleteButtonFormAction("A"));  // the stand-in's Delete drops the list's one
  EXPECT_FALSE(list.First->Button);
}

TEST_F(ItemsTest, FailuresOfTheItemModulesAreFatal) {
  Add("A");
  menu->root->deleteAnswer = E_FAIL;
  ASSERT_TRUE(list.CreateItemFromAction(Node("A"), 0, "MainItem"));
  // A failing Delete is reported as a fatal trace, yet the call still answers true. The two delete
  // calls leave a single trace between them.
  ASSERT_TRUE(list.DeleteItemFromAction("A", "MainItem"));
  EXPECT_FALSE(list.DeleteItemFromAction("A", "MainItem"));  // no longer listed
  EXPECT_EQ(traces, std::vector<std::string>{
                        "fatal [Config [ItemList_Config [TListsConfig::DeleteItemFromAction] ] ] -  IPar->Delete "});
  traces.clear();
  // Without a root entry there is no parent to query, so creation fails with its own fatal trace.
  // The hook only records, so the test runs on.
  menu->root = nullptr;
  EXPECT_FALSE(list.CreateItemFromAction(Node("A"), 0, "MainItem"));
  EXPECT_EQ(traces, std::vector<std::string>{"fatal [Config [ItemList_Config [TListsConfig::CreateItemFromAction] ] ] -  "
                                             "pMItem->QueryInterface(IID_IUserItemsParent .."});
}

}  // namespace
}  // namespace qx::shell::actions_test
