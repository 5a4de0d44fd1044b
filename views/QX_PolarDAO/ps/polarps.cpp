// QX_PolarPS: the proxy and stub of the Nyquist data access interface, generated from its header
// at build time; registered by interface (ProxyStubClsid32), so that a workstation whose container
// is served by another process loads it when its Nyquist page asks a point for that interface.
#include "ZeltDict_DomainObjects/signal.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/proxystub.h"
#include "qxdao/polarview.h"
#include "qxdatcls/scalars.h"

namespace {

const qx::remote::ProxyStubInterface kPolarInterfaces[] = {
    {&IID_IQXPL_PolarView_DAO, u"IQXPL_PolarView_DAO"},
};

}  // namespace

// The band list, the bands' properties and their tracks come back by value, read only by a process
// that has loaded their libraries (each puts its classes on the value-object allow-list when it
// loads). A workstation that loaded this library for a proxy has made none of them itself: the
// libraries are loaded with it, one class of each. A library not installed is left out.
QX_PROXY_STUB_LIBRARY(registerPolarViewRemoting, IID_IQXPL_PolarView_DAO, kPolarInterfaces,
                      &CLSID_ObjidArray, &CLSID_ObjectRefArray, &CLSID_BandProp)
