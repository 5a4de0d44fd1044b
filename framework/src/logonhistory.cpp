/*
 * Keeps a most-recent-first list of computer and container pairs in the current user's registry.
 * The constructor fills the list from numbered values, Add puts a pair in front and calls Save,
 * and Save rewrites the numbered values. If the key did not open, the list works in memory alone.
 */
#include "qxfw/logonhistory.h"

#include "qx/text.h"

namespace tovik_win32 {

namespace {
std::u16string valueName(size_t i) { return u"Container" + qx::toUtf16(std::to_string(i)); }
}  // namespace

TLogonHistory::TLogonHistory() {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\ClientLogon";
  if (!m_key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS, true)) return;
  for (size_t i = 1; i <= kMaxEntries; ++i) {
    wstrclass::wstring value;
    if (!m_key.GetString(valueName(i).c_str(), value)) continue;
    const std::string text = qx::toUtf8(value.view());
    const size_t slash = text.find('\\');
    // Unusable slots are skipped and later ones move up. The first backslash divides the text:
    // PC\A\B gives computer PC and container A\B.
    if (text.size() < 2 || slash == std::string::npos) continue;
    m_entries.push_back(TLogonInfo{text.substr(0, slash), text.substr(slash + 1)});
  }
}

bool TLogonHistory::Add(const TLogonInfo& logon) {
  const std::u16string computer = qx::toUtf16(logon.computer);
  const size_t looked = std::min(m_entries.size(), kMaxEntries);
  size_t same = looked;
  for (size_t i = 0; i < looked && same == looked; ++i)
    if (qx::compareNoCase(qx::toUtf16(m_entries[i].computer), computer) == 0) same = i;
  // The computer name alone, ignoring case, marks a repeat, so its old container goes too.
  if (same < looked) m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(same));
  m_entries.insert(m_entries.begin(), logon);
  if (m_entries.size() > kMaxEntries) m_entries.resize(kMaxEntries);
  Save();
  return true;
}

void TLogonHistory::Save() {
  if (!m_key.IsOpen()) return;
  for (size_t i = 1; i <= kMaxEntries; ++i) {
    std::string text;
    // Slots past the end of the list get an empty text, which wipes what a longer list left there.
    if (i - 1 < m_entries.size()) text = m_entries[i - 1].computer + "\\" + m_entries[i - 1].container;
    const size_t slash = text.find('\\');
    if (slash != std::string::npos && slash + 1 == text.size()) text.clear();
    m_key.SetString(valueName(i).c_str(), qx::toUtf16(text).c_str());
  }
}

}  // namespace tovik_win32
