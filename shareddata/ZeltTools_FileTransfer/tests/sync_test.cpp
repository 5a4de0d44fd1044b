// The passive end: chunk reads and writes, their progress and last-chunk marks,
// refusals, and the replacement of the local file only by a complete one.
#include "fixture.h"

namespace zft::test {
namespace {

std::u16string u16(const fs::path &p) { return qx::toUtf16(p.string()); }

struct Chunk {
  ULONG cb;
  LONG progress;
};

// Reads chunks of `ask` bytes until the last one; the chunks seen and the
// bytes.
std::vector<Chunk> readAll(IFileTransferSync *s, ULONG ask, Bytes *out) {
  std::vector<Chunk> seen;
  for (int guard = 0; guard < 1000; ++guard) {
    ULONG cb = ask;
    BYTE *data = nullptr;
    LONG progress = 0;
    EXPECT_EQ(s->ReadChunk(&cb, &data, &progress), S_OK);
    if (out && data)
      out->insert(out->end(), data, data + cb);
    CoTaskMemFree(data);
    seen.push_back({cb, progress});
    if (progress == FILETRANSFER_LAST_CHUNK)
      break;
  }
  return seen;
}

TEST_F(Transfer, ReadChunksGiveProgressAndMarkTheEnd) {
  struct Case {
    size_t size;
    std::vector<Chunk> want;
  };
  const Case cases[] = {
      {100000, {{65536, 65}, {34464, -1}}},
      {65536, {{65536, 100}, {0, -1}}},
      {0, {{0, -1}}},
      {200000, {{65536, 32}, {65536, 65}, {65536, 98}, {3392, -1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path file = dir_ / ("src" + std::to_string(c.size));
    const Bytes content = patternBytes(c.size);
    writeFile(file, content);
    auto s = makeSync();
    ASSERT_EQ(s->Configure(FILETRANSFER_MODE_READ, u16(file).c_str()), S_OK);
    Bytes got;
    auto seen = readAll(s.get(), 65536, &got);
    ASSERT_EQ(seen.size(), c.want.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].cb, c.want[i].cb) << i;
      EXPECT_EQ(seen[i].progress, c.want[i].progress) << i;
    }
    EXPECT_EQ(got, content);
    // The file is closed after the short read: the configuration may change
    // again, and a further read starts from the beginning.
    EXPECT_EQ(s->Configure(FILETRANSFER_MODE_READ, u16(file).c_str()), S_OK);
    Bytes again;
    readAll(s.get(), 65536, &again);
    EXPECT_EQ(again, content);
  }
}

TEST_F(Transfer, SyncRefusals) {
  const fs::path file = dir_ / "a.bin";
  writeFile(file, patternBytes(1000));
  auto s = makeSync();
  ULONG cb = 10;
  BYTE *data = nullptr;
  LONG progress = 0;
  EXPECT_EQ(s->Abort(), FILETRANSFER_E_FILEOPEN); // never configured
  EXPECT_EQ(s->ReadChunk(&cb, &data, &progress), FILETRANSFER_E_WRONGMODE);
  EXPECT_EQ(s->ReadChunk(nullptr, &data, &progress), E_INVALIDARG);
  EXPECT_EQ(s->ReadChunk(&cb, nullptr, &progress), E_INVALIDARG);
  EXPECT_EQ(s->ReadChunk(&cb, &data, nullptr), E_INVALIDARG);
  EXPECT_EQ(s->WriteChunk(1, data, 0), FILETRANSFER_E_WRONGMODE);

  ASSERT_EQ(s->Configure(FILETRANSFER_MODE_READ, u16(file).c_str()), S_OK);
  EXPECT_EQ(s->WriteChunk(1, reinterpret_cast<const BYTE *>("x"), 0),
            FILETRANSFER_E_WRONGMODE);
  ASSERT_EQ(s->ReadChunk(&cb, &data, &progress), S_OK);
  CoTaskMemFree(data);
  EXPECT_EQ(progress, 1);
  // The file is open now: the configuration is fixed until it is closed.
  EXPECT_EQ(s->Configure(FILETRANSFER_MODE_READ, u16(dir_ / "b").c_str()),
            FILETRANSFER_E_FILEOPEN);
  EXPECT_EQ(s->Abort(), S_OK);
  EXPECT_TRUE(fs::exists(file)); // a source's file is only closed
  EXPECT_EQ(s->Configure(FILETRANSFER_MODE_READ, u16(dir_ / "missing").c_str()),
            S_OK);
  EXPECT_EQ(s->ReadChunk(&cb, &data, &progress),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  // Latched: Configure is refused even while idle.
  EXPECT_EQ(s->Latch(), S_OK);
  EXPECT_EQ(s->Configure(FILETRANSFER_MODE_READ, u16(file).c_str()),
            FILETRANSFER_E_LATCHED);
}

TEST_F(Transfer, WritesReplaceTheFileOnlyWhenComplete) {
  const fs::path file = dir_ / "target.bin";
  const Bytes previous = patternBytes(5000, 7);
  writeFile(file, previous);
  auto s = makeSync();
  ASSERT_EQ(s->Configure(FILETRANSFER_MODE_WRITE, u16(file).c_str()), S_OK);

  // One chunk, then Abort: the partial file goes, the previous file stays.
  const Bytes part = patternBytes(3000, 8);
  ASSERT_EQ(s->WriteChunk(static_cast<ULONG>(part.size()), part.data(), 50),
            S_OK);
  EXPECT_EQ(readFile(file), previous);
  EXPECT_EQ(s->Abort(), S_OK);
  EXPECT_EQ(readFile(file), previous);
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{"target.bin"});

  // A complete write replaces it.
  const Bytes next = patternBytes(70000, 9);
  ASSERT_EQ(s->WriteChunk(65536, next.data(), 93), S_OK);
  ASSERT_EQ(s->WriteChunk(70000 - 65536, next.data() + 65536,
                          FILETRANSFER_LAST_CHUNK),
            S_OK);
  EXPECT_EQ(readFile(file), next);
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{"target.bin"});

  // A null byte pointer with the last-chunk mark makes an empty file anew.
  ASSERT_EQ(s->WriteChunk(10, nullptr, FILETRANSFER_LAST_CHUNK), S_OK);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);

  // Releasing the object mid-write aborts it.
  ASSERT_EQ(s->WriteChunk(static_cast<ULONG>(part.size()), part.data(), 10),
            S_OK);
  s.reset();
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{"target.bin"});
}

TEST_F(Transfer, WriteIntoAMissingFolderGivesTheSystemError) {
  auto s = makeSync();
  ASSERT_EQ(
      s->Configure(FILETRANSFER_MODE_WRITE, u16(dir_ / "no" / "x.bin").c_str()),
      S_OK);
  EXPECT_EQ(s->WriteChunk(1, reinterpret_cast<const BYTE *>("x"), 0),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A folder given by the local side confines the partner's paths.
TEST_F(Transfer, PartnerPathsStayInsideTheConfiguredFolder) {
  const fs::path box = dir_ / "box";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(box / "sub");
  fs::create_directories(outside);
  writeFile(outside / "secret", patternBytes(10));
  writeFile(box / "inside.bin", patternBytes(10));
  fs::create_symlink(outside / "secret", box / "link");
  fs::create_directory_symlink(outside, box / "out");

  struct Case {
    std::u16string path;
    HRESULT want;
  };
  const std::u16string boxAbs = u16(fs::canonical(box));
  const Case cases[] = {
      {u"inside.bin", S_OK},
      {u"sub/new.bin", S_OK},
      {u"./sub//new.bin", S_OK},
      {boxAbs + u"/inside.bin", S_OK},
      {u"../outside/secret", E_ACCESSDENIED},
      {u"sub/../inside.bin", E_ACCESSDENIED},
      {u16(outside / "secret"), E_ACCESSDENIED},
      {u"/etc/passwd", E_ACCESSDENIED},
      {u"link", E_ACCESSDENIED},
      {u"out/secret", E_ACCESSDENIED},
      {u"out/new.bin", E_ACCESSDENIED},
      {u"", E_INVALIDARG},
      {u".", E_ACCESSDENIED}, // the folder itself, seen from its parent
  };
  for (LONG mode : {FILETRANSFER_MODE_WRITE, FILETRANSFER_MODE_READ}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(qx::toUtf8(c.path) + " mode " + std::to_string(mode));
      auto s = makeSync();
      ASSERT_EQ(s->Configure(mode, u16(box).c_str()), S_OK);
      EXPECT_EQ(s->Configure(mode, c.path.c_str()), c.want);
    }
  }
  // The partner keeps the local side's mode; before it names a file nothing is
  // read or written.
  auto s = makeSync();
  ASSERT_EQ(s->Configure(FILETRANSFER_MODE_WRITE, u16(box).c_str()), S_OK);
  EXPECT_EQ(s->WriteChunk(1, reinterpret_cast<const BYTE *>("x"),
                          FILETRANSFER_LAST_CHUNK),
            E_ACCESSDENIED);
  EXPECT_EQ(s->Configure(FILETRANSFER_MODE_READ, u"inside.bin"),
            E_ACCESSDENIED);
  EXPECT_EQ(s->Configure(FILETRANSFER_MODE_WRITE, u"sub/new.bin"), S_OK);
  ASSERT_EQ(s->WriteChunk(1, reinterpret_cast<const BYTE *>("x"),
                          FILETRANSFER_LAST_CHUNK),
            S_OK);
  EXPECT_EQ(readFile(box / "sub" / "new.bin"), Bytes{'x'});
  EXPECT_EQ(readFile(outside / "secret"), patternBytes(10));

  // A link put in place after the check is not followed when the file is opened
  // for reading.
  auto r = makeSync();
  ASSERT_EQ(r->Configure(FILETRANSFER_MODE_READ, u16(box).c_str()), S_OK);
  ASSERT_EQ(r->Configure(FILETRANSFER_MODE_READ, u"later"), S_OK);
  fs::create_symlink(outside / "secret", box / "later");
  ULONG cb = 10;
  BYTE *data = nullptr;
  LONG progress = 0;
  EXPECT_EQ(r->ReadChunk(&cb, &data, &progress), E_ACCESSDENIED);
  EXPECT_EQ(data, nullptr);
}

} // namespace
} // namespace zft::test
