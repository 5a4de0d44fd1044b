// The class table: the 41 container object classes in registration order. A row whose class is
// not built yet is registered like the others; its factory makes no object (E_NOTIMPL).
#include "classtable.h"

#include "archive/archive.h"
#include "eventlog/eventlog.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"

namespace qxclass {
namespace {

// Classes of the table (those other libraries rely on are in qxclass/qxclass.h as well).
constexpr GUID kRow1 = {0x81D9A265, 0x3D9E, 0x11D3, {0xAD, 0x0F, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Group
constexpr GUID kRow2 = {0x82275BEE, 0x4321, 0x11D3, {0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // RootNode
constexpr GUID kRow3 = {0x071BB701, 0x9A8B, 0x11D4, {0xBF, 0x88, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // PlantRootNode
constexpr GUID kRow4 = {0x071BB702, 0x9A8B, 0x11D4, {0xBF, 0x88, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // MachineRootNode
constexpr GUID kRow5 = {0xDA070CC1, 0x08C9, 0x11D5, {0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // TransducerModelsRootNode
constexpr GUID kRow6 = {0xDA070CC2, 0x08C9, 0x11D5, {0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // TransducerNode
constexpr GUID kRow7 = {0x62D96700, 0x2CBF, 0x11D5, {0x80, 0x60, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // ModelVariableNode
constexpr GUID kRow8 = {0x7301CFA1, 0xAFCE, 0x11D4, {0xBF, 0xA0, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // OutRoute
constexpr GUID kRow9 = {0x071BB703, 0x9A8B, 0x11D4, {0xBF, 0x88, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // ElementRootNode
constexpr GUID kRow10 = {0x964C657E, 0xE288, 0x4534, {0xBD, 0x8C, 0xEA, 0xEC, 0x44, 0x75, 0x25, 0xF3}};  // TrendsFamilyNode
constexpr GUID kRow11 = {0x82275BE1, 0x4321, 0x11D3, {0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Model
constexpr GUID kRow12 = {0x2C88BE31, 0xB09C, 0x11D4, {0xBF, 0xA2, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // ElemModel
constexpr GUID kRow13 = {0x82275BE2, 0x4321, 0x11D3, {0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Machine
constexpr GUID kRow14 = {0xBE7FA4DF, 0x41B4, 0x47E3, {0x87, 0xC8, 0xD2, 0xE2, 0x10, 0xFF, 0x1E, 0x89}};  // Division
constexpr GUID kRow15 = {0x82275BE3, 0x4321, 0x11D3, {0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Segment
constexpr GUID kRow16 = {0xB9E7FBAF, 0x0868, 0x4F71, {0x90, 0x04, 0x66, 0xCE, 0x81, 0x05, 0x89, 0x63}};  // Station
constexpr GUID kRow17 = {0x82275BE5, 0x4321, 0x11D3, {0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Plant
constexpr GUID kRow18 = {0x82275BE4, 0x4321, 0x11D3, {0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Point
constexpr GUID kRow19 = {0x798DFD11, 0xB00E, 0x11D4, {0xBF, 0xA1, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // MultiChanelPoint
constexpr GUID kRow20 = {0x7C080192, 0x2509, 0x11D5, {0x80, 0x50, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // ParamRegionAbsVal
constexpr GUID kRow21 = {0xA7CCE4D1, 0x28F0, 0x11D5, {0x80, 0x53, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // ParamRegionAbsDiff
constexpr GUID kRow22 = {0xA7CCE4D2, 0x28F0, 0x11D5, {0x80, 0x53, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // ParamRegionRelDiff
constexpr GUID kRow23 = {0xA7CCE4D3, 0x28F0, 0x11D5, {0x80, 0x53, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // ParamRegionLifeRem
constexpr GUID kRow24 = {0xD4ED4672, 0x35D4, 0x11D3, {0xAD, 0x09, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Eventlog
constexpr GUID kRow25 = {0xA78B64D4, 0x4A3C, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Archive
constexpr GUID kRow26 = {0xD4FA2D92, 0x5EBC, 0x11D3, {0xAD, 0x33, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Panel
constexpr GUID kRow27 = {0xF79657C1, 0xF08F, 0x486D, {0xB6, 0x49, 0xEF, 0x26, 0x16, 0x36, 0x1D, 0xC8}};  // RouteNode
constexpr GUID kRow28 = {0xF9249191, 0x34FD, 0x11D3, {0xAD, 0x08, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};  // Shortcut
constexpr GUID kRow29 = {0x73E39EF1, 0xA801, 0x11D3, {0x9F, 0xDD, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}};  // Spectrum
constexpr GUID kRow30 = {0x7A94D400, 0xBD30, 0x11D3, {0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}};  // Envelope Spectrum
constexpr GUID kRow31 = {0x7A94D401, 0xBD30, 0x11D3, {0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}};  // Wave
constexpr GUID kRow32 = {0xBE47C651, 0xB0BF, 0x11D4, {0xBF, 0xA2, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // Bands
constexpr GUID kRow33 = {0x7A94D403, 0xBD30, 0x11D3, {0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}};  // Parameter
constexpr GUID kRow34 = {0xC4CB47B1, 0xB0D1, 0x11D4, {0xBF, 0xA4, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // CalcBand
constexpr GUID kRow35 = {0xFFC460E6, 0xC94B, 0x4E51, {0xB5, 0x03, 0xB9, 0xF0, 0xED, 0xE7, 0x99, 0x43}};  // CalcPhase
constexpr GUID kRow36 = {0xCD911591, 0xB167, 0x11D4, {0xBF, 0xA5, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}};  // CalcBandsSet
constexpr GUID kRow37 = {0x0162E651, 0x5D4A, 0x11D4, {0xBF, 0x2E, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47}};  // CalcSpectrum
constexpr GUID kRow38 = {0xC9021FD1, 0x7B3C, 0x11D5, {0x80, 0xBA, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}};  // TRefData
constexpr GUID kRow39 = {0x73D8CC83, 0xA26B, 0x417C, {0xB6, 0x21, 0x7F, 0x9B, 0x73, 0x5E, 0xD4, 0xDF}};  // RecomNode
constexpr GUID kRow40 = {0xA44504F8, 0xE77C, 0x4485, {0x8E, 0x5D, 0x4A, 0x59, 0xF7, 0x22, 0x16, 0x52}};  // THUBX2Proxy
constexpr GUID kRow41 = {0xD54E4161, 0x9246, 0x11D6, {0x9C, 0xD7, 0x00, 0xC0, 0xDF, 0x0B, 0x85, 0x84}};  // TZELTGraphics

// Default viewers: pages of the editing controls.
constexpr GUID kTextEditPage = {0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}};
constexpr GUID kEventLogView = {0x4ECBA29D, 0x7093, 0x4034, {0x89, 0x18, 0x7F, 0xA2, 0x18, 0xAE, 0x5C, 0x46}};
constexpr GUID kEventLogEdit = {0x511413BA, 0xEB14, 0x4592, {0xA7, 0xBE, 0xE5, 0x63, 0xF2, 0x67, 0xDA, 0x03}};
constexpr GUID kObjrefCollectionEditor = {0xA055C0AC, 0x699F, 0x4B28, {0x96, 0x97, 0x06, 0x24, 0x99, 0x3E, 0x22, 0x5D}};
constexpr GUID kRunObjectControl = {0x7C7E8B28, 0xBFC0, 0x4052, {0xB3, 0x0A, 0x92, 0x36, 0x04, 0xDB, 0x65, 0x50}};
constexpr GUID kPanelObjectEditor = {0x58B4DFA4, 0x1D90, 0x42DB, {0x82, 0x37, 0x58, 0xCB, 0x60, 0xAD, 0xE9, 0x3F}};
constexpr GUID kPanelObjectViewer = {0x1A273A0D, 0x7D9A, 0x41E8, {0xBC, 0x9B, 0xBB, 0x0A, 0x04, 0x42, 0x7B, 0x01}};

// Categories besides "all objects", which every row gets.
constexpr GUID kSpecial = {0xFFD429F0, 0x4A40, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
const CATID* const kCatStructure[] = {&CATID_StructureNode, nullptr};
const CATID* const kCatParamRegion[] = {&CATID_ParamRegion, nullptr};
const CATID* const kCatSpecial[] = {&kSpecial, nullptr};
const CATID* const kCatDataStorage[] = {&CATID_DataStorage, nullptr};
const CATID* const kCatDataProcessing[] = {&CATID_DataProcessing, nullptr};
// Present but empty: the class belongs to "all objects" alone.
const CATID* const kCatNone[] = {nullptr};

const CLSID* const kViewersT[] = {&kTextEditPage, nullptr};
const CLSID* const kViewersTVE[] = {&kTextEditPage, &kEventLogView, &kEventLogEdit, nullptr};
const CLSID* const kViewersTO[] = {&kTextEditPage, &kObjrefCollectionEditor, nullptr};
const CLSID* const kViewersTR[] = {&kTextEditPage, &kRunObjectControl, nullptr};
const CLSID* const kViewersTPEPV[] = {&kTextEditPage, &kPanelObjectEditor, &kPanelObjectViewer, nullptr};

// The creation function of a row whose class comes later.
TUnknownContainerObject* CreateLater(IClassObjectFactory2*, const CREATEDATA_tag*, IStorage* const*, REFIID,
                                     void** ppv, DWORD, HRESULT* phr) {
  if (ppv) *ppv = nullptr;
  if (phr) *phr = E_NOTIMPL;
  return nullptr;
}

}  // namespace

CLASSDLL_ENTRY_tag g_classTable[kClassCount + 1] = {
    {&kRow1, kCatStructure, kViewersT, u"Group", u",ICON_BASICNODE", CreateLater, 2006, nullptr, nullptr},
    {&kRow2, nullptr, nullptr, u"RootNode", u",ICON_FOLDER", CreateLater, 2007, nullptr, nullptr},
    {&kRow3, nullptr, kViewersTVE, u"PlantRootNode", u",ICON_ARCHDB", CreateLater, 1030, nullptr, nullptr},
    {&kRow4, nullptr, kViewersTVE, u"MachineRootNode", u",ICON_MACHINE_MODELS", CreateLater, 1031, nullptr, nullptr},
    {&kRow5, nullptr, nullptr, u"TransducerModelsRootNode", u",ICON_TRANSDUCER_MODELS", CreateLater, 2035, nullptr, nullptr},
    {&kRow6, kCatStructure, kViewersT, u"TransducerNode", u",ICON_TRANSDUCER", CreateLater, 2036, nullptr, nullptr},
    {&kRow7, kCatStructure, kViewersTO, u"ModelVariableNode", u",ICON_CALC_DISTRIB", CreateLater, 2142, nullptr, nullptr},
    {&kRow8, nullptr, nullptr, u"OutRoute", u",ICON_OUT_ROUTE", CreateLater, 2028, nullptr, nullptr},
    {&kRow9, nullptr, kViewersTVE, u"ElementRootNode", u",ICON_ELEM_MODELS", CreateLater, 1032, nullptr, nullptr},
    {&kRow10, nullptr, kViewersTVE, u"TrendsFamilyNode", u",ICON_TRENDSNODE", CreateLater, 3821, nullptr, nullptr},
    {&kRow11, kCatStructure, kViewersT, u"Model", u",ICON_MACHINENODE", CreateLater, 2008, nullptr, nullptr},
    {&kRow12, kCatStructure, kViewersT, u"ElemModel", u",ICON_MACHINE_ELEM", CreateLater, 2027, nullptr, nullptr},
    {&kRow13, kCatStructure, kViewersT, u"Machine", u",ICON_MACHINENODE", CreateLater, 2009, nullptr, nullptr},
    {&kRow14, kCatStructure, kViewersT, u"Division", u",ICON_DIVISIONNODE", CreateLater, 2149, nullptr, nullptr},
    {&kRow15, kCatStructure, kViewersT, u"Segment", u",ICON_SEGMENTNODE", CreateLater, 2010, nullptr, nullptr},
    {&kRow16, kCatStructure, kViewersT, u"Station", u",ICON_STATIONNODE", CreateLater, 2148, nullptr, nullptr},
    {&kRow17, kCatStructure, kViewersT, u"Plant", u",ICON_PLANTNODE", CreateLater, 2011, nullptr, nullptr},
    {&kRow18, kCatStructure, kViewersTO, u"Point", u",ICON_POINTNODE", CreateLater, 2012, nullptr, nullptr},
    {&kRow19, kCatStructure, kViewersT, u"MultiChanelPoint", u",ICON_2CHANEL_POINT", CreateLater, 2031, nullptr, nullptr},
    {&kRow20, kCatParamRegion, kViewersTR, u"ParamRegionAbsVal", u",ICON_ALARMSETUP", CreateLater, 2038, nullptr, nullptr},
    {&kRow21, kCatParamRegion, kViewersTR, u"ParamRegionAbsDiff", u",ICON_ALARMSETUP", CreateLater, 2039, nullptr, nullptr},
    {&kRow22, kCatParamRegion, kViewersTR, u"ParamRegionRelDiff", u",ICON_ALARMSETUP", CreateLater, 2040, nullptr, nullptr},
    {&kRow23, kCatParamRegion, kViewersTR, u"ParamRegionLifeRem", u",ICON_ALARMSETUP", CreateLater, 2141, nullptr, nullptr},
    {&kRow24, kCatSpecial, kViewersTVE, u"Eventlog", u",ICON_EVENTLOG", TEventLogTEventLog::Create, 2018, nullptr, nullptr},
    {&kRow25, kCatSpecial, kViewersTR, u"Archive", u",ICON_ARCHDB", TArchDbNodeTArchDbNode::Create, 2013, nullptr, nullptr},
    {&kRow26, kCatSpecial, kViewersTPEPV, u"Panel", u",ICON_PANELNODE", CreateLater, 2015, nullptr, nullptr},
    {&kRow27, kCatSpecial, kViewersTO, u"RouteNode", u",ICON_ROUTENODE", CreateLater, 2014, nullptr, nullptr},
    {&kRow28, kCatSpecial, kViewersT, u"Shortcut", u"shell32,1", CreateLater, 2019, nullptr, nullptr},
    {&kRow29, kCatDataStorage, kViewersT, u"Spectrum", u",ICON_STG_SPECTRUM", CreateLater, 2001, nullptr, nullptr},
    {&kRow30, kCatDataStorage, kViewersT, u"Envelope Spectrum", u",ICON_STG_SPECTRUM_ENV", CreateLater, 2002, nullptr, nullptr},
    {&kRow31, kCatDataStorage, kViewersT, u"Wave", u",ICON_STG_WAVE", CreateLater, 2003, nullptr, nullptr},
    {&kRow32, kCatDataStorage, kViewersT, u"Bands", u",ICON_BANDS", CreateLater, 2029, nullptr, nullptr},
    {&kRow33, kCatDataStorage, kViewersT, u"Parameter", u",ICON_STG_PARAM", CreateLater, 2005, nullptr, nullptr},
    {&kRow34, kCatDataProcessing, kViewersTO, u"CalcBand", u",ICON_CALC_BANDS", CreateLater, 2033, nullptr, nullptr},
    {&kRow35, kCatDataProcessing, kViewersTO, u"CalcPhase", u",ICON_PHASE", CreateLater, 3800, nullptr, nullptr},
    {&kRow36, kCatDataProcessing, kViewersTO, u"CalcBandsSet", u",ICON_CONVERTER", CreateLater, 2030, nullptr, nullptr},
    {&kRow37, kCatDataProcessing, kViewersTO, u"CalcSpectrum", u",ICON_CONVERTER", CreateLater, 2026, nullptr, nullptr},
    {&kRow38, kCatDataStorage, nullptr, u"TRefData", u"shell32,1", CreateLater, 2143, nullptr, nullptr},
    {&kRow39, kCatDataStorage, nullptr, u"RecomNode", u"shell32,1", CreateLater, 3820, nullptr, nullptr},
    {&kRow40, kCatSpecial, kViewersT, u"THUBX2Proxy", u",ICON_HUBX2_SERVER", CreateLater, 2043, nullptr, nullptr},
    {&kRow41, kCatNone, nullptr, u"TZELTGraphics", u"shell32,1", CreateLater, 12310, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace qxclass
