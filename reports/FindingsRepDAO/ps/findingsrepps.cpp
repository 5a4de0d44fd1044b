// FindingsRepPS: the proxies and stubs of the diagnostic report's data access interfaces,
// generated from their header at build time; registered by interface (ProxyStubClsid32). The
// report objects and the request travel by value (their classes marshal themselves), the sink as
// a reference.
#include "FindingsRep/FindingsRep.h"
#include "qx/proxystub.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kFindingsRepInterfaces[] = {
    {&IID_IFindingsRep_DAO, u"IFindingsRep_DAO"},
    {&IID_IQXAdviseDataOnDemand, u"IQXAdviseDataOnDemand"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerFindingsRepRemoting, IID_IFindingsRep_DAO, kFindingsRepInterfaces)
