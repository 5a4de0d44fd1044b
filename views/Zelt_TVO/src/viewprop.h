// The automation surface of the view's drawing attributes. CTVO_ViewProp (a member of the
// options) is bound to the options' own screen and printer sets, the ones the charts draw with
// and that are saved with the view properties; it hands out one device object per set
// (CTVO_DeviceViewProp), which hands out one object per group (CTVO_PaneProp, CTVO_AxisProp,
// CTVO_LineProp, CTVO_LabelProp for hand and automatic labels).
//
// Every object reaches its attributes through the view-property object's binding: once that
// object is gone (the options destroyed with the control), the objects a host still holds answer
// E_NOTIMPL and touch nothing.
#pragma once

#include <functional>
#include <memory>

#include "Zelt_TVO/Zelt_TVO.h"
#include "Zelt_TVO/viewprop.h"
#include "dispobject.h"
#include "pictattr.h"
#include "qx/comptr.h"

namespace tvo {

// The two sets the objects work on (0 screen, 1 printer); null while unbound.
struct TVO_ViewPropBinding {
  CTV_PictAttr* sets[2] = {nullptr, nullptr};
};
using TVO_BindingRef = std::weak_ptr<TVO_ViewPropBinding>;

// What a group object is bound to: the binding and the device.
class CTVO_GroupBase {
 public:
  void Bind(TVO_BindingRef binding, int device) {
    binding_ = std::move(binding);
    device_ = device;
  }
  // The bound set; null when unbound.
  CTV_PictAttr* Set() const;
  const TVO_BindingRef& BindingRef() const { return binding_; }
  int Device() const { return device_; }

 private:
  TVO_BindingRef binding_;
  int device_ = 0;
};

class CTVO_PaneProp final : public CTV_DispObject<CTVO_PaneProp, ITVO_PaneProp>, public CTVO_GroupBase {
 public:
  static qx::DispTable<CTVO_PaneProp> dispTable();
  HRESULT get_Grid(VARIANT_BOOL* pVal) override;
  HRESULT put_Grid(VARIANT_BOOL newVal) override;
  HRESULT get_FrameColor(OLE_COLOR* pVal) override;
  HRESULT put_FrameColor(OLE_COLOR newVal) override;
  HRESULT get_BackColor(OLE_COLOR* pVal) override;
  HRESULT put_BackColor(OLE_COLOR newVal) override;

 private:
  friend class CTV_DispObject<CTVO_PaneProp, ITVO_PaneProp>;
  CTVO_PaneProp() = default;
  ~CTVO_PaneProp() override = default;
};

class CTVO_AxisProp final : public CTV_DispObject<CTVO_AxisProp, ITVO_AxisProp>, public CTVO_GroupBase {
 public:
  static qx::DispTable<CTVO_AxisProp> dispTable();
  HRESULT get_Color(OLE_COLOR* pVal) override;
  HRESULT put_Color(OLE_COLOR newVal) override;
  HRESULT get_TextColor(OLE_COLOR* pVal) override;
  HRESULT put_TextColor(OLE_COLOR newVal) override;
  HRESULT get_TextHeight(LONG* pVal) override;
  HRESULT put_TextHeight(LONG newVal) override;
  HRESULT get_FillColor(OLE_COLOR* pVal) override;
  HRESULT put_FillColor(OLE_COLOR newVal) override;

 private:
  friend class CTV_DispObject<CTVO_AxisProp, ITVO_AxisProp>;
  CTVO_AxisProp() = default;
  ~CTVO_AxisProp() override = default;
};

// ChartColor, ActiveChartColor, FillChartColor and CursorColor are lines 0, 1, 2 and 6.
class CTVO_LineProp final : public CTV_DispObject<CTVO_LineProp, ITVO_LineProp>, public CTVO_GroupBase {
 public:
  static qx::DispTable<CTVO_LineProp> dispTable();
  HRESULT get_ChartColor(OLE_COLOR* pVal) override;
  HRESULT put_ChartColor(OLE_COLOR newVal) override;
  HRESULT get_ActiveChartColor(OLE_COLOR* pVal) override;
  HRESULT put_ActiveChartColor(OLE_COLOR newVal) override;
  HRESULT get_FillChartColor(OLE_COLOR* pVal) override;
  HRESULT put_FillChartColor(OLE_COLOR newVal) override;
  HRESULT get_CursorColor(OLE_COLOR* pVal) override;
  HRESULT put_CursorColor(OLE_COLOR newVal) override;

 private:
  friend class CTV_DispObject<CTVO_LineProp, ITVO_LineProp>;
  CTVO_LineProp() = default;
  ~CTVO_LineProp() override = default;
};

class CTVO_LabelProp final : public CTV_DispObject<CTVO_LabelProp, ITVO_LabelProp>, public CTVO_GroupBase {
 public:
  static qx::DispTable<CTVO_LabelProp> dispTable();
  // The hand labels (true) or the automatic labels of the set.
  void SetHand(bool hand) { hand_ = hand; }
  HRESULT get_TextColor(OLE_COLOR* pVal) override;
  HRESULT put_TextColor(OLE_COLOR newVal) override;
  HRESULT get_TextHeight(LONG* pVal) override;
  HRESULT put_TextHeight(LONG newVal) override;
  HRESULT get_BackColor(OLE_COLOR* pVal) override;
  HRESULT put_BackColor(OLE_COLOR newVal) override;
  HRESULT get_ActiveBackColor(OLE_COLOR* pVal) override;
  HRESULT put_ActiveBackColor(OLE_COLOR newVal) override;
  HRESULT get_MarkColor(OLE_COLOR* pVal) override;
  HRESULT put_MarkColor(OLE_COLOR newVal) override;

  CTV_LabelAttr* Attr() const;

 private:
  friend class CTV_DispObject<CTVO_LabelProp, ITVO_LabelProp>;
  CTVO_LabelProp() = default;
  ~CTVO_LabelProp() override = default;
  bool hand_ = true;
};

class CTVO_DeviceViewProp final : public CTV_DispObject<CTVO_DeviceViewProp, ITVO_DeviceViewProp>,
                                  public CTVO_GroupBase {
 public:
  static qx::DispTable<CTVO_DeviceViewProp> dispTable();
  // A new device object bound to the device's set, with one reference.
  static HRESULT Create(TVO_BindingRef binding, int device, ITVO_DeviceViewProp** out);

  HRESULT get_PaneProp(ITVO_PaneProp** pVal) override;
  HRESULT putref_PaneProp(ITVO_PaneProp* newVal) override;
  HRESULT get_AxisProp(ITVO_AxisProp** pVal) override;
  HRESULT putref_AxisProp(ITVO_AxisProp* newVal) override;
  HRESULT get_LineProp(ITVO_LineProp** pVal) override;
  HRESULT putref_LineProp(ITVO_LineProp* newVal) override;
  HRESULT get_HandLabelProp(ITVO_LabelProp** pVal) override;
  HRESULT putref_HandLabelProp(ITVO_LabelProp* newVal) override;
  HRESULT get_AutoLabelProp(ITVO_LabelProp** pVal) override;
  HRESULT putref_AutoLabelProp(ITVO_LabelProp* newVal) override;

  // Late binding: the groups as IDispatch (a putref of an object without the group's interface
  // is E_INVALIDARG).
  HRESULT dGetPaneProp(IDispatch** pVal);
  HRESULT dPutRefPaneProp(IDispatch* newVal);
  HRESULT dGetAxisProp(IDispatch** pVal);
  HRESULT dPutRefAxisProp(IDispatch* newVal);
  HRESULT dGetLineProp(IDispatch** pVal);
  HRESULT dPutRefLineProp(IDispatch* newVal);
  HRESULT dGetHandLabelProp(IDispatch** pVal);
  HRESULT dPutRefHandLabelProp(IDispatch* newVal);
  HRESULT dGetAutoLabelProp(IDispatch** pVal);
  HRESULT dPutRefAutoLabelProp(IDispatch* newVal);

 private:
  friend class CTV_DispObject<CTVO_DeviceViewProp, ITVO_DeviceViewProp>;
  CTVO_DeviceViewProp() = default;
  ~CTVO_DeviceViewProp() override = default;

  qx::ComPtr<ITVO_PaneProp> pane_;
  qx::ComPtr<ITVO_AxisProp> axis_;
  qx::ComPtr<ITVO_LineProp> line_;
  qx::ComPtr<ITVO_LabelProp> handLabel_;
  qx::ComPtr<ITVO_LabelProp> autoLabel_;
};

// The view-property part of the options. Screen and Printer get: E_INVALIDARG for a null result,
// E_NOTIMPL while unbound, else the device's object (created on first use, then the cached one).
// Put: the cached object replaced by the given one (an object without ITVO_DeviceViewProp is
// E_INVALIDARG; null lets the next get make a new one); no values are copied. Commit applies
// both sets and asks for a refresh of the active view.
class CTVO_ViewProp {
 public:
  CTVO_ViewProp();
  virtual ~CTVO_ViewProp();
  CTVO_ViewProp(const CTVO_ViewProp&) = delete;
  CTVO_ViewProp& operator=(const CTVO_ViewProp&) = delete;

  void Bind(CTV_PictAttr* screen, CTV_PictAttr* printer);
  // Called by Commit after the sets are applied.
  void SetRefreshHook(std::function<void()> hook) { refresh_ = std::move(hook); }

  virtual HRESULT get_Screen(IDispatch** pVal) { return getDevice(0, pVal); }
  virtual HRESULT put_Screen(IDispatch* newVal) { return putDevice(0, newVal); }
  virtual HRESULT get_Printer(IDispatch** pVal) { return getDevice(1, pVal); }
  virtual HRESULT put_Printer(IDispatch* newVal) { return putDevice(1, newVal); }
  HRESULT Commit();

 private:
  HRESULT getDevice(int device, IDispatch** out);
  HRESULT putDevice(int device, IDispatch* value);

  std::shared_ptr<TVO_ViewPropBinding> binding_;
  qx::ComPtr<ITVO_DeviceViewProp> devices_[2];
  std::function<void()> refresh_;
};

}  // namespace tvo
