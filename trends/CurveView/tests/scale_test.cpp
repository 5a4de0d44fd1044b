// The picture's mapping and the scale axes: numeric ticks, modes, view ranges and zoom steps,
// automatic ranges, and the calendar ticks and texts of a time argument.
#include <cmath>
#include <limits>

#include "enginefixture.h"
#include "init_var.h"

namespace curveview::test {
namespace {

// The axis font height at which MaxTicks of that kind answers `ticks` (the fixed metrics make a
// character 0.6 of the height wide and the height high).
int heightFor(Tpict& pict, TCanvas& canvas, int kind, int ticks) {
  // The first height that gives exactly `ticks` wins. Callers ignore the returned number and rely
  // on the font left set on the picture, so the height must not be put back here.
  for (int h = 4; h < 400; ++h) {
    pict.screenAttr.axis.font.Height = -h;
    if (pict.MaxTicks(canvas, kind) == ticks) return h;
  }
  ADD_FAILURE() << "no font height gives " << ticks << " ticks";
  return 0;
}

// The room of the argument axis at which MaxTicks answers `ticks` in the axis's present state.
void roomFor(Tpict& pict, TCanvas& canvas, int ticks) {
  // MaxTicks grows with the room: the least room that gives that many.
  int lo = 1, hi = 4000;
  // Lower-bound search: hi is a room wide enough, or the untested start of 4000, and lo moves past
  // rooms that are too narrow. Since mid rounds down it stays below hi, so the interval shrinks in
  // both branches.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    pict.zoneWidthAvailable = mid;
    if (pict.MaxTicks(canvas, 0) >= ticks) hi = mid;
    else lo = mid + 1;
  }
  // The last room probed may have been one too narrow, so the answer is stored again. The check
  // after it catches a count that is skipped or not reached within 4000.
  pict.zoneWidthAvailable = lo;
  EXPECT_EQ(pict.MaxTicks(canvas, 0), ticks) << "no room gives " << ticks << " argument ticks";
}

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')); }
QString date(int y, int m, int d) {
  // The separator comes from the system settings, so the expected texts follow them; the order
  // day, month, year is fixed here.
  const QString s = SystemDateSeparator();
  return two(d) + s + two(m) + s + QString::number(y);
}
QString time(int h, int n, int s) {
  const QString c = SystemTimeSeparator();
  return two(h) + c + two(n) + c + two(s);
}

// The axis spreads 60 units over 600 positions from 100 on. For 40.05 the offset is 300.5, hence
// 400; for 9.95 it is -0.5, hence 99, so positions round down and not towards zero.
TEST(CurveViewScale, MappingOntoThePage) {
  Tpict pict;
  pict.geometry[kZoneLeft] = 100;
  pict.geometry[kZoneWidth] = 600;
  TgrAxe* a = pict.CreateArgumentAxis(0);
  a->displayedMin = 10;
  a->displayedMax = 70;  // 0.1 per unit
  // A value outside the range answers false but still writes a position, limited to one short of
  // the int limits, since converting a larger double to int is undefined. NaN and an axis without
  // a step, tested below, leave the position untouched.
  struct Case {
    double v;
    bool inside;
    int pos;
  } cases[] = {{10, true, 100},   {70, true, 700},       {40.05, true, 400}, {9.95, false, 99},
               {-1e30, false, -2147483647}, {1e30, false, 2147483646}, {HUGE_VAL, false, 2147483646}};
  for (const Case& c : cases) {
    int pos = 12345;
    EXPECT_EQ(a->ValueToPos(c.v, &pos), c.inside) << c.v;
    EXPECT_EQ(pos, c.pos) << c.v;
  }
  int pos = 12345;
  EXPECT_FALSE(a->ValueToPos(std::numeric_limits<double>::quiet_NaN(), &pos));
  EXPECT_EQ(pos, 12345);
  EXPECT_DOUBLE_EQ(a->PosToValue(101), 10.1);  // not floored
  EXPECT_DOUBLE_EQ(a->PosToValue(100), 10);
  a->displayedMax = 10;  // step 0
  EXPECT_FALSE(a->ValueToPos(10, &pos));
  EXPECT_EQ(pos, 12345);
  pict.geometry[kZoneWidth] = 0;
  a->displayedMax = 70;
  EXPECT_FALSE(a->ValueToPos(20, &pos));
  EXPECT_DOUBLE_EQ(a->PosToValue(500), 10);
}

TEST(CurveViewScale, MaxTicksFollowsTheAxisFont) {
  Page page;
  drawOn(page.image(), [&](TCanvas& canvas) {
    Tpict pict;
    pict.CreateArgumentAxis(0);
    pict.screenAttr.axis.font.Height = -34;
    // 600 - reserve (87 + 68 + 25) = 420 units, 44 per tick.
    EXPECT_EQ(pict.BottomReserve(canvas), 180);
    // 420 / 44 is 9.5: nine whole intervals, bounded by ten ticks.
    EXPECT_EQ(pict.MaxTicks(canvas, 1), 10);
    pict.screenAttr.axis.font.Height = -2;
    EXPECT_EQ(pict.MaxTicks(canvas, 1), 17);
    pict.screenAttr.axis.font.Height = -200;
    EXPECT_EQ(pict.MaxTicks(canvas, 1), 1);
    pict.screenAttr.axis.font.Height = -10;
    EXPECT_EQ(pict.MaxTicks(canvas, 0), 1);  // no room yet
    pict.zoneWidthAvailable = 100;           // 12 + 8 x 6 a tick
    EXPECT_EQ(pict.MaxTicks(canvas, 0), 3);
    pict.zoneWidthAvailable = 600;
    EXPECT_EQ(pict.MaxTicks(canvas, 0), 11);
  });
}

TEST(CurveViewScale, NumericTicks) {
  // Worked case: 123456 to 234567 is covered by steps of 40000 from 120000 to 240000, which makes
  // three divisions. An exponent of 1 divides the texts by ten, so the first tick reads 12000.
  struct Case {
    double lo, hi;
    int maxTicks;
    int divisions;
    double shownMin, shownMax;
    int decimals, exponent;
    std::vector<QString> texts;
  } cases[] = {
      {0.0123, 0.0456, 10, 4, 0.01, 0.05, 2, 0, {"0.01", "0.02", "0.03", "0.04", "0.05"}},
      {123456, 234567, 10, 3, 120000, 240000, 0, 1, {"12000", "16000", "20000", "24000"}},
      {0, 10, 5, 4, 0, 10, 1, 0, {"0.0", "2.5", "5.0", "7.5", "10.0"}},  // a step of 2.5: one more digit
      {-3, 3, 10, 6, -3, 3, 0, 0, {"-3", "-2", "-1", "0", "1", "2", "3"}},
      {5, 5 + 1e-12, 10, 5, 5, 5.0000001, 7, 0, {"5.0000000"}},  // a range narrower than 8 digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    Page page;
    drawOn(page.image(), [&](TCanvas& canvas) {
      Tpict pict;
      TgrAxe* a = pict.AddValueAxis(1);
      heightFor(pict, canvas, 1, c.maxTicks);
      a->effectiveMin = c.lo;
      a->effectiveMax = c.hi;
      // ASSERT returns from the lambda alone: a case that fails here skips its own remaining
      // checks, and the loop goes on with the next case.
      ASSERT_EQ(a->ComputeRange(canvas), kStateComputed);
      EXPECT_EQ(a->TickCount() - 1, c.divisions);
      EXPECT_EQ(pict.valueTickCount, c.divisions + 1);
      const double tolerance = 1e-12 * std::max(std::fabs(c.shownMin), std::fabs(c.shownMax));
      EXPECT_NEAR(a->displayedMin, c.shownMin, tolerance);
      EXPECT_NEAR(a->displayedMax, c.shownMax, tolerance);
      // The shown range must enclose the data exactly; the tolerance above would accept an end
      // slightly inside, which would cut off the outermost points.
      EXPECT_LE(a->displayedMin, c.lo);
      EXPECT_GE(a->displayedMax, c.hi);
      EXPECT_EQ(a->decimals, c.decimals);
      EXPECT_EQ(a->exponent, c.exponent);
      // TickText takes an offset from firstTick in tick numbers, not the index of a tick, so the
      // index is multiplied by tickStep.
      for (size_t i = 0; i < c.texts.size(); ++i)
        EXPECT_EQ(a->TickText(static_cast<int>(i) * a->tickStep, 0), c.texts[i]) << i;
    });
  }
}

TEST(CurveViewScale, DegenerateRangesAndSharedDivisions) {
  Page page;
  drawOn(page.image(), [&](TCanvas& canvas) {
    Tpict pict;
    TgrAxe* a = pict.AddValueAxis(1);
    TgrAxe* b = pict.AddValueAxis(2);
    heightFor(pict, canvas, 1, 10);
    // All points 0: the full range [0, 1e-12] gets a negative power of ten in its caption.
    a->CollectDataRange();
    a->AutoRange(false, false);
    EXPECT_EQ(a->fullMin, 0);
    EXPECT_EQ(a->fullMax, 1e-12);
    a->effectiveMin = a->fullMin;
    a->effectiveMax = a->fullMax;
    ASSERT_EQ(a->ComputeRange(canvas), kStateComputed);
    // The texts are scaled by a negative power of ten, and the caption has to name that power.
    // This is why it measures wider than the bare name "V" below.
    EXPECT_LT(a->exponent, 0);
    EXPECT_LE(a->displayedMin, 0);
    EXPECT_GE(a->displayedMax, 1e-12);
    a->name = "V";
    const int plain = canvas.TextWidth(QStringLiteral("V"));
    EXPECT_GT(a->CaptionWidth(canvas), plain);
    // Every value axis then has the same number of divisions.
    b->effectiveMin = 0;
    b->effectiveMax = 0;  // [0, 0]: widened by 1e-32 on each side first
    // The first axis is already computed at this point, so this one has to adopt its number of
    // divisions although its own range is some twenty powers of ten smaller.
    ASSERT_EQ(b->ComputeRange(canvas), kStateComputed);
    EXPECT_EQ(b->TickCount(), a->TickCount());
    EXPECT_LT(b->exponent, -20);
    EXPECT_LT(b->displayedMin, 0);
    EXPECT_GT(b->displayedMax, 0);
    // Values of 1e30 and text widths by state.
    pict.Invalidate(kStateNone);
    a->effectiveMin = -1e30;
    a->effectiveMax = 1e30;
    // Before the ticks exist there are no texts to measure, so the width is estimated as eight
    // digits. After ComputeRange the real texts are measured and the widest one counts.
    EXPECT_EQ(a->TickTextWidth(canvas), 8 * canvas.TextWidth(QStringLiteral("6")));
    ASSERT_EQ(a->ComputeRange(canvas), kStateComputed);
    EXPECT_GE(a->exponent, 25);
    EXPECT_LE(a->exponent, 26);
    int widest = 0;
    for (int i = 0; i <= a->lastTick - a->firstTick; i += a->tickStep)
      widest = std::max(widest, canvas.TextWidth(a->TickText(i, 0)));
    EXPECT_EQ(a->TickTextWidth(canvas), widest);
    a->effectiveMax = std::numeric_limits<double>::quiet_NaN();
    a->state = kStateNone;
    EXPECT_EQ(a->ComputeRange(canvas), kStateNone);
    // An inverted user range gets no ticks (and no endless step search).
    a->effectiveMin = 10;
    a->effectiveMax = 0;
    EXPECT_EQ(a->ComputeRange(canvas), kStateRange);
    // The third and fourth arguments are the lower and upper bound, swapped here. Zero divisions
    // is the answer for "no step found"; equal bounds give it too.
    EXPECT_EQ(SearchNiceDivisions(3, 9, 50, 10, 0).divisions, 0);
  });
}

TEST(CurveViewScale, NiceSteps) {
  struct Case {
    int unit, step, nice;
  } cases[] = {{0, 1, 1},   {0, 3, 4},    {0, 23, 25},    {0, 26, 40},   {0, 41, 50},   {0, 51, 100},
               {4, 4, 6},   {4, 5, 6},    {4, 7, 12},     {4, 25, 48},   {3, 7, 10},    {3, 16, 30},
               {3, 61, 120}, {2, 200, 300}, {6, 4, 6},     {6, 7, 12},    {5, 3, 5},     {1, 11, 20},
               {7, 0, 0},   {8, 7, 7}};
  // Unit 0 selects the numeric steps. A step goes up to the next nice one: 26 becomes 40 as a
  // number, while the calendar units have their own ladders, so 25 in unit 4 becomes 48.
  for (const Case& c : cases)
    EXPECT_EQ(c.unit ? CalendarNiceStep(c.unit, c.step) : NumericNiceStep(c.step), c.nice) << c.unit << " " << c.step;
  const NiceDivisions d = SearchNiceDivisions(3, 9, 10, 50, 0);
  EXPECT_EQ(d.divisions, 4);
  EXPECT_EQ(d.step, 10);
  EXPECT_EQ(SearchNiceDivisions(3, 9, 7, 7, 0).divisions, 0);
}

TEST(CurveViewScale, ModesViewRangesAndZoom) {
  Tpict pict;
  std::vector<int> events;
  // The recorded kind tells which sort of axis changed: 1 for the value axis, 0 for the argument
  // axis.
  pict.scaleChangeEvent = [&](uint8_t kind) { events.push_back(kind); };
  TgrAxe* v = pict.AddValueAxis(1);
  v->fullMin = 0;
  v->fullMax = 100;
  pict.state = kStateDrawn;
  v->state = kStateDrawn;
  // Picture and axis were marked as drawn so that the drop to kStateNone shows: a changed range
  // makes computed ticks stale. Mode 0 also copies the full range into the view.
  v->SetMode(0);
  EXPECT_EQ(events, std::vector<int>{1});
  EXPECT_EQ(pict.State(), kStateNone);
  EXPECT_EQ(v->viewMax, 100);
  v->SetMode(0);  // nothing changes: no event
  EXPECT_EQ(events.size(), 1u);

  struct Range {
    double a, b, lo, hi;
  } ranges[] = {{-10, 20, 0, 30}, {90, 120, 70, 100}, {-10, 200, 0, 100}, {20, 40, 20, 40}};
  // A range that sticks out on one side is shifted and keeps its width: 90 to 120 becomes 70 to
  // 100. One wider than the full range, such as -10 to 200, is reduced to it.
  for (const Range& r : ranges) {
    const double before = v->viewMin;
    v->SetViewRange(r.a, r.b);
    EXPECT_EQ(v->viewMin, r.lo);
    EXPECT_EQ(v->viewMax, r.hi);
    EXPECT_EQ(v->previousViewMin, before);
    EXPECT_EQ(v->mode, 1);
    EXPECT_EQ(v->effectiveMax, r.hi);
  }

  struct Zoom {
    double shownLo, shownHi;
    int type;
    double lo, hi;
  } zooms[] = {{20, 60, estMicro, 30, 50},
               {20, 60, estMacro, 0, 80},
               {60, 100, estMacro, 40, 100},  // clamped to the full range
               {-50, 150, estMacro, 0, 100},
               {50, 50 + 1e-13, estMicro, 50, 50 + 1e-12}};  // the least width
  // Zoom starts from the displayed range and halves or doubles its width about the centre: 20 to
  // 60 becomes 30 to 50 or 0 to 80. Unlike SetViewRange it cuts what sticks out: 60 to 100 grows
  // to 40 to 120 and ends as 40 to 100.
  for (const Zoom& z : zooms) {
    v->displayedMin = z.shownLo;
    v->displayedMax = z.shownHi;
    v->Zoom(z.type);
    EXPECT_NEAR(v->viewMin, z.lo, 1e-9) << z.shownLo;
    EXPECT_NEAR(v->viewMax, z.hi, 1e-9) << z.shownLo;
    EXPECT_GE(v->viewMax - v->viewMin, 1e-12);
    EXPECT_EQ(v->effectiveMin, v->viewMin);
  }
  EXPECT_EQ(events.back(), 1);
  v->SetMode(0);
  EXPECT_EQ(v->effectiveMax, 100);

  // The argument axis of a time family: centred on the cursor, never below a millisecond.
  pict.argType = kTrendArgTime;
  TgrAxe* t = pict.CreateArgumentAxis(0);
  ASSERT_EQ(t->Reset(45000, 45001, true), S_OK);
  pict.cursor.argument = 45000.5;
  t->displayedMin = 45000.4;
  t->displayedMax = 45000.6;
  t->Zoom(estMicro);
  EXPECT_NEAR(t->viewMin, 45000.45, 1e-9);
  EXPECT_NEAR(t->viewMax, 45000.55, 1e-9);
  EXPECT_EQ(events.back(), 0);
  // Each round displays the view set by the last one, because Zoom reads the displayed range. A
  // tenth of a day is 8640 seconds, so about 23 halvings reach a millisecond; the remaining rounds
  // must not go below it.
  for (int i = 0; i < 40; ++i) {
    t->displayedMin = t->viewMin;
    t->displayedMax = t->viewMax;
    pict.cursor.argument = (t->viewMin + t->viewMax) / 2;
    t->Zoom(estMicro);
  }
  EXPECT_GE((t->viewMax - t->viewMin) * 86400, 0.001);
  EXPECT_LT((t->viewMax - t->viewMin) * 86400, 0.0011);
  EXPECT_EQ(v->Reset(0, 1, true), E_FAIL);
}

TEST(CurveViewScale, AutomaticRangesLevelsAndPrognosisRoom) {
  Tpict pict;
  TgrAxe* arg = pict.CreateArgumentAxis(0);
  pict.params.showPrognosis = true;
  // The prognosis flag must be set before this call, since Reset works out the room after the
  // data: 10 to 30 spans 20, and half of that moves the end to 40.
  ASSERT_EQ(arg->Reset(10, 30, true), S_OK);
  EXPECT_EQ(arg->fullMin, 10);
  EXPECT_EQ(arg->fullMax, 40);  // half the argument range after the data
  EXPECT_EQ(arg->effectiveMax, 40);
  EXPECT_EQ(arg->colour, 255);
  ASSERT_EQ(arg->Reset(5, 5, true), S_OK);
  EXPECT_EQ(arg->unitMax, 5 + 1e-12);

  TgrAxe* v = pict.AddValueAxis(1);
  v->dataMin = 2;
  v->dataMax = 4;
  v->hasUpperLevel = true;
  v->highestUpperLevel = 10;
  // The first argument lets levels widen the range, so the upper level 10 replaces the data
  // maximum 4. The next call passes false and ignores the level although it is still set.
  v->AutoRange(true, false);
  EXPECT_EQ(v->fullMin, 2);
  EXPECT_EQ(v->fullMax, 10);
  v->AutoRange(false, true);  // margins: three times the data range
  EXPECT_EQ(v->fullMin, 0);
  EXPECT_EQ(v->fullMax, 6);
  v->unitFields = E_UNITHEADER_FIELD_UNIT_MIN;
  v->unitMin = -1;
  // With a lower unit limit the range runs from -1 to the data maximum 4, a width of 5, and the
  // margin adds that width once more at the top, giving 9. The given limit itself gets no margin.
  v->AutoRange(false, true);
  EXPECT_EQ(v->fullMin, -1);
  EXPECT_EQ(v->fullMax, 9);
  v->unitFields = E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX;
  v->unitMax = -1;
  // Two unit limits override data, levels and margins. As they are equal here, the upper one is
  // raised by 1e-12 to keep a width.
  v->AutoRange(true, true);
  EXPECT_EQ(v->fullMin, -1);
  EXPECT_EQ(v->fullMax, -1 + 1e-12);
}

// ---- Time argument ----
class CurveViewTime : public ::testing::Test {
 protected:
  // Range and tick steps over [from, to] with ten argument ticks of room.
  void compute(double from, double to, TCanvas& canvas) {
    axis = pict.CreateArgumentAxis(0);
    pict.argType = kTrendArgTime;
    pict.screenAttr.axis.font.Height = -10;
    axis->effectiveMin = from;
    axis->effectiveMax = to;
    ASSERT_EQ(axis->ComputeTimeRange(), kStateRange);
    // MaxTicks answers for the state the axis is in, so the room can be searched only after
    // ComputeTimeRange has set the unit, and it must be in place before ComputeTimeTicks.
    roomFor(pict, canvas, 10);
    ASSERT_EQ(axis->ComputeTimeTicks(canvas), kStateComputed);
  }
  // The second argument is the offset of the preceding tick, from which TickText sees whether the
  // date has changed. For k = 0 it is negative, and the first tick carries the date.
  QString text(int k) const { return axis->TickText(k * axis->tickStep, (k - 1) * axis->tickStep); }

  Tpict pict;
  TgrAxe* axis = nullptr;
  const double day = EncodeDate(2026, 12, 19);
};

TEST_F(CurveViewTime, UnitsStepsAndTexts) {
  // Ticks are numbered within the next larger unit: 10:00 to 11:00 is minutes 0 to 60. The
  // fractions here are tenths of a second, so 152 stands for 15.2 s. The days start at 18, not 19,
  // because ticks fall on multiples of the step 2.
  struct Case {
    double from, to;
    int unit, first, last, step;
    double shownMin, shownMax;
  } cases[] = {
      {day + 10.25 / 24, day + 12.75 / 24, tuHour, 10, 13, 1, day + 10 / 24.0, day + 13 / 24.0},
      {day + (600 + 5) / 1440.0, day + (600 + 55) / 1440.0, tuMinute, 0, 60, 15, day + 10 / 24.0, day + 11 / 24.0},
      {day + 36010 / 86400.0, day + 36050 / 86400.0, tuSecond, 10, 50, 10, day + 36010 / 86400.0,
       day + 36050 / 86400.0},
      {day + 36015.25 / 86400, day + 36016.75 / 86400, tuFraction, 152, 168, 2, day + 36015.2 / 86400,
       day + 36016.8 / 86400},
      {EncodeDate(2026, 1, 30), EncodeDate(2026, 3, 2), tuMonth, 1, 4, 1, EncodeDate(2026, 1, 1),
       EncodeDate(2026, 4, 1)},
      {day, day + 10.5, tuDay, 18, 30, 2, day - 1, day + 11},
      {EncodeDate(2020, 6, 1), EncodeDate(2026, 6, 1), tuYear, 2020, 2027, 1, EncodeDate(2020, 1, 1),
       EncodeDate(2027, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Page page;
    drawOn(page.image(), [&](TCanvas& canvas) {
      compute(c.from, c.to, canvas);
      EXPECT_EQ(axis->timeUnit, c.unit);
      EXPECT_EQ(axis->firstTick, c.first);
      EXPECT_EQ(axis->lastTick, c.last);
      EXPECT_EQ(axis->tickStep, c.step);
      EXPECT_NEAR(axis->displayedMin, c.shownMin, 1e-9);
      EXPECT_NEAR(axis->displayedMax, c.shownMax, 1e-9);
      EXPECT_EQ(pict.argTickCount, (c.last - c.first) / c.step + 1);
      EXPECT_EQ(axis->exponent, 0);
      EXPECT_EQ(axis->Caption(), TimeUnitWord(c.unit));
    });
  }
}

TEST_F(CurveViewTime, TickTextsCarryTheDateWhereItChanges) {
  Page page;
  drawOn(page.image(), [&](TCanvas& canvas) {
    // 22:00 to 03:00 the next day: hours, the date again at midnight.
    compute(day + 22 / 24.0, day + 1 + 3 / 24.0, canvas);
    ASSERT_EQ(axis->timeUnit, tuHour);
    ASSERT_EQ(axis->tickStep, 1);
    EXPECT_EQ(text(0), time(22, 0, 0) + u'\n' + date(2026, 12, 19));
    EXPECT_EQ(text(1), time(23, 0, 0));
    EXPECT_EQ(text(2), time(0, 0, 0) + u'\n' + date(2026, 12, 20));
    EXPECT_EQ(text(3), time(1, 0, 0));
    // The argument axis measures its texts as drawn: the average width.
    int sum = 0;
    for (int k = 0; k < axis->TickCount(); ++k) {
      RECT r{0, 0, 0, 0};
      // DT_CALCRECT measures into the rectangle without drawing. A text with a date has two lines,
      // and r.right then gives the width of the wider one.
      canvas.DrawText(text(k), &r, qx::chart::DT_CALCRECT);
      sum += r.right;
    }
    EXPECT_EQ(axis->TickTextWidth(canvas), sum / axis->TickCount());
  });
  Page again;
  drawOn(again.image(), [&](TCanvas& canvas) {
    compute(day + 36015.25 / 86400, day + 36016.75 / 86400, canvas);
    // The exponent -1 makes a tick number count tenths: 152 is 15.2 seconds, written with three
    // digits as 15,200.
    EXPECT_EQ(axis->scaleExponent, -1);
    EXPECT_EQ(text(0), time(10, 0, 15) + QStringLiteral(",200\n") + date(2026, 12, 19));
    EXPECT_EQ(text(1), time(10, 0, 15) + QStringLiteral(",400"));
  });
  Page months;
  drawOn(months.image(), [&](TCanvas& canvas) {
    compute(EncodeDate(2024, 1, 30), EncodeDate(2024, 3, 2), canvas);
    EXPECT_EQ(text(1), date(2024, 2, 1));
    // Month ticks stand at their real dates.
    EXPECT_EQ(axis->TickValue(1) - axis->TickValue(0), 31);
    EXPECT_EQ(axis->TickValue(2) - axis->TickValue(1), 29);
  });
}

TEST_F(CurveViewTime, BelowAMillisecond) {
  Page page;
  drawOn(page.image(), [&](TCanvas& canvas) {
    axis = pict.CreateArgumentAxis(0);
    pict.argType = kTrendArgTime;
    pict.screenAttr.axis.font.Height = -10;
    ASSERT_EQ(axis->Reset(day, day + 1, true), S_OK);
    // A view shorter than a millisecond restores the previous one and asks to start again.
    axis->SetViewRange(day + 0.25, day + 0.5);
    axis->SetViewRange(day + 0.5, day + 0.5 + 0.0004 / 86400);
    EXPECT_EQ(axis->ComputeTimeRange(), kStateRestart);
    EXPECT_EQ(axis->state, kStateNone);
    EXPECT_EQ(axis->effectiveMin, day + 0.25);
    EXPECT_EQ(axis->effectiveMax, day + 0.5);
    // A previous view as short: the full range, in automatic mode.
    axis->SetViewRange(day + 0.5, day + 0.5 + 0.0004 / 86400);
    // This second call moves the 0.4 ms view into the previous range, so neither of the two can be
    // used and the full range is what remains.
    axis->SetViewRange(day + 0.5, day + 0.5 + 0.0002 / 86400);
    EXPECT_EQ(axis->ComputeTimeRange(), kStateRestart);
    EXPECT_EQ(axis->mode, 0);
    EXPECT_EQ(axis->effectiveMax, day + 1);
    // Three milliseconds over ten ticks: widened to a millisecond a tick.
    axis->SetViewRange(day + 0.5, day + 0.5 + 0.003 / 86400);
    ASSERT_EQ(axis->ComputeTimeRange(), kStateRange);
    EXPECT_EQ(axis->timeUnit, tuFraction);
    // Room for 17 ticks over 3 ms would put them closer than a millisecond, so ComputeTimeTicks
    // widens the effective range and asks for a restart. The view keeps mode 1, unlike the
    // fallback above.
    roomFor(pict, canvas, 17);
    const int8_t answer = axis->ComputeTimeTicks(canvas);
    EXPECT_EQ(answer, kStateRestart);
    EXPECT_GE((axis->effectiveMax - axis->effectiveMin) * 86400 / pict.argTickCount, 0.001);
    EXPECT_EQ(axis->mode, 1);
    // Widened until every tick has its millisecond.
    int8_t s = kStateRestart;
    // After kStateRestart both stages must run again, since the wider range can change the tick
    // count. The limit of 20 rounds turns a range that does not settle into a failed check instead
    // of an endless loop.
    for (int i = 0; i < 20 && s == kStateRestart; ++i) {
      ASSERT_EQ(axis->ComputeTimeRange(), kStateRange);
      s = axis->ComputeTimeTicks(canvas);
    }
    EXPECT_EQ(s, kStateComputed);
    EXPECT_GE((axis->effectiveMax - axis->effectiveMin) * 86400 / pict.argTickCount, 0.001);
  });
  EXPECT_EQ(TimeUnitWord(tuFraction), QStringLiteral("с, мс"));
  EXPECT_EQ(TimeUnitWord(tuYear), QStringLiteral("год"));
  EXPECT_TRUE(TimeUnitWord(0).isEmpty());
  SetTimeUnitText(0, QStringLiteral("yr"));
  EXPECT_EQ(TimeUnitWord(tuYear), QStringLiteral("yr"));
  // The words belong to no picture, so a changed one would stay in place for the tests that run
  // later in the same process.
  SetTimeUnitText(0, QStringLiteral("год"));
}

}  // namespace
}  // namespace curveview::test
