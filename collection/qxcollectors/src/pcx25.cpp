// The PCX-25 collector: the link, the route written to the device, the measurements read back and
// the out-of-route points.
#include "pcx25.h"

#include "codes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"

using XCHECK::CHECK;

namespace qxcollectors {
namespace {

// Talks to a PCX-25 device through a driver object: it opens the link, sends a route point by
// point, reads measured records back and turns their packed samples into scaled floats. LoadRoute
// remembers the route it sent in the collector's own storage. ReadRouteData with a nonzero flag
// finds that route again and stores the waveforms of its points; with flag 0 it fills the list
// that the out-of-route getters serve. Connect must succeed before a route is sent or read.
// Failures are kept in m_nState as kPcx codes for GetLastErrorCode.
constexpr DWORD kCatPcx25 = 940, kBadPointTypes = 941, kBadWaveSettings = 942, kParameterMismatch = 943,
                kPcxReadFailed = 944;
constexpr DWORD kOwnStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Leaves the offset out of the comparison, because a stored route may carry an offset that is not
// the container's; FindRouteNode then takes the current one.
bool sameGuid(const OBJID& a, const OBJID& b) { return std::memcmp(&a.guid, &b.guid, sizeof(GUID)) == 0; }

// Checked before a device buffer is unpacked. Two samples share three bytes, so 8192 samples take
// 12288 bytes and 65536 take 98304.
bool validSamples(uint32_t n) { return n == 8192 || n == 16384 || n == 32768 || n == 65536; }

// The record's name is a device text (the devices' code page).
std::u16string nameOf(const tagPCX25Record& r) { return qx::fw::DeviceTextToWide(r.name, sizeof r.name); }

// A text of the default resource library in the configured language, else in English.
std::u16string resourceText(UINT id, const char16_t* fallback) {
  std::u16string text(TResLoader(nullptr, 0).w(id).view());
  if (text.empty()) text = std::u16string(TResLoader(nullptr, 1033).w(id).view());
  return text.empty() ? std::u16string(fallback) : text;
}

void logError(IEventLogHelper* log, HRESULT hr, DWORD category, DWORD code, const std::u16string& text) {
  log->Error(code, hr, category, text.empty() ? nullptr : text.c_str(), 0, 1, 0, 0);
}

}  // namespace

// A driver number without a case of its own, 0 included, becomes kPcxUnknownError. ReadRouteData
// depends on 4 giving kPcxNoData, since that is how it recognises the end of the records.
LONG StateFromDriverCode(LONG code) {
  switch (code) {
    case 1:
      return kPcxNoConnection;
    case 4:
      return kPcxNoData;
    case 6:
      return kPcxBadRoute;
    case 8:
    case 10:
      return kPcxBadArguments;
    case 11:
    case 12:
      return kPcxNoMemory;
    default:
      return kPcxUnknownError;
  }
}

// Unpacks 12-bit counts, two in three bytes: the middle byte holds the high four bits of the first
// count in its upper half and those of the second in its lower half. The bytes 12 34 56 (hex) give
// 0x312 = 786 and 0x456 = 1110; their mean is 948, so the output is -162 and 162 times k. The
// caller provides room for count floats and, unless version is 1, a sensitivity other than 0.
void UnpackSamples(const BYTE* packed, size_t count, LONG version, float sensitivity, float scale, float* out) {
  if (count == 0) return;
  // The counts go into the output first (exact as floats), their sum in integers; then every
  // value is moved by the mean and scaled.
  uint64_t sum = 0;
  const size_t pairs = count / 2;
  for (size_t i = 0; i < pairs; ++i) {
    const BYTE* p = packed + i * 3;
    const unsigned a = p[0] | (p[1] >> 4) << 8;
    const unsigned b = p[2] | (p[1] & 0x0F) << 8;
    out[2 * i] = static_cast<float>(a);
    out[2 * i + 1] = static_cast<float>(b);
    sum += a + b;
  }
  if (count % 2) {
    const unsigned a = packed[pairs * 3] | (packed[pairs * 3 + 1] >> 4) << 8;
    out[count - 1] = static_cast<float>(a);
    sum += a;
  }
  const float mean = static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
  const float factor = scale / 4096.0f;
  // Version 1 multiplies by the sensitivity and the others divide by it: with scale 4096 and
  // sensitivity 2, k is 2 for version 1 and 0.5 otherwise.
  const float k = version == 1 ? factor * sensitivity : factor / sensitivity;
  // In blocks of eight, which the compiler turns into vector operations.
  size_t j = 0;
  for (; j + 8 <= count; j += 8)
    for (size_t t = 0; t < 8; ++t) out[j + t] = (out[j + t] - mean) * k;
  for (; j < count; ++j) out[j] = (out[j] - mean) * k;
}

// Reads digits at fixed places, as in "2024-03-05 07:08:09", and does not look at the characters
// between them. A short text, a missing digit or a date outside the calendar, such as month 13,
// gives 0. StoreRouteData and AddOutOfRoutePoint treat 0 as an unusable time.
LONGLONG DeviceTimeToFileTime(const char* text, size_t length) {
  char t[21] = {};
  std::memcpy(t, text, std::min<size_t>(length, 20));
  auto number = [&](size_t at, size_t digits) {
    unsigned v = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return static_cast<int>(v);
  };
  const int y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
            s = number(17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return 0;
  SYSTEMTIME st{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d), static_cast<WORD>(h),
                static_cast<WORD>(mi), static_cast<WORD>(s), 0};
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

namespace {

// The time of the set and the machine event.
HRESULT DateDeviceDataSet(IObjectSet* set, LONGLONG time, const INSP_INFO_tag& event) {
  qx::ComPtr<IDataAttr> attr;
  CHECK(set->QueryInterface(IID_IDataAttr, attr.put_void()), kQueryFailed, kCatCom, 0);
  DATAATTR_tag a{};
  a.time = fileTimeOf(time);
  a.value0 = 0x20000000;
  a.value2 = a.value3 = a.value4 = -1;
  CHECK(attr->SetAttr(&a), kFunctionFailed, kCatObject, 0);
  qx::ComPtr<IInspData> insp;
  // This failure is returned and not thrown like those above, so callers must both test the result
  // and expect XCHECK::TXCheck.
  HRESULT hr = set->QueryInterface(IID_IInspData, insp.put_void());
  if (FAILED(hr)) return hr;
  INSPDATA_tag d{};
  d.time = fileTimeOf(event.time);
  d.value0 = event.eventId;
  insp->SetInspData(&d);
  return S_OK;
}

}  // namespace

// Builds a dated set for one measurement and gives back its float array, which the caller still
// has to allocate. A waveform set has an integer array as well and keeps its samples under
// IID_IDbWaveData instead of IID_IDbSpectrumData. A field added here must also go into the id list
// of TDeviceDataSets::Make, which restores a reused set field by field.
HRESULT MakeDeviceDataSet(LONGLONG time, const INSP_INFO_tag& event, bool wave, qx::ComPtr<IObjectSet>& set,
                        qx::ComPtr<IFloatArray>& values) {
  CHECK(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_SERVER, IID_IObjectSet, set.put_void()), kCreateFailed,
        kCatCom, 0);
  CHECK(set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity), kFunctionFailed, kCatObject, 0);
  CHECK(set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment), kFunctionFailed, kCatObject, 0);
  HRESULT hr = DateDeviceDataSet(set.get(), time, event);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IArchId> arch;
  if (SUCCEEDED(set->QueryInterface(IID_IArchId, arch.put_void())) && arch) arch->SetArchId(u"DEVICE");
  const GUID& key = wave ? IID_IDbWaveData : IID_IDbSpectrumData;
  if (wave) CHECK(set->AddSchema(&CLSID_IntArray, &IID_IIntArray, nullptr), kFunctionFailed, kCatObject, 0);
  CHECK(set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &key), kFunctionFailed, kCatObject, 0);
  CHECK(set->GetMember(&key, IID_IFloatArray, values.put_void()), kQueryFailed, kCatCom, 0);
  return S_OK;
}

// Gives a dated set without building each one from nothing. The first call makes a model; the sets
// handed out are either the spare one given back through Recycle, reset to the model's fields, or
// a clone of the model.
HRESULT TDeviceDataSets::Make(LONGLONG time, const INSP_INFO_tag& event, qx::ComPtr<IObjectSet>& set,
                              qx::ComPtr<IFloatArray>& values) {
  const GUID& key = m_wave ? IID_IDbWaveData : IID_IDbSpectrumData;
  // The fields of a device set by their ids, in the order MakeDeviceDataSet adds them.
  const GUID* const ids[] = {&IID_IDbDataValidity, &IID_IDbComment, m_wave ? &IID_IIntArray : nullptr, &key};
  // The model itself is not handed out: its fields are the blank values a reused set is assigned
  // from, and its member stream size is the measure by which added fields are noticed.
  if (!m_model) {
    qx::ComPtr<IFloatArray> unused;
    HRESULT hr = MakeDeviceDataSet(time, event, m_wave, m_model, unused);
    if (FAILED(hr)) return hr;
    CHECK(m_model->QueryInterface(IID_IMarshaledObject, m_modelCopies.put_void()), kQueryFailed, kCatCom, 0);
    for (size_t i = 0; i < std::size(ids); ++i)
      if (ids[i]) CHECK(m_model->GetMember(ids[i], IID_IUnknown, m_fields[i].put_void()), kQueryFailed, kCatCom, 0);
    m_modelMembers = m_model->GetMembersStreamSize();
  }
  if (m_spare) {
    set = std::move(m_spare);
    // Whatever its storage did to it, the set becomes the model's again: each field assigned from
    // the model's and the archive id written anew (the attributes and the event are dated below).
    for (size_t i = 0; i < std::size(ids); ++i)
      if (ids[i]) CHECK(set->AssignTo(ids[i], m_fields[i].get()), kFunctionFailed, kCatObject, 0);
    qx::ComPtr<IArchId> arch;
    if (SUCCEEDED(set->QueryInterface(IID_IArchId, arch.put_void())) && arch) arch->SetArchId(u"DEVICE");
    // A set its storage gave a field of its own is not the model's any more: a new copy.
    if (set->GetMembersStreamSize() != m_modelMembers) set.reset();
  }
  // Empty here means there was no spare or it was dropped just above. The caller must pass an
  // empty set, as one that already holds an object would be dated and used in place of a clone.
  if (!set) CHECK(m_modelCopies->Clone(IID_IObjectSet, set.put_void()), kCreateFailed, kCatCom, 0);
  HRESULT hr = DateDeviceDataSet(set.get(), time, event);
  if (FAILED(hr)) return hr;
  // The archive id "DEVICE" came with the copy.
  CHECK(set->GetMember(&key, IID_IFloatArray, values.put_void()), kQueryFailed, kCatCom, 0);
  return S_OK;
}

TDeviceDataSets::TDeviceDataSets(bool wave) : m_wave(wave) {}
TDeviceDataSets::~TDeviceDataSets() = default;

// Takes a set back for the next Make if nobody else holds it. The caller's pointer is emptied
// either way. A set that is still referenced elsewhere is let go, because reusing it would change
// data its other holder can see.
void TDeviceDataSets::Recycle(qx::ComPtr<IObjectSet>& set) {
  const qx::ComPtr<IObjectSet> given = std::move(set);
  if (!given) return;
  // The count the set answers is exact for this library's objects: 1 is the reference given.
  given->AddRef();
  if (given->Release() == 1) m_spare = given;
}

// ---- out-of-route points ----

HRESULT TRoutePointsPCX25::GetPointCount(LONG* pCount) {
  if (!pCount) return E_POINTER;
  *pCount = static_cast<LONG>(m_OutOfRoute.size());
  return S_OK;
}

// Gives the time and the point template of one out-of-route point. An entry that was left without
// a template answers S_FALSE; so does an index outside the list, which also sets kPcxBadArguments.
// pTime may be null.
HRESULT TRoutePointsPCX25::GetPointInfo(LONG nIndex, LONGLONG* pTime, IUnknown** ppPoint) {
  SetState(kPcxNoError);
  if (ppPoint) *ppPoint = nullptr;
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_OutOfRoute.size()) {
    SetState(kPcxBadArguments);
    return S_FALSE;
  }
  const tagPCX25PointInfo& p = m_OutOfRoute[static_cast<size_t>(nIndex)];
  if (!p.point) return S_FALSE;
  if (pTime) *pTime = p.time;
  if (!ppPoint) return E_POINTER;
  return p.point->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppPoint));
}

// Hands out the waveform settings and the samples together or not at all; an entry lacking either
// one answers S_FALSE with both pointers null.
HRESULT TRoutePointsPCX25::GetPointData(LONG nIndex, IUnknown** ppWave, IUnknown** ppSamples) {
  SetState(kPcxNoError);
  if (ppWave) *ppWave = nullptr;
  if (ppSamples) *ppSamples = nullptr;
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_OutOfRoute.size()) {
    SetState(kPcxBadArguments);
    return S_FALSE;
  }
  const tagPCX25PointInfo& p = m_OutOfRoute[static_cast<size_t>(nIndex)];
  if (!p.wave || !p.samples) return S_FALSE;
  if (!ppWave || !ppSamples) return E_POINTER;
  HRESULT hr = p.wave->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppWave));
  if (FAILED(hr)) return hr;
  hr = p.samples->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppSamples));
  // The first pointer already carries a reference for the caller, so it is given up again when the
  // second cannot be had.
  if (FAILED(hr)) {
    (*ppWave)->Release();
    *ppWave = nullptr;
  }
  return hr;
}

// ---- the object ----

TCollectorPCX25::TCollectorPCX25() : TCollector(Form::kCollector) {
  m_Measurements.reserve(16);
  m_RouteRecords.reserve(16);
  m_DefaultRecords.reserve(kPcxDefaultRecords);
  m_OutOfRoute.reserve(16);
}

TCollectorPCX25::~TCollectorPCX25() = default;

HRESULT TCollectorPCX25::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsReleasing()) {
    *ppv = nullptr;
    return E_FAIL;
  }
  if (riid == IID_ICollectorPcx25) {
    *ppv = static_cast<ICollectorPcx25*>(this);
  } else if (riid == IID_ICollectorPcx25RoutePoints) {
    *ppv = static_cast<ICollectorPcx25RoutePoints*>(this);
  } else {
    return TCollector::NondelegatingQueryInterface(riid, ppv);
  }
  NondelegatingAddRef();
  return S_OK;
}

HRESULT TCollectorPCX25::BeforeInit(DWORD) {
  SetSettingsClass(&CLSID_PCX25Template, &IID_IPCX25Template);
  return S_OK;
}

HRESULT TCollectorPCX25::InitObject(DWORD dwMode) {
  HRESULT hr = TCollector::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  return Record() ? S_OK : E_FAIL;
}

// New settings start with version 2, under which BuildRoutePoints prefers the sensitivity of a
// point's own transducer; 2.7 serves the points that have none.
HRESULT TCollectorPCX25::InitDataTemplate(IUnknown* pSettings) {
  qx::ComPtr<IPCX25Template> t;
  if (!pSettings || FAILED(pSettings->QueryInterface(IID_IPCX25Template, t.put_void())) || !t) return E_FAIL;
  PCX25REC_tag* r = t->GetPtr();
  std::memset(r, 0, sizeof *r);
  r->Version = 2;
  r->Sense = 2.7f;
  return S_OK;
}

// The session is ended and the port closed while the driver is still held; ReleaseDriver alone
// would only drop the pointer.
void TCollectorPCX25::FinalRelease() {
  if (m_pDriver && m_bConnected) {
    m_pDriver->EndSession();
    m_pDriver->Close();
  }
  ReleaseDriver();
  m_OutOfRoute.clear();
  TCollector::FinalRelease();
}

// The pointer leads into the settings object and carries no reference of its own, so it must not
// be kept beyond the settings' life. Null when there are no settings or they lack the interface.
PCX25REC_tag* TCollectorPCX25::Record() const {
  qx::ComPtr<IPCX25Template> t;
  IUnknown* s = Settings();
  if (!s || FAILED(s->QueryInterface(IID_IPCX25Template, t.put_void())) || !t) return nullptr;
  return t->GetPtr();
}

// Wrapped around return values so that an early exit reports progress -1 just as the last one
// does.
HRESULT TCollectorPCX25::Done(HRESULT hr) {
  NotifyProgress(-1);
  return hr;
}

// Must run before ReleaseDriver, because it asks the driver for its error number. Driver calls are
// compared with S_OK, so a success code such as S_FALSE also lands here and becomes E_FAIL;
// otherwise a failed step would look like a success to the caller.
HRESULT TCollectorPCX25::DriverFailed(HRESULT hr) {
  LONG code = 0;
  if (m_pDriver) m_pDriver->GetErrorCode(&code);
  m_nState = StateFromDriverCode(code);
  return FAILED(hr) ? hr : E_FAIL;
}

void TCollectorPCX25::ReleaseDriver() {
  // Without a driver there is no link, whatever the last call answered.
  m_pDriver.reset();
  m_bConnected = false;
}

// ---- the stored route ----

HRESULT TCollectorPCX25::ReadStoredRoute(OBJID* pRoute) {
  if (!pRoute) return E_INVALIDARG;
  *pRoute = INVALID_OBJID;
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(kStreamName, nullptr, kOwnStreamMode, 0, stream.put());
  // On first use there is no stream yet. An empty one is created, the read below finds nothing,
  // and the answer is S_OK with INVALID_OBJID.
  if (FAILED(hr)) hr = storage->CreateStream(kStreamName, kOwnStreamMode, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  OBJID id = INVALID_OBJID;
  ULONG got = 0;
  hr = stream->Read(&id, sizeof id, &got);
  if (SUCCEEDED(hr) && got == sizeof id) *pRoute = id;
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TCollectorPCX25::WriteStoredRoute(const OBJID& route) {
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(kStreamName, nullptr, kOwnStreamMode, 0, stream.put());
  if (FAILED(hr)) hr = storage->CreateStream(kStreamName, kOwnStreamMode, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  hr = stream->Write(&route, sizeof route, nullptr);
  return FAILED(hr) ? hr : S_OK;
}

// ---- text settings ----

HRESULT TCollectorPCX25::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  {
    std::lock_guard lock(m_settingsLock);
    OBJID route = INVALID_OBJID;
    ReadStoredRoute(&route);
    if (PCX25REC_tag* r = Record()) {
      pEncoder->AddValueDword(u"Version", static_cast<DWORD>(r->Version));
      // Every digit of the float: an import gives back the stored sensitivity.
      pEncoder->AddValueFloat(u"Sense", r->Sense, u".9g");
    }
    qx::ComPtr<ITextEncoderExt> ext;
    if (SUCCEEDED(pEncoder->QueryInterface(IID_ITextEncoderExt, ext.put_void())) && ext)
      ext->AddValueGuid(u"RouteID", &route.guid);
  }
  return TCollector::GetTextProperty(pEncoder);
}

// Values the text lacks keep their present setting. A failure of the base class does not stop the
// rest: it is returned at the end, unless Save or the writing of the route fails, whose result
// then takes its place.
HRESULT TCollectorPCX25::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  const HRESULT base = TCollector::SetTextProperty(pDecoder);  // its failure fails the import
  std::lock_guard lock(m_settingsLock);
  if (PCX25REC_tag* r = Record()) {
    DWORD version = 0;
    if (SUCCEEDED(pDecoder->GetValueDword(u"Version", &version))) r->Version = static_cast<LONG>(version);
    float sense = 0;
    if (SUCCEEDED(pDecoder->GetValueFloat(u"Sense", &sense))) r->Sense = sense;
  }
  // Stays invalid when the decoder has no ITextDecoderExt, and is still written below, so such an
  // import replaces the route stored before.
  OBJID route = INVALID_OBJID;
  qx::ComPtr<ITextDecoderExt> ext;
  if (SUCCEEDED(pDecoder->QueryInterface(IID_ITextDecoderExt, ext.put_void())) && ext) {
    route.guid = ext->ValueGuid(u"RouteID");
    // The text carries the GUID alone; offset 0 only stands in until FindRouteNode puts the
    // container's offset in its place.
    if (route.guid != INVALID_GUID) route.offset = 0;
  }
  HRESULT hr = Save();
  if (FAILED(hr)) return hr;
  hr = WriteStoredRoute(route);
  return FAILED(hr) ? hr : base;
}

// ---- the link ----

HRESULT TCollectorPCX25::MakeStatus(const tagPCX25Info& info, IUnknown** ppStatus) {
  qx::ComPtr<IPCX25StatusTemplate> status;
  HRESULT hr = CoCreateInstance(CLSID_PCX25StatusTemplate, nullptr, CLSCTX_SERVER, IID_IPCX25StatusTemplate,
                                status.put_void());
  if (FAILED(hr)) {
    logError(Evt(), hr, kCatCom, kCreateFailed, {});
    return hr;
  }
  PCX25STATUSREC_tag* r = status->GetPtr();
  std::memcpy(r->DeviceName, info.id, sizeof r->DeviceName);
  r->Version = static_cast<LONG>(info.version);
  // The zeroed buffer gives strtol its terminator, provided the device field is shorter than the
  // buffer. A text that does not start with a number gives 0.
  char serial[33] = {};
  std::memcpy(serial, info.serial, sizeof info.serial);
  r->SerialNumber = static_cast<LONG>(std::strtol(serial, nullptr, 10));
  r->FreeMemoryFactor1 = static_cast<LONG>(info.value1);
  r->FreeMemoryFactor2 = static_cast<LONG>(info.value2);
  r->PointCount = static_cast<LONG>(info.value3);
  r->MeasuredPointCount = static_cast<LONG>(info.points);
  r->DeviceValue = info.scale;
  r->DeviceTime = fileTimeOf(DeviceTimeToFileTime(info.clock, sizeof info.clock));
  if (ppStatus) {
    *ppStatus = status.get();
    status->AddRef();
  }
  return S_OK;
}

// Opens the port, reads the device's info and builds the status from it; m_bConnected is set only
// when all three have succeeded. A failure on the way drops the driver, so the next Connect starts
// with a new one. A call on an open link fails with kPcxAlreadyOpen and leaves that link alone.
HRESULT TCollectorPCX25::Connect(LPCWSTR pszPort, LONG nSpeed, IUnknown** ppStatus) {
  if (ppStatus) *ppStatus = nullptr;
  m_nState = kPcxNoError;
  if (m_bConnected) {
    m_nState = kPcxAlreadyOpen;
    return Done(E_FAIL);
  }
  HRESULT hr = CoCreateInstance(CLSID_ArvAnalyzerPCX25, nullptr, CLSCTX_SERVER, IID_IPCX25, m_pDriver.put_void());
  if (FAILED(hr) || !m_pDriver) {
    logError(Evt(), hr, kCatCom, kCreateFailed, {});
    m_nState = kPcxUnknownError;
    ReleaseDriver();
    return Done(FAILED(hr) ? hr : E_FAIL);
  }
  // The port name goes to the driver as given: it maps "COMn" to a device of the installation.
  hr = m_pDriver->Open(pszPort, nSpeed);
  if (hr != S_OK) {
    hr = DriverFailed(hr);
    ReleaseDriver();
    return Done(hr);
  }
  tagPCX25Info info{};
  hr = m_pDriver->ReadInfo(&info);
  if (hr == S_OK) {
    hr = MakeStatus(info, ppStatus);
    if (FAILED(hr)) m_nState = kPcxUnknownError;
  } else {
    hr = DriverFailed(hr);
  }
  if (FAILED(hr)) {
    m_pDriver->Close();
    ReleaseDriver();
    return Done(hr);
  }
  m_bConnected = true;
  m_nState = kPcxNoError;
  return Done(S_OK);
}

// May be called without a link: nothing is ended or closed then, and the answer is still S_OK.
HRESULT TCollectorPCX25::Disconnect() {
  m_nState = kPcxNoError;
  if (m_bConnected && m_pDriver) {
    m_pDriver->EndSession();
    m_pDriver->Close();
  }
  Done(S_OK);
  ReleaseDriver();
  return S_OK;
}

HRESULT TCollectorPCX25::GetLastErrorCode(LONG* pCode) {
  if (!pCode) return E_POINTER;
  *pCode = m_nState;
  return S_OK;
}

HRESULT TCollectorPCX25::GetDeviceInfo(IUnknown** ppStatus) {
  if (ppStatus) *ppStatus = nullptr;
  m_nState = kPcxNoError;
  if (!m_bConnected || !m_pDriver) {
    m_nState = kPcxNotOpen;
    return Done(S_OK);
  }
  tagPCX25Info info{};
  HRESULT hr = m_pDriver->EchoInfo(&info);
  if (hr != S_OK) return Done(DriverFailed(hr));
  hr = MakeStatus(info, ppStatus);
  if (FAILED(hr)) {
    m_nState = kPcxUnknownError;
    m_pDriver->Close();
    ReleaseDriver();
    return Done(hr);
  }
  return Done(S_OK);
}

// ---- writing a route ----

HRESULT TCollectorPCX25::BuildRoutePoints(const OBJID& route) {
  // Bad route is the state from the start, so an early return or a thrown CHECK leaves it behind.
  // An empty and an overlong route overwrite it with states of their own, and it is cleared only
  // at the end.
  m_nState = kPcxBadRoute;
  m_Measurements.clear();
  m_RouteRecords.clear();
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  PCX25REC_tag* settings = Record();
  if (!settings) return E_FAIL;
  qx::ComPtr<IObjectRefCollection> refs;
  CHECK(c->OpenObject(&route, nullptr, IID_IObjectRefCollection, refs.put_void(), 0), kFunctionFailed, kCatContainer,
        0);
  qx::ComPtr<IRouteTransducer> transducers;
  CHECK(refs->QueryInterface(IID_IRouteTransducer, transducers.put_void()), kQueryFailed, kCatCom, 0);
  qx::ObjInfoHolder info;
  // Unlocked before the result is checked, because CHECK throws on a failure and would leave the
  // collection locked.
  refs->Lock(TRUE);
  const HRESULT hr = refs->GetObjectsInfo(0x247, info.get());
  refs->Lock(FALSE);
  CHECK(hr, kFunctionFailed, kCatContainer, 0);
  const std::vector<std::u16string> names = info.names();
  if (info->nCount == 0) {
    m_nState = kPcxEmptyRoute;
    return E_INVALIDARG;
  }
  if (info->nCount > kPcxMaxRoutePoints) {
    m_nState = kPcxRouteTooLong;
    return E_INVALIDARG;
  }
  if (!info->aObjectId || !info->aClassId || !info->aTag) return E_INVALIDARG;
  std::vector<OBJID> machines;
  std::vector<OBJID> measurements;
  std::vector<tagPCX25Record> records;
  for (DWORD i = 0; i < info->nCount; ++i) {
    const OBJID& point = info->aObjectId[i];
    if (info->aClassId[i] != CLSID_PointNode) return E_INVALIDARG;
    tagPCX25Record r{};
    r.tag = info->aTag[i];
    r.sensitivity = settings->Sense;
    const std::u16string wide = i < names.size() ? names[i] : std::u16string();
    const std::string name = qx::fw::DeviceTextFromWide(wide, sizeof r.name - 1);
    // One byte of the zeroed field is left over as the terminator. A longer name is cut, which is
    // why StoreRouteData compares only the beginning of names.
    std::memcpy(r.name, name.data(), std::min<size_t>(name.size(), sizeof r.name - 1));
    if (settings->Version != 1) {
      qx::ComPtr<IDataStorage> storage;
      CHECK(c->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0), kFunctionFailed,
            kCatContainer, 0);
      ROUTE_TRANSDUCER_tag t{};
      CHECK(transducers->GetTransducer(point, &t), kFunctionFailed, kCatContainer, 0);
      if (!sameId(t.transducer, INVALID_OBJID)) {
        // A sensitivity of 0 would divide every sample read back: the default stays.
        if (t.transducer_sense != 0)
          r.sensitivity = t.transducer_sense;
        else
          logError(Evt(), E_INVALIDARG, kCatPcx25, kParameterMismatch, wide);
      }
    }
    qx::ObjInfoHolder children;
    CHECK(c->EnumChildren(&point, 0x47, children.get()), kFunctionFailed, kCatContainer, 0);
    // A record describes one measurement, so each point needs exactly one child, a retention
    // waveform; a single point that differs refuses the whole route.
    if (children->nCount != 1 || children->aClassId[0] != CLSID_RetentionWave) return E_INVALIDARG;
    OBJID machine = INVALID_OBJID;
    const HRESULT found = c->FindSubParent(&point, &CLSID_MachineNode, nullptr, &machine);
    if (FAILED(found)) return found;
    size_t m = 0;
    while (m < machines.size() && !sameId(machines[m], machine)) ++m;
    if (m == machines.size()) machines.push_back(machine);
    // Machines are numbered from 1 in the order they first appear, as 0 marks a record outside the
    // route. Points of machines A, B, A get 1, 2, 1.
    r.machine = static_cast<uint32_t>(m + 1);
    records.push_back(r);
    measurements.push_back(children->aObjectId[0]);
  }
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Brings the points of one machine together, because LoadRoute starts a group whenever the
  // number changes. The sort is stable, so a machine's points keep the order of the route: with 1,
  // 2, 1 the first point is sent, then the third, then the second.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return records[a].machine < records[b].machine; });
  // Both lists are filled from the same index, since ConvertMeasurementSettings takes
  // m_Measurements[i] as the waveform of m_RouteRecords[i].
  for (size_t i : order) {
    m_RouteRecords.push_back(records[i]);
    m_Measurements.push_back(measurements[i]);
  }
  m_nState = kPcxNoError;
  return S_OK;
}

// Completes the records of BuildRoutePoints from each point's waveform template. Throwing gives
// the loop one exit: a failed call and an unsuitable setting are both logged as kBadWaveSettings,
// and LoadRoute gives up before anything has been sent.
HRESULT TCollectorPCX25::ConvertMeasurementSettings() {
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  try {
    for (size_t i = 0; i < m_Measurements.size(); ++i) {
      qx::ComPtr<IDataStorage> storage;
      CHECK(c->OpenObject(&m_Measurements[i], nullptr, IID_IDataStorage, storage.put_void(), 0), kOpenFailed,
            kCatContainer, 0);
      qx::ComPtr<IWaveTemplate> wave;
      CHECK(storage->GetDataTemplate(IID_IWaveTemplate, wave.put_void()), kFunctionFailed, kCatObject, 0);
      const WAVEREC_tag* w = wave->GetPtr();
      tagPCX25Record& r = m_RouteRecords[i];
      if (w->samples < 0 || !validSamples(static_cast<uint32_t>(w->samples))) XCHECK::_THROW_TXCheck(E_INVALIDARG, 0, 0, 0);
      r.samples = static_cast<uint32_t>(w->samples);
      r.value56 = 10.0f;
      r.value60 = 1000.0f;
      // acq_high must lie strictly below acq_low, as the 100 and 120 set by AddOutOfRoutePoint do;
      // equal values are refused.
      if (!(w->acq_high < w->acq_low)) XCHECK::_THROW_TXCheck(E_INVALIDARG, 0, 0, 0);
      r.value64 = w->acq_high;
      r.value68 = w->acq_low;
    }
  } catch (const XCHECK::TXCheck& x) {
    logError(Evt(), x.hResult(), kCatPcx25, kBadWaveSettings, {});
    return x.hResult();
  }
  return S_OK;
}

// Sends the header, the default records and then the route's records. The route is read and
// checked in full before the header goes out. A driver failure after that returns at once and
// leaves the device with only part of the route.
HRESULT TCollectorPCX25::LoadRoute(const OBJID* pRoute) {
  m_nState = kPcxNoError;
  if (!m_bConnected || !m_pDriver) {
    m_nState = kPcxNotOpen;
    return Done(E_FAIL);
  }
  if (!pRoute) return Done(E_POINTER);
  PCX25REC_tag* settings = Record();
  if (!settings) return Done(E_FAIL);
  // These records are given no machine and go out ahead of the route, which is why ReadRouteData
  // with flag 0 reads no more than kPcxDefaultRecords.
  m_DefaultRecords.assign(kPcxDefaultRecords, tagPCX25Record{});
  for (tagPCX25Record& d : m_DefaultRecords) {
    d.sensitivity = settings->Sense;
    d.samples = 16384;
    d.value56 = 10.0f;
    d.value60 = 5000.0f;
  }
  try {
    if (FAILED(BuildRoutePoints(*pRoute))) return Done(E_FAIL);
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(Evt(), 0);
    return Done(E_FAIL);
  }
  HRESULT hr = ConvertMeasurementSettings();
  if (FAILED(hr)) {
    m_nState = kPcxBadRoute;
    return Done(hr);
  }
  // The records are sorted by machine and BuildRoutePoints refuses an empty route, so the last
  // record exists and has the highest number.
  m_Header.lastMachine = m_RouteRecords.back().machine;
  m_Header.records = static_cast<uint32_t>(m_RouteRecords.size() + kPcxDefaultRecords);
  if ((hr = m_pDriver->WriteRouteHeader(&m_Header)) != S_OK) return Done(DriverFailed(hr));
  for (const tagPCX25Record& d : m_DefaultRecords)
    if ((hr = m_pDriver->WritePoint(&d)) != S_OK) return Done(DriverFailed(hr));
  // No route record has machine 0, so the first machine opens a group too. Machines 1, 1, 2 give
  // two calls of NewGroup, before the first and the third record.
  uint32_t machine = 0;
  for (const tagPCX25Record& r : m_RouteRecords) {
    if (r.machine != machine && (hr = m_pDriver->NewGroup()) != S_OK) return Done(DriverFailed(hr));
    machine = r.machine;
    if ((hr = m_pDriver->WritePoint(&r)) != S_OK) return Done(DriverFailed(hr));
  }
  // Remembered only once the last record was accepted; a transfer that breaks off leaves the id
  // stored before it.
  return Done(WriteStoredRoute(*pRoute));
}

// ---- reading ----

HRESULT TCollectorPCX25::FindRouteNode(OBJID* pRoute) {
  // Not found is answered with 1, which SUCCEEDED would accept, so the result must be compared
  // with 0 as ReadRouteData does.
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return 1;
  OBJID root{};
  if (FAILED(c->GetRootObject(&root))) return 1;
  qx::ObjInfoHolder nodes;
  if (FAILED(c->FindSubChildren(&root, &CLSID_RouteNode, nullptr, 1, F_OBJINFO_OBJID, nodes.get()))) return 1;
  for (DWORD i = 0; i < nodes->nCount && nodes->aObjectId; ++i) {
    if (sameGuid(nodes->aObjectId[i], *pRoute)) {
      pRoute->offset = nodes->aObjectId[i].offset;
      return 0;
    }
  }
  return 1;
}

HRESULT TCollectorPCX25::AddOutOfRoutePoint(const tagPCX25Info& info, const tagPCX25Record& record,
                                            const BYTE* samples) {
  // The entry is added first and filled in place, so a failure further down leaves it in the list
  // incomplete; GetPointInfo and GetPointData answer S_FALSE for what it lacks.
  m_OutOfRoute.emplace_back();
  tagPCX25PointInfo& p = m_OutOfRoute.back();
  p.number = record.point;
  p.name = resourceText(2012, u"Point") + u" " + qx::toUtf16(std::to_string(record.point));
  p.time = DeviceTimeToFileTime(record.time, sizeof record.time);
  if (p.time == 0) return E_INVALIDARG;
  qx::ComPtr<IPointTemplate> point;
  HRESULT hr = CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_SERVER, IID_IPointTemplate, point.put_void());
  if (FAILED(hr)) return hr;
  point->GetPtr()->direction_type_id = 12;
  point->SetName(p.name.c_str());
  p.point = point;
  qx::ComPtr<IWaveTemplate> wave;
  hr = CoCreateInstance(CLSID_WaveTemplate, nullptr, CLSCTX_SERVER, IID_IWaveTemplate, wave.put_void());
  if (FAILED(hr)) return hr;
  WAVEREC_tag* w = wave->GetPtr();
  w->unit_type_id = 102;  // velocity, mm/s
  w->high_frequency = 5000.0f;
  w->samples = static_cast<LONG>(record.samples);
  w->high_frequency_system = 5000.0f;
  w->samples_system = static_cast<LONG>(record.samples);
  w->average_type_id = 1;
  w->average_number = 1;
  w->average_sync_type_id = 1;
  w->acq_window = 1;
  w->acq_value = 0;
  w->acq_low = 120.0f;
  w->acq_high = 100.0f;
  w->acq_kind = 1;
  w->acq_spare = 0;
  w->acq_option1 = 1;
  w->acq_option2 = 1;
  w->data_source = 3;
  p.wave = wave;
  qx::ComPtr<IFloatArray> values;
  hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_SERVER, IID_IFloatArray, values.put_void());
  if (FAILED(hr)) return hr;
  hr = values->Alloc(record.samples);
  if (FAILED(hr)) return hr;
  UnpackSamples(samples, record.samples, static_cast<LONG>(info.version), record.sensitivity, info.scale,
                values->Ary());
  p.samples = values;
  return S_OK;
}

HRESULT TCollectorPCX25::StoreRouteData(const OBJID& route, const tagPCX25Info& info,
                                        const std::vector<tagPCX25Record>& records, const std::vector<BYTE*>& samples) {
  // Works in three passes: pair records with route references, open and check the waveform of each
  // pair, then store. A pair that fails its check is logged and keeps an empty storage pointer, by
  // which the last pass skips it, so one unsuitable point does not cost the others.
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  // Pairs of a route reference and a record: the reference's 32-bit value is the record's tag and
  // its name begins with the record's name.
  struct Pair {
    OBJID point;
    size_t record;
    qx::ComPtr<IDataStorage> storage;
  };
  std::vector<Pair> pairs;
  {
    qx::ComPtr<IObjectRefCollection> refs;
    if (FAILED(c->OpenObject(&route, nullptr, IID_IObjectRefCollection, refs.put_void(), 0)) || !refs) {
      logError(Evt(), E_FAIL, kCatContainer, kFunctionFailed, {});
      return E_UNEXPECTED;
    }
    qx::ObjInfoHolder info2;
    refs->Lock(TRUE);
    const HRESULT hr = refs->GetObjectsInfo(0x247, info2.get());
    refs->Lock(FALSE);
    if (FAILED(hr) || (info2->nCount && (!info2->aObjectId || !info2->aTag))) return E_UNEXPECTED;
    const std::vector<std::u16string> names = info2.names();
    for (size_t r = 0; r < records.size(); ++r) {
      if (records[r].machine == 0) continue;
      const std::u16string name = nameOf(records[r]);
      DWORD k = 0;
      while (k < info2->nCount &&
             !(info2->aTag[k] == records[r].tag && k < names.size() && names[k].starts_with(name)))
        ++k;
      if (k == info2->nCount) {
        logError(Evt(), E_INVALIDARG, kCatPcx25, kBadPointTypes, name);
        continue;
      }
      pairs.push_back({info2->aObjectId[k], r, {}});
    }
  }
  const PCX25REC_tag* settings = Record();
  for (Pair& p : pairs) {
    const tagPCX25Record& rec = records[p.record];
    const std::u16string text = u"(" + nameOf(rec) + u")";
    qx::ObjInfoHolder children;
    if (FAILED(c->EnumChildren(&p.point, 3, children.get())) || children->nCount != 1) {
      logError(Evt(), E_INVALIDARG, kCatPcx25, kParameterMismatch, text);
      continue;
    }
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(c->OpenObject(&children->aObjectId[0], nullptr, IID_IDataStorage, storage.put_void(), 0)) ||
        !storage) {
      logError(Evt(), E_FAIL, kCatContainer, kOpenFailed, text);
      continue;
    }
    // The waveform may have changed since the route was sent, so its sample count must still equal
    // the record's. ReadRouteData sets the count to 0 for a record without a buffer, and
    // validSamples turns that down here, before anything is unpacked.
    qx::ComPtr<IWaveTemplate> wave;
    if (FAILED(storage->GetDataTemplate(IID_IWaveTemplate, wave.put_void())) || !wave ||
        wave->GetPtr()->samples != static_cast<LONG>(rec.samples) || !validSamples(rec.samples) ||
        (settings->Version != 1 && rec.sensitivity == 0)) {
      logError(Evt(), E_INVALIDARG, kCatPcx25, kParameterMismatch, text);
      continue;
    }
    p.storage = storage;
  }
  TakePointTimes();
  TDeviceDataSets waves(true);
  // A waveform its storage refuses is logged and the other points are still stored; the reading
  // then answers the first refusal, not success.
  HRESULT refused = S_OK;
  for (size_t i = 0; i < pairs.size(); ++i) {
    Pair& p = pairs[i];
    if (!p.storage) continue;
    const tagPCX25Record& rec = records[p.record];
    const LONGLONG time = DeviceTimeToFileTime(rec.time, sizeof rec.time);
    // An unreadable time ends the storing altogether: ReadRouteData catches the exception, and
    // points stored earlier stay stored.
    if (time == 0) XCHECK::_THROW_TXCheck(E_INVALIDARG, kFunctionFailed, kCatContainer, 0);
    // Reading the same records again adds nothing for times already archived. The test comes
    // first, so such a point does not reach the machine event either.
    if (HasArchiveRecord(p.storage.get(), time) == S_OK) continue;  // stored before
    AddPointTime(p.point, time);
    OBJID machine = INVALID_OBJID;
    if (c->FindSubParent(&p.point, &CLSID_MachineNode, nullptr, &machine) != S_OK) continue;
    m_EventTime = time;
    EnsureMachineEvent(machine);
    INSP_INFO_tag event;
    FindMachineEvent(machine, &event);
    qx::ComPtr<IObjectSet> set;
    qx::ComPtr<IFloatArray> values;
    HRESULT hr = waves.Make(time, event, set, values);
    if (FAILED(hr)) return hr;
    // The array needs its length before Ary is used, since UnpackSamples writes rec.samples floats
    // without checking.
    CHECK(values->Alloc(rec.samples), kFunctionFailed, kCatObject, 0);
    UnpackSamples(samples[p.record], rec.samples, settings->Version, rec.sensitivity, info.scale, values->Ary());
    hr = p.storage->PutData(set.get(), 0);
    if (FAILED(hr)) {
      logError(Evt(), hr, kCatObject, kFunctionFailed, {});
      if (SUCCEEDED(refused)) refused = hr;
    }
    values.reset();
    // Must follow PutData, because Make may hand the same set out for the next point with its
    // fields and times overwritten.
    waves.Recycle(set);
    NotifyProgress(static_cast<LONG>((i * 100 + 100) / pairs.size()));
  }
  return refused;
}

// A nonzero flag stores the records of the remembered route in the container; 0 collects the
// out-of-route points in memory. Both fetch the records first and use them afterwards, so a link
// that breaks midway stores nothing. The sample buffers belong to this method once ReadPoint has
// returned them, and freeAll gives them back.
HRESULT TCollectorPCX25::ReadRouteData(LONG nFlag) {
  m_nState = kPcxNoError;
  ClearMachineEvents();
  if (!m_bConnected || !m_pDriver) {
    m_nState = kPcxNotOpen;
    return Done(E_FAIL);
  }
  const PCX25REC_tag* settings = Record();
  if (!settings) return Done(E_FAIL);
  OBJID route = INVALID_OBJID;
  if (nFlag) {
    HRESULT hr = ReadStoredRoute(&route);
    if (FAILED(hr)) return Done(hr);
    if (FindRouteNode(&route) != 0) {
      m_nState = kPcxBadRoute;
      return Done(E_HANDLE);
    }
  }
  tagPCX25Info info{};
  HRESULT hr = m_pDriver->EchoInfo(&info);
  if (hr != S_OK) return Done(DriverFailed(hr));
  size_t n = info.points;
  if (n == 0) {
    m_nState = kPcxNoData;
    return Done(E_FAIL);
  }
  if (!nFlag) n = std::min<size_t>(n, kPcxDefaultRecords);
  std::vector<tagPCX25Record> records;
  std::vector<BYTE*> samples;
  // The count is the device's own answer, so at most 1024 records are reserved in advance; beyond
  // that the vector grows as they arrive.
  records.reserve(std::min<size_t>(n, 1024));
  // Clearing the list lets a second call of freeAll pass without freeing a buffer twice.
  auto freeAll = [&] {
    for (BYTE* b : samples) CoTaskMemFree(b);
    samples.clear();
  };
  try {
    for (size_t i = 0; i < n; ++i) {
      tagPCX25Record rec{};
      BYTE* buffer = nullptr;
      hr = m_pDriver->ReadPoint(i == 0 ? 1 : 2, 1, &rec, &buffer);
      if (hr != S_OK) {
        // This buffer is not in the list yet, so freeAll would not reach it.
        CoTaskMemFree(buffer);
        hr = DriverFailed(hr);
        // Running out of data is an ordinary end when the device has fewer records than it
        // announced; other states abort the reading.
        if (m_nState != kPcxNoData) XCHECK::_THROW_TXCheck(hr, kPcxReadFailed, kCatPcx25, 0);
        m_nState = kPcxNoError;  // no more records: the reading ends here
        break;
      }
      records.push_back(rec);
      samples.push_back(buffer);
      NotifyProgress(static_cast<LONG>((i * 100 + 100) / n));
    }
    if (!nFlag) {
      // The old list is dropped only now, so a reading that fails earlier leaves the previous
      // out-of-route points available.
      m_OutOfRoute.clear();
      for (size_t i = 0; i < records.size(); ++i) {
        const tagPCX25Record& rec = records[i];
        if (rec.machine != 0) continue;
        // Only the sample counts of the device are read from its buffer; a sensitivity of 0 (with
        // division) would make every value infinite.
        if (!validSamples(rec.samples) || !samples[i] || (info.version != 1 && rec.sensitivity == 0)) {
          logError(Evt(), E_INVALIDARG, kCatPcx25, kParameterMismatch, nameOf(rec));
          continue;
        }
        hr = AddOutOfRoutePoint(info, rec, samples[i]);
        if (FAILED(hr)) XCHECK::_THROW_TXCheck(hr, kParameterMismatch, kCatPcx25, 0);
      }
    } else {
      for (size_t i = 0; i < records.size(); ++i)
        if (!samples[i]) records[i].samples = 0;  // no buffer: never paired with a waveform
      hr = StoreRouteData(route, info, records, samples);
      if (hr == E_UNEXPECTED) m_nState = kPcxBadRoute;
      // Fills in a state only where none is set, so the bad route chosen just above is kept.
      if (FAILED(hr) && m_nState == kPcxNoError) m_nState = kPcxUnknownError;
      if (FAILED(hr)) {
        freeAll();
        return Done(hr);
      }
    }
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(Evt(), 0);
    freeAll();
    if (m_nState == kPcxNoError) m_nState = kPcxUnknownError;
    return Done(x.hResult());
  }
  freeAll();
  return Done(S_OK);
}

}  // namespace qxcollectors
