// The generated stubs of the container manager, of the container and of the interfaces reached
// through its objects (qxpl_proxyst), of the portable collectors' (FieldUnitsPS), of the online
// devices and their collector managers (SurveyGatherObPS) and of the inspection report service
// (InspRepPS) read arguments that another process sent: any bytes for any method slot end in a
// result code, never in a read beyond the arguments. The container's interfaces are served by the
// in-memory test container, the objects' by the test object, the collectors' by a test collector,
// the online devices' by a test device, the report service by a test service.
#include <cstddef>
#include <cstdint>

#include "FieldUnits/collector.h"
#include "FieldUnits/converters.h"
#include "InspRep/InspRep.h"
#include "SurveyGather/SurveyGather.h"
#include "SurveyGather/onlinedevice.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fuzzseeds.h"
#include "qx/remote.h"
#include "qxcont/contsvc.h"
#include "qxcont/manager.h"
#include "qxcontsrv/contremote.h"
#include "../objfake.h"

void registerObjectStubs();
void registerFileTransferRemoting();
void registerObjRefCollectionRemoting();
void registerFieldUnitsStubs();
void registerInspRepStubs();
void registerSurveyGatherObStubs();

namespace {

// The interfaces of the table below from this index on are served by the test object.
constexpr uint8_t kObjectBase = 11;
// The interfaces from this index on are served by the test collector.
constexpr uint8_t kCollectorBase = kObjectBase + 37;
// The interfaces from this index on, up to the last, are served by the test online device.
constexpr uint8_t kOnlineDeviceBase = kCollectorBase + 3;

class FuzzManager final
    : public qx::ComObject<FuzzManager, IContainerManager, IContainerManager2, IContManagerVersionInfo> {
 public:
  HRESULT CreateContainer(LPCWSTR, IObjectContainer** pp) override {
    *pp = nullptr;
    return E_FAIL;
  }
  HRESULT DeleteContainer(LPCWSTR) override { return S_OK; }
  HRESULT EnumContainers(DWORD* count, WSTRING_tag* names) override {
    *count = 1;
    auto* text = static_cast<char16_t*>(CoTaskMemAlloc(4 * sizeof(char16_t)));
    text[0] = u'A';
    text[1] = u'\r';
    text[2] = u'\n';
    text[3] = 0;
    names->pszText = text;
    names->nLength = 3;
    return S_OK;
  }
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT OpenContainer(LPCWSTR, IObjectContainer** pp) override {
    *pp = nullptr;
    return static_cast<HRESULT>(0x80040002u);
  }
  HRESULT CloseContainer(IObjectContainer*) override { return S_OK; }
  HRESULT GetVersion(VERSIONINFO_tag* v) override {
    *v = {3, 2, 2};
    return S_OK;
  }
  HRESULT GetProtocolVersion(VERSIONINFO_tag* v) override {
    *v = {22, 0, 0};
    return S_OK;
  }
};

// A collector whose lists, converter and data controls are the collector itself.
class FuzzCollector final : public qx::ComObject<FuzzCollector, ICollectorDRKX, IQXPLPortableDev_Converter,
                                                 IQXPLPortableDev_DataControl> {
 public:
  HRESULT GetRouteList(IUnknown** pp) override { return self(pp); }
  HRESULT GetMachineList(IUnknown** pp) override { return self(pp); }
  HRESULT GetConverter(IUnknown** pp) override { return self(pp); }
  HRESULT ConvertDeviceInfo(IUnknown* data, IUnknown** pp) override { return data ? self(pp) : E_INVALIDARG; }
  HRESULT GetRouteInfo(IUnknown* route, IUnknown** pp) override { return route ? self(pp) : E_INVALIDARG; }
  HRESULT GetRouteDataControl(IUnknown** pp) override { return self(pp); }
  HRESULT GetOutRouteDataControl(IUnknown** pp) override { return self(pp); }
  HRESULT PrepareData(IUnknown* data, IUnknown** a, IUnknown** b, IUnknown** c) override {
    if (!data) return E_INVALIDARG;
    *b = *c = nullptr;
    return self(a);
  }
  HRESULT WriteData(IUnknown*, IUnknown*, IUnknown*) override { return S_OK; }

 private:
  HRESULT self(IUnknown** pp) { return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp)); }
};

// An online device that is its own collector manager; it hands out nothing else.
class FuzzOnlineDevice final : public qx::ComObject<FuzzOnlineDevice, ICollectorOnLineDevice, ISurveyGather_Mgr,
                                                    ISurveyGather_EventSource, ISurveyGather_Control2> {
 public:
  HRESULT NoOperation() override { return S_OK; }
  HRESULT getBusinessObject(REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  HRESULT GetCfgByDeviceCannels(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT getEnumBaudRates(IEnumArray** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Initialize(IUnknown*, BYTE, BYTE, const IID*, IUnknown*, const IID*, IUnknown*, IUnknown*, IUnknown*,
                     const IID*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, ULONG) override {
    return S_OK;
  }
  HRESULT Finalize() override { return S_OK; }
  HRESULT Advise(ULONG, IEventHandler* handler) override { return handler ? S_OK : E_INVALIDARG; }
  HRESULT Unadvise(ULONG) override { return S_OK; }
  HRESULT Connect() override { return S_OK; }
  HRESULT SetupTime() override { return S_OK; }
  HRESULT CollectInspection() override { return S_OK; }
  HRESULT Disconnect() override { return S_OK; }
  HRESULT Cancel() override { return S_FALSE; }
  HRESULT ReadTrend(IUnknown*) override { return S_OK; }
  HRESULT ReadOrbit(IUnknown*) override { return S_OK; }
};

// A report service that takes any sink and request and builds nothing.
class FuzzInspRepService final : public qx::ComObject<FuzzInspRepService, IInspRep_DAO> {
 public:
  HRESULT Advise(IEventHandler* sink, DWORD, DWORD* cookie, IUnknown*) override {
    *cookie = 0;
    return sink ? S_OK : E_INVALIDARG;
  }
  HRESULT Start(DWORD cookie, IInspRep_ReqPrms* request) override { return cookie == 0 && request ? S_OK : E_FAIL; }
  HRESULT Stop(DWORD) override { return S_OK; }
  HRESULT Unadvise(DWORD) override { return S_OK; }
};

// Calls as the manager's proxies write them: create, delete, list, open and close (a null
// container), the version.
std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  auto call = [&](const char* name, uint8_t iface, uint8_t slot, const qx::remote::WireWriter& w) {
    qx::fuzz::Bytes b{iface, slot};
    b.insert(b.end(), w.data().begin(), w.data().end());
    out.push_back({name, b});
  };
  qx::remote::WireWriter named, none, nullName, nullContainer;
  const char16_t name[] = u"Станция 1";
  named.text(name, 9);
  nullName.text(nullptr, 0);
  if (FAILED(nullContainer.iface(IID_IObjectContainer, nullptr))) __builtin_trap();
  call("create", 0, 0, named);
  call("delete-null", 0, 1, nullName);
  call("enumerate", 0, 2, none);
  call("open", 1, 0, named);
  call("close-null", 1, 1, nullContainer);
  call("version", 2, 0, none);
  call("root", 3, 0, none);
  // The container: the children of the root with their names, the name of an unknown object
  // into a buffer, a subscription of a null sink.
  qx::remote::WireWriter children, objectName, advise;
  const OBJID root = qx::fakes::FakeContainer::create()->root();
  for (qx::remote::WireWriter* w : {&children, &objectName}) {
    w->guid(root.guid);
    w->u32(root.offset);
  }
  children.u32(F_OBJINFO_OBJID | F_OBJINFO_NAME);
  objectName.u32(16);
  objectName.u32(1);
  objectName.u32(0);
  if (FAILED(advise.iface(IID_IObjectContainerEventHandler, nullptr))) __builtin_trap();
  advise.u32(0x1000);
  advise.u32(0);
  advise.i32(0);
  advise.u32(0);
  call("children", 3, 1, children);
  call("name", 3, 8, objectName);
  call("advise-null", 4, 0, advise);
  // The objects: an event log read with two patterns, a point event at a 64-bit time, a route's
  // transducer record.
  qx::remote::WireWriter read, event, transducer;
  read.i64(0x01D9000000000000LL);
  read.u32(100);
  read.u32(0);
  read.u32(0xFFFFFF00u);
  read.u32(2);
  read.text(u"Plant*", 6);
  read.text(nullptr, 0);
  event.i64(-1);
  event.i32(1);
  event.i32(2);
  event.text(u"x", 1);
  event.u32(1);
  ROUTE_TRANSDUCER_tag t{};
  for (qx::remote::WireWriter* w : {&transducer}) {
    w->guid(root.guid);
    w->u32(root.offset);
    w->guid(t.transducer.guid);
    w->u32(t.transducer.offset);
    w->f32(1.5f);
    w->f32(0.0f);
    for (size_t i = 0; i < qx::route::kSerialChars + qx::route::kCommentChars; ++i) w->u16(i < 3 ? u'A' : 0);
  }
  call("read-log", kObjectBase + 8, 0, read);
  call("point-event", kObjectBase + 2, 1, event);
  call("transducer", kObjectBase + 20, 0, transducer);
  // A collector's route list, its converter asked for the route of a null object, a stop of the
  // report service.
  qx::remote::WireWriter nullRoute, stop;
  if (FAILED(nullRoute.iface(IID_IUnknown, nullptr))) __builtin_trap();
  stop.u32(0);
  call("collector-routes", kCollectorBase, 0, none);
  call("converter-null-route", kCollectorBase + 1, 1, nullRoute);
  // An online device asked for its manager, the manager initialised with nothing given.
  qx::remote::WireWriter manager, initialize;
  manager.guid(IID_ISurveyGather_Mgr);
  if (FAILED(initialize.iface(IID_IUnknown, nullptr))) __builtin_trap();
  initialize.u16(0);
  initialize.u16(2);
  for (int i = 0; i < 3; ++i) {
    initialize.u32(0);  // no interface id
    for (int k = 0; k < (i == 1 ? 3 : 1); ++k)
      if (FAILED(initialize.iface(IID_IUnknown, nullptr))) __builtin_trap();
  }
  for (int k = 0; k < 3; ++k)
    if (FAILED(initialize.iface(IID_IUnknown, nullptr))) __builtin_trap();
  initialize.u32(1033);
  call("device-manager", kOnlineDeviceBase, 1, manager);
  call("manager-initialize", kOnlineDeviceBase + 1, 0, initialize);
  call("report-stop", kOnlineDeviceBase + 5, 2, stop);
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    qx::remote::registerContainerRemoting();
    registerObjectStubs();
    registerFileTransferRemoting();
    registerObjRefCollectionRemoting();
    registerFieldUnitsStubs();
    registerInspRepStubs();
    registerSurveyGatherObStubs();
    return true;
  }();
  (void)registered;
  if (size < 2) return 0;
  static const IID* const iids[] = {&IID_IContainerManager,         &IID_IContainerManager2,
                                    &IID_IContManagerVersionInfo,    &IID_IObjectContainer,
                                    &IID_IObjectContainerEventSource, &IID_IObjectContainerGlobals,
                                    &IID_IContainerSystemObjects,    &IID_IObjectState,
                                    &IID_IObjectIdFeatures,          &IID_IObjectDataDefined,
                                    &IID_IContainerMode,
                                    // kObjectBase
                                    &IID_ITrendDataIterator,         &IID_IDBDataValue,
                                    &IID_IDBPointEvent,              &IID_IDBEventLink,
                                    &IID_IDBMachineEvent,            &IID_IDBMachineValue,
                                    &IID_IDataStorage,               &IID_IWriteEventLog,
                                    &IID_IReadEventLog,              &IID_IQueryRefData,
                                    &IID_IObjectInterface,           &IID_IShortcut,
                                    &IID_IEventHandler,              &IID_IEventSource,
                                    &IID_IEventSourceInfo,           &IID_IRecalcBands,
                                    &IID_IExportStruct,              &IID_IImportStruct,
                                    &IID_IStructExportNewFile,       &IID_IQXMinimizeContainer,
                                    &IID_IRouteTransducer,           &IID_IRouteRotate,
                                    &IID_IRouteSynchroPoints,        &IID_IFileTransferSync,
                                    &IID_IFileTransferAsync,         &IID_IQX_SystemOfUnits,
                                    &IID_IInspTimeRange,             &IID_IMeasTimeRange,
                                    &IID_ICalcBaseParam,             &IID_IUserPropStorage,
                                    &IID_IUnknownContainerObject,    &IID_IScheduledInspConfig,
                                    &IID_ITextProperty,              &IID_IEventLogConfig,
                                    &IID_IObjectRefCollectionInit,   &IID_IVariableChanging,
                                    &IID_IPanelObject,
                                    // kCollectorBase
                                    &IID_ICollectorDRKX,             &IID_IQXPLPortableDev_Converter,
                                    &IID_IQXPLPortableDev_DataControl,
                                    // kOnlineDeviceBase
                                    &IID_ICollectorOnLineDevice,     &IID_ISurveyGather_Mgr,
                                    &IID_ISurveyGather_EventSource,  &IID_ISurveyGather_Control,
                                    &IID_ISurveyGather_Control2,
                                    // the last one
                                    &IID_IInspRep_DAO};
  constexpr size_t kCount = sizeof iids / sizeof iids[0];
  const size_t which = data[0] % kCount;
  qx::remote::WireWriter out;
  if (which < 3) {
    auto manager = qx::makeObject<FuzzManager>();
    qx::remote::dispatchCall(static_cast<IContainerManager*>(manager.get()), *iids[which], data[1] % 8, data + 2,
                             size - 2, out);
  } else if (which == kCount - 1) {
    auto service = qx::makeObject<FuzzInspRepService>();
    qx::remote::dispatchCall(static_cast<IInspRep_DAO*>(service.get()), *iids[which], data[1] % 8, data + 2,
                             size - 2, out);
  } else if (which >= kOnlineDeviceBase) {
    auto device = qx::makeObject<FuzzOnlineDevice>();
    qx::remote::dispatchCall(static_cast<ICollectorOnLineDevice*>(device.get()), *iids[which], data[1] % 8, data + 2,
                             size - 2, out);
  } else if (which >= kCollectorBase) {
    auto collector = qx::makeObject<FuzzCollector>();
    qx::remote::dispatchCall(static_cast<ICollectorDRKX*>(collector.get()), *iids[which], data[1] % 8, data + 2,
                             size - 2, out);
  } else if (which >= kObjectBase) {
    auto object = qx::makeObject<qx::contsrv::test::FakeObject>();
    qx::remote::dispatchCall(static_cast<IDataStorage*>(object.get()), *iids[which], data[1] % 16, data + 2, size - 2,
                             out);
  } else {
    auto container = qx::fakes::FakeContainer::create();
    container->add(container->root(), u"A", GUID_NULL);
    qx::remote::dispatchCall(static_cast<IObjectContainer*>(container.get()), *iids[which], data[1] % 40, data + 2,
                             size - 2, out);
  }
  return 0;
}
