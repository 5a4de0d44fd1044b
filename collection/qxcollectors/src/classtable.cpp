// The class table of the collector objects, in registration order.
#include "qxbasecf/classdll.h"
#include "qxcollectors.h"
#include "pcx25.h"
#include "pcx45.h"
#include "sockets.h"
#include "statdevice.h"
#include "xmlcollector.h"
#include "qxcontsup/txtstruct.h"

namespace qxcollectors {
namespace {

// Implemented category "DataSource".
DEFINE_GUID(kCatDataSource, 0x1E74B900, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// Default viewers: pages of the editing controls.
constexpr GUID kTextEditPage = {0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}};
constexpr GUID kRunObjectPage = {0x7C7E8B28, 0xBFC0, 0x4052, {0xB3, 0x0A, 0x92, 0x36, 0x04, 0xDB, 0x65, 0x50}};
constexpr GUID kEventLogEdit = {0x511413BA, 0xEB14, 0x4592, {0xA7, 0xBE, 0xE5, 0x63, 0xF2, 0x67, 0xDA, 0x03}};
constexpr GUID kEventLogView = {0x4ECBA29D, 0x7093, 0x4034, {0x89, 0x18, 0x7F, 0xA2, 0x18, 0xAE, 0x5C, 0x46}};

// The list ends at its null entry, so it carries no count; all five classes of the table point to
// this same list.
const CATID* const kCategories[] = {&kCatDataSource, nullptr};
// Null-terminated like the categories. The sockets collector has a list of its own because it
// alone offers kRunObjectPage; the other four classes share kDeviceViewers, so a viewer added
// there appears for all of them.
const CLSID* const kSocketsViewers[] = {&kTextEditPage, &kRunObjectPage, &kEventLogEdit, &kEventLogView, nullptr};
const CLSID* const kDeviceViewers[] = {&kTextEditPage, &kEventLogEdit, &kEventLogView, nullptr};

}  // namespace

// Each row ties a class id to the CreateContainerObject instantiation that makes its object, so
// the two must name the same collector. The row of nulls and zeros closes the table: a new class
// goes above it, since the array is exported without a length of its own.
CLASSDLL_ENTRY_tag g_classTable[] = {
    {&CLSID_CollectorSockets, kCategories, kSocketsViewers, u"Sockets", u",ICON_SRC_SOCK",
     CreateContainerObject<TCollectorSockets>, 2020, nullptr, nullptr},
    {&CLSID_CollectorPCX45, kCategories, kDeviceViewers, u"PCX45", u",ICON_PCX45",
     CreateContainerObject<TCollectorPCX45>, 2021, nullptr, nullptr},
    {&CLSID_CollectorPCX25, kCategories, kDeviceViewers, u"PCX25", u",ICON_PCX25", CreateContainerObject<TCollectorPCX25>,
     2022, nullptr, nullptr},
    {&CLSID_CollectorStatDevice, kCategories, kDeviceViewers, u"Stationary Device", u",ICON_STATDEVICE",
     CreateContainerObject<TCollectorStatDevice>, 2041, nullptr, nullptr},
    {&CLSID_XMLConverter, kCategories, kDeviceViewers, u"XML", u",ICON_XML", CreateContainerObject<TCollectorXML>, 2042,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace qxcollectors
