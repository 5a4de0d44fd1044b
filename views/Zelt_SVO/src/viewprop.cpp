/*
 * Lets an automation host read and change the drawing attributes of the screen and printer
 * pictures through COM property objects. The host works on copies: getting a device property first
 * copies the live picture into a working copy, the property objects edit that copy, and putting
 * the device property back copies it into the live picture, which also rebuilds the pens, brushes
 * and fonts. So a change takes effect only after get, change and putref, in that order. The
 * property objects hold their records weakly and answer E_NOTIMPL once the copies are gone.
 */
#include "viewprop.h"

#include "qx/ui/color.h"

namespace svo {

namespace {

// Raised and lowered by the constructor and destructor of LiveObject, so an object that contains
// or derives from one is counted for exactly its lifetime. It is atomic because objects may be
// made and released on different threads.
std::atomic<LONG> g_liveObjects{0};

// A switch as automation sees it: 1 or 0.
VARIANT_BOOL asSwitch(bool on) { return on ? 1 : 0; }

// Shared body of the colour getters; field picks the member of the record's Values. A null out is
// reported before a vanished record, and on either failure *out is left unwritten.
template <class R>
HRESULT getColour(const std::weak_ptr<R>& record, OLE_COLOR* out, COLORREF R::Values::*field) {
  if (!out) return E_INVALIDARG;
  // The locked pointer keeps the whole picture alive until the call returns, even if the last
  // other owner lets go meanwhile.
  const std::shared_ptr<R> r = record.lock();
  if (!r) return E_NOTIMPL;
  *out = r->v.*field;
  return S_OK;
}

// Shared body of the colour setters. The pens and brushes are not rebuilt here, because the record
// belongs to a working copy; that happens when the copy is assigned to the live picture.
template <class R>
HRESULT putColour(const std::weak_ptr<R>& record, OLE_COLOR value, COLORREF R::Values::*field) {
  const std::shared_ptr<R> r = record.lock();
  if (!r) return E_NOTIMPL;
  COLORREF c = 0;
  // An OLE_COLOR may name a system colour instead of an RGB value. It is resolved here once, so
  // the getter later returns the resolved RGB and not the system index. The result goes to the
  // local c first, so a colour that cannot be translated leaves the record unchanged.
  if (FAILED(OleTranslateColor(value, nullptr, &c))) return E_INVALIDARG;
  r->v.*field = c;
  return S_OK;
}

// Works like getColour, for the int32_t members: text heights and the mask width.
template <class R>
HRESULT getLong(const std::weak_ptr<R>& record, LONG* out, int32_t R::Values::*field) {
  if (!out) return E_INVALIDARG;
  const std::shared_ptr<R> r = record.lock();
  if (!r) return E_NOTIMPL;
  *out = r->v.*field;
  return S_OK;
}

// Shared body of the number setters; valid is the range test that the stream readers also use. A
// vanished record is reported before a bad value.
template <class R>
HRESULT putLong(const std::weak_ptr<R>& record, LONG value, int32_t R::Values::*field, bool (*valid)(int32_t)) {
  const std::shared_ptr<R> r = record.lock();
  if (!r) return E_NOTIMPL;
  // A value out of range is refused, not clamped: a text height of 40 gives E_INVALIDARG and the
  // former height stays.
  if (!valid(value)) return E_INVALIDARG;
  r->v.*field = value;
  return S_OK;
}

// Answers 1 for on, where the usual VARIANT_TRUE is -1, so a caller has to test for nonzero.
template <class R>
HRESULT getSwitch(const std::weak_ptr<R>& record, VARIANT_BOOL* out, bool R::Values::*field) {
  if (!out) return E_INVALIDARG;
  const std::shared_ptr<R> r = record.lock();
  if (!r) return E_NOTIMPL;
  *out = asSwitch(r->v.*field);
  return S_OK;
}

template <class R>
HRESULT putSwitch(const std::weak_ptr<R>& record, VARIANT_BOOL value, bool R::Values::*field) {
  const std::shared_ptr<R> r = record.lock();
  if (!r) return E_NOTIMPL;
  // Any nonzero value means on, so both 1 and the usual VARIANT_TRUE (-1) are accepted.
  r->v.*field = value != 0;
  return S_OK;
}

// The property object of a record of the picture: created on first use, cached, handed out with
// a reference.
template <class I, class Make>
HRESULT cachedProp(const std::weak_ptr<CSV_PictAttr>& picture, qx::ComPtr<I>& cache, I** out, Make make) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Tested before the cache: a property object that was already made is no longer handed out once
  // the picture is gone.
  const std::shared_ptr<CSV_PictAttr> pict = picture.lock();
  if (!pict) return E_NOTIMPL;
  if (!cache) {
    // make runs only while the cache is empty, so repeated gets return the same object until a
    // putref replaces it. A null result means the allocation failed, as the create functions use
    // the non-throwing new.
    cache = make(pict);
    if (!cache) return E_OUTOFMEMORY;
  }
  // The caller receives a reference of its own to release; the cache keeps the other.
  return cache.CopyTo(out);
}

// Exchanges only the cached object and copies no values out of it. A null value empties the cache,
// and the next get then makes a fresh object on the picture's own record.
template <class I>
HRESULT replaceProp(qx::ComPtr<I>& cache, I* value) {
  cache = value;  // a reference on the new one, the old one released
  return S_OK;
}

// Late-bound putref: turns the plain IDispatch into the typed interface and calls the typed method
// on self. Null is passed through and clears the property.
template <class I>
HRESULT dispPutRef(IDispatch* value, HRESULT (CSvo_DeviceViewProp::*put)(I*), CSvo_DeviceViewProp* self) {
  if (!value) return (self->*put)(nullptr);
  qx::ComPtr<I> typed;
  const HRESULT hr = value->QueryInterface(QX_UUIDOF(I), typed.put_void());
  // An object of another kind is a bad argument to the host, whatever code QueryInterface gave.
  if (FAILED(hr)) return E_INVALIDARG;
  // typed gives up its reference when this function returns; the called method takes one of its
  // own for the cache.
  return (self->*put)(typed.get());
}

// A record is a member of the picture and has no allocation of its own. The aliasing constructor
// makes a pointer to the record that shares the picture's ownership count, so the weak pointer
// returned expires exactly when the picture does. The temporary shared pointer ends here, so a
// property object does not keep the picture alive.
template <class R>
std::weak_ptr<R> recordOf(const std::shared_ptr<CSV_PictAttr>& pict, R& record) {
  return std::shared_ptr<R>(pict, &record);
}

}  // namespace

LONG liveObjects() noexcept { return g_liveObjects.load(std::memory_order_acquire); }
LiveObject::LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_acq_rel); }
LiveObject::~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

// ---- CSvo_PaneProp ----

qx::ComPtr<ISvo_PaneProp> CSvo_PaneProp::create(std::weak_ptr<CSV_PaneAttr> record) {
  // If the allocation fails the result is an empty pointer, which cachedProp turns into
  // E_OUTOFMEMORY. attach takes over the new object's first reference without adding another.
  return qx::ComPtr<ISvo_PaneProp>::attach(new (std::nothrow) CSvo_PaneProp(std::move(record)));
}

using PaneV = CSV_PaneAttr::Values;
// The accessors only name a member of Values; null arguments, vanished records and conversions are
// dealt with in the shared helpers above.
HRESULT CSvo_PaneProp::get_Grid(VARIANT_BOOL* p) { return getSwitch(record_, p, &PaneV::Grid); }
HRESULT CSvo_PaneProp::put_Grid(VARIANT_BOOL v) { return putSwitch(record_, v, &PaneV::Grid); }
HRESULT CSvo_PaneProp::get_FrameColor(OLE_COLOR* p) { return getColour(record_, p, &PaneV::FrameColor); }
HRESULT CSvo_PaneProp::put_FrameColor(OLE_COLOR v) { return putColour(record_, v, &PaneV::FrameColor); }
HRESULT CSvo_PaneProp::get_BackColor(OLE_COLOR* p) { return getColour(record_, p, &PaneV::BackColor); }
HRESULT CSvo_PaneProp::put_BackColor(OLE_COLOR v) { return putColour(record_, v, &PaneV::BackColor); }
HRESULT CSvo_PaneProp::get_WallFrameColor(OLE_COLOR* p) { return getColour(record_, p, &PaneV::WallFrameColor); }
HRESULT CSvo_PaneProp::put_WallFrameColor(OLE_COLOR v) { return putColour(record_, v, &PaneV::WallFrameColor); }
HRESULT CSvo_PaneProp::get_WallBackColor(OLE_COLOR* p) { return getColour(record_, p, &PaneV::WallBackColor); }
HRESULT CSvo_PaneProp::put_WallBackColor(OLE_COLOR v) { return putColour(record_, v, &PaneV::WallBackColor); }

using PaneDisp = qx::DispBuilder<ISvo_PaneProp>;
// The get and put of a property share one dispatch identifier, and the identifiers go up by 2 per
// property, from 0x60020000 for Grid to 0x60020008 for WallBackColor. Clients may have bound to
// these numbers, so existing ones must not be reassigned. Grid states VT_BOOL explicitly because
// VARIANT_BOOL is a plain 16-bit integer type to C++.
constexpr auto kPaneDispTable = qx::makeDispTable<ISvo_PaneProp>(
                                    PaneDisp::get<&ISvo_PaneProp::get_Grid>(u"Grid", 0x60020000).returns(VT_BOOL),
                                    PaneDisp::put<&ISvo_PaneProp::put_Grid>(u"Grid", 0x60020000).args(qx::arg(VT_BOOL)),
                                    PaneDisp::get<&ISvo_PaneProp::get_FrameColor>(u"FrameColor", 0x60020002),
                                    PaneDisp::put<&ISvo_PaneProp::put_FrameColor>(u"FrameColor", 0x60020002),
                                    PaneDisp::get<&ISvo_PaneProp::get_BackColor>(u"BackColor", 0x60020004),
                                    PaneDisp::put<&ISvo_PaneProp::put_BackColor>(u"BackColor", 0x60020004),
                                    PaneDisp::get<&ISvo_PaneProp::get_WallFrameColor>(u"WallFrameColor", 0x60020006),
                                    PaneDisp::put<&ISvo_PaneProp::put_WallFrameColor>(u"WallFrameColor", 0x60020006),
                                    PaneDisp::get<&ISvo_PaneProp::get_WallBackColor>(u"WallBackColor", 0x60020008),
                                    PaneDisp::put<&ISvo_PaneProp::put_WallBackColor>(u"WallBackColor", 0x60020008))
                                    .withTypeInfo(u"ISvo_PaneProp");
qx::DispTable<ISvo_PaneProp> CSvo_PaneProp::dispTable() { return kPaneDispTable; }

// ---- CSvo_AxeProp ----

qx::ComPtr<ISvo_AxeProp> CSvo_AxeProp::create(std::weak_ptr<CSV_AxeAttr> record) {
  return qx::ComPtr<ISvo_AxeProp>::attach(new (std::nothrow) CSvo_AxeProp(std::move(record)));
}

using AxeV = CSV_AxeAttr::Values;
HRESULT CSvo_AxeProp::get_AxeColor(OLE_COLOR* p) { return getColour(record_, p, &AxeV::AxeColor); }
HRESULT CSvo_AxeProp::put_AxeColor(OLE_COLOR v) { return putColour(record_, v, &AxeV::AxeColor); }
HRESULT CSvo_AxeProp::get_AxeTextColor(OLE_COLOR* p) { return getColour(record_, p, &AxeV::AxeTextColor); }
HRESULT CSvo_AxeProp::put_AxeTextColor(OLE_COLOR v) { return putColour(record_, v, &AxeV::AxeTextColor); }
HRESULT CSvo_AxeProp::get_AxeTextHeight(LONG* p) { return getLong(record_, p, &AxeV::AxeTextHeight); }
// Accepts 9 to 36, the same limits that CSV_AxeAttr::Read applies, so a height set here is not
// refused when the record is loaded again.
HRESULT CSvo_AxeProp::put_AxeTextHeight(LONG v) {
  return putLong(record_, v, &AxeV::AxeTextHeight, &IsValidTextHeight);
}
HRESULT CSvo_AxeProp::get_FillAxeColor(OLE_COLOR* p) { return getColour(record_, p, &AxeV::FillAxeColor); }
HRESULT CSvo_AxeProp::put_FillAxeColor(OLE_COLOR v) { return putColour(record_, v, &AxeV::FillAxeColor); }

using AxeDisp = qx::DispBuilder<ISvo_AxeProp>;
// The numbering follows this interface and not the stream: FillAxeColor comes last here, at
// 0x60020006, but second in the stored bytes. The two orders are independent, and neither can be
// changed to match the other without breaking clients or stored settings.
constexpr auto kAxeDispTable =
    qx::makeDispTable<ISvo_AxeProp>(AxeDisp::get<&ISvo_AxeProp::get_AxeColor>(u"AxeColor", 0x60020000),
                                    AxeDisp::put<&ISvo_AxeProp::put_AxeColor>(u"AxeColor", 0x60020000),
                                    AxeDisp::get<&ISvo_AxeProp::get_AxeTextColor>(u"AxeTextColor", 0x60020002),
                                    AxeDisp::put<&ISvo_AxeProp::put_AxeTextColor>(u"AxeTextColor", 0x60020002),
                                    AxeDisp::get<&ISvo_AxeProp::get_AxeTextHeight>(u"AxeTextHeight", 0x60020004),
                                    AxeDisp::put<&ISvo_AxeProp::put_AxeTextHeight>(u"AxeTextHeight", 0x60020004),
                                    AxeDisp::get<&ISvo_AxeProp::get_FillAxeColor>(u"FillAxeColor", 0x60020006),
                                    AxeDisp::put<&ISvo_AxeProp::put_FillAxeColor>(u"FillAxeColor", 0x60020006))
        .withTypeInfo(u"ISvo_AxeProp");
qx::DispTable<ISvo_AxeProp> CSvo_AxeProp::dispTable() { return kAxeDispTable; }

// ---- CSvo_LineProp ----

qx::ComPtr<ISvo_LineProp> CSvo_LineProp::create(std::weak_ptr<CSV_LineAttr> record) {
  return qx::ComPtr<ISvo_LineProp>::attach(new (std::nothrow) CSvo_LineProp(std::move(record)));
}

using LineV = CSV_LineAttr::Values;
HRESULT CSvo_LineProp::get_SignalColor(OLE_COLOR* p) { return getColour(record_, p, &LineV::SignalColor); }
HRESULT CSvo_LineProp::put_SignalColor(OLE_COLOR v) { return putColour(record_, v, &LineV::SignalColor); }
HRESULT CSvo_LineProp::get_ActiveSignalColor(OLE_COLOR* p) { return getColour(record_, p, &LineV::ActiveSignalColor); }
HRESULT CSvo_LineProp::put_ActiveSignalColor(OLE_COLOR v) { return putColour(record_, v, &LineV::ActiveSignalColor); }
HRESULT CSvo_LineProp::get_FillSignalColor(OLE_COLOR* p) { return getColour(record_, p, &LineV::FillSignalColor); }
HRESULT CSvo_LineProp::put_FillSignalColor(OLE_COLOR v) { return putColour(record_, v, &LineV::FillSignalColor); }
HRESULT CSvo_LineProp::get_SpectrumMaskColor(OLE_COLOR* p) { return getColour(record_, p, &LineV::SpectrumMaskColor); }
HRESULT CSvo_LineProp::put_SpectrumMaskColor(OLE_COLOR v) { return putColour(record_, v, &LineV::SpectrumMaskColor); }
HRESULT CSvo_LineProp::get_SpectrumMaskWidth(LONG* p) { return getLong(record_, p, &LineV::SpectrumMaskWidth); }
// Accepts 1 to 8; 0 and 9 both give E_INVALIDARG and leave the width as it was.
HRESULT CSvo_LineProp::put_SpectrumMaskWidth(LONG v) {
  return putLong(record_, v, &LineV::SpectrumMaskWidth, &IsValidMaskWidth);
}
HRESULT CSvo_LineProp::get_BandLineColor(OLE_COLOR* p) { return getColour(record_, p, &LineV::BandLineColor); }
HRESULT CSvo_LineProp::put_BandLineColor(OLE_COLOR v) { return putColour(record_, v, &LineV::BandLineColor); }
HRESULT CSvo_LineProp::get_FillBandColor(OLE_COLOR* p) { return getColour(record_, p, &LineV::FillBandColor); }
HRESULT CSvo_LineProp::put_FillBandColor(OLE_COLOR v) { return putColour(record_, v, &LineV::FillBandColor); }
HRESULT CSvo_LineProp::get_IsFillBand(VARIANT_BOOL* p) { return getSwitch(record_, p, &LineV::IsFillBand); }
HRESULT CSvo_LineProp::put_IsFillBand(VARIANT_BOOL v) { return putSwitch(record_, v, &LineV::IsFillBand); }
HRESULT CSvo_LineProp::get_CursorColor(OLE_COLOR* p) { return getColour(record_, p, &LineV::CursorColor); }
HRESULT CSvo_LineProp::put_CursorColor(OLE_COLOR v) { return putColour(record_, v, &LineV::CursorColor); }

using LineDisp = qx::DispBuilder<ISvo_LineProp>;
// The identifiers are hexadecimal, so the step of 2 leads from 0x60020008 to 0x6002000a, and the
// ninth property, CursorColor, has 0x60020010. IsFillBand needs its explicit VT_BOOL for the same
// reason as Grid.
constexpr auto kLineDispTable =
    qx::makeDispTable<ISvo_LineProp>(
        LineDisp::get<&ISvo_LineProp::get_SignalColor>(u"SignalColor", 0x60020000),
        LineDisp::put<&ISvo_LineProp::put_SignalColor>(u"SignalColor", 0x60020000),
        LineDisp::get<&ISvo_LineProp::get_ActiveSignalColor>(u"ActiveSignalColor", 0x60020002),
        LineDisp::put<&ISvo_LineProp::put_ActiveSignalColor>(u"ActiveSignalColor", 0x60020002),
        LineDisp::get<&ISvo_LineProp::get_FillSignalColor>(u"FillSignalColor", 0x60020004),
        LineDisp::put<&ISvo_LineProp::put_FillSignalColor>(u"FillSignalColor", 0x60020004),
        LineDisp::get<&ISvo_LineProp::get_SpectrumMaskColor>(u"SpectrumMaskColor", 0x60020006),
        LineDisp::put<&ISvo_LineProp::put_SpectrumMaskColor>(u"SpectrumMaskColor", 0x60020006),
        LineDisp::get<&ISvo_LineProp::get_SpectrumMaskWidth>(u"SpectrumMaskWidth", 0x60020008),
        LineDisp::put<&ISvo_LineProp::put_SpectrumMaskWidth>(u"SpectrumMaskWidth", 0x60020008),
        LineDisp::get<&ISvo_LineProp::get_BandLineColor>(u"BandLineColor", 0x6002000a),
        LineDisp::put<&ISvo_LineProp::put_BandLineColor>(u"BandLineColor", 0x6002000a),
        LineDisp::get<&ISvo_LineProp::get_FillBandColor>(u"FillBandColor", 0x6002000c),
        LineDisp::put<&ISvo_LineProp::put_FillBandColor>(u"FillBandColor", 0x6002000c),
        LineDisp::get<&ISvo_LineProp::get_IsFillBand>(u"IsFillBand", 0x6002000e).returns(VT_BOOL),
        LineDisp::put<&ISvo_LineProp::put_IsFillBand>(u"IsFillBand", 0x6002000e).args(qx::arg(VT_BOOL)),
        LineDisp::get<&ISvo_LineProp::get_CursorColor>(u"CursorColor", 0x60020010),
        LineDisp::put<&ISvo_LineProp::put_CursorColor>(u"CursorColor", 0x60020010))
        .withTypeInfo(u"ISvo_LineProp");
qx::DispTable<ISvo_LineProp> CSvo_LineProp::dispTable() { return kLineDispTable; }

// ---- CSvo_LabelProp ----

qx::ComPtr<ISvo_LabelProp> CSvo_LabelProp::create(std::weak_ptr<CSV_LabelAttr> record) {
  // One class serves both hand and automatic labels; the record passed in makes the difference,
  // and its kind is not exposed as a property.
  return qx::ComPtr<ISvo_LabelProp>::attach(new (std::nothrow) CSvo_LabelProp(std::move(record)));
}

using LabelV = CSV_LabelAttr::Values;
HRESULT CSvo_LabelProp::get_LabelTextColor(OLE_COLOR* p) { return getColour(record_, p, &LabelV::LabelTextColor); }
HRESULT CSvo_LabelProp::put_LabelTextColor(OLE_COLOR v) { return putColour(record_, v, &LabelV::LabelTextColor); }
HRESULT CSvo_LabelProp::get_LabelTextHeight(LONG* p) { return getLong(record_, p, &LabelV::LabelTextHeight); }
// Accepts 9 to 36, as for the axis text.
HRESULT CSvo_LabelProp::put_LabelTextHeight(LONG v) {
  return putLong(record_, v, &LabelV::LabelTextHeight, &IsValidTextHeight);
}
HRESULT CSvo_LabelProp::get_LabelBackColor(OLE_COLOR* p) { return getColour(record_, p, &LabelV::LabelBackColor); }
HRESULT CSvo_LabelProp::put_LabelBackColor(OLE_COLOR v) { return putColour(record_, v, &LabelV::LabelBackColor); }
HRESULT CSvo_LabelProp::get_ActiveLabelBackColor(OLE_COLOR* p) {
  return getColour(record_, p, &LabelV::ActiveLabelBackColor);
}
HRESULT CSvo_LabelProp::put_ActiveLabelBackColor(OLE_COLOR v) {
  return putColour(record_, v, &LabelV::ActiveLabelBackColor);
}
HRESULT CSvo_LabelProp::get_LabelMarkColor(OLE_COLOR* p) { return getColour(record_, p, &LabelV::LabelMarkColor); }
HRESULT CSvo_LabelProp::put_LabelMarkColor(OLE_COLOR v) { return putColour(record_, v, &LabelV::LabelMarkColor); }

using LabelDisp = qx::DispBuilder<ISvo_LabelProp>;
constexpr auto kLabelDispTable =
    qx::makeDispTable<ISvo_LabelProp>(
        LabelDisp::get<&ISvo_LabelProp::get_LabelTextColor>(u"LabelTextColor", 0x60020000),
        LabelDisp::put<&ISvo_LabelProp::put_LabelTextColor>(u"LabelTextColor", 0x60020000),
        LabelDisp::get<&ISvo_LabelProp::get_LabelTextHeight>(u"LabelTextHeight", 0x60020002),
        LabelDisp::put<&ISvo_LabelProp::put_LabelTextHeight>(u"LabelTextHeight", 0x60020002),
        LabelDisp::get<&ISvo_LabelProp::get_LabelBackColor>(u"LabelBackColor", 0x60020004),
        LabelDisp::put<&ISvo_LabelProp::put_LabelBackColor>(u"LabelBackColor", 0x60020004),
        LabelDisp::get<&ISvo_LabelProp::get_ActiveLabelBackColor>(u"ActiveLabelBackColor", 0x60020006),
        LabelDisp::put<&ISvo_LabelProp::put_ActiveLabelBackColor>(u"ActiveLabelBackColor", 0x60020006),
        LabelDisp::get<&ISvo_LabelProp::get_LabelMarkColor>(u"LabelMarkColor", 0x60020008),
        LabelDisp::put<&ISvo_LabelProp::put_LabelMarkColor>(u"LabelMarkColor", 0x60020008))
        .withTypeInfo(u"ISvo_LabelProp");
qx::DispTable<ISvo_LabelProp> CSvo_LabelProp::dispTable() { return kLabelDispTable; }

// ---- CSvo_DeviceViewProp ----

qx::ComPtr<ISvo_DeviceViewProp> CSvo_DeviceViewProp::create(std::weak_ptr<CSV_PictAttr> picture) {
  return qx::ComPtr<ISvo_DeviceViewProp>::attach(new (std::nothrow) CSvo_DeviceViewProp(std::move(picture)));
}

// The picture is already locked when the lambda runs, so pict->Pane() is valid, and the new object
// keeps just a weak pointer to it. The four getters below work the same way on their own records.
HRESULT CSvo_DeviceViewProp::get_PaneProp(ISvo_PaneProp** p) {
  return cachedProp(picture_, pane_, p,
                    [](const auto& pict) { return CSvo_PaneProp::create(recordOf(pict, pict->Pane())); });
}
HRESULT CSvo_DeviceViewProp::get_AxeProp(ISvo_AxeProp** p) {
  return cachedProp(picture_, axe_, p,
                    [](const auto& pict) { return CSvo_AxeProp::create(recordOf(pict, pict->Axe())); });
}
HRESULT CSvo_DeviceViewProp::get_LineProp(ISvo_LineProp** p) {
  return cachedProp(picture_, line_, p,
                    [](const auto& pict) { return CSvo_LineProp::create(recordOf(pict, pict->Line())); });
}
// Has a cache separate from the automatic labels', since both hold the same interface type but
// stand for different records.
HRESULT CSvo_DeviceViewProp::get_HandLabelProp(ISvo_LabelProp** p) {
  return cachedProp(picture_, handLabel_, p,
                    [](const auto& pict) { return CSvo_LabelProp::create(recordOf(pict, pict->HandLabel())); });
}
HRESULT CSvo_DeviceViewProp::get_AutoLabelProp(ISvo_LabelProp** p) {
  return cachedProp(picture_, autoLabel_, p,
                    [](const auto& pict) { return CSvo_LabelProp::create(recordOf(pict, pict->AutoLabel())); });
}
// The putref methods swap the cached object and leave the picture's values alone; those were
// already changed in the working copy by the property setters. They answer S_OK for null too.
HRESULT CSvo_DeviceViewProp::putref_PaneProp(ISvo_PaneProp* v) { return replaceProp(pane_, v); }
HRESULT CSvo_DeviceViewProp::putref_AxeProp(ISvo_AxeProp* v) { return replaceProp(axe_, v); }
HRESULT CSvo_DeviceViewProp::putref_LineProp(ISvo_LineProp* v) { return replaceProp(line_, v); }
HRESULT CSvo_DeviceViewProp::putref_HandLabelProp(ISvo_LabelProp* v) { return replaceProp(handLabel_, v); }
HRESULT CSvo_DeviceViewProp::putref_AutoLabelProp(ISvo_LabelProp* v) { return replaceProp(autoLabel_, v); }

// The dispatch table needs methods that take IDispatch. The cast reuses the caller's pointer slot
// and relies on a pointer to the typed interface being usable as an IDispatch pointer without
// adjustment; an interface with another base layout would need a real conversion here.
HRESULT CSvo_DeviceViewProp::dGetPaneProp(IDispatch** p) { return get_PaneProp(reinterpret_cast<ISvo_PaneProp**>(p)); }
HRESULT CSvo_DeviceViewProp::dGetAxeProp(IDispatch** p) { return get_AxeProp(reinterpret_cast<ISvo_AxeProp**>(p)); }
HRESULT CSvo_DeviceViewProp::dGetLineProp(IDispatch** p) { return get_LineProp(reinterpret_cast<ISvo_LineProp**>(p)); }
HRESULT CSvo_DeviceViewProp::dGetHandLabelProp(IDispatch** p) {
  return get_HandLabelProp(reinterpret_cast<ISvo_LabelProp**>(p));
}
HRESULT CSvo_DeviceViewProp::dGetAutoLabelProp(IDispatch** p) {
  return get_AutoLabelProp(reinterpret_cast<ISvo_LabelProp**>(p));
}
// Accepts any IDispatch from a late-bound host, and dispPutRef rejects an object that does not
// offer ISvo_PaneProp.
HRESULT CSvo_DeviceViewProp::dPutRefPaneProp(IDispatch* v) {
  return dispPutRef(v, &CSvo_DeviceViewProp::putref_PaneProp, this);
}
HRESULT CSvo_DeviceViewProp::dPutRefAxeProp(IDispatch* v) {
  return dispPutRef(v, &CSvo_DeviceViewProp::putref_AxeProp, this);
}
HRESULT CSvo_DeviceViewProp::dPutRefLineProp(IDispatch* v) {
  return dispPutRef(v, &CSvo_DeviceViewProp::putref_LineProp, this);
}
HRESULT CSvo_DeviceViewProp::dPutRefHandLabelProp(IDispatch* v) {
  return dispPutRef(v, &CSvo_DeviceViewProp::putref_HandLabelProp, this);
}
HRESULT CSvo_DeviceViewProp::dPutRefAutoLabelProp(IDispatch* v) {
  return dispPutRef(v, &CSvo_DeviceViewProp::putref_AutoLabelProp, this);
}

using DeviceDisp = qx::DispBuilder<CSvo_DeviceViewProp>;
// Built on the class instead of its interface, because the entries are the dGet and dPutRef
// adapters above. The values are objects, so they are set with putRef (property put by reference)
// and not with put.
constexpr auto kDeviceDispTable = qx::makeDispTable<CSvo_DeviceViewProp>(
    DeviceDisp::get<&CSvo_DeviceViewProp::dGetPaneProp>(u"PaneProp", 0x60020000),
    DeviceDisp::putRef<&CSvo_DeviceViewProp::dPutRefPaneProp>(u"PaneProp", 0x60020000),
    DeviceDisp::get<&CSvo_DeviceViewProp::dGetAxeProp>(u"AxeProp", 0x60020002),
    DeviceDisp::putRef<&CSvo_DeviceViewProp::dPutRefAxeProp>(u"AxeProp", 0x60020002),
    DeviceDisp::get<&CSvo_DeviceViewProp::dGetLineProp>(u"LineProp", 0x60020004),
    DeviceDisp::putRef<&CSvo_DeviceViewProp::dPutRefLineProp>(u"LineProp", 0x60020004),
    DeviceDisp::get<&CSvo_DeviceViewProp::dGetHandLabelProp>(u"HandLabelProp", 0x60020006),
    DeviceDisp::putRef<&CSvo_DeviceViewProp::dPutRefHandLabelProp>(u"HandLabelProp", 0x60020006),
    DeviceDisp::get<&CSvo_DeviceViewProp::dGetAutoLabelProp>(u"AutoLabelProp", 0x60020008),
    DeviceDisp::putRef<&CSvo_DeviceViewProp::dPutRefAutoLabelProp>(u"AutoLabelProp", 0x60020008));
qx::DispTable<CSvo_DeviceViewProp> CSvo_DeviceViewProp::dispTable() { return kDeviceDispTable; }

// ---- CSvo_ViewProp ----

CSvo_ViewProp::CSvo_ViewProp()
    : screen_(std::make_shared<CSV_PictAttr>(0)), printer_(std::make_shared<CSV_PictAttr>(1)) {}

CSvo_ViewProp::~CSvo_ViewProp() = default;

// Cuts the objects a host may still hold off from the pictures. Dropping the copies lets the weak
// pointers in the device and record property objects expire, so their later calls answer E_NOTIMPL
// instead of reaching freed memory; the getters of this object do the same through the null test
// in deviceOf.
void CSvo_ViewProp::Detach() {
  screenDevice_.reset();
  printerDevice_.reset();
  screen_.reset();
  printer_.reset();
}

namespace {

// The counterpart of cachedProp one level up. It tests the owning pointer itself, which is null
// after Detach, and the device object created from it stores only a weak one.
HRESULT deviceOf(const std::shared_ptr<CSV_PictAttr>& copy, qx::ComPtr<ISvo_DeviceViewProp>& cache,
                 ISvo_DeviceViewProp** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!copy) return E_NOTIMPL;
  if (!cache) {
    cache = CSvo_DeviceViewProp::create(copy);
    if (!cache) return E_OUTOFMEMORY;
  }
  return cache.CopyTo(out);
}

}  // namespace

HRESULT CSvo_ViewProp::get_ScreenViewProp(ISvo_DeviceViewProp** p) { return deviceOf(screen_, screenDevice_, p); }
HRESULT CSvo_ViewProp::get_PrintViewProp(ISvo_DeviceViewProp** p) { return deviceOf(printer_, printerDevice_, p); }
// Stores the object only. The transfer of the values to the live picture is done by CSV_ViewProps,
// which calls this first.
HRESULT CSvo_ViewProp::putref_ScreenViewProp(ISvo_DeviceViewProp* v) { return replaceProp(screenDevice_, v); }
HRESULT CSvo_ViewProp::putref_PrintViewProp(ISvo_DeviceViewProp* v) { return replaceProp(printerDevice_, v); }

// ---- CSV_ViewProps ----

CSV_ViewProps::CSV_ViewProps() : viewProp_(qx::makeObject<CSvo_ViewProp>()) {}

// A host may hold references to the view property object beyond the life of this owner, so
// releasing the pointer alone would not be enough; Detach makes what remains inert.
CSV_ViewProps::~CSV_ViewProps() {
  if (viewProp_) viewProp_->Detach();
}

// Every get refreshes the copy from the live picture. Changes that were not put back are therefore
// lost on the next get: after a new BackColor without a putref, a second get shows the old colour
// again, also through objects obtained earlier.
HRESULT CSV_ViewProps::get_ScreenViewProp(ISvo_DeviceViewProp** p) {
  if (!viewProp_) return E_OUTOFMEMORY;
  // Assigned in place and not replaced by a new picture, so the weak pointers in property objects
  // already handed out stay valid.
  if (CSV_PictAttr* copy = viewProp_->ScreenCopy()) *copy = screen_;
  return viewProp_->get_ScreenViewProp(p);
}

// Makes the changes take effect. With BackColor 0x00777777, a host that sets 0x00FFFFFF changes
// only the copy; this call then assigns the copy to screen_, whose brush is remade in white. The
// values come from the copy and not from v, so a null v also applies them while clearing the
// cached object.
HRESULT CSV_ViewProps::putref_ScreenViewProp(ISvo_DeviceViewProp* v) {
  if (!viewProp_) return E_OUTOFMEMORY;
  const HRESULT hr = viewProp_->putref_ScreenViewProp(v);
  if (FAILED(hr)) return hr;
  if (CSV_PictAttr* copy = viewProp_->ScreenCopy()) screen_ = *copy;
  // Comes last, so that the repaint finds the new values and drawing objects. The callback may be
  // unset.
  if (repaint_) repaint_();
  return S_OK;
}

// Same refresh as for the screen, with the same loss of changes that were not put back.
HRESULT CSV_ViewProps::get_PrintViewProp(ISvo_DeviceViewProp** p) {
  if (!viewProp_) return E_OUTOFMEMORY;
  if (CSV_PictAttr* copy = viewProp_->PrinterCopy()) *copy = printer_;
  return viewProp_->get_PrintViewProp(p);
}

HRESULT CSV_ViewProps::putref_PrintViewProp(ISvo_DeviceViewProp* v) {
  if (!viewProp_) return E_OUTOFMEMORY;
  const HRESULT hr = viewProp_->putref_PrintViewProp(v);
  if (FAILED(hr)) return hr;
  // Rebuilds the printer picture's drawing objects through the assignment. No repaint follows, as
  // this picture holds the attributes for printing and not those of the screen.
  if (CSV_PictAttr* copy = viewProp_->PrinterCopy()) printer_ = *copy;
  return S_OK;
}

}  // namespace svo
