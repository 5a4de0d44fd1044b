// The container database update on both database backends: which update scripts run for which
// compatible version, the repairs that go with them, a failing script and the container mode.
#include <string>
#include <vector>

#include "qxclass/classids.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_settings.h"
#include "storefixture.h"

using namespace storetest;

namespace {

// The update scripts in the order the steps first run them, each logging its own name.
const char* const kUpdateScripts[] = {"qx_upd20_tsql.meta",  "qx_upd30_tsql.meta",  "qx_upd40_tsql.meta",
                                      "qx_upd_10_tsql.meta", "qx_upd_12_tsql.meta", "qx_upd_13_tsql.meta",
                                      "qx_upd_15_tsql.meta", "qx_upd_16_tsql.meta", "qx_upd_17_tsql.meta",
                                      "qx_upd_18_tsql.meta", "qx_upd21_tsql.meta",  "qx_upd_22_tsql.meta"};

// Runs the updater against scripts that only record their names, so a test can see which ones were
// chosen. SetUp writes one such script per entry of kUpdateScripts into a temporary folder,
// update() points a new updater at that folder, and ran() reads the names back from step_log.
class ContainerUpdate : public StoreDbTest {
 protected:
  void SetUp() override {
    StoreDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec(conn_.get(), u"CREATE TABLE step_log (seq INTEGER, name TEXT)");
    // Read before any update runs. resetScripts() returns to this value, and the test of the
    // installed scripts expects to end on it.
    baseSchema = scalar(u"SELECT max(version) AS v FROM qx_schema_version");
    for (size_t i = 0; i < std::size(kUpdateScripts); ++i) logScript(i, "");
    refData = container->add(container->root(), u"RefData", CLSID_RefData);
    // The first step looks the reference data up through this global id. Without it the update
    // fails before any script runs.
    container->setGlobalId(CLSID_RefData, refData);
  }
  void TearDown() override {
    // The updater was given the container, so it is released before the base class lets the
    // container go.
    updater = nullptr;
    StoreDbTest::TearDown();
  }
  // The script of index i logs its name, then runs extra.
  void logScript(size_t i, const std::string& extra) {
    const std::string name = kUpdateScripts[i];
    // The same number goes into the migration heading and the seq column: index 0 gives 101 and
    // index 5, qx_upd_13_tsql.meta, gives 106. Writing a name again replaces the earlier script,
    // which is how a test makes one of them fail.
    scripts.write(name, "-- migration " + std::to_string(101 + i) + ": " + name + "\nINSERT INTO step_log (seq, name) VALUES (" +
                            std::to_string(101 + i) + ", '" + name + "');\n" + extra);
  }
  HRESULT update() {
    updater = qx::ComPtr<TDataAccessObjects_UpdateContainerDAO>::attach(new TDataAccessObjects_UpdateContainerDAO(nullptr));
    updater->setScriptFolder(scripts.path());
    EXPECT_EQ(updater->SetContainer(container.get()), S_OK);
    return updater->UpdateContainer();
  }
  // Sorting by seq gives the names in the order of kUpdateScripts, so expected lists have to be
  // written in that order.
  std::vector<std::string> ran() { return texts(u"SELECT name FROM step_log ORDER BY seq", u"name"); }
  // Clears the log and winds the recorded schema version back to the base. Otherwise the scripts
  // of an earlier run would count as applied and would not log again.
  void resetScripts() {
    exec(conn_.get(), u"DELETE FROM step_log");
    exec(conn_.get(), u"DELETE FROM qx_schema_version");
    exec(conn_.get(), u"INSERT INTO qx_schema_version (version) VALUES (" + qx::toUtf16(std::to_string(baseSchema)) + u")");
  }

  TempFolder scripts;
  LONG baseSchema = 0;
  OBJID refData{};
  qx::ComPtr<TDataAccessObjects_UpdateContainerDAO> updater;
};

TEST_P(ContainerUpdate, TheVersionChoosesTheScriptsAndTheModeStaysInUpdate) {
  struct Case {
    LONG version;  // -1: no 'COMPATIBLE' row
    std::vector<std::string> scripts;
  };
  const std::vector<std::string> all(std::begin(kUpdateScripts), std::end(kUpdateScripts));
  const Case cases[] = {
      {-1, all},
      {0, all},
      // Step 6 runs the script of step 5 again (applying nothing new), and step 14 still runs.
      {13, {"qx_upd_13_tsql.meta", "qx_upd_15_tsql.meta", "qx_upd_16_tsql.meta", "qx_upd_17_tsql.meta",
            "qx_upd_18_tsql.meta", "qx_upd21_tsql.meta", "qx_upd_22_tsql.meta"}},
      // Steps 8 and 9 run at 15, step 14 does not.
      {15, {"qx_upd_16_tsql.meta", "qx_upd_17_tsql.meta", "qx_upd_18_tsql.meta", "qx_upd21_tsql.meta"}},
      {21, {}},
      {22, {}},
  };
  // The cases share one database and one container, so each starts by undoing what the case before
  // it recorded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    resetScripts();
    if (c.version >= 0)
      setCompatibleVersion(c.version);
    else
      exec(conn_.get(), u"DELETE FROM tversion_info");
    // Modes pile up over the cases, so the count from before the run shows that this run set the
    // mode exactly once.
    const size_t modes = container->modesSet().size();
    EXPECT_EQ(update(), S_OK) << lastError();
    EXPECT_EQ(ran(), c.scripts);
    ASSERT_EQ(container->modesSet().size(), modes + 1);
    EXPECT_EQ(container->modesSet().back(), 2u);
    DWORD mode = 0;
    container->getMode(&mode);
    EXPECT_EQ(mode, 2u) << "the container stays in the update mode";
  }
}

TEST_P(ContainerUpdate, AFailingScriptLeavesNothingAndStopsTheLaterSteps) {
  // Index 5 is qx_upd_13_tsql.meta. It logs its name and creates a table before its last statement
  // fails, so if the script were not undone as a whole, either its log row or half_done would
  // remain.
  logScript(5, "CREATE TABLE half_done (x INTEGER);\nINSERT INTO no_such_table VALUES (1);\n");
  exec(conn_.get(), u"DELETE FROM tversion_info");
  EXPECT_TRUE(FAILED(update()));
  EXPECT_EQ(ran(), (std::vector<std::string>{"qx_upd20_tsql.meta", "qx_upd30_tsql.meta", "qx_upd40_tsql.meta",
                                             "qx_upd_10_tsql.meta", "qx_upd_12_tsql.meta"}));
  EXPECT_FALSE(tableExists(u"half_done"));
}

TEST_P(ContainerUpdate, AMissingScriptFailsItsStep) {
  std::filesystem::remove(scripts.path() / "qx_upd40_tsql.meta");
  // At version 4 the missing script is the first one due. The empty log therefore shows both that
  // nothing ran ahead of it and that no later step ran after the failure.
  setCompatibleVersion(4);
  EXPECT_TRUE(FAILED(update()));
  EXPECT_TRUE(ran().empty());
}

TEST_P(ContainerUpdate, TheInstalledScriptsBringTheSchemaUpToDateAndChangeNothingAgain) {
  exec(conn_.get(), u"DELETE FROM tversion_info");
  // Built without update(), which would set the temporary script folder. This updater keeps its
  // default folder and so uses the installed scripts.
  updater = qx::ComPtr<TDataAccessObjects_UpdateContainerDAO>::attach(new TDataAccessObjects_UpdateContainerDAO(nullptr));
  ASSERT_EQ(updater->SetContainer(container.get()), S_OK);
  EXPECT_EQ(updater->UpdateContainer(), S_OK) << lastError();
  // The test database starts out migrated, so running the whole series once more must leave the
  // highest version where it was.
  EXPECT_EQ(scalar(u"SELECT max(version) AS v FROM qx_schema_version"), baseSchema);
  EXPECT_TRUE(tableExists(u"TROTATION_LINKS"));
}

TEST_P(ContainerUpdate, StepOneCreatesTheRecommendationsListOnceAndSetsTheRegionTypes) {
  setCompatibleVersion(3);
  const CLSID* classes[] = {&CLSID_ParamRegionAbsVal, &CLSID_ParamRegionAbsDiff, &CLSID_ParamRegionRelDiff,
                            &CLSID_ParamRegionLifeRem};
  std::vector<qx::ComPtr<IParamRegionTemplate>> regions;
  for (const CLSID* c : classes) {
    auto t = NewTemplate<IParamRegionTemplate>(CLSID_ParamRegionTemplate, IID_IParamRegionTemplate);
    ASSERT_TRUE(t);
    // The starting value 9 lies outside the expected results 1 to 4, so a region that was not
    // updated is noticed.
    t->GetPtr()->param_region_type_id = 9;
    // A bit set beforehand shows that the update adds to the change mask instead of replacing it:
    // 0x100 with 0x1 gives 0x101.
    t->SetChanged(0x100);
    object(container->root(), u"Region", *c, IID_IParamRegionTemplate, t.get());
    regions.push_back(t);
  }
  ASSERT_EQ(update(), S_OK) << lastError();
  for (size_t i = 0; i < regions.size(); ++i) {
    EXPECT_EQ(regions[i]->GetPtr()->param_region_type_id, static_cast<LONG>(i + 1));
    EXPECT_EQ(regions[i]->GetChanged(), 0x101u);
    // Index i fits both vectors because this fixture's SetUp makes its object directly in the
    // container, without a storage. The regions are therefore the first storages.
    EXPECT_EQ(storages[i]->stores(), 1u);
  }
  qx::ObjInfoHolder lists;
  ASSERT_EQ(container->FindSubChildren(&refData, &CLSID_RecomNode, nullptr, 0, F_OBJINFO_NAME, lists.get()), S_OK);
  EXPECT_EQ(lists.names(), std::vector<std::u16string>{u"List Of Recommendations"});

  // The second run meets the list made by the first, so the count must stay at 1.
  resetScripts();
  ASSERT_EQ(update(), S_OK);
  qx::ObjInfoHolder again;
  container->FindSubChildren(&refData, &CLSID_RecomNode, nullptr, 0, F_OBJINFO_OBJID, again.get());
  EXPECT_EQ(again->nCount, 1u) << "an existing list is kept";
}

TEST_P(ContainerUpdate, WithoutReferenceDataStepOneFailsWithTheContainersAnswer) {
  // Takes back the global id that SetUp assigned. The update has to pass on the container's own
  // error code and stop before the first script.
  container->setGlobalId(CLSID_RefData, INVALID_OBJID);
  setCompatibleVersion(0);
  EXPECT_EQ(update(), static_cast<HRESULT>(0x80040002u));
  EXPECT_TRUE(ran().empty());
}

// Adds a small tree for the frequency step: an element model with three bands below the element
// root, and a machine model below the machine root. Each band has a row in tparam_settings, with
// ids 11 to 13, that the step is expected to rewrite.
class CentralFrequencies : public ContainerUpdate {
 protected:
  void SetUp() override {
    ContainerUpdate::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const OBJID elementsRoot = object(container->root(), u"Elements", CLSID_ElementRootNode);
    elementModel = NewTemplate<ISubModelTemplate>(CLSID_SubModelTemplate, IID_ISubModelTemplate);
    const OBJID element = object(elementsRoot, u"Bearing", CLSID_ElemModelNode, IID_ISubModelTemplate, elementModel.get());
    // The three centres cover three outcomes: a formula that must be stored as its text, a plain
    // number, and an empty text that must end up as NULL.
    const char16_t* centres[] = {u"$2*N1", u"50", u""};
    for (LONG i = 0; i < 3; ++i) {
      auto band = NewTemplate<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
      band->GetPtr()->param_setting_id = 11 + i;
      band->SetBandCentralFrequency(centres[i]);
      bandIds.push_back(object(element, u"Band", CLSID_CalcBand, IID_IParamTemplate, band.get()));
      // The value 'old' differs from all three results, so an untouched row can be told from a
      // rewritten one.
      exec(conn_.get(), u"INSERT INTO tparam_settings (param_setting_id, band_central_frequency) VALUES (" +
                            qx::toUtf16(std::to_string(11 + i)) + u", 'old')");
    }
    const OBJID machinesRoot = object(container->root(), u"Machines", CLSID_MachineRootNode);
    machineModel = NewTemplate<IModelTemplate>(CLSID_ModelTemplate, IID_IModelTemplate);
    object(machinesRoot, u"Pump", CLSID_MachineModelNode, IID_IModelTemplate, machineModel.get());
  }
  std::vector<std::string> centres() {
    return texts(u"SELECT band_central_frequency FROM tparam_settings WHERE param_setting_id BETWEEN 11 AND 13 "
                 u"ORDER BY param_setting_id",
                 u"band_central_frequency");
  }
  qx::ComPtr<ISubModelTemplate> elementModel;
  qx::ComPtr<IModelTemplate> machineModel;
  std::vector<OBJID> bandIds;
};

TEST_P(CentralFrequencies, AreWrittenAsTextAndTheModelsAreTouched) {
  setCompatibleVersion(17);
  ASSERT_EQ(update(), S_OK) << lastError();
  EXPECT_EQ(centres(), (std::vector<std::string>{"$2*N1", "50", "<null>"}));
  // Only bit 0x8 is compared, so other change bits in the templates do not matter.
  EXPECT_EQ(elementModel->GetChanged() & 0x8u, 0x8u);
  EXPECT_EQ(machineModel->GetChanged() & 0x8u, 0x8u);
}

TEST_P(CentralFrequencies, AFailingBandLeavesEveryRowAsItWas) {
  setCompatibleVersion(18);  // only step 11 writes
  // The last band created is the one that fails. All three rows must still read 'old', so nothing
  // written for the other bands may remain.
  storage(bandIds[2])->failTemplates(E_ACCESSDENIED);
  EXPECT_EQ(update(), E_ACCESSDENIED);
  EXPECT_EQ(centres(), (std::vector<std::string>{"old", "old", "old"}));
}

TEST_P(CentralFrequencies, AModelWhoseTemplateFailsStopsTheStep) {
  setCompatibleVersion(17);
  // Leaves the three bands working and makes every other storage fail, the two roots included. The
  // error can then come only from the part that handles the models, and the untouched rows show
  // that this part runs first.
  for (auto& s : storages)
    if (s->id() != bandIds[0] && s->id() != bandIds[1] && s->id() != bandIds[2]) s->failTemplates(E_ACCESSDENIED);
  EXPECT_EQ(update(), E_ACCESSDENIED);
  EXPECT_EQ(centres(), (std::vector<std::string>{"old", "old", "old"})) << "the frequencies come after the models";
}

ARV_INSTANTIATE(ContainerUpdate);
ARV_INSTANTIATE(CentralFrequencies);

// The container mode, without a database (the update fails at its first step then).
TEST(ContainerUpdateMode, IsSetBackOnlyWhenSettingItFailedAfterReadingIt) {
  struct Case {
    const char* fails;  // the mode call that fails, or null
    size_t setCalls;
  };
  // With no failure the mode is set once and left. When setting fails, a second call tries to put
  // back the mode that was read. When reading fails there is no earlier mode to return to, so a
  // single call remains.
  const Case cases[] = {{nullptr, 1}, {"setMode", 2}, {"getMode", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails ? c.fails : "none");
    auto container = qx::fakes::FakeContainer::create(u"no_such_database_of_this_test");
    container->setClosed(true);  // no database name: the first step fails
    if (c.fails) container->failFrom(c.fails, 1, E_FAIL);
    auto updater = qx::ComPtr<TDataAccessObjects_UpdateContainerDAO>::attach(new TDataAccessObjects_UpdateContainerDAO(nullptr));
    ASSERT_EQ(updater->SetContainer(container.get()), S_OK);
    // The result is ignored because the update fails in every case here. Only the number of mode
    // calls counts.
    updater->UpdateContainer();
    EXPECT_EQ(container->calls("setMode"), c.setCalls);
  }
  auto container = qx::fakes::FakeContainer::create();
  container->refuseMode(true);
  auto updater = qx::ComPtr<TDataAccessObjects_UpdateContainerDAO>::attach(new TDataAccessObjects_UpdateContainerDAO(nullptr));
  ASSERT_EQ(updater->SetContainer(container.get()), S_OK);
  // Unlike a failing mode call, a container that refuses the mode altogether decides the result of
  // the update.
  EXPECT_EQ(updater->UpdateContainer(), E_NOINTERFACE);
  EXPECT_EQ(updater->SetContainer(nullptr), E_INVALIDARG);
}

}  // namespace
