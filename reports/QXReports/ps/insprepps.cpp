// InspRepPS: the proxy and stub of the inspection-results report service, generated from its
// header at build time; registered by interface (ProxyStubClsid32), so that a workstation whose
// container is served by another process loads it when the inspection report page asks an object
// for the service. The request, the report and a failed build's error object travel by value
// (their classes marshal themselves, the report with its lists), the sink as a reference.
#include "InspRep/InspRep.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/proxystub.h"

namespace {

const qx::remote::ProxyStubInterface kInspRepInterfaces[] = {
    {&IID_IInspRep_DAO, u"IInspRep_DAO"},
};

}  // namespace

// The request is read by the serving process, the report, the build's progress (an IIntScalar)
// and the error object by the workstation, each only once its class's library has put it on the
// value-object allow-list: a process that loaded this library for a proxy or a stub may not have
// made one of them yet. The libraries are loaded with it, one class of each; one not installed is
// left out.
QX_PROXY_STUB_LIBRARY(registerInspRepRemoting, IID_IInspRep_DAO, kInspRepInterfaces,
                      &CLSID_InspRep, &CLSID_TARVErrorInfo, &CLSID_IntScalar)
