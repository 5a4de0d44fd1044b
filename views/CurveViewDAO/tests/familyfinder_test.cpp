// The family finder and the trends tree over a machine model of a FakeContainer.
#include <cstring>

#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "fixture.h"
#include "qx/errorinfo.h"

using namespace curvetest;

namespace {

// Each test gets a new finder bound to the fixture's model, so a search without a node is expected
// to look there.
class FamilyFinder : public ::testing::Test, public CurveFixture {
 protected:
  void SetUp() override {
    // Error info is kept per thread, so what an earlier test left behind would otherwise be
    // visible to this one.
    SetErrorInfo(0, nullptr);
    finder = qx::ComPtr<TQXPL_FamilyFinderDAO>::attach(new TQXPL_FamilyFinderDAO(nullptr, context));
    ASSERT_EQ(finder->SetContainer(container.get()), S_OK);
    ASSERT_EQ(finder->SetObject(storage(model)), S_OK);
  }
  void TearDown() override { SetErrorInfo(0, nullptr); }

  // Checks the result code and returns the items read. The list must exist even for S_FALSE or an
  // error, because it is read in either case.
  std::vector<Item> find(HRESULT expected, const OBJID* node = nullptr) {
    qx::ComPtr<IUnknown> list;
    EXPECT_EQ(finder->FindFamilies(node, list.put()), expected);
    EXPECT_TRUE(list) << "the list is handed out whatever the result";
    return ReadItems(list.get());
  }
  // Lists the direct children of one class. EnumChildren takes no class filter, so the classes are
  // requested along with the ids and compared here.
  std::vector<OBJID> children(const OBJID& parent, const CLSID& clsid) {
    std::vector<OBJID> out;
    qx::ObjInfoHolder info;
    container->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
    for (DWORD i = 0; i < info->nCount; ++i)
      if (info->aClassId[i] == clsid) out.push_back(info->aObjectId[i]);
    return out;
  }

  qx::ComPtr<TQXPL_FamilyFinderDAO> finder;
};

// The steps build on each other: no folder, first family, second family, deletion. The first
// search expects S_FALSE with an empty list, not an error.
TEST_F(FamilyFinder, WithoutFolderNothingIsFoundThenCreateMakesFolderAndFamily) {
  EXPECT_TRUE(find(S_FALSE).empty());

  OBJID family{};
  qx::Bstr name(u"Bearings");
  ASSERT_EQ(finder->CreateFamily(name.get(), &family), S_OK);
  auto folders = children(model, CLSID_TrendsFamilyNode);
  ASSERT_EQ(folders.size(), 1u);
  auto families = children(folders[0], CLSID_TrendsFamily);
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0], family);
  qx::ObjInfoHolder info;
  container->GetObjectsInfo(&folders[0], 1, F_OBJINFO_NAME, info.get());
  // The folder's name is fixed by the finder; the name passed to CreateFamily goes to the family
  // alone.
  EXPECT_EQ(info.names().at(0), u"FamilyNode");

  qx::Bstr second(u"Gears");
  OBJID family2{};
  ASSERT_EQ(finder->CreateFamily(second.get(), &family2), S_OK);
  EXPECT_EQ(children(model, CLSID_TrendsFamilyNode).size(), 1u) << "the folder is made once";

  // The families are expected in the order they were created.
  auto items = find(S_OK);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, u"Bearings");
  EXPECT_EQ(items[0].objid, family);
  EXPECT_EQ(items[1].name, u"Gears");
  EXPECT_EQ(items[1].objid, family2);

  ASSERT_EQ(finder->DeleteFamily(family), S_OK);
  EXPECT_EQ(find(S_OK).size(), 1u);
  EXPECT_EQ(finder->DeleteFamily(family), E_HANDLE) << "the container's answer unchanged";
}

// An existing but empty folder must give the same answer as a missing one, S_FALSE with no items.
TEST_F(FamilyFinder, EmptyFolderAndAnotherNode) {
  OBJID folder = object(model, u"FamilyNode", CLSID_TrendsFamilyNode);
  EXPECT_TRUE(find(S_FALSE).empty());

  OBJID other = object(plants, u"Other", CLSID_MachineModelNode);
  OBJID otherFolder = object(other, u"FamilyNode", CLSID_TrendsFamilyNode);
  OBJID f = object(otherFolder, u"Theirs", CLSID_TrendsFamily);
  // The node argument takes the place of the bound model: only the family under the other model is
  // returned.
  auto items = find(S_OK, &other);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].objid, f);
  (void)folder;
}

TEST_F(FamilyFinder, FailedFolderCreationCreatesNothing) {
  // A child of another class holds the folder's name: the container refuses the folder.
  object(model, u"FamilyNode", CLSID_PointNode);
  qx::Bstr name(u"Bearings");
  OBJID family{};
  // The container's code must reach the caller unchanged. The cast is needed because the literal
  // is unsigned while HRESULT is signed.
  EXPECT_EQ(finder->CreateFamily(name.get(), &family), static_cast<HRESULT>(0x80040050u));
  EXPECT_TRUE(children(model, CLSID_TrendsFamilyNode).empty());
  // The root is checked as well, so a family created in spite of the missing folder would not go
  // unnoticed there.
  EXPECT_TRUE(children(container->root(), CLSID_TrendsFamily).empty());
  EXPECT_EQ(finder->CreateFamily(name.get(), nullptr), E_INVALIDARG);
}

// Folder and family both exist, so the empty list can only come from the injected failure. The
// same error must then show up in three places: the return value, the event log and the thread's
// error info.
TEST_F(FamilyFinder, FailedSearchIsLoggedAndReportedWithItsPosition) {
  OBJID folder = object(model, u"FamilyNode", CLSID_TrendsFamilyNode);
  object(folder, u"F", CLSID_TrendsFamily);
  container->failFrom("FindSubChildren", 1, E_ACCESSDENIED);
  EXPECT_TRUE(find(E_ACCESSDENIED).empty());

  auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 0x2400u);
  EXPECT_EQ(events[0].messageId, 4220u);
  EXPECT_EQ(events[0].categoryId, 4210u);
  EXPECT_EQ(events[0].hr, E_ACCESSDENIED);
  // Without the escapes the expected text is \\Plants\Model, the path of the bound model.
  EXPECT_EQ(events[0].source, u"\\\\Plants\\Model");

  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo also clears the thread's error object, so it can be fetched only once and is kept
  // in info for the checks below.
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  qx::ComPtr<IErrorRecordList> records;
  ASSERT_EQ(info->QueryInterface(IID_IErrorRecordList, records.put_void()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(records->GetRecordCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  ERROR_RECORD_tag r{};
  ASSERT_EQ(records->GetRecord(0, &r), S_OK);
  EXPECT_EQ(r.hr, E_ACCESSDENIED);
  // The position is compared as a fixed number and fixed texts, so a change to what FindFamilies
  // reports has to be repeated here.
  EXPECT_EQ(r.line, 125u);
  EXPECT_EQ(std::u16string(r.sourceFile), u"FamilyFinder_DAO_Impl");
  EXPECT_EQ(std::u16string(r.function), u"TQXPL_FamilyFinderDAO::FindFamilies");
  // Must follow the comparisons above, which still read the record's strings.
  FreeErrorRecord(&r);
}

TEST_F(FamilyFinder, BadInput) {
  EXPECT_EQ(finder->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(finder->SetObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(finder->FindFamilies(nullptr, nullptr), E_INVALIDARG);
  // Unlike the two setters above, this one accepts null.
  EXPECT_EQ(finder->SetReserved(nullptr), S_OK);
  qx::ComPtr<IUnknown> other;
  EXPECT_EQ(finder->QueryInterface(IID_IUnknownContainerObject, other.put_void()), E_NOINTERFACE);
}

// ---- Trends tree ----

class TrendsTree : public ::testing::Test, public CurveFixture {
 protected:
  // Creates a new DAO bound to the model for each call and passes the argument through to GetTree.
  // If the root lacks the node interface, the expectation fails and an empty item is returned
  // instead of reading a null node.
  TreeItem tree(const OBJID* argument = nullptr) {
    auto dao = qx::ComPtr<TQXPL_TrendsTreeDAO>::attach(new TQXPL_TrendsTreeDAO(nullptr));
    EXPECT_EQ(dao->SetContainer(container.get()), S_OK);
    EXPECT_EQ(dao->SetObject(storage(model)), S_OK);
    qx::ComPtr<IUnknown> root;
    EXPECT_EQ(dao->GetTree(argument, root.put()), S_OK);
    qx::ComPtr<ISelectorTreeNode> node;
    EXPECT_EQ(root->QueryInterface(IID_ISelectorTreeNode, node.put_void()), S_OK);
    return node ? ReadTree(node.get()) : TreeItem{};
  }
};

// Each list must be the reverse of the row order. The element's rows are multichannel point,
// calculated parameter, point, and they are read back as point, calculated parameter, multichannel
// point.
TEST_F(TrendsTree, TemplateChildrenAreKeptNewestFirst) {
  auto dao = qx::ComPtr<TQXPL_TrendsTreeDAO>::attach(new TQXPL_TrendsTreeDAO(nullptr));
  const auto& top = dao->classTemplate();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].clsid, CLSID_MachineModelNode);
  ASSERT_EQ(top[0].children.size(), 2u);
  EXPECT_EQ(top[0].children[0].clsid, CLSID_CalculatedParam);
  EXPECT_EQ(top[0].children[1].clsid, CLSID_ElemModelNode);
  const auto& element = top[0].children[1].children;
  ASSERT_EQ(element.size(), 3u);
  EXPECT_EQ(element[0].clsid, CLSID_PointNode);
  EXPECT_EQ(element[1].clsid, CLSID_CalculatedParam);
  EXPECT_EQ(element[2].clsid, CLSID_MultiChanelPointNode);
  const auto& point = element[0].children;
  ASSERT_EQ(point.size(), 2u);
  EXPECT_EQ(point[0].clsid, CLSID_CalcBand);
  EXPECT_TRUE(point[0].selectable);
  EXPECT_EQ(point[0].children.at(0).clsid, CLSID_CalcPhase);
  EXPECT_EQ(point[1].clsid, CLSID_RetentionParam);
  // The point under the multichannel point has its own copy of the band and retention entries.
  EXPECT_EQ(element[2].children.at(0).children.size(), 2u);
}

// Two objects have classes that the template does not contain: the station between element and
// point, and the folder with a null class. Neither may appear, but what lies below them must.
TEST_F(TrendsTree, StationsArePassedThroughAndTheArgumentIsNotRead) {
  OBJID element = object(model, u"Motor", CLSID_ElemModelNode);
  container->setNote(element, u"icons,motor");
  OBJID station = object(element, u"Station", CLSID_StationNode);
  OBJID point = object(station, u"P1", CLSID_PointNode);
  OBJID band = object(point, u"1x", CLSID_CalcBand);
  container->setNote(band, u"band");
  OBJID phase = object(band, u"1x phase", CLSID_CalcPhase);
  OBJID folder = object(model, u"Other", GUID_NULL);
  OBJID calc = object(folder, u"Speed", CLSID_CalculatedParam);

  // A valid model of the matching class, so a tree built from the argument would succeed and show
  // up as a wrong root id.
  OBJID elsewhere = object(plants, u"Elsewhere", CLSID_MachineModelNode);
  TreeItem root = tree(&elsewhere);
  EXPECT_EQ(root.objid, model);
  EXPECT_EQ(root.name, u"Model");
  EXPECT_FALSE(root.selectable);
  // Nodes follow the container's order, not the template's: Motor comes before Speed although the
  // template lists the calculated parameter first.
  ASSERT_EQ(root.children.size(), 2u);
  const TreeItem& motor = root.children[0];
  EXPECT_EQ(motor.objid, element);
  EXPECT_EQ(motor.icon, u"motor") << "the text after the first comma of the object's second name";
  ASSERT_EQ(motor.children.size(), 1u) << "the station adds no node";
  const TreeItem& p1 = motor.children[0];
  EXPECT_EQ(p1.objid, point);
  ASSERT_EQ(p1.children.size(), 1u);
  EXPECT_EQ(p1.children[0].objid, band);
  EXPECT_EQ(p1.children[0].icon, u"band");
  EXPECT_TRUE(p1.children[0].selectable);
  ASSERT_EQ(p1.children[0].children.size(), 1u);
  EXPECT_EQ(p1.children[0].children[0].objid, phase);
  EXPECT_EQ(root.children[1].objid, calc) << "an unmatched folder passes its children through";
  EXPECT_TRUE(root.children[1].selectable);
}

TEST_F(TrendsTree, BadInputAndFailures) {
  auto dao = qx::ComPtr<TQXPL_TrendsTreeDAO>::attach(new TQXPL_TrendsTreeDAO(nullptr));
  EXPECT_EQ(dao->SetContainer(nullptr), E_INVALIDARG);
  // No container is set at this point, so E_INVALIDARG instead of E_UNEXPECTED shows that the
  // output pointer is checked first.
  EXPECT_EQ(dao->GetTree(nullptr, nullptr), E_INVALIDARG);
  ASSERT_EQ(dao->SetContainer(container.get()), S_OK);
  ASSERT_EQ(dao->SetObject(storage(model)), S_OK);
  // The root's own data is read by another call, so this failure strikes once the walk has begun.
  // The half-built tree must not be handed out.
  container->failFrom("EnumChildren", 1, E_ACCESSDENIED);
  qx::ComPtr<IUnknown> root;
  EXPECT_EQ(dao->GetTree(nullptr, root.put()), E_ACCESSDENIED);
  EXPECT_FALSE(root);
}

}  // namespace
