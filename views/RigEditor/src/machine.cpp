/*
 * Keeps a machine as elements that hold points and points that hold parameters, and lets COM
 * callers read and edit it through methods returning HRESULT. Each point owns plain records for
 * its signal, filter and transducers; the views given to callers only point into these records and
 * fail once they are unbound. Child arrays and views are created on first use. Copies mark or take
 * chosen fields through bit masks, and insertions can make names unique. layoutRows assigns the
 * grid rows on which a point's row lookups depend, so it has to run again after points or
 * parameters change.
 */
#include "machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "metext.h"

namespace rigeditor {

namespace {

// V is deduced from both arguments, so a getter compiles only if the record field has exactly the
// type of the interface's out parameter.
template <class V>
HRESULT getValue(const V& field, V* p) {
  if (!p) return E_INVALIDARG;
  *p = field;
  return S_OK;
}

// Stores the value without a range check and sets no changed bit; callers record changes
// separately through SetChanged.
template <class V>
HRESULT putValue(V& field, V v) {
  field = v;
  return S_OK;
}

HRESULT getString(const std::string& s, BSTR* p) { return toBstr(s, p); }

HRESULT getField(std::string_view s, BSTR* p) { return toBstr(s, p); }

// The base of a name: the name without its trailing decimal digits.
std::string_view nameBase(std::string_view name) {
  // "Pump12" gives "Pump", and a name made only of digits gives an empty base.
  size_t n = name.size();
  while (n > 0 && name[n - 1] >= '0' && name[n - 1] <= '9') --n;
  return name.substr(0, n);
}

// base + counter, the base shortened (at a whole character) so that both fit 63 bytes.
std::string candidate(std::string_view base, unsigned long counter) {
  const std::string digits = std::to_string(counter);
  // One byte of the field is kept for the terminator. Counter 12 has two digits, so the base may
  // keep 63 - 2 = 61 bytes.
  std::string s(cutUtf8(base, kNameSize - 1 - digits.size()));
  s += digits;
  return s;
}

// "N" followed only by one or more decimal digits: the grid's own numbering, never a name.
bool isNumberName(std::string_view name) {
  // "N12" is a number name, while "N" alone and "N1a" are not.
  if (name.size() < 2 || name[0] != 'N') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- User data ----

HRESULT UserData::set(const BYTE* data, ULONG size) {
  // A null pointer with size 0 erases the stored bytes. A null pointer with any other size is
  // refused and leaves them as they were.
  if (!data) {
    if (size != 0) return E_INVALIDARG;
    clear();
    return S_OK;
  }
  // The old bytes go before the new ones are stored, so after E_OUTOFMEMORY the object is empty
  // and does not hold the former data.
  clear();
  try {
    bytes_.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Copies the stored bytes out; *size is the buffer's capacity on entry and the number of bytes on
// success. With nothing stored the result is S_FALSE, which passes SUCCEEDED although neither
// buffer nor *size was written.
HRESULT UserData::get(BYTE* buffer, ULONG* size) const {
  if (!buffer || !size) return E_INVALIDARG;
  if (bytes_.empty()) return S_FALSE;
  // Too small a buffer gets no partial copy, only the needed size: with 10 bytes stored and *size
  // = 4, *size becomes 10 and the caller can retry. The buffer pointer must be non-null even for
  // such a size query.
  if (*size < bytes_.size()) {
    *size = static_cast<ULONG>(bytes_.size());
    return kBufferOverflow;
  }
  std::memcpy(buffer, bytes_.data(), bytes_.size());
  *size = static_cast<ULONG>(bytes_.size());
  return S_OK;
}

// ---- Transducer models ----

HRESULT CTransModel::get_ModelID(ULONG* p) { return getValue(modelId_, p); }
HRESULT CTransModel::put_ModelID(ULONG v) { return putValue(modelId_, v); }
HRESULT CTransModel::get_TypeName(BSTR* p) { return getString(typeName_, p); }
HRESULT CTransModel::put_TypeName(BSTR v) {
  typeName_ = fromBstr(v);
  return S_OK;
}
HRESULT CTransModel::get_SensitivityUnit(ULONG* p) { return getValue(sensitivityUnit_, p); }
HRESULT CTransModel::put_SensitivityUnit(ULONG v) { return putValue(sensitivityUnit_, v); }
HRESULT CTransModel::get_SensorUnit(ULONG* p) { return getValue(sensorUnit_, p); }
HRESULT CTransModel::put_SensorUnit(ULONG v) { return putValue(sensorUnit_, v); }
HRESULT CTransModel::get_SensitivityDef(FLOAT* p) { return getValue(sensitivityDef_, p); }
HRESULT CTransModel::put_SensitivityDef(FLOAT v) { return putValue(sensitivityDef_, v); }
HRESULT CTransModel::get_DisplacementDef(FLOAT* p) { return getValue(displacementDef_, p); }
HRESULT CTransModel::put_DisplacementDef(FLOAT v) { return putValue(displacementDef_, v); }
HRESULT CTransModel::get_SerialNumberDef(BSTR* p) { return getString(serialNumberDef_, p); }
HRESULT CTransModel::put_SerialNumberDef(BSTR v) {
  serialNumberDef_ = fromBstr(v);
  return S_OK;
}

// The array starts with one default-constructed model as its first entry. If that model cannot be
// created or appended, the result is null, so a caller does not get an array lacking the entry.
qx::ComPtr<CTransModelArray> CTransModelArray::createWithNone() {
  qx::ComPtr<CTransModelArray> a = create();
  if (!a) return a;
  qx::ComPtr<CTransModel> none = CTransModel::create();
  if (!none || !a->append(std::move(none))) return nullptr;
  return a;
}

// Searches in list order, so the first model with the id wins. *pp is cleared before the search
// and is null when E_FAIL reports that no model matches.
HRESULT CTransModelArray::GetByType(ULONG modelId, ITransModel** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  for (const auto& m : items())
    if (m->modelId() == modelId) return handOut(m, pp);
  return E_FAIL;
}

void CTransModelArray::fillList(NameIdList& list) const {
  list.clear();
  for (const auto& m : items()) list.addOrReplace(m->modelId(), m->typeName());
}

// ---- Parameters ----

CParameter::CParameter() noexcept {
  // Zeroing the whole record gives empty texts, zero levels and an empty control mask. It has to
  // come before the two fields below, which it would otherwise wipe.
  std::memset(&rec_, 0, sizeof rec_);
  rec_.bandParam = EN_BP_BAND;
  rec_.rangeType = E_BAND_RANGES_ABSOLUTE_HZ;
}

std::string_view CParameter::name() const noexcept { return fieldText(rec_.name); }
void CParameter::setName(std::string_view name) noexcept { setField(rec_.name, name); }

HRESULT CParameter::get_Name(BSTR* p) { return getField(fieldText(rec_.name), p); }
HRESULT CParameter::put_Name(BSTR v) {
  setField(rec_.name, fromBstr(v));
  return S_OK;
}
HRESULT CParameter::get_Description(BSTR* p) { return getField(fieldText(rec_.description), p); }
HRESULT CParameter::put_Description(BSTR v) {
  setField(rec_.description, fromBstr(v));
  return S_OK;
}
HRESULT CParameter::GetChanged(ULONG* p) { return getValue(rec_.changed, p); }
HRESULT CParameter::SetChanged(ULONG mask) { return putValue(rec_.changed, mask); }
HRESULT CParameter::get_BandParam(ULONG* p) { return getValue(rec_.bandParam, p); }
HRESULT CParameter::put_BandParam(ULONG v) { return putValue(rec_.bandParam, v); }
HRESULT CParameter::get_UnitType(ULONG* p) { return getValue(rec_.unitType, p); }
HRESULT CParameter::put_UnitType(ULONG v) { return putValue(rec_.unitType, v); }
HRESULT CParameter::get_HighFrequency(FLOAT* p) { return getValue(rec_.highFrequency, p); }
HRESULT CParameter::put_HighFrequency(FLOAT v) { return putValue(rec_.highFrequency, v); }
HRESULT CParameter::get_CentralFrequency(FLOAT* p) { return getValue(rec_.centralFrequency, p); }
HRESULT CParameter::put_CentralFrequency(FLOAT v) { return putValue(rec_.centralFrequency, v); }
HRESULT CParameter::get_CentralFrequencyN(ULONG* p) { return getValue(rec_.harmonic, p); }
HRESULT CParameter::put_CentralFrequencyN(ULONG v) { return putValue(rec_.harmonic, v); }
HRESULT CParameter::get_LowFrequency(FLOAT* p) { return getValue(rec_.lowFrequency, p); }
HRESULT CParameter::put_LowFrequency(FLOAT v) { return putValue(rec_.lowFrequency, v); }
HRESULT CParameter::get_Calculated(LONG* p) { return getValue(rec_.calculated, p); }
HRESULT CParameter::put_Calculated(LONG v) { return putValue(rec_.calculated, v); }

// Stores a level and marks it as set in the control mask. On a band, both lower-level bits are
// cleared last, so put_LowAlarmLevel(2) there keeps the value 2 but leaves E_SET_AM off. The
// clearing also removes lower bits left from the time before the parameter became a band, since
// put_BandParam itself does not touch the mask.
HRESULT CParameter::setLevel(float& field, FLOAT v, ULONG bit) {
  field = v;
  rec_.controlMask |= bit;
  // A band has no lower levels.
  if (rec_.bandParam == EN_BP_BAND) rec_.controlMask &= ~(E_SET_AM | E_SET_PM);
  return S_OK;
}

HRESULT CParameter::get_HighAlarmLevel(FLOAT* p) { return getValue(rec_.highAlarm, p); }
HRESULT CParameter::put_HighAlarmLevel(FLOAT v) { return setLevel(rec_.highAlarm, v, E_SET_AP); }
HRESULT CParameter::get_HighWarningLevel(FLOAT* p) { return getValue(rec_.highWarning, p); }
HRESULT CParameter::put_HighWarningLevel(FLOAT v) { return setLevel(rec_.highWarning, v, E_SET_PP); }
HRESULT CParameter::get_LowWarningLevel(FLOAT* p) { return getValue(rec_.lowWarning, p); }
HRESULT CParameter::put_LowWarningLevel(FLOAT v) { return setLevel(rec_.lowWarning, v, E_SET_PM); }
HRESULT CParameter::get_LowAlarmLevel(FLOAT* p) { return getValue(rec_.lowAlarm, p); }
HRESULT CParameter::put_LowAlarmLevel(FLOAT v) { return setLevel(rec_.lowAlarm, v, E_SET_AM); }
HRESULT CParameter::get_LevelD(FLOAT* p) { return getValue(rec_.levelD, p); }
HRESULT CParameter::put_LevelD(FLOAT v) { return setLevel(rec_.levelD, v, E_SET_DL); }
HRESULT CParameter::get_LevelS(FLOAT* p) { return getValue(rec_.levelS, p); }
HRESULT CParameter::put_LevelS(FLOAT v) { return setLevel(rec_.levelS, v, E_SET_SL); }
HRESULT CParameter::get_TimeInterval(ULONG* p) { return getValue(rec_.timeInterval, p); }
// Follows the same mask rule as setLevel, which cannot be used here because it takes a float field
// and the interval is a ULONG.
HRESULT CParameter::put_TimeInterval(ULONG v) {
  rec_.timeInterval = v;
  rec_.controlMask |= E_SET_T;
  if (rec_.bandParam == EN_BP_BAND) rec_.controlMask &= ~(E_SET_AM | E_SET_PM);
  return S_OK;
}
HRESULT CParameter::ControlMask(ULONG* p) { return getValue(rec_.controlMask, p); }
HRESULT CParameter::ClearControlMask(ULONG mask) {
  rec_.controlMask &= ~mask;
  return S_OK;
}
// Nothing is stored for this property; it is derived from the range type. The two deviation ranges
// give the rotor type, the absolute and peak ranges give "not set", and any other stored value
// returns E_FAIL without writing *p.
HRESULT CParameter::get_CentralFreqType(ULONG* p) {
  if (!p) return E_INVALIDARG;
  switch (rec_.rangeType) {
    case E_BAND_RANGES_ABSOLUTE_HZ:
    case E_BAND_RANGES_PEAKPEAK:
    case E_BAND_RANGES_PEAK: *p = E_CENTRAL_FREQ_NOTSET; return S_OK;
    case E_BAND_RANGES_ABSDEVIATION_HZ:
    case E_BAND_RANGES_RELDEVIATION_COEF: *p = E_CENTRAL_FREQ_ROTOR; return S_OK;
    default: return E_FAIL;
  }
}
// Succeeds without storing anything, because the getter derives its answer from the range type. To
// change that answer, set the range type through put_BandRangesType.
HRESULT CParameter::put_CentralFreqType(ULONG) { return S_OK; }
HRESULT CParameter::get_BandRangesType(ULONG* p) { return getValue(rec_.rangeType, p); }
HRESULT CParameter::put_BandRangesType(ULONG v) { return putValue(rec_.rangeType, v); }
HRESULT CParameter::SetUserData(const BYTE* data, ULONG size) { return userData_.set(data, size); }
HRESULT CParameter::GetUserData(BYTE* buffer, ULONG* size) { return userData_.get(buffer, size); }

// Takes over the whole record of src and marks in changed each compared field whose value differs.
// The description and the control mask are copied without being compared, and user data stays
// behind. Marks already present on either side survive: with A set here, B in src and a difference
// C, the result holds A, B and C.
void CParameter::copyMarking(const CParameter& src) {
  const ParameterRecord& s = src.rec_;
  ULONG bits = rec_.changed;
  // Names are compared as texts, so leftover bytes behind the end of a name do not count as a
  // difference.
  if (name() != src.name()) bits |= EN_TD_PARAMETER_NAME;
  auto mark = [&bits](bool differs, ULONG bit) {
    if (differs) bits |= bit;
  };
  mark(rec_.bandParam != s.bandParam, EN_TD_PARAMETER_BANDTYPE);
  mark(rec_.rangeType != s.rangeType, EN_TD_PARAMETER_RANGETYPE);
  mark(rec_.unitType != s.unitType, EN_TD_PARAMETER_UNITTYPE);
  mark(rec_.centralFrequency != s.centralFrequency, EN_TD_PARAMETER_CENTFREQ_1);
  mark(rec_.harmonic != s.harmonic, EN_TD_PARAMETER_CENTFREQ_2);
  mark(rec_.lowFrequency != s.lowFrequency, EN_TD_PARAMETER_LOWFREQ);
  mark(rec_.highFrequency != s.highFrequency, EN_TD_PARAMETER_HIGHFREQ);
  mark(rec_.calculated != s.calculated, EN_TD_PARAMETER_CALCULATED);
  mark(rec_.highWarning != s.highWarning, EN_TD_PARAMETER_PP);
  mark(rec_.highAlarm != s.highAlarm, EN_TD_PARAMETER_AP);
  mark(rec_.lowWarning != s.lowWarning, EN_TD_PARAMETER_PM);
  mark(rec_.lowAlarm != s.lowAlarm, EN_TD_PARAMETER_AM);
  mark(rec_.levelD != s.levelD, EN_TD_PARAMETER_DL);
  mark(rec_.levelS != s.levelS, EN_TD_PARAMETER_SL);
  mark(rec_.timeInterval != s.timeInterval, EN_TD_PARAMETER_T);
  rec_ = s;
  // The record assignment above has just overwritten changed, so the collected bits can be merged
  // in only after it.
  rec_.changed = s.changed | bits;
}

// Takes from src only the fields chosen by bits, and leaves the others untouched. The chosen bits
// are added to changed whether or not the values differed, unlike in copyMarking.
void CParameter::copyFields(const CParameter& src, ULONG bits) {
  const ParameterRecord& s = src.rec_;
  if (bits & EN_TD_PARAMETER_NAME) std::memcpy(rec_.name, s.name, sizeof rec_.name);
  if (bits & EN_TD_PARAMETER_RANGETYPE) rec_.rangeType = s.rangeType;
  if (bits & EN_TD_PARAMETER_UNITTYPE) rec_.unitType = s.unitType;
  if (bits & EN_TD_PARAMETER_CENTFREQ_1) rec_.centralFrequency = s.centralFrequency;
  if (bits & EN_TD_PARAMETER_CENTFREQ_2) rec_.harmonic = s.harmonic;
  if (bits & EN_TD_PARAMETER_LOWFREQ) rec_.lowFrequency = s.lowFrequency;
  if (bits & EN_TD_PARAMETER_HIGHFREQ) rec_.highFrequency = s.highFrequency;
  if (bits & EN_TD_PARAMETER_CALCULATED) rec_.calculated = s.calculated;
  struct Level {
    ULONG bit;
    float ParameterRecord::*field;
    ULONG control;
  };
  // Ties each change bit to its level field and to the control bit that says whether the level is
  // set, so value and control bit are copied together.
  static constexpr Level kLevels[] = {
      {EN_TD_PARAMETER_PP, &ParameterRecord::highWarning, E_SET_PP},
      {EN_TD_PARAMETER_AP, &ParameterRecord::highAlarm, E_SET_AP},
      {EN_TD_PARAMETER_PM, &ParameterRecord::lowWarning, E_SET_PM},
      {EN_TD_PARAMETER_AM, &ParameterRecord::lowAlarm, E_SET_AM},
      {EN_TD_PARAMETER_DL, &ParameterRecord::levelD, E_SET_DL},
      {EN_TD_PARAMETER_SL, &ParameterRecord::levelS, E_SET_SL},
  };
  // Copies one control bit in both directions: if E_SET_PP is off in src, it is switched off here
  // too, while the other bits of the mask stay as they are.
  auto takeControl = [&](ULONG control) {
    rec_.controlMask = (rec_.controlMask & ~control) | (s.controlMask & control);
  };
  for (const Level& l : kLevels) {
    if (!(bits & l.bit)) continue;
    rec_.*l.field = s.*l.field;
    takeControl(l.control);
  }
  if (bits & EN_TD_PARAMETER_T) {
    rec_.timeInterval = s.timeInterval;
    takeControl(E_SET_T);
  }
  rec_.changed |= bits;
}

// A valid name is non-empty and not used by another parameter of this array. The except parameter
// is passed over, so that an item can keep its own name; null compares against all items.
bool CParameterArray::isValidName(std::string_view name, const CParameter* except) const {
  if (name.empty()) return false;
  for (const auto& p : items())
    if (p.get() != except && p->name() == name) return false;
  return true;
}

// Keeps a valid name as it is. Otherwise the trailing digits are replaced by the lowest free
// counter: if "RMS2" is taken, the base "RMS" is tried as "RMS1", then "RMS2", "RMS3" and so on.
// An empty name has an empty base and starts at "1".
std::string CParameterArray::uniqueName(std::string_view name, const CParameter* except) const {
  if (isValidName(name, except)) return std::string(name);
  const std::string_view base = nameBase(name);
  // At most size() names are taken, so one of the first size() + 1 counters is free.
  for (unsigned long k = 1;; ++k) {
    std::string c = candidate(base, k);
    if (isValidName(c, except)) return c;
  }
}

// Moves the parameters of src into this array in their order and leaves src empty. An index past
// the end appends.
void CParameterArray::insertFrom(CParameterArray& src, size_t index) {
  auto& own = mutableItems();
  for (auto& p : src.mutableItems()) {
    // Each parameter is named just before it goes in, so the check also covers those inserted
    // earlier in this loop. Two incoming "RMS" become "RMS" and "RMS1" when neither name is taken.
    p->setName(uniqueName(p->name(), p.get()));
    const size_t at = std::min(index, own.size());
    own.insert(own.begin() + static_cast<ptrdiff_t>(at), std::move(p));
    // The next parameter goes right behind this one, which keeps the source order. With two items
    // and index 5, the places used are 2, 3, 4.
    index = at + 1;
  }
  // The moves have left only empty pointers in the source, so its slots are dropped as well.
  src.mutableItems().clear();
}

// Replaces the list by new parameter objects, so later edits on one side do not reach the other.
bool CParameterArray::replaceWithCopies(const CParameterArray& src) {
  std::vector<qx::ComPtr<CParameter>> copies;
  for (const auto& s : src.items()) {
    qx::ComPtr<CParameter> p = CParameter::create();
    if (!p) return false;
    // The target is freshly constructed, so copyMarking marks the compared fields that differ from
    // a new parameter's defaults, in addition to the marks src already had.
    p->copyMarking(*s);
    copies.push_back(std::move(p));
  }
  // The old list is given up only after every copy exists; a failed creation above returns false
  // with this array unchanged.
  mutableItems() = std::move(copies);
  return true;
}

// The new array refers to the same parameter objects, not to copies, so an edit through either
// array shows in both. A negative start or a count below 1 gives an empty array, and null means
// that creating or filling it failed.
qx::ComPtr<CParameterArray> CParameterArray::copyRange(LONG start, LONG count) const {
  qx::ComPtr<CParameterArray> a = create();
  if (!a || start < 0 || count <= 0) return a;
  // The end is computed in size_t, so a large count cannot overflow LONG. A range past the end is
  // cut: with 5 items, start 3 and count 10 give items 3 and 4.
  for (size_t i = static_cast<size_t>(start); i < size() && i < static_cast<size_t>(start) + count; ++i)
    if (!a->append(items()[i])) return nullptr;
  return a;
}

// Sets the unit and marks it as changed only on parameters that had another one. The result tells
// whether at least one was altered.
bool CParameterArray::setUnitOfAll(ULONG unit, bool exceptPeaks) {
  bool any = false;
  for (const auto& p : items()) {
    ParameterRecord& r = p->record();
    if (r.unitType == unit) continue;
    // The peak range types are exempt only on bands; a parameter of another kind gets the new unit
    // whatever its range type holds.
    if (exceptPeaks && r.bandParam == EN_BP_BAND &&
        (r.rangeType == E_BAND_RANGES_PEAKPEAK || r.rangeType == E_BAND_RANGES_PEAK))
      continue;
    r.unitType = unit;
    r.changed |= EN_TD_PARAMETER_UNITTYPE;
    any = true;
  }
  return any;
}

// rangeTypeSet has one bit per range type, 1 << type. The result is false if another parameter
// already uses a peak type in the set. The two peak types are checked separately: an existing peak
// parameter does not block a set holding only peak-peak.
bool CParameterArray::peaksUnique(ULONG rangeTypeSet, const CParameter* changing) const {
  constexpr ULONG kPeakPeak = 1u << E_BAND_RANGES_PEAKPEAK, kPeak = 1u << E_BAND_RANGES_PEAK;
  if (!(rangeTypeSet & (kPeakPeak | kPeak))) return true;
  for (const auto& p : items()) {
    // The parameter being edited must not count as its own rival, or it could not keep its present
    // type.
    if (p.get() == changing) continue;
    const ULONG t = p->record().rangeType;
    // The type is compared before it is used as a shift count, because a stored type can be any
    // ULONG and a shift by 32 or more is undefined.
    if ((t == E_BAND_RANGES_PEAKPEAK || t == E_BAND_RANGES_PEAK) && (rangeTypeSet & (1u << t))) return false;
  }
  return true;
}

// ---- Views ----

HRESULT CFilter::get_Type(ULONG* p) {
  if (!p) return E_INVALIDARG;
  // rec_ is null while the view is not bound, for instance after the point it belonged to is gone.
  // Accessors then return E_FAIL, and the out parameter is left unwritten.
  if (!rec_) return E_FAIL;
  *p = rec_->type;
  return S_OK;
}
HRESULT CFilter::put_Type(ULONG v) {
  if (!rec_) return E_FAIL;
  // Writes straight into the owning point's record, so the point sees the value at once and no
  // commit step is needed.
  rec_->type = v;
  return S_OK;
}
HRESULT CFilter::get_CentralFrequency(FLOAT* p) {
  if (!p) return E_INVALIDARG;
  if (!rec_) return E_FAIL;
  *p = rec_->centralFrequency;
  return S_OK;
}
HRESULT CFilter::put_CentralFrequency(FLOAT v) {
  if (!rec_) return E_FAIL;
  rec_->centralFrequency = v;
  return S_OK;
}

// A host may keep the filter view longer than this object. Once the signal view is gone, the point
// has no way to reach that filter view, so it is unbound here.
CSignal::~CSignal() {
  if (filter_) filter_->bind(nullptr);
}

// Passes the filter record on to a filter view already handed out, so both views change together.
// Null arguments detach both.
void CSignal::bind(SignalRecord* signal, FilterRecord* filter) noexcept {
  rec_ = signal;
  filterRec_ = filter;
  if (filter_) filter_->bind(filter);
}

// Reads one record field chosen by a member pointer. The out pointer is checked first, so a null p
// gives E_INVALIDARG even on an unbound view.
template <class V>
HRESULT CSignal::get(V SignalRecord::*field, V* p) const {
  if (!p) return E_INVALIDARG;
  if (!rec_) return E_FAIL;
  *p = rec_->*field;
  return S_OK;
}

template <class V>
HRESULT CSignal::put(V SignalRecord::*field, V v) {
  if (!rec_) return E_FAIL;
  rec_->*field = v;
  return S_OK;
}

HRESULT CSignal::get_SignalType(ULONG* p) { return get(&SignalRecord::signalType, p); }
HRESULT CSignal::put_SignalType(ULONG v) { return put(&SignalRecord::signalType, v); }
HRESULT CSignal::get_UnitType(ULONG* p) { return get(&SignalRecord::unitType, p); }
HRESULT CSignal::put_UnitType(ULONG v) { return put(&SignalRecord::unitType, v); }
HRESULT CSignal::get_Samples(ULONG* p) { return get(&SignalRecord::samples, p); }
HRESULT CSignal::put_Samples(ULONG v) { return put(&SignalRecord::samples, v); }
HRESULT CSignal::get_HighFrequency(FLOAT* p) { return get(&SignalRecord::highFrequency, p); }
HRESULT CSignal::put_HighFrequency(FLOAT v) { return put(&SignalRecord::highFrequency, v); }
HRESULT CSignal::get_LowFrequency(FLOAT* p) { return get(&SignalRecord::lowFrequency, p); }
HRESULT CSignal::put_LowFrequency(FLOAT v) { return put(&SignalRecord::lowFrequency, v); }
HRESULT CSignal::get_AverageType(ULONG* p) { return get(&SignalRecord::averageType, p); }
HRESULT CSignal::put_AverageType(ULONG v) { return put(&SignalRecord::averageType, v); }
HRESULT CSignal::get_AverageCount(ULONG* p) { return get(&SignalRecord::averageCount, p); }
HRESULT CSignal::put_AverageCount(ULONG v) { return put(&SignalRecord::averageCount, v); }
HRESULT CSignal::get_AverageSync(ULONG* p) { return get(&SignalRecord::averageSync, p); }
HRESULT CSignal::put_AverageSync(ULONG v) { return put(&SignalRecord::averageSync, v); }
HRESULT CSignal::get_SpectrumWindow(ULONG* p) { return get(&SignalRecord::window, p); }
HRESULT CSignal::put_SpectrumWindow(ULONG v) { return put(&SignalRecord::window, v); }
HRESULT CSignal::get_SpectrumAveraging(ULONG* p) { return get(&SignalRecord::spectrumAveraging, p); }
HRESULT CSignal::put_SpectrumAveraging(ULONG v) { return put(&SignalRecord::spectrumAveraging, v); }
HRESULT CSignal::get_SpectrumSync(ULONG* p) { return get(&SignalRecord::spectrumSync, p); }
HRESULT CSignal::put_SpectrumSync(ULONG v) { return put(&SignalRecord::spectrumSync, v); }
HRESULT CSignal::get_Lines(ULONG* p) { return get(&SignalRecord::lines, p); }
HRESULT CSignal::put_Lines(ULONG v) { return put(&SignalRecord::lines, v); }
HRESULT CSignal::get_OverlapPercent(ULONG* p) { return get(&SignalRecord::overlap, p); }
HRESULT CSignal::put_OverlapPercent(ULONG v) { return put(&SignalRecord::overlap, v); }

HRESULT CSignal::GetFilter(IFilter** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!filter_) filter_ = CFilter::create();
  if (!filter_) return E_FAIL;
  // Binding on each call brings a new filter view in line with the signal view. If the signal view
  // is unbound, filterRec_ is null and the filter's accessors return E_FAIL.
  filter_->bind(filterRec_);
  return handOut(filter_, pp);
}

HRESULT CTransducer::get_ModelID(ULONG* p) {
  if (!p) return E_INVALIDARG;
  if (!rec_) return E_FAIL;
  *p = rec_->modelId;
  return S_OK;
}
HRESULT CTransducer::put_ModelID(ULONG v) {
  if (!rec_) return E_FAIL;
  rec_->modelId = v;
  return S_OK;
}
HRESULT CTransducer::get_SensitivityVal(FLOAT* p) {
  if (!p) return E_INVALIDARG;
  if (!rec_) return E_FAIL;
  *p = rec_->sensitivity;
  return S_OK;
}
HRESULT CTransducer::put_SensitivityVal(FLOAT v) {
  if (!rec_) return E_FAIL;
  rec_->sensitivity = v;
  return S_OK;
}
HRESULT CTransducer::get_DisplacementVal(FLOAT* p) {
  if (!p) return E_INVALIDARG;
  if (!rec_) return E_FAIL;
  *p = rec_->displacement;
  return S_OK;
}
HRESULT CTransducer::put_DisplacementVal(FLOAT v) {
  if (!rec_) return E_FAIL;
  rec_->displacement = v;
  return S_OK;
}
HRESULT CTransducer::get_SerialNumber(BSTR* p) {
  if (!p) return E_INVALIDARG;
  if (!rec_) return E_FAIL;
  return getField(fieldText(rec_->serial), p);
}
HRESULT CTransducer::put_SerialNumber(BSTR v) {
  if (!rec_) return E_FAIL;
  setField(rec_->serial, fromBstr(v));
  return S_OK;
}

// ---- Points ----

CPoint::CPoint() noexcept {
  // The records are zeroed first and the non-zero defaults set afterwards; a default placed before
  // its memset would be lost.
  std::memset(&rec_, 0, sizeof rec_);
  rec_.channels = 1;
  setField(rec_.label, "-");
  rec_.rotation = 0xFFFFFFFFu;
  std::memset(&filter_, 0, sizeof filter_);
  filter_.type = EN_FILTER_OCTAVE;
  std::memset(&signal_, 0, sizeof signal_);
  signal_.signalType = EN_SIGNAL_WAVE;
  // Both channels are prepared even though a new point has one channel, so raising the channel
  // count later finds an initialized second transducer.
  for (TransducerRecord& t : transducers_) {
    std::memset(&t, 0, sizeof t);
    t.modelId = EN_INVALID_TRANSDUCER;
  }
}

CPoint::~CPoint() {
  // A view kept by a host outlives the point: it must not reach into freed records.
  if (signalView_) signalView_->bind(nullptr, nullptr);
  for (auto& t : transducerViews_)
    if (t) t->bind(nullptr);
}

// Detaches the views before releasing them, so one still kept by a host returns E_FAIL instead of
// reaching this point's records. The next Signal or Transducer call creates a new view. The row
// layout is reset too and has to be computed again before row lookups.
void CPoint::dropViews() noexcept {
  if (signalView_) signalView_->bind(nullptr, nullptr);
  signalView_ = nullptr;
  for (auto& t : transducerViews_) {
    if (t) t->bind(nullptr);
    t = nullptr;
  }
  rows_ = PointRows{};
}

std::string_view CPoint::name() const noexcept { return fieldText(rec_.name); }
void CPoint::setName(std::string_view name) noexcept { setField(rec_.name, name); }

HRESULT CPoint::get_Name(BSTR* p) { return getField(fieldText(rec_.name), p); }
HRESULT CPoint::put_Name(BSTR v) {
  setField(rec_.name, fromBstr(v));
  return S_OK;
}
HRESULT CPoint::get_Description(BSTR* p) { return getField(fieldText(rec_.description), p); }
HRESULT CPoint::put_Description(BSTR v) {
  setField(rec_.description, fromBstr(v));
  return S_OK;
}
HRESULT CPoint::GetChanged(ULONG* p) { return getValue(rec_.changed, p); }
HRESULT CPoint::SetChanged(ULONG mask) { return putValue(rec_.changed, mask); }
HRESULT CPoint::get_Channels(ULONG* p) { return getValue(rec_.channels, p); }
HRESULT CPoint::put_Channels(ULONG v) { return putValue(rec_.channels, v); }
HRESULT CPoint::get_PointNumber(ULONG* p) { return getValue(rec_.number, p); }
HRESULT CPoint::put_PointNumber(ULONG v) { return putValue(rec_.number, v); }
HRESULT CPoint::GetDirection(ULONG channel, ULONG* p) {
  // Channels are numbered 0 and 1. Both are accepted whatever the channel count, since the record
  // has room for two directions.
  if (!p || channel > 1) return E_INVALIDARG;
  *p = rec_.direction[channel];
  return S_OK;
}
HRESULT CPoint::SetDirection(ULONG channel, ULONG v) {
  if (channel > 1) return E_INVALIDARG;
  rec_.direction[channel] = v;
  return S_OK;
}
HRESULT CPoint::get_Label(BSTR* p) { return getField(fieldText(rec_.label), p); }
HRESULT CPoint::put_Label(BSTR v) {
  setField(rec_.label, fromBstr(v));
  return S_OK;
}
HRESULT CPoint::get_Rotation(ULONG* p) { return getValue(rec_.rotation, p); }
HRESULT CPoint::put_Rotation(ULONG v) { return putValue(rec_.rotation, v); }

HRESULT CPoint::Signal(ISignal** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!signalView_) signalView_ = CSignal::create();
  if (!signalView_) return E_FAIL;
  // The view refers to this point's own members and is reused by later calls, so callers share one
  // view and see each other's edits.
  signalView_->bind(&signal_, &filter_);
  return handOut(signalView_, pp);
}

HRESULT CPoint::Transducer(ULONG channel, ITransducer** pp) {
  if (!pp || channel > 1) return E_INVALIDARG;
  *pp = nullptr;
  // Each channel has its own cached view; the range check above keeps this index within the two
  // slots.
  qx::ComPtr<CTransducer>& view = transducerViews_[channel];
  if (!view) view = CTransducer::create();
  if (!view) return E_FAIL;
  view->bind(&transducers_[channel]);
  return handOut(view, pp);
}

HRESULT CPoint::Control(IParameterArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!parameters()) return E_FAIL;
  return handOut(control_, pp);
}

HRESULT CPoint::SetUserData(const BYTE* data, ULONG size) { return userData_.set(data, size); }
HRESULT CPoint::GetUserData(BYTE* buffer, ULONG* size) { return userData_.get(buffer, size); }

// Creates the list on first use and returns null only if that fails. Methods that need the list
// call this, while const lookups test control_ and treat a missing list as empty.
CParameterArray* CPoint::parameters() {
  if (!control_) control_ = CParameterArray::create();
  return control_.get();
}

// Assigns rows from the given one on and returns the first row after the point. Two channels and
// three parameters with an envelope spectrum, starting at row 1, give 6 parameter rows, the second
// channel at 1 + 3 = 4, the filter at row 7, a count of 7 and a result of 8.
LONG CPoint::layout(LONG row) {
  const LONG p = static_cast<LONG>(parameterCount());
  // The grid knows one- and two-channel points; any other stored count takes one channel's rows,
  // so that every point occupies at least one row.
  const LONG c = rec_.channels == 2 ? 2 : 1;
  // The minimum is 1 row for one channel and 4 for two. From there on each parameter takes two
  // rows: one channel with 3 parameters has 6 rows, while two channels with 1 parameter keep 4.
  LONG rows = c == 2 ? 4 : c;
  if (2 * p >= rows) rows = 2 * p;
  rows_.first = row;
  // The row count is even for two channels, so the halves are equal. A value of 0 stands for no
  // second channel, which works because layoutRows starts numbering at 1.
  rows_.secondChannel = c == 2 ? row + rows / 2 : 0;
  rows_.filter = 0;
  // The filter row comes after the channel halves are fixed, so it does not shift the start of the
  // second channel.
  if (signal_.signalType == EN_SIGNAL_ESPECTRUM) {
    rows_.filter = row + rows;
    ++rows;
  }
  rows_.count = rows;
  return row + rows;
}

// Leaves out the filter row and divides the rest evenly: two channels give 4 / 1 = 4 rows for one
// parameter and 6 / 3 = 2 for three. Without parameters it returns all these rows. It reads the
// last layout together with the current parameter count, so the two must match.
LONG CPoint::rowsPerParameter() const noexcept {
  const LONG rows = signal_.signalType == EN_SIGNAL_ESPECTRUM ? rows_.count - 1 : rows_.count;
  const LONG p = static_cast<LONG>(parameterCount());
  return p ? rows / p : rows;
}

// Returns the first of the parameter's rows: with first row 5 and 2 rows each, the parameter at
// index 2 starts at 5 + 2 * 2 = 9. An unknown parameter, or a point without a list, gives the
// point's first row.
LONG CPoint::rowOfParameter(const CParameter* param) const noexcept {
  if (control_)
    for (size_t i = 0; i < control_->size(); ++i)
      if (control_->at(i) == param) return rows_.first + static_cast<LONG>(i) * rowsPerParameter();
  return rows_.first;
}

// Reverses rowOfParameter and returns -1 where no parameter lies. With first row 5, 2 rows each
// and 3 parameters, row 10 gives index 2, and row 11, the filter row if there is one, gives 3 and
// so -1.
LONG CPoint::parameterAtRow(LONG row) const noexcept {
  const LONG per = rowsPerParameter();
  // A point with more parameters than rows since its last layout can yield 0 rows each, which must
  // not become a divisor.
  if (per <= 0 || row < rows_.first) return -1;
  const LONG i = (row - rows_.first) / per;
  return i < static_cast<LONG>(parameterCount()) ? i : -1;
}

bool CPoint::holdsRow(LONG row) const noexcept { return row >= rows_.first && row < rows_.first + rows_.count; }

// The answer is 1 only if the point has a second channel now and the last layout reserved rows for
// it; otherwise it is 0.
LONG CPoint::channelAtRow(LONG row) const noexcept {
  return rec_.channels >= 2 && rows_.secondChannel != 0 && row >= rows_.secondChannel ? 1 : 0;
}

// Computes the band edges around the central frequency as (1 - k) and (1 + k) times it. For an
// octave k = 1/3, so 900 gives 600 to 1200, a ratio of 2. For a third octave the ratio is the cube
// root of 2. Filter types other than EN_FILTER_OCTAVE3 use the octave width, and either pointer
// may be null.
void CPoint::filterBand(double* low, double* high) const noexcept {
  static const double kOctave = (2.0 - 1.0) / (2.0 + 1.0);
  static const double kThird = (std::cbrt(2.0) - 1.0) / (std::cbrt(2.0) + 1.0);
  const double k = filter_.type == EN_FILTER_OCTAVE3 ? kThird : kOctave;
  const double fc = filter_.centralFrequency;
  if (low) *low = (1 - k) * fc;
  if (high) *high = (1 + k) * fc;
}

// Overwrites the records in place, so views already bound to this point stay bound and show the
// new values. User data is not copied. On false the records have already been replaced and only
// the parameter list was not.
bool CPoint::copyFrom(const CPoint& src) {
  rec_ = src.rec_;
  filter_ = src.filter_;
  signal_ = src.signal_;
  transducers_[0] = src.transducers_[0];
  transducers_[1] = src.transducers_[1];
  if (!parameters()) return false;
  // The parameters are duplicated, not shared, so the two points can be edited independently.
  if (src.control_) return control_->replaceWithCopies(*src.control_);
  return true;
}

// Takes over the fields chosen by bits, which combines point, transducer and signal flags in one
// mask. Fields without a test here, such as the point number, the channel count, the rotation and
// the filter record, keep their values. The bits are added to changed even if the values were
// equal.
void CPoint::copyFields(const CPoint& src, ULONG bits) {
  const PointRecord& s = src.rec_;
  if (bits & EN_TR_POINT_NAME) std::memcpy(rec_.name, s.name, sizeof rec_.name);
  if (bits & EN_TR_POINT_DIR) {
    rec_.direction[0] = s.direction[0];
    rec_.direction[1] = s.direction[1];
  }
  if (bits & EN_TR_POINT_CODE) std::memcpy(rec_.label, s.label, sizeof rec_.label);
  // One transducer bit applies to both channels; a single channel cannot be chosen.
  for (size_t c = 0; c < 2; ++c) {
    TransducerRecord& t = transducers_[c];
    const TransducerRecord& st = src.transducers_[c];
    if (bits & EN_TD_TRANSD_MODELID) t.modelId = st.modelId;
    if (bits & EN_TD_TRANSD_SENSITIVITY) t.sensitivity = st.sensitivity;
    if (bits & EN_TD_TRANSD_DISPLACEMENT) t.displacement = st.displacement;
    if (bits & EN_TD_TRANSD_SERIALNUMBER) std::memcpy(t.serial, st.serial, sizeof t.serial);
  }
  const SignalRecord& ss = src.signal_;
  if (bits & EN_TD_SIGNAL_SIGNALTYPE) signal_.signalType = ss.signalType;
  if (bits & EN_TD_SIGNAL_UNITSTYPE) signal_.unitType = ss.unitType;
  if (bits & EN_TD_SIGNAL_SAMPLES) signal_.samples = ss.samples;
  if (bits & EN_TD_SIGNAL_HIGHFREQ) signal_.highFrequency = ss.highFrequency;
  if (bits & EN_TD_SIGNAL_LOWFREQ) signal_.lowFrequency = ss.lowFrequency;
  if (bits & EN_TD_SIGNAL_AVERAGETYPE) signal_.averageType = ss.averageType;
  if (bits & EN_TD_SIGNAL_AVERAGECOUNT) signal_.averageCount = ss.averageCount;
  if (bits & EN_TD_SIGNAL_AVERAGESYNC) signal_.averageSync = ss.averageSync;
  if (bits & EN_CB_SW_SPECTRUM_WND) signal_.window = ss.window;
  if (bits & EN_CB_SW_LINES) signal_.lines = ss.lines;
  if (bits & EN_CB_SW_OVERLAPPERCENT) signal_.overlap = ss.overlap;
  if (bits & EN_CB_SW_AVERAGETYPE) signal_.spectrumAveraging = ss.spectrumAveraging;
  if (bits & EN_CB_SW_SYNCTYPE) signal_.spectrumSync = ss.spectrumSync;
  rec_.changed |= bits;
}

// Moves the parameters of src into this point and leaves src empty. If the own list cannot be
// created, src is left untouched.
void CPoint::insertParameters(CParameterArray& src, size_t index) {
  CParameterArray* own = parameters();
  if (!own) return;
  // Incoming parameters take the unit of this point's first parameter, or the signal's unit if the
  // list is empty. It has to be read before the insertion, which can put a new parameter in first
  // place.
  const ULONG unit = own->size() ? own->at(0)->record().unitType : signal_.unitType;
  for (const auto& p : src.items()) p->record().unitType = unit;
  own->insertFrom(src, index);
}

// ---- Elements ----

HRESULT CElement::get_Name(BSTR* p) { return getString(name_, p); }
HRESULT CElement::put_Name(BSTR v) {
  name_ = fromBstr(v);
  return S_OK;
}
HRESULT CElement::get_Description(BSTR* p) { return getString(description_, p); }
HRESULT CElement::put_Description(BSTR v) {
  description_ = fromBstr(v);
  return S_OK;
}
HRESULT CElement::GetPoints(IPointArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!points()) return E_FAIL;
  return handOut(points_, pp);
}
HRESULT CElement::get_Convolute(LONG* p) { return getValue(convolute_, p); }
HRESULT CElement::put_Convolute(LONG v) { return putValue(convolute_, v); }
HRESULT CElement::GetRotationTypes(INameIDArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!rotationTypes_) rotationTypes_ = CNameIDArray::create();
  return handOut(rotationTypes_, pp);
}

// Creates the array on first use; null means that creation failed. Callers that must tell a
// missing array from an empty one test points_ instead.
CPointArray* CElement::points() {
  if (!points_) points_ = CPointArray::create();
  return points_.get();
}

// points() runs first, so points_ is set by the time it is used. The name is not checked here;
// insertPoints is the way to get unique names.
bool CElement::appendPoint(qx::ComPtr<CPoint> point) { return points() && points_->append(std::move(point)); }

// Refuses empty names, the grid's own numbers such as "N5", and names used by another point of
// this element. Points of other elements are not compared.
bool CElement::isValidPointName(std::string_view name, const CPoint* except) const {
  if (name.empty() || isNumberName(name)) return false;
  if (points_)
    for (const auto& p : points_->items())
      if (p.get() != except && p->name() == name) return false;
  return true;
}

// Unlike CParameterArray::uniqueName, this does not keep a free name but always attaches a
// counter: "Pump" becomes "Pump1" at best, and "Pump7" becomes "Pump3" if 1 and 2 are taken.
std::string CElement::uniquePointName(std::string_view name, const CPoint* except) const {
  std::string_view base = nameBase(name);
  // "N" and a counter is never a valid name: such a base takes a separator first.
  std::string separated;
  // Without the separator each candidate would be "N1", "N2" and so on, all refused by
  // isValidPointName, and the loop below would not end. "N5" therefore becomes "N_1".
  if (base == "N") {
    separated = "N_";
    base = separated;
  }
  // At most pointCount() names are taken, so one of the first pointCount() + 1 counters is free.
  for (unsigned long k = 1;; ++k) {
    std::string c = candidate(base, k);
    if (isValidPointName(c, except)) return c;
  }
}

// Moves the points of src in at index, keeping their order, and leaves src empty. If the own array
// cannot be created, src is not touched.
void CElement::insertPoints(CPointArray& src, size_t index, bool rename) {
  if (!points()) return;
  auto& own = points_->mutableItems();
  for (auto& p : src.mutableItems()) {
    // Renaming happens before the point goes in but after the earlier ones did, so incoming points
    // also differ from each other. Without rename the names are taken as they are, duplicates
    // included.
    if (rename) p->setName(uniquePointName(p->name(), p.get()));
    const size_t at = std::min(index, own.size());
    own.insert(own.begin() + static_cast<ptrdiff_t>(at), std::move(p));
    index = at + 1;
  }
  src.mutableItems().clear();
}

LONG CElement::deletePoints(LONG start, LONG count) { return points_ ? points_->deleteRange(start, count) : 0; }

// Builds a new element that shares the chosen point objects with this one; it does not take over
// the name, description or other properties. A range past the end is cut, an invalid range gives
// an element without points, and null reports a failed creation.
qx::ComPtr<CElement> CElement::copyPoints(LONG start, LONG count) {
  qx::ComPtr<CElement> e = create();
  if (!e || !e->points()) return nullptr;
  if (!points_ || start < 0 || count <= 0) return e;
  for (size_t i = static_cast<size_t>(start); i < points_->size() && i < static_cast<size_t>(start) + count; ++i)
    if (!e->appendPoint(points_->items()[i])) return nullptr;
  return e;
}

// Numbers the rows of all elements from 1 and returns the last row used. A collapsed element
// followed by one with a single one-channel point of two parameters takes row 1 and rows 2 to 5,
// so the result is 5.
LONG CElementArray::layoutRows() {
  LONG row = 1;
  for (const auto& e : items()) {
    e->firstRow = row;
    const LONG start = row;
    // A collapsed element takes a single row. Its points are not laid out, so their stored rows
    // are still those of an earlier layout.
    if (e->convolute() != 0) {
      ++row;
    } else if (CPointArray* points = e->existingPoints()) {
      for (const auto& p : points->items()) row = p->layout(row);
    }
    // A point takes at least one row, so an unchanged row means an expanded element without
    // points. It still gets a row of its own, which keeps the row ranges of elements from
    // overlapping.
    if (row != start) {
      e->lastRow = row - 1;
    } else {
      e->lastRow = row;
      ++row;
    }
  }
  // With no elements row is still 1, and the result is raised from 0 to 1.
  return std::max<LONG>(row - 1, 1);
}

// Numbers run on across elements: if the first element has 2 points, the second one starts at 3.
// Collapsed elements count too, and earlier numbers are overwritten.
void CElementArray::numberPoints() {
  ULONG counter = 1;
  for (const auto& e : items()) {
    CPointArray* points = e->points();
    if (!points) continue;
    for (const auto& p : points->items()) p->record().number = counter++;
  }
}

}  // namespace rigeditor
