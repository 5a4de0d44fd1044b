// qxe2eseed <container>: measured values for the end-to-end walk. Adds a plant "Demo works" (code
// 12) with the machine shop "Demo shop" (7), the machine "Pump P-300" (300) and its point "1V" with
// the overall velocity parameter; the machine's model "Pump model" holds the element model
// "Bearing" with a two-channel point, a tachometer and a point with the band at the running speed.
// It then hands the container's inspection exchange collector ten inspections an hour apart, as an
// imported inspection file would: a run-up with the velocity, the rotation frequency and the
// band's amplitude and phase in each, the two-channel point's waveforms in the last three. The
// model's monitoring formulas get a calculated parameter over the rotation frequency only after
// that, so the stored inspections have its values once they are calculated again. The walk then
// finds a trend on the parameter's page, orbits on the two-channel point's page, the band's locus
// on the Nyquist page, the shaft's tone in its spectrum and the calculated values after the
// recalculation. The shop has a second machine "Fan F-10" (310) whose points "3H" and "3V" each
// take a waveform of 8192 samples up to 1000 Hz in m/s2, as a PCX-45 analyzer measures them, and the
// PCX-45 analyzer "PCX-45 #2" with the route "Morning round" of those two points, which the walk
// loads into a simulated analyzer and reads back. Runs in the walk's home, with QX closed.
//
// qxe2eseed <container> <black-box folder>: also one black-box (run-down) record of the machine in
// that folder, the machine shop's black-box data source: "BBD-run_20260101_0800_300.zip", ten
// records a second apart of the shaft speed and of the point 1H's velocity "1x", raw 1050 + 200 i
// on the scale 1000...5000 for 0...20 mm/s, that is 0.25 + i mm/s.
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "SurveySerial/SurveySerial.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "bboxwrite.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxdao/curveview.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/userprop.h"
#include "qxclass/nodes.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/collectors.h"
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
constexpr LONG kAcceleration = 101, kVelocity = 102, kMicrometres = 103, kHertz = 201;
constexpr LONG kAnalyzerSamples = 8192;
constexpr ULONG kShaftDirections[] = {15, 16};  // X, Y
constexpr ULONG kRadial = 9, kTachoDirection = 12;  // H, "-"
constexpr LONG kOrbitSamples = 256;
constexpr float kOrbitHighFrequency = 1000.0f;
constexpr float kBandHalfWidth = 1.0f;  // Hz each side of the running speed
constexpr int kInspections = 10, kWithOrbit = 3;
// The shaft's waveforms carry a tone of 10 turns in their 256 samples: 100 Hz at 2.56 x 1000 Hz
// sampling, exactly on a line of their spectrum, of this amplitude (µm, 0 to peak) in each
// inspection. Its spectrum line reads its root-mean-square value, 5 / sqrt(2) = 3.5355 µm.
constexpr double kShaftTone = 5.0;
// The model's calculated parameter over the tachometer's rotation frequency: 2 x N + 0.5.
constexpr char16_t kCalculatedFormula[] = u"Result = P1 * 2 + 0.5";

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
  // Changes one template of the object through its data storage and stores the object.
  template <class T, class F>
  HRESULT change(const OBJID& id, REFIID riid, F&& edit) {
    auto ds = open<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<T> t;
    HRESULT hr = ds ? ds->GetDataTemplate(riid, t.put_void()) : E_NOINTERFACE;
    if (FAILED(hr)) return hr;
    if (!t) return E_FAIL;
    edit(t.get());
    if (FAILED(hr = ds->SetDataTemplate(t.get()))) return hr;
    return update(id);
  }
  // A node with its text code, stored.
  HRESULT numbered(const OBJID& parent, const char16_t* name, const CLSID& cls, const char16_t* code, OBJID* id) {
    HRESULT hr = add(parent, name, cls, id);
    if (FAILED(hr)) return hr;
    return change<IStructTemplate>(*id, IID_IStructTemplate, [&](IStructTemplate* t) { t->SetTextCode(code); });
  }
  HRESULT direction(const OBJID& point, ULONG direction) {
    return change<IPointTemplate>(point, IID_IPointTemplate, [&](IPointTemplate* t) {
      t->GetPtr()->direction_type_id = static_cast<LONG>(direction);
      t->SetChanged(CH_POINT_direction_type_id);
    });
  }
  // A waveform of 256 samples up to 1000 Hz.
  HRESULT wave(const OBJID& point, LONG unit, OBJID* id) {
    HRESULT hr = add(point, u"Wave", CLSID_RetentionWave, id);
    if (FAILED(hr)) return hr;
    return change<IWaveTemplate>(*id, IID_IWaveTemplate, [&](IWaveTemplate* t) {
      WAVEREC_tag* r = t->GetPtr();
      r->unit_type_id = unit;
      r->high_frequency = r->high_frequency_system = kOrbitHighFrequency;
      r->samples = r->samples_system = kOrbitSamples;
      t->SetChanged(CH_WAVE_unit_type_id | CH_WAVE_high_frequency | CH_WAVE_high_frequency_system |
                    CH_WAVE_samples | CH_WAVE_samples_system);
    });
  }
  // A waveform of 8192 samples up to 1000 Hz in the unit of the analyzer's sensor (m/s2), one plain
  // average: what a PCX-45 analyzer measures at a route's point.
  HRESULT analyzerWave(const OBJID& point, OBJID* id) {
    HRESULT hr = add(point, u"Wave", CLSID_RetentionWave, id);
    if (FAILED(hr)) return hr;
    return change<IWaveTemplate>(*id, IID_IWaveTemplate, [&](IWaveTemplate* t) {
      WAVEREC_tag* r = t->GetPtr();
      r->Flags |= WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
      r->unit_type_id = kAcceleration;
      r->high_frequency = r->high_frequency_system = kOrbitHighFrequency;
      r->samples = r->samples_system = kAnalyzerSamples;
      r->average_type_id = r->average_number = r->average_sync_type_id = 1;
      r->acq_window = 1;
      r->acq_low = 200.0f;
      r->acq_high = 10.0f;
      r->acq_kind = 1;
      t->SetChanged(0);
    });
  }
  HRESULT parameter(const OBJID& point, const char16_t* name, LONG unit, OBJID* id) {
    HRESULT hr = add(point, name, CLSID_RetentionParam, id);
    if (FAILED(hr)) return hr;
    return change<IParamTemplate>(*id, IID_IParamTemplate, [&](IParamTemplate* t) {
      t->GetPtr()->unit_type_id = unit;
      t->SetChanged(CH_PARAM_unit_type_id);
    });
  }

 private:
  IObjectContainer* c_;
};

// Where the machine's points are for the inspections: number and direction.
struct PointName {
  USHORT number = 0;
  ULONG direction = 0;
};
struct MachinePoints {
  PointName velocity{1, 10};                      // "1V", on the machine itself
  PointName shaft[2] = {{0, 15}, {0, 16}};        // the element's two-channel point, X and Y
  PointName radial{0, kRadial}, tacho{0, kTachoDirection};  // "1H" and "Tacho"
};

qx::ComPtr<IFloatArray> floats(LONG count) {
  qx::ComPtr<IFloatArray> a;
  if (FAILED(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void())) ||
      FAILED(a->Alloc(static_cast<DWORD>(count))))
    return {};
  return a;
}

// A waveform of 256 samples up to 1000 Hz: five turns (50 Hz) of the amplitude and phase, with the
// second harmonic (100 Hz) of the given amplitude.
qx::ComPtr<IUnknown> wave(LONG unit, double amplitude, double phase, double harmonic) {
  qx::ComPtr<IInspWave2> w;
  auto values = floats(kOrbitSamples);
  if (!values || FAILED(CoCreateInstance(CLSID_CInspWave2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspWave2, w.put_void())))
    return {};
  for (LONG i = 0; i < kOrbitSamples; ++i)
    values->Ary()[i] = static_cast<float>(amplitude * std::cos(2 * M_PI * 5 * i / kOrbitSamples + phase) +
                                          harmonic * std::cos(2 * M_PI * 10 * i / kOrbitSamples));
  TInspWave2_struct* d = w->GetData();
  d->UnitTypeCode = static_cast<ULONG>(unit);
  d->HighFreqSetting = d->HighFreq = kOrbitHighFrequency;
  d->SamplesSetting = d->Samples = kOrbitSamples;
  d->AverageType = d->AverageNumber = d->AverageSyncType = 1;  // one plain measurement, as the settings say
  d->Scale = 1.0f;
  d->Values = values.detach();
  return w.query<IUnknown>();
}

// The band at the running speed with its phase, as a portable analyzer measures it.
qx::ComPtr<IUnknown> runningSpeedBand(float amplitude, float phase) {
  qx::ComPtr<IInspBand> b;
  qx::ComPtr<IInspPhase> p;
  if (FAILED(CoCreateInstance(CLSID_CInspBand, nullptr, CLSCTX_INPROC_SERVER, IID_IInspBand, b.put_void())) ||
      FAILED(CoCreateInstance(CLSID_CInspPhase, nullptr, CLSCTX_INPROC_SERVER, IID_IInspPhase, p.put_void())))
    return {};
  p->GetData()->Value = phase;
  TInspBand_struct* d = b->GetData();
  d->UnitTypeCode = kVelocity;
  d->ValueType = 1;  // a band
  d->FreqType = 3;   // relative to a rotation frequency
  d->Fc = 1.0f;
  d->BandType = 2;
  d->Flow = d->Fhigh = kBandHalfWidth;
  d->Value = amplitude;
  d->Phase = p.detach();
  return b.query<IUnknown>();
}

qx::ComPtr<IUnknown> scalar(LONG unit, float value) {
  qx::ComPtr<IInspParam> param;
  if (FAILED(CoCreateInstance(CLSID_CInspParam, nullptr, CLSCTX_INPROC_SERVER, IID_IInspParam, param.put_void())))
    return {};
  param->GetData()->UnitTypeCode = static_cast<ULONG>(unit);
  param->GetData()->Value = value;
  return param.query<IUnknown>();
}

// One channel's waveform of the shaft: a slightly elliptic orbit, larger with each inspection, and
// the tone of known amplitude.
qx::ComPtr<IUnknown> shaftWave(int channel, int n) {
  return wave(kMicrometres, (channel ? 30.0 : 40.0) + 5.0 * n, channel ? 1.3 : 0.0, kShaftTone);
}

// Inspection i of the machine: the velocity, the run-up's rotation frequency, the waveform of "1H"
// with the band at the running speed and its phase, and in the last ones the shaft's waveforms.
qx::ComPtr<IInspection2Data> inspection(int i, const MachinePoints& at) {
  qx::ComPtr<IInspection2Data> s;
  qx::ComPtr<IInspMachineArray> machines;
  qx::ComPtr<IInspPointArray> points;
  if (FAILED(CoCreateInstance(CLSID_CInspection2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspection2Data, s.put_void())) ||
      FAILED(CoCreateInstance(CLSID_CInspMachineArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspMachineArray,
                              machines.put_void())) ||
      FAILED(CoCreateInstance(CLSID_CInspPointArray, nullptr, CLSCTX_INPROC_SERVER, IID_IInspPointArray,
                              points.put_void())))
    return {};
  TInspection2_struct* r = nullptr;
  s->GetData(&r);
  r->CompanyID = r->PlantID = 12;
  r->ShopID = 7;
  const LONGLONG when = kFirstInspection + i * kHour;
  TInspMachine_struct m{};
  m.MachineID = 300;
  m.StartTimeLocal = {static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
  auto put = [&](const PointName& where, qx::ComPtr<IUnknown> item) {
    if (!item) return false;
    TInspPoint_struct p{};
    p.PointNum = where.number;
    p.DirCode = where.direction;
    p.Time = m.StartTimeLocal;
    p.Item = item.detach();
    points->Add(&p);
    return true;
  };
  const float velocity = 2.0f + 0.4f * static_cast<float>(i % 5) + 0.1f * static_cast<float>(i);
  // The run-up: 10 to 28 Hz, through a resonance near 20 Hz where the phase turns by 180 degrees.
  const float speed = 10.0f + 2.0f * static_cast<float>(i);
  const double detuning = (speed - 20.0) / 3.0;
  const float amplitude = static_cast<float>(1.0 + 4.0 / std::sqrt(1.0 + detuning * detuning));
  const float phase = static_cast<float>(90.0 + std::atan(detuning) * 180.0 / M_PI);
  // The band goes with the waveform it belongs to, which comes first.
  if (!put(at.velocity, scalar(kVelocity, velocity)) || !put(at.tacho, scalar(kHertz, speed)) ||
      !put(at.radial, wave(kVelocity, amplitude, phase * M_PI / 180.0, 0.1 * amplitude)) ||
      !put(at.radial, runningSpeedBand(amplitude, phase)))
    return {};
  const int orbit = i - (kInspections - kWithOrbit);
  for (int channel = 0; orbit >= 0 && channel < 2; ++channel)
    if (!put(at.shaft[channel], shaftWave(channel, orbit))) return {};
  m.Points = points.detach();
  machines->Add(&m);
  r->Machines = machines.detach();
  return s;
}

// The first object of the class below the node.
OBJID below(IObjectContainer* c, const OBJID& node, const CLSID& cls) {
  qx::ObjInfoHolder list;
  if (FAILED(c->FindSubChildren(&node, &cls, nullptr, 0, F_OBJINFO_OBJID, list.get())) || !list->nCount ||
      !list->aObjectId)
    return INVALID_OBJID;
  return list->aObjectId[0];
}

// The element model "Bearing": the two-channel point "Shaft" (X and Y, each a waveform of 256
// samples up to 1000 Hz in µm); the tachometer point "Tacho" whose rotation frequency in Hz is the
// model's variable "N1"; the point "1H" whose waveform has the band "1x" at 1 × N1 with its phase.
HRESULT elementModel(Seeder& s, const OBJID& elements, OBJID* bearing) {
  OBJID multi{}, variable{}, tacho{}, speed{}, radial{}, wave{}, bands{}, band{};
  HRESULT hr;
  if (FAILED(hr = s.add(elements, u"Bearing", CLSID_ElemModelNode, bearing)) ||
      FAILED(hr = s.add(*bearing, u"Shaft", CLSID_MultiChanelPointNode, &multi)))
    return hr;
  for (ULONG direction : kShaftDirections) {
    OBJID channel{}, wave{};
    if (FAILED(hr = s.add(multi, direction == 15 ? u"X" : u"Y", CLSID_PointNode, &channel)) ||
        FAILED(hr = s.direction(channel, direction)) || FAILED(hr = s.wave(channel, kMicrometres, &wave)))
      return hr;
  }
  if (FAILED(hr = s.add(*bearing, u"N1", CLSID_ModelVariableNode, &variable)) ||
      FAILED(hr = s.add(*bearing, u"Tacho", CLSID_PointNode, &tacho)) ||
      FAILED(hr = s.direction(tacho, kTachoDirection)) ||
      FAILED(hr = s.parameter(tacho, u"Speed", kHertz, &speed)))
    return hr;
  qx::ComPtr<IVariableChanging> changing;
  auto node = s.open<IUnknown>(variable, IID_IUnknown);
  if (!node || FAILED(hr = node->QueryInterface(IID_IVariableChanging, changing.put_void()))) return hr;
  if (FAILED(hr = changing->VariableChanged(&speed, &variable))) return hr;
  if (FAILED(hr = s.add(*bearing, u"1H", CLSID_PointNode, &radial)) || FAILED(hr = s.direction(radial, kRadial)) ||
      FAILED(hr = s.wave(radial, kVelocity, &wave)) ||
      FAILED(hr = s.add(wave, u"Bands", CLSID_CalcBandsSet, &bands)) ||
      FAILED(hr = s.add(bands, u"1x", CLSID_CalcBand, &band)))
    return hr;
  return s.change<IParamTemplate>(band, IID_IParamTemplate, [](IParamTemplate* t) {
    PARAMREC_tag* r = t->GetPtr();
    r->Attributes |= SETTING_ATTR_measured;
    r->unit_type_id = kVelocity;
    r->band_type_id = 2;  // relative, with its phase
    r->band_low_range = r->band_high_range = kBandHalfWidth;
    t->SetBandCentralFrequency(u" $1.000000 * N1");
    t->SetChanged(CH_PARAM_attributes | CH_PARAM_unit_type_id | CH_PARAM_band_type_id | CH_PARAM_band_low_range |
                  CH_PARAM_band_high_range);
  });
}

// The model's trend set "Run-up": the element's rotation frequency and its band at the running
// speed.
HRESULT trendsFamily(IObjectContainer* c, Seeder& s, const OBJID& model, const OBJID& element) {
  OBJID folder{}, family{};
  HRESULT hr;
  if (FAILED(hr = s.add(model, u"FamilyNode", CLSID_TrendsFamilyNode, &folder)) ||
      FAILED(hr = s.add(folder, u"Run-up", CLSID_TrendsFamily, &family)))
    return hr;
  OBJID targets[] = {below(c, element, CLSID_RetentionParam), below(c, element, CLSID_CalcBand)};
  for (const OBJID& t : targets)
    if (t == INVALID_OBJID) return E_UNEXPECTED;
  auto node = s.open<IUnknown>(family, IID_IUnknown);
  qx::ComPtr<IObjectRefCollectionInit> refs;
  if (!node || FAILED(hr = node->QueryInterface(IID_IObjectRefCollectionInit, refs.put_void()))) return hr;
  // Found relative to the family, as the family editor keeps them: in the machine's copy of the
  // model they are the machine's objects.
  DWORD flags[] = {F_OBJREF_RELATIVE, F_OBJREF_RELATIVE};
  char16_t names[] = u"Speed\0" u"1x\0", texts[] = u"\0\0";
  OBJREF_COLLECTION_DATA_tag d{};
  d.nCount = 2;
  d.nNamesLength = sizeof names / sizeof names[0] - 1;
  d.nTextsLength = 2;
  d.pszNames = names;
  d.pszTexts = texts;
  d.aFlags = flags;
  d.aObjectId = targets;
  return refs->SetData(&d);
}

// The machine's model "Pump model" with the element model linked into it and its trend set;
// *at: the numbers the machine gave the element's points; *model and *speed: the model and the
// rotation frequency's parameter in it.
HRESULT machineModel(IObjectContainer* c, Seeder& s, const OBJID& root, const OBJID& machine, MachinePoints* at,
                     OBJID* model, OBJID* speed) {
  OBJID models{}, elements{}, bearing{}, element{}, instance{};
  HRESULT hr;
  models = below(c, root, CLSID_MachineRootNode);
  elements = below(c, root, CLSID_ElementRootNode);
  if (models == INVALID_OBJID || elements == INVALID_OBJID) return E_FAIL;
  if (FAILED(hr = s.add(models, u"Pump model", CLSID_MachineModelNode, model)) ||
      FAILED(hr = elementModel(s, elements, &bearing)) ||
      FAILED(hr = c->CreateLink(model, u"Bearing", &bearing, INVALID_GUID, &element)) ||
      FAILED(hr = s.update(element)) || FAILED(hr = trendsFamily(c, s, *model, element)) ||
      FAILED(hr = c->CreateLink(&machine, u"Pump model", model, INVALID_GUID, &instance)) ||
      FAILED(hr = s.update(instance)))
    return hr;
  if ((*speed = below(c, element, CLSID_RetentionParam)) == INVALID_OBJID) return E_UNEXPECTED;
  // The machine's points take their number when linked: the inspections name it.
  qx::ObjInfoHolder points;
  if (FAILED(hr = c->FindSubChildren(&instance, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, points.get())))
    return hr;
  for (DWORD i = 0; i < points->nCount && points->aObjectId; ++i) {
    auto ds = s.open<IDataStorage>(points->aObjectId[i], IID_IDataStorage);
    qx::ComPtr<IPtLinkTemplate> link;
    qx::ComPtr<IPointTemplate> settings;
    if (!ds || FAILED(hr = ds->GetDataTemplate(IID_IPtLinkTemplate, link.put_void())) || !link ||
        FAILED(hr = ds->GetDataTemplate(IID_IPointTemplate, settings.put_void())) || !settings)
      return FAILED(hr) ? hr : E_FAIL;
    const LONG number = link->GetPtr()->point_number;
    const ULONG direction = static_cast<ULONG>(settings->GetPtr()->direction_type_id);
    if (number <= 0) return E_UNEXPECTED;
    for (PointName* p : {&at->shaft[0], &at->shaft[1], &at->radial, &at->tacho})
      if (p->direction == direction) p->number = static_cast<USHORT>(number);
  }
  for (const PointName* p : {&at->shaft[0], &at->shaft[1], &at->radial, &at->tacho})
    if (!p->number) return E_UNEXPECTED;
  return S_OK;
}

// The model's monitoring formulas "Formulas" with the calculated parameter "Double speed" over the
// rotation frequency (its variable P1).
HRESULT calculatedParameter(Seeder& s, const OBJID& model, const OBJID& speed) {
  OBJID formulas{}, calc{};
  HRESULT hr;
  if (FAILED(hr = s.add(model, u"Formulas", CLSID_MonitoringFormulas, &formulas)) ||
      FAILED(hr = s.add(formulas, u"Double speed", CLSID_CalculatedParam, &calc)))
    return hr;
  auto ds = s.open<IDataStorage>(calc, IID_IDataStorage);
  qx::ComPtr<IFormulaObject_Settings> settings;
  qx::ComPtr<IZeltCommon_ObjectRefArray> variables;
  qx::ComPtr<IFormulaObject_Variable> variable;
  if (!ds || FAILED(hr = ds->GetDataTemplate(IID_IFormulaObject_Settings, settings.put_void())) || !settings ||
      FAILED(hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                                   variables.put_void())) ||
      FAILED(hr = CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFormulaObject_Variable, variable.put_void())))
    return FAILED(hr) ? hr : E_FAIL;
  variable->SetName(u"P1");
  variable->SetComment(u"");
  variable->SetSourceId(&speed);
  variable->SetType(1);
  variable->SetDimension(0);
  if (FAILED(hr = variables->Add(variable.get())) || FAILED(hr = settings->SetVariables(variables.get())) ||
      FAILED(hr = settings->SetFormula(kCalculatedFormula)) || FAILED(hr = ds->SetDataTemplate(settings.get())))
    return hr;
  return s.update(calc);
}

// The machine's black-box record in folder (the machine shop's data source, its daily trend
// archive folder left empty): the shaft speed n1 and the velocity 1x of the point at.
HRESULT blackBox(Seeder& s, const OBJID& shop, const PointName& at, const std::string& folder) {
  bbox::test::FileSpec f;
  f.company = f.plant = 12;
  f.shop = 7;
  f.machine = 300;
  f.records = 10;
  auto tag = [](USHORT number, const char16_t* name, DWORD unit, USHORT r0, USHORT r1, float e0, float e1) {
    TTndFileTagMInfo t = bbox::test::tagInfo(number, r0, r1, e0, e1);
    std::u16string text = name;
    std::copy(text.begin(), text.end(), t.m_wszTagName);
    t.unitCode = unit;
    return t;
  };
  TTndFileTagMInfo speed = tag(205, u"n1", 202, 0, 10000, 0.f, 6000.f);
  TTndFileTagMInfo band = tag(300, u"1x", kVelocity, 1000, 5000, 0.f, 20.f);
  band.logicalNumber = static_cast<BYTE>(at.number);
  band.directionId = at.direction;
  f.tags = {speed, band};
  f.value = [](uint32_t i, uint32_t j) { return WORD(j == 0 ? 600 * i : 1050 + 200 * i); };
  HRESULT hr = bbox::test::writeBBoxFile(folder, "BBD-run_20260101_0800_300.zip", f);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IIntEnum> text;
  if (FAILED(hr = CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, text.put_void())))
    return hr;
  std::u16string source = qx::toUtf16(std::filesystem::absolute(folder).string()) + u'\b';
  text->SetDescription(source.data());
  auto props = s.open<IUserPropStorage>(shop, IID_IUserPropStorage);
  if (!props) return E_NOINTERFACE;
  if (FAILED(hr = props->SetUserProp(0, 0, CLSID_IntEnum, text.get()))) return hr;
  return s.update(shop);
}

// The shop's fan with its two points, and the PCX-45 analyzer with the route of both (in
// configuration mode).
HRESULT analyzerRoute(IObjectContainer* c, Seeder& s, const OBJID& shop) {
  OBJID fan{}, analyzer{}, route{};
  HRESULT hr;
  if (FAILED(hr = s.numbered(shop, u"Fan F-10", CLSID_MachineNode, u"310", &fan)) ||
      FAILED(hr = s.add(shop, u"PCX-45 #2", CLSID_CollectorPCX45, &analyzer)) ||
      FAILED(hr = s.add(analyzer, u"Morning round", CLSID_RouteNode, &route)))
    return hr;
  auto refs = s.open<IObjectRefCollection>(route, IID_IObjectRefCollection);
  if (!refs) return E_NOINTERFACE;
  const struct {
    const char16_t* name;
    ULONG direction;
  } points[] = {{u"3H", kRadial}, {u"3V", 10}};
  for (const auto& p : points) {
    OBJID point{}, wave{};
    if (FAILED(hr = s.add(fan, p.name, CLSID_PointNode, &point)) || FAILED(hr = s.direction(point, p.direction)) ||
        FAILED(hr = s.analyzerWave(point, &wave)))
      return hr;
    qx::WStringHolder path;
    if (FAILED(hr = c->GetRelativePath(&route, &point, 1, path.get())) ||
        FAILED(hr = refs->Add(u"", path.text().c_str(), F_OBJREF_RELATIVE, 0)))
      return hr;
  }
  return s.update(route);
}

int seed(IObjectContainer* c, const char* blackBoxFolder) {
  Seeder s(c);
  qx::ComPtr<IContainerMode> mode;
  HRESULT hr = c->QueryInterface(IID_IContainerMode, mode.put_void());
  if (FAILED(hr) || FAILED(hr = mode->setMode(kConfigurationMode))) return fail("configuration mode", hr);
  OBJID root{};
  if (FAILED(hr = c->GetRootObject(&root))) return fail("the root", hr);
  const OBJID plants = below(c, root, CLSID_PlantRootNode);
  if (plants == INVALID_OBJID) return fail("the plants root", E_FAIL);
  MachinePoints at;
  OBJID plant{}, shop{}, machine{}, point{}, param{}, xml{}, model{}, speed{};
  if (FAILED(hr = s.numbered(plants, u"Demo works", CLSID_PlantNode, u"12", &plant)) ||
      FAILED(hr = s.numbered(plant, u"Demo shop", CLSID_SegmentNode, u"7", &shop)) ||
      FAILED(hr = s.numbered(shop, u"Pump P-300", CLSID_MachineNode, u"300", &machine)) ||
      FAILED(hr = s.add(machine, u"1V", CLSID_PointNode, &point)))
    return fail("the plant tree", hr);
  hr = s.change<IPtLinkTemplate>(point, IID_IPtLinkTemplate, [&](IPtLinkTemplate* t) {
    t->GetPtr()->point_number = at.velocity.number;
    t->SetChanged(CH_PTLINK_point_number);
  });
  if (FAILED(hr) || FAILED(hr = s.direction(point, at.velocity.direction))) return fail("the point", hr);
  if (FAILED(hr = s.parameter(point, u"Velocity", kVelocity, &param))) return fail("the parameter", hr);
  if (FAILED(hr = machineModel(c, s, root, machine, &at, &model, &speed))) return fail("the machine's model", hr);
  if (blackBoxFolder && FAILED(hr = blackBox(s, shop, at.radial, blackBoxFolder))) return fail("the black-box record", hr);
  // The exchange collector that takes inspections in: the container's own, or one made for them.
  xml = below(c, root, CLSID_XMLConverter);
  if (xml == INVALID_OBJID && FAILED(hr = s.add(root, u"XML", CLSID_XMLConverter, &xml)))
    return fail("the exchange collector", hr);
  if (FAILED(hr = mode->setMode(F_MODE_ANALYSIS))) return fail("analysis mode", hr);
  auto process = s.open<IProcessInspectionData>(xml, IID_IProcessInspectionData);
  if (!process) return fail("the exchange collector's inspections", E_NOINTERFACE);
  for (int i = 0; i < kInspections; ++i) {
    auto set = inspection(i, at);
    if (!set) return fail("an inspection", E_OUTOFMEMORY);
    // Every value finds its place: a skipped one (S_FALSE) is a fault of the seeding.
    if ((hr = process->Process(set.get())) != S_OK) return fail("storing an inspection", hr);
  }
  // The calculated parameter comes after the inspections: they hold no value of it until the
  // stored inspections are calculated again.
  if (FAILED(hr = mode->setMode(kConfigurationMode)) || FAILED(hr = calculatedParameter(s, model, speed)) ||
      FAILED(hr = mode->setMode(F_MODE_ANALYSIS)))
    return fail("the calculated parameter", hr);
  if (FAILED(hr = mode->setMode(kConfigurationMode)) || FAILED(hr = analyzerRoute(c, s, shop)) ||
      FAILED(hr = mode->setMode(F_MODE_ANALYSIS)))
    return fail("the analyzer's route", hr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qxe2eseed <container> [<black-box folder>]\n");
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
      rc = seed(container.get(), argc == 3 ? argv[2] : nullptr);
      manager->CloseContainer(container.get());
      container.reset();
    }
  }
  CoUninitialize();
  return rc;
}
