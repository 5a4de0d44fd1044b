// Stored scheme blocks come from the container: any bytes must decode to a picture or to none.
#include <cstddef>
#include <cstdint>

#include "scheme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QImage image =
      pageviewers::DecodeSchemeBmp(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (!image.isNull()) (void)pageviewers::EncodeSchemeBmp(image);
  return 0;
}
