#include "data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qx/com.h"
#include "qx/oleauto.h"
#include "settings.h"

namespace ovo {

namespace {

qx::dao::ZeltMath* gMathOverride = nullptr;

bool isNullKey(const GUID& g) { return g == GUID{}; }

std::u16string textOf(BSTR b) { return b ? std::u16string(reinterpret_cast<const char16_t*>(b)) : std::u16string(); }

template <class E>
HRESULT enumValue(E* e, LONG* out) {
  if (!e) return E_POINTER;
  ULONG v = 0;
  const HRESULT hr = e->OLE_GetValue(&v);
  if (FAILED(hr)) return hr;
  *out = static_cast<LONG>(v);
  return S_OK;
}

HRESULT readDescription(IZeltDict_StructProp* s, std::u16string* name, std::u16string* visible, LONG* ident) {
  qx::ComPtr<IZeltDict_Description> d;
  HRESULT hr = s->get_Description(d.put());
  if (FAILED(hr)) return hr;
  if (!d) return E_POINTER;
  BSTR b = nullptr;
  if (name) {
    if (FAILED(hr = d->get_Name(&b))) return hr;
    *name = textOf(b);
    SysFreeString(b);
    b = nullptr;
  }
  if (visible) {
    if (FAILED(hr = d->get_VisibleName(&b))) return hr;
    *visible = textOf(b);
    SysFreeString(b);
  }
  return ident ? d->get_Ident(ident) : S_OK;
}

}  // namespace

qx::dao::ZeltMath& ovoMath() {
  if (gMathOverride) return *gMathOverride;
  static qx::dao::ZeltMath math(qx::dao::ZeltMath::installedFile(), true);
  return math;
}

void useMathForTesting(qx::dao::ZeltMath* math) { gMathOverride = math; }

bool IsVibrationUnit(LONG unit) { return unit == 0 || (unit >= 101 && unit <= 103) || (unit >= 111 && unit <= 113); }

bool UnitFitsSystem(LONG unit, LONG system) {
  if (unit >= 101 && unit <= 103) return system == 1;
  if (unit >= 111 && unit <= 113) return system == 2;
  return true;
}

// ---- COV_DOWave ----

COV_DOWave::COV_DOWave() {
  for (auto& list : records_) list.resize(1);
}

HRESULT COV_DOWave::SetSamples(LONG type, COV_DOWavePair* pair, IFloatArray* samples) {
  if ((type != 1 && type != 2) || !pair || !samples) return E_INVALIDARG;
  type_ = type;
  pair_ = pair;
  samples_ = qx::ComPtr<IFloatArray>(samples);
  ReleaseArrays(true);
  return S_OK;
}

LONG COV_DOWave::TargetUnit(int kind) const {
  const LONG unit = pair_ ? pair_->unit : 0;
  if (!IsVibrationUnit(unit)) return unit;
  const bool si = !pair_ || pair_->SystemOfUnits() == 1;
  switch (kind) {
    case kUnitDisplacement:
      return si ? 103 : 113;
    case kUnitVelocity:
      return si ? 102 : 112;
    case kUnitAcceleration:
      return si ? 101 : 111;
    default:
      return 104;
  }
}

bool COV_DOWave::BuildDisplayArray(int kind, WaveDisplayRecord* record, LONG filterType, double f1, double f2) {
  if (!samples_ || !record || kind < 0 || kind > 3) return false;
  if (record->data) return true;
  qx::ComPtr<IFloatArray> out;
  if (filterType != 1 || f2 > f1) {
    if (FAILED(ovoMath().ConvertAndFilterWave(samples_.get(), pair_ ? pair_->waveProp.get() : nullptr,
                                              static_cast<float>(f1), static_cast<float>(f2), filterType,
                                              TargetUnit(kind), out.put())) ||
        !out)
      return false;
  } else {
    if (FAILED(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, out.put_void())) ||
        !out)
      return false;
    const ULONG n = samples_->GetCount();
    if (FAILED(out->Alloc(n))) return false;
    if (n > 0) std::memset(out->Ary(), 0, n * sizeof(FLOAT));
  }
  record->count = static_cast<LONG>(out->GetCount());
  record->first = 0;
  record->step = pair_ ? pair_->Dt : 1.0;
  record->data = std::move(out);
  return true;
}

const WaveDisplayRecord* COV_DOWave::GetDisplayRecord(int kind, const GUID& key) {
  if (!samples_ || kind < 0 || kind > 3) return nullptr;
  auto& list = records_[static_cast<size_t>(kind)];
  auto it = std::find_if(list.begin(), list.end(), [&](const WaveDisplayRecord& r) { return r.key == key; });
  if (it == list.end()) return nullptr;
  if (it->data) return &*it;
  double low = pair_ ? pair_->lowFrequency : 0.0;
  double high = pair_ ? pair_->highFrequency : 1.0;
  if (!isNullKey(key)) {
    const COV_WaveAttr* settings = pair_ ? pair_->FilterSettings() : nullptr;
    if (!settings) return nullptr;
    const auto& filters = settings->Filters();
    auto f = std::find_if(filters.begin(), filters.end(), [&](const qx::chart::ItemDef& d) { return d.guid == key; });
    if (f == filters.end()) return nullptr;
    low = std::max(low, f->low);
    high = std::min(high, f->high);
  }
  return BuildDisplayArray(kind, &*it, 1, low, high) ? &*it : nullptr;
}

void COV_DOWave::SyncFilters(const qx::chart::ItemList& filters) {
  for (auto& list : records_) {
    std::erase_if(list, [&](const WaveDisplayRecord& r) {
      return !isNullKey(r.key) && std::none_of(filters.begin(), filters.end(),
                                               [&](const qx::chart::ItemDef& d) { return d.guid == r.key; });
    });
    for (const qx::chart::ItemDef& d : filters) {
      auto it = std::find_if(list.begin(), list.end(), [&](const WaveDisplayRecord& r) { return r.key == d.guid; });
      if (it == list.end()) {
        WaveDisplayRecord r;
        r.key = d.guid;
        list.push_back(std::move(r));
      } else if (d.changed) {
        it->data.reset();
        it->count = 0;
      }
    }
  }
}

void COV_DOWave::ReleaseArrays(bool all) {
  for (auto& list : records_)
    for (WaveDisplayRecord& r : list)
      if (all || !isNullKey(r.key)) {
        r.data.reset();
        r.count = 0;
      }
}

void COV_DOWave::Clear() {
  samples_.reset();
  ReleaseArrays(true);
}

// ---- COV_DOWavePair ----

COV_DOWave* COV_DOWavePair::Wave(int index) {
  return index == 0 || index == 1 ? &waves[static_cast<size_t>(index)] : nullptr;
}

int COV_DOWavePair::WavesWithData() const {
  for (const COV_DOWave& w : waves)
    if (!w.Samples() || w.Samples()->GetCount() == 0) return 0;
  return 2;
}

void COV_DOWavePair::ClearPair() {
  for (COV_DOWave& w : waves) w.Clear();
  waveProp.reset();
  runSpeeds.clear();
}

HRESULT COV_DOWavePair::SelectTacho(LONG tacho) {
  for (const RunSpeedRecord& r : runSpeeds)
    if (r.tacho == tacho) {
      selectedTacho = tacho;
      return S_OK;
    }
  return OVO_E_NO_TACHO;
}

const RunSpeedRecord* COV_DOWavePair::SelectedRunSpeed() const {
  for (const RunSpeedRecord& r : runSpeeds)
    if (r.tacho == selectedTacho) return &r;
  return nullptr;
}

HRESULT COV_DOWavePair::ApplySystemOfUnits(LONG system) {
  if (system == systemOfUnits_) return S_FALSE;
  systemOfUnits_ = system;
  if (!UnitFitsSystem(unit, system)) {
    ClearPair();
    return OVO_E_UNITS_CHANGED;
  }
  return S_OK;
}

HRESULT COV_DOWavePair::CheckUnits() {
  if (UnitFitsSystem(unit, systemOfUnits_)) return S_OK;
  ClearPair();
  return OVO_E_UNIT;
}

QString COV_DOWavePair::ChannelName(int channel, LANGID language) const {
  if (channel != 1 && channel != 2) return {};
  QString text = QString::asprintf("%d ", static_cast<int>(pointNumber));
  const LONG direction = directions[static_cast<size_t>(channel - 1)];
  if (direction >= 1 && direction <= 16)
    text += ovoText(language, static_cast<UINT>(1295 + direction)) + u' ';
  else
    text += QStringLiteral("  ");
  return text + QString::fromStdU16String(suffix);
}

void COV_DOWavePair::SyncFilters() {
  if (!filterSettings_ || !filterSettings_->Flags().filtersChanged) return;
  for (COV_DOWave& w : waves) w.SyncFilters(filterSettings_->Filters());
  qx::chart::ClearItemMarks(&filterSettings_->Filters());
  filterSettings_->Flags().filtersChanged = 0;
}

HRESULT COV_DOWavePair::ReadPoint(IZeltDict_Orbit2* orbit) {
  qx::ComPtr<IDispatch> d;
  HRESULT hr = orbit->get_Point(d.put());
  if (FAILED(hr)) return hr;
  if (!d) return E_POINTER;
  qx::ComPtr<IZeltDict_PointProp> point;
  if (FAILED(hr = d->QueryInterface(IID_IZeltDict_PointProp, point.put_void()))) return hr;
  LONG channels = 0;
  if (FAILED(hr = point->get_Channels(&channels))) return hr;
  if (channels < 2) return OVO_E_CHANNELS;
  if (FAILED(hr = readDescription(point.get(), &pointName, &pointVisibleName, &pointIdent))) return hr;
  if (FAILED(hr = point->get_PointNumber(&pointNumber))) return hr;
  for (LONG i = 0; i < 2; ++i) {
    qx::ComPtr<IEN_DIRECTION_TYPES> dir;
    if (FAILED(hr = point->get_Direction(i, dir.put()))) return hr;
    if (FAILED(hr = enumValue(dir.get(), &directions[static_cast<size_t>(i)]))) return hr;
  }
  BSTR s = nullptr;
  if (FAILED(hr = point->get_Suffix(&s))) return hr;
  suffix = textOf(s);
  SysFreeString(s);
  return S_OK;
}

HRESULT COV_DOWavePair::ReadWaves(IZeltDict_Orbit2* orbit) {
  qx::ComPtr<IDispatch> d;
  HRESULT hr = orbit->get_WaveProperties(d.put());
  if (FAILED(hr)) return hr;
  if (!d) return E_POINTER;
  if (FAILED(hr = d->QueryInterface(IID_IZeltDict_WaveProp2, waveProp.put_void()))) return hr;
  qx::ComPtr<IEN_UNIT_TYPES> u;
  if (FAILED(hr = waveProp->get_UnitType(u.put()))) return hr;
  if (FAILED(hr = enumValue(u.get(), &unit))) return hr;
  if (FAILED(hr = CheckUnits())) return hr;
  if (FAILED(hr = waveProp->get_Samples(&samples))) return hr;
  if (FAILED(hr = waveProp->get_HighFrequency(&highFrequency))) return hr;
  if (FAILED(hr = waveProp->get_LowFrequency(&lowFrequency))) return hr;
  if (FAILED(hr = waveProp->T(&T))) return hr;
  if (FAILED(hr = waveProp->Dt(&Dt))) return hr;
  std::array<qx::ComPtr<IFloatArray>, 2> arrays;
  for (LONG n = 1; n <= 2; ++n) {
    qx::ComPtr<IDispatch> wd;
    if (FAILED(hr = orbit->get_WaveData(n, wd.put()))) return hr;
    if (!wd) return E_POINTER;
    qx::ComPtr<IZeltDict_DataArray> data;
    if (FAILED(hr = wd->QueryInterface(IID_IZeltDict_DataArray, data.put_void()))) return hr;
    if (n == 1) {
      qx::ComPtr<IDispatch> ad;
      if (FAILED(hr = data->get_Attributes(ad.put()))) return hr;
      if (!ad) return E_POINTER;
      qx::ComPtr<IZeltDict_DataAttributes> attributes;
      if (FAILED(hr = ad->QueryInterface(IID_IZeltDict_DataAttributes, attributes.put_void()))) return hr;
      if (FAILED(hr = attributes->get_DataTime(&dataTime))) return hr;
    }
    qx::ComPtr<IDispatch> fd;
    if (FAILED(hr = data->get_AsFloat(removeDcOffset_ ? VARIANT_TRUE : VARIANT_FALSE, fd.put()))) return hr;
    if (!fd) return E_POINTER;
    if (FAILED(hr = fd->QueryInterface(IID_IFloatArray, arrays[static_cast<size_t>(n - 1)].put_void()))) return hr;
  }
  // The orbit pairs the samples by index: both waves as long as each other and as Samples.
  const ULONG nx = arrays[0]->GetCount();
  if (nx != arrays[1]->GetCount() || samples < 0 || nx < static_cast<ULONG>(samples)) return E_INVALIDARG;
  for (LONG n = 1; n <= 2; ++n)
    if (FAILED(hr = waves[static_cast<size_t>(n - 1)].SetSamples(n, this, arrays[static_cast<size_t>(n - 1)].get())))
      return hr;
  return S_OK;
}

HRESULT COV_DOWavePair::ReadRunSpeeds(IZeltDict_Orbit2* orbit) {
  qx::ComPtr<IDispatch> d;
  if (FAILED(orbit->get_RunSpeedsData(d.put())) || !d) return S_OK;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = d->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void());
  if (FAILED(hr)) return hr;
  const ULONG count = list->GetCount();
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<IZeltDict_Parameter> p;
    if (FAILED(hr = list->getAt(i, IID_IZeltDict_Parameter, p.put_void()))) return hr;
    if (!p) return E_POINTER;
    RunSpeedRecord r;
    FLOAT v = 0;
    r.frequency = SUCCEEDED(p->get_ParamData(&v)) && v > 0.00001f ? v : -1.0f;
    qx::ComPtr<IDispatch> pd;
    if (FAILED(hr = p->get_ParamProperties(pd.put()))) return hr;
    if (!pd) return E_POINTER;
    qx::ComPtr<IZeltDict_ParamProp> props;
    if (FAILED(hr = pd->QueryInterface(IID_IZeltDict_ParamProp, props.put_void()))) return hr;
    if (FAILED(hr = readDescription(props.get(), nullptr, &r.name, &r.tacho))) return hr;
    runSpeeds.push_back(std::move(r));
  }
  for (LONG n = 1; n <= 3; ++n) {
    qx::ComPtr<IDispatch> sd;
    if (FAILED(orbit->get_SyncData(n, sd.put())) || !sd) return S_OK;
    qx::ComPtr<IZeltDict_SynhroWave_Data> sync;
    if (FAILED(hr = sd->QueryInterface(IID_IZeltDict_SynhroWave_Data, sync.put_void()))) return hr;
    LONG tacho = 0;
    if (FAILED(hr = sync->get_TachoNum(&tacho))) return hr;
    auto it =
        std::find_if(runSpeeds.begin(), runSpeeds.end(), [&](const RunSpeedRecord& r) { return r.tacho == tacho; });
    if (it == runSpeeds.end()) continue;  // synchronous data of an unknown tachometer
    LONG resolution = 0;
    if (FAILED(hr = sync->get_Resolution(&resolution))) return hr;
    if (resolution < 1) return OVO_E_RESOLUTION;
    it->markInterval = 1.0 / resolution;
    qx::ComPtr<IOLEIntArray> val;
    if (FAILED(hr = sync->get_Val(val.put()))) return hr;
    if (!val) return E_POINTER;
    qx::ComPtr<IIntArray> marks;
    if (FAILED(hr = val->QueryInterface(IID_IIntArray, marks.put_void()))) return hr;
    it->markCount = static_cast<LONG>(marks->GetCount());
    it->marks = it->markCount > 0 ? marks->Ary() : nullptr;
    it->markArray = std::move(marks);
  }
  return S_OK;
}

HRESULT COV_DOWavePair::ReadOrbit(IZeltDict_Orbit2* orbit) {
  if (!orbit) return E_POINTER;
  HRESULT hr = ReadPoint(orbit);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ReadWaves(orbit))) return hr;
  return ReadRunSpeeds(orbit);
}

// ---- COVO_DataUpdate ----

HRESULT COVO_DataUpdate::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOrbitVO_Data) {
    *ppv = static_cast<IOrbitVO_Data*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG COVO_DataUpdate::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

HRESULT COVO_DataUpdate::Load(IDispatch* pData) { return link_ ? link_->LoadData(pData) : E_NOTIMPL; }
HRESULT COVO_DataUpdate::Remove() { return link_ ? link_->RemoveData() : E_NOTIMPL; }

using DataDisp = qx::DispBuilder<COVO_DataUpdate>;
constexpr auto kDataDispTable = qx::makeDispTable<COVO_DataUpdate>(
    DataDisp::method<&IOrbitVO_Data::Load>(u"Load", 1), DataDisp::method<&IOrbitVO_Data::Remove>(u"Remove", 2));
qx::DispTable<COVO_DataUpdate> COVO_DataUpdate::dispTable() { return kDataDispTable; }

// ---- COV_DOControllerBase ----

COV_DOControllerBase::~COV_DOControllerBase() {
  if (data_) {
    data_->SetLink(nullptr);
    data_->Release();
  }
}

HRESULT COV_DOControllerBase::GetDataInterface(IOrbitVO_Data** ppData) {
  if (!ppData) return E_INVALIDARG;
  *ppData = nullptr;
  if (!data_) {
    data_ = new (std::nothrow) COVO_DataUpdate(this);
    if (!data_) return E_OUTOFMEMORY;
  }
  data_->AddRef();
  *ppData = data_;
  return S_OK;
}

HRESULT COV_DOControllerBase::ClearData(bool notify) {
  orbit_.reset();
  pair_.ClearPair();
  return notify ? NotifyDataChanged(S_OK) : S_OK;
}

HRESULT COV_DOControllerBase::RemoveData() { return ClearData(true); }

HRESULT COV_DOControllerBase::LoadData(IDispatch* data) {
  ClearData(false);
  if (!data) {
    const HRESULT hr = NotifyDataChanged(S_OK);
    return hr != S_OK ? hr : S_FALSE;
  }
  HRESULT hr = data->QueryInterface(IID_IZeltDict_Orbit2, orbit_.put_void());
  if (FAILED(hr)) {
    NotifyDataChanged(S_OK);
    return hr;
  }
  hr = pair_.ReadOrbit(orbit_.get());
  // A load that failed shows nothing of what it read before the failure.
  if (FAILED(hr)) ClearData(false);
  return NotifyDataChanged(hr);
}

}  // namespace ovo
