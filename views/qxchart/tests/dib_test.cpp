// Bitmaps written as .bmp files: headers of every depth byte for byte, the colour tables, the
// 32-bit picture read back, short writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QImage>

#include <cstring>
#include <filesystem>

#include "qx/paths.h"
#include "qx/qt_app.h"
#include "qxchart/dib.h"

namespace qx::chart {
namespace {

// Checks the bytes that CDibBitmap writes as a BMP file, at six depths and with writers that fail.
// fileBytes gathers the output through a writer callback, and u32 and u16 read little-endian
// fields from it: a 14-byte file header, a 40-byte info header, then the colour table and the
// pixels. One test goes through a real file and loads it with Qt, which confirms the layout
// without these helpers.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before the shift, as 128 or more shifted by 24 would not fit an int.
  // There is no bounds check: at + 3 must lie inside b.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

std::vector<uint8_t> fileBytes(const CDibBitmap& bmp) {
  std::vector<uint8_t> out;
  // Returning n reports the whole block as taken. A failed write is recorded as a test failure,
  // but the bytes gathered so far are still returned.
  EXPECT_TRUE(bmp.WriteFile([&](const uint8_t* d, size_t n) {
    out.insert(out.end(), d, d + n);
    return n;
  }));
  return out;
}

struct DepthCase {
  int depth;
  // Two to the power of depth up to 8 bits, and 0 above, where pixels hold their colour
  // themselves.
  uint32_t entries;
  // For 800 pixels: 800 x depth / 8. Each result is already a multiple of 4, so no row padding
  // appears here.
  uint32_t rowBytes;
};

class BitmapDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BitmapDepthTest, HeadersFollowTheLayout) {
  const DepthCase c = GetParam();
  CDibBitmap bmp;
  ASSERT_TRUE(bmp.Create(800, 600, c.depth));
  const std::vector<uint8_t> b = fileBytes(bmp);
  const uint32_t image = c.rowBytes * 600;
  // At 8 bits this is 14 + 40 + 1024 + 480000 = 481078.
  ASSERT_EQ(b.size(), 14 + 40 + 4 * c.entries + image);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(u32(b, 2), b.size());
  EXPECT_EQ(u16(b, 6), 0);
  EXPECT_EQ(u16(b, 8), 0);
  EXPECT_EQ(u32(b, 10), 54 + 4 * c.entries);
  EXPECT_EQ(u32(b, 14), 40u);
  EXPECT_EQ(u32(b, 18), 800u);
  // A positive height means that the rows are stored bottom-up.
  EXPECT_EQ(u32(b, 22), 600u);
  EXPECT_EQ(u16(b, 26), 1);
  EXPECT_EQ(u16(b, 28), c.depth);
  // Compression, image size and the two resolutions. The format allows a zero size for
  // uncompressed pixels; GetImageSize still reports the real one.
  for (size_t at : {30u, 34u, 38u, 42u}) EXPECT_EQ(u32(b, at), 0u) << at;
  EXPECT_EQ(u32(b, 46), c.entries);
  EXPECT_EQ(u32(b, 50), c.entries);
  EXPECT_EQ(bmp.GetImageSize(), image);
  // The colour table is filled: every entry as the standard table has it, the last one white
  // for 1 and 4 bits, and no two entries alike.
  const std::vector<uint32_t> pal = standardPalette(c.depth);
  ASSERT_EQ(pal.size(), c.entries);
  for (uint32_t i = 0; i < c.entries; ++i) EXPECT_EQ(u32(b, 54 + 4 * i), pal[i]) << i;
  if (c.entries) {
    std::vector<uint32_t> sorted = pal;
    // Sorting brings equal colours together, so adjacent_find detects any duplicate.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, BitmapDepthTest,
                         ::testing::Values(DepthCase{1, 2, 100}, DepthCase{4, 16, 400}, DepthCase{8, 256, 800},
                                           DepthCase{16, 0, 1600}, DepthCase{24, 0, 2400},
                                           DepthCase{32, 0, 3200}));

TEST(BitmapTest, FileBitmapIs32BitsWithBitsAt54) {
  CDibBitmap bmp;
  ASSERT_TRUE(bmp.Create(800, 600));
  EXPECT_EQ(bmp.GetDepth(), 32);
  const std::vector<uint8_t> b = fileBytes(bmp);
  EXPECT_EQ(b.size(), 1920054u);
  EXPECT_EQ(u32(b, 10), 54u);
  CDibBitmap eight;
  ASSERT_TRUE(eight.Create(800, 600, 8));
  // 54 header bytes plus 256 entries of 4 bytes.
  EXPECT_EQ(u32(fileBytes(eight), 10), 1078u);
}

TEST(BitmapTest, UnsupportedDepthsFail) {
  for (int d : {0, 2, 3, 15, 33, 64}) {
    CDibBitmap bmp;
    EXPECT_FALSE(bmp.Create(800, 600, d)) << d;
    EXPECT_EQ(bmp.GetDC(), nullptr);
    EXPECT_FALSE(bmp.SetDepth(d));
  }
}

TEST(BitmapTest, PictureReadsBackThroughQImage) {
  CDibBitmap bmp;
  ASSERT_TRUE(bmp.Create(800, 600));
  ChartDC* dc = bmp.GetDC();
  dc->FillSolidRect(RECT{0, 0, 800, 600}, 0xFFFFFF);
  // The fill above used plain pixels; from here on Y runs upwards, so 600 is the top edge in the
  // next two rectangles.
  SetChartMapMode(*dc, RECT{0, 0, 800, 600});
  dc->FillSolidRect(RECT{0, 600, 400, 300}, RGB(255, 0, 0));  // top-left quarter red
  dc->FillSolidRect(RECT{400, 300, 800, 0}, RGB(0, 0, 255));  // bottom-right quarter blue
  const std::filesystem::path file = qx::dataDir() / "pict.bmp";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(bmp.WriteFile(fd));
  ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(file), 1920054u);
  QImage back;
  ASSERT_TRUE(back.load(QString::fromStdString(file.string()), "BMP"));
  ASSERT_EQ(back.size(), QSize(800, 600));
  // The mask drops alpha. QImage keeps red in the high byte and COLORREF in the low one, so
  // swapped channels would show here.
  EXPECT_EQ(back.pixel(10, 10) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(back.pixel(790, 590) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(back.pixel(790, 10) & 0xFFFFFF, 0xFFFFFFu);
  // The same bytes through the writer function.
  std::vector<uint8_t> viaFile(1920054);
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_EQ(std::fread(viaFile.data(), 1, viaFile.size(), f), viaFile.size());
  std::fclose(f);
  EXPECT_EQ(viaFile, fileBytes(bmp));
}

TEST(BitmapTest, ShortWritesAnswerFalse) {
  CDibBitmap bmp;
  ASSERT_TRUE(bmp.Create(800, 600));
  int calls = 0;
  EXPECT_FALSE(bmp.WriteFile([&](const uint8_t*, size_t n) {
    ++calls;
    return std::min<size_t>(n, 10);  // takes 10 bytes at most
  }));
  // The first short block ends the write, with no retry for the remainder.
  EXPECT_EQ(calls, 1);
  // Headers fine, the pixels short.
  EXPECT_FALSE(bmp.WriteFile([](const uint8_t*, size_t n) { return n > 1000 ? n - 1 : n; }));
  EXPECT_FALSE(bmp.WriteFile(-1));
  EXPECT_FALSE(bmp.WriteFile(ByteWriter{}));
  // Never created, so there is nothing to write even though the writer accepts everything.
  CDibBitmap none;
  EXPECT_FALSE(none.WriteFile([](const uint8_t*, size_t n) { return n; }));
}

}  // namespace
}  // namespace qx::chart
