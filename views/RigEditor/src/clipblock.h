// The block of the machine grid's clipboard format "486EB48B-D5E3-46b1-AA99-7523CDCCAB2B": a
// 28-byte header of seven little-endian 32-bit fields and a snapshot payload written without user
// data (an element block of points for kind 1, a parameter-array block for kinds 4 and 5).
//
// Clipboard bytes come from any process: a block is decoded into new objects and every record is
// checked before anything of the grid changes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine.h"

namespace rigeditor {

struct ClipHeader {
  uint32_t size = 0;         // payload bytes
  uint32_t count = 0;        // items copied
  uint32_t signalType = 0;   // of the point at the copied position
  uint32_t bandKind = 0;     // parameters: BandParam of the first; 0 for points
  uint32_t rangeTypes = 0;   // parameters: bit k for a parameter of range type k; 0 for points
  uint32_t cellMask = 0;     // the selection's cell mask
  uint32_t kind = 0;         // 1 points, 4 or 5 parameters
};

inline constexpr size_t kClipHeaderSize = 28;
inline constexpr size_t kClipMaxPayload = 16u << 20;

// The decoded content: the points (kind 1) or the parameters (kinds 4, 5), new objects.
struct ClipContent {
  ClipHeader header;
  qx::ComPtr<CElement> points;
  qx::ComPtr<CParameterArray> parameters;
};

// The block for a header and its payload (the header's size is set from the payload).
std::vector<uint8_t> encodeClipBlock(ClipHeader header, std::span<const uint8_t> payload);
// The header of a block: false when the block is shorter than the header, the payload is larger
// than 16 MiB or reaches past the block, or the kind is none of 1, 4, 5.
bool decodeClipHeader(std::span<const uint8_t> block, ClipHeader& header);
// The whole block: the header as above and a payload that reads whole into new objects, holds
// exactly the header's count of items (at most 200 points or 48 parameters, each point at most
// 48 parameters), with points of one or two channels and signal types 1 to 4, parameters of
// band kind 1 or 2 and range types 1 to 5, and every text field terminated.
bool decodeClipBlock(std::span<const uint8_t> block, ClipContent& content);

// The checks of one record as the decoder makes them.
bool validClipPoint(const CPoint& point);
bool validClipParameter(const CParameter& parameter);

}  // namespace rigeditor
