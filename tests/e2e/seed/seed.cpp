// qxe2eseed <container>: measured values for the end-to-end walk. Adds a plant "Demo works" (code
// 12) with the machine shop "Demo shop" (7), the machine "Pump P-300" (300) and its point "1V" with
// the overall velocity parameter; the machine's model "Pump model" holds the element model
// "Bearing" with the two-channel point "Shaft" (channels X and Y, each a waveform of 256
// samples up to 1000 Hz in µm). It then hands the container's inspection exchange collector ten
// inspections an hour apart, as an imported inspection file would: the velocity in each, the
// shaft's two waveforms in the last three. The walk then finds a trend on the parameter's page and
// orbits on the shaft's page. Runs in the walk's home, with QX closed.
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <string>

#include "SurveySerial/SurveySerial.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/inspexchange.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontlogon/contlogon.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"

namespace {

constexpr LONGLONG kFirstInspection = 0x01DC7A6B00000000LL;  // 2026-01-01
constexpr LONGLONG kHour = 36'000'000'000LL;                 // in 100-ns units
constexpr DWORD kConfigurationMode = 2;
constexpr ULONG kShaftDirections[] = {15, 16};  // X, Y
constexpr LONG kMicrometres = 103;
constexpr LONG kOrbitSamples = 256;
constexpr float kOrbitHighFrequency = 1000.0f;
constexpr int kInspections = 10, kWithOrbit = 3;

int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "qxe2eseed: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

class Seeder {
 public:
  explicit Seeder(IObjectContainer* c) : c_(c) {}
  HRESULT add(const OBJID& parent, const char16_t* name, const CLSID& cls, OBJID* id) {
    *id = INVALID_OBJID;
    return c_->CreateObject(&parent, name, &cls, INVALID_GUID, id);
  }
  template <class I>
  qx::ComPtr<I> open(const OBJID& id, REFIID riid) {
    qx::ComPtr<I> p;
    c_->OpenObject(&id, nullptr, riid, p.put_void(), 0);
    return p;
  }
  HRESULT update(const OBJID& id) {
    auto o = open<IUnknownContainerObject>(id, IID_IUnknownContainerObject);
    return o ? o->UpdateProp() : E_FAIL;
  }
  // A node with its text code, stored.
  HRESULT numbered(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code, OBJID* id) {
    HRESULT hr = add(parent, name, cls, id);
    if (FAILED(hr)) return hr;
    auto ds = open<IDataStorage>(*id, IID_IDataStorage);
    qx::ComPtr<IStructTemplate> t;
    if (!ds || FAILED(hr = ds->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return FAILED(hr) ? hr : E_FAIL;
    t->SetTextCode(code);
    if (FAILED(hr = ds->SetDataTemplate(t.get()))) return hr;
    return update(*id);
  }

 private:
  IObjectContainer* c_;
};

// One channel's waveform of the shaft: a slightly elliptic orbit of five turns, larger with each
// inspection.
qx::ComPtr<IInspWave2> shaftWave(int channel, int n) {
  qx::ComPtr<IInspWave2> w;
  qx::ComPtr<IFloatArray> values;
  if (FAILED(CoCreateInstance(CLSID_CInspWave2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspWave2, w.put_void())) ||
      FAILED(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, values.put_void())) ||
      FAILED(values->Alloc(kOrbitSamples)))
    return {};
  const double amplitude = (channel ? 30.0 : 40.0) + 5.0 * n, phase = channel ? 1.3 : 0.0;
  for (LONG i = 0; i < kOrbitSamples; ++i)
    values->Ary()[i] = static_cast<float>(amplitude * std::cos(2 * M_PI * 5 * i / kOrbitSamples + phase) +
                                          4.0 * std::cos(2 * M_PI * 10 * i / kOrbitSamples));
  TInspWave2_struct* d = w->GetData();
  d->UnitTypeCode = kMicrometres;
  d->HighFreqSetting = d->HighFreq = kOrbitHighFrequency;
  d->SamplesSetting = d->Samples = kOrbitSamples;
  d->AverageType = d->AverageNumber = d->AverageSyncType = 1;  // one plain measurement, as the settings say
  d->Scale = 1.0f;
  d->Values = values.detach();
  return w;
}

// One inspection of the point's velocity at the time, with the shaft's waveforms when asked.
qx::ComPtr<IInspection2Data> inspection(float value, LONGLONG when, int orbit, USHORT shaftNumber) {
  qx::ComPtr<IInspection2Data> s;
  if (FAILED(CoCreateInstance(CLSID_CInspection2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspection2Data, s.put_void())))
    return {};
  TInspection2_struct* r = nullptr;
  s->GetData(&r);
  r->CompanyID = r->PlantID = 12;
  r->ShopID = 7;
  qx::ComPtr<IInspMachineArray> machines;
  CoCreateInstance(CLSID_CInspMachineArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspMachineArray, machines.put_void());
  qx::ComPtr<IInspPointArray> points;
  CoCreateInstance(CLSID_CInspPointArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspPointArray, points.put_void());
  qx::ComPtr<IInspParam> param;
  CoCreateInstance(CLSID_CInspParam, nullptr, CLSCTX_INPROC_SERVER, IID_IInspParam, param.put_void());
  if (!machines || !points || !param) return {};
  TInspMachine_struct m{};
  m.MachineID = 300;
  m.StartTimeLocal = {static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
  TInspPoint_struct p{};
  p.PointNum = 1;
  p.DirCode = 10;
  p.Time = m.StartTimeLocal;
  param->GetData()->UnitTypeCode = 102;
  param->GetData()->Value = value;
  p.Item = param.detach();
  points->Add(&p);
  for (int channel = 0; orbit >= 0 && channel < 2; ++channel) {
    auto wave = shaftWave(channel, orbit);
    if (!wave) return {};
    TInspPoint_struct w{};
    w.PointNum = shaftNumber;
    w.DirCode = kShaftDirections[channel];
    w.Time = m.StartTimeLocal;
    w.Item = wave.detach();
    points->Add(&w);
  }
  m.Points = points.detach();
  machines->Add(&m);
  r->Machines = machines.detach();
  return s;
}

// The first child of the root of that class (a container's model and element libraries).
HRESULT libraryRoot(IObjectContainer* c, const OBJID& root, const CLSID& cls, OBJID* id) {
  qx::ObjInfoHolder list;
  HRESULT hr = c->FindSubChildren(&root, &cls, nullptr, 0, F_OBJINFO_OBJID, list.get());
  if (FAILED(hr)) return hr;
  if (!list->nCount || !list->aObjectId) return E_FAIL;
  *id = list->aObjectId[0];
  return S_OK;
}

// The element model "Bearing" with the two-channel point "Shaft", linked into the machine's model
// "Pump model"; *shaftNumber: the number the machine gives the shaft's channels.
HRESULT shaft(IObjectContainer* c, Seeder& s, const OBJID& root, const OBJID& machine, USHORT* shaftNumber) {
  OBJID models{}, elements{}, model{}, bearing{}, multi{}, machineModel{}, linked{};
  HRESULT hr;
  if (FAILED(hr = libraryRoot(c, root, CLSID_MachineRootNode, &models)) ||
      FAILED(hr = libraryRoot(c, root, CLSID_ElementRootNode, &elements)) ||
      FAILED(hr = s.add(models, u"Pump model", CLSID_MachineModelNode, &model)) ||
      FAILED(hr = s.add(elements, u"Bearing", CLSID_ElemModelNode, &bearing)) ||
      FAILED(hr = s.add(bearing, u"Shaft", CLSID_MultiChanelPointNode, &multi)))
    return hr;
  for (ULONG direction : kShaftDirections) {
    OBJID channel{}, wave{};
    if (FAILED(hr = s.add(multi, direction == 15 ? u"X" : u"Y", CLSID_PointNode, &channel))) return hr;
    auto ds = s.open<IDataStorage>(channel, IID_IDataStorage);
    qx::ComPtr<IPointTemplate> pt;
    if (!ds || FAILED(hr = ds->GetDataTemplate(IID_IPointTemplate, pt.put_void())) || !pt)
      return FAILED(hr) ? hr : E_FAIL;
    pt->GetPtr()->direction_type_id = static_cast<LONG>(direction);
    pt->SetChanged(CH_POINT_direction_type_id);
    if (FAILED(hr = ds->SetDataTemplate(pt.get())) || FAILED(hr = s.update(channel))) return hr;
    if (FAILED(hr = s.add(channel, u"Wave", CLSID_RetentionWave, &wave))) return hr;
    auto ws = s.open<IDataStorage>(wave, IID_IDataStorage);
    qx::ComPtr<IWaveTemplate> wt;
    if (!ws || FAILED(hr = ws->GetDataTemplate(IID_IWaveTemplate, wt.put_void())) || !wt)
      return FAILED(hr) ? hr : E_FAIL;
    WAVEREC_tag* r = wt->GetPtr();
    r->unit_type_id = kMicrometres;
    r->high_frequency = r->high_frequency_system = kOrbitHighFrequency;
    r->samples = r->samples_system = kOrbitSamples;
    wt->SetChanged(CH_WAVE_unit_type_id | CH_WAVE_high_frequency | CH_WAVE_high_frequency_system | CH_WAVE_samples |
                   CH_WAVE_samples_system);
    if (FAILED(hr = ws->SetDataTemplate(wt.get())) || FAILED(hr = s.update(wave))) return hr;
  }
  if (FAILED(hr = c->CreateLink(&machine, u"Pump model", &model, INVALID_GUID, &machineModel)) ||
      FAILED(hr = s.update(machineModel)) ||
      FAILED(hr = c->CreateLink(&machineModel, u"Bearing", &bearing, INVALID_GUID, &linked)) ||
      FAILED(hr = s.update(linked)))
    return hr;
  // The machine's channels take their number when linked: the inspections name it.
  qx::ObjInfoHolder channels;
  if (FAILED(hr = c->FindSubChildren(&linked, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, channels.get())))
    return hr;
  if (channels->nCount != 2 || !channels->aObjectId) return E_FAIL;
  for (DWORD i = 0; i < channels->nCount; ++i) {
    auto ds = s.open<IDataStorage>(channels->aObjectId[i], IID_IDataStorage);
    qx::ComPtr<IPtLinkTemplate> link;
    if (!ds || FAILED(hr = ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void())) || !link)
      return FAILED(hr) ? hr : E_FAIL;
    const LONG number = link->GetPtr()->point_number;
    if (number <= 0 || (i && number != *shaftNumber)) return E_UNEXPECTED;
    *shaftNumber = static_cast<USHORT>(number);
  }
  return S_OK;
}

int seed(IObjectContainer* c) {
  Seeder s(c);
  qx::ComPtr<IContainerMode> mode;
  HRESULT hr = c->QueryInterface(IID_IContainerMode, mode.put_void());
  if (FAILED(hr) || FAILED(hr = mode->setMode(kConfigurationMode))) return fail("configuration mode", hr);
  OBJID root{};
  if (FAILED(hr = c->GetRootObject(&root))) return fail("the root", hr);
  qx::ObjInfoHolder roots;
  if (FAILED(hr = c->FindSubChildren(&root, &CLSID_PlantRootNode, nullptr, 0, F_OBJINFO_OBJID, roots.get())) ||
      roots->nCount == 0 || !roots->aObjectId)
    return fail("the plants root", FAILED(hr) ? hr : E_FAIL);
  const OBJID plants = roots->aObjectId[0];
  OBJID plant{}, shop{}, machine{}, point{}, param{}, xml{};
  if (FAILED(hr = s.numbered(plants, u"Demo works", CLSID_PlantNode, u"12", &plant)) ||
      FAILED(hr = s.numbered(plant, u"Demo shop", CLSID_SegmentNode, u"7", &shop)) ||
      FAILED(hr = s.numbered(shop, u"Pump P-300", CLSID_MachineNode, u"300", &machine)) ||
      FAILED(hr = s.add(machine, u"1V", CLSID_PointNode, &point)))
    return fail("the plant tree", hr);
  {
    auto ds = s.open<IDataStorage>(point, IID_IDataStorage);
    qx::ComPtr<IPtLinkTemplate> link;
    qx::ComPtr<IPointTemplate> pt;
    if (!ds || FAILED(hr = ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void())) || !link)
      return fail("the point's number", FAILED(hr) ? hr : E_FAIL);
    link->GetPtr()->point_number = 1;
    link->SetChanged(CH_PTLINK_point_number);
    if (FAILED(hr = ds->SetDataTemplate(link.get()))) return fail("the point's number", hr);
    if (FAILED(hr = ds->GetDataTemplate(IID_IPointTemplate, pt.put_void())) || !pt)
      return fail("the point's direction", FAILED(hr) ? hr : E_FAIL);
    pt->GetPtr()->direction_type_id = 10;
    pt->SetChanged(CH_POINT_direction_type_id);
    if (FAILED(hr = ds->SetDataTemplate(pt.get())) || FAILED(hr = s.update(point))) return fail("the point", hr);
  }
  if (FAILED(hr = s.add(point, u"Velocity", CLSID_RetentionParam, &param))) return fail("making the parameter", hr);
  {
    auto ds = s.open<IDataStorage>(param, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    if (!ds || FAILED(hr = ds->GetDataTemplate(IID_IParamTemplate, t.put_void())) || !t)
      return fail("the parameter's unit", FAILED(hr) ? hr : E_FAIL);
    t->GetPtr()->unit_type_id = 102;
    t->SetChanged(CH_PARAM_unit_type_id);
    if (FAILED(hr = ds->SetDataTemplate(t.get())) || FAILED(hr = s.update(param))) return fail("the parameter", hr);
  }
  USHORT shaftNumber = 0;
  if (FAILED(hr = shaft(c, s, root, machine, &shaftNumber))) return fail("the machine's model with the shaft", hr);
  // The exchange collector that takes inspections in: the container's own, or one made for them.
  qx::ObjInfoHolder collectors;
  if (SUCCEEDED(c->FindSubChildren(&root, &CLSID_XMLConverter, nullptr, 0, F_OBJINFO_OBJID, collectors.get())) &&
      collectors->nCount > 0 && collectors->aObjectId) {
    xml = collectors->aObjectId[0];
  } else if (FAILED(hr = s.add(root, u"XML", CLSID_XMLConverter, &xml))) {
    return fail("the exchange collector", hr);
  }
  if (FAILED(hr = mode->setMode(F_MODE_ANALYSIS))) return fail("analysis mode", hr);
  auto process = s.open<IProcessInspectionData>(xml, IID_IProcessInspectionData);
  if (!process) return fail("the exchange collector's inspections", E_NOINTERFACE);
  for (int i = 0; i < kInspections; ++i) {
    const float value = 2.0f + 0.4f * static_cast<float>(i % 5) + 0.1f * static_cast<float>(i);
    const int orbit = i >= kInspections - kWithOrbit ? i - (kInspections - kWithOrbit) : -1;
    auto set = inspection(value, kFirstInspection + i * kHour, orbit, shaftNumber);
    if (!set) return fail("an inspection", E_OUTOFMEMORY);
    // Every value finds its place: a skipped one (S_FALSE) is a fault of the seeding.
    if ((hr = process->Process(set.get())) != S_OK) return fail("storing an inspection", hr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qxe2eseed <container>\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("COM", E_FAIL);
  qx::shell::logon::RegisterEmbeddedContainerServer();  // the container manager in this process
  int rc = 1;
  {
    qx::ComPtr<IContainerManager2> manager;
    qx::ComPtr<IObjectContainer> container;
    const std::u16string name = qx::toUtf16(argv[1]);
    HRESULT hr = CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager2,
                                  manager.put_void());
    if (SUCCEEDED(hr)) hr = manager->OpenContainer(name.c_str(), container.put());
    if (FAILED(hr) || !container) {
      rc = fail("opening the container", FAILED(hr) ? hr : E_FAIL);
    } else {
      rc = seed(container.get());
      manager->CloseContainer(container.get());
      container.reset();
    }
  }
  CoUninitialize();
  return rc;
}
