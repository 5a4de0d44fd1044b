// The server's class table, filled by the source files themselves: each class puts a static
// registrar beside its code (ZDO_REGISTER_CLASS), and the table is collected on first use, so a
// new class joins the server without a shared list to edit.
#pragma once

#include <atomic>
#include <new>
#include <span>

#include "qx/server.h"
#include "qx/unknown.h"

namespace zdo {

// Adds one class to the table: ProgID "ZeltDict_DomainObjects.<name>.1", version-independent
// ProgID "ZeltDict_DomainObjects.<name>", description "<name> Class", threading model "Both".
// The class is also put on the platform's value-object list at once (every class of the server
// is marshalled by value), so packets naming it can be read as soon as the library is loaded.
class ClassRegistrar {
 public:
  ClassRegistrar(const char16_t* name, const CLSID& clsid, qx::ServerCreateFn create) noexcept;
  ClassRegistrar(const ClassRegistrar&) = delete;
  ClassRegistrar& operator=(const ClassRegistrar&) = delete;
};

// The table, in class-name order. Frozen at the first call: call it only after static
// initialisation (from the entry points or a test).
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

// The creation function of a class of this library (null for a class of another library):
// objects of the library make the defaults they hold straight through it, without the registry
// and a class factory per object.
qx::ServerCreateFn inLibraryClass(const CLSID& clsid);

// Objects of the library alive now (DllCanUnloadNow).
LONG liveObjectCount();

// Counts one live object of the library for as long as it exists.
class LiveObject {
 public:
  LiveObject() noexcept;
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

}  // namespace zdo

#define ZDO_CONCAT_INNER(a, b) a##b
#define ZDO_CONCAT(a, b) ZDO_CONCAT_INNER(a, b)
// Registers class `Name` (a bare identifier) with its CLSID and creation function.
#define ZDO_REGISTER_CLASS(Name, clsid, create)                                                 \
  namespace {                                                                                   \
  const ::zdo::ClassRegistrar ZDO_CONCAT(zdoRegistrar_, Name)(u"" #Name, clsid, create);        \
  }
