// The command line of an unattended run, the exit status and the error file.
#include <fstream>
#include <sstream>

#include "fixture.h"

namespace {

using safekeep::ParseCommandLine;

// Checks the helpers an unattended run rests on, without starting the worker. A table drives
// ParseCommandLine through its values, levels and flags; the other tests compare ExitStatus,
// Format and WriteErrorFile with literal results. The error file test writes to the real
// ErrorFilePath and then reads the bytes and the directory back.
TEST(SafeKeepCommandLine, ValuesLevelsAndTheUnattendedRule) {
  struct Case {
    std::vector<std::u16string> args;
    std::u16string operation, container, server, zip;
    int level;
    bool unattended, help;
  };
  // Unattended rows have at least two arguments, a container and a one-letter operation, even the
  // unknown X; AR does not qualify. Levels 0, 7 and an empty value end as 3, while "2x" gives 2
  // and "x" gives 1.
  const Case cases[] = {
      {{u"/?"}, u"", u"", u"", u"", 3, false, true},
      {{u"/?", u"/GUI:1"}, u"", u"", u"", u"", 1, false, false},
      {{u"/operation:r", u"/CONTAINER:Plant1", u"/ZIPFILE:c:\\a.zip"}, u"R", u"Plant1", u"", u"c:\\a.zip", 3, true,
       false},
      {{u"/OPERATION:AR", u"/CONTAINER:x"}, u"AR", u"x", u"", u"", 3, false, false},
      {{u"/OPERATION:X", u"/CONTAINER:x"}, u"X", u"x", u"", u"", 3, true, false},
      {{u"/OPERATION:A", u"/CONTAINER:x", u"/GUI:0"}, u"A", u"x", u"", u"", 3, true, false},
      {{u"/OPERATION:A", u"/CONTAINER:x", u"/GUI:7"}, u"A", u"x", u"", u"", 3, true, false},
      {{u"/OPERATION:A", u"/CONTAINER:x", u"/gui:2x"}, u"A", u"x", u"", u"", 2, true, false},
      {{u"/OPERATION:A", u"/CONTAINER:x", u"/GUI:x"}, u"A", u"x", u"", u"", 1, true, false},
      {{u"/OPERATION:A", u"/CONTAINER:x", u"/GUI:"}, u"A", u"x", u"", u"", 3, true, false},
      // The later duplicate wins, values keep their case, unknown arguments are ignored.
      {{u"/Container:One", u"/netpath:Srv1", u"/X:1", u"/OPERATION:d", u"/CONTAINER:Two Words"}, u"D",
       u"Two Words", u"Srv1", u"", 3, true, false},
      {{u"/OPERATION:A"}, u"A", u"", u"", u"", 3, false, false},  // fewer than two arguments
      {{u"/OPERATION:A", u"/CONTAINER:"}, u"A", u"", u"", u"", 3, false, false},
      {{u"/OPERATION:", u"/CONTAINER:x"}, u"", u"x", u"", u"", 3, false, false},
      {{u"/?x"}, u"", u"", u"", u"", 3, false, false},
  };
  for (const Case& c : cases) {
    const auto line = ParseCommandLine(c.args);
    const std::string where = qx::toUtf8(c.args[0]) + (c.args.size() > 1 ? " " + qx::toUtf8(c.args.back()) : "");
    // With a single argument only the two flags are compared, so the other columns of such rows
    // assert nothing.
    if (c.args.size() >= 2) {
      EXPECT_EQ(line.operation, c.operation) << where;
      EXPECT_EQ(line.container, c.container) << where;
      EXPECT_EQ(line.server, c.server) << where;
      EXPECT_EQ(line.zipFile, c.zip) << where;
      EXPECT_EQ(line.level, c.level) << where;
    }
    EXPECT_EQ(line.unattended, c.unattended) << where;
    EXPECT_EQ(line.help, c.help) << where;
  }
}

TEST(SafeKeepCommandLine, ExitStatusKeepsEightBits) {
  // The status is not simply the low byte: 0x8000401C ends in 0x1C, 28, yet gives 1, and E_ABORT
  // ends in 4 but gives 2. Cutting 0x80040400 to eight bits would give 0, which reads as success.
  EXPECT_EQ(safekeep::ExitStatus(0), 0);
  EXPECT_EQ(safekeep::ExitStatus(E_ABORT), 2);
  EXPECT_EQ(safekeep::ExitStatus(static_cast<HRESULT>(0x8000401Cu)), 1);
  EXPECT_EQ(safekeep::ExitStatus(static_cast<HRESULT>(0x80040400u)), 1);  // low byte 0
  EXPECT_EQ(safekeep::ExitStatus(S_FALSE), 1);
}

TEST(SafeKeepCommandLine, FormatsTheDetailsLikePrintf) {
  using safekeep::Format;
  const std::u16string details =
      u"Operation: %s\r\nServer: %s\r\nDatabase: %s\r\nZip-file: %s\r\n------\r\n"
      u"Error code: 0x%8X - %s\r\nSource: %s.";
  EXPECT_EQ(Format(details, {u"Archive a database", u"This computer", u"Plant", u"/b/p.zip",
                             static_cast<long long>(0x8000401Cu), u"Unable", u"src"}),
            u"Operation: Archive a database\r\nServer: This computer\r\nDatabase: Plant\r\nZip-file: /b/p.zip\r\n"
            u"------\r\nError code: 0x8000401C - Unable\r\nSource: src.");
  // %8X pads with spaces and %08X with zeros, while %% takes no argument.
  EXPECT_EQ(Format(u"0x%8X|%08X|%d%%|%s", {5, 255, 36, u"x"}), u"0x       5|000000FF|36%|x");
  EXPECT_EQ(Format(u"Completed: %d%%...", {-1}), u"Completed: -1%...");
  // A placeholder without an argument becomes empty text.
  EXPECT_EQ(Format(u"%s and %s", {u"one"}), u"one and ");
}

TEST(SafeKeepCommandLine, TheErrorFileIsReplacedWhole) {
  // The first text is longer, so bytes left over from it would show in the comparison below.
  ASSERT_TRUE(safekeep::WriteErrorFile(u"first report, the longer one"));
  ASSERT_TRUE(safekeep::WriteErrorFile(u"Второй"));
  std::ifstream in(safekeep::ErrorFilePath(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Six Cyrillic letters make twelve UTF-8 bytes, with no byte order mark or line end.
  EXPECT_EQ(bytes.str(), "\xD0\x92\xD1\x82\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB9");
  // No temporary file is left beside it.
  int files = 0;
  // rfind from position 0 tests the prefix, so a leftover with a suffix after the name is counted
  // too.
  for (const auto& e : std::filesystem::directory_iterator(safekeep::ErrorFilePath().parent_path()))
    if (e.path().filename().string().rfind("SafeKeep.err", 0) == 0) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
