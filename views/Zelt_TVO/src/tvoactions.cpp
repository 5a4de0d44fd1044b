/*
 * Implements the automation objects through which a client reads and changes the view's cursor,
 * labels, base measure and Nyquist switches and starts its commands. Commands pass an identifier
 * to run, getters check their arguments through begin before reading, and setters write to the
 * controller or straight into its options. The classes add no fields of their own, so two objects
 * on one controller see the same values. After the methods of a class comes the dispatch table
 * that ties their names and numbers to them for late-bound callers.
 */
#include "tvoactions.h"

#include <string>

#include "uicontroller.h"

namespace tvo {

namespace {

// The commands the actions run (the menu items' and tool bar buttons' identifiers).
enum : UINT {
  // CTVPane::OnCommand switches on plain numbers such as 32803 and 32814, so a value changed here
  // has to change there as well.
  kCmdAutoScale = 32778,
  kCmdPrint = 32784,
  kCmdXFull = 32794,
  kCmdXPlus = 32795,
  kCmdXMinus = 32796,
  kCmdYFull = 32800,
  kCmdYPlus = 32801,
  kCmdYMinus = 32802,
  kCmdYInsert = 32803,
  kCmdAddLabel = 32814,
  kCmdDeleteLabel = 32815,
  kCmdDeleteLabels = 32816,
  kCmdPageSetup = 32830,
  kCmdPreview = 32831,
  kCmdPrintDialog = 32832,
  kCmdBmp = 32833,
  kCmdExcel = 32834,
  kCmdCsv = 32835,
};

// Tool bar commands go to the controller's tool bar handler, the others to its command handler.
HRESULT run(CTV_UIController* c, UINT id) {
  // S_FALSE is a success code, so a script client sees no error when the controller is gone. S_OK
  // in turn tells only that the command was handed over, not that it had an effect.
  if (!c) return S_FALSE;
  // A further command meant for the tool bar handler has to be added to this test, or it goes to
  // MenuCommand.
  if (id == kCmdAutoScale || id == kCmdPrint) {
    c->ViewCommand(id);
  } else {
    c->MenuCommand(id);
  }
  return S_OK;
}

// The screen view options dialog (command 32828) opened on a page.
HRESULT viewOptions(CTV_UIController* c, ULONG page) {
  if (!c) return S_FALSE;
  c->ShowViewOptions(false, page);
  return S_OK;
}

// The answer of methods that leave the controller as it is: S_OK means a controller is present,
// not that something changed.
HRESULT connected(CTV_UIController* c) { return c ? S_OK : S_FALSE; }

// The label settings of the diagram the options show.
TV_LabelOptions& labelsOf(CTV_UIOptions& options) {
  // The reference points into the live options, so an assignment through it takes effect there at
  // once. Bode and Nyquist keep separate records: the same property can read another value after
  // the diagram type changes.
  return options.GetDiagramType() == DVT_BODE ? options.User().bodeLabels : options.User().nyquistLabels;
}

// A getter's common start: the result cleared, S_FALSE without the controller, E_INVALIDARG for
// no result.
template <class T>
HRESULT begin(CTV_UIController* c, T* out, T none) {
  // The result is cleared before the controller is looked at, so the client gets a defined value
  // even with S_FALSE. A null pointer without a controller therefore gives S_FALSE, and
  // E_INVALIDARG needs a controller.
  if (out) *out = none;
  if (!c) return S_FALSE;
  return out ? S_OK : E_INVALIDARG;
}

}  // namespace

// ---- Scale properties ----

HRESULT CTVO_Prop_Scale::SetRangeAmp(FLOAT, FLOAT) { return connected(Controller()); }
HRESULT CTVO_Prop_Scale::SetRangeDeg(FLOAT, FLOAT) { return connected(Controller()); }
HRESULT CTVO_Prop_Scale::SetRangeFreq(FLOAT, FLOAT) { return connected(Controller()); }
HRESULT CTVO_Prop_Scale::ShowDialogY() { return connected(Controller()); }
HRESULT CTVO_Prop_Scale::ShowDialogX() { return viewOptions(Controller(), kViewOptionsAxesPage); }

using DPS = qx::DispBuilder<CTVO_Prop_Scale>;
// The number after each name is the DISPID. Clients may have stored it, so a number should stay
// with its method and new methods take new numbers.
constexpr auto kPropScaleTable = qx::makeDispTable<CTVO_Prop_Scale>(
    DPS::method<&CTVO_Prop_Scale::SetRangeAmp>(u"SetRangeAmp", 1),
    DPS::method<&CTVO_Prop_Scale::SetRangeDeg>(u"SetRangeDeg", 2),
    DPS::method<&CTVO_Prop_Scale::SetRangeFreq>(u"SetRangeFreq", 3),
    DPS::method<&CTVO_Prop_Scale::ShowDialogY>(u"ShowDialogY", 4),
    DPS::method<&CTVO_Prop_Scale::ShowDialogX>(u"ShowDialogX", 5));
qx::DispTable<CTVO_Prop_Scale> CTVO_Prop_Scale::dispTable() { return kPropScaleTable; }

// ---- Cursor properties ----

HRESULT CTVO_Prop_Cursor::read(int which, LONG* out) {
  // No controller check is made here: callers run begin first and come here only after S_OK. The
  // controller fills shown, fixed and type into slots 0, 1 and 2, and which picks one of them.
  LONG state[3] = {0, 0, 0};
  const HRESULT hr = Controller()->GetBodeCursor(&state[0], &state[1], &state[2]);
  // A result other than S_OK goes to the caller unchanged and leaves *out as it was.
  if (hr != S_OK) return hr;
  *out = state[which] != 0 ? 1 : 0;
  return S_OK;
}

// The controller takes the three flags together, so the held ones are read first and sent back
// with one replaced. With 1, 0, 1 held, write(1, true) ends in PutBodeCursor(1, 1, 1); without the
// read the other two flags would be lost.
HRESULT CTVO_Prop_Cursor::write(int which, bool on) {
  if (!Controller()) return S_FALSE;
  LONG state[3] = {0, 0, 0};
  const HRESULT hr = Controller()->GetBodeCursor(&state[0], &state[1], &state[2]);
  if (hr != S_OK) return hr;
  // Both sides are compared as yes or no, so a held 2 already counts as on and the controller is
  // not called.
  if ((state[which] != 0) == on) return S_OK;
  state[which] = on ? 1 : 0;
  return Controller()->PutBodeCursor(state[0], state[1], state[2]);
}

// The value goes through a LONG and reaches *p only when begin and read both gave S_OK; otherwise
// *p keeps the 0 that begin wrote. A set flag comes back as 1.
HRESULT CTVO_Prop_Cursor::get_Show(VARIANT_BOOL* p) {
  HRESULT hr = begin<VARIANT_BOOL>(Controller(), p, 0);
  LONG v = 0;
  if (hr == S_OK && (hr = read(0, &v)) == S_OK) *p = static_cast<VARIANT_BOOL>(v);
  return hr;
}
// Compared with zero, so VARIANT_TRUE (-1) and 1 both switch the cursor on.
HRESULT CTVO_Prop_Cursor::put_Show(VARIANT_BOOL v) { return write(0, v != 0); }
HRESULT CTVO_Prop_Cursor::get_Fixed(VARIANT_BOOL* p) {
  HRESULT hr = begin<VARIANT_BOOL>(Controller(), p, 0);
  LONG v = 0;
  if (hr == S_OK && (hr = read(1, &v)) == S_OK) *p = static_cast<VARIANT_BOOL>(v);
  return hr;
}
HRESULT CTVO_Prop_Cursor::put_Fixed(VARIANT_BOOL v) { return write(1, v != 0); }
HRESULT CTVO_Prop_Cursor::get_type(ULONG* p) {
  HRESULT hr = begin<ULONG>(Controller(), p, 0);
  LONG v = 0;
  if (hr == S_OK && (hr = read(2, &v)) == S_OK) *p = static_cast<ULONG>(v);
  return hr;
}
// The type is kept as a flag: put_type(5) stores 1, and get_type then gives 1.
HRESULT CTVO_Prop_Cursor::put_type(ULONG v) { return write(2, v != 0); }

using DPC = qx::DispBuilder<CTVO_Prop_Cursor>;
// A getter and its setter share one name and one DISPID and are told apart by the kind of
// invocation. VT_BOOL is spelled out because VARIANT_BOOL is a 16-bit integer like SHORT and its
// C++ type alone does not show a truth value.
constexpr auto kPropCursorTable = qx::makeDispTable<CTVO_Prop_Cursor>(
    DPC::get<&CTVO_Prop_Cursor::get_Show>(u"Show", 1).returns(VT_BOOL),
    DPC::put<&CTVO_Prop_Cursor::put_Show>(u"Show", 1).args(qx::arg(VT_BOOL)),
    DPC::get<&CTVO_Prop_Cursor::get_Fixed>(u"Fixed", 2).returns(VT_BOOL),
    DPC::put<&CTVO_Prop_Cursor::put_Fixed>(u"Fixed", 2).args(qx::arg(VT_BOOL)),
    DPC::get<&CTVO_Prop_Cursor::get_type>(u"type", 3), DPC::put<&CTVO_Prop_Cursor::put_type>(u"type", 3));
qx::DispTable<CTVO_Prop_Cursor> CTVO_Prop_Cursor::dispTable() { return kPropCursorTable; }

// ---- Label properties ----

HRESULT CTVO_Prop_Labels::get_type(ULONG* p) {
  const HRESULT hr = begin<ULONG>(Controller(), p, 0);
  // Kind 0 is what menu command 32819 sets in CTVPane::OnCommand, kind 1 what 32820 sets.
  if (hr == S_OK) *p = labelsOf(Controller()->Options()).kind != 0 ? 1 : 0;
  return hr;
}
HRESULT CTVO_Prop_Labels::put_type(ULONG v) {
  if (!Controller()) return S_FALSE;
  // The label setters change the options and ask for no repaint. CTVPane::RefreshAttrs reads the
  // orientation and the two show switches again at the next full drawing.
  labelsOf(Controller()->Options()).kind = v != 0 ? 1 : 0;
  return S_OK;
}
HRESULT CTVO_Prop_Labels::get_Direction(SHORT* p) {
  const HRESULT hr = begin<SHORT>(Controller(), p, 0);
  if (hr == S_OK) *p = static_cast<SHORT>(labelsOf(Controller()->Options()).options.orientation);
  return hr;
}
HRESULT CTVO_Prop_Labels::put_Direction(SHORT v) {
  if (!Controller()) return S_FALSE;
  // Stored as given, without a range check; the pane's own menu commands write 1 or 0 here.
  labelsOf(Controller()->Options()).options.orientation = v;
  return S_OK;
}
HRESULT CTVO_Prop_Labels::get_Composition(ULONG* p) {
  const HRESULT hr = begin<ULONG>(Controller(), p, 0);
  if (hr != S_OK) return hr;
  // The two switches are joined into a bit mask, so with both on the result holds both bits and
  // with both off it is 0.
  const qx::chart::LabelOptions& o = labelsOf(Controller()->Options()).options;
  *p = (o.showValue ? ULONG{TVO_LABEL_VALUE} : 0) | (o.showArgument ? ULONG{TVO_LABEL_ARGUMENT} : 0);
  return S_OK;
}
HRESULT CTVO_Prop_Labels::put_Composition(ULONG v) {
  if (!Controller()) return S_FALSE;
  qx::chart::LabelOptions& o = labelsOf(Controller()->Options()).options;
  // Both bits are taken from every call: a mask with one bit switches the other part off, 0
  // switches off both, and further bits are ignored.
  o.showValue = (v & TVO_LABEL_VALUE) ? 1 : 0;
  o.showArgument = (v & TVO_LABEL_ARGUMENT) ? 1 : 0;
  return S_OK;
}

using DPL = qx::DispBuilder<CTVO_Prop_Labels>;
constexpr auto kPropLabelsTable = qx::makeDispTable<CTVO_Prop_Labels>(
    DPL::get<&CTVO_Prop_Labels::get_type>(u"type", 1), DPL::put<&CTVO_Prop_Labels::put_type>(u"type", 1),
    DPL::get<&CTVO_Prop_Labels::get_Direction>(u"Direction", 2),
    DPL::put<&CTVO_Prop_Labels::put_Direction>(u"Direction", 2),
    DPL::get<&CTVO_Prop_Labels::get_Composition>(u"Composition", 3),
    DPL::put<&CTVO_Prop_Labels::put_Composition>(u"Composition", 3));
qx::DispTable<CTVO_Prop_Labels> CTVO_Prop_Labels::dispTable() { return kPropLabelsTable; }

// ---- Additional lines ----

HRESULT CTVO_Prop_AddingLines::get_BaseChart(LONG* p) {
  // Cleared to -1 instead of 0, because 0 is a position that put_BaseChart accepts.
  const HRESULT hr = begin<LONG>(Controller(), p, -1);
  return hr == S_OK ? Controller()->GetBaseChart(p) : hr;
}
HRESULT CTVO_Prop_AddingLines::put_BaseChart(LONG v) {
  // -1 is the controller's "no base"; as a position no measure has it.
  if (!Controller()) return S_FALSE;
  // Negative values are turned away, so a client cannot clear the base by accident through the
  // property; CancelBaseChart does that on purpose.
  return v < 0 ? S_FALSE : Controller()->PutBaseChart(v);
}
HRESULT CTVO_Prop_AddingLines::CancelBaseChart() {
  return Controller() ? Controller()->PutBaseChart(-1) : S_FALSE;
}
// The switches in the controller's order: reference vector, scatter circle, change vector, check
// levels, automatic labels.
HRESULT CTVO_Prop_AddingLines::EnableBaseVector(VARIANT_BOOL v) {
  // The index has to match the order given above. Unlike run, these methods pass the controller's
  // own result back to the client.
  return Controller() ? Controller()->EnableNyquistSwitch(0, v != 0) : S_FALSE;
}
HRESULT CTVO_Prop_AddingLines::EnableDispersionCircle(VARIANT_BOOL v) {
  return Controller() ? Controller()->EnableNyquistSwitch(1, v != 0) : S_FALSE;
}
HRESULT CTVO_Prop_AddingLines::EnableDifferentialVector(VARIANT_BOOL v) {
  return Controller() ? Controller()->EnableNyquistSwitch(2, v != 0) : S_FALSE;
}
HRESULT CTVO_Prop_AddingLines::EnableReferenceLevels(VARIANT_BOOL v) {
  return Controller() ? Controller()->EnableNyquistSwitch(3, v != 0) : S_FALSE;
}
HRESULT CTVO_Prop_AddingLines::EnableAutoLabels(VARIANT_BOOL v) {
  return Controller() ? Controller()->EnableNyquistSwitch(4, v != 0) : S_FALSE;
}
HRESULT CTVO_Prop_AddingLines::ShowDialog() { return viewOptions(Controller(), kViewOptionsLinesPage); }

using DPA = qx::DispBuilder<CTVO_Prop_AddingLines>;
constexpr auto kPropLinesTable = qx::makeDispTable<CTVO_Prop_AddingLines>(
    DPA::get<&CTVO_Prop_AddingLines::get_BaseChart>(u"BaseChart", 1),
    DPA::put<&CTVO_Prop_AddingLines::put_BaseChart>(u"BaseChart", 1),
    DPA::method<&CTVO_Prop_AddingLines::CancelBaseChart>(u"CancelBaseChart", 2),
    DPA::method<&CTVO_Prop_AddingLines::EnableBaseVector>(u"EnableBaseVector", 3).args(qx::arg(VT_BOOL)),
    DPA::method<&CTVO_Prop_AddingLines::EnableDispersionCircle>(u"EnableDispersionCircle", 4).args(qx::arg(VT_BOOL)),
    DPA::method<&CTVO_Prop_AddingLines::EnableDifferentialVector>(u"EnableDifferentialVector", 5)
        .args(qx::arg(VT_BOOL)),
    DPA::method<&CTVO_Prop_AddingLines::EnableReferenceLevels>(u"EnableReferenceLevels", 6).args(qx::arg(VT_BOOL)),
    DPA::method<&CTVO_Prop_AddingLines::EnableAutoLabels>(u"EnableAutoLabels", 7).args(qx::arg(VT_BOOL)),
    DPA::method<&CTVO_Prop_AddingLines::ShowDialog>(u"ShowDialog", 8));
qx::DispTable<CTVO_Prop_AddingLines> CTVO_Prop_AddingLines::dispTable() { return kPropLinesTable; }

// ---- Scale actions ----

HRESULT CTVO_Action_Scale::AutoScale() { return run(Controller(), kCmdAutoScale); }
HRESULT CTVO_Action_Scale::X_Full() { return run(Controller(), kCmdXFull); }
HRESULT CTVO_Action_Scale::X_Plus() { return run(Controller(), kCmdXPlus); }
HRESULT CTVO_Action_Scale::X_Minus() { return run(Controller(), kCmdXMinus); }
HRESULT CTVO_Action_Scale::Y_Full() { return run(Controller(), kCmdYFull); }
HRESULT CTVO_Action_Scale::Y_Plus() { return run(Controller(), kCmdYPlus); }
HRESULT CTVO_Action_Scale::Y_Minus() { return run(Controller(), kCmdYMinus); }
// In CTVPane::OnCommand this identifier fits the vertical view to the amplitudes found inside the
// visible frequency range.
HRESULT CTVO_Action_Scale::Y_Insert() { return run(Controller(), kCmdYInsert); }

using DAS = qx::DispBuilder<CTVO_Action_Scale>;
constexpr auto kActionScaleTable = qx::makeDispTable<CTVO_Action_Scale>(
    DAS::method<&CTVO_Action_Scale::AutoScale>(u"AutoScale", 1), DAS::method<&CTVO_Action_Scale::X_Full>(u"X_Full", 2),
    DAS::method<&CTVO_Action_Scale::X_Plus>(u"X_Plus", 3), DAS::method<&CTVO_Action_Scale::X_Minus>(u"X_Minus", 4),
    DAS::method<&CTVO_Action_Scale::Y_Full>(u"Y_Full", 5), DAS::method<&CTVO_Action_Scale::Y_Plus>(u"Y_Plus", 6),
    DAS::method<&CTVO_Action_Scale::Y_Minus>(u"Y_Minus", 7), DAS::method<&CTVO_Action_Scale::Y_Insert>(u"Y_Insert", 8));
qx::DispTable<CTVO_Action_Scale> CTVO_Action_Scale::dispTable() { return kActionScaleTable; }

// ---- Chart actions: no effect ----

HRESULT CTVO_Action_Chart::Select(LONG) { return connected(Controller()); }
HRESULT CTVO_Action_Chart::SetPoint(FLOAT) { return connected(Controller()); }
HRESULT CTVO_Action_Chart::NextPoint() { return connected(Controller()); }
HRESULT CTVO_Action_Chart::PrevPoint() { return connected(Controller()); }

using DAC = qx::DispBuilder<CTVO_Action_Chart>;
constexpr auto kActionChartTable = qx::makeDispTable<CTVO_Action_Chart>(
    DAC::method<&CTVO_Action_Chart::Select>(u"Select", 1), DAC::method<&CTVO_Action_Chart::SetPoint>(u"SetPoint", 2),
    DAC::method<&CTVO_Action_Chart::NextPoint>(u"NextPoint", 3),
    DAC::method<&CTVO_Action_Chart::PrevPoint>(u"PrevPoint", 4));
qx::DispTable<CTVO_Action_Chart> CTVO_Action_Chart::dispTable() { return kActionChartTable; }

// ---- Label actions ----

HRESULT CTVO_Action_Labels::Add() { return run(Controller(), kCmdAddLabel); }
// The pane looks for a label near the cursor's frequency on the active graph and does nothing when
// there is none; the client gets S_OK in both cases.
HRESULT CTVO_Action_Labels::Delete() { return run(Controller(), kCmdDeleteLabel); }
HRESULT CTVO_Action_Labels::DeleteAll() { return run(Controller(), kCmdDeleteLabels); }

using DAL = qx::DispBuilder<CTVO_Action_Labels>;
constexpr auto kActionLabelsTable = qx::makeDispTable<CTVO_Action_Labels>(
    DAL::method<&CTVO_Action_Labels::Add>(u"Add", 1), DAL::method<&CTVO_Action_Labels::Delete>(u"Delete", 2),
    DAL::method<&CTVO_Action_Labels::DeleteAll>(u"DeleteAll", 3));
qx::DispTable<CTVO_Action_Labels> CTVO_Action_Labels::dispTable() { return kActionLabelsTable; }

// ---- Print actions ----

HRESULT CTVO_Action_Print::Print() { return run(Controller(), kCmdPrint); }
// The answer does not tell whether the user went on or cancelled, as run drops whatever the
// controller reports.
HRESULT CTVO_Action_Print::ShowDialogPageSetup() { return run(Controller(), kCmdPageSetup); }
HRESULT CTVO_Action_Print::ShowDialogPrintPreview() { return run(Controller(), kCmdPreview); }
HRESULT CTVO_Action_Print::ShowDialogPrint() { return run(Controller(), kCmdPrintDialog); }

using DAP = qx::DispBuilder<CTVO_Action_Print>;
constexpr auto kActionPrintTable = qx::makeDispTable<CTVO_Action_Print>(
    DAP::method<&CTVO_Action_Print::Print>(u"Print", 1),
    DAP::method<&CTVO_Action_Print::ShowDialogPageSetup>(u"ShowDialogPageSetup", 2),
    DAP::method<&CTVO_Action_Print::ShowDialogPrintPreview>(u"ShowDialogPrintPreview", 3),
    DAP::method<&CTVO_Action_Print::ShowDialogPrint>(u"ShowDialogPrint", 4));
qx::DispTable<CTVO_Action_Print> CTVO_Action_Print::dispTable() { return kActionPrintTable; }

// ---- File actions ----

HRESULT CTVO_Action_ToFile::Bmp(IDispatch** dev) {
  // The pointer is optional. It is cleared before the controller check, so the client finds null
  // in it even when S_FALSE comes back; no device object is handed out.
  if (dev) *dev = nullptr;
  return run(Controller(), kCmdBmp);
}
HRESULT CTVO_Action_ToFile::Excel(IDispatch** dev) {
  if (dev) *dev = nullptr;
  return run(Controller(), kCmdExcel);
}
HRESULT CTVO_Action_ToFile::Csv(IDispatch** dev) {
  if (dev) *dev = nullptr;
  return run(Controller(), kCmdCsv);
}

using DAF = qx::DispBuilder<CTVO_Action_ToFile>;
constexpr auto kActionToFileTable = qx::makeDispTable<CTVO_Action_ToFile>(
    DAF::method<&CTVO_Action_ToFile::Bmp>(u"Bmp", 1), DAF::method<&CTVO_Action_ToFile::Excel>(u"Excel", 2),
    DAF::method<&CTVO_Action_ToFile::Csv>(u"Csv", 3));
qx::DispTable<CTVO_Action_ToFile> CTVO_Action_ToFile::dispTable() { return kActionToFileTable; }

// ---- About ----

HRESULT CTVO_Action_About::GetInfo(BSTR* p) {
  // begin has set *p to null, so every failure below leaves no string to free. On success the
  // string belongs to the caller, who releases it with SysFreeString.
  HRESULT hr = begin<BSTR>(Controller(), p, nullptr);
  if (hr != S_OK) return hr;
  std::u16string text;
  if ((hr = Controller()->GetAboutInfo(&text)) != S_OK) return hr;
  *p = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // An empty text still gives a valid string of length 0, so null here means that the allocation
  // failed.
  return *p ? S_OK : E_OUTOFMEMORY;
}
HRESULT CTVO_Action_About::ShowDialog() { return Controller() ? Controller()->ShowAbout() : S_FALSE; }

using DAB = qx::DispBuilder<CTVO_Action_About>;
constexpr auto kActionAboutTable = qx::makeDispTable<CTVO_Action_About>(
    DAB::method<&CTVO_Action_About::GetInfo>(u"GetInfo", 1),
    DAB::method<&CTVO_Action_About::ShowDialog>(u"ShowDialog", 2));
qx::DispTable<CTVO_Action_About> CTVO_Action_About::dispTable() { return kActionAboutTable; }

}  // namespace tvo
