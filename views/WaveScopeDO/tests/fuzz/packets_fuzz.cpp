// CoUnmarshalInterface of WaveScopeDO packets on arbitrary bytes: the first byte picks a class,
// the rest is the by-value payload behind a well-formed header. A read either fails and hands
// out nothing, or the object it gives marshals again to a packet no larger than its own
// GetMarshalSizeMax.
#include <cstdint>
#include <vector>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/fuzzobjects.h"
#include "qxplatform.h"
#include "wavescopedo.h"

namespace {

struct Classes {
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule dictionary{zdo::serverClasses(), zdo::serverInfo()};
  qx::ServerModule own{wsdo::serverClasses(), wsdo::serverInfo()};
  Classes() {
    for (qx::ServerModule* m : {&values, &dictionary, &own}) qx::fuzz::serveModule(*m);
    zvo::registerValueObjectClasses();
    wsdo::registerValueObjectClasses();
  }
};

// A new object of every class as it travels by value, behind the byte that picks its class.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  return qx::fuzz::seedsOfNew(wsdo::serverClasses());
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = wsdo::serverClasses();
  const qx::ServerClass& c = table[data[0] % table.size()];
  qx::fuzz::checkPacketRead(*c.clsid, data + 1, size - 1);
  return 0;
}
