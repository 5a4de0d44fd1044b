// The machine editor controls: CRigEditorGrid (the machine grid as a control, IRigEditorGrid),
// CRigEditor (the editor: title line, the grid control, tool bar and hint line, IRigEditor; also
// RigEditor45, which differs only in the editing rules its frame installs), the editor frame
// CEditorFrame and the tool bar CEditorToolBar that the grid control keeps because the grid
// enables and disables its buttons.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include "RigEditor/rigeditor.h"
#include "machinegrid.h"
#include "qx/comptr.h"
#include "qx/dispatch.h"
#include "qx/errorinfo.h"
#include "qxgridkit/chevron.h"
#include "qxfwui/controlframe.h"
#include "typelists.h"

namespace qx::fwui {
class TOleContainer;
}

namespace rigeditor {

// The grid object identity: the grid control answers it with itself.
DEFINE_GUID(IID_CRigEditorGrid, 0x5C004674, 0x4CED, 0x47EF, 0xBF, 0xEA, 0x53, 0xAF, 0xCE, 0x4A, 0x53, 0x6C);

// Miscellaneous status of the three controls (SETCLIENTSITEFIRST, ACTIVATEWHENVISIBLE, INSIDEOUT,
// CANTLINKINSIDE, RECOMPOSEONRESIZE).
inline constexpr DWORD kRigEditorMiscStatus = 131473;
// Extents in HIMETRIC: the grid as the editor creates it, the editor's dialog (186 x 95 units).
inline constexpr SIZEL kGridExtent{6826, 1640};
inline constexpr SIZEL kEditorExtent{9843, 5027};
// The version word of the stored extent.
inline constexpr uint32_t kExtentStreamVersion = 0x0710;

inline constexpr int kToolBarButtons = 10;
inline constexpr UINT IDS_TOOLBAR_LABELS = 1038;
inline constexpr int kToolTipLimit = 79;
inline constexpr int kToolBarTextWidth = 74;

class CEditorFrame;

// The editor's tool bar: ten buttons in groups 2-3-2-3, all disabled until the grid reports.
class CEditorToolBar {
 public:
  CEditorToolBar() = default;
  ~CEditorToolBar() { Destroy(); }
  CEditorToolBar(const CEditorToolBar&) = delete;
  CEditorToolBar& operator=(const CEditorToolBar&) = delete;

  // Builds the tool bar in parent (the editor window), replacing what an earlier call built.
  bool Create(QWidget* parent, bool smallIcons, bool showText);
  void Destroy();
  void EnableButton(int command, bool enable);
  // Places the bar at the top (y, the width) and answers its height; 0 without a bar.
  int BarHeight(int y, int width);
  QToolBar* toolBar() const { return bar_.data(); }
  qx::grid::CChevronReBar* reBar() const { return rebar_.data(); }
  QAction* action(int command) const;
  // Receives the commands of the buttons (the frame, which posts them to the grid).
  std::function<void(int)> onCommand;

 private:
  QPointer<qx::grid::CChevronReBar> rebar_;  // the band carrying the bar
  QPointer<QToolBar> bar_;
  std::map<int, QAction*> actions_;
};

// The non-delegating unknown of a control that can be aggregated: with an outer object the
// control's IUnknown methods go to the outer one, and this part answers for the control itself.
template <class T>
struct InnerUnknown final : IUnknown {
  explicit InnerUnknown(T* self) : self_(self) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return self_->innerQuery(riid, ppv); }
  ULONG AddRef() override { return self_->refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG r = self_->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete self_;
    return r;
  }

 private:
  T* self_;
};

// The counter of live objects the library's DllCanUnloadNow consults.
struct CountedObject {
  CountedObject();
  ~CountedObject();
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
};

class CRigEditorGrid final : public qx::DispatchImpl<CRigEditorGrid, IRigEditorGrid, CRigEditorGrid>,
                             public qx::fwui::TControlFrame,
                             public MachineGridHost,
                             private CountedObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CRigEditorGrid> dispTable();
  // The grid control behind an interface of it (through the grid object identity), or null.
  static CRigEditorGrid* from(IUnknown* p);

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return outer_ ? outer_->QueryInterface(riid, ppv) : innerQuery(riid, ppv);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : inner_.AddRef(); }
  ULONG Release() override { return outer_ ? outer_->Release() : inner_.Release(); }
  // The control's own interfaces (IUnknown: the non-delegating part when aggregated).
  HRESULT innerQuery(REFIID riid, void** ppv);

  // ---- IRigEditorGrid ----
  HRESULT GetElementsArray(IElementArray** pp) override;
  HRESULT GetTransducers(ITransModelArray** pp) override;
  HRESULT ActivateModels(LONG refill) override;
  HRESULT Present() override;
  HRESULT HideGroups(ULONG cols) override;
  HRESULT CollapseGroups(ULONG cols) override;
  HRESULT GetDevTemplate(IMachineTemplateME** pp) override;
  HRESULT Undo() override;
  HRESULT UndoToInitial() override;
  HRESULT Redo() override;
  HRESULT SaveConfig(IStorage* pStorage) override;
  HRESULT LoadConfig(IStorage* pStorage) override;
  HRESULT SetColumnWidth(ULONG column, int width) override;
  HRESULT SetCallback(IMachineCallback* pCallback) override;
  HRESULT GetUnitTypes(INameIDArray** pp) override;
  HRESULT GetAverageTypes(INameIDArray** pp) override;
  HRESULT GetSyncTypes(INameIDArray** pp) override;
  HRESULT GetSpectrumWnds(INameIDArray** pp) override;
  HRESULT GetFilterTypes(INameIDArray** pp) override;
  HRESULT GetDirectionTypes(INameIDArray** pp) override;
  HRESULT GetCentFreqArr(IDWordArray** pp) override;
  HRESULT SetRegime(ULONG regime, LONG redrawNow) override;
  HRESULT OpenStorage(IStorage** pp) override;
  HRESULT SetCellsColor(ULONG kind, ULONG rgb) override;
  HRESULT Refill() override;
  HRESULT Commit() override;
  HRESULT DisableActions(ULONG actions) override;

  // ---- The stored extent ----
  using TControlFrame::Load;
  using TControlFrame::Save;
  HRESULT Load(IStream* pStm) override;
  HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override;

  // ---- MachineGridHost ----
  CGridTypeLists& typeLists() override { return lists_; }
  LANGID language() const override;
  void notify(ULONG state, IDispatch* object) override;
  void updateCommands() override;
  void setHint(const std::string& text) override;

  CMachineGridWnd& grid() { return *grid_; }
  CEditorToolBar& GetToolBar() { return toolBar_; }
  void SetEditorFrame(CEditorFrame* frame) { frame_ = frame; }
  bool hasInitialSnapshot() const { return !initial_.empty(); }
  IMachineCallback* callback() const { return callback_.get(); }

  // Automation forms of the members that take or hand out objects.
  HRESULT dGetElementsArray(IDispatch** pp);
  HRESULT dGetTransducers(IDispatch** pp);
  HRESULT dGetDevTemplate(IDispatch** pp);
  HRESULT dGetUnitTypes(IDispatch** pp);
  HRESULT dGetAverageTypes(IDispatch** pp);
  HRESULT dGetSyncTypes(IDispatch** pp);
  HRESULT dGetSpectrumWnds(IDispatch** pp);
  HRESULT dGetFilterTypes(IDispatch** pp);
  HRESULT dGetDirectionTypes(IDispatch** pp);
  HRESULT dGetCentFreqArr(IDispatch** pp);
  HRESULT dSaveConfig(IUnknown* storage);
  HRESULT dLoadConfig(IUnknown* storage);
  HRESULT dSetCallback(IDispatch* callback);
  HRESULT dOpenStorage(IUnknown** pp);

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  CRigEditorGrid();
  ~CRigEditorGrid() override;
  friend struct InnerUnknown<CRigEditorGrid>;

  std::atomic<ULONG> refs_{1};
  IUnknown* outer_ = nullptr;  // the controlling unknown when aggregated (not held)
  InnerUnknown<CRigEditorGrid> inner_{this};
  std::unique_ptr<CMachineGridWnd> grid_;
  CGridTypeLists lists_;
  qx::ComPtr<CTransModelArray> models_;
  qx::ComPtr<CElementArray> elements_;
  std::vector<uint8_t> initial_;
  qx::ComPtr<IMachineCallback> callback_;
  CEditorToolBar toolBar_;
  CEditorFrame* frame_ = nullptr;
};

// The frame of an editor control: title line, grid control, tool bar, hint line.
class CEditorFrame {
 public:
  explicit CEditorFrame(bool pcx45) : pcx45_(pcx45) {}
  ~CEditorFrame();
  CEditorFrame(const CEditorFrame&) = delete;
  CEditorFrame& operator=(const CEditorFrame&) = delete;

  // Builds the editor's window under parent: the children and the grid control (created by its
  // CLSID and activated in place); the grid is then attached.
  HRESULT CreateWindow(QWidget* parent, QWidget** window);
  // The window is about to go: the tool bar is destroyed and the grid let go.
  void WindowDestroying();
  bool AttachGrid();
  HRESULT GetGrid(IRigEditorGrid** pp);
  HRESULT CreateToolbar(LONG smallIcons, LONG showText);
  HRESULT SetName(const std::u16string& name);
  void SetHint(const std::string& text);
  void Layout(int width, int height);
  // Posts a command to the grid (it runs after the caller returns); nothing without a grid.
  void PostCommand(int command);
  // The tool-tip text of a command, at most 79 characters.
  static QString ToolTip(int command);

  QWidget* window() const { return window_.data(); }
  CRigEditorGrid* attachedGrid() const { return grid_; }
  const std::string& hint() const { return hint_; }
  QLabel* title() const { return title_.data(); }
  QWidget* hintLine() const { return hintLine_.data(); }
  QLabel* label301() const { return label301_.data(); }
  QFrame* line306() const { return line306_.data(); }
  QFrame* line304() const { return line304_.data(); }
  QWidget* gridHost() const;

 private:
  void release();

  const bool pcx45_;
  QPointer<QWidget> window_;
  QPointer<QLabel> title_;
  QPointer<QFrame> line306_, line304_;
  QPointer<QLabel> label301_;
  QPointer<QWidget> hintLine_;
  QPointer<qx::fwui::TOleContainer> gridHost_;  // item 300, hosting the grid control
  CRigEditorGrid* grid_ = nullptr;              // one reference while attached
  std::string hint_;
};

// RigEditor (pcx45 false) and RigEditor45 (true).
class CRigEditor final : public qx::DispatchImpl<CRigEditor, IRigEditor, CRigEditor>,
                         public qx::fwui::TControlFrame,
                         public ISupportErrorInfo,
                         private CountedObject {
 public:
  static HRESULT createGeneral(IUnknown* outer, REFIID riid, void** ppv);
  static HRESULT createPcx45(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CRigEditor> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return outer_ ? outer_->QueryInterface(riid, ppv) : innerQuery(riid, ppv);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : inner_.AddRef(); }
  ULONG Release() override { return outer_ ? outer_->Release() : inner_.Release(); }
  // The control's own interfaces (IUnknown: the non-delegating part when aggregated).
  HRESULT innerQuery(REFIID riid, void** ppv);

  HRESULT SetLanguage(USHORT langId) override;
  HRESULT CreateToolbar(LONG smallIcons, LONG showTexts) override;
  HRESULT GetGrid(IRigEditorGrid** pp) override;
  HRESULT SetName(BSTR name) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
  // No outgoing interface.
  HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  using TControlFrame::Load;
  using TControlFrame::Save;
  HRESULT Load(IStream* pStm) override;
  HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override;
  // The extent in the stream "Contents" of the storage.
  HRESULT Load(IStorage* pStg) override;
  HRESULT Save(IStorage* pStg, BOOL fSameAsLoad) override;

  HRESULT dGetGrid(IDispatch** pp);
  CEditorFrame& frame() { return frame_; }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  explicit CRigEditor(bool pcx45);
  ~CRigEditor() override;
  static HRESULT create(bool pcx45, IUnknown* outer, REFIID riid, void** ppv);
  friend struct InnerUnknown<CRigEditor>;

  std::atomic<ULONG> refs_{1};
  IUnknown* outer_ = nullptr;  // the controlling unknown when aggregated (not held)
  InnerUnknown<CRigEditor> inner_{this};
  CEditorFrame frame_;
};

// The stored extent: the version word and the two HIMETRIC values; a greater version is refused.
HRESULT SaveExtent(IStream* stream, SIZEL extent);
HRESULT LoadExtent(IStream* stream, SIZEL& extent);

}  // namespace rigeditor
