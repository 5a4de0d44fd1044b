// The container tree control over the fake container.
#include "qx/qt_app.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>
#include <thread>

#include "containertree.h"
#include "containertree_form.h"
#include "movecopy.h"
#include "pagefixture.h"
#include "qx/screenshot.h"

namespace {

using namespace qx::editctl;

// The two ids differ only in their first field. TreeClassesInfo tests for this one alone, so
// kNoIconClass stands for every class that has no picture of its own.
const CLSID kPumpClass = {0x5A5A0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID kNoIconClass = {0x5A5A0002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The shared 16-pixel list: image 5 blue, and the pictures added to it from index 40 on.
class TreeImageList final : public QxImageList {
 public:
  // Forty null images come first, so index 5 is the only filled slot and the first picture
  // appended gets index 40, the number the expected trees show for Motor.
  TreeImageList() : images(40) {
    images[5] = QImage(16, 16, QImage::Format_ARGB32);
    images[5].fill(Qt::blue);
  }
  int ImageSize() const override { return 16; }
  int Count() const override { return static_cast<int>(images.size()); }
  // Gives null both for an index out of range, such as the -1 of a class without icon, and for a
  // slot whose image was never filled. The pointer refers into the vector, so it holds only until
  // the list grows.
  const QImage* Image(int i) const override {
    if (i < 0 || i >= Count()) return nullptr;
    const QImage& image = images[static_cast<size_t>(i)];
    return image.isNull() ? nullptr : &image;
  }
  // Pictures are only ever appended, so the count itself changes with each addition and can serve
  // as the revision.
  unsigned Revision() const override { return static_cast<unsigned>(images.size()); }
  std::vector<QImage> images;
};

// Class information: "Pump" with image 5, any other class without icon; pictures "pic,N" give N.
class TreeClassesInfo final : public qx::ComObject<TreeClassesInfo, IClassesInfo> {
 public:
  TreeImageList list;
  LPCWSTR GetClassName(REFCLSID) override { return u""; }
  const CLSID* FindClassByName(LPCWSTR) override { return nullptr; }
  HICON LoadClassIcon(REFCLSID, LONG) override { return nullptr; }
  LPCWSTR GetClassIconLocation(REFCLSID) override { return u""; }
  HICON LoadIconFromLocation(LPCWSTR, LONG) override { return nullptr; }
  // Only the 16-pixel size has a list; a request for another size gets null.
  HIMAGELIST GetImageList(LONG size) override { return size == 16 ? &list : nullptr; }
  // The -1 means the class has no picture; the tree then shows its default one, as the Motor nodes
  // do.
  LONG GetClassImageIndex(REFCLSID clsid, LONG) override { return clsid == kPumpClass ? 5 : -1; }
  // The rfind call with position 0 is a prefix test. "pic,7" passes it, substr(4) leaves "7" and
  // the result is 7; "none", an empty text or null gives -1.
  LONG GetLocationImageIndex(LPCWSTR loc, LONG) override {
    const std::u16string s = loc ? loc : u"";
    return s.rfind(u"pic,", 0) == 0 ? std::stol(qx::toUtf8(s.substr(4))) : -1;
  }
  // A null icon still takes a slot, as an empty image, so the returned index is always that of the
  // entry just appended.
  LONG AddIcon(HICON icon, LONG) override {
    list.images.push_back(icon ? *icon : QImage());
    return static_cast<LONG>(list.images.size() - 1);
  }
  HRESULT EnumClassViewers(REFCLSID, DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategories(GUID_BUFFER_tag* p) override {
    *p = {0, nullptr};
    return S_OK;
  }
  HRESULT EnumCategoryClasses(REFGUID, GUID_BUFFER_tag* p) override {
    *p = {0, nullptr};
    return S_OK;
  }
  HRESULT EnumViewers(DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  LPCWSTR GetClassDisplayName(REFCLSID clsid) override { return clsid == kPumpClass ? u"Pump" : u"Thing"; }
};

// The fixture puts a chain of three objects, Plant over Pump over Motor, into the fake container.
// A test opens the tree with show(), changes things through the widget, the container or event(),
// and compares the text from dump(), which covers names, pictures, overlays and nesting at once.
// Each test closes its tree itself before TearDown takes the services away.
class ContainerTree : public pagetest::PageTest {
 protected:
  // The base set-up goes first because the frame and the container used below belong to it. Both
  // services are registered here, before a test opens its tree.
  void SetUp() override {
    PageTest::SetUp();
    info = qx::makeObject<TreeClassesInfo>();
    frame->setService(SID_ClassesInfo, info.get());
    // If this fails, SetUp returns at once and the test body is skipped, but TearDown still runs.
    // That is why TearDown tests slot before using it.
    ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObjectDragDrop,
                               slot.put_void()),
              S_OK);
    frame->setService(CLSID_EditObjectDragDrop, slot.get());
    // Each call returns the new object's id, which is the parent of the next one, so the order of
    // the three lines makes the chain.
    plant = container->add(container->root(), u"Plant", kPumpClass);
    pump = container->add(plant, u"Pump", kPumpClass);
    motor = container->add(pump, u"Motor", kNoIconClass);
  }
  void TearDown() override {
    // The automatic answer is set through a free function and not through the fixture, so it has
    // to be cleared here or it would answer the paste menu of a later test.
    SetPasteMenuAutoAnswer({});
    if (slot) slot->SetData(nullptr);
    frame->setService(SID_ClassesInfo, nullptr);
    frame->setService(CLSID_EditObjectDragDrop, nullptr);
    PageTest::TearDown();
  }
  // The control is created before F_EO_UPDATE, which loads the nodes into it. The checks are
  // EXPECT because the ASSERT macros return without a value and cannot stand in a function that
  // returns a pointer.
  TSimpleContainerTree* show(const OBJID& root) {
    auto* tree = open<TSimpleContainerTree>(root);
    QWidget* control = nullptr;
    EXPECT_EQ(tree->GetControl(&control, 0), S_OK);
    EXPECT_EQ(tree->Command(F_EO_UPDATE), S_OK);
    return tree;
  }
  // "name[image/overlay](children)"
  static std::string dump(QTreeWidgetItem* n) {
    // The picture index is in data role UserRole + 11 and the overlay in UserRole + 12. A role
    // that was never set reads as 0, so "/0" means no overlay.
    std::string s = n->text(0).toStdString() + "[" + std::to_string(n->data(0, Qt::UserRole + 11).toInt()) + "/" +
                    std::to_string(n->data(0, Qt::UserRole + 12).toInt()) + "]";
    if (n->childCount()) {
      s += "(";
      // The recursion follows the items that exist, expanded or not, so a dump also shows children
      // loaded under a collapsed node.
      for (int i = 0; i < n->childCount(); ++i) s += (i ? " " : "") + dump(n->child(i));
      s += ")";
    }
    return s;
  }
  // Only the first top-level item is written, which is the object the tree was opened on. A tree
  // without nodes gives an empty string.
  static std::string dump(TSimpleContainerTree* tree) {
    auto* tv = tree->form()->TreeView;
    return tv->topLevelItemCount() ? dump(tv->topLevelItem(0)) : "";
  }
  // Sends the tree a batch of one row and one code, as the container would. The row and the holder
  // are locals that end with this call, so a tree that acts on the event later must have taken its
  // own copy.
  static HRESULT event(TSimpleContainerTree* tree, DWORD code, const OBJID& id, const OBJID& parent, const CLSID& clsid,
                       DWORD flags, std::u16string name, std::u16string note = u"") {
    qx::ObjInfoRow row;
    row.id = id;
    row.parent = parent;
    row.clsid = clsid;
    row.flags = flags;
    row.name = std::move(name);
    row.note = std::move(note);
    qx::ObjInfoHolder info;
    EXPECT_EQ(qx::fillObjInfo(std::span(&row, 1), 0x1C7, info.get()), S_OK);
    // The codes are an array parallel to the rows; with a single row the address of the parameter
    // is enough.
    return tree->OnContainerNotify(info.get(), 1, &code);
  }

  qx::ComPtr<TreeClassesInfo> info;
  qx::ComPtr<IEditObjectDragDrop> slot;
  OBJID plant{}, pump{}, motor{};
};

// Loading a node brings in its children and their children, so a node can show children while its
// own loaded mark is still 0.
TEST_F(ContainerTree, LoadsTwoLevelsWithImagesAndAdvisesTheRoot) {
  auto* tree = show(plant);
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0](Motor[40/0]))") << "a class without icon gets the default picture";
  // The list starts with forty slots, so the first picture added to it gets index 40.
  EXPECT_EQ(tree->defaultImage(), 40);
  EXPECT_EQ(container->containerSubscribers(), 1u);
  EXPECT_EQ(tree->NodeData(tree->FindNode(plant))->loaded, 1);
  EXPECT_EQ(tree->NodeData(tree->FindNode(pump))->loaded, 0) << "its children are there, theirs are not";
  // Bearing lies three levels below the plant, deeper than the first load reaches. Expanding the
  // pump sets its loaded mark to 1, and the new object is in the tree after that.
  container->add(motor, u"Bearing", kNoIconClass);
  tree->FindNode(pump)->setExpanded(true);
  EXPECT_EQ(tree->NodeData(tree->FindNode(pump))->loaded, 1);
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0](Motor[40/0](Bearing[40/0])))");
  close(tree);
  EXPECT_EQ(container->containerSubscribers(), 0u) << "unbinding unadvises";
}

TEST_F(ContainerTree, EventsTableGivesTheseTrees) {
  auto* tree = show(plant);
  // This id is made up and the container has no such object, so whatever the tree shows for it
  // comes from the event rows alone.
  const OBJID valve = {{0x77, 1, 1, {0}}, 9};
  // The steps share one tree and each expects the state left by the one before, so a row cannot be
  // moved or dropped without changing the texts after it. With code 0x20000, flag 0x40000 gives
  // overlay 1, 0x80000 gives 2 and both give 3. With code 0x80000 the picture comes from the note:
  // "pic,7" gives 7, and "none" gives -1 and not the default 40.
  const struct {
    const char* what;
    DWORD code;
    OBJID id, parent;
    DWORD flags;
    std::u16string name, note;
    std::string tree;
  } steps[] = {
      {"created", 0x1000, valve, pump, 0, u"Valve", u"", "Plant[5/0](Pump[5/0](Motor[40/0] Valve[5/0]))"},
      {"renamed", 0x4000, valve, pump, 0, u"Valve2", u"", "Plant[5/0](Pump[5/0](Motor[40/0] Valve2[5/0]))"},
      {"shortcut flag", 0x20000, valve, pump, 0x40000, u"", u"", "Plant[5/0](Pump[5/0](Motor[40/0] Valve2[5/1]))"},
      {"link flag", 0x20000, valve, pump, 0x80000, u"", u"", "Plant[5/0](Pump[5/0](Motor[40/0] Valve2[5/2]))"},
      {"both flags", 0x20000, valve, pump, 0xC0000, u"", u"", "Plant[5/0](Pump[5/0](Motor[40/0] Valve2[5/3]))"},
      {"neither flag", 0x20000, valve, pump, 0, u"", u"", "Plant[5/0](Pump[5/0](Motor[40/0] Valve2[5/0]))"},
      {"own picture", 0x80000, valve, pump, 0x2000000, u"", u"pic,7", "Plant[5/0](Pump[5/0](Motor[40/0] Valve2[7/0]))"},
      {"picture without icon", 0x80000, motor, pump, 0x2000000, u"", u"none", "Plant[5/0](Pump[5/0](Motor[-1/0] Valve2[7/0]))"},
      {"created under an unknown parent", 0x1000, {{0x78, 1, 1, {0}}, 1}, {{0x79, 1, 1, {0}}, 1}, 0, u"X", u"",
       "Plant[5/0](Pump[5/0](Motor[-1/0] Valve2[7/0]))"},
      {"deleted", 0x2000, valve, pump, 0, u"", u"", "Plant[5/0](Pump[5/0](Motor[-1/0]))"},
  };
  for (const auto& s : steps) {
    // Every step passes kPumpClass, even the one for the motor. Motor's picture still becomes -1
    // there, which shows that the note decides and not the class.
    event(tree, s.code, s.id, s.parent, kPumpClass, s.flags, s.name, s.note);
    EXPECT_EQ(dump(tree), s.tree) << s.what;
  }
  // The deleted record's slot is reused by the next node.
  size_t freeSlots = 0;
  // Each comparison adds 1 for an empty slot. Only the deleted valve leaves one; the object under
  // the unknown parent never became a node and took none.
  for (auto* r : tree->nodeTable()) freeSlots += r == nullptr;
  EXPECT_EQ(freeSlots, 1u);
  event(tree, 0x1000, valve, pump, kPumpClass, 0, u"Valve3");
  freeSlots = 0;
  for (auto* r : tree->nodeTable()) freeSlots += r == nullptr;
  EXPECT_EQ(freeSlots, 0u);
  close(tree);
}

// The container runtime calls its subscribers on its pool threads: the nodes change on the
// tree's thread, once its events are handled.
TEST_F(ContainerTree, EventsFromAnotherThreadChangeTheNodesOnTheTreesThread) {
  auto* tree = show(plant);
  const OBJID valve = {{0x77, 1, 1, {0}}, 9};
  // The join makes sure the notification has fully returned before the next check. This thread has
  // handled no events in between, so the node must still be missing.
  std::thread([&] { event(tree, 0x1000, valve, pump, kPumpClass, 0, u"Valve"); }).join();
  EXPECT_EQ(tree->FindNode(valve), nullptr) << "not touched on the container's thread";
  // pumpUntil runs this thread's event loop, and that is where the queued change is carried out.
  EXPECT_TRUE(qx::test::pumpUntil([&] { return tree->FindNode(valve) != nullptr; }));
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0](Motor[40/0] Valve[5/0]))");
  // A batch still queued when the tree is closed goes with its form; it never reaches the freed
  // tree.
  std::thread([&] { event(tree, 0x2000, valve, pump, kPumpClass, 0, u""); }).join();
  // A QPointer turns null when its widget is destroyed, so it can be tested after close(), when
  // the tree pointer may no longer be used.
  QPointer<QWidget> form = tree->form();
  close(tree);
  EXPECT_TRUE(form.isNull());
  // Gives anything still queued for the closed tree a chance to run; the test passes if nothing
  // touches freed memory here.
  QCoreApplication::processEvents();
}

TEST_F(ContainerTree, ReorderedEventReloadsTheParentAndKeepsTheSelection) {
  // The valve has to be in the container itself, since the reload asks the container for the
  // children and would not find one known only from an event.
  const OBJID valve = container->add(pump, u"Valve", kPumpClass);
  auto* tree = show(plant);
  tree->FindNode(pump)->setExpanded(true);
  tree->form()->TreeView->setCurrentItem(tree->FindNode(valve));
  event(tree, 0x40000, valve, pump, kPumpClass, 0, u"Valve");
  // The reload may replace the items below the pump, so the node is looked up again by its id and
  // the old pointer is not kept.
  QTreeWidgetItem* after = tree->FindNode(valve);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(tree->form()->TreeView->currentItem(), after);
  EXPECT_TRUE(tree->FindNode(pump)->isExpanded());
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0](Motor[40/0] Valve[5/0]))");
  // Alt+Up asks the container to move the selected object; this one refuses.
  QTest::keyClick(tree->form()->TreeView, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(boxes.size(), 1u) << "the fake container cannot reorder: the failure is shown";
  close(tree);
}

// Pump1 already exists under the pump, so the numbering from one passes over it: the first call
// makes Pump2 and the second, which finds both taken, Pump3.
TEST_F(ContainerTree, CreatedObjectsAreNumberedFromOne) {
  container->add(pump, u"Pump1", kPumpClass);
  auto* tree = show(plant);
  QTreeWidgetItem* node = tree->FindNode(pump);
  ASSERT_EQ(tree->CreateChild(node, kPumpClass), S_OK);
  ASSERT_EQ(tree->CreateChild(node, kPumpClass), S_OK);
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0](Motor[40/0] Pump1[5/0] Pump2[5/0] Pump3[5/0]))");
  close(tree);
}

TEST_F(ContainerTree, DroppedObjectsArePastedWithTheirNamesAndCancelChangesNothing) {
  const OBJID a = container->add(container->root(), u"A", kPumpClass);
  const OBJID b = container->add(container->root(), u"B", kPumpClass);
  const OBJID c = container->add(container->root(), u"C", kPumpClass);
  auto* tree = show(plant);
  qx::ComPtr<IDragOBJIDInit> list;
  ASSERT_EQ(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, list.put_void()), S_OK);
  // The same class goes with all three ids. The order of the entries is also the order in which
  // the pasted nodes appear: A, B, C.
  for (const OBJID* id : {&a, &b, &c}) list->SetInitInfo(id, &kPumpClass);
  slot->SetData(list.get());
  // Starts as true so that the check below also fails if the paste form never asked for an answer.
  bool nameShown = true;
  SetPasteMenuAutoAnswer([&](TMoveCopyForm& f) {
    nameShown = !f.edtName->isHidden();
    return kPasteCancel;
  });
  // Cancelling gives S_FALSE, a success code, so a caller can tell it from a paste that was done
  // (S_OK) and from a failure.
  EXPECT_EQ(tree->DropOn(tree->FindNode(motor), QPoint(10, 10)), S_FALSE);
  EXPECT_FALSE(nameShown) << "several objects: no name field";
  const std::string before = dump(tree);
  EXPECT_EQ(before, "Plant[5/0](Pump[5/0](Motor[40/0]))");
  // From here on the form is answered with kPasteTree. The slot still holds the three-object list,
  // because the cancelled drop did not empty it.
  SetPasteMenuAutoAnswer([](TMoveCopyForm&) { return kPasteTree; });
  ASSERT_EQ(tree->DropOn(tree->FindNode(pump), QPoint(10, 10)), S_OK);
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0](Motor[40/0] A[5/0] B[5/0] C[5/0]))");
  // Pasting them again fails (the names are taken): reported once.
  ASSERT_NE(tree->DropOn(tree->FindNode(pump), QPoint(10, 10)), S_OK);
  // Three objects could not be pasted but one box appears: the failure is reported for the drop
  // and not for each object.
  EXPECT_EQ(boxes.size(), 1u);
  // One object: the name field carries its name and the typed name is used.
  slot->SetObjid(&a, &kPumpClass);
  SetPasteMenuAutoAnswer([](TMoveCopyForm& f) {
    EXPECT_EQ(f.edtName->text(), QStringLiteral("A"));
    // The target is now the motor, which has no children, so the typed name is free there.
    f.edtName->setText(QStringLiteral("A copy"));
    return kPasteObject;
  });
  ASSERT_EQ(tree->DropOn(tree->FindNode(motor), QPoint(10, 10)), S_OK);
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0](Motor[40/0](A copy[5/0]) A[5/0] B[5/0] C[5/0]))");
  // Nothing in the slot but a non-list object: refused.
  slot->SetData(info.get());
  EXPECT_EQ(tree->DropOn(tree->FindNode(motor), QPoint(10, 10)), E_NOINTERFACE);
  close(tree);
}

TEST_F(ContainerTree, RefusedRenameOfALongNameShowsTheWholeStoredName) {
  // A name longer than the usual 256-character field: a refused rename puts it back whole.
  const std::u16string longName(300, u'n');
  // The long-named object and "Valve" are siblings, which makes the rename below a name clash that
  // the container refuses.
  const OBJID valve = container->add(pump, longName, kPumpClass);
  container->add(pump, u"Valve", kPumpClass);
  auto* tree = show(plant);
  tree->FindNode(pump)->setExpanded(true);
  QTreeWidgetItem* node = tree->FindNode(valve);
  ASSERT_NE(node, nullptr);
  // Setting the text from code raises the same item change as finishing an edit in the view, so
  // the rename runs without opening an editor.
  node->setText(0, QStringLiteral("Valve"));  // the label edit: the name is taken
  EXPECT_EQ(boxes.size(), 1u);
  // All 300 characters must return; a copy cut to a fixed buffer would differ here.
  EXPECT_EQ(node->text(0).toStdU16String(), longName);
  close(tree);
}

// While a button is down only the press itself may move the selection. mouseDown is the gate,
// lastNode is the node last passed on and contextNode the one last asked for, so the test follows
// all three next to the view's current item.
TEST_F(ContainerTree, SelectionHoldsWhileAMouseButtonIsDown) {
  auto* tree = show(plant);
  auto* form = tree->form();
  // The form needs a size and must be shown, and the pump expanded, or the rows would have no
  // rectangles to click on.
  form->resize(300, 240);
  form->show();
  QTreeWidget* tv = form->TreeView;
  QWidget* port = tv->viewport();
  tree->FindNode(pump)->setExpanded(true);
  QTreeWidgetItem *plantNode = tree->FindNode(plant), *pumpNode = tree->FindNode(pump),
                  *motorNode = tree->FindNode(motor);
  // The rectangle is read anew on every call because the rows move when nodes come and go.
  const auto rowOf = [&](QTreeWidgetItem* n) { return tv->visualItemRect(n).center(); };
  // The press makes its own node current and passes it on.
  QTest::mousePress(port, Qt::LeftButton, {}, rowOf(motorNode));
  ASSERT_TRUE(form->mouseDown);
  EXPECT_EQ(tv->currentItem(), motorNode);
  EXPECT_EQ(form->lastNode, motorNode);
  EXPECT_EQ(form->contextNode, motorNode);
  // While the button is down no other change goes through.
  const struct {
    const char* what;
    std::function<void()> attempt;
  } attempts[] = {
      {"by program", [&] { tv->setCurrentItem(pumpNode); }},
      {"by key", [&] { QTest::keyClick(tv, Qt::Key_Up); }},
  };
  for (const auto& a : attempts) {
    a.attempt();
    EXPECT_EQ(tv->currentItem(), motorNode) << a.what;
    EXPECT_TRUE(motorNode->isSelected()) << a.what;
    EXPECT_EQ(form->lastNode, motorNode) << a.what << ": nothing passed on";
  }
  EXPECT_EQ(form->contextNode, pumpNode) << "the refused node is the context node";
  QTest::mouseRelease(port, Qt::LeftButton, {}, rowOf(motorNode));
  EXPECT_FALSE(form->mouseDown);
  // The same call was refused in the loop above, so its success now shows that the release lifted
  // the block.
  tv->setCurrentItem(pumpNode);
  EXPECT_EQ(tv->currentItem(), pumpNode);
  EXPECT_EQ(form->lastNode, pumpNode);
  // A sweep with the button held from below the rows over the plant selects nothing.
  const QPoint below(rowOf(motorNode).x(), tv->visualItemRect(motorNode).bottom() + 30);
  // Makes sure the point 30 pixels below the last row really hits no item; otherwise the press
  // would select one and the sweep would prove nothing.
  ASSERT_EQ(tv->itemAt(below), nullptr);
  QTest::mousePress(port, Qt::LeftButton, {}, below);
  QTest::mouseMove(port, rowOf(plantNode));
  EXPECT_EQ(tv->currentItem(), pumpNode);
  EXPECT_EQ(form->lastNode, pumpNode);
  QTest::mouseRelease(port, Qt::LeftButton, {}, rowOf(plantNode));
  // The context menu takes the mouse and its release: the selection is free again.
  QTest::mousePress(port, Qt::RightButton, {}, rowOf(motorNode));
  ASSERT_TRUE(form->mouseDown);
  // The request for the menu is built and sent by hand, at the place of the press, so the test
  // does not depend on the platform turning a right press into one.
  QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, rowOf(motorNode), port->mapToGlobal(rowOf(motorNode)));
  QApplication::sendEvent(port, &menuAsked);
  EXPECT_TRUE(form->pmContainer->isVisible());
  EXPECT_FALSE(form->mouseDown);
  // An open popup keeps the mouse to itself, so it is closed before the clicks that follow.
  form->pmContainer->close();
  tv->setCurrentItem(plantNode);
  EXPECT_EQ(tv->currentItem(), plantNode);
  EXPECT_EQ(form->lastNode, plantNode);
  // A current node deleted from outside while the button is down hands the selection on.
  QTest::mousePress(port, Qt::LeftButton, {}, rowOf(motorNode));
  ASSERT_EQ(tv->currentItem(), motorNode);
  // After this event motorNode points to a deleted item. Only pumpNode and nodes read from the
  // view are used from here on.
  event(tree, 0x2000, motor, pump, kNoIconClass, 0, u"");
  EXPECT_EQ(dump(tree), "Plant[5/0](Pump[5/0])");
  ASSERT_NE(tv->currentItem(), nullptr);
  // With its only child gone the pump is next in line, and lastNode has to follow although the
  // button is still down.
  EXPECT_EQ(tree->NodeData(tv->currentItem())->objid, pump);
  EXPECT_EQ(form->lastNode, tv->currentItem());
  QTest::mouseRelease(port, Qt::LeftButton, {}, rowOf(pumpNode));
  close(tree);
}

// A pane that records the selections posted to it.
class SelectionPane : public TBaseEditObject {
 public:
  // Holds the event type and the object id, copied when the event arrives, because the sender's
  // list may hold another object later.
  std::vector<std::pair<DWORD, OBJID>> got;
  // The widget can also be deleted by its parent. The QPointer is null then, deleting null does
  // nothing, and GetControl makes a new widget when asked again.
  QPointer<QWidget> control;
  HRESULT GetControl(QWidget** pp, DWORD) override {
    if (!control) control = new QWidget;
    *pp = control;
    return S_OK;
  }
  void DestroyControl() override { delete control.data(); }
  // Only an event that carries exactly one object is recorded. Others also return S_OK but do not
  // count towards the two entries the test waits for.
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* d) override {
    qx::ComPtr<IDragOBJID> l;
    if (d && SUCCEEDED(d->QueryInterface(IID_IDragOBJID, l.put_void())) && l->GetCount() == 1)
      got.emplace_back(type, *l->GetObjid(0));
    return S_OK;
  }
};

TEST_F(ContainerTree, SelectionIsPostedToEveryNamedPane) {
  qx::fakes::PanelControlDataClass records;
  QWidget host;
  frame->setPanelControl(u"Host", &host);
  std::vector<SelectionPane*> panes;
  for (const char16_t* name : {u"Pages", u"Chart"}) {
    auto* pane = new SelectionPane();
    pane->SetFrame(frame.get(), FALSE);
    auto rec = qx::fakes::FakePanelControlData::create();
    pane->SetPanelControlData(rec.get());
    // The name has to match the one given to setPanelControl above; it ties the pane to the host
    // widget.
    rec->SetName(u"Host", F_PCD_S_PARENTNAME);
    pane->Command(F_EO_UPDATECONTROL);
    frame->setPanelObject(name, static_cast<IEditObject*>(pane));
    panes.push_back(pane);
  }
  auto* tree = open<TSimpleContainerTree>(plant);
  auto data = qx::fakes::FakePanelControlData::create();
  // The two names are separated by a semicolon and a space and end in a comma; the list must still
  // give just Pages and Chart.
  data->SetName(u"Pages; Chart,", F_PCD_S_EVENTSRC);
  // The pane names are set before the control is made and loaded, because the load already posts a
  // selection. This is why the test does not use show().
  tree->SetPanelControlData(data.get());
  QWidget* control = nullptr;
  tree->GetControl(&control, 0);
  tree->Command(F_EO_UPDATE);
  tree->form()->TreeView->setCurrentItem(tree->FindNode(pump));
  // The selections are posted, not delivered within the call, so the event loop must run until
  // both panes have two.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return panes[0]->got.size() == 2 && panes[1]->got.size() == 2; }));
  for (auto* pane : panes) {
    // The reload selects the first node, then the user the pump; the selection list is one
    // object, read when the events arrive.
    EXPECT_EQ(pane->got[0].first, 1u);
    EXPECT_EQ(pane->got[1].first, 1u);
    EXPECT_EQ(pane->got[1].second, pump);
  }
  tree->SetPanelControlData(nullptr);
  close(tree);
  // The frame lets go of the panes before their references are released below, so it never holds a
  // pane that is gone.
  for (const char16_t* name : {u"Pages", u"Chart"}) frame->setPanelObject(name, nullptr);
  for (auto* pane : panes) {
    pane->SetFrame(nullptr, FALSE);
    pane->NondelegatingRelease();
  }
}

using ScreenshotContainerTree = ContainerTree;

// The alias gives the picture tests a suite name of their own, so a filter can pick them while
// they share the fixture above.
TEST_F(ScreenshotContainerTree, TreeOfAPlant) {
  auto* tree = show(plant);
  auto* form = tree->form();
  form->resize(300, 240);
  form->show();
  tree->FindNode(pump)->setExpanded(true);
  const QImage image = qx::test::screenshot(form, QStringLiteral("qxeditctl_containertree"));
  // Equal sizes mean that a point in the form is the same pixel in the image, which all the pixel
  // counts below rely on.
  ASSERT_EQ(image.size(), form->size());
  QTreeWidget* tv = form->TreeView;
  // The tree fills the form, without border or header.
  EXPECT_EQ(tv->geometry(), form->rect());
  EXPECT_EQ(tv->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(tv->isHeaderHidden());
  // The bounds are inclusive, as QRect's right() and bottom() are the last pixels inside it.
  const auto pixels = [&](const QRect& r, const std::function<bool(QColor)>& match) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += match(image.pixelColor(x, y));
    return n;
  };
  const QColor base = tv->palette().color(QPalette::Base);
  // Top to bottom: the plant, its pump one level in, the pump's motor two levels in, each with
  // its picture at the row's start (the class's blue one, the form's grey default one for the
  // motor's class) and its name after it; the first node is selected.
  const struct {
    OBJID id;
    QString name;
    QColor picture;
    bool selected;
  } rows[] = {{plant, QStringLiteral("Plant"), Qt::blue, true},
              {pump, QStringLiteral("Pump"), Qt::blue, false},
              {motor, QStringLiteral("Motor"), Qt::gray, false}};
  QRect above;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    QTreeWidgetItem* node = tree->FindNode(row.id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(0), row.name);
    EXPECT_EQ(node->isSelected(), row.selected);
    // visualItemRect is in the viewport's coordinates, so the corner is mapped to the form before
    // it is used on the image.
    const QRect r(tv->viewport()->mapTo(form, tv->visualItemRect(node).topLeft()), tv->visualItemRect(node).size());
    ASSERT_TRUE(form->rect().contains(r));
    if (!above.isNull()) {
      // QRect's bottom() is top + height - 1, so a row that follows without a gap starts one pixel
      // after it.
      EXPECT_EQ(r.top(), above.bottom() + 1) << "the next row";
      EXPECT_EQ(r.left(), above.left() + 19) << "one level in";
    }
    above = r;
    // The picture as the view draws it (a selected one tinted by the selection).
    const QIcon icon = node->icon(0);
    EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), row.picture);
    const QColor drawn =
        icon.pixmap(QSize(16, 16), row.selected ? QIcon::Selected : QIcon::Normal).toImage().pixelColor(8, 8);
    // The picture has 256 pixels; asking for 200 leaves room for some that are covered or blended
    // at the edge.
    EXPECT_GE(pixels(QRect(r.left(), r.top(), 24, r.height()), [&](QColor c) { return c == drawn; }), 200)
        << "a 16 x 16 picture";
    // The row's own colour, line by line far right of its name: the selection's for the selected
    // node (shaded from top to bottom), the view's base for the others.
    const QRect inner = r.adjusted(0, 1, 0, -1);
    // Samples the background two pixels from the right end, where no name reaches. It is taken for
    // each line because the selection's shade changes from top to bottom.
    const auto back = [&](int y) { return image.pixelColor(inner.right() - 2, y); };
    const QColor middle = back(inner.center().y());
    const QColor highlight = tv->palette().color(QPalette::Highlight);
    if (row.selected)
      EXPECT_TRUE(std::abs(middle.red() - highlight.red()) < 16 && std::abs(middle.green() - highlight.green()) < 16 &&
                  std::abs(middle.blue() - highlight.blue()) < 16)
          << middle.name().toStdString() << " for " << highlight.name().toStdString();
    else
      EXPECT_EQ(middle, base);
    // Compares each pixel with the background of its own line, so the shading of the selected row
    // is not counted as drawing.
    const auto differs = [&](const QRect& area) {
      int n = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y) != back(y);
      return n;
    };
    const int textWidth = tv->fontMetrics().horizontalAdvance(row.name);
    EXPECT_GT(differs(QRect(inner.left() + 24, inner.top(), textWidth, inner.height())), 10) << "its name is drawn";
    // The name starts 24 pixels into the row; 8 more after its measured width allow for glyphs
    // that reach past it. The area checked next must be plain background.
    const int after = inner.left() + 24 + textWidth + 8;
    EXPECT_EQ(differs(QRect(after, inner.top(), inner.right() - 4 - after, inner.height())), 0)
        << "nothing after its name";
  }
  EXPECT_EQ(tv->currentItem(), tree->FindNode(plant));
  // Nothing below the last row.
  const QRect rest(0, above.bottom() + 1, form->width(), form->height() - above.bottom() - 1);
  EXPECT_EQ(pixels(rest, [&](QColor c) { return c != base; }), 0);
  close(tree);
}

}  // namespace
