// CurveViewDAO: the in-process server of the trend views' data access objects.
#include "curveviewdao.h"
#include "qxfw/classtable.h"

namespace {

// One row for each class the library can create: its class id, the function that makes the object
// and its description. "Both" is the COM threading model that lets an object be created directly
// in a single-threaded or a multi-threaded apartment.
const tagFactoryData kCurveViewClasses[] = {
    {&CLSID_TrendsSourceDAO, &CreateFrameworkObject<TQXPL_PointTrendsSourceDAO>, u"TrendsSourceDAO", nullptr, u"Both",
     {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_FamilyDAO, &CreateFrameworkObject<TQXPL_TrendSetsPreparationDAO>, u"FamilyDAO", nullptr, u"Both", {0, 1},
     nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_FamilyFinder, &CreateFrameworkObject<TQXPL_FamilyFinderDAO>, u"FamilyFinder", nullptr, u"Both", {0, 1},
     nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    // The trends tree is registered under the finder's description.
    {&CLSID_TrendsTree, &CreateFrameworkObject<TQXPL_TrendsTreeDAO>, u"FamilyFinder", nullptr, u"Both", {0, 1},
     nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_ChildrenTrendsSourceDAO, &CreateFrameworkObject<TQXPL_ChildrenTrendsSourceDAO>,
     u"QXPL_ChildrenTrendsSourceDAO", nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

// Hands the rows to the framework; a new data access class needs a row above to be served.
QX_FRAMEWORK_CLASS_TABLE(kCurveViewClasses)
