// The tree editor's inspection export over a real container (its archive on SQLite and on
// PostgreSQL) through the container's own exchange collector: the machines below the plant, one
// file per inspection in the chosen folder, named after the codes and the stored time, each
// holding the stored value; the most recent one alone zipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "archive_support.h"
#include "archiveexport.h"
#include "qx/com.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "textlanguage.h"

namespace {

using qxclass_test::ArchiveRowsTest;

constexpr LONGLONG kSetTime = 0x01DC7A6B00000000LL;  // 2026-01-01
constexpr LONGLONG kHour = 36000000000LL;

FILETIME fileTime(LONGLONG t) { return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

class TreeInspectionExport : public ArchiveRowsTest {
 protected:
  TreeInspectionExport() {
    extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects", "SurveySerial", "ZeltTools_FileTransfer"};
    kept_ = {&plant_, &param_, &xml_};
  }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      return IDOK;
    });
  }
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    ArchiveRowsTest::TearDown();
  }
  // Plant "12", shop "7", machine "300" with the point 1 (direction 10) and its velocity
  // parameter (unit 102); the exchange collector below the root.
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    plant_ = numbered(plants, u"Plant", CLSID_PlantNode, u"12");
    const OBJID shop = numbered(plant_, u"Shop", CLSID_SegmentNode, u"7");
    const OBJID machine = numbered(shop, u"Pump", CLSID_MachineNode, u"300");
    const OBJID point = add(machine, u"1V", CLSID_PointNode);
    {
      auto ds = openObject<IDataStorage>(point, IID_IDataStorage);
      qx::ComPtr<IPtLinkTemplate> link;
      ASSERT_EQ(ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), S_OK);
      link->GetPtr()->point_number = 1;
      link->SetChanged(CH_PTLINK_point_number);
      ASSERT_EQ(ds->SetDataTemplate(link.get()), S_OK);
      qx::ComPtr<IPointTemplate> pt;
      ASSERT_EQ(ds->GetDataTemplate(IID_IPointTemplate, pt.put_void()), S_OK);
      pt->GetPtr()->direction_type_id = 10;
      pt->SetChanged(CH_POINT_direction_type_id);
      ASSERT_EQ(ds->SetDataTemplate(pt.get()), S_OK);
      ASSERT_EQ(update(point), S_OK);
    }
    param_ = add(point, u"Velocity", CLSID_RetentionParam);
    {
      auto ds = openObject<IDataStorage>(param_, IID_IDataStorage);
      qx::ComPtr<IParamTemplate> t;
      ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
      t->GetPtr()->unit_type_id = 102;
      t->SetChanged(CH_PARAM_unit_type_id);
      ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
      ASSERT_EQ(update(param_), S_OK);
    }
    xml_ = add(root(), u"XML", CLSID_XMLConverter);
  }
  void prepare() override { analysisMode(); }

  OBJID numbered(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code) {
    const OBJID id = add(parent, name, cls);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IStructTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IStructTemplate, t.put_void()), S_OK);
    if (t) {
      t->SetTextCode(code);
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  // An inspection set of the machine at the time: the point's velocity value.
  qx::ComPtr<IInspection2Data> set(float value, LONGLONG when) {
    qx::ComPtr<IInspection2Data> s;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspection2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspection2Data, s.put_void()),
              S_OK);
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    r->CompanyID = r->PlantID = 12;
    r->ShopID = 7;
    qx::ComPtr<IInspMachineArray> machines;
    CoCreateInstance(CLSID_CInspMachineArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspMachineArray,
                     machines.put_void());
    TInspMachine_struct m{};
    m.MachineID = 300;
    m.StartTimeLocal = fileTime(when);
    qx::ComPtr<IInspPointArray> points;
    CoCreateInstance(CLSID_CInspPointArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspPointArray, points.put_void());
    TInspPoint_struct p{};
    p.PointNum = 1;
    p.DirCode = 10;
    p.Time = m.StartTimeLocal;
    qx::ComPtr<IInspParam> param;
    CoCreateInstance(CLSID_CInspParam, nullptr, CLSCTX_INPROC_SERVER, IID_IInspParam, param.put_void());
    param->GetData()->UnitTypeCode = 102;
    param->GetData()->Value = value;
    p.Item = param.detach();
    points->Add(&p);
    m.Points = points.detach();
    machines->Add(&m);
    r->Machines = machines.detach();
    return s;
  }
  // The file's inspection: its point's time and value (time -1 when the file does not load).
  std::pair<LONGLONG, float> loaded(const std::filesystem::path& file) {
    qx::ComPtr<IHubx2_InspectionFormatter2> f;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IHubx2_InspectionFormatter2, f.put_void()),
              S_OK);
    qx::ComPtr<IInspection2Data> data;
    if (!f || f->Load(file.u16string().c_str(), data.put()) != S_OK || !data) return {-1, 0.f};
    TInspection2_struct* r = nullptr;
    if (data->GetData(&r) != S_OK || !r || !r->Machines || r->Machines->GetCount() != 1) return {-1, 0.f};
    const TInspMachine_struct& m = r->Machines->GetBuffer()[0];
    EXPECT_EQ(m.MachineID, 300);
    if (!m.Points || m.Points->GetCount() != 1) return {-1, 0.f};
    const TInspPoint_struct& p = m.Points->GetBuffer()[0];
    qx::ComPtr<IInspParam> param;
    if (!p.Item || p.Item->QueryInterface(IID_IInspParam, param.put_void()) != S_OK) return {-1, 0.f};
    return {static_cast<LONGLONG>((static_cast<ULONGLONG>(p.Time.dwHighDateTime) << 32) | p.Time.dwLowDateTime),
            param->GetData()->Value};
  }
  std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  std::string nameAt(LONGLONG t, const char* ext) {
    std::u16string base;
    EXPECT_EQ(treedesk::FormatInspectionName(12, -1, 7, 300, fileTime(t), base), S_OK);
    return qx::toUtf8(base) + ext;
  }

  OBJID plant_ = INVALID_OBJID, param_ = INVALID_OBJID, xml_ = INVALID_OBJID;
  std::vector<std::string> boxes;
};

TEST_P(TreeInspectionExport, TheMachinesInspectionsBecomeFilesOfTheFolder) {
  treotest::TextLanguage english(1033);
  {
    auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
    ASSERT_TRUE(xml);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(xml->Process(set(2.5f + i, kSetTime + i * kHour).get()), S_OK);
  }
  auto machines = treedesk::CollectExportMachines(c_.get(), plant_);
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].params.machineCode, 300);
  EXPECT_EQ(machines[0].params.plantCode, 12);
  EXPECT_EQ(machines[0].params.segmentCode, 7);
  EXPECT_EQ(machines[0].params.stationCode, -1);

  treedesk::ArchiveExportChoice all;
  all.folder = qx::test::makeTempDir("all").u16string();
  const std::u16string report = treedesk::RunInspectionExport(c_.get(), nullptr, machines, all, [] { return true; });
  EXPECT_EQ(qx::toUtf8(report), "---- 1/1 ----\r\n\\\\Plants\\Plant\\Shop\\Pump\r\nData exported successfully");
  EXPECT_EQ(boxes, (std::vector<std::string>{"All Machines data exported successfully."}));
  std::set<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(nameAt(kSetTime + i * kHour, ".DAT"));
  ASSERT_EQ(filesIn(all.folder), expected);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto [t, value] = loaded(std::filesystem::path(all.folder) / nameAt(kSetTime + i * kHour, ".DAT"));
    EXPECT_EQ(t, kSetTime + i * kHour);
    EXPECT_FLOAT_EQ(value, 2.5f + static_cast<float>(i));
  }

  // The most recent inspection alone, zipped.
  treedesk::ArchiveExportChoice latest;
  latest.folder = qx::test::makeTempDir("latest").u16string();
  latest.flags = kInspExportZip | kInspExportLastOnly;
  treedesk::RunInspectionExport(c_.get(), nullptr, machines, latest, [] { return true; });
  const std::string zipName = nameAt(kSetTime + 2 * kHour, ".ZIP");
  ASSERT_EQ(filesIn(latest.folder), std::set<std::string>{zipName});
  const auto [t, value] = loaded(std::filesystem::path(latest.folder) / zipName);
  EXPECT_EQ(t, kSetTime + 2 * kHour);
  EXPECT_FLOAT_EQ(value, 4.5f);
}

QXCLASS_BACKENDS(TreeInspectionExport);

}  // namespace
