// The class table: the 41 container object classes in registration order. A row whose class is
// not built yet is registered like the others; its factory makes no object (E_NOTIMPL).
#include "classtable.h"

#include "archive/archive.h"
#include "converter/calcband.h"
#include "converter/calcphase.h"
#include "converter/calcspectrum.h"
#include "eventlog/eventlog.h"
#include "nodes/models.h"
#include "nodes/nodes.h"
#include "hubx2/hubx2proxy.h"
#include "panel/panel.h"
#include "refdata/refdata.h"
#include "region/region.h"
#include "retention/param.h"
#include "retention/spectrum.h"
#include "retention/wave.h"
#include "route/route.h"
#include "simple/plantroot.h"
#include "simple/simplenode.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"

namespace qxclass {
namespace {

// The class ids of the table are in qxclass/classids.h.

// Default viewers: pages of the editing controls.
constexpr GUID kTextEditPage = {0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}};
// The tables reach this page only through kViewersTVE, where kEventLogEdit follows it, so no row
// gets one of the two without the other. The lists below store the addresses of these constants,
// which stay valid because objects at namespace scope live as long as the library is loaded.
constexpr GUID kEventLogView = {0x4ECBA29D, 0x7093, 0x4034, {0x89, 0x18, 0x7F, 0xA2, 0x18, 0xAE, 0x5C, 0x46}};
constexpr GUID kEventLogEdit = {0x511413BA, 0xEB14, 0x4592, {0xA7, 0xBE, 0xE5, 0x63, 0xF2, 0x67, 0xDA, 0x03}};
// Reached through kViewersTO, which seven rows share: ModelVariableNode, Point, RouteNode and the
// four Calc rows. A different id here changes the viewers of all seven.
constexpr GUID kObjrefCollectionEditor = {0xA055C0AC, 0x699F, 0x4B28, {0x96, 0x97, 0x06, 0x24, 0x99, 0x3E, 0x22, 0x5D}};
// Reached through kViewersTR, by the four ParamRegion rows and by Archive.
constexpr GUID kRunObjectControl = {0x7C7E8B28, 0xBFC0, 0x4052, {0xB3, 0x0A, 0x92, 0x36, 0x04, 0xDB, 0x65, 0x50}};
// Panel is the one row that uses this id and the next, both through kViewersTPEPV.
constexpr GUID kPanelObjectEditor = {0x58B4DFA4, 0x1D90, 0x42DB, {0x82, 0x37, 0x58, 0xCB, 0x60, 0xAD, 0xE9, 0x3F}};
constexpr GUID kPanelObjectViewer = {0x1A273A0D, 0x7D9A, 0x41E8, {0xBC, 0x9B, 0xBB, 0x0A, 0x04, 0x42, 0x7B, 0x01}};

// Categories besides "all objects", which every row gets.
constexpr GUID kSpecial = {0xFFD429F0, 0x4A40, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
// A category list carries no count: its reader walks it up to the null pointer, so an entry placed
// behind the null is not seen. Here that means one category and then the end. Twelve rows share
// this list, among them Group, Machine and Point, so a category added here reaches all twelve; a
// class that needs a set of its own needs its own array.
const CATID* const kCatStructure[] = {&CATID_StructureNode, nullptr};
// Shared by the four ParamRegion rows. They have the viewer list and the icon in common too, and
// differ in class id, name, factory and number.
const CATID* const kCatParamRegion[] = {&CATID_ParamRegion, nullptr};
// Six rows share this list: Eventlog, Archive, Panel, RouteNode, Shortcut and THUBX2Proxy. Its
// category id is the one defined above, while the CATID_ ids of the other lists are declared
// elsewhere.
const CATID* const kCatSpecial[] = {&kSpecial, nullptr};
// Shared by the five Retention rows and by RefData and RecomNode. The last two have no viewer
// list, so this category does not imply one.
const CATID* const kCatDataStorage[] = {&CATID_DataStorage, nullptr};
// The four Calc rows use this list, and each of them pairs it with kViewersTO.
const CATID* const kCatDataProcessing[] = {&CATID_DataProcessing, nullptr};
// Present but empty: the class belongs to "all objects" alone.
const CATID* const kCatNone[] = {nullptr};

// Viewer lists end with a null pointer as the category lists do, and kTextEditPage stands first in
// all five. Seventeen rows use this shortest one. Six rows, RootNode and TRefData among them, hold
// a null pointer in place of a list, so the pointer has to be tested before the list is walked.
const CLSID* const kViewersT[] = {&kTextEditPage, nullptr};
// Used by PlantRootNode, MachineRootNode, ElementRootNode, TrendsFamilyNode and Eventlog.
// TransducerModelsRootNode has the same factory as three of these but no viewers: the factory does
// not decide the list.
const CLSID* const kViewersTVE[] = {&kTextEditPage, &kEventLogView, &kEventLogEdit, nullptr};
const CLSID* const kViewersTO[] = {&kTextEditPage, &kObjrefCollectionEditor, nullptr};
const CLSID* const kViewersTR[] = {&kTextEditPage, &kRunObjectControl, nullptr};
const CLSID* const kViewersTPEPV[] = {&kTextEditPage, &kPanelObjectEditor, &kPanelObjectViewer, nullptr};

}  // namespace

// The class id tells rows apart, not the factory: Group, RootNode and OutRoute share one, as do
// Model and ElemModel, or Division and Station. The number behind the factory differs in each row.
// The size is fixed at 41 + 1 = 42, so a row too many does not compile, but a row too few does:
// the rest is filled with zeros and reads as a second null row. Change kClassCount together with
// the rows. Seven rows have a null category pointer and TZELTGraphics an empty list, so a reader
// meets both forms.
CLASSDLL_ENTRY_tag g_classTable[kClassCount + 1] = {
    {&CLSID_Group, kCatStructure, kViewersT, u"Group", u",ICON_BASICNODE", TSimpleNodeTSimpleNode::Create, 2006, nullptr, nullptr},
    {&CLSID_RootNode, nullptr, nullptr, u"RootNode", u",ICON_FOLDER", TSimpleNodeTSimpleNode::Create, 2007, nullptr, nullptr},
    {&CLSID_PlantRootNode, nullptr, kViewersTVE, u"PlantRootNode", u",ICON_ARCHDB", TPlantRootNodeTPlantRootNode::Create, 1030, nullptr, nullptr},
    {&CLSID_MachineRootNode, nullptr, kViewersTVE, u"MachineRootNode", u",ICON_MACHINE_MODELS", TSimpleGlobalNodeTSimpleGlobalNode::Create, 1031, nullptr, nullptr},
    {&CLSID_TransducerModelsRootNode, nullptr, nullptr, u"TransducerModelsRootNode", u",ICON_TRANSDUCER_MODELS", TSimpleGlobalNodeTSimpleGlobalNode::Create, 2035, nullptr, nullptr},
    {&CLSID_TransducerNode, kCatStructure, kViewersT, u"TransducerNode", u",ICON_TRANSDUCER", TTransducerNodeTTransducerNode::Create, 2036, nullptr, nullptr},
    {&CLSID_ModelVariableNode, kCatStructure, kViewersTO, u"ModelVariableNode", u",ICON_CALC_DISTRIB", TModelVariableNodeTModelVariableNode::Create, 2142, nullptr, nullptr},
    {&CLSID_OutRoute, nullptr, nullptr, u"OutRoute", u",ICON_OUT_ROUTE", TSimpleNodeTSimpleNode::Create, 2028, nullptr, nullptr},
    {&CLSID_ElementRootNode, nullptr, kViewersTVE, u"ElementRootNode", u",ICON_ELEM_MODELS", TSimpleGlobalNodeTSimpleGlobalNode::Create, 1032, nullptr, nullptr},
    {&CLSID_TrendsFamilyNode, nullptr, kViewersTVE, u"TrendsFamilyNode", u",ICON_TRENDSNODE", TSimpleGlobalNodeTSimpleGlobalNode::Create, 3821, nullptr, nullptr},
    {&CLSID_MachineModelNode, kCatStructure, kViewersT, u"Model", u",ICON_MACHINENODE", TMachineModelNodeTMachineModelNode::Create, 2008, nullptr, nullptr},
    {&CLSID_ElemModelNode, kCatStructure, kViewersT, u"ElemModel", u",ICON_MACHINE_ELEM", TMachineModelNodeTMachineModelNode::Create, 2027, nullptr, nullptr},
    {&CLSID_MachineNode, kCatStructure, kViewersT, u"Machine", u",ICON_MACHINENODE", TMachineNodeTMachineNode::Create, 2009, nullptr, nullptr},
    {&CLSID_DivisionNode, kCatStructure, kViewersT, u"Division", u",ICON_DIVISIONNODE", TSegmentNodeTSegmentNode::Create, 2149, nullptr, nullptr},
    {&CLSID_SegmentNode, kCatStructure, kViewersT, u"Segment", u",ICON_SEGMENTNODE", TDataSourceSegmentNodeTDataSourceSegmentNode::Create, 2010, nullptr, nullptr},
    {&CLSID_StationNode, kCatStructure, kViewersT, u"Station", u",ICON_STATIONNODE", TSegmentNodeTSegmentNode::Create, 2148, nullptr, nullptr},
    {&CLSID_PlantNode, kCatStructure, kViewersT, u"Plant", u",ICON_PLANTNODE", TPlantNodeTPlantNode::Create, 2011, nullptr, nullptr},
    {&CLSID_PointNode, kCatStructure, kViewersTO, u"Point", u",ICON_POINTNODE", TPointNodeTPointNode::Create, 2012, nullptr, nullptr},
    {&CLSID_MultiChanelPointNode, kCatStructure, kViewersT, u"MultiChanelPoint", u",ICON_2CHANEL_POINT", TMultiChanelPointNodeTMultiChanelPointNode::Create, 2031, nullptr, nullptr},
    {&CLSID_ParamRegionAbsVal, kCatParamRegion, kViewersTR, u"ParamRegionAbsVal", u",ICON_ALARMSETUP", TParamRegionAbsValTParamRegionAbsVal::Create, 2038, nullptr, nullptr},
    {&CLSID_ParamRegionAbsDiff, kCatParamRegion, kViewersTR, u"ParamRegionAbsDiff", u",ICON_ALARMSETUP", TParamRegionAbsDiffTParamRegionAbsDiff::Create, 2039, nullptr, nullptr},
    {&CLSID_ParamRegionRelDiff, kCatParamRegion, kViewersTR, u"ParamRegionRelDiff", u",ICON_ALARMSETUP", TParamRegionRelDiffTParamRegionRelDiff::Create, 2040, nullptr, nullptr},
    {&CLSID_ParamRegionLifeRem, kCatParamRegion, kViewersTR, u"ParamRegionLifeRem", u",ICON_ALARMSETUP", TParamRegionLifeRemTParamRegionLifeRem::Create, 2141, nullptr, nullptr},
    {&CLSID_EventLog, kCatSpecial, kViewersTVE, u"Eventlog", u",ICON_EVENTLOG", TEventLogTEventLog::Create, 2018, nullptr, nullptr},
    {&CLSID_Archive, kCatSpecial, kViewersTR, u"Archive", u",ICON_ARCHDB", TArchDbNodeTArchDbNode::Create, 2013, nullptr, nullptr},
    {&CLSID_Panel, kCatSpecial, kViewersTPEPV, u"Panel", u",ICON_PANELNODE", TPanelObjectTPanelObject::Create, 2015, nullptr, nullptr},
    {&CLSID_RouteNode, kCatSpecial, kViewersTO, u"RouteNode", u",ICON_ROUTENODE", TRouteNodeTRouteNode::Create, 2014, nullptr, nullptr},
    {&CLSID_Shortcut, kCatSpecial, kViewersT, u"Shortcut", u"shell32,1", TShortcutTShortcut::Create, 2019, nullptr, nullptr},
    {&CLSID_RetentionSpectrum, kCatDataStorage, kViewersT, u"Spectrum", u",ICON_STG_SPECTRUM", TRetentionSpectrumTRetentionSpectrum::Create, 2001, nullptr, nullptr},
    {&CLSID_RetentionEnvSpectrum, kCatDataStorage, kViewersT, u"Envelope Spectrum", u",ICON_STG_SPECTRUM_ENV", TRetentionEnvSpectrumTRetentionEnvSpectrum::Create, 2002, nullptr, nullptr},
    {&CLSID_RetentionWave, kCatDataStorage, kViewersT, u"Wave", u",ICON_STG_WAVE", TRetentionWaveTRetentionWave::Create, 2003, nullptr, nullptr},
    {&CLSID_RetentionBandsSet, kCatDataStorage, kViewersT, u"Bands", u",ICON_BANDS", TRetentionBandsSetTRetentionBandsSet::Create, 2029, nullptr, nullptr},
    {&CLSID_RetentionParam, kCatDataStorage, kViewersT, u"Parameter", u",ICON_STG_PARAM", TRetentionParamTRetentionParam::Create, 2005, nullptr, nullptr},
    {&CLSID_CalcBand, kCatDataProcessing, kViewersTO, u"CalcBand", u",ICON_CALC_BANDS", TCalcBandTCalcBand::Create, 2033, nullptr, nullptr},
    {&CLSID_CalcPhase, kCatDataProcessing, kViewersTO, u"CalcPhase", u",ICON_PHASE", TCalcPhaseTCalcPhase::Create, 3800, nullptr, nullptr},
    {&CLSID_CalcBandsSet, kCatDataProcessing, kViewersTO, u"CalcBandsSet", u",ICON_CONVERTER", TCalcBandsSetTCalcBandsSet::Create, 2030, nullptr, nullptr},
    {&CLSID_CalcSpectrum, kCatDataProcessing, kViewersTO, u"CalcSpectrum", u",ICON_CONVERTER", TCalcSpectrumTCalcSpectrum::Create, 2026, nullptr, nullptr},
    {&CLSID_RefData, kCatDataStorage, nullptr, u"TRefData", u"shell32,1", TRefDataTRefData::Create, 2143, nullptr, nullptr},
    {&CLSID_RecomNode, kCatDataStorage, nullptr, u"RecomNode", u"shell32,1", TRecomNodeTRecomNode::Create, 3820, nullptr, nullptr},
    {&CLSID_HUBX2Proxy, kCatSpecial, kViewersT, u"THUBX2Proxy", u",ICON_HUBX2_SERVER", THUBX2ProxyTHUBX2Proxy::Create, 2043, nullptr, nullptr},
    {&CLSID_ZELTGraphics, kCatNone, nullptr, u"TZELTGraphics", u"shell32,1", TZELTGraphicsTZELTGraphics::Create, 12310, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace qxclass
