// CurveViewPS: the proxies and stubs of the trend views' access interfaces and of the trend family
// object's, generated from their headers at build time; registered by interface
// (ProxyStubClsid32).
#include "CurveViewClass/CurveViewClass.h"
#include "TrendSets/TrendSets.h"
#include "qx/com.h"
#include "qx/comptr.h"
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
    {&IID_IQXPL_CurveView_Family, u"IQXPL_CurveView_Family"},
};

}  // namespace

// A trend family comes back by value, read only by a process that has loaded the library of its
// classes (it puts them on the value-object allow-list when it loads). A workstation whose
// container is served by another process has made none itself when its trends page asks the
// family: the library is loaded with this one, if installed.
QX_PROXY_STUB_LIBRARY(registerCurveViewRemoting, IID_IQXPL_RazAdid_FamilyFinder, kCurveViewInterfaces,
                      &CLSID_TrendSets)
