// Feeds arbitrary bytes as a served call: the first byte picks the interface, the second the
// method slot, the rest are the marshalled arguments (interface pointers among them) read by
// the stubs.
#include <cstddef>
#include <cstdint>

#include "../calc.h"
#include "qx/fuzzseeds.h"
#include "qx/remote.h"

namespace {

const GUID* const kIids[] = {&IID_ICalcT, &IID_IWhoT, &IID_IHubT,   &IID_ISinkT,
                             &IID_IMiscT, &IID_IUnknown, &IID_IMisc2T};
constexpr size_t kIidCount = sizeof kIids / sizeof kIids[0];
constexpr uint8_t kSlots = 8;  // every interface's slots and a few beyond

void registerOnce() {
  static bool registered = (registerCalcStubs(), registerValueClass(true), true);
  (void)registered;
}

// Calls as a client's proxy writes their in-arguments, one for each method that takes any.
std::vector<qx::fuzz::Seed> seeds() {
  registerOnce();
  enum : uint8_t { Calc, Who, Hub, Sink, Misc, Unknown, Misc2 };
  std::vector<qx::fuzz::Seed> out;
  auto call = [&](const char* name, uint8_t iface, uint8_t slot, const qx::remote::WireWriter& w) {
    qx::fuzz::Bytes b{iface, slot};
    b.insert(b.end(), w.data().begin(), w.data().end());
    out.push_back({name, b});
  };
  const GUID tag{0x5EED0005, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  qx::remote::WireWriter add, sum, fire, echo, swap, next, self, accumulate, greet, twice;
  add.i32(2);
  add.i32(-3);
  call("calc-add", Calc, 0, add);
  const float values[] = {1.5f, -2.25f, 1e6f};
  sum.floats(values, 3);
  call("calc-sum", Calc, 1, sum);
  fire.i32(7);
  call("hub-fire", Hub, 3, fire);
  auto* value = new ValueObject(42);
  if (FAILED(echo.iface(IID_IUnknown, static_cast<IValueT*>(value)))) std::abort();
  static_cast<IValueT*>(value)->Release();
  call("hub-echo-value", Hub, 1, echo);
  swap.i32(1);
  swap.u16(2);
  call("misc-swap", Misc, 0, swap);
  next.guid(tag);
  next.f64(3.0);
  call("misc-next", Misc, 1, next);
  self.guid(IID_IMiscT);
  call("misc-self", Misc, 2, self);
  for (int i = 0; i < 2; ++i) {  // in, then the in-out record
    accumulate.i32(5 + i);
    accumulate.f32(0.5f);
    accumulate.f32(-0.5f);
    accumulate.guid(tag);
    accumulate.f64(2.0);
  }
  call("misc-accumulate", Misc, 4, accumulate);
  const char16_t name[] = u"Насос", suffix[] = u"!";
  greet.text(name, 5);
  greet.text(suffix, 1);
  call("misc-greet", Misc, 5, greet);
  twice.i32(21);
  call("misc2-twice", Misc2, 6, twice);
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  registerOnce();
  if (size < 2) return 0;
  const GUID& iid = *kIids[data[0] % kIidCount];
  uint16_t slot = data[1] % kSlots;
  auto* calc = new CalcObject;
  qx::remote::WireWriter out;
  qx::remote::dispatchCall(static_cast<ICalcT*>(calc), iid, slot, data + 2, size - 2, out);
  static_cast<ICalcT*>(calc)->Release();
  return 0;
}
