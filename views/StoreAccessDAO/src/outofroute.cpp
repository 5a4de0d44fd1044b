// The out-of-route data writer: measurements a portable collector took outside its route become
// points of an OutRoute folder below their container object, a waveform with its settings and
// its samples stored as one measurement.
#include <cstring>
#include <string>

#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdao/evdata.h"
#include "qxdao/report.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"
#include "storeaccess.h"
#include "qxdatcls/refdata.h"

using qx::dao::EvData;

namespace {

constexpr DWORD kSourceAdding = 4100;   // "DAO of recording out-of-route points [adding a point]"
constexpr DWORD kSourceWriting = 4101;  // "DAO of recording out-of-route points [recording a point data]"
enum : DWORD {
  kMsgSearchFolder = 4110,
  kMsgCreateFolder = 4111,
  kMsgMeasurement = 4112,
  kMsgMeasureData = 4113,
  kMsgCreatePoint = 4114,
  kMsgOpenPoint = 4115,
  kMsgPointSettings = 4116,
  kMsgWaveSettings = 4117,
  kMsgWaveRecording = 4118,
  kMsgPointConfig = 4119,
  kMsgWaveConfig = 4120,
  kMsgNoDirection = 4121,
  kMsgNoUnit = 4122,
  kMsgNoSamples = 4123,
  kMsgNoUpperFrequency = 4124,
  kMsgCreateWave = 4125,
  kMsgRecordObject = 4127,
  kMsgDataFormat = 4128,
  kMsgStoreWave = 4129,
  kMsgNotRoutePoint = 4130,
};
// Creation may report a used name with either this code or the next one; WriteMeasurement answers
// both by trying the next number.
constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80040050u);
constexpr HRESULT kFileExists = static_cast<HRESULT>(0x80030050u);  // STG_E_FILEALREADYEXISTS
constexpr GUID kNoGroupRoute = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
// The longest object name the container keeps, and the numbered names tried after the first.
constexpr size_t kMaxObjectName = 255;
// Counted after the plain name, so at most 1001 names are tried: the name itself, then the
// suffixes 1 to 1000.
constexpr unsigned kMaxNumberedNames = 1000;

// The keys of the measurement record's members.
const GUID kKeyIntScalar = {0x3CCE71E1, 0x12CB, 0x11D5, {0x80, 0x2B, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};
const GUID kKeyIntEnum = {0x99744103, 0xC8D2, 0x11D3, {0xAD, 0xA3, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}};
const GUID kKeySamples = {0x99744105, 0xC8D2, 0x11D3, {0xAD, 0xA3, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}};

constexpr LANGID kRussian = 1049;

// Turns a failed result into the exception that Write catches and reports. Success codes other
// than S_OK, such as S_FALSE, pass.
void Check(HRESULT hr, DWORD message) {
  if (FAILED(hr)) throw EvData(hr, message, kSourceWriting);
}
// For calls that hand out an interface: a success code with a null pointer is an error too, so the
// code after it may use the object without a test.
template <class T>
void CheckObject(HRESULT hr, const qx::ComPtr<T>& object, DWORD message) {
  Check(hr, message);
  if (!object) throw EvData(E_NOINTERFACE, message, kSourceWriting);
}
// VARIANT_TRUE is -1, not 1, so the comparison is with VARIANT_FALSE and any other value counts as
// set.
bool Flag(VARIANT_BOOL value) { return value != VARIANT_FALSE; }

// A null enumeration object reads as 0, so callers for whom a missing value matters test the
// pointer first, as is done for the direction and the unit.
LONG EnumValue(IOLEIntScalar* value) {
  ULONG v = 0;
  if (value) value->OLE_GetValue(&v);
  return static_cast<LONG>(v);
}

}  // namespace

TDataAccessObjects_OutOfRouteData_DAO::TDataAccessObjects_OutOfRouteData_DAO(IUnknown* pUnkOuter,
                                                                             const StoreAccessServerContext& context)
    : TUnknownT(pUnkOuter), context_(context) {}

// A null output pointer matches neither branch and is left to the base class, as is any interface
// not listed here.
HRESULT TDataAccessObjects_OutOfRouteData_DAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IDataAccessObjects_OutOfRouteData_DAO)
    return ReturnInterface(static_cast<IDataAccessObjects_OutOfRouteData_DAO*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Drops the queued points, written or not, and the reference objects before the base class
// finishes its own release.
void TDataAccessObjects_OutOfRouteData_DAO::FinalRelease() {
  m_entries.clear();
  m_units.reset();
  m_unitsDiff.reset();
  TUnknownT::FinalRelease();
}

// Binds the container and looks up its unit reference data. The units of an earlier container are
// dropped first, so they cannot be applied to the new one. Missing reference data is no failure
// here, because points without a waveform can be written without it.
HRESULT TDataAccessObjects_OutOfRouteData_DAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  m_units.reset();
  m_unitsDiff.reset();
  qx::ComPtr<IObjectContainerGlobals> globals;
  if (FAILED(pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals) return S_OK;
  // Without either a waveform cannot be stored in a known unit: its write then fails with 4122.
  qx::ComPtr<IQX_SystemOfUnits> system;
  if (SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, system.put_void())) && system)
    system->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, m_unitsDiff.put_void());
  qx::ComPtr<IQueryRefData> refData;
  if (SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) && refData)
    refData->QueryRefData(context_.textLocale, 1, nullptr, REFDATA_UNIT_TYPES, m_units.put_void());
  return S_OK;
}

// The members change only after the object has been resolved, so a failed call keeps the earlier
// binding.
HRESULT TDataAccessObjects_OutOfRouteData_DAO::SetObject(IUnknownContainerObject* pObject) {
  qx::ComPtr<IUnknownContainerObject> object;
  OBJID id{};
  HRESULT hr = storeaccess::BoundObject(pObject, object, id);
  if (FAILED(hr)) return hr;
  m_pObject = object.get();  // its container holds it for the object's life
  m_object = id;
  return S_OK;
}

// Counts points, not entries: two objects with three and one queued points give 4. Write removes
// points as it goes, so after a failure this is what remains, the failed point included.
size_t TDataAccessObjects_OutOfRouteData_DAO::pending() const {
  size_t n = 0;
  for (const Entry& e : m_entries) n += e.points.size();
  return n;
}

// Cuts the name to the length limit, then replaces control characters and the backslash one for
// one, so the length stays within the limit: "A\B" becomes "A_B". An empty name stays empty.
std::u16string TDataAccessObjects_OutOfRouteData_DAO::CleanPointName(std::u16string_view name) {
  std::u16string clean(name.substr(0, kMaxObjectName));
  for (char16_t& c : clean)
    if (c < 0x20 || c == 0x7F || c == u'\\') c = u'_';
  return clean;
}

// Chooses the names of the folder and the waveform once, by the context's language; anything but
// Russian gets the English ones. Write calls it before WriteEntry and WriteWave use the names.
void TDataAccessObjects_OutOfRouteData_DAO::LoadNames() {
  if (m_namesLoaded) return;
  const bool russian = context_.language == kRussian;
  m_folderName = russian ? u"\u0422\u043E\u0447\u043A\u0438 \u0432\u043D\u0435 \u043C\u0430\u0440\u0448\u0440\u0443\u0442\u0430"
                         : u"Out-of-route points";  // string 12168
  m_waveName = russian ? u"\u0412\u043E\u043B\u043D\u0430" : u"Waveform";  // string 2003
  m_namesLoaded = true;
}

// Common end of both public calls' failures: logs the error with the path of the bound object,
// which need not be the object the failing point belongs to, and returns the code that
// ReportFailure makes of it. The flag selects the source position reported.
HRESULT TDataAccessObjects_OutOfRouteData_DAO::Report(HRESULT hr, DWORD messageId, DWORD sourceId, bool adding) {
  const EvData error(hr, messageId, sourceId);
  std::u16string path;
  if (m_pContainer) {
    qx::WStringHolder text;
    m_pContainer->GetPathToSubParent(&m_object, nullptr, nullptr, text.get());
    path = text.text();
  }
  error.WriteToLog(m_pObject, path.c_str(), *context_.modules, context_.textLocale);  // its failure is ignored
  const qx::dao::SourcePosition where =
      adding ? qx::dao::SourcePosition{500, "OutOfRouteData_DAO_Impl", "TDataAccessObjects_OutOfRouteData_DAO::AddPointData"}
             : qx::dao::SourcePosition{523, "OutOfRouteData_DAO_Impl", "TDataAccessObjects_OutOfRouteData_DAO::Write"};
  return qx::dao::ReportFailure(where, error.hr, *context_.modules, context_.textLocale);
}

// Only queues the point; nothing reaches the container until Write. The type is tested here, so a
// null or foreign object is refused at once, with E_POINTER for null, and does not enter the list.
HRESULT TDataAccessObjects_OutOfRouteData_DAO::AddPointData(OBJID object, IUnknown* pRoutePoint) {
  qx::ComPtr<IZeltDict_RoutePoint> point;
  HRESULT hr = pRoutePoint ? pRoutePoint->QueryInterface(IID_IZeltDict_RoutePoint, point.put_void()) : E_POINTER;
  if (SUCCEEDED(hr) && !point) hr = E_NOINTERFACE;
  if (FAILED(hr)) return Report(hr, kMsgNotRoutePoint, kSourceAdding, true);
  // The queue holds its own reference, so the point outlives the caller's until it has been
  // written.
  qx::ComPtr<IUnknown> kept;
  pRoutePoint->QueryInterface(IID_IUnknown, kept.put_void());
  for (Entry& e : m_entries) {
    // Points for the same object share one entry, in the order they came, so the folder is looked
    // up once for the group.
    if (std::memcmp(&e.object, &object, sizeof(OBJID)) == 0) {
      e.points.push_back(kept);
      return S_OK;
    }
  }
  m_entries.push_back(Entry{object, {kept}});
  return S_OK;
}

// Works through the queue from the front and stops at the first failure, leaving the entries
// behind it untouched. Needs SetContainer first; with an empty queue it succeeds without writing.
HRESULT TDataAccessObjects_OutOfRouteData_DAO::Write() {
  if (!m_pContainer) return E_UNEXPECTED;
  LoadNames();
  try {
    // What was written leaves the list, so a second call writes only what failed.
    while (!m_entries.empty()) {
      WriteEntry(m_entries.front());
      m_entries.erase(m_entries.begin());
    }
  } catch (const EvData& error) {
    return Report(error.hr, error.messageId, kSourceWriting, false);
  }
  return S_OK;
}

// Finds or creates the object's folder, then writes its points in order. A failure leaves by
// exception, so the entry keeps the failed point and those after it.
void TDataAccessObjects_OutOfRouteData_DAO::WriteEntry(Entry& entry) {
  OBJID folder{};
  qx::ObjInfoHolder found;
  Check(m_pContainer->FindSubChildren(&entry.object, &CLSID_OutRoute, nullptr, 0, F_OBJINFO_OBJID, found.get()),
        kMsgSearchFolder);
  // The folder is recognised by its class, not by its name, so one created under the other
  // language's name is used again. Of several, the first is taken.
  if (found->nCount > 0 && found->aObjectId) {
    folder = found->aObjectId[0];
  } else {
    Check(m_pContainer->CreateObject(&entry.object, m_folderName.c_str(), &CLSID_OutRoute, kNoGroupRoute, &folder),
          kMsgCreateFolder);
  }
  while (!entry.points.empty()) {
    // An EvData already names the step that failed and passes unchanged; a bare HRESULT gets the
    // general measurement message, since Write catches EvData alone.
    try {
      WriteMeasurement(folder, entry.points.front().get());
    } catch (const EvData&) {
      throw;
    } catch (HRESULT hr) {
      throw EvData(hr, kMsgMeasurement, kSourceWriting);
    }
    // Removed only once written in full; this is what lets a repeated Write continue with the
    // point that failed.
    entry.points.erase(entry.points.begin());
  }
}

// Creates the point node, sets its direction and, for a waveform, adds the wave below it. The
// measurement is fetched before the node is created, so a point without a usable one leaves no
// node behind.
void TDataAccessObjects_OutOfRouteData_DAO::WriteMeasurement(const OBJID& folder, IUnknown* routePointUnknown) {
  qx::ComPtr<IZeltDict_RoutePoint> routePoint;
  CheckObject(routePointUnknown->QueryInterface(IID_IZeltDict_RoutePoint, routePoint.put_void()), routePoint,
              kMsgMeasureData);
  qx::ComPtr<IZeltDict_Wave> wave;
  qx::ComPtr<IZeltDict_Spectrum> spectrum;
  // A waveform is preferred and a spectrum is asked for only without one. Past this block one of
  // the two is set, which the later choice of get_Point relies on. A spectrum supplies the
  // direction; WriteWave runs for a waveform alone.
  HRESULT hr = routePoint->GetMeasureData(IID_IZeltDict_Wave, wave.put_void());
  if (FAILED(hr) || !wave) {
    wave.reset();
    hr = routePoint->GetMeasureData(IID_IZeltDict_Spectrum, spectrum.put_void());
    if (SUCCEEDED(hr) && !spectrum) hr = E_NOINTERFACE;
    Check(hr, kMsgMeasureData);
  }

  // The point, named after the collector's point: N, else N1, N2 ... up to a bound.
  qx::Bstr given;
  routePoint->GetPointName(given.put());
  const std::u16string base =
      CleanPointName(given.get() ? std::u16string_view(given.get(), given.length()) : std::u16string_view());
  OBJID point{};
  std::u16string name = base;
  // With "Pump" and "Pump1" taken, n = 0 and n = 1 fail and n = 2 creates "Pump2". Each number is
  // added to the original name, not to the last one tried.
  for (unsigned n = 0;; ++n) {
    if (n > 0) {
      const std::u16string suffix = qx::toUtf16(std::to_string(n));
      // The name is shortened to make room for the number: a base of 255 characters with suffix
      // "12" keeps its first 253.
      name = base.substr(0, kMaxObjectName - suffix.size()) + suffix;
    }
    hr = m_pContainer->CreateObject(&folder, name.c_str(), &CLSID_PointNode, kNoGroupRoute, &point);
    if (hr != kNameTaken && hr != kFileExists) break;
    // The name-taken code is still in hr here, so running out of numbers is thrown by the check
    // below like any other failure.
    if (n == kMaxNumberedNames) break;
  }
  Check(hr, kMsgCreatePoint);

  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IPointTemplate> pointTemplate;
  hr = storeaccess::OpenTemplate(m_pContainer, point, IID_IPointTemplate, storage, pointTemplate.put_void());
  Check(hr, kMsgOpenPoint);

  // The direction, from the measurement's point properties.
  qx::ComPtr<IDispatch> pointDispatch;
  hr = wave ? wave->get_Point(pointDispatch.put()) : spectrum->get_Point(pointDispatch.put());
  qx::ComPtr<IZeltDict_PointProp> pointProp;
  if (SUCCEEDED(hr)) hr = pointDispatch ? pointDispatch->QueryInterface(IID_IZeltDict_PointProp, pointProp.put_void()) : E_POINTER;
  CheckObject(hr, pointProp, kMsgPointConfig);
  qx::ComPtr<IZeltDict_PointProp_ModFlags> pointFlags;
  // Starts as not set, so a measurement that does not offer the change flags is refused for lack
  // of a direction instead of being stored with a default one.
  VARIANT_BOOL directionSet = VARIANT_FALSE;
  if (SUCCEEDED(pointProp->QueryInterface(IID_IZeltDict_PointProp_ModFlags, pointFlags.put_void())) && pointFlags)
    pointFlags->get_Direction_changed(&directionSet);
  qx::ComPtr<IEN_DIRECTION_TYPES> direction;
  if (Flag(directionSet)) pointProp->get_Direction(0, direction.put());
  if (!Flag(directionSet) || !direction) throw EvData(E_FAIL, kMsgNoDirection, kSourceWriting);
  // The record is edited in place inside the template; nothing is stored until the change mask is
  // set and the template goes back to the storage.
  POINTREC_tag* rec = pointTemplate->GetPtr();
  if (!rec) throw EvData(E_POINTER, kMsgPointSettings, kSourceWriting);
  rec->direction_type_id = EnumValue(direction.get());
  // The bit is added to the mask already there, so changes marked earlier stay marked.
  Check(pointTemplate->SetChanged(pointTemplate->GetChanged() | CH_POINT_direction_type_id), kMsgPointSettings);
  Check(storage->SetDataTemplate(pointTemplate.get()), kMsgPointSettings);

  FILETIME time{};
  routePoint->GetTime(&time);
  if (wave) {
    try {
      // The same rule as in WriteEntry, with a closer message for bare codes: the wave recording
      // instead of the whole measurement.
      WriteWave(point, wave.get(), time);
    } catch (const EvData&) {
      throw;
    } catch (HRESULT failure) {
      throw EvData(failure, kMsgWaveRecording, kSourceWriting);
    }
  }
}

// Creates the wave object below the point, fills and stores its settings, then builds the
// measurement record and appends it to the object's archive. Unit, sample count and upper
// frequency are required, and the lack of any one ends the write; averaging is optional.
void TDataAccessObjects_OutOfRouteData_DAO::WriteWave(const OBJID& point, IUnknown* waveUnknown, const FILETIME& time) {
  qx::ComPtr<IZeltDict_Wave> wave;
  waveUnknown->QueryInterface(IID_IZeltDict_Wave, wave.put_void());
  if (!wave) throw EvData(E_NOINTERFACE, kMsgWaveRecording, kSourceWriting);

  OBJID waveObject{};
  Check(m_pContainer->CreateObject(&point, m_waveName.c_str(), &CLSID_RetentionWave, kNoGroupRoute, &waveObject),
        kMsgCreateWave);
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IWaveTemplate> waveTemplate;
  Check(storeaccess::OpenTemplate(m_pContainer, waveObject, IID_IWaveTemplate, storage, waveTemplate.put_void()),
        kMsgCreateWave);
  WAVEREC_tag* rec = waveTemplate->GetPtr();
  if (!rec) throw EvData(E_POINTER, kMsgCreateWave, kSourceWriting);

  qx::ComPtr<IDispatch> propsDispatch;
  HRESULT hr = wave->get_WaveProperties(propsDispatch.put());
  qx::ComPtr<IZeltDict_WaveProp2> props;
  qx::ComPtr<IZeltDict_WaveProp_ModFlags> flags;
  if (SUCCEEDED(hr)) hr = propsDispatch ? propsDispatch->QueryInterface(IID_IZeltDict_WaveProp2, props.put_void()) : E_POINTER;
  // The change flags tell a value the collector set from a default, so each property below is read
  // only after its flag has been tested.
  if (SUCCEEDED(hr)) hr = props->QueryInterface(IID_IZeltDict_WaveProp_ModFlags, flags.put_void());
  CheckObject(hr, flags, kMsgWaveConfig);

  // The unit: kept when the reference set knows it, else the first convertible one it knows.
  VARIANT_BOOL set = VARIANT_FALSE;
  flags->get_UnitType_changed(&set);
  if (!Flag(set)) throw EvData(E_FAIL, kMsgNoUnit, kSourceWriting);
  qx::ComPtr<IEN_UNIT_TYPES> unitValue;
  props->get_UnitType(unitValue.put());
  if (!unitValue) throw EvData(E_FAIL, kMsgNoUnit, kSourceWriting);
  const LONG unit = EnumValue(unitValue.get());
  if (!m_units || !m_unitsDiff) throw EvData(E_FAIL, kMsgNoUnit, kSourceWriting);
  LONG chosen = unit;
  // FindId gives a position, and one at or past the count means unknown: with 40 units, 0 to 39
  // are hits and 40 is a miss.
  if (m_units->FindId(unit) >= m_units->GetCount()) {
    chosen = -1;
    qx::ComPtr<IDispatch> listDispatch;
    qx::ComPtr<IIntArray> list;
    if (SUCCEEDED(m_unitsDiff->ListOfConvertableUnits(static_cast<EN_UNIT_TYPES_tag>(unit), listDispatch.put())) &&
        listDispatch && SUCCEEDED(listDispatch->QueryInterface(IID_IIntArray, list.put_void())) && list) {
      const ULONG* units = list->Ary();
      // Stops at the first hit, because chosen is then no longer negative: for a list of 7, 9, 12
      // and a set that knows 9 and 12, the result is 9.
      for (ULONG i = 0; units && i < list->GetCount() && chosen < 0; ++i)
        if (m_units->FindId(static_cast<LONG>(units[i])) < m_units->GetCount()) chosen = static_cast<LONG>(units[i]);
    }
    if (chosen < 0) throw EvData(E_FAIL, kMsgNoUnit, kSourceWriting);
  }
  // The record names the unit the samples will be in after conversion, not the one they were
  // measured in; the two must stay in step with the conversion below.
  rec->unit_type_id = chosen;

  flags->get_Samples_changed(&set);
  if (!Flag(set)) throw EvData(E_FAIL, kMsgNoSamples, kSourceWriting);
  LONG samples = 0;
  props->get_Samples(&samples);
  // The same count later sizes the target array and is compared with the number of values that
  // arrive.
  rec->samples = rec->samples_system = samples;

  flags->get_HighFrequency_changed(&set);
  if (!Flag(set)) throw EvData(E_FAIL, kMsgNoUpperFrequency, kSourceWriting);
  FLOAT upper = 0;
  props->get_HighFrequency(&upper);
  rec->high_frequency = rec->high_frequency_system = upper;

  // Nothing here is an error when absent. Each value is copied only if its own change flag is set,
  // and its bit in Flags then marks the field as filled.
  flags->get_Averaging_changed(&set);
  if (Flag(set)) {
    qx::ComPtr<IZeltDict_Averaging> averaging;
    qx::ComPtr<IZeltDict_Averaging_ModFlags> averagingFlags;
    props->get_Averaging(averaging.put());
    if (averaging) averaging->QueryInterface(IID_IZeltDict_Averaging_ModFlags, averagingFlags.put_void());
    if (averagingFlags) {
      VARIANT_BOOL changed = VARIANT_FALSE;
      if (SUCCEEDED(averagingFlags->get_Attenuation_changed(&changed)) && Flag(changed)) {
        averaging->get_Attenuation(&rec->average_attenuation);
        rec->Flags |= WAVE_FLAG_average_attenuation;
      }
      if (SUCCEEDED(averagingFlags->get_AverageCount_changed(&changed)) && Flag(changed)) {
        averaging->get_AverageCount(&rec->average_number);
        rec->Flags |= WAVE_FLAG_average_number;
      }
      if (SUCCEEDED(averagingFlags->get_AverageSyncType_changed(&changed)) && Flag(changed)) {
        qx::ComPtr<IEN_SYNC_TYPE> v;
        averaging->get_AverageSyncType(v.put());
        rec->average_sync_type_id = EnumValue(v.get());
        rec->Flags |= WAVE_FLAG_average_sync_type_id;
      }
      if (SUCCEEDED(averagingFlags->get_AverageType_changed(&changed)) && Flag(changed)) {
        qx::ComPtr<IEN_AVERAGE_TYPE> v;
        averaging->get_AverageType(v.put());
        rec->average_type_id = EnumValue(v.get());
        rec->Flags |= WAVE_FLAG_average_type_id;
      }
    }
  }
  // Sets the low 24 bits of the mask at once, where the point's settings mark just the one field
  // they changed.
  Check(waveTemplate->SetChanged(waveTemplate->GetChanged() | 0xFFFFFF), kMsgWaveSettings);
  Check(storage->SetDataTemplate(waveTemplate.get()), kMsgWaveSettings);

  // The measurement record.
  qx::ComPtr<IObjectSet> record;
  CheckObject(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IObjectSet,
                               record.put_void()),
              record, kMsgRecordObject);
  // AddSchema gives the record a member of the named class under a key; the same key fetches it
  // again, as GetMember does for the samples below.
  Check(record->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKeyIntScalar), kMsgRecordObject);
  Check(record->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &kKeyIntEnum), kMsgRecordObject);
  qx::ComPtr<IDataAttr> header;
  CheckObject(record->QueryInterface(IID_IDataAttr, header.put_void()), header, kMsgRecordObject);
  DATAATTR_tag attr{};
  attr.time = time;
  // The other attributes stay zero from the initialisation; these three are set to -1 explicitly.
  attr.value2 = attr.value3 = attr.value4 = -1;
  Check(header->SetAttr(&attr), kMsgRecordObject);
  Check(record->AddSchema(&CLSID_IntArray, &IID_IIntArray, nullptr), kMsgRecordObject);
  Check(record->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &kKeySamples), kMsgRecordObject);
  qx::ComPtr<IFloatArray> target;
  CheckObject(record->GetMember(&kKeySamples, IID_IFloatArray, target.put_void()), target, kMsgRecordObject);
  // A negative count must not reach the cast, where -1 would ask for 4294967295 elements. It
  // allocates nothing here and is refused before the copy.
  Check(target->Alloc(static_cast<ULONG>(samples < 0 ? 0 : samples)), kMsgRecordObject);

  // The samples, without their offset, in the chosen unit.
  qx::ComPtr<IDispatch> dataDispatch, valuesDispatch;
  qx::ComPtr<IZeltDict_DataArray> data;
  qx::ComPtr<IFloatArray> values;
  hr = wave->get_WaveData(dataDispatch.put());
  if (SUCCEEDED(hr)) hr = dataDispatch ? dataDispatch->QueryInterface(IID_IZeltDict_DataArray, data.put_void()) : E_POINTER;
  if (SUCCEEDED(hr)) hr = data->get_AsFloat(VARIANT_TRUE, valuesDispatch.put());
  if (SUCCEEDED(hr)) hr = valuesDispatch ? valuesDispatch->QueryInterface(IID_IFloatArray, values.put_void()) : E_POINTER;
  Check(hr, kMsgDataFormat);
  // Needed only when the measured unit was replaced by a convertible one. From here on values is
  // the converted array, so the count test and the copy below work on what will be stored.
  if (chosen != unit) {
    qx::ComPtr<IUnknown> converted;
    Check(StoreConvertUnits(context_, values.get(), unit, chosen, converted.put(), 0), kMsgDataFormat);
    qx::ComPtr<IFloatArray> convertedValues;
    if (converted) converted->QueryInterface(IID_IFloatArray, convertedValues.put_void());
    if (!convertedValues) throw EvData(E_FAIL, kMsgDataFormat, kSourceWriting);
    values = convertedValues;
  }
  // The declared count and the data must agree, since the copy takes its length from the former:
  // 1024 declared and 1000 delivered is refused, not padded. The sign is tested first, so the cast
  // sees no negative number.
  if (samples < 0 || values->GetCount() != static_cast<ULONG>(samples)) throw EvData(E_FAIL, kMsgDataFormat, kSourceWriting);
  // An empty waveform is allowed and still gets its record; the array pointers are not required
  // then, as there is nothing to copy.
  if (samples > 0) {
    const FLOAT* from = values->Ary();
    FLOAT* to = target->Ary();
    if (!from || !to) throw EvData(E_FAIL, kMsgDataFormat, kSourceWriting);
    std::memcpy(to, from, static_cast<size_t>(samples) * sizeof(FLOAT));
  }

  qx::ComPtr<ITrendArchive> archive;
  CheckObject(storage->QueryInterface(IID_ITrendArchive, archive.put_void()), archive, kMsgStoreWave);
  // Comes last, so a failure in conversion or copying leaves no partly filled record in the
  // archive, though the point and wave objects created before it stay.
  Check(archive->AppendRecord(u"ARCH", record.get()), kMsgStoreWave);
}
