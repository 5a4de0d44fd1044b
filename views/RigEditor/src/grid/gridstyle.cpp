// The cell styles, choice lists and cell descriptions of the general and the
// PCX-45 editing rules.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "gridrules.h"
#include "langstrings.h"
#include "typelists.h"

namespace rigeditor {

// Fills a format text of the string table with the arguments in order. Each
// conversion takes the next argument converted to the conversion's kind, so a
// text whose conversions do not match its arguments still prints safely; a
// missing argument prints nothing.
std::string formatText(const std::string &format,
                       std::initializer_list<FormatArg> args) {
  // The index i walks the text and next walks the arguments, and only a real conversion moves
  // next. With the arguments 2.5 and 7, "%5.1f Hz %d%%" gives "  2.5 Hz 7%".
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // The index j reads ahead through the conversion while i stays on its percent sign, and i
    // jumps to the last character read once the conversion is known.
    size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // The specification passed to snprintf is rebuilt from the accepted pieces, not copied from
    // the text, so that its length modifier and kind match the value handed over. A "*" is not
    // accepted as a width. It ends up as the conversion character and prints its argument as plain
    // text.
    std::string spec = "%";
    while (j < format.size() && std::strchr("-+ #0", format[j]))
      spec += format[j++];
    // Width and precision of at most two digits each.
    for (int digits = 0; j < format.size() && std::isdigit(static_cast<
                                                  unsigned char>(format[j]));
         ++j)
      if (++digits <= 2)
        spec += format[j];
    // The precision follows the same limit as the width: further digits are read past but dropped,
    // so "%.123f" formats as "%.12f".
    if (j < format.size() && format[j] == '.') {
      spec += format[j++];
      for (int digits = 0; j < format.size() &&
                           std::isdigit(static_cast<unsigned char>(format[j]));
           ++j)
        if (++digits <= 2)
          spec += format[j];
    }
    // Length modifiers are skipped because the values here are always long or double, whatever the
    // text says. The integer branch adds its own "l", so "%d", "%hd" and "%lld" all become "%ld".
    while (j < format.size() && std::strchr("hlLqjzt", format[j]))
      ++j;
    // A text that ends inside a conversion prints nothing for that unfinished piece.
    if (j >= format.size())
      break;
    const char conversion = format[j];
    // Moving i before the argument check makes a conversion without an argument vanish as a whole
    // instead of leaving its letters in the output.
    i = j;
    if (next == args.end())
      continue;
    const FormatArg &a = *next++;
    char buf[128];
    if (std::strchr("diuxXoc", conversion)) {
      // A string argument leaves v at 0. A double is cut toward zero, so 3.9 prints as 3, while
      // NaN, infinities and magnitudes from 9e18 up become 0, since casting a value that does not
      // fit is undefined.
      long v = 0;
      if (const long *l = std::get_if<long>(&a))
        v = *l;
      else if (const double *d = std::get_if<double>(&a))
        v = std::isfinite(*d) && std::fabs(*d) < 9e18 ? static_cast<long>(*d)
                                                      : 0;
      // With "c" mapped to "d", a character conversion prints the number, not the character: 65
      // gives "65". The mapping also avoids "%lc", which expects a wide character.
      const char c = conversion == 'c' || conversion == 'i' ? 'd' : conversion;
      std::snprintf(buf, sizeof buf, (spec + "l" + c).c_str(), v);
      out += buf;
    } else if (std::strchr("fFeEgGaA", conversion)) {
      // A string argument prints as 0 here, as in the integer branch.
      double v = 0;
      if (const double *d = std::get_if<double>(&a))
        v = *d;
      else if (const long *l = std::get_if<long>(&a))
        v = static_cast<double>(*l);
      // "%f" of a huge value is short enough for the buffer with "%e".
      const char c = std::fabs(v) >= 1e60 && (conversion == 'f' ||
                                              conversion == 'F')
                         ? 'e'
                         : conversion;
      std::snprintf(buf, sizeof buf, (spec + c).c_str(), v);
      out += buf;
    } else {
      // "s" and every unknown conversion letter land here and print the argument in its natural
      // form. The collected flags, width and precision are ignored, so "%10s" does not pad.
      if (const std::string *s = std::get_if<std::string>(&a))
        out += *s;
      else if (const long *l = std::get_if<long>(&a))
        out += std::to_string(*l);
      else
        out += FormatTrimmed(std::get<double>(a));
    }
  }
  return out;
}

namespace {

// This overload returns the text as loaded, so percent signs in it stay as they are. Only the
// overload with arguments interprets them.
std::string resText(UINT id) { return CLangStrings::instance().Load(id); }
std::string resText(UINT id, std::initializer_list<FormatArg> args) {
  return formatText(resText(id), args);
}
QString toQString(const std::string &s) { return QString::fromStdString(s); }

// Empty names are dropped so that an id without a name does not leave a blank line in a choice
// list.
void appendEntry(std::string &joined, const std::string &entry) {
  if (!entry.empty())
    appendJoined(joined, entry);
}

// A missing list counts as having no members, so callers need no null check of their own.
bool memberOf(const CNameIDArray *list, ULONG group, ULONG id) {
  if (!list)
    return false;
  const auto m = list->members(group);
  return std::find(m.begin(), m.end(), id) != m.end();
}

// The mask limits the count in the COL_SETPOINT description to these six flags. Other bits of
// controlMask do not add to it.
constexpr ULONG kLevelFlags =
    E_SET_AP | E_SET_AM | E_SET_PP | E_SET_PM | E_SET_DL | E_SET_SL;

// The long names of the directions 9 to 16.
constexpr UINT kDirectionTexts[8] = {1103, 1104, 1105, 1106,
                                     1107, 1108, 1109, 1110};

} // namespace

// Without a grid or its type lists the name is empty, and the descriptions are still built around
// the gap.
std::string CGeneralGridRules::unitName(ULONG unit) const {
  CGridTypeLists *lists = grid_ ? grid_->typeLists() : nullptr;
  return lists ? lists->nameOf(kUnitTypes, unit) : std::string();
}

// ---- AdjustStyle ----

void CGeneralGridRules::AdjustStyle(int row, int column,
                                    qx::grid::CellStyle &style) {
  // The work sits in a separate non-virtual method so that CPcx45GridRules can run it first and
  // then replace single lists.
  generalAdjustStyle(row, column, style);
}

// Sets the interior colour first, then the choice list of the columns that have one. IsEditable is
// called virtually, so under the PCX-45 rules this code already follows their answer.
void CGeneralGridRules::generalAdjustStyle(int row, int column,
                                           qx::grid::CellStyle &style) {
  if (!grid_ || row < 0 || column < 0)
    return;
  const ULONG regime = grid_->regime();
  // In the first regime all body cells get the read-only colour. In the second, the columns
  // COL_SENSOR to COL_SENSOR_3 and COL_ROTATION keep their own colour because they can still be
  // edited.
  if (row > 0 && column > 0 &&
      (regime == EN_REGIME_VIEW_DISABLE_TR_EDIT ||
       (regime == EN_REGIME_VIEW_ENABLE_TR_EDIT &&
        !(column >= COL_SENSOR && column <= COL_SENSOR_3) &&
        column != COL_ROTATION)))
    style.interior = fromColorRef(grid_->GetCellsColor(ME_COLOR_READONLY_CELL));
  if (row == 0)
    return;
  // The selection colour is set after the read-only colour and so wins where both apply. A block
  // of one cell (top equal to bottom, left equal to right) is not coloured.
  const BlockRect b = grid_->blockSelection();
  if (b.exists() && (b.bottom > b.top || b.right > b.left) && row >= b.top &&
      row <= b.bottom && column >= b.left && column <= b.right)
    style.interior = fromColorRef(grid_->GetCellsColor(ME_COLOR_SELECTION));

  // Only these columns get a choice list. For the others the method leaves style.choiceList as the
  // caller passed it.
  switch (column) {
  case COL_POINT_2:
  case COL_MEASURE:
  case COL_MEASURE_2:
  case COL_MEASURE_3:
  case COL_MEASURE_4:
  case COL_AVERAGE:
  case COL_AVERAGE_1:
  case COL_AVERAGE_2:
  case COL_SWND_1:
  case COL_SWND_2:
  case COL_SWND_3:
  case COL_SWND_4:
  case COL_SWND_5:
  case COL_CONTROL_2:
  case COL_CONTROL_42:
  case COL_ROTATION:
    break;
  default:
    return;
  }
  // One pointAt call resolves the row to its point and also fills the channel, the parameter and
  // the position, from which the rotation case takes the element.
  int channel = 0;
  CParameter *q = nullptr;
  UndoPos pos;
  CPoint *p = grid_->pointAt(row, &channel, &q, &pos);
  if (!p)
    return;
  CGridTypeLists *lists = grid_->typeLists();
  const SignalRecord &s = p->signal();
  const ULONG type = s.signalType;
  std::string list;
  switch (column) {
  case COL_POINT_2: {
    CNameIDArray *dirs = lists ? lists->existing(kDirectionTypes) : nullptr;
    if (!dirs)
      break;
    // Outside two-channel points, measured signals choose from direction group 1 and parameter
    // signals from group 2.
    if (p->record().channels != 2) {
      if (type >= EN_SIGNAL_WAVE && type <= EN_SIGNAL_ESPECTRUM)
        list = dirs->groupMemberNames(1);
      else if (type == EN_SIGNAL_PARAMETER)
        list = dirs->groupMemberNames(2);
    } else if (type >= EN_SIGNAL_WAVE && type <= EN_SIGNAL_ESPECTRUM) {
      // On a two-channel point each channel offers its own three directions: V, X, T for the first
      // and H, Y, R for the second, so both channels can't be given the same one from these lists.
      // Ids absent from group 1 are left out, and a parameter signal gets an empty list.
      const ULONG ids[2][3] = {
          {E_PNT_DIRECTION_V, E_PNT_DIRECTION_X, E_PNT_DIRECTION_T},
          {E_PNT_DIRECTION_H, E_PNT_DIRECTION_Y, E_PNT_DIRECTION_R}};
      for (ULONG id : ids[channel == 1 ? 1 : 0])
        if (memberOf(dirs, 1, id))
          if (const std::string *n = dirs->items().nameOf(id))
            appendEntry(list, *n);
    }
    break;
  }
  case COL_MEASURE:
    // A cell that can't be edited gets an empty list. The signal types come from the machine
    // template, and the parameter type is added separately, but not for two-channel points.
    if (IsEditable(COL_MEASURE, p, q)) {
      if (CMachineTemplate *t = tpl())
        list = t->signalTypeList().joinedNames();
      if (p->record().channels != 2 && lists)
        appendEntry(list, lists->nameOf(kSignalTypes, EN_SIGNAL_PARAMETER));
    }
    break;
  case COL_SWND_2: {
    // The factor 0.390625 is 1/2.56, so 1024 samples allow at most 400 lines and the list holds
    // 100, 200 and 400. Below 256 samples it stays empty.
    const auto most = static_cast<ULONG>(s.samples * 0.390625);
    for (ULONG lines : kSpectrumLines)
      if (lines <= most)
        appendEntry(list, std::to_string(lines));
    break;
  }
  case COL_SWND_3:
    // The list ends at the first overlap for which the samples and lines yield no average. If that
    // is already 0 percent, nothing is offered.
    for (ULONG overlap : kOverlaps) {
      if (SpectrumAverages(static_cast<long>(s.samples),
                           static_cast<long>(s.lines),
                           static_cast<long>(overlap)) <= 0)
        break;
      appendEntry(list, std::to_string(overlap));
    }
    break;
  case COL_CONTROL_2: {
    CNameIDArray *units = lists ? lists->existing(kUnitTypes) : nullptr;
    // Units are offered only for a parameter of a waveform whose range type is one of the
    // frequency band kinds and whose current unit belongs to group 21, 22 or 23. The list then
    // joins all three groups, so the unit can change from one group to another.
    if (q && units && type == EN_SIGNAL_WAVE &&
        q->record().rangeType >= E_BAND_RANGES_ABSOLUTE_HZ &&
        q->record().rangeType <= E_BAND_RANGES_RELDEVIATION_COEF &&
        (memberOf(units, 21, s.unitType) || memberOf(units, 22, s.unitType) ||
         memberOf(units, 23, s.unitType)))
      for (ULONG group : {21u, 22u, 23u})
        appendEntry(list, units->groupMemberNames(group));
    break;
  }
  case COL_CONTROL_42: {
    IDWordArray *harmonics = nullptr;
    // The array is requested only after the cell proved editable. A dash stands in the list when
    // there is nothing to choose.
    if (q && IsEditable(COL_CONTROL_42, p, q) && lists &&
        SUCCEEDED(lists->getCentralFrequencies(&harmonics)) && harmonics) {
      for (ULONG i = 0, n = harmonics->GetSize(); i < n; ++i)
        appendEntry(list, "N" + std::to_string(harmonics->GetAt(i)));
    } else {
      list = "-";
    }
    // The release comes after both branches, so it also covers a call that reported failure but
    // still stored an array.
    if (harmonics)
      harmonics->Release();
    break;
  }
  case COL_ROTATION: {
    // The element index comes from the position that pointAt filled in above, so this lookup
    // depends on that call.
    CElement *e = grid_->elements() ? grid_->elements()->at(
                                          static_cast<size_t>(pos.element))
                                    : nullptr;
    INameIDArray *rotations = nullptr;
    if (e)
      e->GetRotationTypes(&rotations);
    // The names are joined into a string of our own before the interface is released, because
    // names refers to the same object as rotations.
    if (CNameIDArray *names = implOf<CNameIDArray>(rotations))
      list = names->items().joinedNames();
    if (rotations)
      rotations->Release();
    break;
  }
  default: {
    // Samples, upper and lower frequency, averaging, window and spectrum
    // averaging: the signal template's display lists.
    static constexpr std::pair<int, int> kinds[] = {
        {COL_MEASURE_2, CSignalTemplate::kSamples},
        {COL_MEASURE_3, CSignalTemplate::kUpperFreq},
        {COL_MEASURE_4, CSignalTemplate::kLowerFreq},
        {COL_AVERAGE, CSignalTemplate::kAverageType},
        {COL_AVERAGE_1, CSignalTemplate::kAverageCount},
        {COL_AVERAGE_2, CSignalTemplate::kAverageSync},
        {COL_SWND_1, CSignalTemplate::kWindow},
        {COL_SWND_4, CSignalTemplate::kSpectrumAverageType},
        {COL_SWND_5, CSignalTemplate::kSpectrumAverageSync}};
    // The template is looked up by the signal type of the point. The list stays empty when there
    // is no such template, when it has no list of that kind, or when its notUsed mask carries the
    // hiding bit of the kind.
    CMachineTemplate *t = tpl();
    CSignalTemplate *st = t ? t->existingSignalTemplate(type) : nullptr;
    for (auto [c, kind] : kinds)
      if (c == column && st)
        if (const NameIdList *l = st->choiceList(kind);
            l && !(st->notUsed() & CSignalTemplate::hidingBit(kind)))
          list = l->joinedNames();
    break;
  }
  }
  // An empty list is assigned too, which clears any choices the style held before.
  style.choiceList = toQString(list);
}

// The general rules run first and set colours and lists. The six columns below then get the PCX-45
// list instead, and every other column keeps the general one.
void CPcx45GridRules::AdjustStyle(int row, int column,
                                  qx::grid::CellStyle &style) {
  generalAdjustStyle(row, column, style);
  if (!grid_ || row <= 0)
    return;
  switch (column) {
  case COL_MEASURE:
  case COL_MEASURE_2:
  case COL_MEASURE_3:
  case COL_AVERAGE:
  case COL_AVERAGE_1:
  case COL_AVERAGE_2:
    break;
  default:
    return;
  }
  CParameter *q = nullptr;
  CPoint *p = grid_->pointAt(row, nullptr, &q);
  if (!p)
    return;
  CGridTypeLists *lists = grid_->typeLists();
  auto name = [&](ULONG kind, ULONG id) {
    return lists ? lists->nameOf(kind, id) : std::string();
  };
  const SignalRecord &s = p->signal();
  const ULONG type = s.signalType;
  const bool wave = type == EN_SIGNAL_WAVE,
             spectra = type == EN_SIGNAL_SPECTRUM ||
                       type == EN_SIGNAL_ESPECTRUM;
  // Choice lists are plain text with one entry per line, so this constant can be assigned as it
  // is.
  static constexpr const char *kCounts =
      "1\n2\n4\n8\n16\n32\n64\n128\n256\n512\n1024";
  std::string list;
  switch (column) {
  case COL_MEASURE:
    // The loop runs over consecutive type ids. Two-channel points stop at the spectrum, others go
    // on through the envelope spectrum to the parameter type.
    if (IsEditable(COL_MEASURE, p, q))
      for (ULONG t = EN_SIGNAL_WAVE;
           t <= (p->record().channels == 2 ? EN_SIGNAL_SPECTRUM
                                           : EN_SIGNAL_PARAMETER);
           ++t)
        appendEntry(list, name(kSignalTypes, t));
    break;
  case COL_MEASURE_2:
    // For other signal types the return keeps the list the general rules have just set. A break
    // would replace it with an empty one.
    if (type != EN_SIGNAL_ESPECTRUM)
      return;
    // The line counts ascend, so the first one refused for this central frequency and range ends
    // the list. If the limit is 400, the entries are 100, 200 and 400.
    for (ULONG lines : kEnvelopeLines) {
      if (!EnvelopeLinesAllowed(p->filter().centralFrequency, s.highFrequency,
                                lines))
        break;
      appendEntry(list, std::to_string(lines));
    }
    break;
  case COL_MEASURE_3:
    if (type != EN_SIGNAL_ESPECTRUM)
      return;
    for (size_t i = 0; i < std::size(kEnvelopeRanges); ++i) {
      // A refusal of the first range, 12.5, does not end the list because larger ranges may still
      // be allowed. Any later refusal does. If 12.5 and 100 are refused but 25 and 50 allowed, the
      // list is 25 and 50.
      if (!EnvelopeRangeAllowed(*p, kEnvelopeRanges[i])) {
        if (i == 0)
          continue;
        break;
      }
      appendEntry(list, FormatTrimmed(kEnvelopeRanges[i]));
    }
    break;
  case COL_AVERAGE:
    // Waveforms offer averaging type 1 alone, both spectrum kinds types 1 and 3. A parameter
    // signal ends with an empty list.
    if (wave) {
      list = name(kAverageTypes, 1);
    } else if (spectra) {
      appendEntry(list, name(kAverageTypes, 1));
      appendEntry(list, name(kAverageTypes, 3));
    }
    break;
  case COL_AVERAGE_1:
    // The count depends on the synchronisation of a waveform: value 1 fixes it to a single
    // average, value 2 opens the full list. Spectra get the full list whatever their
    // synchronisation is.
    if (wave && s.averageSync == 1)
      list = "1";
    else if ((wave && s.averageSync == 2) || spectra)
      list = kCounts;
    break;
  case COL_AVERAGE_2:
    // Waveforms and spectra choose from all synchronisation types, an envelope spectrum only from
    // type 1.
    if (type == EN_SIGNAL_WAVE || type == EN_SIGNAL_SPECTRUM) {
      if (CNameIDArray *sync = lists ? lists->syncTypes() : nullptr)
        list = sync->items().joinedNames();
    } else if (type == EN_SIGNAL_ESPECTRUM) {
      list = name(kSyncTypes, 1);
    }
    break;
  default:
    break;
  }
  // Cases that left the list empty overwrite the general list here as well, so no choice of the
  // general rules shows through.
  style.choiceList = toQString(list);
}

// ---- Describe ----

std::string CGeneralGridRules::describeWaveform(const CPoint &p) {
  const SignalRecord &s = p.signal();
  const double hf = s.highFrequency;
  // The frequency is a divisor below. The negated comparison also catches NaN, for which a plain
  // "less or equal" test would be false.
  if (!(std::fabs(hf) > 1.1920929e-7))
    return {};
  // The last argument is the sample count divided by 2.56 times the upper frequency: 1024 samples
  // at 1000 give 0.4. The division runs in double because hf is one.
  return resText(1307, {unitName(s.unitType), hf, static_cast<long>(s.samples),
                     s.samples / hf * 0.390625});
}

std::string CGeneralGridRules::Describe(int row, int column) {
  return generalDescribe(row, column);
}

// Works in three stages: columns with a fixed text, columns that need the point of the row, and
// columns that need its parameter. A stage that lacks its data returns an empty text.
std::string CGeneralGridRules::generalDescribe(int row, int column) {
  // These texts do not depend on the row, so they are answered before the grid is touched and also
  // work for a row without a point.
  switch (column) {
  case COL_POINT:
    return resText(1300);
  case COL_POINT_3:
    return resText(1302);
  case COL_SENSOR_1:
    return resText(1304);
  case COL_SENSOR_2:
    return resText(1305);
  case COL_SENSOR_3:
    return resText(1306);
  case COL_MEASURE_1:
    return resText(1309);
  case COL_AVERAGE:
    return resText(1317);
  case COL_AVERAGE_1:
    return resText(1318);
  case COL_AVERAGE_2:
    return resText(1319);
  case COL_SWND_1:
    return resText(1320);
  case COL_SWND_4:
    return resText(1378);
  case COL_SWND_5:
    return resText(1379);
  case COL_SWND_6:
    return resText(1380);
  default:
    break;
  }
  if (column < COL_POINT || column >= COL_COLUMNS_COUNT || !grid_)
    return {};
  int channel = 0;
  CParameter *qp = nullptr;
  CPoint *p = grid_->pointAt(row, &channel, &qp);
  if (!p)
    return {};
  const SignalRecord &s = p->signal();
  const ULONG type = s.signalType;
  // The test relies on the ids of waveform, spectrum and envelope spectrum lying next to each
  // other.
  const bool measured = type >= EN_SIGNAL_WAVE && type <= EN_SIGNAL_ESPECTRUM;
  const bool parameterPoint = type == EN_SIGNAL_PARAMETER;
  switch (column) {
  case COL_POINT_2: {
    const ULONG d = p->record().direction[channel == 1 ? 1 : 0];
    CGridTypeLists *lists = grid_->typeLists();
    // The long name exists only for the directions H to Y. The range check keeps the table index
    // within 0 to 7, where H gives index 0 and text 1103. Other directions pass an empty second
    // argument.
    return resText(1301, {lists ? lists->nameOf(kDirectionTypes, d) : "",
                       d >= E_PNT_DIRECTION_H && d <= E_PNT_DIRECTION_Y
                           ? resText(kDirectionTexts[d - E_PNT_DIRECTION_H])
                           : std::string()});
  }
  case COL_SENSOR: {
    // A transducer whose model is not found still gets the text, with an empty type name.
    CTransModel *m =
        grid_->model(p->transducer(channel == 1 ? 1 : 0).modelId);
    return resText(1303, {m ? m->typeName() : std::string()});
  }
  // Spectra and envelope spectra have no description here. CPcx45GridRules::Describe supplies them
  // for its own variant.
  case COL_MEASURE:
    if (type == EN_SIGNAL_WAVE)
      return describeWaveform(*p);
    if (parameterPoint)
      return resText(1308, {unitName(s.unitType)});
    return {};
  case COL_MEASURE_2:
    if (type == EN_SIGNAL_WAVE)
      return resText(1310);
    if (type == EN_SIGNAL_SPECTRUM || type == EN_SIGNAL_ESPECTRUM)
      return resText(1311);
    return parameterPoint ? resText(1312) : std::string();
  case COL_MEASURE_3:
    return measured ? resText(1313) : parameterPoint ? resText(1314) : std::string();
  case COL_MEASURE_4:
    return measured ? resText(1315) : parameterPoint ? resText(1316) : std::string();
  case COL_SWND_2:
    return measured ? resText(1375) : parameterPoint ? resText(1376) : std::string();
  case COL_SWND_3:
    return measured ? resText(1377) : parameterPoint ? resText(1376) : std::string();
  case COL_CONTROL:
    if (measured)
      return resText(1321, {resText(1322)});
    return parameterPoint ? resText(1321, {resText(1323)}) : std::string();
  case COL_ROTATION:
    return measured ? resText(1057) : parameterPoint ? resText(1058) : std::string();
  default:
    break;
  }
  // All remaining columns describe a parameter, so a row that holds only a point stops here.
  if (!qp)
    return {};
  const ParameterRecord &r = qp->record();
  const bool band = r.bandParam == EN_BP_BAND;
  const ULONG range = r.rangeType;
  // Fills a text with the central frequency and the harmonic label: a frequency of 25 with
  // harmonic 1 passes "25" and "N1".
  auto harmonic = [&](UINT id) {
    return resText(id, {FormatTrimmed(r.centralFrequency),
                     "N" + std::to_string(r.harmonic)});
  };
  switch (column) {
  case COL_CONTROL_1:
    if (!band)
      return resText(1328);
    switch (range) {
    case E_BAND_RANGES_ABSOLUTE_HZ:
      return resText(1325, {static_cast<double>(r.lowFrequency),
                         static_cast<double>(r.highFrequency)});
    case E_BAND_RANGES_ABSDEVIATION_HZ:
    // Two texts are nested: 1324 is filled first and goes into 1326 or 1327 as a string argument.
    // Percent signs in the inserted part are not interpreted again.
    case E_BAND_RANGES_RELDEVIATION_COEF:
      return resText(range == E_BAND_RANGES_ABSDEVIATION_HZ ? 1327 : 1326,
                  {harmonic(1324), static_cast<double>(r.lowFrequency),
                   static_cast<double>(r.highFrequency)});
    case E_BAND_RANGES_PEAKPEAK:
      return resText(1050);
    case E_BAND_RANGES_PEAK:
      return resText(1051);
    default:
      return {};
    }
  case COL_CONTROL_2:
    return resText(1329);
  case COL_CONTROL_3: {
    if (parameterPoint)
      return resText(1330);
    // The text wanted is the comment nameOf writes through its third argument, so the returned
    // name is ignored. Without type lists the comment stays empty.
    std::string comment;
    if (CGridTypeLists *lists = grid_->typeLists())
      lists->nameOf(kBandRangeTypes, range, &comment);
    return comment;
  }
  case COL_CONTROL_41:
  case COL_CONTROL_42:
    if (parameterPoint)
      return resText(1331);
    switch (range) {
    case E_BAND_RANGES_ABSOLUTE_HZ:
      return resText(1332);
    case E_BAND_RANGES_ABSDEVIATION_HZ:
    case E_BAND_RANGES_RELDEVIATION_COEF:
      return harmonic(1333);
    case E_BAND_RANGES_PEAKPEAK:
      return resText(1053);
    case E_BAND_RANGES_PEAK:
      return resText(1054);
    default:
      return {};
    }
  case COL_CONTROL_5:
  case COL_CONTROL_6: {
    // The lower and upper limit columns share one case. Each range type picks between a pair of
    // texts, and the two peak kinds use the same text as a parameter point, since they have no
    // limits to describe.
    const bool low = column == COL_CONTROL_5;
    const UINT notUsedText = low ? 1334 : 1338;
    if (parameterPoint)
      return resText(notUsedText);
    switch (range) {
    case E_BAND_RANGES_ABSOLUTE_HZ:
      return resText(low ? 1335 : 1339);
    case E_BAND_RANGES_ABSDEVIATION_HZ:
      return resText(low ? 1337 : 1341);
    case E_BAND_RANGES_RELDEVIATION_COEF:
      return resText(low ? 1336 : 1340);
    case E_BAND_RANGES_PEAKPEAK:
    case E_BAND_RANGES_PEAK:
      return resText(notUsedText);
    default:
      return {};
    }
  }
  case COL_CONTROL_7:
    return resText(parameterPoint ? 1342 : 1343);
  case COL_SETPOINT:
    // Prints how many level flags are set, by counting the bits that remain after masking.
    return resText(band ? 1344 : 1345,
                {static_cast<long>(std::popcount(r.controlMask & kLevelFlags))});
  case COL_SETPOINT_1:
    return resText(band ? 1346 : 1347);
  case COL_SETPOINT_2:
    return resText(band ? 1348 : 1349);
  case COL_SETPOINT_3:
    return resText(band ? 1350 : 1351);
  case COL_SETPOINT_4:
    return resText(band ? 1352 : 1353);
  case COL_SETPOINT_5:
    // The level and interval are shown only while the flag is set. Otherwise the values in the
    // record are not in use and a text without numbers appears.
    if (r.controlMask & E_SET_DL)
      return resText(1354, {static_cast<double>(r.levelD), unitName(r.unitType),
                         static_cast<long>(r.timeInterval)});
    return resText(1355);
  case COL_SETPOINT_6:
    // Follows the same pattern as the previous column, but passes no unit name with the level.
    if (r.controlMask & E_SET_SL)
      return resText(1356, {static_cast<double>(r.levelS),
                         static_cast<long>(r.timeInterval)});
    return resText(1357);
  case COL_SETPOINT_7:
    return resText(1358);
  default:
    return {};
  }
}

std::string CPcx45GridRules::Describe(int row, int column) {
  // Only the measurement column differs from the general rules. Without a grid the general method
  // takes over, as it copes with that case itself.
  if (column != COL_MEASURE || !grid_)
    return generalDescribe(row, column);
  CPoint *p = grid_->pointAt(row);
  if (!p)
    return {};
  const SignalRecord &s = p->signal();
  switch (s.signalType) {
  case EN_SIGNAL_WAVE:
    return describeWaveform(*p);
  // Unlike the general rules, this variant spells out the spectrum with its unit, sample count and
  // both frequency limits.
  case EN_SIGNAL_SPECTRUM:
    return resText(1365, {unitName(s.unitType), static_cast<long>(s.samples),
                       FormatTrimmed(s.lowFrequency),
                       FormatTrimmed(s.highFrequency)});
  case EN_SIGNAL_ESPECTRUM: {
    CGridTypeLists *lists = grid_->typeLists();
    CNameIDArray *filters = lists ? lists->existing(kFilterTypes) : nullptr;
    // Without the filter list the whole description is empty, whereas a filter type missing from
    // the list only leaves its name blank.
    if (!filters)
      return {};
    const std::string *filterName = filters->items().nameOf(p->filter().type);
    // The band limits are computed by the point from its filter, not read from the signal record,
    // whose upper frequency is passed separately as the range.
    double low = 0, high = 0;
    p->filterBand(&low, &high);
    return resText(1366, {unitName(s.unitType), static_cast<long>(s.samples),
                       FormatTrimmed(s.highFrequency),
                       filterName ? *filterName : std::string(),
                       FormatTrimmed(p->filter().centralFrequency),
                       FormatTrimmed(low), FormatTrimmed(high)});
  }
  case EN_SIGNAL_PARAMETER:
    return resText(1308, {unitName(s.unitType)});
  default:
    return {};
  }
}

} // namespace rigeditor
