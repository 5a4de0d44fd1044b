/*
 * Runs the modal editor for a line's colour, style and width, and paints the samples its style
 * list shows. The handlers change the working copy work_ and then call UpdatePreview, which passes
 * the copy on to the preview button; accept is the one place that writes it back through params_.
 * The list's rows and its closed field share DrawStyleItem, drawn into a temporary image that is
 * then copied to the widget.
 */
#include "lineparamdlg.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "module.h"
#include "optdlg.h"
#include "qx/ui/messagebox.h"
#include "qxchart/dialogs.h"
#include "qxchart/uioptions.h"

namespace tvo {

// The white fill has to come first, as the selection later inverts whatever is there. For a
// rectangle from 0 to 150 a quarter is 37, so the three markers start at x 35, 72 and 109.
void DrawStyleItem(ChartDC& dc, const RECT& r, int code, bool markers, bool selected, bool focused) {
  dc.FillSolidRect(r, 0xFFFFFF);
  const int y = (r.top + r.bottom) / 2;
  const UINT style = markers ? qx::chart::PS_SOLID : static_cast<UINT>(code);
  dc.SelectPen(qx::chart::LOGPEN{style, {0, 0}, 0});
  dc.MoveTo(r.left, y);
  dc.LineTo(r.right, y);
  if (markers) {
    dc.SelectBrush(qx::chart::LOGBRUSH{qx::chart::BS_SOLID, 0, 0});
    const int quarter = (r.right - r.left) / 4;
    for (int i = 0; i < 3; ++i) {
      const int x = r.left + quarter - 2 + i * quarter;
      DrawMarker(&dc, code, x, y - 2, x + 5, y + 3);
    }
  }
  QPainter* p = dc.painter();
  if (!p) return;
  const QRect box = dc.toDeviceRect(r);
  if (selected) {
    p->save();
    // XOR with white turns the white ground black and the black line white. The restore keeps this
    // mode from reaching the focus frame.
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p->fillRect(box, Qt::white);
    p->restore();
  }
  if (focused) {
    p->save();
    p->setPen(QPen(Qt::black, 1, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    // A one pixel pen draws the right and bottom edges one pixel outside the given rectangle, so
    // the frame is shrunk to stay in the box.
    p->drawRect(box.adjusted(0, 0, -1, -1));
    p->restore();
  }
}

void CTV_StyleListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  if (!index.isValid()) return;
  QImage image(option.rect.size(), QImage::Format_RGB32);
  {
    // The inner block ends the drawing context before the image is copied to the painter.
    ChartDC dc(&image);
    DrawStyleItem(dc, RECT{0, 0, image.width(), image.height()}, index.data(Qt::UserRole).toInt(), markers_,
                  (option.state & QStyle::State_Selected) != 0, (option.state & QStyle::State_HasFocus) != 0);
  }
  painter->drawImage(option.rect.topLeft(), image);
}

CTV_StyleCombo::CTV_StyleCombo(bool markers, QWidget* parent) : QComboBox(parent), markers_(markers) {
  setItemDelegate(new CTV_StyleListDelegate(markers, this));
}

void CTV_StyleCombo::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText.clear();
  option.currentIcon = QIcon();
  // This draws the frame and arrow but no entry text; the sample below takes its place. Without a
  // current entry the field stays bare.
  p.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  if (currentIndex() < 0 || field.isEmpty()) return;
  QImage image(field.size(), QImage::Format_RGB32);
  {
    ChartDC dc(&image);
    DrawStyleItem(dc, RECT{0, 0, image.width(), image.height()}, currentData().toInt(), markers_, false, hasFocus());
  }
  p.drawImage(field.topLeft(), image);
}

CTV_DlgLineParam::CTV_DlgLineParam(TV_LineParams* params, LANGID language, QWidget* parent)
    : QDialog(parent), params_(params), work_(params ? *params : TV_LineParams{}) {
  setObjectName(QStringLiteral("440"));
  setWindowTitle(tvoText(language, 1260));
  TvControl<QLabel>(this, 205, QRect(10, 12, 70, 20))->setText(tvoText(language, 1257));
  preview_ = TvControl<CLinePointButton>(this, kIdLineColor, QRect(84, 10, 150, 24));
  preview_->setToolTip(tvoText(language, 1215));
  TvControl<QLabel>(this, 206, QRect(10, 44, 70, 20))->setText(tvoText(language, 1258));
  styles_ = new CTV_StyleCombo(work_.markers, this);
  styles_->setObjectName(QString::number(kIdLineStyle));
  styles_->setGeometry(84, 42, 150, 24);
  TvControl<QLabel>(this, 207, QRect(10, 76, 70, 20))->setText(tvoText(language, 1259));
  width_ = TvControl<qx::chart::CRangeEdit>(this, kIdLineWidth, QRect(84, 74, 60, 22));
  auto* ok = TvControl<QPushButton>(this, IDOK, QRect(60, 110, 80, 26));
  ok->setText(QStringLiteral("OK"));
  ok->setDefault(true);
  auto* cancel = TvControl<QPushButton>(this, IDCANCEL, QRect(150, 110, 80, 26));
  cancel->setText(tvoText(language, 2056));
  setFixedSize(244, 146);
  width_->SetFormat("%.0f");
  double w = work_.width;
  // The field must hold the width before UpdatePreview runs, because that reads the width back
  // from it.
  width_->SetValue(w);
  FillStyleList(styles_, work_.markers);
  styles_->setCurrentIndex(IndexOfStyle(work_.style, work_.markers));
  UpdatePreview();
  // Connected after the list is filled and positioned, so the setup does not run OnStyleChanged
  // and replace a stored style the list lacks.
  connect(preview_, &QPushButton::clicked, this, &CTV_DlgLineParam::OnColor);
  connect(styles_, &QComboBox::currentIndexChanged, this, &CTV_DlgLineParam::OnStyleChanged);
  connect(ok, &QPushButton::clicked, this, &CTV_DlgLineParam::accept);
  connect(cancel, &QPushButton::clicked, this, &CTV_DlgLineParam::reject);
}

int CTV_DlgLineParam::DoModal() { return qx::chart::RunModal(*this); }

void CTV_DlgLineParam::UpdatePreview() {
  preview_->SetColor(work_.background);
  // A width of 2.7 becomes 2. A newly typed width shows in the preview with the next colour or
  // style change.
  work_.width = static_cast<int>(width_->GetValue());
  // In marker mode the style is a marker kind, not a pen style, hence the solid pen.
  preview_->GetPen().Create(work_.width, work_.color, work_.markers ? qx::chart::PS_SOLID : static_cast<UINT>(work_.style));
  preview_->SetSample(work_.markers, work_.style);
  preview_->update();
}

void CTV_DlgLineParam::OnColor() {
  // The chooser works on a local copy, so cancelling it leaves the line colour as it was.
  COLORREF c = work_.color;
  if (!qx::chart::chartDialogs().colorDialog(c, window())) return;
  work_.color = c;
  UpdatePreview();
}

void CTV_DlgLineParam::OnStyleChanged(int index) {
  // An index of -1 means no current entry; its missing data would read as style 0.
  if (index < 0) return;
  work_.style = styles_->itemData(index).toInt();
  UpdatePreview();
}

void CTV_DlgLineParam::accept() {
  // Read again because the width may have been typed after the last UpdatePreview.
  work_.width = static_cast<int>(width_->GetValue());
  // The style is the list's once the user picks one (OnStyleChanged); a stored style the list
  // lacks, shown as its first entry, stays as it is.
  if (params_) *params_ = work_;
  QDialog::accept();
}

void CTV_DlgLineParam::moveEvent(QMoveEvent* event) {
  // What the dialog covered is painted again behind it.
  if (parentWidget()) parentWidget()->update();
  QDialog::moveEvent(event);
}

}  // namespace tvo
