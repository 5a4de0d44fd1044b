// QX_CurveViewDO: the in-process server's entry points.
//
// The library puts its classes on the platform's list of value-object classes as soon as it is
// loaded, so that by-value packets naming them can be read in this process.
#include "tagobjid.h"

namespace {

const bool g_valueClassesListed = [] {
  cvdo::registerValueObjectClasses();
  return true;
}();

}  // namespace

QX_SERVER_MODULE_ENTRY_POINTS(cvdo::serverClasses(), cvdo::serverInfo())
