// The exchange collector's walk of an inspection set, on sets made of arbitrary bytes, against a
// container of one plant (number 12), its machine shop 7 and machines 300 and 301 whose points hold
// parameter, waveform, band (one with its variable bound to a tacho point's rotation frequency) and
// spectrum storages. The bytes give the header's numbers, offset and names (up to their whole
// fields, without terminator), then the machines, their points (numbers, directions, texts,
// times) and each point's value: none, a parameter, a waveform of either layout (raw or float
// samples, sync marks), a band with or without phase, a spectrum, or an object of no value kind.
// The walk answers S_OK, S_FALSE or a failure; it never changes the set; every event text is
// bounded; no storage receives more values than the set holds.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <vector>

#include "ZeltDict_DomainObjects/units.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "collectorpoints.h"  // qxcontsup's route points of a collector
#include "multievent.h"       // and its event source part
#include "core/server.h"      // ZeltDict_DomainObjects' class table
#include "objects.h"      // ZeltValueObjects' class table
#include "qx/com.h"
#include "qx/comobject.h"
#include "inspfakes.h"
#include "qx/fakes/container.h"
#include "qx/fakes/machineevent.h"
#include "qx/fakes/objects.h"
#include "qx/fuzzseeds.h"
#include "qx/server.h"
#include "parts/dataparts.h"  // qxdatcls' part creators
#include "qxbasecf/classdll.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/refcollection.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxframework.h"
#include "qxfw/unknown.h"
#include "qxplatform.h"
#include "surveyserial.h"
#include "table/classtable.h"  // qxdatcls' class table
#include "xmlcollector.h"

namespace {

using qx::ComPtr;
using qxcollectors_test::OneRow;
using qxcollectors_test::RefData;
using qxcollectors_test::Variable;

// Traps when creation fails and also when it succeeds with a null pointer, so callers use the
// result unchecked. It finds the classes that World's constructor registers, so nothing may call
// it before that registration is done.
template <class I>
ComPtr<I> make(const CLSID& clsid, REFIID riid) {
  ComPtr<I> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, p.put_void())) || !p) __builtin_trap();
  return p;
}

// What OpenTrend answers when no held time matches. The cast is needed because the literal does
// not fit a signed 32-bit HRESULT; with its top bit set the value counts as a failure.
constexpr HRESULT kNoTrendData = static_cast<HRESULT>(0x80040002u);

// A storage: its templates, the value sets put into it; a time it holds answers the archive read
// with one row.
class Node final : public qx::ComObject<Node, IDataStorage, ITrendStorage, IObjectRefCollectionInit> {
 public:
  std::vector<ComPtr<IUnknown>> templates;
  // One entry for each accepted PutData, as a 64-bit FILETIME. Equal times are kept twice, so the
  // size is the number of values written and not of distinct times.
  std::vector<LONGLONG> times;
  OBJID tacho = INVALID_OBJID;  // a band's variable, its second reference
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  // Keeps only the value's time and drops the value itself. A null object, or one without
  // IDataAttr, is refused before anything is added, so refused values do not enter the final
  // count.
  HRESULT PutData(IUnknown* pData, DWORD) override {
    ComPtr<IDataAttr> a;
    if (!pData || FAILED(pData->QueryInterface(IID_IDataAttr, a.put_void()))) return E_INVALIDARG;
    DATAATTR_tag t{};
    a->GetAttr(&t);
    // The high half is widened to unsigned 64 bits before the shift; shifting it as a DWORD by 32
    // would be undefined. High 1 and low 5 give 0x100000005.
    times.push_back(static_cast<LONGLONG>((static_cast<ULONGLONG>(t.time.dwHighDateTime) << 32) | t.time.dwLowDateTime));
    return S_OK;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // The first template that supports the interface wins, so the order of the vector matters if
    // two of them support the same one. A point's node holds two templates, a numbered node or a
    // storage one.
    for (auto& t : templates)
      if (SUCCEEDED(t->QueryInterface(riid, ppv))) return S_OK;
    return E_NOINTERFACE;
  }
  HRESULT OpenTrend(LPCWSTR, IUnknown* pFilter, DWORD, REFIID riid, void** ppv) override;
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Detach() override { return E_NOTIMPL; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* p) override {
    *p = {};
    // Without a variable the answer is still S_OK, with the zeroed structure: no ids and a count
    // of 0.
    if (tacho == INVALID_OBJID) return S_OK;
    // Allocated with CoTaskMemAlloc because the array passes to the caller, who frees it. The
    // variable goes into the second slot, and the first is filled with INVALID_OBJID to keep that
    // position.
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
  // A missing filter or one of another kind is an error of the call, reported differently from a
  // time that is not held.
  if (!pFilter || FAILED(pFilter->QueryInterface(IID_ITimeTrendFilter, f.put_void()))) return E_INVALIDARG;
  FILETIME ft{};
  // Only the filter's begin time is looked at. It must equal a held time to the last 100 ns unit;
  // a range that merely contains a held time finds nothing.
  f->GetBeginTime(&ft);
  const auto t = static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  for (LONGLONG held : times)
    if (held == t) return qx::makeObject<OneRow>()->QueryInterface(riid, ppv);
  return kNoTrendData;
}

// The container object's handler of data events: a reference collection of its own kind.
class DataEventHandler final : public TObjectRefCollection {
 public:
  explicit DataEventHandler(IUnknown* pUnkOuter) : TObjectRefCollection(pUnkOuter, true) {}
};

// Registers each entry by itself, as a table of length one. Entries without a class id, or whose
// class object cannot be had, are passed over silently; a class missing because of that shows up
// later as a trap in make.
void registerTable(const tagFactoryData* table, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!table[i].pClsid) continue;
    ComPtr<IUnknown> factory;
    if (FAILED(qx::fw::GetClassObject(table + i, 1, *table[i].pClsid, IID_IUnknown, factory.put_void()))) continue;
    DWORD cookie = 0;
    // The cookie is dropped because nothing is revoked: the registrations serve all inputs of the
    // process.
    CoRegisterClassObject(*table[i].pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// The container, its tree and the exchange collector in it, made once.
struct World {
  // The two modules are declared first and so destroyed last, after the container and the objects
  // below that may come from their classes.
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule domain{zdo::serverClasses(), zdo::serverInfo()};
  IBaseClassDll* dll = nullptr;
  ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  ComPtr<qx::fakes::FakeEventLog> log = qx::fakes::FakeEventLog::create();
  ComPtr<RefData> refData = qx::makeObject<RefData>();
  // The nodes made by storage(), which are the ones whose writes are cleared and counted for each
  // input. The nodes of plants, shops, machines and points are not listed here, nor is the phase
  // node.
  std::vector<ComPtr<Node>> storages;
  // One node answers for every CalcPhase object opened, so the phases of all bands gather here,
  // apart from the values in storages.
  ComPtr<Node> phase = qx::makeObject<Node>();
  ComPtr<Variable> variable = qx::makeObject<Variable>();
  ComPtr<IUnknownContainerObject> object;
  ComPtr<IProcessInspectionData> process;

  World() {
    // Class registration comes before the rest of the constructor, since the make calls that build
    // the unit group and the tree's templates go through CoCreateInstance.
    for (qx::ServerModule* m : {&values, &domain})
      for (const qx::ServerClass& k : m->classes()) {
        ComPtr<IUnknown> factory;
        m->getClassObject(*k.clsid, IID_IUnknown, factory.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*k.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    zvo::registerValueObjectClasses();
    qxdatcls::installPartCreators();
    qxdatcls::listValueObjectClasses();
    size_t n = 0;
    const tagFactoryData* datcls = qxdatcls::servedClassTable(&n);
    registerTable(datcls, n);
    const auto survey = survey::classTable();
    registerTable(survey.data(), survey.size());
    // The parts that every container object and collector aggregates.
    static const tagFactoryData parts[] = {
        {&CLSID_CollectorRoutePoints, &CreateFrameworkObject<qxcontsup::TCollectorRoutePoints>, u"CollectorRoutePoints",
         nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
        {&CLSID_MultiEventSource, &CreateFrameworkObject<qxcontsup::TMultiEventSource>, u"MultiEventSource", nullptr,
         u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
        {&CLSID_DataEventHandler, &CreateFrameworkObject<DataEventHandler>, u"DataEventHandler", nullptr, u"Both",
         {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}};
    registerTable(parts, std::size(parts));
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_DBMachineEvent, qx::makeObject<qx::fakes::FakeEventFactory>().get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);

    dll = IBaseClassDll_Create(nullptr, qxcollectors::g_classTable, 0);
    if (!dll) __builtin_trap();
    c->setSystemObject(CLSID_EventLog, log.get());
    refData->diff = make<IZeltDict_SystemOfUnitsDiff>(CLSID_SystemOfUnitsDiff, IID_IZeltDict_SystemOfUnitsDiff);
    // Units 102 and 112 form one convertible group under vibration. The templates below ask for
    // 102, so a record in 112 differs in unit but belongs to the group, while 334 or 0 from unit()
    // lies outside it.
    auto group = make<IIntArray>(CLSID_IntArray, IID_IIntArray);
    group->Add(102);
    group->Add(112);
    refData->diff->AddConvertableGroup(EN_UNIT_GROUP_Vibration, group.query<IDispatch>().get());
    c->setGlobal(CLSID_RefData, static_cast<IQX_SystemOfUnits*>(refData.get()));
    ComPtr<IClassObjectFactory> f;
    if (FAILED(dll->GetClassObject(CLSID_XMLConverter, IID_PPV_ARGS(&f)))) __builtin_trap();
    // The lambda copies f, so the class factory stays alive as long as the container keeps the
    // opener.
    c->setOpener(CLSID_XMLConverter,
                 [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    // A local copy lets the lambda hold its own reference to the node instead of capturing this.
    ComPtr<Node> phaseNode = phase;
    c->setOpener(CLSID_CalcPhase, [phaseNode](const CREATEDATA_tag&, REFIID riid, void** ppv) {
      return static_cast<IDataStorage*>(phaseNode.get())->QueryInterface(riid, ppv);
    });

    const OBJID plants = c->add(c->root(), u"Plants", CLSID_PlantRootNode);
    const OBJID plant = numbered(plants, u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, u"12");
    const OBJID shop = numbered(plant, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, u"7");
    const OBJID pump = numbered(shop, u"Pump", CLSID_MachineNode, CLSID_MachineTemplate, u"300");
    // The fan gets one point with the same number and direction as the pump's P1, so only the
    // machine number tells their records apart. The pump has that pair twice, which makes a lookup
    // by number and direction ambiguous there.
    const OBJID fan = numbered(shop, u"Fan", CLSID_MachineNode, CLSID_MachineTemplate, u"301");
    // Points 1 (twice) to 7 of the pump; point 1 of the fan.
    for (const OBJID& p : {point(pump, u"P1", 1, 10), point(pump, u"P1 again", 1, 10), point(fan, u"F1", 1, 10)})
      storage(p, u"Velocity", CLSID_RetentionParam, CLSID_ParamTemplate)
          .query<IParamTemplate>()
          ->GetPtr()
          ->unit_type_id = 102;
    {
      auto t = storage(point(pump, u"P2", 2, 11), u"Wave", CLSID_RetentionWave, CLSID_WaveTemplate)
                   .query<IWaveTemplate>();
      WAVEREC_tag& r = *t->GetPtr();
      // These settings are what the first choices in waveSettings are modelled on: 102, about
      // 1000, 4 samples, average type 1. Changing one here without the other turns the first
      // seed's waveform into a mismatch.
      r.unit_type_id = 102, r.high_frequency_system = 1000, r.samples_system = 4, r.average_type_id = 1;
      r.average_attenuation = 0.5f, r.average_number = 4, r.average_sync_type_id = 0;
    }
    const OBJID tachoPoint = point(pump, u"Tacho", 4, 12);
    // Only a tree entry: no node is set for it and it is not in storages, so it serves as the
    // variable's target and takes no part in the count.
    const OBJID speed = c->add(tachoPoint, u"Speed", CLSID_RetentionParam);
    // The model's variable N1 takes the rotation frequency; the relative band refers to it.
    const OBJID n1 = c->add(pump, u"N1", CLSID_ModelVariableNode);
    variable->targets = {speed};
    c->setInstance(n1, static_cast<IDataEventHandler*>(variable.get()));
    // Builds a measured band storage in unit 102 with the range -10 to 100. The source becomes the
    // node's tacho and comes back as the second reference from GetData; INVALID_OBJID gives a band
    // without a variable.
    auto band = [&](const OBJID& p, LONG type, const char16_t* centre, const OBJID& source) {
      auto t = storage(p, u"Band", CLSID_CalcBand, CLSID_ParamTemplate, source).query<IParamTemplate>();
      PARAMREC_tag& r = *t->GetPtr();
      r.Attributes = SETTING_ATTR_measured;
      r.unit_type_id = 102, r.band_type_id = type, r.band_low_range = -10, r.band_high_range = 100;
      t->SetBandCentralFrequency(centre);
    };
    band(point(pump, u"P3", 3, 12), 2, u"$50", n1);
    band(point(pump, u"P7", 7, 10), 1, u"", INVALID_OBJID);
    // P5 and P6 get the same settings, filter values included, and differ only in storage class
    // and envelope flag. A spectrum record's IsEnvelope bit therefore decides which of the two it
    // resembles.
    for (auto [name, number, envelope] : {std::tuple{u"P5", 5, 0}, std::tuple{u"P6", 6, 1}}) {
      auto t = storage(point(pump, name, number, 10), u"Spectrum",
                       envelope ? CLSID_RetentionEnvSpectrum : CLSID_RetentionSpectrum, CLSID_SpectrumTemplate)
                   .query<ISpectrumTemplate>();
      SPECTRUMREC_tag& r = *t->GetPtr();
      r.unit_type_id = 102, r.spectrum_type_id = 1, r.high_frequency_system = 1000, r.low_frequency_system = 0;
      r.lines_system = 4, r.window_type_id = 1, r.is_envelope = envelope;
      r.filter_center_frequency = 500, r.filter_passband_setup_id = 1, r.filter_passband = 100;
    }

    const OBJID xml = c->add(c->root(), u"XML", CLSID_XMLConverter);
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c->setStorage(xml, kind, qx::fakes::FakeStorage::create().get());
    // Both pointers belong to the same collector object, opened once and kept, so all inputs run
    // through one instance and whatever state it holds carries over.
    if (FAILED(c->OpenObject(&xml, nullptr, IID_IUnknownContainerObject, object.put_void(), F_OPEN_CREATE)) ||
        FAILED(object->QueryInterface(IID_PPV_ARGS(&process))))
      __builtin_trap();
  }

  OBJID numbered(const OBJID& parent, const char16_t* name, const CLSID& cls, const CLSID& tmpl,
                 const char16_t* code) {
    const OBJID id = c->add(parent, name, cls);
    // The node's single template carries the number as text, for example "300", whereas the
    // records carry it as an integer.
    auto n = qx::makeObject<Node>();
    auto t = make<IStructTemplate>(tmpl, IID_IStructTemplate);
    t->SetTextCode(code);
    t->SetName(name);
    n->templates.push_back(t);
    c->setInstance(id, static_cast<IDataStorage*>(n.get()));
    return id;
  }
  OBJID point(const OBJID& machine, const char16_t* name, LONG number, LONG direction) {
    const OBJID id = c->add(machine, name, CLSID_PointNode);
    auto n = qx::makeObject<Node>();
    // The point's number and its direction sit in two different templates of one node; a reader
    // gets each by asking GetDataTemplate for its interface.
    auto link = make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
    link->GetPtr()->point_number = number;
    auto pt = make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    pt->GetPtr()->direction_type_id = direction;
    n->templates = {link, pt};
    c->setInstance(id, static_cast<IDataStorage*>(n.get()));
    return id;
  }
  // A storage of the class under the point; its template.
  ComPtr<IUnknown> storage(const OBJID& point, const char16_t* name, const CLSID& cls, const CLSID& tmpl,
                           const OBJID& tacho = INVALID_OBJID) {
    const OBJID id = c->add(point, name, cls);
    auto n = qx::makeObject<Node>();
    n->templates.push_back(make<IUnknown>(tmpl, IID_IUnknown));
    n->tacho = tacho;
    c->setInstance(id, static_cast<IDataStorage*>(n.get()));
    // Listing the node here is what makes its writes count. A storage added to the tree in another
    // way would escape both the clearing and the check.
    storages.push_back(n);
    // The returned pointer shares the template object with the node, so callers fill in the
    // settings after this returns and the node serves the changed template.
    return n->templates.back();
  }
};

World& world() {
  // Built on the first call and reused, since registering classes and building the tree for each
  // input would be slow. Anything an input leaves behind must therefore be cleared by the test
  // function.
  static World w;
  return w;
}

// Reads the input in order; zeros once it is used up.
struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  // Because reading past the end gives zeros, every input yields a complete set. An empty one
  // gives company and plant 12, shop 7, empty names and an empty machine array.
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t dword() { return static_cast<uint32_t>(word() | static_cast<uint32_t>(word()) << 16); }
  // Any bit pattern can come out, NaN and infinities included. This is why snapshot compares
  // bytes: a NaN compared as a float would differ from itself.
  float real() {
    const uint32_t v = dword();
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }
  // A text field: n characters (up to the whole field, then without terminator).
  void text(WCHAR* field, size_t capacity) {
    // The remainder makes the full capacity reachable: with 16, a byte of 16 fills the field and
    // 17 gives an empty text. With 255 the byte is the length itself.
    const size_t n = byte() % (capacity + 1);
    // Setting the lowest bit keeps a zero character out of the text, so its length is exactly n.
    // It also alters even characters: 0x0050 is stored as 0x0051.
    for (size_t i = 0; i < n; ++i) field[i] = static_cast<WCHAR>(word() | 1);
  }
  template <class T>
  T pick(std::initializer_list<T> choices) {
    // Small bytes select a listed choice and larger ones stand for themselves, so likely matches
    // stay easy to hit. In unit(), 0 gives 102, 1 gives 112, and 200 gives 200.
    const uint8_t b = byte();
    return b < choices.size() ? choices.begin()[b] : static_cast<T>(b);
  }
};

ULONG unit(Reader& in) { return in.pick<ULONG>({102, 112, 334, 0}); }

// Samples as raw 16-bit words or floats, at most 8.
IUnknown* samples(Reader& in) {
  // From 0 to 8 samples, read independently of SamplesSetting, so the count may disagree with the
  // setting. The next byte picks the layout: odd for raw words, even for floats.
  const size_t n = in.byte() % 9;
  if (in.byte() & 1) {
    auto w = make<IWordArray>(CLSID_WordArray, IID_IWordArray);
    w->Alloc(static_cast<DWORD>(n));
    for (size_t i = 0; i < n; ++i) w->Ary()[i] = in.word();
    return w.detach();
  }
  auto f = make<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
  f->Alloc(static_cast<DWORD>(n));
  for (size_t i = 0; i < n; ++i) f->Ary()[i] = in.real();
  return f.detach();
}

IInspSyncArray* syncMarks(Reader& in) {
  const size_t entries = in.byte() % 4;
  // No entries means a null pointer rather than an empty array, so records without sync marks
  // occur as well.
  if (!entries) return nullptr;
  auto sync = make<IInspSyncArray>(CLSID_CInspSyncArray, IID_IInspSyncArray);
  for (size_t i = 0; i < entries; ++i) {
    // Braces evaluate their elements from left to right, so the byte is taken before the dword, as
    // the seed writes them. Passing the same reads as function arguments would leave the order
    // open.
    TInspSyncWave2_struct e{in.byte(), 1, in.dword(), nullptr};
    const size_t marks = in.byte() % 4;
    if (marks) {
      auto a = make<IIntArray>(CLSID_IntArray, IID_IIntArray);
      for (size_t k = 0; k < marks; ++k) a->Add(static_cast<LONG>(in.dword()));
      e.Numbers = a.detach();
    }
    sync->Add(&e);
  }
  return sync.detach();
}

template <class W>
void waveSettings(Reader& in, W& w) {
  w.UnitTypeCode = unit(in);
  // The two choices lie 0.004 and 0.02 away from the template's 1000, so the comparison of
  // settings meets both a small and a larger difference. The attenuations 0.5 and 0.52 do the
  // same.
  w.HighFreqSetting = in.pick<float>({1000.004f, 1000.02f});
  // The type is taken from the field because one template fills both waveform layouts,
  // TInspWave_struct and TInspWave2_struct.
  w.SamplesSetting = in.pick<decltype(w.SamplesSetting)>({4, 5});
  w.AverageType = in.pick<ULONG>({1, 2});
  w.AverageNumber = in.pick<USHORT>({4, 3});
  w.AverageAttenuation = in.pick<float>({0.5f, 0.52f});
  w.AverageSyncType = in.pick<ULONG>({0, 1});
  w.Scale = in.real();
  w.Offset = in.real();
  w.Values = samples(in);
  w.Sync = syncMarks(in);
}

// The value of a point record: none, or an object of one of the value kinds, or of none.
IUnknown* value(Reader& in) {
  // Seven outcomes: 0 is no value, 1 to 5 are the value kinds, and 6 is the only number that
  // reaches default.
  switch (in.byte() % 7) {
    case 0:
      return nullptr;
    case 1: {
      auto p = make<IInspParam>(CLSID_CInspParam, IID_IInspParam);
      p->GetData()->UnitTypeCode = unit(in);
      p->GetData()->Value = in.real();
      in.text(p->GetData()->UnitType, 16);
      return p.detach();
    }
    case 2: {
      auto w = make<IInspWave>(CLSID_CInspWave, IID_IInspWave);
      waveSettings(in, *w->GetData());
      return w.detach();
    }
    case 3: {
      auto w = make<IInspWave2>(CLSID_CInspWave2, IID_IInspWave2);
      waveSettings(in, *w->GetData());
      return w.detach();
    }
    case 4: {
      auto b = make<IInspBand>(CLSID_CInspBand, IID_IInspBand);
      TInspBand_struct& r = *b->GetData();
      r.UnitTypeCode = unit(in);
      r.ValueType = in.byte() % 6;
      r.FreqType = in.byte() % 4;
      r.BandType = in.byte() % 7;
      r.TachoPointNum = in.pick<USHORT>({0, 4, 3});
      r.Fc = in.pick<float>({50.004f, 0.0f});
      r.Flow = in.pick<float>({10.0f, -10.0f});
      r.Fhigh = in.pick<float>({100.0f, -100.0f});
      r.Value = in.real();
      in.text(r.UnitType, 16);
      // An odd byte adds a phase, whose reference passes to the band record. Such a record can
      // lead to two writes, one to the band's storage and one to the phase node.
      if (in.byte() & 1) {
        auto ph = make<IInspPhase>(CLSID_CInspPhase, IID_IInspPhase);
        ph->GetData()->Value = in.real();
        r.Phase = ph.detach();
      }
      return b.detach();
    }
    case 5: {
      auto s = make<IInspSpectrum>(CLSID_CInspSpectrum, IID_IInspSpectrum);
      TInspSpectrum_struct& r = *s->GetData();
      // The cast loses nothing, since unit() returns at most 334.
      r.UnitTypeCode = static_cast<USHORT>(unit(in));
      r.SpectrumType = in.pick<ULONG>({1, 2});
      r.HighFreqSetting = in.pick<float>({1000.0f, 999.0f});
      r.LowFreqSetting = in.pick<float>({0.0f, 1.0f});
      r.LineCountSetting = in.pick<USHORT>({4, 8});
      r.WindowType = in.pick<ULONG>({1, 0});
      r.IsEnvelope = in.byte() & 1;
      r.FilterCenterFreq = in.pick<float>({500.0f, 400.0f});
      r.FilterPassbandSetup = in.pick<ULONG>({1, 2});
      r.FilterPassband = in.pick<float>({100.0f, 10.0f});
      auto lines = make<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
      // The number of lines, 0 to 8, is read apart from LineCountSetting, so a spectrum may hold
      // fewer or more lines than it declares.
      const size_t n = in.byte() % 9;
      lines->Alloc(static_cast<DWORD>(n));
      for (size_t i = 0; i < n; ++i) lines->Ary()[i] = in.real();
      r.Lines = lines.detach();
      return s.detach();
    }
    default:
      return make<IIntScalar>(CLSID_IntScalar, IID_IIntScalar).detach();  // no value kind
  }
}

constexpr LONGLONG kTime = 0x01DC7A6B00000000LL;

ComPtr<IInspection2Data> setOf(Reader& in, size_t* records) {
  auto s = make<IInspection2Data>(CLSID_CInspection2, IID_IInspection2Data);
  TInspection2_struct* r = nullptr;
  s->GetData(&r);
  r->CompanyID = in.pick<ULONG>({12, 13});
  r->PlantID = in.pick<ULONG>({12, 13});
  r->ShopID = in.pick<ULONG>({7, 8});
  // The byte is taken as signed and sign-extended into the unsigned field: 180 becomes -76, stored
  // as 0xFFFFFFB4.
  r->bias = static_cast<ULONG>(static_cast<LONG>(static_cast<int8_t>(in.byte())));
  in.text(r->CompanyName, 255);
  in.text(r->PlantName, 255);
  in.text(r->ShopName, 255);
  const size_t machines = in.byte() % 4;
  // The extra byte is read only when the count is 0, because of the short circuit; a seed with
  // machines must not contain it. Odd leaves the array null, even gives an empty one. The points
  // below follow the same rule.
  if (!machines && (in.byte() & 1)) return s;  // no machine array at all
  auto array = make<IInspMachineArray>(CLSID_CInspMachineArray, IID_IInspMachineArray);
  for (size_t i = 0; i < machines; ++i) {
    TInspMachine_struct m{};
    m.MachineID = in.pick<USHORT>({300, 301});
    in.text(m.Name, 255);
    // The word counts seconds in units of 100 ns. Its largest value, 65535, adds 655350000000,
    // more than 32 bits hold, so the high half of the time changes too.
    const LONGLONG when = kTime + static_cast<LONGLONG>(in.word()) * 10000000LL;
    m.StartTimeLocal = {static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    const size_t points = in.byte() % 8;
    if (points || (in.byte() & 1)) {
      auto list = make<IInspPointArray>(CLSID_CInspPointArray, IID_IInspPointArray);
      for (size_t j = 0; j < points; ++j) {
        TInspPoint_struct p{};
        // Numbers run from 0 to 8, while the pump has points 1 to 7, so 0 and 8 name no point.
        p.PointNum = in.byte() % 9;
        p.DirCode = in.pick<ULONG>({10, 11, 12, 0xFFFFFFFFu});
        in.text(p.Abbrev, 16);
        in.text(p.Dir, 5);
        // Steps of 0 to 3 units of 100 ns make equal times common, so a second record for the same
        // storage can meet a time already held there, and neighbours differ by the least possible
        // amount.
        const LONGLONG t = when + static_cast<LONGLONG>(in.byte() % 4);
        p.Time = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        p.Item = value(in);
        list->Add(&p);  // the list keeps the value's reference
        // Counts every point, even one without a value, so the total is an upper limit for the
        // writes and not the expected number.
        ++*records;
      }
      m.Points = list.detach();
    }
    array->Add(&m);
  }
  r->Machines = array.detach();
  return s;
}

// The bytes of the set's records and of their values, as the walk must leave them.
std::vector<uint8_t> snapshot(const TInspection2_struct& s) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  // Takes either sample layout despite its name and adds nothing for null or for an array of
  // another kind.
  auto floats = [&](IUnknown* values) {
    ComPtr<IFloatArray> f;
    ComPtr<IWordArray> w;
    if (values && SUCCEEDED(values->QueryInterface(IID_IFloatArray, f.put_void())) && f) {
      put(f->Ary(), f->GetCount() * sizeof(float));
    } else if (values && SUCCEEDED(values->QueryInterface(IID_IWordArray, w.put_void())) && w) {
      put(w->Ary(), w->GetCount() * sizeof(WORD));
    }
  };
  // The raw structure includes its interface pointers, so exchanging an array or a value object
  // shows as a change even when the contents are equal.
  put(&s, sizeof s);
  const DWORD n = s.Machines ? s.Machines->GetCount() : 0;
  for (DWORD i = 0; i < n; ++i) {
    const TInspMachine_struct& m = s.Machines->GetBuffer()[i];
    put(&m, sizeof m);
    const DWORD k = m.Points ? m.Points->GetCount() : 0;
    for (DWORD j = 0; j < k; ++j) {
      const TInspPoint_struct& p = m.Points->GetBuffer()[j];
      put(&p, sizeof p);
      if (!p.Item) continue;
      ComPtr<IInspParam> param;
      ComPtr<IInspWave> wave;
      ComPtr<IInspWave2> wave2;
      ComPtr<IInspBand> band;
      ComPtr<IInspSpectrum> spectrum;
      if (SUCCEEDED(p.Item->QueryInterface(IID_IInspParam, param.put_void())) && param) {
        put(param->GetData(), sizeof(TInspParam_struct));
      } else if (SUCCEEDED(p.Item->QueryInterface(IID_IInspWave, wave.put_void())) && wave) {
        put(wave->GetData(), sizeof(TInspWave_struct));
        floats(wave->GetData()->Values);
      } else if (SUCCEEDED(p.Item->QueryInterface(IID_IInspWave2, wave2.put_void())) && wave2) {
        put(wave2->GetData(), sizeof(TInspWave2_struct));
        floats(wave2->GetData()->Values);
      } else if (SUCCEEDED(p.Item->QueryInterface(IID_IInspBand, band.put_void())) && band) {
        put(band->GetData(), sizeof(TInspBand_struct));
      } else if (SUCCEEDED(p.Item->QueryInterface(IID_IInspSpectrum, spectrum.put_void())) && spectrum) {
        put(spectrum->GetData(), sizeof(TInspSpectrum_struct));
        floats(spectrum->GetData()->Lines);
      }
    }
  }
  return out;
}

// Writes inputs in the order the reader takes them.
struct Writer {
  qx::fuzz::Bytes out;
  Writer& byte(uint8_t b) { return out.push_back(b), *this; }
  Writer& word(uint16_t v) { return byte(static_cast<uint8_t>(v)).byte(static_cast<uint8_t>(v >> 8)); }
  Writer& dword(uint32_t v) { return word(static_cast<uint16_t>(v)).word(static_cast<uint16_t>(v >> 16)); }
  Writer& real(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return dword(v);
  }
  Writer& text(const std::u16string& t) {
    // The length is a single byte, so a text may have at most 255 characters. It must also fit the
    // field it is meant for, as Reader::text reduces it by the remainder.
    byte(static_cast<uint8_t>(t.size()));
    for (char16_t ch : t) word(ch);
    return *this;
  }
  // A point: number, direction choice, texts, time step, value kind.
  Writer& point(uint8_t number, uint8_t direction, uint8_t kind) {
    // The direction is an index into the reader's choices, not a code: 0 stands for 10, 1 for 11,
    // 2 for 12 and 3 for 0xFFFFFFFF. The bytes of the value must follow directly.
    return byte(number).byte(direction).text(u"").text(u"").byte(0).byte(kind);
  }
};

std::vector<qx::fuzz::Seed> seeds() {
  // Plant 12, shop 7; machine 300 with a parameter of point 1, a raw waveform of point 2 with sync
  // marks, a relative band with phase at point 3 against the tacho point 4, a spectrum of point 5
  // and an absolute band at point 7: all stored.
  Writer w;
  w.byte(0).byte(0).byte(0).byte(0).text(u"Plant").text(u"").text(u"Shop").byte(1);
  w.byte(0).text(u"Pump").word(0).byte(5);
  w.point(1, 0, 1).byte(0).real(2.5f).text(u"mm/s");
  w.point(2, 1, 2).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).real(0.5f).real(-1.0f);
  w.byte(4).byte(1).word(0).word(1).word(2).word(3);  // four raw samples
  w.byte(1).byte(4).dword(8).byte(2).dword(5).dword(9);  // one sync entry: point 4, resolution 8, two marks
  // Read back as unit 102, value type 1, frequency type 3, band type 2, tacho point 4, centre
  // 50.004, range 10 to 100 and value 7, to go with P3's template and its centre "$50".
  w.point(3, 2, 4).byte(0).byte(1).byte(3).byte(2).byte(1).byte(0).byte(0).byte(0).real(7.0f).text(u"mm/s");
  w.byte(1).real(45.0f);
  // Ten zero bytes, one for each setting from the unit to the filter passband, choose the first
  // alternative everywhere; they agree with the template of P5.
  w.point(5, 0, 5).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0);
  w.byte(4).real(1).real(2).real(3).real(4);
  w.point(7, 0, 4).byte(0).byte(1).byte(1).byte(1).byte(0).byte(0).byte(0).byte(0).real(3.0f).text(u"").byte(0);
  // Names that fill their fields, a station number that names no station: nothing written.
  Writer names;
  // The second byte selects plant 13, which the tree lacks, and 180 gives a negative bias.
  names.byte(0).byte(1).byte(0).byte(180).text(std::u16string(255, u'\u0416')).text(std::u16string(255, u'x'));
  names.text(std::u16string(255, u'y')).byte(1).byte(1).text(std::u16string(255, u'z')).word(7).byte(1);
  names.byte(8).byte(3).text(std::u16string(16, u'a')).text(std::u16string(5, u'b')).byte(1).byte(6);
  return {{"one-machine.bin", w.out}, {"full-names.bin", names.out}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounds the work for each input. The seed with full names needs 2101 bytes, so the limit leaves
  // room for it.
  if (size > 4096) return 0;
  // Must come before setOf, whose make calls need the classes registered here.
  World& w = world();
  Reader in{data, size};
  size_t records = 0;
  ComPtr<IInspection2Data> s = setOf(in, &records);
  TInspection2_struct* r = nullptr;
  s->GetData(&r);
  const std::vector<uint8_t> before = snapshot(*r);
  // The storages outlive each input. Times left from an earlier one would be added to the count
  // and would make OpenTrend report values as already present.
  for (auto& n : w.storages) n->times.clear();
  w.phase->times.clear();
  w.log->Clear();
  const HRESULT hr = w.process->Process(s.get());
  // Failures are accepted, but a success code other than these two is not.
  if (SUCCEEDED(hr) && hr != S_OK && hr != S_FALSE) __builtin_trap();
  if (snapshot(*r) != before) __builtin_trap();
  size_t written = 0;
  for (auto& n : w.storages) written += n->times.size();
  // The sum covers all storages, so one record of point 1 stored under both P1 and its twin gives
  // 2 against 1 and traps. Phases are compared separately, since a band may rightly write a value
  // and a phase.
  if (written > records || w.phase->times.size() > records) __builtin_trap();
  // Names may fill their fields without a terminator, so reading past one would show here as an
  // overlong text or an embedded zero. The limit is 2048 UTF-16 units.
  for (const auto& e : w.log->events())
    if (e.text.size() > 2048 || e.text.find(u'\0') != std::u16string::npos) __builtin_trap();
  return 0;
}
