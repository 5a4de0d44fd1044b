// A real container with an archive (SQLite, and the PostgreSQL test server when one runs) for the
// exchange collector: plant "12", machine shop "7", machine "300" with the point 1 (direction 10)
// and its velocity parameter (unit 102), the exchange collector below the root, in analysis mode;
// and the inspection sets that name that parameter.
#pragma once

#include <gtest/gtest.h>

#include "SurveySerial/SurveySerial.h"
#include "archive_support.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"

namespace qxcollectors_test {

inline constexpr LONGLONG kSetTime = 0x01DC7A6B00000000LL;  // 2026-01-01
// One hour in FILETIME units of 100 ns: 3600 s times 10,000,000.
inline constexpr LONGLONG kHour = 36000000000LL;

// The first cast keeps the low 32 bits, the shift brings down the high ones: kSetTime gives low 0
// and high 0x01DC7A6B.
inline FILETIME fileTime(LONGLONG t) { return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

class InspContainerTest : public qxclass_test::ArchiveRowsTest {
 protected:
  InspContainerTest() {
    extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects", "SurveySerial"};
    // Addresses, not values, because the ids are still INVALID_OBJID here and are assigned in
    // populate().
    kept_ = {&plant_, &shop_, &machine_, &point_, &param_, &xml_};
  }
  // Creates parents before children, as each add() needs the parent's id. A failed ASSERT leaves
  // the function early, and the ids after it stay INVALID_OBJID.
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
      // The value is written straight into the template's data, so the field is marked as changed
      // by hand; the two calls belong together, here and for the direction and unit below.
      link->GetPtr()->point_number = 1;
      link->SetChanged(CH_PTLINK_point_number);
      ASSERT_EQ(ds->SetDataTemplate(link.get()), S_OK);
      qx::ComPtr<IPointTemplate> pt;
      ASSERT_EQ(ds->GetDataTemplate(IID_IPointTemplate, pt.put_void()), S_OK);
      pt->GetPtr()->direction_type_id = 10;
      pt->SetChanged(CH_POINT_direction_type_id);
      ASSERT_EQ(ds->SetDataTemplate(pt.get()), S_OK);
      // Both templates are set before the single update of the point.
      ASSERT_EQ(update(point_), S_OK);
    }
    param_ = add(point_, u"Velocity", CLSID_RetentionParam);
    {
      auto ds = openObject<IDataStorage>(param_, IID_IDataStorage);
      qx::ComPtr<IParamTemplate> t;
      ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
      // Must agree with the UnitTypeCode that set() writes.
      t->GetPtr()->unit_type_id = 102;
      t->SetChanged(CH_PARAM_unit_type_id);
      ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
      ASSERT_EQ(update(param_), S_OK);
    }
    xml_ = add(root(), u"XML", CLSID_XMLConverter);
  }
  void prepare() override { analysisMode(); }

  // A new object below parent with its structure code.
  OBJID numbered(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code) {
    // Uses EXPECT, since the function returns a value: the id comes back even when storing the
    // code failed, and the test is marked as failed.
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
  qx::ComPtr<IInspection2Data> set(float value, LONGLONG when = kSetTime) {
    qx::ComPtr<IInspection2Data> s;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspection2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspection2Data, s.put_void()),
              S_OK);
    TInspection2_struct* r = nullptr;
    // r points into the set and is borrowed, so it is used only while s is held.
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
    // The record's member is a raw pointer: detach() passes the reference on to it without a
    // release. The point and machine arrays are handed over in the same way, each after it has
    // been filled.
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

}  // namespace qxcollectors_test
