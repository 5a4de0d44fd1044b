// The environment of the editor's data command tests: the file transfer objects registered once
// per home, COM on the test's thread, a temporary folder, and every message box answered and
// recorded (text and details).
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

namespace treedesk_test {

class DataCommandTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      for (const char* lib : {"qxutilcls", "ZeltTools_FileTransfer"})
        if (qx::test::runRegsvr({"-s", std::filesystem::canonical(qx::test::componentPath(lib)).string()}) != 0)
          return false;
      return true;
    }));
  }

 protected:
  explicit DataCommandTest(const char* folder) : folder_(folder) {}
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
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
    CoUninitialize();
  }

 public:
  std::filesystem::path dir;
  std::vector<std::string> boxes, details;
  int answer = IDYES;

 private:
  const char* folder_;
};

}  // namespace treedesk_test
