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
#include "curvesrvdo/curvesrvdo.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qxplatform.h"

namespace tndfile::test {

using Bytes = std::vector<uint8_t>;

// Gives each test files to work on, sections to write and requests to read back. Registration runs
// once per suite, before make() can create an object by its class identifier. The descriptors that
// openFile returns are collected and closed in TearDown, so a test passes them to the writer or
// reader but doesn't close them itself. The sections from sampleSections are in the order the
// writer accepts them, and request() builds the object for a read of section 5.
class TndFile : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"brem2tndfile", "curvesrvdo", "TrendSets", "ZeltValueObjects"}));
  }

  // A failed creation is recorded with EXPECT_EQ and the test goes on, because gtest allows ASSERT
  // macros only in functions that return void.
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
    if (!content.empty()) { EXPECT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size())); }
    fds_.push_back(fd);
    return fd;
  }
  static Bytes contentOf(int fd) {
    // Seeking to the end gives the size but also moves the descriptor's offset there. The pread
    // below names its own offset, so it reads from byte 0 whatever was done before.
    Bytes b(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd, b.data(), b.size(), 0), ssize_t(b.size()));
    return b;
  }
  std::filesystem::path folder() {
    // Created on first use and kept for the test, so files opened under different names share one
    // folder.
    if (folder_.empty()) folder_ = qx::test::makeTempDir("tnd");
    return folder_;
  }
  // The sections of a small file, in writing order: `count` records over tags 205, 300, 7 (in
  // that list order); record i at kT0 + i * kStep + 1234567 (123.4567 ms), value of slot j:
  // 100 * i + j, flag (i + j) % 2. Without records there is no section 6.
  struct Section {
    int number;
    IID iid;
    qx::ComPtr<IUnknown> object;
  };
  static constexpr uint64_t kT0 = 132539328000000000;  // 2021-01-01 00:00:00
  // One second in units of 100 ns; record 2 therefore lies at kT0 + 21234567.
  static constexpr uint64_t kStep = 10'000'000;
  std::vector<Section> sampleSections(uint32_t count) {
    std::vector<Section> out;
    auto c = make<ITndFileCommonInfo>(CLSID_CTndFileCommonInfo_Impl);
    // Must equal the number of records added below, since the common info states it apart from
    // section 6.
    c->GetRecord()->recordCount = count;
    out.push_back({0, IID_ITndFileCommonInfo, qx::ComPtr<IUnknown>(c.get())});
    out.push_back({1, IID_ITndFileMachineInfo, make<IUnknown>(CLSID_CTndFileMachineInfo_Impl)});
    auto tags = make<ITndFileTagMInfoArray>(CLSID_CTndFileTagMInfoArray_Impl);
    qx::ComPtr<ITagArrayTest> test;
    EXPECT_EQ(tags->QueryInterface(IID_ITagArrayTest, test.put_void()), S_OK);
    EXPECT_TRUE(test->FillTestData(2, nullptr));
    out.push_back({2, IID_ITndFileTagMInfoArray, qx::ComPtr<IUnknown>(tags.get())});
    auto bands = make<ITndFileBandTagMInfoArray>(CLSID_CTndFileBandTagMInfoArray_Impl);
    EXPECT_EQ(bands->QueryInterface(IID_ITagArrayTest, test.put_void()), S_OK);
    EXPECT_TRUE(test->FillTestData(2, nullptr));
    out.push_back({3, IID_ITndFileBandTagMInfoArray, qx::ComPtr<IUnknown>(bands.get())});
    out.push_back({4, IID_ITndFileFamilyParamsArray, make<IUnknown>(CLSID_CTndFileFamilyParamsArray_Impl)});
    auto list = make<ITagArray>(CLSID_CTagArray_Impl);
    // Deliberately unsorted numbers: slot 0 is tag 205 and slot 2 is tag 7, so a mix-up of list
    // order and numeric order shows in the values.
    for (USHORT t : {205, 300, 7}) EXPECT_EQ(list->Add(&t), S_OK);
    out.push_back({5, IID_ITagArray, qx::ComPtr<IUnknown>(list.get())});
    auto records = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
    for (uint32_t i = 0; i < count; ++i) {
      auto v = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
      for (uint32_t j = 0; j < 3; ++j) {
        // Record 2, slot 1 gets value 201 and flag 1. The cast to 16 bits wraps from record 656
        // on, whose slot 0 holds 64 instead of 65600.
        TWordParam p{uint16_t(100 * i + j), uint8_t((i + j) % 2), 0};
        EXPECT_EQ(v->Add(&p), S_OK);
      }
      const uint64_t t = kT0 + i * kStep + 1234567;
      // The time is split into its low and high 32 bits. detach() hands the array's reference to
      // the raw pointer in the record, so v doesn't release it at the end of the loop body.
      TTndFileDataRecord r{{uint32_t(t), uint32_t(t >> 32)}, v.detach()};
      EXPECT_EQ(records->Add(&r), S_OK);
    }
    if (count) out.push_back({6, IID_ITndFileDataRecordArray, qx::ComPtr<IUnknown>(records.get())});
    return out;
  }
  qx::ComPtr<ITndRequestAbsInterval> request(std::initializer_list<USHORT> tags, uint64_t from, uint64_t to) {
    auto q = make<ITndRequestAbsInterval>(CLSID_CTndRequestAbsInterval_Impl);
    auto a = make<ITagArray>(CLSID_CTagArray_Impl);
    for (USHORT t : tags) EXPECT_EQ(a->Add(&t), S_OK);
    EXPECT_EQ(q->SetTags(a.get()), S_OK);
    EXPECT_EQ(q->SetInterval(INT64(from), INT64(to)), S_OK);
    return q;
  }

  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
  std::filesystem::path folder_;
};

}  // namespace tndfile::test
