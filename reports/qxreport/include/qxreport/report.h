// The banded report engine: a report is a list of bands (title, page header, strings bands in
// master/detail chains, child chains, summary, page footer) that hold printables (labels,
// expressions, shapes, images). Laying it out runs the bands' handlers in print order and draws
// each page; the printer object keeps the rendered pages for the preview, prints them, and the
// same layout feeds the RTF export. Positions are pixels at 96 per inch.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPicture>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QPagedPaintDevice;
class QPrinter;
class QWidget;

namespace qx::report {

constexpr double kPixelsPerInch = 96.0;
// Millimetres to report pixels (96 per inch), rounded to whole pixels.
int mmToPixels(double mm);

class Band;
class Report;
class StringsBand;
class ExportFilter;

// What the report is being laid out for; the layouts choose frame widths and the like by it.
enum class Target { Preview, Printer, Export };

// What a printable needs while it is drawn.
struct PaintContext {
  const Report* report = nullptr;
  const Band* band = nullptr;
  int pageNumber = 0;  // 1-based
};

// Something drawn in a band, at a position relative to the band's top-left corner.
class Printable {
 public:
  virtual ~Printable() = default;
  QRect geometry;
  bool enabled = true;
  QString name;
  Band* band() const { return band_; }
  virtual void paint(QPainter& p, const QRect& rect, const PaintContext& ctx) const = 0;
  // The text an export writes for it; null for printables without text.
  virtual QString text(const PaintContext& ctx) const;
  virtual QFont font() const;

 private:
  friend class Band;
  Band* band_ = nullptr;
};

// A text. A font with a point size is drawn at the matching pixel size at 96 per inch.
class Label : public Printable {
 public:
  QString caption;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
  bool autoSize = false;  // the width follows the text
  bool wordWrap = false;
  // A wrapped text that needs more lines than the box holds makes the box, and the band it is in,
  // taller by what it lacks when the band is placed.
  bool autoStretch = false;
  std::optional<QFont> labelFont;  // none: the report's default font
  QColor color = Qt::black;
  QColor background;  // invalid: transparent
  void paint(QPainter& p, const QRect& rect, const PaintContext& ctx) const override;
  QString text(const PaintContext& ctx) const override;
  QFont font() const override;
  // Width in report pixels of the text in the label's font.
  int textWidth() const;
  int textWidth(const QString& s) const;
  // The height the whole text takes wrapped to the label's width (at least the label's height);
  // the label's height when it neither wraps nor stretches.
  int stretchedHeight(const PaintContext& ctx) const;
};

// A label whose text is computed when it is drawn: the page number, or the current item of a
// strings band.
class Expression : public Label {
 public:
  enum class Kind { PageNumber, CurrentItem };
  Kind kind = Kind::PageNumber;
  const StringsBand* source = nullptr;  // for CurrentItem
  QString text(const PaintContext& ctx) const override;
};

// A rectangle or a vertical line (drawn in the middle of its geometry).
class Shape : public Printable {
 public:
  enum class Kind { Rectangle, VerticalLine, HorizontalLine };
  Kind kind = Kind::Rectangle;
  QColor penColor = Qt::black;
  int penWidth = 1;
  QColor brushColor;  // invalid: not filled
  void paint(QPainter& p, const QRect& rect, const PaintContext& ctx) const override;
};

// An image; stretched to its geometry, or drawn at its own size.
class Image : public Printable {
 public:
  QImage image;
  bool stretch = true;
  void paint(QPainter& p, const QRect& rect, const PaintContext& ctx) const override;
};

enum class BandKind { Title, PageHeader, Strings, Child, Summary, PageFooter };

struct Frame {
  enum Side { None = 0, Top = 1, Left = 2, Right = 4, Bottom = 8, All = 15 };
  int sides = None;
  int width = 1;
  QColor color = Qt::black;
};

class Band {
 public:
  Band(Report& report, BandKind kind, QString name);
  virtual ~Band();
  Band(const Band&) = delete;
  Band& operator=(const Band&) = delete;

  Report& report() const { return report_; }
  BandKind kind() const { return kind_; }
  const QString& name() const { return name_; }

  int height = 0;
  Frame frame;
  QColor background;  // invalid: none
  bool enabled = true;
  bool alignToBottom = false;  // child bands: printed at the bottom of the page
  // Called before the band is placed; setting print to false suppresses it (it takes no space).
  std::function<void(Band&, bool& print)> beforePrint;
  // Called after the band was placed or suppressed.
  std::function<void(Band&, bool printed)> afterPrint;

  // The height the band took when it was last placed (its height and what its stretching labels
  // added; 0 when it was suppressed or disabled), valid from its after-print handler on.
  int printedHeight() const { return printedHeight_; }

  // The child band printed after this one (a chain); made on first call.
  Band& child(const QString& name);
  Band* childBand() const { return child_.get(); }

  template <class T>
  T& add(const QString& name = {}) {
    auto p = std::make_unique<T>();
    p->name = name;
    p->band_ = this;
    T& ref = *p;
    printables_.push_back(std::move(p));
    return ref;
  }
  Label& addLabel(const QString& caption, const QRect& geometry);
  const std::vector<std::unique_ptr<Printable>>& printables() const { return printables_; }

 private:
  friend class LayoutRun;
  Report& report_;
  BandKind kind_;
  QString name_;
  int printedHeight_ = 0;
  std::unique_ptr<Band> child_;
  std::vector<std::unique_ptr<Printable>> printables_;
};

// One row of a strings band: a text and an object the handlers may keep with it.
struct StringsItem {
  QString text;
  QVariant object;
};

// A band printed once for each of its items. A strings band without a master runs once for the
// report; one with a master runs over its items (as they are when it starts) after each item of
// the master has printed with its child chain.
class StringsBand : public Band {
 public:
  static constexpr int kMaxLevels = 5;
  StringsBand(Report& report, QString name, StringsBand* master);
  StringsBand* master() const { return master_; }
  int level() const;  // 1 for a band without a master

  std::vector<StringsItem> items;
  int currentIndex() const { return current_; }  // -1 outside its loop
  const StringsItem* currentItem() const;
  QString currentText() const;

 private:
  friend class LayoutRun;
  StringsBand* master_;
  int current_ = -1;
};

class ReportPrinter;

// A report: page settings, bands, handlers, and its printer object.
class Report {
 public:
  Report();
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  QPageSize paper{QPageSize::A4};
  QPageLayout::Orientation orientation = QPageLayout::Portrait;
  double leftMarginMm = 10, topMarginMm = 10, rightMarginMm = 10, bottomMarginMm = 10;
  QFont defaultFont{QStringLiteral("Times New Roman"), 10};
  bool printFirstPageHeader = true;
  bool printLastPageFooter = true;
  bool printIfEmpty = true;
  QString documentName = QStringLiteral("Report");  // names the PDF stand-in's file
  // Called before a layout starts; false cancels it (nothing is printed, no page is made).
  std::function<bool(Report&)> beforePrint;

  // Page size and the printable area in report pixels.
  QSize pageSizePixels() const;
  QRect contentRect() const;
  int bandWidth() const { return contentRect().width(); }

  Band& addBand(BandKind kind, const QString& name);  // title, page header, summary, page footer
  // A master chain is at most StringsBand::kMaxLevels deep; a deeper one throws
  // std::invalid_argument.
  StringsBand& addStringsBand(const QString& name, StringsBand* master = nullptr);
  Band* band(const QString& name) const;  // a band of the report or of a child chain

  // While a layout runs: what it is for, the page being filled, and the page control.
  Target target() const { return target_; }
  bool isPreview() const { return target_ == Target::Preview; }
  ExportFilter* exportFilter() const { return filter_; }
  int pageNumber() const;
  // Space left on the page below the current position: page length − bottom margin − position.
  int spaceLeft() const;
  // Ends the page; the next band that prints starts a new one ("new column" with one column).
  void newColumn();

  ReportPrinter& printer() { return *printer_; }

  // Lays the report out for the preview (pages into the printer object), turning the event loop
  // after every page so that a preview shows them as they come. With showPreview the registered
  // preview factory is asked for a window first. False when cancelled or refused by beforePrint.
  bool prepare(bool showPreview = false);
  // Lays the report out for target into pictures of its pages (no preview, no event loop).
  bool render(Target target, std::vector<QPicture>& pages);
  // Lays out for the printer and draws onto device (a QPrinter or a QPdfWriter).
  bool printTo(QPagedPaintDevice& device);
  // Prints on the printer object's current printer; without one on the PDF stand-in, into
  // pdfOutputFile(documentName).
  bool print();
  // Lays out into filter, which writes its file. False with filter's error text on failure.
  bool exportTo(ExportFilter& filter);
  void cancel();

  // A report is deleted only while no layout runs: ReportPrinter::waitUntilIdle first.
  const std::vector<std::unique_ptr<Band>>& bands() const { return bands_; }

 private:
  friend class LayoutRun;
  std::vector<std::unique_ptr<Band>> bands_;
  std::unique_ptr<ReportPrinter> printer_;
  Target target_ = Target::Preview;
  ExportFilter* filter_ = nullptr;
  class LayoutRun* run_ = nullptr;
};

// Receives the bands of a layout in print order (an export filter writes them to its file).
class ExportFilter {
 public:
  virtual ~ExportFilter() = default;
  virtual bool begin(const Report& report) = 0;
  virtual void newPage(int pageNumber) = 0;
  // A band placed at top (report pixels from the page top); its printables in band order.
  virtual void band(const Band& band, int top, const PaintContext& ctx) = 0;
  virtual bool end(bool ok) = 0;
  virtual QString errorString() const = 0;
};

// The engine's printer object: the pages rendered for the preview and the state of a layout.
class ReportPrinter {
 public:
  explicit ReportPrinter(Report& report);
  ~ReportPrinter();

  int pageCount() const { return static_cast<int>(pages_.size()); }
  const QPicture& page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }
  // Page index (0-based) drawn on a white image at scale (1 = 96 per inch).
  QImage pageImage(int index, double scale = 1.0) const;
  QSize pageSize() const;

  bool busy() const { return busy_; }
  bool finished() const { return finished_; }
  bool canRunNow() const { return !busy_; }
  bool showingPreview() const { return showingPreview_; }
  void setShowingPreview(bool on) { showingPreview_ = on; }

  // The printers known, the current one (the default printer at first) and its index; -1 and an
  // empty name when there is none.
  QStringList printerNames() const;
  int printerIndex() const;
  QString printerName() const;
  void setPrinterName(const QString& name) { printerName_ = name; }

  bool print() { return report_.print(); }
  void cancel();
  bool cancelled() const { return cancelled_; }
  // The preview window closes: the flag goes, and the window is forgotten.
  void closePreview(const void* window = nullptr);
  // Turns the event loop until no layout runs, at most maxMilliseconds; when it still runs then,
  // the layout is cancelled and false returned.
  bool waitUntilIdle(int maxMilliseconds);

  // Called on the GUI thread after each page is rendered for the preview, with the page count,
  // and once with -1 when the printer object goes. Returns an id for removeListener.
  int addPageListener(std::function<void(int pageCount)> f);
  void removeListener(int id);

 private:
  friend class Report;
  friend class LayoutRun;
  void tell(int count);
  Report& report_;
  std::vector<QPicture> pages_;
  std::vector<std::pair<int, std::function<void(int)>>> listeners_;
  int nextListener_ = 1;
  bool busy_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  bool showingPreview_ = false;
  QString printerName_;
};

// The default printer's name, empty when there is none. Asks QPrinterInfo unless a function was
// set (tests set one that says "none" or gives a name).
QString defaultPrinterName();
bool hasDefaultPrinter();
void setDefaultPrinterFunction(std::function<QString()> f);  // empty: QPrinterInfo again
// The default printer; when the system has none, a PDF printer writing pdfFile stands in. Null
// when neither can be made (no default printer and no file name, or an invalid printer).
std::unique_ptr<QPrinter> makeDefaultPrinter(const QString& pdfFile);
// The file the PDF stand-in prints a document into: <data folder>/printed/<document>.pdf (the
// folder made; a "/" of the name becomes "_").
QString pdfOutputFile(const QString& documentName);
// Whether something can be printed: on the default printer, or without one on the PDF stand-in
// (its folder can be made and written).
bool canPrint();

// The preview a report shows: a factory registered by the program makes the window for a printer
// object (a preview inside a page's widget). Without one, a top-level preview window is made.
using PreviewFactory = std::function<QWidget*(ReportPrinter&)>;
void setPreviewFactory(PreviewFactory f);
const PreviewFactory& previewFactory();

}  // namespace qx::report
