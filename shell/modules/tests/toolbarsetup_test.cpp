// The tool bar setup page on the real tool bar and main menu modules of an offscreen main form:
// drops, removals, moves and the move button, each checked on both trees and on the resulting
// tool bar or main menu; the configuration file viewer.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <filesystem>

#include "actionconfig.h"
#include "bars_fixture.h"
#include "modules_site.h"
#include "toolbarmodule.h"
#include "toolbarsetup.h"

namespace qx::shell::bars_test {
namespace {

// "A(C,D) B" of a menu: action texts with their sub-menus.
std::string MenuText(const QList<QAction*>& actions) {
  std::string s;
  for (QAction* a : actions) {
    if (!a->isVisible()) continue;
    if (!s.empty()) s += " ";
    s += a->text().toStdString();
    if (a->menu() && !a->menu()->actions().isEmpty()) {
      std::string sub = MenuText(a->menu()->actions());
      for (char& ch : sub)
        if (ch == ' ') ch = ',';
      s += "(" + sub + ")";
    }
  }
  return s;
}

class SetupPageTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    toolBar_ = hostToolBarAndMenu(*modules_, true);

    config_ = new UserActionConfig(nullptr);
    auto* host = new UserHostMain("CONFIG_ACTION", "x", configWith("CONFIG_ACTION", ""), modules_);
    ASSERT_EQ(config_->AfterCreate(form_.get(), host), S_OK);
    traces_.clear();  // the set-up reports the settings and files the empty DATA text lacks
    ASSERT_EQ(config_->LockShellModules(), S_OK);
    dir_ = qx::test::makeTempDir("setup");
    ASSERT_EQ(config_->MakeSetupForms((dir_ / "actions.cfg").string()), S_OK);
    setup_ = config_->SetupForm();
    TListsConfig& list = config_->ActionList();
    for (const char* name : {"E", "D", "C", "B", "A"}) {
      ActionStruct a;
      a.bfVisible = a.bfEnabled = a.mfVisible = a.mfEnabled = true;
      a.Visible = a.Enabled = true;
      ASSERT_TRUE(list.ListInsert(name, a));
    }
    list.Panels->Add(u"Main", 0);
    setup_->AddPanelPage("Main", "Main");
    setup_->AddMenuPage("Main menu");
    setup_->resize(500, 400);
    setup_->show();  // the panel page in front
  }
  void TearDown() override {
    if (config_) config_->NondelegatingRelease();
    config_ = nullptr;
    if (toolBar_) toolBar_->NondelegatingRelease();
    toolBar_ = nullptr;
    BarsTest::TearDown();
  }
  QTreeWidget* placed() const { return setup_->ActiveAction(); }
  QTreeWidget* listed() const { return setup_->DisActionList(); }
  static QTreeWidgetItem* Node(QTreeWidget* tree, const char* name) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->data(0, kActionNameRole).toString() == QLatin1String(name)) return *it;
    return nullptr;
  }
  // A drop of `name` (selected in `from`) onto the node `onto` of the placed tree or, without
  // one, onto its empty space; delivered as the tree receives it.
  void DropOnPlaced(QTreeWidget* from, const char* name, const char* onto) {
    if (from) from->setCurrentItem(Node(from, name));
    QPoint at(4, placed()->viewport()->height() - 2);
    if (onto) at = placed()->visualItemRect(Node(placed(), onto)).center();
    Deliver(placed(), from, at);
  }
  // A drag entering the tree's viewport and, when the tree takes it, the drop.
  static void Deliver(QTreeWidget* onto, QTreeWidget* from, QPoint at) {
    qx::shell::SetupDragData data(from);
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto->viewport(), &enter);
    if (!enter.isAccepted()) return;
    QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(onto->viewport(), &drop);
  }
  void DropOnListed(QTreeWidget* from, const char* name) {
    if (from) from->setCurrentItem(Node(from, name));
    Deliver(listed(), from, QPoint(4, 4));
  }
  void Select(const char* name) { placed()->setCurrentItem(Node(placed(), name)); }
  // The panel's buttons with their drop-down entries, as "A(C) B".
  std::string Bar() const {
    QToolBar* bar = toolBar_->Panels().FindToolBar("Main");
    std::string s;
    for (QAction* a : bar->actions()) {
      auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
      if (!button || !a->isVisible()) continue;
      if (!s.empty()) s += " ";
      s += button->text().toStdString();
      if (button->menu() && !button->menu()->actions().isEmpty()) {
        std::string sub = MenuText(button->menu()->actions());
        for (char& ch : sub)
          if (ch == ' ') ch = ',';
        s += "(" + sub + ")";
      }
    }
    return s;
  }
  std::string Menu() const { return MenuText(menu_->MenuBar()->actions()); }
  QTreeWidgetItem* StoredNode(const char* name) {
    ListItemConfig e;
    EXPECT_TRUE(config_->ActionList().GetListItem(name, e));
    return e.TreeNode;
  }

  UserToolBar* toolBar_ = nullptr;
  UserActionConfig* config_ = nullptr;
  TToolBarSetupForm* setup_ = nullptr;
  std::shared_ptr<qx::shell::modules_test::NamedModulesSite> modules_ =
      std::make_shared<qx::shell::modules_test::NamedModulesSite>();
  std::filesystem::path dir_;
};

TEST_F(SetupPageTest, EveryActionIsListedSortedAndNoneIsPlaced) {
  EXPECT_EQ(SetupTreeText(listed()), "A B C D E");
  EXPECT_EQ(SetupTreeText(placed()), "");
  EXPECT_EQ(setup_->PageMode, 0u);
  EXPECT_EQ(placed()->parentWidget(), setup_->Panels()->widget(0));
  // Hints: the short text is the tool tip, the long one the status tip.
  for (auto [button, id] : {std::pair{setup_->DownBut(), 1018}, std::pair{setup_->UpBut(), 1019}, std::pair{setup_->LRBut(), 1020}}) {
    const QString hint = button->toolTip() + "|" + button->statusTip();
    const std::u16string text = config_->ResourceText(id);
    EXPECT_FALSE(button->toolTip().contains('|'));
    if (!text.empty()) {
      EXPECT_EQ(hint.toStdU16String(), text);
    }
    EXPECT_FALSE(button->statusTip().isEmpty());
  }
}

TEST_F(SetupPageTest, PanelPageDropsRemovalsAndMoves) {
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* tree;
    const char* bar;
  };
  const Step steps[] = {
      {"drop A on empty space", [&] { DropOnPlaced(listed(), "A", nullptr); }, "A", "A"},
      {"drop B on empty space", [&] { DropOnPlaced(listed(), "B", nullptr); }, "A B", "A B"},
      {"drop C onto button A", [&] { DropOnPlaced(listed(), "C", "A"); }, "A(C) B", "A(C) B"},
      {"drop D onto drop-down entry C", [&] { DropOnPlaced(listed(), "D", "C"); }, "A(C) B", "A(C) B"},
      {"drop D onto button A", [&] { DropOnPlaced(listed(), "D", "A"); }, "A(C,D) B", "A(C,D) B"},
      {"drop A again", [&] { DropOnPlaced(listed(), "A", nullptr); }, "A(C,D) B", "A(C,D) B"},
      {"drop from the placed tree itself", [&] { DropOnPlaced(placed(), "B", nullptr); }, "A(C,D) B", "A(C,D) B"},
      {"drop from a foreign tree",
       [&] {
         QTreeWidget foreign;
         auto* item = new QTreeWidgetItem(&foreign);
         item->setData(0, kActionNameRole, "E");
         DropOnPlaced(&foreign, "E", nullptr);
         (void)item;
       },
       "A(C,D) B E", "A(C,D) B E"},
      {"give E back", [&] { DropOnListed(placed(), "E"); }, "A(C,D) B", "A(C,D) B"},
      {"drop from no tree", [&] { DropOnPlaced(nullptr, "E", nullptr); }, "A(C,D) B", "A(C,D) B"},
      {"up on B", [&] { Select("B"); setup_->UpButClick(); }, "B A(C,D)", "B A(C,D)"},
      {"up on B, the first", [&] { Select("B"); setup_->UpButClick(); }, "B A(C,D)", "B A(C,D)"},
      {"down on C", [&] { Select("C"); setup_->DownButClick(); }, "B A(D,C)", "B A(D,C)"},
      {"down on C, the last", [&] { Select("C"); setup_->DownButClick(); }, "B A(D,C)", "B A(D,C)"},
      {"up on C", [&] { Select("C"); setup_->UpButClick(); }, "B A(C,D)", "B A(C,D)"},
      {"down on B", [&] { Select("B"); setup_->DownButClick(); }, "A(C,D) B", "A(C,D) B"},
      {"give A back with its entries", [&] { DropOnListed(placed(), "A"); }, "B", "B"},
      {"drop C on empty space", [&] { DropOnPlaced(listed(), "C", nullptr); }, "B C", "B C"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(SetupTreeText(placed()), s.tree);
    EXPECT_EQ(Bar(), s.bar);
    EXPECT_EQ(SetupTreeText(listed()), "A B C D E");  // every action stays listed
  }
  // What a removal leaves: the removed actions forget their nodes; the others keep theirs.
  EXPECT_EQ(StoredNode("A"), nullptr);
  EXPECT_EQ(StoredNode("D"), nullptr);
  EXPECT_EQ(StoredNode("B"), Node(placed(), "B"));
  ListItemConfig a, c;
  config_->ActionList().GetListItem("A", a);
  config_->ActionList().GetListItem("C", c);
  EXPECT_FALSE(a.ListItem.Active);
  EXPECT_TRUE(c.ListItem.Active);
  EXPECT_FALSE(a.Button);
  EXPECT_TRUE(c.Button);
  // The panel's structure follows the tree.
  StructList* structure = config_->ActionList().Panels->Find(u"Main");
  ASSERT_NE(structure, nullptr);
  ASSERT_NE(structure->First, nullptr);
  EXPECT_EQ(structure->First->Name, "B");
  ASSERT_NE(structure->First->Next, nullptr);
  EXPECT_EQ(structure->First->Next->Name, "C");
  EXPECT_EQ(structure->First->Next->Next, nullptr);
  for (const auto& t : traces_) ADD_FAILURE() << t;
}

TEST_F(SetupPageTest, MenuPageDropsRemovalsAndMoves) {
  setup_->Panels()->setCurrentIndex(1);
  ASSERT_EQ(setup_->PageMode, 1u);
  ASSERT_EQ(placed()->parentWidget(), setup_->Panels()->widget(1));
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* tree;
    const char* menu;
  };
  const Step steps[] = {
      {"drop A on empty space", [&] { DropOnPlaced(listed(), "A", nullptr); }, "A", "A"},
      {"drop B onto A", [&] { DropOnPlaced(listed(), "B", "A"); }, "A(B)", "A(B)"},
      {"drop C onto B, any depth", [&] { DropOnPlaced(listed(), "C", "B"); }, "A(B(C))", "A(B(C))"},
      {"drop D on empty space", [&] { DropOnPlaced(listed(), "D", nullptr); }, "A(B(C)) D", "A(B(C)) D"},
      {"drop E onto A", [&] { DropOnPlaced(listed(), "E", "A"); }, "A(B(C),E) D", "A(B(C),E) D"},
      {"up on D", [&] { Select("D"); setup_->UpButClick(); }, "D A(B(C),E)", "D A(B(C),E)"},
      {"up on D, the first", [&] { Select("D"); setup_->UpButClick(); }, "D A(B(C),E)", "D A(B(C),E)"},
      {"down on B", [&] { Select("B"); setup_->DownButClick(); }, "D A(E,B(C))", "D A(E,B(C))"},
      {"down on B, the last", [&] { Select("B"); setup_->DownButClick(); }, "D A(E,B(C))", "D A(E,B(C))"},
      {"give B back with its sub-menu", [&] { DropOnListed(placed(), "B"); }, "D A(E)", "D A(E)"},
      {"drop C onto D", [&] { DropOnPlaced(listed(), "C", "D"); }, "D(C) A(E)", "D(C) A(E)"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(SetupTreeText(placed()), s.tree);
    EXPECT_EQ(Menu(), s.menu);
    EXPECT_EQ(SetupTreeText(listed()), "A B C D E");
  }
  EXPECT_EQ(StoredNode("B"), nullptr);
  EXPECT_EQ(StoredNode("C"), Node(placed(), "C"));

  // An action without a main-menu entry is not moved, and nothing fails.
  ListItemConfig d;
  ASSERT_TRUE(config_->ActionList().GetListItem("A", d));
  d.MenuItem = nullptr;
  config_->ActionList().SetListItem("A", d);
  Select("A");
  setup_->UpButClick();
  EXPECT_EQ(SetupTreeText(placed()), "D(C) A(E)");
  EXPECT_EQ(Menu(), "D(C) A(E)");
  EXPECT_TRUE(traces_.empty());
}

TEST_F(SetupPageTest, MoveButtonActsOncePerTreeClick) {
  using Move = TToolBarSetupForm::MoveAction;
  EXPECT_EQ(setup_->LRAction(), Move::None);
  // Click B in the list of all actions, then the move button: B is placed as the first node.
  QTest::mouseClick(listed()->viewport(), Qt::LeftButton, {}, listed()->visualItemRect(Node(listed(), "B")).center());
  EXPECT_EQ(setup_->LRAction(), Move::ToPlaced);
  EXPECT_EQ(setup_->LRPicture(), "LEFT_BITMAP");
  setup_->LRBut()->click();
  EXPECT_EQ(SetupTreeText(placed()), "B");
  EXPECT_EQ(Bar(), "B");
  EXPECT_EQ(setup_->LRPicture(), "STOP_BITMAP");
  EXPECT_EQ(setup_->LRAction(), Move::None);
  setup_->LRBut()->click();  // no second move without a click on a tree
  EXPECT_EQ(SetupTreeText(placed()), "B");

  // With a placed tree the move drops onto the first visible node: a drop-down entry of B.
  listed()->setCurrentItem(Node(listed(), "D"));
  setup_->DisActionListClick();
  setup_->LRBut()->click();
  EXPECT_EQ(SetupTreeText(placed()), "B(D)");
  EXPECT_EQ(Bar(), "B(D)");
  // An action placed already stays where it is.
  listed()->setCurrentItem(Node(listed(), "D"));
  setup_->DisActionListClick();
  setup_->LRBut()->click();
  EXPECT_EQ(SetupTreeText(placed()), "B(D)");

  // Back to the list: the selected placed node.
  QTest::mouseClick(placed()->viewport(), Qt::LeftButton, {}, placed()->visualItemRect(Node(placed(), "B")).center());
  EXPECT_EQ(setup_->LRAction(), Move::ToAvailable);
  EXPECT_EQ(setup_->LRPicture(), "RIGHT_BITMAP");
  setup_->LRBut()->click();
  EXPECT_EQ(SetupTreeText(placed()), "");
  EXPECT_EQ(Bar(), "");
  EXPECT_EQ(setup_->LRPicture(), "STOP_BITMAP");
  setup_->ActiveActionStartDrag();
  EXPECT_EQ(setup_->LRPicture(), "STOP_BITMAP");
}

TEST_F(SetupPageTest, PagesShowTheirOwnStructure) {
  DropOnPlaced(listed(), "A", nullptr);
  DropOnPlaced(listed(), "B", "A");
  setup_->Panels()->setCurrentIndex(1);
  EXPECT_EQ(SetupTreeText(placed()), "");
  EXPECT_EQ(StoredNode("A"), nullptr);  // the panel's nodes went with the page
  DropOnPlaced(listed(), "A", nullptr);  // placed once per page
  EXPECT_EQ(Menu(), "A");
  setup_->Panels()->setCurrentIndex(0);
  EXPECT_EQ(SetupTreeText(placed()), "A(B)");
  EXPECT_EQ(StoredNode("B"), Node(placed(), "B"));
  EXPECT_EQ(Bar(), "A(B)");
}

TEST_F(SetupPageTest, AddEnableActionPlacesBeforeTheFollowingButtonAndMakesTheItem) {
  setup_->hide();
  TListsConfig& list = config_->ActionList();
  list.CurrentList = list.Panels->Find(u"Main");
  static_cast<IUserToolBar*>(toolBar_)->SetCurrentPanel(u"Main");
  QTreeWidgetItem* c = setup_->AddEnableAction("C", "C", nullptr, 2, "");
  setup_->AddEnableAction("A", "A", nullptr, 0, "");
  setup_->AddEnableAction("B", "B", nullptr, 1, "");  // before C, the button that follows
  setup_->AddEnableAction("D", "D", c, 0, "");
  EXPECT_EQ(SetupTreeText(placed()), "A B C(D)");
  EXPECT_EQ(Bar(), "A B C(D)");
  EXPECT_EQ(StoredNode("D"), c->child(0));
  // An action that is not listed gets its node, and no item.
  setup_->AddEnableAction("NOPE", "NOPE", nullptr, 9, "");
  EXPECT_EQ(SetupTreeText(placed()), "A B C(D) NOPE");
  EXPECT_EQ(Bar(), "A B C(D)");
  setup_->PageMode = 1;
  QTreeWidgetItem* e = setup_->AddEnableAction("E", "E", nullptr, 0, "");
  setup_->AddEnableAction("A", "A", e, 0, "");
  EXPECT_EQ(Menu(), "E(A)");
  EXPECT_TRUE(traces_.empty());
}

TEST_F(SetupPageTest, APageWithoutAPanelTakesNoDrops) {
  setup_->AddPanelPage("Ghost", "Ghost");
  setup_->Panels()->setCurrentIndex(2);
  EXPECT_EQ(placed()->parentWidget(), setup_->Panels()->widget(2));
  DropOnPlaced(listed(), "A", nullptr);
  EXPECT_EQ(SetupTreeText(placed()), "");
  EXPECT_EQ(Bar(), "");
  setup_->UpButClick();  // nothing selected
  setup_->DownButClick();
  DropOnListed(listed(), "B");  // the list gives nothing to itself
  EXPECT_EQ(SetupTreeText(listed()), "A B C D E");
  EXPECT_TRUE(traces_.empty());
}

TEST_F(SetupPageTest, ViewerShowsTheFileAndSavesOnlyWhileAllowed) {
  const auto file = dir_ / "actions.cfg";
  TActionProperties* viewer = config_->PropertiesForm();
  viewer->show();  // no file yet: an empty text
  EXPECT_EQ(viewer->FileEdit()->toPlainText(), "");
  viewer->hide();

  const std::string original = "\"A\"={\r\n   \"CAPTION\"=int: 0\r\n}\r\n";
  { std::ofstream(file, std::ios::binary) << original; }
  viewer->show();
  EXPECT_EQ(viewer->FileEdit()->toPlainText(), QString::fromStdString(original).replace("\r\n", "\n"));
  EXPECT_TRUE(viewer->FileEdit()->isReadOnly());
  viewer->hide();

  auto readFile = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  { std::ofstream(file, std::ios::binary) << "changed meanwhile"; }
  config_->SetBuiltFromCache(true);  // saving not allowed
  viewer->SaveBtnClick();
  EXPECT_EQ(readFile(), "changed meanwhile");
  config_->SetBuiltFromCache(false);  // built from the texts: allowed
  viewer->SaveBtnClick();
  EXPECT_EQ(readFile(), original);
}

}  // namespace
}  // namespace qx::shell::bars_test
