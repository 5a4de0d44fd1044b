// Machine event settings and the recommendation list, on both backends.
#include <gtest/gtest.h>

#include "bulk_testing.h"
#include "qxfw/registry.h"
#include "structure/eventsettings.h"

using arvtest::u8;
using dbobjtest::makeTemplate;
using namespace bulktest;

// Pins the statement texts generated from the table description; no database is needed.
// machine_event_setting_id is the key: the insert lists it, the update leaves it out of its SET
// list, and it alone picks the row in update, delete and select.
TEST(DbObjEventSettingStatements, TextsOfTheMachineEventSettingTable) {
  const auto& t = qxdbobj::MachineEventSettingTable();
  EXPECT_EQ(u8(qxdbobj::InsertText(t)),
            "INSERT INTO tmachine_event_settings(machine_event_setting_id,model_id,machine_event_type_id,agent_id,"
            "machine_event_name,comment) VALUES (?machine_event_setting_id, ?model_id, ?machine_event_type_id, "
            "?agent_id, ?machine_event_name, ?comment)");
  // With all bits set, every column but the key is written.
  EXPECT_EQ(u8(qxdbobj::UpdateText(t, 0xFFFFFFFF)),
            "UPDATE tmachine_event_settings SET model_id=?model_id,machine_event_type_id=?machine_event_type_id,"
            "agent_id=?agent_id,machine_event_name=?machine_event_name,comment=?comment WHERE "
            "machine_event_setting_id=?machine_event_setting_id");
  EXPECT_EQ(u8(qxdbobj::DeleteText(t)),
            "DELETE FROM tmachine_event_settings WHERE machine_event_setting_id=?machine_event_setting_id");
  EXPECT_EQ(u8(qxdbobj::SelectText(t)),
            "SELECT * FROM tmachine_event_settings WHERE machine_event_setting_id=?machine_event_setting_id");
  // A mask that matches no column gives an empty text instead of an UPDATE with nothing to set.
  EXPECT_TRUE(qxdbobj::UpdateText(t, 0x10000000).empty());
}

// Moves settings between template objects and the tables. A test fills a template, structObject
// ties it to a database object, and Insert, Update, Load or Delete does the rest. Recommendations
// are kept per language, taken from the thread's UI language, so save and load set it first and
// the fixture puts the old one back.
class DbObjEventSettings : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    serveBulkClasses();
    language_ = GetThreadUILanguage();
  }
  void TearDown() override {
    // language_ is still 0 if SetUp returned early; then there is nothing to restore.
    if (language_) SetThreadUILanguage(language_);
    ContainerDbTest::TearDown();
  }

  qx::ComPtr<IEnumArray> list(std::initializer_list<std::pair<ULONG, const char16_t*>> items) {
    qx::ComPtr<IEnumArray> a;
    EXPECT_EQ(CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, a.put_void()), S_OK);
    // Add takes a non-const pointer, hence the cast. The texts are literals, so this relies on Add
    // only reading them.
    for (auto [id, text] : items) a->Add(id, const_cast<LPWSTR>(text));
    return a;
  }
  // Saves the list through a template in the given language.
  void save(LANGID language, qx::ComPtr<IEnumArray> items) {
    // The language stays set after the call, so a later step that depends on it must set its own,
    // as AFailedRecommendationSaveKeepsTheOldList does.
    SetThreadUILanguage(language);
    auto t = makeTemplate<IRecomTemplate>(CLSID_RecomTemplate);
    ASSERT_EQ(t->SetRecomList(items.get()), S_OK);
    ASSERT_EQ(structObject(CLSID_DBRecomSetting, t.get())->Update(), S_OK) << lastError();
  }
  // The list loaded in the given language: "id=text" pairs.
  std::vector<std::string> load(LANGID language) {
    SetThreadUILanguage(language);
    auto t = makeTemplate<IRecomTemplate>(CLSID_RecomTemplate);
    EXPECT_EQ(structObject(CLSID_DBRecomSetting, t.get())->Load(), S_OK) << lastError();
    qx::ComPtr<IEnumArray> l;
    EXPECT_EQ(t->GetRecomList(l.put()), S_OK);
    std::vector<std::string> out;
    // No list and an empty list both give an empty vector.
    for (ULONG i = 0; l && i < l->GetCount(); ++i)
      out.push_back(std::to_string(l->Ary()[i]) + "=" + u8(l->Desc(i)));
    return out;
  }
  // Counts over all languages: two recommendations kept in two languages give 4.
  LONG rows() {
    auto r = row(u"SELECT COUNT(*) AS n FROM TENUM_TYPES WHERE ENUM_GROUP_ID = 9");
    LONG n = -1;
    EXPECT_EQ(r->GetAsLONG(u"n", &n), S_OK);
    return n;
  }

  LANGID language_ = 0;
};

TEST_P(DbObjEventSettings, MachineEventSettingsKeepNullsForNegativeModelAndAgent) {
  auto t = makeTemplate<IMachineEventTemplate>(CLSID_MachineEventTemplate);
  *t->GetPtr() = MACHINEEVENTREC_tag{12, -1, 4, -3};
  t->SetName(u"Start");
  t->SetComment(u"first");
  auto o = structObject(CLSID_DBMachineEventSetting, t.get());
  // Of the record 12, -1, 4, -3 the model and the agent are negative and become NULL; the type 4
  // is stored as it is.
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  auto r = row(u"SELECT * FROM tmachine_event_settings");
  EXPECT_EQ(col(r.get(), u"model_id"), "NULL");
  EXPECT_EQ(col(r.get(), u"agent_id"), "NULL");
  EXPECT_EQ(col(r.get(), u"machine_event_type_id"), "4");
  r = nullptr;  // an open read keeps its snapshot

  auto back = makeTemplate<IMachineEventTemplate>(CLSID_MachineEventTemplate);
  // The key is all that Load needs; the other fields are filled from the row.
  back->GetPtr()->machine_event_setting_id = 12;
  ASSERT_EQ(structObject(CLSID_DBMachineEventSetting, back.get())->Load(), S_OK) << lastError();
  // NULL loads as -1 whatever was saved: the agent went in as -3 and comes back as -1.
  EXPECT_EQ(back->GetPtr()->model_id, -1);
  EXPECT_EQ(back->GetPtr()->agent_id, -1);
  EXPECT_EQ(back->GetPtr()->machine_event_type_id, 4);
  EXPECT_EQ(u8(back->GetName()), "Start");
  EXPECT_EQ(u8(back->GetComment()), "first");

  // Only the flagged columns change.
  r = nullptr;
  *t->GetPtr() = MACHINEEVENTREC_tag{12, 7, 9, 2};
  // The flags cover the model and the agent but not the type, so 7 and 2 reach the table while the
  // record's new type 9 does not and the column keeps 4.
  t->SetChanged(0x2000000 | CH_MACHINEEVENT_agent_id);
  ASSERT_EQ(o->Update(), S_OK) << lastError();
  r = row(u"SELECT * FROM tmachine_event_settings");
  EXPECT_EQ(col(r.get(), u"model_id"), "7");
  EXPECT_EQ(col(r.get(), u"agent_id"), "2");
  EXPECT_EQ(col(r.get(), u"machine_event_type_id"), "4");
  r = nullptr;
  t->SetChanged(0);
  EXPECT_EQ(o->Update(), S_OK);  // nothing flagged: no statement
  ASSERT_EQ(o->Delete(), S_OK);
  // S_OK from EndOfFile means there is no row left.
  EXPECT_EQ(row(u"SELECT * FROM tmachine_event_settings")->EndOfFile(), S_OK);
}

TEST_P(DbObjEventSettings, RecommendationsKeepTheOtherLanguagesTranslations) {
  ASSERT_EQ(qx::fw::ConfiguredLanguage(), 0) << "the test sets the language through the thread";
  // 1033 and 1049 are the Windows language identifiers of US English and Russian.
  save(1033, list({{1, u"Check bearing"}, {2, u"Align shaft"}}));
  EXPECT_EQ(rows(), 4);
  EXPECT_EQ(load(1033), (std::vector<std::string>{"1=Check bearing", "2=Align shaft"}));
  // The other language got the numbers with the texts it lacked.
  EXPECT_EQ(load(1049), (std::vector<std::string>{"1=Check bearing", "2=Align shaft"}));

  // Saved again in the other language: its texts change; number 2 goes in both; number 3 comes to
  // English with the Russian text; English number 1 keeps its text.
  save(1049, list({{1, u"Проверить подшипник"}, {3, u"Смазать"}}));
  EXPECT_EQ(load(1049), (std::vector<std::string>{"1=Проверить подшипник", "3=Смазать"}));
  EXPECT_EQ(load(1033), (std::vector<std::string>{"1=Check bearing", "3=Смазать"}));

  // An empty list removes every row and loads as an empty list.
  save(1033, list({}));
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(load(1033).empty());
}

TEST_P(DbObjEventSettings, AFailedRecommendationSaveKeepsTheOldList) {
  save(1033, list({{1, u"One"}}));
  // The same number twice breaks the table's key: nothing of the save stays.
  SetThreadUILanguage(1033);
  auto t = makeTemplate<IRecomTemplate>(CLSID_RecomTemplate);
  ASSERT_EQ(t->SetRecomList(list({{2, u"Two"}, {2, u"Again"}}).get()), S_OK);
  EXPECT_TRUE(FAILED(structObject(CLSID_DBRecomSetting, t.get())->Insert()));
  // Neither entry numbered 2 is there, although only the second one collided, and number 1 is
  // back: the save is all or nothing.
  EXPECT_EQ(load(1033), (std::vector<std::string>{"1=One"}));
  // Delete removes the whole group.
  ASSERT_EQ(structObject(CLSID_DBRecomSetting, t.get())->Delete(), S_OK);
  // The template still holds the failed list, which names only number 2, yet number 1 is gone as
  // well: Delete doesn't go by the template's list.
  EXPECT_EQ(rows(), 0);
}

ARV_INSTANTIATE(DbObjEventSettings);
