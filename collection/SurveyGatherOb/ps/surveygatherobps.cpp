// SurveyGatherObPS: the proxies and stubs of the collection interfaces that cross processes,
// generated from their headers at build time and registered by interface (ProxyStubClsid32): the
// online device object's ICollectorOnLineDevice, through which a client of a served container gets
// the device's collector manager and the program configuration of its channels; the manager as
// ISurveyGather_Mgr (held by such a client; the manager is initialised by the online device object
// in its own process), and its event source and control interfaces (clients in other processes
// advise their handlers and give commands).
#include "SurveyGather/SurveyGather.h"
#include "SurveyGather/onlinedevice.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/proxystub.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kManagerInterfaces[] = {
    {&IID_ISurveyGather_EventSource, u"ISurveyGather_EventSource"},
    {&IID_ISurveyGather_Control, u"ISurveyGather_Control"},
    {&IID_ISurveyGather_Control2, u"ISurveyGather_Control2"},
    {&IID_ISurveyGather_Mgr, u"ISurveyGather_Mgr"},
    {&IID_ICollectorOnLineDevice, u"ICollectorOnLineDevice"},
};

}  // namespace

// What a client of another process reads by value: the channel configuration of a device (with
// its points' and signals' properties), the manager's events, its progress values and the
// configuration read from the monitor, and a device's baud rates. A client that loaded this
// library for a proxy has made none of them itself: their libraries are loaded with it, one
// class of each (each puts its classes on the value-object allow-list as it loads).
QX_PROXY_STUB_LIBRARY(registerSurveyGatherObRemoting, IID_ISurveyGather_EventSource, kManagerInterfaces,
                      &CLSID_CSurveyGather_SysCfg_Impl, &CLSID_PointProp, &CLSID_IntScalar, &CLSID_CZeltDev_StationaryCfg_Impl)
