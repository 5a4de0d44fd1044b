// Brem2BBoxViewPS: the proxies and stubs of the black-box viewer's four interfaces (the manager,
// the control's dual interface, the machine and point descriptions), generated from their header
// at build time; registered by interface (ProxyStubClsid32) when the viewer library registers.
#include "Brem2BBoxView/Brem2BBoxView.h"
#include "qx/proxystub.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kBBoxViewInterfaces[] = {
    {&IID_IBrem2BBoxViewMgr, u"IBrem2BBoxViewMgr"},
    {&IID_IBrem2BBoxView, u"IBrem2BBoxView"},
    {&IID_IBrem2BBoxView_Machine, u"IBrem2BBoxView_Machine"},
    {&IID_IBrem2BBoxView_Point, u"IBrem2BBoxView_Point"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerBBoxViewRemoting, IID_IBrem2BBoxViewMgr, kBBoxViewInterfaces)
