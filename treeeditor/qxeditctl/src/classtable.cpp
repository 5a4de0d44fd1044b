// The class table of the editing-controls library: seventeen classes without ProgIDs, created by
// class id. The services, the container tree, the object pages, the text page, the two event log
// pages, the panel editor and viewer, the panel controls, the reference list editor, the
// run-object page and the search page. Then four pages of the tree editor's object pages served to
// the listener of data senders: its text (the port), run-object and event log pages.
#include "classesinfo.h"
#include "containertree.h"
#include "eventlogedit.h"
#include "eventlogview.h"
#include "findobj.h"
#include "objectpages.h"
#include "objrefcollection.h"
#include "panelcontrols.h"
#include "panelobjecteditor.h"
#include "runobjectcontrol.h"
#include "texteditpage.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/classtable.h"
#include "qxfwui/dragdrop.h"

namespace {

// Category set A: edit object, editor, panel control, no page.
const CATID* const g_setA[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, &CATID_PanelControl, &CATID_NoPage,
                               nullptr};
// Set B: edit object, viewer, panel control, no page.
const CATID* const g_setB[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, &CATID_PanelControl, &CATID_NoPage,
                               nullptr};
// Set C: edit object, viewer, editor, panel control, no page.
const CATID* const g_setC[] = {&CATID_ARV_Viewer,   &CATID_EditObjectViewer, &CATID_EditObjectEditor,
                               &CATID_PanelControl, &CATID_NoPage,           nullptr};

// The listener's pages: editor and viewer, or editor only (the event log settings).
const CATID* const g_pageBoth[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, &CATID_EditObjectEditor, nullptr};
const CATID* const g_pageEditor[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
const GUID* const g_servedListener[] = {&CLSID_CollectorSockets, nullptr};

// Threading model "Both", in-process, aggregation allowed, no ProgIDs, the name id in the
// default resource library, no served classes.
constexpr tagFactoryData entry(const CLSID* clsid, TCreateFunction create, const char16_t* description,
                               const char16_t* icon, const CATID* const* categories, DWORD nameId) {
  return tagFactoryData{clsid,   create,     description, icon,    u"Both", TFactoryFlags{0, 0}, nullptr,
                        nullptr, categories, nameId,      nullptr, nullptr, 0,                   0};
}

// A page of the listener: its viewer group 1 and priority beside the route editor's (100), the
// text with the port first.
constexpr tagFactoryData listenerPage(const CLSID* clsid, TCreateFunction create, const char16_t* description,
                                      const char16_t* icon, const CATID* const* categories, DWORD nameId,
                                      DWORD priority) {
  return tagFactoryData{clsid,   create,     description, icon,           u"Both", TFactoryFlags{0, 0}, nullptr,
                        nullptr, categories, nameId,      nullptr,        g_servedListener, 1, priority};
}

const tagFactoryData g_editControlClasses[] = {
    entry(&CLSID_EditObjectDragDrop, CreateFrameworkObject<TEditObjectDragDrop>, u"EditObjectDragDrop", nullptr,
          nullptr, 0),
    entry(&CLSID_SimpleContainerTree, CreateFrameworkObject<TSimpleContainerTree>, u"SimpleContainerTree", u",ICON_TREE", g_setA, 2101),
    entry(&CLSID_ObjectViewPages, CreateFrameworkObject<TObjectViewPages>, u"ObjectViewPages", u"shell32,167", g_setA, 2102),
    entry(&CLSID_TextEditPage, CreateFrameworkObject<TTextEditPage>, u"TextEditPage", u",ICON_TEXTPAGE1", g_setC, 2103),
    entry(&CLSID_EventLogView, CreateFrameworkObject<TEventLogView>, u"EventLogView", u",ICON_EVENTLOG", g_setC, 2104),
    entry(&CLSID_EventLogEdit, CreateFrameworkObject<TEventLogEdit>, u"EventLogEdit", u",ICON_EVENTLOG", g_setA, 2105),
    entry(&CLSID_PanelObjectEditor, CreatePanelObjectEditor, u"PanelObjectEditor", u",ICON_PANELNODE", g_setA, 2106),
    entry(&CLSID_PanelObjectViewer, CreatePanelObjectViewer, u"PanelObjectViewer", u",ICON_PANELNODE", g_setB, 2107),
    entry(&CLSID_PCPanelButton, CreateFrameworkObject<TPCPanelButton>, u"PCPanelButton", u",ICON_PANELBUTTON", g_setA, 2108),
    entry(&CLSID_PCPanel, CreateFrameworkObject<TPCPanel>, u"PCPanel", u",ICON_PANELBUTTON", g_setA, 2111),
    entry(&CLSID_PCPanelSplitter, CreateFrameworkObject<TPCPanelSplitter>, u"PCPanelSplitter", u",ICON_PANELBUTTON", g_setA, 2109),
    entry(&CLSID_PCPicture, CreateFrameworkObject<TPCPicture>, u"PCPicture", u"shell32,1", g_setA, 2110),
    entry(&CLSID_ObjrefCollectionEditor, CreateFrameworkObject<TObjrefCollectionEditor>, u"ObjrefCollectionEditor", u"shell32,167", g_setA,
          2112),
    entry(&CLSID_RunObjectControl, CreateFrameworkObject<TRunObjectControl>, u"RunObjectControl", u",ICON_APPSTART", g_setA, 2114),
    entry(&CLSID_FindObj, CreateFrameworkObject<TFindObj>, u"FindObj", u",ICON_FINDFOLDER", g_setA, 2118),
    entry(&CLSID_DragOBJID, CreateFrameworkObject<TDragOBJID>, u"DragOBJID", nullptr, nullptr, 0),
    entry(&CLSID_ClassesInfo, CreateFrameworkObject<qx::editctl::TClassesInfo>, u"ClassesInfo", nullptr, nullptr, 0),
    listenerPage(&CLSID_ListenerTextPage, CreateFrameworkObject<TTextEditPage>, u"ListenerTextPage", u",ICON_TEXTPAGE1",
                 g_pageBoth, 2103, 90),
    listenerPage(&CLSID_ListenerRunPage, CreateFrameworkObject<TRunObjectControl>, u"ListenerRunPage", u",ICON_APPSTART",
                 g_pageBoth, 2114, 110),
    listenerPage(&CLSID_ListenerLogView, CreateFrameworkObject<TEventLogView>, u"ListenerLogView", u",ICON_EVENTLOG",
                 g_pageBoth, 2104, 120),
    listenerPage(&CLSID_ListenerLogEdit, CreateFrameworkObject<TEventLogEdit>, u"ListenerLogEdit", u",ICON_EVENTLOG",
                 g_pageEditor, 2105, 130),
};
static_assert(std::size(g_editControlClasses) == 21);

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(g_editControlClasses)
