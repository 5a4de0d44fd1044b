// The DRK-740 analyzer's records as the converter reads and writes them (little-endian, packed):
// the device record and route table entries of its device information, the 96-byte route header
// and the 416-byte point record of a route. 8-bit texts are in the device code page.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qx/types.h"

namespace fuconv::drk740 {

// Device record.
inline constexpr size_t kModelField = 56;  // the model text ends before the serial number
inline constexpr size_t kSerialAt = 56, kHwVersionAt = 60, kSwVersionAt = 62;
// Route table entry (86 bytes).
inline constexpr size_t kEntryIndexAt = 0, kEntryNameAt = 2, kEntryLabelAt = 42, kEntryPointsAt = 82,
                        kEntryMeasurementsAt = 84;
inline constexpr size_t kTextField = 40;
// Route header (96 bytes).
inline constexpr size_t kHeaderNumberAt = 12, kHeaderNameAt = 14, kHeaderLabelAt = 54;
// Point record (416 bytes).
namespace pt {
inline constexpr size_t kSequence = 0, kPointNumber = 2, kChannelMode = 4, kCh1Tag = 8, kCh2Tag = 48, kTachoTag = 88,
                        kMachineModel = 128, kMachineName = 132, kPointName = 172, kTachoName = 212, kCh1Band = 252,
                        kCh2Band = 292, kReserved = 332, kCh1Direction = 372, kCh2Direction = 374,
                        kCh1Sensitivity = 376, kCh2Sensitivity = 380, kSignalDimension = 384, kBandDimension = 386,
                        kBandKind = 388, kSyncAveraging = 390, kCh1Level2 = 392, kCh2Level2 = 396, kCh1Level1 = 400,
                        kCh2Level1 = 404, kAverages = 408, kLowFrequency = 410, kHighFrequency = 412, kBlocks = 414;
}  // namespace pt

inline constexpr char kRouteMarker[] = "@QX#";
inline constexpr char kBandMarker[] = "#QX_BAND";  // written with its zero byte

inline void PutU16(BYTE* p, size_t at, uint16_t v) {
  p[at] = static_cast<BYTE>(v);
  p[at + 1] = static_cast<BYTE>(v >> 8);
}
inline void PutU32(BYTE* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<BYTE>(v >> (8 * i));
}
inline void PutF32(BYTE* p, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  PutU32(p, at, u);
}
inline uint16_t GetU16(const BYTE* p, size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }
inline uint32_t GetU32(const BYTE* p, size_t at) {
  return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
         (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}
inline float GetF32(const BYTE* p, size_t at) {
  const uint32_t u = GetU32(p, at);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
// Copies at most the field's width; the rest of the field is left as it is (zero).
inline void PutText(BYTE* p, size_t at, std::string_view bytes, size_t width = kTextField) {
  std::memcpy(p + at, bytes.data(), bytes.size() < width ? bytes.size() : width);
}

// The fields of the device record that the converter reads.
struct DeviceRecord {
  std::u16string model;
  uint32_t serial = 0;
  uint16_t hwVersion = 0;
  uint16_t swVersion = 0;
};
DeviceRecord ReadDeviceRecord(const BYTE* record, UINT codePage);

// One route table entry.
struct RouteEntry {
  int16_t index = 0;
  std::u16string name;
  int16_t points = 0;
  int16_t measurements = 0;
  bool known = false;           // the label starts with the route marker
  bool customRotation = false;  // "H" after the marker
  bool customRegime = false;    // "R" after the marker or after its "H"
};
RouteEntry ReadRouteEntry(const BYTE* entry, UINT codePage);

// The route label: the marker, "H", "R", then the GUID text (36 characters); at most 40 bytes.
std::string RouteLabel(bool customRotation, bool customRegime, std::u16string_view guidText);
// A name for a 40-byte text field, in the code page.
std::string DeviceName(std::u16string_view name, UINT codePage);
// Fills number, name and label (at most 40 bytes each) of a zeroed header.
void WriteRouteHeader(BYTE* header, uint16_t number, std::string_view name, std::string_view label);

}  // namespace fuconv::drk740
