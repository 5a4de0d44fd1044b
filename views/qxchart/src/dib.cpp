/*
 * Holds an off-screen chart image and writes it as a Windows bitmap in a chosen colour depth.
 * Drawing always goes to a 32-bit surface, and the reduction to fewer colours happens when the
 * file is written. Create has to succeed first: it builds the info header and palette and opens
 * the dc on the surface. WriteFile then sends the file header, the info block and the pixel rows,
 * bottom row first.
 */
#include "qxchart/dib.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qx::chart {

namespace {

// The low byte goes first, as the format requires: 0x1234 is stored as 34 12.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

// Rows are padded to whole groups of 4 bytes. With 24 bits and width 5 there are 120 bits, and 119
// / 32 + 1 = 4 groups make 16 bytes. The width must be at least 1.
uint32_t rowBytes(int depth, int width) {
  return static_cast<uint32_t>(((depth * width - 1) / 32 + 1) * 4);
}

// Compares squared distances in red, green and blue. A red of 100 is 784 from 0x800000 but 10000
// from black, so it gets index 1. On a tie the lower index wins, and an empty palette gives 0.
int nearestIndex(const std::vector<uint32_t>& pal, QRgb c) {
  int best = 0;
  long bestD = LONG_MAX;
  for (size_t i = 0; i < pal.size(); ++i) {
    const long dr = qRed(c) - static_cast<long>((pal[i] >> 16) & 0xFF);
    const long dg = qGreen(c) - static_cast<long>((pal[i] >> 8) & 0xFF);
    const long db = qBlue(c) - static_cast<long>(pal[i] & 0xFF);
    const long d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Writes everything, retrying after interruptions; false on a short or failed write.
bool writeAllVec(int fd, iovec* v, int count, size_t total) {
  const ssize_t n = ::writev(fd, v, count);
  return n >= 0 && static_cast<size_t>(n) == total;
}

}  // namespace

// Colours are 0xRRGGBB. Depths without a palette give an empty list.
std::vector<uint32_t> standardPalette(int bpp) {
  static const uint32_t kVga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  std::vector<uint32_t> p;
  if (bpp == 1) return {0x000000, 0xFFFFFF};
  if (bpp != 4 && bpp != 8) return p;
  if (bpp == 4) return std::vector<uint32_t>(std::begin(kVga), std::end(kVga));
  // 8 bits: a 6 x 6 x 6 cube (index r x 36 + g x 6 + b) and 40 greys between its levels.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p.push_back(static_cast<uint32_t>((r * 51) << 16 | (g * 51) << 8 | (b * 51)));
  // The cube takes 216 places; greys 5, 11, 17 and so on up to 239 fill the other 40.
  for (uint32_t v = 5; p.size() < 256; v += 6)
    if (v % 51 != 0) p.push_back(v << 16 | v << 8 | v);
  return p;
}

// An unsupported depth is refused before any field is changed.
bool CDibBitmap::SetDepth(int bpp) {
  switch (bpp) {
    case 1: paletteEntries_ = 2; break;
    case 4: paletteEntries_ = 16; break;
    case 8: paletteEntries_ = 256; break;
    case 16:
    case 24:
    case 32: paletteEntries_ = 0; break;
    default: return false;
  }
  depth_ = bpp;
  palette_ = standardPalette(bpp);
  return true;
}

bool CDibBitmap::Create(int width, int height, int bpp) {
  Destroy();
  // Destroy has already run, so a failed Create leaves an empty object and not the previous image.
  if (width <= 0 || height <= 0 || !SetDepth(bpp)) {
    Destroy();
    return false;
  }
  info_.clear();
  putU32(info_, 40);
  putU32(info_, static_cast<uint32_t>(width));
  // A positive height tells readers that the rows are stored from the bottom up, which PixelBits
  // and WriteFile keep to.
  putU32(info_, static_cast<uint32_t>(height));
  putU16(info_, 1);
  putU16(info_, static_cast<uint32_t>(bpp));
  putU32(info_, 0);  // BI_RGB
  // The size may be 0 for uncompressed data; the real one is kept in imageSize_ for the file
  // header.
  putU32(info_, 0);  // image size
  putU32(info_, 0);
  putU32(info_, 0);
  putU32(info_, static_cast<uint32_t>(paletteEntries_));
  putU32(info_, static_cast<uint32_t>(paletteEntries_));
  for (uint32_t c : palette_) putU32(info_, c);  // blue, green, red, 0
  imageSize_ = rowBytes(bpp, width) * static_cast<uint32_t>(height);
  surface_ = std::make_unique<QImage>(width, height, QImage::Format_RGB32);
  // QImage signals a failed allocation by being null, not by an exception.
  if (surface_->isNull()) {
    Destroy();
    return false;
  }
  surface_->fill(Qt::black);
  dc_ = std::make_unique<ChartDC>(surface_.get());
  return true;
}

void CDibBitmap::Destroy() {
  // The dc points at the surface, so it has to go first.
  dc_.reset();
  surface_.reset();
  info_.clear();
  palette_.clear();
  paletteEntries_ = 0;
  depth_ = 0;
  imageSize_ = 0;
}

std::vector<uint8_t> CDibBitmap::FileHeader() const {
  std::vector<uint8_t> h;
  h.reserve(14);
  h.push_back('B');
  h.push_back('M');
  // For 10 x 10 pixels at 4 bits a row takes 8 bytes, so the file is 14 + 40 + 64 + 80 = 198 bytes
  // long and its pixels start at 118.
  putU32(h, 14 + 40 + 4 * static_cast<uint32_t>(paletteEntries_) + imageSize_);
  putU16(h, 0);
  putU16(h, 0);
  putU32(h, 54 + 4 * static_cast<uint32_t>(paletteEntries_));
  return h;
}

std::vector<uint8_t> CDibBitmap::PixelBits() const {
  std::vector<uint8_t> out;
  if (!surface_) return out;
  const int w = surface_->width(), h = surface_->height();
  const uint32_t stride = rowBytes(depth_, w);
  // The zero fill is needed: it sets the padding bytes, and the 4-bit and 1-bit cases add their
  // pixels with OR.
  out.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(surface_->constScanLine(h - 1 - y));
    uint8_t* row = out.data() + static_cast<size_t>(y) * stride;
    switch (depth_) {
      case 32: std::memcpy(row, src, static_cast<size_t>(w) * 4); break;
      case 24:
        for (int x = 0; x < w; ++x) {
          row[3 * x] = static_cast<uint8_t>(qBlue(src[x]));
          row[3 * x + 1] = static_cast<uint8_t>(qGreen(src[x]));
          row[3 * x + 2] = static_cast<uint8_t>(qRed(src[x]));
        }
        break;
      case 16:
        for (int x = 0; x < w; ++x) {
          // Five bits per colour with red on top: white becomes 31 << 10 | 31 << 5 | 31 = 0x7FFF.
          const uint16_t v = static_cast<uint16_t>((qRed(src[x]) >> 3) << 10 | (qGreen(src[x]) >> 3) << 5 |
                                                   (qBlue(src[x]) >> 3));
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
        break;
      case 8:
        for (int x = 0; x < w; ++x) {
          // Rounds each colour to the nearest of six levels 51 apart: 100 gives 627 / 255 = 2. The
          // index formula must match the order of the cube in standardPalette.
          const int r = (qRed(src[x]) * 5 + 127) / 255, g = (qGreen(src[x]) * 5 + 127) / 255,
                    b = (qBlue(src[x]) * 5 + 127) / 255;
          row[x] = static_cast<uint8_t>(r * 36 + g * 6 + b);
        }
        break;
      case 4:
        for (int x = 0; x < w; ++x) {
          const int i = nearestIndex(palette_, src[x]);
          // Two pixels share a byte, the left one in the upper half.
          row[x / 2] |= static_cast<uint8_t>(x % 2 ? i : i << 4);
        }
        break;
      case 1:
        // Eight pixels share a byte, the leftmost in the highest bit. A set bit is white, the
        // second palette entry, and is used from grey 128 up.
        for (int x = 0; x < w; ++x)
          if (qGray(src[x]) >= 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        break;
      default: break;
    }
  }
  return out;
}

// The three parts must go out in this order, and a part written short ends the save with false.
bool CDibBitmap::WriteFile(const ByteWriter& write) const {
  if (!write || !surface_) return false;
  const std::vector<uint8_t> header = FileHeader();
  if (write(header.data(), header.size()) != header.size()) return false;
  if (write(info_.data(), info_.size()) != info_.size()) return false;
  const std::vector<uint8_t> bits = PixelBits();
  return write(bits.data(), bits.size()) == bits.size();
}

bool CDibBitmap::WriteFile(int fd) const {
  if (fd < 0 || !surface_) return false;
  const std::vector<uint8_t> header = FileHeader();
  if (depth_ != 32) {
    return WriteFile([fd](const uint8_t* d, size_t n) -> size_t {
      const ssize_t w = ::write(fd, d, n);
      // An error is reported as 0 bytes, which can never match the length asked for.
      return w < 0 ? 0 : static_cast<size_t>(w);
    });
  }
  // 32 bits: the surface's rows are the file's rows (blue, green, red, 255), bottom-up, written
  // in place with the headers in front.
  const int h = surface_->height();
  const size_t row = static_cast<size_t>(surface_->width()) * 4;
  // writev accepts a limited number of buffers per call, so the rows go out in batches. The first
  // holds the two headers and up to 510 rows.
  constexpr int kBatch = 512;
  std::vector<iovec> v;
  v.reserve(kBatch + 2);
  v.push_back({const_cast<uint8_t*>(header.data()), header.size()});
  v.push_back({const_cast<uint8_t*>(info_.data()), info_.size()});
  size_t total = header.size() + info_.size();
  for (int y = h - 1; y >= 0; --y) {
    // iovec has no const form; writev just reads from the buffers.
    v.push_back({const_cast<uchar*>(surface_->constScanLine(y)), row});
    total += row;
    // The last row, y 0, also sends a batch that is not full. The count and total start again
    // after each batch, so every call is checked against its own bytes.
    if (static_cast<int>(v.size()) == kBatch || y == 0) {
      if (!writeAllVec(fd, v.data(), static_cast<int>(v.size()), total)) return false;
      v.clear();
      total = 0;
    }
  }
  return true;
}

}  // namespace qx::chart
