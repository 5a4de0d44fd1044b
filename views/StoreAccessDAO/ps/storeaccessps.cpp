// StoreAccessPS: the proxies and stubs of the container-wide access interfaces, generated from
// their headers at build time; registered by interface (ProxyStubClsid32).
#include "qx/proxystub.h"
#include "qxcont/contsvc.h"
#include "StoreAccessDAO/storeaccess.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kStoreAccessInterfaces[] = {
    {&IID_IDataAccessObjects_OutOfRouteData_DAO, u"IDataAccessObjects_OutOfRouteData_DAO"},
    {&IID_IDataAccessObjects_PrepareForArch_DAO, u"IDataAccessObjects_PrepareForArch_DAO"},
    {&IID_IDataAccessObjects_UpdateContainer_DAO, u"IDataAccessObjects_UpdateContainer_DAO"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerStoreAccessRemoting, IID_IDataAccessObjects_OutOfRouteData_DAO, kStoreAccessInterfaces)
