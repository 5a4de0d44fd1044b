// The container tree's operations: numbered creation, limits, creatable classes from a
// structures file, the shop list, point renumbering, the data filter and its cache, the
// partner channel, device classes, history, modes and the pending pages.
#include "qx/qt_app.h"

#include <QComboBox>

#include "qx/comcat.h"
#include "qx/fakes/shell.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_point.h"
#include "streefixture.h"
#include "userproperties.h"

namespace {

using streetest::PointStorage;
using streetest::TreeFixture;
using treedesk::TreeKind;
namespace cls = treedesk::cls;

using TreeCreation = TreeFixture;

// Each case fills a shop with the names in taken, asks for one more machine with numbering on and
// reads the name back from the container. The rule is the lowest free number, not the count plus
// one or the highest plus one: with 1 and 3 taken the result is "Machine 2", and with 2 alone
// taken it is "Machine 1".
TEST_F(TreeCreation, NumbersAreTriedFromOneUpward) {
  struct Case {
    std::vector<std::u16string> taken;
    std::string expected;
  };
  const Case cases[] = {{{}, "Machine 1"},
                        {{u"Machine 1", u"Machine 2"}, "Machine 3"},
                        {{u"Machine 1", u"Machine 3"}, "Machine 2"},
                        {{u"Machine 2"}, "Machine 1"}};
  open(TreeKind::Plant);
  for (const Case& c : cases) {
    const OBJID parent = container->add(plant, u"Shop", cls::kMachineShop);
    for (const auto& n : c.taken) container->add(parent, n, cls::kMachine);
    OBJID made;
    ASSERT_EQ(tree->CreateChild(parent, cls::kMachine, &made, true), S_OK);
    char16_t name[64] = {};
    container->GetObjectName(&made, 64, name, nullptr);
    EXPECT_EQ(qx::toUtf8(name), c.expected);
    // Removes the case's shop with its machines, so the next case starts from an empty parent of
    // the same name.
    container->DeleteTree(&parent, INVALID_GUID);
  }
  // Without numbering a clash is returned, shown, and not retried.
  container->add(plant, u"Machine shop", cls::kMachineShop);
  OBJID made;
  boxes.clear();
  // The clash depends on "Machine shop" being the name CreateChild itself gives a new object of
  // this class; if that default name changes, the name added above must change with it.
  EXPECT_EQ(tree->CreateChild(plant, cls::kMachineShop, &made, false), static_cast<HRESULT>(0x80040050u));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("0x80040050"), std::string::npos) << boxes[0];
}

// The number in each row is what the parent holds before the call, so 199 machines still admit the
// 200th and 200 refuse another; for the two collector classes 31 admit the 32nd and 32 refuse.
// Every row runs twice, without a selection and with one outside the parent, because the count
// must come from the parent passed in.
TEST_F(TreeCreation, LimitsCountTheParentsChildrenWithOrWithoutASelection) {
  struct Case {
    GUID clsid;
    int present;
    bool refused;
    const char* limit;
  };
  const Case cases[] = {{cls::kMachine, 199, false, "(200)"},
                        {cls::kMachine, 200, true, "(200)"},
                        {cls::kDrk210, 31, false, "(32)"},
                        {cls::kDrk220, 32, true, "(32)"}};
  open(TreeKind::Plant);
  for (const Case& c : cases) {
    for (bool selected : {false, true}) {
      SCOPED_TRACE(std::to_string(c.present) + (selected ? " selected" : " no selection"));
      const OBJID parent = container->add(plant, u"Big shop", cls::kMachineShop);
      for (int i = 0; i < c.present; ++i)
        container->add(parent, u"M" + qx::toUtf16(std::to_string(i)), i % 2 ? c.clsid : c.clsid);
      // The selection is somewhere else, or nowhere: the parent's children count.
      tree->Select(selected ? node(plants) : nullptr);
      boxes.clear();
      OBJID made;
      const HRESULT hr = tree->CreateChild(parent, c.clsid, &made, true);
      EXPECT_EQ(FAILED(hr), c.refused);
      // Checked with ASSERT because the text of the first box is read next; an accepted creation
      // must show no box at all.
      ASSERT_EQ(boxes.size(), c.refused ? 1u : 0u);
      if (c.refused) {
        EXPECT_NE(boxes[0].find(c.limit), std::string::npos) << boxes[0];
      }
      // The shop goes after each pass, or its children would still be there when the second pass
      // builds a shop of the same name.
      container->DeleteTree(&parent, INVALID_GUID);
    }
  }
}

// The rules come from a text file read by the real UserProperties object, which the tree gets as a
// service of its frame. The expected lists are compared in order as well as in content, so
// reordering the data file can break this test.
TEST_F(TreeCreation, CreatableClassesFromAStructuresFile) {
  auto props = qx::ComPtr<treedesk::UserProperties>::attach(new treedesk::UserProperties());
  props->FormStruct((qx::test::sourceDir() / "treeeditor/TreeDesk/tests/data/creation_structures.txt").string());
  frame->services[SID_UserProperties] = qx::ComPtr<IUnknown>(static_cast<IUserPropertiesExchange*>(props.get()));
  const OBJID division = container->add(plant, u"North", cls::kDivision);
  const OBJID inner = container->add(division, u"Inner", cls::kDivision);
  open(TreeKind::Plant);
  struct Case {
    const char* name;
    GUID parentClass;
    OBJID parent;
    std::vector<GUID> existing;
    bool result;
    std::vector<GUID> expected;
  };
  // The existing classes narrow the answer: with a kDrk210 already present, kDrk220 drops out
  // while kDrk210 itself stays creatable. The division case uses one nested in another division,
  // so the plant is two levels up. A class without a rule gives false and leaves the list empty.
  const Case cases[] = {
      {"a shop", cls::kMachineShop, shop, {}, true, {cls::kMachine, cls::kDrk210, cls::kDrk220}},
      {"a collector excludes the other", cls::kMachineShop, shop, {cls::kMachine, cls::kDrk210}, true,
       {cls::kMachine, cls::kDrk210}},
      {"a division answers for its plant", cls::kDivision, inner, {}, true,
       {cls::kDivision, cls::kMachineShop, cls::kOutOfRoute}},
      {"a class without a rule", cls::kMachine, pump, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GUID> out;
    // For an empty list data() may be null, so the count of 0 has to be enough to keep the pointer
    // from being read.
    EXPECT_EQ(tree->GetCreatableClasses(c.parentClass, c.parent, static_cast<DWORD>(c.existing.size()),
                                        c.existing.data(), out),
              c.result);
    EXPECT_EQ(out, c.expected);
  }
}

using TreeOperations = TreeFixture;

// A shop's listed name is its path below the plant: one directly under it is just "Shop 1", one
// inside a division and a station becomes "North\Pumping\Shop 2". The plant's own name is not part
// of it.
TEST_F(TreeOperations, ShopListNamesCarryDivisionsAndStations) {
  const OBJID division = container->add(plant, u"North", cls::kDivision);
  const OBJID station = container->add(division, u"Pumping", cls::kStation);
  container->add(station, u"Shop 2", cls::kMachineShop);
  open(TreeKind::Plant);
  tree->Select(node(plant));
  tree->FillShopList();
  std::vector<std::string> names;
  // The names are copied out, so dropping the last one below leaves the tree's list whole and its
  // final entry can still be checked for an invalid id.
  for (auto* e : tree->shopList()) names.push_back(qx::toUtf8(e->name));
  ASSERT_EQ(names.size(), 3u);
  names.pop_back();  // the new-object entry, in the user's language
  EXPECT_EQ(names, (std::vector<std::string>{"Shop 1", "North\\Pumping\\Shop 2"}));
  EXPECT_FALSE(qx::isValidObjid(tree->shopList().back()->objid));
}

TEST_F(TreeOperations, RenamingAListedObjectUpdatesTheObjectListOnly) {
  open(TreeKind::Plant);
  auto menu = qx::fakes::FakeUserMenuItem::create(u"SHOW_LIST");
  // The mode that shows the object list; choosing it again does nothing.
  ASSERT_EQ(tree->ModeEvent(menu.get(), u"SHOW_LIST"), S_OK);
  EXPECT_EQ(tree->ModeEvent(menu.get(), u"SHOW_LIST"), S_FALSE);
  ASSERT_EQ(tree->objectList().size(), 3u);  // Pump, Fan, the new-object entry
  // The rename goes to the container alone and the tree is not called, so the new name can reach
  // the list only through the container's notification. Entry 1 of the list and row 1 of the combo
  // box must both show it, which also ties their order together.
  container->RenameObject(&fan, u"Blower", INVALID_GUID);
  EXPECT_EQ(qx::toUtf8(tree->objectList()[1]->name), "Blower");
  EXPECT_EQ(tree->form()->ComboList->itemText(1).toStdString(), "Blower");
}

// Numbers follow the order of the children under the machine, and a multi-point uses one number
// for all its channels: P1 takes 1, A takes 2, C1 and C2 share 3, D1 and D2 share 4, and B gets 5.
// A point that cannot be written still uses up its number, and the walk goes on after it.
TEST_F(TreeOperations, PointsAreNumberedWithChannelsOfOneMultiPointSharingANumber) {
  const OBJID a = container->add(pump, u"A", cls::kPoint);
  const OBJID m1 = container->add(pump, u"M1", cls::kMultiPoint);
  const OBJID c1 = container->add(m1, u"C1", cls::kPoint);
  const OBJID c2 = container->add(m1, u"C2", cls::kPoint);
  const OBJID m2 = container->add(pump, u"M2", cls::kMultiPoint);
  const OBJID d1 = container->add(m2, u"D1", cls::kPoint);
  const OBJID d2 = container->add(m2, u"D2", cls::kPoint);
  const OBJID b = container->add(pump, u"B", cls::kPoint);
  container->add(pump, u"Broken", cls::kPoint);  // no storage: skipped
  std::vector<qx::ComPtr<PointStorage>> storages;
  // This order fixes the order of the expected numbers below; the storages are kept so that what
  // was written to each can be read afterwards.
  for (const OBJID& p : {a, c1, c2, d1, d2, b}) {
    auto s = qx::makeObject<PointStorage>();
    ASSERT_EQ(CoCreateInstance(CLSID_PtLinkTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, s->tmpl.put_void()),
              S_OK);
    container->setInstance(p, static_cast<IDataStorage*>(s.get()));
    storages.push_back(s);
  }
  open(TreeKind::Analysis);
  // The model's point P1 comes first and has no storage: it takes number 1 and is skipped, as is
  // the last point; the result is the last point's failure.
  EXPECT_TRUE(FAILED(tree->RenumberPoints(pump)));
  std::vector<LONG> numbers;
  for (const auto& st : storages) numbers.push_back(st->written);
  EXPECT_EQ(numbers, (std::vector<LONG>{2, 3, 3, 4, 4, 5}));
  EXPECT_EQ(storages[0]->changed, 16u);
  // The partner channel of a multi-channel point's channel.
  OBJID partner = INVALID_OBJID;
  // The result is 0 when a partner is found and 1 for a point that hangs directly under the
  // machine. The id starts out invalid, so C1 can only have come from the call.
  EXPECT_EQ(tree->FindPartnerChannel(c2, &partner), 0);
  EXPECT_EQ(partner, c1);
  EXPECT_EQ(tree->FindPartnerChannel(a, &partner), 1);
}

// The class and the flag are set independently, so both start from values that show whether they
// were touched. Type 12 sets the flag to 1 but leaves the class alone, types 5 and 8 do the same
// with 0, and type 13 leaves both, which is why its flag is still 7.
TEST_F(TreeOperations, DeviceClassesOfTypeCodes) {
  struct Case {
    LONG type;
    GUID clsid;
    int flag;
  };
  const GUID unchanged = streetest::kOther;
  const Case cases[] = {{3, cls::kPcx25, 1},  {4, cls::kPcx45, 1},   {5, unchanged, 0},   {6, cls::kDrk410, 0},
                        {7, cls::kDrk411, 0}, {8, unchanged, 0},     {9, cls::kDrk210, 1}, {10, cls::kDrk220, 1},
                        {11, cls::kDrk740, 1}, {12, unchanged, 1},   {13, unchanged, 7}};
  for (const Case& c : cases) {
    GUID g = unchanged;
    int flag = 7;
    treedesk::TZELTSimpleContainerTree::DeviceClassOfType(c.type, &g, &flag);
    EXPECT_EQ(g, c.clsid) << c.type;
    EXPECT_EQ(flag, c.flag) << c.type;
  }
}

// A mark needs two things at once: a class of the chosen category somewhere below the node, and
// data defined on the node itself. The shop has both, the plant lacks data and the fan lacks
// points.
TEST_F(TreeOperations, DataMarksAreCachedPerCategory) {
  const GUID category = {0xCA7E0001u, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  {
    qx::ComPtr<ICatRegister> reg;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               reg.put_void()),
              S_OK);
    CATID c = category;
    // Registering the point class under the category is what lets the tree find points below a
    // node; without it no mark could be true for this choice.
    ASSERT_EQ(reg->RegisterClassImplCategories(cls::kPoint, 1, &c), S_OK);
  }
  container->SetDataDefined(&shop, TRUE);
  open(TreeKind::Analysis);
  expand(plant);
  expand(shop);
  qx::ComPtr<IDragOBJIDInit> choice;
  ASSERT_EQ(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, choice.put_void()),
            S_OK);
  choice->SetInitInfo(&root, &category);
  qx::ComPtr<IUnknown> data;
  choice->QueryInterface(IID_IUnknown, data.put_void());
  tree->EvDataChanged(nullptr, 14, data.get());
  EXPECT_TRUE(node(shop)->data->dataMark);    // has points below and data
  EXPECT_FALSE(node(plant)->data->dataMark);  // has points below, no data
  EXPECT_FALSE(node(fan)->data->dataMark);    // no points below
  // The number of container searches is noted before the same choice is sent again. It must not
  // grow, while the shop's mark must still be right, so the answer has to come from the cache.
  const unsigned calls = container->calls("FindSubChildren");
  tree->EvDataChanged(nullptr, 0x1000 | 14, data.get());
  EXPECT_EQ(container->calls("FindSubChildren"), calls);
  EXPECT_TRUE(node(shop)->data->dataMark);
  // No category: every mark is true again.
  tree->EvDataChanged(nullptr, 14, nullptr);
  EXPECT_TRUE(node(fan)->data->dataMark);
}

// Three visits leave the position at 2. The returned flag tells whether a further step that way
// remains, not whether this one moved: the second step back does move, from 1 to 0, yet returns
// false. A step past either end keeps both selection and position.
TEST_F(TreeOperations, HistorySequences) {
  open(TreeKind::Plant);
  expand(plant);
  for (const OBJID& id : {plants, plant, shop}) {
    tree->Select(node(id));
    tree->AppendHistory(node(id));
  }
  struct Step {
    bool back;
    bool result;
    OBJID selected;
    int position;
  };
  const Step steps[] = {{true, true, plant, 1},  {true, false, plants, 0}, {true, false, plants, 0},
                        {false, true, plant, 1}, {false, false, shop, 2},  {false, false, shop, 2}};
  for (const Step& s : steps) {
    EXPECT_EQ(s.back ? tree->HistoryBack() : tree->HistoryForward(), s.result);
    EXPECT_EQ(tree->Selected(), node(s.selected));
    EXPECT_EQ(tree->historyPosition(), s.position);
  }
  // Up the tree.
  EXPECT_TRUE(tree->GoToParent());
  EXPECT_EQ(tree->Selected(), node(plant));
  // The same rule as for the history: this step reaches the root and already returns false, as
  // does the next one, which has nowhere to go.
  EXPECT_FALSE(tree->GoToParent());
  EXPECT_FALSE(tree->GoToParent());
  // A deleted node leaves the history.
  container->DeleteTree(&shop, INVALID_GUID);
  EXPECT_EQ(tree->history().size(), 2u);
}

// The object pages: they refuse to apply their changes.
class RefusingPages final : public qx::ComObject<RefusingPages, IEditObject> {
 public:
  HRESULT BindToObject(IObjectContainer*, const OBJID*, DWORD) override { return S_OK; }
  HRESULT UnbindFromObject() override { return S_OK; }
  // S_FALSE is a success code, so a caller that tests with FAILED would miss the refusal; the tree
  // has to compare the result with S_OK.
  HRESULT Command(DWORD code) override { return code == F_EO_APPLY ? S_FALSE : S_OK; }
  HRESULT GetControl(QWidget**, DWORD) override { return E_NOTIMPL; }
  HRESULT IsModified() override { return S_OK; }
  HRESULT SetFrame(IEditObjectFrame*, BOOL) override { return S_OK; }
  HRESULT SetPanelControlData(IPanelControlData*) override { return S_OK; }
  HRESULT GetPanelControlData(IPanelControlData**) override { return E_NOTIMPL; }
  HRESULT Reserved(DWORD) override { return S_OK; }
};

TEST_F(TreeOperations, PendingPagesRefuseApplyAndModeSwitches) {
  open(TreeKind::Plant);
  EXPECT_EQ(tree->Command(F_EO_APPLY), S_OK);  // no previous selection
  // The temporary pointer is gone at the end of this statement, so the reference kept in the
  // frame's services is what holds the pages alive.
  frame->services[CLSID_TreoPages] = qx::ComPtr<IUnknown>(static_cast<IEditObject*>(qx::makeObject<RefusingPages>().get()));
  // Set by hand because no selection has come to rest here. Without a previous node apply succeeds
  // at once, as the first check shows, and the refusal would never be reached.
  tree->form()->m_pPrevSelected = node(plants);
  // The pages' S_FALSE comes out of the tree as E_PENDING, a real failure code.
  EXPECT_EQ(tree->Command(F_EO_APPLY), static_cast<HRESULT>(0x8000000Au));
  auto menu = qx::fakes::FakeUserMenuItem::create(u"SEGMENT");
  // S_FALSE is also the answer when the current mode is chosen again, so the mode is read
  // afterwards to show that it did not change.
  EXPECT_EQ(tree->ModeEvent(menu.get(), u"SEGMENT"), S_FALSE);
  EXPECT_EQ(qx::toUtf8(tree->mode()), "PLANT");
}

TEST_F(TreeOperations, MissingShellModulesLeaveTheirFeaturesOut) {
  // No module interaction at all: the tree works, the actions are simply absent.
  open(TreeKind::Plant);
  EXPECT_TRUE(tree->EnableGUI(false, false));
  EXPECT_TRUE(tree->ClearHistory());
  tree->ApplyModeActions();
  tree->UpdatePathText();
  EXPECT_EQ(tree->Command(F_EO_SHOW), S_OK);
  EXPECT_EQ(tree->Command(F_EO_HIDE), S_OK);
  // With an action module, the history actions are switched off by name.
  auto host = qx::makeObject<qx::fakes::FakeModuleInteraction>();
  auto actions = qx::fakes::FakeActionModule::create();
  host->setModule(u"CONFIG_ACTION", static_cast<IUserAction*>(actions.get()));
  frame->services[SID_UserModuleInteraction] = qx::ComPtr<IUnknown>(static_cast<IUserModuleInteraction*>(host.get()));
  // The tree is opened again now that the service is in place. It holds one lock on the action
  // module while open and must give it back on closing, hence the counts of 1 and 0.
  open(TreeKind::Analysis);
  EXPECT_EQ(actions->referenceLocks(), 1);
  actions->clearLog();
  tree->ClearHistory();
  EXPECT_EQ(actions->log(), (std::vector<std::string>{"disable TREE_FORWARD", "disable TREE_BACK", "disable TREE_UP"}));
  close();
  EXPECT_EQ(actions->referenceLocks(), 0);
}

// The shared visual objects with the status bar's path item.
class PathVisual final : public qx::ComObject<PathVisual, IUserCommonVisualObjects> {
 public:
  qx::ComPtr<qx::fakes::FakeStatusText> text = qx::fakes::FakeStatusText::create();
  // Hands out the text item for the name STATUS_PATH and fails for others, with the output pointer
  // already null by then. The name is turned into a string so that characters are compared, not
  // addresses; it must not be null.
  HRESULT GetCommonObjectIface(LPCWSTR name, REFGUID, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return std::u16string(name) == u"STATUS_PATH" ? text->QueryInterface(riid, ppv) : E_FAIL;
  }
  HRESULT IsCommonObject(LPCWSTR) override { return E_INVALIDARG; }
  HRESULT GetCommonObjectKind(LPCWSTR, GUID*) override { return E_INVALIDARG; }
};

// Drives the tree as the shell does, through the handler's OnEvent with a button as sender, and
// follows the effects in the selection and in the action module's log. The path text names each
// level below the root, as in "\Plant A\Shop 1", and leaves the root itself out.
TEST_F(TreeOperations, TreeHandlerButtonsAndThePathText) {
  auto host = qx::makeObject<qx::fakes::FakeModuleInteraction>();
  auto actions = qx::fakes::FakeActionModule::create();
  auto visual = qx::makeObject<PathVisual>();
  host->setModule(u"CONFIG_ACTION", static_cast<IUserAction*>(actions.get()));
  host->setModule(u"COMMON_VISUAL", static_cast<IUserCommonVisualObjects*>(visual.get()));
  frame->services[SID_UserModuleInteraction] = qx::ComPtr<IUnknown>(static_cast<IUserModuleInteraction*>(host.get()));
  open(TreeKind::Plant);
  expand(plant);
  tree->Select(node(shop));
  tree->UpdatePathText();
  EXPECT_EQ(qx::toUtf8(visual->text->text()), "\\Plant A\\Shop 1");
  actions->clearLog();
  IUserEventHandler* handler = tree->treeHandler();
  auto up = qx::fakes::FakeUserButton::create(u"TREE_UP");
  EXPECT_EQ(handler->OnEvent(up.get(), 1, 0), S_OK);
  EXPECT_EQ(tree->Selected(), node(plant));
  // A selection change switches the editing actions off until it rests; TREE_UP stays.
  const auto upLog = [&] {
    std::vector<std::string> out;
    for (const std::string& e : actions->log())
      if (e.find("TREE_UP") != std::string::npos) out.push_back(e);
    return out;
  };
  EXPECT_TRUE(upLog().empty());
  EXPECT_EQ(handler->OnEvent(up.get(), 1, 0), S_OK);
  EXPECT_EQ(tree->Selected(), node(plants));
  EXPECT_EQ(upLog(), std::vector<std::string>{"disable TREE_UP"});
  auto back = qx::fakes::FakeUserButton::create(u"TREE_BACK");
  EXPECT_EQ(handler->OnEvent(back.get(), 1, 0), S_OK);
  EXPECT_EQ(actions->log().back(), "disable TREE_BACK");
  // Only clicks with a sender are handled.
  EXPECT_EQ(handler->OnEvent(back.get(), 8, 0), S_FALSE);
  EXPECT_EQ(handler->OnEvent(nullptr, 1, 0), S_FALSE);
}

}  // namespace
