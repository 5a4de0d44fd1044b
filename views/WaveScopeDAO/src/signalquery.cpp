/*
 * Reads the waves, spectra, synchronisation records and rotation speeds of one signal from the
 * database and turns the rows into domain objects. Bind comes first: it resolves container objects
 * to database keys, collects the machine's rotation-speed parameters and opens the signal's
 * settings. ListMeasurements lists the stored events. BuildSignals then loads data rows,
 * synchronisation where it is used, and rotation speeds; the data rows come first because they
 * leave the data keys by which synchronisation is looked up. RunKeyed runs these keyed reads in
 * blocks and passes the rows to handlers, which differ between the single-signal and the list
 * queries.
 */
#include "signalquery.h"

#include <cstring>

#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxdao/mathlib.h"
#include "qxdao/statement.h"
#include "qxdao/timewindow.h"
#include "qxdao/wavescope.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxdatcls/refdata.h"

using qx::dao::Statement;

namespace wavescope {

namespace {

constexpr DWORD kKeyMask = F_OBJINFO_CLSID | F_OBJINFO_TAG;                     // 0x202
constexpr DWORD kKeyStateMask = F_OBJINFO_CLSID | F_OBJINFO_TAG | F_OBJINFO_STATE;  // 0xA02
constexpr ULONG kFrequencyUnitGroup = 13;
const HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// ", "-separated markers :<prefix>0 .. :<prefix>(count-1).
std::u16string Markers(char16_t prefix, size_t count) {
  // Prefix k and count 3 give ":k0, :k1, :k2"; count 0 gives an empty string. The digits are plain
  // ASCII, so widening them one by one is enough.
  std::u16string s;
  for (size_t i = 0; i < count; ++i) {
    if (i) s += u", ";
    s += u':';
    s += prefix;
    for (char c : std::to_string(i)) s += static_cast<char16_t>(c);
  }
  return s;
}

// The name that belongs to marker i of Markers, without the colon, as the bind calls expect it:
// prefix k and 2 give "k2".
std::u16string MarkerName(char16_t prefix, size_t i) {
  std::u16string s(1, prefix);
  for (char c : std::to_string(i)) s += static_cast<char16_t>(c);
  return s;
}

// Joins the two halves into one number that can be compared: high 1 and low 5 give 4294967301. The
// high half is widened before the shift, as a 32-bit value cannot be shifted by 32.
int64_t TicksOf(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// The markers :p1 to :p4 stand for sub-machine, machine, point and signal setting, in the order
// ListMeasurements binds them. The aliases measure_time and data_id are the names under which the
// rows are read.
constexpr const char16_t* kWaveList =
    u"select me.MACHINE_EVENT_ID,pe.point_event_time AS measure_time, pe.comment,  wv.wave_data_id AS data_id FROM "
    u"TPOINT_EVENTS pe, TMACHINE_EVENTS me, TMACHINE_POINT_EVENT_LINKS mpe, TWAVE_VALUES wv WHERE ( "
    u"me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.point_event_id = wv.point_event_id ) AND ( "
    u"mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( pe.sub_machine_id = :p1 ) AND ( pe.machine_id = :p2 ) AND ( "
    u"pe.point_setting_id = :p3 ) AND ( wv.wave_setting_id =  :p4)";
constexpr const char16_t* kWaveListOfLists =
    u"select me.MACHINE_EVENT_ID,pe.point_event_time AS measure_time, pe.comment, wv.wave_data_id AS data_id FROM "
    u"TPOINT_EVENTS pe, TMACHINE_EVENTS me, TMACHINE_POINT_EVENT_LINKS mpe, TWAVE_VALUES wv WHERE ( "
    u"me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.point_event_id = wv.point_event_id ) AND ( "
    u"mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( pe.sub_machine_id = :p1 ) AND ( pe.machine_id = :p2 ) AND ( "
    u"pe.point_setting_id = :p3 ) AND ( wv.wave_setting_id =  :p4)";
constexpr const char16_t* kSpectrumList =
    u"select me.MACHINE_EVENT_ID,pe.point_event_time AS measure_time, pe.comment, sv.spectrum_data_id AS data_id "
    u"FROM TPOINT_EVENTS pe, TMACHINE_EVENTS me, TMACHINE_POINT_EVENT_LINKS mpe, TSPECTRUM_VALUES sv WHERE ( "
    u"me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.point_event_id = sv.point_event_id ) AND ( "
    u"mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( pe.sub_machine_id = :p1 ) AND ( pe.machine_id = :p2 ) AND ( "
    u"pe.point_setting_id = :p3 ) AND ( sv.spectrum_setting_id =  :p4)";
// Has no leading space. Without a time condition it directly follows the closing parenthesis of a
// list statement, which is enough to separate the two.
constexpr const char16_t* kListOrder = u"ORDER BY pe.point_event_time  DESC";

// Ends inside an open "IN( ": the key markers follow, and the tail closes the parentheses.
constexpr const char16_t* kWaveDataHead =
    u"select me.MACHINE_EVENT_ID ,pe.point_event_time AS measure_time, wd.WAVE_DATA as data ,wd.WAVE_DATA_ID as "
    u"data_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS mpe, TWAVE_VALUES wv, TWAVE_DATA "
    u"wd WHERE ( me.MACHINE_EVENT_ID IN( ";
// The fixed markers run from :p2 to :p5 here, while the list statements use :p1 to :p4 for the
// same four keys. LoadData binds by these names.
constexpr const char16_t* kWaveDataTail =
    u" ) ) AND ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
    u"mpe.POINT_EVENT_ID = wv.POINT_EVENT_ID ) AND ( wv.WAVE_DATA_ID = wd.WAVE_DATA_ID ) AND ( pe.sub_machine_id = "
    u":p2 ) AND ( pe.machine_id = :p3 ) AND ( pe.point_setting_id = :p4 ) AND( wv.wave_setting_id =  :p5) ";
constexpr const char16_t* kSpectrumDataHead =
    u"select me.MACHINE_EVENT_ID ,pe.point_event_time AS measure_time, sd.SPECTRUM_DATA as data ,sd.SPECTRUM_DATA_ID "
    u"as data_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS mpe, TSPECTRUM_VALUES sv, "
    u"TSPECTRUM_DATA sd WHERE ( me.MACHINE_EVENT_ID IN( ";
constexpr const char16_t* kSpectrumDataTail =
    u" ) ) AND ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
    u"mpe.POINT_EVENT_ID = sv.POINT_EVENT_ID ) AND ( sv.SPECTRUM_DATA_ID = sd.SPECTRUM_DATA_ID ) AND ( "
    u"pe.sub_machine_id = :p2 ) AND ( pe.machine_id = :p3 ) AND ( pe.point_setting_id = :p4 ) AND( "
    u"sv.spectrum_setting_id =  :p5) ";

constexpr const char16_t* kSyncHead =
    u" SELECT   sd.sync_data AS data,   sd.count AS count,   sd.time_precision AS time_precision,   sd.rev_number AS "
    u"rev_number,   sd.point_number AS point_number,   sd.point_setting_id AS point_db_id,    sd.wave_data_id as "
    u"data_id  FROM  tsync_data sd  WHERE ( sd.wave_data_id  IN(";
constexpr const char16_t* kSyncTail = u") ) ORDER BY data_id";

constexpr const char16_t* kRunSpeedHead =
    u"select me.MACHINE_EVENT_ID, pv.PARAM_VALUE_ID as data_id, pv.POINT_EVENT_ID as event_id, pv.param_value  as "
    u"data, pv.param_setting_id as setting_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS "
    u"mpe, TPARAM_VALUES pv WHERE ( me.MACHINE_EVENT_ID IN( ";
// Stops in the middle of the last condition. RunSpeedStatementText appends the IN list of setting
// keys and the parenthesis that closes it.
constexpr const char16_t* kRunSpeedMiddle =
    u" ) ) AND ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
    u"mpe.POINT_EVENT_ID = pv.POINT_EVENT_ID ) AND ( pv.param_setting_id ";

}  // namespace

// ---------------------------------------------------------------------------------------------
// SignalQuery

SignalQuery::SignalQuery(IObjectContainer* container, IARVConnection* connection,
                         IDBConnectionSource* connectionSource, const OBJID& point, const OBJID& signal,
                         const QueryContext& context)
    : context_(context),
      point_(point),
      signal_(signal),
      connection_(connection),
      connectionSource_(connectionSource),
      container_(container) {}

SignalQuery::~SignalQuery() = default;

// An object's database key is its tag. On failure the result is false and *key stays untouched.
bool SignalQuery::DatabaseKey(const OBJID& id, LONG* key) const {
  qx::ObjInfoHolder info;
  if (container_->GetObjectsInfo(&id, 1, kKeyMask, info.get()) != S_OK || info->nCount == 0 || !info->aTag)
    return false;
  *key = static_cast<LONG>(info->aTag[0]);
  return true;
}

// The steps depend on each other: the ancestors and link sources give the objects whose tags are
// read as keys, and the search for rotation speeds needs both the machine and the frequency units.
// Step 5 ends in PrepareRunSpeeds, where the single and the list queries build different objects.
HRESULT SignalQuery::ResolveKeys() {
  if (!container_) return E_UNEXPECTED;
  // 1. The frequency units of the reference data.
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQueryRefData> refData;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()))) return hr;
  qx::ComPtr<IIntArray> groups;
  if (FAILED(hr = Create(CLSID_IntArray, groups))) return hr;
  if (FAILED(hr = groups->Add(kFrequencyUnitGroup))) return hr;
  hr = refData->QueryRefData(context_.language, 1, groups.get(), REFDATA_UNIT_TYPES, frequencyUnits_.put_void());
  if (FAILED(hr)) return hr;
  if (!frequencyUnits_) return E_FAIL;

  // 2. Ancestors and link sources.
  if (FAILED(hr = container_->FindSubParent(&signal_, &CLSID_MachineNode, nullptr, &machine_))) return hr;
  if (FAILED(hr = container_->FindSubParent(&signal_, &CLSID_MachineModelNode, nullptr, &model_))) return hr;
  if (FAILED(hr = container_->FindSubParent(&signal_, &CLSID_ElemModelNode, nullptr, &element_))) return hr;
  OBJID elementSource = INVALID_OBJID;  // only asked for: an element without one is refused
  if (FAILED(hr = container_->GetLinkSource(&element_, &elementSource, 0))) return hr;
  if (FAILED(hr = container_->GetLinkSource(&point_, &pointSource_, 0))) return hr;
  if (FAILED(hr = container_->GetLinkSource(&signal_, &signalSource_, 0))) return hr;

  // 3. Database keys and the signal's state. The measured values name the machine's own element
  // (its sub-machine), not the element model it was linked from: the element in the machine gives
  // the key, as the container's storages give it when they write.
  if (!DatabaseKey(signalSource_, &signalKey_) || !DatabaseKey(machine_, &machineKey_) ||
      !DatabaseKey(element_, &subMachineKey_))
    return E_FAIL;
  {
    qx::ObjInfoHolder info;
    // The point's key comes from the object it is linked from, unlike the sub-machine's key, which
    // is taken from the element in the machine.
    if (container_->GetObjectsInfo(&pointSource_, 1, kKeyStateMask, info.get()) != S_OK || info->nCount == 0 ||
        !info->aTag)
      return E_FAIL;
    pointKey_ = static_cast<LONG>(info->aTag[0]);
  }
  {
    qx::ObjInfoHolder info;
    // The state is read from the signal itself, not from its link source.
    if (container_->GetObjectsInfo(&signal_, 1, kKeyStateMask, info.get()) != S_OK || info->nCount == 0 ||
        !info->aState)
      return E_FAIL;
    signalState_ = static_cast<LONG>(info->aState[0]);
  }

  // 4. The point's property object.
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = container_->OpenObject(&point_, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  if (FAILED(hr = storage->GetDataTemplate(IID_IZeltDict_PointProp, pointProp_.put_void()))) return hr;
  if (!pointProp_) return E_FAIL;

  // 5. Rotation-speed parameters.
  if (FAILED(hr = CollectRunSpeedParameters())) return hr;
  return PrepareRunSpeeds();
}

// Searches below the machine, so rotation speeds measured at its other points are found too.
// Parameters whose unit is not a frequency are left out. runSpeedParams_ and runSpeedKeys_ grow
// together and match by index.
HRESULT SignalQuery::CollectRunSpeedParameters() {
  runSpeedParams_.clear();
  runSpeedKeys_.clear();
  qx::ObjInfoHolder params;
  HRESULT hr = container_->FindSubChildren(&machine_, &CLSID_RetentionParam, nullptr, 0,
                                           F_OBJINFO_OBJID | F_OBJINFO_TAG, params.get());
  if (FAILED(hr)) return hr;
  // A machine without parameters is no error; the lists simply stay empty and LoadRunSpeedValues
  // has nothing to read.
  if (hr != S_OK || !params->aObjectId) return S_OK;
  for (DWORD i = 0; i < params->nCount; ++i) {
    const OBJID parameter = params->aObjectId[i];
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(hr = container_->OpenObject(&parameter, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
    qx::ComPtr<IParamTemplate> settings;
    if (FAILED(hr = storage->GetDataTemplate(IID_IParamTemplate, settings.put_void()))) return hr;
    const PARAMREC_tag* record = settings ? settings->GetPtr() : nullptr;
    if (!record) return E_FAIL;
    const LONG unit = record->unit_type_id;
    // A position at or past the end means that the unit is not in the list: with three units,
    // positions 0 to 2 are hits and 3 skips the parameter.
    if (frequencyUnits_->FindId(unit) >= frequencyUnits_->GetCount()) continue;
    runSpeedParams_.push_back(parameter);
    OBJID source = INVALID_OBJID;
    if (FAILED(hr = container_->GetLinkSource(&parameter, &source, 0))) return hr;
    LONG key = 0;
    if (!DatabaseKey(source, &key)) return E_FAIL;
    runSpeedKeys_.push_back(key);
    // Filed under the database key, because a value row names its parameter by setting_id and the
    // row handlers must find the unit it was stored in.
    unitOfParameter_[key] = unit;
  }
  return S_OK;
}

// The derived class chooses the interface under which the settings are opened. Later calls use
// signalSettings_ without a test, so a missing object makes the binding fail.
HRESULT SignalQuery::BindCommon(REFIID settingsIid) {
  HRESULT hr = ResolveKeys();
  if (FAILED(hr)) return hr;
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = container_->OpenObject(&signal_, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  if (FAILED(hr = storage->GetDataTemplate(settingsIid, signalSettings_.put_void()))) return hr;
  return signalSettings_ ? S_OK : E_FAIL;
}

HRESULT SignalQuery::GetSignalSettings(IUnknown** out) {
  if (!out) return E_POINTER;
  if (!signalSettings_) return E_UNEXPECTED;
  return signalSettings_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

HRESULT SignalQuery::GetSignalState(LONG* out) {
  // The signal's own state counts while the window reaches the latest measurement; for an earlier
  // window the answer is 0. ListMeasurements updates the flag when a time window applies.
  if (!out) return E_POINTER;
  *out = windowAtLatest_ ? signalState_ : 0;
  return S_OK;
}

HRESULT SignalQuery::SetSamples(IZeltDict_DataArrayRaw* array, const Blob& bytes) {
  // Four bytes make one sample: 4096 bytes are 1024 samples. ReadBlob has already refused sizes
  // that are not a multiple of four.
  const LONG count = static_cast<LONG>(bytes.size() / 4);
  // The array copies the bytes itself: an aligned buffer is handed over as it is.
  if (reinterpret_cast<uintptr_t>(bytes.data()) % alignof(float) == 0)
    return array->SetDataFloat(count, reinterpret_cast<const float*>(bytes.data()));
  // A float must not be read through a misaligned pointer, so the bytes are first copied into a
  // vector of floats.
  std::vector<float> samples(static_cast<size_t>(count));
  std::memcpy(samples.data(), bytes.data(), static_cast<size_t>(count) * 4);
  return array->SetDataFloat(count, samples.data());
}

// The data set allocates the buffer and the Blob owns it from then on, so it is freed on every way
// out of a row handler.
SignalQuery::Blob::~Blob() {
  if (buffer.pData) CoTaskMemFree(buffer.pData);
}

HRESULT SignalQuery::ReadBlob(Statement& row, const char16_t* column, Blob& bytes) {
  if (!row.dataSet()) return E_UNEXPECTED;
  HRESULT hr = row.dataSet()->GetAsBinary(column, &bytes.buffer);
  if (FAILED(hr)) return hr;
  // The bytes are taken as 4-byte values. A length of 10 leaves a remainder of 2 and is refused,
  // while an empty value passes.
  return bytes.size() % 4 == 0 ? S_OK : kInvalidData;
}

// Wraps the number in a scalar object, lets the mathematics library convert that and reads the
// result back. The input is passed by value and *out is written last, so a caller may name the
// same variable for both and keeps its old value on failure.
HRESULT SignalQuery::ConvertValue(float value, LONG from, LONG to, float* out) const {
  qx::ComPtr<IFloatScalar> scalar;
  HRESULT hr = Create(CLSID_FloatScalar, scalar);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = scalar->SetValue(value))) return hr;
  if (!context_.math) return E_UNEXPECTED;
  qx::ComPtr<IUnknown> converted;
  hr = context_.math->ConvertUnits(scalar.get(), from, to, converted.put(), 0);
  if (FAILED(hr)) return hr;
  if (!converted) return E_FAIL;
  qx::ComPtr<IFloatScalar> result;
  if (FAILED(hr = converted->QueryInterface(IID_IFloatScalar, result.put_void()))) return hr;
  *out = result->GetValue();
  return S_OK;
}

// If the range object cannot be set up, the window counts as not reaching the latest measurement.
bool SignalQuery::IsWindowAtLatest(const FILETIME& end) {
  qx::ComPtr<IMeasTimeRange> range;
  if (FAILED(Create(CLSID_DBInspTimeRange, range, CLSCTX_INPROC_SERVER))) return false;
  qx::ComPtr<IDBConnectableObject> connectable;
  if (FAILED(range->QueryInterface(IID_IDBConnectableObject, connectable.put_void()))) return false;
  if (FAILED(connectable->SetSource(connectionSource_.get()))) return false;
  if (FAILED(range->SetMeasPoint(pointKey_, subMachineKey_, machineKey_))) return false;
  LONGLONG latest = 0;
  // Without a latest time there is nothing newer than the window, so it counts as reaching the
  // end.
  if (range->GetMaxMeasTime(&latest) != S_OK) return true;
  // The bound is inclusive: with the latest measurement at 100, an end of 100 is still the latest
  // and 99 is not.
  return TicksOf(end) >= latest;
}

std::u16string SignalQuery::ListStatementText(bool withWindow) const {
  std::u16string sql = ListStatement();
  // Belongs to the WHERE clause and therefore comes before the order. It brings in :t1 and :t2,
  // which must then be bound as well.
  if (withWindow) sql += u" AND ( me.event_time >=:t1)  AND ( me.event_time <=:t2) ";
  sql += kListOrder;
  return sql;
}

// Two keys give "... IN( :k0, :k1 ) ) AND ...". The count must equal the number of keys bound
// afterwards.
std::u16string SignalQuery::DataStatementText(size_t count) const {
  std::u16string sql = DataStatementHead();
  sql += Markers(u'k', count);
  sql += DataStatementTail();
  return sql;
}

std::u16string SignalQuery::SyncStatementText(size_t count) const {
  std::u16string sql = kSyncHead;
  sql += Markers(u'k', count);
  sql += kSyncTail;
  return sql;
}

std::u16string SignalQuery::RunSpeedStatementText(size_t count, bool withWindow) const {
  std::u16string sql = kRunSpeedHead;
  sql += Markers(u'k', count);
  sql += kRunSpeedMiddle;
  sql += u" IN(";
  // Two marker families stand side by side: k for the events of the current block and s for the
  // settings, which are listed in full in each block.
  sql += Markers(u's', runSpeedKeys_.size());
  sql += u") ) ";
  if (withWindow) sql += u" AND ( me.event_time >=:t1) AND ( me.event_time <=:t2)";
  return sql;
}

// The map selects one of three ways. Without a map the list takes every row. An empty map is
// filled with the events found, and the rows are listed too. A map that already has entries is a
// filter: it is left unchanged, and rows of events it lacks are dropped. Passing one map to two
// queries in turn therefore limits the second list to events the first one found.
HRESULT SignalQuery::ListMeasurements(IZeltCommon_ObjectRefArray** out,
                                      std::map<LONG, qx::ComPtr<IZeltDict_DataAttributes>>* shared) {
  if (!out) return E_POINTER;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = Create(CLSID_ObjectRefArray, list);
  if (FAILED(hr)) return hr;
  eventTimes_.clear();
  // Decided before the first row is read. Otherwise the first entry put into an empty map would
  // turn the remaining rows over to filtering.
  const bool filter = shared && !shared->empty();

  const qx::dao::TimeWindow window = qx::dao::ReadTimeWindow(container_);
  if (window.applies) windowAtLatest_ = IsWindowAtLatest(window.end);
  // Two objects per row: their class factories are looked up once.
  qx::ComPtr<IClassFactory> attributesClass, commentClass;
  if (FAILED(hr = CoGetClassObject(CLSID_DataAttributes, CLSCTX_SERVER, nullptr, IID_IClassFactory,
                                   attributesClass.put_void())))
    return hr;
  if (FAILED(hr = CoGetClassObject(CLSID_IntEnum, CLSCTX_SERVER, nullptr, IID_IClassFactory, commentClass.put_void())))
    return hr;

  Statement st;
  if (FAILED(hr = st.begin(connection_.get(), Statement::Access::Read))) return hr;
  const std::u16string sql = ListStatementText(window.applies);
  noteStatement(sql);
  if (FAILED(hr = st.prepare(sql))) return hr;
  st.bindLong(u"p1", subMachineKey_);
  st.bindLong(u"p2", machineKey_);
  st.bindLong(u"p3", pointKey_);
  st.bindLong(u"p4", signalKey_);
  // The markers :t1 and :t2 exist only when the statement was built with a window.
  if (window.applies) {
    st.bindTime(u"t1", window.start);
    st.bindTime(u"t2", window.end);
  }
  if (FAILED(hr = st.open())) return hr;
  bool hasRow = false;
  if (FAILED(hr = st.atFirstRow(&hasRow))) return hr;
  while (hasRow) {
    qx::ComPtr<IZeltDict_DataAttributes> attributes;
    if (FAILED(hr = attributesClass->CreateInstance(nullptr, IID_IZeltDict_DataAttributes, attributes.put_void())))
      return hr;
    qx::ComPtr<IIntEnum> comment;
    if (FAILED(hr = commentClass->CreateInstance(nullptr, IID_IIntEnum, comment.put_void()))) return hr;
    if (!attributes || !comment) return E_NOINTERFACE;
    FILETIME time{};
    LONG eventKey = 0, dataKey = 0;
    std::u16string text;
    st.getTime(u"measure_time", &time);
    st.getLong(u"machine_event_id", &eventKey);
    st.getLong(u"data_id", &dataKey);
    st.text(u"comment", text);
    // A later row of the same event overwrites the time. Rows come newest first, so an event with
    // several rows ends up with its oldest time.
    eventTimes_[eventKey] = TicksOf(time);
    attributes->put_DataTime(qx::dao::OleDateOf(time));
    attributes->put_EventId(eventKey);
    attributes->put_ContextId(pointKey_);
    attributes->put_DataId(dataKey);
    // The comment text travels as the description of an IntEnum object, which is attached to the
    // row as its user data.
    comment->SetDescription(reinterpret_cast<LPWSTR>(text.data()));
    qx::ComPtr<IDispatch> commentDispatch;
    if (SUCCEEDED(comment->QueryInterface(IID_IDispatch, commentDispatch.put_void())))
      attributes->put_UserData(commentDispatch.get());
    if (!shared) {
      list->Add(attributes.get());
    } else if (filter) {
      if (shared->count(eventKey)) list->Add(attributes.get());
    } else {
      qx::ComPtr<IZeltDict_DataAttributes> asAttributes;
      if (FAILED(hr = attributes->QueryInterface(IID_IZeltDict_DataAttributes, asAttributes.put_void()))) return hr;
      // emplace does not replace an entry, so the map keeps the first row of an event that has
      // several, while the list receives them all.
      shared->emplace(eventKey, asAttributes);
      list->Add(attributes.get());
    }
    if (FAILED(hr = st.next(&hasRow))) return hr;
  }
  // Handed out after the last row was read; an error on the way returns without giving the caller
  // a partial list.
  return list->QueryInterface(IID_IZeltCommon_ObjectRefArray, reinterpret_cast<void**>(out));
}

// Splits the keys into blocks and runs one statement for each. With a limit of 100, 250 keys would
// make blocks of 100, 100 and 50. The callbacks supply the text for a block's size, the bindings
// besides the keys, and the handling of a row. No keys means no statement and S_OK.
HRESULT SignalQuery::RunKeyed(const std::vector<LONG>& keys, const std::function<std::u16string(size_t)>& text,
                              const std::function<HRESULT(Statement&)>& bind,
                              const std::function<HRESULT(Statement&)>& row) {
  for (size_t first = 0; first < keys.size(); first += kKeysPerStatement) {
    const size_t count = std::min(kKeysPerStatement, keys.size() - first);
    Statement st;
    HRESULT hr = st.begin(connection_.get(), Statement::Access::Read);
    if (FAILED(hr)) return hr;
    const std::u16string sql = text(count);
    noteStatement(sql);
    if (FAILED(hr = st.prepare(sql))) return hr;
    // Marker numbers start at 0 again in each block, while the keys continue at first: with first
    // 100, k0 takes keys[100].
    for (size_t i = 0; i < count; ++i)
      if (FAILED(hr = st.bindLong(MarkerName(u'k', i).c_str(), keys[first + i]))) return hr;
    // LoadSync passes no bind callback, as its statement has no markers besides the keys.
    if (bind && FAILED(hr = bind(st))) return hr;
    if (FAILED(hr = st.open())) return hr;
    bool hasRow = false;
    if (FAILED(hr = st.atFirstRow(&hasRow))) return hr;
    while (hasRow) {
      hr = row(st);
      if (FAILED(hr)) return hr;
      // S_FALSE ends the whole read, including blocks not yet started. A handler that wants
      // further rows must therefore return S_OK and not pass on another call's S_FALSE.
      if (hr == S_FALSE) return S_OK;  // the handler has what it needs
      if (FAILED(hr = st.next(&hasRow))) return hr;
    }
  }
  return S_OK;
}

HRESULT SignalQuery::LoadData(const std::vector<LONG>& eventKeys, IUnknown** out) {
  // Both are filled anew while rows are read: dataToEvent_ by the data rows here, and syncCount_
  // by the LoadSync that follows.
  syncCount_ = 0;
  dataToEvent_.clear();
  const qx::dao::TimeWindow window = qx::dao::ReadTimeWindow(container_);
  HRESULT hr = RunKeyed(
      eventKeys,
      [&](size_t count) {
        std::u16string sql = DataStatementText(count);
        qx::dao::AppendTimeCondition(sql, window, u"me.event_time");
        return sql;
      },
      [&](Statement& st) {
        st.bindLong(u"p2", subMachineKey_);
        st.bindLong(u"p3", machineKey_);
        st.bindLong(u"p4", pointKey_);
        st.bindLong(u"p5", signalKey_);
        // Uses the same window the statement text was built with, so markers and bound values
        // agree.
        qx::dao::BindTimeWindow(st.dataSet(), window);
        return S_OK;
      },
      [&](Statement& st) { return OnDataRow(st); });
  if (FAILED(hr)) return hr;
  // Without a result the code is still S_OK and *out is not written, so callers that need data
  // must test their pointer.
  if (result_ && out) return result_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  return S_OK;
}

// Must follow LoadData: the keys asked for here are the data keys its rows left in dataToEvent_.
HRESULT SignalQuery::LoadSync() {
  std::vector<LONG> dataKeys;
  for (const auto& [dataKey, event] : dataToEvent_) dataKeys.push_back(dataKey);
  return RunKeyed(
      dataKeys, [&](size_t count) { return SyncStatementText(count); }, nullptr,
      [&](Statement& st) { return OnSyncRow(st); });
}

HRESULT SignalQuery::LoadRunSpeedValues(const std::vector<LONG>& eventKeys) {
  // Without settings the statement would contain an empty IN list, which is not valid SQL.
  if (runSpeedKeys_.empty()) return S_OK;
  const qx::dao::TimeWindow window = qx::dao::ReadTimeWindow(container_);
  return RunKeyed(
      eventKeys, [&](size_t count) { return RunSpeedStatementText(count, window.applies); },
      [&](Statement& st) {
        // The settings are bound again in each block, because each block has a statement of its
        // own.
        for (size_t i = 0; i < runSpeedKeys_.size(); ++i) {
          HRESULT hr = st.bindLong(MarkerName(u's', i).c_str(), runSpeedKeys_[i]);
          if (FAILED(hr)) return hr;
        }
        qx::dao::BindTimeWindow(st.dataSet(), window);
        return S_OK;
      },
      [&](Statement& st) { return OnRunSpeedRow(st); });
}

// Builds one synchronisation record from the current row. The caller passes the time precision it
// has already read and the class context in which the record is created.
HRESULT SignalQuery::RunSyncRecord(Statement& row, LONG timePrecision, qx::ComPtr<IZeltDict_SynhroWave_Data>& record,
                                   DWORD context) {
  LONG pointNumber = 0;
  HRESULT hr = row.getLong(u"point_number", &pointNumber);
  if (FAILED(hr)) return hr;
  Blob bytes;
  if (FAILED(hr = ReadBlob(row, u"data", bytes))) return hr;
  if (FAILED(hr = Create(CLSID_SyncroWave_Data, record, context))) return hr;
  qx::ComPtr<IIntArray> values;
  if (FAILED(hr = Create(CLSID_IntArray, values))) return hr;
  record->put_Resolution(timePrecision);
  record->put_TachoNum(pointNumber);
  const ULONG count = static_cast<ULONG>(bytes.size() / 4);
  // An empty value skips the allocation and the copy; the record then gets an array without
  // entries.
  if (count) {
    if (FAILED(hr = values->Alloc(count))) return hr;
    std::memcpy(values->Ary(), bytes.data(), bytes.size());
  }
  qx::ComPtr<IOLEIntArray> ole;
  if (FAILED(hr = values->QueryInterface(IID_IOLEIntArray, ole.put_void()))) return hr;
  return record->put_Val(ole.get());
}

// ---------------------------------------------------------------------------------------------
// Single-signal and orbit variants

HRESULT SingleSignalQuery::PrepareRunSpeeds() {
  // Creates one parameter object per rotation speed at binding time and puts it both in the map by
  // setting key and in runSpeedList_. Row handlers later write values through the map, and the
  // signal that was given the list sees them.
  runSpeedParamObjects_.clear();
  HRESULT hr = Create(CLSID_ObjectRefArray, runSpeedList_);
  if (FAILED(hr)) return hr;
  for (const OBJID& parameter : runSpeedParams_) {
    OBJID source = INVALID_OBJID, point = INVALID_OBJID;
    if (FAILED(hr = container_->GetLinkSource(&parameter, &source, 0))) return hr;
    if (FAILED(hr = container_->FindSubParent(&parameter, &CLSID_PointNode, nullptr, &point))) return hr;
    qx::ComPtr<IDataStorage> pointStorage;
    if (FAILED(hr = container_->OpenObject(&point, nullptr, IID_IDataStorage, pointStorage.put_void(), 0))) return hr;
    LONG key = 0;
    if (!DatabaseKey(source, &key)) return E_FAIL;

    qx::ComPtr<IDataStorage> storage;
    if (FAILED(hr = container_->OpenObject(&parameter, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
    qx::ComPtr<IZeltDict_ParamProp> props;
    if (FAILED(hr = storage->GetDataTemplate(IID_IZeltDict_ParamProp, props.put_void()))) return hr;
    if (!props) return E_FAIL;
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    if (FAILED(hr = props->get_UnitType(unit.put()))) return hr;
    ULONG unitValue = 0;
    if (unit) unit->OLE_GetValue(&unitValue);
    // A target unit of 0 leaves the units alone. Otherwise the properties are switched to the
    // target, so that they agree with the values OnRunSpeedRow converts.
    if (targetUnit_ != 0 && static_cast<LONG>(unitValue) != targetUnit_) {
      qx::ComPtr<IEN_UNIT_TYPES> target;
      if (FAILED(hr = Create(CLSID_EN_UNIT_TYPES, target, CLSCTX_ALL))) return hr;
      if (FAILED(hr = target->OLE_SetValue(static_cast<ULONG>(targetUnit_)))) return hr;
      if (FAILED(hr = props->put_UnitType(target.get()))) return hr;
    }

    qx::ComPtr<IZeltDict_Parameter> object;
    if (FAILED(hr = Create(CLSID_Parameter, object))) return hr;
    runSpeedParamObjects_[key] = object;
    qx::ComPtr<IZeltDict_PointProp> pointProps;
    if (FAILED(hr = pointStorage->GetDataTemplate(IID_IZeltDict_PointProp, pointProps.put_void()))) return hr;
    qx::ComPtr<IDispatch> asDispatch;
    // The point is optional: if its properties cannot be had as a dispatch object, the parameter
    // is listed without them.
    if (pointProps && SUCCEEDED(pointProps->QueryInterface(IID_IDispatch, asDispatch.put_void())))
      if (FAILED(hr = object->put_Point(asDispatch.get()))) return hr;
    asDispatch.reset();
    if (FAILED(hr = props->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
    if (FAILED(hr = object->put_ParamProperties(asDispatch.get()))) return hr;
    if (FAILED(hr = runSpeedList_->Add(object.get()))) return hr;
  }
  return S_OK;
}

HRESULT SingleSignalQuery::OnDataRow(Statement& row) {
  // The first row by data key: the same row on every backend, whatever order the rows come in.
  LONG eventKey = 0, dataKey = 0;
  row.getLong(u"data_id", &dataKey);
  // Of rows with the data keys 7, 5 and 9, the first is taken, 5 replaces it and 9 is skipped. The
  // comparison also holds across statement blocks, as result_ lives on between them.
  if (result_ && dataKey >= firstDataKey_) return S_OK;
  qx::ComPtr<IZeltDict_DataArrayRaw> array;
  HRESULT hr = Create(CLSID_DataArray, array);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltDict_DataAttributes> attributes;
  if (FAILED(hr = Create(CLSID_DataAttributes, attributes))) return hr;
  Blob bytes;
  if (FAILED(hr = ReadBlob(row, u"data", bytes))) return hr;
  FILETIME time{};
  row.getTime(u"measure_time", &time);
  row.getLong(u"machine_event_id", &eventKey);
  // Only the row kept so far may remain here, or LoadSync would also read records of a row that
  // was replaced.
  dataToEvent_.clear();
  dataToEvent_[dataKey] = eventKey;
  firstDataKey_ = dataKey;
  attributes->put_DataTime(qx::dao::OleDateOf(time));
  attributes->put_EventId(eventKey);
  attributes->put_DataId(dataKey);
  attributes->put_ContextId(pointKey_);
  const LONG count = static_cast<LONG>(bytes.size() / 4);
  // An empty value leaves the array without samples but still yields a result with its attributes.
  if (count && FAILED(hr = SetSamples(array.get(), bytes))) return hr;
  qx::ComPtr<IDispatch> asDispatch;
  if (FAILED(hr = attributes->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
  if (FAILED(hr = array->put_Attributes(asDispatch.get()))) return hr;
  result_.reset();
  return array->QueryInterface(IID_IUnknown, result_.put_void());
}

HRESULT SingleSignalQuery::OnSyncRow(Statement& row) {
  LONG count = 0, precision = 0, revolutions = 0;
  HRESULT hr;
  if (FAILED(hr = row.getLong(u"count", &count))) return hr;
  if (FAILED(hr = row.getLong(u"time_precision", &precision))) return hr;
  if (FAILED(hr = row.getLong(u"rev_number", &revolutions))) return hr;
  // A row with precision 0 is passed over and takes up no slot.
  if (precision == 0) return S_OK;
  // Keeps the index within the three slots 0 to 2; S_FALSE tells RunKeyed to stop.
  if (syncCount_ >= 3) return S_FALSE;
  if (FAILED(hr = RunSyncRecord(row, precision, syncItems_[syncCount_], CLSCTX_ALL))) return hr;
  ++syncCount_;
  // After the third record the count is 3 and the read ends early.
  return syncCount_ > 2 ? S_FALSE : S_OK;
}

HRESULT SingleSignalQuery::OnRunSpeedRow(Statement& row) {
  float value = 0;
  LONG setting = 0;
  HRESULT hr;
  if (FAILED(hr = row.getFloat(u"data", &value))) return hr;
  if (FAILED(hr = row.getLong(u"setting_id", &setting))) return hr;
  auto unit = unitOfParameter_.find(setting);
  // The value is brought to the target unit only if one is set, the stored unit is known and the
  // two differ.
  if (targetUnit_ != 0 && unit != unitOfParameter_.end() && unit->second != targetUnit_)
    if (FAILED(hr = ConvertValue(value, unit->second, targetUnit_, &value))) return hr;
  auto object = runSpeedParamObjects_.find(setting);
  // Several rows for one setting write to the same object, so the last one read stays.
  if (object != runSpeedParamObjects_.end()) object->second->put_ParamData(value);
  return S_OK;
}

HRESULT SingleSignalQuery::Reset() {
  result_.reset();
  // The objects keep their point and properties from the binding and lose just their values; an
  // event without a row for a parameter would otherwise show the previous event's speed.
  for (auto& [key, object] : runSpeedParamObjects_) object->ClearData();
  return S_OK;
}

HRESULT SingleSignalQuery::LoadSignalData(const std::vector<LONG>& eventKeys, qx::ComPtr<IDispatch>& data) {
  data.reset();
  // OnDataRow compares data keys with the row held in result_. Left over from an earlier request,
  // that row could win over the new event's data.
  result_.reset();
  qx::ComPtr<IUnknown> loaded;
  HRESULT hr = LoadData(eventKeys, loaded.put());
  if (FAILED(hr)) return hr;
  if (!loaded) return E_FAIL;  // no data row of the event in the window
  return loaded->QueryInterface(IID_IDispatch, data.put_void());
}

HRESULT WaveQuery::Bind() { return BindCommon(IID_IZeltDict_WaveProp2); }

// The wave gets its point and settings first, then the samples, then synchronisation, which needs
// the data key of the row just read, and finally the rotation speeds.
HRESULT WaveQuery::BuildSignals(const std::vector<LONG>& eventKeys, IUnknown** out) {
  if (!out) return E_POINTER;
  // An event may fill fewer than three slots, so records of the previous event are removed first.
  for (auto& item : syncItems_) item.reset();
  qx::ComPtr<IZeltDict_Wave2> wave;
  HRESULT hr = Create(CLSID_Wave, wave);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IDispatch> asDispatch;
  if (FAILED(hr = pointProp_->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
  if (FAILED(hr = wave->put_Point(asDispatch.get()))) return hr;
  asDispatch.reset();
  if (FAILED(hr = signalSettings_->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
  if (FAILED(hr = wave->put_WaveProperties(asDispatch.get()))) return hr;
  qx::ComPtr<IDispatch> data;
  if (FAILED(hr = LoadSignalData(eventKeys, data))) return hr;
  if (FAILED(hr = wave->put_WaveData(data.get()))) return hr;
  if (FAILED(hr = LoadSync())) return hr;
  // Slots 0 to 2 go to the wave's positions 1 to 3; empty ones are left out.
  for (LONG i = 0; i < 3; ++i) {
    if (!syncItems_[i]) continue;
    asDispatch.reset();
    if (FAILED(hr = syncItems_[i]->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
    if (FAILED(hr = wave->put_SyncData(i + 1, asDispatch.get()))) return hr;
  }
  // Writes the values into the parameter objects that runSpeedList_ already holds, so the list can
  // be handed over right afterwards.
  if (FAILED(hr = LoadRunSpeedValues(eventKeys))) return hr;
  asDispatch.reset();
  if (FAILED(hr = runSpeedList_->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
  if (FAILED(hr = wave->put_RunSpeedsData(asDispatch.get()))) return hr;
  return wave->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

const char16_t* WaveQuery::ListStatement() const { return kWaveList; }
const char16_t* WaveQuery::DataStatementHead() const { return kWaveDataHead; }
const char16_t* WaveQuery::DataStatementTail() const { return kWaveDataTail; }

HRESULT SpectrumQuery::Bind() { return BindCommon(IID_IZeltDict_SpectrumProp); }

// Runs like the wave's counterpart but without synchronisation, for which a spectrum has no step
// here.
HRESULT SpectrumQuery::BuildSignals(const std::vector<LONG>& eventKeys, IUnknown** out) {
  if (!out) return E_POINTER;
  qx::ComPtr<IZeltDict_Spectrum2> spectrum;
  HRESULT hr = Create(CLSID_Spectrum, spectrum);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IDispatch> asDispatch;
  if (FAILED(hr = pointProp_->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
  if (FAILED(hr = spectrum->put_Point(asDispatch.get()))) return hr;
  asDispatch.reset();
  if (FAILED(hr = signalSettings_->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
  if (FAILED(hr = spectrum->put_SpectrumProperties(asDispatch.get()))) return hr;
  qx::ComPtr<IDispatch> data;
  if (FAILED(hr = LoadSignalData(eventKeys, data))) return hr;
  if (FAILED(hr = spectrum->put_SpectrumData(data.get()))) return hr;
  if (FAILED(hr = LoadRunSpeedValues(eventKeys))) return hr;
  asDispatch.reset();
  if (FAILED(hr = runSpeedList_->QueryInterface(IID_IDispatch, asDispatch.put_void()))) return hr;
  if (FAILED(hr = spectrum->put_RunSpeedsData(asDispatch.get()))) return hr;
  return spectrum->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

const char16_t* SpectrumQuery::ListStatement() const { return kSpectrumList; }
const char16_t* SpectrumQuery::DataStatementHead() const { return kSpectrumDataHead; }
const char16_t* SpectrumQuery::DataStatementTail() const { return kSpectrumDataTail; }

HRESULT OrbitChannelQuery::Bind() {
  // Must be set before the binding, because PrepareRunSpeeds already adjusts the parameters' units
  // to it.
  targetUnit_ = kUnitHz;
  return WaveQuery::Bind();
}

// Loads one event without building a wave: the samples go to the caller, while the synchronisation
// records and rotation speeds stay in the members.
HRESULT OrbitChannelQuery::LoadChannel(LONG eventKey, qx::ComPtr<IDispatch>& data) {
  for (auto& item : syncItems_) item.reset();
  const std::vector<LONG> keys{eventKey};
  HRESULT hr = LoadSignalData(keys, data);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = LoadSync())) return hr;
  return LoadRunSpeedValues(keys);
}

// Reads the samples alone. The slots are emptied so that no synchronisation record of an earlier
// event remains beside them.
HRESULT OrbitChannelQuery::LoadSamples(LONG eventKey, qx::ComPtr<IDispatch>& data) {
  for (auto& item : syncItems_) item.reset();
  return LoadSignalData(std::vector<LONG>{eventKey}, data);
}

// ---------------------------------------------------------------------------------------------
// List variants

HRESULT SignalListQuery::PrepareRunSpeeds() {
  // These maps tie setting keys, point numbers, point keys and sub-machine keys together. Value
  // rows arrive with a setting key, while the objects handed out are identified by point number.
  pointNumberOfSetting_.clear();
  settingOfPointNumber_.clear();
  pointKeyOfNumber_.clear();
  subMachineOfNumber_.clear();
  HRESULT hr = Create(CLSID_ObjectRefArray, runSpeedProps_);
  if (FAILED(hr)) return hr;
  for (const OBJID& parameter : runSpeedParams_) {
    OBJID source = INVALID_OBJID, point = INVALID_OBJID, pointSource = INVALID_OBJID, element = INVALID_OBJID;
    if (FAILED(hr = container_->GetLinkSource(&parameter, &source, 0))) return hr;
    if (FAILED(hr = container_->FindSubParent(&parameter, &CLSID_PointNode, nullptr, &point))) return hr;
    if (FAILED(hr = container_->GetLinkSource(&point, &pointSource, 0))) return hr;
    LONG pointKey = 0, subMachineKey = 0, settingKey = 0;
    if (!DatabaseKey(pointSource, &pointKey)) return E_FAIL;
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(hr = container_->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
    if (FAILED(hr = container_->FindSubParent(&point, &CLSID_ElemModelNode, nullptr, &element))) return hr;
    // As in ResolveKeys, the sub-machine's key comes from the element in the machine, and the
    // setting's key from the parameter's link source.
    if (!DatabaseKey(element, &subMachineKey) || !DatabaseKey(source, &settingKey)) return E_FAIL;

    qx::ComPtr<IZeltDict_PointProp> pointProps;
    if (FAILED(hr = storage->GetDataTemplate(IID_IZeltDict_PointProp, pointProps.put_void()))) return hr;
    if (!pointProps) return E_FAIL;
    qx::ComPtr<ISvo_RunSpeedProp> prop;
    if (FAILED(hr = Create(CLSID_Svo_RunSpeedProp, prop))) return hr;
    qx::ComPtr<IZeltDict_Description> description;
    if (FAILED(hr = pointProps->get_Description(description.put()))) return hr;
    LONG pointNumber = 0;
    if (FAILED(hr = pointProps->get_PointNumber(&pointNumber))) return hr;

    pointNumberOfSetting_[settingKey] = pointNumber;
    // If two parameters belong to points with the same number, the later one stays in the maps by
    // number; pointNumberOfSetting_ still holds both.
    settingOfPointNumber_[pointNumber] = settingKey;
    pointKeyOfNumber_[pointNumber] = pointKey;
    subMachineOfNumber_[pointNumber] = subMachineKey;
    if (description) {
      // OnRunSpeedRow puts the same number on each speed, so a speed can be matched to its
      // description.
      description->put_Ident(pointNumber);
      if (FAILED(hr = prop->put_Description(description.get()))) return hr;
    }
    if (FAILED(hr = runSpeedProps_->Add(prop.get()))) return hr;
  }
  return S_OK;
}

HRESULT SignalListQuery::GetRunSpeedProps(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Before the binding there is no list: the code is S_OK and *out stays null.
  if (runSpeedProps_) runSpeedProps_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  return S_OK;
}

// Gives an event's data object and creates it on first use, whichever kind of row asks first. A
// new object joins the result list at once, with an empty speed array and its synchronisation
// counter at 1, so later rows fill an object that is already listed.
HRESULT SignalListQuery::SignalDataFor(LONG eventKey, qx::ComPtr<ISgnView_SignalData>& out) {
  auto it = signalData_.find(eventKey);
  if (it != signalData_.end()) {
    out = it->second;
    return S_OK;
  }
  qx::ComPtr<ISgnView_SignalData> data;
  HRESULT hr = Create(CLSID_SgnView_SignalData, data);
  if (FAILED(hr)) return hr;
  data->put_Ident(eventKey);
  signalData_[eventKey] = data;
  if (resultList_) resultList_->Add(data.get());
  qx::ComPtr<IZeltCommon_ObjectRefArray> speeds;
  if (FAILED(hr = Create(CLSID_ObjectRefArray, speeds))) return hr;
  runSpeedArrays_[eventKey] = speeds;
  hr = data->putref_RunSpeeds(speeds.get());
  if (SUCCEEDED(hr)) nextSyncChannel_[eventKey] = 1;
  out = data;
  return hr;
}

HRESULT SignalListQuery::OnDataRow(Statement& row) {
  LONG eventKey = 0, dataKey = 0;
  row.getLong(u"machine_event_id", &eventKey);
  row.getLong(u"data_id", &dataKey);
  // Recorded for rows that are then skipped as well, so LoadSync asks for the records of every
  // data row of an event.
  dataToEvent_[dataKey] = eventKey;
  // The last row of an event by data key: the same row on every backend.
  auto kept = lastDataKey_.find(eventKey);
  // Here the largest key wins: of 5, 9 and 7, the 9 replaces the 5 and the 7 is skipped.
  if (kept != lastDataKey_.end() && kept->second > dataKey) return S_OK;
  lastDataKey_[eventKey] = dataKey;
  Blob bytes;
  HRESULT hr = ReadBlob(row, u"data", bytes);
  if (FAILED(hr)) return hr;
  qx::ComPtr<ISgnView_SignalData> data;
  if (FAILED(hr = SignalDataFor(eventKey, data))) return hr;
  qx::ComPtr<IFloatArray> samples;
  if (FAILED(hr = Create(CLSID_FloatArray, samples))) return hr;
  const ULONG count = static_cast<ULONG>(bytes.size() / 4);
  // Allocated for an empty value too, so the event still gets an array, with no samples in it.
  if (FAILED(hr = samples->Alloc(count))) return hr;
  if (count) std::memcpy(samples->Ary(), bytes.data(), bytes.size());
  qx::ComPtr<IOLEFloatArray> ole;
  if (FAILED(hr = samples->QueryInterface(IID_IOLEFloatArray, ole.put_void()))) return hr;
  hr = data->putref_Data(ole.get());
  // Other success codes become S_OK, because S_FALSE would make RunKeyed stop after this row.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT SignalListQuery::OnSyncRow(Statement& row) {
  LONG count = 0, precision = 0, revolutions = 0, dataKey = 0;
  HRESULT hr;
  if (FAILED(hr = row.getLong(u"count", &count))) return hr;
  if (FAILED(hr = row.getLong(u"time_precision", &precision))) return hr;
  if (FAILED(hr = row.getLong(u"rev_number", &revolutions))) return hr;
  if (FAILED(hr = row.getLong(u"data_id", &dataKey))) return hr;
  auto event = dataToEvent_.find(dataKey);
  // Rows without a precision, or whose data key belongs to no loaded event, take no channel.
  if (precision == 0 || event == dataToEvent_.end()) return S_OK;
  qx::ComPtr<IZeltDict_SynhroWave_Data> record;
  if (FAILED(hr = RunSyncRecord(row, precision, record, CLSCTX_SERVER))) return hr;
  qx::ComPtr<ISgnView_SignalData> data;
  if (FAILED(hr = SignalDataFor(event->second, data))) return hr;
  LONG& channel = nextSyncChannel_[event->second];
  // The first three usable records of an event go to channels 1, 2 and 3. Further ones are counted
  // but not stored, and reading continues because other events may follow.
  if (channel <= 3 && FAILED(hr = data->put_Synchro(channel, record.get()))) return hr;
  ++channel;
  return S_OK;
}

HRESULT SignalListQuery::OnRunSpeedRow(Statement& row) {
  float value = 0;
  LONG setting = 0, eventKey = 0;
  HRESULT hr;
  if (FAILED(hr = row.getFloat(u"data", &value))) return hr;
  if (FAILED(hr = row.getLong(u"setting_id", &setting))) return hr;
  if (FAILED(hr = row.getLong(u"MACHINE_EVENT_ID", &eventKey))) return hr;
  auto unit = unitOfParameter_.find(setting);
  // List speeds are given in hertz, so values stored in another known unit are converted.
  if (unit != unitOfParameter_.end() && unit->second != kUnitHz)
    if (FAILED(hr = ConvertValue(value, unit->second, kUnitHz, &value))) return hr;
  qx::ComPtr<ISvo_RunSpeed> speed;
  if (FAILED(hr = Create(CLSID_Svo_RunSpeed, speed))) return hr;
  qx::ComPtr<ISgnView_SignalData> data;
  // Runs before the setting is looked up and so guarantees the entry in runSpeedArrays_ used
  // below. An event that has speeds but no data row is listed too.
  if (FAILED(hr = SignalDataFor(eventKey, data))) return hr;
  auto number = pointNumberOfSetting_.find(setting);
  if (number == pointNumberOfSetting_.end()) return S_OK;
  speed->put_Ident(number->second);
  speed->put_RunSpeed(value);
  runSpeedArrays_[eventKey]->Add(speed.get());
  return S_OK;
}

HRESULT SignalListQuery::Reset() {
  // The maps have to be emptied together with the list: an event still found in signalData_ would
  // be reused by SignalDataFor and not be added to the new list.
  signalData_.clear();
  lastDataKey_.clear();
  runSpeedArrays_.clear();
  nextSyncChannel_.clear();
  resultList_.reset();
  result_.reset();
  HRESULT hr = Create(CLSID_ObjectRefArray, resultList_);
  if (FAILED(hr)) return hr;
  // result_ is the same list under its basic interface, so LoadData has something to hand out even
  // when no row was found.
  return resultList_->QueryInterface(IID_IUnknown, result_.put_void());
}

HRESULT SignalListQuery::BuildSignals(const std::vector<LONG>& eventKeys, IUnknown** out) {
  if (!out) return E_POINTER;
  HRESULT hr;
  // Creates a list only if there is none. Calls without a Reset between them add to the same list.
  if (!resultList_ && FAILED(hr = Reset())) return hr;
  qx::ComPtr<IUnknown> list;
  if (FAILED(hr = LoadData(eventKeys, list.put()))) return hr;
  // The derived query decides whether synchronisation is read. Where it is, it must follow
  // LoadData, which supplies the data keys.
  if (ReadsSync() && FAILED(hr = LoadSync())) return hr;
  if (FAILED(hr = LoadRunSpeedValues(eventKeys))) return hr;
  return resultList_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

HRESULT WaveListQuery::Bind() {
  HRESULT hr = BindCommon(IID_IZeltDict_WaveProp2);
  // Creates the empty result list right after a successful binding, so the query is ready for its
  // first request.
  return FAILED(hr) ? hr : Reset();
}
const char16_t* WaveListQuery::ListStatement() const { return kWaveListOfLists; }
// Shares the data statement with the single wave; the two differ in how their row handlers keep
// the rows.
const char16_t* WaveListQuery::DataStatementHead() const { return kWaveDataHead; }
const char16_t* WaveListQuery::DataStatementTail() const { return kWaveDataTail; }

// Binds with the spectrum's settings interface and then sets up the empty result list, as the wave
// list does.
HRESULT SpectrumListQuery::Bind() {
  HRESULT hr = BindCommon(IID_IZeltDict_SpectrumProp);
  return FAILED(hr) ? hr : Reset();
}
// Uses the same list statement as the single spectrum, since the rows needed are the same.
const char16_t* SpectrumListQuery::ListStatement() const { return kSpectrumList; }
const char16_t* SpectrumListQuery::DataStatementHead() const { return kSpectrumDataHead; }
const char16_t* SpectrumListQuery::DataStatementTail() const { return kSpectrumDataTail; }

}  // namespace wavescope
