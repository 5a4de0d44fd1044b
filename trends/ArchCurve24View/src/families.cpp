/*
 * Edits the parameter families of a machine model in two layers: a rules class without widgets,
 * and a dialog that drives it. The rules copy the families of the loaded machine data into an
 * editable list and work on the position held in m_Chosen. The dialog's handlers gather input
 * through replaceable functions, call a rule, show a nonzero result as the string-table text of
 * that number, and rebuild the widgets with refill. Edits stay in the rules' list until OnSave
 * writes them to the provider's settings and machine data, so Cancel simply drops them.
 */
#include "families.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "control.h"
#include "provider.h"
#include "qx/com.h"
#include "qx/ui/text.h"
#include "qxfwui/msgbox.h"

namespace ac24 {

namespace {

QString text(UINT id) { return qx::toQString(controlText(id)); }

GUID newGuid() {
  GUID g{};
  CoCreateGuid(&g);
  return g;
}

void warn(QWidget* owner, UINT message, const QString& caption) {
  // Both strings live in locals because the pointers from c_str() must stay valid for the whole
  // call.
  const std::u16string t = controlText(message), c = caption.toStdU16String();
  LangMessageBox(owner, t.c_str(), c.c_str(), MB_ICONWARNING | MB_OK, 0, nullptr, nullptr, controlLanguage());
}

}  // namespace

// ---- Rules ----

CFamiliesConfig::CFamiliesConfig(const CAC24MMachineData& data) : data_(data) {
  for (const AC24MFamilyInfo& f : data.familyList()) {
    ConfigFamilyItem item{f.m_FamilyId, f.m_FamilyName, {}};
    for (uint16_t t : f.m_FamilyTags) item.m_Tags.push_back({t, TagText(t)});
    m_Families.push_back(std::move(item));
  }
  // Position -1 stands for "no family"; the methods that work on the chosen family test for it
  // before they index the list.
  m_Chosen = m_Families.empty() ? -1 : 0;
}

// Names come from the machine data given to the constructor, also for imported families, so a tag
// known only to the other file gets text 25 with its number in place of {0}.
std::u16string CFamiliesConfig::TagText(uint16_t tag) const {
  if (const AC24MTagInfo* t = data_.tagInfo(tag)) return t->m_TagName;
  return text(25).replace(QStringLiteral("{0}"), QString::number(tag)).toStdU16String();
}

// Checks run in a fixed order and the first failure is returned. Trimming serves only the blank
// test, so a name with outer spaces is accepted and kept as typed. Length counts UTF-16 units, and
// names are compared exactly, including case.
UINT CFamiliesConfig::ValidateName(const std::u16string& name, bool rename) const {
  if (QString(qx::toQString(name)).trimmed().isEmpty()) return 29;
  if (name.size() > kMaxFamilyName) return 30;
  if (!rename)
    for (const ConfigFamilyItem& f : m_Families)
      if (f.m_Text == name) return 31;
  return 0;
}

UINT CFamiliesConfig::New(const std::u16string& name) {
  if (const UINT e = ValidateName(name, false)) return e;
  m_Families.push_back({newGuid(), name, {}});
  // The new family was appended, so the last position selects it.
  m_Chosen = static_cast<int>(m_Families.size()) - 1;
  return 0;
}

UINT CFamiliesConfig::Rename(const std::u16string& name) {
  if (m_Chosen < 0) return 0;
  if (const UINT e = ValidateName(name, true)) return e;
  // Only the text changes. The GUID stays, so Result files the family under the same key as
  // before.
  m_Families[static_cast<size_t>(m_Chosen)].m_Text = name;
  return 0;
}

UINT CFamiliesConfig::Duplicate(const std::u16string& name) {
  if (m_Chosen < 0) return 0;
  if (const UINT e = ValidateName(name, false)) return e;
  ConfigFamilyItem copy = m_Families[static_cast<size_t>(m_Chosen)].Clone();
  // The clone still carries the source's GUID. Result is keyed by GUID, so without a new one the
  // copy and its source would collapse into one entry.
  copy.m_Id = newGuid();
  copy.m_Text = name;
  m_Families.push_back(std::move(copy));
  m_Chosen = static_cast<int>(m_Families.size()) - 1;
  return 0;
}

void CFamiliesConfig::Delete() {
  if (m_Chosen < 0) return;
  m_Families.erase(m_Families.begin() + m_Chosen);
  // Positions after the erased family shift down, so the choice goes back to the first family, or
  // to -1 once the list is empty.
  m_Chosen = m_Families.empty() ? -1 : 0;
}

bool CFamiliesConfig::IsUsed(uint16_t tag) const {
  if (m_Chosen < 0) return false;
  for (const ConfigTagItem& t : m_Families[static_cast<size_t>(m_Chosen)].m_Tags)
    if (t.m_Id == tag) return true;
  return false;
}

UINT CFamiliesConfig::AddTag(uint16_t tag) {
  // Membership is tested before the limit, so adding a tag that a full family already holds
  // returns 0 and raises no message.
  if (m_Chosen < 0 || IsUsed(tag)) return 0;
  auto& tags = m_Families[static_cast<size_t>(m_Chosen)].m_Tags;
  if (tags.size() >= kMaxFamilyTags) return 27;
  tags.push_back({tag, TagText(tag)});
  return 0;
}

void CFamiliesConfig::RemoveTag(size_t index) {
  if (m_Chosen < 0) return;
  auto& tags = m_Families[static_cast<size_t>(m_Chosen)].m_Tags;
  if (index < tags.size()) tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(index));
}

void CFamiliesConfig::Import(const CAC24MMachineData& other, const Conflict& conflict) {
  for (const AC24MFamilyInfo& f : other.familyList()) {
    std::u16string name = f.m_FamilyName;
    UINT e = ValidateName(name, false);
    bool skipped = false;
    // Only a duplicate name starts the questions; a family whose own name is blank or too long is
    // skipped without asking. After a rename, any error asks again. Example: "Oil" exists, so
    // conflict gets ("Oil", 20); a blank reply gives 29 and conflict gets ("", 29); the reply "Oil
    // 2" gives 0 and ends the loop.
    while (e == 31 || (e && name != f.m_FamilyName)) {
      std::optional<std::u16string> renamed = conflict ? conflict(name, e == 31 ? 20 : e) : std::nullopt;
      if (!renamed) {
        skipped = true;
        break;
      }
      name = *renamed;
      e = ValidateName(name, false);
    }
    if (skipped || e) continue;
    // A fresh GUID keeps the imported family apart from those already listed. It joins m_Families
    // at once, so later families of the same file are checked against its name too.
    ConfigFamilyItem item{newGuid(), name, {}};
    for (uint16_t t : f.m_FamilyTags)
      if (item.m_Tags.size() < kMaxFamilyTags) item.m_Tags.push_back({t, TagText(t)});
    m_Families.push_back(std::move(item));
  }
}

// Builds the stored form from the list. Tag names are left out because TagText looks them up again
// from the ids, and the map orders families by GUID, not by their position in the list.
std::map<GUID, AC24MFamilyInfo> CFamiliesConfig::Result() const {
  std::map<GUID, AC24MFamilyInfo> out;
  for (const ConfigFamilyItem& f : m_Families) {
    AC24MFamilyInfo info;
    info.m_FamilyId = f.m_Id;
    // Edited families all get -1 here in place of the number the decoder reads from the archive
    // file.
    info.m_FileFamilyId = -1;
    info.m_FamilyName = f.m_Text;
    for (const ConfigTagItem& t : f.m_Tags) info.m_FamilyTags.push_back(t.m_Id);
    out[f.m_Id] = std::move(info);
  }
  return out;
}

// ---- Dialog ----

AC24FamiliesConfigDlg::AC24FamiliesConfigDlg(QWidget* parent, CTrendDataProvider& provider,
                                             const std::u16string& trendText)
    : QDialog(parent), provider_(provider), config_(provider.machineData()) {
  setObjectName(QStringLiteral("AC24FamiliesConfigDlg"));
  setWindowTitle(text(17));
  auto* layout = new QVBoxLayout(this);
  auto* strip = new QToolBar(this);
  strip->addWidget(new QLabel(text(8), strip));
  cbxFamilies = new QComboBox(strip);
  strip->addWidget(cbxFamilies);
  auto button = [&](UINT id, void (AC24FamiliesConfigDlg::*slot)()) {
    QAction* a = strip->addAction(text(id));
    // The slot is captured by value since the lambda runs on a later click, when the constructor's
    // locals are gone.
    connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
  };
  button(9, &AC24FamiliesConfigDlg::OnNew);
  button(10, &AC24FamiliesConfigDlg::OnRename);
  button(11, &AC24FamiliesConfigDlg::OnDuplicate);
  button(12, &AC24FamiliesConfigDlg::OnDelete);
  button(13, &AC24FamiliesConfigDlg::OnImport);
  layout->addWidget(strip);
  layout->addWidget(new QLabel(text(14) + u' ' + qx::toQString(trendText), this));
  auto* trees = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(text(15), this));
  tvAvailable = new QTreeWidget(this);
  tvAvailable->setHeaderHidden(true);
  left->addWidget(tvAvailable);
  auto* middle = new QVBoxLayout;
  auto* add = new QPushButton(QStringLiteral(">"), this);
  auto* remove = new QPushButton(QStringLiteral("<"), this);
  middle->addStretch();
  middle->addWidget(add);
  middle->addWidget(remove);
  middle->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(text(16), this));
  tvFamily = new QTreeWidget(this);
  tvFamily->setHeaderHidden(true);
  right->addWidget(tvFamily);
  trees->addLayout(left);
  trees->addLayout(middle);
  trees->addLayout(right);
  layout->addLayout(trees);
  auto* box = new QDialogButtonBox(this);
  QPushButton* save = box->addButton(text(5), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = box->addButton(text(6), QDialogButtonBox::RejectRole);
  layout->addWidget(box);
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(tvAvailable, &QTreeWidget::itemDoubleClicked, this, [this] { OnAdd(); });
  connect(tvFamily, &QTreeWidget::itemDoubleClicked, this, [this] { OnRemove(); });
  // OnSave runs before accept closes the dialog, so the provider already holds the new families
  // when the caller sees the accepted result.
  connect(save, &QPushButton::clicked, this, [this] {
    OnSave();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The activated signal comes only from a user's choice, not from changes made in code, so refill
  // can clear and reselect the combo box without re-entering this handler.
  connect(cbxFamilies, &QComboBox::activated, this, [this](int i) {
    config_.m_Chosen = i;
    refill();
  });

  // The available parameters: one node per group of the model's tags (logic number, direction,
  // suffix), the tags under it.
  std::map<std::u16string, QTreeWidgetItem*> groups;
  for (const auto& [id, t] : provider_.machineData().m_TagsInfos) {
    const QString group = QStringLiteral("%1 %2 %3").arg(t.m_LogicNum).arg(qx::toQString(t.m_DirectionName), qx::toQString(t.m_Suffix));
    // The reference points into the map: a group seen for the first time yields null and is filled
    // in by the next line. Logic number 1, direction "In" and suffix "A" give the node "1 In A",
    // which later tags with the same three values share.
    QTreeWidgetItem*& g = groups[group.toStdU16String()];
    if (!g) g = new QTreeWidgetItem(tvAvailable, QStringList{group});
    auto* item = new QTreeWidgetItem(g, QStringList{qx::toQString(t.m_TagName)});
    // The tag id travels with the item; OnAdd and refill read it back from this role.
    item->setData(0, Qt::UserRole, id);
  }
  tvAvailable->expandAll();

  AskName = [this](const QString& caption, const std::u16string& start) -> std::optional<std::u16string> {
    bool ok = false;
    const QString name = QInputDialog::getText(this, caption, text(18), QLineEdit::Normal, qx::toQString(start), &ok);
    // An empty optional means Cancel, while an empty text confirmed with OK is passed on, so that
    // validation can answer it with message 29.
    return ok ? std::optional<std::u16string>(name.toStdU16String()) : std::nullopt;
  };
  AskImportFile = [this]() -> std::optional<int32_t> {
    QStringList items;
    // Runs parallel to items: the input dialog returns only a text, and its index there selects
    // the trend id here.
    std::vector<int32_t> ids;
    for (const auto& [id, t] : provider_.trendTexts()) {
      items << qx::toQString(t);
      ids.push_back(id);
    }
    bool ok = false;
    const QString chosen = QInputDialog::getItem(this, text(13), text(21), items, 0, false, &ok);
    const auto at = items.indexOf(chosen);
    return ok && at >= 0 ? std::optional<int32_t>(ids[static_cast<size_t>(at)]) : std::nullopt;
  };
  AskConflict = [this](const std::u16string& name, UINT message) -> std::optional<std::u16string> {
    bool ok = false;
    const QString n = QInputDialog::getText(this, text(13), text(message), QLineEdit::Normal, qx::toQString(name), &ok);
    return ok ? std::optional<std::u16string>(n.toStdU16String()) : std::nullopt;
  };
  // Must come after the available tree is filled, because refill also sets the fonts of its items.
  refill();
}

// Redraws the family list, the chosen family's tags and the bold marks from config_. Handlers call
// it after a change instead of patching single widgets, which keeps row numbers equal to positions
// in the rules' lists.
void AC24FamiliesConfigDlg::refill() {
  cbxFamilies->clear();
  for (const ConfigFamilyItem& f : config_.m_Families) cbxFamilies->addItem(qx::toQString(f.m_Text));
  cbxFamilies->setCurrentIndex(config_.m_Chosen);
  tvFamily->clear();
  if (config_.m_Chosen >= 0)
    for (const ConfigTagItem& t : config_.m_Families[static_cast<size_t>(config_.m_Chosen)].m_Tags) {
      auto* item = new QTreeWidgetItem(tvFamily, QStringList{qx::toQString(config_.TagText(t.m_Id))});
      item->setData(0, Qt::UserRole, t.m_Id);
    }
  // The family's parameters are bold among the available ones.
  for (int g = 0; g < tvAvailable->topLevelItemCount(); ++g)
    for (int i = 0; i < tvAvailable->topLevelItem(g)->childCount(); ++i) {
      QTreeWidgetItem* item = tvAvailable->topLevelItem(g)->child(i);
      QFont f = item->font(0);
      // The font is set for each tag, used or not, so a removed tag or a switch of family also
      // clears old bold marks.
      f.setBold(config_.IsUsed(static_cast<uint16_t>(item->data(0, Qt::UserRole).toUInt())));
      item->setFont(0, f);
    }
}

void AC24FamiliesConfigDlg::nameAction(UINT captionId, const std::function<UINT(const std::u16string&)>& apply,
                                       bool rename) {
  // Only a rename starts from the present name; New and Duplicate start with an empty field.
  std::u16string start = rename && config_.m_Chosen >= 0 ? config_.m_Families[size_t(config_.m_Chosen)].m_Text : u"";
  // The name dialog stays until a valid name or Cancel.
  for (;;) {
    const std::optional<std::u16string> name = AskName(text(captionId), start);
    if (!name) return;
    if (const UINT e = apply(*name)) {
      warn(this, e, text(captionId));
      // The refused name is offered again, so the user can correct it rather than retype it.
      start = *name;
      continue;
    }
    break;
  }
  refill();
}

void AC24FamiliesConfigDlg::OnNew() {
  nameAction(9, [this](const std::u16string& n) { return config_.New(n); }, false);
}
void AC24FamiliesConfigDlg::OnRename() {
  // Without a chosen family the rule would return 0 and change nothing, so the name is not even
  // asked for.
  if (config_.m_Chosen >= 0) nameAction(10, [this](const std::u16string& n) { return config_.Rename(n); }, true);
}
void AC24FamiliesConfigDlg::OnDuplicate() {
  if (config_.m_Chosen >= 0)
    nameAction(11, [this](const std::u16string& n) { return config_.Duplicate(n); }, false);
}

void AC24FamiliesConfigDlg::OnDelete() {
  if (config_.m_Chosen < 0) return;
  const std::u16string t = text(26)
                               .replace(QStringLiteral("{0}"), qx::toQString(config_.m_Families[size_t(config_.m_Chosen)].m_Text))
                               .toStdU16String();
  const std::u16string c = text(12).toStdU16String();
  if (LangMessageBox(this, t.c_str(), c.c_str(), MB_ICONQUESTION | MB_YESNO, 0, nullptr, nullptr, controlLanguage()) !=
      IDYES)
    return;
  config_.Delete();
  refill();
}

void AC24FamiliesConfigDlg::OnImport() {
  const std::optional<int32_t> id = AskImportFile();
  if (!id) return;
  // Import copies names and tag ids out of this object, so it may end with the handler. A failed
  // fetch leaves the families as they were.
  CAC24MMachineData other;
  if (!provider_.FetchTrend(*id, other)) return;
  config_.Import(other, AskConflict);
  refill();
}

void AC24FamiliesConfigDlg::OnAdd() {
  QTreeWidgetItem* item = tvAvailable->currentItem();
  // Group nodes are top-level and have no parent. A double click on one also arrives here and must
  // not be taken for a tag.
  if (!item || !item->parent()) return;
  if (const UINT e = config_.AddTag(static_cast<uint16_t>(item->data(0, Qt::UserRole).toUInt())))
    warn(this, e, text(28));
  refill();
}

void AC24FamiliesConfigDlg::OnRemove() {
  // Tags are top-level items added in the order of m_Tags, so the row number is the index that
  // RemoveTag expects.
  const int at = tvFamily->currentItem() ? tvFamily->indexOfTopLevelItem(tvFamily->currentItem()) : -1;
  if (at < 0) return;
  config_.RemoveTag(static_cast<size_t>(at));
  refill();
}

void AC24FamiliesConfigDlg::OnSave() {
  CAC24MMachineData& data = provider_.machineData();
  const auto model = static_cast<int32_t>(data.m_MachineInfo.m_MachineModelId);
  // Settings are kept per machine model, and operator[] creates the entry on the model's first
  // save.
  AC24CustomModelFamilies& m = provider_.m_Settings.m_ModelsFamilies[model];
  m.m_Id = model;
  // The whole map is replaced rather than merged, which is how deleted families disappear. The
  // machine data then gets a copy of the same map, so both hold identical GUIDs.
  m.m_FamiliesInfos = config_.Result();
  data.m_FamiliesInfos = m.m_FamiliesInfos;
}

}  // namespace ac24
