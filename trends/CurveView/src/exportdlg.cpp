// The trend data export's dialogs, its worker thread with the progress window, the driver of the
// save menu's entries and the error box.
#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "control.h"
#include "dialogs.h"
#include "export.h"
#include "init_var.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qx/syserror.h"
#include "qx/ui/filedialog.h"

namespace curveview {

namespace {

// The setter is chosen by the widget's class: radio and push buttons share QAbstractButton, and
// whatever is no button, label or group box, such as the dialogs themselves, gets the text as its
// window title.
void ApplyText(QWidget* w, UINT id) {
  QString t;
  if (!LoadResText(id, t)) return;  // the built-in text stays
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(t);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(t);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(t);
  else
    w->setWindowTitle(t);
}

}  // namespace

// ---- TFormExport ----

TFormExport::TFormExport(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormExport"));
  setWindowTitle(QStringLiteral("Экспорт данных"));
  // With CustomizeWindowHint only the title bar is asked for, so leaving the dialog goes through
  // its buttons or the keyboard.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(321, 212);
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 305, 88);
  ExportAll = new QRadioButton(QStringLiteral("Все данные"), GroupBox1);
  ExportAll->setObjectName(QStringLiteral("ExportAll"));
  ExportAll->setGeometry(10, 12, 280, 20);
  ExportAll->setChecked(true);
  ExportSelected = new QRadioButton(QStringLiteral("Выбранный диапазон"), GroupBox1);
  ExportSelected->setObjectName(QStringLiteral("ExportSelected"));
  ExportSelected->setGeometry(10, 34, 280, 20);
  ExportRangeEdit = new QLineEdit(GroupBox1);
  ExportRangeEdit->setObjectName(QStringLiteral("ExportRangeEdit"));
  ExportRangeEdit->setGeometry(28, 58, 266, 21);
  // The range is for display only; the exported limits come from the axis in RunTrendExport, not
  // from this text.
  ExportRangeEdit->setEnabled(false);
  GroupBox2 = new QGroupBox(this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(8, 102, 305, 64);
  FileNameLabel = new QLabel(QStringLiteral("Имя файла:"), GroupBox2);
  FileNameLabel->setObjectName(QStringLiteral("FileNameLabel"));
  FileNameLabel->setGeometry(10, 10, 200, 16);
  FileNameEdit = new QLineEdit(GroupBox2);
  FileNameEdit->setObjectName(QStringLiteral("FileNameEdit"));
  FileNameEdit->setGeometry(10, 30, 252, 21);
  FileNameEdit->setMaxLength(255);
  SeletFileButton = new QPushButton(QStringLiteral("..."), GroupBox2);
  SeletFileButton->setObjectName(QStringLiteral("SeletFileButton"));
  SeletFileButton->setGeometry(268, 29, 27, 23);
  ExportBtn = new QPushButton(QStringLiteral("Экспорт"), this);
  ExportBtn->setObjectName(QStringLiteral("ExportBtn"));
  ExportBtn->setGeometry(150, 176, 75, 25);
  ExportBtn->setDefault(true);
  // An empty name cannot be exported: the button starts disabled and follows the text through
  // textChanged below.
  ExportBtn->setEnabled(false);
  CancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(236, 176, 75, 25);
  connect(FileNameEdit, &QLineEdit::textChanged, this,
          [this](const QString& t) { ExportBtn->setEnabled(!t.isEmpty()); });
  connect(SeletFileButton, &QPushButton::clicked, this, [this] { SelectFile(); });
  // The choices are copied into plain fields before the dialog closes, because RunTrendExport
  // reads those and not the widgets. Result 1 means go on; the driver takes every other result,
  // such as 2 from the cancel button, as cancelled.
  connect(ExportBtn, &QPushButton::clicked, this, [this] {
    fileName = FileNameEdit->text();
    selectedRange = ExportAll->isChecked() ? 0 : 1;
    done(1);
  });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
}

// Sets the kind that Extension, SelectFile and CompletedFileName depend on, so it has to run
// before the dialog is shown. Without a selection the range button is disabled and "all data",
// checked in the constructor, stays the choice.
void TFormExport::Prepare(int kind_, bool hasSelection, const QString& rangeText) {
  kind = kind_;
  selectedRange = hasSelection ? 1 : 0;
  if (hasSelection)
    ExportSelected->setChecked(true);
  else
    ExportSelected->setEnabled(false);
  ExportRangeEdit->setText(rangeText);
}

void TFormExport::ApplyTexts(LANGID language_) {
  ApplyText(this, 1403);
  ApplyText(ExportAll, 1401);
  ApplyText(ExportSelected, 1402);
  ApplyText(FileNameLabel, 1404);
  ApplyText(ExportBtn, 1405);
  ApplyText(CancelBtn, 1406);
  language = language_;
}

QString TFormExport::Extension() const { return kind == 0 ? QStringLiteral("xlsx") : QStringLiteral("csv"); }

void TFormExport::SelectFile() {
  const QString ext = Extension();
  QString description;
  if (!LoadResText(kind == 0 ? 1407 : 1408, description)) description.clear();
  qx::ui::FileDialogOptions o;
  // Builds "description (*.csv)|*.csv". Both values go into one arg call, so a percent sign inside
  // the description is not taken for a placeholder. A description that failed to load is simply
  // empty and the pattern still works.
  o.filter = (QStringLiteral("%1 (*.%2)").arg(description, ext) + QStringLiteral("|*.") + ext).toStdU16String();
  o.defaultSuffix = ext.toStdU16String();
  o.fileName = FileNameEdit->text().left(kExportFileNameSize - 1).toStdU16String();
  o.mustExist = false;
  const std::optional<std::u16string> chosen = qx::ui::showSaveFileDialog(o, this);
  // Cancelling the file dialog keeps the name already typed.
  if (!chosen) return;
  FileNameEdit->setText(QString::fromStdU16String(*chosen).left(kExportFileNameSize - 1));
  ExportBtn->setEnabled(!FileNameEdit->text().isEmpty());
}

// For CSV, "report.txt" becomes "report.txt.csv", while "report.CSV" stays as it is. The result
// never exceeds size - 1 characters: with size 260 a name of 254 leaves 6, so ".xlsx" fits and
// gives 259; a name of 255 leaves 5 and is returned without an extension.
QString TFormExport::CompletedFileName(int size) const {
  if (size <= 0) return {};
  QString name = fileName.left(size - 1);
  const QString ext = Extension();
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString current = dot < 0 ? QString() : name.mid(dot + 1);
  if (current.compare(ext, Qt::CaseInsensitive) != 0 && size - name.size() > 5) name += u'.' + ext;
  return name;
}

// ---- TExportCSVForm ----

TExportCSVForm::TExportCSVForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ExportCSVForm"));
  setWindowTitle(QStringLiteral("Экспорт в файл"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(284, 161);
  CSVWarningMsg = new QLabel(QStringLiteral("Внимание! Количество экспортируемых данных превышает максимально "
                                            "длпустимое количество строк для открытия  в программе Excel."),
                             this);
  CSVWarningMsg->setObjectName(QStringLiteral("CSVWarningMsg"));
  CSVWarningMsg->setGeometry(8, 8, 268, 48);
  CSVWarningMsg->setAlignment(Qt::AlignCenter);
  CSVWarningMsg->setWordWrap(true);
  CSVExportParams = new QLabel(QStringLiteral("Выберете параметры экспорта:"), this);
  CSVExportParams->setObjectName(QStringLiteral("CSVExportParams"));
  CSVExportParams->setGeometry(8, 60, 268, 16);
  CSVSingleFile = new QRadioButton(QStringLiteral("Сохранить в один файл"), this);
  CSVSingleFile->setObjectName(QStringLiteral("CSVSingleFile"));
  CSVSingleFile->setGeometry(16, 80, 260, 20);
  // Matches the initial singleFile = 1, so the field and the button agree before the user touches
  // anything.
  CSVSingleFile->setChecked(true);
  CSVMultiFiles = new QRadioButton(QStringLiteral("Сохранить в несколько файлов"), this);
  CSVMultiFiles->setObjectName(QStringLiteral("CSVMultiFiles"));
  CSVMultiFiles->setGeometry(16, 102, 260, 20);
  buttonOK = new QPushButton(QStringLiteral("ОК"), this);
  buttonOK->setObjectName(QStringLiteral("buttonOK"));
  buttonOK->setGeometry(112, 130, 75, 25);
  buttonOK->setDefault(true);
  buttonCancel = new QPushButton(QStringLiteral("Отмена"), this);
  buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
  buttonCancel->setGeometry(200, 130, 75, 25);
  connect(buttonOK, &QPushButton::clicked, this, [this] {
    singleFile = CSVSingleFile->isChecked() ? 1 : 0;
    done(1);
  });
  connect(buttonCancel, &QPushButton::clicked, this, [this] { done(2); });
}

// SetFileCount must come first, because the count is written into the button's text here and is
// not updated later.
void TExportCSVForm::ApplyTexts(LANGID) {
  ApplyText(this, 1409);
  ApplyText(CSVWarningMsg, 1410);
  ApplyText(CSVExportParams, 1411);
  ApplyText(CSVSingleFile, 1412);
  QString multi;
  if (LoadResText(1413, multi)) {
    // The one integer placeholder of the text, filled with the file count.
    qsizetype at = multi.indexOf(QStringLiteral("%d"));
    if (at < 0) at = multi.indexOf(QStringLiteral("%u"));
    // Two characters, the placeholder itself, are replaced by the number: with 3 files "%d"
    // becomes "3". A text without a placeholder is shown unchanged.
    if (at >= 0) multi.replace(at, 2, QString::number(fileCount));
    CSVMultiFiles->setText(multi);
  }
  ApplyText(buttonOK, 1414);
  ApplyText(buttonCancel, 1415);
}

// ---- The progress window ----

namespace {

// Guards g_window between the worker, which posts to it, and the interface thread, which sets and
// clears it. RunWorker clears the pointer under this lock before the window is destroyed, so a
// post that found the window has finished queueing by then.
std::mutex g_windowLock;
QProgressDialog* g_window = nullptr;  // set on the interface thread while a worker runs
// Written on the interface thread only, by RunWorker and the queued call, so it needs no lock
// there.
int g_lastProgress = 0;
// Atomic because the worker writes it while the queued calls that show it may still be waiting;
// RunWorker reads it to catch up at the end.
std::atomic<int> g_postedProgress{0};  // the last percentage the worker posted

}  // namespace

QWidget* ExportProgressWindow() {
  std::lock_guard<std::mutex> guard(g_windowLock);
  return g_window;
}

int LastExportProgress() { return g_lastProgress; }

// Called from the worker, which must not touch widgets: the value is recorded at once and the bar
// is changed later by a queued call in the window's thread. Without a window the percentage is
// dropped.
void PostExportProgress(int percent) {
  std::lock_guard<std::mutex> guard(g_windowLock);
  if (!g_window) return;
  g_postedProgress = percent;
  QProgressDialog* w = g_window;
  QMetaObject::invokeMethod(
      w,
      [w, percent] {
        w->setValue(percent);
        g_lastProgress = percent;
      },
      Qt::QueuedConnection);
}

void PostExportStatus(const QString& text) {
  std::lock_guard<std::mutex> guard(g_windowLock);
  if (!g_window) return;
  QProgressDialog* w = g_window;
  QMetaObject::invokeMethod(w, [w, text] { w->setLabelText(text); }, Qt::QueuedConnection);
}

// Centres first, then corrects: in a work area 1920 wide starting at 0, a window 321 wide that
// would land at x = 1700 would end at 2021 and is moved back to 1599. Without a reference it is
// centred on the work area itself, here at x = 799.
void CenterWindowOnWorkArea(QWidget* window, QWidget* reference) {
  if (!window) return;
  QScreen* screen = reference ? reference->screen() : window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QRect around = reference ? QRect(reference->mapToGlobal(QPoint(0, 0)), reference->size()) : area;
  const QSize size = window->frameGeometry().size();
  int x = around.left() + (around.width() - size.width()) / 2;
  int y = around.top() + (around.height() - size.height()) / 2;
  x = std::max(x, area.left());
  y = std::max(y, area.top());
  // QRect::right() is left + width - 1, so 1 is added to get the edge just past the area; the same
  // holds for bottom().
  if (x + size.width() > area.right() + 1) x = area.right() + 1 - size.width();
  if (y + size.height() > area.bottom() + 1) y = area.bottom() + 1 - size.height();
  window->move(x, y);
}

HRESULT CExportWorker::Run() {
  if (!exporter) return E_POINTER;
  return exporter->Export(callback, fileName, rowsPerPart);
}

HRESULT ExportThreadProc(CIThreadWorker* job) {
  if (!job) return E_INVALIDARG;
  // COM is set up per thread, and each successful call, S_FALSE included, needs its
  // CoUninitialize. A failed one must not be balanced, hence the early return.
  const HRESULT init = CoInitialize(nullptr);
  if (FAILED(init)) return init;
  HRESULT hr = E_FAIL;
  // An exception leaving a thread's function would end the whole process, so it is turned into a
  // result here and CoUninitialize still runs.
  try {
    hr = job->Run();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  CoUninitialize();
  return hr;
}

namespace {

// Runs the worker on its own thread while the progress window shows its state; the interface
// thread keeps painting in a local event loop until the thread ends.
HRESULT RunWorker(TCurveViewX& view, CExportWorker& worker) {
  QProgressDialog window(&view, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  window.setWindowModality(Qt::ApplicationModal);
  // A running export cannot be cancelled; the window only reports.
  window.setCancelButton(nullptr);
  // Otherwise the dialog would reset and hide itself on reaching 100, although the worker may
  // still be busy.
  window.setAutoClose(false);
  window.setAutoReset(false);
  window.setMinimumDuration(0);
  window.setRange(0, 100);
  window.setValue(0);
  window.setLabelText(QString());
  QString caption;
  if (LoadResText(1420, caption)) window.setWindowTitle(caption);
  window.resize(300, 72);
  CenterWindowOnWorkArea(&window, nullptr);
  // Both values are cleared before the window is published, so nothing from an earlier export
  // shows.
  g_lastProgress = 0;
  g_postedProgress = 0;
  {
    std::lock_guard<std::mutex> guard(g_windowLock);
    g_window = &window;
  }
  window.show();
  // The loop and the result are declared before the thread starts and outlive it, because its
  // lambda refers to both.
  QEventLoop loop;
  HRESULT code = E_FAIL;
  std::thread thread;
  try {
    thread = std::thread([&] {
      code = ExportThreadProc(&worker);
      // Queued, not called directly: a worker that ends before loop.exec() starts leaves the quit
      // in the event queue, where exec() finds it. A direct quit would be lost and the loop would
      // never end.
      QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error& e) {
    // No worker exists on this path, but the pointer still has to be cleared before the local
    // window is destroyed.
    std::lock_guard<std::mutex> guard(g_windowLock);
    g_window = nullptr;
    // An error code of 0 is replaced by EAGAIN, so that a thread that could not start is not
    // reported as success.
    return qx::hresultFromErrno(e.code().value() ? e.code().value() : EAGAIN);
  }
  loop.exec();
  // After the join the worker's write to code is visible here, and none of the locals it refers to
  // is in use any more.
  thread.join();
  // The worker's last percentage shown, then the window goes.
  window.setValue(g_postedProgress);
  g_lastProgress = window.value();
  {
    std::lock_guard<std::mutex> guard(g_windowLock);
    g_window = nullptr;
  }
  window.hide();
  return code;
}

}  // namespace

// ---- The driver ----

QString ExportRangeText(bool timeArgument, double from, double to, const QString& unit) {
  // Time arguments are shown as dates with an empty unit, so the text ends in a space; other
  // arguments carry the family's unit.
  if (timeArgument) {
    const QString f = QStringLiteral("dd/mm/yyyy hh:nn:ss");
    return QStringLiteral("%1 - %2 %3").arg(FormatDateTime(f, from), FormatDateTime(f, to), QString());
  }
  return QStringLiteral("%1 - %2 %3").arg(FormatFixed(from, 15, 5), FormatFixed(to, 15, 5), unit);
}

// Asks for the range and file name, prepares the exporter, asks again when there are too many
// rows, then runs the worker. A cancelled question returns 1, which FAILED does not count as an
// error, so callers show no error box for it.
HRESULT RunTrendExport(TCurveViewX& view, int kind, CICurveViewExport* exporter) {
  if (!exporter || !view.GraphBox() || !view.FamilyOf) return E_POINTER;
  ITrendSets* family = view.FamilyOf();
  if (!family) return E_POINTER;
  const Tpict& pict = view.GraphBox()->Picture();
  TgrAxe* axis = pict.ArgumentAxis();
  // A range is offered only for an argument axis in mode 1; its effective limits feed both the
  // displayed text and the export parameters.
  const bool hasRange = axis && axis->mode == 1;
  QString rangeText;
  if (hasRange) {
    qx::ComPtr<IFamilyHeader> header;
    const HRESULT hr = family->getHeader(IID_IFamilyHeader, header.put_void());
    if (FAILED(hr)) return hr;
    const tTrendSetsHeader* h = header ? header->getTrendSetsHeaderPtr() : nullptr;
    if (!h) return E_POINTER;
    // The unit name may fill its array without a terminating zero, so its length is counted within
    // the array's bounds.
    size_t n = 0;
    while (n < std::size(h->fArgTag.fUnitName) && h->fArgTag.fUnitName[n]) ++n;
    rangeText = ExportRangeText(h->fArgTypeID == kTrendArgTime, axis->effectiveMin, axis->effectiveMax,
                                QString::fromUtf16(h->fArgTag.fUnitName, static_cast<qsizetype>(n)));
  }
  tExportParams params;
  QString fileName;
  {
    // The block ends the dialog's life before the export begins; the name and the range are copied
    // out first.
    auto* dialog = new (std::nothrow) TFormExport(&view);
    if (!dialog) return E_OUTOFMEMORY;
    std::unique_ptr<TFormExport> owner(dialog);
    dialog->Prepare(kind, hasRange, rangeText);
    dialog->ApplyTexts(ControlLangId());
    CenterWindowOnWorkArea(dialog, &view);
    if (ExecDialog(dialog) != 1) return 1;
    fileName = dialog->CompletedFileName(kExportFileNameSize);
    if (dialog->selectedRange && hasRange) {
      params.exportMode = 3;
      params.rangeFrom = axis->effectiveMin;
      params.rangeTo = axis->effectiveMax;
    }
  }
  // GetMaxRowCount below depends on this call, and the worker later exports what was prepared
  // here.
  HRESULT hr = exporter->Prepare(params, family);
  if (FAILED(hr)) return hr;
  uint16_t rowsPerPart = kExportRowsPerPart;
  const uint32_t rows = exporter->GetMaxRowCount();
  // Exactly 65000 rows still fit one part and raise no question. With 130001 rows the CSV dialog
  // offers 3 files: two of 65000 rows and one with the last row.
  if (rows > kExportRowsPerPart) {
    if (kind == 1) {
      auto* split = new (std::nothrow) TExportCSVForm(&view);
      if (!split) return E_OUTOFMEMORY;
      std::unique_ptr<TExportCSVForm> owner(split);
      split->SetFileCount(static_cast<int>(CCurveViewExportBase::PartCount(rows, kExportRowsPerPart)));
      split->ApplyTexts(ControlLangId());
      CenterWindowOnWorkArea(split, &view);
      if (ExecDialog(split) != 1) return 1;
      // 0 tells the exporter not to split.
      rowsPerPart = split->singleFile ? 0 : kExportRowsPerPart;
    } else if (kind == 0) {
      QString text, caption;
      // Without its text the question cannot be put to the user, so the export stops; a missing
      // caption is tolerated.
      if (!LoadResText(1416, text)) return E_FAIL;
      LoadResText(1417, caption);
      if (TextMessageBox(&view, caption, text, 0x30 | 1) != 1) return 1;
    } else {
      return E_FAIL;
    }
  }
  // The worker lives on this stack frame and is used by the other thread, which works because
  // RunWorker joins that thread before returning.
  CExportWorker worker;
  worker.exporter = exporter;
  worker.callback = &view;
  worker.fileName = fileName.toStdString();
  worker.rowsPerPart = rowsPerPart;
  const HRESULT code = RunWorker(view, worker);
  if (code >= 0) {
    QString text, caption;
    if (LoadResText(1421, text)) {
      LoadResText(1405, caption);
      TextMessageBox(&view, caption, text, 0x40);
    }
  }
  // The view is redrawn after a failed export as well as after a successful one.
  view.Redraw(true);
  return code;
}

// Tries the sources in order: the workbook text, the description in the COM error object, the
// system's message and finally the bare code in hexadecimal.
QString ExportErrorText(HRESULT hr) {
  QString text;
  if (hr == CURVEVIEW_E_NOWORKBOOK) {
    if (LoadResText(1168, text)) return text;
    text.clear();
  }
  HRESULT code = hr;
  // A wrapped system error is reduced to its own number for the message lookup: 0x80070005 becomes
  // 5.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) code = static_cast<HRESULT>(HRESULT_CODE(hr));
  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object away from the calling thread and returns S_FALSE when
  // there is none, which SUCCEEDED would accept; hence the comparison with S_OK.
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR d = nullptr;
    if (SUCCEEDED(info->GetDescription(&d)) && d && d[0]) text = QString::fromUtf16(d);
    // The description belongs to the caller and is freed after its text was copied; freeing null
    // does nothing.
    SysFreeString(d);
    if (!text.isEmpty()) return text;
  }
  char buffer[512] = {};
  // Inserts are ignored because no arguments are passed for placeholders in the message; trimmed()
  // drops the line break that system messages end with.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                     buffer, sizeof(buffer), nullptr) > 0 &&
      buffer[0])
    return QString::fromUtf8(buffer).trimmed();
  // The cast through uint32_t stops the negative value from being sign-extended where long has 64
  // bits, so E_FAIL prints as 0x80004005.
  std::snprintf(buffer, sizeof(buffer), "0x%8.8lX", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return QString::fromLatin1(buffer);
}

void ShowExportError(QWidget* owner, HRESULT hr) {
  QString caption;
  LoadResText(1112, caption);
  TextMessageBox(owner, caption, ExportErrorText(hr), 0x30);
}

// Does nothing, without a message, unless there is a family with at least one trend and the
// picture is in the drawn state. Once RunTrendExport has started, failures are shown.
void SaveToExcel(TCurveViewX& view) {
  ITrendSets* family = view.FamilyOf ? view.FamilyOf() : nullptr;
  if (!family || !view.GraphBox()) return;
  ULONG trends = 0;
  if (FAILED(family->getTagCount(&trends)) || trends == 0) return;
  if (view.GraphBox()->Picture().State() != kStateDrawn) return;
  CCurveViewExportExcel exporter;
  const HRESULT hr = RunTrendExport(view, 0, &exporter);
  if (FAILED(hr)) ShowExportError(&view, hr);
}

// Checks only for a family; a missing GraphBox comes back from RunTrendExport as E_POINTER and
// appears in the error box.
void SaveToCsv(TCurveViewX& view) {
  ITrendSets* family = view.FamilyOf ? view.FamilyOf() : nullptr;
  if (!family) return;
  CCurveViewExportCSV exporter;
  const HRESULT hr = RunTrendExport(view, 1, &exporter);
  if (FAILED(hr)) ShowExportError(&view, hr);
}

}  // namespace curveview
