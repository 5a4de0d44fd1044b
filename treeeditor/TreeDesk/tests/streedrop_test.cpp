// Moving, copying and linking in the container tree against the fake container: when a node
// takes the slot's objects, the drop loop with its dialog answers, refusals, retries and limits,
// cut and paste, a mouse drag inside the tree view, the twin in a multi-channel point and the
// element models linked into a machine model.
#include <QDropEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QLineEdit>
#include <QMimeData>
#include <QTreeView>

#include "deliveredconfig.h"
#include "findframe.h"
#include "movecopy.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "streeformfixture.h"
#include "userproperties.h"

namespace streetest {
namespace {

using treedesk::TreeKind;
using treedesk::TZELTMoveCopyForm;

std::string resText(UINT id) { return qx::toUtf8(std::u16string(TResLoader().w(id).view())); }
std::string limitMessage(UINT id, unsigned limit) {
  std::string t = resText(id);
  const auto at = t.find("%u");
  if (at != std::string::npos) t.replace(at, 2, std::to_string(limit));
  return t;
}

class TreeDrop : public TreeForm {
 public:
  // One answer of the move/copy dialog: its result, the name typed (null: as offered), and
  // whether the container's injected copy failures stop before it is given.
  struct Answer {
    int choice;
    const char16_t* name = nullptr;
    bool healCopies = false;
  };

  void SetUp() override {
    TreeForm::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObjectDragDrop,
                               slot.put_void()),
              S_OK);
    slot->SetData(nullptr);
    frame->services[CLSID_EditObjectDragDrop] = qx::ComPtr<IUnknown>(static_cast<IEditObjectDragDrop*>(slot.get()));
    rules->rules = {{cls::kPlant, {cls::kMachineShop}, {}},
                    {cls::kMachineShop, {cls::kMachine, cls::kDrk210}, {}},
                    {cls::kMachine, {cls::kMachineModel}, {}},
                    {cls::kPoint, {kOther}, {}}};
  }
  void TearDown() override {
    if (slot) slot->SetData(nullptr);
    TreeForm::TearDown();
  }
  // Opens the tree and answers its dialogs from `answers` (the last one repeats).
  void openAnswering(TreeKind kind) {
    open(kind);
    form()->RunMoveCopyDialog = [this](TZELTMoveCopyForm* dlg) {
      const Answer a = answers.empty() ? Answer{2} : answers[std::min(dialogs, answers.size() - 1)];
      ++dialogs;
      offered.push_back(dlg->edtName->isHidden() ? "-" : dlg->edtName->text().toStdString());
      if (a.name) dlg->edtName->setText(QString::fromStdU16String(a.name));
      if (a.healCopies) container->failFrom("CopyObject", 1, S_OK);
      return a.choice;
    };
  }
  // Puts the objects with their classes into the slot.
  void put(const std::vector<OBJID>& objects) {
    qx::ComPtr<IDragOBJIDInit> list;
    ASSERT_EQ(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, list.put_void()),
              S_OK);
    for (const OBJID& id : objects) {
      GUID k;
      container->GetObjectClass(&id, &k);
      list->SetInitInfo(&id, &k);
    }
    slot->SetData(list.get());
  }
  // The names of the object's children, comma-separated.
  std::string children(const OBJID& parent) const {
    qx::ObjInfoHolder info;
    if (FAILED(container->EnumChildren(&parent, 7, info.get()))) return "?";
    std::string out;
    for (const auto& n : info.names()) out += (out.empty() ? "" : ",") + qx::toUtf8(n);
    return out;
  }
  size_t childCount(const OBJID& parent) const {
    qx::ObjInfoHolder info;
    return SUCCEEDED(container->EnumChildren(&parent, 1, info.get())) ? info->nCount : 0;
  }
  bool slotHolds() const {
    qx::ComPtr<IDragOBJID> list;
    return SUCCEEDED(slot->QueryData(IID_IDragOBJID, list.put_void())) && list && list->GetCount() > 0;
  }
  void paste(const OBJID& target) { form()->TreeViewDragDrop(node(target), QPoint(-1, -1), true); }

  qx::ComPtr<IEditObjectDragDrop> slot;
  std::vector<Answer> answers;
  size_t dialogs = 0;
  std::vector<std::string> offered;
};

TEST_F(TreeDrop, CanDropOnFollowsTheSlotAndTheTarget) {
  const OBJID models = container->add(root, u"Models", cls::kMachineModelsRoot);
  const OBJID element = container->add(models, u"Elem", cls::kElementModel);
  const OBJID device = container->add(shop, u"Device", cls::kDrk210);
  openAnswering(TreeKind::Plant);
  const auto record = [&](const OBJID& id) {
    treedesk::tagNode r;
    r.objid = id;
    container->GetObjectClass(&id, &r.clsid);
    return r;
  };
  struct Case {
    const char* what;
    std::vector<OBJID> slot;  // empty: an empty slot
    bool otherObject;         // the slot holds something that is not an object list
    OBJID target;
    bool accepted;
    bool dialog;
  };
  const Case cases[] = {
      {"empty slot", {}, false, shop, false, true},
      {"not an object list", {}, true, shop, false, true},
      {"a machine on a shop", {fan}, false, shop, true, true},
      {"a machine on a plant", {fan}, false, plant, false, true},
      {"a data source is never copied", {device}, false, shop, false, true},
      {"an element model on a machine model links", {element}, false, model, true, false},
      {"an element model on a shop", {element}, false, shop, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slot->SetData(nullptr);
    if (c.otherObject) slot->SetData(static_cast<IClassesInfo*>(info.get()));
    if (!c.slot.empty()) put(c.slot);
    form()->m_bShowPasteDialog = !c.dialog;
    const auto r = record(c.target);
    EXPECT_EQ(form()->CanDropOn(&r), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(form()->m_bShowPasteDialog, c.dialog);
    }
  }
  // "PASTE_FROM" follows the answer for the selected node.
  put({fan});
  pick(shop);
  EXPECT_TRUE(actions->on(u"PASTE_FROM"));
  pick(plant);
  EXPECT_FALSE(actions->on(u"PASTE_FROM"));
  // A paste on a node that takes nothing does nothing.
  paste(plant);
  EXPECT_EQ(dialogs, 0u);
}

TEST_F(TreeDrop, DropLoopAnswersRefusalsRetriesAndLimits) {
  const auto target = [&](const char16_t* name, unsigned machines, std::vector<const char16_t*> named = {}) {
    const OBJID t = container->add(plant, name, cls::kMachineShop);
    for (unsigned i = 0; i < machines; ++i)
      container->add(t, u"M" + qx::toUtf16(std::to_string(i)), cls::kMachine);
    for (const char16_t* n : named) container->add(t, n, cls::kMachine);
    return t;
  };
  const OBJID tCopy = target(u"T copy", 0), tCancel = target(u"T cancel", 0), tTaken = target(u"T taken", 0, {u"Pump"}),
              tRetry = target(u"T retry", 0), t199 = target(u"T 199", 199), t199b = target(u"T 199b", 199),
              t200 = target(u"T 200", 200);
  openAnswering(TreeKind::Plant);
  struct Case {
    const char* what;
    std::vector<OBJID> objects;
    OBJID target;
    std::vector<Answer> answers;
    unsigned failCopyFrom;  // 0: no injected copy failure
    std::string expected;   // the target's children; "#n": n children
    std::vector<std::string> offered;
    std::vector<std::string> boxes;
    unsigned copies;  // CopyObject calls
  };
  const std::string notPlaced = resText(1033) + "!\n\n" + resText(12330);
  const Case cases[] = {
      {"copy under a new name", {pump}, tCopy, {{4098, u"Pump 2"}}, 0, "Pump 2", {"Pump"}, {}, 1},
      {"cancel", {pump}, tCancel, {{2}}, 0, "", {"Pump"}, {}, 0},
      {"a taken name asks again", {pump}, tTaken, {{4098}, {4098, u"Pump B"}}, 0, "Pump,Pump B", {"Pump", "Pump"},
       {resText(12329) + "\n\n" + resText(12330)}, 2},
      {"the retry repeats only the failed object", {pump, fan}, tRetry, {{4098}, {4098, nullptr, true}}, 2,
       "Pump,Fan", {"-", "-"}, {notPlaced}, 3},
      {"199 machines and one more", {pump}, t199, {{4098}}, 0, "#200", {"Pump"}, {}, 1},
      {"199 machines and two more", {pump, fan}, t199b, {{4098}}, 0, "#199", {}, {limitMessage(17809, 200)}, 0},
      {"200 machines and one more", {pump}, t200, {{4098}}, 0, "#200", {}, {limitMessage(17809, 200)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.objects);
    answers = c.answers;
    dialogs = 0;
    offered.clear();
    boxes.clear();
    if (c.failCopyFrom) container->failFrom("CopyObject", c.failCopyFrom, E_FAIL);
    const unsigned before = container->calls("CopyObject");
    pick(c.target);
    paste(c.target);
    container->failFrom("CopyObject", 1, S_OK);
    if (c.expected.starts_with("#"))
      EXPECT_EQ(childCount(c.target), std::stoul(c.expected.substr(1)));
    else
      EXPECT_EQ(children(c.target), c.expected);
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(container->calls("CopyObject") - before, c.copies);
    EXPECT_TRUE(form()->m_bShowPasteDialog);
  }
  EXPECT_EQ(children(shop), "Pump,Fan");  // the sources stay
  EXPECT_EQ(form()->m_nUndoItem, 11705);
}

TEST_F(TreeDrop, CutThenPasteMovesAndASecondPasteCopies) {
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  const OBJID shop3 = container->add(plant, u"Shop 3", cls::kMachineShop);
  openAnswering(TreeKind::Plant);
  answers = {{4098}};
  pick(fan);
  form()->miCutClick();
  EXPECT_TRUE(form()->m_bCutPending);
  EXPECT_EQ(children(shop), "Pump,Fan");  // nothing moves before the paste
  pick(shop2);
  ASSERT_TRUE(actions->on(u"PASTE_FROM"));
  form()->miInsertClick();
  EXPECT_EQ(children(shop), "Pump");
  EXPECT_EQ(children(shop2), "Fan");
  EXPECT_EQ(form()->m_nUndoItem, 11704);
  EXPECT_FALSE(form()->m_bCutPending);
  // The slot keeps the (moved) object: the next paste copies it.
  ASSERT_TRUE(slotHolds());
  pick(shop3);
  form()->miInsertClick();
  EXPECT_EQ(children(shop2), "Fan");
  EXPECT_EQ(children(shop3), "Fan");
  EXPECT_EQ(form()->m_nUndoItem, 11705);
  EXPECT_TRUE(boxes.empty()) << boxes[0];
  // Copy, then paste through the shell action.
  pick(pump);
  ASSERT_TRUE(form()->RunCommand(u"COPY_TO"));
  pick(shop3);
  ASSERT_TRUE(form()->RunCommand(u"PASTE_FROM"));
  EXPECT_EQ(children(shop3), "Fan,Pump");
  EXPECT_EQ(children(shop), "Pump");
}

// A device is never copied, but a cut one moves to where its class may be created (its link
// goes with it) and nowhere else.
TEST_F(TreeDrop, ACutDeviceMovesWhereItsClassMayBeCreatedAndIsNeverCopied) {
  const OBJID device = container->add(shop, u"Collector", cls::kDrk210);
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  openAnswering(TreeKind::Plant);
  answers = {{4098}};
  pick(device);
  EXPECT_FALSE(actions->on(u"COPY_TO"));
  ASSERT_TRUE(actions->on(u"CUT"));
  form()->miCutClick();
  const auto takes = [&](const OBJID& target) {
    treedesk::tagNode r;
    r.objid = target;
    container->GetObjectClass(&target, &r.clsid);
    return form()->CanDropOn(&r);
  };
  EXPECT_TRUE(takes(shop2));
  EXPECT_FALSE(takes(plant));  // no device of its class is made under a plant
  EXPECT_FALSE(takes(fan));
  pick(shop2);
  ASSERT_TRUE(actions->on(u"PASTE_FROM"));
  form()->miInsertClick();
  EXPECT_EQ(children(shop), "Pump,Fan");
  EXPECT_EQ(children(shop2), "Collector");
  EXPECT_EQ(form()->m_nUndoItem, 11704);
  // Once moved, the slot's device is not pasted again as a copy.
  pick(shop);
  EXPECT_FALSE(actions->on(u"PASTE_FROM"));
  EXPECT_TRUE(boxes.empty()) << boxes[0];
}

// With the delivered creation structures a cut monitor moves onto a machine, and not onto a
// machine that holds a monitor already, a machine shop or a plant; it is never copied; a machine
// is pasted into a shop with its monitor.
TEST_F(TreeDrop, DropsFollowTheDeliveredCreationStructures) {
  auto props = qx::ComPtr<treedesk::UserProperties>::attach(new treedesk::UserProperties());
  props->FormStruct(treotest::DeliveredFile("CreateStruct.cfg").string());
  const TCreateStructList* delivered = nullptr;
  ASSERT_EQ(props->GetClassStruct(&cls::kTreePlant, 0, &delivered), S_OK);
  rules->rules = *delivered;
  info->categories[cls::kCatDataSource] = {cls::kDrk210, cls::kPcx25, cls::kDrk410, cls::kDrk411, cls::kStatDev};
  for (const GUID& g : {cls::kDrk410, cls::kDrk411, cls::kStatDev}) info->viewers[g] = {cls::kTreePlant};
  const OBJID monitor = container->add(fan, u"Monitor", cls::kDrk410);
  container->add(pump, u"Held", cls::kStatDev);
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  const OBJID bare = container->add(shop2, u"Bare", cls::kMachine);
  openAnswering(TreeKind::Plant);
  const auto takes = [&](const OBJID& target) {
    treedesk::tagNode r;
    r.objid = target;
    container->GetObjectClass(&target, &r.clsid);
    return form()->CanDropOn(&r);
  };
  pick(monitor);
  form()->miCutClick();
  ASSERT_TRUE(form()->m_bCutPending);
  const struct {
    const char* what;
    OBJID target;
    bool cut;
    bool accepted;
  } cases[] = {
      {"a cut monitor onto a machine", bare, true, true},
      {"onto a machine holding a monitor", pump, true, false},
      {"onto a machine shop", shop2, true, false},
      {"onto a plant", plant, true, false},
      {"a copied monitor onto a machine", bare, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form()->m_bCutPending = c.cut;
    EXPECT_EQ(takes(c.target), c.accepted);
  }
  form()->m_bCutPending = true;
  answers = {{4098}};
  pick(bare);
  form()->miInsertClick();
  EXPECT_EQ(children(bare), "Monitor");
  EXPECT_EQ(children(fan), "");
  // The machine goes into another shop with the monitor it holds.
  put({bare});
  form()->m_bCutPending = false;
  EXPECT_TRUE(takes(shop));
  pick(shop);
  form()->miInsertClick();
  EXPECT_EQ(children(shop), "Pump,Fan,Bare");
  EXPECT_TRUE(boxes.empty()) << boxes[0];
}

TEST_F(TreeDrop, CutAndPasteKeepsANameLongerThanTheUsualFieldWhole) {
  const std::u16string name(300, u'f');
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  const OBJID longFan = container->add(shop, name, cls::kMachine);
  openAnswering(TreeKind::Plant);
  answers = {{4098}};
  pick(longFan);
  form()->miCutClick();
  pick(shop2);
  form()->miInsertClick();
  EXPECT_EQ(children(shop2), qx::toUtf8(name));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TreeDrop, PasteOfACutObjectDeletedMeanwhileIsReportedNotTakenAsAMove) {
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  openAnswering(TreeKind::Plant);
  answers = {{4098}, {2}};
  pick(fan);
  form()->miCutClick();
  const int undoBefore = form()->m_nUndoItem;
  ASSERT_EQ(container->DeleteTree(&fan, INVALID_GUID), S_OK);  // another window deletes it
  pick(shop2);
  ASSERT_TRUE(actions->on(u"PASTE_FROM"));
  form()->miInsertClick();
  EXPECT_EQ(children(shop2), "");
  EXPECT_EQ(boxes.size(), 1u) << "nothing was moved: the user is told";
  EXPECT_EQ(dialogs, 2u) << "the dialog is offered again, as for a failed copy";
  EXPECT_EQ(form()->m_nUndoItem, undoBefore) << "no move to undo";
}

TEST_F(TreeDrop, MouseDragCarriesOnlyAMarkerAndItsEndEmptiesTheSlot) {
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  openAnswering(TreeKind::Plant);
  answers = {{4098}};
  pick(shop2);
  pick(fan);
  QTreeView* view = form()->TreeView;
  form()->TreeViewStartDrag();
  EXPECT_TRUE(form()->m_fOnDragDrop);
  ASSERT_TRUE(slotHolds());
  const QPoint at = view->visualRect(tree->model()->indexOf(node(shop2))).center();
  QMimeData marker, foreign;
  marker.setData(QStringLiteral("application/x-qx-treedesk-slot"), QByteArray());
  foreign.setText(QStringLiteral("Fan"));
  // Drag events go to the widget that accepted the drag's entry.
  const auto enter = [&](const QMimeData* data) {
    QDragEnterEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &e);
  };
  const auto over = [&](const QMimeData* data) {
    enter(data);
    QDragMoveEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &e);
    return e.isAccepted();
  };
  const auto drop = [&](const QMimeData* data) {
    enter(data);
    QDropEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &e);
  };
  EXPECT_TRUE(over(&marker));
  EXPECT_FALSE(over(&foreign));
  drop(&foreign);
  EXPECT_EQ(dialogs, 0u);
  drop(&marker);
  EXPECT_EQ(dialogs, 1u);
  EXPECT_EQ(children(shop2), "Fan");
  form()->TreeViewEndDrag();
  EXPECT_FALSE(form()->m_fOnDragDrop);
  EXPECT_FALSE(slotHolds());
}

TEST_F(TreeDrop, AMouseDropThatMovesWaitsForThePagesToKeepTheirEdits) {
  // A drop made while a cut is pending moves the dragged object, whose old place is destroyed:
  // edits its pages cannot store first would be left to an object that is gone.
  const OBJID shop2 = container->add(plant, u"Shop 2", cls::kMachineShop);
  openAnswering(TreeKind::Plant);
  answers = {{4098}};
  pick(pump);
  form()->miCutClick();
  pick(shop2);
  pick(fan);
  pages->apply = E_FAIL;
  form()->TreeViewStartDrag();
  form()->TreeViewDragDrop(node(shop2), QPoint(10, 10), false);
  EXPECT_EQ(dialogs, 0u);
  EXPECT_EQ(children(shop), "Pump,Fan");
  EXPECT_EQ(children(shop2), "");
  pages->apply = S_OK;
  form()->TreeViewDragDrop(node(shop2), QPoint(10, 10), false);
  form()->TreeViewEndDrag();
  EXPECT_EQ(children(shop), "Pump");
  EXPECT_EQ(children(shop2), "Fan");
}

TEST_F(TreeDrop, PasteIntoAChannelCreatesTheTwinAndOneUndoRemovesBoth) {
  info->viewers[cls::kPoint].push_back(cls::kTreePlant);
  const OBJID multi = container->add(model, u"MP", cls::kMultiPoint);
  const OBJID ch1 = container->add(multi, u"Ch1", cls::kPoint);
  const OBJID ch2 = container->add(multi, u"Ch2", cls::kPoint);
  const OBJID source = container->add(plant, u"Band", kOther);
  openAnswering(TreeKind::Plant);
  ASSERT_EQ(container->RenameObject(&source, u"Band A", cls::kTreePlant), S_OK);  // the step before
  answers = {{4098}};
  put({source});
  pick(ch1);
  ASSERT_TRUE(actions->on(u"PASTE_FROM"));
  form()->miInsertClick();
  EXPECT_EQ(children(ch1), "Band A");
  EXPECT_EQ(children(ch2), "Band A");
  ASSERT_TRUE(actions->on(u"UNDO"));
  form()->miUndoClick();
  EXPECT_EQ(children(ch1), "");
  EXPECT_EQ(children(ch2), "");
  char16_t name[32] = {};
  DWORD length = 0;
  ASSERT_EQ(container->GetObjectName(&source, 32, name, &length), S_OK);
  EXPECT_EQ(std::u16string(name), u"Band A") << "the step before the paste stays";
  EXPECT_EQ(form()->m_nUndoItem, 11702);
}

TEST_F(TreeDrop, ElementModelsLinkByDeviceTypeWithoutADialog) {
  const OBJID models = container->add(root, u"Models", cls::kMachineModelsRoot);
  const OBJID mm = container->add(models, u"Fan model", cls::kMachineModel);
  const OBJID full = container->add(models, u"Full model", cls::kMachineModel);
  const OBJID elements = container->add(root, u"Elements", cls::kElementModelsRoot);
  const OBJID e1 = container->add(elements, u"E1", cls::kElementModel);
  const OBJID e2 = container->add(elements, u"E2", cls::kElementModel);
  for (const OBJID& id : {mm, full, e1}) setDeviceType(container.get(), id, 9);
  setDeviceType(container.get(), e2, 10);
  for (int i = 0; i < 64; ++i) container->add(full, u"L" + qx::toUtf16(std::to_string(i)), cls::kElementModel);
  openAnswering(TreeKind::Model);
  pick(mm);
  pick(full);
  const std::string mismatch = resText(15041), duplicate = resText(12341), limit = limitMessage(17811, 64);
  struct Case {
    const char* what;
    OBJID object;
    OBJID target;
    std::string expected;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"a matching element model is linked", e1, mm, "E1", {}},
      {"the same one again is a duplicate", e1, mm, "E1", {duplicate}},
      {"another device type", e2, mm, "E1", {mismatch}},
      {"64 element models take no more", e1, full, "#64", {limit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put({c.object});
    boxes.clear();
    form()->TreeViewDragDrop(node(c.target), QPoint(10, 10), false);
    if (c.expected.starts_with("#"))
      EXPECT_EQ(childCount(c.target), std::stoul(c.expected.substr(1)));
    else
      EXPECT_EQ(children(c.target), c.expected);
    EXPECT_EQ(boxes, c.boxes);
  }
  EXPECT_EQ(dialogs, 0u);
  EXPECT_EQ(form()->m_nPasteChoice, 4100);
  EXPECT_EQ(form()->m_nUndoItem, 11700);
}

TEST_F(TreeDrop, AddElementModelsSkipsMismatchesAndStopsAtTheLimit) {
  const OBJID models = container->add(root, u"Models", cls::kMachineModelsRoot);
  const OBJID mm = container->add(models, u"Fan model", cls::kMachineModel);
  const OBJID full = container->add(models, u"Full model", cls::kMachineModel);
  const OBJID elements = container->add(root, u"Elements", cls::kElementModelsRoot);
  const OBJID e1 = container->add(elements, u"E1", cls::kElementModel);
  const OBJID e2 = container->add(elements, u"E2", cls::kElementModel);
  const OBJID e3 = container->add(elements, u"E3", cls::kElementModel);
  for (const OBJID& id : {mm, full, e1, e3}) setDeviceType(container.get(), id, 9);
  setDeviceType(container.get(), e2, 10);
  for (int i = 0; i < 64; ++i) container->add(full, u"L" + qx::toUtf16(std::to_string(i)), cls::kElementModel);
  open(TreeKind::Plant);
  put({e1, e2, e3});
  EXPECT_EQ(form()->AddElementModels(cls::kMachineModel, mm), 1);  // only the model tree adds
  open(TreeKind::Model);
  put({e1, e2, e3});  // closing a tree empties the slot
  EXPECT_EQ(form()->AddElementModels(cls::kMachine, mm), 1);
  boxes.clear();
  EXPECT_EQ(form()->AddElementModels(cls::kMachineModel, mm), S_OK);
  EXPECT_EQ(childCount(mm), 2u);  // e1 and e3, linked without a name
  EXPECT_EQ(boxes, std::vector<std::string>{resText(15041)});
  boxes.clear();
  EXPECT_EQ(form()->AddElementModels(cls::kMachineModel, full), 1);
  EXPECT_EQ(boxes, std::vector<std::string>{limitMessage(17811, 64)});
  EXPECT_EQ(childCount(full), 64u);
}

// A link made before an element model is refused still has its points numbered within the model
// (they kept the element model's own numbers, which the model's other points already hold).
TEST_F(TreeDrop, AddElementModelsNumbersThePointsOnceALinkIsMade) {
  const OBJID models = container->add(root, u"Models", cls::kMachineModelsRoot);
  const OBJID elements = container->add(root, u"Elements", cls::kElementModelsRoot);
  const OBJID fits = container->add(elements, u"Fits", cls::kElementModel);
  const OBJID other = container->add(elements, u"Other", cls::kElementModel);
  setDeviceType(container.get(), fits, 9);
  setDeviceType(container.get(), other, 10);
  struct Case {
    const char* what;
    std::vector<OBJID> added;
    HRESULT result;
  };
  const Case cases[] = {{"refused first", {other, fits}, S_OK}, {"refused last", {fits, other}, 1}};
  std::vector<std::pair<OBJID, qx::ComPtr<PointStorage>>> points;
  for (const Case& c : cases) {
    const OBJID model = container->add(models, qx::toUtf16(c.what), cls::kMachineModel);
    setDeviceType(container.get(), model, 9);
    auto s = qx::makeObject<PointStorage>();
    ASSERT_EQ(CoCreateInstance(CLSID_PtLinkTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, s->tmpl.put_void()),
              S_OK);
    container->setInstance(container->add(model, u"P", cls::kPoint), static_cast<IDataStorage*>(s.get()));
    points.emplace_back(model, s);
  }
  open(TreeKind::Model);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    put(cases[i].added);
    boxes.clear();
    EXPECT_EQ(form()->AddElementModels(cls::kMachineModel, points[i].first), cases[i].result);
    EXPECT_EQ(childCount(points[i].first), 2u);  // the point and the link
    EXPECT_EQ(boxes, std::vector<std::string>{resText(15041)});
    EXPECT_EQ(points[i].second->written, 1);
  }
}


// The Add element model window: a find frame hosting the objects buffer of element models.
class TreeAddWindow : public TreeDrop {
 public:
  static void SetUpTestSuite() {
    TreeDrop::SetUpTestSuite();
    ASSERT_TRUE(qx::test::oncePerHome([] {
      const auto lib = std::filesystem::canonical(qx::test::componentPath("TreeDesk")).string();
      return qx::test::runRegsvr({"-s", lib}) == 0;
    }));
  }
};

TEST_F(TreeAddWindow, AddsTheChosenElementModelsAndClosesWithItsFrame) {
  const OBJID models = container->add(root, u"Models", cls::kMachineModelsRoot);
  const OBJID mm = container->add(models, u"Fan model", cls::kMachineModel);
  const OBJID elements = container->add(root, u"Elements", cls::kElementModelsRoot);
  const OBJID e1 = container->add(elements, u"E1", cls::kElementModel);
  const OBJID e2 = container->add(elements, u"E2", cls::kElementModel);
  setDeviceType(container.get(), mm, 9);
  setDeviceType(container.get(), e1, 9);
  setDeviceType(container.get(), e2, 10);
  openAnswering(TreeKind::Model);
  pick(mm);
  ASSERT_TRUE(actions->on(u"ADD"));
  form()->miAddExternClick();
  treedesk::TFindFrame* frame = tree->findFrame();
  ASSERT_NE(frame, nullptr);
  QPointer<treedesk::TZELTFindFrameForm> window = frame->form();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->pnlButton->isHidden());
  EXPECT_EQ(window->windowTitle().toStdString(), resText(1036));
  // The frame names its window and its page, and serves only the slot and the class information.
  QWidget* w = nullptr;
  EXPECT_EQ(frame->FindPanelControl(u"FindFrame", &w, 0), S_OK);
  EXPECT_EQ(w, window.data());
  ASSERT_EQ(frame->FindPanelControl(u"FindObj", &w, 0), S_OK);
  EXPECT_EQ(w->parentWidget(), window.data());
  qx::ComPtr<IUnknown> service;
  EXPECT_EQ(frame->QueryObject(CLSID_DragOBJID, IID_IUnknown, service.put_void()), E_FAIL);
  EXPECT_EQ(frame->QueryObject(CLSID_ClassesInfo, IID_IClassesInfo, service.put_void()), S_OK);
  EXPECT_EQ(frame->QueryObject(SID_UserProperties, IID_IUnknown, service.put_void()), E_FAIL);
  EXPECT_EQ(frame->QueryObject(CLSID_EditObjectDragDrop, IID_IEditObjectDragDrop, service.put_void()), S_OK);
  // The page lists the element models; Add links the matching ones into the machine model.
  auto* list = w->findChild<QTreeWidget*>(QStringLiteral("Objects"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  list->selectAll();
  boxes.clear();
  QTest::mouseClick(window->btnAdd, Qt::LeftButton);
  EXPECT_EQ(childCount(mm), 1u);
  EXPECT_EQ(boxes, std::vector<std::string>{resText(15041)});
  EXPECT_TRUE(window->isVisible());  // shown again after the box
  // Enter in the list adds too: the element model is there already.
  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);
  boxes.clear();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(boxes, std::vector<std::string>{resText(12341)});
  EXPECT_EQ(childCount(mm), 1u);
  // A second Add while the window shows reuses it; losing the activation hides it; the tree's
  // showing brings it back.
  form()->miAddExternClick();
  EXPECT_EQ(tree->findFrame(), frame);
  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(window.data(), &deactivate);
  EXPECT_FALSE(window->isVisible());
  tree->Command(F_EO_SHOW);
  EXPECT_TRUE(window->isVisible());
  // Esc closes the window (posted); the frame goes with it.
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_TRUE(window);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
  EXPECT_EQ(tree->findFrame(), nullptr);
  // The tree's end closes an open Add window.
  form()->miAddExternClick();
  window = tree->findFrame()->form();
  ASSERT_TRUE(window);
  close();
  EXPECT_FALSE(window);
}

}  // namespace
}  // namespace streetest
