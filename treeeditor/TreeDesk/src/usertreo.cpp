#include "usertreo.h"

#include <QMainWindow>
#include <QWidget>

#include <memory>
#include <new>
#include <string>

#include "cmdsupport.h"
#include "logeventhandler.h"
#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/text.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/conthelper.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "qxfwui/msgbox.h"
#include "qxutilcls/textcoder.h"
#include "settings.h"
#include "sizesetupform.h"  // settings.h hands out the form it keeps
#include "userproperties.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace treedesk {

namespace {

constexpr const char* kTreoPrefix = "[TreeDesk.dll [ModuleObject_Treo [UserTreo::";
constexpr const char16_t* kSettingResDll = u"RESDLL";
constexpr const char16_t* kSettingCreateFile = u"CREATE_FILE";
constexpr const char16_t* kPageInterv = u"Interv";
constexpr const char16_t* kPageSize = u"Size";
constexpr const char16_t* kPageDevice = u"Device";
// The text-field kind of the shared visual objects.
DEFINE_GUID(kTextFieldKind, 0x80E67084, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

std::string treoDetail(const char* method, const std::string& what) {
  return std::string(kTreoPrefix) + method + "] ] ] - " + what;
}
// A fatal failure: the box and the end of the process (tests: the hook).
void treoFatal(const char* method, const std::string& what) {
  qx::fw::FatalInternalError(treoDetail(method, what).c_str());
}

// A settings store that failed: the code's text in an error box, as the pages tell a failed save.
void showStoreError(HRESULT hr) {
  TResLoader loader;
  const std::u16string text(FormatHResultText(hr).view());
  const std::u16string caption(loader.w(1).view());
  LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR, 0, nullptr, nullptr, loader.Language());
}

void treoError(const char* method, const std::string& what) {
  qx::fw::ShowInternalError(treoDetail(method, what).c_str());
}

// The window fills the client area of its parent beside the other modules' aligned panels (the
// status bar's, for one): on a main window that area is its central widget, made when no module
// made it yet.
void placeInClientArea(QWidget* window, QWidget* parent) {
  if (!window || !parent) return;
  QWidget* area = parent;
  if (auto* main = qobject_cast<QMainWindow*>(parent)) {
    if (!main->centralWidget()) {
      main->setCentralWidget(new QWidget);
      if (main->isVisible()) main->centralWidget()->show();
    }
    area = main->centralWidget();
  }
  if (window->parentWidget() != area) window->setParent(area);
  qx::fwui::setControlAlign(window, qx::fwui::alClient);
}

std::u16string takeWString(WSTRING_tag& tag) {
  std::u16string s = tag.pszText ? std::u16string(tag.pszText) : std::u16string();
  if (tag.pszText) CoTaskMemFree(tag.pszText);
  tag.pszText = nullptr;
  tag.nLength = 0;
  return s;
}

template <class I>
std::u16string itemName(IUnknown* sender) {
  qx::ComPtr<I> item;
  if (!sender || FAILED(sender->QueryInterface(QX_UUIDOF(I), item.put_void())) || !item) return {};
  WSTRING_tag name{0, nullptr};
  if (FAILED(item->GetName(&name))) {
    if (name.pszText) CoTaskMemFree(name.pszText);
    return {};
  }
  return takeWString(name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// UserHandler

HRESULT UserHandler::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUserEventHandler) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserHandler::OnEvent(IUnknown* pSender, LONG type_event, LONG data) {
  UserTreo* module = m_pModule;
  if (!module) return S_OK;
  try {
    TMainFormBase* form = module->MainForm();
    // A settings page: the three pages always act together.
    qx::ComPtr<IUserPropPageItem> page;
    if (pSender && SUCCEEDED(pSender->QueryInterface(IID_IUserPropPageItem, page.put_void())) && page) {
      if (type_event == 1 && (data == USER_EVENT_PAGE_OK || data == USER_EVENT_PAGE_APPLY)) {
        // Each page is stored even when another failed; the first failure is told and answered
        // E_ABORT (told already: the sheet adds no box of its own), so the sheet keeps the pages
        // open with the user's choices.
        HRESULT hr = module->OperatePropPageSize(true);
        const HRESULT interv = module->OperatePropPageInterv(true);
        if (SUCCEEDED(hr)) hr = interv;
        const HRESULT device = module->OperatePropPageDevice(true);
        if (SUCCEEDED(hr)) hr = device;
        if (FAILED(hr)) {
          showStoreError(hr);
          return E_ABORT;
        }
      } else if ((type_event == 1 && data == USER_EVENT_PAGE_CANCEL) || type_event == 16) {
        module->ReloadPages();
      }
      return S_OK;
    }
    if (data == kLogonNotification) {
      if (form) {
        if (FAILED(form->ApplyPages())) return S_FALSE;
        form->FreeServer();
        form->Init();
      }
      return S_OK;
    }
    if (type_event == 1) {
      std::u16string name = itemName<IUserButton>(pSender);
      if (name.empty()) name = itemName<IUserMenuItem>(pSender);
      if (!form) return S_OK;
      if (name == u"TREE_SHOW") form->ShowTree(true);
      else if (name == u"TREE_HIDE") form->ShowTree(false);
      else if (name == u"RT_MODE") form->btnRTModeClick();
      else if (name == u"GRAPH_VIEW") {
        if (form->m_nMode != kModeGraphics) form->SwitchGraphicsMode();
      } else if (name == u"HELP_ABOUT") form->ShowAbout();
      else if (name == u"HELP_USE") form->ShowHelp();
      else if (name == u"SHOW_LOG") form->ShowEventLog();
      else if (name == u"SAVE_AS_ARCHIVE") form->ExportInspections();
      else if (name == u"CREATE_FROM_ARCHIVE") form->btnInsertContainerData();
      else if (name == u"CALC_BAND") form->CalcBand();
      else if (name == u"CAPTURE_WINDOW") form->CaptureWindow();
      else if (name == u"PRINT_SCREEN") form->PrintScreen();
      else if (name == u"EDIT") form->btnText();
      else if (name == u"REFRESH") form->RefreshPages();
      else if (name == u"ANALYSIS") module->SetContainerMode(kModeAnalysis);
      else if (name == u"CONFIG") module->SetContainerMode(kModeConfig);
      else if (name == u"SETTINGS_METRICS") form->ConfigureSystemOfUnits();
      return S_OK;
    }
    if (type_event == 4) {
      qx::ComPtr<IUserStatusBarTextItem> field;
      if (pSender && SUCCEEDED(pSender->QueryInterface(IID_IUserStatusBarTextItem, field.put_void())) && field) {
        WSTRING_tag name{0, nullptr};
        if (SUCCEEDED(field->GetName(&name)) && takeWString(name) == u"STATUS_EVENTLOG" &&
            module->GetEventLogState() != 0 && form)
          form->ShowEventLog();
        if (name.pszText) CoTaskMemFree(name.pszText);
      }
      return S_OK;
    }
    return S_OK;
  } catch (...) {
    qx::fw::FatalInternalError("[TreeDesk.dll [ModuleObject_Treo [UserHandler::OnEvent] ] ] - ( UserHandler::OnEvent )");
    return E_FAIL;
  }
}

// ---------------------------------------------------------------------------------------------
// UserTreo: construction

UserTreo::UserTreo(IUnknown* pUnkOuter)
    : TUnknownT(pUnkOuter),
      m_pSize(std::make_unique<TSizeConfigPro>()),
      m_pInterv(std::make_unique<TIntervConfigPro>()),
      m_pDevice(std::make_unique<TDefDeviceConfig>(true)) {
  try {
    m_pHandlerObject = new UserHandler(nullptr, this);
    m_AllClassesProp = new UserProperties(nullptr);
    m_pLogHandler = new TLogEventHandler(nullptr);
  } catch (...) {
    treoError("UserTreo", " ( new UserHandler ) or ( new UserProperties ) ");
  }
}

UserTreo::~UserTreo() {
  m_MainForm.reset();
  if (phandler) phandler->Release();
  if (m_pHandlerObject) {
    m_pHandlerObject->Detach();
    m_pHandlerObject->NondelegatingRelease();
  }
  if (m_AllClassesProp) m_AllClassesProp->NondelegatingRelease();
  if (m_pLogHandler) m_pLogHandler->NondelegatingRelease();
}

HRESULT UserTreo::CreateInstance(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = nullptr;
  try {
    *ppObj = new UserTreo(pUnkOuter);
  } catch (...) {
    treoFatal("CreateInstance", " ( new UserTreo(pUnknownOther) ) ");
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT UserTreo::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUserCreateVCLComponent) return ReturnInterface(static_cast<IUserCreateVCLComponent*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserTreo::InterfaceSupportsErrorInfo(REFIID riid) {
  if (riid == IID_IUserCreateVCLComponent) return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

// ---------------------------------------------------------------------------------------------
// Start

HRESULT UserTreo::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  BaseModule::AfterCreate(pForm, pMainObject);
  GetCatCUIDs(CATID_TreesAnalysis, m_AnalysisTrees);
  GetCatCUIDs(CATID_TreesConfig, m_ConfigTrees);
  try {
    Create(pForm, nullptr);
  } catch (...) {
    treoError("AfterCreate", " ( Create( pForm, NULL ) ) ");
  }
  return S_OK;
}

void UserTreo::GetCatCUIDs(const CATID& category, std::vector<GUID>& classes) {
  classes.clear();
  qx::ComPtr<ICatInformation> cats;
  if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                              cats.put_void())) ||
      !cats) {
    treoFatal("GetCatCUIDs", " CoCreateInstance(CLSID_StdComponentCategoriesMgr ");
    return;
  }
  qx::ComPtr<IEnumCLSID> e;
  CATID implemented = category;
  if (FAILED(cats->EnumClassesOfCategories(1, &implemented, static_cast<ULONG>(-1), nullptr, e.put())) || !e) {
    treoFatal("GetCatCUIDs", " pcat->EnumClassesOfCategories ");
    return;
  }
  CLSID clsid{};
  ULONG fetched = 0;
  while (e->Next(1, &clsid, &fetched) == S_OK && fetched == 1) classes.push_back(clsid);
}

HRESULT UserTreo::Create(void* pForm, void** /*ppOut*/) {
  try {
    return CreateBody(pForm);
  } catch (...) {
    treoError("Create", " ( UserTreo::Create ) ");
    return E_FAIL;
  }
}

HRESULT UserTreo::CreateBody(void* pForm) {
  constexpr const char* kM = "Create";
  // 1-5: the settings text.
  {
    qx::ComPtr<ITextDecoder> decoder;
    if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder,
                                decoder.put_void())) ||
        !decoder) {
      treoFatal(kM, "CoCreateInstance( CLSID_TextDecoder");
      return E_FAIL;
    }
    if (decoder->SetText(m_ConfigText.c_str()) != S_OK) {
      treoFatal(kM, " VData->SetText ");
      return E_FAIL;
    }
    WSTRING_tag value{0, nullptr};
    HRESULT hr = decoder->GetValueString(kSettingResDll, &value);
    std::u16string resDll = takeWString(value);
    if (hr != S_OK) {
      treoError(kM, " VData->GetValueString( L\"RESDLL\",&RD )");
      resDll.clear();
    }
    RES_DLL = qx::toUtf8(resDll);
    m_bSettingsRead = true;
    hr = decoder->GetValueString(kSettingCreateFile, &value);
    std::u16string createFile = takeWString(value);
    m_bCreateFileGiven = hr == S_OK;
    if (!m_bCreateFileGiven) {
      // No file named: no path is made up from the current directory.
      treoError(kM, " VData->GetValueString( L\"CREATE_FILE\",&RD2 )");
      wsCreateFileName.clear();
    } else {
      wsCreateFileName = std::u16string(_GetSettingPath(createFile.c_str()).view());
    }
    if (m_AllClassesProp && !wsCreateFileName.empty()) m_AllClassesProp->FormStruct(qx::toUtf8(wsCreateFileName));
  }
  // 6: the handler's interface.
  if (!phandler) {
    if (!m_pHandlerObject ||
        FAILED(m_pHandlerObject->NondelegatingQueryInterface(IID_IUserEventHandler, reinterpret_cast<void**>(&phandler)))) {
      treoFatal(kM, "USH->QueryInterface(IID_IUserEventHandler");
      return E_FAIL;
    }
  }
  // 7: the main window.
  try {
    m_MainForm = MakeMainForm(static_cast<QWidget*>(pForm));
    if (m_MainForm) {
      m_MainForm->pModule = this;
      m_MainForm->pHost = Host();
      placeInClientArea(m_MainForm->Widget(), static_cast<QWidget*>(pForm));
    }
  } catch (...) {
    treoError(kM, " ( new TMainForm((TForm*)pForm) ) ");
  }
  // 8
  if (m_MainForm) {
    m_MainForm->ConfigureSystemOfUnitsOnStart();
    m_MainForm->ConfigureDefaultDevice();
  }
  IUserModuleInteraction* host = Host();
  if (!host) return E_UNEXPECTED;
  // 9: the user's group.
  {
    qx::ComPtr<IUserLogin> who;
    if (FAILED(host->QueryInterface(IID_IUserLogin, who.put_void())) || !who) {
      treoFatal(kM, "pMainObject->QueryInterface(IID_IUserLogin ..");
      return E_FAIL;
    }
    LONG group = 0;
    if (who->GetUserGroup(&group) != S_OK) {
      treoFatal(kM, " Who->GetUserGroup ");
      return E_FAIL;
    }
    m_bUserGroup = group == kConfigUserGroup;
  }
  // 10: the action module, locked until BeforeDestroy.
  if (host->GetModuleInterface(u"CONFIG_ACTION", IID_IUserAction, VAction.put_void()) != S_OK || !VAction) {
    treoFatal(kM, " pMainObject->GetModuleInterface ");
    return E_FAIL;
  }
  if (VAction->QueryInterface(IID_IUserModuleReferenses, m_pActionLock.put_void()) != S_OK || !m_pActionLock) {
    treoFatal(kM, " VAction->QueryInterface ");
    return E_FAIL;
  }
  m_pActionLock->Lock();
  // 11
  if (FAILED(PushActions())) return E_FAIL;
  // 12: the logon module (optional).
  if (host->GetModuleInterface(u"LOGON", IID_IUserLoadParams, LogPar.put_void()) == S_OK && LogPar) {
    if (LogPar->QueryInterface(IID_IUserModuleReferenses, m_pLogonLock.put_void()) != S_OK || !m_pLogonLock) {
      treoFatal(kM, " LogPar->QueryInterface ");
      return E_FAIL;
    }
    m_pLogonLock->Lock();
    if (LogPar->SetHandler(phandler) != S_OK) {
      treoFatal(kM, " LogPar->SetHandler(phandler) ");
      return E_FAIL;
    }
  } else {
    LogPar.reset();
  }
  // 13: the status bar (optional).
  {
    qx::ComPtr<IUserStatusBar> bar;
    HRESULT hr = LockModule(u"STATUSBAR", IID_IUserStatusBar, bar.put_void());
    if (hr == S_OK && bar) {
      if (FAILED(bar->QueryInterface(IID_IUserEventHandler, m_pStatusBarSink.put_void()))) {
        treoFatal(kM, " pStatusBar->QueryInterface ");
        return E_FAIL;
      }
    }
  }
  // 14: the shared visual objects and the three fields (required).
  {
    qx::ComPtr<IUserCommonVisualObjects> common;
    if (LockModule(u"COMMON_VISUAL", IID_IUserCommonVisualObjects, common.put_void()) != S_OK || !common) {
      treoFatal(kM, " GetModuleIface( COMMON_VISUAL ");
      return E_FAIL;
    }
    struct Field {
      const char16_t* name;
      qx::ComPtr<IUserStatusBarTextItem>* slot;
    } fields[] = {{u"STATUS_MODE", std::addressof(m_pModeField)},
                 {u"STATUS_EVENTLOG", std::addressof(m_pEventLogField)},
                 {u"STATUS_CONT", std::addressof(m_pContField)}};
    for (Field& f : fields) {
      if (common->GetCommonObjectIface(f.name, kTextFieldKind, IID_IUserStatusBarTextItem, f.slot->put_void()) != S_OK ||
          !*f.slot) {
        treoFatal(kM, " pCommon->GetCommonObjectIface - " + qx::toUtf8(f.name));
        return E_FAIL;
      }
    }
    m_pEventLogField->SetEventHandler(phandler);
    if (m_pLogHandler) m_pLogHandler->SetField(m_pEventLogField.get());
  }
  // 15: the container opens.
  if (m_MainForm) {
    if (QWidget* w = m_MainForm->Widget()) w->hide();
    m_MainForm->Init();
    if (QWidget* w = m_MainForm->Widget()) w->show();
  }
  QCoreApplication::processEvents();
  // 16-17: the settings pages.
  InsertPages();
  return S_OK;
}

HRESULT UserTreo::PushActions() {
  constexpr const char* kM = "Create";
  struct Entry {
    const char16_t* name;
    LONG* id;
  };
  const bool rtInstalled = m_MainForm && m_MainForm->IsRTInstalled();
  auto push = [&](const char16_t* name, LONG* id) -> bool {
    if (VAction->PushAction(name, u"", phandler, id) != S_OK) {
      treoFatal(kM, " VAction->PushAction( " + qx::toUtf8(name) + " ");
      return false;
    }
    return true;
  };
  auto must = [&](HRESULT hr, const char16_t* call, const char16_t* name) -> bool {
    if (hr != S_OK) {
      treoFatal(kM, " VAction->" + qx::toUtf8(call) + "( " + qx::toUtf8(name) + " ");
      return false;
    }
    return true;
  };
  if (!push(u"TREE_SHOW", &m_idShared)) return E_FAIL;
  if (!must(VAction->EnableAction(u"TREE_SHOW"), u"EnableAction", u"TREE_SHOW")) return E_FAIL;
  if (!must(VAction->HideAction(u"TREE_SHOW"), u"HideAction", u"TREE_SHOW")) return E_FAIL;
  if (!push(u"TREE_HIDE", &m_idShared)) return E_FAIL;
  if (!must(VAction->EnableAction(u"TREE_HIDE"), u"EnableAction", u"TREE_HIDE")) return E_FAIL;
  if (!push(u"REGIME", &m_idShared) || !push(u"ANALYSIS", &m_idShared) || !push(u"CONFIG", &m_idSecond))
    return E_FAIL;
  // Configuration mode belongs to the configuration group alone.
  if (!m_bUserGroup) VAction->DisableAction(u"CONFIG");
  if (!push(u"GRAPH_VIEW", &m_idShared)) return E_FAIL;
  if (rtInstalled) {
    if (!push(u"RT_MODE", &m_idShared)) return E_FAIL;
  } else if (VAction->DisableAction(u"RT_MODE") != S_OK) {
    treoFatal(kM, " VAction->DisableAction( RT_MODE ");
    return E_FAIL;
  }
  if (!push(u"SETTINGS_METRICS", &m_idShared)) return E_FAIL;
  if (TResLoader().Language() != 1033) {
    VAction->HideAction(u"SEPARATOR51");
    VAction->HideAction(u"SETTINGS_METRICS");
  }
  if (!push(u"HELP_ABOUT", &m_idShared) || !push(u"HELP_USE", &m_idShared)) return E_FAIL;
  if (!must(VAction->DisableAction(u"HELP_USE"), u"DisableAction", u"HELP_USE")) return E_FAIL;
  if (!push(u"SHOW_LOG", &m_idShared) || !push(u"SAVE_AS_ARCHIVE", &m_idShared) ||
      !push(u"CREATE_FROM_ARCHIVE", &m_idSecond) || !push(u"CALC_BAND", &m_idSecond) ||
      !push(u"CAPTURE_WINDOW", &m_idSecond) || !push(u"PRINT_SCREEN", &m_idSecond))
    return E_FAIL;
  if (m_MainForm && m_MainForm->HasDefaultPrinter())
    VAction->EnableAction(u"PRINT_SCREEN");
  else
    VAction->DisableAction(u"PRINT_SCREEN");
  if (!push(u"EDIT", &m_idEdit) || !push(u"FLUSH", &m_idFlush) || !push(u"REFRESH", &m_idRefresh) ||
      !push(u"UNDO", &m_idUndo))
    return E_FAIL;
  return S_OK;
}

void UserTreo::InsertPages() {
  constexpr const char* kM = "Create";
  if (!m_pPropPages) {
    IUserModuleInteraction* host = Host();
    if (!host || host->GetModuleInterface(u"PROPPAGES", IID_IUserPropPages, m_pPropPages.put_void()) != S_OK ||
        !m_pPropPages) {
      m_pPropPages.reset();
      return;
    }
    if (m_pPropPages->QueryInterface(IID_IUserModuleReferenses, m_pPagesLock.put_void()) == S_OK && m_pPagesLock)
      m_pPagesLock->Lock();
  }
  struct Page {
    const char16_t* name;
    qx::ComPtr<IUserPropPageItem>* item;
  } pages[] = {{kPageInterv, std::addressof(pPropPageItemInterv)},
                 {kPageSize, std::addressof(pPropPageItemSize)},
                 {kPageDevice, std::addressof(pPropPageItemDevice)}};
  for (Page& p : pages) {
    LONG index = -1;
    if (m_pPropPages->GetIndex(p.name, &index) == S_OK && index >= 0) m_pPropPages->Delete(p.name);
    LONG count = 0;
    if (FAILED(m_pPropPages->GetCount(&count))) continue;
    p.item->reset();
    if (FAILED(m_pPropPages->Insert(count, p.name, CLSID_UserPropPageItem, IID_IUserPropPageItem, p.item->put_void())) ||
        !*p.item) {
      p.item->reset();
      continue;
    }
    if (p.name == kPageInterv) {
      m_pInterv->Attach(m_pPropPages.get());
      m_pInterv->MakePage(p.item->get());
      m_pInterv->Load(m_MainForm ? m_MainForm->pContainer : nullptr);
      m_pInterv->Show();
      OperatePropPageInterv(false);
    } else if (p.name == kPageSize) {
      m_pSize->Attach(m_pPropPages.get());
      m_pSize->MakePage(p.item->get());
      m_pSize->Load();
      m_pSize->Show();
      OperatePropPageSize(false);
    } else {
      m_pDevice->Attach(m_pPropPages.get());
      m_pDevice->MakePage(p.item->get());
      m_pDevice->Load();
      m_pDevice->Show();
    }
  }
  struct Handler {
    IUserPropPageItem* item;
    const char* name;
  } handlers[] = {{pPropPageItemSize.get(), "pPropPageItemSize"},
                  {pPropPageItemInterv.get(), "pPropPageItemInterv"},
                  {pPropPageItemDevice.get(), "pPropPageItemDevice"}};
  for (const Handler& h : handlers) {
    if (h.item && h.item->SetHandler(phandler) != S_OK) {
      treoFatal(kM, std::string(" ") + h.name + "->SetHandler ");
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Modes

HRESULT UserTreo::SetContainerMode(int mode) {
  constexpr const char* kM = "SetContainerMode";
  TMainFormBase* form = m_MainForm.get();
  if (!form) return E_UNEXPECTED;
  form->LockCommands(true, false);
  form->Refresh();
  if (mode != kModeAnalysis && mode != kModeConfig) return E_INVALIDARG;
  if (form->m_nMode == mode) return S_FALSE;
  // Configuration mode belongs to the configuration group alone.
  if (mode == kModeConfig && !m_bUserGroup) return E_ACCESSDENIED;
  TWaitCursor cursor;
  if (FAILED(form->ApplyPages())) return S_FALSE;
  if (form->m_nMode == kModeGraphics && mode == kModeAnalysis) {
    form->SwitchGraphicsMode();
    return S_OK;
  }
  form->m_nMode = mode;
  if (form->SetTreeList(mode == kModeConfig ? m_ConfigTrees : m_AnalysisTrees) != S_OK) {
    treoFatal(kM, " pILeftPanels->SetListCLSID ");
    return E_FAIL;
  }
  qx::ComPtr<IDragOBJIDInit> drag;
  if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, drag.put_void())) ||
      !drag) {
    treoFatal(kM, " CoCreateInstance( CLSID_DragOBJID, ... ");
    return E_FAIL;
  }
  if (drag->SetInitInfo(&form->m_objidRoot, &CLSID_RootNode) != S_OK) {
    treoFatal(kM, " pTreesBuffer->Add ");
    return E_FAIL;
  }
  form->TreeFrameEvent(drag.get(), 9);
  if (!form->pContainer) return E_UNEXPECTED;
  qx::ComPtr<IContainerMode> containerMode;
  HRESULT hr = form->pContainer->QueryInterface(IID_IContainerMode, containerMode.put_void());
  if (FAILED(hr) || !containerMode) return FAILED(hr) ? hr : E_NOINTERFACE;
  hr = containerMode->setMode(mode == kModeConfig ? 2 : 1);
  if (FAILED(hr)) return hr;
  hr = StoreContainerState(mode, -1);
  if (FAILED(hr)) return hr;
  hr = UpdateModeActions(mode);
  if (mode == kModeConfig) {
    // Entering configuration mode brings back every warning the user had switched off.
    const std::u16string key = qx::fw::WorkKeyName();
    tovik_win32::TRegKey product(HKEY_CURRENT_USER, key.c_str(), KEY_ALL_ACCESS, false);
    if (product.IsOpen()) {
      tovik_win32::TRegKey warnings(product.Handle(), u"EditorWarningsOff", KEY_READ, false);
      const bool exists = warnings.IsOpen();
      warnings.Close();
      if (exists && !product.DeleteKey(u"EditorWarningsOff") && SUCCEEDED(hr)) hr = product.ResultAsHResult();
    }
  }
  return hr;
}

HRESULT UserTreo::UpdateModeActions(int mode) {
  if (!VAction) return E_UNEXPECTED;
  const bool rt = m_MainForm && m_MainForm->IsRTInstalled();
  auto enable = [&](const char16_t* name, bool on) { on ? VAction->EnableAction(name) : VAction->DisableAction(name); };
  enable(u"RT_MODE", mode != kModeConfig && rt);
  enable(u"GRAPH_VIEW", mode == kModeAnalysis || mode == kModeGraphics);
  enable(u"CREATE_FROM_ARCHIVE", mode == kModeAnalysis);
  // Configuration mode is offered only to the configuration group.
  enable(u"CONFIG", m_bUserGroup);
  VAction->EnableAction(u"LOGON");
  enable(u"CREATE", mode == kModeConfig);
  const char16_t* action = nullptr;
  const char* bitmap = nullptr;
  switch (mode) {
    case kModeAnalysis: action = u"ANALYSIS", bitmap = "BITMAP_MODE_ANALYSIS_S"; break;
    case kModeConfig: action = u"CONFIG", bitmap = "BITMAP_MODE_CONFIG_S"; break;
    case kModeGraphics: action = u"GRAPH_VIEW", bitmap = "BITMAP_MODE_COMPARISON_S"; break;
    case kModeRealTime: action = u"RT_MODE", bitmap = "BITMAP_MODE_RT_S"; break;
    default: return E_INVALIDARG;
  }
  qx::ComPtr<IUserMenuItem> menuItem, dropItem;
  for (LONG kind : {1L, 2L}) {
    qx::ComPtr<IUserMenuItem>& item = kind == 1 ? menuItem : dropItem;
    if (VAction->GetActionItem(action, IID_IUserMenuItem, kind, item.put_void()) != S_OK || !item) {
      item.reset();
      continue;
    }
    LONG flags = 0;
    if (SUCCEEDED(item->GetFlags(&flags))) item->SetFlags(flags | 4);
  }
  if (menuItem && m_pModeField) {
    WSTRING_tag caption{0, nullptr};
    if (SUCCEEDED(menuItem->GetCaption(&caption))) {
      const std::u16string text = takeWString(caption);
      m_pModeField->SetCaption(text.c_str());
      m_pModeField->SetHint(text.c_str());
    }
    if (caption.pszText) CoTaskMemFree(caption.pszText);
  }
  if (m_pModeField) {
    const std::u16string glyph = qx::toUtf16(RES_DLL + "," + bitmap);
    m_pModeField->SetGlyph(glyph.c_str());
  }
  return S_OK;
}

HRESULT UserTreo::StoreContainerState(LONG mode, LONG eventLogState) {
  IObjectContainer* container = m_MainForm ? m_MainForm->pContainer : nullptr;
  if (!container) return E_UNEXPECTED;
  OBJID root{};
  HRESULT hr = container->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  mconthelper::TObjectInfo children;
  hr = container->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, &children);
  if (FAILED(hr)) return hr;
  OBJID plants{};
  bool found = false;
  for (DWORD i = 0; children.aObjectId && children.aClassId && i < children.nCount; ++i) {
    if (children.aClassId[i] == CLSID_PlantRootNode) {
      plants = children.aObjectId[i];
      found = true;
      break;
    }
  }
  if (!found) return E_FAIL;
  qx::ComPtr<IUserPropStorage> storage;
  hr = container->OpenObject(&plants, nullptr, IID_IUserPropStorage, storage.put_void(), 0);
  if (FAILED(hr) || !storage) return FAILED(hr) ? hr : E_NOINTERFACE;
  qx::ComPtr<IIntScalar> scalar;
  if (FAILED(storage->GetUserProp(0, 0, CLSID_IntScalar, IID_IIntScalar, scalar.put_void())) || !scalar) {
    scalar.reset();
    hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                          IID_IIntScalar, scalar.put_void());
    if (FAILED(hr) || !scalar) return FAILED(hr) ? hr : E_NOINTERFACE;
    scalar->SetValue(0);
  }
  ULONG value = scalar->GetValue();
  if (mode >= 0) value = (value & 0xFFFF0000u) | (static_cast<ULONG>(mode) & 0xFFFFu);
  if (eventLogState >= 0) value = (value & 0xFFFFu) | (static_cast<ULONG>(eventLogState) << 16);
  hr = scalar->SetValue(value);
  if (FAILED(hr)) return hr;
  return storage->SetUserProp(0, 0, CLSID_IntScalar, scalar.get());
}

DWORD UserTreo::GetEventLogState() const { return m_pLogHandler ? m_pLogHandler->State() : 0; }

HRESULT UserTreo::ClearEventLogState() {
  if (m_pLogHandler) m_pLogHandler->ClearState();
  HRESULT hr = StoreContainerState(-1, 0);
  if (m_pEventLogField) m_pEventLogField->SetGlyph(u"");
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Settings pages

HRESULT UserTreo::OperatePropPageSize(bool /*refresh*/) {
  try {
    const LONG previous = m_pSize->Percent();
    m_pSize->TakeFromForm();
    const HRESULT stored = m_pSize->Store();
    const LONG now = m_pSize->Percent();
    // The status bar takes the interface font size in points: the design size 8 at the scale.
    if (m_pStatusBarSink) m_pStatusBarSink->OnEvent(nullptr, kEventScaleChanged, now * 8 / 100);
    if (m_MainForm) {
      const LONG divisor = m_nAppliedScale == 0 ? previous : m_nAppliedScale;
      if (divisor != 0 && divisor != now)
        m_MainForm->SetTreePanelWidth(static_cast<int>(static_cast<int64_t>(m_MainForm->TreePanelWidth()) * now / divisor));
    }
    m_nAppliedScale = now;
    if (m_MainForm) {
      if (IUserEventHandler* h = m_MainForm->TreePaneHandler()) h->OnEvent(nullptr, kEventScaleChanged, 1);
      if (IUserEventHandler* h = m_MainForm->PagesHandler()) h->OnEvent(nullptr, kEventScaleChanged, 1);
    }
    return stored;
  } catch (...) {
    treoFatal("OperatePropPageSize", "( pevent->OnEvent )");
    return E_UNEXPECTED;
  }
}

HRESULT UserTreo::OperatePropPageInterv(bool refresh) {
  try {
    m_pInterv->TakeFromForm();
    // Without an open container there is nowhere to store the record.
    IObjectContainer* container = m_MainForm ? m_MainForm->pContainer : nullptr;
    const HRESULT stored = container ? m_pInterv->Store(container) : S_FALSE;
    if (FAILED(stored)) return stored;
    if (refresh && m_MainForm && (m_MainForm->m_nMode == kModeAnalysis || m_MainForm->m_nMode == kModeGraphics))
      m_MainForm->RefreshPages();
    return stored;
  } catch (...) {
    treoFatal("OperatePropPageInterv", "( pevent->OnEvent )");
    return E_UNEXPECTED;
  }
}

HRESULT UserTreo::OperatePropPageDevice(bool /*refresh*/) {
  try {
    m_pDevice->TakeFromForm();
    return m_pDevice->Store();
  } catch (...) {
    treoFatal("OperatePropPageDevice", "( pevent->OnEvent )");
    return E_UNEXPECTED;
  }
}

void UserTreo::ReloadPages() {
  m_pSize->Load();
  m_pSize->Show();
  m_pInterv->Load(m_MainForm ? m_MainForm->pContainer : nullptr);
  m_pInterv->Show();
  m_pDevice->Load();
  m_pDevice->Show();
}

// ---------------------------------------------------------------------------------------------
// Unload

HRESULT UserTreo::CanUnload() { return m_MainForm && FAILED(m_MainForm->ApplyPages()) ? 1 : 0; }

HRESULT UserTreo::BeforeDestroy() {
  if (m_MainForm) {
    HRESULT hr = m_MainForm->ApplyPages();
    if (FAILED(hr)) return hr;
    m_MainForm->Free();
    try {
      if (QWidget* w = m_MainForm->Widget()) {
        w->hide();
        w->setParent(nullptr);
      }
      m_MainForm.reset();
    } catch (...) {
      treoError("BeforeDestroy", " ( delete m_MainForm ) ");
    }
  }
  try {
    return BeforeDestroyBody();
  } catch (...) {
    treoFatal("BeforeDestroy", "( BeforeDestroy() )");
    return E_FAIL;
  }
}

void UserTreo::WriteBackSettings() {
  constexpr const char* kM = "BeforeDestroy";
  // Settings never read are handed back as they came.
  if (!m_bSettingsRead) return;
  qx::ComPtr<ITextEncoder> encoder;
  if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, encoder.put_void())) ||
      !encoder) {
    treoFatal(kM, " CoCreateInstance( CLSID_TextEncoder, ... ");
    return;
  }
  if (FAILED(encoder->AddValueString(kSettingResDll, qx::toUtf16(RES_DLL).c_str()))) {
    treoError(kM, " VEncoder->AddValueString( L\"RESDLL\",CharToWide(RES_DLL.c_str()).c_str() )");
    return;
  }
  if (m_bCreateFileGiven && FAILED(encoder->AddValueString(kSettingCreateFile, wsCreateFileName.c_str()))) {
    treoError(kM, " VEncoder->AddValueString( L\"CREATE_FILE\",wsCreateFileName.c_str() )");
    return;
  }
  // Every other entry of the old text is kept as it was written.
  qx::ComPtr<ITextDecoder> decoder;
  if (SUCCEEDED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder,
                                 decoder.put_void())) &&
      decoder && decoder->SetText(m_ConfigText.c_str()) == S_OK) {
    DWORD count = 0;
    decoder->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      char16_t name[256] = {};
      DWORD kind = 0;
      if (decoder->GetValueByIndex(i, &kind, 256, name, nullptr, 0, nullptr, nullptr) != S_OK) continue;
      const std::u16string n(name);
      if (kind != TEXTKIND_SECTION && kind != TEXTKIND_COMMENT && kind != 0 &&
          (n == kSettingResDll || n == kSettingCreateFile))
        continue;
      WSTRING_tag text{0, nullptr};
      if (decoder->GetItemsText(i, i, &text) == S_OK && text.pszText) encoder->AddLine(text.pszText);
      if (text.pszText) CoTaskMemFree(text.pszText);
    }
  }
  WSTRING_tag text{0, nullptr};
  if (FAILED(encoder->GetText(&text))) {
    if (text.pszText) CoTaskMemFree(text.pszText);
    treoError(kM, " VEncoder->GetText( &temp_opt )");
    return;
  }
  m_ConfigText = wstrclass::wstring(takeWString(text).c_str());
}

HRESULT UserTreo::BeforeDestroyBody() {
  if (LogPar) {
    if (m_pLogonLock) m_pLogonLock->ReleaseReference();
    LogPar->SetHandler(nullptr);
    m_pLogonLock.reset();
    LogPar.reset();
  }
  WriteBackSettings();
  if (VAction) {
    const struct {
      const char16_t* name;
      LONG id;
    } pops[] = {{u"UNDO", m_idUndo}, {u"ANALYSIS", m_idShared}, {u"CONFIG", m_idSecond},
                {u"EDIT", m_idEdit}, {u"FLUSH", m_idFlush},     {u"REFRESH", m_idRefresh}};
    for (const auto& p : pops) VAction->PopAction(p.name, p.id);
  }
  if (m_pActionLock) m_pActionLock->ReleaseReference();
  m_pActionLock.reset();
  VAction.reset();
  if (m_pEventLogField) m_pEventLogField->SetEventHandler(nullptr);
  if (m_pLogHandler) m_pLogHandler->SetField(nullptr);
  m_pModeField.reset();
  m_pContField.reset();
  m_pEventLogField.reset();
  m_pStatusBarSink.reset();
  if (m_pPropPages) {
    m_pPropPages->Delete(kPageSize);
    m_pPropPages->Delete(kPageInterv);
    if (m_pPropPages->Delete(kPageDevice) == S_OK) {
      pPropPageItemSize.reset();
      pPropPageItemInterv.reset();
      pPropPageItemDevice.reset();
      if (m_pPagesLock) m_pPagesLock->ReleaseReference();
    }
    m_pSize->Attach(nullptr);
    m_pInterv->Attach(nullptr);
    m_pDevice->Attach(nullptr);
    m_pPagesLock.reset();
    m_pPropPages.reset();
  }
  BaseModule::BeforeDestroy();
  return S_OK;
}

}  // namespace treedesk
