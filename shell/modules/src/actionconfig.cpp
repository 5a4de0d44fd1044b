// The action configuration module object: its interfaces, states, settings and item flags.
#include "actionconfig.h"

#include <QTabWidget>
#include <QVBoxLayout>
#include <vector>

#include "comtext.h"
#include "proppagesmodule.h"
#include "qxutilcls/textcoder.h"
#include "toolbarsetup.h"

namespace {

// Keeps a list of named actions and drives the tool-bar button, menu item and drop-down item that
// an entry may hold. Calls that name an action find its entry, then change its record, its items
// or its stack of pushed handlers, whose last element sets the items' hint and handler.
// LockShellModules takes the tool bar, menu and property pages from the host, and MakeSetupForms
// needs the pages from it. BeforeDestroy sets closing_, gives the modules back and writes the
// settings; the destructor then frees the forms, the pushed handlers and the list, in that order.
#define AC_TRACE(fn, what) "[ActionSetupLib [ModuleObject_Config [" fn "] ] ] - " what
// AC_TRACE joins string literals at compile time, so both arguments must be literals. For fn "X"
// the text is "[ActionSetupLib [ModuleObject_Config [X] ] ] - " followed by what.
constexpr const char* kTraceAcNew =
    AC_TRACE("UserActionConfig::CreateInstance", " ( new UserActionConfig(pUnknownOther); ) ");
constexpr const char* kTraceAcAfterCreate = AC_TRACE("UserActionConfig::AfterCreate", " ( Create( pForm, NULL ); ) ");
constexpr const char* kTraceAcDelete = AC_TRACE("UserActionConfig::~UserActionConfig", " ( delete ) ");
constexpr const char* kTraceAcToolBarRefs = AC_TRACE("UserActionConfig::Create", "VTB->QueryInterface( IID_IUserModuleReferenses");
constexpr const char* kTraceAcMenuRefs = AC_TRACE("UserActionConfig::Create", "pMenu->QueryInterface( IID_IUserModuleReferenses");
constexpr const char* kTraceAcPagesRefs = AC_TRACE("UserActionConfig::Create", "Pages->QueryInterface(IID_IUserModuleReferenses");
constexpr const char* kTraceAcInsert = AC_TRACE("UserActionConfig::Create", " Pages->Insert ");
constexpr const char* kTraceAcGetControl = AC_TRACE("UserActionConfig::Create", " ToolBarSetupPage->GetControl ");
constexpr const char* kTraceAcNoDecoder = AC_TRACE("UserActionConfig::AddAction", "CoCreateInstance(CLSID_TextDecoder, ...");
constexpr const char* kTraceAcAddSetText = AC_TRACE(
    "UserActionConfig::AddAction",
    " VData->SetText( CharToWide((ActionList.LoadActionStructToFile( m_ActionProperties->ConfigFileName)).c_str()).c_str() )");
constexpr const char* kTraceAcAddAction = AC_TRACE("UserActionConfig::AddAction", " loading parametrs ");
constexpr const char* kTraceAcPushAction = AC_TRACE("UserActionConfig::PushAction", "( PushAction )");
constexpr const char* kTraceAcShowPanelQuery = AC_TRACE("UserActionConfig::ShowPanel", "VTB->QueryInterface(IID_IUserPanels, ...");
constexpr const char* kTraceAcShowPanel = AC_TRACE("UserActionConfig::ShowPanel", "( QueryInterface(IID_IUserPanels )");
constexpr const char* kTraceAcHidePanelQuery = AC_TRACE("UserActionConfig::HidePanel", "VTB->QueryInterface(IID_IUserPanels, ...");
constexpr const char* kTraceAcNoEncoder = AC_TRACE("UserActionConfig::BeforeDestroy", "CoCreateInstance(CLSID_TextEncoder, ...");
constexpr const char* kTraceAcWriteResDll =
    AC_TRACE("UserActionConfig::BeforeDestroy", " VEncoder->AddValueString( L\"RESDLL\",CharToWide(RES_DLL.c_str()).c_str() )");
constexpr const char* kTraceAcWriteConf = AC_TRACE(
    "UserActionConfig::BeforeDestroy",
    " VEncoder->AddValueString( L\"CONF_FILE\",CharToWide(m_ActionProperties->ConfigFileName.c_str()).c_str() )");
constexpr const char* kTraceAcWriteStruct =
    AC_TRACE("UserActionConfig::BeforeDestroy", " VEncoder->AddValueString( L\"STRUCT_FILE\",CharToWide(StrFile.c_str()).c_str() )");
// The developer code is a secret of the installation: no trace names it.
constexpr const char* kTraceAcWriteDeveloper =
    AC_TRACE("UserActionConfig::BeforeDestroy", " VEncoder->AddValueString( L\"DEVELOPER\",<developer code> )");
constexpr const char* kTraceAcWriteNoDeveloper =
    AC_TRACE("UserActionConfig::BeforeDestroy", " VEncoder->AddValueString( L\"DEVELOPER\",L\"\" )");
constexpr const char* kTraceAcWriteActions = AC_TRACE(
    "UserActionConfig::BeforeDestroy", " VEncoder->AddSubHeaderText( L\"ACTIONS\",CharToWide(Acts.c_str()).c_str() )");
constexpr const char* kTraceAcEncoderText = AC_TRACE("UserActionConfig::BeforeDestroy", " VEncoder->GetText( &temp_opt )");
constexpr const char* kTraceAcBeforeDestroy =
    AC_TRACE("UserActionConfig::BeforeDestroy", " ( UserActionConfig::BeforeDestroy() ) ");
#undef AC_TRACE

// An item's flags through `change`; true when the item exists.
template <class Item, class Change>
bool ChangeItemFlags(Item* item, Change change) {
  // A missing item gives false, which lets the callers tell an action without items from a changed
  // one.
  if (!item) return false;
  // Starts at 0, the value that change works on if GetFlags writes nothing.
  LONG flags = 0;
  item->GetFlags(&flags);
  item->SetFlags(change(flags));
  return true;
}

// An action's name as the list keys it (UTF-8); plain ASCII names skip the general conversion.
std::string ActionKey(LPCWSTR p) {
  // A null name becomes the empty key, as in FindAction.
  if (!p) return {};
  size_t n = 0;
  // The first unit of 0x80 or more sends the whole name through NarrowOf. Units below that are
  // single bytes with the same value in UTF-8, so the plain copy further down gives the same key
  // as the conversion would.
  for (; p[n]; ++n)
    if (p[n] >= 0x80) return NarrowOf(std::u16string_view(p));
  std::string key(n, '\0');
  for (size_t i = 0; i < n; ++i) key[i] = static_cast<char>(p[i]);
  return key;
}

// The list entry of an action's name. A plain ASCII name of up to 64 units is looked up without
// building a string (the state calls run on every tool-bar update).
ListItemConfig* FindAction(const TListsConfig& list, LPCWSTR p) {
  if (!p) return list.Find(std::string_view());
  char buf[64];
  size_t n = 0;
  for (; p[n]; ++n) {
    // The length is tested only when one more unit follows. A name of exactly 64 units fills the
    // buffer and leaves the loop normally; a 65th unit goes to ActionKey before anything is
    // written past the end.
    if (p[n] >= 0x80 || n == sizeof buf) return list.Find(ActionKey(p));
    buf[n] = static_cast<char>(p[n]);
  }
  // The view carries its length, because the buffer has no terminating zero.
  return list.Find(std::string_view(buf, n));
}

}  // namespace

namespace qx::shell {

// The registry value under the work key wins. The default is used when the key cannot be opened or
// the value is missing or empty.
std::u16string DeveloperCode() {
  tovik_win32::TRegKey key;
  const std::u16string path = qx::fw::WorkKeyName() + u"\\" + kActionSetupKey;
  wstrclass::wstring value;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, false) && key.GetString(kDeveloperCodeValue, value) &&
      value.c_str() && value.c_str()[0])
    return std::u16string(value.c_str());
  return kDefaultDeveloperCode;
}

// The empty test comes first, so an empty setting does not make a developer and costs no registry
// read. For other values the registry is read again on each call.
bool IsDeveloperCode(std::u16string_view value) { return !value.empty() && value == DeveloperCode(); }

}  // namespace qx::shell

// ---- UserHandler_Config ----

HRESULT UserHandler_Config::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserEventHandler)) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

// S_FALSE for every event: the setup page needs a handler object, but this one handles nothing.
HRESULT UserHandler_Config::OnEvent(IUnknown*, LONG, LONG) { return S_FALSE; }

// ---- UserActionConfig ----

HRESULT CreateUserActionConfig(IUnknown* pUnkOuter, TUnknown** ppObj) {
  // Only running out of memory is reported as fatal here; other failures go back to the caller as
  // they are.
  const HRESULT hr = CreateFrameworkObject<UserActionConfig>(pUnkOuter, ppObj);
  if (hr == E_OUTOFMEMORY) qx::fw::FatalInternalError(kTraceAcNew);
  return hr;
}

// The list gets a plain pointer back to its module. The handler is held twice, by handler_ and by
// the interface in handlerFace_, and the destructor gives back the interface first.
UserActionConfig::UserActionConfig(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter), actionList_(new TListsConfig) {
  actionList_->Owner = this;
  handler_ = new UserHandler_Config;
  handler_->NondelegatingQueryInterface(IID_IUserEventHandler, handlerFace_.put_void());
}

// Exceptions are caught because one that leaves a destructor ends the program.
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
      // On a property page the form belongs to its parent widget and must not be deleted here. Its
      // pointer to the properties form has to be cleared then, since that form was deleted just
      // above.
      if (!developer_ || !m_ToolBarSetupForm->parentWidget()) {  // not on a property page: ours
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
  // Must run before the list goes: the references that PushAction took are found through the
  // entries' stacks.
  ReleasePushedHandlers();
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

// The host gets S_OK even if Create fails or throws; the result of Create is kept in
// createResult_. The base call comes first so that the base module has the form and the host
// before Create runs.
HRESULT UserActionConfig::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  try {
    BaseModule::AfterCreate(pForm, pMainObject);
    createResult_ = Create(pForm, nullptr);
  } catch (...) {
    qx::fw::ShowInternalError(kTraceAcAfterCreate);
  }
  return S_OK;
}

HRESULT UserActionConfig::BeforeDestroy() {
  // Set before anything is taken apart. From here on ChangeAction, PanelCall and CopyActionGlyph
  // do nothing and answer S_OK, GetActionItem fails, and PopAction leaves the items alone.
  closing_ = true;
  try {
    // The page is deleted while Pages is still held; ReleaseShellModules below resets that
    // pointer.
    if (Pages) {
      Pages->Delete(u"ActionSetupPage");
      ToolBarSetupPage.reset();
    }
    // The buttons go while the tool bar module is still referenced.
    actionList_->DeleteAllButtons();
    // Drop-down entries hold the module for their glyph calls; they let it go, so that the
    // module and its entries do not keep each other alive once the host has released it.
    for (ListItemConfig* e = actionList_->First; e; e = e->Next) {
      qx::ComPtr<IActionConfig> bound;
      if (e->DropItem && e->DropItem->QueryInterface(IID_IActionConfig, bound.put_void()) == S_OK && bound)
        bound->SetUserAction(nullptr);
    }
    ReleaseShellModules();
    // False after a build from the cache without developer rights; the module's text then stays as
    // the host has it.
    if (savingAllowed_) {
      qx::ComPtr<ITextEncoder> encoder;
      if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder,
                                  encoder.put_void())) ||
          !encoder) {
        qx::fw::FatalInternalError(kTraceAcNoEncoder);
        return S_OK;
      }
      // The file name lives in the properties form, so without that form an empty name is written.
      const std::string confFile = m_ActionProperties ? m_ActionProperties->ConfigFileName : std::string();
      if (FAILED(encoder->AddValueString(u"RESDLL", WideOf(RES_DLL).c_str())))
        qx::fw::ShowInternalError(kTraceAcWriteResDll);
      if (FAILED(encoder->AddValueString(u"CONF_FILE", WideOf(confFile).c_str())))
        qx::fw::ShowInternalError(kTraceAcWriteConf);
      if (FAILED(encoder->AddValueString(u"STRUCT_FILE", WideOf(StrFile).c_str())))
        qx::fw::ShowInternalError(kTraceAcWriteStruct);
      // The setting as it was given: the installation's code is never put into the text.
      if (FAILED(encoder->AddValueString(u"DEVELOPER", developerSetting_.c_str())))
        qx::fw::ShowInternalError(developer_ ? kTraceAcWriteDeveloper : kTraceAcWriteNoDeveloper);
      std::string names;
      actionList_->EncoderConfig(names);
      if (FAILED(encoder->AddSubHeaderText(u"ACTIONS", WideOf(names).c_str())))
        qx::fw::ShowInternalError(kTraceAcWriteActions);
      // Starts zeroed, so pszText is null if GetText writes nothing, and the later CoTaskMemFree
      // accepts null.
      WSTRING_tag text{};
      if (FAILED(encoder->GetText(&text)) || !text.pszText) {
        qx::fw::ShowInternalError(kTraceAcEncoderText);
        // When no text could be made, the module's text is replaced by an empty one rather than
        // left as it was.
        SetConfigText(wstrclass::wstring(u""));
      } else {
        SetConfigText(wstrclass::wstring(text.pszText));
      }
      // Freed after SetConfigText has run, because the text handed to it is built from this
      // buffer.
      CoTaskMemFree(text.pszText);
    }
    BaseModule::BeforeDestroy();
  } catch (...) {
    qx::fw::ShowInternalError(kTraceAcBeforeDestroy);
  }
  return S_OK;
}

// Undoes LockShellModules in reverse order: pages, menu, tool bar. Null pointers are skipped, so a
// second call does nothing.
void UserActionConfig::ReleaseShellModules() {
  auto giveBack = [](IUnknown* module) {
    // ReleaseReference answers the module's Lock; the COM reference is a separate count that the
    // reset after each call drops. The order matters, since a module may unload itself at its last
    // ReleaseReference and must stay alive until that call returns. A module without the
    // references interface was not locked and is not unlocked either.
    qx::ComPtr<IUserModuleReferenses> refs;
    if (module && module->QueryInterface(IID_IUserModuleReferenses, refs.put_void()) == S_OK && refs)
      refs->ReleaseReference();
  };
  if (Pages) giveBack(Pages.get());
  Pages.reset();
  if (pMenu) giveBack(pMenu.get());
  pMenu.reset();
  if (VTB) giveBack(VTB.get());
  VTB.reset();
}

// Puts the last stack element in force on the entry's items. With "Open" and then "Save" in the
// stack the items show "Save"; once "Save" is deleted they show "Open" again; with an empty stack
// they get an empty hint and no handler.
void UserActionConfig::ApplyStackTop(const ListItemConfig& entry) {
  const ActionStackElem* top = entry.Stack ? entry.Stack->Last : nullptr;
  const std::u16string hint = top ? WideOf(top->Hint) : std::u16string();
  IUserEventHandler* handler = top ? top->Handler : nullptr;
  auto apply = [&](IUserControlCreator* item) {
    if (!item) return;
    item->SetHint(hint.c_str());
    item->SetEventHandler(handler);
  };
  apply(entry.Button.get());
  apply(entry.MenuItem.get());
  apply(entry.DropItem.get());
}

// Gives back the references of handlers that were pushed and not popped. They are collected first
// and released after the walk, because a release may destroy the handler's owner while the list is
// still being read. A handler pushed twice is collected twice, one release for each AddRef.
void UserActionConfig::ReleasePushedHandlers() {
  if (!actionList_) return;
  std::vector<IUserEventHandler*> held;
  for (ListItemConfig* e = actionList_->First; e; e = e->Next) {
    if (!e->Stack || !e->Stack->Last) continue;
    for (ActionStackElem* x = e->Stack->First; x; x = x->Next)
      if (x->Handler) held.push_back(x->Handler);
    // The items stop calling handlers that may go with the references below.
    while (e->Stack->First) e->Stack->Delete(e->Stack->First->Id);
    ApplyStackTop(*e);
  }
  for (IUserEventHandler* h : held) h->Release();
}

HRESULT UserActionConfig::AddAction(LPCWSTR pszName) {
  // With the actions built from the cache the structure file is left alone, and the caller sees
  // success.
  if (cacheInUse_) return S_OK;
  try {
    const std::string name = ActionKey(pszName);
    const std::string file = m_ActionProperties ? m_ActionProperties->ConfigFileName : std::string();
    qx::ComPtr<ITextDecoder> decoder;
    if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder,
                                decoder.put_void())) ||
        !decoder) {
      qx::fw::FatalInternalError(kTraceAcNoDecoder);
      return E_FAIL;
    }
    // The result of LoadActionStructToFile is the text to decode, whatever its name suggests.
    if (FAILED(decoder->SetText(WideOf(TListsConfig::LoadActionStructToFile(file)).c_str())))
      qx::fw::ShowInternalError(kTraceAcAddSetText);
    qx::ComPtr<ITextDecoder> sub;
    // A sub-header with this name means the action is already in the file, so it is not appended a
    // second time.
    if (decoder->GetSubHeader(WideOf(name).c_str(), sub.put()) == S_OK && sub) return S_OK;
    return actionList_->AppendActionStructToFile(name, file) ? S_OK : S_FALSE;
  } catch (...) {
    qx::fw::ShowInternalError(kTraceAcAddAction);
    return E_FAIL;
  }
}

HRESULT UserActionConfig::PushAction(LPCWSTR pszName, LPCWSTR pszCaption, IUserEventHandler* pHandler, LONG* pnId) {
  try {
    ListItemConfig* e = FindAction(*actionList_, pszName);
    if (!e || !e->Stack) return S_FALSE;
    // This reference belongs to the stack element. PopAction gives it back, or
    // ReleasePushedHandlers if the action is not popped.
    if (pHandler) pHandler->AddRef();
    const uint32_t id = e->Stack->Add(pHandler, ActionKey(pszCaption));
    // The id is what PopAction needs to find the element again. An id above 0x7FFFFFFF reaches the
    // caller as a negative LONG, and PopAction's cast turns it back into the same number.
    if (pnId) *pnId = static_cast<LONG>(id);
    ApplyStackTop(*e);
    return S_OK;
  } catch (...) {
    qx::fw::ShowInternalError(kTraceAcPushAction);
    return E_FAIL;
  }
}

// Removes the element with this id wherever it stands in the stack. Taking out a lower one leaves
// the top, and with it the items' hint and handler, as they were.
HRESULT UserActionConfig::PopAction(LPCWSTR pszName, LONG nId) {
  ListItemConfig* e = FindAction(*actionList_, pszName);
  if (!e || !e->Stack) return S_FALSE;
  const uint32_t id = static_cast<uint32_t>(nId);
  IUserEventHandler* handler = nullptr;
  // A separate flag, because an element may have been pushed with a null handler. The handler is
  // read before Delete takes the element away.
  bool found = false;
  for (ActionStackElem* x = e->Stack->First; x; x = x->Next)
    if (x->Id == id) {
      handler = x->Handler;
      found = true;
      break;
    }
  if (!found || !e->Stack->Delete(id)) return S_FALSE;
  if (!closing_) ApplyStackTop(*e);
  // Given back last: the handler's owner may call back into the module while it goes.
  if (handler) handler->Release();
  return S_OK;
}

namespace {
// The record flag and item bit of the four flag operations.
enum class FlagOp { Enable, Disable, Show, Hide };
}  // namespace

// The entry's record is changed first, even when the action has no items. The answer is then
// S_FALSE although the new state is kept, and ClickAction goes by that record.
HRESULT UserActionConfig::ChangeAction(LPCWSTR pszName, int op) {
  if (closing_) return S_OK;
  ListItemConfig* e = FindAction(*actionList_, pszName);
  if (!e) return S_FALSE;
  switch (static_cast<FlagOp>(op)) {
    case FlagOp::Enable:
      e->ListItem.Enabled = true;
      // In the item flags bit 2 means enabled and bit 1 visible. Disabling an item with flags 3
      // leaves 1: visible but disabled.
      return SetActionFlags(*e, 2);
    case FlagOp::Disable:
      e->ListItem.Enabled = false;
      return ClearActionFlags(*e, 2);
    case FlagOp::Show:
      e->ListItem.Visible = true;
      return SetActionFlags(*e, 1);
    case FlagOp::Hide:
      e->ListItem.Visible = false;
      return ClearActionFlags(*e, 1);
  }
  return S_FALSE;
}

HRESULT UserActionConfig::EnableAction(LPCWSTR pszName) { return ChangeAction(pszName, static_cast<int>(FlagOp::Enable)); }
HRESULT UserActionConfig::DisableAction(LPCWSTR pszName) { return ChangeAction(pszName, static_cast<int>(FlagOp::Disable)); }
HRESULT UserActionConfig::ShowAction(LPCWSTR pszName) { return ChangeAction(pszName, static_cast<int>(FlagOp::Show)); }
HRESULT UserActionConfig::HideAction(LPCWSTR pszName) { return ChangeAction(pszName, static_cast<int>(FlagOp::Hide)); }

HRESULT UserActionConfig::ShowPanel(LPCWSTR pszPanel) { return PanelCall(pszPanel, true); }
HRESULT UserActionConfig::HidePanel(LPCWSTR pszPanel) { return PanelCall(pszPanel, false); }

HRESULT UserActionConfig::PanelCall(LPCWSTR pszPanel, bool show) {
  if (closing_) return S_OK;
  if (!VTB) return S_FALSE;  // no tool bar module: nothing to show or hide
  // S_FALSE is also the answer when the panel call throws, after the error has been shown.
  HRESULT hr = S_FALSE;
  try {
    qx::ComPtr<IUserPanels> panels;
    if (VTB->QueryInterface(IID_IUserPanels, panels.put_void()) != S_OK || !panels) {
      qx::fw::FatalInternalError(show ? kTraceAcShowPanelQuery : kTraceAcHidePanelQuery);
      return E_FAIL;
    }
    hr = show ? panels->ShowPanel(pszPanel) : panels->HidePanel(pszPanel);
  } catch (...) {
    qx::fw::ShowInternalError(kTraceAcShowPanel);
  }
  return hr;
}

// Kind 1 is the menu item, 2 the drop-down item and 3 the button. A non-null ppItem is left null
// unless the answer is S_OK, and then the caller owns the reference that QueryInterface added.
HRESULT UserActionConfig::GetActionItem(LPCWSTR pszName, REFIID riid, LONG nKind, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  // An error rather than the S_OK of the other calls, since there is no item to hand out while
  // closing.
  if (closing_) return E_FAIL;
  ListItemConfig* e = FindAction(*actionList_, pszName);
  if (!e) return S_FALSE;
  IUnknown* item = nullptr;
  switch (nKind) {
    case 1: item = e->MenuItem.get(); break;
    case 2: item = e->DropItem.get(); break;
    case 3: item = e->Button.get(); break;
    default: return S_FALSE;
  }
  if (!item) return S_FALSE;
  if (item->QueryInterface(riid, ppItem) != S_OK || !*ppItem) {
    *ppItem = nullptr;
    return S_FALSE;
  }
  return S_OK;
}

// The parameter pMenu is the menu to copy and hides the member of the same name, which is the main
// menu module. The first failure ends the call, and items handled before it keep their new
// submenu. An action without items gives S_OK.
HRESULT UserActionConfig::SetActionDropDown(LPCWSTR pszName, void* pMenu) {
  ListItemConfig* e = FindAction(*actionList_, pszName);
  if (!e) return S_FALSE;
  // The entry's items stay referenced while their calls run.
  const qx::ComPtr<IUserMenuItem> menuItem = e->MenuItem, dropItem = e->DropItem;
  const qx::ComPtr<IUserButton> button = e->Button;
  HRESULT hr = S_OK;
  if (menuItem && FAILED(hr = menuItem->CopySubMenu(pMenu))) return hr;
  if (dropItem && FAILED(hr = dropItem->CopySubMenu(pMenu))) return hr;
  if (button) {
    // A button has no submenu of its own to fill, so CreatePopupMenu supplies the root item that
    // receives the copy.
    qx::ComPtr<IUserMenuItem> root;
    if (FAILED(hr = button->CreatePopupMenu(root.put()))) return hr;
    if (root && FAILED(hr = root->CopySubMenu(pMenu))) return hr;
  }
  return S_OK;
}

HRESULT UserActionConfig::ClickAction(LPCWSTR pszName, LONG nKind) {
  ListItemConfig* e = FindAction(*actionList_, pszName);
  if (!e) return S_FALSE;
  // Goes by the entry's record, which ChangeAction keeps, and not by the flags of the item.
  if (!e->ListItem.Visible || !e->ListItem.Enabled) return S_FALSE;
  // Held while the click runs: the handler may change the action's items.
  qx::ComPtr<IUserMenuItem> menuItem = e->MenuItem, dropItem = e->DropItem;
  qx::ComPtr<IUserButton> button = e->Button;
  // The kinds are numbered as in GetActionItem. A kind without an item, or an unknown one, raises
  // no event and still ends in S_OK.
  if (nKind == 1 && menuItem) menuItem->DoEvent(1);
  else if (nKind == 2 && dropItem) dropItem->DoEvent(1);
  else if (nKind == 3 && button) button->DoEvent(1);
  return S_OK;
}

HRESULT UserActionConfig::CopyActionGlyph(LPCWSTR pszTarget, LPCWSTR pszSource) {
  if (closing_) return S_OK;
  ListItemConfig* source = actionList_->Find(ActionKey(pszSource));
  if (!source) return S_FALSE;
  // The whole glyph text, however long.
  std::u16string glyph;
  WSTRING_tag text{};
  // An existing button is the source even if GetGlyph fails, and then the targets get an empty
  // glyph. The glyph in the record serves only actions without a button.
  if (source->Button) {
    if (source->Button->GetGlyph(&text) == S_OK && text.pszText) glyph = text.pszText;
    CoTaskMemFree(text.pszText);
  } else {
    glyph = WideOf(source->ListItem.BtnGlyph);
  }
  const std::string target = ActionKey(pszTarget);
  // Walks the whole list instead of stopping at the first match, so several entries of one name
  // all get the glyph. If none matches, the answer is still S_OK.
  for (ListItemConfig* e = actionList_->First; e; e = e->Next)
    if (e->name == target && e->Button) e->Button->SetGlyph(glyph.c_str());
  return S_OK;
}

HRESULT UserActionConfig::SetActionFlags(const ListItemConfig& entry, LONG mask) {
  auto set = [mask](LONG flags) { return flags | mask; };
  bool any = ChangeItemFlags(entry.Button.get(), set);
  // The call stands before "|| any" on purpose: the other way round, a changed button would stop
  // the menu and drop-down items from being changed.
  any = ChangeItemFlags(entry.MenuItem.get(), set) || any;
  any = ChangeItemFlags(entry.DropItem.get(), set) || any;
  return any ? S_OK : S_FALSE;
}

HRESULT UserActionConfig::ClearActionFlags(const ListItemConfig& entry, LONG mask) {
  // With mask 2, flags 3 become 1, and flags 1 stay 1.
  auto clear = [mask](LONG flags) { return (flags & mask) != 0 ? flags & ~mask : flags; };
  bool any = ChangeItemFlags(entry.Button.get(), clear);
  any = ChangeItemFlags(entry.MenuItem.get(), clear) || any;
  any = ChangeItemFlags(entry.DropItem.get(), clear) || any;
  return any ? S_OK : S_FALSE;
}

std::u16string UserActionConfig::ResourceText(int32_t id) {
  // Many items share a caption: each string is read once from the library in use.
  if (auto known = resourceTexts_.find(id); known != resourceTexts_.end()) return known->second;
  // The loader is made at the first string needed. An empty library name is passed to it as null.
  if (!resources_) resources_ = std::make_unique<TResLoader>(RES_DLL.empty() ? nullptr : RES_DLL.c_str());
  const wstrclass::wstring text = resources_->w(static_cast<UINT>(id));
  std::u16string s = text.c_str() ? std::u16string(text.c_str()) : std::u16string();
  // A string that came back empty is remembered too, so it is not looked up again until the
  // library changes.
  resourceTexts_.emplace(id, s);
  return s;
}

ActionSetupPage* UserActionConfig::SetupPage() { return m_ToolBarSetupForm.data(); }

TToolBarSetupForm* UserActionConfig::SetupForm() const { return m_ToolBarSetupForm.data(); }

TActionProperties* UserActionConfig::PropertiesForm() const { return m_ActionProperties.data(); }

// The value is kept as given because BeforeDestroy writes it back. A developer may save in any
// case; another value leaves savingAllowed_ as it is, so this call and SetBuiltFromCache may come
// in either order.
void UserActionConfig::ApplyDeveloperSetting(std::u16string_view value) {
  developerSetting_ = value;
  developer_ = qx::shell::IsDeveloperCode(value);
  if (developer_) savingAllowed_ = true;
}

void UserActionConfig::SetBuiltFromCache(bool fromCache) {
  cacheInUse_ = fromCache;
  writingCache_ = !fromCache;
  // After a build from the cache only a developer may save; after a build from the file saving is
  // allowed to anyone.
  savingAllowed_ = !fromCache || developer_;
}

void UserActionConfig::SetResourceLibrary(const std::string& name) {
  RES_DLL = name;
  // The loader and the remembered strings belong to the former library. Both must go, or
  // ResourceText would go on answering from it.
  resources_.reset();
  resourceTexts_.clear();
}

// Takes the shell modules from the host and adds a reference lock to each one found. On failure
// the modules taken so far stay held until ReleaseShellModules runs.
HRESULT UserActionConfig::LockShellModules() {
  IUserModuleInteraction* host = Host();
  if (!host) return E_FAIL;
  ReleaseShellModules();  // a second call takes the locks once more, not twice
  // Takes one reference lock on a module; a module without the references interface is fatal.
  auto lock = [](IUnknown* module, const char* trace) {
    qx::ComPtr<IUserModuleReferenses> refs;
    if (module->QueryInterface(IID_IUserModuleReferenses, refs.put_void()) != S_OK || !refs) {
      qx::fw::FatalInternalError(trace);
      return false;
    }
    refs->Lock();
    return true;
  };
  // A missing tool bar is no error: VTB stays null and the && chain skips the lock. The menu and
  // the pages are treated alike.
  if (host->GetModuleInterface(u"TOOLBAR", IID_IUserToolBar, VTB.put_void()) == S_OK && VTB &&
      !lock(VTB.get(), kTraceAcToolBarRefs))
    return E_FAIL;
  if (host->GetModuleInterface(u"MAINMENU", IID_IUserMenu, pMenu.put_void()) == S_OK && pMenu &&
      !lock(pMenu.get(), kTraceAcMenuRefs))
    return E_FAIL;
  // The pages are fetched for a developer only, so the developer setting must be applied before
  // this call.
  if (developer_ && host->GetModuleInterface(u"PROPPAGES", IID_IUserPropPages, Pages.put_void()) == S_OK && Pages &&
      !lock(Pages.get(), kTraceAcPagesRefs))
    return E_FAIL;
  return S_OK;
}

// Builds the setup form and the properties form, replacing those of an earlier call. A developer
// with a property pages module gets the setup form on a new page; otherwise it is made without a
// parent and hidden.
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
      // QTabWidget keeps its pages in an inner stacked widget, which is why the tab widget is
      // looked for two parents up. If the page is not found there or the caption is empty, the tab
      // keeps its text.
      const int at = tabs->indexOf(ToolPage);
      const std::u16string caption = ResourceText(1014);
      if (at >= 0 && !caption.empty()) tabs->setTabText(at, QString::fromStdU16String(caption));
    }
  }
  // Deleting null does nothing, so the first call needs no test.
  delete m_ToolBarSetupForm.data();
  m_ToolBarSetupForm = new TToolBarSetupForm(parent);
  m_ToolBarSetupForm->ConfigModule = this;
  if (parent) {
    // A widget has one layout at a time, so one already on the page is used again.
    auto* layout = parent->layout() ? parent->layout() : new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ToolBarSetupForm);
  } else {
    m_ToolBarSetupForm->hide();
  }
  delete m_ActionProperties.data();
  // It has no parent widget that would delete it, so the destructor or the next call here does.
  m_ActionProperties = new TActionProperties(nullptr);
  // AddAction and BeforeDestroy read the configuration file's name from here.
  m_ActionProperties->ConfigFileName = configFileName;
  m_ActionProperties->ConfigModule = this;
  m_ToolBarSetupForm->PropertiesForm = m_ActionProperties;
  return S_OK;
}
