// The snapshot reader on arbitrary bytes: the first byte picks the block
// (element array into an array of three elements, element, point, parameter
// array, parameter), the rest is the block. A read either fails or leaves an
// object whose own snapshot reads back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qx/fuzzseeds.h"
#include "snapshot.h"

namespace {

using namespace rigeditor;

qx::ComPtr<CElementArray> threeElements() {
  qx::ComPtr<CElementArray> a = CElementArray::create();
  for (int i = 0; i < 3; ++i)
    a->append(CElement::create());
  return a;
}

// Reads the block of the kind into a fresh object; on success writes the object
// again into out.
bool readKind(uint8_t kind, std::span<const uint8_t> bytes,
              std::vector<uint8_t> *out) {
  MemStream r = MemStream::reader(bytes);
  MemStream w;
  switch (kind % 5) {
  case 0: {
    qx::ComPtr<CElementArray> a = threeElements();
    if (!readElementArray(*a, r))
      return false;
    if (!writeElementArray(*a, w))
      std::abort();
    break;
  }
  case 1: {
    qx::ComPtr<CElement> e = CElement::create();
    if (!readElement(*e, r))
      return false;
    if (!writeElement(*e, w))
      std::abort();
    break;
  }
  case 2: {
    qx::ComPtr<CPoint> p = CPoint::create();
    if (!readPoint(*p, r))
      return false;
    if (!writePoint(*p, w))
      std::abort();
    break;
  }
  case 3: {
    qx::ComPtr<CParameterArray> a = CParameterArray::create();
    if (!readParameterArray(*a, r))
      return false;
    if (!writeParameterArray(*a, w))
      std::abort();
    break;
  }
  default: {
    qx::ComPtr<CParameter> p = CParameter::create();
    if (!readParameter(*p, r))
      return false;
    if (!writeParameter(*p, w))
      std::abort();
    break;
  }
  }
  *out = w.detach();
  return true;
}

// A small machine written by the library, one seed per block kind.
std::vector<qx::fuzz::Seed> seeds() {
  qx::ComPtr<CElementArray> a = threeElements();
  qx::ComPtr<CPoint> p = CPoint::create();
  p->setName("P1");
  p->record().channels = 2;
  const BYTE key[4] = {1, 2, 3, 4};
  p->SetUserData(key, 4);
  qx::ComPtr<CParameter> band = CParameter::create();
  band->setName("Band");
  band->SetUserData(key, 2);
  p->parameters()->append(band);
  a->at(0)->appendPoint(p);
  a->at(2)->appendPoint(CPoint::create());
  std::vector<qx::fuzz::Seed> out;
  auto add = [&out](const char *name, uint8_t kind, auto &&write) {
    MemStream w;
    write(w);
    out.push_back({name, qx::fuzz::prefixed(kind, w.detach())});
  };
  add("elements.bin", 0, [&](MemStream &w) { writeElementArray(*a, w); });
  add("element.bin", 1, [&](MemStream &w) { writeElement(*a->at(0), w); });
  add("point.bin", 2, [&](MemStream &w) { writePoint(*p, w); });
  add("parameters.bin", 3,
      [&](MemStream &w) { writeParameterArray(*p->parameters(), w); });
  add("parameter.bin", 4, [&](MemStream &w) { writeParameter(*band, w); });
  return out;
}

} // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 20))
    return 0;
  std::vector<uint8_t> again;
  if (!readKind(data[0], std::span<const uint8_t>(data + 1, size - 1), &again))
    return 0;
  std::vector<uint8_t> third;
  if (!readKind(data[0], again, &third))
    std::abort();
  return 0;
}
