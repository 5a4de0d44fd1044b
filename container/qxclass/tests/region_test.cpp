// Alarm regions: the classification of a value by the switched-on levels, the compared values of
// the kinds, the base interval, and regions below a parameter storage in a real container with an
// archive on SQLite (and PostgreSQL when the test server runs): region value rows, the state
// words of region, model, machine and plant, old data, deleting all data, text and raising the
// path from an inspection value.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "region/region.h"

namespace qxclass_test {
namespace {

using qxclass::TParamRegionAbsDiff;
using qxclass::TParamRegionBase;

constexpr float kRgnNaN = std::numeric_limits<float>::quiet_NaN();
constexpr DWORD kRgnInspection = 0x20000000;

// ---- classification ----

TEST(RegionClassification, FirstTestThatHoldsDecides) {
  struct Case {
    const char* what;
    ULONG flags;
    float ha, hw, lw, la;
    float v;
    DWORD state;
  };
  const Case cases[] = {
      {"high alarm", 0xF, 10, 5, -5, -10, 12, 6},
      {"equal to the high alarm level", 0xF, 10, 5, -5, -10, 10, 6},
      {"high warning", 0xF, 10, 5, -5, -10, 7, 4},
      {"equal to the high warning level", 0xF, 10, 5, -5, -10, 5, 4},
      {"passive", 0xF, 10, 5, -5, -10, 0, 2},
      {"low warning", 0xF, 10, 5, -5, -10, -7, 3},
      {"equal to the low warning level", 0xF, 10, 5, -5, -10, -5, 3},
      {"low alarm", 0xF, 10, 5, -5, -10, -12, 5},
      {"equal to the low alarm level", 0xF, 10, 5, -5, -10, -10, 5},
      {"high alarm switched off", 0xE, 10, 5, -5, -10, 12, 4},
      {"only the low alarm", 0x8, 10, 5, -5, -10, -7, 2},
      {"all switches off, far above", 0, 10, 5, -5, -10, 1e6f, 2},
      {"all switches off, far below", 0, 10, 5, -5, -10, -1e6f, 2},
      // Crossed levels: the high tests come first.
      {"high warning below the low alarm", 0xA, 10, -20, -5, -10, -15, 4},
      // Hysteresis is never used: a value just below the level leaves the alarm at once.
      {"just below the high alarm level", 0x1, 10, 5, -5, -10, 9.99f, 2},
      {"not a number", 0xF, 10, 5, -5, -10, kRgnNaN, 1},
      {"not a number, no switches", 0, 10, 5, -5, -10, kRgnNaN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PARAMREGIONREC_tag r{};
    r.Flags = c.flags;
    r.high_alarm_level = c.ha;
    r.high_warning_level = c.hw;
    r.low_warning_level = c.lw;
    r.low_alarm_level = c.la;
    r.high_alarm_hysteresis = r.low_alarm_hysteresis = 1000.0f;
    EXPECT_EQ(TParamRegionBase::Classify(r, c.v), c.state);
  }
}

TEST(RegionClassification, TheBaseIntervalIsInSeconds) {
  EXPECT_EQ(TParamRegionBase::BaseIntervalTicks(60), 600'000'000LL);
  EXPECT_EQ(TParamRegionBase::BaseIntervalTicks(79'200), 792'000'000'000LL);
  EXPECT_EQ(TParamRegionBase::BaseIntervalTicks(79'201), 792'010'000'000LL);
  EXPECT_EQ(TParamRegionBase::BaseIntervalTicks(0), 0);
}

TEST(RegionClassification, DifferenceKindsCompare) {
  struct Case {
    const char* what;
    float v;
    HRESULT hr;
    float b;
    float absolute, relative;
  };
  const Case cases[] = {
      {"above the base", 12, S_OK, 10, 2, 20},
      {"below the base", 8, S_OK, 10, -2, -20},
      {"no base value", 12, S_FALSE, 10, 0, 0},
      {"base value failed", 12, E_FAIL, 10, 0, 0},
      {"base value 0", 12, S_OK, 0, 12, 0},
      {"base value not a number", 12, S_OK, kRgnNaN, kRgnNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float a = TParamRegionAbsDiff::AbsoluteDifference(c.v, c.hr, c.b);
    if (std::isnan(c.absolute))
      EXPECT_TRUE(std::isnan(a));
    else
      EXPECT_FLOAT_EQ(a, c.absolute);
    EXPECT_FLOAT_EQ(TParamRegionAbsDiff::RelativeDifference(c.v, c.hr, c.b), c.relative);
  }
}

// ---- in containers ----

class RegionTest : public ArchiveRowsTest {
 protected:
  RegionTest() { kept_ = {&plant_, &machine_, &model_, &point_, &param_}; }
  void populate() override {
    plant_ = add(root(), u"Works", CLSID_PlantNode);
    machine_ = add(plant_, u"Pump 1", CLSID_MachineNode);
    model_ = add(machine_, u"Pump model", CLSID_MachineModelNode);
    point_ = add(model_, u"Casing", CLSID_PointNode);
    ASSERT_EQ(update(machine_), S_OK);
    ASSERT_EQ(update(point_), S_OK);
    param_ = add(point_, u"Velocity", CLSID_RetentionParam);
    ASSERT_EQ(update(param_), S_OK);
  }
  void prepare() override { ASSERT_EQ(c_->QueryInterface(IID_IObjectState, states_.put_void()), S_OK); }
  // A region of the class below the parameter with the level switches and levels given.
  OBJID region(REFCLSID clsid, ULONG flags, float ha, float hw, float lw, float la,
               const std::u16string& name = u"Region", LONG interval = 0) {
    const OBJID r = add(param_, name, clsid);
    auto ds = openObject<IDataStorage>(r, IID_IDataStorage);
    qx::ComPtr<IParamRegionTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IParamRegionTemplate, t.put_void()), S_OK);
    if (!t) return r;
    PARAMREGIONREC_tag& rec = *t->GetPtr();
    rec.Flags = flags;
    rec.high_alarm_level = ha;
    rec.high_warning_level = hw;
    rec.low_warning_level = lw;
    rec.low_alarm_level = la;
    rec.time_interval = interval;
    t->SetChanged(0);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(r), S_OK);
    return r;
  }
  // A measured value of the parameter at a time, stored with a new point event of a new
  // machine event.
  HRESULT put(float value, DWORD timeLow) {
    const LONGLONG time = 0x01DC7A6B00000000LL | timeLow;
    const LONG insp = machineEvent(machine_, time);
    auto set = storedRecord(RecordData::Param, {value}, {kRgnInspection, u"RT", insp, timeLow});
    return openObject<IDataStorage>(param_, IID_IDataStorage)->PutData(set.get(), 0);
  }
  DWORD state(const OBJID& id) {
    DWORD w = 0;
    EXPECT_EQ(states_->GetState(&id, &w), S_OK);
    return w;
  }
  // The stored states of the region's value rows, oldest first, joined by ",".
  std::string rows(const OBJID& r) {
    std::string out;
    const std::u16string sql = qx::toUtf16("SELECT COUNT(*) AS n, MIN(alarm_enum_id) AS lo, MAX(alarm_enum_id) AS hi "
                                           "FROM tparam_region_values WHERE param_region_id = " +
                                           std::to_string(tagOf(r)));
    return rowOf(sql, {u"n", u"lo", u"hi"});
  }
  std::string text(const OBJID& id) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    WSTRING_tag t{0, nullptr};
    EXPECT_EQ(tp->GetTextProperty(&t), S_OK);
    std::string out = t.pszText ? qx::toUtf8(std::u16string(t.pszText)) : std::string();
    CoTaskMemFree(t.pszText);
    return out;
  }
  PARAMREGIONREC_tag record(const OBJID& id) {
    auto t = retTemplate<IParamRegionTemplate>(id, IID_IParamRegionTemplate);
    return t ? *t->GetPtr() : PARAMREGIONREC_tag{};
  }

  OBJID plant_ = INVALID_OBJID, machine_ = INVALID_OBJID, model_ = INVALID_OBJID;
  OBJID point_ = INVALID_OBJID, param_ = INVALID_OBJID;
  qx::ComPtr<IObjectState> states_;
};

TEST_P(RegionTest, ANewRegionTakesItsParentsSetting) {
  const OBJID r = region(CLSID_ParamRegionAbsVal, 0, 0, 0, 0, 0);
  const PARAMREGIONREC_tag rec = record(r);
  EXPECT_EQ(rec.param_region_id, static_cast<LONG>(tagOf(r)));
  EXPECT_EQ(rec.param_setting_id, rowId(param_));
  EXPECT_EQ(rec.param_region_type_id, 1);
  EXPECT_EQ(rec.spare, 1);
  EXPECT_EQ(rec.alarm_group_id, -1);
  EXPECT_EQ(rec.alarm_enum_id, -1);
  EXPECT_EQ(column(qx::toUtf16("SELECT param_setting_id FROM tparam_regions WHERE param_region_id = " +
                               std::to_string(tagOf(r))),
                   u"param_setting_id"),
            std::to_string(rowId(param_)));
  for (const auto& [clsid, type] : {std::pair{&CLSID_ParamRegionAbsDiff, 2}, std::pair{&CLSID_ParamRegionRelDiff, 3},
                                    std::pair{&CLSID_ParamRegionLifeRem, 4}}) {
    const OBJID other = add(param_, u"Kind " + qx::toUtf16(std::to_string(type)), *clsid);
    EXPECT_EQ(record(other).param_region_type_id, type);
  }
}

TEST_P(RegionTest, AnAlarmRaisesThePathAndDeletingAllDataResetsIt) {
  const OBJID r = region(CLSID_ParamRegionAbsVal, 0x3, 10, 5, 0, 0);
  ASSERT_EQ(put(12.0f, 1000), S_OK);
  EXPECT_EQ(rows(r), "1|6|6");
  for (const OBJID& id : {r, model_, machine_, plant_}) EXPECT_EQ(state(id), 6u);
  ASSERT_EQ(put(7.0f, 2000), S_OK);
  EXPECT_EQ(rows(r), "2|4|6");
  EXPECT_EQ(state(r), 4u);
  EXPECT_EQ(state(plant_), 4u);

  auto del = openObject<IDeleteData>(r, IID_IDeleteData);
  ASSERT_EQ(del->DeleteAllData(0), S_OK);
  for (const OBJID& id : {r, model_, machine_, plant_}) EXPECT_EQ(state(id), 2u);
  // Again, though it is passive already: the model is told each time.
  ASSERT_EQ(states_->SetState(&plant_, 6), S_OK);
  ASSERT_EQ(del->DeleteAllData(0), S_OK);
  EXPECT_EQ(state(plant_), 2u);
}

// A move copies the region under a new tag (its value rows' identity): the states it stored
// before the move are still its own.
TEST_P(RegionTest, AMovedRegionKeepsItsStoredStates) {
  region(CLSID_ParamRegionAbsVal, 0x3, 10, 5, 0, 0);
  ASSERT_EQ(put(12.0f, 1000), S_OK);
  const OBJID other = add(plant_, u"Pump 2", CLSID_MachineNode);
  ASSERT_EQ(update(other), S_OK);
  OBJID moved = INVALID_OBJID;
  ASSERT_EQ(c_->MoveObject(&point_, nullptr, &other, 2, INVALID_GUID, &moved), S_OK);
  OBJID r = INVALID_OBJID;
  ASSERT_EQ(c_->FindByPath(u"\\\\Works\\Pump 2\\Casing\\Velocity\\Region", nullptr, &r, nullptr), S_OK);
  EXPECT_EQ(rows(r), "1|6|6");
}

TEST_P(RegionTest, OldDataIsStoredButChangesNoState) {
  const OBJID r = region(CLSID_ParamRegionAbsVal, 0x1, 10, 0, 0, 0);
  ASSERT_EQ(put(1.0f, 5000), S_OK);
  EXPECT_EQ(state(r), 2u);
  ASSERT_EQ(put(50.0f, 4000), S_OK);  // older than the point's latest measurement
  EXPECT_EQ(rows(r), "2|2|6");
  EXPECT_EQ(state(r), 2u);
  EXPECT_EQ(state(plant_), 2u);
}

TEST_P(RegionTest, DifferenceRegionsCompareWithTheMeanOfTheirInterval) {
  // A 10 s interval: the base value is the mean of the values from 10 s before each value on.
  const OBJID absolute = region(CLSID_ParamRegionAbsDiff, 0x1, 1.0f, 0, 0, 0, u"Absolute", 10);
  const OBJID relative = region(CLSID_ParamRegionRelDiff, 0x1, 20.0f, 0, 0, 0, u"Relative", 10);
  constexpr DWORD kSecond = 10'000'000;
  ASSERT_EQ(put(10.0f, 1000), S_OK);  // its own base: 0 and 0 %
  EXPECT_EQ(state(absolute), 2u);
  EXPECT_EQ(state(relative), 2u);
  ASSERT_EQ(put(16.0f, 1000 + kSecond), S_OK);  // base 13: 3 and 23 %
  EXPECT_EQ(state(absolute), 6u);
  EXPECT_EQ(state(relative), 6u);
  ASSERT_EQ(put(16.0f, 1000 + 61 * kSecond), S_OK);  // the older values lie outside: base 16
  EXPECT_EQ(state(absolute), 2u);
  EXPECT_EQ(state(relative), 2u);
  // Both answer the base value calculator's interface.
  for (const OBJID& r : {absolute, relative}) {
    qx::ComPtr<ICalcBaseParam> calc;
    EXPECT_EQ(openObject<IUnknown>(r, IID_IUnknown)->QueryInterface(IID_ICalcBaseParam, calc.put_void()), S_OK);
  }
}

TEST_P(RegionTest, TextRoundTrip) {
  const OBJID r = region(CLSID_ParamRegionAbsVal, 0x5, 10.5f, 0, -2.25f, 0);
  const std::string t = text(r);
  const size_t optional = t.find("Optional");
  const size_t flags = t.find("\"Flags\"");
  const size_t high = t.find("\"high_alarm_level\"");
  ASSERT_NE(optional, std::string::npos);
  EXPECT_LT(t.find("\"alarm_enum_id\""), optional);
  EXPECT_LT(optional, flags);
  EXPECT_LT(flags, high);
  EXPECT_NE(t.find("10.5"), std::string::npos);
  EXPECT_NE(t.find("-2.25"), std::string::npos);
  EXPECT_EQ(t.find("hysteresis"), std::string::npos);

  // Into another region: levels, switches and the interval, never the parent's setting.
  const OBJID other = add(param_, u"Other", CLSID_ParamRegionAbsVal);
  const LONG setting = record(other).param_setting_id;
  auto tp = openObject<ITextProperty>(other, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(qx::toUtf16(t).c_str()), S_OK);
  PARAMREGIONREC_tag got = record(other);
  EXPECT_EQ(got.Flags, 0x5u);
  EXPECT_FLOAT_EQ(got.high_alarm_level, 10.5f);
  EXPECT_FLOAT_EQ(got.low_warning_level, -2.25f);
  EXPECT_EQ(got.param_setting_id, setting);
  // A text without "Flags" leaves the switches.
  ASSERT_EQ(tp->SetTextProperty(u"\"high_alarm_level\"=float: 20.00\r\n"), S_OK);
  got = record(other);
  EXPECT_EQ(got.Flags, 0x5u);
  EXPECT_FLOAT_EQ(got.high_alarm_level, 20.0f);
  // A link of a region is read-only: it reads nothing.
  const OBJID param2 = add(point_, u"Acceleration", CLSID_RetentionParam);
  OBJID linked = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&param2, u"Linked", &other, INVALID_GUID, &linked), S_OK);
  auto linkText = openObject<ITextProperty>(linked, IID_ITextProperty);
  ASSERT_TRUE(linkText);
  EXPECT_EQ(linkText->SetTextProperty(u"\"high_alarm_level\"=float: 30.00\r\n"), S_FALSE);
  EXPECT_FLOAT_EQ(record(other).high_alarm_level, 20.0f);
}

TEST_P(RegionTest, TheLevelsComeBackFromTheTextAsStored) {
  // Levels of an imperial velocity (in/s), a 9-digit float, the smallest and largest floats and
  // a negative zero: each reaches another region through the text export bit for bit.
  const float values[][4] = {
      {0.157f, 0.0102f, -0.071f, 0.3f},
      {123456.789f, 1.17549435e-38f, 1.40129846e-45f, -3.40282347e+38f},
      {-0.0f, 16777217.0f, 0.1f, 2.5e-7f},
  };
  const auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  int n = 0;
  for (const auto& v : values) {
    SCOPED_TRACE(n);
    const OBJID from = region(CLSID_ParamRegionAbsVal, 0x5, v[0], v[1], v[2], v[3], u"From " + qx::toUtf16(std::to_string(n)));
    const OBJID to = add(param_, u"To " + qx::toUtf16(std::to_string(n)), CLSID_ParamRegionAbsVal);
    ++n;
    ASSERT_EQ(openObject<ITextProperty>(to, IID_ITextProperty)->SetTextProperty(qx::toUtf16(text(from)).c_str()), S_OK);
    const PARAMREGIONREC_tag got = record(to);
    EXPECT_EQ(bits(got.high_alarm_level), bits(v[0])) << text(from);
    EXPECT_EQ(bits(got.high_warning_level), bits(v[1])) << text(from);
    EXPECT_EQ(bits(got.low_warning_level), bits(v[2])) << text(from);
    EXPECT_EQ(bits(got.low_alarm_level), bits(v[3])) << text(from);
  }
}

TEST_P(RegionTest, ATextWithoutSourcesKeepsTheSubscriptionToTheParameter) {
  const OBJID r = region(CLSID_ParamRegionAbsVal, 0x3, 10, 5, 0, 0);
  auto tp = openObject<ITextProperty>(r, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"time_interval\"=long: 10\r\n"), S_OK);
  EXPECT_EQ(record(r).time_interval, 10);
  ASSERT_EQ(put(12.0f, 1000), S_OK);
  EXPECT_EQ(rows(r), "1|6|6");
  EXPECT_EQ(state(r), 6u);
}

TEST_P(RegionTest, AnInspectionValueRaisesThePathUpToTheMachine) {
  const OBJID r = region(CLSID_ParamRegionAbsVal, 0, 0, 0, 0, 0);
  qx::ComPtr<IIntScalar> value;
  ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_ALL, IID_IIntScalar, value.put_void()), S_OK);
  value->SetValue(5);
  auto insp = openObject<IQXPL_ContainerObject_InspData>(r, IID_IQXPL_ContainerObject_InspData);
  ASSERT_EQ(insp->setInspData(value.get()), S_OK);
  EXPECT_EQ(state(r), 5u);
  ASSERT_EQ(states_->SetState(&model_, 6), S_OK);
  auto calc = openObject<IQXPL_ContainerObject_CalculateInspData>(r, IID_IQXPL_ContainerObject_CalculateInspData);
  ASSERT_EQ(calc->calculateInspData(0), S_OK);
  EXPECT_EQ(state(param_), 5u);
  EXPECT_EQ(state(point_), 5u);
  EXPECT_EQ(state(model_), 6u);  // never lowered
  EXPECT_EQ(state(machine_), 5u);
  EXPECT_EQ(state(plant_), 0u);  // above the machine
}

QXCLASS_BACKENDS(RegionTest);

}  // namespace
}  // namespace qxclass_test
