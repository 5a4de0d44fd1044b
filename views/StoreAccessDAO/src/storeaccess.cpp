/*
 * Holds what the server's data access objects share: the start-up context, unit conversion through
 * the mathematics library, and the table from which the three classes are created. The context is
 * built once and then handed to the code that needs it.
 */
#include "storeaccess.h"

#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/startup.h"
#include "qxfw/classtable.h"

const StoreAccessServerContext& StoreAccessServer() {
  static qx::dao::MessageModules modules({u"StoreAccessDAO.dll"});
  // The context keeps the address of modules, so both are static and modules comes first. C++ runs
  // such an initialiser once, even when several threads make the first call together.
  static const StoreAccessServerContext context = [] {
    qx::dao::ServerSettings s = qx::dao::StartServer();
    return StoreAccessServerContext{s.textLocale, s.language, &modules, &qx::dao::ZeltMath::installed()};
  }();
  return context;
}

HRESULT StoreConvertUnits(const StoreAccessServerContext& context, IUnknown* value, LONG from, LONG to,
                          IUnknown** converted, BYTE mode) {
  return context.math->ConvertUnits(value, from, to, converted, mode);
}

namespace {

const tagFactoryData kStoreAccessClasses[] = {
    {&CLSID_OutOfRouteData, &CreateFrameworkObject<TDataAccessObjects_OutOfRouteData_DAO>,
     u"DataAccessObjects_OutOfRouteData_DAO", nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
     0, 0},
    {&CLSID_ContainerUpdater, &CreateFrameworkObject<TDataAccessObjects_UpdateContainerDAO>,
     u"DataAccessObjects_UpdateContainerDAO", nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
     0, 0},
    {&CLSID_PrepareForArch, &CreateFrameworkObject<TDataAccessObjects_PrepareForArchDAO>,
     u"DataAccessObjects_PrepareForArchDAO", nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
     0, 0},
};

}  // namespace

// count must not be null. The table is static, so the caller must not free it.
const tagFactoryData* StoreAccessClasses(size_t* count) {
  *count = sizeof(kStoreAccessClasses) / sizeof(kStoreAccessClasses[0]);
  return kStoreAccessClasses;
}
