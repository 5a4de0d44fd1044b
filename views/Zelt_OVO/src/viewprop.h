// The view-property automation objects of the orbit view: COVO_ViewProp (IOrbitVO_ViewProp), the
// object a host holds, over the control's link COVO_ViewPropDo; one COVO_DeviceViewProp per device
// (screen, printer) bound to that device's picture attributes of the options; one part object per
// record of a device: COVO_PaneProp, COVO_AxisProp, COVO_LineProp, COVO_LabelProp.
//
// Every object made here shares the link's life token: when the control goes the token is gone,
// and an object a host still holds answers E_NOTIMPL (COVO_ViewProp E_POINTER) without touching
// the records, which were the control's.
#pragma once

#include <memory>

#include "Zelt_OVO/Zelt_OVO.h"
#include "autoobjects.h"
#include "settings.h"

namespace ovo {

class COV_UIController;
class COVO_ViewProp;

// Alive while the control's view-property link is.
using OV_LifeToken = std::shared_ptr<const bool>;
using OV_LifeRef = std::weak_ptr<const bool>;

// A part object over one record of a device's picture attributes.
template <class Self, class I, class R>
class COVO_PartProp : public COVO_Wrapper<Self, I> {
 public:
  COVO_PartProp(OV_LifeRef life, R* record) : COVO_Wrapper<Self, I>(nullptr), life_(std::move(life)), record_(record) {}
  // The record, or null once the control is gone.
  R* Record() const { return life_.expired() ? nullptr : record_; }

 protected:
  HRESULT getColour(OLE_COLOR* out, COLORREF R::Values::*field) const;
  HRESULT putColour(OLE_COLOR value, COLORREF R::Values::*field);
  HRESULT getLong(LONG* out, int32_t R::Values::*field) const;
  HRESULT putLong(LONG value, int32_t R::Values::*field);

  OV_LifeRef life_;
  R* record_;
};

class COVO_PaneProp final : public COVO_PartProp<COVO_PaneProp, IOVO_PaneProp, COV_PaneAttr> {
 public:
  using COVO_PartProp::COVO_PartProp;
  static qx::DispTable<COVO_PaneProp> dispTable();
  HRESULT get_Grid(VARIANT_BOOL* pVal) override;
  HRESULT put_Grid(VARIANT_BOOL newVal) override;
  HRESULT get_FrameColor(OLE_COLOR* pVal) override { return getColour(pVal, &COV_PaneAttr::Values::frameColor); }
  HRESULT put_FrameColor(OLE_COLOR v) override { return putColour(v, &COV_PaneAttr::Values::frameColor); }
  HRESULT get_BackColor(OLE_COLOR* pVal) override { return getColour(pVal, &COV_PaneAttr::Values::backColor); }
  HRESULT put_BackColor(OLE_COLOR v) override { return putColour(v, &COV_PaneAttr::Values::backColor); }
};

class COVO_AxisProp final : public COVO_PartProp<COVO_AxisProp, IOVO_AxisProp, COV_AxeAttr> {
 public:
  using COVO_PartProp::COVO_PartProp;
  using V = COV_AxeAttr::Values;
  static qx::DispTable<COVO_AxisProp> dispTable();
  HRESULT get_Color(OLE_COLOR* p) override { return getColour(p, &V::lineColor); }
  HRESULT put_Color(OLE_COLOR v) override { return putColour(v, &V::lineColor); }
  HRESULT get_TextColor(OLE_COLOR* p) override { return getColour(p, &V::textColor); }
  HRESULT put_TextColor(OLE_COLOR v) override { return putColour(v, &V::textColor); }
  HRESULT get_TextHeight(LONG* p) override { return getLong(p, &V::textHeight); }
  HRESULT put_TextHeight(LONG v) override { return putLong(v, &V::textHeight); }
  HRESULT get_FillColor(OLE_COLOR* p) override { return getColour(p, &V::fillColor); }
  HRESULT put_FillColor(OLE_COLOR v) override { return putColour(v, &V::fillColor); }
};

class COVO_LineProp final : public COVO_PartProp<COVO_LineProp, IOVO_LineProp, COV_LineAttr> {
 public:
  using COVO_PartProp::COVO_PartProp;
  using V = COV_LineAttr::Values;
  static qx::DispTable<COVO_LineProp> dispTable();
  HRESULT get_Chart(OLE_COLOR* p) override { return getColour(p, &V::graphColor); }
  HRESULT put_Chart(OLE_COLOR v) override { return putColour(v, &V::graphColor); }
  HRESULT get_PhaseMarksSymbol(OLE_COLOR* p) override { return getColour(p, &V::markColor); }
  HRESULT put_PhaseMarksSymbol(OLE_COLOR v) override { return putColour(v, &V::markColor); }
  HRESULT get_PhaseMarksTracing(OLE_COLOR* p) override { return getColour(p, &V::markPathColor); }
  HRESULT put_PhaseMarksTracing(OLE_COLOR v) override { return putColour(v, &V::markPathColor); }
  HRESULT get_CursorColor(OLE_COLOR* p) override { return getColour(p, &V::cursorColor); }
  HRESULT put_CursorColor(OLE_COLOR v) override { return putColour(v, &V::cursorColor); }
};

class COVO_LabelProp final : public COVO_PartProp<COVO_LabelProp, IOVO_LabelProp, COV_LabelAttr> {
 public:
  using COVO_PartProp::COVO_PartProp;
  using V = COV_LabelAttr::Values;
  static qx::DispTable<COVO_LabelProp> dispTable();
  HRESULT get_TextColor(OLE_COLOR* p) override { return getColour(p, &V::textColor); }
  HRESULT put_TextColor(OLE_COLOR v) override { return putColour(v, &V::textColor); }
  HRESULT get_TextHeight(LONG* p) override { return getLong(p, &V::textHeight); }
  HRESULT put_TextHeight(LONG v) override { return putLong(v, &V::textHeight); }
  HRESULT get_BackColor(OLE_COLOR* p) override { return getColour(p, &V::backColor); }
  HRESULT put_BackColor(OLE_COLOR v) override { return putColour(v, &V::backColor); }
  HRESULT get_MarkColor(OLE_COLOR* p) override { return getColour(p, &V::tickColor); }
  HRESULT put_MarkColor(OLE_COLOR v) override { return putColour(v, &V::tickColor); }
};

class COVO_DeviceViewProp final : public COVO_Wrapper<COVO_DeviceViewProp, IOVO_DeviceViewProp> {
 public:
  COVO_DeviceViewProp(OV_LifeRef life, COV_UIController* controller, COV_PictAttr* attrs)
      : COVO_Wrapper(controller), life_(std::move(life)), attrs_(attrs) {}
  static qx::DispTable<COVO_DeviceViewProp> dispTable();
  HRESULT get_Panel(IOVO_PaneProp** pVal) override;
  HRESULT putref_Panel(IOVO_PaneProp* newVal) override;
  HRESULT get_Axis(IOVO_AxisProp** pVal) override;
  HRESULT putref_Axis(IOVO_AxisProp* newVal) override;
  HRESULT get_Line(IOVO_LineProp** pVal) override;
  HRESULT putref_Line(IOVO_LineProp* newVal) override;
  HRESULT get_HandLabel(IOVO_LabelProp** pVal) override;
  HRESULT putref_HandLabel(IOVO_LabelProp* newVal) override;
  HRESULT ShowDialog() override;
  // Late binding.
  HRESULT dPanel(IDispatch** p) { return get_Panel(reinterpret_cast<IOVO_PaneProp**>(p)); }
  HRESULT dAxis(IDispatch** p) { return get_Axis(reinterpret_cast<IOVO_AxisProp**>(p)); }
  HRESULT dLine(IDispatch** p) { return get_Line(reinterpret_cast<IOVO_LineProp**>(p)); }
  HRESULT dHandLabel(IDispatch** p) { return get_HandLabel(reinterpret_cast<IOVO_LabelProp**>(p)); }
  HRESULT dPutPanel(IDispatch* v);
  HRESULT dPutAxis(IDispatch* v);
  HRESULT dPutLine(IDispatch* v);
  HRESULT dPutHandLabel(IDispatch* v);

  // The picture attributes, or null once the control is gone.
  COV_PictAttr* Attrs() const { return life_.expired() ? nullptr : attrs_; }

 private:
  OV_LifeRef life_;
  COV_PictAttr* attrs_;
  qx::ComPtr<IOVO_PaneProp> pane_;
  qx::ComPtr<IOVO_AxisProp> axis_;
  qx::ComPtr<IOVO_LineProp> line_;
  qx::ComPtr<IOVO_LabelProp> label_;
};

// The control's side: the controller, the one object a host holds (not counted) and the two
// device objects.
class COVO_ViewPropDo {
 public:
  explicit COVO_ViewPropDo(COV_UIController* controller) : controller_(controller) {}
  ~COVO_ViewPropDo();
  COVO_ViewPropDo(const COVO_ViewPropDo&) = delete;
  COVO_ViewPropDo& operator=(const COVO_ViewPropDo&) = delete;

  // The object, opened; 0x80001013 while it is open already.
  HRESULT Open(IOrbitVO_ViewProp** ppViewProp);
  HRESULT GetDevice(int device, IOVO_DeviceViewProp** pp);
  HRESULT PutDevice(int device, IOVO_DeviceViewProp* object);
  // 1 when the object is not open; else closes it, rebuilds both devices' pens, brushes and fonts
  // and redraws the waves at level 0.
  HRESULT Commit();
  void Forget(COVO_ViewProp* wrapper);
  // The control goes: the object closed without committing, everything made here unlinked.
  void Detach();
  COVO_ViewProp* Wrapper() const { return wrapper_; }

 private:
  COV_UIController* controller_;
  COVO_ViewProp* wrapper_ = nullptr;
  OV_LifeToken life_ = std::make_shared<const bool>(true);
  qx::ComPtr<IOVO_DeviceViewProp> screen_;
  qx::ComPtr<IOVO_DeviceViewProp> printer_;
};

class COVO_ViewProp final : public COVO_Wrapper<COVO_ViewProp, IOrbitVO_ViewProp, IOrbitVO_Update> {
 public:
  explicit COVO_ViewProp(COVO_ViewPropDo* link) : COVO_Wrapper(nullptr), do_(link) {}
  ~COVO_ViewProp() override;
  static qx::DispTable<COVO_ViewProp> dispTable();
  HRESULT Commit() override;
  HRESULT get_Screen(IOVO_DeviceViewProp** pVal) override;
  HRESULT putref_Screen(IOVO_DeviceViewProp* newVal) override;
  HRESULT get_Printer(IOVO_DeviceViewProp** pVal) override;
  HRESULT putref_Printer(IOVO_DeviceViewProp* newVal) override;
  HRESULT dScreen(IDispatch** p) { return get_Screen(reinterpret_cast<IOVO_DeviceViewProp**>(p)); }
  HRESULT dPrinter(IDispatch** p) { return get_Printer(reinterpret_cast<IOVO_DeviceViewProp**>(p)); }
  HRESULT dPutScreen(IDispatch* v);
  HRESULT dPutPrinter(IDispatch* v);

  // The last release of an open object commits it first.
  void Final();
  bool IsBusy() const { return busy_; }
  void SetBusy(bool busy) { busy_ = busy; }
  void Unlink() { do_ = nullptr; }

 private:
  friend class COVO_Wrapper<COVO_ViewProp, IOrbitVO_ViewProp, IOrbitVO_Update>;
  COVO_ViewPropDo* do_;
  bool busy_ = false;
};

}  // namespace ovo
