// Black-box files written through the trend file components into the test's home, and the
// components registered into the test's installation.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bboxload.h"
#include "bboxwrite.h"
#include "curvesrvdo/curvesrvdo.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcontsup/qxcontsup.h"
#include "qxplatform.h"

namespace bbox::test {

namespace fs = std::filesystem;

// Gives tests a private installation and temp folder. The suite set-up registers the file
// components once; then, for each test, SetUp joins COM's multithreaded apartment and points
// TMPDIR at a fresh directory, and TearDown puts both back. The static helpers create components
// and files, reporting trouble as non-fatal failures, so a test goes on with whatever they return.
class BBoxFiles : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"brem2tndfile", "curvesrvdo", "TrendSets", "ZeltValueObjects"}));
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    temp_ = qx::test::makeTempDir("tmp");
    // An empty oldTemp_ means that TMPDIR was not set, so TearDown removes the variable instead of
    // restoring it.
    if (const char* t = std::getenv("TMPDIR")) oldTemp_ = t;
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTemp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTemp_.c_str(), 1);
    CoUninitialize();
  }
  bool tempIsEmpty() const { return fs::is_empty(temp_); }

  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    // On failure the caller gets an empty pointer and must check it before use.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // Writes a black-box file of spec at folder/name.
  static fs::path write(const fs::path& folder, const std::string& name, const FileSpec& spec) {
    EXPECT_EQ(writeBBoxFile(folder, name, spec), S_OK) << name;
    return folder / name;
  }
  static CBBoxFileEntry entry(const fs::path& path) {
    CBBoxFileEntry e;
    EXPECT_EQ(e.Init(path.string().c_str()), S_OK) << path;
    return e;
  }
  static fs::path garbage(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the text is on disk when the
    // path is returned.
    std::ofstream(folder / name) << "not an archive";
    return folder / name;
  }

 private:
  fs::path temp_;
  std::string oldTemp_;
};

}  // namespace bbox::test
