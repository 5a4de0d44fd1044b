// The class table of the portable collector objects, in registration order.
#include "collector.h"
#include "qxcollectors/collectors.h"

namespace fuclass {
namespace {

// Implemented category "DataSource".
DEFINE_GUID(kCatDataSource, 0x1E74B900, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// Default viewer: the text editing page.
constexpr GUID kTextEditPage = {0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}};

const CATID* const kCategories[] = {&kCatDataSource, nullptr};
const CLSID* const kViewers[] = {&kTextEditPage, nullptr};

}  // namespace

CLASSDLL_ENTRY_tag g_classTable[] = {
    {&CLSID_CollectorDRK210, kCategories, kViewers, u"DRK-210", u",ICON_DRK210", CreateContainerObject<TCollectorDRKX>,
     4000, nullptr, nullptr},
    {&CLSID_CollectorDRK220, kCategories, kViewers, u"DRK-220", u",ICON_DRK220", CreateContainerObject<TCollectorDRKX>,
     4001, nullptr, nullptr},
    {&CLSID_CollectorDRK740, kCategories, kViewers, u"DRK-740", u",ICON_DRK740", CreateContainerObject<TCollectorDRKX>,
     4002, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace fuclass
