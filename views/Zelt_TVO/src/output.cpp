// The print and save commands of the user-interface controller.
#include "output.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

#include "export.h"
#include "module.h"
#include "printtable.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/oledrop.h"
#include "qx/ui/text.h"
#include "qx/ui/window.h"
#include "qxchart/analysis.h"
#include "qxchart/dib.h"
#include "qxchart/preview.h"
#include "qxreport/printdevice.h"
#include "signallist.h"
#include "splitpane.h"
#include "uicontroller.h"
#include "views.h"

namespace tvo {

namespace {

// The texts of the print form and of the question about numbered files.
constexpr UINT kTextPrintForm = 2160;
constexpr UINT kTextCharts = 2161;
constexpr UINT kTextParameterList = 2162;
constexpr UINT kTextTable = 2163;
constexpr UINT kTextIncrease = 2164;
constexpr UINT kTextDecrease = 2165;
constexpr UINT kTextReplaceFiles = 2166;

constexpr int kBitmapSize = 800;

TV_OutputDialogHook& outputDialogHook() {
  static TV_OutputDialogHook hook;
  return hook;
}

// "%c%s%c" with (0, pattern, 0): the description and the pattern of a file dialog.
QString outputFileFilter(QString format, const QString& pattern) {
  format.replace(QStringLiteral("%c"), QStringLiteral("|")).replace(QStringLiteral("%s"), pattern);
  while (format.endsWith(u'|')) format.chop(1);
  return format;
}

QWidget* activeOwner(QWidget* fallback) {
  QWidget* w = QApplication::activeWindow();
  return w ? w : fallback;
}

int roundUnits(double v) { return static_cast<int>(std::lround(v)); }

// The view's picture drawn into the rectangle with the attributes of the current output, then laid
// out again for the screen.
void drawViewPicture(CTVChartView* view, ChartDC* dc, const RECT& rect) {
  CPict* pict = view->GetPicture();
  if (!pict || rect.right <= rect.left || rect.bottom <= rect.top) return;
  view->RefreshAttrs();
  view->RelayoutPicture(true);
  {
    CKeepDC keep(dc);
    pict->Draw(dc, rect);
  }
  // The screen picture at once, so that the next command finds the chart ready.
  view->RefreshAttrs();
  view->RelayoutPicture(true);
  // (rendered now, also where the window system has not exposed the window yet).
  if (view->isVisible()) (void)view->grab();
  view->update();
}

}  // namespace

// ---- The dialogs ----

void SetOutputDialogHook(TV_OutputDialogHook hook) { outputDialogHook() = std::move(hook); }

int RunOutputDialog(QDialog& dialog) {
  if (outputDialogHook()) return outputDialogHook()(dialog);
  return qx::chart::RunModal(dialog);
}

CTV_PrintParamsDlg::CTV_PrintParamsDlg(qx::chart::OutputParams* params, TV_PrintForm* form, LANGID lang,
                                       QWidget* parent)
    : qx::chart::CPrintParamsDlg(params, lang, parent), form_(form) {
  if (!params || params->print == 0 || !form_) return;
  // The print form below the framework's controls; OK and Cancel move under it.
  constexpr int kFormHeight = 84;
  QPushButton* ok = findChild<QPushButton*>(QString::number(IDOK));
  QPushButton* cancel = findChild<QPushButton*>(QString::number(IDCANCEL));
  const int top = ok ? ok->y() : height() - 38;
  for (QPushButton* b : {ok, cancel})
    if (b) b->move(b->x(), b->y() + kFormHeight);
  resize(width(), height() + kFormHeight);
  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("214"));
  group->setGeometry(10, top - 4, 380, kFormHeight - 4);
  group->setTitle(tvoText(lang, kTextPrintForm));
  auto make = [](auto* w, int id, QRect r, const QString& text) {
    w->setObjectName(QString::number(id));
    w->setGeometry(r);
    w->setText(text);
    return w;
  };
  charts_ = make(new QCheckBox(group), 215, QRect(10, 22, 170, 22), tvoText(lang, kTextCharts));
  list_ = make(new QCheckBox(group), 216, QRect(30, 48, 150, 22), tvoText(lang, kTextParameterList));
  table_ = make(new QCheckBox(group), 217, QRect(200, 22, 170, 22), tvoText(lang, kTextTable));
  increase_ = make(new QRadioButton(group), 218, QRect(220, 48, 75, 22), tvoText(lang, kTextIncrease));
  decrease_ = make(new QRadioButton(group), 219, QRect(295, 48, 80, 22), tvoText(lang, kTextDecrease));
  charts_->setChecked(form_->charts);
  list_->setChecked(form_->parameterList);
  table_->setChecked(form_->table);
  increase_->setChecked(form_->ascending);
  decrease_->setChecked(!form_->ascending);
  // Each box enables what depends on it.
  auto follow = [this] {
    list_->setEnabled(charts_->isChecked());
    increase_->setEnabled(table_->isChecked());
    decrease_->setEnabled(table_->isChecked());
  };
  follow();
  connect(charts_, &QCheckBox::toggled, this, follow);
  connect(table_, &QCheckBox::toggled, this, follow);
}

void CTV_PrintParamsDlg::accept() {
  if (form_ && charts_) {
    form_->charts = charts_->isChecked();
    form_->parameterList = list_->isChecked();
    form_->table = table_->isChecked();
    form_->ascending = increase_->isChecked();
  }
  qx::chart::CPrintParamsDlg::accept();
}

// ---- The framework's view of the controller ----

qx::chart::CUIOptions* CTV_OutputController::GetOptions() { return ui_ ? &ui_->Options() : nullptr; }

bool CTV_OutputController::DrawPage(ChartDC* dc, const RECT& page, bool, bool) {
  RECT r = page;
  return ui_ && ui_->DrawPicture(dc, &r);
}

bool CTV_OutputController::Print(bool askPrinter) { return ui_ && ui_->Print(askPrinter); }

// ---- Drawing ----

bool CTV_UIController::DrawPicture(ChartDC* dc, RECT* rect) {
  CTVChartView* view = active_.data();
  if (!dc || !rect || !view) return false;
  const RECT R = *rect;
  qx::chart::OutputParams& out = options_.GetOutputParams();
  const TV_PrintForm& form = options_.printForm;
  const QString comment = QString::fromStdString(out.comment);
  RECT strip = R;
  RECT area = R;
  if (!comment.isEmpty()) {
    strip.bottom = R.top + (R.bottom - R.top) / 10;
    area.top = strip.bottom + 1;
  }
  // The screen's arrangement: the visible split pane under both information bars.
  CTVSplitter* pane = VisiblePane();
  const int h1 = bar1_ ? bar1_->height() : 0;
  const int h2 = bar2_ ? bar2_->height() : 0;
  const int w1 = bar1_ ? bar1_->width() : 0;
  const int ph = pane ? static_cast<QWidget*>(pane)->height() : 0;
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  if (w1 > 0 && aw > 0) {
    const double ratio = static_cast<double>(ph + h2 + h1) / w1;
    const double needed = ratio * aw;
    if (needed > ah) {
      const int width = ratio > 0 ? static_cast<int>(ah / ratio) : aw;
      area.left += (aw - width) / 2;
      area.right = area.left + width;
    } else {
      area.bottom = area.top + static_cast<int>(needed);
    }
  }
  strip.left = area.left;
  strip.right = area.right;
  if (!comment.isEmpty()) {
    RECT rest = strip;
    qx::chart::DrawTextBlock(*dc, out.commentFont, out.background, comment, strip, &rest);
  }
  const int width = area.right - area.left;
  const double k = width * 0.00078125;
  RECT b1{area.left, area.top, area.right, area.top + roundUnits(2 * k * h1)};
  RECT b2{area.left, b1.bottom, area.right, b1.bottom + roundUnits(2 * k * h2)};
  RECT chart{area.left, b2.bottom, area.right, b2.bottom + roundUnits(k * view->height())};
  int bottom = chart.top;
  if (form.charts) {
    if (bar1_) qx::chart::PrintWindowToDC(bar1_, dc, b1);
    if (bar2_) qx::chart::PrintWindowToDC(bar2_, dc, b2);
    bottom = chart.bottom;
    CTVSignalList* list = list_.data();
    if (form.parameterList && list && list->width() > 0) {
      const RECT lr{area.left, chart.bottom,  area.right,
                    chart.bottom + static_cast<int>(static_cast<double>(list->height()) * width / list->width())};
      qx::chart::PrintWindowToDC(list, dc, lr);
      bottom = lr.bottom;
    }
    drawViewPicture(view, dc, chart);
  }
  rect->bottom = bottom;
  return true;
}

bool CTV_UIController::DrawTablePage(ChartDC* dc, int page, TV_TablePages* pages, const RECT& rect, POINT origin) {
  CTVChartView* view = active_.data();
  CPict* pict = view ? view->GetPicture() : nullptr;
  if (!dc || !pict) return false;
  qx::chart::OutputParams& out = options_.GetOutputParams();
  CTV_ExportParams params;
  params.options = &options_;
  params.activeOnly = true;
  params.splitFiles = false;
  params.comment = out.comment;
  params.ascending = options_.printForm.ascending;
  CTV_PrintTable table;
  if (FAILED(table.Init(&params, pict))) return false;
  return table.PrintPage(dc, page, out.commentFont, out.background, rect, origin, pages);
}

// ---- Printing ----

bool CTV_UIController::Print(bool askPrinter) {
  note("Print " + std::to_string(askPrinter));
  if (!(panels_ & VP_GRAPH_PANEL) || !active_) return false;
  qx::chart::OutputParams& out = options_.GetOutputParams();
  out.print = 1;
  {
    CTV_PrintParamsDlg dlg(&out, &options_.printForm, language_, activeOwner(window_));
    if (RunOutputDialog(dlg) != IDOK) return false;
  }
  QPrinter* printer = options_.GetPrinterDC(askPrinter);
  if (!printer) return false;
  const QString document = QStringLiteral("TVO. Print");
  printer->setDocName(document);
  if (options_.GetPrinterSetup().pdf)  // the stand-in prints into a file named after the document
    printer->setOutputFileName(qx::chart::pdfOutputFile(document));
  const RECT page = qx::chart::PrintPageRect(*options_.GetPageParams(), qx::chart::deviceCaps(*printer));
  // The stand-in's file is replaced only by a PDF written whole.
  qx::report::PrintDevice device(*printer);
  QPainter painter;
  if (!painter.begin(&device.get())) return false;
  bool ok = true;
  {
    ChartDC dc(&painter);
    qx::chart::CDoPrint scope(&options_);
    const TV_PrintForm form = options_.printForm;
    RECT picture = page;
    ok = DrawPicture(&dc, &picture);
    if (ok && form.table) {
      RECT rect = page;
      if (form.charts)
        ok = device.get().newPage();
      else
        rect.top = picture.bottom + 1;  // the table follows the header on the first sheet
      TV_TablePages pages;
      for (int n = 2; ok && DrawTablePage(&dc, n, &pages, rect, POINT{0, 0}); ++n) {
        ok = device.get().newPage();
        rect = page;
      }
    }
  }
  const bool ended = painter.end();
  return ok && ended && device.finish();
}

bool CTV_UIController::ShowPageSetup() { return options_.ShowPageSetup(); }

bool CTV_UIController::ShowPreview() {
  CTV_OutputController controller(this);
  return qx::chart::RunPreview(controller, activeOwner(window_)) == IDOK;
}

// ---- Files ----

bool CTV_UIController::SaveBitmap() {
  CTVChartView* view = active_.data();
  if (!view) return false;
  const LANGID lang = language_;
  qx::chart::OutputParams& out = options_.GetOutputParams();
  out.print = 0;
  {
    qx::chart::CPrintParamsDlg dlg(&out, lang, activeOwner(window_));
    if (RunOutputDialog(dlg) != IDOK) return false;
  }
  qx::ui::FileDialogOptions fo;
  fo.filter = qx::fromQString(outputFileFilter(tvoText(lang, 2144), QStringLiteral("*.bmp")));
  fo.defaultSuffix = u"bmp";
  fo.fileName = options_.LastBitmapFile();
  fo.mustExist = false;
  const std::optional<std::u16string> name = qx::ui::showSaveFileDialog(fo, activeOwner(window_));
  if (!name) return false;
  options_.LastBitmapFile() = *name;
  bool ok = false;
  {
    qx::chart::CDoBMP scope(&options_, out.useScreenAttrs ? 0 : 1);
    qx::chart::CDibBitmap bitmap;
    qx::chart::CAutoWFile file(qx::toQString(*name).toStdString());
    if (bitmap.Create(kBitmapSize, kBitmapSize) && file.IsOpen()) {
      ChartDC* dc = bitmap.GetDC();
      RECT page{0, 0, kBitmapSize, kBitmapSize};
      dc->FillSolidRect(page, 0xFFFFFF);
      const int saved = dc->SaveDC();
      const bool drawn = DrawPicture(dc, &page);
      dc->RestoreDC(saved);
      ok = drawn && bitmap.WriteFile(file.Handle()) && file.Commit();
    }
  }
  if (!ok) {
    qx::ui::MessageBoxOptions box;
    box.caption = qx::fromQString(tvoText(lang, 2148));
    box.text = qx::fromQString(tvoText(lang, 2147));
    box.icon = qx::ui::MessageBoxIcon::Warning;
    qx::ui::showMessageBox(box, nullptr);
  }
  return ok;
}

bool CTV_UIController::SaveData(bool workbook) {
  CTVChartView* view = active_.data();
  CPict* pict = view ? view->GetPicture() : nullptr;
  if (!pict) return false;
  const LANGID lang = language_;
  qx::chart::OutputParams& out = options_.GetOutputParams();
  out.print = 0;
  out.exportKind = workbook ? 1 : 0;
  {
    qx::chart::CSaveParamsDlg dlg(&out, lang, activeOwner(window_));
    if (RunOutputDialog(dlg) != IDOK) return false;
  }
  // The workbook is an .xlsx file.
  qx::ui::FileDialogOptions fo;
  fo.filter = qx::fromQString(workbook ? outputFileFilter(tvoText(lang, 2146), QStringLiteral("*.xlsx"))
                                       : outputFileFilter(tvoText(lang, 2145), QStringLiteral("*.csv")));
  fo.defaultSuffix = workbook ? u"xlsx" : u"csv";
  std::u16string& last = workbook ? options_.LastXlsFile() : options_.LastCsvFile();
  fo.fileName = last;
  fo.mustExist = false;
  const std::optional<std::u16string> chosen = qx::ui::showSaveFileDialog(fo, activeOwner(window_));
  if (!chosen) return false;
  last = *chosen;
  const std::string name = qx::toQString(*chosen).toStdString();

  CTV_ExportParams params;
  params.options = &options_;
  params.activeOnly = out.activeGraphOnly != 0;
  params.rowLimit = 65487;
  params.comment = out.comment;
  params.splitFiles = false;
  CTV_ExportCSV csv;
  CTV_ExportXLS xls;
  CTV_ExportBase& exporter = workbook ? static_cast<CTV_ExportBase&>(xls) : csv;
  exporter.SetLanguage(lang);
  HRESULT hr = exporter.Init(&params, pict);
  if (!workbook && SUCCEEDED(hr)) {
    if (exporter.ExceedsRowLimit()) {
      qx::chart::CSaveFileParamsDlg dlg(&params.splitFiles, lang, activeOwner(window_));
      if (RunOutputDialog(dlg) != IDOK) return false;
    }
    // Numbered files that exist already are replaced only when the user agrees.
    QStringList existing;
    for (const std::string& f : csv.FileNames(name))
      if (f != name && QFileInfo::exists(QString::fromStdString(f))) existing << QString::fromStdString(f);
    if (!existing.isEmpty()) {
      qx::ui::MessageBoxOptions box;
      box.caption = qx::fromQString(tvoText(lang, 2150));
      box.text = qx::fromQString(tvoText(lang, kTextReplaceFiles) + u'\n' + existing.join(u'\n'));
      box.icon = qx::ui::MessageBoxIcon::Question;
      box.buttons = qx::ui::MessageBoxButtons::YesNo;
      if (qx::ui::showMessageBox(box, view) != IDYES) return false;
    }
  }
  if (exportStarting) exportStarting(exporter);
  if (SUCCEEDED(hr)) hr = exporter.Export(nullptr, name);
  // A cancelled export wrote only a part: it is not reported as completed.
  if (SUCCEEDED(hr) && exporter.IsCancelled()) return false;
  QString text = tvoText(lang, SUCCEEDED(hr) ? 2156 : 2147);
  if (FAILED(hr) && !exporter.ErrorText().empty()) text += u'\n' + QString::fromStdString(exporter.ErrorText());
  qx::ui::MessageBoxOptions box;
  box.caption = qx::fromQString(tvoText(lang, workbook ? 2149 : 2150));
  box.text = qx::fromQString(text);
  box.icon = SUCCEEDED(hr) ? qx::ui::MessageBoxIcon::Information : qx::ui::MessageBoxIcon::Warning;
  qx::ui::showMessageBox(box, view);
  return SUCCEEDED(hr);
}

bool CTV_UIController::OutputCommand(UINT id) {
  note("OutputCommand " + std::to_string(id));
  if (id == 32830) return ShowPageSetup();
  if (id != 32784 && (id < 32831 || id > 32835)) return false;
  if (!ChartCanAct()) return false;
  switch (id) {
    case 32784: return Print(false);
    case 32831: return ShowPreview();
    case 32832: return Print(true);
    case 32833: return SaveBitmap();
    case 32834: return SaveData(true);
    default: return SaveData(false);
  }
}

}  // namespace tvo
