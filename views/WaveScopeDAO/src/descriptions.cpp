/*
 * Builds what the signal views show around a bound point, by walking the object container from the
 * point or signal to related nodes and reading their stored templates. The public build methods do
 * not depend on each other: each one fills its own member, which the getters in the header then
 * hand out. The machine build goes from ancestor id to opened storage to template to text code,
 * and turns that code into a number. Failures come back as they occur, so an object being filled
 * may be left with only its earlier fields set.
 */
#include "descriptions.h"

#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxdao/wavescope.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/textcode.h"

namespace wavescope {

namespace {

constexpr UINT kPlantPrefix = 17401, kStationPrefix = 17402, kShopPrefix = 17403, kMachinePrefix = 17404;
constexpr DWORD kLanguageRussian = 1049;
constexpr ULONG kValueTypeOfBands = 1;
constexpr ULONG kBandTypeAbsolute = 1;

// Takes the interface id from the pointer's type, so the two cannot disagree. A success that
// delivers no pointer becomes E_NOINTERFACE, which lets callers use the object after checking the
// result alone.
template <class I>
HRESULT CreateIn(REFCLSID clsid, qx::ComPtr<I>& out, DWORD context) {
  out.reset();
  HRESULT hr = CoCreateInstance(clsid, nullptr, context, qx::InterfaceId<I>::value, out.put_void());
  if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
  return hr;
}

// A missing enum object reads as 0, which equals neither of the two band constants (both 1), so
// such a band is not taken for a match.
ULONG EnumValue(IOLEIntEnum* e) {
  ULONG v = 0;
  if (e) e->OLE_GetValue(&v);
  return v;
}

}  // namespace

// An id outside the four prefixes gives an empty text. For example 17403 gives "Sh" in any
// language but 1049.
std::u16string PrefixText(DWORD language, UINT id) {
  const bool russian = language == kLanguageRussian;
  switch (id) {
    case kPlantPrefix: return russian ? u"\u041F" : u"P";
    case kStationPrefix: return russian ? u"\u0421" : u"S";
    case kShopPrefix: return russian ? u"\u0426" : u"Sh";
    case kMachinePrefix: return russian ? u"\u0410" : u"M";
    default: return {};
  }
}

ULONG TextCodeNumber(const char16_t* text) {
  ULONG n = 0;
  return SUCCEEDED(qx::textCodeNumber(text, &n)) ? n : 0;
}

// Only the first comma splits: "a,b,c" gives "b,c", and a text ending in its only comma gives an
// empty name.
std::u16string IconName(std::u16string_view iconText) {
  const size_t comma = iconText.find(u',');
  return std::u16string(comma == std::u16string_view::npos ? iconText : iconText.substr(comma + 1));
}

Descriptions::Descriptions(IObjectContainer* container, const OBJID& point, DWORD language,
                           std::function<std::u16string(UINT)> loadString)
    : container_(container), point_(point), language_(language), loadString_(std::move(loadString)) {
  // The fallback reads language_ through this, so it holds only while the object stays at the same
  // address.
  if (!loadString_) loadString_ = [this](UINT id) { return PrefixText(language_, id); };
}

// Each kind of node keeps its text code in a template of its own interface, so the caller names
// the one that fits. *code is written only on success; a code that is no number still succeeds,
// with 0.
HRESULT Descriptions::TextCodeOf(const OBJID& id, REFIID templateIid, ULONG* code) {
  qx::ComPtr<IDataStorage> storage;
  HRESULT hr = container_->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!storage) return E_FAIL;
  qx::ComPtr<IStructTemplate> tmpl;
  if (FAILED(hr = storage->GetDataTemplate(templateIid, tmpl.put_void()))) return hr;
  if (!tmpl) return E_FAIL;
  *code = TextCodeNumber(tmpl->GetTextCode());
  return S_OK;
}

HRESULT Descriptions::BuildMachine() {
  HRESULT hr;
  if (!machine_ && FAILED(hr = CreateIn(CLSID_Svo_Machine, machine_, CLSCTX_ALL))) return hr;

  // The segment found here serves twice: its path becomes the shop name, and its text code the
  // shop code further down.
  OBJID segment = INVALID_OBJID;
  if (FAILED(hr = container_->FindSubParent(&point_, &CLSID_SegmentNode, nullptr, &segment))) return hr;
  {
    qx::WStringHolder path;
    std::u16string text;
    // A path that cannot be read is no error: the shop name is then set to an empty text and the
    // build goes on.
    if (SUCCEEDED(container_->GetPathToSubParent(&segment, nullptr, nullptr, path.get()))) text = path.text();
    qx::Bstr b(text.c_str());
    machine_->put_ShopName(b.get());
  }

  OBJID plant = INVALID_OBJID;
  // Without the ancestor, opening it fails with the container's code.
  if (FAILED(hr = container_->FindSubParent(&point_, &CLSID_PlantNode, nullptr, &plant))) return hr;
  ULONG code = 0;
  if (FAILED(hr = TextCodeOf(plant, IID_IPlantTemplate, &code))) return hr;
  machine_->put_PlantCode(code);

  OBJID station = INVALID_OBJID;
  // The station is the one optional ancestor. Without it the station code is not written and the
  // build continues, but a station that was found and cannot be read ends the build.
  if (container_->FindSubParent(&point_, &CLSID_StationNode, nullptr, &station) == S_OK &&
      qx::isValidObjid(station)) {
    code = 0;
    if (FAILED(hr = TextCodeOf(station, IID_ISegmentTemplate, &code))) return hr;
    machine_->put_StationCode(code);
  }

  code = 0;
  if (FAILED(hr = TextCodeOf(segment, IID_ISegmentTemplate, &code))) return hr;
  machine_->put_ShopCode(code);

  OBJID machine = INVALID_OBJID;
  container_->FindSubParent(&point_, &CLSID_MachineNode, nullptr, &machine);  // opening it tells
  code = 0;
  if (FAILED(hr = TextCodeOf(machine, IID_IMachineTemplate, &code))) return hr;
  machine_->put_MachineCode(code);
  // TextCodeOf releases the storage it opened, so the machine is opened again here for its
  // settings.
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = container_->OpenObject(&machine, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  qx::ComPtr<IZeltDict_MachineProp> settings;
  if (FAILED(hr = storage->GetDataTemplate(IID_IZeltDict_MachineProp, settings.put_void()))) return hr;
  if (FAILED(hr = machine_->putref_settings(settings.get()))) return hr;

  // The two arrays are paired by index and must keep the same order: i = 2 loads text 17403 and
  // hands it to put_ShopPrefix.
  const UINT ids[] = {kPlantPrefix, kStationPrefix, kShopPrefix, kMachinePrefix};
  HRESULT (ISvo_Machine::*setters[])(BSTR) = {&ISvo_Machine::put_PlantPrefix, &ISvo_Machine::put_StationPrefix,
                                              &ISvo_Machine::put_ShopPrefix, &ISvo_Machine::put_MachinePrefix};
  for (size_t i = 0; i < 4; ++i) {
    qx::Bstr b(loadString_(ids[i]).c_str());
    hr = (machine_.get()->*setters[i])(b.get());
  }
  return hr;
}

// Combines two sources: the model key is the tag of the object the model is linked from, while the
// names, ident and comment come from the model's own template.
HRESULT Descriptions::BuildElement(const OBJID& model) {
  OBJID source = INVALID_OBJID;
  HRESULT hr = container_->GetLinkSource(&model, &source, 0);
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder info;
  // The arrays in the result can be null even when the call succeeds, so the tag array is tested
  // as well as the count before its first entry is read.
  if (container_->GetObjectsInfo(&source, 1, F_OBJINFO_CLSID | F_OBJINFO_TAG, info.get()) != S_OK ||
      info->nCount == 0 || !info->aTag)
    return E_FAIL;
  const LONG modelKey = static_cast<LONG>(info->aTag[0]);
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = container_->OpenObject(&model, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  qx::ComPtr<IModelTemplate> tmpl;
  if (FAILED(hr = storage->GetDataTemplate(IID_IModelTemplate, tmpl.put_void()))) return hr;
  if (!tmpl) return E_FAIL;
  // Created only after the link source and template have been read, so a failure up to here leaves
  // element_ as it was.
  if (!element_ && FAILED(hr = CreateIn(CLSID_MachineElementProp, element_, CLSCTX_SERVER))) return hr;
  qx::ComPtr<IZeltDict_Description> description;
  if (FAILED(hr = CreateIn(CLSID_Description, description, CLSCTX_SERVER))) return hr;

  // Turns a null text into an empty string. The temporary it returns lives until the end of the
  // full statement, long enough for the setter call that uses its get().
  auto text = [](LPCWSTR s) { return qx::Bstr(s ? s : u""); };
  description->put_Ident(tmpl->GetId());
  description->put_Name(text(tmpl->GetName()).get());
  description->put_VisibleName(text(tmpl->GetName()).get());
  description->put_TextCode(text(tmpl->GetTextCode()).get());
  description->put_Description(text(tmpl->GetComment()).get());
  element_->put_Description(description.get());
  element_->put_ModelId(modelKey);
  element_->put_ModelName(text(tmpl->GetName()).get());
  return S_OK;
}

// The signal's own text wins; the class is asked only when that text is empty and a callback was
// given. With neither, the icon name becomes empty and the result is still S_OK. If the query
// fails, the previous name stays.
HRESULT Descriptions::ResolveSignalIcon(const OBJID& signal,
                                        const std::function<std::u16string(const CLSID&)>& classIconText) {
  qx::ObjInfoHolder info;
  HRESULT hr = container_->GetObjectsInfo(&signal, 1, F_OBJINFO_CLSID | F_OBJINFO_NOTE, info.get());
  if (FAILED(hr)) return hr;
  std::u16string text;
  if (info->nCount && info->pszNotes) text = info->pszNotes;
  if (text.empty() && info->nCount && info->aClassId && classIconText) text = classIconText(info->aClassId[0]);
  signalIcon_ = IconName(text);
  return S_OK;
}

HRESULT Descriptions::BuildBands() {
  // The old list is dropped first, so a repeated call does not add the same bands twice. A point
  // without bands ends with an empty list, not a null one.
  bands_.reset();
  HRESULT hr = CreateIn(CLSID_ObjectRefArray, bands_, CLSCTX_SERVER);
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder found;
  if (container_->FindSubChildren(&point_, &CLSID_CalcBand, nullptr, 0, F_OBJINFO_OBJID, found.get()) != S_OK ||
      !found->aObjectId)
    return S_OK;
  for (DWORD i = 0; i < found->nCount; ++i) {
    const OBJID band = found->aObjectId[i];
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(hr = container_->OpenObject(&band, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
    qx::ComPtr<IZeltDict_BandProp> props;
    if (FAILED(hr = storage->GetDataTemplate(IID_IZeltDict_BandProp, props.put_void()))) return hr;
    if (!props) return E_FAIL;
    qx::ComPtr<IEN_VALUE_TYPE> valueType;
    qx::ComPtr<IEN_BAND_TYPES> bandType;
    LONG tacho = -1;
    if (FAILED(hr = props->get_ValueType(valueType.put()))) return hr;
    if (FAILED(hr = props->get_BandType(bandType.put()))) return hr;
    if (FAILED(hr = props->get_TachoPointId(&tacho))) return hr;
    // A tachometer id of -1 means none. With value type 1 and band type 2, a band with tachometer
    // 7 is listed and one with -1 is left out; any other value type is left out whatever the rest
    // says.
    if (EnumValue(valueType.get()) == kValueTypeOfBands &&
        (EnumValue(bandType.get()) == kBandTypeAbsolute || tacho != -1))
      bands_->Add(props.get());
  }
  return S_OK;
}

}  // namespace wavescope
