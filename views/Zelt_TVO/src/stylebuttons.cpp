// The style buttons, style lists, the numeric character filter and the print check boxes.
#include "stylebuttons.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QVariant>

namespace tvo {

void CLinePointButton::SetSample(bool pointMode, int code) {
  pointMode_ = pointMode;
  if (pointMode) {
    marker_ = code;
  } else {
    // Width and colour are copied before Create makes the pen again with the new style. marker_
    // keeps its last value in line mode.
    qx::chart::CGrPen& pen = GetPen();
    const qx::chart::LOGPEN lp = pen.GetLogPen();
    pen.Create(lp.lopnWidth.x, lp.lopnColor, static_cast<UINT>(code));
  }
  update();
}

void CLinePointButton::PaintButton(ChartDC& dc, const RECT& r) {
  const COLORREF back = GetColor();
  dc.FillSolidRect(r, back);
  const qx::chart::CGrPen& pen = GetPen();
  const qx::chart::LOGPEN lp = pen.GetLogPen();
  const int y = (r.top + r.bottom) / 2;
  CKeepDC keep(&dc);
  if (pointMode_) {
    dc.SelectObject(pen);
    dc.MoveTo(r.left + 6, y);
    dc.LineTo(r.right - 6, y);
    if (marker_ == kMarkerNone) return;
    dc.SelectBrush(qx::chart::LOGBRUSH{qx::chart::BS_SOLID, lp.lopnColor, 0});
    // The size is odd, so a marker is centred on its point: a pen width of 2 gives 9, from cx - 4
    // up to cx + 5.
    const int size = 4 * lp.lopnWidth.x + 1;
    const int w = r.right - r.left;
    for (int q = 1; q <= 3; ++q) {
      const int cx = r.left + w * q / 4;
      DrawMarker(&dc, marker_, cx - size / 2, y - size / 2, cx - size / 2 + size, y - size / 2 + size);
    }
    return;
  }
  qx::chart::LOGPEN xorPen = lp;
  // On a background of 0xFFFFFF a pen of 0x0000FF becomes 0xFFFF00, and the exclusive-or with the
  // filled background gives 0x0000FF again. The mask keeps only the three colour bytes.
  xorPen.lopnColor = (lp.lopnColor ^ back) & 0xFFFFFF;
  dc.SelectPen(xorPen);
  dc.SetROP2(qx::chart::R2_XORPEN);
  dc.MoveTo(r.left + 6, y);
  dc.LineTo(r.right - 6, y);
  dc.SetROP2(qx::chart::R2_COPYPEN);
}

void CLinePointButton::paintEvent(QPaintEvent*) {
  QImage image(size(), QImage::Format_RGB32);
  {
    // The inner block ends the context before the image is drawn to the widget, so nothing is
    // still painting on it.
    ChartDC dc(&image);
    PaintButton(dc, RECT{0, 0, width(), height()});
  }
  QPainter p(this);
  p.drawImage(0, 0, image);
}

void FillStyleList(QComboBox* list, bool) {
  if (!list) return;
  // Items are appended, so a list filled twice holds each code twice.
  for (int code = 0; code < 5; ++code) list->addItem(QString(), QVariant(code));
}

int IndexOfStyle(int code, bool) {
  // Both lists hold the codes 0..4 in order.
  return code >= 0 && code < 5 ? code : 0;
}

bool RangeEditAccepts(QChar c) { return qx::chart::CRangeEdit::AcceptsChar(c, qx::chart::userDecimalSign()); }

// Stores the pointers without owning the widgets. The dependent's enabled state stays as it is
// until OnCommand runs, so an initial state has to be set by a call of it.
void CPrintCheckLogic::Set215(QAbstractButton* box, QWidget* dependent) {
  box215_ = box;
  dep215_ = dependent;
}

void CPrintCheckLogic::Set217(QAbstractButton* box, QWidget* first, QWidget* second) {
  box217_ = box;
  dep217_[0] = first;
  dep217_[1] = second;
}

// A box or dependent that was not set is skipped, yet the command still counts as handled.
bool CPrintCheckLogic::OnCommand(int id) {
  if (id == kCheck215) {
    if (box215_ && dep215_) dep215_->setEnabled(box215_->isChecked());
    return true;
  }
  if (id == kCheck217) {
    for (QWidget* w : dep217_)
      if (box217_ && w) w->setEnabled(box217_->isChecked());
    return true;
  }
  return false;
}

}  // namespace tvo
