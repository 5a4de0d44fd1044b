/*
 * Builds the dialogs for printing, bitmap saving and data export in code, and runs the whole
 * bitmap export. Each dialog holds a pointer to the caller's settings: the constructor fills the
 * controls from them and accept writes the choices back, so the settings must outlive the dialog.
 * Without settings the controls are still built, but accept turns into a rejection. SaveBitmapFlow
 * asks for the parameters, then for a file name, draws the page into a bitmap, writes it and
 * reports the result.
 */
#include "qxchart/dialogs.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "qx/textfit.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxchart/analysis.h"
#include "qxchart/dib.h"
#include "qxchart/strings.h"
#include "dlgutil.h"

namespace qx::chart {

namespace {

QPushButton* button(QWidget* parent, int id, const QRect& g, const QString& text) {
  QPushButton* b = detail::makeControl<QPushButton>(parent, id, g);
  b->setText(text);
  return b;
}

// At most kMaxCommentLength UTF-16 units, never ending between the halves of a surrogate pair.
std::string fitted(const QString& text) {
  // The limit counts UTF-16 units, as QString does, so the length found here can go straight to
  // left(). The conversion to UTF-8 comes afterwards, and the stored string may have more bytes
  // than the limit.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  return text.left(static_cast<qsizetype>(qx::fittingLength(units, kMaxCommentLength))).toStdString();
}

// QPlainTextEdit has no maximum length of its own, so the limit is applied when the text is read.
std::string commentOf(const QPlainTextEdit* e) { return fitted(e->toPlainText()); }

}  // namespace

// Closing the dialog in any way other than accepting it counts as IDCANCEL.
int RunModal(QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// Shrinks the caption to its text and lets the line fill the rest up to its old right end. A
// caption at x 10, y 10, 90 wide and 20 high ends at 99; a line that ended at 409 then starts at
// 100, y 19, with width 310. If the line is missing, the caption is still set.
void SetGroupCaption(QWidget* dialog, int captionId, int separatorId, const QString& text) {
  QLabel* caption = DlgItem<QLabel>(dialog, captionId);
  QWidget* line = DlgItem<QWidget>(dialog, separatorId);
  if (!caption) return;
  caption->setText(text);
  // The added space leaves a small gap between the text and the line.
  const int width = QFontMetrics(caption->font()).horizontalAdvance(text + u' ');
  QRect c = caption->geometry();
  c.setWidth(width);
  caption->setGeometry(c);
  if (!line) return;
  const int right = line->geometry().right();
  // Held at 0 so that a long caption reaching past the line's end does not give a negative width.
  line->setGeometry(c.right() + 1, c.top() + c.height() / 2 - 1, std::max(0, right - c.right()), 2);
}

void MakeDlgSeparator(QWidget* dialog, int id) {
  QWidget* w = DlgItem<QWidget>(dialog, id);
  if (!w) return;
  // The sunken style needs a QFrame; other widgets are just made 2 pixels high.
  if (auto* f = qobject_cast<QFrame*>(w)) f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  QRect g = w->geometry();
  g.setHeight(2);
  w->setGeometry(g);
}

// --- print parameters ------------------------------------------------------------------------

CPrintParamsDlg::CPrintParamsDlg(OutputParams* params, LANGID lang, QWidget* parent, bool withHeader)
    : QDialog(parent), params_(params) {
  setObjectName(QStringLiteral("240"));
  // The header's label and edit push the rest of the dialog down.
  const int dy = withHeader ? 56 : 0;
  // Every position below the header is moved by dy, so the dialog must grow by the same amount:
  // 346 high with a header, 290 without.
  resize(400, 290 + dy);
  // print equal to 0 selects the bitmap form of this dialog. Missing settings give the printing
  // form.
  const bool saving = params_ && params_->print == 0;
  setWindowTitle(chartText(lang, saving ? ids::kBmpParams : ids::kPrintParams));
  if (withHeader) {
    detail::makeControl<QLabel>(this, 425, QRect(10, 10, 200, 20))->setText(chartText(lang, ids::kHeader));
    header_ = detail::makeControl<QLineEdit>(this, 426, QRect(10, 32, 380, 24));
    header_->setMaxLength(kMaxCommentLength);
  }
  detail::makeControl<QLabel>(this, 429, QRect(10, 10 + dy, 200, 20))->setText(chartText(lang, ids::kComments));
  comment_ = detail::makeControl<QPlainTextEdit>(this, 427, QRect(10, 32 + dy, 380, 90));
  detail::makeControl<QLabel>(this, 434, QRect(10, 130 + dy, 200, 20))->setText(chartText(lang, ids::kTextParams));
  QPushButton* fontButton = button(this, 428, QRect(220, 128 + dy, 100, 24), chartText(lang, ids::kFontButton));
  connect(fontButton, &QPushButton::clicked, this, [this] { OnFont(); });
  QGroupBox* group = detail::makeControl<QGroupBox>(this, 431, QRect(10, 160 + dy, 380, 80));
  group->setTitle(chartText(lang, ids::kDisplayParams));
  screen_ = detail::makeControl<QRadioButton>(group, 433, QRect(10, 22, 190, 22));
  screen_->setText(chartText(lang, ids::kScreenParams));
  printer_ = detail::makeControl<QRadioButton>(group, 432, QRect(10, 48, 190, 22));
  printer_->setText(chartText(lang, ids::kPrinterParams));
  QLabel* bg = detail::makeControl<QLabel>(group, 435, QRect(210, 22, 150, 20));
  bg->setText(chartText(lang, ids::kBackground));
  colour_ = detail::makeControl<CColorButton>(group, 436, QRect(210, 46, 60, 24));
  connect(colour_, &QPushButton::clicked, this, [this] { OnColor(); });
  detail::addOkCancel(this, 210, 252 + dy, lang);
  // The connections and controls above exist even without settings, which is why the check comes
  // this late.
  if (!params_) return;
  if (header_) header_->setText(QString::fromStdString(params_->header));
  comment_->setPlainText(QString::fromStdString(params_->comment));
  // The font is edited as a copy, and the settings receive it when the dialog is accepted.
  font_ = params_->commentFont;
  for (QWidget* w : {static_cast<QWidget*>(group), static_cast<QWidget*>(printer_), static_cast<QWidget*>(screen_),
                     static_cast<QWidget*>(bg), static_cast<QWidget*>(colour_)})
    w->setEnabled(saving);
  if (!saving) {
    // Printing draws with the printer attributes on white.
    colour_->SetColor(0xFFFFFF);
    printer_->setChecked(true);
    screen_->setChecked(false);
    // These two go into the settings at once and not in accept, so they hold even when a print
    // dialog is cancelled.
    params_->background = 0xFFFFFF;
    params_->useScreenAttrs = 0;
  } else {
    colour_->SetColor(params_->background);
    screen_->setChecked(params_->useScreenAttrs != 0);
    printer_->setChecked(params_->useScreenAttrs == 0);
  }
}

void CPrintParamsDlg::OnFont() {
  // The font dialog works on copies, so cancelling it leaves font_ as it was.
  LOGFONTA lf = font_.GetLogFont();
  COLORREF c = font_.GetColor();
  if (!chartDialogs().fontDialog(lf, c, this)) return;
  font_.SetLogFont(lf);
  font_.SetColor(c);
}

void CPrintParamsDlg::OnColor() {
  COLORREF c = colour_->GetColor();
  if (!chartDialogs().colorDialog(c, this)) return;
  colour_->SetColor(c);
}

void CPrintParamsDlg::accept() {
  if (!params_) {
    reject();
    return;
  }
  params_->commentFont = font_;
  // Without a header field the stored header is kept and not overwritten with an empty one.
  if (header_) params_->header = fitted(header_->text());
  params_->comment = commentOf(comment_);
  params_->background = colour_->GetColor();
  // The radio buttons are alternatives, so reading one of them is enough.
  params_->useScreenAttrs = screen_->isChecked() ? 1 : 0;
  QDialog::accept();
}

// --- save parameters -------------------------------------------------------------------------

CSaveParamsDlg::CSaveParamsDlg(OutputParams* params, LANGID lang, QWidget* parent) : QDialog(parent), params_(params) {
  setObjectName(QStringLiteral("245"));
  resize(420, 250);
  // 0 means no matching export kind, and the title is then left empty.
  unsigned caption = 0;
  if (params_ && params_->exportKind == 0) caption = ids::kCsvParams;
  if (params_ && params_->exportKind == 1) caption = ids::kXlsParams;
  setWindowTitle(caption ? chartText(lang, caption) : QString());
  detail::makeControl<QLabel>(this, 429, QRect(10, 10, 400, 20));
  detail::makeControl<QFrame>(this, 411, QRect(10, 19, 400, 2));
  // Must follow the creation of both controls, because they are looked up by id and the label's
  // first geometry is what gets shrunk.
  SetGroupCaption(this, 429, 411, chartText(lang, ids::kComments));
  comment_ = detail::makeControl<QPlainTextEdit>(this, 427, QRect(10, 32, 400, 90));
  detail::makeControl<QLabel>(this, 430, QRect(10, 132, 400, 20));
  detail::makeControl<QFrame>(this, 441, QRect(10, 141, 400, 2));
  SetGroupCaption(this, 430, 441, chartText(lang, ids::kSaveData));
  active_ = detail::makeControl<QRadioButton>(this, 419, QRect(20, 158, 180, 22));
  active_->setText(chartText(lang, ids::kActiveGraph));
  all_ = detail::makeControl<QRadioButton>(this, 420, QRect(210, 158, 180, 22));
  all_->setText(chartText(lang, ids::kAllGraphs));
  detail::addOkCancel(this, 230, 212, lang);
  if (!params_) return;
  comment_->setPlainText(QString::fromStdString(params_->comment));
  // Any value other than 0 selects the active graph; accept then stores exactly 1 or 0.
  active_->setChecked(params_->activeGraphOnly != 0);
  all_->setChecked(params_->activeGraphOnly == 0);
}

void CSaveParamsDlg::accept() {
  if (!params_) {
    reject();
    return;
  }
  params_->comment = commentOf(comment_);
  params_->activeGraphOnly = active_->isChecked() ? 1 : 0;
  QDialog::accept();
}

// Asks whether an export with too many rows goes into one file or several. The answer is written
// to the caller's bool on accept, so a cancelled dialog leaves the preset value alone.
CSaveFileParamsDlg::CSaveFileParamsDlg(bool* several, LANGID lang, QWidget* parent)
    : QDialog(parent), several_(several) {
  setObjectName(QStringLiteral("439"));
  resize(360, 200);
  setWindowTitle(chartText(lang, ids::kCsvParams));
  QLabel* warning = detail::makeControl<QLabel>(this, 438, QRect(10, 10, 340, 60));
  warning->setWordWrap(true);
  warning->setText(chartText(lang, ids::kTooManyRows));
  detail::makeControl<QLabel>(this, 439, QRect(10, 76, 340, 20))->setText(chartText(lang, ids::kExportPrompt));
  one_ = detail::makeControl<QRadioButton>(this, 303, QRect(20, 100, 320, 22));
  one_->setText(chartText(lang, ids::kOneFile));
  many_ = detail::makeControl<QRadioButton>(this, 440, QRect(20, 126, 320, 22));
  many_->setText(chartText(lang, ids::kSeveralFiles));
  detail::addOkCancel(this, 170, 162, lang);
  if (!several_) return;
  one_->setChecked(!*several_);
  many_->setChecked(*several_);
}

int CSaveFileParamsDlg::DoModal() {
  if (!several_) return IDCANCEL;  // initialisation fails without the value
  return RunModal(*this);
}

void CSaveFileParamsDlg::accept() {
  if (!several_) {
    reject();
    return;
  }
  *several_ = many_->isChecked();
  QDialog::accept();
}

// --- bitmap export ---------------------------------------------------------------------------

bool SaveBitmapFlow(CUIController& controller, QWidget* pane) {
  // A false result covers a cancelled dialog as well as a failed save, but just the latter brings
  // up a message.
  CUIOptions* options = controller.GetOptions();
  if (!options) return false;
  const LANGID lang = options->GetLanguage();
  OutputParams& out = options->GetOutputParams();
  // Has to be set before the dialog is built, because its constructor reads print to choose the
  // bitmap form and enable the display settings.
  out.print = 0;
  {
    CPrintParamsDlg dlg(&out, lang, pane, options->HasPrintHeader());
    if (dlg.DoModal() != IDOK) return false;
  }
  // "BMP files%c%s%c" with (0, "*.bmp", 0): the description and the pattern.
  QString filter = chartText(lang, ids::kBmpFilter);
  // "BMP files%c%s%c" becomes "BMP files|*.bmp|", and the loop below cuts the trailing bar,
  // leaving "BMP files|*.bmp".
  filter.replace(QStringLiteral("%c"), QStringLiteral("|")).replace(QStringLiteral("%s"), QStringLiteral("*.bmp"));
  while (filter.endsWith(u'|')) filter.chop(1);
  qx::ui::FileDialogOptions fo;
  fo.filter = fromQString(filter);
  fo.defaultSuffix = u"bmp";
  fo.fileName = options->LastBitmapFile();
  // The name may be that of a new file.
  fo.mustExist = false;
  const std::optional<std::u16string> name = qx::ui::showSaveFileDialog(fo, pane);
  if (!name) return false;
  // Remembered before anything is written, so that after a failed save the next attempt still
  // starts from this name.
  options->LastBitmapFile() = *name;

  bool ok = false;
  {
    // The scope object lives until the end of this block, so it is gone before the message box
    // appears.
    CDoBMP scope(options, out.useScreenAttrs ? 0 : 1);
    CDibBitmap bitmap;
    CAutoWFile file(toQString(*name).toStdString());
    // If the bitmap cannot be created or the file cannot be opened, ok stays false and the flow
    // goes on to the error message.
    if (bitmap.Create(kChartWidth, kChartHeight) && file.IsOpen()) {
      ChartDC* dc = bitmap.GetDC();
      const RECT page{0, 0, kChartWidth, kChartHeight};
      // Create fills the surface with black, so the page has to be painted white before the chart
      // is drawn.
      dc->FillSolidRect(page, 0xFFFFFF);
      const int saved = dc->SaveDC();
      const bool drawn = controller.DrawPage(dc, page, true, false);
      dc->RestoreDC(saved);
      // Mode 0 is the one in which CCursor::GetSizes measures its marks in device pixels.
      options->SetOutputMode(0);
      // The order matters: a page that failed to draw is not written, and the file is committed
      // just after every byte has gone out.
      ok = drawn && bitmap.WriteFile(file.Handle()) && file.Commit();
    }
  }
  qx::ui::MessageBoxOptions box;
  box.caption = fromQString(chartText(lang, ids::kSavingBmp));
  box.text = fromQString(chartText(lang, ok ? ids::kExportDone : ids::kSaveError));
  box.icon = ok ? qx::ui::MessageBoxIcon::Information : qx::ui::MessageBoxIcon::Warning;
  qx::ui::showMessageBox(box, pane);
  return ok;
}

}  // namespace qx::chart
