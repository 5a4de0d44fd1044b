// qxcollectors: the listener storing 10,000 waveform messages of 8,192 floats into in-memory
// measurement objects, against reading the same bytes over the same kind of loopback connection
// (goal: x_read <= 2); and unpacking 65,536 PCX-25 samples against converting 65,536 16-bit values
// to floats with one multiply (goal: x_convert <= 3); the exchange collector matching the 5,000
// points of a machine (the point maps and one lookup each) against listing them and reading their
// two templates (goal: x_list <= 3); and writing a set of 200 waveforms of 8,192 samples and 200
// parameter values through Process against storing the same value sets into the storages
// directly (goal: x_put <= 1.5); scaling 65,536 PCX-45 samples against the same multiplying loop
// (goal: x_scale <= 1.5); reading back and storing a PCX-45 route of 251 waves of 8,192 samples
// against the same PutData calls with prepared data sets (goal: x_readback <= 2), into stand-in
// storages that only copy the samples and into the wave storages of a real container; the
// stationary device model's text export and import with 64 KiB of model data against the text
// coder writing and reading the same hex value (goal: x_hex <= 3).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archivebench.h"
#include "arvdb/arvdb.h"
#include "benchsupport.h"
#include "container.h"  // the container library's object container
#include "textpropertybench.h"
#include "core/server.h"  // ZeltDict_DomainObjects' class table
#include "objects.h"  // ZeltValueObjects' class table
#include "pcx25.h"
#include "pcx45.h"
#include "pcx45records.h"
#include "qx/fakes/machineevent.h"
#include "qx/fakes/pcx45.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxutilcls/textcoder.h"
#include "inspexport.h"
#include "sockets.h"
#include "statdevice.h"
#include "xmlcollector.h"

namespace {

using Clock = std::chrono::steady_clock;
// One message is 24 + 8,192 * 4 = 32,792 bytes, so an iteration moves about 328 MB through the
// loopback connection. That makes the cost of connecting once per iteration negligible.
constexpr int kMessages = 10000;
constexpr size_t kSamples = 8192;

// ---- the message bytes and a loopback pair ----

std::vector<uint8_t> waveMessage() {
  // A header of 24 bytes is followed by the samples, 32,768 bytes of them. The reading benchmark
  // splits each message at the same offset.
  std::vector<uint8_t> m(24 + kSamples * 4, 0);
  // Six 32-bit words in network byte order. The fourth carries the length of the body in bytes,
  // 32,768, and not the number of samples. The zero words need no htonl because zero reads the
  // same in either order.
  const uint32_t head[6] = {0, htonl(1), 0, htonl(kSamples * 4), 0, 0};
  std::memcpy(m.data(), head, sizeof head);
  for (size_t i = 0; i < kSamples; ++i) {
    float f = static_cast<float>(i % 100) * 0.01f;
    uint32_t w = 0;
    // The bits of the float are copied into an integer so that htonl can swap them; converting the
    // value would lose the fraction. For i = 50 the value 0.5 has the bits 0x3F000000 and goes out
    // as the bytes 3F 00 00 00.
    std::memcpy(&w, &f, 4);
    w = htonl(w);
    std::memcpy(&m[24 + i * 4], &w, 4);
  }
  return m;
}

// Takes the port in host byte order and returns a connected socket, which the caller has to close.
// When the connection is refused the socket is closed here and -1 is returned.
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

// Writes the same message kMessages times. It returns nothing: the first failed send ends the
// whole run, and the caller notices that only by what arrives on the other side.
void sendMessages(int s, const std::vector<uint8_t>& m) {
  for (int i = 0; i < kMessages; ++i) {
    size_t sent = 0;
    while (sent < m.size()) {
      // send may accept fewer bytes than it was given, so the loop goes on from the part already
      // sent. MSG_NOSIGNAL turns a connection closed by the peer into an error return, where
      // SIGPIPE would end the process.
      const ssize_t n = ::send(s, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
}

// Binds to port 0, which makes the system choose a free port, and reads the chosen number back.
// The socket is closed again before returning, so that the listener under test can bind that
// number itself.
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
  // The message is built before the loop, so producing the samples is not timed. The sender thread
  // reads it by reference, which holds because the thread is joined before the iteration ends.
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
    // A new connection is made in each iteration, as the listener benchmark does. The socket is
    // already listening, so the connection waits in the backlog if the thread connects before
    // accept is reached.
    std::thread sender([&] {
      const int s = connectTo(port);
      sendMessages(s, m);
      ::close(s);
    });
    const int c = ::accept(listener, nullptr, nullptr);
    for (int i = 0; i < kMessages; ++i) {
      // A message is read in two steps of 24 and 32,768 bytes. TCP keeps no message boundaries, so
      // each step repeats recv until its count is complete. Both steps write at the start of the
      // buffer, so the body overwrites the header.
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
    // The join keeps the thread from outliving the variables it captured by reference, and makes
    // sure that the next iteration starts with no sender left from this one.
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
  // The listener calls this while the benchmark thread sits in waitFor, so the mutex guards last
  // and count together. Keeping a reference replaces the previous object, so one data object at
  // most stays alive here.
  HRESULT PutData(IUnknown* pData, DWORD) override {
    std::lock_guard lock(mutex);
    last = qx::ComPtr<IUnknown>(pData);
    ++count;
    changed.notify_all();
    return S_OK;
  }
  HRESULT GetDataTemplate(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // Waits until n objects in total have been stored since this storage was made. The condition is
  // tested under the lock before sleeping, so a count reached earlier returns at once and no
  // wake-up is lost.
  void waitFor(long n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  qx::ComPtr<IUnknown> last;
  // The count is not reset between iterations, so callers have to pass waitFor a running total.
  long count = 0;
};

class OneRef final : public qx::ComObject<OneRef, IObjectRefCollection> {
 public:
  // The object that the one reference points to. It has to be set before the collection is handed
  // to the container; the index passed to GetObjid and Objid is not looked at.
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
    // Name and text stay at the row's defaults, as only the id is known here. fillObjInfo gets the
    // caller's mask and picks what goes into pInfo.
    qx::ObjInfoRow row;
    row.id = target;
    return qx::fillObjInfo(std::span<const qx::ObjInfoRow>(&row, 1), dwMask, pInfo);
  }
};

// Builds a fake container with a point P and its wave W, and a listener L with a route R that
// refers to P. The timed part runs from connecting to the moment the last message's data object
// has reached W's storage, so receiving, decoding and storing are all inside it.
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
  // A trial creation before anything is built. Without the value classes the listener could not
  // make its data objects and waitFor would block, so the benchmark stops here with a message
  // instead.
  if (FAILED(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, loaded.put_void()))) {
    state.SkipWithError("the value classes cannot be made");
    return;
  }
  IBaseClassDll* dll = IBaseClassDll_Create(nullptr, qxcollectors::g_classTable, 0);
  auto c = qx::fakes::FakeContainer::create();
  qx::ComPtr<IClassObjectFactory> f;
  dll->GetClassObject(CLSID_CollectorSockets, IID_IClassObjectFactory, f.put_void());
  // The lambda holds its own reference to the factory, which came from the class table. The
  // container therefore keeps the factory alive and has to be let go before that table is deleted
  // at the end.
  c->setOpener(CLSID_CollectorSockets,
               [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
  const OBJID point = c->add(c->root(), u"P", CLSID_PointNode);
  const OBJID wave = c->add(point, u"W", CLSID_RetentionWave);
  auto storage = qx::makeObject<MemoryStorage>();
  // Opening W now hands out this storage. The local pointer is kept as well, because the loop
  // waits on the same object.
  c->setInstance(wave, static_cast<IDataStorage*>(storage.get()));
  const OBJID listenerId = c->add(c->root(), u"L", CLSID_CollectorSockets);
  for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
    c->setStorage(listenerId, kind, qx::fakes::FakeStorage::create().get());
  const OBJID route = c->add(listenerId, u"R", CLSID_RouteNode);
  auto refs = qx::makeObject<OneRef>();
  // The route leads the listener to the point, and the wave is found below the point; the route
  // does not name W itself.
  refs->target = point;
  c->setInstance(route, static_cast<IObjectRefCollection*>(refs.get()));
  {
    // The inner block releases the listener and the text decoder at its closing brace, before the
    // container and the class table are taken down.
    qx::ComPtr<IUnknownContainerObject> obj;
    if (FAILED(c->OpenObject(&listenerId, nullptr, IID_IUnknownContainerObject, obj.put_void(), 1))) {
      state.SkipWithError("the listener cannot be made");
      return;
    }
    // Goes from the interface to the container object base and from there to the concrete class.
    // This is valid because the object was made in this process by the class table above, with no
    // proxy in between.
    auto* listener = static_cast<qxcollectors::TCollectorSockets*>(static_cast<TUnknownContainerObject*>(obj.get()));
    qx::ComPtr<ITextDecoder> dec;
    CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, dec.put_void());
    const uint16_t port = freePort();
    // The port is set the way a stored text property would set it. With port 40001 the text reads
    // "Port"=int: 40001 followed by CR LF. It must be applied before Start, which opens the port.
    const std::u16string text = u"\"Port\"=int: " + qx::toUtf16(std::to_string(port)) + u"\r\n";
    dec->SetText(text.c_str());
    listener->SetTextProperty(dec.get());
    // The test is for exactly S_OK, so a success code such as S_FALSE also counts as not
    // listening.
    if (listener->Start() != S_OK) {
      state.SkipWithError("the listener does not listen");
      return;
    }
    const std::vector<uint8_t> m = waveMessage();
    // Running total over the iterations: the first waits for 10,000 stored objects and the second
    // for 20,000, in step with the storage's own count.
    long stored = 0;
    for (auto _ : state) {
      const int s = connectTo(port);
      sendMessages(s, m);
      ::close(s);
      stored += kMessages;
      // The end of sending is not the end of the work, since data may still be queued in the
      // sockets. Waiting on the storage makes the iteration include the last PutData.
      storage->waitFor(stored);
    }
    // The listener is stopped while its object, the storage and the container are still there,
    // because messages are delivered into them.
    listener->Stop();
  }
  // Releases the container, and with it the opener's reference to the factory, before the class
  // table behind that factory is deleted.
  c.reset();
  delete dll;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
}
BENCHMARK(BM_StoreWaveMessages)->Unit(benchmark::kMillisecond);

// ---- samples ----

constexpr size_t kPcxSamples = 65536;

void BM_ConvertSixteenBitValues(benchmark::State& state) {
  std::vector<int16_t> in(kPcxSamples);
  // The values stay within 0 to 4095, so they fit an int16_t: i = 110 gives 4070 and i = 111 gives
  // 4107 - 4096 = 11. BM_ScaleSamples uses the same input.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 37 % 4096);
  std::vector<float> out(kPcxSamples);
  for (auto _ : state) {
    const float k = 1.0f / 4096.0f;
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) * k;
    // DoNotOptimize makes the buffer's address escape and ClobberMemory makes the compiler assume
    // that memory is read. Together they keep the stores to `out`, which nothing else in the
    // program uses.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPcxSamples);
}
BENCHMARK(BM_ConvertSixteenBitValues)->Unit(benchmark::kMicrosecond);

void BM_UnpackSamples(benchmark::State& state) {
  // Two samples share three bytes, so 65,536 samples take 98,304 bytes. kPcxSamples must stay even
  // for this to come out whole.
  std::vector<BYTE> packed(kPcxSamples / 2 * 3);
  // The cast keeps the low eight bits, which gives a varied but repeatable pattern: i = 1 gives
  // 131 and i = 2 gives 262 - 256 = 6.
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

// ---- point matching ----

constexpr LONG kPoints = 5000;

// A point: its link and point templates.
class PointNode final : public qx::ComObject<PointNode, IDataStorage> {
 public:
  qx::ComPtr<IPtLinkTemplate> link;
  qx::ComPtr<IPointTemplate> point;
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // One node answers for two templates. The link template is asked first and the point template
  // gets what the first does not support, so an interface both have, such as IUnknown, comes from
  // the link template.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (SUCCEEDED(link->QueryInterface(riid, ppv))) return S_OK;
    return point->QueryInterface(riid, ppv);
  }
};

// A fake container with one machine, its 5,000 points and an exchange collector. Both matching
// benchmarks make their own copy. make has to succeed before the members are used; when it fails
// halfway, the destructor still takes down what exists.
struct MachineOfPoints {
  // Owned here and deleted last in the destructor, because the factory and the collector come from
  // it.
  IBaseClassDll* dll = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  OBJID machine{};
  qx::ComPtr<IUnknownContainerObject> xml;
  std::vector<qx::ComPtr<PointNode>> nodes;

  bool make() {
    qxbench::benchHome("qxcollectors");
    if (!qxbench::registerContainerLibraries()) return false;
    dll = IBaseClassDll_Create(nullptr, qxcollectors::g_classTable, 0);
    qx::ComPtr<IClassObjectFactory> f;
    dll->GetClassObject(CLSID_XMLConverter, IID_IClassObjectFactory, f.put_void());
    c->setOpener(CLSID_XMLConverter,
                 [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    machine = c->add(c->root(), u"M", CLSID_MachineNode);
    for (LONG i = 0; i < kPoints; ++i) {
      auto n = qx::makeObject<PointNode>();
      if (FAILED(CoCreateInstance(CLSID_PtLinkTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPtLinkTemplate,
                                  n->link.put_void())) ||
          FAILED(CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPointTemplate,
                                  n->point.put_void())))
        return false;
      // Three points in a row share a number and differ in direction, so each pair is unique: i =
      // 0, 1, 2 give number 1 with directions 9, 10, 11, and the last, i = 4999, gives number 1667
      // with direction 10. BM_MatchPoints repeats the same formula.
      n->link->GetPtr()->point_number = i / 3 + 1;
      n->point->GetPtr()->direction_type_id = 9 + i % 3;
      c->setInstance(c->add(machine, u"P", CLSID_PointNode), static_cast<IDataStorage*>(n.get()));
      // Keeps the nodes referenced from this side for as long as the machine lives.
      nodes.push_back(n);
    }
    const OBJID id = c->add(c->root(), u"XML", CLSID_XMLConverter);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c->setStorage(id, kind, qx::fakes::FakeStorage::create().get());
    return SUCCEEDED(c->OpenObject(&id, nullptr, IID_IUnknownContainerObject, xml.put_void(), 1));
  }
  // The order matters. The collector goes first as it uses the container, then the nodes, then the
  // container whose opener holds the factory, and the class table last.
  ~MachineOfPoints() {
    xml.reset();
    nodes.clear();
    c.reset();
    delete dll;
  }
};

// The least work a matching could do: list the points below the machine, open each one and read
// both templates. It has no maps and no look-ups.
void BM_ListPointsAndTemplates(benchmark::State& state) {
  MachineOfPoints m;
  if (!m.make()) {
    state.SkipWithError("the machine cannot be made");
    return;
  }
  for (auto _ : state) {
    qx::ObjInfoHolder list;
    // Only the object ids are asked for, so the listing does not also fetch names, tags or flags.
    m.c->FindSubChildren(&m.machine, &CLSID_PointNode, nullptr, F_OBJ_EXISTS, F_OBJINFO_OBJID, list.get());
    LONG sum = 0;
    for (DWORD i = 0; i < list->nCount; ++i) {
      qx::ComPtr<IDataStorage> ds;
      m.c->OpenObject(&list->aObjectId[i], nullptr, IID_IDataStorage, ds.put_void(), 0);
      qx::ComPtr<IPtLinkTemplate> link;
      qx::ComPtr<IPointTemplate> pt;
      ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void());
      ds->GetDataTemplate(IID_IPointTemplate, pt.put_void());
      // Reading one field of each template and summing them gives the loop a result that depends
      // on both reads, which DoNotOptimize then keeps.
      sum += link->GetPtr()->point_number + pt->GetPtr()->direction_type_id;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}
BENCHMARK(BM_ListPointsAndTemplates)->Unit(benchmark::kMillisecond);

void BM_MatchPoints(benchmark::State& state) {
  MachineOfPoints m;
  if (!m.make()) {
    state.SkipWithError("the machine cannot be made");
    return;
  }
  auto* xml = static_cast<qxcollectors::TCollectorXML*>(static_cast<TUnknownContainerObject*>(m.xml.get()));
  for (auto _ : state) {
    // The maps are built anew in each iteration, so the time covers the build and the 5,000
    // look-ups, which is what the listing is compared with.
    xml->BuildPointMaps(m.machine);
    OBJID found{};
    LONG hits = 0;
    for (LONG i = 0; i < kPoints; ++i)
      hits += xml->FindPoint(static_cast<ULONG>(i / 3 + 1), static_cast<ULONG>(9 + i % 3), &found) == S_OK;
    // The pairs looked up are the ones make handed out, so a single miss means that the maps are
    // incomplete and the time would be of no use.
    if (hits != kPoints) state.SkipWithError("a point was not found");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}
BENCHMARK(BM_MatchPoints)->Unit(benchmark::kMillisecond);

// ---- a set through Process ----

constexpr int kSetValues = 200;

// A storage with its template that counts what it is given; its archive holds nothing.
class CountingStorage final : public qx::ComObject<CountingStorage, IDataStorage, ITrendStorage> {
 public:
  qx::ComPtr<IUnknown> tmpl;
  // Counts accepted data sets over the whole life of the storage; BM_ProcessSet compares it with
  // its iterations.
  long count = 0;
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  // A null object is refused and not counted, so the count stands for data sets that really
  // arrived.
  HRESULT PutData(IUnknown* p, DWORD) override { return p ? (++count, S_OK) : E_INVALIDARG; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return tmpl->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT OpenTrend(LPCWSTR, IUnknown*, DWORD, REFIID, void** ppv) override {
    *ppv = nullptr;
    return static_cast<HRESULT>(0x80040002u);  // no data
  }
};

// Units convert only into themselves.
class SameUnits final : public qx::ComObject<SameUnits, IZeltDict_SystemOfUnitsDiff> {
 public:
  HRESULT GetTypeInfoCount(UINT* p) override { return *p = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // S_FALSE is a success code too, so a caller has to compare with S_OK. The value sets and the
  // templates both use unit 102, which means that no conversion is needed.
  HRESULT IsUnitsConvertable(EN_UNIT_TYPES_tag a, EN_UNIT_TYPES_tag b) override { return a == b ? S_OK : S_FALSE; }
  HRESULT ListOfConvertableUnits(EN_UNIT_TYPES_tag, IDispatch**) override { return E_NOTIMPL; }
  HRESULT AddConvertableGroup(EN_UNIT_GROUPS_tag, IDispatch*) override { return E_NOTIMPL; }
  HRESULT Clear() override { return S_OK; }
};

class UnitsStandIn final : public qx::ComObject<UnitsStandIn, IQX_SystemOfUnits> {
 public:
  qx::ComPtr<IUnknown> diff;
  HRESULT SetCurrentSystem(LONG) override { return S_OK; }
  HRESULT GetCurrentSystem(LONG* p) override { return *p = 1, S_OK; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override { return diff->QueryInterface(riid, ppv); }
};

class EventStandIn final : public qx::ComObject<EventStandIn, IDBMachineEvent, IDBConnectableObject, IClassFactory> {
 public:
  HRESULT SetEventMachine(LONG) override { return S_OK; }
  // Each insert succeeds with the same id 1, so Process gets a usable event without a database and
  // its cost stays out of the measurement.
  HRESULT InsertEvent(LONGLONG, LPCWSTR, LONG, LONG, LONG, LONG* id) override { return *id = 1, S_OK; }
  HRESULT SetSource(IUnknown*) override { return S_OK; }
  HRESULT GetConnection(IARVConnection**) override { return E_NOTIMPL; }
  HRESULT SetConnection(IARVConnection*) override { return E_NOTIMPL; }
  // The factory hands out itself as the event object: creating an event is a QueryInterface on
  // this one instance and allocates nothing.
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return static_cast<IDBMachineEvent*>(this)->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

template <class I>
qx::ComPtr<I> made(const CLSID& clsid, REFIID riid) {
  // riid must be the interface id of I, because put_void takes an untyped pointer and nothing
  // checks the match. A failed creation comes back as an empty pointer.
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, p.put_void());
  return p;
}

// The world of the two set benchmarks: plant, shop and machine with codes, 400 points below the
// machine, one counting storage per point, and the exchange collector. The codes and settings in
// make and in set have to agree, otherwise Process cannot match the values to the storages.
struct SetWriting {
  IBaseClassDll* dll = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  qx::ComPtr<IUnknownContainerObject> xml;
  std::vector<qx::ComPtr<CountingStorage>> waves, params;
  std::vector<qx::ComPtr<IUnknown>> keep;
  qx::ComPtr<EventStandIn> events = qx::makeObject<EventStandIn>();
  DWORD cookie = 0;

  // Adds a node whose template carries the given text code. These codes are what the plant, shop
  // and machine numbers of the value set are matched with.
  OBJID numbered(const OBJID& parent, const CLSID& cls, const CLSID& tmpl, const char16_t* code) {
    const OBJID id = c->add(parent, u"N", cls);
    auto s = qx::makeObject<CountingStorage>();
    auto t = made<IStructTemplate>(tmpl, IID_IStructTemplate);
    t->SetTextCode(code);
    s->tmpl = t;
    c->setInstance(id, static_cast<IDataStorage*>(s.get()));
    keep.push_back(qx::ComPtr<IUnknown>(static_cast<IDataStorage*>(s.get())));
    return id;
  }
  bool make() {
    qxbench::benchHome("qxcollectors");
    if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("SurveySerial")) return false;
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    qxbench::serveModules({&values});
    // A trial creation: without the value classes no wave could be filled, so make fails early and
    // the benchmark reports it.
    if (!made<IFloatArray>(CLSID_FloatArray, IID_IFloatArray)) return false;
    CoRegisterClassObject(CLSID_DBMachineEvent, static_cast<IClassFactory*>(events.get()), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
    auto units = qx::makeObject<UnitsStandIn>();
    units->diff = qx::ComPtr<IUnknown>(static_cast<IZeltDict_SystemOfUnitsDiff*>(qx::makeObject<SameUnits>().get()));
    c->setGlobal(CLSID_RefData, static_cast<IQX_SystemOfUnits*>(units.get()));
    dll = IBaseClassDll_Create(nullptr, qxcollectors::g_classTable, 0);
    qx::ComPtr<IClassObjectFactory> f;
    dll->GetClassObject(CLSID_XMLConverter, IID_IClassObjectFactory, f.put_void());
    c->setOpener(CLSID_XMLConverter,
                 [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    // The codes 1, 2 and 3 below are the PlantID, ShopID and MachineID that set() writes.
    const OBJID plants = c->add(c->root(), u"Plants", CLSID_PlantRootNode);
    const OBJID plant = numbered(plants, CLSID_PlantNode, CLSID_PlantTemplate, u"1");
    const OBJID shop = numbered(plant, CLSID_SegmentNode, CLSID_SegmentTemplate, u"2");
    const OBJID machine = numbered(shop, CLSID_MachineNode, CLSID_MachineTemplate, u"3");
    // The first 200 points get a wave and the other 200 a parameter. Points are numbered 1 to 400
    // with direction 10, which set() repeats, so point i of the container belongs to value i of
    // the set.
    for (int i = 0; i < 2 * kSetValues; ++i) {
      auto node = qx::makeObject<PointNode>();
      node->link = made<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
      node->point = made<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
      if (!node->link || !node->point) return false;
      node->link->GetPtr()->point_number = i + 1;
      node->point->GetPtr()->direction_type_id = 10;
      const OBJID p = c->add(machine, u"P", CLSID_PointNode);
      c->setInstance(p, static_cast<IDataStorage*>(node.get()));
      keep.push_back(qx::ComPtr<IUnknown>(static_cast<IDataStorage*>(node.get())));
      auto s = qx::makeObject<CountingStorage>();
      if (i < kSetValues) {
        auto t = made<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate);
        // Unit, frequency and sample count equal those of the waves in set(). The storage is
        // recognised by them, so a change on one side needs the same change on the other.
        t->GetPtr()->unit_type_id = 102;
        t->GetPtr()->high_frequency_system = 1000;
        t->GetPtr()->samples_system = static_cast<LONG>(kSamples);
        s->tmpl = t;
        c->setInstance(c->add(p, u"W", CLSID_RetentionWave), static_cast<IDataStorage*>(s.get()));
        // Waves and parameters are collected in separate lists, so value i of the set is waves[i]
        // below 200 and params[i - 200] from there on.
        waves.push_back(s);
      } else {
        auto t = made<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
        t->GetPtr()->unit_type_id = 102;
        s->tmpl = t;
        c->setInstance(c->add(p, u"V", CLSID_RetentionParam), static_cast<IDataStorage*>(s.get()));
        params.push_back(s);
      }
    }
    const OBJID id = c->add(c->root(), u"XML", CLSID_XMLConverter);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c->setStorage(id, kind, qx::fakes::FakeStorage::create().get());
    return SUCCEEDED(c->OpenObject(&id, nullptr, IID_IUnknownContainerObject, xml.put_void(), 1));
  }
  // Builds one inspection with one machine and 400 points, each holding a wave or a parameter. It
  // is made once per benchmark and used again in each iteration.
  qx::ComPtr<IInspection2Data> set() {
    auto s = made<IInspection2Data>(CLSID_CInspection2, IID_IInspection2Data);
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    r->CompanyID = r->PlantID = 1;
    r->ShopID = 2;
    auto machines = made<IInspMachineArray>(CLSID_CInspMachineArray, IID_IInspMachineArray);
    auto points = made<IInspPointArray>(CLSID_CInspPointArray, IID_IInspPointArray);
    TInspMachine_struct m{};
    m.MachineID = 3;
    for (int i = 0; i < 2 * kSetValues; ++i) {
      TInspPoint_struct p{};
      p.PointNum = static_cast<USHORT>(i + 1);
      p.DirCode = 10;
      if (i < kSetValues) {
        auto w = made<IInspWave2>(CLSID_CInspWave2, IID_IInspWave2);
        TInspWave2_struct& d = *w->GetData();
        d.UnitTypeCode = 102;
        d.HighFreqSetting = 1000;
        d.SamplesSetting = d.Samples = kSamples;
        auto a = made<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
        a->Alloc(kSamples);
        for (size_t k = 0; k < kSamples; ++k) a->Ary()[k] = static_cast<float>(k % 100) * 0.01f;
        // detach gives the reference up to the raw pointer in the structure without releasing it,
        // so the array lives on inside the wave. The same is done with the items, the points and
        // the machines below.
        d.Values = a.detach();
        p.Item = w.detach();
      } else {
        auto v = made<IInspParam>(CLSID_CInspParam, IID_IInspParam);
        v->GetData()->UnitTypeCode = 102;
        v->GetData()->Value = 1.5f;
        p.Item = v.detach();
      }
      // Done after p.Item has been filled, because the structure is handed over in its present
      // state.
      points->Add(&p);
    }
    m.Points = points.detach();
    machines->Add(&m);
    r->Machines = machines.detach();
    return s;
  }
  ~SetWriting() {
    xml.reset();
    c.reset();
    // The cookie is still 0 when make failed before the registration, and then there is nothing to
    // revoke.
    if (cookie) CoRevokeClassObject(cookie);
    delete dll;
  }
};

// The reference for BM_ProcessSet: the same 400 values go straight into the storages with no
// matching of nodes, units or settings. Making the object sets and copying the samples is timed on
// purpose, since any way of storing them has to do that.
void BM_PutValueSets(benchmark::State& state) {
  SetWriting w;
  if (!w.make()) {
    state.SkipWithError("the container cannot be made");
    return;
  }
  auto data = w.set();
  if (!data) {
    state.SkipWithError("the set cannot be made");
    return;
  }
  TInspection2_struct* r = nullptr;
  data->GetData(&r);
  // A plain pointer into the set. It stays valid because `data` is held until the benchmark
  // returns.
  const TInspPoint_struct* points = r->Machines->GetBuffer()->Points->GetBuffer();
  for (auto _ : state) {
    for (int i = 0; i < 2 * kSetValues; ++i) {
      auto set = made<IObjectSet>(CLSID_ObjectSet, IID_IObjectSet);
      set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity);
      set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment);
      qx::ComPtr<IDataAttr> attr;
      set->QueryInterface(IID_IDataAttr, attr.put_void());
      DATAATTR_tag a{};
      a.value0 = 0x20000000;
      attr->SetAttr(&a);
      if (i < kSetValues) {
        qx::ComPtr<IInspWave2> wave;
        points[i].Item->QueryInterface(IID_IInspWave2, wave.put_void());
        qx::ComPtr<IFloatArray> src;
        wave->GetData()->Values->QueryInterface(IID_IFloatArray, src.put_void());
        // The data member is added after the two common ones, as an array for waves and as a
        // scalar in the other branch; the rest of the record is the same for both.
        set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbWaveData);
        qx::ComPtr<IFloatArray> dst;
        set->GetMember(&IID_IDbWaveData, IID_IFloatArray, dst.put_void());
        dst->Alloc(src->GetCount());
        // The source array belongs to the value set and is needed again in the next iteration, so
        // its samples are copied and not handed over.
        std::memcpy(dst->Ary(), src->Ary(), src->GetCount() * sizeof(float));
        w.waves[i]->PutData(set.get(), 0);
      } else {
        set->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData);
        qx::ComPtr<IFloatScalar> v;
        set->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void());
        v->SetValue(1.5f);
        // i = 200 goes to params[0] and i = 399 to params[199].
        w.params[i - kSetValues]->PutData(set.get(), 0);
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kSetValues);
}
BENCHMARK(BM_PutValueSets)->Unit(benchmark::kMillisecond);

void BM_ProcessSet(benchmark::State& state) {
  SetWriting w;
  if (!w.make()) {
    state.SkipWithError("the container cannot be made");
    return;
  }
  auto data = w.set();
  if (!data) {
    state.SkipWithError("the set cannot be made");
    return;
  }
  qx::ComPtr<IProcessInspectionData> process;
  w.xml->QueryInterface(IID_IProcessInspectionData, process.put_void());
  // The same set is processed again each time. That works because the storages report an empty
  // archive, so no value counts as already written.
  for (auto _ : state) {
    if (FAILED(process->Process(data.get()))) state.SkipWithError("the set was not written");
  }
  // The first wave must have been stored exactly once per iteration. This catches a Process that
  // returns success without storing, which would make the time look far too good.
  if (w.waves[0]->count != static_cast<long>(state.iterations())) state.SkipWithError("a value was not stored");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kSetValues);
}
BENCHMARK(BM_ProcessSet)->Unit(benchmark::kMillisecond);

void BM_ScaleSamples(benchmark::State& state) {
  std::vector<int16_t> in(kPcxSamples);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 37 % 4096);
  std::vector<float> out(kPcxSamples);
  for (auto _ : state) {
    // The length is given in bytes, 131,072 for 65,536 samples, and the input as raw bytes. The
    // factor is the one of BM_ConvertSixteenBitValues, so both loops do the same arithmetic.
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
    // Something that is not an object set, or has no wave data member, is refused. This way a
    // wrongly built record fails the benchmark and is not quietly counted as stored.
    if (FAILED(pData->QueryInterface(IID_IObjectSet, set.put_void())) ||
        FAILED(set->GetMember(&IID_IDbWaveData, IID_IFloatArray, a.put_void())))
      return E_INVALIDARG;
    // assign reuses the vector's memory once it is large enough, so after the first data set this
    // is a plain copy of the samples.
    copy.assign(a->Ary(), a->Ary() + a->GetCount());
    return S_OK;
  }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return wave->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT OpenTrend(LPCWSTR, IUnknown*, DWORD, REFIID, void** ppv) override {
    *ppv = nullptr;
    // A read-back skips a measurement whose time the archive already has. With no rows reported,
    // the same route can be read in each iteration and is stored in full each time.
    return static_cast<HRESULT>(0x80040002u);  // no archive rows
  }
  qx::ComPtr<IWaveTemplate> wave;
  std::vector<float> copy;
};

// The simulated analyzer holding route 7 of kRoutePoints points for the route node `route`; as a
// real driver, it keeps no list of every call growing over the runs.
void makeRouteDriver(const OBJID& route, qx::ComPtr<qx::fakes::FakePcx45>& driver,
                     std::unique_ptr<qx::fakes::FakePcx45Class>& driverClass) {
  driver = qx::fakes::FakePcx45::create();
  driver->logCalls = false;
  driverClass = std::make_unique<qx::fakes::FakePcx45Class>(driver.get());
  tagPCX45Record header{};
  header.header.number = 7;
  header.header.points = kRoutePoints;
  // The route node's id travels inside the route header as raw bytes, which links the analyzer's
  // route to the node in the container.
  std::memcpy(header.header.route, &route, sizeof route);
  // Only the header is entered here. The callers add the measurements themselves, under the same
  // number 7.
  driver->routes.push_back({header, {}});
}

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
    // The machine needs an id of its own because the read-back writes a machine event for it; the
    // value itself is arbitrary.
    mt->SetId(42);
    c->setInstance(machine, static_cast<IDataStorage*>(machineData.get()));
    const OBJID route = c->add(c->root(), u"R", CLSID_RouteNode, F_OBJ_CREATED | F_OBJ_NODE);
    makeRouteDriver(route, driver, driverClass);
    std::vector<qx::fakes::FakePcx45::Measurement>& list = driver->measurements[7];
    for (size_t i = 0; i < kRoutePoints; ++i) {
      const OBJID p = c->add(machine, u"P", CLSID_PointNode, F_OBJ_CREATED | 0x10000);
      // The tag is the link between a point and its measurement: the record below carries the same
      // i + 1 as its key.
      c->setTag(p, static_cast<DWORD>(i + 1));
      const OBJID w = c->add(p, u"W", CLSID_RetentionWave);
      auto object = qx::makeObject<WaveObject>();
      CoCreateInstance(CLSID_WaveTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IWaveTemplate, object->wave.put_void());
      if (!object->wave) return false;
      WAVEREC_tag& t = *object->wave->GetPtr();
      // The averaging settings are flagged as present, and the values below are to agree with the
      // measurement records, so that the collector accepts each wave as the target of its
      // measurement.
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
      // Day, month, two-digit year, hour, minute, second: 5 March 2024, 14:07:09. All points share
      // this time.
      const uint8_t date[6] = {5, 3, 24, 14, 7, 9};
      std::memcpy(r.time, date, sizeof date);
      r.scale1 = 0.01f;
      // Given in bytes: 8,192 samples of two bytes make 16,384, the size of the data that follows.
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
    // Connecting is part of the set-up, so the benchmarks measure only the reading. Anything but
    // S_OK counts as not connected.
    return pcx->Connect(u"COM1", 2, status.put()) == S_OK;
  }
  // The collector's interfaces go first, while the container and the driver class still exist. The
  // event class is revoked before the class table is deleted.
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
  // One iteration reads the whole route: 251 measurements are fetched, scaled, matched with their
  // points and put into the storages.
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
  // The sets are made before the loop and put again in each iteration, so the loop contains
  // PutData and nothing else. The quotient of the two benchmarks is then the collector's own
  // share.
  std::vector<qx::ComPtr<IObjectSet>> sets;
  for (size_t i = 0; i < kRoutePoints; ++i) {
    qx::ComPtr<IObjectSet> set;
    qx::ComPtr<IFloatArray> values;
    INSP_INFO_tag event{};
    // The time is taken from the point's own record, so the data sets are dated as the read-back
    // would date them.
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

// ---- PCX-45 read-back into a real container ----

// The same route read back into the product's own storage: a container of the run's home with its
// archive on SQLite (the embedded default: WAL, synchronous=NORMAL) and its heap file, a machine
// with 251 points of one wave storage each (the stand-in's settings), the route and the PCX-45
// collector in the container over the simulated driver. Each benchmark makes its own container
// the same way. Each reading comes at new measurement times, so every iteration stores 251 new
// records on either side (the read-back stores nothing where the archive has a record at the
// time): the read-back makes its machine event itself, the reference gets one written outside the
// timing with its data sets. Both count the wave records the iteration added to the archive.
constexpr int kRealReadings = 8;

// The measurement time of the n-th reading: 14:00:00 on 5 March 2024 and n seconds.
void readingDate(uint8_t out[6], int n) {
  // A day holds ten usable hours here, 14 to 23, which is 36,000 readings; then the date moves on.
  // n = 3661 gives 15:01:01 on the 5th and n = 36000 gives 14:00:00 on the 6th. Two readings thus
  // differ in time, and the date stays valid up to n = 971,999.
  out[0] = static_cast<uint8_t>(5 + n / 36000);
  out[1] = 3;
  out[2] = 24;
  out[3] = static_cast<uint8_t>(14 + n / 3600 % 10);
  out[4] = static_cast<uint8_t>(n / 60 % 60);
  out[5] = static_cast<uint8_t>(n % 60);
}

// Owns one real container with its archive database and folder, from make to the destructor, which
// deletes both again. The read-back uses pcx and the reference uses waves, in the same order as
// the measurements of route 7.
struct RealReadBack {
  std::u16string name;
  qx::ComPtr<IObjectContainer> c;
  OBJID archive{};
  LONG machineRow = -1;
  qx::ComPtr<IARVConnection> connection;
  std::vector<qx::ComPtr<IDataStorage>> waves;  // held open, as the stand-in's
  qx::ComPtr<qx::fakes::FakePcx45> driver;
  std::unique_ptr<qx::fakes::FakePcx45Class> driverClass;
  qx::ComPtr<ICollectorPcx45Vibro> pcx;
  std::vector<BYTE> samples;  // every point's, as the analyzer sends them
  // Number of readings handed out so far. nextReading raises it, so no two readings of one
  // container share a time.
  int reading = 0;

  bool make() {
    static int made = 0;
    const std::filesystem::path& home = qxbench::benchHome("qxcollectors");
    // These servers are registered by the registration program: a server module names the file
    // that holds its entry point, and in this process, which loads libqxbasecf.so with entry
    // points of the same names first, its own lookup finds that library instead.
    std::string regsvr = "'" + (qx::installDir() / "bin" / "qxregsvr").string() + "' -s";
    // Each path is put in single quotes because the installation folder may contain spaces and the
    // line is run by a shell.
    for (const char* server : {"ArvDatabase", "qxcollectors", "ZeltDict_DomainObjects"})
      regsvr += " '" + (qx::installDir() / "lib" / "qx" / (std::string(server) + ".so")).string() + "'";
    // Any exit code other than 0 ends the set-up, since the classes of these servers are needed
    // below.
    if (!qxbench::registerContainerLibraries() || std::system(regsvr.c_str()) != 0) return false;
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    qxbench::serveModules({&values});
    // The process id separates runs going on at the same time, and the counter separates the
    // containers of one process, for instance route4711_1 and route4711_2. The name serves as
    // folder, container and database name.
    name = u"route" + qx::toUtf16(std::to_string(getpid())) + u"_" + qx::toUtf16(std::to_string(++made));
    TUnknown* obj = nullptr;
    if (FAILED(Monitor::TObjectContainer::Create(nullptr, &obj))) return false;
    qx::ComPtr<IPrivateContainer> priv;
    // Create leaves one reference in obj. The interface is fetched first and that reference
    // released afterwards, so priv alone keeps the container alive; the other order would destroy
    // it.
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
    obj->NondelegatingRelease();
    if (!priv || FAILED(priv->InitContainer(nullptr, (home / name).u16string().c_str(), 1, name.c_str())) ||
        FAILED(priv->QueryInterface(IID_IObjectContainer, c.put_void())) || !qxbench::openArchive(c.get(), &archive))
      return false;
    {
      qx::ComPtr<IDBConnectionSource> source;
      qx::ComPtr<IUnknown> node;
      // The archive node is opened just to get at its connection, which storedWaves later uses to
      // count records. The node itself is released again at the end of this block.
      if (FAILED(c->OpenObject(&archive, nullptr, IID_IUnknown, node.put_void(), 0)) ||
          FAILED(node->QueryInterface(IID_IDBConnectionSource, source.put_void())) ||
          FAILED(source->GetConnection(connection.put())))
        return false;
    }
    OBJID root{}, machine{}, route{}, device{};
    c->GetRootObject(&root);
    if (FAILED(c->CreateObject(&root, u"Pump", &CLSID_MachineNode, INVALID_GUID, &machine)) ||
        !qxbench::updateObject(c.get(), machine))
      return false;
    {
      qx::ComPtr<IDataStorage> ds;
      qx::ComPtr<IMachineTemplate> t;
      if (FAILED(c->OpenObject(&machine, nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
          FAILED(ds->GetDataTemplate(IID_IMachineTemplate, t.put_void())))
        return false;
      // Read after updateObject has written the machine to the archive. The reference benchmark
      // opens its event writer with this id.
      machineRow = t->GetId();
    }
    if (FAILED(c->CreateObject(&root, u"Round", &CLSID_RouteNode, INVALID_GUID, &route))) return false;
    // One block of sample bytes for the whole route. The reference scales the same bytes, so both
    // benchmarks store equal values.
    samples.resize(8192 * 2);
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<BYTE>(k * 7);
    makeRouteDriver(route, driver, driverClass);
    std::vector<qx::fakes::FakePcx45::Measurement>& list = driver->measurements[7];
    for (size_t i = 0; i < kRoutePoints; ++i) {
      OBJID point{}, wave{};
      const std::u16string pointName = u"P" + qx::toUtf16(std::to_string(i + 1));
      if (FAILED(c->CreateObject(&machine, pointName.c_str(), &CLSID_PointNode, INVALID_GUID, &point)) ||
          !qxbench::updateObject(c.get(), point) ||
          FAILED(c->CreateObject(&point, u"Wave", &CLSID_RetentionWave, INVALID_GUID, &wave)))
        return false;
      qx::ComPtr<IDataStorage> ds;
      qx::ComPtr<IWaveTemplate> t;
      if (FAILED(c->OpenObject(&wave, nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
          FAILED(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void())))
        return false;
      WAVEREC_tag& r = *t->GetPtr();
      r.Flags |= WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
      r.unit_type_id = 102;
      r.samples = r.samples_system = 8192;
      r.high_frequency = r.high_frequency_system = 1000.0f;
      r.average_type_id = r.average_number = r.average_sync_type_id = 1;
      r.acq_window = 1;
      r.acq_option1 = r.acq_option2 = 0;
      t->SetChanged(0);
      // The changed template is first given to the open storage and then written to the archive by
      // updateObject; a failure of either ends the set-up.
      if (FAILED(ds->SetDataTemplate(t.get())) || !qxbench::updateObject(c.get(), wave)) return false;
      waves.push_back(ds);
      qx::ObjInfoHolder info;
      if (FAILED(c->GetObjectsInfo(&point, 1, F_OBJINFO_TAG, info.get())) || info->nCount != 1 || !info->aTag)
        return false;
      qx::fakes::FakePcx45::Measurement m;
      tagPCX45PointRecord& p = m.record.point;
      p.key = info->aTag[0];
      p.measurementUnit = 1;
      p.block = 5;
      p.high = 1000;
      p.scale1 = 0.01f;
      p.dataLength = 8192 * 2;
      m.data = samples;
      list.push_back(std::move(m));
    }
    if (FAILED(c->CreateObject(&root, u"PCX-45", &CLSID_CollectorPCX45, INVALID_GUID, &device)) ||
        FAILED(c->OpenObject(&device, nullptr, IID_ICollectorPcx45Vibro, pcx.put_void(), 0)))
      return false;
    qx::ComPtr<IUnknown> status;
    return pcx->Connect(u"COM1", 2, status.put()) == S_OK;
  }
  // The next reading's measurement time (file time), given to every point of the route.
  LONGLONG nextReading() {
    uint8_t date[6];
    // The counter is raised after use, so the first reading has n = 0 and falls on 14:00:00.
    readingDate(date, reading++);
    for (qx::fakes::FakePcx45::Measurement& m : driver->measurements[7])
      std::memcpy(m.record.point.time, date, sizeof date);
    // The same time as a file time, for the reference, which dates its event and data sets itself.
    return qxcollectors::Pcx45DateToFileTime(date);
  }
  // The wave records in the archive; -1 when they cannot be counted.
  long storedWaves() {
    qx::ComPtr<IARVTransaction> t;
    qx::ComPtr<IARVDataSet> ds;
    LONG n = -1;
    // Counting goes through its own read-only transaction, so it changes nothing in the archive.
    // It is called with the clock paused, because counting takes longer as the table grows.
    if (FAILED(connection->GetSharedReadOnlyTransaction(t.put())) ||
        FAILED(t->NewQuery(u"SELECT COUNT(*) AS n FROM twave_values", ds.put())) || FAILED(ds->Open()) ||
        ds->EndOfFile() == S_OK || ds->GetAsLONG(u"n", &n) != S_OK)
      return -1;
    return n;
  }
  // Everything that uses the database is released first: the collector, the open waves and the
  // counting connection. Then the container is closed, the database dropped, and the folder
  // removed at the end. Dropping it earlier would pull it away from open connections.
  ~RealReadBack() {
    pcx.reset();
    waves.clear();
    connection.reset();
    qx::ComPtr<IObjectContainer2> c2;
    if (c && SUCCEEDED(c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
    c2.reset();
    c.reset();
    driverClass.reset();
    // The run's database goes with it: the disk keeps one container's records at a time.
    qx::ComPtr<IARVDatabase> db;
    qx::ComPtr<IARVConnection> master;
    qx::ComPtr<IARVServerAdmin> admin;
    // The name is empty when make failed before choosing one; no database was created then, so
    // there is none to drop.
    if (!name.empty() &&
        SUCCEEDED(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void())) &&
        SUCCEEDED(db->Connect(u"master", nullptr, nullptr, nullptr, 1, master.put())) &&
        SUCCEEDED(master->QueryInterface(IID_IARVServerAdmin, admin.put_void())))
      admin->DropDatabase(name.c_str());
    // With an error code remove_all reports a failure without throwing, which would end the
    // program from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(qxbench::benchHome("qxcollectors") / name, ec);
  }
};

void BM_Pcx45ReadBackRouteRealStorage(benchmark::State& state) {
  RealReadBack s;
  if (!s.make()) return state.SkipWithError("the container cannot be made");
  for (auto _ : state) {
    state.PauseTiming();
    // A new measurement time is needed before each read: at a time the archive already has, the
    // read-back would store nothing and finish far too fast.
    s.nextReading();
    const long before = s.storedWaves();
    state.ResumeTiming();
    if (s.pcx->ReadRouteData(7) != S_OK) return state.SkipWithError("the route is not read");
    state.PauseTiming();
    // Exactly 251 new wave records must have appeared. A negative `before` means that the count
    // itself failed, which would otherwise distort the difference.
    if (before < 0 || s.storedWaves() - before != static_cast<long>(kRoutePoints))
      return state.SkipWithError("a reading did not store every wave");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRoutePoints);
}
// The number of iterations is fixed at 8 here and for the reference, so both archives grow alike,
// by 8 * 251 = 2,008 records, and neither is slowed by a larger table.
BENCHMARK(BM_Pcx45ReadBackRouteRealStorage)->Unit(benchmark::kMillisecond)->Iterations(kRealReadings);

// The reference: the same PutData calls into the same storages, with data sets made, dated and
// filled with the scaled samples before, their machine event written before.
void BM_Pcx45PutPreparedDataSetsRealStorage(benchmark::State& state) {
  RealReadBack s;
  qxbench::InspectionWriter events;
  // The writer is opened after make has succeeded, since it needs the container, the archive and
  // the machine's row.
  if (!s.make() || !events.open(s.c.get(), s.archive, s.machineRow))
    return state.SkipWithError("the container cannot be made");
  std::vector<qx::ComPtr<IObjectSet>> sets(kRoutePoints);
  for (auto _ : state) {
    state.PauseTiming();
    const LONGLONG time = s.nextReading();
    INSP_INFO_tag event{};
    event.time = time;
    // The read-back writes its event within its own time; here it is written with the clock
    // paused. A negative id means failure and is checked before the first data set is made.
    event.eventId = events.insert(static_cast<uint64_t>(time));
    // MakeDeviceDataSet can also report an error by throwing, so this is caught here and turned
    // into a benchmark error.
    try {
      for (size_t i = 0; i < kRoutePoints; ++i) {
        qx::ComPtr<IFloatArray> values;
        // Lets go of the previous iteration's set before a new one is made in its place, as each
        // reading needs its own time and event.
        sets[i].reset();
        if (event.eventId < 0 || FAILED(qxcollectors::MakeDeviceDataSet(time, event, true, sets[i], values)) ||
            FAILED(values->Alloc(8192)))
          return state.SkipWithError("the data sets cannot be made");
        // The samples are scaled with the same factor 0.01 as the measurement records, so the
        // stored values are the ones the read-back produces, but the scaling is not timed.
        qxcollectors::ScaleSamples(s.samples.data(), 0.01f, s.samples.size(), values->Ary());
      }
    } catch (const XCHECK::TXCheck&) {
      return state.SkipWithError("the data sets cannot be made");
    }
    const long before = s.storedWaves();
    state.ResumeTiming();
    for (size_t i = 0; i < kRoutePoints; ++i)
      if (FAILED(s.waves[i]->PutData(sets[i].get(), 0))) return state.SkipWithError("a data set is not stored");
    state.PauseTiming();
    if (before < 0 || s.storedWaves() - before != static_cast<long>(kRoutePoints))
      return state.SkipWithError("a wave was not stored");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRoutePoints);
}
BENCHMARK(BM_Pcx45PutPreparedDataSetsRealStorage)->Unit(benchmark::kMillisecond)->Iterations(kRealReadings);

// ---- stationary device text ----

constexpr ULONG kModelBytes = 64 * 1024;

// A stationary device model in a fake container whose template holds 64 KiB of model data. The
// text benchmark works on the object, the reference on the same bytes alone.
struct StatDeviceModel {
  IBaseClassDll* dll = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  qx::ComPtr<IUnknownContainerObject> obj;
  std::vector<BYTE> bytes = std::vector<BYTE>(kModelBytes);

  bool make() {
    qxbench::benchHome("qxcollectors");
    if (!qxbench::registerContainerLibraries()) return false;
    // Since 31 is odd, each run of 256 bytes holds every byte value once, so the hex text contains
    // all digit pairs and not one repeated digit.
    for (ULONG i = 0; i < kModelBytes; ++i) bytes[i] = static_cast<BYTE>(i * 31);
    dll = IBaseClassDll_Create(nullptr, qxcollectors::g_classTable, 0);
    qx::ComPtr<IClassObjectFactory> f;
    dll->GetClassObject(CLSID_CollectorStatDevice, IID_IClassObjectFactory, f.put_void());
    c->setOpener(CLSID_CollectorStatDevice,
                 [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    const OBJID id = c->add(c->root(), u"Model", CLSID_CollectorStatDevice);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c->setStorage(id, kind, qx::fakes::FakeStorage::create().get());
    if (FAILED(c->OpenObject(&id, nullptr, IID_IUnknownContainerObject, obj.put_void(), 1))) return false;
    qx::ComPtr<IDataStorage> ds;
    qx::ComPtr<IStatDeviceTemplate> t;
    if (FAILED(obj->QueryInterface(IID_IDataStorage, ds.put_void())) ||
        FAILED(ds->GetDataTemplate(IID_IStatDeviceTemplate, t.put_void())))
      return false;
    // The buffer structure points at `bytes`, which stays alive as long as this object and is used
    // again by the reference.
    BYTE_BUFFER_tag b{kModelBytes, bytes.data()};
    // The data is set in the template first, and the template is then given back to the object;
    // both steps must succeed before the model's text contains the data.
    return SUCCEEDED(t->SetModelExtraInfo(&b)) && SUCCEEDED(ds->SetDataTemplate(t.get()));
  }
  // Valid after make has succeeded, because it goes through obj. The two casts lead from the
  // interface over the container object base to the class.
  qxcollectors::TCollectorStatDevice* self() {
    return static_cast<qxcollectors::TCollectorStatDevice*>(static_cast<TUnknownContainerObject*>(obj.get()));
  }
  ~StatDeviceModel() {
    obj.reset();
    c.reset();
    delete dll;
  }
};

void BM_StatDeviceModelText(benchmark::State& state) {
  StatDeviceModel m;
  if (!m.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  qxbench::textPropertyRoundTrip(state, m.self());
}
BENCHMARK(BM_StatDeviceModelText)->Unit(benchmark::kMillisecond);

void BM_TextCoderHexValue(benchmark::State& state) {
  StatDeviceModel m;
  if (!m.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  // No container object takes part in the loop. The model is built only so that the bytes are the
  // same as in BM_StatDeviceModelText.
  qxbench::hexValueRoundTrip(state, m.bytes);
}
BENCHMARK(BM_TextCoderHexValue)->Unit(benchmark::kMillisecond);

// ---- inspection export ----

constexpr int kExportTimes = 100;
// make spreads these as 10 points with 5 objects each, one wave and four parameters, so the number
// has to be a multiple of 5. BM_ExportHundredTimes checks it against the builder's LoaderCount.
constexpr int kExportObjects = 50;
// File times count in units of 100 ns, so the step of 36,000,000,000 is one hour and the 100
// records span a little over four days.
constexpr LONGLONG kExportStart = 0x01DC7A6B00000000LL, kExportStep = 36000000000LL;

// One archived record of a data object: its time and value members.
class ExportRow final : public qx::ComObject<ExportRow, IObjectArray> {
 public:
  HRESULT Alloc(DWORD) override { return E_NOTIMPL; }
  HRESULT Expand(DWORD) override { return E_NOTIMPL; }
  HRESULT Detach(DWORD) override { return E_NOTIMPL; }
  DWORD GetCount() override { return 1; }
  HRESULT SetAutoExpandDelta(DWORD) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(DWORD) override { return E_NOTIMPL; }
  HRESULT AddSchema(const CLSID*, const IID*, const GUID*) override { return E_NOTIMPL; }
  IUnknown* GetItem(DWORD, REFIID) override { return nullptr; }
  IUnknown* AddItem(const IID*) override { return nullptr; }
  HRESULT AssignTo(DWORD, const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(DWORD, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  // A record answers for its time and for either samples or a value. The member that was not
  // filled is treated like an unknown one and gives E_INVALIDARG, so a wave is not mistaken for a
  // parameter.
  HRESULT GetMember(DWORD, const GUID* id, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (*id == IID_IDbTime) return time->QueryInterface(riid, ppv);
    if (*id == IID_IDbWaveData && samples) return samples->QueryInterface(riid, ppv);
    if (*id == IID_IDbParamData && value) return value->QueryInterface(riid, ppv);
    return E_INVALIDARG;
  }
  DWORD GetItemsStreamSize() override { return 0; }
  HRESULT ReadItems(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteItems(IStream*) override { return E_NOTIMPL; }
  qx::ComPtr<ITimeScalar> time;
  qx::ComPtr<IFloatArray> samples;
  qx::ComPtr<IFloatScalar> value;
};

class ExportRows final : public qx::ComObject<ExportRows, ITrendDataIterator> {
 public:
  HRESULT Next(LONG, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!row) return S_FALSE;
    // Moving the row out leaves the iterator empty, so it delivers its record once and answers
    // S_FALSE from then on.
    auto r = std::move(row);
    return r->QueryInterface(riid, ppv);
  }
  HRESULT Skip(LONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(ITrendDataIterator**) override { return E_NOTIMPL; }
  // Reports 1 while the record is still waiting and 0 once it has been taken or when there was
  // none.
  HRESULT GetResultState(LONG* s) override { return *s = row ? 1 : 0, S_OK; }
  qx::ComPtr<ExportRow> row;
};

// A data object with a record at every export time; a read answers the filter's time.
class ExportData final : public qx::ComObject<ExportData, IDataStorage, ITrendStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return tmpl->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // Reads only the begin time of the filter; the trend name and the mode are ignored. A missing
  // filter, or one without a time part, is refused.
  HRESULT OpenTrend(LPCWSTR, IUnknown* filter, DWORD, REFIID riid, void** ppv) override {
    qx::ComPtr<IObjectSet> set;
    qx::ComPtr<ITimeTrendFilter> time;
    FILETIME begin{};
    if (!filter || FAILED(filter->QueryInterface(IID_IObjectSet, set.put_void())) ||
        FAILED(set->GetMember(&IID_ITimeTrendFilter, IID_ITimeTrendFilter, time.put_void())) ||
        FAILED(time->GetBeginTime(&begin)))
      return E_INVALIDARG;
    // The two halves are joined as unsigned numbers, so the shift cannot run into the sign bit and
    // the low half is not sign-extended.
    const LONGLONG t = static_cast<LONGLONG>(static_cast<ULONGLONG>(begin.dwHighDateTime) << 32 | begin.dwLowDateTime);
    auto rows = qx::makeObject<ExportRows>();
    const LONGLONG k = (t - kExportStart) / kExportStep;
    // A time outside the records leaves the row empty. The iterator is returned all the same, and
    // its first Next says that there is nothing.
    if (k >= 0 && k < static_cast<LONGLONG>(records.size())) rows->row = records[static_cast<size_t>(k)];
    return rows->QueryInterface(riid, ppv);
  }
  qx::ComPtr<IUnknown> tmpl;
  std::vector<qx::ComPtr<ExportRow>> records;
};

struct ExportMachine {
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  OBJID machine{};
  std::vector<qx::ComPtr<qx::fakes::FakeTemplateStorage>> nodes;
  std::vector<qx::ComPtr<ExportData>> data;
  qx::ComPtr<IHubx2_InspectionFormatter2> formatter;
  std::u16string path;

  // Adds a node with a name and a text code in its template. The plant, shop and machine are made
  // this way; the points need two templates and are made in make itself.
  OBJID node(const OBJID& parent, const char16_t* name, const CLSID& cls, const CLSID& tcls, const char16_t* code) {
    const OBJID id = c->add(parent, name, cls);
    auto n = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    if (IStructTemplate* t = n->make<IStructTemplate>(tcls, IID_IStructTemplate)) {
      t->SetName(name);
      t->SetTextCode(code);
    }
    c->setInstance(id, static_cast<IDataStorage*>(n.get()));
    nodes.push_back(n);
    return id;
  }
  bool make() {
    qxbench::benchHome("qxcollectors");
    if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("SurveySerial")) return false;
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    qxbench::serveModules({&values});
    // The domain dictionary is served in this process too, next to the value classes. It is static
    // because the registration goes on after this object is gone.
    static qx::ServerModule dictionary{zdo::serverClasses(), zdo::serverInfo()};
    qxbench::serveModules({&dictionary});
    const OBJID plant = node(c->root(), u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, u"12");
    const OBJID shop = node(plant, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, u"7");
    machine = node(shop, u"Pump", CLSID_MachineNode, CLSID_MachineTemplate, u"300");
    for (int p = 0; p < kExportObjects / 5; ++p) {
      const OBJID point = c->add(machine, u"P", CLSID_PointNode);
      auto n = qx::makeObject<qx::fakes::FakeTemplateStorage>();
      n->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = p + 1;
      n->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate)->GetPtr()->direction_type_id = 10;
      c->setInstance(point, static_cast<IDataStorage*>(n.get()));
      nodes.push_back(n);
      for (int k = 0; k < 5; ++k) {
        // The first object of each point is the wave, which gives 10 waves and 40 parameters in
        // all.
        const bool wave = k == 0;
        const OBJID id = c->add(point, u"D", wave ? CLSID_RetentionWave : CLSID_RetentionParam);
        auto d = qx::makeObject<ExportData>();
        if (FAILED(CoCreateInstance(wave ? CLSID_WaveTemplate : CLSID_ParamTemplate, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IUnknown, d->tmpl.put_void())))
          return false;
        for (int t = 0; t < kExportTimes; ++t) {
          auto row = qx::makeObject<ExportRow>();
          CoCreateInstance(CLSID_TimeScalar, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeScalar, row->time.put_void());
          // Record t lies t hours after the start, which is the spacing ExportData::OpenTrend
          // divides by. The records must be added in this order for the index to fit.
          row->time->SetValue(static_cast<uint64_t>(kExportStart + t * kExportStep));
          if (wave) {
            CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray,
                             row->samples.put_void());
            row->samples->Alloc(1024);
            for (ULONG i = 0; i < 1024; ++i) row->samples->Ary()[i] = static_cast<float>(i % 97);
          } else {
            CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatScalar,
                             row->value.put_void());
            row->value->SetValue(static_cast<float>(t));
          }
          d->records.push_back(row);
        }
        c->setInstance(id, static_cast<IDataStorage*>(d.get()));
        data.push_back(d);
      }
    }
    // Both benchmarks save to this one path, so a later save replaces or adds to what an earlier
    // one left in the same place.
    path = qx::toUtf16((qxbench::benchHome("qxcollectors") / "export").string());
    return SUCCEEDED(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IHubx2_InspectionFormatter2, formatter.put_void()));
  }
};

// The full export: build the inspection tree of the machine, then select each of the 100 times and
// save the result. Building is repeated in each iteration and therefore timed.
void BM_ExportHundredTimes(benchmark::State& state) {
  ExportMachine m;
  if (!m.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  try {
    for (auto _ : state) {
      qxcollectors::InspBuilder b(m.c.get(), nullptr);
      // Each of the 50 data objects must have got a loader. With fewer, the export would read less
      // than the reference and the comparison would not hold.
      if (!b.Build(m.machine) || b.LoaderCount() != kExportObjects) state.SkipWithError("build failed");
      for (int t = 0; t < kExportTimes; ++t) {
        // Has to come before Save: selecting a time loads that time's records into the set that
        // Set returns.
        b.SelectTime(kExportStart + t * kExportStep);
        if (FAILED(m.formatter->Save(b.Set(), m.path.c_str(), FALSE))) state.SkipWithError("save failed");
      }
    }
  } catch (const XCHECK::TXCheck& x) {
    state.SkipWithError(("export failed: " + std::to_string(x.MessageId())).c_str());
  }
}
BENCHMARK(BM_ExportHundredTimes)->Unit(benchmark::kMillisecond);

// The reference for the export: the same 5,000 trend reads and 100 saves per iteration, but
// without building the tree and without moving the records into the set.
void BM_TrendReadsAndSaves(benchmark::State& state) {
  ExportMachine m;
  if (!m.make()) {
    state.SkipWithError("set-up failed");
    return;
  }
  qxcollectors::InspBuilder b(m.c.get(), nullptr);
  try {
    b.Build(m.machine);
    // The set is filled once, with the first time, so that the saves in the loop write a complete
    // inspection. It is not selected again, so each save writes the same content.
    b.SelectTime(kExportStart);
  } catch (const XCHECK::TXCheck& x) {
    state.SkipWithError(("export failed: " + std::to_string(x.MessageId())).c_str());
    return;
  }
  for (auto _ : state) {
    for (int t = 0; t < kExportTimes; ++t) {
      // Begin and end are the same, so the filter describes a single moment. It is made once per
      // time and shared by the 50 reads.
      qx::ComPtr<IObjectSet> filter = qxcollectors::BuildTimeFilter(kExportStart + t * kExportStep,
                                                                    kExportStart + t * kExportStep);
      for (const auto& d : m.data) {
        qx::ComPtr<ITrendDataIterator> it;
        qx::ComPtr<IObjectArray> rows;
        d->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void());
        // Fetching the row is part of a read, since OpenTrend alone only prepares it. The row
        // exists for each of these times because the loop uses the same start and step as the
        // records.
        it->Next(1, IID_IObjectArray, rows.put_void());
        benchmark::DoNotOptimize(rows.get());
      }
      if (FAILED(m.formatter->Save(b.Set(), m.path.c_str(), FALSE))) state.SkipWithError("save failed");
    }
  }
}
BENCHMARK(BM_TrendReadsAndSaves)->Unit(benchmark::kMillisecond);

}  // namespace

