// The operations of the editor's main window that the module object calls. The window itself
// (TMainForm: frame, panes, container opening) implements them; tests put a double in its place.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "qx/unknown.h"
#include "qxcont/records.h"

class QWidget;
struct IObjectContainer;
struct IUserEventHandler;
struct IUserModuleInteraction;

namespace treedesk {

class UserTreo;

// Working modes of the editor.
inline constexpr int kModeAnalysis = 1;
inline constexpr int kModeConfig = 2;
inline constexpr int kModeGraphics = 3;
inline constexpr int kModeRealTime = 4;

class TMainFormBase {
 public:
  // Reads whether the real-time module counts as installed.
  TMainFormBase();
  virtual ~TMainFormBase() = default;

  // The window's widget (owned by this object).
  virtual QWidget* Widget() = 0;

  // Set once after construction.
  UserTreo* pModule = nullptr;
  IUserModuleInteraction* pHost = nullptr;
  // The working mode (0 until a container sets one).
  int m_nMode = 0;
  // The open container (null when none; not owned here) and its root.
  IObjectContainer* pContainer = nullptr;
  OBJID m_objidRoot{};
  bool m_bRTInstalled = false;

  // ---- start and end ----
  virtual void Init() {}
  virtual void FreeServer() {}
  virtual void Free() {}
  // Negative: the pages refuse to apply their changes.
  virtual HRESULT ApplyPages() { return S_OK; }
  virtual void ConfigureSystemOfUnitsOnStart() {}
  virtual void ConfigureDefaultDevice() {}
  // The real-time module counts as installed: Setup\IsRT of the product's key of the current
  // user is the text "Yes".
  bool IsRTInstalled() const { return m_bRTInstalled; }
  virtual bool HasDefaultPrinter() const { return false; }

  // ---- modes ----
  virtual void LockCommands(bool /*lock*/, bool /*force*/) {}
  virtual void Refresh() {}
  virtual HRESULT SwitchGraphicsMode() { return S_OK; }
  // The tree pane: the tree classes offered (SetListCLSID) and a frame event (OnFrameEvent).
  virtual HRESULT SetTreeList(const std::vector<GUID>& /*classes*/) { return S_OK; }
  virtual HRESULT TreeFrameEvent(IUnknown* /*data*/, DWORD /*type*/) { return S_OK; }

  // ---- commands ----
  virtual void ShowTree(bool /*show*/) {}
  virtual void btnRTModeClick() {}
  virtual void ShowAbout() {}
  virtual void ShowHelp() {}
  virtual void ShowEventLog() {}
  virtual void ExportInspections() {}
  virtual void btnInsertContainerData() {}
  virtual void CalcBand() {}
  virtual void CaptureWindow() {}
  virtual void PrintScreen() {}
  virtual void btnText() {}
  virtual void RefreshPages() {}
  virtual void ConfigureSystemOfUnits() {}

  // ---- scale ----
  virtual int TreePanelWidth() const { return 0; }
  virtual void SetTreePanelWidth(int /*width*/) {}
  // The event handlers of the tree pane and of the object pages (null when they have none).
  virtual IUserEventHandler* TreePaneHandler() { return nullptr; }
  virtual IUserEventHandler* PagesHandler() { return nullptr; }
};

// Setup\IsRT is "Yes" (the key is only read, never made).
bool ReadIsRT();

// Makes the main window with the parent as owner.
using TMainFormFactory = std::function<std::unique_ptr<TMainFormBase>(QWidget* parent)>;
// The factory the module uses; an empty one restores the main window.
void SetMainFormFactory(TMainFormFactory factory);
std::unique_ptr<TMainFormBase> MakeMainForm(QWidget* parent);

}  // namespace treedesk
