// The inspection export's files: the base names a callback may give, the private temporary
// folder, and the transfer of a file in blocks to the destination, byte for byte.
#include "inspexport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "qx/comobject.h"
#include "qxbasecf/xcheck.h"
#include "qxcontsup/qxcontsup.h"

using namespace qxcollectors;

namespace {

// A destination that keeps the chunks, refusing the one numbered failAt (from 1).
class ExportDestination final : public qx::ComObject<ExportDestination, IFileTransferSync> {
 public:
  HRESULT Configure(LONG, const OLECHAR*) override { return S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG cb, const BYTE* data, LONG progress) override {
    if (++chunks == failAt) return E_ACCESSDENIED;
    sizes.push_back(cb);
    percents.push_back(progress);
    if (data) bytes.insert(bytes.end(), data, data + cb);
    return S_OK;
  }
  HRESULT ReadChunk(ULONG*, BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT Abort() override { return S_OK; }
  int chunks = 0, failAt = 0;
  std::vector<ULONG> sizes;
  std::vector<LONG> percents;
  std::vector<BYTE> bytes;
};

class FileProgress final : public qx::ComObject<FileProgress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override {
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(data, nullptr);
    seen.push_back(static_cast<LONG>(type));
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<LONG> seen;
};

void write(const std::string& path, size_t n) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < n; ++i) out.put(static_cast<char>(i * 7));
}

TEST(InspExportFiles, BaseNamesAreOnePathComponent) {
  EXPECT_TRUE(IsExportBaseName(u"Pump 1_2026-01-01"));
  EXPECT_TRUE(IsExportBaseName(std::u16string(63, u'a')));
  const std::vector<std::u16string> bad = {
      u"", u".", u"..", u"../x", u"a/b", u"a\\b", std::u16string(64, u'a'), std::u16string(u"a\0b", 3)};
  for (const std::u16string& name : bad) EXPECT_FALSE(IsExportBaseName(name)) << name.size();
}

// A 20000-byte file goes as 8192, 8192 and 3616 bytes with 40, 81 and -1; an empty one as one
// empty last block. The folder is private and gone with its holder, files and all.
TEST(InspExportFiles, AFileIsSentInBlocksEndingWithTheLastMark) {
  std::string folder;
  {
    TmpDirHolder dir;
    folder = dir.Path();
    ASSERT_EQ(folder.back(), '/');
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    struct Case {
      size_t size;
      std::vector<ULONG> sizes;
      std::vector<LONG> percents, seen;
    };
    const Case cases[] = {{20000, {8192, 8192, 3616}, {40, 81, -1}, {0, 40, 81, -1, 100}},
                          {8192, {8192}, {-1}, {0, -1, 100}},
                          {0, {0}, {-1}, {0, -1, 100}}};
    for (const Case& k : cases) {
      SCOPED_TRACE(k.size);
      InspTmpFile file(u"DAT", u"Pump", dir);
      EXPECT_EQ(file.Path(), folder + "Pump.DAT");
      EXPECT_EQ(file.PathWithoutExtension(), folder + "Pump");
      write(file.Path(), k.size);
      auto dest = qx::makeObject<ExportDestination>();
      auto sink = qx::makeObject<FileProgress>();
      file.Transfer(dest.get(), sink.get());
      EXPECT_EQ(dest->sizes, k.sizes);
      EXPECT_EQ(dest->percents, k.percents);
      EXPECT_EQ(sink->seen, k.seen);
      ASSERT_EQ(dest->bytes.size(), k.size);
      if (k.size) {
        EXPECT_EQ(dest->bytes[k.size - 1], static_cast<BYTE>((k.size - 1) * 7));
      }
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "Pump.DAT"));
    // A refusing destination stops the transfer with a checked failure.
    InspTmpFile file(u"ZIP", u"Fan", dir);
    write(file.Path(), 20000);
    auto dest = qx::makeObject<ExportDestination>();
    dest->failAt = 2;
    try {
      file.Transfer(dest.get(), nullptr);
      ADD_FAILURE() << "no failure";
    } catch (const XCHECK::TXCheck& x) {
      EXPECT_EQ(x.hResult(), E_ACCESSDENIED);
      EXPECT_EQ(x.MessageId(), 3464u);
    }
    EXPECT_EQ(dest->sizes.size(), 1u);
    // A link left in the folder is removed, not followed.
    std::filesystem::create_directory_symlink(std::filesystem::temp_directory_path(), folder + "link");
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::temp_directory_path()));
}

}  // namespace
