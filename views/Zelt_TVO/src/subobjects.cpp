/*
 * Answers the automation calls of the control by passing them on to the one controller each object
 * is attached to. The objects keep hardly any state: they check out pointers, convert automation
 * types to plain ones and return the controller's result, or S_FALSE in most methods when no
 * controller is attached. The user properties and the actions also hold leaf objects, the former
 * created together by InitLeaves, the latter on first request. SetController(nullptr) detaches an
 * object and its leaves, since clients may hold references longer than the controller lives.
 */
#include "subobjects.h"

#include <string>

namespace tvo {

namespace {

// VARIANT_TRUE is -1, but clients also pass 1, so anything except 0 counts as true.
bool on(VARIANT_BOOL v) { return v != 0; }
// A null BSTR is a valid empty string and becomes one here. The length comes from the BSTR itself,
// so embedded zero characters are kept.
std::u16string text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// The result is empty both for a null argument and for an object without IStorage; the failed
// query is not reported, and callers pass the null on. The returned pointer owns the reference
// that QueryInterface added.
qx::ComPtr<IStorage> storageOf(IUnknown* unknown) {
  qx::ComPtr<IStorage> storage;
  if (unknown) unknown->QueryInterface(IID_IStorage, storage.put_void());
  return storage;
}

// The leaf in the slot with a new reference.
template <class I>
HRESULT handOut(const qx::ComPtr<I>& slot, I** out) {
  // An empty slot leaves *out untouched, so callers have to set it to null beforehand.
  if (!slot) return S_FALSE;
  return slot.CopyTo(out);
}

// The downcast is unchecked: Leaf must be the very class whose CreateInstance filled the slot. An
// empty slot is skipped, and a filled one stays filled, as only the leaf's controller pointer is
// cleared.
template <class Leaf, class I>
void clearLeaf(const qx::ComPtr<I>& slot) {
  if (slot) static_cast<Leaf*>(slot.get())->SetController(nullptr);
}

}  // namespace

// ---- Init ----

HRESULT CZadudAR_Init::setLanguage(LONG wLangID) {
  // S_FALSE is a success code, so SUCCEEDED does not tell a detached object from a completed call;
  // a client has to compare with S_OK.
  if (!Controller()) return S_FALSE;
  // LANGID has 16 bits, so the upper half of the argument is dropped: 0x00010407 becomes 0x0407.
  return Controller()->SetLanguage(static_cast<LANGID>(wLangID));
}

// Translates the interface's mode constants to the controller's own numbers, 1 for dynamic and 2
// for static. Another value changes nothing and answers S_FALSE, the same as a missing controller.
HRESULT CZadudAR_Init::setMode(ULONG dwWorkMode) {
  if (!Controller()) return S_FALSE;
  if (dwWorkMode == WM_DYNAMIC) return Controller()->SetWorkMode(1);
  if (dwWorkMode == WM_STATIC) return Controller()->SetWorkMode(2);
  return S_FALSE;
}

using DI = qx::DispBuilder<CZadudAR_Init>;
// The numbers are the dispatch ids under which clients call the methods. A client may have stored
// them, so an id has to stay with its name when entries are added or moved.
constexpr auto kInitTable = qx::makeDispTable<CZadudAR_Init>(
    DI::method<&CZadudAR_Init::setLanguage>(u"setLanguage", 1), DI::method<&CZadudAR_Init::setMode>(u"setMode", 2));
qx::DispTable<CZadudAR_Init> CZadudAR_Init::dispTable() { return kInitTable; }

// ---- Config ----

#define TVO_CALL(expr)                 \
  if (!Controller()) return S_FALSE; \
  return Controller()->expr

// TVO_CALL expands to two statements, the controller check and a return. It therefore has to end a
// body and cannot stand under an if without braces, where only the check would be conditional.
HRESULT CZadudAR_Config::Commit() { TVO_CALL(CommitConfig()); }
HRESULT CZadudAR_Config::EnableViewTypes(ULONG v) { TVO_CALL(SetViewTypes(v)); }
HRESULT CZadudAR_Config::EnablePanels(ULONG v) { TVO_CALL(SetPanels(v)); }
HRESULT CZadudAR_Config::SetListLocation(ULONG v) { TVO_CALL(SetListLocation(v)); }
HRESULT CZadudAR_Config::SetListCheckBox(VARIANT_BOOL) { return Controller() ? S_OK : S_FALSE; }
// The date format of the interface is the controller's alignment of the date text;
// SetListValueFormat below does the same for the values.
HRESULT CZadudAR_Config::SetListDateFormat(ULONG v) { TVO_CALL(SetListDateAlign(v)); }
// text(f) copies the font name, so the caller's BSTR is not needed after the call. A null name
// arrives as an empty string.
HRESULT CZadudAR_Config::SetListDataFont(ULONG h, ULONG s, BSTR f) { TVO_CALL(SetListDateFont(h, s, text(f))); }
HRESULT CZadudAR_Config::SetListValueFormat(ULONG v) { TVO_CALL(SetListValueAlign(v)); }
HRESULT CZadudAR_Config::SetListValueFont(ULONG h, ULONG s, BSTR f) { TVO_CALL(SetListValueFont(h, s, text(f))); }
HRESULT CZadudAR_Config::SetDefListHeight(LONG v) { TVO_CALL(SetDefListHeight(v)); }
HRESULT CZadudAR_Config::SetMinListHeight(LONG v) { TVO_CALL(SetMinListHeight(v)); }
HRESULT CZadudAR_Config::SetMinGraphHeight(LONG v) { TVO_CALL(SetMinGraphHeight(v)); }
HRESULT CZadudAR_Config::EnableToolbar(VARIANT_BOOL v) { TVO_CALL(EnableToolbar(on(v))); }
HRESULT CZadudAR_Config::SetBtnTextStyle(ULONG v) { TVO_CALL(SetBtnTextStyle(v)); }
// The size is a choice of two: true asks for the large images, false for the others.
HRESULT CZadudAR_Config::SetImageSize(VARIANT_BOOL v) { TVO_CALL(SetLargeImages(on(v))); }
HRESULT CZadudAR_Config::EnablePopupMenu(VARIANT_BOOL v) { TVO_CALL(EnablePopupMenu(on(v))); }
HRESULT CZadudAR_Config::EnableDragDropAdd(VARIANT_BOOL v) { TVO_CALL(EnableDragDropAdd(on(v))); }
HRESULT CZadudAR_Config::EnableDragDropDelete(VARIANT_BOOL v) { TVO_CALL(EnableDragDropDelete(on(v))); }
HRESULT CZadudAR_Config::EnableActions(ULONG v) { TVO_CALL(SetActions(v)); }

using DC = qx::DispBuilder<CZadudAR_Config>;
// Commit has id 100, apart from the settings counted from 1, as it has in the view properties'
// table.
constexpr auto kConfigTable = qx::makeDispTable<CZadudAR_Config>(
    DC::method<&CZadudAR_Config::Commit>(u"Commit", 100),
    DC::method<&CZadudAR_Config::EnableViewTypes>(u"EnableViewTypes", 1),
    DC::method<&CZadudAR_Config::EnablePanels>(u"EnablePanels", 2),
    DC::method<&CZadudAR_Config::SetListLocation>(u"SetListLocation", 3),
    DC::method<&CZadudAR_Config::SetListCheckBox>(u"SetListCheckBox", 4),
    DC::method<&CZadudAR_Config::SetListDateFormat>(u"SetListDateFormat", 5),
    DC::method<&CZadudAR_Config::SetListDataFont>(u"SetListDataFont", 6),
    DC::method<&CZadudAR_Config::SetListValueFormat>(u"SetListValueFormat", 7),
    DC::method<&CZadudAR_Config::SetListValueFont>(u"SetListValueFont", 8),
    DC::method<&CZadudAR_Config::SetDefListHeight>(u"SetDefListHeight", 9),
    DC::method<&CZadudAR_Config::SetMinListHeight>(u"SetMinListHeight", 10),
    DC::method<&CZadudAR_Config::SetMinGraphHeight>(u"SetMinGraphHeight", 11),
    DC::method<&CZadudAR_Config::EnableToolbar>(u"EnableToolbar", 12),
    DC::method<&CZadudAR_Config::SetBtnTextStyle>(u"SetBtnTextStyle", 13),
    DC::method<&CZadudAR_Config::SetImageSize>(u"SetImageSize", 14),
    DC::method<&CZadudAR_Config::EnablePopupMenu>(u"EnablePopupMenu", 15),
    DC::method<&CZadudAR_Config::EnableDragDropAdd>(u"EnableDragDropAdd", 16),
    DC::method<&CZadudAR_Config::EnableDragDropDelete>(u"EnableDragDropDelete", 17),
    DC::method<&CZadudAR_Config::EnableActions>(u"EnableActions", 18));
qx::DispTable<CZadudAR_Config> CZadudAR_Config::dispTable() { return kConfigTable; }

// ---- Storage ----

HRESULT CZadudAR_Storage::InitStorage(IUnknown* user, IUnknown* view) {
  // The temporaries from storageOf live until the call has returned, which keeps the raw pointers
  // valid for its duration only. Whatever is kept longer needs a reference of its own. A null or
  // unsuitable argument reaches the controller as a null storage.
  TVO_CALL(InitStorage(storageOf(user).get(), storageOf(view).get()));
}
HRESULT CZadudAR_Storage::SaveUserProp(IUnknown* s) { TVO_CALL(SaveUserProp(storageOf(s).get())); }
HRESULT CZadudAR_Storage::LoadUserProp(IUnknown* s) { TVO_CALL(LoadUserProp(storageOf(s).get())); }
HRESULT CZadudAR_Storage::SaveViewProp(IUnknown* s) { TVO_CALL(SaveViewProp(storageOf(s).get())); }
HRESULT CZadudAR_Storage::LoadViewProp(IUnknown* s) { TVO_CALL(LoadViewProp(storageOf(s).get())); }

using DS = qx::DispBuilder<CZadudAR_Storage>;
constexpr auto kStorageTable = qx::makeDispTable<CZadudAR_Storage>(
    DS::method<&CZadudAR_Storage::InitStorage>(u"InitStorage", 1),
    DS::method<&CZadudAR_Storage::SaveUserProp>(u"SaveUserProp", 2),
    DS::method<&CZadudAR_Storage::LoadUserProp>(u"LoadUserProp", 3),
    DS::method<&CZadudAR_Storage::SaveViewProp>(u"SaveViewProp", 4),
    DS::method<&CZadudAR_Storage::LoadViewProp>(u"LoadViewProp", 5));
qx::DispTable<CZadudAR_Storage> CZadudAR_Storage::dispTable() { return kStorageTable; }

// ---- ViewProp ----

HRESULT CZadudAR_ViewProp::Commit() { return Controller() ? Controller()->CommitViewProp() : S_FALSE; }
HRESULT CZadudAR_ViewProp::get_Screen(IDispatch** p) {
  // The pointer is checked before the controller, so a null one gives E_POINTER even when
  // detached. *p is then cleared, which leaves the client a defined value when the call ends with
  // S_FALSE.
  if (!p) return E_POINTER;
  *p = nullptr;
  TVO_CALL(GetDeviceViewProp(false, p));
}
// Screen and printer share one controller method; the flag is false for the screen and true for
// the printer.
HRESULT CZadudAR_ViewProp::put_Screen(IDispatch* v) { TVO_CALL(PutDeviceViewProp(false, v)); }
HRESULT CZadudAR_ViewProp::get_Printer(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  TVO_CALL(GetDeviceViewProp(true, p));
}
HRESULT CZadudAR_ViewProp::put_Printer(IDispatch* v) { TVO_CALL(PutDeviceViewProp(true, v)); }

using DV = qx::DispBuilder<CZadudAR_ViewProp>;
constexpr auto kViewPropTable = qx::makeDispTable<CZadudAR_ViewProp>(
    DV::method<&CZadudAR_ViewProp::Commit>(u"Commit", 100), DV::get<&CZadudAR_ViewProp::get_Screen>(u"Screen", 1),
    DV::put<&CZadudAR_ViewProp::put_Screen>(u"Screen", 1), DV::get<&CZadudAR_ViewProp::get_Printer>(u"Printer", 2),
    DV::put<&CZadudAR_ViewProp::put_Printer>(u"Printer", 2));
qx::DispTable<CZadudAR_ViewProp> CZadudAR_ViewProp::dispTable() { return kViewPropTable; }

// ---- UserProp ----

HRESULT CZadudAR_UserProp::get_ViewDiagramType(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = DVT_UNDEFINED;
  if (!Controller()) return S_FALSE;
  // Only the Bode and Nyquist types are passed out; any other type of the controller reads as
  // DVT_UNDEFINED, still with S_OK.
  const ULONG type = Controller()->DiagramType();
  *pVal = type == DVT_BODE || type == DVT_NYQUIST ? type : ULONG{DVT_UNDEFINED};
  return S_OK;
}

HRESULT CZadudAR_UserProp::put_ViewDiagramType(ULONG newVal) {
  if (!Controller()) return S_FALSE;
  // A value other than the two diagram types is not refused: SwitchDiagram gets 15 in its place,
  // and the client sees S_OK.
  Controller()->SwitchDiagram(newVal == DVT_BODE || newVal == DVT_NYQUIST ? newVal : 15);
  return S_OK;
}

HRESULT CZadudAR_UserProp::get_FrequencyUnit(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 2;
  if (!Controller()) return S_FALSE;
  // The controller counts units by index while the interface uses its own constants: index 0 reads
  // as Hz, 1 as rpm and any other as 2, which is also the value left when detached.
  const UINT index = Controller()->FreqUnitIndex();
  *pVal = index == 0 ? ULONG{EN_UNIT_TYPE_Hz} : index == 1 ? ULONG{EN_UNIT_TYPE_rpm} : 2;
  return S_OK;
}

HRESULT CZadudAR_UserProp::put_FrequencyUnit(ULONG newVal) {
  if (!Controller()) return S_FALSE;
  // Everything except Hz selects index 1, so a value that is neither unit sets rpm rather than
  // failing.
  Controller()->SetFreqUnitIndex(newVal == EN_UNIT_TYPE_Hz ? 0 : 1, false);
  return S_OK;
}

HRESULT CZadudAR_UserProp::Sort(VARIANT_BOOL fDateTimeAsc) { TVO_CALL(SortByDate(on(fDateTimeAsc))); }

HRESULT CZadudAR_UserProp::get_Scale(ITVO_Prop_Scale** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  // The leaves exist only after InitLeaves; before that the slot is empty and the answer is
  // S_FALSE with a null pointer. A leaf handed out carries a new reference that the client has to
  // release.
  return Controller() ? handOut(scale_, p) : S_FALSE;
}
HRESULT CZadudAR_UserProp::get_Cursor(ITVO_Prop_Cursor** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  return Controller() ? handOut(cursor_, p) : S_FALSE;
}
HRESULT CZadudAR_UserProp::get_Labels(ITVO_Prop_Labels** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  return Controller() ? handOut(labels_, p) : S_FALSE;
}
HRESULT CZadudAR_UserProp::get_AddingLines(ITVO_Prop_AddingLines** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  return Controller() ? handOut(lines_, p) : S_FALSE;
}

HRESULT CZadudAR_UserProp::GetActiveMeasure(ULONG* position) {
  if (!position) return E_POINTER;
  *position = 0;
  TVO_CALL(GetActiveMeasure(position));
}

HRESULT CZadudAR_UserProp::HasActiveChart() {
  if (!Controller()) return S_FALSE;
  // The yes or no is in the result code itself, so no chart and no controller look the same to the
  // client.
  return Controller()->HasActiveChart() ? S_OK : S_FALSE;
}

// Has to run before the leaf getters can answer. The first failure ends it: if the scale leaf
// fails, the adding lines are already in their slot, while cursor and labels stay empty and their
// getters answer S_FALSE.
HRESULT CZadudAR_UserProp::InitLeaves(CTV_UIController* controller) {
  SetController(controller);
  HRESULT hr = CTVO_Prop_AddingLines::CreateInstance(controller, lines_.put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CTVO_Prop_Scale::CreateInstance(controller, scale_.put()))) return hr;
  if (FAILED(hr = CTVO_Prop_Cursor::CreateInstance(controller, cursor_.put()))) return hr;
  return CTVO_Prop_Labels::CreateInstance(controller, labels_.put());
}

void CZadudAR_UserProp::SetController(CTV_UIController* controller) {
  CTV_DispObject::SetController(controller);
  // A new controller is stored for this object only and not passed to existing leaves. Only null
  // goes on to them, so that a leaf still held by a client no longer points to the departing
  // controller.
  if (controller) return;
  clearLeaf<CTVO_Prop_Scale>(scale_);
  clearLeaf<CTVO_Prop_Cursor>(cursor_);
  clearLeaf<CTVO_Prop_Labels>(labels_);
  clearLeaf<CTVO_Prop_AddingLines>(lines_);
}

using DU = qx::DispBuilder<CZadudAR_UserProp>;
// GetActiveMeasure and HasActiveChart have no entry here, so this table does not offer them by
// name or id. A property that can be written has two entries, get and put, under the same id.
constexpr auto kUserPropTable = qx::makeDispTable<CZadudAR_UserProp>(
    DU::get<&CZadudAR_UserProp::get_ViewDiagramType>(u"ViewDiagramType", 1),
    DU::put<&CZadudAR_UserProp::put_ViewDiagramType>(u"ViewDiagramType", 1),
    DU::get<&CZadudAR_UserProp::get_FrequencyUnit>(u"FrequencyUnit", 2),
    DU::put<&CZadudAR_UserProp::put_FrequencyUnit>(u"FrequencyUnit", 2),
    DU::method<&CZadudAR_UserProp::Sort>(u"Sort", 3), DU::get<&CZadudAR_UserProp::dScale>(u"Scale", 4),
    DU::get<&CZadudAR_UserProp::dCursor>(u"Cursor", 5), DU::get<&CZadudAR_UserProp::dLabels>(u"Labels", 6),
    DU::get<&CZadudAR_UserProp::dAddingLines>(u"AddingLines", 7));
qx::DispTable<CZadudAR_UserProp> CZadudAR_UserProp::dispTable() { return kUserPropTable; }

// ---- Action ----

template <class Leaf, class I>
HRESULT CZadudAR_Action::leaf(qx::ComPtr<I>& slot, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Differs from the user properties, which answer S_FALSE here: without a controller an action
  // leaf is reported as E_NOTIMPL, a failure code.
  if (!Controller()) return E_NOTIMPL;
  // The leaf is made on first request and kept, so later requests return the same object. If
  // creation fails, the client gets that error with *out still null.
  if (!slot) {
    const HRESULT hr = Leaf::CreateInstance(Controller(), slot.put());
    if (FAILED(hr)) return hr;
  }
  return slot.CopyTo(out);
}

// The leaf class named in each getter has to match the one SetController names for the same slot,
// because clearLeaf casts without a check.
HRESULT CZadudAR_Action::get_Scale(ITVO_Action_Scale** p) { return leaf<CTVO_Action_Scale>(scale_, p); }
HRESULT CZadudAR_Action::get_ActiveChart(ITVO_Action_Chart** p) { return leaf<CTVO_Action_Chart>(chart_, p); }
HRESULT CZadudAR_Action::get_Labels(ITVO_Action_Labels** p) { return leaf<CTVO_Action_Labels>(labels_, p); }
HRESULT CZadudAR_Action::get_Print(ITVO_Action_Print** p) { return leaf<CTVO_Action_Print>(print_, p); }
HRESULT CZadudAR_Action::get_ToFile(ITVO_Action_ToFile** p) { return leaf<CTVO_Action_ToFile>(toFile_, p); }
HRESULT CZadudAR_Action::get_About(ITVO_Action_About** p) { return leaf<CTVO_Action_About>(about_, p); }

void CZadudAR_Action::SetController(CTV_UIController* controller) {
  CTV_DispObject::SetController(controller);
  if (controller) return;
  // Leaves that were not requested have empty slots and are skipped. A new leaf slot needs its own
  // line here, or its object would keep the old controller pointer.
  clearLeaf<CTVO_Action_Scale>(scale_);
  clearLeaf<CTVO_Action_Chart>(chart_);
  clearLeaf<CTVO_Action_Labels>(labels_);
  clearLeaf<CTVO_Action_Print>(print_);
  clearLeaf<CTVO_Action_ToFile>(toFile_);
  clearLeaf<CTVO_Action_About>(about_);
}

using DA = qx::DispBuilder<CZadudAR_Action>;
// All entries are read-only: the actions are reached through the leaves, and the leaves themselves
// cannot be replaced by a client.
constexpr auto kActionTable = qx::makeDispTable<CZadudAR_Action>(
    DA::get<&CZadudAR_Action::dScale>(u"Scale", 1), DA::get<&CZadudAR_Action::dActiveChart>(u"ActiveChart", 2),
    DA::get<&CZadudAR_Action::dLabels>(u"Labels", 3), DA::get<&CZadudAR_Action::dPrint>(u"Print", 4),
    DA::get<&CZadudAR_Action::dToFile>(u"ToFile", 5), DA::get<&CZadudAR_Action::dAbout>(u"About", 6));
qx::DispTable<CZadudAR_Action> CZadudAR_Action::dispTable() { return kActionTable; }

#undef TVO_CALL

}  // namespace tvo
