/*
 * Sets the defaults of three settings records and converts each to and from a byte body of fixed
 * length. The Bode and Nyquist records share the axis-range groups, which their Write and Read
 * handle first, through WriteGroups and ReadGroups, before the fields of their own. Nothing in a
 * body names its fields, so each Read must take them in the order and widths its Write used. Each
 * Read fetches the whole body into a local buffer before it assigns a field, so a failed fetch
 * leaves the record as it was.
 */
#include "dataattr.h"

#include "qxchart/stgparams.h"

namespace tvo {

using qx::chart::RangeRecord;
using qx::chart::ReadStreamBytes;
using qx::chart::StgReader;
using qx::chart::StgWriter;

namespace {

RangeRecord defaultGroup(double low, double high) {
  RangeRecord g;  // pairs (0, 1), both modes 1
  g.manualMin = low;
  g.manualMax = high;
  return g;
}

// Fills 12 bytes: two 32-bit values, two single bytes and two zeros, which readLabelOptions skips.
void writeLabelOptions(StgWriter& w, const TV_LabelOptions& o) {
  w.i32(o.kind);
  w.i32(o.options.orientation);
  w.u8(o.options.showValue);
  w.u8(o.options.showArgument);
  w.zeros(2);
}

TV_LabelOptions readLabelOptions(StgReader& r) {
  TV_LabelOptions o;
  o.kind = r.i32();
  o.options.orientation = r.i32();
  o.options.showValue = r.u8();
  o.options.showArgument = r.u8();
  r.skip(2);
  return o;
}

void writeCursor(StgWriter& w, const TV_CursorState& c) {
  w.u8(c.shown);
  w.u8(c.fixed);
  w.u8(c.type);
}

TV_CursorState readCursor(StgReader& r) {
  TV_CursorState c;
  c.shown = r.u8();
  c.fixed = r.u8();
  c.type = r.u8();
  return c;
}

}  // namespace

// ---- The groups ----

CTV_DataAttr::CTV_DataAttr(std::u16string streamName, int32_t caption) : CStgParams(std::move(streamName), caption) {
  // The qualified name marks that no override runs here: the derived part does not exist yet.
  // Derived constructors therefore call their own SetDefaults again.
  CTV_DataAttr::SetDefaults();
}

void CTV_DataAttr::SetDefaults() {
  groups_[kGroupFreq] = defaultGroup(0.0, 800.0);
  groups_[kGroupAmpl] = defaultGroup(0.0, 20.0);
  groups_[kGroupPhase] = defaultGroup(0.0, 360.0);
  // A copy by value, so it must follow the amplitude line; later changes to one group leave the
  // other alone.
  groups_[kGroupAmpl2] = groups_[kGroupAmpl];
}

void CTV_DataAttr::WriteGroups(StgWriter& w) const {
  for (const RangeRecord& g : groups_) w.range(g);
}

void CTV_DataAttr::ReadGroups(StgReader& r) {
  for (RangeRecord& g : groups_) {
    g = r.range();
    // A stored mode of 0 does not survive loading. A group with mode 0, data range 5 to 50 and
    // hand bounds 0 to 800 comes back with mode 1 and hand bounds 5 to 50.
    if (g.rangeMode == 0) {
      g.rangeMode = 1;
      g.manualMin = g.dataMin;
      g.manualMax = g.dataMax;
    }
  }
}

// ---- Bode ----

void CTV_BodeAttr::SetDefaults() {
  CTV_DataAttr::SetDefaults();
  xUnit = 0;
}

HRESULT CTV_BodeAttr::Write(IStream* stream) {
  // Four groups of 56 bytes and the 4-byte unit make the 228.
  StgWriter w(kBodeBodyBytes);
  WriteGroups(w);
  w.i32(xUnit);
  return w.writeTo(stream);
}

HRESULT CTV_BodeAttr::Read(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  uint8_t body[kBodeBodyBytes];
  const HRESULT hr = ReadStreamBytes(stream, body, sizeof body);
  if (FAILED(hr)) return hr;
  StgReader r(body, sizeof body);
  ReadGroups(r);
  xUnit = r.i32();
  return S_OK;
}

// ---- Nyquist ----

void CTV_NyquistAttr::SetDefaults() {
  CTV_DataAttr::SetDefaults();
  xUnit = 0;
  showLabels = 1;
  showCurrentVector = 1;
  showReferenceVector = 1;
  showChangeVector = 0;
  showScatterCircle = 1;
  showCheckLevels = 0;
  labelKind = 0;
  hysteresis = 10.0;
}

HRESULT CTV_NyquistAttr::Write(IStream* stream) {
  StgWriter w(kNyquistBodyBytes);
  WriteGroups(w);
  w.i32(xUnit);
  // The order of these seven bytes is the stored format and must match the pointer list in Read.
  for (uint8_t b : {showLabels, showCurrentVector, showReferenceVector, showChangeVector, showScatterCircle,
                    showCheckLevels, labelKind})
    w.u8(b);
  // The groups, the unit and the seven bytes end at 224 + 4 + 7 = 235; five zeros put the double
  // at offset 240, a multiple of 8, and the body ends at 248.
  w.zeros(5);
  w.f64(hysteresis);
  return w.writeTo(stream);
}

HRESULT CTV_NyquistAttr::Read(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  uint8_t body[kNyquistBodyBytes];
  const HRESULT hr = ReadStreamBytes(stream, body, sizeof body);
  if (FAILED(hr)) return hr;
  StgReader r(body, sizeof body);
  ReadGroups(r);
  xUnit = r.i32();
  for (uint8_t* b : {&showLabels, &showCurrentVector, &showReferenceVector, &showChangeVector, &showScatterCircle,
                     &showCheckLevels, &labelKind})
    *b = r.u8();
  r.skip(5);
  hysteresis = r.f64();
  return S_OK;
}

// ---- User ----

void CTV_UserAttr::SetDefaults() {
  diagramType = 1;
  listExtent = 75;
  nyquistCursor = {0, 0, 0};
  bodeCursor = {1, 0, 0};
  nyquistLabels = {};
  bodeLabels = {};
  cursorOptions = {};
  pageSetup = {};
}

HRESULT CTV_UserAttr::Write(IStream* stream) {
  StgWriter w(kUserBodyBytes);
  w.i32(diagramType);
  w.i32(listExtent);
  // Each cursor takes three bytes with no padding, so the label options start at offset 14 and the
  // later 32-bit fields are not aligned.
  writeCursor(w, nyquistCursor);
  writeCursor(w, bodeCursor);
  writeLabelOptions(w, nyquistLabels);
  writeLabelOptions(w, bodeLabels);
  w.u8(cursorOptions.maximums);
  w.u8(cursorOptions.activeGraphOnly);
  w.zeros(2);
  w.i32(cursorOptions.count);
  w.u8(cursorOptions.selectedRange);
  w.zeros(3);
  // The page setup starts at offset 50: two 16-bit and four 32-bit values, 20 bytes, reach the 70
  // of the body.
  w.i16(pageSetup.orientation);
  w.i16(pageSetup.paperSize);
  w.i32(pageSetup.left);
  w.i32(pageSetup.top);
  w.i32(pageSetup.right);
  w.i32(pageSetup.bottom);
  return w.writeTo(stream);
}

HRESULT CTV_UserAttr::Read(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  uint8_t body[kUserBodyBytes];
  const HRESULT hr = ReadStreamBytes(stream, body, sizeof body);
  if (FAILED(hr)) return hr;
  StgReader r(body, sizeof body);
  diagramType = r.i32();
  listExtent = r.i32();
  nyquistCursor = readCursor(r);
  bodeCursor = readCursor(r);
  nyquistLabels = readLabelOptions(r);
  bodeLabels = readLabelOptions(r);
  cursorOptions.maximums = r.u8();
  cursorOptions.activeGraphOnly = r.u8();
  r.skip(2);
  cursorOptions.count = r.i32();
  cursorOptions.selectedRange = r.u8();
  r.skip(3);
  pageSetup.orientation = r.i16();
  pageSetup.paperSize = r.i16();
  pageSetup.left = r.i32();
  pageSetup.top = r.i32();
  pageSetup.right = r.i32();
  pageSetup.bottom = r.i32();
  return S_OK;
}

}  // namespace tvo
