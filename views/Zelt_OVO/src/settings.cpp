/*
 * Turns the orbit view's settings into versioned byte records and back, and builds fonts, pens and
 * brushes from the stored colours and heights. A stream record's Write collects its fields in one
 * buffer and sends it in a single call; the matching Read fetches the bytes first and changes
 * members only afterwards, so both must name the fields in the same order. The axis, pane, line
 * and label records hold plain values in v with drawing objects derived from them, and Rebuild
 * must follow a change of v. COV_PictAttr groups these four records and passes saving and loading
 * on to them. UnitLabel stands apart and maps unit codes to a text in the wanted language.
 */
#include "settings.h"

#include <initializer_list>
#include <vector>

#include "module.h"

namespace ovo {

using qx::chart::kRangeRecordBytes;
using qx::chart::StgReader;
using qx::chart::StgWriter;

namespace {

// Shared by the axis and label fonts. The streams hold only height and colour, so loading settings
// does not change the face.
constexpr const char* kFace = "Arial";

// The buffer receives the whole record with its version in the first four bytes, which is why the
// callers parse from b + 4 with four bytes less.
HRESULT readRecord(IStream* stream, uint8_t* buffer, size_t size) {
  return qx::chart::ReadVersionedBytes(stream, buffer, size, kOvoStgVersion);
}

// Device 1 gives the printer prefix, other values the screen prefix: streamOf(1, u"AxeAttr") is
// "PrnAxeAttr".
std::u16string streamOf(int device, const char16_t* name) {
  return (device == 1 ? u"Prn" : u"Scr") + std::u16string(name);
}

// The results are already computed when they arrive here, so one failed part does not stop the
// others. Success codes other than S_OK are folded into S_OK.
HRESULT firstFailure(std::initializer_list<HRESULT> results) {
  for (HRESULT hr : results)
    if (FAILED(hr)) return hr;
  return S_OK;
}

// Touches the manual limits only; the modes of the range stay as they are.
void setManual(RangeRecord& r, double min, double max) {
  r.manualMin = min;
  r.manualMax = max;
}

}  // namespace

// ---- COV_DataAttr ----

COV_DataAttr::COV_DataAttr(std::u16string streamName, int32_t titleId) : CStgParams(std::move(streamName), titleId) {}

void COV_DataAttr::SetDefaults() {
  block_.x.rangeMode = 1;
  block_.x.viewMode = 1;
  for (RangeRecord& r : block_.y) {
    r.rangeMode = 1;
    r.viewMode = 1;
  }
  block_.rotationKnown = 0;
}

void COV_DataAttr::Assign(const COV_DataAttr& other) {
  if (this == &other) return;
  CStgParams::Assign(other);
  block_ = other.block_;
}

// After the version the block takes 320 bytes: the X range 56, the window kind 4, padding 4, three
// doubles 24, the flag 1, padding 7 and four Y ranges of 56 each. The zeros keep the doubles on
// multiples of 8 counted from the block's start, and ReadBlock skips the same gaps.
void COV_DataAttr::WriteBlock(StgWriter& w) const {
  w.i32(kOvoStgVersion);
  w.range(block_.x);
  w.i32(block_.xWindowKind);
  w.zeros(4);
  w.f64(block_.widthRotations);
  w.f64(block_.widthSeconds);
  w.f64(block_.rotationFrequency);
  w.u8(block_.rotationKnown);
  w.zeros(7);
  for (const RangeRecord& r : block_.y) w.range(r);
}

// Expects a reader already past the version. The result is a separate block, so the caller
// replaces its own in one assignment.
DataBlock COV_DataAttr::ReadBlock(StgReader& r) {
  DataBlock b;
  b.x = r.range();
  b.xWindowKind = r.i32();
  r.skip(4);
  b.widthRotations = r.f64();
  b.widthSeconds = r.f64();
  b.rotationFrequency = r.f64();
  b.rotationKnown = r.u8();
  r.skip(7);
  for (RangeRecord& y : b.y) y = r.range();
  return b;
}

HRESULT COV_DataAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kDataAttrBytes);
  WriteBlock(w);
  return w.writeTo(stream);
}

HRESULT COV_DataAttr::Read(IStream* stream) {
  uint8_t b[kDataAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  block_ = ReadBlock(r);
  return S_OK;
}

// ---- COV_WaveAttr ----

COV_WaveAttr::COV_WaveAttr(std::u16string streamName, int32_t titleId)
    : COV_DataAttr(std::move(streamName), titleId) {
  // The base constructor sets no defaults. Within this constructor the call runs this class's
  // version, so a new record starts with its manual Y limits in place.
  SetDefaults();
}

// The window kind, the widths, the rotation frequency and the manual X limits keep their current
// values; only modes, the known flag, manual Y limits, flags and filters are reset.
void COV_WaveAttr::SetDefaults() {
  COV_DataAttr::SetDefaults();
  setManual(block_.y[kUnitDisplacement], -20, 20);
  setManual(block_.y[kUnitVelocity], -10, 10);
  setManual(block_.y[kUnitAcceleration], -30, 30);
  setManual(block_.y[kUnitOwn], -50, 50);
  flags_ = WaveFlags{};
  filters_.clear();
}

void COV_WaveAttr::Assign(const COV_WaveAttr& other) {
  if (this == &other) return;
  COV_DataAttr::Assign(other);
  flags_ = other.flags_;
  filters_ = other.filters_;
}

// List order decides between several active filters: with showOriginal 0 and shown values 0, 1, 1
// the second entry's identity is returned. A null identity therefore stands for unfiltered waves
// in both cases.
GUID COV_WaveAttr::SelectedFilter() const {
  if (!flags_.showOriginal)
    for (const qx::chart::ItemDef& f : filters_)
      if (f.shown) return f.guid;
  return GUID{};
}

HRESULT COV_WaveAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // With two filters the size comes to 324 + 6 + 4 + 2 * 48 = 430 bytes.
  StgWriter w(kDataAttrBytes + kWaveFlagBytes + 4 + filters_.size() * 48);
  WriteBlock(w);
  w.u8(flags_.showOriginal);
  w.u8(flags_.filtersChanged);
  w.u8(flags_.modified);
  w.u8(flags_.showMarks);
  w.u8(flags_.connectMarks);
  w.u8(flags_.showOrbitPath);
  qx::chart::WriteItemList(w, filters_);
  return w.writeTo(stream);
}

// Reads in two steps, the fixed 330 bytes and then the filter list that follows them in the
// stream. The members are assigned only after the list has been parsed too, so block, flags and
// filters change together.
HRESULT COV_WaveAttr::Read(IStream* stream) {
  uint8_t b[kDataAttrBytes + kWaveFlagBytes];
  HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> list;
  hr = qx::chart::ReadItemListBytes(stream, 1, list);
  if (FAILED(hr)) return hr;
  StgReader lr(list.data(), list.size());
  // A local list takes the parsed entries, and filters_ is replaced only at the end.
  qx::chart::ItemList filters;
  hr = qx::chart::ReadItemList(lr, filters_, filters);
  if (FAILED(hr)) return hr;
  // Covers 326 bytes: ReadBlock uses 320 and leaves the reader on the first of the six flags.
  StgReader r(b + 4, sizeof b - 4);
  block_ = ReadBlock(r);
  flags_.showOriginal = r.u8();
  r.skip(2);  // filters-changed and modified are set below
  flags_.showMarks = r.u8();
  flags_.connectMarks = r.u8();
  flags_.showOrbitPath = r.u8();
  flags_.filtersChanged = 1;
  flags_.modified = 1;
  filters_ = std::move(filters);
  return S_OK;
}

// ---- COV_UserAttr ----

COV_UserAttr::COV_UserAttr(std::u16string streamName, int32_t titleId) : CStgParams(std::move(streamName), titleId) {
  SetDefaults();
}

// The constructor runs this as well, so these numbers override the member initialisers in the
// class; change both together.
void COV_UserAttr::SetDefaults() {
  flags = {1, 0, 0};
  labelView = qx::chart::LabelOptions{};
  page = qx::chart::PageParams{};
  valueA = 1;
  flagB = 1;
  valueC = 350;
  valueD = -1;
}

// The fields are packed without alignment: the label orientation starts at byte 7 and valueC at
// byte 40. Inserting or widening a field shifts everything behind it and needs a new
// kUserAttrBytes.
HRESULT COV_UserAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kUserAttrBytes);
  w.i32(kOvoStgVersion);
  for (uint8_t f : flags) w.u8(f);
  w.i32(labelView.orientation);
  w.u8(labelView.showValue);
  w.u8(labelView.showArgument);
  w.zeros(2);
  w.i16(page.orientation);
  w.i16(page.paperSize);
  w.i32(page.left);
  w.i32(page.top);
  w.i32(page.right);
  w.i32(page.bottom);
  w.i32(valueA);
  w.u8(flagB);
  w.i32(valueC);
  w.i32(valueD);
  return w.writeTo(stream);
}

HRESULT COV_UserAttr::Read(IStream* stream) {
  uint8_t b[kUserAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  for (uint8_t& f : flags) f = r.u8();
  labelView.orientation = r.i32();
  labelView.showValue = r.u8();
  labelView.showArgument = r.u8();
  r.skip(2);
  page.orientation = r.i16();
  page.paperSize = r.i16();
  page.left = r.i32();
  page.top = r.i32();
  page.right = r.i32();
  page.bottom = r.i32();
  valueA = r.i32();
  flagB = r.u8();
  valueC = r.i32();
  valueD = r.i32();
  return S_OK;
}

// ---- UnitLabel ----

bool UnitLabel(int orbitUnit, long unitCode, long unitSystem, LANGID language, QString* text) {
  if (!text) return false;
  // Cleared before the tests, so a false answer leaves no earlier label behind.
  text->clear();
  const bool vibration = unitCode == 0 || (unitCode >= 101 && unitCode <= 103) || (unitCode >= 111 && unitCode <= 113);
  UINT id = 0;
  // Of the codes outside the vibration groups only 104 has a label, and there the orbit unit and
  // unit system play no part.
  if (!vibration) {
    if (unitCode != 104) return false;
    id = 1290;
  } else {
    const bool si = unitSystem == 1;
    // The unit code no longer matters here. The SI ids rise with the orbit unit while the imperial
    // ones fall, so one cannot be had from the other by a fixed offset: velocity is 1285 in SI and
    // 1288 otherwise.
    switch (orbitUnit) {
      case kUnitDisplacement:
        id = si ? 1284 : 1289;
        break;
      case kUnitVelocity:
        id = si ? 1285 : 1288;
        break;
      case kUnitAcceleration:
        id = si ? 1286 : 1287;
        break;
      case kUnitOwn:
        id = 1290;
        break;
      default:
        return false;
    }
  }
  *text = ovoText(language, id);
  return true;
}

// ---- COV_AxeAttr ----

COV_AxeAttr::COV_AxeAttr(std::u16string streamName) : CStgParams(std::move(streamName), kTitleAxeAttr) { Rebuild(); }

// GetTextColor and GetFillColor read v directly while the font and pens are copies made here.
// Without this call after a change of v the two would disagree.
void COV_AxeAttr::Rebuild() {
  font_.Create(kFace, v.textHeight, v.textColor);
  linePen_.Create(1, v.lineColor);
  fillPen_.Create(3, v.fillColor);
}

void COV_AxeAttr::SetDefaults() {
  v = Values{};
  Rebuild();
}

HRESULT COV_AxeAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kAxeAttrBytes);
  w.i32(kOvoStgVersion);
  w.u32(v.lineColor);
  w.u32(v.fillColor);
  w.u32(v.textColor);
  w.i32(v.textHeight);
  return w.writeTo(stream);
}

HRESULT COV_AxeAttr::Read(IStream* stream) {
  uint8_t b[kAxeAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  v.lineColor = r.u32();
  v.fillColor = r.u32();
  v.textColor = r.u32();
  v.textHeight = r.i32();
  Rebuild();
  return S_OK;
}

// ---- COV_PaneAttr ----

COV_PaneAttr::COV_PaneAttr(std::u16string streamName, COLORREF defaultBack)
    : CStgParams(std::move(streamName), kTitlePaneAttr), defaultBack_(defaultBack) {
  // The initialiser of backColor is the screen colour, so the device's own must be set before the
  // brush is built.
  v.backColor = defaultBack_;
  Rebuild();
}

void COV_PaneAttr::Rebuild() {
  framePen_.Create(1, v.frameColor);
  backBrush_.Create(v.backColor);
}

void COV_PaneAttr::SetDefaults() {
  // The order matters: the fresh Values bring the screen background, and the next line puts the
  // device's colour over it, 0x00FFFFFF for a printer pane.
  v = Values{};
  v.backColor = defaultBack_;
  Rebuild();
}

// The grid byte comes straight after the version, so the colours lie at bytes 5 and 9 and the
// record ends at 13.
HRESULT COV_PaneAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kPaneAttrBytes);
  w.i32(kOvoStgVersion);
  w.u8(v.grid);
  w.u32(v.frameColor);
  w.u32(v.backColor);
  return w.writeTo(stream);
}

HRESULT COV_PaneAttr::Read(IStream* stream) {
  uint8_t b[kPaneAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  v.grid = r.u8();
  v.frameColor = r.u32();
  v.backColor = r.u32();
  Rebuild();
  return S_OK;
}

// ---- COV_LineAttr ----

COV_LineAttr::COV_LineAttr(std::u16string streamName) : CStgParams(std::move(streamName), kTitleLineAttr) { Rebuild(); }

// graphPen_ serves several line slots of the interface, so a new graph colour shows in all of them
// at once.
void COV_LineAttr::Rebuild() {
  graphPen_.Create(1, v.graphColor);
  markPen_.Create(1, v.markColor);
  markPathPen_.Create(1, v.markPathColor);
  cursorPen_.Create(1, v.cursorColor);
}

void COV_LineAttr::SetDefaults() {
  v = Values{};
  Rebuild();
}

HRESULT COV_LineAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kLineAttrBytes);
  w.i32(kOvoStgVersion);
  w.u32(v.graphColor);
  w.u32(v.markColor);
  w.u32(v.markPathColor);
  w.u32(v.cursorColor);
  return w.writeTo(stream);
}

HRESULT COV_LineAttr::Read(IStream* stream) {
  uint8_t b[kLineAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  v.graphColor = r.u32();
  v.markColor = r.u32();
  v.markPathColor = r.u32();
  v.cursorColor = r.u32();
  Rebuild();
  return S_OK;
}

// ---- COV_LabelAttr ----

COV_LabelAttr::COV_LabelAttr(std::u16string streamName) : CStgParams(std::move(streamName), kTitleLabelAttr) {
  Rebuild();
}

void COV_LabelAttr::Rebuild() {
  font_.Create(kFace, v.textHeight, v.textColor);
  tickPen_.Create(2, v.tickColor);
  backBrush_.Create(v.backColor);
}

void COV_LabelAttr::SetDefaults() {
  v = Values{};
  Rebuild();
}

// The axis, line and label records are each 20 bytes with the same version, so neither length nor
// version tells them apart; only the stream name does. Here the text colour and height come first,
// unlike in the axis record.
HRESULT COV_LabelAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kLabelAttrBytes);
  w.i32(kOvoStgVersion);
  w.u32(v.textColor);
  w.i32(v.textHeight);
  w.u32(v.backColor);
  w.u32(v.tickColor);
  return w.writeTo(stream);
}

HRESULT COV_LabelAttr::Read(IStream* stream) {
  uint8_t b[kLabelAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  v.textColor = r.u32();
  v.textHeight = r.i32();
  v.backColor = r.u32();
  v.tickColor = r.u32();
  Rebuild();
  return S_OK;
}

// ---- COV_PictAttr ----

COV_PictAttr::COV_PictAttr(int device)
    : CStgCombiParams({}, device == 1 ? u"PrnPictAttr" : u"ScrPictAttr",
                      device == 1 ? kTitlePrinterPictAttr : kTitleScreenPictAttr),
      device_(device),
      axe_(streamOf(device, u"AxeAttr")),
      pane_(streamOf(device, u"PaneAttr"), device == 1 ? kPrinterBackColor : kScreenBackColor),
      line_(streamOf(device, u"LineAttr")),
      label_(streamOf(device, u"HandLabelAttr")) {}

// Each part rebuilds its own drawing objects, and the pane returns to the background of its
// device.
void COV_PictAttr::SetSubDefaults() {
  axe_.SetDefaults();
  pane_.SetDefaults();
  line_.SetDefaults();
  label_.SetDefaults();
}

// The four saves run one after another even when an earlier one fails. If pane and labels both
// fail, the pane's code is returned.
HRESULT COV_PictAttr::WriteSub(IStorage* sub) {
  const HRESULT a = axe_.Save(sub);
  const HRESULT p = pane_.Save(sub);
  const HRESULT l = line_.Save(sub);
  const HRESULT h = label_.Save(sub);
  return firstFailure({a, p, l, h});
}

// A part that fails does not keep the later ones from loading, so a failure code can come with
// some parts freshly loaded.
HRESULT COV_PictAttr::ReadSub(IStorage* sub) {
  const HRESULT a = axe_.Load(sub);
  const HRESULT p = pane_.Load(sub);
  const HRESULT l = line_.Load(sub);
  const HRESULT h = label_.Load(sub);
  return firstFailure({a, p, l, h});
}

// Copies the framing's part and the values, not the fonts, pens and brushes. The pane's default
// background is not copied either: a printer record assigned from the screen takes the screen's
// background, and a later SetSubDefaults makes it white again.
void COV_PictAttr::Assign(const COV_PictAttr& other) {
  if (this == &other) return;
  CStgCombiParams::Assign(other);
  axe_.CStgParams::Assign(other.axe_);
  pane_.CStgParams::Assign(other.pane_);
  line_.CStgParams::Assign(other.line_);
  label_.CStgParams::Assign(other.label_);
  axe_.v = other.axe_.v;
  pane_.v = other.pane_.v;
  line_.v = other.line_.v;
  label_.v = other.label_.v;
  // Must come after the four value copies, since the drawing objects are made from them.
  RebuildAll();
}

// For callers that change the parts' values directly through Axe, Pane, Line or Label.
void COV_PictAttr::RebuildAll() {
  axe_.Rebuild();
  pane_.Rebuild();
  line_.Rebuild();
  label_.Rebuild();
}

}  // namespace ovo
