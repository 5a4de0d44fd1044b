// The environment of the editor's data command tests: the file transfer objects registered once
// per home, COM on the test's thread, a temporary folder, the English user interface (the texts the
// tests expect), and every message box answered and recorded (text and details).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxfw/registry.h"

namespace treedesk_test {

class DataCommandTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"qxutilcls", "ZeltTools_FileTransfer"});
    }));
  }

 protected:
  explicit DataCommandTest(const char* folder) : folder_(folder) {}
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setLanguage(1033);
    dir = qx::test::makeTempDir(folder_);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      details.push_back(qx::toUtf8(o.details));
      return answer;
    });
  }
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    qx::ui::setFileDialogAutoAnswer({});
    setLanguage(1049);  // the configured language outlives the test's home
    CoUninitialize();
  }
  static void setLanguage(DWORD lang) {
    const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
    tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true);
    key.SetDword(u"LangID", lang);
    qx::fw::InitResourceDllSettings();
  }

 public:
  std::filesystem::path dir;
  std::vector<std::string> boxes, details;
  int answer = IDYES;

 private:
  const char* folder_;
};

}  // namespace treedesk_test
