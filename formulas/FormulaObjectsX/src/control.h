// The formula editor control CCalcObjectsXMgr: a page hosts it by its CLSID, hands it the
// calculated parameters through IFormulaObjectsX_Mgr::Initialize and asks it to finish the user's
// edits before it saves them. Inside: the model, the parameter grid, the hint panel, the tool bar
// (editing mode only) and the error display (a warning icon and a text in place of the editor).
// It never writes to the container: the host saves the objects it passed in.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>

#include "FormulaObjectsX/FormulaObjectsX.h"
#include "editorsite.h"
#include "formulaeditmodel.h"
#include "formulagrid.h"
#include "qx/dispatch.h"
#include "qx/errorinfo.h"
#include "qx/server.h"
#include "qxfwui/controlframe.h"

namespace formulas {

// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kFormulaMiscStatus = 131473;
// The framework version at the head of the persisted "Contents".
inline constexpr ULONG kContentsVersion = 0x0710;
inline constexpr int kHintPanelHeight = 45;
inline constexpr int kErrorIconSize = 48;

// IFormulaObjectsX_Mgr with its IsDirty under a name of its own, so that the persistence
// interfaces' IsDirty of the control frame stays what it is.
class CFormulaMgrBase : public IFormulaObjectsX_Mgr {
 public:
  HRESULT IsDirty() final { return IsDirtyMgr(); }
  virtual HRESULT IsDirtyMgr() = 0;

 protected:
  ~CFormulaMgrBase() = default;
};

class CFormulaHintPanel;
class CFormulaToolBar;

class CCalcObjectsXMgr final : public qx::DispatchImpl<CCalcObjectsXMgr, CFormulaMgrBase, CCalcObjectsXMgr>,
                               public qx::fwui::TControlFrame,
                               public ISupportErrorInfo,
                               private IFormulaEditorSite {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CCalcObjectsXMgr> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- IZeltCommon_UI_ToolBarButtonsProp ----
  HRESULT put_BtnTextStyle(ULONG style) override;
  HRESULT get_BtnTextStyle(ULONG* style) override;
  HRESULT put_BtnImageSize(VARIANT_BOOL large) override;
  HRESULT get_BtnImageSize(VARIANT_BOOL* large) override;
  // ---- IFormulaObjectsX_Mgr ----
  HRESULT Initialize(LONG enMode, IUnknown* pParamsArrayUnk, IUnknown* pUnitTypeGroupsUnk,
                     IUnknown* pObjectTreeNodeUnk, IUnknown* pMonitoringFormulas_SelectorTreeNodeUnk,
                     LONG_PTR lhDllRes, LONG lLangID) override;
  HRESULT IsDirtyMgr() override;
  HRESULT Lock() override;
  HRESULT Unlock() override;
  HRESULT Finalize() override;
  // Late binding: the module handle as a 64-bit integer.
  HRESULT dInitialize(LONG mode, IUnknown* params, IUnknown* groups, IUnknown* tree, IUnknown* selector,
                      LONGLONG module, LONG language);

  // ---- ISupportErrorInfo ----
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IPersistStreamInit, IPersistStorage: "Contents" = 0x0710, _cx, _cy ----
  HRESULT Load(IStream* pStm) override;
  HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override;
  HRESULT InitNew() override;
  HRESULT InitNew(IStorage* pStg) override;
  HRESULT Load(IStorage* pStg) override;
  HRESULT Save(IStorage* pStg, BOOL fSameAsLoad) override;

  // ---- For the tests and the parts ----
  LONG State() const { return state_; }
  bool ErrorShown() const { return errorShown_; }
  CFormulaGrid* Grid() const { return grid_.data(); }
  QWidget* HintPanel() const;
  QLabel* ErrorIcon() const { return errorIcon_.data(); }
  QLabel* ErrorText() const { return errorText_.data(); }
  QWidget* ToolBar() const;
  QWidget* Window() const { return ControlWidget(); }
  CFormulaEditModel& Model() { return model_; }
  IFormulaEditorSite& Site() { return *this; }
  // Lays the children out over the control window.
  void Layout();

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  CCalcObjectsXMgr();
  ~CCalcObjectsXMgr() override;

  void reset();
  void showErrorDisplay(const QString& text);

  // ---- IFormulaEditorSite ----
  CFormulaEditModel& GetModel() override { return model_; }
  IFormulaGridControl* GetParamGrid() override { return grid_.data(); }
  ICommandStateSink* GetCommandSink() override;
  IHintSink* GetHintSink() override;
  bool EditFormulaText(const QString& text) override;
  bool ChooseDataSource() override;
  bool ShowMessage(int kind, const QString& text) override;
  bool GetErrorText(HRESULT hr, QString& text) override;

  std::atomic<ULONG> refs_{1};
  LONG state_ = 0;
  CFormulaEditModel model_;
  QPointer<CFormulaGrid> grid_;
  QPointer<CFormulaHintPanel> hint_;
  std::unique_ptr<CFormulaToolBar> toolBar_;
  QPointer<QLabel> errorIcon_, errorText_;
  bool errorShown_ = false;
  bool messageOpen_ = false, messageOff_ = false;
  bool editable_ = false;
  qx::ComPtr<IUnknown> treeRoot_;
  HMODULE module_ = nullptr;
  std::recursive_mutex lock_;
};

// The module-wide language of the editor's texts (set by every Initialize).
LANGID editorLanguage() noexcept;
// The library's class table and server information for qx::ServerModule.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
LONG liveObjects() noexcept;

}  // namespace formulas
