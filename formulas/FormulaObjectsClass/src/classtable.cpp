// The class table of the calculated objects: the monitoring formulas node and the calculated
// parameter.
#include "classtable.h"

#include "calcparam.h"
#include "monformulas.h"
#include "qxclass/classids.h"

namespace formulaobjects {
namespace {

// The common viewer page of the container classes.
constexpr GUID kTextEditPage = {0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}};
constexpr GUID kSpecial = {0xFFD429F0, 0x4A40, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
const CATID* const kCatSpecial[] = {&kSpecial, nullptr};
const CATID* const kCatDataProcessing[] = {&CATID_DataProcessing, nullptr};
const CLSID* const kViewers[] = {&kTextEditPage, nullptr};

}  // namespace

CLASSDLL_ENTRY_tag g_classTable[kClassCount + 1] = {
    {&CLSID_MonitoringFormulas, kCatSpecial, kViewers, u"Monitoring Formulas", u",ICON_MONITORING_FORMULAS",
     CMonitoringFormulas_ImplCMonitoringFormulas_Impl::Create, 3890, nullptr, nullptr},
    {&CLSID_CalculatedParam, kCatDataProcessing, kViewers, u"Calculated Param", u",ICON_CALCULATED_PARAM",
     CCalculatedParam_ImplCCalculatedParam_Impl::Create, 3891, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace formulaobjects
