// Parameter settings, phase settings and alarm regions on both backends.
#include <gtest/gtest.h>

#include "dbobj_testing.h"
#include "qxdatcls/templates_settings.h"
#include "structure/classes.h"

using arvtest::u8;
using dbobjtest::makeTemplate;

// Shows how a change mask selects the columns of an UPDATE. Bit 0x4000000 stands for the name in
// both tables, while the lower bits have a meaning of their own in each table.
TEST(DbObjParamStatements, UpdateTextsOfParametersAndRegions) {
  std::vector<const qxdbobj::TDbColumn*> bound;
  EXPECT_EQ(u8(qxdbobj::UpdateText(qxdbobj::ParamSettingTable(), 0x4000000 | 0x40, &bound)),
            "UPDATE tparam_settings SET param_setting_name=?param_setting_name WHERE param_setting_id=?param_setting_id");
  // Two bits were given but only the name is bound, because 0x40 selects no column of this table.
  // The key in the WHERE clause is not counted in the list either.
  EXPECT_EQ(bound.size(), 1u);
  // With no column selected the text is empty instead of an UPDATE without a SET list, so a caller
  // can recognise that there is nothing to run.
  EXPECT_EQ(u8(qxdbobj::UpdateText(qxdbobj::ParamSettingTable(), 0x40)), "");
  EXPECT_EQ(u8(qxdbobj::UpdateText(qxdbobj::ParamRegionTable(), 0x4000000 | 0x100)),
            "UPDATE tparam_regions SET high_alarm_hysteresis=?high_alarm_hysteresis,"
            "param_region_name=?param_region_name WHERE param_region_id=?param_region_id");
  // An insert takes no mask and lists the columns including the key, so the id is supplied by the
  // caller and not generated by the database.
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::ParamSettingTable())),
            "INSERT INTO tparam_settings(param_setting_id,point_setting_id,unit_type_id,band_type_id,band_low_range,"
            "band_high_range,band_central_frequency,param_setting_name,comment,spectrum_setting_id) VALUES "
            "(?param_setting_id, ?point_setting_id, ?unit_type_id, ?band_type_id, ?band_low_range, ?band_high_range, "
            "?band_central_frequency, ?param_setting_name, ?comment, ?spectrum_setting_id)");
}

class DbObjParams : public dbobjtest::ContainerDbTest {};

TEST_P(DbObjParams, AParameterIsWrittenWhateverItsMaskAndReadsBackItsNulls) {
  auto t = makeTemplate<IParamTemplate>(CLSID_ParamTemplate);
  *t->GetPtr() = PARAMREC_tag{0, 40, -1, 3, 2, 10.0f, 1000.0f, -1};
  t->SetChanged(0);  // an empty mask still inserts
  auto o = structObject(CLSID_DBParamSetting, t.get());
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  {
    auto r = row(u"SELECT * FROM tparam_settings WHERE param_setting_id=40");
    // EndOfFile answers S_FALSE while there is a current row and S_OK when there is none, so this
    // line means that the row was found.
    ASSERT_EQ(r->EndOfFile(), S_FALSE);
    // The ids are -1 in the record and NULL in the table; the reverse step is checked after Load
    // below.
    EXPECT_EQ(col(r.get(), u"point_setting_id"), "NULL");
    EXPECT_EQ(col(r.get(), u"spectrum_setting_id"), "NULL");
    EXPECT_EQ(text(r.get(), u"band_central_frequency"), "");
  }
  t->SetBandCentralFrequency(u"$1*N2");
  // The field is changed before a mask without a column is set. The column has to stay NULL in
  // spite of the new value, since the mask alone decides what Update writes.
  t->GetPtr()->spectrum_setting_id = 6;
  t->SetChanged(0x40);  // no column: nothing is written
  ASSERT_EQ(o->Update(), S_OK);
  EXPECT_EQ(col(row(u"SELECT * FROM tparam_settings").get(), u"spectrum_setting_id"), "NULL");
  // These two bits cover the central frequency and the spectrum setting, the two values changed
  // above.
  t->SetChanged(0x10 | 0x20);
  ASSERT_EQ(o->Update(), S_OK) << lastError();

  // Inserting through the object stores texts, so the NULLs are made by hand to test how Load
  // treats them.
  exec(conn_.get(), u"UPDATE tparam_settings SET comment = NULL, param_setting_name = NULL");
  auto back = makeTemplate<IParamTemplate>(CLSID_ParamTemplate);
  back->GetPtr()->param_setting_id = 40;
  // Old text in the template must not survive: a NULL comment has to be loaded as an empty string.
  back->SetComment(u"stale");
  ASSERT_EQ(structObject(CLSID_DBParamSetting, back.get())->Load(), S_OK) << lastError();
  const PARAMREC_tag& b = *back->GetPtr();
  EXPECT_EQ(b.point_setting_id, -1);
  EXPECT_EQ(b.unit_type_id, 3);
  EXPECT_EQ(b.band_type_id, 2);
  EXPECT_EQ(b.band_low_range, 10.0f);
  EXPECT_EQ(b.band_high_range, 1000.0f);
  EXPECT_EQ(b.spectrum_setting_id, 6);
  EXPECT_EQ(std::u16string(back->GetBandCentralFrequency()), u"$1*N2");
  EXPECT_EQ(std::u16string(back->GetComment()), u"");
}

// A phase setting is spread over tparam_settings and tphase_settings_ex under one id. Both rows
// must appear, change and vanish together, and a failure in between must leave neither.
TEST_P(DbObjParams, APhaseSettingIsTwoRowsWrittenTogetherOrNotAtAll) {
  auto t = makeTemplate<IPhaseTemplate>(CLSID_PhaseTemplate);
  *t->GetPtr() = PHASEREC_tag{0, 50, 10, 4, 40};
  t->SetName(u"Phase 1X");
  auto o = structObject(CLSID_DBPhaseSetting, t.get());
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  {
    auto r = row(u"SELECT * FROM tparam_settings WHERE param_setting_id=50");
    // Unlike the -1 ids of a parameter, this -1 is stored as a number and not as NULL.
    EXPECT_EQ(col(r.get(), u"band_type_id"), "-1");
    // Started at 1 so that the zeros below must have been read from the row.
    float lo = 1, hi = 1;
    r->GetAsFloat(u"band_low_range", &lo);
    r->GetAsFloat(u"band_high_range", &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(text(r.get(), u"param_setting_name"), "Phase 1X");
    EXPECT_EQ(col(row(u"SELECT * FROM tphase_settings_ex").get(), u"band_setting_id"), "40");
  }
  t->GetPtr()->band_setting_id = 41;
  t->SetName(u"Phase 2X");
  t->SetChanged(0);  // rewritten whatever the mask
  ASSERT_EQ(o->Update(), S_OK) << lastError();
  EXPECT_EQ(col(row(u"SELECT * FROM tphase_settings_ex").get(), u"band_setting_id"), "41");
  EXPECT_EQ(text(row(u"SELECT * FROM tparam_settings").get(), u"param_setting_name"), "Phase 2X");
  // Phase settings can be written and deleted through this interface but not read back, so the
  // checks use SQL.
  EXPECT_EQ(o->Load(), E_NOTIMPL);
  EXPECT_EQ(o->ReadFields(nullptr), E_NOTIMPL);
  ASSERT_EQ(o->Delete(), S_OK) << lastError();
  EXPECT_EQ(row(u"SELECT * FROM tparam_settings")->EndOfFile(), S_OK);
  EXPECT_EQ(row(u"SELECT * FROM tphase_settings_ex")->EndOfFile(), S_OK);

  // The second statement fails: the first one's row does not stay.
  exec(conn_.get(), u"INSERT INTO tphase_settings_ex (phase_setting_id, band_setting_id) VALUES (50, 1)");
  // The template still has id 50, which the planted row already uses in the second table. The
  // first statement succeeds and the second fails, so the empty tparam_settings below proves a
  // rollback.
  HRESULT hr = o->Insert();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBStructObject);
  EXPECT_EQ(row(u"SELECT * FROM tparam_settings")->EndOfFile(), S_OK);
  // The connection is usable afterwards.
  exec(conn_.get(), u"DELETE FROM tphase_settings_ex");
  // Works only if the failed attempt closed its transaction; one left open would disturb this
  // insert.
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
}

// Flags in the record tells which of the optional levels exist. A level without its bit is written
// as NULL whatever its field holds, and Load rebuilds the word from the columns that are not NULL.
TEST_P(DbObjParams, RegionLevelsFollowThePresenceWord) {
  auto t = makeTemplate<IParamRegionTemplate>(CLSID_ParamRegionTemplate);
  PARAMREGIONREC_tag& r = *t->GetPtr();
  r.param_region_id = 60;
  r.param_setting_id = -1;
  r.param_region_type_id = 67108868;
  r.is_active = 1;
  r.time_delay = 5;
  r.high_alarm_hysteresis = 0.5f;
  r.high_alarm_level = 9.0f;
  r.time_interval = 30;
  r.life_remaning = 1000;
  // Only life_remaning is marked as present. The alarm level 9 and the interval 30 are filled in
  // above on purpose, to show that they are not stored.
  r.Flags = 0x20;
  t->SetName(u"Life");
  auto o = structObject(CLSID_DBParamRegion, t.get());
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  {
    auto row1 = row(u"SELECT * FROM tparam_regions");
    EXPECT_EQ(col(row1.get(), u"param_setting_id"), "NULL");
    EXPECT_EQ(col(row1.get(), u"time_interval"), "NULL");
    EXPECT_EQ(col(row1.get(), u"life_remaning"), "1000");
    // Started as TRUE, so that FALSE has to come from the call.
    BOOL has = TRUE;
    row1->HasValue(u"high_alarm_level", &has);
    EXPECT_FALSE(has);
  }
  auto back = makeTemplate<IParamRegionTemplate>(CLSID_ParamRegionTemplate);
  back->GetPtr()->param_region_id = 60;
  // All six low bits are set beforehand; Load must replace the word, not add to it, to arrive at
  // 0x20.
  back->GetPtr()->Flags = 0x3F;
  back->GetPtr()->high_alarm_level = 7.0f;
  ASSERT_EQ(structObject(CLSID_DBParamRegion, back.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(back->GetPtr()->Flags, 0x20u);
  EXPECT_EQ(back->GetPtr()->high_alarm_level, 7.0f);  // NULL keeps the field
  EXPECT_EQ(back->GetPtr()->param_setting_id, -1);
  EXPECT_EQ(back->GetPtr()->is_active, 1);
  EXPECT_EQ(back->GetPtr()->time_delay, 5);
  EXPECT_EQ(back->GetPtr()->high_alarm_hysteresis, 0.5f);
  EXPECT_EQ(std::u16string(back->GetName()), u"Life");

  // Presence and change are separate words: Flags says which levels exist, and the mask below says
  // which columns are written.
  r.Flags = 0x1 | 0x10;
  t->SetChanged(0x4 | 0x40 | 0x1000);
  ASSERT_EQ(o->Update(), S_OK) << lastError();
  ASSERT_EQ(structObject(CLSID_DBParamRegion, back.get())->Load(), S_OK) << lastError();
  // Bit 0x20 is gone as well, so the update did not only add the two levels but also set the
  // column of the one no longer present to NULL.
  EXPECT_EQ(back->GetPtr()->Flags, 0x11u);
  EXPECT_EQ(back->GetPtr()->high_alarm_level, 9.0f);
  EXPECT_EQ(back->GetPtr()->time_interval, 30);
  ASSERT_EQ(o->Delete(), S_OK);
  EXPECT_EQ(row(u"SELECT * FROM tparam_regions")->EndOfFile(), S_OK);
}

ARV_INSTANTIATE(DbObjParams);
