// The route data control's checks of route points against the container, the hand-over of
// waves and bands to the route data store, and the identity and shaft speeds of route points.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "FieldUnits/converters.h"
#include "FieldUnits/routes.h"
#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "qx/com.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "qxcollectors/portabledev.h"
#include "qxcont/runobj.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "routestore.h"

namespace fuconv {

namespace {

constexpr const char* kRdcSource = ".\\QX_PortDev_RDC_Impl";
constexpr DWORD kMsgRouteData = 4040;      // "... while accessing route data interface"
constexpr DWORD kMsgRoutePoint = 4041;     // "... while receiving a route point data"
constexpr DWORD kMsgParentMachine = 4045;  // "... while searching a parent machine"
constexpr DWORD kMsgMachineName = 4046;    // "... while receiving a machine name"
constexpr DWORD kMsgParentShop = 4047;     // "... while searching a parent machine shop"
constexpr DWORD kMsgRoutePointProps = 4048;
constexpr DWORD kMsgDbPointProps = 4049;
constexpr DWORD kMsgCompareProps = 4050;
constexpr DWORD kMsgMeasurementId = 4051;
constexpr DWORD kMsgRouteMeasureConfig = 4053;
constexpr DWORD kMsgCompareMeasure = 4055;
// The numbers 4010 to 4021 go into check records, after which the point is skipped and the route
// goes on. The 404x and 405x numbers here accompany thrown errors, which end the preparation.
constexpr DWORD kMsgNoMatch = 4010;         // check records of PrepareData
constexpr DWORD kMsgDirection = 4011;
constexpr DWORD kMsgOtherShop = 4012;
constexpr DWORD kMsgMeasureMismatch = 4014;
constexpr DWORD kMsgDataFormat = 4018;
constexpr DWORD kMsgReadPoint = 4020;
constexpr DWORD kMsgCheckResults = 4043;  // "... while creating data check results DO"
constexpr DWORD kMsgSearchPoint = 4044;     // "... while searching a point"
constexpr DWORD kMsgMeasureConfig = 4052;   // "... while receiving measurement configuration from the database"
constexpr DWORD kMsgNoTachoPoint = 4016;    // check record: no point of the fundamental frequency
constexpr DWORD kMsgNoRotation = 4017;      // check record: the point has no fundamental frequency
constexpr DWORD kMsgNoIdentity = 4019;      // check record: "The route point ID not specified"
constexpr DWORD kMsgSamplesMismatch = 4021; // check record: data size differs from the sample count

// Lets all success codes pass, including the value 1 that several methods here return for
// "differs" or "not found". Callers therefore still have to test for 1 themselves.
void raise(HRESULT hr, DWORD message) {
  if (FAILED(hr)) Throw(hr, kStageCheckRoute, message);
}

// Covers three cases with the same message: no source object, a failed query, and a query that
// succeeds but delivers nothing. The result is never null.
template <class I>
qx::ComPtr<I> queryOrThrow(IUnknown* from, REFIID iid, DWORD message) {
  if (!from) Throw(E_POINTER, kStageCheckRoute, message);
  qx::ComPtr<I> p;
  raise(from->QueryInterface(iid, p.put_void()), message);
  if (!p) Throw(E_NOINTERFACE, kStageCheckRoute, message);
  return p;
}

// Returns the failure instead of throwing it, since the comparison methods that use it report by
// HRESULT. With a null object *out is left untouched, so callers preset it.
template <class E>
HRESULT enumValue(E* e, LONG* out) {
  if (!e) return E_POINTER;
  ULONG v = 0;
  const HRESULT hr = e->OLE_GetValue(&v);
  *out = static_cast<LONG>(v);
  return hr;
}

bool isNullGuid(const GUID& g) { return g == GUID_NULL; }

// The all-0xFF pattern marks an OBJID as not set; prepare tests routeShop for the same pattern.
void fillNone(OBJID* id) { std::memset(id, 0xFF, sizeof *id); }

// Only an exact S_OK counts, so an id the container cannot classify is treated as not being a
// point.
bool isPoint(IObjectContainer* c, const OBJID& id) {
  GUID cls{};
  return c->GetObjectClass(&id, &cls) == S_OK && cls == CLSID_PointNode;
}

// Whether the unit table (IODRefDataDescShortSymbol of unit types) lists the unit.
bool listsUnit(IUnknown* table, LONG unit) {
  if (!table) return false;
  qx::ComPtr<IODRefDataDescShortSymbol> t;
  if (FAILED(table->QueryInterface(IID_IODRefDataDescShortSymbol, t.put_void())) || !t) return false;
  // A row index at or beyond the count means the unit is not in the table: with 10 rows, index 9
  // is a hit and index 10 is not.
  return t->FindId(unit) < t->GetCount();
}

template <class I>
qx::ComPtr<I> createOrThrow(REFCLSID clsid, REFIID iid, DWORD message) {
  qx::ComPtr<I> p;
  raise(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), message);
  if (!p) Throw(E_NOINTERFACE, kStageCheckRoute, message);
  return p;
}

qx::ComPtr<IDispatch> dispatchOf(IUnknown* p, DWORD message) {
  return queryOrThrow<IDispatch>(p, IID_IDispatch, message);
}

// Zeroing the last element guarantees a terminator, so a name is cut to at most 255 characters. An
// empty Bstr object after construction is taken as lack of memory.
qx::Bstr nameOf(IObjectContainer* c, const OBJID& id, DWORD message) {
  char16_t buf[256] = {};
  DWORD cch = 256;
  raise(c->GetObjectName(&id, 256, buf, &cch), message);
  buf[255] = 0;
  qx::Bstr b(buf);
  if (!b) Throw(E_OUTOFMEMORY, kStageCheckRoute, message);
  return b;
}

}  // namespace

TQXPLPortableDev_RDC::~TQXPLPortableDev_RDC() = default;

// The old table is released first, so after a failed query there is none rather than a stale one.
// addParameter copes with a missing table by leaving the unit name empty.
HRESULT TQXPLPortableDev_RDC::QueryUnitTable() {
  std::lock_guard lock(m_lock);
  m_unitTable.reset();
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  const HRESULT hr = QueryAllReferenceData(REFDATA_UNIT_TYPES, table.put_void());
  if (SUCCEEDED(hr)) m_unitTable = std::move(table);
  return hr;
}

// Turns the shaft speeds collected for one tacho point into a single parameter holding their mean:
// 24.5 and 25.5 become 25.0. Without samples the parameter is still listed, but with no value, so
// that the user can enter one.
HRESULT TQXPLPortableDev_RDC::BuildRotationParameter(const RotationCandidate& candidate,
                                                     const std::vector<float>& samples, const FILETIME& time,
                                                     IZeltCommon_ObjectRefArray* list) {
  constexpr LONG kRotationUnit = 201;  // Hz, whatever unit the point's parameter has
  std::lock_guard lock(m_lock);
  // Summed in double so that rounding does not build up over many samples; only the mean is
  // narrowed to float.
  double sum = 0.0;
  for (float v : samples) sum += v;
  const float mean = samples.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(samples.size()));
  OBJID machine = INVALID_OBJID;
  const HRESULT found = m_container->FindSubParent(&candidate.point, &CLSID_MachineNode, nullptr, &machine);
  // A search that succeeds with another code than S_OK has found no machine, and that success code
  // could not be thrown as an error, so a specific failure code replaces it.
  if (found != S_OK)
    Throw(FAILED(found) ? found : fieldunits::kErrNoMachineAbovePoint, kStageCheckRoute, kMsgCreateItem);
  addParameter(candidate.point, machine, kRotationUnit, samples.empty() ? nullptr : &mean, time, list);
  return S_OK;
}

// Does two linked things: it registers the point in the store under its tag, and builds the
// parameter object shown to the user with the same tag as its Ident. For tag 57, SetPointEntry
// files machine, header and time under 57, and WriteParameter later reads 57 from the description
// to get them back.
void TQXPLPortableDev_RDC::addParameter(const OBJID& p, const OBJID& machine, LONG unitCode, const float* value,
                                        const FILETIME& time, IZeltCommon_ObjectRefArray* list) {
  // The store must exist by now; prepare creates it before it calls collectParameters and before
  // it works through the candidates.
  if (!m_store || !list) Throw(E_UNEXPECTED, kStageCheckRoute, kMsgCreateItem);
  TInspPoint_struct header{};
  m_store->ReadPointHeader(p, &header);
  qx::ObjInfoHolder info;
  raise(m_container->GetObjectsInfo(&p, 1, F_OBJINFO_TAG, info.get()), kMsgCheckResults);
  if (info->nCount == 0 || !info->aTag) Throw(E_FAIL, kStageCheckRoute, kMsgCheckResults);
  const ULONG ident = info->aTag[0];
  raise(m_store->SetPointEntry(ident, machine, header, time.dwLowDateTime, time.dwHighDateTime), kMsgCheckResults);
  const qx::Bstr machineName = nameOf(m_container.get(), machine, kMsgCheckResults);
  const qx::Bstr pointName = nameOf(m_container.get(), p, kMsgCheckResults);
  auto parameter = createOrThrow<IZeltDict_Parameter>(CLSID_Parameter, IID_IZeltDict_Parameter, kMsgCheckResults);
  auto pointProp = createOrThrow<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp, kMsgCheckResults);
  std::u16string unitName;
  // The unit name is for display only. When there is no table, or it lacks the unit, the text
  // stays empty and the unit code alone identifies the unit.
  if (m_unitTable) {
    const ULONG row = m_unitTable->FindId(unitCode);
    if (row < m_unitTable->GetCount())
      if (const char16_t* s = m_unitTable->GetShort(row)) unitName = s;
  }
  auto description =
      createOrThrow<IZeltDict_Description>(CLSID_Description, IID_IZeltDict_Description, kMsgCheckResults);
  raise(description->put_Name(pointName.get()), kMsgCheckResults);
  raise(description->put_Ident(static_cast<LONG>(ident)), kMsgCheckResults);
  auto paramProp = createOrThrow<IZeltDict_ParamProp>(CLSID_ParamProp, IID_IZeltDict_ParamProp, kMsgCheckResults);
  auto unit = createOrThrow<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, kMsgCheckResults);
  raise(unit->OLE_SetValue(static_cast<ULONG>(unitCode)), kMsgCheckResults);
  qx::Bstr unitText(unitName.c_str(), static_cast<UINT>(unitName.size()));
  raise(unit->OLE_SetDescription(unitText.get()), kMsgCheckResults);
  raise(paramProp->put_UnitType(unit.get()), kMsgCheckResults);
  raise(parameter->put_ParamProperties(dispatchOf(paramProp.get(), kMsgCheckResults).get()), kMsgCheckResults);
  // The point's user data carries the machine as a number with its name. The number comes from
  // m_machineIds, which prepare fills when it first meets the machine; operator[] would insert 0
  // for a machine that was not registered.
  auto machineEnum = createOrThrow<IIntEnum>(CLSID_IntEnum, IID_IIntEnum, kMsgCheckResults);
  raise(machineEnum->SetValue(m_machineIds[machine]), kMsgCheckResults);
  // A local copy provides the writable buffer that is passed to SetDescription.
  std::u16string machineText(machineName.get());
  raise(machineEnum->SetDescription(machineText.data()), kMsgCheckResults);
  raise(pointProp->put_UserData(dispatchOf(machineEnum.get(), kMsgCheckResults).get()), kMsgCheckResults);
  raise(pointProp->put_Description(description.get()), kMsgCheckResults);
  // Without a value ParamData is not set at all, instead of being set to zero. WriteParameter
  // depends on this to tell an empty parameter from a measured 0.
  if (value) raise(parameter->put_ParamData(*value), kMsgCheckResults);
  raise(parameter->put_Point(dispatchOf(pointProp.get(), kMsgCheckResults).get()), kMsgCheckResults);
  // Added last, so an error in any earlier step leaves no half-built parameter in the list.
  raise(list->Add(parameter.get()), kMsgCheckResults);
}

// Point look-ups and speeds are kept for one preparation only, and sync waves are numbered from 0
// again. PrepareData calls this while it already holds m_lock, so the mutex has to admit the same
// thread repeatedly.
void TQXPLPortableDev_RDC::ClearCaches() {
  std::lock_guard lock(m_lock);
  m_speeds.clear();
  m_firstSpeedTimes.clear();
  m_pointsByTag.clear();
  m_pointsByGuid.clear();
  // Tacho numbers belong to one preparation too: kept across calls they would name the tacho
  // points of an earlier route.
  m_tachoNumbers.clear();
  m_syncCounter = 0;
}

TRouteDataStore* TQXPLPortableDev_RDC::NewStore(const OBJID& shop) {
  std::lock_guard lock(m_lock);
  // The old store goes first and the new one becomes the member only after its header is set. A
  // failure in between leaves no store, and WriteData then reports that there is nothing to write.
  m_store.reset();
  auto store = std::make_unique<TRouteDataStore>(m_container.get());
  try {
    store->SetHeader(shop);
  } catch (const EvData& e) {
    // Keeps the error code but replaces stage and message by those of the route check, so that the
    // report names the step the user started.
    Throw(e.hr(), kStageCheckRoute, kMsgCreateSet);
  }
  m_store = std::move(store);
  return m_store.get();
}

// The properties are taken from the measurement object, not from the route point. A wave is
// preferred when both are given, and with neither the initial E_FAIL is returned.
HRESULT TQXPLPortableDev_RDC::GetRoutePointProp(IZeltDict_Wave* wave, IZeltDict_Spectrum* spectrum,
                                                IZeltDict_PointProp** props) {
  std::lock_guard lock(m_lock);
  *props = nullptr;
  qx::ComPtr<IDispatch> point;
  HRESULT hr = E_FAIL;
  if (wave)
    hr = wave->get_Point(point.put());
  else if (spectrum)
    hr = spectrum->get_Point(point.put());
  if (FAILED(hr)) return hr;
  if (!point) return E_POINTER;
  return point->QueryInterface(IID_IZeltDict_PointProp, reinterpret_cast<void**>(props));
}

// Reads the same kind of property object as GetRoutePointProp, but from the point's storage in the
// container, which makes the two comparable in DirectionDiffers.
HRESULT TQXPLPortableDev_RDC::GetContainerPointProp(const OBJID& point, IZeltDict_PointProp** props) {
  std::lock_guard lock(m_lock);
  *props = nullptr;
  qx::ComPtr<IDataStorage> ds;
  HRESULT hr = m_container->OpenObject(&point, nullptr, IID_IDataStorage, ds.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!ds) return E_NOINTERFACE;
  return ds->GetDataTemplate(IID_IZeltDict_PointProp, reinterpret_cast<void**>(props));
}

// Answers 1 for different directions, 0 for equal ones, and a failure code if they could not be
// read. Callers must raise failures before they look at the 1.
HRESULT TQXPLPortableDev_RDC::DirectionDiffers(IZeltDict_PointProp* container, IZeltDict_PointProp* route) {
  std::lock_guard lock(m_lock);
  if (!container || !route) return E_POINTER;
  qx::ComPtr<IZeltDict_PointProp_ModFlags> flags;
  HRESULT hr = route->QueryInterface(IID_IZeltDict_PointProp_ModFlags, flags.put_void());
  if (FAILED(hr)) return hr;
  VARIANT_BOOL changed = VARIANT_FALSE;
  hr = flags->get_Direction_changed(&changed);
  if (FAILED(hr)) return hr;
  // A direction that the route does not flag as set says nothing about the device, so it counts as
  // agreeing with the container.
  if (!changed) return 0;
  qx::ComPtr<IEN_DIRECTION_TYPES> c, r;
  if (FAILED(hr = container->get_Direction(0, c.put()))) return hr;
  if (FAILED(hr = route->get_Direction(0, r.put()))) return hr;
  LONG cv = 0, rv = 0;
  if (FAILED(hr = enumValue(c.get(), &cv))) return hr;
  if (FAILED(hr = enumValue(r.get(), &rv))) return hr;
  return cv != rv ? 1 : 0;
}

// Answers 1 as soon as one setting differs and 0 when all agree. Sample count and high frequency
// are mandatory; averaging and unit are compared only when the route flags them as set.
HRESULT TQXPLPortableDev_RDC::WaveSettingsDiffer(IZeltDict_WaveProp2* container, IZeltDict_WaveProp2* route) {
  std::lock_guard lock(m_lock);
  if (!container || !route) return E_POINTER;
  qx::ComPtr<IZeltDict_WaveProp_ModFlags> flags;
  HRESULT hr = route->QueryInterface(IID_IZeltDict_WaveProp_ModFlags, flags.put_void());
  if (FAILED(hr)) return hr;
  VARIANT_BOOL samplesSet = VARIANT_FALSE, frequencySet = VARIANT_FALSE;
  if (FAILED(hr = flags->get_Samples_changed(&samplesSet))) return hr;
  if (FAILED(hr = flags->get_HighFrequency_changed(&frequencySet))) return hr;
  // A wave that does not state both its sample count and its frequency cannot be matched, so it
  // counts as different.
  if (!samplesSet || !frequencySet) return 1;
  LONG cs = 0, rs = 0;
  if (FAILED(hr = container->get_Samples(&cs)) || FAILED(hr = route->get_Samples(&rs))) return hr;
  if (cs != rs) return 1;
  FLOAT cf = 0, rf = 0;
  if (FAILED(hr = container->get_HighFrequency(&cf)) || FAILED(hr = route->get_HighFrequency(&rf))) return hr;
  // The frequencies are compared with a tolerance: 1000 against 1000.005 passes, 1000 against
  // 1000.02 differs.
  const double diff = std::fabs(static_cast<double>(cf) - static_cast<double>(rf));
  if (!(diff < 0.01)) return 1;  // NaN differs too
  VARIANT_BOOL averagingSet = VARIANT_FALSE;
  if (FAILED(hr = flags->get_Averaging_changed(&averagingSet))) return hr;
  if (averagingSet) {
    qx::ComPtr<IZeltDict_Averaging> ca, ra;
    container->get_Averaging(ca.put());
    route->get_Averaging(ra.put());
    // Averaging is compared only if both sides have it and both name a type. If one is absent, the
    // setting is left out of the comparison instead of counting as a difference.
    if (ca && ra) {
      qx::ComPtr<IEN_AVERAGE_TYPE> ct, rt;
      ca->get_AverageType(ct.put());
      ra->get_AverageType(rt.put());
      if (ct && rt) {
        LONG cv = 0, rv = 0;
        if (FAILED(hr = enumValue(ct.get(), &cv)) || FAILED(hr = enumValue(rt.get(), &rv))) return hr;
        if (cv != rv) return 1;
      }
    }
  }
  VARIANT_BOOL unitSet = VARIANT_FALSE;
  if (FAILED(hr = flags->get_UnitType_changed(&unitSet))) return hr;
  if (unitSet) {
    // Units need not be equal, only convertible, and without the object that decides this a stated
    // unit is treated as different.
    if (!m_unitsDiff) return 1;
    qx::ComPtr<IEN_UNIT_TYPES> cu, ru;
    if (FAILED(hr = container->get_UnitType(cu.put())) || FAILED(hr = route->get_UnitType(ru.put()))) return hr;
    LONG cv = 0, rv = 0;
    if (FAILED(hr = enumValue(cu.get(), &cv)) || FAILED(hr = enumValue(ru.get(), &rv))) return hr;
    // The order of the arguments matters: the route's unit comes first, as the one converted from,
    // and the container's second.
    if (m_unitsDiff->IsUnitsConvertable(static_cast<EN_UNIT_TYPES_tag>(rv), static_cast<EN_UNIT_TYPES_tag>(cv)) !=
        S_OK)
      return 1;
  }
  return 0;
}

// Takes the first wave measurement below the point; the same search serves a wave and a spectrum.
// Both an empty and an unsuccessful search give 1, with *found left at the "none" pattern.
HRESULT TQXPLPortableDev_RDC::FindWaveMeasurement(const OBJID& point, IZeltDict_Wave* wave,
                                                  IZeltDict_Spectrum* spectrum, OBJID* found) {
  std::lock_guard lock(m_lock);
  fillNone(found);
  if (!wave && !spectrum) return E_FAIL;
  qx::ObjInfoHolder info;
  const HRESULT hr =
      m_container->FindSubChildren(&point, &CLSID_RetentionWave, nullptr, 0, F_OBJINFO_OBJID, info.get());
  if (hr != S_OK || info->nCount == 0 || !info->aObjectId) return 1;
  *found = info->aObjectId[0];
  return 0;
}

// Builds one wave record: the store creates it from the container's measurement and the route's
// settings, then values, scale and sync pulses are filled in, and only at the end is it added
// below its machine. S_FALSE means the wave was refused with a check record and nothing was added.
HRESULT TQXPLPortableDev_RDC::AddWave(const OBJID& point, const OBJID& measurement, IZeltDict_Wave* wave,
                                      USHORT tachoNumber, const FILETIME& time, CheckRecord& record) {
  std::lock_guard lock(m_lock);
  if (!m_store || !wave) Throw(E_UNEXPECTED, kStageCheckRoute, kMsgCreateItem);
  TInspPoint_struct header{};
  m_store->ReadPointHeader(point, &header);
  qx::ComPtr<IDispatch> properties;
  raise(wave->get_WaveProperties(properties.put()), kMsgCreateItem);
  auto prop = queryOrThrow<IZeltDict_WaveProp>(properties.get(), IID_IZeltDict_WaveProp, kMsgCreateItem);
  LONG samples = 0;
  raise(prop->get_Samples(&samples), kMsgCreateItem);
  auto prop2 = queryOrThrow<IZeltDict_WaveProp2>(properties.get(), IID_IZeltDict_WaveProp2, kMsgCreateItem);
  qx::ComPtr<IInspWave2> item;
  m_store->CreateWave(measurement, prop2.get(), item.put());
  TInspWave2_struct* r = item->GetData();
  qx::ComPtr<IFloatArray> values;
  raise(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, values.put_void()),
        kMsgCreateItem);
  // A negative sample count is treated as 0, since the cast to ULONG would otherwise make it a
  // huge allocation.
  const ULONG n = samples > 0 ? static_cast<ULONG>(samples) : 0;
  raise(values->Alloc(n), kMsgCreateItem);
  qx::ComPtr<IDispatch> data;
  raise(wave->get_WaveData(data.put()), kMsgCreateItem);
  auto array = queryOrThrow<IZeltDict_DataArray>(data.get(), IID_IZeltDict_DataArray, kMsgCreateItem);
  qx::ComPtr<IDispatch> floats;
  raise(array->get_AsFloat(VARIANT_FALSE, floats.put()), kMsgCreateItem);
  auto source = queryOrThrow<IFloatArray>(floats.get(), IID_IFloatArray, kMsgCreateItem);
  // The settings and the data must agree on the count, because n also sizes the copy below. With
  // 1024 samples announced and 1000 delivered, the copy would read past the end of the source, so
  // the wave is refused.
  if (source->GetCount() != n) {
    record.Add(kMsgSamplesMismatch, 2, 1);
    return S_FALSE;
  }
  if (n) std::memcpy(values->Ary(), source->Ary(), n * sizeof(float));
  // detach hands the array's reference to the record, which from here on owns it.
  r->Values = values.detach();
  // A and B are stored beside the values as scale and offset; they are not applied to the values
  // here.
  raise(array->get_A(&r->Scale), kMsgCreateItem);
  raise(array->get_B(&r->Offset), kMsgCreateItem);
  // Zero means that CheckShaftSpeed assigned no tacho point, and pulses without one could not be
  // attributed, so sync data is then ignored. Missing sync data with a tacho number is accepted
  // too.
  if (tachoNumber != 0) {
    qx::ComPtr<IDispatch> syncData;
    if (SUCCEEDED(wave->get_SyncData(1, syncData.put())) && syncData) {
      auto sync = queryOrThrow<IZeltDict_SynhroWave_Data>(syncData.get(), IID_IZeltDict_SynhroWave_Data,
                                                          kMsgCreateItem);
      qx::ComPtr<IInspSyncArray> waves;
      raise(CoCreateInstance(CLSID_CInspSyncArray, nullptr, CLSCTX_ALL, IID_IInspSyncArray, waves.put_void()),
            kMsgCreateItem);
      if (!waves) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgCreateItem);
      // The record needs a reference of its own, because the one in waves is released at the end
      // of this block.
      r->Sync = waves.get();
      r->Sync->AddRef();
      LONG resolution = 0;
      raise(sync->get_Resolution(&resolution), kMsgCreateItem);
      qx::ComPtr<IOLEIntArray> pulses;
      raise(sync->get_Val(pulses.put()), kMsgCreateItem);
      auto numbers = queryOrThrow<IIntArray>(pulses.get(), IID_IIntArray, kMsgCreateItem);
      // Ties the pulses to their tacho point through its number and gives them a running number:
      // the first sync wave of a preparation has 0, the second 1.
      TInspSyncWave2_struct s{tachoNumber, m_syncCounter, static_cast<ULONG>(resolution), numbers.get()};
      raise(waves->Add(&s), kMsgCreateItem);
      // Given up only after Add has succeeded; if raise throws, the ComPtr still releases the
      // pulses.
      static_cast<void>(numbers.detach());  // the record holds it now
      ++m_syncCounter;
    }
  }
  OBJID machine = INVALID_OBJID;
  const HRESULT found = m_container->FindSubParent(&point, &CLSID_MachineNode, nullptr, &machine);
  if (found != S_OK) Throw(FAILED(found) ? found : fieldunits::kErrNoMachineAbovePoint, kStageCheckRoute,
                           kMsgCreateItem);
  return m_store->AddPointRecord(machine, header, item.get(), time);
}

// Adds a band value below the same machine and with the same kind of header as the point's wave.
// Errors from the store are caught and thrown again with the route check's stage and message,
// keeping their code.
HRESULT TQXPLPortableDev_RDC::AddBand(const OBJID& point, const FILETIME& time, CheckRecord&,
                                      IZeltDict_BandProp* settings, FLOAT value) {
  std::lock_guard lock(m_lock);
  if (!m_store) Throw(E_UNEXPECTED, kStageCheckRoute, kMsgCreateItem);
  // Both steps raise when they fail: a band item must not be appended without its header or value.
  TInspPoint_struct header{};
  qx::ComPtr<IInspBand> item;
  try {
    m_store->ReadPointHeader(point, &header);
    m_store->CreateBand(settings, 0, value, item.put());
  } catch (const EvData& e) {
    Throw(e.hr(), kStageCheckRoute, kMsgCreateItem);
  }
  OBJID machine = INVALID_OBJID;
  const HRESULT found = m_container->FindSubParent(&point, &CLSID_MachineNode, nullptr, &machine);
  if (found != S_OK) Throw(FAILED(found) ? found : fieldunits::kErrNoMachineAbovePoint, kStageCheckRoute,
                           kMsgCreateItem);
  HRESULT hr = S_OK;
  try {
    hr = m_store->AddPointRecord(machine, header, item.get(), time);
  } catch (const EvData& e) {
    Throw(e.hr(), kStageCheckRoute, kMsgCreateItem);
  }
  return hr;
}

HRESULT TQXPLPortableDev_RDC::QueryAllReferenceData(REFIID kind, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!m_container) return E_FAIL;
  return QueryReferenceData(m_container.get(), nullptr, kind, out);
}

// Looks a point up by GUID if one is given, else by tag. A GUID that leads to no point ends the
// search with 1; the tag is not tried after it. Successful look-ups are remembered, since several
// route points may name the same tacho point.
HRESULT TQXPLPortableDev_RDC::FindContainerPoint(const GUID* id, const DWORD* tag, OBJID* point) {
  std::lock_guard lock(m_lock);
  fillNone(point);
  if (id && !isNullGuid(*id)) {
    if (auto it = m_pointsByGuid.find(*id); it != m_pointsByGuid.end()) {
      *point = it->second;
      return S_OK;
    }
    qx::ComPtr<IObjectIdFeatures> ids;
    HRESULT hr = m_container->QueryInterface(IID_IObjectIdFeatures, ids.put_void());
    if (FAILED(hr)) return hr;
    OBJID given = INVALID_OBJID;
    // The device supplies only the GUID part; the other bytes keep their INVALID_OBJID values, and
    // ResolveObjectId delivers the complete id.
    given.guid = *id;
    OBJID found = INVALID_OBJID;
    if (ids->ResolveObjectId(&given, &found) != S_OK) return 1;
    // An identity from a device names a point only when it is one.
    if (!isPoint(m_container.get(), found)) return 1;
    // Remembered only after the class check, so a hit in the map needs no second check.
    m_pointsByGuid[*id] = found;
    *point = found;
    return S_OK;
  }
  if (!tag) return 1;
  if (auto it = m_pointsByTag.find(*tag); it != m_pointsByTag.end()) {
    *point = it->second;
    return S_OK;
  }
  qx::ComPtr<IObjectTag> tags;
  HRESULT hr = m_container->QueryInterface(IID_IObjectTag, tags.put_void());
  if (FAILED(hr)) return hr;
  OBJID found = INVALID_OBJID;
  if (tags->FindByTag(*tag, &found) != S_OK) return 1;
  // A tag may belong to an object of any class, so it passes the same test as a GUID before it is
  // remembered.
  if (!isPoint(m_container.get(), found)) return 1;
  m_pointsByTag[*tag] = found;
  *point = found;
  return S_OK;
}

// Collects the speed reading of a route point under its tacho point and returns that point's
// number for the wave's sync data. The answer 1 makes prepare skip the route point; 0 with number
// 0 means that there was no speed to check.
HRESULT TQXPLPortableDev_RDC::CheckShaftSpeed(IZeltDict_RoutePointShaftSpeed* speed, const FILETIME& time,
                                              CheckRecord& record, USHORT* tachoNumber) {
  std::lock_guard lock(m_lock);
  *tachoNumber = 0;
  if (!speed) return 0;
  GUID id = GUID_NULL;
  if (FAILED(speed->GetID(&id))) id = GUID_NULL;
  DWORD tag = 0xFFFFFFFF;
  // The integer id is asked for only when there is no GUID, and 0xFFFFFFFF stands for "none". Both
  // missing leaves nothing to search for.
  if (isNullGuid(id) && FAILED(speed->GetIntID(&tag))) tag = 0xFFFFFFFF;
  if (isNullGuid(id) && tag == 0xFFFFFFFF) {
    record.Add(kMsgNoIdentity, 2, 1);
    return 1;
  }
  OBJID tacho = INVALID_OBJID;
  const HRESULT hr = FindContainerPoint(&id, &tag, &tacho);
  if (hr == 1) {
    record.Add(kMsgNoTachoPoint, 2, 1);
    return 1;
  }
  raise(hr, kMsgSearchPoint);
  FLOAT value = 0;
  raise(speed->GetShaftSpeed(&value), kMsgSearchPoint);
  // The tacho point was checked at its first reading, so later ones are just appended: readings of
  // 25.0 and 26.0 from two route points give {25.0, 26.0}, which BuildRotationParameter averages.
  if (auto it = m_speeds.find(tacho); it != m_speeds.end()) {
    it->second.push_back(value);
    *tachoNumber = m_tachoNumbers[tacho];
    return 0;
  }
  qx::ObjInfoHolder info;
  if (m_container->FindSubChildren(&tacho, &CLSID_RetentionParam, nullptr, 0, F_OBJINFO_OBJID, info.get()) != S_OK ||
      info->nCount == 0 || !info->aObjectId)
    return 1;
  const OBJID parameter = info->aObjectId[0];
  qx::ComPtr<IDataStorage> ds;
  raise(m_container->OpenObject(&tacho, nullptr, IID_IDataStorage, ds.put_void(), 0), kMsgPointProps);
  if (!ds) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgPointProps);
  qx::ComPtr<IPtLinkTemplate> link;
  raise(ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), kMsgPointProps);
  if (!link || !link->GetPtr()) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgPointProps);
  // The number comes from the tacho point's own template, so all waves that refer to the same
  // point get the same one.
  const USHORT number = static_cast<USHORT>(link->GetPtr()->point_number);
  qx::ComPtr<IDataStorage> ps;
  raise(m_container->OpenObject(&parameter, nullptr, IID_IDataStorage, ps.put_void(), 0), kMsgMeasureConfig);
  if (!ps) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgMeasureConfig);
  qx::ComPtr<IParamTemplate> param;
  raise(ps->GetDataTemplate(IID_IParamTemplate, param.put_void()), kMsgMeasureConfig);
  if (!param || !param->GetPtr()) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgMeasureConfig);
  // The tacho point's parameter must be in a unit of rotation; otherwise its value is no shaft
  // speed and the route point is refused with a check record.
  if (!listsUnit(m_rotationUnits.get(), param->GetPtr()->unit_type_id)) {
    record.Add(kMsgNoRotation, 2, 1);
    return 1;
  }
  // The three maps are filled together and only after all checks, so a point found in m_speeds
  // also has its number and its first time.
  m_speeds[tacho] = {value};
  m_firstSpeedTimes[tacho] = time;
  m_tachoNumbers[tacho] = number;
  *tachoNumber = number;
  return 0;
}

// ---- Preparation ----

HRESULT TQXPLPortableDev_RDC::PrepareData(IUnknown* pRouteData, IUnknown** ppCheckResults, IUnknown** ppRotationFreq,
                                          IUnknown** ppParams) {
  static constexpr zerr::ErrorLocation kWhere{1000, kRdcSource, "TQXPLPortableDev_RDC::PrepareData"};
  std::lock_guard lock(m_lock);
  // All three outputs are tested before any is written, as the next line clears them together.
  if (!ppCheckResults || !ppRotationFreq || !ppParams) return ReturnWithErrorInfo(kWhere, E_POINTER);
  *ppCheckResults = *ppRotationFreq = *ppParams = nullptr;
  if (!HasConverter()) return ReturnWithErrorInfo(kWhere, E_UNEXPECTED);
  // Everything gathered for the previous route is dropped here, including the rotation candidates
  // and machine numbers, which would otherwise reappear in this route's lists.
  ClearCaches();
  m_candidates.clear();
  m_machineIds.clear();
  const HRESULT units = QueryUnitTable();
  if (FAILED(units)) return units;
  return guarded(kWhere, [&] { return prepare(pRouteData, ppCheckResults, ppRotationFreq, ppParams); });
}

// Creates the three result lists, has the converter read the measurements, then takes each route
// point through a chain of checks. A mismatch in one point's data is recorded and only that point
// is skipped; a container failure is thrown and ends the loop. Accepted waves and bands go into
// m_store for WriteData, and rotation parameters are built after the last point.
HRESULT TQXPLPortableDev_RDC::prepare(IUnknown* pRouteData, IUnknown** ppCheckResults, IUnknown** ppRotationFreq,
                                      IUnknown** ppParams) {
  m_checkResults.reset();
  auto results = createOrThrow<IQXPLPortableCheckResults>(CLSID_QXPLPortableCheckResults,
                                                         IID_IQXPLPortableCheckResults, kMsgCheckResults);
  m_checkResults = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(results.get()));
  raise(results->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppCheckResults)), kMessageError);
  auto rotations = createOrThrow<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray, IID_IZeltCommon_ObjectRefArray,
                                                             kMsgCheckResults);
  raise(rotations->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppRotationFreq)), kMessageError);
  auto params = createOrThrow<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray, IID_IZeltCommon_ObjectRefArray,
                                                          kMsgCheckResults);
  raise(params->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppParams)), kMessageError);
  qx::ComPtr<IUnknown> read;
  {
    // Held for the whole conversion, with the converter tested again under it, so that the pointer
    // used is the one checked.
    std::lock_guard link(m_link->lock);
    if (!m_link->converter) Throw(E_UNEXPECTED, kStageCheckRoute);
    raise(m_link->converter->ConvertRouteMeasurements(pRouteData, read.put(), results.get()), kMessageError);
  }
  // A new store is made only when a point gets as far as having a known shop. A route without such
  // a point leaves none, and WriteData then returns S_FALSE.
  m_store.reset();
  OBJID routeShop;
  // All 0xFF means that no point has decided the route's shop yet.
  fillNone(&routeShop);
  auto points = queryOrThrow<IZeltCommon_ObjectRefArray>(read.get(), IID_IZeltCommon_ObjectRefArray, kMsgRouteData);
  const ULONG count = points->GetCount();
  for (ULONG i = 0; i < count; ++i) {
    CheckRecord record(results.get());
    qx::ComPtr<IZeltDict_RoutePoint> routePoint;
    raise(points->getAt(i, IID_IZeltDict_RoutePoint, routePoint.put_void()), kMsgRoutePoint);
    if (!routePoint) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgRoutePoint);
    BSTR name = nullptr;
    if (FAILED(routePoint->GetPointName(&name))) {
      record.Add(kMsgReadPoint, 2, 1);
      continue;
    }
    record.setPointName(name);
    SysFreeString(name);
    ULONG number = 0;
    if (FAILED(routePoint->GetNumberInRoute(&number))) {
      record.Add(kMsgReadPoint, 2, 1);
      continue;
    }
    record.setNumber(static_cast<LONG>(number));
    GUID id = GUID_NULL;
    if (FAILED(routePoint->GetID(&id))) id = GUID_NULL;
    DWORD tag = 0xFFFFFFFF;
    // An identity is either a GUID or an integer, and the integer is read only in the absence of a
    // GUID. 0xFFFFFFFF means that there is none.
    if (isNullGuid(id) && FAILED(routePoint->GetIntID(&tag))) tag = 0xFFFFFFFF;
    if (isNullGuid(id) && tag == 0xFFFFFFFF) {
      record.Add(kMsgNoIdentity, 2, 1);
      continue;
    }
    OBJID point = INVALID_OBJID;
    HRESULT hr = FindContainerPoint(&id, &tag, &point);
    // The value 1 is a success code that raise would let through, so it is handled separately as a
    // mismatch of this point; real failures are thrown below.
    if (hr == 1) {
      record.Add(kMsgNoMatch, 2, 1);
      continue;
    }
    raise(hr, kMsgSearchPoint);
    OBJID machine = INVALID_OBJID;
    hr = m_container->FindSubParent(&point, &CLSID_MachineNode, nullptr, &machine);
    raise(hr, kMsgParentMachine);
    // The search itself worked but found no machine. This is a defect of the one point, so it is
    // recorded as text and the route goes on.
    if (hr != S_OK) {
      // The converter's own text for a point without a machine.
      BSTR text = nullptr;
      std::u16string message;
      if (FormatMessageText(fieldunits::kErrNoMachineAbovePoint, zerr::Inserts(), &text, GetConfiguredLanguage()) &&
          text)
        message = text;
      SysFreeString(text);
      record.AddText(message, 2, 1);
      continue;
    }
    // A machine whose storage cannot be opened ends the preparation like any container failure.
    qx::ComPtr<IDataStorage> machineData;
    raise(m_container->OpenObject(&machine, nullptr, IID_IDataStorage, machineData.put_void(), 0), kMsgMachineInfo);
    if (!machineData) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgMachineInfo);
    qx::ComPtr<IStructTemplate> machineTemplate;
    raise(machineData->GetDataTemplate(IID_IStructTemplate, machineTemplate.put_void()), kMessageError);
    if (!machineTemplate) Throw(E_NOINTERFACE, kStageCheckRoute);
    // emplace reports true only when the machine was not in the map yet. This registers its number
    // for addParameter and makes sure that its parameters are listed once, however many of its
    // points the route has.
    const bool firstVisit =
        m_machineIds.emplace(machine, static_cast<ULONG>(machineTemplate->GetId())).second;
    record.setMachineName(nameOf(m_container.get(), machine, kMsgMachineName).get());
    FILETIME time{};
    routePoint->GetTime(&time);
    OBJID shop = INVALID_OBJID;
    hr = m_container->FindSubParent(&point, &CLSID_SegmentNode, nullptr, &shop);
    raise(hr, kMsgParentShop);
    if (hr != S_OK) Throw(fieldunits::kErrNoShopAbovePoint, kStageCheckRoute, kMsgParentShop);
    // One inspection set has one shop, and the first point to get here decides it. If that is shop
    // A, a later point of shop B gets a check record and is skipped.
    bool none = true;
    for (size_t b = 0; b < sizeof routeShop; ++b) none = none && reinterpret_cast<const BYTE*>(&routeShop)[b] == 0xFF;
    if (none) {
      routeShop = shop;
    } else if (std::memcmp(&routeShop, &shop, sizeof shop) != 0) {
      record.Add(kMsgOtherShop, 2, 1);
      continue;
    }
    // Must come before collectParameters, because addParameter throws without a store.
    if (!m_store) NewStore(routeShop);
    if (firstVisit) collectParameters(machine, time, params.get());

    qx::ComPtr<IZeltDict_Wave> wave;
    qx::ComPtr<IZeltDict_Spectrum> spectrum;
    // A wave is tried first and a spectrum only in its absence, so exactly one of the two pointers
    // is set after this block.
    if (FAILED(routePoint->GetMeasureData(IID_IZeltDict_Wave, wave.put_void())) || !wave) {
      wave.reset();
      if (FAILED(routePoint->GetMeasureData(IID_IZeltDict_Spectrum, spectrum.put_void())) || !spectrum) {
        record.Add(kMsgDataFormat, 2, 3);
        continue;
      }
    }
    qx::ComPtr<IZeltDict_PointProp> routeProps, dbProps;
    // The object properties of the route and of the container are fetched separately, each with
    // its own message, so a failure tells which side could not be read.
    raise(GetRoutePointProp(wave.get(), spectrum.get(), routeProps.put()), kMsgRoutePointProps);
    raise(GetContainerPointProp(point, dbProps.put()), kMsgDbPointProps);
    hr = DirectionDiffers(dbProps.get(), routeProps.get());
    raise(hr, kMsgCompareProps);
    if (hr == 1) {
      record.Add(kMsgDirection, 2, 3);
      continue;
    }
    OBJID measurement = INVALID_OBJID;
    // Finds the container's counterpart of the measurement; its settings are what the route's
    // settings are compared with next.
    hr = FindWaveMeasurement(point, wave.get(), spectrum.get(), &measurement);
    raise(hr, kMsgMeasurementId);
    if (hr == 1) {
      record.Add(kMsgMeasureMismatch, 2, 3);
      continue;
    }
    qx::ComPtr<IDataStorage> measured;
    raise(m_container->OpenObject(&measurement, nullptr, IID_IDataStorage, measured.put_void(), 0),
          kMsgMeasureConfig);
    if (!measured) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgMeasureConfig);
    if (wave) {
      qx::ComPtr<IZeltDict_WaveProp2> dbWave;
      raise(measured->GetDataTemplate(IID_IZeltDict_WaveProp2, dbWave.put_void()), kMsgMeasureConfig);
      qx::ComPtr<IDispatch> routeSettings;
      raise(wave->get_WaveProperties(routeSettings.put()), kMsgRouteMeasureConfig);
      auto routeWave =
          queryOrThrow<IZeltDict_WaveProp2>(routeSettings.get(), IID_IZeltDict_WaveProp2, kMsgRouteMeasureConfig);
      // Compares the settings of the device with those stored now, since the container may have
      // been changed after the route was loaded.
      hr = WaveSettingsDiffer(dbWave.get(), routeWave.get());
      raise(hr, kMsgCompareMeasure);
      if (hr == 1) {
        record.Add(kMsgDataFormat, 2, 1);
        continue;
      }
    } else {
      // Spectra read from a route are not written.
      qx::ComPtr<IUnknown> dbSpectrum;
      raise(measured->GetDataTemplate(IID_IZeltDict_SpectrumProp, dbSpectrum.put_void()), kMsgMeasureConfig);
      qx::ComPtr<IDispatch> routeSettings;
      raise(spectrum->get_SpectrumProperties(routeSettings.put()), kMsgRouteMeasureConfig);
      queryOrThrow<IUnknown>(routeSettings.get(), IID_IZeltDict_SpectrumProp, kMsgRouteMeasureConfig);
      Throw(E_NOTIMPL, kStageCheckRoute, kMsgCompareMeasure);
    }
    USHORT tachoNumber = 0;
    qx::ComPtr<IZeltDict_RoutePointShaftSpeed> shaftSpeed;
    // A route point without shaft speed is accepted: tachoNumber stays 0 and AddWave leaves out
    // the sync data. Only the answer 1, an unusable speed, skips the point.
    if (SUCCEEDED(routePoint->GetShaftSpeed(IID_IZeltDict_RoutePointShaftSpeed, shaftSpeed.put_void())) &&
        shaftSpeed && CheckShaftSpeed(shaftSpeed.get(), time, record, &tachoNumber) == 1)
      continue;
    hr = AddWave(point, measurement, wave.get(), tachoNumber, time, record);
    raise(hr, kMsgCreateItem);
    // The check record was already written by AddWave. Skipping here also keeps the band from
    // being stored without its wave.
    if (hr == S_FALSE) continue;
    qx::ComPtr<IZeltDict_RoutePointParameter> parameter;
    // The band is optional, so failing to get the parameter or its properties means only that none
    // is stored.
    if (SUCCEEDED(routePoint->GetParameter(IID_IZeltDict_RoutePointParameter, parameter.put_void())) && parameter) {
      qx::ComPtr<IZeltDict_BandProp> band;
      if (SUCCEEDED(parameter->GetParamProp(IID_IZeltDict_BandProp, band.put_void())) && band) {
        FLOAT value = 0;
        parameter->GetParamValue(&value);
        AddBand(point, time, record, band.get(), value);
      }
    }
    // A point whose storage cannot be opened ends the preparation like any container failure.
    qx::ComPtr<IDataStorage> pointData;
    raise(m_container->OpenObject(&point, nullptr, IID_IDataStorage, pointData.put_void(), 0), kMsgDbPointProps);
    if (!pointData) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgDbPointProps);
    qx::ComPtr<IPointTemplate> pointTemplate;
    raise(pointData->GetDataTemplate(IID_IPointTemplate, pointTemplate.put_void()), kMessageError);
    if (!pointTemplate) Throw(E_NOINTERFACE, kStageCheckRoute);
  }
  // Has to wait until all points are read, because any later route point may still add a speed to
  // a tacho point. The time of the first reading is used; without readings the parameter gets the
  // time at which its machine was first visited, and no value.
  for (const RotationCandidate& c : m_candidates) {
    if (auto it = m_speeds.find(c.point); it != m_speeds.end())
      BuildRotationParameter(c, it->second, m_firstSpeedTimes[c.point], rotations.get());
    else
      BuildRotationParameter(c, {}, c.time, rotations.get());
  }
  return S_OK;
}

// Sorts a machine's parameters into two groups. Those in a rotation unit become candidates whose
// value may come from the speeds measured on the route; the others are listed at once without a
// value, for the user to fill in.
void TQXPLPortableDev_RDC::collectParameters(const OBJID& machine, const FILETIME& time,
                                             IZeltCommon_ObjectRefArray* params) {
  qx::ObjInfoHolder info;
  // A machine without parameters is normal, so the function simply returns.
  if (m_container->FindSubChildren(&machine, &CLSID_RetentionParam, nullptr, 0, 0x205, info.get()) != S_OK ||
      info->nCount == 0 || !info->aObjectId)
    return;
  const std::vector<OBJID> children(info->aObjectId, info->aObjectId + info->nCount);
  for (const OBJID& child : children) {
    qx::ComPtr<IDataStorage> ds;
    raise(m_container->OpenObject(&child, nullptr, IID_IDataStorage, ds.put_void(), 0), kMsgCreateItem);
    if (!ds) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgCreateItem);
    qx::ComPtr<IParamTemplate> t;
    raise(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), kMsgCreateItem);
    if (!t || !t->GetPtr()) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgCreateItem);
    const LONG unit = t->GetPtr()->unit_type_id;
    OBJID point = INVALID_OBJID;
    const HRESULT hr = m_container->FindSubParent(&child, &CLSID_PointNode, nullptr, &point);
    raise(hr, kMsgCreateItem);
    // The parameter has no measurement point above it, so there is nothing to register it under
    // and it is left out.
    if (hr != S_OK) continue;
    if (listsUnit(m_rotationUnits.get(), unit))
      m_candidates.push_back({point, time});
    else
      addParameter(point, machine, unit, nullptr, time, params);
  }
}

// ---- Route data writing ----

namespace {

constexpr DWORD kMsgWriteData = 4056;  // "An error occurred while writing inspection data"

// Raises a failure of a step of the writing (4056, 4032); success codes pass.
HRESULT writeStep(HRESULT hr) {
  if (FAILED(hr)) Throw(hr, kStageWriteRoute, kMsgWriteData);
  return hr;
}

// The file name without extension: the folder, "insp-", "P%u", "S%u" with a station, "W%u", "_"
// and the local date and time; "_2", "_3" ... when "<name>.zip" exists already.
std::string inspectionFileName(const std::string& folder, const TInspection2_struct& set, bool station) {
  std::string name = folder;
  // The slash is added only where it is missing, so "/data" and "/data/" lead to the same name.
  if (!name.empty() && name.back() != '/') name += '/';
  char part[64];
  std::snprintf(part, sizeof part, "insp-P%u", static_cast<unsigned>(set.CompanyID));
  name += part;
  if (station) {
    std::snprintf(part, sizeof part, "S%u", static_cast<unsigned>(set.PlantID));
    name += part;
  }
  // With folder "/data", company 3, plant 4 and shop 7 the name is now "/data/insp-P3S4W7_", or
  // "/data/insp-P3W7_" without a station.
  std::snprintf(part, sizeof part, "W%u_", static_cast<unsigned>(set.ShopID));
  name += part;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The precisions pad with
  // zeros, so month 3 and hour 9 appear as 03 and 09.
  std::snprintf(part, sizeof part, "%.4u%.2u%.2u_%.2u%.2u", static_cast<unsigned>(local.tm_year + 1900),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min));
  name += part;
  struct stat st {};
  // The time in the name has no seconds, so two sets saved within a minute would share it. lstat
  // looks at the entry itself, so a link whose target is missing also counts as a name in use.
  if (::lstat((name + ".zip").c_str(), &st) != 0) return name;
  for (unsigned k = 2;; ++k) {
    const std::string next = name + "_" + std::to_string(k);
    if (::lstat((next + ".zip").c_str(), &st) != 0) return next;
  }
}

}  // namespace

// The route data argument is not used: the measurements were put into m_store by PrepareData, and
// only the two parameter lists come back from the user.
HRESULT TQXPLPortableDev_RDC::WriteData(IUnknown*, IUnknown* pRotationFreq, IUnknown* pParams) {
  static constexpr zerr::ErrorLocation kWhere{1563, kRdcSource, "TQXPLPortableDev_RDC::WriteData"};
  std::lock_guard lock(m_lock);
  if (!HasConverter()) return ReturnWithErrorInfo(kWhere, E_UNEXPECTED);
  if (!m_store) {
    // Nothing prepared: logged only, no error information.
    try {
      report(EvData(kKindLogged, fieldunits::kErrNoDataToWrite, kMsgWriteData, kStageWriteRoute));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_FALSE;
  }
  return guarded(kWhere, [&] { return write(pRotationFreq, pParams); });
}

// Completes the inspection set with the user's parameters, has it processed into the container
// and, if the collector's settings ask for it, also saves it as a file.
HRESULT TQXPLPortableDev_RDC::write(IUnknown* pRotationFreq, IUnknown* pParams) {
  // Comes first because it adds records to the same set that Process and Save receive below.
  writeStep(WriteParameterLists(pRotationFreq, pParams));
  qx::ComPtr<IObjectContainerGlobals> globals;
  writeStep(m_container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()));
  IInspection2Data* set = m_store->inspection();
  if (!set) return E_FAIL;
  qx::ComPtr<IProcessInspectionData> process;
  writeStep(globals->OpenGlobalObject(CLSID_XMLConverter, IID_IProcessInspectionData, process.put_void()));
  if (!process) Throw(E_NOINTERFACE, kStageWriteRoute, kMsgWriteData);
  // The event source is fetched once and kept in a member, so later writes go on using the first
  // one.
  if (!m_processEvents) writeStep(process->QueryInterface(IID_IEventSource, m_processEvents.put_void()));
  const HRESULT processed = writeStep(process->Process(set));
  qx::ComPtr<IDataStorage> storage;
  writeStep(m_container->OpenObject(&m_collectorId, nullptr, IID_IDataStorage, storage.put_void(), 0));
  qx::ComPtr<IQXPLPortableDevTemplate3> settings;
  writeStep(storage->GetDataTemplate(IID_IQXPLPortableDevTemplate3, settings.put_void()));
  TInspection2_struct* record = nullptr;
  writeStep(set->GetData(&record));
  // Without machines the set holds no measurements; the count of 0 then prevents an empty file.
  const ULONG machines = record && record->Machines ? record->Machines->GetCount() : 0;
  HRESULT saved = S_OK;
  if (machines && settings->GetIsInspToFile()) {
    const LPCWSTR text = settings->GetInspFilePath();
    // The path is held as UTF-16 in the settings, but the file functions take bytes, so it is
    // converted here and the finished name is converted back for the formatter.
    const std::string folder = text ? qx::toUtf8(std::u16string(text)) : std::string();
    struct stat st {};
    // An empty folder text names no folder: the same failure as a missing one.
    if (folder.empty()) Throw(static_cast<HRESULT>(0x80070003u), kStageWriteRoute, kMsgWriteData);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      Throw(errno == ENOENT || errno == ENOTDIR || errno == 0 ? static_cast<HRESULT>(0x80070003u)
                                                              : HRESULT_FROM_WIN32(static_cast<DWORD>(errno)),
            kStageWriteRoute, kMsgWriteData);
    const std::string name = inspectionFileName(folder, *record, m_store->stationFound());
    qx::ComPtr<IHubx2_InspectionFormatter2> formatter;
    writeStep(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_ALL, IID_IHubx2_InspectionFormatter2,
                               formatter.put_void()));
    saved = writeStep(formatter->Save(record, qx::toUtf16(name).c_str(), TRUE));
  }
  // An S_FALSE from the processing takes precedence over the result of saving, so a file saved
  // without trouble does not hide it.
  return processed == S_FALSE ? S_FALSE : saved;
}

HRESULT TQXPLPortableDev_RDC::WriteParameterLists(IUnknown* pRotationFreq, IUnknown* pParams) {
  // Both lists are required: a null one is raised as E_INVALIDARG, while an empty one just adds
  // nothing.
  for (IUnknown* l : {pRotationFreq, pParams}) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    writeStep(l ? l->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()) : E_INVALIDARG);
    for (ULONG i = 0, n = list->GetCount(); i < n; ++i) {
      qx::ComPtr<IZeltDict_Parameter> parameter;
      writeStep(list->getAt(i, IID_IZeltDict_Parameter, parameter.put_void()));
      writeStep(WriteParameter(parameter.get()));
    }
  }
  return S_OK;
}

// Reverses addParameter: it takes value, unit and Ident out of the parameter object, finds the
// point's entry in the store by the Ident, and adds a parameter record there.
HRESULT TQXPLPortableDev_RDC::WriteParameter(IZeltDict_Parameter* pParameter) {
  if (!pParameter) Throw(E_POINTER, kStageWriteRoute, kMsgWriteData);
  FLOAT value = 0;
  if (pParameter->get_ParamData(&value) != S_OK) return S_OK;  // not set by the user
  qx::ComPtr<IDispatch> props;
  writeStep(pParameter->get_ParamProperties(props.put()));
  qx::ComPtr<IZeltDict_ParamProp> paramProp;
  writeStep(props ? props->QueryInterface(IID_IZeltDict_ParamProp, paramProp.put_void()) : E_POINTER);
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  writeStep(paramProp->get_UnitType(unit.put()));
  if (!unit) Throw(E_POINTER, kStageWriteRoute, kMsgWriteData);
  ULONG unitCode = 0;
  writeStep(unit->OLE_GetValue(&unitCode));
  qx::ComPtr<IDispatch> pointDispatch;
  writeStep(pParameter->get_Point(pointDispatch.put()));
  qx::ComPtr<IZeltDict_PointProp> pointProp;
  writeStep(pointDispatch ? pointDispatch->QueryInterface(IID_IZeltDict_PointProp, pointProp.put_void()) : E_POINTER);
  qx::ComPtr<IZeltDict_Description> description;
  writeStep(pointProp->get_Description(description.put()));
  if (!description) Throw(E_POINTER, kStageWriteRoute, kMsgWriteData);
  LONG ident = 0;
  writeStep(description->get_Ident(&ident));
  // The entry supplies machine, header and time, which the parameter object does not carry itself.
  // It exists because addParameter registered it under this Ident in the same store.
  PointEntry entry;
  m_store->GetPointEntry(static_cast<ULONG>(ident), &entry);
  qx::ComPtr<IInspParam> item;
  // The record is created for the unit code read from the parameter, and the value is stored as it
  // stands, with no conversion here.
  m_store->CreateParam(unitCode, item.put());
  if (!item) Throw(E_POINTER, kStageWriteRoute, kMsgWriteData);
  item->GetData()->Value = value;
  writeStep(m_store->AddPointRecord(entry.machine, entry.header, item.get(), entry.time));
  return S_OK;
}

}  // namespace fuconv
