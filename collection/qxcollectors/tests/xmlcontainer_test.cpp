// The exchange collector in a real container with an archive (SQLite, and the PostgreSQL test
// server when one runs): a set of one parameter value written into the parameter storage of the
// point that the set names by plant, machine shop, machine, point number and direction, read back
// back from the database, and the same set a second time refused as a duplicate.
#include <gtest/gtest.h>

#include <string>

#include "SurveySerial/SurveySerial.h"
#include "archive_support.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"

namespace {

using qxclass_test::ArchiveRowsTest;

constexpr LONGLONG kSetTime = 0x01DC7A6B00000000LL;  // 2026-01-01

class XmlContainer : public ArchiveRowsTest {
 protected:
  XmlContainer() {
    extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects", "SurveySerial"};
    kept_ = {&plant_, &shop_, &machine_, &point_, &param_, &xml_};
  }
  void populate() override {
    add(root(), u"Reference data", CLSID_RefData);
    const OBJID plants = add(root(), u"Plants", CLSID_PlantRootNode);
    plant_ = numbered(plants, u"Plant", CLSID_PlantNode, u"12");
    shop_ = numbered(plant_, u"Shop", CLSID_SegmentNode, u"7");
    machine_ = numbered(shop_, u"Pump", CLSID_MachineNode, u"300");
    point_ = add(machine_, u"1V", CLSID_PointNode);
    {
      auto ds = openObject<IDataStorage>(point_, IID_IDataStorage);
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
      ASSERT_EQ(update(point_), S_OK);
    }
    param_ = add(point_, u"Velocity", CLSID_RetentionParam);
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
  qx::ComPtr<IInspection2Data> set(float value) {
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
    m.StartTimeLocal = {static_cast<DWORD>(kSetTime), static_cast<DWORD>(kSetTime >> 32)};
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

  OBJID plant_ = INVALID_OBJID, shop_ = INVALID_OBJID, machine_ = INVALID_OBJID, point_ = INVALID_OBJID;
  OBJID param_ = INVALID_OBJID, xml_ = INVALID_OBJID;
};

TEST_P(XmlContainer, ASetIntoTheParameterStorage) {
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  ASSERT_TRUE(xml);
  auto s = set(4.25f);
  ASSERT_EQ(xml->Process(s.get()), S_OK);
  const std::u16string setting = qx::toUtf16(std::to_string(tagOf(param_)));
  EXPECT_EQ(
      column(u"SELECT CAST(param_value * 100 AS INTEGER) AS v FROM tparam_values WHERE param_setting_id = " + setting,
             u"v"),
      "425");
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_setting_id = " +
                       qx::toUtf16(std::to_string(tagOf(param_))),
                   u"n"),
            "1");
  // The same time again: the storage's archive holds it (read through its trend), nothing added.
  EXPECT_EQ(xml->Process(set(5.0f).get()), S_FALSE);
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_setting_id = " +
                       qx::toUtf16(std::to_string(tagOf(param_))),
                   u"n"),
            "1");
}

QXCLASS_BACKENDS(XmlContainer);

}  // namespace
