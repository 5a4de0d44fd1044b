// The logon history: the computers and containers of the last logons, newest first, kept as the
// values "Container1" … "Container5" of the key ClientLogon under the product's work key of the
// current user, each "computer\container". The logon module offers them in its dialog; the tree
// editor records each logon it has opened a container for.
#pragma once

#include <string>
#include <vector>

#include "qxfw/registry.h"

namespace tovik_win32 {

// One logon (narrow texts).
struct TLogonInfo {
  std::string computer;
  std::string container;
};

class TLogonHistory {
 public:
  static constexpr size_t kMaxEntries = 5;

  // Opens (creating when missing) HKCU\<work key>\ClientLogon and loads the values in value
  // order; a value that does not split at a backslash into a computer and a container is
  // skipped. Without the key the history is empty and nothing is written.
  TLogonHistory();

  // Puts the logon in front: the entry of the same computer (compared without case) goes, else
  // the oldest beyond five; then Save. True.
  bool Add(const TLogonInfo& logon);
  // Writes the five values: "computer\container" of entry i - 1, or an empty text when there is
  // no entry or its first backslash is its last character. Failed writes are ignored.
  void Save();

  const std::vector<TLogonInfo>& Entries() const { return m_entries; }

 private:
  TRegKey m_key;
  std::vector<TLogonInfo> m_entries;
};

}  // namespace tovik_win32
