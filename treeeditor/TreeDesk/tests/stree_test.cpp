// The container tree's node model against the fake container, checked as text dumps: loading
// depths, transparent machine models, hidden entries, container event batches, selection and
// the undo journal of the tree's key.
#include "qx/qt_app.h"

#include "qx/screenshot.h"
#include "streefixture.h"

namespace {

using streetest::TreeFixture;
using treedesk::TreeKind;
namespace cls = treedesk::cls;

using TreeModel = TreeFixture;

TEST_F(TreeModel, LoadsTwoLevelsThenOneLevelPerExpand) {
  open(TreeKind::Plant);
  EXPECT_EQ(dump(), "Plants *\n  Plant A\n    Shop 1\n");
  EXPECT_TRUE(node(plants)->data->loaded);
  EXPECT_FALSE(node(plant)->data->loaded);
  EXPECT_TRUE(node(plants)->expanded);
  // The view asks for more only where the record is not loaded.
  auto* m = tree->model();
  EXPECT_FALSE(m->canFetchMore(m->indexOf(node(plants))));
  EXPECT_TRUE(m->canFetchMore(m->indexOf(node(plant))));
  m->fetchMore(m->indexOf(node(plant)));
  EXPECT_EQ(dump(), "Plants *\n  Plant A\n    Shop 1\n      Pump\n      Fan\n");
  // Expanding the view's node loads the next level through the model.
  tree->form()->TreeView->expand(m->indexOf(node(shop)));
  EXPECT_EQ(dump(), "Plants *\n  Plant A\n    Shop 1\n      Pump\n        Bearing\n      Fan\n");
}

TEST_F(TreeModel, HiddenMachineModelIsTransparentAndItsDeletionRemovesItsChildren) {
  open(TreeKind::Analysis);
  expand(plant);
  expand(shop);
  EXPECT_EQ(dump(), "Plants *\n  Plant A\n    Shop 1\n      Pump\n        P1\n        Bearing\n      Fan\n");
  EXPECT_EQ(node(p1)->data->hiddenParent, model);
  EXPECT_EQ(tree->FindNodeByHiddenParent(model), node(p1));
  const size_t before = liveRecords();
  // Loading the machine again adds neither a second hidden entry nor duplicates.
  tree->LoadChildren(node(pump), pump, 1);
  EXPECT_EQ(liveRecords(), before);
  ASSERT_EQ(container->DeleteTree(&model, INVALID_GUID), S_OK);
  EXPECT_EQ(dump(), "Plants *\n  Plant A\n    Shop 1\n      Pump\n      Fan\n");
  EXPECT_EQ(liveRecords(), before - 3);  // the hidden entry and the two children
}

TEST_F(TreeModel, HiddenClassesShowOnlyUnderOutOfRoutePoints) {
  const OBJID route = container->add(shop, u"Route", cls::kOutOfRoute);
  container->add(route, u"Loose", streetest::kOther);
  container->add(shop, u"Stray", streetest::kOther);
  open(TreeKind::Analysis);
  expand(plant);
  expand(shop);
  EXPECT_NE(dump().find("      Route\n        Loose\n"), std::string::npos) << dump();
  EXPECT_EQ(dump().find("Stray"), std::string::npos);
}

TEST_F(TreeModel, CollectorClassesFollowTheLanguage) {
  container->add(shop, u"Collector", cls::kPcx25);
  open(TreeKind::Plant, 1033);
  expand(plant);
  EXPECT_EQ(dump().find("Collector"), std::string::npos);
  open(TreeKind::Plant, 1049);
  expand(plant);
  EXPECT_NE(dump().find("Collector"), std::string::npos);
}

TEST_F(TreeModel, ImagesAndOverlays) {
  open(TreeKind::Plant);
  expand(plant);
  // Class image, else the first default image.
  EXPECT_EQ(node(plant)->image, 7);
  EXPECT_EQ(node(shop)->image, 100);
  tree->PictureChanged(shop, u"pics,PUMP", 0x2000000);
  EXPECT_EQ(node(shop)->image, 55);
  EXPECT_EQ(node(shop)->selectedImage, 55);
  struct Case {
    DWORD flags;
    int overlay;
  };
  for (const Case& c : {Case{0x40000, 0}, Case{0x80000, 1}, Case{0xC0000, 2}, Case{0, 2}}) {
    tree->FlagsChanged(plant, c.flags);
    EXPECT_EQ(node(plant)->overlay, c.overlay) << std::hex << c.flags;
  }
  open(TreeKind::Analysis);
  for (auto [state, overlay] : {std::pair{2, -1}, {3, 3}, {4, 3}, {5, 4}, {6, 4}, {7, -1}}) {
    tree->StateChanged(plant, 0xC0000, state);
    EXPECT_EQ(node(plant)->overlay, overlay) << state;
  }
  // The overlay numbers 3 and 4 are the alarm icons.
  EXPECT_EQ(tree->OverlayImage(3), 40);
  EXPECT_EQ(tree->OverlayImage(4), 41);
}

// ---- container events ----

using TreeEvents = TreeFixture;

TEST_F(TreeEvents, BatchesGiveTheseTrees) {
  struct Case {
    const char* name;
    std::function<void(TreeFixture&)> act;
    std::string expected;
  };
  const Case cases[] = {
      {"creation under an unloaded parent adds nothing",
       [](TreeFixture& f) {
         OBJID id;
         f.container->CreateObject(&f.bearing, u"Gear", &cls::kElementModel, INVALID_GUID, &id);
       },
       "Plants *\n  Plant A\n    Shop 1\n      Pump\n      Fan\n"},
      {"objects of one batch keep their own names and container positions",
       [](TreeFixture& f) {
         f.expand(f.shop);
         const OBJID a = f.container->add(f.shop, u"Mixer", cls::kMachine);
         const OBJID b = f.container->add(f.shop, u"Press", cls::kMachine);
         f.container->notify(b, 0x1000);
         f.container->notify(a, 0x1000);
       },
       "Plants *\n  Plant A\n    Shop 1\n      Pump\n        Bearing\n      Fan\n      Mixer\n      Press\n"},
      {"rename and deletion",
       [](TreeFixture& f) {
         f.container->RenameObject(&f.fan, u"Blower", INVALID_GUID);
         f.container->DeleteTree(&f.pump, INVALID_GUID);
       },
       "Plants *\n  Plant A\n    Shop 1\n      Blower\n"},
      {"a hidden model created under a machine shows its children through it",
       [](TreeFixture& f) {
         f.container->allowMoves(true);
         const OBJID m = f.container->add(f.fan, u"Fan model", cls::kMachineModel);
         f.container->add(m, u"Rotor", cls::kElementModel);
         f.container->notify(m, 0x1000);
       },
       "Plants *\n  Plant A\n    Shop 1\n      Pump\n      Fan\n        Rotor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    open(TreeKind::Plant);
    expand(plant);
    container->holdEvents();
    c.act(*this);
    container->releaseEvents();
    EXPECT_EQ(dump(), c.expected);
    close();
    TearDown();
  }
}

TEST_F(TreeEvents, PositionsComeFromOneEnumerationPerParentAndBatch) {
  open(TreeKind::Analysis);
  expand(plant);
  expand(shop);
  expand(pump);
  std::vector<OBJID> made;
  for (int i = 0; i < 5; ++i) made.push_back(container->add(pump, u"Q" + std::u16string(1, u'0' + i), cls::kPoint));
  const unsigned enumBefore = container->calls("EnumChildren"), parentBefore = container->calls("GetParent");
  container->holdEvents();
  for (auto it = made.rbegin(); it != made.rend(); ++it) container->notify(*it, 0x1000);
  container->releaseEvents();
  // One enumeration of the parent for the positions, one per new node for its own children.
  EXPECT_EQ(container->calls("EnumChildren") - enumBefore, 1u + 5u);
  EXPECT_EQ(container->calls("GetParent") - parentBefore, 0u);
  EXPECT_NE(dump().find("      Pump\n        P1\n        Bearing\n        Q0\n        Q1\n        Q2\n        Q3\n        Q4\n"),
            std::string::npos)
      << dump();
}

TEST_F(TreeEvents, ReorderReloadsTheParentKeepingSelectionAndExpansion) {
  container->allowMoves(true);
  open(TreeKind::Plant);
  expand(plant);
  expand(shop);
  tree->Select(node(fan));
  ASSERT_EQ(container->MoveObjectPosition(&fan, -1, INVALID_GUID), S_OK);
  EXPECT_EQ(dump(), "Plants\n  Plant A\n    Shop 1\n      Fan *\n      Pump\n        Bearing\n");
  EXPECT_TRUE(node(shop)->expanded);
}

TEST_F(TreeEvents, DirectCreationSelectsTheNewMachine) {
  open(TreeKind::Plant);
  expand(plant);
  expand(shop);
  OBJID made;
  ASSERT_EQ(tree->CreateChild(shop, cls::kMachine, &made, true), S_OK);
  EXPECT_EQ(qx::toUtf8(node(made)->text), "Machine 1");
  EXPECT_EQ(tree->Selected(), node(made));
  // A creation by someone else does not move the selection.
  OBJID other;
  container->CreateObject(&shop, u"Other", &cls::kMachine, INVALID_GUID, &other);
  EXPECT_EQ(tree->Selected(), node(made));
}

// A container of another process has no undo journal: the tree follows its events all the same.
TEST_F(TreeEvents, WithoutTheContainersJournalCreationsStillShow) {
  container->refuseRollback(true);
  open(TreeKind::Plant);
  expand(plant);
  expand(shop);
  OBJID made;
  ASSERT_EQ(tree->CreateChild(shop, cls::kMachine, &made, true), S_OK);
  ASSERT_NE(node(made), nullptr);
  EXPECT_EQ(tree->Selected(), node(made));
  OBJID other;
  container->CreateObject(&shop, u"Other", &cls::kMachine, INVALID_GUID, &other);
  EXPECT_NE(node(other), nullptr);
}

// ---- selection ----

using TreeSelection = TreeFixture;

TEST_F(TreeSelection, FrameGetsTheObjectAndItsHiddenDescendantsDepthFirst) {
  const OBJID extra = container->add(fan, u"Extra model", cls::kMachineModel);
  const OBJID deep = container->add(extra, u"Deep", streetest::kOther);
  open(TreeKind::Plant);
  expand(plant);
  expand(shop);
  frame->dataEvents.clear();
  frame->userEvents.clear();
  ASSERT_EQ(tree->NodeSelected(node(fan)->data), S_OK);
  ASSERT_EQ(frame->dataEvents.size(), 1u);
  EXPECT_EQ(frame->dataEvents[0].type, 1u);
  EXPECT_EQ(frame->dataEvents[0].objects, (std::vector<OBJID>{fan, extra, deep}));
  EXPECT_EQ(frame->userEvents, std::vector<LONG>{32});
  EXPECT_TRUE(frame->rightPanel.isEnabled());
}

// Hosted by a pane, the tree reports its selection to the frame behind the pane (the null
// service of the pane's lookup), never to the pane itself, which would rebind to the selection
// and reload the tree again and again.
TEST_F(TreeSelection, TheSelectionGoesToTheFrameBehindTheHostingPane) {
  auto editorFrame = qx::makeObject<streetest::TreeFrame>();
  frame->services[GUID_NULL] = qx::ComPtr<IUnknown>(static_cast<IEditObjectFrame*>(editorFrame.get()));
  open(TreeKind::Plant);
  expand(plant);
  frame->dataEvents.clear();
  frame->userEvents.clear();
  editorFrame->dataEvents.clear();
  editorFrame->userEvents.clear();
  ASSERT_EQ(tree->NodeSelected(node(plant)->data), S_OK);
  ASSERT_EQ(editorFrame->dataEvents.size(), 1u);
  EXPECT_EQ(editorFrame->dataEvents[0].type, 1u);
  EXPECT_EQ(editorFrame->dataEvents[0].objects, std::vector<OBJID>{plant});
  EXPECT_EQ(editorFrame->userEvents, std::vector<LONG>{32});
  EXPECT_TRUE(frame->dataEvents.empty());
  EXPECT_TRUE(frame->userEvents.empty());
  close();
  frame->services.erase(GUID_NULL);
}

TEST_F(TreeSelection, RefusalPutsThePreviousSelectionBack) {
  open(TreeKind::Plant);
  tree->form()->m_pPrevSelected = node(plants);
  tree->Select(node(plant));
  frame->refuse = E_ABORT;
  EXPECT_EQ(tree->NodeSelected(node(plant)->data), E_ABORT);
  EXPECT_EQ(tree->Selected(), node(plants));
  // Not ready: the selection object is only emptied.
  frame->dataEvents.clear();
  tree->Command(F_EO_HIDE);
  frame->dataEvents.clear();
  EXPECT_EQ(tree->NodeSelected(node(plant)->data), S_OK);
  EXPECT_TRUE(frame->dataEvents.empty());
}

// ---- the undo journal ----

using TreeJournal = TreeFixture;

TEST_F(TreeJournal, KindsOfThisTreesKeyBecomeUndoCaptions) {
  open(TreeKind::Plant);
  tree->Command(F_EO_ENTERCONTROL);
  EXPECT_EQ(tree->form()->m_nUndoItem, -1);
  OBJID made;
  ASSERT_EQ(tree->CreateChild(shop, cls::kMachine, &made, true), S_OK);
  tree->Command(F_EO_ENTERCONTROL);
  EXPECT_EQ(tree->form()->m_nUndoItem, 11700);
  container->RenameObject(&made, u"Renamed", cls::kTreePlant);
  tree->Command(F_EO_ENTERCONTROL);
  EXPECT_EQ(tree->form()->m_nUndoItem, 11702);
  // Another tree's steps are not this tree's.
  container->RenameObject(&fan, u"Other key", cls::kTreeModel);
  tree->Command(F_EO_ENTERCONTROL);
  EXPECT_EQ(tree->form()->m_nUndoItem, 11702);
  OBJID last;
  tree->LastJournalObject(&last);
  EXPECT_EQ(last, made);
  // Undo through the journal, then unbinding commits the rest of this key only.
  ASSERT_EQ(tree->RollbackJournal(1), S_OK);
  EXPECT_EQ(tree->LastJournalKind(), 1u);
  close();
  const auto journal = container->journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].group, cls::kTreeModel);
}

using ScreenshotContainerTree = TreeFixture;

TEST_F(ScreenshotContainerTree, PlantTree) {
  open(TreeKind::Plant);
  expand(plant);
  expand(shop);
  const QImage image = qx::test::screenshot(tree->form(), "container_tree");
  // The plant tree has no object or shop list: the tree view fills the form.
  QTreeView* view = tree->form()->TreeView;
  EXPECT_FALSE(tree->form()->ComboPanel->isVisibleTo(tree->form()));
  EXPECT_FALSE(tree->form()->AddComboPanel->isVisibleTo(tree->form()));
  EXPECT_EQ(qx::test::rectIn(tree->form(), view), tree->form()->rect());
  // Each level one step in; the machines not loaded yet show their expand mark only when they
  // have children; the root is selected.
  EXPECT_EQ(view->indentation(), 19);
  EXPECT_EQ(shownRows(image), "Plants - *\n  Plant A -\n    Shop 1 -\n      Pump +\n      Fan\n");
  // The selection on the highlight colour while the view has the focus, on the grey-text colour
  // without it (on a real screen the focus may come while the picture is taken).
  const QRect root = view->visualRect(tree->model()->indexOf(node(plants)));
  const QPalette& pal = view->palette();
  const QColor fill =
      image.pixelColor(view->viewport()->mapTo(tree->form(), QPoint(root.right() - 2, root.center().y())));
  EXPECT_TRUE(fill == pal.color(QPalette::Highlight) || fill == pal.color(QPalette::Disabled, QPalette::Text))
      << fill.name().toStdString();
}

}  // namespace
