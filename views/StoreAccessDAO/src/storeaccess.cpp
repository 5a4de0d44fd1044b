#include "storeaccess.h"

#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/startup.h"

const StoreAccessServerContext& StoreAccessServer() {
  static qx::dao::MessageModules modules({u"StoreAccessDAO.dll"});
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

const tagFactoryData* StoreAccessClasses(size_t* count) {
  *count = 0;
  return nullptr;
}
