/*
 * Turns stored drawing values into the pens, brushes and fonts the charts draw with, and moves
 * those values to and from settings streams, one stream per attribute object. Plain values live in
 * v and the drawing tools are derived from them in Apply, so defaults, copying and a successful
 * Read all end there; code that changes v directly has to call Apply itself. Write and Read must
 * list the same fields in the same order, because the body carries no field names. CTV_PictAttr
 * groups five such objects for one device and passes defaults, saving, loading, copying and
 * comparing on to them.
 */
#include "pictattr.h"

#include "qxchart/stgparams.h"

namespace tvo {

using qx::chart::ReadStreamBytes;
using qx::chart::StgReader;
using qx::chart::StgWriter;

namespace {

// A device other than 0 counts as the printer: device 1 with "AxisAttr" gives "PrnAxisAttr". The
// result names the settings stream, so a changed prefix or suffix no longer finds what was saved
// before.
std::u16string deviceName(int device, const char16_t* suffix) {
  return std::u16string(device == 0 ? u"Scr" : u"Prn") + suffix;
}

// Reads exactly n bytes of the body; a cut body is TVO_E_STG_READ.
template <size_t N>
HRESULT readBody(IStream* stream, uint8_t (&body)[N]) {
  // A null stream is answered before ReadStreamBytes sees it. N comes from the array type, so the
  // count asked for cannot differ from the buffer's size.
  if (!stream) return E_INVALIDARG;
  return ReadStreamBytes(stream, body, N);
}

}  // namespace

// ---- Axes ----

CTV_AxisAttr::CTV_AxisAttr(std::u16string streamName, int32_t caption) : CStgParams(std::move(streamName), caption) {
  CTV_AxisAttr::SetDefaults();
}

// The pen widths are fixed here and are not part of the stream. The tools are re-created in place,
// so pointers handed out by GetFont, GetAxePen and GetFillPen still point at the same members
// afterwards.
void CTV_AxisAttr::Apply() {
  font_.Create(kAttrFontFace, v.textHeight, v.textColor);
  linePen_.Create(1, v.lineColor);
  fillPen_.Create(3, v.fillColor);
}

void CTV_AxisAttr::SetDefaults() {
  v = {};
  Apply();
}

void CTV_AxisAttr::CopyFrom(const CTV_AxisAttr& other) {
  if (&other == this) return;
  v = other.v;
  Apply();
}

HRESULT CTV_AxisAttr::Write(IStream* stream) {
  // Four fields of 4 bytes make the 16 of kAxisBodyBytes. Read asks for exactly that many, so the
  // constant, Write and Read have to change together.
  StgWriter w(kAxisBodyBytes);
  w.u32(v.lineColor);
  w.u32(v.fillColor);
  w.u32(v.textColor);
  w.i32(v.textHeight);
  return w.writeTo(stream);
}

HRESULT CTV_AxisAttr::Read(IStream* stream) {
  uint8_t body[kAxisBodyBytes];
  // The whole body is fetched before a field is touched, so a failed read leaves both the values
  // and the drawing tools as they were.
  const HRESULT hr = readBody(stream, body);
  if (FAILED(hr)) return hr;
  StgReader r(body, sizeof body);
  v.lineColor = r.u32();
  v.fillColor = r.u32();
  v.textColor = r.u32();
  v.textHeight = r.i32();
  Apply();
  return S_OK;
}

// ---- Pane ----

CTV_PaneAttr::CTV_PaneAttr(std::u16string streamName, int32_t caption) : CStgParams(std::move(streamName), caption) {
  CTV_PaneAttr::SetDefaults();
}

void CTV_PaneAttr::Apply() {
  framePen_.Create(1, v.frameColor);
  wallFramePen_.Create(1, v.wallFrameColor);
  backBrush_.Create(v.backColor);
  wallBackBrush_.Create(v.wallBackColor);
}

void CTV_PaneAttr::SetDefaults() {
  v = {};
  Apply();
}

void CTV_PaneAttr::CopyFrom(const CTV_PaneAttr& other) {
  if (&other == this) return;
  v = other.v;
  Apply();
}

HRESULT CTV_PaneAttr::Write(IStream* stream) {
  StgWriter w(kPaneBodyBytes);
  // The flag takes one byte and the four colours 4 bytes each: 1 + 4 * 4 = 17. Read accepts a
  // non-zero byte as true.
  w.u8(v.grid ? 1 : 0);
  w.u32(v.frameColor);
  w.u32(v.backColor);
  w.u32(v.wallFrameColor);
  w.u32(v.wallBackColor);
  return w.writeTo(stream);
}

HRESULT CTV_PaneAttr::Read(IStream* stream) {
  uint8_t body[kPaneBodyBytes];
  const HRESULT hr = readBody(stream, body);
  if (FAILED(hr)) return hr;
  StgReader r(body, sizeof body);
  v.grid = r.u8() != 0;
  v.frameColor = r.u32();
  v.backColor = r.u32();
  v.wallFrameColor = r.u32();
  v.wallBackColor = r.u32();
  Apply();
  return S_OK;
}

// ---- Lines ----

CTV_LineAttr::Values CTV_LineAttr::Defaults() {
  return {{{0x00FF00, 1, 1, 1},
           {0x0000C4, 4, 1, 1},
           {0xC40000, 3, 1, 1},
           {0xFFFF00, 0, 0, 1},
           {0x00FFFF, 0, 0, 1},
           {0x0000FF, 0, 0, 1},
           {0x00FFFF, 1, 0, 2}}};
}

CTV_LineAttr::CTV_LineAttr(std::u16string streamName, int32_t caption) : CStgParams(std::move(streamName), caption) {
  CTV_LineAttr::SetDefaults();
}

void CTV_LineAttr::Apply() {
  for (int i = 0; i < kLineCount; ++i) {
    const Line& l = v[static_cast<size_t>(i)];
    const UINT style = (i < kLineCount - 1 && l.points) ? qx::chart::PS_SOLID : l.style;
    pens_[static_cast<size_t>(i)].Create(l.width, l.color, style);
  }
}

void CTV_LineAttr::SetDefaults() {
  v = Defaults();
  Apply();
}

void CTV_LineAttr::CopyFrom(const CTV_LineAttr& other) {
  if (&other == this) return;
  v = other.v;
  Apply();
}

HRESULT CTV_LineAttr::Write(IStream* stream) {
  StgWriter w(kLineBodyBytes);
  // The body is grouped by field, not by line: seven colours, then seven styles, flags and widths,
  // 7 * (4 + 2 + 1 + 4) = 77 bytes. Read needs the same four loops in the same order.
  for (const Line& l : v) w.u32(l.color);
  for (const Line& l : v) w.i16(static_cast<int16_t>(l.style));
  for (const Line& l : v) w.u8(l.points);
  for (const Line& l : v) w.i32(l.width);
  return w.writeTo(stream);
}

HRESULT CTV_LineAttr::Read(IStream* stream) {
  uint8_t body[kLineBodyBytes];
  const HRESULT hr = readBody(stream, body);
  if (FAILED(hr)) return hr;
  StgReader r(body, sizeof body);
  for (Line& l : v) l.color = r.u32();
  // The cast undoes the one in Write, so a style above 32767 survives the signed 16-bit field:
  // 0xFFFF is written as -1 and comes back as 0xFFFF.
  for (Line& l : v) l.style = static_cast<uint16_t>(r.i16());
  for (Line& l : v) l.points = r.u8();
  for (Line& l : v) l.width = r.i32();
  Apply();
  return S_OK;
}

// ---- Labels ----

CTV_LabelAttr::Values CTV_LabelAttr::Defaults(bool hand) {
  Values d;
  d.hand = hand;
  // Only the active background differs by kind: blue for automatic labels, the grey of Values for
  // hand labels.
  if (!hand) d.activeBackColor = 0xFF0000;
  return d;
}

CTV_LabelAttr::CTV_LabelAttr(std::u16string streamName, bool hand, int32_t caption)
    : CStgParams(std::move(streamName), caption), builtHand_(hand) {
  CTV_LabelAttr::SetDefaults();
}

void CTV_LabelAttr::Apply() {
  font_.Create(kAttrFontFace, v.textHeight, v.textColor);
  markPen_.Create(2, v.markColor);
  backBrush_.Create(v.backColor);
  activeBackBrush_.Create(v.activeBackColor);
}

void CTV_LabelAttr::SetDefaults() {
  // Read and CopyFrom can overwrite v.hand, so a reset goes by builtHand_, which is set once in
  // the constructor.
  v = Defaults(builtHand_);
  Apply();
}

void CTV_LabelAttr::CopyFrom(const CTV_LabelAttr& other) {
  if (&other == this) return;
  v = other.v;
  Apply();
}

HRESULT CTV_LabelAttr::Write(IStream* stream) {
  StgWriter w(kLabelBodyBytes);
  w.u8(v.hand ? 1 : 0);
  w.u32(v.textColor);
  w.i32(v.textHeight);
  w.u32(v.backColor);
  w.u32(v.activeBackColor);
  w.u32(v.markColor);
  return w.writeTo(stream);
}

HRESULT CTV_LabelAttr::Read(IStream* stream) {
  uint8_t body[kLabelBodyBytes];
  const HRESULT hr = readBody(stream, body);
  if (FAILED(hr)) return hr;
  StgReader r(body, sizeof body);
  v.hand = r.u8() != 0;
  v.textColor = r.u32();
  v.textHeight = r.i32();
  v.backColor = r.u32();
  v.activeBackColor = r.u32();
  v.markColor = r.u32();
  Apply();
  return S_OK;
}

// ---- The set ----

CTV_PictAttr::CTV_PictAttr(int device, int32_t caption)
    : CStgCombiParams(u"", device == 0 ? kScrPictAttr : kPrnPictAttr,
                      caption >= 0 ? caption : (device == 0 ? kScreenPictCaption : kPrinterPictCaption)),
      handLabel(deviceName(device, u"HandLabelAttr"), true),
      autoLabel(deviceName(device, u"AutoLabelAttr"), false),
      axis(deviceName(device, u"AxisAttr")),
      pane(deviceName(device, u"PaneAttr")),
      line(deviceName(device, u"LineAttr")),
      device_(device == 0 ? 0 : 1) {}

void CTV_PictAttr::SetSubDefaults() {
  axis.SetDefaults();
  pane.SetDefaults();
  line.SetDefaults();
  handLabel.SetDefaults();
  autoLabel.SetDefaults();
}

void CTV_PictAttr::Apply() {
  axis.Apply();
  pane.Apply();
  line.Apply();
  handLabel.Apply();
  autoLabel.Apply();
}

HRESULT CTV_PictAttr::SaveSub(IStorage* sub) {
  HRESULT first = S_OK;
  for (CStgParams* m : {static_cast<CStgParams*>(&axis), static_cast<CStgParams*>(&pane),
                        static_cast<CStgParams*>(&line), static_cast<CStgParams*>(&handLabel),
                        static_cast<CStgParams*>(&autoLabel)}) {
    const HRESULT hr = m->Save(sub);
    // Only real failures count here; a success code such as S_FALSE is passed over, unlike in
    // LoadSub, which keeps the first answer that is not S_OK.
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

HRESULT CTV_PictAttr::LoadSub(IStorage* sub) {
  // The members' result travels in memberAnswer_, not in the return value: this method answers
  // S_OK, and Load picks the member result up afterwards.
  memberAnswer_ = S_OK;
  for (CStgParams* m : {static_cast<CStgParams*>(&axis), static_cast<CStgParams*>(&pane),
                        static_cast<CStgParams*>(&line), static_cast<CStgParams*>(&handLabel),
                        static_cast<CStgParams*>(&autoLabel)}) {
    const HRESULT hr = m->Load(sub);
    if (hr != S_OK && memberAnswer_ == S_OK) memberAnswer_ = hr;
  }
  // Each member that could not be read took its own defaults; the others stay as loaded.
  return S_OK;
}

HRESULT CTV_PictAttr::Load(IStorage* storage) {
  // Cleared before the base runs as well, so an answer left by an earlier load cannot be reported
  // if LoadSub is not reached.
  memberAnswer_ = S_OK;
  const HRESULT hr = CStgCombiParams::Load(storage);
  return hr == S_OK ? memberAnswer_ : hr;
}

// Only values are copied. device_ and the stream names stay, so a printer set filled from the
// screen set still saves under its own names.
void CTV_PictAttr::CopyFrom(const CTV_PictAttr& other) {
  if (&other == this) return;
  axis.CopyFrom(other.axis);
  pane.CopyFrom(other.pane);
  line.CopyFrom(other.line);
  handLabel.CopyFrom(other.handLabel);
  autoLabel.CopyFrom(other.autoLabel);
}

// The device plays no part: a screen set and a printer set that both hold their defaults compare
// equal.
bool CTV_PictAttr::SameValues(const CTV_PictAttr& other) const {
  return axis.v == other.axis.v && pane.v == other.pane.v && line.v == other.line.v &&
         handLabel.v == other.handLabel.v && autoLabel.v == other.autoLabel.v;
}

}  // namespace tvo
