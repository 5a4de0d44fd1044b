// qxcollectors: the listener storing 10,000 waveform messages of 8,192 floats into in-memory
// measurement objects, against reading the same bytes over the same kind of loopback connection
// (goal: x_read <= 2); and unpacking 65,536 PCX-25 samples against converting 65,536 16-bit values
// to floats with one multiply (goal: x_convert <= 3); scaling 65,536 PCX-45 samples against the
// same multiplying loop (goal: x_scale <= 1.5); reading back and storing a PCX-45 route of 251
// waves of 8,192 samples against the same PutData calls with prepared data sets (goal:
// x_readback <= 2).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "pcx25.h"
#include "pcx45.h"
#include "pcx45records.h"
#include "qx/fakes/machineevent.h"
#include "qx/fakes/pcx45.h"
#include "qxbasecf/trendstorage.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxutilcls/textcoder.h"
#include "sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 10000;
constexpr size_t kSamples = 8192;

// ---- the message bytes and a loopback pair ----

std::vector<uint8_t> waveMessage() {
  std::vector<uint8_t> m(24 + kSamples * 4, 0);
  const uint32_t head[6] = {0, htonl(1), 0, htonl(kSamples * 4), 0, 0};
  std::memcpy(m.data(), head, sizeof head);
  for (size_t i = 0; i < kSamples; ++i) {
    float f = static_cast<float>(i % 100) * 0.01f;
    uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    w = htonl(w);
    std::memcpy(&m[24 + i * 4], &w, 4);
  }
  return m;
}

int connectTo(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void sendMessages(int s, const std::vector<uint8_t>& m) {
  for (int i = 0; i < kMessages; ++i) {
    size_t sent = 0;
    while (sent < m.size()) {
      const ssize_t n = ::send(s, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
}

uint16_t freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The reference: the same bytes read over loopback in the listener's way (header, then body).
void BM_ReadTheBytes(benchmark::State& state) {
  const std::vector<uint8_t> m = waveMessage();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 4);
  socklen_t n = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  const uint16_t port = ntohs(a.sin_port);
  std::vector<uint8_t> buffer(m.size());
  for (auto _ : state) {
    std::thread sender([&] {
      const int s = connectTo(port);
      sendMessages(s, m);
      ::close(s);
    });
    const int c = ::accept(listener, nullptr, nullptr);
    for (int i = 0; i < kMessages; ++i) {
      for (size_t want : {size_t{24}, m.size() - 24}) {
        size_t got = 0;
        while (got < want) {
          const ssize_t r = ::recv(c, buffer.data() + got, want - got, 0);
          if (r <= 0) break;
          got += static_cast<size_t>(r);
        }
      }
      benchmark::DoNotOptimize(buffer.data());
    }
    ::close(c);
    sender.join();
  }
  ::close(listener);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
}
BENCHMARK(BM_ReadTheBytes)->Unit(benchmark::kMillisecond);

// ---- the listener in an in-memory container ----

// Keeps the last data object it was given.
class MemoryStorage final : public qx::ComObject<MemoryStorage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT PutData(IUnknown* pData, DWORD) override {
    std::lock_guard lock(mutex);
    last = qx::ComPtr<IUnknown>(pData);
    ++count;
    changed.notify_all();
    return S_OK;
  }
  HRESULT GetDataTemplate(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  void waitFor(long n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  qx::ComPtr<IUnknown> last;
  long count = 0;
};

class OneRef final : public qx::ComObject<OneRef, IObjectRefCollection> {
 public:
  OBJID target{};
  HRESULT Lock(BOOL) override { return S_OK; }
  DWORD Count() override { return 1; }
  HRESULT GetCount(DWORD* p) override { return *p = 1, S_OK; }
  HRESULT OpenObject(DWORD, IUnknown*, REFIID, void**, DWORD) override { return E_NOTIMPL; }
  HRESULT GetText(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetName(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetObjid(DWORD, OBJID* p) override { return *p = target, S_OK; }
  HRESULT GetFlags(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetUserData(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetUserData(DWORD, DWORD) override { return E_NOTIMPL; }
  LPCWSTR Text(DWORD) override { return nullptr; }
  LPCWSTR Name(DWORD) override { return nullptr; }
  OBJID Objid(DWORD) override { return target; }
  DWORD Flags(DWORD) override { return 0; }
  DWORD UserData(DWORD) override { return 0; }
  LONG FindByName(LPCWSTR) override { return -1; }
  HRESULT Remove(DWORD) override { return E_NOTIMPL; }
  HRESULT Add(LPCWSTR, LPCWSTR, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) override {
    qx::ObjInfoRow row;
    row.id = target;
    return qx::fillObjInfo(std::span<const qx::ObjInfoRow>(&row, 1), dwMask, pInfo);
  }
};

void BM_StoreWaveMessages(benchmark::State& state) {
  qxbench::benchHome("qxcollectors");
  if (!qxbench::registerContainerLibraries()) {
    state.SkipWithError("the container libraries cannot be registered");
    return;
  }
  // The value classes, served in this process.
  static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qxbench::serveModules({&values});
  qx::ComPtr<IUnknown> loaded;
  if (FAILED(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, loaded.put_void()))) {
    state.SkipWithError("the value classes cannot be made");
    return;
  }
  IBaseClassDll* dll = IBaseClassDll_Create(nullptr, qxcollectors::g_classTable, 0);
  auto c = qx::fakes::FakeContainer::create();
  qx::ComPtr<IClassObjectFactory> f;
  dll->GetClassObject(qxcollectors::CLSID_CollectorSockets, IID_IClassObjectFactory, f.put_void());
  c->setOpener(qxcollectors::CLSID_CollectorSockets,
               [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
  const OBJID point = c->add(c->root(), u"P", CLSID_PointNode);
  const OBJID wave = c->add(point, u"W", CLSID_RetentionWave);
  auto storage = qx::makeObject<MemoryStorage>();
  c->setInstance(wave, static_cast<IDataStorage*>(storage.get()));
  const OBJID listenerId = c->add(c->root(), u"L", qxcollectors::CLSID_CollectorSockets);
  for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
    c->setStorage(listenerId, kind, qx::fakes::FakeStorage::create().get());
  const OBJID route = c->add(listenerId, u"R", CLSID_RouteNode);
  auto refs = qx::makeObject<OneRef>();
  refs->target = point;
  c->setInstance(route, static_cast<IObjectRefCollection*>(refs.get()));
  {
    qx::ComPtr<IUnknownContainerObject> obj;
    if (FAILED(c->OpenObject(&listenerId, nullptr, IID_IUnknownContainerObject, obj.put_void(), 1))) {
      state.SkipWithError("the listener cannot be made");
      return;
    }
    auto* listener = static_cast<qxcollectors::TCollectorSockets*>(static_cast<TUnknownContainerObject*>(obj.get()));
    qx::ComPtr<ITextDecoder> dec;
    CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, dec.put_void());
    const uint16_t port = freePort();
    const std::u16string text = u"\"Port\"=int: " + qx::toUtf16(std::to_string(port)) + u"\r\n";
    dec->SetText(text.c_str());
    listener->SetTextProperty(dec.get());
    if (listener->Start() != S_OK) {
      state.SkipWithError("the listener does not listen");
      return;
    }
    const std::vector<uint8_t> m = waveMessage();
    long stored = 0;
    for (auto _ : state) {
      const int s = connectTo(port);
      sendMessages(s, m);
      ::close(s);
      stored += kMessages;
      storage->waitFor(stored);
    }
    listener->Stop();
  }
  c.reset();
  delete dll;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
}
BENCHMARK(BM_StoreWaveMessages)->Unit(benchmark::kMillisecond);

// ---- samples ----

constexpr size_t kPcxSamples = 65536;

void BM_ConvertSixteenBitValues(benchmark::State& state) {
  std::vector<int16_t> in(kPcxSamples);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 37 % 4096);
  std::vector<float> out(kPcxSamples);
  for (auto _ : state) {
    const float k = 1.0f / 4096.0f;
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) * k;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPcxSamples);
}
BENCHMARK(BM_ConvertSixteenBitValues)->Unit(benchmark::kMicrosecond);

void BM_UnpackSamples(benchmark::State& state) {
  std::vector<BYTE> packed(kPcxSamples / 2 * 3);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<BYTE>(i * 131);
  std::vector<float> out(kPcxSamples);
  for (auto _ : state) {
    qxcollectors::UnpackSamples(packed.data(), kPcxSamples, 2, 2.7f, 4096.0f, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPcxSamples);
}
BENCHMARK(BM_UnpackSamples)->Unit(benchmark::kMicrosecond);

void BM_ScaleSamples(benchmark::State& state) {
  std::vector<int16_t> in(kPcxSamples);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 37 % 4096);
  std::vector<float> out(kPcxSamples);
  for (auto _ : state) {
    qxcollectors::ScaleSamples(reinterpret_cast<const uint8_t*>(in.data()), 1.0f / 4096.0f, in.size() * 2,
                               out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPcxSamples);
}
BENCHMARK(BM_ScaleSamples)->Unit(benchmark::kMicrosecond);

// ---- PCX-45 read-back ----

constexpr size_t kRoutePoints = 251;

// A measurement object with a wave template; it copies the values of each data set put, as the
// least a storage does.
class WaveObject final : public qx::ComObject<WaveObject, IDataStorage, ITrendStorage> {
 public:
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT PutData(IUnknown* pData, DWORD) override {
    qx::ComPtr<IObjectSet> set;
    qx::ComPtr<IFloatArray> a;
    if (FAILED(pData->QueryInterface(IID_IObjectSet, set.put_void())) ||
        FAILED(set->GetMember(&IID_IDbWaveData, IID_IFloatArray, a.put_void())))
      return E_INVALIDARG;
    copy.assign(a->Ary(), a->Ary() + a->GetCount());
    return S_OK;
  }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return wave->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT OpenTrend(LPCWSTR, IUnknown*, DWORD, REFIID, void** ppv) override {
    *ppv = nullptr;
    return static_cast<HRESULT>(0x80040002u);  // no archive rows
  }
  qx::ComPtr<IWaveTemplate> wave;
  std::vector<float> copy;
};

struct ReadBackSetup {
  IBaseClassDll* dll = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> c;
  qx::ComPtr<qx::fakes::FakePcx45> driver;
  std::unique_ptr<qx::fakes::FakePcx45Class> driverClass;
  std::vector<qx::ComPtr<WaveObject>> waves;
  qx::ComPtr<IUnknownContainerObject> obj;
  qx::ComPtr<ICollectorPcx45Vibro> pcx;
  DWORD eventCookie = 0;

  bool make() {
    qxbench::benchHome("qxcollectors");
    if (!qxbench::registerContainerLibraries()) return false;
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    qxbench::serveModules({&values});
    CoRegisterClassObject(CLSID_DBMachineEvent, qx::makeObject<qx::fakes::FakeEventFactory>().get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &eventCookie);
    dll = IBaseClassDll_Create(nullptr, qxcollectors::g_classTable, 0);
    c = qx::fakes::FakeContainer::create();
    qx::ComPtr<IClassObjectFactory> f;
    dll->GetClassObject(CLSID_CollectorPCX45, IID_IClassObjectFactory, f.put_void());
    c->setOpener(CLSID_CollectorPCX45,
                 [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    const OBJID machine = c->add(c->root(), u"M", CLSID_MachineNode);
    auto machineData = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    IMachineTemplate* mt = machineData->make<IMachineTemplate>(CLSID_MachineTemplate, IID_IMachineTemplate);
    if (!mt) return false;
    mt->SetId(42);
    c->setInstance(machine, static_cast<IDataStorage*>(machineData.get()));
    const OBJID route = c->add(c->root(), u"R", CLSID_RouteNode, F_OBJ_CREATED | F_OBJ_NODE);
    driver = qx::fakes::FakePcx45::create();
    driverClass = std::make_unique<qx::fakes::FakePcx45Class>(driver.get());
    tagPCX45Record header{};
    header.header.number = 7;
    header.header.points = kRoutePoints;
    std::memcpy(header.header.route, &route, sizeof route);
    driver->routes.push_back({header, {}});
    std::vector<qx::fakes::FakePcx45::Measurement>& list = driver->measurements[7];
    for (size_t i = 0; i < kRoutePoints; ++i) {
      const OBJID p = c->add(machine, u"P", CLSID_PointNode, F_OBJ_CREATED | 0x10000);
      c->setTag(p, static_cast<DWORD>(i + 1));
      const OBJID w = c->add(p, u"W", CLSID_RetentionWave);
      auto object = qx::makeObject<WaveObject>();
      CoCreateInstance(CLSID_WaveTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IWaveTemplate, object->wave.put_void());
      if (!object->wave) return false;
      WAVEREC_tag& t = *object->wave->GetPtr();
      t.Flags = WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
      t.unit_type_id = 102;
      t.samples = 8192;
      t.high_frequency = 1000.0f;
      t.average_type_id = t.average_number = t.average_sync_type_id = 1;
      t.acq_window = 1;
      c->setInstance(w, static_cast<IDataStorage*>(object.get()));
      waves.push_back(object);
      qx::fakes::FakePcx45::Measurement m;
      tagPCX45PointRecord& r = m.record.point;
      r.key = static_cast<uint32_t>(i + 1);
      r.measurementUnit = 1;
      r.block = 5;
      r.high = 1000;
      const uint8_t date[6] = {5, 3, 24, 14, 7, 9};
      std::memcpy(r.time, date, sizeof date);
      r.scale1 = 0.01f;
      r.dataLength = 8192 * 2;
      m.data.resize(8192 * 2);
      for (size_t k = 0; k < m.data.size(); ++k) m.data[k] = static_cast<BYTE>(k * 7);
      list.push_back(std::move(m));
    }
    const OBJID device = c->add(c->root(), u"PCX", CLSID_CollectorPCX45);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c->setStorage(device, kind, qx::fakes::FakeStorage::create().get());
    if (FAILED(c->OpenObject(&device, nullptr, IID_IUnknownContainerObject, obj.put_void(), 1))) return false;
    if (FAILED(obj->QueryInterface(IID_ICollectorPcx45Vibro, pcx.put_void()))) return false;
    qx::ComPtr<IUnknown> status;
    return pcx->Connect(u"COM1", 2, status.put()) == S_OK;
  }
  ~ReadBackSetup() {
    pcx.reset();
    obj.reset();
    waves.clear();
    c.reset();
    driverClass.reset();
    if (eventCookie) CoRevokeClassObject(eventCookie);
    delete dll;
  }
};

void BM_Pcx45ReadBackRoute(benchmark::State& state) {
  ReadBackSetup s;
  if (!s.make()) {
    state.SkipWithError("the collector cannot be made");
    return;
  }
  for (auto _ : state)
    if (s.pcx->ReadRouteData(7) != S_OK) state.SkipWithError("the route is not read");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRoutePoints);
}
BENCHMARK(BM_Pcx45ReadBackRoute)->Unit(benchmark::kMillisecond);

// The reference: the same PutData calls with data sets made and filled before.
void BM_Pcx45PutPreparedDataSets(benchmark::State& state) {
  ReadBackSetup s;
  if (!s.make()) {
    state.SkipWithError("the collector cannot be made");
    return;
  }
  std::vector<qx::ComPtr<IObjectSet>> sets;
  for (size_t i = 0; i < kRoutePoints; ++i) {
    qx::ComPtr<IObjectSet> set;
    qx::ComPtr<IFloatArray> values;
    INSP_INFO_tag event{};
    if (FAILED(qxcollectors::MakeDeviceDataSet(qxcollectors::Pcx45DateToFileTime(s.driver->measurements[7][i].record.point.time),
                                               event, true, set, values)) ||
        FAILED(values->Alloc(8192))) {
      state.SkipWithError("the data sets cannot be made");
      return;
    }
    sets.push_back(set);
  }
  for (auto _ : state)
    for (size_t i = 0; i < kRoutePoints; ++i) s.waves[i]->PutData(sets[i].get(), 0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRoutePoints);
}
BENCHMARK(BM_Pcx45PutPreparedDataSets)->Unit(benchmark::kMillisecond);

}  // namespace
