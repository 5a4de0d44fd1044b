// CCommentPopup: the pop-up that shows a cell's comment when the pointer rests
// on the cell.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace rigeditor {

class CCommentPopup : public QWidget {
public:
  // The control id of the pop-up within the grid.
  static constexpr int kControlId = 1000;

  CCommentPopup(QWidget *parent, const QString &text, const QColor &colour);

  // Where the pop-up of a text goes for a cell (both in the client area's
  // coordinates): its left edge at the cell's middle, 20 pixels larger than
  // the text wrapped in 200 x 100, above the cell when it fits, else below.
  static QRect placement(const QRect &cell, const QSize &client,
                         const QString &text);
  const QString &text() const { return text_; }
  const QColor &colour() const { return colour_; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QString text_;
  QColor colour_;
};

} // namespace rigeditor
