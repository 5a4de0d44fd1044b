/*
 * Shows a curve's caption as the window's tool tip while one is found, then clears and hides it
 * once when it is lost; true means the text changed.
 */
#include "qxchart/captiontip.h"

#include <QToolTip>
#include <QWidget>

#include "qx/ui/tooltip.h"

namespace qx::chart {

bool CaptionToolTip::Follow(QWidget* window, bool found, const QString& text) {
  if (found) {
    const bool changed = text != text_;
    if (changed) text_ = text;
    active_ = true;
    window->setToolTip(qx::ui::plainToolTip(text_));  // a curve's caption as written
    return changed;
  }
  if (active_) {
    active_ = false;
    window->setToolTip(QString());
    QToolTip::hideText();
  }
  return false;
}

}  // namespace qx::chart
