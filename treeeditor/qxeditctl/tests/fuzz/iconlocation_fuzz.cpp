// Checks icon locations taken from registry values and picture texts: a location the splitter
// accepts names a plain library (no path) and a resource, and the resource part is what follows
// the last comma.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "classesinfo.h"
#include "qx/fuzzseeds.h"
#include "qx/text.h"

namespace {

// Locations as the registry and the picture texts hold them (UTF-16LE): a library and a resource
// number or name, a path the splitter refuses, a location without a comma.
std::vector<qx::fuzz::Seed> seeds() {
  return {{"number.txt", qx::fuzz::utf16le(u"ZeltRsrc_qxres.so,-101")},
          {"name.txt", qx::fuzz::utf16le(u"qxicons,PUMP_ICON")},
          {"commas.txt", qx::fuzz::utf16le(u"Насос.dll,a,7")},
          {"path.txt", qx::fuzz::utf16le(u"..\\lib\\qxres.dll,3")},
          {"plain.txt", qx::fuzz::utf16le(u"picture.bmp")}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string location(size / 2, u'\0');
  if (!location.empty()) std::memcpy(location.data(), data, location.size() * 2);
  std::string library, resource;
  if (!qx::editctl::SplitIconLocation(location, library, resource)) return 0;
  if (resource.empty()) __builtin_trap();
  if (library.find('/') != std::string::npos || library.find('\\') != std::string::npos) __builtin_trap();
  if (library == "." || library == "..") __builtin_trap();
  if (resource != qx::toUtf8(location.substr(location.rfind(u',') + 1))) __builtin_trap();
  return 0;
}
