// An off-screen bitmap that the charts draw into and write as a .bmp file. The picture is drawn on
// a 32-bit surface through the bitmap's memory context; the file holds the bitmap at the depth
// it was made with (1, 4, 8 bits with a filled colour table; 16, 24, 32 bits without one), rows
// bottom-up and padded to 32 bits.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qxchart/drawing.h"

namespace qx::chart {

// The depth of bitmaps made for files: there is no screen depth to follow, so always 32 bits.
inline constexpr int kFileBitmapDepth = 32;

// Writes bytes and answers how many were written (fewer on failure).
using ByteWriter = std::function<size_t(const uint8_t* data, size_t size)>;

class CDibBitmap {
 public:
  CDibBitmap() = default;
  ~CDibBitmap() { Destroy(); }
  CDibBitmap(const CDibBitmap&) = delete;
  CDibBitmap& operator=(const CDibBitmap&) = delete;

  // A bitmap of the file depth; false when the memory context cannot be made or the depth is
  // not supported.
  bool Create(int width, int height) { return Create(width, height, kFileBitmapDepth); }
  bool Create(int width, int height, int bitsPerPixel);
  // 1, 4, 8 bits: a colour table of 2, 16, 256 entries, all filled; 16, 24, 32: none; any other
  // depth: false.
  bool SetDepth(int bitsPerPixel);
  // The whole file: file header, information header and colour table, pixel rows. Every write
  // must take all its bytes; the first short write answers false.
  bool WriteFile(int fd) const;
  bool WriteFile(const ByteWriter& write) const;
  void Destroy();

  ChartDC* GetDC() const { return dc_.get(); }
  // The drawing surface (32 bits per pixel, top-down).
  QImage* surface() const { return surface_.get(); }
  int GetPaletteEntries() const { return paletteEntries_; }
  int GetDepth() const { return depth_; }
  uint32_t GetImageSize() const { return imageSize_; }
  // The information header and colour table as written (40 + 4 x entries bytes).
  const std::vector<uint8_t>& GetBitmapInfo() const { return info_; }
  // The 14-byte file header.
  std::vector<uint8_t> FileHeader() const;
  // The pixel rows as written, bottom-up at the bitmap's depth.
  std::vector<uint8_t> PixelBits() const;

 private:
  std::unique_ptr<ChartDC> dc_;
  int paletteEntries_ = 0;
  std::unique_ptr<QImage> surface_;
  int depth_ = 0;
  std::vector<uint8_t> info_;
  uint32_t imageSize_ = 0;
  std::vector<uint32_t> palette_;  // 0x00RRGGBB, as stored
};

// The colour table of a depth of 1, 4 or 8 bits (black and white; the 16 standard colours;
// a 6 x 6 x 6 colour cube and 40 greys). Entries are 0x00RRGGBB.
std::vector<uint32_t> standardPalette(int bitsPerPixel);

}  // namespace qx::chart
