// ZeltValueObjects: the in-process server's entry points.
//
// The library puts its classes on the platform's list of value-object classes as soon as it is
// loaded (a static initialiser runs at load time), so that a by-value packet naming one of them
// can be read in this process: CoUnmarshalInterface creates the unmarshaller only for classes
// on that list.
#include "objects.h"

namespace {

const bool g_valueClassesListed = [] {
  zvo::registerValueObjectClasses();
  return true;
}();

}  // namespace

QX_SERVER_MODULE_ENTRY_POINTS(zvo::serverClasses(), zvo::serverInfo())
