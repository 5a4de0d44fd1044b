/*
 * Turns the host's tree of machines, elements, points, channels and signals into one flat list of
 * signal objects with tables of run speeds, masks and bands. The host edits the tree between
 * BeginUpdate and Commit; when the last open update closes, the controller has the array rebuild
 * itself and then tells the view. A rebuild reads into a separate state and adopts it at the end,
 * reusing objects whose data id is still in the tree. The array owns its signal objects through
 * raw pointers, so lookups hand out pointers that a later rebuild may end.
 */
#include "signalarray.h"

#include <algorithm>
#include <memory>

#include "dataattr.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

namespace svo {

namespace {

// Reads an enumeration property that the host wraps in an object of its own. A getter that
// succeeds without giving an object counts as E_POINTER, and value is written only on success.
template <class E, class Getter>
HRESULT enumOf(Getter get, LONG& value) {
  qx::ComPtr<E> e;
  HRESULT hr = get(e.put());
  if (FAILED(hr)) return hr;
  if (!e) return E_POINTER;
  ULONG v = 0;
  if (FAILED(hr = e->OLE_GetValue(&v))) return hr;
  value = static_cast<LONG>(v);
  return S_OK;
}

// Success guarantees a non-null description, so callers can use d after checking the result alone.
HRESULT descOf(IZeltDict_StructProp* s, qx::ComPtr<IZeltDict_Description>& d) {
  if (!s) return E_POINTER;
  HRESULT hr = s->get_Description(d.put());
  if (FAILED(hr)) return hr;
  return d ? S_OK : E_POINTER;
}

// A null collection is an error here, which lets callers pass on what a getter returned without a
// null check of their own.
template <class IArray>
HRESULT countOf(IArray* a, ULONG& n) {
  n = 0;
  if (!a) return E_POINTER;
  return a->get_Count(&n);
}

// The data id is what a rebuild uses to recognise a signal it already has an object for. The
// signal itself must not be null.
HRESULT dataIdOf(ISvo_Signal* s, LONG& id) {
  qx::ComPtr<IZeltDict_DataAttributes> a;
  HRESULT hr = s->get_Attributes(a.put());
  if (FAILED(hr)) return hr;
  if (!a) return E_POINTER;
  return a->get_DataId(&id);
}

// A host float array behind an IOLEFloatArray property.
template <class Getter>
HRESULT rawArrayOf(Getter get, qx::ComPtr<IFloatArray>& out) {
  qx::ComPtr<IOLEFloatArray> a;
  HRESULT hr = get(a.put());
  if (FAILED(hr)) return hr;
  // No array is a valid answer: out stays empty and the caller decides what that means.
  if (!a) return S_OK;
  return a->QueryInterface(IID_IFloatArray, out.put_void());
}

}  // namespace

// ---- CSV_DOSignalArray ----

// What a rebuild reads, adopted only when the whole rebuild succeeded.
struct CSV_DOSignalArray::BuildState {
  std::vector<RunSpeedTableEntry> runSpeeds;
  std::vector<ElementRecord> elements;
  // Build seeds this with the array's current choice; -1 means none, and then the first run speed
  // read takes its place.
  LONG active = -1;
  std::u16string activeName;
  // Starts at 0 and not at the array's present unit, so a rebuild may settle on another unit when
  // the signals have changed.
  int unit = 0;
  // Owns the new objects until Build adopts them, so a failed read frees them by itself.
  std::vector<std::unique_ptr<CSV_DOSignal>> created;
  // Finds objects made earlier in the same rebuild, so a data id that occurs twice in the tree
  // gives one object. It owns nothing.
  std::unordered_map<LONG, CSV_DOSignal*> createdById;
  // Computed bands wait here because the object may be one the array is already using; setting
  // them at once would change it even if the rebuild failed later.
  std::vector<std::pair<CSV_DOSignal*, std::vector<BandInstance>>> bands;
  bool unitFailed = false;
};

// Ends all signal objects and the tables, so pointers from the Find methods are dead afterwards.
// The array unit, the system of units and the active run speed are kept.
void CSV_DOSignalArray::Clear() {
  while (!signals_.empty()) {
    delete signals_.back();
    signals_.pop_back();
  }
  byDataId_.clear();
  runSpeeds_.clear();
  elements_.clear();
}

// Checks one signal's unit against the array's, where 0 means that no signal has set it yet. The
// unit is passed by reference so that a rebuild can test against its own copy.
HRESULT CSV_DOSignalArray::checkUnit(int& arrayUnit, int code, int system) {
  const bool otherArray = IsOtherUnit(arrayUnit);
  // An array of an "other" unit takes that exact code alone. An array of ordinary units refuses
  // "other" codes but accepts ordinary codes that differ from its own.
  if ((otherArray && code != arrayUnit) || (arrayUnit != 0 && !otherArray && IsOtherUnit(code))) return SVO_E_ARRAY_UNITS;
  if (!IsUnitOfSystem(code, system)) return SVO_E_UNIT_SYSTEM;
  // The first accepted signal sets the unit; later ones never replace it.
  if (arrayUnit == 0) arrayUnit = code;
  return S_OK;
}

// A failure empties the whole array. A signal that belongs to it is deleted too, so the caller
// must not touch the reference after an error.
HRESULT CSV_DOSignalArray::CheckSignalUnit(const CSV_DOSignal& signal) {
  const HRESULT hr = checkUnit(arrayUnit_, signal.unitCode(), system_);
  if (FAILED(hr)) Clear();
  return hr;
}

// S_FALSE means nothing changed. One signal whose unit does not belong to the new system empties
// the array, yet the new system stays in force for the next rebuild.
HRESULT CSV_DOSignalArray::SetSystemOfUnits(int system) {
  if (system == system_) return S_FALSE;
  system_ = system;
  for (const CSV_DOSignal* s : signals_) {
    if (!IsUnitOfSystem(s->unitCode(), system_)) {
      Clear();
      return SVO_E_SYSTEM_UNITS;
    }
  }
  return S_OK;
}

// The choice is kept even when the table lacks it: the name is emptied and SVO_E_RUNSPEED
// returned, but the ident stays active for a later table.
HRESULT CSV_DOSignalArray::SetActiveRunSpeed(LONG ident) {
  activeRunSpeed_ = ident;
  for (const RunSpeedTableEntry& e : runSpeeds_) {
    if (e.ident == ident) {
      activeRunSpeedName_ = e.name;
      return S_OK;
    }
  }
  activeRunSpeedName_.clear();
  return SVO_E_RUNSPEED;
}

CSV_DOSignal* CSV_DOSignalArray::FindByDataId(LONG id) const {
  const auto it = byDataId_.find(id);
  return it == byDataId_.end() ? nullptr : it->second;
}

// The pointer leads into the element table and lasts until the next successful Build or Clear. The
// first record with the ident wins.
const ElementMask* CSV_DOSignalArray::FindElementMask(LONG elementIdent) const {
  for (const ElementRecord& e : elements_)
    if (e.ident == elementIdent) return &e.mask;
  return nullptr;
}

// Searches the bands of all elements in tree order and returns the first match, under the same
// lifetime rule as the mask.
const BandDefinition* CSV_DOSignalArray::FindBandDefinition(LONG bandIdent) const {
  for (const ElementRecord& e : elements_)
    for (const BandDefinition& b : e.bands)
      if (b.ident == bandIdent) return &b;
  return nullptr;
}

// Stops at the first signal that fails and then leaves the modified mark set, so a later call goes
// through all signals again.
bool CSV_DOSignalArray::ApplySpectrumParameters() {
  for (CSV_DOSignal* s : signals_)
    if (!s->ApplySpectrumParameters()) return false;
  if (spectrumParams_) spectrumParams_->modified = 0;
  return true;
}

bool CSV_DOSignalArray::ApplyWaveFilterChanges() {
  if (!waveAttr_ || !waveAttr_->Block().filtersChanged) return true;
  for (CSV_DOSignal* s : signals_)
    if (!s->SyncFilters() || !s->SyncEnvelopes()) return false;
  // The marks are cleared after the last signal has been synchronised. Clearing them earlier would
  // lose the change for the remaining signals if one failed.
  for (qx::chart::ItemDef& d : waveAttr_->Filters()) d.changed = false;
  for (qx::chart::ItemDef& d : waveAttr_->Envelopes()) d.changed = false;
  waveAttr_->Block().filtersChanged = 0;
  return true;
}

// The signals get the new pointer before the parameters are applied. Signals made by later
// rebuilds receive the same pointer in readSignal.
void CSV_DOSignalArray::UseSpectrumAttr(qx::chart::FourierParams* params) {
  spectrumParams_ = params;
  for (CSV_DOSignal* s : signals_) s->setSpectrumParams(params);
  ApplySpectrumParameters();
}

// The result is never below 1: speeds of 0.4 and 1500 rpm give 1.0. With signals present but none
// having this run speed, the starting value 1e12 is returned.
double CSV_DOSignalArray::MinRunSpeed(LONG ident) const {
  if (signals_.empty()) return 1.0;
  double m = 1e12;
  for (const CSV_DOSignal* s : signals_)
    if (const SignalRunSpeed* r = s->FindRunSpeed(ident)) m = std::min(m, static_cast<double>(r->rpm));
  return m < 1.0 ? 1.0 : m;
}

double CSV_DOSignalArray::GetMaxRunSpeed() const {
  double m = 1.0;
  for (const CSV_DOSignal* s : signals_) m = std::max(m, s->MaxRunSpeed());
  return m;
}

// A speed below 1 rpm counts as missing. An empty run speed table gives false, while a filled
// table with no signals gives true.
bool CSV_DOSignalArray::AllHaveRunSpeed(LONG ident) const {
  if (runSpeeds_.empty()) return false;
  for (const CSV_DOSignal* s : signals_) {
    const SignalRunSpeed* r = s->FindRunSpeed(ident);
    if (!r || r->rpm < 1.0f) return false;
  }
  return true;
}

int CSV_DOSignalArray::CountSpectra() const {
  return static_cast<int>(std::count_if(signals_.begin(), signals_.end(),
                                        [](const CSV_DOSignal* s) { return s->signalKind() == 0; }));
}

// Finds or makes the object for one host signal and queues its bands. It looks first among the
// array's objects, then among those made in this rebuild, and creates one only when both fail.
// Except for the stale mark, results go into the build state.
HRESULT CSV_DOSignalArray::readSignal(ISvo_Signal* signal, ISvo_Machine* machine,
                                      const std::vector<ElementRunSpeed>& runSpeeds, IZeltDict_Description* element,
                                      IZeltDict_PointProp* point, LONG channel, const BandDefinition* bands,
                                      size_t bandCount, BuildState& s) {
  if (!signal) return E_POINTER;
  LONG dataId = 0;
  HRESULT hr = dataIdOf(signal, dataId);
  if (FAILED(hr)) return hr;

  // A kept object is not read again, so its signal type is not needed.
  CSV_DOSignal* object = FindByDataId(dataId);
  if (object) {
    // This changes a live object before the rebuild has succeeded, which does no harm because
    // Build sets the mark anew on all objects each time it starts.
    object->stale = false;
  } else if (auto it = s.createdById.find(dataId); it != s.createdById.end()) {
    object = it->second;
  }
  if (object) {
    // Kept objects are checked again because the rebuild's unit started from nothing; the first
    // signal in tree order decides it.
    if (FAILED(hr = checkUnit(s.unit, object->unitCode(), system_))) {
      s.unitFailed = true;
      return hr;
    }
  } else {
    LONG type = 0;
    if (FAILED(hr = enumOf<IEN_SIGNAL_TYPES>([&](IEN_SIGNAL_TYPES** p) { return signal->get_SignalType(p); }, type)))
      return hr;
    std::unique_ptr<CSV_DOSignal> made;
    if (type == kSignalWave) {
      qx::ComPtr<ISvo_Wave> wave;
      if (FAILED(hr = signal->QueryInterface(IID_ISvo_Wave, wave.put_void()))) return hr;
      auto w = std::make_unique<CSV_DOWave>();
      // The shared parameters, the attributes and the owning array are in place before Init runs;
      // the spectrum branch keeps the same order.
      w->setSpectrumParams(spectrumParams_);
      w->setWaveAttr(waveAttr_);
      w->setArray(this);
      if (FAILED(hr = w->Init(wave.get(), machine, &runSpeeds, element, point, channel))) return hr;
      made = std::move(w);
    } else if (type == kSignalSpectrum) {
      qx::ComPtr<ISvo_Spectrum> spectrum;
      if (FAILED(hr = signal->QueryInterface(IID_ISvo_Spectrum, spectrum.put_void()))) return hr;
      auto sp = std::make_unique<CSV_DOSpectrum>();
      sp->setSpectrumParams(spectrumParams_);
      sp->setWaveAttr(waveAttr_);
      sp->setArray(this);
      if (FAILED(hr = sp->Init(spectrum.get(), machine, &runSpeeds, element, point, channel))) return hr;
      made = std::move(sp);
    } else {
      return SVO_E_BAD_SIGNALTYPE;
    }
    if (FAILED(hr = checkUnit(s.unit, made->unitCode(), system_))) {
      s.unitFailed = true;
      return hr;
    }
    // Objects of kind 1 are brought up to date with the current parameters, filters and envelopes
    // before they join the array. A false answer fails the whole rebuild.
    if (made->signalKind() == 1 &&
        (!made->ApplySpectrumParameters() || !made->SyncFilters() || !made->SyncEnvelopes()))
      return E_INVALIDARG;
    object = made.get();
    // The index takes the raw pointer before ownership moves on; moving the unique_ptr does not
    // move the object, so the pointer stays good.
    s.createdById.emplace(dataId, object);
    s.created.push_back(std::move(made));
  }
  // An object that still has bands goes on even without definitions, so that its old bands can be
  // replaced by the new result.
  if (bandCount == 0 && object->bands().empty()) return S_OK;  // nothing to change
  std::vector<BandInstance> instances;
  if (FAILED(hr = object->ComputeBands(bands, bandCount, instances))) return hr;
  // An object met at two places in the tree is queued twice, and Build sets the bands in that
  // order, so the later place has the last word.
  s.bands.emplace_back(object, std::move(instances));
  return S_OK;
}

namespace {

// One band of a point as the rebuild checks it.
HRESULT readBand(IZeltDict_BandProp* band, const std::vector<ElementRunSpeed>& runSpeeds, BandDefinition& d) {
  if (!band) return E_POINTER;
  qx::ComPtr<IZeltDict_Description> desc;
  HRESULT hr = descOf(band, desc);
  if (FAILED(hr)) return hr;
  LONG ident = 0, unit = 0, bandType = 0, central = 0;
  FLOAT low = 0, high = 0;
  if (FAILED(hr = desc->get_Ident(&ident))) return hr;
  if (FAILED(hr = enumOf<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return band->get_UnitType(p); }, unit))) return hr;
  if (FAILED(hr = enumOf<IEN_BAND_TYPES>([&](IEN_BAND_TYPES** p) { return band->get_BandType(p); }, bandType)))
    return hr;
  if (FAILED(hr = band->get_LowBandRange(&low)) || FAILED(hr = band->get_HighBandRange(&high))) return hr;
  if (FAILED(hr = enumOf<IEN_CENTRAL_FREQ_TYPES>(
                 [&](IEN_CENTRAL_FREQ_TYPES** p) { return band->get_CentralFreqType(p); }, central)))
    return hr;
  // The record is filled after the common properties have all been read, so an early failure
  // leaves the caller's record untouched.
  d = {};
  d.ident = ident;
  d.unitCode = unit;
  d.bandType = bandType;
  d.centralType = central;
  d.lowRange = low;
  d.highRange = high;
  // Band type 1 and central type 1 occur only together. Central type 1 with band type 2, or
  // central type 2 with band type 1, gives SVO_E_BAND_TYPE. The pair needs no central value.
  if (central == 1) return bandType == 1 ? S_OK : SVO_E_BAND_TYPE;
  if (bandType == 1) return SVO_E_BAND_TYPE;
  switch (central) {
    case 2:
      return band->get_CentralFreqValue(&d.centralValue);
    case 3: {
      LONG tacho = 0;
      if (FAILED(hr = band->get_TachoPointId(&tacho))) return hr;
      // The run speed must belong to the same element as the band; one that exists only at another
      // element is refused.
      if (std::none_of(runSpeeds.begin(), runSpeeds.end(), [&](const ElementRunSpeed& r) { return r.ident == tacho; }))
        return SVO_E_RUNSPEED;
      d.tachoIdent = tacho;
      return band->get_CentralFreqValue(&d.centralValue);
    }
    case 4:
      return SVO_E_CENTRAL_FORMULA;
    default:
      return SVO_E_CENTRAL_TYPE;
  }
}

HRESULT readMask(ISvo_Element* element, ElementRecord& rec) {
  qx::ComPtr<IZeltDict_SpectrumMask> mask;
  HRESULT hr = element->get_Mask(mask.put());
  if (FAILED(hr)) return hr;
  if (!mask) return E_POINTER;
  qx::ComPtr<IFloatArray> freq, levels;
  if (FAILED(hr = rawArrayOf([&](IOLEFloatArray** p) { return mask->get_MaskFreq(p); }, freq))) return hr;
  if (FAILED(hr = rawArrayOf([&](IOLEFloatArray** p) { return mask->get_MaskVal(p); }, levels))) return hr;
  // Frequencies and levels are used in pairs, so the shorter array decides: 10 frequencies with 8
  // levels give 8 points. A missing array gives 0, which means no mask and is not an error.
  const ULONG n = freq && levels ? std::min(freq->GetCount(), levels->GetCount()) : 0;
  rec.mask = {};
  if (n < 1) return S_OK;
  LONG unit = 0;
  if (FAILED(hr = enumOf<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return mask->get_LevelUnitType(p); }, unit)))
    return hr;
  // The record keeps references to both arrays because the mask below points straight into their
  // storage. Moving the record when the table grows leaves these pointers valid.
  rec.maskFrequencies = std::move(freq);
  rec.maskLevels = std::move(levels);
  rec.mask.count = static_cast<int32_t>(n);
  rec.mask.unitIndex = UnitKindOfCode(unit);
  rec.mask.frequencies = rec.maskFrequencies->Ary();
  rec.mask.levels = rec.maskLevels->Ary();
  return S_OK;
}

}  // namespace

// Walks the whole tree and stops at the first error. Within an element the run speeds are read
// before the points, because the bands are checked against them, and a point's bands come before
// its signals, which need them.
HRESULT CSV_DOSignalArray::readTree(ISvo_MachineArray* machines, BuildState& s) {
  ULONG machineCount = 0;
  HRESULT hr = countOf(machines, machineCount);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < machineCount; ++i) {
    qx::ComPtr<ISvo_Machine> machine;
    qx::ComPtr<ISvo_ElementArray> elements;
    ULONG elementCount = 0;
    if (FAILED(hr = machines->GetAt(i, machine.put())) || FAILED(hr = machine->get_Elements(elements.put())) ||
        FAILED(hr = countOf(elements.get(), elementCount)))
      return hr;
    for (ULONG j = 0; j < elementCount; ++j) {
      qx::ComPtr<ISvo_Element> element;
      qx::ComPtr<IZeltDict_MachineElementProp> elementSettings;
      qx::ComPtr<IZeltDict_Description> elementDesc;
      LONG elementIdent = 0;
      if (FAILED(hr = elements->GetAt(j, element.put())) ||
          FAILED(hr = element->get_settings(elementSettings.put())) ||
          FAILED(hr = descOf(elementSettings.get(), elementDesc)) ||
          FAILED(hr = elementDesc->get_Ident(&elementIdent)))
        return hr;

      qx::ComPtr<ISvo_RunSpeedPropArray> speeds;
      ULONG speedCount = 0;
      if (FAILED(hr = element->get_RunSpeeds(speeds.put())) || FAILED(hr = countOf(speeds.get(), speedCount)))
        return hr;
      // The run speeds of this element alone, for its bands and signals; the table in the build
      // state gathers those of all elements, so an ident can appear there more than once.
      std::vector<ElementRunSpeed> local;
      local.reserve(speedCount);
      for (ULONG r = 0; r < speedCount; ++r) {
        qx::ComPtr<ISvo_RunSpeedProp> prop;
        qx::ComPtr<IZeltDict_Description> desc;
        LONG ident = 0;
        qx::Bstr name;
        if (FAILED(hr = speeds->GetAt(r, prop.put())) || FAILED(hr = prop->get_Description(desc.put()))) return hr;
        if (!desc) return E_POINTER;
        if (FAILED(hr = desc->get_Ident(&ident)) || FAILED(hr = desc->get_Name(name.put()))) return hr;
        local.push_back({ident, std::u16string(name.view())});
        s.runSpeeds.push_back({ident, std::u16string(name.view()), elementIdent});
        // Applies only while no run speed is chosen, so the first one in the tree is taken and
        // later ones leave it alone.
        if (s.active == -1) {
          s.active = ident;
          s.activeName = std::u16string(name.view());
        }
      }

      s.elements.emplace_back();
      const size_t recordIndex = s.elements.size() - 1;
      s.elements[recordIndex].ident = elementIdent;
      if (FAILED(hr = readMask(element.get(), s.elements[recordIndex]))) return hr;

      qx::ComPtr<ISvo_PointArray> points;
      ULONG pointCount = 0;
      if (FAILED(hr = element->get_Points(points.put())) || FAILED(hr = countOf(points.get(), pointCount))) return hr;
      for (ULONG k = 0; k < pointCount; ++k) {
        qx::ComPtr<ISvo_Point> point;
        qx::ComPtr<IZeltDict_PointProp> pointSettings;
        qx::ComPtr<ISvo_BandPropArray> bands;
        ULONG bandCount = 0;
        if (FAILED(hr = points->GetAt(k, point.put())) || FAILED(hr = point->get_settings(pointSettings.put())) ||
            FAILED(hr = point->get_Bands(bands.put())) || FAILED(hr = countOf(bands.get(), bandCount)))
          return hr;
        if (!pointSettings) return E_POINTER;
        std::vector<BandDefinition>& defs = s.elements[recordIndex].bands;
        // The bands of all points share the element's list, and this marks where the current point
        // begins. If the first point has 3 bands and the second 2, the second passes on the 2
        // bands starting at index 3.
        const size_t firstBand = defs.size();
        for (ULONG b = 0; b < bandCount; ++b) {
          qx::ComPtr<IZeltDict_BandProp> band;
          BandDefinition d;
          if (FAILED(hr = bands->GetAt(b, band.put())) || FAILED(hr = readBand(band.get(), local, d))) return hr;
          defs.push_back(d);
        }
        LONG channels = 0;
        if (FAILED(hr = pointSettings->get_Channels(&channels))) return hr;
        for (LONG c = 0; c < channels; ++c) {
          qx::ComPtr<ISvo_SignalArray> channelSignals;
          if (FAILED(hr = point->get_Signals(c, channelSignals.put()))) return hr;
          // A channel may have no collection at all and is then passed over, unlike a null
          // element, point or band collection, which ends the rebuild.
          if (!channelSignals) continue;
          ULONG signalCount = 0;
          if (FAILED(hr = channelSignals->get_Count(&signalCount))) return hr;
          for (ULONG n = 0; n < signalCount; ++n) {
            qx::ComPtr<ISvo_Signal> signal;
            if (FAILED(hr = channelSignals->GetAt(n, signal.put()))) return hr;
            if (FAILED(hr = readSignal(signal.get(), machine.get(), local, elementDesc.get(), pointSettings.get(), c,
                                       defs.data() + firstBand, defs.size() - firstBand, s)))
              return hr;
          }
        }
      }
    }
  }
  return S_OK;
}

// Reads everything first and changes the list and tables after the read succeeded. The result
// keeps surviving objects in their old order and puts new ones behind them: with 5, 7, 9 in the
// array and 9, 5, 12 in the tree it becomes 5, 9, 12, and 7 is deleted.
HRESULT CSV_DOSignalArray::Build(ISvo_MachineArray* machines) {
  if (!machines) return E_INVALIDARG;
  BuildState s;
  for (CSV_DOSignal* old : signals_) old->stale = true;  // cleared for every object the tree still holds
  s.active = activeRunSpeed_;
  s.activeName = activeRunSpeedName_;
  const HRESULT hr = readTree(machines, s);
  if (FAILED(hr)) {
    // A unit check empties the array; any other failure leaves it as it was.
    if (s.unitFailed) {
      Clear();
      // Clear does not reset the unit, so the emptied array would otherwise go on refusing signals
      // of another kind.
      arrayUnit_ = 0;
    }
    return hr;
  }
  std::vector<CSV_DOSignal*> next;
  // Room for all pointers is reserved up front, so no push_back below can fail after release has
  // given up ownership of a new object.
  next.reserve(signals_.size() + s.created.size());
  for (CSV_DOSignal* old : signals_)
    if (!old->stale) next.push_back(old);
  // From here until the list is replaced, it holds pointers to deleted objects, so nothing in
  // between may use it.
  for (auto it = signals_.rbegin(); it != signals_.rend(); ++it)
    if ((*it)->stale) delete *it;
  for (auto& made : s.created) next.push_back(made.release());
  signals_ = std::move(next);
  byDataId_.clear();
  for (CSV_DOSignal* o : signals_) byDataId_.emplace(o->dataId(), o);
  // All queued objects are alive here: they were either found in the tree, and so not deleted as
  // stale, or made in this rebuild.
  for (auto& [object, bands] : s.bands) object->SetBands(std::move(bands));
  runSpeeds_ = std::move(s.runSpeeds);
  elements_ = std::move(s.elements);
  arrayUnit_ = s.unit;
  // The new run speed table must already be in place, since SetActiveRunSpeed looks the name up in
  // it.
  if (activeRunSpeed_ == -1 && s.active != -1) {
    SetActiveRunSpeed(s.active);
  } else {
    // A run speed chosen before its table came (the user's settings restored ahead of the data)
    // takes its name from the table that now holds it.
    for (const RunSpeedTableEntry& e : runSpeeds_)
      if (e.ident == activeRunSpeed_) {
        activeRunSpeedName_ = e.name;
        break;
      }
  }
  return S_OK;
}

// ---- CSV_DOController ----

CSV_DOController::~CSV_DOController() {
  // Set first, so that a commit or a released update arriving during the teardown no longer starts
  // a rebuild.
  destroying_ = true;
  // The host may hold updates longer than the controller lives, so they have to be cut loose
  // before it goes.
  for (CSvo_Update* u : updates_) u->Detach();
  updates_.clear();
  machines_.reset();
}

HRESULT CSV_DOController::BeginUpdate(ISvo_Update** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  CSvo_Update* update = CSvo_Update::create();
  if (!update) return E_OUTOFMEMORY;
  const HRESULT hr = update->SetController(this);
  if (FAILED(hr)) {
    update->Release();
    return hr;
  }
  // The list holds no reference of its own. With one, an update dropped by the host would never be
  // destroyed and would block rebuilds as an open one.
  updates_.push_back(update);
  *out = update;  // the creation's reference is the host's
  return S_OK;
}

// Creates the machine collection on the first call and gives out the same one afterwards. Each
// caller gets its own reference through QueryInterface.
HRESULT CSV_DOController::GetData(ISvo_MachineArray** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!machines_) {
    machines_ = qx::ComPtr<ISvo_MachineArray>::attach(CSvo_MachineArray::create());
    if (!machines_) return E_OUTOFMEMORY;
  }
  return machines_->QueryInterface(IID_ISvo_MachineArray, reinterpret_cast<void**>(out));
}

bool CSV_DOController::HasOpenUpdate() const {
  return std::any_of(updates_.begin(), updates_.end(), [](const CSvo_Update* u) { return u->isOpen(); });
}

// Runs after each commit but rebuilds only when no update is open. With two updates open, the
// first commit returns S_OK without a rebuild and the second one does the work for both.
HRESULT CSV_DOController::OnCommit() {
  if (!view_) return E_POINTER;
  if (destroying_) return S_OK;
  if (HasOpenUpdate()) return S_OK;
  if (!machines_) return E_POINTER;
  qx::ComPtr<ISvo_MachineArray> machines;
  HRESULT hr = machines_->QueryInterface(IID_ISvo_MachineArray, machines.put_void());
  if (FAILED(hr)) return hr;
  // A failed rebuild is shown in the view and also returned to whoever committed; OnDataChanged is
  // then not called.
  if (FAILED(hr = signals_.Build(machines.get()))) {
    view_->ShowDataError(hr);
    return hr;
  }
  return view_->OnDataChanged();
}

void CSV_DOController::OnUpdateReleased(CSvo_Update* update) {
  // Read before the update leaves the list, so it covers the one being released. If that one was
  // committed and no other is open, this is false and no second rebuild follows.
  const bool wasOpen = HasOpenUpdate();
  std::erase(updates_, update);
  // An update dropped without a commit may have been the last one holding back a rebuild; OnCommit
  // checks whether others remain open.
  if (!destroying_ && wasOpen) OnCommit();
}

// Goes through the tree in the same nesting as readTree until the data id matches. The outputs are
// set only on a match, and a failing call ends the search with false.
bool CSV_DOController::FindSignal(LONG dataId, qx::ComPtr<ISvo_SignalArray>& array, ULONG& index) {
  if (!machines_) return false;
  ULONG machineCount = 0;
  if (FAILED(machines_->get_Count(&machineCount))) return false;
  for (ULONG i = 0; i < machineCount; ++i) {
    qx::ComPtr<ISvo_Machine> machine;
    qx::ComPtr<ISvo_ElementArray> elements;
    ULONG elementCount = 0;
    if (FAILED(machines_->GetAt(i, machine.put())) || FAILED(machine->get_Elements(elements.put())) ||
        FAILED(countOf(elements.get(), elementCount)))
      return false;
    for (ULONG j = 0; j < elementCount; ++j) {
      qx::ComPtr<ISvo_Element> element;
      qx::ComPtr<ISvo_PointArray> points;
      ULONG pointCount = 0;
      if (FAILED(elements->GetAt(j, element.put())) || FAILED(element->get_Points(points.put())) ||
          FAILED(countOf(points.get(), pointCount)))
        return false;
      for (ULONG k = 0; k < pointCount; ++k) {
        qx::ComPtr<ISvo_Point> point;
        qx::ComPtr<IZeltDict_PointProp> settings;
        LONG channels = 0;
        if (FAILED(points->GetAt(k, point.put())) || FAILED(point->get_settings(settings.put())) || !settings ||
            FAILED(settings->get_Channels(&channels)))
          return false;
        for (LONG c = 0; c < channels; ++c) {
          qx::ComPtr<ISvo_SignalArray> channelSignals;
          ULONG count = 0;
          if (FAILED(point->get_Signals(c, channelSignals.put())) || FAILED(countOf(channelSignals.get(), count)))
            return false;
          for (ULONG n = 0; n < count; ++n) {
            qx::ComPtr<ISvo_Signal> signal;
            LONG id = 0;
            if (FAILED(channelSignals->GetAt(n, signal.put())) || FAILED(dataIdOf(signal.get(), id))) return false;
            if (id == dataId) {
              // The collection is returned along with the position because a host signal is
              // deleted by index; the index holds only while that collection stays unchanged.
              array = std::move(channelSignals);
              index = n;
              return true;
            }
          }
        }
      }
    }
  }
  return false;
}

// Deletes from the host tree inside an update of its own, so the array follows through the usual
// rebuild. The search comes first, so an unknown id opens no update. If another update is open,
// the rebuild waits for it.
bool CSV_DOController::DeleteSignal(LONG dataId) {
  qx::ComPtr<ISvo_SignalArray> array;
  ULONG index = 0;
  if (!FindSignal(dataId, array, index)) return false;
  qx::ComPtr<ISvo_Update> update;
  if (FAILED(BeginUpdate(update.put()))) return false;
  const bool deleted = SUCCEEDED(array->DeleteAt(index));
  // The commit runs even when the deletion failed, so the update is closed in either case; success
  // needs both.
  const bool committed = SUCCEEDED(update->Commit());
  return deleted && committed;
}

// ---- CSvo_Update ----

CSvo_Update::~CSvo_Update() {
  // Covers a host that releases the update without committing: the controller drops it from its
  // list and, if it was still open, tries the rebuild.
  if (controller_) controller_->OnUpdateReleased(this);
}

HRESULT CSvo_Update::SetController(CSV_DOController* controller) {
  if (!controller) return E_POINTER;
  controller_ = controller;
  open_ = true;
  return S_OK;
}

HRESULT CSvo_Update::Commit() {
  if (!controller_) return E_POINTER;
  // A repeated commit does nothing, so one update causes at most one rebuild attempt.
  if (!open_) return S_OK;
  // Closed before the controller is called, since OnCommit would otherwise count this update as
  // open and skip the rebuild.
  open_ = false;
  return controller_->OnCommit();
}

using UpdateDisp = qx::DispBuilder<CSvo_Update>;
constexpr auto kUpdateDispTable =
    qx::makeDispTable<CSvo_Update>(UpdateDisp::method<&ISvo_Update::Commit>(u"Commit", 1));
qx::DispTable<CSvo_Update> CSvo_Update::dispTable() { return kUpdateDispTable; }

}  // namespace svo
