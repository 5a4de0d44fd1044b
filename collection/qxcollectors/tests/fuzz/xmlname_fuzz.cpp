// The exchange collector's check of a delivered file name (UTF-16 units, little-endian): a name it
// accepts, put below a folder, names a file directly in that folder.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "qx/fuzzseeds.h"
#include "qx/text.h"
#include "xmlcollector.h"

namespace {

qx::fuzz::Bytes utf16(const std::u16string& s) {
  qx::fuzz::Bytes b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

std::vector<qx::fuzz::Seed> seeds() {
  return {{"plain.bin", utf16(u"insp-P1W7_20260101_0000.zip")},
          {"parent.bin", utf16(u"../x.dat")},
          {"cyrillic.bin", utf16(u"\u043E\u0441\u043C\u043E\u0442\u0440.dat")}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::u16string name(size / 2, u'\0');
  std::memcpy(name.data(), data, name.size() * 2);
  if (!qxcollectors::IsSafeFileName(name)) return 0;
  // The file is made from the UTF-8 form of the name, as the import makes it.
  const std::filesystem::path folder = "/tmp/qxinsp-XXXXXX";
  const std::filesystem::path file = folder / qx::toUtf8(name);
  if (file.parent_path() != folder || file.lexically_normal().parent_path() != folder) __builtin_trap();
  return 0;
}
