/*
 * Encoding writes the seven header fields and copies the payload behind them. Decoding goes in
 * stages that each rely on the one before: the header's limits, the payload read into new objects,
 * the item count, then the records one by one. The result is built in a local and moved to the
 * caller's object as the last step, so a refused block leaves that object as it was.
 */
#include "clipblock.h"

#include <cstring>

#include "qx/bytes.h"
#include "snapshot.h"

namespace rigeditor {

namespace {

constexpr size_t kMaxPoints = 200, kMaxParameters = 48;

// Looks at the N bytes of the array and no further: in a char[4], "abc" passes and four letters
// without a zero fail.
template <size_t N>
bool terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

}  // namespace

bool validClipParameter(const CParameter& parameter) {
  const ParameterRecord& r = parameter.record();
  return (r.bandParam == EN_BP_BAND || r.bandParam == EN_BP_PARAM) && r.rangeType >= E_BAND_RANGES_ABSOLUTE_HZ &&
         r.rangeType <= E_BAND_RANGES_PEAK && terminated(r.name) && terminated(r.description);
}

bool validClipPoint(const CPoint& point) {
  const PointRecord& r = point.record();
  if (r.channels < 1 || r.channels > 2) return false;
  if (point.signal().signalType < EN_SIGNAL_WAVE || point.signal().signalType > EN_SIGNAL_PARAMETER) return false;
  if (!terminated(r.name) || !terminated(r.description) || !terminated(r.label)) return false;
  // Both transducer slots are checked, even when the point has one channel.
  for (size_t c = 0; c < 2; ++c)
    if (!terminated(point.transducer(c).serial)) return false;
  // Null means the point has no parameter array, which is valid.
  const CParameterArray* a = point.existingParameters();
  if (a && a->size() > kMaxParameters) return false;
  if (a)
    for (const auto& q : a->items())
      if (!validClipParameter(*q)) return false;
  return true;
}

std::vector<uint8_t> encodeClipBlock(ClipHeader header, std::span<const uint8_t> payload) {
  header.size = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> block(kClipHeaderSize + payload.size());
  const uint32_t fields[7] = {header.size,     header.count,    header.signalType, header.bandKind,
                              header.rangeTypes, header.cellMask, header.kind};
  for (size_t i = 0; i < 7; ++i) qx::putU32(block.data() + 4 * i, fields[i]);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(block.data() + kClipHeaderSize, payload.data(), payload.size());
  return block;
}

bool decodeClipHeader(std::span<const uint8_t> block, ClipHeader& header) {
  if (block.size() < kClipHeaderSize) return false;
  const uint8_t* p = block.data();
  ClipHeader h;
  h.size = qx::getU32(p);
  h.count = qx::getU32(p + 4);
  h.signalType = qx::getU32(p + 8);
  h.bandKind = qx::getU32(p + 12);
  h.rangeTypes = qx::getU32(p + 16);
  h.cellMask = qx::getU32(p + 20);
  h.kind = qx::getU32(p + 24);
  // The length test above keeps this subtraction from wrapping. A 40-byte block may declare at
  // most 12 payload bytes; declaring fewer is accepted, and decodeClipBlock cuts off the rest.
  if (h.size > kClipMaxPayload || h.size > block.size() - kClipHeaderSize) return false;
  if (h.kind != 1 && h.kind != 4 && h.kind != 5) return false;
  header = h;
  return true;
}

bool decodeClipBlock(std::span<const uint8_t> block, ClipContent& content) {
  ClipHeader h;
  if (!decodeClipHeader(block, h)) return false;
  MemStream s = MemStream::reader(block.subspan(kClipHeaderSize, h.size), false);
  ClipContent c;
  c.header = h;
  if (h.kind == 1) {
    // Points need a count of at least one, while a parameter block may be empty.
    if (h.count == 0 || h.count > kMaxPoints) return false;
    c.points = CElement::create();
    if (!c.points || !readElement(*c.points, s) || c.points->pointCount() != h.count) return false;
    for (size_t i = 0; i < c.points->pointCount(); ++i)
      if (!validClipPoint(*c.points->pointAt(i))) return false;
  } else {
    if (h.count > kMaxParameters) return false;
    c.parameters = CParameterArray::create();
    if (!c.parameters || !readParameterArray(*c.parameters, s) || c.parameters->size() != h.count) return false;
    for (const auto& q : c.parameters->items())
      if (!validClipParameter(*q)) return false;
  }
  content = std::move(c);
  return true;
}

}  // namespace rigeditor
