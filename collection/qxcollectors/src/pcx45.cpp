// The PCX-45 collector: settings, the link, the route directory and deleting routes.
#include "pcx45.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codes.h"
#include "pcx25.h"
#include "pcx45records.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_transducer.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"

namespace qxcollectors {
namespace {

// Accepts a null log, so callers can pass Evt() straight in; an empty text goes out as a null
// pointer, not as an empty string.
void logFailure(IEventLogHelper* log, HRESULT hr, DWORD category, DWORD code, const std::u16string& text = {}) {
  if (log) log->Error(code, hr, category, text.empty() ? nullptr : text.c_str(), 0, 1, 0, 0);
}

// kCatPcx45 is a log category and the others are codes within one. ConvertMeasurementSettings
// picks one of the three kBadWave, kBadSpectrum and kBadEnvelope by the record's kind, while
// kStateTexts is a base to which ReadRouteData adds the current state.
constexpr DWORD kCatPcx45 = 920, kBadWave = 922, kBadSpectrum = 923, kBadEnvelope = 924, kBadChannels = 925,
                kNotTwoPoints = 926, kMismatch = 927, kStateTexts = 12400, kSpectrumStoreFailed = 604;
// The transducer-unit byte of a record being built whose unit has no analyzer code yet (codes are 0-3).
constexpr uint8_t kNoUnitCode = 0xFF;

}  // namespace

// versionSerial carries two 16-bit BCD numbers in one word. For 0x01051234 the shift gives 0x0105
// for the version and the cast keeps 0x1234 for the serial number, and each half is decoded on its
// own.
void FillPcx45Status(const tagPCX45Info& info, PCX45STATUSREC_tag& status) {
  status.StatusWord = static_cast<LONG>(info.word0);
  status.Version = DecodeBcd(static_cast<uint16_t>(info.versionSerial >> 16));
  status.SerialNumber = DecodeBcd(static_cast<uint16_t>(info.versionSerial));
  status.FreeMemory = info.word14;
  status.DeviceTime = fileTimeOf(Pcx45DateToFileTime(info.clock));
}

// The number generator is seeded from the clock mixed with the object's own address, so two
// collectors made at the same clock reading normally still draw different route numbers.
TCollectorPCX45::TCollectorPCX45()
    : TCollector(Form::kCollector),
      m_numbers(static_cast<std::mt19937::result_type>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count() ^
          reinterpret_cast<uintptr_t>(this))) {}

TCollectorPCX45::~TCollectorPCX45() = default;

HRESULT TCollectorPCX45::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Once the object is being torn down no new interface is given out, as a reference taken now
  // would outlive the object.
  if (IsReleasing()) {
    *ppv = nullptr;
    return E_FAIL;
  }
  // Both ids are answered with the same pointer, which holds only as long as ICollectorPcx45Vibro
  // extends ICollectorPcx45.
  if (riid == IID_ICollectorPcx45 || riid == IID_ICollectorPcx45Vibro) {
    *ppv = static_cast<ICollectorPcx45Vibro*>(this);
  } else if (riid == IID_ICollectorPcx45Balancing) {
    *ppv = static_cast<ICollectorPcx45Balancing*>(this);
  } else if (riid == IID_ICollectorPcx45RoutePoints) {
    *ppv = static_cast<ICollectorPcx45RoutePoints*>(this);
  } else {
    return TCollector::NondelegatingQueryInterface(riid, ppv);
  }
  // Counts the reference for the interfaces answered here; the base class counts its own on the
  // path above, so this must not run for that one.
  NondelegatingAddRef();
  return S_OK;
}

// Names the settings class to the base. InitDataTemplate and Record ask the settings object for
// the same interface, so a change of template has to be made in all three.
HRESULT TCollectorPCX45::BeforeInit(DWORD) {
  SetSettingsClass(&CLSID_PCX45Template, &IID_IPCX45Template);
  return S_OK;
}

// The base class goes first, because Record can find the settings only once they exist, and a
// collector without them is refused. The route list is then built in a local and put into
// m_pRoutes under the lock only when it has its schema, so a failure on the way never shows a
// half-made list.
HRESULT TCollectorPCX45::InitObject(DWORD dwMode) {
  HRESULT hr = TCollector::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  if (!Record()) return E_FAIL;
  qx::ComPtr<IObjectArray> list;
  hr = CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_SERVER, IID_IObjectArray, list.put_void());
  if (FAILED(hr) || !list) {
    logFailure(Evt(), hr, kCatCom, kCreateFailed);
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = list->AddSchema(&CLSID_PCX45RouteTemplate, &IID_IPCX45RouteTemplate, nullptr);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_routesLock);
  m_pRoutes = list;
  return S_OK;
}

// Writes the defaults of a new collector. The whole record is zeroed first, so a field without a
// line of its own below starts at 0. Sense1 and Sense2 are the sensitivities a route point gets
// when it has no transducer.
HRESULT TCollectorPCX45::InitDataTemplate(IUnknown* pSettings) {
  qx::ComPtr<IPCX45Template> t;
  if (!pSettings || FAILED(pSettings->QueryInterface(IID_IPCX45Template, t.put_void())) || !t) return E_FAIL;
  PCX45REC_tag* r = t->GetPtr();
  std::memset(r, 0, sizeof *r);
  r->SenseUnitType = 101;
  r->Version = 2;
  r->Sense1 = 2.88f;
  r->Sense2 = 2.88f;
  return S_OK;
}

// An open link is ended and closed before the driver is let go, then the route list goes, and the
// base class is released last. The two locks are taken one after the other, never together.
void TCollectorPCX45::FinalRelease() {
  {
    std::lock_guard lock(m_deviceLock);
    if (m_pDriver && m_bConnected) {
      tagPCX45Info block{};
      m_pDriver->EndExchange(&block);
      m_pDriver->Close();
    }
    ReleaseDriver();
  }
  {
    std::lock_guard lock(m_routesLock);
    m_pRoutes.reset();
  }
  TCollector::FinalRelease();
}

// Gives a pointer into the settings object, or null when there is none or it has another class.
// The local reference ends on return, so the pointer lives only as long as the settings do. Code
// that reads or changes the fields holds m_settingsLock while it uses the pointer.
PCX45REC_tag* TCollectorPCX45::Record() const {
  qx::ComPtr<IPCX45Template> t;
  IUnknown* s = Settings();
  if (!s || FAILED(s->QueryInterface(IID_IPCX45Template, t.put_void())) || !t) return nullptr;
  return t->GetPtr();
}

// Sends the closing notice and passes the result through, so an operation can end with one return
// statement. The state should be set before the call, since a sink that asks for it during the
// notice reads what is there then.
HRESULT TCollectorPCX45::Done(HRESULT hr) {
  NotifyProgress(-1);
  return hr;
}

// Takes the driver's own code as the state, so it has to run while m_pDriver is still held, before
// ReleaseDriver. Callers treat anything but S_OK as a failure; a success code such as S_FALSE
// therefore comes back as E_FAIL.
HRESULT TCollectorPCX45::DriverFailed(HRESULT hr) {
  LONG code = 0;
  if (m_pDriver) m_pDriver->GetErrorCode(&code);
  m_nState = code;
  return FAILED(hr) ? hr : E_FAIL;
}

// Only drops the references and the flag. It doesn't close the port: a caller that has opened it
// calls Close first.
void TCollectorPCX45::ReleaseDriver() {
  m_pBalancing.reset();
  m_pDriver.reset();
  m_bConnected = false;
}

// ---- text settings ----

HRESULT TCollectorPCX45::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  {
    // The lock covers just the reading of the record; the base class writes its own properties
    // after it is released.
    std::lock_guard lock(m_settingsLock);
    if (PCX45REC_tag* r = Record()) {
      pEncoder->AddValueDword(u"Version", static_cast<DWORD>(r->Version));
      // Every digit of the float: an import gives back the stored sensitivities.
      pEncoder->AddValueFloat(u"Sense1", r->Sense1, u".9g");
      pEncoder->AddValueFloat(u"Sense2", r->Sense2, u".9g");
      pEncoder->AddValueDword(u"SenseUnitType", static_cast<DWORD>(r->SenseUnitType));
    }
  }
  return TCollector::GetTextProperty(pEncoder);
}

HRESULT TCollectorPCX45::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  const HRESULT base = TCollector::SetTextProperty(pDecoder);  // its failure fails the import
  std::lock_guard lock(m_settingsLock);
  if (PCX45REC_tag* r = Record()) {
    DWORD version = 0;
    // Only S_OK replaces a setting, so a text that lacks a value leaves the current one in place.
    // The same holds for the three values below.
    if (pDecoder->GetValueDword(u"Version", &version) == S_OK) r->Version = static_cast<LONG>(version);
    float sense = 0;
    if (pDecoder->GetValueFloat(u"Sense1", &sense) == S_OK) r->Sense1 = sense;
    if (pDecoder->GetValueFloat(u"Sense2", &sense) == S_OK) r->Sense2 = sense;
    LONG unit = 0;
    if (pDecoder->GetValueLong(u"SenseUnitType", &unit) == S_OK) r->SenseUnitType = unit;
  }
  // The values are saved even when the base class failed, and a failure to save takes precedence
  // over the base's code in the result.
  const HRESULT hr = Save();
  return FAILED(hr) ? hr : base;
}

// ---- the link ----

HRESULT TCollectorPCX45::MakeStatus(const tagPCX45Info& info, IUnknown** ppStatus) {
  qx::ComPtr<IPCX45StatusTemplate> status;
  HRESULT hr = CoCreateInstance(CLSID_PCX45StatusTemplate, nullptr, CLSCTX_SERVER, IID_IPCX45StatusTemplate,
                                status.put_void());
  if (FAILED(hr) || !status) {
    logFailure(Evt(), hr, kCatCom, kCreateFailed);
    return FAILED(hr) ? hr : E_FAIL;
  }
  FillPcx45Status(info, *status->GetPtr());
  // The caller gets a reference of its own and must release it. With a null ppStatus the status is
  // built and dropped again.
  if (ppStatus) *ppStatus = qx::ComPtr<IUnknown>(status).detach();
  return S_OK;
}

// Adds one route to the list from a header of the device. Both callers, ReadDirectory and
// LoadRoute, hold m_routesLock around it. The last argument becomes the measurement count: the
// header's value for a route read from the device, 0 for one just written.
HRESULT TCollectorPCX45::AppendRoute(IObjectArray* list, const tagPCX45RouteHeader& header, LONG third) {
  qx::ComPtr<IUnknown> item = qx::ComPtr<IUnknown>::attach(list->AddItem(&IID_IPCX45RouteTemplate));
  qx::ComPtr<IPCX45RouteTemplate> route;
  if (!item || FAILED(item->QueryInterface(IID_IPCX45RouteTemplate, route.put_void())) || !route) return E_FAIL;
  PCX45ROUTEREC_tag* r = route->GetPtr();
  r->RouteNumber = header.number;
  r->PointCount = header.points;
  r->MeasurementCount = third;
  std::memcpy(&r->RouteObject, header.route, sizeof r->RouteObject);
  const std::u16string name = Pcx45Text(header.name, sizeof header.name);
  return route->SetName(name.c_str());
}

// Rebuilds m_pRoutes from the device's directory. It refuses to run unless m_bConnected is already
// set. The driver's header array belongs to this method, which frees it on every way out, the
// failed read included.
HRESULT TCollectorPCX45::ReadDirectory() {
  if (!m_bConnected || !m_pDriver) return E_FAIL;
  LONG count = 0;
  tagPCX45Record* headers = nullptr;
  HRESULT hr = m_pDriver->ReadRouteList(&count, &headers);
  if (hr != S_OK) {
    CoTaskMemFree(headers);
    return DriverFailed(hr);
  }
  std::lock_guard lock(m_routesLock);
  if (!m_pRoutes) {
    CoTaskMemFree(headers);
    return E_FAIL;
  }
  hr = m_pRoutes->Alloc(0);
  // Stops at the first route that can't be added, and a null array counts as no routes whatever
  // the count says. The cast takes the field's 16 bits as signed, so 0xFFFF is listed as -1 and
  // not as 65535.
  for (LONG i = 0; SUCCEEDED(hr) && headers && i < count; ++i)
    hr = AppendRoute(m_pRoutes.get(), headers[i].header, static_cast<int16_t>(headers[i].header.kept));
  CoTaskMemFree(headers);
  return hr;
}

// Builds the link in steps: driver, balancing interface, port, device information, status object,
// route directory. Each failure undoes just what the earlier steps did, so the object ends without
// a driver and Connect can be tried again. A second call on an open link fails and leaves that
// link alone.
HRESULT TCollectorPCX45::Connect(LPCWSTR pszPort, LONG nSpeed, IUnknown** ppStatus) {
  if (ppStatus) *ppStatus = nullptr;
  std::lock_guard device(m_deviceLock);
  m_nState = kPcx45NoError;
  if (m_bConnected) {
    m_nState = kPcx45AlreadyOpen;
    return Done(E_FAIL);
  }
  HRESULT hr = CoCreateInstance(CLSID_ArvAnalyzerPCX45, nullptr, CLSCTX_SERVER, IID_IPCX45Vibro, m_pDriver.put_void());
  if (FAILED(hr) || !m_pDriver) {
    logFailure(Evt(), hr, kCatCom, kCreateFailed);
    ReleaseDriver();
    return Done(FAILED(hr) ? hr : E_FAIL);
  }
  hr = m_pDriver->QueryInterface(IID_IPCX45Balancing, m_pBalancing.put_void());
  if (FAILED(hr) || !m_pBalancing) {
    logFailure(Evt(), hr, kCatCom, kQueryFailed);
    ReleaseDriver();
    return Done(FAILED(hr) ? hr : E_FAIL);
  }
  hr = m_pDriver->Open(pszPort, nSpeed);
  if (hr != S_OK) {
    // The driver's code must be fetched before ReleaseDriver, after which there is no driver to
    // ask.
    hr = DriverFailed(hr);
    ReleaseDriver();
    return Done(hr);
  }
  tagPCX45Info info{};
  hr = m_pDriver->ReadInfo(&info);
  if (hr != S_OK) {
    hr = DriverFailed(hr);
    // From here on the port is open, so each failure closes it before the driver is released.
    m_pDriver->Close();
    ReleaseDriver();
    return Done(hr);
  }
  qx::ComPtr<IUnknown> status;
  hr = MakeStatus(info, status.put());
  if (FAILED(hr)) {
    m_pDriver->Close();
    ReleaseDriver();
    return Done(hr);
  }
  // Set before the directory is read, because ReadDirectory refuses to work on a link that isn't
  // marked as connected. ReleaseDriver clears it again if the reading fails.
  m_bConnected = true;
  m_nState = kPcx45NoError;
  hr = ReadDirectory();
  if (FAILED(hr)) {
    tagPCX45Info block{};
    m_pDriver->EndExchange(&block);
    m_pDriver->Close();
    ReleaseDriver();
    return Done(hr);
  }
  // The status is handed over only now, so every failure above leaves the caller's pointer null.
  if (ppStatus) *ppStatus = status.detach();
  return Done(S_OK);
}

// Succeeds without a link too, so it can be called at any time. What EndExchange and Close return
// is ignored: the driver is dropped in either case, and a new Connect starts with a new one.
HRESULT TCollectorPCX45::Disconnect() {
  std::lock_guard device(m_deviceLock);
  m_nState = kPcx45NoError;
  if (m_bConnected && m_pDriver) {
    tagPCX45Info block{};
    m_pDriver->EndExchange(&block);
    m_pDriver->Close();
  }
  m_bConnected = false;
  // The closing notice goes out with the connected flag already cleared, but before the driver is
  // released.
  Done(S_OK);
  ReleaseDriver();
  return S_OK;
}

// Reads the state without the device lock, so it doesn't wait for an operation in progress.
// Reading doesn't reset it; the next operation does.
HRESULT TCollectorPCX45::GetLastErrorCode(LONG* pCode) {
  if (!pCode) return E_POINTER;
  *pCode = m_nState;
  return S_OK;
}

// Changes the status word and the clock by reading the device's information block, replacing those
// two fields and writing the block back, so the other fields return as the device gave them.
// Unlike the link and route operations it sends no closing notice.
HRESULT TCollectorPCX45::SetDeviceInfo(LONG nValue, IUnknown** ppStatus) {
  if (ppStatus) *ppStatus = nullptr;
  std::lock_guard device(m_deviceLock);
  m_nState = kPcx45NoError;
  if (!m_bConnected || !m_pDriver) {
    m_nState = kPcx45NotOpen;
    return E_FAIL;
  }
  tagPCX45Info info{};
  HRESULT hr = m_pDriver->ReadInfo(&info);
  if (hr != S_OK) return DriverFailed(hr);
  info.word0 = static_cast<uint32_t>(nValue);
  SYSTEMTIME now{};
  // The device is set to the computer's local time, not to UTC.
  GetLocalTime(&now);
  // A clock the analyzer's date cannot hold is not written.
  if (!Pcx45DateFromTime(now, info.clock)) return E_INVALIDARG;
  hr = m_pDriver->WriteInfo(&info);
  if (hr != S_OK) return DriverFailed(hr);
  // The status comes from the block that was just sent; the device isn't read again.
  return MakeStatus(info, ppStatus);
}

// Hands out a copy of the route list, not the list itself, so the caller may keep it while later
// writes and deletions change m_pRoutes. The device isn't asked: the list was read by Connect and
// kept up to date by LoadRoute and DeleteRoute.
HRESULT TCollectorPCX45::GetRoutes(IUnknown** ppRoutes) {
  if (!ppRoutes) return E_POINTER;
  *ppRoutes = nullptr;
  std::lock_guard device(m_deviceLock);
  m_nState = kPcx45NoError;
  if (!m_bConnected) {
    m_nState = kPcx45NotOpen;
    return Done(E_FAIL);
  }
  qx::ComPtr<IMarshaledObject> copy;
  HRESULT hr = CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_SERVER, IID_IMarshaledObject, copy.put_void());
  if (FAILED(hr) || !copy) {
    logFailure(Evt(), hr, kCatCom, kCreateFailed);
    return Done(FAILED(hr) ? hr : E_FAIL);
  }
  qx::ComPtr<IObjectArray> array;
  hr = copy->QueryInterface(IID_IObjectArray, array.put_void());
  // The copy gets the same schema that InitObject gave to m_pRoutes, before the contents are
  // assigned.
  if (SUCCEEDED(hr)) hr = array->AddSchema(&CLSID_PCX45RouteTemplate, &IID_IPCX45RouteTemplate, nullptr);
  if (SUCCEEDED(hr)) {
    // The routes lock is taken inside the device lock, as in LoadRoute and DeleteRoute. Taking
    // them the other way round anywhere could deadlock.
    std::lock_guard lock(m_routesLock);
    if (!m_pRoutes) {
      m_nState = kPcx45NotOpen;
      return Done(E_FAIL);
    }
    hr = copy->Assign(m_pRoutes.get());
  }
  if (FAILED(hr)) return Done(hr);
  *ppRoutes = qx::ComPtr<IUnknown>(array).detach();
  return Done(S_OK);
}

// Draws until a number is both allowed and not in the list. Of the 65000 possible results 254 are
// allowed, 1 to 255 without 200, so about one draw in 256 gets as far as the list. Zero is out
// because ReadRouteData and DeleteRoute treat route 0 as the out-of-route points. It takes
// m_routesLock itself, so callers come without it, and it ends only if a number is free.
uint16_t TCollectorPCX45::DrawRouteNumber() {
  for (;;) {
    const uint16_t n = static_cast<uint16_t>(m_numbers() % 65000);
    // The analyzer's requests address a route by one byte: a route numbered above 255 could be
    // written but neither confirmed, read back nor deleted.
    if (n == 0 || n == 200 || n > 255) continue;
    std::lock_guard lock(m_routesLock);
    bool listed = false;
    const DWORD count = m_pRoutes ? m_pRoutes->GetCount() : 0;
    for (DWORD i = 0; i < count && !listed; ++i) {
      // attach takes over the reference that GetItem returns; a plain construction would add a
      // second one and leak the item.
      qx::ComPtr<IUnknown> item = qx::ComPtr<IUnknown>::attach(m_pRoutes->GetItem(i, IID_IPCX45RouteTemplate));
      qx::ComPtr<IPCX45RouteTemplate> r;
      if (item && SUCCEEDED(item->QueryInterface(IID_IPCX45RouteTemplate, r.put_void())) && r)
        listed = r->GetPtr()->RouteNumber == n;
    }
    if (!listed) return n;
  }
}

// ---- writing a route ----

HRESULT TCollectorPCX45::SetDirectionText(tagPCX45Record& r, int channel, IDataStorage* point) {
  // The direction's text is the short symbol of the point's direction id in the reference table
  // for the user's language. Because it goes through the container's global objects, it needs the
  // collector to be in a container.
  qx::ComPtr<IPointTemplate> t;
  HRESULT hr = point->GetDataTemplate(IID_IPointTemplate, t.put_void());
  if (FAILED(hr) || !t) return FAILED(hr) ? hr : E_FAIL;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  qx::ComPtr<IObjectContainerGlobals> globals;
  if (!c || FAILED(c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals) return E_FAIL;
  qx::ComPtr<IQueryRefData> refData;
  hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void());
  if (FAILED(hr) || !refData) return FAILED(hr) ? hr : E_FAIL;
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  hr = refData->QueryRefData(qx::fw::UserDefaultLanguage(), static_cast<DWORD>(-1), nullptr,
                             REFDATA_DIRECTION_TYPES, table.put_void());
  if (FAILED(hr) || !table) return FAILED(hr) ? hr : E_FAIL;
  const ULONG row = table->FindId(t->GetPtr()->direction_type_id);
  // An id the table doesn't know gives a row outside it, and then, as for a null symbol, the field
  // is written empty instead of failing the route.
  const char16_t* text = row < table->GetCount() ? table->GetShort(row) : nullptr;
  // One size, that of direction1, is used for both fields, so the two must stay equally long.
  char* field = channel == 0 ? r.point.direction1 : r.point.direction2;
  SetPcx45Text(field, sizeof r.point.direction1, text ? text : u"");
  return S_OK;
}

// Gives the unit of a transducer, or 0 with S_OK when there is no transducer node, it can't be
// opened or it has no model. Only a failed question about the class or the children is returned as
// an error.
HRESULT TCollectorPCX45::GetTransducerUnit(const OBJID& transducer, LONG* pUnit) {
  *pUnit = 0;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  GUID cls{};
  HRESULT hr = c->GetObjectClass(&transducer, &cls);
  if (FAILED(hr)) return hr;
  OBJID target = transducer;
  // The id may name an object above the transducer; then the first transducer node found below it
  // is used.
  if (cls != CLSID_TransducerNode) {
    qx::ObjInfoHolder info;
    hr = c->FindSubChildren(&transducer, &CLSID_TransducerNode, nullptr, 0, F_OBJINFO_OBJID, info.get());
    if (FAILED(hr)) return hr;
    if (info->nCount == 0 || !info->aObjectId) return S_OK;
    target = info->aObjectId[0];
  }
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(c->OpenObject(&target, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage) return S_OK;
  qx::ComPtr<ITransducerModelTemplate> model;
  if (FAILED(storage->GetDataTemplate(IID_ITransducerModelTemplate, model.put_void())) || !model) return S_OK;
  *pUnit = model->GetPtr()->unit_type_id;
  return S_OK;
}

// Fills one channel's part of the record: its direction text and, when the route gives the point a
// transducer, the unit and sensitivity. Without a transducer it succeeds and leaves the values
// BuildRoutePoints put in from the settings.
HRESULT TCollectorPCX45::ReadChannel(IObjectContainer* c, IRouteTransducer* transducers, const OBJID& point,
                                     int channel, bool both, tagPCX45Record& r) {
  qx::ComPtr<IDataStorage> storage;
  HRESULT hr = c->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr) || !storage) {
    logFailure(Evt(), hr, kCatContainer, kFunctionFailed);
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = SetDirectionText(r, channel, storage.get());
  if (FAILED(hr)) return hr;
  ROUTE_TRANSDUCER_tag t{};
  // Preset to the invalid id, so a call that succeeds without naming a transducer is recognised
  // below.
  t.transducer = INVALID_OBJID;
  hr = transducers->GetTransducer(point, &t);
  if (FAILED(hr)) return hr;
  if (sameId(t.transducer, INVALID_OBJID)) return S_OK;
  LONG unit = 0;
  hr = GetTransducerUnit(t.transducer, &unit);
  if (FAILED(hr)) return hr;
  if (FAILED(SetTransducerUnit(r, unit))) return E_INVALIDARG;
  // A single-channel point is read with both set, so a sensitivity of 3.5 goes into both fields.
  // The second channel of a two-channel point is read with channel 1 and both false, so only
  // sensitivity2 becomes 3.5 and the first channel's value stays.
  if (both || channel == 0) r.point.sensitivity1 = t.transducer_sense;
  if (both || channel == 1) r.point.sensitivity2 = t.transducer_sense;
  return S_OK;
}

// Turns the route's references into one device record and one measurement id per point. The
// records get their measurement settings later, in ConvertMeasurementSettings. The state starts as
// "bad route", so an early return needs no code of its own; only an empty or too long route sets
// another.
HRESULT TCollectorPCX45::BuildRoutePoints(const OBJID& route) {
  m_nState = kPcx45BadRoute;
  m_Measurements.clear();
  m_RouteRecords.clear();
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  PCX45REC_tag settings{};
  {
    std::lock_guard lock(m_settingsLock);
    PCX45REC_tag* s = Record();
    if (!c || !s) return E_FAIL;
    // A copy is taken so that the settings lock isn't held through the many container calls below.
    settings = *s;
  }
  qx::ComPtr<IObjectRefCollection> refs;
  HRESULT hr = c->OpenObject(&route, nullptr, IID_IObjectRefCollection, refs.put_void(), 0);
  if (FAILED(hr) || !refs) {
    logFailure(Evt(), hr, kCatContainer, kFunctionFailed);
    return FAILED(hr) ? hr : E_FAIL;
  }
  qx::ComPtr<IRouteTransducer> transducers;
  hr = refs->QueryInterface(IID_IRouteTransducer, transducers.put_void());
  if (FAILED(hr) || !transducers) {
    logFailure(Evt(), hr, kCatCom, kQueryFailed);
    return FAILED(hr) ? hr : E_FAIL;
  }
  qx::ObjInfoHolder info;
  refs->Lock(TRUE);
  hr = refs->GetObjectsInfo(0x247, info.get());
  refs->Lock(FALSE);
  if (FAILED(hr)) return hr;
  if (info->nCount == 0) {
    m_nState = kPcx45EmptyRoute;
    return E_INVALIDARG;
  }
  if (info->nCount > kPcx45MaxRoutePoints) {
    m_nState = kPcx45RouteTooLong;
    return E_INVALIDARG;
  }
  if (!info->aObjectId || !info->aClassId || !info->aTag) return E_INVALIDARG;
  const std::vector<std::u16string> names = info.names();
  std::vector<OBJID> measurements;
  std::vector<tagPCX45Record> records;
  for (DWORD i = 0; i < info->nCount; ++i) {
    const OBJID& ref = info->aObjectId[i];
    tagPCX45Record r{};
    // The collector's own sensitivities are the starting values; ReadChannel replaces them where
    // the point has a transducer.
    r.point.sensitivity1 = settings.Sense1;
    r.point.sensitivity2 = settings.Sense2;
    // A sensor unit the analyzer has no code for stays marked until a transducer gives the unit.
    const int unit = Pcx45UnitByte(settings.SenseUnitType);
    r.point.transducerUnit = static_cast<uint8_t>(unit < 0 ? kNoUnitCode : unit);
    SetPcx45Text(r.point.name, sizeof r.point.name, i < names.size() ? names[i] : std::u16string());
    // The object's tag travels to the device as the point's key. StoreRouteData finds the point
    // again by this value alone, so it has to be the tag and not the position in the route.
    r.point.key = info->aTag[i];
    OBJID machine = INVALID_OBJID;
    hr = c->FindSubParent(&ref, &CLSID_MachineNode, nullptr, &machine);
    if (hr != S_OK || sameId(machine, INVALID_OBJID)) {
      logFailure(Evt(), FAILED(hr) ? hr : E_FAIL, kCatContainer, kNotFound);
      return E_FAIL;
    }
    char16_t machineName[10] = {};
    DWORD length = 0;
    hr = c->GetObjectName(&machine, 10, machineName, &length);
    if (FAILED(hr)) return hr;
    // Ends the text whatever the call left in the buffer, so at most 9 characters of the machine's
    // name are used.
    machineName[9] = 0;
    SetPcx45Text(r.point.machine, sizeof r.point.machine, machineName);
    OBJID measured = ref;
    // A two-channel point must have exactly two children, both plain points. The record's channels
    // field is the number of channels less one: 1 here, 0 for a single point.
    if (info->aClassId[i] == CLSID_MultiChanelPointNode) {
      qx::ObjInfoHolder children;
      hr = c->EnumChildren(&ref, 0x47, children.get());
      if (FAILED(hr)) return hr;
      if (children->nCount != 2 || !children->aClassId || children->aClassId[0] != CLSID_PointNode ||
          children->aClassId[1] != CLSID_PointNode)
        return E_INVALIDARG;
      r.point.channels = 1;
      for (int ch = 0; ch < 2; ++ch) {
        hr = ReadChannel(c.get(), transducers.get(), children->aObjectId[ch], ch, false, r);
        if (FAILED(hr)) return hr;
      }
      // The record has one set of measurement settings, and for a two-channel point it comes from
      // the first channel's measurement.
      measured = children->aObjectId[0];
    } else if (info->aClassId[i] == CLSID_PointNode) {
      r.point.channels = 0;
      hr = ReadChannel(c.get(), transducers.get(), ref, 0, true, r);
      if (FAILED(hr)) return hr;
    } else {
      return E_INVALIDARG;
    }
    // Still marked means that the settings' unit has no analyzer code and no transducer supplied
    // one, so the point can't be described to the device.
    if (r.point.transducerUnit == kNoUnitCode) return E_INVALIDARG;
    qx::ObjInfoHolder children;
    hr = c->EnumChildren(&measured, 0x47, children.get());
    if (FAILED(hr)) return hr;
    // The point must have exactly one child, as the record holds one measurement; its class
    // decides the kind: 0 for a wave, 1 for a spectrum, 2 for an envelope spectrum.
    if (children->nCount != 1 || !children->aClassId || !children->aObjectId) return E_INVALIDARG;
    const CLSID& kind = children->aClassId[0];
    if (kind == CLSID_RetentionWave)
      r.point.kind = 0;
    else if (kind == CLSID_RetentionSpectrum)
      r.point.kind = 1;
    else if (kind == CLSID_RetentionEnvSpectrum)
      r.point.kind = 2;
    else
      return E_INVALIDARG;
    measurements.push_back(children->aObjectId[0]);
    records.push_back(r);
  }
  // Both lists are replaced only when every point has passed, so after a failure they are empty.
  // They run in parallel: entry i of one belongs to entry i of the other.
  m_Measurements = std::move(measurements);
  m_RouteRecords = std::move(records);
  m_nState = kPcx45NoError;
  return S_OK;
}

// Completes each record with the settings of its stored measurement, opened through m_Measurements
// at the same index, so BuildRoutePoints must have run first. The first measurement that can't be
// expressed for the device is logged under its kind's code and ends the conversion.
HRESULT TCollectorPCX45::ConvertMeasurementSettings() {
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  LONG version = 0;
  {
    std::lock_guard lock(m_settingsLock);
    if (PCX45REC_tag* s = Record()) version = s->Version;
  }
  for (size_t i = 0; i < m_RouteRecords.size(); ++i) {
    tagPCX45Record& r = m_RouteRecords[i];
    const DWORD code = r.point.kind == 0 ? kBadWave : r.point.kind == 1 ? kBadSpectrum : kBadEnvelope;
    if (r.point.kind > 2) return E_INVALIDARG;
    qx::ComPtr<IDataStorage> storage;
    HRESULT hr = c->OpenObject(&m_Measurements[i], nullptr, IID_IDataStorage, storage.put_void(), 0);
    if (FAILED(hr) || !storage) {
      logFailure(Evt(), hr, kCatContainer, kOpenFailed);
      return FAILED(hr) ? hr : E_FAIL;
    }
    if (r.point.kind == 0) {
      qx::ComPtr<IWaveTemplate> wave;
      hr = storage->GetDataTemplate(IID_IWaveTemplate, wave.put_void());
      // Success without a template is turned into a failure, so the record can't go out with its
      // settings unfilled.
      if (SUCCEEDED(hr) && wave) hr = ConvertWaveSettings(r, *wave->GetPtr(), i, version);
      else if (SUCCEEDED(hr)) hr = E_FAIL;
    } else {
      qx::ComPtr<ISpectrumTemplate> spectrum;
      hr = storage->GetDataTemplate(IID_ISpectrumTemplate, spectrum.put_void());
      if (SUCCEEDED(hr) && spectrum) {
        hr = r.point.kind == 1 ? ConvertSpectrumSettings(r, *spectrum->GetPtr(), i, version)
                               : ConvertEnvelopeSettings(r, *spectrum->GetPtr(), i);
      } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;
      }
    }
    if (FAILED(hr)) {
      logFailure(Evt(), hr, kCatPcx45, code);
      return hr;
    }
  }
  return S_OK;
}

HRESULT TCollectorPCX45::PrepareRouteHeader(const OBJID& route) {
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  char16_t name[16] = {};
  DWORD length = 0;
  const HRESULT hr = c->GetObjectName(&route, 16, name, &length);
  if (FAILED(hr)) {
    logFailure(Evt(), hr, kCatContainer, kFunctionFailed);
    return hr;
  }
  // Cuts the route's name to 15 characters and ends it whatever the call wrote.
  name[15] = 0;
  // Starts from an empty record, so nothing of the previously written route's header is left in
  // the new one.
  m_Header = tagPCX45Record{};
  PrepareHeader(m_Header, name, m_RouteRecords.size(), route, DrawRouteNumber());
  return S_OK;
}

// Writes one route of the container to the device. Points, settings and header are all prepared
// before the first write, so a route that can't be converted leaves the device untouched. The
// records then go out in the order header, header read back, points.
HRESULT TCollectorPCX45::LoadRoute(const OBJID* pRoute) {
  std::lock_guard device(m_deviceLock);
  m_nState = kPcx45NoError;
  if (!m_bConnected || !m_pDriver) {
    m_nState = kPcx45NotOpen;
    return Done(E_FAIL);
  }
  if (!pRoute) return Done(E_POINTER);
  {
    // Checked in a scope of its own, because PrepareRouteHeader draws a number and takes the same
    // lock again.
    std::lock_guard lock(m_routesLock);
    if (!m_pRoutes || m_pRoutes->GetCount() >= kPcx45MaxRoutes) {
      m_nState = kPcx45TooManyRoutes;
      return Done(E_FAIL);
    }
  }
  // The state is the one BuildRoutePoints left, which tells an empty or too long route from a bad
  // one; its result code is replaced by E_FAIL.
  if (BuildRoutePoints(*pRoute) != S_OK) return Done(E_FAIL);
  HRESULT hr = ConvertMeasurementSettings();
  if (FAILED(hr)) {
    m_nState = kPcx45BadSettings;
    return Done(hr);
  }
  hr = PrepareRouteHeader(*pRoute);
  if (FAILED(hr)) {
    m_nState = kPcx45BadRoute;
    return Done(hr);
  }
  const uint16_t number = m_Header.header.number;
  hr = m_pDriver->WriteRouteHeader(&m_Header);
  if (hr != S_OK) return Done(DriverFailed(hr));
  tagPCX45Record confirmed{};
  // Reading the header back by its number shows that the device has the route before the points
  // follow. Only the success of the call counts; the contents aren't compared.
  hr = m_pDriver->ReadRouteHeader(number, &confirmed);
  for (size_t i = 0; hr == S_OK && i < m_RouteRecords.size(); ++i) hr = m_pDriver->WritePoint(255, &m_RouteRecords[i]);
  if (hr != S_OK) {
    // The state is taken before the cleanup, so it holds the code of the write that failed and not
    // that of the deletion. The deletion keeps a half-written route from staying on the device.
    hr = DriverFailed(hr);
    m_pDriver->DeleteRouteOnDevice(number);
    return Done(hr);
  }
  {
    std::lock_guard lock(m_routesLock);
    // The new route is added to the list directly, with no measurements yet, which saves reading
    // the whole directory again.
    hr = AppendRoute(m_pRoutes.get(), m_Header.header, 0);
  }
  if (FAILED(hr)) return Done(hr);
  m_nState = kPcx45NoError;
  return Done(S_OK);
}

// Deletes on the device first and changes the list only after that has worked, so a failed
// deletion leaves the route listed.
HRESULT TCollectorPCX45::DeleteRoute(LONG nRoute) {
  std::lock_guard device(m_deviceLock);
  m_nState = kPcx45NoError;
  if (!m_bConnected || !m_pDriver) {
    m_nState = kPcx45NotOpen;
    return Done(E_FAIL);
  }
  const uint16_t number = static_cast<uint16_t>(nRoute);
  HRESULT hr = m_pDriver->DeleteRouteOnDevice(number);
  if (hr != S_OK) return Done(DriverFailed(hr));
  std::lock_guard lock(m_routesLock);
  const DWORD count = m_pRoutes ? m_pRoutes->GetCount() : 0;
  for (DWORD i = 0; i < count; ++i) {
    qx::ComPtr<IUnknown> item = qx::ComPtr<IUnknown>::attach(m_pRoutes->GetItem(i, IID_IPCX45RouteTemplate));
    qx::ComPtr<IPCX45RouteTemplate> r;
    if (!item || FAILED(item->QueryInterface(IID_IPCX45RouteTemplate, r.put_void())) || !r) continue;
    PCX45ROUTEREC_tag* rec = r->GetPtr();
    if (rec->RouteNumber != number) continue;
    // Route 0, the out-of-route points, keeps its entry and just becomes empty; any other route
    // leaves the list.
    if (number == 0) {
      rec->PointCount = 0;
      rec->MeasurementCount = 0;
    } else {
      m_pRoutes->Detach(i);
    }
    // The loop must end here: after Detach the later entries have moved and count is one too high.
    break;
  }
  return Done(S_OK);
}

// ---- reading back ----

HRESULT TCollectorPCX45::AddOutOfRoutePoint(const tagPCX45Record& r, const BYTE* data) {
  const tagPCX45PointRecord& p = r.point;
  tagPCX45PointInfo info;
  info.channels = p.channels;
  info.kind = p.kind;
  info.number = p.point;
  info.machine = Pcx45Text(p.machine, sizeof p.machine);
  info.name = Pcx45Text(p.name, sizeof p.name);
  info.time = Pcx45DateToFileTime(p.time);
  // A time of 0 means that the device's date couldn't be converted. ReadRouteData passes this
  // failure on, so one such point ends the whole reading.
  if (info.time == 0) return E_INVALIDARG;
  // channels is 0 or 1 here, as ReadRouteData leaves out records with more, so the loop makes one
  // or two passes and fills point1, then point2. Both carry the same name and differ in direction.
  for (int ch = 0; ch <= p.channels; ++ch) {
    qx::ComPtr<IPointTemplate> point;
    HRESULT hr = CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_SERVER, IID_IPointTemplate, point.put_void());
    if (FAILED(hr) || !point) return FAILED(hr) ? hr : E_FAIL;
    point->SetName(info.name.c_str());
    point->GetPtr()->direction_type_id = DirectionFromText(ch == 0 ? p.direction1 : p.direction2, sizeof p.direction1);
    (ch == 0 ? info.point1 : info.point2) = qx::ComPtr<IUnknown>(point);
  }
  // Stays a failure when the kind is above 2, since neither branch below then runs.
  HRESULT hr = E_FAIL;
  if (p.kind == 0) {
    qx::ComPtr<IWaveTemplate> wave;
    hr = CoCreateInstance(CLSID_WaveTemplate, nullptr, CLSCTX_SERVER, IID_IWaveTemplate, wave.put_void());
    if (SUCCEEDED(hr)) hr = RebuildWaveTemplate(r, *wave->GetPtr());
    info.measurement = qx::ComPtr<IUnknown>(wave);
  } else if (p.kind <= 2) {
    qx::ComPtr<ISpectrumTemplate> spectrum;
    hr = CoCreateInstance(CLSID_SpectrumTemplate, nullptr, CLSCTX_SERVER, IID_ISpectrumTemplate, spectrum.put_void());
    if (SUCCEEDED(hr)) hr = RebuildSpectrumTemplate(r, *spectrum->GetPtr());
    info.measurement = qx::ComPtr<IUnknown>(spectrum);
  }
  if (FAILED(hr)) return hr;
  // dataLength counts bytes for all channels together, at two bytes a sample. 4096 bytes are 2048
  // values for one channel, or 1024 for each of two.
  const size_t values = p.dataLength / (p.channels ? 4u : 2u);
  for (int ch = 0; ch <= p.channels; ++ch) {
    qx::ComPtr<IFloatArray> array;
    hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_SERVER, IID_IFloatArray, array.put_void());
    if (FAILED(hr) || !array) return FAILED(hr) ? hr : E_FAIL;
    hr = array->Alloc(static_cast<DWORD>(values));
    if (FAILED(hr)) return hr;
    // The channels lie one after the other, not interleaved: with 1024 values each, the second
    // starts at byte 2048. Each is scaled with its own factor.
    if (values && data) ScaleSamples(data + ch * values * 2, ch == 0 ? p.scale1 : p.scale2, values * 2, array->Ary());
    (ch == 0 ? info.data1 : info.data2) = qx::ComPtr<IUnknown>(array);
  }
  // Added only when complete, so the getters don't meet a point that failed halfway.
  m_OutOfRoute.push_back(std::move(info));
  return S_OK;
}

// Works in two passes. The first finds each record's point, checks channels and settings and opens
// the storages; the second writes the data. A mismatch in the first pass therefore ends the
// reading with nothing stored. S_FALSE means that a record's key isn't in the container.
HRESULT TCollectorPCX45::StoreRouteData(const std::vector<tagPCX45Record>& records, const std::vector<BYTE*>& data) {
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  OBJID root{};
  HRESULT hr = c->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  // Must live as long as the holders, whose parent pointers lead into its arrays.
  qx::ObjInfoHolder keyed;
  // With each keyed object its class and parent: no question to the container per point for them.
  hr = c->FindSubChildren(&root, nullptr, nullptr, 0x10000,
                          F_OBJINFO_OBJID | F_OBJINFO_TAG | F_OBJINFO_CLSID | F_OBJINFO_PARENT, keyed.get());
  if (FAILED(hr)) return hr;
  struct Holder {
    OBJID point = INVALID_OBJID;
    const OBJID* parent = nullptr;  // in keyed, when the container gave it
    qx::ComPtr<IDataStorage> storage[2];
  };
  // The keyed objects by key, the first in the container's order for a key that several have:
  // each record finds its point without a walk through them all.
  std::vector<std::pair<DWORD, DWORD>> byKey;  // key, index
  if (keyed->aTag && keyed->aObjectId) {
    byKey.reserve(keyed->nCount);
    for (DWORD i = 0; i < keyed->nCount; ++i) byKey.emplace_back(keyed->aTag[i], i);
    // Pairs sort by key, then by index, so the search for (key, 0) lands on the lowest index of
    // that key. Tags 7, 3, 7 become (3,1), (7,0), (7,2), and key 7 finds object 0.
    std::sort(byKey.begin(), byKey.end());
  }
  // Every record is matched before anything is stored.
  std::vector<Holder> holders(records.size());
  for (size_t k = 0; k < records.size(); ++k) {
    const tagPCX45PointRecord& p = records[k].point;
    auto text = [&p] { return u"(" + Pcx45Text(p.name, sizeof p.name) + u")"; };
    const DWORD key = p.key;  // a packed field, read by value
    const auto at = std::lower_bound(byKey.begin(), byKey.end(), std::pair<DWORD, DWORD>(key, 0));
    if (at == byKey.end() || at->first != key) {
      m_nState = kPcx45BadSettings;
      return S_FALSE;
    }
    const OBJID node = keyed->aObjectId[at->second];
    GUID cls{};
    if (keyed->aClassId) {
      cls = keyed->aClassId[at->second];
    } else if (FAILED(hr = c->GetObjectClass(&node, &cls))) {
      logFailure(Evt(), hr, kCatContainer, kFunctionFailed);
      return hr;
    }
    OBJID channels[2] = {};  // the point's nodes of its channels, none on the heap
    size_t channelCount = 0;
    if (cls == CLSID_MultiChanelPointNode) {
      qx::ObjInfoHolder children;
      hr = c->EnumChildren(&node, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
      if (FAILED(hr)) return hr;
      if (children->nCount != 2 || !children->aObjectId || !children->aClassId) {
        logFailure(Evt(), E_INVALIDARG, kCatPcx45, kBadChannels);
        return E_INVALIDARG;
      }
      if (children->aClassId[0] != CLSID_PointNode || children->aClassId[1] != CLSID_PointNode) {
        logFailure(Evt(), E_INVALIDARG, kCatPcx45, kNotTwoPoints);
        return E_INVALIDARG;
      }
      channels[0] = children->aObjectId[0];
      channels[1] = children->aObjectId[1];
      channelCount = 2;
    } else if (cls == CLSID_PointNode) {
      channels[0] = node;
      channelCount = 1;
    } else {
      return E_INVALIDARG;
    }
    // The channels the analyzer measured must be the point's.
    if (channelCount != static_cast<size_t>(p.channels) + 1) {
      logFailure(Evt(), E_INVALIDARG, kCatPcx45, kMismatch, text());
      return E_INVALIDARG;
    }
    holders[k].point = node;
    if (keyed->aParentId) holders[k].parent = &keyed->aParentId[at->second];
    for (size_t ch = 0; ch < channelCount; ++ch) {
      // Only the measurement's id is used: no class, name or flags asked of the container.
      qx::ObjInfoHolder children;
      hr = c->EnumChildren(&channels[ch], F_OBJINFO_OBJID, children.get());
      if (FAILED(hr)) return hr;
      if (children->nCount != 1 || !children->aObjectId) return E_INVALIDARG;
      qx::ComPtr<IDataStorage> storage;
      hr = c->OpenObject(&children->aObjectId[0], nullptr, IID_IDataStorage, storage.put_void(), 0);
      if (FAILED(hr) || !storage) {
        logFailure(Evt(), hr, kCatContainer, kOpenFailed);
        return FAILED(hr) ? hr : E_FAIL;
      }
      // The measurement's current settings are compared with those in the record, so data taken
      // with settings that were changed in the container since the route was written isn't stored
      // under the new ones.
      bool match = false;
      if (p.kind == 0) {
        qx::ComPtr<IWaveTemplate> w;
        match = SUCCEEDED(storage->GetDataTemplate(IID_IWaveTemplate, w.put_void())) && w &&
                MatchWaveSettings(records[k], *w->GetPtr());
      } else {
        qx::ComPtr<ISpectrumTemplate> t;
        match = SUCCEEDED(storage->GetDataTemplate(IID_ISpectrumTemplate, t.put_void())) && t &&
                MatchSpectrumSettings(records[k], *t->GetPtr());
      }
      if (!match) {
        logFailure(Evt(), E_INVALIDARG, kCatPcx45, kMismatch, text());
        return E_INVALIDARG;
      }
      // Kept open for the second pass, which then needn't look up or open the measurement again.
      holders[k].storage[ch] = storage;
    }
  }
  TakePointTimes();
  // The machine above a point is the one above its parent: asked once for each parent.
  struct MachineOf {
    OBJID parent;
    bool found;
    OBJID machine;
  };
  std::vector<MachineOf> machines;
  // Looks through the machines already found before asking the container. A failed search is
  // remembered too, so the other points under that parent don't repeat it. A point whose parent
  // isn't known is asked for every time.
  auto machineAbove = [&](const Holder& h, OBJID& machine) {
    if (!h.parent) return c->FindSubParent(&h.point, &CLSID_MachineNode, nullptr, &machine) == S_OK;
    for (const MachineOf& m : machines)
      if (m.parent == *h.parent) return machine = m.machine, m.found;
    const bool found = c->FindSubParent(&h.point, &CLSID_MachineNode, nullptr, &machine) == S_OK;
    machines.push_back({*h.parent, found, machine});
    return found;
  };
  // Waves have sets of their own; the two spectrum kinds share the other. Both live through the
  // whole loop, so that a recycled set can serve a later point.
  TDeviceDataSets waves(true), spectra(false);
  qx::ComPtr<ITimeTrendFilter> filter;  // one for every archive question of the reading
  for (size_t k = 0; k < records.size(); ++k) {
    const tagPCX45PointRecord& p = records[k].point;
    Holder& h = holders[k];
    if (!h.storage[0]) continue;
    const LONGLONG time = Pcx45DateToFileTime(p.time);
    if (time == 0) {
      logFailure(Evt(), E_INVALIDARG, kCatContainer, kFunctionFailed);
      return E_INVALIDARG;
    }
    bool stored = false;
    for (int ch = 0; ch <= p.channels && !stored; ++ch) {
      // Made when the first archive question comes up. A failing CHECK throws, and ReadRouteData
      // catches it and frees the sample buffers.
      if (!filter)
        CHECK(CoCreateInstance(CLSID_TimeTrendFilter, nullptr, CLSCTX_SERVER, IID_ITimeTrendFilter, filter.put_void()),
              kCreateFailed, kCatCom, 0);
      hr = HasArchiveRecord(h.storage[ch].get(), time, filter.get());
      if (FAILED(hr)) {
        logFailure(Evt(), hr, kCatContainer, kFunctionFailed);
        return hr;
      }
      // S_FALSE says that the archive has no record of this time. If one channel already has it,
      // the whole point is passed over, so reading the same route twice adds nothing a second
      // time.
      stored = hr != S_FALSE;
    }
    if (stored) continue;
    OBJID machine = INVALID_OBJID;
    // A point with no machine above it is skipped without an error, and the reading goes on.
    if (!machineAbove(h, machine)) continue;
    m_EventTime = time;
    EnsureMachineEvent(machine);
    AddPointTime(h.point, time);
    INSP_INFO_tag event{};
    FindMachineEvent(machine, &event);
    const size_t values = p.dataLength / (p.channels ? 4u : 2u);
    TDeviceDataSets& sets = p.kind == 0 ? waves : spectra;
    // The next point's samples, read with the route long before: fetched share by share while
    // this point's channels are scaled.
    const BYTE* const next = k + 1 < records.size() ? data[k + 1] : nullptr;
    // The next point's bytes are split over this point's channels: 8192 bytes ahead and two
    // channels here give 4096 fetched during each scaling. For the last record the share is 0.
    const size_t share = next ? records[k + 1].point.dataLength / (p.channels + 1u) : 0;
    for (int ch = 0; ch <= p.channels; ++ch) {
      // Each channel gets a data set and an array of its own.
      qx::ComPtr<IObjectSet> set;
      qx::ComPtr<IFloatArray> array;
      hr = sets.Make(time, event, set, array);
      if (FAILED(hr)) return hr;
      hr = array->Alloc(static_cast<DWORD>(values));
      if (FAILED(hr)) return hr;
      if (values && data[k])
        ScaleSamples(data[k] + ch * values * 2, ch == 0 ? p.scale1 : p.scale2, values * 2, array->Ary(), true,
                     next ? next + ch * share : nullptr, share);
      hr = h.storage[ch]->PutData(set.get(), 0);
      if (FAILED(hr)) {
        logFailure(Evt(), hr, kCatObject, p.kind == 0 ? kFunctionFailed : kSpectrumStoreFailed);
        return hr;
      }
      // The array is a member of the set, and Recycle keeps a set only when nobody else holds it
      // or its members, so this reference has to go first.
      array.reset();
      sets.Recycle(set);
    }
    // Percent of the records handled: with three records the notices are 33, 66 and 100. Points
    // skipped above send none.
    NotifyProgress(static_cast<LONG>((k * 100 + 100) / records.size()));
  }
  return S_OK;
}

// Reads a route's measurements from the device into memory and stores them only after the transfer
// has ended. Route 0 fills m_OutOfRoute for the getters below; any other number goes to
// StoreRouteData and into the container.
HRESULT TCollectorPCX45::ReadRouteData(LONG nRoute) {
  std::lock_guard device(m_deviceLock);
  ClearMachineEvents();
  m_nState = kPcx45NoError;
  if (!m_bConnected || !m_pDriver) {
    m_nState = kPcx45NotOpen;
    return Done(E_FAIL);
  }
  const uint16_t number = static_cast<uint16_t>(nRoute);
  tagPCX45Record header{};
  HRESULT hr = m_pDriver->ReadRouteHeader(number, &header);
  if (hr != S_OK) return Done(DriverFailed(hr));
  if (number != 0) {
    qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    OBJID root{};
    qx::ObjInfoHolder nodes;
    hr = c ? c->GetRootObject(&root) : E_FAIL;
    if (SUCCEEDED(hr)) hr = c->FindSubChildren(&root, &CLSID_RouteNode, nullptr, 1, F_OBJINFO_OBJID, nodes.get());
    if (FAILED(hr)) {
      m_nState = kPcx45RouteNotFound;
      return Done(hr);
    }
    bool found = false;
    // The header holds the GUID of the route object it was made from. It is looked for before the
    // points are read, so no long transfer is spent on a route that can't be stored.
    for (DWORD i = 0; i < nodes->nCount && nodes->aObjectId && !found; ++i)
      found = std::memcmp(&nodes->aObjectId[i].guid, header.header.route, sizeof(GUID)) == 0;
    // A route the container no longer has: the page reads any success as data stored.
    if (!found) {
      m_nState = kPcx45RouteNotFound;
      return Done(E_FAIL);
    }
  }
  const size_t count = header.header.points;
  std::vector<tagPCX45Record> records;
  std::vector<BYTE*> data;
  // With the room reserved here, the push_back calls in the reading loop don't allocate and so
  // can't throw while a buffer has no owner yet.
  try {
    records.reserve(count);
    data.reserve(count);
  } catch (const std::bad_alloc&) {
    return Done(E_OUTOFMEMORY);
  }
  auto freeAll = [&] {
    for (BYTE* b : data) CoTaskMemFree(b);
    data.clear();
  };
  for (size_t k = 0; k < count; ++k) {
    tagPCX45Record r{};
    BYTE flag = 0;
    BYTE* buffer = nullptr;
    hr = m_pDriver->ReadPoint(k == 0 ? 0 : 255, &flag, &r, &buffer);
    if (hr != S_OK) {
      // This buffer isn't in data yet, so freeAll wouldn't release it.
      CoTaskMemFree(buffer);
      // Called for the state it sets, which is tested after the loop; hr keeps the result of the
      // read itself.
      DriverFailed(hr);
      NotifyProgress(100);
      break;
    }
    // A point without a buffer gets length 0, so later steps compute 0 values and don't touch the
    // null pointer.
    if (!buffer) r.point.dataLength = 0;
    records.push_back(r);
    data.push_back(buffer);
    NotifyProgress(static_cast<LONG>((k * 100 + 100) / count));
  }
  // "No points with data" ends the reading with the points read so far.
  if (hr != S_OK && m_nState != kPcx45NoPoints) {
    // The logged code is the base plus the state: a state of 5 is written as 12405.
    logFailure(Evt(), hr, kCatPcx45, kStateTexts + static_cast<DWORD>(m_nState));
    freeAll();
    return Done(FAILED(hr) ? hr : E_FAIL);
  }
  try {
    if (number == 0) {
      // The previous points are dropped only now, so a reading that failed earlier leaves them
      // available.
      m_OutOfRoute.clear();
      for (size_t k = 0; k < records.size(); ++k) {
        // Only one or two channels can be represented, so a record with a higher value is left
        // out.
        if (records[k].point.channels > 1) continue;
        hr = AddOutOfRoutePoint(records[k], data[k]);
        if (FAILED(hr)) {
          logFailure(Evt(), hr, kCatPcx45, kMismatch);
          freeAll();
          return Done(hr);
        }
      }
    } else {
      hr = StoreRouteData(records, data);
      if (hr != S_OK) {
        freeAll();
        // A point the container no longer has: nothing stored, and no success either.
        return Done(hr == S_FALSE ? E_FAIL : hr);
      }
    }
  } catch (const XCHECK::TXCheck& x) {
    // Catches the check failures thrown while data sets or the archive filter are made, logs them
    // and still frees the buffers before it returns.
    x.WriteError(Evt(), 0);
    freeAll();
    return Done(FAILED(x.hResult()) ? x.hResult() : E_FAIL);
  }
  freeAll();
  // Needed after an ordinary end as well, because the reading may have stopped with the state "no
  // points", which is no error here.
  m_nState = kPcx45NoError;
  return Done(S_OK);
}

// ---- out-of-route points ----

HRESULT TCollectorPCX45::GetPointCount(LONG* pCount) {
  if (!pCount) return E_POINTER;
  *pCount = static_cast<LONG>(m_OutOfRoute.size());
  return S_OK;
}

HRESULT TCollectorPCX45::GetPointInfo(LONG nIndex, LONG* pNumber, LONG* pChannels, LONG* pKind, LONGLONG* pTime,
                                      IUnknown** ppNames, IUnknown** ppPoint1, IUnknown** ppPoint2) {
  // Cleared first, so every early return leaves null and not an old pointer in the caller's
  // variables.
  for (IUnknown** pp : {ppNames, ppPoint1, ppPoint2})
    if (pp) *pp = nullptr;
  m_nState = kPcx45NoError;
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_OutOfRoute.size()) {
    m_nState = kPcx45BadSettings;
    // An index out of range gives S_FALSE, which is a success code: callers have to compare with
    // S_OK, not use SUCCEEDED.
    return S_FALSE;
  }
  const tagPCX45PointInfo& p = m_OutOfRoute[static_cast<size_t>(nIndex)];
  qx::ComPtr<IObjectArray> names;
  HRESULT hr = CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_SERVER, IID_IObjectArray, names.put_void());
  if (FAILED(hr) || !names) {
    logFailure(Evt(), hr, kCatCom, kCreateFailed);
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The names come back as an array of two items whose descriptions are the machine's name first
  // and the point's second.
  hr = names->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, nullptr);
  if (FAILED(hr)) return hr;
  for (const std::u16string* text : {&p.machine, &p.name}) {
    qx::ComPtr<IUnknown> item = qx::ComPtr<IUnknown>::attach(names->AddItem(&IID_IIntEnum));
    qx::ComPtr<IIntEnum> e;
    if (!item || FAILED(item->QueryInterface(IID_IIntEnum, e.put_void())) || !e) return E_FAIL;
    // SetDescription gets a writable pointer, so it is given a copy and the stored text stays as
    // it is.
    std::u16string copy = *text;
    e->SetDescription(copy.data());
  }
  if (pNumber) *pNumber = p.number;
  if (pChannels) *pChannels = p.channels;
  if (pKind) *pKind = p.kind;
  if (pTime) *pTime = p.time;
  if (ppNames) *ppNames = qx::ComPtr<IUnknown>(names).detach();
  // The names and numbers have been handed out by now, so even with this S_FALSE the caller owns
  // ppNames and must release it.
  if (!p.point1 || (p.channels && !p.point2)) return S_FALSE;
  // Hands out a further reference to the stored object, not a copy; a change made through it shows
  // in the next call.
  if (ppPoint1) *ppPoint1 = qx::ComPtr<IUnknown>(p.point1).detach();
  if (ppPoint2 && p.channels) *ppPoint2 = qx::ComPtr<IUnknown>(p.point2).detach();
  return S_OK;
}

HRESULT TCollectorPCX45::GetPointData(LONG nIndex, LONG nChannel, IUnknown** ppMeasurement, IUnknown** ppData) {
  if (ppMeasurement) *ppMeasurement = nullptr;
  if (ppData) *ppData = nullptr;
  m_nState = kPcx45NoError;
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_OutOfRoute.size()) {
    m_nState = kPcx45BadSettings;
    return S_FALSE;
  }
  const tagPCX45PointInfo& p = m_OutOfRoute[static_cast<size_t>(nIndex)];
  // A channel the point doesn't have is an argument error and leaves the state at 0, unlike a bad
  // index.
  if (nChannel < 0 || nChannel > p.channels) return E_INVALIDARG;
  // The two channels have separate samples but share one measurement object, as the device
  // measures both with the same settings.
  const qx::ComPtr<IUnknown>& data = nChannel == 0 ? p.data1 : p.data2;
  if (!p.measurement || !data) return S_FALSE;
  if (ppMeasurement) *ppMeasurement = qx::ComPtr<IUnknown>(p.measurement).detach();
  if (ppData) *ppData = qx::ComPtr<IUnknown>(data).detach();
  return S_OK;
}

}  // namespace qxcollectors
