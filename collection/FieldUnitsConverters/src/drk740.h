// The DRK-740 analyzer's records as the converter reads and writes them (little-endian, packed):
// the device record and route table entries of its device information, the 96-byte route header
// and the 416-byte point record of a route, and the 776-byte measurement record of a route read
// back. 8-bit texts are in the device code page.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qx/types.h"
#include "records.h"

namespace fuconv::drk740 {

// Device record.
inline constexpr size_t kModelField = 56;  // the model text ends before the serial number
inline constexpr size_t kSerialAt = 56, kHwVersionAt = 60, kSwVersionAt = 62;
// Route table entry (86 bytes).
inline constexpr size_t kEntryIndexAt = 0, kEntryNameAt = 2, kEntryLabelAt = 42, kEntryPointsAt = 82,
                        kEntryMeasurementsAt = 84;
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

using records::GetF32;
using records::GetU16;
using records::GetU32;
using records::kRouteMarker;
using records::kTextField;
using records::PutF32;
using records::PutText;
using records::PutU16;
using records::PutU32;
using records::RouteLabel;

inline constexpr char kBandMarker[] = "#QX_BAND";  // written with its zero byte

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

// A name for a 40-byte text field, in the code page.
std::string DeviceName(std::u16string_view name, UINT codePage);
// Fills number, name and label (at most 40 bytes each) of a zeroed header.
void WriteRouteHeader(BYTE* header, uint16_t number, std::string_view name, std::string_view label);

// Measurement record (776 bytes): the point record as the analyzer sends it back (offsets below
// 416), then what it measured. The slots at 504 and 508 held the addresses of the channel table
// and of the tacho marks; here they hold 0 or 1, whether the record has them (the blocks are
// reached through the route data object).
namespace ms {
inline constexpr size_t kTime = 416, kBandValue = 428, kValidity = 436, kShaftSpeed = 440, kDimension = 476,
                        kScaleA = 480, kOffsetB = 488, kTachoResolution = 496, kTachoCount = 500,
                        kChannelTable = 504, kTachoMarks = 508, kChannelsMeasured = 512, kStatus = 516,
                        kMessage = 520;
inline constexpr size_t kMessageField = 256;
}  // namespace ms

struct Measurement {
  uint16_t sequence = 0;  // the place in the route, 0 to 65535 as the route was built
  int16_t pointNumber = 0;
  uint16_t channelMode = 0;
  uint32_t tag[2] = {};
  uint32_t tachoTag = 0;
  std::u16string machineName;
  std::u16string pointName;
  bool band = false;  // "#QX_BAND" and its zero byte at 252
  int16_t direction[2] = {};
  int16_t bandDimension = 0;
  int16_t bandKind = 0;
  uint16_t sync = 0;
  uint16_t averages = 0;
  uint16_t lowFrequency = 0;
  uint16_t highFrequency = 0;
  uint16_t blocks = 0;  // samples / 8192
  uint16_t time[6] = {};  // year - 2000, month, day, hour, minute, second
  float bandValue[2] = {};
  uint16_t validity[2] = {};  // not 0: the channel's data are doubtful
  uint32_t shaftSpeedBits = 0xFFFFFFFFu;  // all ones: none
  int16_t dimension[2] = {};
  float scaleA[2] = {};
  float offsetB[2] = {};
  uint32_t tachoResolution = 0;
  uint32_t tachoCount = 0;
  bool hasChannels = false;
  bool hasMarks = false;
  int16_t channelsMeasured = 0;
  int32_t status = 0;  // negative: a record reported instead of converted
  std::u16string message;
};
Measurement ReadMeasurement(const BYTE* record, UINT codePage);
// Writes the fields of a measurement into a zeroed record (texts in the code page, cut at their
// fields).
void WriteMeasurement(const Measurement& m, BYTE* record, UINT codePage);

}  // namespace fuconv::drk740
