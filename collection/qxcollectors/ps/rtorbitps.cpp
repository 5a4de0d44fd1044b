// qxcollectorsPS: the proxy and stub of the monitoring server's current-orbit request, which the
// stationary device collector creates on the server's computer; generated from its header at
// build time and registered by interface (ProxyStubClsid32).
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/proxystub.h"
#include "qxcollectors/rtorbit.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kRtOrbitInterfaces[] = {
    {&IID_IZelt_RtOrbitRequest, u"IZelt_RtOrbitRequest"},
};

}  // namespace

// The orbit comes back by value (an IZeltDict_Orbit with its waves' properties, data and tacho
// marks), read by the collector only once the classes' libraries have put them on the value-object
// allow-list: they are loaded with this library.
QX_PROXY_STUB_LIBRARY(registerRtOrbitRemoting, IID_IZelt_RtOrbitRequest, kRtOrbitInterfaces,
                      &CLSID_Orbit, &CLSID_IntArray)
