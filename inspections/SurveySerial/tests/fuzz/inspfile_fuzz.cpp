// The inspection file readers on arbitrary bytes. The first byte picks the path: 0 reads the rest
// as a stream (its last four bytes standing for the CRC, which the file readers check first); 1
// saves the rest as a ".zip" archive and loads it with the formatter. A read either fails with a
// code and hands out nothing, or gives a set that is released without a leak.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/server.h"
#include "hubx/hubx.h"
#include "inspbinary.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/fuzzseeds.h"
#include "qx/server.h"
#include "qx/text.h"
#include "qx/zip.h"
#include "qxplatform.h"
#include "surveyserial.h"

namespace {

// Feeds arbitrary bytes to the inspection readers, either from memory or through an archive on
// disk, and traps when the result and the data handed out disagree. The readers create nested
// objects by class id, so the class factories are registered in this process before the first
// input, and a scratch directory is made for the archive. The seeds go the other way: a sample set
// is written by the stream writer and by the formatter, each result prefixed with the byte that
// leads back to its reader.
struct Classes {
  // The modules are members so that they live as long as the factories registered from them are in
  // use.
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule dictionary{zdo::serverClasses(), zdo::serverInfo()};
  Classes() {
    for (qx::ServerModule* m : {&values, &dictionary}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
        DWORD cookie = 0;
        // The cookie is dropped because the registrations are never revoked; they last as long as
        // the process.
        CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    const auto table = survey::classTable();
    for (const tagFactoryData& e : table) {
      qx::ComPtr<IUnknown> factory;
      qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    // The process id keeps fuzzers running side by side out of each other's files.
    dir = std::filesystem::temp_directory_path() / ("qx-inspfile-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  ~Classes() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

// Built on the first call and kept until the process exits, so registration happens once and not
// for each input.
Classes& classes() {
  static Classes c;
  return c;
}

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  // Creation does not depend on the fuzzed bytes here, so a failure means a broken setup and ends
  // the run at once.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()))) __builtin_trap();
  return p;
}

class MemReader final : public survey::CBinaryReader {
 public:
  MemReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

 protected:
  // Hands out what is left when fewer bytes remain than asked for: with 10 bytes, 8 of them read,
  // a request for 4 returns 2, and the next one 0.
  ULONG Source(void* out, ULONG n) override {
    const size_t k = std::min<size_t>(n, n_ - at_);
    if (k) std::memcpy(out, p_ + at_, k);
    at_ += k;
    return static_cast<ULONG>(k);
  }

 private:
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

class MemWriter final : public survey::CBinaryWriter {
 public:
  qx::fuzz::Bytes bytes;

 protected:
  // Memory takes the whole block, so the count returned is always n.
  ULONG Sink(const void* p, ULONG n) override {
    auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return n;
  }
};

// A machine with a wave (two samples, one sync item), a spectrum with a rotation, a parameter and
// a band with cutting bands and a phase.
qx::ComPtr<IInspection2Data> sampleSet() {
  // Sets the value through IIntEnum, which lets one helper serve the unit, connection and regime
  // classes; the caller then asks for the specific interface.
  auto enumOf = [](REFCLSID clsid, ULONG value) {
    auto e = make<IUnknown>(clsid);
    qx::ComPtr<IIntEnum> ie;
    e->QueryInterface(IID_IIntEnum, ie.put_void());
    ie->SetValue(value);
    return e;
  };
  auto values = make<IFloatArray>(CLSID_FloatArray);
  values->Add(1);
  values->Add(2);
  auto numbers = make<IIntArray>(CLSID_IntArray);
  numbers->Add(3);
  auto sync = make<IInspSyncArray>(CLSID_CInspSyncArray);
  TInspSyncWave2_struct s{0, 1, 10, numbers.detach()};
  sync->Add(&s);
  auto wave = make<IInspWave>(CLSID_CInspWave);
  // The structure takes over the detached reference, so the local pointer must not release it as
  // well.
  wave->GetData()->Values = values.detach();
  wave->GetData()->Sync = sync.detach();
  auto lines = make<IWordArray>(CLSID_WordArray);
  lines->Add(7);
  auto rot = make<IInspRotationArray>(CLSID_CInspRotationArray);
  TInspRotation_struct r{1, 3000};
  rot->Add(&r);
  auto spectrum = make<IInspSpectrum>(CLSID_CInspSpectrum);
  spectrum->GetData()->Lines = lines.detach();
  spectrum->GetData()->Rotations = rot.detach();
  auto param = make<IInspParam>(CLSID_CInspParam);
  param->GetData()->UnitType[0] = u'g';
  auto cut = make<IWordArray>(CLSID_WordArray);
  cut->Add(3);
  auto phase = make<IInspPhase>(CLSID_CInspPhase);
  qx::ComPtr<IUnknown> unit = enumOf(CLSID_EN_UNIT_TYPES, 501);
  // QueryInterface puts a reference of its own into the field, so the object outlives the local
  // pointer.
  unit->QueryInterface(IID_IEN_UNIT_TYPES, reinterpret_cast<void**>(&phase->GetData()->Unit));
  auto band = make<IInspBand>(CLSID_CInspBand);
  band->GetData()->CuttingRelBands = cut.detach();
  band->GetData()->Phase = phase.detach();
  auto points = make<IInspPointArray>(CLSID_CInspPointArray);
  IUnknown* items[] = {wave.get(), spectrum.get(), param.get(), band.get()};
  for (IUnknown* item : items) {
    TInspPoint_struct p{};
    p.PointNum = static_cast<USHORT>(points->GetCount());
    p.Abbrev[0] = u'A';
    // The list only borrows from the smart pointers above, so each record needs a reference of its
    // own for the array to release.
    item->AddRef();
    p.Item = item;
    points->Add(&p);
  }
  TInspMachine_struct m{};
  m.MachineID = 1;
  m.WaveCodeMax = m.SpectrumCodeMax = 100;
  m.Name[0] = u'M';
  m.InspectionStatus = make<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS).detach();
  // The temporary is released at the end of the statement; the reference stored in the machine
  // keeps the object.
  enumOf(CLSID_EN_DEVICE_CONNECTION_STATUS, 1)
      ->QueryInterface(IID_IEN_DEVICE_CONNECTION_STATUS, reinterpret_cast<void**>(&m.ConnectionStatus));
  enumOf(CLSID_EN_MACHINE_REGIME_TYPES, 0)
      ->QueryInterface(IID_IEN_MACHINE_REGIME_TYPES, reinterpret_cast<void**>(&m.regime));
  m.Points = points.detach();
  auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
  machines->Add(&m);
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* data = nullptr;
  set->GetData(&data);
  data->Machines = machines.detach();
  return set;
}

std::vector<qx::fuzz::Seed> seeds() {
  // Registers the classes first, since sampleSet and the formatter are created by class id.
  classes();
  auto set = sampleSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  MemWriter w;
  w.Write(*s);
  std::vector<qx::fuzz::Seed> out;
  out.push_back({"stream.bin", qx::fuzz::prefixed(0, w.bytes)});
  qx::ComPtr<IHubx2_InspectionFormatter2> f = make<IHubx2_InspectionFormatter2>(CLSID_CInspectionFormatter2);
  // Save is given the name without an extension, and the archive is then read from that name with
  // .zip added.
  const std::filesystem::path base = classes().dir / "f";
  if (FAILED(f->Save(s, qx::toUtf16(base.string()).c_str(), TRUE))) __builtin_trap();
  std::ifstream zip(base.string() + ".zip", std::ios::binary);
  out.push_back({"archive.bin", qx::fuzz::prefixed(1, qx::fuzz::Bytes(std::istreambuf_iterator<char>(zip), {}))});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to pick the path.
  if (size < 1) return 0;
  Classes& c = classes();
  if (data[0] == 0) {
    // Starts zeroed, so a machine array found after the read can only come from the reader.
    TInspection2_struct s{};
    try {
      // Only CHResError counts as a refusal; an exception of another type leaves the function and
      // ends the run.
      MemReader(data + 1, size - 1).Read(&s, size - 1);
    } catch (const hubx::CHResError&) {
      if (s.Machines) __builtin_trap();  // nothing handed out on failure
      return 0;
    }
    // A read that did not throw must have delivered the machine array, whose reference is then
    // ours to release.
    if (!s.Machines) __builtin_trap();
    s.Machines->Release();
    return 0;
  }
  const std::filesystem::path zip = c.dir / "f.zip";
  {
    // The inner scope closes the file before Load opens it, and trunc drops the rest of a longer
    // earlier input.
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  qx::ComPtr<IHubx2_InspectionFormatter2> f = make<IHubx2_InspectionFormatter2>(CLSID_CInspectionFormatter2);
  qx::ComPtr<IInspection2Data> loaded;
  const HRESULT hr = f->Load(qx::toUtf16(zip.string()).c_str(), loaded.put());
  // Success without a set and failure with one are both errors; the set is released by its smart
  // pointer.
  if (SUCCEEDED(hr) != static_cast<bool>(loaded)) __builtin_trap();
  return 0;
}
