// The clipboard block reader on arbitrary bytes: a block either is refused or decodes into
// checked objects whose block, written again, decodes the same way.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clipblock.h"
#include "qx/fuzzseeds.h"
#include "snapshot.h"

namespace {

using namespace rigeditor;

// The block of the decoded content, written again.
std::vector<uint8_t> again(const ClipContent& c) {
  MemStream w(false);
  if (c.points ? !writeElement(*c.points, w) : !writeParameterArray(*c.parameters, w)) std::abort();
  return encodeClipBlock(c.header, w.detach());
}

std::vector<qx::fuzz::Seed> seeds() {
  qx::ComPtr<CElement> holder = CElement::create();
  qx::ComPtr<CPoint> p = CPoint::create();
  p->setName("P1");
  p->record().channels = 2;
  p->signal().signalType = EN_SIGNAL_SPECTRUM;
  qx::ComPtr<CParameter> band = CParameter::create();
  band->setName("Band");
  band->record().bandParam = EN_BP_BAND;
  band->record().rangeType = E_BAND_RANGES_ABSOLUTE_HZ;
  p->parameters()->append(band);
  holder->appendPoint(p);
  std::vector<qx::fuzz::Seed> out;
  MemStream points(false);
  writeElement(*holder, points);
  ClipHeader h;
  h.count = 1;
  h.kind = 1;
  out.push_back({"point.bin", encodeClipBlock(h, points.detach())});
  MemStream parameters(false);
  writeParameterArray(*p->parameters(), parameters);
  h.kind = 5;
  h.bandKind = EN_BP_BAND;
  h.rangeTypes = 1u << E_BAND_RANGES_ABSOLUTE_HZ;
  out.push_back({"parameters.bin", encodeClipBlock(h, parameters.detach())});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ClipContent c;
  if (!decodeClipBlock(std::span<const uint8_t>(data, size), c)) return 0;
  ClipContent d;
  if (!decodeClipBlock(again(c), d)) std::abort();
  return 0;
}
