// The families dialog of the archive control: the user's parameter families of one machine model
// (create, rename, duplicate, delete, import from another archive file), its name, import and
// import-conflict dialogs, over a model of the rules that the tests drive directly.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machinedata.h"

class QComboBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace ac24 {

class CTrendDataProvider;

struct ConfigTagItem {
  uint16_t m_Id = 0;
  std::u16string m_TagName;
};
struct ConfigFamilyItem {
  GUID m_Id{};
  std::u16string m_Text;
  std::vector<ConfigTagItem> m_Tags;
  ConfigFamilyItem Clone() const { return *this; }
};

// The rules of the dialog. Message numbers are those of the string table.
class CFamiliesConfig {
 public:
  CFamiliesConfig(const CAC24MMachineData& data);

  std::vector<ConfigFamilyItem> m_Families;
  int m_Chosen = -1;

  // 0, or 29 (blank), 30 (longer than 254), 31 (another family has it; not asked on Rename).
  UINT ValidateName(const std::u16string& name, bool rename) const;
  UINT New(const std::u16string& name);
  UINT Rename(const std::u16string& name);
  UINT Duplicate(const std::u16string& name);
  void Delete();
  // 0, or 27 when the family holds 32 parameters; a parameter of the family is not added again.
  UINT AddTag(uint16_t tag);
  void RemoveTag(size_t index);
  bool IsUsed(uint16_t tag) const;
  // The families of another file: a name that another family has asks `conflict` for a new one
  // (none: Skip) until it is valid.
  using Conflict = std::function<std::optional<std::u16string>(const std::u16string& name, UINT message)>;
  void Import(const CAC24MMachineData& other, const Conflict& conflict);
  // The families as the machine data and the settings keep them.
  std::map<GUID, AC24MFamilyInfo> Result() const;
  // The text of a tag: its name, else text 25 with its id.
  std::u16string TagText(uint16_t tag) const;

 private:
  const CAC24MMachineData& data_;
};

// The dialog: the tool strip (families, New, Rename, Duplicate, Delete, Import), the trend's
// caption, the available and the family's parameters, ">" and "<", Save and Cancel.
class AC24FamiliesConfigDlg final : public QDialog {
 public:
  AC24FamiliesConfigDlg(QWidget* parent, CTrendDataProvider& provider, const std::u16string& trendText);
  CFamiliesConfig& Config() { return config_; }
  // The name dialog (caption, start text) → the name, none when cancelled; replaceable by tests.
  std::function<std::optional<std::u16string>(const QString& caption, const std::u16string& start)> AskName;
  // The file to import (the trend list's id), none when cancelled; replaceable by tests.
  std::function<std::optional<int32_t>()> AskImportFile;
  CFamiliesConfig::Conflict AskConflict;

  void OnNew();
  void OnRename();
  void OnDuplicate();
  void OnDelete();
  void OnImport();
  void OnAdd();
  void OnRemove();
  // Save: the model's families into the settings and the machine data.
  void OnSave();

  QComboBox* cbxFamilies = nullptr;
  QTreeWidget* tvAvailable = nullptr;
  QTreeWidget* tvFamily = nullptr;

 private:
  void refill();
  void nameAction(UINT captionId, const std::function<UINT(const std::u16string&)>& apply, bool rename);
  CTrendDataProvider& provider_;
  CFamiliesConfig config_;
};

}  // namespace ac24
