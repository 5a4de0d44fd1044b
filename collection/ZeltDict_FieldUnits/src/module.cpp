// ZeltDict_FieldUnits: the in-process server's entry points.
//
// The classes go on the platform's list of value-object classes as soon as the library is loaded,
// so that their by-value packets can be read in this process.
#include "fieldunits.h"

namespace {

const bool g_valueClassesListed = [] {
  zfu::registerValueObjectClasses();
  return true;
}();

}  // namespace

QX_SERVER_MODULE_ENTRY_POINTS(zfu::serverClasses(), zfu::serverInfo())
