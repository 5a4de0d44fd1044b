// Where the configuration file is looked for, and how much of it is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config.h"
#include "qx/testing.h"

namespace {

using qx::shell::ConfigPathFromArgs;

TEST(ConfigPath, CommandLines) {
  const std::string dir = "/opt/qx/bin/";
  struct Case {
    std::vector<std::string> params;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "/opt/qx/bin/Properties.cfg"},
      {{"/NETPATH:host"}, "/opt/qx/bin/Properties.cfg"},
      {{"/CFG:/etc/qx/a.cfg"}, "/etc/qx/a.cfg"},
      {{"/cfg:/etc/qx/a.cfg"}, "/etc/qx/a.cfg"},
      {{"/Cfg:/etc/qx/Mixed.CFG"}, "/etc/qx/Mixed.CFG"},       // the value keeps its case
      {{"/CFG:first.cfg", "/CFG:/second.cfg"}, "/opt/qx/bin/first.cfg"},  // only the first counts
      {{"/CONTAINER:x", "/cfg:b.cfg"}, "/opt/qx/bin/b.cfg"},  // a bare name: the program's folder
      {{"/CFG:conf/c.cfg"}, "conf/c.cfg"},                    // with a folder: as given
      {{"/CFG:"}, "/opt/qx/bin/Properties.cfg"},              // empty value: the default
      {{"/CFG:", "/CFG:/x.cfg"}, "/opt/qx/bin/Properties.cfg"},  // an empty first one still counts
      {{"CFG:/x.cfg", "/CFGX"}, "/opt/qx/bin/Properties.cfg"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& p : c.params) joined += p + " ";
    EXPECT_EQ(ConfigPathFromArgs(dir, c.params), c.expected) << joined;
  }
}

TEST(ConfigText, ReadsWholeFileAndRefusesOversizedOrMissing) {
  const auto dir = qx::test::makeTempDir("cfg");
  std::string text;
  EXPECT_FALSE(ReadConfigText((dir / "missing.cfg").string(), text));
  EXPECT_FALSE(ReadConfigText(dir.string(), text));  // a folder is no file

  const std::string body("\"MODULES\"={\r\n}\r\n\0tail", 20);
  std::ofstream(dir / "a.cfg", std::ios::binary) << body;
  ASSERT_TRUE(ReadConfigText((dir / "a.cfg").string(), text));
  EXPECT_EQ(text, body);

  {
    std::ofstream big(dir / "big.cfg", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(qx::shell::kMaxConfigBytes));
    big.put('x');  // one byte over the limit (sparse)
  }
  text = "kept";
  EXPECT_FALSE(ReadConfigText((dir / "big.cfg").string(), text));
  EXPECT_EQ(text, "kept");
}

}  // namespace
