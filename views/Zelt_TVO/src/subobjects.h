// The automation sub-objects of the amplitude-phase view control: thin dispatch objects that turn
// their methods into operations of the control's user-interface controller (CTV_UIController).
// Without a controller (before the control sets it, or after the control is gone) every method
// answers S_FALSE, the action accessors E_NOTIMPL; a null out pointer is E_POINTER. The
// user-property object makes its four leaf objects with the controller; the action object makes
// each of its six on first use. Clearing a sub-object's controller clears its leaves' too.
#pragma once

#include "Zelt_TVO/Zelt_TVO.h"
#include "dispobject.h"
#include "qx/comptr.h"
#include "tvoactions.h"
#include "uicontroller.h"

namespace tvo {

class CZadudAR_Init final : public CTV_DispObject<CZadudAR_Init, IZadudAR_Init> {
 public:
  static qx::DispTable<CZadudAR_Init> dispTable();
  HRESULT setLanguage(LONG wLangID) override;
  // 0 (dynamic) the internal mode 1, 1 (static) the internal mode 2; other values S_FALSE.
  HRESULT setMode(ULONG dwWorkMode) override;

 private:
  friend class CTV_DispObject<CZadudAR_Init, IZadudAR_Init>;
  CZadudAR_Init() = default;
  ~CZadudAR_Init() override = default;
};

class CZadudAR_Config final : public CTV_DispObject<CZadudAR_Config, IZadudAR_Config> {
 public:
  static qx::DispTable<CZadudAR_Config> dispTable();
  HRESULT Commit() override;
  HRESULT EnableViewTypes(ULONG dwViewTypes) override;
  HRESULT EnablePanels(ULONG dwPanelSet) override;
  HRESULT SetListLocation(ULONG dwLocation) override;
  HRESULT SetListCheckBox(VARIANT_BOOL fShow) override;
  HRESULT SetListDateFormat(ULONG dwAlign) override;
  HRESULT SetListDataFont(ULONG dwHeight, ULONG dwStyle, BSTR strFontName) override;
  HRESULT SetListValueFormat(ULONG dwAlign) override;
  HRESULT SetListValueFont(ULONG dwHeight, ULONG dwStyle, BSTR strFontName) override;
  HRESULT SetDefListHeight(LONG lHeight) override;
  HRESULT SetMinListHeight(LONG lHeight) override;
  HRESULT SetMinGraphHeight(LONG lHeight) override;
  HRESULT EnableToolbar(VARIANT_BOOL fShow) override;
  HRESULT SetBtnTextStyle(ULONG dwStyle) override;
  HRESULT SetImageSize(VARIANT_BOOL fLarge) override;
  HRESULT EnablePopupMenu(VARIANT_BOOL fShow) override;
  HRESULT EnableDragDropAdd(VARIANT_BOOL fAllow) override;
  HRESULT EnableDragDropDelete(VARIANT_BOOL fAllow) override;
  HRESULT EnableActions(ULONG dwActionSet) override;

 private:
  friend class CTV_DispObject<CZadudAR_Config, IZadudAR_Config>;
  CZadudAR_Config() = default;
  ~CZadudAR_Config() override = default;
};

class CZadudAR_Storage final : public CTV_DispObject<CZadudAR_Storage, IZadudAR_Storage> {
 public:
  static qx::DispTable<CZadudAR_Storage> dispTable();
  HRESULT InitStorage(IUnknown* pUserPropStorage, IUnknown* pViewPropStorage) override;
  HRESULT SaveUserProp(IUnknown* pStorage) override;
  HRESULT LoadUserProp(IUnknown* pStorage) override;
  HRESULT SaveViewProp(IUnknown* pStorage) override;
  HRESULT LoadViewProp(IUnknown* pStorage) override;

 private:
  friend class CTV_DispObject<CZadudAR_Storage, IZadudAR_Storage>;
  CZadudAR_Storage() = default;
  ~CZadudAR_Storage() override = default;
};

class CZadudAR_ViewProp final : public CTV_DispObject<CZadudAR_ViewProp, IZadudAR_ViewProp> {
 public:
  static qx::DispTable<CZadudAR_ViewProp> dispTable();
  HRESULT Commit() override;
  HRESULT get_Screen(IDispatch** pVal) override;
  HRESULT put_Screen(IDispatch* newVal) override;
  HRESULT get_Printer(IDispatch** pVal) override;
  HRESULT put_Printer(IDispatch* newVal) override;

 private:
  friend class CTV_DispObject<CZadudAR_ViewProp, IZadudAR_ViewProp>;
  CZadudAR_ViewProp() = default;
  ~CZadudAR_ViewProp() override = default;
};

class CZadudAR_UserProp final : public CTV_DispObject<CZadudAR_UserProp, IZadudAR_UserProp> {
 public:
  static qx::DispTable<CZadudAR_UserProp> dispTable();
  HRESULT get_ViewDiagramType(ULONG* pVal) override;
  // 1 and 2 ask for Bode or Nyquist; any other value is passed on as 15 (nothing switched, the
  // host still hears ChangedDiagramType).
  HRESULT put_ViewDiagramType(ULONG newVal) override;
  // Unit index 0 is 201 (Hz), 1 is 202 (rpm), any other 2.
  HRESULT get_FrequencyUnit(ULONG* pVal) override;
  // 201 selects index 0, every other value index 1.
  HRESULT put_FrequencyUnit(ULONG newVal) override;
  HRESULT Sort(VARIANT_BOOL fDateTimeAsc) override;
  HRESULT get_Scale(ITVO_Prop_Scale** pVal) override;
  HRESULT get_Cursor(ITVO_Prop_Cursor** pVal) override;
  HRESULT get_Labels(ITVO_Prop_Labels** pVal) override;
  HRESULT get_AddingLines(ITVO_Prop_AddingLines** pVal) override;

  HRESULT dScale(IDispatch** pVal) { return get_Scale(reinterpret_cast<ITVO_Prop_Scale**>(pVal)); }
  HRESULT dCursor(IDispatch** pVal) { return get_Cursor(reinterpret_cast<ITVO_Prop_Cursor**>(pVal)); }
  HRESULT dLabels(IDispatch** pVal) { return get_Labels(reinterpret_cast<ITVO_Prop_Labels**>(pVal)); }
  HRESULT dAddingLines(IDispatch** pVal) { return get_AddingLines(reinterpret_cast<ITVO_Prop_AddingLines**>(pVal)); }

  // The position of the active measure; S_FALSE when there is none.
  HRESULT GetActiveMeasure(ULONG* position);
  HRESULT HasActiveChart();
  // Stores the controller and makes the leaves (additional lines, scale, cursor, labels); a
  // failing creation is answered and that leaf stays null.
  HRESULT InitLeaves(CTV_UIController* controller);
  void SetController(CTV_UIController* controller) override;

 private:
  friend class CTV_DispObject<CZadudAR_UserProp, IZadudAR_UserProp>;
  CZadudAR_UserProp() = default;
  ~CZadudAR_UserProp() override = default;

  qx::ComPtr<ITVO_Prop_Scale> scale_;
  qx::ComPtr<ITVO_Prop_Cursor> cursor_;
  qx::ComPtr<ITVO_Prop_Labels> labels_;
  qx::ComPtr<ITVO_Prop_AddingLines> lines_;
};

class CZadudAR_Action final : public CTV_DispObject<CZadudAR_Action, IZadudAR_Action> {
 public:
  static qx::DispTable<CZadudAR_Action> dispTable();
  HRESULT get_Scale(ITVO_Action_Scale** pVal) override;
  HRESULT get_ActiveChart(ITVO_Action_Chart** pVal) override;
  HRESULT get_Labels(ITVO_Action_Labels** pVal) override;
  HRESULT get_Print(ITVO_Action_Print** pVal) override;
  HRESULT get_ToFile(ITVO_Action_ToFile** pVal) override;
  HRESULT get_About(ITVO_Action_About** pVal) override;

  HRESULT dScale(IDispatch** p) { return get_Scale(reinterpret_cast<ITVO_Action_Scale**>(p)); }
  HRESULT dActiveChart(IDispatch** p) { return get_ActiveChart(reinterpret_cast<ITVO_Action_Chart**>(p)); }
  HRESULT dLabels(IDispatch** p) { return get_Labels(reinterpret_cast<ITVO_Action_Labels**>(p)); }
  HRESULT dPrint(IDispatch** p) { return get_Print(reinterpret_cast<ITVO_Action_Print**>(p)); }
  HRESULT dToFile(IDispatch** p) { return get_ToFile(reinterpret_cast<ITVO_Action_ToFile**>(p)); }
  HRESULT dAbout(IDispatch** p) { return get_About(reinterpret_cast<ITVO_Action_About**>(p)); }

  void SetController(CTV_UIController* controller) override;

 private:
  friend class CTV_DispObject<CZadudAR_Action, IZadudAR_Action>;
  CZadudAR_Action() = default;
  ~CZadudAR_Action() override = default;
  template <class Leaf, class I>
  HRESULT leaf(qx::ComPtr<I>& slot, I** out);

  qx::ComPtr<ITVO_Action_Scale> scale_;
  qx::ComPtr<ITVO_Action_Chart> chart_;
  qx::ComPtr<ITVO_Action_Labels> labels_;
  qx::ComPtr<ITVO_Action_Print> print_;
  qx::ComPtr<ITVO_Action_ToFile> toFile_;
  qx::ComPtr<ITVO_Action_About> about_;
};

}  // namespace tvo
