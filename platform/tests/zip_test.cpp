// Zip archives: members written and read back from a file and from memory, the limit and the
// declared size that bound what a member may unpack to, and damaged archives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx/testing.h"
#include "qx/zip.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qx::test::makeTempDir("zip");
    text_ = "first member";
    big_.resize(300'000);
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = uint8_t(i * 7 % 251);
    std::ofstream(dir_ / "big.bin", std::ios::binary).write(reinterpret_cast<const char*>(big_.data()), big_.size());
    std::tm t{};
    t.tm_year = 121;
    t.tm_mon = 5;
    t.tm_mday = 7;
    qx::zip::Writer z;
    ASSERT_EQ(z.create(dir_ / "a.zip"), S_OK);
    ASSERT_EQ(z.addBytes("a.txt", t, text_.data(), text_.size()), S_OK);
    ASSERT_EQ(z.addFile("big.bin", t, dir_ / "big.bin", 4096), S_OK);
    ASSERT_EQ(z.close(), S_OK);
  }
  fs::path dir_;
  std::string text_;
  Bytes big_;
};

TEST_F(Zip, MembersReadBackFromAFileAndFromMemory) {
  const Bytes archive = fileBytes(dir_ / "a.zip");
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    qx::zip::Reader z;
    ASSERT_EQ(memory ? z.open(archive) : z.open(dir_ / "a.zip"), S_OK);
    EXPECT_EQ(z.count(), 2u);
    qx::zip::Entry a, b, none;
    ASSERT_EQ(z.next(a), S_OK);
    ASSERT_EQ(z.next(b), S_OK);
    EXPECT_EQ(z.next(none), S_FALSE);
    EXPECT_EQ(a.name, "a.txt");
    EXPECT_EQ(b.name, "big.bin");
    EXPECT_EQ(a.flags & 0x800, 0);  // ASCII names as they always were
    EXPECT_EQ(b.method, 8);
    EXPECT_LT(b.packed, b.size);
    Bytes out;
    ASSERT_EQ(z.extractTo(a, out), S_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), text_);
    ASSERT_EQ(z.extractTo(b, out), S_OK);
    EXPECT_EQ(out, big_);
    ASSERT_EQ(z.extractTo(a, out), S_OK);  // over a longer buffer: only the member's bytes
    EXPECT_EQ(std::string(out.begin(), out.end()), text_);
    const fs::path to = dir_ / (memory ? "m.bin" : "f.bin");
    ASSERT_EQ(z.extract(b, to), S_OK);
    EXPECT_EQ(fileBytes(to), big_);
    EXPECT_EQ(z.extract(b, to), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));  // never over a file
  }
}

// A member taken in pieces of any size, from a file and from memory, as it inflates; its end
// comes once, after the checks of its size and CRC, and a damaged member fails at its end.
TEST_F(Zip, MembersReadInPieces) {
  const Bytes archive = fileBytes(dir_ / "a.zip");
  for (bool memory : {false, true}) {
    for (size_t piece : {size_t{1}, size_t{4093}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(memory ? "memory " : "file ") + std::to_string(piece));
      qx::zip::Reader z;
      ASSERT_EQ(memory ? z.open(archive) : z.open(dir_ / "a.zip"), S_OK);
      qx::zip::Entry a, b;
      ASSERT_EQ(z.next(a), S_OK);
      ASSERT_EQ(z.next(b), S_OK);
      for (const qx::zip::Entry* e : {&a, &b}) {
        qx::zip::MemberReader m(z, *e, 4096);
        ASSERT_EQ(m.open(), S_OK);
        Bytes out, block(piece);
        for (size_t got = 1; got;) {
          ASSERT_EQ(m.read(block.data(), block.size(), &got), S_OK);
          out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
        }
        EXPECT_EQ(out, e == &a ? Bytes(text_.begin(), text_.end()) : big_);
      }
      qx::zip::MemberReader limited(z, b);
      EXPECT_EQ(limited.open(b.size - 1), E_FAIL);
    }
  }
  qx::zip::Reader z({E_FAIL, E_ABORT, E_FAIL});
  ASSERT_EQ(z.open(archive), S_OK);
  qx::zip::Entry b;
  ASSERT_EQ(z.next(b), S_OK);
  ASSERT_EQ(z.next(b), S_OK);
  b.crc ^= 1;
  qx::zip::MemberReader m(z, b);
  ASSERT_EQ(m.open(), S_OK);
  Bytes block(65536);
  size_t got = 0, total = 0;
  HRESULT hr = S_OK;
  while (SUCCEEDED(hr = m.read(block.data(), block.size(), &got)) && got) total += got;
  EXPECT_EQ(hr, E_ABORT);
  EXPECT_EQ(total, big_.size());
}

// The first and last bytes of a member, across the blocks it inflates in and for a member shorter
// than both.
TEST_F(Zip, MemberEndsAcrossBlocks) {
  qx::zip::Reader z;
  ASSERT_EQ(z.open(dir_ / "a.zip"), S_OK);
  qx::zip::Entry a, b;
  ASSERT_EQ(z.next(a), S_OK);
  ASSERT_EQ(z.next(b), S_OK);
  std::string head, tail;
  ASSERT_EQ(z.extractEnds(b, 70'000, head, tail), S_OK);
  EXPECT_TRUE(head == std::string(big_.begin(), big_.begin() + 70'000));
  EXPECT_TRUE(tail == std::string(big_.end() - 70'000, big_.end()));
  ASSERT_EQ(z.extractEnds(a, 100, head, tail), S_OK);
  EXPECT_EQ(head, text_);
  EXPECT_EQ(tail, text_);
}

// A workbook's XML parts read back whole only when each ends with its root's closing tag; a part
// cut short (also right after another element's closing tag) is a write fault.
TEST_F(Zip, XmlPartsCutShortAreFound) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  const struct Case {
    const char* name;
    std::string text;
    HRESULT expected;
  } cases[] = {
      {"xl/worksheets/sheet1.xml", decl + "<worksheet a=\"1\"><row r=\"1\"><c><v>1</v></c></row></worksheet>\n", S_OK},
      {"xl/theme/theme1.xml", decl + "<a:theme xmlns:a=\"x\"><a:b/></a:theme>", S_OK},
      {"docProps/app.xml", decl + "<!-- made --><Properties/>\n", S_OK},
      {"xl/media/image1.png", "any bytes at all <", S_OK},
      {"xl/worksheets/sheet1.xml", decl + "<worksheet><row r=\"1\"><c><v>1</v></c></row>", STG_E_WRITEFAULT},
      {"xl/theme/theme1.xml", decl + "<a:theme xmlns:a=\"x\"><a:b/></a:th", STG_E_WRITEFAULT},
      {"_rels/.rels", decl + "<Relationships><Relationship Id=\"rId1\"/>", STG_E_WRITEFAULT},
      {"[Content_Types].xml", decl.substr(0, 20), STG_E_WRITEFAULT},
      {"xl/workbook.xml", "", STG_E_WRITEFAULT},
  };
  std::tm t{};
  t.tm_year = 121;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (": " + c.text));
    const fs::path book = dir_ / "book.xlsx";
    {
      qx::zip::Writer z;
      ASSERT_EQ(z.create(book), S_OK);
      const std::string whole = decl + "<Types><Default/></Types>";
      ASSERT_EQ(z.addBytes("[Content_Types].xml", t, whole.data(), whole.size()), S_OK);
      ASSERT_EQ(z.addBytes(c.name, t, c.text.data(), c.text.size()), S_OK);
      ASSERT_EQ(z.close(), S_OK);
    }
    EXPECT_EQ(qx::zip::checkXmlParts(book), c.expected);
  }
  EXPECT_NE(qx::zip::checkXmlParts(dir_ / "missing.xlsx"), S_OK);
}

// A name beyond ASCII is marked as UTF-8 in the central and the local header, so that other readers
// do not take its bytes as code page 437.
TEST_F(Zip, NamesBeyondAsciiAreMarkedAsUtf8) {
  const std::string name = "\xD0\xA6\xD0\xB5\xD1\x85 7.ini";  // "Цех 7.ini"
  const fs::path zip = dir_ / "utf8.zip";
  {
    qx::zip::Writer w;
    ASSERT_EQ(w.create(zip), S_OK);
    ASSERT_EQ(w.addBytes(name, std::tm{}, text_.data(), text_.size()), S_OK);
    ASSERT_EQ(w.close(), S_OK);
  }
  qx::zip::Reader z;
  ASSERT_EQ(z.open(zip), S_OK);
  qx::zip::Entry e;
  ASSERT_EQ(z.next(e), S_OK);
  EXPECT_EQ(e.name, name);
  EXPECT_EQ(e.flags & 0x800, 0x800);
  const Bytes bytes = fileBytes(zip);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes[6] | bytes[7] << 8, 0x800);  // the local header's flags
  Bytes out;
  ASSERT_EQ(z.extractTo(e, out), S_OK);
  EXPECT_EQ(std::string(out.begin(), out.end()), text_);
}

// Members that pack tightly: the last packed bytes are taken in while much of their output is still
// to come, so the reader must go on inflating after its input has run out. Runs of zeros as heap
// files and database backups hold them, from one byte past a block to many blocks.
TEST_F(Zip, MembersWhoseLastBytesUnpackToSeveralBlocksReadBack) {
  for (size_t n : {size_t{65537}, size_t{65536 * 3 + 100}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    const Bytes zeros(n, 0);
    const fs::path zip = dir_ / "zeros.zip", to = dir_ / "zeros.bin";
    fs::remove(to);
    {
      std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(zeros.data()), zeros.size());
      qx::zip::Writer w;
      ASSERT_EQ(w.create(zip), S_OK);
      ASSERT_EQ(w.addFile("zeros.bin", std::tm{}, to), S_OK);
      ASSERT_EQ(w.close(), S_OK);
      fs::remove(to);
    }
    qx::zip::Reader z;
    ASSERT_EQ(z.open(zip), S_OK);
    qx::zip::Entry e;
    ASSERT_EQ(z.next(e), S_OK);
    ASSERT_LT(e.packed, 65536u);
    ASSERT_EQ(z.extract(e, to), S_OK);
    EXPECT_EQ(fileBytes(to), zeros);
    Bytes out;
    ASSERT_EQ(z.extractTo(e, out), S_OK);
    EXPECT_EQ(out, zeros);
  }
}

TEST_F(Zip, WhatAMemberMayUnpackToIsBounded) {
  const qx::zip::Errors errors{E_ABORT, E_UNEXPECTED, E_FAIL};
  Bytes archive = fileBytes(dir_ / "a.zip");
  qx::zip::Reader z(errors);
  ASSERT_EQ(z.open(archive), S_OK);
  qx::zip::Entry a, b;
  ASSERT_EQ(z.next(a), S_OK);
  ASSERT_EQ(z.next(b), S_OK);
  Bytes out{1, 2};
  EXPECT_EQ(z.extractTo(b, out, big_.size() - 1), E_ABORT);  // refused before anything is copied
  EXPECT_TRUE(out.empty());
  // A member yielding more than it declares stops at the declared size.
  qx::zip::Entry lying = b;
  lying.size = 1000;
  EXPECT_EQ(z.extractTo(lying, out), E_ABORT);
  EXPECT_TRUE(out.empty());
  // One declaring more than it yields fails, the buffer sized for it or not.
  for (uint64_t declared : {uint64_t{big_.size()} + 1, uint64_t{big_.size()} * 5000}) {
    lying = b;
    lying.size = declared;
    EXPECT_EQ(z.extractTo(lying, out), E_ABORT);
    EXPECT_TRUE(out.empty());
  }
  // A deflate stream cut short ends the read, whether output is still pending or not.
  for (uint64_t packed : {uint64_t{0}, b.packed / 2, b.packed - 1}) {
    lying = b;
    lying.packed = packed;
    EXPECT_EQ(z.extractTo(lying, out), E_ABORT) << packed;
    EXPECT_TRUE(out.empty());
  }
  lying = b;
  lying.crc ^= 1;
  EXPECT_EQ(z.extractTo(lying, out), E_UNEXPECTED);
  // A damaged deflate stream.
  archive[static_cast<size_t>(b.offset) + 30 + 7 + 100] ^= 0xFF;
  qx::zip::Reader damaged(errors);
  ASSERT_EQ(damaged.open(archive), S_OK);
  ASSERT_EQ(damaged.next(a), S_OK);
  ASSERT_EQ(damaged.next(b), S_OK);
  EXPECT_NE(damaged.extractTo(b, out), S_OK);
  EXPECT_TRUE(out.empty());
}

// The zip CRC against zlib's: lengths about the 16- and 64-byte steps of the folding, every start
// alignment, a running CRC carried over.
TEST(ZipCrc, SameAsZlib) {
  Bytes b(5000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + (i >> 7));
  for (size_t n : {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 191, 4095, 4096}) {
    for (size_t at = 0; at < 17; ++at) {
      for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE(testing::Message() << n << " bytes at " << at << " after " << start);
        EXPECT_EQ(qx::zip::crc32Of(start, b.data() + at, n), uint32_t(crc32_z(start, b.data() + at, n)));
      }
    }
  }
  EXPECT_EQ(qx::zip::crc32Of(0, "123456789", 9), 0xCBF43926u);
}

TEST_F(Zip, DamagedAndEmptyArchives) {
  const Bytes archive = fileBytes(dir_ / "a.zip");
  qx::zip::Reader z;
  for (size_t cut = 0; cut < archive.size(); cut += 97)
    EXPECT_NE(z.open(std::span<const uint8_t>(archive.data(), cut)), S_OK) << cut;
  const Bytes empty{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(z.open(empty), S_OK);
  qx::zip::Entry e;
  EXPECT_EQ(z.next(e), S_FALSE);
  EXPECT_EQ(z.open(dir_ / "missing.zip"), E_FAIL);
  qx::zip::Writer w;
  EXPECT_EQ(w.create(dir_ / "no-such-folder" / "x.zip"), E_FAIL);
  EXPECT_EQ(w.openMember("x", std::tm{}, false), E_FAIL);
}

}  // namespace
