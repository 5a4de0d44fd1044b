// The class table of the online monitor objects, in registration order.
#include "devices.h"
#include "qxbasecf/classdll.h"

namespace surveygatherclass {
namespace {

// Implemented category "DataSource".
DEFINE_GUID(kCatDataSource, 0x1E74B900, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// Default viewers: pages of the editing controls.
constexpr GUID kTextEditPage = {0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}};
constexpr GUID kEventLogEdit = {0x511413BA, 0xEB14, 0x4592, {0xA7, 0xBE, 0xE5, 0x63, 0xF2, 0x67, 0xDA, 0x03}};
constexpr GUID kEventLogView = {0x4ECBA29D, 0x7093, 0x4034, {0x89, 0x18, 0x7F, 0xA2, 0x18, 0xAE, 0x5C, 0x46}};

// Both lists end in a null pointer instead of carrying a count, so a new entry goes before it.
const CATID* const kCategories[] = {&kCatDataSource, nullptr};
const CLSID* const kViewers[] = {&kTextEditPage, &kEventLogEdit, &kEventLogView, nullptr};

}  // namespace

// The three device rows share the same categories and viewers. In each row the class id and the
// type given to CreateContainerObject belong together: a mismatch would still compile but create
// the wrong monitor. The row of nulls closes the table, so a new class goes above it.
CLASSDLL_ENTRY_tag g_classTable[] = {
    {&CLSID_CollectorDRK411, kCategories, kViewers, u"DRK411", u",ICON_411", CreateContainerObject<TCollectorDRK411>,
     3860, nullptr, nullptr},
    {&CLSID_CollectorDRK410, kCategories, kViewers, u"DRK410", u",ICON_410", CreateContainerObject<TCollectorDRK410>,
     3861, nullptr, nullptr},
    {&CLSID_CollectorQXSCADA, kCategories, kViewers, u"STATDEV", u",ICON_STATDEVICE",
     CreateContainerObject<TCollectorQXSCADA>, 2044, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace surveygatherclass
