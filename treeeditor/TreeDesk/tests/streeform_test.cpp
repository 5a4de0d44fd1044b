// The container tree's form: the enabled actions, the selection timer and history, keys and the
// popup commands against the fake container, and the colours of the rows.
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qxfw/registry.h"
#include "streeformfixture.h"
#include "textlanguage.h"

namespace streetest {
namespace {

using treedesk::TreeKind;

TEST_F(TreeForm, EnabledActionsFollowTheSelection) {
  const OBJID locked = container->add(shop, u"Locked", cls::kMachine, F_OBJ_CREATED | 0x80000);
  struct Case {
    TreeKind kind;
    OBJID object;
    const char* expected;
  };
  const Case cases[] = {
      // The root: no delete, rename, cut or move; the container holds plants, so no import.
      {TreeKind::Plant, plants, "EXPORT"},
      {TreeKind::Plant, shop, "EXPORT DELETE_SOME RENAME CUT COPY_TO TREE_UP TREE_BACK"},
      // First and last of three machines.
      {TreeKind::Plant, pump, "EXPORT DELETE_SOME RENAME CUT COPY_TO MOVE_DOWN TREE_UP TREE_BACK"},
      {TreeKind::Plant, fan, "EXPORT DELETE_SOME RENAME CUT COPY_TO MOVE_UP MOVE_DOWN TREE_UP TREE_BACK"},
      // Read-only: only moving among siblings stays (the parent is writable).
      {TreeKind::Plant, locked, "MOVE_UP TREE_UP TREE_BACK"},
      // The analysis tree has no record for the editing actions.
      {TreeKind::Analysis, shop, "TREE_UP TREE_BACK"},
  };
  for (const Case& c : cases) {
    open(c.kind);
    actions->enabled.clear();
    pick(plants);
    pick(c.object);
    SCOPED_TRACE(qx::toUtf8(tree->FindNode(c.object)->text));
    EXPECT_EQ(enabledActions(), c.expected);
  }
}

// The trees of the plants, the machine models and the element models share one set of actions:
// a tree shown again sets them for its own selection, not keeping the states the tree shown before
// it left (the plants root could be deleted through the element model's Delete).
TEST_F(TreeForm, ATreeShownAgainSetsTheActionsOfItsSelection) {
  open(TreeKind::Plant);
  pick(plants);
  ASSERT_EQ(enabledActions(), "EXPORT");
  ASSERT_EQ(tree->Command(F_EO_HIDE), S_OK);
  // Another tree's element model was selected meanwhile.
  for (const char16_t* n : {u"DELETE_SOME", u"RENAME", u"COPY_TO", u"MOVE_UP", u"MOVE_DOWN", u"ADD"})
    actions->enabled[n] = true;
  const auto history = tree->history();
  ASSERT_EQ(tree->Command(F_EO_SHOW), S_OK);
  EXPECT_EQ(enabledActions(), "EXPORT");  // the unchanged selection is not recorded twice
  EXPECT_EQ(tree->history(), history);
  boxes.clear();
  form()->miDeleteObjectClick();
  EXPECT_TRUE(boxes.empty());
  EXPECT_NE(node(plants), nullptr);
  // Back after showing the tree again leads to the node before the selection.
  pick(shop);
  ASSERT_EQ(tree->Command(F_EO_HIDE), S_OK);
  ASSERT_EQ(tree->Command(F_EO_SHOW), S_OK);
  EXPECT_TRUE(actions->on(u"TREE_BACK"));
  tree->HistoryBack();
  EXPECT_EQ(tree->Selected(), node(plants));
}

TEST_F(TreeForm, QuickChangesReachThePagesOnceWhenTheTimerFires) {
  open(TreeKind::Plant);
  pick(plants);
  frame->dataEvents.clear();
  const size_t before = tree->history().size();
  tree->ShowObject(shop);
  tree->ShowObject(pump);
  tree->ShowObject(fan);
  EXPECT_TRUE(form()->Timer1->isActive());
  EXPECT_TRUE(frame->dataEvents.empty());
  form()->Timer1Timer();
  EXPECT_FALSE(form()->Timer1->isActive());
  ASSERT_EQ(frame->dataEvents.size(), 1u);
  EXPECT_EQ(frame->dataEvents[0].objects.front(), fan);
  EXPECT_EQ(tree->history().size(), before + 1);
  EXPECT_EQ(tree->history().back(), node(fan));
  // A second fire without a change records nothing.
  form()->Timer1Timer();
  EXPECT_EQ(tree->history().size(), before + 1);
}

TEST_F(TreeForm, DeletedNodesLeaveTheHistoryWithoutNeighbouringDuplicates) {
  open(TreeKind::Plant);
  pick(plants);
  pick(shop);
  pick(pump);
  pick(shop);
  ASSERT_EQ(tree->history().size(), 4u);
  ASSERT_EQ(container->DeleteTree(&pump, INVALID_GUID), S_OK);
  // plants shop pump shop -> plants shop (the second shop became a duplicate neighbour).
  EXPECT_EQ(tree->history(), (std::vector<treedesk::TTreeNode*>{node(plants), node(shop)}));
  EXPECT_EQ(tree->historyPosition(), 1);
}

TEST_F(TreeForm, RefusedChangeKeepsTheSelection) {
  open(TreeKind::Plant);
  pick(shop);
  pages->apply = S_FALSE;
  tree->ShowObject(pump);
  EXPECT_EQ(tree->Selected(), node(shop));
  EXPECT_EQ(form()->TreeView->currentIndex(), tree->model()->indexOf(node(shop)));
}

TEST_F(TreeForm, KeysReorderAndDelete) {
  open(TreeKind::Plant);
  pick(fan);
  QTest::keyClick(form()->TreeView, Qt::Key_Up, Qt::AltModifier);
  ASSERT_EQ(node(fan)->row(), 0);
  EXPECT_EQ(form()->m_nUndoItem, 11703);
  EXPECT_TRUE(form()->miUndo->isEnabled());
  // Alt+Up on the first child: the action is off, nothing moves.
  form()->Timer1Timer();
  QTest::keyClick(form()->TreeView, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(node(fan)->row(), 0);
  // Delete: the question names the node; its parent is selected first.
  boxes.clear();
  QTest::keyClick(form()->TreeView, Qt::Key_Delete);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("(Fan)"), std::string::npos);
  EXPECT_EQ(node(fan), nullptr);
  EXPECT_EQ(tree->Selected(), node(shop));
  EXPECT_EQ(form()->m_nUndoItem, 11701);
  // The analysis tree takes no editing keys.
  open(TreeKind::Analysis);
  pick(pump);
  boxes.clear();
  QTest::keyClick(form()->TreeView, Qt::Key_Delete);
  EXPECT_TRUE(boxes.empty());
  EXPECT_NE(node(pump), nullptr);
}

TEST_F(TreeForm, RenameMessagesRestoreTheLabel) {
  open(TreeKind::Plant);
  pick(pump);
  auto* n = node(pump);
  const auto text = [](UINT id) { return qx::toUtf8(std::u16string(TResLoader().w(id).view())); };
  const std::string tryAgain = "\n\n" + text(12330);
  struct Case {
    const char16_t* name;
    std::string message;  // empty: no message
  };
  const Case cases[] = {{u"Pump", ""},
                        {u"", text(1033) + "!\n\n" + text(12327) + text(12328) + tryAgain},
                        {u"Fan", text(12329) + tryAgain},
                        {u"Other", text(1033) + "!" + tryAgain}};
  for (const Case& c : cases) {
    boxes.clear();
    container->setClosed(std::u16string(c.name) == u"Other");  // any other failure
    EXPECT_FALSE(form()->TreeViewEdited(n, c.name));
    container->setClosed(false);
    EXPECT_EQ(qx::toUtf8(n->text), "Pump");
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.message);
    EXPECT_EQ(captions.back(), "Ошибка переименования");
  }
  EXPECT_TRUE(form()->TreeViewEdited(n, u"Pump 2"));
  EXPECT_EQ(qx::toUtf8(n->text), "Pump 2");
  EXPECT_EQ(form()->m_nUndoItem, 11702);
}

TEST_F(TreeForm, UndoRollsBackAndHidingCommitsTheJournal) {
  open(TreeKind::Plant);
  pick(pump);
  ASSERT_TRUE(form()->TreeViewEdited(node(pump), u"Pump 2"));
  form()->UpdateActions();
  ASSERT_TRUE(actions->on(u"UNDO"));
  form()->miUndoClick();
  EXPECT_EQ(qx::toUtf8(node(pump)->text), "Pump");
  EXPECT_FALSE(actions->on(u"UNDO"));
  EXPECT_FALSE(form()->miUndo->isEnabled());
  // Hiding the form ends the undo history.
  ASSERT_TRUE(form()->TreeViewEdited(node(pump), u"Pump 3"));
  EXPECT_TRUE(form()->miUndo->isEnabled());
  form()->hide();
  EXPECT_EQ(tree->LastJournalKind(), 0u);
  EXPECT_EQ(actions->pushed[u"TREE_UP"], 0);
  form()->show();
  EXPECT_EQ(actions->pushed[u"TREE_UP"], 1);
  form()->UpdateActions();
  EXPECT_FALSE(actions->on(u"UNDO"));
}

TEST_F(TreeForm, CreateMenuFollowsTheCreatableClasses) {
  open(TreeKind::Plant);
  pick(shop);
  EXPECT_EQ(actions->dropDown, form()->miCreateObject);
  bool anyShown = false;
  for (QAction* a : form()->miCreateObject->actions()) anyShown |= a->isVisible();
  EXPECT_EQ(anyShown, form()->m_bCreatable);
}

TEST_F(TreeForm, CreateItemsFollowTheRulesAndTheMachineModel) {
  rules->rules = {{cls::kMachineShop, {cls::kDrk210, cls::kMachine}, {}},
                  {cls::kMachine, {cls::kMachineModel, cls::kDrk210}, {}}};
  open(TreeKind::Plant);
  const auto shownItems = [&] {
    std::string out;
    for (QAction* a : form()->miCreateObject->actions())
      if (a->isVisible()) out += (out.empty() ? "" : ",") + a->text().toStdString();
    return out;
  };
  const auto deviceItems = [&] {
    std::string out;
    for (QAction* a : form()->miCreateObject->actions())
      if (a->text() == "DRK-210") out += a->isEnabled() ? "on" : "off";
    return out;
  };
  // Not a machine: every device item is enabled; the items follow the rule's order.
  pick(shop);
  EXPECT_EQ(shownItems(), "DRK-210,Machine");
  EXPECT_TRUE(form()->m_bCreatable);
  EXPECT_EQ(deviceItems(), "on");
  // A machine whose model has no readable device type: none.
  pick(pump);
  EXPECT_EQ(deviceItems(), "off");
  EXPECT_EQ(shownItems(), "DRK-210");  // machine models are not offered in the plant tree
  // A machine without a model: none.
  pick(fan);
  EXPECT_EQ(deviceItems(), "off");
}

TEST_F(TreeForm, DeviceItemsFollowTheModelsDeviceType) {
  const GUID devices[] = {cls::kDrk210, cls::kDrk410, cls::kStatDev, cls::kStationaryDevice};
  info->categories[cls::kCatDataSource] = {std::begin(devices), std::end(devices)};
  info->names[cls::kDrk410] = u"DRK-410";
  info->names[cls::kStatDev] = u"STATDEV";
  info->names[cls::kStationaryDevice] = u"Stationary";
  for (const GUID& g : {cls::kDrk410, cls::kStatDev, cls::kStationaryDevice}) info->viewers[g] = {cls::kTreePlant};
  rules->rules = {{cls::kMachine,
                   {cls::kMachineModel, cls::kDrk210, cls::kDrk410, cls::kStatDev, cls::kStationaryDevice},
                   {}}};
  open(TreeKind::Plant);
  const auto enabledDevices = [&] {
    std::string out;
    for (QAction* a : form()->miCreateObject->actions())
      if (a->isVisible() && a->isEnabled()) out += (out.empty() ? "" : ",") + a->text().toStdString();
    return out;
  };
  struct Case {
    LONG type;
    const char* enabled;
  };
  // A portable collector: its own class only; an online monitor: its class, the stationary
  // monitor or the stationary device; an online type without a class: the stationary monitor or
  // device; no type: nothing.
  const Case cases[] = {
      {9, "DRK-210"}, {6, "DRK-410,STATDEV,Stationary"}, {5, "STATDEV,Stationary"}, {12, ""}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    setDeviceType(container.get(), model, c.type);
    pick(pump);
    EXPECT_EQ(enabledDevices(), c.enabled);
  }
}

std::string objectName(IObjectContainer* c, const OBJID& id) {
  char16_t buf[64] = {};
  DWORD len = 0;
  c->GetObjectName(&id, 64, buf, &len);
  return qx::toUtf8(std::u16string(buf));
}

TEST_F(TreeForm, ExpandingAnElementModelOpensItsMultiChannelPoints) {
  info->viewers[cls::kPoint].push_back(cls::kTreePlant);
  const OBJID multi = container->add(bearing, u"MP", cls::kMultiPoint);
  container->add(multi, u"Ch1", cls::kPoint);
  const OBJID single = container->add(bearing, u"P2", cls::kPoint);
  container->add(single, u"Band", cls::kPoint);
  open(TreeKind::Plant);
  pick(bearing);
  ASSERT_NE(node(bearing), nullptr);
  form()->TreeView->collapse(tree->model()->indexOf(node(bearing)));
  form()->TreeView->expand(tree->model()->indexOf(node(bearing)));
  QCoreApplication::processEvents();
  ASSERT_NE(node(multi), nullptr);
  EXPECT_TRUE(node(multi)->expanded);
  EXPECT_TRUE(form()->TreeView->isExpanded(tree->model()->indexOf(node(multi))));
  EXPECT_FALSE(node(single)->expanded);
}

TEST_F(TreeForm, ShopListShowsTheChosenShopAndMakesNewOnes) {
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  open(TreeKind::Plant);
  pick(pump);
  ASSERT_EQ(tree->ModeEvent(nullptr, u"SEGMENT"), S_OK);
  // The first shop is chosen at once and becomes the top of the tree.
  EXPECT_EQ(dump(), "Shop 1 *\n  Pump\n    Bearing\n  Fan\n");
  QComboBox* combo = form()->AddComboList;
  ASSERT_EQ(combo->count(), 3);  // two shops and the "new" entry
  emit combo->activated(1);
  EXPECT_EQ(dump(), "Shop 2 *\n");
  // Pages that keep edits of a shown node keep the shop.
  form()->m_pPrevSelected = tree->Selected();
  pages->apply = S_FALSE;
  combo->setCurrentIndex(0);
  emit combo->activated(0);
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(dump(), "Shop 2 *\n");
  pages->apply = S_OK;
  // The "new" entry makes a shop under the plant and shows it.
  emit combo->activated(2);
  ASSERT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->currentIndex(), 2);
  EXPECT_EQ(dump(), qx::toUtf8(combo->itemText(2).toStdU16String()) + " *\n");
  EXPECT_EQ(tree->Selected()->data->clsid, cls::kMachineShop);
  (void)shop2;
}

// In "MACHINE" mode the object list lists the machines of the shop chosen in the shop list.
TEST_F(TreeForm, MachineModeListsTheMachinesOfTheChosenShop) {
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  const OBJID mixer = container->add(shop2, u"Mixer", cls::kMachine);
  open(TreeKind::Plant);
  pick(pump);
  ASSERT_EQ(tree->ModeEvent(nullptr, u"MACHINE"), S_OK);
  QComboBox* shops = form()->AddComboList;
  QComboBox* machines = form()->ComboList;
  const auto items = [](QComboBox* combo) {
    std::string out;
    for (int i = 0; i < combo->count(); ++i) out += qx::toUtf8(combo->itemText(i).toStdU16String()) + "|";
    return out;
  };
  // As a user's choice: the entry becomes current, then the change handler runs.
  const auto choose = [](QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  };
  ASSERT_EQ(shops->count(), 3);  // two shops and the "new" entry
  EXPECT_EQ(shops->currentIndex(), 0);
  ASSERT_EQ(machines->count(), 3);  // Pump, Fan and the "new" entry
  EXPECT_EQ(items(machines).substr(0, 9), "Pump|Fan|");
  EXPECT_EQ(machines->currentIndex(), 0);
  EXPECT_EQ(dump(), "Pump *\n  Bearing\n");

  // Another shop: its machines only, the first one shown.
  choose(shops, 1);
  ASSERT_EQ(machines->count(), 2);
  EXPECT_EQ(items(machines).substr(0, 6), "Mixer|");
  EXPECT_EQ(machines->currentIndex(), 0);
  EXPECT_EQ(dump(), "Mixer *\n");

  // The "new" entry of the object list makes the machine in the chosen shop.
  choose(machines, 1);
  ASSERT_EQ(machines->count(), 3);
  OBJID made = tree->objectList()[1]->objid, up{};
  ASSERT_EQ(container->GetParent(&made, &up), S_OK);
  EXPECT_EQ(up, shop2);
  EXPECT_EQ(tree->Selected()->data->objid, made);

  // Undo keeps the shop and lists its machines again, the chosen one no longer there.
  form()->UpdateActions();
  form()->miUndoClick();
  EXPECT_EQ(shops->currentIndex(), 1);
  ASSERT_EQ(machines->count(), 2);
  EXPECT_EQ(tree->objectList()[0]->objid, mixer);
  EXPECT_EQ(dump(), "Mixer *\n");

  // A new shop has no machines: its list holds only the "new" entry, which is chosen and makes one.
  choose(shops, 2);
  ASSERT_EQ(shops->count(), 4);
  const OBJID shop3 = tree->shopList()[2]->objid;
  ASSERT_EQ(machines->count(), 2);
  made = tree->objectList()[0]->objid;
  ASSERT_EQ(container->GetParent(&made, &up), S_OK);
  EXPECT_EQ(up, shop3);
  EXPECT_EQ(tree->Selected()->data->objid, made);
}

TEST_F(TreeForm, DeletingTheListedMachineOrShopShowsTheNextOne) {
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  container->add(shop2, u"Mixer", cls::kMachine);
  open(TreeKind::Plant);
  pick(pump);
  ASSERT_EQ(tree->ModeEvent(nullptr, u"MACHINE"), S_OK);
  QComboBox* machines = form()->ComboList;
  ASSERT_EQ(machines->count(), 3);  // Pump, Fan and the "new" entry
  EXPECT_EQ(dump(), "Pump *\n  Bearing\n");
  ASSERT_EQ(container->DeleteTree(&pump, INVALID_GUID), S_OK);  // another window deletes it
  ASSERT_EQ(machines->count(), 2);
  EXPECT_EQ(machines->currentIndex(), 0);
  EXPECT_EQ(dump(), "Fan *\n");
  // The same for the shop shown in "SEGMENT" mode.
  ASSERT_EQ(tree->ModeEvent(nullptr, u"SEGMENT"), S_OK);
  EXPECT_EQ(dump().substr(0, 5), "Shop ");
  ASSERT_EQ(container->DeleteTree(&shop, INVALID_GUID), S_OK);
  EXPECT_EQ(form()->AddComboList->currentIndex(), 0);
  EXPECT_EQ(dump().substr(0, 7), "Shop 2 ");
}

TEST_F(TreeForm, ComboRowsAreFramedWithTheTextAfterTheIconPlace) {
  open(TreeKind::Plant);
  pick(pump);
  ASSERT_EQ(tree->ModeEvent(nullptr, u"SEGMENT"), S_OK);
  QComboBox* combo = form()->AddComboList;
  QAbstractItemDelegate* delegate = combo->itemDelegate();
  QStyleOptionViewItem opt;
  opt.initFrom(combo);
  opt.rect = QRect(0, 0, 200, 20);
  opt.state &= ~QStyle::State_Selected;
  QImage img(200, 20, QImage::Format_ARGB32);
  img.fill(Qt::magenta);
  QPainter painter(&img);
  delegate->paint(&painter, opt, combo->model()->index(0, 0));
  painter.end();
  const QColor text = opt.palette.color(QPalette::Text), base = opt.palette.color(QPalette::Base);
  EXPECT_EQ(img.pixelColor(0, 10), text);  // the frame
  EXPECT_EQ(img.pixelColor(1, 10), base);
  // No icon in this class information: the text starts two letters "i" in.
  const int i = opt.fontMetrics.horizontalAdvance(QLatin1Char('i'));
  int first = -1;
  for (int x = 1; x < 199 && first < 0; ++x)
    for (int y = 2; y < 18 && first < 0; ++y)
      if (img.pixelColor(x, y) != base) first = x;
  EXPECT_GE(first, 2 * i);
  EXPECT_LT(first, 2 * i + 4);
}

TEST_F(TreeForm, UndoInsideAMultiChannelPointTakesOneStepAtATime) {
  // A step made in one channel is one step: its undo leaves the step before it alone (an earlier
  // machine was destroyed with the undo of a band made inside a channel).
  const OBJID multi = container->add(model, u"MP", cls::kMultiPoint);
  const OBJID ch1 = container->add(multi, u"Ch1", cls::kPoint);
  const OBJID ch2 = container->add(multi, u"Ch2", cls::kPoint);
  open(TreeKind::Plant);
  pick(pump);
  const GUID key = cls::kTreePlant;
  OBJID machine = INVALID_OBJID;
  ASSERT_EQ(container->CreateObject(&shop, u"New machine", &cls::kMachine, key, &machine), S_OK);
  ASSERT_EQ(container->RenameObject(&p1, u"P1x", key), S_OK);
  ASSERT_EQ(container->RenameObject(&ch1, u"Ch1x", key), S_OK);
  ASSERT_EQ(container->RenameObject(&ch2, u"Ch2x", key), S_OK);
  OBJID band = INVALID_OBJID;
  ASSERT_EQ(container->CreateObject(&ch1, u"Band", &kOther, key, &band), S_OK);
  form()->UpdateActions();
  struct Step {
    const char* undone;
    std::vector<std::string> names;  // p1, ch1, ch2 after the undo
  };
  const Step steps[] = {
      {"the band made inside a channel", {"P1x", "Ch1x", "Ch2x"}},
      {"the second channel's rename", {"P1x", "Ch1x", "Ch2"}},
      {"the first channel's rename", {"P1x", "Ch1", "Ch2"}},
      {"the point's rename", {"P1", "Ch1", "Ch2"}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.undone);
    ASSERT_TRUE(actions->on(u"UNDO"));
    form()->miUndoClick();
    EXPECT_EQ((std::vector<std::string>{objectName(container.get(), p1), objectName(container.get(), ch1),
                                        objectName(container.get(), ch2)}),
              st.names);
    EXPECT_NE(container->CheckObject(&band), S_OK);
    EXPECT_EQ(container->CheckObject(&machine), S_OK) << "the machine made first stays";
  }
  EXPECT_EQ(form()->m_nUndoItem, 11700);  // one step left: the machine's creation
}

// The colours of a row's text at its first pixels of text.
QColor rowBackground(QTreeView* view, const QModelIndex& i) {
  QImage img(view->viewport()->size(), QImage::Format_ARGB32);
  img.fill(Qt::white);
  view->viewport()->render(&img);
  const QRect r = view->visualRect(i);
  return img.pixelColor(r.right() - 2, r.center().y());
}

TEST_F(TreeForm, RowColoursFollowSelectionFocusAndDataMark) {
  open(TreeKind::Plant);
  pick(shop);
  QTreeView* view = form()->TreeView;
  const QPalette pal = view->palette();
  view->setFocus();
  form()->activateWindow();
  const QModelIndex sel = tree->model()->indexOf(node(shop));
  if (view->hasFocus()) {
    EXPECT_EQ(rowBackground(view, sel), pal.color(QPalette::Highlight));
  }
  view->clearFocus();
  form()->setFocus();
  EXPECT_FALSE(view->hasFocus());
  EXPECT_EQ(rowBackground(view, sel), pal.color(QPalette::Disabled, QPalette::Text));
  // An unselected row is not filled.
  EXPECT_EQ(rowBackground(view, tree->model()->indexOf(node(plant))), pal.color(QPalette::Base));
}

using ScreenshotTreeForm = TreeForm;
TEST_F(ScreenshotTreeForm, PlantTree) {
  const treotest::TextLanguage english(1033);
  open(TreeKind::Plant, 1033);
  pick(pump);
  const QImage image = qx::test::screenshot(form(), "container_tree_form");
  // The chosen machine is shown with its ancestors open, selected, and in the pages.
  EXPECT_EQ(shownRows(image), "Plants -\n  Plant A -\n    Shop 1 -\n      Pump + *\n      Fan\n");
  EXPECT_EQ(form()->m_pShownNode, node(pump));
  // Its popup menu at the row: the items in menu order, greyed where the machine's actions are off
  // (the first of its shop cannot move up; nothing to paste or undo).
  const QRect row = form()->TreeView->visualRect(tree->model()->indexOf(node(pump)));
  form()->PopupAt(row.center());
  QMenu* menu = form()->PopupMenu;
  ASSERT_TRUE(qx::test::pumpUntil([&] { return menu->isVisible(); }));
  const QImage shot = qx::test::screenshot(menu, "container_tree_menu");
  std::string items;
  int darkestOn = 255, darkestOff = 255;  // the darkest text of the enabled and of the greyed items
  for (QAction* a : menu->actions()) {
    if (!a->isVisible()) continue;
    items += a->isSeparator() ? std::string("-") : a->text().toStdString() + (a->isEnabled() ? "" : " (off)");
    items += "\n";
    // Each item drawn in its place, the greyed ones lighter.
    const QRect r = menu->actionGeometry(a);
    EXPECT_FALSE(qx::test::inkRect(shot, r.adjusted(2, 0, 0, 0)).isEmpty()) << items;
    if (a->isSeparator()) continue;
    int& darkest = a->isEnabled() ? darkestOn : darkestOff;
    darkest = std::min(darkest, qx::test::darkest(shot, r));
  }
  EXPECT_LT(darkestOn + 40, darkestOff);
  EXPECT_EQ(items,
            "Delete\n-\nRename\nMove &up (off)\nMove &down\n-\nCut\nCopy\nPaste (off)\n-\n"
            "Export Structure...\nImport Structure... (off)\n-\nUndo (off)\n");
  menu->hide();
}

// An object deleted on another workstation while this tree shows it or an object below it: the
// selection goes to the deleted object's parent and the pages show that, also when they hold edits
// they cannot store (those of a deleted object, which have nowhere to go). The tree was left
// without a selection, the pages showing the deleted object.
TEST_F(TreeForm, AnObjectDeletedElsewhereHandsTheSelectionToItsParent) {
  struct Case {
    const char* what;
    bool shopDeleted;  // else the shown machine itself
    HRESULT apply;
  };
  const Case cases[] = {
      {"the shown machine", false, S_OK},
      {"the shown machine, its pages holding edits", false, S_FALSE},
      {"the shown machine's shop", true, S_OK},
      {"the shown machine's shop, the pages holding edits", true, S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each an only child: no sibling takes the selection.
    OBJID p = container->add(plants, u"Plant B", cls::kPlant);
    const OBJID s = container->add(p, u"Shop B", cls::kMachineShop);
    const OBJID m = container->add(s, u"Mixer", cls::kMachine);
    pages->apply = S_OK;
    open(TreeKind::Plant);
    pick(m);
    pages->apply = c.apply;
    frame->dataEvents.clear();
    OBJID gone = c.shopDeleted ? s : m;
    const OBJID parent = c.shopDeleted ? p : s;
    ASSERT_EQ(container->DeleteTree(&gone, INVALID_GUID), S_OK);
    form()->Timer1Timer();
    EXPECT_EQ(tree->Selected(), node(parent));
    EXPECT_EQ(frame->dataEvents.empty() ? INVALID_OBJID : frame->dataEvents.back().objects.front(), parent);
    ASSERT_EQ(container->DeleteTree(&p, INVALID_GUID), S_OK);
  }
}


}  // namespace
}  // namespace streetest
