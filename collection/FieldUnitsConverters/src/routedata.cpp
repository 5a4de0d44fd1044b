// The measurements read back from both collector families turned into route points: the DRK-740
// records (one route point per channel, sharing the record's wave settings, synchronisation data
// and shaft speed) and the DRK-2X0 records (one route point each).
//
// A record that cannot be converted (a code outside its table, no samples, a channel mode above 1,
// counts that the driver's blocks do not hold, a time that is no calendar time) is left out: the
// check results get a record for it (codes 2 and 4, "Invalid data format"), or, without check
// results, the collector's event log a warning; the other records are converted.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FieldUnits/dataobjects.h"
#include "FieldUnits/routes.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltPortDev/drivers.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "drk2x0.h"
#include "drk740.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

namespace fuconv {

namespace routedata {

constexpr UINT kStringInvalidFormat = 4062;
constexpr UINT kStringUnitsMismatch = 4070;
constexpr ULONG kSamplesPerBlock = 8192;

// A record left out of the conversion.
struct Refused {};
[[noreturn]] void Refuse() { throw Refused{}; }

template <class I>
qx::ComPtr<I> Create(const CLSID& clsid, REFIID iid) {
  qx::ComPtr<I> p;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), kStageCreate);
  if (!p) Throw(E_NOINTERFACE, kStageCreate);
  return p;
}

template <class I, class T>
qx::ComPtr<I> Query(T* object, REFIID iid) {
  qx::ComPtr<I> p;
  Check(object->QueryInterface(iid, p.put_void()), kStageQuery);
  if (!p) Throw(E_NOINTERFACE, kStageQuery);
  return p;
}

template <class T>
qx::ComPtr<IDispatch> Dispatch(T* object) {
  return Query<IDispatch>(object, IID_IDispatch);
}

void Set(HRESULT hr) { Check(hr, kStageExternal); }

// An enumeration object of the domain dictionary; its value is set when `set`.
template <class E>
qx::ComPtr<E> Enum(const CLSID& clsid, REFIID iid, LONG value, bool set = true) {
  qx::ComPtr<E> e = Create<E>(clsid, iid);
  if (set) Set(e->OLE_SetValue(static_cast<ULONG>(value)));
  return e;
}

// ---- Code tables ----

LONG Drk740Unit(int16_t code) {
  if (code < 0 || code > 3) Refuse();
  return 101 + code;  // m/s2, mm/s, mkm, mV
}
LONG Drk740Direction(int16_t code) {
  switch (code) {
    case 0:
      return EN_DIRECTION_TYPE_Vert;
    case 1:
      return EN_DIRECTION_TYPE_Hor;
    case 2:
      return EN_DIRECTION_TYPE_Axial;
    default:
      Refuse();
  }
}
LONG Drk740Sync(uint16_t code) {
  if (code > 1) Refuse();
  return code + 1;  // internal, external
}
LONG Drk2x0Unit(uint32_t code) {
  if (code > 2) Refuse();
  return 101 + static_cast<LONG>(code);
}
LONG Drk2x0Direction(uint32_t code) {
  switch (code) {
    case 0:
      return EN_DIRECTION_TYPE_Hor;
    case 1:
      return EN_DIRECTION_TYPE_Vert;
    case 2:
      return EN_DIRECTION_TYPE_Axial;
    default:
      Refuse();
  }
}

// ---- Times ----

struct Time {
  FILETIME file{};
  DATE date = 0;
};
Time FromCalendar(SYSTEMTIME st) {
  Time t;
  if (!SystemTimeToFileTime(&st, &t.file)) Refuse();
  if (!SystemTimeToVariantTime(&st, &t.date)) Refuse();
  return t;
}
Time FromDeviceClock(const uint16_t (&w)[6]) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(w[0] + 2000);
  st.wMonth = w[1];
  st.wDay = w[2];
  st.wHour = w[3];
  st.wMinute = w[4];
  st.wSecond = w[5];
  return FromCalendar(st);
}
Time FromFileTime(uint64_t value) {
  FILETIME ft{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&ft, &st)) Refuse();
  Time t = FromCalendar(st);
  t.file = ft;
  return t;
}

// ---- The result and the records left out ----

class Output {
 public:
  Output(IUnknown* checkResults, IUnknown* collector) : collector_(collector) {
    list_ = Create<IZeltCommon_ObjectRefArray>(CLSID_ZeltDict_PortableDeviceRouteData, IID_IZeltCommon_ObjectRefArray);
    if (checkResults) checks_ = Query<IQXPLPortableCheckResults>(checkResults, IID_IQXPLPortableCheckResults);
  }

  bool hasChecks() const { return static_cast<bool>(checks_); }
  void add(IZeltDict_RoutePoint* point) { Set(list_->Add(point)); }

  void checkRecord(LONG number, const std::u16string& name, const std::u16string& machine, ULONG code1, ULONG code2,
                   const std::u16string& text) {
    qx::Bstr n(name.c_str(), static_cast<UINT>(name.size()));
    qx::Bstr m(machine.c_str(), static_cast<UINT>(machine.size()));
    qx::Bstr t(text.c_str(), static_cast<UINT>(text.size()));
    QXPL_PORTABLE_CHECK_RECORD r{number, n.get(), m.get(), code1, code2, t.get()};
    Set(checks_->AddRecord(&r));
  }

  // A warning entry in the collector's event log; raises when the log cannot be reached.
  void warn(const std::u16string& text) {
    const HRESULT hr = WriteEvent(collector_, kKindLogged, kMessageError, kStageExternal, text.c_str(), u"",
                                  E_INVALIDARG);
    if (FAILED(hr)) Throw(hr, kStageExternal);
  }

  // A record left out: a check record when there are check results, else a warning.
  void refused(LONG number, const std::u16string& name, const std::u16string& machine) {
    const std::u16string text = ResourceString(kStringInvalidFormat, u"Invalid data format");
    if (checks_) {
      checkRecord(number, name, machine, 2, 4, text);
    } else {
      warn(text + u": '" + name + u"'");
    }
  }

  void hand(IUnknown** out) { Check(list_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out)), kStageQuery); }

 private:
  IUnknown* collector_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list_;
  qx::ComPtr<IQXPLPortableCheckResults> checks_;
};

// ---- Parts of a route point ----

qx::ComPtr<IZeltDict_RoutePoint> RoutePoint(LONG number, const std::u16string& name, const FILETIME& time,
                                            ULONG intId) {
  auto p = Create<IZeltDict_RoutePoint>(CLSID_ZeltDict_RoutePoint, IID_IZeltDict_RoutePoint);
  Set(p->SetNumberInRoute(static_cast<ULONG>(number)));
  qx::Bstr n(name.c_str(), static_cast<UINT>(name.size()));
  Set(p->SetPointName(n.get()));
  Set(p->SetTime(time));
  Set(p->SetID(GUID_NULL));
  Set(p->SetIntID(intId));
  return p;
}

qx::ComPtr<IZeltDict_PointProp> PointProp(const std::u16string& name, LONG channels, LONG number, LONG direction) {
  auto description = Create<IZeltDict_Description>(CLSID_Description, IID_IZeltDict_Description);
  qx::Bstr n(name.c_str(), static_cast<UINT>(name.size()));
  Set(description->put_Name(n.get()));
  auto p = Create<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
  Set(p->put_Description(description.get()));
  Set(p->put_Channels(channels));
  qx::Bstr empty(u"");
  Set(p->put_Suffix(empty.get()));
  Set(p->put_PointNumber(number));
  auto dir = Enum<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, IID_IEN_DIRECTION_TYPES, direction);
  Set(p->put_Direction(0, dir.get()));
  return p;
}

// A data array with its attributes; the samples are loaded by the caller.
qx::ComPtr<IZeltDict_DataArrayRaw> DataArray(bool doubtful, DATE time) {
  auto attributes = Create<IZeltDict_DataAttributes>(CLSID_DataAttributes, IID_IZeltDict_DataAttributes);
  auto validity = Enum<IEN_VALIDITY_DATA_TYPES>(CLSID_EN_VALIDITY_DATAE_TYPES, IID_IEN_VALIDITY_DATA_TYPES,
                                                doubtful ? EN_VALIDITY_DATA_TYPE_Doubtful : EN_VALIDITY_DATA_TYPE_Good);
  Set(attributes->put_Validity(validity.get()));
  Set(attributes->put_DataTime(time));
  auto data = Create<IZeltDict_DataArrayRaw>(CLSID_DataArray, IID_IZeltDict_DataArrayRaw);
  Set(data->put_Attributes(Dispatch(attributes.get()).get()));
  return data;
}

qx::ComPtr<IZeltDict_WaveProp2> WaveProp(LONG samples, float low, float high, LONG unit) {
  auto w = Create<IZeltDict_WaveProp2>(CLSID_WaveProp, IID_IZeltDict_WaveProp2);
  Set(w->put_Samples(samples));
  Set(w->put_LowFrequency(low));
  Set(w->put_HighFrequency(high));
  Set(w->put_UnitType(Enum<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, unit).get()));
  return w;
}

qx::ComPtr<IZeltDict_Wave> Wave(IZeltDict_PointProp* point, IZeltDict_DataArray* data, IZeltDict_WaveProp2* props,
                                IZeltDict_SynhroWave_Data* sync) {
  auto w = Create<IZeltDict_Wave>(CLSID_Wave, IID_IZeltDict_Wave);
  Set(w->put_Point(Dispatch(point).get()));
  Set(w->put_WaveData(Dispatch(data).get()));
  if (sync) Set(w->put_SyncData(1, Dispatch(sync).get()));
  Set(w->put_WaveProperties(Dispatch(props).get()));
  return w;
}

// ---- DRK-740 ----

// What one record's channels share, and what the checks of the record found.
struct Drk740Record {
  drk740::Measurement m;
  ULONG samples = 0;
  const LONG* channel[2] = {};
  const ULONG* marks = nullptr;
  LONG unit = 0;
  LONG syncType = 0;
  LONG direction[2] = {};
  LONG bandUnit = 0;
  Time time;
};

// The checks of record i and its blocks; raises Refused.
Drk740Record CheckDrk740(IDRK740_RouteDataPoints* data, ULONG i, const drk740::Measurement& read) {
  Drk740Record r;
  r.m = read;
  const drk740::Measurement& m = r.m;
  if (m.channelMode > 1 || m.blocks == 0) Refuse();
  r.unit = Drk740Unit(m.dimension[0]);
  r.syncType = Drk740Sync(m.sync);
  for (ULONG k = 0; k <= m.channelMode; ++k) r.direction[k] = Drk740Direction(m.direction[k]);
  if (m.band) r.bandUnit = Drk740Unit(m.bandDimension);
  r.time = FromDeviceClock(m.time);
  r.samples = static_cast<ULONG>(m.blocks) * kSamplesPerBlock;
  for (ULONG k = 0; k <= m.channelMode; ++k) {
    ULONG count = 0;
    if (FAILED(data->GetChannelSamples(i, k, &r.channel[k], &count)) || !r.channel[k] || count < r.samples)
      Refuse();
  }
  if (m.tachoCount) {
    ULONG count = 0;
    if (FAILED(data->GetTachoMarks(i, &r.marks, &count)) || !r.marks || count < m.tachoCount) Refuse();
  }
  return r;
}

// The band kind of a record: value type and band type, or neither.
struct BandKind {
  bool set = false;
  LONG valueType = 0;
  LONG bandType = 0;
};
BandKind Drk740Band(int16_t code) {
  switch (code) {
    case 0:
      return {true, 1, EN_BAND_TYPE_Absolute};
    case 1:
      return {true, 2, EN_BAND_TYPE_Peak};
    case 2:
      return {true, 3, EN_BAND_TYPE_Peak_Peak};
    default:
      return {};
  }
}

// The directions directory of the plant container, read once per conversion when the names
// get suffixes; none obtained: the names stay as they are.
class Directions {
 public:
  explicit Directions(IUnknown* container) : container_(container) {}
  // "_<index><short name>", or empty without a directory.
  std::u16string suffix(LONG index, LONG direction) {
    if (!read_) {
      read_ = true;
      if (FAILED(QueryReferenceData(container_, nullptr, REFDATA_DIRECTION_TYPES, table_.put_void()))) table_.reset();
    }
    if (!table_) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "_%d", static_cast<int>(index));
    std::u16string out(buf, buf + std::char_traits<char>::length(buf));
    const ULONG row = table_->FindId(direction);
    if (row < table_->GetCount())
      if (const char16_t* s = table_->GetShort(row)) out += s;
    return out;
  }

 private:
  IUnknown* container_;
  bool read_ = false;
  qx::ComPtr<IODRefDataDescShortSymbol> table_;
};

void ConvertDrk740Record(const Drk740Record& r, Output& out, Directions& directions, bool suffixes) {
  const drk740::Measurement& m = r.m;
  // Shared by the channels.
  auto props = WaveProp(static_cast<LONG>(r.samples), static_cast<float>(m.lowFrequency),
                        static_cast<float>(m.highFrequency), r.unit);
  auto averaging = Create<IZeltDict_Averaging>(CLSID_Averaging, IID_IZeltDict_Averaging);
  Set(averaging->put_AverageCount(m.averages));
  Set(averaging->put_AverageSyncType(Enum<IEN_SYNC_TYPE>(CLSID_EN_SYNC_TYPE, IID_IEN_SYNC_TYPE, r.syncType).get()));
  Set(averaging->put_AverageType(Enum<IEN_AVERAGE_TYPE>(CLSID_EN_AVERAGE_TYPE, IID_IEN_AVERAGE_TYPE, 1).get()));
  Set(props->put_Averaging(averaging.get()));
  auto sync = Create<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data, IID_IZeltDict_SynhroWave_Data);
  Set(sync->put_Resolution(static_cast<LONG>(m.tachoResolution)));
  auto marks = Create<IOLEIntArray>(CLSID_IntArray, IID_IOLEIntArray);
  // The marks go in at once: added one by one, the array grew by one element each time, work that
  // grew with the square of the count the device sent.
  if (m.tachoCount) {
    qx::ComPtr<IIntArray> native;
    Set(marks->QueryInterface(IID_IIntArray, native.put_void()));
    Set(native->Alloc(m.tachoCount));
    std::copy_n(r.marks, m.tachoCount, native->Ary());
  }
  Set(sync->put_Val(marks.get()));
  qx::ComPtr<IZeltDict_RoutePointShaftSpeed> speed;
  float speedValue;
  std::memcpy(&speedValue, &m.shaftSpeedBits, 4);
  // A speed that is no number (NaN, infinity) is no speed, like the all-ones word: kept, it made the
  // mean of all the tacho's speeds in the route NaN.
  if (m.tachoTag != 0 && m.shaftSpeedBits != 0xFFFFFFFFu && std::isfinite(speedValue)) {
    speed = Create<IZeltDict_RoutePointShaftSpeed>(CLSID_ZeltDict_RoutePointShaftSpeed,
                                                   IID_IZeltDict_RoutePointShaftSpeed);
    Set(speed->SetID(GUID_NULL));
    Set(speed->SetIntID(m.tachoTag & 0xFFFF));
    Set(speed->SetShaftSpeed(speedValue));
  }
  // Per channel.
  for (ULONG k = 0; k <= m.channelMode; ++k) {
    std::u16string name = m.pointName;
    if (suffixes && m.channelMode > 0) name += directions.suffix(m.sequence, r.direction[k]);
    auto point = RoutePoint(m.sequence, name, r.time.file, m.tag[k]);
    auto pointProp = PointProp(m.pointName, m.channelMode + 1, m.pointNumber, r.direction[k]);
    auto data = DataArray(m.validity[k] != 0, r.time.date);
    Set(data->SetDataInt32(m.scaleA[k], m.offsetB[k], static_cast<LONG>(r.samples), r.channel[k]));
    auto wave = Wave(pointProp.get(), data.get(), props.get(), sync.get());
    Set(point->SetMeasureData(wave.get()));
    if (m.band) {
      auto parameter = Create<IZeltDict_RoutePointParameter>(CLSID_ZeltDict_RoutePointParameter,
                                                             IID_IZeltDict_RoutePointParameter);
      auto band = Create<IZeltDict_BandProp>(CLSID_BandProp, IID_IZeltDict_BandProp);
      Set(band->put_UnitType(Enum<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, r.bandUnit).get()));
      const BandKind kind = Drk740Band(m.bandKind);
      Set(band->put_ValueType(
          Enum<IEN_VALUE_TYPE>(CLSID_EN_VALUE_TYPE, IID_IEN_VALUE_TYPE, kind.valueType, kind.set).get()));
      Set(band->put_BandType(
          Enum<IEN_BAND_TYPES>(CLSID_EN_BAND_TYPES, IID_IEN_BAND_TYPES, kind.bandType, kind.set).get()));
      Set(band->put_CentralFreqType(
          Enum<IEN_CENTRAL_FREQ_TYPES>(CLSID_EN_CENTRAL_FREQ_TYPES, IID_IEN_CENTRAL_FREQ_TYPES, 1).get()));
      Set(band->put_CentralFreqValue(0));
      Set(band->put_OrderNumber(0));
      Set(band->put_TachoPointId(0));
      Set(band->put_LowBandRange(static_cast<float>(m.lowFrequency)));
      Set(band->put_HighBandRange(static_cast<float>(m.highFrequency)));
      Set(parameter->SetParamProp(band.get()));
      Set(parameter->SetParamValue(m.bandValue[k]));
      Set(point->SetParameter(parameter.get()));
    }
    if (speed) Set(point->SetShaftSpeed(speed.get()));
    out.add(point.get());
  }
}

// ---- DRK-2X0 ----

void ConvertDrk2x0Record(IDRK2X0_RouteDataPoints* data, ULONG i, const BYTE* bytes, Output& out) {
  const drk2x0::Measurement m = drk2x0::ReadMeasurement(bytes);
  if (m.blocks == 0) Refuse();
  const LONG direction = Drk2x0Direction(m.direction);
  const LONG unit = Drk2x0Unit(m.dimension);
  // The driver gives 0 where the collector's clock gave no valid date: no time of the measurement
  // (taken as one, it stored the wave at 1 January 1601).
  if (m.time == 0) Refuse();
  const Time time = FromFileTime(m.time);
  const ULONG samples = static_cast<ULONG>(m.blocks) * kSamplesPerBlock;
  const USHORT* block = nullptr;
  ULONG count = 0;
  if (FAILED(data->GetSamples(i, &block, &count)) || !block || count < samples) Refuse();

  auto point = RoutePoint(m.index, m.pointName, time.file, m.id);
  auto pointProp = PointProp(m.pointName, 1, 0, direction);
  auto array = DataArray(m.doubtful != 0, time.date);
  Set(array->SetData(m.scaleA, 0.0f, static_cast<LONG>(samples), block));
  auto props = WaveProp(static_cast<LONG>(samples), 10.0f, static_cast<float>(m.highFrequency), unit);
  auto wave = Wave(pointProp.get(), array.get(), props.get(), nullptr);
  Set(point->SetMeasureData(wave.get()));
  out.add(point.get());
}

}  // namespace routedata

namespace routedata {

// Factors from the units the analyzer measured in to the metric units of the data dimensions.
class DeviceUnits {
 public:
  // Under system 1 (or without conversion) every factor is 1.
  DeviceUnits(IUnknown* container, bool convert) {
    if (!convert) return;
    Check(GetSystemOfUnits(container, &system_), kStageExternal);
    if (system_ != 1) Check(GetUnitsTable(container, table_.put()), kStageExternal);
  }
  float factor(int16_t dimension) {
    if (system_ == 1 || dimension < 0 || dimension > 3) return 1.0f;
    float& f = factors_[dimension];
    if (f == 0.0f) {
      const LONG metric = MetricUnitOfDimension(dimension);
      const LONG device = DeviceUnitOfDimension(system_, table_.get(), dimension);
      f = device == metric ? 1.0f : ConvertUnitValue(device, metric, 1.0f);
    }
    return f;
  }
  // The record's values in the metric units: the samples through their scale factor and offset,
  // the band values (-1.0, no value, stays).
  void toMetric(drk740::Measurement& m) {
    const float s = factor(m.dimension[0]);
    for (int k = 0; k < 2; ++k) m.scaleA[k] *= s, m.offsetB[k] *= s;
    if (!m.band) return;
    const float b = factor(m.bandDimension);
    for (float& v : m.bandValue)
      if (v != -1.0f) v *= b;
  }

 private:
  LONG system_ = 1;
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> table_;
  float factors_[4] = {};
};

}  // namespace routedata

HRESULT TQXPLPortableDevDRK740_Converter::ConvertRouteData(IUnknown* pRouteData, IUnknown** ppPoints,
                                                           IUnknown* pCheckResults, BOOL bChannelSuffixes) {
  return convertDrk740(pRouteData, ppPoints, pCheckResults, bChannelSuffixes, false);
}

HRESULT TQXPLPortableDevDRK740_Converter::ConvertRouteMeasurements(IUnknown* pRouteData, IUnknown** ppPoints,
                                                                   IUnknown* pCheckResults) {
  return convertDrk740(pRouteData, ppPoints, pCheckResults, FALSE, true);
}

HRESULT TQXPLPortableDevDRK740_Converter::convertDrk740(IUnknown* pRouteData, IUnknown** ppPoints,
                                                        IUnknown* pCheckResults, BOOL bChannelSuffixes,
                                                        bool toMetric) {
  using namespace routedata;
  if (!pRouteData || !ppPoints) return E_INVALIDARG;
  std::lock_guard lock(ConverterLock());
  auto data = Query<IDRK740_RouteDataPoints>(pRouteData, IID_IDRK740_RouteDataPoints);
  Output out(pCheckResults, Collector());
  Directions directions(Container());
  const UINT codePage = qx::fw::DeviceCodePage();
  const ULONG count = data->GetCount();
  const BYTE* records = count ? data->GetRecords() : nullptr;
  if (count && !records) Throw(E_POINTER, kStageExternal);
  DeviceUnits units(Container(), toMetric && count > 0);
  for (ULONG i = 0; i < count; ++i) {
    const BYTE* bytes = records + static_cast<size_t>(i) * qx::portdev::kDrk740MeasurementSize;
    const drk740::Measurement head = drk740::ReadMeasurement(bytes, codePage);
    if (out.hasChecks() && head.status < 0) {
      out.checkRecord(head.sequence, head.pointName, head.machineName, 2, 4, head.message);
      continue;
    }
    if (head.channelsMeasured == 2 && head.dimension[0] != head.dimension[1]) {
      std::u16string text = ResourceString(kStringUnitsMismatch, u"Units mismatch for data of two-channels point "
                                                                 u"'%s'. Impossible to write data into DB.");
      if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, head.pointName);
      out.warn(text);
      continue;
    }
    Drk740Record record;
    try {
      record = CheckDrk740(data.get(), i, head);
    } catch (const Refused&) {
      out.refused(head.sequence, head.pointName, head.machineName);
      continue;
    }
    units.toMetric(record.m);
    ConvertDrk740Record(record, out, directions, bChannelSuffixes != 0);
  }
  out.hand(ppPoints);
  return S_OK;
}

HRESULT TQXPLPortableDevDRK2x0_Converter::ConvertRouteData(IUnknown* pRouteData, IUnknown** ppPoints,
                                                           IUnknown* pCheckResults, BOOL) {
  using namespace routedata;
  if (!pRouteData || !ppPoints) return E_INVALIDARG;
  std::lock_guard lock(ConverterLock());
  auto data = Query<IDRK2X0_RouteDataPoints>(pRouteData, IID_IDRK2X0_RouteDataPoints);
  Output out(pCheckResults, Collector());
  const ULONG count = data->GetCount();
  const BYTE* records = count ? data->GetRecords() : nullptr;
  if (count && !records) Throw(E_POINTER, kStageExternal);
  for (ULONG i = 0; i < count; ++i) {
    const BYTE* bytes = records + static_cast<size_t>(i) * qx::portdev::kDrk2x0MeasurementSize;
    try {
      ConvertDrk2x0Record(data.get(), i, bytes, out);
    } catch (const Refused&) {
      const drk2x0::Measurement m = drk2x0::ReadMeasurement(bytes);
      out.refused(m.index, m.pointName, u"");
    }
  }
  out.hand(ppPoints);
  return S_OK;
}

}  // namespace fuconv
