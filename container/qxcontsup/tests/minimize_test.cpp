// The minimisation in real containers: the roots and service objects made anew in their order,
// two archives and user objects before it, the mode it leaves, and a run that fails half-way.
#include <cstdlib>
#include <vector>

#include "qx/text.h"
#include "qxcont/contsvc.h"
#include "qxcont/runobj.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/namelist.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "structfixture.h"

namespace qxcontsup_struct_test {
namespace {

struct Child {
  std::u16string name;
  GUID clsid;
};

class MinimizeTest : public StructTest {
 protected:
  std::vector<Child> children(IObjectContainer* c, const OBJID& id) {
    std::vector<Child> out;
    qx::ObjInfoHolder info;
    EXPECT_EQ(c->EnumChildren(&id, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get()), S_OK);
    const auto names = info.names();
    for (DWORD i = 0; i < info->nCount; ++i) out.push_back({names[i], info->aClassId[i]});
    return out;
  }
  DWORD modeOf(IObjectContainer* c) {
    qx::ComPtr<IContainerMode> m;
    EXPECT_EQ(c->QueryInterface(IID_IContainerMode, m.put_void()), S_OK);
    DWORD v = 0xFFFF;
    if (m) m->getMode(&v);
    return v;
  }
};

TEST_F(MinimizeTest, TwoArchivesAndUserObjectsGiveTheStandardRoots) {
  auto c = openContainer(u"Works");
  const OBJID root = rootOf(c.get());
  add(c.get(), root, u"Old plants", CLSID_PlantRootNode);
  const OBJID models = add(c.get(), root, u"Old models", CLSID_MachineRootNode);
  add(c.get(), models, u"M1", CLSID_MachineModelNode);
  add(c.get(), root, u"Archive", CLSID_Archive);
  const OBJID notes = add(c.get(), root, u"Notes", CLSID_Group);
  add(c.get(), notes, u"Inside", CLSID_Group);
  add(c.get(), root, u"Archive 2", CLSID_Archive);
  add(c.get(), root, u"Tables", CLSID_RefData);

  minimize(c.get());

  const std::vector<Child> got = children(c.get(), root);
  const std::vector<Child> expected = {
      {u"Notes", CLSID_Group},
      {u"Works", CLSID_PlantRootNode},
      {nameOf(c.get(), mainRoot(c.get(), CLSID_MachineRootNode)), CLSID_MachineRootNode},
      {nameOf(c.get(), mainRoot(c.get(), CLSID_ElementRootNode)), CLSID_ElementRootNode},
      {nameOf(c.get(), mainRoot(c.get(), CLSID_TransducerModelsRootNode)), CLSID_TransducerModelsRootNode},
      {u"TZELTGraphics", CLSID_ZELTGraphics},
      {u"Archive", CLSID_Archive},
      {u"XML_CONVERTER", CLSID_XMLConverter},
      {u"Reference tables", CLSID_RefData},
  };
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(qx::toUtf8(got[i].name), qx::toUtf8(expected[i].name)) << i;
    EXPECT_EQ(got[i].clsid, expected[i].clsid) << i;
  }
  // The main roots carry the display names of their classes.
  for (const std::u16string& n : {got[2].name, got[3].name, got[4].name}) {
    EXPECT_FALSE(n.empty());
    EXPECT_EQ(n.find(u"RootNode"), std::u16string::npos) << qx::toUtf8(n);
  }
  // The user's objects keep their subtrees; the old roots' children are gone.
  EXPECT_EQ(subtree(c.get(), notes), std::vector<std::u16string>{u"\\\\Notes\\Inside"});
  const OBJID tables = mainRoot(c.get(), CLSID_RefData);
  const auto lists = children(c.get(), tables);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].name, u"List Of Recommendations");
  EXPECT_EQ(lists[0].clsid, CLSID_RecomNode);
  EXPECT_TRUE(subtree(c.get(), mainRoot(c.get(), CLSID_MachineRootNode)).empty());

  // The archive starts by itself; the container is back in analysis mode.
  qx::ComPtr<IRunObjectContainer> run;
  ASSERT_EQ(c->QueryInterface(IID_IRunObjectContainer, run.put_void()), S_OK);
  const OBJID archive = mainRoot(c.get(), CLSID_Archive);
  RUN_OBJECT_PROP_tag prop{};
  ASSERT_EQ(run->GetRunObjectProp(&archive, F_ROP_STARTTYPE, &prop), S_OK);
  EXPECT_EQ(prop.dwStartType, kRunStartAutomatic);
  EXPECT_EQ(modeOf(c.get()), F_MODE_ANALYSIS);

  // A second run repeats the whole sequence.
  minimize(c.get());
  EXPECT_EQ(children(c.get(), root).size(), expected.size());
}

TEST_F(MinimizeTest, FailureHalfWayKeepsTheModeAndAnswersTheStep) {
  // The XML converter class refuses its object: the run stops there.
  setenv("QX_TEST_XML_REFUSE", "1", 1);
  struct Unset {
    ~Unset() { unsetenv("QX_TEST_XML_REFUSE"); }
  } unset;
  auto c = openContainer(u"Half");
  const OBJID root = rootOf(c.get());
  add(c.get(), root, u"Old plants", CLSID_PlantRootNode);
  const DWORD before = modeOf(c.get());
  auto m = helper<IQXMinimizeContainer>(c.get(), root, CLSID_QXMinimizeContainer, IID_IQXMinimizeContainer);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Minimize(), E_ACCESSDENIED);
  EXPECT_EQ(modeOf(c.get()), before);
  // Done up to the failing step: the roots, the graphics object and the archive, nothing after.
  const auto got = children(c.get(), root);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].name, u"Half");
  EXPECT_EQ(got[5].clsid, CLSID_Archive);
}

TEST_F(MinimizeTest, ConfigurationCalls) {
  auto c = openContainer(u"Cfg");
  qx::ComPtr<IAgregateableObjectConfig> cfg;
  ASSERT_EQ(CoCreateInstance(CLSID_QXMinimizeContainer, nullptr, CLSCTX_INPROC_SERVER, IID_IAgregateableObjectConfig,
                             cfg.put_void()),
            S_OK);
  EXPECT_EQ(cfg->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg->SetObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg->SetReserved(nullptr), E_NOTIMPL);
  qx::ComPtr<IQXMinimizeContainer> m;
  ASSERT_EQ(cfg->QueryInterface(IID_IQXMinimizeContainer, m.put_void()), S_OK);
  EXPECT_EQ(m->Minimize(), E_UNEXPECTED);  // no container yet
}

// A new container with its minimal content opens again: the new archive's database version
// agrees with the version the container recorded.
// A minimised container's reference tables hold the units by group and system of units and the
// directions, in both languages; a second run adds nothing.
TEST_F(MinimizeTest, TheReferenceTablesAreFilledOnce) {
  auto c = openContainer(u"Tables");
  minimize(c.get());
  minimize(c.get());
  qx::ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  qx::ComPtr<IQueryRefData> q;
  ASSERT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, q.put_void()), S_OK);
  // The container's system (metric) against every system, one group at a time.
  struct Case {
    LANGID language;
    DWORD mode;
    LONG group;
    std::vector<ULONG> units;
    const char16_t* first;
  };
  const Case cases[] = {
      {1033, 1, 22, {102}, u"mm/s"},
      {1033, 0xFFFFFFFF, 22, {102, 112}, u"mm/s"},
      {1049, 1, 21, {101, 111}, u"м/с²"},
      {1033, 1, 13, {201, 202, 203, 204, 205}, u"Hz"},
      {1033, 1, 23, {103}, u"µm"},
      {1033, 1, 12, {101, 102, 103, 104, 111}, u"m/s²"},
  };
  for (const Case& k : cases) {
    qx::ComPtr<IIntArray> groups;
    ASSERT_EQ(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, groups.put_void()), S_OK);
    ASSERT_EQ(groups->Add(k.group), S_OK);
    qx::ComPtr<IODRefDataDescShortSymbol> units;
    ASSERT_EQ(q->QueryRefData(k.language, k.mode, groups.get(), REFDATA_UNIT_TYPES, units.put_void()), S_OK);
    ASSERT_TRUE(units);
    std::vector<ULONG> got;
    for (ULONG i = 0; i < units->GetCount(); ++i) got.push_back(static_cast<ULONG>(units->GetId(i)));
    EXPECT_EQ(got, k.units) << k.group << " " << k.language << " " << k.mode;
    if (!got.empty()) {
      EXPECT_EQ(qx::toUtf8(units->GetDesc(0)), qx::toUtf8(k.first)) << k.group;
    }
  }
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  ASSERT_EQ(q->QueryRefData(1033, 1, nullptr, REFDATA_DIRECTION_TYPES, directions.put_void()), S_OK);
  ASSERT_TRUE(directions);
  ASSERT_EQ(directions->GetCount(), 16u);
  EXPECT_EQ(qx::toUtf8(directions->GetDesc(directions->FindId(10))), "V");
}

// The standard objects' creations are not left in the undo journal: a client's steps made after
// them are the journal's oldest and are committed when that client commits its own, also after the
// container was closed and opened again.
TEST_F(MinimizeTest, AClientsStepsAfterItAreCommittedWithItsOwnKey) {
  const GUID tree = {0x5A1D0C11u, 0x7E3B, 0x4C2A, {0x91, 0x0D, 0x2B, 0x6E, 0x44, 0x17, 0xA8, 0x03}};
  auto c = openContainer(u"Undo");
  minimize(c.get());
  qx::ComPtr<IRollbackServer> journal;
  ASSERT_EQ(c->QueryInterface(IID_IRollbackServer, journal.put_void()), S_OK);
  DWORD count = 99;
  ASSERT_EQ(journal->GetRollbackCount(&count, nullptr), S_OK);
  EXPECT_EQ(count, 0u);

  const OBJID plants = mainRoot(c.get(), CLSID_PlantRootNode);
  OBJID plant = INVALID_OBJID;
  ASSERT_EQ(c->CreateObject(&plants, u"Plant", &CLSID_PlantNode, tree, &plant), S_OK);
  closeContainer(c);
  c = reopenContainer(u"Undo");
  ASSERT_TRUE(c);
  journal.reset();
  ASSERT_EQ(c->QueryInterface(IID_IRollbackServer, journal.put_void()), S_OK);
  ROLLBACKDATA_tag head{};
  ASSERT_EQ(journal->GetLastRollbackEntry(&tree, &head, nullptr), S_OK);
  ASSERT_EQ(journal->FlushRollback(0, &tree), S_OK);
  EXPECT_EQ(journal->GetLastRollbackEntry(&tree, &head, nullptr), E_FAIL);
  ASSERT_EQ(journal->GetRollbackCount(&count, nullptr), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(subtree(c.get(), plants), std::vector<std::u16string>{u"\\\\Undo\\Plant"});
}

TEST_F(MinimizeTest, AMinimisedContainerOpensAgain) {
  auto c = openContainer(u"Fresh");
  minimize(c.get());
  closeContainer(c);
  EXPECT_EQ(openExisting(u"Fresh"), S_OK);
}

}  // namespace
}  // namespace qxcontsup_struct_test
