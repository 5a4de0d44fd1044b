// The trend chart control CurveViewX: the COM object TCurveViewXImpl on the framework's control frame, with its event
// point and error reporter, and its form TCurveViewX with the child controls that host the graph box. The object
// forwards every call to the form or to the picture of the form's graph box.
#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CurveView/CurveView.h"
#include "export.h"
#include "TrendSets/TrendSets.h"
#include "grbox.h"
#include "popupstate.h"
#include "qx/storage.h"
#include "qx/oledrag.h"
#include "qxfwui/controlframe.h"

class QAction;
class QPainter;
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
class TCurveViewX final : public QWidget, public CICurveViewCallback {
 public:
  explicit TCurveViewX(QWidget* parent = nullptr);
  ~TCurveViewX() override;

  // The export's progress window (any thread).
  void SetProgress(int percent) override { PostExportProgress(percent); }
  void SetStatusText(const QString& text) override { PostExportStatus(text); }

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
  // What the form asks of the control object: the family shown, refreshView, the About box, the view properties
  // dialog on the graphs page for a trend (nothing until the view menu is built).
  std::function<ITrendSets*()> FamilyOf;
  std::function<HRESULT()> OnRefreshView;
  std::function<void()> OnAbout;
  std::function<void(int trend)> OnViewProperties;
  int minListHeight = 0;
  int minListWidth = 0;
  int dataPrecision = 0;
  int dataLength = 0;
  bool showCheckBoxes = false;
  bool listBottom = true;
  TFont trendFont, dataFont, unitFont;

  // ---- The trend list ----
  struct tItemInfo {
    TgrGraph* graph = nullptr;
    RECT checkRect{}, colorRect{}, valueRect{}, nameRect{};
    bool nameCut = false;
  };
  std::vector<std::unique_ptr<tItemInfo>> items;
  int ItemIndex() const;
  // The picture's graph of line k; null when the list is not rebuilt yet.
  TgrGraph* GraphAt(int k) const;
  void RebuildList();
  // The first visible trend from index in the scan direction (wrapping) made active and selected; -1 when none.
  int ActivateFromIndex(int& index);
  void DrawListItem(TCanvas& canvas, const TpictAttr* attributes, bool selected, const RECT& rect, int index);
  // The value text of one line into its value rectangle; of every visible line.
  void DrawListValue(TCanvas& canvas, int index, const RECT& lineRect);
  void UpdateListValues();
  void UpdateItemHeight();
  int ItemHeight() const { return itemHeight_; }
  int MinimumListWidth(TCanvas& canvas);
  void SetMinListHeight(int height);
  void SetMinListWidth(int width);
  HRESULT SetListBottom(bool bottom);
  void SetCheckBoxes(bool show);
  void SetDataLength(int length);
  void SetListFont(TFont& font, const QString& face, int height, int style);
  // Whether the splitter may give the list the size n.
  bool SplitterMayResize(int n) const;
  // Input of the list (line positions in list-box client coordinates); true when the key was handled.
  bool ListKey(int key, Qt::KeyboardModifiers modifiers);
  void ListMouseDown(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void ListClick();
  void ListDoubleClick(QPoint p);
  // The hint of the list at a point: the full name of a cut name under it, else empty.
  QString ListHint(QPoint p, QPoint* where) const;
  // The list's rectangle of line i (client coordinates).
  RECT LineRect(int i) const;

  // ---- Scales and scrolling ----
  void AutoScale();
  void ScaleXStep(int tag);
  void ScaleYStep(int tag);
  void Ranges();
  HRESULT UpdateScrollBars();
  HRESULT FollowAxis(TgrAxe* axis);
  void HorzScroll(int code, int position);
  void VertScroll(int code, int position);
  void BoxScroll(int kind, int count);
  void PictResize();
  void FocusBox();

  // ---- Cursor, labels and extremums ----
  void CursorType(int tag);
  void LabelDirection(int tag);
  void LabelCaptions(int tag, bool checked);
  void AddLabel();
  void DeleteLabel();
  void DeleteAllLabels();
  void Extremums();

  // ---- The argument read-out ----
  void PaintArgZone(QPainter& painter);
  void SizeArgZone();
  // Tool panel shown when the toolbar or the read-out is.
  void UpdateToolPanel();
  // The image lists: Images and HotImages (20 x 20) or LargeImages (32 x 32) on every action, menu item and
  // button by its "ImageIndex".
  void ApplyImages(int side);
  int ImageSide() const { return imageSide_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Create();
  void BuildCommands();
  void HookMenus();
  void HookList();
  void HookScales();
  // A scale item chosen: its tag into the action, the action run, its image on the button.
  void ScaleItem(QAction* item, QAction* action, QToolButton* button);
  bool heldResLibrary_ = false;
  // The fifteen graph-zone copies whose states follow the picture.
  GraphZoneCopies zoneCopies_;
  HRESULT creationStatus_ = S_FALSE;
  TgrBox* grBox_ = nullptr;
  int itemHeight_ = 16;
  int imageSide_ = 20;
  bool activating_ = false;
  QList<int> splitterSizes_;
  QPixmap checkIcon_, uncheckIcon_;

 public:
  // Drawings of list values and of the read-out (the benchmark and the tests count them).
  long valueDrawings_ = 0;
  long argZoneDrawings_ = 0;
};

// The share of every graph of an extremum search over all graphs: n = count / graphs (at least 1) each, the active
// graph count - (graphs - 1) x n when graphs x n < count.
std::vector<int> ExtremumShares(int count, int graphs, int active);
// A value of the list: precision and length as the list's, grown for big numbers.
QString ListValueText(double value, int precision, int length);
// A time picture of the system (H, h, mm, ss, t, tt) in the chart's notation; at most 255 characters.
std::string ConvertTimeFormat(const std::u16string& picture);
// Image index of the control's image lists, drawn (hot: the hot image).
QPixmap CurveViewImage(int index, int side, bool hot);

class TCurveViewXImpl;

// The IDispatch of one dual interface of the control: the table of that interface's members (ICurveViewX's for
// IDispatch itself).
template <class I>
class TDual : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 protected:
  ~TDual() = default;
};

// The COM object; each dual interface answers its own members through IDispatch.
class TCurveViewXImpl final : public TDual<ICurveViewX>,
                              public TDual<ITrendsFamily>,
                              public TDual<ITrendsFamilyProp>,
                              public TDual<IViewProp>,
                              public TDual<IUserProp>,
                              public TDual<IDataScreenProp>,
                              public TDual<IDataPrintProp>,
                              public TDual<IToolBarProp>,
                              public TDual<IArgZoneProp>,
                              public TDual<ITrendsListProp>,
                              public TDual<IDragDropProp>,
                              public TDual<ITndPrint>,
                              public TDual<ITndSave>,
                              public TDual<ITndLines>,
                              public TDual<ITndLabels>,
                              public TDual<ITndGraph>,
                              public TDual<ITndScale>,
                              public qx::fwui::TControlFrame {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<TCurveViewXImpl> dispTable();
  // The members of one dual interface (an unknown one: ICurveViewX's).
  static qx::DispTableView DualTable(const IID& iid);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- ICurveViewX ----
  HRESULT AboutBox() override;
  HRESULT init(IUnknown* pStorage, USHORT LangID_, IUnknown* pFamilyProp_, IUnknown* pUserStorage) override;
  HRESULT refreshView() override;
  HRESULT finalize() override;
  HRESULT getCurrentData(ULONG* pFamilyID, BSTR* pFamilyName, ULONG* pTrendCnt, ULONG* pCurGrID, BSTR* pCurGrName,
                         DOUBLE* pVar, DOUBLE* pArg) override;

  // ---- ITrendsFamily ----
  HRESULT addTrend(IUnknown* pITrend) override;
  HRESULT deleteTrends(IUnknown* pITagIDs) override;
  HRESULT loadFamily(IUnknown* pITrendSets) override;
  HRESULT getFamily(IUnknown** ppTrendSets) override;
  HRESULT deleteTag(ULONG tagID) override;
  HRESULT addFamily(IUnknown* pFamily) override;
  HRESULT showTrend(ULONG tagID, VARIANT_BOOL show_) override;
  HRESULT clearData() override;
  HRESULT getShowingTrends(IUnknown** ppITagIDs) override;
  HRESULT setShowingTrends(IUnknown* pITagIDs) override;
  HRESULT showTrends(IUnknown* pITagIDs, VARIANT_BOOL show_) override;
  // ---- ITrendsFamilyProp ----
  HRESULT setProperties(IUnknown* pProps) override;
  HRESULT getProperties(IUnknown** ppProps) override;
  HRESULT allowSetLimits(VARIANT_BOOL allow_) override;
  // ---- IViewProp, IUserProp ----
  HRESULT editProp(IUnknown* pStorage) override;
  HRESULT saveProp(IUnknown* pStorage) override;
  HRESULT loadProp(IUnknown* pStorage) override;
  HRESULT saveUserProp(IUnknown* pStorage) override;
  HRESULT loadUserProp(IUnknown* pStorage) override;
  // ---- IDataScreenProp, IDataPrintProp ----
#define QX_CURVEVIEW_DATAPROP_DECL(S)                                       \
  HRESULT setGrid##S(VARIANT_BOOL on_) override;                            \
  HRESULT setFrameColor##S(ULONG color_) override;                          \
  HRESULT setBackColor##S(ULONG color_) override;                           \
  HRESULT setAxeColor##S(ULONG color_) override;                            \
  HRESULT setAxeTextProp##S(ULONG color_, LONG size_) override;             \
  HRESULT setApprLineProp##S(LONG width_, LONG style_) override;            \
  HRESULT setPrognosLineProp##S(LONG width_, LONG style_) override;         \
  HRESULT setLevelLineProp##S(ULONG color_, LONG width_, LONG style_) override; \
  HRESULT setActiveTrendWidth##S(LONG width_) override;                     \
  HRESULT setNonActiveTrendWidth##S(LONG width_) override;                  \
  HRESULT setTrendsProp##S(SAFEARRAY* colors_, SAFEARRAY* styles_) override;
  QX_CURVEVIEW_DATAPROP_DECL(_scr)
  QX_CURVEVIEW_DATAPROP_DECL(_prn)
#undef QX_CURVEVIEW_DATAPROP_DECL
  HRESULT setFamilyHeader_prn(VARIANT_BOOL on_) override;
  // ---- IToolBarProp, IArgZoneProp, ITrendsListProp, IDragDropProp ----
  HRESULT showToolBar(VARIANT_BOOL show_) override;
  HRESULT setBtnTextStyle(LONG style_) override;
  HRESULT setLargeImages(VARIANT_BOOL large_) override;
  HRESULT showBtns(ULONG btnSet_) override;
  HRESULT showArgZone(VARIANT_BOOL show_) override;
  HRESULT setArgFont(BSTR name_, LONG size_, LONG style_, ULONG color_) override;
  HRESULT setDateFormat(BSTR fmtStr_) override;
  HRESULT setTimeFormat(BSTR fmtStr_) override;
  HRESULT setArgBkColor(ULONG color_) override;
  HRESULT setArgBkTransparent(VARIANT_BOOL transparent_) override;
  HRESULT showMSec(VARIANT_BOOL show_) override;
  HRESULT setDataFont(BSTR name_, LONG size_, LONG style_) override;
  HRESULT setTrendFont(BSTR name_, LONG size_, LONG style_) override;
  HRESULT setUnitFont(BSTR name_, LONG size_, LONG style_) override;
  HRESULT setMinListHeight(LONG height_) override;
  HRESULT setMinListWidth(LONG width_) override;
  HRESULT setListBottom(VARIANT_BOOL bottom_) override;
  HRESULT showCheckBoxes(VARIANT_BOOL show_) override;
  HRESULT setDataLength(LONG length_) override;
  HRESULT enableDragDropAdd(VARIANT_BOOL enable_) override;
  HRESULT enableDragDropDelete(VARIANT_BOOL) override { return S_OK; }
  // ---- The command interfaces ----
  HRESULT print(VARIANT_BOOL showPrintDlg) override;
  HRESULT preview() override;
  HRESULT pageSetup() override;
  HRESULT saveToBMP() override;
  HRESULT saveToExcel() override;
  HRESULT showLevelLines(VARIANT_BOOL show_) override;
  HRESULT showApproximationLine(VARIANT_BOOL show_) override;
  HRESULT showPrognosisLine(VARIANT_BOOL show_) override;
  HRESULT addHandLabel() override;
  HRESULT delHandLabel() override;
  HRESULT delAllLabels() override;
  HRESULT showExtremums() override;
  HRESULT setLabelDirection(VARIANT_BOOL vertical_) override;
  HRESULT showLabelValue(VARIANT_BOOL show_) override;
  HRESULT showLabelArg(VARIANT_BOOL show_) override;
  HRESULT setFixedCursor(VARIANT_BOOL fixed_) override;
  HRESULT setActiveTrend(ULONG trendID) override;
  HRESULT nextPoint() override;
  HRESULT priorPoint() override;
  HRESULT toHome() override;
  HRESULT toEnd() override;
  HRESULT setAutoScale() override;
  HRESULT setScaleX(LONG scaleType) override;
  HRESULT setScaleY(LONG scaleType) override;
  HRESULT setRanges() override;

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
  // Drag-and-drop registration of the family's drop target on the list and on the graph box.
  HRESULT RegisterFamilyDrop(bool on);
  // Shared by the _scr and _prn setters (op 1031).
  HRESULT SetAttr(bool screen, const std::function<HRESULT(TpictAttr&)>& change);
  HRESULT SetTrendsProp(bool screen, SAFEARRAY* colors, SAFEARRAY* styles);
  HRESULT SetPen(bool screen, TPen TpictAttr::* pen, const LONG* colour, LONG width, LONG style);
  HRESULT ViewStreams(IUnknown* storage, bool save);
  HRESULT UserStreams(IUnknown* storage, bool save);
  HRESULT ListFont(BSTR name, LONG size, LONG style, int which);
  HRESULT ArgZone(const std::function<void(TCurveViewX&)>& change);
  HRESULT Command(UINT operation, const GUID& iid, const std::function<HRESULT(TCurveViewX&)>& body);

  std::atomic<ULONG> refs_{1};
  TCurveViewX* form_ = nullptr;
  Tpict* pict_ = nullptr;
  qx::ComPtr<ITrendSets> family_;
  qx::ComPtr<IDropTarget> familyDropTarget_;
  bool dragDropAdd_ = true;
  bool busy_ = false;
};

}  // namespace curveview
