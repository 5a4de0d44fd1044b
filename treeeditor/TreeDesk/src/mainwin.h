// The editor's main window and the frame of its three panes.
//
// TMainForm opens one container, finds its plants root and graphics root, places the container
// tree pane (left panel), the object pages pane (right panel) and the object view, and binds them
// to the container. TDefaultFrame hosts the panes: it answers their service lookups, finds panes
// and panels by name, routes their data events and turns a selection in the tree into the list of
// viewers (or editors) the object pages show. A lost connection is asked about once and the
// window reconnects at its next idle moment. The command lock keeps the mode switch and the
// window's close away while the panes are busy.
//
// Everything here runs on the shell's user-interface thread.
#pragma once

#include <QMetaObject>

#include <functional>
#include <string>

#include "TreeDesk/TreeDesk.h"
#include "mainform.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxmodules/qxmodules.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"

class QDialog;
class QSplitter;
struct IContainerManager2;
struct IQueryRefData;

namespace treedesk {

class TMainForm;
class TForm_LogView;

// The frame's class enumerator: aggregates the container's class enumerator and answers
// IClassEnumerator through it.
class TLocalClassEnumerator final : public qx::ComObject<TLocalClassEnumerator, IUnknown> {
 public:
  ~TLocalClassEnumerator();
  // Creates the aggregated enumerator; its result.
  HRESULT Init();

 protected:
  void* queryOther(REFIID riid) override;

 private:
  IUnknown* m_pInner = nullptr;
};

// While one lives, the window's close is refused (the long commands keep one around their work).
class TCloseDisabler {
 public:
  TCloseDisabler();
  ~TCloseDisabler();
  TCloseDisabler(const TCloseDisabler&) = delete;
  TCloseDisabler& operator=(const TCloseDisabler&) = delete;
  // Whether any lives.
  static bool Active();
};

class TDefaultFrame final
    : public qx::ComObject<TDefaultFrame, IEditObjectFrame, IEventHandler, IUserEventHandler> {
 public:
  explicit TDefaultFrame(IObjectContainer* container);
  ~TDefaultFrame();
  // Makes the drag-and-drop and class information services; false after a fatal report.
  bool Init();
  // The window replaced pContainer: the class information is bound again, the selections emptied.
  bool ContainerRefresh();
  // Releases the services and the pane interfaces (the window's Free).
  void FinalRelease();

  // ---- IEditObjectFrame ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override;
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) override;
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override;
  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwCode, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;
  // ---- IUserEventHandler ----
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;

  // Group and priority registered for viewer V of object class C (0 when missing or of another
  // type); the key is only read, never made.
  static void ViewerRegistration(const GUID& objectClass, const GUID& viewer, DWORD& group, DWORD& priority);

  TMainForm* pMainForm = nullptr;
  IObjectPages* pPagesObjectPages = nullptr;  // owned
  IObjectPages* pViewObjectPages = nullptr;   // owned
  IEditObjectDragDrop* pDragDrop = nullptr;   // owned
  IClassesInfo* pClassesInfo = nullptr;       // owned
  IEditObject* pTreePages = nullptr;
  IEditObject* pObjectViewPages = nullptr;
  IEditObject* pObjectView = nullptr;
  IObjectContainer* pContainer = nullptr;
  bool m_bCheckConnection = true;
  QWidget* pRightPanel = nullptr;
  QWidget* pLeftPanel = nullptr;
  QWidget* pViewPanel = nullptr;
  IDragOBJIDInit* m_pSelObject = nullptr;        // owned
  IDragOBJIDInit* m_pSelObjectReturn = nullptr;  // owned
  IObjectArray* pObjectArray = nullptr;          // owned
  GUID m_clsidActiveViewer;
  qx::ComPtr<TLocalClassEnumerator> pClassEnumerator;

 private:
  HRESULT Selection(IDragOBJID* payload);
  bool BindClasses(const char* method);
};

class TMainForm : public TMainFormBase {
 public:
  explicit TMainForm(QWidget* parent);
  ~TMainForm() override;

  QWidget* Widget() override;
  QWidget* TreePanel() const { return m_pTreePanel; }
  QWidget* PagesPanel() const { return m_pPagesPanel; }

  // ---- start and end ----
  void Init() override;
  // Opens the container and binds the panes; false after a fatal report or an early return.
  bool LoadContainer(const std::string& server, const std::string& container);
  void FreeServer() override;
  void Free() override;
  // At the application's idle moment: one unlock, and the reconnection when one is due.
  void IdleHandler();
  // Runs IdleHandler at the next idle moment (once, however often asked).
  void RequestIdle();
  // False only when the container's server cannot be reached any more.
  bool CheckConnection(IObjectContainer* container);
  HRESULT ApplyPages() override;
  // Asks for the default portable device when none known is stored.
  void ConfigureDefaultDevice() override;
  // Stores system of units 1 when none valid is stored, and then asks for it in English.
  void ConfigureSystemOfUnitsOnStart() override;
  // The SETTINGS_METRICS command: the system of units chosen by the user.
  void ConfigureSystemOfUnits() override;

  // ---- modes ----
  void LockCommands(bool lock, bool force) override;
  void Refresh() override;
  HRESULT SwitchGraphicsMode() override;
  HRESULT SetTreeList(const std::vector<GUID>& classes) override;
  HRESULT TreeFrameEvent(IUnknown* data, DWORD type) override;
  void EnableSaveAsArchive(bool allowed);
  void EnableCalcBand(bool allowed);

  // ---- commands ----
  void ShowTree(bool show) override;
  void SetTreeVisible(bool visible);
  void ShowHelp() override;
  // Asks the shell's window for its About box.
  void ShowAbout() override;
  void ShowEventLog() override;
  void btnText() override;
  // RT_MODE: the real-time viewer shown modally.
  void btnRTModeClick() override;
  // The real-time viewer library by absolute path (tests); the installation's file by default.
  static void SetRtViewerPath(std::string path);
  void RefreshPages() override;
  // ---- data commands (mainwin_datacmds.cpp) ----
  void ExportInspections() override;
  void btnInsertContainerData() override;
  void CalcBand() override;
  void CaptureWindow() override;
  void PrintScreen() override;
  bool HasDefaultPrinter() const override;
  int TreePanelWidth() const override;
  void SetTreePanelWidth(int width) override;

  // Asks before a long operation (its name: the string of the operation id up to a "..."); true
  // unless the user answers No.
  bool ConfirmLongOperation(UINT operationId, UINT captionId);

  // Whether the window may close now (not while commands are locked or a TCloseDisabler lives).
  bool CanClose() const;

  // The installation folder the real-time viewer library and the documentation are found in
  // (tests point it elsewhere).
  static void SetInstallDir(std::string dir);
  static std::string InstallDir();
  // How ShowHelp opens a file (the desktop's browser by default; tests record the call).
  static void SetHelpOpener(std::function<bool(const std::string& path)> opener);
  // How the window's modal dialogs run (exec by default; tests answer them): the modal result.
  static void SetDialogRunner(std::function<int(QDialog& dialog)> runner);
  static int RunDialog(QDialog& dialog);

  // ---- state (read by the frame, the module and tests) ----
  qx::ComPtr<IContainerManager2> pManager;
  std::string m_sServer;
  std::string m_sContainer;
  OBJID m_objidPlantRoot;
  OBJID m_objidGraphicsRoot;
  bool m_bTreeVisible = true;
  qx::ComPtr<IQueryRefData> pRefData;
  qx::ComPtr<TDefaultFrame> pDefaultFrame;
  bool m_bInitialised = true;
  qx::ComPtr<IEditObject> pObjectViewPages;
  qx::ComPtr<IEditObject> pTreePages;
  qx::ComPtr<IEditObject> pObjectView;
  qx::ComPtr<IObjectPages> pTreeObjectPages;
  int m_nLocks = 0;

 private:
  void FreePanes();  // Free without holding the idle renewal off
  bool Fatal(const char* method, const std::string& text);
  bool PlacePane(qx::ComPtr<IEditObject>& pane, const CLSID& clsid, const char* role);
  void ReportReadError(IObjectContainer* container);
  void ReleaseContainer();

  QWidget* m_pWidget = nullptr;
  QWidget* m_pTreePanel = nullptr;
  QWidget* m_pPagesPanel = nullptr;
  QSplitter* m_pSplitter = nullptr;
  bool m_bIdlePending = false;
  bool m_bRenewing = false;  // the panes go (Free), or go and come again at an idle moment
  QMetaObject::Connection m_idleConnection;
  IObjectContainer* m_pOwnedContainer = nullptr;  // the reference pContainer stands for
  TForm_LogView* m_pLogView = nullptr;  // made once, a window owned by m_pWidget
};

// Opens the container manager of the computer: this computer (an empty name or its own name)
// opens the embedded container server in this process; any other computer is refused
// (E_ACCESSDENIED) until the remote layer exists.
HRESULT CreateContainerManager(const std::string& computer, IContainerManager2** ppManager);

}  // namespace treedesk
