/*
 * Turns one route point held by a data collector into container objects: a point, or a
 * multi-channel node with two points, with a data object under a point for its settings and
 * measured record. SetContainer and SetObject must both have succeeded before CreateRoutePoints,
 * which otherwise returns E_FAIL. SetObject also records the kind of collector, and that kind
 * decides which interface the stored pointer is cast to. CreateRoutePoints reads the point from
 * the collector, makePoint creates a node with its direction, and storeChannel adds the data. A
 * failing step ends the operation with its own result, and objects created before it are not
 * removed here.
 */
#include "collectorpoints.h"

#include <cstring>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

namespace qxcontsup {
namespace {

// Stored sizes of the setting records copied from the collector.
constexpr size_t kWaveRecordSize = 88;
constexpr size_t kSpectrumRecordSize = 112;
// copySettings copies records by these byte counts with memcpy, so a change of either structure's
// layout must stop the build instead of copying too little or too much.
static_assert(sizeof(WAVEREC_tag) == kWaveRecordSize);
static_assert(sizeof(SPECTRUMREC_tag) == kSpectrumRecordSize);

// Texts of the default resource library naming the data objects.
constexpr UINT kTextSpectrum = 2001;
constexpr UINT kTextEnvelope = 2002;
constexpr UINT kTextWave = 2003;

// The low 24 bits; they are ORed into the flags a template already has, so bits set above them
// survive.
constexpr ULONG kAllChangeBits = 0xFFFFFF;

// The direction word of a point setting record, the name of one channel's direction.
std::u16string directionText(IODRefDataDescShortSymbol* table, LONG row) {
  // A missing table, the row -1 of an unknown direction or a row past the end gives an empty text,
  // so a point name built from it ends with the hyphen.
  if (!table || row < 0 || static_cast<ULONG>(row) >= table->GetCount()) return {};
  LPCWSTR text = table->GetDesc(static_cast<ULONG>(row));
  return text ? std::u16string(text) : std::u16string();
}

// A result of FindId that is not below the row count means the direction is not in the table, and
// becomes -1. Two unknown directions therefore compare as equal rows.
LONG directionRow(IODRefDataDescShortSymbol* table, LONG direction) {
  const ULONG row = table->FindId(direction);
  return row < table->GetCount() ? static_cast<LONG>(row) : -1;
}

// Copies the collector's setting record over the new object's template, keeping the new
// template's identities, and marks every member changed.
template <class T>
HRESULT copySettings(IDataStorage* storage, IUnknown* collectorTemplate, REFIID riid, size_t size) {
  // T is the template interface that riid identifies, and size the stored size of its record; the
  // caller has to pass a matching set, because the copy works on raw bytes.
  qx::ComPtr<T> target, source;
  HRESULT hr = storage->GetDataTemplate(riid, target.put_void());
  if (FAILED(hr)) return hr;
  if (!target) return E_FAIL;
  if (!collectorTemplate) return E_POINTER;
  if (FAILED(hr = collectorTemplate->QueryInterface(riid, source.put_void()))) return hr;
  // The new object's ids go into the source before the copy, because memcpy replaces the whole
  // target record and would otherwise bring in the collector's ids. The collector's template
  // object is itself changed by this.
  if (FAILED(hr = source->SetId(target->GetId()))) return hr;
  if (FAILED(hr = source->SetParentId(target->GetParentId()))) return hr;
  if (!target->GetPtr() || !source->GetPtr()) return E_POINTER;
  std::memcpy(target->GetPtr(), source->GetPtr(), size);
  if (FAILED(hr = target->SetChanged(target->GetChanged() | kAllChangeBits))) return hr;
  return storage->SetDataTemplate(target.get());
}

// The measured record: validity, comment, data attributes with the time, then the values.
HRESULT measuredRecord(bool wave, LONGLONG time, IUnknown* values, qx::ComPtr<IObjectSet>& set) {
  // The schemas are added in a fixed order, and the values can be assigned only after the schema
  // with their key exists.
  HRESULT hr = CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, set.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity))) return hr;
  if (FAILED(hr = set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment))) return hr;
  qx::ComPtr<IDataAttr> attr;
  if (FAILED(hr = set->QueryInterface(IID_IDataAttr, attr.put_void()))) return hr;
  DATAATTR_tag record{};
  // The time is made unsigned before it is split into two 32-bit halves, so the shift brings in no
  // sign bits. For example 0x01D0000012345678 gives the high part 0x01D00000 and the low part
  // 0x12345678.
  const auto t = static_cast<unsigned long long>(time);
  record.time.dwLowDateTime = static_cast<DWORD>(t);
  record.time.dwHighDateTime = static_cast<DWORD>(t >> 32);
  record.value2 = -1;
  record.value3 = -1;
  record.value4 = -1;
  if (FAILED(hr = attr->SetAttr(&record))) return hr;
  // The same key names the float array's schema and the target of AssignTo, which is how the
  // collector's values reach that array. A wave has an integer array, without a key, ahead of it.
  const GUID& valuesKey = wave ? IID_IDbWaveData : IID_IDbSpectrumData;
  if (wave && FAILED(hr = set->AddSchema(&CLSID_IntArray, &IID_IIntArray, nullptr))) return hr;
  if (FAILED(hr = set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &valuesKey))) return hr;
  if (!values) return E_POINTER;
  return set->AssignTo(&valuesKey, values);
}

}  // namespace

TCollectorRoutePoints::~TCollectorRoutePoints() {
  // The pointer is only cleared, not released: SetObject has already given its reference back.
  collector_ = nullptr;
  container_.reset();
}

HRESULT TCollectorRoutePoints::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateableObjectConfig)
    return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  if (riid == IID_ICollectorRoutePoints) return ReturnInterface(static_cast<ICollectorRoutePoints*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TCollectorRoutePoints::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  // The previous container is let go before the query, so a failed query leaves none set and
  // CreateRoutePoints refuses to run. A null argument is rejected earlier and keeps the previous
  // one.
  container_.reset();
  return pContainer->QueryInterface(IID_IObjectContainer, container_.put_void());
}

HRESULT TCollectorRoutePoints::SetObject(IUnknownContainerObject* pParent) {
  if (!pParent) return E_INVALIDARG;
  // Collector and kind are cleared first, so that a failure below, or an object of another class,
  // leaves no pointer of an earlier call in use.
  collector_ = nullptr;
  kind_ = 0;
  qx::ComPtr<IUnknownContainerObject> object;
  HRESULT hr = pParent->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder info;
  if (FAILED(hr = object->GetObjectInfo(F_OBJINFO_CLSID, info.get()))) return hr;
  if (info->nCount < 1 || !info->aClassId) return E_FAIL;
  const CLSID clsid = info->aClassId[0];
  const IID* riid = nullptr;
  DWORD kind = 0;
  if (clsid == CLSID_CollectorPCX25) {
    riid = &IID_ICollectorPcx25RoutePoints;
    kind = kPcx25;
  } else if (clsid == CLSID_CollectorPCX45) {
    riid = &IID_ICollectorPcx45RoutePoints;
    kind = kPcx45;
  } else {
    // Not an error for a caller testing with SUCCEEDED, yet no collector is set and
    // CreateRoutePoints will return E_FAIL.
    return S_FALSE;
  }
  IUnknown* collector = nullptr;
  hr = pParent->QueryInterface(*riid, reinterpret_cast<void**>(&collector));
  if (FAILED(hr) || !collector) return FAILED(hr) ? hr : E_NOINTERFACE;
  // The collector is the outer object: holding a reference to it would keep it alive forever.
  collector->Release();
  // Valid only while the outer object lives. The pointer is the one obtained for riid, though held
  // as IUnknown, so kind_ must be set along with it: the later static_cast relies on the two
  // matching.
  collector_ = collector;
  kind_ = kind;
  return hr;
}

HRESULT TCollectorRoutePoints::create(const OBJID& parent, LPCWSTR name, const CLSID& clsid, OBJID& made) {
  made = INVALID_OBJID;
  // The container's name rules hold for names that come from the collector: a name it refuses
  // ends the operation with its answer.
  return container_->CreateObject(&parent, name, &clsid, INVALID_GUID, &made);
}

// Only the direction is taken from the source; the other settings stay as the new point's own
// template has them, and just the direction's change bit is added. The source must not be null,
// which the callers ensure by querying it first.
HRESULT TCollectorRoutePoints::makePoint(const OBJID& parent, LPCWSTR name, IPointTemplate* source, OBJID& point) {
  HRESULT hr = create(parent, name, CLSID_PointNode, point);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = container_->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  if (!storage) return E_FAIL;
  qx::ComPtr<IPointTemplate> settings;
  if (FAILED(hr = storage->GetDataTemplate(IID_IPointTemplate, settings.put_void()))) return hr;
  if (!settings || !settings->GetPtr() || !source->GetPtr()) return E_FAIL;
  settings->GetPtr()->direction_type_id = source->GetPtr()->direction_type_id;
  if (FAILED(hr = settings->SetChanged(settings->GetChanged() | CH_POINT_direction_type_id))) return hr;
  return storage->SetDataTemplate(settings.get());
}

HRESULT TCollectorRoutePoints::storeChannel(LONG index, LONG channel, LONGLONG time, const OBJID& point,
                                            const CLSID& dataClass, UINT nameId) {
  qx::ComPtr<IUnknown> dataTemplate, values;
  // Only the PCX45 call takes a channel; for a PCX25 the argument is ignored.
  HRESULT hr = kind_ == kPcx25
                   ? static_cast<ICollectorPcx25RoutePoints*>(collector_)->GetPointData(index, dataTemplate.put(),
                                                                                        values.put())
                   : static_cast<ICollectorPcx45RoutePoints*>(collector_)->GetPointData(
                         index, channel, dataTemplate.put(), values.put());
  // S_FALSE also ends here, before anything is created. The callers test with FAILED, so they go
  // on and the point simply stays without a data object.
  if (hr != S_OK) return hr;
  // The resource text is copied into a string of its own, which gives CreateObject a terminated
  // name that outlives the temporary loader.
  const std::u16string name(TResLoader().w(nameId).view());
  OBJID data = INVALID_OBJID;
  if (FAILED(hr = create(point, name.c_str(), dataClass, data))) return hr;
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = container_->OpenObject(&data, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  if (!storage) return E_FAIL;
  // The data class decides both the settings template to copy and the layout of the measured
  // record.
  const bool wave = dataClass == CLSID_RetentionWave;
  if (wave)
    hr = copySettings<IWaveTemplate>(storage.get(), dataTemplate.get(), IID_IWaveTemplate, kWaveRecordSize);
  else if (dataClass == CLSID_RetentionSpectrum || dataClass == CLSID_RetentionEnvSpectrum)
    hr = copySettings<ISpectrumTemplate>(storage.get(), dataTemplate.get(), IID_ISpectrumTemplate,
                                         kSpectrumRecordSize);
  else
    hr = E_INVALIDARG;
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectSet> record;
  if (FAILED(hr = measuredRecord(wave, time, values.get(), record))) return hr;
  qx::ComPtr<ITrendArchive> archive;
  if (FAILED(hr = storage->QueryInterface(IID_ITrendArchive, archive.put_void()))) return hr;
  // The record is appended last, once the settings are stored and all its parts have been
  // assembled.
  return archive->AppendRecord(u"ARCH", record.get());
}

HRESULT TCollectorRoutePoints::CreateRoutePoints(LONG nIndex, const OBJID* pParent, LPCWSTR pszName) {
  if (!container_ || !collector_) return E_FAIL;
  if (!pParent) return E_POINTER;
  HRESULT hr = S_OK;
  if (kind_ == kPcx25) {
    auto* pcx25 = static_cast<ICollectorPcx25RoutePoints*>(collector_);
    LONGLONG time = 0;
    qx::ComPtr<IUnknown> pointTemplate;
    hr = pcx25->GetPointInfo(nIndex, &time, pointTemplate.put());
    // Any answer other than S_OK, S_FALSE included, is passed on before an object is made.
    if (hr != S_OK) return hr;
    qx::ComPtr<IPointTemplate> settings;
    if (!pointTemplate) return E_POINTER;
    if (FAILED(hr = pointTemplate->QueryInterface(IID_IPointTemplate, settings.put_void()))) return hr;
    OBJID point = INVALID_OBJID;
    if (FAILED(hr = makePoint(*pParent, pszName, settings.get(), point))) return hr;
    // A PCX25 point has a single channel and its data is stored as a wave.
    if (FAILED(hr = storeChannel(nIndex, 0, time, point, CLSID_RetentionWave, kTextWave))) return hr;
    return S_OK;
  }
  if (kind_ != kPcx45) return E_NOTIMPL;

  auto* pcx45 = static_cast<ICollectorPcx45RoutePoints*>(collector_);
  LONG number = 0, twoChannels = 0, measurement = 0;
  LONGLONG time = 0;
  qx::ComPtr<IUnknown> names, template0, template1;
  hr = pcx45->GetPointInfo(nIndex, &number, &twoChannels, &measurement, &time, names.put(), template0.put(),
                           template1.put());
  if (hr != S_OK) return hr;
  const CLSID* dataClass = nullptr;
  UINT nameId = 0;
  // The measurement code selects the class and the name of the data object: 1, for instance, gives
  // CLSID_RetentionSpectrum and text 2001. An unknown code is refused while the container is still
  // untouched.
  switch (measurement) {
    case 0: dataClass = &CLSID_RetentionWave, nameId = kTextWave; break;
    case 1: dataClass = &CLSID_RetentionSpectrum, nameId = kTextSpectrum; break;
    case 2: dataClass = &CLSID_RetentionEnvSpectrum, nameId = kTextEnvelope; break;
    default: return E_INVALIDARG;
  }

  if (!template0) return E_POINTER;
  qx::ComPtr<IPointTemplate> settings0;
  // With one channel the point lies directly under the parent and takes the given name; no
  // multi-channel node is made.
  if (!twoChannels) {
    if (FAILED(hr = template0->QueryInterface(IID_IPointTemplate, settings0.put_void()))) return hr;
    OBJID point = INVALID_OBJID;
    if (FAILED(hr = makePoint(*pParent, pszName, settings0.get(), point))) return hr;
    if (FAILED(hr = storeChannel(nIndex, 0, time, point, *dataClass, nameId))) return hr;
    return S_OK;
  }

  // The multi-channel node takes the given name, and the two points become its children under
  // names derived from it.
  OBJID multi = INVALID_OBJID;
  if (FAILED(hr = create(*pParent, pszName, CLSID_MultiChanelPointNode, multi))) return hr;
  qx::ComPtr<IPointTemplate> settings1;
  if (FAILED(hr = template0->QueryInterface(IID_IPointTemplate, settings0.put_void()))) return hr;
  if (!template1) return E_POINTER;
  if (FAILED(hr = template1->QueryInterface(IID_IPointTemplate, settings1.put_void()))) return hr;
  // Both records are read directly below for their directions, so they must exist.
  if (!settings0->GetPtr() || !settings1->GetPtr()) return E_POINTER;

  // The direction dictionary of the reference data (its interface id is that of the direction
  // table; the table answers through the reference data's common row interface).
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  if (FAILED(hr = container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()))) return hr;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()))) return hr;
  // A configured language of 0 means none is set, and the user's default is used instead.
  const LANGID configured = qx::fw::ConfiguredLanguage();
  const DWORD language = configured ? configured : qx::fw::UserDefaultLanguage();
  if (FAILED(hr = refData->QueryRefData(language, 1, nullptr, REFDATA_DIRECTION_TYPES, directions.put_void())))
    return hr;
  if (!directions) return E_FAIL;
  // Rows are kept instead of direction ids, since they serve both for the text lookup and for the
  // comparison below.
  const LONG row0 = directionRow(directions.get(), settings0->GetPtr()->direction_type_id);
  const LONG row1 = directionRow(directions.get(), settings1->GetPtr()->direction_type_id);
  const std::u16string base = pszName ? std::u16string(pszName) : std::u16string();
  std::u16string name0 = base + u"-" + directionText(directions.get(), row0);
  std::u16string name1 = base + u"-" + directionText(directions.get(), row1);
  // Points with the same direction would get the same name under one node. With the name "P1" and
  // the direction text "H" for both they become "P1-H(1)" and "P1-H(2)"; with "H" and "V" they
  // stay "P1-H" and "P1-V".
  if (row0 == row1) {
    name0 += u"(1)";
    name1 += u"(2)";
  }
  OBJID point0 = INVALID_OBJID, point1 = INVALID_OBJID;
  // Both points are made before any data is stored, so a failure in the first channel's data still
  // leaves the pair of points.
  if (FAILED(hr = makePoint(multi, name0.c_str(), settings0.get(), point0))) return hr;
  if (FAILED(hr = makePoint(multi, name1.c_str(), settings1.get(), point1))) return hr;
  if (FAILED(hr = storeChannel(nIndex, 0, time, point0, *dataClass, nameId))) return hr;
  // Channel 1 belongs to the second template's point. It is stored even when channel 0 answered
  // S_FALSE, and both share the time, data class and data name.
  if (FAILED(hr = storeChannel(nIndex, 1, time, point1, *dataClass, nameId))) return hr;
  return S_OK;
}

}  // namespace qxcontsup
