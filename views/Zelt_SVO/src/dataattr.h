// The data display attribute records of the signal view (the range records of the X axis and of
// the four unit indexes, the spectrum and waveform blocks with the filter and envelope lists)
// and the user attribute record, each the content of one stream of the user settings storage:
//
//   "SpectrumAttr", "EnvSpectAttr"  404 bytes: version, five range records, the spectrum block
//   "CepstrumAttr"                  284 bytes: version, five range records
//   "WaveAttr"                      version, five range records, the 12-byte wave block, the
//                                   band-pass list and the envelope list (count, then per entry
//                                   GUID, shown byte, low and high (doubles), name length and
//                                   the name's UTF-8 bytes without a terminator)
//   "UserAttr"                      79 bytes in the order of kUserAttr* offsets below
//
// Reserved bytes are written 0 and ignored when read. A list count below 0 or above 1000, or a
// name length below 0 or above 4096, is 0x80015003; a name longer than the rest of the stream is
// 0x80015002. A name ends at its first zero byte.
#pragma once

#include <array>
#include <cstdint>

#include "qxchart/analysis.h"
#include "qxchart/scale.h"
#include "qxchart/stgparams.h"
#include "qxchart/utils.h"

namespace svo {

using qx::chart::RangeRecord;

inline constexpr int kRangeCount = 5;  // X, then unit indexes 0..3
inline constexpr size_t kRangeBlockBytes = kRangeCount * qx::chart::kRangeRecordBytes;
inline constexpr size_t kSpectrumAttrBytes = 404;
inline constexpr size_t kCepstrumAttrBytes = 284;
inline constexpr size_t kUserAttrBytes = 79;
inline constexpr size_t kWaveBlockBytes = 12;
inline constexpr int32_t kMaxFilterEntries = qx::chart::kMaxItemListEntries;
inline constexpr int32_t kMaxFilterNameBytes = qx::chart::kMaxItemNameBytes;

// Title strings of the records.
inline constexpr int32_t kTitleSpectrumAttr = 1176;
inline constexpr int32_t kTitleWaveAttr = 1177;
inline constexpr int32_t kTitleUserAttr = 1178;
inline constexpr int32_t kTitleCepstrumAttr = 1180;
inline constexpr int32_t kTitleEnvSpectAttr = 1182;

class CSV_DataAttr : public qx::chart::CStgParams {
 public:
  // Every range: data 0..1, manual 0..1, view 0..1, modes 1 and 1.
  explicit CSV_DataAttr(std::u16string streamName = u"CepstrumAttr", int32_t titleId = kTitleCepstrumAttr);

  // Range and view modes of the five records 1; their doubles keep their values.
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void Assign(const CSV_DataAttr& other);

  // 0 the X range, 1..4 unit indexes 0..3.
  RangeRecord& Range(int index) { return ranges_[static_cast<size_t>(index)]; }
  const RangeRecord& Range(int index) const { return ranges_[static_cast<size_t>(index)]; }
  std::array<RangeRecord, kRangeCount>& Ranges() { return ranges_; }

 protected:
  void writeRanges(qx::chart::StgWriter& w) const;
  // Reads the version and the range block from the first bytes (at least 284) into ranges.
  static void readRanges(qx::chart::StgReader& r, std::array<RangeRecord, kRangeCount>& ranges);
  // The first 284 bytes read: the version checked first (0x80006001), then the length.
  static HRESULT readHead(IStream* stream, uint8_t* buffer, size_t size);

  std::array<RangeRecord, kRangeCount> ranges_;
};

// The spectrum block.
struct SpectrumBlock {
  uint8_t hz = 1;
  uint8_t xLinear = 1;
  uint8_t yLinear = 1;
  uint8_t twoD = 1;
  uint8_t profile = 0;
  int32_t profileBand = 3;
  uint8_t mask = 0;
  uint8_t absoluteBands = 0;
  uint8_t relativeBands = 0;
  // samples, lines, overlap, averages, window, the default flag and the modified flag.
  qx::chart::FourierParams fourier{8192, 3200, 0, 1, 0, 1, 1};
  RangeRecord orders{0.0, 1.0, 0.0, 1000.0, 0.0, 1.0, 1, 1};
  double waterfallX = 2.0 / 3.0;
  double waterfallY = 0.45;
  uint8_t rpm = 0;
};

class CSV_SpectrumAttr : public CSV_DataAttr {
 public:
  explicit CSV_SpectrumAttr(std::u16string streamName = u"SpectrumAttr", int32_t titleId = kTitleSpectrumAttr);

  // As the data record; manual ranges of unit indexes 0..3 0..5, 0..3, 0..2, 0..10; the block's
  // defaults (of the order range the manual range 0..1000 and both modes; its doubles kept).
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  // Sets the Fourier parameters' modified flag after a successful read.
  HRESULT Read(IStream* stream) override;
  void Assign(const CSV_SpectrumAttr& other);

  SpectrumBlock& Block() { return block_; }
  const SpectrumBlock& Block() const { return block_; }

 private:
  SpectrumBlock block_;
};

// The wave block: shown curves, change marks and the characteristic (0 root mean square,
// 1 peak-to-peak, 2 peak).
struct WaveBlock {
  uint8_t showSource = 1;
  uint8_t showFilters = 0;
  uint8_t showEnvelopes = 0;
  uint8_t filtersChanged = 1;
  uint8_t viewChanged = 1;
  int32_t characteristic = 0;
};

class CSV_WaveAttr : public CSV_DataAttr {
 public:
  explicit CSV_WaveAttr(std::u16string streamName = u"WaveAttr", int32_t titleId = kTitleWaveAttr);

  // As the data record; manual ranges -20..20, -10..10, -30..30, -50..50; the block's defaults;
  // both lists empty.
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  // Sets the filters-changed and view-changed flags after a successful read. An entry keeps its
  // changed mark when the list had an entry at its place.
  HRESULT Read(IStream* stream) override;
  void Assign(const CSV_WaveAttr& other);

  WaveBlock& Block() { return block_; }
  const WaveBlock& Block() const { return block_; }
  qx::chart::ItemList& Filters() { return filters_; }
  qx::chart::ItemList& Envelopes() { return envelopes_; }
  const qx::chart::ItemList& Filters() const { return filters_; }
  const qx::chart::ItemList& Envelopes() const { return envelopes_; }

 private:
  WaveBlock block_;
  qx::chart::ItemList filters_;
  qx::chart::ItemList envelopes_;
};

// The cursor switches of a pane: shown, fixed, and value boxes (waveform) or harmonics (spectrum).
struct CursorFlags {
  uint8_t shown = 1;
  uint8_t fixed = 0;
  uint8_t extra = 0;
};

// Offsets of "UserAttr".
inline constexpr size_t kUserAttrSignalType = 4;
inline constexpr size_t kUserAttrListHeight = 8;
inline constexpr size_t kUserAttrWaveCursor = 12;
inline constexpr size_t kUserAttrSpectrumCursor = 15;
inline constexpr size_t kUserAttrWaveLabels = 18;
inline constexpr size_t kUserAttrSpectrumLabels = 26;
inline constexpr size_t kUserAttrExtremums = 34;
inline constexpr size_t kUserAttrPage = 46;
inline constexpr size_t kUserAttrUnitIndex = 66;
inline constexpr size_t kUserAttrSystem = 70;
inline constexpr size_t kUserAttrRunSpeedHz = 74;
inline constexpr size_t kUserAttrRunSpeedId = 75;

class CSV_UserAttr : public qx::chart::CStgParams {
 public:
  explicit CSV_UserAttr(std::u16string streamName = u"UserAttr", int32_t titleId = kTitleUserAttr);

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  virtual qx::chart::ExtremumOptions* GetExtremumOptions() { return &extremums; }
  virtual qx::chart::PageParams* GetPageParams() { return &page; }
  void Assign(const CSV_UserAttr& other);

  int32_t signalType = 1;
  int32_t unitIndex = 0;
  CursorFlags waveCursor;
  CursorFlags spectrumCursor;
  int32_t listHeight = 50;
  qx::chart::LabelOptions waveLabels;
  qx::chart::LabelOptions spectrumLabels;
  qx::chart::ExtremumOptions extremums;
  qx::chart::PageParams page;
  int32_t systemOfUnits = 1;
  uint8_t runSpeedInHz = 1;
  int32_t runSpeedId = -1;
};

}  // namespace svo
