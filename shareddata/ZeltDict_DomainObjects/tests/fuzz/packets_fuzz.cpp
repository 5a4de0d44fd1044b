// CoUnmarshalInterface of dictionary packets on arbitrary bytes: the first byte picks a class of
// the server, the rest is the by-value payload behind a well-formed header. A read either fails
// and hands out nothing, or the object it gives marshals again to a packet no larger than its
// own GetMarshalSizeMax.
#include <cstdint>
#include <vector>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/fuzzobjects.h"
#include "qxplatform.h"

namespace {

struct Classes {
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule dictionary{zdo::serverClasses(), zdo::serverInfo()};
  Classes() {
    for (qx::ServerModule* m : {&values, &dictionary}) qx::fuzz::serveModule(*m);
    zvo::registerValueObjectClasses();
  }
};

// A new object of every class as it travels by value, behind the byte that picks its class.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  return qx::fuzz::seedsOfNew(zdo::serverClasses());
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = zdo::serverClasses();
  const qx::ServerClass& c = table[data[0] % table.size()];
  qx::fuzz::checkPacketRead(*c.clsid, data + 1, size - 1);
  return 0;
}
