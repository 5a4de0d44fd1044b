// The readers of the inspection streams on arbitrary bytes (nested packets of the inspection
// classes included; packets of other classes are refused by the platform here). The first byte
// picks the class; a read either fails cleanly, or the object writes a stream no longer than
// GetMarshalSizeMax that reads back into an object writing the same bytes.
#include <cstdint>
#include <vector>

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
  const auto table = survey::classTable();
  for (const tagFactoryData& e : table) {
    IUnknown* factory = nullptr;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory))))
      __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
  }
  survey::registerValueObjectClasses();
  return true;
}();

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()))) __builtin_trap();
  return p;
}

qx::fuzz::Bytes written(IUnknown* obj) {
  qx::ComPtr<IMarshal> m;
  obj->QueryInterface(IID_IMarshal, m.put_void());
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  DWORD max = 0;
  if (FAILED(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &max))) __builtin_trap();
  if (FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0))) __builtin_trap();
  qx::fuzz::Bytes b = qx::fuzz::contentOf(stm.get());
  if (b.size() > max) __builtin_trap();
  return b;
}

qx::ComPtr<IUnknown> read(REFCLSID clsid, const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (size) stm->Write(data, static_cast<ULONG>(size), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> out;
  if (FAILED(make<IMarshal>(clsid)->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void()))) out.reset();
  return out;
}

size_t indexOf(REFCLSID clsid) {
  for (size_t i = 0; i < std::size(kClasses); ++i)
    if (*kClasses[i] == clsid) return i;
  __builtin_trap();
}

// A set of one machine with a parameter, a band with its phase and a waveform with one sync
// record; each object of it a seed of its own class.
std::vector<qx::fuzz::Seed> seeds() {
  auto param = make<IInspParam>(CLSID_CInspParam);
  param->GetData()->Value = 1.5f;
  param->GetData()->UnitType[0] = u'g';
  auto phase = make<IInspPhase>(CLSID_CInspPhase);
  phase->GetData()->Value = 45.0f;
  auto band = make<IInspBand>(CLSID_CInspBand);
  band->GetData()->BandID = 2;
  phase->AddRef();
  band->GetData()->Phase = phase.get();
  auto sync = make<IInspSyncArray>(CLSID_CInspSyncArray);
  TInspSyncWave2_struct s{1, 1, 10, nullptr};
  sync->Add(&s);
  auto wave = make<IInspWave>(CLSID_CInspWave);
  sync->AddRef();
  wave->GetData()->Sync = sync.get();
  auto wave2 = make<IInspWave2>(CLSID_CInspWave2);
  wave2->GetData()->Samples = 70000;
  auto spectrum = make<IInspSpectrum>(CLSID_CInspSpectrum);
  auto rotations = make<IInspRotationArray>(CLSID_CInspRotationArray);
  TInspRotation_struct r{1, 3000};
  rotations->Add(&r);
  rotations->AddRef();
  spectrum->GetData()->Rotations = rotations.get();
  auto points = make<IInspPointArray>(CLSID_CInspPointArray);
  IUnknown* items[] = {param.get(), band.get(), wave.get(), wave2.get(), spectrum.get()};
  for (IUnknown* item : items) {
    TInspPoint_struct p{};
    p.PointNum = static_cast<USHORT>(points->GetCount());
    item->AddRef();
    p.Item = item;
    points->Add(&p);
  }
  auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
  TInspMachine_struct m{};
  m.MachineID = 1;
  m.Name[0] = u'M';
  points->AddRef();
  m.Points = points.get();
  machines->Add(&m);
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* data = nullptr;
  set->GetData(&data);
  data->CompanyID = 1;
  machines->AddRef();
  data->Machines = machines.get();

  std::vector<qx::fuzz::Seed> out;
  auto add = [&](const char* name, REFCLSID clsid, IUnknown* obj) {
    out.push_back({std::string(name) + ".bin", qx::fuzz::prefixed(static_cast<uint8_t>(indexOf(clsid)), written(obj))});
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
  const CLSID& clsid = *kClasses[data[0] % std::size(kClasses)];
  qx::ComPtr<IUnknown> obj = read(clsid, data + 1, size - 1);
  if (!obj) return 0;
  const qx::fuzz::Bytes once = written(obj.get());
  qx::ComPtr<IUnknown> again = read(clsid, once.data(), once.size());
  if (!again || written(again.get()) != once) __builtin_trap();
  return 0;
}
