/*
 * Puts the control's COM interfaces, its window and its late-bound calls on top of two helpers, a
 * user interface controller and a data controller. A host call has its arguments checked where a
 * rule exists, is stored in the shared options, and is passed on to the controller's panes, tool
 * bar and list if the window is there. Settings given before the window exists therefore wait in
 * the options, and CreateWidget picks them up. In the other direction, the On... callbacks update
 * the controller or the data, or fire events to the host. Late-bound getters of several values run
 * the typed getter on locals first and then copy the results into the caller's variants.
 */
#include "signalview.h"

#include <QResizeEvent>
#include <QWidget>

#include <new>

#include "qxchart/utils.h"
#include "signaldata.h"

namespace svo {

namespace {

// Any nonzero value counts as true, so both the -1 of VARIANT_TRUE and the 1 that answer gives are
// read as true.
bool isTrue(VARIANT_BOOL v) { return v != 0; }
VARIANT_BOOL answer(bool v) { return v ? 1 : 0; }

// The braces zero the whole VARIANT first, so its reserved words and the unused part of the union
// hold no stray bytes. The other var... helpers do the same.
VARIANT varI4(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
VARIANT varUI4(ULONG v) {
  VARIANT r{};
  r.vt = VT_UI4;
  r.ulVal = v;
  return r;
}
VARIANT varR4(FLOAT v) {
  VARIANT r{};
  r.vt = VT_R4;
  r.fltVal = v;
  return r;
}
VARIANT varBool(bool v) {
  VARIANT r{};
  r.vt = VT_BOOL;
  r.boolVal = answer(v);
  return r;
}
// Takes no reference and nothing here clears the VARIANT, so the caller has to keep the object
// alive until the event call has returned.
VARIANT varDispatch(IDispatch* v) {
  VARIANT r{};
  r.vt = VT_DISPATCH;
  r.pdispVal = v;
  return r;
}

// The control's window: a resize lays the children out again.
class SV_ControlWidget final : public QWidget {
 public:
  SV_ControlWidget(QWidget* parent, CSV_UIController* controller) : QWidget(parent), controller_(controller) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // A resize can reach the widget while the controller does not, or no longer, name it as its
    // window, for example during CreateWidget before Init or after Detach. The comparison keeps
    // Layout from running then.
    if (controller_ && controller_->ControlWindow() == this) controller_->Layout();
  }

 private:
  CSV_UIController* controller_;
};

// Splits the signal types between the two panes: these two belong to the spectrum pane, and the
// callers below treat every other type as belonging to the wave pane.
bool spectrumShown(int type) { return type == VST_SPECTRUM || type == VST_ENVELOP_SPECTRUM; }

}  // namespace

// The data controller receives this object's address while the object is still being built, so its
// constructor must not call back into it. The options are used in the body, after both controllers
// have been made.
CSignalView::CSignalView()
    : TControlFrame(CLSID_Zelt_SignalViewObject, DIID__IZelt_SignalViewObjectEvents, kSignalViewExtent,
                    kSignalViewMiscStatus),
      controller_(std::make_unique<CSV_UIController>()),
      data_(std::make_unique<CSV_DOController>(this)) {
  Options().SetControlWindow(this);
}

// The order matters. The widget holds a raw pointer to the controller, and WidgetDestroying saves
// and detaches through the controller, so the window has to go while both helpers still exist. The
// data is then released before the controller, spelled out here and not left to the order of the
// members.
CSignalView::~CSignalView() {
  DestroyControlWidget();
  data_.reset();
  controller_.reset();
}

HRESULT CSignalView::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The nothrow form turns a failed allocation into E_OUTOFMEMORY, since no C++ exception should
  // leave a COM factory function.
  auto* object = new (std::nothrow) CSignalView;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  // Drops the reference the object is born with. After a successful QueryInterface the caller's
  // reference remains (2 down to 1); after a failed one the count falls to 0 and the object
  // deletes itself, so no separate cleanup is needed.
  object->Release();
  return hr;
}

// IUnknown has to give the same pointer on each request, because COM compares those pointers for
// identity; it is therefore tied to the main interface, as is IDispatch. Interfaces not named here
// are looked up in the frame base. An unknown one leaves null in *ppv and takes no reference.
HRESULT CSignalView::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZelt_SignalViewObject)
    p = static_cast<IZelt_SignalViewObject*>(this);
  else if (riid == IID_ISvo_UIProp)
    p = static_cast<ISvo_UIProp*>(this);
  else if (riid == IID_ISvo_UserProp)
    p = static_cast<ISvo_UserProp*>(this);
  else if (riid == IID_ISvo_PersistentProp)
    p = static_cast<ISvo_PersistentProp*>(this);
  else if (riid == IID_ISvo_ViewProp)
    p = static_cast<ISvo_ViewProp*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CSignalView::Release() {
  // fetch_sub returns the count before the subtraction, so 1 is taken off again to get the new
  // one. The result stays in a local because refs_ may not be read once the object is deleted. The
  // acquire-release order makes writes of other threads visible before the destructor runs.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

// ---- The window ----

HRESULT CSignalView::CreateWidget(QWidget* parent, QWidget** widget) {
  // The widget is handed to the caller at once, before anything can fail, so that on an error
  // return the frame has the window to destroy.
  auto* w = new SV_ControlWidget(parent, controller_.get());
  *widget = w;
  // The extent is kept in HIMETRIC units and is turned into pixels with the widget's own logical
  // resolution, separately for each axis.
  w->resize(static_cast<int>(himetricToPixels(kSignalViewExtent.cx, w->logicalDpiX())),
            static_cast<int>(himetricToPixels(kSignalViewExtent.cy, w->logicalDpiY())));
  // These two panes are children of the control's widget, so Qt deletes them together with it on
  // each path out of this method.
  auto* spectrum = new CSpectrumView(w);
  auto* wave = new CWaveView(w);
  // Unlike the two panes above, this one is constructed without a parent. If Create fails nothing
  // else would free it, hence the delete before the error return.
  auto* profile = new qx::chart::CProfileView;
  if (!profile->Create(w, &Options())) {
    delete profile;
    return SVO_E_PANE;
  }
  // A language the host set before the window existed is kept; else Russian (1049, the full
  // identifier of the primary language 25 the string tables are kept under).
  const LANGID language = languageSet_ ? Options().GetLanguage() : LANGID{1049};
  // The controller gets the address of the array that belongs to data_, not a copy. It must be
  // detached from the window before data_ goes away, which WidgetDestroying does.
  const HRESULT hr = controller_->Init(&data_->signalArray(), w, spectrum, wave, profile, language, false);
  if (FAILED(hr)) {
    controller_->Detach();  // the frame destroys the window with its children
    return hr;
  }
  // Settings the host handed over before the window existed.
  if (Options().GetUserStorage()) controller_->ApplyUserSettings();
  return S_OK;
}

void CSignalView::WidgetDestroying() {
  // Saving comes before Detach, while the controller still has its window and panes to take the
  // settings from. The result is dropped on purpose.
  shutDown();  // a failing save cannot stop the window's end
  controller_->Detach();
}

// ---- Data ----

HRESULT CSignalView::beginUpdate(ISvo_Update** ppUpdate) {
  if (!ppUpdate) return E_INVALIDARG;
  return data_->BeginUpdate(ppUpdate);
}

HRESULT CSignalView::getData(ISvo_MachineArray** ppData) {
  if (!ppData) return E_INVALIDARG;
  return data_->GetData(ppData);
}

// Without a window there is nothing to bring up to date, and that counts as success. Init is later
// given the signal array itself, so data that arrived earlier is found there.
HRESULT CSignalView::OnDataChanged() { return controller_->ControlWindow() ? controller_->OnDataChanged() : S_OK; }

void CSignalView::OnDropDown(int command) {
  if (!controller_->ControlWindow()) return;
  // Command 0 stands for the chevron of the tool bar; other values are commands of buttons that
  // have a drop-down.
  if (command == 0)
    controller_->OnChevronClick();
  else
    controller_->OnToolBarDropDown(command);
}

void CSignalView::ShowDataError(HRESULT code) {
  if (controller_->ControlWindow()) controller_->ShowDataError(code);
}

// Only saves the user settings, and only if the host supplied a storage; the window and the data
// stay as they are. The host may call it and WidgetDestroying calls it again, so the settings can
// be written twice and it must stay repeatable.
HRESULT CSignalView::shutDown() {
  IStorage* storage = Options().GetUserStorage();
  return storage ? controller_->SaveUserProp(storage) : S_OK;
}

HRESULT CSignalView::setTransParamsToDb(double rShiftRef, double rVelocityRef, double rAccelerationRef, double rK) {
  // The four values are passed on without a range check, and the answer is S_OK whatever they are.
  SetTransParamsToDb(rShiftRef, rVelocityRef, rAccelerationRef, rK);
  return S_OK;
}

// ---- User interface ----

HRESULT CSignalView::setLanguage(USHORT wLangID) {
  if (wLangID == 0) return E_INVALIDARG;
  // Remembered so that CreateWidget takes the language from the options and not the default 1049.
  // It is set even if the option itself ends the call below.
  languageSet_ = true;
  // The texts of the chart library are switched separately from the options, and also when there
  // is no window yet.
  qx::chart::SetTextLanguage(wLangID);
  // The pattern of the setters that follow: a nonzero result from the option, or a missing window,
  // ends the call with S_OK before any visible part is touched. The option call stands first in
  // the condition so that the value is stored even without a window.
  if (Options().SetLanguage(wLangID) != 0 || !controller_->ControlWindow()) return S_OK;
  CSV_UIController& c = *controller_;
  // Each step has its own error code, so the host can tell which part failed. A failure stops the
  // remaining steps, but the language itself has already been stored and parts done earlier keep
  // their new texts.
  if (!c.ToolBar().SetButtonTexts()) return static_cast<HRESULT>(0x80001002);
  if (!c.Menus().BuildAllPopups()) return static_cast<HRESULT>(0x80001003);
  if (!c.SignalList().SetColumnTitles()) return static_cast<HRESULT>(0x80001004);
  if (c.SpectrumPane() && !c.SpectrumPane()->UpdateCaptions()) return static_cast<HRESULT>(0x80001011);
  if (c.WavePane() && !c.WavePane()->UpdateCaptions()) return static_cast<HRESULT>(0x80001012);
  if (CSVPane* pane = c.ActivePane()) {
    // update() only schedules a repaint, so the stored picture is invalidated first; otherwise the
    // repaint could show it again with the old texts.
    pane->InvalidatePicture();
    pane->update();
  }
  return S_OK;
}

HRESULT CSignalView::showViewPanels(ULONG dwPanelSet) {
  if (Options().SetPanels(dwPanelSet) != 0 || !controller_->ControlWindow()) return S_OK;
  return controller_->Layout();
}

// For the three heights the option's own result goes straight back to the host, so any range check
// is made there. No layout is started from here.
HRESULT CSignalView::setSignalListDefaultHeight(LONG lHeight) { return Options().SetListDefaultHeight(lHeight); }
HRESULT CSignalView::setSignalListMinHeight(LONG lHeight) { return Options().SetListMinHeight(lHeight); }
HRESULT CSignalView::setGraphPanelMinHeight(LONG lHeight) { return Options().SetGraphMinHeight(lHeight); }

HRESULT CSignalView::showPopupMenu(VARIANT_BOOL fShow) {
  Options().SetPopupMenus(isTrue(fShow));
  return S_OK;
}

HRESULT CSignalView::allowAddDragDrop(VARIANT_BOOL fAllow) {
  Options().SetAllowAdd(isTrue(fAllow));
  return S_OK;
}

HRESULT CSignalView::allowDeleteDragDrop(VARIANT_BOOL fAllow) {
  Options().SetAllowDelete(isTrue(fAllow));
  return S_OK;
}

HRESULT CSignalView::setBtnTextStyle(ULONG dwStyle) {
  // BTS_BOTTOM serves as the greatest valid style. A style added above it would be refused until
  // this limit is moved.
  if (dwStyle > BTS_BOTTOM) return E_INVALIDARG;
  if (Options().SetBtnTextStyle(dwStyle) != 0 || !controller_->ControlWindow()) return S_OK;
  if (!controller_->ToolBar().Rebuild()) return static_cast<HRESULT>(0x8000100E);
  // The layout follows the rebuild because it has to work with the tool bar as it is after the
  // change, not with the old buttons.
  return controller_->Layout();
}

HRESULT CSignalView::setImageSize(VARIANT_BOOL fLarge) {
  if (Options().SetLargeImages(isTrue(fLarge)) != 0 || !controller_->ControlWindow()) return S_OK;
  // The menus are rebuilt only if the tool bar was, and the layout runs only if both succeeded.
  // Otherwise the call still answers S_OK, while the new size stays in the options.
  if (controller_->ToolBar().Rebuild() && controller_->Menus().BuildAllPopups()) return controller_->Layout();
  return S_OK;
}

HRESULT CSignalView::allowActions(ULONG dwActionSet) {
  if (Options().SetActions(dwActionSet) != 0 || !controller_->ControlWindow()) return S_OK;
  // Buttons and menu entries follow the same set of actions, so both are updated before the
  // layout. A failure in the first leaves the menus as they were.
  if (!controller_->ToolBar().EnableByActions()) return static_cast<HRESULT>(0x8000100F);
  if (!controller_->Menus().EnableByActions()) return static_cast<HRESULT>(0x80001010);
  return controller_->Layout();
}

HRESULT CSignalView::setSystemOfUnits(LONG nSystemId) {
  if (nSystemId != 1 && nSystemId != 2) return E_INVALIDARG;
  if (Options().SetSystemOfUnits(nSystemId) != 0) return S_OK;
  // The signal array belongs to the data side and exists without a window, so there is no window
  // check here. ShowDataError makes that check itself.
  const HRESULT hr = data_->signalArray().SetSystemOfUnits(nSystemId);
  if (FAILED(hr)) ShowDataError(hr);  // shown to the user; the system is set
  return S_OK;
}

HRESULT CSignalView::getSystemOfUnits(LONG* pnSystemId) {
  if (!pnSystemId) return E_INVALIDARG;
  *pnSystemId = Options().GetSystemOfUnits();
  return S_OK;
}

// Both directions are reported, not just that of the active key, because the options keep one
// direction for dates and another for run speeds. A host can thus save the three values and hand
// them back to setSignalSortType unchanged.
HRESULT CSignalView::getSignalSortType(ULONG* pdwType, VARIANT_BOOL* pfDateTimeAsc, VARIANT_BOOL* pfRunSpeedAsc) {
  if (!pdwType || !pfDateTimeAsc || !pfRunSpeedAsc) return E_INVALIDARG;
  const SV_SortKey& key = Options().SortKey();
  *pdwType = key.byRunSpeed ? SST_RUN_SPEED : SST_DATE_TIME;
  *pfDateTimeAsc = answer(key.dateAscending);
  *pfRunSpeedAsc = answer(key.runSpeedAscending);
  return S_OK;
}

HRESULT CSignalView::setSignalSortType(ULONG dwType, VARIANT_BOOL fDateTimeAsc, VARIANT_BOOL fRunSpeedAsc) {
  // A type other than SST_RUN_SPEED means order by date; there is no error for an unknown value.
  // Both directions are stored whichever key is active.
  if (Options().SetOrder(dwType == SST_RUN_SPEED, isTrue(fDateTimeAsc), isTrue(fRunSpeedAsc)) != 0) return S_OK;
  if (!controller_->ControlWindow()) return S_OK;
  // The list and the graphs of the active pane have to follow the same key, so the rows are filled
  // anew and the graphs are then sorted with the key just stored.
  controller_->SignalList().Fill(Options().signalType());
  if (CSVPane* pane = controller_->ActivePane()) {
    pane->SortGraphs(Options().SortKey());
    pane->update();
  }
  return S_OK;
}

HRESULT CSignalView::setViewSignalType(LONG nSignalType) {
  // The check relies on VST_WAVE being the smallest and VST_CEPSTRUM the greatest signal type,
  // with no gaps between them.
  if (nSignalType < VST_WAVE || nSignalType > VST_CEPSTRUM) return E_INVALIDARG;
  // With a window the controller carries out the whole switch. Without one the type is only
  // stored, and getViewSignalType reports it from there.
  if (controller_->ControlWindow())
    controller_->SetViewSignalType(nSignalType);
  else
    Options().setSignalType(nSignalType);
  return S_OK;
}

HRESULT CSignalView::getViewSignalType(LONG* pnSignalType) {
  if (!pnSignalType) return E_INVALIDARG;
  *pnSignalType = Options().signalType();
  return S_OK;
}

HRESULT CSignalView::setViewUnitType(LONG nUnitType) {
  // With a window the controller decides about the unit and its result goes to the host. The rest
  // of the method covers the time before that, when the choice can only be stored.
  if (controller_->ControlWindow()) return controller_->SetViewUnitType(nUnitType);
  const int index = UnitKindOfCode(nUnitType);
  // Index 3 is the one kind refused here, and it is refused before the option is touched, so the
  // earlier unit stays.
  if (index == 3) return E_NOTIMPL;
  Options().setUnitIndex(index);
  return S_OK;
}

HRESULT CSignalView::getViewUnitType(LONG* pnUnitType) {
  // The options hold a kind of unit as an index, not the code the host passed. The code is worked
  // out from the kind and the current system of units, so it may change after setSystemOfUnits
  // although the index did not.
  if (!pnUnitType) return E_INVALIDARG;
  *pnUnitType = UnitCodeOfKind(Options().unitIndex(), Options().GetSystemOfUnits());
  return S_OK;
}

// ---- Cursors, labels, extremums ----

namespace {

HRESULT getCursor(const CursorFlags& f, VARIANT_BOOL* a, VARIANT_BOOL* b, VARIANT_BOOL* c) {
  // The three pointers are checked before the first write, so a refused call leaves the caller's
  // variables alone. The other getters of several values keep the same rule.
  if (!a || !b || !c) return E_INVALIDARG;
  *a = answer(f.shown != 0);
  *b = answer(f.fixed != 0);
  *c = answer(f.extra != 0);
  return S_OK;
}

void setCursor(CursorFlags& f, VARIANT_BOOL a, VARIANT_BOOL b, VARIANT_BOOL c) {
  // Flags are stored as exactly 0 or 1: a host's -1 becomes 1.
  f.shown = isTrue(a) ? 1 : 0;
  f.fixed = isTrue(b) ? 1 : 0;
  f.extra = isTrue(c) ? 1 : 0;
}

// Orientation 0 means horizontal, so this flag is inverted on the way out, and setLabels inverts
// it again on the way in.
HRESULT getLabels(const qx::chart::LabelOptions& l, VARIANT_BOOL* arg, VARIANT_BOOL* val, VARIANT_BOOL* horz) {
  if (!arg || !val || !horz) return E_INVALIDARG;
  *arg = answer(l.showArgument != 0);
  *val = answer(l.showValue != 0);
  *horz = answer(l.orientation == 0);
  return S_OK;
}

// Whether a value changed.
bool setLabels(qx::chart::LabelOptions& l, VARIANT_BOOL arg, VARIANT_BOOL val, VARIANT_BOOL horz) {
  // The old values are compared with the normalised new ones, not with the arguments. If
  // showArgument is 1 and the host passes -1, it becomes 1 again, no change is reported, and the
  // caller skips the redraw.
  const qx::chart::LabelOptions old = l;
  l.showArgument = isTrue(arg) ? 1 : 0;
  l.showValue = isTrue(val) ? 1 : 0;
  l.orientation = isTrue(horz) ? 0 : 1;
  return old.showArgument != l.showArgument || old.showValue != l.showValue || old.orientation != l.orientation;
}

}  // namespace

HRESULT CSignalView::getSpectrumCursorProp(VARIANT_BOOL* pfShow, VARIANT_BOOL* pfFixed, VARIANT_BOOL* pfSpecial) {
  return getCursor(Options().UserAttr().spectrumCursor, pfShow, pfFixed, pfSpecial);
}

HRESULT CSignalView::setSpectrumCursorProp(VARIANT_BOOL fShow, VARIANT_BOOL fFixed, VARIANT_BOOL fSpecial) {
  setCursor(Options().UserAttr().spectrumCursor, fShow, fFixed, fSpecial);
  // True selects the spectrum cursor, false the wave cursor in setWaveCursorProp. There is no
  // window check at this point, so ApplyCursor has to cope with being called before the panes
  // exist.
  controller_->ApplyCursor(true);
  return S_OK;
}

HRESULT CSignalView::getWaveCursorProp(VARIANT_BOOL* pfShow, VARIANT_BOOL* pfFixed, VARIANT_BOOL* pfSpecial) {
  return getCursor(Options().UserAttr().waveCursor, pfShow, pfFixed, pfSpecial);
}

HRESULT CSignalView::setWaveCursorProp(VARIANT_BOOL fShow, VARIANT_BOOL fFixed, VARIANT_BOOL fSpecial) {
  setCursor(Options().UserAttr().waveCursor, fShow, fFixed, fSpecial);
  controller_->ApplyCursor(false);
  return S_OK;
}

HRESULT CSignalView::getSpectrumLabelProp(VARIANT_BOOL* pfShowArg, VARIANT_BOOL* pfShowVal, VARIANT_BOOL* pfHorz) {
  return getLabels(Options().UserAttr().spectrumLabels, pfShowArg, pfShowVal, pfHorz);
}

HRESULT CSignalView::setSpectrumLabelProp(VARIANT_BOOL fShowArg, VARIANT_BOOL fShowVal, VARIANT_BOOL fHorz) {
  // setLabels has to stay first in the condition because it also stores the values. Behind the
  // pane test, a call made before the window exists would be lost. The redraw is left out while
  // the other pane is on display.
  if (setLabels(Options().UserAttr().spectrumLabels, fShowArg, fShowVal, fHorz) && controller_->SpectrumPane() &&
      spectrumShown(Options().signalType()))
    controller_->SpectrumPane()->RedrawLabels();
  return S_OK;
}

HRESULT CSignalView::getWaveLabelProp(VARIANT_BOOL* pfShowArg, VARIANT_BOOL* pfShowVal, VARIANT_BOOL* pfHorz) {
  return getLabels(Options().UserAttr().waveLabels, pfShowArg, pfShowVal, pfHorz);
}

HRESULT CSignalView::setWaveLabelProp(VARIANT_BOOL fShowArg, VARIANT_BOOL fShowVal, VARIANT_BOOL fHorz) {
  // As for the spectrum labels, storing comes first; the wave pane is redrawn for each type that
  // is not one of the two spectrum types.
  if (setLabels(Options().UserAttr().waveLabels, fShowArg, fShowVal, fHorz) && controller_->WavePane() &&
      !spectrumShown(Options().signalType()))
    controller_->WavePane()->RedrawLabels();
  return S_OK;
}

HRESULT CSignalView::getExtremumParams(VARIANT_BOOL* pfCalcMax, VARIANT_BOOL* pfCurGrOnly, LONG* pnExtremumCnt) {
  if (!pfCalcMax || !pfCurGrOnly || !pnExtremumCnt) return E_INVALIDARG;
  const qx::chart::ExtremumOptions& e = Options().UserAttr().extremums;
  *pfCalcMax = answer(e.maximums != 0);
  *pfCurGrOnly = answer(e.activeGraphOnly != 0);
  *pnExtremumCnt = e.count;
  return S_OK;
}

HRESULT CSignalView::setExtremumParams(VARIANT_BOOL fCalcMax, VARIANT_BOOL fCurGrOnly, LONG nExtremumCnt) {
  // Both ends are allowed: 0 and 100 are stored, -1 and 101 are refused with nothing changed. The
  // values only go into the options; no pane is told from here.
  if (nExtremumCnt < 0 || nExtremumCnt > 100) return E_INVALIDARG;
  qx::chart::ExtremumOptions& e = Options().UserAttr().extremums;
  e.maximums = isTrue(fCalcMax) ? 1 : 0;
  e.activeGraphOnly = isTrue(fCurGrOnly) ? 1 : 0;
  e.count = nExtremumCnt;
  return S_OK;
}

// ---- Spectrum and wave settings ----

HRESULT CSignalView::getSpectrumAxeXType(ULONG* pdwScaleType, ULONG* pdwFreqType) {
  if (!pdwScaleType || !pdwFreqType) return E_INVALIDARG;
  // The unit is held in two flags. Hz is looked at first, then rpm, and neither flag set means
  // multiples of the run speed.
  const SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  *pdwScaleType = b.xLinear ? AXT_LINE : AXT_LOG;
  *pdwFreqType = b.hz ? FAT_HZ : b.rpm ? FAT_RPM : FAT_RUN_SPEED;
  return S_OK;
}

HRESULT CSignalView::setSpectrumAxeXType(ULONG dwScaleType, ULONG dwFreqType) {
  // AXT_LOG and FAT_RUN_SPEED act as the greatest valid values. Both arguments are checked before
  // either is stored, so a bad unit does not leave a half-applied scale behind.
  if (dwScaleType > AXT_LOG || dwFreqType > FAT_RUN_SPEED) return E_INVALIDARG;
  SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  CSpectrumView* pane = controller_->SpectrumPane();
  const uint8_t linear = dwScaleType == AXT_LINE ? 1 : 0;
  // The comparison has to come before the assignment, or a change could no longer be seen. The
  // value is then written before the controller applies the scales, since no argument carries it
  // there.
  const bool scaleChanged = linear != b.xLinear;
  b.xLinear = linear;
  if (scaleChanged && pane) {
    controller_->ApplySpectrumScales();
    pane->ApplyAxisAttr();
  }
  const bool hz = dwFreqType == FAT_HZ, rpm = dwFreqType == FAT_RPM;
  // Comparing both flags covers each switch. From Hz (1, 0) to rpm (0, 1) both differ; from rpm
  // (0, 1) to orders (0, 0) only the second does; Hz to Hz gives no change and leaves the stored
  // range alone.
  const bool unitChanged = (b.hz != 0) != hz || (b.rpm != 0) != rpm;
  if (unitChanged) {
    // With a pane the flags are not written here but left to its command, which converts the
    // stored range along with the unit. Writing them here as well would risk changing the unit
    // ahead of the range.
    if (pane) {
      // The pane's frequency command rescales the stored range (32798 Hz, 32799 rpm, 32800 orders).
      pane->SetFrequencyUnit(hz ? 32798 : rpm ? 32799 : 32800, false);
    } else {
      // Without a pane just the flags are stored and no range is converted. At most one of them is
      // 1, and both are 0 for orders.
      b.hz = hz ? 1 : 0;
      b.rpm = rpm ? 1 : 0;
    }
  }
  // One refresh serves both changes, and it is skipped while a wave type is on display.
  if ((scaleChanged || unitChanged) && pane && spectrumShown(Options().signalType())) pane->Refresh();
  return S_OK;
}

HRESULT CSignalView::getSpectrumAxeYType(ULONG* pdwScaleType) {
  if (!pdwScaleType) return E_INVALIDARG;
  *pdwScaleType = Options().CurrentSpectrumAttr().Block().yLinear ? AXT_LINE : AXT_LOG;
  return S_OK;
}

HRESULT CSignalView::setSpectrumAxeYType(ULONG dwScaleType) {
  SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  // A value other than AXT_LINE is taken as logarithmic; unlike the X axis setter, this one
  // refuses nothing.
  const uint8_t linear = dwScaleType == AXT_LINE ? 1 : 0;
  if (linear == b.yLinear) return S_OK;
  b.yLinear = linear;
  controller_->ApplySpectrumScales();
  if (controller_->SpectrumPane() && spectrumShown(Options().signalType())) controller_->SpectrumPane()->Refresh();
  return S_OK;
}

HRESULT CSignalView::getSpectrumViewType(ULONG* pdwSpectrumViewType) {
  if (!pdwSpectrumViewType) return E_INVALIDARG;
  *pdwSpectrumViewType = Options().CurrentSpectrumAttr().Block().twoD ? SVT_2D : SVT_3D;
  return S_OK;
}

HRESULT CSignalView::setSpectrumViewType(ULONG dwSpectrumViewType) {
  SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  // SVT_2D is the only value tested for, so anything else selects the 3D view.
  const uint8_t twoD = dwSpectrumViewType == SVT_2D ? 1 : 0;
  if (twoD == b.twoD) return S_OK;
  b.twoD = twoD;
  // The choice is already stored at this point. Drawing and laying out the container again is only
  // worth doing while a spectrum type is on display.
  if (controller_->SpectrumPane() && spectrumShown(Options().signalType())) {
    controller_->SpectrumPane()->Refresh();
    controller_->LayoutSpectrumContainer();
  }
  return S_OK;
}

HRESULT CSignalView::getProfileParams(VARIANT_BOOL* pfShowProfile, LONG* pnBandWidth) {
  if (!pfShowProfile || !pnBandWidth) return E_INVALIDARG;
  const SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  *pfShowProfile = answer(b.profile != 0);
  *pnBandWidth = b.profileBand;
  return S_OK;
}

HRESULT CSignalView::setProfileParams(VARIANT_BOOL fShowProfile, LONG nBandWidth) {
  if (nBandWidth < 0 || nBandWidth > 20) return E_INVALIDARG;
  SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  const uint8_t show = isTrue(fShowProfile) ? 1 : 0;
  // Worked out before the block is overwritten. With a stored profile of 1 and band 5, a call with
  // -1 and 5 changes nothing and causes no layout, while 1 and 6 does.
  const bool changed = show != b.profile || nBandWidth != b.profileBand;
  b.profile = show;
  b.profileBand = nBandWidth;
  if (changed && spectrumShown(Options().signalType())) controller_->LayoutSpectrumContainer();
  return S_OK;
}

HRESULT CSignalView::getExtraLinesParams(VARIANT_BOOL* pfShowSpectrumMask, VARIANT_BOOL* pfShowAbsoluteBands,
                                         VARIANT_BOOL* pfShowRelativeBands) {
  if (!pfShowSpectrumMask || !pfShowAbsoluteBands || !pfShowRelativeBands) return E_INVALIDARG;
  const SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  *pfShowSpectrumMask = answer(b.mask != 0);
  *pfShowAbsoluteBands = answer(b.absoluteBands != 0);
  *pfShowRelativeBands = answer(b.relativeBands != 0);
  return S_OK;
}

HRESULT CSignalView::setExtraLinesParams(VARIANT_BOOL fShowSpectrumMask, VARIANT_BOOL fShowAbsoluteBands,
                                         VARIANT_BOOL fShowRelativeBands) {
  SpectrumBlock& b = Options().CurrentSpectrumAttr().Block();
  // A copy of the whole block, because b is a reference and the three assignments below would
  // otherwise destroy the values to compare with.
  const SpectrumBlock old = b;
  b.mask = isTrue(fShowSpectrumMask) ? 1 : 0;
  b.absoluteBands = isTrue(fShowAbsoluteBands) ? 1 : 0;
  b.relativeBands = isTrue(fShowRelativeBands) ? 1 : 0;
  const bool changed =
      old.mask != b.mask || old.absoluteBands != b.absoluteBands || old.relativeBands != b.relativeBands;
  if (changed && controller_->SpectrumPane() && spectrumShown(Options().signalType()))
    controller_->SpectrumPane()->Refresh();
  return S_OK;
}

HRESULT CSignalView::getWaveParams(VARIANT_BOOL* pfShowOriginalWave, VARIANT_BOOL* pfShowFilters) {
  if (!pfShowOriginalWave || !pfShowFilters) return E_INVALIDARG;
  const WaveBlock& b = Options().WaveAttr().Block();
  *pfShowOriginalWave = answer(b.showSource != 0);
  *pfShowFilters = answer(b.showFilters != 0);
  return S_OK;
}

HRESULT CSignalView::setWaveParams(VARIANT_BOOL fShowOriginalWave, VARIANT_BOOL fShowFilters) {
  WaveBlock& b = Options().WaveAttr().Block();
  // Something stays shown: without filters to show the source wave is shown.
  const bool noFilters = !isTrue(fShowFilters) || qx::chart::CountEnabledItems(&Options().WaveAttr().Filters()) == 0;
  // If the host asks for filters without the source wave but no filter is enabled, source still
  // becomes 1 and filters also 1. With two filters enabled the same call gives source 0. The
  // stored source flag can therefore differ from what the host passed, and getWaveParams reports
  // the stored one.
  const uint8_t source = isTrue(fShowOriginalWave) || noFilters ? 1 : 0, filters = isTrue(fShowFilters) ? 1 : 0;
  if (source == b.showSource && filters == b.showFilters) return S_OK;
  b.showSource = source;
  b.showFilters = filters;
  // Set after the early return, so a call that changes nothing does not mark the view, and before
  // ShowSignals, so the flag is in place when the pane is filled again.
  b.viewChanged = 1;
  if (CWaveView* pane = controller_->WavePane(); pane && !spectrumShown(Options().signalType()))
    pane->ShowSignals(Options().signalType(), Options().unitIndex(), Options().SortKey());
  return S_OK;
}

HRESULT CSignalView::isRunSpeedInHz(VARIANT_BOOL* pfInHz) {
  if (!pfInHz) return E_INVALIDARG;
  *pfInHz = answer(Options().IsRunSpeedInHz());
  return S_OK;
}

HRESULT CSignalView::setRunSpeedInHz(VARIANT_BOOL fInHz) {
  if (Options().SetRunSpeedInHz(isTrue(fInHz)) != 0 || !controller_->ControlWindow()) return S_OK;
  // The heading, the cells and the status bar of the active pane are brought up to date together.
  // Otherwise a speed of 1500 rpm could appear as 25.00 under a heading that still names the old
  // unit.
  controller_->SignalList().SetRunSpeedColumnTitle();
  controller_->SignalList().Fill(Options().signalType());
  if (CSVPane* pane = controller_->ActivePane()) pane->UpdateStatusBar();
  return S_OK;
}

// ---- Settings ----

HRESULT CSignalView::initStorage(IStorage* pUserPropStorage, IStorage* pViewPropStorage) {
  // Both storages are required: if either is null nothing is initialised, not even the other one.
  if (!pUserPropStorage || !pViewPropStorage) return E_INVALIDARG;
  return controller_->InitStorage(pUserPropStorage, pViewPropStorage);
}

HRESULT CSignalView::saveUserProp(IStorage* pStorage) {
  // Writes to the storage given in the call, while shutDown writes to the one kept in the options.
  // A null storage is an error here but simply means nothing to save there.
  return pStorage ? controller_->SaveUserProp(pStorage) : E_INVALIDARG;
}

HRESULT CSignalView::loadUserProp(IStorage* pStorage) {
  return pStorage ? controller_->LoadUserProp(pStorage) : E_INVALIDARG;
}

HRESULT CSignalView::saveViewProp(IStorage* pStorage) {
  // View properties are saved and loaded by the options alone, while user settings go through the
  // controller. No redraw is started here after a load.
  return pStorage ? Options().SaveViewProp(pStorage) : E_INVALIDARG;
}

HRESULT CSignalView::loadViewProp(IStorage* pStorage) {
  return pStorage ? Options().LoadViewProp(pStorage) : E_INVALIDARG;
}

HRESULT CSignalView::get_ScreenViewProp(ISvo_DeviceViewProp** pVal) {
  return Options().ViewProps().get_ScreenViewProp(pVal);
}
HRESULT CSignalView::putref_ScreenViewProp(ISvo_DeviceViewProp* newVal) {
  const HRESULT hr = Options().ViewProps().putref_ScreenViewProp(newVal);
  // The active pane is told only if the new object was accepted. The setter for printing has no
  // such step, since it does not alter what is on the screen.
  if (SUCCEEDED(hr))
    if (CSVPane* pane = controller_->ActivePane()) pane->ApplyViewPropChange(0);
  return hr;
}
HRESULT CSignalView::get_PrintViewProp(ISvo_DeviceViewProp** pVal) {
  return Options().ViewProps().get_PrintViewProp(pVal);
}
HRESULT CSignalView::putref_PrintViewProp(ISvo_DeviceViewProp* newVal) {
  return Options().ViewProps().putref_PrintViewProp(newVal);
}

// ---- Notifications and events ----

HRESULT CSignalView::fire(DISPID id, std::initializer_list<VARIANT> args) { return Events().fireDispatch(id, args); }

void CSignalView::OnSetActiveSignal(QWidget* list, CSV_DOSignal* signal) {
  // The controller is brought up to date before the event is fired, so a host that calls back from
  // its handler meets the new active signal. With a null signal the controller is still told, but
  // the host gets no event.
  controller_->OnSetActiveSignal(list, signal);
  if (!signal) return;
  qx::ComPtr<IDispatch> host;
  // If the signal has no host object, or that object refuses IDispatch, the event is still fired
  // and carries a null object. The smart pointer holds the reference that varDispatch does not
  // take, and it lives until fire has returned.
  if (ISvo_Signal* s = signal->hostSignal()) s->QueryInterface(IID_IDispatch, host.put_void());
  fire(DISPID_SVO_ACTIVESIGNALCHANGED, {varDispatch(host.get())});
}

void CSignalView::OnDeleteSignal(LONG dataId) { data_->DeleteSignal(dataId); }

void CSignalView::OnRefreshView() {
  if (CSVPane* pane = controller_->ActivePane()) pane->ApplyViewPropChange(0);
}

void CSignalView::OnCommand(int command) { controller_->OnCommand(command); }

void CSignalView::OnChangeYUnit(int unitIndex) { controller_->ApplyUnitKind(unitIndex, false); }

void CSignalView::OnRunSpeedValueChanged(LONG dataId, LONG runSpeedIdent, float rpm) {
  // In hertz with the single-precision 1/60 (1500 rpm gives 25.0).
  const float hz = rpm * 0.016666668f;
  // The event's arguments run identifier, speed, data id, which is not the order of this method's
  // parameters.
  fire(DISPID_SVO_RUNSPEEDVALUECHANGED, {varI4(runSpeedIdent), varR4(hz), varI4(dataId)});
}

void CSignalView::OnSignalSortChanged() {
  // Reports the stored key with both directions, the same three values as getSignalSortType, so
  // the options must already hold the new order when this is called.
  const SV_SortKey& key = Options().SortKey();
  fire(DISPID_SVO_SIGNALSORTCHANGED, {varUI4(key.byRunSpeed ? SST_RUN_SPEED : SST_DATE_TIME),
                                      varBool(key.dateAscending), varBool(key.runSpeedAscending)});
}

// The type is read from the options and not passed in, so it has to be stored before this call.
void CSignalView::OnSignalTypeChanged() { fire(DISPID_SVO_SIGNALTYPECHANGED, {varI4(Options().signalType())}); }

void CSignalView::OnUnitTypeChanged() {
  // Sends the code derived from kind and system, exactly as getViewUnitType would give it, so host
  // and event agree.
  fire(DISPID_SVO_UNITTYPECHANGED, {varI4(UnitCodeOfKind(Options().unitIndex(), Options().GetSystemOfUnits()))});
}

// ---- Late binding ----

namespace {

// Turns a late-bound object into the interface a typed method wants. A null input is not an error
// here: out stays empty and the typed method decides what null means. An object without the
// interface gives E_INVALIDARG, whatever its own error code was. The reference held in out ends
// with the wrapper's local.
template <class T>
HRESULT typedIn(IUnknown* in, qx::ComPtr<T>& out) {
  if (!in) return S_OK;
  return SUCCEEDED(in->QueryInterface(QX_UUIDOF(T), out.put_void())) ? S_OK : E_INVALIDARG;
}

}  // namespace

namespace {

// One [out] value of a late-bound getter written through the caller's argument: a reference of
// the value's type (a 4-byte integer also for an unsigned value), or an empty VARIANT (the
// caller's variable reached by reference) that takes the value and its type.
struct OutValue {
  // Points at the caller's argument without owning it; the record lives only as long as the call
  // that fills it.
  const VARIANT* arg;
  VARTYPE vt;  // VT_BOOL, VT_I4 or VT_UI4
  // Carries all three types. An unsigned value travels as the same 32 bits and is cast back to
  // ULONG when it is written.
  LONG value;
};

// A flag needs a reference to a VARIANT_BOOL, as that is 2 bytes wide and a 4-byte write would run
// past it. Integers may go into a signed or an unsigned 4-byte reference. Null references and all
// other types are refused, so passing a BSTR for a count fails.
bool writable(const OutValue& o) {
  const VARTYPE t = o.arg->vt;
  if (t == VT_EMPTY) return true;
  if (o.vt == VT_BOOL) return t == (VT_BYREF | VT_BOOL) && o.arg->pboolVal;
  return (t == (VT_BYREF | VT_I4) && o.arg->plVal) || (t == (VT_BYREF | VT_UI4) && o.arg->pulVal);
}

// Must follow a successful writable, since the pointers are used here without another test.
void write(const OutValue& o) {
  auto& a = const_cast<VARIANT&>(*o.arg);  // the caller's variable
  switch (a.vt) {
    case VT_BYREF | VT_BOOL: *a.pboolVal = static_cast<VARIANT_BOOL>(o.value); return;
    case VT_BYREF | VT_I4: *a.plVal = o.value; return;
    case VT_BYREF | VT_UI4: *a.pulVal = static_cast<ULONG>(o.value); return;
    default:
      // Reached only for an empty VARIANT once writable has passed. It holds nothing that needs
      // freeing, so type and value can simply be set.
      a.vt = o.vt;
      if (o.vt == VT_BOOL)
        a.boolVal = static_cast<VARIANT_BOOL>(o.value);
      else if (o.vt == VT_UI4)
        a.ulVal = static_cast<ULONG>(o.value);
      else
        a.lVal = o.value;
  }
}

// Checks every argument first, so nothing is written for a call that fails.
HRESULT writeOuts(HRESULT hr, std::initializer_list<OutValue> outs) {
  // A failed getter leaves the caller's variables untouched and its code is passed on unchanged.
  if (FAILED(hr)) return hr;
  // Two separate loops are needed: if the third argument has the wrong type, the first two must
  // not have been written already.
  for (const OutValue& o : outs)
    if (!writable(o)) return DISP_E_TYPEMISMATCH;
  for (const OutValue& o : outs) write(o);
  return hr;
}

}  // namespace

HRESULT CSignalView::dGetSignalSortType(const VARIANT& type, const VARIANT& dateAsc, const VARIANT& runSpeedAsc) {
  ULONG t = 0;
  VARIANT_BOOL a = 0, b = 0;
  // The getter works on locals, so its own null checks cannot fail here; faults in the caller's
  // arguments are found by writeOuts.
  const HRESULT hr = getSignalSortType(&t, &a, &b);
  // The cast is required because braces do not allow narrowing from ULONG to LONG; write turns the
  // value back.
  return writeOuts(hr, {{&type, VT_UI4, static_cast<LONG>(t)}, {&dateAsc, VT_BOOL, a}, {&runSpeedAsc, VT_BOOL, b}});
}

namespace {

// Common path of the getters with three flags. The callable receives the addresses of three
// locals, and the variants must come in the same order as the getter's parameters, because nothing
// else ties a result to its argument.
template <class F>
HRESULT threeBools(F get, const VARIANT& x, const VARIANT& y, const VARIANT& z) {
  VARIANT_BOOL a = 0, b = 0, c = 0;
  const HRESULT hr = get(&a, &b, &c);
  return writeOuts(hr, {{&x, VT_BOOL, a}, {&y, VT_BOOL, b}, {&z, VT_BOOL, c}});
}

}  // namespace

HRESULT CSignalView::dGetSpectrumCursorProp(const VARIANT& show, const VARIANT& fixed, const VARIANT& special) {
  // The lambda wraps the member function so that threeBools can call it like a plain function. It
  // runs before this method returns, so capturing this is enough.
  return threeBools([this](auto... p) { return getSpectrumCursorProp(p...); }, show, fixed, special);
}
HRESULT CSignalView::dGetWaveCursorProp(const VARIANT& show, const VARIANT& fixed, const VARIANT& special) {
  return threeBools([this](auto... p) { return getWaveCursorProp(p...); }, show, fixed, special);
}
HRESULT CSignalView::dGetSpectrumLabelProp(const VARIANT& arg, const VARIANT& val, const VARIANT& horz) {
  return threeBools([this](auto... p) { return getSpectrumLabelProp(p...); }, arg, val, horz);
}
HRESULT CSignalView::dGetWaveLabelProp(const VARIANT& arg, const VARIANT& val, const VARIANT& horz) {
  return threeBools([this](auto... p) { return getWaveLabelProp(p...); }, arg, val, horz);
}
HRESULT CSignalView::dGetExtraLinesParams(const VARIANT& mask, const VARIANT& absolute, const VARIANT& relative) {
  return threeBools([this](auto... p) { return getExtraLinesParams(p...); }, mask, absolute, relative);
}
HRESULT CSignalView::dGetExtremumParams(const VARIANT& calcMax, const VARIANT& activeOnly, const VARIANT& count) {
  VARIANT_BOOL a = 0, b = 0;
  LONG n = 0;
  const HRESULT hr = getExtremumParams(&a, &b, &n);
  // The types listed decide what an empty variable becomes: two flags and a signed integer for the
  // count.
  return writeOuts(hr, {{&calcMax, VT_BOOL, a}, {&activeOnly, VT_BOOL, b}, {&count, VT_I4, n}});
}
HRESULT CSignalView::dGetSpectrumAxeXType(const VARIANT& scale, const VARIANT& frequency) {
  ULONG a = 0, b = 0;
  const HRESULT hr = getSpectrumAxeXType(&a, &b);
  return writeOuts(hr, {{&scale, VT_UI4, static_cast<LONG>(a)}, {&frequency, VT_UI4, static_cast<LONG>(b)}});
}
HRESULT CSignalView::dGetProfileParams(const VARIANT& show, const VARIANT& band) {
  VARIANT_BOOL a = 0;
  LONG n = 0;
  const HRESULT hr = getProfileParams(&a, &n);
  return writeOuts(hr, {{&show, VT_BOOL, a}, {&band, VT_I4, n}});
}
HRESULT CSignalView::dGetWaveParams(const VARIANT& source, const VARIANT& filters) {
  VARIANT_BOOL a = 0, b = 0;
  const HRESULT hr = getWaveParams(&a, &b);
  return writeOuts(hr, {{&source, VT_BOOL, a}, {&filters, VT_BOOL, b}});
}

// The cast treats the caller's slot as one for the derived interface. That holds only while
// ISvo_Update inherits singly from IDispatch, so that both pointers have the same value; the same
// goes for the other casts of this kind below. A null slot is refused by beginUpdate.
HRESULT CSignalView::dBeginUpdate(IDispatch** pp) { return beginUpdate(reinterpret_cast<ISvo_Update**>(pp)); }
HRESULT CSignalView::dGetData(IDispatch** pp) { return getData(reinterpret_cast<ISvo_MachineArray**>(pp)); }
HRESULT CSignalView::dInitStorage(IUnknown* user, IUnknown* view) {
  qx::ComPtr<IStorage> u, v;
  // Both objects are converted before anything is initialised. A null one passes typedIn and is
  // then refused by initStorage with the same E_INVALIDARG.
  if (FAILED(typedIn(user, u)) || FAILED(typedIn(view, v))) return E_INVALIDARG;
  return initStorage(u.get(), v.get());
}
HRESULT CSignalView::dSaveUserProp(IUnknown* s) {
  qx::ComPtr<IStorage> t;
  // Two ways lead to E_INVALIDARG: an object that is no IStorage fails in typedIn, and a null one
  // reaches saveUserProp and is refused there. The three wrappers that follow work alike.
  return FAILED(typedIn(s, t)) ? E_INVALIDARG : saveUserProp(t.get());
}
HRESULT CSignalView::dLoadUserProp(IUnknown* s) {
  qx::ComPtr<IStorage> t;
  return FAILED(typedIn(s, t)) ? E_INVALIDARG : loadUserProp(t.get());
}
HRESULT CSignalView::dSaveViewProp(IUnknown* s) {
  qx::ComPtr<IStorage> t;
  return FAILED(typedIn(s, t)) ? E_INVALIDARG : saveViewProp(t.get());
}
HRESULT CSignalView::dLoadViewProp(IUnknown* s) {
  qx::ComPtr<IStorage> t;
  return FAILED(typedIn(s, t)) ? E_INVALIDARG : loadViewProp(t.get());
}
HRESULT CSignalView::dGetScreenViewProp(IDispatch** pp) {
  return get_ScreenViewProp(reinterpret_cast<ISvo_DeviceViewProp**>(pp));
}
HRESULT CSignalView::dPutScreenViewProp(IDispatch* v) {
  qx::ComPtr<ISvo_DeviceViewProp> t;
  // A null object is handed on as null, so whether the property can be cleared is decided by the
  // view properties and not by this wrapper.
  return FAILED(typedIn(v, t)) ? E_INVALIDARG : putref_ScreenViewProp(t.get());
}
HRESULT CSignalView::dGetPrintViewProp(IDispatch** pp) {
  return get_PrintViewProp(reinterpret_cast<ISvo_DeviceViewProp**>(pp));
}
HRESULT CSignalView::dPutPrintViewProp(IDispatch* v) {
  qx::ComPtr<ISvo_DeviceViewProp> t;
  return FAILED(typedIn(v, t)) ? E_INVALIDARG : putref_PrintViewProp(t.get());
}

namespace {
using D = qx::DispBuilder<CSignalView>;
// The getters of several values take the caller's variables by reference.
constexpr auto kSignalViewDispTable = qx::makeDispTable<CSignalView>(
    D::method<&CSignalView::dBeginUpdate>(u"beginUpdate", 0x1), D::method<&CSignalView::dGetData>(u"getData", 0x2),
    D::method<&CSignalView::shutDown>(u"shutDown", 0x3), D::method<&CSignalView::undo>(u"undo", 0x4),
    D::method<&CSignalView::redo>(u"redo", 0x5),
    D::method<&CSignalView::setTransParamsToDb>(u"setTransParamsToDb", 0x6),
    D::method<&CSignalView::setLanguage>(u"setLanguage", 0x101),
    D::method<&CSignalView::showViewPanels>(u"showViewPanels", 0x102),
    D::method<&CSignalView::setSignalListDefaultHeight>(u"setSignalListDefaultHeight", 0x103),
    D::method<&CSignalView::setSignalListMinHeight>(u"setSignalListMinHeight", 0x104),
    D::method<&CSignalView::setGraphPanelMinHeight>(u"setGraphPanelMinHeight", 0x105),
    D::method<&CSignalView::showPopupMenu>(u"showPopupMenu", 0x106).args(qx::arg(VT_BOOL)),
    D::method<&CSignalView::allowAddDragDrop>(u"allowAddDragDrop", 0x107).args(qx::arg(VT_BOOL)),
    D::method<&CSignalView::allowDeleteDragDrop>(u"allowDeleteDragDrop", 0x108).args(qx::arg(VT_BOOL)),
    D::method<&CSignalView::setBtnTextStyle>(u"setBtnTextStyle", 0x109),
    D::method<&CSignalView::setImageSize>(u"setImageSize", 0x10a).args(qx::arg(VT_BOOL)),
    D::method<&CSignalView::allowActions>(u"allowActions", 0x10b),
    D::method<&CSignalView::setSystemOfUnits>(u"setSystemOfUnits", 0x128),
    D::method<&CSignalView::getSystemOfUnits>(u"getSystemOfUnits", 0x129),
    D::method<&CSignalView::dGetSignalSortType>(u"getSignalSortType", 0x10c),
    D::method<&CSignalView::setSignalSortType>(u"setSignalSortType", 0x10d)
        .args(qx::arg(), qx::arg(VT_BOOL), qx::arg(VT_BOOL)),
    D::method<&CSignalView::setViewSignalType>(u"setViewSignalType", 0x10e),
    D::method<&CSignalView::getViewSignalType>(u"getViewSignalType", 0x10f),
    D::method<&CSignalView::setViewUnitType>(u"setViewUnitType", 0x110),
    D::method<&CSignalView::getViewUnitType>(u"getViewUnitType", 0x111),
    D::method<&CSignalView::dGetSpectrumCursorProp>(u"getSpectrumCursorProp", 0x112),
    D::method<&CSignalView::setSpectrumCursorProp>(u"setSpectrumCursorProp", 0x113)
        .args(qx::arg(VT_BOOL), qx::arg(VT_BOOL), qx::arg(VT_BOOL)),
    D::method<&CSignalView::dGetWaveCursorProp>(u"getWaveCursorProp", 0x114),
    D::method<&CSignalView::setWaveCursorProp>(u"setWaveCursorProp", 0x115)
        .args(qx::arg(VT_BOOL), qx::arg(VT_BOOL), qx::arg(VT_BOOL)),
    D::method<&CSignalView::dGetSpectrumLabelProp>(u"getSpectrumLabelProp", 0x116),
    D::method<&CSignalView::setSpectrumLabelProp>(u"setSpectrumLabelProp", 0x117)
        .args(qx::arg(VT_BOOL), qx::arg(VT_BOOL), qx::arg(VT_BOOL)),
    D::method<&CSignalView::dGetWaveLabelProp>(u"getWaveLabelProp", 0x118),
    D::method<&CSignalView::setWaveLabelProp>(u"setWaveLabelProp", 0x119)
        .args(qx::arg(VT_BOOL), qx::arg(VT_BOOL), qx::arg(VT_BOOL)),
    D::method<&CSignalView::dGetExtremumParams>(u"getExtremumParams", 0x11a),
    D::method<&CSignalView::setExtremumParams>(u"setExtremumParams", 0x11b)
        .args(qx::arg(VT_BOOL), qx::arg(VT_BOOL), qx::arg()),
    D::method<&CSignalView::dGetSpectrumAxeXType>(u"getSpectrumAxeXType", 0x11c),
    D::method<&CSignalView::setSpectrumAxeXType>(u"setSpectrumAxeXType", 0x11d),
    D::method<&CSignalView::getSpectrumAxeYType>(u"getSpectrumAxeYType", 0x11e),
    D::method<&CSignalView::setSpectrumAxeYType>(u"setSpectrumAxeYType", 0x11f),
    D::method<&CSignalView::getSpectrumViewType>(u"getSpectrumViewType", 0x120),
    D::method<&CSignalView::setSpectrumViewType>(u"setSpectrumViewType", 0x121),
    D::method<&CSignalView::dGetProfileParams>(u"getProfileParams", 0x122),
    D::method<&CSignalView::setProfileParams>(u"setProfileParams", 0x123).args(qx::arg(VT_BOOL), qx::arg()),
    D::method<&CSignalView::dGetExtraLinesParams>(u"getExtraLinesParams", 0x124),
    D::method<&CSignalView::setExtraLinesParams>(u"setExtraLinesParams", 0x125)
        .args(qx::arg(VT_BOOL), qx::arg(VT_BOOL), qx::arg(VT_BOOL)),
    D::method<&CSignalView::dGetWaveParams>(u"getWaveParams", 0x126),
    D::method<&CSignalView::setWaveParams>(u"setWaveParams", 0x127).args(qx::arg(VT_BOOL), qx::arg(VT_BOOL)),
    D::method<&CSignalView::isRunSpeedInHz>(u"isRunSpeedInHz", 0x12a).returns(VT_BOOL),
    D::method<&CSignalView::setRunSpeedInHz>(u"setRunSpeedInHz", 0x12b).args(qx::arg(VT_BOOL)),
    D::method<&CSignalView::dInitStorage>(u"initStorage", 0x201),
    D::method<&CSignalView::dSaveUserProp>(u"saveUserProp", 0x202),
    D::method<&CSignalView::dLoadUserProp>(u"loadUserProp", 0x203),
    D::method<&CSignalView::dSaveViewProp>(u"saveViewProp", 0x204),
    D::method<&CSignalView::dLoadViewProp>(u"loadViewProp", 0x205),
    D::get<&CSignalView::dGetScreenViewProp>(u"ScreenViewProp", 0x301),
    D::putRef<&CSignalView::dPutScreenViewProp>(u"ScreenViewProp", 0x301),
    D::get<&CSignalView::dGetPrintViewProp>(u"PrintViewProp", 0x302),
    D::putRef<&CSignalView::dPutPrintViewProp>(u"PrintViewProp", 0x302));
}  // namespace

// Hosts find methods by the names and ids in this table, so both must stay stable. The get and
// putRef entries of a property share one id, and the call kind tells them apart. VARIANT_BOOL is a
// plain short in C++, so a new method that takes or returns one needs the VT_BOOL mark like its
// neighbours. A getter of several values needs a wrapper that goes through writeOuts.
qx::DispTable<CSignalView> CSignalView::dispTable() { return kSignalViewDispTable; }

}  // namespace svo
