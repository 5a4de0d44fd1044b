// SurveyGatherObPS: the proxies and stubs of the collector manager's event source and control
// interfaces (clients in other processes advise their handlers and give commands), generated
// from their header at build time; registered by interface (ProxyStubClsid32). The manager's
// ISurveyGather_Mgr stays in the process of the online device object that initialises it.
#include "SurveyGather/SurveyGather.h"
#include "qx/proxystub.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kManagerInterfaces[] = {
    {&IID_ISurveyGather_EventSource, u"ISurveyGather_EventSource"},
    {&IID_ISurveyGather_Control, u"ISurveyGather_Control"},
    {&IID_ISurveyGather_Control2, u"ISurveyGather_Control2"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerSurveyGatherObRemoting, IID_ISurveyGather_EventSource, kManagerInterfaces)
