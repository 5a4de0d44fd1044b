// The action configuration module object: its interfaces, states, settings and item flags.
#include "actionconfig.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "comtext.h"
#include "proppagesmodule.h"
#include "toolbarsetup.h"

namespace {

#define AC_TRACE(fn, what) "[ActionSetupLib [ModuleObject_Config [" fn "] ] ] - " what
constexpr const char* kTraceAcNew =
    AC_TRACE("UserActionConfig::CreateInstance", " ( new UserActionConfig(pUnknownOther); ) ");
constexpr const char* kTraceAcAfterCreate = AC_TRACE("UserActionConfig::AfterCreate", " ( Create( pForm, NULL ); ) ");
constexpr const char* kTraceAcDelete = AC_TRACE("UserActionConfig::~UserActionConfig", " ( delete ) ");
constexpr const char* kTraceAcToolBarRefs = AC_TRACE("UserActionConfig::Create", "VTB->QueryInterface( IID_IUserModuleReferenses");
constexpr const char* kTraceAcMenuRefs = AC_TRACE("UserActionConfig::Create", "pMenu->QueryInterface( IID_IUserModuleReferenses");
constexpr const char* kTraceAcPagesRefs = AC_TRACE("UserActionConfig::Create", "Pages->QueryInterface(IID_IUserModuleReferenses");
constexpr const char* kTraceAcInsert = AC_TRACE("UserActionConfig::Create", " Pages->Insert ");
constexpr const char* kTraceAcGetControl = AC_TRACE("UserActionConfig::Create", " ToolBarSetupPage->GetControl ");
#undef AC_TRACE

// An item's flags through `change`; true when the item exists.
template <class Item, class Change>
bool ChangeItemFlags(Item* item, Change change) {
  if (!item) return false;
  LONG flags = 0;
  item->GetFlags(&flags);
  item->SetFlags(change(flags));
  return true;
}

}  // namespace

namespace qx::shell {

std::u16string DeveloperCode() {
  tovik_win32::TRegKey key;
  const std::u16string path = qx::fw::WorkKeyName() + u"\\" + kActionSetupKey;
  wstrclass::wstring value;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, false) && key.GetString(kDeveloperCodeValue, value) &&
      value.c_str() && value.c_str()[0])
    return std::u16string(value.c_str());
  return kDefaultDeveloperCode;
}

bool IsDeveloperCode(std::u16string_view value) { return !value.empty() && value == DeveloperCode(); }

}  // namespace qx::shell

// ---- UserHandler_Config ----

HRESULT UserHandler_Config::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserEventHandler)) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserHandler_Config::OnEvent(IUnknown*, LONG, LONG) { return S_FALSE; }

// ---- UserActionConfig ----

HRESULT CreateUserActionConfig(IUnknown* pUnkOuter, TUnknown** ppObj) {
  const HRESULT hr = CreateFrameworkObject<UserActionConfig>(pUnkOuter, ppObj);
  if (hr == E_OUTOFMEMORY) qx::fw::FatalInternalError(kTraceAcNew);
  return hr;
}

UserActionConfig::UserActionConfig(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter), actionList_(new TListsConfig) {
  actionList_->Owner = this;
  handler_ = new UserHandler_Config;
  handler_->NondelegatingQueryInterface(IID_IUserEventHandler, handlerFace_.put_void());
}

UserActionConfig::~UserActionConfig() {
  try {
    handlerFace_.reset();
    if (handler_) handler_->NondelegatingRelease();
    handler_ = nullptr;
    if (m_ActionProperties) {
      m_ActionProperties->hide();
      m_ActionProperties->setParent(nullptr);
      delete m_ActionProperties.data();
    }
    if (m_ToolBarSetupForm) {
      if (!developer_) {
        delete m_ToolBarSetupForm.data();
      } else {
        // The form stays on its property page; it forgets the module that goes.
        m_ToolBarSetupForm->PropertiesForm = nullptr;
        m_ToolBarSetupForm->ConfigModule = nullptr;
      }
    }
    resources_.reset();
  } catch (...) {
    qx::fw::ShowInternalError(kTraceAcDelete);
  }
  // The entries let their items go before the modules' references are gone.
  actionList_.reset();
  ToolBarSetupPage.reset();
}

HRESULT UserActionConfig::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserAction)) return ReturnInterface(static_cast<IUserAction*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserActionConfig::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IUserAction)) return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

HRESULT UserActionConfig::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  try {
    BaseModule::AfterCreate(pForm, pMainObject);
    Create(pForm, nullptr);
  } catch (...) {
    qx::fw::ShowInternalError(kTraceAcAfterCreate);
  }
  return S_OK;
}

HRESULT UserActionConfig::BeforeDestroy() {
  closing_ = true;
  return BaseModule::BeforeDestroy();
}

HRESULT UserActionConfig::Create(void*, void**) { return E_NOTIMPL; }

HRESULT UserActionConfig::AddAction(LPCWSTR) { return E_NOTIMPL; }
HRESULT UserActionConfig::PushAction(LPCWSTR, LPCWSTR, IUserEventHandler*, LONG* pnId) {
  if (pnId) *pnId = 0;
  return E_NOTIMPL;
}
HRESULT UserActionConfig::PopAction(LPCWSTR, LONG) { return E_NOTIMPL; }
HRESULT UserActionConfig::EnableAction(LPCWSTR) { return E_NOTIMPL; }
HRESULT UserActionConfig::DisableAction(LPCWSTR) { return E_NOTIMPL; }
HRESULT UserActionConfig::ShowAction(LPCWSTR) { return E_NOTIMPL; }
HRESULT UserActionConfig::HideAction(LPCWSTR) { return E_NOTIMPL; }
HRESULT UserActionConfig::ShowPanel(LPCWSTR) { return closing_ ? S_OK : E_NOTIMPL; }
HRESULT UserActionConfig::HidePanel(LPCWSTR) { return closing_ ? S_OK : E_NOTIMPL; }
HRESULT UserActionConfig::GetActionItem(LPCWSTR, REFIID, LONG, void** ppItem) {
  if (ppItem) *ppItem = nullptr;
  return E_NOTIMPL;
}
HRESULT UserActionConfig::SetActionSubMenu(LPCWSTR, void*) { return E_NOTIMPL; }
HRESULT UserActionConfig::ClickAction(LPCWSTR, LONG) { return E_NOTIMPL; }
HRESULT UserActionConfig::SelectDropItem(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }

HRESULT UserActionConfig::SetActionFlags(const ListItemConfig& entry, LONG mask) {
  auto set = [mask](LONG flags) { return flags | mask; };
  bool any = ChangeItemFlags(entry.Button.get(), set);
  any = ChangeItemFlags(entry.MenuItem.get(), set) || any;
  any = ChangeItemFlags(entry.DropItem.get(), set) || any;
  return any ? S_OK : S_FALSE;
}

HRESULT UserActionConfig::ClearActionFlags(const ListItemConfig& entry, LONG mask) {
  auto clear = [mask](LONG flags) { return (flags & mask) != 0 ? flags & ~mask : flags; };
  bool any = ChangeItemFlags(entry.Button.get(), clear);
  any = ChangeItemFlags(entry.MenuItem.get(), clear) || any;
  any = ChangeItemFlags(entry.DropItem.get(), clear) || any;
  return any ? S_OK : S_FALSE;
}

std::u16string UserActionConfig::ResourceText(int32_t id) {
  if (!resources_) resources_ = std::make_unique<TResLoader>(RES_DLL.empty() ? nullptr : RES_DLL.c_str());
  const wstrclass::wstring text = resources_->w(static_cast<UINT>(id));
  return text.c_str() ? std::u16string(text.c_str()) : std::u16string();
}

ActionSetupPage* UserActionConfig::SetupPage() { return m_ToolBarSetupForm.data(); }

TToolBarSetupForm* UserActionConfig::SetupForm() const { return m_ToolBarSetupForm.data(); }

TActionProperties* UserActionConfig::PropertiesForm() const { return m_ActionProperties.data(); }

void UserActionConfig::ApplyDeveloperSetting(std::u16string_view value) {
  developer_ = qx::shell::IsDeveloperCode(value);
  if (developer_) savingAllowed_ = true;
}

void UserActionConfig::SetBuiltFromCache(bool fromCache) {
  cacheInUse_ = fromCache;
  writingCache_ = !fromCache;
  savingAllowed_ = !fromCache || developer_;
}

void UserActionConfig::SetResourceLibrary(const std::string& name) {
  RES_DLL = name;
  resources_.reset();
}

HRESULT UserActionConfig::LockShellModules() {
  qx::ComPtr<IUserModuleReferenses> refs;
  IUserModuleInteraction* host = Host();
  if (!host) return E_FAIL;
  VTB.reset();
  pMenu.reset();
  Pages.reset();
  if (host->GetModuleInterface(u"TOOLBAR", IID_IUserToolBar, VTB.put_void()) == S_OK && VTB) {
    if (VTB->QueryInterface(IID_IUserModuleReferenses, refs.put_void()) != S_OK || !refs) {
      qx::fw::FatalInternalError(kTraceAcToolBarRefs);
      return E_FAIL;
    }
    refs->Lock();
    refs.reset();
  }
  if (host->GetModuleInterface(u"MAINMENU", IID_IUserMenu, pMenu.put_void()) == S_OK && pMenu) {
    if (pMenu->QueryInterface(IID_IUserModuleReferenses, refs.put_void()) != S_OK || !refs) {
      qx::fw::FatalInternalError(kTraceAcMenuRefs);
      return E_FAIL;
    }
    refs->Lock();
    refs.reset();
  }
  if (developer_ && host->GetModuleInterface(u"PROPPAGES", IID_IUserPropPages, Pages.put_void()) == S_OK && Pages) {
    if (Pages->QueryInterface(IID_IUserModuleReferenses, refs.put_void()) != S_OK || !refs) {
      qx::fw::FatalInternalError(kTraceAcPagesRefs);
      return E_FAIL;
    }
    refs->Lock();
  }
  return S_OK;
}

HRESULT UserActionConfig::MakeSetupForms(const std::string& configFileName) {
  QWidget* parent = nullptr;
  if (developer_ && Pages) {
    ToolBarSetupPage.reset();
    if (FAILED(Pages->Insert(0, u"ActionSetupPage", CLSID_UserPropPageItem, IID_IUserPropPageItem,
                             ToolBarSetupPage.put_void())) ||
        !ToolBarSetupPage) {
      qx::fw::FatalInternalError(kTraceAcInsert);
      return E_FAIL;
    }
    void* control = nullptr;
    if (FAILED(ToolBarSetupPage->GetControl(&control)) || !control) {
      qx::fw::FatalInternalError(kTraceAcGetControl);
      return E_FAIL;
    }
    ToolBarSetupPage->SetHandler(handlerFace_.get());
    ToolPage = static_cast<QWidget*>(control);
    parent = ToolPage;
    // The page's caption.
    if (auto* tabs = qobject_cast<QTabWidget*>(ToolPage->parentWidget() ? ToolPage->parentWidget()->parentWidget() : nullptr)) {
      const int at = tabs->indexOf(ToolPage);
      const std::u16string caption = ResourceText(1014);
      if (at >= 0 && !caption.empty()) tabs->setTabText(at, QString::fromStdU16String(caption));
    }
  }
  delete m_ToolBarSetupForm.data();
  m_ToolBarSetupForm = new TToolBarSetupForm(parent);
  m_ToolBarSetupForm->ConfigModule = this;
  if (parent) {
    auto* layout = parent->layout() ? parent->layout() : new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ToolBarSetupForm);
  } else {
    m_ToolBarSetupForm->hide();
  }
  delete m_ActionProperties.data();
  m_ActionProperties = new TActionProperties(nullptr);
  m_ActionProperties->ConfigFileName = configFileName;
  m_ActionProperties->ConfigModule = this;
  m_ToolBarSetupForm->PropertiesForm = m_ActionProperties;
  return S_OK;
}
