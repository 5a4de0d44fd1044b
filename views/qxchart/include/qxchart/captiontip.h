// The tooltip of a chart window that follows the caption under the mouse.
#pragma once

#include <QString>

class QWidget;

namespace qx::chart {

// Shown with a caption's text while the mouse is on the caption, taken down once it leaves.
class CaptionToolTip {
 public:
  // The caption under the mouse in `window` (none when `found` is false); true when the text
  // changed.
  bool Follow(QWidget* window, bool found, const QString& text);
  const QString& Text() const { return text_; }
  bool IsActive() const { return active_; }

 private:
  QString text_;
  bool active_ = false;
};

}  // namespace qx::chart
