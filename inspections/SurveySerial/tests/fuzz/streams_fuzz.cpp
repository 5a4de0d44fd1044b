// The readers of the inspection streams on arbitrary bytes (nested packets of the inspection
// classes included; packets of other classes are refused by the platform here). The first byte
// picks the class; a read either fails cleanly, or the object writes a stream no longer than
// GetMarshalSizeMax that reads back into an object writing the same bytes.
#include <cstdint>
#include <vector>

#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "surveyserial.h"

namespace {

// Every class but the formatter (not built) and the status (its inner value object lives in
// another library).
const CLSID* const kClasses[] = {
    &CLSID_CInspection2, &CLSID_CInspMachineArray,  &CLSID_CInspPointArray, &CLSID_CInspRotationArray,
    &CLSID_CInspSyncArray, &CLSID_CInspParam,       &CLSID_CInspBand,       &CLSID_CInspPhase,
    &CLSID_CInspSpectrum, &CLSID_CInspWave,         &CLSID_CInspWave2,
};

const bool g_served = [] {
  qx::fuzz::serveClasses(survey::classTable());
  survey::registerValueObjectClasses();
  return true;
}();

size_t indexOf(REFCLSID clsid) {
  for (size_t i = 0; i < std::size(kClasses); ++i)
    if (*kClasses[i] == clsid) return i;
  __builtin_trap();
}

// A set of one machine with a parameter, a band with its phase and a waveform with one sync
// record; each object of it a seed of its own class.
std::vector<qx::fuzz::Seed> seeds() {
  auto param = qx::fuzz::newObject<IInspParam>(CLSID_CInspParam);
  param->GetData()->Value = 1.5f;
  param->GetData()->UnitType[0] = u'g';
  auto phase = qx::fuzz::newObject<IInspPhase>(CLSID_CInspPhase);
  phase->GetData()->Value = 45.0f;
  auto band = qx::fuzz::newObject<IInspBand>(CLSID_CInspBand);
  band->GetData()->BandID = 2;
  phase->AddRef();
  band->GetData()->Phase = phase.get();
  auto sync = qx::fuzz::newObject<IInspSyncArray>(CLSID_CInspSyncArray);
  TInspSyncWave2_struct s{1, 1, 10, nullptr};
  sync->Add(&s);
  auto wave = qx::fuzz::newObject<IInspWave>(CLSID_CInspWave);
  sync->AddRef();
  wave->GetData()->Sync = sync.get();
  auto wave2 = qx::fuzz::newObject<IInspWave2>(CLSID_CInspWave2);
  wave2->GetData()->Samples = 70000;
  auto spectrum = qx::fuzz::newObject<IInspSpectrum>(CLSID_CInspSpectrum);
  auto rotations = qx::fuzz::newObject<IInspRotationArray>(CLSID_CInspRotationArray);
  TInspRotation_struct r{1, 3000};
  rotations->Add(&r);
  rotations->AddRef();
  spectrum->GetData()->Rotations = rotations.get();
  auto points = qx::fuzz::newObject<IInspPointArray>(CLSID_CInspPointArray);
  IUnknown* items[] = {param.get(), band.get(), wave.get(), wave2.get(), spectrum.get()};
  for (IUnknown* item : items) {
    TInspPoint_struct p{};
    p.PointNum = static_cast<USHORT>(points->GetCount());
    item->AddRef();
    p.Item = item;
    points->Add(&p);
  }
  auto machines = qx::fuzz::newObject<IInspMachineArray>(CLSID_CInspMachineArray);
  TInspMachine_struct m{};
  m.MachineID = 1;
  m.Name[0] = u'M';
  points->AddRef();
  m.Points = points.get();
  machines->Add(&m);
  auto set = qx::fuzz::newObject<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* data = nullptr;
  set->GetData(&data);
  data->CompanyID = 1;
  machines->AddRef();
  data->Machines = machines.get();

  std::vector<qx::fuzz::Seed> out;
  auto add = [&](const char* name, REFCLSID clsid, IUnknown* obj) {
    const auto index = static_cast<uint8_t>(indexOf(clsid));
    out.push_back({std::string(name) + ".bin", qx::fuzz::prefixed(index, qx::fuzz::marshalled(obj))});
  };
  add("set", CLSID_CInspection2, set.get());
  add("machines", CLSID_CInspMachineArray, machines.get());
  add("points", CLSID_CInspPointArray, points.get());
  add("rotations", CLSID_CInspRotationArray, rotations.get());
  add("sync", CLSID_CInspSyncArray, sync.get());
  add("param", CLSID_CInspParam, param.get());
  add("band", CLSID_CInspBand, band.get());
  add("phase", CLSID_CInspPhase, phase.get());
  add("spectrum", CLSID_CInspSpectrum, spectrum.get());
  add("wave", CLSID_CInspWave, wave.get());
  add("wave2", CLSID_CInspWave2, wave2.get());
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  qx::fuzz::checkReadsBack(*kClasses[data[0] % std::size(kClasses)], data + 1, size - 1);
  return 0;
}
