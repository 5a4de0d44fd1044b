// ZeltOnlineDev_41xPS: the proxies and stubs of the driver factory and driver interfaces (a
// factory may be served by another process), generated from their header at build time;
// registered by interface (ProxyStubClsid32).
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/proxystub.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kDriverInterfaces[] = {
    {&IID_IZeltDev_DriverFactory, u"IZeltDev_DriverFactory"},
    {&IID_IZeltDev_RequestData, u"IZeltDev_RequestData"},
};

}  // namespace

// By value: a driver's target (a channel mask as an IIntScalar, a channel list as an IWordArray, the
// clock's settings), its progress (an IIntScalar), its statistics and its results (the monitor's
// configuration, clock and ParamsED values). The driver's process reads the targets, the caller's
// the rest, each only once the class's library has put it on the value-object allow-list.
QX_PROXY_STUB_LIBRARY(registerZeltDevDriverRemoting, IID_IZeltDev_DriverFactory, kDriverInterfaces,
                      &CLSID_IntScalar, &CLSID_CZeltDev_DrvStatistics_Impl)
