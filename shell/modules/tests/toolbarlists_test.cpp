// The tool bar module's lists (panels, buttons, drop-down children) and the dock zones.
#include <gtest/gtest.h>

#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "dockzones.h"
#include "qx/comobject.h"
#include "qx/fakes/shell.h"
#include "qx/qt_app.h"
#include "toolbarlists.h"

namespace {

// A button that counts the live objects of its kind.
class TallyButton final : public qx::fakes::UnusedControlCreator<qx::ComObject<TallyButton, IUserButton>> {
 public:
  // Counts up here and down in the destructor, so the counter returns to its earlier value only
  // once the last reference to the button is gone. The int belongs to the test and must outlive
  // the button.
  explicit TallyButton(int* alive) : alive_(alive) { ++*alive_; }
  ~TallyButton() override { --*alive_; }
  // The list tests look only at lifetime and identity, so the button's own methods are stubs that
  // answer E_NOTIMPL.
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetGlyph(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT CreatePopupMenu(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT GetToolBar(IUnknown**) override { return E_NOTIMPL; }

 private:
  int* alive_;
};

// A menu item that counts the live objects of its kind.
class TallyMenuItem final : public qx::fakes::UnusedControlCreator<qx::ComObject<TallyMenuItem, IUserMenuItem>> {
 public:
  // Works like TallyButton: the caller's counter tracks construction and destruction, and must
  // still exist when the last reference goes.
  explicit TallyMenuItem(int* alive) : alive_(alive) { ++*alive_; }
  ~TallyMenuItem() override { --*alive_; }
  HRESULT GetShortCut(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetShortCut(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetGroupIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT SetGroupIndex(LONG) override { return E_NOTIMPL; }
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetGlyph(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetParentItem(IUserMenuItem**) override { return E_NOTIMPL; }
  HRESULT CopySubMenu(void*) override { return E_NOTIMPL; }

 private:
  int* alive_;
};

// One row of the placement table: the list is built from existingOrders, then asked where a button
// of the given order would go, without inserting it.
struct ButtonOrderCase {
  const char* title;
  std::vector<uint32_t> existingOrders;  // inserted one after another, each where PositionForOrder puts it
  uint32_t order;
  uint32_t expected;
};

// A list with its counter. The counter is declared before the list, so the list is destroyed first
// and its buttons can still count themselves down.
class ButtonsListFixture {
 public:
  int alive = 0;
  Buttons_list list;
  // The local reference ends with this call, so afterwards the list holds the button alone and
  // alive shows what the list still keeps. A failed ASSERT leaves only this helper; the test
  // itself runs on.
  void insertOrder(uint32_t order, const std::string& name) {
    auto b = qx::makeObject<TallyButton>(&alive);
    ASSERT_TRUE(list.Insert(list.PositionForOrder(order), order, name, b.get()));
  }
};

// A new button takes the position of the nearest higher order. With no higher order, the order
// itself is the position, capped at the count: 30 after {10, 20} gives 2, and 5 after {5} gives 1.
// For {10, 40, 30} the 30 takes position 1 and pushes 40 to 2, so order 25 also lands at 1.
TEST(ButtonsList, PositionForOrderPlacesByNearestHigherOrder) {
  const ButtonOrderCase cases[] = {
      {"empty list", {}, 7, 0},
      {"increasing orders line up at the end", {10, 20}, 30, 2},
      {"between two orders takes the higher one's place", {10, 20, 30}, 15, 1},
      {"an equal order goes after it", {5}, 5, 1},
      {"a higher order out of reach: the order itself", {20000}, 0, 0},
      {"the order itself capped at the count", {1, 2}, 500, 2},
      {"nearest of several higher orders", {10, 40, 30}, 25, 1},
  };
  for (const auto& c : cases) {
    ButtonsListFixture f;
    for (size_t i = 0; i < c.existingOrders.size(); ++i) f.insertOrder(c.existingOrders[i], "b" + std::to_string(i));
    EXPECT_EQ(f.list.PositionForOrder(c.order), c.expected) << c.title;
  }
}

// Order 15 finds 20 as its nearest higher order and takes position 1, moving "b" to 2 and "c" to
// 3. Deleting "x" moves nothing back: positions 0, 2 and 3 remain with a count of 3, so a loop up
// to Count() would miss "c".
TEST(ButtonsList, InsertShiftsPositionsAndDeleteKeepsGaps) {
  ButtonsListFixture f;
  f.insertOrder(10, "a");
  f.insertOrder(20, "b");
  f.insertOrder(30, "c");
  f.insertOrder(15, "x");
  EXPECT_EQ(f.list.GetPositionByName("a"), 0u);
  EXPECT_EQ(f.list.GetPositionByName("x"), 1u);
  EXPECT_EQ(f.list.GetPositionByName("b"), 2u);
  EXPECT_EQ(f.list.GetPositionByName("c"), 3u);

  ASSERT_TRUE(f.list.Delete("x"));
  EXPECT_EQ(f.list.Count(), 3);
  EXPECT_EQ(f.list.GetNameByPosition(1), std::nullopt);
  EXPECT_EQ(f.list.GetNameByPosition(2), "b");
  EXPECT_EQ(f.alive, 3);
}

// Translates a list position into an index among the tool buttons on the bar. The result is -1
// when the position has no entry, the entry has no control on the bar, or the bar is null.
TEST(ButtonsList, ToolButtonIndexFollowsTheBarsOrderOfControls) {
  ButtonsListFixture f;
  QToolBar bar;
  EXPECT_EQ(f.list.GetToolButtonIndex(0, &bar), -1);  // empty list
  f.insertOrder(10, "a");
  f.insertOrder(20, "b");
  f.insertOrder(30, "c");
  f.insertOrder(15, "x");  // positions: a 0, x 1, b 2, c 3
  // Controls on the bar in position order, except that "b" has none yet; a foreign action
  // without a tool button does not count.
  for (const char* name : {"a", "x", "c"}) {
    // Puts a foreign action directly before "c", so that its index among all actions (3) differs
    // from its index among the tool buttons (2).
    if (std::string(name) == "c") bar.addSeparator();
    auto* button = new QToolButton;
    // The object name is the only link the test sets between a control and its list entry, so it
    // must equal the entry's name.
    button->setObjectName(name);
    bar.addWidget(button);
  }
  const struct {
    uint32_t position;
    int32_t expected;
  } cases[] = {{0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, -1}, {99, -1}};
  for (const auto& c : cases) EXPECT_EQ(f.list.GetToolButtonIndex(c.position, &bar), c.expected) << c.position;
  EXPECT_EQ(f.list.GetToolButtonIndex(0, nullptr), -1);
  ASSERT_TRUE(f.list.Delete("a"));  // a gap at 0; c at 3 is still found though count is 3
  // Deleting the entry leaves its control on the bar. Position 0 is therefore no longer found,
  // while "c" keeps index 2 because the control of "a" is still counted.
  EXPECT_EQ(f.list.GetToolButtonIndex(0, &bar), -1);
  EXPECT_EQ(f.list.GetToolButtonIndex(3, &bar), 2);
}

// Insert counts as the first use and Use adds a second. The first Delete only takes one use back
// and the button stays findable; the second removes it and calls the removal callback once.
TEST(ButtonsList, UsesCountRepeatedInsertionsAndTheLastReleasesTheButton) {
  ButtonsListFixture f;
  f.insertOrder(1, "save");
  ASSERT_TRUE(f.list.Use("save"));
  std::vector<IUserButton*> removed;
  // The pointers are collected to be counted only: the button is destroyed by the time Delete
  // returns, so they must not be dereferenced.
  f.list.SetButtonRemoved([&](IUserButton* b) { removed.push_back(b); });
  EXPECT_TRUE(f.list.Delete("save"));
  EXPECT_EQ(f.alive, 1);
  EXPECT_NE(f.list.GetButtonByName("save"), nullptr);
  EXPECT_TRUE(f.list.Delete("save"));
  EXPECT_EQ(f.alive, 0);
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_FALSE(f.list.Delete("save"));
  EXPECT_EQ(f.list.Count(), 0);
}

// The local reference to "other" goes before the list does, which leaves the list as its last
// owner. If the list released "kept" twice, it would use up the caller's reference and alive would
// be 0 instead of 1.
TEST(ButtonsList, FreeingTheListReleasesEveryButtonOnce) {
  int alive = 0;
  qx::ComPtr<TallyButton> kept = qx::makeObject<TallyButton>(&alive);
  {
    Buttons_list list;
    auto other = qx::makeObject<TallyButton>(&alive);
    list.Insert(0, 0, "kept", kept.get());
    list.Insert(1, 1, "other", other.get());
  }
  EXPECT_EQ(alive, 1);  // the caller's reference keeps one alive; the list's own are gone
}

// An index is handed out once: "Main" gets 0, "Tools" gets 1, and "Main" added again after its
// deletion gets 2. Empty names and names in use are refused with a null pointer, and names are
// compared with case.
TEST(PanelList, IndicesAreNeverReusedAndNamesAreExact) {
  PanelList panels;
  ASSERT_NE(panels.AddPanel("Main"), nullptr);
  ASSERT_NE(panels.AddPanel("Tools"), nullptr);
  EXPECT_EQ(panels.AddPanel("Main"), nullptr);
  EXPECT_EQ(panels.AddPanel(""), nullptr);
  EXPECT_EQ(panels.GetPanelIndex("Main"), 0);
  EXPECT_EQ(panels.GetPanelIndex("Tools"), 1);
  EXPECT_EQ(panels.GetPanelIndex("main"), -1);
  EXPECT_TRUE(panels.DeletePanel("Main"));
  EXPECT_FALSE(panels.DeletePanel("Main"));
  ASSERT_NE(panels.AddPanel("Main"), nullptr);
  EXPECT_EQ(panels.GetPanelIndex("Main"), 2);
  EXPECT_EQ(panels.FindToolBar("Main")->objectName(), "Main");
  EXPECT_TRUE(panels.FindToolBar("Main")->isHidden());

  // An empty string means the panel exists but has no alignment yet; nullopt means there is no
  // such panel. GetVertical makes no such difference and answers 0 for an unknown name.
  EXPECT_EQ(panels.GetAlign("Main"), QString());
  EXPECT_TRUE(panels.SetAlign("Main", "alLeft"));
  EXPECT_EQ(panels.GetAlign("Main"), QString("alLeft"));
  EXPECT_EQ(panels.GetAlign("Nope"), std::nullopt);
  EXPECT_FALSE(panels.SetAlign("Nope", "alTop"));
  EXPECT_TRUE(panels.SetVertical("Main", 1));
  EXPECT_EQ(panels.GetVertical("Main"), 1);
  EXPECT_EQ(panels.GetVertical("Nope"), 0);
}

// The removal callback must run while the tool bar still exists, so that a handler can still reach
// the bar. The bar itself is gone as soon as DeletePanel returns, without waiting for the event
// loop.
TEST(PanelList, DeletingAPanelReleasesItsButtonsBeforeItsToolBar) {
  int alive = 0;
  PanelList panels;
  QToolBar* bar = panels.AddPanel("Main");
  QPointer<QToolBar> watch(bar);
  Buttons_list* buttons = panels.FindButtons("Main");
  bool barAliveAtRemoval = false;
  // The flag starts as false, so a true value proves both that the callback ran and that the bar
  // was alive at that moment.
  buttons->SetButtonRemoved([&](IUserButton*) { barAliveAtRemoval = !watch.isNull(); });
  auto b = qx::makeObject<TallyButton>(&alive);
  buttons->Insert(0, 0, "save", b.get());
  b.reset();
  ASSERT_EQ(alive, 1);
  EXPECT_TRUE(panels.DeletePanel("Main"));
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(barAliveAtRemoval);
  EXPECT_TRUE(watch.isNull());
}

// Qt deletes child widgets with their parent, so a bar can vanish while its panel stays listed.
// The panel keeps its index but has no bar to find, show or hide; DeletePanel still succeeds and
// releases the buttons.
TEST(PanelList, AToolBarTheWindowTookAlongIsNotDeletedAgain) {
  int alive = 0;
  PanelList panels;
  auto window = std::make_unique<QWidget>();
  QToolBar* bar = panels.AddPanel("Main");
  bar->setParent(window.get());
  auto b = qx::makeObject<TallyButton>(&alive);
  panels.FindButtons("Main")->Insert(0, 0, "save", b.get());
  window.reset();  // the main window goes first and deletes its children
  EXPECT_EQ(panels.FindToolBar("Main"), nullptr);
  EXPECT_FALSE(panels.ShowPanel("Main"));
  EXPECT_FALSE(panels.HidePanel("Main"));
  EXPECT_EQ(panels.GetPanelIndex("Main"), 0);
  EXPECT_TRUE(panels.DeletePanel("Main"));
  b.reset();
  EXPECT_EQ(alive, 0);
}

// shown and deleted run in parallel, one entry for each earlier panel. Earlier bars start at x 0
// and are 120 wide, so 130 is their right edge plus a gap of 10, and 33 is the last bar's starting
// place left untouched.
struct ShowCase {
  const char* title;
  std::vector<bool> shown;  // panels 0.. before the last; the last one is shown by the test
  std::vector<bool> deleted;
  int expectedLeft;
};

// The search walks back from the shown panel. Hidden panels are skipped, but the gap of a deleted
// one stops it: with panel 0 visible and panel 1 deleted, panel 2 stays at 33. Only a panel with
// index 0 is moved to the left edge.
TEST(PanelList, ShowPanelPlacesAfterTheNearestVisibleEarlierPanel) {
  const ShowCase cases[] = {
      {"first panel goes to 0", {}, {}, 0},
      {"after the visible previous one", {true}, {false}, 130},
      {"a hidden previous one is skipped", {true, false}, {false, false}, 130},
      {"no visible earlier one: left unchanged", {false, false}, {false, false}, 33},
      {"a deleted earlier panel ends the search", {true, true}, {false, true}, 33},
  };
  for (const auto& c : cases) {
    QWidget host;
    host.resize(800, 100);
    host.show();
    PanelList panels;
    const size_t earlier = c.shown.size();
    for (size_t i = 0; i <= earlier; ++i) {
      QToolBar* bar = panels.AddPanel(QString("p%1").arg(i));
      // Changing the parent hides a widget, so the bars are shown in a later step.
      bar->setParent(&host);
      bar->setGeometry(i == earlier ? 33 : 0, 0, 120, 30);
    }
    // Showing comes before deleting: the last case both shows and deletes panel 1, and FindToolBar
    // would have no bar to return once the panel is gone.
    for (size_t i = 0; i < earlier; ++i)
      if (c.shown[i]) panels.FindToolBar(QString("p%1").arg(i))->show();
    for (size_t i = 0; i < earlier; ++i)
      if (c.deleted[i]) panels.DeletePanel(QString("p%1").arg(i));
    const QString last = QString("p%1").arg(earlier);
    ASSERT_TRUE(panels.ShowPanel(last)) << c.title;
    EXPECT_TRUE(panels.FindToolBar(last)->isVisible()) << c.title;
    EXPECT_EQ(panels.FindToolBar(last)->x(), c.expectedLeft) << c.title;
    // The tool bars go with the panel list, before the host.
    for (size_t i = 0; i <= earlier; ++i)
      if (QToolBar* bar = panels.FindToolBar(QString("p%1").arg(i))) bar->setParent(nullptr);
  }
  PanelList none;
  EXPECT_FALSE(none.ShowPanel("x"));
  EXPECT_FALSE(none.HidePanel("x"));
}

// The left edge of a panel in another container, or of a floating one, is no place in this one:
// such panels are passed over.
TEST(PanelList, ShowPanelLooksOnlyAtEarlierPanelsOfTheSameContainer) {
  QWidget top, bottom;
  for (QWidget* w : {&top, &bottom}) {
    w->resize(800, 100);
    w->show();
  }
  PanelList panels;
  QToolBar* first = panels.AddPanel("first");
  QToolBar* other = panels.AddPanel("other");
  QToolBar* floating = panels.AddPanel("floating");
  QToolBar* last = panels.AddPanel("last");
  first->setParent(&bottom);
  other->setParent(&top);
  // Qt::Tool makes the bar a window of its own although "bottom" is its parent, so comparing
  // parents is not enough to tell that it lies elsewhere.
  floating->setParent(&bottom, Qt::Tool);
  last->setParent(&bottom);
  first->setGeometry(5, 0, 120, 30);
  other->setGeometry(300, 0, 100, 30);
  floating->setGeometry(600, 400, 100, 30);
  for (QToolBar* bar : {first, other, floating}) bar->show();
  ASSERT_TRUE(panels.ShowPanel("last"));
  // 5 + 120 + a gap of 10, taken from "first". Measuring from "floating" would give 710 and from
  // "other" 410.
  EXPECT_EQ(last->x(), 135);
  for (QToolBar* bar : {first, other, floating, last}) bar->setParent(nullptr);
}

// Rectangles are left, top, right, bottom. A drag that crosses an edge snaps to a band 50 deep
// along that whole side, so the right band runs from 850 to 900. Reaching the edge is enough: in
// the "left wins over top" row the drag's left is exactly 100.
TEST(DockZones, SnapToTheBandOfTheCrossedEdge) {
  using qx::shell::DockRect;
  using qx::shell::SnapDockRect;
  // Client area at (100, 200), 800 x 600.
  struct Case {
    const char* title;
    DockRect drag, expected;
  };
  const Case cases[] = {
      {"left edge", {90, 300, 290, 500}, {100, 200, 150, 800}},
      {"right edge", {750, 300, 950, 500}, {850, 200, 900, 800}},
      {"top edge", {300, 150, 500, 350}, {100, 200, 900, 250}},
      {"bottom edge", {300, 700, 500, 900}, {100, 750, 900, 800}},
      {"left wins over top", {100, 100, 300, 300}, {100, 200, 150, 800}},
      {"inside: unchanged", {300, 300, 500, 500}, {300, 300, 500, 500}},
  };
  for (const auto& c : cases) EXPECT_EQ(SnapDockRect(100, 200, 800, 600, c.drag), c.expected) << c.title;
}

// The left zone runs from 100 to 160, and left is tested before top, as (130, 210) shows. The
// right zone mixes two widths: 840 is 100 + 800 - 60 from the client area, while its end, 908, is
// 100 + 808 from the frame. Top reaches 70 down to 270, bottom covers 730 to 800; other points
// give alClient.
TEST(DockZones, DropPointChoosesTheAlignment) {
  using qx::shell::DropZoneAlign;
  // Form frame at (100, 200), 808 wide; client area 800 x 600.
  struct Case {
    int x, y;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {130, 500, u"alLeft"},   {160, 500, u"alLeft"},    {161, 500, u"alClient"}, {840, 500, u"alRight"},
      {908, 500, u"alRight"},  {909, 500, u"alClient"},  {500, 200, u"alTop"},    {500, 270, u"alTop"},
      {500, 730, u"alBottom"}, {500, 800, u"alBottom"},  {500, 801, u"alClient"}, {500, 500, u"alClient"},
      {130, 210, u"alLeft"},   {99, 500, u"alClient"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DropZoneAlign(c.x, c.y, 100, 200, 808, 800, 600), c.expected) << c.x << "," << c.y;
}

// The children follow the same placing rule as the buttons: order 20 finds 30 at index 1, takes
// its place and moves "close" to 2.
TEST(ToolBarChildList, OrdersUsesAndReleases) {
  int alive = 0;
  {
    TListsToolBar list;
    // The item's local reference ends with the lambda, so alive counts what the list itself holds.
    auto add = [&](uint32_t order, const char* name) {
      auto item = qx::makeObject<TallyMenuItem>(&alive);
      return list.ListInsert(list.PositionToIndex(order), order, name, item.get());
    };
    EXPECT_EQ(list.PositionToIndex(40), 0u);
    ASSERT_TRUE(add(10, "open"));
    ASSERT_TRUE(add(30, "close"));
    EXPECT_EQ(list.PositionToIndex(20), 1u);
    EXPECT_EQ(list.PositionToIndex(900), 2u);  // beyond the count: last
    ASSERT_TRUE(add(20, "save"));
    uint32_t index = 0;
    ASSERT_TRUE(list.GetIndexByName("close", &index));
    EXPECT_EQ(index, 2u);
    IUserMenuItem* item = nullptr;
    // Looking an item up this way also adds a use, which is why "save" needs two Deletes. The
    // pointer carries no reference of its own: the second Delete destroys the item although the
    // test releases nothing.
    ASSERT_TRUE(list.UseItemByIndex(1, &item));
    EXPECT_NE(item, nullptr);
    EXPECT_TRUE(list.Delete("save"));
    EXPECT_EQ(alive, 3);
    EXPECT_TRUE(list.Delete("save"));
    EXPECT_EQ(alive, 2);
    EXPECT_FALSE(list.Delete("save"));
    std::string name;
    // The index of a deleted child stays empty; "close" does not move down from 2 to fill it.
    EXPECT_FALSE(list.GetNameByIndex(1, &name));
    EXPECT_FALSE(list.ListInsert(0, 0, "null", nullptr));
  }
  // "open" and "close" were still listed at the end of the scope, so the list's destructor
  // released them.
  EXPECT_EQ(alive, 0);
}

}  // namespace
