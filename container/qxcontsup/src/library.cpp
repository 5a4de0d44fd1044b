// The container support classes library: its class table and entry points.
#include "collectorpoints.h"
#include "multievent.h"
#include "qxcontsup/qxcontsup.h"
#include "qxframework.h"
#include "minimize.h"
#include "recalcband.h"
#include "regionstate.h"
#include "routepoints.h"
#include "txtexport.h"
#include "txtimport.h"

namespace {

constexpr TFactoryFlags kFlags = {0, 0};

// The rows differ only in class id, creation function and name; each other column is the same for
// the whole library. The macro stores the address of the class id, so the argument must be a named
// constant that lives as long as the table.
#define QXCONTSUP_ROW(clsid, create, name) \
  {&clsid, create, name, nullptr, u"Both", kFlags, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

// A new class needs its header included above, because the creation function is a template
// instantiated on the class type, and a row here.
const tagFactoryData kSupportClassTable[] = {
    QXCONTSUP_ROW(CLSID_MultiEventSource, &CreateFrameworkObject<qxcontsup::TMultiEventSource>, u"MultiEventSource"),
    QXCONTSUP_ROW(CLSID_RegionState, &CreateFrameworkObject<qxcontsup::TRegionState>, u"RegionState"),
    QXCONTSUP_ROW(CLSID_CollectorRoutePoints, &CreateFrameworkObject<qxcontsup::TCollectorRoutePoints>, u"CollectorRoutePoints"),
    QXCONTSUP_ROW(CLSID_RecalcBand, &CreateFrameworkObject<qxcontsup::TRecalcBand>, u"RecalcBand"),
    QXCONTSUP_ROW(CLSID_QXMinimizeContainer, &CreateFrameworkObject<qxcontsup::TQXMinimizeContainer>, u"QXMinimizeContainer"),
    QXCONTSUP_ROW(CLSID_ImpTxtStruct, &CreateFrameworkObject<qxcontsup::TImpTxtStruct>, u"ImpTxtStruct"),
    QXCONTSUP_ROW(CLSID_ExpTxtStruct, &CreateFrameworkObject<qxcontsup::TExpTxtStruct>, u"ExpTxtStruct"),
    QXCONTSUP_ROW(CLSID_RouteNodeRefCollection, &CreateFrameworkObject<qxcontsup::TRouteNodeRefCollection>, u"RouteNodeRefCollection"),
};
// Adding or dropping a row stops the build until this number is changed with it.
static_assert(std::size(kSupportClassTable) == 8);

#undef QXCONTSUP_ROW

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(kSupportClassTable)
