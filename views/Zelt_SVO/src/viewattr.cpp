/*
 * Builds, copies and stores the drawing attributes of one picture, for the screen or for the
 * printer. The plain values of a record sit in its member v, and its pens, brushes and fonts are
 * derived from them, so the code here that changes v goes on to UpdateGdiObjects. Writing and
 * reading use a fixed byte layout that starts with a four-byte version, and a refused stream
 * leaves the record's values as they were. The picture has no bytes of its own: it hands defaults,
 * copying, saving and loading on to its five records.
 */
#include "viewattr.h"

namespace svo {

using qx::chart::kStgErrBadCount;
using qx::chart::kStgErrVersion;
using qx::chart::kStgVersion;
using qx::chart::StgReader;
using qx::chart::StgWriter;

namespace {

constexpr const char* kFace = "Arial";

// The record's bytes read whole: the version first, then the rest of the layout.
HRESULT readRecord(IStream* stream, uint8_t* buffer, size_t size) {
  return qx::chart::ReadVersionedBytes(stream, buffer, size);
}

// Any device other than 1 counts as the screen: for "AxeAttr", 1 gives "PrnAxeAttr" and 0 gives
// "ScrAxeAttr". The picture passes device_ in while its members are being initialised, so device_
// has to stay declared before the records.
std::u16string streamOf(int device, const char16_t* name) {
  return (device == 1 ? u"Prn" : u"Scr") + std::u16string(name);
}

// The first failure of the results, else S_OK.
HRESULT firstFailure(std::initializer_list<HRESULT> results) {
  // The list holds results that are already computed, so nothing is cut short here. A success code
  // other than S_OK is not passed on.
  for (HRESULT hr : results)
    if (FAILED(hr)) return hr;
  return S_OK;
}

}  // namespace

// Both ends are included: 9 and 36 pass, 8 and 37 do not. The stream readers and the automation
// setters share this test, so a height set by a host can also be read back from a stream.
bool IsValidTextHeight(int32_t height) { return height >= kMinTextHeight && height <= kMaxTextHeight; }
bool IsValidMaskWidth(int32_t width) { return width >= kMinMaskWidth && width <= kMaxMaskWidth; }

// ---- CSV_AxeAttr ----

CSV_AxeAttr::CSV_AxeAttr(std::u16string streamName) : CStgParams(std::move(streamName), kTitleAxeAttr) {
  UpdateGdiObjects();
}

// The font and pens are not taken from the other record but made anew from the copied values.
CSV_AxeAttr::CSV_AxeAttr(const CSV_AxeAttr& other) : IAxeAttr(), CStgParams(other), v(other.v) { UpdateGdiObjects(); }

// Only the values move. The base part is not assigned, so a printer record given the screen's
// values still belongs to its own "Prn" stream.
CSV_AxeAttr& CSV_AxeAttr::operator=(const CSV_AxeAttr& other) {
  if (this == &other) return *this;
  v = other.v;
  UpdateGdiObjects();
  return *this;
}

// Has to follow a change of v made from outside too: GetFont and the pen getters hand out these
// cached objects, while GetTextColor and GetFillColor read v directly.
void CSV_AxeAttr::UpdateGdiObjects() {
  font_.Create(kFace, v.AxeTextHeight, v.AxeTextColor);
  axePen_.Create(1, v.AxeColor);
  fillPen_.Create(3, v.FillAxeColor);
}

void CSV_AxeAttr::SetDefaults() {
  v = Values{};
  UpdateGdiObjects();
}

HRESULT CSV_AxeAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // The version and four fields of four bytes each: 5 x 4 = 20. The order has to match Read field
  // for field.
  StgWriter w(kAxeAttrBytes);
  w.i32(kStgVersion);
  w.u32(v.AxeColor);
  w.u32(v.FillAxeColor);
  w.u32(v.AxeTextColor);
  w.i32(v.AxeTextHeight);
  return w.writeTo(stream);
}

HRESULT CSV_AxeAttr::Read(IStream* stream) {
  uint8_t b[kAxeAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  // The first 4 bytes are the version, which readRecord has dealt with, so the fields start at b +
  // 4.
  StgReader r(b + 4, sizeof b - 4);
  Values n;
  n.AxeColor = r.u32();
  n.FillAxeColor = r.u32();
  n.AxeTextColor = r.u32();
  n.AxeTextHeight = r.i32();
  // Tested while the values are still in n: a stored height of 40 is refused here, and v and the
  // font stay untouched.
  if (!IsValidTextHeight(n.AxeTextHeight)) return kStgErrBadCount;
  v = n;
  UpdateGdiObjects();
  return S_OK;
}

// ---- CSV_PaneAttr ----

CSV_PaneAttr::CSV_PaneAttr(std::u16string streamName, COLORREF defaultBack)
    : CStgParams(std::move(streamName), kTitlePaneAttr), defaultBack_(defaultBack) {
  v.BackColor = defaultBack_;
  UpdateGdiObjects();
}

CSV_PaneAttr::CSV_PaneAttr(const CSV_PaneAttr& other)
    : IPaneAttr(), CStgParams(other), v(other.v), defaultBack_(other.defaultBack_) {
  UpdateGdiObjects();
}

// defaultBack_ stays with the target as well: a printer pane that was given the screen's values
// turns white again on SetDefaults.
CSV_PaneAttr& CSV_PaneAttr::operator=(const CSV_PaneAttr& other) {
  if (this == &other) return *this;
  v = other.v;
  UpdateGdiObjects();
  return *this;
}

void CSV_PaneAttr::UpdateGdiObjects() {
  framePen_.Create(1, v.FrameColor);
  backBrush_.Create(v.BackColor);
  wallFramePen_.Create(1, v.WallFrameColor);
  wallBackBrush_.Create(v.WallBackColor);
}

void CSV_PaneAttr::SetDefaults() {
  v = Values{};
  // Values{} brings the screen's background, so the pane's own has to replace it before the
  // brushes are made.
  v.BackColor = defaultBack_;
  UpdateGdiObjects();
}

HRESULT CSV_PaneAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // The version, one switch byte and four colours: 4 + 1 + 4 x 4 = 21.
  StgWriter w(kPaneAttrBytes);
  w.i32(kStgVersion);
  w.u8(v.Grid ? 1 : 0);
  w.u32(v.FrameColor);
  w.u32(v.BackColor);
  w.u32(v.WallFrameColor);
  w.u32(v.WallBackColor);
  return w.writeTo(stream);
}

HRESULT CSV_PaneAttr::Read(IStream* stream) {
  uint8_t b[kPaneAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  // No field of this record has a forbidden value, so v is filled directly; a failed read has
  // already returned. Any nonzero byte switches the grid on.
  v.Grid = r.u8() != 0;
  v.FrameColor = r.u32();
  v.BackColor = r.u32();
  v.WallFrameColor = r.u32();
  v.WallBackColor = r.u32();
  UpdateGdiObjects();
  return S_OK;
}

// ---- CSV_LineAttr ----

CSV_LineAttr::CSV_LineAttr(std::u16string streamName) : CStgParams(std::move(streamName), kTitleLineAttr) {
  UpdateGdiObjects();
}

CSV_LineAttr::CSV_LineAttr(const CSV_LineAttr& other) : IGrLineAttr(), CStgParams(other), v(other.v) {
  UpdateGdiObjects();
}

CSV_LineAttr& CSV_LineAttr::operator=(const CSV_LineAttr& other) {
  if (this == &other) return *this;
  v = other.v;
  UpdateGdiObjects();
  return *this;
}

// Only the mask pen takes its width from the values. FillBandColor and IsFillBand get no object
// here; they are handed out as plain values.
void CSV_LineAttr::UpdateGdiObjects() {
  signalPen_.Create(1, v.SignalColor);
  activePen_.Create(1, v.ActiveSignalColor);
  fillPen_.Create(1, v.FillSignalColor);
  maskPen_.Create(v.SpectrumMaskWidth, v.SpectrumMaskColor);
  bandPen_.Create(1, v.BandLineColor);
  cursorPen_.Create(1, v.CursorColor);
}

void CSV_LineAttr::SetDefaults() {
  v = Values{};
  UpdateGdiObjects();
}

HRESULT CSV_LineAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // The version, eight fields of four bytes and one switch byte: 4 + 8 x 4 + 1 = 37.
  StgWriter w(kLineAttrBytes);
  w.i32(kStgVersion);
  w.u32(v.SignalColor);
  w.u32(v.ActiveSignalColor);
  w.u32(v.FillSignalColor);
  w.u32(v.SpectrumMaskColor);
  w.i32(v.SpectrumMaskWidth);
  w.u32(v.BandLineColor);
  w.u32(v.FillBandColor);
  w.u8(v.IsFillBand ? 1 : 0);
  w.u32(v.CursorColor);
  return w.writeTo(stream);
}

HRESULT CSV_LineAttr::Read(IStream* stream) {
  uint8_t b[kLineAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  Values n;
  n.SignalColor = r.u32();
  n.ActiveSignalColor = r.u32();
  n.FillSignalColor = r.u32();
  n.SpectrumMaskColor = r.u32();
  n.SpectrumMaskWidth = r.i32();
  n.BandLineColor = r.u32();
  n.FillBandColor = r.u32();
  n.IsFillBand = r.u8() != 0;
  n.CursorColor = r.u32();
  if (!IsValidMaskWidth(n.SpectrumMaskWidth)) return kStgErrBadCount;
  v = n;
  UpdateGdiObjects();
  return S_OK;
}

// ---- CSV_LabelAttr ----

CSV_LabelAttr::CSV_LabelAttr(bool hand, std::u16string streamName)
    : CStgParams(std::move(streamName), kTitleLabelAttr), hand_(hand) {
  // Values starts with the hand colour, so the automatic kind needs its blue (0x00FF0000 in the
  // 0x00BBGGRR order of a COLORREF) before the brushes are made.
  v.ActiveLabelBackColor = hand_ ? 0x00979797 : 0x00FF0000;
  UpdateGdiObjects();
}

CSV_LabelAttr::CSV_LabelAttr(const CSV_LabelAttr& other)
    : ILabelAttr(), CStgParams(other), v(other.v), hand_(other.hand_) {
  UpdateGdiObjects();
}

CSV_LabelAttr& CSV_LabelAttr::operator=(const CSV_LabelAttr& other) {
  if (this == &other) return *this;
  v = other.v;
  UpdateGdiObjects();
  return *this;
}

void CSV_LabelAttr::UpdateGdiObjects() {
  font_.Create(kFace, v.LabelTextHeight, v.LabelTextColor);
  markPen_.Create(2, v.LabelMarkColor);
  backBrush_.Create(v.LabelBackColor);
  activeBackBrush_.Create(v.ActiveLabelBackColor);
}

void CSV_LabelAttr::SetDefaults() {
  v = Values{};
  v.ActiveLabelBackColor = hand_ ? 0x00979797 : 0x00FF0000;
  UpdateGdiObjects();
}

HRESULT CSV_LabelAttr::Write(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StgWriter w(kLabelAttrBytes);
  w.i32(kStgVersion);
  w.u8(hand_ ? 1 : 0);
  w.u32(v.LabelTextColor);
  w.i32(v.LabelTextHeight);
  w.u32(v.LabelBackColor);
  w.u32(v.ActiveLabelBackColor);
  w.u32(v.LabelMarkColor);
  return w.writeTo(stream);
}

HRESULT CSV_LabelAttr::Read(IStream* stream) {
  uint8_t b[kLabelAttrBytes];
  const HRESULT hr = readRecord(stream, b, sizeof b);
  if (FAILED(hr)) return hr;
  StgReader r(b + 4, sizeof b - 4);
  // It still has to be stepped over: without this the fields after it would be read one byte too
  // early.
  r.skip(1);  // the kind is the record's own
  Values n;
  n.LabelTextColor = r.u32();
  n.LabelTextHeight = r.i32();
  n.LabelBackColor = r.u32();
  n.ActiveLabelBackColor = r.u32();
  n.LabelMarkColor = r.u32();
  if (!IsValidTextHeight(n.LabelTextHeight)) return kStgErrBadCount;
  v = n;
  UpdateGdiObjects();
  return S_OK;
}

// ---- CSV_PictAttr ----

CSV_PictAttr::CSV_PictAttr(int device)
    : CStgCombiParams(u"", device == 1 ? u"PrnPictAttr" : u"ScrPictAttr",
                      device == 1 ? kTitlePrinterPictAttr : kTitleScreenPictAttr),
      device_(device == 1 ? 1 : 0),
      axe_(streamOf(device_, u"AxeAttr")),
      pane_(streamOf(device_, u"PaneAttr"), device_ == 1 ? kPrinterBackColor : kScreenBackColor),
      line_(streamOf(device_, u"LineAttr")),
      handLabel_(true, streamOf(device_, u"HandLabelAttr")),
      autoLabel_(false, streamOf(device_, u"AutoLabelAttr")) {}

CSV_PictAttr::CSV_PictAttr(const CSV_PictAttr& other)
    : IPictAttr(),
      CStgCombiParams(other),
      device_(other.device_),
      axe_(other.axe_),
      pane_(other.pane_),
      line_(other.line_),
      handLabel_(other.handLabel_),
      autoLabel_(other.autoLabel_) {}

CSV_PictAttr& CSV_PictAttr::operator=(const CSV_PictAttr& other) {
  if (this == &other) return *this;
  // Takes over the base part of the picture. device_ is left alone, and the five assignments below
  // leave the records' stream names alone.
  CStgCombiParams::Assign(other);
  axe_ = other.axe_;
  pane_ = other.pane_;
  line_ = other.line_;
  handLabel_ = other.handLabel_;
  autoLabel_ = other.autoLabel_;
  return *this;
}

void CSV_PictAttr::SetDefaults() { SetSubDefaults(); }

void CSV_PictAttr::SetSubDefaults() {
  axe_.SetDefaults();
  pane_.SetDefaults();
  line_.SetDefaults();
  handLabel_.SetDefaults();
  autoLabel_.SetDefaults();
}

// The stream is only tested for null; the values travel through WriteSub and ReadSub.
HRESULT CSV_PictAttr::Write(IStream* stream) { return stream ? S_OK : E_INVALIDARG; }
HRESULT CSV_PictAttr::Read(IStream* stream) { return stream ? S_OK : E_INVALIDARG; }

HRESULT CSV_PictAttr::WriteSub(IStorage* sub) {
  // There is no early return: if the pane fails, the lines and labels are still saved, and the
  // pane's error is the answer.
  const HRESULT a = axe_.Save(sub);
  const HRESULT p = pane_.Save(sub);
  const HRESULT l = line_.Save(sub);
  const HRESULT h = handLabel_.Save(sub);
  const HRESULT m = autoLabel_.Save(sub);
  return firstFailure({a, p, l, h, m});
}

HRESULT CSV_PictAttr::ReadSub(IStorage* sub) {
  // The records load independently and nothing is rolled back: a failure of line_ does not undo
  // what axe_ and pane_ have just loaded.
  const HRESULT a = axe_.Load(sub);
  const HRESULT p = pane_.Load(sub);
  const HRESULT l = line_.Load(sub);
  const HRESULT h = handLabel_.Load(sub);
  const HRESULT m = autoLabel_.Load(sub);
  return firstFailure({a, p, l, h, m});
}

}  // namespace svo
