// The class table of PageViewers: one row per page class.
#include "freqeditor.h"
#include "insppage.h"
#include "inspreport.h"
#include "modelpages.h"
#include "devices.h"
#include "pages.h"
#include "plantsroot.h"
#include "pointsgrid.h"
#include "collroute.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"

namespace pageviewers {
namespace {

// Category and served-class lists alike are arrays of pointers closed by nullptr. A row stores
// just the pointer, with no count, so the closing entry is the one sign of the end and must stay
// last in any list that is extended.
const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_QxPageEditor, nullptr};
// Differs from the editor list in its second entry alone; both start with CATID_ARV_Viewer, so
// that category by itself does not tell an editor row from a viewer row.
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_QxPageViewer, nullptr};

// Shared by six rows: the properties, recommendations and scheduled tasks pages, each as editor
// and viewer. Those rows all carry group 4, unlike the pages of the single plant nodes.
const GUID* const kServedPlantsRoot[] = {&CLSID_PlantRootNode, nullptr};
const GUID* const kServedPlant[] = {&CLSID_PlantNode, nullptr};
const GUID* const kServedSegment[] = {&CLSID_SegmentNode, nullptr};
const GUID* const kServedDivision[] = {&CLSID_DivisionNode, nullptr};
const GUID* const kServedStation[] = {&CLSID_StationNode, nullptr};
const GUID* const kServedMachine[] = {&CLSID_MachineNode, nullptr};
// Used by one row only: the machine model has a property editor in the table and no viewer, while
// the element model has both.
const GUID* const kServedModel[] = {&CLSID_MachineModelNode, nullptr};
const GUID* const kServedElemModel[] = {&CLSID_ElemModelNode, nullptr};

// The editor categories with CATID_QxPagePerObject added. Only the frequency editor row takes this
// list; every other editor row uses the plain one.
const CATID* const kPerObjectEditorCategories[] = {&CATID_ARV_Viewer, &CATID_QxPagePerObject, &CATID_QxPageEditor,
                                                   nullptr};
// Three rows share this list: the connection viewer, the property editor and the property viewer.
// The PCX25 list is used the same way, so a class added to either one reaches all three pages of
// that device.
const GUID* const kServedPCX45[] = {&CLSID_CollectorPCX45, nullptr};
const GUID* const kServedPCX25[] = {&CLSID_CollectorPCX25, nullptr};
// One report page for four node classes. A division and the plants root are not listed, so the row
// does not name them as served.
const GUID* const kServedInspReport[] = {&CLSID_PlantNode, &CLSID_StationNode, &CLSID_SegmentNode, &CLSID_MachineNode,
                                         nullptr};
// The three grid lists belong to the three TPointsGrid rows: this one to the point property
// viewer, the next to the element points viewer.
const GUID* const kServedGridPoint[] = {&CLSID_PointNode, &CLSID_MultiChanelPointNode, nullptr};
const GUID* const kServedGridElement[] = {&CLSID_ElemModelNode, &CLSID_MachineNode, &CLSID_MachineModelNode, nullptr};
// The union of the two lists above, 2 + 3 = 5 classes, for the grid editor row. It is written out
// and not derived, so a class added to one of the shorter lists has to be added here too if the
// editor is to serve it.
const GUID* const kServedGridAll[] = {&CLSID_PointNode, &CLSID_MultiChanelPointNode, &CLSID_ElemModelNode,
                                      &CLSID_MachineNode, &CLSID_MachineModelNode, nullptr};
// The listener of data senders too: its route names the points it feeds.
const GUID* const kServedRouteDevices[] = {&CLSID_CollectorPCX45,  &CLSID_CollectorPCX25,  &CLSID_CollectorDRK210,
                                           &CLSID_CollectorDRK220, &CLSID_CollectorDRK740, &CLSID_CollectorSockets,
                                           nullptr};

// Every icon text of the table begins with a comma and has the resource name after it, with
// nothing before the comma.
constexpr const char16_t* kPageIcon = u",ICON_TEXTPAGE1";
constexpr DWORD kPropertiesName = IDS_PROPERTIES;

// The general row; the other two macros fix some of its columns. The initialiser is positional, so
// a change to the field order of tagFactoryData has to be made in all three macros.
// CreateFrameworkObject is instantiated for each class, which gives every row its own creation
// function, and u"Both" is the COM threading model.
#define QX_PAGE_ROW_OF(clsid, cls, text, icon, cats, nameId, served, group, priority)                          \
  {&clsid, &CreateFrameworkObject<cls>, text, icon, u"Both", {0, 0}, nullptr, nullptr, cats, nameId, nullptr, served, \
   group, priority}

// A row with the text page icon and the properties name filled in. A page with another icon or
// name, such as the recommendations, goes through QX_PAGE_ROW_OF.
#define QX_PAGE_ROW(clsid, cls, text, cats, served, group, priority)                                              \
  {&clsid, &CreateFrameworkObject<cls>, text, kPageIcon, u"Both", {0, 0}, nullptr, nullptr, cats, kPropertiesName, \
   nullptr, served, group, priority}

// The communication pages: their own icon and name.
#define QX_DEVICE_ROW(clsid, cls, text, icon, served)                                                        \
  {&clsid, &CreateFrameworkObject<cls>, text, icon, u"Both", {0, 0}, nullptr, nullptr, kViewerCategories, \
   IDS_COMMUNICATION, nullptr, served, 1, 2100}

}  // namespace

// A class identifier is no unique key here: CLSID_CollectorRouteEditor has two rows, as an editor
// with priority 100 and as a viewer with 2200, and both create TCollectorRouteEditor, which works
// out for itself whether it edits. Conversely TPointsGrid stands behind three identifiers. The
// last two columns are group and priority: property editors have 100 and their viewers 5000,
// except the plants root viewer with 200.
const tagFactoryData kPageClassTable[] = {
    QX_PAGE_ROW(CLSID_PlantsEditor, TPlantsEditor, u"Plants Root Property Editor", kEditorCategories,
                kServedPlantsRoot, 4, 100),
    QX_PAGE_ROW(CLSID_PlantsViewer, TPlantsViewer, u"Plants Root Property Viewer", kViewerCategories,
                kServedPlantsRoot, 4, 200),
    QX_PAGE_ROW(CLSID_PlantPropEditor, TPlantPropEditor, u"Plant Property Editor", kEditorCategories, kServedPlant, 1,
                100),
    QX_PAGE_ROW(CLSID_PlantPropViewer, TPlantPropViewer, u"Plant Property Viewer", kViewerCategories, kServedPlant, 1,
                5000),
    QX_PAGE_ROW(CLSID_SegmentPropEditor, TSegmentPropEditor, u"Segment Property Editor", kEditorCategories,
                kServedSegment, 1, 100),
    QX_PAGE_ROW(CLSID_SegmentPropViewer, TSegmentPropViewer, u"Segment Property Viewer", kViewerCategories,
                kServedSegment, 1, 5000),
    QX_PAGE_ROW(CLSID_DivisionPropEditor, TDivisionPropEditor, u"Division Property Editor", kEditorCategories,
                kServedDivision, 1, 100),
    QX_PAGE_ROW(CLSID_DivisionPropViewer, TDivisionPropViewer, u"Division Property Viewer", kViewerCategories,
                kServedDivision, 1, 5000),
    QX_PAGE_ROW(CLSID_StationPropEditor, TStationPropEditor, u"Station Property Editor", kEditorCategories,
                kServedStation, 1, 100),
    QX_PAGE_ROW(CLSID_StationPropViewer, TStationPropViewer, u"Station Property Viewer", kViewerCategories,
                kServedStation, 1, 5000),
    QX_PAGE_ROW(CLSID_MachinePropEditor, TMachinePropEditor, u"Machine Property Editor", kEditorCategories,
                kServedMachine, 1, 100),
    QX_PAGE_ROW(CLSID_MachinePropViewer, TMachinePropViewer, u"Machine Property Viewer", kViewerCategories,
                kServedMachine, 1, 5000),
    QX_PAGE_ROW(CLSID_ModelMachinePropEditor, TModelMachinePropEditor, u"Model Machine Property Editor",
                kEditorCategories, kServedModel, 1, 100),
    QX_PAGE_ROW(CLSID_ModelElementPropEditor, TModelElementPropEditor, u"Model Element Property Editor",
                kEditorCategories, kServedElemModel, 1, 100),
    QX_PAGE_ROW(CLSID_ModelElementPropViewer, TModelElementPropViewer, u"Model Element Property Viewer",
                kViewerCategories, kServedElemModel, 1, 5000),

    QX_PAGE_ROW_OF(CLSID_ModelFreqEditor, TModelFreqEditor, u"Rotaions Editor", u",ICON_FREQ",
                   kPerObjectEditorCategories, IDS_FUNDAMENTAL_FREQUENCIES, kServedElemModel, 1, 150),
    QX_PAGE_ROW_OF(CLSID_PlantsRecomEditor, TPlantsRecomEditor, u"Plants Recommendations Editor", u",ICON_RECOM",
                   kEditorCategories, IDS_RECOMMENDATIONS, kServedPlantsRoot, 4, 300),
    QX_PAGE_ROW_OF(CLSID_PlantsRecomViewer, TPlantsRecomViewer, u"Plants Recommendations Viewer", u",ICON_RECOM",
                   kViewerCategories, IDS_RECOMMENDATIONS, kServedPlantsRoot, 4, 300),
    QX_PAGE_ROW_OF(CLSID_PlantsSchdTasksEditor, TPlantsSchdTasksEditor, u"Database's Scheduled Tasks Editor",
                   u",ICON_SCHEDULER", kEditorCategories, IDS_SCHED_TASKS, kServedPlantsRoot, 4, 310),
    QX_PAGE_ROW_OF(CLSID_PlantsSchdTasksViewer, TPlantsSchdTasksViewer, u"Database's Scheduled Tasks Viewer",
                   u",ICON_SCHEDULER", kViewerCategories, IDS_SCHED_TASKS, kServedPlantsRoot, 4, 310),
    QX_DEVICE_ROW(CLSID_CollectorPCX45ConnectionViewer, TCollectorPCX45ConnectionViewer,
                  u"Collector PCX45 Connection Viewer", u",ICON_PCX45", kServedPCX45),
    QX_DEVICE_ROW(CLSID_CollectorPCX25ConnectionViewer, TCollectorPCX25ConnectionViewer,
                  u"Collector PCX25 Connection Viewer", u",ICON_PCX25", kServedPCX25),
    QX_PAGE_ROW(CLSID_DevicePCX45PropEditor, TDevicePropEditor, u"Collector PCX45 Property Editor", kEditorCategories,
                kServedPCX45, 1, 100),
    QX_PAGE_ROW(CLSID_DevicePCX45PropViewer, TDevicePropViewer, u"Collector PCX45 Property Viewer", kViewerCategories,
                kServedPCX45, 1, 5000),
    QX_PAGE_ROW(CLSID_DevicePCX25PropEditor, TDevicePCX25PropEditor, u"Device PCX25 Property Editor",
                kEditorCategories, kServedPCX25, 1, 100),
    QX_PAGE_ROW(CLSID_DevicePCX25PropViewer, TDevicePCX25PropViewer, u"Device PCX25 Property Viewer",
                kViewerCategories, kServedPCX25, 1, 5000),
    QX_PAGE_ROW_OF(CLSID_InspReportViewer, TInspReportViewer, u"InspReportViewer", u",ICON_INSP_REPORT",
                   kViewerCategories, IDS_INSP_REPORT, kServedInspReport, 5, 50),
    QX_PAGE_ROW_OF(CLSID_PointPropViewerPG, TPointsGrid, u"QX-Standard, ActiveX viewer for point properties",
                   u",ICON_TEXTPAGE1", kViewerCategories, IDS_PROPERTIES, kServedGridPoint, 1, 5000),
    QX_PAGE_ROW_OF(CLSID_ElemPointsViewer, TPointsGrid, u"QX-Standard, ActiveX viewer for machine element points",
                   u",ICON_POINTNODE", kViewerCategories, IDS_GRID_MEASUREMENT_POINTS, kServedGridElement, 1, 1300),
    QX_PAGE_ROW_OF(CLSID_ElemPointsEditor, TPointsGrid, u"QX-Standard, ActiveX editor for machine element points",
                   u",ICON_POINTNODE", kEditorCategories, IDS_GRID_MEASUREMENT_POINTS, kServedGridAll, 1, 1300),
    QX_PAGE_ROW_OF(CLSID_CollectorRouteEditor, TCollectorRouteEditor, u"Collector Route Editor", u",ICON_ROUTENODE",
                   kEditorCategories, IDS_ROUTES, kServedRouteDevices, 1, 100),
    QX_PAGE_ROW_OF(CLSID_CollectorRouteEditor, TCollectorRouteEditor, u"Collector Route Editor", u",ICON_ROUTENODE",
                   kViewerCategories, IDS_ROUTES, kServedRouteDevices, 1, 2200),
};
// Counted from the array itself, so a new row needs no second edit. The value is a compile-time
// constant and is there before any dynamic initialiser runs. Both names are const at namespace
// scope, hence visible to other files only through an earlier extern declaration.
const size_t kPageClassTableSize = std::size(kPageClassTable);

#undef QX_PAGE_ROW
#undef QX_PAGE_ROW_OF
#undef QX_DEVICE_ROW

}  // namespace pageviewers
