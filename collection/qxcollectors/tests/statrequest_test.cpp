// The stationary device's current-data request against a fake container and a simulated
// monitoring server (an in-process orbit request handed out by a test remote activator): the
// points and channels sent, the progress, the orbit checked and stored, and every failure with
// its code, its event and the sink's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxcollectors/rtorbit.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxfw/registry.h"
#include "statdevice.h"

// Runs GetCurrentData on an installed device whose model, points, proxy, settings and event log
// are all set up in SetUp. The request looks up the point's channels and the proxy's server name,
// reaches OrbitServer through Activator, polls it, and stores the orbit in the WaveNode below each
// point, while Sink collects progress and errors. makeOrbit and waveChild describe the same
// measurement, and a test makes one side differ to provoke a refusal. The settings live in the
// registry and the activator is global to the process, so TearDown has to remove both.
extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;
using namespace qxcollectors;

namespace {

// The settings are written below this key under HKEY_LOCAL_MACHINE, and TearDown deletes the whole
// key, so no test inherits another's values.
constexpr const char16_t* kRequestKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Collectors\\StationaryDevice";
// Shared by the server's orbit and the waveform templates, which have to agree for an orbit to be
// accepted.
constexpr LONG kSamples = 16;

// Takes the interface ID from the type argument, so the ID and the pointer type can't disagree. A
// failure is recorded by EXPECT and an empty pointer is returned.
template <class I>
ComPtr<I> create(REFCLSID clsid) {
  ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

ComPtr<IDispatch> dispatchOf(IUnknown* u) {
  ComPtr<IDispatch> d;
  EXPECT_EQ(u->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  return d;
}

// What the server's orbit is made of.
struct OrbitSpec {
  // samples is what the wave properties claim, lengths what the two arrays really hold. They are
  // separate so that a test can make them disagree.
  LONG samples = kSamples;
  LONG lengths[2] = {kSamples, kSamples};
  LONG averageCount = 4;
  // The pulses of tacho 1; the other two tachos stay empty.
  std::vector<ULONG> marks = {1, 5, 9};
  DATE date = 46000.5;  // 2025-12-09 12:00
};

// Builds the orbit from the real dictionary objects: one set of wave properties with averaging,
// two data arrays and three tachos. With a default OrbitSpec it matches the template filled in by
// waveChild.
ComPtr<IDispatch> makeOrbit(const OrbitSpec& s) {
  auto orbit = create<IZeltDict_Orbit>(CLSID_Orbit);
  auto wave = create<IZeltDict_WaveProp>(CLSID_WaveProp);
  wave->put_Samples(s.samples);
  wave->put_HighFrequency(500.0f);
  ComPtr<IEN_UNIT_TYPES> unit;
  EXPECT_EQ(wave->get_UnitType(unit.put()), S_OK);
  // This unit, like the average type 1, the sync type 2, the attenuation 0.5 and the frequency 500
  // here, has its counterpart in waveChild. Changing one side alone makes orbit and template
  // differ.
  unit->OLE_SetValue(103);
  auto avg = create<IZeltDict_Averaging>(CLSID_Averaging);
  ComPtr<IEN_AVERAGE_TYPE> type;
  EXPECT_EQ(avg->get_AverageType(type.put()), S_OK);
  type->OLE_SetValue(1);
  avg->put_Attenuation(0.5f);
  avg->put_AverageCount(s.averageCount);
  ComPtr<IEN_SYNC_TYPE> sync;
  EXPECT_EQ(avg->get_AverageSyncType(sync.put()), S_OK);
  sync->OLE_SetValue(2);
  EXPECT_EQ(wave->put_Averaging(avg.get()), S_OK);
  EXPECT_EQ(orbit->put_WaveProperties(dispatchOf(wave.get()).get()), S_OK);
  for (LONG n = 1; n <= 2; ++n) {
    auto data = create<IZeltDict_DataArrayRaw>(CLSID_DataArray);
    std::vector<FLOAT> v(static_cast<size_t>(s.lengths[n - 1]));
    // Wave 1 runs from 100 and wave 2 from 200, so the first sample tells which wave landed in
    // which point.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<FLOAT>(n * 100 + static_cast<LONG>(i));
    EXPECT_EQ(data->SetDataFloat(static_cast<LONG>(v.size()), v.data()), S_OK);
    ComPtr<IDispatch> ad;
    EXPECT_EQ(data->get_Attributes(ad.put()), S_OK);
    ComPtr<IZeltDict_DataAttributes> a;
    EXPECT_EQ(ad->QueryInterface(IID_IZeltDict_DataAttributes, a.put_void()), S_OK);
    a->put_DataTime(s.date);
    EXPECT_EQ(orbit->put_WaveData(n, dispatchOf(data.get()).get()), S_OK);
  }
  // Tacho 1 with the marks; tachos 2 and 3 without pulses.
  for (LONG k = 1; k <= 3; ++k) {
    auto tacho = create<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
    // Tacho 1 gets number 2, which comes back as rev_number in the stored item; the resolution 8
    // comes back as time_precision.
    tacho->put_TachoNum(k + 1);
    tacho->put_Resolution(8);
    // The array is attached for tachos 2 and 3 too, just without marks, so they are present but
    // have no pulses.
    auto marks = create<IIntArray>(CLSID_IntArray);
    if (k == 1)
      for (ULONG m : s.marks) marks->Add(m);
    ComPtr<IOLEIntArray> ole;
    EXPECT_EQ(marks->QueryInterface(IID_IOLEIntArray, ole.put_void()), S_OK);
    EXPECT_EQ(tacho->put_Val(ole.get()), S_OK);
    EXPECT_EQ(orbit->put_SyncData(k, dispatchOf(tacho.get()).get()), S_OK);
  }
  return dispatchOf(orbit.get());
}

// The simulated monitoring server: percentages in order, ready after that many polls, a failure
// at any call, and a hook at each percentage poll.
class OrbitServer final : public qx::ComObject<OrbitServer, IZelt_RtOrbitRequest> {
 public:
  // The IDispatch methods offer no type information and no Invoke, so the collector has to call
  // the request interface directly.
  HRESULT GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // The arguments are kept even when the call is made to fail.
  HRESULT RequestData(ULONG device, USHORT ch1, USHORT ch2, ULONG timeout) override {
    request = {device, ch1, ch2, timeout};
    return failRequest;
  }
  HRESULT CancelRequest() override {
    ++cancels;
    return S_OK;
  }
  // Counts the poll first and then compares: with readyAfter 2 the first poll answers 0 and the
  // second 1. A value of 1 << 30 stands for a server that never gets ready. A failing call leaves
  // the counter alone.
  HRESULT get_DataReady(SHORT* ready) override {
    if (FAILED(failReady)) return failReady;
    *ready = ++readyPolls >= readyAfter ? 1 : 0;
    return S_OK;
  }
  // Past the end of the list the last percentage repeats, so {0, 50} gives 0, 50, 50 and so on. An
  // empty list gives 0.
  HRESULT get_ReadyPercent(ULONG* p) override {
    if (FAILED(failPercent)) return failPercent;
    *p = percents.empty() ? 0 : percents[std::min(percentPolls, percents.size() - 1)];
    ++percentPolls;
    // Called after counting, so the hook sees 1 at the first poll. It runs inside the collector's
    // own call, which can't go on until the hook returns.
    if (onPoll) onPoll(percentPolls);
    return S_OK;
  }
  // Without an orbit the answer is still S_OK with a null pointer, which is how the "no orbit"
  // case differs from "failing data".
  HRESULT get_Data(IDispatch** out) override {
    if (FAILED(failData)) return failData;
    *out = orbit.get();
    // The caller receives a reference of its own, as COM requires for an out pointer; the server
    // keeps the orbit for the next request.
    if (*out) (*out)->AddRef();
    return S_OK;
  }

  std::vector<ULONG> request;
  HRESULT failRequest = S_OK, failReady = S_OK, failPercent = S_OK, failData = S_OK;
  std::vector<ULONG> percents = {50};
  size_t percentPolls = 0;
  int readyPolls = 0, readyAfter = 1, cancels = 0;
  std::function<void(size_t)> onPoll;
  ComPtr<IDispatch> orbit;
};

// Takes the place of remote activation: it notes the computer asked for and hands out the
// in-process server.
class Activator final : public qx::RemoteActivator {
 public:
  HRESULT getClassObject(REFCLSID, DWORD, const COSERVERINFO*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT createInstance(REFCLSID clsid, DWORD ctx, const COSERVERINFO* info, DWORD count, MULTI_QI* qi) override {
    // Counted before anything is checked, so a refused activation still counts as contact with the
    // server. The failure table relies on this.
    ++calls;
    computer = info && info->pwszName ? info->pwszName : u"";
    // Another class, or a context other than purely remote, is answered as not registered, so a
    // local activation can't pass unnoticed.
    if (clsid != CLSID_Zelt_RtOrbitRequest || ctx != CLSCTX_REMOTE_SERVER) return REGDB_E_CLASSNOTREG;
    if (FAILED(fail)) return fail;
    // Each entry gets its own result; the call as a whole answers S_OK even if a query failed.
    for (DWORD i = 0; i < count; ++i)
      qi[i].hr = server->QueryInterface(*qi[i].pIID, reinterpret_cast<void**>(&qi[i].pItf));
    return S_OK;
  }
  int calls = 0;
  std::u16string computer;
  HRESULT fail = S_OK;
  ComPtr<OrbitServer> server;
};

class Sink final : public qx::ComObject<Sink, IEventHandler> {
 public:
  struct Error {
    HRESULT hr;
    std::u16string source, description;
  };
  // Progress and errors arrive through the same event and are told apart by the interface the data
  // answers to: IIntEnum carries a percentage, IARVGetErrorInfo an error. Data with neither is
  // ignored.
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    EXPECT_EQ(type, 3u);
    ComPtr<IIntEnum> value;
    ComPtr<IARVGetErrorInfo> error;
    if (data && SUCCEEDED(data->QueryInterface(IID_PPV_ARGS(&value)))) {
      progress.push_back(static_cast<LONG>(value->GetValue()));
      texts.push_back(value->GetDescription());
      // Called after the value is recorded, so progress already holds the percentage when a hook
      // aborts from here.
      if (onProgress) onProgress(progress.back());
    } else if (data && SUCCEEDED(data->QueryInterface(IID_PPV_ARGS(&error)))) {
      Error e{};
      error->GetHR(&e.hr);
      OLECHAR* t = nullptr;
      error->GetSource(&t);
      e.source = t ? t : u"";
      CoTaskMemFree(t);
      // Set back to null because the string was just freed: should the next call fail without
      // writing it, the old pointer would be read and freed again.
      t = nullptr;
      error->GetDescription(&t);
      e.description = t ? t : u"";
      CoTaskMemFree(t);
      errors.push_back(e);
    }
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<LONG> progress;
  std::vector<std::u16string> texts;
  std::vector<Error> errors;
  std::function<void(LONG)> onProgress;  // called on the writer's thread, inside the event
};

// A waveform object: its template and the sets stored as its current data.
class WaveNode final : public qx::ComObject<WaveNode, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  // Keeps a reference to each set in the order of arrival, so back() is the newest and the size
  // tells how often the collector stored.
  HRESULT PutData(IUnknown* data, DWORD) override {
    stored.push_back(ComPtr<IUnknown>(data));
    return S_OK;
  }
  // Hands out the one template of this node, which waveChild has filled to match the server's
  // orbit.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return wave->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  ComPtr<IWaveTemplate> wave;
  std::vector<ComPtr<IUnknown>> stored;
};

// Builds a complete plant around one installed device. X and Y lie below a multichannel point and
// form an orbit, while Z lies directly below the machine and is requested alone.
class StatRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(qx::test::registerComponents(
        {"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup", "ZeltDict_DomainObjects", "ZeltCommon_HelperCls"}));
  }
  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    log_ = qx::fakes::FakeEventLog::create();
    // Makes the fake log the container's event log, where the tests then look for the message
    // numbers.
    c_->setSystemObject(CLSID_EventLog, log_.get());
    ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(CLSID_CollectorStatDevice, IID_PPV_ARGS(&f)), S_OK);
    c_->setOpener(CLSID_CollectorStatDevice,
                  [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    // The entry differs in case from the proxy's "monitor-a" and has a blank before it; the
    // requests that succeed show that neither matters.
    setting(u"AllowedServers", u"other; MONITOR-A");
    // A poll interval of 0 keeps the tests fast, and the deadline is long enough not to interfere.
    // The case of a server that never gets ready overrides both.
    settingDword(u"PollInterval", 0);
    settingDword(u"Deadline", 5000);
    activator_ = std::make_shared<Activator>();
    server_ = qx::makeObject<OrbitServer>();
    server_->orbit = makeOrbit({});
    activator_->server = server_;
    qx::setRemoteActivator(activator_);

    // The model with its points: X on channel 1, Y on 2, Z on 16.
    const OBJID models = c_->add(c_->root(), u"Models", CLSID_PlantNode);
    model_ = c_->add(models, u"Model", CLSID_CollectorStatDevice);
    shared_ = qx::fakes::FakeStorage::create();
    c_->setStorage(model_, F_OBJ_SHARED_STORAGE, shared_.get());
    c_->setStorage(model_, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    const OBJID px = c_->add(models, u"PX", CLSID_PointNode), py = c_->add(models, u"PY", CLSID_PointNode),
                pz = c_->add(models, u"PZ", CLSID_PointNode);
    pw_ = c_->add(models, u"PW", CLSID_PointNode);  // on no channel
    {
      // The block releases the model once its record is stored, before the device linked to it is
      // opened.
      ComPtr<IUnknownContainerObject> m;
      ASSERT_EQ(c_->OpenObject(&model_, nullptr, IID_IUnknownContainerObject, m.put_void(), 1), S_OK);
      ComPtr<IDataStorage> ds;
      ASSERT_EQ(m->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
      ComPtr<IStatDeviceTemplate> t;
      ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
      // Unused channels are marked invalid before three are assigned. The index is one less than
      // the channel, so 0, 1 and 15 are channels 1, 2 and 16.
      for (int i = 0; i < kStatDeviceChannels; ++i) t->GetPtr()->ChannelPoint[i] = INVALID_OBJID;
      t->GetPtr()->ChannelPoint[0] = px;
      t->GetPtr()->ChannelPoint[1] = py;
      t->GetPtr()->ChannelPoint[15] = pz;
      ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }

    // The plant: the shop with the proxy, the installed device and the machine's points.
    plant_ = c_->add(c_->root(), u"Plant", CLSID_PlantNode);
    shop_ = c_->add(plant_, u"Shop", CLSID_SegmentNode);
    // The proxy lies beside the device in the shop, below the plant. The request takes the
    // server's name from its template, and deleting the proxy gives error 3688.
    proxy_ = c_->add(shop_, u"monitor-a", CLSID_HUBX2Proxy);
    hub_ = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    ASSERT_NE(hub_->make<IHUBX2ProxyTemplate>(CLSID_HUBX2ProxyTemplate, IID_IHUBX2ProxyTemplate), nullptr);
    serverName(u"monitor-a");
    c_->setInstance(proxy_, static_cast<IDataStorage*>(hub_.get()));
    // The device shares the model's storage and so sees its channel points; its own number goes to
    // a private storage.
    ASSERT_EQ(c_->CreateLink(&shop_, u"Device", &model_, GUID_NULL, &device_), S_OK);
    c_->setStorage(device_, F_OBJ_SHARED_STORAGE, shared_.get());
    c_->setStorage(device_, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    machine_ = c_->add(shop_, u"Machine", CLSID_MachineNode);
    mc_ = c_->add(machine_, u"Orbit", CLSID_MultiChanelPointNode);
    // Each plant point is a link of a model point, which is what connects it to a channel of the
    // device. The last argument is the number found later in the stored sync item.
    x_ = point(mc_, u"X", px, 11);
    y_ = point(mc_, u"Y", py, 12);
    z_ = point(machine_, u"Z", pz, 13);

    ASSERT_EQ(c_->OpenObject(&device_, nullptr, IID_IUnknownContainerObject, obj_.put_void(), 2), S_OK);
    ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&dev_)), S_OK);
    ComPtr<IDataStorage> ds;
    ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IStatDeviceTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    // This number is sent to the server as the device, the first value in the recorded request.
    t->SetNumberInZELT(42);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    sink_ = qx::makeObject<Sink>();
  }
  // Also called by hand between the cases of the failure table, so it has to leave everything
  // ready for another SetUp. The device's interfaces and the container are released before the
  // module is deleted.
  void TearDown() override {
    qx::setRemoteActivator(nullptr);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRequestKey);
    dev_.reset();
    obj_.reset();
    c_.reset();
    delete dll_;
  }
  void setting(const char16_t* name, const char16_t* text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRequestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    // The size is in bytes and includes the terminating zero: a text of 9 characters is written as
    // 20 bytes.
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * 2));
    RegCloseKey(k);
  }
  void settingDword(const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRequestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
  }
  // Changes the proxy's template in place, without storing it back; the next request already sees
  // the new name.
  void serverName(const char16_t* name) {
    ComPtr<IHUBX2ProxyTemplate> t;
    ASSERT_EQ(hub_->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    ASSERT_EQ(t->SetCompName(name), S_OK);
  }
  // A point of the plant: a link of the model's point with its number and one waveform object.
  OBJID point(const OBJID& parent, const char16_t* name, const OBJID& source, LONG number,
              const CLSID& child = CLSID_RetentionWave) {
    OBJID p{};
    EXPECT_EQ(c_->CreateLink(&parent, name, &source, GUID_NULL, &p), S_OK);
    auto node = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    IPtLinkTemplate* link = node->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
    EXPECT_NE(link, nullptr);
    if (link) link->GetPtr()->point_number = number;
    c_->setInstance(p, static_cast<IDataStorage*>(node.get()));
    pointNodes_.push_back(node);
    waveChild(p, child);
    return p;
  }
  // Adds a child whose template matches the default orbit. Calling it again for the same point
  // leaves that point with two children, which the request refuses.
  ComPtr<WaveNode> waveChild(const OBJID& p, const CLSID& cls = CLSID_RetentionWave) {
    const OBJID w = c_->add(p, u"Wave", cls);
    auto node = qx::makeObject<WaveNode>();
    node->wave = create<IWaveTemplate>(CLSID_WaveTemplate);
    WAVEREC_tag* r = node->wave->GetPtr();
    r->unit_type_id = 103;
    r->samples = kSamples;
    r->high_frequency = 500.0f;
    r->average_type_id = 1;
    r->average_attenuation = 0.5f;
    r->average_number = 4;
    r->average_sync_type_id = 2;
    c_->setInstance(w, static_cast<IDataStorage*>(node.get()));
    waves_.emplace_back(p, node);
    return node;
  }
  TCollectorStatDevice* self() {
    return static_cast<TCollectorStatDevice*>(static_cast<TUnknownContainerObject*>(obj_.get()));
  }
  // Compares the OBJIDs byte by byte and returns the first node recorded for the point, or null if
  // there is none. The pointer is borrowed from waves_.
  WaveNode* wave(const OBJID& p) {
    for (auto& [id, node] : waves_)
      if (std::memcmp(&id, &p, sizeof p) == 0) return node.get();
    return nullptr;
  }
  HRESULT request(const OBJID& p) { return dev_->GetCurrentData(&p, sink_.get()); }
  std::vector<DWORD> loggedMessages() {
    std::vector<DWORD> ids;
    for (const auto& e : log_->events()) ids.push_back(e.messageId);
    return ids;
  }

  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  ComPtr<qx::fakes::FakeEventLog> log_;
  ComPtr<IStorage> shared_;
  ComPtr<qx::fakes::FakeTemplateStorage> hub_;
  std::vector<ComPtr<qx::fakes::FakeTemplateStorage>> pointNodes_;
  std::vector<std::pair<OBJID, ComPtr<WaveNode>>> waves_;
  std::shared_ptr<Activator> activator_;
  ComPtr<OrbitServer> server_;
  ComPtr<Sink> sink_;
  OBJID model_{}, plant_{}, shop_{}, proxy_{}, device_{}, machine_{}, mc_{}, x_{}, y_{}, z_{}, pw_{};
  ComPtr<IUnknownContainerObject> obj_;
  ComPtr<ICollectorStatDevice> dev_;
};

// Either point of the orbit, or the orbit itself: both waves stored, each with its samples, the
// tacho's pulses and its item, and the server's time; the progress runs to -1.
TEST_F(StatRequestTest, AnOrbitIsRequestedAndStoredInBothPoints) {
  // With readyAfter 2 the collector has to poll twice, so both percentages are asked for.
  server_->percents = {0, 50};
  server_->readyAfter = 2;
  for (const OBJID* given : {&y_, &mc_}) {
    SCOPED_TRACE(given == &y_ ? "a point of the orbit" : "the orbit");
    sink_->progress.clear();
    // The counters run on across requests. Left alone, the second round would start at 50 and find
    // the data ready at its first poll, and the progress would differ.
    server_->percentPolls = 0;
    server_->readyPolls = 0;
    ASSERT_EQ(request(*given), S_OK);
    // Device 42, channels 1 and 2, and the timeout. Asking for Y alone gives the same request as
    // asking for the orbit, because the channels come from both points.
    EXPECT_EQ(server_->request, (std::vector<ULONG>{42, 1, 2, 60000}));
    EXPECT_EQ(activator_->computer, u"monitor-a");
    // The whole sequence is compared, with the repeated 5, so a step left out or reported twice
    // fails. The -1 marks success and comes last.
    EXPECT_EQ(sink_->progress, (std::vector<LONG>{1, 2, 3, 5, 5, 50, 96, 98, 99, 100, -1}));
    EXPECT_TRUE(sink_->errors.empty());
  }
  EXPECT_EQ(sink_->texts.back(), std::u16string(TResLoader(nullptr, 0).w(3683).view()));
  // X must receive wave 1, starting at 100, and Y wave 2, starting at 200; a swap of the two would
  // show in the first sample.
  for (const auto& [p, number, first] : {std::tuple{x_, 11L, 100.0f}, std::tuple{y_, 12L, 200.0f}}) {
    // Two sets each, one for every round of the loop above.
    ASSERT_EQ(wave(p)->stored.size(), 2u);
    ComPtr<IObjectSet> set;
    ASSERT_EQ(wave(p)->stored.back()->QueryInterface(IID_PPV_ARGS(&set)), S_OK);
    ComPtr<IFloatArray> samples;
    ASSERT_EQ(set->GetMember(&IID_IDbWaveData, IID_PPV_ARGS(&samples)), S_OK);
    ASSERT_EQ(samples->GetCount(), static_cast<ULONG>(kSamples));
    EXPECT_FLOAT_EQ(samples->Ary()[0], first);
    ComPtr<IIntArray> pulses;
    ASSERT_EQ(set->GetMember(&IID_IIntArray, IID_PPV_ARGS(&pulses)), S_OK);
    ASSERT_EQ(pulses->GetCount(), 3u);
    EXPECT_EQ(pulses->Ary()[2], 9u);
    ComPtr<ISyncArray> sync;
    ASSERT_EQ(set->GetMember(&IID_ISyncArray, IID_PPV_ARGS(&sync)), S_OK);
    // One item although the orbit has three tachos: those without pulses leave nothing behind.
    ASSERT_EQ(sync->GetCount(), 1u);
    const TSYNCRO_tag item = sync->Ary()[0];
    EXPECT_EQ(item.count, 3);
    EXPECT_EQ(item.time_precision, 8);
    EXPECT_EQ(item.rev_number, 2);
    EXPECT_EQ(item.point_number, number);
    ComPtr<IDataAttr> attr;
    ASSERT_EQ(set->QueryInterface(IID_PPV_ARGS(&attr)), S_OK);
    DATAATTR_tag a{};
    ASSERT_EQ(attr->GetAttr(&a), S_OK);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&a.time, &st));
    // The server's date 46000.5 is noon on a day in 2025, the half being twelve hours. It shows
    // that the stored time is the server's and not the time of the test.
    EXPECT_EQ(st.wYear, 2025);
    EXPECT_EQ(st.wHour, 12);
  }
  const auto ids = loggedMessages();
  // Each of the two successful requests logs one 3682 and one 3683.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 3682u), 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 3683u), 2);
}

// A point alone goes out with a second channel of 0; the model's index 15 is channel 16.
// The list is compared without case in every script the computer names are written in.
TEST_F(StatRequestTest, AllowedServersAreComparedWithoutCase) {
  // Replaces the list written by SetUp. The settings are read after this, since the structure
  // holds what the registry said at the time of reading.
  setting(u"AllowedServers", u"Monitor-A;\u0421\u0435\u0440\u0432\u0435\u0440-\u0426\u0435\u0445");  // Сервер-Цех
  const StatDeviceRequestSettings s = ReadStatDeviceRequestSettings();
  const struct {
    const char16_t* name;
    bool allowed;
  } cases[] = {
      {u"monitor-a", true},
      {u"MONITOR-A", true},
      {u"\u0441\u0435\u0440\u0432\u0435\u0440-\u0446\u0435\u0445", true},  // сервер-цех
      {u"\u0421\u0415\u0420\u0412\u0415\u0420-\u0426\u0415\u0425", true},  // СЕРВЕР-ЦЕХ
      {u"\u0421\u0435\u0440\u0432\u0435\u0440", false},
      {u"monitor-b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStatDeviceServerAllowed(s, c.name), c.allowed) << qx::toUtf8(c.name);
}

TEST_F(StatRequestTest, APointAloneIsSentWithoutASecondChannel) {
  // The sink is optional; without one the request still runs and stores its data.
  ASSERT_EQ(dev_->GetCurrentData(&z_, nullptr), S_OK);
  EXPECT_EQ(server_->request, (std::vector<ULONG>{42, 16, 0, 60000}));
  // Z gets its set and X stays empty, so a request for a lone point doesn't touch the orbit beside
  // it.
  EXPECT_EQ(wave(z_)->stored.size(), 1u);
  EXPECT_TRUE(wave(x_)->stored.empty());
}

// Every refusal: the code, the event logged, the sink's error and nothing stored.
TEST_F(StatRequestTest, EveryFailureIsLoggedReportedAndStoresNothing) {
  struct Case {
    const char* what;
    // Spoils one thing in the fresh fixture and returns the point to ask for. It must run after
    // SetUp, which would overwrite the change.
    std::function<OBJID()> prepare;
    HRESULT hr;
    DWORD logged;    // the message of the last event
    DWORD reported;  // the message the sink's description starts with
    bool contacted;  // whether the server was activated
  };
  const HRESULT timeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  const Case cases[] = {
      {"three points in the orbit",
       [&] {
         // A third point below the multichannel point, where a pair is expected.
         point(mc_, u"W", pw_, 14);
         return x_;
       },
       E_INVALIDARG, 3690, 3690, false},
      {"a point on no channel", [&] { return point(machine_, u"W", pw_, 14); }, E_INVALIDARG, 3692, 3692, false},
      {"a spectrum point", [&] { return point(machine_, u"W", pw_, 14, CLSID_RetentionSpectrum); }, E_INVALIDARG, 3691,
       3691, false},
      {"a point with two children",
       [&] {
         // The log names the cause with 3687 while the sink gets the general 3700. Other rows show
         // the same split between what is logged and what is reported.
         waveChild(z_);
         return z_;
       },
       E_FAIL, 3687, 3700, false},
      {"no proxy up to the plant",
       [&] {
         c_->DeleteTree(&proxy_, GUID_NULL);
         return z_;
       },
       E_INVALIDARG, 3688, 3688, false},
      {"a proxy without a name",
       [&] {
         serverName(u"");
         return z_;
       },
       E_INVALIDARG, 3689, 3689, false},
      {"a server off the list",
       [&] {
         serverName(u"monitor-b");
         return z_;
       },
       E_ACCESSDENIED, 3693, 3693, false},
      {"a refused activation",
       [&] {
         activator_->fail = E_ACCESSDENIED;
         return z_;
       },
       E_ACCESSDENIED, 3693, 3693, true},
      {"a refused request",
       [&] {
         server_->failRequest = E_INVALIDARG;
         return z_;
       },
       E_INVALIDARG, 3694, 3694, true},
      {"a failing percentage",
       [&] {
         server_->failPercent = E_FAIL;
         return z_;
       },
       E_FAIL, 3695, 3695, true},
      {"a failing ready flag",
       [&] {
         server_->failReady = E_FAIL;
         return z_;
       },
       E_FAIL, 3696, 3696, true},
      {"failing data",
       [&] {
         server_->failData = E_FAIL;
         return z_;
       },
       E_FAIL, 3697, 3697, true},
      {"no orbit",
       [&] {
         server_->orbit.reset();
         return z_;
       },
       E_INVALIDARG, 3698, 3700, true},
      {"a server never ready",
       [&] {
         // Polls every 5 until the deadline of 30 has passed, so the case ends quickly. The next
         // SetUp writes the normal values again.
         server_->readyAfter = 1 << 30;
         settingDword(u"Deadline", 30);
         settingDword(u"PollInterval", 5);
         return z_;
       },
       timeout, 3696, 3696, true},
      {"another averaging count",
       [&] {
         // The server says 8 averages where the waveform's template has 4.
         server_->orbit = makeOrbit({.averageCount = 8});
         return x_;
       },
       E_INVALIDARG, 3708, 3700, true},
      {"more pulses than samples",
       [&] {
         OrbitSpec s;
         // 17 marks for 16 samples, one more than the limit; their values play no part.
         s.marks.assign(kSamples + 1, 1);
         server_->orbit = makeOrbit(s);
         return x_;
       },
       E_INVALIDARG, 3708, 3700, true},
      {"the second wave too short",
       [&] {
         OrbitSpec s;
         // The properties still claim 16 samples but the second array holds 15. X's own wave is
         // fine, yet nothing may be stored there either, so both waves have to be checked before
         // the first is written.
         s.lengths[1] = kSamples - 1;
         server_->orbit = makeOrbit(s);
         return x_;
       },
       E_INVALIDARG, 3709, 3709, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The framework has already called SetUp once, and will call TearDown after the last case, so
    // each round tears down first and builds anew. That gives every case a fresh sink, log and
    // server.
    TearDown();
    SetUp();
    const OBJID given = k.prepare();
    EXPECT_EQ(request(given), k.hr);
    ASSERT_FALSE(log_->events().empty());
    EXPECT_EQ(log_->events().back().messageId, k.logged);
    ASSERT_EQ(sink_->errors.size(), 1u);
    EXPECT_EQ(sink_->errors[0].hr, k.hr);
    // Only the beginning is compared, as the description may go on with details.
    const std::u16string expected(TResLoader(nullptr, 0).w(k.reported).view());
    // An empty expected text would match any description, so a missing resource has to fail here.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(sink_->errors[0].description.substr(0, expected.size()), expected);
    EXPECT_EQ(activator_->calls > 0, k.contacted);
    // The final -1 is kept for success; a failed request must stop at some earlier value.
    EXPECT_NE(sink_->progress.back(), -1);
    for (const OBJID* p : {&x_, &y_, &z_}) EXPECT_TRUE(wave(*p)->stored.empty());
  }
}

// The abort from another thread while the server collects: the request is cancelled, the call
// answers E_ABORT and the sink hears no error; a second caller meanwhile is refused without
// erasing that abort.
TEST_F(StatRequestTest, AnAbortFromAnotherThreadCancelsTheRequest) {
  // The server never gets ready, so the request can end only by the abort or the deadline.
  server_->readyAfter = 1 << 30;
  HRESULT second = S_OK;
  // Acts at the second poll, when the request is certain to be under way.
  server_->onPoll = [&](size_t polls) {
    if (polls != 2) return;
    std::thread other([&] {
      EXPECT_EQ(dev_->AbortCurrentData(), S_OK);
      // Follows the abort on the same thread, so it would erase the flag if a refused call reset
      // it. The E_ABORT expected below shows that it doesn't.
      second = dev_->GetCurrentData(&z_, nullptr);
    });
    // Joined inside the hook, so abort and second call are both finished before the poll returns.
    // This makes the order of events fixed.
    other.join();
  };
  EXPECT_EQ(request(z_), E_ABORT);
  EXPECT_EQ(second, E_PENDING);
  EXPECT_EQ(server_->cancels, 1);
  EXPECT_TRUE(sink_->errors.empty());
  const auto ids = loggedMessages();
  // 3685 may stand anywhere in the log, but 3686 has to be the last event.
  EXPECT_NE(std::find(ids.begin(), ids.end(), 3685u), ids.end());
  EXPECT_EQ(ids.back(), 3686u);
  // The flag is cleared when the aborted request ends; the next request then runs normally.
  EXPECT_FALSE(self()->AbortRequested());
  // The object is usable again.
  server_->readyAfter = 1;
  server_->onPoll = nullptr;
  // The polls of the aborted request are still counted, so the counter is put back for the new
  // one.
  server_->readyPolls = 0;
  EXPECT_EQ(request(z_), S_OK);
}

// An event is sent under the module lock: another thread's abort waits until the handler has
// returned, and the handler itself may abort on the writer's thread (the lock is taken again, as
// a critical section allows); after that abort no further progress is reported.
TEST_F(StatRequestTest, EventsAreSentUnderTheModuleLock) {
  server_->readyAfter = 1 << 30;
  std::thread other;
  // Tells the handler that the thread has started and which one to watch. It is set before the
  // abort is called, as that call is going to block.
  std::atomic<int> otherTid{0};
  std::atomic<bool> otherDone{false};
  sink_->onProgress = [&](LONG percent) {
    // Acts once, at 2; the later check that progress ends there depends on this value.
    if (percent != 2) return;
    other = std::thread([&] {
      otherTid = qx::test::currentThreadId();
      EXPECT_EQ(dev_->AbortCurrentData(), S_OK);
      otherDone = true;
    });
    while (otherTid.load() == 0) std::this_thread::yield();
    // Waits until the other thread is really blocked. Without this, otherDone could be false
    // merely because the thread had not got that far.
    EXPECT_TRUE(qx::test::waitUntilBlocked(otherTid.load()));
    EXPECT_FALSE(otherDone.load());
    // The same thread already holds the lock here, and the call returns only because the lock can
    // be taken again.
    EXPECT_EQ(dev_->AbortCurrentData(), S_OK);
  };
  EXPECT_EQ(request(z_), E_ABORT);
  ASSERT_TRUE(other.joinable());
  // The thread must be joined here and not in the handler: it waits for the lock that the handler
  // holds, so a join there would never return.
  other.join();
  EXPECT_TRUE(otherDone.load());
  // The abort during 2 keeps the next step, 3, from being reported, and the sink hears no error.
  EXPECT_EQ(sink_->progress, (std::vector<LONG>{1, 2}));
  EXPECT_TRUE(sink_->errors.empty());
}

// The device model is no installed device: the checked path, 3684 in the log, 3700 to the sink.
TEST_F(StatRequestTest, TheModelRefusesAndMismatchesNameTheField) {
  ComPtr<IUnknownContainerObject> m;
  ASSERT_EQ(c_->OpenObject(&model_, nullptr, IID_IUnknownContainerObject, m.put_void(), 2), S_OK);
  ComPtr<ICollectorStatDevice> model;
  ASSERT_EQ(m->QueryInterface(IID_PPV_ARGS(&model)), S_OK);
  // The point is a valid one that works for the installed device, so the refusal is due to the
  // model itself.
  EXPECT_EQ(model->GetCurrentData(&z_, sink_.get()), E_INVALIDARG);
  EXPECT_EQ(log_->events().back().messageId, 3684u);
  ASSERT_EQ(sink_->errors.size(), 1u);
  const std::u16string internal(TResLoader(nullptr, 0).w(3700).view());
  EXPECT_EQ(sink_->errors[0].description.substr(0, internal.size()), internal);
  // The refusal comes before any activation, so the server isn't contacted.
  EXPECT_EQ(activator_->calls, 0);

  // Now the installed device, with an orbit of 8 averages against the template's 4.
  server_->orbit = makeOrbit({.averageCount = 8});
  EXPECT_EQ(request(x_), E_INVALIDARG);
  EXPECT_EQ(log_->events().back().messageId, 3708u);
  // The event's text is the field's name from resource 10594 followed by the value the server
  // sent, 8, and not the 4 that was expected.
  EXPECT_EQ(log_->events().back().text, std::u16string(TResLoader(nullptr, 0).w(10594).view()) + u" (8)");
}

}  // namespace
