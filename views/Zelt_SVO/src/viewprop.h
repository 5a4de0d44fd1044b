// The automation objects of the view properties: `CSvo_ViewProp` (ISvo_ViewProp) holds a screen
// and a printer copy of the picture attributes and one cached device object per copy;
// `CSvo_DeviceViewProp` is bound to one copy and caches its five property objects
// (`CSvo_PaneProp`, `CSvo_AxeProp`, `CSvo_LineProp`, two `CSvo_LabelProp`), each bound to one
// record of that copy. `CSV_ViewProps` is the control's side: the two live attribute sets, the
// view-property object, and the wrapping by which the host works on the copies.
//
// The objects hold weak references to the copies: once the view-property object is gone (the
// control destroyed) every device and property object the host still holds answers E_NOTIMPL and
// touches nothing. Puts store values only (the pens, brushes and fonts are rebuilt when the copy
// is applied to the live set).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "viewattr.h"

namespace svo {

// Objects of the library alive in the process (DllCanUnloadNow).
LONG liveObjects() noexcept;

// Counts the object among the library's live objects while it exists.
class LiveObject {
 protected:
  LiveObject() noexcept;
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// The reference count and identity of a dual automation object of the library.
template <class Derived, class Itf, class Self = Itf>
class CSvo_Object : public qx::DispatchImpl<Derived, Itf, Self>, private LiveObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == QX_UUIDOF(Itf)) {
      *ppv = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete static_cast<Derived*>(this);
    return r;
  }

 protected:
  CSvo_Object() = default;
  ~CSvo_Object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

class CSvo_PaneProp final : public CSvo_Object<CSvo_PaneProp, ISvo_PaneProp> {
 public:
  static qx::ComPtr<ISvo_PaneProp> create(std::weak_ptr<CSV_PaneAttr> record);
  static qx::DispTable<ISvo_PaneProp> dispTable();

  HRESULT get_Grid(VARIANT_BOOL* pVal) override;
  HRESULT put_Grid(VARIANT_BOOL newVal) override;
  HRESULT get_FrameColor(OLE_COLOR* pVal) override;
  HRESULT put_FrameColor(OLE_COLOR newVal) override;
  HRESULT get_BackColor(OLE_COLOR* pVal) override;
  HRESULT put_BackColor(OLE_COLOR newVal) override;
  HRESULT get_WallFrameColor(OLE_COLOR* pVal) override;
  HRESULT put_WallFrameColor(OLE_COLOR newVal) override;
  HRESULT get_WallBackColor(OLE_COLOR* pVal) override;
  HRESULT put_WallBackColor(OLE_COLOR newVal) override;

  explicit CSvo_PaneProp(std::weak_ptr<CSV_PaneAttr> record) : record_(std::move(record)) {}

 private:
  std::weak_ptr<CSV_PaneAttr> record_;
};

class CSvo_AxeProp final : public CSvo_Object<CSvo_AxeProp, ISvo_AxeProp> {
 public:
  static qx::ComPtr<ISvo_AxeProp> create(std::weak_ptr<CSV_AxeAttr> record);
  static qx::DispTable<ISvo_AxeProp> dispTable();

  HRESULT get_AxeColor(OLE_COLOR* pVal) override;
  HRESULT put_AxeColor(OLE_COLOR newVal) override;
  HRESULT get_AxeTextColor(OLE_COLOR* pVal) override;
  HRESULT put_AxeTextColor(OLE_COLOR newVal) override;
  HRESULT get_AxeTextHeight(LONG* pVal) override;
  HRESULT put_AxeTextHeight(LONG newVal) override;
  HRESULT get_FillAxeColor(OLE_COLOR* pVal) override;
  HRESULT put_FillAxeColor(OLE_COLOR newVal) override;

  explicit CSvo_AxeProp(std::weak_ptr<CSV_AxeAttr> record) : record_(std::move(record)) {}

 private:
  std::weak_ptr<CSV_AxeAttr> record_;
};

class CSvo_LineProp final : public CSvo_Object<CSvo_LineProp, ISvo_LineProp> {
 public:
  static qx::ComPtr<ISvo_LineProp> create(std::weak_ptr<CSV_LineAttr> record);
  static qx::DispTable<ISvo_LineProp> dispTable();

  HRESULT get_SignalColor(OLE_COLOR* pVal) override;
  HRESULT put_SignalColor(OLE_COLOR newVal) override;
  HRESULT get_ActiveSignalColor(OLE_COLOR* pVal) override;
  HRESULT put_ActiveSignalColor(OLE_COLOR newVal) override;
  HRESULT get_FillSignalColor(OLE_COLOR* pVal) override;
  HRESULT put_FillSignalColor(OLE_COLOR newVal) override;
  HRESULT get_SpectrumMaskColor(OLE_COLOR* pVal) override;
  HRESULT put_SpectrumMaskColor(OLE_COLOR newVal) override;
  HRESULT get_SpectrumMaskWidth(LONG* pVal) override;
  HRESULT put_SpectrumMaskWidth(LONG newVal) override;
  HRESULT get_BandLineColor(OLE_COLOR* pVal) override;
  HRESULT put_BandLineColor(OLE_COLOR newVal) override;
  HRESULT get_FillBandColor(OLE_COLOR* pVal) override;
  HRESULT put_FillBandColor(OLE_COLOR newVal) override;
  HRESULT get_IsFillBand(VARIANT_BOOL* pVal) override;
  HRESULT put_IsFillBand(VARIANT_BOOL newVal) override;
  HRESULT get_CursorColor(OLE_COLOR* pVal) override;
  HRESULT put_CursorColor(OLE_COLOR newVal) override;

  explicit CSvo_LineProp(std::weak_ptr<CSV_LineAttr> record) : record_(std::move(record)) {}

 private:
  std::weak_ptr<CSV_LineAttr> record_;
};

class CSvo_LabelProp final : public CSvo_Object<CSvo_LabelProp, ISvo_LabelProp> {
 public:
  static qx::ComPtr<ISvo_LabelProp> create(std::weak_ptr<CSV_LabelAttr> record);
  static qx::DispTable<ISvo_LabelProp> dispTable();

  HRESULT get_LabelTextColor(OLE_COLOR* pVal) override;
  HRESULT put_LabelTextColor(OLE_COLOR newVal) override;
  HRESULT get_LabelTextHeight(LONG* pVal) override;
  HRESULT put_LabelTextHeight(LONG newVal) override;
  HRESULT get_LabelBackColor(OLE_COLOR* pVal) override;
  HRESULT put_LabelBackColor(OLE_COLOR newVal) override;
  HRESULT get_ActiveLabelBackColor(OLE_COLOR* pVal) override;
  HRESULT put_ActiveLabelBackColor(OLE_COLOR newVal) override;
  HRESULT get_LabelMarkColor(OLE_COLOR* pVal) override;
  HRESULT put_LabelMarkColor(OLE_COLOR newVal) override;

  explicit CSvo_LabelProp(std::weak_ptr<CSV_LabelAttr> record) : record_(std::move(record)) {}

 private:
  std::weak_ptr<CSV_LabelAttr> record_;
};

class CSvo_DeviceViewProp final : public CSvo_Object<CSvo_DeviceViewProp, ISvo_DeviceViewProp, CSvo_DeviceViewProp> {
 public:
  static qx::ComPtr<ISvo_DeviceViewProp> create(std::weak_ptr<CSV_PictAttr> picture);
  static qx::DispTable<CSvo_DeviceViewProp> dispTable();

  HRESULT get_PaneProp(ISvo_PaneProp** pVal) override;
  HRESULT putref_PaneProp(ISvo_PaneProp* newVal) override;
  HRESULT get_AxeProp(ISvo_AxeProp** pVal) override;
  HRESULT putref_AxeProp(ISvo_AxeProp* newVal) override;
  HRESULT get_LineProp(ISvo_LineProp** pVal) override;
  HRESULT putref_LineProp(ISvo_LineProp* newVal) override;
  HRESULT get_HandLabelProp(ISvo_LabelProp** pVal) override;
  HRESULT putref_HandLabelProp(ISvo_LabelProp* newVal) override;
  HRESULT get_AutoLabelProp(ISvo_LabelProp** pVal) override;
  HRESULT putref_AutoLabelProp(ISvo_LabelProp* newVal) override;

  // The automation side of the object-valued properties (IDispatch in and out).
  HRESULT dGetPaneProp(IDispatch** pVal);
  HRESULT dPutRefPaneProp(IDispatch* newVal);
  HRESULT dGetAxeProp(IDispatch** pVal);
  HRESULT dPutRefAxeProp(IDispatch* newVal);
  HRESULT dGetLineProp(IDispatch** pVal);
  HRESULT dPutRefLineProp(IDispatch* newVal);
  HRESULT dGetHandLabelProp(IDispatch** pVal);
  HRESULT dPutRefHandLabelProp(IDispatch* newVal);
  HRESULT dGetAutoLabelProp(IDispatch** pVal);
  HRESULT dPutRefAutoLabelProp(IDispatch* newVal);

  explicit CSvo_DeviceViewProp(std::weak_ptr<CSV_PictAttr> picture) : picture_(std::move(picture)) {}

 private:
  std::weak_ptr<CSV_PictAttr> picture_;
  qx::ComPtr<ISvo_PaneProp> pane_;
  qx::ComPtr<ISvo_AxeProp> axe_;
  qx::ComPtr<ISvo_LineProp> line_;
  qx::ComPtr<ISvo_LabelProp> handLabel_;
  qx::ComPtr<ISvo_LabelProp> autoLabel_;
};

class CSvo_ViewProp final : public qx::ComObject<CSvo_ViewProp, ISvo_ViewProp>, private LiveObject {
 public:
  // The screen copy (device 0, "ScrPictAttr") and the printer copy (device 1, "PrnPictAttr"), with
  // their defaults.
  CSvo_ViewProp();
  ~CSvo_ViewProp() override;

  HRESULT get_ScreenViewProp(ISvo_DeviceViewProp** pVal) override;
  HRESULT putref_ScreenViewProp(ISvo_DeviceViewProp* newVal) override;
  HRESULT get_PrintViewProp(ISvo_DeviceViewProp** pVal) override;
  HRESULT putref_PrintViewProp(ISvo_DeviceViewProp* newVal) override;

  // The copies; null once detached.
  CSV_PictAttr* ScreenCopy() const { return screen_.get(); }
  CSV_PictAttr* PrinterCopy() const { return printer_.get(); }
  // Drops the copies and the cached objects: every object bound to them is unbound.
  void Detach();

 private:
  std::shared_ptr<CSV_PictAttr> screen_;
  std::shared_ptr<CSV_PictAttr> printer_;
  qx::ComPtr<ISvo_DeviceViewProp> screenDevice_;
  qx::ComPtr<ISvo_DeviceViewProp> printerDevice_;
};

// The control's view attributes and their automation: the live screen and printer sets, which
// the charts draw with, and the view-property object whose copies the host edits. A get copies
// the live set into the copy; a putref applies the copy to the live set, and for the screen asks
// the view to repaint through the hook.
class CSV_ViewProps {
 public:
  CSV_ViewProps();
  // Unbinds every automation object the host may still hold.
  ~CSV_ViewProps();
  CSV_ViewProps(const CSV_ViewProps&) = delete;
  CSV_ViewProps& operator=(const CSV_ViewProps&) = delete;

  CSV_PictAttr& Screen() { return screen_; }
  CSV_PictAttr& Printer() { return printer_; }
  CSvo_ViewProp* ViewProp() const { return viewProp_.get(); }
  // Called after the screen copy was applied (marks the active pane's picture and repaints it).
  void SetRepaintHook(std::function<void()> hook) { repaint_ = std::move(hook); }

  HRESULT get_ScreenViewProp(ISvo_DeviceViewProp** pVal);
  HRESULT putref_ScreenViewProp(ISvo_DeviceViewProp* newVal);
  HRESULT get_PrintViewProp(ISvo_DeviceViewProp** pVal);
  HRESULT putref_PrintViewProp(ISvo_DeviceViewProp* newVal);

 private:
  CSV_PictAttr screen_{0};
  CSV_PictAttr printer_{1};
  qx::ComPtr<CSvo_ViewProp> viewProp_;
  std::function<void()> repaint_;
};

}  // namespace svo
