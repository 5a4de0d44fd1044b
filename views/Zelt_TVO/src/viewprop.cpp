/*
 * Exposes the drawing settings of the screen and the printer to automation clients as a tree of
 * COM objects: the view-property object hands out device objects, these hand out group objects,
 * and the groups read and write fields of the bound sets. Objects are made on first request and
 * cached by their parent. Groups and devices reach the sets through a binding owned by the root
 * object, so once that is gone or a set is unbound, property access answers E_NOTIMPL. Setters
 * change only the stored values; Commit() applies them and asks for a redraw.
 */
#include "viewprop.h"

#include <new>

#include "qx/ui/color.h"

namespace tvo {

namespace {

// A new group object bound like its device, with one reference in out.
template <class T, class I>
HRESULT makeGroup(const CTVO_GroupBase& device, qx::ComPtr<I>& out, T** made = nullptr) {
  T* object = nullptr;
  const HRESULT hr = T::CreateInstance(nullptr, out.put());
  if (FAILED(hr)) return hr;
  // The object was just created as a T, so the cast from its interface back to the class is valid.
  object = static_cast<T*>(out.get());
  // The group gets the device's binding and number, so both look up the same set. Until this call
  // it has no set to work on.
  object->Bind(device.BindingRef(), device.Device());
  // A borrowed pointer for setup right after creation; the only reference is the one in out.
  if (made) *made = object;
  return S_OK;
}

template <class I>
HRESULT handOut(qx::ComPtr<I>& cache, I** out) {
  return cache.CopyTo(out);
}

// Adapts a typed getter to the IDispatch signature the dispatch table needs. The getter's result
// code and its reference pass through unchanged.
template <class I>
HRESULT dispGet(HRESULT (CTVO_DeviceViewProp::*get)(I**), CTVO_DeviceViewProp* self, IDispatch** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // A separate variable is needed because an I** is not an IDispatch**. It starts as null, so a
  // failing getter leaves the caller with null.
  I* typed = nullptr;
  const HRESULT hr = (self->*get)(&typed);
  *out = typed;  // the group interfaces derive from IDispatch
  return hr;
}

// The counterpart for assignment. Null is passed on and empties the slot; an object without the
// wanted interface gives E_INVALIDARG and leaves the slot as it was.
template <class I>
HRESULT dispPutRef(HRESULT (CTVO_DeviceViewProp::*put)(I*), CTVO_DeviceViewProp* self, IDispatch* value) {
  if (!value) return (self->*put)(nullptr);
  qx::ComPtr<I> typed;
  if (FAILED(value->QueryInterface(qx::InterfaceId<I>::value, typed.put_void()))) return E_INVALIDARG;
  // typed gives up its reference on return, so the slot has to hold one of its own.
  return (self->*put)(typed.get());
}

// A getter's and a setter's checks, then the field.
template <class A, class F>
HRESULT getField(A* attr, F field, OLE_COLOR* out) {
  // The pointer is tested before the binding, so a null out gives E_INVALIDARG even on an unbound
  // object.
  if (!out) return E_INVALIDARG;
  if (!attr) return E_NOTIMPL;
  *out = attr->v.*field;
  return S_OK;
}

template <class A, class F>
HRESULT putColour(A* attr, F field, OLE_COLOR value) {
  if (!attr) return E_NOTIMPL;
  COLORREF c = 0;
  // An OLE_COLOR may name a system colour instead of an RGB value: 0x80000005 stands for the
  // window background and is stored as the RGB value it has at this moment. Reading the property
  // back therefore returns that RGB value, not the index. If translation fails, the field keeps
  // its old colour.
  if (FAILED(OleTranslateColor(value, nullptr, &c))) return E_INVALIDARG;
  attr->v.*field = c;
  return S_OK;
}

template <class A, class F>
HRESULT getLong(A* attr, F field, LONG* out) {
  if (!out) return E_INVALIDARG;
  if (!attr) return E_NOTIMPL;
  *out = attr->v.*field;
  return S_OK;
}

template <class A, class F>
HRESULT putLong(A* attr, F field, LONG value) {
  if (!attr) return E_NOTIMPL;
  // Plain numbers need no translation. As with the colours, only the value changes here and the
  // drawing objects follow in Commit().
  attr->v.*field = value;
  return S_OK;
}

// Line colours sit in an array, not in named members, so they cannot go through getField. The
// order of the checks is the same.
HRESULT getLineColour(CTV_PictAttr* set, int line, OLE_COLOR* out) {
  if (!out) return E_INVALIDARG;
  if (!set) return E_NOTIMPL;
  *out = set->line.v[static_cast<size_t>(line)].color;
  return S_OK;
}

// The line number comes from the accessors below as a constant and is used as an index without a
// test; a new accessor must pass an existing line.
HRESULT putLineColour(CTV_PictAttr* set, int line, OLE_COLOR value) {
  if (!set) return E_NOTIMPL;
  COLORREF c = 0;
  if (FAILED(OleTranslateColor(value, nullptr, &c))) return E_INVALIDARG;
  set->line.v[static_cast<size_t>(line)].color = c;
  return S_OK;
}

// These two carry a missing set over as a null attribute, so the helpers above need to test only
// one pointer.
CTV_PaneAttr* paneOf(CTV_PictAttr* set) { return set ? &set->pane : nullptr; }
CTV_AxisAttr* axisOf(CTV_PictAttr* set) { return set ? &set->axis : nullptr; }

}  // namespace

// Called afresh on every access, so a new binding takes effect at once for objects clients already
// hold. The lock covers only this lookup, and the set itself is not owned by the binding. Device 0
// is the screen; other numbers select the printer.
CTV_PictAttr* CTVO_GroupBase::Set() const {
  const std::shared_ptr<TVO_ViewPropBinding> b = binding_.lock();
  return b ? b->sets[device_ == 0 ? 0 : 1] : nullptr;
}

// ---- Pane ----

HRESULT CTVO_PaneProp::get_Grid(VARIANT_BOOL* p) {
  if (!p) return E_INVALIDARG;
  CTV_PaneAttr* a = paneOf(Set());
  if (!a) return E_NOTIMPL;
  *p = a->v.grid ? 1 : 0;
  return S_OK;
}
HRESULT CTVO_PaneProp::put_Grid(VARIANT_BOOL v) {
  CTV_PaneAttr* a = paneOf(Set());
  if (!a) return E_NOTIMPL;
  a->v.grid = v != 0;  // automation passes -1 for True
  return S_OK;
}
using PaneV = CTV_PaneAttr::Values;
// The member pointer names the field and the helper does the checks, so another colour needs just
// such a pair and its table entries.
HRESULT CTVO_PaneProp::get_FrameColor(OLE_COLOR* p) { return getField(paneOf(Set()), &PaneV::frameColor, p); }
HRESULT CTVO_PaneProp::put_FrameColor(OLE_COLOR v) { return putColour(paneOf(Set()), &PaneV::frameColor, v); }
HRESULT CTVO_PaneProp::get_BackColor(OLE_COLOR* p) { return getField(paneOf(Set()), &PaneV::backColor, p); }
HRESULT CTVO_PaneProp::put_BackColor(OLE_COLOR v) { return putColour(paneOf(Set()), &PaneV::backColor, v); }

using DPane = qx::DispBuilder<CTVO_PaneProp>;
// Getter and setter share a name and a number, and the kind of call tells them apart. The numbers
// are what clients may have bound to, so existing ones must not be reassigned. Grid states VT_BOOL
// because VARIANT_BOOL is a plain short in C++ and the type alone would not show that it is a
// truth value.
constexpr auto kPanePropTable = qx::makeDispTable<CTVO_PaneProp>(
    DPane::get<&CTVO_PaneProp::get_Grid>(u"Grid", 1).returns(VT_BOOL),
    DPane::put<&CTVO_PaneProp::put_Grid>(u"Grid", 1).args(qx::arg(VT_BOOL)),
    DPane::get<&CTVO_PaneProp::get_FrameColor>(u"FrameColor", 2),
    DPane::put<&CTVO_PaneProp::put_FrameColor>(u"FrameColor", 2),
    DPane::get<&CTVO_PaneProp::get_BackColor>(u"BackColor", 3),
    DPane::put<&CTVO_PaneProp::put_BackColor>(u"BackColor", 3));
qx::DispTable<CTVO_PaneProp> CTVO_PaneProp::dispTable() { return kPanePropTable; }

// ---- Axes ----

using AxisV = CTV_AxisAttr::Values;
// The property called Color is the lineColor field; the fill has its own property further down.
HRESULT CTVO_AxisProp::get_Color(OLE_COLOR* p) { return getField(axisOf(Set()), &AxisV::lineColor, p); }
HRESULT CTVO_AxisProp::put_Color(OLE_COLOR v) { return putColour(axisOf(Set()), &AxisV::lineColor, v); }
HRESULT CTVO_AxisProp::get_TextColor(OLE_COLOR* p) { return getField(axisOf(Set()), &AxisV::textColor, p); }
HRESULT CTVO_AxisProp::put_TextColor(OLE_COLOR v) { return putColour(axisOf(Set()), &AxisV::textColor, v); }
HRESULT CTVO_AxisProp::get_TextHeight(LONG* p) { return getLong(axisOf(Set()), &AxisV::textHeight, p); }
HRESULT CTVO_AxisProp::put_TextHeight(LONG v) { return putLong(axisOf(Set()), &AxisV::textHeight, v); }
HRESULT CTVO_AxisProp::get_FillColor(OLE_COLOR* p) { return getField(axisOf(Set()), &AxisV::fillColor, p); }
HRESULT CTVO_AxisProp::put_FillColor(OLE_COLOR v) { return putColour(axisOf(Set()), &AxisV::fillColor, v); }

using DAxis = qx::DispBuilder<CTVO_AxisProp>;
// TextHeight uses the LONG helpers, so it sits between colour properties without being translated
// as one.
constexpr auto kAxisPropTable = qx::makeDispTable<CTVO_AxisProp>(
    DAxis::get<&CTVO_AxisProp::get_Color>(u"Color", 1), DAxis::put<&CTVO_AxisProp::put_Color>(u"Color", 1),
    DAxis::get<&CTVO_AxisProp::get_TextColor>(u"TextColor", 2),
    DAxis::put<&CTVO_AxisProp::put_TextColor>(u"TextColor", 2),
    DAxis::get<&CTVO_AxisProp::get_TextHeight>(u"TextHeight", 3),
    DAxis::put<&CTVO_AxisProp::put_TextHeight>(u"TextHeight", 3),
    DAxis::get<&CTVO_AxisProp::get_FillColor>(u"FillColor", 4),
    DAxis::put<&CTVO_AxisProp::put_FillColor>(u"FillColor", 4));
qx::DispTable<CTVO_AxisProp> CTVO_AxisProp::dispTable() { return kAxisPropTable; }

// ---- Lines ----

HRESULT CTVO_LineProp::get_ChartColor(OLE_COLOR* p) { return getLineColour(Set(), 0, p); }
HRESULT CTVO_LineProp::put_ChartColor(OLE_COLOR v) { return putLineColour(Set(), 0, v); }
HRESULT CTVO_LineProp::get_ActiveChartColor(OLE_COLOR* p) { return getLineColour(Set(), 1, p); }
HRESULT CTVO_LineProp::put_ActiveChartColor(OLE_COLOR v) { return putLineColour(Set(), 1, v); }
HRESULT CTVO_LineProp::get_FillChartColor(OLE_COLOR* p) { return getLineColour(Set(), 2, p); }
HRESULT CTVO_LineProp::put_FillChartColor(OLE_COLOR v) { return putLineColour(Set(), 2, v); }
HRESULT CTVO_LineProp::get_CursorColor(OLE_COLOR* p) { return getLineColour(Set(), 6, p); }
HRESULT CTVO_LineProp::put_CursorColor(OLE_COLOR v) { return putLineColour(Set(), 6, v); }

using DLine = qx::DispBuilder<CTVO_LineProp>;
constexpr auto kLinePropTable = qx::makeDispTable<CTVO_LineProp>(
    DLine::get<&CTVO_LineProp::get_ChartColor>(u"ChartColor", 1),
    DLine::put<&CTVO_LineProp::put_ChartColor>(u"ChartColor", 1),
    DLine::get<&CTVO_LineProp::get_ActiveChartColor>(u"ActiveChartColor", 2),
    DLine::put<&CTVO_LineProp::put_ActiveChartColor>(u"ActiveChartColor", 2),
    DLine::get<&CTVO_LineProp::get_FillChartColor>(u"FillChartColor", 3),
    DLine::put<&CTVO_LineProp::put_FillChartColor>(u"FillChartColor", 3),
    DLine::get<&CTVO_LineProp::get_CursorColor>(u"CursorColor", 4),
    DLine::put<&CTVO_LineProp::put_CursorColor>(u"CursorColor", 4));
qx::DispTable<CTVO_LineProp> CTVO_LineProp::dispTable() { return kLinePropTable; }

// ---- Labels ----

CTV_LabelAttr* CTVO_LabelProp::Attr() const {
  CTV_PictAttr* set = Set();
  if (!set) return nullptr;
  return hand_ ? &set->handLabel : &set->autoLabel;
}

using LabelV = CTV_LabelAttr::Values;
HRESULT CTVO_LabelProp::get_TextColor(OLE_COLOR* p) { return getField(Attr(), &LabelV::textColor, p); }
HRESULT CTVO_LabelProp::put_TextColor(OLE_COLOR v) { return putColour(Attr(), &LabelV::textColor, v); }
HRESULT CTVO_LabelProp::get_TextHeight(LONG* p) { return getLong(Attr(), &LabelV::textHeight, p); }
HRESULT CTVO_LabelProp::put_TextHeight(LONG v) { return putLong(Attr(), &LabelV::textHeight, v); }
HRESULT CTVO_LabelProp::get_BackColor(OLE_COLOR* p) { return getField(Attr(), &LabelV::backColor, p); }
HRESULT CTVO_LabelProp::put_BackColor(OLE_COLOR v) { return putColour(Attr(), &LabelV::backColor, v); }
HRESULT CTVO_LabelProp::get_ActiveBackColor(OLE_COLOR* p) { return getField(Attr(), &LabelV::activeBackColor, p); }
HRESULT CTVO_LabelProp::put_ActiveBackColor(OLE_COLOR v) { return putColour(Attr(), &LabelV::activeBackColor, v); }
HRESULT CTVO_LabelProp::get_MarkColor(OLE_COLOR* p) { return getField(Attr(), &LabelV::markColor, p); }
HRESULT CTVO_LabelProp::put_MarkColor(OLE_COLOR v) { return putColour(Attr(), &LabelV::markColor, v); }

using DLabel = qx::DispBuilder<CTVO_LabelProp>;
// Hand and automatic label objects share this table, so a client sees the same names and numbers
// on both.
constexpr auto kLabelPropTable = qx::makeDispTable<CTVO_LabelProp>(
    DLabel::get<&CTVO_LabelProp::get_TextColor>(u"TextColor", 1),
    DLabel::put<&CTVO_LabelProp::put_TextColor>(u"TextColor", 1),
    DLabel::get<&CTVO_LabelProp::get_TextHeight>(u"TextHeight", 2),
    DLabel::put<&CTVO_LabelProp::put_TextHeight>(u"TextHeight", 2),
    DLabel::get<&CTVO_LabelProp::get_BackColor>(u"BackColor", 3),
    DLabel::put<&CTVO_LabelProp::put_BackColor>(u"BackColor", 3),
    DLabel::get<&CTVO_LabelProp::get_ActiveBackColor>(u"ActiveBackColor", 4),
    DLabel::put<&CTVO_LabelProp::put_ActiveBackColor>(u"ActiveBackColor", 4),
    DLabel::get<&CTVO_LabelProp::get_MarkColor>(u"MarkColor", 5),
    DLabel::put<&CTVO_LabelProp::put_MarkColor>(u"MarkColor", 5));
qx::DispTable<CTVO_LabelProp> CTVO_LabelProp::dispTable() { return kLabelPropTable; }

// ---- Device ----

HRESULT CTVO_DeviceViewProp::Create(TVO_BindingRef binding, int device, ITVO_DeviceViewProp** out) {
  // The reference made here belongs to the caller.
  const HRESULT hr = CreateInstance(nullptr, out);
  if (FAILED(hr)) return hr;
  // Bound before the object is handed on; without this its group getters would answer E_NOTIMPL.
  static_cast<CTVO_DeviceViewProp*>(*out)->Bind(std::move(binding), device);
  return S_OK;
}

// Get: null first, E_NOTIMPL unbound, the cached group (made on first use) with a reference.
#define TVO_GROUP_GET(Group, Class, cache, extra)                        \
  HRESULT CTVO_DeviceViewProp::get_##Group(I##Group##Itf** p) {          \
    if (!p) return E_INVALIDARG;                                         \
    *p = nullptr;                                                        \
    if (!Set()) return E_NOTIMPL;                                        \
    if (!cache) {                                                        \
      Class* made = nullptr;                                             \
      const HRESULT hr = makeGroup<Class>(*this, cache, &made);          \
      if (FAILED(hr)) return hr;                                         \
      extra;                                                             \
    }                                                                    \
    return handOut(cache, p);                                            \
  }

using IPanePropItf = ITVO_PaneProp;
using IAxisPropItf = ITVO_AxisProp;
using ILinePropItf = ITVO_LineProp;
using IHandLabelPropItf = ITVO_LabelProp;
using IAutoLabelPropItf = ITVO_LabelProp;
// Each line expands to one getter, here get_PaneProp taking an IPanePropItf**. The aliases above
// let the pasted name fit and give both label groups the same interface. The set is tested before
// the cache, so an existing group is not handed out while unbound. The last argument runs once,
// right after creation; the label groups use it to fix their kind before a client sees them.
TVO_GROUP_GET(PaneProp, CTVO_PaneProp, pane_, (void)made)
TVO_GROUP_GET(AxisProp, CTVO_AxisProp, axis_, (void)made)
TVO_GROUP_GET(LineProp, CTVO_LineProp, line_, (void)made)
TVO_GROUP_GET(HandLabelProp, CTVO_LabelProp, handLabel_, made->SetHand(true))
TVO_GROUP_GET(AutoLabelProp, CTVO_LabelProp, autoLabel_, made->SetHand(false))
#undef TVO_GROUP_GET

HRESULT CTVO_DeviceViewProp::putref_PaneProp(ITVO_PaneProp* v) {
  // Only the cached object is exchanged; no colours are copied into the set. Later reads return v,
  // which keeps the binding it already had, and null empties the slot so that the next read makes
  // a new group. Unlike the getter, this also works while unbound.
  pane_ = qx::ComPtr<ITVO_PaneProp>(v);
  return S_OK;
}
HRESULT CTVO_DeviceViewProp::putref_AxisProp(ITVO_AxisProp* v) {
  axis_ = qx::ComPtr<ITVO_AxisProp>(v);
  return S_OK;
}
HRESULT CTVO_DeviceViewProp::putref_LineProp(ITVO_LineProp* v) {
  line_ = qx::ComPtr<ITVO_LineProp>(v);
  return S_OK;
}
HRESULT CTVO_DeviceViewProp::putref_HandLabelProp(ITVO_LabelProp* v) {
  // Both label slots take the same interface, and an object keeps its own hand or automatic flag
  // whichever slot it is put in.
  handLabel_ = qx::ComPtr<ITVO_LabelProp>(v);
  return S_OK;
}
HRESULT CTVO_DeviceViewProp::putref_AutoLabelProp(ITVO_LabelProp* v) {
  autoLabel_ = qx::ComPtr<ITVO_LabelProp>(v);
  return S_OK;
}

using Dev = CTVO_DeviceViewProp;
// The table entries use these wrappers, since automation passes objects as IDispatch while the
// typed accessors serve callers that know the group interfaces.
HRESULT Dev::dGetPaneProp(IDispatch** p) { return dispGet(&Dev::get_PaneProp, this, p); }
HRESULT Dev::dPutRefPaneProp(IDispatch* v) { return dispPutRef(&Dev::putref_PaneProp, this, v); }
HRESULT Dev::dGetAxisProp(IDispatch** p) { return dispGet(&Dev::get_AxisProp, this, p); }
HRESULT Dev::dPutRefAxisProp(IDispatch* v) { return dispPutRef(&Dev::putref_AxisProp, this, v); }
HRESULT Dev::dGetLineProp(IDispatch** p) { return dispGet(&Dev::get_LineProp, this, p); }
HRESULT Dev::dPutRefLineProp(IDispatch* v) { return dispPutRef(&Dev::putref_LineProp, this, v); }
HRESULT Dev::dGetHandLabelProp(IDispatch** p) { return dispGet(&Dev::get_HandLabelProp, this, p); }
HRESULT Dev::dPutRefHandLabelProp(IDispatch* v) { return dispPutRef(&Dev::putref_HandLabelProp, this, v); }
HRESULT Dev::dGetAutoLabelProp(IDispatch** p) { return dispGet(&Dev::get_AutoLabelProp, this, p); }
HRESULT Dev::dPutRefAutoLabelProp(IDispatch* v) { return dispPutRef(&Dev::putref_AutoLabelProp, this, v); }

using DDev = qx::DispBuilder<Dev>;
// Assignments are registered as putRef because the values are objects: a script uses Set, and the
// reference itself is stored.
constexpr auto kDevicePropTable = qx::makeDispTable<Dev>(
    DDev::get<&Dev::dGetPaneProp>(u"PaneProp", 1), DDev::putRef<&Dev::dPutRefPaneProp>(u"PaneProp", 1),
    DDev::get<&Dev::dGetAxisProp>(u"AxisProp", 2), DDev::putRef<&Dev::dPutRefAxisProp>(u"AxisProp", 2),
    DDev::get<&Dev::dGetLineProp>(u"LineProp", 3), DDev::putRef<&Dev::dPutRefLineProp>(u"LineProp", 3),
    DDev::get<&Dev::dGetHandLabelProp>(u"HandLabelProp", 4),
    DDev::putRef<&Dev::dPutRefHandLabelProp>(u"HandLabelProp", 4),
    DDev::get<&Dev::dGetAutoLabelProp>(u"AutoLabelProp", 5),
    DDev::putRef<&Dev::dPutRefAutoLabelProp>(u"AutoLabelProp", 5));
qx::DispTable<Dev> Dev::dispTable() { return kDevicePropTable; }

// ---- The view-property object ----

CTVO_ViewProp::CTVO_ViewProp() : binding_(std::make_shared<TVO_ViewPropBinding>()) {}

// The binding dies with the object: every device and group object still held is unbound.
CTVO_ViewProp::~CTVO_ViewProp() = default;

// The pointers are kept, not the sets, so whoever calls this must rebind or pass null before a set
// goes away. Calling it again is fine: the device and group objects look the set up through the
// shared binding and see the change on their next access.
void CTVO_ViewProp::Bind(CTV_PictAttr* screen, CTV_PictAttr* printer) {
  binding_->sets[0] = screen;
  binding_->sets[1] = printer;
}

// device is also the array index, 0 for the screen and 1 for the printer.
HRESULT CTVO_ViewProp::getDevice(int device, IDispatch** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Tested before the cache, so a device object made earlier is not returned while its set is
  // unbound.
  if (!binding_->sets[device]) return E_NOTIMPL;
  // Taken by reference so that Create() fills the member itself and the next call finds it there.
  qx::ComPtr<ITVO_DeviceViewProp>& cache = devices_[device];
  if (!cache) {
    const HRESULT hr = CTVO_DeviceViewProp::Create(binding_, device, cache.put());
    if (FAILED(hr)) return hr;
  }
  *out = cache.get();
  (*out)->AddRef();
  // The reference added above is the caller's; the cache keeps its own.
  return S_OK;
}

// Unlike the group setters of the device object, this one requires a bound set.
HRESULT CTVO_ViewProp::putDevice(int device, IDispatch* value) {
  if (!binding_->sets[device]) return E_NOTIMPL;
  qx::ComPtr<ITVO_DeviceViewProp> typed;
  // Null skips the query and leaves typed empty, which clears the slot, and the next read creates
  // a new device object. An object of another kind is refused and the old one stays.
  if (value && FAILED(value->QueryInterface(qx::InterfaceId<ITVO_DeviceViewProp>::value, typed.put_void()))) return E_INVALIDARG;
  // The move hands the reference from QueryInterface to the slot and releases the previous object.
  devices_[device] = std::move(typed);
  return S_OK;
}

// Lets a client change many properties and pay for the update once. Both devices are handled
// whichever was changed, and an unbound one is skipped.
HRESULT CTVO_ViewProp::Commit() {
  for (CTV_PictAttr* set : binding_->sets)
    if (set) set->Apply();
  // Runs after Apply() so that a redraw it starts finds the new settings in effect. Without a
  // callback the settings are still applied and the result is S_OK.
  if (refresh_) refresh_();
  return S_OK;
}

}  // namespace tvo
