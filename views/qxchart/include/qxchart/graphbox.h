// Graph boxes: the child windows that show one picture. The passive box paints the picture
// flicker-free through a memory bitmap, places the cursor after every paint, converts mouse
// positions into the picture's logical coordinates, places labels and keeps the labels of its
// graphs across a rebuild. The active box adds the mouse, the keys, the two scroll bars and the
// activation call to its owner. The box keeps the window's pixels in its screen image: cursor,
// drag bands, rotation lines and labels are drawn there directly (exclusive-or or save-under)
// and only the rectangle they touched is updated on the window.
#pragma once

#include <QImage>
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "qxchart/axes.h"
#include "qxchart/axeset.h"
#include "qxchart/captiontip.h"
#include "qxchart/cursor.h"
#include "qxchart/dragtools.h"
#include "qxchart/pict.h"

namespace qx::chart {

class CExtremumsDlg;

// Button and key bits of the mouse handlers' flags.
inline constexpr int kMouseLeft = 0x1;
inline constexpr int kMouseRight = 0x2;
inline constexpr int kMouseShift = 0x4;
inline constexpr int kMouseControl = 0x8;

// Scroll requests of OnScroll (the low word of the request).
enum ScrollRequest {
  kScrollLineUp = 0,
  kScrollLineDown = 1,
  kScrollPageUp = 2,
  kScrollPageDown = 3,
  kScrollThumbPosition = 4,
  kScrollThumbTrack = 5,
  kScrollTop = 6,
  kScrollBottom = 7
};
// The scroll bars' range is 0..kScrollRange; the view maps onto 65534 of its units.
inline constexpr int kScrollRange = 65535;
inline constexpr double kScrollUnits = 65534.0;

// The window that hears of a new active graph ("SET_ACTIVE_SIGNAL"): a typed call made before
// ActivateGraph returns, with the data object of the new active graph (null for none).
class IGraphBoxOwner {
 public:
  virtual ~IGraphBoxOwner() = default;
  virtual void SetActiveSignal(QWidget* box, void* dataObject) = 0;
};

// One record of a label store: the label list of a graph and that graph's identity key.
struct LabelStoreRecord {
  std::unique_ptr<std::vector<CLabel*>> labels;
  std::array<uint32_t, 5> key{};
};

// The labels of a pane's graphs kept across a rebuild (one store per unit index in a pane).
class CLabelStore {
 public:
  CLabelStore() = default;
  ~CLabelStore() { Clear(); }
  CLabelStore(const CLabelStore&) = delete;
  CLabelStore& operator=(const CLabelStore&) = delete;
  // Deletes every record's labels and empties the store.
  void Clear();
  std::vector<LabelStoreRecord>& Records() { return records_; }

 private:
  std::vector<LabelStoreRecord> records_;
};

// The passive graph box (the window class of the panes names itself as T).
class PassiveGraphBox : public QWidget {
 public:
  explicit PassiveGraphBox(QWidget* parent = nullptr);
  ~PassiveGraphBox() override;

  // The operations in the order of the box interface.
  virtual IScaleSetController* GetScaleController() = 0;
  virtual CUIOptions* GetOptions() = 0;
  // A picture with at least one graph, drawn (state 4).
  virtual bool IsReady();
  // Paints the picture through a memory bitmap: -1 without a picture, else 0.
  virtual int OnPaint();
  virtual void OnHook1(int) {}
  virtual CLabelStore* GetLabelStore() { return nullptr; }
  virtual void SaveLabels();
  virtual void ClearLabelStore();
  virtual void RestoreLabels();
  virtual CLabel* AddLabelAtCursor();
  virtual void OnHook2(int, int) {}
  // A window position (device pixels) in the picture's logical coordinates.
  virtual POINT ClientToChart(QPoint position);
  virtual bool Query() const { return false; }
  virtual void DestroyBox();
  virtual CPict* GetPict() = 0;
  // The client rectangle (device units).
  virtual RECT GetDrawRect() const;
  virtual CCursor* GetCursor() = 0;
  virtual void OnCursorMoved() {}
  virtual void InvalidatePicture() = 0;
  virtual void ResetPicture() = 0;
  virtual void ShowAxisXMenu(int, int) {}
  virtual void ShowAxisYMenu(int, int) {}
  virtual void ShowGraphMenu(int, int) {}
  // Hooks of the active box's panes.
  virtual void OnRotateEnd() {}
  virtual bool HasFocus() { return false; }

  // Printing, preview and the bitmap export: the picture laid out for dc, drawn into the
  // rectangle (device units), and laid out anew for the window on the next paint.
  void DrawToDC(ChartDC* dc, const RECT& rect);
  // Places the cursor (its first sample, its stored argument once after the re-place flag, else
  // its column); true when its position changed.
  bool UpdateCursor(ChartDC* dc);
  CLabel* AddLabel(CGraph* graph, double value, double argument, int kind);
  CLabel* AddLabelInDC(ChartDC* dc, CGraph* graph, double value, double argument, int kind);
  void EnableCursor(bool on);
  void SetCursorSpecial(bool on);

  // The window's pixels; drawing on a ScreenDC updates the touched part of the window.
  const QImage& ScreenImage() const { return screen_; }
  // Asks for a paint of the picture (OnPaint) with the next paint event; other paint events only
  // show the screen image.
  void Invalidate();
  bool NeedsPaint() const { return needsPaint_; }
  CExtremumsDlg* GetExtremumsDlg();
  bool GetReplaceFlag() const { return replace_; }
  void SetReplaceFlag(bool on) { replace_ = on; }
  CDeferredWarningSink& WarningSink() { return sink_; }

  // A context on the screen image with the chart mapping of the drawing rectangle; when it ends
  // the window updates the rectangle drawn on.
  class ScreenDC {
   public:
    explicit ScreenDC(PassiveGraphBox* box);
    ~ScreenDC();
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    ChartDC* get() { return dc_.get(); }
    ChartDC* operator->() { return dc_.get(); }

   private:
    PassiveGraphBox* box_;
    std::unique_ptr<ChartDC> dc_;
  };

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // The screen image at the window's size.
  void EnsureScreen();

  bool replace_ = false;
  bool needsPaint_ = true;
  int reserved_ = 0;
  CaptionToolTip toolTip_;
  std::unique_ptr<CExtremumsDlg> extremums_;
  QImage screen_;
  QImage memory_;
  CDeferredWarningSink sink_;
};

template <class T>
using CPassiveGraphBox = PassiveGraphBox;

// The profile of the waterfall: a passive box with fixed axes, no grid, no highlighting and no
// too-small message. Assistive technologies read it as a chart: its accessible name and description
// (what it is a profile of and its values, set by its owner as they change).
class CProfileView : public PassiveGraphBox {
 public:
  using AxeSet = CAxeXYSet<CFixedAxeX, CFixedAxeY, CFixedAxeX, CFixedAxeY>;
  CProfileView();
  ~CProfileView() override;

  IScaleSetController* GetScaleController() override { return axes_.get(); }
  CUIOptions* GetOptions() override { return options_; }
  CPict* GetPict() override { return pict_.get(); }
  CCursor* GetCursor() override { return nullptr; }
  void InvalidatePicture() override {
    if (pict_) pict_->InvalidateDrawing();
  }
  void ResetPicture() override {
    if (pict_) pict_->ResetLayout();
  }
  virtual bool Create(QWidget* parent, CUIOptions* options);

  AxeSet* GetAxeSet() const { return axes_.get(); }
  CSimplePict* GetSimplePict() const { return pict_.get(); }

 private:
  CUIOptions* options_ = nullptr;
  std::unique_ptr<AxeSet> axes_;
  std::unique_ptr<CSimplePict> pict_;
};

// The active graph box.
class GraphBox : public PassiveGraphBox {
 public:
  explicit GraphBox(QWidget* parent = nullptr);
  ~GraphBox() override;

  int OnPaint() override;

  virtual IGraphBoxOwner* GetOwnerWindow() = 0;
  virtual CDragScale* GetDragScaleX() = 0;
  virtual CDragScale* GetDragScaleY() = 0;
  virtual CDragRotate* GetDragRotate() = 0;
  virtual void NoteMouseMove() {}
  virtual void ShowAbout() {}
  virtual bool ActivateGraph(CGraph* graph, bool notify);
  virtual void UpdateScrollBar(int bar);
  virtual void Refresh();
  virtual int GetUnitIndex() = 0;
  virtual void UpdateStatusBar() {}

  void OnScroll(int bar, uint32_t request, int amount);
  // key is a Qt key; keypad keys carry Qt::KeypadModifier; repeat is bit 30 of the key data.
  int OnKeyDown(int key, Qt::KeyboardModifiers modifiers, bool repeat);
  void OnMouseMove(int flags, QPoint position);
  void OnLButtonDown(int flags, QPoint position);
  void OnLButtonUp(int flags, QPoint position);
  void OnRButtonDown(int flags, QPoint position);
  void OnMouseLeave();
  void NotifyActiveSignal();
  bool MoveCursor(int kind, int amount);
  virtual void RemoveLabelAtCursor();

  // The pane's wishes for the two scroll bars (0..65535, made with the box).
  void SetScrollBarsWanted(bool horizontal, bool vertical);
  QScrollBar* GetScrollBar(int bar) const { return bar == 0 ? hbar_ : bar == 1 ? vbar_ : nullptr; }
  RECT GetDrawRect() const override;
  // The tool tip of the captions (the spectrum pane has one).
  void SetToolTipEnabled(bool on) { hasToolTip_ = on; }
  const QString& GetToolTipText() const { return toolTip_.Text(); }
  int GetToolTipUpdates() const { return toolTipUpdates_; }
  bool IsToolTipActive() const { return toolTip_.IsActive(); }
  // The pointer shape last set and whether a leave notification was asked for.
  Qt::CursorShape GetPointerShape() const { return shape_; }
  bool IsLeaveTracked() const { return leaveTracked_; }
  // The cursor's fixed flag (a fixed cursor does not follow the pointer).
  bool IsCursorFixed() const { return fixed_; }
  void SetCursorFixed(bool on) { fixed_ = on; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // A picture with graphs that is drawn.
  bool IsUsable();
  void SetPointer(Qt::CursorShape shape);
  IScale* ScaleOf(int bar);
  CAxe* AxeOf(int bar);

 private:
  void PlaceScrollBars();
  void OnScrollAction(int bar, int action);

  bool wantH_ = false;
  bool wantV_ = false;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  bool fixed_ = false;
  bool hasToolTip_ = false;
  int toolTipUpdates_ = 0;
  Qt::CursorShape shape_ = Qt::ArrowCursor;
  bool leaveTracked_ = false;
  bool scrolling_ = false;
};

template <class T>
using CGraphBox = GraphBox;

}  // namespace qx::chart
