// The data settings of the amplitude-phase view, each in one settings stream of the host's
// user-property storage: the Bode settings ("BodeAttr"), the Nyquist settings ("NyquistAttr")
// and the user settings ("UserAttr"). The Bode and Nyquist settings hold four axis-range groups
// (frequency, amplitude, phase, a second amplitude), which the scales of the views are bound to.
//
// Bodies, little-endian, every alignment byte written as zero:
//   "BodeAttr"    228 bytes: the four 56-byte groups, then the frequency unit (32 bits).
//   "NyquistAttr" 248 bytes: the four groups, then a 24-byte block: the unit (32 bits), six
//                 switches (labels, current, reference and change vector, scatter circle, check
//                 levels), the label kind, five zero bytes, the hysteresis in percent (double).
//   "UserAttr"    70 bytes: diagram type, list extent, Nyquist cursor (3 bytes), Bode cursor
//                 (3 bytes), Nyquist and Bode label options (12 bytes each), cursor options
//                 (12 bytes), page setup (20 bytes).
// A body cut short is not taken in part: the record takes its defaults and the load answers
// TVO_E_STG_READ (0x80015002), as for a foreign header.
#pragma once

#include <array>
#include <cstdint>

#include "qxchart/scale.h"
#include "qxchart/stgparams.h"
#include "qxchart/utils.h"
#include "settings.h"

namespace tvo {

inline constexpr size_t kRangeGroupBytes = 56;
inline constexpr size_t kBodeBodyBytes = 228;
inline constexpr size_t kNyquistBodyBytes = 248;
inline constexpr size_t kUserBodyBytes = 70;

// The caption strings of the settings.
inline constexpr int32_t kBodeAttrCaption = 1176;
inline constexpr int32_t kNyquistAttrCaption = 1177;
inline constexpr int32_t kUserAttrCaption = 1178;

// The groups of the Bode and Nyquist settings.
enum TV_RangeGroup : int { kGroupFreq = 0, kGroupAmpl = 1, kGroupPhase = 2, kGroupAmpl2 = 3 };

// The four axis-range groups. A group's rangeMode is its bound mode (1: the bounds are the data
// range, else the hand bounds), viewMode its range mode (1 full, 2 zoomed or set by hand).
class CTV_DataAttr : public CStgParams {
 public:
  CTV_DataAttr(std::u16string streamName, int32_t caption);

  // Groups: pairs (0, 1) and both modes 1, then the bounds (0, 800), (0, 20), (0, 360) and the
  // fourth a copy of the second.
  void SetDefaults() override;

  qx::chart::RangeRecord& Group(int index) { return groups_[static_cast<size_t>(index)]; }
  const qx::chart::RangeRecord& Group(int index) const { return groups_[static_cast<size_t>(index)]; }

 protected:
  void WriteGroups(qx::chart::StgWriter& w) const;
  // Reads the 224 bytes of the groups and repairs them: a bound mode of 0 becomes 1 and the hand
  // bounds take the data range.
  void ReadGroups(qx::chart::StgReader& r);

 private:
  std::array<qx::chart::RangeRecord, 4> groups_{};
};

class CTV_BodeAttr final : public CTV_DataAttr {
 public:
  CTV_BodeAttr() : CTV_DataAttr(kBodeAttr, kBodeAttrCaption) { SetDefaults(); }
  CTV_BodeAttr(const CTV_BodeAttr&) = default;
  // Names, caption, groups and unit.
  CTV_BodeAttr& operator=(const CTV_BodeAttr&) = default;

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;

  // 0 Hz, 1 rpm; the frequency values are always in Hz.
  int32_t xUnit = 0;
};

class CTV_NyquistAttr final : public CTV_DataAttr {
 public:
  CTV_NyquistAttr() : CTV_DataAttr(kNyquistAttr, kNyquistAttrCaption) { SetDefaults(); }
  CTV_NyquistAttr(const CTV_NyquistAttr&) = default;
  CTV_NyquistAttr& operator=(const CTV_NyquistAttr&) = default;

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;

  int32_t xUnit = 0;
  uint8_t showLabels = 1;
  uint8_t showCurrentVector = 1;
  uint8_t showReferenceVector = 1;
  uint8_t showChangeVector = 0;
  uint8_t showScatterCircle = 1;
  uint8_t showCheckLevels = 0;
  // Non-zero: the point labels show the date and time; 0 the rotation frequency.
  uint8_t labelKind = 0;
  double hysteresis = 10.0;
};

// A cursor's state: shown, fixed, cursor type.
struct TV_CursorState {
  uint8_t shown = 0;
  uint8_t fixed = 0;
  uint8_t type = 0;
  bool operator==(const TV_CursorState&) const = default;
};

// A label options record: the kind (0 pair, 1 single), then orientation (0 horizontal,
// 1 vertical), show value and show argument.
struct TV_LabelOptions {
  int32_t kind = 0;
  qx::chart::LabelOptions options;
};

class CTV_UserAttr final : public CStgParams {
 public:
  CTV_UserAttr() : CStgParams(kUserAttr, kUserAttrCaption) { SetDefaults(); }
  CTV_UserAttr(const CTV_UserAttr&) = default;
  CTV_UserAttr& operator=(const CTV_UserAttr&) = default;

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;

  // The cursor options (the extremum options of the chart framework: bytes 0 and 1, count at 4,
  // byte 8) and the page setup.
  qx::chart::ExtremumOptions* GetCursorOptions() { return &cursorOptions; }
  qx::chart::PageParams* GetPageSetup() { return &pageSetup; }

  int32_t diagramType = 1;
  int32_t listExtent = 75;
  TV_CursorState nyquistCursor{0, 0, 0};
  TV_CursorState bodeCursor{1, 0, 0};
  TV_LabelOptions nyquistLabels;
  TV_LabelOptions bodeLabels;
  qx::chart::ExtremumOptions cursorOptions;
  qx::chart::PageParams pageSetup;
};

}  // namespace tvo
