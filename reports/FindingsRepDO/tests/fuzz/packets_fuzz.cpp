// The readers of FindingsRepDO on arbitrary bytes: the first byte picks one of the four classes
// (class table order), whose payload the rest is, read through CoUnmarshalInterface behind a
// well-formed header naming the class. A read either fails, hands out nothing and leaves no
// object alive, or the object writes again within the size it reports.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "findingsrepdo.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"

namespace {

struct Classes {
  Classes() {
    qx::fuzz::serveClasses(frdo::classTable());
    frdo::registerValueObjectClasses();
  }
};

template <class I>
I* give(const qx::ComPtr<I>& p) {
  p->AddRef();
  return p.get();
}

// A new object of every class, and a report of one shop with a machine whose states hold a
// series of two items and a null entry.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = frdo::classTable();
  for (size_t i = 0; i < table.size(); ++i)
    out.push_back({std::to_string(i) + ".bin",
                   qx::fuzz::prefixed(static_cast<uint8_t>(i), qx::fuzz::payloadOfNew(*table[i].pClsid))});
  auto items = qx::fuzz::newObject<IFindingsRep_TndItems>(CLSID_FindingsRep_TndItems);
  FindingsRep_TndItem_tag it{{1, 2}, 3};
  items->Add(&it);
  items->Add(&it);
  auto states = qx::fuzz::newObject<IFindingsRep_TndItemsArray>(CLSID_FindingsRep_TndItemsArray);
  states->Add(give(items));
  states->Add(nullptr);
  auto machines = qx::fuzz::newObject<IFindingsRep_Machines>(CLSID_FindingsRep_Machines);
  FindingsRep_Machine_tag m{};
  m.MachineCode = 7;
  m.MachineName[0] = u'M';
  m.States = give(states);
  machines->Add(&m);
  auto report = qx::fuzz::newObject<IFindingsRep_Shops>(CLSID_FindingsRep);
  FindingsRep_Shop_tag s{};
  s.SegmentName[0] = u'S';
  s.Machines = give(machines);
  report->Add(&s);
  const qx::fuzz::Bytes payload = qx::fuzz::payloadOf(report.get(), CLSID_FindingsRep);
  out.push_back({"report.bin", qx::fuzz::prefixed(0, payload)});
  // The same report whose series is of a class off the value-object list: each list around it
  // is read again through the platform.
  uint8_t own[16], refused[16];
  qx::putGuid(own, CLSID_FindingsRep_TndItems);
  qx::putGuid(refused, CLSID_FindingsRep_DAO);
  qx::fuzz::Bytes foreign = payload;
  auto at = std::search(foreign.begin(), foreign.end(), own, own + 16);
  if (at != foreign.end()) std::copy(refused, refused + 16, at);
  out.push_back({"refused.bin", qx::fuzz::prefixed(0, foreign)});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = frdo::classTable();
  const size_t pick = data[0] % table.size();
  const LONG before = qx::fw::ModuleObjectCount();
  qx::fuzz::checkPacketRead(*table[pick].pClsid, data + 1, size - 1);
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
