// The amplitude-phase view control Zelt_TrackViewObject (CZelt_TrackViewObject) on the
// framework's control frame. It owns the six automation sub-objects, the user-interface
// controller with the Bode and the Nyquist view, and the data controller; its window routes the
// window messages and the library's registered messages to them and fires the control's events.
// While the data controller is missing or an update is in progress (between Add or RemoveAt and
// the next Commit) every handler that needs the data answers 1 and does nothing;
// "SET_ACTIVE_MEASURE" needs only the data object, "TRACK_TYPE_CHANGED" is always answered.
#pragma once

#include <memory>

#include "Zelt_TVO/Zelt_TVO.h"
#include "data.h"
#include "module.h"
#include "qx/aggregate.h"
#include "qxfwui/controlframe.h"
#include "subobjects.h"
#include "uicontroller.h"

namespace tvo {

// The natural extent of the control (502 x 259 dialog units of 8-point MS Sans Serif, 753 x 421
// pixels at 96 dpi) in HIMETRIC units.
inline constexpr SIZEL kTrackViewExtent{19923, 11139};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kTrackViewMiscStatus = 131473;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_TVO_REBUILD = 0x0400 + 102;
inline constexpr UINT TBN_DROPDOWN = static_cast<UINT>(-710);
// The first child identifier and the second word handed to the controller with the window.
inline constexpr UINT kFirstChildId = 25;
// The event locale.
inline constexpr LCID kEventLocale = 1024;

class CZelt_TrackViewObject final : public qx::DispatchImpl<CZelt_TrackViewObject, IZelt_TrackViewObject,
                                                            CZelt_TrackViewObject>,
                                    public qx::fwui::TControlFrame,
                                    public qx::Aggregatable<CZelt_TrackViewObject>,
                                    private LiveObject {
 public:
  // With an outer unknown only IID_IUnknown (CLASS_E_NOAGGREGATION otherwise). The six
  // sub-objects are made in the order init, configuration, user properties, view properties,
  // action, storage; the first failure fails the creation.
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CZelt_TrackViewObject> dispTable();

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid);

  // ---- IZelt_TrackViewObject ----
  HRESULT Init(IZadudAR_Init** ppInit) override;
  HRESULT Configuration(IZadudAR_Config** ppConfig) override;
  // E_OUTOFMEMORY when the data controller could not be allocated.
  HRESULT Data(IZadudAR_Data** ppData) override;
  HRESULT Storage(IZadudAR_Storage** ppStorage) override;
  HRESULT ViewProp(IZadudAR_ViewProp** ppViewProp) override;
  HRESULT UserProp(IZadudAR_UserProp** ppUserProp) override;
  HRESULT Action(IZadudAR_Action** ppAction) override;
  HRESULT Show() override;
  HRESULT Hide() override;
  // Saves the user and the view settings into the storages InitStorage gave, each time.
  HRESULT ShutDown() override;

  HRESULT dInit(IDispatch** pp) { return Init(reinterpret_cast<IZadudAR_Init**>(pp)); }
  HRESULT dConfiguration(IDispatch** pp) { return Configuration(reinterpret_cast<IZadudAR_Config**>(pp)); }
  HRESULT dData(IDispatch** pp) { return Data(reinterpret_cast<IZadudAR_Data**>(pp)); }
  HRESULT dStorage(IDispatch** pp) { return Storage(reinterpret_cast<IZadudAR_Storage**>(pp)); }
  HRESULT dViewProp(IDispatch** pp) { return ViewProp(reinterpret_cast<IZadudAR_ViewProp**>(pp)); }
  HRESULT dUserProp(IDispatch** pp) { return UserProp(reinterpret_cast<IZadudAR_UserProp**>(pp)); }
  HRESULT dAction(IDispatch** pp) { return Action(reinterpret_cast<IZadudAR_Action**>(pp)); }

  // The first in-place activation leaves the window hidden until the host's Show.
  HRESULT DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                 LPCRECT lprcPosRect) override;

  // After every commit: the title (the parameter's visible name), the parameter block, the
  // parameter property, then the rebuild of the views, whose result is answered.
  HRESULT OnDataCommitted();
  // The window procedure of the control window; `handled` false leaves the message to the default.
  LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);

  CTV_UIController& UIController() { return ui_; }
  CTV_DOControllerBase* DataController() { return data_.get(); }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  explicit CZelt_TrackViewObject(IUnknown* outer);
  ~CZelt_TrackViewObject() override;
  HRESULT FinalConstruct();
  // WM_INITDIALOG: the controller gets the window, the measures, both views, 25 and 0.
  HRESULT initDialog(QWidget* window);
  bool dataReady() const { return data_ && !data_->UpdateInProgress(); }
  void fire(DISPID id, VARIANT arg);

  qx::ComPtr<IZadudAR_Init> init_;
  qx::ComPtr<IZadudAR_Config> config_;
  qx::ComPtr<IZadudAR_UserProp> userProp_;
  qx::ComPtr<IZadudAR_ViewProp> viewProp_;
  qx::ComPtr<IZadudAR_Action> action_;
  qx::ComPtr<IZadudAR_Storage> storage_;
  CTV_UIController ui_;
  CBodeView bode_;
  CPolarView nyquist_;
  std::unique_ptr<CTV_DOController<CZelt_TrackViewObject>> data_;
};

}  // namespace tvo
