// The DRK-2X0 collectors' records as the converter reads and writes them (little-endian, packed;
// texts in UTF-16 unless said otherwise): the 104-byte device record and the 126-byte route table
// entries of the device information, the route header and the 200-byte point record of a route to
// load, and the 224-byte measurement record of a route read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qx/types.h"
#include "records.h"

namespace fuconv::drk2x0 {

// Device record.
inline constexpr size_t kModelChars = 40;  // the model text ends before the serial number
inline constexpr size_t kSerialAt = 80, kHwVersionAt = 84, kSwVersionAt = 86, kMaxRoutesAt = 102;
// Route table entry (126 bytes).
inline constexpr size_t kEntryIndexAt = 0, kEntryOccupiedAt = 2, kEntryNameAt = 4, kEntryLabelAt = 84,
                        kEntryMeasurementsAt = 124;
// Route header (at least 122 bytes).
inline constexpr size_t kHeaderNameAt = 2, kHeaderNameChars = 20, kHeaderLabelAt = 82;
// Point record (200 bytes).
namespace pt {
inline constexpr size_t kId = 0, kMachineName = 8, kPointName = 88, kPointNumber = 168, kDirection = 172,
                        kHighFrequency = 176, kBlocks = 188, kDimension = 192;
}  // namespace pt
// Measurement record (224 bytes). The slot at 216 held the address of the samples; here it holds
// 0 or 1, whether the record has them (the block is reached through the route data object).
namespace ms {
inline constexpr size_t kIndex = 0, kId = 8, kPointName = 96, kDirection = 176, kHighFrequency = 180, kScaleA = 188,
                        kDimension = 192, kTime = 196, kDoubtful = 204, kBlocks = 212, kSamples = 216;
}  // namespace ms
inline constexpr size_t kNameChars = 40;  // UTF-16 name fields of 80 bytes

struct DeviceRecord {
  std::u16string model;
  uint32_t serial = 0;
  uint16_t hwVersion = 0;
  uint16_t swVersion = 0;
  uint16_t maxRoutes = 0;
};
DeviceRecord ReadDeviceRecord(const BYTE* record);
void WriteDeviceRecord(const DeviceRecord& d, BYTE* record);

struct RouteEntry {
  int16_t index = 0;
  uint16_t occupied = 0;  // 0: the slot holds no route
  std::u16string name;
  std::string label;  // the 40 bytes of the label as the collector keeps them (zeros cut)
  uint16_t measurements = 0;
  records::LabelFlags flags;
};
RouteEntry ReadRouteEntry(const BYTE* entry);
void WriteRouteEntry(const RouteEntry& e, BYTE* entry);

// Fills word 0 (0), the name (at most 20 characters, no terminator) and the label (exactly its
// first 40 bytes) of a zeroed header.
void WriteRouteHeader(BYTE* header, std::u16string_view name, std::string_view label);

struct PointRecord {
  int64_t id = 0;
  std::u16string machineName;
  std::u16string pointName;
  uint16_t pointNumber = 0;
  uint32_t direction = 0;  // 0 horizontal, 1 vertical, 2 axial
  uint16_t highFrequency = 0;
  uint16_t blocks = 0;
  uint32_t dimension = 0;  // 0 acceleration, 1 velocity, 2 displacement
};
PointRecord ReadPointRecord(const BYTE* record);
void WritePointRecord(const PointRecord& p, BYTE* record);

struct Measurement {
  uint16_t index = 0;
  uint32_t id = 0;
  std::u16string pointName;
  uint32_t direction = 0;
  uint16_t highFrequency = 0;
  float scaleA = 0;
  uint32_t dimension = 0;
  uint64_t time = 0;  // FILETIME
  uint16_t doubtful = 0;
  uint16_t blocks = 0;  // samples / 8192
  bool hasSamples = false;
};
Measurement ReadMeasurement(const BYTE* record);
void WriteMeasurement(const Measurement& m, BYTE* record);

}  // namespace fuconv::drk2x0
