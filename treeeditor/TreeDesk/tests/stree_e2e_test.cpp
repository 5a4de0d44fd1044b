// The plant tree on a real container (SQLite): creating and reordering through the container, its
// event batches (called from the container's threads) keeping the tree current, undoing through
// the container's journal under the tree's key, and a drop with its undo and its limit.
#include "qx/qt_app.h"

#include <QElapsedTimer>
#include <QLineEdit>

#include "movecopy.h"

#include "qxcont/guids.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "streefixture.h"

namespace {

using streetest::TreeClassesInfo;
using streetest::TreeFrame;
using treedesk::TreeKind;
namespace cls = treedesk::cls;

class TreeOnContainer : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"qxutilcls", "qxeditctl", "qxdatcls", "ZeltValueObjects", "qxcont",
                                           "ArvDatabase", "qxcontsup"});
    }));
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      return IDOK;
    });
    dir = qx::test::makeTempDir("tree");
    qx::ComPtr<IPrivateContainer> p;
    ASSERT_EQ(CoCreateInstance(CLSID_ObjectContainer, nullptr, CLSCTX_INPROC_SERVER, IID_IPrivateContainer,
                               p.put_void()),
              S_OK);
    ASSERT_EQ(p->InitContainer(nullptr, (dir / "Box").u16string().c_str(), qx::kContainerCreate, u"Box"), S_OK);
    ASSERT_EQ(p->QueryInterface(IID_IObjectContainer, container.put_void()), S_OK);
    ASSERT_EQ(container->GetRootObject(&root), S_OK);
    info = qx::makeObject<TreeClassesInfo>();
    frame = qx::makeObject<TreeFrame>();
    frame->services[SID_ClassesInfo] = qx::ComPtr<IUnknown>(static_cast<IClassesInfo*>(info.get()));
  }
  void TearDown() override {
    if (tree) {
      tree->UnbindFromObject();
      tree->SetFrame(nullptr, FALSE);
      tree->NondelegatingRelease();
    }
    if (container) {
      qx::ComPtr<IObjectContainer2> c2;
      if (SUCCEEDED(container->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
    }
    container.reset();
    qx::ui::setMessageBoxAutoAnswer({});
    CoUninitialize();
  }
  // The container calls its subscribers from its own threads; the tree handles the batches on
  // this one. Waits (handling Qt events) until the tree shows that text, at most ten seconds.
  std::string dumpWhen(const std::string& expected) {
    QElapsedTimer t;
    t.start();
    while (dump() != expected && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return dump();
  }
  std::string dump() const {
    std::string out;
    const std::function<void(const treedesk::TTreeNode*, int)> walk = [&](const treedesk::TTreeNode* n, int level) {
      out += std::string(level * 2, ' ') + qx::toUtf8(n->text) + "\n";
      for (const treedesk::TTreeNode* c : n->children) walk(c, level + 1);
    };
    for (const treedesk::TTreeNode* n : tree->model()->roots()) walk(n, 0);
    return out;
  }

  std::filesystem::path dir;
  qx::ComPtr<IObjectContainer> container;
  OBJID root{};
  qx::ComPtr<TreeClassesInfo> info;
  qx::ComPtr<TreeFrame> frame;
  treedesk::TZELTSimpleContainerTree* tree = nullptr;
  std::vector<std::string> boxes;
};

TEST_F(TreeOnContainer, CreateReorderAndUndo) {
  tree = new treedesk::TZELTSimpleContainerTree();
  tree->SetVariant(TreeKind::Plant);
  ASSERT_EQ(tree->Init(), S_OK);
  tree->SetFrame(frame.get(), FALSE);
  QWidget* control = nullptr;
  ASSERT_EQ(tree->GetControl(&control, 0), S_OK);
  control->show();
  ASSERT_EQ(tree->BindToObject(container.get(), &root, 0), S_OK);
  // The plants root is made on the first fill, named without a number.
  ASSERT_EQ(tree->Command(F_EO_UPDATE), S_OK);
  ASSERT_TRUE(boxes.empty()) << boxes[0];
  EXPECT_EQ(dump(), "Plants\n");
  OBJID plant, shop, m1, m2;
  ASSERT_EQ(tree->CreateChild(tree->rootObject(), cls::kPlant, &plant, true), S_OK);
  ASSERT_EQ(tree->CreateChild(plant, cls::kMachineShop, &shop, true), S_OK);
  ASSERT_EQ(tree->CreateChild(shop, cls::kMachine, &m1, true), S_OK);
  ASSERT_EQ(tree->CreateChild(shop, cls::kMachine, &m2, true), S_OK);
  // The object classes are not registered here, so the container raises no creation events (its
  // classes make the objects): loading the tree again shows the new objects.
  tree->LoadChildren(nullptr, tree->rootObject(), 1);
  tree->Expand(tree->FindNode(plant));
  tree->Expand(tree->FindNode(shop));
  EXPECT_EQ(dump(), "Plants\n  Plant 1\n    Machine shop 1\n      Machine 1\n      Machine 2\n");
  tree->Select(tree->FindNode(m2));
  ASSERT_EQ(container->MoveObjectPosition(&m2, -1, cls::kTreePlant), S_OK);
  const std::string reordered = "Plants\n  Plant 1\n    Machine shop 1\n      Machine 2\n      Machine 1\n";
  EXPECT_EQ(dumpWhen(reordered), reordered);
  EXPECT_EQ(tree->Selected(), tree->FindNode(m2));
  EXPECT_EQ(tree->LastJournalKind(), 4u);
  // Undo the reorder, then the second creation.
  ASSERT_TRUE(SUCCEEDED(tree->RollbackJournal(1)));
  const std::string created = "Plants\n  Plant 1\n    Machine shop 1\n      Machine 1\n      Machine 2\n";
  EXPECT_EQ(dumpWhen(created), created);
  EXPECT_EQ(tree->LastJournalKind(), 1u);
  ASSERT_TRUE(SUCCEEDED(tree->RollbackJournal(1)));
  const std::string undone = "Plants\n  Plant 1\n    Machine shop 1\n      Machine 1\n";
  EXPECT_EQ(dumpWhen(undone), undone);
}

// The container's children of an object, by name.
std::string childNames(IObjectContainer* c, const OBJID& parent) {
  qx::ObjInfoHolder info;
  if (FAILED(c->EnumChildren(&parent, 7, info.get()))) return "?";
  std::string out;
  for (const auto& n : info.names()) out += (out.empty() ? "" : ",") + qx::toUtf8(n);
  return out;
}

TEST_F(TreeOnContainer, DropCopiesUndoRemovesAndTheShopLimitHolds) {
  qx::ComPtr<IEditObjectDragDrop> slot;
  ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObjectDragDrop,
                             slot.put_void()),
            S_OK);
  frame->services[CLSID_EditObjectDragDrop] = qx::ComPtr<IUnknown>(static_cast<IEditObjectDragDrop*>(slot.get()));
  auto rules = qx::makeObject<streetest::TreeRules>();
  rules->rules = {{cls::kMachineShop, {cls::kMachine}, {}}};
  frame->services[SID_UserProperties] = qx::ComPtr<IUnknown>(static_cast<IUserPropertiesExchange*>(rules.get()));
  tree = new treedesk::TZELTSimpleContainerTree();
  tree->SetVariant(TreeKind::Plant);
  ASSERT_EQ(tree->Init(), S_OK);
  tree->SetFrame(frame.get(), FALSE);
  QWidget* control = nullptr;
  ASSERT_EQ(tree->GetControl(&control, 0), S_OK);
  control->show();
  ASSERT_EQ(tree->BindToObject(container.get(), &root, 0), S_OK);
  ASSERT_EQ(tree->Command(F_EO_UPDATE), S_OK);
  OBJID plant, from, to, full, pump;
  ASSERT_EQ(tree->CreateChild(tree->rootObject(), cls::kPlant, &plant, true), S_OK);
  ASSERT_EQ(tree->CreateChild(plant, cls::kMachineShop, &from, true), S_OK);
  ASSERT_EQ(tree->CreateChild(plant, cls::kMachineShop, &to, true), S_OK);
  ASSERT_EQ(tree->CreateChild(plant, cls::kMachineShop, &full, true), S_OK);
  ASSERT_EQ(container->CreateObject(&from, u"Pump", &cls::kMachine, INVALID_GUID, &pump), S_OK);
  for (int i = 0; i < 200; ++i) {
    OBJID m;
    const std::u16string name = u"M" + qx::toUtf16(std::to_string(i));
    ASSERT_EQ(container->CreateObject(&full, name.c_str(), &cls::kMachine, INVALID_GUID, &m), S_OK);
  }
  tree->LoadChildren(nullptr, tree->rootObject(), 1);
  tree->Expand(tree->FindNode(plant));
  treedesk::TZELTSimpleContainerTreeForm* form = tree->form();
  int dialogs = 0;
  form->RunMoveCopyDialog = [&](treedesk::TZELTMoveCopyForm* dlg) {
    ++dialogs;
    dlg->edtName->setText(QStringLiteral("Pump copy"));
    return 4098;
  };
  ASSERT_EQ(slot->SetObjid(&pump, &cls::kMachine), S_OK);
  form->TreeViewDragDrop(tree->FindNode(to), QPoint(5, 5), false);
  ASSERT_TRUE(boxes.empty()) << boxes[0];
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(childNames(container.get(), to), "Pump copy");
  EXPECT_EQ(childNames(container.get(), from), "Pump");
  EXPECT_EQ(tree->LastJournalKind(), 6u);  // a copy
  EXPECT_EQ(form->m_nUndoItem, 11705);
  ASSERT_TRUE(SUCCEEDED(tree->RollbackJournal(1)));
  EXPECT_EQ(childNames(container.get(), to), "");
  // A shop of 200 machines takes no more: the box, no dialog, nothing changed.
  form->TreeViewDragDrop(tree->FindNode(full), QPoint(5, 5), false);
  ASSERT_EQ(boxes.size(), 1u);
  std::string limit = qx::toUtf8(std::u16string(TResLoader().w(17809).view()));
  limit.replace(limit.find("%u"), 2, "200");
  EXPECT_EQ(boxes[0], limit);
  EXPECT_EQ(dialogs, 1);
  qx::ObjInfoHolder machines;
  ASSERT_EQ(container->EnumChildren(&full, 1, machines.get()), S_OK);
  EXPECT_EQ(machines->nCount, 200u);
}

}  // namespace
