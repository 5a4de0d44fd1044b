// Stored scheme blocks come from the container: any bytes must decode to a picture or to none.
#include <cstddef>
#include <cstdint>

#include "qx/fuzzseeds.h"
#include "scheme.h"

namespace {

// Pictures as a scheme stores them: BMP files of a colour, an indexed and a two-colour image
// (small, with odd widths, so that rows are padded), and the block of a cleared picture.
std::vector<qx::fuzz::Seed> seeds() {
  QImage colour(7, 5, QImage::Format_RGB32);
  for (int y = 0; y < colour.height(); ++y)
    for (int x = 0; x < colour.width(); ++x) colour.setPixel(x, y, qRgb(x * 36, y * 50, 128));
  const QImage indexed = colour.convertToFormat(QImage::Format_Indexed8);
  const QImage mono = colour.convertToFormat(QImage::Format_Mono);
  auto bmp = [](const QImage& image) {
    const QByteArray b = pageviewers::EncodeSchemeBmp(image);
    if (b.isEmpty()) __builtin_trap();
    return qx::fuzz::Bytes(b.begin(), b.end());
  };
  return {{"colour.bmp", bmp(colour)}, {"indexed.bmp", bmp(indexed)}, {"mono.bmp", bmp(mono)},
          {"cleared.bin", qx::fuzz::Bytes(4, 0)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QImage image =
      pageviewers::DecodeSchemeBmp(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (!image.isNull()) (void)pageviewers::EncodeSchemeBmp(image);
  return 0;
}
