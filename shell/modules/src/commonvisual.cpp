// The common visual objects module: the shared status items by name and the "EXIT" action.
#include "commonvisual.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "qxutilcls/textcoder.h"

namespace {

// Builds the shared status bar items from the COMMON_STATUS section of the module's settings,
// hands them out by name, and closes the host form when the EXIT action fires. AfterCreate obtains
// and locks the host modules it needs, pushes the EXIT handler and fills registry_ from the
// settings text. The lookup methods read registry_ until closing begins. BeforeDestroy then drops
// the live objects, writes registry_ back as settings text and returns the modules. An entry can
// sit in registry_ without an object: it is saved but cannot be looked up.
#define CV_TRACE(fn, what) "[qxmodules.dll [VisualObjects [" fn "] ] ] - " what
// The report texts name the method and the call that failed. Only this one goes to
// FatalInternalError; the rest go to ShowInternalError, after which the module carries on with
// what it has. CV_TRACE joins adjacent literals, so both arguments must be string literals.
constexpr const char* kTraceCvNew =
    CV_TRACE("UserCommonVisualObjects::CreateInstance", "( new UserCommonVisualObjects( pUnknownOther ); )");
constexpr const char* kTraceCvNoDecoder =
    CV_TRACE("UserCommonVisualObjects::AfterCreate", "CoCreateInstance( CLSID_TextDecoder, ...");
constexpr const char* kTraceCvNoModule =
    CV_TRACE("UserCommonVisualObjects::AfterCreate", "m_pMainObject->GetModuleInterface( ... )");
constexpr const char* kTraceCvNoStatus =
    CV_TRACE("UserCommonVisualObjects::AfterCreate", "VData->GetSubHeader( L\"COMMON_STATUS\", ... )");
constexpr const char* kTraceCvEntry =
    CV_TRACE("UserCommonVisualObjects::AfterCreate", "VStatus->GetSubHeaderAt( i, ... )");
constexpr const char* kTraceCvType = CV_TRACE("UserCommonVisualObjects::AfterCreate", "VItem->GetValueString( L\"TYPE\", ... )");
constexpr const char* kTraceCvInsert = CV_TRACE("UserCommonVisualObjects::AfterCreate", "pStatusBar->Insert( ... )");
constexpr const char* kTraceCvNoEncoder =
    CV_TRACE("UserCommonVisualObjects::BeforeDestroy", "CoCreateInstance( CLSID_TextEncoder, ...");
#undef CV_TRACE

// Takes ownership of the text: copies it, frees the buffer and clears the struct, so a second call
// yields an empty string instead of a double free. A null text becomes an empty string.
std::u16string TakeCvText(WSTRING_tag& t) {
  std::u16string s = t.pszText ? std::u16string(t.pszText) : std::u16string();
  CoTaskMemFree(t.pszText);
  t = {};
  return s;
}

// The match is exact and case-sensitive: "LEFT" gives 3, while "left" or an empty text gives 0.
// AlignText must stay the inverse of this mapping, since BeforeDestroy saves the alignment through
// it.
int32_t AlignCode(const std::u16string& align) {
  if (align == u"LEFT") return 3;
  if (align == u"RIGHT") return 4;
  if (align == u"CLIENT") return 5;
  return 0;
}

const char16_t* AlignText(int32_t code) {
  switch (code) {
    case 3: return u"LEFT";
    case 4: return u"RIGHT";
    case 5: return u"CLIENT";
    default: return u"";
  }
}

// The settings calls a status item of either kind answers.
template <class Item>
void SetUpStatusItem(Item* item, int32_t width, int32_t align) {
  item->SetWidth(width);
  item->SetParam(1, align);
  item->SetFlags(3);
  item->SetCaption(u" ");
  item->CreateControl();
}

}  // namespace

// Running out of memory is the one failure reported as fatal; other failure codes are simply
// returned to the caller.
HRESULT CreateUserCommonVisualObjects(IUnknown* pUnkOuter, TUnknown** ppObj) {
  const HRESULT hr = CreateFrameworkObject<UserCommonVisualObjects>(pUnkOuter, ppObj);
  if (hr == E_OUTOFMEMORY) qx::fw::FatalInternalError(kTraceCvNew);
  return hr;
}

// Room for 16 entries avoids early reallocations; it is not a limit, and registry_ grows beyond it
// if the settings hold more.
UserCommonVisualObjects::UserCommonVisualObjects(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) { registry_.reserve(16); }

UserCommonVisualObjects::~UserCommonVisualObjects() = default;

HRESULT UserCommonVisualObjects::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserEventHandler)) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserCommonVisualObjects))
    return ReturnInterface(static_cast<IUserCommonVisualObjects*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

// Keep this list in step with the interfaces answered in NondelegatingQueryInterface.
HRESULT UserCommonVisualObjects::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IUserEventHandler) || IsEqualIID(riid, IID_IUserCommonVisualObjects)) return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

HRESULT UserCommonVisualObjects::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  BaseModule::AfterCreate(pForm, pMainObject);
  IUserModuleInteraction* host = Host();
  // A module that is not there is reported and left out; the others are still served.
  auto get = [host](const char16_t* name, REFIID riid, auto& module, qx::ComPtr<IUserModuleReferenses>& lock) {
    // The module and its lock are obtained together or both left null, so later code only has to
    // test the module pointer.
    if (!host || host->GetModuleInterface(name, riid, module.put_void()) != S_OK || !module ||
        module->QueryInterface(IID_IUserModuleReferenses, lock.put_void()) != S_OK || !lock) {
      module.reset();
      lock.reset();
      qx::fw::ShowInternalError(kTraceCvNoModule);
      return;
    }
    // Balanced by ReleaseReference in GiveBack; a non-null lock pointer is the record that this
    // call was made.
    lock->Lock();
  };

  qx::ComPtr<ITextDecoder> data;
  if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, data.put_void())) ||
      !data) {
    data.reset();
    qx::fw::ShowInternalError(kTraceCvNoDecoder);
  } else {
    data->SetText(ConfigText().c_str() ? ConfigText().c_str() : u"");
  }

  qx::ComPtr<IUserEventHandler> own;
  // The nondelegating query returns this object's own handler even when an outer object controls
  // its identity.
  NondelegatingQueryInterface(IID_IUserEventHandler, own.put_void());
  get(u"CONFIG_ACTION", IID_IUserAction, action_, actionLock_);
  if (action_) action_->AddAction(u"EXIT");
  get(u"MAINMENU", IID_IUserMenu, menu_, menuLock_);
  get(u"STATUSBAR", IID_IUserStatusBar, statusBar_, statusLock_);
  get(u"PROPPAGES", IID_IUserPropPages, pages_, pagesLock_);
  // The action module's stack holds its own reference on the handler.
  if (action_ && action_->PushAction(u"EXIT", u"", own.get(), &exitCookie_) == S_OK) exitPushed_ = true;

  // Has to follow the STATUSBAR request: without statusBar_ the entries would be registered with
  // no objects behind them.
  if (data) ReadCommonStatus(data.get());
  return S_OK;
}

void UserCommonVisualObjects::ReadCommonStatus(ITextDecoder* data) {
  qx::ComPtr<ITextDecoder> status;
  if (data->GetSubHeader(u"COMMON_STATUS", status.put()) != S_OK || !status) {
    qx::fw::ShowInternalError(kTraceCvNoStatus);
    return;
  }
  DWORD count = 0;
  status->GetCount(&count);
  LONG position = 0;  // the items stand on the bar in the order of their entries
  for (DWORD i = 0; i < count; ++i) {
    WSTRING_tag name{};
    qx::ComPtr<ITextDecoder> entry;
    if (status->GetSubHeaderAt(i, &name, entry.put()) != S_OK || !entry) {
      // A plain value (or anything else) among the objects: no object of it.
      CoTaskMemFree(name.pszText);
      qx::fw::ShowInternalError(kTraceCvEntry);
      continue;
    }
    tagObjectItem item;
    item.Name = TakeCvText(name);
    WSTRING_tag type{};
    // The text is freed on both paths: by TakeCvText on success, by the else branch otherwise.
    if (entry->GetValueString(u"TYPE", &type) == S_OK) item.Type = TakeCvText(type);
    else CoTaskMemFree(type.pszText);
    const bool text = item.Type == u"LABEL", progress = item.Type == u"PROGRESS";
    if (text || progress) {
      WSTRING_tag align{};
      if (entry->GetValueString(u"ALIGN", &align) == S_OK) item.Align = AlignCode(TakeCvText(align));
      else CoTaskMemFree(align.pszText);
      LONG width = 0;
      if (entry->GetValueLong(u"MIN_WIDTH", &width) == S_OK) item.MinWidth = width;
      const GUID& kind = text ? CLSID_UserStatusBarTextItem : CLSID_UserStatusBarProgressItem;
      qx::ComPtr<IUnknown> object;
      // Without a status bar the entry is still registered, so its settings survive, and nothing
      // more is reported because AfterCreate already did so.
      if (statusBar_ && statusBar_->Insert(position, item.Name.c_str(), kind, IID_IUnknown,
                                           object.put_void()) == S_OK &&
          object) {
        if (text) {
          qx::ComPtr<IUserStatusBarTextItem> t;
          if (object->QueryInterface(IID_IUserStatusBarTextItem, t.put_void()) == S_OK && t)
            SetUpStatusItem(t.get(), item.MinWidth, item.Align);
        } else {
          qx::ComPtr<IUserStatusBarProgressItem> p;
          if (object->QueryInterface(IID_IUserStatusBarProgressItem, p.put_void()) == S_OK && p)
            SetUpStatusItem(p.get(), item.MinWidth, item.Align);
        }
        // Kind and Object are filled in only once the bar has accepted the item.
        item.Kind = kind;
        item.Object = std::move(object);
        // Advances only for inserted items, so skipped entries leave no gap: a LABEL, an unknown
        // type and a PROGRESS at i = 0, 1, 2 put the two items at positions 0 and 1.
        ++position;
      } else if (statusBar_) {
        qx::fw::ShowInternalError(kTraceCvInsert);
      }
    } else {
      // Neither kind: kept for the settings, never handed out.
      qx::fw::ShowInternalError(kTraceCvType);
      LONG width = 0;
      if (entry->GetValueLong(u"MIN_WIDTH", &width) == S_OK) item.MinWidth = width;
    }
    registry_.push_back(std::move(item));
  }
}

// Undoes the Lock made in AfterCreate; does nothing for a module that was not obtained.
void UserCommonVisualObjects::GiveBack(qx::ComPtr<IUserModuleReferenses>& lock) {
  if (lock) lock->ReleaseReference();
  lock.reset();
}

HRESULT UserCommonVisualObjects::BeforeDestroy() {
  // The items go with the status bar; the module keeps its registry for the settings.
  for (tagObjectItem& item : registry_) item.Object.reset();
  // The action module is left until last, because PopAction below still needs it.
  GiveBack(menuLock_);
  menu_.reset();
  GiveBack(statusLock_);
  statusBar_.reset();
  GiveBack(pagesLock_);
  pages_.reset();

  // Two levels: body collects one sub-header per item, and settings wraps the whole body under
  // COMMON_STATUS, the layout ReadCommonStatus expects.
  qx::ComPtr<ITextEncoder> settings, body;
  if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder,
                              settings.put_void())) ||
      !settings ||
      FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, body.put_void())) ||
      !body) {
    // The settings go back as they came.
    qx::fw::ShowInternalError(kTraceCvNoEncoder);
  } else {
    // Entries without an object are written too, since only their name, type, alignment and width
    // are needed.
    for (const tagObjectItem& item : registry_) {
      qx::ComPtr<ITextEncoder> entry;
      if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder,
                                  entry.put_void())) ||
          !entry)
        continue;
      entry->AddValueString(u"TYPE", item.Type.c_str());
      entry->AddValueString(u"ALIGN", AlignText(item.Align));
      entry->AddValueLong(u"MIN_WIDTH", item.MinWidth);
      WSTRING_tag text{};
      if (entry->GetText(&text) == S_OK) body->AddSubHeaderText(item.Name.c_str(), text.pszText ? text.pszText : u"");
      CoTaskMemFree(text.pszText);
    }
    WSTRING_tag bodyText{};
    body->GetText(&bodyText);
    settings->AddSubHeaderText(u"COMMON_STATUS", bodyText.pszText ? bodyText.pszText : u"");
    CoTaskMemFree(bodyText.pszText);
    WSTRING_tag text{};
    // The stored settings are replaced only when the encoder delivers a text.
    if (settings->GetText(&text) == S_OK && text.pszText) SetConfigText(wstrclass::wstring(text.pszText));
    CoTaskMemFree(text.pszText);
  }

  // The cookie means something only if PushAction succeeded, which exitPushed_ records.
  if (action_ && exitPushed_) action_->PopAction(u"EXIT", exitCookie_);
  exitPushed_ = false;
  GiveBack(actionLock_);
  action_.reset();
  return BaseModule::BeforeDestroy();
}

// Reacts only to event type 1 sent by a button or a menu item; S_FALSE tells the caller that
// nothing was done.
HRESULT UserCommonVisualObjects::OnEvent(IUnknown* pSender, LONG type_event, LONG) {
  if (type_event != 1 || !pSender) return S_FALSE;
  qx::ComPtr<IUnknown> probe;
  // The queries serve as type tests; the interface obtained is dropped unused.
  const bool button = pSender->QueryInterface(IID_IUserButton, probe.put_void()) == S_OK && probe;
  probe.reset();
  const bool menuItem = !button && pSender->QueryInterface(IID_IUserMenuItem, probe.put_void()) == S_OK && probe;
  if (!button && !menuItem) return S_FALSE;
  QWidget* form = HostForm();
  if (!form) return S_FALSE;
  // The close sequence destroys the modules and the item that sent this click: it runs once the
  // click has returned.
  QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
  return S_OK;
}

// The first entry with the name decides: if it has no object the result is null, even when a later
// duplicate has one. The pointer leads into registry_, so use it before the registry changes.
const tagObjectItem* UserCommonVisualObjects::Find(LPCWSTR pszName) const {
  if (!pszName) return nullptr;
  const std::u16string_view name(pszName);
  for (const tagObjectItem& item : registry_)
    if (item.Name == name) return item.Object ? &item : nullptr;
  return nullptr;
}

HRESULT UserCommonVisualObjects::GetCommonObjectIface(LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppv) {
  // Once closing begins, callers are refused before registry_ is consulted, as BeforeDestroy
  // empties its object pointers.
  if (IsClosing()) return E_ACCESSDENIED;
  if (!ppv) return E_POINTER;
  const tagObjectItem* item = Find(pszName);
  // The kind must match as well as the name: asking for a progress item under a label's name gives
  // E_INVALIDARG.
  if (!item || !IsEqualGUID(item->Kind, kind)) return E_INVALIDARG;
  return item->Object->QueryInterface(riid, ppv);
}

HRESULT UserCommonVisualObjects::IsCommonObject(LPCWSTR pszName) {
  if (IsClosing()) return E_ACCESSDENIED;
  return Find(pszName) ? S_OK : E_INVALIDARG;
}

HRESULT UserCommonVisualObjects::GetCommonObjectKind(LPCWSTR pszName, GUID* pKind) {
  if (IsClosing()) return E_ACCESSDENIED;
  // The name is checked before the output pointer, so an unknown name with a null pKind gives
  // E_INVALIDARG, not E_POINTER.
  const tagObjectItem* item = Find(pszName);
  if (!item) return E_INVALIDARG;
  if (!pKind) return E_POINTER;
  *pKind = item->Kind;
  return S_OK;
}
