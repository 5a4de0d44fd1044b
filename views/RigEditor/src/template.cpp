/*
 * Keeps the machine template that the host fills and the grid reads. Host calls create each part
 * on first request and hand it out, and the same slots serve the grid, so what the host puts into
 * an array or default object is what the grid later uses. prepareLists turns the filled parts into
 * the lists on offer and needs the signal-type names in the lookup by then. The default point and
 * bands act only through the two apply methods.
 */
#include "template.h"

#include "metext.h"

namespace rigeditor {

namespace {

using TB = qx::DispBuilder<CMachineTemplate>;
// Getter and putter of a property share one dispatch id, as IDispatch tells them apart by the call
// flags. Ids 3 and 4 are not used in this table.
constexpr auto kTemplateTable = qx::makeDispTable<CMachineTemplate>(
    TB::get<&CMachineTemplate::get_Name>(u"Name", 1), TB::put<&CMachineTemplate::put_Name>(u"Name", 1),
    TB::get<&CMachineTemplate::get_Description>(u"Description", 2),
    TB::put<&CMachineTemplate::put_Description>(u"Description", 2),
    TB::method<&CMachineTemplate::dispOut<IDWordArray, &CMachineTemplate::Channels>>(u"Channels", 5),
    TB::method<&CMachineTemplate::dispOutArg<ISignalTemplate, &CMachineTemplate::AddSignalType, ULONG>>(
        u"AddSignalType", 6),
    TB::method<&CMachineTemplate::dispOut<IPoint, &CMachineTemplate::GetDefaultPnt>>(u"GetDefaultPnt", 7),
    TB::method<&CMachineTemplate::dispOutArg<IParameter, &CMachineTemplate::GetDefaultBand, ULONG>>(
        u"GetDefaultBand", 8));

}  // namespace

qx::DispTable<CMachineTemplate> CMachineTemplate::dispTable() { return kTemplateTable; }

HRESULT CMachineTemplate::get_Name(BSTR* p) { return toBstr(name_, p); }
HRESULT CMachineTemplate::put_Name(BSTR v) {
  name_ = fromBstr(v);
  return S_OK;
}
HRESULT CMachineTemplate::get_Description(BSTR* p) { return toBstr(description_, p); }
HRESULT CMachineTemplate::put_Description(BSTR v) {
  description_ = fromBstr(v);
  return S_OK;
}

HRESULT CMachineTemplate::Channels(IDWordArray** pp) {
  if (!pp) return E_FAIL;
  *pp = nullptr;
  if (!channels_) channels_ = CDWordArray::create();
  return handOut(channels_, pp);
}

HRESULT CMachineTemplate::AddSignalType(ULONG type, ISignalTemplate** pp) {
  if (!pp) return E_FAIL;
  *pp = nullptr;
  CSignalTemplate* t = signalTemplate(type);
  if (!t) return E_FAIL;
  return handOut(signals_[type], pp);
}

HRESULT CMachineTemplate::GetDefaultPnt(IPoint** pp) {
  if (!pp) return E_FAIL;
  *pp = nullptr;
  if (!defaultPoint_) defaultPoint_ = CPoint::create();
  return handOut(defaultPoint_, pp);
}

HRESULT CMachineTemplate::GetDefaultBand(ULONG rangeType, IParameter** pp) {
  if (!pp || rangeType < E_BAND_RANGES_ABSOLUTE_HZ || rangeType > E_BAND_RANGES_PEAK) return E_FAIL;
  *pp = nullptr;
  // Range types count from 1 and the slots from 0, so range type 5 uses slot 4, the last of the
  // five.
  qx::ComPtr<CParameter>& slot = defaultBands_[rangeType - 1];
  if (!slot) slot = CParameter::create();
  return handOut(slot, pp);
}

ULONG CMachineTemplate::channelCount() const noexcept { return channels_ ? channels_->GetSize() : 0; }

bool CMachineTemplate::channelCountAllowed(ULONG n) const noexcept {
  return channels_ && channels_->Find(n) >= 0;
}

// Creation has a lasting effect: prepareLists offers the types whose template exists, so merely
// asking here for type 2 adds it to the next signal-type list.
CSignalTemplate* CMachineTemplate::signalTemplate(ULONG type) {
  if (type < EN_SIGNAL_WAVE || type > EN_SIGNAL_PARAMETER) return nullptr;
  if (!signals_[type]) signals_[type] = CSignalTemplate::create();
  return signals_[type].get();
}

CSignalTemplate* CMachineTemplate::existingSignalTemplate(ULONG type) const noexcept {
  return type >= EN_SIGNAL_WAVE && type <= EN_SIGNAL_PARAMETER ? signals_[type].get() : nullptr;
}

ULONG CMachineTemplate::cellsNotUsed(ULONG type) {
  CSignalTemplate* t = signalTemplate(type);
  return t ? t->notUsed() : 0;
}

// One hidden cell among those asked for is enough for false: with not-used bits 6, cells 3 gives 2
// and false, cells 9 gives 0 and true. An unknown type hides nothing.
bool CMachineTemplate::cellApplies(ULONG type, ULONG cells) { return (cellsNotUsed(type) & cells) == 0; }

const NameIdList* CMachineTemplate::choiceList(ULONG type, int kind) const noexcept {
  const CSignalTemplate* t = existingSignalTemplate(type);
  return t ? t->choiceList(kind) : nullptr;
}

void CMachineTemplate::applyDefaultPoint(CPoint& point) const {
  if (!defaultPoint_) return;
  // Saved before copyFrom and put back after it, so a point with 2 channels keeps 2 whatever the
  // default point holds.
  const ULONG channels = point.record().channels;
  point.copyFrom(*defaultPoint_);
  point.record().channels = channels;
}

void CMachineTemplate::applyDefaultBand(CParameter& parameter) const {
  const ULONG t = parameter.record().rangeType;
  if (t < E_BAND_RANGES_ABSOLUTE_HZ || t > E_BAND_RANGES_PEAK || !defaultBands_[t - 1]) return;
  parameter.copyMarking(*defaultBands_[t - 1]);
}

void CMachineTemplate::prepareLists(NameLookup& lookup, const CNameIDArray* unitTypes) {
  // Built anew each time, in type order. The parameter type is left out of this list and takes
  // over the grid's units instead.
  signalTypes_.clear();
  for (ULONG t = EN_SIGNAL_WAVE; t <= EN_SIGNAL_PARAMETER; ++t) {
    CSignalTemplate* st = signals_[t].get();
    if (!st) continue;
    if (t != EN_SIGNAL_PARAMETER) {
      signalTypes_.addOrReplace(t, lookup.nameOf(2, t));
    } else if (unitTypes) {
      // Each Present passes the same list: only the ids the array lacks are appended.
      if (CDWordArray* units = st->unitTypes())
        for (const NameIdEntry& e : unitTypes->items().entries())
          if (units->Find(e.id) < 0) units->Add(e.id);
    }
    st->buildChoiceLists(lookup);
  }
}

}  // namespace rigeditor
