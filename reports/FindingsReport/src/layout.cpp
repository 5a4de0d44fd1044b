// The printed form of the diagnostic report: its bands, their handlers and the page keeping of
// the shop blocks.
#include "FindingsReport/FindingsReport.h"

#include "qxfw/registry.h"

namespace findingsreport {

// The width in %02d is a minimum, so a four-digit year is printed whole: 5 March 2024 at 7:09
// gives "05.03.2024   07:09".
QString CreationText(const SYSTEMTIME& t) {
  return QString::asprintf("%02d.%02d.%02d   %02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
}

QString PeriodText(const SYSTEMTIME& from, const SYSTEMTIME& to) {
  // Only the calendar day is compared. A period from 08:00 to 17:00 of one day prints a single
  // date, while one from 23:00 to 01:00 prints two.
  if (from.wYear == to.wYear && from.wMonth == to.wMonth && from.wDay == to.wDay)
    return QString::asprintf("%02d.%02d.%02d", to.wDay, to.wMonth, to.wYear);
  return QString::asprintf("%02d.%02d.%02d  -  %02d.%02d.%02d", from.wDay, from.wMonth, from.wYear, to.wDay,
                           to.wMonth, to.wYear);
}

namespace {

using qx::report::Band;
using qx::report::BandKind;
using qx::report::Frame;
using qx::report::Label;
using qx::report::mmToPixels;

// The four values are converted to whole pixels one by one, so a right edge can differ by a pixel
// from the converted sum of left and width.
QRect mmRect(double left, double top, double width, double height) {
  return QRect(mmToPixels(left), mmToPixels(top), mmToPixels(width), mmToPixels(height));
}

QFont arial(int pt, bool bold = false, bool underline = false) {
  QFont f(QStringLiteral("Arial"), pt);
  f.setBold(bold);
  f.setUnderline(underline);
  return f;
}

// The constructor keeps the addresses of some returned labels in Impl for the handlers to fill, so
// those labels must stay in their bands as long as the form lives. The font set here is regular;
// callers that need bold or underline replace labelFont afterwards.
Label& label(Band& b, const QString& name, const QString& caption, QRect geometry, int pt,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
  Label& l = b.add<Label>(name);
  l.caption = caption;
  l.geometry = geometry;
  l.labelFont = arial(pt);
  l.alignment = align;
  return l;
}

// The line takes the band's height at the time of the call, so the height has to be set before.
// The box is three pixels wide and centred on xMm: a position of pixel 100 covers 99 to 101.
void rule(Band& b, double xMm) {
  auto& s = b.add<qx::report::Shape>();
  s.kind = qx::report::Shape::Kind::VerticalLine;
  s.geometry = QRect(mmToPixels(xMm) - 1, 0, 3, b.height);
}

// Column lefts and widths in millimetres; the rules between them.
constexpr double kColLeft[6] = {0.53, 21.17, 50.27, 74.08, 197.38, 223.52};
constexpr double kColWidth[6] = {19.05, 27.94, 22.23, 120.65, 24.61, 52.92};
// Each rule stands just left of the next column, such as 19.26 before 21.17, so a moved column
// needs its rule moved too. The last column ends at 223.52 + 52.92 = 276.44 mm, inside the 277 mm
// that A4 landscape leaves between margins of 10 mm.
constexpr double kRules[5] = {19.26, 48.68, 71.75, 195.37, 221.62};

}  // namespace

// The state shared by the print handlers: the elements they fill, the shops of the current run and
// the block heights that one pass records and a later one reads.
struct TFindingsReportForm::Impl {
  // Not owned. The handlers read the model during every run and shops points into it, so it must
  // outlive the last run of the form.
  const TCommonReportData* data = nullptr;
  bool measuring = false;
  // One height in pixels per shop, in the order of the shop line's items. The list is cleared only
  // when a measuring run starts, so it survives into the final passes.
  std::vector<int> heights;
  // Index of the height that belongs to the next shop line of a final pass; it returns to 0 at the
  // start of each run.
  size_t nextHeight = 0;
  int footerHeight = 0;
  int pageCount = 0;
  QString coverageAll, coverageAlarmed;

  qx::report::StringsBand* shopLine = nullptr;
  qx::report::StringsBand* unitRow = nullptr;
  Band* header = nullptr;
  Band* spacer = nullptr;
  Band* axis = nullptr;
  Band* closing = nullptr;
  Label* rootName = nullptr;
  Label* created = nullptr;
  Label* period = nullptr;
  Label* coverage = nullptr;
  Label* shopName = nullptr;
  Label* type = nullptr;
  Label* hours = nullptr;
  Label* marks = nullptr;
  Label* recommendation = nullptr;
  qx::report::Image* statePicture = nullptr;
  qx::report::Image* axisPicture = nullptr;
  qx::report::Shape* legendBox = nullptr;
  Label* pageNumber = nullptr;
  Label* countCaption = nullptr;
  Label* count = nullptr;

  std::vector<const TShopData*> shops;  // by the shop line's items
  // Null while the shop line has no current item, so callers test the result or rely on lastUnit.
  const TShopData* shop() const {
    const int i = shopLine->currentIndex();
    return i >= 0 && static_cast<size_t>(i) < shops.size() ? shops[static_cast<size_t>(i)] : nullptr;
  }
  // The row's index is looked up in the current shop, which works because the row's items are
  // filled from that shop's units in the same order.
  const TAgregatData* unit() const {
    const TShopData* s = shop();
    const int i = unitRow->currentIndex();
    return s && i >= 0 && static_cast<size_t>(i) < s->units.size() ? s->units[static_cast<size_t>(i)].get() : nullptr;
  }
  // True only with a current shop and unit: of three units, index 2 gives 2 + 1 == 3. A true
  // result therefore also allows shop() to be dereferenced.
  bool lastUnit() const {
    const TShopData* s = shop();
    return s && unit() && static_cast<size_t>(unitRow->currentIndex()) + 1 == s->units.size();
  }
};

// Builds the bands once and attaches handlers that fill them from the model on every run. The
// handlers capture this, so the form must stay at its address while it is in use.
TFindingsReportForm::TFindingsReportForm(const TCommonReportData* data, bool measuring)
    : d_(std::make_unique<Impl>()) {
  Impl& d = *d_;
  d.data = data;
  d.measuring = measuring;
  qx::report::Report& r = report_;
  r.paper = QPageSize(QPageSize::A4);
  r.orientation = QPageLayout::Landscape;
  r.leftMarginMm = r.topMarginMm = r.rightMarginMm = r.bottomMarginMm = 10;
  r.defaultFont = arial(10);
  r.printFirstPageHeader = true;
  r.printLastPageFooter = true;
  r.printIfEmpty = false;
  // The full band width in pixels, read after paper, orientation and margins are set. The
  // millimetre positions below count on the same page: 160 + 117 and 215 + 62 both end at 277.
  const int width = r.bandWidth();
  d.coverageAll = arText(IDS_COVERAGE_ALL);
  d.coverageAlarmed = arText(IDS_COVERAGE_ALARMED);

  // Title block.
  Band& title = r.addBand(BandKind::Title, QStringLiteral("Title"));
  title.height = mmToPixels(30.69);
  label(title, QStringLiteral("SystemTitle"), arText(13500), QRect(0, 0, width, mmToPixels(5)), 10,
        Qt::AlignHCenter | Qt::AlignTop);
  auto& rootBox = title.add<qx::report::Shape>(QStringLiteral("RootBox"));
  rootBox.penWidth = 3;
  rootBox.geometry = mmRect(70, 5, 137, 8);
  d.rootName = &label(title, QStringLiteral("RootName"), {}, mmRect(71, 6, 135, 6), 14, Qt::AlignCenter);
  // Right-aligned up to the band's right side; its box reaches left to the period's end, so the
  // English title fits it too.
  label(title, QStringLiteral("ReportTitle"), arText(13501), mmRect(160, 14, 117, 9), 22,
        Qt::AlignRight | Qt::AlignVCenter);
  d.coverage = &label(title, QStringLiteral("Coverage"), {}, mmRect(0, 14, 120, 5), 10);
  d.coverage->labelFont = arial(10, false, true);
  Label& contents = label(title, QStringLiteral("Contents"), arText(13503), mmRect(0, 9, 60, 5), 10);
  contents.enabled = false;
  label(title, QStringLiteral("SourceCaption"), arText(13502), mmRect(0, 19, 100, 5), 10);
  d.period = &label(title, QStringLiteral("Period"), {}, mmRect(100, 19, 60, 5), 10);
  d.period->labelFont = arial(10, false, true);
  // One line above and one below the creation caption and time, which take up 1.5 to 10 mm.
  for (double y : {0.5, 10.5}) {
    auto& dash = title.add<qx::report::Shape>();
    dash.kind = qx::report::Shape::Kind::HorizontalLine;
    dash.penColor = QColor(128, 128, 128);
    dash.geometry = mmRect(215, y, 62, 1);
  }
  label(title, QStringLiteral("CreatedCaption"), arText(13508), mmRect(215, 1.5, 62, 4), 10, Qt::AlignRight);
  d.created = &label(title, QStringLiteral("Created"), {}, mmRect(215, 5.5, 62, 4.5), 10, Qt::AlignRight);
  label(title, QStringLiteral("Acknowledged"), arText(13504), mmRect(0, 24, 120, 6.5), 10);
  // The signature line and the captions under it, each a line of 10 pt high, end with the band.
  label(title, QStringLiteral("Engineer"), arText(13505) + QStringLiteral(" _______________/_________________/"),
        mmRect(160, 23.5, 117, 4), 10, Qt::AlignRight);
  label(title, QStringLiteral("Signature"), arText(13506), mmRect(215, 26.7, 25, 4), 10);
  label(title, QStringLiteral("Name"), arText(13507), mmRect(245, 26.7, 30, 4), 10);

  // The shop line with the column header and the spacer.
  d.shopLine = &r.addStringsBand(QStringLiteral("ShopLine"));
  Band& shop = *d.shopLine;
  shop.height = mmToPixels(5.82);
  // The framed bands leave out the bottom side, since the top side of the band that follows draws
  // it. The closing strip does this for the last one.
  shop.frame.sides = Frame::Top | Frame::Left | Frame::Right;
  auto& plantName = shop.add<qx::report::Expression>(QStringLiteral("PlantName"));
  plantName.kind = qx::report::Expression::Kind::CurrentItem;
  // The items of the shop line carry the plant's name, one item per shop, so a plant with three
  // shops shows its name on three lines.
  plantName.source = d.shopLine;
  plantName.geometry = mmRect(1.59, 0, 123.83, 5.82);
  plantName.alignment = Qt::AlignCenter;
  plantName.labelFont = arial(12);
  d.shopName = &label(shop, QStringLiteral("ShopName"), {}, mmRect(128.59, 0, 140, 5.82), 12,
                      Qt::AlignLeft | Qt::AlignVCenter);
  d.header = &shop.child(QStringLiteral("ColumnHeader"));
  d.header->height = mmToPixels(6.88);
  d.header->frame.sides = Frame::Top | Frame::Left | Frame::Right;
  for (int i = 0; i < 6; ++i) {
    Label& caption = label(*d.header, QStringLiteral("Caption%1").arg(i), arText(13520 + static_cast<UINT>(i)),
                           mmRect(kColLeft[i], 0, kColWidth[i], 6.88), 10, Qt::AlignCenter);
    // The row holds one line: a caption wider than its column (English ones are) is set smaller
    // until it fits, rather than cut.
    for (double pt = 9.5; pt >= 7 && caption.textWidth() > caption.geometry.width(); pt -= 0.5) {
      // The width is tested before each step, so the first size that fits is kept. The sizes go
      // down from 9.5 to 7 in half points; a caption still too wide at 7 stays at 7.
      QFont f = arial(10);
      f.setPointSizeF(pt);
      caption.labelFont = f;
    }
  }
  for (double x : kRules) rule(*d.header, x);
  d.spacer = &d.header->child(QStringLiteral("Spacer"));
  d.spacer->height = mmToPixels(0.79);

  // The unit rows with the time axis and the closing strip after the last of a shop.
  d.unitRow = &r.addStringsBand(QStringLiteral("UnitRow"), d.shopLine);
  Band& row = *d.unitRow;
  row.height = mmToPixels(14.82);
  row.frame.sides = Frame::Top | Frame::Left | Frame::Right;
  auto& unitName = row.add<qx::report::Expression>(QStringLiteral("UnitName"));
  unitName.kind = qx::report::Expression::Kind::CurrentItem;
  unitName.source = d.unitRow;
  unitName.geometry = mmRect(kColLeft[0], 0, kColWidth[0], 14.82);
  unitName.alignment = Qt::AlignCenter;
  d.type = &label(row, QStringLiteral("Type"), {}, mmRect(kColLeft[1], 0, kColWidth[1], 14.82), 10, Qt::AlignCenter);
  d.type->wordWrap = true;
  d.type->autoStretch = true;  // a longer text makes its row taller
  d.hours = &label(row, QStringLiteral("RunHours"), {}, mmRect(kColLeft[2], 0, kColWidth[2], 14.82), 10,
                   Qt::AlignCenter);
  d.statePicture = &row.add<qx::report::Image>(QStringLiteral("StatePicture"));
  // Centred in the row: (14.82 - 12.91) / 2 leaves about 0.96 mm above and below.
  d.statePicture->geometry = mmRect(kColLeft[3], (14.82 - 12.91) / 2, kColWidth[3], 12.91);
  d.marks = &label(row, QStringLiteral("Marks"), {}, mmRect(kColLeft[4], 0, kColWidth[4], 14.82), 10,
                   Qt::AlignCenter);
  d.recommendation = &label(row, QStringLiteral("Recommendation"), {},
                            mmRect(kColLeft[5], (14.82 - 13.76) / 2, kColWidth[5], 13.76), 10, Qt::AlignCenter);
  d.recommendation->wordWrap = true;
  d.recommendation->autoStretch = true;
  for (double x : kRules) rule(row, x);
  d.axis = &row.child(QStringLiteral("TimeAxis"));
  d.axis->height = mmToPixels(8.47);
  d.axis->frame.sides = Frame::Top | Frame::Left | Frame::Right;
  d.axisPicture = &d.axis->add<qx::report::Image>(QStringLiteral("AxisPicture"));
  // Left and width equal those of the state picture, and TPictureStyle gives both pictures the
  // same side margins. Changing only one of them would shift the axis marks against the states
  // above.
  d.axisPicture->geometry = mmRect(kColLeft[3], 0, kColWidth[3], 7.94);
  d.closing = &d.axis->child(QStringLiteral("ClosingStrip"));
  // Carries no content; its top side draws the bottom line of the shop's table.
  d.closing->height = mmToPixels(0.53);
  d.closing->frame.sides = Frame::Top;

  // The legend and the logo strip at the page bottom.
  Band& legend = r.addBand(BandKind::Summary, QStringLiteral("Legend"));
  legend.height = mmToPixels(12.96);
  label(legend, QStringLiteral("LegendCaption"), arText(13530), mmRect(0, 1, 60, 4), 10).labelFont = arial(10, true);
  label(legend, QStringLiteral("StatesCaption"), arText(13531), mmRect(0, 5, 50, 4), 10).labelFont = arial(10, true);
  label(legend, QStringLiteral("StatesLegend"), arText(13532), mmRect(50, 5, 227, 4), 10);
  label(legend, QStringLiteral("LevelsCaption"), arText(13533), mmRect(0, 9, 50, 4), 10).labelFont = arial(10, true);
  label(legend, QStringLiteral("LevelsLegend"), arText(13534), mmRect(50, 9, 130, 4), 10);
  d.legendBox = &legend.add<qx::report::Shape>(QStringLiteral("StoppedBox"));
  d.legendBox->geometry = mmRect(185, 9.8, 6, 2.5);
  label(legend, QStringLiteral("StoppedLegend"), arText(13535), mmRect(192, 9, 85, 4), 10);
  Band& logo = legend.child(QStringLiteral("LogoStrip"));
  logo.height = mmToPixels(12.44);
  logo.alignToBottom = true;
  auto& picture = logo.add<qx::report::Image>(QStringLiteral("Logo"));
  // In pixels, unlike the other elements of the strip, whose places are given in millimetres.
  picture.geometry = QRect(0, 0, 69, 47);
  picture.image = arLogo(TResLoader(kResourceLibrary).Language() == 1033);
  label(logo, QStringLiteral("Software"), arText(13536), mmRect(22, 2, 200, 4), 10);
  label(logo, QStringLiteral("Maker"), arText(13537), mmRect(22, 7, 200, 4), 10);

  // Page footer.
  Band& footer = r.addBand(BandKind::PageFooter, QStringLiteral("PageFooter"));
  footer.height = mmToPixels(4.50);
  label(footer, QStringLiteral("PageCaption"), arText(13538), mmRect(220, 0, 20, 4.5), 10, Qt::AlignRight);
  auto& page = footer.add<qx::report::Expression>(QStringLiteral("PageNumber"));
  page.kind = qx::report::Expression::Kind::PageNumber;
  page.geometry = mmRect(241, 0, 10, 4.5);
  d.pageNumber = &page;
  d.countCaption = &label(footer, QStringLiteral("CountCaption"), arText(13539), mmRect(251, 0, 10, 4.5), 10);
  d.count = &label(footer, QStringLiteral("PageCount"), {}, mmRect(262, 0, 15, 4.5), 10);

  // ---- handlers ----
  r.beforePrint = [this](qx::report::Report& rep) {
    // Runs at the start of every pass, so whatever the previous pass left is rebuilt or reset
    // here. Without a model the captions are empty and no shop is listed.
    Impl& d = *d_;
    const int frameWidth = rep.isPreview() ? 2 : 1;
    for (const auto& b : rep.bands())
      for (Band* c = b.get(); c; c = c->childBand()) c->frame.width = frameWidth;
    const TCommonReportData* m = d.data;
    d.rootName->caption = m ? m->rootName : QString();
    d.created->caption = m ? CreationText(m->created) : QString();
    d.period->caption = m ? PeriodText(m->from, m->to) : QString();
    d.coverage->caption = m && m->onlyAlarmed ? d.coverageAlarmed : d.coverageAll;
    // Items and shops are cleared and filled together, because shop() uses the item index for
    // both.
    d.shopLine->items.clear();
    d.shops.clear();
    if (m)
      for (const auto& plant : m->plants)
        for (const auto& s : plant->shops) {
          d.shopLine->items.push_back({plant->name, {}});
          d.shops.push_back(s.get());
        }
    if (d.measuring) d.heights.clear();
    d.nextHeight = 0;
    // Summed anew from the enabled footer bands, as the space left on a page is compared with it
    // when a shop block is placed.
    d.footerHeight = 0;
    for (const auto& b : rep.bands())
      if (b->kind() == BandKind::PageFooter)
        for (Band* c = b.get(); c; c = c->childBand())
          if (c->enabled) d.footerHeight += c->height;
    return true;
  };

  d.shopLine->beforePrint = [this](Band&, bool& print) {
    Impl& d = *d_;
    const TShopData* s = d.shop();
    d.shopName->caption = s ? s->name : QString();
    const bool any = s && !s->units.empty();
    // A shop without units prints neither its line nor the column header, time axis or closing
    // strip.
    d.header->enabled = d.axis->enabled = d.closing->enabled = any;
    d.spacer->enabled = false;
    if (!any) print = false;
    // A shop block that does not fit above the footer starts on a new page.
    if (!d.measuring && d.nextHeight < d.heights.size()) {
      // The index moves on even when the line is not printed, matching the measuring pass, which
      // records a height without looking at the printed flag. Otherwise later shops would get
      // their neighbour's height.
      const int needed = d.heights[d.nextHeight++];
      // With 460 pixels left, a footer of 30 and a block of 500, 430 is below 500 and the block
      // moves to a new page.
      const int space = report_.spaceLeft() - d.footerHeight;
      // On a page still empty the block starts where it is and breaks as it goes.
      const int emptyPage = report_.pageSizePixels().height() - mmToPixels(report_.bottomMarginMm) -
                            report_.contentRect().top();
      if (print && space < needed && report_.spaceLeft() < emptyPage) report_.newColumn();
    }
  };
  d.shopLine->afterPrint = [this](Band& b, bool) {
    Impl& d = *d_;
    // The rows are refilled for each shop once its line is done, so units of the previous shop
    // cannot appear under this one.
    d.unitRow->items.clear();
    if (const TShopData* s = d.shop())
      for (const auto& u : s->units) d.unitRow->items.push_back({u->name, {}});
    // Opens this shop's entry with the height of its line; blockPart adds the other bands to the
    // same entry, so the line has to be finished before them.
    if (d.measuring) d.heights.push_back(b.printedHeight());
  };

  d.unitRow->beforePrint = [this](Band&, bool&) {
    Impl& d = *d_;
    const TAgregatData* u = d.unit();
    if (!u) return;
    d.type->caption = u->type;
    d.hours->caption = u->runHours;
    // The alarm mark comes first: both marks give "A B", a warning alone gives a blank and "B".
    d.marks->caption = u->alarmMark + u' ' + u->warningMark;
    d.recommendation->caption = u->recommendation;
    // Drawn at the pixel size of its place in the row, so a changed geometry also changes the
    // drawing.
    d.statePicture->image = DrawStatePicture(*u, d.statePicture->geometry.size());
  };
  d.axis->beforePrint = [this](Band&, bool& print) {
    Impl& d = *d_;
    // One axis serves all rows of a shop, so it is printed under the last of them only.
    print = d.lastUnit();
    if (print) d.axisPicture->image = DrawAxisPicture(*d.shop(), d.axisPicture->geometry.size());
  };
  d.closing->beforePrint = [this](Band&, bool& print) { print = d_->lastUnit(); };
  // Shared by the bands of a shop block after its line.
  auto blockPart = [this](Band& b, bool printed) {
    Impl& d = *d_;
    // Keeps axis and closing strip switched off between the rows and on after the last. With no
    // current unit, the values set by the shop line stand.
    if (d.unit()) d.axis->enabled = d.closing->enabled = d.lastUnit();
    // Adds the printed height, since wrapped text can stretch a row. For example, a line of 22, a
    // header of 26, two rows of 56, an axis of 32 and a strip of 2 make 194 pixels.
    if (d.measuring && printed && !d.heights.empty()) d.heights.back() += b.printedHeight();
  };
  for (Band* b : {static_cast<Band*>(d.unitRow), d.header, d.spacer, d.axis, d.closing}) b->afterPrint = blockPart;

  // Uses the colour constant of the picture style, so that the legend follows a change made there.
  legend.beforePrint = [this](Band&, bool&) { d_->legendBox->brushColor = QColor::fromRgb(TPictureStyle::stoppedColor); };
  footer.beforePrint = [this](Band&, bool&) {
    Impl& d = *d_;
    d.count->caption = QString::number(d.pageCount);
    d.count->enabled = d.countCaption->enabled = d.pageCount > 0;
    // The number, the count caption (with its own blanks) and the count follow one another as
    // one line of text: "Страница 2 из 5".
    int left = d.pageNumber->geometry.left();
    for (Label* l : {static_cast<Label*>(d.pageNumber), d.countCaption, d.count}) {
      // The page number is an expression, not a fixed caption, so its text is formed here to be
      // measured.
      const QString text = l == d.pageNumber ? QString::number(report_.pageNumber()) : l->caption;
      l->geometry.moveLeft(left);
      // The box gets one spare pixel, but the next text starts right after the measured width:
      // from 900, widths of 8 and 25 put the three texts at 900, 908 and 933.
      l->geometry.setWidth(l->textWidth(text) + 1);
      left += l->textWidth(text);
    }
  };
}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
TFindingsReportForm::~TFindingsReportForm() = default;

bool TFindingsReportForm::measuring() const { return d_->measuring; }
// Switching measuring off keeps the recorded heights, so the next run can use them for its page
// breaks.
void TFindingsReportForm::setMeasuring(bool on) { d_->measuring = on; }
int TFindingsReportForm::pageCount() const { return d_->pageCount; }
// Takes effect when the next footer is printed; pages already laid out need another pass to show
// the count.
void TFindingsReportForm::setPageCount(int n) { d_->pageCount = n; }
const std::vector<int>& TFindingsReportForm::measuredHeights() const { return d_->heights; }

}  // namespace findingsreport
