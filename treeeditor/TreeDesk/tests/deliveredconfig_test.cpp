// The configuration delivered with an installation against the built libraries and the code that
// uses it: every module's class is registered, the three files agree with each other and every
// caption has its texts, the names the trees and the pages use are configured where the code
// needs them, and the creation structures let a user build a plant down to its machines from
// classes that are registered and shown by the trees that offer them, and place each collecting
// device where it gathers into machines and points.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "deliveredconfig.h"
#include "qx/com.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qxfw/registry.h"
#include "qxclass/classids.h"
#include "qxmodules/qxmodules.h"
#include "stree.h"
#include "streeclasses.h"
#include "userproperties.h"

namespace {

namespace fs = std::filesystem;
namespace cls = treedesk::cls;
using treotest::DeliveredConfig;

std::string u8(const std::u16string& s) { return qx::toUtf8(s); }

class DeliveredConfiguration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      // The container object classes before the trees: their registration replaces the viewer
      // lists of their classes, which the trees' registration extends.
      return qx::test::registerComponents({"qxutilcls", "qxmodules", "NoteEdit", "qxclass", "FieldUnitsClass",
                                           "SurveyGatherClass", "qxcollectors", "TreeDesk"});
    }));
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    config_ = DeliveredConfig::Read();
    ASSERT_FALSE(config_.modules.empty());
    ASSERT_FALSE(config_.captions.empty());
  }
  void TearDown() override { CoUninitialize(); }

  DeliveredConfig config_;
};

TEST_F(DeliveredConfiguration, EveryModuleIsMadeByAClassOfTheBuiltLibraries) {
  std::vector<std::u16string> names;
  for (const auto& [name, progId] : config_.modules) {
    SCOPED_TRACE(u8(name));
    names.push_back(name);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK) << u8(progId) << " is not registered";
  }
  // The editors come after the modules they ask for.
  const auto at = [&](const char16_t* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  for (const char16_t* needed :
       {u"LOGON", u"STATUSBAR", u"TOOLBAR", u"MAINMENU", u"PROPPAGES", u"CONFIG_ACTION", u"COMMON_VISUAL"}) {
    EXPECT_LT(at(needed), at(u"TREE")) << u8(needed);
    EXPECT_LT(at(needed), at(u"TEXT_EDIT")) << u8(needed);
  }
  // The tree editor's structures file is delivered beside the configuration.
  ASSERT_EQ(config_.createFile.count(u"TREE"), 1u);
  EXPECT_TRUE(fs::path(config_.createFile[u"TREE"]).is_relative());
  EXPECT_TRUE(fs::is_regular_file(treotest::DeliveredFile("Properties.cfg").parent_path() /
                                  u8(config_.createFile[u"TREE"])));
}

TEST_F(DeliveredConfiguration, TheFilesAgreeAndEveryCaptionHasItsTexts) {
  // The action module's list names each record once.
  std::vector<std::u16string> records;
  for (const auto& [name, caption] : config_.captions) records.push_back(name);
  std::vector<std::u16string> listed = config_.listed;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, records);
  for (const auto& [entry, parent] : config_.menuParent) EXPECT_EQ(config_.captions.count(entry), 1u) << u8(entry);
  for (const std::u16string& button : config_.buttons) EXPECT_EQ(config_.captions.count(button), 1u) << u8(button);
  for (const auto& [name, caption] : config_.captions) {
    SCOPED_TRACE(u8(name));
    for (const LANGID lang : {1049, 1033})
      EXPECT_FALSE(TResLoader("ZeltRsrc.dll", lang).w(static_cast<UINT>(caption)).empty()) << lang;
    // A separator is an action captioned "-".
    if (name.starts_with(u"SEPARATOR")) {
      EXPECT_EQ(std::u16string(TResLoader("ZeltRsrc.dll", 1033).w(static_cast<UINT>(caption)).view()), u"-");
    }
  }
}

// The names the trees and the pages push, switch and look up.
TEST_F(DeliveredConfiguration, EveryNameTheTreesAndThePagesUseIsConfigured) {
  std::set<std::u16string> menuCommands;  // the tree reads their state back from the main menu
  for (const treedesk::TreeKind kind :
       {treedesk::TreeKind::Analysis, treedesk::TreeKind::Plant, treedesk::TreeKind::Model, treedesk::TreeKind::Element})
    for (const std::u16string& name : treedesk::TreeVariant(kind).contextActions) menuCommands.insert(name);
  menuCommands.insert(u"ADD");
  std::set<std::u16string> used = menuCommands;
  for (const char16_t* name : treedesk::kTreeFormActions) used.insert(name);
  // The tree's menu header and the mode header it disables while it is busy; the pages' actions.
  // The trend page of a point pushes its jump to the measurement at the chart's cursor.
  for (const char16_t* name : {u"EDITING", u"REGIME", qx::kActionViewer, qx::kActionSaveData, qx::kActionUndoPageData,
                               u"CREATE_REPORT", u"PRINT_REPORT", u"TND_GOTO_SPECTRUM"})
    used.insert(name);
  for (const std::u16string& name : used) {
    SCOPED_TRACE(u8(name));
    EXPECT_EQ(config_.captions.count(name), 1u) << "no record in Actions.cfg";
    EXPECT_TRUE(config_.IsListed(name)) << "not in the action module's ACTIONS";
  }
  for (const std::u16string& name : menuCommands) EXPECT_EQ(config_.menuParent.count(name), 1u) << u8(name);
  // The tree takes the undo entry as EDITING \ UNDO.
  EXPECT_EQ(config_.menuParent[u"UNDO"], u"EDITING");
  EXPECT_EQ(config_.menuParent[u"EDITING"], u"MainItem");
  // The pages act on these only when they come from a button.
  for (const char16_t* name : {qx::kActionViewer, qx::kActionSaveData})
    EXPECT_EQ(config_.buttons.count(name), 1u) << u8(name);
  for (const char16_t* panel :
       {u"STANDART", u"FRAMESCTR", u"EVENTLOG", u"TREE_EDIT", u"PAGE_EDIT", u"REPORT", u"TRENDS_VIEW"})
    EXPECT_EQ(config_.panels.count(panel), 1u) << u8(panel);
  for (const char16_t* field : {u"STATUS_MODE", u"STATUS_EVENTLOG", u"STATUS_CONT", u"STATUS_PATH", u"STATUS_PBAR",
                                u"STATUS_TEXT"})
    EXPECT_EQ(config_.statusFields.count(field), 1u) << u8(field);
}

TEST_F(DeliveredConfiguration, TheCreationStructuresBuildAPlantFromRegisteredClasses) {
  auto props = qx::ComPtr<treedesk::UserProperties>::attach(new treedesk::UserProperties());
  props->FormStruct(treotest::DeliveredFile(u8(config_.createFile[u"TREE"]).c_str()).string());
  const auto rule = [&](const GUID& tree, const GUID& parent) -> const tagCreateStructElem* {
    const TCreateStructList* list = nullptr;
    if (props->GetClassStruct(&tree, 0, &list) != S_OK || !list) return nullptr;
    for (const tagCreateStructElem& e : *list)
      if (e.clsid == parent) return &e;
    return nullptr;
  };
  // Each collecting device where it gathers into machines and points, and nowhere else: the
  // online monitors below a machine (or in a machine model, whose machines take them as links),
  // the stationary device in a machine model, the portable collectors and the senders' listener
  // with their routes in a machine shop.
  const struct {
    const char* what;
    const GUID& tree;
    const GUID& parent;
    const GUID& child;
    bool offered;
  } cases[] = {
      {"plants root: plant", cls::kTreePlant, cls::kPlantsRoot, cls::kPlant, true},
      {"plant: division", cls::kTreePlant, cls::kPlant, cls::kDivision, true},
      {"plant: station", cls::kTreePlant, cls::kPlant, cls::kStation, true},
      {"plant: machine shop", cls::kTreePlant, cls::kPlant, cls::kMachineShop, true},
      {"plant: out-of-route points", cls::kTreePlant, cls::kPlant, cls::kOutOfRoute, true},
      {"division: machine shop", cls::kTreePlant, cls::kDivision, cls::kMachineShop, true},
      {"station: machine shop", cls::kTreePlant, cls::kStation, cls::kMachineShop, true},
      {"machine shop: machine", cls::kTreePlant, cls::kMachineShop, cls::kMachine, true},
      {"machine shop: DRK-210 collector", cls::kTreePlant, cls::kMachineShop, cls::kDrk210, true},
      {"machine shop: DRK-220 collector", cls::kTreePlant, cls::kMachineShop, cls::kDrk220, true},
      {"machine shop: DRK-740 analyzer", cls::kTreePlant, cls::kMachineShop, cls::kDrk740, true},
      {"machine shop: PCX-25 collector", cls::kTreePlant, cls::kMachineShop, cls::kPcx25, true},
      {"machine shop: PCX-45 collector", cls::kTreePlant, cls::kMachineShop, cls::kPcx45, true},
      {"machine shop: senders' listener", cls::kTreePlant, cls::kMachineShop, cls::kSendersListener, true},
      {"machine shop: machine shop server", cls::kTreePlant, cls::kMachineShop, CLSID_HUBX2Proxy, true},
      {"machine: DRK-410 monitor", cls::kTreePlant, cls::kMachine, cls::kDrk410, true},
      {"machine: DRK-411 monitor", cls::kTreePlant, cls::kMachine, cls::kDrk411, true},
      {"machine: machine shop monitor", cls::kTreePlant, cls::kMachine, cls::kStatDev, true},
      {"machine models root: machine model", cls::kTreeModel, cls::kMachineModelsRoot, cls::kMachineModel, true},
      {"machine model: DRK-410 monitor", cls::kTreeModel, cls::kMachineModel, cls::kDrk410, true},
      {"machine model: DRK-411 monitor", cls::kTreeModel, cls::kMachineModel, cls::kDrk411, true},
      {"machine model: machine shop monitor", cls::kTreeModel, cls::kMachineModel, cls::kStatDev, true},
      {"machine model: stationary device", cls::kTreeModel, cls::kMachineModel, cls::kStationaryDevice, true},
      {"element models root: element model", cls::kTreeElement, cls::kElementModelsRoot, cls::kElementModel, true},
      // A monitor outside every machine has nothing to gather into.
      {"machine shop: no DRK-410 monitor", cls::kTreePlant, cls::kMachineShop, cls::kDrk410, false},
      {"machine shop: no DRK-411 monitor", cls::kTreePlant, cls::kMachineShop, cls::kDrk411, false},
      {"machine shop: no machine shop monitor", cls::kTreePlant, cls::kMachineShop, cls::kStatDev, false},
      {"machine shop server: no machine shop monitor", cls::kTreePlant, CLSID_HUBX2Proxy, cls::kStatDev, false},
      {"plant: no PCX-25 collector", cls::kTreePlant, cls::kPlant, cls::kPcx25, false},
      // A machine's points are made by its pages, its portable collectors stand in the shop, and
      // the stationary device is a machine model's (a machine has it through its model).
      {"machine: no point", cls::kTreePlant, cls::kMachine, cls::kPoint, false},
      {"machine: no PCX-45 collector", cls::kTreePlant, cls::kMachine, cls::kPcx45, false},
      {"machine: no stationary device", cls::kTreePlant, cls::kMachine, cls::kStationaryDevice, false},
      {"machine models root: no monitor", cls::kTreeModel, cls::kMachineModelsRoot, cls::kDrk410, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tagCreateStructElem* r = rule(c.tree, c.parent);
    const bool offered = r && std::find(r->children.begin(), r->children.end(), c.child) != r->children.end();
    EXPECT_EQ(offered, c.offered);
  }
  // One device per machine or machine model: a parent that holds a monitor or a stationary device
  // offers no second one (the scheduled collection takes one device of a machine).
  const GUID* const monitors[] = {&cls::kDrk410, &cls::kDrk411, &cls::kStatDev};
  for (const GUID& tree : {cls::kTreePlant, cls::kTreeModel})
    for (const GUID* held : monitors) {
      SCOPED_TRACE(u8(qx::guidToString(tree)) + " holding " + u8(qx::guidToString(*held)));
      const tagCreateStructElem* r = rule(tree, *held);
      ASSERT_NE(r, nullptr);
      for (const GUID* other : monitors)
        EXPECT_NE(std::find(r->exceptions.begin(), r->exceptions.end(), *other), r->exceptions.end());
      if (tree == cls::kTreeModel) {
        EXPECT_NE(std::find(r->exceptions.begin(), r->exceptions.end(), cls::kStationaryDevice),
                  r->exceptions.end());
      }
    }
  // Every class the structures name is one that the class library registers, and every class a
  // rule offers is one its tree shows (a tree's Create menu lists only those: a rule for any other
  // would offer an empty menu).
  tovik_win32::TLoadLibraryCash libraries;
  HMODULE resources = libraries.Load(qx::fw::DefaultResourceDllName().c_str());
  ASSERT_NE(resources, nullptr);
  for (const treedesk::tagStructForCurrentClass& tree : props->AllClasses())
    for (const tagCreateStructElem& e : tree.classStruct) {
      std::vector<GUID> named = e.children;
      named.insert(named.end(), e.exceptions.begin(), e.exceptions.end());
      named.push_back(e.clsid);
      for (const GUID& g : named) {
        LPOLESTR progId = nullptr;
        EXPECT_NE(ProgIDFromCLSID(g, &progId), REGDB_E_CLASSNOTREG) << u8(qx::guidToString(g));
        if (progId) CoTaskMemFree(progId);
        // The tree shows the class with its own icon, an image of the default resource library.
        tovik_win32::TRegKey icon(HKEY_CLASSES_ROOT, (u"CLSID\\" + qx::guidToString(g) + u"\\DefaultIcon").c_str(),
                                  KEY_READ, false);
        wstrclass::wstring value;
        EXPECT_TRUE(icon.IsOpen() && icon.GetString(nullptr, value)) << u8(qx::guidToString(g));
        const std::u16string location(value.view());
        if (location.size() > 1 && location.front() == u',' && resources)
          EXPECT_FALSE(qx::loadResourceImage(resources, location.substr(1)).empty()) << u8(location);
        else
          ADD_FAILURE() << u8(qx::guidToString(g)) << " has no icon of the default library: \"" << u8(location) << '"';
      }
      for (const GUID& child : e.children) {
        const std::u16string viewer =
            u"CLSID\\" + qx::guidToString(child) + u"\\DefaultViewer\\" + qx::guidToString(tree.treeClass);
        EXPECT_TRUE(tovik_win32::TRegKey(HKEY_CLASSES_ROOT, viewer.c_str(), KEY_READ, false).IsOpen())
            << u8(qx::guidToString(child)) << " is not shown by tree " << u8(qx::guidToString(tree.treeClass));
      }
    }
}

// A Create menu names its items by the classes' display names: the classes one parent offers are
// told apart by them in each language of the installation (a machine model of an online monitor
// type offers the machine-shop monitor and the stationary device side by side).
TEST_F(DeliveredConfiguration, TheClassesAParentOffersHaveDistinctNames) {
  auto props = qx::ComPtr<treedesk::UserProperties>::attach(new treedesk::UserProperties());
  props->FormStruct(treotest::DeliveredFile(u8(config_.createFile[u"TREE"]).c_str()).string());
  for (const treedesk::tagStructForCurrentClass& tree : props->AllClasses())
    for (const tagCreateStructElem& e : tree.classStruct)
      for (const LANGID lang : {1049, 1033}) {
        SCOPED_TRACE(u8(qx::guidToString(tree.treeClass)) + " " + u8(qx::guidToString(e.clsid)) + " " +
                     std::to_string(lang));
        std::map<std::u16string, GUID> byName;
        for (const GUID& child : e.children) {
          tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, (u"CLSID\\" + qx::guidToString(child)).c_str(), KEY_READ, false);
          DWORD nameId = 0;
          ASSERT_TRUE(key.GetDword(u"LocaleNameId", nameId)) << u8(qx::guidToString(child));
          const std::u16string name(TResLoader("ZeltRsrc.dll", lang).w(nameId).view());
          EXPECT_FALSE(name.empty()) << u8(qx::guidToString(child));
          const auto [at, fresh] = byName.emplace(name, child);
          EXPECT_TRUE(fresh) << u8(name) << " names " << u8(qx::guidToString(at->second)) << " and "
                             << u8(qx::guidToString(child));
        }
      }
}

}  // namespace
