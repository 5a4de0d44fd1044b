// The inspection exchange collector against a fake container whose plant, machine shop, machine,
// points and storages are stand-ins over the real templates: the matching of the set by numbers,
// the values handed to the storages, the events of what was skipped, the container's mode and
// operation, and the import of inspection files saved by the real formatter.
#include "xmlcollector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/commalocale.h"
#include "qx/errorinfo.h"
#include "inspfakes.h"
#include "qx/fakes/container.h"
#include "qx/fakes/machineevent.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"

extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;
using namespace qxcollectors;

namespace {

using qxcollectors_test::OneRow;
using qxcollectors_test::RefData;
using qxcollectors_test::Variable;

template <class I>
ComPtr<I> make(const CLSID& clsid, REFIID riid) {
  ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, p.put_void()), S_OK);
  return p;
}

constexpr LONGLONG kTime = 0x01DC7A6B00000000LL;
constexpr HRESULT kNoTrendData = static_cast<HRESULT>(0x80040002u);

TEST(XmlNames, OneComponentOnly) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"insp.dat", true}, {u"a.zip", true}, {u"../x.dat", false}, {u"a/b.dat", false}, {u"/x.zip", false},
      {u"..", false},      {u".", false},    {u"a\\b.dat", false}, {u"", false},        {u"..x.dat", true}};
  for (auto [name, ok] : cases) EXPECT_EQ(IsSafeFileName(name), ok) << qx::toUtf8(name);
  EXPECT_FALSE(IsSafeFileName(std::u16string(u"a\0b", 3)));
  EXPECT_TRUE(IsSafeFileName(std::u16string(255, u'x')));
  EXPECT_FALSE(IsSafeFileName(std::u16string(256, u'x')));
  EXPECT_FALSE(IsSafeFileName(std::u16string(128, u'\u044F')));  // 256 bytes in UTF-8
}

// An event-log helper that keeps what it was asked to write.
class Helper final : public IEventLogHelper {
 public:
  struct Entry {
    DWORD message;
    HRESULT hr;
    DWORD category;
    std::u16string text;
  };
  std::vector<Entry> entries;
#define QX_HELPER_OP(name)                                                                    \
  HRESULT name(DWORD m, HRESULT hr, DWORD c, LPCWSTR t, DWORD, BYTE, DWORD, DWORD) override { \
    entries.push_back({m, hr, c, t ? t : u"<null>"});                                         \
    return S_OK;                                                                              \
  }
  HRESULT Info(DWORD, HRESULT, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT InfoG1(DWORD, HRESULT, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  QX_HELPER_OP(Warning)
  QX_HELPER_OP(WarningG1)
  QX_HELPER_OP(Error)
  QX_HELPER_OP(ErrorG1)
  QX_HELPER_OP(Other)
  QX_HELPER_OP(OtherG1)
#undef QX_HELPER_OP
  HRESULT Write(DWORD, DWORD, HRESULT, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return E_NOTIMPL; }
};

TEST(XmlEventMessages, TextAndTheThreadsErrorDescription) {
  WriteEventMessage(nullptr, &IEventLogHelper::Error, 3854, E_FAIL, 960, 3850, true);  // nothing
  Helper h;
  SetErrorInfo(0, nullptr);
  WriteEventMessage(&h, &IEventLogHelper::Error, 3854, E_FAIL, 960, 601, true);
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"class not registered"));
  SetErrorInfo(0, create.query<IErrorInfo>().get());
  WriteEventMessage(&h, &IEventLogHelper::Warning, 3854, E_FAIL, 960, 601, true);
  ASSERT_EQ(h.entries.size(), 2u);
  EXPECT_EQ(h.entries[0].message, 3854u);
  EXPECT_EQ(h.entries[0].category, 960u);
  EXPECT_EQ(h.entries[0].hr, E_FAIL);
  EXPECT_FALSE(h.entries[0].text.empty());
  EXPECT_EQ(h.entries[0].text.find(u"\n"), std::u16string::npos);
  EXPECT_EQ(h.entries[1].text, h.entries[0].text + u"\nclass not registered");
}

// A stand-in data object: its templates by interface, and for storages the value sets put into it
// (a time already held answers the archive read with one row).
class Node final : public qx::ComObject<Node, IDataStorage, ITrendStorage> {
 public:
  std::vector<ComPtr<IUnknown>> templates;
  std::vector<ComPtr<IObjectSet>> data;
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT PutData(IUnknown* pData, DWORD) override {
    ComPtr<IObjectSet> s;
    if (FAILED(pData->QueryInterface(IID_IObjectSet, s.put_void()))) return E_INVALIDARG;
    data.push_back(s);
    return S_OK;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    for (auto& t : templates)
      if (SUCCEEDED(t->QueryInterface(riid, ppv))) return S_OK;
    return E_NOINTERFACE;
  }
  HRESULT OpenTrend(LPCWSTR, IUnknown* pFilter, DWORD, REFIID riid, void** ppv) override;
  LONGLONG timeOf(size_t i) const {
    ComPtr<IDataAttr> a;
    data.at(i)->QueryInterface(IID_IDataAttr, a.put_void());
    DATAATTR_tag t{};
    a->GetAttr(&t);
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(t.time.dwHighDateTime) << 32) | t.time.dwLowDateTime);
  }
  float scalar(size_t i) const {
    ComPtr<IFloatScalar> s;
    EXPECT_EQ(data.at(i)->GetMember(&IID_IDbParamData, IID_IFloatScalar, s.put_void()), S_OK);
    return s ? s->GetValue() : -1.0f;
  }
  std::vector<float> floats(size_t i, const GUID& member) const {
    ComPtr<IFloatArray> a;
    EXPECT_EQ(data.at(i)->GetMember(&member, IID_IFloatArray, a.put_void()), S_OK);
    if (!a) return {};
    return std::vector<float>(a->Ary(), a->Ary() + a->GetCount());
  }
};

// A band storage with its references as the band's event handler keeps them: the second one is
// the tacho source.
class BandNode final : public qx::ComObject<BandNode, IDataStorage, ITrendStorage, IObjectRefCollectionInit> {
 public:
  ComPtr<Node> node = qx::makeObject<Node>();
  OBJID tacho = INVALID_OBJID;
  HRESULT GetTrend(REFIID r, void** ppv) override { return node->GetTrend(r, ppv); }
  HRESULT PutData(IUnknown* d, DWORD f) override { return node->PutData(d, f); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID r, void** ppv) override { return node->GetDataTemplate(r, ppv); }
  HRESULT OpenTrend(LPCWSTR n, IUnknown* f, DWORD k, REFIID r, void** ppv) override {
    return node->OpenTrend(n, f, k, r, ppv);
  }
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Detach() override { return E_NOTIMPL; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* p) override {
    *p = {};
    if (tacho == INVALID_OBJID) return S_OK;
    p->aObjectId = static_cast<OBJID*>(CoTaskMemAlloc(2 * sizeof(OBJID)));
    if (!p->aObjectId) return E_OUTOFMEMORY;
    p->aObjectId[0] = INVALID_OBJID;
    p->aObjectId[1] = tacho;
    p->nCount = 2;
    return S_OK;
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return E_NOTIMPL; }
};

HRESULT Node::OpenTrend(LPCWSTR, IUnknown* pFilter, DWORD, REFIID riid, void** ppv) {
  *ppv = nullptr;
  ComPtr<ITimeTrendFilter> f;
  if (!pFilter || FAILED(pFilter->QueryInterface(IID_ITimeTrendFilter, f.put_void()))) return E_INVALIDARG;
  FILETIME ft{};
  f->GetBeginTime(&ft);
  const auto t = static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  for (size_t i = 0; i < data.size(); ++i)
    if (timeOf(i) == t) return qx::makeObject<OneRow>()->QueryInterface(riid, ppv);
  return kNoTrendData;
}

class XmlProgress final : public qx::ComObject<XmlProgress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD dwValue, IUnknown*) override { return values.push_back(dwValue), S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<DWORD> values;
};

class XmlCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(qx::test::registerComponents({"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup",
                                              "ZeltDict_DomainObjects", "SurveySerial", "ZeltTools_FileTransfer"}));
    ASSERT_EQ(CoRegisterClassObject(CLSID_DBMachineEvent, qx::makeObject<qx::fakes::FakeEventFactory>().get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &s_cookie),
              S_OK);
  }
  static void TearDownTestSuite() { CoRevokeClassObject(s_cookie); }
  static inline DWORD s_cookie = 0;

  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    log_ = qx::fakes::FakeEventLog::create();
    c_->setSystemObject(CLSID_EventLog, log_.get());
    refData_ = qx::makeObject<RefData>();
    refData_->diff = make<IZeltDict_SystemOfUnitsDiff>(CLSID_SystemOfUnitsDiff, IID_IZeltDict_SystemOfUnitsDiff);
    auto group = make<IIntArray>(CLSID_IntArray, IID_IIntArray);
    group->Add(102);
    group->Add(112);
    ASSERT_EQ(refData_->diff->AddConvertableGroup(EN_UNIT_GROUP_Vibration, group.query<IDispatch>().get()), S_OK);
    c_->setGlobal(CLSID_RefData, static_cast<IQX_SystemOfUnits*>(refData_.get()));
    ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(CLSID_XMLConverter, IID_PPV_ARGS(&f)), S_OK);
    c_->setOpener(CLSID_XMLConverter,
                  [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    const OBJID plants = c_->add(c_->root(), u"Plants", CLSID_PlantRootNode);
    plant_ = node(plants, u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, u"12");
    shop_ = node(plant_, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, u"7");
    machine_ = node(shop_, u"Pump", CLSID_MachineNode, CLSID_MachineTemplate, u"300");
    p1_ = point(machine_, u"P1", 1, 10);
    p1b_ = point(machine_, u"P1 again", 1, 10);
    p2_ = point(machine_, u"P2", 2, 11);
    param_ = storage(p1_, u"Velocity", CLSID_RetentionParam, CLSID_ParamTemplate);
    paramB_ = storage(p1b_, u"Velocity", CLSID_RetentionParam, CLSID_ParamTemplate);
    for (Node* s : {param_.get(), paramB_.get()}) {
      ComPtr<IParamTemplate> t;
      s->templates[0]->QueryInterface(IID_IParamTemplate, t.put_void());
      t->GetPtr()->unit_type_id = 102;
    }
    wave_ = storage(p2_, u"Wave", CLSID_RetentionWave, CLSID_WaveTemplate);
    ComPtr<IWaveTemplate> w;
    wave_->templates[0]->QueryInterface(IID_IWaveTemplate, w.put_void());
    WAVEREC_tag& r = *w->GetPtr();
    r.unit_type_id = 102;
    r.high_frequency_system = 1000;
    r.samples_system = 3;
    r.average_type_id = 1;
    r.average_attenuation = 0.5f;
    r.average_number = 4;
    r.average_sync_type_id = 0;
    xml_ = c_->add(c_->root(), u"XML", CLSID_XMLConverter);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c_->setStorage(xml_, kind, qx::fakes::FakeStorage::create().get());
    ASSERT_EQ(c_->OpenObject(&xml_, nullptr, IID_IUnknownContainerObject, obj_.put_void(), F_OPEN_CREATE), S_OK);
    ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&process_)), S_OK);
    progress_ = qx::makeObject<XmlProgress>();
    ASSERT_EQ(self()->Advise(progress_.get(), nullptr), S_OK);
  }
  void TearDown() override {
    process_.reset();
    obj_.reset();
    c_.reset();
    delete dll_;
  }
  TCollectorXML* self() { return static_cast<TCollectorXML*>(static_cast<TUnknownContainerObject*>(obj_.get())); }

  OBJID node(const OBJID& parent, const char16_t* name, const CLSID& cls, const CLSID& tmpl, const char16_t* code) {
    const OBJID id = c_->add(parent, name, cls);
    auto n = qx::makeObject<Node>();
    auto t = make<IStructTemplate>(tmpl, IID_IStructTemplate);
    t->SetTextCode(code);
    t->SetName(name);
    n->templates.push_back(t);
    c_->setInstance(id, static_cast<IDataStorage*>(n.get()));
    return id;
  }
  OBJID point(const OBJID& machine, const char16_t* name, LONG number, LONG direction) {
    const OBJID id = c_->add(machine, name, CLSID_PointNode);
    auto n = qx::makeObject<Node>();
    auto link = make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
    link->GetPtr()->point_number = number;
    auto pt = make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    pt->GetPtr()->direction_type_id = direction;
    n->templates = {link, pt};
    c_->setInstance(id, static_cast<IDataStorage*>(n.get()));
    return id;
  }
  // A band storage of point 3 (direction 12): band type 2, 10–100 Hz, unit 102, centred on
  // `centre`; its template in `tpl`.
  ComPtr<BandNode> hzBand(const char16_t* centre, ComPtr<IParamTemplate>& tpl) {
    const OBJID p3 = point(machine_, u"P3", 3, 12);
    const OBJID bandId = c_->add(p3, u"Band", CLSID_CalcBand);
    auto band = qx::makeObject<BandNode>();
    tpl = make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
    PARAMREC_tag& r = *tpl->GetPtr();
    r.Attributes = SETTING_ATTR_measured;
    r.unit_type_id = 102;
    r.band_type_id = 2;
    r.band_low_range = 10;
    r.band_high_range = 100;
    tpl->SetBandCentralFrequency(centre);
    band->node->templates.push_back(tpl);
    c_->setInstance(bandId, static_cast<IDataStorage*>(band.get()));
    return band;
  }
  // Point 3's Hz-centred band reading of 7 at `fc` into the set, `later` ticks after its start.
  void addHzBandReading(IInspection2Data* s, float fc, DWORD later) {
    auto item = make<IInspBand>(CLSID_CInspBand, IID_IInspBand);
    TInspBand_struct& b = *item->GetData();
    b.UnitTypeCode = 102;
    b.ValueType = 1;
    b.FreqType = 2;
    b.Fc = fc;
    b.BandType = 2;
    b.Flow = 10;
    b.Fhigh = 100;
    b.Value = 7.0f;
    TInspPoint_struct p{};
    p.PointNum = 3;
    p.DirCode = 12;
    p.Time = record(s)->Machines->GetBuffer()->StartTimeLocal;
    p.Time.dwLowDateTime += later;
    p.Item = item.detach();
    record(s)->Machines->GetBuffer()->Points->Add(&p);
  }
  ComPtr<Node> storage(const OBJID& point, const char16_t* name, const CLSID& cls, const CLSID& tmpl) {
    const OBJID id = c_->add(point, name, cls);
    auto n = qx::makeObject<Node>();
    n->templates.push_back(make<IUnknown>(tmpl, IID_IUnknown));
    c_->setInstance(id, static_cast<IDataStorage*>(n.get()));
    return n;
  }

  // A set of plant 12 (station 12), shop 7: machine 300 with a parameter of point 1 direction 10
  // and a raw waveform of point 2 direction 11.
  ComPtr<IInspection2Data> set(float value = 2.5f, LONG unit = 102, ULONG bias = 0) {
    auto s = make<IInspection2Data>(CLSID_CInspection2, IID_IInspection2Data);
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    r->CompanyID = 12;
    r->PlantID = 12;
    r->ShopID = 7;
    r->bias = bias;
    auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray, IID_IInspMachineArray);
    TInspMachine_struct m{};
    m.MachineID = 300;
    m.WaveCodeMax = m.SpectrumCodeMax = 0xFFFF;
    m.InspectionStatus = make<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS, IID_IEN_INSPECTION_STATUS).detach();
    m.ConnectionStatus =
        make<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS, IID_IEN_DEVICE_CONNECTION_STATUS)
            .detach();
    m.regime = make<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES, IID_IEN_MACHINE_REGIME_TYPES).detach();
    m.StartTimeLocal = {static_cast<DWORD>(kTime), static_cast<DWORD>(kTime >> 32)};
    auto points = make<IInspPointArray>(CLSID_CInspPointArray, IID_IInspPointArray);
    TInspPoint_struct p{};
    p.PointNum = 1;
    p.DirCode = 10;
    p.Time = m.StartTimeLocal;
    auto param = make<IInspParam>(CLSID_CInspParam, IID_IInspParam);
    param->GetData()->UnitTypeCode = static_cast<ULONG>(unit);
    param->GetData()->Value = value;
    p.Item = param.detach();
    points->Add(&p);
    p.PointNum = 2;
    p.DirCode = 11;
    auto wave = make<IInspWave>(CLSID_CInspWave, IID_IInspWave);
    TInspWave_struct& w = *wave->GetData();
    w.UnitTypeCode = 102;
    w.HighFreqSetting = 1000.004f;
    w.SamplesSetting = 3;
    w.Samples = 3;
    w.AverageType = 1;
    w.AverageNumber = 4;
    w.AverageAttenuation = 0.5f;
    w.Scale = 0.5f;
    w.Offset = -1.0f;
    auto raw = make<IWordArray>(CLSID_WordArray, IID_IWordArray);
    raw->Alloc(3);
    for (WORD k = 0; k < 3; ++k) raw->Ary()[k] = k;
    w.Values = raw.detach();
    p.Item = wave.detach();
    points->Add(&p);
    m.Points = points.detach();
    machines->Add(&m);
    r->Machines = machines.detach();
    return s;
  }
  TInspection2_struct* record(IInspection2Data* s) {
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    return r;
  }
  size_t count(DWORD message) {
    size_t n = 0;
    for (const auto& e : log_->events()) n += e.messageId == message;
    return n;
  }
  std::u16string textOf(DWORD message) {
    for (const auto& e : log_->events())
      if (e.messageId == message) return e.text;
    return u"<none>";
  }

  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  ComPtr<qx::fakes::FakeEventLog> log_;
  ComPtr<RefData> refData_;
  ComPtr<IUnknownContainerObject> obj_;
  ComPtr<IProcessInspectionData> process_;
  ComPtr<XmlProgress> progress_;
  OBJID plant_{}, shop_{}, machine_{}, p1_{}, p1b_{}, p2_{}, xml_{};
  ComPtr<Node> param_, paramB_, wave_;
};

TEST_F(XmlCollectorTest, InterfacesAndGlobalRegistration) {
  const auto r = c_->registrations();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].clsid, CLSID_XMLConverter);
  EXPECT_TRUE(r[0].object == xml_);
  EXPECT_TRUE(r[0].replace);
  for (const IID* iid : {&IID_IInspectionImport, &IID_INonBlockedInspectionImport, &IID_IInspectionExport}) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(obj_->QueryInterface(*iid, p.put_void()), S_OK);
  }
  EXPECT_EQ(self()->InterfaceSupportsErrorInfo(IID_IInspectionImport), S_OK);
  EXPECT_NE(self()->InterfaceSupportsErrorInfo(IID_INonBlockedInspectionImport), S_OK);
  ComPtr<IInspectionExport> ex;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&ex)), S_OK);
  EXPECT_EQ(ex->Export(nullptr, nullptr, nullptr, 0, nullptr, nullptr), E_POINTER);
}

TEST_F(XmlCollectorTest, SetWrittenIntoTheMatchingStorages) {
  auto s = set();
  EXPECT_EQ(process_->Process(s.get()), S_OK);
  // Point 1 direction 10: the first point listed receives the value.
  ASSERT_EQ(param_->data.size(), 1u);
  EXPECT_TRUE(paramB_->data.empty());
  EXPECT_EQ(param_->scalar(0), 2.5f);
  EXPECT_EQ(param_->timeOf(0), kTime);
  ComPtr<IArchId> arch;
  ASSERT_EQ(param_->data[0]->QueryInterface(IID_PPV_ARGS(&arch)), S_OK);
  EXPECT_EQ(std::u16string(arch->GetArchId()), u"INSP");
  ComPtr<IDataAttr> attr;
  ASSERT_EQ(param_->data[0]->QueryInterface(IID_PPV_ARGS(&attr)), S_OK);
  DATAATTR_tag a{};
  attr->GetAttr(&a);
  EXPECT_EQ(a.value0, 0x20000000u);
  EXPECT_EQ(a.value2, -1);
  ComPtr<IInspData> insp;
  ASSERT_EQ(param_->data[0]->QueryInterface(IID_PPV_ARGS(&insp)), S_OK);
  INSPDATA_tag d{};
  insp->GetInspData(&d);
  // Raw samples 0, 1, 2 with scale 0.5 and offset -1.
  ASSERT_EQ(wave_->data.size(), 1u);
  EXPECT_EQ(wave_->floats(0, IID_IDbWaveData), (std::vector<float>{-1.0f, -0.5f, 0.0f}));
  ComPtr<IInspData> insp2;
  ASSERT_EQ(wave_->data[0]->QueryInterface(IID_PPV_ARGS(&insp2)), S_OK);
  INSPDATA_tag d2{};
  insp2->GetInspData(&d2);
  EXPECT_EQ(d.value0, d2.value0);  // one inspection for the machine
  EXPECT_EQ(c_->operationsBegun(), 1);
  EXPECT_EQ(c_->operationsEnded(), 1);
  EXPECT_EQ(progress_->values, (std::vector<DWORD>{50, 100}));
  // No script host in this installation: calculated parameters are not computed, the values are
  // still written.
  EXPECT_EQ(count(3854), 1u);
  // The same set again: every value is there already.
  log_->Clear();
  EXPECT_EQ(process_->Process(s.get()), S_FALSE);
  EXPECT_EQ(count(965), 2u);
  EXPECT_EQ(param_->data.size(), 1u);
}

// The synchronous marks of a waveform: one array of all marks, one record per entry with marks.
TEST_F(XmlCollectorTest, WaveSyncMarks) {
  auto s = set();
  ComPtr<IInspWave> wave;
  record(s.get())->Machines->GetBuffer()->Points->GetBuffer()[1].Item->QueryInterface(IID_PPV_ARGS(&wave));
  auto sync = make<IInspSyncArray>(CLSID_CInspSyncArray, IID_IInspSyncArray);
  auto entry = [&](USHORT point, ULONG resolution, std::vector<LONG> marks) {
    TInspSyncWave2_struct e{point, 1, resolution, nullptr};
    if (!marks.empty()) {
      auto a = make<IIntArray>(CLSID_IntArray, IID_IIntArray);
      for (LONG m : marks) a->Add(m);
      e.Numbers = a.detach();
    }
    sync->Add(&e);
  };
  entry(1, 8, {1, 2});
  entry(2, 9, {});
  entry(3, 10, {5});
  wave->GetData()->Sync = sync.detach();
  EXPECT_EQ(process_->Process(s.get()), S_OK);
  ASSERT_EQ(wave_->data.size(), 1u);
  ComPtr<IIntArray> marks;
  ASSERT_EQ(wave_->data[0]->GetMember(&IID_IIntArray, IID_IIntArray, marks.put_void()), S_OK);
  EXPECT_EQ(std::vector<LONG>(marks->Ary(), marks->Ary() + marks->GetCount()), (std::vector<LONG>{1, 2, 5}));
  ComPtr<ISyncArray> records;
  ASSERT_EQ(wave_->data[0]->GetMember(&IID_ISyncArray, IID_ISyncArray, records.put_void()), S_OK);
  ASSERT_EQ(records->GetCount(), 2u);
  const TSYNCRO_tag* r = records->Ary();
  EXPECT_EQ(std::vector<LONG>({r[0].count, r[0].time_precision, r[0].rev_number, r[0].point_number}),
            (std::vector<LONG>{2, 8, 0, 1}));
  EXPECT_EQ(std::vector<LONG>({r[1].count, r[1].time_precision, r[1].rev_number, r[1].point_number}),
            (std::vector<LONG>{1, 10, 0, 3}));
}

// A parameter and a waveform measured in in/s are stored converted into their storages' mm/s.
TEST_F(XmlCollectorTest, OffsetAndConversionLeaveTheSetAlone) {
  auto s = set(10.0f, 112, 180);
  ComPtr<IInspWave> wave;
  record(s.get())->Machines->GetBuffer()->Points->GetBuffer()[1].Item->QueryInterface(IID_PPV_ARGS(&wave));
  wave->GetData()->UnitTypeCode = 112;
  const TInspMachine_struct before = *record(s.get())->Machines->GetBuffer();
  const FILETIME pointBefore = before.Points->GetBuffer()[0].Time;
  EXPECT_EQ(process_->Process(s.get()), S_OK);
  ASSERT_EQ(param_->data.size(), 1u);
  EXPECT_EQ(param_->timeOf(0), kTime - 180LL * 60 * 10000000);
  EXPECT_NEAR(param_->scalar(0), 254.0f, 0.01f);  // in/s into mm/s
  // Raw samples 0, 1, 2 with scale 0.5 and offset -1, in/s into mm/s.
  ASSERT_EQ(wave_->data.size(), 1u);
  const std::vector<float> samples = wave_->floats(0, IID_IDbWaveData);
  ASSERT_EQ(samples.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(samples[k], 25.4f * (0.5f * static_cast<float>(k) - 1.0f), 1e-4f) << k;
  ComPtr<IWordArray> raw;
  ASSERT_EQ(wave->GetData()->Values->QueryInterface(IID_PPV_ARGS(&raw)), S_OK);
  EXPECT_EQ(std::vector<WORD>(raw->Ary(), raw->Ary() + raw->GetCount()), (std::vector<WORD>{0, 1, 2}));
  const TInspMachine_struct& after = *record(s.get())->Machines->GetBuffer();
  EXPECT_EQ(std::memcmp(&before.StartTimeLocal, &after.StartTimeLocal, sizeof(FILETIME)), 0);
  EXPECT_EQ(std::memcmp(&pointBefore, &after.Points->GetBuffer()[0].Time, sizeof(FILETIME)), 0);
  ComPtr<IInspParam> item;
  ASSERT_EQ(after.Points->GetBuffer()[0].Item->QueryInterface(IID_PPV_ARGS(&item)), S_OK);
  EXPECT_EQ(item->GetData()->Value, 10.0f);
}

// Times at the ends of the range, moved by the offset either way, go round instead of overflowing.
TEST_F(XmlCollectorTest, OffsetOfTimesAtTheEndsOfTheRange) {
  const struct {
    ULONGLONG time;
    LONG bias;
  } cases[] = {{0x8000000000000000ull, 180}, {0x7FFFFFFFFFFFFFFFull, -180}};
  for (const auto& k : cases) {
    auto s = set(10.0f, 102, static_cast<ULONG>(k.bias));
    TInspMachine_struct& m = *record(s.get())->Machines->GetBuffer();
    m.StartTimeLocal = {static_cast<DWORD>(k.time), static_cast<DWORD>(k.time >> 32)};
    m.Points->GetBuffer()[0].Time = m.StartTimeLocal;
    const size_t before = param_->data.size();
    EXPECT_EQ(process_->Process(s.get()), S_OK);
    ASSERT_EQ(param_->data.size(), before + 1);
    EXPECT_EQ(static_cast<ULONGLONG>(param_->timeOf(before)),
              k.time - static_cast<ULONGLONG>(static_cast<LONGLONG>(k.bias) * 60 * 10000000));
  }
}

TEST_F(XmlCollectorTest, UnknownNumbersAreReported) {
  struct Case {
    ULONG plant, station, shop;
    USHORT machine, point;
    DWORD event;
    const char16_t* text;
  } cases[] = {
      {12, 13, 7, 300, 1, 966, u" 12    13"},
      {40, 41, 7, 300, 1, 966, u" 41"},
      {12, 12, 8, 300, 1, 967, u"\\\\Plants\\Plant\\  8"},
      {12, 12, 7, 301, 1, 968, nullptr},
      {12, 12, 7, 300, 5, 969, nullptr},
  };
  for (const Case& k : cases) {
    log_->Clear();
    auto s = set();
    TInspection2_struct* r = record(s.get());
    r->CompanyID = k.plant;
    r->PlantID = k.station;
    r->ShopID = k.shop;
    r->Machines->GetBuffer()->MachineID = k.machine;
    r->Machines->GetBuffer()->Points->GetBuffer()[0].PointNum = k.point;
    EXPECT_EQ(process_->Process(s.get()), S_FALSE) << k.event;
    EXPECT_EQ(count(k.event), 1u) << k.event;
    if (k.text) {
      EXPECT_EQ(textOf(k.event), k.text) << k.event;
    }
  }
  EXPECT_TRUE(param_->data.empty());
}

// A station of the plant named by the set is the parent of the machine shop. A station, plant,
// machine shop or machine whose text code is no number takes no set: it is passed over with a
// record of its path and code, and the sets of the others are still written.
TEST_F(XmlCollectorTest, ObjectsWhoseTextCodeIsNoNumber) {
  node(plant_, u"Station", CLSID_StationNode, CLSID_StationTemplate, u" 5 ");
  auto s = set();
  record(s.get())->PlantID = 5;
  EXPECT_EQ(process_->Process(s.get()), S_FALSE);
  EXPECT_EQ(textOf(967), u"\\\\Plants\\Plant\\Station\\  7");
  EXPECT_EQ(count(3470), 0u);
  // A station coded "abc" is passed over; the station 5 after it still takes its set.
  log_->Clear();
  node(plant_, u"Odd station", CLSID_StationNode, CLSID_StationTemplate, u"abc");
  const OBJID station6 = node(plant_, u"Station 6", CLSID_StationNode, CLSID_StationTemplate, u"6");
  const OBJID shop = node(station6, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, u"7");
  const OBJID machine = node(shop, u"Pump", CLSID_MachineNode, CLSID_MachineTemplate, u"300");
  const OBJID p1 = point(machine, u"P1", 1, 10);
  auto param = storage(p1, u"Velocity", CLSID_RetentionParam, CLSID_ParamTemplate);
  {
    ComPtr<IParamTemplate> t;
    param->templates[0]->QueryInterface(IID_IParamTemplate, t.put_void());
    t->GetPtr()->unit_type_id = 102;
  }
  record(s.get())->PlantID = 6;
  EXPECT_EQ(process_->Process(s.get()), S_FALSE);  // point 2 has no wave storage there
  EXPECT_EQ(count(3470), 1u);
  EXPECT_EQ(textOf(3470), u"\\\\Plants\\Plant\\Odd station \"abc\"");
  ASSERT_EQ(param->data.size(), 1u);
  EXPECT_EQ(param->scalar(0), 2.5f);
  // A set of the station that has no number: none takes it, nothing of it is stored.
  log_->Clear();
  param->data.clear();
  record(s.get())->PlantID = 0;
  EXPECT_EQ(process_->Process(s.get()), S_FALSE);
  EXPECT_EQ(count(966), 1u);
  EXPECT_TRUE(param->data.empty());
  EXPECT_TRUE(param_->data.empty());
}

// Plants, machine shops and machines by the numbers of their codes: "abc" is no set 0, a code
// past 32 bits is no number cut to 32 bits, "12A" is not machine 12; blanks around a number and
// its "+" are the number's.
TEST_F(XmlCollectorTest, NumbersOfPlantsShopsAndMachines) {
  struct Row {
    const char16_t* code;
    ULONG machine;  // the set's machine number
    bool stored;
  };
  const Row rows[] = {
      {u"abc", 0, false},   {u"", 0, false},    {u"4294967596", 300, false}, {u"12A", 12, false},
      {u"-300", 300, false}, {u" 301 ", 301, true}, {u"+302", 302, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(qx::toUtf8(r.code));
    log_->Clear();
    param_->data.clear();
    wave_->data.clear();
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(c_->OpenObject(&machine_, nullptr, IID_IDataStorage, unknown.put_void(), 0), S_OK);
    ComPtr<IDataStorage> ds;
    ASSERT_EQ(unknown->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IStructTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IStructTemplate, t.put_void()), S_OK);
    t->SetTextCode(r.code);
    auto s = set();
    record(s.get())->Machines->GetBuffer()->MachineID = static_cast<USHORT>(r.machine);
    EXPECT_EQ(process_->Process(s.get()), r.stored ? S_OK : S_FALSE);
    EXPECT_EQ(param_->data.size(), r.stored ? 1u : 0u);
    EXPECT_EQ(count(3470), r.stored ? 0u : 1u);
    if (!r.stored) {
      EXPECT_EQ(count(968), 1u);
      EXPECT_EQ(textOf(3470), u"\\\\Plants\\Plant\\Shop\\Pump \"" + std::u16string(r.code) + u"\"");
    }
  }
}

// An object that is no inspection set: the check is logged (601, 960) and its code returned; a
// point record written to an object that is no measurement point is refused.
TEST_F(XmlCollectorTest, BadArguments) {
  auto notASet = make<IIntArray>(CLSID_IntArray, IID_IIntArray);
  EXPECT_EQ(process_->Process(notASet.get()), E_NOINTERFACE);
  EXPECT_EQ(count(601), 1u);
  EXPECT_EQ(process_->Process(nullptr), E_INVALIDARG);
  TInspPoint_struct p{};
  EXPECT_EQ(self()->WritePointMeasurement2(machine_, &p, machine_, kTime), E_INVALIDARG);
  EXPECT_EQ(self()->WritePointMeasurement2(p1_, nullptr, machine_, kTime), E_INVALIDARG);
  // No value object: 961.
  EXPECT_EQ(self()->WritePointMeasurement2(p1_, &p, machine_, kTime), S_FALSE);
  EXPECT_EQ(count(961), 1u);
  // A value of no known kind: 962.
  auto odd = make<IIntArray>(CLSID_IntArray, IID_IIntArray);
  p.Item = odd.get();
  EXPECT_EQ(self()->WritePointMeasurement2(p1_, &p, machine_, kTime), S_FALSE);
  EXPECT_EQ(count(962), 1u);
}

TEST_F(XmlCollectorTest, MinimisingModeAndBusyContainerWriteNothing) {
  auto s = set();
  ComPtr<IContainerMode> mode;
  ASSERT_EQ(c_->QueryInterface(IID_PPV_ARGS(&mode)), S_OK);
  mode->setMode(2);
  EXPECT_EQ(process_->Process(s.get()), E_ABORT);
  EXPECT_EQ(count(4574), 1u);
  mode->setMode(0);
  c_->holdOperation(true);
  EXPECT_EQ(process_->Process(s.get()), E_PENDING);
  EXPECT_TRUE(param_->data.empty());
  EXPECT_TRUE(wave_->data.empty());
  // Without the lock (the non-blocking entry) the same set is written.
  EXPECT_EQ(self()->ProcessInspectionSet(record(s.get()), false), S_OK);
  EXPECT_EQ(param_->data.size(), 1u);
}

TEST_F(XmlCollectorTest, StorageSettingsMustAgree) {
  ComPtr<IWaveTemplate> w;
  wave_->templates[0]->QueryInterface(IID_IWaveTemplate, w.put_void());
  ComPtr<IParamTemplate> p;
  param_->templates[0]->QueryInterface(IID_IParamTemplate, p.put_void());
  p->GetPtr()->unit_type_id = 104;  // not convertible; the second storage of point 1 is not tried
  w->GetPtr()->samples_system = 4;
  auto s = set();
  EXPECT_EQ(process_->Process(s.get()), S_FALSE);
  EXPECT_EQ(count(964), 2u);
  EXPECT_TRUE(param_->data.empty());
  EXPECT_TRUE(paramB_->data.empty());
  EXPECT_TRUE(wave_->data.empty());
  // A waveform of unit 334 is skipped without a report.
  log_->Clear();
  w->GetPtr()->samples_system = 3;
  ComPtr<IInspWave> item;
  record(s.get())->Machines->GetBuffer()->Points->GetBuffer()[1].Item->QueryInterface(IID_PPV_ARGS(&item));
  item->GetData()->UnitTypeCode = 334;
  self()->ProcessInspectionSet(record(s.get()), false);
  EXPECT_EQ(count(964), 1u);  // the parameter only
  EXPECT_TRUE(wave_->data.empty());
}

// Units through matching and conversion, with the reference data's groups: a pair the groups and
// the mathematics library both take is stored converted; a pair the groups take but the library
// does not convert (m/s² and in/s², µm and in, Hz and °/s or rps), or one the groups do not take,
// matches no storage: that value is skipped with its mismatch record, and the set's waveform is
// stored all the same.
TEST_F(XmlCollectorTest, UnitPairsThroughMatchingAndConversion) {
  ASSERT_EQ(refData_->diff->Clear(), S_OK);
  const std::pair<EN_UNIT_GROUPS_tag, std::vector<ULONG>> groups[] = {
      {EN_UNIT_GROUP_Frequency, {201, 202, 203, 204, 205}},
      {EN_UNIT_GROUP_Acceleration, {101, 111, 121}},
      {EN_UNIT_GROUP_Velocity, {102, 112}},
      {EN_UNIT_GROUP_Proximity, {103, 113, 123}},
  };
  for (const auto& [group, units] : groups) {
    auto list = make<IIntArray>(CLSID_IntArray, IID_IIntArray);
    for (ULONG u : units) list->Add(u);
    ASSERT_EQ(refData_->diff->AddConvertableGroup(group, list.query<IDispatch>().get()), S_OK);
  }
  ComPtr<IParamTemplate> p;
  param_->templates[0]->QueryInterface(IID_IParamTemplate, p.put_void());
  struct Row {
    LONG value, storage;
    float in, stored;  // stored < 0: skipped
  };
  const Row rows[] = {
      {201, 202, 24.0f, 1440.0f},  // a tacho speed of 24 Hz into a storage in rpm
      {202, 201, 1440.0f, 24.0f},   {203, 202, 1500.0f, 1500.0f}, {201, 203, 2.0f, 120.0f},
      {111, 101, 0.5f, 4.903325f},  {101, 111, 9.80665f, 1.0f},   {112, 102, 10.0f, 254.0f},
      {113, 103, 100.0f, 2540.0f},  {102, 102, 3.0f, 3.0f},
      {121, 101, 1.0f, -1},         {101, 121, 1.0f, -1},         {123, 103, 1.0f, -1},
      {113, 123, 1.0f, -1},         {201, 204, 1.0f, -1},         {205, 202, 1.0f, -1},
      {102, 103, 1.0f, -1},         {202, 101, 1.0f, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.value << " -> " << r.storage);
    log_->Clear();
    param_->data.clear();
    wave_->data.clear();
    p->GetPtr()->unit_type_id = r.storage;
    auto s = set(r.in, r.value);
    const bool stored = r.stored >= 0;
    EXPECT_EQ(process_->Process(s.get()), stored ? S_OK : S_FALSE);
    ASSERT_EQ(param_->data.size(), stored ? 1u : 0u);
    if (stored) {
      EXPECT_FLOAT_EQ(param_->scalar(0), r.stored);
    }
    EXPECT_EQ(count(964), stored ? 0u : 1u);
    EXPECT_EQ(wave_->data.size(), 1u);  // the rest of the set
  }
}

// A waveform's high frequency agrees with its storage's within 0.01 Hz on either side: 0.009
// apart is the same setting, 0.011 apart another one (the set's item then finds no storage).
TEST_F(XmlCollectorTest, HighFrequencyAgreesWithinAHundredthOfAHertz) {
  ComPtr<IWaveTemplate> w;
  wave_->templates[0]->QueryInterface(IID_IWaveTemplate, w.put_void());
  w->GetPtr()->high_frequency_system = 100.0f;
  const struct {
    double apart;
    bool stored;
  } cases[] = {{0.009, true}, {-0.009, true}, {0.011, false}, {-0.011, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apart);
    param_->data.clear();
    wave_->data.clear();
    auto s = set();
    ComPtr<IInspWave> item;
    record(s.get())->Machines->GetBuffer()->Points->GetBuffer()[1].Item->QueryInterface(IID_PPV_ARGS(&item));
    item->GetData()->HighFreqSetting = static_cast<float>(100.0 + c.apart);
    EXPECT_EQ(process_->Process(s.get()), c.stored ? S_OK : S_FALSE);
    EXPECT_EQ(param_->data.size(), 1u);  // the parameter's storage agrees either way
    EXPECT_EQ(wave_->data.size(), c.stored ? 1u : 0u);
  }
}

// A relative band centred on a frequency in Hz (central type 2, as the export writes it) goes to
// the band storage centred on that frequency, never to one centred on an order.
TEST_F(XmlCollectorTest, HzCentredBandsAreStored) {
  ComPtr<IParamTemplate> t;
  auto band = hzBand(u"50", t);
  for (const char16_t* centre : {u"50", u"$50"}) {
    SCOPED_TRACE(qx::toUtf8(centre));
    t->SetBandCentralFrequency(centre);
    band->node->data.clear();
    auto s = set();
    addHzBandReading(s.get(), 50.0f, centre[0] == u'$' ? 1 : 0);
    const bool hz = centre[0] != u'$';
    EXPECT_EQ(process_->Process(s.get()), hz ? S_OK : S_FALSE);
    ASSERT_EQ(band->node->data.size(), hz ? 1u : 0u);
    if (hz) {
      EXPECT_EQ(band->node->scalar(0), 7.0f);
    }
  }
}

// A band storage centred on "50.5" (written with a point) takes the band of 50.5 Hz under a
// decimal-comma desktop locale: the centre was read as 50 and a stray ".", and nothing matched.
TEST_F(XmlCollectorTest, AnHzCentreKeepsItsPointUnderADecimalCommaLocale) {
  ComPtr<IParamTemplate> t;
  auto band = hzBand(u"50.5", t);
  const qx::test::CommaLocale comma;
  auto s = set();
  addHzBandReading(s.get(), 50.5f, 0);
  EXPECT_EQ(process_->Process(s.get()), S_OK);
  ASSERT_EQ(band->node->data.size(), 1u);
  EXPECT_EQ(band->node->scalar(0), 7.0f);
}

// A band of point 3 with a phase: the band storage of band type 2 (its tacho source the single
// child of tacho point 9) gets a "Phase" child, both values are stored.
TEST_F(XmlCollectorTest, BandWithPhase) {
  const OBJID p3 = point(machine_, u"P3", 3, 12);
  const OBJID tachoPoint = point(machine_, u"Tacho", 9, 12);
  const OBJID tacho = c_->add(tachoPoint, u"Speed", CLSID_RetentionParam);
  const OBJID bandId = c_->add(p3, u"Band", CLSID_CalcBand);
  auto band = qx::makeObject<BandNode>();
  auto t = make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
  PARAMREC_tag& r = *t->GetPtr();
  r.Attributes = SETTING_ATTR_measured;
  r.unit_type_id = 102;
  r.band_type_id = 2;
  r.band_low_range = -10;
  r.band_high_range = 100;
  t->SetBandCentralFrequency(u"$50");
  band->node->templates.push_back(t);
  // The band's second reference is its variable, bound to the tacho point's rotation frequency.
  const OBJID variableId = c_->add(machine_, u"N1", CLSID_ModelVariableNode);
  auto variable = qx::makeObject<Variable>();
  variable->targets = {tacho};
  c_->setInstance(variableId, static_cast<IDataEventHandler*>(variable.get()));
  band->tacho = variableId;
  c_->setInstance(bandId, static_cast<IDataStorage*>(band.get()));
  auto phase = qx::makeObject<Node>();
  c_->setOpener(CLSID_CalcPhase, [phase](const CREATEDATA_tag&, REFIID riid, void** ppv) {
    return static_cast<IDataStorage*>(phase.get())->QueryInterface(riid, ppv);
  });
  auto s = set();
  auto item = make<IInspBand>(CLSID_CInspBand, IID_IInspBand);
  TInspBand_struct& b = *item->GetData();
  b.UnitTypeCode = 102;
  b.ValueType = 1;
  b.FreqType = 3;
  b.TachoPointNum = 9;
  b.Fc = 50.004f;
  b.BandType = 2;
  b.Flow = 10;
  b.Fhigh = 100;
  b.Value = 7.0f;
  auto ph = make<IInspPhase>(CLSID_CInspPhase, IID_IInspPhase);
  ph->GetData()->Value = 45.0f;
  b.Phase = ph.detach();
  TInspPoint_struct p{};
  p.PointNum = 3;
  p.DirCode = 12;
  p.Time = record(s.get())->Machines->GetBuffer()->StartTimeLocal;
  p.Item = item.detach();
  record(s.get())->Machines->GetBuffer()->Points->Add(&p);
  EXPECT_EQ(process_->Process(s.get()), S_OK);
  ASSERT_EQ(band->node->data.size(), 1u);
  EXPECT_EQ(band->node->scalar(0), 7.0f);
  ASSERT_EQ(phase->data.size(), 1u);
  EXPECT_EQ(phase->scalar(0), 45.0f);
  qx::ObjInfoHolder kids;
  ASSERT_EQ(c_->FindSubChildren(&bandId, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_NAME, kids.get()), S_OK);
  ASSERT_EQ(kids->nCount, 1u);
  // Another tacho source: the band agrees with no storage.
  log_->Clear();
  variable->targets = {tachoPoint};
  p.Time.dwLowDateTime += 1;
  p.Item->AddRef();  // the first set holds its own reference
  auto s2 = set();
  record(s2.get())->Machines->GetBuffer()->Points->Add(&p);
  EXPECT_EQ(process_->Process(s2.get()), S_FALSE);
  EXPECT_NE(textOf(964).find(u"P3[Band] Unit=102, central_freq_type=3, wTachoPointNum=9"), std::u16string::npos);
  // A variable bound to nothing: the band has no tacho source and agrees with no storage.
  variable->targets.clear();
  log_->Clear();
  p.Time.dwLowDateTime += 1;
  p.Item->AddRef();
  auto s3 = set();
  record(s3.get())->Machines->GetBuffer()->Points->Add(&p);
  EXPECT_EQ(process_->Process(s3.get()), S_FALSE);
  EXPECT_EQ(count(964), 1u);
  EXPECT_EQ(band->node->data.size(), 1u);
}

// Progress of two machines with four points each; the second call while one runs is refused.
TEST_F(XmlCollectorTest, ProgressAndOneSetAtATime) {
  const OBJID fan = node(shop_, u"Fan", CLSID_MachineNode, CLSID_MachineTemplate, u"301");
  auto velocity = [&](const OBJID& p) {
    ComPtr<IParamTemplate> t;
    storage(p, u"V", CLSID_RetentionParam, CLSID_ParamTemplate)->templates[0]->QueryInterface(IID_PPV_ARGS(&t));
    t->GetPtr()->unit_type_id = 102;
  };
  for (LONG k = 1; k <= 4; ++k) velocity(point(fan, u"F", k, 10));
  for (LONG k = 3; k <= 4; ++k) velocity(point(machine_, u"M", k, 10));
  auto s = set();
  TInspection2_struct* r = record(s.get());
  TInspMachine_struct& first = r->Machines->GetBuffer()[0];
  // Four parameters for each machine.
  auto points = [&](USHORT base) {
    auto a = make<IInspPointArray>(CLSID_CInspPointArray, IID_IInspPointArray);
    for (USHORT k = 1; k <= 4; ++k) {
      TInspPoint_struct p{};
      p.PointNum = k;
      p.DirCode = 10;
      p.Time = {static_cast<DWORD>(kTime + base), static_cast<DWORD>(kTime >> 32)};
      auto item = make<IInspParam>(CLSID_CInspParam, IID_IInspParam);
      item->GetData()->UnitTypeCode = 102;
      p.Item = item.detach();
      a->Add(&p);
    }
    return a;
  };
  first.Points->Release();
  first.Points = points(0).detach();
  TInspMachine_struct second = first;
  second.MachineID = 301;
  second.InspectionStatus->AddRef();
  second.ConnectionStatus->AddRef();
  second.regime->AddRef();
  second.Points = points(1).detach();
  r->Machines->Add(&second);
  // The pump has no point 2 in direction 10 (969).
  EXPECT_EQ(process_->Process(s.get()), S_FALSE);
  EXPECT_EQ(count(969), 1u);
  EXPECT_EQ(progress_->values, (std::vector<DWORD>{12, 37, 50, 62, 75, 87, 100}));
  // Re-entering from inside a storage's write: refused while the set is being written.
  struct Reenter final : qx::ComObject<Reenter, IEventHandler> {
    IProcessInspectionData* process = nullptr;
    IUnknown* set = nullptr;
    HRESULT answer = S_OK;
    HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override {
      if (answer == S_OK) answer = process->Process(set);
      return S_OK;
    }
    HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  };
  auto again = qx::makeObject<Reenter>();
  again->process = process_.get();
  auto other = set();
  again->set = other.get();
  ASSERT_EQ(self()->Advise(again.get(), nullptr), S_OK);
  EXPECT_TRUE(SUCCEEDED(process_->Process(other.get())));
  EXPECT_EQ(again->answer, E_PENDING);
}

// Spectra: the envelope storage compares the filter settings, the plain one ignores them; the
// lines go under the spectrum member.
TEST_F(XmlCollectorTest, SpectrumMatching) {
  const OBJID p4 = point(machine_, u"P4", 4, 12);
  const OBJID p5 = point(machine_, u"P5", 5, 12);
  auto envelope = storage(p4, u"Envelope", CLSID_RetentionEnvSpectrum, CLSID_SpectrumTemplate);
  auto plain = storage(p5, u"Spectrum", CLSID_RetentionSpectrum, CLSID_SpectrumTemplate);
  for (Node* n : {envelope.get(), plain.get()}) {
    ComPtr<ISpectrumTemplate> t;
    n->templates[0]->QueryInterface(IID_PPV_ARGS(&t));
    SPECTRUMREC_tag& r = *t->GetPtr();
    r.unit_type_id = 102;
    r.spectrum_type_id = 1;
    r.high_frequency_system = 500;
    r.low_frequency_system = 0;
    r.lines_system = 2;
    r.window_type_id = 3;
    r.is_envelope = n == envelope.get() ? 1 : 0;
    r.filter_center_frequency = 1000;
    r.filter_passband_setup_id = 2;
    r.filter_passband = 100;
  }
  struct Case {
    USHORT point;
    ULONG envelope;
    float passband;
    bool stored;
  } cases[] = {{4, 1, 100.005f, true}, {4, 1, 101.0f, false}, {5, 0, 7.0f, true}, {5, 1, 100.0f, false}};
  DWORD tick = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.point);
    auto s = set();
    auto item = make<IInspSpectrum>(CLSID_CInspSpectrum, IID_IInspSpectrum);
    TInspSpectrum_struct& sp = *item->GetData();
    sp.UnitTypeCode = 102;
    sp.SpectrumType = 1;
    sp.HighFreqSetting = 500;
    sp.LowFreqSetting = 0;
    sp.LineCountSetting = 2;
    sp.WindowType = 3;
    sp.IsEnvelope = k.envelope;
    sp.FilterCenterFreq = 1000;
    sp.FilterPassbandSetup = 2;
    sp.FilterPassband = k.passband;
    auto lines = make<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
    lines->Alloc(2);
    lines->Ary()[0] = 0.25f;
    lines->Ary()[1] = 0.5f;
    sp.Lines = lines.detach();
    TInspPoint_struct p{};
    p.PointNum = k.point;
    p.DirCode = 12;
    p.Time = {static_cast<DWORD>(kTime) + ++tick, static_cast<DWORD>(kTime >> 32)};
    p.Item = item.detach();
    auto* points = record(s.get())->Machines->GetBuffer()->Points;
    points->Alloc(0);
    points->Add(&p);
    Node* target = k.point == 4 ? envelope.get() : plain.get();
    const size_t before = target->data.size();
    EXPECT_EQ(self()->ProcessInspectionSet(record(s.get()), false), k.stored ? S_OK : S_FALSE);
    ASSERT_EQ(target->data.size(), before + (k.stored ? 1 : 0));
    if (k.stored) {
      EXPECT_EQ(target->floats(before, IID_IDbSpectrumData), (std::vector<float>{0.25f, 0.5f}));
    }
  }
}

// ---- inspection files ----

class XmlImportTest : public XmlCollectorTest {
 protected:
  void SetUp() override {
    XmlCollectorTest::SetUp();
    tmp_ = std::filesystem::path(::testing::TempDir()) / ("xmlimport-" + std::to_string(::getpid()));
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_ / "work");
    const char* env = std::getenv("TMPDIR");
    hadTmp_ = env != nullptr;
    if (env) savedTmp_ = env;
    ::setenv("TMPDIR", (tmp_ / "work").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      ::setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
    XmlCollectorTest::TearDown();
  }
  bool hadTmp_ = false;
  std::string savedTmp_;
  // The set saved by the formatter: the path of the file.
  std::filesystem::path save(bool zip) {
    auto f = make<IHubx2_InspectionFormatter2>(CLSID_CInspectionFormatter2, IID_IHubx2_InspectionFormatter2);
    auto s = set();
    const std::filesystem::path base = tmp_ / "insp";
    EXPECT_EQ(f->Save(record(s.get()), base.u16string().c_str(), zip), S_OK);
    return base.string() + (zip ? ".zip" : ".dat");
  }
  ComPtr<IFileTransferSync> source(const std::filesystem::path& file) {
    auto t = make<IFileTransferSync>(CLSID_FileTransferSync, IID_IFileTransferSync);
    EXPECT_EQ(t->Configure(FILETRANSFER_MODE_READ, file.u16string().c_str()), S_OK);
    return t;
  }
  bool workEmpty() { return std::filesystem::is_empty(tmp_ / "work"); }
  std::filesystem::path tmp_;
};

// A source handing out a file in blocks of `factor` times the count asked (a faulty peer when
// above 1), the last one marked.
class OversizedSource final : public qx::ComObject<OversizedSource, IFileTransferSync> {
 public:
  HRESULT Configure(LONG, const OLECHAR*) override { return S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG, const BYTE*, LONG) override { return E_NOTIMPL; }
  HRESULT ReadChunk(ULONG* pcb, BYTE** ppData, LONG* pProgress) override {
    const size_t n = std::min<size_t>(size_t{*pcb} * factor, bytes.size() - at);
    *ppData = static_cast<BYTE*>(CoTaskMemAlloc(n ? n : 1));
    std::memcpy(*ppData, bytes.data() + at, n);
    at += n;
    *pcb = static_cast<ULONG>(n);
    *pProgress = at == bytes.size() ? -1 : 50;
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }
  std::vector<BYTE> bytes;
  size_t at = 0, factor = 1;
};

TEST_F(XmlImportTest, RawAndZippedFilesAreWritten) {
  ComPtr<IInspectionImport> blocking;
  ComPtr<INonBlockedInspectionImport> plain;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&blocking)), S_OK);
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&plain)), S_OK);
  const auto dat = save(false);
  EXPECT_EQ(blocking->Import(source(dat).get(), 9, u"insp.dat"), S_OK);
  EXPECT_TRUE(workEmpty());
  ASSERT_EQ(param_->data.size(), 1u);
  EXPECT_EQ(param_->scalar(0), 2.5f);
  EXPECT_EQ(c_->operationsBegun(), 1);
  // One block: progress 0, then 100, then the values.
  EXPECT_EQ(progress_->values.front(), 0u);
  EXPECT_EQ(progress_->values[1], 100u);
  param_->data.clear();
  wave_->data.clear();
  const auto zip = save(true);
  EXPECT_EQ(plain->ImportFile(source(zip).get(), 9, u"insp.zip"), S_OK);
  EXPECT_TRUE(workEmpty());
  EXPECT_EQ(param_->data.size(), 1u);
  EXPECT_EQ(wave_->data.size(), 1u);
  EXPECT_EQ(c_->operationsBegun(), 1);  // the non-blocking import takes no operation
}

// A source that hands out more than the block asked is refused as a faulty peer (its bytes were
// cut to the block, and the file then looked corrupt), as is one handing out nothing short of the
// end (asked again without end); nothing is written or left behind.
TEST_F(XmlImportTest, ASourceGivingMoreThanAskedIsRefused) {
  ComPtr<INonBlockedInspectionImport> imp;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&imp)), S_OK);
  auto s = set();
  ComPtr<IInspWave> wave;
  ASSERT_EQ(record(s.get())->Machines->GetBuffer()->Points->GetBuffer()[1].Item->QueryInterface(IID_PPV_ARGS(&wave)),
            S_OK);
  auto many = make<IWordArray>(CLSID_WordArray, IID_IWordArray);
  ASSERT_EQ(many->Alloc(6000), S_OK);  // a file of more than a block
  wave->GetData()->Values->Release();
  wave->GetData()->Values = many.detach();
  auto f = make<IHubx2_InspectionFormatter2>(CLSID_CInspectionFormatter2, IID_IHubx2_InspectionFormatter2);
  ASSERT_EQ(f->Save(record(s.get()), (tmp_ / "big").u16string().c_str(), FALSE), S_OK);
  std::ifstream in(tmp_ / "big.dat", std::ios::binary);
  const std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(bytes.size(), 8192u);
  for (const size_t factor : {1, 2, 0}) {
    SCOPED_TRACE(factor);
    auto source = qx::makeObject<OversizedSource>();
    source->bytes = bytes;
    source->factor = factor;
    const HRESULT hr = imp->ImportFile(source.get(), 8, u"big.dat");
    if (factor == 1) {
      EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    } else {
      EXPECT_EQ(hr, E_UNEXPECTED);
    }
    EXPECT_EQ(param_->data.size(), factor == 1 ? 1u : 0u);
    EXPECT_TRUE(workEmpty());
    param_->data.clear();
  }
}

TEST_F(XmlImportTest, BadFilesAndNamesLeaveNothing) {
  ComPtr<IInspectionImport> imp;
  ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&imp)), S_OK);
  { std::ofstream(tmp_ / "bad.dat", std::ios::binary) << "BREM-2 this is not an inspection"; }
  const HRESULT hr = imp->Import(source(tmp_ / "bad.dat").get(), 8, u"bad.dat");
  EXPECT_TRUE(FAILED(hr));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  BSTR d = nullptr;
  info->GetDescription(&d);
  EXPECT_FALSE(std::u16string(d ? d : u"").empty());
  SysFreeString(d);
  EXPECT_TRUE(workEmpty());
  for (const char16_t* name : {u"../x.dat", u"a/b.dat", u"/x.zip", u"..", u"a\\b.dat"}) {
    const auto len = static_cast<DWORD>(std::char_traits<char16_t>::length(name) + 1);
    EXPECT_EQ(imp->Import(source(save(false)).get(), len, name), E_INVALIDARG) << qx::toUtf8(name);
  }
  EXPECT_TRUE(workEmpty());
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "x.dat"));
  // A name longer than the path allows.
  const std::u16string longName(250, u'n');
  EXPECT_EQ(imp->Import(source(save(false)).get(), 251, longName.c_str()), static_cast<HRESULT>(0x8007006Fu));
  EXPECT_TRUE(workEmpty());
  EXPECT_TRUE(param_->data.empty());
}

}  // namespace
