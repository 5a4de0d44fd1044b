// The container library as an in-process server of its own classes: the debug spy, the
// reference collections and the trend storages, with the four entry points over its class table.
#include <cstddef>
#include <iterator>

#include "qxbasecf/trendclasses.h"
#include "qxfw/classtable.h"
#include "objref.h"
#include "spy.h"

namespace {

constexpr size_t kClassCount = 7;

// The table is put together at start-up from the entries of the units that implement the
// classes (their create functions live there), in the order of registration.
struct ClassTable {
  tagFactoryData entries[kClassCount];
  ClassTable() {
    size_t n = 0;
    entries[n++] = g_monitorDebugSpyClassEntry;
    entries[n++] = g_dataEventHandlerClassEntry;
    for (size_t i = 0; i < g_trendStorageClassEntryCount && n < kClassCount - 1; ++i)
      entries[n++] = g_trendStorageClassEntries[i];
    entries[n++] = g_objectRefCollectionClassEntry;
  }
};

const tagFactoryData* classTable() {
  static const ClassTable table;
  return table.entries;
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qx::fw::GetClassObject(classTable(), kClassCount, rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() { return RegisterClassTable(classTable(), kClassCount); }
extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return UnregisterClassTable(classTable(), kClassCount); }
