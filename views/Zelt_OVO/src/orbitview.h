// The orbit view control Zelt_OrbitViewObject (COrbitView): a control on the framework's control
// frame. It holds the data controller (the host's orbit and the wave pair) and the options; its
// window routes the control's window messages (registered messages through qx/ui/window.h).
//
// Init, Configuration, Storage and UserProp hand out the automation sub-objects (a null out-pointer
// E_INVALIDARG); ViewProp opens the view-property object (0x80001013 while it is open).
#pragma once

#include <functional>
#include <memory>

#include "Zelt_OVO/Zelt_OVO.h"
#include "autoobjects.h"
#include "data.h"
#include "module.h"
#include "qxfwui/controlframe.h"
#include "uicontroller.h"
#include "uioptions.h"
#include "viewprop.h"

namespace ovo {

// The natural extent of the control (505 x 282 dialog units of 8-point MS Sans Serif, 757 x 458
// pixels at 96 dpi) in HIMETRIC units.
inline constexpr SIZEL kOrbitViewExtent{20029, 12118};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kOrbitViewMiscStatus = 131473;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
// The view's window failed to come up (no pane window for the drop target).
inline constexpr HRESULT OVO_E_NO_WINDOW = static_cast<HRESULT>(0x80001014u);
inline constexpr HRESULT OVO_E_OPEN = static_cast<HRESULT>(0x80001013u);

// Where the window's commands go: tool bar buttons (0x800A-0x8011) and view commands
// (0x801D-0x8045); the user-interface controller sets them.
struct OV_CommandSinks {
  std::function<void(UINT id)> toolButton;
  std::function<void(UINT id)> command;
};

class COrbitView final : public qx::DispatchImpl<COrbitView, IZelt_OrbitViewObject, COrbitView>,
                         public qx::fwui::TControlFrame,
                         private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<COrbitView> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- IZelt_OrbitViewObject ----
  HRESULT Init(IOrbitVO_Init** ppInit) override;
  HRESULT Configuration(IOrbitVO_Config** ppConfig) override;
  HRESULT Data(IOrbitVO_Data** ppData) override;
  HRESULT Storage(IOrbitVO_Storage** ppStorage) override;
  HRESULT ViewProp(IOrbitVO_ViewProp** ppViewProp) override;
  HRESULT UserProp(IOrbitVO_UserProp** ppUserProp) override;
  HRESULT Action(IOrbitVO_Action** ppAction) override;
  HRESULT Show() override;
  HRESULT Hide() override;
  HRESULT ShutDown() override;

  // Late binding of the accessors.
  HRESULT dInit(IDispatch** pp) { return Init(reinterpret_cast<IOrbitVO_Init**>(pp)); }
  HRESULT dConfiguration(IDispatch** pp) { return Configuration(reinterpret_cast<IOrbitVO_Config**>(pp)); }
  HRESULT dData(IDispatch** pp);
  HRESULT dStorage(IDispatch** pp) { return Storage(reinterpret_cast<IOrbitVO_Storage**>(pp)); }
  HRESULT dViewProp(IDispatch** pp) { return ViewProp(reinterpret_cast<IOrbitVO_ViewProp**>(pp)); }
  HRESULT dUserProp(IDispatch** pp) { return UserProp(reinterpret_cast<IOrbitVO_UserProp**>(pp)); }
  HRESULT dAction(IDispatch** pp) { return Action(reinterpret_cast<IOrbitVO_Action**>(pp)); }

  // The data controller's notification (COV_DOController): a failure shows the unit messages and
  // is answered; a success selects the first tachometer when none is selected.
  HRESULT OnDataChanged(HRESULT hr);
  // The window procedure of the control window; `handled` false leaves the message to the default.
  LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
  // The drop target of code OV_OPER_LOAD_DATA on the orbit pane (on), or none (off);
  // OVO_E_NO_WINDOW without the window.
  HRESULT SetDropTarget(bool on);
  bool HasDropTarget() const;

  COV_UIOptions& Options() { return options_; }
  // The user-interface controller; its windows exist while the control's window does.
  COV_UIController& UI() { return *ui_; }
  COV_DOControllerBase* DataController() { return data_.get(); }
  COVO_ViewPropDo& ViewPropLink() { return *viewProp_; }
  OV_CommandSinks& CommandSinks() { return sinks_; }
  // The "SET_ACTIVE_SIGNAL" notices of the panes: how many, and the wave of the last one.
  int ActiveSignalNotices() const { return activeNotices_; }
  void* LastActiveSignal() const { return lastActive_; }
  // The "UNIT_TYPE_CHANGED" notices of the controller.
  int UnitTypeNotices() const { return unitNotices_; }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  COrbitView();
  ~COrbitView() override;

  std::atomic<ULONG> refs_{1};
  COV_UIOptions options_;
  std::unique_ptr<COV_DOController<COrbitView>> data_;
  std::unique_ptr<COV_UIController> ui_;
  std::unique_ptr<COVO_ConfigDo> config_;
  std::unique_ptr<COVO_ViewPropDo> viewProp_;
  // One reference each while the control lives; unlinked when it goes.
  COVO_Init* init_ = nullptr;
  COVO_Storage* storage_ = nullptr;
  COVO_UserProp* userProp_ = nullptr;
  OV_CommandSinks sinks_;
  int activeNotices_ = 0;
  void* lastActive_ = nullptr;
  int unitNotices_ = 0;
};

}  // namespace ovo
