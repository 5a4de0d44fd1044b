// The trend chart control CurveViewX: the COM object TCurveViewXImpl on the framework's control frame, with its event
// point and error reporter, and its form TCurveViewX with the child controls that host the graph box. The object
// forwards every call to the form or to the picture of the form's graph box.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

#include "CurveView/CurveView.h"
#include "TrendSets/TrendSets.h"
#include "grbox.h"
#include "popupstate.h"
#include "qx/storage.h"
#include "qxfwui/controlframe.h"

class QAction;
class QListWidget;
class QMenu;
class QToolButton;
class QScrollArea;
class QScrollBar;
class QSplitter;
class QToolBar;

namespace curveview {

// The natural extent of the control (640 x 400 pixels at 96 dpi) in HIMETRIC units.
inline constexpr SIZEL kCurveViewExtent{16933, 10583};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kCurveViewMiscStatus = 131473;

// The detailed error event (kind, operation id, interface id, raise event, message id, HRESULT) and the exception
// event (kind, operation id, interface id, raise event).
using TDetailedErrorEvent =
    std::function<HRESULT(int kind, UINT operation, const GUID& iid, bool raise, UINT message, HRESULT hr)>;
using TExceptionEvent = std::function<HRESULT(int kind, UINT operation, const GUID& iid, bool raise)>;

// The form: tool panel (toolbar in its page scroller, argument read-out) on top, the picture panel with its scroll
// bars, the splitter and the trend list below.
class TCurveViewX final : public QWidget {
 public:
  explicit TCurveViewX(QWidget* parent = nullptr);
  ~TCurveViewX() override;

  // S_OK, 0x800010B3 without the resource library, 0x800010B2 / 0x80002003 after a failure.
  HRESULT CreationStatus() const { return creationStatus_; }
  TgrBox* GraphBox() const { return grBox_; }

  // Every toolbar button and action enabled exactly when the graph box has graphs.
  void UpdateCommands();
  // Update commands; the tool panel takes the toolbar's height; the box takes the screen's background colour.
  void RefreshLayout();
  // The picture draws what changed; now: at once, else at the next paint.
  void Redraw(bool now);
  // The picture's scale-change event (kind 0 argument axis, 1 value axis).
  void ScaleChanged(uint8_t kind);
  HRESULT ReportTextFailure();
  HRESULT ReportPropertyFailure(HRESULT hr);

  // Child controls.
  QSplitter* splitInfo = nullptr;
  QListWidget* lbTrends = nullptr;
  QWidget* pnTools = nullptr;
  QScrollArea* pgScroller = nullptr;
  QToolBar* tbUser = nullptr;
  QWidget* Panel1 = nullptr;
  T_PaintBox* pnArgZone = nullptr;
  QWidget* pnScroll = nullptr;
  QScrollBar* sbHorz = nullptr;
  QWidget* pnPict = nullptr;
  QScrollBar* sbVert = nullptr;

  // Actions, toolbar buttons and menus; menu items are found by name (Item), their graph-zone copies carry
  // "__" after it.
  QAction *aViewProp = nullptr, *aEditRanges = nullptr, *aScaleAuto = nullptr, *aScaleX = nullptr, *aScaleY = nullptr,
          *aPrint = nullptr;
  QToolButton *btScaleAuto = nullptr, *btScaleX = nullptr, *btScaleY = nullptr, *btCursor = nullptr,
              *btLabels = nullptr, *btView = nullptr, *btPrint = nullptr, *btSave = nullptr;
  QMenu *pmScaleX = nullptr, *pmScaleY = nullptr, *pmCursor = nullptr, *pmLabels = nullptr, *pmView = nullptr,
        *pmPrint = nullptr, *pmSave = nullptr, *pmGraphZone = nullptr;
  QAction* Item(const char* name) const;
  // Captions and hints from the resource library, "..." after page setup and preview, the copies' captions, the
  // time unit words; a text missing is reported as a text failure (answered), the others still applied.
  HRESULT ApplyTexts();
  // The picture as the menus' states read it.
  GraphZonePicture MenuPicture() const;

  // Private state the other units of the control share.
  qx::ComPtr<IStorage> displayStorage;
  qx::ComPtr<IStorage> userStorage;
  qx::ComPtr<IUnitPropArray> unitProps;
  TargZoneAttr argZoneAttr;
  bool scanForward = true;
  bool updatingScrollBars = false;
  bool resetScales = false;
  bool limitsEditable = true;
  bool printFamilyHeader = true;
  TDetailedErrorEvent OnDetailedError;
  TExceptionEvent OnShortError;
  std::function<void()> OnScaleXChanged;
  int minListHeight = 0;
  int minListWidth = 0;
  int dataPrecision = 0;
  int dataLength = 0;
  bool showCheckBoxes = false;
  QFont trendFont, dataFont, unitFont;

 private:
  void Create();
  void BuildCommands();
  void HookMenus();
  // A scale item chosen: its tag into the action, the action run, its image on the button.
  void ScaleItem(QAction* item, QAction* action, QToolButton* button);
  bool heldResLibrary_ = false;
  // The fifteen graph-zone copies whose states follow the picture.
  GraphZoneCopies zoneCopies_;
  HRESULT creationStatus_ = S_FALSE;
  TgrBox* grBox_ = nullptr;
};

// The COM object. Its IDispatch (shared by its dual interfaces) answers ICurveViewX's members.
class TCurveViewXImpl final : public ICurveViewX,
                              public ITrendsFamily,
                              public ITrendsFamilyProp,
                              public IViewProp,
                              public IUserProp,
                              public IDataScreenProp,
                              public IDataPrintProp,
                              public IToolBarProp,
                              public IArgZoneProp,
                              public ITrendsListProp,
                              public IDragDropProp,
                              public ITndPrint,
                              public ITndSave,
                              public ITndLines,
                              public ITndLabels,
                              public ITndGraph,
                              public ITndScale,
                              public qx::fwui::TControlFrame {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<TCurveViewXImpl> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- IDispatch, one for every dual interface ----
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // ---- ICurveViewX ----
  HRESULT AboutBox() override;
  HRESULT init(IUnknown* pStorage, USHORT LangID_, IUnknown* pFamilyProp_, IUnknown* pUserStorage) override;
  HRESULT refreshView() override;
  HRESULT finalize() override;
  HRESULT getCurrentData(ULONG* pFamilyID, BSTR* pFamilyName, ULONG* pTrendCnt, ULONG* pCurGrID, BSTR* pCurGrName,
                         DOUBLE* pVar, DOUBLE* pArg) override;

  // ---- ITrendsFamily ----
  HRESULT addTrend(IUnknown*) override { return E_NOTIMPL; }
  HRESULT deleteTrends(IUnknown*) override { return E_NOTIMPL; }
  HRESULT loadFamily(IUnknown*) override { return E_NOTIMPL; }
  HRESULT getFamily(IUnknown**) override { return E_NOTIMPL; }
  HRESULT deleteTag(ULONG) override { return E_NOTIMPL; }
  HRESULT addFamily(IUnknown*) override { return E_NOTIMPL; }
  HRESULT showTrend(ULONG, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT clearData() override { return E_NOTIMPL; }
  HRESULT getShowingTrends(IUnknown**) override { return E_NOTIMPL; }
  HRESULT setShowingTrends(IUnknown*) override { return E_NOTIMPL; }
  HRESULT showTrends(IUnknown*, VARIANT_BOOL) override { return E_NOTIMPL; }
  // ---- ITrendsFamilyProp ----
  HRESULT setProperties(IUnknown* pProps) override;
  HRESULT getProperties(IUnknown**) override { return E_NOTIMPL; }
  HRESULT allowSetLimits(VARIANT_BOOL) override { return E_NOTIMPL; }
  // ---- IViewProp, IUserProp ----
  HRESULT editProp(IUnknown*) override { return E_NOTIMPL; }
  HRESULT saveProp(IUnknown*) override { return E_NOTIMPL; }
  HRESULT loadProp(IUnknown*) override { return E_NOTIMPL; }
  HRESULT saveUserProp(IUnknown*) override { return E_NOTIMPL; }
  HRESULT loadUserProp(IUnknown*) override { return E_NOTIMPL; }
  // ---- IDataScreenProp, IDataPrintProp ----
#define QX_CURVEVIEW_DATAPROP_STUBS(S)                                          \
  HRESULT setGrid##S(VARIANT_BOOL) override { return E_NOTIMPL; }               \
  HRESULT setFrameColor##S(ULONG) override { return E_NOTIMPL; }                \
  HRESULT setBackColor##S(ULONG) override { return E_NOTIMPL; }                 \
  HRESULT setAxeColor##S(ULONG) override { return E_NOTIMPL; }                  \
  HRESULT setAxeTextProp##S(ULONG, LONG) override { return E_NOTIMPL; }         \
  HRESULT setApprLineProp##S(LONG, LONG) override { return E_NOTIMPL; }         \
  HRESULT setPrognosLineProp##S(LONG, LONG) override { return E_NOTIMPL; }      \
  HRESULT setLevelLineProp##S(ULONG, LONG, LONG) override { return E_NOTIMPL; } \
  HRESULT setActiveTrendWidth##S(LONG) override { return E_NOTIMPL; }           \
  HRESULT setNonActiveTrendWidth##S(LONG) override { return E_NOTIMPL; }        \
  HRESULT setTrendsProp##S(SAFEARRAY*, SAFEARRAY*) override { return E_NOTIMPL; }
  QX_CURVEVIEW_DATAPROP_STUBS(_scr)
  QX_CURVEVIEW_DATAPROP_STUBS(_prn)
#undef QX_CURVEVIEW_DATAPROP_STUBS
  HRESULT setFamilyHeader_prn(VARIANT_BOOL) override { return E_NOTIMPL; }
  // ---- IToolBarProp, IArgZoneProp, ITrendsListProp, IDragDropProp ----
  HRESULT showToolBar(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT setBtnTextStyle(LONG) override { return E_NOTIMPL; }
  HRESULT setLargeImages(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT showBtns(ULONG) override { return E_NOTIMPL; }
  HRESULT showArgZone(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT setArgFont(BSTR, LONG, LONG, ULONG) override { return E_NOTIMPL; }
  HRESULT setDateFormat(BSTR) override { return E_NOTIMPL; }
  HRESULT setTimeFormat(BSTR) override { return E_NOTIMPL; }
  HRESULT setArgBkColor(ULONG) override { return E_NOTIMPL; }
  HRESULT setArgBkTransparent(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT showMSec(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT setDataFont(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT setTrendFont(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT setUnitFont(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT setMinListHeight(LONG) override { return E_NOTIMPL; }
  HRESULT setMinListWidth(LONG) override { return E_NOTIMPL; }
  HRESULT setListBottom(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT showCheckBoxes(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT setDataLength(LONG) override { return E_NOTIMPL; }
  HRESULT enableDragDropAdd(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT enableDragDropDelete(VARIANT_BOOL) override { return E_NOTIMPL; }
  // ---- The command interfaces ----
  HRESULT print(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT preview() override { return E_NOTIMPL; }
  HRESULT pageSetup() override { return E_NOTIMPL; }
  HRESULT saveToBMP() override { return E_NOTIMPL; }
  HRESULT saveToExcel() override { return E_NOTIMPL; }
  HRESULT showLevelLines(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT showApproximationLine(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT showPrognosisLine(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT addHandLabel() override { return E_NOTIMPL; }
  HRESULT delHandLabel() override { return E_NOTIMPL; }
  HRESULT delAllLabels() override { return E_NOTIMPL; }
  HRESULT showExtremums() override { return E_NOTIMPL; }
  HRESULT setLabelDirection(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT showLabelValue(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT showLabelArg(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT setFixedCursor(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT setActiveTrend(ULONG) override { return E_NOTIMPL; }
  HRESULT nextPoint() override { return E_NOTIMPL; }
  HRESULT priorPoint() override { return E_NOTIMPL; }
  HRESULT toHome() override { return E_NOTIMPL; }
  HRESULT toEnd() override { return E_NOTIMPL; }
  HRESULT setAutoScale() override { return E_NOTIMPL; }
  HRESULT setScaleX(LONG) override { return E_NOTIMPL; }
  HRESULT setScaleY(LONG) override { return E_NOTIMPL; }
  HRESULT setRanges() override { return E_NOTIMPL; }

  // ---- The error reporter ----
  // Texts by id (empty when missing); while busy or without event: error information (description, interface) and the
  // HRESULT; otherwise OnError, then the HRESULT.
  HRESULT ReportError(int kind, UINT operation, const GUID& iid, bool raise, UINT message, HRESULT hr);
  // ReportError with message 1026 and 0x80002003.
  HRESULT ReportException(int kind, UINT operation, const GUID& iid, bool raise);

  // ---- Events ----
  HRESULT FireTrendSetsChange();
  HRESULT FireTrendDataChange(bool trendChanged, double value, double argument);
  HRESULT FireScaleX();

  TCurveViewX* Form() const { return form_; }
  Tpict* Picture() const { return pict_; }
  bool Busy() const { return busy_; }
  ITrendSets* Family() const { return family_.get(); }
  // The family the control holds (its loading is the family interface's).
  void SetFamily(ITrendSets* family) { family_ = family; }

  // Late binding of the members whose arguments are interfaces other than IDispatch.
  HRESULT dInit(IUnknown* s, USHORT lang, IUnknown* props, IUnknown* user) { return init(s, lang, props, user); }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  TCurveViewXImpl();
  ~TCurveViewXImpl() override;

  // Runs body with busy set; an exception becomes ReportException (op, iid); busy is cleared (back to what it was)
  // before it returns.
  template <class F>
  HRESULT Guarded(UINT operation, const GUID& iid, F&& body);
  // Reads the screen and printer attributes, the picture options and the print parameters from storage; the first
  // stream that fails is reported and answered.
  HRESULT LoadDisplaySettings(IStorage* storage);
  void HookUp(TCurveViewX* form);

  std::atomic<ULONG> refs_{1};
  TCurveViewX* form_ = nullptr;
  Tpict* pict_ = nullptr;
  qx::ComPtr<ITrendSets> family_;
  qx::ComPtr<IUnknown> familyDropTarget_;
  bool busy_ = false;
};

}  // namespace curveview
