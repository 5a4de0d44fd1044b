#include "qxchart/captiontip.h"

#include <QToolTip>
#include <QWidget>

namespace qx::chart {

bool CaptionToolTip::Follow(QWidget* window, bool found, const QString& text) {
  if (found) {
    const bool changed = text != text_;
    if (changed) text_ = text;
    active_ = true;
    window->setToolTip(text_);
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
