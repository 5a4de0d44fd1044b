// Spectrum and waveform settings: presence words and the envelope flag, on both backends.
#include <gtest/gtest.h>

#include "dbobj_testing.h"
#include "qxdatcls/templates_settings.h"
#include "structure/classes.h"

using arvtest::u8;
using dbobjtest::makeTemplate;

// Both statements are checked as plain text, with no database behind them. The update call takes a
// mask of changed columns and sets just those, in the order of the table, with the key in the
// WHERE clause alone.
TEST(DbObjSettingStatements, FragmentsFollowTheTableOrder) {
  EXPECT_EQ(u8(qxdbobj::UpdateText(qxdbobj::SpectrumSettingTable(), 0x2000 | 0x800)),
            "UPDATE tspectrum_settings SET average_type_id=?average_type_id,average_attenuation=?average_attenuation "
            "WHERE spectrum_setting_id=?spectrum_setting_id");
  // The insert takes no mask: it names the key and the other columns once, and the placeholders
  // repeat the same names in the same order.
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::WaveSettingTable())),
            "INSERT INTO twave_settings(wave_setting_id,point_setting_id,unit_type_id,is_synchro,high_frequency,samples,"
            "high_frequency_system,samples_system,average_type_id,average_attenuation,average_number,"
            "average_sync_type_id,wave_setting_name,comment) VALUES (?wave_setting_id, ?point_setting_id, "
            "?unit_type_id, ?is_synchro, ?high_frequency, ?samples, ?high_frequency_system, ?samples_system, "
            "?average_type_id, ?average_attenuation, ?average_number, ?average_sync_type_id, ?wave_setting_name, "
            "?comment)");
}

class DbObjSettings : public dbobjtest::ContainerDbTest {
 protected:
  // The averaging columns of a row: "NULL" or the value.
  std::vector<std::string> averaging(const std::u16string& sql, bool spectrum) {
    // The result tells presence alone: a filled column gives "v" whatever its value, so the
    // expectations below are lists of "v" and "NULL" in the order of the names here.
    auto r = row(sql);
    std::vector<std::string> out;
    for (const char16_t* c : {u"overlap_value", u"average_type_id", u"average_attenuation", u"average_number",
                              u"average_sync_type_id"}) {
      // The waveform table has no overlap column, so a waveform row gives four entries and a
      // spectrum row five.
      if (!spectrum && std::u16string(c) == u"overlap_value") continue;
      BOOL has = FALSE;
      EXPECT_EQ(r->HasValue(c, &has), S_OK);
      out.push_back(has ? "v" : "NULL");
    }
    return out;
  }
};

TEST_P(DbObjSettings, PresenceWordsDecideTheAveragingColumnsAndTheEnvelopeFlagTheFilter) {
  auto s = makeTemplate<ISpectrumTemplate>(CLSID_SpectrumTemplate);
  SPECTRUMREC_tag& r = *s->GetPtr();
  // The averaging fields are all filled below although only one bit is set here. What gets stored
  // must therefore follow from this word and not from the values of the fields.
  r.Flags = 0x2;
  r.spectrum_setting_id = 5;
  r.point_setting_id = -1;
  r.high_frequency = -100.0f;  // negative values of never-NULL floats are stored
  r.low_frequency = -1.0f;
  r.lines = 400;
  // With the envelope off, the three filter fields filled below must still end up as NULL columns.
  r.is_envelope = 0;
  r.filter_center_frequency = 500.0f;
  r.filter_passband_setup_id = 3;
  r.filter_passband = 20.0f;
  r.overlap_value = 50.0f;
  r.average_type_id = 2;
  r.average_number = 4;
  r.average_attenuation = 0.5f;
  r.average_sync_type_id = 1;
  auto o = structObject(CLSID_DBSpectrumSetting, s.get());
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  // Bit 0x2 of a spectrum setting: the average type.
  EXPECT_EQ(averaging(u"SELECT * FROM tspectrum_settings", true),
            (std::vector<std::string>{"NULL", "v", "NULL", "NULL", "NULL"}));
  {
    auto row1 = row(u"SELECT * FROM tspectrum_settings");
    EXPECT_EQ(col(row1.get(), u"point_setting_id"), "NULL");
    EXPECT_EQ(col(row1.get(), u"filter_passband_setup_id"), "NULL");
    // Starts as TRUE, so the check fails if the call leaves it unwritten.
    BOOL has = TRUE;
    row1->HasValue(u"filter_center_frequency", &has);
    EXPECT_FALSE(has);
    float f = 0;
    ASSERT_EQ(row1->GetAsFloat(u"low_frequency", &f), S_OK);
    EXPECT_EQ(f, -1.0f);
  }

  auto back = makeTemplate<ISpectrumTemplate>(CLSID_SpectrumTemplate);
  // The key picks the row to load. The word 0x1F is a stale value that the load must replace by
  // 0x2, the one averaging column present, and not merge with it.
  back->GetPtr()->spectrum_setting_id = 5;
  back->GetPtr()->Flags = 0x1F;
  back->GetPtr()->average_number = 77;
  ASSERT_EQ(structObject(CLSID_DBSpectrumSetting, back.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(back->GetPtr()->Flags, 0x2u);
  EXPECT_EQ(back->GetPtr()->average_type_id, 2);
  EXPECT_EQ(back->GetPtr()->average_number, 77);  // NULL keeps the field
  EXPECT_EQ(back->GetPtr()->point_setting_id, -1);
  EXPECT_EQ(back->GetPtr()->high_frequency, -100.0f);
  EXPECT_EQ(back->GetPtr()->lines, 400);
  EXPECT_EQ(back->GetPtr()->is_envelope, 0);

  // The envelope on, all averaging present; bits given out of table order.
  r.is_envelope = 1;
  r.Flags = 0x1F;
  // Nine bits are marked, as many as the columns checked afterwards: the envelope flag, three
  // filter columns and five averaging columns.
  s->SetChanged(0x200 | 0x8000 | 0x10000 | 0x20000 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000);
  ASSERT_EQ(o->Update(), S_OK) << lastError();
  EXPECT_EQ(averaging(u"SELECT * FROM tspectrum_settings", true), (std::vector<std::string>(5, "v")));
  // The same template is loaded again. It still holds the word 0x2 and envelope 0 of the first
  // load, so the new values can come only from the row.
  ASSERT_EQ(structObject(CLSID_DBSpectrumSetting, back.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(back->GetPtr()->Flags, 0x1Fu);
  EXPECT_EQ(back->GetPtr()->is_envelope, 1);
  EXPECT_EQ(back->GetPtr()->filter_center_frequency, 500.0f);
  EXPECT_EQ(back->GetPtr()->filter_passband_setup_id, 3);
  EXPECT_EQ(back->GetPtr()->filter_passband, 20.0f);
  EXPECT_EQ(back->GetPtr()->average_number, 4);
  EXPECT_EQ(back->GetPtr()->overlap_value, 50.0f);

  // The same word 0x2 in a waveform setting is the attenuation; 0 and 0x20 store no averaging.
  auto w = makeTemplate<IWaveTemplate>(CLSID_WaveTemplate);
  WAVEREC_tag& wr = *w->GetPtr();
  wr.Flags = 0x2;
  wr.wave_setting_id = 9;
  wr.point_setting_id = 10;
  wr.is_synchro = 1;
  wr.samples = 1024;
  wr.average_attenuation = 0.25f;
  auto ow = structObject(CLSID_DBWaveSetting, w.get());
  ASSERT_EQ(ow->Insert(), S_OK) << lastError();
  // The list starts at average_type_id here, so the second entry is the attenuation.
  EXPECT_EQ(averaging(u"SELECT * FROM twave_settings", false),
            (std::vector<std::string>{"NULL", "v", "NULL", "NULL"}));
  // The first pass must turn the attenuation stored by the insert back into NULL, although the
  // field still holds 0.25. The second shows that the bit 0x20 brings no column back.
  for (ULONG word : {0x0u, 0x20u}) {
    wr.Flags = word;
    w->SetChanged(0x200 | 0x400 | 0x1000 | 0x2000);
    ASSERT_EQ(ow->Update(), S_OK) << lastError();
    EXPECT_EQ(averaging(u"SELECT * FROM twave_settings", false), (std::vector<std::string>(4, "NULL")));
  }
  auto wb = makeTemplate<IWaveTemplate>(CLSID_WaveTemplate);
  wb->GetPtr()->wave_setting_id = 9;
  // Again a stale word: after the load it must be 0, as the row has no averaging left.
  wb->GetPtr()->Flags = 0xF;
  ASSERT_EQ(structObject(CLSID_DBWaveSetting, wb.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(wb->GetPtr()->Flags, 0u);
  EXPECT_EQ(wb->GetPtr()->is_synchro, 1);
  EXPECT_EQ(wb->GetPtr()->samples, 1024);
  EXPECT_EQ(wb->GetPtr()->point_setting_id, 10);
}

ARV_INSTANTIATE(DbObjSettings);
