// WaveScopePS: the proxies and stubs of the signal view's three access interfaces, generated
// from their header at build time; registered by interface (ProxyStubClsid32).
#include "qx/proxystub.h"
#include "qxdao/wavescope.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kWaveScopeInterfaces[] = {
    {&IID_IQXPL_SgnView_PointInspSignalListDAO, u"IQXPL_SgnView_PointInspSignalListDAO"},
    {&IID_IQXPL_SgnView_PointInspSignalDAO, u"IQXPL_SgnView_PointInspSignalDAO"},
    {&IID_IQXPL_OrbitSgnView_PointInspDAO, u"IQXPL_OrbitSgnView_PointInspDAO"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerWaveScopeRemoting, IID_IQXPL_SgnView_PointInspSignalListDAO, kWaveScopeInterfaces)
