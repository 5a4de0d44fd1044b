// The general and the PCX-45 editing rules of the machine grid.
#include "gridrules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gridmsg.h"
#include "qx/cnumber.h"
#include "typelists.h"

namespace rigeditor {

namespace {

constexpr ULONG kNoModel = EN_INVALID_TRANSDUCER;

// Copies a template list and releases the array it was given. A null template, a failed getter and
// an empty array all give an empty vector, which callers take as "no restriction" or "nothing to
// apply".
std::vector<ULONG> dwords(CSignalTemplate *t,
                          HRESULT (CSignalTemplate::*get)(IDWordArray **)) {
  std::vector<ULONG> out;
  IDWordArray *a = nullptr;
  if (!t || FAILED((t->*get)(&a)) || !a)
    return out;
  for (ULONG i = 0, n = a->GetSize(); i < n; ++i)
    out.push_back(a->GetAt(i));
  a->Release();
  return out;
}
std::vector<float> floats(CSignalTemplate *t,
                          HRESULT (CSignalTemplate::*get)(IFltArray **)) {
  std::vector<float> out;
  IFltArray *a = nullptr;
  if (!t || FAILED((t->*get)(&a)) || !a)
    return out;
  for (ULONG i = 0, n = a->GetSize(); i < n; ++i)
    out.push_back(a->GetAt(i));
  a->Release();
  return out;
}
// Appends the values the array lacks.
template <class V, class A>
void appendMissing(CSignalTemplate *t, HRESULT (CSignalTemplate::*get)(A **),
                   std::initializer_list<V> values) {
  // Find returns a negative index for an absent value, so running this twice adds nothing the
  // second time.
  A *a = nullptr;
  if (!t || FAILED((t->*get)(&a)) || !a)
    return;
  for (V v : values)
    if (a->Find(v) < 0)
      a->Add(v);
  a->Release();
}
// An empty list accepts any value; that covers a missing template too.
template <class V> bool listed(const std::vector<V> &list, V v) {
  return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
}
bool powerOfTwoTo1024(ULONG n) {
  // A power of two shares no bit with its predecessor: 64 & 63 is 0, 96 & 95 is 64. Zero would
  // pass that test, so the lower bound excludes it.
  return n >= 1 && n <= 1024 && (n & (n - 1)) == 0;
}
bool hasFilter(const CPoint &p) {
  return p.signal().signalType == EN_SIGNAL_ESPECTRUM;
}
bool isBand(const CParameter &q) { return q.record().bandParam == EN_BP_BAND; }
bool isParam(const CParameter &q) {
  return q.record().bandParam == EN_BP_PARAM;
}

// The largest line counts by central frequency (rows) and range (columns,
// the ranges' integer parts 12, 25, ... 6400); 0 allows nothing.
struct EnvelopeRow {
  // Up to two central frequencies share a row; 0 in the second slot means there is just one.
  int fc[2];
  ULONG lines[10];
};
constexpr EnvelopeRow kEnvelopeTable[] = {
    {{1000, 1260}, {800, 1600, 1600, 1600, 1600, 1600, 0, 0, 0, 0}},
    {{1587, 0}, {400, 800, 1600, 1600, 1600, 1600, 0, 0, 0, 0}},
    {{2000, 2520}, {400, 800, 1600, 1600, 1600, 1600, 1600, 0, 0, 0}},
    {{3175, 0}, {200, 400, 800, 1600, 1600, 1600, 1600, 0, 0, 0}},
    {{4000, 5039}, {200, 400, 800, 1600, 1600, 1600, 1600, 1600, 0, 0}},
    {{6349, 0}, {100, 200, 400, 800, 1600, 1600, 1600, 1600, 0, 0}},
    {{7500, 0}, {100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600, 1600}},
    {{8000, 0}, {100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600, 0}},
    {{10079, 12701}, {0, 100, 200, 400, 800, 1600, 1600, 1600, 1600, 0}},
    {{15000, 16000}, {0, 100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600}},
};
// The position in this list selects the column of EnvelopeRow::lines, so both must keep the same
// order.
constexpr int kRangeParts[10] = {12, 25, 50, 100, 200, 400, 800, 1600, 3200,
                                 6400};

// These are the central frequencies whose table rows have 0 lines in the first range column; the
// smallest range is refused for them. The cast drops a fractional part before comparing.
bool narrowBandFc(double fc) {
  const long f = static_cast<long>(fc);
  return f == 10079 || f == 12701 || f == 15000 || f == 16000;
}

} // namespace

// Two decimals at most, without trailing zeros: 12.50 becomes "12.5" and 7.00 becomes "7". A small
// negative such as -0.001 prints as "-0.00", is trimmed to "-0" and returned as "0".
std::string FormatTrimmed(double value) {
  char buf[64];
  qx::snprintfC(buf, sizeof buf, "%.2f", value);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0')
      s.pop_back();
    if (!s.empty() && s.back() == '.')
      s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

// Counts the blocks of lines * 2.56 samples that fit when neighbours share the overlap percentage.
// For 16384 samples, 3200 lines and 50 percent, a block is 8192 samples and the count is 8192 *
// 100 / (50 * 8192) + 1 = 3.
long SpectrumAverages(long samples, long lines, long overlap) {
  const int64_t b = static_cast<int64_t>(static_cast<double>(lines) * 2.56);
  // Both cases would divide by zero below: a block without samples, or an overlap that never
  // advances.
  if (b == 0 || overlap == 100)
    return 0;
  const int64_t n = (static_cast<int64_t>(samples) - b) * 100 /
                        ((100 - static_cast<int64_t>(overlap)) * b) +
                    1;
  return static_cast<long>(n);
}

// Looks up the table by the integer parts of both values; 7500 with a range of 12.5 uses column 0
// and gives 100. An unlisted frequency or range gives 0, which means not allowed.
ULONG EnvelopeLinesLimit(double centralFrequency, double range) {
  // Infinite and NaN values are turned away first, because converting them to long is undefined.
  if (!std::isfinite(centralFrequency) || !std::isfinite(range))
    return 0;
  const long fc = static_cast<long>(centralFrequency);
  const long r = static_cast<long>(range);
  int column = -1;
  for (int i = 0; i < 10; ++i)
    if (kRangeParts[i] == r)
      column = i;
  if (column < 0)
    return 0;
  for (const EnvelopeRow &row : kEnvelopeTable)
    if (row.fc[0] == fc || (row.fc[1] && row.fc[1] == fc))
      return row.lines[column];
  return 0;
}

bool EnvelopeLinesAllowed(double centralFrequency, double range, ULONG lines) {
  // The limit is tested against 0 separately; otherwise a line count of 0 would pass for a
  // forbidden combination.
  const ULONG limit = EnvelopeLinesLimit(centralFrequency, range);
  return limit != 0 && lines <= limit;
}

// The range must equal one of kEnvelopeRanges exactly, and the point's filter band must be wide
// enough for it. The needed width doubles with each index: 6.25 for index 0, 12.5 for index 1, 50
// for index 3.
bool EnvelopeRangeAllowed(const CPoint &point, double range) {
  int i = -1;
  for (int k = 0; k < 10; ++k)
    if (static_cast<double>(kEnvelopeRanges[k]) == range)
      i = k;
  if (i < 0)
    return false;
  // Keeps this test in step with the table, which allows no lines for these frequencies in the
  // first range.
  if (i == 0 && narrowBandFc(point.filter().centralFrequency))
    return false;
  double low = 0, high = 0;
  point.filterBand(&low, &high);
  return high - low >= 6.25 * std::ldexp(1.0, i);
}

bool LowFitsBelowHigh(const SignalRecord &s, long i) {
  // Without an upper frequency or samples there is no line to fit.
  if (s.samples == 0 || !(s.highFrequency != 0) ||
      !std::isfinite(s.highFrequency))
    return false;
  // Tests whether the frequency of line i + 10, rounded up, still lies under the upper frequency,
  // so a lower frequency at line i keeps ten lines of room. With 10000 and 3200 samples a line is
  // 3.125 wide: i = 3189 gives 9997 and fits, i = 3190 gives 10000 and does not.
  const double hf = s.highFrequency;
  return std::ceil((static_cast<double>(i) + 10) * hf / s.samples) < hf;
}

long GreatestLowFitting(const SignalRecord &s) {
  // The test is monotonic in i (its line rises with i for a positive upper
  // frequency and falls for a negative one), so halving finds the greatest
  // line in at most 33 tests for any count of samples the field holds; 0 when
  // none fits.
  const long top = static_cast<long>(s.samples);
  if (LowFitsBelowHigh(s, top))
    return top;
  if (!LowFitsBelowHigh(s, 0))
    return 0;
  // LowFitsBelowHigh(fits) holds, LowFitsBelowHigh(fails) does not.
  long fits = 0, fails = top;
  while (fails - fits > 1) {
    const long mid = fits + (fails - fits) / 2;
    (LowFitsBelowHigh(s, mid) ? fits : fails) = mid;
  }
  // The loop stops when both bounds are neighbours, so this is the last line that fits.
  return fits;
}

// Lowers the sample count to what the table allows for the point's filter and range; a count that
// is already allowed stays. If the frequency and range have no common entry, nothing changes.
void FitEnvelopeLines(CPoint &point) {
  SignalRecord &s = point.signal();
  const double fc = point.filter().centralFrequency;
  if (!hasFilter(point) || EnvelopeLinesAllowed(fc, s.highFrequency, s.samples))
    return;
  // Tried from the largest down, so the first hit is the greatest allowed count: 1600 samples at
  // 7500 and range 12.5 end at 100.
  for (ULONG lines : {1600u, 800u, 400u, 200u, 100u})
    if (EnvelopeLinesAllowed(fc, s.highFrequency, lines)) {
      s.samples = lines;
      point.record().changed |= EN_TD_SIGNAL_SAMPLES;
      return;
    }
}

// Fills the signal fields from the first entry of each template list and marks what it sets in the
// change mask. An empty list leaves its field as it is. The template is only looked up, not
// created, so without one the point is untouched.
void ApplySignalTemplate(CPoint &point, CMachineTemplate *machineTemplate) {
  SignalRecord &s = point.signal();
  CSignalTemplate *t =
      machineTemplate ? machineTemplate->existingSignalTemplate(s.signalType)
                      : nullptr;
  if (!t)
    return;
  ULONG &changed = point.record().changed;
  const auto units = dwords(t, &CSignalTemplate::UnitsType);
  // Unlike the other fields, a unit that is set and appears in the list is kept; it is replaced by
  // the first entry only when it is 0 or unlisted.
  if (!units.empty() &&
      !(s.unitType != 0 &&
        std::find(units.begin(), units.end(), s.unitType) != units.end())) {
    s.unitType = units.front();
    changed |= EN_TD_SIGNAL_UNITSTYPE;
  }
  const auto samples = dwords(t, &CSignalTemplate::Samples);
  if (!samples.empty() && s.samples != samples.front()) {
    s.samples = samples.front();
    changed |= EN_TD_SIGNAL_SAMPLES;
  }
  const auto upper = floats(t, &CSignalTemplate::UpperFreq);
  if (!upper.empty()) {
    s.highFrequency = upper.front();
    changed |= EN_TD_SIGNAL_HIGHFREQ;
  }
  const auto lower = floats(t, &CSignalTemplate::LowerFreq);
  if (!lower.empty()) {
    s.lowFrequency = lower.front();
    changed |= EN_TD_SIGNAL_LOWFREQ;
  }
  // Each row pairs a list getter with the record field it fills and the change bit it sets, so the
  // three averaging fields share one loop.
  const std::pair<HRESULT (CSignalTemplate::*)(IDWordArray **),
                  std::pair<uint32_t SignalRecord::*, ULONG>>
      rest[] = {
          {&CSignalTemplate::AverageType,
           {&SignalRecord::averageType, EN_TD_SIGNAL_AVERAGETYPE}},
          {&CSignalTemplate::AverageCount,
           {&SignalRecord::averageCount, EN_TD_SIGNAL_AVERAGECOUNT}},
          {&CSignalTemplate::AverageSync,
           {&SignalRecord::averageSync, EN_TD_SIGNAL_AVERAGESYNC}},
      };
  for (const auto &[get, field] : rest) {
    const auto list = dwords(t, get);
    if (!list.empty()) {
      s.*(field.first) = list.front();
      changed |= field.second;
    }
  }
}

// ---- CGeneralGridRules ----

CMachineTemplate *CGeneralGridRules::tpl() const {
  // Null when the rules have no grid; callers must test the result.
  return grid_ ? grid_->machineTemplate() : nullptr;
}

// A mask of the fields this signal type does not use; 0 without a template, so nothing is locked
// then.
ULONG CGeneralGridRules::notUsed(ULONG signalType) const {
  CMachineTemplate *t = tpl();
  CSignalTemplate *st = t ? t->existingSignalTemplate(signalType) : nullptr;
  return st ? st->notUsed() : 0;
}

// Both channels must be without a model, even when one channel's row is asked about.
bool CGeneralGridRules::noTransducer(const CPoint &p) const {
  return p.transducer(0).modelId == kNoModel &&
         p.transducer(1).modelId == kNoModel;
}

// The checks narrow in steps: first the column alone, then the point, then the parameter. With no
// point or no parameter the later steps cannot forbid anything, so the answer is yes.
bool CGeneralGridRules::IsEditable(int column, CPoint *p, CParameter *q) {
  if (column == COL_ELEMENT || column == COL_CONTROL || column == COL_SETPOINT)
    return false;
  if (!p)
    return true;
  const ULONG type = p->signal().signalType;
  const ULONG bit = columnBit(column);
  switch (column) {
  case COL_MEASURE:
  case COL_MEASURE_1:
    // Once either channel has a transducer model, these two columns are locked.
    return noTransducer(*p);
  case COL_MEASURE_3:
  case COL_AVERAGE:
  case COL_AVERAGE_1:
  case COL_AVERAGE_2:
    return !(notUsed(type) & bit);
  case COL_MEASURE_4:
    return type == EN_SIGNAL_WAVE && !(notUsed(type) & bit);
  case COL_ROTATION:
    return type != EN_SIGNAL_PARAMETER;
  default:
    break;
  }
  if (!q)
    return true;
  switch (column) {
  case COL_CONTROL_1:
  case COL_CONTROL_3:
  case COL_CONTROL_7:
    return !isParam(*q);
  case COL_CONTROL_41:
  // Both cells are open only for a band whose range type is 2 or 3; CheckParameter applies its
  // limits of 1 to 99 to type 3.
  case COL_CONTROL_42:
    return isBand(*q) && (q->record().rangeType == 2 ||
                          q->record().rangeType == 3);
  case COL_CONTROL_5:
  case COL_CONTROL_6:
    return !isParam(*q) && q->record().rangeType != 4 &&
           q->record().rangeType != 5;
  case COL_SETPOINT_3:
  case COL_SETPOINT_4:
    return !isBand(*q);
  default:
    return true;
  }
}

// Brings a point in line with its signal type: template values first, then the channel directions,
// then the units of its parameters. The result tells the grid what to redraw.
ULONG CGeneralGridRules::InitPoint(CPoint &p) {
  SignalRecord &s = p.signal();
  PointRecord &r = p.record();
  // Relies on the signal type constants being consecutive from EN_SIGNAL_WAVE to
  // EN_SIGNAL_ESPECTRUM.
  if (s.signalType >= EN_SIGNAL_WAVE && s.signalType <= EN_SIGNAL_ESPECTRUM) {
    ApplySignalTemplate(p, tpl());
    if (!(r.direction[0] == E_PNT_DIRECTION_V &&
          r.direction[1] == E_PNT_DIRECTION_H)) {
      r.direction[0] = E_PNT_DIRECTION_V;
      r.direction[1] = E_PNT_DIRECTION_H;
      r.changed |= EN_TR_POINT_DIR;
    }
  } else if (s.signalType == EN_SIGNAL_PARAMETER) {
    ApplySignalTemplate(p, tpl());
    if (!(r.direction[0] == E_PNT_DIRECTION_U &&
          r.direction[1] == E_PNT_DIRECTION_U)) {
      r.direction[0] = r.direction[1] = E_PNT_DIRECTION_U;
      r.changed |= EN_TR_POINT_DIR;
    }
  }
  // Parameters follow the point's unit. A changed one adds kRefreshSpans to the result.
  bool any = false;
  if (CParameterArray *a = p.existingParameters())
    for (const auto &q : a->items())
      if (q->record().unitType != s.unitType) {
        q->record().unitType = s.unitType;
        q->record().changed |= EN_TD_PARAMETER_UNITTYPE;
        any = true;
      }
  const ULONG flags = any ? kRefreshBlock | kRefreshSpans : kRefreshBlock;
  // The template may have set new samples, so lines and overlap are derived again as after an edit
  // of the sample count.
  return flags | AfterChange(p, 0, nullptr, EN_TD_SIGNAL_SAMPLES, false);
}

namespace {
// Reacts to a new sample count in a point cell and returns 0 for everything else.
ULONG generalAfterChange(CPoint &p, ULONG bit, bool parameterCell) {
  if (parameterCell || bit != EN_TD_SIGNAL_SAMPLES)
    return 0;
  SignalRecord &s = p.signal();
  // 0.390625 is 1 / 2.56, so a single block covers the whole record: 4096 samples give 1600 lines,
  // and SpectrumAverages counts one block.
  if (s.samples < 8192) {
    s.lines = static_cast<uint32_t>(s.samples * 0.390625);
    s.overlap = 0;
  } else {
    // The line count stays at 3200, a block of 8192 samples. Exactly 8192 samples hold one block
    // and need no overlap; longer records use 50 percent, so 16384 samples yield three averages.
    s.lines = 3200;
    s.overlap = s.samples == 8192 ? 0 : 50;
  }
  p.record().changed |= EN_CB_SW_LINES | EN_CB_SW_OVERLAPPERCENT;
  return kRefreshBlock;
}
} // namespace

ULONG CGeneralGridRules::AfterChange(CPoint &p, int, CParameter *, ULONG bit,
                                     bool parameterCell) {
  return generalAfterChange(p, bit, parameterCell);
}

// False means there is no template to offer units from; true can still come with an empty list.
bool CGeneralGridRules::CanOfferUnits(int row, int, std::vector<ULONG> &units) {
  CMachineTemplate *t = tpl();
  CPoint *p = grid_ ? grid_->pointAt(row) : nullptr;
  CSignalTemplate *st =
      t && p ? t->existingSignalTemplate(p->signal().signalType) : nullptr;
  if (!st)
    return false;
  units = dwords(st, &CSignalTemplate::UnitsType);
  return true;
}

bool CGeneralGridRules::Validate(int row, int column) {
  return generalValidate(row, column);
}

// True means there is no objection, so a missing grid, point, parameter or transducer model
// passes. The point's stored values are checked, after they were entered.
bool CGeneralGridRules::generalValidate(int row, int column) {
  if (!grid_)
    return true;
  int channel = 0;
  CParameter *q = nullptr;
  UndoPos pos;
  CPoint *p = grid_->pointAt(row, &channel, &q, &pos);
  if (!p)
    return true;
  const SignalRecord &s = p->signal();
  switch (column) {
  case COL_POINT: {
    CElement *e = grid_->elements()
                      ? grid_->elements()->at(static_cast<size_t>(pos.element))
                      : nullptr;
    return !e || e->isValidPointName(p->name(), p);
  }
  case COL_SENSOR: {
    CTransModel *m =
        grid_->model(p->transducer(static_cast<size_t>(channel)).modelId);
    // Without a model there is no sensitivity unit to compare with the point's unit.
    if (!m || m->modelId() == kNoModel)
      return true;
    ULONG unit = 0;
    m->get_SensitivityUnit(&unit);
    return unit == s.unitType;
  }
  case COL_MEASURE_3:
  case COL_MEASURE_4:
    // Frequencies are compared only for a waveform that uses both of them; if the template marks
    // either one as not used, the pair passes.
    if (s.signalType != EN_SIGNAL_WAVE ||
        (notUsed(s.signalType) &
         (EN_TD_SIGNAL_HIGHFREQ | EN_TD_SIGNAL_LOWFREQ)))
      return true;
    // Both columns demand that the lower frequency stays under the upper one. The upper must also
    // be positive, while the lower may be 0.
    return column == COL_MEASURE_3
               ? s.highFrequency > 0 && s.lowFrequency < s.highFrequency
               : s.lowFrequency >= 0 && s.lowFrequency < s.highFrequency;
  default:
    break;
  }
  // Depends on the column order: parameter columns come after COL_CONTROL.
  if (column <= COL_CONTROL || !q)
    return true;
  // The parameter is both source and target, so its stored values are tested against each other.
  return CheckParameter(*q, *q, p->existingParameters(), columnBit(column));
}

bool CGeneralGridRules::CanReplace(const CPoint &source, CPoint &target,
                                   ULONG bit) {
  return generalCanReplace(source, target, bit);
}

// Decides whether a field of the source point may be copied into the target. The lists and the
// mask of unused fields come from the target's signal type, since the value has to be valid there;
// a missing list accepts the value.
bool CGeneralGridRules::generalCanReplace(const CPoint &s, CPoint &t,
                                          ULONG bit) {
  const SignalRecord &ss = s.signal(), &ts = t.signal();
  if (notUsed(ts.signalType) & bit)
    return false;
  CMachineTemplate *mt = tpl();
  CSignalTemplate *st = mt ? mt->existingSignalTemplate(ts.signalType)
                           : nullptr;
  switch (bit) {
  case EN_TR_POINT_DIR: {
    const ULONG d0 = s.record().direction[0], d1 = s.record().direction[1];
    // A target that does not have two channels takes just the first direction of the source, which
    // must lie between H and R.
    if (t.record().channels != 2)
      return d0 >= E_PNT_DIRECTION_H && d0 <= E_PNT_DIRECTION_R;
    // Only the channel pairs a two-channel point may carry.
    return (d0 == E_PNT_DIRECTION_V && d1 == E_PNT_DIRECTION_H) ||
           (d0 == E_PNT_DIRECTION_T && d1 == E_PNT_DIRECTION_R) ||
           (d0 == E_PNT_DIRECTION_X && d1 == E_PNT_DIRECTION_Y);
  }
  case EN_TD_SIGNAL_UNITSTYPE:
    return listed(dwords(st, &CSignalTemplate::UnitsType), ss.unitType);
  case EN_TD_SIGNAL_SAMPLES:
    return listed(dwords(st, &CSignalTemplate::Samples), ss.samples) &&
           ss.signalType != EN_SIGNAL_PARAMETER &&
           SpectrumAverages(ts.samples, ss.lines, ss.overlap) >= 1;
  case EN_TD_SIGNAL_HIGHFREQ:
    return listed(floats(st, &CSignalTemplate::UpperFreq), ss.highFrequency) &&
           ss.signalType != EN_SIGNAL_PARAMETER;
  // A source of another type has no lower frequency to hand over here.
  case EN_TD_SIGNAL_LOWFREQ:
    return listed(floats(st, &CSignalTemplate::LowerFreq), ss.lowFrequency) &&
           (ss.signalType == EN_SIGNAL_SPECTRUM ||
            ss.signalType == EN_SIGNAL_ESPECTRUM);
  case EN_TD_SIGNAL_AVERAGETYPE:
    return listed(dwords(st, &CSignalTemplate::AverageType), ss.averageType);
  case EN_TD_SIGNAL_AVERAGECOUNT:
    return listed(dwords(st, &CSignalTemplate::AverageCount), ss.averageCount);
  case EN_TD_SIGNAL_AVERAGESYNC:
    return listed(dwords(st, &CSignalTemplate::AverageSync), ss.averageSync);
  case EN_CB_SW_LINES:
    return SpectrumAverages(ss.samples, ts.lines, ss.overlap) >= 1;
  case EN_CB_SW_OVERLAPPERCENT:
    return SpectrumAverages(ss.samples, ss.lines, ts.overlap) >= 1;
  default:
    return true;
  }
}

// Runs the check on each column from COL_CONTROL_5 to COL_SETPOINT_7, with the parameter as its
// own source. No array is passed, so the peak uniqueness test is skipped.
bool CGeneralGridRules::CheckLevels(const CParameter &q) {
  for (int c = COL_CONTROL_5; c <= COL_SETPOINT_7; ++c)
    if (!CheckParameter(q, q, nullptr, columnBit(c)))
      return false;
  return true;
}

// The source supplies the value under test and the target the neighbours it will live with. Levels
// switched off in the target's mask are not compared, and a level the source has switched off
// passes at once.
bool CGeneralGridRules::CheckParameter(const CParameter &source,
                                       const CParameter &target,
                                       const CParameterArray *array,
                                       ULONG bit) {
  const ParameterRecord &s = source.record(), &t = target.record();
  const ULONG mask = t.controlMask, own = s.controlMask;
  const bool band = t.bandParam == EN_BP_BAND;
  auto set = [&](ULONG flag) { return (mask & flag) != 0; };
  switch (bit) {
  case EN_TD_PARAMETER_RANGETYPE:
  case EN_TD_PARAMETER:
    if (!array)
      return true;
    // The range type is used as a bit position, so values of 32 and above are kept away from the
    // shift and pass. The target itself is handed to the array along with the bit.
    return s.rangeType < 32
               ? array->peaksUnique(1u << s.rangeType, &target)
               : true;
  case EN_TD_PARAMETER_LOWFREQ: {
    const float f = s.lowFrequency;
    // The range type decides what the bound means: type 1 is an interval whose lower end must stay
    // under the upper, type 2 needs a positive value, type 3 a value from 1 to 99. Other types are
    // not limited.
    switch (t.rangeType) {
    case 1: return f >= 0 && f < t.highFrequency;
    case 2: return f > 0;
    case 3: return f >= 1 && f <= 99;
    default: return true;
    }
  }
  case EN_TD_PARAMETER_HIGHFREQ: {
    const float f = s.highFrequency;
    switch (t.rangeType) {
    case 1: return f > 0 && t.lowFrequency < f;
    case 2: return f > 0;
    case 3: return f >= 1 && f <= 99;
    default: return true;
    }
  }
  case EN_TD_PARAMETER_PP:
    if (!(own & E_SET_PP))
      return true;
    return !(band && s.highWarning < 0) &&
           !(set(E_SET_AP) && !(t.highAlarm > s.highWarning)) &&
           !(set(E_SET_PM) && !(s.highWarning > t.lowWarning)) &&
           !(set(E_SET_AM) && !(t.highWarning > s.lowAlarm));
  case EN_TD_PARAMETER_AP:
    if (!(own & E_SET_AP))
      return true;
    // The high alarm must lie strictly above each other enabled level, and a band needs at least
    // 0.1. With a high warning of 4, an alarm of 4 fails and 4.5 passes. Negated comparisons make
    // a NaN fail against an enabled neighbour.
    return !(band && s.highAlarm < 0.1f) &&
           !(set(E_SET_PP) && !(s.highAlarm > t.highWarning)) &&
           !(set(E_SET_PM) && !(s.highAlarm > t.lowWarning)) &&
           !(set(E_SET_AM) && !(s.highAlarm > t.lowAlarm));
  case EN_TD_PARAMETER_PM:
    if (!(own & E_SET_PM))
      return true;
    // The low warning belongs strictly between the low alarm and the two high levels.
    return !(set(E_SET_AP) && !(t.highAlarm > s.lowWarning)) &&
           !(set(E_SET_PP) && !(t.highWarning > s.lowWarning)) &&
           !(set(E_SET_AM) && !(s.lowWarning > t.lowAlarm));
  case EN_TD_PARAMETER_AM:
    if (!(own & E_SET_AM))
      return true;
    // The low alarm must be the smallest of the enabled levels; equal values fail as well.
    return !(set(E_SET_AP) && !(t.highAlarm > s.lowAlarm)) &&
           !(set(E_SET_PP) && !(t.highWarning > s.lowAlarm)) &&
           !(set(E_SET_PM) && !(t.lowWarning > s.lowAlarm));
  case EN_TD_PARAMETER_SL:
    if (!(own & E_SET_SL))
      return true;
    return s.levelS >= 0.1f && s.levelS <= 999;
  case EN_TD_PARAMETER_T:
    // An enabled interval must lie between 1 and 10000. When it is off, the parameter still fails
    // if DL or SL is on, so those two cannot stand without an interval.
    if (own & E_SET_T)
      return s.timeInterval >= 1 && s.timeInterval <= 10000;
    return !(own & (E_SET_DL | E_SET_SL));
  default:
    return true;
  }
}

// ---- CPcx45GridRules ----

void CPcx45GridRules::Reset() {
  // Extends the machine's templates with the values of this instrument and marks the fields it
  // does not use. Values already present in the lists stay and keep their place at the front,
  // which matters because ApplySignalTemplate picks the first entry.
  CMachineTemplate *t = tpl();
  if (!t)
    return;
  // Only the values a list lacks are appended: attaching again adds nothing.
  if (CSignalTemplate *w = t->signalTemplate(EN_SIGNAL_WAVE)) {
    // The bit is added to those already set. With it generalValidate lets the frequency columns of
    // a waveform pass, and CanReplace refuses to copy a lower frequency into one.
    w->SetNotUsed(w->notUsed() | EN_TD_SIGNAL_LOWFREQ);
    appendMissing<ULONG>(w, &CSignalTemplate::Samples, {8192});
    IFltArray *a = nullptr;
    if (SUCCEEDED(w->UpperFreq(&a)) && a) {
      for (float f : kPcx45Frequencies)
        if (a->Find(f) < 0)
          a->Add(f);
      a->Release();
    }
  }
  if (CSignalTemplate *s = t->signalTemplate(EN_SIGNAL_SPECTRUM)) {
    appendMissing<ULONG>(s, &CSignalTemplate::Samples,
                         {100, 200, 400, 800, 1600, 3200});
    IFltArray *a = nullptr;
    if (SUCCEEDED(s->UpperFreq(&a)) && a) {
      for (float f : kPcx45Frequencies)
        if (a->Find(f) < 0)
          a->Add(f);
      a->Release();
    }
  }
  if (CSignalTemplate *e = t->signalTemplate(EN_SIGNAL_ESPECTRUM)) {
    appendMissing<ULONG>(e, &CSignalTemplate::Samples,
                         {100, 200, 400, 800, 1600});
    IFltArray *a = nullptr;
    if (SUCCEEDED(e->UpperFreq(&a)) && a) {
      for (float f : kEnvelopeRanges)
        if (a->Find(f) < 0)
          a->Add(f);
      a->Release();
    }
  }
  // Runs after the appends above, which change the same three templates.
  if (CGridTypeLists *lists = grid_ ? grid_->typeLists() : nullptr)
    for (ULONG type = EN_SIGNAL_WAVE; type <= EN_SIGNAL_ESPECTRUM; ++type)
      t->signalTemplate(type)->buildChoiceLists(*lists);
  // Fields under this mask are refused by CanReplace for parameter points; bits set earlier stay.
  if (CSignalTemplate *p = t->signalTemplate(EN_SIGNAL_PARAMETER))
    p->SetNotUsed(p->notUsed() | 0x3F7E00);
}

// Overrides the general answer for the measurement and averaging columns of an existing point and
// leaves the rest to the general rules.
bool CPcx45GridRules::IsEditable(int column, CPoint *p, CParameter *q) {
  if (!p)
    return CGeneralGridRules::IsEditable(column, p, q);
  const ULONG type = p->signal().signalType;
  switch (column) {
  case COL_MEASURE_1:
    // For a spectrum the cell stays open with a transducer in place, because Validate accepts
    // several units per sensor there.
    return type == EN_SIGNAL_SPECTRUM || noTransducer(*p);
  case COL_MEASURE_3:
  case COL_AVERAGE:
  case COL_AVERAGE_1:
  case COL_AVERAGE_2:
    // These stay open whatever the template's mask of unused fields says.
    return true;
  case COL_MEASURE_4:
    return type == EN_SIGNAL_SPECTRUM;
  default:
    return CGeneralGridRules::IsEditable(column, p, q);
  }
}

// Envelope-spectrum points carry no bands; InitPoint removes the parameters of such a point. A
// null point gives no.
bool CPcx45GridRules::CanAddBand(CPoint *p) {
  return p && p->signal().signalType != EN_SIGNAL_ESPECTRUM;
}

ULONG CPcx45GridRules::InitPoint(CPoint &p) {
  // Comes first, since the instrument's defaults below replace the sample, frequency and averaging
  // values taken from the template.
  const ULONG flags = CGeneralGridRules::InitPoint(p);
  SignalRecord &s = p.signal();
  struct Defaults {
    ULONG samples;
    float high, low;
    ULONG average;
  };
  // Indexed by signal type. The values agree with the other rules: 3200 samples up to 10000 give
  // the lower frequency ceil(2 * 10000 / 3200) = 7, and 100 samples is the table's limit for range
  // 12.5 at 7500.
  static constexpr Defaults kByType[5] = {
      {0, 0, 0, 0},       {8192, 10000, 0, 1}, {3200, 10000, 7, 1},
      {100, 12.5f, 0, 1}, {0, 0, 0, 0}};
  // Types outside the table must leave before it is indexed.
  if (s.signalType < EN_SIGNAL_WAVE || s.signalType > EN_SIGNAL_PARAMETER)
    return flags | kRefreshBlock;
  const Defaults &d = kByType[s.signalType];
  s.samples = d.samples;
  s.highFrequency = d.high;
  s.lowFrequency = d.low;
  s.averageType = s.averageCount = s.averageSync = d.average;
  p.record().changed |= EN_TD_SIGNAL_SAMPLES | EN_TD_SIGNAL_HIGHFREQ |
                        EN_TD_SIGNAL_LOWFREQ | EN_TD_AVERAGE;
  if (s.signalType == EN_SIGNAL_ESPECTRUM) {
    // The filter is set together with the signal values, because the allowed samples and range
    // depend on its central frequency.
    p.filter().type = 0;
    p.filter().centralFrequency = 7500;
    p.record().changed |= EN_CB_FILTER_TYPE | EN_CB_FILTER_CFREQ;
    if (CParameterArray *a = p.existingParameters(); a && a->size()) {
      // Listeners are told about each parameter while it still exists; the array is emptied only
      // afterwards.
      if (grid_)
        for (const auto &q : a->items())
          grid_->Notify(E_MV_STATE_CTRLDELETING,
                        static_cast<IParameter *>(q.get()));
      a->deleteRange(0, static_cast<LONG>(a->size()));
    }
  }
  return flags | kRefreshBlock;
}

// Carries the side effects of one edit and returns the refresh flags they need. Signal fields
// react only to edits in point cells, while the sensitivity rule at the end also runs for
// parameter cells.
ULONG CPcx45GridRules::AfterChange(CPoint &p, int channel, CParameter *,
                                   ULONG bit, bool parameterCell) {
  ULONG result = 0;
  SignalRecord &s = p.signal();
  if (!parameterCell) {
    if (bit == EN_TD_SIGNAL_SAMPLES)
      result = generalAfterChange(p, bit, false);
    if (bit == EN_TD_SIGNAL_SAMPLES || bit == EN_TD_SIGNAL_HIGHFREQ) {
      // The lower frequency becomes two lines, rounded up to a whole number: 10000 with 800
      // samples gives 25. Zero samples are excluded because of the division.
      if (s.signalType == EN_SIGNAL_SPECTRUM && s.samples != 0) {
        s.lowFrequency = static_cast<float>(
            std::ceil(2.0 * s.highFrequency / s.samples));
        p.record().changed |= EN_TD_SIGNAL_LOWFREQ;
        result |= kRefreshBlock;
      } else if (s.signalType == EN_SIGNAL_ESPECTRUM &&
                 bit == EN_TD_SIGNAL_HIGHFREQ &&
                 !EnvelopeLinesAllowed(p.filter().centralFrequency,
                                       s.highFrequency, s.samples)) {
        // A new range can allow fewer samples than the point has. They are reduced first, and
        // lines and overlap are then derived from the reduced count.
        FitEnvelopeLines(p);
        result |= kRefreshBlock |
                  generalAfterChange(p, EN_TD_SIGNAL_SAMPLES, false);
      }
    }
    // Without samples or an upper frequency there is no line to snap to.
    if (bit == EN_TD_SIGNAL_LOWFREQ && s.signalType == EN_SIGNAL_SPECTRUM &&
        s.samples != 0 && s.highFrequency != 0 &&
        std::isfinite(s.highFrequency) && std::isfinite(s.lowFrequency)) {
      const double hf = s.highFrequency, lf = s.lowFrequency,
                   n0 = s.samples;
      const double ratio = n0 / hf * lf;
      const long m = std::max<long>(
          std::fabs(ratio) < 1e15 ? static_cast<long>(ratio) - 1 : 4, 4);
      auto v = [&](long i) { return std::ceil(i * hf / n0); };
      long n = 0;
      if (LowFitsBelowHigh(s, m - 2)) {
        n = m - 2;
        for (long i = m - 1; i <= m + 2; ++i)
          if (std::fabs(lf - v(i)) < std::fabs(lf - v(n)) &&
              LowFitsBelowHigh(s, i))
            n = i;
      } else {
        // Even the lowest candidate leaves too little room under the upper frequency, so the
        // greatest line that fits is taken instead.
        n = GreatestLowFitting(s);
      }
      const float snapped = static_cast<float>(v(n));
      // An entry that already lies on a line causes no change mark and no redraw.
      if (snapped != s.lowFrequency) {
        s.lowFrequency = snapped;
        p.record().changed |= EN_TD_SIGNAL_LOWFREQ;
        result |= kRefreshBlock;
      }
    }
    // A waveform with sync 1 has a single average; CanReplace enforces the same rule when a count
    // is copied.
    if (bit == EN_TD_SIGNAL_AVERAGESYNC && s.signalType == EN_SIGNAL_WAVE &&
        s.averageSync == 1 && s.averageCount != 1) {
      s.averageCount = 1;
      p.record().changed |= EN_TD_SIGNAL_AVERAGECOUNT;
      result |= kRefreshBlock;
    }
  }
  // In this unit the sensitivity is held at 1, for the second transducer when the channel is 1 and
  // otherwise for the first.
  if (s.unitType == EN_UT_MV) {
    TransducerRecord &t =
        p.transducer(channel == 1 ? 1 : 0);
    if (t.sensitivity != 1.0f) {
      t.sensitivity = 1.0f;
      p.record().changed |= EN_TD_TRANSD_SENSITIVITY;
      result |= kRefreshBlock;
    }
  }
  return result;
}

// Restores a valid range and sample count after the filter was edited. The range is touched only
// when the present combination is no longer allowed.
void CPcx45GridRules::FilterChanged(CPoint &p) {
  if (!hasFilter(p))
    return;
  SignalRecord &s = p.signal();
  const double fc = p.filter().centralFrequency;
  if (!EnvelopeLinesAllowed(fc, s.highFrequency, s.samples)) {
    double low = 0, high = 0;
    p.filterBand(&low, &high);
    // Searches from the widest range down, with the same width rule as EnvelopeRangeAllowed. A
    // band 1000 wide fails at index 8, which needs 1600, and takes index 7, which needs 800.
    for (int i = 9; i >= 0; --i) {
      if (i == 0 && narrowBandFc(fc))
        continue;
      if (high - low >= 6.25 * std::ldexp(1.0, i)) {
        // Mode 0 offers no choice: the user is informed and the range is changed regardless of the
        // result.
        ShowMessage(messageSetting(1374), 1374, 0);
        s.highFrequency = kEnvelopeRanges[i];
        p.record().changed |= EN_TD_SIGNAL_HIGHFREQ;
        break;
      }
    }
  }
  // Must follow the range change, since the allowed samples depend on the range; it returns at
  // once if the count still fits.
  FitEnvelopeLines(p);
}

// Replaces the general unit check for spectrum points with a transducer model; other cases go on
// to generalValidate.
bool CPcx45GridRules::Validate(int row, int column) {
  if ((column == COL_SENSOR || column == COL_MEASURE_1) && grid_) {
    int channel = 0;
    CPoint *p = grid_->pointAt(row, &channel);
    if (p && p->signal().signalType == EN_SIGNAL_SPECTRUM) {
      CTransModel *m =
          grid_->model(p->transducer(static_cast<size_t>(channel)).modelId);
      if (m && m->modelId() != kNoModel) {
        ULONG sensor = 0, sensitivity = 0;
        m->get_SensorUnit(&sensor);
        m->get_SensitivityUnit(&sensitivity);
        const ULONG u = p->signal().unitType;
        // A spectrum may be shown in units other than the sensor's own. The accepted units form a
        // run of consecutive constants ending at EN_UT_MKM, and the second sensor unit starts
        // later in that run. For other sensors the sensitivity unit must match exactly.
        if (sensor == EN_UT_M_S2)
          return u >= EN_UT_M_S2 && u <= EN_UT_MKM;
        if (sensor == EN_UT_MM_SEC)
          return u >= EN_UT_MM_SEC && u <= EN_UT_MKM;
        return sensitivity == u;
      }
    }
  }
  return generalValidate(row, column);
}

bool CPcx45GridRules::CanReplace(const CPoint &s, CPoint &t, ULONG bit) {
  const SignalRecord &ts = t.signal();
  if (notUsed(ts.signalType) & bit)
    return false;
  switch (bit) {
  case EN_TR_POINT_DIR:
    return generalCanReplace(s, t, bit);
  case EN_TD_SIGNAL_SAMPLES:
    // Beyond the general test, an envelope target must allow the copied count for its own filter
    // and range.
    return generalCanReplace(s, t, bit) &&
           !(hasFilter(t) &&
             !EnvelopeLinesAllowed(t.filter().centralFrequency,
                                   ts.highFrequency, s.signal().samples));
  case EN_TD_SIGNAL_HIGHFREQ:
    // The copied range has to suit the target's own filter band, not the source's.
    return generalCanReplace(s, t, bit) &&
           !(hasFilter(t) &&
             !EnvelopeRangeAllowed(t, s.signal().highFrequency));
  case EN_TD_SIGNAL_AVERAGECOUNT: {
    // The target's type and sync decide which counts are valid: 1 alone for a waveform with sync
    // 1, a power of two up to 1024 with sync 2 and for both spectrum types. A parameter point
    // takes no count.
    const ULONG n = s.signal().averageCount;
    switch (ts.signalType) {
    case EN_SIGNAL_WAVE:
      if (ts.averageSync == 1)
        return n == 1;
      if (ts.averageSync == 2)
        return powerOfTwoTo1024(n);
      return true;
    case EN_SIGNAL_SPECTRUM:
    case EN_SIGNAL_ESPECTRUM:
      return powerOfTwoTo1024(n);
    default:
      return false;
    }
  }
  default:
    // Remaining fields need only be in use by the target's type; the template lists are not
    // consulted for them.
    return true;
  }
}

} // namespace rigeditor
