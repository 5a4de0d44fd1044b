// CurveViewPS: the proxies and stubs of the trend views' access interfaces, generated from their
// header at build time; registered by interface (ProxyStubClsid32).
#include "qx/proxystub.h"
#include "qxdao/curveview.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kCurveViewInterfaces[] = {
    {&IID_IQXPL_RazAdid_FamilyFinder, u"IQXPL_RazAdid_FamilyFinder"},
    {&IID_IQXPL_RazAdid_TrendsTree, u"IQXPL_RazAdid_TrendsTree"},
    {&IID_IQXPL_RazAdid_PointTrendsSource, u"IQXPL_RazAdid_PointTrendsSource"},
    {&IID_IQXPL_RazAdid_ChildrenTrendsSource, u"IQXPL_RazAdid_ChildrenTrendsSource"},
    {&IID_IQXPL_RazAdid_TrendSetsPreparation, u"IQXPL_RazAdid_TrendSetsPreparation"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerCurveViewRemoting, IID_IQXPL_RazAdid_FamilyFinder, kCurveViewInterfaces)
