// The built brem2tndfile with the servers it creates objects of, registered into the test's
// installation, and the helpers of its tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brem2tndfile/brem2tndfile.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qxplatform.h"

namespace tndfile::test {

using Bytes = std::vector<uint8_t>;

class TndFile : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    for (const char* c : {"brem2tndfile", "curvesrvdo", "TrendSets", "ZeltValueObjects"})
      ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath(c).string()}), 0) << c;
  }

  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // A file of the test's own temporary folder, opened for reading and writing.
  int openFile(const std::string& name, const Bytes& content = {}) {
    const auto path = folder() / name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    if (!content.empty()) EXPECT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    fds_.push_back(fd);
    return fd;
  }
  static Bytes contentOf(int fd) {
    Bytes b(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd, b.data(), b.size(), 0), ssize_t(b.size()));
    return b;
  }
  std::filesystem::path folder() {
    if (folder_.empty()) folder_ = qx::test::makeTempDir("tnd");
    return folder_;
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
  std::filesystem::path folder_;
};

}  // namespace tndfile::test
