// ZeltDict_DomainObjects: the in-process server's entry points over the self-filled class table.
// Every class is put on the platform's value-object list by its registrar while the library
// loads, so packets naming the classes can be read in any process that loaded it.
#include "core/server.h"

QX_SERVER_MODULE_ENTRY_POINTS(zdo::serverClasses(), zdo::serverInfo())
