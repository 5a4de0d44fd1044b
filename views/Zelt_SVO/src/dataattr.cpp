/*
 * Saves and restores display settings as binary records in an IStream, each beginning with a
 * version number. The data attributes share a block of ranges, to which the spectrum and wave
 * classes add their own fields, while the user attributes form a separate record. Writing collects
 * the fields in a StgWriter and sends them together; reading fetches the bytes first and then
 * takes the fields by position. Nothing in the stream names a field, so each Write and its Read
 * must keep the same order, widths and padding.
 */
#include "dataattr.h"

#include <vector>

namespace svo {

using qx::chart::kStgErrBadCount;
using qx::chart::kStgErrShortData;
using qx::chart::kStgErrVersion;
using qx::chart::kStgVersion;
using qx::chart::StgReader;
using qx::chart::StgWriter;

namespace {

// Changes the manual limits only; modes, data limits and view limits stay.
void setManual(RangeRecord& r, double min, double max) {
  r.manualMin = min;
  r.manualMax = max;
}

}  // namespace

// ---- CSV_DataAttr ----

CSV_DataAttr::CSV_DataAttr(std::u16string streamName, int32_t titleId) : CStgParams(std::move(streamName), titleId) {}

void CSV_DataAttr::SetDefaults() {
  // Only the two modes are reset here. Derived classes call this first and then set the manual
  // limits of ranges 1 to 4.
  for (RangeRecord& r : ranges_) {
    r.rangeMode = 1;
    r.viewMode = 1;
  }
}

void CSV_DataAttr::Assign(const CSV_DataAttr& other) {
  if (this == &other) return;
  CStgParams::Assign(other);
  ranges_ = other.ranges_;
}

void CSV_DataAttr::writeRanges(StgWriter& w) const {
  w.i32(kStgVersion);
  for (const RangeRecord& r : ranges_) w.range(r);
}

void CSV_DataAttr::readRanges(StgReader& r, std::array<RangeRecord, kRangeCount>& ranges) {
  // Steps over the version number that writeRanges puts first, so the reader must start at the
  // very beginning of the record.
  r.skip(4);
  for (RangeRecord& range : ranges) range = r.range();
}

HRESULT CSV_DataAttr::readHead(IStream* stream, uint8_t* buffer, size_t size) {
  return qx::chart::ReadVersionedBytes(stream, buffer, size);
}

HRESULT CSV_DataAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kCepstrumAttrBytes);
  writeRanges(w);
  return w.writeTo(stream);
}

HRESULT CSV_DataAttr::Read(IStream* stream) {
  // The whole record is read into a local buffer first, so a failed read leaves ranges_ as they
  // were.
  uint8_t b[kCepstrumAttrBytes];
  const HRESULT hr = readHead(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b, sizeof b);
  readRanges(r, ranges_);
  return S_OK;
}

// ---- CSV_SpectrumAttr ----

CSV_SpectrumAttr::CSV_SpectrumAttr(std::u16string streamName, int32_t titleId)
    : CSV_DataAttr(std::move(streamName), titleId) {}

void CSV_SpectrumAttr::SetDefaults() {
  CSV_DataAttr::SetDefaults();
  // Range 0 is not given new manual limits; it keeps those it has.
  setManual(ranges_[1], 0, 5);
  setManual(ranges_[2], 0, 3);
  setManual(ranges_[3], 0, 2);
  setManual(ranges_[4], 0, 10);
  // The data and view limits of the orders survive the reset, while the rest of the block,
  // including their manual limits and modes, returns to its defaults.
  RangeRecord orders = block_.orders;
  block_ = SpectrumBlock{};
  block_.orders.dataMin = orders.dataMin;
  block_.orders.dataMax = orders.dataMax;
  block_.orders.viewMin = orders.viewMin;
  block_.orders.viewMax = orders.viewMax;
}

void CSV_SpectrumAttr::Assign(const CSV_SpectrumAttr& other) {
  if (this == &other) return;
  CSV_DataAttr::Assign(other);
  block_ = other.block_;
}

HRESULT CSV_SpectrumAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kSpectrumAttrBytes);
  writeRanges(w);
  const SpectrumBlock& b = block_;
  w.u8(b.hz);
  w.u8(b.xLinear);
  w.u8(b.yLinear);
  w.u8(b.twoD);
  w.u8(b.profile);
  // Padding keeps the following integer on a four-byte step: five flags and three zeros make 8
  // bytes. The shorter fillers below do the same for three flags and for two.
  w.zeros(3);
  w.i32(b.profileBand);
  w.u8(b.mask);
  w.u8(b.absoluteBands);
  w.u8(b.relativeBands);
  w.zeros(1);
  w.i32(b.fourier.samples);
  w.i32(b.fourier.lines);
  w.i32(b.fourier.overlap);
  w.i32(b.fourier.averages);
  w.i32(b.fourier.window);
  w.u8(b.fourier.isDefault);
  w.u8(b.fourier.modified);
  w.zeros(2);
  w.range(b.orders);
  w.f64(b.waterfallX);
  w.f64(b.waterfallY);
  w.u8(b.rpm);
  w.zeros(7);
  return w.writeTo(stream);
}

HRESULT CSV_SpectrumAttr::Read(IStream* stream) {
  uint8_t buf[kSpectrumAttrBytes];
  const HRESULT hr = readHead(stream, buf, sizeof buf);
  // Returning here leaves both the ranges and the block untouched.
  if (FAILED(hr)) return hr;
  StgReader r(buf, sizeof buf);
  readRanges(r, ranges_);
  SpectrumBlock& b = block_;
  b.hz = r.u8();
  b.xLinear = r.u8();
  b.yLinear = r.u8();
  b.twoD = r.u8();
  b.profile = r.u8();
  r.skip(3);
  b.profileBand = r.i32();
  b.mask = r.u8();
  b.absoluteBands = r.u8();
  b.relativeBands = r.u8();
  r.skip(1);
  b.fourier.samples = r.i32();
  b.fourier.lines = r.i32();
  b.fourier.overlap = r.i32();
  b.fourier.averages = r.i32();
  b.fourier.window = r.i32();
  b.fourier.isDefault = r.u8();
  // The stored modified flag is passed over and set to 1, so loaded Fourier settings count as
  // modified whatever was saved.
  r.skip(1);
  b.fourier.modified = 1;
  r.skip(2);
  b.orders = r.range();
  b.waterfallX = r.f64();
  b.waterfallY = r.f64();
  // The seven filler bytes after this field end the record and need no skip.
  b.rpm = r.u8();
  return S_OK;
}

// ---- CSV_WaveAttr ----

CSV_WaveAttr::CSV_WaveAttr(std::u16string streamName, int32_t titleId) : CSV_DataAttr(std::move(streamName), titleId) {}

void CSV_WaveAttr::SetDefaults() {
  CSV_DataAttr::SetDefaults();
  setManual(ranges_[1], -20, 20);
  setManual(ranges_[2], -10, 10);
  setManual(ranges_[3], -30, 30);
  setManual(ranges_[4], -50, 50);
  // Besides the block, both item lists are emptied, so no user filter or envelope survives a
  // reset.
  block_ = WaveBlock{};
  filters_.clear();
  envelopes_.clear();
}

void CSV_WaveAttr::Assign(const CSV_WaveAttr& other) {
  if (this == &other) return;
  CSV_DataAttr::Assign(other);
  block_ = other.block_;
  filters_ = other.filters_;
  envelopes_ = other.envelopes_;
}

HRESULT CSV_WaveAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // Unlike the other records this one varies in length: two filters and one envelope need 8 + 3 *
  // 48 = 152 bytes beyond the fixed part.
  StgWriter w(kCepstrumAttrBytes + kWaveBlockBytes + 8 + (filters_.size() + envelopes_.size()) * 48);
  writeRanges(w);
  w.u8(block_.showSource);
  w.u8(block_.showFilters);
  w.u8(block_.showEnvelopes);
  w.u8(block_.filtersChanged);
  w.u8(block_.viewChanged);
  w.zeros(3);
  w.i32(block_.characteristic);
  // Filters go before envelopes, and Read relies on that order.
  qx::chart::WriteItemList(w, filters_);
  qx::chart::WriteItemList(w, envelopes_);
  return w.writeTo(stream);
}

HRESULT CSV_WaveAttr::Read(IStream* stream) {
  uint8_t buf[kCepstrumAttrBytes + kWaveBlockBytes];
  HRESULT hr = readHead(stream, buf, sizeof buf);
  if (FAILED(hr)) return hr;
  // The lists follow the fixed part and are fetched as raw bytes. The reader below works on this
  // buffer, which must outlive it.
  std::vector<uint8_t> lists;
  hr = qx::chart::ReadItemListBytes(stream, 2, lists);
  if (FAILED(hr)) return hr;
  StgReader lr(lists.data(), lists.size());
  // Both lists are parsed into locals, and the fields are assigned only after the last check, so a
  // broken second list does not leave new ranges beside old filters.
  qx::chart::ItemList filters, envelopes;
  hr = qx::chart::ReadItemList(lr, filters_, filters);
  if (FAILED(hr)) return hr;
  // Continues with the same reader, which now stands just past the filters.
  hr = qx::chart::ReadItemList(lr, envelopes_, envelopes);
  if (FAILED(hr)) return hr;
  StgReader r(buf, sizeof buf);
  readRanges(r, ranges_);
  block_.showSource = r.u8();
  block_.showFilters = r.u8();
  block_.showEnvelopes = r.u8();
  // Skips the two saved change flags, then the three filler bytes.
  r.skip(2);
  r.skip(3);
  block_.characteristic = r.i32();
  // Loaded settings count as changed, so the wave pane's next accepted options dialog applies the
  // filters.
  block_.filtersChanged = 1;
  block_.viewChanged = 1;
  filters_ = std::move(filters);
  envelopes_ = std::move(envelopes);
  return S_OK;
}

// ---- CSV_UserAttr ----

CSV_UserAttr::CSV_UserAttr(std::u16string streamName, int32_t titleId) : CStgParams(std::move(streamName), titleId) {
  // Runs this class's own version even if a derived class overrides it, since the derived part
  // does not exist yet.
  SetDefaults();
}

void CSV_UserAttr::SetDefaults() {
  signalType = 1;
  unitIndex = 0;
  waveCursor = CursorFlags{};
  spectrumCursor = CursorFlags{};
  listHeight = 50;
  qx::chart::InitLabelOptions(waveLabels);
  qx::chart::InitLabelOptions(spectrumLabels);
  qx::chart::InitExtremumOptions(extremums);
  qx::chart::InitPageParams(page);
  systemOfUnits = 1;
  runSpeedInHz = 1;
  runSpeedId = -1;
}

// Copies field by field, so a new setting must be added here as well as in SetDefaults, Write and
// Read.
void CSV_UserAttr::Assign(const CSV_UserAttr& other) {
  if (this == &other) return;
  CStgParams::Assign(other);
  signalType = other.signalType;
  unitIndex = other.unitIndex;
  waveCursor = other.waveCursor;
  spectrumCursor = other.spectrumCursor;
  listHeight = other.listHeight;
  waveLabels = other.waveLabels;
  spectrumLabels = other.spectrumLabels;
  extremums = other.extremums;
  page = other.page;
  systemOfUnits = other.systemOfUnits;
  runSpeedInHz = other.runSpeedInHz;
  runSpeedId = other.runSpeedId;
}

namespace {

// Three bytes with no filler. Two cursors take 6, so the labels in the user record start at byte
// 18, off a four-byte step.
void writeCursor(StgWriter& w, const CursorFlags& c) {
  w.u8(c.shown);
  w.u8(c.fixed);
  w.u8(c.extra);
}

void writeLabels(StgWriter& w, const qx::chart::LabelOptions& o) {
  w.i32(o.orientation);
  w.u8(o.showValue);
  w.u8(o.showArgument);
  w.zeros(2);
}

CursorFlags readCursor(StgReader& r) {
  CursorFlags c;
  c.shown = r.u8();
  c.fixed = r.u8();
  c.extra = r.u8();
  return c;
}

qx::chart::LabelOptions readLabels(StgReader& r) {
  qx::chart::LabelOptions o;
  o.orientation = r.i32();
  o.showValue = r.u8();
  o.showArgument = r.u8();
  r.skip(2);
  return o;
}

}  // namespace

HRESULT CSV_UserAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kUserAttrBytes);
  w.i32(kStgVersion);
  w.i32(signalType);
  w.i32(listHeight);
  writeCursor(w, waveCursor);
  writeCursor(w, spectrumCursor);
  writeLabels(w, waveLabels);
  writeLabels(w, spectrumLabels);
  w.u8(extremums.maximums);
  w.u8(extremums.activeGraphOnly);
  w.zeros(2);
  w.i32(extremums.count);
  w.u8(extremums.selectedRange);
  w.zeros(3);
  w.i16(page.orientation);
  w.i16(page.paperSize);
  w.i32(page.left);
  w.i32(page.top);
  w.i32(page.right);
  w.i32(page.bottom);
  w.i32(unitIndex);
  w.i32(systemOfUnits);
  // No filler follows this byte, and the last integer comes straight after it. With the version
  // number, the fields add up to 79 bytes.
  w.u8(runSpeedInHz);
  w.i32(runSpeedId);
  return w.writeTo(stream);
}

HRESULT CSV_UserAttr::Read(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  uint8_t buf[kUserAttrBytes];
  const HRESULT hr = qx::chart::ReadVersionedBytes(stream, buf, sizeof buf);
  if (FAILED(hr)) return hr;
  // Starts past the four-byte version number, so no skip is needed before the first field.
  StgReader r(buf + 4, sizeof buf - 4);
  signalType = r.i32();
  listHeight = r.i32();
  waveCursor = readCursor(r);
  spectrumCursor = readCursor(r);
  waveLabels = readLabels(r);
  spectrumLabels = readLabels(r);
  extremums.maximums = r.u8();
  extremums.activeGraphOnly = r.u8();
  r.skip(2);
  extremums.count = r.i32();
  extremums.selectedRange = r.u8();
  r.skip(3);
  page.orientation = r.i16();
  page.paperSize = r.i16();
  page.left = r.i32();
  page.top = r.i32();
  page.right = r.i32();
  page.bottom = r.i32();
  unitIndex = r.i32();
  systemOfUnits = r.i32();
  runSpeedInHz = r.u8();
  runSpeedId = r.i32();
  return S_OK;
}

}  // namespace svo
