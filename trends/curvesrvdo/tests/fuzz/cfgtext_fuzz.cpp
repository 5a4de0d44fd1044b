// The reading of the trend service configuration text on arbitrary input (UTF-16LE): it either
// fails cleanly or gives attributes that the depth and priority conversions take.
#include <cstdint>
#include <string>

#include "qx/fuzzseeds.h"
#include "srvcfgtext.h"

namespace {

// Turns raw bytes into UTF-16 text, parses it, and passes the resulting attributes to the depth
// and priority conversions, whose results are ignored because the run looks for crashes and not
// for values. The seeds cover a full document, a bare element, a document type with an entity, and
// nested markup.
std::vector<qx::fuzz::Seed> seeds() {
  const char16_t* const texts[] = {
      u"<?xml version=\"1.0\"?><config><hubx2_tndsvc depth=\"2000-01-01T02:30:15\" "
      u"ProcessPriorityClass=\"HIGH_PRIORITY_CLASS\" WrThreadPriorityLevel=\"THREAD_PRIORITY_LOWEST\" "
      u"RdThreadPriorityLevel=\"thread_priority_idle\"/></config>",
      u"<hubx2_tndsvc depth=\"02:30:15\"/>",
      u"<!DOCTYPE a [<!ENTITY e \"x\">]><hubx2_tndsvc depth=\"&e;\"/>",
      u"<a><b/><hubx2_tndsvc depth=\"1-1-1T0:0:1\">&amp;<![CDATA[x]]><!-- c --></hubx2_tndsvc></a>",
  };
  std::vector<qx::fuzz::Seed> out;
  int i = 0;
  for (const char16_t* t : texts) out.push_back({"text" + std::to_string(i++) + ".bin", qx::fuzz::utf16le(t)});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit is in bytes and leaves room for one character above kMaxSrvCfgText, so slightly
  // overlong texts reach the reader too.
  if (size > 2 * curvesrv::kMaxSrvCfgText + 2) return 0;
  std::u16string text(size / 2, u'\0');
  // Low byte first: 0x41 0x04 gives 0x0441. An odd last byte is dropped by size / 2.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  curvesrv::SrvCfgAttributes attrs;
  if (FAILED(curvesrv::readSrvCfgText(text, &attrs))) return 0;
  LONG depth = 0;
  curvesrv::parseSrvCfgDepth(attrs.depth, &depth);
  curvesrv::processPriorityClassOf(attrs.processPriorityClass);
  curvesrv::threadPriorityLevelOf(attrs.wrThreadPriorityLevel);
  curvesrv::threadPriorityLevelOf(attrs.rdThreadPriorityLevel);
  return 0;
}
