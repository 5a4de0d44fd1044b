// The tool-bar band with a chevron: CChevronReBar carries one tool bar at its full width; when
// the band is narrower, a chevron button at its right end opens a CChevronPopup with a button for
// every tool-bar action not wholly visible, four to a row. The pop-up's buttons are the tool
// bar's own actions, so a click there is a click of the tool bar. One pop-up at a time: a new push
// closes the one open; Escape or a click outside closes it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QToolBar;
class QToolButton;

namespace qx::grid {

class CChevronPopup final : public QFrame {
 public:
  explicit CChevronPopup(QWidget* owner);
  // Fills the pop-up with the actions of source whose buttons are not wholly inside visible (in
  // source's coordinates) and places it with its corner at screenPoint, inside the screen; false,
  // with nothing shown, when there is none.
  bool Fill(QToolBar* source, const QRect& visible, const QPoint& screenPoint);
  int buttonCount() const { return count_; }
  int rows() const { return rows_; }
  QToolButton* button(int index) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int count_ = 0;
  int rows_ = 0;
};

class CChevronReBar final : public QWidget {
 public:
  explicit CChevronReBar(QWidget* parent);
  // Makes the tool bar the band (it becomes a child of the bar band).
  void InsertBand(QToolBar* bar);
  QToolBar* band() const { return bar_.data(); }
  QToolButton* chevron() const { return chevron_; }
  // The band without the chevron, in the tool bar's coordinates.
  QRect visibleBand() const;
  // Opens the pop-up of the hidden buttons (closing one still open); null when every button shows.
  CChevronPopup* ChevronPushed();
  CChevronPopup* popup() const { return popup_.data(); }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutBand();

  QPointer<QToolBar> bar_;
  QToolButton* chevron_;
  QPointer<CChevronPopup> popup_;
};

}  // namespace qx::grid
