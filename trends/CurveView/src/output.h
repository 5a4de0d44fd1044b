// The output commands of the trend chart control: the printer functions, the printed page (text band of family lines
// and comment, picture and legend) for the printer, the preview and the .bmp file, the page sample, and the
// module-wide dialogs of page setup, output parameters, date/time formats, print preview and graph options. Each
// module-wide dialog is made once; every showing hands it the current control's callbacks and values.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "canvas.h"
#include "graphattr.h"
#include "qxchart/uioptions.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace curveview {

class TCurveViewX;
class TgrGraph;

using TDetailedErrorSink =
    std::function<HRESULT(int kind, UINT operation, const GUID& iid, bool raise, UINT message, HRESULT hr)>;

// ---- Printer functions ----

// The printer object of the process: the system's printer list (the PDF printer standing in when it is empty), the
// current printer (the default one at first) and the paper and orientation of each printer.
class TPrinter {
 public:
  // Re-reads the list; false when it cannot be read. The current printer stays by name, else becomes the default
  // printer, else the first.
  bool Refresh();
  const QStringList& Printers() const { return names_; }
  int PrinterIndex() const { return index_; }
  bool SetPrinterIndex(int index);
  QString PrinterName() const { return index_ >= 0 && index_ < names_.size() ? names_[index_] : QString(); }
  struct DevMode {
    int paper = 9;
    int orientation = 1;
  };
  // Null for an index outside the list.
  DevMode* GetDevMode(int index);

 private:
  QStringList names_;
  int index_ = -1;
  std::map<QString, DevMode> modes_;
};
TPrinter* Printer();

inline constexpr const char* kPrintDocumentName = "Просмотр трендов. Печать";

bool GetPrinterPaper(int index, int* paper, int* orientation);
bool SetPrinterPaper(int index, int paper, int orientation);
// The printable size (width, height), the paper (physical width, height) and the printable area's offsets, in mm.
bool GetPaperMetrics(int index, int paper, int orientation, double* width, double* height, double* physicalWidth,
                     double* physicalHeight, int* offsetX, int* offsetY);
// Device, driver ("PDF" for the stand-in, else "CUPS") and port (none) of a printer.
bool GetPrinterNames(int index, QString* device, QString* driver, QString* port);
void GetPageMetrics(const qx::chart::DeviceCaps* dc, int* horzRes, int* vertRes, int* physicalWidth,
                    int* physicalHeight, int* offsetX, int* offsetY);
// Millimetres to device pixels: x trunc(x / (25.4 / LOGPIXELSX)), y with LOGPIXELSY; false without a context or
// without both arrays.
bool MmToDevice(const qx::chart::DeviceCaps* dc, int* xs, int* ys, int xCount, int yCount);

// ---- The page ----

// The on-screen sizes the page follows: graph box and list, and where the list lies.
struct TViewSizes {
  int boxWidth = 0, boxHeight = 0;
  int listWidth = 0, listHeight = 0;
  bool listBottom = true;
};
TViewSizes ViewSizesOf(const TCurveViewX& view);

// The rectangle narrowed (centred) or shortened to the screen's proportions below the band (B = band height).
void FitToScreenAspect(const TViewSizes& sizes, RECT& page, RECT& band);
// Picture and legend of a printed page below the band's bottom a.
void SplitPrintedPage(const TViewSizes& sizes, const RECT& page, int a, RECT* picture, RECT* legend);
// Page, picture and legend of the bitmap in screen pixels with a band of height a.
void SplitBitmapPage(const TViewSizes& sizes, int a, RECT* page, RECT* picture, RECT* legend);
// Lines joined while the joined text stays narrower than the width.
void PackTextLines(QStringList& lines, TCanvas& canvas, int width);
// Draws the family lines then the comment lines in the band (device units), shrinking the font a point at a time
// down to minimumSize; the band's bottom becomes its top plus the text height.
void DrawTextBlock(const QStringList& comment, QStringList& family, TCanvas& canvas, int minimumSize, RECT& band);
// The band's height from the letter "K" of the band's font: trunc(3 x 1.2 x height), in device units.
void EstimateTextBand(const RECT& page, RECT& band, TCanvas& canvas, const TFont& font);
// The six lines "  <label> : <value>;" of the family shown; false (reported) without a header.
bool BuildFamilyLines(TCurveViewX& view, QStringList& lines);
void DrawLegend(TCurveViewX& view, TCanvas& canvas, const TpictAttr& attributes, bool print, const RECT& rect);
void DrawPicture(TCurveViewX& view, TCanvas& canvas, const TpictAttr& attributes, bool print, const RECT& rect);
void ComposePage(TCurveViewX& view, RECT& page, RECT& band, bool print, TCanvas& canvas, RECT* picture,
                 RECT* legend);
// The whole printed page in the page rectangle with the printer attributes (picture recomputed when pictureFlag).
void RenderPage(TCurveViewX& view, TCanvas& canvas, const RECT& page, bool pictureFlag);

using TRenderPage = std::function<void(TCanvas& canvas, const RECT& rect, bool changed)>;
struct TPageSample {
  bool changed = false;
  bool metricsValid = false;
  int border = 4;
  double paperWidth = 0, paperHeight = 0, printableWidth = 0, printableHeight = 0;
  int offsetX = 0, offsetY = 0;
  int left = 0, right = 0, top = 0, bottom = 0;
};
// Draws the paper and its content in a box of that size (onto target when given, at its origin); whether the content
// fits strictly inside the paper. content receives the content rectangle.
bool DrawPageSample(QSize box, TColor boxColour, const TPageSample& sample, const TRenderPage& render,
                    QPainter* target, RECT* content = nullptr);

// ---- Commands of a control ----
// The print: S_OK when printed or given up in a dialog, E_FAIL when it failed (a PDF stand-in that
// cannot be written whole shows the save error and keeps the last file).
HRESULT PrintPage(TCurveViewX& view, bool showDialog);
void PrintPreview(TCurveViewX& view);
void PageSetup(TCurveViewX& view);
// 0 approximation, 1 prognosis, 2 level lines, with the item's new check state.
void LineOptions(TCurveViewX& view, int tag, bool checked);
// trend: the list's line when opened from the list, -1 otherwise.
void ViewProperties(TCurveViewX& view, int trend);
void SaveToBmp(TCurveViewX& view);
// The output parameters dialog (made on first use) shown for printing or for the bitmap; its result.
int ShowOutputParams(TCurveViewX& view, bool forPrint);

// ---- Dialogs ----

// A box whose paint calls its callback.
class TpreviewBox final : public QWidget {
 public:
  explicit TpreviewBox(QWidget* parent = nullptr) : QWidget(parent) {}
  std::function<void(TpreviewBox* box, QPainter& painter)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Margin texts: mm / 10 with one decimal (the user's separator), a space and the centimetre unit; parsing (cm, mm or
// none meaning cm; not a number 0; clamped to -40..200).
QString MarginText(int mm, const QString& unitCm);
int ParseMargin(const QString& text, const QString& unitCm, const QString& unitMm);

class TfmPageSetup final : public QDialog {
 public:
  explicit TfmPageSetup(QWidget* parent = nullptr);
  void ApplyTexts(const TDetailedErrorSink& sink);
  // Margins in the order left, right, top, bottom into the up-downs.
  void SetMargins(int left, int right, int top, int bottom);
  int Margin(int index) const;  // 0 top, 1 bottom, 2 left, 3 right
  void ParseEdit(int index);
  void PrinterChoice();
  void PaperChoice();
  // The sample drawn (onto the painter when given); fits follows it.
  void DrawSample(QPainter* painter);
  void Ok();

  QLineEdit* edits[4] = {};
  QSpinBox* updowns[4] = {};
  QComboBox *cbPrinters = nullptr, *cbPaper = nullptr;
  QRadioButton *rbPortrait = nullptr, *rbLandscape = nullptr;
  QLabel *lbWidth = nullptr, *lbHeight = nullptr;
  QPushButton *btOK = nullptr, *btCancel = nullptr;
  TpreviewBox* sampleBox = nullptr;
  QString unitCm = QStringLiteral("см"), unitMm = QStringLiteral("мм");
  TPageSample metrics;
  TRenderPage renderPage;
  bool fits = false;
};

class TfmOutputParams final : public QDialog {
 public:
  explicit TfmOutputParams(QWidget* parent = nullptr);
  void ApplyTexts(const TDetailedErrorSink& sink);
  // The working font and colour from the kept ones, the sample shown.
  void Prepare();
  void ChooseColour(int index);
  void ChooseFont();
  void Ok();
  QStringList Comment() const;

  QPlainTextEdit* meComment = nullptr;
  QGroupBox* rgGraphParams = nullptr;
  QRadioButton *rbScreen = nullptr, *rbPrinter = nullptr;
  QLabel* lbCommentFont = nullptr;
  QComboBox* cbBkColor = nullptr;
  QPushButton *btFont = nullptr, *btOK = nullptr, *btCancel = nullptr;
  TFont commentFont;
  TColor commentBackColor = 0xFFFFFF;
  TFont workFont;
  TColor workColor = 0xFFFFFF;
};

class TfmDateTimeFmt final : public QDialog {
 public:
  explicit TfmDateTimeFmt(QWidget* parent = nullptr);
  void SetIndexes(int date, int dateSeparator, int time, int timeSeparator, bool showMs);
  void UpdateSample();
  QComboBox *cbDateFmt = nullptr, *cbDateSeparator = nullptr, *cbTimeFmt = nullptr, *cbTimeSeparator = nullptr;
  QCheckBox* chShowMS = nullptr;
  QLabel* pnPattern = nullptr;
};

class TfmPreview final : public QDialog {
 public:
  explicit TfmPreview(QWidget* parent = nullptr);
  // The margins' owner and the texts.
  void Prepare(const TprintParams* params, const TDetailedErrorSink& sink);
  // The printer's paper read, the page laid out.
  void Showing();
  void SetZoom(int index);
  void LayoutPage();
  void PaintPage(QPainter& painter);
  int ZoomIndex() const { return zoomIndex_; }
  int Layouts() const { return layouts_; }

  QToolButton *btSize = nullptr, *btPrint = nullptr, *btClose = nullptr;
  QMenu* pmSizes = nullptr;
  QScrollArea* sbView = nullptr;
  TpreviewBox* pageBox = nullptr;
  const TprintParams* printParams = nullptr;
  TPageSample metrics;
  double paperWidthPx = 0, paperHeightPx = 0;
  TRenderPage renderPage;
  std::function<void()> printAction;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int zoomIndex_ = 0;
  int layouts_ = 0;
};

class TfmGrOptions final : public QDialog {
 public:
  explicit TfmGrOptions(QWidget* parent = nullptr);
  void ApplyTexts(const TDetailedErrorSink& sink);
  // Before each showing: storage, both sets, the screen target, the active graph and the graph position.
  void Prepare(IStorage* storage, const TpictAttr& screen, const TpictAttr& printer, int activeGraph, int graph,
               bool graphsPage);
  void SetTarget(int tag);
  void RefreshPage();
  void PictItem(int index);
  void AxeItem(int index);
  void GraphItem(int index);
  void LabelType(int index);
  void LabelItem(int index);
  void ColourChosen(int index);
  void StyleChosen(int index);
  void UpDown(int position);
  void GraphColour();
  void DateTimeFormat();
  void Save();
  void Load();
  QString LabelSample() const;

  TpictAttr screenCopy{kScreenAttr}, printerCopy{kPrinterAttr};
  TpictAttr* edited = &screenCopy;
  qx::ComPtr<IStorage> storage;
  int activeGraph = -1;
  TPen* editedPen = nullptr;
  TFont* editedFont = nullptr;
  TColor* editedColor = nullptr;
  int32_t* editedInt = nullptr;
  bool* editedFlag = nullptr;
  TlabelAttr* editedLabels = nullptr;
  int sizeSign = 1;

  QToolButton *btTarget = nullptr, *btSave = nullptr, *btLoad = nullptr;
  QMenu* pmDestSel = nullptr;
  QTabWidget* optPages = nullptr;
  QListWidget *lbPictItems = nullptr, *lbAxeItems = nullptr, *lbGraphs = nullptr, *lbLabelItems = nullptr;
  QComboBox *cbPictColor = nullptr, *cbPictStyle = nullptr, *cbAxeColor = nullptr, *cbGrStyle = nullptr,
            *cbLabelType = nullptr, *cbLabelColor = nullptr;
  QSpinBox *udPictLineWidth = nullptr, *udAxeFontSize = nullptr, *udLabelFontSize = nullptr, *udLabelNumCnt = nullptr;
  QCheckBox *chShowGrid = nullptr, *chLabelBkTransparent = nullptr;
  QLabel *lbAxeFont = nullptr, *lbLabelFont = nullptr;
  QGroupBox *gbGraph = nullptr, *gbLabels = nullptr;
  QPushButton *btGrColor = nullptr, *btLabelDateTimeFormat = nullptr, *btOK = nullptr, *btCancel = nullptr;

 private:
  QComboBox* ActiveColourCombo() const;
  void ShowColour(QComboBox* combo);
  bool updating_ = false;
};

// The module's output dialogs, made on first use; destroyed with the other module dialogs.
TfmPageSetup* ModulePageSetup();
TfmOutputParams* ModuleOutputParams(TCurveViewX* view, bool* made = nullptr);
TfmPreview* ModulePreview();
TfmGrOptions* ModuleGrOptions(TCurveViewX* view);
TfmDateTimeFmt* ModuleDateTimeFmt();
bool OutputParamsExist();
void DestroyOutputDialogs();

}  // namespace curveview
