// The PCX-45 collector against a fake container, over the real analyzer link to the simulated
// PCX-45 and its memory: interfaces, states, the link, the route directory, writing and deleting
// routes, reading back and the settings. Two driver faults no analyzer can cause (a driver
// without the balancing interface, a port that fails to close) stay on the simulated driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/machineevent.h"
#include "qx/fakes/objects.h"
#include "analyzerlink.h"
#include "arvanalyzer.h"
#include "qx/fakes/analyzer.h"
#include "qx/fakes/pcx45.h"
#include "qx/fakes/routenode.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "textimport.h"
#include "qxbasecf/classdll.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxbasecf/trendstorage.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/templates_transducer.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/trendfilters.h"
#include "qxutilcls/textcoder.h"
#include "qxcollectors.h"
#include "pcx25.h"
#include "pcx45.h"
#include "pcx45records.h"

extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;
using qx::fakes::FakePcx45;
using qx::fakes::SimulatedPcx45;
using qx::fakes::XmBlock;
using qx::fakes::XmFaults;
using namespace qxcollectors;

namespace {

class Pcx45Progress final : public qx::ComObject<Pcx45Progress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown*) override { return types.push_back(LONG(type)), S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<LONG> types;
};

tagPCX45Record header(uint16_t number, const char* name, uint16_t points, uint16_t kept = 0) {
  tagPCX45Record r{};
  r.header.number = number;
  r.header.points = points;
  r.header.kept = kept;
  std::memcpy(r.header.name, name, std::strlen(name));
  for (size_t i = 0; i < sizeof r.header.route; ++i) r.header.route[i] = static_cast<uint8_t>(number + i);
  return r;
}

class Pcx45Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(qx::test::registerComponents({"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup"}));
    // Keeps the value objects' library loaded for the whole suite.
    ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, s_values.put_void()), S_OK);
  }
  static void TearDownTestSuite() { s_values.reset(); }
  static inline ComPtr<IUnknown> s_values;

  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    log_ = qx::fakes::FakeEventLog::create();
    c_->setSystemObject(CLSID_EventLog, log_.get());
    ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(CLSID_CollectorPCX45, IID_PPV_ARGS(&f)), S_OK);
    c_->setOpener(CLSID_CollectorPCX45, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      return f->CreateObject(riid, &d, ppv);
    });
    info_.word0 = 0x11223344;
    info_.versionSerial = 0x03151234;  // version 315, serial 1234
    const uint8_t clock[6] = {5, 3, 24, 14, 7, 9};
    std::memcpy(info_.clock, clock, sizeof clock);
    info_.word14 = 65536;
    route0_ = header(0, "", 3, 0xFFFE);
    route7_ = header(7, "\x8D\xA0\xE1\xAE\xE1", 12);  // "Насос" in the analyzer's code page 866
    if (fakeDriver()) {
      driver_ = FakePcx45::create();
      class_ = std::make_unique<qx::fakes::FakePcx45Class>(driver_.get());
      ASSERT_EQ(class_->result(), S_OK);
      driver_->info = info_;
    } else {
      link_.emplace(0);
      ASSERT_EQ(link_->result(), S_OK);
      analyzer_.useMemory();
      analyzer_.setInfo(info_);
      analyzer_.setRoute(route0_);
      analyzer_.setRoute(route7_);
      analyzerlink::AnalyzerLink::Start(analyzer_);
    }
    device_ = c_->add(c_->root(), u"PCX", CLSID_CollectorPCX45);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c_->setStorage(device_, kind, qx::fakes::FakeStorage::create().get());
    ASSERT_EQ(c_->OpenObject(&device_, nullptr, IID_IUnknownContainerObject, obj_.put_void(), 1), S_OK);
    ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&pcx_)), S_OK);
    refData_ = qx::fakes::FakeRefData::create();
    refData_->setDirectionRows({{9, u"Horizontal", u"ГОРЗ"}, {10, u"Vertical", u"ВЕРТ"}, {11, u"Axial", u"AXLE"}});
    c_->setGlobal(CLSID_RefData, refData_.get());
    route_ = c_->add(c_->root(), u"Compressor house north wing", CLSID_RouteNode, F_OBJ_CREATED | F_OBJ_NODE);
    node_ = qx::makeObject<qx::fakes::FakeRouteNode>();
    c_->setInstance(route_, static_cast<IObjectRefCollection*>(node_.get()));
    progress_ = qx::makeObject<Pcx45Progress>();
    ASSERT_EQ(self()->Advise(progress_.get(), nullptr), S_OK);
  }
  void TearDown() override {
    pcx_.reset();
    obj_.reset();
    c_.reset();
    class_.reset();
    delete dll_;
  }
  // The simulated driver in place of the link (for the driver faults no analyzer can cause).
  virtual bool fakeDriver() const { return false; }
  TCollectorPCX45* self() { return static_cast<TCollectorPCX45*>(static_cast<TUnknownContainerObject*>(obj_.get())); }
  // The command codes the analyzer took from the n-th request on.
  std::vector<int> codes(size_t from = 0) {
    std::vector<int> out;
    const auto all = analyzer_.requests();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i][0]);
    return out;
  }
  LONG state() {
    LONG s = -5;
    EXPECT_EQ(pcx_->GetLastErrorCode(&s), S_OK);
    return s;
  }
  // The routes listed: number, name, point count, third value.
  std::vector<std::string> routes() {
    ComPtr<IUnknown> list;
    EXPECT_EQ(pcx_->GetRoutes(list.put()), S_OK);
    std::vector<std::string> out;
    ComPtr<IObjectArray> a;
    if (!list || FAILED(list->QueryInterface(IID_PPV_ARGS(&a)))) return out;
    for (DWORD i = 0; i < a->GetCount(); ++i) {
      ComPtr<IUnknown> item = ComPtr<IUnknown>::attach(a->GetItem(i, IID_IPCX45RouteTemplate));
      ComPtr<IPCX45RouteTemplate> r;
      EXPECT_EQ(item->QueryInterface(IID_PPV_ARGS(&r)), S_OK);
      const PCX45ROUTEREC_tag* p = r->GetPtr();
      out.push_back(std::to_string(p->RouteNumber) + " " + qx::toUtf8(r->GetName() ? r->GetName() : u"") + " " +
                    std::to_string(p->PointCount) + " " + std::to_string(p->MeasurementCount));
    }
    return out;
  }

  // A point (class Point) of the machine with its direction, and its one measurement object.
  OBJID point(const OBJID& parent, const std::u16string& name, LONG direction) {
    const OBJID p = c_->add(parent, name, CLSID_PointNode);
    auto storage = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    IPointTemplate* t = storage->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    EXPECT_NE(t, nullptr);
    if (t) t->GetPtr()->direction_type_id = direction;
    c_->setInstance(p, static_cast<IDataStorage*>(storage.get()));
    return p;
  }
  WAVEREC_tag* wave(const OBJID& p) {
    const OBJID w = c_->add(p, u"Wave", CLSID_RetentionWave);
    auto storage = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    IWaveTemplate* t = storage->make<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate);
    c_->setInstance(w, static_cast<IDataStorage*>(storage.get()));
    WAVEREC_tag& r = *t->GetPtr();
    r.Flags = WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
    r.unit_type_id = 101;
    r.high_frequency = 1000.0f;
    r.samples = 8192;
    r.average_type_id = 1;
    r.average_number = 1;
    r.average_sync_type_id = 1;
    r.acq_window = 1;
    r.acq_low = 200.0f;
    r.acq_high = 10.0f;
    r.acq_kind = 1;
    return &r;
  }
  SPECTRUMREC_tag* spectrum(const OBJID& p) {
    const OBJID w = c_->add(p, u"Spectrum", CLSID_RetentionSpectrum);
    auto storage = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    ISpectrumTemplate* t = storage->make<ISpectrumTemplate>(CLSID_SpectrumTemplate, IID_ISpectrumTemplate);
    c_->setInstance(w, static_cast<IDataStorage*>(storage.get()));
    SPECTRUMREC_tag& r = *t->GetPtr();
    r.Flags = SPECTRUM_FLAG_average_type_id | SPECTRUM_FLAG_average_number | SPECTRUM_FLAG_average_sync_type_id;
    r.unit_type_id = 102;
    r.lines = 400;
    r.high_frequency = 1000.0f;
    r.low_frequency = 5.0f;
    r.window_type_id = 2;
    r.average_type_id = 1;
    r.average_number = 4;
    r.average_sync_type_id = 1;
    r.acq_low = 100.0f;
    r.acq_high = 1.0f;
    return &r;
  }
  void ref(const OBJID& id, const CLSID& clsid, const std::u16string& name, DWORD tag) {
    node_->refs.push_back({id, clsid, name, tag});
  }
  // A machine with a one-channel wave point and a two-channel spectrum point on the route.
  void twoPointRoute() {
    const OBJID m = c_->add(c_->root(), u"Насос-компрессор", CLSID_MachineNode);
    const OBJID p1 = point(m, u"Подшипник 1", 10);
    wave(p1);
    ref(p1, CLSID_PointNode, u"Подшипник 1 со стороны привода", 0x101);
    const OBJID multi = c_->add(m, u"Two", CLSID_MultiChanelPointNode);
    const OBJID a = point(multi, u"A", 9);
    spectrum(a);
    const OBJID b = point(multi, u"B", 11);
    ref(multi, CLSID_MultiChanelPointNode, u"Two", 0x102);
    // Channel B has a transducer whose model is in mm/s.
    const OBJID tr = c_->add(c_->root(), u"T1", CLSID_TransducerNode);
    auto storage = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    ITransducerModelTemplate* model =
        storage->make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate, IID_ITransducerModelTemplate);
    ASSERT_NE(model, nullptr);
    model->GetPtr()->unit_type_id = 101;
    c_->setInstance(tr, static_cast<IDataStorage*>(storage.get()));
    node_->assigned.push_back({b, tr, 0.75f});
  }

  // The link and the analyzer outlive the collector.
  std::optional<analyzerlink::AnalyzerLink> link_;
  SimulatedPcx45 analyzer_;
  tagPCX45Info info_{};
  tagPCX45Record route0_{}, route7_{};
  IBaseClassDll* dll_ = nullptr;
  ComPtr<qx::fakes::FakeRefData> refData_;
  OBJID route_{};
  ComPtr<qx::fakes::FakeRouteNode> node_;
  ComPtr<FakeContainer> c_;
  ComPtr<qx::fakes::FakeEventLog> log_;
  ComPtr<FakePcx45> driver_;
  std::unique_ptr<qx::fakes::FakePcx45Class> class_;
  OBJID device_{};
  ComPtr<IUnknownContainerObject> obj_;
  ComPtr<ICollectorPcx45Vibro> pcx_;
  ComPtr<Pcx45Progress> progress_;
};

TEST_F(Pcx45Test, InterfacesAndInitialState) {
  EXPECT_EQ(state(), kPcx45NotOpen);
  ComPtr<ICollectorPcx45> link;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&link)), S_OK);
  EXPECT_EQ(static_cast<void*>(link.get()), static_cast<void*>(static_cast<ICollectorPcx45*>(pcx_.get())));
  ComPtr<ICollectorPcx45Balancing> balancing;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&balancing)), S_OK);
  EXPECT_NE(static_cast<void*>(balancing.get()), static_cast<void*>(link.get()));
  EXPECT_EQ(balancing->BalancingMethod1(1), E_NOTIMPL);
  EXPECT_EQ(balancing->BalancingMethod3(1), E_NOTIMPL);
  ComPtr<ICollectorPcx45RoutePoints> points;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&points)), S_OK);
  LONG count = -1;
  EXPECT_EQ(points->GetPointCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  LONG n, ch, kind;
  LONGLONG t;
  IUnknown *names, *p1, *p2;
  EXPECT_EQ(points->GetPointInfo(0, &n, &ch, &kind, &t, &names, &p1, &p2), S_FALSE);
  EXPECT_EQ(state(), kPcx45BadSettings);
  // Device operations while not connected: state 9, "done" except for SetDeviceInfo.
  IUnknown* status = nullptr;
  EXPECT_EQ(pcx_->SetDeviceInfo(1, &status), E_FAIL);
  EXPECT_EQ(state(), kPcx45NotOpen);
  EXPECT_TRUE(progress_->types.empty());
  EXPECT_EQ(pcx_->DeleteRoute(7), E_FAIL);
  EXPECT_EQ(state(), kPcx45NotOpen);
  EXPECT_EQ(progress_->types, std::vector<LONG>{-1});
}

TEST_F(Pcx45Test, ConnectReadsStatusAndDirectory) {
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 3, status.put()), S_OK);
  EXPECT_EQ(state(), 0);
  ComPtr<IPCX45StatusTemplate> st;
  ASSERT_EQ(status->QueryInterface(IID_PPV_ARGS(&st)), S_OK);
  const PCX45STATUSREC_tag* s = st->GetPtr();
  EXPECT_EQ(s->StatusWord, 0x11223344);
  EXPECT_EQ(s->Version, 315);
  EXPECT_EQ(s->SerialNumber, 1234);
  EXPECT_EQ(s->FreeMemory, 65536u);
  EXPECT_EQ(static_cast<LONGLONG>(static_cast<ULONGLONG>(s->DeviceTime.dwHighDateTime) << 32 |
                                  s->DeviceTime.dwLowDateTime),
            Pcx45DateToFileTime(info_.clock));
  EXPECT_EQ(codes(), (std::vector<int>{0, 6}));  // the information, the directory
  // The third value sign-extended; the name from the analyzer's code page.
  EXPECT_EQ(routes(), (std::vector<std::string>{"0  3 -2", "7 Насос 12 0"}));

  // A second Connect fails with state 8 and leaves the first link open.
  ComPtr<IUnknown> again;
  EXPECT_EQ(pcx_->Connect(u"COM3", 3, again.put()), E_FAIL);
  EXPECT_EQ(state(), kPcx45AlreadyOpen);
  EXPECT_FALSE(again);
  EXPECT_EQ(progress_->types, (std::vector<LONG>{-1, -1, -1}));
  EXPECT_EQ(pcx_->DeleteRoute(0), S_OK);
  EXPECT_EQ(codes(2), std::vector<int>{8});
}

TEST_F(Pcx45Test, ConnectFailuresUndoTheLink) {
  struct Case {
    const char* what;
    const char16_t* port;
    LONG speed;
    std::function<void()> fault;
    HRESULT hr;
    LONG state;
    std::vector<int> codes;  // asked of the analyzer
  };
  const Case cases[] = {
      {"a port the mapping does not know", u"COM9", 2, [] {}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 5, {}},
      {"a baud index the analyzer lacks", u"COM3", 6, [] {}, E_FAIL, 7, {}},
      {"the information refused", u"COM3", 2, [this] { analyzer_.failNext(0, 0x81); }, E_FAIL, 10, {0}},
      {"the directory refused", u"COM3", 2, [this] { analyzer_.failNext(6, 0x8E); }, E_FAIL, 14, {0, 6, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = analyzer_.requests().size();
    c.fault();
    ComPtr<IUnknown> status;
    EXPECT_EQ(pcx_->Connect(c.port, c.speed, status.put()), c.hr);
    EXPECT_FALSE(status);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(codes(before), c.codes);
    // Not connected afterwards.
    EXPECT_EQ(pcx_->DeleteRoute(1), E_FAIL);
    EXPECT_EQ(state(), kPcx45NotOpen);
  }
  // The port was closed each time: a link opens.
  ComPtr<IUnknown> status;
  EXPECT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
}

TEST_F(Pcx45Test, DisconnectAndSetDeviceInfo) {
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 5, status.put()), S_OK);
  progress_->types.clear();
  ComPtr<IUnknown> fresh;
  ASSERT_EQ(pcx_->SetDeviceInfo(0x55, fresh.put()), S_OK);
  EXPECT_TRUE(progress_->types.empty());
  const tagPCX45Info written = analyzer_.info();
  EXPECT_EQ(written.word0, 0x55u);
  EXPECT_EQ(written.versionSerial, 0x03151234u);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(written.clock[2], now.wYear - 2000);
  ComPtr<IPCX45StatusTemplate> st;
  ASSERT_EQ(fresh->QueryInterface(IID_PPV_ARGS(&st)), S_OK);
  EXPECT_EQ(st->GetPtr()->StatusWord, 0x55);
  // An error byte of the analyzer reaches the collector as the driver's status.
  analyzer_.failNext(4, 0x8B);
  EXPECT_EQ(pcx_->SetDeviceInfo(1, fresh.put()), E_FAIL);
  EXPECT_EQ(state(), 13);

  // Disconnect ends the exchange and closes the port.
  const size_t before = analyzer_.requests().size();
  EXPECT_EQ(pcx_->Disconnect(), S_OK);
  EXPECT_EQ(codes(before), std::vector<int>{2});
  EXPECT_EQ(progress_->types, std::vector<LONG>{-1});
  EXPECT_EQ(pcx_->SetDeviceInfo(1, fresh.put()), E_FAIL);
  EXPECT_EQ(state(), kPcx45NotOpen);
  // A second Disconnect does not touch the analyzer.
  EXPECT_EQ(pcx_->Disconnect(), S_OK);
  EXPECT_EQ(codes(before), std::vector<int>{2});
  ASSERT_EQ(pcx_->Connect(u"COM3", 5, status.put()), S_OK);
}

TEST_F(Pcx45Test, DeleteRoutes) {
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  // Route 0 stays listed, zeroed; others go.
  ASSERT_EQ(pcx_->DeleteRoute(0), S_OK);
  ASSERT_EQ(pcx_->DeleteRoute(0x10007), S_OK);  // 16 bits used
  EXPECT_EQ(routes(), (std::vector<std::string>{"0  0 0"}));
  EXPECT_EQ(analyzer_.requests().back()[0], 8);
  EXPECT_EQ(analyzer_.requests().back()[2], 7);
  const auto left = analyzer_.routes();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].header.header.points, 0);
  // A device failure keeps the list.
  EXPECT_EQ(pcx_->DeleteRoute(9), E_FAIL);
  EXPECT_EQ(state(), kPcx45RouteNotFound);
  EXPECT_EQ(routes(), (std::vector<std::string>{"0  0 0"}));
}

// A text import whose base part (the event log routes) cannot be stored fails, though the
// collector's own settings were stored.
TEST_F(Pcx45Test, ATextImportWhoseBasePartCannotBeStoredFails) {
  qxcollectors_test::ExpectARefusedBasePartFailsTheImport(c_.get(), CLSID_CollectorPCX45, u"\"Version\"=dword: 0x3\r\n");
}

TEST_F(Pcx45Test, RouteNumbers) {
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  for (int i = 0; i < 2000; ++i) {
    const uint16_t n = self()->DrawRouteNumber();
    ASSERT_TRUE(n != 0 && n != 200 && n != 7 && n <= 255) << n;  // one byte in the requests
  }
  // Two collectors made at once draw other numbers.
  const OBJID other = c_->add(c_->root(), u"PCX 2", CLSID_CollectorPCX45);
  for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
    c_->setStorage(other, kind, qx::fakes::FakeStorage::create().get());
  ComPtr<IUnknownContainerObject> obj2;
  ASSERT_EQ(c_->OpenObject(&other, nullptr, IID_IUnknownContainerObject, obj2.put_void(), 1), S_OK);
  auto* second = static_cast<TCollectorPCX45*>(static_cast<TUnknownContainerObject*>(obj2.get()));
  std::vector<uint16_t> a, b;
  for (int i = 0; i < 4; ++i) {
    a.push_back(self()->DrawRouteNumber());
    b.push_back(second->DrawRouteNumber());
  }
  EXPECT_NE(a, b);
}

// A route the analyzer lists above 255 cannot be addressed by the requests' one byte: refused as a
// bad argument, not taken for the route of its low byte (300 for 44).
TEST_F(Pcx45Test, ARouteNumberBeyondOneByteIsRefused) {
  analyzer_.setRoute(header(44, "A", 1));
  analyzer_.setRoute(header(300, "B", 1));
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  const size_t before = analyzer_.requests().size();
  EXPECT_EQ(pcx_->DeleteRoute(300), E_INVALIDARG);
  EXPECT_EQ(state(), 7);
  EXPECT_EQ(pcx_->ReadRouteData(300), E_INVALIDARG);
  EXPECT_EQ(state(), 7);
  EXPECT_TRUE(codes(before).empty());
  EXPECT_EQ(analyzer_.routes().size(), 4u);
  EXPECT_EQ(routes().size(), 4u);
}

TEST_F(Pcx45Test, Settings) {
  ComPtr<IDataStorage> ds;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
  ComPtr<IPCX45Template> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  EXPECT_EQ(t->GetPtr()->SenseUnitType, 101);
  EXPECT_EQ(t->GetPtr()->Version, 2);
  EXPECT_FLOAT_EQ(t->GetPtr()->Sense1, 2.88f);
  EXPECT_FLOAT_EQ(t->GetPtr()->Sense2, 2.88f);
  ComPtr<ITextEncoder> enc;
  ASSERT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
  ASSERT_EQ(self()->GetTextProperty(enc.get()), S_OK);
  qx::WStringHolder text;
  ASSERT_EQ(enc->GetText(text.get()), S_OK);
  std::u16string s(text->pszText);
  for (const char16_t* key : {u"\"Version\"=dword: 0x2", u"\"Sense1\"=float: 2.88000011", u"\"Sense2\"=float: 2.88000011",
                              u"\"SenseUnitType\"=dword: 0x65"})
    EXPECT_NE(s.find(key), std::u16string::npos) << qx::toUtf8(s);
  EXPECT_LT(s.find(u"\"Version\""), s.find(u"\"SenseUnitType\""));
  ComPtr<ITextDecoder> dec;
  ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
  ASSERT_EQ(dec->SetText(u"\"Version\"=dword: 0x3\r\n\"Sense2\"=float: 1.250\r\n\"SenseUnitType\"=dword: 0x68\r\n"),
            S_OK);
  ASSERT_EQ(self()->SetTextProperty(dec.get()), S_OK);
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  EXPECT_EQ(t->GetPtr()->Version, 3);
  EXPECT_FLOAT_EQ(t->GetPtr()->Sense1, 2.88f);
  EXPECT_FLOAT_EQ(t->GetPtr()->Sense2, 1.25f);
  EXPECT_EQ(t->GetPtr()->SenseUnitType, 104);
  // Sensitivities that three decimals would round come back from the export as they were.
  ASSERT_EQ(dec->SetText(u"\"Sense1\"=float: 0.0102\r\n\"Sense2\"=float: 7.87654\r\n"), S_OK);
  ASSERT_EQ(self()->SetTextProperty(dec.get()), S_OK);
  std::u16string again;
  ASSERT_NO_FATAL_FAILURE(qxcollectors_test::ImportItsOwnExport(
      self(), enc.get(), dec.get(), u"\"Sense1\"=float: 1\r\n\"Sense2\"=float: 1\r\n", &again));
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  EXPECT_EQ(t->GetPtr()->Sense1, 0.0102f) << qx::toUtf8(again);
  EXPECT_EQ(t->GetPtr()->Sense2, 7.87654f) << qx::toUtf8(again);
}

TEST_F(Pcx45Test, LoadRouteWritesHeaderAndPoints) {
  twoPointRoute();
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  const size_t before = analyzer_.requests().size();
  progress_->types.clear();
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(progress_->types, std::vector<LONG>{-1});
  const auto stored = analyzer_.routes();
  ASSERT_EQ(stored.size(), 3u);
  const SimulatedPcx45::Route& written = stored.back();
  const tagPCX45RouteHeader& h = written.header.header;
  EXPECT_TRUE(h.number != 0 && h.number != 200 && h.number != 7 && h.number <= 255) << h.number;
  EXPECT_EQ(h.points, 2);
  EXPECT_EQ(std::string(h.name, 16), std::string("Compressor hous\0", 16));
  EXPECT_EQ(std::memcmp(h.route, &route_, sizeof route_), 0);
  // The header, read back to confirm it (its number in one byte), and the points.
  const auto req = analyzer_.requests();
  EXPECT_EQ(codes(before), (std::vector<int>{10, 12, 16, 16}));
  EXPECT_EQ(req[before + 1][2], static_cast<uint8_t>(h.number));
  EXPECT_EQ(req[before + 2][1], 255);
  ASSERT_EQ(written.points.size(), 2u);
  // The texts in the analyzer's code page 866.
  tagPCX45PointRecord p1 = written.points[0].point;
  EXPECT_EQ(p1.channels, 0);
  EXPECT_EQ(p1.key, 0x101u);
  // Nine characters of the machine, 25 of the point's name.
  EXPECT_EQ(std::string(p1.machine, 10), std::string("\x8D\xA0\xE1\xAE\xE1-\xAA\xAE\xAC\0", 10));
  EXPECT_EQ(std::string(p1.direction1, 5), std::string("\x82\x85\x90\x92\0", 5));  // "ВЕРТ"
  arvanalyzer::OemToAnsi(reinterpret_cast<uint8_t*>(p1.name), sizeof p1.name);
  EXPECT_EQ(Pcx45Text(p1.name, sizeof p1.name), u"Подшипник 1 со стороны пр");
  EXPECT_EQ(p1.kind, 0);
  EXPECT_EQ(p1.point, 1);
  EXPECT_FLOAT_EQ(p1.sensitivity1, 2.88f);
  tagPCX45PointRecord p2 = written.points[1].point;
  EXPECT_EQ(p2.channels, 1);
  EXPECT_EQ(p2.kind, 1);
  EXPECT_EQ(p2.point, 2);
  arvanalyzer::OemToAnsi(reinterpret_cast<uint8_t*>(p2.direction1), sizeof p2.direction1);
  EXPECT_EQ(DirectionFromText(p2.direction1, sizeof p2.direction1), 9);
  EXPECT_EQ(DirectionFromText(p2.direction2, sizeof p2.direction2), 11);
  EXPECT_FLOAT_EQ(p2.sensitivity1, 2.88f);
  EXPECT_FLOAT_EQ(p2.sensitivity2, 0.75f);
  EXPECT_EQ(p2.transducerUnit, 0);
  EXPECT_EQ(p2.measurementUnit, 1);
  // Listed with third value 0.
  const std::vector<std::string> listed = routes();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2], std::to_string(h.number) + " Compressor hous 2 0");
}

TEST_F(Pcx45Test, LoadRouteFailures) {
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  const size_t connected = analyzer_.requests().size();
  // An empty route.
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), kPcx45EmptyRoute);
  // 252 references.
  const OBJID m = c_->add(c_->root(), u"M", CLSID_MachineNode);
  const OBJID p = point(m, u"P", 10);
  WAVEREC_tag* w = wave(p);
  for (DWORD i = 0; i < 252; ++i) ref(p, CLSID_PointNode, u"P", i);
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), kPcx45RouteTooLong);
  // 251 build; a wave of 4096 samples is refused with state 14 and 920/922.
  node_->refs.pop_back();
  w->samples = 4096;
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_INVALIDARG);
  EXPECT_EQ(state(), kPcx45BadSettings);
  EXPECT_TRUE(codes(connected).empty());
  const auto events = log_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().categoryId, 920u);
  EXPECT_EQ(events.back().messageId, 922u);
  // The analyzer refusing a point in the middle: the route is deleted, none in the device, none
  // listed.
  w->samples = 8192;
  analyzer_.failAt(16, 100, 0x8B);
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), 13);
  EXPECT_EQ(analyzer_.routes().size(), 2u);
  const auto req = analyzer_.requests();
  ASSERT_EQ(req[connected][0], 10);
  EXPECT_EQ(req.back()[0], 8);
  EXPECT_EQ(req.back()[2], req[connected][2]);  // the route's number
  EXPECT_EQ(routes().size(), 2u);
  // A multi-channel point of one or three children; a point without a machine.
  node_->refs.clear();
  const OBJID multi = c_->add(m, u"Multi", CLSID_MultiChanelPointNode);
  wave(point(multi, u"A", 9));
  ref(multi, CLSID_MultiChanelPointNode, u"Multi", 1);
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), kPcx45BadRoute);
  point(multi, u"B", 9);
  point(multi, u"C", 9);
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), kPcx45BadRoute);
  node_->refs.clear();
  const OBJID loose = point(c_->root(), u"Loose", 9);
  wave(loose);
  ref(loose, CLSID_PointNode, u"Loose", 1);
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), kPcx45BadRoute);
  // 20 routes listed: refused before anything is built.
  for (uint16_t i = 1; i <= 18; ++i) analyzer_.setRoute(header(static_cast<uint16_t>(1000 + i), "R", 1));
  ASSERT_EQ(pcx_->Disconnect(), S_OK);
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  const size_t before = analyzer_.requests().size();
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), kPcx45TooManyRoutes);
  EXPECT_TRUE(codes(before).empty());
}

// The collector's sensor unit serves the points without a transducer of their own; the analyzer
// has codes for 101-104 only. A unit without a code (g, imported with the settings) is refused for
// such a point, not sent as m/s2 (code 0); a point whose transducer gives the unit still loads.
TEST_F(Pcx45Test, ASensorUnitTheAnalyzerHasNoCodeForIsRefused) {
  twoPointRoute();
  ComPtr<ITextDecoder> dec;
  ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
  ASSERT_EQ(dec->SetText(u"\"SenseUnitType\"=dword: 0x6f\r\n"), S_OK);  // 111, g
  ASSERT_EQ(self()->SetTextProperty(dec.get()), S_OK);
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  const size_t before = analyzer_.requests().size();
  EXPECT_EQ(pcx_->LoadRoute(&route_), E_FAIL);
  EXPECT_EQ(state(), kPcx45BadRoute);
  EXPECT_TRUE(codes(before).empty());
  EXPECT_EQ(analyzer_.routes().size(), 2u);
  // Only the two-channel point, whose channel B has a transducer in m/s2.
  node_->refs.erase(node_->refs.begin());
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  const auto stored = analyzer_.routes();
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_EQ(stored.back().points.size(), 1u);
  EXPECT_EQ(stored.back().points[0].point.transducerUnit, 0);
}

// A measurement record as the analyzer hands it back (its texts in code page 866).
SimulatedPcx45::Measurement measured(uint8_t channels, uint8_t kind, uint32_t key, const char* name,
                                     std::vector<int16_t> samples) {
  SimulatedPcx45::Measurement m;
  tagPCX45PointRecord& p = m.record.point;
  p.channels = channels;
  p.kind = kind;
  p.key = key;
  p.point = 3;
  std::memcpy(p.machine, "Fan", 3);
  std::memcpy(p.name, name, std::strlen(name));
  std::memcpy(p.direction1, "\xA3\xAE\xE0", 3);  // "гор"
  std::memcpy(p.direction2, "Hor.", 4);
  p.measurementUnit = 1;
  p.block = kind == 0 ? 5 : 2;
  p.high = 1000;
  p.low[0] = kind == 0 ? 1 : 5;
  p.low[1] = kind == 0 ? 1 : 0;
  p.window = 1;
  p.reference = 100;
  p.windowLow = 1000;
  p.windowHigh = 20000;
  p.analysis = 2560;
  const uint8_t date[6] = {5, 3, 24, 14, 7, 9};
  std::memcpy(p.time, date, sizeof date);
  p.scale1 = 0.5f;
  p.scale2 = 0.25f;
  p.dataLength = static_cast<uint32_t>(samples.size() * 2);
  m.blocks = analyzerlink::Blocks(samples.data(), samples.size() * 2);
  return m;
}

std::vector<float> floats(IUnknown* data) {
  ComPtr<IFloatArray> a;
  if (!data || FAILED(data->QueryInterface(IID_PPV_ARGS(&a)))) return {};
  return std::vector<float>(a->Ary(), a->Ary() + a->GetCount());
}

TEST_F(Pcx45Test, OutOfRoutePoints) {
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  route0_.header.points = 3;
  analyzer_.setRoute(route0_);
  const std::vector<SimulatedPcx45::Measurement> list = {
      measured(0, 0, 0, "Bearing", {2, -4}), measured(1, 1, 0, "Both", {2, 4, 8, -8}), measured(2, 1, 0, "Three", {1})};
  analyzer_.setMeasurements(0, list);
  progress_->types.clear();
  ASSERT_EQ(pcx_->ReadRouteData(0), S_OK);
  EXPECT_EQ(progress_->types, (std::vector<LONG>{33, 66, 100, -1}));
  ComPtr<ICollectorPcx45RoutePoints> points;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&points)), S_OK);
  LONG count = 0;
  ASSERT_EQ(points->GetPointCount(&count), S_OK);
  ASSERT_EQ(count, 2);  // the record of three channels is left out
  LONG number = 0, channels = -1, kind = -1;
  LONGLONG time = 0;
  ComPtr<IUnknown> names, p1, p2;
  ASSERT_EQ(points->GetPointInfo(1, &number, &channels, &kind, &time, names.put(), p1.put(), p2.put()), S_OK);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(time, Pcx45DateToFileTime(list[1].record.point.time));
  ComPtr<IObjectArray> texts;
  ASSERT_EQ(names->QueryInterface(IID_PPV_ARGS(&texts)), S_OK);
  ASSERT_EQ(texts->GetCount(), 2u);
  ComPtr<IUnknown> item = ComPtr<IUnknown>::attach(texts->GetItem(1, IID_IIntEnum));
  ComPtr<IIntEnum> e;
  ASSERT_EQ(item->QueryInterface(IID_PPV_ARGS(&e)), S_OK);
  EXPECT_EQ(std::u16string(e->GetDescription()), u"Both");
  ComPtr<IPointTemplate> t1, t2;
  ASSERT_EQ(p1->QueryInterface(IID_PPV_ARGS(&t1)), S_OK);
  ASSERT_EQ(p2->QueryInterface(IID_PPV_ARGS(&t2)), S_OK);
  EXPECT_EQ(t1->GetPtr()->direction_type_id, 9);   // "гор"
  EXPECT_EQ(t2->GetPtr()->direction_type_id, 12);  // "Hor." is not "HOR."
  // The two channels: each its own array from its half of the bytes.
  ComPtr<IUnknown> m0, d0, m1, d1;
  ASSERT_EQ(points->GetPointData(1, 0, m0.put(), d0.put()), S_OK);
  ASSERT_EQ(points->GetPointData(1, 1, m1.put(), d1.put()), S_OK);
  EXPECT_EQ(floats(d0.get()), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(floats(d1.get()), (std::vector<float>{2.0f, -2.0f}));
  ComPtr<ISpectrumTemplate> spectrum;
  ASSERT_EQ(m0->QueryInterface(IID_PPV_ARGS(&spectrum)), S_OK);
  EXPECT_EQ(spectrum->GetPtr()->lines, 400);
  EXPECT_TRUE(MatchSpectrumSettings(list[1].record, *spectrum->GetPtr()));
  // Channel 1 of a one-channel point; an index beyond the list.
  ComPtr<IUnknown> m, d;
  EXPECT_EQ(points->GetPointData(0, 1, m.put(), d.put()), E_INVALIDARG);
  ASSERT_EQ(points->GetPointData(0, 0, m.put(), d.put()), S_OK);
  EXPECT_EQ(floats(d.get()), (std::vector<float>{1.0f, -2.0f}));
  EXPECT_EQ(points->GetPointData(2, 0, m.put(), d.put()), S_FALSE);
  EXPECT_EQ(state(), kPcx45BadSettings);
  // Reading route 0 again replaces the list and its samples; "no points with data" ends the
  // reading early.
  analyzer_.setMeasurements(0, {measured(0, 0, 0, "Bearing", {6, 8})});
  ASSERT_EQ(pcx_->ReadRouteData(0), S_OK);
  ASSERT_EQ(points->GetPointCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(points->GetPointData(0, 0, m.put(), d.put()), S_OK);
  EXPECT_EQ(floats(d.get()), (std::vector<float>{3.0f, 4.0f}));
}

TEST_F(Pcx45Test, ReadRouteFailures) {
  ComPtr<IUnknown> status;
  EXPECT_EQ(pcx_->ReadRouteData(7), E_FAIL);
  EXPECT_EQ(state(), kPcx45NotOpen);
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  // The route node is gone: a failure, not data stored.
  analyzer_.setMeasurements(7, {measured(0, 0, 0x55, "Bearing", {1, 2})});
  EXPECT_EQ(pcx_->ReadRouteData(7), E_FAIL);
  EXPECT_EQ(state(), kPcx45RouteNotFound);
  // The route node is there but the point key is not.
  std::memcpy(route7_.header.route, &route_, sizeof route_);
  route7_.header.points = 1;
  analyzer_.setRoute(route7_);
  EXPECT_EQ(pcx_->ReadRouteData(7), E_FAIL);
  EXPECT_EQ(state(), kPcx45BadSettings);
  // A multi-channel point of three children: 920/925.
  const OBJID m = c_->add(c_->root(), u"M", CLSID_MachineNode);
  const OBJID multi = c_->add(m, u"Multi", CLSID_MultiChanelPointNode, F_OBJ_CREATED | 0x10000);
  c_->setTag(multi, 0x55);
  for (const char16_t* n : {u"A", u"B", u"C"}) point(multi, n, 9);
  log_->Clear();
  EXPECT_EQ(pcx_->ReadRouteData(7), E_INVALIDARG);
  auto events = log_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().categoryId, 920u);
  EXPECT_EQ(events.back().messageId, 925u);
  // A point whose wave settings differ from the record's: 920/927 with the name.
  const OBJID p = c_->add(m, u"P", CLSID_PointNode, F_OBJ_CREATED | 0x10000);
  c_->setTag(p, 0x56);
  wave(p)->samples = 4096;
  analyzer_.setMeasurements(7, {measured(0, 0, 0x56, "Bearing", {1, 2})});
  EXPECT_EQ(pcx_->ReadRouteData(7), E_INVALIDARG);
  events = log_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().messageId, 927u);
  EXPECT_EQ(events.back().text, u"(Bearing)");
  // A device failure other than "no points with data": 920 with 12400 + state (4: the reply out
  // of sequence on the line).
  analyzer_.faultReply(14, XmFaults{.wrongNumber = 0});
  EXPECT_EQ(pcx_->ReadRouteData(7), E_FAIL);
  EXPECT_EQ(state(), 4);
  events = log_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().categoryId, 920u);
  EXPECT_EQ(events.back().messageId, 12404u);
  EXPECT_EQ(progress_->types.back(), -1);
}

// Routes loaded on one thread while another lists them: every load lands whole, once.
TEST_F(Pcx45Test, LoadAndListOnTwoThreads) {
  twoPointRoute();
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  std::thread lister([this] {
    for (int i = 0; i < 40; ++i) {
      ComPtr<IUnknown> list;
      EXPECT_EQ(pcx_->GetRoutes(list.put()), S_OK);
    }
  });
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pcx_->LoadRoute(&route_), S_OK);
  lister.join();
  EXPECT_EQ(routes().size(), 12u);
  const auto stored = analyzer_.routes();
  EXPECT_EQ(stored.size(), 12u);
  for (size_t i = 2; i < stored.size(); ++i) EXPECT_EQ(stored[i].points.size(), 2u);
}

// An archive that has a row at any time asked.
class ArchiveRow final : public qx::ComObject<ArchiveRow, ITrendDataIterator> {
 public:
  HRESULT Next(LONG, REFIID, void** ppv) override { return *ppv = nullptr, S_OK; }
  HRESULT Skip(LONG) override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(ITrendDataIterator** pp) override { return *pp = nullptr, E_NOTIMPL; }
  HRESULT GetResultState(LONG* p) override { return *p = 1, S_OK; }
};

// A measurement object: its template, the data sets put into it, and its archive.
class Measurement final : public qx::ComObject<Measurement, IDataStorage, ITrendStorage> {
 public:
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT PutData(IUnknown* pData, DWORD) override { return stored.emplace_back(pData), S_OK; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return tmpl->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT OpenTrend(LPCWSTR, IUnknown* pFilter, DWORD, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    ComPtr<ITimeTrendFilter> filter;
    FILETIME begin{};
    const bool atThatTime = archivedAt && pFilter && SUCCEEDED(pFilter->QueryInterface(IID_PPV_ARGS(&filter))) &&
                            filter->GetBeginTime(&begin) == S_OK &&
                            (static_cast<LONGLONG>(begin.dwHighDateTime) << 32 | begin.dwLowDateTime) == archivedAt;
    if (!archived && !atThatTime) return static_cast<HRESULT>(0x80040002u);
    return qx::makeObject<ArchiveRow>()->QueryInterface(riid, ppv);
  }
  // The values of data set i.
  std::vector<float> values(size_t i, const GUID& key) {
    ComPtr<IObjectSet> set;
    ComPtr<IFloatArray> a;
    if (i >= stored.size() || FAILED(stored[i]->QueryInterface(IID_PPV_ARGS(&set))) ||
        FAILED(set->GetMember(&key, IID_IFloatArray, a.put_void())))
      return {};
    return std::vector<float>(a->Ary(), a->Ary() + a->GetCount());
  }
  ComPtr<IUnknown> tmpl;
  std::vector<ComPtr<IUnknown>> stored;
  bool archived = false;    // a row at any time
  LONGLONG archivedAt = 0;  // a row at that time only
};

// The wave template of a stored 8192-sample measurement (velocity, averaged once).
ComPtr<IUnknown> StoredWaveTemplate() {
  ComPtr<IWaveTemplate> t;
  EXPECT_EQ(CoCreateInstance(CLSID_WaveTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
  if (!t) return {};
  WAVEREC_tag& w = *t->GetPtr();
  w.Flags = WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
  w.unit_type_id = 102;
  w.samples = 8192;
  w.high_frequency = 1000.0f;
  w.average_type_id = w.average_number = w.average_sync_type_id = 1;
  w.acq_window = 2;
  return ComPtr<IUnknown>(t);
}

// A route read back: each measurement stored once, per channel, with the machine's event.
TEST_F(Pcx45Test, ReadRouteStoresMeasurements) {
  qx::fakes::ScopedFakeMachineEvents events;
  ASSERT_EQ(events.registered, S_OK);
  const OBJID m = c_->add(c_->root(), u"M", CLSID_MachineNode);
  auto machine = qx::makeObject<qx::fakes::FakeTemplateStorage>();
  machine->make<IMachineTemplate>(CLSID_MachineTemplate, IID_IMachineTemplate)->SetId(42);
  c_->setInstance(m, static_cast<IDataStorage*>(machine.get()));
  auto measurement = [&](const OBJID& parent, const CLSID& clsid, bool waveKind) {
    const OBJID o = c_->add(parent, u"Data", clsid);
    auto s = qx::makeObject<Measurement>();
    if (waveKind) {
      s->tmpl = StoredWaveTemplate();
    } else {
      ComPtr<ISpectrumTemplate> t;
      EXPECT_EQ(CoCreateInstance(CLSID_SpectrumTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
      SPECTRUMREC_tag& r = *t->GetPtr();
      r.Flags = SPECTRUM_FLAG_average_type_id | SPECTRUM_FLAG_average_number | SPECTRUM_FLAG_average_sync_type_id;
      r.unit_type_id = 102;
      r.lines = 400;
      r.high_frequency = 1000.0f;
      r.low_frequency = 5.0f;
      r.window_type_id = 2;
      r.average_type_id = r.average_number = r.average_sync_type_id = 1;
      s->tmpl = ComPtr<IUnknown>(t);
    }
    c_->setInstance(o, static_cast<IDataStorage*>(s.get()));
    return s;
  };
  const OBJID p = c_->add(m, u"P", CLSID_PointNode, F_OBJ_CREATED | 0x10000);
  c_->setTag(p, 0x61);
  auto wave = measurement(p, CLSID_RetentionWave, true);
  const OBJID multi = c_->add(m, u"Two", CLSID_MultiChanelPointNode, F_OBJ_CREATED | 0x10000);
  c_->setTag(multi, 0x62);
  auto a = measurement(c_->add(multi, u"A", CLSID_PointNode), CLSID_RetentionSpectrum, false);
  auto b = measurement(c_->add(multi, u"B", CLSID_PointNode), CLSID_RetentionSpectrum, false);
  std::memcpy(route7_.header.route, &route_, sizeof route_);
  route7_.header.points = 2;
  analyzer_.setRoute(route7_);
  analyzer_.setMeasurements(7, {measured(0, 0, 0x61, "P", {2, -4}), measured(1, 1, 0x62, "Two", {2, 4, 8, -8})});
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  ASSERT_EQ(pcx_->ReadRouteData(7), S_OK);
  EXPECT_EQ(state(), 0);
  ASSERT_EQ(wave->stored.size(), 1u);
  EXPECT_EQ(wave->values(0, IID_IDbWaveData), (std::vector<float>{1.0f, -2.0f}));
  ASSERT_EQ(a->stored.size(), 1u);
  ASSERT_EQ(b->stored.size(), 1u);
  EXPECT_NE(a->stored[0].get(), b->stored[0].get());
  EXPECT_EQ(a->values(0, IID_IDbSpectrumData), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(b->values(0, IID_IDbSpectrumData), (std::vector<float>{2.0f, -2.0f}));
  EXPECT_EQ(qx::fakes::FakeMachineEvent::rows, 1);
  EXPECT_EQ(qx::fakes::FakeMachineEvent::machine, 42);
  // Read again: what the archive has at that time is not stored twice.
  wave->archived = true;
  ASSERT_EQ(pcx_->ReadRouteData(7), S_OK);
  EXPECT_EQ(wave->stored.size(), 1u);
  EXPECT_EQ(a->stored.size(), 2u);
}

// Points of a route under two machines, back and forth, and one under no machine, each measured at
// its own time: each point's measurement gets the event of its own machine and is looked for in
// the archive at its own time; the one without a machine is not stored.
TEST_F(Pcx45Test, ReadRouteGivesEachPointItsOwnMachineAndTime) {
  qx::fakes::ScopedFakeMachineEvents events;
  ASSERT_EQ(events.registered, S_OK);
  std::vector<ComPtr<qx::fakes::FakeTemplateStorage>> machineData;
  auto machine = [&](LONG id) {
    const OBJID m = c_->add(c_->root(), u"M", CLSID_MachineNode);
    machineData.push_back(qx::makeObject<qx::fakes::FakeTemplateStorage>());
    machineData.back()->make<IMachineTemplate>(CLSID_MachineTemplate, IID_IMachineTemplate)->SetId(id);
    c_->setInstance(m, static_cast<IDataStorage*>(machineData.back().get()));
    return m;
  };
  const OBJID m1 = machine(42), m2 = machine(43);
  const OBJID folder = c_->add(c_->root(), u"F", CLSID_RouteNode);
  std::vector<ComPtr<Measurement>> waves;
  std::vector<SimulatedPcx45::Measurement> list;
  for (const OBJID& parent : {m1, m2, m1, folder, m2}) {
    const uint32_t key = 0x70 + static_cast<uint32_t>(waves.size());
    const OBJID p = c_->add(parent, u"P", CLSID_PointNode, F_OBJ_CREATED | 0x10000);
    c_->setTag(p, key);
    const OBJID o = c_->add(p, u"Data", CLSID_RetentionWave);
    auto s = qx::makeObject<Measurement>();
    s->tmpl = StoredWaveTemplate();
    ASSERT_TRUE(s->tmpl);
    c_->setInstance(o, static_cast<IDataStorage*>(s.get()));
    waves.push_back(s);
    list.push_back(measured(0, 0, key, "P", {2, -4}));
    list.back().record.point.time[5] = static_cast<uint8_t>(waves.size());  // seconds
  }
  // The last point is in the archive at its time; the third is not at its own.
  waves[4]->archivedAt = Pcx45DateToFileTime(list[4].record.point.time);
  waves[2]->archivedAt = waves[4]->archivedAt;
  std::memcpy(route7_.header.route, &route_, sizeof route_);
  route7_.header.points = static_cast<uint16_t>(list.size());
  analyzer_.setRoute(route7_);
  analyzer_.setMeasurements(7, list);
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  ASSERT_EQ(pcx_->ReadRouteData(7), S_OK);
  auto eventOf = [](Measurement& m) {
    ComPtr<IInspData> insp;
    INSPDATA_tag d{};
    if (m.stored.size() != 1 || FAILED(m.stored[0]->QueryInterface(IID_PPV_ARGS(&insp))) || FAILED(insp->GetInspData(&d)))
      return LONG{-1};
    return d.value0;
  };
  EXPECT_EQ(qx::fakes::FakeMachineEvent::rows, 2);
  EXPECT_EQ(eventOf(*waves[0]), 101);
  EXPECT_EQ(eventOf(*waves[1]), 102);
  EXPECT_EQ(eventOf(*waves[2]), 101);
  EXPECT_TRUE(waves[3]->stored.empty());
  EXPECT_TRUE(waves[4]->stored.empty());
}

// The bytes of a data set's stream.
std::vector<BYTE> streamed(IObjectSet* set) {
  ComPtr<IMarshaledObject> mo;
  ComPtr<IStream> stm;
  HGLOBAL h = nullptr;
  if (FAILED(set->QueryInterface(IID_PPV_ARGS(&mo))) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stm.put())) ||
      FAILED(mo->WriteStream(stm.get())) || FAILED(GetHGlobalFromStream(stm.get(), &h)))
    return {};
  ULARGE_INTEGER end{};
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
  const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
  std::vector<BYTE> out(p, p + end.QuadPart);
  GlobalUnlock(h);
  return out;
}

// The data sets of a reading are copies of one model: each streams as one made field by field,
// and each has members of its own.
TEST_F(Pcx45Test, DeviceDataSetsAreCopiesOfOneModel) {
  for (bool wave : {true, false}) {
    SCOPED_TRACE(wave ? "wave" : "spectrum");
    const GUID& key = wave ? IID_IDbWaveData : IID_IDbSpectrumData;
    TDeviceDataSets sets(wave);
    std::vector<ComPtr<IObjectSet>> made;
    for (int i = 0; i < 3; ++i) {
      INSP_INFO_tag event{};
      event.eventId = 40 + i;
      event.time = 133500000000000000LL + i;
      const LONGLONG time = 133500000000000000LL + 10'000'000LL * i;
      ComPtr<IObjectSet> set, expected;
      ComPtr<IFloatArray> values, expectedValues;
      ASSERT_EQ(sets.Make(time, event, set, values), S_OK);
      ASSERT_EQ(MakeDeviceDataSet(time, event, wave, expected, expectedValues), S_OK);
      for (IFloatArray* a : {values.get(), expectedValues.get()}) {
        ASSERT_EQ(a->Alloc(2), S_OK);  // Alloc leaves the values unset: both are given
        a->Ary()[0] = 1.5f * static_cast<float>(i);
        a->Ary()[1] = 0.0f;
      }
      const std::vector<BYTE> bytes = streamed(set.get());
      EXPECT_GT(bytes.size(), 0u);
      EXPECT_EQ(bytes, streamed(expected.get()));
      ComPtr<IFloatArray> member;
      ASSERT_EQ(set->GetMember(&key, IID_IFloatArray, member.put_void()), S_OK);
      EXPECT_EQ(member.get(), values.get());
      made.push_back(set);
    }
    // Filling one set's array changed no other.
    for (size_t i = 0; i < made.size(); ++i) {
      ComPtr<IFloatArray> member;
      ASSERT_EQ(made[i]->GetMember(&key, IID_IFloatArray, member.put_void()), S_OK);
      ASSERT_EQ(member->GetCount(), 2u);
      EXPECT_EQ(member->Ary()[0], 1.5f * static_cast<float>(i));
    }
  }
}

// A set given back after its storage had it comes out of the next Make as the model's, whatever
// the storage did to its fields; a set the storage still holds, or gave a field of its own, is
// left to it and the next Make copies the model anew.
TEST_F(Pcx45Test, DeviceDataSetsGivenBack) {
  enum class Storage { kChangesFields, kKeepsTheSet, kAddsAField };
  for (bool wave : {true, false}) {
    for (Storage storage : {Storage::kChangesFields, Storage::kKeepsTheSet, Storage::kAddsAField}) {
      SCOPED_TRACE(std::string(wave ? "wave " : "spectrum ") + std::to_string(static_cast<int>(storage)));
      const GUID& key = wave ? IID_IDbWaveData : IID_IDbSpectrumData;
      TDeviceDataSets sets(wave);
      INSP_INFO_tag event{};
      event.eventId = 40;
      event.time = 133500000000000000LL;
      const LONGLONG time = 133500000000000000LL;
      ComPtr<IObjectSet> first;
      ComPtr<IFloatArray> values;
      ASSERT_EQ(sets.Make(time, event, first, values), S_OK);
      ASSERT_EQ(values->Alloc(3), S_OK);
      for (int k = 0; k < 3; ++k) values->Ary()[k] = 2.5f;
      // What a storage may do to the set it was given.
      ComPtr<IIntScalar> validity;
      ComPtr<IIntEnum> comment;
      ComPtr<IArchId> arch;
      ASSERT_EQ(first->GetMember(&IID_IDbDataValidity, IID_IIntScalar, validity.put_void()), S_OK);
      ASSERT_EQ(first->GetMember(&IID_IDbComment, IID_IIntEnum, comment.put_void()), S_OK);
      ASSERT_EQ(first->QueryInterface(IID_IArchId, arch.put_void()), S_OK);
      validity->SetValue(7);
      comment->SetValue(3);
      comment->SetDescription(const_cast<LPWSTR>(u"checked"));
      arch->SetArchId(u"OTHER");
      if (wave) {
        ComPtr<IIntArray> ints;
        ASSERT_EQ(first->GetMember(&IID_IIntArray, IID_IIntArray, ints.put_void()), S_OK);
        ints->Add(9);
      }
      if (storage == Storage::kAddsAField) {
        ASSERT_EQ(first->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbParamData), S_OK);
      }
      const std::vector<BYTE> held = streamed(first.get());
      ComPtr<IObjectSet> kept = storage == Storage::kKeepsTheSet ? first : nullptr;
      IObjectSet* const given = first.get();
      validity.reset();
      comment.reset();
      arch.reset();
      values.reset();
      sets.Recycle(first);
      EXPECT_FALSE(first);

      event.eventId = 41;
      const LONGLONG later = time + 10'000'000LL;
      ComPtr<IObjectSet> next, expected;
      ComPtr<IFloatArray> expectedValues;
      ASSERT_EQ(sets.Make(later, event, next, values), S_OK);
      ASSERT_EQ(MakeDeviceDataSet(later, event, wave, expected, expectedValues), S_OK);
      // The changed set is used again; the one still held is not.
      if (storage == Storage::kChangesFields) {
        EXPECT_EQ(next.get(), given);
      } else if (storage == Storage::kKeepsTheSet) {
        EXPECT_NE(next.get(), given);
      }
      for (IFloatArray* a : {values.get(), expectedValues.get()}) {
        ASSERT_EQ(a->Alloc(2), S_OK);
        a->Ary()[0] = 1.0f;
        a->Ary()[1] = -1.0f;
      }
      EXPECT_EQ(streamed(next.get()), streamed(expected.get()));
      ComPtr<IFloatArray> member;
      ASSERT_EQ(next->GetMember(&key, IID_IFloatArray, member.put_void()), S_OK);
      EXPECT_EQ(member.get(), values.get());
      if (kept) {
        EXPECT_EQ(streamed(kept.get()), held);
      }
    }
  }
}

}  // namespace

namespace {

// Driver faults no analyzer can cause, on the simulated driver.
class Pcx45Driver : public Pcx45Test {
 protected:
  bool fakeDriver() const override { return true; }
};

// A driver without the balancing interface is no analyzer.
TEST_F(Pcx45Driver, WithoutTheBalancingInterface) {
  driver_->balancing = false;
  ComPtr<IUnknown> status;
  EXPECT_EQ(pcx_->Connect(u"COM1", 2, status.put()), E_NOINTERFACE);
  EXPECT_FALSE(driver_->open);
  EXPECT_TRUE(driver_->calls.empty());
}

// Close failing still leaves the object disconnected, the driver released.
TEST_F(Pcx45Driver, ACloseThatFails) {
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM1", 5, status.put()), S_OK);
  driver_->calls.clear();
  progress_->types.clear();
  driver_->failAt("Close", 1, 5);
  EXPECT_EQ(pcx_->Disconnect(), S_OK);
  EXPECT_EQ(driver_->calls, (std::vector<std::string>{"EndExchange", "Close"}));
  EXPECT_EQ(progress_->types, std::vector<LONG>{-1});
  ComPtr<IUnknown> fresh;
  EXPECT_EQ(pcx_->SetDeviceInfo(1, fresh.put()), E_FAIL);
  EXPECT_EQ(state(), kPcx45NotOpen);
  driver_->calls.clear();
  EXPECT_EQ(pcx_->Disconnect(), S_OK);
  EXPECT_TRUE(driver_->calls.empty());
}

}  // namespace
