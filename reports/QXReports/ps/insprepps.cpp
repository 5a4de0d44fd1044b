// InspRepPS: the proxy and stub of the inspection-results report service, generated from its
// header at build time; registered by interface (ProxyStubClsid32), so that a workstation whose
// container is served by another process loads it when the inspection report page asks an object
// for the service. The request and the report travel by value (their classes marshal
// themselves, the report with its lists), the sink as a reference.
#include "InspRep/InspRep.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/proxystub.h"

namespace {

const qx::remote::ProxyStubInterface kInspRepInterfaces[] = {
    {&IID_IInspRep_DAO, u"IInspRep_DAO"},
};

// The request is read by the serving process, the report by the workstation, each only once the
// report classes' library has put them on the value-object allow-list: a process that loaded
// this library for a proxy or a stub may not have made one of them yet. The library is loaded
// with it; not installed, it is left out.
[[maybe_unused]] const bool kReportLibraryLoaded = [] {
  qx::ComPtr<IClassFactory> factory;
  CoGetClassObject(CLSID_InspRep, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void());
  return true;
}();

}  // namespace

QX_PROXY_STUB_LIBRARY(registerInspRepRemoting, IID_IInspRep_DAO, kInspRepInterfaces)
