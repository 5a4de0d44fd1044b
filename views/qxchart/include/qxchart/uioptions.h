// The bases of a view's options and user-interface controller, the output scopes that switch a
// view to printer or bitmap output, the printer and page-setup state of a view, and the one seam
// behind which the printer, page-setup, font and colour dialogs and the making of printers sit.
#pragma once

#include <QIcon>
#include <QPageSize>
#include <QPrinter>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qxchart/attrs.h"
#include "qxreport/report.h"
#include "qxchart/drawing.h"
#include "qxchart/utils.h"

class QWidget;

namespace qx::chart {

struct FourierParams;

// The output parameters of a view: print (1) or save to a file (0), the export kind (0 CSV,
// 1 spreadsheet), the header (of the views whose print parameters carry one, see
// CUIOptions::HasPrintHeader) and the comment with their font, the screen attributes (1) or the
// printer's (0), the background colour and whether only the active graph is exported. Texts are
// UTF-8.
struct OutputParams {
  uint8_t print = 1;
  uint32_t exportKind = 0;
  std::string header;
  std::string comment;
  CGrFont commentFont{nullptr, 10};
  uint8_t useScreenAttrs = 1;
  COLORREF background = 0xFFFFFF;
  uint8_t activeGraphOnly = 1;
};

// The printer of a view: its name ("device names"; empty for the PDF stand-in), orientation and
// paper ("device mode") and whether the defaults were fetched.
inline constexpr uint32_t DM_ORIENTATION = 0x1;
inline constexpr uint32_t DM_PAPERSIZE = 0x2;
struct PrinterSetup {
  bool hasDevice = false;  // device names exist (a printer, or the PDF stand-in)
  bool pdf = false;        // the PDF stand-in
  QString printerName;
  uint32_t fields = 0;
  int16_t orientation = 2;
  int16_t paperSize = 9;
};

// The page setup of a view: its own device mode, flags and margins (hundredths of millimetres).
inline constexpr uint32_t PSD_MARGINS = 0x2;
inline constexpr uint32_t PSD_INHUNDREDTHSOFMILLIMETERS = 0x8;
struct PageSetup {
  bool hasDevMode = false;
  uint32_t fields = 0;
  int16_t orientation = 2;
  int16_t paperSize = 9;
  uint32_t flags = 0;
  RECT margins = {0, 0, 0, 0};
};

// The dialogs and printers the framework uses; an empty member means the real one. Tests set
// functions that answer them.
struct ChartDialogs {
  std::function<bool(PrinterSetup& setup, QWidget* owner)> printDialog;
  std::function<bool(PageSetup& setup, QWidget* owner)> pageSetupDialog;
  // The logical font and its colour, changed on OK.
  std::function<bool(LOGFONTA& font, COLORREF& colour, QWidget* owner)> fontDialog;
  std::function<bool(COLORREF& colour, QWidget* owner)> colorDialog;
  // A filter entry and the Fourier parameters, each changed only on OK.
  std::function<bool(ItemDef& filter, LANGID language, QWidget* owner)> filterDialog;
  std::function<bool(FourierParams& params, LANGID language, QWidget* owner)> fourierDialog;
  // The printer of a setup; null when it cannot be made.
  std::function<std::unique_ptr<QPrinter>(const PrinterSetup& setup)> makePrinter;
};
void setChartDialogs(ChartDialogs dialogs);
// The current ones, every member set.
ChartDialogs chartDialogs();
// The real ones.
bool runPrintDialog(PrinterSetup& setup, QWidget* owner);
bool runPageSetupDialog(PageSetup& setup, QWidget* owner);
bool runFontDialog(LOGFONTA& font, COLORREF& colour, QWidget* owner);
bool runColorDialog(COLORREF& colour, QWidget* owner);
bool runFilterDialog(ItemDef& filter, LANGID language, QWidget* owner);
bool runFourierDialog(FourierParams& params, LANGID language, QWidget* owner);
std::unique_ptr<QPrinter> makeSetupPrinter(const PrinterSetup& setup);
// The file the PDF stand-in prints into: <data folder>/printed/<document>.pdf.
using qx::report::pdfOutputFile;

// The printers of the system and their papers, over QPrinterInfo, QPageSize and QPageLayout. Paper
// ids are the system's paper codes (9 A4, 1 Letter, 5 Legal, 8 A3, 11 A5, 7 Executive, 3 Tabloid);
// orientation 1 is portrait, 2 landscape. When the system lists no printer, a PDF printer stands
// in under the name pdfStandInName(), with the standard papers and no unprintable border.
inline constexpr int kPaperNameChars = 64;
struct PrinterPaper {
  int16_t id = 9;
  QString name;  // at most kPaperNameChars characters
};
struct PaperMetrics {
  double widthMm = 0, heightMm = 0;                    // the paper
  double printableWidthMm = 0, printableHeightMm = 0;  // the printable area
  int offsetXMm = 0, offsetYMm = 0;                    // of the printable area from the paper's left and top
};
// A printer list of its own in place of the system's (tests); an empty member means the system's.
struct PrinterCatalog {
  // The printer names; nothing when the list cannot be read.
  std::function<std::optional<QStringList>()> names;
  std::function<std::vector<PrinterPaper>(const QString& printer)> papers;
  // False when the printer gives no metrics for that paper and orientation.
  std::function<bool(const QString& printer, int paper, int orientation, PaperMetrics& metrics)> metrics;
  // A full-page printer of that name with that paper and orientation; null when it cannot be made.
  std::function<std::unique_ptr<QPrinter>(const QString& printer, int paper, int orientation)> make;
};
void setPrinterCatalog(PrinterCatalog catalog);
QString pdfStandInName();
// The printer names, or the stand-in alone when there is none; nothing when the list cannot be read.
std::optional<QStringList> availablePrinterNames();
std::vector<PrinterPaper> printerPapers(const QString& printer);
bool printerPaperMetrics(const QString& printer, int paper, int orientation, PaperMetrics& metrics);
// The stand-in prints into pdfOutputFile(documentName).
std::unique_ptr<QPrinter> makeNamedPrinter(const QString& printer, int paper, int orientation,
                                           const QString& documentName);
QPageSize paperPageSize(int paper);
int paperIdOf(const QPageSize& size);

class CUIOptions;

// A view's user-interface controller; the base draws nothing and answers false.
class CUIController {
 public:
  virtual ~CUIController() = default;
  virtual CUIOptions* GetOptions() { return nullptr; }
  // Draws the whole page of the view into the rectangle (device units of the context).
  virtual bool DrawPage(ChartDC* dc, const RECT& page, bool fitColumns, bool suppressWarnings) {
    (void)dc, (void)page, (void)fitColumns, (void)suppressWarnings;
    return false;
  }
  virtual bool Print(bool askPrinter) {
    (void)askPrinter;
    return false;
  }
};

// The options of a view.
class CUIOptions {
 public:
  CUIOptions();
  virtual ~CUIOptions();
  CUIOptions(const CUIOptions&) = delete;
  CUIOptions& operator=(const CUIOptions&) = delete;

  virtual LANGID GetLanguage() const { return language_; }
  virtual LabelOptions* GetLabelOptions() = 0;
  virtual ExtremumOptions* GetExtremumOptions() = 0;
  // The attribute set of the current output mode.
  virtual IPictAttr* GetPictAttr() = 0;
  virtual PageParams* GetPageParams() = 0;
  // The page parameters into the printer's device mode and into the page setup.
  virtual void ApplyPageParams();

  // 1 when the value is the same (nothing changes), else stored and 0.
  int SetLanguage(LANGID language);
  int SetOwnerWindow(QWidget* owner);
  QWidget* GetOwnerWindow() const { return owner_; }

  // 0 screen; any other value printer (the printer attribute set).
  int GetOutputMode() const { return outputMode_; }
  void SetOutputMode(int mode) { outputMode_ = mode; }

  // The printer context, kept until the next call: with ask the printer dialog chooses it (none
  // when cancelled), else it is made from the stored printer (none without one).
  QPrinter* GetPrinterDC(bool ask);
  bool ShowPrintDialog();
  bool ShowPageSetup();
  bool PrinterDefaultsFetched() const { return fetched_; }
  const PrinterSetup& GetPrinterSetup() const { return printer_; }
  const PageSetup& GetPageSetup() const { return pageSetup_; }

  OutputParams& GetOutputParams() { return output_; }
  // Whether the view's print parameters carry a header above the comment: the print parameters
  // dialog then shows its edit (the signal view's have none).
  bool HasPrintHeader() const { return printHeader_; }
  void SetPrintHeader(bool on) { printHeader_ = on; }
  std::u16string& LastBitmapFile() { return lastBitmap_; }
  std::u16string& LastCsvFile() { return lastCsv_; }
  std::u16string& LastXlsFile() { return lastXls_; }
  // The images of the view's tool bars and menus (normal and hot), given by the view.
  std::vector<QIcon>& ImageList() { return images_; }
  std::vector<QIcon>& HotImageList() { return hotImages_; }
  // The data object whose graph a data update asks to activate (not owned).
  void* GetActivateObject() const { return activate_; }
  void SetActivateObject(void* object) { activate_ = object; }

 private:
  void fetchPrinterDefaults();
  QWidget* activeOwner() const;

  int outputMode_ = 0;
  PrinterSetup printer_;
  PageSetup pageSetup_;
  bool fetched_ = false;
  std::unique_ptr<QPrinter> printerDC_;
  OutputParams output_;
  bool printHeader_ = false;
  LANGID language_ = 0;
  std::vector<QIcon> images_;
  std::vector<QIcon> hotImages_;
  QWidget* owner_ = nullptr;
  std::u16string lastBitmap_;
  std::u16string lastCsv_;
  std::u16string lastXls_;
  void* activate_ = nullptr;
  int reserved_ = 0;
};

// Printer output while it lives: output mode 1 and the screen-output flag cleared; both restored.
class CDoPrint {
 public:
  explicit CDoPrint(CUIOptions* options);
  ~CDoPrint();
  CDoPrint(const CDoPrint&) = delete;
  CDoPrint& operator=(const CDoPrint&) = delete;

 private:
  CUIOptions* options_;
};

// Bitmap output: the output mode only (1 printer attributes, 0 screen), set back to 0.
class CDoBMP {
 public:
  CDoBMP(CUIOptions* options, int mode);
  ~CDoBMP();
  CDoBMP(const CDoBMP&) = delete;
  CDoBMP& operator=(const CDoBMP&) = delete;

 private:
  CUIOptions* options_;
};

// Page parameters and the printer's and page setup's device modes.
void ApplyPageParamsToDevMode(const PageParams& params, PrinterSetup& printer);
void ReadPageParamsFromDevMode(PageParams& params, const PrinterSetup& printer);
void ReadPageSetup(PageParams& params, const PageSetup& setup);
void ApplyPageParamsToPageSetup(const PageParams& params, PageSetup& setup);

// The device values the page functions read.
struct DeviceCaps {
  int dpiX = 96, dpiY = 96;
  int horzRes = 0, vertRes = 0;    // printable size, pixels
  int horzSize = 0, vertSize = 0;  // printable size, millimetres
  int physWidth = 0, physHeight = 0;
  int offsetX = 0, offsetY = 0;  // of the printable area on the physical page
};
DeviceCaps deviceCaps(const QPrinter& printer);
DeviceCaps deviceCaps(const QPaintDevice& device);

struct PageMetrics {
  SIZE printable = {0, 0};
  SIZE physical = {0, 0};
  POINT offset = {0, 0};
};
// Millimetres to pixels (truncated): x / (25.4 / pixels per inch).
void MmToPixels(const DeviceCaps& caps, POINT* points, int count);
PageMetrics GetPageMetricsPx(const DeviceCaps& caps);
PageMetrics GetPageMetricsMm(const DeviceCaps& caps);
// margins receives (left, top, right, bottom) in pixels or millimetres.
PageMetrics GetPrinterPageMetrics(const PageParams& params, const DeviceCaps& caps, RECT* margins);
PageMetrics GetPrinterPageMetricsMm(const PageParams& params, const DeviceCaps& caps, RECT* margins);

// The comment block at the top of a page: word-wrapped in the band's width, scaled with the page
// width; rest's top moves to just below the text's last line.
// The logical window is 800 x 600 unless given (a square chart space maps 800 x 800).
void DrawTextBlock(ChartDC& dc, CGrFont& font, COLORREF background, const QString& text, const RECT& band,
                   RECT* rest, SIZE window = SIZE{kChartWidth, kChartHeight});
// The window printed into the rectangle of the context (its own size mapped onto it).
void PrintWindowToDC(QWidget* window, ChartDC* dc, const RECT& rect);

// The page rectangle of a print job in the printer's device pixels: the physical page less the
// margins (the printer prints in full-page mode, so the preview places the page the same way).
RECT PrintPageRect(const PageParams& params, const DeviceCaps& caps);
// A print job of one page: without a printer the box "You need to install a printer" under
// "Print "; else the print parameters dialog, the printer dialog when asked, and the controller's
// page drawn inside a CDoPrint scope into the document of that name. Answers success.
bool RunPrintJob(CUIController& controller, bool askPrinter, const QString& documentName);

// The texts' message box (OK, warning) over the owner.
void ShowChartMessage(LANGID language, unsigned textId, unsigned captionId, QWidget* owner);

}  // namespace qx::chart
