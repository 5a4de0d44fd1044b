// The route data store: the inspection set of a route built in memory.
#include "routestore.h"

#include <cstring>
#include <string>

#include "FieldUnits/converters.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/textcode.h"
#include "qxdbobj/dbservices.h"
#include "reads.h"

namespace fuconv {

namespace {

// Longest text, in UTF-16 units, asked of CopyField for a name field, which therefore needs room
// for a terminator on top of it.
constexpr size_t kNameChars = 255;

// Turns a failed HRESULT into an exception carrying the message id. Success codes such as S_FALSE
// pass, so a caller to whom they matter must compare the result itself, as SetHeader does after
// FindSubParent.
void check(HRESULT hr, DWORD message) {
  if (FAILED(hr)) Throw(hr, kStageCheckRoute, message);
}

// The pointer is tested even after a success code, so callers can use the result without a null
// check of their own.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid, REFIID iid, DWORD message) {
  qx::ComPtr<I> p;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, p.put_void()), message);
  if (!p) Throw(E_NOINTERFACE, kStageCheckRoute, message);
  return p;
}

// Opens the object's data storage and asks it for one template interface. Each of the four ways to
// fail throws with the caller's message, so the result is never null.
template <class I>
qx::ComPtr<I> dataTemplate(IObjectContainer* c, const OBJID& id, REFIID iid, DWORD message) {
  qx::ComPtr<IDataStorage> ds;
  check(c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0), message);
  if (!ds) Throw(E_NOINTERFACE, kStageCheckRoute, message);
  qx::ComPtr<I> t;
  check(ds->GetDataTemplate(iid, t.put_void()), message);
  if (!t) Throw(E_NOINTERFACE, kStageCheckRoute, message);
  return t;
}

// Reads the number inside an enumeration object. A null object throws instead of counting as value
// 0, which would look like a valid code.
template <class E>
LONG valueOf(E* e, DWORD message) {
  if (!e) Throw(E_POINTER, kStageCheckRoute, message);
  ULONG v = 0;
  check(e->OLE_GetValue(&v), message);
  return static_cast<LONG>(v);
}

// Joins the two halves so that times compare as one number: high 1, low 0 gives 4294967296, which
// is later than high 0, low 0xFFFFFFFF. Comparing the low halves alone would get this wrong.
uint64_t ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

}  // namespace

// A zero width leaves the field untouched, without even a terminator. Otherwise the terminator
// goes right after the copied units, and whatever lies beyond it keeps its old content.
void CopyField(WCHAR* field, size_t width, const char16_t* text) {
  if (!width) return;
  const size_t units = InspFieldUnits(text, width);  // what the saved file's field holds
  for (size_t i = 0; i < units; ++i) field[i] = text[i];
  field[units] = 0;
}

HRESULT CheckRecord::Add(DWORD message, ULONG code1, ULONG code2) {
  return AddText(ResourceString(message, u""), code1, code2);
}

// Without a result list this does nothing and reports success, so callers need not test for one. A
// failed string allocation throws, while a failure of AddRecord comes back as the return value.
HRESULT CheckRecord::AddText(const std::u16string& text, ULONG code1, ULONG code2) {
  if (!m_results) return S_OK;
  qx::Bstr point(m_pointName.c_str(), static_cast<UINT>(m_pointName.size()));
  qx::Bstr machine(m_machineName.c_str(), static_cast<UINT>(m_machineName.size()));
  qx::Bstr message(text.c_str(), static_cast<UINT>(text.size()));
  if (!point || !machine || !message) Throw(E_OUTOFMEMORY, kStageCheckRoute);
  // The record only borrows the three strings. Their owners above live until the function returns,
  // so the pointers hold for the whole AddRecord call.
  const QXPL_PORTABLE_CHECK_RECORD r{m_number, point.get(), machine.get(), code1, code2, message.get()};
  return m_results->AddRecord(&r);
}

// Keeps both the inspection set and a raw pointer to its data. m_record is not owned separately
// and is valid only while m_set holds the object, so the two must be set and cleared together.
TRouteDataStore::TRouteDataStore(IObjectContainer* container) : m_container(container) {
  m_set = create<IInspection2Data>(CLSID_CInspection2, IID_IInspection2Data, kMsgCreateSet);
  TInspection2_struct* record = nullptr;
  const HRESULT hr = m_set->GetData(&record);
  if (FAILED(hr) || !record) {
    m_set.reset();
    Throw(FAILED(hr) ? hr : E_POINTER, kStageCheckRoute, kMsgCreateSet);
  }
  m_record = record;
}

TRouteDataStore::~TRouteDataStore() {
  std::lock_guard lock(m_lock);
  m_machines.clear();
  m_points.clear();
  // Cleared before the set is released, because it points to data that belongs to the set.
  m_record = nullptr;
  m_set.reset();
}

// Either output may be null when the caller does not want it. S_FALSE means that the object could
// not be opened, and callers turn it into their own error; later failures throw. The name is
// stored before the number is parsed, so a throw can leave the name already filled.
HRESULT TRouteDataStore::ReadNumberAndName(IObjectContainer* container, const OBJID& object, ULONG* number,
                                           std::u16string* name) {
  qx::ComPtr<IDataStorage> ds;
  if (FAILED(container->OpenObject(&object, nullptr, IID_IDataStorage, ds.put_void(), 0)) || !ds) return S_FALSE;
  qx::ComPtr<IStructTemplate> t;
  check(ds->GetDataTemplate(IID_IStructTemplate, t.put_void()), kMessageError);
  if (!t) Throw(E_NOINTERFACE, kStageCheckRoute, kMessageError);
  if (name) {
    const char16_t* text = t->GetName();
    *name = text ? text : u"";
  }
  if (number) {
    const char16_t* code = t->GetTextCode();
    // The number of the code (qxdatcls/textcode.h); a code that is no number names no node.
    if (FAILED(qx::textCodeNumber(code, number)))
      Throw(fieldunits::kErrNodeIdMissing, kStageCheckRoute, kMsgCreateItem);
  }
  return S_OK;
}

// Fills the shop, company and plant fields and gives the record a new machine array. The levels
// are shifted: the plant node fills the Company fields and the station node fills the Plant
// fields. Call it before machines are added, since FindOrAddMachine throws when the record has no
// array and stores positions within the array it finds.
HRESULT TRouteDataStore::SetHeader(const OBJID& shop) {
  std::lock_guard lock(m_lock);
  TInspection2_struct& r = *m_record;
  auto read = [&](const OBJID& id, ULONG* number, WCHAR* field) {
    std::u16string name;
    if (ReadNumberAndName(m_container, id, number, &name) != S_OK)
      Throw(fieldunits::kErrNoNodeProperties, kStageCheckRoute, kMsgCreateSet);
    CopyField(field, kNameChars, name.c_str());
  };
  read(shop, &r.ShopID, r.ShopName);
  OBJID plant = INVALID_OBJID;
  const HRESULT found = m_container->FindSubParent(&shop, &CLSID_PlantNode, nullptr, &plant);
  check(found, kMsgCreateSet);
  // A success code other than S_OK passes check but brings no plant, and without one the company
  // fields cannot be filled.
  if (found != S_OK) Throw(fieldunits::kErrNoPlantAbovePoint, kStageCheckRoute, kMsgCreateSet);
  read(plant, &r.CompanyID, r.CompanyName);
  OBJID station = INVALID_OBJID;
  // The station is optional. Any result but S_OK, failures included, leads to the fallback, where
  // the company's number and name also serve as the plant's.
  if (m_container->FindSubParent(&shop, &CLSID_StationNode, nullptr, &station) == S_OK) {
    read(station, &r.PlantID, r.PlantName);
    m_stationFound = true;
  } else {
    r.PlantID = r.CompanyID;
    std::memcpy(r.PlantName, r.CompanyName, sizeof r.PlantName);
  }
  r.bias = 0;
  r.CodePage = GetACP();
  // The new array is made before the old one is released, so a failed creation leaves the record
  // with the array it had. detach then hands the only reference to the record.
  auto machines = create<IInspMachineArray>(CLSID_CInspMachineArray, IID_IInspMachineArray, kMsgCreateSet);
  if (r.Machines) r.Machines->Release();
  r.Machines = machines.detach();
  return S_OK;
}

// Gathers the header from two templates of the same storage: the link template gives the point
// number, the point template the direction and the suffix. A missing suffix throws, but a missing
// direction name only leaves Dir empty. The result is that of the reference data query, so it may
// be a success code other than S_OK.
HRESULT TRouteDataStore::ReadPointHeader(const OBJID& point, TInspPoint_struct* header) {
  std::lock_guard lock(m_lock);
  *header = TInspPoint_struct{};
  qx::ComPtr<IDataStorage> ds;
  check(m_container->OpenObject(&point, nullptr, IID_IDataStorage, ds.put_void(), 0), kMsgPointProps);
  if (!ds) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgPointProps);
  qx::ComPtr<IPtLinkTemplate> link;
  check(ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), kMsgPointProps);
  if (!link || !link->GetPtr()) Throw(E_NOINTERFACE, kStageCheckRoute, kMsgPointProps);
  header->PointNum = static_cast<USHORT>(link->GetPtr()->point_number);
  qx::ComPtr<IPointTemplate> settings;
  check(ds->GetDataTemplate(IID_IPointTemplate, settings.put_void()), kMessageError);
  if (!settings || !settings->GetPtr()) Throw(E_NOINTERFACE, kStageCheckRoute, kMessageError);
  header->DirCode = static_cast<ULONG>(settings->GetPtr()->direction_type_id);
  const char16_t* suffix = settings->GetTextCode();
  if (!suffix) Throw(fieldunits::kErrNoPointProperties, kStageCheckRoute, kMsgPointProps);
  CopyField(header->Abbrev, 16, suffix);
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  const HRESULT hr = QueryReferenceData(m_container, nullptr, REFDATA_DIRECTION_TYPES, directions.put_void());
  check(hr, kMsgPointProps);
  if (directions) {
    const ULONG row = directions->FindId(static_cast<LONG>(header->DirCode));
    // A row at or past the count means the direction was not found. Dir then keeps the zeros the
    // header was given at the start.
    const char16_t* name = row < directions->GetCount() ? directions->GetShort(row) : nullptr;
    if (name) CopyField(header->Dir, 5, name);
  }
  return hr;
}

// Stores the header, machine and time under the point's id, replacing what an earlier call stored
// for the same id.
HRESULT TRouteDataStore::SetPointEntry(ULONG id, const OBJID& machine, const TInspPoint_struct& header,
                                       DWORD timeLow, DWORD timeHigh) {
  std::lock_guard lock(m_lock);
  PointEntry& e = m_points[id];
  e.header = header;
  e.machine = machine;
  e.time = FILETIME{timeLow, timeHigh};
  return S_OK;
}

// The entry is copied out under the lock, so a later SetPointEntry does not change what the caller
// holds.
void TRouteDataStore::GetPointEntry(ULONG id, PointEntry* entry) {
  std::lock_guard lock(m_lock);
  *entry = m_points[id];
}

// Looks the machine up by node number and appends a record if there is none. The returned pointer
// leads into the array's buffer, so use it before another machine is added, as growth may move the
// buffer. For the same reason m_machines stores positions, not pointers.
HRESULT TRouteDataStore::FindOrAddMachine(const OBJID& machine, TInspMachine_struct** record, const FILETIME& time) {
  std::lock_guard lock(m_lock);
  if (!m_record->Machines) Throw(E_UNEXPECTED, kStageCheckRoute, kMsgMachineInfo);
  ULONG number = 0xFFFFFFFF;
  std::u16string name;
  const HRESULT read = ReadNumberAndName(m_container, machine, &number, &name);
  if (read != S_OK) Throw(fieldunits::kErrNoNodeProperties, kStageCheckRoute, kMsgMachineInfo);
  IInspMachineArray* machines = m_record->Machines;
  if (auto it = m_machines.find(number); it != m_machines.end()) {
    TInspMachine_struct& m = machines->GetBuffer()[it->second];
    // Start and stop move together to the latest time seen. Points at 10:00, 10:20 and 10:05 leave
    // both at 10:20, since an earlier or equal time changes nothing.
    if (ticks(time) > ticks(m.StartTimeLocal)) m.StartTimeLocal = m.StopTimeLocal = time;
    *record = &m;
    return S_OK;
  }
  // The record's objects are made first, so that a failure leaves no half-filled record.
  TInspMachine_struct m{};
  m.MachineID = static_cast<USHORT>(number);
  CopyField(m.Name, kNameChars, name.c_str());
  // Both ranges span 0 to 65535, so no 16-bit code falls outside them.
  m.WaveCodeMin = 0;
  m.WaveCodeMax = 0xFFFF;
  m.SpectrumCodeMin = 0;
  m.SpectrumCodeMax = 0xFFFF;
  auto status = create<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS, IID_IEN_INSPECTION_STATUS,
                                              kMsgMachineInfo);
  check(status->SetValue(0), kMsgMachineInfo);
  auto connection = create<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS,
                                                         IID_IEN_DEVICE_CONNECTION_STATUS, kMsgMachineInfo);
  check(connection->OLE_SetValue(1), kMsgMachineInfo);
  auto regime = create<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES, IID_IEN_MACHINE_REGIME_TYPES,
                                                 kMsgMachineInfo);
  check(regime->OLE_SetValue(0), kMsgMachineInfo);
  m.StartTimeLocal = m.StopTimeLocal = time;
  auto points = create<IInspPointArray>(CLSID_CInspPointArray, IID_IInspPointArray, kMsgMachineInfo);
  // The count before Add is the zero-based position the new record will take: with two machines
  // present, the third gets 2.
  const ULONG index = machines->GetCount();
  // From here the plain struct holds the four references and nothing releases them automatically.
  // No step that can throw may come between these lines and the result of Add. On success they
  // stay with the array's record; on failure they are released by hand.
  m.InspectionStatus = status.detach();
  m.ConnectionStatus = connection.detach();
  m.regime = regime.detach();
  m.Points = points.detach();
  const HRESULT added = machines->Add(&m);
  if (FAILED(added)) {
    m.InspectionStatus->Release();
    m.ConnectionStatus->Release();
    m.regime->Release();
    m.Points->Release();
    Throw(added, kStageCheckRoute, kMsgMachineInfo);
  }
  // Entered only after Add has succeeded, so no number leads to a record that is not there.
  m_machines[number] = index;
  *record = &machines->GetBuffer()[index];
  return S_OK;
}

// Appends a copy of the header, completed with time and measured item, to the machine's points.
// The machine is found or created first, so it stays in the set even if adding the point then
// fails.
HRESULT TRouteDataStore::AddPointRecord(const OBJID& machine, const TInspPoint_struct& header, IUnknown* item,
                                        const FILETIME& time) {
  // FindOrAddMachine takes the same lock while it is held here, so m_lock must be of a kind that
  // one thread can lock repeatedly.
  std::lock_guard lock(m_lock);
  if (!item) Throw(E_POINTER, kStageCheckRoute, kMsgAddPoint);
  TInspMachine_struct* m = nullptr;
  FindOrAddMachine(machine, &m, time);
  TInspPoint_struct rec = header;
  rec.Time = time;
  rec.Item = item;
  // This reference is for the stored record; the caller keeps its own. It is taken back if Add
  // fails.
  item->AddRef();
  const HRESULT hr = m->Points->Add(&rec);
  if (FAILED(hr)) {
    item->Release();
    Throw(hr, kStageCheckRoute, kMsgAddPoint);
  }
  // Reached only when the point was stored, so a failed point does not change the last time.
  m_lastTime = time;
  return hr;
}

// Builds a wave item whose settings come from the wave's template; the route's properties can
// replace only the unit. The output is cleared first and set last, so a throw leaves the caller
// with null. On success the caller owns one reference.
HRESULT TRouteDataStore::CreateWave(const OBJID& wave, IZeltDict_WaveProp2* route, IInspWave2** item) {
  std::lock_guard lock(m_lock);
  *item = nullptr;
  auto t = dataTemplate<IWaveTemplate>(m_container, wave, IID_IWaveTemplate, kMsgPointProps);
  const WAVEREC_tag* settings = t->GetPtr();
  if (!settings) Throw(E_POINTER, kStageCheckRoute, kMsgPointProps);
  auto w = create<IInspWave2>(CLSID_CInspWave2, IID_IInspWave2, kMsgPointProps);
  TInspWave2_struct* r = w->GetData();
  if (!r) Throw(E_POINTER, kStageCheckRoute, kMsgPointProps);
  // A new wave may come with its own value and sync objects. They are released and the pointers
  // nulled, so the item starts without data and the wave cannot release them a second time.
  if (r->Values) r->Values->Release();
  if (r->Sync) r->Sync->Release();
  r->Values = nullptr;
  r->Sync = nullptr;
  if (!route) Throw(E_POINTER, kStageCheckRoute, kMsgPointProps);
  qx::ComPtr<IZeltDict_WaveProp_ModFlags> flags;
  check(route->QueryInterface(IID_IZeltDict_WaveProp_ModFlags, flags.put_void()), kMsgPointProps);
  VARIANT_BOOL unitChanged = VARIANT_FALSE;
  check(flags->get_UnitType_changed(&unitChanged), kMsgPointProps);
  // The route's unit counts only if its flag says it was changed; otherwise the template's unit
  // applies. The test is for nonzero because VARIANT_TRUE is -1.
  if (unitChanged) {
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    check(route->get_UnitType(unit.put()), kMsgPointProps);
    r->UnitTypeCode = static_cast<ULONG>(valueOf(unit.get(), kMsgPointProps));
  } else {
    r->UnitTypeCode = static_cast<ULONG>(settings->unit_type_id);
  }
  r->HighFreqSetting = settings->high_frequency;
  r->HighFreq = settings->high_frequency_system;
  r->SamplesSetting = static_cast<ULONG>(settings->samples);
  r->Samples = static_cast<ULONG>(settings->samples_system);
  r->AverageType = static_cast<ULONG>(settings->average_type_id);
  r->AverageNumber = static_cast<USHORT>(settings->average_number);
  r->AverageAttenuation = settings->average_attenuation;
  r->AverageSyncType = static_cast<ULONG>(settings->average_sync_type_id);
  // The unit is given by its code alone; the text field is blanked.
  std::memset(r->UnitType, 0, sizeof r->UnitType);
  *item = w.detach();
  return S_OK;
}

// Builds a band item from the route's settings and one measured value. As in CreateWave, the
// output stays null unless everything succeeds, and the caller then owns the reference.
HRESULT TRouteDataStore::CreateBand(IZeltDict_BandProp* settings, USHORT tachoNumber, FLOAT value,
                                    IInspBand** item) {
  std::lock_guard lock(m_lock);
  *item = nullptr;
  if (!settings) Throw(E_POINTER, kStageCheckRoute, kMsgCreateItem);
  qx::ComPtr<IEN_BAND_TYPES> bandType;
  check(settings->get_BandType(bandType.put()), kMsgCreateItem);
  const LONG type = valueOf(bandType.get(), kMsgCreateItem);
  qx::ComPtr<IEN_UNIT_TYPES> unitType;
  check(settings->get_UnitType(unitType.put()), kMsgCreateItem);
  const LONG unit = valueOf(unitType.get(), kMsgCreateItem);
  FLOAT high = 0, low = 0;
  // Both limits are read for every band type, so a failing getter throws even for types 5 and 6,
  // which do not use them.
  check(settings->get_HighBandRange(&high), kMsgCreateItem);
  check(settings->get_LowBandRange(&low), kMsgCreateItem);
  auto band = create<IInspBand>(CLSID_CInspBand, IID_IInspBand, kMsgCreateItem);
  TInspBand_struct* r = band->GetData();
  if (!r) Throw(E_POINTER, kStageCheckRoute, kMsgCreateItem);
  // The value part of the record (its first 80 bytes on the wire) starts from zero; the record's
  // own objects are kept.
  r->BandID = 0;
  r->Flow = r->Fhigh = 0;
  // Types 5 and 6 are expressed through ValueType, with BandType and both limits left at 0. Other
  // types keep their number and limits: type 2 with 10 to 1000 gives ValueType 1, BandType 2, Flow
  // 10 and Fhigh 1000, while type 5 with the same limits gives ValueType 3 and zeros.
  switch (type) {
    case 5:
      r->ValueType = 3;
      r->BandType = 0;
      break;
    case 6:
      r->ValueType = 2;
      r->BandType = 0;
      break;
    default:
      r->ValueType = 1;
      r->BandType = static_cast<ULONG>(type);
      r->Flow = low;
      r->Fhigh = high;
      break;
  }
  r->Fc = 0;
  r->FreqType = 1;
  r->UnitTypeCode = static_cast<ULONG>(unit);
  r->Value = value;
  r->TachoPointNum = tachoNumber;
  std::memset(r->UnitType, 0, sizeof r->UnitType);
  *item = band.detach();
  return S_OK;
}

// Sets only the unit code; the other fields keep what the new object came with, so the caller has
// to fill in the value.
HRESULT TRouteDataStore::CreateParam(ULONG unit, IInspParam** item) {
  std::lock_guard lock(m_lock);
  *item = nullptr;
  auto p = create<IInspParam>(CLSID_CInspParam, IID_IInspParam, kMsgPointProps);
  TInspParam_struct* r = p->GetData();
  if (!r) Throw(E_POINTER, kStageCheckRoute, kMsgPointProps);
  r->UnitTypeCode = unit;
  *item = p.detach();
  return S_OK;
}

}  // namespace fuconv
