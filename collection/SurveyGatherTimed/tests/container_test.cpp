// The run on a real container (SQLite and PostgreSQL): the records of the event log, the devices found and a
// device whose configuration does not match (the DRK-411 on the simulated monitor); the program
// itself on such a container that the container server program holds.
#include "SurveyGather/onlinedevice.h"
#include "archive_support.h"
#include "qxclass/classids.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcontsrv/contremote.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxfw/registry.h"
#include "remotingsettings.h"
#include "serverprocess.h"
#include "surveygatherob_fixture.h"
#include "surveygathertimed.h"
#include "tasks_fixture.h"

namespace {

using qx::ComPtr;

struct Record {
  DWORD type, message, category;
  std::u16string text, source;
  bool operator==(const Record&) const = default;
};
void PrintTo(const Record& r, std::ostream* os) {
  *os << std::hex << r.type << "/" << std::dec << r.message << "/" << r.category << " '" << qx::toUtf8(r.text)
      << "' '" << qx::toUtf8(r.source) << "'";
}

class ScheduledRun : public qxclass_test::ArchiveRowsTest {
 protected:
  ScheduledRun() {
    extraLibraries_ = {"ZeltErrorInfo",          "ZeltDict_DomainObjects", "SurveyGatherDO",       "SurveyGatherClass",
                       "ZeltOnlineDev_Profibus", "ZeltOnlineDev_DO",       "ZeltOnlineDev_41xdrv", "SurveyGatherSup",
                       "SurveyGatherOb",         "SurveySerial",           "qxpl_proxyst",         "qxcollectors",
                       "QXScriptEngine",         "ZeltDict_AutomationObjects", "FormulaObjectsSup"};
  }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(sgtasks::test::loadStrings());
    qx::setResourceLanguage(1033);
    add(root(), u"Reference data", CLSID_RefData);
    plants_ = add(root(), u"Plants", CLSID_PlantRootNode);
    ASSERT_EQ(update(plants_), S_OK);
  }
  void TearDown() override {
    ArchiveRowsTest::TearDown();
    monitor.reset();
  }
  std::u16string path(const OBJID& id) {
    qx::WStringHolder p;
    EXPECT_EQ(c_->GetPathToSubParent(&id, nullptr, nullptr, p.get()), S_OK);
    return p.text();
  }
  // A plant tree node, with its text code when given.
  OBJID node(const OBJID& parent, const char16_t* name, REFCLSID clsid, const char16_t* code = nullptr) {
    const OBJID id = add(parent, name, clsid);
    EXPECT_EQ(update(id), S_OK);
    if (!code) return id;
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    ComPtr<IStructTemplate> t;
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(IID_IStructTemplate, t.put_void()), S_OK);
    }
    if (t) {
      t->SetTextCode(code);
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    return id;
  }
  // A DRK-411 under the model on the simulated monitor's port, its first channel on the point.
  OBJID device(const OBJID& model, const char16_t* name, const OBJID& point, DWORD port = sgob::test::kPort) {
    const OBJID dev = add(model, name, CLSID_CollectorDRK411);
    auto ds = openObject<IDataStorage>(dev, IID_IDataStorage);
    ComPtr<IOnLineDeviceTemplate> t;
    EXPECT_TRUE(ds && ds->GetDataTemplate(IID_PPV_ARGS(&t)) == S_OK);
    if (!t) return dev;
    t->GetLink()->Port = port;
    t->GetLink()->Address = sgob::test::kStation;
    t->GetVibroChannels()[0] = point;
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    return dev;
  }
  // A waveform below the point set up as the simulated monitor's channel 1 is (8192 samples up
  // to 2000 Hz, unit 101), so that the program's configuration matches the device's.
  void matchingWave(const OBJID& point) {
    const OBJID wave = add(point, u"W", CLSID_RetentionWave);
    ASSERT_EQ(update(wave), S_OK);
    auto ds = openObject<IDataStorage>(wave, IID_IDataStorage);
    ASSERT_TRUE(ds);
    ComPtr<IWaveTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    t->GetPtr()->samples = t->GetPtr()->samples_system = 8192;
    t->GetPtr()->high_frequency = t->GetPtr()->high_frequency_system = 2000.0f;
    t->GetPtr()->unit_type_id = 101;
    t->SetChanged(CH_WAVE_samples | CH_WAVE_samples_system | CH_WAVE_high_frequency | CH_WAVE_high_frequency_system |
                  CH_WAVE_unit_type_id);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    // The channel's overall value: a measured band of type 5 in a band set below the waveform.
    const OBJID set = add(wave, u"Bands", CLSID_CalcBandsSet);
    ASSERT_EQ(update(set), S_OK);
    const OBJID band = add(set, u"Overall", CLSID_CalcBand);
    auto bs = openObject<IDataStorage>(band, IID_IDataStorage);
    ASSERT_TRUE(bs);
    ComPtr<IParamTemplate> b;
    ASSERT_EQ(bs->GetDataTemplate(IID_IParamTemplate, b.put_void()), S_OK);
    b->GetPtr()->Attributes |= SETTING_ATTR_measured;
    b->GetPtr()->band_type_id = 5;
    b->GetPtr()->unit_type_id = 101;
    b->SetChanged(CH_PARAM_band_type_id | CH_PARAM_unit_type_id);
    ASSERT_EQ(bs->SetDataTemplate(b.get()), S_OK);
    ASSERT_EQ(update(band), S_OK);
  }
  // The units of the monitor's channels, named in English in the system of units 1: 101 (m/s2,
  // an acceleration) and 201 (Hz, a frequency).
  void unitNames() {
    execute(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) "
            u"VALUES (101, 1033, 'm/s2', 'm/s2'), (201, 1033, 'Hz', 'Hz')");
    execute(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (101, 21), (201, 13)");
    execute(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (101, 1), (201, 1)");
  }
  // A device made as the tree editor makes it: in the configuration mode, under the tree's undo
  // key, its properties updated.
  OBJID editorDevice(const OBJID& parent, const GUID& tree) {
    setMode(2);
    OBJID dev = INVALID_OBJID;
    EXPECT_EQ(c_->CreateObject(&parent, u"DRK", &CLSID_CollectorDRK411, tree, &dev), S_OK);
    if (auto object = openObject<IUnknownContainerObject>(dev, IID_IUnknownContainerObject)) object->UpdateProp();
    return dev;
  }
  // What the device's page stores: its link on the simulated monitor's port and station, and the
  // point of its first channel (none: the channels as they are).
  void pageSets(const OBJID& dev, const OBJID& point) {
    auto ds = openObject<IDataStorage>(dev, IID_IDataStorage);
    ComPtr<IOnLineDeviceTemplate> t;
    ASSERT_TRUE(ds && ds->GetDataTemplate(IID_PPV_ARGS(&t)) == S_OK && t);
    t->GetLink()->Port = sgob::test::kPort;
    t->GetLink()->Address = sgob::test::kStation;
    if (qx::isValidObjid(point)) t->GetVibroChannels()[0] = point;
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  void numberPoint(const OBJID& point) {
    auto ds = openObject<IDataStorage>(point, IID_IDataStorage);
    ComPtr<IPtLinkTemplate> link;
    ASSERT_TRUE(ds && ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()) == S_OK && link);
    link->GetPtr()->point_number = 11;
    link->SetChanged(CH_PTLINK_point_number);
    ASSERT_EQ(ds->SetDataTemplate(link.get()), S_OK);
    ASSERT_EQ(update(point), S_OK);
  }
  // Where the matching DRK-411 stands: in the machine's model (as the container's own tests place
  // it), made by the editor below the machine in the plant tree, or made by the editor in a machine
  // model of the library (its channel on a point of the model's element model) that the machine
  // then takes as its model.
  enum class Placement { MachinesModel, BelowTheMachine, LibraryModel };
  std::u16string matchingMachine(Placement placement = Placement::MachinesModel);
  void expectCollected(Placement placement);

  std::vector<Record> records() {
    std::vector<Record> out;
    ComPtr<IContainerSystemObjects> sys;
    EXPECT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void()), S_OK);
    ComPtr<IReadEventLog> log;
    EXPECT_EQ(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, log.put_void()), S_OK);
    ComPtr<IUnknown> list;
    if (!log || log->Read(0x7FFFFFFFFFFFFFFFLL, 1000, 0, 0xFFFFFF00u, nullptr, 0, list.put()) != S_OK) return out;
    auto events = list.query<IEventLog_EnumEvents>();
    for (DWORD i = events->GetCount(); i-- > 0;)  // oldest first
      out.push_back({static_cast<DWORD>(events->GetType(i)), static_cast<DWORD>(events->GetValue3(i)),
                     static_cast<DWORD>(events->GetValue4(i)), events->GetText1(i) ? events->GetText1(i) : u"",
                     events->GetSource(i) ? events->GetSource(i) : u""});
    return out;
  }
  void setMode(DWORD mode) {
    ComPtr<IContainerMode> m;
    ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, m.put_void()), S_OK);
    ASSERT_EQ(m->setMode(mode), S_OK);
  }

  OBJID plants_ = INVALID_OBJID;
  qx::PseudoTerminalPair pty;
  std::unique_ptr<sgob::test::SimulatedMonitor> monitor;
};

TEST_P(ScheduledRun, AContainerInConfigurationModeGetsOnlyTheRefusal) {
  setMode(2);
  sgtimed::CScheduledRun run(1033);
  EXPECT_EQ(run.Collect(c_.get()), E_FAIL);
  const std::u16string root = path(plants_);
  EXPECT_EQ(records(), (std::vector<Record>{{0x1400, 3873, 3301, u"", root}}));
}

TEST_P(ScheduledRun, OnlyTheFirstDeviceOfAModelIsTakenAndAMismatchingOneIsRecordedNotCollected) {
  const OBJID plant = node(plants_, u"Plant", CLSID_PlantNode, u"3");
  const OBJID shop = node(plant, u"Shop", CLSID_SegmentNode, u"12");
  node(shop, u"Bare", CLSID_MachineNode, u"5");
  const OBJID empty = node(shop, u"Empty", CLSID_MachineNode, u"6");
  node(empty, u"Model", CLSID_MachineModelNode);
  const OBJID pump = node(shop, u"Pump", CLSID_MachineNode, u"7");
  const OBJID point = node(pump, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(add(point, u"W", CLSID_RetentionWave)), S_OK);
  const OBJID model = node(pump, u"Model", CLSID_MachineModelNode);
  const OBJID first = device(model, u"DRK A", point);
  device(model, u"DRK B", point);
  device(pump, u"DRK C", point);  // the model's device comes before the machine's own
  analysisMode();
  ASSERT_NO_FATAL_FAILURE(sgob::test::startMonitor(pty, &monitor));
  sgtimed::CScheduledRun run(1033);
  ASSERT_EQ(run.Collect(c_.get()), S_OK);
  const std::u16string root = path(plants_);
  // The machines without a model or device are skipped silently; the program configures channel 1
  // as the monitor does not: the first device is not collected, the second not taken.
  EXPECT_EQ(records(), (std::vector<Record>{{0x2100, 3871, 3303, u"", root},
                                            {0x2400, 3870, 3301, u"The device configuration does not match the program configuration", path(first)},
                                            {0x2100, 3872, 3303, u"", root}}));
}

// A device whose port has no monitor: its record carries the connection's failure, and the next
// machine's device is still taken.
TEST_P(ScheduledRun, ADeviceThatCannotConnectIsRecordedAndTheNextIsTaken) {
  const OBJID plant = node(plants_, u"Plant", CLSID_PlantNode, u"3");
  const OBJID shop = node(plant, u"Shop", CLSID_SegmentNode, u"12");
  OBJID devices[2];
  const DWORD ports[2] = {sgob::test::kPort + 1, sgob::test::kPort};
  for (int i = 0; i < 2; ++i) {
    const OBJID machine = node(shop, i ? u"Fan" : u"Pump", CLSID_MachineNode, i ? u"8" : u"7");
    const OBJID point = node(machine, u"Bearing", CLSID_PointNode);
    ASSERT_EQ(update(add(point, u"W", CLSID_RetentionWave)), S_OK);
    devices[i] = device(node(machine, u"Model", CLSID_MachineModelNode), u"DRK", point, ports[i]);
  }
  analysisMode();
  ASSERT_NO_FATAL_FAILURE(sgob::test::startMonitor(pty, &monitor));
  sgtimed::CScheduledRun run(1033);
  ASSERT_EQ(run.Collect(c_.get()), S_OK);
  const std::vector<Record> r = records();
  ASSERT_EQ(r.size(), 4u) << ::testing::PrintToString(r);
  EXPECT_EQ(r[1].message, 3870u);
  EXPECT_EQ(r[1].source, path(devices[0]));
  EXPECT_EQ(r[1].text.rfind(u"Cannot initialize COM13", 0), 0u) << qx::toUtf8(r[1].text);
  EXPECT_EQ(r[2].message, 3870u);
  EXPECT_EQ(r[2].source, path(devices[1]));
  EXPECT_EQ(r[2].text, u"The device configuration does not match the program configuration");
  EXPECT_EQ(r[3].message, 3872u);
}

// A machine whose DRK-411 matches the program's configuration, on the simulated monitor with a
// waveform of channel 1 as the configuration names it (8192 samples, the empty marks of the three
// tacho inputs) and the parameters; the device's path.
std::u16string ScheduledRun::matchingMachine(Placement placement) {
  static const GUID kPlantTree = {0x01C0A87E, 0xCBF3, 0x45B6, {0x99, 0x25, 0x25, 0x3C, 0x26, 0x7A, 0x16, 0x58}};
  static const GUID kModelTree = {0x1B338F67, 0x4A4C, 0x40D8, {0x93, 0x90, 0x83, 0xB7, 0x4F, 0x65, 0x73, 0xAC}};
  const OBJID plant = node(plants_, u"Plant", CLSID_PlantNode, u"3");
  const OBJID shop = node(plant, u"Shop", CLSID_SegmentNode, u"12");
  const OBJID pump = node(shop, u"Pump", CLSID_MachineNode, u"7");
  unitNames();
  OBJID dev = INVALID_OBJID;
  if (placement == Placement::LibraryModel) {
    const OBJID models = node(root(), u"Models", CLSID_MachineRootNode);
    const OBJID elements = node(root(), u"Elements", CLSID_ElementRootNode);
    const OBJID bearingModel = node(elements, u"Bearing model", CLSID_MachineModelNode);
    const OBJID modelPoint = node(bearingModel, u"Bearing", CLSID_PointNode);
    matchingWave(modelPoint);
    const OBJID pumpModel = node(models, u"Pump model", CLSID_MachineModelNode);
    OBJID link = INVALID_OBJID;
    EXPECT_EQ(c_->CreateLink(&pumpModel, nullptr, &bearingModel, kModelTree, &link), S_OK);
    // The page offers the points below the machine model.
    qx::ObjInfoHolder offered;
    EXPECT_EQ(c_->FindSubChildren(&pumpModel, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, offered.get()), S_OK);
    if (offered->nCount < 1) return u"";
    const OBJID inModel = editorDevice(pumpModel, kModelTree);
    pageSets(inModel, offered->aObjectId[0]);
    OBJID machineModel = INVALID_OBJID;
    EXPECT_EQ(c_->CreateLink(&pump, nullptr, &pumpModel, kPlantTree, &machineModel), S_OK);
    qx::ObjInfoHolder points;
    EXPECT_EQ(c_->FindSubChildren(&pump, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, points.get()), S_OK);
    if (points->nCount != 1) return u"";
    numberPoint(points->aObjectId[0]);
    // The device installed in the machine takes its link on the machine's page.
    qx::ObjInfoHolder installed;
    EXPECT_EQ(c_->FindSubChildren(&pump, &CLSID_CollectorDRK411, nullptr, 0, F_OBJINFO_OBJID, installed.get()), S_OK);
    if (installed->nCount != 1) return u"";
    dev = installed->aObjectId[0];
    pageSets(dev, INVALID_OBJID);
  } else {
    const OBJID point = node(pump, u"Bearing", CLSID_PointNode);
    numberPoint(point);
    matchingWave(point);
    // The machine's model holds the device, or the machine itself does (its model then holds none).
    const OBJID model = node(pump, u"Model", CLSID_MachineModelNode);
    dev = placement == Placement::BelowTheMachine ? editorDevice(pump, kPlantTree) : add(model, u"DRK", CLSID_CollectorDRK411);
    pageSets(dev, point);
  }
  analysisMode();
  sgob::test::startMonitor(pty, &monitor);
  if (!monitor) return u"";
  qx::test::FdlBytes wave(8 + 2 * 8192 + 3 * 6, 0);
  const float scale = 0.25f;
  const uint32_t count = 8192;
  std::memcpy(wave.data(), &scale, 4);
  std::memcpy(wave.data() + 4, &count, 4);
  monitor->setWaveform(1, wave);
  monitor->setParameters(qx::test::FdlBytes(4096, 0));
  return path(dev);
}

// A device in the machine's model whose channels match the program's is collected.
TEST_P(ScheduledRun, AMatchingDeviceIsCollected) { expectCollected(Placement::MachinesModel); }

// A monitor is found and collected wherever the editor makes it: below the machine in the plant
// tree, or in the machine model of the library that the machine takes as its model (the model's
// point on its channel is the machine's own point of that model); no record between the start and
// the end, and the inspection is in the archive.
void ScheduledRun::expectCollected(Placement placement) {
  ASSERT_EQ(update(add(root(), u"XML", CLSID_XMLConverter)), S_OK);  // takes the inspections in
  ASSERT_NE(matchingMachine(placement), u"");
  sgtimed::CScheduledRun run(1033);
  ASSERT_EQ(run.Collect(c_.get()), S_OK);
  const std::u16string root = path(plants_);
  EXPECT_EQ(records(), (std::vector<Record>{{0x2100, 3871, 3303, u"", root}, {0x2100, 3872, 3303, u"", root}}));
  // The waveform and the overall value.
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM twave_values", u"n"), "1");
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values", u"n"), "1");
}

TEST_P(ScheduledRun, AMonitorMadeBelowTheMachineIsCollected) { expectCollected(Placement::BelowTheMachine); }

TEST_P(ScheduledRun, AMonitorOfALibraryModelIsCollectedAtTheMachineOfThatModel) {
  expectCollected(Placement::LibraryModel);
}

// An inspection that cannot be stored (the container takes no inspections in) is recorded with the
// collection's failure, not with the progress text that came before it.
TEST_P(ScheduledRun, AFailedInspectionIsRecordedWithItsFailure) {
  const std::u16string device = matchingMachine();
  ASSERT_NE(device, u"");
  sgtimed::CScheduledRun run(1033);
  ASSERT_EQ(run.Collect(c_.get()), S_OK);
  const std::vector<Record> r = records();
  ASSERT_EQ(r.size(), 3u) << ::testing::PrintToString(r);
  EXPECT_EQ(r[1].message, 3870u);
  EXPECT_EQ(r[1].source, device);
  EXPECT_EQ(r[1].text.rfind(u"An error occurred while collecting inspection data from the device", 0), 0u)
      << qx::toUtf8(r[1].text);
}

// A device linked to a point of two channels (an orbit point, which holds no waveform of its own:
// the program has no channel for it) is recorded and not collected.
TEST_P(ScheduledRun, ADeviceOnAnOrbitPointIsRecordedNotCollected) {
  const OBJID plant = node(plants_, u"Plant", CLSID_PlantNode, u"3");
  const OBJID shop = node(plant, u"Shop", CLSID_SegmentNode, u"12");
  const OBJID pump = node(shop, u"Pump", CLSID_MachineNode, u"7");
  const OBJID orbit = node(pump, u"Orbit", CLSID_MultiChanelPointNode);
  const OBJID dev = device(node(pump, u"Model", CLSID_MachineModelNode), u"DRK", orbit);
  analysisMode();
  ASSERT_NO_FATAL_FAILURE(sgob::test::startMonitor(pty, &monitor));
  sgtimed::CScheduledRun run(1033);
  ASSERT_EQ(run.Collect(c_.get()), S_OK);
  const std::vector<Record> r = records();
  ASSERT_EQ(r.size(), 3u) << ::testing::PrintToString(r);
  EXPECT_EQ(r[1].message, 3870u);
  EXPECT_EQ(r[1].source, path(dev));
  EXPECT_EQ(r[1].text, u"The device configuration does not match the program configuration");
  EXPECT_TRUE(monitor->commands(8).empty()) << "no waveform asked for";
}

INSTANTIATE_TEST_SUITE_P(Backends, ScheduledRun,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

// The program as the cron entry starts it, while this computer's container server program holds
// the container for a workstation (the test): the program opens it through the server, and the
// online devices' collector managers run in the server's process.
class ServedRun : public ScheduledRun {
 protected:
  ServedRun() { extraLibraries_.insert(extraLibraries_.end(), {"qxcont", "SurveyGatherObPS"}); }
  void SetUp() override {
    ScheduledRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The program's language is the one the units are named in.
    tovik_win32::TRegKey setup(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\Setup").c_str(), KEY_ALL_ACCESS, true);
    ASSERT_TRUE(setup.SetDword(u"LangID", 1033));
  }
  void TearDown() override {
    release();
    ScheduledRun::TearDown();
  }
  // The test's container closed, moved among the containers the server serves, and opened
  // through the server as a workstation holds it.
  void serve() {
    close();
    qx::contsrv::test::moveAmongServedContainers(dir_, name_);
    ASSERT_TRUE(server_.start({"-service"}));
    ASSERT_TRUE(server_.waitReady()) << server_.standardError();
    qx::remote::registerContainerRemoting();
    ASSERT_EQ(CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IContainerManager2,
                               manager_.put_void()),
              S_OK);
    ASSERT_EQ(manager_->OpenContainer(name_.c_str(), held_.put()), S_OK);
  }
  // The program on the container `name` while the workstation holds the served one; then the
  // workstation lets it go, the server stops and the container is the test's own again.
  qx::test::ProgramResult runProgram(const std::u16string& name) {
    qx::test::ProgramResult r = qx::test::runProgramOutput("SurveyGatherTimed", {qx::toUtf8(name)});
    release();
    dir_ = qx::test::home() / "containers";
    EXPECT_EQ(open(3), S_OK);
    return r;
  }
  void release() {
    if (held_ && manager_) manager_->CloseContainer(held_.get());
    held_.reset();
    manager_.reset();
    if (server_.pid() > 0) {
      server_.signal(SIGTERM);
      EXPECT_EQ(server_.wait(), 0) << server_.standardError();
    }
  }

  qx::contsrv::test::ServerProcess server_;
  ComPtr<IContainerManager2> manager_;
  ComPtr<IObjectContainer> held_;
};

// A device whose channels match is collected in the container the server holds, and without a
// server in the program's own process: the start and end records only, the inspection in the
// archive, exit code 0.
TEST_P(ServedRun, TheProgramCollectsIntoTheContainerTheServerHoldsAndWithoutAServerInProcess) {
  ASSERT_EQ(update(add(root(), u"XML", CLSID_XMLConverter)), S_OK);  // takes the inspections in
  ASSERT_NE(matchingMachine(), u"");
  const std::u16string plants = path(plants_);
  std::vector<Record> expected;
  for (const bool served : {true, false}) {
    if (served) {
      ASSERT_NO_FATAL_FAILURE(serve());
    } else {
      close();
      qx::contsrv::test::moveAmongServedContainers(dir_, name_);
    }
    const qx::test::ProgramResult r = runProgram(name_);
    EXPECT_EQ(r.exitCode, sgtimed::kExitCollected) << served << r.output;
    EXPECT_EQ(r.output.find("SurveyGatherTimed:"), std::string::npos) << r.output;  // nothing to say
    expected.insert(expected.end(), {{0x2100, 3871, 3303, u"", plants}, {0x2100, 3872, 3303, u"", plants}});
    EXPECT_EQ(records(), expected) << served;
    const std::string inspections = served ? "1" : "2";
    EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM twave_values", u"n"), inspections);
    EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values", u"n"), inspections);
  }
}

// Runs that cannot collect: each ends with its code and says why on standard error, and the
// container's records say what could be recorded.
TEST_P(ServedRun, ARunThatCannotCollectRecordsWhatItCanAndEndsWithItsCode) {
  // The monitor of the device's port does not answer.
  const std::u16string device = matchingMachine(), plants = path(plants_);
  ASSERT_NE(device, u"");
  qx::test::SimulatedMonitor::Faults silent;
  silent.silence = -1;
  monitor->setFaults(silent);
  ASSERT_NO_FATAL_FAILURE(serve());
  qx::test::ProgramResult r = runProgram(name_);
  EXPECT_EQ(r.exitCode, sgtimed::kExitDeviceNotCollected) << r.output;
  std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[1].message, 3870u);
  EXPECT_EQ(got[1].source, device);
  EXPECT_NE(got[1].text.find(u"0xEE000003"), std::u16string::npos) << qx::toUtf8(got[1].text);
  EXPECT_NE(r.output.find("\"" + qx::toUtf8(device) + "\" was not collected"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("0xEE000003"), std::string::npos) << r.output;

  // The container in configuration mode (the workstation set it): its refusal only.
  ASSERT_NO_FATAL_FAILURE(serve());
  ComPtr<IContainerMode> mode;
  ASSERT_EQ(held_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
  ASSERT_EQ(mode->setMode(2), S_OK);
  r = runProgram(name_);
  EXPECT_EQ(r.exitCode, sgtimed::kExitNotCollected) << r.output;
  EXPECT_NE(r.output.find("did not start (0x80004005)"), std::string::npos) << r.output;
  got = records();
  ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[3], (Record{0x1400, 3873, 3301, u"", plants}));

  // A container the server does not have, and a name its manager refuses: nothing to record in.
  for (const char16_t* name : {u"No such plant", u"../x"}) {
    ASSERT_NO_FATAL_FAILURE(serve());
    r = runProgram(name);
    EXPECT_EQ(r.exitCode, sgtimed::kExitNoContainer) << r.output;
    EXPECT_NE(r.output.find("cannot be opened (0x"), std::string::npos) << r.output;
    EXPECT_EQ(records().size(), 4u);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ServedRun,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
