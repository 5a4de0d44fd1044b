// The families dialog's rules and its flows on decoded machine data: the 33rd parameter, names of
// 254 and 255 characters, a blank name, renaming to another family's name, import conflicts with
// a new name and with Skip, and Save into the settings and the machine data.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "families.h"
#include "provider.h"
#include "qx/qt_app.h"
#include "qx/ui/messagebox.h"

namespace ac24::test {
namespace {

CAC24MMachineData machine(size_t tags, std::vector<std::pair<std::u16string, std::vector<uint16_t>>> families) {
  CAC24MMachineData d;
  d.m_MachineInfo.m_MachineModelId = 3;
  for (uint16_t t = 1; t <= tags; ++t) {
    AC24MTagInfo info;
    info.m_TagID = t;
    info.m_TagName = u"T" + std::u16string(1, char16_t(u'A' + t % 26));
    info.m_LogicNum = static_cast<uint8_t>(t % 3);
    d.m_TagsInfos[t] = info;
  }
  int32_t fileId = 0;
  for (auto& [name, ts] : families) {
    AC24MFamilyInfo f;
    f.m_FamilyId = GUID{static_cast<uint32_t>(0x100 + fileId), 0, 0, {}};
    f.m_FileFamilyId = fileId++;
    f.m_FamilyName = name;
    f.m_FamilyTags = ts;
    d.m_FamiliesInfos[f.m_FamilyId] = f;
  }
  return d;
}

TEST(FamiliesConfig, NamesAndParameters) {
  const CAC24MMachineData d = machine(40, {{u"A", {1, 2}}, {u"B", {3}}});
  CFamiliesConfig c(d);
  ASSERT_EQ(c.m_Families.size(), 2u);
  EXPECT_EQ(c.New(u""), 29u);
  EXPECT_EQ(c.New(u"   "), 29u);
  EXPECT_EQ(c.New(std::u16string(255, u'x')), 30u);
  EXPECT_EQ(c.New(u"A"), 31u);
  EXPECT_EQ(c.m_Families.size(), 2u);
  EXPECT_EQ(c.New(std::u16string(254, u'x')), 0u);
  EXPECT_EQ(c.m_Chosen, 2);
  // Rename to another family's name is accepted; Duplicate checks it.
  EXPECT_EQ(c.Rename(u"A"), 0u);
  EXPECT_EQ(c.m_Families[2].m_Text, u"A");
  c.m_Chosen = 0;
  EXPECT_EQ(c.Duplicate(u"B"), 31u);
  EXPECT_EQ(c.Duplicate(u"A copy"), 0u);
  EXPECT_EQ(c.m_Families[3].m_Tags.size(), 2u);
  EXPECT_FALSE(c.m_Families[3].m_Id == c.m_Families[0].m_Id);
  // 32 parameters at most; a parameter of the family is not added twice.
  for (uint16_t t = 1; t <= 32; ++t) EXPECT_EQ(c.AddTag(t), 0u);
  EXPECT_EQ(c.m_Families[3].m_Tags.size(), 32u);
  EXPECT_EQ(c.AddTag(33), 27u);
  EXPECT_EQ(c.m_Families[3].m_Tags.size(), 32u);
  EXPECT_TRUE(c.IsUsed(5));
  c.RemoveTag(0);
  EXPECT_FALSE(c.IsUsed(1));
  EXPECT_EQ(c.AddTag(1), 0u);
  EXPECT_EQ(c.m_Families[3].m_Tags.back().m_Id, 1u);  // kept in the order added
  c.Delete();
  EXPECT_EQ(c.m_Chosen, 0);
  EXPECT_EQ(c.m_Families.size(), 3u);
  // An unknown tag is named by text 25 (its id).
  EXPECT_NE(c.TagText(99).find(u"99"), std::u16string::npos);
}

TEST(FamiliesConfig, ImportConflicts) {
  const CAC24MMachineData d = machine(4, {{u"A", {1}}, {u"B", {2}}});
  const CAC24MMachineData other = machine(4, {{u"A", {3}}, {u"B", {4}}, {u"C", {1, 2}}});
  CFamiliesConfig c(d);
  std::vector<std::pair<std::u16string, UINT>> asked;
  c.Import(other, [&](const std::u16string& name, UINT message) -> std::optional<std::u16string> {
    asked.emplace_back(name, message);
    if (name == u"A") return u"B";  // another clash: asked again
    if (name == u"B" && asked.size() == 2) return u"A2";
    return std::nullopt;  // Skip
  });
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (std::pair<std::u16string, UINT>{u"A", 20}));
  EXPECT_EQ(asked[1], (std::pair<std::u16string, UINT>{u"B", 20}));
  EXPECT_EQ(asked[2], (std::pair<std::u16string, UINT>{u"B", 20}));
  std::vector<std::u16string> names;
  for (const auto& f : c.m_Families) names.push_back(f.m_Text);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"A2", u"C"}));
  EXPECT_EQ(c.m_Families[2].m_Tags.at(0).m_Id, 3u);
}

// The GUIDs of a file's families are made anew at every reading, so they give no order: the lists
// show a file's families by their numbers in the file (the first is chosen when nothing matches),
// a user's families after them.
TEST(FamiliesConfig, ListedByTheirNumbersInTheFile) {
  CAC24MMachineData d;
  const std::vector<std::pair<int32_t, std::u16string>> stored = {
      {2, u"Temperatures"}, {-1, u"Mine"}, {3, u"Speeds"}, {1, u"Vibration"}};
  for (size_t i = 0; i < stored.size(); ++i) {
    AC24MFamilyInfo f;
    f.m_FamilyId = GUID{static_cast<uint32_t>(0x400 - 0x100 * i), 0, 0, {}};
    f.m_FileFamilyId = stored[i].first;
    f.m_FamilyName = stored[i].second;
    d.m_FamiliesInfos[f.m_FamilyId] = f;
  }
  const std::vector<std::u16string> expected = {u"Vibration", u"Temperatures", u"Speeds", u"Mine"};
  CTrendDataProvider provider(nullptr);
  provider.machineData() = d;
  std::vector<std::u16string> combo, dialog, imported;
  for (const AC24MFamilyInfo& f : provider.families()) combo.push_back(f.m_FamilyName);
  for (const ConfigFamilyItem& f : CFamiliesConfig(d).m_Families) dialog.push_back(f.m_Text);
  const CAC24MMachineData none;
  CFamiliesConfig into(none);
  into.Import(d, nullptr);
  for (const ConfigFamilyItem& f : into.m_Families) imported.push_back(f.m_Text);
  EXPECT_EQ(combo, expected);
  EXPECT_EQ(dialog, expected);
  EXPECT_EQ(imported, expected);
}

TEST(FamiliesDialog, FlowsAndSave) {
  std::vector<std::u16string> boxes;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o.text);
    return IDOK;
  });
  CTrendDataProvider provider(nullptr);
  provider.machineData() = machine(33, {{u"A", {}}});
  AC24FamiliesConfigDlg dialog(nullptr, provider, u"2024.05.17  07:00");
  // New: a blank name keeps the name dialog open (text 29), then a valid one is taken.
  std::vector<std::u16string> answers = {u"", u"Mine"};
  dialog.AskName = [&](const QString&, const std::u16string&) -> std::optional<std::u16string> {
    if (answers.empty()) return std::nullopt;
    std::u16string a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  dialog.OnNew();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(dialog.Config().m_Families.back().m_Text, u"Mine");
  // ">" on every available parameter: the 33rd is refused with text 27; the used ones are bold.
  for (int g = 0; g < dialog.tvAvailable->topLevelItemCount(); ++g)
    for (int i = 0; i < dialog.tvAvailable->topLevelItem(g)->childCount(); ++i) {
      dialog.tvAvailable->setCurrentItem(dialog.tvAvailable->topLevelItem(g)->child(i));
      dialog.OnAdd();
    }
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(dialog.tvFamily->topLevelItemCount(), 32);
  int bold = 0;
  for (int g = 0; g < dialog.tvAvailable->topLevelItemCount(); ++g)
    for (int i = 0; i < dialog.tvAvailable->topLevelItem(g)->childCount(); ++i)
      bold += dialog.tvAvailable->topLevelItem(g)->child(i)->font(0).bold() ? 1 : 0;
  EXPECT_EQ(bold, 32);
  dialog.OnSave();
  const auto& saved = provider.m_Settings.m_ModelsFamilies.at(3).m_FamiliesInfos;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(provider.machineData().families().size(), 2u);
  for (const auto& [id, f] : saved) {
    if (f.m_FamilyName == u"Mine") {
      EXPECT_EQ(f.m_FamilyTags.size(), 32u);
    }
  }
  qx::ui::setMessageBoxAutoAnswer({});
}

}  // namespace
}  // namespace ac24::test
