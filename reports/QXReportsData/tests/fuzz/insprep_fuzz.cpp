// ReadStream of the report and of a point list on arbitrary bytes; the first byte picks which.
// Whatever a read leaves (all of it or what was read before a failure), the object writes as many
// bytes as it announces, and they read back into a new object that writes the same bytes.
#include <cstdint>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "qxreportsdata.h"

namespace {

// The position in this table is the selector byte modulo 2, and the seeds are prefixed with the
// same positions. A change of order or length has to be carried over to both places.
const CLSID* const kReaders[] = {&CLSID_InspRep, &CLSID_InspRep_Points};

// Initialised at namespace scope so that the classes can be created before the first input or seed
// asks for one.
const bool g_served = [] {
  qx::fuzz::serveClasses(qxreportsdata::classTable());
  qxreportsdata::registerValueObjectClasses();
  return true;
}();

qx::ComPtr<IMarshaledObject> make(uint8_t reader) { return qx::fuzz::newObject<IMarshaledObject>(*kReaders[reader]); }

// A trap ends the process, which is how the fuzzer learns that a write failed or that the
// announced size was wrong.
qx::fuzz::Bytes written(IMarshaledObject* obj) {
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (FAILED(obj->WriteStream(stm.get()))) __builtin_trap();
  qx::fuzz::Bytes b = qx::fuzz::contentOf(stm.get());
  if (b.size() != obj->GetStreamMaxSize()) __builtin_trap();
  return b;
}

HRESULT read(IMarshaledObject* obj, const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm = qx::fuzz::streamOf(data, size);
  return obj->ReadStream(stm.get());
}

// The last element fails i + 1 < N and is set to 0, so the text stays terminated.
template <size_t N>
void setText(char16_t (&field)[N], std::u16string_view text) {
  for (size_t i = 0; i < N; ++i) field[i] = i < text.size() && i + 1 < N ? text[i] : 0;
}

qx::ComPtr<IInspRep_Points> pointList(REFCLSID clsid) {
  auto pts = qx::fuzz::newObject<IInspRep_Points>(clsid);
  TInspRep_Point_tag p{};
  setText(p.Name, u"1 V P1");
  pts->Add(&p);
  setText(p.Name, u"2 H P2");
  pts->Add(&p);
  auto items = qx::fuzz::newObject<IInspRep_ParamItems>(CLSID_InspRep_ParamItems);
  TInspRep_ParamItem_tag q{};
  setText(q.Name, u"RMS");
  q.Value = 2.5f;
  q.HasValue = 1;
  q.Prognosis.Status = 1;
  items->Add(&q);
  // Only the second point gets parameters, so the seed holds a point with a list and one without.
  pts->SetParamItems(1, items.get());
  return pts;
}

std::vector<qx::fuzz::Seed> seeds() {
  auto rep = qx::fuzz::newObject<IInspRep_Machines>(CLSID_InspRep);
  TInspRep_Machine_tag m{};
  setText(m.MachineName, u"Pump");
  rep->Add(&m);
  rep->Add(&m);
  auto rot = qx::fuzz::newObject<IInspRep_RotItems>(CLSID_InspRep_RotItems);
  TInspRep_RotItem_tag r{};
  setText(r.Name, u"Shaft");
  rot->Add(&r);
  auto els = qx::fuzz::newObject<IInspRep_Elements>(CLSID_InspRep_Elements);
  TInspRep_Element_tag e{};
  setText(e.Name, u"E1");
  els->Add(&e);
  // Lists go to machine index 1 only; index 0 stays without, giving the seed both forms.
  rep->SetLists(1, rot.get(), pointList(CLSID_InspRep_Points).get(), els.get());
  auto pts = pointList(CLSID_InspRep_Points);
  qx::ComPtr<IMarshaledObject> a, b;
  rep->QueryInterface(IID_IMarshaledObject, a.put_void());
  pts->QueryInterface(IID_IMarshaledObject, b.put_void());
  return {{"report.bin", qx::fuzz::prefixed(0, written(a.get()))},
          {"points.bin", qx::fuzz::prefixed(1, written(b.get()))}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte. The 1 MiB cap is below RecordArena::kMinStreamBytes (4
  // MiB), so forStream gives no arena for streams of this size.
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t reader = static_cast<uint8_t>(data[0] % 2);
  qx::ComPtr<IMarshaledObject> obj = make(reader);
  // The result is ignored on purpose: after a failed read the object must still pass the checks
  // that follow.
  read(obj.get(), data + 1, size - 1);
  const qx::fuzz::Bytes once = written(obj.get());
  qx::ComPtr<IMarshaledObject> again = make(reader);
  // The second object is written only if its read succeeded, as || stops at the first true
  // operand.
  if (FAILED(read(again.get(), once.data(), once.size())) || written(again.get()) != once) __builtin_trap();
  return 0;
}
