// The stacks of pushers, the action list's lookups and the structure trees.
#include <QLabel>

#include "actions_fixture.h"

namespace qx::shell::actions_test {
namespace {

// The names of a chain and, in brackets, of each node's children.
std::string Shape(const StructElem* n) {
  // Broken links become part of the text: "!prev" after a node whose successor does not point back
  // to it, "!parent" where a first child does not point up. One string comparison therefore checks
  // names, order and links at once. Only the first child's Parent is looked at, and a null chain
  // gives an empty text.
  std::string s;
  for (; n; n = n->Next) {
    if (!s.empty()) s += ' ';
    s += n->Name;
    if (n->Child) s += "(" + Shape(n->Child) + ")";
    if (n->Next && n->Next->Prev != n) s += "!prev";
    if (n->Child && n->Child->Parent != n) s += "!parent";
  }
  return s;
}

TEST(ActionStackIds, PushAndPopSequences) {
  struct Step {
    char op;  // '+' push, '-' pop
    uint32_t id;
    bool ok;
  };
  // The steps run in order on one stack. A push onto an empty stack gets id 0; a push onto a
  // filled one goes on from the highest id given before, so once 0 and 1 are both popped the next
  // two pushes get 0 and 2. A pop fails for an id not on the stack: 7 was never given, the second
  // 2 and the last 0 are already gone.
  const std::vector<Step> steps = {{'+', 0, true},  {'+', 1, true},  {'-', 0, true},  {'-', 1, true}, {'+', 0, true},
                                   {'+', 2, true},  {'-', 7, false}, {'+', 3, true},  {'-', 2, true}, {'-', 2, false},
                                   {'-', 0, true},  {'-', 3, true},  {'-', 0, false}};
  ActionStack stack;
  int pushes = 0;
  for (const auto& s : steps) {
    if (s.op == '+') {
      EXPECT_EQ(stack.Add(nullptr, "hint" + std::to_string(pushes++)), s.id);
      EXPECT_EQ(stack.Last->Id, s.id);
    } else {
      EXPECT_EQ(stack.Delete(s.id), s.ok) << s.id;
    }
  }
  EXPECT_EQ(stack.First, nullptr);
  EXPECT_EQ(stack.Last, nullptr);
}

TEST(ActionStackIds, MiddleRemovalKeepsBothDirections) {
  ActionStack stack;
  stack.Add(nullptr, "a");
  stack.Add(nullptr, "b");
  stack.Add(nullptr, "c");
  // The ids run 0, 1, 2, so this takes out "b", whose neighbours must then be linked to each
  // other.
  EXPECT_TRUE(stack.Delete(1));
  ASSERT_EQ(stack.First->Next, stack.Last);
  EXPECT_EQ(stack.Last->Prev, stack.First);
  EXPECT_EQ(stack.Last->Hint, "c");
  // Now the tail goes: Last has to step back to "a", whose Next must not keep pointing at the
  // removed "c".
  EXPECT_TRUE(stack.Delete(2));
  EXPECT_EQ(stack.Last, stack.First);
  EXPECT_EQ(stack.Last->Hint, "a");
  EXPECT_EQ(stack.Last->Next, nullptr);
}

TEST_F(ActionsTest, DuplicateNamesActOnTheFirst) {
  ActionStruct a;
  a.Caption = 1;
  list.ListInsert("A", a);
  a.Caption = 2;
  list.ListInsert("A", a);
  EXPECT_EQ(list.Count, 2u);
  list.SetActive("A", true);
  ListItemConfig e;
  ASSERT_TRUE(list.GetListItem("A", e));
  EXPECT_EQ(e.ListItem.Caption, 1);
  EXPECT_TRUE(e.ListItem.Active);
  EXPECT_FALSE(list.First->Next->ListItem.Active);
  // GetListItem filled e with a copy, so this change reaches the list only through SetListItem.
  e.ListItem.GroupIndex = 9;
  EXPECT_TRUE(list.SetListItem("A", e));
  EXPECT_EQ(list.First->ListItem.GroupIndex, 9);
  EXPECT_EQ(list.First->Next->ListItem.GroupIndex, 0);
  EXPECT_EQ(list.First->Next->Next, nullptr);
  // Names are compared with their case.
  EXPECT_FALSE(list.GetListItem("a", e));
  EXPECT_FALSE(list.SetListItem("B", e));
  EXPECT_FALSE(list.SetTreeNode("B", nullptr));
  list.SetActive("B", true);  // nothing happens
}

TEST_F(ActionsTest, InsertListsTheActionAsAvailable) {
  RecordingSetupPage page;
  owner.page = &page;
  // The picture name is the second comma-separated part of the glyph text and counts only when
  // another comma follows it: "Lib,PIC,DIS,HOT" gives PIC, "Lib,PIC" gives nothing. No caption is
  // set, so the page gets the name in its place.
  struct Case {
    const char* name;
    const char* glyph;
    const char* logged;
  } cases[] = {{"FOUR", "Lib,PIC,DIS,HOT", "disable FOUR 'FOUR' 'PIC'"},
               {"ONE", "Lib,PIC", "disable ONE 'ONE' ''"},
               {"NONE", "Lib", "disable NONE 'NONE' ''"},
               {"EMPTY", ",,", "disable EMPTY 'EMPTY' ''"}};
  for (const auto& c : cases) {
    ActionStruct a;
    a.BtnGlyph = c.glyph;
    list.ListInsert(c.name, a);
    EXPECT_EQ(page.log.back(), c.logged);
  }
  EXPECT_EQ(list.Count, 4u);
}

TEST_F(ActionsTest, NextButtonNodeIsTheNearestAbove) {
  QTreeWidget tree;
  auto node = [&](const char* name, int index) {
    ActionStruct a;
    a.ButtonIndex = index;
    list.ListInsert(name, a);
    auto* item = new QTreeWidgetItem(&tree);
    list.SetTreeNode(name, item);
    return item;
  };
  QTreeWidgetItem* at2 = node("B2", 2);
  QTreeWidgetItem* at7 = node("B7", 7);
  QTreeWidgetItem* at5 = node("B5", 5);
  QTreeWidgetItem* also5 = node("B5b", 5);
  QTreeWidgetItem* far = node("FAR", 10010);
  (void)also5;
  (void)far;
  // The answer is the node with the smallest ButtonIndex above the position and less than 10000
  // away; of equal indexes the first inserted wins, so 3 gives B5 and not B5b. From 7 the next one
  // is FAR at distance 10003, which is too far. B2 lies 9999 above -9997 and is found, but 10000
  // above -9998 and is not.
  struct Case {
    int position;
    QTreeWidgetItem* expected;
  } cases[] = {{3, at5}, {4, at5}, {1, at2}, {5, at7}, {6, at7}, {7, nullptr}, {-9997, at2}, {-9998, nullptr}};
  for (const auto& c : cases) EXPECT_EQ(list.FindNextButtonNode(c.position), c.expected) << c.position;
}

TEST_F(ActionsTest, AddPlacesTheNodeAtItsIndexWithoutLosingAny) {
  StructList tree(&list);
  // The last two arguments are the index among the siblings and the image index.
  StructElem* a = tree.Add("A", nullptr, 0, 1);
  tree.Add("B", nullptr, 1, 2);
  tree.Add("C", nullptr, 2, 3);
  EXPECT_EQ(Shape(tree.First), "A B C");
  tree.Add("X", nullptr, 1, 0);  // between A and B: the old chain stays
  EXPECT_EQ(Shape(tree.First), "A X B C");
  tree.Add("Y", nullptr, 0, 0);  // the front
  tree.Add("Z", nullptr, 99, 0);  // past the end: appended
  EXPECT_EQ(Shape(tree.First), "Y A X B C Z");
  // The index counts within the parent's children: a0 at 0 pushes a1 and a2 along, a3 at 3 goes to
  // the end.
  tree.Add("a1", a, 0, 0);
  tree.Add("a2", a, 1, 0);
  tree.Add("a0", a, 0, 0);
  tree.Add("a3", a, 3, 0);
  EXPECT_EQ(Shape(tree.First), "Y A(a0 a1 a2 a3) X B C Z");
  EXPECT_EQ(tree.Find("a2")->Parent, a);
  // Index keeps the value given to Add: a2 stands third once a0 is in front, yet still says 1.
  EXPECT_EQ(tree.Find("a2")->Index, 1u);
}

TEST_F(ActionsTest, FindIsDepthFirstPreOrder) {
  StructList tree(&list);
  StructElem* a = tree.Add("A", nullptr, 0, 0);
  StructElem* a1 = tree.Add("A1", a, 0, 0);
  StructElem* deep = tree.Add("D", a1, 0, 0);
  tree.Add("B", nullptr, 1, 0);
  StructElem* shallow = tree.Add("D", nullptr, 2, 0);
  EXPECT_EQ(tree.Find("D"), deep);
  // With a start node the search covers that node and what follows it, so from B on the D below A1
  // is not met.
  EXPECT_EQ(tree.Find("D", tree.First->Next), shallow);
  EXPECT_EQ(tree.Find("none"), nullptr);
  StructList empty(&list);
  EXPECT_EQ(empty.Find("A"), nullptr);
}

TEST_F(ActionsTest, DelRemovesSubtreesAndClearsTheDropDownOfAnEmptiedButton) {
  ActionStruct button;
  button.bfVisible = button.bfEnabled = button.bfDropDown = true;
  list.ListInsert("B1", button);
  list.ListInsert("B2", button);
  StructList tree(&list);
  StructElem* b1 = tree.Add("B1", nullptr, 0, 0);
  tree.Add("e1", b1, 0, 0);
  StructElem* b2 = tree.Add("B2", nullptr, 1, 0);
  tree.Add("f1", b2, 0, 0);
  tree.Add("f2", b2, 1, 0);
  tree.Add("B3", nullptr, 2, 0);

  tree.Del("f1", nullptr, false);  // one of two children: the button keeps its drop-down
  EXPECT_EQ(Shape(tree.First), "B1(e1) B2(f2) B3");
  EXPECT_TRUE(list.First->Next->ListItem.bfDropDown);
  tree.Del("f2", nullptr, false);  // the last child
  // The flag lies in the action list's record, not in the tree, so removing a tree node changes
  // the action as well.
  EXPECT_FALSE(list.First->Next->ListItem.bfDropDown);
  EXPECT_EQ(Shape(tree.First), "B1(e1) B2 B3");

  tree.Del("B1", nullptr, false);  // the first top-level node with its subtree
  EXPECT_EQ(Shape(tree.First), "B2 B3");
  EXPECT_TRUE(list.First->ListItem.bfDropDown);  // not emptied: removed
  tree.Del("none", nullptr, false);
  EXPECT_EQ(Shape(tree.First), "B2 B3");

  tree.Add("B4", nullptr, 2, 0);
  tree.Del("", tree.First->Next, true);  // every node from B3 on
  EXPECT_EQ(Shape(tree.First), "B2");
  tree.Del("", nullptr, true);
  EXPECT_EQ(tree.First, nullptr);
}

TEST_F(ActionsTest, MoveExchangesSiblings) {
  StructList tree(&list);
  StructElem* p = tree.Add("P", nullptr, 0, 0);
  tree.Add("c1", p, 0, 0);
  tree.Add("c2", p, 1, 0);
  tree.Add("c3", p, 2, 0);
  tree.Add("Q", nullptr, 1, 0);
  // Each row starts from the shape the row before it left. A move past either end or of an unknown
  // name returns false and changes nothing; a top-level node moves together with its subtree.
  struct Case {
    bool down;
    const char* name;
    bool ok;
    const char* shape;
  } cases[] = {{true, "c1", true, "P(c2 c1 c3) Q"},  {true, "c1", true, "P(c2 c3 c1) Q"},
               {true, "c1", false, "P(c2 c3 c1) Q"}, {false, "c2", false, "P(c2 c3 c1) Q"},
               {false, "c3", true, "P(c3 c2 c1) Q"}, {false, "Q", true, "Q P(c3 c2 c1)"},
               {false, "Q", false, "Q P(c3 c2 c1)"}, {true, "none", false, "Q P(c3 c2 c1)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.down ? tree.MoveDown(c.name) : tree.MoveUp(c.name), c.ok) << c.name;
    EXPECT_EQ(Shape(tree.First), c.shape) << c.name;
  }
  // The parent's Child has to follow when the first of its children is exchanged.
  EXPECT_EQ(p->Child->Name, "c3");
  EXPECT_EQ(p->Child->Prev, nullptr);
}

TEST_F(ActionsTest, FillTreeOnlyIntoATreeOrATreeItem) {
  ActionStruct a;
  a.Caption = 7;
  list.ListInsert("OPEN", a);
  list.ListInsert("PLAIN", ActionStruct{});
  StructList tree(&list);
  StructElem* open = tree.Add("OPEN", nullptr, 0, 3);
  tree.Add("PLAIN", open, 0, 5);
  tree.Add("UNKNOWN", nullptr, 1, -1);

  QTreeWidget view;
  EXPECT_TRUE(tree.FillTree(&view, nullptr, &view));
  ASSERT_EQ(view.topLevelItemCount(), 2);
  QTreeWidgetItem* top = view.topLevelItem(0);
  EXPECT_EQ(top->text(0).toStdString(), "Open");
  EXPECT_EQ(top->data(0, kActionNameRole).toString().toStdString(), "OPEN");
  EXPECT_EQ(top->data(0, kActionImageIndexRole).toInt(), 3);
  ASSERT_EQ(top->childCount(), 1);
  EXPECT_EQ(top->child(0)->text(0).toStdString(), "PLAIN");  // caption 0: its name
  EXPECT_EQ(view.topLevelItem(1)->text(0).toStdString(), "UNKNOWN");

  QTreeWidget other;
  auto* root = new QTreeWidgetItem(&other);
  // Starting at open->Child puts only PLAIN under the root item, while a null start takes the
  // whole tree.
  EXPECT_TRUE(tree.FillTree(root, open->Child, &other));
  EXPECT_EQ(root->childCount(), 1);
  EXPECT_TRUE(tree.FillTree(static_cast<QObject*>(&other), nullptr, &other));
  // The root item made above, then OPEN and UNKNOWN.
  EXPECT_EQ(other.topLevelItemCount(), 3);

  QLabel label;
  EXPECT_FALSE(tree.FillTree(static_cast<QObject*>(&label), nullptr, &view));
  EXPECT_FALSE(tree.FillTree(static_cast<QTreeWidgetItem*>(nullptr), nullptr, &view));
  EXPECT_EQ(view.topLevelItemCount(), 2);
}

TEST_F(ActionsTest, PanelSet) {
  Structs& panels = *list.Panels;
  EXPECT_EQ(panels.First(), nullptr);
  StructList* main = panels.Add(u"Main", 40);
  StructList* twin = panels.Add(u"Main", 41);
  StructList* tools = panels.Add(u"Tools", 0);
  EXPECT_EQ(panels.Count(), 3u);
  // Two panels share this name; a lookup by name answers for the first, and the twin is reached by
  // position only.
  EXPECT_EQ(panels.Find(u"Main"), main);
  EXPECT_EQ(panels.ListAt(1), twin);
  EXPECT_EQ(panels.ListAt(3), nullptr);
  EXPECT_EQ(panels.NameAt(2), u"Tools");
  EXPECT_EQ(panels.First(), main);
  EXPECT_EQ(panels.CaptionOf(u"Main"), 40);
  EXPECT_EQ(panels.CaptionOf(u"main"), 0);
  EXPECT_FALSE(panels.IsVisible(u"Tools"));
  EXPECT_TRUE(panels.SetVisible(u"Tools", true));
  EXPECT_TRUE(panels.IsVisible(u"Tools"));
  EXPECT_FALSE(panels.SetVisible(u"None", true));
  EXPECT_EQ(tools->Owner, &list);
}

}  // namespace
}  // namespace qx::shell::actions_test
