// The class table of the editor module library: the module object, the object pages pane, the
// simple view, four tree variants and two objects buffers.
#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/classtable.h"
#include "objbuf.h"
#include "objectpages.h"
#include "simpleview.h"
#include "stree.h"
#include "usertreo.h"

namespace {

// These eight ids, together with treedesk::CLSID_TreoModule, key the nine records of
// g_treoClasses. A caller asks for a class by this value, so a changed digit makes the class
// unreachable for whoever holds the old id.
DEFINE_GUID(kClsidTreoPages, 0x911CF4E1, 0x760E, 0x452E, 0x82, 0xCF, 0x72, 0xF5, 0x19, 0xF0, 0x96, 0xD3);
DEFINE_GUID(kClsidTreoSimpleView, 0x9EA0B0F1, 0xD16D, 0x47ED, 0xB4, 0x56, 0x40, 0x1B, 0x01, 0x61, 0x99, 0xC1);
DEFINE_GUID(kClsidTreeAnalysis, 0x1C7D658A, 0x421C, 0x4946, 0x87, 0x68, 0xBB, 0x24, 0x78, 0x08, 0x9B, 0x2A);
DEFINE_GUID(kClsidTreePlant, 0x01C0A87E, 0xCBF3, 0x45B6, 0x99, 0x25, 0x25, 0x3C, 0x26, 0x7A, 0x16, 0x58);
DEFINE_GUID(kClsidTreeModel, 0x1B338F67, 0x4A4C, 0x40D8, 0x93, 0x90, 0x83, 0xB7, 0x4F, 0x65, 0x73, 0xAC);
DEFINE_GUID(kClsidTreeModelElement, 0xF8F2123A, 0x784B, 0x4E2F, 0x9B, 0xB8, 0xCB, 0x76, 0xBB, 0xA6, 0xC8, 0x29);
// This id and the next differ only in the last digit of the first field (0x59C51A41 and
// 0x59C51A42). TObjectsBuffer stands behind both, and the id asked for decides which of its two
// create functions runs.
DEFINE_GUID(kClsidCoordinateObjects, 0x59C51A41, 0xD0D0, 0x11D4, 0xBF, 0xCD, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(kClsidVisualObjectsContainer, 0x59C51A42, 0xD0D0, 0x11D4, 0xBF, 0xCD, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// Object classes the trees serve.
DEFINE_GUID(kPlant, 0x82275BE5, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// Five ids of this group share everything after the first field and run from 0x82275BE1 to
// 0x82275BE5: kMachineModel, kMachine, kMachineShop, kPoint and kPlant. One wrong digit there
// names another valid class instead of an unknown one.
DEFINE_GUID(kMachineShop, 0x82275BE3, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(kDivision, 0xBE7FA4DF, 0x41B4, 0x47E3, 0x87, 0xC8, 0xD2, 0xE2, 0x10, 0xFF, 0x1E, 0x89);
DEFINE_GUID(kStation, 0xB9E7FBAF, 0x0868, 0x4F71, 0x90, 0x04, 0x66, 0xCE, 0x81, 0x05, 0x89, 0x63);
DEFINE_GUID(kMachine, 0x82275BE2, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// The one object class that stands in all four served lists below.
DEFINE_GUID(kElementModel, 0x2C88BE31, 0xB09C, 0x11D4, 0xBF, 0xA2, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(kGroup, 0x81D9A265, 0x3D9E, 0x11D3, 0xAD, 0x0F, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(kPlantsRoot, 0x071BB701, 0x9A8B, 0x11D4, 0xBF, 0x88, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
// kPoint, kMultiPoint, kFormulas and kCalcParam are served by the analysis tree alone; they are
// the whole difference between its list and the plant tree's.
DEFINE_GUID(kPoint, 0x82275BE4, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(kOutOfRoute, 0x7301CFA1, 0xAFCE, 0x11D4, 0xBF, 0xA0, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(kMultiPoint, 0x798DFD11, 0xB00E, 0x11D4, 0xBF, 0xA1, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(kPcx45, 0x84AD6773, 0xDD32, 0x11D3, 0xB5, 0x18, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
DEFINE_GUID(kPcx25, 0x84AD6774, 0xDD32, 0x11D3, 0xB5, 0x18, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
DEFINE_GUID(kDrk210, 0x4929F79D, 0x9F32, 0x4D3B, 0x9E, 0x23, 0x99, 0x2F, 0xE9, 0x77, 0x00, 0xC5);
DEFINE_GUID(kDrk220, 0xCC8E2D54, 0x472E, 0x4CC0, 0x8A, 0x73, 0x5C, 0x41, 0xA0, 0x07, 0x81, 0xC0);
DEFINE_GUID(kDrk740, 0x7BE37D2C, 0x44B9, 0x4846, 0xA0, 0xB2, 0x33, 0x00, 0xBC, 0xA5, 0x61, 0x63);
// kShopMonitor, kDrk411, kDrk410 and kStationaryDevice are served by the machine model tree as
// well as by the analysis and plant trees; the other device ids here, such as kDrk210, are not.
DEFINE_GUID(kShopMonitor, 0xDA8B8A41, 0x860C, 0x428A, 0x89, 0xE0, 0xF9, 0x79, 0x68, 0x10, 0x76, 0x4B);
DEFINE_GUID(kDrk411, 0x02588AA1, 0x9200, 0x4E8B, 0xB4, 0x35, 0x1B, 0xB6, 0x70, 0x0D, 0x0F, 0x85);
DEFINE_GUID(kDrk410, 0x848241CA, 0xFBD9, 0x4ABC, 0x83, 0xFA, 0x85, 0xBB, 0xAE, 0x2B, 0x1F, 0xB2);
DEFINE_GUID(kShopServer, 0xA44504F8, 0xE77C, 0x4485, 0x8E, 0x5D, 0x4A, 0x59, 0xF7, 0x22, 0x16, 0x52);
// The stationary device of a machine model (its links under the machines are the installed
// devices) and the listener of the data senders.
DEFINE_GUID(kStationaryDevice, 0x418775D6, 0xEE0A, 0x4967, 0xA9, 0x82, 0x7D, 0xB8, 0xE6, 0x5E, 0x91, 0x03);
DEFINE_GUID(kSendersListener, 0x84AD6772, 0xDD32, 0x11D3, 0xB5, 0x18, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
DEFINE_GUID(kFormulas, 0x4052D356, 0x94EE, 0x437B, 0xBC, 0xCE, 0x50, 0x4A, 0x58, 0xA2, 0xDF, 0xAA);
DEFINE_GUID(kCalcParam, 0x45A2B12C, 0xCCE0, 0x4F97, 0xB0, 0xB1, 0x31, 0x15, 0x57, 0xF2, 0x35, 0x88);
DEFINE_GUID(kMachineModel, 0x82275BE1, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// The three root ids differ only in the first field (0x071BB701 to 0x071BB703). This one goes to
// the model tree, the next to the element tree, and kPlantsRoot to the analysis and plant trees.
DEFINE_GUID(kMachineModelsRoot, 0x071BB702, 0x9A8B, 0x11D4, 0xBF, 0x88, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(kElementModelsRoot, 0x071BB703, 0x9A8B, 0x11D4, 0xBF, 0x88, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// A record takes a served list as a bare pointer without a length, so the closing nullptr is the
// only mark of its end and must stay last. The arrays hold addresses, not copies, so the ids have
// to live as long as the table.
const GUID* const g_analysisServed[] = {
    &kPlant,   &kMachineShop, &kDivision, &kStation, &kMachine,     &kElementModel, &kGroup,      &kPlantsRoot,
    &kPoint,   &kOutOfRoute,  &kMultiPoint, &kPcx45, &kPcx25,       &kDrk210,       &kDrk220,     &kDrk740,
    &kShopMonitor, &kDrk411,  &kDrk410,   &kShopServer, &kFormulas, &kCalcParam,    &kStationaryDevice,
    &kSendersListener, nullptr};
const GUID* const g_plantServed[] = {&kPlant,       &kMachineShop, &kDivision, &kStation, &kMachine, &kElementModel,
                                     &kGroup,       &kPlantsRoot,  &kOutOfRoute, &kPcx45, &kPcx25,   &kDrk210,
                                     &kDrk220,      &kDrk740,      &kShopMonitor, &kDrk411, &kDrk410, &kShopServer,
                                     &kStationaryDevice, &kSendersListener, nullptr};
const GUID* const g_modelServed[] = {&kMachineModel, &kElementModel, &kMachineModelsRoot, &kShopMonitor,
                                     &kDrk411,       &kDrk410,       &kStationaryDevice, nullptr};
const GUID* const g_elementServed[] = {&kElementModel, &kElementModelsRoot, nullptr};
// The sizes include the closing nullptr: 24 ids make 25, 20 make 21, 7 make 8 and 2 make 3. An id
// added or dropped, or a lost terminator, stops the build until the number is changed too; an id
// listed twice in place of another still passes.
static_assert(std::size(g_analysisServed) == 25 && std::size(g_plantServed) == 21 && std::size(g_modelServed) == 8 &&
              std::size(g_elementServed) == 3);

// Differs from g_configCategories only in its first entry. Both end with nullptr for the same
// reason as the served lists.
const CATID* const g_analysisCategories[] = {&treedesk::CATID_TreesAnalysis, &CATID_ARV_Viewer, &CATID_PanelControl,
                                             nullptr};
// Shared by the plant, model and element trees, so a category added here reaches all three.
const CATID* const g_configCategories[] = {&treedesk::CATID_TreesConfig, &CATID_ARV_Viewer, &CATID_PanelControl,
                                           nullptr};

// Threading model "Both", in-process, no aggregation, viewer group and priority 0.
constexpr tagFactoryData record(const CLSID* clsid, TCreateFunction create, const char16_t* description,
                                const char16_t* progId, const CATID* const* categories = nullptr, DWORD nameId = 0,
                                const GUID* const* served = nullptr) {
  // The values are matched to the fields of tagFactoryData by position, so their order must follow
  // its declaration. With a nameId such as 1027 the field after it gets a non-null pointer to an
  // empty text; with the default 0 it gets nullptr, as in the records that name no categories.
  return tagFactoryData{clsid,  create,     description, nullptr,           u"Both", TFactoryFlags{0, 1}, progId,
                        nullptr, categories, nameId,      nameId ? u"" : nullptr, served, 0, 0};
}

// The four trees are one C++ class, TZELTSimpleContainerTree; the create function, categories,
// name id and served list set them apart. The analysis and plant trees share name id 1027, so that
// number does not identify a tree.
const tagFactoryData g_treoClasses[] = {
    record(&treedesk::CLSID_TreoModule, treedesk::UserTreo::CreateInstance, u"MainUserProgram", u"TreoModule1.0"),
    record(&kClsidTreoPages, treedesk::TZELTObjectViewPages::CreateInstance, u"MainUserProgram", u"TreoPages1.0"),
    record(&kClsidTreoSimpleView, treedesk::TZELTSimpleView::CreateInstance, u"MainUserProgram", u"TreoSimpleView1.0"),
    record(&kClsidTreeAnalysis, treedesk::TZELTSimpleContainerTree::CreateAnalysis, u"MainUserProgram", u"TreoTreeAnalysis1.0", g_analysisCategories,
           1027, g_analysisServed),
    record(&kClsidTreePlant, treedesk::TZELTSimpleContainerTree::CreatePlant, u"MainUserProgram", u"TreoTreePlant1.0", g_configCategories, 1027,
           g_plantServed),
    record(&kClsidTreeModel, treedesk::TZELTSimpleContainerTree::CreateModel, u"MainUserProgram", u"TreoTreeModel1.0", g_configCategories, 1028,
           g_modelServed),
    record(&kClsidTreeModelElement, treedesk::TZELTSimpleContainerTree::CreateElement, u"MainUserProgram", u"TreoTreeModelElement1.0",
           g_configCategories, 1029, g_elementServed),
    record(&kClsidCoordinateObjects, treedesk::TObjectsBuffer::CreateCoordinateObjects, u"EditControl",
           u"CoordinateObjects1.0"),
    record(&kClsidVisualObjectsContainer, treedesk::TObjectsBuffer::CreateVisualObjectsContainer, u"EditControl",
           u"VisualObjectsContainer1.0"),
};
// Unlike the served lists this table has no closing entry: nine means nine real classes.
static_assert(std::size(g_treoClasses) == 9);

}  // namespace

// Stands outside the unnamed namespace but has to stay in this source file, since g_treoClasses
// has internal linkage and cannot be named from another one.
QX_FRAMEWORK_CLASS_TABLE(g_treoClasses)
