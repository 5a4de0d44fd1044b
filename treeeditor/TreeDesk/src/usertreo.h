// UserTreo: the shell module of the object tree editor ("TreoModule1.0"). It builds the editor's
// main window inside the shell's host window, registers the editor's commands with the action
// module, binds the shared status-bar fields and the three settings pages, switches between the
// analysis and the configuration mode and answers the shell when it wants to unload the module.
// UserHandler is its event sink, handed to the other shell modules.
//
// Everything here runs on the shell's user-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mainform.h"
#include "qx/comptr.h"
#include "qxfw/strings.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"

struct IUserStatusBarTextItem;

namespace treedesk {

class TLogEventHandler;
class UserProperties;
class UserTreo;
class TSizeConfigPro;
class TIntervConfigPro;
class TDefDeviceConfig;

DEFINE_GUID(CLSID_TreoModule, 0xAAFF9680, 0x0ADC, 0x11D4, 0xBE, 0xD5, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
// The tree pages offered in analysis mode and in configuration mode.
DEFINE_GUID(CATID_TreesAnalysis, 0xF9DFEA2B, 0xC653, 0x4D94, 0x93, 0xC5, 0xAB, 0x8D, 0xF2, 0x99, 0x49, 0x86);
DEFINE_GUID(CATID_TreesConfig, 0x6E8D5E13, 0xF74A, 0x4D7E, 0xA0, 0xB2, 0x19, 0x85, 0x71, 0xA5, 0x6D, 0xB4);

// The logon module's notification that the user has logged on anew.
inline constexpr LONG kLogonNotification = 386;
// Event type of OnEvent: the interface scale changed.
inline constexpr LONG kEventScaleChanged = 8;
// The user group allowed to switch into configuration mode.
inline constexpr LONG kConfigUserGroup = 1;

class UserHandler : public TUnknownT<TUnknownSupportErrorInfo, IUserEventHandler> {
 public:
  UserHandler(IUnknown* pUnkOuter, UserTreo* pModule) : TUnknownT(pUnkOuter), m_pModule(pModule) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;
  // The module goes: later events do nothing.
  void Detach() { m_pModule = nullptr; }

 private:
  UserTreo* m_pModule;
};

struct UserTreoInterfaces : IUserCreateVCLComponent {};

class UserTreo : public TUnknownT<BaseModule, UserTreoInterfaces> {
 public:
  explicit UserTreo(IUnknown* pUnkOuter = nullptr);
  ~UserTreo() override;
  static HRESULT CreateInstance(IUnknown* pUnkOuter, TUnknown** ppObj);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IUserModule ----
  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  // 1 (refuse) while the pages refuse to apply their changes, else 0.
  HRESULT CanUnload() override;
  HRESULT BeforeDestroy() override;

  // ---- IUserCreateVCLComponent ----
  HRESULT Create(void* pForm, void** ppOut) override;

  // ---- modes ----
  // Analysis (1) or configuration (2); E_INVALIDARG for other modes, S_FALSE for the current
  // one, E_ACCESSDENIED for configuration when the user is not of the configuration group.
  HRESULT SetContainerMode(int mode);
  HRESULT UpdateModeActions(int mode);
  // Writes the given halves of the container state word (negative: leave that half).
  HRESULT StoreContainerState(LONG mode, LONG eventLogState);
  DWORD GetEventLogState() const;
  HRESULT ClearEventLogState();
  // Whether configuration mode may be entered (the user's group is the configuration group).
  bool MayConfigure() const { return m_bUserGroup; }

  // ---- settings pages ----
  // Each takes its page's form and stores it; the store's result (a failure when nothing was
  // written).
  HRESULT OperatePropPageSize(bool refresh);
  HRESULT OperatePropPageInterv(bool refresh);
  HRESULT OperatePropPageDevice(bool refresh);
  void ReloadPages();

  // ---- for the main window and tests ----
  TMainFormBase* MainForm() const { return m_MainForm.get(); }
  TLogEventHandler* LogHandler() const { return m_pLogHandler; }
  IUserAction* Actions() const { return VAction.get(); }
  UserProperties* AllClassesProp() const { return m_AllClassesProp; }
  IUserEventHandler* Handler() const { return phandler; }
  const std::vector<GUID>& AnalysisTrees() const { return m_AnalysisTrees; }
  const std::vector<GUID>& ConfigTrees() const { return m_ConfigTrees; }
  const std::string& ResDll() const { return RES_DLL; }
  const std::u16string& CreateFileName() const { return wsCreateFileName; }
  TSizeConfigPro& SizeConfig() { return *m_pSize; }
  TIntervConfigPro& IntervConfig() { return *m_pInterv; }
  TDefDeviceConfig& DeviceConfig() { return *m_pDevice; }
  IUserStatusBarTextItem* ModeField() const { return m_pModeField.get(); }
  IUserStatusBarTextItem* ContainerField() const { return m_pContField.get(); }
  IUserStatusBarTextItem* EventLogField() const { return m_pEventLogField.get(); }

 private:
  HRESULT CreateBody(void* pForm);
  HRESULT PushActions();
  void InsertPages();
  void GetCatCUIDs(const CATID& category, std::vector<GUID>& classes);
  HRESULT BeforeDestroyBody();
  // The new settings text: RESDLL and CREATE_FILE replaced, every other entry kept.
  void WriteBackSettings();

  qx::ComPtr<IUserAction> VAction;
  UserHandler* m_pHandlerObject = nullptr;
  IUserEventHandler* phandler = nullptr;
  TLogEventHandler* m_pLogHandler = nullptr;
  qx::ComPtr<IUserPropPages> m_pPropPages;
  qx::ComPtr<IUserPropPageItem> pPropPageItemSize, pPropPageItemInterv, pPropPageItemDevice;
  qx::ComPtr<IUserLoadParams> LogPar;
  qx::ComPtr<IUserModuleReferenses> m_pLogonLock;
  qx::ComPtr<IUserModuleReferenses> m_pActionLock;
  qx::ComPtr<IUserModuleReferenses> m_pPagesLock;
  LONG m_nAppliedScale = 0;
  bool m_bUserGroup = false;
  bool m_bCreateFileGiven = false;
  bool m_bSettingsRead = false;
  std::u16string wsCreateFileName;
  std::vector<GUID> m_AnalysisTrees;
  std::vector<GUID> m_ConfigTrees;
  LONG m_idShared = 0, m_idSecond = 0, m_idEdit = 0, m_idFlush = 0, m_idRefresh = 0, m_idUndo = 0;
  UserProperties* m_AllClassesProp = nullptr;
  std::unique_ptr<TMainFormBase> m_MainForm;
  std::unique_ptr<TSizeConfigPro> m_pSize;
  std::unique_ptr<TIntervConfigPro> m_pInterv;
  std::unique_ptr<TDefDeviceConfig> m_pDevice;
  qx::ComPtr<IUserStatusBarTextItem> m_pModeField;
  qx::ComPtr<IUserStatusBarTextItem> m_pContField;
  qx::ComPtr<IUserEventHandler> m_pStatusBarSink;
  qx::ComPtr<IUserStatusBarTextItem> m_pEventLogField;
  std::string RES_DLL;
};

}  // namespace treedesk
