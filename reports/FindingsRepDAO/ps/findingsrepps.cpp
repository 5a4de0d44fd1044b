// FindingsRepPS: the proxies and stubs of the diagnostic report's data access interfaces,
// generated from their header at build time; registered by interface (ProxyStubClsid32). The
// report objects and the request travel by value (their classes marshal themselves), the sink as
// a reference.
#include "FindingsRep/FindingsRep.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/proxystub.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kFindingsRepInterfaces[] = {
    {&IID_IFindingsRep_DAO, u"IFindingsRep_DAO"},
    {&IID_IQXAdviseDataOnDemand, u"IQXAdviseDataOnDemand"},
};

}  // namespace

// The sink in the workstation reads the report tree, the build's progress (an IIntScalar) and a
// failed build's error object by value, each only once its class's library has put it on the
// value-object allow-list, which a process that loaded this library for a proxy may not have done
// yet. (The request's class is the data access library's own, loaded where the request is read.)
QX_PROXY_STUB_LIBRARY(registerFindingsRepRemoting, IID_IFindingsRep_DAO, kFindingsRepInterfaces,
                      &CLSID_FindingsRep, &CLSID_TARVErrorInfo, &CLSID_IntScalar)
