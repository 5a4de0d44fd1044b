// The machine grid's cell editing: editability by regime, start and end of an
// edit, the setter of each column, validation, undo and redo.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>

#include <cmath>
#include <cstdlib>

#include "gridmsg.h"
#include "machinegrid.h"
#include "metext.h"
#include "qx/cnumber.h"
#include "qx/ui/messagebox.h"

namespace rigeditor {

namespace {

// Carries a finished cell edit into the point, signal, transducer or parameter record behind the
// row and makes it undoable. startEditing asks IsEditable and keeps the cell's text in oldText_;
// endEditing stores the new text, opens a CEditTransaction and calls Apply. Apply runs the
// column's setter, marks the changed bit, notifies, refreshes and validates. The setter returns
// kRefresh flags instead of drawing, so the cells are filled once, after the rules have had their
// say. An editStarted_ flag per column pairs a start with its end or cancel, and currentValid
// carries the last validation result into the next edit and into Undo.
constexpr ULONG kColumnBits[COL_COLUMNS_COUNT] = {
    0,        0,        0,        0x1,      0x2,      0x4,      0x8,
    0x10,     0x20,     0x40,     0x80,     0x100,    0x200,    0x400,
    0x800,    0x1000,   0x2000,   0x4000,   0x10000,  0x20000,  0x40000,
    0x80000,  0x100000, 0x200000, 0x1,      0x2,      0x10,     0x8,
    0x20,     0x40,     0x80,     0x100,    0x200,    0x400,    0x800,
    0x1000,   0x2000,   0x4000,   0x8000,   0x10000,  0x20000,  0x2000000};

// Tells whether a column's value belongs to the point or to one of its parameters. Apply picks the
// record that gets the changed bit by this, and endEditing picks the scope of the undo record, so
// a new column must fall on the right side of COL_CONTROL or be named here.
bool pointColumn(int c) { return c < COL_CONTROL || c == COL_ROTATION; }

// A text that holds a number: after leading blanks and one optional sign a
// decimal digit.
bool isNumber(const std::string &t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
    ++i;
  if (i < t.size() && (t[i] == '-' || t[i] == '+'))
    ++i;
  // Only the first character after the sign is tested: "-5" and "+3x" pass, while ".5", "-" and an
  // empty text fail.
  return i < t.size() && t[i] >= '0' && t[i] <= '9';
}
// Clamps first and rounds second, with halves going up: with 2 decimals "2.345" becomes 2.35 and
// "-2.345" becomes -2.34. The comparison is written as a negation so that a NaN also ends at lo.
double rounded(const std::string &t, int decimals, double lo, double hi) {
  const double v = qx::strtodTyped(t.c_str(), nullptr);
  if (!(v >= lo))
    return lo;
  if (v > hi)
    return hi;
  const double scale = std::pow(10.0, decimals);
  // The small excess over 0.5 lifts a product that binary fractions have left just under the half,
  // which floor would otherwise round down.
  return std::floor(v * scale + 0.50000000001) / scale;
}
// Reading stops at the first character that is no digit, so "12 abc" gives 12 and a text without a
// leading number gives 0.
long intValue(const std::string &t) { return std::strtol(t.c_str(), nullptr, 10); }

// The pairing works both ways, so applying it twice returns the same direction. Any other code
// yields 0xFFFFFFFF, the value the name lookups also give for an unknown name.
ULONG pairedDirection(ULONG d) {
  switch (d) {
  case E_PNT_DIRECTION_H: return E_PNT_DIRECTION_V;
  case E_PNT_DIRECTION_V: return E_PNT_DIRECTION_H;
  case E_PNT_DIRECTION_T: return E_PNT_DIRECTION_R;
  case E_PNT_DIRECTION_R: return E_PNT_DIRECTION_T;
  case E_PNT_DIRECTION_X: return E_PNT_DIRECTION_Y;
  case E_PNT_DIRECTION_Y: return E_PNT_DIRECTION_X;
  default: return 0xFFFFFFFF;
  }
}

// The cast goes by way of IPoint to name one path to IDispatch. It adds no reference, so the
// result is good only as long as the point lives.
IDispatch *dispatchOf(CPoint &p) { return static_cast<IPoint *>(&p); }
IDispatch *dispatchOf(CParameter &q) { return static_cast<IParameter *>(&q); }

struct ColumnMessage {
  int column;
  UINT message;
  // Passed to messageSetting. Columns 6 and 11 both show message 1372, so column 11 adds 0x10000
  // to get a key of its own.
  UINT key;
};
// Validate matches these literal numbers against the current column, so they must be kept in step
// with the column enum. An invalid cell in a column that is not listed turns yellow without a
// message.
constexpr ColumnMessage kColumnMessages[] = {
    {3, 1202, 1202},  {6, 1372, 1372},  {11, 1372, 0x10000 | 1372},
    {13, 1043, 1043}, {14, 1044, 1044}, {27, 1065, 1065},
    {30, 1203, 1203}, {31, 1204, 1204}, {34, 1205, 1205},
    {35, 1206, 1206}, {36, 1207, 1207}, {37, 1208, 1208},
    {39, 1209, 1209}, {40, 1360, 1360}};

} // namespace

// Returns 0 for a column outside the table. Bits repeat within it, for example indexes 3 and 24
// both give 0x1, so a bit has a meaning only together with the record whose changed field holds
// it.
ULONG columnBit(int column) {
  return column >= 0 && column < COL_COLUMNS_COUNT ? kColumnBits[column] : 0;
}

CMachineTemplate *CMachineGridWnd::machineTemplate() const {
  return host_ ? host_->typeLists().existingTemplate() : nullptr;
}

// Resolves a grid row with a local cursor. The output pointers may be null; those given are filled
// even when no point is found, with channel 0, a null parameter and the index -1. Row 0 and
// negative rows never reach the cursor.
CPoint *CMachineGridWnd::pointAt(int row, int *channel, CParameter **parameter,
                                 UndoPos *pos) {
  CMachinePos at(elements_);
  int ch = 0;
  CPoint *p = row > 0 ? at.pointAtRow(row, &ch) : nullptr;
  if (channel)
    *channel = ch;
  const LONG index = p ? p->parameterAtRow(row) : -1;
  if (parameter)
    *parameter = index >= 0 && p->existingParameters()
                     ? p->existingParameters()->at(static_cast<size_t>(index))
                     : nullptr;
  // The indexes are read from the cursor after pointAtRow has moved it; taken earlier they would
  // not describe this row.
  if (pos)
    *pos = UndoPos{at.elementIndex, at.pointIndex, index};
  return p;
}

void CMachineGridWnd::renewHint() {
  if (host_)
    host_->setHint(rules_ ? rules_->Describe(currentRow(), currentColumn())
                          : std::string());
}

bool CMachineGridWnd::IsEditable(int row, int column) {
  if (row <= 0 || regime_ == EN_REGIME_VIEW_DISABLE_TR_EDIT)
    return false;
  int channel = 0;
  CParameter *q = nullptr;
  CPoint *p = pointAt(row, &channel, &q);
  // The setters reach the other channel as 1 - channel, which works only for channels 0 and 1, so
  // rows with a higher channel are refused here.
  if (!p || channel > 1)
    return false;
  if (column >= COL_CONTROL && column <= COL_SETPOINT_7 && !q)
    return false;
  // In the edit regime the rules decide, and without rules nothing is editable. In the regimes
  // that remain, only the sensor columns and the rotation are open.
  if (regime_ == EN_REGIME_EDIT)
    return rules_ && rules_->IsEditable(column, p, q);
  return (column >= COL_SENSOR && column <= COL_SENSOR_3) ||
         column == COL_ROTATION;
}

bool CMachineGridWnd::startEditing(int row, int column) {
  if (column <= 0 || column >= COL_COLUMNS_COUNT || !IsEditable(row, column))
    return false;
  editStarted_[static_cast<size_t>(column)] = true;
  int channel = 0;
  if (CPoint *p = pointAt(row, &channel)) {
    char buf[64];
    if (column == COL_POINT_3) {
      // The cell switches to the stored value for editing: the label as the record holds it, the
      // two sensor numbers with two decimals. Apply refills the block afterwards because of this
      // switch.
      grid().setValue(row, column,
                      QString::fromStdString(std::string(
                          fieldText(p->record().label))));
    } else if (column == COL_SENSOR_1 || column == COL_SENSOR_2) {
      const TransducerRecord &t = p->transducer(static_cast<size_t>(channel));
      qx::snprintfC(buf, sizeof buf, "%.2f",
                    column == COL_SENSOR_1 ? t.sensitivity : t.displacement);
      grid().setValue(row, column, QString::fromLatin1(buf));
    }
  }
  // Taken after the cell text was replaced above. Apply compares the final text with it, so a
  // sensitivity of 0.5 opened as "0.50" and left alone counts as unchanged.
  oldText_ = grid().value(row, column);
  editingCell_ = true;
  if (host_)
    host_->updateCommands();
  return true;
}

// Returns true only if no edit was started in this column, in which case nothing is touched. After
// a started edit it returns false, whether or not the data changed.
bool CMachineGridWnd::endEditing(int row, int column, const QString &text) {
  if (column <= 0 || column >= COL_COLUMNS_COUNT ||
      !editStarted_[static_cast<size_t>(column)])
    return true;
  editStarted_[static_cast<size_t>(column)] = false;
  editingCell_ = false;
  // Apply reads the new text back from the grid, so it has to be stored before the call.
  grid().setValue(row, column, text);
  int channel = 0;
  CParameter *q = nullptr;
  UndoPos pos;
  CPoint *p = pointAt(row, &channel, &q, &pos);
  // COL_CONTROL_2 is a parameter column, but its setter can change the unit of several parameters
  // at once. Its undo record therefore covers the whole point, marked by a null parameter and the
  // index -1.
  const bool parameterTx = !pointColumn(column) && column != COL_CONTROL_2;
  if (p && channel <= 1 && !(parameterTx && !q)) {
    // Saved now because Apply overwrites currentValid.
    const bool wasValid = currentValid;
    if (!parameterTx)
      pos.parameter = -1;
    CEditTransaction tx(*this, pos, p, parameterTx ? q : nullptr, !wasValid);
    if (column == COL_MEASURE)
      tx.SetRebuild();
    // An edit that changes nothing, or that leads from an invalid state to another invalid one, is
    // cancelled. A step from valid to invalid is marked with LeftInvalid. The remaining cases,
    // valid to valid and invalid to valid, let the transaction end normally with its scope.
    const bool changed = Apply(row, column, *p, channel, q);
    if (!changed || (!wasValid && !currentValid))
      tx.Cancel();
    else if (wasValid && !currentValid)
      tx.LeftInvalid();
  }
  if (grid().value(row, column).isEmpty())
    grid().setValue(row, column, "-");
  if (host_)
    host_->updateCommands();
  return false; // the cell shows what the setter left
}

void CMachineGridWnd::cancelEditing(int row, int column) {
  if (column <= 0 || column >= COL_COLUMNS_COUNT ||
      !editStarted_[static_cast<size_t>(column)])
    return;
  editStarted_[static_cast<size_t>(column)] = false;
  editingCell_ = false;
  // The cell shows the data again (the edit may have shown another form).
  CMachinePos at(elements_);
  if (CPoint *p = at.pointAtRow(row))
    if (CElement *e = at.element())
      fillPointBlock(*p, *e, false);
  if (host_)
    host_->updateCommands();
}

void CMachineGridWnd::refresh(CPoint &point, CElement &element, ULONG flags,
                              CParameter *parameter, int column) {
  (void)parameter;
  (void)column;
  // Flags from the setter and the rules may be combined, and the widest one wins: a full refill
  // makes the block refreshes needless. Spans and parameter changes differ from a plain block only
  // in the last argument of fillPointBlock.
  if (flags & kRefreshAll) {
    Refill();
  } else if (flags & (kRefreshSpans | kRefreshParameter)) {
    fillPointBlock(point, element, true);
  } else if (flags & kRefreshBlock) {
    fillPointBlock(point, element, false);
  }
}

bool CMachineGridWnd::Apply(int row, int column, CPoint &point, int channel,
                            CParameter *parameter) {
  // element() gives the element of the row only after pointAtRow has moved the cursor there, which
  // is why that call is made although its result is dropped.
  CMachinePos at(elements_);
  at.pointAtRow(row);
  CElement *element = at.element();
  if (!element)
    return false;
  const QString text = grid().value(row, column);
  bool declined = false;
  ULONG flags = applyColumnSetter(column, text, point, channel, parameter,
                                  *element, declined);
  // A declined change records nothing, and the cell shows the data again.
  if (declined) {
    // Making both texts equal turns changed to false below, so no bit is set, no notice goes out
    // and endEditing cancels the transaction.
    oldText_ = text;
    flags |= kRefreshBlock;
  }
  // startEditing put the stored form of the value into these cells, so the block is filled again
  // even if the text did not change.
  if (column == COL_POINT_3 || column == COL_SENSOR_1 ||
      column == COL_SENSOR_2)
    flags |= kRefreshBlock;
  const bool changed = text != oldText_;
  if (changed) {
    const ULONG bit = columnBit(column);
    const bool parameterCell = !pointColumn(column);
    flags |= parameterCell ? kRefreshParameter : kRefreshBlock;
    // COL_SETPOINT gets neither a changed bit nor a notice, yet the refresh flag and the call to
    // the rules still apply to it.
    if (parameterCell && parameter && column != COL_SETPOINT) {
      parameter->record().changed |= bit;
      Notify(E_MV_STATE_CTRLCHANGED, dispatchOf(*parameter));
    } else if (!parameterCell) {
      point.record().changed |= bit;
      Notify(E_MV_STATE_POINTCHANGED, dispatchOf(point));
    }
    // The rules run before the refresh because they can widen it through the flags they return.
    // They get parameterCell along with the bit, as the bit alone does not tell which record it
    // belongs to.
    if (rules_)
      flags |= rules_->AfterChange(point, channel, parameter, bit,
                                   parameterCell);
  }
  qx::grid::GridModel &m = grid();
  // lockUpdate returns the former state. Restoring that, and redrawing only if it was unlocked,
  // lets a caller that holds its own lock keep it.
  const bool was = m.lockUpdate(true);
  refresh(point, *element, flags, parameter, column);
  m.lockUpdate(was);
  if (!was)
    m.redraw();
  // After a full refill the old row number may show something else, so the current cell moves to
  // the first row of the point. This must precede Validate, which looks at the current cell.
  if (flags & kRefreshAll)
    placeCurrent(point.rows().first, column);
  currentValid = Validate();
  renewHint();
  return changed;
}

// Writes one column's text into the record and returns the refresh this needs beyond what Apply
// adds itself. Apply also sets the edited column's changed bit, so a setter marks only the further
// fields it alters. The first switch handles columns that need no parameter, the second those that
// do.
ULONG CMachineGridWnd::applyColumnSetter(int column, const QString &qtext,
                                         CPoint &p, int ch, CParameter *q,
                                         CElement &element, bool &declined) {
  const std::string text = qtext.toStdString();
  const std::string trimmed = qtext.trimmed().toStdString();
  PointRecord &pr = p.record();
  SignalRecord &sr = p.signal();
  TransducerRecord &t = p.transducer(static_cast<size_t>(ch));
  // Gives 0xFFFFFFFF if there is no host or no list of this kind, the same value as for a name the
  // list does not hold.
  auto lookup = [&](ULONG kind) -> ULONG {
    CNameIDArray *list = host_ ? host_->typeLists().existing(kind) : nullptr;
    return list ? list->items().idByName(text) : 0xFFFFFFFF;
  };
  ParameterRecord *qr = q ? &q->record() : nullptr;
  auto level = [&](float &field, ULONG flag, int decimals) {
    if (!qr)
      return;
    // A text without a number, such as "-", switches the level off by its flag and leaves the
    // stored number alone. A number is rounded to the given decimals and switches the level on.
    if (!isNumber(text)) {
      qr->controlMask &= ~flag;
      return;
    }
    field = static_cast<float>(rounded(text, decimals, -1e10, 1e10));
    qr->controlMask |= flag;
  };
  switch (column) {
  case COL_POINT: {
    p.setName(trimmed);
    CParameterArray *a = p.existingParameters();
    // With this signal type the first parameter bears the point's name, as the switch to the type
    // in COL_MEASURE sets it up, so both are renamed together.
    if (sr.signalType == EN_SIGNAL_PARAMETER && a && a->size()) {
      a->at(0)->setName(trimmed);
      return kRefreshSpans;
    }
    return 0;
  }
  case COL_POINT_2: {
    const ULONG d = lookup(kDirectionTypes);
    pr.direction[ch] = d;
    // On a two-channel point the other channel follows: choosing E_PNT_DIRECTION_H for one sets
    // E_PNT_DIRECTION_V for the other. An unknown name gives 0xFFFFFFFF to both.
    if (pr.channels == 2)
      pr.direction[1 - ch] = pairedDirection(d);
    return 0;
  }
  case COL_POINT_3:
    setField(pr.label, trimmed);
    return kRefreshBlock;
  case COL_SENSOR: {
    const ULONG id = modelNames_.idByName(text);
    CTransModel *model = findModel(id);
    if (!model || id == t.modelId)
      return 0;
    // Choosing a model replaces the channel's sensitivity, displacement and serial number with the
    // model's defaults. The serial string belongs to this code once returned, so it is freed after
    // it has been copied into the record.
    auto take = [&](TransducerRecord &r) {
      r.modelId = id;
      FLOAT v = 0;
      model->get_SensitivityDef(&v);
      r.sensitivity = v;
      model->get_DisplacementDef(&v);
      r.displacement = v;
      BSTR serial = nullptr;
      model->get_SerialNumberDef(&serial);
      setField(r.serial, fromBstr(serial));
      SysFreeString(serial);
    };
    bool both = false;
    if (pr.channels == 2) {
      CTransModel *other = findModel(p.transducer(1 - ch).modelId);
      ULONG su = 0, ou = 0;
      model->get_SensorUnit(&su);
      if (other) {
        other->get_SensorUnit(&ou);
        // Two channels whose sensors differ in unit are not accepted silently: the user either
        // lets the model go to both channels or declines. The question comes before the first
        // take, so declining leaves both records as they were.
        if (ou != su) {
          if (ShowMessage(messageSetting(1373), 1373, 4) != IDYES) {
            declined = true;
            return 0;
          }
          both = true;
        }
      }
    }
    take(t);
    if (both)
      take(p.transducer(static_cast<size_t>(1 - ch)));
    return 0;
  }
  case COL_SENSOR_1:
    t.sensitivity = static_cast<float>(rounded(text, 2, 0, 100000));
    return kRefreshBlock;
  case COL_SENSOR_2:
    t.displacement = static_cast<float>(rounded(text, 2, 0, 100000));
    return kRefreshBlock;
  case COL_SENSOR_3:
    setField(t.serial, text);
    return 0;
  case COL_MEASURE: {
    const ULONG a = lookup(kSignalTypes), b = sr.signalType;
    // An unknown name arrives as 0xFFFFFFFF, lies above the range and ends here, as does choosing
    // the type the point already has.
    if (a < EN_SIGNAL_WAVE || a > EN_SIGNAL_PARAMETER || a == b)
      return 0;
    const bool parameterSwitch =
        a == EN_SIGNAL_PARAMETER || b == EN_SIGNAL_PARAMETER;
    const bool removes = rules_ && rules_->RemovesParameters(a);
    CParameterArray *params = p.existingParameters();
    const bool any = params && params->size();
    if ((parameterSwitch || removes) && any) {
      // Both questions share the setting of 1067. Message 1200 is used when the new type is
      // EN_SIGNAL_PARAMETER or removes the parameters, 1067 when the point merely leaves
      // EN_SIGNAL_PARAMETER.
      const UINT message = a == EN_SIGNAL_PARAMETER || removes ? 1200 : 1067;
      if (ShowMessage(messageSetting(1067), message, 4) != IDYES) {
        declined = true;
        return 0;
      }
    }
    ULONG flags = 0;
    if (parameterSwitch) {
      if (params)
        params->deleteRange(0, static_cast<LONG>(params->size()));
      sr.signalType = a;
      // Old parameters do not survive a switch to or from this type. Going to it creates a single
      // parameter with the point's name and unit; leaving it copies the parameters of the
      // template's default point, provided that point has the new signal type. Otherwise the point
      // stays without parameters.
      if (a == EN_SIGNAL_PARAMETER) {
        qx::ComPtr<CParameter> n = CParameter::create();
        n->record().bandParam = EN_BP_PARAM;
        n->record().unitType = sr.unitType;
        n->setName(p.name());
        if (CParameterArray *own = p.parameters())
          own->append(n);
      } else if (CMachineTemplate *tpl = machineTemplate()) {
        IPoint *def = nullptr;
        tpl->GetDefaultPnt(&def);
        CPoint *d = implOf<CPoint>(def);
        if (d && d->signal().signalType == a && d->existingParameters())
          if (CParameterArray *own = p.parameters())
            own->replaceWithCopies(*d->existingParameters());
        // The reference from GetDefaultPnt is given back only after the copies are made, since d
        // points into the same object.
        if (def)
          def->Release();
      }
      flags = kRefreshAll;
    } else {
      if (removes && params) {
        // The host hears of each parameter before it goes.
        for (const auto &r : params->items())
          Notify(E_MV_STATE_CTRLDELETING, dispatchOf(*r));
        params->deleteRange(0, static_cast<LONG>(params->size()));
      }
      sr.signalType = a;
      flags = a == EN_SIGNAL_ESPECTRUM || b == EN_SIGNAL_ESPECTRUM
                  ? kRefreshAll
                  : kRefreshBlock;
    }
    // Called once the type and the parameters are settled, so the rules see the point in its new
    // state.
    if (rules_)
      flags |= rules_->InitPoint(p);
    return flags;
  }
  case COL_MEASURE_1: {
    sr.unitType = lookup(kUnitTypes);
    CParameterArray *params = p.existingParameters();
    if (!params)
      return 0;
    CNameIDArray *units = host_ ? host_->typeLists().existing(kUnitTypes)
                                : nullptr;
    auto inGroups = [&](ULONG unit) {
      if (!units)
        return false;
      const NameIdEntry *e = units->items().find(unit);
      if (!e)
        return false;
      for (uint32_t g : e->links)
        if (g == EN_UGT_ACCELERATION || g == EN_UGT_VELOCITY ||
            g == EN_UGT_PROXIMITY)
          return true;
      return false;
    };
    // On a wave signal, a parameter of range type 1 to 3 keeps its own unit if both that unit and
    // the new one belong to the acceleration, velocity or proximity groups. Going from an
    // acceleration to a velocity unit thus leaves such a band in acceleration, while one of range
    // type 4 takes the new unit.
    const bool keepBands =
        sr.signalType == EN_SIGNAL_WAVE && inGroups(sr.unitType);
    bool any = false;
    for (const auto &r : params->items()) {
      ParameterRecord &x = r->record();
      if (x.unitType == sr.unitType)
        continue;
      if (keepBands && x.rangeType >= 1 && x.rangeType <= 3 &&
          inGroups(x.unitType))
        continue;
      x.unitType = sr.unitType;
      any = true;
    }
    return any ? kRefreshSpans : 0;
  }
  case COL_MEASURE_2:
    sr.samples = static_cast<uint32_t>(intValue(text));
    return 0;
  case COL_MEASURE_3:
    sr.highFrequency = static_cast<float>(qx::strtodTyped(text.c_str(), nullptr));
    return 0;
  case COL_MEASURE_4:
    // Rounded to a whole number, so "2.5" is stored as 3.
    sr.lowFrequency = static_cast<float>(rounded(text, 0, -1e10, 1e10));
    return 0;
  case COL_AVERAGE:
    sr.averageType = lookup(kAverageTypes);
    return 0;
  case COL_AVERAGE_1:
    sr.averageCount = static_cast<uint32_t>(intValue(text));
    return 0;
  case COL_AVERAGE_2:
    sr.averageSync = lookup(kSyncTypes);
    return 0;
  case COL_SWND_1:
    sr.window = lookup(kSpectrumWindows);
    return 0;
  case COL_SWND_2:
  case COL_SWND_3:
    (column == COL_SWND_2 ? sr.lines : sr.overlap) =
        static_cast<uint32_t>(intValue(text));
    pr.changed |= columnBit(column);
    Notify(E_MV_STATE_POINTCHANGED, dispatchOf(p));
    return 0;
  case COL_SWND_4:
    sr.spectrumAveraging = lookup(kAverageTypes);
    return 0;
  case COL_SWND_5:
    sr.spectrumSync = lookup(kSyncTypes);
    return 0;
  case COL_ROTATION: {
    // These names come from the element, not from the host's lists. The reference must be held
    // until idByName has run, because names refers to the same object.
    INameIDArray *list = nullptr;
    element.GetRotationTypes(&list);
    CNameIDArray *names = implOf<CNameIDArray>(list);
    pr.rotation = names ? names->items().idByName(text) : 0xFFFFFFFF;
    if (list)
      list->Release();
    return 0;
  }
  default:
    break;
  }
  // The columns below write to a parameter, so a row without one ends here.
  if (!qr)
    return 0;
  CParameterArray *params = p.existingParameters();
  switch (column) {
  case COL_CONTROL_1:
    q->setName(text);
    if (params)
      q->setName(params->uniqueName(q->name(), q));
    return 0;
  case COL_CONTROL_2: {
    const ULONG u = lookup(kUnitTypes);
    // Range types 1 to 3 share one unit within a point, so a change to one reaches them all. Types
    // 4 and 5 change alone, and other types ignore the edit.
    if (qr->rangeType >= 1 && qr->rangeType <= 3) {
      if (params)
        for (const auto &r : params->items())
          if (r->record().rangeType >= 1 && r->record().rangeType <= 3)
            r->record().unitType = u;
      return kRefreshSpans;
    }
    if (qr->rangeType == 4 || qr->rangeType == 5) {
      qr->unitType = u;
      return kRefreshParameter;
    }
    return 0;
  }
  case COL_CONTROL_3: {
    const ULONG type = rangeTypeNames_.idByName(text);
    const ULONG old = qr->rangeType;
    qr->rangeType = type;
    if (type == old || !host_)
      return 0;
    if (CMachineTemplate *tpl = machineTemplate())
      tpl->applyDefaultBand(*q);
    // Set again so that the user's choice stands whatever the template's default band has written.
    qr->rangeType = type;
    if (params)
      q->setName(params->uniqueName(q->name(), q));
    // The unit starts as the point's own. On a wave signal a band of type 1 to 3 then takes the
    // unit of the first other such band, which keeps the shared unit described by the rule in
    // COL_CONTROL_2.
    qr->unitType = sr.unitType;
    qr->changed |= EN_TD_PARAMETER_UNITTYPE;
    if (sr.signalType == EN_SIGNAL_WAVE && type >= 1 && type <= 3 && params)
      for (const auto &r : params->items())
        if (r.get() != q && r->record().rangeType >= 1 &&
            r->record().rangeType <= 3) {
          qr->unitType = r->record().unitType;
          break;
        }
    // If either limit fails its check, both are reset to 0, so no half-valid pair of frequencies
    // stays behind.
    if (rules_ && (!rules_->CheckParameter(*q, *q, nullptr,
                                           EN_TD_PARAMETER_LOWFREQ) ||
                   !rules_->CheckParameter(*q, *q, nullptr,
                                           EN_TD_PARAMETER_HIGHFREQ))) {
      qr->lowFrequency = 0;
      qr->highFrequency = 0;
    }
    return kRefreshSpans;
  }
  case COL_CONTROL_41:
    // Limited after rounding: "120" is stored as 99 and "-3" as 0.
    qr->centralFrequency = static_cast<float>(
        std::clamp(rounded(text, 2, -1e10, 1e10), 0.0, 99.0));
    return 0;
  case COL_CONTROL_42:
    // The first character is a prefix and is skipped, so "x12" gives 12. An empty text is passed
    // on as it is because substr(1) would throw on it.
    qr->harmonic = static_cast<uint32_t>(
        intValue(text.empty() ? text : text.substr(1)));
    return 0;
  case COL_CONTROL_5:
    qr->lowFrequency = static_cast<float>(rounded(text, 2, -1e10, 1e10));
    return 0;
  case COL_CONTROL_6:
    qr->highFrequency = static_cast<float>(rounded(text, 2, -1e10, 1e10));
    return 0;
  case COL_CONTROL_7:
    qr->calculated = static_cast<int32_t>(intValue(text));
    return 0;
  case COL_SETPOINT_1:
    level(qr->highWarning, E_SET_PP, 3);
    return 0;
  case COL_SETPOINT_2:
    level(qr->highAlarm, E_SET_AP, 3);
    return 0;
  case COL_SETPOINT_3:
    level(qr->lowWarning, E_SET_PM, 3);
    return 0;
  case COL_SETPOINT_4:
    level(qr->lowAlarm, E_SET_AM, 3);
    return 0;
  case COL_SETPOINT_5:
  case COL_SETPOINT_6: {
    const bool d = column == COL_SETPOINT_5;
    level(d ? qr->levelD : qr->levelS, d ? E_SET_DL : E_SET_SL, 3);
    // A D or S level needs a time interval. If none is set, 7 is filled in and its own changed bit
    // is marked, since Apply marks only the edited column.
    if ((qr->controlMask & (d ? E_SET_DL : E_SET_SL)) &&
        !(qr->controlMask & E_SET_T)) {
      qr->timeInterval = 7;
      qr->controlMask |= E_SET_T;
      qr->changed |= EN_TD_PARAMETER_T;
    }
    return 0;
  }
  case COL_SETPOINT_7:
    if (!isNumber(text)) {
      qr->controlMask &= ~E_SET_T;
      qr->timeInterval = 0;
    } else {
      // A number is held between 1 and 365, so "0" becomes 1 and "400" becomes 365. The value 0 is
      // left to the switched-off state above.
      qr->timeInterval =
          static_cast<uint32_t>(std::clamp<long>(intValue(text), 1, 365));
      qr->controlMask |= E_SET_T;
    }
    return 0;
  default:
    return 0;
  }
}

// Checks the current cell, not the one last edited, and also acts on it: the background turns
// yellow or back to the palette colour, and a listed column shows its message. Without a current
// cell or without rules the result is true.
bool CMachineGridWnd::Validate() {
  const int row = currentRow(), column = currentColumn();
  if (row < 0 || column < 0)
    return true;
  const bool valid = rules_ ? rules_->Validate(row, column) : true;
  if (qx::grid::CellStyle *s = grid().styleRef(row, column)) {
    s->interior = valid ? QApplication::palette().color(
                              row == 0 ? QPalette::Button : QPalette::Base)
                        : QColor(0xFF, 0xFF, 0x00);
  }
  if (!valid)
    for (const ColumnMessage &m : kColumnMessages)
      if (m.column == column)
        ShowMessage(messageSetting(m.key), m.message, 0);
  return valid;
}

void CMachineGridWnd::Undo() {
  while (!undo_.undo.empty()) {
    std::unique_ptr<CGridUndoRecord> r = std::move(undo_.undo.back());
    undo_.undo.pop_back();
    CGridUndoRecord *record = r.get();
    // Keeps a record that does not go to the redo list alive until the end of this pass, because
    // the raw pointer is still used below.
    std::unique_ptr<CGridUndoRecord> discarded;
    // A pending record is kept for redo only if the grid is valid at this moment; otherwise
    // undoing it drops it for good.
    if (!record->pending || currentValid)
      undo_.redo.push_back(std::move(r));
    else
      discarded = std::move(r);
    // A pending record without an A state has nothing to restore, so the loop goes on to the next
    // older one. One call therefore applies at most one record.
    if (!record->pending || record->hasA()) {
      record->Apply(*this, true);
      currentValid = Validate();
      renewHint();
      break;
    }
  }
  if (host_)
    host_->updateCommands();
}

void CMachineGridWnd::Redo() {
  while (!undo_.redo.empty()) {
    std::unique_ptr<CGridUndoRecord> r = std::move(undo_.redo.back());
    undo_.redo.pop_back();
    CGridUndoRecord *record = r.get();
    // Decided before Push takes over the record, as the raw pointer should not be relied on
    // afterwards. A pending record without a B state moves back to the undo list without being
    // applied, and the loop continues.
    const bool apply = !record->pending || record->hasB();
    undo_.Push(std::move(r), false);
    if (apply) {
      // The record may have been pushed out by the limit only when the list
      // was full; it is applied from the list's end.
      CGridUndoRecord *last = undo_.undo.back().get();
      last->Apply(*this, false);
      renewHint();
      break;
    }
    (void)record;
  }
  if (host_)
    host_->updateCommands();
}

// ---- Comment pop-up ----

bool CMachineGridWnd::cellAt(const QPoint &pos, int &row, int &column) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid())
    return false;
  row = index.row();
  column = index.column();
  // Within a merged cell the position becomes the span's first cell, so that moving the pointer
  // inside it does not look like leaving it.
  if (const auto span = grid().spanAt(row, column)) {
    row = span->row;
    column = span->column;
  }
  return true;
}

void CMachineGridWnd::mouseMoveEvent(QMouseEvent *event) {
  // A row drag starts once the pointer has moved far enough with the button
  // held.
  if (drag.kind && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - dragStart_).manhattanLength() >=
          QApplication::startDragDistance()) {
    auto *data = new QMimeData;
    // The payload is 100 zero bytes, so a drop target can learn nothing from it beyond the format
    // name.
    data->setData(QLatin1String(kGridClipboardFormat), QByteArray(100, '\0'));
    auto *d = new QDrag(viewport());
    d->setMimeData(data);
    d->exec(Qt::CopyAction);
    // exec returns when the drag is over. Clearing the state keeps the next mouse move from
    // starting another drag.
    drag = DragState();
    return;
  }
  GridView::mouseMoveEvent(event);
  hoverAt(event->position().toPoint());
}

void CMachineGridWnd::hoverAt(const QPoint &pos) {
  // Stored before any return, because commentTimerFired looks up the cell under this position
  // again.
  hoverPos_ = pos;
  int row = -1, column = -1;
  const bool onCell = cellAt(pos, row, column);
  // An open pop-up stays while the pointer is on its cell and closes when it leaves. A new wait
  // starts only with a later move.
  if (commentPopup_) {
    if (!onCell || row != hoverRow_ || column != hoverColumn_)
      closeComment();
    return;
  }
  if (commentTimer_.isActive() || contextMenuOpen || !onCell || row <= 0 ||
      !(column == COL_POINT || column == COL_MEASURE ||
        column == COL_MEASURE_1))
    return;
  if (grid().style(row, column).attribute(UA_CELL_NOTE).toString().isEmpty())
    return;
  hoverRow_ = row;
  hoverColumn_ = column;
  commentTimer_.start();
}

void CMachineGridWnd::commentTimerFired() {
  commentTimer_.stop();
  int row = -1, column = -1;
  // The cell is looked up anew since scrolling or a refill during the wait may have put another
  // one under the pointer.
  if (commentPopup_ || contextMenuOpen || !cellAt(hoverPos_, row, column) ||
      row != hoverRow_ || column != hoverColumn_)
    return;
  const QString note =
      grid().style(row, column).attribute(UA_CELL_NOTE).toString();
  if (note.isEmpty())
    return;
  const QRect cellRect = visualRect(QTableView::model()->index(row, column));
  auto *popup = new CCommentPopup(viewport(), note,
                                  fromColorRef(commentColour_));
  popup->setGeometry(
      CCommentPopup::placement(cellRect, viewport()->size(), note));
  popup->show();
  popup->raise();
  commentPopup_ = popup;
}

// Also stops a running wait, so a pop-up that is due does not appear after the close.
void CMachineGridWnd::closeComment() {
  commentTimer_.stop();
  if (commentPopup_)
    delete commentPopup_.data();
  hoverRow_ = hoverColumn_ = -1;
}

} // namespace rigeditor
