#include "uicontroller.h"

#include <QWidget>

#include "module.h"
#include "qx/ui/window.h"

namespace tvo {

namespace {
std::string num(uint64_t v) { return std::to_string(v); }
}  // namespace

HRESULT CTV_UIController::Initialize(QWidget* window, CTV_SignalArray* measures, CBodeView* bode,
                                     CPolarView* nyquist, UINT firstId, UINT word) {
  note("Initialize " + num(firstId) + " " + num(word));
  if (!window || !measures || !bode || !nyquist || (firstId & 0xFFFF) == 0) return E_INVALIDARG;
  window_ = window;
  measures_ = measures;
  options_.SetControlWindow(window);
  measures->SetDataAttrs(&options_.Bode(), &options_.Nyquist());
  return S_OK;
}

void CTV_UIController::DestroyWindows() {
  note("DestroyWindows");
  window_ = nullptr;
  options_.SetControlWindow(nullptr);
}

HRESULT CTV_UIController::Layout() {
  note("Layout");
  return window_ ? S_OK : TVO_E_NO_WINDOW;
}

LRESULT CTV_UIController::DrawItem(UINT controlId) {
  note("DrawItem " + num(controlId));
  return 0;
}

LRESULT CTV_UIController::MeasureItem(UINT controlId) {
  note("MeasureItem " + num(controlId));
  return 0;
}

LRESULT CTV_UIController::ViewCommand(UINT id) {
  note("ViewCommand " + num(id));
  return 0;
}

LRESULT CTV_UIController::MenuCommand(UINT id) {
  note("MenuCommand " + num(id));
  return 0;
}

void CTV_UIController::ShowDropDown(UINT id, bool atLowerLeft) {
  note("ShowDropDown " + num(id) + " " + num(atLowerLeft));
}

void CTV_UIController::Refresh(WPARAM mode) { note("Refresh " + num(mode)); }
void CTV_UIController::RebuildActiveChart() { note("RebuildActiveChart"); }

HRESULT CTV_UIController::RebuildViews() {
  note("RebuildViews");
  return S_OK;
}

void CTV_UIController::SetChartTitle(const std::u16string& title) {
  note("SetChartTitle");
  title_ = title;
}

void CTV_UIController::SetParameterBlock(const uint32_t* words) {
  note("SetParameterBlock");
  block_ = words;
}

void CTV_UIController::SetParamProp(IZeltDict_ParamProp* prop) {
  note("SetParamProp");
  paramProp_ = qx::ComPtr<IZeltDict_ParamProp>(prop);
}

void CTV_UIController::SetActiveMeasure(QWidget* sender, CTV_Measure*) {
  note(std::string("SetActiveMeasure ") + (sender ? "window" : "none"));
}

HRESULT CTV_UIController::GetActiveMeasure(ULONG* position) {
  note("GetActiveMeasure");
  if (position) *position = 0;
  return S_FALSE;
}

bool CTV_UIController::HasActiveChart() {
  note("HasActiveChart");
  return window_ != nullptr;
}

HRESULT CTV_UIController::SortByDate(bool ascending) {
  note("SortByDate " + num(ascending));
  sortAscending_ = ascending;
  return S_OK;
}

void CTV_UIController::SwitchDiagram(ULONG type) {
  note("SwitchDiagram " + num(type));
  if (type == diagram_ || (workMode_ == 2 && diagram_ == DVT_NYQUIST)) return;
  if (type == DVT_BODE || type == DVT_NYQUIST) {
    if ((viewTypes_ & type) == 0) return;  // the options refuse a type that is not allowed
    diagram_ = type;
    options_.SetDiagramType(diagram_);
  }
  if (window_) SendMessageW(window_, tvoMessages().trackTypeChanged, 0, 0);
}

void CTV_UIController::SetFreqUnitIndex(UINT index, bool force) {
  note("SetFreqUnitIndex " + num(index) + " " + num(force));
  if (index != unitIndex_ || force) unitIndex_ = index;
}

void CTV_UIController::SetFreqUnitButtons(UINT index) { note("SetFreqUnitButtons " + num(index)); }

HRESULT CTV_UIController::SetLanguage(LANGID language) {
  note("SetLanguage " + num(language));
  language_ = language;
  return S_OK;
}

HRESULT CTV_UIController::SetWorkMode(ULONG mode) {
  note("SetWorkMode " + num(mode));
  workMode_ = mode;
  options_.SetWorkMode(static_cast<uint16_t>(mode));
  if (mode == 2 && diagram_ != DVT_NYQUIST && (viewTypes_ & DVT_NYQUIST)) diagram_ = DVT_NYQUIST;
  options_.SetDiagramType(diagram_);
  return S_OK;
}

HRESULT CTV_UIController::SetViewTypes(ULONG types) {
  note("SetViewTypes " + num(types));
  viewTypes_ = types;
  options_.SetViewTypes(types);
  if ((types & diagram_) == 0) {
    const ULONG other = diagram_ == DVT_BODE ? DVT_NYQUIST : DVT_BODE;
    if (types & other) diagram_ = other;
  }
  options_.SetDiagramType(diagram_);
  return S_OK;
}

HRESULT CTV_UIController::SetPanels(ULONG panels) {
  note("SetPanels " + num(panels));
  panels_ = panels;
  return S_OK;
}

HRESULT CTV_UIController::SetListLocation(ULONG location) {
  note("SetListLocation " + num(location));
  return S_OK;
}
HRESULT CTV_UIController::SetListDateAlign(ULONG align) {
  note("SetListDateAlign " + num(align));
  return S_OK;
}
HRESULT CTV_UIController::SetListDateFont(ULONG height, ULONG style, const std::u16string& face) {
  note("SetListDateFont " + num(height) + " " + num(style) + " " + num(face.size()));
  return S_OK;
}
HRESULT CTV_UIController::SetListValueAlign(ULONG align) {
  note("SetListValueAlign " + num(align));
  return S_OK;
}
HRESULT CTV_UIController::SetListValueFont(ULONG height, ULONG style, const std::u16string& face) {
  note("SetListValueFont " + num(height) + " " + num(style) + " " + num(face.size()));
  return S_OK;
}
HRESULT CTV_UIController::SetDefListHeight(LONG height) {
  note("SetDefListHeight " + std::to_string(height));
  return S_OK;
}
HRESULT CTV_UIController::SetMinListHeight(LONG height) {
  note("SetMinListHeight " + std::to_string(height));
  return S_OK;
}
HRESULT CTV_UIController::SetMinGraphHeight(LONG height) {
  note("SetMinGraphHeight " + std::to_string(height));
  return S_OK;
}
HRESULT CTV_UIController::EnableToolbar(bool on) {
  note("EnableToolbar " + num(on));
  panels_ = on ? (panels_ | VP_TOOLBAR_PANEL) : (panels_ & ~ULONG{VP_TOOLBAR_PANEL});
  return S_OK;
}
HRESULT CTV_UIController::SetBtnTextStyle(ULONG style) {
  note("SetBtnTextStyle " + num(style));
  return S_OK;
}
HRESULT CTV_UIController::SetLargeImages(bool on) {
  note("SetLargeImages " + num(on));
  return S_OK;
}
HRESULT CTV_UIController::EnablePopupMenu(bool on) {
  note("EnablePopupMenu " + num(on));
  return S_OK;
}
HRESULT CTV_UIController::EnableDragDropAdd(bool on) {
  note("EnableDragDropAdd " + num(on));
  return S_OK;
}
HRESULT CTV_UIController::EnableDragDropDelete(bool on) {
  note("EnableDragDropDelete " + num(on));
  return S_OK;
}
HRESULT CTV_UIController::SetActions(ULONG actions) {
  note("SetActions " + num(actions));
  options_.SetActions(actions);
  return S_OK;
}
HRESULT CTV_UIController::CommitConfig() {
  note("CommitConfig");
  return S_OK;
}

HRESULT CTV_UIController::InitStorage(IStorage* user, IStorage* view) {
  note("InitStorage");
  return options_.InitStorage(user, view);
}

HRESULT CTV_UIController::SaveUserProp(IStorage* storage) {
  note("SaveUserProp");
  return storage ? options_.SaveUserProp(storage) : E_INVALIDARG;
}
HRESULT CTV_UIController::LoadUserProp(IStorage* storage) {
  note("LoadUserProp");
  return storage ? options_.LoadUserProp(storage) : E_INVALIDARG;
}
HRESULT CTV_UIController::SaveViewProp(IStorage* storage) {
  note("SaveViewProp");
  return storage ? options_.SaveViewProp(storage) : E_INVALIDARG;
}
HRESULT CTV_UIController::LoadViewProp(IStorage* storage) {
  note("LoadViewProp");
  return storage ? options_.LoadViewProp(storage) : E_INVALIDARG;
}

HRESULT CTV_UIController::GetDeviceViewProp(bool printer, IDispatch** ppVal) {
  note(std::string("GetDeviceViewProp ") + (printer ? "printer" : "screen"));
  return printer ? options_.ViewProp().get_Printer(ppVal) : options_.ViewProp().get_Screen(ppVal);
}

HRESULT CTV_UIController::PutDeviceViewProp(bool printer, IDispatch* value) {
  note(std::string("PutDeviceViewProp ") + (printer ? "printer" : "screen"));
  return printer ? options_.ViewProp().put_Printer(value) : options_.ViewProp().put_Screen(value);
}

HRESULT CTV_UIController::CommitViewProp() {
  note("CommitViewProp");
  return options_.ViewProp().Commit();
}

}  // namespace tvo
