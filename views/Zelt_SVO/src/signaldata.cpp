/*
 * Turns one measured signal into the curves a chart needs: filtered waveforms, envelopes, spectra
 * and cepstra, in the requested kind of unit. Init fills the record of the signal's own unit kind;
 * the Make functions derive the other records from it on first request and keep them until they
 * are cleared, so GetData and the Collect functions hand out pointers into these caches. The
 * spectrum settings are shared state: a transform can write its line count back into them, and
 * ApplySpectrumParameters rewrites them and drops what depended on them. SyncFilters and
 * SyncEnvelopes create the records that lookups by id search, so they come before such requests.
 */
#include "signaldata.h"

#include <algorithm>
#include <cmath>

#include "dataattr.h"
#include "module.h"
#include "qx/oleauto.h"
#include "qxdao/mathlib.h"
#include "qxmath/spectrum.h"
#include "signalarray.h"

namespace svo {

// ---- The mathematics library ----

namespace {
// Not owned here: whoever sets it keeps the object alive until the pointer is set back to null.
qx::dao::ZeltMath* gMathOverride = nullptr;
}  // namespace

// The override is tested before the static is reached, so while one is set the installed library
// is not constructed. Without it the library object is created on the first call and kept for the
// life of the module.
qx::dao::ZeltMath& svoMath() {
  if (gMathOverride) return *gMathOverride;
  static qx::dao::ZeltMath math(qx::dao::ZeltMath::installedFile(), true);
  return math;
}

// Passing null brings back the installed library. Results that signals have already cached are not
// recomputed by the switch.
void useMathForTesting(qx::dao::ZeltMath* math) { gMathOverride = math; }

// ---- Units ----

int UnitKindOfCode(int code) {
  // The two systems' codes for the same quantity fall together: 102 and 112 both give kind 1.
  // Whatever is not listed, 0 included, becomes kind 3, which has no counterpart in the other
  // system.
  switch (code) {
    case 101:
    case 111:
      return 2;
    case 102:
    case 112:
      return 1;
    case 103:
    case 113:
      return 0;
    default:
      return 3;
  }
}

// Inverse of UnitKindOfCode for kinds 0 to 2: kind 2 gives 101 in system 1 and 111 in system 2. An
// unknown system gives 0 whatever the kind, because it is tested first; a kind outside the tables
// gives 104.
int UnitCodeOfKind(int kind, int system) {
  static constexpr int kSi[3] = {103, 102, 101};
  static constexpr int kImperial[3] = {113, 112, 111};
  if (system != 1 && system != 2) return 0;
  if (kind < 0 || kind > 2) return 104;
  return system == 1 ? kSi[kind] : kImperial[kind];
}

// Codes outside both ranges, such as 0 or 104, count as belonging to either system, so they do not
// fail a check of the system.
bool IsUnitOfSystem(int code, int system) {
  if (code >= 101 && code <= 103) return system == 1;
  if (code >= 111 && code <= 113) return system == 2;
  return true;
}

// Code 0 is deliberately not "other", although UnitKindOfCode maps it to kind 3. In UnitText this
// lets a signal without a unit code be labelled by the kind the caller passes.
bool IsOtherUnit(int code) { return !(code == 0 || (code >= 101 && code <= 103) || (code >= 111 && code <= 113)); }

// An "other" code decides alone: 104 has a text, the rest give an empty string, and kind and
// system are ignored. For the remaining codes the kind and system choose the text, and any system
// but 1 takes the second set.
QString UnitText(LANGID language, int unitCode, int kind, int system) {
  if (IsOtherUnit(unitCode)) return unitCode == 104 ? svoText(language, 5070) : QString();
  const bool si = system == 1;
  switch (kind) {
    case 0:
      return svoText(language, si ? 5064 : 5069);
    case 1:
      return svoText(language, si ? 5065 : 5068);
    case 2:
      return svoText(language, si ? 5066 : 5067);
    case 3:
      return svoText(language, 5070);
    default:
      return QString();
  }
}

// ---- Helpers ----

namespace {

// Returned when a call reported success but handed out no object, so callers need not tell that
// case from a failed call.
constexpr HRESULT kNoObject = E_POINTER;

// The value of an enumeration property.
template <class E, class Getter>
HRESULT enumValue(Getter get, LONG& value) {
  // The property is an object of its own, so reading it takes two calls: fetch the object, then
  // ask it for the value. The caller's variable is written on success alone and keeps its default
  // otherwise.
  qx::ComPtr<E> e;
  HRESULT hr = get(e.put());
  if (FAILED(hr)) return hr;
  if (!e) return kNoObject;
  ULONG v = 0;
  if (FAILED(hr = e->OLE_GetValue(&v))) return hr;
  value = static_cast<LONG>(v);
  return S_OK;
}

// Writes through the object that the getter hands out; no put on the owner follows. That is why
// the setter is given a get function.
template <class E, class Getter>
HRESULT putEnumValue(Getter get, LONG value) {
  qx::ComPtr<E> e;
  HRESULT hr = get(e.put());
  if (FAILED(hr)) return hr;
  if (!e) return kNoObject;
  return e->OLE_SetValue(static_cast<ULONG>(value));
}

HRESULT descriptionOf(IZeltDict_StructProp* s, qx::ComPtr<IZeltDict_Description>& d) {
  HRESULT hr = s->get_Description(d.put());
  if (FAILED(hr)) return hr;
  return d ? S_OK : kNoObject;
}

HRESULT textOf(IZeltDict_Description* d, std::u16string& out) {
  qx::Bstr name;
  const HRESULT hr = d->get_Name(name.put());
  if (FAILED(hr)) return hr;
  out = std::u16string(name.view());
  return S_OK;
}

template <class Getter>
HRESULT readText(Getter get, std::u16string& out) {
  qx::Bstr s;
  const HRESULT hr = get(s.put());
  if (FAILED(hr)) return hr;
  out = std::u16string(s.view());
  return S_OK;
}

// The result is assigned after the size and the buffer have been verified, so a failure leaves the
// caller's pointer as it was. A count of 0 gives an array without a call to Alloc. The values are
// not initialised here: callers fill or copy over the whole length.
HRESULT newFloatArray(size_t count, qx::ComPtr<IFloatArray>& out) {
  qx::ComPtr<IFloatArray> a;
  HRESULT hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_ALL, IID_IFloatArray, a.put_void());
  if (FAILED(hr)) return hr;
  if (!a) return E_NOINTERFACE;
  if (count > 0 && FAILED(hr = a->Alloc(static_cast<ULONG>(count)))) return hr;
  if (a->GetCount() != count || (count > 0 && !a->Ary())) return E_OUTOFMEMORY;
  out = std::move(a);
  return S_OK;
}

bool isNull(const GUID& g) { return g == GUID_NULL; }

// The pointer leads into the vector, so it is good until syncRecords next inserts or erases there.
// A linear search is enough for lists as long as the user's filters or envelopes.
IdRecord* findRecord(std::vector<IdRecord>& v, const GUID& id) {
  for (IdRecord& r : v)
    if (r.id == id) return &r;
  return nullptr;
}

bool validKind(int kind) { return kind >= 0 && kind < kUnitKinds; }

}  // namespace

// ---- CSV_DOSignal ----

CSV_DOSignal::CSV_DOSignal(int32_t kind) : signalKind_(kind) {}
CSV_DOSignal::~CSV_DOSignal() = default;

// Stops at the first call that fails and returns its code, leaving the object partly filled, so it
// must not be used after a failure. The derived classes run this first and then add the settings
// of their own signal type.
HRESULT CSV_DOSignal::Init(ISvo_Signal* signal, ISvo_Machine* machine, const std::vector<ElementRunSpeed>* runSpeeds,
                           IZeltDict_Description* element, IZeltDict_PointProp* point, LONG channel) {
  if (!signal || !machine || !runSpeeds || !element || !point) return E_INVALIDARG;
  signal_ = signal;
  HRESULT hr;
  {
    qx::ComPtr<IOLEFloatArray> data;
    if (FAILED(hr = signal->get_Data(data.put()))) return hr;
    if (!data) return kNoObject;
    // The interface is obtained from the signal's own data object, not from a copy made here. Code
    // that wants to alter values must therefore copy them first, as CSV_DOSpectrum::Init does.
    if (FAILED(hr = data->QueryInterface(IID_IFloatArray, data_.put_void()))) return hr;
  }
  qx::ComPtr<IZeltDict_DataAttributes> attributes;
  if (FAILED(hr = signal->get_Attributes(attributes.put()))) return hr;
  if (!attributes) return kNoObject;
  if (FAILED(hr = attributes->get_DataTime(&dateTime_))) return hr;

  if (FAILED(hr = signal->get_SignalSettings(settings_.put()))) return hr;
  if (!settings_) return kNoObject;
  qx::ComPtr<IZeltDict_Description> signalDesc, machineDesc, pointDesc;
  if (FAILED(hr = descriptionOf(settings_.get(), signalDesc))) return hr;
  qx::ComPtr<IZeltDict_MachineProp> machineSettings;
  if (FAILED(hr = machine->get_settings(machineSettings.put()))) return hr;
  if (!machineSettings) return kNoObject;
  if (FAILED(hr = descriptionOf(machineSettings.get(), machineDesc))) return hr;
  if (FAILED(hr = descriptionOf(point, pointDesc))) return hr;

  // The texts and codes are stored by position: entries 1 to 4 of the texts hold the prefixes from
  // plant to machine, and codes 0 to 3 follow the same order, one place lower. Entry 0 of the
  // texts is the shop's name.
  if (FAILED(hr = readText([&](BSTR* s) { return machine->get_PlantPrefix(s); }, texts_[1]))) return hr;
  if (FAILED(hr = readText([&](BSTR* s) { return machine->get_StationPrefix(s); }, texts_[2]))) return hr;
  if (FAILED(hr = readText([&](BSTR* s) { return machine->get_ShopPrefix(s); }, texts_[3]))) return hr;
  if (FAILED(hr = readText([&](BSTR* s) { return machine->get_MachinePrefix(s); }, texts_[4]))) return hr;
  if (FAILED(hr = machine->get_PlantCode(&codes_[0]))) return hr;
  if (FAILED(hr = machine->get_StationCode(&codes_[1]))) return hr;
  if (FAILED(hr = machine->get_ShopCode(&codes_[2]))) return hr;
  if (FAILED(hr = machine->get_MachineCode(&codes_[3]))) return hr;
  if (FAILED(hr = readText([&](BSTR* s) { return machine->get_ShopName(s); }, texts_[0]))) return hr;

  if (FAILED(hr = textOf(machineDesc.get(), machineName_))) return hr;
  if (FAILED(hr = textOf(element, elementName_))) return hr;
  if (FAILED(hr = textOf(pointDesc.get(), pointName_))) return hr;
  if (FAILED(hr = machineDesc->get_Ident(&machineIdent_))) return hr;
  if (FAILED(hr = element->get_Ident(&elementIdent_))) return hr;
  if (FAILED(hr = pointDesc->get_Ident(&pointIdent_))) return hr;
  if (FAILED(hr = attributes->get_DataId(&dataId_))) return hr;

  if (FAILED(hr = point->get_PointNumber(&pointNumber_))) return hr;
  if (FAILED(hr = enumValue<IEN_DIRECTION_TYPES>(
                 [&](IEN_DIRECTION_TYPES** p) { return point->get_Direction(channel, p); }, direction_)))
    return hr;
  if (FAILED(hr = readText([&](BSTR* s) { return point->get_Suffix(s); }, suffix_))) return hr;

  LONG unit = 0;
  if (FAILED(hr = enumValue<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return settings_->get_UnitType(p); }, unit)))
    return hr;
  unitCode_ = unit;

  qx::ComPtr<ISvo_RunSpeedArray> speeds;
  if (FAILED(hr = signal->get_RunSpeeds(speeds.put()))) return hr;
  ULONG count = 0;
  // A signal may have no run-speed array; the count then stays 0 and the signal ends up without
  // run speeds, which is not an error.
  if (speeds && FAILED(hr = speeds->get_Count(&count))) return hr;
  runSpeeds_.clear();
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISvo_RunSpeed> rs;
    if (FAILED(hr = speeds->GetAt(i, rs.put()))) return hr;
    LONG ident = 0;
    FLOAT hz = 0;
    if (FAILED(hr = rs->get_Ident(&ident))) return hr;
    if (FAILED(hr = rs->get_RunSpeed(&hz))) return hr;
    auto known = std::find_if(runSpeeds->begin(), runSpeeds->end(),
                              [&](const ElementRunSpeed& e) { return e.ident == ident; });
    // Each run speed must appear in the table passed in, since its name comes from there. One
    // unknown ident fails the whole signal.
    if (known == runSpeeds->end()) return SVO_E_RUNSPEED;
    // The host gives the speed in Hz and the record holds revolutions per minute: 25 Hz becomes
    // 1500. The band calculations divide by 60 again.
    runSpeeds_.push_back({ident, known->name, hz * 60.0f});
  }
  return S_OK;
}

// Gives the values in the signal's own unit, without any conversion. For a spectrum this can be
// the copy whose first line was set to zero, not the host's buffer.
const float* CSV_DOSignal::GetRawData() const {
  const int n = nativeKind();
  const DataRecord& own = signalKind_ == 1 ? waves_[n] : spectra_[n];
  return own.data ? own.data->Ary() : nullptr;
}

// A signal that is not attached to an array is treated as system 1.
int CSV_DOSignal::system() const { return array_ ? array_->systemOfUnits() : 1; }

// A signal whose own unit is of kind 3 cannot be converted, so it keeps its code whichever kind is
// asked for. Otherwise the array's current system picks the code.
int CSV_DOSignal::targetCode(int kind) const {
  return nativeKind() == 3 ? unitCode_ : UnitCodeOfKind(kind, system());
}

IZeltDict_WaveProp* CSV_DOSignal::waveProp() const { return waveSettings_.get(); }

bool CSV_DOSignal::CutOf(IFloatArray* full, SpectrumCut* cut) const {
  if (!full || !spectrumSettings_ || !waveSettings_) return false;
  LONG lines = 0;
  FLOAT high = 0, waveLow = 0;
  if (FAILED(spectrumSettings_->get_Lines(&lines)) || FAILED(spectrumSettings_->get_HighFrequency(&high)) ||
      FAILED(waveSettings_->get_LowFrequency(&waveLow)))
    return false;
  if (lines <= 0 || high <= 0) return false;
  const double df = static_cast<double>(high) / lines;
  const double x0 = std::max(static_cast<double>(waveLow), 2.0 * df);
  // A lower edge beyond the last line, or one that is no number, leaves no line (and no start
  // line that an integer holds).
  const double start = std::ceil(x0 / df);
  if (!(start <= static_cast<double>(lines))) return false;
  const auto c = static_cast<int64_t>(start);
  const int64_t count = lines - c + 1;
  // The library's result must hold every line the settings name.
  if (c < 1 || count <= 0 || full->GetCount() < static_cast<ULONG>(lines)) return false;
  cut->first = c - 1;
  cut->count = count;
  // Line c (value c - 1 of the full spectrum) stands at c x df, not at the band's lower edge.
  cut->x0 = static_cast<double>(c) * df;
  cut->dx = df;
  return true;
}

// Copies the cut lines into an array of their own and leaves the whole spectrum in place, because
// conversion to the other kinds starts from it. The record changes after the copy has succeeded.
bool CSV_DOSignal::TruncateSpectrum(DataRecord& r) {
  SpectrumCut cut;
  if (!CutOf(r.full.get(), &cut)) return false;
  qx::ComPtr<IFloatArray> part;
  if (FAILED(newFloatArray(static_cast<size_t>(cut.count), part))) return false;
  std::copy_n(r.full->Ary() + cut.first, cut.count, part->Ary());
  r.data = std::move(part);
  r.count = static_cast<int32_t>(cut.count);
  r.x0 = cut.x0;
  r.dx = cut.dx;
  return true;
}

// The whole spectrum of the waveform's own kind; its truncated lines are copied out only when that
// kind is asked for (the other kinds are converted from the whole one).
bool CSV_DOSignal::MakeNativeSpectrum() {
  if (!hasData() || !waveSettings_ || !spectrumSettings_) return false;
  const int n = nativeKind();
  DataRecord& r = spectra_[n];
  if (r.full) return true;
  qx::ComPtr<IFloatArray> full;
  qxmath::SpectrumInfo info;
  const HRESULT hr =
      svoMath().WaveToSpectrum(waves_[n].data.get(), waveProp(), spectrumSettings_.get(), full.put(), 1, &info);
  if (FAILED(hr) || !full) return false;
  // With bit 0 set, the line count the library used replaces the one in the settings. This has to
  // happen before CutOf, which reads the count from there; with a requested count of 0 it would
  // otherwise refuse the spectrum.
  if (info.Flags & 1u) {
    spectrumSettings_->put_Lines(static_cast<LONG>(info.Lines));
    FLOAT high = 0;
    if (hr == S_OK && info.Lines > 0 && SUCCEEDED(spectrumSettings_->get_HighFrequency(&high)))
      spectrumSettings_->put_LowFrequency(high / static_cast<FLOAT>(info.Lines));
  }
  SpectrumCut cut;
  // Tested before the spectrum is stored: a whole spectrum in the cache makes later calls return
  // early, so one that could not be cut must not get there.
  if (!CutOf(full.get(), &cut)) {
    r.clear();
    return false;
  }
  r.full = std::move(full);
  return true;
}

// A waveform's spectrum is computed once in its own unit, converted whole, and cut last, so the
// kinds cover the same lines. A spectrum signal has no whole version: its own record comes from
// Init and other kinds are converted straight from it. A record that already has data is returned
// unchanged, even if the settings have moved on, so whoever changes them must clear the records.
bool CSV_DOSignal::MakeSpectrum(int kind) {
  if (!hasData() || !validKind(kind)) return false;
  const LONG target = targetCode(kind);
  DataRecord& r = spectra_[kind];
  if (r.data) return true;
  const int n = nativeKind();
  if (signalKind_ == 1) {
    if (!MakeNativeSpectrum()) return false;
    if (kind == n) {
      if (TruncateSpectrum(r)) return true;
      r.clear();
      return false;
    }
    qx::ComPtr<IFloatArray> full;
    if (FAILED(svoMath().ConvertSpectrumSVA(spectra_[n].full.get(), spectrumSettings_.get(), target, full.put())) ||
        !full)
      return false;
    r.full = std::move(full);
    if (!TruncateSpectrum(r)) {
      r.clear();
      return false;
    }
    return true;
  }
  if (kind == n) return spectra_[n].data != nullptr;
  qx::ComPtr<IFloatArray> out;
  if (FAILED(svoMath().ConvertSpectrumSVA(spectra_[n].data.get(), spectrumSettings_.get(), target, out.put())) ||
      !out)
    return false;
  const auto count = static_cast<int32_t>(out->GetCount());
  FLOAT low = 0, high = 0;
  spectrumSettings_->get_LowFrequency(&low);
  spectrumSettings_->get_HighFrequency(&high);
  r.data = std::move(out);
  r.count = count;
  r.dx = spectra_[n].dx;
  // The first line cannot stand below one line spacing. With a low frequency of 0, an upper one of
  // 1000 and 400 values, the axis starts at 2.5; an empty result falls back to the low frequency.
  r.x0 = std::max(static_cast<double>(low), count > 0 ? static_cast<double>(high) / count : 0.0);
  return true;
}

bool CSV_DOSignal::MakeWave(int kind, DataRecord* record, int mode, double low, double high) {
  if (!hasData() || !record || !validKind(kind) || !waveSettings_) return false;
  if (record->data) return true;
  const DataRecord& own = waves_[nativeKind()];
  qx::ComPtr<IFloatArray> out;
  // A filter that misses the waveform's band gives a flat zero curve of the same length instead of
  // a failure. A band of 10 to 1000 with a filter of 2000 to 5000 arrives here as low 2000 and
  // high 1000. Equal limits count as empty too.
  if (mode == 1 && high <= low) {
    if (FAILED(newFloatArray(static_cast<size_t>(std::max(own.count, 0)), out))) return false;
    std::fill_n(out->Ary(), out->GetCount(), 0.0f);
  } else if (FAILED(svoMath().ConvertAndFilterWave(own.data.get(), waveProp(), static_cast<float>(low),
                                                   static_cast<float>(high), mode, targetCode(kind), out.put())) ||
             !out) {
    return false;
  }
  // The count is read before the array is moved into the record, since the move leaves the local
  // pointer empty.
  record->count = static_cast<int32_t>(out->GetCount());
  record->data = std::move(out);
  record->x0 = own.x0;
  record->dx = own.dx;
  return true;
}

bool CSV_DOSignal::MakeEnvelope(int kind, DataRecord* record, double low, double high) {
  if (!hasData() || !record || !validKind(kind) || !waveSettings_) return false;
  if (record->data) return true;
  // Unlike MakeWave, an empty intersection still goes to the library, as a band of zero width at
  // the lower limit.
  if (high < low) high = low;
  const DataRecord& own = waves_[nativeKind()];
  qx::ComPtr<IFloatArray> out;
  if (FAILED(svoMath().envelope(own.data.get(), waveProp(), static_cast<float>(low), static_cast<float>(high),
                                targetCode(kind), out.put())) ||
      !out)
    return false;
  record->count = static_cast<int32_t>(out->GetCount());
  record->data = std::move(out);
  record->x0 = own.x0;
  record->dx = own.dx;
  return true;
}

const qx::chart::ItemDef* CSV_DOSignal::findDefinition(const qx::chart::ItemList* list, const GUID& id) const {
  if (!list) return nullptr;
  for (const qx::chart::ItemDef& d : *list)
    if (d.guid == id) return &d;
  return nullptr;
}

// The record with the null id is the plain waveform: it uses the waveform's own frequency limits
// and needs no attributes. For the others the definition's band is narrowed to those limits, so a
// filter of 5 to 2000 on a waveform of 10 to 1000 runs from 10 to 1000.
bool CSV_DOSignal::MakeFilteredWave(int kind, IdRecord& r) {
  if (r.data) return true;
  FLOAT waveLow = 0, waveHigh = 0;
  if (!waveSettings_ || FAILED(waveSettings_->get_LowFrequency(&waveLow)) ||
      FAILED(waveSettings_->get_HighFrequency(&waveHigh)))
    return false;
  if (isNull(r.id)) return MakeWave(kind, &r, 1, waveLow, waveHigh);
  const qx::chart::ItemDef* d = findDefinition(waveAttr_ ? &waveAttr_->Filters() : nullptr, r.id);
  if (!d) return false;
  return MakeWave(kind, &r, 1, std::max<double>(waveLow, d->low), std::min<double>(waveHigh, d->high));
}

// Envelopes have no plain record, so a definition is needed in every case; without attributes, or
// once the definition is gone, nothing is made.
bool CSV_DOSignal::MakeEnvelopeWave(int kind, IdRecord& r) {
  if (r.data) return true;
  const qx::chart::ItemDef* d = findDefinition(waveAttr_ ? &waveAttr_->Envelopes() : nullptr, r.id);
  if (!d) return false;
  FLOAT waveLow = 0, waveHigh = 0;
  if (!waveSettings_ || FAILED(waveSettings_->get_LowFrequency(&waveLow)) ||
      FAILED(waveSettings_->get_HighFrequency(&waveHigh)))
    return false;
  return MakeEnvelope(kind, &r, std::max<double>(waveLow, d->low), std::min<double>(waveHigh, d->high));
}

// Works on a pair of records with the same id: group 1 holds the envelope waveform and group 0 its
// spectrum. The waveform is made on demand, already in the unit of the kind, so no spectrum
// conversion follows. It stays cached even if the transform then fails.
bool CSV_DOSignal::MakeEnvelopeSpectrum(int kind, const GUID& id) {
  if (!hasData() || !validKind(kind) || !spectrumSettings_) return false;
  IdRecord* spectrum = findRecord(envelopes_[0][kind], id);
  if (!spectrum) return false;
  if (spectrum->data) return true;
  IdRecord* wave = findRecord(envelopes_[1][kind], id);
  if (!wave) return false;
  if (!wave->data && !MakeEnvelopeWave(kind, *wave)) return false;
  qx::ComPtr<IFloatArray> out;
  qxmath::SpectrumInfo info;
  const HRESULT hr =
      svoMath().WaveToSpectrum(wave->data.get(), waveProp(), spectrumSettings_.get(), out.put(), 0, &info);
  if (FAILED(hr) || !out) return false;
  FLOAT high = 0;
  if (info.Flags & 1u) {
    spectrumSettings_->put_Lines(static_cast<LONG>(info.Lines));
    if (hr == S_OK && info.Lines > 0 && SUCCEEDED(spectrumSettings_->get_HighFrequency(&high)))
      spectrumSettings_->put_LowFrequency(high / static_cast<FLOAT>(info.Lines));
  }
  // Read back from the settings because the library's count has been stored there if it differed.
  // Upper frequency and count together give the spacing: 1000 and 400 give 2.5.
  LONG lines = 0;
  spectrumSettings_->get_Lines(&lines);
  spectrumSettings_->get_HighFrequency(&high);
  if (lines <= 0 || out->GetCount() < static_cast<ULONG>(lines)) return false;
  spectrum->data = std::move(out);
  spectrum->count = lines;
  spectrum->dx = static_cast<double>(high) / lines;
  // The library's whole spectrum: value 0 is line 1, at one line spacing. The settings' low
  // frequency says the same unless the library replaced the line count (S_FALSE leaves it as it
  // was set for the count given).
  spectrum->x0 = spectrum->dx;
  return true;
}

// Family 0 means spectra and family 1 waveforms, which a spectrum signal does not have. The output
// is null whenever the result is false. On success it points into this object's records, so it
// must not be kept across a Sync call or a clearing of the records.
bool CSV_DOSignal::GetData(int family, int kind, const DataRecord** out, const GUID& id) {
  if (!out) return false;
  *out = nullptr;
  if (!hasData() || !validKind(kind)) return false;
  if (signalKind_ == 0 && family == 1) return false;
  if (family == 0) {
    if (isNull(id)) {
      if (!MakeSpectrum(kind)) return false;
      *out = &spectra_[kind];
      return true;
    }
    if (signalKind_ != 1 || !MakeEnvelopeSpectrum(kind, id)) return false;
    *out = findRecord(envelopes_[0][kind], id);
    return *out != nullptr;
  }
  if (family != 1) return false;
  // Filters are searched before envelopes, and the null id finds the plain waveform here. That
  // record is put in place by SyncFilters; without it a request for the plain waveform fails.
  if (IdRecord* f = findRecord(filtered_[kind], id)) {
    if (!MakeFilteredWave(kind, *f)) return false;
    *out = f;
    return true;
  }
  IdRecord* e = findRecord(envelopes_[1][kind], id);
  if (!e || !MakeEnvelopeWave(kind, *e)) return false;
  *out = e;
  return true;
}

// A waveform's cepstrum is taken from its plain waveform, a spectrum's from its lines in the same
// kind. The GetData call has the side effect that spectra_[kind] is filled before the second
// branch reads it.
bool CSV_DOSignal::MakeCepstrum(int kind) {
  if (!hasData() || !validKind(kind) || !spectrumSettings_) return false;
  DataRecord& r = cepstra_[kind];
  if (r.data) return true;
  const DataRecord* plain = nullptr;
  if (!GetData(signalKind_ == 1 ? 1 : 0, kind, &plain, GUID_NULL) || !plain) return false;
  qx::ComPtr<IFloatArray> out;
  const HRESULT hr = signalKind_ == 1
                         ? svoMath().waveToCepstrum(plain->data.get(), spectrumSettings_.get(), out.put())
                         : svoMath().cepstrum(spectra_[kind].data.get(), spectrumSettings_.get(), out.put());
  if (FAILED(hr) || !out) return false;
  FLOAT high = 0;
  LONG lines = 0;
  spectrumSettings_->get_HighFrequency(&high);
  spectrumSettings_->get_Lines(&lines);
  r.count = static_cast<int32_t>(out->GetCount());
  r.data = std::move(out);
  r.x0 = 0.0;
  // The quefrency step is one over the transform's frequency span (its size, twice the values it
  // answers, times its bin spacing): for a waveform the sampling interval 1 / (2.56 x high); for a
  // spectrum of L lines, L / (2 x values x high), the same for the usual line counts.
  if (high <= 0)
    r.dx = 0.0;
  else if (signalKind_ == 1 || lines <= 0 || r.count <= 0)
    r.dx = 1.0 / (2.56 * high);
  else
    r.dx = static_cast<double>(lines) / (2.0 * r.count * high);
  return true;
}

bool CSV_DOSignal::GetCepstrum(int kind, const DataRecord** out) {
  if (!out) return false;
  *out = nullptr;
  if (!MakeCepstrum(kind)) return false;
  *out = &cepstra_[kind];
  return true;
}

// Writes the transform settings for a waveform and drops the results computed with the old ones.
// The settings object is created on first use, since a waveform does not bring one from the host.
bool CSV_DOSignal::ApplySpectrumParameters() {
  if (!hasData()) return false;
  if (!spectrumSettings_ &&
      FAILED(CoCreateInstance(CLSID_SpectrumProp, nullptr, CLSCTX_ALL, IID_IZeltDict_SpectrumProp,
                              spectrumSettings_.put_void())))
    return false;
  if (!spectrumSettings_) return false;
  LONG lines = 0, overlap = 0, averages = 1, window = 1;
  const qx::chart::FourierParams* p = spectrumParams_;
  // The user's parameters count when they are not the defaults and were chosen for this number of
  // samples. Otherwise the line count stays 0, and MakeNativeSpectrum takes the count the library
  // reports.
  if (p && !p->isDefault && p->samples == samples_) {
    lines = p->lines;
    overlap = p->overlap;
    averages = p->averages;
    window = p->window ? 2 : 1;
  }
  IZeltDict_SpectrumProp* s = spectrumSettings_.get();
  const auto high = static_cast<FLOAT>(high_);
  if (FAILED(s->put_HighFrequency(high)) || FAILED(s->put_Lines(lines)) ||
      FAILED(s->put_LowFrequency(lines ? high / static_cast<FLOAT>(lines) : 0.0f)))
    return false;
  if (FAILED(putEnumValue<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** e) { return s->get_UnitType(e); }, unitCode_)) ||
      FAILED(putEnumValue<IEN_WINDOW_TYPE>([&](IEN_WINDOW_TYPE** e) { return s->get_WindowType(e); }, window)))
    return false;
  qx::ComPtr<IZeltDict_Averaging> avg;
  if (FAILED(s->get_Averaging(avg.put())) || !avg) return false;
  if (FAILED(avg->put_OverlapPercent(overlap)) ||
      FAILED(putEnumValue<IEN_AVERAGE_TYPE>([&](IEN_AVERAGE_TYPE** e) { return avg->get_AverageType(e); }, 1)) ||
      FAILED(avg->put_AverageCount(averages)) || FAILED(avg->put_Attenuation(0.0f)))
    return false;
  // Spectra, envelope spectra and cepstra depend on these settings and are rebuilt on the next
  // request. Filtered waveforms and envelope waveforms do not, so they keep their data.
  for (DataRecord& r : spectra_) r.clear();
  for (auto& v : envelopes_[0])
    for (IdRecord& r : v) r.clear();
  for (DataRecord& r : cepstra_) r.clear();
  return true;
}

// Brings the records in line with the definitions while keeping data that still holds. Records
// null, A, B with definitions B (changed) and C become null, B, C: A is erased, B loses its data,
// and C is new and empty. Pointers into the vector are invalid afterwards.
void CSV_DOSignal::syncRecords(std::vector<IdRecord>& records, const qx::chart::ItemList& defs, bool keepPlain) {
  auto known = [&](const GUID& id) {
    return std::any_of(defs.begin(), defs.end(), [&](const qx::chart::ItemDef& d) { return d.guid == id; });
  };
  // Runs from the back so that erasing an entry does not shift those still to be visited.
  for (size_t i = records.size(); i-- > 0;) {
    if (keepPlain && isNull(records[i].id)) continue;
    if (!known(records[i].id)) records.erase(records.begin() + static_cast<ptrdiff_t>(i));
  }
  // The plain record goes to the front, which also makes CollectWaves list the unfiltered curve
  // before the filtered ones.
  if (keepPlain && (records.empty() || !isNull(records.front().id))) records.insert(records.begin(), IdRecord{});
  for (const qx::chart::ItemDef& d : defs) {
    if (isNull(d.guid)) continue;
    if (!findRecord(records, d.guid)) {
      IdRecord r;
      r.id = d.guid;
      records.push_back(std::move(r));
    }
  }
  for (IdRecord& r : records) {
    if (isNull(r.id)) continue;
    for (const qx::chart::ItemDef& d : defs)
      if (d.guid == r.id && d.changed) r.clear();
  }
}

// Without attributes the list of definitions is empty, so each kind keeps just its plain record.
// Nothing is computed here; data comes with the first request.
bool CSV_DOSignal::SyncFilters() {
  if (!hasData()) return false;
  static const qx::chart::ItemList kNone;
  const qx::chart::ItemList& defs = waveAttr_ ? waveAttr_->Filters() : kNone;
  for (auto& v : filtered_) syncRecords(v, defs, true);
  return true;
}

bool CSV_DOSignal::SyncEnvelopes() {
  if (!hasData()) return false;
  static const qx::chart::ItemList kNone;
  const qx::chart::ItemList& defs = waveAttr_ ? waveAttr_->Envelopes() : kNone;
  for (auto& group : envelopes_)
    for (auto& v : group) syncRecords(v, defs, false);
  return true;
}

// The entries themselves stay in the lists, so no new SyncFilters is needed before the next
// request. The plain waveform is dropped on demand only, as a changed filter does not affect it.
void CSV_DOSignal::ClearFiltered(bool withPlain) {
  for (auto& v : filtered_)
    for (IdRecord& r : v)
      if (withPlain || !isNull(r.id)) r.clear();
}

void CSV_DOSignal::ClearEnvelopes() {
  for (auto& group : envelopes_)
    for (auto& v : group)
      for (IdRecord& r : v) r.clear();
}

// Collects the curves switched on in the attributes, plain and filtered ones first, then
// envelopes, and computes those not yet cached. A curve that cannot be made is left out without an
// error. The plain curve depends on its own switch; a filter or envelope needs both the group's
// switch and its own.
void CSV_DOSignal::CollectWaves(int kind, std::vector<const DataRecord*>& out) {
  out.clear();
  if (!validKind(kind) || !waveAttr_) return;
  const WaveBlock& b = waveAttr_->Block();
  for (IdRecord& r : filtered_[kind]) {
    bool wanted = false;
    if (isNull(r.id)) {
      wanted = b.showSource != 0;
    } else if (b.showFilters) {
      const qx::chart::ItemDef* d = findDefinition(&waveAttr_->Filters(), r.id);
      wanted = d && d->shown;
    }
    if (wanted && MakeFilteredWave(kind, r)) out.push_back(&r);
  }
  if (!b.showEnvelopes) return;
  for (IdRecord& r : envelopes_[1][kind]) {
    const qx::chart::ItemDef* d = findDefinition(&waveAttr_->Envelopes(), r.id);
    if (d && d->shown && MakeEnvelopeWave(kind, r)) out.push_back(&r);
  }
}

void CSV_DOSignal::CollectSpectra(int kind, int type, std::vector<const DataRecord*>& out, const GUID& id) {
  out.clear();
  const DataRecord* r = nullptr;
  if (type == 1) {
    if (!GetData(0, kind, &r, GUID_NULL) || !r) return;
    // Type 1 gives the caller a copy held in this object, so the cached spectrum is not what it
    // points to. The next call of this type overwrites the copy. The id is ignored on this path.
    display_ = *r;
    out.push_back(&display_);
    return;
  }
  if (GetData(0, kind, &r, id) && r) out.push_back(r);
}

const SignalRunSpeed* CSV_DOSignal::FindRunSpeed(LONG ident) const {
  for (const SignalRunSpeed& r : runSpeeds_)
    if (r.ident == ident) return &r;
  return nullptr;
}

// The result is at least 1, also for a signal without run speeds.
double CSV_DOSignal::MaxRunSpeed() const {
  double m = 1.0;
  for (const SignalRunSpeed& r : runSpeeds_) m = std::max(m, static_cast<double>(r.rpm));
  return m;
}

// Turns a definition into limits. Type 1 takes them as given, type 2 adds distances to the centre,
// type 3 percentages. A central type of 3 makes the centre a multiple of the run speed: 2 at 1500
// rpm is 50, and with 5 percent below and 10 above the band is 47.5 to 55. A missing run speed
// marks the band invalid but still returns true; false means an unknown band type.
bool CSV_DOSignal::bandBounds(const BandDefinition& d, BandInstance& b) const {
  b = {};
  b.ident = d.ident;
  b.bandType = d.bandType;
  b.centralType = d.centralType;
  b.tachoIdent = d.tachoIdent;
  b.unitIndex = UnitKindOfCode(d.unitCode);
  b.valid = true;
  if (d.bandType == 1) {
    b.low = d.lowRange;
    b.high = d.highRange;
    return true;
  }
  double f0 = d.centralValue;
  if (d.centralType == 3) {
    if (const SignalRunSpeed* rs = FindRunSpeed(d.tachoIdent))
      f0 = static_cast<double>(d.centralValue) * rs->rpm / 60.0;
    else
      b.valid = false;
  }
  if (d.bandType == 2) {
    if (b.valid) {
      b.high = f0 + std::fabs(d.highRange);
      b.low = f0 - std::fabs(d.lowRange);
    }
  } else if (d.bandType == 3) {
    b.high = f0 * (1.0 + std::fabs(d.highRange) * 0.01);
    b.low = f0 * (1.0 - std::fabs(d.lowRange) * 0.01);
  } else {
    return false;
  }
  return true;
}

// The output has one entry for each definition, in the same order. The first unknown type ends the
// loop, and the entries after it stay at their defaults.
HRESULT CSV_DOSignal::ComputeBands(const BandDefinition* first, size_t count, std::vector<BandInstance>& out) const {
  out.assign(count, BandInstance{});
  for (size_t i = 0; i < count; ++i)
    if (!bandBounds(first[i], out[i])) return SVO_E_BAND_TYPE;
  return S_OK;
}

// Moves the bands that follow this run speed after its value has changed. An instance holds
// finished limits, so the factor and widths are fetched again from the array's definitions. The
// formulas must stay in step with those in bandBounds, or a band would shift on its first update.
void CSV_DOSignal::UpdateOrderBands(LONG runSpeedIdent) {
  if (!array_) return;
  for (BandInstance& b : bands_) {
    if ((b.bandType != 2 && b.bandType != 3) || b.centralType != 3 || b.tachoIdent != runSpeedIdent) continue;
    const BandDefinition* d = array_->FindBandDefinition(b.ident);
    const SignalRunSpeed* rs = FindRunSpeed(runSpeedIdent);
    if (!d || !rs) continue;
    const double f0 = static_cast<double>(d->centralValue) * rs->rpm / 60.0;
    if (b.bandType == 2) {
      b.high = f0 + std::fabs(d->highRange);
      b.low = f0 - std::fabs(d->lowRange);
    } else {
      b.high = f0 * (1.0 + std::fabs(d->highRange) * 0.01);
      b.low = f0 * (1.0 - std::fabs(d->lowRange) * 0.01);
    }
    // A band that was invalid for lack of the run speed becomes usable here, now that the speed
    // has been found.
    b.valid = true;
  }
}

// Gives the span around the valid bands: 47.5 to 55 and 100 to 120 give 47.5 to 120. When no band
// is valid, the result is false and the outputs are not touched.
bool CSV_DOSignal::GetBandRange(double* low, double* high) const {
  if (!low || !high) return false;
  bool any = false;
  for (const BandInstance& b : bands_) {
    if (!b.valid) continue;
    *low = any ? std::min(*low, b.low) : b.low;
    *high = any ? std::max(*high, b.high) : b.high;
    any = true;
  }
  return any;
}

QString CSV_DOSignal::GetLabel(LANGID language) const {
  // Directions 1 to 16 map to the texts 5044 to 5059. Any other direction is replaced by two
  // blanks, so point 3 with suffix A reads "3", three blanks, "A".
  QString label = QString::asprintf("%d ", static_cast<int>(pointNumber_));
  if (direction_ >= 1 && direction_ <= 16)
    label += svoText(language, static_cast<UINT>(5043 + direction_)) + u' ';
  else
    label += QStringLiteral("  ");
  return label + QString::fromStdU16String(suffix_);
}

// ---- CSV_DOWave ----

HRESULT CSV_DOWave::Init(ISvo_Wave* wave, ISvo_Machine* machine, const std::vector<ElementRunSpeed>* runSpeeds,
                         IZeltDict_Description* element, IZeltDict_PointProp* point, LONG channel) {
  // The base class goes first because it sets the data and the unit code on which the choice of
  // the own record below depends.
  HRESULT hr = CSV_DOSignal::Init(wave, machine, runSpeeds, element, point, channel);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = wave->get_settings(waveSettings_.put()))) return hr;
  if (!waveSettings_) return kNoObject;
  LONG samples = 0;
  FLOAT high = 0, low = 0, t = 0, dt = 0;
  if (FAILED(hr = waveSettings_->get_Samples(&samples)) || FAILED(hr = waveSettings_->get_HighFrequency(&high)) ||
      FAILED(hr = waveSettings_->get_LowFrequency(&low)) || FAILED(hr = waveSettings_->T(&t)) ||
      FAILED(hr = waveSettings_->Dt(&dt)))
    return hr;
  samples_ = samples;
  high_ = high;
  low_ = low;
  duration_ = t;
  dt_ = dt;
  // The record shares the array with data_, so the values exist once. The other records of the
  // waveform are derived from this one.
  DataRecord& own = waves_[nativeKind()];
  own.data = data_;
  own.count = GetCount();
  own.x0 = 0.0;
  own.dx = dt_;
  return S_OK;
}

// ---- CSV_DOSpectrum ----

HRESULT CSV_DOSpectrum::Init(ISvo_Spectrum* spectrum, ISvo_Machine* machine,
                             const std::vector<ElementRunSpeed>* runSpeeds, IZeltDict_Description* element,
                             IZeltDict_PointProp* point, LONG channel) {
  HRESULT hr = CSV_DOSignal::Init(spectrum, machine, runSpeeds, element, point, channel);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = spectrum->get_settings(spectrumSettings_.put()))) return hr;
  if (!spectrumSettings_) return kNoObject;
  IZeltDict_SpectrumProp* s = spectrumSettings_.get();
  LONG lines = 0;
  FLOAT high = 0, low = 0;
  if (FAILED(hr = enumValue<IEN_VALUE_TYPE>([&](IEN_VALUE_TYPE** e) { return s->get_ValueType(e); }, valueType_)) ||
      FAILED(hr = enumValue<IEN_WINDOW_TYPE>([&](IEN_WINDOW_TYPE** e) { return s->get_WindowType(e); },
                                             windowType_)) ||
      FAILED(hr = s->get_Lines(&lines)) || FAILED(hr = s->get_HighFrequency(&high)) ||
      FAILED(hr = s->get_LowFrequency(&low)))
    return hr;
  lines_ = lines;
  high_ = high;
  low_ = low;
  // With 1000 and 400 lines the resolution is 2.5. A low frequency within 0.001 of it means that
  // the first value is the line at the resolution, which is the one set to zero below.
  const double resolution = lines > 0 ? static_cast<double>(high) / lines : 0.0;
  DataRecord& own = spectra_[nativeKind()];
  own.data = data_;
  // The line at the resolution frequency is suppressed in a copy of the lines.
  if (lines > 0 && std::fabs(low - resolution) < 0.001 && data_->GetCount() > 0) {
    qx::ComPtr<IFloatArray> copy;
    if (FAILED(hr = newFloatArray(data_->GetCount(), copy))) return hr;
    std::copy_n(data_->Ary(), data_->GetCount(), copy->Ary());
    copy->Ary()[0] = 0.0f;
    own.data = std::move(copy);
  }
  own.count = lines;
  own.x0 = std::max(static_cast<double>(low), resolution);
  own.dx = GetStepX();
  return S_OK;
}

}  // namespace svo
