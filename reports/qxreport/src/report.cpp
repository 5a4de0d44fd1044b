/*
 * Lays a report's bands out into pages and sends them to a preview, a printer, a PDF file or an
 * export filter. LayoutRun walks the bands once and is the one place where page breaks, headers
 * and footers are decided; it draws through a PageSink or tells an ExportFilter. PictureSink
 * records each page as a QPicture at 96 pixels per inch, which is later shown or scaled to a
 * device. While a run lasts, run_ points to it and busy_ keeps a second one from starting, since
 * the event loop may turn between pages. Cancelling sets a flag that the run looks at between its
 * steps.
 */
#include "qxreport/report.h"

#include "qxreport/preview.h"
#include "qxreport/printdevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "qx/paths.h"

namespace qx::report {

// At 96 pixels per inch, 10 mm is 960 / 25.4 = 37.8 and becomes 38.
int mmToPixels(double mm) { return static_cast<int>(std::lround(mm * kPixelsPerInch / 25.4)); }

namespace {

// A font with a point size becomes the same size in report pixels, so a page draws the same on
// any device through the painter's scale.
QFont reportPixelFont(QFont f) {
  // A font set by points reports a pixel size of -1. At 96 per inch, 10 points are 13.33 and
  // become 13; the lower bound of 1 keeps tiny fonts valid for Qt.
  if (f.pixelSize() <= 0) f.setPixelSize(std::max(1, static_cast<int>(std::lround(f.pointSizeF() * kPixelsPerInch / 72.0))));
  return f;
}

std::function<QString()>& defaultPrinterFn() {
  // Being local, the function object is built on first use, so code that runs during static
  // initialization can set it too.
  static std::function<QString()> f;
  return f;
}

PreviewFactory& registeredFactory() {
  static PreviewFactory f;
  return f;
}

}  // namespace

// --- printables -------------------------------------------------------------------------------

QString Printable::text(const PaintContext&) const { return {}; }

// A printable that belongs to no band has no report to ask and gets Qt's default font.
QFont Printable::font() const { return band_ ? band_->report().defaultFont : QFont(); }

QFont Label::font() const { return labelFont ? *labelFont : Printable::font(); }

int Label::textWidth(const QString& s) const {
  return QFontMetrics(reportPixelFont(font())).horizontalAdvance(s);
}

int Label::textWidth() const { return textWidth(caption); }

QString Label::text(const PaintContext&) const { return caption; }

namespace {

// The lines of a text as drawn: carriage returns dropped, line feeds break.
QStringList textLines(const QString& s) {
  // An empty text still gives one empty line, so callers may take front() of the result.
  QString t = s;
  t.remove(QLatin1Char('\r'));
  return t.split(QLatin1Char('\n'));
}

// Draws lines one under the other in a box, each aligned horizontally by the label's alignment;
// the block is placed vertically by it when it fits and starts at the top otherwise.
void drawLines(QPainter& p, const QRect& r, int flags, const QStringList& lines, int lineHeight) {
  // A single line is left to the painter, which does the vertical alignment itself. Wrapping is
  // switched off because the line has already been broken or cut to the width.
  if (lines.size() == 1) {
    p.drawText(r, flags & ~Qt::TextWordWrap, lines.front());
    return;
  }
  // Three lines of 15 in a box 60 high make a block of 45: it starts 15 down when bottom-aligned
  // and 7 down when centred.
  const int block = lineHeight * static_cast<int>(lines.size());
  int y = r.top();
  if (block < r.height()) {
    if (flags & Qt::AlignBottom)
      y = r.top() + r.height() - block;
    else if (flags & Qt::AlignVCenter)
      y = r.top() + (r.height() - block) / 2;
  }
  // The vertical flags are replaced by top, since y already places each line.
  const int h = (flags & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
  for (const QString& line : lines) {
    p.drawText(QRect(r.left(), y, r.width(), lineHeight), h, line);
    y += lineHeight;
  }
}

// The text a wrapped label lays out (line feeds as line separators, no carriage returns) and the
// spans of its lines broken at word boundaries (a word wider than the width anywhere).
QString wrapSpans(const QString& s, const QFont& f, int width, std::vector<std::pair<int, int>>& spans) {
  QString t = s;
  t.remove(QLatin1Char('\r'));
  // QTextLayout does not break at a line feed, only at the Unicode line separator.
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(t, f);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  spans.clear();
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The length of a line is known only after its width is set, so this comes before
    // textLength().
    line.setLineWidth(width);
    spans.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  // The spans index this changed text and not s, where dropped carriage returns would shift them.
  return t;
}

// A wrapped text that does not fit its box: broken as wrapSpans breaks it, as many lines as the
// box holds (at least one) from the top, the last one kept ending in an ellipsis when text is left
// over.
QStringList wrappedLines(const QString& s, const QFont& f, int width, int maxLines) {
  std::vector<std::pair<int, int>> spans;
  const QString t = wrapSpans(s, f, width, spans);
  auto piece = [&t](int start, int length) {
    QString x = t.mid(start, length);
    x.replace(QChar::LineSeparator, QLatin1Char(' '));
    return x.trimmed();
  };
  QStringList out;
  // With five spans and room for three, the first two lines are kept as broken and the third is
  // rebuilt below.
  const size_t n = std::min(spans.size(), static_cast<size_t>(std::max(1, maxLines)));
  for (size_t i = 0; i < n; ++i) out << piece(spans[i].first, spans[i].second);
  if (n < spans.size() && !out.isEmpty()) {
    // The last kept line is taken on to the end of the text before it is cut. Its own span fits
    // the width and so would get no ellipsis.
    const QString rest = piece(spans[n - 1].first, static_cast<int>(t.size()) - spans[n - 1].first);
    out.back() = QFontMetrics(f).elidedText(rest, Qt::ElideRight, width);
  }
  return out;
}

// The number of lines a text takes wrapped to width as wrappedLines breaks it.
int wrappedLineCount(const QString& s, const QFont& f, int width) {
  std::vector<std::pair<int, int>> spans;
  wrapSpans(s, f, width, spans);
  return static_cast<int>(spans.size());
}

}  // namespace

// Only a wrapped, stretching label without autoSize can grow, and it never becomes lower than its
// geometry. The text is read as it is now, so the item to be printed must be current when this is
// called.
int Label::stretchedHeight(const PaintContext& ctx) const {
  const int h = geometry.height();
  if (!wordWrap || !autoStretch || autoSize) return h;
  const QString s = text(ctx);
  if (s.isEmpty()) return h;
  const QFont f = reportPixelFont(font());
  const QFontMetrics fm(f);
  const int width = std::max(1, geometry.width());
  const QRect needed = fm.boundingRect(QRect(0, 0, width, h), static_cast<int>(alignment) | Qt::TextWordWrap, s);
  // paint() makes the same test with the same font and width. The two must stay alike, or a band
  // would be measured for one way of breaking and drawn with another.
  if (needed.width() <= width && needed.height() <= h) return h;
  // As many whole lines as the text breaks into, so that paint() keeps every one of them.
  return std::max(h, wrappedLineCount(s, f, width) * fm.height());
}

// Text that fits goes to the painter untouched. Text that does not is cut with an ellipsis, line
// by line when unwrapped, or wrapped into as many whole lines as the box holds.
void Label::paint(QPainter& p, const QRect& rect, const PaintContext& ctx) const {
  const QString s = text(ctx);
  QRect r = rect;
  // The box takes the width of the text whatever the geometry says, with one pixel to spare, and
  // grows to the right from its left side.
  if (autoSize) r.setWidth(textWidth(s) + 1);
  if (background.isValid()) p.fillRect(r, background);
  const QFont f = reportPixelFont(font());
  p.setFont(f);
  p.setPen(color);
  int flags = static_cast<int>(alignment);
  if (wordWrap) flags |= Qt::TextWordWrap;
  // Text wider or taller than its box keeps its beginning: a centred or right-aligned line cut
  // by the box would lose both of its ends or its start.
  const QFontMetrics fm(f);
  const int lineHeight = fm.height();
  if (!wordWrap) {
    // A text measured as one line that fits has every line of it fit.
    if (autoSize || fm.horizontalAdvance(s) <= r.width()) {
      p.drawText(r, flags, s);
      return;
    }
    // The whole text measured as one line is too wide, but each of its lines may still fit.
    QStringList lines = textLines(s);
    bool wide = false;
    for (const QString& line : lines) wide = wide || fm.horizontalAdvance(line) > r.width();
    if (!wide) {
      p.drawText(r, flags, s);
      return;
    }
    // Cut lines start at the box's left side.
    for (QString& line : lines) line = fm.elidedText(line, Qt::ElideRight, r.width());
    // Only the horizontal flags are replaced; drawLines() still needs the vertical ones.
    drawLines(p, r, (flags & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft, lines, lineHeight);
    return;
  }
  const QRect needed = fm.boundingRect(r, flags, s);
  if (needed.width() <= r.width() && needed.height() <= r.height()) {
    p.drawText(r, flags, s);
    return;
  }
  // A box 50 high with lines of 15 holds three. A box lower than one line passes 0, which
  // wrappedLines() raises to 1.
  drawLines(p, r, flags, wrappedLines(s, f, r.width(), r.height() / std::max(1, lineHeight)), lineHeight);
}

QString Expression::text(const PaintContext& ctx) const {
  // The number comes from the context, so it is the page being drawn and not the one on which the
  // band was first measured.
  if (kind == Kind::PageNumber) return QString::number(ctx.pageNumber);
  return source ? source->currentText() : QString();
}

void Shape::paint(QPainter& p, const QRect& rect, const PaintContext&) const {
  QPen pen(penColor);
  pen.setWidth(penWidth);
  switch (kind) {
    case Kind::Rectangle:
      if (brushColor.isValid()) p.fillRect(rect, brushColor);
      if (penWidth > 0) {
        // The outline lies inside the rectangle, penWidth pixels wide.
        p.fillRect(QRect(rect.left(), rect.top(), rect.width(), penWidth), penColor);
        // QRect::bottom() is the last row inside the rectangle. With top 0, height 10 and a pen of
        // 2 it is 9, so the strip starts at 8 and covers rows 8 and 9.
        p.fillRect(QRect(rect.left(), rect.bottom() - penWidth + 1, rect.width(), penWidth), penColor);
        p.fillRect(QRect(rect.left(), rect.top(), penWidth, rect.height()), penColor);
        p.fillRect(QRect(rect.right() - penWidth + 1, rect.top(), penWidth, rect.height()), penColor);
      }
      break;
    case Kind::VerticalLine:
      // The line runs down the middle: in a width of 11 a pen of 1 is drawn 5 from the left.
      p.fillRect(QRect(rect.left() + (rect.width() - penWidth) / 2, rect.top(), penWidth, rect.height()), penColor);
      break;
    case Kind::HorizontalLine:
      p.fillRect(QRect(rect.left(), rect.top() + (rect.height() - penWidth) / 2, rect.width(), penWidth), penColor);
      break;
  }
}

// A stretched image fills the rectangle without keeping its proportions. Otherwise it is drawn in
// its own size and may reach beyond the rectangle, up to the clip that LayoutRun::draw() sets for
// the band.
void Image::paint(QPainter& p, const QRect& rect, const PaintContext&) const {
  if (image.isNull()) return;
  if (stretch)
    p.drawImage(rect, image);
  else
    p.drawImage(rect.topLeft(), image);
}

// --- bands ------------------------------------------------------------------------------------

Band::Band(Report& report, BandKind kind, QString name) : report_(report), kind_(kind), name_(std::move(name)) {}
Band::~Band() = default;

// A band has at most one direct child. The name counts only in the call that creates it; later
// calls return the same child whatever name they give. Longer chains are made by calling child()
// on the child.
Band& Band::child(const QString& name) {
  if (!child_) child_ = std::make_unique<Band>(report_, BandKind::Child, name);
  return *child_;
}

Label& Band::addLabel(const QString& caption, const QRect& geometry) {
  Label& l = add<Label>();
  l.caption = caption;
  l.geometry = geometry;
  return l;
}

StringsBand::StringsBand(Report& report, QString name, StringsBand* master)
    : Band(report, BandKind::Strings, std::move(name)), master_(master) {}

// A band without a master is level 1, its details are level 2, and so on.
int StringsBand::level() const { return master_ ? master_->level() + 1 : 1; }

// Null outside a run, when current_ is -1, and also when a handler has shortened items below the
// current index. The pointer leads into items and must not be kept across changes to it.
const StringsItem* StringsBand::currentItem() const {
  if (current_ < 0 || current_ >= static_cast<int>(items.size())) return nullptr;
  return &items[static_cast<std::size_t>(current_)];
}

QString StringsBand::currentText() const {
  const StringsItem* i = currentItem();
  return i ? i->text : QString();
}

// --- the layout -------------------------------------------------------------------------------

// Where the pages of a layout go.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual QPainter* beginPage(int pageNumber) = 0;  // null: nothing is drawn
  virtual void endPage(int pageNumber) = 0;
};

// One run of the layout over the report's bands, in print order.
class LayoutRun {
 public:
  LayoutRun(Report& r, PageSink* sink, ExportFilter* filter) : r_(r), sink_(sink), filter_(filter) {
    content_ = r.contentRect();
    pageLength_ = r.pageSizePixels().height();
    // QRect::bottom() is one less than top plus height, hence the 1: a page 1000 high with content
    // from 50, 900 high, has bottom 949 and a margin of 50.
    bottomMarginPx_ = pageLength_ - content_.bottom() - 1;
    for (const auto& b : r.bands()) {
      switch (b->kind()) {
        case BandKind::Title: titles_.push_back(b.get()); break;
        case BandKind::Summary: summaries_.push_back(b.get()); break;
        // Only the first header and the first footer added are used.
        case BandKind::PageHeader: if (!header_) header_ = b.get(); break;
        case BandKind::PageFooter: if (!footer_) footer_ = b.get(); break;
        case BandKind::Strings: break;
        case BandKind::Child: break;
      }
    }
  }

  // Set from outside by Report::cancel(), usually from a handler or a listener called while run()
  // is on the stack.
  bool cancelled = false;

  // Returns false only when cancelled. A report whose top strings bands are all empty or disabled
  // gives no page and still succeeds, unless printIfEmpty is set. A report without such bands is
  // not taken as empty.
  bool run() {
    bool empty = true;
    bool anyStrings = false;
    for (const auto& b : r_.bands()) {
      if (b->kind() != BandKind::Strings) continue;
      auto* s = static_cast<StringsBand*>(b.get());
      if (s->master()) continue;
      anyStrings = true;
      if (s->enabled && !s->items.empty()) empty = false;
    }
    if (anyStrings && empty && !r_.printIfEmpty) return true;
    openPage();
    for (Band* t : titles_) printChain(t);
    for (const auto& b : r_.bands()) {
      if (cancelled) break;
      // Bands with a master are left out here; runStrings() reaches them under each item of their
      // master.
      if (b->kind() == BandKind::Strings && !static_cast<StringsBand*>(b.get())->master())
        runStrings(*static_cast<StringsBand*>(b.get()));
    }
    for (Band* s : summaries_) printChain(s);
    // A cancelled run closes its open page too, so that the sink can end its painter.
    if (pageOpen_) closePage(true);
    return !cancelled;
  }

  int pageNumber() const { return page_; }

  int spaceLeft() const {
    // When a break is pending or no page is open, the next band starts at the top, so the full
    // content height is reported.
    const int y = (pendingNewPage_ || !pageOpen_) ? content_.top() : y_;
    return pageLength_ - bottomMarginPx_ - y;
  }

  // The break is only noted and is made by the next band that prints, so a call after the last
  // band leaves no blank page. Called from beforePrint, it moves that same band.
  void newColumn() { pendingNewPage_ = true; }

 private:
  // Prints the band once per item and after each item runs its detail bands in full. A master with
  // 2 items and a detail with 3 gives M D D D M D D D.
  void runStrings(StringsBand& sb) {
    if (!sb.enabled) return;
    // The size is read on each round, so a handler may fill or change the items of a detail band
    // just before it runs.
    for (std::size_t i = 0; i < sb.items.size() && !cancelled; ++i) {
      // Texts, growth and handlers read the current item, so it is set before anything is printed.
      sb.current_ = static_cast<int>(i);
      printChain(&sb);
      for (const auto& b : r_.bands()) {
        if (cancelled) break;
        if (b->kind() == BandKind::Strings && static_cast<StringsBand*>(b.get())->master() == &sb)
          runStrings(*static_cast<StringsBand*>(b.get()));
      }
    }
    sb.current_ = -1;
  }

  void printChain(Band* b) {
    // Children follow even when their parent is disabled or its beforePrint declined; each one
    // decides for itself.
    for (; b && !cancelled; b = b->childBand()) printBand(*b);
  }

  int footerHeight() const { return footer_ && footer_->enabled ? footer_->height : 0; }

  // beforePrint comes before any measuring, because it may change texts and height, ask for a new
  // page or cancel. afterPrint is told whether the band was printed, but is not called for a
  // disabled band or a cancelled run.
  void printBand(Band& b) {
    b.printedHeight_ = 0;
    if (!b.enabled) return;
    bool print = true;
    if (b.beforePrint) b.beforePrint(b, print);
    if (cancelled) return;
    if (!print) {
      if (b.afterPrint) b.afterPrint(b, false);
      return;
    }
    if (!pageOpen_ || pendingNewPage_) newPage();
    const int h = std::max(0, b.height) + growth(b);
    // With the limit at 900, a band of 40 at 880 would end at 920 and goes to the next page.
    // Without the pageHasBands_ test, a band higher than a page would open a needless page; now it
    // is drawn on the fresh one and cut off.
    if (y_ + h > bottomLimit_ && pageHasBands_) newPage();
    if (cancelled) return;
    int top = y_;
    // With y_ at 300, the limit at 900 and a height of 50, the band is drawn at 850. y_ then
    // stands at 900, so the next band with any height starts a new page.
    if (b.alignToBottom) top = std::max(y_, bottomLimit_ - h);
    draw(b, top, bottomLimit_, h);
    y_ = top + h;
    pageHasBands_ = true;
    // Set before the handler is called, so that afterPrint can read it.
    b.printedHeight_ = h;
    if (b.afterPrint) b.afterPrint(b, true);
  }

  void newPage() {
    if (pageOpen_) closePage(false);
    if (!cancelled) openPage();  // a page's listener may have cancelled the run
  }

  void openPage() {
    // Counted first, so the sink, the filter and the header all see the new number; the first page
    // is 1.
    ++page_;
    pageOpen_ = true;
    pendingNewPage_ = false;
    pageHasBands_ = false;
    painter_ = sink_ ? sink_->beginPage(page_) : nullptr;
    if (filter_) filter_->newPage(page_);
    y_ = content_.top();
    // The footer's room is kept on every page, since it is not known yet which page is the last.
    // With content ending at row 949 and a footer of 30 the limit is 920.
    bottomLimit_ = content_.bottom() + 1 - footerHeight();
    if (header_ && header_->enabled && (page_ > 1 || r_.printFirstPageHeader)) {
      bool print = true;
      if (header_->beforePrint) header_->beforePrint(*header_, print);
      if (print) {
        draw(*header_, y_, bottomLimit_);
        // The header moves y_ but leaves pageHasBands_ unset, so a page with nothing but its
        // header counts as fresh.
        y_ += header_->height;
      }
      if (header_->afterPrint) header_->afterPrint(*header_, print);
    }
  }

  void closePage(bool last) {
    if (footer_ && footer_->enabled && (!last || r_.printLastPageFooter)) {
      bool print = true;
      if (footer_->beforePrint) footer_->beforePrint(*footer_, print);
      // Its limit is the content's end and not bottomLimit_, which would cut the footer off
      // entirely. enabled is asked again because beforePrint may have switched it off.
      if (print && footer_->enabled) draw(*footer_, content_.bottom() + 1 - footer_->height, content_.bottom() + 1);
      if (footer_->afterPrint) footer_->afterPrint(*footer_, print);
    }
    // The page is marked closed before the sink is told, because its listener may turn the event
    // loop and ask for spaceLeft() from there.
    pageOpen_ = false;
    painter_ = nullptr;
    if (sink_) sink_->endPage(page_);
  }

  // What the stretching labels of band b add to its height with their texts as they are now.
  int growth(const Band& b) const {
    const PaintContext ctx{&r_, &b, page_};
    int extra = 0;
    for (const auto& pr : b.printables()) {
      const auto* l = dynamic_cast<const Label*>(pr.get());
      // The largest growth counts, not the sum: labels going from 20 to 50 and from 20 to 35 add
      // 30.
      if (l && l->enabled && l->autoStretch) extra = std::max(extra, l->stretchedHeight(ctx) - l->geometry.height());
    }
    return extra;
  }

  // Draws band b with its top at top, height high (its own height when negative); whatever lies
  // below limit is cut off. A band made taller by its labels takes its stretching labels and the
  // vertical lines that reach its bottom down with it.
  void draw(const Band& b, int top, int limit, int height = -1) {
    const PaintContext ctx{&r_, &b, page_};
    // The filter is told before the painter is looked at, since an export runs without one.
    if (filter_) filter_->band(b, top, ctx);
    if (!painter_) return;
    QPainter& p = *painter_;
    if (height < 0) height = b.height;
    // A band of 20 drawn 50 high has 30 extra. The header and footer pass no height and so never
    // stretch.
    const int extra = std::max(0, height - b.height);
    const QRect rect(content_.left(), top, content_.width(), height);
    // The clip is the band within the content area, ending at limit, so nothing is drawn into the
    // margins or over the footer's room.
    const QRect clip = rect.intersected(QRect(content_.left(), content_.top(), content_.width(), limit - content_.top()));
    if (clip.isEmpty()) return;
    // Printables set pen and font freely; saving here keeps those and the clip from reaching the
    // next band.
    p.save();
    p.setClipRect(clip);
    if (b.background.isValid()) p.fillRect(rect, b.background);
    for (const auto& pr : b.printables()) {
      if (!pr->enabled) continue;
      // A copy is changed, so the report keeps its design geometry. In a band of 20, a vertical
      // line counts as reaching the bottom when its last row is 19 or lower.
      QRect g = pr->geometry;
      if (extra > 0) {
        if (const auto* l = dynamic_cast<const Label*>(pr.get()); l && l->autoStretch)
          g.setHeight(l->stretchedHeight(ctx));
        else if (const auto* s = dynamic_cast<const Shape*>(pr.get());
                 s && s->kind == Shape::Kind::VerticalLine && g.bottom() >= b.height - 1)
          g.setBottom(g.bottom() + extra);
      }
      pr->paint(p, g.translated(rect.topLeft()), ctx);
    }
    // The frame is at least one pixel wide and is drawn last, over the printables. It follows the
    // stretched height, because rect does.
    const int w = std::max(1, b.frame.width);
    const QColor& c = b.frame.color;
    if (b.frame.sides & Frame::Top) p.fillRect(QRect(rect.left(), rect.top(), rect.width(), w), c);
    if (b.frame.sides & Frame::Bottom) p.fillRect(QRect(rect.left(), rect.bottom() - w + 1, rect.width(), w), c);
    if (b.frame.sides & Frame::Left) p.fillRect(QRect(rect.left(), rect.top(), w, rect.height()), c);
    if (b.frame.sides & Frame::Right) p.fillRect(QRect(rect.right() - w + 1, rect.top(), w, rect.height()), c);
    p.restore();
  }

  Report& r_;
  // Null in an export, where nothing is drawn.
  PageSink* sink_;
  // Null except in an export.
  ExportFilter* filter_;
  QRect content_;
  int pageLength_ = 0;
  int bottomMarginPx_ = 0;
  std::vector<Band*> titles_, summaries_;
  Band* header_ = nullptr;
  Band* footer_ = nullptr;
  // Belongs to the sink and is set only between beginPage() and endPage().
  QPainter* painter_ = nullptr;
  int page_ = 0;
  int y_ = 0;
  int bottomLimit_ = 0;
  bool pageOpen_ = false;
  bool pendingNewPage_ = false;
  // Set once a band other than the header or footer is on the page.
  bool pageHasBands_ = false;
};

namespace {

// Pages as pictures in the printer object, told to its listeners one by one with the event loop
// turning in between, so a preview shows the count growing.
class PictureSink : public PageSink {
 public:
  PictureSink(std::vector<QPicture>& pages, QSize size, std::function<void(int)> told)
      : pages_(pages), size_(size), told_(std::move(told)) {}
  QPainter* beginPage(int) override {
    pic_ = QPicture();
    painter_.begin(&pic_);
    painter_.setRenderHint(QPainter::TextAntialiasing);
    return &painter_;
  }
  void endPage(int) override {
    // The recording is complete only after end(), so the picture is stored after it.
    painter_.end();
    // The bounds are set to the whole page; otherwise they would follow what was drawn.
    pic_.setBoundingRect(QRect(QPoint(0, 0), size_));
    pages_.push_back(pic_);
    // Told after the page is stored, so a listener may fetch it at once.
    if (told_) told_(static_cast<int>(pages_.size()));
  }

 private:
  std::vector<QPicture>& pages_;
  QSize size_;
  std::function<void(int)> told_;
  QPicture pic_;
  QPainter painter_;
};

}  // namespace

// --- report -----------------------------------------------------------------------------------

Report::Report() : printer_(std::make_unique<ReportPrinter>(*this)) {}

Report::~Report() {
  if (run_) run_->cancelled = true;
  // The printer object refers back to this report and calls its listeners as it goes, so it is
  // destroyed while the other members still exist.
  printer_.reset();
}

// The paper's size is given upright, so landscape swaps the sides. A4 comes to 794 by 1123 pixels.
QSize Report::pageSizePixels() const {
  const QSizeF mm = paper.size(QPageSize::Millimeter);
  const bool landscape = orientation == QPageLayout::Landscape;
  const double w = landscape ? mm.height() : mm.width();
  const double h = landscape ? mm.width() : mm.height();
  return {mmToPixels(w), mmToPixels(h)};
}

// A4 with margins of 10 mm gives a rectangle at 38, 38 that is 718 wide and 1047 high.
QRect Report::contentRect() const {
  const QSize s = pageSizePixels();
  const int l = mmToPixels(leftMarginMm), t = mmToPixels(topMarginMm);
  const int r = mmToPixels(rightMarginMm), b = mmToPixels(bottomMarginMm);
  return {l, t, s.width() - l - r, s.height() - t - b};
}

// The order of adding is the print order within a kind. Strings bands must come from
// addStringsBand() instead, because the layout casts each band of that kind to StringsBand.
Band& Report::addBand(BandKind kind, const QString& name) {
  bands_.push_back(std::make_unique<Band>(*this, kind, name));
  return *bands_.back();
}

StringsBand& Report::addStringsBand(const QString& name, StringsBand* master) {
  // The limit is on the master's level, as the new band would be one deeper.
  if (master && master->level() >= StringsBand::kMaxLevels)
    throw std::invalid_argument("strings bands nest at most five levels deep");
  auto b = std::make_unique<StringsBand>(*this, name, master);
  StringsBand& ref = *b;
  bands_.push_back(std::move(b));
  return ref;
}

// Looks through each band and its chain of children and returns the first match, or null.
Band* Report::band(const QString& name) const {
  for (const auto& b : bands_)
    for (Band* c = b.get(); c; c = c->childBand())
      if (c->name() == name) return c;
  return nullptr;
}

int Report::pageNumber() const { return run_ ? run_->pageNumber() : 0; }

int Report::spaceLeft() const {
  if (run_) return run_->spaceLeft();
  return pageSizePixels().height() - mmToPixels(bottomMarginMm) - contentRect().top();
}

void Report::newColumn() {
  if (run_) run_->newColumn();
}

// Only flags are set, so this returns at once and the run stops at its next check. Pages already
// laid out stay.
void Report::cancel() {
  if (run_) run_->cancelled = true;
  printer_->cancelled_ = true;
}

bool Report::prepare(bool showPreview) {
  ReportPrinter& pr = *printer_;
  // A click handled between two pages can lead back here, and the layout in progress must not lose
  // its page list.
  if (pr.busy_) return false;
  pr.pages_.clear();
  pr.tell(0);  // a preview still showing the old pages lets go of them
  pr.finished_ = false;
  pr.cancelled_ = false;
  target_ = Target::Preview;
  filter_ = nullptr;
  if (showPreview) {
    pr.showingPreview_ = true;
    // The preview opens before the layout starts, so it can show the pages as they come. Without a
    // registered factory the built-in host is used.
    const PreviewFactory& f = previewFactory();
    if (f)
      f(pr);
    else
      defaultPreviewHost().show(pr);
  }
  pr.busy_ = true;
  bool ok = false;
  // A beforePrint that returns false stops the report before any page is made, and the result is
  // false.
  if (!beforePrint || beforePrint(*this)) {
    PictureSink sink(pr.pages_, pageSizePixels(), [&pr](int n) {
      pr.tell(n);
      // The event loop turns between pages: a preview paints what is there and can cancel.
      QCoreApplication::processEvents();
    });
    LayoutRun run(*this, &sink, nullptr);
    // run_ points to an object on this stack frame, so it is cleared as soon as run() returns.
    // pageNumber(), spaceLeft(), newColumn() and cancel() reach the run through it.
    run_ = &run;
    ok = run.run();
    run_ = nullptr;
  }
  pr.busy_ = false;
  // Also set after a cancelled or declined run: it says that no more pages will come, not that all
  // are there.
  pr.finished_ = true;
  return ok;
}

// Works like prepare() but fills the caller's list, leaves the preview's pages alone and tells no
// listener. target_ holds the given target during beforePrint and the run, then goes back to
// Preview.
bool Report::render(Target target, std::vector<QPicture>& pages) {
  ReportPrinter& pr = *printer_;
  if (pr.busy_) return false;
  pages.clear();
  target_ = target;
  filter_ = nullptr;
  pr.busy_ = true;
  pr.cancelled_ = false;
  bool ok = false;
  if (!beforePrint || beforePrint(*this)) {
    PictureSink sink(pages, pageSizePixels(), nullptr);
    LayoutRun run(*this, &sink, nullptr);
    run_ = &run;
    ok = run.run();
    run_ = nullptr;
  }
  pr.busy_ = false;
  target_ = Target::Preview;
  return ok;
}

bool Report::printTo(QPagedPaintDevice& device) {
  // The pages are laid out for the printer first and then drawn scaled from 96 per inch to the
  // device, so what is printed is what render(Target::Printer) shows.
  std::vector<QPicture> pages;
  if (!render(Target::Printer, pages)) return false;
  // No page is a success, and the device is left untouched.
  if (pages.empty()) return true;
  // The device gets no margins, as the pictures are whole pages with the margins already in them.
  device.setPageLayout(QPageLayout(paper, orientation, QMarginsF(0, 0, 0, 0)));
  QPainter p;
  if (!p.begin(&device)) return false;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // begin() opens the first page, so a new one is asked for only from the second on.
    if (i > 0 && !device.newPage()) return false;
    // Without the reset each page would be scaled on top of the one before.
    p.resetTransform();
    p.scale(device.logicalDpiX() / kPixelsPerInch, device.logicalDpiY() / kPixelsPerInch);
    p.drawPicture(0, 0, pages[i]);
  }
  return p.end();
}

bool Report::print() {
  const QString name = printer_->printerName();
  if (name.isEmpty()) {
    // The PDF stand-in, written into its file only when whole.
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(pdfOutputFile(documentName));
    pdf.setDocName(documentName);
    PrintDevice device(pdf);
    // finish() is reached only when all pages were drawn, so a cancelled or failed print does not
    // replace an earlier file.
    return printTo(device.get()) && device.finish();
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setPrinterName(name);
  // The origin is the paper's corner, since the pictures bring their own margins.
  printer.setFullPage(true);
  if (!printer.isValid()) return false;
  return printTo(printer);
}

bool Report::exportTo(ExportFilter& filter) {
  ReportPrinter& pr = *printer_;
  if (pr.busy_) return false;
  target_ = Target::Export;
  filter_ = &filter;
  pr.busy_ = true;
  pr.cancelled_ = false;
  // A filter whose begin() fails gets no further call, not even end().
  bool ok = filter.begin(*this);
  if (ok) {
    if (!beforePrint || beforePrint(*this)) {
      LayoutRun run(*this, nullptr, &filter);
      run_ = &run;
      ok = run.run();
      run_ = nullptr;
    }
    // end() stands first, so that it is called after a cancelled run too and learns of it from its
    // argument.
    ok = filter.end(ok) && ok;
  }
  filter_ = nullptr;
  target_ = Target::Preview;
  pr.busy_ = false;
  return ok;
}

// --- printer object ---------------------------------------------------------------------------

ReportPrinter::ReportPrinter(Report& report) : report_(report) {}

ReportPrinter::~ReportPrinter() {
  // Whoever still shows these pages lets go of them.
  auto listeners = std::move(listeners_);
  // The list was moved away first, so a listener that calls removeListener() now does not change
  // the list being walked. The -1 means that the pages are going, unlike a count of 0.
  for (auto& l : listeners) l.second(-1);
}

QSize ReportPrinter::pageSize() const { return report_.pageSizePixels(); }

QImage ReportPrinter::pageImage(int index, double scale) const {
  const QSize s = pageSize();
  QImage img(static_cast<int>(std::lround(s.width() * scale)), static_cast<int>(std::lround(s.height() * scale)),
             QImage::Format_RGB32);
  // A new QImage holds undefined pixels. With the fill, an index out of range gives a blank white
  // page.
  img.fill(Qt::white);
  if (index < 0 || index >= pageCount()) return img;
  QPainter p(&img);
  p.scale(scale, scale);
  p.drawPicture(0, 0, page(index));
  return img;
}

// The default printer is put in front and the chosen one at the end when the system does not list
// them, so printerIndex() finds the name in use.
QStringList ReportPrinter::printerNames() const {
  QStringList names = QPrinterInfo::availablePrinterNames();
  const QString d = defaultPrinterName();
  if (!d.isEmpty() && !names.contains(d)) names.prepend(d);
  if (!printerName_.isEmpty() && !names.contains(printerName_)) names.append(printerName_);
  return names;
}

QString ReportPrinter::printerName() const { return printerName_.isEmpty() ? defaultPrinterName() : printerName_; }

int ReportPrinter::printerIndex() const {
  const QString n = printerName();
  return n.isEmpty() ? -1 : static_cast<int>(printerNames().indexOf(n));
}

void ReportPrinter::cancel() { report_.cancel(); }

void ReportPrinter::closePreview(const void*) { showingPreview_ = false; }

// Returns true once no run is busy. When the time is up it cancels and returns false with busy_
// still set; the run ends only after control gets back to it, so the caller must return before
// trying again.
bool ReportPrinter::waitUntilIdle(int maxMilliseconds) {
  if (!busy_) return true;
  QElapsedTimer t;
  t.start();
  QTimer tick;  // wakes the wait now and then, so the bound is kept without events
  tick.start(10);
  while (busy_ && t.elapsed() < maxMilliseconds) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (!busy_) return true;
  report_.cancel();
  return false;
}

int ReportPrinter::addPageListener(std::function<void(int)> f) {
  listeners_.emplace_back(nextListener_, std::move(f));
  // Numbers only count up, so an old id cannot remove a newer listener.
  return nextListener_++;
}

void ReportPrinter::removeListener(int id) {
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void ReportPrinter::tell(int count) {
  // A listener may remove itself (or another) while it is told: work on a copy of the ids.
  std::vector<int> ids;
  for (const auto& l : listeners_) ids.push_back(l.first);
  for (int id : ids) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; });
    if (it == listeners_.end()) continue;
    // The copy keeps the function alive while it runs, even if it removes itself. Listeners added
    // meanwhile are first told at the next call.
    auto f = it->second;
    f(count);
  }
}

// --- default printer, preview factory ---------------------------------------------------------

QString defaultPrinterName() {
  // A function that is set decides alone: when it returns an empty name there is no default
  // printer, and the system is not asked.
  if (defaultPrinterFn()) return defaultPrinterFn()();
  return QPrinterInfo::defaultPrinterName();
}

bool hasDefaultPrinter() { return !defaultPrinterName().isEmpty(); }

void setDefaultPrinterFunction(std::function<QString()> f) { defaultPrinterFn() = std::move(f); }

// The file name matters only when there is no default printer. Null is returned when there is
// neither, or when the printer is not valid.
std::unique_ptr<QPrinter> makeDefaultPrinter(const QString& pdfFile) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  const QString name = defaultPrinterName();
  if (!name.isEmpty()) {
    printer->setPrinterName(name);
  } else {
    if (pdfFile.isEmpty()) return nullptr;
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdfFile);
  }
  printer->setFullPage(true);
  if (!printer->isValid()) return nullptr;
  return printer;
}

QString pdfOutputFile(const QString& documentName) {
  const QString dir = QString::fromStdString((qx::dataDir() / "printed").string());
  // Asking for the name also creates the folder, so canPrint() can test it even before the first
  // print.
  QDir().mkpath(dir);
  QString name = documentName;
  // A slash would otherwise name a subfolder: "a/b" becomes "a_b.pdf".
  name.replace(u'/', u'_');
  return dir + u'/' + name + QStringLiteral(".pdf");
}

bool canPrint() {
  if (hasDefaultPrinter()) return true;
  // The name only serves to get the folder; no such file is written.
  const QFileInfo folder(QFileInfo(pdfOutputFile(QStringLiteral("x"))).absolutePath());
  return folder.isDir() && folder.isWritable();
}

// Setting an empty factory brings back the built-in preview.
void setPreviewFactory(PreviewFactory f) { registeredFactory() = std::move(f); }

const PreviewFactory& previewFactory() { return registeredFactory(); }

}  // namespace qx::report
