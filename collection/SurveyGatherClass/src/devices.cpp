// The online monitor objects: settings of one device, the collector manager's set-up, the channel
// configuration, the baud rates, and the machine-shop monitor's server lookup.
#include "devices.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/text.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/textcode.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"

namespace surveygatherclass {

namespace {

// Keeps the settings of one online monitor in a data template and, on request, builds the
// collector manager that talks to the device. BeforeInit has to run first, as it names the
// template's class and fixes the address override. Load and Save move the template through a
// shared and a private stream. getBusinessObject goes through LoadBusinessData, which takes the
// driver factory and converters from the concrete class and replaces a manager whose link settings
// have changed. ReleaseManager takes the manager down when the container closes or the object
// ends.
constexpr DWORD kCatCom = 500, kCreateFailed = 501, kQueryFailed = 502;
constexpr DWORD kCaptionObject = 600;
constexpr DWORD kConnectFailed = 3870;  // "An error occurred while connecting to device"
constexpr DWORD kCaptionCurrentData = 3680, kInternalError = 3687, kNoServerObject = 3688, kNoServerName = 3689;
constexpr DWORD kWarning = 0x2200;
constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kWorkingMode = 1;
constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;  // 3
constexpr const char16_t* kStream = u"CollectorStream";

bool isInvalid(const OBJID& id) { return id == INVALID_OBJID; }

// A configured language of 0 counts as none set, and the user's default language is taken. The
// result is passed to the converters and the manager when they are initialized.
LANGID resourceLanguage() {
  const LANGID configured = qx::fw::ConfiguredLanguage();
  return configured ? configured : qx::fw::UserDefaultLanguage();
}

// Opens or else creates the settings stream of that storage.
HRESULT settingsStream(IStorage* storage, qx::ComPtr<IStream>& stream) {
  if (!storage) return E_FAIL;
  // Any failure to open leads on to CreateStream, not just a missing stream. As kStreamMode has no
  // STGM_CREATE, creating fails on a name that exists, so a stream that could not be opened is not
  // replaced by an empty one.
  if (SUCCEEDED(storage->OpenStream(kStream, nullptr, kStreamMode, 0, stream.put()))) return S_OK;
  return storage->CreateStream(kStream, kStreamMode, 0, 0, stream.put());
}

// Gives a helper object the container and then its owner.
HRESULT bindToObject(IUnknown* helper, IObjectContainer* container, IUnknownContainerObject* owner) {
  qx::ComPtr<IAgregateableObjectConfig> config;
  HRESULT hr = helper->QueryInterface(IID_IAgregateableObjectConfig, config.put_void());
  if (FAILED(hr)) return hr;
  hr = config->SetContainer(container);
  if (FAILED(hr)) return hr;
  return config->SetObject(owner);
}

// The description of the calling thread's error object (consumed); empty without one.
std::u16string errorDescription() {
  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo answers S_FALSE, a success code, when the thread has no error object, hence the
  // comparison with S_OK.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR desc = nullptr;
  std::u16string text;
  if (SUCCEEDED(info->GetDescription(&desc)) && desc) text = desc;
  // SysFreeString accepts null, so this also runs when no description was delivered; the text has
  // been copied by then.
  SysFreeString(desc);
  return text;
}

}  // namespace

// Once the object is releasing, the two interfaces of this class are no longer handed out here, so
// a late caller gets no new reference through them; the request falls through to the base class.
HRESULT TOnlineDeviceCollectorBase::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_ICollectorOnLineDevice && !IsReleasing()) {
    *ppv = static_cast<ICollectorOnLineDevice*>(this);
    NondelegatingAddRef();
    return S_OK;
  }
  if (riid == IID_IContainerClosing && !IsReleasing()) {
    *ppv = static_cast<IContainerClosing*>(this);
    NondelegatingAddRef();
    return S_OK;
  }
  return TCollector::NondelegatingQueryInterface(riid, ppv);
}

TOnlineDeviceCollectorBase::~TOnlineDeviceCollectorBase() = default;

// The cast relies on BeforeInit, which makes IID_IOnLineDeviceTemplate the interface of the
// settings. The result is null while there are no settings, so callers test it.
IOnLineDeviceTemplate* TOnlineDeviceCollectorBase::Template() const {
  return static_cast<IOnLineDeviceTemplate*>(Settings());
}

// ---- start-up ----

HRESULT TOnlineDeviceCollectorBase::BeforeInit(DWORD) {
  m_pHandler = qx::makeObject<TEventHandler>(this);
  SetSettingsClass(&CLSID_OnLineDeviceTemplate, &IID_IOnLineDeviceTemplate);
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  OBJID machine{};
  const OBJID self = GetCreationData()->objid;
  // A missing container or any answer other than S_OK, success codes included, counts as being
  // outside a machine. The flag then switches off the private settings: their stream, and the
  // serial number, link and data block in the text export and import.
  m_bNotInsideMachine = !c || c->FindSubParent(&self, &CLSID_MachineNode, nullptr, &machine) != S_OK;
  // The override is asked for here and afterwards used from the field; -1 means that there is
  // none.
  m_nAddressOverride = GetAddressOverride();
  return S_OK;
}

// Replaces whatever address the settings hold; with -1 the stored address stays. It runs after
// loading, before the text export, before the link is compared with the manager's and before the
// manager is initialized, so that these see the same address.
void TOnlineDeviceCollectorBase::ApplyAddressOverride() {
  IOnLineDeviceTemplate* t = Template();
  if (t && m_nAddressOverride != -1) t->GetLink()->Address = static_cast<ULONG>(m_nAddressOverride);
}

// Template() is used untested: InitDataTemplate and CopySettings check it before they call this.
// The whole link is reset first, then the address becomes the override or, without one, 1.
void TOnlineDeviceCollectorBase::SetLinkDefaults() {
  TOnLineDeviceLink* link = Template()->GetLink();
  *link = TOnLineDeviceLink{};
  link->Address = m_nAddressOverride == -1 ? 1u : static_cast<ULONG>(m_nAddressOverride);
}

HRESULT TOnlineDeviceCollectorBase::InitDataTemplate(IUnknown*) {
  IOnLineDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  t->SetVibroCount(GetVibroChannelCount());
  t->SetTachoCount(GetTachoChannelCount());
  t->SetParamsCount(GetParamsChannelCount());
  t->SetIsInWorkShopSystem(GetClassIsInWorkShopSystem() ? TRUE : FALSE);
  t->SetDeviceTypeID(GetClassDeviceTypeID());
  t->SetBitmapName(GetClassBitmapName());
  SetLinkDefaults();
  // The list must exist before the link's baud rate is chosen, because its first entry is the
  // default. An empty list, as TCollectorQXSCADA makes, leaves the rate that SetLinkDefaults gave.
  const HRESULT hr = CreateBaudRateList();
  if (FAILED(hr)) return hr;
  TOnLineDeviceLink* link = t->GetLink();
  if (m_pBaudRates && m_pBaudRates->GetCount() > 0) link->BaudRate = m_pBaudRates->Ary()[0];
  link->Segment = 0;
  link->Port = 1;
  return S_OK;
}

// Carries a channel link of copied settings over to this monitor's own parent. The link's path
// relative to its ancestor of the parent's class is looked up again below the new parent: a point
// at A\B under the old parent becomes the object at A\B under the new one. Where nothing matches,
// the result is INVALID_OBJID, so a copy does not go on pointing at the old parent's points.
OBJID TOnlineDeviceCollectorBase::ResolveOBJID(const OBJID& linked) {
  if (isInvalid(linked)) return INVALID_OBJID;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return INVALID_OBJID;
  OBJID ancestor{};
  const CLSID parentClass = ParentClass();
  if (c->FindSubParent(&linked, &parentClass, nullptr, &ancestor) != S_OK) return INVALID_OBJID;
  // The point already lies below this monitor's parent, so the link is kept without a path search.
  if (ancestor == ParentId()) return linked;
  qx::WStringHolder path;
  if (FAILED(c->GetRelativePath(&ancestor, &linked, 1, path.get())) || !path->pszText) return INVALID_OBJID;
  OBJID found{};
  const OBJID parent = ParentId();
  if (FAILED(c->FindByPath(path->pszText, &parent, &found, nullptr))) return INVALID_OBJID;
  return found;
}

HRESULT TOnlineDeviceCollectorBase::CopySettings() {
  IOnLineDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  OBJID* vibro = t->GetVibroChannels();
  // The smaller of the class's channel count and the template's count ends the loop, so a template
  // with fewer channels than the class is not read past its end.
  for (ULONG i = 0; vibro && i < GetVibroChannelCount() && i < t->GetVibroCount(); ++i)
    vibro[i] = ResolveOBJID(vibro[i]);
  OBJID* tacho = t->GetTachoChannels();
  for (ULONG i = 0; tacho && i < GetTachoChannelCount() && i < t->GetTachoCount(); ++i)
    tacho[i] = ResolveOBJID(tacho[i]);
  // A moved monitor is the same device on the same line: its link stays as the user set it.
  const CREATEDATA_tag* created = GetCreationData();
  if (created && (created->dwFlags & F_OBJ_MOVING)) return S_OK;
  // A true copy starts from the same link as a new monitor, so it does not take over the address
  // and port of the device it was copied from.
  SetLinkDefaults();
  const HRESULT hr = CreateBaudRateList();
  if (FAILED(hr)) return hr;
  TOnLineDeviceLink* link = t->GetLink();
  if (m_pBaudRates && m_pBaudRates->GetCount() > 0) link->BaudRate = m_pBaudRates->Ary()[0];
  link->Segment = 0;
  link->Port = 1;
  return S_OK;
}

// ---- settings streams ----

HRESULT TOnlineDeviceCollectorBase::Load() {
  // S_FALSE is a success code: an object without settings has nothing to load, which is no error.
  if (!Settings()) return S_FALSE;
  qx::ComPtr<ISharedStreamData> shared;
  HRESULT hr = Settings()->QueryInterface(IID_ISharedStreamData, shared.put_void());
  if (FAILED(hr)) return hr;
  // GetStorageSelector decides which storage holds the shared part, while PrivateStream uses this
  // object's own storage.
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(GetStorageSelector()));
  qx::ComPtr<IStream> stream;
  hr = settingsStream(storage.get(), stream);
  if (FAILED(hr)) return hr;
  shared->LoadShared(stream.get());  // an empty or unreadable stream leaves the defaults
  PrivateLoad();
  // The override comes after both streams, since an address read from them would otherwise
  // overwrite it, and before CheckSettings, which so judges the values that will be used.
  ApplyAddressOverride();
  return CheckSettings();
}

HRESULT TOnlineDeviceCollectorBase::Save() {
  if (!Settings()) return S_FALSE;
  // A link (a machine model's monitor installed in a machine) shares the model's part, which only
  // the model's own object writes; the link keeps its own link settings.
  const CREATEDATA_tag* created = GetCreationData();
  if (created && (created->dwFlags & F_OBJ_LINKED)) return PrivateSave();
  qx::ComPtr<ISharedStreamData> shared;
  HRESULT hr = Settings()->QueryInterface(IID_ISharedStreamData, shared.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(GetStorageSelector()));
  qx::ComPtr<IStream> stream;
  hr = settingsStream(storage.get(), stream);
  if (FAILED(hr)) return hr;
  // A write that fails fails the save: the settings stay modified and the next update stores them.
  hr = shared->SaveShared(stream.get());
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER end{};
  // The position after writing is the length of the new data. Cutting the stream there removes the
  // tail of a longer earlier save: 300 bytes written over 400 leave a stream of 300.
  if (SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end))) stream->SetSize(end);
  return PrivateSave();
}

// One path for loading and saving the part that belongs to an installed monitor. Outside a
// machine, or without settings, there is no such part and the call succeeds without touching a
// storage.
HRESULT TOnlineDeviceCollectorBase::PrivateStream(bool bSave) {
  if (m_bNotInsideMachine) return S_OK;
  if (!Settings()) return S_OK;
  qx::ComPtr<IPrivateStreamData> priv;
  HRESULT hr = Settings()->QueryInterface(IID_IPrivateStreamData, priv.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  qx::ComPtr<IStream> stream;
  hr = settingsStream(storage.get(), stream);
  if (FAILED(hr)) return hr;
  if (bSave) {
    hr = priv->SavePrivate(stream.get());
    if (FAILED(hr)) return hr;
    ULARGE_INTEGER end{};
    if (SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end))) stream->SetSize(end);
  } else {
    // The result is not passed on, so an empty stream, such as settingsStream has just created,
    // does not fail the load.
    priv->LoadPrivate(stream.get());
  }
  return S_OK;
}

HRESULT TOnlineDeviceCollectorBase::PrivateLoad() { return PrivateStream(false); }
HRESULT TOnlineDeviceCollectorBase::PrivateSave() { return PrivateStream(true); }

// ---- text export and import ----

namespace {

constexpr ULONG kMaxTextBlock = 1u << 20;  // the largest data block a text import takes

// Writes the links as a section with the keys "0", "1" and so on in channel order. Only the GUID
// goes out; readLinks sets the offset anew. Null links give an empty section, and without a
// sub-encoder the section is left out.
void addLinks(ITextEncoder* enc, LPCWSTR name, const OBJID* links, ULONG count) {
  ITextEncoder* sub = enc->CreateEncoder();
  if (!sub) return;
  for (ULONG i = 0; links && i < count; ++i) {
    const std::u16string key = qx::toUtf16(std::to_string(i));
    sub->AddValueString(key.c_str(), qx::guidToString(links[i].guid).c_str());
  }
  enc->AddSubHeader(name, sub);
  sub->Release();
}

// Takes over block.data, which GetData or GetModelData filled, and frees it; the caller must not
// use the block afterwards.
void addBlock(ITextEncoder* enc, LPCWSTR sizeKey, LPCWSTR dataKey, TOnLineDeviceBlock block) {
  enc->AddValueDword(sizeKey, block.size);
  enc->AddValue(TEXTKIND_HEX, dataKey, block.size, block.data, nullptr);
  CoTaskMemFree(block.data);
}

// The size key of a data block and its hex value agree and stay within the limit (a missing
// size is 0).
bool blockSizeFits(ITextDecoder* dec, LPCWSTR sizeKey, LPCWSTR dataKey) {
  DWORD size = 0;
  if (dec->GetValueDword(sizeKey, &size) != S_OK) return true;
  // The limit is tested before readBlock allocates that size: 1048576 bytes pass, 1048577 are
  // refused.
  if (size > kMaxTextBlock) return false;
  DWORD kind = 0, bytes = 0;
  // A call without a buffer asks just for the stored length. If the value is missing, only a size
  // of 0 agrees with it; a value longer than the size is accepted, and readBlock then asks for the
  // first size bytes.
  if (dec->GetValue(dataKey, &kind, 0, nullptr, &bytes) != S_OK) return size == 0;
  return size <= bytes;
}

// Allocates whatever size the text gives, so blockSizeFits must have accepted the same two keys
// before. On success the caller owns block->data and frees it with CoTaskMemFree. Bytes that
// GetValue does not deliver are zero, because the vector starts zeroed.
HRESULT readBlock(ITextDecoder* dec, LPCWSTR sizeKey, LPCWSTR dataKey, TOnLineDeviceBlock* block) {
  DWORD size = 0;
  if (dec->GetValueDword(sizeKey, &size) != S_OK) size = 0;
  std::vector<BYTE> bytes(size);
  DWORD kind = 0, got = 0;
  if (size) dec->GetValue(dataKey, &kind, size, bytes.data(), &got);
  block->size = size;
  // At least one byte is requested, so an empty block also gets a real pointer and null can only
  // mean that memory ran out.
  block->data = static_cast<BYTE*>(CoTaskMemAlloc(size ? size : 1));
  if (!block->data) return E_OUTOFMEMORY;
  if (size) std::memcpy(block->data, bytes.data(), size);
  return S_OK;
}

// Reads one block of links when its count is the object's; the first text that is no GUID
// ends the import with its error.
HRESULT readLinks(ITextDecoder* dec, LPCWSTR name, OBJID* links, ULONG count, IObjectIdFeatures* ids) {
  qx::ComPtr<ITextDecoder> sub = qx::ComPtr<ITextDecoder>::attach(dec->SubHeader(name));
  if (!sub) return S_OK;
  DWORD n = 0;
  // A section with a different number of entries than the object has channels is passed over
  // without an error, and the links stay as they were: 8 entries for 16 channels change nothing.
  if (FAILED(sub->GetCount(&n)) || n != count || !links) return S_OK;
  for (DWORD i = 0; i < n; ++i) {
    qx::WStringHolder value;
    if (sub->GetStringAt(i, nullptr, value.get()) != S_OK) return E_INVALIDARG;
    GUID g{};
    if (!qx::guidFromString(value.text(), &g)) return E_INVALIDARG;
    links[i].guid = g;
    links[i].offset = 0;
    if (!ids) return E_NOINTERFACE;
    // The text holds no offset. ResolveObjectId works on the link in place; if it fails, the link
    // keeps the GUID from the text with offset 0, and the import goes on.
    if (FAILED(ids->ResolveObjectId(&links[i], &links[i]))) links[i].offset = 0;
  }
  return S_OK;
}

}  // namespace

HRESULT TOnlineDeviceCollectorBase::GetTextProperty(ITextEncoder* pEncoder) {
  IOnLineDeviceTemplate* t = Template();
  if (!t || !pEncoder) return E_FAIL;
  {
    // SetTextProperty replaces the settings under the same lock, so an export cannot mix old and
    // new values. The lock ends before the base class adds its part.
    std::lock_guard lock(m_settingsLock);
    pEncoder->AddValueDword(u"DeviceTypeID", static_cast<DWORD>(t->GetDeviceTypeID()));
    pEncoder->AddValueString(u"IsInWorkShopSystem", t->GetIsInWorkShopSystem() ? u"Yes" : u"No");
    addLinks(pEncoder, u"Vibro_Ch", t->GetVibroChannels(), t->GetVibroCount());
    addLinks(pEncoder, u"Tacho_Ch", t->GetTachoChannels(), t->GetTachoCount());
    addLinks(pEncoder, u"Params_Ch", t->GetParamsChannels(), t->GetParamsCount());
    pEncoder->AddComment(u"Device model extra info");
    TOnLineDeviceBlock model{};
    if (SUCCEEDED(t->GetModelData(&model))) addBlock(pEncoder, u"DataSize_Model", u"DataArray_Model", model);
    if (!m_bNotInsideMachine) {
      // Makes the exported address the one in force, even if another was stored.
      ApplyAddressOverride();
      const TOnLineDeviceLink* link = t->GetLink();
      pEncoder->AddValueString(u"SerialNumber", t->GetSerialNumber());
      pEncoder->AddValueDword(u"Port", link->Port);
      pEncoder->AddValueDword(u"Address", link->Address);
      pEncoder->AddValueDword(u"Segment", link->Segment);
      pEncoder->AddValueDword(u"BaudRate", link->BaudRate);
      TOnLineDeviceBlock data{};
      if (SUCCEEDED(t->GetData(&data))) addBlock(pEncoder, u"DataSize", u"DataArray", data);
    }
  }
  TCollector::GetTextProperty(pEncoder);
  return S_OK;
}

HRESULT TOnlineDeviceCollectorBase::SetTextProperty(ITextDecoder* pDecoder) {
  // The result is kept to the end instead of being returned here, so the device's own values are
  // still read when the base class's part failed.
  const HRESULT base = TCollector::SetTextProperty(pDecoder);  // its failure fails the import
  if (!Template() || !pDecoder) return E_FAIL;
  // Sizes that the data do not back, or beyond the limit, change nothing.
  if (!blockSizeFits(pDecoder, u"DataSize_Model", u"DataArray_Model") ||
      (!m_bNotInsideMachine && !blockSizeFits(pDecoder, u"DataSize", u"DataArray")))
    return E_INVALIDARG;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  qx::ComPtr<IObjectIdFeatures> ids;
  // Without a container ids stays null, and readLinks then ends the import with E_NOINTERFACE at
  // the first link it has to resolve.
  if (c) c->QueryInterface(IID_IObjectIdFeatures, ids.put_void());
  {
    std::lock_guard lock(m_settingsLock);
    // The text is read into a copy of the settings, which replaces them only when all of it was
    // read: a bad GUID or block leaves the settings as they were, not half changed.
    qx::ComPtr<IMarshaledObject> settings;
    HRESULT hr = Template()->QueryInterface(IID_IMarshaledObject, settings.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IOnLineDeviceTemplate> copy;
    hr = settings->Clone(IID_IOnLineDeviceTemplate, copy.put_void());
    if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_FAIL;
    IOnLineDeviceTemplate* t = copy.get();
    DWORD type = 0;
    if (pDecoder->GetValueDword(u"DeviceTypeID", &type) == S_OK) t->SetDeviceTypeID(static_cast<LONG>(type));
    // The comparison is exact: any text other than "Yes" clears the flag, as "No" does.
    t->SetIsInWorkShopSystem(std::u16string_view(pDecoder->ValueString(u"IsInWorkShopSystem")) == u"Yes");
    hr = readLinks(pDecoder, u"Vibro_Ch", t->GetVibroChannels(), t->GetVibroCount(), ids.get());
    if (SUCCEEDED(hr)) hr = readLinks(pDecoder, u"Tacho_Ch", t->GetTachoChannels(), t->GetTachoCount(), ids.get());
    if (SUCCEEDED(hr)) hr = readLinks(pDecoder, u"Params_Ch", t->GetParamsChannels(), t->GetParamsCount(), ids.get());
    if (FAILED(hr)) return hr;
    TOnLineDeviceBlock model{};
    hr = readBlock(pDecoder, u"DataSize_Model", u"DataArray_Model", &model);
    if (FAILED(hr)) return hr;
    t->SetModelData(model);
    // The buffer still belongs to this method after SetModelData and is freed here.
    CoTaskMemFree(model.data);
    if (!m_bNotInsideMachine) {
      t->SetSerialNumber(pDecoder->ValueString(u"SerialNumber"));
      TOnLineDeviceLink* link = t->GetLink();
      DWORD v = 0;
      // A key that the text lacks leaves the value the copy took from the current settings.
      if (pDecoder->GetValueDword(u"Port", &v) == S_OK) link->Port = v;
      if (pDecoder->GetValueDword(u"Address", &v) == S_OK) link->Address = v;
      // Comes after the address from the text, so text exported from another machine cannot
      // displace the override.
      if (m_nAddressOverride != -1) link->Address = static_cast<ULONG>(m_nAddressOverride);
      if (pDecoder->GetValueDword(u"Segment", &v) == S_OK) link->Segment = v;
      if (pDecoder->GetValueDword(u"BaudRate", &v) == S_OK) link->BaudRate = v;
      TOnLineDeviceBlock data{};
      hr = readBlock(pDecoder, u"DataSize", u"DataArray", &data);
      if (FAILED(hr)) return hr;
      t->SetData(data);
      CoTaskMemFree(data.data);
    }
    // This is the step that changes the live settings; an error return before it merely drops the
    // copy.
    hr = settings->Assign(copy.get());
    if (FAILED(hr)) return hr;
  }
  // The lock's block has ended before the stream is written. A failed save is reported ahead of
  // the base class's failure.
  const HRESULT hr = Save();
  return FAILED(hr) ? hr : base;
}

// ---- baud rates ----

HRESULT TOnlineDeviceCollectorBase::MakeBaudRateList(const ULONG* values, const char16_t* const* texts, ULONG count) {
  // The list is made once and then reused. It reaches the member only after it has been filled, so
  // a failed creation leaves the member null and the next call tries again.
  if (m_pBaudRates) return S_OK;
  qx::ComPtr<IEnumArray> list;
  const HRESULT hr = CoCreateInstance(CLSID_EnumArray, nullptr, kInProcess, IID_IEnumArray, list.put_void());
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count; ++i) list->Add(values[i], const_cast<LPWSTR>(texts[i]));
  m_pBaudRates = std::move(list);
  return S_OK;
}

// The caller gets a reference of its own to the list this object keeps, and must release it. On
// failure the output is null.
HRESULT TOnlineDeviceCollectorBase::getEnumBaudRates(IEnumArray** ppList) {
  if (!ppList) return E_INVALIDARG;
  *ppList = nullptr;
  const HRESULT hr = CreateBaudRateList();
  if (FAILED(hr)) return hr;
  if (!m_pBaudRates) return E_FAIL;
  *ppList = m_pBaudRates.get();
  (*ppList)->AddRef();
  return S_OK;
}

// ---- the collector manager ----

HRESULT TOnlineDeviceCollectorBase::getBusinessObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const HRESULT hr = LoadBusinessData();
  if (FAILED(hr)) return hr;
  // LoadBusinessData can succeed without a manager, when the container is not in working mode; the
  // caller is told so with E_NOTIMPL.
  if (!m_pManager) return E_NOTIMPL;
  return m_pManager->QueryInterface(riid, ppv);
}

// Collects the port, driver factory, converters, writer and manager in local smart pointers and
// moves the manager to its member at the very end. An early return therefore releases what was
// made so far and leaves the object as if nothing had been tried.
HRESULT TOnlineDeviceCollectorBase::LoadBusinessData() {
  if (m_pManager) {
    // The manager talks to the link it was made with: once another port, address or baud rate
    // is saved, the next caller gets a manager of its own for it.
    ApplyAddressOverride();
    IOnLineDeviceTemplate* t = Template();
    // The comparison covers the whole link, so a change of segment replaces the manager too. An
    // unchanged link keeps the running one.
    if (!t || std::memcmp(t->GetLink(), &m_ManagerLink, sizeof m_ManagerLink) == 0) return S_OK;
    ReleaseManager();
  }
  if (m_bManagerReady) return S_OK;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  qx::ComPtr<IContainerMode> modes;
  HRESULT hr = c->QueryInterface(IID_IContainerMode, modes.put_void());
  if (FAILED(hr)) return hr;
  DWORD mode = 0;
  hr = modes->getMode(&mode);
  if (FAILED(hr)) return hr;
  // Outside working mode this is a success without a manager. m_bManagerReady stays false, so a
  // later call in working mode still builds one.
  if (mode != kWorkingMode) return S_OK;
  IOnLineDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  try {
    TOnLineDeviceLink* link = t->GetLink();
    qx::ComPtr<IUnknown> port;
    // For a class without such a port, port stays null and is passed to the manager's Initialize
    // as null.
    if (HasProfibusPort()) {
      qx::ComPtr<IProfibusCfg> cfg;
      hr = CoCreateInstance(CLSID_CProfibusCfg_Impl, nullptr, kInProcess, IID_IProfibusCfg, cfg.put_void());
      if (FAILED(hr)) return hr;
      hr = cfg->QueryInterface(IID_IUnknown, port.put_void());
      if (FAILED(hr)) return hr;
      cfg->SetOwnAddress(125);
      cfg->SetBaudRate(link->BaudRate);
      cfg->SetCharCount(268);
      cfg->SetTimeoutConst(5);
      cfg->SetComPort(link->Port);
      cfg->SetNoPort(0);
    }
    // One bit per channel: bits 0 to 15 for vibration, 16 to 18 for tacho, with bit 19 set in
    // advance. The limits 16 and 3 keep the groups from running into each other. With 16 vibration
    // and 3 tacho channels the mask is 0x80000 | 0xFFFF | 0x70000 = 0xFFFFF; with 2 and 1 it is
    // 0x90003.
    ULONG mask = 0x80000;
    for (ULONG i = 0; i < GetVibroChannelCount() && i < 16; ++i) mask |= 1u << i;
    for (ULONG i = 0; i < GetTachoChannelCount() && i < 3; ++i) mask |= 1u << (16 + i);
    qx::ComPtr<IIntScalar> scalar;
    hr = CoCreateInstance(CLSID_IntScalar, nullptr, kInProcess, IID_IIntScalar, scalar.put_void());
    if (FAILED(hr)) return hr;
    scalar->SetValue(mask);

    qx::ComPtr<IZeltDev_DriverFactory> factory;
    const LPCWSTR server = GetServerName();
    // Null selects a driver factory inside this process; any other value names the computer to
    // activate it on. TCollectorQXSCADA answers an empty string, not null, when its search fails,
    // and so ends at the test for an empty name instead of falling back to a local factory.
    if (!server) {
      hr = CoCreateInstance(GetDriverFactoryClsid(), nullptr, kInProcess, IID_IZeltDev_DriverFactory,
                            factory.put_void());
      if (FAILED(hr)) {
        const std::u16string text = errorDescription();
        XCHECK::_THROW_TXCheck(hr, kConnectFailed, kCaptionObject, text.c_str());
      }
    } else {
      // A server must be named: an empty name would activate on this computer.
      if (!*server) XCHECK::ThrowErrorRecord(kWarning, kConnectFailed, kCaptionObject, E_INVALIDARG, nullptr);
      // COSERVERINFO takes a pointer to writable text, so the name is copied; the copy lives until
      // after the activation.
      std::u16string name = server;
      COSERVERINFO info{};
      info.pwszName = name.data();
      MULTI_QI qi{&IID_IZeltDev_DriverFactory, nullptr, S_OK};
      hr = CoCreateInstanceEx(GetDriverFactoryClsid(), nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &qi);
      // The activation as a whole can succeed while the one requested interface has failed, so the
      // interface's own result is taken as well.
      if (SUCCEEDED(hr) && FAILED(qi.hr)) hr = qi.hr;
      if (FAILED(hr) || !qi.pItf) {
        if (qi.pItf) qi.pItf->Release();
        const std::u16string text = errorDescription();
        XCHECK::ThrowErrorRecord(kWarning, kConnectFailed, kCaptionObject, FAILED(hr) ? hr : E_NOINTERFACE,
                                 text.c_str());
      }
      // attach takes over the reference that CoCreateInstanceEx returned, without adding another.
      factory = qx::ComPtr<IZeltDev_DriverFactory>::attach(static_cast<IZeltDev_DriverFactory*>(qi.pItf));
    }

    qx::ComPtr<IZeltDev_Converter> converters[5];
    // The order must match the enum below, whose values index converters: params ED 0, config 1,
    // inspection 2, orbit 3, trend 4.
    const CLSID* classes[5] = {&GetParamsEDConverterClsid(), &GetConfigConverterClsid(),
                               &GetInspectionConverterClsid(), &GetOrbitConverterClsid(), &GetTrendConverterClsid()};
    for (int i = 0; i < 5; ++i) {
      // GUID_NULL says that the class has no such converter. Its pointer stays null, the loops
      // below skip it and the manager is given null. TCollectorQXSCADA names none of the five.
      if (*classes[i] == GUID_NULL) continue;
      hr = CoCreateInstance(*classes[i], nullptr, kInProcess, IID_IZeltDev_Converter, converters[i].put_void());
      if (FAILED(hr)) return hr;
    }
    enum { kParamsED, kConfig, kInspection, kOrbit, kTrend };
    // These three are given the container and this object as owner; the params ED and config
    // converters are not bound. The bound helpers hold references to this object until the manager
    // is released.
    for (int i : {kInspection, kOrbit, kTrend}) {
      if (!converters[i]) continue;
      hr = bindToObject(converters[i].get(), c.get(), static_cast<IUnknownContainerObject*>(this));
      if (FAILED(hr)) return hr;
    }
    qx::ComPtr<ISurveyGatherDAO> writer;
    hr = CoCreateInstance(CLSID_SurveyGatherDAO, nullptr, kInProcess, IID_ISurveyGatherDAO, writer.put_void());
    if (FAILED(hr)) return hr;
    hr = bindToObject(writer.get(), c.get(), static_cast<IUnknownContainerObject*>(this));
    if (FAILED(hr)) return hr;
    const LANGID language = resourceLanguage();
    // The inspection converter is in both groups, and is bound to its owner before it is
    // initialized.
    for (int i : {kParamsED, kConfig, kInspection}) {
      if (!converters[i]) continue;
      hr = converters[i]->Initialize(language, 0);
      if (FAILED(hr)) return hr;
    }
    // link points into the template, so the address written here is the one that mgr->Initialize
    // reads below.
    ApplyAddressOverride();

    // From here on a failure leaves no manager; "ready" is set only once all of it succeeded,
    // so that a later call tries again.
    qx::ComPtr<IUnknown> manager;
    hr = CoCreateInstance(CLSID_CSurveyGatherOb_Impl, nullptr, kInProcess, IID_IUnknown, manager.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<ISurveyGather_Mgr> mgr;
    qx::ComPtr<ISurveyGather_Mgr2> mgr2;
    qx::ComPtr<ISurveyGather_EventSource> events;
    hr = manager->QueryInterface(IID_ISurveyGather_Mgr, mgr.put_void());
    if (SUCCEEDED(hr)) hr = manager->QueryInterface(IID_ISurveyGather_Mgr2, mgr2.put_void());
    if (SUCCEEDED(hr)) hr = manager->QueryInterface(IID_ISurveyGather_EventSource, events.put_void());
    if (FAILED(hr)) return hr;
    hr = mgr->Initialize(port.get(), static_cast<BYTE>(link->Segment), static_cast<BYTE>(link->Address),
                         &IID_IZeltDev_DriverFactory, factory.get(), &IID_IZeltDev_Converter,
                         converters[kInspection].get(), converters[kParamsED].get(), converters[kConfig].get(),
                         &IID_ISurveyGatherDAO, writer.get(), scalar.get(), nullptr,
                         nullptr, language);
    if (SUCCEEDED(hr))
      hr = mgr2->Initialize2(&IID_IZeltDev_Converter, converters[kOrbit].get(), converters[kTrend].get());
    // Each step runs only if the one before succeeded. The handler is connected last, to a manager
    // that has been given its factory, converters and writer.
    if (SUCCEEDED(hr)) hr = events->Advise(SURVEYGATHER_HANDLER_SERVER, m_pHandler.get());
    if (FAILED(hr)) {
      // Initialize may have started work before a later step failed, so the manager is finalized
      // before its last reference goes.
      mgr->Finalize();
      return hr;
    }
    m_pManager = std::move(manager);
    // Remembers the link as the manager received it, for the comparison at the next call.
    m_ManagerLink = *link;
    m_bManagerReady = true;
    return S_OK;
  } catch (const XCHECK::TXCheck& x) {
    // No exception leaves this method. Failed checks and error records are reported on behalf of
    // this object and returned as their result codes; anything else becomes E_UNEXPECTED.
    x.WriteError(Evt(), 0);
    return x.hResult();
  } catch (const XCHECK::TErrorRecord& r) {
    const std::u16string path = ObjectPath();
    XCHECK::ReportErrorRecord(static_cast<IUnknownContainerObject*>(this), r, path.c_str());
    return r.hResult();
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- channel configuration ----

namespace {

// The template of an object opened as IDataStorage, or null.
template <class I>
qx::ComPtr<I> templateOf(IObjectContainer* c, const OBJID& id) {
  qx::ComPtr<IDataStorage> ds;
  qx::ComPtr<I> t;
  if (FAILED(c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0)) || !ds) return t;
  // The result needs no test: on failure t stays null, and the callers check for that.
  ds->GetDataTemplate(QX_UUIDOF(I), t.put_void());
  return t;
}

// The one child of that class below the point; false for none or more than one.
bool onlyChildOf(IObjectContainer* c, const OBJID& point, const CLSID& clsid, OBJID* child) {
  qx::ObjInfoHolder info;
  if (FAILED(c->FindSubChildren(&point, &clsid, nullptr, 0, F_OBJINFO_OBJID, info.get()))) return false;
  if (info->nCount != 1 || !info->aObjectId) return false;
  *child = info->aObjectId[0];
  return true;
}

// The settings of each linked channel (numbered from 1): the point's properties and those of its
// one signal child of that class; a channel whose link or signal cannot be read is skipped.
template <typename SignalProps, typename Settings, typename Set>
HRESULT addChannelSettings(IObjectContainer* c, IObjectIdFeatures* ids, OBJID* links, ULONG count,
                           const CLSID& signalClass, const CLSID& settingsClass, const Set& set) {
  for (ULONG i = 0; links && i < count; ++i) {
    // A skipped channel does not shift the ones after it, as the number comes from the index: the
    // link at index 3 is channel 4 even when index 1 is unused.
    if (isInvalid(links[i])) continue;
    OBJID point{}, signal{};
    // Resolved into a local, so the stored link is not altered by reading the configuration.
    if (FAILED(ids->ResolveObjectId(&links[i], &point))) continue;
    auto pointProps = templateOf<IZeltDict_PointProp>(c, point);
    if (!onlyChildOf(c, point, signalClass, &signal)) continue;
    auto signalProps = templateOf<SignalProps>(c, signal);
    if (!pointProps || !signalProps) continue;
    qx::ComPtr<Settings> s;
    const HRESULT hr = CoCreateInstance(settingsClass, nullptr, CLSCTX_SERVER, QX_UUIDOF(Settings), s.put_void());
    // Unlike an unreadable point, a settings object that cannot be created is not skipped: it ends
    // the whole configuration with its error.
    if (FAILED(hr)) return hr;
    s->SetPointProps(pointProps.get());
    s->SetSignalProps(signalProps.get());
    set(i + 1, s.get());
  }
  return S_OK;
}

}  // namespace

// Builds a new configuration object at each call from the stored links. It needs the container and
// the template but neither the manager nor working mode.
HRESULT TOnlineDeviceCollectorBase::GetCfgByDeviceCannels(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  IOnLineDeviceTemplate* t = Template();
  if (!c || !t) return E_FAIL;
  qx::ComPtr<ISurveyGather_SysCfg> cfg;
  HRESULT hr = CoCreateInstance(CLSID_CSurveyGather_SysCfg_Impl, nullptr, CLSCTX_SERVER, IID_ISurveyGather_SysCfg,
                                cfg.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectIdFeatures> ids;
  hr = c->QueryInterface(IID_IObjectIdFeatures, ids.put_void());
  if (FAILED(hr)) return hr;

  // A link whose point or signal cannot be read is left out of the configuration; the stored
  // link is kept (a point that is missing for the moment must not lose its channel at the next
  // save).
  hr = addChannelSettings<IZeltDict_WaveProp2, ISurveyGather_WavePoint_Settings>(
      c.get(), ids.get(), t->GetVibroChannels(), std::min<ULONG>(GetVibroChannelCount(), t->GetVibroCount()),
      CLSID_RetentionWave, CLSID_CSurveyGather_WavePoint_Settings_Impl,
      [&](ULONG channel, IUnknown* settings) { return cfg->SetVibroChannel(channel, settings); });
  if (FAILED(hr)) return hr;
  // Tacho channels take the same way with other types: the point's signal must be its single
  // CLSID_RetentionParam child, where a vibration channel needs a single CLSID_RetentionWave.
  hr = addChannelSettings<IZeltDict_ParamProp, ISurveyGather_Point_Settings>(
      c.get(), ids.get(), t->GetTachoChannels(), std::min<ULONG>(GetTachoChannelCount(), t->GetTachoCount()),
      CLSID_RetentionParam, CLSID_CSurveyGather_Point_Settings_Impl,
      [&](ULONG channel, IUnknown* settings) { return cfg->SetTachoChannel(channel, settings); });
  if (FAILED(hr)) return hr;
  return cfg->QueryInterface(riid, ppv);
}

// ---- end ----

void TOnlineDeviceCollectorBase::ReleaseManager() {
  // The manager is taken out of the member first, so a call that comes back during the shutdown
  // finds none, and a second ReleaseManager, as after ContainerClosing and then FinalRelease,
  // returns at once.
  qx::ComPtr<IUnknown> manager = std::move(m_pManager);
  m_bManagerReady = false;
  if (!manager) return;
  qx::ComPtr<ISurveyGather_EventSource> events;
  // The handler is disconnected before Finalize stops the manager. Each of the two steps is left
  // out if its interface is not available, without holding up the other.
  if (SUCCEEDED(manager->QueryInterface(IID_ISurveyGather_EventSource, events.put_void())))
    events->Unadvise(SURVEYGATHER_HANDLER_SERVER);
  qx::ComPtr<ISurveyGather_Mgr> mgr;
  if (SUCCEEDED(manager->QueryInterface(IID_ISurveyGather_Mgr, mgr.put_void()))) mgr->Finalize();
}

HRESULT TOnlineDeviceCollectorBase::ContainerClosing(IObjectContainer*) {
  // The manager's converters and writer hold this object: without this, the object, the manager
  // and its threads would outlive the container.
  ReleaseManager();
  return S_OK;
}

void TOnlineDeviceCollectorBase::FinalRelease() {
  // The manager goes first because it has m_pHandler registered for its events; the handler can be
  // dropped after that, and the base class ends last.
  ReleaseManager();
  m_pHandler.reset();
  TCollector::FinalRelease();
}

// ---- the classes ----

namespace {
// The two arrays run in parallel, and the count passed to MakeBaudRateList must match their
// length. The first rate is also the default of a new link.
const ULONG kBaudRates[] = {115200};
const char16_t* const kBaudRateTexts[] = {u"115200 "};
}  // namespace

// The concrete classes mostly supply class ids; LoadBusinessData in the base class does the
// creating.
const CLSID& TCollectorDRK410::GetDriverFactoryClsid() { return CLSID_ZeltDev_410_DriverFactory_Impl; }
const CLSID& TCollectorDRK410::GetParamsEDConverterClsid() { return CLSID_CParamsEDConverterDRK41x_Impl; }
const CLSID& TCollectorDRK410::GetConfigConverterClsid() { return CLSID_CCfgConverter410_Impl; }
const CLSID& TCollectorDRK410::GetInspectionConverterClsid() { return CLSID_DeviceConverterInsp410; }
const CLSID& TCollectorDRK410::GetOrbitConverterClsid() { return CLSID_DeviceConverterOrbit410; }
const CLSID& TCollectorDRK410::GetTrendConverterClsid() { return CLSID_DeviceConverterTrend410; }
HRESULT TCollectorDRK410::CreateBaudRateList() { return MakeBaudRateList(kBaudRates, kBaudRateTexts, 1); }

const CLSID& TCollectorDRK411::GetDriverFactoryClsid() { return CLSID_ZeltDev_411_DriverFactory_Impl; }
const CLSID& TCollectorDRK411::GetConfigConverterClsid() { return CLSID_CCfgConverter411_Impl; }
const CLSID& TCollectorDRK411::GetInspectionConverterClsid() { return CLSID_DeviceConverterInsp411; }
const CLSID& TCollectorDRK411::GetOrbitConverterClsid() { return CLSID_DeviceConverterOrbit411; }
const CLSID& TCollectorDRK411::GetTrendConverterClsid() { return CLSID_DeviceConverterTrend411; }

// The driver factory of this class is activated on the computer that GetServerName finds.
// GUID_NULL below tells the base class to create no converter of that kind.
const CLSID& TCollectorQXSCADA::GetDriverFactoryClsid() { return CLSID_ShopServerDriverFactory; }
const CLSID& TCollectorQXSCADA::GetParamsEDConverterClsid() { return GUID_NULL; }
const CLSID& TCollectorQXSCADA::GetConfigConverterClsid() { return GUID_NULL; }
const CLSID& TCollectorQXSCADA::GetInspectionConverterClsid() { return GUID_NULL; }
const CLSID& TCollectorQXSCADA::GetOrbitConverterClsid() { return GUID_NULL; }
const CLSID& TCollectorQXSCADA::GetTrendConverterClsid() { return GUID_NULL; }
// Makes an empty list rather than none, since getEnumBaudRates fails when there is no list. A new
// link then keeps its default rate.
HRESULT TCollectorQXSCADA::CreateBaudRateList() { return MakeBaudRateList(nullptr, nullptr, 0); }

// Gives -1, the value for "no override", when the text yields no number. Numbers above 0x7FFFFFFF
// are turned away because they would become negative as a LONG: 4294967295 would read as -1, and
// 2147483648 likewise fits no LONG.
LONG MachineNumberOf(const char16_t* text) {
  ULONG n = 0;
  if (FAILED(qx::textCodeNumber(text, &n)) || n > 0x7FFFFFFFu) return -1;
  return static_cast<LONG>(n);
}

// Takes the device address from the text code of the machine above this object. If the container,
// the machine, its template or a number in the code is missing, the answer is -1 and the stored
// address is used.
LONG TCollectorQXSCADA::GetAddressOverride() {
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return -1;
  const OBJID self = GetCreationData()->objid;
  OBJID machine{};
  if (c->FindSubParent(&self, &CLSID_MachineNode, nullptr, &machine) != S_OK) return -1;
  auto t = templateOf<IStructTemplate>(c.get(), machine);
  if (!t) return -1;
  return MachineNumberOf(t->GetTextCode());
}

// Finds the proxy object nearest above this monitor and returns the computer name stored in it. A
// name once found is kept and returned without another search. Failures are reported here and give
// an empty string, not null, which LoadBusinessData relies on.
LPCWSTR TCollectorQXSCADA::GetServerName() {
  if (!m_ServerName.empty()) return m_ServerName.c_str();
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  try {
    if (!c) XCHECK::_THROW_TXCheck(E_FAIL, kInternalError, kCaptionCurrentData, u"Finding objidServer 1");
    OBJID at = GetCreationData()->objid;
    OBJID server = INVALID_OBJID;
    for (;;) {
      OBJID parent{};
      // Each round looks through the children of the next parent up, so a proxy beside the monitor
      // wins over one further away. For a monitor in a machine in a shop in a plant, the children
      // of the machine, then the shop, then the plant are searched.
      XCHECK::CHECK(c->GetParent(&at, &parent), kInternalError, kCaptionCurrentData, u"Finding objidServer 1");
      qx::ObjInfoHolder children;
      XCHECK::CHECK(c->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get()), kInternalError,
                    kCaptionCurrentData, u"Finding objidServer 2");
      for (DWORD i = 0; i < children->nCount; ++i) {
        if (children->aClassId[i] == CLSID_HUBX2Proxy) {
          server = children->aObjectId[i];
          // If one level holds several proxies, the first in the container's order is taken.
          break;
        }
      }
      if (!isInvalid(server)) break;
      GUID parentClass{};
      XCHECK::CHECK(c->GetObjectClass(&parent, &parentClass), kInternalError, kCaptionCurrentData,
                    u"Finding objidServer 3");
      // The plant node is the last level; its own children have been searched by now, and server
      // stays invalid if none was a proxy.
      if (parentClass == CLSID_PlantNode) break;
      at = parent;
    }
    if (isInvalid(server))
      XCHECK::ThrowErrorRecord(kWarning, kNoServerObject, kCaptionCurrentData, E_INVALIDARG, nullptr);
    qx::ComPtr<IDataStorage> ds;
    XCHECK::CHECK(c->OpenObject(&server, nullptr, IID_IDataStorage, ds.put_void(), 0), kInternalError,
                  kCaptionCurrentData, u"pCont->OpenObject(&objidServer)");
    qx::ComPtr<IHUBX2ProxyTemplate> t;
    XCHECK::CHECK(ds->GetDataTemplate(IID_IHUBX2ProxyTemplate, t.put_void()), kInternalError, kCaptionCurrentData,
                  u"pDataStorage->GetDataTemplate(&IID_IHUBX2ProxyTemplate)");
    const LPCWSTR name = t->GetCompName();
    if (!name || !*name) XCHECK::ThrowErrorRecord(kWarning, kNoServerName, kCaptionCurrentData, E_INVALIDARG, nullptr);
    // Copies the text, so the name stays valid after the template and its storage are released at
    // the end of this block.
    m_ServerName = name;
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(Evt(), 0);
  } catch (const XCHECK::TErrorRecord& r) {
    const std::u16string path = ObjectPath();
    XCHECK::ReportErrorRecord(static_cast<IUnknownContainerObject*>(this), r, path.c_str());
  } catch (...) {
  }
  return m_ServerName.c_str();
}

}  // namespace surveygatherclass
