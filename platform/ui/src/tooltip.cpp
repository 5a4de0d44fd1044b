/*
 * Escapes tool tip text that Qt might render as markup, so it shows literally.
 */
#include "qx/ui/tooltip.h"

#include <QTextDocument>

namespace qx::ui {

QString plainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

}  // namespace qx::ui
