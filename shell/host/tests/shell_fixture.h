// What the shell's in-process tests share: the test's installation (text decoder and test
// modules registered into its registry), configuration files, the main form made from them,
// the boxes shown (answered at once) and the test modules' log.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "mainform.h"
#include "qx/com.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "shellids.h"

namespace qx::shell::test {

struct Box {
  std::string caption, text, details;
};

// Registers the components the shell needs into the test's own registry (once per test home).
inline void registerShellComponents() {
  const bool done = qx::test::oncePerHome([] {
    const std::vector<std::string> libs = {std::filesystem::canonical(qx::test::componentPath("qxutilcls")).string(),
                                           std::filesystem::canonical(qx::test::componentPath("qxshelltestmodules")).string()};
    std::vector<std::string> args = {"-s"};
    args.insert(args.end(), libs.begin(), libs.end());
    return qx::test::runRegsvr(args) == 0;
  });
  ASSERT_TRUE(done);
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::ifstream f(p);
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}

// One module entry of a configuration: "name"={ "CLASS"="progId" "DATA"={ data lines } }.
inline std::string moduleEntry(const std::string& name, const std::string& data,
                               const std::string& progId = "QxTestModule1.0") {
  std::string s = "   \"" + name + "\"={\r\n      \"CLASS\"=\"" + progId + "\"\r\n      \"DATA\"={\r\n";
  std::istringstream in(data);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) s += "         " + line + "\r\n";
  return s + "      }\r\n   }\r\n";
}
inline std::string config(const std::string& entries) { return "\"MODULES\"={\r\n" + entries + "}\r\n"; }

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerShellComponents();
    dir_ = qx::test::makeTempDir("shell");
    log_ = dir_ / "modules.log";
    setenv("QX_TEST_MODULE_LOG", log_.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setOwnResourcePath(ownResourcePath());
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes_.push_back({qx::toUtf8(o.caption), qx::toUtf8(o.text), qx::toUtf8(o.details)});
      const int esc = qx::ui::messageBoxEscapeResult(o);
      return esc ? esc : qx::ui::messageBoxButtonIds(o).front();
    });
  }
  void TearDown() override {
    if (form_ && !form_->IsClosed()) form_->close();
    form_.reset();
    qx::ui::setMessageBoxAutoAnswer({});
    unsetenv("QX_TEST_MODULE_LOG");
  }

  static std::string ownResourcePath() {
    return (qx::test::buildDir() / "share" / "qx" / "resources" / "QX.qxres").string();
  }

  std::filesystem::path writeConfig(const std::string& text, const std::string& name = "Properties.cfg") {
    const std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // A main form over the configuration file, created (FormCreate) and shown.
  TMainUserForm& createForm(const std::filesystem::path& cfg, std::string aboutLibrary = {}) {
    ShellSettings s;
    s.programDir = dir_.string() + "/";
    s.params = {"/CFG:" + cfg.string()};
    s.ownResourcePath = ownResourcePath();
    s.aboutLibraryPath = std::move(aboutLibrary);
    form_ = std::make_unique<TMainUserForm>(std::move(s));
    form_->FormCreate();
    form_->show();
    return *form_;
  }

  std::vector<std::string> log() const { return readLines(log_); }
  // The log lines of one module, without its id.
  std::vector<std::string> logOf(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& l : log())
      if (l.rfind(id + " ", 0) == 0) out.push_back(l.substr(id.size() + 1));
    return out;
  }
  // The names of the listed modules, in list order.
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    for (const ListItemModules* p = form_->Modules() ? form_->Modules()->First() : nullptr; p; p = p->next)
      names.push_back(p->name);
    return names;
  }

  std::filesystem::path dir_, log_;
  std::vector<Box> boxes_;
  std::unique_ptr<TMainUserForm> form_;
};

}  // namespace qx::shell::test
