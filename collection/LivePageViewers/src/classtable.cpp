// The class table of LivePageViewers: the stationary device page and the HUBX2 proxy page, each
// as editor and as viewer.
#include "hubx2page.h"
#include "statdevpage.h"

#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/statdevice.h"
#include "qxeditctl/qxeditctl.h"

namespace livepageviewers {
namespace {

// Describes four page classes in a static table, an editor and a viewer for each of two served
// object classes. Both members of a pair share one page implementation: PageOf fixes a class id at
// compile time and passes it to the page's constructor, and the page takes its mode from that id.
// The rows are read through the span that classTable() returns.
constexpr UINT IDS_LIVE_PAGE_NAME = 2150;

// Each creation function stores its class's own id in the page.
template <class Page, const GUID* Clsid>
class PageOf final : public Page {
 public:
  explicit PageOf(IUnknown* outer = nullptr) : Page(outer, *Clsid) {}
};

// The row carries this list as a bare pointer without a count, so the null entry has to stay last.
const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
const GUID* const kServedStatDevice[] = {&CLSID_CollectorStatDevice, nullptr};
const GUID* const kServedHubx[] = {&CLSID_HUBX2Proxy, nullptr};

// Each row names its class id twice, as the first field and inside PageOf. The two must agree, or
// a page asked for as a viewer would come up as an editor.
const tagFactoryData kClassTable[] = {
    {&CLSID_StatDevicePropEditor, &CreateFrameworkObject<PageOf<TStatDevicePropEditor, &CLSID_StatDevicePropEditor>>,
     u"Stationary Device Property Editor", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kEditorCategories,
     IDS_LIVE_PAGE_NAME, nullptr, kServedStatDevice, 1, 100},
    {&CLSID_StatDevicePropViewer, &CreateFrameworkObject<PageOf<TStatDevicePropEditor, &CLSID_StatDevicePropViewer>>,
     u"Stationary Device Property Viewer", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories,
     IDS_LIVE_PAGE_NAME, nullptr, kServedStatDevice, 1, 5000},
    {&CLSID_HUBX2PropEditor, &CreateFrameworkObject<PageOf<THUBX2PropEditor, &CLSID_HUBX2PropEditor>>,
     u"HUBX2 Proxy Property Editor", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kEditorCategories,
     IDS_LIVE_PAGE_NAME, nullptr, kServedHubx, 1, 100},
    {&CLSID_HUBX2PropViewer, &CreateFrameworkObject<PageOf<THUBX2PropEditor, &CLSID_HUBX2PropViewer>>,
     u"HUBX2 Proxy Property Viewer", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories,
     IDS_LIVE_PAGE_NAME, nullptr, kServedHubx, 1, 100},
};

}  // namespace

// The span refers to static storage, so callers may keep it without copying the rows.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace livepageviewers
