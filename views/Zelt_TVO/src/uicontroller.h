// The user-interface controller of the amplitude-phase view (CTV_UIController) as far as the
// control object, its sub-objects and its data use it, with the two chart views it is handed.
// The tool bar, the measure list, the panes and the charts come with the controller's own
// implementation; until then its operations keep what they are given and answer S_OK, and every
// call is noted in Calls() (name and arguments) so that the order of the control's calls shows.
// The diagram switch and the work mode already follow their rules (the allowed view types, the
// static mode that keeps Nyquist) because the events of the control depend on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zelt_TVO/Zelt_TVO.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "uioptions.h"
#include "views.h"

class QWidget;

namespace tvo {

class CTV_SignalArray;
class CTV_Measure;


// A failing layout: the control window is gone.
inline constexpr HRESULT TVO_E_NO_WINDOW = static_cast<HRESULT>(0x8000100Du);

class CTV_UIController {
 public:
  CTV_UIController() = default;
  virtual ~CTV_UIController() = default;
  CTV_UIController(const CTV_UIController&) = delete;
  CTV_UIController& operator=(const CTV_UIController&) = delete;

  // ---- Window life ----
  // E_INVALIDARG when the window, the array, a view or the low word of firstId is missing.
  virtual HRESULT Initialize(QWidget* window, CTV_SignalArray* measures, CBodeView* bode, CPolarView* nyquist,
                             UINT firstId, UINT word);
  virtual void DestroyWindows();
  virtual HRESULT Layout();
  virtual LRESULT DrawItem(UINT controlId);
  virtual LRESULT MeasureItem(UINT controlId);
  virtual LRESULT ViewCommand(UINT id);
  virtual LRESULT MenuCommand(UINT id);
  virtual void ShowDropDown(UINT id, bool atLowerLeft);
  virtual void Refresh(WPARAM mode);
  virtual void RebuildActiveChart();

  // ---- Data ----
  virtual HRESULT RebuildViews();
  virtual void SetChartTitle(const std::u16string& title);
  virtual void SetParameterBlock(const uint32_t* words);
  virtual void SetParamProp(IZeltDict_ParamProp* prop);
  virtual void SetActiveMeasure(QWidget* sender, CTV_Measure* measure);
  virtual HRESULT GetActiveMeasure(ULONG* position);
  virtual bool HasActiveChart();
  virtual bool SortFlag() { return sortAscending_; }
  virtual HRESULT SortByDate(bool ascending);

  // ---- Diagram, unit, language, work mode ----
  ULONG DiagramType() const { return diagram_; }
  // 1 Bode, 2 Nyquist, 15 none: see the class comment; sends "TRACK_TYPE_CHANGED" to the window.
  virtual void SwitchDiagram(ULONG type);
  UINT FreqUnitIndex() const { return unitIndex_; }
  virtual void SetFreqUnitIndex(UINT index, bool force);
  virtual void SetFreqUnitButtons(UINT index);
  virtual HRESULT SetLanguage(LANGID language);
  LANGID Language() const { return language_; }
  // 1 dynamic, 2 static (switches to Nyquist when it is allowed and not shown).
  virtual HRESULT SetWorkMode(ULONG mode);
  ULONG WorkMode() const { return workMode_; }

  // ---- Configuration ----
  virtual HRESULT SetViewTypes(ULONG types);
  ULONG ViewTypes() const { return viewTypes_; }
  virtual HRESULT SetPanels(ULONG panels);
  ULONG Panels() const { return panels_; }
  virtual HRESULT SetListLocation(ULONG location);
  virtual HRESULT SetListDateAlign(ULONG align);
  virtual HRESULT SetListDateFont(ULONG height, ULONG style, const std::u16string& face);
  virtual HRESULT SetListValueAlign(ULONG align);
  virtual HRESULT SetListValueFont(ULONG height, ULONG style, const std::u16string& face);
  virtual HRESULT SetDefListHeight(LONG height);
  virtual HRESULT SetMinListHeight(LONG height);
  virtual HRESULT SetMinGraphHeight(LONG height);
  virtual HRESULT EnableToolbar(bool on);
  virtual HRESULT SetBtnTextStyle(ULONG style);
  virtual HRESULT SetLargeImages(bool on);
  virtual HRESULT EnablePopupMenu(bool on);
  virtual HRESULT EnableDragDropAdd(bool on);
  virtual HRESULT EnableDragDropDelete(bool on);
  virtual HRESULT SetActions(ULONG actions);
  virtual HRESULT CommitConfig();

  // ---- Settings storages ----
  virtual HRESULT InitStorage(IStorage* user, IStorage* view);
  IStorage* UserStorage() const { return options_.UserStorage(); }
  IStorage* ViewStorage() const { return options_.ViewStorage(); }
  virtual HRESULT SaveUserProp(IStorage* storage);
  virtual HRESULT LoadUserProp(IStorage* storage);
  virtual HRESULT SaveViewProp(IStorage* storage);
  virtual HRESULT LoadViewProp(IStorage* storage);
  // The screen and the printer device objects of the view properties (the options' view-property
  // object, bound to the drawing sets the charts use).
  virtual HRESULT GetDeviceViewProp(bool printer, IDispatch** ppVal);
  virtual HRESULT PutDeviceViewProp(bool printer, IDispatch* value);
  // Applies both drawing sets and refreshes the active view.
  virtual HRESULT CommitViewProp();

  // Every call in order: the operation's name and its arguments, blank-separated.
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  QWidget* Window() const { return window_; }
  const uint32_t* ParameterBlock() const { return block_; }
  const std::u16string& ChartTitle() const { return title_; }
  IZeltDict_ParamProp* ParamProp() const { return paramProp_.get(); }
  // The options: settings, drawing sets and the storages they are kept in.
  CTV_UIOptions& Options() { return options_; }

 protected:
  void note(std::string call) { calls_.push_back(std::move(call)); }

 private:
  std::vector<std::string> calls_;
  QWidget* window_ = nullptr;
  CTV_SignalArray* measures_ = nullptr;
  const uint32_t* block_ = nullptr;
  std::u16string title_;
  qx::ComPtr<IZeltDict_ParamProp> paramProp_;
  CTV_UIOptions options_;
  ULONG diagram_ = DVT_BODE;
  ULONG viewTypes_ = DVT_BODE | DVT_NYQUIST;
  ULONG panels_ = VP_ALL_PANELS;
  ULONG workMode_ = 1;
  UINT unitIndex_ = 0;
  LANGID language_ = 0;
  bool sortAscending_ = false;
};

}  // namespace tvo
