// The tool bar module's own widgets: a panel's tool bar, which lays its buttons out itself (in
// rows that may wrap), and the four dock containers around the main form's client area. See
// docs/toolbar.md.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QToolBar>
#include <unordered_set>
#include <vector>

class QMainWindow;

namespace qx::shell {

inline constexpr int kButtonGap = 1;       // between the buttons of a row and between rows
inline constexpr int kTopRowHeight = 50;   // TopControl
inline constexpr int kTopBandHeight = 46;  // a panel in TopControl: the row − 4
inline constexpr int kTopBandTop = 2;
inline constexpr int kTopBevel = 1;   // TopControl's raised inner bevel
inline constexpr int kEdgeWidth = 2;  // a top panel's raised and lowered edge on its right

// A panel's tool bar. Its buttons (the widgets of its widget actions, in the bar's order) are laid
// out by the bar itself, not by QToolBar's one-line layout, which is switched off: a button goes
// 1 px after the one before it in its row, a row 1 px below the one before; a button whose Wrap
// is set ends its row. A wrapable bar also starts a new row before a button that would cross its
// width. The buttons of a row are as high as its highest, or, while a container holds the bar at
// a band's height (the top row's 46 px), as the band inside the border. AutoSize: a bar with a
// visible button fits it: a wrapable bar keeps its width (widened to its widest button) and fits
// its height to the rows, any other bar fits both (but a band's height). A bar without a visible
// button keeps its size.
class PanelBar final : public QToolBar {
 public:
  PanelBar();

  bool Wrapable() const { return wrapable_; }
  void SetWrapable(bool on);
  // A button's Wrap: its row ends after it.
  bool Wraps(const QWidget* button) const { return wraps_.count(button) != 0; }
  void SetWrap(QWidget* button, bool on);
  // Wrap of every button on the bar.
  void SetWrapAll(bool on);
  // The height the bar's container holds it at; 0: AutoSize fits it.
  int BandHeight() const { return bandHeight_; }
  void SetBandHeight(int height);
  bool RightEdge() const { return edge_; }
  void SetRightEdge(bool on);
  int BorderWidth() const { return border_; }
  void SetBorderWidth(int width);

  // Lays the buttons out and fits the bar to them (AutoSize), now.
  void Refit();
  // The same now while the bar is shown, else when it is shown next (a hidden bar filled with
  // many buttons is laid out once).
  void Invalidate();
  // The size AutoSize gives the bar as it is now.
  QSize FittedSize() const;
  // The buttons that are shown, in the bar's order.
  QList<QWidget*> Buttons() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void actionEvent(QActionEvent* e) override;
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  struct Item {
    QWidget* widget;
    QSize size;
  };
  // The widget standing for the action on the bar, or null.
  QWidget* widgetOf(QAction* action) const;
  // The shown buttons with the sizes they ask for.
  std::vector<Item> items() const;
  // The width of a row for a wrapable bar (its width inside the border, at least its widest
  // button); no limit (−1) for any other bar.
  int rowLimit(const std::vector<Item>& items) const;
  // The buttons' places (one per item) in rows no wider than `limit` (no limit when negative),
  // relative to the contents' corner; returns the extent of the rows.
  QSize arrange(const std::vector<Item>& items, int limit, std::vector<QRect>* out) const;
  QSize fitted(const std::vector<Item>& items) const;
  void applyMargins();
  void layoutButtons();

  bool wrapable_ = true;
  bool edge_ = false;
  int border_ = 0;
  int bandHeight_ = 0;
  bool laying_ = false;
  std::unordered_set<const QObject*> wraps_;  // the buttons whose Wrap is set
};

// One of the four dock containers, a fixed bar in the main window's tool-bar area of its side
// (named "TopControl", "LeftControl", "RightControl", "BottomControl"). TopControl is a panel 50
// px high: its panels stand in one row, ordered by their left edges and packed from the left
// after its 1-px bevel, each 46 px high at 2 px from the top. The control bars (left, right,
// bottom) keep each panel where it was put: a panel that would overlap one before it (by its
// place across the bar, then along it) moves along the bar past it; a control bar is as thick as
// its panels reach (AutoSize) and is shown only while it holds a visible panel.
class DockContainer final : public QToolBar {
 public:
  DockContainer(Qt::ToolBarArea area, const QString& name, QMainWindow* form);

  Qt::ToolBarArea Area() const { return area_; }
  bool IsTopRow() const { return area_ == Qt::TopToolBarArea; }
  bool IsSide() const { return area_ == Qt::LeftToolBarArea || area_ == Qt::RightToolBarArea; }
  // The control bars' AutoDrag: while it is off, no panel is dragged off the bar.
  bool AutoDrag() const { return autoDrag_; }
  void SetAutoDrag(bool on) { autoDrag_ = on; }
  // TopControl shown or hidden as a whole (the panels keep their own visibility).
  bool Shown() const { return shown_; }
  void SetShown(bool on);

  // Takes the panel in (a child of the container; shown if it was): at the point of the
  // container along its run (TopControl: x; the side bars: y; the bottom bar: x), at the start
  // across it.
  void Dock(PanelBar* panel, QPoint at);
  // The panels in it, visible or not.
  QList<PanelBar*> Panels() const;
  void Relayout();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void place();

  Qt::ToolBarArea area_;
  bool autoDrag_ = false;
  bool shown_ = true;
  bool laying_ = false;
  bool again_ = false;
  QSize extent_{0, 0};
};

}  // namespace qx::shell
