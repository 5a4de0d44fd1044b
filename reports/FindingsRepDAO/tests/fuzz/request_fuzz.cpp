// The request's reader on arbitrary bytes, through CoUnmarshalInterface behind a well-formed
// header naming its class: a read either fails and hands out nothing, or the request writes
// again within the size it reports.
#include <cstdint>
#include <vector>

#include "findingsrepdao.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"

namespace {

struct Classes {
  Classes() {
    qx::fuzz::serveClasses(frdao::classTable());
    frdao::registerValueObjectClasses();
  }
};

std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  return {{"new.bin", qx::fuzz::payloadOfNew(CLSID_FindingsRep_ReqPrms)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size > (1u << 16)) return 0;
  const LONG before = qx::fw::ModuleObjectCount();
  qx::fuzz::checkPacketRead(CLSID_FindingsRep_ReqPrms, data, size);
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
