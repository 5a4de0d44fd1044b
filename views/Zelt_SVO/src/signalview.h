// The signal view control Zelt_SignalViewObject (CSignalView): a control on the framework's
// control frame. Its methods are thin entries to the user-interface controller, the options and
// the data controller; its events go to the sinks of _IZelt_SignalViewObjectEvents.
//
// Booleans: 0 is false and every other value (1, -1) true; getters and events give 1 or 0.
// Null out-pointers are E_INVALIDARG. Values outside their ranges are E_INVALIDARG and change
// nothing.
#pragma once

#include <memory>

#include "Zelt_SVO/Zelt_SVO.h"
#include "qxfwui/controlframe.h"
#include "signalarray.h"
#include "uicontroller.h"
#include "viewprop.h"

namespace svo {

// The natural extent of the control (753 x 421 pixels at 96 dpi) in HIMETRIC units.
inline constexpr SIZEL kSignalViewExtent{19923, 11139};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kSignalViewMiscStatus = 131473;

// One object is the COM control, the widget's frame and the listener at once: CSV_ControlWindow
// and CSV_DataView are bases, so notifications come straight back into the object that owns the
// controller and the data. The lifetime follows refs_, not a parent widget.
class CSignalView final : public qx::DispatchImpl<CSignalView, IZelt_SignalViewObject, CSignalView>,
                          public ISvo_UIProp,
                          public ISvo_UserProp,
                          public ISvo_PersistentProp,
                          public ISvo_ViewProp,
                          public qx::fwui::TControlFrame,
                          public CSV_ControlWindow,
                          public CSV_DataView,
                          private LiveObject {
 public:
  // The constructor is private, so outside code gets a control through here and not with new.
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CSignalView> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  // Relaxed order is enough for the increment, because the caller already holds a reference that
  // keeps the object alive. fetch_add gives the old count, hence the + 1: from 1 it returns 2.
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- IZelt_SignalViewObject and the property interfaces ----
  HRESULT beginUpdate(ISvo_Update** ppUpdate) override;
  HRESULT getData(ISvo_MachineArray** ppData) override;
  HRESULT shutDown() override;
  // There is no undo history behind undo and redo; both answer E_NOTIMPL and change nothing.
  HRESULT undo() override { return E_NOTIMPL; }
  HRESULT redo() override { return E_NOTIMPL; }
  HRESULT setTransParamsToDb(double rShiftRef, double rVelocityRef, double rAccelerationRef, double rK) override;
  // The controller's Init refuses a language of 0 with E_INVALIDARG.
  HRESULT setLanguage(USHORT wLangID) override;
  // The set is a mask of VP_ bits that the controller's Layout reads. The status bar has no bit of
  // its own and comes and goes with VP_GRAPH_PANEL.
  HRESULT showViewPanels(ULONG dwPanelSet) override;
  // The controller's Init gives the split window the default list height from the options; a
  // positive height found in the user settings replaces it later.
  HRESULT setSignalListDefaultHeight(LONG lHeight) override;
  HRESULT setSignalListMinHeight(LONG lHeight) override;
  HRESULT setGraphPanelMinHeight(LONG lHeight) override;
  HRESULT showPopupMenu(VARIANT_BOOL fShow) override;
  // The drop guard asks the options for this permission on each drag call, so a change also acts
  // on a drag already under way.
  HRESULT allowAddDragDrop(VARIANT_BOOL fAllow) override;
  HRESULT allowDeleteDragDrop(VARIANT_BOOL fAllow) override;
  HRESULT setBtnTextStyle(ULONG dwStyle) override;
  HRESULT setImageSize(VARIANT_BOOL fLarge) override;
  // The controller tests these AK_ actions before it runs a command: without AK_PRINT, for
  // example, commands 32830 to 32832 are refused.
  HRESULT allowActions(ULONG dwActionSet) override;
  // Of the ids found in loaded user settings, the controller applies 1 and 2 and skips every other
  // value.
  HRESULT setSystemOfUnits(LONG nSystemId) override;
  HRESULT getSystemOfUnits(LONG* pnSystemId) override;
  HRESULT getSignalSortType(ULONG* pdwType, VARIANT_BOOL* pfDateTimeAsc, VARIANT_BOOL* pfRunSpeedAsc) override;
  HRESULT setSignalSortType(ULONG dwType, VARIANT_BOOL fDateTimeAsc, VARIANT_BOOL fRunSpeedAsc) override;
  HRESULT setViewSignalType(LONG nSignalType) override;
  HRESULT getViewSignalType(LONG* pnSignalType) override;
  // The controller turns the unit code into an index from 0; a code that maps to index 3 gets
  // E_NOTIMPL.
  HRESULT setViewUnitType(LONG nUnitType) override;
  HRESULT getViewUnitType(LONG* pnUnitType) override;
  HRESULT getSpectrumCursorProp(VARIANT_BOOL* pfShow, VARIANT_BOOL* pfFixed, VARIANT_BOOL* pfSpecial) override;
  HRESULT setSpectrumCursorProp(VARIANT_BOOL fShow, VARIANT_BOOL fFixed, VARIANT_BOOL fSpecial) override;
  HRESULT getWaveCursorProp(VARIANT_BOOL* pfShow, VARIANT_BOOL* pfFixed, VARIANT_BOOL* pfSpecial) override;
  HRESULT setWaveCursorProp(VARIANT_BOOL fShow, VARIANT_BOOL fFixed, VARIANT_BOOL fSpecial) override;
  HRESULT getSpectrumLabelProp(VARIANT_BOOL* pfShowArg, VARIANT_BOOL* pfShowVal, VARIANT_BOOL* pfHorz) override;
  HRESULT setSpectrumLabelProp(VARIANT_BOOL fShowArg, VARIANT_BOOL fShowVal, VARIANT_BOOL fHorz) override;
  HRESULT getWaveLabelProp(VARIANT_BOOL* pfShowArg, VARIANT_BOOL* pfShowVal, VARIANT_BOOL* pfHorz) override;
  HRESULT setWaveLabelProp(VARIANT_BOOL fShowArg, VARIANT_BOOL fShowVal, VARIANT_BOOL fHorz) override;
  HRESULT getExtremumParams(VARIANT_BOOL* pfCalcMax, VARIANT_BOOL* pfCurGrOnly, LONG* pnExtremumCnt) override;
  HRESULT setExtremumParams(VARIANT_BOOL fCalcMax, VARIANT_BOOL fCurGrOnly, LONG nExtremumCnt) override;
  HRESULT getSpectrumAxeXType(ULONG* pdwScaleType, ULONG* pdwFreqType) override;
  HRESULT setSpectrumAxeXType(ULONG dwScaleType, ULONG dwFreqType) override;
  HRESULT getSpectrumAxeYType(ULONG* pdwScaleType) override;
  HRESULT setSpectrumAxeYType(ULONG dwScaleType) override;
  HRESULT getSpectrumViewType(ULONG* pdwSpectrumViewType) override;
  HRESULT setSpectrumViewType(ULONG dwSpectrumViewType) override;
  HRESULT getProfileParams(VARIANT_BOOL* pfShowProfile, LONG* pnBandWidth) override;
  // The profile window appears only while the spectrum is not in its 2D form, whatever is set
  // here.
  HRESULT setProfileParams(VARIANT_BOOL fShowProfile, LONG nBandWidth) override;
  HRESULT getExtraLinesParams(VARIANT_BOOL* pfShowSpectrumMask, VARIANT_BOOL* pfShowAbsoluteBands,
                              VARIANT_BOOL* pfShowRelativeBands) override;
  HRESULT setExtraLinesParams(VARIANT_BOOL fShowSpectrumMask, VARIANT_BOOL fShowAbsoluteBands,
                              VARIANT_BOOL fShowRelativeBands) override;
  HRESULT getWaveParams(VARIANT_BOOL* pfShowOriginalWave, VARIANT_BOOL* pfShowFilters) override;
  HRESULT setWaveParams(VARIANT_BOOL fShowOriginalWave, VARIANT_BOOL fShowFilters) override;
  HRESULT isRunSpeedInHz(VARIANT_BOOL* pfInHz) override;
  HRESULT setRunSpeedInHz(VARIANT_BOOL fInHz) override;
  // The controller can take settings before the window exists: they then wait in the options.
  HRESULT initStorage(IStorage* pUserPropStorage, IStorage* pViewPropStorage) override;
  // The controller copies the live type, unit, run speed and list height into the user attributes
  // before it writes them.
  HRESULT saveUserProp(IStorage* pStorage) override;
  HRESULT loadUserProp(IStorage* pStorage) override;
  HRESULT saveViewProp(IStorage* pStorage) override;
  HRESULT loadViewProp(IStorage* pStorage) override;
  HRESULT get_ScreenViewProp(ISvo_DeviceViewProp** pVal) override;
  HRESULT putref_ScreenViewProp(ISvo_DeviceViewProp* newVal) override;
  HRESULT get_PrintViewProp(ISvo_DeviceViewProp** pVal) override;
  HRESULT putref_PrintViewProp(ISvo_DeviceViewProp* newVal) override;

  // ---- The user interface's notifications (CSV_ControlWindow) ----
  void OnSetActiveSignal(QWidget* list, CSV_DOSignal* signal) override;
  void OnDeleteSignal(LONG dataId) override;
  void OnRefreshView() override;
  void OnCommand(int command) override;
  void OnDropDown(int command) override;
  void OnChangeYUnit(int unitIndex) override;
  void OnRunSpeedValueChanged(LONG dataId, LONG runSpeedIdent, float rpm) override;
  // Raised after the list and the graphs have both been sorted anew by a column click.
  void OnSignalSortChanged() override;
  // Raised as the last step of a type switch, when the options, the list and the tool bar already
  // hold the new type, so a handler reads the new state.
  void OnSignalTypeChanged() override;
  // Raised only if the unit differed from the one in the options or in the active pane; a forced
  // redraw with the same unit stays silent.
  void OnUnitTypeChanged() override;

  // ---- The data controller's (CSV_DataView) ----
  HRESULT OnDataChanged() override;
  void ShowDataError(HRESULT code) override;

  // Late binding of the members whose arguments are interfaces other than IDispatch.
  HRESULT dBeginUpdate(IDispatch** pp);
  HRESULT dGetData(IDispatch** pp);
  // A VARIANT can carry IUnknown but has no type for IStorage, so the storages arrive here as
  // plain IUnknown pointers.
  HRESULT dInitStorage(IUnknown* user, IUnknown* view);
  HRESULT dSaveUserProp(IUnknown* s);
  HRESULT dLoadUserProp(IUnknown* s);
  HRESULT dSaveViewProp(IUnknown* s);
  HRESULT dLoadViewProp(IUnknown* s);
  HRESULT dGetScreenViewProp(IDispatch** pp);
  HRESULT dPutScreenViewProp(IDispatch* v);
  HRESULT dGetPrintViewProp(IDispatch** pp);
  HRESULT dPutPrintViewProp(IDispatch* v);
  // The getters of several values: each argument is the caller's variable by reference (of the
  // value's type, or a VARIANT that takes the value); DISP_E_TYPEMISMATCH for any other.
  HRESULT dGetSignalSortType(const VARIANT& type, const VARIANT& dateAsc, const VARIANT& runSpeedAsc);
  HRESULT dGetSpectrumCursorProp(const VARIANT& show, const VARIANT& fixed, const VARIANT& special);
  HRESULT dGetWaveCursorProp(const VARIANT& show, const VARIANT& fixed, const VARIANT& special);
  HRESULT dGetSpectrumLabelProp(const VARIANT& arg, const VARIANT& val, const VARIANT& horz);
  HRESULT dGetWaveLabelProp(const VARIANT& arg, const VARIANT& val, const VARIANT& horz);
  HRESULT dGetExtremumParams(const VARIANT& calcMax, const VARIANT& activeOnly, const VARIANT& count);
  HRESULT dGetSpectrumAxeXType(const VARIANT& scale, const VARIANT& frequency);
  HRESULT dGetProfileParams(const VARIANT& show, const VARIANT& band);
  HRESULT dGetExtraLinesParams(const VARIANT& mask, const VARIANT& absolute, const VARIANT& relative);
  HRESULT dGetWaveParams(const VARIANT& source, const VARIANT& filters);

  // Dereferences controller_ without a check, so it may be called only while a controller exists.
  // The same holds for Options, whose reference points into the controller and ends with it.
  CSV_UIController& Controller() { return *controller_; }
  CSV_UIOptions& Options() { return controller_->Options(); }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  CSignalView();
  // Private, so the object can't live on the stack or be deleted from outside; its end comes
  // through the reference count.
  ~CSignalView() override;

  // The list's VARIANTs are temporaries of the calling expression, so args must not be kept after
  // the call returns.
  HRESULT fire(DISPID id, std::initializer_list<VARIANT> args);

  // Starts at 1 for the creator, so a passing AddRef and Release during set-up can't bring the
  // count to zero.
  std::atomic<ULONG> refs_{1};
  std::unique_ptr<CSV_UIController> controller_;
  // Declared after controller_ and so destroyed before it. The controller's destructor runs
  // Detach, which does not use the signal array.
  std::unique_ptr<CSV_DOController> data_;
  bool languageSet_ = false;
};

}  // namespace svo
