/*
 * Puts automation objects in front of the UI controller: they check and translate arguments,
 * forward each call over a link, and turn the result into what a host expects. Without a link the
 * calls answer E_NOTIMPL, and a configuration object cut off from its owner answers E_POINTER.
 * Configuration goes through two layers: an inner object creates and reuses one host-visible
 * wrapper, and committing that wrapper applies the stored values. The user-property object creates
 * its scale, cursor, label and line objects on first request and passes link changes on to them.
 * Constant tables give names and dispatch ids for late-bound callers.
 */
#include "autoobjects.h"

#include <algorithm>
#include <new>

#include "uicontroller.h"
#include "uioptions.h"

namespace ovo {

namespace {

// Only VARIANT_TRUE, which is -1, counts as true here; a plain 1 counts as false. The methods that
// test for != 0 instead take 1 as true, so the two tests are not interchangeable.
bool isTrue(VARIANT_BOOL v) { return v == VARIANT_TRUE; }
VARIANT_BOOL variantBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }
// A result a setter hands on: errors as they are, every success S_OK.
HRESULT done(HRESULT hr) { return FAILED(hr) ? hr : S_OK; }

// The storage behind an automation argument: null stays null; another object is refused.
HRESULT storageOf(IUnknown* unknown, qx::ComPtr<IStorage>& storage) {
  // Null succeeds and leaves the storage empty, so a caller that needs a real storage has to test
  // for null itself.
  if (!unknown) return S_OK;
  return SUCCEEDED(unknown->QueryInterface(IID_IStorage, storage.put_void())) ? S_OK : E_INVALIDARG;
}

}  // namespace

// ---- Init ----

HRESULT COVO_Init::SetLanguage(USHORT wLangID) { return link_ ? link_->SetLanguage(wLangID) : E_NOTIMPL; }
HRESULT COVO_Init::SetSystemOfUnits(LONG nSystemId) {
  return link_ ? link_->SetSystemOfUnits(nSystemId) : E_NOTIMPL;
}
HRESULT COVO_Init::SetWavesCentering(VARIANT_BOOL fCenter) {
  return link_ ? link_->SetWavesCentering(isTrue(fCenter)) : E_NOTIMPL;
}

using InitDisp = qx::DispBuilder<COVO_Init>;
// VARIANT_BOOL is a short integer type in C++, so a boolean argument is declared as VT_BOOL
// explicitly.
constexpr auto kInitDispTable = qx::makeDispTable<COVO_Init>(
    InitDisp::method<&IOrbitVO_Init::SetLanguage>(u"SetLanguage", 1),
    InitDisp::method<&IOrbitVO_Init::SetSystemOfUnits>(u"SetSystemOfUnits", 2),
    InitDisp::method<&IOrbitVO_Init::SetWavesCentering>(u"SetWavesCentering", 3).args(qx::arg(VT_BOOL)));
qx::DispTable<COVO_Init> COVO_Init::dispTable() { return kInitDispTable; }

// ---- Configuration ----

COVO_ConfigDo::~COVO_ConfigDo() { Detach(); }

// The host may still hold the wrapper when its owner goes away. It is closed first, so that its
// last release finds nothing to commit, and then unlinked. Clearing both pointers makes a second
// call harmless, which matters because the destructor calls this again.
void COVO_ConfigDo::Detach() {
  if (wrapper_) {
    wrapper_->SetOpen(false);
    wrapper_->Unlink();
    wrapper_ = nullptr;
  }
  controller_ = nullptr;
}

void COVO_ConfigDo::Forget(COVO_Config* config) {
  // The comparison keeps a dying wrapper from clearing the pointer to a different one.
  if (wrapper_ == config) wrapper_ = nullptr;
}

HRESULT COVO_ConfigDo::Open(IOrbitVO_Config** ppConfig) {
  if (!ppConfig) return E_INVALIDARG;
  *ppConfig = nullptr;
  if (wrapper_) {
    // Only one open session is allowed at a time. A second Open fails, and the caller's pointer is
    // already null by then.
    if (wrapper_->IsOpen()) return static_cast<HRESULT>(0x80001013u);
    wrapper_->SetOpen(true);
    // A wrapper that was committed but is still held by the host is opened again and shared, so
    // this caller needs a reference of its own.
    wrapper_->AddRef();
    *ppConfig = wrapper_;
    return S_OK;
  }
  auto* c = new (std::nothrow) COVO_Config(this);
  if (!c) return E_OUTOFMEMORY;
  c->SetOpen(true);
  // The pointer is kept without AddRef, so it does not keep the wrapper alive; the wrapper's
  // destructor clears it through Forget. An extra reference here would stop the host's last
  // release from ending the object and committing it.
  wrapper_ = c;
  *ppConfig = c;
  return S_OK;
}

HRESULT COVO_ConfigDo::Commit() {
  // There is no controller once Detach has run.
  if (!controller_) return E_NOTIMPL;
  // Before the window exists the values stay stored; the window's creation applies them.
  if (!controller_->IsCreated()) return S_FALSE;
  return controller_->ApplyConfiguration();
}

HRESULT COVO_ConfigDo::EnablePanels(ULONG panels) {
  // Settings go either to the controller or to its options, and the raw result is returned.
  // Folding success codes is left to the wrapper, because EnableActions needs to see the
  // difference.
  return controller_ ? controller_->Options()->SetPanels(panels) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::SetMinWaveWidth(LONG width) {
  return controller_ ? controller_->SetMinWaveWidth(width) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::SetMinOrbitWidth(LONG width) {
  return controller_ ? controller_->SetMinOrbitWidth(width) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::SetBtnTextStyle(ULONG style) {
  return controller_ ? controller_->Options()->SetButtonTextStyle(style) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::SetImageSize(bool large) {
  return controller_ ? controller_->Options()->SetLargeImages(large) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::EnablePopupMenu(bool on) {
  return controller_ ? controller_->Options()->SetPopupMenu(on) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::EnableDragDropAdd(bool on) {
  return controller_ ? controller_->Options()->SetDragDropAdd(on) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::EnableDragDropDelete(bool on) {
  return controller_ ? controller_->Options()->SetDragDropDelete(on) : E_NOTIMPL;
}
HRESULT COVO_ConfigDo::EnableActions(ULONG actions) {
  return controller_ ? controller_->Options()->SetAllowedActions(actions) : E_NOTIMPL;
}

COVO_Config::~COVO_Config() {
  if (config_) config_->Forget(this);
}

void COVO_Config::Final() {
  // A host that lets go of an open object commits it.
  if (open_ && config_) {
    // The count is raised to 1 for the length of the commit. If the commit takes and drops a
    // reference to this object, the count then goes 1, 2, 1 and does not reach zero a second time,
    // which would start another deletion.
    refs_.store(1);
    Commit();
    refs_.store(0);
  }
  delete this;
}

HRESULT COVO_Config::Commit() {
  if (!config_) return E_POINTER;
  if (!open_) return S_OK;
  // The flag is cleared before the values are applied, so the session ends even when applying them
  // fails. A further Commit then returns S_OK without doing anything, and the last release does
  // not commit again.
  open_ = false;
  return config_->Commit();
}

HRESULT COVO_Config::EnablePanels(ULONG dwPanelSet) {
  // Through done() any success code, S_FALSE included, reaches the host as S_OK; errors pass
  // unchanged.
  return config_ ? done(config_->EnablePanels(dwPanelSet)) : E_POINTER;
}
HRESULT COVO_Config::SetMinWaveWidth(LONG lWidth) {
  return config_ ? done(config_->SetMinWaveWidth(lWidth)) : E_POINTER;
}
HRESULT COVO_Config::SetMinOrbitWidth(LONG lWidth) {
  return config_ ? done(config_->SetMinOrbitWidth(lWidth)) : E_POINTER;
}
HRESULT COVO_Config::EnableToolbar(VARIANT_BOOL fShow) {
  return config_ ? config_->EnableToolbar(fShow != 0) : E_POINTER;
}
HRESULT COVO_Config::SetBtnTextStyle(ULONG dwStyle) {
  return config_ ? done(config_->SetBtnTextStyle(dwStyle)) : E_POINTER;
}
HRESULT COVO_Config::SetImageSize(VARIANT_BOOL fLarge) {
  return config_ ? done(config_->SetImageSize(isTrue(fLarge))) : E_POINTER;
}
HRESULT COVO_Config::EnablePopupMenu(VARIANT_BOOL fShow) {
  return config_ ? done(config_->EnablePopupMenu(fShow != 0)) : E_POINTER;
}
HRESULT COVO_Config::EnableDragDropAdd(VARIANT_BOOL fAllow) {
  return config_ ? done(config_->EnableDragDropAdd(fAllow != 0)) : E_POINTER;
}
HRESULT COVO_Config::EnableDragDropDelete(VARIANT_BOOL fAllow) {
  return config_ ? done(config_->EnableDragDropDelete(fAllow != 0)) : E_POINTER;
}
// An unchanged value answers S_FALSE here only.
HRESULT COVO_Config::EnableActions(ULONG dwActionSet) {
  if (!config_) return E_POINTER;
  const HRESULT hr = config_->EnableActions(dwActionSet);
  // Zero becomes S_OK and any other success code becomes S_FALSE, so the host sees just these two
  // besides errors.
  return FAILED(hr) ? hr : hr == 0 ? S_OK : S_FALSE;
}

using ConfigDisp = qx::DispBuilder<COVO_Config>;
// The numbers are the dispatch ids that late-bound callers use, so an existing entry has to keep
// its number when methods are added. Commit comes from the base interface IOrbitVO_Update.
constexpr auto kConfigDispTable = qx::makeDispTable<COVO_Config>(
    ConfigDisp::method<&IOrbitVO_Update::Commit>(u"Commit", 1),
    ConfigDisp::method<&IOrbitVO_Config::EnablePanels>(u"EnablePanels", 2),
    ConfigDisp::method<&IOrbitVO_Config::SetMinWaveWidth>(u"SetMinWaveWidth", 3),
    ConfigDisp::method<&IOrbitVO_Config::SetMinOrbitWidth>(u"SetMinOrbitWidth", 4),
    ConfigDisp::method<&IOrbitVO_Config::EnableToolbar>(u"EnableToolbar", 5).args(qx::arg(VT_BOOL)),
    ConfigDisp::method<&IOrbitVO_Config::SetBtnTextStyle>(u"SetBtnTextStyle", 6),
    ConfigDisp::method<&IOrbitVO_Config::SetImageSize>(u"SetImageSize", 7).args(qx::arg(VT_BOOL)),
    ConfigDisp::method<&IOrbitVO_Config::EnablePopupMenu>(u"EnablePopupMenu", 8).args(qx::arg(VT_BOOL)),
    ConfigDisp::method<&IOrbitVO_Config::EnableDragDropAdd>(u"EnableDragDropAdd", 9).args(qx::arg(VT_BOOL)),
    ConfigDisp::method<&IOrbitVO_Config::EnableDragDropDelete>(u"EnableDragDropDelete", 10).args(qx::arg(VT_BOOL)),
    ConfigDisp::method<&IOrbitVO_Config::EnableActions>(u"EnableActions", 11));
qx::DispTable<COVO_Config> COVO_Config::dispTable() { return kConfigDispTable; }

// ---- Storage ----

HRESULT COVO_Storage::InitStorage(IUnknown* pUserPropStorage, IUnknown* pViewPropStorage) {
  if (!link_) return E_NOTIMPL;
  qx::ComPtr<IStorage> user, view;
  // Both arguments are resolved before the controller is called, so a wrong second object leaves
  // the first one unused too. Null is accepted for either and reaches the controller as a null
  // storage.
  if (FAILED(storageOf(pUserPropStorage, user)) || FAILED(storageOf(pViewPropStorage, view))) return E_INVALIDARG;
  return done(link_->InitStorage(user.get(), view.get()));
}

// Body shared by the four load and save methods. Null is refused explicitly because storageOf
// would accept it, and these methods, unlike InitStorage, need a storage to work on. The local
// pointer holds its reference until the controller's call has returned.
#define OVO_STORAGE_CALL(Method)                                   \
  HRESULT COVO_Storage::Method(IUnknown* pStorage) {               \
    if (!link_) return E_NOTIMPL;                                  \
    qx::ComPtr<IStorage> storage;                                  \
    if (!pStorage || FAILED(storageOf(pStorage, storage))) return E_INVALIDARG; \
    return done(link_->Method(storage.get()));                     \
  }
OVO_STORAGE_CALL(SaveUserProp)
OVO_STORAGE_CALL(LoadUserProp)
OVO_STORAGE_CALL(SaveViewProp)
OVO_STORAGE_CALL(LoadViewProp)
#undef OVO_STORAGE_CALL

using StorageDisp = qx::DispBuilder<COVO_Storage>;
constexpr auto kStorageDispTable = qx::makeDispTable<COVO_Storage>(
    StorageDisp::method<&IOrbitVO_Storage::InitStorage>(u"InitStorage", 1),
    StorageDisp::method<&IOrbitVO_Storage::SaveUserProp>(u"SaveUserProp", 2),
    StorageDisp::method<&IOrbitVO_Storage::LoadUserProp>(u"LoadUserProp", 3),
    StorageDisp::method<&IOrbitVO_Storage::SaveViewProp>(u"SaveViewProp", 4),
    StorageDisp::method<&IOrbitVO_Storage::LoadViewProp>(u"LoadViewProp", 5));
qx::DispTable<COVO_Storage> COVO_Storage::dispTable() { return kStorageDispTable; }

// ---- Scale ----

HRESULT COVO_Prop_Scale::SetLimitX(VARIANT_BOOL handmade, DOUBLE rMin, DOUBLE rMax) {
  // The limits are passed on as given; this layer does not compare rMin with rMax.
  return link_ ? link_->SetLimitX(isTrue(handmade), rMin, rMax) : E_NOTIMPL;
}
HRESULT COVO_Prop_Scale::SetLimitY(VARIANT_BOOL handmade, DOUBLE rMin, DOUBLE rMax) {
  return link_ ? link_->SetLimitY(isTrue(handmade), rMin, rMax) : E_NOTIMPL;
}
HRESULT COVO_Prop_Scale::SetRangeX(ULONG flags, DOUBLE rMin, DOUBLE rMax) {
  return link_ ? link_->SetRangeX(flags, rMin, rMax) : E_NOTIMPL;
}
HRESULT COVO_Prop_Scale::SetRangeY(DOUBLE rMin, DOUBLE rMax) {
  return link_ ? link_->SetRangeY(rMin, rMax) : E_NOTIMPL;
}
HRESULT COVO_Prop_Scale::ShowDialogX() { return link_ ? link_->ShowDialogX() : E_NOTIMPL; }
HRESULT COVO_Prop_Scale::ShowDialogY() { return link_ ? link_->ShowDialogY() : E_NOTIMPL; }

using ScaleDisp = qx::DispBuilder<COVO_Prop_Scale>;
constexpr auto kScaleDispTable = qx::makeDispTable<COVO_Prop_Scale>(
    ScaleDisp::method<&IOVO_Prop_Scale::SetLimitX>(u"SetLimitX", 1)
        .args(qx::arg(VT_BOOL), qx::arg(VT_R8), qx::arg(VT_R8)),
    ScaleDisp::method<&IOVO_Prop_Scale::SetLimitY>(u"SetLimitY", 2)
        .args(qx::arg(VT_BOOL), qx::arg(VT_R8), qx::arg(VT_R8)),
    ScaleDisp::method<&IOVO_Prop_Scale::SetRangeX>(u"SetRangeX", 3),
    ScaleDisp::method<&IOVO_Prop_Scale::SetRangeY>(u"SetRangeY", 4),
    ScaleDisp::method<&IOVO_Prop_Scale::ShowDialogX>(u"ShowDialogX", 5),
    ScaleDisp::method<&IOVO_Prop_Scale::ShowDialogY>(u"ShowDialogY", 6));
qx::DispTable<COVO_Prop_Scale> COVO_Prop_Scale::dispTable() { return kScaleDispTable; }

// ---- Cursor ----

HRESULT COVO_Prop_Cursor::get_Show(VARIANT_BOOL* pVal) {
  // The link is tested before the pointer, so an unlinked object answers E_NOTIMPL even for a null
  // pVal.
  if (!link_) return E_NOTIMPL;
  if (!pVal) return E_INVALIDARG;
  bool on = false;
  const HRESULT hr = link_->GetCursorShown(&on);
  // The caller's variable is written only on success and keeps its old value after an error.
  if (SUCCEEDED(hr)) *pVal = variantBool(on);
  return hr;
}
HRESULT COVO_Prop_Cursor::put_Show(VARIANT_BOOL newVal) {
  return link_ ? link_->ShowCursor(isTrue(newVal)) : E_NOTIMPL;
}
HRESULT COVO_Prop_Cursor::get_Fixed(VARIANT_BOOL* pVal) {
  if (!link_) return E_NOTIMPL;
  if (!pVal) return E_INVALIDARG;
  bool on = false;
  const HRESULT hr = link_->GetCursorFixed(&on);
  if (SUCCEEDED(hr)) *pVal = variantBool(on);
  return hr;
}
HRESULT COVO_Prop_Cursor::put_Fixed(VARIANT_BOOL newVal) {
  return link_ ? link_->SetCursorFixed(isTrue(newVal)) : E_NOTIMPL;
}
HRESULT COVO_Prop_Cursor::get_type(ULONG* pVal) {
  if (!link_) return E_NOTIMPL;
  if (!pVal) return E_INVALIDARG;
  return link_->GetCursorType(pVal);
}
HRESULT COVO_Prop_Cursor::put_type(ULONG newVal) {
  // CURSOR_TYPE2 selects the second type and every other value the first; no value is refused
  // here.
  return link_ ? link_->SetCursorType(newVal == CURSOR_TYPE2) : E_NOTIMPL;
}

using CursorDisp = qx::DispBuilder<COVO_Prop_Cursor>;
// The getter and setter of a property share one dispatch id, and the kind of the call decides
// between them.
constexpr auto kCursorDispTable = qx::makeDispTable<COVO_Prop_Cursor>(
    CursorDisp::get<&IOVO_Prop_Cursor::get_Show>(u"Show", 1).returns(VT_BOOL),
    CursorDisp::put<&IOVO_Prop_Cursor::put_Show>(u"Show", 1).args(qx::arg(VT_BOOL)),
    CursorDisp::get<&IOVO_Prop_Cursor::get_Fixed>(u"Fixed", 2).returns(VT_BOOL),
    CursorDisp::put<&IOVO_Prop_Cursor::put_Fixed>(u"Fixed", 2).args(qx::arg(VT_BOOL)),
    CursorDisp::get<&IOVO_Prop_Cursor::get_type>(u"type", 3),
    CursorDisp::put<&IOVO_Prop_Cursor::put_type>(u"type", 3));
qx::DispTable<COVO_Prop_Cursor> COVO_Prop_Cursor::dispTable() { return kCursorDispTable; }

// ---- Labels ----

HRESULT COVO_Prop_Labels::get_Direction(VARIANT_BOOL* pVal) {
  if (!link_) return E_NOTIMPL;
  if (!pVal) return E_INVALIDARG;
  *pVal = variantBool(link_->LabelsHorizontal());
  return S_OK;
}
HRESULT COVO_Prop_Labels::put_Direction(VARIANT_BOOL newVal) {
  // Any nonzero value means horizontal, and the getter reports that back as VARIANT_TRUE.
  return link_ ? link_->SetLabelDirection(newVal != 0) : E_NOTIMPL;
}
HRESULT COVO_Prop_Labels::get_Composition(ULONG* pVal) {
  if (!link_) return E_NOTIMPL;
  if (!pVal) return E_INVALIDARG;
  *pVal = link_->LabelComposition();
  return S_OK;
}
HRESULT COVO_Prop_Labels::put_Composition(ULONG newVal) {
  // The two bits are split into separate switches and other bits are ignored. With only
  // LABEL_VALUE set the controller gets true and false; 0 turns both parts off.
  return link_ ? link_->SetLabelComposition((newVal & LABEL_VALUE) != 0, (newVal & LABEL_ARGUMENT) != 0) : E_NOTIMPL;
}

using LabelsDisp = qx::DispBuilder<COVO_Prop_Labels>;
constexpr auto kLabelsDispTable = qx::makeDispTable<COVO_Prop_Labels>(
    LabelsDisp::get<&IOVO_Prop_Labels::get_Direction>(u"Direction", 1).returns(VT_BOOL),
    LabelsDisp::put<&IOVO_Prop_Labels::put_Direction>(u"Direction", 1).args(qx::arg(VT_BOOL)),
    LabelsDisp::get<&IOVO_Prop_Labels::get_Composition>(u"Composition", 2),
    LabelsDisp::put<&IOVO_Prop_Labels::put_Composition>(u"Composition", 2));
qx::DispTable<COVO_Prop_Labels> COVO_Prop_Labels::dispTable() { return kLabelsDispTable; }

// ---- Additional lines ----

HRESULT COVO_Prop_AddingLines::EnablePhaseMarks(VARIANT_BOOL fShow) {
  return link_ ? link_->EnablePhaseMarks(isTrue(fShow)) : E_NOTIMPL;
}
HRESULT COVO_Prop_AddingLines::EnablePhaseMarksTracing(VARIANT_BOOL fShow) {
  return link_ ? link_->EnablePhaseMarksTracing(isTrue(fShow)) : E_NOTIMPL;
}
HRESULT COVO_Prop_AddingLines::HideOrbit(VARIANT_BOOL fShow) {
  // The argument says whether to show, the controller's call whether to hide, so the value is
  // inverted: VARIANT_TRUE becomes HideOrbit(false).
  return link_ ? link_->HideOrbit(!isTrue(fShow)) : E_NOTIMPL;
}

using LinesDisp = qx::DispBuilder<COVO_Prop_AddingLines>;
constexpr auto kLinesDispTable = qx::makeDispTable<COVO_Prop_AddingLines>(
    LinesDisp::method<&IOVO_Prop_AddingLines::EnablePhaseMarks>(u"EnablePhaseMarks", 1).args(qx::arg(VT_BOOL)),
    LinesDisp::method<&IOVO_Prop_AddingLines::EnablePhaseMarksTracing>(u"EnablePhaseMarksTracing", 2)
        .args(qx::arg(VT_BOOL)),
    LinesDisp::method<&IOVO_Prop_AddingLines::HideOrbit>(u"HideOrbit", 3).args(qx::arg(VT_BOOL)));
qx::DispTable<COVO_Prop_AddingLines> COVO_Prop_AddingLines::dispTable() { return kLinesDispTable; }

// ---- User properties ----

COVO_UserProp::~COVO_UserProp() {
  // Each cached object gives up the one reference this object owns. One that the host still holds
  // lives on until the host releases it.
  if (scale_) scale_->Release();
  if (cursor_) cursor_->Release();
  if (labels_) labels_->Release();
  if (lines_) lines_->Release();
}

// Passes a new link, or null to disconnect, to the sub-objects that exist so far. Those created
// later take the link from link_ at that time, so it has to be updated as well.
void COVO_UserProp::SetAllLinks(COV_UIController* link) {
  link_ = link;
  if (scale_) scale_->SetLink(link);
  if (cursor_) cursor_->SetLink(link);
  if (labels_) labels_->SetLink(link);
  if (lines_) lines_->SetLink(link);
}

HRESULT COVO_UserProp::get_FrequencyUnit(LONG* pVal) {
  if (!link_) return E_NOTIMPL;
  if (!pVal) return E_INVALIDARG;
  *pVal = link_->FrequencyInHz() ? EN_UNIT_TYPE_Hz : EN_UNIT_TYPE_rpm;
  return S_OK;
}

HRESULT COVO_UserProp::put_FrequencyUnit(LONG newVal) {
  if (!link_) return E_NOTIMPL;
  // Values other than the two units are refused before the choice is reduced to a bool; otherwise
  // an unknown value would silently mean rpm.
  if (newVal != EN_UNIT_TYPE_Hz && newVal != EN_UNIT_TYPE_rpm) return E_INVALIDARG;
  return link_->SetFrequencyUnit(newVal == EN_UNIT_TYPE_Hz);
}

HRESULT COVO_UserProp::get_OrbitUnit(LONG* pVal) {
  if (!link_) return E_NOTIMPL;
  if (!pVal) return E_INVALIDARG;
  switch (link_->UnitKind()) {
    case kUnitDisplacement: *pVal = EN_UNIT_GROUP_Proximity; return S_OK;
    case kUnitVelocity: *pVal = EN_UNIT_GROUP_Velocity; return S_OK;
    case kUnitAcceleration: *pVal = EN_UNIT_GROUP_Acceleration; return S_OK;
    // A unit kind with no matching group has no value to report, and the caller's variable stays
    // as it was.
    default: return E_NOTIMPL;
  }
}

HRESULT COVO_UserProp::put_OrbitUnit(LONG newVal) {
  if (!link_) return E_NOTIMPL;
  // Waves of another unit cannot be converted.
  if (link_->Options()->DataUnit() != 0) return E_NOTIMPL;
  // -1 marks a group that was not recognised. Such a value answers E_NOTIMPL, not the E_INVALIDARG
  // that the frequency unit gives.
  int kind = -1;
  if (newVal == EN_UNIT_GROUP_Acceleration) kind = kUnitAcceleration;
  if (newVal == EN_UNIT_GROUP_Velocity) kind = kUnitVelocity;
  if (newVal == EN_UNIT_GROUP_Proximity) kind = kUnitDisplacement;
  if (kind < 0) return E_NOTIMPL;
  // Without a window the unit is only stored in the options; with one, the controller switches at
  // once and its success codes are folded to S_OK.
  if (!link_->IsCreated()) {
    link_->Options()->SetOrbitUnit(kind);
    return S_OK;
  }
  return done(link_->SetUnitKind(kind, false));
}

// Creates the sub-object on first request and returns the same one from then on. The reference
// from creation belongs to the cache and is dropped in the destructor; the AddRef below is the
// caller's own. A failed call leaves the caller with null.
template <class T, class I>
HRESULT subObject(COV_UIController* link, T*& cache, I** ppVal) {
  if (!ppVal) return E_INVALIDARG;
  *ppVal = nullptr;
  if (!link) return E_NOTIMPL;
  if (!cache) {
    cache = new (std::nothrow) T(link);
    if (!cache) return E_OUTOFMEMORY;
  }
  cache->AddRef();
  *ppVal = cache;
  return S_OK;
}

HRESULT COVO_UserProp::get_Scale(IOVO_Prop_Scale** ppVal) { return subObject(link_, scale_, ppVal); }
HRESULT COVO_UserProp::get_Cursor(IOVO_Prop_Cursor** ppVal) { return subObject(link_, cursor_, ppVal); }
HRESULT COVO_UserProp::get_Labels(IOVO_Prop_Labels** ppVal) { return subObject(link_, labels_, ppVal); }
HRESULT COVO_UserProp::get_AddingLines(IOVO_Prop_AddingLines** ppVal) { return subObject(link_, lines_, ppVal); }

using UserDisp = qx::DispBuilder<COVO_UserProp>;
// The four sub-objects have getters only: a host changes their properties but cannot replace the
// objects.
constexpr auto kUserDispTable = qx::makeDispTable<COVO_UserProp>(
    UserDisp::get<&IOrbitVO_UserProp::get_FrequencyUnit>(u"FrequencyUnit", 1),
    UserDisp::put<&IOrbitVO_UserProp::put_FrequencyUnit>(u"FrequencyUnit", 1),
    UserDisp::get<&IOrbitVO_UserProp::get_OrbitUnit>(u"OrbitUnit", 2),
    UserDisp::put<&IOrbitVO_UserProp::put_OrbitUnit>(u"OrbitUnit", 2),
    UserDisp::get<&COVO_UserProp::dScale>(u"Scale", 3), UserDisp::get<&COVO_UserProp::dCursor>(u"Cursor", 4),
    UserDisp::get<&COVO_UserProp::dLabels>(u"Labels", 5),
    UserDisp::get<&COVO_UserProp::dAddingLines>(u"AddingLines", 6));
qx::DispTable<COVO_UserProp> COVO_UserProp::dispTable() { return kUserDispTable; }

}  // namespace ovo
