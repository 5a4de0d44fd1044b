// The logon history: sequences of logons and the five registry values after each.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qx/registry.h"
#include "qx/text.h"
#include "qxfw/logonhistory.h"
#include "qxfw/registry.h"

namespace {

using tovik_win32::TLogonHistory;
using tovik_win32::TLogonInfo;
using Values = std::array<std::string, 5>;

std::u16string logonKeyPath() { return qx::fw::WorkKeyName() + u"\\ClientLogon"; }

Values readValues() {
  Values v;
  tovik_win32::TRegKey key(HKEY_CURRENT_USER, logonKeyPath().c_str(), KEY_READ, false);
  for (size_t i = 0; i < v.size(); ++i) {
    wstrclass::wstring text;
    v[i] = key.GetString(qx::toUtf16("Container" + std::to_string(i + 1)).c_str(), text) ? qx::toUtf8(text.view())
                                                                                         : "<none>";
  }
  return v;
}

void writeValue(int i, const std::u16string& text) {
  tovik_win32::TRegKey key(HKEY_CURRENT_USER, logonKeyPath().c_str(), KEY_ALL_ACCESS, true);
  ASSERT_TRUE(key.SetString((u"Container" + qx::toUtf16(std::to_string(i))).c_str(), text.c_str()));
}

// Each logon is recorded by a history made for that one call, as the editor does.
void logOn(const std::string& computer, const std::string& container) {
  TLogonHistory history;
  EXPECT_TRUE(history.Add(TLogonInfo{computer, container}));
}

TEST(LogonHistory, SequencesOfLogons) {
  struct Step {
    const char* computer;
    const char* container;
    Values after;
  };
  const Step steps[] = {
      {"srv", "A", {"srv\\A", "", "", "", ""}},
      {"ws1", "C", {"ws1\\C", "srv\\A", "", "", ""}},
      // Two earlier logons on other computers: values 4 and 5 stay empty after the third.
      {"ws2", "D", {"ws2\\D", "ws1\\C", "srv\\A", "", ""}},
      // One entry per computer, compared without case; the container plays no part.
      {"SRV", "B", {"SRV\\B", "ws2\\D", "ws1\\C", "", ""}},
      {"ws3", "E", {"ws3\\E", "SRV\\B", "ws2\\D", "ws1\\C", ""}},
      {"ws4", "F", {"ws4\\F", "ws3\\E", "SRV\\B", "ws2\\D", "ws1\\C"}},
      // A sixth computer pushes the oldest out.
      {"ws5", "G", {"ws5\\G", "ws4\\F", "ws3\\E", "SRV\\B", "ws2\\D"}},
      {"ws2", "H", {"ws2\\H", "ws5\\G", "ws4\\F", "ws3\\E", "SRV\\B"}},
      // An empty container name is kept in the list but written empty.
      {"ws9", "", {"", "ws2\\H", "ws5\\G", "ws4\\F", "ws3\\E"}},
      // The next history loads without it: an empty value is no logon.
      {"ws4", "F", {"ws4\\F", "ws2\\H", "ws5\\G", "ws3\\E", ""}},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(++n);
    logOn(s.computer, s.container);
    EXPECT_EQ(readValues(), s.after);
  }
}

TEST(LogonHistory, LoadsOnlyValuesThatSplitAtABackslash) {
  writeValue(1, u"srv\\A");
  writeValue(2, u"nobackslash");
  writeValue(3, u"\\");
  writeValue(4, u"ws1\\B\\C");
  writeValue(5, u"");
  TLogonHistory history;
  ASSERT_EQ(history.Entries().size(), 2u);
  EXPECT_EQ(history.Entries()[0].computer, "srv");
  EXPECT_EQ(history.Entries()[0].container, "A");
  EXPECT_EQ(history.Entries()[1].computer, "ws1");
  EXPECT_EQ(history.Entries()[1].container, "B\\C");
  EXPECT_TRUE(history.Add(TLogonInfo{"ws2", "D"}));
  EXPECT_EQ(readValues(), (Values{"ws2\\D", "srv\\A", "ws1\\B\\C", "", ""}));
}

}  // namespace
