// The class table of SurveyGatherView: the property page as editor and as viewer, and the
// connection page, each serving the three online monitor classes.
#include "connectviewer.h"
#include "propeditor.h"

#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxeditctl/qxeditctl.h"

namespace surveygatherview {
namespace {

constexpr UINT IDS_PROPERTY_PAGE_NAME = 17150;
constexpr UINT IDS_CONNECT_PAGE_NAME = 2158;

// Each creation function stores its class's own id in the page.
template <class Page, const GUID* Clsid>
class PageOf final : public Page {
 public:
  explicit PageOf(IUnknown* outer = nullptr) : Page(outer, *Clsid) {}
};

const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
const GUID* const kServed[] = {&CLSID_CollectorDRK411, &CLSID_CollectorDRK410, &CLSID_CollectorQXSCADA, nullptr};

const tagFactoryData kClassTable[] = {
    {&CLSID_OnLineDevicePropEditor,
     &CreateFrameworkObject<PageOf<TOnLineDevicePropEditor, &CLSID_OnLineDevicePropEditor>>,
     u"Online Device Property Editor", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kEditorCategories,
     IDS_PROPERTY_PAGE_NAME, nullptr, kServed, 1, 100},
    {&CLSID_OnLineDevicePropViewer,
     &CreateFrameworkObject<PageOf<TOnLineDevicePropEditor, &CLSID_OnLineDevicePropViewer>>,
     u"Online Device Property Viewer", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories,
     IDS_PROPERTY_PAGE_NAME, nullptr, kServed, 1, 5000},
    {&CLSID_OnLineDeviceConnectViewer,
     &CreateFrameworkObject<PageOf<TOnLineDeviceConnectViewer, &CLSID_OnLineDeviceConnectViewer>>,
     u"Online Device Connaction", u",ICON_DEVICE_CONNECT", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories,
     IDS_CONNECT_PAGE_NAME, nullptr, kServed, 1, 2100},
};

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace surveygatherview
