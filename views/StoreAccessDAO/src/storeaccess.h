// StoreAccessDAO: the in-process server of the data access objects that work on a container as a
// whole. The library-wide part: its start-up, its message module and the binding of the
// mathematics library's ConvertUnits; the classes join its class table as they are built.
#pragma once

#include "qx/types.h"
#include "qxfw/unknown.h"

struct IUnknown;

namespace qx::dao {
class MessageModules;
class ZeltMath;
}  // namespace qx::dao

struct StoreAccessServerContext {
  LCID textLocale;
  LANGID language;
  qx::dao::MessageModules* modules;
  qx::dao::ZeltMath* math;
};
// The library's own context (start-up runs on the first call).
const StoreAccessServerContext& StoreAccessServer();

// ConvertUnits of the mathematics library, bound on its first call; without the library or its
// export the loader's error as an HRESULT, and the next call tries again.
HRESULT StoreConvertUnits(const StoreAccessServerContext& context, IUnknown* value, LONG from, LONG to,
                          IUnknown** converted, BYTE mode);

// The class table (empty until its classes are built).
const tagFactoryData* StoreAccessClasses(size_t* count);
