// ZeltOnlineDev_41xPS: the proxies and stubs of the driver factory and driver interfaces (a
// factory may be served by another process), generated from their header at build time;
// registered by interface (ProxyStubClsid32).
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "qx/proxystub.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kDriverInterfaces[] = {
    {&IID_IZeltDev_DriverFactory, u"IZeltDev_DriverFactory"},
    {&IID_IZeltDev_RequestData, u"IZeltDev_RequestData"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerZeltDevDriverRemoting, IID_IZeltDev_DriverFactory, kDriverInterfaces)
