// The printed form of the inspection report: a title block, a grey bar per plant and shop, per
// machine a header, its shaft speeds and the tables of point and formula lines, a closing block
// at the page bottom and a page footer.
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "inspreport.h"
#include "pages.h"
#include "qxfw/registry.h"

namespace pageviewers {

using qx::report::Band;
using qx::report::BandKind;
using qx::report::Expression;
using qx::report::Frame;
using qx::report::Label;
using qx::report::Report;
using qx::report::Shape;
using qx::report::StringsBand;

namespace {

// Texts of the layout.
enum : UINT {
  // These values are the ids handed to resText(). The column headings 16053 to 16062 have no names
  // here; headings() uses them as plain numbers.
  IDS_REPORT_CREATED = 16040,
  IDS_TOOK_NOTICE = 16041,
  IDS_SIGNATURE = 16042,
  IDS_NAME = 16043,
  IDS_REPORT_NAME = 16044,
  IDS_BASIS_1 = 16045,
  IDS_BASIS_2 = 16046,
  IDS_BASIS_3 = 16047,
  IDS_BASIS_3_DAY = 16048,
  IDS_ALL_POINTS = 16049,
  IDS_ALARM_POINTS = 16050,
  IDS_FUNDAMENTALS = 16051,
  IDS_POINT_CODE = 16052,
  IDS_SOFTWARE = 16063,
  IDS_MAKER = 16064,
  IDS_PAGE = 16065,
  IDS_MACHINE_LEAD = 16066,
  IDS_TABLE_INTERVAL = 16067,
  IDS_TABLE_DAY = 16068,
  IDS_WARNING_MARK = 17525,
  IDS_ELEMENT = 17605,
  IDS_MEASUREMENT_POINTS = 17606,
  IDS_FORMULAS = 17607,
};

// The alpha byte is zero, but QColor::fromRgb() ignores it and gives an opaque colour.
constexpr QRgb kGrey = 0xF0F0F0;

// Columns of a point or formula line: x and width.
struct Column {
  int x, width;
};
// The columns fill a row 1047 wide, with a separator in each gap: kCode ends at 89, its line is at
// 92 and kParam starts at 96. Moving a column means moving its neighbours' separators in
// kSeparators and the shaded area in line() as well.
constexpr Column kCode{4, 85}, kParam{96, 294}, kValue{399, 76}, kUnit{483, 59}, kMark{555, 72}, kDays{635, 66},
    kWarn{705, 70}, kAlarm{781, 73}, kAbs{858, 86}, kRel{947, 97};
// The vertical lines between the columns.
constexpr int kSeparators[] = {92, 395, 479, 551, 631, 702, 778, 855, 944};

QFont font(int pointSize, bool bold = false, const QString& family = QStringLiteral("Times New Roman")) {
  QFont f(family, pointSize);
  f.setBold(bold);
  return f;
}

Label& label(Band& b, const char* name, const QString& caption, QRect geometry, int pointSize, bool bold = false,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  Label& l = b.add<Label>(QString::fromLatin1(name));
  l.caption = caption;
  l.geometry = geometry;
  l.labelFont = font(pointSize, bold);
  l.alignment = align;
  return l;
}

// The line is 3 wide and centred on x, so x = 92 covers 91 to 93. It runs to the bottom of the
// band, so the band's height must be set before this is called.
Shape& vline(Band& b, int x, int top = 0) {
  Shape& s = b.add<Shape>();
  s.kind = Shape::Kind::VerticalLine;
  s.geometry = QRect(x - 1, top, 3, b.height - top);
  return s;
}

bool sameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wDay == b.wDay && a.wMonth == b.wMonth && a.wYear == b.wYear;
}

// Nothing checks the type behind the void pointer: T must be what was stored in that band, which
// is TShopData for shops, TAgregatData for machines and TInspDataItem for points and formulas.
// Gives null when the band has no current item.
template <class T>
T* objectOf(const StringsBand& b) {
  const qx::report::StringsItem* item = b.currentItem();
  return item ? static_cast<T*>(item->object.value<void*>()) : nullptr;
}

// The variant holds a bare pointer and owns nothing, so the report data must stay alive for as
// long as the bands are printed. The const is dropped because the variant stores a plain void
// pointer.
QVariant objectVariant(const void* p) { return QVariant::fromValue(const_cast<void*>(p)); }

}  // namespace

// Holds the bands and the callbacks that feed them. build() makes the fixed layout once;
// beforeReport() prepares each run and lists the shops; after that each master band's afterPrint
// fills the items of the bands below it. The callbacks capture this, so the object must stay at
// its address while the report can still run.
struct TInspPreviewForm::Impl {
  const TCommonReportData* data;
  Report& r;
  // Running totals of the headers last printed. Each is restarted by its master band and raised by
  // the child bands after it, and the next shop or machine uses them to judge whether its headers
  // still fit on the page.
  double shopHeaderHeight = 0;
  double machineHeaderHeight = 0;
  bool shopBandOff = false;  // the first shop's bar follows the title block directly
  // Loaded once by build(); beforeReport() and machineHeader() then pick among them.
  QString basis1, basis2, basis3, basis3Day, allPoints, alarmPoints, machineLead, tableInterval, tableDay;

  Band *title, *child1, *child2, *child6, *child3, *child4, *child5, *child8, *summary, *closing, *footer;
  StringsBand *shops, *machines, *points, *formulaHead, *formulas;
  Label *lblTitle, *lblBasis, *lblPoints, *lblCreated;
  Label *lblLead, *lblShop, *lblSep, *lblMachine, *lblTable, *lblDates;
  Shape* headerShape;
  Label* speeds[3];
  qx::report::Image* logo;

  // The controls of one line.
  struct Line {
    // Takes its text from the band's current item, which is the group name, so fillLine() only
    // switches it on or off.
    Expression* code;
    Shape* background;
    Shape* bottom;
    Label *param, *value, *unit, *mark, *days, *warn, *alarm, *abs, *rel;
  } pointLine{}, formulaLine{};

  Impl(const TCommonReportData* d, Report& report) : data(d), r(report) {}

  // Builds the two-level heading of a table. The six left columns take the full height, while the
  // four level columns share one heading above their own names and marks. The band's height must
  // be set first, since the cells and separators are measured from it.
  void headings(Band& b, UINT firstHeading) {
    const int top = 2, h = b.height - 4;
    auto head = [&](const char* name, UINT id, Column c, int y, int hh) {
      Label& l = label(b, name, resText(id), QRect(c.x, y, c.width, hh), 10, true, Qt::AlignCenter);
      l.wordWrap = true;
    };
    head("Code", firstHeading, kCode, top, h);
    head("Param", 16053, kParam, top, h);
    head("Value", 16054, kValue, top, h);
    head("Unit", 16055, kUnit, top, h);
    head("Mark", 16056, kMark, top, h);
    head("Days", 16057, kDays, top, h);
    // Reaches from the left of kWarn to the right edge of kRel: 705 to 1044.
    Label& levels = label(b, "Levels", resText(16058), QRect(kWarn.x, top, 1044 - kWarn.x, 18), 10, true, Qt::AlignCenter);
    (void)levels;
    const Column sub[] = {kWarn, kAlarm, kAbs, kRel};
    const UINT subIds[] = {16059, 16060, 16061, 16062};
    const QString marks[] = {resText(IDS_WARNING_MARK), QStringLiteral("(\u0391)"), QStringLiteral("(\u0394)"),
                             QStringLiteral("(\u03B4)")};
    for (int i = 0; i < 4; ++i) {
      label(b, "Sub", resText(subIds[i]), QRect(sub[i].x, 22, sub[i].width, 13), 9, true, Qt::AlignCenter);
      label(b, "SubMark", marks[i], QRect(sub[i].x, 35, sub[i].width, 13), 9, true, Qt::AlignCenter);
    }
    // Starts at 702, on the separator left of kWarn, and ends at 1047, the right edge of the row.
    Shape& across = b.add<Shape>();
    across.kind = Shape::Kind::HorizontalLine;
    across.geometry = QRect(kWarn.x - 3, 19, 1047 - kWarn.x + 3, 3);
    // The lines between the level columns start below the common heading, not through it.
    for (int x : kSeparators) vline(b, x, x > kWarn.x ? 20 : 0);
  }

  // Creates the controls of one row, which is reused for every item: fillLine() rewrites them
  // before each print. The separators take their length from the band, so its height must already
  // be set.
  Line line(StringsBand& b) {
    Line l{};
    l.background = &b.add<Shape>(QStringLiteral("AlarmBkgrnd"));
    // Covers the value, unit and mark columns, from the separator at 395 to the one at 631.
    // fillLine() colours it by alarm state.
    l.background->geometry = QRect(395, 0, 238, 15);
    l.code = &b.add<Expression>(QStringLiteral("Code"));
    l.code->kind = Expression::Kind::CurrentItem;
    l.code->source = &b;
    l.code->geometry = QRect(kCode.x, 0, kCode.width, 16);
    l.code->alignment = Qt::AlignCenter;
    l.code->labelFont = font(10);
    auto cell = [&](const char* name, Column c, Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
      return &label(b, name, QString(), QRect(c.x, 0, c.width, 16), 10, false, a);
    };
    l.param = cell("ParamName", kParam);
    l.value = cell("ParamValue", kValue, Qt::AlignCenter);
    l.unit = cell("ParamMeas", kUnit, Qt::AlignCenter);
    l.mark = cell("CurrAlarmLevel", kMark, Qt::AlignCenter);
    l.days = cell("DayBeforeAlarm", kDays, Qt::AlignCenter);
    l.warn = cell("WarnLevel", kWarn, Qt::AlignCenter);
    l.alarm = cell("AlarmLevel", kAlarm, Qt::AlignCenter);
    l.abs = cell("AbsLevel", kAbs, Qt::AlignCenter);
    l.rel = cell("RelLevel", kRel, Qt::AlignCenter);
    for (int x : kSeparators) vline(b, x);
    // The line under the row: across the whole row after a group's last line; otherwise only
    // right of the code column, so that the group's code stands in one cell.
    l.bottom = &b.add<Shape>(QStringLiteral("CodeBottomLine"));
    // No geometry is set here, because it depends on whether the row ends its group; fillLine()
    // sets it for each row.
    l.bottom->kind = Shape::Kind::HorizontalLine;
    return l;
  }

  // Runs from the band's beforePrint, once the current item is known. Every caption is set anew,
  // because the same controls carried the previous row.
  void fillLine(Line& l, StringsBand& b) {
    const TInspDataItem* item = objectOf<TInspDataItem>(b);
    if (!item) return;
    // The code is printed on the first line of its group and left out on the rest.
    l.code->enabled = item->firstOfGroup;
    // A group ends where the next item starts a new one or the list runs out. With firstOfGroup
    // true, false, true, row 0 gets the short line from 92 and rows 1 and 2 the full line from 0.
    // The next item's object is read directly, so each item in these bands must carry one.
    const int next = b.currentIndex() + 1;
    const bool lastOfGroup = next >= static_cast<int>(b.items.size()) ||
                             static_cast<TInspDataItem*>(b.items[static_cast<size_t>(next)].object.value<void*>())->firstOfGroup;
    const int from = lastOfGroup ? 0 : kSeparators[0];
    l.bottom->geometry = QRect(from, b.height - 3, 1047 - from, 3);
    l.param->caption = item->paramName;
    l.value->caption = inspValueText(*item);
    l.unit->caption = item->unit;
    l.warn->caption = item->warningLevel;
    l.alarm->caption = item->alarmLevel;
    l.abs->caption = item->absChange;
    l.rel->caption = item->relChange;
    l.mark->caption = inspAlarmMark(item->alarmState);
    // Pen and brush share the colour, so the shaded area shows no border of its own.
    const QColor bg = QColor::fromRgb(inspAlarmBackground(item->alarmState));
    l.background->brushColor = bg;
    l.background->penColor = bg;
    l.days->caption = inspDaysBeforeFailure(*item);
  }

  // Switches everything below a shop's spacer, including child2, the bar with its name, so a shop
  // without machines prints no bar either.
  void setMachineBandsEnabled(bool on) {
    for (Band* b : {child2, static_cast<Band*>(machines), child6, child3, child4, child5, static_cast<Band*>(points),
                    static_cast<Band*>(formulaHead), child8, static_cast<Band*>(formulas)})
      b->enabled = on;
  }

  void build();
  void beforeReport();
  void machineHeader();
};

// Runs once, from the constructor. Masters are made before their details and parents before their
// children, as each is passed to or called for the next. Captions that depend on the data stay
// empty here and are filled while printing.
void TInspPreviewForm::Impl::build() {
  r.orientation = QPageLayout::Landscape;
  r.leftMarginMm = r.topMarginMm = r.rightMarginMm = r.bottomMarginMm = 10;
  r.defaultFont = font(10);
  r.printFirstPageHeader = true;
  r.printLastPageFooter = true;
  // Lets a run with no shops still give a page with the title block.
  r.printIfEmpty = true;

  title = &r.addBand(BandKind::Title, QStringLiteral("TitleBand1"));
  title->height = 30;
  title->frame.sides = Frame::All;
  lblTitle = &label(*title, "QRLabel1", QString(), QRect(0, 5, 1047, 20), 10, false, Qt::AlignCenter);

  child1 = &title->child(QStringLiteral("QRChildBand1"));
  child1->height = 91;
  label(*child1, "QRLabel2", resText(IDS_REPORT_NAME), QRect(8, 6, 560, 22), 12, true);
  lblBasis = &label(*child1, "QRLabel3", QString(), QRect(8, 34, 620, 18), 10);
  lblPoints = &label(*child1, "QRLabel4", QString(), QRect(8, 56, 620, 18), 10);
  label(*child1, "QRLabel5", resText(IDS_REPORT_CREATED), QRect(660, 4, 120, 14), 8);
  lblCreated = &label(*child1, "QRCreateDate", QString(), QRect(785, 4, 250, 14), 8);
  label(*child1, "QRLabel9", resText(IDS_TOOK_NOTICE), QRect(660, 24, 380, 16), 10);
  label(*child1, "QRLabel25", QStringLiteral("______________________/________________________________/"),
        QRect(660, 52, 380, 16), 10);
  label(*child1, "QRLabel27", resText(IDS_SIGNATURE), QRect(700, 70, 120, 14), 8);
  label(*child1, "QRLabel22", resText(IDS_NAME), QRect(870, 70, 150, 14), 8);
  // Armed once the title block is done and cleared after the first shop's bar, so just the first
  // shop goes without the blank spacer.
  child1->afterPrint = [this](Band&, bool) { shopBandOff = true; };

  // This band has no controls: it is the blank gap of 26 above a shop's bar, which is the child
  // band child2.
  shops = &r.addStringsBand(QStringLiteral("QRStringsBand1"));
  shops->height = 26;
  shops->beforePrint = [this](Band&, bool& print) {
    // A shop starts on a new page when its own headers and one machine header would not fit. Fully
    // printed they come to 26 + 26 = 52 and 30 + 19 + 18 + 30 + 50 = 147, so less than 199 left
    // breaks the page. The gap is then dropped, as nothing stands above it. Both totals are zero
    // at the start of a run, so the first shop forces no break.
    if (shopHeaderHeight + machineHeaderHeight > r.spaceLeft()) {
      r.newColumn();
      print = false;
    }
    if (shopBandOff) print = false;
  };
  // Loads the shop's machines before the machine band runs. The printed flag is ignored on
  // purpose: the spacer may be held back while the shop itself still has to be printed.
  shops->afterPrint = [this](Band& b, bool) {
    machines->items.clear();
    const TShopData* shop = objectOf<TShopData>(*shops);
    setMachineBandsEnabled(shop && !shop->machines.empty());
    if (shop)
      for (const auto& m : shop->machines) machines->items.push_back({m->name, objectVariant(m.get())});
    formulaHead->items.clear();
    // One blank item is enough to make the formula heading run for a machine; with no item the
    // heading and the formula lines under it stay out.
    if (data->contents & 4) formulaHead->items.push_back({QString(), QVariant()});
    shopHeaderHeight = b.height;
  };

  child2 = &shops->child(QStringLiteral("QRChildBand2"));
  child2->height = 26;
  child2->frame.sides = Frame::All;
  child2->background = QColor::fromRgb(kGrey);
  auto& bar = child2->add<Expression>(QStringLiteral("QRExpr1"));
  bar.kind = Expression::Kind::CurrentItem;
  // The text is that of the shop's item, set in beforeReport(), so the bar names the plant as
  // well.
  bar.source = shops;
  bar.geometry = QRect(0, 4, 1047, 18);
  bar.alignment = Qt::AlignCenter;
  bar.labelFont = font(11, true);
  // The flag is cleared here rather than in the spacer's own callback, which must still see it set
  // for the first shop. The height counts only when the bar was really printed.
  child2->afterPrint = [this](Band& b, bool printed) {
    shopBandOff = false;
    if (printed) shopHeaderHeight += b.height;
  };

  machines = &r.addStringsBand(QStringLiteral("QRStringsBand2"), shops);
  machines->height = 30;
  machines->beforePrint = [this](Band&, bool& print) {
    // The same test for a single machine, with a tenth to spare: after a full header of 147 it
    // needs 161.7. The total is that of the header printed last, not of the one about to come.
    if (1.1 * machineHeaderHeight > r.spaceLeft()) {
      r.newColumn();
      print = false;
    }
  };
  // Cleared before the check, so a missing shop or machine leaves an empty table instead of the
  // previous machine's points.
  machines->afterPrint = [this](Band& b, bool) {
    points->items.clear();
    const TShopData* shop = objectOf<TShopData>(*shops);
    const TAgregatData* m = objectOf<TAgregatData>(*machines);
    if (shop && m) {
      for (Band* x : {child6, child3, child4, child5, static_cast<Band*>(points)}) x->enabled = true;
      for (const auto& line : m->points) points->items.push_back({line->groupName, objectVariant(line.get())});
    }
    // Restarts the total at this band's height; the child bands that follow add theirs through
    // calcMinHeaderSize.
    machineHeaderHeight = b.height;
  };
  // Shared by the child bands of both headers. It only adds, so a master's afterPrint must have
  // restarted the total first.
  auto calcMinHeaderSize = [this](Band& b, bool printed) {
    if (printed) machineHeaderHeight += b.height;
  };

  child6 = &machines->child(QStringLiteral("QRChildBand6"));
  child6->height = 19;
  child6->frame.sides = Frame::Left;
  headerShape = &child6->add<Shape>(QStringLiteral("QRShape22"));
  headerShape->brushColor = QColor::fromRgb(kGrey);
  headerShape->penColor = QColor::fromRgb(kGrey);
  // machineHeader() works out the widths of this row and the left edges for each machine; of the
  // horizontal values given here just the lead's left edge of 2 is kept.
  lblLead = &label(*child6, "QRLabel7", QString(), QRect(2, 1, 10, 17), 11);
  lblShop = &label(*child6, "QRLabel8", QString(), QRect(0, 1, 10, 17), 11);
  lblSep = &label(*child6, "QRLabel10", QString(), QRect(0, 1, 10, 17), 11);
  lblMachine = &label(*child6, "QRLabel11", QString(), QRect(0, 1, 10, 17), 11, true);
  lblTable = &label(*child6, "QRLabel12", QString(), QRect(0, 1, 10, 17), 11);
  lblDates = &label(*child6, "QRLabel13", QString(), QRect(0, 1, 10, 17), 11, true);
  // Also fills the shaft speeds of child3, which is printed right after this band.
  child6->beforePrint = [this](Band&, bool&) { machineHeader(); };
  child6->afterPrint = calcMinHeaderSize;

  child3 = &child6->child(QStringLiteral("QRChildBand3"));
  child3->height = 18;
  child3->frame.sides = Frame::All;
  Shape& cell = child3->add<Shape>();
  cell.geometry = QRect(1, 0, 210, 18);
  cell.brushColor = QColor::fromRgb(kGrey);
  cell.penColor = QColor::fromRgb(kGrey);
  label(*child3, "QRLabel6", resText(IDS_FUNDAMENTALS), QRect(4, 0, 205, 18), 10);
  // Each speed starts 4 right of its separator and ends before the next: 216 + 270 = 486, short of
  // the line at 492.
  const int speedX[] = {216, 496, 772};
  for (int i = 0; i < 3; ++i) speeds[i] = &label(*child3, "Speed", QString(), QRect(speedX[i], 0, 270, 18), 10);
  for (int x : {212, 492, 768}) vline(*child3, x);
  child3->afterPrint = calcMinHeaderSize;

  child4 = &child3->child(QStringLiteral("QRChildBand4"));
  child4->height = 30;
  label(*child4, "QRLabel53", resText(IDS_MEASUREMENT_POINTS), QRect(4, 6, 400, 22), 13);
  child4->afterPrint = calcMinHeaderSize;

  child5 = &child4->child(QStringLiteral("QRChildBand5"));
  child5->height = 50;
  child5->frame.sides = Frame::All;
  headings(*child5, IDS_POINT_CODE);
  child5->afterPrint = calcMinHeaderSize;

  points = &r.addStringsBand(QStringLiteral("QRStringsBand3"), machines);
  // Set before line(), which measures the separators from it.
  points->height = 16;
  points->frame.sides = Frame::Left | Frame::Right;
  pointLine = line(*points);
  points->beforePrint = [this](Band&, bool&) { fillLine(pointLine, *points); };

  formulaHead = &r.addStringsBand(QStringLiteral("QRStringsBand5"), machines);
  formulaHead->height = 30;
  label(*formulaHead, "QRLabel54", resText(IDS_FORMULAS), QRect(4, 6, 400, 22), 13);
  // The formula counterpart of the machine band's callback: it loads the current machine's formula
  // lines and restarts machineHeaderHeight, to which child8 then adds its 50.
  formulaHead->afterPrint = [this](Band& b, bool) {
    formulas->items.clear();
    const TShopData* shop = objectOf<TShopData>(*shops);
    const TAgregatData* m = objectOf<TAgregatData>(*machines);
    if (shop && m) {
      for (Band* x : {static_cast<Band*>(formulaHead), child8, static_cast<Band*>(formulas)}) x->enabled = true;
      for (const auto& line : m->formulas) formulas->items.push_back({line->groupName, objectVariant(line.get())});
    }
    machineHeaderHeight = b.height;
  };
  child8 = &formulaHead->child(QStringLiteral("QRChildBand8"));
  child8->height = 50;
  child8->frame.sides = Frame::All;
  headings(*child8, IDS_ELEMENT);
  child8->afterPrint = calcMinHeaderSize;

  formulas = &r.addStringsBand(QStringLiteral("QRStringsBand4"), formulaHead);
  formulas->height = 16;
  formulas->frame.sides = Frame::Left | Frame::Right;
  formulaLine = line(*formulas);
  formulas->beforePrint = [this](Band&, bool&) { fillLine(formulaLine, *formulas); };

  summary = &r.addBand(BandKind::Summary, QStringLiteral("SummaryBand1"));
  summary->height = 12;
  closing = &summary->child(QStringLiteral("ChildBand5"));
  closing->height = 64;
  closing->frame.sides = Frame::All;
  closing->alignToBottom = true;
  // The closing block follows as a child of this band, so the break must come now if it would not
  // fit: at a height of 64 it needs 67.2.
  summary->afterPrint = [this](Band&, bool) {
    if (1.05 * closing->height > r.spaceLeft()) r.newColumn();
  };
  logo = &closing->add<qx::report::Image>(QStringLiteral("QRImage3"));
  logo->geometry = QRect(26, 2, 69, 59);
  TResLoader loader;
  // The language decides which picture inspLogo() gives; its flag is true for language 1033 alone.
  logo->image = inspLogo(loader.Language() == 1033);
  label(*closing, "QRLabel18", resText(IDS_SOFTWARE), QRect(110, 10, 900, 18), 10);
  label(*closing, "QRLabel37", resText(IDS_MAKER), QRect(110, 34, 900, 18), 10);

  footer = &r.addBand(BandKind::PageFooter, QStringLiteral("PageFooterBand1"));
  footer->height = 22;
  label(*footer, "QRLabel38", resText(IDS_PAGE), QRect(800, 4, 200, 16), 10, false, Qt::AlignRight | Qt::AlignVCenter);
  auto& page = footer->add<Expression>(QStringLiteral("QRExpr3"));
  page.kind = Expression::Kind::PageNumber;
  page.geometry = QRect(1004, 4, 40, 16);
  page.labelFont = font(10);

  basis1 = resText(IDS_BASIS_1);
  basis2 = resText(IDS_BASIS_2);
  basis3 = resText(IDS_BASIS_3);
  basis3Day = resText(IDS_BASIS_3_DAY);
  allPoints = resText(IDS_ALL_POINTS);
  alarmPoints = resText(IDS_ALARM_POINTS);
  machineLead = resText(IDS_MACHINE_LEAD);
  tableInterval = resText(IDS_TABLE_INTERVAL);
  tableDay = resText(IDS_TABLE_DAY);

  // Without data the run is refused here, before beforeReport() reads through the pointer.
  r.beforePrint = [this](Report&) {
    if (!data) return false;
    beforeReport();
    return true;
  };
}

// Runs at the start of every run, because the same report can be previewed, printed and exported
// in turn: whatever an earlier run left in the bands, totals and captions is set again.
void TInspPreviewForm::Impl::beforeReport() {
  // An RTF file has no page footer and no closing block.
  const bool exporting = r.exportFilter() != nullptr;
  // Assigned both ways, so a preview after an export gets these bands back.
  footer->enabled = summary->enabled = closing->enabled = !exporting;
  // Frames are drawn 2 wide on a picture (preview, export) and 1 wide on the printer.
  const int width = r.target() == qx::report::Target::Printer ? 1 : 2;
  for (const auto& b : r.bands())
    for (Band* x = b.get(); x; x = x->childBand()) x->frame.width = width;
  // These lines are shapes inside the rows, not band frames, so the loop over the bands does not
  // reach them.
  for (Line* l : {&pointLine, &formulaLine}) l->bottom->penWidth = width;

  // The totals still describe the last page of the previous run and would cause a needless break
  // at the first shop.
  shopHeaderHeight = machineHeaderHeight = 0;
  shopBandOff = false;
  lblTitle->caption = data->title;
  const SYSTEMTIME& c = data->created;
  // The stored creation time carries no time zone: it is written as it stands, not placed on the
  // workstation's clock, which has no such time in the hour it skips in spring.
  lblCreated->caption = QLocale().toString(
      QDateTime(QDate(c.wYear, c.wMonth, c.wDay), QTime(c.wHour, c.wMinute, c.wSecond), Qt::UTC), QLocale::ShortFormat);
  switch (data->reportKind) {
    case 1: lblBasis->caption = basis1; break;
    case 2: lblBasis->caption = basis2; break;
    case 3:
      // An interval within one day is written as that single date, with a lead text of its own;
      // the time of day does not count.
      if (sameDay(data->intervalStart, data->intervalEnd))
        lblBasis->caption = basis3Day + inspShortDate(data->intervalEnd);
      else
        lblBasis->caption =
            basis3 + inspShortDate(data->intervalStart) + QStringLiteral(" - ") + inspShortDate(data->intervalEnd);
      break;
    // Any other kind leaves the line blank instead of keeping the text of an earlier run.
    default: lblBasis->caption.clear();
  }
  lblPoints->caption = data->alarmOnly ? alarmPoints : allPoints;
  // One item per shop, in the order of the plants. Plant "A" with shop "B" gives "A\B"; a plant
  // without a name gives just "B".
  shops->items.clear();
  for (const auto& p : data->plants)
    for (const auto& s : p->shops)
      shops->items.push_back({p->name.isEmpty() ? s->name : p->name + u'\\' + s->name, objectVariant(s.get())});
}

// Fills the header row of the current machine and lays it out by the real text widths: measure,
// shorten if too wide, place from left to right, then fit the grey background. The order matters,
// since each step uses the geometry left by the one before.
void TInspPreviewForm::Impl::machineHeader() {
  const TShopData* shop = objectOf<TShopData>(*shops);
  const TAgregatData* m = objectOf<TAgregatData>(*machines);
  if (!shop || !m) return;
  lblLead->caption = machineLead;
  lblShop->caption = shop->name;
  lblSep->caption = QStringLiteral(" \\ ");
  lblMachine->caption = m->name;
  // A machine without measurement times shows a dash in place of the dates.
  if (m->hasTimes) {
    if (sameDay(m->firstTime, m->lastTime)) {
      lblTable->caption = tableDay;
      lblDates->caption = inspShortDate(m->firstTime);
    } else {
      lblTable->caption = tableInterval;
      lblDates->caption = inspIntervalText(m->firstTime, m->lastTime);
    }
  } else {
    lblTable->caption = tableDay;
    lblDates->caption = QStringLiteral(":  -");
  }
  // The labels in a row, each 0.5 mm after the one before (the dates 2 mm). A row wider than the
  // band gives up room from the shop's name first (the shop's bar above names it in full), then
  // from the machine's, each keeping at least a fifth of the band, so that the dates stay on the
  // page; a name so shortened ends in an ellipsis.
  Label* const row[] = {lblLead, lblShop, lblSep, lblMachine, lblTable, lblDates};
  auto gapBefore = [this](const Label* l) { return qx::report::mmToPixels(l == lblDates ? 2.0 : 0.5); };
  // Counts the lead's left edge and the 5 of grey left free after the dates, so that end is the
  // right edge the background will have.
  int end = lblLead->geometry.left() + 5;
  for (Label* l : row) {
    l->geometry.setWidth(l->textWidth() + 1);
    end += l->geometry.width() + (l == lblLead ? 0 : gapBefore(l));
  }
  int excess = end - r.bandWidth();
  for (Label* l : {lblShop, lblMachine}) {
    if (excess <= 0) break;
    const int w = l->geometry.width();
    // A name gives up only what it has above a fifth of the band. In a band of 1047 the floor is
    // 209: with an excess of 150, a shop name of 300 gives 91, and a machine name of 400 gives the
    // other 59 and ends at 341. A name already under 209 gives nothing.
    const int cut = std::min(excess, w - std::min(w, r.bandWidth() / 5));
    l->geometry.setWidth(w - cut);
    excess -= cut;
  }
  // Each label is placed from the final position of the one before, so this must go from left to
  // right and after the widths are settled.
  for (size_t i = 1; i < std::size(row); ++i) {
    const Label* prev = row[i - 1];
    row[i]->geometry.moveLeft(prev->geometry.left() + prev->geometry.width() + gapBefore(row[i]));
  }
  // QRect::right() is one less than left plus width, hence the + 1 before the margin of 5.
  headerShape->geometry = QRect(0, 0, lblDates->geometry.right() + 1 + 5, 19);
  // The first three speeds are shown; labels without a speed are emptied, so that the previous
  // machine's values do not remain.
  for (int i = 0; i < 3; ++i)
    speeds[i]->caption = i < static_cast<int>(m->rotations.size()) ? inspRotationText(*m->rotations[size_t(i)]) : QString();
}

// The data is kept by pointer and read when the report runs, so it must outlive the form's last
// run. Null is accepted here and makes the run end at beforePrint.
TInspPreviewForm::TInspPreviewForm(const TCommonReportData* data) : d_(std::make_unique<Impl>(data, report_)) {
  d_->build();
}

// Defined here because deleting Impl through the unique_ptr needs its complete type, which this
// file holds.
TInspPreviewForm::~TInspPreviewForm() = default;

}  // namespace pageviewers
