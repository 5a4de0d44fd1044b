/*
 * Reads the data of a Nyquist diagram for one point: the bands that can be drawn, and for each the
 * amplitude, phase and rotation frequency at the machine's events. SetContainer comes first and
 * opens the unit list and the database connection; SetObject then fixes the point and its machine.
 * GetBandParams collects the bands and stores their database keys in m_bands, where GetBandTracks
 * looks them up to query the database. Helpers report failures by throwing EvData, which these two
 * methods log and turn into an HRESULT.
 */
#include "polarview.h"

#include <string>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/track.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxbasecf/objref.h"
#include "qxclass/qxclass.h"
#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/startup.h"
#include "qxdao/statement.h"
#include "qxdao/timewindow.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"

using qx::dao::EvData;

namespace {

constexpr DWORD kPolarSource = 4460;  // "Retrieving data for Nyquist diagram"
constexpr DWORD kFrequencyUnitGroup = 13;
constexpr LONG kUnitHz = 201;
constexpr DWORD kValueTypeOfBands = 1;
constexpr ULONG kBandTypeRelative = 2;
constexpr ULONG kBandTypeRelativePercent = 3;
// The tag is the part DatabaseKey uses: it is an object's key in the database.
constexpr DWORD kDatabaseKeyMask = F_OBJINFO_CLSID | F_OBJINFO_TAG;

// The amplitude, phase and rotation frequency of one band at every machine event of the point's
// machine; the rows come by event time, then event key, on every backend.
constexpr const char16_t* kTracksQuery =
    u"select me.MACHINE_EVENT_ID,pvachx.param_setting_id as pvachx_setting_id ,                         "
    u"pvph.param_setting_id as pvph_setting_id,                         pvch.param_setting_id as "
    u"pvch_setting_id, pvachx.POINT_EVENT_ID as event_id, me.MACHINE_ID, pvachx.param_value as "
    u"achx_val,pvph.param_value as pvph_val, pvch.param_value as pvch_val,me.event_time FROM TMACHINE_EVENTS me, "
    u"TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS mpe, TMACHINE_POINT_EVENT_LINKS mpech, TPARAM_VALUES pvachx, "
    u"TPARAM_VALUES pvph, TPARAM_VALUES pvch WHERE ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( "
    u"me.MACHINE_EVENT_ID = mpech.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
    u"mpe.POINT_EVENT_ID = pvachx.POINT_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pvph.POINT_EVENT_ID ) AND ( "
    u"mpech.POINT_EVENT_ID = pvch.POINT_EVENT_ID ) AND ( pvachx.param_setting_id  = :p1 ) AND ( "
    u"pvph.param_setting_id    = :p2 ) AND ( pvch.param_setting_id   =  :p3 ) AND ( me.MACHINE_ID = :p4 ) ";
// Kept apart from the query because the time condition has to go between the WHERE clause and the
// ordering.
constexpr const char16_t* kTracksOrder = u" ORDER BY me.event_time, me.MACHINE_EVENT_ID";

[[noreturn]] void Raise(HRESULT hr, DWORD messageId) { throw EvData(hr, messageId, kPolarSource); }

// Success codes other than S_OK pass, S_FALSE among them; a caller that cares has to look at the
// result itself.
void Check(HRESULT hr, DWORD messageId) {
  if (FAILED(hr)) Raise(hr, messageId);
}

// Never returns an empty pointer: a failed creation throws, and so does one that reports success
// without an object.
template <class I>
qx::ComPtr<I> CreateObject(REFCLSID clsid, DWORD messageId) {
  qx::ComPtr<I> p;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, p.put_void());
  Check(hr, messageId);
  if (!p) Raise(E_NOINTERFACE, messageId);
  return p;
}

template <class I>
qx::ComPtr<I> Query(IUnknown* from, DWORD messageId) {
  qx::ComPtr<I> p;
  Check(from->QueryInterface(qx::InterfaceId<I>::value, p.put_void()), messageId);
  return p;
}

// The references of a collection; freed by the destructor.
struct References {
  // Zeroed at the start, since the destructor runs even when GetData fails and Check throws.
  OBJREF_COLLECTION_DATA_tag data{};
  ~References() { qx::freeObjRefCollectionData(&data); }
};

}  // namespace

// Built on the first call and shared by all callers. The modules object is a static too and
// declared first, because the context keeps its address.
const PolarServerContext& PolarServer() {
  static qx::dao::MessageModules modules({u"QX_PolarDAO.dll"});
  static const PolarServerContext context = [] {
    qx::dao::ServerSettings s = qx::dao::StartServer();
    return PolarServerContext{s.textLocale, s.language, &modules, &qx::dao::ZeltMath::installed()};
  }();
  return context;
}

CPolarViewDAO::CPolarViewDAO(IUnknown* pUnkOuter, const PolarServerContext& context)
    : TUnknownT(pUnkOuter), context_(context) {}

HRESULT CPolarViewDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IQXPL_PolarView_DAO) return ReturnInterface(static_cast<IQXPL_PolarView_DAO*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Drops what the object holds before the base class finishes, the connection ahead of the source
// it came from.
void CPolarViewDAO::FinalRelease() {
  m_bands.clear();
  m_bandProps.reset();
  m_bandList.reset();
  m_connection.reset();
  m_connectionSource.reset();
  m_frequencyUnits.reset();
  TUnknownT::FinalRelease();
}

// Prepares what later calls rely on: the list of frequency units, against which ReadFrequency
// checks a parameter, and the connection for the track queries.
HRESULT CPolarViewDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;

  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (hr != S_OK) return hr;
  qx::ComPtr<IQueryRefData> refData;
  if ((hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) != S_OK) return hr;
  qx::ComPtr<IIntArray> groups;
  hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, groups.put_void());
  if (hr != S_OK) return hr;
  if ((hr = groups->Add(kFrequencyUnitGroup)) != S_OK) return hr;
  // A language of 0 means none is set; the text locale is used instead.
  DWORD language = context_.language ? context_.language : context_.textLocale;
  hr = refData->QueryRefData(language, 1, groups.get(), REFDATA_UNIT_TYPES, m_frequencyUnits.put_void());
  if (hr != S_OK) return hr;
  // ReadFrequency uses the list without a check, so success without a list counts as a failure
  // here.
  if (!m_frequencyUnits) return E_FAIL;

  qx::ComPtr<IUnknown> archive;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()))) return hr;
  if (FAILED(hr = archive->QueryInterface(IID_IDBConnectionSource, m_connectionSource.put_void()))) return hr;
  if (FAILED(hr = m_connectionSource->GetConnection(m_connection.put()))) return hr;
  return S_OK;
}

// False covers a failed lookup, an unknown object and one without a tag. The key is written only
// when the result is true.
bool CPolarViewDAO::DatabaseKey(const OBJID& id, DWORD* key) {
  qx::ObjInfoHolder info;
  if (m_pContainer->GetObjectsInfo(&id, 1, kDatabaseKeyMask, info.get()) != S_OK || info->nCount == 0 ||
      !info->aTag)
    return false;
  *key = info->aTag[0];
  return true;
}

// Needs the container, so SetContainer must have run. Accepts a point only and finds the machine
// above it, because the tracks are selected by machine.
HRESULT CPolarViewDAO::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  if (!m_pContainer) return E_UNEXPECTED;
  qx::ComPtr<IUnknownContainerObject> object;
  HRESULT hr = pObject->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(hr)) return hr;
  m_pPointObject = object.get();  // its container holds it for the object's life

  qx::ObjInfoHolder info;
  if (FAILED(hr = m_pPointObject->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()))) return hr;
  if (info->nCount == 0 || !info->aClassId || !info->aObjectId) return E_FAIL;
  if (info->aClassId[0] != CLSID_PointNode) return E_NOTIMPL;  // points only
  m_point = info->aObjectId[0];

  if (FAILED(hr = m_pContainer->FindSubParent(&m_point, &CLSID_MachineNode, nullptr, &m_machine))) return hr;
  // This key becomes parameter p4 of the track query; without it no track could be read.
  if (!DatabaseKey(m_machine, &m_machineKey)) return E_FAIL;
  return S_OK;
}

// Follows a chain: the band's second reference is its rotation object, whose first reference is a
// parameter, whose link source carries the database key. S_FALSE means that the band lacks a part
// of the chain and is skipped; a throw ends the whole build.
HRESULT CPolarViewDAO::ReadFrequency(const OBJID& band, DWORD* frequencyKey, DWORD* frequencyUnit) {
  qx::ComPtr<IObjectRefCollectionInit> refs;
  Check(m_pContainer->OpenObject(&band, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), 303);
  References bandRefs;
  Check(refs->GetData(&bandRefs.data), 4469);
  // The rotation object is at index 1, so a band with a single reference has none.
  if (bandRefs.data.nCount < 2 || !bandRefs.data.aObjectId) return S_FALSE;

  const OBJID rotation = bandRefs.data.aObjectId[1];
  qx::ComPtr<IObjectRefCollectionInit> rotationRefs;
  Check(m_pContainer->OpenObject(&rotation, nullptr, IID_IObjectRefCollectionInit, rotationRefs.put_void(), 0), 303);
  References parameters;
  Check(rotationRefs->GetData(&parameters.data), 4469);
  if (parameters.data.nCount == 0 || !parameters.data.aObjectId) return S_FALSE;

  const OBJID parameter = parameters.data.aObjectId[0];
  OBJID source = INVALID_OBJID;
  Check(m_pContainer->GetLinkSource(&parameter, &source, 0), 4469);
  if (!DatabaseKey(source, frequencyKey)) return S_FALSE;

  qx::ComPtr<IDataStorage> storage;
  Check(m_pContainer->OpenObject(&parameter, nullptr, IID_IDataStorage, storage.put_void(), 0), 303);
  qx::ComPtr<IParamTemplate> settings;
  Check(storage->GetDataTemplate(IID_IParamTemplate, settings.put_void()), 4469);
  const PARAMREC_tag* record = settings ? settings->GetPtr() : nullptr;
  if (!record) Raise(E_FAIL, 4469);
  // A position at or past the count means not found: with three units, 0 to 2 are hits and 3 is a
  // miss.
  if (m_frequencyUnits->FindId(record->unit_type_id) >= m_frequencyUnits->GetCount())
    Raise(E_FAIL, 4470);  // not a fundamental frequency
  *frequencyUnit = static_cast<DWORD>(record->unit_type_id);
  return S_OK;
}

// Uses the first phase found below the band. A band without one gives S_FALSE and is skipped, but
// a phase whose source has no database key raises and ends the build.
HRESULT CPolarViewDAO::ReadPhase(const OBJID& band, DWORD* phaseKey) {
  qx::ObjInfoHolder phases;
  if (m_pContainer->FindSubChildren(&band, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, phases.get()) != S_OK ||
      phases->nCount == 0 || !phases->aObjectId)
    return S_FALSE;
  OBJID source = INVALID_OBJID;
  Check(m_pContainer->GetLinkSource(&phases->aObjectId[0], &source, 0), 4471);
  if (!DatabaseKey(source, phaseKey)) Raise(E_FAIL, 4471);
  return S_OK;
}

// Fills three collections in step: the band list and the properties share their order, and m_bands
// maps a band to its keys. The result is kept, so bands added to the point later do not appear.
HRESULT CPolarViewDAO::BuildBandLists() {
  // Both lists being present marks a finished build, even one that found no band.
  if (m_bandList && m_bandProps) return S_OK;
  m_bands.clear();
  m_bandList.reset();
  m_bandList = CreateObject<IObjidArray>(CLSID_ObjidArray, 4462);
  m_bandProps.reset();
  m_bandProps = CreateObject<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray, 4461);

  qx::ObjInfoHolder found;
  // No band is not an error: the empty lists stay, and GetBandParams hands them out.
  if (m_pContainer->FindSubChildren(&m_point, &CLSID_CalcBand, nullptr, 0, F_OBJINFO_OBJID, found.get()) != S_OK ||
      found->nCount == 0 || !found->aObjectId)
    return S_FALSE;

  for (DWORD i = 0; i < found->nCount; ++i) {
    const OBJID band = found->aObjectId[i];
    qx::ComPtr<IDataStorage> storage;
    Check(m_pContainer->OpenObject(&band, nullptr, IID_IDataStorage, storage.put_void(), 0), 303);
    qx::ComPtr<IZeltDict_BandProp> props;
    Check(storage->GetDataTemplate(IID_IZeltDict_BandProp, props.put_void()), 4468);
    if (!props) Raise(E_NOINTERFACE, 4468);

    qx::ComPtr<IEN_VALUE_TYPE> valueType;
    Check(props->get_ValueType(valueType.put()), 4468);
    ULONG value = 0;
    if (!valueType) Raise(E_POINTER, 4468);
    Check(valueType->OLE_GetValue(&value), 4468);
    // From here on a continue leaves out one band, while a failing Check gives up all of them.
    if (value != kValueTypeOfBands) continue;

    qx::ComPtr<IEN_BAND_TYPES> bandType;
    Check(props->get_BandType(bandType.put()), 4468);
    if (!bandType) Raise(E_POINTER, 4468);
    Check(bandType->OLE_GetValue(&value), 4468);
    // Types 2 and 3 pass; a band of type 1, for example, is left out.
    if (value != kBandTypeRelative && value != kBandTypeRelativePercent) continue;

    BandKeys keys{};
    OBJID amplitude = INVALID_OBJID;
    Check(m_pContainer->GetLinkSource(&band, &amplitude, 0), 4468);
    // A band whose amplitude has no database key cannot be drawn; the bands after it still can.
    if (!DatabaseKey(amplitude, &keys.amplitudeKey)) continue;
    if (ReadFrequency(band, &keys.frequencyKey, &keys.frequencyUnit) != S_OK) continue;
    if (ReadPhase(band, &keys.phaseKey) != S_OK) continue;

    // Added only now that all keys are known, so no list holds a band the others lack.
    Check(m_bandList->Add(&band), 4472);
    qx::ComPtr<IUnknown> unknown = Query<IUnknown>(props.get(), 502);
    Check(m_bandProps->Add(unknown.get()), 4472);
    m_bands[band] = keys;
  }
  return S_OK;
}

// The path of the point goes into the entry when container and point are known; otherwise the text
// stays empty, so an early failure can be logged too.
void CPolarViewDAO::Log(const EvData& error) {
  qx::WStringHolder path;
  if (m_pContainer && qx::isValidObjid(m_point))
    m_pContainer->GetPathToSubParent(&m_point, nullptr, nullptr, path.get());
  std::u16string text = path.text();
  error.WriteToLog(m_pPointObject, text.c_str(), *context_.modules, context_.textLocale);  // its failure is ignored
}

// The lists are built on the first call; later calls hand out the same two objects with new
// references. S_FALSE from the build is not a failure, so a point without bands yields two empty
// lists and the result of the last QueryInterface.
HRESULT CPolarViewDAO::GetBandParams(IObjidArray** ppBands, REFIID riid, void** ppProps) {
  if (!ppBands || !ppProps) return E_POINTER;
  *ppBands = nullptr;
  *ppProps = nullptr;
  if (!m_pContainer || !qx::isValidObjid(m_point)) return E_UNEXPECTED;
  HRESULT hr;
  try {
    hr = BuildBandLists();
  } catch (const EvData& error) {
    // A build that failed leaves no lists: the next call builds again.
    m_bands.clear();
    m_bandList.reset();
    m_bandProps.reset();
    Log(error);
    return error.hr;
  }
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_bandList->QueryInterface(IID_IObjidArray, reinterpret_cast<void**>(ppBands)))) return hr;
  hr = m_bandProps->QueryInterface(riid, ppProps);
  // The caller gets both lists or neither, so the reference already handed out is taken back.
  if (FAILED(hr)) {
    (*ppBands)->Release();
    *ppBands = nullptr;
  }
  return hr;
}

// Turns one row, that is one machine event, into a track with a single record and appends it to
// the result. A missing or unreadable column throws and so ends the whole read.
void CPolarViewDAO::MakeTrack(qx::dao::Statement& row, const BandKeys& keys, IZeltCommon_ObjectRefArray* result) {
  TrackRecord_tag record{};
  Check(row.getFloat(u"achx_val", &record.Ampl), 4481);
  Check(row.getFloat(u"pvph_val", &record.Phase), 4481);
  Check(row.getFloat(u"pvch_val", &record.Freq), 4481);
  LONG eventKey = 0;
  Check(row.getLong(u"MACHINE_EVENT_ID", &eventKey), 4482);
  FILETIME eventTime{};
  Check(row.getTime(u"event_time", &eventTime), 4483);

  // Frequencies leave here in one unit. A parameter stored in unit 201 is taken as it is; a value
  // in another unit is wrapped in a scalar object, converted and read back.
  if (static_cast<LONG>(keys.frequencyUnit) != kUnitHz) {
    auto scalar = CreateObject<IFloatScalar>(CLSID_FloatScalar, 4463);
    scalar->SetValue(record.Freq);
    qx::ComPtr<IUnknown> in = Query<IUnknown>(scalar.get(), 502);
    qx::ComPtr<IUnknown> out;
    Check(context_.math->ConvertUnits(in.get(), static_cast<LONG>(keys.frequencyUnit), kUnitHz, out.put(), 0), 4473);
    if (!out) Raise(E_POINTER, 4473);
    // The temporary pointer lives to the end of the statement, long enough for GetValue.
    record.Freq = Query<IFloatScalar>(out.get(), 502)->GetValue();
  }

  auto records = CreateObject<IZeltDict_TrackRecords>(CLSID_TrackRecords, 4464);
  Check(records->Add(&record), 4467);

  auto attributes = CreateObject<IZeltDict_DataAttributes>(CLSID_DataAttributes, 4465);
  Check(attributes->put_DataTime(qx::dao::OleDateOf(eventTime)), 4467);
  // The machine event's key serves twice, as the context of the attributes and as the track's ID.
  Check(attributes->put_ContextId(eventKey), 4467);

  auto track = CreateObject<IZeltDict_TrackData>(CLSID_TrackData, 4466);
  Check(track->put_ID(eventKey), 4467);
  Check(track->put_Attributes(Query<IDispatch>(attributes.get(), 4467).get()), 4467);
  Check(track->put_IsBase(VARIANT_FALSE), 4467);
  Check(track->put_Records(Query<IDispatch>(records.get(), 4467).get()), 4467);
  qx::ComPtr<IUnknown> unknown = Query<IUnknown>(track.get(), 502);
  Check(result->Add(unknown.get()), 4467);
}

// Only the text is made here. Whether a window applies decides if the condition is added; its
// limits are bound later by BindTimeWindow.
std::u16string CPolarViewDAO::TracksQuery(bool withWindow) {
  std::u16string sql = kTracksQuery;
  qx::dao::TimeWindow window;
  window.applies = withWindow;
  qx::dao::AppendTimeCondition(sql, window, u"me.event_time");
  return sql + kTracksOrder;
}

// A band that m_bands does not know gives an empty collection and S_OK, not an error. That
// includes every band as long as GetBandParams has not filled the map.
HRESULT CPolarViewDAO::GetBandTracks(OBJID band, REFIID riid, void** ppTracks) {
  if (!ppTracks) return E_POINTER;
  *ppTracks = nullptr;
  if (!m_pContainer || !qx::isValidObjid(m_point)) return E_UNEXPECTED;
  try {
    auto result = CreateObject<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray, 4461);
    auto it = m_bands.find(band);
    if (it != m_bands.end()) {
      const BandKeys keys = it->second;
      // Read anew on each call, so a changed window takes effect. The same window has to shape the
      // text and supply the bound values, or the placeholders and parameters would not match.
      qx::dao::TimeWindow window = qx::dao::ReadTimeWindow(m_pContainer);
      std::u16string sql = TracksQuery(window.applies);

      qx::dao::Statement query;
      Check(query.begin(m_connection.get(), qx::dao::Statement::Access::Read), 4474);
      Check(query.prepare(sql), 4475);
      // The order follows the query text: p1 amplitude, p2 phase, p3 frequency, p4 machine.
      Check(query.bindLong(u"p1", static_cast<LONG>(keys.amplitudeKey)), 4476);
      Check(query.bindLong(u"p2", static_cast<LONG>(keys.phaseKey)), 4476);
      Check(query.bindLong(u"p3", static_cast<LONG>(keys.frequencyKey)), 4476);
      Check(query.bindLong(u"p4", static_cast<LONG>(m_machineKey)), 4476);
      Check(qx::dao::BindTimeWindow(query.dataSet(), window), 4477);
      Check(query.open(), 4478);
      bool hasRow = false;
      Check(query.atFirstRow(&hasRow), 4479);
      // An empty result skips the loop. If a row fails, the tracks gathered so far are dropped
      // with the local collection.
      while (hasRow) {
        MakeTrack(query, keys, result.get());
        Check(query.next(&hasRow), 4480);
      }
    }
    // The output is set only after all rows are read, so a caller never receives a partly filled
    // collection.
    Check(result->QueryInterface(riid, ppTracks), 502);
    return S_OK;
  } catch (const EvData& error) {
    Log(error);
    return error.hr;
  }
}
