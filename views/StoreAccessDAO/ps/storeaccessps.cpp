// StoreAccessPS: the proxies and stubs of the container-wide access interfaces, generated from
// their headers at build time; registered by interface (ProxyStubClsid32).
#include "FieldUnits/routes.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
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

// An out-of-route point comes by value (the portable device's route point with its measurements),
// read by the writer's process only once the classes' libraries have put them on the value-object
// allow-list: they are loaded with this library.
QX_PROXY_STUB_LIBRARY(registerStoreAccessRemoting, IID_IDataAccessObjects_OutOfRouteData_DAO, kStoreAccessInterfaces,
                      &CLSID_ZeltDict_RoutePoint, &CLSID_DataAttributes, &CLSID_ObjectRefArray)
