/*
 * Lets a host read and change the screen and printer picture attributes through automation
 * objects. COVO_ViewPropDo opens one COVO_ViewProp at a time; from there the path leads to a
 * device object and on to its part objects, which write straight into the attribute records of the
 * options. Commit ends the session, rebuilds both attribute sets and redraws the waves. The host
 * may hold these objects longer than the control lives, so Detach expires a shared life reference
 * and unlinks the host's object.
 */
#include "viewprop.h"

#include <new>

#include "qx/ui/color.h"
#include "uicontroller.h"
#include "uioptions.h"

namespace ovo {

namespace {

// The screen and printer view-options commands of the controller.
constexpr int kScreenViewOptions = 0x803A;
constexpr int kPrinterViewOptions = 0x803B;

// The part object of a record: made on first use, kept, handed out with a reference.
template <class Obj, class I, class R>
HRESULT cachedPart(COV_PictAttr* attrs, const OV_LifeRef& life, qx::ComPtr<I>& held, I** out, R& (COV_PictAttr::*part)()) {
  // The output is cleared before any other failure can return. The object is bound to the address
  // of the record inside attrs, so its setters change the record itself and not a copy. attach
  // takes over the reference from new, while CopyTo adds one for the caller; later calls return
  // the same object.
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!attrs) return E_NOTIMPL;
  if (!held) {
    Obj* made = new (std::nothrow) Obj(life, &(attrs->*part)());
    if (!made) return E_OUTOFMEMORY;
    held = qx::ComPtr<I>::attach(made);
  }
  return held.CopyTo(out);
}

// A putref through late binding: null, or an object of the interface.
template <class I, class Self>
HRESULT dispPutRef(IDispatch* value, Self* self, HRESULT (Self::*put)(I*)) {
  // Null is passed on as null. An object without the wanted interface is refused before the setter
  // runs, so the held object stays as it was.
  if (!value) return (self->*put)(nullptr);
  qx::ComPtr<I> typed;
  if (FAILED(value->QueryInterface(QX_UUIDOF(I), typed.put_void()))) return E_INVALIDARG;
  return (self->*put)(typed.get());
}

}  // namespace

// ---- Part objects ----

template <class Self, class I, class R>
HRESULT COVO_PartProp<Self, I, R>::getColour(OLE_COLOR* out, COLORREF R::Values::*field) const {
  // The pointer check comes before the record check, and *out is left untouched on both failures.
  if (!out) return E_INVALIDARG;
  R* r = Record();
  if (!r) return E_NOTIMPL;
  *out = r->v.*field;
  return S_OK;
}

template <class Self, class I, class R>
HRESULT COVO_PartProp<Self, I, R>::putColour(OLE_COLOR value, COLORREF R::Values::*field) {
  R* r = Record();
  if (!r) return E_NOTIMPL;
  // An OLE_COLOR can name a system colour, such as 0x80000005 for the window background. It is
  // resolved to RGB here, so the getter answers the RGB value and later changes of the system
  // colours are not followed. A failed translation leaves the field unchanged.
  COLORREF c = 0;
  if (FAILED(OleTranslateColor(value, nullptr, &c))) return E_INVALIDARG;
  r->v.*field = c;
  return S_OK;
}

template <class Self, class I, class R>
HRESULT COVO_PartProp<Self, I, R>::getLong(LONG* out, int32_t R::Values::*field) const {
  if (!out) return E_INVALIDARG;
  R* r = Record();
  if (!r) return E_NOTIMPL;
  *out = r->v.*field;
  return S_OK;
}

// There is no range check, so code that reads the record must cope with any 32-bit value.
template <class Self, class I, class R>
HRESULT COVO_PartProp<Self, I, R>::putLong(LONG value, int32_t R::Values::*field) {
  R* r = Record();
  if (!r) return E_NOTIMPL;
  r->v.*field = value;  // stored as given
  return S_OK;
}

// The part objects' accessors are made here once, for every part.
template class COVO_PartProp<COVO_PaneProp, IOVO_PaneProp, COV_PaneAttr>;
// The accessor bodies are in this source file, so a new part type needs its own line here; without
// it, calls from other source files would not link.
template class COVO_PartProp<COVO_AxisProp, IOVO_AxisProp, COV_AxeAttr>;
template class COVO_PartProp<COVO_LineProp, IOVO_LineProp, COV_LineAttr>;
template class COVO_PartProp<COVO_LabelProp, IOVO_LabelProp, COV_LabelAttr>;

// The answer is 1 or 0, so a caller should test for non-zero and not compare with -1.
HRESULT COVO_PaneProp::get_Grid(VARIANT_BOOL* pVal) {
  if (!pVal) return E_INVALIDARG;
  COV_PaneAttr* r = Record();
  if (!r) return E_NOTIMPL;
  *pVal = r->v.grid ? 1 : 0;
  return S_OK;
}

HRESULT COVO_PaneProp::put_Grid(VARIANT_BOOL newVal) {
  COV_PaneAttr* r = Record();
  if (!r) return E_NOTIMPL;
  // Any true value, automation's -1 among them, shows the grid.
  r->v.grid = newVal != 0 ? 1 : 0;
  return S_OK;
}

using PaneDisp = qx::DispBuilder<COVO_PaneProp>;
// The getter and setter of a property share one id. Grid's setter names VT_BOOL explicitly because
// VARIANT_BOOL is a plain short in C++, which the type alone cannot tell from VT_I2.
constexpr auto kPaneDispTable = qx::makeDispTable<COVO_PaneProp>(
    PaneDisp::get<&IOVO_PaneProp::get_Grid>(u"Grid", 1),
    PaneDisp::put<&IOVO_PaneProp::put_Grid>(u"Grid", 1).args(qx::arg(VT_BOOL)),
    PaneDisp::get<&IOVO_PaneProp::get_FrameColor>(u"FrameColor", 2),
    PaneDisp::put<&IOVO_PaneProp::put_FrameColor>(u"FrameColor", 2),
    PaneDisp::get<&IOVO_PaneProp::get_BackColor>(u"BackColor", 3),
    PaneDisp::put<&IOVO_PaneProp::put_BackColor>(u"BackColor", 3));
qx::DispTable<COVO_PaneProp> COVO_PaneProp::dispTable() { return kPaneDispTable; }

using AxisDisp = qx::DispBuilder<COVO_AxisProp>;
constexpr auto kAxisDispTable = qx::makeDispTable<COVO_AxisProp>(
    AxisDisp::get<&IOVO_AxisProp::get_Color>(u"Color", 1), AxisDisp::put<&IOVO_AxisProp::put_Color>(u"Color", 1),
    AxisDisp::get<&IOVO_AxisProp::get_TextColor>(u"TextColor", 2),
    AxisDisp::put<&IOVO_AxisProp::put_TextColor>(u"TextColor", 2),
    AxisDisp::get<&IOVO_AxisProp::get_TextHeight>(u"TextHeight", 3),
    AxisDisp::put<&IOVO_AxisProp::put_TextHeight>(u"TextHeight", 3),
    AxisDisp::get<&IOVO_AxisProp::get_FillColor>(u"FillColor", 4),
    AxisDisp::put<&IOVO_AxisProp::put_FillColor>(u"FillColor", 4));
qx::DispTable<COVO_AxisProp> COVO_AxisProp::dispTable() { return kAxisDispTable; }

using LineDisp = qx::DispBuilder<COVO_LineProp>;
constexpr auto kLineDispTable = qx::makeDispTable<COVO_LineProp>(
    LineDisp::get<&IOVO_LineProp::get_Chart>(u"Chart", 1), LineDisp::put<&IOVO_LineProp::put_Chart>(u"Chart", 1),
    LineDisp::get<&IOVO_LineProp::get_PhaseMarksSymbol>(u"PhaseMarksSymbol", 2),
    LineDisp::put<&IOVO_LineProp::put_PhaseMarksSymbol>(u"PhaseMarksSymbol", 2),
    LineDisp::get<&IOVO_LineProp::get_PhaseMarksTracing>(u"PhaseMarksTracing", 3),
    LineDisp::put<&IOVO_LineProp::put_PhaseMarksTracing>(u"PhaseMarksTracing", 3),
    LineDisp::get<&IOVO_LineProp::get_CursorColor>(u"CursorColor", 4),
    LineDisp::put<&IOVO_LineProp::put_CursorColor>(u"CursorColor", 4));
qx::DispTable<COVO_LineProp> COVO_LineProp::dispTable() { return kLineDispTable; }

using LabelDisp = qx::DispBuilder<COVO_LabelProp>;
// The ids go from 3 to 5. Late-bound clients may call by number, so keep the existing ids when
// adding a property.
constexpr auto kLabelDispTable = qx::makeDispTable<COVO_LabelProp>(
    LabelDisp::get<&IOVO_LabelProp::get_TextColor>(u"TextColor", 1),
    LabelDisp::put<&IOVO_LabelProp::put_TextColor>(u"TextColor", 1),
    LabelDisp::get<&IOVO_LabelProp::get_TextHeight>(u"TextHeight", 2),
    LabelDisp::put<&IOVO_LabelProp::put_TextHeight>(u"TextHeight", 2),
    LabelDisp::get<&IOVO_LabelProp::get_BackColor>(u"BackColor", 3),
    LabelDisp::put<&IOVO_LabelProp::put_BackColor>(u"BackColor", 3),
    LabelDisp::get<&IOVO_LabelProp::get_MarkColor>(u"MarkColor", 5),
    LabelDisp::put<&IOVO_LabelProp::put_MarkColor>(u"MarkColor", 5));
qx::DispTable<COVO_LabelProp> COVO_LabelProp::dispTable() { return kLabelDispTable; }

// ---- Device objects ----

HRESULT COVO_DeviceViewProp::get_Panel(IOVO_PaneProp** p) {
  return cachedPart<COVO_PaneProp>(Attrs(), life_, pane_, p, &COV_PictAttr::Pane);
}
HRESULT COVO_DeviceViewProp::get_Axis(IOVO_AxisProp** p) {
  return cachedPart<COVO_AxisProp>(Attrs(), life_, axis_, p, &COV_PictAttr::Axe);
}
HRESULT COVO_DeviceViewProp::get_Line(IOVO_LineProp** p) {
  return cachedPart<COVO_LineProp>(Attrs(), life_, line_, p, &COV_PictAttr::Line);
}
HRESULT COVO_DeviceViewProp::get_HandLabel(IOVO_LabelProp** p) {
  return cachedPart<COVO_LabelProp>(Attrs(), life_, label_, p, &COV_PictAttr::Label);
}
// This swaps only the object that get_Panel hands out; no colours or flags are copied into the
// attributes. After null, the next get_Panel makes a new object on the device's own record. The
// other three setters work the same way.
HRESULT COVO_DeviceViewProp::putref_Panel(IOVO_PaneProp* v) {
  if (!Attrs()) return E_NOTIMPL;
  pane_ = v;
  return S_OK;
}
HRESULT COVO_DeviceViewProp::putref_Axis(IOVO_AxisProp* v) {
  if (!Attrs()) return E_NOTIMPL;
  axis_ = v;
  return S_OK;
}
HRESULT COVO_DeviceViewProp::putref_Line(IOVO_LineProp* v) {
  if (!Attrs()) return E_NOTIMPL;
  line_ = v;
  return S_OK;
}
HRESULT COVO_DeviceViewProp::putref_HandLabel(IOVO_LabelProp* v) {
  if (!Attrs()) return E_NOTIMPL;
  label_ = v;
  return S_OK;
}
HRESULT COVO_DeviceViewProp::dPutPanel(IDispatch* v) { return dispPutRef(v, this, &COVO_DeviceViewProp::putref_Panel); }
HRESULT COVO_DeviceViewProp::dPutAxis(IDispatch* v) { return dispPutRef(v, this, &COVO_DeviceViewProp::putref_Axis); }
HRESULT COVO_DeviceViewProp::dPutLine(IDispatch* v) { return dispPutRef(v, this, &COVO_DeviceViewProp::putref_Line); }
HRESULT COVO_DeviceViewProp::dPutHandLabel(IDispatch* v) {
  return dispPutRef(v, this, &COVO_DeviceViewProp::putref_HandLabel);
}

// The life reference is tested first, because attrs_ and link_ are to be used only while it holds.
// Device kind 0 sends 0x803A and any other kind 0x803B. The result of OnCommand is dropped, so
// S_OK does not tell whether a dialog changed anything.
HRESULT COVO_DeviceViewProp::ShowDialog() {
  if (life_.expired()) return E_NOTIMPL;
  if (!attrs_) return S_FALSE;
  if (!link_) return E_NOTIMPL;
  link_->OnCommand(attrs_->GetDeviceKind() != 0 ? kPrinterViewOptions : kScreenViewOptions);
  return S_OK;
}

using DeviceDisp = qx::DispBuilder<COVO_DeviceViewProp>;
constexpr auto kDeviceDispTable = qx::makeDispTable<COVO_DeviceViewProp>(
    DeviceDisp::get<&COVO_DeviceViewProp::dPanel>(u"Panel", 1),
    DeviceDisp::putRef<&COVO_DeviceViewProp::dPutPanel>(u"Panel", 1),
    DeviceDisp::get<&COVO_DeviceViewProp::dAxis>(u"Axis", 2),
    DeviceDisp::putRef<&COVO_DeviceViewProp::dPutAxis>(u"Axis", 2),
    DeviceDisp::get<&COVO_DeviceViewProp::dLine>(u"Line", 3),
    DeviceDisp::putRef<&COVO_DeviceViewProp::dPutLine>(u"Line", 3),
    DeviceDisp::get<&COVO_DeviceViewProp::dHandLabel>(u"HandLabel", 4),
    DeviceDisp::putRef<&COVO_DeviceViewProp::dPutHandLabel>(u"HandLabel", 4),
    DeviceDisp::method<&IOVO_DeviceViewProp::ShowDialog>(u"ShowDialog", 5));
qx::DispTable<COVO_DeviceViewProp> COVO_DeviceViewProp::dispTable() { return kDeviceDispTable; }

// ---- The control's link ----

COVO_ViewPropDo::~COVO_ViewPropDo() { Detach(); }

// The life reference goes first, so device and part objects still held by the host can find it
// expired. The wrapper belongs to the host and is not deleted, only unlinked; with its busy mark
// cleared, its last release does not try to commit. A second call finds nothing left to do, which
// the destructor relies on.
void COVO_ViewPropDo::Detach() {
  life_.reset();
  if (wrapper_) {
    wrapper_->SetBusy(false);
    wrapper_->Unlink();
    wrapper_ = nullptr;
  }
  screen_ = nullptr;
  printer_ = nullptr;
  controller_ = nullptr;
}

// wrapper_ holds no reference, so a dying wrapper must report here or the next Open would use a
// dangling pointer. The comparison keeps a different, newer wrapper in place.
void COVO_ViewPropDo::Forget(COVO_ViewProp* wrapper) {
  if (wrapper_ == wrapper) wrapper_ = nullptr;
}

// A second Open before Commit answers 0x80001013. After Commit, if the host still holds the
// object, the same one is marked busy again and gets another reference. A new object's first
// reference goes to the host.
HRESULT COVO_ViewPropDo::Open(IOrbitVO_ViewProp** ppViewProp) {
  if (!ppViewProp) return E_INVALIDARG;
  *ppViewProp = nullptr;
  if (!controller_) return E_NOTIMPL;
  if (wrapper_) {
    if (wrapper_->IsBusy()) return static_cast<HRESULT>(0x80001013u);
    wrapper_->SetBusy(true);
    wrapper_->AddRef();
    *ppViewProp = wrapper_;
    return S_OK;
  }
  auto* w = new (std::nothrow) COVO_ViewProp(this);
  if (!w) return E_OUTOFMEMORY;
  w->SetBusy(true);
  wrapper_ = w;
  *ppViewProp = w;
  return S_OK;
}

// Device 0 is the screen and any other number the printer. The device object is made on first use
// with the life reference and a pointer to the attributes inside the options, then kept for later
// calls.
HRESULT COVO_ViewPropDo::GetDevice(int device, IOVO_DeviceViewProp** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!controller_ || !controller_->Options()) return E_INVALIDARG;
  qx::ComPtr<IOVO_DeviceViewProp>& held = device ? printer_ : screen_;
  if (!held) {
    COV_UIOptions* o = controller_->Options();
    auto* made = new (std::nothrow)
        COVO_DeviceViewProp(life_, controller_, device ? &o->PrinterAttr() : &o->ScreenAttr());
    if (!made) return E_OUTOFMEMORY;
    held = qx::ComPtr<IOVO_DeviceViewProp>::attach(made);
  }
  return held.CopyTo(pp);
}

HRESULT COVO_ViewPropDo::PutDevice(int device, IOVO_DeviceViewProp* object) {
  if (!controller_) return E_NOTIMPL;
  (device ? printer_ : screen_) = object;
  return S_OK;
}

// Busy is cleared before the controller is checked, so the session ends even when E_POINTER is
// answered. The edits are already in the records; both sets are rebuilt before the redraw so that
// the waves are drawn from the new attributes. S_FALSE means no session was open.
HRESULT COVO_ViewPropDo::Commit() {
  if (!wrapper_ || !wrapper_->IsBusy()) return S_FALSE;
  wrapper_->SetBusy(false);
  if (!controller_) return E_POINTER;
  COV_UIOptions* o = controller_->Options();
  if (o) {
    o->ScreenAttr().RebuildAll();
    o->PrinterAttr().RebuildAll();
  }
  controller_->RedrawWaves(0);
  return S_OK;
}

// ---- The host's object ----

COVO_ViewProp::~COVO_ViewProp() {
  if (do_) do_->Forget(this);
}

void COVO_ViewProp::Final() {
  // A host that lets go of an open object commits it.
  if (busy_ && do_) {
    // The count is held at 1 during Commit, so a paired AddRef and Release inside it cannot drop
    // it to zero and enter Final a second time.
    refs_.store(1);
    Commit();
    refs_.store(0);
  }
  delete this;
}

// An unlinked object answers E_POINTER. Once a session is committed, further calls answer S_OK
// without another redraw.
HRESULT COVO_ViewProp::Commit() {
  if (!do_) return E_POINTER;
  if (!busy_) return S_OK;
  return do_->Commit();
}

// The caller's pointer is cleared even when the link is gone, so it does not keep an old value
// beside the error.
HRESULT COVO_ViewProp::get_Screen(IOVO_DeviceViewProp** p) {
  if (!do_) {
    if (p) *p = nullptr;
    return E_POINTER;
  }
  return do_->GetDevice(0, p);
}
HRESULT COVO_ViewProp::get_Printer(IOVO_DeviceViewProp** p) {
  if (!do_) {
    if (p) *p = nullptr;
    return E_POINTER;
  }
  return do_->GetDevice(1, p);
}
// Only the link's cached device object is replaced; the attributes of the options keep their
// values.
HRESULT COVO_ViewProp::putref_Screen(IOVO_DeviceViewProp* v) { return do_ ? do_->PutDevice(0, v) : E_POINTER; }
HRESULT COVO_ViewProp::putref_Printer(IOVO_DeviceViewProp* v) { return do_ ? do_->PutDevice(1, v) : E_POINTER; }
HRESULT COVO_ViewProp::dPutScreen(IDispatch* v) { return dispPutRef(v, this, &COVO_ViewProp::putref_Screen); }
HRESULT COVO_ViewProp::dPutPrinter(IDispatch* v) { return dispPutRef(v, this, &COVO_ViewProp::putref_Printer); }

using ViewDisp = qx::DispBuilder<COVO_ViewProp>;
// Screen and Printer are set by reference through the IDispatch forms, which query for the device
// interface before storing.
constexpr auto kViewDispTable = qx::makeDispTable<COVO_ViewProp>(
    ViewDisp::method<&IOrbitVO_Update::Commit>(u"Commit", 1),
    ViewDisp::get<&COVO_ViewProp::dScreen>(u"Screen", 2), ViewDisp::putRef<&COVO_ViewProp::dPutScreen>(u"Screen", 2),
    ViewDisp::get<&COVO_ViewProp::dPrinter>(u"Printer", 3),
    ViewDisp::putRef<&COVO_ViewProp::dPutPrinter>(u"Printer", 3));
qx::DispTable<COVO_ViewProp> COVO_ViewProp::dispTable() { return kViewDispTable; }

}  // namespace ovo
